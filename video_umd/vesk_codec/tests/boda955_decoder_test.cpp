// Scripted sessions of the BODA955 decoder on a simulated node: the command
// streams sent (compared word for word with the streams of the expected
// register images), the buffer set, the frame-buffer tables in common memory,
// one picture command per Decode with its references, a Destroy that leaves
// no instance behind and a destructor that leaves no buffer, and a table of
// failures injected at each request.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "boda955/render_command_boda955.h"
#include "boda955_decoder.h"
#include "device_interaction.h"
#include "log_capture.h"
#include "render_command.h"
#include "sim_decoder_node.h"
#include "sim_vpu.h"

namespace {

using vesk_sim::SimCall;
using vesk_sim::SimCommand;

constexpr char kNode[] = "/dev/vpu0";
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kLuma = 192 * kHeight;  // width rounded up to 32
constexpr uint32_t kFrameSize = kLuma * 3 / 2;
constexpr uint32_t kMotionSize = 9216;  // (192 * 160 * 3 / 2 + 4) / 5, a multiple of 8
constexpr uint32_t kDelay = 2;

// What the core reports for the sequence, and how it answers the registration.
struct CoreScript {
  uint32_t fb_count = 3;
  uint32_t width = kWidth;
  uint32_t profile = 66;
  uint32_t registration_status = 0;
};

// Reverses each 8-byte group: how the core's byte order relates to ours.
std::vector<uint8_t> CoreOrder(const uint8_t* memory, size_t bytes) {
  std::vector<uint8_t> out(memory, memory + bytes);
  for (size_t g = 0; g + 8 <= bytes; g += 8) std::reverse(out.begin() + g, out.begin() + g + 8);
  return out;
}

uint32_t BigEndianAt(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

class Boda955Session : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_sim::NodeConfig config;
    config.chip_type = 4;
    config.product_id = VPU_PRODUCT_BODA955;
    sim.AddNode(kNode, config);
    node = std::make_unique<vesk_sim::SimDecoderNode>(sim, SimBoda955Layout(), 2048);
    node->Core().on_command = [this](SimRegisterCore& core, uint32_t command) {
      if (command == BODA955_VPU_INIT_SEQ) {
        core.Poke(0x1C4, (script.width << 16) | kHeight);
        core.Poke(0x1CC, script.fb_count);
        core.Poke(0x1D0, kDelay);
        core.Poke(0x1EC, script.profile);
      }
      if (command == BODA955_VPU_SET_FB) core.Poke(0x1C0, script.registration_status);
      core.Poke(0x160, 0);
    };
    device = std::make_shared<VpuDeviceInteraction>(kNode);
    ASSERT_TRUE(device->VpuDeviceInit());
    decoder = std::make_unique<Boda955Decoder>(device);
    output_fd = sim.CreateDmaBuf(kFrameSize);
    output.dmabuf_fd = output_fd;
    output.size = kFrameSize;
    picture.assign(100, 0x5A);
  }

  void TearDown() override {
    decoder.reset();
    device->VpuDeviceDeinit();
  }

  DecodeParam_t Picture() {
    DecodeParam_t param{};
    param.input = {picture.data(), static_cast<uint32_t>(picture.size()), 0};
    param.output = &output;
    return param;
  }

  static InitialParam_t Init(uint32_t codec = 0, CodecPixFmt format = CODEC_PIX_FMT_NV12, uint8_t pool = 1) {
    return InitialParam_t{codec, format, 0, pool};
  }

  // Size, device address and descriptor of each buffer the decoder obtained, in order.
  struct Made {
    unsigned long request;
    uint32_t size;
    uint32_t dev_addr;
    int fd;
  };
  std::vector<Made> Buffers() {
    std::vector<Made> made;
    for (const auto& r : sim.Ioctls()) {
      if ((r.request != VDI_IOCTL_EXPORT_DMA_BUFFER && r.request != VDI_IOCTL_ALLOC_DMA_BUFFER) || r.result != 0)
        continue;
      made.push_back({r.request, vesk_sim::U32At(r.out, 32), static_cast<uint32_t>(vesk_sim::U64At(r.out, 24)),
                      static_cast<int>(vesk_sim::U32At(r.out, 36))});
    }
    return made;
  }

