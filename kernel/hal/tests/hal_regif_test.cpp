// Register access through the per-chip register map, and the PLL front.
#include "hal_fixture.h"

#include <cstring>
#include <vector>

namespace halt {
namespace {

using HalRegs = HalTest;

// Checks how a module number and a register index turn into an access inside the mapped register
// range, and what comes back when they do not. Most tests run a table of cases: make builds a
// device of one chip type, map_regs gives it its registers when real accesses follow, and the PCI
// device is destroyed before the next case. Results are checked from two sides, the value returned
// by the kt4n_hal call and the simulator's own journal, memory and log. The PLL test works through
// function hooks placed in the record instead of registers.
TEST_F(HalRegs, RegistersResolveThroughTheChipRow)
{
    struct {
        uint32_t chip, module;
        int32_t index;
        // Block base plus register offset, both counted from reg_base: chip 7, module 0, index 28
        // must land at 0x3200c00 + 0x70 = 0x3200c70.
        uint64_t bar_offset;
    } cases[] = {
        {7, 0, 28, 0x3200c00 + 0x70},     // jx6q system block
        {1, 0, 214, 0x3200c00 + 0x304},   // jx6 numbers the same block differently
        {1, 0, 1, 0x3200c00},             // index 1 is the first register
        {4, 0, 1, 0x2d40000},             // jx5
        {5, 0, 65, 0x2d40000 + 0x100},    // 5 and 6 share the jx5 row
        {10, 0, 114, 0x2d0000 + 0x1c8},   // jx5w
        {15, 0, 128, 0x600000 + 0x1fc},   // jx8 NE
        {13, 0, 128, 0x600000 + 0x1fc},   // jx8 SoC uses the NE blocks
        {14, 8, 26, 0x700000 + 0x70},     // jx8 PAL, VPU core 0
        {15, 32, 10, 0x728000 + 0x30},    // VPU core 5
        {4, 9, 9, 0x2220000 + 0x24},
        {15, 23, 5, 0x2ef0000 + 0x2c},    // PCIe DMA
        {3 + 7, 48, 48, 0x8100000 + 0xf028},
        {15, 52, 38, 0x758000 + 0xa0},    // AXI DMA 4
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " module " << c.module << " index " << c.index);
        make(c.chip);
        map_regs();
        EXPECT_EQ(kt4n_hal_get_reg_addr(dev_, c.module, c.index), static_cast<uint8_t *>(rec_->reg_base) + c.bar_offset);
        // The poked value carries the module number, so module 32 must read back 0xa5a50020; a
        // constant would not tell the cases apart.
        vesk_sim_poke32(regs_, c.bar_offset, 0xa5a50000u + c.module);
        uint32_t v = 0;
        EXPECT_EQ(kt4n_hal_reg_read32(dev_, c.module, c.index, &v), 0);
        EXPECT_EQ(v, 0xa5a50000u + c.module);
        EXPECT_EQ(kt4n_hal_reg_write32(dev_, c.module, c.index, 0x1234), 0);
        // One call must cause exactly one bus access. The poke above does not count as a write, or
        // the next check would see 2.
        EXPECT_EQ(reg_reads(c.bar_offset), 1u);
        EXPECT_EQ(reg_writes(c.bar_offset), 1u);
        EXPECT_EQ(vesk_sim_peek32(regs_, c.bar_offset), 0x1234u);
        EXPECT_EQ(lines(), 0u);
        vesk_sim_pci_destroy(pci_);
        // Between here and the next make the pointer would otherwise refer to a destroyed device,
        // also after the last pass.
        pci_ = nullptr;
        // Chips 15 and 13 use the same offset 0x6001fc and each expects a single read and write,
        // so counts must not carry over between cases.
        vesk_sim_reset();
    }
}

// An unresolved register has to fail the same way through every accessor: status 2 or a null
// address, output untouched, no bus access. Index 114 shows that validity depends on the chip: it
// is past the 106 entries of chip 4 but resolves on chip 10 in the test above.
TEST_F(HalRegs, UnresolvedRegistersGiveTwoAndTouchNothing)
{
    struct {
        uint32_t chip, module;
        int32_t index;
        std::vector<std::string> lines; // in order, after the first
        // Whether a stack dump is expected; only the chip without a register map asks for one.
        bool stack;
    } cases[] = {
        {4, 0, 114, {"entity id exceeds limitation! entity id:114 len:106", "match offset error! module:0 hal_get_reg_info()",
                     "match offset error! module:0 kt4n_hal_get_reg_addr()"}, false},
        {7, 109, 0, {"reg module exceeds max or invalid! module:109"}, false},
        {7, 0, -1, {"entity id < 0! entity id:-1", "match offset error! module:0 hal_get_reg_info()"}, false},
        {10, 9, 0, {"entity id exceeds limitation! entity id:0 len:0"}, false}, // empty on jx5w
        {7, 54, 3, {"entity id exceeds limitation! entity id:3 len:0"}, false}, // empty everywhere
        {2, 0, 1, {"invalid chip_type:2 reg_m:0", "reg_map is NULL, module = 0, entity = 1"}, true},
        // index 0 of the jx8 system table is a version word, not an offset
        {15, 0, 0, {"register outside bar0, module = 0, entity = 0"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " module " << c.module << " index " << c.index);
        make(c.chip);
        map_regs();
        // Marker values: a failed read that stored anything, even zero, would show in the checks
        // below.
        uint32_t v = 0xdeadbeef;
        uint8_t b = 0xee;
        EXPECT_EQ(kt4n_hal_reg_read32(dev_, c.module, c.index, &v), 2);
        EXPECT_EQ(kt4n_hal_reg_read8(dev_, c.module, c.index, &b), 2);
        EXPECT_EQ(kt4n_hal_reg_write32(dev_, c.module, c.index, 1), 2);
        EXPECT_EQ(kt4n_hal_reg_write32_offset(dev_, c.module, c.index, 4, 1), 2);
        EXPECT_EQ(kt4n_hal_get_reg_addr(dev_, c.module, c.index), nullptr);
        EXPECT_EQ(v, 0xdeadbeefu);
        EXPECT_EQ(b, 0xee);
        EXPECT_EQ(vesk_sim_journal_count(), 0u);
        long at = 0;
        for (const auto &want : c.lines) {
            // Each search starts from the previous hit, so the wanted texts must appear in this
            // order, with other lines allowed between them.
            at = vesk_sim_log_find_from(static_cast<size_t>(at), want.c_str());
            EXPECT_GE(at, 0) << want;
            // A negative position cast to size_t would start the next search at a huge index.
            if (at < 0)
                break;
            EXPECT_EQ(vesk_sim_log_level(static_cast<size_t>(at)), 3);
        }
        EXPECT_EQ(vesk_sim_stack_dumps() > 0, c.stack);
        vesk_sim_pci_destroy(pci_);
        pci_ = nullptr;
        vesk_sim_reset();
    }
}

TEST_F(HalRegs, MissingRecordOrMappingFails)
{
    struct vesk_device *none = vesk_sim_device_create("no-record", nullptr);
    uint32_t v;
    EXPECT_EQ(kt4n_hal_reg_read32(none, 0, 1, &v), 2);
    EXPECT_STREQ(vesk_sim_log_text(0), "kt4n_hal_get_reg_addr: pdev_rsrc is NULL");
    // These two do not use status 2: the offset query reports failure as 1, and the size query
    // falls back to a count of 1, not 0.
    EXPECT_EQ(kt4n_hal_reg_entity_addr(none, 0, 1, &v), 1);
    EXPECT_EQ(kt4n_hal_reg_map_size_get(none, 0), 1u);
    vesk_sim_device_destroy(none);

    make(7); // registers not mapped yet
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_hal_reg_write16(dev_, 0, 1, 1), 2);
    EXPECT_GE(line("[kt4n_hal_get_reg_addr:"), 0);
    EXPECT_GE(line("addr is NULL, module = 0, entity = 1"), 0);
    EXPECT_EQ(vesk_sim_stack_dumps(), 1u);
    // The same record goes from 2 to 0 once its registers are mapped, so the result follows the
    // mapping and not the chip type.
    EXPECT_EQ(hal_check_reg_accessiable(rec_), 2);
    map_regs();
    EXPECT_EQ(hal_check_reg_accessiable(rec_), 0);
}

TEST_F(HalRegs, AccessWidthsAndOffsets)
{
    make(15);
    map_regs();
    const uint64_t pdma = 0x2ef0000;
    // Module 23, index 1 sits at 0x8 in its block, and the caller's extra 0x100 is added on top,
    // giving 0x2ef0108.
    vesk_sim_poke32(regs_, pdma + 0x8 + 0x100, 0x55667788);
    uint32_t v32 = 0;
    EXPECT_EQ(kt4n_hal_reg_read32_offset(dev_, 23, 1, 0x100, &v32), 0);
    EXPECT_EQ(v32, 0x55667788u);
    EXPECT_EQ(kt4n_hal_reg_write32_offset(dev_, 23, 2, 0x40, 9), 0);
    EXPECT_EQ(vesk_sim_peek32(regs_, pdma + 0xc + 0x40), 9u);
    uint8_t v8 = 0;
    uint16_t v16 = 0;
    EXPECT_EQ(kt4n_hal_reg_read8(dev_, 23, 1, &v8), 0);
    EXPECT_EQ(kt4n_hal_reg_read16(dev_, 23, 1, &v16), 0);
    EXPECT_EQ(kt4n_hal_reg_write8(dev_, 23, 3, 0xab), 0);
    EXPECT_EQ(kt4n_hal_reg_write16(dev_, 23, 4, 0xabcd), 0);
    struct vesk_sim_access a;
    unsigned widths[] = {4, 4, 1, 2, 1, 2};
    uint64_t offs[] = {pdma + 0x108, pdma + 0x4c, pdma + 0x8, pdma + 0x8, pdma + 0x10, pdma + 0x14};
    // Six calls, six entries: the poke and peek are not journaled. The assert also keeps the loop
    // from asking for entries that do not exist.
    ASSERT_EQ(vesk_sim_journal_count(), 6u);
    for (size_t i = 0; i < 6; i++) {
        ASSERT_TRUE(vesk_sim_journal_get(i, &a));
        // The width must reach the bus unchanged; a byte read done as a 32-bit access could return
        // the right value and still fail here.
        EXPECT_EQ(a.width, widths[i]) << i;
        EXPECT_EQ(a.offset, offs[i]) << i;
    }
    // an offset that leaves the register BAR is refused
    EXPECT_EQ(kt4n_hal_reg_read32_offset(dev_, 23, 1, 0xfffffff0u, &v32), 2);

    uint32_t off = 0;
    EXPECT_EQ(kt4n_hal_reg_entity_addr(dev_, 23, 5, &off), 0);
    // This query gives the offset within the block, 0x2c, and leaves out the block base 0x2ef0000.
    EXPECT_EQ(off, 0x2cu);
    // The table has 44 entries, so 43 is the last valid index and 44 the first refused one.
    EXPECT_EQ(kt4n_hal_reg_entity_addr(dev_, 23, 44, &off), 1);
    EXPECT_EQ(kt4n_hal_reg_map_size_get(dev_, 23), 44u);
    EXPECT_EQ(kt4n_hal_reg_map_size_get(dev_, 49), 39u);
    EXPECT_EQ(kt4n_hal_reg_map_size_get(dev_, 22), 0u); // no such block on this chip
    // A module number out of range gives 1, while a valid number with an empty table, as just
    // above, gives 0.
    EXPECT_EQ(kt4n_hal_reg_map_size_get(dev_, 200), 1u);
}

// The codec library's register streams carry byte offsets in a core's
// window: the registers the VPU driver names by index must sit there too, on
// every row, while the rows keep their own registers from index 416 up.
TEST_F(HalRegs, CodecCoreRegistersSitWhereTheCoresHaveThem)
{
    struct {
        uint32_t chip, module;
        int32_t index;
        // Counted from the start of the core's window, so modules 8 and 9 can be checked against
        // the same kind of number without their base addresses.
        uint32_t offset;
    } cases[] = {
        {1, 8, 10, 0x30},     {1, 8, 26, 0x70},     // the run below the command block
        {7, 8, 40, 0x100},    {4, 8, 43, 0x108},    // WAVE5 command, success
        {10, 8, 45, 0x110},   {15, 9, 195, 0x1dc},  // command instance, decoding success
        {4, 9, 384, 0x160},   {4, 9, 385, 0x164},   // BODA955 busy flag, run command
        {4, 9, 418, 0xe8},    {10, 8, 418, 0xe8},   // jx5, jx5w address extension
        {4, 9, 426, 0x1c0},   {4, 9, 430, 0x1c4},   // BODA955 result words
        {7, 8, 427, 0x200},   {15, 8, 427, 0x200},  // WAVE6 command
        {7, 8, 431, 0x208},   {7, 31, 425, 0x1110}, // WAVE6 success; jx6q address extension
        {7, 8, 457, 0x7c},    {15, 8, 457, 0x4018}, // activity status differs by row
        {7, 8, 442, 0x1140},  {7, 32, 455, 0x1174}, // the jx6q AXI monitors stay
        {15, 9, 462, 0x1108}, {15, 8, 476, 0x204},  // jx8 address extension, query option
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " module " << c.module << " index " << c.index);
        // No map_regs here: the offset query is answered without mapped registers.
        make(c.chip);
        uint32_t offset = 0;
        EXPECT_EQ(kt4n_hal_reg_entity_addr(dev_, c.module, c.index, &offset), 0);
        EXPECT_EQ(offset, c.offset);
        vesk_sim_pci_destroy(pci_);
        pci_ = nullptr;
    }
}

