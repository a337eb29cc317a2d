/*
 * Runs the VPU resource manager against a simulated VPU and checks what reaches device memory, the
 * DMA engine and the syslog. Two managers exist side by side, one on an ordinary board and one on
 * a small-BAR board, and a bool selects between them. Tests create buffers through the fixture,
 * call the manager, then compare the device bytes with a known pattern. Where DMA submissions are
 * counted after setup traffic, the records are cleared first, so the counts cover only the calls
 * under test.
 */
#include "resource_vpu.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "buffer_test_support.h"

using vesk_sim::SimCall;

namespace {

// Remembers each resource with the manager that made it, because teardown must hand the buffer
// back to that same manager. The resource struct is owned here and is deleted separately from its
// buffer.
class VpuManagerTest : public SimNodeTest {
 protected:
  void SetUp() override {
    SimNodeTest::SetUp();
    m_managers[0] = std::make_unique<VPUResourceManagerVPU>(10000, Device(false));
    m_managers[1] = std::make_unique<VPUResourceManagerVPU>(10000, Device(true));
  }

  void TearDown() override {
    for (auto& owned : m_resources) {
      // A test may already have destroyed the buffer, which leaves the pointer null; the struct
      // still has to be deleted. The managers are fixture members, so they outlive this loop.
      if (owned.first->buffer != nullptr) owned.second->DestroyVPUResource({owned.first});
      delete owned.first;
    }
  }

  VPUResourceManagerVPU& Manager(bool smallBar) { return *m_managers[smallBar ? 1 : 0]; }

  // A buffer in visible memory, or on the small-BAR board in invisible memory.
  _VPUResource* Create(uint32_t size, bool smallBar = false) {
    _VPUResource* resource = nullptr;
    _CREATE_VPU_RESOURCE_ARGS args = {};
    args.size = size;
    args.resource = &resource;
    args.flags = VPU_RESOURCE_FLAG_VPU;
    args.domain = smallBar ? VPU_DOMAIN_INVISIBLE : VPU_DOMAIN_VISIBLE;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed creation only
    // records the failure and callers must check the result for null.
    EXPECT_EQ(Manager(smallBar).CreateVPUResource(args), 0);
    if (resource != nullptr) m_resources.emplace_back(resource, &Manager(smallBar));
    return resource;
  }

 private:
  std::unique_ptr<VPUResourceManagerVPU> m_managers[2];
  std::vector<std::pair<_VPUResource*, VPUResourceManagerVPU*>> m_resources;
};

TEST_F(VpuManagerTest, VisibleBufferLivesThroughItsMapping) {
  _VPUResource* r = Create(4096);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->buffer, nullptr);
  EXPECT_EQ(r->size, 4096u);
  EXPECT_EQ(r->flags, VPU_RESOURCE_FLAG_VPU);
  EXPECT_GE(r->dmabuf_fd, 0);
  EXPECT_EQ(r->dmabuf_fd, r->buffer->fd);
  EXPECT_EQ(sim.UsedBytes(kNode, true), 4096u);

  void* address = nullptr;
  ASSERT_EQ(Manager(false).Lock({r, &address, 0}), 0);
  EXPECT_EQ(address, reinterpret_cast<void*>(r->buffer->virt_addr));
  // Visible memory is handed out through its own mapping. The bytes written below therefore arrive
  // without a shadow copy and without any DMA.
  EXPECT_EQ(r->shadow, nullptr);
  auto bytes = Pattern(4096, 1);
  std::memcpy(address, bytes.data(), bytes.size());
  EXPECT_EQ(Manager(false).Unlock({r, 0}), 0);
  EXPECT_EQ(VpuBytes(*r->buffer, 0, 4096), bytes);
  EXPECT_EQ(DmaCount(), 0u);

  // Saved before the destroy so that the recorded close calls can be matched against the
  // descriptor the buffer had while alive.
  int fd = r->dmabuf_fd;
  ASSERT_EQ(Manager(false).DestroyVPUResource({r}), 0);
  EXPECT_EQ(r->buffer, nullptr);
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
  bool closed = false;
  for (const auto& call : sim.CallsOf(SimCall::kClose)) closed |= call.fd == fd;
  EXPECT_TRUE(closed);
}