  // The stream the library must send for image as command type.
  std::vector<uint32_t> StreamOf(int type, std::vector<uint32_t> image, uint32_t codec = CODEC_AVC_DEC) {
    std::vector<uint32_t> stream(1024, 0);
    cmd_layer_info_msg info{static_cast<uint32_t>(type), codec, 0, VPU_PRODUCT_BODA955};
    cmd_layer_buffer_msg buf{};
    buf.param = image.data();
    buf.param_size = static_cast<uint32_t>(image.size());
    buf.cmd_buffer = stream.data();
    buf.cmd_buffer_size = 1024;
    EXPECT_TRUE(generate_render_cmd(info, &buf));
    stream.resize(buf.cmd_current_location);
    return stream;
  }

  std::vector<SimCommand> CommandsOf(int type) {
    std::vector<SimCommand> found;
    for (const auto& c : node->Commands())
      if (c.cmd_type == type) found.push_back(c);
    return found;
  }

  // The core's common memory from offset, bytes long.
  uint8_t* Common(uint32_t offset, size_t bytes) {
    auto records = sim.IoctlsOf(VDI_IOCTL_GET_COMMON_MEMORY);
    if (records.empty()) return nullptr;
    return sim.CpuMemory(vesk_sim::U64At(records.back().out, 0) + offset, bytes);
  }

  // The value of the first "wv2r" of offset in a command's stream.
  static uint32_t Written(const SimCommand& c, uint32_t offset) {
    for (size_t i = 0; i + 3 < c.stream.size(); i += 4)
      if (c.stream[i] == VPU_INSTR_WV2R && c.stream[i + 1] == offset) return c.stream[i + 2];
    return 0xDEADBEEFu;
  }

  // Mappings of the common memory not undone.
  int CommonMappingsLeft() {
    int left = 0;
    for (const auto& call : sim.Calls()) {
      if (call.length != 0x300000) continue;
      if (call.call == SimCall::kMmap && call.result == 0) left++;
      if (call.call == SimCall::kMunmap && call.result == 0) left--;
    }
    return left;
  }

  vesk_sim::SimVpu sim;
  std::unique_ptr<vesk_sim::SimDecoderNode> node;
  std::shared_ptr<VpuDeviceInteraction> device;
  std::unique_ptr<Boda955Decoder> decoder;
  _VPUResource output{};
  int output_fd = -1;
  std::vector<uint8_t> picture;
  CoreScript script;
};

