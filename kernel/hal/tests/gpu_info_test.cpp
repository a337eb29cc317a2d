// BMC values, the BMC window and the static and dynamic GPU reports.
#include "board_fixture.h"

#include <string>

namespace halt {
namespace {

class GpuInfoTest : public BoardTest {
protected:
    // Runs one report into a zero-filled buffer of one page and returns just the text. The length
    // comes back twice, as the return value and through len, and both must agree; a negative
    // return becomes a huge unsigned number and so fails the comparison.
    std::string report(int (*fn)(struct vesk_device *, char *, uint64_t *))
    {
        std::string page(kt4n_vesk_page_size(), '\0');
        uint64_t len = 0;
        int n = fn(dev_, page.data(), &len);
        EXPECT_EQ(uint64_t(n), len);
        page.resize(len);
        return page;
    }
    // Builds a row of the dynamic report: the name padded to 22 columns, the value right-aligned
    // in 35. Rows of the static report pad the name to 20, so the tests format those by hand.
    static std::string row(const std::string &name, const std::string &value)
    {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "%-22s%35s\n", name.c_str(), value.c_str());
        return buf;
    }
};

TEST_F(GpuInfoTest, ItemsAreMaskedRegisterFields)
{
    set_bmc(35, 0xabcd);
    // Start from an empty journal, so that the count below covers the lookup of item 65 alone.
    vesk_sim_journal_clear();
    EXPECT_EQ(kt4n_hal_bmc_get_val(dev_, 65), 0xffffffffu);
    EXPECT_EQ(vesk_sim_journal_count(), 0u) << "no access for an unknown item";
    // 0xabcd >> 1 is 0x55e6, and its low seven bits are 0x66. The speed on the next line is the
    // 0xb in bits 8 to 11 of the same word.
    EXPECT_EQ(kt4n_hal_bmc_get_val(dev_, BMC_PCIE_WIDTH), (0xabcdu >> 1) & 0x7f);
    EXPECT_EQ(kt4n_hal_bmc_get_val(dev_, BMC_PCIE_SPEED), 0xbu);

    // The raw word put in reg and the value expected for item. 255 stands for a reading that is
    // not usable: power or frequency 0, temperature 200, fan 101. Fan 100 pins the upper limit.
    // The voltage is the second byte times ten, so 85 gives 850.
    struct Case {
        uint32_t item, reg, word, shown;
    } cases[] = {
        {BMC_GPU_POWER, 36, 0, 255},   {BMC_GPU_POWER, 36, 40, 40},        {BMC_GPU_VOLTAGE, 42, 85 << 8, 850},
        {BMC_GPU_FREQ, 36, 0, 255},    {BMC_CHIP_TEMP, 39, 200 << 8, 255}, {BMC_CHIP_TEMP, 39, 125 << 8, 125},
        {BMC_FAN_SPEED, 39, 101, 255}, {BMC_FAN_SPEED, 39, 100, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        set_bmc(c.reg, c.word);
        uint32_t v = 0;
        EXPECT_EQ(kt4n_hal_get_and_deal_bmc_info(dev_, c.item, &v), 0);
        EXPECT_EQ(v, c.shown);
    }
}

TEST_F(GpuInfoTest, WindowFromTheMailboxDescriptor)
{
    mailbox(3);
    // Descriptor words 1..7 in module 5's slot, word 0 their CRC.
    std::array<uint32_t, 8> d{0, 0, 0x55, 0x800000, 0x1000, 0, 0, 0};
    // The checksum covers words 1 to 7, 28 bytes, so it can be computed only once they are final.
    d[0] = hal_mcufw_comm_crc32(0, &d[1], 28);
    for (uint32_t i = 0; i < 8; i++)
        set_win32(0xa4 + 4 * i, d[i]);
    uint32_t info[2];
    ASSERT_EQ(hal_get_reg_info(rec_, KT4N_HAL_MOD_BMC, 39, info), 0);
    // The reading goes into VRAM at the window base from descriptor word 3 plus the offset that
    // register 39 has within the BMC module.
    vesk_sim_poke32(vram_, 0x800000 + info[0], 77u << 8);
    ASSERT_EQ(hal_bmc_init(rec_), 0);
    EXPECT_EQ(rec_->bmc_vram_active, 1u);
    EXPECT_EQ(rec_->bmc_state, 0x55u);
    EXPECT_EQ(kt4n_hal_bmc_get_val(dev_, BMC_CHIP_TEMP), 77u) << "read through the window";
    hal_bmc_deinit(rec_);

    // One flipped bit in the checksum must make the init fail. The register then gets 66 instead
    // of 77, so the value read shows which source answered.
    set_win32(0xa4, d[0] ^ 1);
    EXPECT_EQ(hal_bmc_init(rec_), -1);
    EXPECT_GE(line("## Error: bmc_parser failed"), 0);
    set_bmc(39, 66u << 8);
    EXPECT_EQ(kt4n_hal_bmc_get_val(dev_, BMC_CHIP_TEMP), 66u) << "registers still answer";
}

TEST_F(GpuInfoTest, ReportsPrintValuesOrNA)
{
    KeyTable hw;
    // Four units of 2 GB give the 8GB total expected in the static report.
    hw.u16("VERSION", 7).u8("HW_MEM_TYPE", 72).u8("HW_MEM_UNIT_NUMS", 4).u8("HW_MEM_UNIT_SIZE_GB", 2);
    hw.str("HW_PRODUCT_NUMBER", "KT-4N").u8("HW_POWER_SUPPLY", 1);
    load_board(KeyTable().u16("VERSION", 1), hw);
    // Temperature 200 is out of range and must print as NA, while the voltage set next stays valid
    // and prints as 850mv.
    set_bmc(39, 200u << 8 | 50);
    set_bmc(42, 85u << 8);
    set_bmc(33, 1);
    set_bmc(34, 2u << 8 | 3);

    std::string st = report(kt4n_hal_get_chip_static_info);
    EXPECT_NE(st.find("[PRODUCT]\n"), std::string::npos) << st;
    char line_buf[128];
    std::snprintf(line_buf, sizeof(line_buf), "%-20s%35s\n", "MemoryType", "GDDR6");
    EXPECT_NE(st.find(line_buf), std::string::npos) << st;
    std::snprintf(line_buf, sizeof(line_buf), "%-20s%35s\n", "ProductId", "KT-4N");
    EXPECT_NE(st.find(line_buf), std::string::npos) << st;
    EXPECT_NE(st.find("memory total size:8GB\n"), std::string::npos) << st;

    std::string dy = report(kt4n_hal_get_chip_dyn_info);
    EXPECT_NE(dy.find(row("ChipTemperature", "NA")), std::string::npos) << dy;
    // 33 columns for the number plus the two letters of the unit keep the 35-column value field.
    std::snprintf(line_buf, sizeof(line_buf), "%-22s%33dmv\n", "GpuVoltage", 850);
    EXPECT_NE(dy.find(line_buf), std::string::npos) << dy;
    EXPECT_NE(dy.find(row("VbiosVersion", "v1.2.3")), std::string::npos) << dy;
    EXPECT_NE(dy.find(row("PowerSupply", "PCIEEXT")), std::string::npos) << dy;
    EXPECT_NE(dy.find("[GPU0]\n"), std::string::npos) << dy;

    // A BMC whose runtime state says its data is not valid: every value row
    // is NA, the text rows stay.
    set_bmc(35, 0x1fffu << 1);
    dy = report(kt4n_hal_get_chip_dyn_info);
    EXPECT_NE(dy.find(row("GpuVoltage", "NA")), std::string::npos) << dy;
    EXPECT_NE(dy.find(row("PowerSupply", "NA")), std::string::npos) << dy;
    EXPECT_NE(dy.find("[Firmware]\n"), std::string::npos) << dy;
    // Register 42 still holds the valid voltage, so its absence shows that the runtime state alone
    // suppresses it.
    EXPECT_EQ(dy.find("850mv"), std::string::npos) << dy;
}

TEST_F(GpuInfoTest, MemoryTypeLabels)
{
    // Types 64 and 80 have no label and must still give a row, with "unknown" as its value.
    struct Case {
        uint8_t type;
        const char *label;
    } cases[] = {{65, "DDR3"}, {72, "GDDR6"}, {74, "LPDDR5X"}, {64, "unknown"}, {80, "unknown"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        load_board(KeyTable().u16("VERSION", 1), KeyTable().u16("VERSION", 7).u8("HW_MEM_TYPE", c.type));
        std::string st = report(kt4n_hal_get_chip_static_info);
        char want[128];
        std::snprintf(want, sizeof(want), "%-20s%35s\n", "MemoryType", c.label);
        EXPECT_NE(st.find(want), std::string::npos);
    }
}

// The bandwidth multiplies before it divides, in 64 bits.
TEST_F(GpuInfoTest, BandwidthArithmetic)
{
    // The expected rate is bytes * 1000 / us, rounded down: 4194304 * 1000 / 5000000 is 838, where
    // dividing first would give 0. A time of zero gives 0 instead of a division by zero.
    struct Case {
        uint64_t bytes;
        int64_t us;
        uint64_t kbps;
    } cases[] = {
        {0x400000, 5000000, 838},            // a slow chunk is not 0
        {2 * 0x400000ull, 1000, 8388608},    // 8 MiB in 1 ms
        {16ull << 30, 1, 17179869184000ull}, // no 32-bit overflow
        {0x400000, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hal_bandwidth_kbps(c.bytes, c.us), c.kbps) << c.bytes << " bytes in " << c.us << " us";
}

} // namespace
} // namespace halt
