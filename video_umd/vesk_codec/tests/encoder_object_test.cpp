// The encoder object of both cores: default register images, the basic
// parameter group, the buffer pools with the choice of a source-buffer set,
// and the creation and destruction paths that need no core command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "encoder_test_support.h"
#include "log_capture.h"

namespace {

// Field by field: the record has padding.
void ExpectSameBasic(const EncoderBasicParamEx& a, const EncoderBasicParamEx& b) {
  EXPECT_EQ(a.pic_width, b.pic_width);
  EXPECT_EQ(a.pic_height, b.pic_height);
  EXPECT_EQ(a.frame_rate, b.frame_rate);
  EXPECT_EQ(a.rotation_mode, b.rotation_mode);
  EXPECT_EQ(a.mirror_mode, b.mirror_mode);
  // The two windows are compared as raw bytes, which holds only while their struct has no padding
  // of its own; with padding, windows of equal values could compare as different.
  EXPECT_EQ(memcmp(&a.confWin, &b.confWin, sizeof(a.confWin)), 0);
  EXPECT_EQ(a.profile, b.profile);
  EXPECT_EQ(a.level, b.level);
  EXPECT_EQ(a.tier_idc, b.tier_idc);
  EXPECT_EQ(a.chroma_format_idc, b.chroma_format_idc);
  EXPECT_EQ(a.pre_processing_crop_enable, b.pre_processing_crop_enable);
  EXPECT_EQ(memcmp(&a.pre_conf_win, &b.pre_conf_win, sizeof(a.pre_conf_win)), 0);
}

// A record that both cores accept, so a refusal case can change one thing and know which rule it
// broke. The height 1080 is 8 x 135 and so meets the ALIGN(8) rule, and chroma format 1 is the one
// value that WAVE627 takes.
EncoderBasicParamEx ValidBasic() {
  EncoderBasicParamEx p{};
  p.pic_width = 1920;
  p.pic_height = 1080;
  p.frame_rate = 30;
  p.chroma_format_idc = 1;
  return p;
}

TEST_F(EncoderNodeTest, DefaultImagesPerCodecAndCore) {
  // Words that differ from the H.264 column, per codec and core.
  struct Case {
    uint32_t product;
    uint32_t codec;
    std::map<uint32_t, uint32_t> words;
  };
  // The full expectation for H.264. A word missing from the map must be 0, so a stray default in
  // an unlisted word fails as well.
  const std::map<uint32_t, uint32_t> h264 = {
      {3, 0xF},   {4, 0x000A0000},  {5, 0x60000004},  {6, 0x00010009},  {7, 0x2F0},       {8, 0x1000001E},
      {11, 0x8},  {12, 0x8},        {13, 0x00010000}, {14, 0xCC0},      {17, 0x108FC186}, {18, 0xA002},
      {20, 1000}, {21, 0x00CC0CC0}, {25, 1},          {28, 0x05000410}, {32, 0x000AA2AC}, {35, 1}};
  // Overlays changes on a copy of the H.264 column. A word that is 0 for another codec needs an
  // explicit entry such as {12, 0}; left out, it would keep the H.264 value 0x8.
  auto with = [&](std::map<uint32_t, uint32_t> changes) {
    std::map<uint32_t, uint32_t> words = h264;
    for (auto& c : changes) words[c.first] = c.second;
    return words;
  };
  const Case cases[] = {
      {VPU_PRODUCT_WAVE627, CODEC_STD_H264, h264},
      {VPU_PRODUCT_WAVE677, CODEC_STD_H265, with({{4, 0x0B8A0000}, {5, 4}, {7, 0x2F1}, {11, 0x00200008}})},
      {VPU_PRODUCT_WAVE627, CODEC_STD_AV1, with({{4, 0x038A0000}, {5, 0}, {11, 0x00200008}, {12, 0}, {25, 0}})},
      {VPU_PRODUCT_WAVE677, CODEC_STD_AV1,
       with({{4, 0x038A0000}, {5, 0}, {11, 0x00200008}, {12, 0}, {25, 1}, {44, 0x11}})},
  };
  for (const Case& c : cases) {
    auto e = MakeWaveEncoder(c.product, c.codec, nullptr);
    EncSetParamImage image = e->SetParamImage();
    for (uint32_t w = 0; w < kEncSetParamMaxWords; w++) {
      auto it = c.words.find(w);
      EXPECT_EQ(image[w], it == c.words.end() ? 0u : it->second)
          << "product " << std::hex << c.product << " codec " << std::dec << c.codec << " word " << w;
    }
  }
}

TEST_F(EncoderNodeTest, DefaultPictureImages) {
  auto e627 = MakeWaveEncoder(VPU_PRODUCT_WAVE627, CODEC_STD_H265, nullptr);
  // These words sit one lower on WAVE677: word 17 here is checked as 16 there, 26 as 25 and 29 as
  // 28, while word 2 has the same index on both. A picture word index must therefore not be
  // carried from one core to the other.
  EncPicImage p = e627->PicParamImage();
  EXPECT_EQ(p[17], 3u << 28);
  EXPECT_EQ(p[2], 1u << 6);
  EXPECT_EQ(p[3], 3u);
  EXPECT_EQ(p[26], 0x00DA02DCu);
  EXPECT_EQ(p[29], 0x002F0080u);
  auto e677 = MakeWaveEncoder(VPU_PRODUCT_WAVE677, CODEC_STD_AV1, nullptr);
  p = e677->PicParamImage();
  EXPECT_EQ(p[16], 2u << 28);
  EXPECT_EQ(p[2], 0u);
  EXPECT_EQ(p[25], 0x09420032u);
  EXPECT_EQ(p[28], 0x01800080u);
}

TEST_F(EncoderNodeTest, FreshBasicGroupReadsZerosWithChromaFormat1) {
  Open(VPU_PRODUCT_WAVE627);
  EncoderBasicParamEx p;
  // The record starts full of 0xAB so that a field which the getter forgets to write shows up
  // instead of passing as 0.
  memset(&p, 0xAB, sizeof(p));
  EXPECT_EQ(encoder->GetEncodeParam(ENCODE_PARAM_BASIC, &p), 0);
  EncoderBasicParamEx expected{};
  expected.chroma_format_idc = 1;
  ExpectSameBasic(p, expected);
}

TEST_F(EncoderNodeTest, BasicGroupRoundTrip) {
  Open(VPU_PRODUCT_WAVE677);
  EncoderBasicParamEx p = ValidBasic();
  p.confWin = {2, 4, 6, 8};
  p.profile = 9;
  p.level = 150;
  p.tier_idc = 1;
  p.mirror_mode = 2;
  p.rotation_mode = 270;
  p.pre_processing_crop_enable = 1;
  p.pre_conf_win = {64, 32, 1920, 1080};
  ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_BASIC, &p), 0);
  EncSetParamImage image = encoder->SetParamImage();
  EXPECT_EQ(image[2], (1080u << 16) | 1920u);
  // The H.265 default of word 4 has to survive, with the new fields added below it: 2 in the
  // lowest bits for profile 9, the level from bit 3 and the tier at bit 12.
  EXPECT_EQ(image[4], 0x0B8A0000u | 2u | (150u << 3) | (1u << 12));
  // The window is stored in pairs, not in record order: its second and fourth values share word 9,
  // its first and third share word 10.
  EXPECT_EQ(image[9], (8u << 16) | 4u);
  EXPECT_EQ(image[10], (6u << 16) | 2u);
  // Rotation is stored in steps of 90 degrees, so 270 becomes 3 in bits 1 and 2. The mirror mode
  // starts at bit 3, and bit 0 is set when either is in use.
  EXPECT_EQ(image[22], 1u | (3u << 1) | (2u << 3));
  EXPECT_EQ(image[106], (64u << 16) | 32u);
  // The crop is stored as an origin and a size, while the record gives edges: 1920 - 64 = 1856
  // wide and 1080 - 32 = 1048 high. The getter has to add the origin back for the round trip below
  // to match.
  EXPECT_EQ(image[107], (1048u << 16) | 1856u);
  EncoderBasicParamEx back{};
  ASSERT_EQ(encoder->GetBasicParam(back), 0);
  ExpectSameBasic(back, p);
}