TEST_F(VpuManagerTest, InvisibleBufferIsLockedThroughAShadow) {
  _VPUResource* r = Create(8192, true);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->buffer->domain, VPU_DOMAIN_INVISIBLE);
  EXPECT_EQ(sim.UsedBytes(kSmallBarNode, false), 8192u);
  auto before = Pattern(8192, 3);
  FillVpu(*r->buffer, before);
  // Drops the records of the setup, so the final count of two stands for one download and one
  // upload.
  sim.ClearRecords();

  void* address = nullptr;
  ASSERT_EQ(Manager(true).Lock({r, &address, 0}), 0);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address, r->shadow);
  // Lock must fill the shadow with the current device contents. Otherwise a caller that changes a
  // few bytes would write back garbage for the rest.
  EXPECT_EQ(std::memcmp(address, before.data(), before.size()), 0);
  EXPECT_EQ(LastDmaDirection(), VPU_DMA_FROM_DEVICE);

  auto after = Pattern(8192, 9);
  std::memcpy(address, after.data(), after.size());
  ASSERT_EQ(Manager(true).Unlock({r, 0}), 0);
  EXPECT_EQ(r->shadow, nullptr);
  EXPECT_EQ(LastDmaDirection(), VPU_DMA_TO_DEVICE);
  EXPECT_EQ(VpuBytes(*r->buffer, 0, 8192), after);

  // An unlock without a lock has nothing to write back.
  EXPECT_EQ(Manager(true).Unlock({r, 0}), 0);
  EXPECT_TRUE(sim.SyslogContains("p_shadow_resource is nullptr"));
  EXPECT_EQ(DmaCount(), 2u);
}

TEST_F(VpuManagerTest, ShortTransfersOfVisibleMemoryAvoidTheDmaEngine) {
  struct Case {
    bool write;
    uint32_t len;
    bool smallBar;
    bool dma;
  };
  // The cases sit on both sides of each limit: a visible write uses the CPU up to 65536 bytes and
  // DMA from 65537, a visible read switches between 2048 and 2049. Invisible memory needs DMA even
  // for 16 bytes.
  const Case cases[] = {
      {true, 65536, false, false}, {true, 65537, false, true}, {false, 2048, false, false},
      {false, 2049, false, true},  {true, 16, true, true},     {false, 16, true, true},
  };
  uint8_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << c.len
                                    << (c.smallBar ? " invisible" : " visible"));
    _VPUResource* r = Create(128 * 1024, c.smallBar);
    ASSERT_NE(r, nullptr);
    auto bytes = Pattern(c.len, ++seed);
    sim.ClearRecords();
    if (c.write) {
      ASSERT_EQ(Manager(c.smallBar).WriteResource(r, bytes.data(), static_cast<int>(c.len)), 0);
      EXPECT_EQ(VpuBytes(*r->buffer, 0, c.len), bytes);
    } else {
      // This comes after the records were cleared, so the zero expected for the 2048-byte read
      // also depends on the fill helper submitting no DMA.
      FillVpu(*r->buffer, bytes);
      std::vector<uint8_t> read(c.len);
      ASSERT_EQ(Manager(c.smallBar).ReadResource(read.data(), r, static_cast<int>(c.len)), 0);
      EXPECT_EQ(read, bytes);
    }
    EXPECT_EQ(DmaCount(), c.dma ? 1u : 0u);
    if (c.dma) {
      EXPECT_EQ(LastDmaDirection(), c.write ? VPU_DMA_TO_DEVICE : VPU_DMA_FROM_DEVICE);
    }
  }
}

TEST_F(VpuManagerTest, WritesStayInsideTheBuffer) {
  for (bool smallBar : {false, true}) {
    SCOPED_TRACE(smallBar ? "invisible" : "visible");
    _VPUResource* r = Create(4096, smallBar);
    ASSERT_NE(r, nullptr);
    VPUResourceManagerVPU& m = Manager(smallBar);
    // One byte more than the buffer holds, so the oversized calls still have valid caller memory
    // behind them.
    auto bytes = Pattern(4097, 5);
    sim.ClearRecords();
    EXPECT_EQ(m.WriteResource(r, bytes.data(), 4097), -1);
    EXPECT_TRUE(sim.SyslogContains("Check Copy_info : copy_size = 4097 dest_buf_size = 4096"));
    EXPECT_EQ(m.WriteResource(r, bytes.data(), -1), -1);
    EXPECT_EQ(m.ReadResource(bytes.data(), r, 4097), -1);
    // 4000 + 97 = 4097, one byte past the end, although the length alone would fit.
    EXPECT_EQ(m.WriteResourceOffset(r, 4000, bytes.data(), 97), -1);
    // In 32 bits 0xFFFFFFF0 + 32 wraps to 16, which would pass a plain comparison with 4096. The
    // check must refuse it all the same.
    EXPECT_EQ(m.WriteResourceOffset(r, 0xFFFFFFF0u, bytes.data(), 32), -1);
    EXPECT_EQ(DmaCount(), 0u);

    // A write at an offset lands there and nowhere else.
    auto zeros = std::vector<uint8_t>(4096, 0);
    FillVpu(*r->buffer, zeros);
    // 4000 + 96 = 4096, so this write ends exactly at the buffer's end and must be accepted.
    ASSERT_EQ(m.WriteResourceOffset(r, 4000, bytes.data(), 96), 0);
    auto expected = zeros;
    std::copy(bytes.begin(), bytes.begin() + 96, expected.begin() + 4000);
    EXPECT_EQ(VpuBytes(*r->buffer, 0, 4096), expected);
    EXPECT_EQ(DmaCount(), smallBar ? 1u : 0u);
  }
}

