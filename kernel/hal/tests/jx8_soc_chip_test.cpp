// jx8 SoC chip init, hardware bring-up, VRAM sizing and interrupts.
#include "jx8_fixture.h"

#include <cstring>

namespace halt {
namespace {

constexpr uint32_t kPcie = JX8_MOD_PCIE;
constexpr uint32_t kSys = JX8_MOD_SYS;

// Packs eight of the one-byte device counts into a word so that they can be compared at once. On a
// little-endian host kind 0 or 8 is the lowest byte. memcpy avoids any alignment demand on the
// array.
uint64_t dev_nums_word(const kt4n_hal_rec *rec, int half)
{
    uint64_t w;
    std::memcpy(&w, rec->chip.dev_nums + 8 * half, 8);
    return w;
}

// The PCI device id decides the device counts and the VRAM device base, while the remaining
// constants are the same for each id tried. A second chip starts its VRAM at 0x9000000000 and
// leaves the first eight counts at zero.
TEST_F(Jx8Test, ChipInitConstantsByLinkChip)
{
    struct Case {
        uint16_t device;
        uint64_t kinds_0_7, kinds_8_15, vram_dev_base;
    };
    const Case cases[] = {
        {JX8_LINK_CHIP0_DEVICE_ID, 0x0003070009000000ull, 0x0101000100050506ull, 0x1000000000ull},
        {JX8_LINK_CHIP1_DEVICE_ID, 0, 0x0000000000050006ull, 0x9000000000ull},
        {0x1234, 0, 0x0000000000050006ull, 0x9000000000ull}, // any other id is a second chip
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        make_jx8(c.device);
        const kt4n_hal_chip &k = rec_->chip;
        EXPECT_EQ(dev_nums_word(rec_, 0), c.kinds_0_7);
        EXPECT_EQ(dev_nums_word(rec_, 1), c.kinds_8_15);
        EXPECT_EQ(k.vram_dev_base, c.vram_dev_base);
        EXPECT_EQ(k.mixed_mem_size, 0x1400000u);
        EXPECT_EQ(k.dpu_mem_size, 0xa000000u);
        EXPECT_EQ(k.vpu_mem_size, 0x20000000u);
        EXPECT_EQ(k.reg_bar, 0u);
        EXPECT_EQ(k.vram_bar, 2u);
        EXPECT_EQ(k.sys_reg_offset, 0x600000u);
        EXPECT_EQ(k.irq_count, 121u);
        EXPECT_EQ(k.has_inv_mem, 0);
        EXPECT_EQ(k.has_gtt_mem, 1);
        EXPECT_EQ(k.has_limited_gtt_mem, 0);
        EXPECT_EQ(k.gtt_size, 32u);
        // gtt_base and gtt_dev_base are different addresses, and the "gtt base" log line prints
        // the second, 0x800000000000.
        EXPECT_EQ(k.gtt_base, 0x40000000000ull);
        EXPECT_EQ(k.gtt_need_falling_back, 1);
        EXPECT_EQ(k.gtt_dev_base, 0x800000000000ull);
        EXPECT_EQ(k.support_dmar, 0);
        EXPECT_EQ(k.smmu_support, 1u);
        EXPECT_NE(rec_->chip_priv, nullptr);
        EXPECT_NE(rec_->mutex, nullptr);
        EXPECT_NE(rec_->lock, nullptr);
        EXPECT_NE(k.ops.hw_init, nullptr);
        EXPECT_NE(k.ops.dma_rsrc_init, nullptr);
        EXPECT_NE(k.ops2.module_flr_reset, nullptr);
        // These hooks are expected to be null on this chip, so code that calls through the table
        // has to check them first.
        EXPECT_EQ(k.ops.setpll, nullptr);
        EXPECT_EQ(k.ops.get_bar2_size, nullptr);
        EXPECT_EQ(k.ops.get_memsize, nullptr);
        EXPECT_EQ(k.ops.sync_raw_intr, nullptr) << "raw synchronisation is off by default";
        EXPECT_EQ(k.ops2.vesklink_irq_enable, nullptr);
        EXPECT_TRUE(logged("gtt base=0x800000000000"));
        EXPECT_EQ(kt4n_hal_get_dev_nums(dev_, KT4N_DEV_VPU), 6u);
        drop_jx8();
    }
}

TEST_F(Jx8Test, ChipDeinitReleasesWhatInitMade)
{
    raw_sync_enable = 1;
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 0x100000000ull, false, false);
    // Taken after the board is plugged but before chip init, so the difference covers just what
    // init and the raw synchronisation set-up allocate.
    long before = vesk_sim_alloc_live();
    hal_chip_init(rec_);
    EXPECT_NE(rec_->chip.ops.sync_raw_intr, nullptr);
    // This lock is made later than chip init, yet hal_chip_deinit has to free it too, or the live
    // count below would stay above the starting value.
    EXPECT_EQ(kt4n_hal_raw_sync_init(dev_, 0), 0); // makes the raw-sync lock
    EXPECT_GT(vesk_sim_alloc_live(), before);
    hal_chip_deinit(rec_);
    EXPECT_EQ(vesk_sim_alloc_live(), before);
    EXPECT_TRUE(logged("free chip priv data"));
    EXPECT_EQ(rec_->chip_priv, nullptr);
}

TEST_F(Jx8Test, ChipInitWithoutItsLocksLeavesNoChip)
{
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 0x100000000ull, false, false);
    long before = vesk_sim_alloc_live();
    // The arguments let one allocation through and fail the next one. Init then has to free the
    // block it already holds, which the unchanged live count proves.
    vesk_sim_fail_alloc(1, 1); // the private block is made, the device mutex is not
    hal_chip_init(rec_);
    EXPECT_EQ(vesk_sim_alloc_live(), before);
    // With init rolled back, later calls have to refuse with an error and must not run on a
    // half-made chip.
    EXPECT_EQ(hal_hw_init(rec_), -VESK_EINVAL);
    EXPECT_EQ(hal_devices_register(rec_), -VESK_EINVAL);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
}

