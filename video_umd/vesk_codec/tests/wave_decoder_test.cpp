// Scripted sessions of the WAVE517 and WAVE511 decoders on a simulated node:
// the command streams sent (compared word for word with the streams of the
// expected register images), the buffer set, the registration groups, one
// picture command per Decode with its references, and a Destroy that leaves
// no buffer and no instance behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_interaction.h"
#include "log_capture.h"
#include "render_command.h"
#include "sim_decoder_node.h"
#include "sim_vpu.h"
#include "wave5_decoders.h"

namespace {

using vesk_sim::SimCall;
using vesk_sim::SimCommand;

constexpr char kNode[] = "/dev/vpu0";
constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 128;
constexpr uint32_t kFbCount = 9;  // two registration groups
constexpr uint32_t kExtraFb = 2;

struct Core {
  const char* name;
  const WaveCoreTraits* traits;
};

// What the core reports for the sequence; the success word is the test's.
struct SeqResult {
  uint32_t success = 1;
};

class WaveDecoderSession : public ::testing::TestWithParam<Core> {
 protected:
  void SetUp() override {
    vesk_sim::NodeConfig config;
    config.product_id = GetParam().traits->product_id;
    sim.AddNode(kNode, config);
    node = std::make_unique<vesk_sim::SimDecoderNode>(sim, SimWaveDecoderLayout(), 1024);
    node->Core().on_command = [this](SimRegisterCore& core, uint32_t) {
      core.Poke(0x124, 0x88);  // 8-bit luma and chroma
      core.Poke(0x138, kFbCount);
      core.Poke(0x13C, kExtraFb);
      core.Poke(0x14C, (kWidth << 16) | kHeight);
      core.Poke(0x1B0, 0x1000);
      core.Poke(0x1B4, 0x800);
      core.Poke(0x1DC, seq.success);
      core.Poke(0x70, 0);
    };
    device = std::make_shared<VpuDeviceInteraction>(kNode);
    ASSERT_TRUE(device->VpuDeviceInit());
    decoder = MakeDecoder();
    output_fd = sim.CreateDmaBuf(kWidth * kHeight * 3 / 2);
    output.dmabuf_fd = output_fd;
    output.size = kWidth * kHeight * 3 / 2;
    picture.assign(100, 0x5A);
  }

  void TearDown() override {
    decoder.reset();
    if (output.buffer != nullptr) {
      device->DestroyDmaBuffer(*output.buffer);
      free(output.buffer);
    }
    device->VpuDeviceDeinit();
  }

  std::unique_ptr<WaveCoreDecoder> MakeDecoder() {
    if (GetParam().traits == &kWave517Traits) return std::make_unique<Wave517Decoder>(device);
    return std::make_unique<Wave511Decoder>(device);
  }

  const WaveCoreTraits& T() const { return *GetParam().traits; }
  bool Is517() const { return GetParam().traits == &kWave517Traits; }

  DecodeParam_t Picture() {
    DecodeParam_t param{};
    param.input = {picture.data(), static_cast<uint32_t>(picture.size()), 0};
    param.output = &output;
    return param;
  }

  InitialParam_t Init(uint8_t use_output_pool = 1, CodecPixFmt format = CODEC_PIX_FMT_NV12) {
    return InitialParam_t{0, format, 0, use_output_pool};
  }

  // Sizes and device addresses of the buffers exported so far, in order.
  std::vector<std::pair<uint32_t, uint32_t>> Exports() {
    std::vector<std::pair<uint32_t, uint32_t>> made;
    for (const auto& r : sim.IoctlsOf(VDI_IOCTL_EXPORT_DMA_BUFFER))
      if (r.result == 0)
        made.emplace_back(vesk_sim::U32At(r.out, 32), static_cast<uint32_t>(vesk_sim::U64At(r.out, 24)));
    return made;
  }