TEST_F(HalRegs, MapSizesOfTheSharedTables)
{
    struct {
        // Number of table entries, so valid indexes run from 0 to count - 1; with 419 entries on
        // chip 10, index 418 is the last one.
        uint32_t chip, module, count;
    } cases[] = {{1, 0, 237}, {4, 0, 106}, {7, 0, 233}, {10, 0, 148}, {15, 0, 134}, {13, 0, 134},
                 {1, 8, 416}, {4, 8, 431}, {7, 8, 469}, {10, 8, 419}, {15, 8, 477}, {7, 22, 51},
                 {1, 22, 38}, {10, 48, 51}, {7, 1, 1},  {14, 53, 1}};
    for (const auto &c : cases) {
        make(c.chip);
        EXPECT_EQ(kt4n_hal_reg_map_size_get(dev_, c.module), c.count) << c.chip << "/" << c.module;
        vesk_sim_pci_destroy(pci_);
        pci_ = nullptr;
    }
    make(2);
    // Module 1 of chip 7 also gives 1 above, so the return value alone does not reveal a missing
    // map; the log line does.
    EXPECT_EQ(kt4n_hal_reg_map_size_get(dev_, 0), 1u);
    EXPECT_GE(line("reg_map is NULL, module = 0"), 0);
}

// A chip whose PLLs read as 100 * (id + 1), with DDR_0_1 unreadable (-1).
int fake_getpll(kt4n_hal_rec *, uint32_t id) { return id == KT4N_PLL_DDR_2_3 ? -1 : 100 * static_cast<int>(id + 1); }
bool fake_mapped(kt4n_hal_rec *, uint32_t id)
{
    // DDR_2_3 is mapped but fake_getpll gives -1 for it, so the report has to drop it for the
    // failed read and the other PLLs for not being mapped.
    return id == KT4N_PLL_GPU || id == KT4N_PLL_DDR_0_1 || id == KT4N_PLL_DDR_2_3;
}
// Id and frequency from the last fake_setpll call; the setter returns nothing, so this is how the
// test sees its arguments.
uint32_t g_set[2];
void fake_setpll(kt4n_hal_rec *, uint32_t id, uint32_t mhz) { g_set[0] = id, g_set[1] = mhz; }
int fake_set_by_name(kt4n_hal_rec *, const char *name, uint32_t v) { return std::strcmp(name, "GPU") == 0 ? int(v) : -1; }

