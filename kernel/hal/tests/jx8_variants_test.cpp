// The PAL and NE variants of the jx8 chip: PAL behaves as the SoC under its
// own names; NE differs in its constants, hooks, bring-up, VRAM sizing,
// quick test, resume, interrupts and platform devices.
#include "jx8_fixture.h"

#include <cstring>
#include <regex>

namespace halt {
namespace {

constexpr uint32_t kPcie = JX8_MOD_PCIE;
constexpr uint32_t kSys = JX8_MOD_SYS;
constexpr uint64_t MiB = 1ull << 20;

class Jx8VariantTest : public Jx8Test {
protected:
    void make_variant(uint32_t chip_type, uint64_t vram_bar_len = 0x100000000ull, bool back_vram = false)
    {
        // The type has to be in place before make_jx8(), which builds the record for the chip
        // named there.
        chip_type_ = chip_type;
        make_jx8(JX8_LINK_CHIP0_DEVICE_ID, vram_bar_len, back_vram);
    }
    // The whole bring-up up to the hardware initialisation, and what it
    // wrote and logged.
    void bring_up_variant(uint32_t chip_type, std::vector<RegAccess> *writes_out, std::vector<std::string> *log)
    {
        make_variant(chip_type, 0x100000000ull, false);
        vesk_sim_log_clear();
        vesk_sim_journal_clear();
        // ASSERT_EQ leaves only this helper, and needs it to return void; that is why the results
        // go out through pointers. If the initialisation fails, both vectors stay as the caller
        // passed them.
        ASSERT_EQ(hal_hw_init(rec_), 0);
        rec_->chip.ops2.deep_test(rec_);
        *writes_out = writes();
        *log = log_lines();
    }
};

// The same journal, and log lines that differ only in the variant's names.
TEST_F(Jx8VariantTest, PalBringsUpAsTheSocUnderItsOwnNames)
{
    std::vector<RegAccess> soc_writes, pal_writes;
    std::vector<std::string> soc_log, pal_log;
    bring_up_variant(KT4N_CHIP_JX8_SOC, &soc_writes, &soc_log);
    // The SoC record has to go before the PAL one is built in the same fixture. What the first run
    // wrote and logged lives on in the copies.
    drop_jx8();
    bring_up_variant(KT4N_CHIP_JX8_PAL, &pal_writes, &pal_log);
    EXPECT_EQ(rec_->chip_type, static_cast<uint32_t>(KT4N_CHIP_JX8_PAL));
    EXPECT_EQ(pal_writes, soc_writes);
    // Stops the test on different lengths, since the loop below indexes both logs with one
    // counter.
    ASSERT_EQ(pal_log.size(), soc_log.size());
    for (size_t i = 0; i < soc_log.size(); i++) {
        // The names appear in three forms, each with its own pattern. The tag of the chip file
        // ends in a bracket, not an underscore, so the second pattern would miss it.
        std::string want = std::regex_replace(soc_log[i], std::regex("chip_jx8_soc\\]"), "chip_jx8_pal]");
        want = std::regex_replace(want, std::regex("jx8_soc_"), "jx8_pal_");
        want = std::regex_replace(want, std::regex("JX8_SOC_"), "JX8_PAL_");
        EXPECT_EQ(pal_log[i], want) << "line " << i;
    }
    EXPECT_TRUE(logged("[chip_jx8_pal][jx8_pal_set_bar2_to_gddr:"));
    EXPECT_TRUE(logged("JX8_PAL_PCIE_REG_PE_DBMEM_SEL 0x1"));
    EXPECT_TRUE(logged("[jx8_pal_ppu][jx8_pal_ppu_module_power_on:"));
    // The deep test's trace line is at information level on PAL only.
    EXPECT_EQ(level_of("jx8_pal_deep_test:"), 6);
    // The simulated log now belongs to the PAL run, so the SoC trace line has to be looked up in
    // the saved copy. The line must begin with the function name, without a tag in front.
    auto soc_trace = std::find_if(soc_log.begin(), soc_log.end(),
                                  [](const std::string &l) { return l.rfind("jx8_soc_deep_test:", 0) == 0; });
    EXPECT_NE(soc_trace, soc_log.end());
}

TEST_F(Jx8VariantTest, NeBringUpInTheModuleGluesOrder)
{
    chip_type_ = KT4N_CHIP_JX8_NE;
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 512 * MiB, false, false);
    hal_chip_init(rec_);
    ASSERT_EQ(hal_init_all_bars(rec_), 0);
    // The sizes are chosen from the BAR length here, before hal_vram_init() lays the memory out.
    // For 512 MiB they are the 0x8000000 and 0x2000000 that the layout checks below expect.
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&rec_->vram_layout, 0, static_cast<int>(gpu_mc_mode), static_cast<int>(gpu_core_num)), 0);
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    ASSERT_EQ(hal_hw_init(rec_), 0);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(kt4n_hal_get_vram_pcie_base(dev_), 0u);
    EXPECT_EQ(kt4n_hal_get_vram_dev_base(dev_), 0x1000000000ull);
    EXPECT_EQ(rec_->vram_layout.dpu_total_size, 0x8000000ull);
    EXPECT_EQ(rec_->vram_layout.vpu_total_size, 0x2000000ull);
    EXPECT_EQ(vesk_sim_pdev_count(), 22u); // no PMBus controller by default, one GPU core
    EXPECT_TRUE(logged("hw init exit[0]"));

    // The tear-down starts with the devices and ends with the chip. It is not an exact mirror of
    // the bring-up: interrupts were set up before the hardware initialisation, yet they are also
    // freed before the hardware is shut down.
    hal_devices_unregister(rec_);
    hal_pci_irq_free(rec_);
    hal_chip_hw_deinit(rec_);
    hal_deinit_sys_bar(rec_);
    hal_chip_deinit(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    EXPECT_EQ(rec_->mutex, nullptr);
    EXPECT_EQ(rec_->chip_priv, nullptr);
}

