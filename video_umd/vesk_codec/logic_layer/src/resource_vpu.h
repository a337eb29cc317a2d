#ifndef VESK_RESOURCE_VPU_H
#define VESK_RESOURCE_VPU_H

#include <memory>

#include "resource_manager.h"

class VpuDeviceInteraction;

// Buffers that the VPU driver allocates for the framework and exports as
// dma-bufs. Invisible memory is reached through a CPU shadow while locked.
class VPUResourceManagerVPU : public IVPUResourceManager {
 public:
  VPUResourceManagerVPU(int syncTimeoutMs, std::shared_ptr<VpuDeviceInteraction> device);

  int CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) override;
  int DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) override;
  int ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args) override;
  int Lock(_LOCK_ARGS args) override;
  int Unlock(_UNLOCK_ARGS args) override;
  int ReadResource(void* dst, _VPUResource* resource, int len) override;
  int WriteResource(_VPUResource* resource, void* src, int len) override;
  int CopyResource(_VPUResource* dst, _VPUResource* src, int len) override;
  int GetDetectChipID() override;

  int WriteResourceOffset(_VPUResource* resource, unsigned offset, void* src, int len);

 private:
  int SyncBuffer(const _VPUResource* resource);

  int m_sync_timeout_ms;
  std::shared_ptr<VpuDeviceInteraction> m_device;
};

#endif