  // The stream the library must send for image as command type.
  std::vector<uint32_t> StreamOf(int type, std::vector<uint32_t> image, int instance = 0) {
    std::vector<uint32_t> stream(1024, 0);
    std::vector<uint8_t> patches(1024, 0);
    cmd_layer_info_msg info{static_cast<uint32_t>(type), CODEC_AVC_DEC, static_cast<uint32_t>(instance),
                            T().product_id};
    cmd_layer_buffer_msg buf{};
    buf.param = image.data();
    buf.param_size = static_cast<uint32_t>(image.size());
    buf.cmd_buffer = stream.data();
    buf.cmd_buffer_size = 1024;
    buf.patch_buffer = reinterpret_cast<cmd_layer_patch_entry*>(patches.data());
    buf.patch_buffer_size = 1024;
    EXPECT_TRUE(generate_render_cmd(info, &buf));
    stream.resize(buf.cmd_current_location);
    return stream;
  }

  // The dma-buf descriptor of the exported buffer at dev_addr.
  int FdOfExport(uint32_t dev_addr) {
    for (const auto& r : sim.IoctlsOf(VDI_IOCTL_EXPORT_DMA_BUFFER))
      if (r.result == 0 && static_cast<uint32_t>(vesk_sim::U64At(r.out, 24)) == dev_addr)
        return static_cast<int>(vesk_sim::U32At(r.out, 36));
    return -1;
  }

  std::vector<SimCommand> CommandsOf(int type) {
    std::vector<SimCommand> found;
    for (const auto& c : node->Commands())
      if (c.cmd_type == type) found.push_back(c);
    return found;
  }

  // Fails the (after + 1)-th next request of this kind; 0: a poll time-out.
  void InjectAfter(unsigned long request, int after) {
    if (request == 0)
      sim.InjectPollTimeout();
    else
      sim.InjectError(SimCall::kIoctl, EIO, 1, request, after);
  }

  vesk_sim::SimVpu sim;
  std::unique_ptr<vesk_sim::SimDecoderNode> node;
  std::shared_ptr<VpuDeviceInteraction> device;
  std::unique_ptr<WaveCoreDecoder> decoder;
  _VPUResource output;
  int output_fd = -1;
  std::vector<uint8_t> picture;
  SeqResult seq;
};

TEST_P(WaveDecoderSession, CreateDecodeDestroy) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  auto made = Exports();
  ASSERT_EQ(made.size(), 9u);  // work, four VA-parameter and four result buffers
  EXPECT_EQ(made[0].first, 0x200000u);
  for (int i = 1; i <= 4; i++) EXPECT_EQ(made[i].first, 0x200000u);
  for (int i = 5; i <= 8; i++) EXPECT_EQ(made[i].first, 1024u);
  const uint32_t work = made[0].second;
  const uint32_t vaparam0 = made[1].second;

  // Creation: the exact image of the core.
  std::vector<uint32_t> create(T().create_words, 0);
  create[0] = work;
  create[1] = 0x200000;
  create[4] = 15;
  create[6] = 3;
  create[T().create_flag_word] = 1;
  ASSERT_EQ(node->CommandTypes(), std::vector<int>{T().create_cmd});
  EXPECT_EQ(node->Commands()[0].stream, StreamOf(T().create_cmd, create));

  DecodeParam_t first = Picture();
  ASSERT_EQ(decoder->Decode(first), 0);
  made = Exports();
  // Init buffer, task buffer, then 9 of each frame-buffer kind, 4 bitstream
  // and extra + 4 linear buffers.
  const uint32_t init_size = Is517() ? 100u : 128u;
  ASSERT_EQ(made.size(), 9u + 2 + 4 * kFbCount + 4 + kExtraFb + 4);
  EXPECT_EQ(made[9].first, init_size);
  EXPECT_EQ(made[10].first, 3u * 0x1000 + 4 * 0x800);
  EXPECT_EQ(made[11].first, 256u * 128 * 3 / 2);               // compressed, NV12 layout
  EXPECT_EQ(made[11 + kFbCount].first, 4096u + 4096);          // luma table 256*128/32 -> 4096
  EXPECT_EQ(made[11 + 4 * kFbCount].first, kWidth * kHeight);  // bitstream
  EXPECT_EQ(made.back().first, 256u * 128 * 3 / 2);            // linear
  const uint32_t init = made[9].second;
  const uint32_t bitstream0 = made[11 + 4 * kFbCount].second;
  const uint32_t linear0 = made[11 + 4 * kFbCount + 4].second;

  std::vector<int> expected_types = {T().create_cmd, T().init_seq_cmd, T().set_fb_cmd,
                                     T().set_fb_cmd, T().set_fb_cmd,   T().dec_pic_cmd};
  ASSERT_EQ(node->CommandTypes(), expected_types);

