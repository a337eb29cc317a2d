/*
 * Checks the plane sizes, strides and frame sizes that IPixFmtLayout computes for each pixel
 * format. A table of hand-worked cases drives the main test, which asks the layout for each plane
 * and compares the sum of the planes with the frame size. The other tests check which formats
 * share one layout object and that formats without a layout throw.
 */
#include "pix_fmt_layout.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Widths and strides are in bytes, and array entries past the last plane are 0. For I420 at
// 1921x1080 aligned to 16, the chroma width rounds up to 961, the strides become 1936 and 976, and
// the luma height becomes 1088 with 544 for chroma. A height alignment of 0 or 24 makes the
// heights 0, and a stride alignment of 0 or 12 makes the strides 0. Either way the frame size is
// 0.
struct LayoutCase {
  CodecPixFmt format;
  uint32_t width, height, strideAlign, heightAlign;
  uint32_t planes;
  uint32_t widths[3], heights[3], strides[3];
  uint32_t frameSize;
};

// Sizes worked out by hand; odd widths and heights check the rounding of the
// chroma planes, unusable alignments the zero results.
const LayoutCase kCases[] = {
    {CODEC_PIX_FMT_I420,
     1920,
     1080,
     16,
     16,
     3,
     {1920, 960, 960},
     {1088, 544, 544},
     {1920, 960, 960},
     3133440},
    {CODEC_PIX_FMT_NV12,
     1920,
     1080,
     16,
     16,
     2,
     {1920, 1920, 0},
     {1088, 544, 0},
     {1920, 1920, 0},
     3133440},
    {CODEC_PIX_FMT_NV12_DEEP1,
     1920,
     1080,
     16,
     16,
     2,
     {3840, 3840, 0},
     {1088, 544, 0},
     {3840, 3840, 0},
     3840 * 1088 + 3840 * 544},
    {CODEC_PIX_FMT_I420_DEEP2,
     1920,
     1080,
     16,
     16,
     3,
     {3840, 1920, 1920},
     {1088, 544, 544},
     {3840, 1920, 1920},
     3840 * 1088 + 2 * 1920 * 544},
    {CODEC_PIX_FMT_I420,
     1921,
     1080,
     16,
     16,
     3,
     {1921, 961, 961},
     {1088, 544, 544},
     {1936, 976, 976},
     1936 * 1088 + 2 * 976 * 544},
    {CODEC_PIX_FMT_NV21,
     1921,
     1080,
     16,
     16,
     2,
     {1921, 1922, 0},
     {1088, 544, 0},
     {1936, 1936, 0},
     1936 * 1088 + 1936 * 544},
    {CODEC_PIX_FMT_NV12_DEEP2, 7, 7, 1, 1, 2, {14, 16, 0}, {7, 4, 0}, {14, 16, 0}, 14 * 7 + 16 * 4},
    {CODEC_PIX_FMT_I420_DEEP1,
     7,
     7,
     4,
     1,
     3,
     {14, 8, 8},
     {7, 4, 4},
     {16, 8, 8},
     16 * 7 + 2 * 8 * 4},
    {CODEC_PIX_FMT_I420, 64, 64, 16, 0, 3, {64, 32, 32}, {0, 0, 0}, {64, 32, 32}, 0},
    {CODEC_PIX_FMT_NV12, 64, 64, 16, 24, 2, {64, 64, 0}, {0, 0, 0}, {64, 64, 0}, 0},
    {CODEC_PIX_FMT_NV12, 64, 64, 0, 16, 2, {64, 64, 0}, {64, 32, 0}, {0, 0, 0}, 0},
    {CODEC_PIX_FMT_I420, 64, 64, 12, 16, 3, {64, 32, 32}, {64, 32, 32}, {0, 0, 0}, 0},
};