TEST_F(Boda955Session, CreateDecodeDestroy) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  auto made = Buffers();
  ASSERT_EQ(made.size(), 3u);  // bitstream, work, result
  EXPECT_EQ(made[0].request, VDI_IOCTL_EXPORT_DMA_BUFFER);
  EXPECT_EQ(made[0].size, 0xA00000u);
  EXPECT_EQ(made[1].request, VDI_IOCTL_ALLOC_DMA_BUFFER);
  EXPECT_EQ(made[1].size, 0x15C000u);
  EXPECT_EQ(made[2].request, VDI_IOCTL_EXPORT_DMA_BUFFER);
  EXPECT_EQ(made[2].size, 2048u);
  const uint32_t bs = made[0].dev_addr;
  const uint32_t work = made[1].dev_addr;
  ASSERT_EQ(node->CommandTypes(), std::vector<int>{VPU_CMD_BODA955_READ_18});
  EXPECT_EQ(node->Commands()[0].stream, StreamOf(VPU_CMD_BODA955_READ_18, {0}));

  DecodeParam_t first = Picture();
  ASSERT_EQ(decoder->Decode(first), 0);
  std::vector<int> expected = {VPU_CMD_BODA955_READ_18, VPU_CMD_BODA955_INIT_SEQ, VPU_CMD_BODA955_SET_FB,
                               VPU_CMD_BODA955_DEC_PIC};
  ASSERT_EQ(node->CommandTypes(), expected);

  // Sequence initialisation: asynchronous, the result-reading stream in the
  // result buffer.
  const SimCommand& seq = node->Commands()[1];
  std::vector<uint32_t> seq_image(15, 0);
  seq_image[0] = bs;
  seq_image[1] = 10240;
  seq_image[2] = 2;  // the output pool
  seq_image[4] = 1;
  seq_image[5] = 1024;
  seq_image[8] = work;
  seq_image[9] = bs;
  seq_image[10] = bs + 100;
  seq_image[12] = 0x10;
  seq_image[13] = 0x8004;  // NV12
  EXPECT_EQ(seq.stream, StreamOf(VPU_CMD_BODA955_INIT_SEQ, seq_image));
  ASSERT_EQ(seq.refs.size(), 1u);
  EXPECT_EQ(seq.refs[0].kind, static_cast<uint32_t>(VPU_REF_BITSTREAM));
  EXPECT_EQ(seq.refs[0].fd, made[0].fd);
  EXPECT_EQ(seq.result_fd, made[2].fd);
  EXPECT_EQ(seq.result_stream, StreamOf(VPU_CMD_BODA955_SEQ_RESULT, std::vector<uint32_t>(19, 0)));

  // Frame buffers, motion buffers and the slice buffer, in that order.
  made = Buffers();
  ASSERT_EQ(made.size(), 3u + 3 + 3 + 1);
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(made[3 + j].size, kFrameSize);
    EXPECT_EQ(made[6 + j].size, kMotionSize);
  }
  EXPECT_EQ(made[9].size, 0x6C0000u);
  auto sources = sim.SourceBuffers(kNode, 0);
  ASSERT_EQ(sources.size(), 3u);
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(sources[j].key, j);
    EXPECT_EQ(static_cast<uint32_t>(sources[j].buffer.dev_addr), made[3 + j].dev_addr);
  }

  // The tables as the core reads them.
  std::vector<uint8_t> frames = CoreOrder(Common(0xB9800, 376), 376);
  std::vector<uint8_t> motion = CoreOrder(Common(0xB9980, 128), 128);
  for (uint32_t j = 0; j < 3; j++) {
    const uint32_t y = made[3 + j].dev_addr;
    EXPECT_EQ(BigEndianAt(frames, 12 * j), y);
    EXPECT_EQ(BigEndianAt(frames, 12 * j + 4), y + kLuma);
    EXPECT_EQ(BigEndianAt(frames, 12 * j + 8), 0u);
    EXPECT_EQ(BigEndianAt(motion, 4 * j), made[6 + j].dev_addr);
  }
  EXPECT_EQ(BigEndianAt(frames, 36), 0u);
  std::vector<uint8_t> scale = CoreOrder(Common(0xB9A00, 376), 376);
  for (uint32_t w = 0; w < 9; w++) EXPECT_EQ(scale[4 * w] | (scale[4 * w + 1] << 8), 160) << w;
  EXPECT_EQ(scale[36], 0);
  EXPECT_EQ(CommonMappingsLeft(), 0);

  // Registration.
  std::vector<uint32_t> fb_image(18, 0);
  fb_image[0] = 3;
  fb_image[1] = 192;
  fb_image[2] = made[9].dev_addr;
  fb_image[3] = 0x1B00;
  // mbw 11: areas of 144, 64 and 64 (profile 66) bytes per column.
  fb_image[4] = 0x20000;
  fb_image[5] = 0x20000 + 144 * 11;
  fb_image[6] = 0x20000 + (144 + 64 + 64) * 11;
  fb_image[7] = 0x20000 + (144 + 64) * 11;
  fb_image[11] = 2016;
  fb_image[14] = kDelay;
  fb_image[16] = work;
  fb_image[17] = 0x8004;
  EXPECT_EQ(node->Commands()[2].stream, StreamOf(VPU_CMD_BODA955_SET_FB, fb_image));

  // The picture, with the bitstream and the output.
  std::vector<uint32_t> pic_image(21, 0);
  pic_image[5] = 0x400;
  pic_image[14] = work;
  pic_image[15] = bs;
  pic_image[16] = bs + 100;
  pic_image[18] = 0x10;
  pic_image[19] = 0x8004;
  pic_image[20] = 0xF0F;
  const SimCommand& pic = node->Commands()[3];
  EXPECT_EQ(pic.stream, StreamOf(VPU_CMD_BODA955_DEC_PIC, pic_image));
  ASSERT_EQ(pic.refs.size(), 2u);
  EXPECT_EQ(pic.refs[0].kind, static_cast<uint32_t>(VPU_REF_BITSTREAM));
  EXPECT_EQ(pic.refs[0].fd, made[0].fd);
  EXPECT_EQ(pic.refs[1].kind, static_cast<uint32_t>(VPU_REF_DEC_OUTPUT_B));
  EXPECT_EQ(pic.refs[1].index, -1);
  EXPECT_EQ(pic.refs[1].fd, output_fd);
  EXPECT_EQ(pic.result_fd, -1);

  // A further picture is one picture command; the driver copies the frame
  // buffer the core names into the output.
  sim.DeviceMemory(made[4].dev_addr, 1)[0] = 0xA7;
  node->SetDisplayIndex(1);
  picture.assign(64, 0x33);
  DecodeParam_t second = Picture();
  ASSERT_EQ(decoder->Decode(second), 0);
  expected.push_back(VPU_CMD_BODA955_DEC_PIC);
  EXPECT_EQ(node->CommandTypes(), expected);
  pic_image[16] = bs + 64;
  EXPECT_EQ(node->Commands().back().stream, StreamOf(VPU_CMD_BODA955_DEC_PIC, pic_image));
  EXPECT_EQ(sim.DeviceMemory(bs, 64)[63], 0x33);
  uint32_t out_size = 0;
  EXPECT_EQ(sim.DmaBufMemory(output_fd, &out_size)[0], 0xA7);

  ASSERT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(node->CommandTypes().back(), VPU_CMD_BODA955_DESTROY);
  EXPECT_EQ(node->Commands().back().stream, StreamOf(VPU_CMD_BODA955_DESTROY, {0, work}));
  EXPECT_EQ(sim.InstanceOf(device->GetVpuFd()), -1);
  EXPECT_TRUE(sim.SourceBuffers(kNode, 0).empty());
  const size_t sent = node->Commands().size();
  EXPECT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(node->Commands().size(), sent);
  // A new instance on the same object replaces the buffers instead of
  // piling them up.
  const uint64_t in_use = sim.UsedBytes(kNode, true);
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  ASSERT_EQ(decoder->Decode(first), 0);
  EXPECT_EQ(sim.UsedBytes(kNode, true), in_use);
  EXPECT_EQ(decoder->Destroy(), 0);
  decoder.reset();
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
}

