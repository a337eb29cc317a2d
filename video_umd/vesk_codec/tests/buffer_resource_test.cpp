/*
 * Exercises BufferResource against simulated VPU nodes: where its memory lands, who releases
 * descriptors and imports, when a copy needs DMA, and how fences follow buffer status. The tests
 * create buffers on the fixture's full-visibility or small-BAR device, act on them, then compare
 * the simulator's ioctl records, byte counters and syslog with what the driver should have seen.
 * Inner scopes matter, because they destroy a buffer so that its release can be checked. Ioctl
 * records accumulate, so a count is relative to the last sim.ClearRecords().
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "buffer_test_support.h"
#include "vesk_buffer_resource.h"

namespace {

class BufferResourceTest : public SimNodeTest {
 protected:
  // EXPECT_TRUE is used because gtest's ASSERT macros need a void function. A buffer whose init
  // failed is therefore still returned and the test carries on with it.
  std::shared_ptr<BufferResource> Internal(uint32_t size, MemAttribute attribute, bool smallBar) {
    auto buffer = std::make_shared<BufferResource>(Device(smallBar), CODEC_MEM_INTERNAL, attribute,
                                                   nullptr, size);
    EXPECT_TRUE(buffer->BufferResourceInit());
    return buffer;
  }

  size_t Count(unsigned long request) { return sim.IoctlsOf(request).size(); }
};

// Placement depends on board and role together: a decoder frame is CPU-visible on the full board
// but invisible on the small-BAR one, where an encoder source stays visible.
TEST_F(BufferResourceTest, InternalBuffersArePlacedByRole) {
  struct Case {
    bool smallBar;
    MemAttribute attribute;
    uint32_t domain;
  };
  const Case cases[] = {
      {false, MEM_ATTR_DEC_FRAME, VPU_DOMAIN_VISIBLE},
      {true, MEM_ATTR_DEC_FRAME, VPU_DOMAIN_INVISIBLE},
      {true, MEM_ATTR_ENC_SOURCE, VPU_DOMAIN_VISIBLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.smallBar << " " << c.attribute);
    const char* node = c.smallBar ? kSmallBarNode : kNode;
    // Serves twice: it says whether a CPU address is expected, and it picks the memory pool whose
    // usage is read.
    bool visible = c.domain == VPU_DOMAIN_VISIBLE;
    {
      // The only reference is dropped at the closing brace, so the pool must be back to zero right
      // after it.
      auto buffer = Internal(4096, c.attribute, c.smallBar);
      EXPECT_EQ(buffer->GetBufferDomain(), c.domain);
      EXPECT_EQ(buffer->GetBufferSize(), 4096u);
      EXPECT_EQ(buffer->GetBufferFd(), -1);
      EXPECT_EQ(buffer->GetBufferResourceVirAddr() != 0, visible);
      EXPECT_NE(buffer->GetBufferResourceDevAddr(), 0u);
      EXPECT_EQ(sim.UsedBytes(node, visible), 4096u);
    }
    EXPECT_EQ(sim.UsedBytes(node, visible), 0u);
  }
}

TEST_F(BufferResourceTest, ExportedBufferOwnsItsDescriptor) {
  {
    BufferResource buffer(Device(true), CODEC_MEM_EXPORTED, MEM_ATTR_ENC_WORK, nullptr, 8192);
    ASSERT_TRUE(buffer.BufferResourceInit());
    EXPECT_GE(buffer.GetBufferFd(), 0);
    // Exporting overrides the role's placement: an internal ENC_WORK buffer on this same board is
    // expected to need DMA even for 16 bytes.
    EXPECT_EQ(buffer.GetBufferDomain(), VPU_DOMAIN_VISIBLE);
    EXPECT_EQ(sim.UsedBytes(kSmallBarNode, true), 8192u);
  }
  EXPECT_EQ(sim.UsedBytes(kSmallBarNode, true), 0u);
  EXPECT_EQ(Count(VDI_IOCTL_DESTROY_DMA_BUFFER), 1u);
}

// Ownership follows whoever did the import. With resource.buffer unset, init imports the dma-buf
// and the destructor undoes it; with it already set, the buffer only borrows it.
TEST_F(BufferResourceTest, ExternalBufferIsImportedAndGivenBack) {
  _VPUResource resource;
  resource.dmabuf_fd = sim.CreateDmaBuf(8192);
  resource.size = 8192;
  resource.width = 64;
  resource.height = 32;
  resource.format = CODEC_PIX_FMT_NV12;
  resource.pitch[1] = 64;
  // The second plane starts right after the first: 64 bytes of pitch times 32 rows is 2048.
  resource.offset[1] = 2048;
  {
    // The size argument is 0 because an external buffer is described by the resource record.
    BufferResource buffer(Device(false), CODEC_MEM_EXTERNAL, MEM_ATTR_ENC_SOURCE, &resource, 0);
    ASSERT_TRUE(buffer.BufferResourceInit());
    ASSERT_NE(resource.buffer, nullptr);
    EXPECT_EQ(resource.mapped_addr, reinterpret_cast<void*>(resource.buffer->virt_addr));
    EXPECT_EQ(sim.LiveImports(), 1);
    EXPECT_EQ(buffer.GetBufferFd(), resource.dmabuf_fd);
    EXPECT_EQ(buffer.GetBufferWidth(), 64u);
    EXPECT_EQ(buffer.GetBufferFormat(), CODEC_PIX_FMT_NV12);
    EXPECT_EQ(buffer.GetBufferPitch(1), 64u);
    EXPECT_EQ(buffer.GetBufferOffset(1), 2048u);
    EXPECT_EQ(buffer.GetBufferPitch(3), 0u);
  }
  EXPECT_EQ(sim.LiveImports(), 0);
  // The caller's record keeps nothing that points at the released import.
  EXPECT_EQ(resource.buffer, nullptr);
  EXPECT_EQ(resource.mapped_addr, nullptr);

  // A record that arrives imported is used as it is and left to its owner.
  vpudrv_buffer_t imported = {};
  // Reusing the descriptor here relies on the first buffer having released its import without
  // closing the caller's dma-buf.
  imported.fd = resource.dmabuf_fd;
  ASSERT_TRUE(Device(false)->ImportDmaBuffer(imported, 0));
  resource.buffer = &imported;
  {
    BufferResource buffer(Device(false), CODEC_MEM_EXTERNAL, MEM_ATTR_ENC_SOURCE, &resource, 0);
    ASSERT_TRUE(buffer.BufferResourceInit());
  }
  EXPECT_EQ(resource.buffer, &imported);
  EXPECT_EQ(sim.LiveImports(), 1);
  EXPECT_TRUE(Device(false)->DestroyDmaBuffer(imported));
}

TEST_F(BufferResourceTest, InitFailures) {
  BufferResource unknown(Device(false), static_cast<CodecMemTypes>(2), MEM_ATTR_ENC_WORK, nullptr,
                         64);
  EXPECT_FALSE(unknown.BufferResourceInit());
  EXPECT_TRUE(sim.SyslogContains("unsupported mem_type:2"));

  BufferResource detached(nullptr, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_WORK, nullptr, 64);
  EXPECT_FALSE(detached.BufferResourceInit());
  EXPECT_TRUE(sim.SyslogContains("device_interface is nullptr"));

  // A failed allocation leaves nothing behind in the driver.
  sim.InjectError(vesk_sim::SimCall::kIoctl, ENOMEM, 1, VDI_IOCTL_ALLOC_DMA_BUFFER);
  {
    BufferResource failed(Device(false), CODEC_MEM_INTERNAL, MEM_ATTR_ENC_WORK, nullptr, 64);
    EXPECT_FALSE(failed.BufferResourceInit());
  }
  // Counted after the failed buffer is destroyed, so its destructor must not issue a free for
  // memory it never got.
  EXPECT_EQ(Count(VDI_IOCTL_FREE_DMA_BUFFER), 0u);
}

// Both limits are inclusive for the direct path: 65536 bytes written or 2048 read need no DMA, one
// byte more does. Invisible memory takes DMA even for 16 bytes.
TEST_F(BufferResourceTest, CopiesGoDirectOrByDmaAsTheSizeAndMemoryRequire) {
  struct Case {
    const char* name;
    bool toVirt;  // out of the buffer, else into it
    uint32_t len;
    bool smallBar;
    bool dma;
  };
  const Case cases[] = {
      {"write 64 KiB", false, 65536, false, false}, {"write 64 KiB + 1", false, 65537, false, true},
      {"read 2 KiB", true, 2048, false, false},     {"read 2 KiB + 1", true, 2049, false, true},
      {"write invisible", false, 16, true, true},   {"read invisible", true, 16, true, true},
  };
  uint8_t seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Large enough for the longest case at offset 8: 65537 + 8 is well below 131072.
    auto buffer = Internal(128 * 1024, MEM_ATTR_ENC_WORK, c.smallBar);
    vpudrv_buffer_t codec = buffer->GetCodecBuffer();
    // A new seed per case keeps bytes left in reused memory by an earlier case from passing as a
    // correct copy.
    auto bytes = Pattern(c.len, ++seed);
    sim.ClearRecords();
    if (c.toVirt) {
      // Eight zero bytes push the pattern to offset 8. A read that ignored its offset would return
      // zeros first, while each pattern here starts with its nonzero seed.
      std::vector<uint8_t> shifted(8, 0);
      shifted.insert(shifted.end(), bytes.begin(), bytes.end());
      FillVpu(codec, shifted);
      std::vector<uint8_t> read(c.len);
      ASSERT_TRUE(buffer->CopyResourceToVirt(8, read.data(), c.len));
      EXPECT_EQ(read, bytes);
    } else {
      ASSERT_TRUE(buffer->CopyResourceFromVirt(8, bytes.data(), static_cast<int>(c.len)));
      EXPECT_EQ(VpuBytes(codec, 8, c.len), bytes);
    }
    EXPECT_EQ(DmaCount(), c.dma ? 1u : 0u);
  }

  // Between buffers: direct only when both are visible and short.
  auto visible = Internal(4096, MEM_ATTR_ENC_SOURCE, true);
  auto visible2 = Internal(4096, MEM_ATTR_ENC_SOURCE, true);
  auto invisible = std::make_shared<BufferResource>(Device(true), CODEC_MEM_INTERNAL,
                                                    MEM_ATTR_ENC_RECON, nullptr, 4096);
  ASSERT_TRUE(invisible->BufferResourceInit());
  auto bytes = Pattern(4096, 77);
  FillVpu(visible->GetCodecBuffer(), bytes);
  sim.ClearRecords();
  ASSERT_TRUE(visible->CopyResourceToResource(0, visible2, 0, 2048));
  EXPECT_EQ(DmaCount(), 0u);
  // Only 64 bytes, so it is the invisible destination that forces DMA. Source bytes 16 to 79 must
  // land at 32 to 95.
  ASSERT_TRUE(visible->CopyResourceToResource(16, invisible, 32, 64));
  EXPECT_EQ(DmaCount(), 1u);
  EXPECT_EQ(LastDmaDirection(), VPU_DMA_DEVICE_DEVICE);
  EXPECT_EQ(VpuBytes(invisible->GetCodecBuffer(), 32, 64),
            std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 80));
  EXPECT_EQ(VpuBytes(visible2->GetCodecBuffer(), 0, 2048),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2048));
}

TEST_F(BufferResourceTest, CopiesStayInsideBothBuffers) {
  auto buffer = Internal(4096, MEM_ATTR_ENC_WORK, false);
  auto other = Internal(1024, MEM_ATTR_ENC_WORK, false);
  std::vector<uint8_t> host(8192);
  sim.ClearRecords();
  // Even an empty copy is refused here, since the offset itself must lie below the size.
  EXPECT_FALSE(buffer->CopyResourceFromVirt(4096, host.data(), 0));  // offset at the end
  EXPECT_TRUE(sim.SyslogContains("m_codec_buffer size :4096 copy_size:0 buffer_offset:4096"));
  EXPECT_TRUE(buffer->CopyResourceFromVirt(4000, host.data(), 96));  // exactly to the end
  EXPECT_FALSE(buffer->CopyResourceFromVirt(4000, host.data(), 97));
  EXPECT_FALSE(buffer->CopyResourceFromVirt(0, host.data(), -1));
  EXPECT_FALSE(buffer->CopyResourceFromVirt(0, nullptr, 16));
  EXPECT_FALSE(buffer->CopyResourceToVirt(4000, host.data(), 97));
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so a plain sum compared with the size would let this
  // through.
  EXPECT_FALSE(buffer->CopyResourceToVirt(0xFFFFFFFFu, host.data(), 2));
  EXPECT_FALSE(buffer->CopyResourceToVirt(0, nullptr, 16));
  EXPECT_TRUE(sim.SyslogContains("src_buffer size :4096 copy_size:97"));
  EXPECT_FALSE(buffer->CopyResourceToResource(0, other, 0, 1025));  // past the destination
  EXPECT_FALSE(buffer->CopyResourceToResource(0, other, 1000, 32));
  EXPECT_FALSE(other->CopyResourceToResource(1000, buffer, 0, 32));  // past the source
  EXPECT_TRUE(sim.SyslogContains("dest_buffer size:1024"));
  std::shared_ptr<BufferResource> none;
  EXPECT_FALSE(buffer->CopyResourceToResource(0, none, 0, 1));
  // Refusals must come before any transfer is issued; the one accepted write, 96 bytes, is short
  // enough to go direct.
  EXPECT_EQ(DmaCount(), 0u);

  // Whole-buffer DMA between resources: the destination must hold the source.
  sim.ClearRecords();
  // No length is passed, so the source's size decides: 4096 bytes do not fit into 1024, while the
  // reverse moves 1024.
  EXPECT_FALSE(Device(false)->DmaTransferData(buffer, other, VPU_DMA_DEVICE_DEVICE));
  EXPECT_EQ(DmaCount(), 0u);
  EXPECT_TRUE(Device(false)->DmaTransferData(other, buffer, VPU_DMA_DEVICE_DEVICE));
  ASSERT_EQ(DmaCount(), 1u);
  auto record = sim.IoctlsOf(VDI_IOCTL_DMA_TRANSFER).front().in;
  EXPECT_EQ(vesk_sim::U32At(record, 112), 1024u);
  EXPECT_EQ(vesk_sim::U64At(record, 24), other->GetBufferResourceDevAddr());
  // The destination's descriptor starts at byte 56 of the request, with its device address at the
  // same inner offset, 24, as the source's.
  EXPECT_EQ(vesk_sim::U64At(record, 56 + 24), buffer->GetBufferResourceDevAddr());
}

TEST_F(BufferResourceTest, FencesAndStatus) {
  auto internal = Internal(4096, MEM_ATTR_ENC_WORK, false);
  EXPECT_TRUE(internal->fence_wait(0, true));  // no dma-buf: nothing to wait for
  EXPECT_FALSE(internal->fence_create(false));
  EXPECT_TRUE(sim.SyslogContains("buffer is error"));

  _VPUResource resource;
  resource.dmabuf_fd = sim.CreateDmaBuf(4096);
  resource.size = 4096;
  BufferResource external(Device(false), CODEC_MEM_EXTERNAL, MEM_ATTR_ENC_SOURCE, &resource, 0);
  ASSERT_TRUE(external.BufferResourceInit());
  EXPECT_TRUE(external.fence_wait(0, true));

  EXPECT_FALSE(external.GetBufferSkipFenceTrack());
  // The argument becomes the skip-track flag, as the getter shows before and after.
  ASSERT_TRUE(external.fence_create(true));
  EXPECT_TRUE(external.GetBufferSkipFenceTrack());
  EXPECT_EQ(sim.PendingFences(resource.dmabuf_fd), 1);
  // Cleared so that the ETIME below can only come from this wait, which with a zero timeout polls
  // and fails while the fence is pending.
  errno = 0;
  EXPECT_FALSE(external.fence_wait(0, true));
  EXPECT_EQ(errno, ETIME);
  EXPECT_TRUE(external.fence_wait(0, false));  // readers do not wait for the fence

  // Handing an external buffer back signals its fence, once.
  sim.ClearRecords();
  external.SetBufferStatus(true);
  EXPECT_TRUE(external.GetBufferStatus());
  external.SetBufferStatus(false);
  // The repeated false is deliberate: only the change from true to false may signal.
  external.SetBufferStatus(false);
  EXPECT_FALSE(external.GetBufferStatus());
  EXPECT_EQ(Count(VDI_IOCTL_DMA_FENCE_SIGNAL), 1u);
  EXPECT_EQ(sim.PendingFences(resource.dmabuf_fd), 0);
  EXPECT_TRUE(external.fence_wait(0, true));

  // An internal buffer has no fence to signal, so the same cycle leaves the count at the external
  // buffer's one.
  internal->SetBufferStatus(true);
  internal->SetBufferStatus(false);
  EXPECT_EQ(Count(VDI_IOCTL_DMA_FENCE_SIGNAL), 1u);
}

}  // namespace
