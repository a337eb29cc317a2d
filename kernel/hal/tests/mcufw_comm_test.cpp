// The MCU-firmware mailbox against a scripted MCU: transfers, time-outs,
// error bits, the refused slots and the firmware version texts.
#include "board_fixture.h"

#include <cstring>

namespace halt {
namespace {

class McufwTest : public BoardTest {};

TEST_F(McufwTest, Crc32IsReflectedWithTheCallersStart)
{
    const char *check = "123456789";
    // 0xcbf43926 is the published check value of CRC-32 for these nine digits. The function leaves
    // the final inversion to its caller, so the test applies it here.
    EXPECT_EQ(hal_mcufw_comm_crc32(0xffffffffu, check, 9) ^ 0xffffffffu, 0xcbf43926u);
    std::array<uint32_t, 5> zero{};
    // The checksum covers 28 bytes: the module and the command as little-endian words, then 20
    // bytes of payload. Byte 0 holds module 1 and byte 4 holds command 6; this time the start
    // value is 0.
    uint8_t bytes[28] = {1, 0, 0, 0, 6};
    EXPECT_EQ(hal_mcufw_comm_crc32(0, bytes, 28), slot_crc(1, 6, zero));
}

TEST_F(McufwTest, VersionWordNeedsTheMagic)
{
    // The low half 0x5b6a is the magic and the high half is the version, here 4. Once the magic is
    // off by one, the call fails and the version remembered before is reset to 0.
    set_win32(0, 0x00045b6a);
    ASSERT_EQ(kt4n_hal_init_mcufw_comm(rec_), 0);
    EXPECT_EQ(kt4n_hal_mcufw_comm_get_version(dev_), 0);
    EXPECT_EQ(rec_->mcufw_comm_version, 4u);
    set_win32(0, 0x00045b6b);
    EXPECT_EQ(kt4n_hal_mcufw_comm_get_version(dev_), -1);
    EXPECT_EQ(rec_->mcufw_comm_version, 0u);
}

TEST_F(McufwTest, TransferWritesAChecksummedRequestAndReadsTheAnswer)
{
    mailbox(6);
    mcu_.reply = [](uint32_t, uint32_t, std::array<uint32_t, 5> &p) { p = {0x04030201, 0x08070605, 0, 0, 0xaabbccdd}; };
    // Five bytes more than a slot's payload can carry, so the test can see that the surplus is
    // neither sent nor overwritten.
    uint8_t buf[25];
    std::memset(buf, 0x11, sizeof(buf));
    uint64_t t0 = vesk_sim_clock_ns();
    ASSERT_EQ(kt4n_hal_mcufw_comm_msg_xfer(rec_, 2, 9, buf, 25), 0);
    EXPECT_GE(vesk_sim_clock_ns() - t0, 10000000u) << "the wait after the doorbell";
    ASSERT_EQ(mcu_.requests.size(), 1u);
    const auto &r = mcu_.requests[0];
    EXPECT_EQ(r.module, 2u);
    EXPECT_EQ(r.cmd, 9u);
    EXPECT_TRUE(r.crc_ok);
    EXPECT_EQ(r.payload[4], 0x11111111u) << "20 bytes go out";
    EXPECT_EQ(buf[0], 1);
    // The last payload word 0xaabbccdd fills bytes 16 to 19 with its lowest byte first, which
    // leaves 0xaa in byte 19.
    EXPECT_EQ(buf[19], 0xaa);
    EXPECT_EQ(buf[20], 0x11) << "and 20 come back";
    // The eight words from 0x44 are the 32-byte slot of module 2. A finished transfer has to leave
    // them at zero, because the next one waits for an idle slot.
    for (uint32_t w = 0; w < 8; w++)
        EXPECT_EQ(win32(0x44 + 4 * w), 0u) << "slot left idle, word " << w;
    // A transfer without any data is refused.
    EXPECT_EQ(kt4n_hal_mcufw_comm_msg_xfer(rec_, 2, 9, buf, 0), -1);
}

// Sessions that fail: what they return and say, and the slot left idle.
TEST_F(McufwTest, FailedSessions)
{
    struct Case {
        const char *what;
        uint32_t module;
        McuModel::Answer answer;
        // The value is logged in decimal, and each set bit gets a line of its own: 0x2005 is 8197,
        // with bits 0, 2 and 13 set, and so gives three messages. A bit that is not set must not
        // be named.
        uint32_t error_bits;
        bool busy_slot;
        // Decides only whether the failure is logged. The result is -110 with it on or off.
        bool err_msg_en;
        // The values follow the Linux error numbers: -5 for a module without a slot, -16 for a
        // slot that must not be used for requests, -110 for a wait that ran out.
        int result;
        std::vector<const char *> lines;
        std::vector<const char *> absent;
    } cases[] = {
        {"unknown module",
         9,
         McuModel::Answer::Reply,
         0,
         false,
         false,
         -5,
         {"module[9] is unkown", "mcufw_comm_module_get_offset failed module[9] err[-5]"},
         {}},
        {"debug-word slot",
         KT4N_MCUFW_MODULE_DEBUG,
         McuModel::Answer::Reply,
         0,
         false,
         false,
         -16,
         {"module[7] slot holds data the MCU publishes"},
         {}},
        {"PLL-offset slot",
         KT4N_MCUFW_MODULE_PLL_OFF,
         McuModel::Answer::Reply,
         0,
         false,
         false,
         -16,
         {"module[8] slot holds data the MCU publishes"},
         {}},
        {"busy slot", 1, McuModel::Answer::Reply, 0, true, false, -110, {"wait idle is failed"}, {}},
        {"bad crc answer",
         3,
         McuModel::Answer::BadCrc,
         0,
         false,
         false,
         -110,
         {"module 3 cmd 4 timeout error code:[2]"},
         {}},
        {"error bits, report on",
         0,
         McuModel::Answer::ErrorBits,
         0x2005,
         false,
         true,
         -110,
         {"module 0 cmd 4 timeout error code:[8197]", "error msg is:[MCUFW_COMM_ERR_MSG_REQUESTING]",
          "error msg is:[MCUFW_COMM_ERR_MSG_OPERATE_FAILED]", "error msg is:[MCUFW_COMM_ERR_MSG_PMBUS_NACK]"},
         {"MCUFW_COMM_ERR_MSG_OPERATE_DONE"}},
        {"error bits, report off",
         0,
         McuModel::Answer::ErrorBits,
         0x4,
         false,
         false,
         -110,
         {},
         {"timeout error code", "error msg is"}},
    };
    mailbox(6);
    // What the MCU publishes in the slots of modules 7 and 8.
    write_slot(MCUFW_DEBUG_SLOT, 0x1234, 0, {1, 2, 3, 4, 5});
    write_slot(MCUFW_PLL_OFF_SLOT, 7, 8, {9, 10, 11, 12, 13});
    // Snapshot of both published slots, taken before the first session and compared after the last
    // one. The loop runs upwards from the PLL-offset slot to the end of the debug slot.
    std::vector<uint32_t> published;
    for (uint32_t off = MCUFW_PLL_OFF_SLOT; off < MCUFW_DEBUG_SLOT + 32; off += 4)
        published.push_back(win32(off));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vesk_sim_log_clear();
        mcu_.answer = c.answer;
        mcu_.error_bits = c.error_bits;
        rec_->mcufw_err_msg_en = c.err_msg_en;
        // The offset is looked up separately from the transfer. For the unknown module the look-up
        // fails, and the idle check further down is skipped.
        uint32_t off = 0;
        bool known = mcufw_comm_module_get_offset(c.module, &off) == 0;
        if (c.busy_slot)
            write_slot(off, 1, 4, {});
        uint8_t buf[4] = {};
        EXPECT_EQ(kt4n_hal_mcufw_comm_msg_xfer(rec_, c.module, 4, buf, 4), c.result);
        // line() gives the position of a log line, with a negative value when there is none, so 0
        // is a hit as well.
        for (const char *l : c.lines)
            EXPECT_GE(line(l), 0) << l;
        for (const char *l : c.absent)
            EXPECT_LT(line(l), 0) << l;
        // Modules from the debug slot upwards hold data that the MCU publishes, so they are not
        // expected to be zero. For the busy slot this also means that the request found there is
        // cleared after the wait has failed.
        if (known && c.module < KT4N_MCUFW_MODULE_DEBUG) {
            EXPECT_EQ(win32(off + 4), 0u) << "slot left idle";
        }
    }
    std::vector<uint32_t> after;
    for (uint32_t off = MCUFW_PLL_OFF_SLOT; off < MCUFW_DEBUG_SLOT + 32; off += 4)
        after.push_back(win32(off));
    EXPECT_EQ(after, published) << "the published blocks are untouched";
}

// The MCU firmware's version text and release time, from the BMC words.
TEST_F(McufwTest, FirmwareVersionAndReleaseTime)
{
    struct Case {
        // Bit 7 of rev decides between "rev3" and a plain "3": 0x83 has it and 0x03 does not. The
        // build number is added from format 1.4 on, as the rows with 1.3 and 1.4 show, and those
        // formats also ask the MCU for the release time.
        uint32_t format, format_rev, major, minor, rev, build;
        const char *version;
        const char *release;
        int release_result;
    } cases[] = {
        {0, 0, 1, 2, 0x83, 0, "v1.2.rev3", "2023.10.18", 0},
        {1, 3, 1, 2, 0x89, 0, "v1.2.rev9", "NA", -1},
        {0, 0, 1, 2, 0x03, 0, "v1.2.3", "NA", -1},
        {1, 4, 1, 2, 5, 7, "v1.2.5.7", "2026.05.01", 0},
        {2, 0, 1, 2, 0x85, 7, "v1.2.rev5.7", "2026.05.01", 0},
    };
    mailbox(6);
    mcu_.reply = [](uint32_t module, uint32_t cmd, std::array<uint32_t, 5> &p) {
        if (module == KT4N_MCUFW_MODULE_INFO && cmd == KT4N_MCUFW_CMD_RELEASE_TIME) {
            p = {};
            // Ten characters are copied without a terminator. The payload was zeroed first, so the
            // text ends properly within its 20 bytes.
            std::memcpy(p.data(), "2026.05.01", 10);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // The release time is cached in the record. Without clearing it, a row would be answered
        // with the date of an earlier one.
        std::memset(rec_->mcufw_release_time, 0, sizeof(rec_->mcufw_release_time));
        // Format and revision share one byte: 1 and 4 give 0x14.
        set_bmc(54, c.format << 4 | c.format_rev);
        set_bmc(32, c.major << 8 | c.minor);
        set_bmc(33, c.rev << 8);
        set_bmc(43, c.build);
        char text[32];
        kt4n_hal_get_mcufw_version(rec_, text, sizeof(text));
        EXPECT_STREQ(text, c.version);
        // The stored revision loses the marker bit, so 0x83 is kept as 3.
        EXPECT_EQ(rec_->mcufw_ver_rev, c.rev & 0x7f);
        EXPECT_EQ(kt4n_hal_get_mcufw_release_time(rec_, text, sizeof(text)), c.release_result);
        EXPECT_STREQ(text, c.release);
    }
    // The last row left its date in the cache. The next call has to succeed without adding a
    // request to this count.
    size_t asked = mcu_.requests.size();
    char text[32];
    EXPECT_EQ(kt4n_hal_get_mcufw_release_time(rec_, text, sizeof(text)), 0);
    EXPECT_EQ(mcu_.requests.size(), asked) << "the release time is cached";
    // With version 0 and an empty cache there is neither a mailbox to ask nor a stored date, so
    // the call fails and still fills in "NA".
    rec_->mcufw_comm_version = 0;
    std::memset(rec_->mcufw_release_time, 0, sizeof(rec_->mcufw_release_time));
    EXPECT_EQ(kt4n_hal_get_mcufw_release_time(rec_, text, sizeof(text)), -1);
    EXPECT_STREQ(text, "NA");
}

TEST_F(McufwTest, StatusCheckReadsTheDebugWords)
{
    mailbox(4);
    write_slot(MCUFW_DEBUG_SLOT, 0, 0, {});
    set_win32(MCUFW_DEBUG_SLOT, 1);
    // One word carries two counters: the high half is the count of failed DDR initialisations, 3,
    // and the low half the retrain count, 9.
    set_win32(MCUFW_DEBUG_SLOT + 24, 3u << 16 | 9);
    set_bmc(35, 0x21);
    hal_mcufw_status_check(rec_);
    EXPECT_GE(line("ddr init f_count:3 and paddr:"), 0);
    EXPECT_GE(line("ddr retrain count:9"), 0);
    EXPECT_GE(line("pcie_stat: 0x21"), 0);
}

} // namespace
} // namespace halt