// The output kind and the pool bit follow use_output_pool; the chroma bits
// and the table's plane addresses follow the format.
TEST_F(Boda955Session, FormatsAndOutputPool) {
  struct Case {
    CodecPixFmt format;
    uint8_t pool;
    uint32_t chroma;
    uint32_t cb, cr;  // offsets from Y; ~0u: 0
  } cases[] = {
      {CODEC_PIX_FMT_NV12, 0, 0x8004, kLuma, ~0u},
      {CODEC_PIX_FMT_NV21, 1, 0x800C, kLuma, ~0u},
      {CODEC_PIX_FMT_I420, 1, 0x8000, kLuma, kLuma + kLuma / 4},
      {CODEC_PIX_FMT_YV12, 0, 0x8000, kLuma + kLuma / 4, kLuma},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto fresh = std::make_unique<Boda955Decoder>(device);
    ASSERT_EQ(fresh->CreateDecoder(Init(0, c.format, c.pool)), 0);
    const size_t before = node->Commands().size();
    DecodeParam_t param = Picture();
    ASSERT_EQ(fresh->Decode(param), 0);
    const SimCommand& seq = node->Commands()[before];
    EXPECT_EQ(Written(seq, 0x188), c.pool != 0 ? 2u : 0u);
    EXPECT_EQ(Written(seq, 0x110), c.chroma);
    const SimCommand& pic = node->Commands().back();
    EXPECT_EQ(Written(pic, 0x110), c.chroma);
    EXPECT_EQ(pic.refs[1].kind, static_cast<uint32_t>(c.pool != 0 ? VPU_REF_DEC_OUTPUT_B : VPU_REF_DEC_OUTPUT_A));
    std::vector<uint8_t> frames = CoreOrder(Common(0xB9800, 376), 376);
    const uint32_t y = BigEndianAt(frames, 0);
    EXPECT_EQ(BigEndianAt(frames, 4), y + c.cb);
    EXPECT_EQ(BigEndianAt(frames, 8), c.cr == ~0u ? 0u : y + c.cr);
    EXPECT_EQ(fresh->Destroy(), 0);
  }
}

