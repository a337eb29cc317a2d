// VRAM tests on simulated VRAM, with good memory and with planted faults,
// and the read-after-write synchronisation.
#include "jx8_fixture.h"

namespace halt {
namespace {

// Runs the VRAM tests of the driver on simulated memory and checks results, log lines and the
// number of writes, then does the same for the read-after-write synchronisation. Faults are
// planted as register models on single VRAM offsets: bad_read() spoils what is read and
// bad_write() what is stored. The PCIe DDR tests use worker threads of control that report through
// a result mask, so each run waits for them before looking at it. The sync tests need
// raw_sync_enable set before the chip is made and start from an empty journal and log.
constexpr uint64_t MiB = 1ull << 20;

// A cell that reads wrong: `left` times when left > 0, always when left < 0.
struct BadCell {
    int left;
    uint32_t flip;
};
// The stored word stays intact; only the value handed back is changed. ctx points to a BadCell
// owned by the test, which has to outlive the reads. A positive count goes down with each read
// until the cell reads right, a negative one is left as it is and so does not run out.
uint64_t bad_read(void *ctx, struct vesk_sim_window *, uint64_t, unsigned, uint64_t stored)
{
    auto *c = static_cast<BadCell *>(ctx);
    if (c->left == 0)
        return stored;
    if (c->left > 0)
        c->left--;
    return stored ^ c->flip;
}
// A cell that stores every write with a bit flipped.
uint64_t bad_write(void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t written, uint64_t)
{
    return written ^ 1;
}

class Jx8MemTest : public Jx8Test {
protected:
    // UINT64_MAX selects every offset, so writes to different parts of VRAM are counted together.
    size_t vram_writes() const { return vesk_sim_journal_count_for(vram_, UINT64_MAX, VESK_SIM_WRITE); }
};

TEST_F(Jx8MemTest, QuickTestOnGoodAndFaultyVram)
{
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 256 * MiB, true);
    EXPECT_EQ(jx8_soc_quick_test(rec_), 1);
    EXPECT_TRUE(logged("[chip_jx8_soc][ddr_test:"));
    EXPECT_TRUE(logged("ddr test pass!"));
    // 256 words go to each of two ranges, at 0x4000000 and 0x8000000. The last word of the second
    // is at 0x8000000 + 255 * 4 = 0x80003fc.
    EXPECT_EQ(vram_writes(), 512u);
    EXPECT_EQ(vesk_sim_peek32(vram_, 0x80003fc), JX8_TEST_WORD);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);

    // A word that reads wrong once fails the test after one mismatch line,
    // and nothing after it is written.
    BadCell once = {1, 0xffffffff};
    vesk_sim_reg_model(vram_, 0x4000010, bad_read, nullptr, &once);
    vesk_sim_log_clear();
    vesk_sim_journal_clear();
    EXPECT_EQ(jx8_soc_quick_test(rec_), 0);
    EXPECT_EQ(vesk_sim_log_count_matching("mismatch:"), 1u);
    EXPECT_TRUE(logged("should:0x55aa55aa mismatch:0xaa55aa55, read times:0"));
    EXPECT_TRUE(logged("ddr test failed!"));
    // The two ranges are written in turn, word by word. Words 0 to 3 take 8 writes, and the ninth
    // is word 4 of the first range, at 0x4000010, where the test stops.
    EXPECT_EQ(vram_writes(), 9u);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);

    // A word that never reads right is read ten times.
    BadCell stuck = {-1, 1};
    // The earlier model has to go first. The new fault is in the first word of the second range,
    // where 0x55aa55aa with bit 0 flipped reads as 0x55aa55ab.
    vesk_sim_reg_model_remove(vram_, 0x4000010);
    vesk_sim_reg_model(vram_, 0x8000000, bad_read, nullptr, &stuck);
    vesk_sim_log_clear();
    EXPECT_EQ(jx8_soc_quick_test(rec_), 0);
    EXPECT_EQ(vesk_sim_log_count_matching("mismatch:0x55aa55ab"), 10u);
}

TEST_F(Jx8MemTest, QuickTestNeedsItsRangeInsideTheBar)
{
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 256 * MiB, true);
    // 0x8000000 is exactly where the second range starts. The first range would fit, but the whole
    // request is checked up front, hence no write at all.
    rec_->vram_bar_len = 0x8000000; // the second half of the pattern would lie beyond
    EXPECT_EQ(jx8_soc_quick_test(rec_), 0);
    EXPECT_EQ(vram_writes(), 0u);
    EXPECT_TRUE(logged("ddr test failed!"));
}

