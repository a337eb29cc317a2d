// jx5w board information without a board file, the dynamic report from the
// BMC registers, and the AXI monitor reports.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

#include <string>

namespace halt {
namespace {

// Calls the board and report hooks of a freshly made chip and compares return values and report
// text. The report functions append to a caller's buffer and advance a position, so the tests poke
// the source registers first, run the report and cut the buffer to that position before searching
// it.
constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;

class Jx5wBoardTest : public Jx6Test {
protected:
    void SetUp() override
    {
        Jx6Test::SetUp();
        make_chip(KT4N_CHIP_JX5W);
    }
    // The buffer is sized up front because the report writes through a raw pointer. Cutting it to
    // pos afterwards drops the unused zero bytes, and a report that writes nothing gives an empty
    // string.
    std::string text(int (*fn)(kt4n_hal_rec *, char *, uint64_t *))
    {
        std::string buf(8192, '\0');
        uint64_t pos = 0;
        fn(rec_, &buf[0], &pos);
        buf.resize(pos);
        return buf;
    }
};

TEST_F(Jx5wBoardTest, ItemsWithoutBoardFile)
{
    const kt4n_hal_chip_hooks &ops = rec_->chip.ops;
    // The 2 counts GiB and agrees with the 0x80000000 bytes printed below.
    EXPECT_EQ(ops.get_memsize(rec_), 2);
    char vram[128] = {};
    EXPECT_GT(ops.sys_dev_gpu_info_show(rec_->dev, vram), 0);
    EXPECT_STREQ(vram, "VRAM total size:0x80000000\n");
    EXPECT_EQ(ops.get_dp_nums(rec_), -1);
    EXPECT_EQ(ops.get_hdmi_nums(rec_), -1);
    EXPECT_EQ(ops.is_support_4k(rec_), 1);
    uint8_t edid[256] = {};
    EXPECT_EQ(ops.custom_hdmi_edid_data(rec_, 2, edid), -1);
    EXPECT_EQ(ops.custom_vga_edid_data(rec_, 0, edid), -1);
    EXPECT_EQ(ops.custom_get_pcb_version(rec_, edid), -1);
    vesk_sim_log_clear();
    // The -1 in the expected log line is the zoom mode as it reads without a board file, and 8 is
    // the index passed in.
    EXPECT_EQ(ops.custom_zoom_is_enable(rec_, 8), -1);
    EXPECT_GE(line("ZOOM_MODE:-1 or dis_indnx:8 invalid"), 0);
}

TEST_F(Jx5wBoardTest, DynamicReportFromTheBmc)
{
    // The version numbers are packed one per byte, high byte first, across three registers: 01 02,
    // 03 04, 05 06 become v1.2.3 and v4.5.6.
    poke(KT4N_HAL_MOD_BMC, 32, 0x0102);
    poke(KT4N_HAL_MOD_BMC, 33, 0x0304);
    poke(KT4N_HAL_MOD_BMC, 34, 0x0506);
    poke(KT4N_HAL_MOD_BMC, 35, 0x0411); // link up, Gen4, 8 lanes
    poke(KT4N_HAL_MOD_BMC, 37, 0x4);
    // One word carries two values. The low byte 0x32 is the fan speed, 50%, and the high byte
    // 0x7e, 126, is reported as NA; with 0x41 there the report shows 65C.
    poke(KT4N_HAL_MOD_BMC, 39, 0x7e32);
    std::string t = text(jx5w_soc_get_chip_dyn_info);
    EXPECT_NE(t.find("firmware version:v1.2.3\nvbios version:v4.5.6\n"), std::string::npos) << t;
    EXPECT_NE(t.find("pcie link status:1\nmax pcie speed:Gen4\npcie link lanes:8\n"), std::string::npos) << t;
    EXPECT_NE(t.find("chip temperature:NA\nfan speed:50%\n"), std::string::npos) << t;
    EXPECT_NE(t.find("gpu power:NA\n"), std::string::npos) << t;
    EXPECT_NE(t.find("memory state normal 1 \n"), std::string::npos) << t;
    poke(KT4N_HAL_MOD_BMC, 39, 0x4132);
    t = text(jx5w_soc_get_chip_dyn_info);
    EXPECT_NE(t.find("chip temperature:65C\n"), std::string::npos) << t;
}

TEST_F(Jx5wBoardTest, AxiCountersAreSixtyFourBits)
{
    // A selector whose high parts push both counters past 32 bits.
    poke(kSys, 72, 0xfff80000u | 0xffffu << 6);
    // Register 73 supplies the last digits of the read count and register 74 those of the write
    // count, so 0x123 ends R and 0x456 ends W.
    poke(kSys, 73, 0x123);
    poke(kSys, 74, 0x456);
    std::string buf(8192, '\0');
    uint64_t pos = 0;
    rec_->chip.ops.get_axi_bandwidth_info(rec_, &buf[0], &pos, 5, 0);
    buf.resize(pos);
    EXPECT_NE(buf.find("Monitor Time:5 ms\n"), std::string::npos);
    EXPECT_NE(buf.find("GPU_M0 Info :W:0xffff456 Bytes,R:0x1fff123 Bytes\n"), std::string::npos) << buf;
    EXPECT_EQ(buf.find("APU Info"), std::string::npos);
    EXPECT_NE(buf.find("DDR1 Info"), std::string::npos);

    // The second report starts again at position 0, so the buffer is wiped to keep text of the
    // first one out of the searches.
    buf.assign(8192, '\0');
    pos = 0;
    poke(kSys, 78, 0x77);
    rec_->chip.ops.get_axi_latency_info(rec_, &buf[0], &pos, 5, 0);
    buf.resize(pos);
    EXPECT_NE(buf.find("PCIE\tAvrg-W:0x77\t"), std::string::npos) << buf;
    EXPECT_NE(buf.find("\tMin-W:"), std::string::npos);
}

} // namespace
} // namespace halt