TEST_F(VpuManagerTest, CopyChecksTheLengthAgainstBothBuffers) {
  _VPUResource* small = Create(4096);
  _VPUResource* large = Create(8192);
  ASSERT_TRUE(small != nullptr && large != nullptr);
  auto bytes = Pattern(8192, 7);
  FillVpu(*large->buffer, bytes);
  sim.ClearRecords();

  EXPECT_EQ(Manager(false).CopyResource(small, large, 8192), -1);  // past the destination
  EXPECT_EQ(Manager(false).CopyResource(large, small, 8192), -1);  // past the source
  EXPECT_EQ(Manager(false).CopyResource(small, large, -1), -1);
  EXPECT_EQ(DmaCount(), 0u);
  EXPECT_TRUE(sim.SyslogContains("Check Copy_info"));

  ASSERT_EQ(Manager(false).CopyResource(small, large, 4096), 0);
  // Both buffers are visible, yet the copy goes through the DMA engine, unlike short reads and
  // writes.
  EXPECT_EQ(LastDmaDirection(), VPU_DMA_DEVICE_DEVICE);
  EXPECT_EQ(VpuBytes(*small->buffer, 0, 4096),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096));
}

TEST_F(VpuManagerTest, FenceTimeoutFailsTheAccess) {
  _VPUResource* r = Create(4096);
  ASSERT_NE(r, nullptr);
  uint8_t byte = 0;
  // Starts out non-null, so the null seen after the failed Lock proves that Lock cleared it.
  void* address = &byte;

  sim.InjectPollTimeout();
  EXPECT_EQ(Manager(false).Lock({r, &address, 0}), -1);
  EXPECT_EQ(address, nullptr);
  EXPECT_TRUE(sim.SyslogContains("sync error"));

  // The time-out is armed again before each access, so the write and the read each meet their own.
  // One byte is far below the DMA limits, which shows that CPU access waits for the fence too.
  sim.InjectPollTimeout();
  EXPECT_EQ(Manager(false).WriteResource(r, &byte, 1), -1);
  sim.InjectPollTimeout();
  EXPECT_EQ(Manager(false).ReadResource(&byte, r, 1), -1);
  // The wait names the buffer's own dma-buf and the ten-second time-out.
  auto polls = sim.CallsOf(SimCall::kPoll);
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.back().fd, r->dmabuf_fd);
  EXPECT_EQ(polls.back().timeout_ms, 10000);
}

TEST_F(VpuManagerTest, FailuresAndFixedAnswers) {
  _VPUResource* r = nullptr;
  _CREATE_VPU_RESOURCE_ARGS args = {};
  args.size = 4096;
  args.resource = &r;
  args.domain = VPU_DOMAIN_VISIBLE;
  // Only the export ioctl fails, and only once, so the creation breaks at that step and the
  // caller's pointer must remain null.
  sim.InjectError(SimCall::kIoctl, ENOMEM, 1, VDI_IOCTL_EXPORT_DMA_BUFFER);
  EXPECT_EQ(Manager(false).CreateVPUResource(args), -1);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(sim.SyslogContains("failed to create VPUResource"));

  int fd = -1;
  // Export is refused even for a valid buffer with a valid place for the descriptor.
  EXPECT_EQ(Manager(false).ExportVPUResource({Create(4096), &fd}), -1);
  EXPECT_EQ(Manager(false).GetDetectChipID(), 17);
}

}  // namespace
