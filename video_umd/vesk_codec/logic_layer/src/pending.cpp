// Services of parts of the library that are not built yet. Each fails with
// the result its caller checks.
#include "device_interaction.h"
#include "log.h"

bool VpuDeviceInteraction::DmaTransferData(std::shared_ptr<BufferResource> /*source*/,
                                           std::shared_ptr<BufferResource> /*destination*/,
                                           int /*direction*/) {
  LOGIC_LOG(VPU_LOG_ERROR, "DmaTransferData between buffer resources is not available yet\n");
  return false;
}
