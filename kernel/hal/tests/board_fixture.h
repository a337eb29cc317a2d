// A jx5w-like board for the board-level veskhal tests: registers, a backed
// VRAM BAR holding the MCU mailbox window, and a scripted MCU.
#pragma once

#include "board_image.h"
#include "hal_fixture.h"

extern "C" {
#include "hal_board.h"
}

#include <array>
#include <functional>
#include <vector>

namespace halt {

constexpr uint64_t kBoardVramLen = 0x1000000ull; // 16 MiB: the window lies at 0xd03000

// The board MCU: answers a rung slot the way the script says.
struct McuModel {
    enum class Answer { Reply, BadCrc, Silent, ErrorBits };
    Answer answer = Answer::Reply;
    uint32_t error_bits = 0;
    // Fills the response payload from the request's (cmd, payload).
    std::function<void(uint32_t module, uint32_t cmd, std::array<uint32_t, 5> &payload)> reply;
    struct Request {
        uint32_t module, cmd, crc_ok;
        std::array<uint32_t, 5> payload;
    };
    std::vector<Request> requests;
    unsigned rings = 0;
};

class BoardTest : public HalTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Mailbox window words (window offsets).
    uint32_t win32(uint32_t off) const { return vesk_sim_peek32(vram_, MCUFW_COMM_WINDOW + off); }
    void set_win32(uint32_t off, uint32_t v) { vesk_sim_poke32(vram_, MCUFW_COMM_WINDOW + off, v); }
    // Writes a message slot with a right (or given) CRC.
    void write_slot(uint32_t off, uint32_t state, uint32_t cmd, const std::array<uint32_t, 5> &payload,
                    bool good_crc = true);
    // A mailbox of the given version, set up as bring-up does.
    void mailbox(uint32_t version);
    // The BMC register index's word, as register module 28 reads it.
    void set_bmc(uint32_t index, uint32_t value);
    // Registers a board image with these tables.
    void load_board(const KeyTable &custom, const KeyTable &hw);
    // A second device with a bare record (no BARs), gone at tear-down.
    kt4n_hal_rec *second_device();

public:
    static uint32_t slot_crc(uint32_t state, uint32_t cmd, const std::array<uint32_t, 5> &payload);

    vesk_sim_window *vram_ = nullptr;
    vesk_sim_window *board_ = nullptr;
    struct vesk_pci_dev *second_ = nullptr;
    McuModel mcu_;
};

} // namespace halt
