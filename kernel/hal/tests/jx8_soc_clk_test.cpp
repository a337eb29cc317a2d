// jx8 PLL settings and module resets.
#include "jx8_fixture.h"

namespace halt {
namespace {

constexpr uint32_t kScp = JX8_MOD_SCP;

uint32_t word(uint32_t p1, uint32_t fbdiv, uint32_t p2)
{
    return fbdiv << 23 | p1 << 18 | p2 << 13;
}

class Jx8ClkTest : public Jx8Test {
protected:
    void SetUp() override
    {
        Jx8Test::SetUp();
        make_jx8();
    }
};

TEST_F(Jx8ClkTest, IntegerPllDividersForATableOfFrequencies)
{
    struct Case {
        uint32_t mhz;
        uint32_t p1, fbdiv, p2;
        uint32_t reads_back;
    };
    const Case cases[] = {
        {75, 1, 24, 8, 75},      {100, 1, 24, 6, 100},   {275, 1, 44, 4, 275}, {725, 1, 58, 2, 725},
        {975, 1, 39, 1, 975},    {1000, 2, 80, 1, 1000}, {1300, 2, 104, 1, 1300},
        {1325, 2, 53, 0, 0},     // the top band has p2 0 and reads back as 0
        {110, 1, 22, 5, 110},    // not a table step: the first divider search match
        {2000, 2, 80, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mhz);
        poke(kScp, 21, 0x1abc); // bits 0..12 survive every write
        poke(kScp, 43, 0xffff);
        EXPECT_EQ(jx8_soc_set_pll(rec_, 1, c.mhz), 1);
        EXPECT_EQ(peek(kScp, 21), word(c.p1, c.fbdiv, c.p2) | 0x1abc);
        EXPECT_EQ(peek(kScp, 43), 0xffffu & ~(1u << 1)) << "only this PLL's select bit is cleared";
        EXPECT_EQ(jx8_soc_get_pll(rec_, 1), c.reads_back);
    }
}

TEST_F(Jx8ClkTest, IntegerPllFailures)
{
    // No dividers give 3001 MHz from the 50 MHz reference within the ranges.
    EXPECT_EQ(jx8_soc_set_pll(rec_, 2, 3001), 0);
    EXPECT_TRUE(logged("can't find a group of parameter to meet target_freq"));
    EXPECT_TRUE(logged("[error] pll set failed! jx8_soc_set_pll"));
    EXPECT_TRUE(writes_to(kScp, 22).empty());

    // A PLL that never locks: ten polls of the lock register, 2 ms apart.
    poke(kScp, 18, 0);
    vesk_sim_log_clear();
    vesk_sim_journal_clear();
    uint64_t t0 = vesk_sim_clock_ns();
    EXPECT_EQ(jx8_soc_set_pll(rec_, 2, 1000), 0);
    EXPECT_TRUE(logged("pll status Can't lock!"));
    size_t lock_reads = 0;
    for (const RegAccess &a : accesses(VESK_SIM_READ))
        lock_reads += a.module == kScp && a.reg == 18;
    EXPECT_EQ(lock_reads, 10u);
    EXPECT_GE(vesk_sim_clock_ns() - t0, 20000000u);
    EXPECT_EQ(peek(kScp, 22), word(2, 80, 1)) << "the PLL keeps the values written";

    // Indices outside the table and a missing record.
    EXPECT_EQ(jx8_soc_set_pll(rec_, 15, 100), 0);
    EXPECT_EQ(jx8_soc_get_pll(rec_, 15), 0u);
    vesk_sim_log_clear();
    EXPECT_EQ(jx8_soc_set_pll(nullptr, 1, 100), 0);
    EXPECT_TRUE(logged("[error] dev_rsrc is null! jx8_soc_set_pll"));
}

TEST_F(Jx8ClkTest, GpuCorePllStepsThroughTheInactiveRegister)
{
    poke(kScp, 19, word(1, 40, 2)); // 500 MHz in the active register 19
    poke(kScp, 43, 0);
    ASSERT_EQ(jx8_soc_get_pll(rec_, 0), 500u);

    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 500), 1);
    EXPECT_TRUE(writes().empty()) << "the running frequency is left alone";

    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 550), 1);
    std::vector<RegAccess> seq;
    for (const RegAccess &a : writes())
        seq.push_back(a);
    const std::vector<RegAccess> want = {
        {kScp, 20, word(1, 42, 2)}, // 525 MHz into the inactive register
        {kScp, 43, 1},              // select it
        {kScp, 19, word(1, 44, 2)}, // 550 MHz into the other one
        {kScp, 43, 0},
    };
    EXPECT_EQ(seq, want);
    EXPECT_EQ(jx8_soc_get_pll(rec_, 0), 550u);

    // Down again: two steps back through 525.
    vesk_sim_journal_clear();
    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 500), 1);
    EXPECT_EQ(writes_to(kScp, 20), std::vector<uint32_t>{word(1, 42, 2)});
    EXPECT_EQ(writes_to(kScp, 19), std::vector<uint32_t>{word(1, 40, 2)});
    EXPECT_EQ(jx8_soc_get_pll(rec_, 0), 500u);
}