// Each rejected record leaves the image as it was and names its rule.
TEST_F(EncoderNodeTest, BasicGroupRefusals) {
  struct Case {
    uint32_t product;
    const char* message;
    void (*change)(EncoderBasicParamEx&);
  };
  const Case cases[] = {
      {VPU_PRODUCT_WAVE627, "pic_width:250 out of range [256, 8192]",
       [](EncoderBasicParamEx& p) { p.pic_width = 250; }},
      {VPU_PRODUCT_WAVE627, "chroma_format_idc:2 out of range [1, 1]",
       [](EncoderBasicParamEx& p) { p.chroma_format_idc = 2; }},
      {VPU_PRODUCT_WAVE677, "chroma_format_idc:4 out of range [0, 3]",
       [](EncoderBasicParamEx& p) { p.chroma_format_idc = 4; }},
      {VPU_PRODUCT_WAVE627, "confWin.left: 3", [](EncoderBasicParamEx& p) { p.confWin.left = 3; }},
      {VPU_PRODUCT_WAVE627, "pic_width: 1924, pic_height: 1080 ALIGN(8)",
       [](EncoderBasicParamEx& p) { p.pic_width = 1924; }},
      {VPU_PRODUCT_WAVE627, "frame_rate: 961", [](EncoderBasicParamEx& p) { p.frame_rate = 961; }},
      {VPU_PRODUCT_WAVE627, "rotation_mode: 45", [](EncoderBasicParamEx& p) { p.rotation_mode = 45; }},
      {VPU_PRODUCT_WAVE627, "profile: 7, out of range for hevc", [](EncoderBasicParamEx& p) { p.profile = 7; }},
      {VPU_PRODUCT_WAVE677, "pre_conf_win.right: 1936, pic_width:1920",
       [](EncoderBasicParamEx& p) {
         p.pre_processing_crop_enable = 1;
         // The right edge 1936 lies 16 beyond the picture width 1920.
         p.pre_conf_win = {16, 8, 1936, 1080};
       }},
      {VPU_PRODUCT_WAVE677, "left:16 top:8 cropPosAlignSize:32",
       [](EncoderBasicParamEx& p) {
         p.pre_processing_crop_enable = 1;
         p.rotation_mode = 90;
         // All edges are inside the picture here. The 90 degree rotation is what asks for an
         // origin in steps of 32, which neither 16 nor 8 meets; the round trip test passes with
         // 270 degrees because 64 and 32 do.
         p.pre_conf_win = {16, 8, 1920, 1080};
       }},
  };
  for (const Case& c : cases) {
    // Each case gets its own encoder, and the log is cleared before the call, so neither an image
    // nor a message from an earlier case can make this one pass.
    auto e = MakeWaveEncoder(c.product, CODEC_STD_H265, nullptr);
    EncSetParamImage before = e->SetParamImage();
    EncoderBasicParamEx p = ValidBasic();
    c.change(p);
    LogCapture::Get().Clear();
    EXPECT_EQ(e->SetBasicParam(p), 3) << c.message;
    EXPECT_TRUE(LogCapture::Get().Saw(c.message)) << c.message;
    EXPECT_EQ(e->SetParamImage(), before) << c.message;
  }
  // Without the crop the window is not looked at.
  auto e = MakeWaveEncoder(VPU_PRODUCT_WAVE677, CODEC_STD_H265, nullptr);
  EncoderBasicParamEx p = ValidBasic();
  p.pre_conf_win = {16, 8, 1936, 1080};
  EXPECT_EQ(e->CheckBasicParam(p), 0);
}