TEST_F(Jx8MemTest, DeepTestWritesACounterAndReadsItBack)
{
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 256 * MiB, true);
    rec_->vram_bar_len = 4096; // the usable part limits the test
    EXPECT_EQ(jx8_soc_deep_test(rec_), 1);
    EXPECT_EQ(level_of("[deep test] (ddr test) bar len (268435456 4096) mismacth!"), 4);
    EXPECT_TRUE(logged("[deep test] (ddr test) virtual zone number:1"));
    EXPECT_TRUE(logged("[RW DDR] space full"));
    EXPECT_TRUE(logged("[deep test] (ddr test) !!!\tPASS\t!!!"));
    // 4096 bytes are 1024 words, and each word holds its own index, such as 700 at byte 2800.
    EXPECT_EQ(vram_writes(), 1024u);
    EXPECT_EQ(vesk_sim_peek32(vram_, 4 * 700), 700u);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);

    // Offset 0x40 is word 16. Its value 16 is stored as 17, which gives the pair in the failure
    // line and an error count of 1.
    vesk_sim_reg_model(vram_, 0x40, nullptr, bad_write, nullptr);
    vesk_sim_log_clear();
    EXPECT_EQ(jx8_soc_deep_test(rec_), 0);
    EXPECT_TRUE(logged("F R[0x40\t17(0x11)]\t!=\tW[0x40\t16(0x10)]"));
    EXPECT_TRUE(logged("DDR Test Error count:(1)"));
    EXPECT_TRUE(logged("[deep test] (ddr test) !!!\tFAIL\t!!!"));
}

TEST_F(Jx8MemTest, DeepTestSplitsLargeBarsIntoWindows)
{
    // 4.5 GiB is split into windows of at most 2 GiB: two of 2147483648 bytes and a last one of
    // 536870912.
    const uint64_t bar = 4 * 1024 * MiB + 512 * MiB;
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, bar, true);
    sparse_ddr_test = 1;
    EXPECT_EQ(jx8_soc_deep_test(rec_), 1);
    EXPECT_TRUE(logged("[deep test] (ddr test) bar len (4831838208 4831838208) macth!"));
    EXPECT_TRUE(logged("[deep test] (ddr test) virtual zone number:3"));
    EXPECT_EQ(vesk_sim_log_count_matching("size:2147483648"), 2u);
    EXPECT_EQ(vesk_sim_log_count_matching("size:536870912"), 1u);
    EXPECT_TRUE(logged("[RW DDR] space sparse"));
    // One word per 10 MiB; the counter runs on into the next window.
    EXPECT_EQ(vesk_sim_peek32(vram_, 0xa00000), 1u);
    // A 2048 MiB window has words at 0, 10, up to 2040 MiB. That is 205 words with the values 0 to
    // 204, so the next window starts with 205.
    EXPECT_EQ(vesk_sim_peek32(vram_, 0x80000000), 205u);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);
}

TEST_F(Jx8MemTest, DeepTestWithoutVramBehindTheBar)
{
    // The last argument leaves the BAR without memory behind it, so mapping it fails and the test
    // has to report that instead of reading.
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 256 * MiB, false);
    EXPECT_EQ(jx8_soc_deep_test(rec_), 0);
    EXPECT_TRUE(logged("[deep test] (ddr test) get virtual base failed!"));
}

class Jx8PcieDdrTest : public Jx8MemTest {
protected:
    void SetUp() override
    {
        Jx8MemTest::SetUp();
        make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 16 * MiB, true);
        // These tests touch whole MiB with accesses as small as a byte, and nothing here looks at
        // the journal. TearDown() has to switch it on again for the tests that do.
        vesk_sim_journal_enable(false);
    }
    void TearDown() override
    {
        vesk_sim_journal_enable(true);
        Jx8MemTest::TearDown();
    }
    // Bit m of the mask stands for worker m. `result` is a local that is handed to the workers, so
    // the wait must come before it is read and before this function returns. 0xdead marks a
    // request that was not started; it cannot be mistaken for a mask of at most four workers.
    uint32_t run(uint32_t count, uint64_t offset)
    {
        uint32_t result = 0;
        int started = rec_->chip.ops2.pcie_ddr_test_attr(dev_, count, 1, &result, offset);
        jx8_soc_pcie_ddr_test_wait();
        return started ? result : 0xdead;
    }
};