TEST_F(Jx8VariantTest, PalKeepsItsOwnLinkErrorTable)
{
    make_variant(KT4N_CHIP_JX8_PAL);
    poke(JX8_MOD_SCP, 123, 0x10); // dual chip, this one the first
    // The functions keep the jx8_soc_ prefix although the record is a PAL one: the code is shared
    // and takes the variant, with its error table and log names, from the record.
    jx8_soc_vesklink_dual_chip_init(rec_);
    // The counts are read beforehand and compared as differences, so the test does not depend on
    // what earlier interrupts left in either table.
    uint32_t soc_before = jx8_vesklink_err_count(&jx8_soc_variant, 0, 0, 14);
    uint32_t pal_before = jx8_vesklink_err_count(&jx8_pal_variant, 0, 0, 14);
    // Raises error bit 14, the same number that the count look-ups take as their last argument.
    poke(JX8_MOD_LINK0, 60, 1u << 14);
    jx8_soc_vesklink0_interrupt(rec_);
    EXPECT_EQ(jx8_vesklink_err_count(&jx8_pal_variant, 0, 0, 14), pal_before + 1);
    EXPECT_EQ(jx8_vesklink_err_count(&jx8_soc_variant, 0, 0, 14), soc_before);
    EXPECT_TRUE(logged("[jx8_pal_vesklink][print_vesklink_err_cnt:"));
}

// Copies eight bytes of the table into one word, so a single comparison covers them. memcpy makes
// no demand on alignment; the expected constants follow the byte order of the host.
uint64_t dev_nums_word(const kt4n_hal_rec *rec, int half)
{
    uint64_t w;
    std::memcpy(&w, rec->chip.dev_nums + 8 * half, 8);
    return w;
}