  // Sequence initialisation: asynchronous, with the result-reading stream in
  // the first result buffer, within its 1024 bytes.
  const SimCommand& seq_cmd = node->Commands()[1];
  std::vector<uint32_t> seq_image = {1, init, init + (Is517() ? 112u : 128u), 0x80000001, 0, 0, 0, 0, 0};
  EXPECT_EQ(seq_cmd.stream, StreamOf(T().init_seq_cmd, seq_image));
  ASSERT_EQ(seq_cmd.refs.size(), 1u);
  EXPECT_EQ(seq_cmd.refs[0].kind, static_cast<uint32_t>(VPU_REF_BITSTREAM));
  std::vector<uint32_t> query(52, 0);
  query[0] = 2;
  EXPECT_EQ(seq_cmd.result_stream, StreamOf(T().query_cmd, query));
  EXPECT_LE(seq_cmd.result_stream.size() * 4, 1024u);
  EXPECT_GE(seq_cmd.result_fd, 0);
  // The init buffer is gone again once the sequence is set up.
  EXPECT_EQ(sim.DeviceMemory(init, 1), nullptr);

  // Registration: nine compressed buffers in groups of 8 and 1, then one
  // group of linear buffers.
  std::vector<SimCommand> groups = CommandsOf(T().set_fb_cmd);
  auto word = [&](const SimCommand& c, uint32_t offset) {
    // The value of the first "wv2r" of offset in the stream.
    for (size_t i = 0; i + 3 < c.stream.size(); i += 4)
      if (c.stream[i] == VPU_INSTR_WV2R && c.stream[i + 1] == offset) return c.stream[i + 2];
    return 0xDEADBEEFu;
  };
  EXPECT_EQ(word(groups[0], 0x104), 1u << 3);
  EXPECT_EQ(word(groups[0], 0x120), 7u);
  EXPECT_EQ(word(groups[1], 0x104), 1u << 4);
  EXPECT_EQ(word(groups[1], 0x120), 8u | (8u << 8));
  EXPECT_EQ(word(groups[1], 0x134 + 16), 0u);  // slot 1 of the last group is empty
  EXPECT_EQ(word(groups[2], 0x104), (1u << 3) | (1u << 4));
  EXPECT_EQ(word(groups[2], 0x118), 256u | (1u << 16) | (1u << 23) | (1u << 28));
  EXPECT_EQ(word(groups[2], 0x134), linear0);
  EXPECT_EQ(word(groups[2], 0x138), linear0 + 256 * 128);
  // The linear buffers are the driver's sources, keyed by slot.
  auto sources = sim.SourceBuffers(kNode, 0);
  ASSERT_EQ(sources.size(), kExtraFb + 4);
  EXPECT_EQ(sources[0].key, 0);
  EXPECT_EQ(static_cast<uint32_t>(sources[0].buffer.dev_addr), linear0);

  // The picture: its image and its three references.
  const SimCommand& pic = node->Commands().back();
  std::vector<uint32_t> pic_image(T().pic_words, 0);
  pic_image[1] = bitstream0;
  pic_image[2] = bitstream0 + 112;
  pic_image[3] = 0x80000001;
  pic_image[5] = 0x000D0000;
  pic_image[T().pic_flag_word] = 1;
  EXPECT_EQ(pic.stream, StreamOf(T().dec_pic_cmd, pic_image));
  ASSERT_EQ(pic.refs.size(), 3u);
  EXPECT_EQ(pic.refs[0].kind, static_cast<uint32_t>(VPU_REF_BITSTREAM));
  EXPECT_EQ(pic.refs[1].kind, static_cast<uint32_t>(VPU_REF_BITSTREAM));
  EXPECT_EQ(pic.refs[2].kind, static_cast<uint32_t>(VPU_REF_DEC_OUTPUT_B));
  EXPECT_EQ(pic.refs[2].fd, output_fd);
  EXPECT_NE(vaparam0, 0u);
  EXPECT_EQ(pic.result_fd, -1);