TEST(PixFmtLayout, PlaneGeometryPerFormat) {
  for (const LayoutCase& c : kCases) {
    // Names the row in a failure message, since all rows run through the same checks.
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                    << " align " << c.strideAlign << "/" << c.heightAlign);
    const IPixFmtLayout& layout = IPixFmtLayout::Layout(c.format);
    EXPECT_EQ(layout.PlaneNum(), c.planes);
    uint32_t sum = 0;
    // One plane past the last checks that an out-of-range plane is empty.
    for (uint32_t plane = 0; plane <= c.planes && plane < 4; plane++) {
      // Guards the arrays as well: for a three-plane format the loop reaches plane 3, which has no
      // entry.
      bool inside = plane < c.planes;
      EXPECT_EQ(layout.PlaneWidth(plane, c.width), inside ? c.widths[plane] : 0u) << plane;
      EXPECT_EQ(layout.PlaneHeight(plane, c.height, c.heightAlign), inside ? c.heights[plane] : 0u)
          << plane;
      // Kept for the sum below, so that the plane sizes are added up with the strides the layout
      // itself computed.
      uint32_t stride = layout.PlaneStride(plane, c.width, c.strideAlign);
      EXPECT_EQ(stride, inside ? c.strides[plane] : 0u) << plane;
      // The size takes the caller's stride as given.
      EXPECT_EQ(layout.PlaneSize(plane, 100, c.height, c.heightAlign),
                inside ? 100 * c.heights[plane] : 0u)
          << plane;
      sum += layout.PlaneSize(plane, stride, c.height, c.heightAlign);
    }
    // The frame size is checked twice, once from the layout's own call and once as the sum over
    // its planes. For I420 at 1920x1080 that is 1920 * 1088 + 2 * 960 * 544 = 3133440.
    EXPECT_EQ(layout.FrameSize(c.width, c.height, c.strideAlign, c.heightAlign), c.frameSize);
    EXPECT_EQ(sum, c.frameSize);
  }
}

TEST(PixFmtLayout, FormatsShareStrategies) {
  // Compares addresses, not values: formats with the same geometry must return the very same
  // object. NV12 and NV21 differ only in the order of the chroma samples, which does not affect
  // sizes.
  EXPECT_EQ(&IPixFmtLayout::Layout(CODEC_PIX_FMT_NV12), &IPixFmtLayout::Layout(CODEC_PIX_FMT_NV21));
  EXPECT_EQ(&IPixFmtLayout::Layout(CODEC_PIX_FMT_I420_DEEP1),
            &IPixFmtLayout::Layout(CODEC_PIX_FMT_I420_DEEP2));
  // The deep formats take two bytes per sample, so they cannot share the layout of the 8-bit ones.
  EXPECT_NE(&IPixFmtLayout::Layout(CODEC_PIX_FMT_I420),
            &IPixFmtLayout::Layout(CODEC_PIX_FMT_I420_DEEP1));
  EXPECT_NE(&IPixFmtLayout::Layout(CODEC_PIX_FMT_NV12),
            &IPixFmtLayout::Layout(CODEC_PIX_FMT_NV12_DEEP1));
}

TEST(PixFmtLayout, FormatsWithoutLayoutThrow) {
  const CodecPixFmt kNoLayout[] = {CODEC_PIX_FMT_NONE,       CODEC_PIX_FMT_YV12,
                                   CODEC_PIX_FMT_I420_DEEP3, CODEC_PIX_FMT_NV12_DEEP4,
                                   CODEC_PIX_FMT_YV12_DEEP1, CODEC_PIX_FMT_NV16,
                                   CODEC_PIX_FMT_RGB32_00,   CODEC_PIX_FMT_QTSIC_32X2_YUV_C102};
  for (CodecPixFmt format : kNoLayout) {
    // ADD_FAILURE is reached only if Layout returns. An exception of another type passes this
    // catch and fails the test as well.
    try {
      IPixFmtLayout::Layout(format);
      ADD_FAILURE() << "no exception for format " << format;
    } catch (const std::invalid_argument& e) {
      // The text is compared exactly, so rewording the message in the library breaks this test.
      EXPECT_STREQ(e.what(), "invalid pixel format to get pixel calc strategy");
    }
  }
}

}  // namespace
