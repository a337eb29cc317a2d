// The encoders on a scripted core: creation (create instance, SET_PARAM with
// its result read, SET_FB), the register images each command carries, the
// refusals of the core with their messages, parameter changes, the picture
// command and the reorder queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder_test_support.h"
#include "log_capture.h"
#include "render_command.h"
#include "sim_decoder_node.h"
#include "wave627/render_command_wave627.h"

namespace {

using vesk_sim::SimCommand;

// Window offsets of what each core answers (the result registers the
// command layer reads back into the images).
struct CoreAnswers {
  uint32_t product;
  uint32_t seq_success;
  uint32_t seq_reason;
};
constexpr uint32_t kStatus = 0x208;  // create, SET_FB, destroy and WAVE627 SET_PARAM success
constexpr uint32_t kReason = 0x20C;
constexpr uint32_t kNewIndex = 0x220;
constexpr uint32_t kSeqFbCount = 0x308;
constexpr uint32_t kSeqMinSources = 0x30C;
constexpr uint32_t kSeqMvCount = 0x404;
const CoreAnswers kWave627Answers = {VPU_PRODUCT_WAVE627, 0x208, 0x20C};
const CoreAnswers kWave677Answers = {VPU_PRODUCT_WAVE677, 0x3B4, 0x3B0};

// The register image a command wrote, as a core sees it: its stream run on
// a fresh core and the written registers read back through the command layer.
std::vector<uint32_t> WrittenImage(const SimCommand& command, uint32_t product, uint32_t words) {
  SimRegisterCore core(SimWaveEncoderLayout());
  std::vector<uint8_t> scratch(2048, 0);
  ExecuteRegisterStream(core, command.stream.data(), static_cast<uint32_t>(command.stream.size()), scratch.data(),
                        static_cast<uint32_t>(scratch.size()));
  std::vector<uint32_t> mirror(512, 0);
  for (const auto& w : core.writes())
    if (w.offset < 2048) mirror[w.offset / 4] = w.value;
  std::vector<uint32_t> image(words, 0);
  cmd_layer_buffer_msg buf{};
  buf.param = image.data();
  buf.param_size = words;
  buf.cmd_buffer = mirror.data();
  buf.cmd_buffer_size = 512;
  buf.result_direction = 1;  // the written registers
  EXPECT_TRUE(analysis_render_cmd({static_cast<uint32_t>(command.cmd_type), CODEC_HEVC_ENC, 0, product}, &buf));
  return image;
}

class EncoderCoreTest : public ::testing::Test {
 public:
  // What the scripted core answers; tests change it before creation.
  uint32_t create_status = 1, create_reason = 0, new_index = 3;
  uint32_t seq_success = 1, seq_reason = 0, fb_count = 2, min_sources = 2, mv_count = 2;
  uint32_t fb_status = 1, fb_reason = 0;

