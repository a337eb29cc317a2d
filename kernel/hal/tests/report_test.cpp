// The driver and GPU reports: their lines for a table of board data, the
// page they must stay inside, and the MCU debug-word queries.
#include "board_fixture.h"

#include <map>
#include <sstream>
#include <string>

namespace halt {
namespace {

// Shared buffer and parser for the report tests. The reports append at a position the caller
// passes in and must never write past one page, which the bytes behind the page make visible.
class ReportTest : public BoardTest {
protected:
    // Page-sized buffer with guard bytes behind it.
    static constexpr size_t kGuard = 64;
    // Filled with '#' over its whole length, so a single changed byte behind the page is enough to
    // fail guard_intact().
    std::string page_ = std::string(kt4n_vesk_page_size() + kGuard, '#');

    bool guard_intact() const { return page_.compare(kt4n_vesk_page_size(), kGuard, std::string(kGuard, '#')) == 0; }
    // "name: value" lines of the GPU report, by name.
    std::map<std::string, std::string> gpu_report()
    {
        uint64_t pos = 0;
        int n = kt4n_hal_get_chip_gpuinfo(dev_, page_.data(), &pos);
        // The position starts at 0, so the returned count and the advanced position must agree.
        EXPECT_EQ(uint64_t(n), pos);
        std::map<std::string, std::string> out;
        std::istringstream in(page_.substr(0, pos));
        for (std::string l; std::getline(in, l);) {
            // Splits at the first ": ", so a value may contain colons itself. A line without one
            // is kept whole as the name, with an empty value.
            size_t colon = l.find(": ");
            std::string name = l.substr(0, colon);
            // Strips the padding that aligns the colons. For a name of spaces alone, npos + 1
            // wraps to 0 and the whole name is erased.
            name.erase(name.find_last_not_of(' ') + 1);
            // A repeated name keeps its last value, so reports with several VPU lines have to be
            // checked on the raw text instead.
            out[name] = colon == std::string::npos ? "" : l.substr(colon + 2);
        }
        return out;
    }
};

TEST_F(ReportTest, GpuReportLinesForBoardData)
{
    struct Case {
        const char *name;
        uint8_t mem_type, units, unit_gib;
        int side; // -1: no side flag
        uint32_t rate, temperature, fan;
        std::map<std::string, std::string> want;
    };
    // Size is units times GiB: 2 times 8 gives 16 GB. Width is 32 bits a unit without a flag, 16
    // with flag 1, 64 with flag 2 and 0 with an unknown flag. Bandwidth is rate times width over
    // 8000: 14000 times 32 gives 56.00, and 14001 times 128 gives 224.016, cut to 224.01 and not
    // rounded up.
    const Case cases[] = {
        {"two 8 GiB units, half width, odd values",
         0x48,
         2,
         8,
         1,
         14000,
         126,
         101,
         {{"Memory Type", "GDDR6"},
          {"Memory Size", "16 GB"},
          {"Memory bit width", "32 bit"},
          {"Memory Transfer Rate", "14000 Mbps"},
          {"Memory Frequency", "7000.00 MHz"},
          {"Memory Bandwidth", "56.00 GB/s"},
          {"Realtime Temperature", "NA"},
          {"Fan Speed", "NA"}}},
        {"unknown type, no side flag, odd rate",
         0x4b,
         4,
         2,
         -1,
         14001,
         125,
         100,
         {{"Memory Type", "unknown"},
          {"Memory Size", "8 GB"},
          {"Memory bit width", "128 bit"},
          {"Memory Frequency", "7000.50 MHz"},
          {"Memory Bandwidth", "224.01 GB/s"},
          {"Realtime Temperature", "125 C"},
          {"Fan Speed", "100 %"}}},
        {"double width",
         0x41,
         1,
         4,
         2,
         2000,
         40,
         0,
         {{"Memory Type", "DDR3"}, {"Memory bit width", "64 bit"}, {"Memory Bandwidth", "16.00 GB/s"}}},
        {"unknown side flag", 0x42, 1, 4, 3, 2000, 40, 0, {{"Memory bit width", "0 bit"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KeyTable hw;
        hw.u16("VERSION", 7).u8("HW_MEM_TYPE", c.mem_type).u8("HW_MEM_UNIT_NUMS", c.units);
        hw.u8("HW_MEM_UNIT_SIZE_GB", c.unit_gib);
        // For -1 the key is left out altogether, which is a different case from a flag stored as
        // 0.
        if (c.side >= 0)
            hw.u8("HW_MEM_SIDE_FLAG", static_cast<uint8_t>(c.side));
        load_board(KeyTable().u16("VERSION", 1), hw);
        set_bmc(29, c.rate);
        // Temperature sits above the low byte that holds the fan speed. The cases straddle both
        // limits: 125 and 100 are still printed, 126 and 101 become "NA".
        set_bmc(39, c.temperature << 8 | c.fan);
        // Generation 4 from bit 8 and 16 lanes from bit 1 make the "PCIE4.0 x16" checked below.
        set_bmc(35, 4u << 8 | 16u << 1);
        // The frequency is kept in units of 10 MHz, so 150 reads as 1500 MHz.
        set_bmc(36, 150u << 8);
        auto got = gpu_report();
        // Looking up a line the report did not print yields an empty string, so a missing line
        // fails the comparison too.
        for (const auto &w : c.want)
            EXPECT_EQ(got[w.first], w.second) << w.first;
        EXPECT_EQ(got["Vendor Name"], "Veskaro");
        EXPECT_EQ(got["Product Name"], "Veskaro II-M");
        EXPECT_EQ(got["Bus Type"], "PCIE4.0 x16");
        EXPECT_EQ(got["GPU Frequency"], "1500 MHz");
        EXPECT_EQ(got["Driver Version"], "3.3.7.107");
        EXPECT_EQ(got["Driver ReleaseTime"], "2026.02.06");
        EXPECT_EQ(got["GPU Usage"], "-1 %") << "no utilisation callback";
        // Drops this pass's board tables before the next case loads its own.
        hwinfo_unregister(rec_);
    }
}

TEST_F(ReportTest, GpuReportVpuAndDisplayLines)
{
    rec_->chip.dev_nums[KT4N_DEV_VPU] = 2;
    // Just the second VPU gets a value, so the 0 % and 37 % lines also show that the units are
    // printed in index order.
    kt4n_vesk_atomic64_write(&rec_->vpu_usage[1], 37);
    // Each row is type, width, height and refresh rate. Type 14 prints as eDP, while 3 has no name
    // here and prints as NA, with its resolution still shown.
    uint32_t entries[3][4] = {{14, 3840, 2160, 60}, {3, 1024, 768, 75}, {1, 1920, 1080, 60}};
    struct kt4n_hal_display_interface table = {0, entries};
    kt4n_hal_set_interface(dev_, &table, 2); // the third entry is not registered
    uint64_t pos = 0;
    kt4n_hal_get_chip_gpuinfo(dev_, page_.data(), &pos);
    std::string text = page_.substr(0, pos);
    char want[256];
    // Names are padded to 35 characters before the colon, the same layout gpu_report() strips
    // again.
    std::snprintf(want, sizeof(want), "%-35s: %s\n%-35s: %s\n", "VPU Usage", "0 %", "VPU Usage", "37 %");
    EXPECT_NE(text.find(want), std::string::npos) << text;
    const char *tail = "Display Interface 0 Type           : eDP\n"
                       "Display Interface 0 Max Resolution : 3840x2160@60\n"
                       "Display Interface 1 Type           : NA\n"
                       "Display Interface 1 Max Resolution : 1024x768@75\n";
    // Must hold before the subtraction below, which would wrap around for a text shorter than the
    // tail.
    ASSERT_GE(text.size(), std::strlen(tail));
    EXPECT_EQ(text.substr(text.size() - std::strlen(tail)), tail);

    // A table whose count is larger than the interface table's entries
    // stops at the registered count; a position near the end of the page
    // writes only what fits.
    for (uint64_t start : {kt4n_vesk_page_size() - 10, kt4n_vesk_page_size()}) {
        SCOPED_TRACE(start);
        pos = start;
        // The last byte of the page is kept back for the terminator. With a 4096-byte page,
        // starting at 4086 ends at 4095, while starting at 4096 writes nothing and returns 4096
        // unchanged.
        EXPECT_EQ(kt4n_hal_get_chip_gpuinfo(dev_, page_.data(), &pos),
                  int(kt4n_vesk_page_size() - 1 < start ? start : kt4n_vesk_page_size() - 1));
        EXPECT_TRUE(guard_intact());
    }
    EXPECT_EQ(kt4n_hal_get_chip_gpuinfo(nullptr, page_.data(), &pos), -1);
    EXPECT_GE(line("pdev_rsrc  is NULL"), 0);
}

int hook_calls;
uint64_t hook_pos;
int driver_info_hook(kt4n_hal_rec *, char *, uint64_t *pos, uint8_t)
{
    hook_calls++;
    hook_pos = *pos;
    return 42;
}

TEST_F(ReportTest, DriverReportZonesAndRoles)
{
    struct kt4n_hal_vram_layout &l = rec_->vram_layout;
    l.zone_nums = 2;
    l.vram_bar_paddr = 0x1000;
    l.reserved_size = 0xe00000;
    // Each region is a visible offset and size followed by an invisible offset and size. The gpu
    // entry therefore appears twice below, as 3000/5000 and as 90000/1000.
    l.zones[0].dma = {0x2000, 0x100, 0, 0, {0, 0}};
    l.zones[0].gpu = {0x3000, 0x5000, 0x90000, 0x1000, {0, 0}};
    l.zones[0].dpu[0] = {0x8000, 0x10, 0, 0, {0, 0}};
    l.zones[0].dpu[3] = {0x9000, 0x20, 0xa000, 0x30, {0, 0}};
    l.zones[0].vpu[2] = {0xb000, 0x40, 0, 0, {0, 0}};
    l.zones[1].gpu = {0x20000, 0x100, 0, 0, {0, 0}};
    rec_->chip.ops.get_driver_info = driver_info_hook;
    hook_calls = 0;

    uint64_t pos = 0;
    EXPECT_EQ(kt4n_hal_get_driver_info(dev_, page_.data(), &pos, 1), 42);
    EXPECT_EQ(hook_calls, 1);
    // The hook is called after the common text, so it sees the position where that text ended and
    // could append there.
    EXPECT_EQ(hook_pos, pos);
    std::string text = page_.substr(0, pos);
    // Index 0 is printed even when empty, as with vpu0. Higher indexes appear just where they have
    // a size: dpu1 and dpu2 are missing, and vpu2 is listed as visible but not as invisible
    // because its second pair is zero.
    const char *zone0 = "********zone[0]**********\n"
                        "reserved_offset          1000, reserved_size      e00000\n"
                        "****VISIBLE_REGION****\n"
                        "dma_offset               2000, dma_size         100\n"
                        "gpu_offset               3000, gpu_size        5000\n"
                        "dpu0_offset              8000, dpu_size          10\n"
                        "dpu3_offset              9000, dpu_size          20\n"
                        "vpu0_offset                 0, vpu_size           0\n"
                        "vpu2_offset              b000, vpu_size          40\n"
                        "***INVISIBLE_REGION***\n"
                        "gpu_offset              90000, gpu_size        1000\n"
                        "dpu0_offset                 0, dpu_size           0\n"
                        "dpu3_offset              a000, dpu_size          30\n"
                        "vpu0_offset                 0, vpu_size           0\n"
                        "********zone[1]**********\n"
                        "reserved_offset          8000, reserved_size      e00000\n";
    EXPECT_NE(text.find(zone0), std::string::npos) << text;
    EXPECT_NE(text.find("********end**********\nGPU VRAM FREE     "), std::string::npos) << text;
    EXPECT_NE(text.find("KMD git branch               : "), std::string::npos);
    EXPECT_NE(text.find("KMD git compile date         : 20"), std::string::npos);
    EXPECT_NE(text.find("\nis_sharing_gpu_heap:"), std::string::npos);
    EXPECT_EQ(text.find("INV VRAM FREE"), std::string::npos) << "no invisible VRAM on this chip";
    EXPECT_GE(line("buf size: "), 0);

    // Board data that claim more zones than the table holds: the walk stops
    // at the table, and the report stays inside the page.
    l.zone_nums = 200;
    // Switching on invisible memory as well makes the report longer, on top of the oversized zone
    // count.
    rec_->chip.has_inv_mem = 1;
    pos = 0;
    EXPECT_EQ(kt4n_hal_get_driver_info(dev_, page_.data(), &pos, 1), 42);
    // The position may stop at the last byte of the page at most, which leaves room for the
    // terminator.
    EXPECT_LE(pos, kt4n_vesk_page_size() - 1);
    EXPECT_TRUE(guard_intact());

    // At the page end only the chip hook runs; without a flag too.
    for (uint8_t flag : {1, 0}) {
        // Flag 1 is tried with no space left, flag 0 with plenty. Either way the common text is
        // skipped, so the position must come back unchanged while the hook still runs once.
        pos = flag ? kt4n_vesk_page_size() : 5;
        hook_calls = 0;
        EXPECT_EQ(kt4n_hal_get_driver_info(dev_, page_.data(), &pos, flag), 42);
        EXPECT_EQ(pos, flag ? kt4n_vesk_page_size() : 5u);
        EXPECT_EQ(hook_calls, 1);
    }
    EXPECT_TRUE(guard_intact());
    rec_->chip.ops.get_driver_info = nullptr;
    // With the flag off and no hook there is nothing left to produce a result, so the call returns
    // -1.
    EXPECT_EQ(kt4n_hal_get_driver_info(dev_, page_.data(), &pos, 0), -1);
}

TEST_F(ReportTest, DriverVersionIsAlwaysTerminated)
{
    char buf[6] = "xxxxx";
    kt4n_hal_get_driver_version(buf, sizeof(buf));
    EXPECT_STREQ(buf, "3.3.7");
}

TEST_F(ReportTest, MemoryChipAndDdrCheckFromTheMcuWords)
{
    // The memory-chip text: from VRAM with a newer mailbox, from the board
    // data with an older one.
    rec_->mcufw_comm_version = 5;
    // This word says whether the text that starts 4 bytes later is present.
    vesk_sim_poke32(vram_, 0xd031c0, 1);
    const char chip[] = "K4ZAF325BM";
    // sizeof counts the terminator, so it is written to VRAM along with the text.
    for (size_t i = 0; i < sizeof(chip); i++)
        vesk_sim_poke8(vram_, 0xd031c4 + i, static_cast<uint8_t>(chip[i]));
    char buf[40] = {};
    EXPECT_EQ(kt4n_hal_get_mem_chip(dev_, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, chip);
    // The text stays in VRAM and just the marker is cleared, so the failure shows that the marker
    // is checked first.
    vesk_sim_poke32(vram_, 0xd031c0, 0);
    EXPECT_EQ(kt4n_hal_get_mem_chip(dev_, buf, sizeof(buf)), -1);
    EXPECT_GE(line("not support MEM_CHIP"), 0);
    rec_->mcufw_comm_version = 4;
    load_board(KeyTable().u16("VERSION", 1), KeyTable().u16("VERSION", 7).str("HW_MEM_CHIP", "MT61K"));
    // Left uninitialised, so the terminator after "MT6" must come from the call, which cuts
    // "MT61K" to fit.
    char small[4];
    EXPECT_EQ(kt4n_hal_get_mem_chip(dev_, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "MT6");

    struct Case {
        uint32_t comm;
        uint16_t layout;
        uint32_t index;
        int result;
        uint32_t a, b;
    };
    // The results are hex digits of 0x4321, counted from the right: layout 5 gives digits 1 and 3
    // for index 0, and 2 and 4 for index 1. Layout 6 gives 1 and 3 for index 1. Index 2, layout 4
    // and mailbox version 4 are each refused.
    const Case cases[] = {
        {5, 5, 0, 0, 0x1, 0x3}, {5, 5, 1, 0, 0x2, 0x4}, {5, 5, 2, -1, 0, 0},
        {5, 4, 0, -1, 0, 0},    {5, 6, 1, 0, 0x1, 0x3}, {4, 6, 0, -1, 0, 0},
    };
    for (const Case &c : cases) {
        // Layout and index combined into one number, such as 61 for layout 6 and index 1, to tell
        // the cases apart in a failure message.
        SCOPED_TRACE(c.layout * 10 + c.index);
        rec_->mcufw_comm_version = c.comm;
        vesk_sim_poke32(vram_, 0xd031e0, c.layout);
        // The upper half is filled with other digits, so a wrong shift or a missing mask would
        // show in the results.
        vesk_sim_poke32(vram_, 0xd031e4, 0xabcd4321);
        // Zeroed for each case, so a refused query must also leave both outputs at 0.
        uint32_t a = 0, b = 0;
        EXPECT_EQ(kt4n_hal_get_ddr_check_info(dev_, &a, &b, c.index), c.result);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
    EXPECT_GE(line("index:2 is invalid"), 0);
    EXPECT_GE(line("mcufw dbginfo version:4 is not support!"), 0);
}

TEST_F(ReportTest, SmallQueriesAndMissingHooks)
{
    rec_->mcu_reserved_vram = 0x100000;
    EXPECT_EQ(kt4n_hal_get_mcu_reserved_vram(dev_), 0x100000u);
    EXPECT_EQ(kt4n_hal_get_env_reserved_vram(dev_), 0x400000u);
    rec_->chip.smmu_support = 1;
    EXPECT_EQ(kt4n_hal_get_smmu_support(dev_), 1u);
    EXPECT_EQ(kt4n_hal_get_gtt_support(nullptr), 0u);
    uint8_t feature[KT4N_HAL_GPU_FEATURE_SIZE];
    rec_->chip.gpu_feature.value = 9;
    kt4n_hal_get_gpu_feature(dev_, feature);
    EXPECT_EQ(feature[32], 9);
    // The buffer still holds 9 from the call before, so the 0 expected next shows that a null
    // device clears it and does not leave it alone.
    kt4n_hal_get_gpu_feature(nullptr, feature);
    EXPECT_EQ(feature[32], 0);

    // The memory size is the chip's answer, not the laid-out VRAM.
    rec_->chip.vram_total_size = 4ull << 30;
    EXPECT_EQ(kt4n_hal_get_memsize(dev_), 0u);
    EXPECT_GE(line("get_memsize callback is NULL"), 0);
    // The hook's 16 must come back unchanged, although the laid-out VRAM was set to 4 GiB.
    rec_->chip.ops.get_memsize = [](kt4n_hal_rec *) { return 16; };
    EXPECT_EQ(kt4n_hal_get_memsize(dev_), 16u);
    EXPECT_EQ(kt4n_hal_get_memsize(nullptr), 0u);

    // Optional chip hooks that are not installed make these queries return -1 before the null
    // buffers matter; hal_gpu_info_show differs and returns 0.
    EXPECT_EQ(kt4n_hal_get_axi_latency_info(dev_, nullptr, nullptr, 0, 0), -1);
    EXPECT_GE(line("kt4n_hal_get_axi_latency_info callback is NULL"), 0);
    EXPECT_EQ(kt4n_hal_get_ddr_bandwidth_info(dev_, nullptr, nullptr, 0, 0), -1);
    EXPECT_GE(line("get_ddr_bandwidth_info callback is NULL"), 0);
    EXPECT_EQ(kt4n_hal_get_fw_env(dev_, nullptr, nullptr, 0), -1);
    EXPECT_EQ(hal_get_support_regulator(dev_), -1);
    EXPECT_EQ(kt4n_hal_set_gtt_write_mask_statistics(dev_, 1), -1);
    EXPECT_EQ(hal_gpu_info_show(dev_, page_.data()), 0);

    // The board tables through the device, and their defaults without a record.
    load_board(KeyTable().u16("VERSION", 1), KeyTable().u16("VERSION", 7).u8("HW_MEM_TYPE", 72));
    EXPECT_EQ(kt4n_hal_hwinfo_version(dev_), 7u);
    EXPECT_EQ(kt4n_hal_get_hwinfo_finished_status(dev_), 1);
    // With 20 bytes left the table does not fit, so it has to be cut: the return value counts at
    // most those 20 bytes, and the guard behind the page stays untouched.
    uint64_t pos = kt4n_vesk_page_size() - 20;
    EXPECT_LE(kt4n_hal_show_hw_info(dev_, page_.data(), &pos, 1), 20);
    EXPECT_LE(pos, kt4n_vesk_page_size());
    EXPECT_TRUE(guard_intact());
    pos = 0;
    EXPECT_GT(kt4n_hal_show_hw_info(dev_, page_.data(), &pos, 1), 0);
    EXPECT_NE(page_.find("HW_MEM_TYPE"), std::string::npos);
    // A null device must give the neutral answers 0 and -1, so callers can ask before a device
    // exists.
    EXPECT_EQ(kt4n_hal_hwinfo_version(nullptr), 0u);
    EXPECT_EQ(kt4n_hal_hwinfo_get_item(nullptr, 21, nullptr), -1);
    EXPECT_EQ(kt4n_hal_get_custominfo_finished_status(nullptr), 0);

    // Returning the interval itself shows that the argument reaches the hook in the right place
    // and that its result comes back unchanged.
    rec_->chip.ops.get_axi_bandwidth_info = [](kt4n_hal_rec *, void *, void *, uint32_t ms, uint8_t) {
        return static_cast<int>(ms);
    };
    EXPECT_EQ(kt4n_hal_get_axi_bandwidth_info(dev_, nullptr, nullptr, 12, 0), 12);
}

} // namespace
} // namespace halt
