/*
 * Declares the manager of GEM buffers on one DRM descriptor. The constructor sets the three libdrm
 * function pointers that the other methods call without checking. Copies run through the private
 * helpers, from MoveBytes to ImportForCall, TransferCall and, for a temporary import,
 * ReleaseCallImport.
 */
#ifndef VESK_RESOURCE_DRM_H
#define VESK_RESOURCE_DRM_H

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "resource_manager.h"

class VpuDeviceInteraction;

// Buffers that the GPU's DRM driver owns as GEM objects, shared as PRIME
// dma-bufs. libdrm is loaded at run time; the constructor throws
// std::logic_error when it or one of its functions cannot be loaded.
class VPUResourceManagerDRM : public IVPUResourceManager {
 public:
  VPUResourceManagerDRM(int drmFd, std::shared_ptr<VpuDeviceInteraction> device);
  ~VPUResourceManagerDRM() override;

  VPUResourceManagerDRM(const VPUResourceManagerDRM&) = delete;
  VPUResourceManagerDRM& operator=(const VPUResourceManagerDRM&) = delete;

  int CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) override;
  int DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) override;
  int ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS args) override;
  int Lock(_LOCK_ARGS args) override;
  int Unlock(_UNLOCK_ARGS args) override;
  int ReadResource(void* dst, _VPUResource* resource, int len) override;
  int WriteResource(_VPUResource* resource, void* src, int len) override;
  int GetDetectChipID() override;

  // CreateVPUResource calls this for GEM names and dma-bufs after its null checks; a direct caller
  // must make sure that args.resource and *args.resource are set.
  int CreateVPUResourceFromExternal(_CREATE_VPU_RESOURCE_ARGS& args);

 private:
  using PrimeHandleToFdFn = int (*)(int fd, uint32_t handle, uint32_t flags, int* primeFd);
  using PrimeFdToHandleFn = int (*)(int fd, int primeFd, uint32_t* handle);
  using IoctlFn = int (*)(int fd, unsigned long request, void* arg);

  struct ChipRecord {
    uint32_t chip_type;
    uint32_t reserved0;
    uint8_t placement_flag;
    uint8_t reserved1[7];
  };

  bool QueryChip(ChipRecord& record);
  int ImportForCall(_VPUResource* resource, bool& imported);
  bool ReleaseCallImport(_VPUResource* resource);
  int TransferCall(_VPUResource* resource, void* host, int len, bool write);
  int MoveBytes(_VPUResource* resource, void* host, int len, bool write);

  int m_sync_timeout_ms = 10000;
  int m_drm_fd;
  // Linux request numbers hold the argument size in bits 16 to 29: the 0x010 in 0xC0106470 is the
  // 16 bytes of ChipRecord, and 0x40086462 carries 8 for the CPU access record. A record and its
  // number must change together.
  uint64_t m_ioctl_chip_info = 0xC0106470;
  uint64_t m_ioctl_gem_create = 0xC0106460;
  uint64_t m_ioctl_cpu_prepare = 0x40086462;
  uint64_t m_ioctl_cpu_finish = 0x40086463;
  // Holds the buffers allocated here, not external ones, as pointers it does not own;
  // DestroyVPUResource must run before such an object is deleted.
  std::list<_VPUResource*> m_buffers;
  std::mutex m_buffers_lock;
  std::shared_ptr<VpuDeviceInteraction> m_device;
  void* m_libdrm = nullptr;
  PrimeHandleToFdFn m_prime_handle_to_fd = nullptr;
  PrimeFdToHandleFn m_prime_fd_to_handle = nullptr;
  IoctlFn m_drm_ioctl = nullptr;
};

#endif