 protected:
  void Open(uint32_t product, uint32_t codec, uint32_t width = 256, uint32_t height = 128, uint32_t rotation = 0,
            uint32_t mirror = 0) {
    answers = product == VPU_PRODUCT_WAVE627 ? kWave627Answers : kWave677Answers;
    vesk_sim::NodeConfig config;
    config.chip_type = product == VPU_PRODUCT_WAVE627 ? 7 : 13;
    config.product_id = product;
    sim->AddNode(kNode, config);
    node = std::make_unique<vesk_sim::SimDecoderNode>(*sim, SimWaveEncoderLayout(), 2048);
    node->Core().on_command = [this](SimRegisterCore& core, uint32_t command) {
      switch (command) {
        case W627_VPU_CREATE_INSTANCE:
          core.Poke(kStatus, create_status);
          core.Poke(kReason, create_reason);
          core.Poke(kNewIndex, new_index);
          break;
        case W627_VPU_SET_PARAM:
          core.Poke(answers.seq_success, seq_success);
          core.Poke(answers.seq_reason, seq_reason);
          core.Poke(kSeqFbCount, fb_count);
          core.Poke(kSeqMinSources, min_sources);
          core.Poke(kSeqMvCount, mv_count);
          break;
        case W627_VPU_SET_FB:
          core.Poke(kStatus, fb_status);
          core.Poke(kReason, fb_reason);
          break;
        case W627_VPU_DESTROY_INSTANCE:
          core.Poke(kStatus, 1);
          break;
        default:
          break;
      }
      core.Poke(core.layout().run_flag, 0);
    };
    device = std::make_shared<VpuDeviceInteraction>(kNode);
    ASSERT_TRUE(device->VpuDeviceInit());
    encoder = MakeWaveEncoder(product, codec, device);
    EncoderBasicParamEx basic{};
    basic.pic_width = width;
    basic.pic_height = height;
    basic.frame_rate = 30;
    basic.rotation_mode = rotation;
    basic.mirror_mode = mirror;
    basic.chroma_format_idc = 1;
    ASSERT_EQ(encoder->SetEncodeParam(ENCODE_PARAM_BASIC, &basic), 0);
    LogCapture::Get().Clear();
  }
  void TearDown() override {
    encoder.reset();
    if (device) device->VpuDeviceDeinit();
    device.reset();
    node.reset();
  }
  // A fresh node for the next row of a table.
  void Reset() {
    TearDown();
    sim.reset();
    sim = std::make_unique<vesk_sim::SimVpu>();
  }

  const SimCommand* Last(int type) const {
    const SimCommand* found = nullptr;
    for (const SimCommand& c : node->Commands())
      if (c.cmd_type == type) found = &c;
    return found;
  }
  std::vector<uint32_t> Image(int type, uint32_t words) const {
    const SimCommand* c = Last(type);
    EXPECT_NE(c, nullptr) << "no command " << type;
    return c != nullptr ? WrittenImage(*c, answers.product, words) : std::vector<uint32_t>(words, 0);
  }
  int Count(int type) const {
    int n = 0;
    for (const SimCommand& c : node->Commands()) n += c.cmd_type == type;
    return n;
  }
  bool Saw(const std::string& text) { return LogCapture::Get().Saw(text); }

  static constexpr const char* kNode = "/dev/vpu0";
  CoreAnswers answers{};
  std::unique_ptr<vesk_sim::SimVpu> sim = std::make_unique<vesk_sim::SimVpu>();
  std::unique_ptr<vesk_sim::SimDecoderNode> node;
  std::shared_ptr<VpuDeviceInteraction> device;
  std::unique_ptr<WaveEncoder> encoder;
};

// The create-instance image of each core: work, temporal and table memory
// and the core's constant words.
TEST_F(EncoderCoreTest, CreateInstanceImagePerCore) {
  struct Row {
    uint32_t product;
    std::vector<std::pair<uint32_t, uint32_t>> constants;  // word, value
    uint32_t temp_address_word;
    uint32_t table_word;
  };
  const Row rows[] = {
      {VPU_PRODUCT_WAVE627, {{1, 0x21000}, {2, 0xF}, {5, 0x11}, {8, 0x200000}}, 7, 9},
      {VPU_PRODUCT_WAVE677,
       {{1, 0x40000}, {2, 0xF}, {4, 0x411}, {7, 0xF00000}, {9, 0x60000000}, {10, 0x00100000}},
       6,
       8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.product);
    Reset();
    Open(row.product, CODEC_STD_H265);
    ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
    const int type =
        row.product == VPU_PRODUCT_WAVE627 ? VPU_CMD_WAVE627_CREATE_INSTANCE : VPU_CMD_WAVE677_CREATE_INSTANCE;
    std::vector<uint32_t> image = Image(type, 17);
    for (const auto& c : row.constants) EXPECT_EQ(image[c.first], c.second) << "word " << c.first;
    EXPECT_NE(image[0], 0u);
    EXPECT_NE(image[row.temp_address_word], 0u);
    EXPECT_NE(image[row.table_word], 0u);
    EXPECT_EQ(encoder->CoreInstanceIndex(), 3);
    EXPECT_TRUE(encoder->Created());
    // The synchronous create carries the instance's codec code.
    const auto sync = sim->IoctlsOf(VDI_IOCTL_EXEC_SYNC_CMD);
    ASSERT_FALSE(sync.empty());
    EXPECT_EQ(vesk_sim::U32At(sync[0].in, 28), static_cast<uint32_t>(CODEC_HEVC_ENC));
    EXPECT_EQ(encoder->DestroyEncoder(), 0);
  }
}

// The whole creation: three commands in order, SET_PARAM sent asynchronously
// with a result read into the result buffer, SET_FB geometry and buffer
// placement, and as many source sets as the core's answer asks for.
struct GeometryCase {
  const char* name;
  uint32_t product;
  uint32_t codec;
  uint32_t width, height, rotation, mirror;
  uint32_t pic_size;      // SET_FB word 2
  uint32_t strides;       // word 4
  uint32_t luma_stride;   // word 1
  uint32_t luma_bytes;    // chroma address - luma address
  uint32_t cr_from_luma;  // WAVE677: Cr address - luma address
  uint32_t source_sets;
};

class EncoderGeometryTest : public EncoderCoreTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(EncoderGeometryTest, CreationRegistersFrameBuffers) {
  const GeometryCase& c = GetParam();
  fb_count = 3;
  min_sources = 2;
  Open(c.product, c.codec, c.width, c.height, c.rotation, c.mirror);
  ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  const bool w627 = c.product == VPU_PRODUCT_WAVE627;
  const int create = w627 ? VPU_CMD_WAVE627_CREATE_INSTANCE : VPU_CMD_WAVE677_CREATE_INSTANCE;
  const int set_param = w627 ? VPU_CMD_WAVE627_SET_PARAM : VPU_CMD_WAVE677_SET_PARAM;
  const int set_fb = w627 ? VPU_CMD_WAVE627_SET_FB : VPU_CMD_WAVE677_SET_FB;
  EXPECT_EQ(node->CommandTypes(), (std::vector<int>{create, set_param, set_fb}));

