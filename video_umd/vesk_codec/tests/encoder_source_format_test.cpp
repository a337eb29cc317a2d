// Source formats of both encoder cores: acceptance, the layout table per
// format (frame size, plane offsets and strides, odd sizes included), the
// compression unit's fields and tiled layouts, and the component order.
#include <gtest/gtest.h>

#include "encoder_test_support.h"
#include "log_capture.h"
#include "source_format.h"

namespace {

// One expected row of kLayouts, filled by position, so a field added or moved here shifts the
// values of each row in that table. Sizes, offsets and strides are compared in bytes with what the
// encoder reports.
struct Layout {
  uint32_t product;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  // Offsets count from the luma plane at 0, and a luma stride is the padded width. Format 1 on
  // WAVE677 at 1100 x 1080 pads 1100 to 1152, so Cb starts at 1152 * 1080 = 1244160 and Cr 576 *
  // 540 = 311040 later, at 1555200.
  uint32_t cb, cr, luma_stride, chroma_stride;
  // For semi-planar 4:2:0, plane1 is half of the interleaved chroma plane: format 2 at 1918 x 1081
  // expects 2075520 + 2 * 518880 = 3113280 for the frame. For semi-planar 4:2:2, such as format
  // 22, plane1 is the whole chroma plane.
  uint32_t frame_size, plane0, plane1;
  // Zero marks a format without separate chroma. Its Cb and Cr words are still checked, and hold
  // the frame size (formats 25 and 61) or 0 (format 265).
  uint32_t chroma_planes;
};

class SourceFormatTest : public ::testing::Test {
 protected:
  // An encoder whose picture size is width x height (0 x 0 without one).
  std::unique_ptr<WaveEncoder> Encoder(uint32_t product, uint32_t width = 0, uint32_t height = 0) {
    auto e = MakeWaveEncoder(product, CODEC_STD_H265, nullptr);
    // Width alone decides: with 0 the basic parameters are never set, which the last case of
    // CompressionUnitWords relies on.
    if (width != 0) {
      EncoderBasicParamEx p{};
      p.pic_width = width;
      p.pic_height = height;
      p.frame_rate = 30;
      // 4:2:0 in H.265 terms. It stays the same whatever source format a test configures later.
      p.chroma_format_idc = 1;
      // EXPECT rather than ASSERT, because a fatal assertion returns void and would not compile in
      // a function that returns a pointer.
      EXPECT_EQ(e->SetBasicParam(p), 0);
    }
    return e;
  }
  // A fixture member, so it is built before the test body and outlives the encoders, which are
  // locals of that body.
  vesk_sim::SimVpu sim;
};

TEST_F(SourceFormatTest, AcceptedFormats) {
  auto e627 = Encoder(VPU_PRODUCT_WAVE627);
  auto e677 = Encoder(VPU_PRODUCT_WAVE677);
  // The expected values are return codes: 0 means accepted and 1 rejected. Many cases sit on
  // either side of a boundary, such as 58 and 59, 243 and 244, or 327 and 328. Formats 97 and 153
  // pass on WAVE627 only; 247, 316 and 327 on WAVE677 only.
  struct Case {
    uint32_t format;
    int wave627;
    int wave677;
  };
  const Case cases[] = {{0, 1, 1},   {1, 0, 0},   {7, 1, 1},   {8, 1, 1},   {58, 0, 0},  {59, 1, 1},
                        {97, 0, 1},  {153, 0, 1}, {154, 0, 0}, {243, 0, 0}, {244, 1, 1}, {246, 1, 1},
                        {247, 1, 0}, {316, 1, 0}, {327, 1, 0}, {328, 1, 1}};
  for (const Case& c : cases) {
    auto format = static_cast<CodecPixFmt>(c.format);
    EXPECT_EQ(e627->CheckSrcFormatSupport(format), c.wave627) << c.format;
    EXPECT_EQ(e677->CheckSrcFormatSupport(format), c.wave677) << c.format;
  }
  // The loop has already tried format 7, so without this clear the message could be left over from
  // there and the check below would prove nothing.
  LogCapture::Get().Clear();
  e627->CheckSrcFormatSupport(CODEC_PIX_FMT_I420_DEEP3);
  EXPECT_TRUE(LogCapture::Get().Saw("unsupport format:7"));
}

// clang-format off
const Layout kLayouts[] = {
  // product, format, W, H: Cb, Cr, luma and chroma stride, frame, plane 0 and 1, chroma planes
  {VPU_PRODUCT_WAVE627, 1, 1920, 1080, 2073600, 2592000, 1920, 960, 3110400, 2073600, 518400, 2},
  {VPU_PRODUCT_WAVE677, 1, 1100, 1080, 1244160, 1555200, 1152, 576, 1866240, 1244160, 311040, 2},
  {VPU_PRODUCT_WAVE627, 4, 1920, 1080, 2592000, 2073600, 1920, 960, 3110400, 2073600, 518400, 2},
  {VPU_PRODUCT_WAVE627, 2, 1918, 1081, 2075520, 2075520, 1920, 1920, 3113280, 2075520, 518880, 1},
  {VPU_PRODUCT_WAVE627, 9, 100, 64, 16384, 16384, 256, 256, 24576, 16384, 4096, 1},
  // 4:2:2: the chroma stride matches the plane it describes, and a
  // semi-planar frame holds its chroma plane.
  {VPU_PRODUCT_WAVE627, 21, 1920, 1080, 2073600, 3110400, 1920, 960, 4147200, 2073600, 1036800, 2},
  {VPU_PRODUCT_WAVE627, 24, 1920, 1080, 3110400, 2073600, 1920, 960, 4147200, 2073600, 1036800, 2},
  {VPU_PRODUCT_WAVE627, 22, 1920, 1080, 2073600, 2073600, 1920, 1920, 4147200, 2073600, 2073600, 1},
  {VPU_PRODUCT_WAVE627, 23, 33, 7, 448, 448, 64, 64, 896, 448, 448, 1},
  {VPU_PRODUCT_WAVE677, 22, 1920, 1080, 2073600, 2073600, 1920, 1920, 4147200, 2073600, 2073600, 1},
  {VPU_PRODUCT_WAVE627, 33, 1920, 1080, 4147200, 4147200, 3840, 3840, 8294400, 4147200, 4147200, 1},
  {VPU_PRODUCT_WAVE677, 38, 1920, 1080, 4147200, 4147200, 3840, 3840, 8294400, 4147200, 4147200, 1},
  {VPU_PRODUCT_WAVE627, 29, 1920, 1080, 4147200, 6220800, 3840, 1920, 8294400, 4147200, 2073600, 2},
  {VPU_PRODUCT_WAVE677, 30, 1920, 1080, 4147200, 6220800, 3840, 1920, 8294400, 4147200, 2073600, 2},
  {VPU_PRODUCT_WAVE627, 42, 1920, 1080, 6220800, 4147200, 3840, 1920, 8294400, 4147200, 2073600, 2},
  {VPU_PRODUCT_WAVE627, 25, 1920, 1080, 4147200, 4147200, 3840, 1920, 4147200, 4147200, 0, 0},
  {VPU_PRODUCT_WAVE677, 61, 1100, 10, 44160, 44160, 4416, 0, 44160, 44160, 0, 0},
  {VPU_PRODUCT_WAVE627, 61, 1100, 10, 44800, 44800, 4480, 0, 44800, 44800, 0, 0},
  {VPU_PRODUCT_WAVE677, 247, 65, 3, 384, 768, 128, 128, 1152, 384, 384, 2},
  {VPU_PRODUCT_WAVE677, 266, 64, 2, 256, 512, 128, 128, 768, 256, 256, 2},
  {VPU_PRODUCT_WAVE677, 265, 64, 2, 0, 0, 64, 0, 128, 128, 0, 0},
};
// clang-format on

TEST_F(SourceFormatTest, LayoutPerFormat) {
  for (const Layout& c : kLayouts) {
    // A fresh encoder per row keeps words from an earlier format out of the result. No picture
    // size is needed, since the width and height go straight to FormatConfigureSourceParam.
    auto e = Encoder(c.product);
    // The cores keep the same fields at their own word positions, so the image is indexed through
    // the traits and one table serves both.
    const EncSourceWords& w = e->Traits().source;
    auto format = static_cast<CodecPixFmt>(c.format);
    e->FormatConfigureSourceParam(format, c.width, c.height);
    EncPicImage p = e->PicParamImage();
    const EncSrcBufferInfo& info = e->SrcBufferInfo();
    std::string name = std::to_string(c.format) + " on " + e->Traits().name;
    EXPECT_EQ(p[w.luma], 0u) << name;
    EXPECT_EQ(p[w.cb], c.cb) << name;
    EXPECT_EQ(p[w.cr], c.cr) << name;
    // Both strides share one word, luma in the upper 16 bits and chroma in the lower. 1920 and 960
    // give 0x078003C0.
    EXPECT_EQ(p[w.strides], (c.luma_stride << 16) | c.chroma_stride) << name;
    EXPECT_EQ(info.stride, c.luma_stride) << name;
    EXPECT_EQ(info.frame_size, c.frame_size) << name;
    EXPECT_EQ(info.plane0_size, c.plane0) << name;
    EXPECT_EQ(info.plane1_size, c.plane1) << name;
    EXPECT_EQ(info.chroma_planes, c.chroma_planes) << name;
    EXPECT_EQ(info.width, c.width) << name;
    EXPECT_EQ(info.height, c.height) << name;
  }
}

// Every layout of both tables keeps its planes inside the frame: a chroma
// plane of chroma-stride rows starts at its offset and ends by the frame end.
TEST_F(SourceFormatTest, EveryPlaneFitsItsFrame) {
  const uint32_t products[] = {VPU_PRODUCT_WAVE627, VPU_PRODUCT_WAVE677};
  for (uint32_t product : products) {
    // One encoder goes through all the formats of its core, so each configure call must replace
    // what the previous format left.
    auto e = Encoder(product);
    const EncSourceWords& w = e->Traits().source;
    for (uint32_t format = 1; format <= 327; format++) {
      auto f = static_cast<CodecPixFmt>(format);
      // Formats rejected by the core are skipped, and so are ranges that hold compressed layouts.
      // Format 154, for one, has its luma at 32512 and its chroma offsets equal to the frame size,
      // so the plane arithmetic below does not describe it.
      if (e->CheckSrcFormatSupport(f) != 0 || (format >= 154 && format <= 246) || format >= 304) continue;
      const uint32_t height = 64;
      e->FormatConfigureSourceParam(f, 200, height);
      EncPicImage p = e->PicParamImage();
      const EncSrcBufferInfo& info = e->SrcBufferInfo();
      std::string name = std::to_string(format) + " on " + e->Traits().name;
      uint32_t chroma_stride = p[w.strides] & 0xFFFF;
      // Formats up to 20 are taken as 4:2:0 with half the chroma rows, 32 of 64 here; the later
      // ones have full-height chroma. A new 4:2:0 format above 20 would need this line changed.
      uint32_t rows = format <= 20 ? height / 2 : height;
      EXPECT_LE(info.stride * height, info.frame_size) << name;
      // Without chroma planes the offsets may equal the frame size, as for format 61, and the
      // bound below would fail for a correct layout.
      if (info.chroma_planes == 0) continue;
      EXPECT_EQ(info.plane0_size, info.stride * height) << name;
      for (uint32_t offset : {p[w.cb], p[w.cr]}) {
        if (offset == 0) continue;  // a 4:4:4 order whose chroma comes first
        EXPECT_LE(offset + chroma_stride * rows, info.frame_size) << name;
      }
      if (info.chroma_planes == 2 && p[w.cb] != 0 && p[w.cr] != 0) {
        // Cr may come before Cb, and the offsets are unsigned, so the smaller is taken from the
        // larger to avoid wrapping. The result must be exactly one chroma plane: no gap and no
        // overlap.
        uint32_t distance = p[w.cb] > p[w.cr] ? p[w.cb] - p[w.cr] : p[w.cr] - p[w.cb];
        EXPECT_EQ(distance, chroma_stride * rows) << name;
      }
    }
  }
}

TEST_F(SourceFormatTest, FlagsPerCore) {
  struct Case {
    uint32_t product;
    uint32_t format;
    // The whole word is compared, so a stray bit fails too. The cores encode the same format
    // differently: format 4 carries SRC_FMT_CR_FIRST on WAVE627 but not on WAVE677.
    uint32_t flags;
    // Looked at for WAVE677 rows only, where it is true for just those with SRC_FMT_DEEP in their
    // flags.
    bool deep_word;
  };
  const Case cases[] = {
      {VPU_PRODUCT_WAVE627, 1, 15u << 12, false},
      {VPU_PRODUCT_WAVE627, 4, SRC_FMT_CR_FIRST | 15u << 12, false},
      {VPU_PRODUCT_WAVE677, 4, 15u << 12 | 1u << 28, false},
      {VPU_PRODUCT_WAVE627, 14, 2 | SRC_FMT_CR_FIRST | SRC_FMT_DEEP | SRC_FMT_DEEP2 | 14u << 12, false},
      {VPU_PRODUCT_WAVE677, 5, SRC_FMT_DEEP | 14u << 12 | 1u << 28, true},
      {VPU_PRODUCT_WAVE677, 61, 15u << 12 | SRC_FMT_RGB | 4u << 28, false},
      {VPU_PRODUCT_WAVE677, 62, 15u << 12 | 1u << 16 | SRC_FMT_RGB | 4u << 28, false},
      {VPU_PRODUCT_WAVE677, 254, 1 | 12u << 12 | 1u << 16 | SRC_FMT_RGB | SRC_FMT_PACKED444 | 3u << 26 | 3u << 28,
       false},
      {VPU_PRODUCT_WAVE677, 167, SRC_FMT_DEEP | 1u << 16 | 1u << 26 | 1u << 28, true},
  };
  for (const Case& c : cases) {
    auto e = Encoder(c.product);
    // This is the index of the flags word, not its value.
    const uint32_t word = e->Traits().source.flags;
    e->FormatConfigureSourceParam(static_cast<CodecPixFmt>(c.format), 256, 128);
    EncPicImage p = e->PicParamImage();
    EXPECT_EQ(p[word], c.flags) << c.format << " on " << e->Traits().name;
    if (c.product == VPU_PRODUCT_WAVE677) {
      // Comparing two booleans checks both directions: a false row requires that word 28 does not
      // hold the coefficient word.
      EXPECT_EQ(p[28] == kSrcFmtDeepCoefWord, c.deep_word) << c.format;
    }
  }
}

TEST_F(SourceFormatTest, ComponentOrder) {
  auto e627 = Encoder(VPU_PRODUCT_WAVE627);
  auto e677 = Encoder(VPU_PRODUCT_WAVE677);
  // Zero is an ordinary result, shared by RGB format 61 and planar format 1, and so does not
  // signal an error. The cores differ only at 257 and 302.
  struct Case {
    uint32_t format;
    uint32_t wave627;
    uint32_t wave677;
  };
  const Case cases[] = {{61, 0, 0},  {62, 1, 1},  {67, 12, 12}, {96, 9, 9},  {98, 1, 1},
                        {115, 8, 8}, {143, 2, 2}, {150, 8, 8},  {153, 1, 1}, {225, 9, 9},
                        {253, 0, 0}, {257, 0, 3}, {302, 0, 10}, {1, 0, 0},   {265, 0, 0}};
  for (const Case& c : cases) {
    auto f = static_cast<CodecPixFmt>(c.format);
    EXPECT_EQ(e627->FormatGetRgbOrder(f), c.wave627) << c.format;
    EXPECT_EQ(e677->FormatGetRgbOrder(f), c.wave677) << c.format;
  }
}

// The compression unit at 1920 x 1080 (and 1304 x 720, the picture width being a multiple of 8): offsets, frame size
// and the unit's words.
TEST_F(SourceFormatTest, CompressedLayouts) {
  struct Case {
    uint32_t product;
    uint32_t format;
    uint32_t width, height;
    // Formats 226 and 229 use the same two chroma offsets with Cb and Cr exchanged. Equal Cb and
    // Cr offsets, as for 154 and 312, mean there are no two separate chroma planes.
    uint32_t luma, cb, cr, frame;
  };
  const Case cases[] = {
      {VPU_PRODUCT_WAVE627, 154, 1920, 1080, 32512, 8326912, 8326912, 8326912},
      {VPU_PRODUCT_WAVE677, 154, 1920, 1080, 32512, 8326912, 8326912, 8326912},
      {VPU_PRODUCT_WAVE627, 226, 1920, 1080, 8192, 2083840, 2608128, 3130368},
      {VPU_PRODUCT_WAVE677, 226, 1920, 1080, 8192, 2083840, 2608128, 3130368},
      {VPU_PRODUCT_WAVE627, 227, 1920, 1080, 8192, 2085888, 3134464, 4178944},
      {VPU_PRODUCT_WAVE677, 227, 1920, 1080, 8192, 2085888, 3134464, 3130368},
      {VPU_PRODUCT_WAVE627, 229, 1920, 1080, 8192, 2608128, 2083840, 3130368},
      {VPU_PRODUCT_WAVE677, 312, 1304, 720, 4096, 1021952, 1021952, 2035712},
      {VPU_PRODUCT_WAVE677, 313, 1304, 720, 4096, 1021952, 1021952, 2035712},
  };
  for (const Case& c : cases) {
    // The encoder needs its picture size here, because FormatConfigureQtsicParam takes only the
    // format and leaves the offsets unwritten without a size.
    auto e = Encoder(c.product, c.width, c.height);
    auto format = static_cast<CodecPixFmt>(c.format);
    e->FormatConfigureSourceParam(format, c.width, c.height);
    e->FormatConfigureQtsicParam(format);
    const EncSourceWords& w = e->Traits().source;
    EncPicImage image = e->PicParamImage();
    std::string name = std::to_string(c.format) + " on " + e->Traits().name;
    EXPECT_EQ(image[w.luma], c.luma) << name;
    EXPECT_EQ(image[w.cb], c.cb) << name;
    EXPECT_EQ(image[w.cr], c.cr) << name;
    EXPECT_EQ(e->SrcBufferInfo().frame_size, c.frame) << name;
    EXPECT_NE(image[e->Traits().compression_word] & (1u << 31), 0u) << name;
  }
}

TEST_F(SourceFormatTest, CompressionUnitWords) {
  auto e627 = Encoder(VPU_PRODUCT_WAVE627, 1920, 1080);
  auto e677 = Encoder(VPU_PRODUCT_WAVE677, 1920, 1080);
  e627->FormatConfigureQtsicParam(CODEC_PIX_FMT_QTSIC_8X8_RGB32_00);
  // This is bit 31, 12 in the field at bit 16 and 1 in the field at bit 12.
  EXPECT_EQ(e627->PicParamImage()[23], 0x800C1000u);
  EXPECT_EQ(e627->PicParamImage()[24] & 3, 2u);
  e627->FormatConfigureQtsicParam(CODEC_PIX_FMT_QTSIC_8X8_YUV_C57);
  EXPECT_EQ(e627->PicParamImage()[24], 3u | 4u);
  e627->FormatConfigureQtsicParam(static_cast<CodecPixFmt>(75));  // uncompressed deep RGB
  // The value is 0x843C3100. Bit 31 is set for this uncompressed format as well, so that bit alone
  // does not tell compressed from uncompressed.
  EXPECT_EQ(e627->PicParamImage()[23], (1u << 31) | (4u << 24) | (60u << 16) | (3u << 12) | (1u << 8));
  EXPECT_EQ(e627->PicParamImage()[24], 2u | (1u << 4) | (1u << 6));
  // A plain YUV format clears what came before.
  e627->FormatConfigureQtsicParam(CODEC_PIX_FMT_I420);
  EXPECT_EQ(e627->PicParamImage()[23], 0u);
  // The cleared state of word 24 is 2, not 0.
  EXPECT_EQ(e627->PicParamImage()[24], 2u);
  e677->FormatConfigureQtsicParam(CODEC_PIX_FMT_QTSIC_8X8_YUV_C57);
  EXPECT_EQ(e677->PicParamImage()[22], (1u << 31) | (57u << 16) | (1u << 12) | 1u);
  e677->FormatConfigureQtsicParam(static_cast<CodecPixFmt>(62));
  // An exact match, so it also shows that the fields of the compressed format set just before are
  // gone.
  EXPECT_EQ(e677->PicParamImage()[22], 1u << 24);
  // Without a picture size the unit's fields are written, the offsets not.
  auto empty = Encoder(VPU_PRODUCT_WAVE677);
  empty->FormatConfigureQtsicParam(CODEC_PIX_FMT_QTSIC_8X8_YUV_C56);
  // 0x00381000: the 56 and the field at bit 12 are there, while bit 31 stays clear.
  EXPECT_EQ(empty->PicParamImage()[22], (56u << 16) | (1u << 12));
  EXPECT_EQ(empty->PicParamImage()[10], 0u);
}

}  // namespace