TEST_F(Jx8ClkTest, GpuCorePllFromSettingsThatDoNotReadBack)
{
    // 1500 MHz reads back as 0; the step is found from its dividers.
    poke(kScp, 19, word(2, 60, 0));
    poke(kScp, 43, 0);
    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 1450), 1);
    EXPECT_EQ(writes_to(kScp, 20), std::vector<uint32_t>{word(2, 59, 0)});
    EXPECT_EQ(writes_to(kScp, 19), std::vector<uint32_t>{word(2, 58, 0)});

    // A setting outside the table: the target goes in once.
    poke(kScp, 19, 0);
    poke(kScp, 43, 0);
    vesk_sim_journal_clear();
    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 1000), 1);
    EXPECT_EQ(writes_to(kScp, 20), std::vector<uint32_t>{word(2, 80, 1)});
    EXPECT_TRUE(writes_to(kScp, 19).empty());

    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 50), 0) << "targets below 75 MHz are refused";

    // A step whose register never locks ends the stepping, reported.
    poke(kScp, 18, 1u << 15); // only register 19 locks
    poke(kScp, 19, word(1, 40, 2));
    poke(kScp, 43, 0);
    vesk_sim_journal_clear();
    vesk_sim_log_clear();
    EXPECT_EQ(jx8_soc_set_pll(rec_, 0, 550), 0);
    EXPECT_TRUE(logged("pll status Can't lock!"));
    EXPECT_TRUE(writes_to(kScp, 19).empty()) << "no further step after the time-out";
}

TEST_F(Jx8ClkTest, CommonPllRewritesOnlyOnAChange)
{
    poke(kScp, 28, word(2, 80, 1)); // 1000 MHz, shared by PLLs 5..7
    poke(kScp, 43, 0);
    EXPECT_EQ(jx8_soc_set_pll(rec_, 6, 1000), 1);
    EXPECT_TRUE(writes_to(kScp, 28).empty());
    EXPECT_EQ(writes_to(kScp, 43).size(), 1u);
    EXPECT_FALSE(logged("common pll will be set"));

    EXPECT_EQ(jx8_soc_set_pll(rec_, 6, 800), 1);
    EXPECT_EQ(writes_to(kScp, 28), std::vector<uint32_t>{word(1, 32, 1)});
    EXPECT_EQ(level_of("common pll will be set, it maybe cause unknown error!"), 4);
}

TEST_F(Jx8ClkTest, FractionalPllPicksTheRowAtOrAboveTheLabel)
{
    struct Case {
        uint32_t label;
        uint32_t fbdiv, refdiv, fraction, postdiv;
    };
    const Case cases[] = {
        {10, 40, 1, 0xa47ed0, 36},  // between 9 and 11: the higher row
        {16, 58, 1, 0xfb7e91, 36},  // duplicate label: the first row
        {300, 150, 5, 0, 1},        // the last row
        {6, 58, 1, 0xfb7e91, 96},
        {99, 150, 5, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        poke(kScp, 32, 0x3fff);
        poke(kScp, 33, 0xffffffff);
        EXPECT_EQ(jx8_soc_set_pll(rec_, 12, c.label), 1);
        EXPECT_EQ(peek(kScp, 32), c.fbdiv << 20 | c.refdiv << 14 | 0x3fff);
        EXPECT_EQ(peek(kScp, 33), (c.fraction << 20 | c.postdiv << 14) | 0x80) << "only bit 7 is kept";
        vesk_sim_log_clear();
        EXPECT_EQ(jx8_soc_get_pll(rec_, 12), 0u) << "fractional PLLs read back as 0";
        EXPECT_FALSE(logged("pll get failed"));
    }
    EXPECT_EQ(jx8_soc_set_pll(rec_, 13, 5), 0);
    EXPECT_EQ(jx8_soc_set_pll(rec_, 14, 301), 0);
}

TEST_F(Jx8ClkTest, ModuleResetsPulseTheirBit)
{
    struct Case {
        uint32_t id;
        int32_t reg;
        uint32_t value;
    };
    const Case cases[] = {
        {0, 10, 0x2},       {1, 10, 0x1},   {2, 11, 1u << 28}, {30, 11, 0x1},
        {31, 0, 0x8000},    {46, 0, 0x1},   {47, 12, 1u << 26}, {73, 12, 0x1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        vesk_sim_journal_clear();
        jx8_soc_module_reset(rec_, c.id);
        EXPECT_EQ(writes(), (std::vector<RegAccess>{{kScp, c.reg, c.value}}));
    }
    EXPECT_FALSE(logged("reset failed"));

    // A bit that does not clear itself is reported.
    vesk_sim_reg_model_remove(regs_, off(kScp, 12));
    jx8_soc_module_reset(rec_, 73);
    EXPECT_TRUE(logged("jx8_soc_module_reset: reset failed, reset id=73"));

    vesk_sim_journal_clear();
    jx8_soc_module_reset(rec_, 74);
    EXPECT_TRUE(writes().empty());

    // The shader units: resets 20..29, register 11 bits 10 down to 1.
    vesk_sim_journal_clear();
    jx8_soc_gpu_spu_reset(rec_);
    std::vector<uint32_t> want;
    for (uint32_t bit = 10; bit >= 1; bit--)
        want.push_back(1u << bit);
    EXPECT_EQ(writes_to(kScp, 11), want);
}

TEST_F(Jx8ClkTest, GetpllHookAnswersOneAndThePllIsNoHook)
{
    EXPECT_EQ(kt4n_hal_get_pll(dev_, 0), 1);
    EXPECT_EQ(kt4n_hal_get_pll(dev_, 77), 1);
    EXPECT_EQ(rec_->chip.ops.setpll, nullptr);
}

} // namespace
} // namespace halt