  const SimCommand* seq = Last(set_param);
  ASSERT_NE(seq, nullptr);
  EXPECT_GE(seq->result_fd, 0);
  EXPECT_FALSE(seq->result_stream.empty());
  EXPECT_TRUE(seq->refs.empty());

  std::vector<uint32_t> fb = Image(set_fb, w627 ? 107 : 139);
  EXPECT_EQ(fb[0], 0x00100018u);
  EXPECT_EQ(fb[1], c.luma_stride);
  EXPECT_EQ(fb[2], c.pic_size);
  // F = 3: bits 16-20 hold 2; M = 2: bits 0-9 hold 1.
  EXPECT_EQ(fb[3], (2u << 16) | 1u);
  EXPECT_EQ(fb[4], c.strides);
  for (uint32_t j = 0; j < 3; j++) {
    SCOPED_TRACE(j);
    const uint32_t* group = &fb[5 + 6 * j];
    EXPECT_NE(group[0], 0u);
    EXPECT_EQ(group[1] - group[0], c.luma_bytes);
    EXPECT_NE(group[2], 0u);
    EXPECT_NE(group[3], 0u);
    EXPECT_EQ(group[4] != 0, j < 2) << "motion-vector buffers";
    EXPECT_NE(group[5], 0u);
    if (!w627) {
      EXPECT_EQ(fb[105 + 2 * j] - group[0], c.cr_from_luma);
    }
  }
  EXPECT_EQ(fb[5 + 6 * 3], 0u);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_RECON), 3u);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_MV), 2u);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_SOURCE), c.source_sets);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_TIMING), c.source_sets);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_SEI_SUFFIX), c.codec == CODEC_STD_H265 ? c.source_sets : 0u);

  EXPECT_EQ(encoder->DestroyEncoder(), 0);
  EXPECT_EQ(node->CommandTypes().back(), w627 ? VPU_CMD_WAVE627_DESTROY_INSTANCE : VPU_CMD_WAVE677_DESTROY_INSTANCE);
  EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_RECON), 0u);
  EXPECT_EQ(encoder->CoreInstanceIndex(), -1);
  EXPECT_EQ(encoder->VpuInstanceId(), -1);
}

