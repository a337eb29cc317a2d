// Shared pieces of the buffer and resource-manager tests: a simulated node
// opened through a VpuDeviceInteraction, and byte patterns to move around.
#ifndef VESK_TEST_BUFFER_SUPPORT_H
#define VESK_TEST_BUFFER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device_interaction.h"
#include "sim_vpu.h"

// Bytes that differ at every position of a buffer, seeded so that two
// patterns never match.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// Two nodes: /dev/vpu0 on a board whose VPU memory the CPU sees whole, and
// /dev/vpu1 on a small-BAR board, each opened through its own interaction.
class SimNodeTest : public ::testing::Test {
 protected:
  static constexpr const char* kNode = "/dev/vpu0";
  static constexpr const char* kSmallBarNode = "/dev/vpu1";

  void SetUp() override {
    vesk_sim::NodeConfig smallBar;
    smallBar.chip_flags = VPU_CHIP_FLAG_SMALL_BAR;
    sim.AddNode(kNode);
    sim.AddNode(kSmallBarNode, smallBar);
    m_devices[0] = std::make_shared<VpuDeviceInteraction>(kNode);
    m_devices[1] = std::make_shared<VpuDeviceInteraction>(kSmallBarNode);
    ASSERT_TRUE(m_devices[0]->VpuDeviceInit());
    ASSERT_TRUE(m_devices[1]->VpuDeviceInit());
    sim.ClearRecords();
  }

  std::shared_ptr<VpuDeviceInteraction>& Device(bool smallBar) {
    return m_devices[smallBar ? 1 : 0];
  }

  size_t DmaCount() { return sim.IoctlsOf(VDI_IOCTL_DMA_TRANSFER).size(); }

  // The direction of the last DMA transfer, -1 without one.
  int LastDmaDirection() {
    auto records = sim.IoctlsOf(VDI_IOCTL_DMA_TRANSFER);
    return records.empty() ? -1 : static_cast<int>(vesk_sim::U32At(records.back().in, 116));
  }

  // What the VPU memory of a buffer holds.
  std::vector<uint8_t> VpuBytes(const vpudrv_buffer_t& buffer, uint32_t offset, size_t len) {
    uint8_t* memory = sim.DeviceMemory(buffer.dev_addr + offset, len);
    EXPECT_NE(memory, nullptr);
    return memory == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(memory, memory + len);
  }

  void FillVpu(const vpudrv_buffer_t& buffer, const std::vector<uint8_t>& bytes) {
    uint8_t* memory = sim.DeviceMemory(buffer.dev_addr, bytes.size());
    ASSERT_NE(memory, nullptr);
    std::copy(bytes.begin(), bytes.end(), memory);
  }

  vesk_sim::SimVpu sim;

 private:
  std::shared_ptr<VpuDeviceInteraction> m_devices[2];
};

#endif  // VESK_TEST_BUFFER_SUPPORT_H