TEST_F(Jx8Test, MissingPrivateBlockIsLoggedAndRawSyncRefuses)
{
    raw_sync_enable = 1;
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 0x100000000ull, false, false);
    // Here the very first allocation fails, and the next one succeeds. Unlike a missing mutex, a
    // missing private block does not undo the chip init.
    vesk_sim_fail_alloc(0, 1);
    hal_chip_init(rec_);
    EXPECT_EQ(level_of("null pointer, chip priv_init fail !!!"), 3);
    EXPECT_NE(rec_->chip.ops.hw_init, nullptr) << "init goes on";
    // The call returns 0 although it logs an error, so the result does not tell a caller that raw
    // synchronisation is unavailable. The check below shows that a later synchronisation writes
    // nothing.
    EXPECT_EQ(kt4n_hal_raw_sync_init(dev_, 0), 0);
    EXPECT_TRUE(logged("chip priv error, raw init fail !!!"));
    vesk_sim_journal_clear();
    kt4n_hal_sync_raw_intr(dev_, 0, 0);
    EXPECT_TRUE(writes().empty());
}

// The register writes of the whole hardware initialisation with the
// default module parameters.
TEST_F(Jx8Test, HardwareInitWriteSequence)
{
    // make_jx8 clears the journal after chip init, so the list starts with the first write of
    // hal_hw_init.
    make_jx8();
    EXPECT_EQ(hal_hw_init(rec_), 0);

    // The order is part of the check: vectors are compared element by element, so a moved,
    // repeated or added write fails the test as much as a wrong value does.
    std::vector<RegAccess> want = {
        {kPcie, 314, 0},                                     // read-after-write time-out 0
        {kPcie, 296, 0x7c0}, {kPcie, 88, 0}, {kSys, 13, 1},  // ordering
        {kPcie, 84, 1},                                      // BAR 2 to GDDR
        {92, 1, 1}, {92, 12, 0},                             // GPU domain on, isolation off
    };
    // One write per reset bit, from 0x400 down to 0x2. Bit 0 is not written here.
    for (uint32_t bit = 10; bit >= 1; bit--)
        want.push_back({JX8_MOD_SCP, 11, 1u << bit}); // shader-unit resets
    want.push_back({kSys, 16, 1});                      // ASTC
    want.push_back({kPcie, 295, 3});                    // write-mask plan
    for (uint32_t i = 0; i < 32; i++) {
        // Entry i maps to i times 0x40000000000, written as a low and a high half to registers 231
        // + 2i and 232 + 2i. The low half is always 0. For i = 31 the high half is 31 * 0x400 =
        // 0x7c00, in register 294.
        uint64_t target = i * 0x40000000000ull;
        want.push_back({kPcie, static_cast<int32_t>(231 + 2 * i), static_cast<uint32_t>(target)});
        want.push_back({kPcie, static_cast<int32_t>(232 + 2 * i), static_cast<uint32_t>(target >> 32)});
    }
    want.push_back({kSys, 3, 0x3f0000}); // VPU hash
    for (uint32_t m : {78u, 73u, 79u, 74u, 80u, 75u}) // venc0, vdec0, venc1, vdec1, venc2, vdec2
        want.push_back({m, 1, 1});
    want.push_back({76, 1, 1}); // super-resolution domain
    want.push_back({kPcie, 315, 1});
    want.push_back({JX8_MOD_TOP, 0, 0x80});
    want.push_back({kSys, 5, 0x100});
    want.push_back({kSys, 7, 0x100});
    want.push_back({kPcie, 82, 1});  // PCIe DMA enable
    want.push_back({kSys, 18, 2});   // NoC interleave
    want.push_back({kSys, 19, 0x11});
    want.push_back({kSys, 1, 0});    // raw mode bits, raw synchronisation off
    EXPECT_EQ(writes(), want);

    // The last pair is also read back, which shows that the registers hold the target and that no
    // later step overwrote it.
    EXPECT_EQ(peek(kPcie, 231 + 2 * 31), 0u);
    EXPECT_EQ(peek(kPcie, 232 + 2 * 31), 0x7c00u);
    EXPECT_EQ(level_of("hw init entry, sys register verison=0x20240717"), 7);
    EXPECT_TRUE(logged("ddr bar size is 4096M(0x100000000)"));
    EXPECT_TRUE(logged("hw init exit[0]"));
    EXPECT_FALSE(logged("failed!!!"));
}

