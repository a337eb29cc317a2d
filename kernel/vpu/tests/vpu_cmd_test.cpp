// The register-instruction interpreter against a simulated core register
// window: what reaches the window, what lands in the mirror, how long waits
// last on the fake clock, and what is refused.
#include "vpu_fixture.h"

namespace {

constexpr uint32_t W = VPU_INSTR_WV2R, R = VPU_INSTR_RR2M, T = VPU_INSTR_WR2V;

struct Instr {
    uint32_t kind, offset, value, arg;
};

class VpuCmdTest : public VpuTest {
protected:
    void SetUp() override
    {
        VpuTest::SetUp();
        core.MapRegisters();
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
    }

    // Runs a stream; returns the fake time it took in ms.
    uint64_t Run(const std::vector<Instr> &stream, uint32_t mirror_size = 64, uint32_t words = ~0u)
    {
        std::vector<uint32_t> buf;
        for (const Instr &i : stream)
            buf.insert(buf.end(), {i.kind, i.offset, i.value, i.arg});
        if (words == ~0u)
            words = (uint32_t)buf.size();
        buf.resize(std::max<size_t>(buf.size(), 4));
        mirror.assign(mirror_size, 0);
        uint64_t t0 = vesk_sim_clock_ns();
        vpu_cmd_exec(&core.ctx, buf.data(), mirror.data(), words, mirror_size, 0, &msg);
        return (vesk_sim_clock_ns() - t0) / 1000000;
    }

    size_t Writes(uint64_t offset) { return vesk_sim_journal_count_for(core.window, offset, VESK_SIM_WRITE); }
    size_t Reads(uint64_t offset) { return vesk_sim_journal_count_for(core.window, offset, VESK_SIM_READ); }
    uint32_t Mirror(uint32_t offset) { return *reinterpret_cast<uint32_t *>(&mirror[offset]); }