// S = 2 and a GOP size of 1: 4 sets on WAVE627, 8 on WAVE677.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderGeometryTest,
    ::testing::Values(
        // 1920x1080 H.264: height aligned to 1088, luma 1920 x 1088.
        GeometryCase{"avc1080", VPU_PRODUCT_WAVE627, CODEC_STD_H264, 1920, 1080, 0, 0, (1920u << 16) | 1088,
                     (1984u << 16) | 976, 1920, 2088960, 0, 4},
        // Rotation 90 on H.265: aligned to 32 and exchanged.
        GeometryCase{"hevc_rot90", VPU_PRODUCT_WAVE627, CODEC_STD_H265, 1920, 1080, 90, 0, (1088u << 16) | 1920,
                     (1152u << 16) | 560, 1088, 1088u * 1920, 0, 4},
        // 180 degrees with mirror 3 is the identity.
        GeometryCase{"hevc_rot180_mirror3", VPU_PRODUCT_WAVE627, CODEC_STD_H265, 1920, 1080, 180, 3,
                     (1920u << 16) | 1080, (1984u << 16) | 976, 1920, 1920u * 1080, 0, 4},
        // Three planes: Cr after luma and half the chroma.
        GeometryCase{"wave677_hevc", VPU_PRODUCT_WAVE677, CODEC_STD_H265, 256, 128, 0, 0, (256u << 16) | 128,
                     (320u << 16) | 144, 256, 256u * 128, 256u * 128 + 8192, 8}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

// Each refusal of the core ends the creation with its code and message,
// and the undo leaves the encoder as constructed.
TEST_F(EncoderCoreTest, RefusalsUndoTheCreation) {
  struct Row {
    const char* name;
    std::function<void(EncoderCoreTest&)> script;
    int result;
    const char* message;
    bool destroys;  // a core instance existed and is destroyed
  };
  const Row rows[] = {
      {"create refused", [](EncoderCoreTest& t) { t.create_status = 0, t.create_reason = 0x55; }, 2,
       "create_inst fail reason:0x55", false},
      // The index is kept for the undo, whose destroy the command layer
      // then refuses to write.
      {"index out of range", [](EncoderCoreTest& t) { t.new_index = 40; }, 2,
       "instance id  :40 failed out of range [0,31]", false},
      {"set param refused", [](EncoderCoreTest& t) { t.seq_success = 0, t.seq_reason = 0x5; }, 1,
       "WAVE627_ENC_SET_PARAM_ENUM fail reason:0x5", true},
      {"frame buffers refused", [](EncoderCoreTest& t) { t.fb_status = 0, t.fb_reason = 0x7; }, 1,
       "SET_FB failed reason:0x7", true},
      {"more frame buffers than the image holds", [](EncoderCoreTest& t) { t.fb_count = 17; }, 1,
       "frame buffer count:17 or mv buffer count:2 above 16", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    create_status = 1, create_reason = 0, new_index = 3, seq_success = 1, fb_status = 1, fb_count = 2;
    row.script(*this);
    Open(VPU_PRODUCT_WAVE627, CODEC_STD_H264);
    EXPECT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), row.result);
    EXPECT_TRUE(Saw(row.message));
    EXPECT_EQ(Count(VPU_CMD_WAVE627_DESTROY_INSTANCE), row.destroys ? 1 : 0);
    EXPECT_FALSE(encoder->Created());
    EXPECT_EQ(encoder->CoreInstanceIndex(), -1);
    EXPECT_EQ(encoder->VpuInstanceId(), -1);
    EXPECT_EQ(encoder->PoolSize(MEM_ATTR_ENC_WORK), 0u);
    EXPECT_EQ(sim->IoctlsOf(VDI_IOCTL_CLOSE_INSTANCE_ID).size(), 1u);
  }
}

