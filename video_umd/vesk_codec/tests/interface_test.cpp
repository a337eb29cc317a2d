/*
 * Pins the kernel interface to literal values: the request numbers, the structure sizes and one
 * field offset. The layouts are measured twice, by the C++ compiler here and by the C compiler
 * behind vpu_if_c_size, and both must equal the same expected list.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "uapi/vpu_kernel_interface.h"

// Needs C linkage, because the definition is compiled as C and its name is not mangled.
extern "C" size_t vpu_if_c_size(int which);

namespace {

TEST(VpuKernelInterface, RequestNumbers) {
  struct Row {
    unsigned long request;
    unsigned long number;
  };
  // The numbers are written out rather than derived from the macros, so a changed macro shows up
  // as a mismatch.
  const Row rows[] = {
      {VDI_IOCTL_ALLOC_DMA_BUFFER, 0x5600},     {VDI_IOCTL_FREE_DMA_BUFFER, 0x5601},
      {VDI_IOCTL_GET_COMMON_MEMORY, 0x5606},    {VDI_IOCTL_OPEN_INSTANCE_ID, 0x5609},
      {VDI_IOCTL_CLOSE_INSTANCE_ID, 0x560a},    {VDI_IOCTL_EXPORT_DMA_BUFFER, 0x560e},
      {VDI_IOCTL_IMPORT_DMA_BUFFER, 0x560f},    {VDI_IOCTL_DESTROY_DMA_BUFFER, 0x5610},
      {VDI_IOCTL_DMA_FENCE_SIGNAL, 0x5612},     {VDI_IOCTL_DMA_FENCE_CREATE, 0x5613},
      {VDI_IOCTL_DMA_TRANSFER, 0x5614},         {VDI_IOCTL_GET_CHIP_INFO, 0x5615},
      {VDI_IOCTL_INCREASE_LOAD, 0x561c},        {VDI_IOCTL_EXEC_SYNC_CMD, 0x5621},
      {VDI_IOCTL_SEND_ASYNC_CMD, 0x5622},       {VDI_IOCTL_GET_WORKLOAD, 0x5625},
      {VDI_IOCTL_CONFIG_SOURCE_BUFFER, 0x5626}, {VDI_IOCTL_GET_MEM_INFO, 0x5627},
      {VDI_IOCTL_GET_BUSINFO, 0x5628},
  };
  for (const Row& r : rows) EXPECT_EQ(r.request, r.number) << std::hex << r.number;
}

TEST(VpuKernelInterface, CAndCppAgreeOnLayout) {
  // The order must follow the case numbers in vpu_if_c_size: index 3 is vpu_inst_id_info_t in
  // both.
  const size_t cpp[] = {sizeof(vpudrv_buffer_t),     sizeof(vpu_chip_info_t),     sizeof(vpu_mem_info_t),
                        sizeof(vpu_inst_id_info_t),  sizeof(vpu_load_info_t),     sizeof(vpu_workload_info_t),
                        sizeof(vpu_fence_info_t),    sizeof(vpu_src_buffer_info_t), sizeof(vpu_dma_info_t),
                        sizeof(vpu_sync_cmd_info_t), sizeof(vpu_async_cmd_info_t),
                        offsetof(vpu_async_cmd_info_t, refs[3].flag)};
  // The last value, 72, is the offset of refs[3].flag inside the 96-byte structure, not a size.
  const size_t expected[] = {56, 64, 24, 16, 16, 16, 8, 64, 120, 32, 96, 72};
  // A new entry needs this bound raised and a C case added; without the case the C side returns 0
  // and the comparison fails.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(vpu_if_c_size(i), expected[i]) << i;
    EXPECT_EQ(cpp[i], expected[i]) << i;
  }
}

}  // namespace
