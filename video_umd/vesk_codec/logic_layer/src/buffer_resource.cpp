/*
 * Gives a VPU buffer one of three lifetimes, chosen by memory type, and moves data in and out of
 * it. BufferResourceInit allocates a buffer, exports one, or imports the caller's dma-buf into the
 * caller's own record. BufferResourceDeinit, which the destructor also runs, undoes just what was
 * done, going by m_obtained and m_imported_elsewhere. Getters and copies read the record behind
 * m_resource and give a neutral value or failure while there is none. Copies check their range
 * first, then choose between memcpy through the mapping and DMA.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "buffer_copy.h"
#include "device_interaction.h"
#include "log.h"
#include "os_calls.h"
#include "vesk_buffer_resource.h"

BufferResource::BufferResource(std::shared_ptr<VpuDeviceInteraction> device, CodecMemTypes memType,
                               MemAttribute attribute, _VPUResource* resource, unsigned size)
    : m_device(std::move(device)),
      m_mem_type(memType),
      m_attribute(attribute),
      m_resource(resource),
      m_size(size) {}

BufferResource::~BufferResource() { BufferResourceDeinit(); }

bool BufferResource::BufferResourceInit() {
  if (!m_device) {
    LOGIC_LOG(VPU_LOG_ERROR, "device_interface is nullptr\n");
    return false;
  }
  if (m_mem_type == CODEC_MEM_EXTERNAL) {
    if (m_resource == nullptr) {
      LOGIC_LOG(VPU_LOG_ERROR, "VPUResource is nullptr\n");
      return false;
    }
    if (m_resource->buffer != nullptr) {
      // Someone else imported it and releases it.
      m_imported_elsewhere = true;
      return true;
    }
    auto* buffer = static_cast<vpudrv_buffer_t*>(calloc(1, sizeof(vpudrv_buffer_t)));
    if (buffer == nullptr) {
      LOGIC_LOG(VPU_LOG_ERROR, "CodecBuffer_t calloc failed\n");
      return false;
    }
    buffer->fd = m_resource->dmabuf_fd;
    buffer->size = m_resource->size;
    if (!m_device->ImportDmaBuffer(*buffer, m_resource->size)) {
      free(buffer);
      return false;
    }
    // The caller's record changes only after the import has succeeded, so a failure leaves it as
    // it was. Size and mapping are read back from the buffer after the import.
    m_resource->buffer = buffer;
    m_resource->size = buffer->size;
    m_resource->mapped_addr = reinterpret_cast<void*>(buffer->virt_addr);
    m_obtained = true;
    return true;
  }
  if (m_mem_type != CODEC_MEM_INTERNAL && m_mem_type != CODEC_MEM_EXPORTED) {
    LOGIC_LOG(VPU_LOG_ERROR, "unsupported mem_type:%d\n", static_cast<int>(m_mem_type));
    return false;
  }

  // From here on the record belongs to this object, unlike the external case, and
  // BufferResourceDeinit deletes it.
  m_resource = new _VPUResource();
  auto* buffer = static_cast<vpudrv_buffer_t*>(calloc(1, sizeof(vpudrv_buffer_t)));
  if (buffer == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "CodecBuffer_t calloc failed\n");
    delete m_resource;
    m_resource = nullptr;
    return false;
  }
  buffer->size = m_size;
  buffer->domain = VPU_DOMAIN_VISIBLE;
  m_resource->buffer = buffer;
  if (m_mem_type == CODEC_MEM_INTERNAL) {
    // Marks the buffer as having no descriptor before the allocation. While fd is negative,
    // fence_create refuses and fence_wait succeeds at once.
    buffer->fd = -1;
    m_obtained = m_device->AllocDmaBuffer(*buffer, m_attribute);
  } else {
    m_obtained = m_device->ExportDmaBuffer(*buffer);
  }
  // On failure the record and the zeroed buffer stay in place; BufferResourceDeinit frees them
  // without calling the driver, because m_obtained is false.
  return m_obtained;
}

// Without a device, BufferResourceInit stops before it creates anything, so there is nothing to
// release. Past that check every path leaves m_resource null, which makes a second call, such as
// the destructor's after an explicit one, do nothing.
void BufferResource::BufferResourceDeinit() {
  if (!m_device || m_resource == nullptr) {
    return;
  }
  vpudrv_buffer_t* buffer = m_resource->buffer;
  if (m_mem_type == CODEC_MEM_EXTERNAL) {
    if (!m_imported_elsewhere && buffer != nullptr) {
      if (m_obtained) {
        m_device->DestroyDmaBuffer(*buffer);
      }
      free(buffer);
      // The record stays with the caller: leave nothing in it that points
      // at the released import.
      m_resource->buffer = nullptr;
      m_resource->mapped_addr = nullptr;
    }
    // The record is let go but not deleted, and its descriptor is not closed: both came from the
    // caller.
    m_resource = nullptr;
    m_obtained = false;
    return;
  }
  // The m_obtained test matters for a failed export: calloc leaves fd at 0, and without the test
  // descriptor 0 of the process could be closed here.
  if (buffer != nullptr && m_obtained) {
    if (m_mem_type == CODEC_MEM_INTERNAL) {
      m_device->FreeDmaBuffer(*buffer);
    } else {
      if (buffer->fd >= 0) {
        OsCalls().Close(buffer->fd);
      }
      m_device->DestroyDmaBuffer(*buffer);
    }
  }
  free(buffer);
  delete m_resource;
  m_resource = nullptr;
  m_obtained = false;
}

// The null check the getters and copies share. An external record can exist while its buffer is
// still null, so both levels count as having no buffer.
const vpudrv_buffer_t* BufferResource::Buffer() const {
  return m_resource != nullptr ? m_resource->buffer : nullptr;
}

uint64_t BufferResource::GetBufferResourcePhyAddr() const {
  return Buffer() != nullptr ? Buffer()->phys_addr : 0;
}

uint64_t BufferResource::GetBufferResourceVirAddr() const {
  return Buffer() != nullptr ? Buffer()->virt_addr : 0;
}

uint64_t BufferResource::GetBufferResourceDevAddr() const {
  return Buffer() != nullptr ? Buffer()->dev_addr : 0;
}

uint32_t BufferResource::GetBufferSize() const { return Buffer() != nullptr ? Buffer()->size : 0; }

int BufferResource::GetBufferFd() const { return Buffer() != nullptr ? Buffer()->fd : -1; }

uint32_t BufferResource::GetBufferDomain() const {
  return Buffer() != nullptr ? Buffer()->domain : 0;
}

uint32_t BufferResource::GetBufferPitch(int plane) const {
  return m_resource != nullptr && plane >= 0 && plane < 3 ? m_resource->pitch[plane] : 0;
}

uint32_t BufferResource::GetBufferOffset(int plane) const {
  return m_resource != nullptr && plane >= 0 && plane < 3 ? m_resource->offset[plane] : 0;
}

CodecPixFmt BufferResource::GetBufferFormat() const {
  return m_resource != nullptr ? m_resource->format : CODEC_PIX_FMT_NONE;
}

uint32_t BufferResource::GetBufferWidth() const {
  return m_resource != nullptr ? m_resource->width : 0;
}

uint32_t BufferResource::GetBufferHeight() const {
  return m_resource != nullptr ? m_resource->height : 0;
}

uint32_t BufferResource::GetBufferFlag() const {
  return m_resource != nullptr ? m_resource->flags : 0;
}

// Returns a copy: changing it does not change the buffer held here.
vpudrv_buffer_t BufferResource::GetCodecBuffer() const {
  return Buffer() != nullptr ? *Buffer() : vpudrv_buffer_t{};
}

bool BufferResource::GetBufferStatus() const { return m_status.load(); }

void BufferResource::SetBufferStatus(bool status) {
  // Signals the fence only when an external buffer goes from true to false: the calls true, false,
  // false signal once. The signal comes before the store, so a thread that sees this false finds
  // the signal call already made.
  if (m_mem_type == CODEC_MEM_EXTERNAL && !status && m_status.load() && Buffer() != nullptr) {
    m_device->DmaFenceSignal(Buffer()->fd, false);
  }
  m_status.store(status);
}

bool BufferResource::GetBufferSkipFenceTrack() const { return m_skip_fence_track.load(); }

bool BufferResource::fence_create(bool flag) {
  if (Buffer() == nullptr || Buffer()->fd < 0) {
    LOGIC_LOG(VPU_LOG_ERROR, "buffer is error\n");
    return false;
  }
  int fd = Buffer()->fd;
  if (!m_device->DmaFenceCreate(fd, flag)) {
    LOGIC_LOG(VPU_LOG_ERROR, "DmaFenceCreate failed fd:%d", fd);
    return false;
  }
  // Reached only after the driver accepted the fence, so a failed creation leaves the flag
  // unchanged.
  m_skip_fence_track = true;
  return true;
}

bool BufferResource::fence_wait(int timeoutMs, bool forWrite) {
  // A buffer without a descriptor has no fence to wait on and counts as ready.
  if (Buffer() == nullptr || Buffer()->fd < 0) {
    return true;
  }
  struct pollfd pfd = {};
  pfd.fd = Buffer()->fd;
  // On a dma-buf, POLLIN waits for pending writers only, while POLLOUT waits for readers as well,
  // as a new writer must.
  pfd.events = forWrite ? POLLOUT : POLLIN;
  int ret;
  do {
    // A signal can end poll early, which says nothing about the fence, so the wait starts again
    // with the full timeoutMs.
    ret = OsCalls().Poll(&pfd, 1, timeoutMs);
  } while (ret < 0 && (errno == EINTR || errno == EAGAIN));
  if (ret > 0) {
    // poll also returns a positive count for error events, even though they were not requested, so
    // the count alone does not prove that the fence is done.
    if (pfd.revents & (POLLERR | POLLNVAL)) {
      errno = EINVAL;
      LOGIC_LOG(VPU_LOG_WARNING, "fence_wait failed %d %d", pfd.fd, pfd.revents);
      return false;
    }
    return true;
  }
  if (ret == 0) {
    // poll does not set errno on a time-out; setting it here lets the caller tell a time-out from
    // a descriptor error.
    errno = ETIME;
    LOGIC_LOG(VPU_LOG_WARNING, "fence_wait timeout %d %d", pfd.fd, pfd.revents);
  }
  return false;
}

bool BufferResource::CopyResourceFromVirt(unsigned offset, void* src, int len) {
  const vpudrv_buffer_t* buffer = Buffer();
  uint32_t size = buffer != nullptr ? buffer->size : 0;
  uint32_t count = static_cast<uint32_t>(len);
  // A negative len becomes a huge count, -1 giving 4294967295, which does not fit a 4096-byte
  // buffer. An offset equal to the size is refused even for an empty write.
  if (buffer == nullptr || offset >= size || src == nullptr || !CopyFits(offset, count, size)) {
    LOGIC_LOG(VPU_LOG_ERROR,
              "m_codec_buffer size :%u copy_size:%d buffer_offset:%u resource_buffer:%p", size, len,
              offset, src);
    return false;
  }
  // 65536 bytes still go through the mapping, 65537 go by DMA. A short write to a visible but
  // unmapped buffer fails instead of falling back to DMA.
  if (buffer->domain != VPU_DOMAIN_INVISIBLE && count <= kDirectWriteLimit) {
    if (buffer->virt_addr == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "buffer virt_addr is nullptr");
      return false;
    }
    memcpy(reinterpret_cast<uint8_t*>(buffer->virt_addr) + offset, src, count);
    return true;
  }
  return DmaCopy(*m_device, DmaHostSide(src, count), DmaVpuSide(*buffer, offset), count,
                 VPU_DMA_TO_DEVICE);
}

bool BufferResource::CopyResourceToVirt(unsigned offset, void* dst, unsigned len) {
  const vpudrv_buffer_t* buffer = Buffer();
  uint32_t size = buffer != nullptr ? buffer->size : 0;
  if (buffer == nullptr || dst == nullptr || !CopyFits(offset, len, size)) {
    LOGIC_LOG(VPU_LOG_ERROR, "src_buffer size :%u copy_size:%u dest_buffer:%p", size, len, dst);
    return false;
  }
  // The limit for reads is lower: 2048 bytes are copied directly, 2049 go by DMA. Unlike the
  // write, an empty read at the very end of the buffer passes the range check.
  if (buffer->domain != VPU_DOMAIN_INVISIBLE && len <= kDirectReadLimit) {
    if (buffer->virt_addr == 0) {
      LOGIC_LOG(VPU_LOG_ERROR, "buffer virt_addr is nullptr");
      return false;
    }
    memcpy(dst, reinterpret_cast<const uint8_t*>(buffer->virt_addr) + offset, len);
    return true;
  }
  return DmaCopy(*m_device, DmaVpuSide(*buffer, offset), DmaHostSide(dst, len), len,
                 VPU_DMA_FROM_DEVICE);
}

bool BufferResource::CopyResourceToResource(unsigned offset, std::shared_ptr<BufferResource>& dst,
                                            unsigned dstOffset, unsigned len) {
  const vpudrv_buffer_t* buffer = Buffer();
  const vpudrv_buffer_t* target = dst ? dst->Buffer() : nullptr;
  uint32_t size = buffer != nullptr ? buffer->size : 0;
  uint32_t dstSize = target != nullptr ? target->size : 0;
  // Each range is checked against its own buffer, since the two sizes and offsets are independent.
  if (buffer == nullptr || target == nullptr || !CopyFits(offset, len, size) ||
      !CopyFits(dstOffset, len, dstSize)) {
    LOGIC_LOG(VPU_LOG_ERROR,
              "src_buffer size :%u buffer_offset:%u dest_buffer size:%u src_offset:%u "
              "copy_size:%u dest_buffer:%p ",
              size, offset, dstSize, dstOffset, len, static_cast<void*>(dst.get()));
    return false;
  }
  // The read limit applies because the source is read through its mapping. A missing mapping leads
  // to DMA here, not to failure. When both sides are the same buffer, the ranges must not overlap,
  // as memcpy requires.
  if (buffer->domain == VPU_DOMAIN_VISIBLE && target->domain == VPU_DOMAIN_VISIBLE &&
      buffer->virt_addr != 0 && target->virt_addr != 0 && len <= kDirectReadLimit) {
    memcpy(reinterpret_cast<uint8_t*>(target->virt_addr) + dstOffset,
           reinterpret_cast<const uint8_t*>(buffer->virt_addr) + offset, len);
    return true;
  }
  return DmaCopy(*m_device, DmaVpuSide(*buffer, offset), DmaVpuSide(*target, dstOffset), len,
                 VPU_DMA_DEVICE_DEVICE);
}

// Copies the whole source buffer; the destination must hold it.
bool VpuDeviceInteraction::DmaTransferData(std::shared_ptr<BufferResource> source,
                                           std::shared_ptr<BufferResource> destination,
                                           int direction) {
  if (!source || !destination || source->GetBufferSize() > destination->GetBufferSize()) {
    LOGIC_LOG(VPU_LOG_ERROR, "VDI_IOCTL_DMA_TRANSFER failed\n");
    return false;
  }
  vpu_dma_info_t info = {};
  // The two arrays run in step: index 0 fills the source record, index 1 the destination. The size
  // inside each record stays zero; the length travels in info.size alone.
  const BufferResource* sides[2] = {source.get(), destination.get()};
  vpudrv_buffer_t* records[2] = {&info.src, &info.dst};
  for (int i = 0; i < 2; i++) {
    records[i]->phys_addr = sides[i]->GetBufferResourcePhyAddr();
    records[i]->virt_addr = sides[i]->GetBufferResourceVirAddr();
    records[i]->dev_addr = sides[i]->GetBufferResourceDevAddr();
    records[i]->fd = sides[i]->GetBufferFd();
    records[i]->domain = sides[i]->GetBufferDomain();
  }
  // With a 4096-byte source and an 8192-byte destination, 4096 bytes are requested, starting at
  // the beginning of both.
  info.size = source->GetBufferSize();
  info.direction = direction;
  return DmaTransferData(info);
}