// A command before creation is logged as out of order; it names no codec
// yet, so the command layer writes no stream and nothing reaches the node.
TEST_F(EncoderCoreTest, CommandBeforeCreationIsLoggedAndNotSent) {
  Open(VPU_PRODUCT_WAVE677, CODEC_STD_H265);
  ASSERT_TRUE(WaveEncoderTestAccess::OpenKernelIndex(*encoder));
  std::vector<uint32_t> image(139, 0);
  CmdBufferMessage message = NoBufferMessage();
  EXPECT_EQ(encoder->GenerateSendCmd(VPU_CMD_WAVE677_SET_FB, image.data(), 139, message), 1);
  EXPECT_TRUE(Saw("create instance is not executed 63"));
  EXPECT_TRUE(Saw("generate_render_cmd generate render cmd failed"));
  EXPECT_EQ(Count(VPU_CMD_WAVE677_SET_FB), 0);
}

// SetEncCropInfo: padding to the coded size lands on the side the transform
// turns the bottom or right edge into.
TEST_F(EncoderCoreTest, CropOffsetsFollowTheTransform) {
  struct Row {
    uint32_t codec, rotation, mirror;
    uint32_t top, bottom, left, right;
  };
  const Row rows[] = {
      {CODEC_STD_H264, 0, 0, 0, 8, 0, 0},   {CODEC_STD_H265, 0, 0, 0, 0, 0, 0},   {CODEC_STD_H265, 90, 0, 0, 0, 0, 8},
      {CODEC_STD_H264, 180, 0, 8, 0, 0, 0}, {CODEC_STD_H265, 180, 3, 0, 0, 0, 0}, {CODEC_STD_H264, 90, 1, 0, 0, 0, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.codec << " rot " << row.rotation << " mirror " << row.mirror);
    Reset();
    Open(VPU_PRODUCT_WAVE627, row.codec, 1920, 1080, row.rotation, row.mirror);
    encoder->SetEncCropInfo();
    EncSetParamImage image = encoder->SetParamImage();
    EXPECT_EQ(image[9], row.top | (row.bottom << 16));
    EXPECT_EQ(image[10], row.left | (row.right << 16));
  }
}

// A picture without source after creation: the picture command carries the
// output buffer alone, its bitstream area and the no-source code option.
TEST_F(EncoderCoreTest, PictureCommandNamesTheOutputBuffer) {
  Open(VPU_PRODUCT_WAVE677, CODEC_STD_H265);
  ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  _VPUResource output{};
  output.dmabuf_fd = sim->CreateDmaBuf(1000);
  output.size = 1000;
  uint32_t size = 0;
  uint8_t* bytes = sim->DmaBufMemory(output.dmabuf_fd, &size);
  std::fill(bytes, bytes + size, 0xAB);
  EncodeInfoEx info{};
  info.output_resource = &output;
  info.src_format = CODEC_PIX_FMT_NV12;
  ASSERT_EQ(encoder->Encode(info), 0);
  const SimCommand* pic = Last(VPU_CMD_WAVE677_ENC_PIC);
  ASSERT_NE(pic, nullptr);
  ASSERT_EQ(pic->refs.size(), 1u);
  EXPECT_EQ(pic->refs[0].kind, static_cast<uint32_t>(VPU_REF_ENC_OUTPUT));
  EXPECT_EQ(pic->refs[0].index, -1);
  EXPECT_EQ(pic->refs[0].flag, 0xFFFFFF00u);  // byte 12 the flag, 13-15 unused
  std::vector<uint32_t> image = WrittenImage(*pic, VPU_PRODUCT_WAVE677, 41);
  EXPECT_EQ(image[1], 944u);  // 952 rounded down to 16
  EXPECT_NE(image[0], 0u);
  EXPECT_EQ(image[15] & 0x1F, (1u << 2) | (1u << 3) | (1u << 4));
  // The segment header is cleared before the picture goes out.
  EXPECT_EQ(std::count(bytes, bytes + 48, 0), 48);
  EXPECT_EQ(bytes[48], 0xAB);

  // Not ready: another format, no output.
  info.src_format = CODEC_PIX_FMT_I420;
  EXPECT_EQ(encoder->Encode(info), CODEC_RET_NOT_READY);
  info.src_format = CODEC_PIX_FMT_NV12;
  info.output_resource = nullptr;
  EXPECT_EQ(encoder->Encode(info), CODEC_RET_NOT_READY);
  // An output too small for the segment header.
  _VPUResource tiny{};
  tiny.dmabuf_fd = sim->CreateDmaBuf(47);
  tiny.size = 47;
  info.output_resource = &tiny;
  EXPECT_EQ(encoder->Encode(info), CODEC_RET_FAILURE);
  EXPECT_TRUE(Saw("va_coded_buffer_segment_copy:48"));
  EXPECT_EQ(Count(VPU_CMD_WAVE677_ENC_PIC), 1);
  EXPECT_EQ(encoder->DestroyEncoder(), 0);
  sim->CloseFd(output.dmabuf_fd);
  sim->CloseFd(tiny.dmabuf_fd);
}

