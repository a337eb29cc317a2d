/*
 * Checks the translation between parameter images and register streams for the WAVE, BODA955 and
 * simulator command families. The forward direction builds a stream of four-word instructions from
 * an image; the backward direction copies register values from a mirror into an image. Streams are
 * compared word for word, run on a simulated register core, or provoked into refusal, with
 * canaries behind the buffers to expose writes past their declared size. The log capture is shared
 * between tests, so a test that counts lines clears it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boda955/render_command_boda955.h"
#include "cmd_log_capture.h"
#include "render_command.h"
#include "sim_register_core.h"
#include "wave517/render_command_wave517.h"
#include "wave627/render_command_wave627.h"

namespace {

constexpr uint32_t kWave511 = VPU_PRODUCT_WAVE511;
constexpr uint32_t kWave517 = VPU_PRODUCT_WAVE517;
constexpr uint32_t kWave627 = VPU_PRODUCT_WAVE627;
constexpr uint32_t kWave677 = VPU_PRODUCT_WAVE677;
constexpr uint32_t kBoda955 = VPU_PRODUCT_BODA955;
constexpr uint32_t kIpcModel = VPU_PRODUCT_IPCMODEL;

constexpr uint32_t kWaitArgument = 0x03E8000A;  // 1000 loops of 10 ms
constexpr uint32_t kCanary = 0xDEADBEEF;

// The members follow the word order of the stream, so an instruction decodes by plain aggregate
// initialisation. Comparing vectors of instructions needs the equality operator.
struct Instruction {
  uint32_t op, offset, value, argument;
  bool operator==(const Instruction& other) const {
    return op == other.op && offset == other.offset && value == other.value && argument == other.argument;
  }
};

// Lets gtest print a mismatch as readable registers instead of raw bytes. The longest text is 48
// characters, so the 80-byte buffer cannot truncate it.
std::ostream& operator<<(std::ostream& out, const Instruction& in) {
  char text[80];
  std::snprintf(text, sizeof(text), "{0x%08x, 0x%x, 0x%x, 0x%x}", in.op, in.offset, in.value, in.argument);
  return out << text;
}

Instruction W(uint32_t offset, uint32_t value) { return {VPU_INSTR_WV2R, offset, value, 0}; }
Instruction R(uint32_t offset) { return {VPU_INSTR_RR2M, offset, 0, 0}; }
// The value word is 0: the instruction waits until the register reads zero, the state that marks
// the command as finished.
Instruction Wait(uint32_t offset) { return {VPU_INSTR_WR2V, offset, 0, kWaitArgument}; }

// Turns the first words of a stream into instructions; the stream must hold at least that many. An
// incomplete group at the end is dropped, so callers that care about the exact length compare the
// word count separately.
std::vector<Instruction> Decode(const std::vector<uint32_t>& stream, uint32_t words) {
  std::vector<Instruction> out;
  for (uint32_t i = 0; i + 4 <= words; i += 4) out.push_back({stream[i], stream[i + 1], stream[i + 2], stream[i + 3]});
  return out;
}

// One command's buffers: an image, a stream with canaries past its declared
// capacity, and an optional patch list.
struct Command {
  cmd_layer_info_msg info{};
  std::vector<uint32_t> image;
  std::vector<uint32_t> stream;
  std::vector<cmd_layer_patch_entry> patches;
  cmd_layer_buffer_msg buf{};

  // buf points into the vectors owned by this object, so a copied Command would still refer to the
  // original's storage. The capacity is in words, and only that figure is declared to the builder;
  // the 16 words behind it exist to catch overruns.
  Command(uint32_t product, uint32_t type, uint32_t codec, uint32_t instance, std::vector<uint32_t> image_words,
          uint32_t capacity = 1024) {
    // The message lists type, codec, instance and product, an order that differs from this
    // constructor's arguments. All four are 32-bit numbers, so a mix-up would compile.
    info = {type, codec, instance, product};
    image = std::move(image_words);
    stream.assign(capacity + 16, kCanary);
    buf.param = image.data();
    buf.param_size = static_cast<uint32_t>(image.size());
    buf.cmd_buffer = stream.data();
    buf.cmd_buffer_size = capacity;
  }

  // The size is in bytes. With 8-byte entries, 64 bytes declare 8 entries, and 4 more are
  // allocated behind them as canaries. Without this call the patch pointer and its size stay zero
  // and nothing is recorded.
  void WithPatchList(uint32_t bytes) {
    patches.assign(bytes / sizeof(cmd_layer_patch_entry) + 4, {-1, kCanary});
    buf.patch_buffer = patches.data();
    buf.patch_buffer_size = bytes;
  }

  bool Generate() { return generate_render_cmd(info, &buf); }
  // Decodes only up to the position the builder reached, so the canaries behind it do not appear
  // as instructions.
  std::vector<Instruction> Instructions() const { return Decode(stream, buf.cmd_current_location); }

  // Scans from the declared capacities to the end of the allocations. For patch entries only the
  // value is compared. The limits come from buf, so a test that points buf at another buffer can
  // no longer use this check.
  bool CanariesIntact() const {
    for (size_t i = buf.cmd_buffer_size; i < stream.size(); ++i) {
      if (stream[i] != kCanary) return false;
    }
    for (size_t i = buf.patch_buffer_size / sizeof(cmd_layer_patch_entry); i < patches.size(); ++i) {
      if (patches[i].value != kCanary) return false;
    }
    return true;
  }
};

// Gives every image word a different value, so a swapped, skipped or repeated register shows up in
// the comparison.
std::vector<uint32_t> Counting(uint32_t words, uint32_t base) {
  std::vector<uint32_t> image(words);
  for (uint32_t j = 0; j < words; ++j) image[j] = base + j;
  return image;
}

TEST(CmdLayerInstructions, WritersProduceFourWordInstructions) {
  uint32_t at[12] = {};
  EXPECT_EQ(generate_write_register_cmd(at, 0x114, 0xCAFE), 4u);
  EXPECT_EQ(generate_read_register_cmd(at + 4, 0x208), 4u);
  // The last two arguments share one word: the loop count goes into the upper half and the time
  // per loop into the lower. 1000 is 0x03E8 and 10 is 0x000A, which makes 0x03E8000A.
  EXPECT_EQ(generate_wait_register_cmd(at + 8, 0x70, 0, 10, 1000), 4u);
  const uint32_t expected[12] = {0x72327677, 0x114, 0xCAFE, 0,          //
                                 0x6d327272, 0x208, 0,      0,          //
                                 0x76327277, 0x70,  0,      0x03E8000A};
  EXPECT_EQ(0, std::memcmp(at, expected, sizeof(at)));
  // The opcodes are four ASCII characters read as a little-endian word. 0x72327677 lies in memory
  // as the bytes 77 76 32 72, which spell "wv2r".
  EXPECT_EQ(0, std::memcmp(at, "wv2r", 4));
  EXPECT_EQ(0, std::memcmp(at + 4, "rr2m", 4));
  EXPECT_EQ(0, std::memcmp(at + 8, "wr2v", 4));
  // Only the low 16 bits of the time-out reach the argument word.
  generate_wait_register_cmd(at, 0x160, 5, 0x12345, 2);
  EXPECT_EQ(at[3], 0x00022345u);
}

// clang-format off
struct Golden {
  const char* name;
  // Same order as the Command constructor, which receives these fields unchanged.
  uint32_t product, type, codec, instance;
  std::vector<uint32_t> image;
  std::vector<Instruction> expected;
};

TEST(CmdLayerGolden, OneCommandOfEveryFamily) {
  // Each expected stream has the same shape: image words to their registers, the send sequence,
  // the wait, then the result reads. In the encoder rows 0x210 packs the codec above the instance,
  // so AV1 with instance 2 gives 0x1B0002, while a create command leaves the instance half zero.
  // Registers that are only read take nothing from the image: the words 0x11 and 0x22 of the
  // WAVE517 destroy command appear nowhere in its stream. Core-level commands start through 0x6C
  // instead of 0x38 and carry no instance.
  const std::vector<Golden> goldens = {
      {"WAVE517 destroy instance", kWave517, VPU_CMD_WAVE517_DESTROY_INSTANCE, CODEC_HEVC_DEC, 3, {0x11, 0x22},
       {W(0x70, 1), W(0x100, 0x20), W(0x110, 3), W(0x38, 1), Wait(0x70), R(0x108), R(0x10C)}},
      {"WAVE511 core-level command 2", kWave511, VPU_CMD_WAVE511_CORE_CMD_2, CODEC_AVC_DEC, 7, Counting(11, 1),
       {W(0x110, 1), W(0x114, 2), W(0x118, 3), W(0x11C, 4), W(0x120, 5), W(0x124, 6), W(0x128, 7), W(0x12C, 8),
        W(0x130, 9), W(0x70, 1), W(0x100, 2), W(0x6C, 1), Wait(0x70), R(0x108), R(0x10C)}},
      {"WAVE627 create instance", kWave627, VPU_CMD_WAVE627_CREATE_INSTANCE, CODEC_AVC_ENC, 5, Counting(17, 0x100),
       {W(0x300, 0x100), W(0x304, 0x101), W(0x310, 0x102), W(0x318, 0x103), W(0x31C, 0x104), W(0x330, 0x105),
        W(0x334, 0x106), W(0x348, 0x107), W(0x34C, 0x108), W(0x358, 0x109), W(0x364, 0x10A), W(0x368, 0x10B),
        W(0x36C, 0x10C), W(0x370, 0x10D), W(0x70, 1), W(0x200, 0x8), W(0x210, 0x30000), W(0x38, 1), Wait(0x70),
        R(0x208), R(0x20C), R(0x220)}},
      {"WAVE627 command 0x40 ends without a wait", kWave627, VPU_CMD_WAVE627_CMD_40, CODEC_AV1_ENC, 2, Counting(8, 0x200),
       {W(0x204, 0x200), W(0x300, 0x201), W(0x304, 0x202), W(0x308, 0x203), W(0x314, 0x204), W(0x320, 0x205),
        W(0x324, 0x206), W(0x328, 0x207), W(0x70, 1), W(0x200, 0x40), W(0x210, 0x1B0002), W(0x38, 1)}},
      {"WAVE677 command 0x40 waits", kWave677, VPU_CMD_WAVE677_CMD_40, CODEC_HEVC_ENC, 2, Counting(9, 0x200),
       {W(0x204, 0x200), W(0x300, 0x201), W(0x304, 0x202), W(0x308, 0x203), W(0x314, 0x204), W(0x320, 0x205),
        W(0x324, 0x206), W(0x328, 0x207), W(0x334, 0x208), W(0x70, 1), W(0x200, 0x40), W(0x210, 0x10002),
        W(0x38, 1), Wait(0x70)}},
      {"BODA955 destroy", kBoda955, VPU_CMD_BODA955_DESTROY, CODEC_BODA955_STD_2, 4, {0x1111, 0x2222},
       {W(0x104, 0x2222), W(0x160, 1), W(0x168, 4), W(0x16C, 2), W(0x178, 0xFFFFFFFF), W(0x164, 2), Wait(0x160),
        R(0x1C0)}},
      {"BODA955 single read", kBoda955, VPU_CMD_BODA955_READ_18, CODEC_AVC_DEC, 0, {0}, {R(0x18)}},
      {"simulator create instance", kIpcModel, VPU_CMD_IPCMODEL_CREATE_INSTANCE, 0, 0x41, {7, 9},
       {W(0x100, 7), W(0x104, 9), W(0x200, 0x8), W(0x204, 0x1), W(0x70, 1), W(0x38, 1), Wait(0x70), R(0x208),
        R(0x20C)}},
      {"simulator query", kIpcModel, VPU_CMD_IPCMODEL_SET_PARAM_RESULT, 0, 3, Counting(5, 0),
       {W(0x200, 0x4000), W(0x204, 0x43), W(0x70, 1), W(0x38, 1), Wait(0x70), R(0x208), R(0x20C), R(0x100), R(0x104),
        R(0x108), R(0x10C), R(0x110)}},
  };
  for (const Golden& golden : goldens) {
    SCOPED_TRACE(golden.name);
    Command command(golden.product, golden.type, golden.codec, golden.instance, golden.image);
    ASSERT_TRUE(command.Generate());
    // Decoding ignores an incomplete last instruction, so the length is checked on its own to
    // catch stray words.
    EXPECT_EQ(command.buf.cmd_current_location, 4 * golden.expected.size());
    EXPECT_EQ(command.Instructions(), golden.expected);
    EXPECT_EQ(command.buf.patch_current_location, 0u);
  }
}
// clang-format on

struct FamilyLengths {
  uint32_t product;
  uint32_t codec;
  // A function instead of a stored layout, so each command type can start on a newly built core.
  SimCoreLayout (*layout)();
  std::vector<std::pair<uint32_t, uint32_t>> type_words;
};

// Every command type of every family: the stream length, and the stream runs
// on a simulated core with each wait satisfied and one command started.
// clang-format off
TEST(CmdLayerStreams, EveryCommandTypeHasItsLengthAndRuns) {
  // Each pair is a command type and its stream length in words. WAVE627 type 19 serves as a
  // cross-check with the golden stream: 14 image writes, 4 send writes, 1 wait and 3 reads are 22
  // instructions, or 88 words. Type 13 does not appear under WAVE517 because it is unassigned and
  // gets refused. A change that adds or removes a register in a table moves the matching length by
  // 4.
  const std::vector<FamilyLengths> families = {
      {kWave517, CODEC_HEVC_DEC, SimWaveDecoderLayout, {{0, 68}, {1, 56}, {2, 56}, {3, 56}, {4, 76}, {5, 244},
                                                        {6, 116}, {7, 68}, {8, 228}, {9, 44}, {10, 88}, {11, 104},
                                                        {12, 36}, {14, 36}, {15, 36}, {16, 28}, {17, 20}, {18, 20}}},
      {kWave511, CODEC_AVC_DEC, SimWaveDecoderLayout, {{45, 60}, {46, 56}, {47, 64}, {48, 60}, {49, 256}, {50, 92},
                                                       {51, 76}, {52, 228}, {53, 44}, {54, 36}, {55, 36}, {56, 28},
                                                       {57, 20}, {58, 20}}},
      {kWave627, CODEC_HEVC_ENC, SimWaveEncoderLayout, {{19, 88}, {20, 460}, {21, 48}, {22, 448}, {23, 56}, {24, 160},
                                                        {25, 256}, {26, 660}, {27, 64}, {28, 48}, {29, 28}}},
      {kWave677, CODEC_AV1_ENC, SimWaveEncoderLayout, {{60, 88}, {61, 472}, {62, 56}, {63, 576}, {64, 64}, {67, 184},
                                                       {69, 244}, {72, 660}, {74, 28}}},
      {kBoda955, CODEC_BODA955_STD_11, SimBoda955Layout, {{34, 80}, {35, 32}, {36, 96}, {37, 36}, {38, 32}, {39, 40},
                                                          {40, 104}, {41, 152}, {42, 76}, {43, 4}, {44, 4}}},
      {kIpcModel, 0, SimWaveEncoderLayout, {{30, 36}, {31, 128}, {32, 48}, {33, 132}, {59, 56}}},
  };
  // Types that only write or read registers and start no command.
  const std::vector<uint32_t> no_command = {VPU_CMD_WAVE627_GET_RESULT, VPU_CMD_BODA955_PIC_RESULT, VPU_CMD_BODA955_SEQ_RESULT,
                                            VPU_CMD_BODA955_READ_18, VPU_CMD_BODA955_CLR_DISP};
  for (const FamilyLengths& family : families) {
    for (const auto& [type, words] : family.type_words) {
      SCOPED_TRACE("product 0x" + std::to_string(family.product) + " type " + std::to_string(type));
      // The longest stream listed is 660 words, or 165 instructions, so an image of 200 words is
      // enough for every type.
      Command command(family.product, type, family.codec, 9, std::vector<uint32_t>(200, 0));
      ASSERT_TRUE(command.Generate());
      EXPECT_EQ(command.buf.cmd_current_location, words);

      // A new core for each type keeps register values and the list of started commands from
      // carrying over.
      SimRegisterCore core(family.layout());
      std::vector<uint8_t> mirror(2048);
      SimExecution run = ExecuteRegisterStream(core, command.stream.data(), command.buf.cmd_current_location,
                                               mirror.data(), static_cast<uint32_t>(mirror.size()));
      EXPECT_EQ(run.instructions, words / 4);
      EXPECT_EQ(run.timeouts, 0u);
      // gtest evaluates the streamed part only when the check fails, so front() is not called on
      // an empty log.
      EXPECT_TRUE(run.log.empty()) << run.log.front();
      const bool starts = std::find(no_command.begin(), no_command.end(), type) == no_command.end();
      // A command that runs must start the core exactly once. More would mean that a register
      // write triggered a second start.
      EXPECT_EQ(core.commands().size(), starts ? 1u : 0u);
    }
  }
}
// clang-format on

TEST(CmdLayerStreams, SendWordsPerCommandCode) {
  // The size of the send sequence in words, without the image writes and result reads. A
  // core-level command needs four instructions, 16 words; an instance command adds the instance
  // register and takes 20. WAVE627 commands 0x40 and 0x400 take 16 because they end without a
  // wait. A result of 0 means that the code has no send sequence.
  EXPECT_EQ(get_send_wave517_cmd_size(W517_VPU_CORE_CMD_1), 16u);
  EXPECT_EQ(get_send_wave517_cmd_size(W517_VPU_CMD_200), 20u);
  EXPECT_EQ(get_send_wave517_cmd_size(0x800), 0u);
  EXPECT_EQ(get_send_wave627_cmd_size(W627_VPU_CMD_40), 16u);
  EXPECT_EQ(get_send_wave627_cmd_size(W627_VPU_CMD_400), 16u);
  EXPECT_EQ(get_send_wave627_cmd_size(W627_VPU_QUERY), 20u);
  EXPECT_EQ(get_send_wave627_cmd_size(W627_VPU_NO_COMMAND), 0u);
  EXPECT_EQ(get_send_boda955_cmd_size(BODA955_VPU_DEC_PIC), 20u);
  EXPECT_EQ(get_send_boda955_cmd_size(BODA955_VPU_CMD_15), 24u);

  uint32_t at[8] = {};
  // The codec mode is two register writes, hence 8 words. A codec outside the BODA955 set writes
  // nothing and returns 0.
  EXPECT_EQ(generate_codec_mode_boda955(at, CODEC_BODA955_STD_5), 8u);
  EXPECT_EQ(Decode({at, at + 8}, 8), (std::vector<Instruction>{W(0x16C, 3), W(0x178, 1)}));
  EXPECT_EQ(generate_codec_mode_boda955(at, CODEC_HEVC_DEC), 0u);
  // This part of the send sequence is the wait for completion. It returns 0 for a command that
  // does not wait and 4 for one that does, and the caller advances its stream by that amount.
  EXPECT_EQ(generate_common_boda955_cmd(at, BODA955_VPU_INIT_SEQ), 0u);
  EXPECT_EQ(generate_common_wave627_cmd(at, W627_VPU_ENC_PIC), 0u);
  EXPECT_EQ(generate_common_wave627_cmd(at, W627_VPU_SET_FB), 4u);
  EXPECT_EQ(Decode({at, at + 4}, 4), (std::vector<Instruction>{Wait(0x70)}));
}

TEST(CmdLayerPatches, PlaceholderWritesToPatchableRegistersAreRecorded) {
  // Create instance: 0x114, 0x11C and 0x138 (image words 0, 2 and 5) are patchable.
  std::vector<uint32_t> image(12, 16);
  // Word 2 goes to a patchable register, but 15 does not count as a placeholder while 16 does.
  // Words 1, 3 and 4 hold 16 but go to registers that are not patchable. That leaves words 0 and
  // 5.
  image[2] = 15;
  Command command(kWave517, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_AVC_DEC, 1, image);
  command.WithPatchList(64);
  ASSERT_TRUE(command.Generate());
  ASSERT_EQ(command.buf.patch_current_location, 2u);
  EXPECT_EQ(command.patches[0].location, 2);
  EXPECT_EQ(command.patches[0].value, 16u);
  // A location is the stream index of the value word. Image word 5 is the sixth instruction, so it
  // starts at 5 * 4 = 20, with its offset at 21 and its value at 22.
  EXPECT_EQ(command.patches[1].location, 22);
  EXPECT_EQ(command.stream[22], 16u);
  EXPECT_EQ(command.stream[21], 0x138u);
}

TEST(CmdLayerPatches, FullPatchListFailsTheCommand) {
  CmdLogCapture::Instance().Clear();
  // Query 26 writes 160 patchable registers.
  Command command(kWave627, VPU_CMD_WAVE627_QUERY_26, CODEC_AVC_ENC, 0, std::vector<uint32_t>(160, 16));
  // 1024 bytes hold 128 entries, but one has to stay free, so 127 are recorded and the next
  // placeholder fails the command. Its write instruction is already in the stream by then, which
  // is why the stream position is 128 * 4 and not 127 * 4.
  command.WithPatchList(1024);
  EXPECT_FALSE(command.Generate());
  EXPECT_EQ(command.buf.patch_current_location, 127u);
  EXPECT_EQ(command.buf.cmd_current_location, 128u * 4);
  EXPECT_EQ(command.patches[126].location, 126 * 4 + 2);
  EXPECT_TRUE(command.CanariesIntact());
  const auto lines = CmdLogCapture::Instance().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("out of patch_buffer_size:1024 cmd_type:26 patch_current_location:127\n"),
            std::string::npos);
}

// Reads `words` of the mirror back into `image` for a command of `type`.
bool Analyse(uint32_t product, uint32_t type, uint32_t codec, std::vector<uint32_t>& image,
             std::vector<uint32_t>& mirror) {
  // The analysis uses the same message as the builder, with the mirror in the place of the stream.
  // Instance 0 is enough for the results checked here.
  cmd_layer_info_msg info = {type, codec, 0, product};
  cmd_layer_buffer_msg buf{};
  buf.param = image.data();
  buf.param_size = static_cast<uint32_t>(image.size());
  buf.cmd_buffer = mirror.data();
  buf.cmd_buffer_size = static_cast<uint32_t>(mirror.size());
  return analysis_render_cmd(info, &buf);
}

// Marks each mirror word with its own index, so a copied value tells which register it came from.
std::vector<uint32_t> MarkedMirror(uint32_t words) {
  std::vector<uint32_t> mirror(words);
  for (uint32_t w = 0; w < words; ++w) mirror[w] = 0xF0000000 | w;
  return mirror;
}

// The mirror is indexed by register offset divided by 4: offset 0x300 is word 0xC0 and holds
// 0xF00000C0.
uint32_t At(uint32_t offset) { return 0xF0000000 | (offset / 4); }

TEST(CmdLayerResults, ReaderCopiesReadRegistersFromTheMirror) {
  // 512 words cover the offsets up to 0x7FC, beyond the highest register read in this test.
  std::vector<uint32_t> mirror = MarkedMirror(512);

  // Encode result: reads only, in image order.
  std::vector<uint32_t> image(64, 0);
  ASSERT_TRUE(Analyse(kWave627, VPU_CMD_WAVE627_GET_RESULT, CODEC_HEVC_ENC, image, mirror));
  EXPECT_EQ(image[0], At(0x300));
  EXPECT_EQ(image[22], At(0x358));
  EXPECT_EQ(image[23], At(0x360));
  EXPECT_EQ(image[50], At(0x448));
  EXPECT_EQ(image[51], At(0x23C));
  EXPECT_EQ(image[61], At(0x288));
  EXPECT_EQ(image[63], At(0x20C));
  // ... and the builder reads the same registers in the same order.
  Command command(kWave627, VPU_CMD_WAVE627_GET_RESULT, CODEC_HEVC_ENC, 0, std::vector<uint32_t>(64, 0));
  ASSERT_TRUE(command.Generate());
  const auto reads = command.Instructions();
  ASSERT_EQ(reads.size(), 64u);
  // Ties the two directions together. If builder and reader walked the register table in a
  // different order, results would land in the wrong image words without any error.
  for (uint32_t j = 0; j < 64; ++j) EXPECT_EQ(image[j], At(reads[j].offset)) << j;

  // Decode result: written words stay, read ones (0x11C is both) are copied.
  image = Counting(52, 0xAAAA0000);
  ASSERT_TRUE(Analyse(kWave517, VPU_CMD_WAVE517_GET_RESULT, CODEC_HEVC_DEC, image, mirror));
  for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(image[j], 0xAAAA0000 + j);
  EXPECT_EQ(image[4], At(0x11C));
  EXPECT_EQ(image[5], At(0x120));
  EXPECT_EQ(image[51], At(0x10C));

  // A register listed twice fills both image words; in-out registers are copied.
  image.assign(38, 0);
  ASSERT_TRUE(Analyse(kBoda955, VPU_CMD_BODA955_PIC_RESULT, CODEC_AVC_DEC, image, mirror));
  EXPECT_EQ(image[2], At(0x19C));
  EXPECT_EQ(image[3], At(0x19C));
  EXPECT_EQ(image[37], At(0x150));
  image = {1, 2, 3};
  ASSERT_TRUE(Analyse(kBoda955, VPU_CMD_BODA955_CMD_15, CODEC_AVC_DEC, image, mirror));
  // The first two words belong to registers that are both written and read, so they take the
  // mirror's values. The third is only written and keeps its 3.
  EXPECT_EQ(image, (std::vector<uint32_t>{At(0x1C0), At(0x1C4), 3}));

  // A single-register range copies nothing.
  image = {77};
  ASSERT_TRUE(Analyse(kBoda955, VPU_CMD_BODA955_READ_18, CODEC_AVC_DEC, image, mirror));
  EXPECT_EQ(image[0], 77u);
}

// A query runs end to end: image -> stream -> simulated core -> mirror -> image.
// clang-format off
TEST(CmdLayerResults, RoundTripThroughASimulatedCore) {
  struct RoundTrip {
    const char* name;
    uint32_t product, type, codec, words;
    SimCoreLayout (*layout)();
    std::vector<std::pair<uint32_t, uint32_t>> expected;  // image word, value after analysis
  };
  // The leading digit shows where a value came from: 0xA for the image, 0xB for the core's initial
  // registers, 0xC0DE for the answer of the command. Word 5 of the WAVE517 result reads register
  // 0x120 and so becomes 0xB0000120. Word 16 of the BODA955 frame buffers is only written and
  // keeps 0xA0000010.
  const std::vector<RoundTrip> trips = {
      // 0x11C is written with word 3 and read back into word 4.
      {"WAVE517 decode result", kWave517, VPU_CMD_WAVE517_GET_RESULT, CODEC_AVC_DEC, 52, SimWaveDecoderLayout,
       {{0, 0xA0000000}, {3, 0xA0000003}, {4, 0xA0000003}, {5, 0xB0000120}, {51, 0xC0DE}}},
      {"WAVE627 create instance", kWave627, VPU_CMD_WAVE627_CREATE_INSTANCE, CODEC_HEVC_ENC, 17, SimWaveEncoderLayout,
       {{14, 1}, {15, 0}, {16, 7}}},
      {"WAVE677 encode result", kWave677, VPU_CMD_WAVE677_GET_RESULT, CODEC_AVC_ENC, 56, SimWaveEncoderLayout,
       {{0, 0xA0000000}, {1, 0xB0000300}, {55, 0xB0000450}}},
      {"BODA955 frame buffers", kBoda955, VPU_CMD_BODA955_SET_FB, CODEC_AVC_DEC, 18, SimBoda955Layout,
       {{15, 0xC0DE}, {16, 0xA0000010}}},
  };
  for (const RoundTrip& trip : trips) {
    SCOPED_TRACE(trip.name);
    SimRegisterCore core(trip.layout());
    // Runs before the stream, so that values the stream writes replace the background and
    // registers it only reads still show their own offset.
    for (uint32_t offset = 0x100; offset < 0x800; offset += 4) core.Poke(offset, 0xB0000000 | offset);
    // The core answers: success, a reason of 0, an instance index, a result word.
    core.on_command = [](SimRegisterCore& c, uint32_t) {
      c.Poke(0x208, 1);
      c.Poke(0x20C, 0);
      c.Poke(0x220, 7);
      c.Poke(0x10C, 0xC0DE);
      c.Poke(0x1C0, 0xC0DE);
      // The run flag sits at a different offset on BODA955 than on the WAVE cores, so it is taken
      // from the layout. Leaving it set would make the stream's wait time out.
      c.Poke(c.layout().run_flag, 0);
    };
    // Instance 6 differs from the 7 the core reports, so the index found in word 16 can only come
    // from the core.
    Command command(trip.product, trip.type, trip.codec, 6, Counting(trip.words, 0xA0000000));
    ASSERT_TRUE(command.Generate());
    std::vector<uint32_t> mirror(512, 0);
    SimExecution run = ExecuteRegisterStream(core, command.stream.data(), command.buf.cmd_current_location,
                                             reinterpret_cast<uint8_t*>(mirror.data()), 2048);
    EXPECT_EQ(run.timeouts, 0u);
    ASSERT_EQ(core.commands().size(), 1u);
    ASSERT_TRUE(Analyse(trip.product, trip.type, trip.codec, command.image, mirror));
    for (const auto& [word, value] : trip.expected) EXPECT_EQ(command.image[word], value) << "word " << word;
  }
}
// clang-format on

struct Refusal {
  const char* name;
  uint32_t product, type, codec, instance, image_words, capacity;
  // Called after the buffers and the patch list are in place, so it can spoil one field, such as
  // setting the image pointer to null while its size stays.
  std::function<void(Command&)> tweak;
  const char* source;   // source file the line names
  const char* message;  // text the line carries
  uint32_t location;    // stream position after the failure
};

// Bounds and validity: each refusal fails, logs one line from the core's
// source on "CMD_LAYER", keeps the position reached and writes nothing past
// the stream's or the patch list's capacity.
TEST(CmdLayerRefusals, GeneratorRefusalsAndTheirMessages) {
  const auto none = [](Command&) {};
  // An instruction or send sequence fits only if it ends below the capacity. With 8 words the
  // second instruction would end at 8 and is refused at position 4. The WAVE517 destroy sequence
  // needs 20 words and fails in a buffer of exactly 20. The BODA955 one needs 24 after a 4-word
  // write, so 28 is too small as well. With 64 words, 10 writes and the 20-word sequence reach 60
  // and the first read no longer fits.
  const std::vector<Refusal> refusals = {
      {"unknown product", 0x1234, 7, CODEC_AVC_DEC, 0, 12, 1024, none, "render_command.cpp", "unsupported cmd_type :7",
       0},
      {"type of another family", kWave627, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_AVC_ENC, 0, 12, 1024, none,
       "render_command_wave627", "unsupported cmd_type :0", 0},
      {"unassigned type", kWave517, 13, CODEC_AVC_DEC, 0, 12, 1024, none, "render_command_wave517",
       "unsupported cmd_type :13", 0},
      {"codec 22 on WAVE517", kWave517, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_WAVE_DEC_STD_22, 0, 12, 1024, none,
       "render_command_wave517", "paramters is invalid\n", 0},
      {"codec 26 on WAVE511", kWave511, VPU_CMD_WAVE511_DESTROY_INSTANCE, CODEC_AV1_DEC, 0, 2, 1024, none,
       "render_command_wave511", "paramters is invalid\n", 0},
      {"decoder codec on WAVE677", kWave677, VPU_CMD_WAVE677_DESTROY_INSTANCE, CODEC_AVC_DEC, 0, 2, 1024, none,
       "render_command_wave677", "paramters is invalid\n", 0},
      {"encoder codec on BODA955", kBoda955, VPU_CMD_BODA955_DESTROY, CODEC_AVC_ENC, 0, 2, 1024, none,
       "render_command_boda955", "paramters is invalid\n", 0},
      {"instance 32", kWave627, VPU_CMD_WAVE627_DESTROY_INSTANCE, CODEC_AVC_ENC, 32, 2, 1024, none,
       "render_command_wave627", "paramters is invalid\n", 0},
      {"no image", kWave517, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_AVC_DEC, 0, 12, 1024,
       [](Command& c) { c.buf.param = nullptr; }, "render_command_wave517", "paramters is invalid\n", 0},
      {"no stream", kWave517, VPU_CMD_WAVE517_CMD_10, CODEC_AVC_DEC, 0, 0, 1024,
       [](Command& c) { c.buf.cmd_buffer = nullptr; }, "render_command_wave517", "paramters is invalid\n", 0},
      // Word 9 (0x194) is the last written one; the reads after it need no image.
      {"image short of a written register", kWave517, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_AVC_DEC, 0, 9, 1024, none,
       "render_command_wave517", "out of param_size:9 cmd_type:0 start_register:57 end_register:68 i:66\n", 36},
      {"image short on an encoder", kWave627, VPU_CMD_WAVE627_CREATE_INSTANCE, CODEC_AVC_ENC, 0, 3, 1024, none,
       "render_command_wave627", "out of param_size:3 cmd_type:19\n", 12},
      {"stream full while writing", kWave517, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_AVC_DEC, 0, 12, 8, none,
       "render_command_wave517",
       "out of cmd_buffer_size:8 cmd_type:0 start_register:57 end_register:68 i:58 cmd_current_location:4\n", 4},
      {"stream full at the send sequence", kWave517, VPU_CMD_WAVE517_DESTROY_INSTANCE, CODEC_AVC_DEC, 0, 2, 20, none,
       "render_command_wave517",
       "out of cmd_buffer_size:20 cmd_type:16 start_register:327 end_register:328 cmd_current_location:0\n", 0},
      {"stream full while reading", kWave517, VPU_CMD_WAVE517_CREATE_INSTANCE, CODEC_AVC_DEC, 0, 12, 64, none,
       "render_command_wave517",
       "out of cmd_buffer_size:64 cmd_type:0 start_register:57 end_register:68 cmd_current_location:60\n", 60},
      // The last read would fill the buffer exactly: one word must stay free.
      {"encode result in exactly its length", kWave627, VPU_CMD_WAVE627_GET_RESULT, CODEC_AVC_ENC, 0, 64, 256, none,
       "render_command_wave627", "out of cmd_buffer_size:256 cmd_type:25 cmd_current_location:252\n", 252},
      {"BODA955 full at the send sequence", kBoda955, VPU_CMD_BODA955_DESTROY, CODEC_AVC_DEC, 0, 2, 28, none,
       "render_command_boda955", "out of cmd_buffer_size:28 cmd_type:35 cmd_current_location:4\n", 4},
      // A single-register write with no image must not read through a null image.
      {"BODA955 single write without an image", kBoda955, VPU_CMD_BODA955_CLR_DISP, CODEC_AVC_DEC, 0, 1, 1024,
       [](Command& c) { c.buf.param = nullptr; }, "render_command_boda955", "out of param_size:1 cmd_type:44\n", 0},
      {"simulator stream that does not fit", kIpcModel, VPU_CMD_IPCMODEL_SET_PARAM, 0, 0, 25, 100, none,
       "render_command_ipcmodel", "out of cmd_buffer_size:100 cmd_type:31 cmd_current_location:96\n", 96},
      {"simulator without an image", kIpcModel, VPU_CMD_IPCMODEL_ENC_PIC, 0, 0, 26, 1024,
       [](Command& c) { c.buf.param = nullptr; }, "render_command_ipcmodel", "paramters is invalid\n", 0},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Cleared for each case, because exactly one line per refusal is asserted below.
    CmdLogCapture::Instance().Clear();
    Command command(refusal.product, refusal.type, refusal.codec, refusal.instance,
                    std::vector<uint32_t>(refusal.image_words, 0), refusal.capacity);
    command.WithPatchList(64);
    // Comes last before the build, since the constructor and WithPatchList would overwrite the
    // fields it changes.
    refusal.tweak(command);
    EXPECT_FALSE(command.Generate());
    // Whatever was written before the failure stays counted. A 9-word image allows 9 instructions,
    // so the position is 36 when the tenth register asks for word 9. A send sequence is refused as
    // a whole and adds nothing.
    EXPECT_EQ(command.buf.cmd_current_location, refusal.location);
    EXPECT_TRUE(command.CanariesIntact());
    const auto lines = CmdLogCapture::Instance().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(refusal.message), std::string::npos) << lines[0].text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].location.rfind("CMD_LAYER: ", 0), 0u) << lines[0].location;
    EXPECT_NE(lines[0].location.find(refusal.source), std::string::npos) << lines[0].location;
  }
}

TEST(CmdLayerRefusals, SingleRegisterCommandsNeedNoImage) {
  // Command 0x10 has no registers of its own: the stream is the send sequence alone, and the null
  // image is never needed.
  Command command(kWave517, VPU_CMD_WAVE517_CMD_10, CODEC_HEVC_DEC, 1, {});
  command.buf.param = nullptr;
  ASSERT_TRUE(command.Generate());
  EXPECT_EQ(command.Instructions(),
            (std::vector<Instruction>{W(0x70, 1), W(0x100, 0x10), W(0x110, 1), W(0x38, 1), Wait(0x70)}));
}

// The range and command of the exported range builders come from the caller:
// a range past the table or a command without a known send sequence must not
// reach past the table or the stream.
TEST(CmdLayerRefusals, RangeBuildersStayInsideTableAndStream) {
  CmdLogCapture::Instance().Clear();
  // The image of 400 words is generous on purpose, so the refusal has to come from the range 300
  // to 400 running past the table and not from a short image.
  Command command(kWave517, 0, CODEC_HEVC_DEC, 0, std::vector<uint32_t>(400, 0));
  EXPECT_FALSE(generate_wave517_cmd(command.info, &command.buf, 300, 400, W517_VPU_QUERY));
  EXPECT_FALSE(analysis_wave517_cmd(command.info, &command.buf, 300, 400, W517_VPU_QUERY));
  EXPECT_EQ(CmdLogCapture::Instance().Lines().size(), 2u);

  Command small(kWave627, 0, CODEC_HEVC_ENC, 0, {}, 12);
  // Start and end 0 contribute no register instructions, which leaves only the send sequence. A
  // query needs 20 words and cannot fit into 12, so nothing is written.
  EXPECT_FALSE(generate_wave627_cmd(small.info, &small.buf, 0, 0, W627_VPU_QUERY));
  EXPECT_EQ(small.buf.cmd_current_location, 0u);
  EXPECT_TRUE(small.CanariesIntact());
  Command roomy(kWave627, 0, CODEC_HEVC_ENC, 0, {}, 32);
  // Command 0x400 sends 16 words, which fit into 32, so the position afterwards equals the size of
  // the send sequence.
  ASSERT_TRUE(generate_wave627_cmd(roomy.info, &roomy.buf, 0, 0, W627_VPU_CMD_400));
  EXPECT_EQ(roomy.buf.cmd_current_location, 16u);
}

// The command codes of the exported builders, readers and send writers are
// plain 32-bit values from the caller: a code the core does not list, in its
// enumeration's range or far outside it, is refused and writes nothing.
TEST(CmdLayerRefusals, CommandCodesTheCoreDoesNotListAreRefused) {
  for (uint32_t code : {0x800u, 0x40000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    CmdLogCapture::Instance().Clear();
    // One WAVE627 command is handed to the builders of three families. Since none of them may
    // advance the position, the buffer can be reused for all four calls.
    Command wave(kWave627, 0, CODEC_HEVC_ENC, 0, std::vector<uint32_t>(400, 0), 64);
    EXPECT_FALSE(generate_wave627_cmd(wave.info, &wave.buf, 0, 0, code));
    EXPECT_FALSE(analysis_wave627_cmd(wave.info, &wave.buf, 0, 0, code));
    EXPECT_FALSE(generate_wave517_cmd(wave.info, &wave.buf, 0, 0, code));
    EXPECT_FALSE(generate_boda955_cmd(wave.info, &wave.buf, 0, 0, code));
    EXPECT_EQ(wave.buf.cmd_current_location, 0u);
    EXPECT_TRUE(wave.CanariesIntact());
    // One line for each of the four refused calls. The count is asserted before the first line is
    // read.
    ASSERT_EQ(CmdLogCapture::Instance().Lines().size(), 4u);
    EXPECT_NE(CmdLogCapture::Instance().Lines()[0].text.find("unknown command code"), std::string::npos);

    // The send writers get a zeroed buffer without a capacity argument, so for an unlisted code
    // they must return 0 and leave the first word alone.
    uint32_t at[16] = {};
    EXPECT_EQ(generate_send_wave517_cmd(at, CODEC_HEVC_DEC, 0, code), 0u);
    EXPECT_EQ(generate_send_wave627_cmd(at, CODEC_HEVC_ENC, 0, code), 0u);
    EXPECT_EQ(generate_send_boda955_cmd(at, CODEC_AVC_DEC, 0, code), 0u);
    EXPECT_EQ(generate_common_wave627_cmd(at, code), 0u);
    EXPECT_EQ(get_send_boda955_cmd_size(code), 0u);
    EXPECT_EQ(at[0], 0u);
  }
}

TEST(CmdLayerRefusals, ReaderRefusalsAndTheirMessages) {
  struct ReaderRefusal {
    const char* name;
    uint32_t product, type, codec, image_words, mirror_words;
    const char* message;
  };
  // The decode result has 52 words and the encode result 64, so the first two images are one word
  // short. The small mirror ends at word 127, while the encode result reads up to offset 0x448,
  // which is word 274; it is refused at position 0. The simulator family has no reader, so even
  // its valid result type is unsupported here.
  const std::vector<ReaderRefusal> refusals = {
      {"image one short on a decoder", kWave517, VPU_CMD_WAVE517_GET_RESULT, CODEC_HEVC_DEC, 51, 512,
       "out of param_size:51 cmd_type:8  i:268\n"},
      {"image one short on an encoder", kWave627, VPU_CMD_WAVE627_GET_RESULT, CODEC_HEVC_ENC, 63, 512,
       "out of param_size:63 cmd_type:25\n"},
      {"mirror too small", kWave627, VPU_CMD_WAVE627_GET_RESULT, CODEC_HEVC_ENC, 64, 128,
       "out of cmd_buffer_size:128 cmd_type:25 cmd_current_location:0\n"},
      {"codec 22", kWave511, VPU_CMD_WAVE511_GET_RESULT, CODEC_WAVE_DEC_STD_22, 52, 256, "paramters is invalid\n"},
      {"simulator", kIpcModel, VPU_CMD_IPCMODEL_SET_PARAM_RESULT, 0, 5, 256, "unsupported cmd_type :32"},
      {"unknown product", 0x5171, VPU_CMD_WAVE517_GET_RESULT, CODEC_HEVC_DEC, 52, 256, "unsupported cmd_type :8"},
  };
  for (const ReaderRefusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    CmdLogCapture::Instance().Clear();
    // The image has room to spare past its declared size: nothing may land there.
    std::vector<uint32_t> image(refusal.image_words + 8, kCanary);
    std::vector<uint32_t> mirror = MarkedMirror(refusal.mirror_words);
    cmd_layer_info_msg info = {refusal.type, refusal.codec, 0, refusal.product};
    cmd_layer_buffer_msg buf{};
    buf.param = image.data();
    // Declares fewer words than the vector holds, so an overrun lands in the canaries and not in
    // foreign memory.
    buf.param_size = refusal.image_words;
    buf.cmd_buffer = mirror.data();
    buf.cmd_buffer_size = refusal.mirror_words;
    EXPECT_FALSE(analysis_render_cmd(info, &buf));
    // Only the words past the declared size are checked, because a reader that fails late may
    // already have filled earlier ones.
    for (size_t j = refusal.image_words; j < image.size(); ++j) EXPECT_EQ(image[j], kCanary) << j;
    const auto lines = CmdLogCapture::Instance().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(refusal.message), std::string::npos) << lines[0].text;
  }
}

}  // namespace
