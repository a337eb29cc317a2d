/*
 * Manages buffers that the VPU driver allocates and exports as dma-bufs through
 * VpuDeviceInteraction. Visible buffers are locked through their mapping, while invisible ones are
 * copied by DMA into a host shadow at Lock and back at Unlock, so a missing Unlock loses the
 * changes. Reads and writes check the buffer and the length, wait through Sync and only then move
 * bytes, directly when the buffer is mapped and the length small enough, by DMA otherwise.
 * CopyResource makes the same checks on two buffers and uses DMA between them.
 */
#include "resource_vpu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "buffer_copy.h"
#include "device_interaction.h"
#include "log.h"
#include "os_calls.h"

namespace {

bool HasBuffer(const _VPUResource* resource) {
  if (resource == nullptr || resource->buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "resource has no buffer\n");
    return false;
  }
  return true;
}

// A negative length counts as too long.
bool LengthFits(const _VPUResource* resource, uint64_t offset, int len) {
  // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
  if (len < 0 || !CopyFits(offset, static_cast<uint64_t>(len), resource->size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "Check Copy_info : copy_size = %d dest_buf_size = %d\n", len,
              static_cast<int>(resource->size));
    return false;
  }
  return true;
}

bool IsInvisible(const vpudrv_buffer_t& buffer) { return buffer.domain == VPU_DOMAIN_INVISIBLE; }

// Direct copies need a mapping: a visible buffer above the CPU-visible limit
// has none and is reached by DMA like invisible memory.
bool CanCopyDirectly(const vpudrv_buffer_t& buffer, int len, uint32_t limit) {
  // Callers run LengthFits first, so len is not negative and the cast keeps its value.
  return buffer.domain == VPU_DOMAIN_VISIBLE && buffer.virt_addr != 0 &&
         static_cast<uint32_t>(len) <= limit;
}

}  // namespace

VPUResourceManagerVPU::VPUResourceManagerVPU(int syncTimeoutMs,
                                             std::shared_ptr<VpuDeviceInteraction> device)
    : m_sync_timeout_ms(syncTimeoutMs), m_device(std::move(device)) {}

// Callers must have passed HasBuffer, since the record is dereferenced here without a test.
int VPUResourceManagerVPU::SyncBuffer(const _VPUResource* resource) {
  if (Sync(static_cast<uint64_t>(m_sync_timeout_ms), resource->buffer->fd) != 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "sync error %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

// Works on the caller's _VPUResource or, when *args.resource is null, on a new one handed out
// through it. On failure *args.resource is not changed and an object made here is deleted, but a
// resource the caller passed in already has its new width, height, format, size and flags.
int VPUResourceManagerVPU::CreateVPUResource(_CREATE_VPU_RESOURCE_ARGS args) {
  if (args.resource == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "failed to create VPUResource, errno %d\n", EINVAL);
    return -1;
  }
  bool ownRecord = *args.resource == nullptr;
  _VPUResource* resource = ownRecord ? new _VPUResource() : *args.resource;
  resource->width = args.width;
  resource->height = args.height;
  resource->format = args.format;
  resource->size = args.size;
  resource->flags = args.flags;

  auto* buffer = static_cast<vpudrv_buffer_t*>(calloc(1, sizeof(vpudrv_buffer_t)));
  if (buffer != nullptr) {
    buffer->size = args.size;
    buffer->domain = args.domain;
  }
  if (buffer == nullptr || !m_device->ExportDmaBuffer(*buffer)) {
    // free accepts null, so one path serves both a failed calloc and a refused export.
    free(buffer);
    if (ownRecord) {
      delete resource;
    }
    LOGIC_LOG(VPU_LOG_ERROR, "failed to create VPUResource, errno %d\n", errno);
    return -1;
  }
  resource->buffer = buffer;
  resource->dmabuf_fd = buffer->fd;
  *args.resource = resource;
  LOGIC_LOG(VPU_LOG_DEBUG, "created VPUResource %p with header %p\n", static_cast<void*>(resource),
            static_cast<void*>(buffer));
  return 0;
}

int VPUResourceManagerVPU::DestroyVPUResource(_DESTROY_VPU_RESOURCE_ARGS args) {
  _VPUResource* resource = args.resource;
  if (!HasBuffer(resource)) {
    return -1;
  }
  vpudrv_buffer_t* buffer = resource->buffer;
  if (buffer->fd >= 0) {
    OsCalls().Close(buffer->fd);
  }
  if (!m_device->DestroyDmaBuffer(*buffer)) {
    return -1;
  }
  LOGIC_LOG(VPU_LOG_INFO, "destroy VPUResource %p with header %p\n", static_cast<void*>(resource),
            static_cast<void*>(buffer));
  // The record goes only after the driver has released the buffer. Clearing the pointer makes
  // HasBuffer refuse later calls on this resource; the _VPUResource itself is not freed.
  free(buffer);
  resource->buffer = nullptr;
  return 0;
}

int VPUResourceManagerVPU::ExportVPUResource(_EXPORT_VPU_RESOURCE_ARGS) { return -1; }

// For an invisible buffer the caller works on a copy of the whole buffer, and Unlock writes all of
// it back. A WriteResource between the two reaches the VPU memory but is then overwritten by the
// shadow.
int VPUResourceManagerVPU::Lock(_LOCK_ARGS args) {
  if (args.address == nullptr) {
    return -1;
  }
  *args.address = nullptr;
  _VPUResource* resource = args.resource;
  if (!HasBuffer(resource) || SyncBuffer(resource) != 0) {
    return -1;
  }
  vpudrv_buffer_t& buffer = *resource->buffer;
  if (!IsInvisible(buffer)) {
    *args.address = reinterpret_cast<void*>(buffer.virt_addr);
    return 0;
  }

  // A second lock without an unlock replaces the shadow.
  free(resource->shadow);
  resource->shadow = malloc(resource->size);
  if (resource->shadow == nullptr) {
    return -1;
  }
  if (!DmaCopy(*m_device, buffer, DmaHostSide(resource->shadow, resource->size), resource->size,
               VPU_DMA_FROM_DEVICE)) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma transfer error %s\n", strerror(errno));
    // Unlock must not write a shadow that never received the buffer.
    free(resource->shadow);
    resource->shadow = nullptr;
    return -1;
  }
  *args.address = resource->shadow;
  return 0;
}