// A changed parameter goes out as a SET_PARAM with its change bit before the
// picture; a refused change drops the picture and is not repeated.
TEST_F(EncoderCoreTest, ParameterChangesPrecedeThePicture) {
  Open(VPU_PRODUCT_WAVE627, CODEC_STD_H264);
  ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
  EncSetParamImage image = encoder->SetParamImage();
  // Words 14 and 21 both raise bit 12, once; word 7 means nothing to H.264.
  image[14] ^= 1;
  image[21] ^= 1;
  image[7] ^= 1;
  image[16] += 1000;
  ASSERT_EQ(encoder->EncodingParamChange(image), 0);
  const SimCommand* change = Last(VPU_CMD_WAVE627_SET_PARAM);
  ASSERT_NE(change, nullptr);
  std::vector<uint32_t> sent = WrittenImage(*change, VPU_PRODUCT_WAVE627, 111);
  EXPECT_EQ(sent[1], (1u << 12) | (1u << 10));
  EXPECT_EQ(image[1], 0u);
  EXPECT_EQ(Count(VPU_CMD_WAVE627_SET_PARAM), 2);
  // Unchanged: no command.
  ASSERT_EQ(encoder->EncodingParamChange(image), 0);
  EXPECT_EQ(Count(VPU_CMD_WAVE627_SET_PARAM), 2);

  seq_success = 0;
  seq_reason = 0x9;
  image[17] ^= 1 << 7;
  EXPECT_EQ(encoder->EncodingParamChange(image), 1);
  image[1] = 0;  // the next picture's copy of the live image
  EXPECT_TRUE(Saw("WAVE627_ENC_SET_PARAM_ENUM fail reason:0x9"));
  EXPECT_EQ(Count(VPU_CMD_WAVE627_SET_PARAM), 3);
  ASSERT_EQ(encoder->EncodingParamChange(image), 0);
  EXPECT_EQ(Count(VPU_CMD_WAVE627_SET_PARAM), 3);
  EXPECT_EQ(encoder->DestroyEncoder(), 0);
}