TEST_F(HalRegs, PllAccessAndReport)
{
    make(10);
    char buf[512];
    // A known fill makes any stray write visible.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kt4n_hal_get_pll(dev_, KT4N_PLL_GPU), 0);
    // Without a getpll hook the result is 0, not the start position 3, and the buffer stays as it
    // was.
    EXPECT_EQ(hal_show_pll(dev_, buf, 3), 0);
    EXPECT_EQ(buf[3], 'x');
    EXPECT_EQ(kt4n_hal_set_pll_by_name(dev_, "GPU", 800), 0);
    kt4n_hal_set_pll(dev_, KT4N_PLL_GPU, 800); // no hook: nothing happens

    rec_->chip.ops.getpll = fake_getpll;
    rec_->chip.ops.setpll = fake_setpll;
    rec_->chip.ops.set_pll_by_name = fake_set_by_name;
    // With getpll set but no mapping hook, only the heading is written.
    EXPECT_EQ(hal_show_pll(dev_, buf, 0), 0 + static_cast<int>(std::strlen("Device\t\tPLL(M)\n")));
    rec_->chip.ops.is_pll_maped = fake_mapped;
    // Writing starts at buf + 2 and the result is the end position in the whole buffer, so the
    // start is included in the sum checked below.
    int pos = hal_show_pll(dev_, buf, 2);
    const char want[] = "Device\t\tPLL(M)\nGPU\t\t300\nDDR_0_1\t\t700\n";
    EXPECT_EQ(pos, 2 + static_cast<int>(std::strlen(want)));
    EXPECT_STREQ(buf + 2, want);
    EXPECT_EQ(kt4n_hal_get_pll(dev_, KT4N_PLL_CPU), 100);
    kt4n_hal_set_pll(dev_, KT4N_PLL_VPU, 600);
    // The VPU's id is 1, which must arrive unchanged next to the 600.
    EXPECT_EQ(g_set[0], 1u);
    EXPECT_EQ(g_set[1], 600u);
    EXPECT_EQ(kt4n_hal_set_pll_by_name(dev_, "GPU", 800), 800);
}

} // namespace
} // namespace halt
