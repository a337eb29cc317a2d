// A small generator of board-description tables, board images and board
// files for the veskhal tests, with knobs to damage them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kt4n_hal_device;
struct vesk_sim_window;

namespace halt {

// CRC-16/MODBUS computed bit by bit, independently of the driver's table.
uint16_t modbus_crc16(const uint8_t *data, size_t n);

class KeyTable {
public:
    KeyTable &u8(const std::string &name, uint8_t v) { return raw(name, {v}); }
    KeyTable &u16(const std::string &name, uint16_t v) { return raw(name, {uint8_t(v >> 8), uint8_t(v)}); }
    KeyTable &u32(const std::string &name, uint32_t v)
    {
        return raw(name, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    KeyTable &str(const std::string &name, const std::string &s)
    {
        return raw(name, std::vector<uint8_t>(s.begin(), s.end()));
    }
    KeyTable &raw(const std::string &name, const std::vector<uint8_t> &bytes);
    // Damage: the last entry's value offset is replaced.
    KeyTable &last_offset(uint16_t off);

    // Head (32 bytes) and entries; the CRC is right unless bad_crc.
    std::vector<uint8_t> block() const;
    const std::vector<uint8_t> &values() const { return values_; }

    bool bad_crc = false;
    int length_override = -1; // the head's length field

private:
    struct Entry {
        std::string name;
        uint16_t off;
        uint8_t len;
    };
    std::vector<Entry> entries_;
    std::vector<uint8_t> values_;
};

// The 20 KiB image: custom block at 0, its values at 0x1000, hardware-info
// block at 0x3000, its values at 0x4000.
std::vector<uint8_t> board_image(const KeyTable &custom, const KeyTable &hw);
// A board file: the block at 0 and the values at 4096.
std::vector<uint8_t> board_file(const KeyTable &t);

// Puts a board image where the chip's reserved-VRAM mapping would show it
// to rec: the window holding it, for the caller to destroy.
struct vesk_sim_window *board_window(struct kt4n_hal_device *rec, const std::vector<uint8_t> &img);

} // namespace halt