TEST_F(Jx8VariantTest, NeChipConstantsAndHooks)
{
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        // The mode must be set before the chip is made, because the bandwidth and latency hooks
        // are filled in at that time: null for mode 0, present for mode 1.
        monitor_mode = mode;
        make_variant(KT4N_CHIP_JX8_NE);
        const kt4n_hal_chip &k = rec_->chip;
        EXPECT_EQ(dev_nums_word(rec_, 0), 0x0000070007010102ull);
        EXPECT_EQ(dev_nums_word(rec_, 1), 0x0101000105030506ull);
        EXPECT_EQ(k.mixed_mem_size, 0x6400000u);
        EXPECT_EQ(k.dpu_mem_size, 0x6400000u);
        EXPECT_EQ(k.vpu_mem_size, 0x6400000u);
        EXPECT_STREQ(k.chip_name, "jx8");
        EXPECT_EQ(k.vram_dev_base, 0x1000000000ull);
        EXPECT_EQ(k.gtt_need_falling_back, 0);
        EXPECT_EQ(k.gtt_dev_base, 0x800000000000ull);
        EXPECT_EQ(k.gtt_size, 32u);
        EXPECT_EQ(k.smmu_support, 1u);
        EXPECT_EQ(k.ops2.hw_deinit, nullptr);
        EXPECT_EQ(k.ops.get_axi_bandwidth_info != nullptr, mode != 0);
        EXPECT_EQ(k.ops.get_axi_latency_info != nullptr, mode != 0);
        EXPECT_NE(k.ops.dma_rsrc_init, nullptr);
        EXPECT_TRUE(logged("[chip_jx8_ne][jx8_ne_chip_init:"));
        EXPECT_FALSE(logged("gtt base="));

        // Answers that touch no register.
        vesk_sim_journal_clear();
        EXPECT_EQ(k.ops.get_vram_pcie_base(rec_), 0u);
        EXPECT_EQ(k.ops.pcie_dma_is_enable(rec_), 0u);
        // Nothing may have been journalled up to here, reads included. The count is taken before
        // the getpll calls, so it says nothing about them.
        EXPECT_EQ(vesk_sim_journal_count(), 0u);
        EXPECT_EQ(k.ops.getpll(rec_, 2), 5);
        EXPECT_TRUE(logged("get GPU core clock to 5M"));
        // Only number 2 has a clock to report on this chip; these others answer 0.
        for (uint32_t pll : {0u, 1u, 3u, 14u})
            EXPECT_EQ(k.ops.getpll(rec_, pll), 0);
        drop_jx8();
    }
    // The mode is a global that outlives the fixture's record, so it goes back to 0 for the tests
    // that follow.
    monitor_mode = 0;
}

TEST_F(Jx8VariantTest, NeHardwareInitWriteSequence)
{
    make_variant(KT4N_CHIP_JX8_NE);
    gpu_mode = 1;
    hash_type = 1;
    div_addr_en = 1;
    hash_version = 1;
    // The high half 0xabcd has to survive the interleave step, which replaces the low half alone:
    // 0xabcd0007 becomes 0xabcd0001 with gpu_mode at 1.
    poke(kSys, 18, 0xabcd0007);
    poke(kSys, 19, 0x12340000);
    EXPECT_EQ(hal_hw_init(rec_), 0);

    // The list is compared as a whole, so it fixes the order as well as the values. The GPU domain
    // comes first, with its isolation released straight after it is powered.
    std::vector<RegAccess> want = {{92, 1, 1}, {92, 12, 0}}; // GPU domain on, isolation off
    // Ten writes with one bit each, from 0x400 down to 0x2. Bit 0 is never written.
    for (uint32_t bit = 10; bit >= 1; bit--)
        want.push_back({JX8_MOD_SCP, 11, 1u << bit}); // shader-unit resets
    want.push_back({kSys, 16, 1});                    // ASTC
    want.push_back({kPcie, 295, 3});                  // write-mask plan; no GTT windows
    want.push_back({kSys, 3, 0x3f0000});              // VPU hash
    // The order alternates between the two kinds of video domain: 78 is venc0 and 73 is vdec0,
    // followed by the next pair. Each gets a plain power-on request.
    for (uint32_t m : {78u, 73u, 79u, 74u, 80u, 75u})
        want.push_back({m, 1, 1});
    want.push_back({76, 1, 1}); // super-resolution domain, nothing after it
    want.push_back({kSys, 5, 0x100});
    want.push_back({kSys, 7, 0x100});
    want.push_back({kSys, 19, 0x4020});     // display
    want.push_back({kSys, 18, 0xabcd0001}); // interleave: low half is gpu_mode
    want.push_back({kSys, 19, 0x288});      // the hash fields replace the display value
    want.push_back({kSys, 1, 0});           // raw synchronisation off
    EXPECT_EQ(writes(), want);
    // The last write to this register wins. Had it kept the display bits 0x4020, the low half
    // would read 0x42a8.
    EXPECT_EQ(peek(kSys, 19) & 0xffff, 0x288u);

    for (const char *text :
         {"gpu init", "bar2 size init", "GTT 48(32 windows) mode init", "gtt init", "vpu init", "sr init", "dma init",
          "dpu init", "interrupt init", "interleave configure finished!", "hw init exit[0]"})
        EXPECT_TRUE(logged(text)) << text;
    EXPECT_TRUE(logged("[chip_jx8_ne][jx8_ne_set_write_mask_identify_plan:"));
    EXPECT_TRUE(logged("[chip_jx8_ne][jx8_ne_dma_hw_init:"));
    EXPECT_EQ(level_of("dma init enter"), 7);
    // These parameters are globals as well, and the expected values of other tests assume their
    // defaults.
    gpu_mode = hash_type = div_addr_en = hash_version = 0;
}

