#ifndef VESK_RESOURCE_H
#define VESK_RESOURCE_H

#include <atomic>
#include <cstdint>

#include "uapi/vpu_kernel_interface.h"
#include "vesk_pix_fmt.h"

// Bits of a resource's flags: which manager owns it, and (bits 1 to 4) where
// its contents come from.
enum : uint32_t {
  VPU_RESOURCE_FLAG_DRM = 1u << 0,
  VPU_RESOURCE_FLAG_VPU = 1u << 5,
  VPU_RESOURCE_SOURCE_SHIFT = 1,
  VPU_RESOURCE_SOURCE_MASK = 0xFu << VPU_RESOURCE_SOURCE_SHIFT,
};

// Source kinds, stored in the flags with VPU_RESOURCE_SOURCE_SHIFT.
enum : uint32_t {
  VPU_RESOURCE_SOURCE_NEW = 0,       // a new, uninitialised buffer
  VPU_RESOURCE_SOURCE_GEM_NAME = 1,  // import of a GEM name given in `external`
  VPU_RESOURCE_SOURCE_DMABUF = 2,    // import of a dma-buf descriptor given in `external`
  VPU_RESOURCE_SOURCE_INIT_DATA = 3  // a new buffer filled from the address in `external`
};

inline uint32_t VpuResourceSourceKind(uint32_t flags) {
  return (flags & VPU_RESOURCE_SOURCE_MASK) >> VPU_RESOURCE_SOURCE_SHIFT;
}

// One picture or bitstream buffer as the media framework sees it. The chip
// device creates and frees these records.
struct _VPUResource {
  vpudrv_buffer_t* buffer = nullptr;  // the buffer in the VPU driver, null while none
  uint32_t width = 0;
  uint32_t height = 0;
  CodecPixFmt format = CODEC_PIX_FMT_NONE;
  uint32_t pitch[3] = {0, 0, 0};
  uint32_t offset[3] = {0, 0, 0};
  uint32_t size = 0;
  std::atomic<int32_t> share_count{0};  // extra users of a shared DRM buffer
  uint32_t flags = 0;
  uint32_t gem_handle = 0;
  int32_t dmabuf_fd = 0;
  void* mapped_addr = nullptr;  // CPU mapping while locked by the DRM manager, or of an import
  void* shadow = nullptr;       // CPU copy of invisible memory while locked
};

struct _CREATE_VPU_RESOURCE_ARGS {
  uint32_t width;
  uint32_t height;
  CodecPixFmt format;
  uint32_t size;  // in: size of a buffer without layout; out: the laid-out size
  _VPUResource** resource;
  uint32_t flags;
  uint64_t external;
  uint32_t domain;  // 1 CPU-visible, 2 CPU-invisible (VPU-buffer manager)
};

struct _DESTROY_VPU_RESOURCE_ARGS {
  _VPUResource* resource;
};

struct _EXPORT_VPU_RESOURCE_ARGS {
  _VPUResource* resource;
  int32_t* fd;
};

struct _LOCK_ARGS {
  _VPUResource* resource;
  void** address;
  uint32_t sync;
};

struct _UNLOCK_ARGS {
  _VPUResource* resource;
  uint32_t sync;
};

#endif
