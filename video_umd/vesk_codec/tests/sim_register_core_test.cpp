/*
 * Runs hand-built register command streams through ExecuteRegisterStream on a SimRegisterCore and
 * checks the registers, mirror and log they leave. One test covers the instruction limit, the
 * other that faulty instructions don't stop later ones.
 */
#include "sim_register_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render_command.h"

namespace {

TEST(SimRegisterCore, RunsAtMostTwoHundredInstructions) {
  struct Case {
    uint32_t words, instructions;
    bool logged;
  };
  // Instructions take four words, so 803 words hold 200 whole ones and 7 words hold one, with the
  // tail ignored. The message already appears at exactly 200.
  for (const Case& c : std::vector<Case>{{800, 200, true}, {803, 200, true}, {796, 199, false}, {7, 1, false}}) {
    SCOPED_TRACE(c.words);
    std::vector<uint32_t> stream(c.words + 8, 0);
    // Each write stores its 1-based position, so 0x400 ends up holding the number of the last
    // instruction run, even with more valid ones beyond c.words.
    for (uint32_t i = 0; i + 4 <= stream.size(); i += 4) generate_write_register_cmd(&stream[i], 0x400, i / 4 + 1);
    SimRegisterCore core(SimWaveDecoderLayout());
    SimExecution run = ExecuteRegisterStream(core, stream.data(), c.words, nullptr, 0);
    EXPECT_EQ(run.instructions, c.instructions);
    EXPECT_EQ(core.Peek(0x400), c.instructions);
    EXPECT_EQ(run.Logged("too many instructions"), c.logged);
  }
}

// No instruction ends a stream: a read past the mirror, an unknown opcode and
// a wait that never holds are logged, and what follows still runs.
TEST(SimRegisterCore, NothingAbortsAStream) {
  SimRegisterCore core(SimWaveEncoderLayout());
  // Registers hold their own offset, so a mirror word shows which one was copied.
  core.Poke(0x38, 0x38);
  core.Poke(0x3C, 0x3C);
  core.Poke(0x40, 0x40);
  core.on_command = [](SimRegisterCore&, uint32_t) {};  // never finishes
  uint32_t stream[7 * 4];
  uint32_t at = 0;
  at += generate_read_register_cmd(stream + at, 0x40);  // just past a 64-byte mirror: skipped
  at += generate_read_register_cmd(stream + at, 0x3C);  // its last word: copied, as the driver does
  stream[at++] = 0x12345678;
  stream[at++] = 0x40;
  stream[at++] = 0;
  stream[at++] = 0;
  at += generate_write_register_cmd(stream + at, 0x70, 1);
  at += generate_write_register_cmd(stream + at, 0x38, 1);
  // The callback leaves 0x70 at 1, so this wait for 0 must time out.
  at += generate_wait_register_cmd(stream + at, 0x70, 0, CMD_LAYER_WAIT_TIMEOUT_MS, CMD_LAYER_WAIT_LOOPS);
  at += generate_read_register_cmd(stream + at, 0x30);

  uint32_t mirror[16] = {};
  core.Poke(0x30, 0x30);
  SimExecution run = ExecuteRegisterStream(core, stream, at, reinterpret_cast<uint8_t*>(mirror), sizeof(mirror));
  EXPECT_EQ(run.instructions, 7u);
  EXPECT_TRUE(run.Logged("READ_REGISTER_TO_MIRROR out of range offset:64 mirror_size:64"));
  EXPECT_FALSE(run.Logged("offset:60"));
  EXPECT_EQ(mirror[15], 0x3Cu);
  EXPECT_TRUE(run.Logged("unknown cmd 305419896 (position 2)"));
  EXPECT_TRUE(run.Logged("timeout happened"));
  EXPECT_EQ(run.timeouts, 1u);
  EXPECT_GE(run.elapsed_us, 10u * 1000 * 1000);
  // Byte offset 0x30 is word 12; its value proves the read after the timed-out wait ran.
  EXPECT_EQ(mirror[12], 0x30u);
  EXPECT_EQ(core.commands(), std::vector<uint32_t>{0});
}

}  // namespace