int VPUResourceManagerVPU::Unlock(_UNLOCK_ARGS args) {
  _VPUResource* resource = args.resource;
  if (!HasBuffer(resource)) {
    return -1;
  }
  if (!IsInvisible(*resource->buffer)) {
    return 0;
  }
  // An Unlock without a successful Lock has nothing to write; it is logged but returns 0.
  if (resource->shadow == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "p_shadow_resource is nullptr\n");
    return 0;
  }
  bool copied = DmaCopy(*m_device, DmaHostSide(resource->shadow, resource->size), *resource->buffer,
                        resource->size, VPU_DMA_TO_DEVICE);
  // Saved because free may change errno before it is logged.
  int err = errno;
  free(resource->shadow);
  resource->shadow = nullptr;
  if (!copied) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma transfer error %s\n", strerror(err));
    return -1;
  }
  return 0;
}

int VPUResourceManagerVPU::WriteResource(_VPUResource* resource, void* src, int len) {
  return WriteResourceOffset(resource, 0, src, len);
}

int VPUResourceManagerVPU::WriteResourceOffset(_VPUResource* resource, unsigned offset, void* src,
                                               int len) {
  // The order matters: HasBuffer rejects null before LengthFits reads resource->size and
  // SyncBuffer reads the descriptor.
  if (!HasBuffer(resource) || !LengthFits(resource, offset, len) || SyncBuffer(resource) != 0) {
    return -1;
  }
  const vpudrv_buffer_t& buffer = *resource->buffer;
  if (CanCopyDirectly(buffer, len, kDirectWriteLimit)) {
    memcpy(reinterpret_cast<uint8_t*>(buffer.virt_addr) + offset, src, static_cast<size_t>(len));
    return 0;
  }
  // As in the direct copy, offset applies to the buffer alone; src is read from its start.
  if (!DmaCopy(*m_device, DmaHostSide(src, static_cast<uint32_t>(len)), DmaVpuSide(buffer, offset),
               static_cast<uint32_t>(len), VPU_DMA_TO_DEVICE)) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma transfer error %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

int VPUResourceManagerVPU::ReadResource(void* dst, _VPUResource* resource, int len) {
  if (!HasBuffer(resource) || !LengthFits(resource, 0, len) || SyncBuffer(resource) != 0) {
    return -1;
  }
  const vpudrv_buffer_t& buffer = *resource->buffer;
  // Reads have their own limit, so a length that was written directly may still be read by DMA.
  if (CanCopyDirectly(buffer, len, kDirectReadLimit)) {
    memcpy(dst, reinterpret_cast<const void*>(buffer.virt_addr), static_cast<size_t>(len));
    return 0;
  }
  if (!DmaCopy(*m_device, buffer, DmaHostSide(dst, static_cast<uint32_t>(len)),
               static_cast<uint32_t>(len), VPU_DMA_FROM_DEVICE)) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma transfer error %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

// With a dst of 4096 bytes, a src of 1024 and len 2048 the call returns -1 before anything moves.
// Both buffers must pass Sync, and the bytes go by DMA whatever the domains are.
int VPUResourceManagerVPU::CopyResource(_VPUResource* dst, _VPUResource* src, int len) {
  if (!HasBuffer(dst) || !HasBuffer(src)) {
    return -1;
  }
  // The length must fit both buffers: the transfer would otherwise read or
  // write past one of them in VPU memory.
  if (len < 0 || static_cast<uint32_t>(len) > dst->size || static_cast<uint32_t>(len) > src->size) {
    LOGIC_LOG(VPU_LOG_ERROR,
              "Check Copy_info : copy_size = %d dest_buf_size = %d src_buf_size = %d\n", len,
              static_cast<int>(dst->size), static_cast<int>(src->size));
    return -1;
  }
  if (SyncBuffer(dst) != 0 || SyncBuffer(src) != 0) {
    return -1;
  }
  if (!DmaCopy(*m_device, *src->buffer, *dst->buffer, static_cast<uint32_t>(len),
               VPU_DMA_DEVICE_DEVICE)) {
    LOGIC_LOG(VPU_LOG_ERROR, "dma transfer error %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

// A constant, with no query to the driver, unlike VPUResourceManagerDRM, which returns the chip
// type its DRM driver reports.
int VPUResourceManagerVPU::GetDetectChipID() { return 17; }