  // A second picture is one picture command in the next ring slot; the
  // driver copies the source it names into the output.
  sim.DeviceMemory(linear0, 1)[0] = 0xA7;
  node->SetDisplayIndex(0);
  DecodeParam_t second = Picture();
  ASSERT_EQ(decoder->Decode(second), 0);
  expected_types.push_back(T().dec_pic_cmd);
  EXPECT_EQ(node->CommandTypes(), expected_types);
  pic_image[1] = made[12 + 4 * kFbCount].second;
  pic_image[2] = pic_image[1] + 112;
  EXPECT_EQ(node->Commands().back().stream, StreamOf(T().dec_pic_cmd, pic_image));
  uint32_t out_size = 0;
  EXPECT_EQ(sim.DmaBufMemory(output_fd, &out_size)[0], 0xA7);

  ASSERT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(node->CommandTypes().back(), T().destroy_cmd);
  EXPECT_EQ(node->Commands().back().stream, StreamOf(T().destroy_cmd, {0, 0}));
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
  EXPECT_EQ(sim.InstanceOf(device->GetVpuFd()), -1);
  // Nothing left to destroy: no command, success.
  const size_t sent = node->Commands().size();
  EXPECT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(node->Commands().size(), sent);
}

// WAVE517 with the small output pool: each picture first points a linear
// slot at the caller's buffer, and the core writes into it itself.
TEST_P(WaveDecoderSession, SmallPoolUpdatesTheOutputSlot) {
  if (!Is517()) GTEST_SKIP() << "WAVE511 has no frame-buffer update";
  ASSERT_EQ(decoder->CreateDecoder(Init(0)), 0);
  DecodeParam_t param = Picture();
  ASSERT_EQ(decoder->Decode(param), 0);
  ASSERT_EQ(decoder->Decode(param), 0);
  auto updates = CommandsOf(VPU_CMD_WAVE517_UPDATE_FB);
  ASSERT_EQ(updates.size(), 2u);
  ASSERT_NE(output.buffer, nullptr);
  const uint32_t out = static_cast<uint32_t>(output.buffer->dev_addr);
  std::vector<uint32_t> image(14, 0);
  image[0] = 1;
  image[1] = 256u << 16;
  image[2] = (kWidth << 16) | kHeight;
  image[3] = 0x00FF01FF;  // slot 1 for the second picture
  image[4] = out;
  image[5] = out + kWidth * kHeight;
  EXPECT_EQ(updates[1].stream, StreamOf(VPU_CMD_WAVE517_UPDATE_FB, image));
  EXPECT_EQ(node->Commands().back().refs[2].kind, static_cast<uint32_t>(VPU_REF_DEC_OUTPUT_CORE));
  EXPECT_TRUE(sim.SourceBuffers(kNode, 0).empty());
}