// Worker m tests 1 MiB at offset + 2 m MiB; the fourth window of this
// request would end 1 MiB past the 16 MiB BAR and is refused.
TEST_F(Jx8PcieDdrTest, WorkersTestTheirOwnWindowsInsideVram)
{
    EXPECT_EQ(run(4, kVramBarPhys + 10 * MiB), 0x7u);
    EXPECT_TRUE(logged("[pcie_ddr_test]test offset is: 0x2000a00000"));
    for (const char *t : {"char test", "short test", "u32 test"})
        EXPECT_TRUE(logged(t)) << t;
    EXPECT_FALSE(logged("u64 test"));
    EXPECT_TRUE(logged("test_mode:3\twindow 0x2001000000 size 0x100000 outside vram"));
    EXPECT_EQ(vesk_sim_log_count_matching("mem data check over"), 3u);
    EXPECT_EQ(vesk_sim_log_count_matching("failed"), 0u);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);

    vesk_sim_log_clear();
    // The windows start at 8, 10, 12 and 14 MiB and the last ends at 15 MiB, inside the BAR, so
    // all four bits are set.
    EXPECT_EQ(run(4, kVramBarPhys + 8 * MiB), 0xfu);
    EXPECT_TRUE(logged("u64 test"));
}

TEST_F(Jx8PcieDdrTest, AFaultyCellClearsItsWorkersBit)
{
    BadCell bad = {-1, 0x10};
    vesk_sim_reg_model(vram_, 2 * MiB + MiB - 1, bad_read, nullptr, &bad); // last byte of window 1
    // Workers 0 and 2 pass, so bits 0 and 2 give 0x5. The bad byte is reported by both fill
    // passes, memset_1 and memset_0.
    EXPECT_EQ(run(3, kVramBarPhys), 0x5u);
    EXPECT_TRUE(logged("[pcie_ddr_test](memset_1)test_mode:1\t failed to verify the last byte."));
    EXPECT_TRUE(logged("[pcie_ddr_test](memset_0)test_mode:1\t failed to verify the last byte."));
}

TEST_F(Jx8PcieDdrTest, RefusedRequests)
{
    // This request is started and each of the two workers turns its offset down, hence two lines
    // and a mask of 0. Five workers are refused before any starts.
    EXPECT_EQ(run(2, 0), 0u);
    EXPECT_EQ(vesk_sim_log_count_matching("must specify an offset greater than 0"), 2u);
    EXPECT_EQ(run(5, kVramBarPhys), 0xdeadu) << "more workers than entries";
    EXPECT_EQ(run(1, kVramBarPhys - MiB), 0u) << "below the BAR";
    // Adding 1 MiB to this offset overflows 64 bits and gives 1047551, so a comparison of the
    // window's end alone would accept it.
    EXPECT_EQ(run(1, ~0ull - 1024), 0u) << "a window that wraps";
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);
}

// ---- read-after-write synchronisation ----

class Jx8RawTest : public Jx8Test {
protected:
    void SetUp() override
    {
        Jx8Test::SetUp();
        raw_sync_enable = 1;
        make_jx8();
        // The init writes registers of its own; clearing the journal and log afterwards leaves
        // each test with only what it causes itself.
        ASSERT_EQ(kt4n_hal_raw_sync_init(dev_, 0), 0);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
    }
};