TEST_F(Jx8Test, HardwareInitModuleParameters)
{
    struct Case {
        // The two module parameters of the ordering step, the register value they lead to, and the
        // log line that names the branch taken.
        uint32_t bypass, timeout;
        uint32_t ordering; // written to the PCIe read-after-write register
        const char *line;
    };
    // The bypass writes 5 whatever the time-out. Otherwise the time-out goes into the upper half,
    // so 0xffff becomes 0xffff0000. 0x10000 no longer fits in 16 bits, so it is reported and 0 is
    // written.
    const Case cases[] = {
        {1, 0, 5, "pcie rw in order config bypass success! sval:0x5 rval:0x5"},
        {0, 0xffff, 0xffff0000, "pcie rw in order timeout val:0xffff"},
        {0, 0x10000, 0, "pcie rw in order timeout value out of bound! val:0x10000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        make_jx8();
        // The parameters are set after chip init and before hal_hw_init, the call that uses them
        // here.
        read_after_write_bypass = c.bypass;
        read_after_write_timeout = c.timeout;
        gpu_mode = 1;
        hash_version = 1;
        hash_type = 1;
        div_addr_en = 1;
        // Fills bits 10 to 31 beforehand to show that the register is updated and not replaced.
        // The parameters add bits 9, 7 and 3 to the default 0x11, giving 0xfffffe99.
        poke(kSys, 19, 0xfffffc00);
        hal_hw_init(rec_);
        EXPECT_EQ(writes_to(kPcie, 314), std::vector<uint32_t>{c.ordering});
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(writes_to(kSys, 18), std::vector<uint32_t>{3});
        EXPECT_EQ(writes_to(kSys, 19), std::vector<uint32_t>{0xfffffc00u | 1u << 9 | 1u << 7 | 1u << 3 | 0x11});
        drop_jx8();
    }
}

TEST_F(Jx8Test, HardwareInitReportsRegistersThatDoNotKeepTheirValue)
{
    make_jx8();
    // The value a write model returns is what the register keeps, so each write to these two
    // registers reads back as 0.
    auto stuck = [](void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t, uint64_t) -> uint64_t {
        return 0;
    };
    vesk_sim_reg_model(regs_, off(kPcie, 296), nullptr, stuck, nullptr);
    // The high half of GTT entry 3, whose wanted value is 3 * 0x400 = 0xc00, the number the log
    // line below reports.
    vesk_sim_reg_model(regs_, off(kPcie, 232 + 2 * 3), nullptr, stuck, nullptr);
    EXPECT_EQ(hal_hw_init(rec_), 0) << "no step stops the bring-up";
    EXPECT_TRUE(logged("mstr id segment set failed!!!(set:0x7c0 get:0x0)"));
    EXPECT_TRUE(logged("gtt 48bit target offset address high set error: needed:0xc00 set:0x0 index:3"));
    EXPECT_TRUE(logged("hw init exit[0]"));
}

TEST_F(Jx8Test, GpuInitStopsWhenTheGpuDomainStaysOff)
{
    make_jx8();
    // With the model silent the status stays at 2, off, as make_jx8 set it, and the driver's wait
    // for the domain fails.
    ppu_obeys = false;
    hal_gpu_init(rec_);
    EXPECT_TRUE(logged("gpu power on failed!"));
    // The power request is the single write. Taking the isolation off and the shader-unit resets,
    // which follow in a normal run, must not be reached while the domain is off.
    EXPECT_EQ(writes(), (std::vector<RegAccess>{{92, 1, 1}}));
}

TEST_F(Jx8Test, ResumeRestoresDmaHashAndVpuDomains)
{
    make_jx8();
    // The expected result of a resume is 1 and not the 0 that hal_hw_init returns on success.
    EXPECT_EQ(rec_->chip.ops.pm_resume(rec_), 1);
    EXPECT_EQ(writes_to(kPcie, 82), std::vector<uint32_t>{1});
    EXPECT_EQ(writes_to(kSys, 3), std::vector<uint32_t>{0x3f0000});
    for (uint32_t m : {73u, 74u, 75u, 78u, 79u, 80u, 92u})
        EXPECT_EQ(peek(m, 2), 1u) << m;
}

TEST_F(Jx8Test, VramSizingByBarLength)
{
    struct Case {
        uint64_t bar;
        uint64_t mixed, dpu, vpu;
        int result;
    };
    // Sizes are picked by exact BAR length and replace the ones chip init had set. 1 GiB has no
    // entry of its own, so the defaults apply and the call returns 1. 0x80000000 leaves no VPU
    // memory at all.
    const Case cases[] = {
        {0x10000000ull, 0x1400000, 0x2800000, 0x2800000, 0},
        {0x20000000ull, 0x1200000, 0x8000000, 0x2000000, 0},
        {0x80000000ull, 0x20000000, 0x20000000, 0, 0},
        {0x100000000ull, 0x3200000, 0x40000000, 0x20000000, 0},
        {0x200000000ull, 0x3200000, 0x40000000, 0x20000000, 0},
        {0x700000000ull, 0x80000000, 0x80000000, 0x80000000, 0},
        {0xe00000000ull, 0x80000000, 0x80000000, 0x80000000, 0},
        {0x40000000ull, 0x3200000, 0x10000000, 0x10000000, 1}, // 1 GiB: the defaults
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bar);
        make_jx8(JX8_LINK_CHIP0_DEVICE_ID, c.bar);
        EXPECT_EQ(rec_->chip.ops.init_vram_total_size(rec_, dev_), c.result);
        EXPECT_EQ(rec_->chip.vram_reserved_size, 0xe00000u);
        EXPECT_EQ(rec_->chip.mixed_mem_size, c.mixed);
        EXPECT_EQ(rec_->chip.dpu_mem_size, c.dpu);
        EXPECT_EQ(rec_->chip.vpu_mem_size, c.vpu);
        // The default line must appear for the 1 GiB case and be absent for the others.
        EXPECT_EQ(logged("vram use default total size"), c.result == 1);
        drop_jx8();
    }
}