TEST_F(Jx8VariantTest, NeResumeHasNoPcieDmaStep)
{
    make_variant(KT4N_CHIP_JX8_NE);
    // Resume reports success as 1, unlike hal_hw_init(), which returns 0.
    EXPECT_EQ(rec_->chip.ops.pm_resume(rec_), 1);
    EXPECT_TRUE(writes_to(kPcie, 82).empty());
    EXPECT_EQ(writes_to(kSys, 3), std::vector<uint32_t>{0x3f0000});
    // Register 2 is the domain's status, where 1 means on. The list holds the six video domains
    // and the GPU.
    for (uint32_t m : {73u, 74u, 75u, 78u, 79u, 80u, 92u})
        EXPECT_EQ(peek(m, 2), 1u) << m;
}

TEST_F(Jx8VariantTest, NeVramSizingByBarLength)
{
    struct Case {
        uint64_t bar;
        uint64_t reserved, mixed, dpu, vpu;
        int result;
    };
    // Two markers for sizes left untouched: keep is the 100 MiB that chip initialisation puts into
    // the three size fields, while unset is an arbitrary value written into the reserved size
    // before each call.
    const uint64_t keep = 0x6400000, unset = 0x123;
    // The lengths are matched one by one and not as a range. 1 GiB lies between two accepted
    // lengths and is still turned down, as is the 28 GiB of the last row. A length that is turned
    // down returns 1 and leaves the four sizes alone.
    const Case cases[] = {
        {256 * MiB, 0xe00000, 0x2400000, 0x2800000, 0x2800000, 0},
        {512 * MiB, 0xe00000, 0x2400000, 0x8000000, 0x2000000, 0},
        {1024 * MiB, unset, keep, keep, keep, 1},
        {2048 * MiB, 0xe00000, 0x20000000, 0x20000000, 0x20000000, 0},
        {4096 * MiB, 0xe00000, 0x3200000, 0x40000000, 0x20000000, 0},
        {8192 * MiB, 0xe00000, 0x3200000, 0x40000000, 0x20000000, 0},
        {0x700000000ull, unset, keep, keep, keep, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bar);
        make_variant(KT4N_CHIP_JX8_NE, c.bar);
        // This has to follow make_variant(), which builds a new record for each row.
        rec_->chip.vram_reserved_size = unset;
        EXPECT_EQ(rec_->chip.ops.init_vram_total_size(rec_, dev_), c.result);
        EXPECT_EQ(rec_->chip.vram_reserved_size, c.reserved);
        EXPECT_EQ(rec_->chip.mixed_mem_size, c.mixed);
        EXPECT_EQ(rec_->chip.dpu_mem_size, c.dpu);
        EXPECT_EQ(rec_->chip.vpu_mem_size, c.vpu);
        // The blank after the number keeps a longer number with the same leading digits from
        // matching.
        EXPECT_TRUE(logged("jx8_ne_init_vram_total_size bar2 size:" + std::to_string(c.bar) + " "));
        EXPECT_EQ(logged("vram use default total size"), c.result == 1);
        // The line prints the sizes of the 512 MiB row in decimal: 14680064 is 0xe00000, 33554432
        // is 0x2000000, 134217728 is 0x8000000 and 37748736 is 0x2400000. No other row may produce
        // it.
        EXPECT_EQ(vesk_sim_log_count_matching("reserve:14680064 vpu:33554432 dpu:134217728 mixed:37748736"),
                  c.bar == 512 * MiB ? 1u : 0u);
        drop_jx8();
    }
}

