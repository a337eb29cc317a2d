#ifndef VESK_BUFFER_COPY_H
#define VESK_BUFFER_COPY_H

#include <cstdint>

#include "uapi/vpu_kernel_interface.h"

class VpuDeviceInteraction;

// Short transfers avoid the DMA engine: writes of up to 64 KiB into and reads
// of up to 2 KiB out of CPU-visible VPU memory are plain copies through the
// mapping. Everything longer, and all access to invisible memory, is one DMA.
constexpr uint32_t kDirectWriteLimit = 65536;
constexpr uint32_t kDirectReadLimit = 2048;

// The process-memory side of a transfer: only its address and length.
vpudrv_buffer_t DmaHostSide(const void* address, uint32_t len);

// A side in VPU memory, starting offset bytes into the buffer.
vpudrv_buffer_t DmaVpuSide(const vpudrv_buffer_t& buffer, uint32_t offset);

// One DMA transfer of len bytes; true when the driver accepted it.
bool DmaCopy(VpuDeviceInteraction& device, const vpudrv_buffer_t& src, const vpudrv_buffer_t& dst,
             uint32_t len, int32_t direction);

// True when offset + len stays within size, without wrapping.
inline bool CopyFits(uint64_t offset, uint64_t len, uint64_t size) {
  return offset <= size && len <= size - offset;
}

#endif