// A second rotation or mirror replaces the first: 90 then 180 is 180, and
// going back to none clears the field.
TEST_F(EncoderNodeTest, RotationAndMirrorAreSetNotAccumulated) {
  Open(VPU_PRODUCT_WAVE627);
  EncoderBasicParamEx p = ValidBasic();
  p.rotation_mode = 90;
  p.mirror_mode = 1;
  ASSERT_EQ(encoder->SetBasicParam(p), 0);
  p.rotation_mode = 180;
  p.mirror_mode = 2;
  ASSERT_EQ(encoder->SetBasicParam(p), 0);
  // The values are picked so that OR-ing would show: rotation 90 is 1 and 180 is 2, which together
  // would read 3, or 270 degrees; mirror 1 and 2 would also merge to 3.
  EXPECT_EQ(encoder->SetParamImage()[22] & 0x1F, 1u | (2u << 1) | (2u << 3));
  EncoderBasicParamEx back{};
  encoder->GetBasicParam(back);
  EXPECT_EQ(back.rotation_mode, 180u);
  EXPECT_EQ(back.mirror_mode, 2u);
  p.rotation_mode = 0;
  p.mirror_mode = 0;
  ASSERT_EQ(encoder->SetBasicParam(p), 0);
  EXPECT_EQ(encoder->SetParamImage()[22] & 0x1F, 0u);
}

