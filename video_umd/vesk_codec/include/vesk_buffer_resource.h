#ifndef VESK_BUFFER_RESOURCE_H
#define VESK_BUFFER_RESOURCE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "vesk_buffer_types.h"
#include "vesk_export.h"
#include "vesk_pix_fmt.h"
#include "vesk_resource.h"

class VpuDeviceInteraction;

// Where the memory of a codec buffer comes from.
enum CodecMemTypes : uint32_t {
  CODEC_MEM_EXTERNAL = 0,  // the framework's _VPUResource with a dma-buf, imported
  CODEC_MEM_INTERNAL = 1,  // allocated by the VPU driver, placed by the attribute
  CODEC_MEM_EXPORTED = 4,  // allocated by the VPU driver as an exportable dma-buf
};

// One codec buffer in VPU memory: allocated, exported or imported through a
// VpuDeviceInteraction, with its fence and the copies in and out of it.
class VESK_EXPORT BufferResource {
 public:
  // resource is the caller's record for CODEC_MEM_EXTERNAL and null
  // otherwise; size is what CODEC_MEM_INTERNAL and CODEC_MEM_EXPORTED allocate.
  BufferResource(std::shared_ptr<VpuDeviceInteraction> device, CodecMemTypes memType,
                 MemAttribute attribute, _VPUResource* resource, unsigned size);
  ~BufferResource();

  BufferResource(const BufferResource&) = delete;
  BufferResource& operator=(const BufferResource&) = delete;

  // Obtains the buffer; called once. The object is unusable when it fails.
  bool BufferResourceInit();
  // Releases what BufferResourceInit obtained.
  void BufferResourceDeinit();

  uint64_t GetBufferResourcePhyAddr() const;
  uint64_t GetBufferResourceVirAddr() const;
  uint64_t GetBufferResourceDevAddr() const;
  uint32_t GetBufferSize() const;
  int GetBufferFd() const;
  uint32_t GetBufferDomain() const;
  uint32_t GetBufferPitch(int plane) const;
  uint32_t GetBufferOffset(int plane) const;
  CodecPixFmt GetBufferFormat() const;
  uint32_t GetBufferWidth() const;
  uint32_t GetBufferHeight() const;
  uint32_t GetBufferFlag() const;
  vpudrv_buffer_t GetCodecBuffer() const;

  // True while the buffer is handed to the codec core. Releasing an external
  // buffer signals its fence.
  bool GetBufferStatus() const;
  void SetBufferStatus(bool status);

  bool fence_create(bool flag);
  bool fence_wait(int timeoutMs, bool forWrite);
  bool GetBufferSkipFenceTrack() const;

  // CPU memory into the buffer at offset.
  bool CopyResourceFromVirt(unsigned offset, void* src, int len);
  // The buffer from offset into CPU memory.
  bool CopyResourceToVirt(unsigned offset, void* dst, unsigned len);
  // This buffer from offset into dst at dstOffset.
  bool CopyResourceToResource(unsigned offset, std::shared_ptr<BufferResource>& dst,
                              unsigned dstOffset, unsigned len);

 private:
  const vpudrv_buffer_t* Buffer() const;

  std::shared_ptr<VpuDeviceInteraction> m_device;
  CodecMemTypes m_mem_type;
  MemAttribute m_attribute;
  _VPUResource* m_resource;
  std::atomic<bool> m_status{false};
  uint32_t m_size;
  std::atomic<bool> m_skip_fence_track{false};
  std::atomic<bool> m_imported_elsewhere{false};
  // Whether the driver holds a buffer that BufferResourceDeinit must give back.
  bool m_obtained = false;
};

#endif
