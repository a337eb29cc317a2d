/*
 * Default byte-moving operations for managers that have none; they return 0, so the result does
 * not tell a caller that nothing was copied.
 */
#include "resource_manager.h"

#include "log.h"

int IVPUResourceManager::ReadResource(void*, _VPUResource*, int) {
  LOGIC_LOG(VPU_LOG_WARNING, "function not implememt\n");
  return 0;
}

int IVPUResourceManager::WriteResource(_VPUResource*, void*, int) {
  LOGIC_LOG(VPU_LOG_WARNING, "function not implememt\n");
  return 0;
}

int IVPUResourceManager::CopyResource(_VPUResource*, _VPUResource*, int) {
  LOGIC_LOG(VPU_LOG_WARNING, "function not implememt\n");
  return 0;
}