class EncoderPoolTest : public EncoderNodeTest {
 protected:
  void SetUp() override { Open(VPU_PRODUCT_WAVE627); }

  // n source-buffer sets: a source buffer and an SEI buffer each.
  void MakeSets(int n) {
    // Buffers made in the same pass share an index in their pools, and that index is what ties an
    // SEI buffer to its source buffer.
    for (int i = 0; i < n; i++) {
      sources.push_back(encoder->CreateNewBufferResource(4096, CODEC_MEM_EXPORTED, MEM_ATTR_ENC_SOURCE));
      seis.push_back(encoder->CreateNewBufferResource(0x4000, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_SEI));
      ASSERT_TRUE(sources.back() && seis.back());
    }
  }

  std::vector<std::shared_ptr<BufferResource>> sources;
  std::vector<std::shared_ptr<BufferResource>> seis;
};

TEST_F(EncoderPoolTest, ValidBufferWalksTheSetsRoundRobin) {
  // A value that no pool here can return, so the check below proves that a failed lookup leaves
  // the caller's index alone.
  unsigned index = 99;
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SOURCE), nullptr);
  EXPECT_EQ(index, 99u);
  MakeSets(2);
  // Asking for a companion looks at the set whose turn it is without using it up; asking for the
  // source buffer hands out that set and moves on. Hence SEI 0, source 0, SEI 1, source 1, and
  // with two sets the next source is 0 again.
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SEI), seis[0]);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SOURCE), sources[0]);
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SEI), seis[1]);
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SOURCE), sources[1]);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SOURCE), sources[0]);
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_HRD), nullptr);  // no such companion
  encoder->DestoryBufferManager();
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_SOURCE), 0u);
  EXPECT_EQ(encoder->GetValidBuffer(index, MEM_ATTR_ENC_SOURCE), nullptr);
}

TEST_F(EncoderPoolTest, FailedAllocationEntersNoPool) {
  sim.InjectError(vesk_sim::SimCall::kIoctl, ENOMEM);
  // A null entry left in the pool would shift the pairing of later buffers by index, so the size
  // must stay 0.
  EXPECT_EQ(encoder->CreateNewBufferResource(4096, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_SEI), nullptr);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_SEI), 0u);
}

// While one caller waits for a source fence, the pools stay usable.
TEST_F(EncoderPoolTest, FenceWaitDoesNotHoldThePoolLock) {
  MakeSets(1);
  int fd = sources[0]->GetBufferFd();
  sim.AddFence(fd);
  // The async policy is needed: with the default one the call could be deferred until get(), and
  // nothing would be waiting during the checks.
  auto waiter = std::async(std::launch::async, [this] {
    unsigned index = 0;
    return encoder->GetValidBuffer(index, MEM_ATTR_ENC_SOURCE);
  });
  // Give the waiter time to reach its wait; were it holding the pool lock,
  // the allocation below would wait for the fence's full time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(encoder->CreateNewBufferResource(64, CODEC_MEM_INTERNAL, MEM_ATTR_ENC_SEI) != nullptr);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_SEI), 2u);
  // Shows that the waiter really is blocked on the fence; without this the allocation above would
  // prove nothing. The fence must be signalled before get(), which would otherwise sit out the
  // wait.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  sim.SignalFence(fd);
  EXPECT_EQ(waiter.get(), sources[0]);
}

TEST_F(EncoderNodeTest, CreationAndDestructionWithoutACore) {
  Open(VPU_PRODUCT_WAVE677);
  EXPECT_EQ(encoder->DestroyEncoder(), CODEC_RET_NOT_READY);
  // A refused format opens no kernel index.
  EXPECT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_I420_DEEP3), 1);
  EXPECT_TRUE(sim.IoctlsOf(VDI_IOCTL_OPEN_INSTANCE_ID).empty());
  // A failing creation gives back the index it opened.
  EXPECT_NE(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  EXPECT_EQ(sim.IoctlsOf(VDI_IOCTL_OPEN_INSTANCE_ID).size(), 1u);
  EXPECT_EQ(sim.IoctlsOf(VDI_IOCTL_CLOSE_INSTANCE_ID).size(), 1u);
  EXPECT_EQ(encoder->VpuInstanceId(), -1);
  EXPECT_FALSE(encoder->Created());
}

}  // namespace
