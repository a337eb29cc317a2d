/*
 * Builds the simulated board and plays its MCU. A test fills the mailbox window in VRAM through
 * the fixture, and the driver's interrupt trigger lands in ring(), which reads the request slots,
 * records them and writes the scripted answer into the same slots before it returns. The trigger
 * gets only the device record, so the model and the fixture reach it through two file-level
 * pointers that SetUp sets and TearDown clears; one BoardTest can be active at a time.
 */
#include "board_fixture.h"

#include <cstring>

namespace halt {
namespace {

McuModel *g_mcu;
BoardTest *g_board;

} // namespace

// Bitwise CRC-32 with the reflected polynomial, but starting from 0 and without the final
// inversion, so seven zero words give 0. It covers 28 bytes: state, command and five payload
// words.
uint32_t BoardTest::slot_crc(uint32_t state, uint32_t cmd, const std::array<uint32_t, 5> &payload)
{
    uint8_t bytes[28];
    uint32_t words[7] = {state, cmd, payload[0], payload[1], payload[2], payload[3], payload[4]};
    std::memcpy(bytes, words, sizeof(bytes)); // little-endian host, as the slot
    uint32_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return crc;
}

// Slot layout: CRC at 0, state at 4, command at 8, payload from 12 to 31. A bad CRC is the right
// one with its lowest bit flipped, so it differs for every content.
void BoardTest::write_slot(uint32_t off, uint32_t state, uint32_t cmd, const std::array<uint32_t, 5> &payload,
                           bool good_crc)
{
    uint32_t crc = slot_crc(state, cmd, payload) ^ (good_crc ? 0 : 1);
    set_win32(off, crc);
    set_win32(off + 4, state);
    set_win32(off + 8, cmd);
    for (int i = 0; i < 5; i++)
        set_win32(off + 12 + 4 * i, payload[size_t(i)]);
}

// Answers synchronously: by the time the trigger returns, the slot already holds the reply, unless
// the script is Silent.
static int ring(kt4n_hal_rec *rec)
{
    (void)rec;
    McuModel *m = g_mcu;
    BoardTest *b = g_board;
    m->rings++;
    // The rung slot is the one in the request state.
    for (uint32_t module = 0; module < KT4N_HAL_MCUFW_MODULES; module++) {
        uint32_t off = 0;
        mcufw_comm_module_get_offset(module, &off);
        auto peek = [&](uint32_t o) { return vesk_sim_peek32(b->vram_, MCUFW_COMM_WINDOW + off + o); };
        if (peek(4) != 1)
            continue;
        McuModel::Request r{module, peek(8), 0, {}};
        for (int i = 0; i < 5; i++)
            r.payload[size_t(i)] = peek(12 + 4 * uint32_t(i));
        r.crc_ok = peek(0) == BoardTest::slot_crc(1, r.cmd, r.payload);
        m->requests.push_back(r);
        // Starts as a copy of the request, so without a reply callback the MCU echoes the payload.
        std::array<uint32_t, 5> out = r.payload;
        if (m->reply)
            m->reply(module, r.cmd, out);
        auto poke = [&](uint32_t o, uint32_t v) { vesk_sim_poke32(b->vram_, MCUFW_COMM_WINDOW + off + o, v); };
        switch (m->answer) {
        case McuModel::Answer::Silent:
            break;
        case McuModel::Answer::ErrorBits:
            poke(4, m->error_bits);
            break;
        case McuModel::Answer::Reply:
        case McuModel::Answer::BadCrc: {
            // The comparison yields 0 or 1, which flips the lowest bit for BadCrc only. The sum is
            // taken over state 2, the reply state, and the unchanged command word.
            uint32_t crc = BoardTest::slot_crc(2, r.cmd, out) ^ (m->answer == McuModel::Answer::BadCrc);
            poke(0, crc);
            poke(4, 2);
            for (int i = 0; i < 5; i++)
                poke(12 + 4 * uint32_t(i), out[size_t(i)]);
            break;
        }
        }
    }
    return 0;
}

void BoardTest::SetUp()
{
    HalTest::SetUp();
    make(KT4N_CHIP_JX5W, kBoardVramLen, true);
    map_regs();
    rec_->chip.vram_bar = 2;
    rec_->chip.chip_name = "jx5w";
    vram_ = vesk_sim_pci_bar_window(pci_, 2);
    g_mcu = &mcu_;
    g_board = this;
    rec_->chip.ops.mcufw_comm_irq_trigger = ring;
}

void BoardTest::TearDown()
{
    hwinfo_unregister(rec_);
    if (board_)
        vesk_sim_window_destroy(board_);
    board_ = nullptr;
    if (second_)
        vesk_sim_pci_destroy(second_);
    second_ = nullptr;
    kt4n_hal_power_deinit(rec_);
    hal_efuse_deinit(rec_);
    hal_bmc_deinit(rec_);
    kt4n_hal_deinit_mcufw_comm(rec_);
    kt4n_vesk_iounmap(rec_->reg_base);
    g_mcu = nullptr;
    g_board = nullptr;
    HalTest::TearDown();
}

void BoardTest::mailbox(uint32_t version)
{
    // The version sits in the upper half of the window's first word and the magic in the lower; it
    // must be there before the init call looks at it.
    set_win32(0, version << 16 | MCUFW_VERSION_MAGIC);
    ASSERT_EQ(kt4n_hal_init_mcufw_comm(rec_), 0);
    ASSERT_NE(rec_->mcufw_comm_base, nullptr);
    ASSERT_EQ(kt4n_hal_mcufw_comm_get_version(dev_), 0);
}

void BoardTest::set_bmc(uint32_t index, uint32_t value)
{
    uint32_t info[2];
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(hal_get_reg_info(rec_, KT4N_HAL_MOD_BMC, int32_t(index), info), 0);
    vesk_sim_poke32(regs_, info[1] + info[0], value);
}

} // namespace halt

namespace halt {

void BoardTest::load_board(const KeyTable &custom, const KeyTable &hw)
{
    // A test may load a second image; the fixture owns the current window and drops the older one
    // here.
    if (board_)
        vesk_sim_window_destroy(board_);
    hwinfo_unregister(rec_);
    board_ = board_window(rec_, board_image(custom, hw));
    ASSERT_NE(board_, nullptr);
    ASSERT_EQ(hwinfo_register(rec_, nullptr), 0);
}

} // namespace halt

namespace halt {

// Call it once per test: second_ holds a single device, and that is the one TearDown destroys.
kt4n_hal_rec *BoardTest::second_device()
{
    vesk_sim_pci_desc d = {};
    d.name = "gpu1";
    second_ = vesk_sim_pci_create(&d);
    vesk_device *dev = kt4n_vesk_pci_to_dev(second_);
    auto *rec = static_cast<kt4n_hal_rec *>(kt4n_vesk_rsrc_devres_alloc(dev, sizeof(kt4n_hal_rec)));
    rec->dev = dev;
    rec->pdev = second_;
    rec->chip_type = KT4N_CHIP_JX5W;
    return rec;
}

} // namespace halt