// End of stream with a reorder depth of 2 and nothing queued: two rounds
// through a temporary buffer, chained into the caller's buffer, each header
// naming its own place in it, closed by a zero header; a buffer that cannot
// take the next segment ends the chain early without failing.
TEST_F(EncoderCoreTest, EndOfStreamChainsSegmentsIntoTheCallersBuffer) {
  struct Row {
    uint32_t caller_bytes;
    size_t segments;
    bool full;
  };
  // Picture n writes n * 10 bytes: segments of 58 and 68 bytes, then 48 zeros.
  // 174 bytes hold both segments and the closing header exactly; 150 hold
  // the first segment and its closing header only.
  const Row rows[] = {{1024, 2, false}, {174, 2, false}, {150, 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caller_bytes);
    Reset();
    Open(VPU_PRODUCT_WAVE627, CODEC_STD_H264);
    int pictures = 0;
    auto answer = node->Core().on_command;
    node->Core().on_command = [&, answer](SimRegisterCore& core, uint32_t command) {
      answer(core, command);
      if (command != W627_VPU_ENC_PIC) return;
      ++pictures;
      const uint32_t bytes = 10u * static_cast<uint32_t>(pictures);
      uint8_t* at = sim->DeviceMemory(core.Peek(0x300) - 48, 48 + bytes);
      ASSERT_NE(at, nullptr);
      std::memcpy(at, &bytes, 4);
      std::memset(at + 48, pictures, bytes);
    };
    ASSERT_EQ(encoder->CreateEncoder(CODEC_PIX_FMT_NV12), 0);
    WaveEncoderTestAccess::SetReorderDepth(*encoder, 2);
    _VPUResource output{};
    output.dmabuf_fd = sim->CreateDmaBuf(row.caller_bytes);
    output.size = row.caller_bytes;
    EncodeInfoEx info{};
    info.output_resource = &output;
    info.src_format = CODEC_PIX_FMT_NV12;
    info.last_picture = true;
    ASSERT_EQ(encoder->Encode(info), 0);
    EXPECT_EQ(Saw("output buffer is full"), row.full);

    uint32_t size = 0;
    const uint8_t* caller = sim->DmaBufMemory(output.dmabuf_fd, &size);
    size_t offset = 0;
    uint64_t first_place = 0;
    for (size_t i = 0; i < row.segments; i++) {
      SCOPED_TRACE(i);
      uint32_t bytes = 0;
      uint64_t place = 0;
      std::memcpy(&bytes, caller + offset, 4);
      std::memcpy(&place, caller + offset + 24, 8);
      EXPECT_EQ(bytes, 10u * (i + 1));
      if (i == 0) first_place = place;
      EXPECT_EQ(place - first_place, offset);
      EXPECT_EQ(caller[offset + 48], i + 1);
      offset += 48 + bytes;
    }
    EXPECT_EQ(std::count(caller + offset, caller + offset + 48, 0), 48);
    EXPECT_EQ(Count(VPU_CMD_WAVE627_ENC_PIC), 2);
    EXPECT_EQ(encoder->DestroyEncoder(), 0);
    sim->CloseFd(output.dmabuf_fd);
  }
}

// The reorder queue: pictures wait until the queue is as deep as the GOP and
// leave in ascending order from the last picture with order count 0.
TEST_F(EncoderCoreTest, ReorderQueueReleasesPicturesInOrder) {
  Open(VPU_PRODUCT_WAVE627, CODEC_STD_H265);
  WaveEncoderTestAccess::SetReorderDepth(*encoder, 4);
  auto enter = [&](int32_t poc, bool last = false) {
    WaveEncodeParams record;
    record.frame_poc = poc;
    int code = encoder->OperateReorderFrame(record, last);
    return code == 0 ? record.frame_poc : -code;
  };
  // 0 leaves at once; 1-3 wait; from then on one in, one out.
  EXPECT_EQ(enter(0), 0);
  EXPECT_EQ(enter(1), -32);
  EXPECT_EQ(enter(2), -32);
  EXPECT_EQ(enter(3), -32);
  EXPECT_EQ(enter(4), 1);
  EXPECT_EQ(enter(5), 2);
}

// Behind a queued 0, the pictures 4, 2 and 3 line up as 2, 3, 4; last
// pictures take one out per call.
TEST_F(EncoderCoreTest, ReorderQueueSortsBehindTheLastZero) {
  Open(VPU_PRODUCT_WAVE627, CODEC_STD_H265);
  WaveEncoderTestAccess::SetReorderDepth(*encoder, 5);
  std::vector<int32_t> out;
  auto enter = [&](int32_t poc, bool last) {
    WaveEncodeParams record;
    record.frame_poc = poc;
    if (encoder->OperateReorderFrame(record, last) == 0) out.push_back(record.frame_poc);
  };
  enter(7, false);
  enter(0, false);  // the front is 7, which waits; 0 queues behind it
  enter(4, false);
  enter(2, false);
  enter(3, false);                             // five queued: 7 leaves
  for (int i = 0; i < 4; i++) enter(9, true);  // drain the rest with last pictures
  EXPECT_EQ(out, (std::vector<int32_t>{7, 0, 2, 3, 4}));
}

}  // namespace