// 31 frame buffers: the last entry of the 372-byte and the 124-byte table
// ends in the middle of an 8-byte group; it reaches the core whole, and the
// swap writes nothing past its table.
TEST_F(Boda955Session, LastTableEntryReachesTheCore) {
  script.fb_count = 31;
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  DecodeParam_t param = Picture();
  ASSERT_EQ(decoder->Decode(param), 0);
  auto made = Buffers();
  ASSERT_EQ(made.size(), 3u + 31 + 31 + 1);
  std::vector<uint8_t> frames = CoreOrder(Common(0xB9800, 376), 376);
  std::vector<uint8_t> motion = CoreOrder(Common(0xB9980, 128), 128);
  const uint32_t y30 = made[3 + 30].dev_addr;
  EXPECT_EQ(BigEndianAt(frames, 360), y30);
  EXPECT_EQ(BigEndianAt(frames, 364), y30 + kLuma);
  EXPECT_EQ(BigEndianAt(frames, 368), 0u);
  EXPECT_EQ(BigEndianAt(frames, 372), 0u);
  EXPECT_EQ(BigEndianAt(motion, 120), made[3 + 31 + 30].dev_addr);
  EXPECT_EQ(BigEndianAt(motion, 124), 0u);
  // Nothing between the frame table's padding and the motion table.
  const uint8_t* gap = Common(0xB9978, 8);
  EXPECT_TRUE(std::all_of(gap, gap + 8, [](uint8_t b) { return b == 0; }));
}

TEST(Boda955DataSwap, ReversesWholeGroupsOnly) {
  std::vector<uint8_t> bytes(24);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i);
  Boda955Decoder::Boda955DataSwap(bytes.data(), 12);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7,  6,  5,  4,  3,  2,  1,  0,  11, 10, 9,  8,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}));
  std::vector<uint8_t> kept = bytes;
  Boda955Decoder::Boda955DataSwap(bytes.data(), 0);
  Boda955Decoder::Boda955DataSwap(bytes.data(), -8);
  EXPECT_EQ(bytes, kept);
}

// The secondary-memory layout, with the two layouts of a 1920 x 1088 picture.
TEST_F(Boda955Session, SecondaryMemoryLayout) {
  struct Case {
    uint32_t codec, profile, width;
    std::vector<uint64_t> layout;
  } cases[] = {
      {0, 66, 1920, {0x20000, 0x24380, 0x27F80, 0x26180, 0, 0}},
      {0, 77, 1920, {0x20000, 0x24380, 0x29D80, 0x26180, 0, 0}},
      {1, 2, 1920, {0x20000, 0x21E00, 0x2D200, 0x25A00, 0x35900, 0x34A00}},
      {2, 0, 1920, {0x20000, 0x20000, 0x21E00, 0x20000, 0, 0}},
      {7, 0, 1928, {0x20000, 0x20F80, 0x24C00, 0x22DC0, 0, 0}},  // area 1 counts 124 columns, not 121
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    Boda955Decoder fresh(device);
    ASSERT_EQ(fresh.CreateDecoder(Init(c.codec)), 0);
    BODA955_GET_DEC_SEQ_STRUCT_U seq{};
    seq.words[BODA955_GET_DEC_SEQ_STRUCT_U::kPicSizeWord] = (c.width << 16) | 1088;
    seq.words[BODA955_GET_DEC_SEQ_STRUCT_U::kProfileWord] = c.profile;
    Boda955Decoder::SecAxiInfo layout{};
    EXPECT_TRUE(fresh.ConfigSexAxiCoda(seq, layout));
    EXPECT_EQ((std::vector<uint64_t>{layout.area1_start, layout.area2_start, layout.area4_start, layout.area3_start,
                                     layout.area5_end, layout.area5_start}),
              c.layout);
    EXPECT_EQ(fresh.Destroy(), 0);
  }
}