    VpuContext core;
    std::vector<uint8_t> mirror;
    cmd_message msg{};
};

TEST_F(VpuCmdTest, WritesReadsAndWaitsReachTheWindowInOrder)
{
    vesk_sim_poke32(core.window, 0x24, 0xabcd);
    vesk_sim_reg_poll_completes(core.window, 0x30, 0xffffffff, 7, 3);
    Run({{W, 0x100, 0x1234, 0}, {R, 0x24, 0, 0}, {T, 0x30, 7, VPU_WAIT_ARG(10, 1000)}, {R, 0x30, 0, 0}});

    EXPECT_EQ(vesk_sim_peek32(core.window, 0x100), 0x1234u);
    EXPECT_EQ(Writes(0x100), 1u);
    EXPECT_EQ(Reads(0x100), 1u); // the read-back that orders the write
    EXPECT_EQ(Mirror(0x24), 0xabcdu);
    EXPECT_EQ(Mirror(0x30), 7u);
    EXPECT_FALSE(Logged("timeout happened"));
    EXPECT_EQ(vesk_sim_log_count_matching("vesk_vpu_error"), 0u);
}

// Offsets come from user space: only 4-byte-aligned words inside the window
// are touched; a bad instruction is skipped and the stream goes on.
TEST_F(VpuCmdTest, OffsetsOutsideTheWindowOrMisalignedAreSkipped)
{
    struct Case {
        uint32_t kind, offset;
    } cases[] = {
        {W, 0x102},       {W, (uint32_t)VpuContext::kRegSize}, {W, 0xfffffffc}, {R, 0x101},
        {R, 0xfffffffc},  {T, 0x1002},                         {T, 0xfffffffc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        Run({{c.kind, c.offset, 5, 1}, {W, 0x10, 9, 0}});
        EXPECT_EQ(vesk_sim_journal_count_for(core.window, UINT64_MAX, -1), 2u); // only the good write
        EXPECT_EQ(vesk_sim_peek32(core.window, 0x10), 9u);
        EXPECT_TRUE(Logged("outside the register window"));
    }
    // The last word of the window is still inside it.
    Run({{W, (uint32_t)VpuContext::kRegSize - 4, 3, 0}});
    EXPECT_EQ(vesk_sim_peek32(core.window, VpuContext::kRegSize - 4), 3u);
}

// Reading the register costs `step` ms of fake time, so that long waits
// finish quickly in real time.
uint64_t ClockStepOnRead(void *step, vesk_sim_window *, uint64_t, unsigned, uint64_t stored)
{
    vesk_sim_clock_advance_ns(*static_cast<uint64_t *>(step) * 1000000);
    return stored;
}

TEST_F(VpuCmdTest, WaitTimeOutsFollowTheArgumentAndZeroIsCapped)
{
    struct Case {
        uint32_t arg;
        uint64_t ms, step_ms;
    } cases[] = {
        // clang-format off
        {0x00030005, 15, 0}, // 5 ms x 3 loops
        {0x00000005, 5, 0},
        {0x00000000, 10000, 5}, // no limit in the stream: capped
        {0x00050000, 10000, 5}, // loops without a time-out: still no limit
        {0xffffffff, 10000, 5}, // 65535 ms x 65535 loops: capped the same
        {0x000a0fa0, 10000, 5}, // 4 s x 10 loops: capped the same
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        uint64_t step = c.step_ms;
        if (step)
            vesk_sim_reg_model(core.window, 0x40, ClockStepOnRead, nullptr, &step);
        vesk_sim_log_clear();
        uint64_t ms = Run({{T, 0x40, 1, c.arg}, {W, 0x44, 2, 0}});
        EXPECT_GE(ms, c.ms);
        EXPECT_LE(ms, c.ms + 1 + 2 * step);
        EXPECT_EQ(LoggedCount("timeout happened wait_register_to_value"), 1u);
        EXPECT_EQ(vesk_sim_peek32(core.window, 0x44), 2u); // the stream went on
        vesk_sim_reg_model_remove(core.window, 0x40);
    }
}

// The exec thread serves every instance: all the waits of one stream end
// within 20 s together, the later ones timing out at once.
TEST_F(VpuCmdTest, WaitsOfOneStreamShareOneDeadline)
{
    uint64_t step = 5;
    vesk_sim_reg_model(core.window, 0x40, ClockStepOnRead, nullptr, &step);
    std::vector<Instr> stream(5, Instr{T, 0x40, 1, 0xffffffff});
    stream.push_back({W, 0x44, 2, 0});
    uint64_t ms = Run(stream);
    EXPECT_GE(ms, 20000u);
    EXPECT_LE(ms, 20000u + 5 * (1 + 2 * step));
    EXPECT_EQ(LoggedCount("timeout happened wait_register_to_value"), 5u);
    EXPECT_EQ(vesk_sim_peek32(core.window, 0x44), 2u);
    vesk_sim_reg_model_remove(core.window, 0x40);
}

TEST_F(VpuCmdTest, StreamIsCutAt200Instructions)
{
    struct Case {
        uint32_t words;
        const char *logged; // nullptr: no error
        size_t executed;
    } cases[] = {
        {799, nullptr, 199},
        {800, "insane instruction size 200", 200},
        {1000, "insane instruction size 250", 200},
        {3, nullptr, 0},
        {0, nullptr, 0},
    };
    std::vector<Instr> stream;
    for (uint32_t i = 0; i < 250; i++)
        stream.push_back({W, 0x200 + 4 * (i % 64), i, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        Run(stream, 64, c.words);
        EXPECT_EQ(vesk_sim_journal_count_for(core.window, UINT64_MAX, VESK_SIM_WRITE), c.executed);
        if (c.logged)
            EXPECT_TRUE(Logged(c.logged));
        else
            EXPECT_FALSE(Logged("insane instruction size"));
    }
}

TEST_F(VpuCmdTest, TracePointsFrameEveryStreamEvenAnEmptyOne)
{
    g_vpu_debug_level = 2;
    msg.instance = 3;
    msg.proc_num = 77;
    Run({}, 64, 2);
    long s = vesk_sim_log_find("vpu0 idx 3 proc 77 cmd_s");
    long e = vesk_sim_log_find("vpu0 idx 3 proc 77 cmd_e");
    EXPECT_GE(s, 0);
    EXPECT_GT(e, s);
}

TEST_F(VpuCmdTest, MirrorReadsStayInsideTheMirror)
{
    vesk_sim_poke32(core.window, 0x3c, 0x55);
    vesk_sim_poke32(core.window, 0x40, 0x66);
    Run({{R, 0x3c, 0, 0}, {R, 0x40, 0, 0}}, 0x40);
    EXPECT_EQ(Mirror(0x3c), 0x55u); // mirror size - 4
    EXPECT_TRUE(Logged("READ_REGISTER_TO_MIRROR out of range offset:64 mirror_size:64"));
    EXPECT_EQ(Reads(0x40), 0u);

    vesk_sim_log_clear();
    vpu_cmd_exec(&core.ctx, std::vector<uint32_t>{R, 0x3c, 0, 0}.data(), nullptr, 4, 0x40, 0, &msg);
    EXPECT_TRUE(Logged("READ_REGISTER_TO_MIRROR out of range"));
}

// A write to the command-status register is read back until it shows: 0x70,
// or 0x160 on the BODA955 core.
TEST_F(VpuCmdTest, StatusRegisterWritesAreVerified)
{
    struct Case {
        uint32_t product, offset;
        bool verified;
    } cases[] = {
        {VPU_PRODUCT_WAVE517, 0x70, true},
        {VPU_PRODUCT_BODA955, 0x70, false},
        {VPU_PRODUCT_BODA955, 0x160, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        core.ctx.product_code = c.product;
        // The register shows the written value only from the 13th read on.
        vesk_sim_reg_model(
            core.window, c.offset,
            [](void *, vesk_sim_window *, uint64_t, unsigned, uint64_t stored) -> uint64_t {
                static int reads;
                return ++reads % 13 == 0 ? stored : 0;
            },
            nullptr, nullptr);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        Run({{W, c.offset, 1, 0}});
        EXPECT_EQ(Reads(c.offset) > 1, c.verified);
        EXPECT_FALSE(Logged("not same as write value"));
        vesk_sim_reg_model_remove(core.window, c.offset);
    }
}

TEST_F(VpuCmdTest, StatusWriteThatNeverShowsGivesUpAfterOneSecond)
{
    vesk_sim_reg_model(
        core.window, 0x70,
        [](void *, vesk_sim_window *, uint64_t, unsigned, uint64_t) -> uint64_t {
            vesk_sim_clock_advance_ns(1000000); // 1 ms of fake time per read
            return 0;
        },
        nullptr, nullptr);
    uint64_t ms = Run({{W, 0x70, 1, 0}, {W, 0x74, 4, 0}});
    EXPECT_GE(ms, 1000u);
    EXPECT_LE(ms, 1003u);
    EXPECT_TRUE(Logged("read register 0x70 value 0x0 not same as write value 0x1"));
    EXPECT_EQ(vesk_sim_peek32(core.window, 0x74), 4u);
}

TEST_F(VpuCmdTest, UnknownKindsAreSkippedWithAWarning)
{
    Run({{0x12345678, 0x10, 1, 0}, {W, 0x14, 2, 0}});
    EXPECT_TRUE(Logged("unknown cmd 305419896 (position 0)"));
    EXPECT_EQ(vesk_sim_peek32(core.window, 0x10), 0u);
    EXPECT_EQ(vesk_sim_peek32(core.window, 0x14), 2u);
}

TEST_F(VpuCmdTest, SyncMessagesGetStartAndEndTimes)
{
    vesk_sim_clock_advance_ns(5000);
    msg.sync = 1;
    Run({{T, 0x40, 1, 2}});
    EXPECT_GT(msg.start_time, 0u);
    EXPECT_GE(msg.end_time - msg.start_time, 2000000u);

    msg.sync = 0;
    Run({});
    EXPECT_EQ(msg.end_time, 0u);
}

} // namespace
