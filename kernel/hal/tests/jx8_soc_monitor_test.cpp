// AXI bandwidth and latency monitors.
#include "jx8_fixture.h"

#include <cstring>

namespace halt {
namespace {

class Jx8MonitorTest : public Jx8Test {
protected:
    void SetUp() override
    {
        Jx8Test::SetUp();
        make_jx8();
        // The fill value marks bytes that no report has written, which ReportsStayInsideOnePage
        // relies on. The zero put into the first byte afterwards makes text() return an empty
        // string until a report is written.
        std::memset(buf_, 0x7f, sizeof(buf_));
        buf_[0] = 0;
    }
    // The length is bounded by the buffer, so a report without a terminator shows up as a failed
    // comparison and not as a read past the array.
    std::string text() const { return std::string(buf_, strnlen(buf_, sizeof(buf_))); }
    // Two pages of 4096 bytes, so a report that ran past its first page would still land inside
    // the array, where the test can see it.
    char buf_[8192];
    uint64_t pos_ = 0;
};

TEST_F(Jx8MonitorTest, BandwidthWithoutGpuMonitors)
{
    poke(93, 13, 0x10); // GDDR0 channel 0 bytes written: low word
    // Bits above the low twelve are dropped: 0x1001 counts as 0x001, which together with the low
    // word 0x10 gives the 0x100000010 expected for W_0.
    poke(93, 14, 0x1001); // high word: only 12 bits count
    poke(106, 27, 0x5);   // GDDR13 channel 1
    poke(106, 33, 0x7);   // GDDR13 channel 1 bytes read
    poke(76, 13, 0x40);   // AISR
    uint64_t t0 = vesk_sim_clock_ns();
    int end = rec_->chip.ops.get_axi_bandwidth_info(rec_, buf_, &pos_, 20, 0);
    std::string s = text();
    EXPECT_EQ(static_cast<size_t>(end), s.size());
    EXPECT_EQ(pos_, s.size());
    // The wait is measured on the simulated clock, in nanoseconds: the 20 ms asked for are
    // 20000000.
    EXPECT_GE(vesk_sim_clock_ns() - t0, 20000000u);
    EXPECT_EQ(s.rfind("bus_monitor_gddr\nMonitor Time:20 ms\n------ AXI bandwidth info ------\n", 0), 0u);
    EXPECT_NE(s.find("GDDR0 Info :W_0:0x100000010 Bytes,W_1:0 Bytes,R_0:0 Bytes\nR_1:0 Bytes\n"), std::string::npos);
    EXPECT_NE(s.find("GDDR13 Info :W_0:0 Bytes,W_1:0x5 Bytes,R_0:0 Bytes\nR_1:0x7 Bytes\n"), std::string::npos);
    // The total adds both channels of the GDDR units: 0x100000010 from GDDR0 and 0x5 from GDDR13
    // make 0x100000015.
    EXPECT_NE(s.find("GDDR_ALL Info :W:0x100000015 Bytes,R:0x7 Bytes\n"), std::string::npos);
    EXPECT_NE(s.find("bus_monitor_other\nMonitor Time:20 ms\n------ AXI bandwidth info ------\nAISR Info :W:0x40 Bytes,"),
              std::string::npos);
    EXPECT_EQ(s.find("GPU_"), std::string::npos);

    // Started (clear pulse, count on) and stopped, the display processor's
    // second monitor with the others; the GPU monitors are left alone.
    EXPECT_EQ(writes_to(81, 40), (std::vector<uint32_t>{1, 0, 2, 0}));
    EXPECT_EQ(writes_to(106, 26), (std::vector<uint32_t>{1, 0, 2, 0}));
    EXPECT_TRUE(writes_to(65, 14).empty());
    size_t pdp = 0;
    // Searching on from one past the last hit finds the next one. The display processor must be
    // reported once, although its second monitor is started too.
    for (size_t at = s.find("PDP0 Info"); at != std::string::npos; at = s.find("PDP0 Info", at + 1))
        pdp++;
    EXPECT_EQ(pdp, 1u);
}

TEST_F(Jx8MonitorTest, GpuMonitorsWithMonitorMode1)
{
    monitor_mode = 1;
    // The GPU monitors are numbered through modules 65 to 68, eight to a module and fourteen
    // registers apart: index 7 in the fourth module is 3 * 8 + 7 = 31.
    poke(68, 14 * 7 + 7, 0x99); // GPU_31 bytes read
    rec_->chip.ops.get_axi_bandwidth_info(rec_, buf_, &pos_, 1, 0);
    std::string s = text();
    EXPECT_EQ(s.rfind("bus_monitor_gpu\n", 0), 0u);
    EXPECT_NE(s.find("GPU_31 Info :W:0 Bytes,R:0x99 Bytes\nbus_monitor_gddr\n"), std::string::npos);
    EXPECT_EQ(writes_to(65, 14), (std::vector<uint32_t>{1, 0, 2, 0}));
}

TEST_F(Jx8MonitorTest, LatencySetUpAndReports)
{
    monitor_mode = 1;
    jx8_soc_soc_axi_latency_init(rec_);
    EXPECT_EQ(writes_to(65, 14), (std::vector<uint32_t>{4, 0, 0x18}));
    EXPECT_EQ(writes_to(93, 40), (std::vector<uint32_t>{4, 0, 0x18}));
    EXPECT_EQ(writes_to(81, 40), (std::vector<uint32_t>{4, 0, 0x18}));

    // With the mode back at 0 the report has no GPU section, so it must begin with the GDDR one.
    monitor_mode = 0;
    poke(93, 15, 0x11);
    poke(93, 29, 0x22);
    poke(93, 38, 0x33);
    poke(76, 18, 0x44);
    // Clearing the journal drops the writes made by the latency set-up, so the check on register
    // 26 sees the report's own writes alone.
    vesk_sim_journal_clear();
    rec_->chip.ops.get_axi_latency_info(rec_, buf_, &pos_, 5, 0);
    std::string s = text();
    EXPECT_EQ(s.rfind("bus_monitor_gddr\nMonitor Time:5 ms\n------ AXI Latence info ------\nGDDR0\tW0:0x11\tGDDR0\tW1:0x22\tR0:0\tR1:0\n", 0),
              0u);
    EXPECT_NE(s.find("GDDR0\tMax-W0:0\tGDDR0\tMax-W1:0\tMax-R0:0\tMax-R1:0x33\n"), std::string::npos);
    EXPECT_NE(s.find("bus_monitor_other\nMonitor Time:5 ms\nAISR\tW:0\tAISR\tAvrg-W:0\tAISR\tMin-W:0\tAISR\tMax-W:0x44\tPCIE\tW:0\t"),
              std::string::npos);
    // 0x1c is 0x18 with bit 2 added: the pulse raises that bit and drops it again while the two
    // other bits stay set.
    EXPECT_EQ(writes_to(93, 26), (std::vector<uint32_t>{0x1c, 0x18})) << "statistics reset pulse";
}

// With every GPU monitor the latency report outgrows a page: it is cut there.
TEST_F(Jx8MonitorTest, ReportsStayInsideOnePage)
{
    monitor_mode = 1;
    for (uint32_t m = 65; m <= 68; m++)
        for (int32_t r = 0; r < 112; r++)
            poke(m, r, 0xffffffff);
    int end = rec_->chip.ops.get_axi_latency_info(rec_, buf_, &pos_, 1, 0);
    // 4095 characters and the terminator fill the 4096 bytes exactly. The returned length leaves
    // the terminator out.
    EXPECT_EQ(end, 4095);
    EXPECT_EQ(buf_[4095], '\0');
    EXPECT_EQ(buf_[4096], 0x7f) << "nothing written past the page";
}

} // namespace
} // namespace halt