// Refused creation parameters: 3, the message, and nothing opened.
TEST_F(Boda955Session, CreationRefusesBadParameters) {
  struct Case {
    uint32_t codec;
    CodecPixFmt format;
    const char* message;
  } cases[] = {
      {8, CODEC_PIX_FMT_NV12, "unsupport CodecType:8"},         {10, CODEC_PIX_FMT_NV12, "unsupport CodecType:10"},
      {12, CODEC_PIX_FMT_NV12, "unsupport CodecType:12"},       {0, CODEC_PIX_FMT_NONE, "unsupport CodecPixFmt:0"},
      {0, CODEC_PIX_FMT_I420_DEEP1, "unsupport CodecPixFmt:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture::Get().Clear();
    EXPECT_EQ(decoder->CreateDecoder(Init(c.codec, c.format)), 3);
    EXPECT_TRUE(LogCapture::Get().Saw(c.message));
  }
  EXPECT_TRUE(Buffers().empty());
  EXPECT_TRUE(sim.IoctlsOf(VDI_IOCTL_OPEN_INSTANCE_ID).empty());
}

// Input sizes: exactly the bitstream buffer is accepted, one byte more is not.
TEST_F(Boda955Session, InputSizeLimit) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  picture.assign(0xA00001, 1);
  DecodeParam_t param = Picture();
  LogCapture::Get().Clear();
  EXPECT_EQ(decoder->Decode(param), 17);
  EXPECT_TRUE(LogCapture::Get().Saw("kStreamBufSize:10485760 input_size:10485761"));
  param.input.len = 0xA00000;
  EXPECT_EQ(decoder->Decode(param), 0);
  // Pictures without an output, or before creation, are refused, not read.
  param.output = nullptr;
  EXPECT_EQ(decoder->Decode(param), 3);
  Boda955Decoder idle(device);
  param.output = &output;
  EXPECT_EQ(idle.Decode(param), 13);
}