TEST_F(Jx8Test, SmallQueriesAndControls)
{
    make_jx8();
    // The base joins register 51 as the high word with register 50 as the low word: 0x12 and
    // 0x80000000 give 0x1280000000.
    poke(kPcie, 50, 0x80000000);
    poke(kPcie, 51, 0x12);
    EXPECT_EQ(rec_->chip.ops.get_vram_pcie_base(rec_), 0x1280000000ull);

    poke(kPcie, 82, 0x11);
    // The query returns the register as it stands, here 0x11, so callers should test for non-zero
    // and not for 1.
    EXPECT_EQ(rec_->chip.ops.pcie_dma_is_enable(rec_), 0x11u);

    rec_->chip.ops.dma_rsrc_init(rec_);
    uint64_t third;
    // Eight bytes are read from the third count onwards, so the comparison with 9 also requires
    // the bytes behind the low part to be zero.
    std::memcpy(&third, &rec_->dma_rsrc_counts[2], 8);
    EXPECT_EQ(rec_->dma_rsrc_counts[0], 4u);
    EXPECT_EQ(rec_->dma_rsrc_counts[1], 4u);
    EXPECT_EQ(third, 9u);
    EXPECT_EQ(jx8_soc_get_bar2_size(rec_), 0x100000000ull);
    EXPECT_EQ(rec_->chip.ops.get_hw_size(rec_), 0u);

    // Resize control: 8..14 become 0..6 at a fixed place of the register BAR.
    for (uint32_t c : {7u, 15u}) {
        // 7 and 15 are the neighbours of the accepted range on either side. They return 1 and must
        // not touch the register.
        EXPECT_EQ(rec_->chip.ops.set_resize_control(rec_, c), 1);
        EXPECT_EQ(vesk_sim_journal_count_for(regs_, 0x2830004, VESK_SIM_WRITE), 0u);
    }
    EXPECT_EQ(rec_->chip.ops.set_resize_control(rec_, 14), 0);
    // Size code 14 is stored as 14 - 8 = 6. The register is read by its raw BAR offset, because
    // the control is not addressed by module and register.
    EXPECT_EQ(vesk_sim_peek32(regs_, 0x2830004), 6u);
    EXPECT_EQ(rec_->chip.ops.set_resize_control(rec_, 8), 0);
    EXPECT_EQ(vesk_sim_peek32(regs_, 0x2830004), 0u);
    // The one mapping left is the fixture's own from make_jx8, so each call has to unmap what it
    // mapped, on the refused values too.
    EXPECT_EQ(vesk_sim_window_mappings(regs_), 1) << "the resize mapping is released";
}