TEST_F(Jx8RawTest, InitSetsTheModeBits)
{
    EXPECT_TRUE(kt4n_hal_get_gpu_raw_enabled(dev_));
    poke(JX8_MOD_SYS, 1, 0xff);
    EXPECT_EQ(kt4n_hal_raw_sync_init(dev_, 0), 0);
    // The enabled path clears bits 0 and 1 and keeps the rest: 0xff becomes 0xfc.
    EXPECT_EQ(writes_to(JX8_MOD_SYS, 1), std::vector<uint32_t>{0xfc});

    // Bit 0 sticks at 1 here, so the cleared mode bits do not read back and the init has to fail.
    vesk_sim_reg_model(
        regs_, off(JX8_MOD_SYS, 1), nullptr,
        [](void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t w, uint64_t) -> uint64_t { return w | 1; },
        nullptr);
    EXPECT_EQ(kt4n_hal_raw_sync_init(dev_, 0), -VESK_EIO);

    // Switched off: only the mode bits are written, and nothing is refused.
    vesk_sim_reg_model_remove(regs_, off(JX8_MOD_SYS, 1));
    raw_sync_enable = 0;
    poke(JX8_MOD_SYS, 1, 0xff);
    vesk_sim_journal_clear();
    EXPECT_EQ(jx8_soc_raw_sync_init(rec_, 0), 0);
    // The register held 0xff, yet the value written is a plain 3; this path does not carry the
    // other bits over.
    EXPECT_EQ(writes_to(JX8_MOD_SYS, 1), std::vector<uint32_t>{3});
}

TEST_F(Jx8RawTest, PcieSyncSequence)
{
    poke(JX8_MOD_RAW, 1, 0x4);
    poke(JX8_MOD_RAW, 0, 0x1);
    kt4n_hal_sync_raw_intr(dev_, 0, 0);
    // Register 1 is written before register 0 starts the sync. The two values for register 0
    // differ only in bit 0, which is dropped at the end.
    EXPECT_EQ(writes(), (std::vector<RegAccess>{{JX8_MOD_RAW, 1, 0x1}, {JX8_MOD_RAW, 0, 0x1fffff},
                                                {JX8_MOD_RAW, 0, 0x1ffffe}}));
    EXPECT_EQ(vesk_sim_log_count(), 0u);
}

TEST_F(Jx8RawTest, PollsEndAtTheirBound)
{
    struct Case {
        bool answers;
        uint32_t status;
        const char *line;
    };
    const Case cases[] = {
        {true, 2, "timeout status [0x2] raised."},
        {false, 0, "raw sync gave no status after 10000 polls"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The model of the previous row would otherwise still answer in the row that expects no
        // status.
        vesk_sim_reg_model_remove(regs_, off(JX8_MOD_RAW, 1));
        poke(JX8_MOD_RAW, 1, 0);
        if (c.answers)
            vesk_sim_reg_poll_completes(regs_, off(JX8_MOD_RAW, 1), 3, c.status, 0);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
        uint64_t t0 = vesk_sim_clock_ns();
        kt4n_hal_sync_raw_intr(dev_, 0, 0);
        EXPECT_EQ(level_of(c.line), 3);
        EXPECT_TRUE(logged("timeout status [0x" + std::to_string(c.status) + "] raised."));
        EXPECT_EQ(writes_to(JX8_MOD_RAW, 0).back(), 0x1ffffeu) << "the done bit is still cleared";
        if (!c.answers) {
            // The limit is one second of simulated time for 10000 polls, so a poll may take less
            // than 100 microseconds on average.
            EXPECT_LT(vesk_sim_clock_ns() - t0, 1000000000u);
        }
    }
}

TEST_F(Jx8RawTest, GpuSyncOverFourGroups)
{
    // Only group 2 loses its status. The other groups must still complete, and group 2 still gets
    // both writes to register 113.
    vesk_sim_reg_model_remove(regs_, off(JX8_MOD_GPU_COMMON + 2, 114));
    jx8_soc_raw_sync_do_sync_gpu(rec_, 0);
    for (uint32_t g = 0; g < 4; g++)
        EXPECT_EQ(writes_to(JX8_MOD_GPU_COMMON + g, 113), (std::vector<uint32_t>{0x1fffff, 0x1ffffe})) << g;
    size_t word_reads = 0;
    for (const RegAccess &a : accesses(VESK_SIM_READ))
        word_reads += a.module >= 65 && a.module <= 68 && a.reg >= 115 && a.reg <= 122;
    // 4 groups with 8 registers each, 115 to 122, make 32 reads. Group 2 is included although it
    // timed out.
    EXPECT_EQ(word_reads, 32u);
    EXPECT_TRUE(logged("gpu raw group-2 gave no status after 10000 polls"));
    EXPECT_TRUE(logged("gpu raw group-2 timeout status [0x0] raised."));
    EXPECT_EQ(vesk_sim_log_count_matching("timeout status"), 1u);
}

} // namespace
} // namespace halt