// A cell that reads wrong every time.
uint64_t always_wrong(void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t stored) { return stored ^ 1; }

TEST_F(Jx8VariantTest, NeQuickTestTestsTheWindowsInTurn)
{
    make_variant(KT4N_CHIP_JX8_NE, 256 * MiB, true);
    rec_->vram_bar_len = 0; // NE maps the BAR length, not the usable length
    // UINT64_MAX stands for any offset, so this counts the writes to the whole VRAM window.
    auto vram_writes = [this] { return vesk_sim_journal_count_for(vram_, UINT64_MAX, VESK_SIM_WRITE); };
    EXPECT_EQ(jx8_ne_quick_test(rec_), 1);
    // Two windows of 256 words with four bytes each, so only the first 1 KiB at 64 MiB and at 128
    // MiB is written.
    EXPECT_EQ(vram_writes(), 512u);
    for (const char *text : {"[chip_jx8_ne][ddr_test:", "ddr test offset start 64M!", "ddr test offset start 64M pass!",
                             "ddr test offset start 128M!", "ddr test offset start 128M pass!", "ddr test pass!"})
        EXPECT_TRUE(logged(text)) << text;
    // The test must undo its own mapping. The failing cases below check the same for the early
    // exits.
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);

    struct Case {
        uint64_t bad;
        size_t writes;
        bool second_started;
    };
    // The counts show that a word is read back before the next one is written: a bad first word
    // stops the test after 1 write, not after 256. For the first word of the second window it is
    // 256 + 1 = 257.
    const Case cases[] = {
        {0x4000000, 1, false},   // first word of the first window
        {0x40003fc, 256, false}, // last word of the first window
        {0x8000000, 257, true},  // first word of the second window
        {0x80003fc, 512, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bad);
        // The model flips bit 0 on each read of this one offset, so the word can never match what
        // was written.
        vesk_sim_reg_model(vram_, c.bad, always_wrong, nullptr, nullptr);
        vesk_sim_log_clear();
        vesk_sim_journal_clear();
        // A failed test returns 0 and a passed one 1, the reverse of the hal_ calls that return 0
        // for success.
        EXPECT_EQ(jx8_ne_quick_test(rec_), 0);
        EXPECT_EQ(vram_writes(), c.writes);
        EXPECT_TRUE(logged("[chip_jx8_ne][jx8_ne_quick_test:"));
        EXPECT_TRUE(logged("ddr test failed!"));
        EXPECT_EQ(logged("ddr test offset start 128M!"), c.second_started);
        EXPECT_FALSE(logged("ddr test pass!"));
        EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);
        // Without the removal, the next row would still stop at this row's bad word.
        vesk_sim_reg_model_remove(vram_, c.bad);
    }
}

TEST_F(Jx8VariantTest, NeQuickTestOnABarTooSmallForItsWindows)
{
    // The second window starts at 128 MiB, just where this BAR ends. The first one would fit, but
    // the test must refuse before it writes anything.
    make_variant(KT4N_CHIP_JX8_NE, 128 * MiB, true);
    EXPECT_EQ(jx8_ne_quick_test(rec_), 0);
    EXPECT_EQ(vesk_sim_journal_count_for(vram_, UINT64_MAX, VESK_SIM_WRITE), 0u);
    EXPECT_EQ(vesk_sim_window_mappings(vram_), 0);
}