// Failures injected at each request: the code and the log line; the decoder
// then decodes again, and its destruction leaves nothing behind.
TEST_F(Boda955Session, InjectedFailures) {
  enum Stage { kCreate, kDecode };
  struct Case {
    const char* name;
    Stage stage;
    SimCall call;
    unsigned long request;  // ioctls only; 0 with kPoll: a time-out
    int after;              // matching calls to let through first
    int code;
    const char* message;
  } cases[] = {
      {"bitstream buffer", kCreate, SimCall::kIoctl, VDI_IOCTL_EXPORT_DMA_BUFFER, 0, 15, "CreateDecodingMemory failed"},
      {"work buffer", kCreate, SimCall::kIoctl, VDI_IOCTL_ALLOC_DMA_BUFFER, 0, 15,
       "buffer failed memtype:1 attribute:1"},
      {"result buffer", kCreate, SimCall::kIoctl, VDI_IOCTL_EXPORT_DMA_BUFFER, 1, 15,
       "buffer failed memtype:4 attribute:12"},
      {"instance index", kCreate, SimCall::kIoctl, VDI_IOCTL_OPEN_INSTANCE_ID, 0, 17, "get instance index failed"},
      {"register read", kCreate, SimCall::kIoctl, VDI_IOCTL_EXEC_SYNC_CMD, 0, 1, ""},
      {"bitstream fence", kDecode, SimCall::kPoll, 0, 0, 17, "fence_wait failed fd:"},
      {"sequence command", kDecode, SimCall::kIoctl, VDI_IOCTL_SEND_ASYNC_CMD, 0, 1,
       "InitSequence Failed, error code = 1"},
      {"result fence", kDecode, SimCall::kPoll, 0, 1, 1, "fence_wait failed\n"},
      {"common memory", kDecode, SimCall::kIoctl, VDI_IOCTL_GET_COMMON_MEMORY, 0, 17, "GetCommonMemory failed"},
      {"common mapping", kDecode, SimCall::kMmap, 0, 0, 17, "[VDI] fail to map common memory phyaddr=0x"},
      {"frame buffer", kDecode, SimCall::kIoctl, VDI_IOCTL_ALLOC_DMA_BUFFER, 1, 17, "ConfigSrcBuffer error"},
      {"motion buffer", kDecode, SimCall::kIoctl, VDI_IOCTL_ALLOC_DMA_BUFFER, 4, 17, "CreateBufferResource failed"},
      {"slice buffer", kDecode, SimCall::kIoctl, VDI_IOCTL_ALLOC_DMA_BUFFER, 6, 17,
       "m_slice_buffer CreateBufferResource error"},
      {"registration", kDecode, SimCall::kIoctl, VDI_IOCTL_EXEC_SYNC_CMD, 0, 15,
       "MEMORY_ACCESS_VIOLATION:0 or GenerateSendCmd failed"},
      {"picture command", kDecode, SimCall::kIoctl, VDI_IOCTL_SEND_ASYNC_CMD, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::Get().Clear();
    auto fresh = std::make_unique<Boda955Decoder>(device);
    auto inject = [&] {
      if (c.call == SimCall::kPoll && c.after == 0)
        sim.InjectPollTimeout();
      else
        sim.InjectError(c.call, EIO, 1, c.request, c.after);
    };
    int code;
    if (c.stage == kCreate) {
      inject();
      code = fresh->CreateDecoder(Init());
    } else {
      ASSERT_EQ(fresh->CreateDecoder(Init()), 0);
      inject();
      DecodeParam_t param = Picture();
      code = fresh->Decode(param);
      // The decoder stays usable.
      DecodeParam_t again = Picture();
      EXPECT_EQ(fresh->Decode(again), 0);
    }
    EXPECT_EQ(code, c.code);
    if (*c.message != '\0') {
      EXPECT_TRUE(LogCapture::Get().Saw(c.message));
    }
    fresh->Destroy();
    fresh.reset();
    EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
    EXPECT_EQ(CommonMappingsLeft(), 0);
    EXPECT_EQ(sim.InstanceOf(device->GetVpuFd()), -1);
  }
}

// The core reports a memory access violation at the registration: 15, and
// the next picture runs the set-up again without piling up frame buffers.
TEST_F(Boda955Session, RegistrationViolation) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  script.registration_status = 1u << 31;
  LogCapture::Get().Clear();
  DecodeParam_t param = Picture();
  EXPECT_EQ(decoder->Decode(param), 15);
  EXPECT_TRUE(LogCapture::Get().Saw("MEMORY_ACCESS_VIOLATION:1 or GenerateSendCmd failed"));
  const uint64_t after_failure = sim.UsedBytes(kNode, true);
  script.registration_status = 0;
  EXPECT_EQ(decoder->Decode(param), 0);
  EXPECT_EQ(CommandsOf(VPU_CMD_BODA955_INIT_SEQ).size(), 2u);
  // The first set-up's frame buffers stay registered with the instance, so
  // they stay alive; the slice buffer is replaced.
  EXPECT_EQ(sim.UsedBytes(kNode, true), after_failure + 3 * (kFrameSize + kMotionSize));
  EXPECT_EQ(sim.SourceBuffers(kNode, 0).size(), 6u);
  EXPECT_EQ(decoder->Destroy(), 0);
}

}  // namespace
