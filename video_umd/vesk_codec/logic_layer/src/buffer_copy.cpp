/*
 * Builds the two ends of a DMA request and submits it: callers describe process memory with
 * DmaHostSide and VPU memory with DmaVpuSide, then hand both to DmaCopy.
 */
#include "buffer_copy.h"

#include "device_interaction.h"

vpudrv_buffer_t DmaHostSide(const void* address, uint32_t len) {
  vpudrv_buffer_t side = {};
  side.virt_addr = reinterpret_cast<uintptr_t>(address);
  side.size = len;
  return side;
}

// All three addresses move together; size stays that of the whole buffer.
vpudrv_buffer_t DmaVpuSide(const vpudrv_buffer_t& buffer, uint32_t offset) {
  vpudrv_buffer_t side = buffer;
  side.phys_addr += offset;
  side.virt_addr += offset;
  side.dev_addr += offset;
  return side;
}

bool DmaCopy(VpuDeviceInteraction& device, const vpudrv_buffer_t& src, const vpudrv_buffer_t& dst,
             uint32_t len, int32_t direction) {
  vpu_dma_info_t info = {};
  info.src = src;
  info.dst = dst;
  info.size = len;
  info.direction = direction;
  return device.DmaTransferData(info);
}