// Formats the plane layout cannot size are refused at creation, before an
// instance is opened; nothing is thrown.
TEST_P(WaveDecoderSession, CreationRefusesBadParameters) {
  struct Case {
    uint32_t codec;
    uint32_t format;
    const char* message;
  } cases[] = {
      {1, CODEC_PIX_FMT_NV12, "invalid codec_type:1"},
      {16, CODEC_PIX_FMT_NV12, "invalid codec_type:16"},
      {0, CODEC_PIX_FMT_NONE, "invalid pixel_format:0"},
      {0, CODEC_PIX_FMT_YV12, "invalid pixel_format:4"},
      {12, CODEC_PIX_FMT_I420_DEEP3, "invalid pixel_format:7"},
      {0, CODEC_PIX_FMT_NV12_DEEP3, "invalid pixel_format:11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture::Get().Clear();
    auto fresh = MakeDecoder();
    EXPECT_EQ(fresh->CreateDecoder(InitialParam_t{c.codec, static_cast<CodecPixFmt>(c.format), 0, 1}), 3);
    EXPECT_TRUE(LogCapture::Get().Saw(c.message));
    EXPECT_TRUE(LogCapture::Get().Saw("CreateInstace Failed, error code = 3"));
  }
  EXPECT_TRUE(sim.IoctlsOf(VDI_IOCTL_OPEN_INSTANCE_ID).empty());
}

// Failures injected at each request: the code, the log line, and what the
// decoder holds afterwards.
TEST_P(WaveDecoderSession, InjectedFailures) {
  struct Case {
    const char* name;
    bool at_create;
    unsigned long request;  // 0: a poll time-out
    int after;              // requests of that kind to let through first
    int code;
    const char* message;
  } cases[] = {
      {"work buffer", true, VDI_IOCTL_EXPORT_DMA_BUFFER, 0, 17, "alloc work buffer falied"},
      {"result buffer", true, VDI_IOCTL_EXPORT_DMA_BUFFER, 5, 17, "alloc result buffer falied"},
      {"instance index", true, VDI_IOCTL_OPEN_INSTANCE_ID, 0, 17, "get instance id failed"},
      {"creation", true, VDI_IOCTL_EXEC_SYNC_CMD, 0, 1, "CreateInstace Failed, error code = 1"},
      {"init buffer", false, VDI_IOCTL_EXPORT_DMA_BUFFER, 0, 17, "Alloc init buffer failed, buf_size="},
      {"sequence command", false, VDI_IOCTL_SEND_ASYNC_CMD, 0, 1, "InitSeq failed"},
      {"result fence", false, 0, 0, 1, "sync error"},
      {"task buffer", false, VDI_IOCTL_EXPORT_DMA_BUFFER, 1, 17, "Alloc task buffer failed"},
      {"registration", false, VDI_IOCTL_EXEC_SYNC_CMD, 0, 1, "Set FBC FrameBuffer Failed, error code = 1"},
      {"second group", false, VDI_IOCTL_EXEC_SYNC_CMD, 1, 1, "Set FBC FrameBuffer Failed, error code = 1"},
      {"picture command", false, VDI_IOCTL_SEND_ASYNC_CMD, 1, 1, "DecodeOneFrame Failed, error code = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::Get().Clear();
    auto fresh = MakeDecoder();
    int code;
    if (c.at_create) {
      InjectAfter(c.request, c.after);
      code = fresh->CreateDecoder(Init());
    } else {
      ASSERT_EQ(fresh->CreateDecoder(Init()), 0);
      const uint64_t held = sim.UsedBytes(kNode, true);
      InjectAfter(c.request, c.after);
      DecodeParam_t param = Picture();
      code = fresh->Decode(param);
      if (c.after == 0 && c.request != VDI_IOCTL_EXEC_SYNC_CMD && std::string(c.name) != "picture command") {
        EXPECT_EQ(sim.UsedBytes(kNode, true), held) << "the init buffer outlived the failed set-up";
      }
      // The decoder stays usable: the next picture runs the set-up again.
      DecodeParam_t again = Picture();
      EXPECT_EQ(fresh->Decode(again), 0);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(LogCapture::Get().Saw(c.message));
    EXPECT_EQ(fresh->Destroy(), 0);
  }
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
}

// A sequence the core reports as failed: 24 inside, 1 out of Decode, the init
// buffer released, and the next Decode sends the initialisation again.
TEST_P(WaveDecoderSession, FailedSequenceReleasesTheInitBuffer) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  const uint64_t held = sim.UsedBytes(kNode, true);
  seq.success = 0;
  LogCapture::Get().Clear();
  DecodeParam_t param = Picture();
  EXPECT_EQ(decoder->Decode(param), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("get result error"));
  EXPECT_TRUE(LogCapture::Get().Saw("InitSequence Failed, error code = 1"));
  EXPECT_EQ(sim.UsedBytes(kNode, true), held);
  seq.success = 1;
  EXPECT_EQ(decoder->Decode(param), 0);
  EXPECT_EQ(CommandsOf(T().init_seq_cmd).size(), 2u);
  EXPECT_EQ(decoder->Destroy(), 0);
}

// A refused destruction releases nothing; a later one finishes the job.
TEST_P(WaveDecoderSession, RefusedDestroyKeepsEverything) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  const uint64_t held = sim.UsedBytes(kNode, true);
  sim.InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_EXEC_SYNC_CMD);
  LogCapture::Get().Clear();
  EXPECT_EQ(decoder->Destroy(), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("DestroyInstance failed"));
  EXPECT_EQ(sim.UsedBytes(kNode, true), held);
  EXPECT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
}

