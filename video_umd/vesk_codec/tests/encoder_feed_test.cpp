// Source feeding on a simulated node, checked byte for byte: a caller's
// picture read in place, copied whole, plane by plane or row by row into the
// encoder's source buffer, and the caller's buffer unchanged in every case.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "buffer_test_support.h"
#include "encoder_test_support.h"

namespace {

constexpr uint32_t kW = 256;
constexpr uint32_t kH = 128;

struct Input {
  uint32_t pitch[3];
  uint32_t offset[3];
  uint32_t height;
  uint32_t size;
};

class EncoderFeedTest : public EncoderNodeTest {
 protected:
  void Configure(uint32_t product, CodecPixFmt format, uint32_t width = kW, uint32_t height = kH) {
    Open(product);
    EncoderBasicParamEx p{};
    p.pic_width = width;
    p.pic_height = height;
    p.frame_rate = 30;
    p.chroma_format_idc = 1;
    ASSERT_EQ(encoder->SetBasicParam(p), 0);
    encoder->FormatConfigureSourceParam(format, width, height);
    WaveEncoderTestAccess::SetSourceFormat(*encoder, format);
    this->format = format;
  }

  std::shared_ptr<BufferResource> Source(uint32_t size = 0) {
    auto source = encoder->CreateNewBufferResource(size != 0 ? size : encoder->SrcBufferInfo().frame_size,
                                                   CODEC_MEM_EXPORTED, MEM_ATTR_ENC_SOURCE);
    EXPECT_TRUE(source != nullptr);
    return source;
  }

  // The caller's picture in a dma-buf of another driver, filled with a pattern.
  std::shared_ptr<BufferResource> MakeInput(const Input& in) {
    int fd = sim.CreateDmaBuf(in.size);
    uint32_t size = 0;
    uint8_t* memory = sim.DmaBufMemory(fd, &size);
    std::vector<uint8_t> bytes = Pattern(in.size, 3);
    std::copy(bytes.begin(), bytes.end(), memory);
    resource.dmabuf_fd = fd;
    resource.size = in.size;
    resource.height = in.height;
    resource.width = kW;
    resource.format = format;
    for (int i = 0; i < 3; i++) {
      resource.pitch[i] = in.pitch[i];
      resource.offset[i] = in.offset[i];
    }
    auto input = std::make_shared<BufferResource>(device, CODEC_MEM_EXTERNAL, MEM_ATTR_ENC_SOURCE, &resource, 0);
    EXPECT_TRUE(input->BufferResourceInit());
    original = bytes;
    return input;
  }

  WaveEncodeParams Record(uint32_t preset = 1) {
    WaveEncodeParams record;
    encoder->FreezeImages(record);
    record.set_param[6] = (record.set_param[6] & ~0xFFu) | preset;
    return record;
  }

  const uint8_t* InputBytes() {
    uint32_t size = 0;
    return sim.DmaBufMemory(resource.dmabuf_fd, &size);
  }

  const uint8_t* SourceBytes(const std::shared_ptr<BufferResource>& source, uint32_t offset, uint32_t len) {
    return sim.DeviceMemory(source->GetBufferResourceDevAddr() + offset, len);
  }

  // Rows of len bytes: rows of the input at from + pitch x i equal those of
  // the source at to + stride x i.
  void ExpectRows(const std::shared_ptr<BufferResource>& source, uint32_t from, uint32_t pitch, uint32_t to,
                  uint32_t stride, uint32_t rows, uint32_t len) {
    for (uint32_t i = 0; i < rows; i++) {
      const uint8_t* got = SourceBytes(source, to + stride * i, len);
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(memcmp(got, InputBytes() + from + pitch * i, len), 0) << "row " << i << " at " << to;
    }
  }

  void TearDown() override {
    // Whatever happened, the caller's picture is as it was handed over.
    if (!original.empty()) {
      EXPECT_EQ(memcmp(InputBytes(), original.data(), original.size()), 0);
    }
  }

  size_t Dmas() { return sim.IoctlsOf(VDI_IOCTL_DMA_TRANSFER).size(); }