TEST_F(Jx8VariantTest, NeDeepTestComparesTheLengthsForEquality)
{
    make_variant(KT4N_CHIP_JX8_NE, 256 * MiB, true);
    sparse_ddr_test = 1;
    rec_->vram_bar_len = 512 * MiB; // more than the BAR: a mismatch, and the test stays inside the BAR
    // The mismatch is only a warning at level 4: the test goes on over the BAR's length and can
    // still pass with 1.
    EXPECT_EQ(jx8_soc_deep_test(rec_), 1);
    EXPECT_TRUE(logged("[chip_jx8_ne][jx8_ne_deep_test:"));
    EXPECT_EQ(level_of("(ddr test) bar len (268435456 536870912) mismacth!"), 4);
    EXPECT_TRUE(logged("test bar len:268435456 "));
    for (const std::string &l : log_lines())
        EXPECT_NE(l.rfind("jx8_ne_deep_test:", 0), 0u) << "no plain trace line on NE";
    // The sparse test writes one word in each 4 KiB step, which makes 65536 writes for 256 MiB.
    // Going by the usable length of 512 MiB would double that.
    EXPECT_EQ(vesk_sim_journal_count_for(vram_, UINT64_MAX, VESK_SIM_WRITE), 256 * MiB / 0x1000);
    sparse_ddr_test = 0;
}

TEST_F(Jx8VariantTest, NeLeavesInterrupt87Undescribed)
{
    make_variant(KT4N_CHIP_JX8_NE);
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    int filled[3] = {0, 0, 0};
    // A zero bit_mask marks an interrupt without a description. Of the 121 numbers, 30 + 25 + 17 =
    // 72 are described.
    for (int id = 0; id < 121; id++)
        if (rec_->irq_desc[id].bit_mask)
            filled[rec_->irq_desc[id].group]++;
    EXPECT_EQ(filled[0], 30);
    EXPECT_EQ(filled[1], 25);
    EXPECT_EQ(filled[2], 17);
    EXPECT_EQ(rec_->irq_desc[87].bit_mask, 0u);

    // The handler is passed as a plain function pointer, so its lambda cannot capture anything and
    // counts in a static. The static outlives a run of the test, hence the reset.
    static int calls;
    calls = 0;
    // Setting a handler and enabling the interrupt both succeed for an undescribed number. The
    // missing description shows only when an interrupt arrives.
    ASSERT_EQ(kt4n_hal_set_irq_handler(
                  dev_, 87, [](void *) { calls++; }, nullptr),
              0);
    ASSERT_EQ(kt4n_hal_dev_enable_irq(dev_, 87), 0);
    // With each bit of the register set, the silence of the handler cannot be put down to a bit
    // that was not raised.
    poke(kPcie, 3, 0xffffffff);
    vesk_sim_raise_irq(kt4n_vesk_pci_irq_vector(pci_, 0));
    EXPECT_EQ(calls, 0);
    hal_pci_irq_free(rec_);
}

TEST_F(Jx8VariantTest, NeRawSyncMakesItsReadBacksWithoutComparing)
{
    for (uint32_t chip : {KT4N_CHIP_JX8_SOC, KT4N_CHIP_JX8_NE}) {
        SCOPED_TRACE(chip);
        raw_sync_enable = 1;
        make_variant(chip);
        ASSERT_EQ(jx8_soc_raw_sync_init(rec_, 0), 0);
        // Register 0 keeps nothing written to it.
        auto keeps_nothing = [](void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t, uint64_t) -> uint64_t {
            return 0;
        };
        vesk_sim_reg_model(regs_, off(JX8_MOD_RAW, 0), nullptr, keeps_nothing, nullptr);
        vesk_sim_log_clear();
        vesk_sim_journal_clear();
        // Register 0 reads back as 0 after 0x1fffff was written. Both chips make the same
        // accesses; the SoC compares and logs the difference, while NE goes on without a word.
        kt4n_hal_sync_raw_intr(dev_, 0, 0);
        EXPECT_EQ(writes_to(JX8_MOD_RAW, 0), (std::vector<uint32_t>{0x1fffff, 0}));
        size_t reads = 0;
        for (const RegAccess &a : accesses(VESK_SIM_READ))
            reads += a.module == JX8_MOD_RAW;
        // One status read, three read-backs, one poll, the result and the done word add up to 7 on
        // either chip.
        EXPECT_EQ(reads, 7u) << "the status, three read-backs, a status poll, the result and the done word";
        EXPECT_EQ(logged("raw set enable error"), chip == KT4N_CHIP_JX8_SOC);
        // NE must leave the log completely empty here, not merely without the enable error.
        EXPECT_EQ(lines() == 0, chip == KT4N_CHIP_JX8_NE);
        drop_jx8();
    }
    raw_sync_enable = 0;
}

} // namespace
} // namespace halt
