#ifndef VESK_CHIP_DEVICE_H
#define VESK_CHIP_DEVICE_H

#include <cstdint>
#include <memory>

#include "vesk_chip_caps.h"
#include "vesk_export.h"
#include "vesk_pix_fmt.h"
#include "vesk_resource.h"

class IVPUResourceManager;
class VpuDeviceInteraction;
class VpuNodeManager;

// No field of it is read.
struct _END_FRAME_ARGS {
  uint32_t reserved;
};

// The entry object of the library, one per GPU: it opens a VPU node of its
// own, knows the chip's capabilities and serves the framework's picture and
// bitstream buffers through its resource managers.
class VESK_EXPORT ChipDevice {
 public:
  // drm_fd may be negative: the device then has no DRM resource manager.
  // Throws std::logic_error when a DRM descriptor is given but libdrm cannot
  // be loaded.
  ChipDevice(int drm_fd, uint32_t card_bus_number);
  ~ChipDevice();

  ChipDevice(const ChipDevice&) = delete;
  ChipDevice& operator=(const ChipDevice&) = delete;

  // Lays out a picture buffer of format by the chip's alignments; 0 or -1.
  int CalculateFormatResource(CodecPixFmt format, _CREATE_VPU_RESOURCE_ARGS& args,
                              _VPUResource& resource);

  int CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args);
  int DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args);
  int Lock(_LOCK_ARGS args);
  int Unlock(_UNLOCK_ARGS args);
  int ReadResource(void* dst, _VPUResource* resource, int len);
  int WriteResource(_VPUResource* resource, void* src, int len);
  int CopyResource(_VPUResource* dst, _VPUResource* src, int len);
  int ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args);

  int GetChipCapabilites(CapsIndexType index, void* value);
  int EndFrame(_END_FRAME_ARGS args);

 private:
  IVPUResourceManager* ManagerFor(uint32_t flags) const;

  int m_no_drm_device = 0;
  std::unique_ptr<IVPUResourceManager> m_drm_resource_manager;
  std::unique_ptr<IVPUResourceManager> m_vpu_resource_manager;
  std::shared_ptr<VpuDeviceInteraction> m_vpu_device;
  std::shared_ptr<IChipCaps> m_chip_caps;
  std::shared_ptr<VpuNodeManager> m_node_manager;
};

#endif