  CodecPixFmt format = CODEC_PIX_FMT_NONE;
  _VPUResource resource;
  std::vector<uint8_t> original;
};

TEST_F(EncoderFeedTest, AlignedInputIsReadInPlace) {
  Configure(VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_NV12);
  auto source = Source();
  auto input = MakeInput({{kW, kW, 0}, {0, kW * kH, 0}, kH, kW * kH * 3 / 2});
  WaveEncodeParams record = Record();
  sim.ClearRecords();
  ASSERT_TRUE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_EQ(Dmas(), 0u);
  EXPECT_EQ(record.input_buffer, input);
  uint32_t base = static_cast<uint32_t>(input->GetBufferResourceDevAddr());
  EXPECT_EQ(record.pic_param[10], base);
  EXPECT_EQ(record.pic_param[11], base + kW * kH);
  EXPECT_EQ(record.pic_param[12], base + kW * kH);
}

TEST_F(EncoderFeedTest, InPlacePlaneOutsideTheInputIsRefused) {
  Configure(VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_NV12);
  auto source = Source();
  auto input = MakeInput({{kW, kW, 0}, {0, kW * kH * 2, 0}, kH, kW * kH * 3 / 2});
  WaveEncodeParams record = Record();
  EXPECT_FALSE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_EQ(record.input_buffer, nullptr);
}

// A late-reading GOP preset copies even an aligned input; with the source
// buffer's own layout that is one transfer.
TEST_F(EncoderFeedTest, SameLayoutIsCopiedWhole) {
  Configure(VPU_PRODUCT_WAVE677, CODEC_PIX_FMT_NV12);
  auto source = Source();
  auto input = MakeInput({{kW, kW, 0}, {0, kW * kH, 0}, kH, kW * kH * 3 / 2});
  WaveEncodeParams record = Record(5);
  sim.ClearRecords();
  ASSERT_TRUE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_EQ(Dmas(), 1u);
  EXPECT_EQ(record.input_buffer, nullptr);
  ASSERT_EQ(memcmp(SourceBytes(source, 0, kW * kH * 3 / 2), InputBytes(), kW * kH * 3 / 2), 0);
  uint32_t base = static_cast<uint32_t>(source->GetBufferResourceDevAddr());
  EXPECT_EQ(record.pic_param[9], base);
  EXPECT_EQ(record.pic_param[10], base + kW * kH);
}

// I420 whose height is no multiple of 8 and whose Cb plane sits elsewhere:
// one transfer per plane, each to its place in the source buffer.
TEST_F(EncoderFeedTest, OtherOffsetsAreCopiedPlaneByPlane) {
  Configure(VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_I420);
  auto source = Source();
  const uint32_t rows = 124;
  const uint32_t cb = kW * rows + 512;
  const uint32_t cr = cb + kW / 2 * rows / 2 + 256;
  auto input = MakeInput({{kW, kW / 2, kW / 2}, {0, cb, cr}, rows, cr + kW / 2 * rows / 2});
  WaveEncodeParams record = Record();
  sim.ClearRecords();
  ASSERT_TRUE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_EQ(Dmas(), 3u);
  ExpectRows(source, 0, kW, 0, kW, rows, kW);
  ExpectRows(source, cb, kW / 2, kW * kH, kW / 2, rows / 2, kW / 2);
  ExpectRows(source, cr, kW / 2, kW * kH * 5 / 4, kW / 2, rows / 2, kW / 2);
}

// Pitches that differ from the source buffer's: row by row, for a 4:2:0
// interleaved source and for the 4:2:2 ones, whose chroma has a row for
// every luma row and must fit the frame.
struct RowCase {
  uint32_t product;
  CodecPixFmt format;
  uint32_t chroma_rows;
  uint32_t chroma_bytes;
  uint32_t chroma_stride;
  uint32_t planes;
};

class EncoderFeedRowsTest : public EncoderFeedTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(EncoderFeedRowsTest, OtherPitchesAreCopiedRowByRow) {
  const RowCase& c = GetParam();
  Configure(c.product, c.format);
  auto source = Source();
  const uint32_t pitch = kW + 8;
  const uint32_t chroma_pitch = c.chroma_bytes + 8;
  const uint32_t cb = pitch * kH;
  const uint32_t cr = cb + chroma_pitch * c.chroma_rows;
  auto input = MakeInput({{pitch, chroma_pitch, c.planes == 2 ? chroma_pitch : 0},
                          {0, cb, c.planes == 2 ? cr : 0},
                          kH,
                          cr + (c.planes == 2 ? chroma_pitch * c.chroma_rows : 0)});
  WaveEncodeParams record = Record();
  ASSERT_TRUE(encoder->EncodeFeedBuffer(input, source, record));
  ExpectRows(source, 0, pitch, 0, kW, kH, kW);
  ExpectRows(source, cb, chroma_pitch, kW * kH, c.chroma_stride, c.chroma_rows, c.chroma_bytes);
  if (c.planes == 2) {
    ExpectRows(source, cr, chroma_pitch, kW * kH + c.chroma_stride * c.chroma_rows, c.chroma_stride, c.chroma_rows,
               c.chroma_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderFeedRowsTest,
                         ::testing::Values(RowCase{VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_NV12, kH / 2, kW, kW, 1},
                                           RowCase{VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_NV16, kH, kW, kW, 1},
                                           RowCase{VPU_PRODUCT_WAVE677, CODEC_PIX_FMT_NV61, kH, kW, kW, 1},
                                           RowCase{VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_I422, kH, kW / 2, kW / 2, 2}));

// A byte-swapped RGB source is swapped in the encoder's copy; the caller's
// buffer keeps its bytes, also when the call fails and is retried.
TEST_F(EncoderFeedTest, ByteSwappedSourceIsSwappedInTheCopy) {
  const auto rgb32ds = static_cast<CodecPixFmt>(90);
  Configure(VPU_PRODUCT_WAVE627, rgb32ds);
  auto source = Source();
  const uint32_t size = 4 * kW * kH;
  auto input = MakeInput({{4 * kW, 0, 0}, {0, 0, 0}, kH, size});
  WaveEncodeParams record = Record();
  sim.InjectError(vesk_sim::SimCall::kIoctl, EIO, 1, VDI_IOCTL_DMA_TRANSFER);
  EXPECT_FALSE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_EQ(memcmp(InputBytes(), original.data(), size), 0);
  record = Record();
  ASSERT_TRUE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_EQ(record.input_buffer, nullptr);
  const uint8_t* copy = SourceBytes(source, 0, size);
  for (uint32_t i = 0; i < size; i += 4) {
    ASSERT_EQ(copy[i], original[i + 3]) << i;
    ASSERT_EQ(copy[i + 3], original[i]) << i;
    ASSERT_EQ(copy[i + 1], original[i + 2]) << i;
  }
  // One plane: no chroma addresses to give.
  EXPECT_EQ(record.pic_param[11], 0xFFFFFFFFu);
}

// A source buffer too small for the chroma plane never hands the core an
// address outside it.
TEST_F(EncoderFeedTest, ChromaOffsetOutsideTheSourceIsRefused) {
  Configure(VPU_PRODUCT_WAVE677, CODEC_PIX_FMT_NV12);
  auto source = Source(kW * kH);
  auto input = MakeInput({{kW, kW, 0}, {0, kW * kH, 0}, kH, kW * kH * 3 / 2});
  WaveEncodeParams record = Record(5);
  EXPECT_FALSE(encoder->EncodeFeedBuffer(input, source, record));
  EXPECT_NE(record.pic_param[10], 0xFFFFFFFFu);
}

TEST_F(EncoderFeedTest, CopyBounds) {
  Configure(VPU_PRODUCT_WAVE627, CODEC_PIX_FMT_NV12);
  auto a = Source(4096);
  auto b = Source(4096);
  std::vector<uint8_t> data = Pattern(4096, 9);
  EXPECT_FALSE(encoder->CopyResourceFromVirt(a, 4096, data.data(), 0));
  EXPECT_FALSE(encoder->CopyResourceFromVirt(a, 4000, data.data(), 97));
  ASSERT_TRUE(encoder->CopyResourceFromVirt(a, 96, data.data(), 4000));
  std::vector<uint8_t> back(4096);
  ASSERT_TRUE(encoder->CopyResourceFromDma(a, back.data(), 4096));
  EXPECT_EQ(memcmp(back.data() + 96, data.data(), 4000), 0);
  EXPECT_FALSE(encoder->CopyResourceFromDma(a, back.data(), 4097));
  sim.ClearRecords();
  ASSERT_TRUE(encoder->CopyResourceFromGddr(a, 0, b, 0, 2048));
  EXPECT_EQ(Dmas(), 0u);
  ASSERT_TRUE(encoder->CopyResourceFromGddr(a, 0, b, 0, 2049));
  EXPECT_EQ(Dmas(), 1u);
  EXPECT_EQ(memcmp(SourceBytes(b, 0, 2049), SourceBytes(a, 0, 2049), 2049), 0);
  EXPECT_FALSE(encoder->CopyResourceFromGddr(a, 2048, b, 0, 2049));
}

}  // namespace