// WAVE511 reads whole 32-byte granules: a 100-byte picture is 96 bytes and
// one block of the last 4 bytes with 28 zeros, over whatever was there.
TEST_P(WaveDecoderSession, InputGranules) {
  ASSERT_EQ(decoder->CreateDecoder(Init()), 0);
  DecodeParam_t param = Picture();
  ASSERT_EQ(decoder->Decode(param), 0);
  const uint32_t slot1 = Exports()[12 + 4 * kFbCount].second;
  uint8_t* memory = sim.DeviceMemory(slot1, kWidth * kHeight);
  ASSERT_NE(memory, nullptr);
  std::fill(memory, memory + 256, 0xEE);
  ASSERT_EQ(decoder->Decode(param), 0);
  EXPECT_EQ(memory[99], 0x5A);
  EXPECT_EQ(memory[100], Is517() ? 0xEE : 0x00);
  EXPECT_EQ(memory[127], Is517() ? 0xEE : 0x00);
  EXPECT_EQ(memory[128], 0xEE);
}

// Dumps never follow a link nor overwrite a file, and are private; the
// variable is read through the secure lookup.
TEST_P(WaveDecoderSession, DebugDumpsCreateOwnFiles) {
  char folder[] = "/tmp/vesk_dump_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string target = dir + "/target";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), (dir + "/cinst_0.bin").c_str()), 0);
  ASSERT_EQ(setenv("VESK_CV_DEBUG_DUMP_FOLDER", folder, 1), 0);
  auto dumping = MakeDecoder();
  unsetenv("VESK_CV_DEBUG_DUMP_FOLDER");
  ASSERT_EQ(dumping->CreateDecoder(Init()), 0);
  std::string kept;
  std::ifstream(target) >> kept;
  EXPECT_EQ(kept, "keep");
  DecodeParam_t param = Picture();
  ASSERT_EQ(dumping->Decode(param), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/decpic_0_0.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(T().pic_words * 4));

  // The working-directory dump: a new file per call, refused over a link.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  ASSERT_EQ(symlink(target.c_str(), "bitstream1"), 0);
  EXPECT_EQ(dumping->DebugDumpFile(picture.data(), 4, 1), 1);
  EXPECT_EQ(dumping->DebugDumpFile(picture.data(), 4, 1), 0);
  EXPECT_EQ(stat("bitstream0", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chdir(cwd), 0);
  std::ifstream(target) >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_EQ(dumping->Destroy(), 0);
  std::string cleanup = "rm -rf " + dir;
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// WAVE517 in VA-parameter mode: the caller's parameter block goes with each
// picture, no linear buffers are made, and the picture names the caller's
// output planes itself.
TEST_P(WaveDecoderSession, VaParameterMode) {
  if (!Is517()) GTEST_SKIP() << "WAVE511 ignores VA-parameter mode";
  ASSERT_EQ(decoder->CreateDecoder(InitialParam_t{0, CODEC_PIX_FMT_NV12, 1, 1}), 0);
  auto made = Exports();
  const uint32_t work = made[0].second;
  const uint32_t vaparam0 = made[1].second;
  std::vector<uint32_t> create(12, 0);
  create[0] = work;
  create[1] = 0x200000;
  create[4] = 15;
  create[6] = 3;
  create[8] = 1;  // the input mode
  create[9] = 1;
  EXPECT_EQ(node->Commands()[0].stream, StreamOf(T().create_cmd, create));

  std::vector<uint8_t> block(64, 0x11);
  DecodeParam_t param = Picture();
  param.vaparam = {block.data(), static_cast<uint32_t>(block.size())};
  param.render_target = 7;
  output.offset[0] = 0;
  output.offset[1] = kWidth * kHeight;
  output.offset[2] = kWidth * kHeight * 5 / 4;

  // Each field of the picture is checked, the slice count last.
  param.slice_num = 0;
  LogCapture::Get().Clear();
  EXPECT_EQ(decoder->Decode(param), 3);
  EXPECT_TRUE(LogCapture::Get().Saw("invalid slice num:0"));
  EXPECT_EQ(node->Commands().size(), 1u);
  param.slice_num = 2;
  ASSERT_EQ(decoder->Decode(param), 0);

  // No init buffer and no linear buffers: work, four VA-parameter and four
  // result buffers, the task buffer, 9 of each compressed kind, 4 bitstream.
  made = Exports();
  ASSERT_EQ(made.size(), 9u + 1 + 4 * kFbCount + 4);
  const uint32_t bitstream0 = made[10 + 4 * kFbCount].second;
  EXPECT_EQ(sim.DeviceMemory(vaparam0, 64)[63], 0x11);

  const SimCommand seq_cmd = CommandsOf(T().init_seq_cmd)[0];
  EXPECT_EQ(seq_cmd.stream, StreamOf(T().init_seq_cmd, {1, 0, 0, 0x80000001, vaparam0, 0, 0, 0, 0}));
  // The linear group describes slots without addresses.
  const SimCommand linear = CommandsOf(T().set_fb_cmd).back();
  for (size_t i = 0; i + 3 < linear.stream.size(); i += 4) {
    if (linear.stream[i] == VPU_INSTR_WV2R && linear.stream[i + 1] >= 0x134 && linear.stream[i + 1] < 0x1b4) {
      EXPECT_EQ(linear.stream[i + 2], 0u) << std::hex << linear.stream[i + 1];
    }
  }
  EXPECT_TRUE(sim.SourceBuffers(kNode, 0).empty());

  ASSERT_NE(output.buffer, nullptr);
  const uint32_t out = static_cast<uint32_t>(output.buffer->dev_addr);
  std::vector<uint32_t> pic_image(24, 0);
  pic_image[1] = bitstream0;
  pic_image[2] = bitstream0 + 112;
  pic_image[3] = 0x80000001;
  pic_image[5] = 0x000D0000;
  pic_image[14] = 1;
  pic_image[15] = vaparam0;
  pic_image[16] = 2;
  pic_image[17] = 7;
  pic_image[18] = out;
  pic_image[19] = out + kWidth * kHeight;
  pic_image[20] = out + kWidth * kHeight * 5 / 4;
  const SimCommand& pic = node->Commands().back();
  EXPECT_EQ(pic.stream, StreamOf(T().dec_pic_cmd, pic_image));
  ASSERT_EQ(pic.refs.size(), 3u);
  EXPECT_EQ(pic.refs[0].fd, FdOfExport(vaparam0));
  EXPECT_EQ(pic.refs[2].kind, static_cast<uint32_t>(VPU_REF_DEC_OUTPUT_B));
  EXPECT_EQ(pic.refs[2].fd, output_fd);
  EXPECT_EQ(decoder->Destroy(), 0);
}

// A creation the core refused leaves no instance to destroy: Destroy sends
// no destruction, and the driver refuses one sent anyway.
TEST_P(WaveDecoderSession, DestroyOfAnInstanceNeverCreated) {
  sim.InjectError(SimCall::kIoctl, EIO, 1, VDI_IOCTL_EXEC_SYNC_CMD);
  EXPECT_EQ(decoder->CreateDecoder(Init()), 1);
  EXPECT_TRUE(node->Commands().empty());
  LogCapture::Get().Clear();
  EXPECT_EQ(decoder->DestroyInstance(), 1);
  EXPECT_TRUE(LogCapture::Get().Saw("error"));
  ASSERT_EQ(node->DriverLog().size(), 1u);
  EXPECT_EQ(node->DriverLog()[0], "instance_id 0 not created status 0\n");
  ASSERT_EQ(node->CommandTypes(), std::vector<int>{T().destroy_cmd});
  EXPECT_FALSE(node->Commands()[0].run);

  EXPECT_EQ(decoder->Destroy(), 0);
  EXPECT_EQ(node->Commands().size(), 1u);
  EXPECT_EQ(sim.UsedBytes(kNode, true), 0u);
  EXPECT_EQ(sim.InstanceOf(device->GetVpuFd()), -1);
}

TEST_P(WaveDecoderSession, Capability) {
  CapabilityInfo_t info{};
  EXPECT_EQ(decoder->GetCapability(info), 0);
  EXPECT_EQ(info.max_width, 8192u);
  EXPECT_EQ(info.min_height, 128u);
  EXPECT_EQ(info.limit_b, 31u);
  EXPECT_EQ(info.feature_flags, Is517() ? 0x00010101u : 0x00010000u);
}

INSTANTIATE_TEST_SUITE_P(Cores, WaveDecoderSession,
                         ::testing::Values(Core{"Wave517", &kWave517Traits}, Core{"Wave511", &kWave511Traits}),
                         [](const ::testing::TestParamInfo<Core>& info) { return std::string(info.param.name); });

}  // namespace