TEST_F(Jx8Test, GttWriteMaskStatistics)
{
    make_jx8();
    // A mask of 0 is refused before the first write, which the empty journal confirms.
    EXPECT_EQ(rec_->chip.ops2.set_gtt_write_mask_statistics(rec_, 0), -1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(rec_->chip.ops2.set_gtt_write_mask_statistics(rec_, 5), 0);
    // The value goes in first, then register 186 is taken through 0, 1, 0, so the start is a clean
    // pulse whatever the register held before.
    EXPECT_EQ(writes(), (std::vector<RegAccess>{{kPcie, 185, 5}, {kPcie, 186, 0}, {kPcie, 186, 1}, {kPcie, 186, 0}}));

    char buf[4096] = "xyz";
    poke(kPcie, 187, 9);
    poke(kPcie, 188, 1);
    // The report is appended at pos, so the "xyz" already in the buffer has to survive. Both the
    // return value and pos give the new end of the text, not the length added.
    uint64_t pos = 3;
    uint64_t end = rec_->chip.ops2.get_gtt_write_mask_statistics(rec_, buf, &pos);
    EXPECT_STREQ(buf, "xyzGTT write mask: a=5, b=9\nGTT write mask: done\n");
    EXPECT_EQ(end, std::strlen(buf));
    EXPECT_EQ(pos, end);

    // Register 188 holds the done flag. With it at 0 the counts are still printed, followed by a
    // request to try again.
    poke(kPcie, 188, 0);
    pos = 0;
    rec_->chip.ops2.get_gtt_write_mask_statistics(rec_, buf, &pos);
    EXPECT_STREQ(buf, "GTT write mask: a=5, b=9\nGTT write mask: not done, please try again.\n");

    // The report stays inside its page.
    pos = 4090;
    // From 4090 there is room for five characters and the terminator. The text is cut, and the end
    // is reported as 4095, the index of the terminator, and not as the length the full text would
    // have had.
    end = rec_->chip.ops2.get_gtt_write_mask_statistics(rec_, buf, &pos);
    EXPECT_EQ(end, 4095u);
    EXPECT_EQ(buf[4095], '\0');
}

TEST_F(Jx8Test, InterruptDescriptors)
{
    make_jx8();
    jx8_soc_irq_init(rec_);
    // Counts the descriptors per group, 30 + 25 + 18 = 73 of the 121 ids. An id with a zero bit
    // mask has no descriptor and is skipped.
    int filled[3] = {0, 0, 0};
    for (int id = 0; id < 121; id++)
        if (rec_->irq_desc[id].bit_mask) {
            const kt4n_hal_irq_desc &d = rec_->irq_desc[id];
            ASSERT_LT(d.group, 3u);
            // The mask register follows from the group, so groups 0 to 2 use system registers 10
            // to 12, the same ones the interrupt set-up masks.
            EXPECT_EQ(d.mask_reg, 10 + d.group);
            EXPECT_EQ(d.clear_mask, 0u);
            filled[d.group]++;
        }
    EXPECT_EQ(filled[0], 30);
    EXPECT_EQ(filled[1], 25);
    EXPECT_EQ(filled[2], 18);
    EXPECT_EQ(rec_->irq_desc[0].bit_mask, 1u << 22);
    EXPECT_EQ(rec_->irq_desc[67].bit_mask, 1u << 15);
    EXPECT_EQ(rec_->irq_desc[111].bit_mask, 1u << 24);
    EXPECT_EQ(rec_->irq_desc[112].bit_mask, 1u << 31);
    // The whole array is compared, zeros included: the three status registers come first, then
    // five unused words, then the three mask registers at index 8.
    const uint32_t regs[11] = {1, 2, 3, 0, 0, 0, 0, 0, 10, 11, 12};
    EXPECT_EQ(std::memcmp(rec_->status_regs, regs, sizeof(regs)), 0);

    struct Case {
        int caller, index;
        bool invalid;
    };
    // Caller ids from 71 on are moved down by 3, so 71 becomes 68, while 21 stays as it is. 70 is
    // logged as invalid but still returned unchanged, so the return value does not reveal the
    // error.
    const Case cases[] = {{21, 21, false}, {71, 68, false}, {74, 71, false}, {78, 75, false}, {70, 70, true}};
    for (const Case &c : cases) {
        vesk_sim_log_clear();
        EXPECT_EQ(jx8_soc_find_chip_irq(rec_, c.caller), c.index);
        EXPECT_EQ(logged("irqId:" + std::to_string(c.caller) + " invalid !"), c.invalid);
    }
    EXPECT_EQ(kt4n_hal_get_gpu_irq_by_mode(dev_, 3), 55u);
    EXPECT_TRUE(logged("gpu core index = 3, hal_irq=55"));
    // An index beyond the GPU interrupts yields an id that the handler registration then rejects,
    // which is where a caller notices the mistake.
    uint32_t beyond = kt4n_hal_get_gpu_irq_by_mode(dev_, 16);
    EXPECT_EQ(kt4n_hal_set_irq_handler(dev_, static_cast<int>(beyond), [](void *) {}, nullptr), -VESK_EINVAL);
}

// Enabling a source unmasks it in the register the chip masks at set-up,
// and the dispatcher calls exactly the enabled sources whose status is up.
TEST_F(Jx8Test, InterruptMaskingAndDispatch)
{
    make_jx8();
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    for (int32_t r : {10, 11, 12})
        EXPECT_EQ(peek(kSys, r), 0xffffffffu);

    // The counters outlive the test body because the handlers keep raw pointers to them. They are
    // zeroed by hand, since a static keeps its value if the test is repeated in the same process.
    static int calls[3];
    calls[0] = calls[1] = calls[2] = 0;
    auto count = [](void *p) { ++*static_cast<int *>(p); };
    ASSERT_EQ(kt4n_hal_set_irq_handler(dev_, 21, count, &calls[0]), 0);   // group 2 bit 13
    ASSERT_EQ(kt4n_hal_set_irq_handler(dev_, 52, count, &calls[1]), 0);   // group 0 bit 0, not enabled
    ASSERT_EQ(kt4n_hal_set_irq_handler(dev_, 6, count, &calls[2]), 0);    // no descriptor
    ASSERT_EQ(kt4n_hal_dev_enable_irq(dev_, 21), 0);
    // Enabling a source without a descriptor succeeds but has no mask bit to clear, and register
    // 10 below is still fully masked.
    ASSERT_EQ(kt4n_hal_dev_enable_irq(dev_, 6), 0);
    // A set bit masks a source, so enabling source 21 clears bit 13 in the register of group 2 and
    // leaves the other bits set.
    EXPECT_EQ(peek(kSys, 12), ~(1u << 13));
    EXPECT_EQ(peek(kSys, 10), 0xffffffffu);

    // Raises the whole of group 0, including bit 0 of source 52, which has a handler but was not
    // enabled. Its counter has to stay at 0, so the dispatcher may not go by the status alone.
    poke(kPcie, 1, 0xffffffff);
    poke(kPcie, 3, 1u << 13);
    vesk_sim_journal_clear();
    int irq = kt4n_vesk_pci_irq_vector(pci_, 0);
    EXPECT_EQ(vesk_sim_raise_irq(irq), 1);
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 0);
    EXPECT_EQ(calls[2], 0);
    // Handling one interrupt writes 10 and then 0 to this register, in that order.
    EXPECT_EQ(writes_to(kPcie, 13), (std::vector<uint32_t>{10, 0}));

    ASSERT_EQ(kt4n_hal_dev_disable_irq(dev_, 21), 0);
    EXPECT_EQ(peek(kSys, 12), 0xffffffffu);
    // Raised again after source 21 was disabled: the mask bit is back, and the counter must not
    // move past 1.
    vesk_sim_raise_irq(irq);
    EXPECT_EQ(calls[0], 1);
    hal_pci_irq_free(rec_);
}

} // namespace
} // namespace halt
