/*
 * Builds board-description data byte by byte for the tests. A KeyTable collects values in one
 * buffer and remembers each one's offset and length; block() then turns the entries into a
 * checksummed table, and board_image or board_file puts tables and values at their fixed places.
 * board_window finally copies an image into simulated memory and points the record at it.
 */
#include "board_image.h"

#include "kt4n_hal_device.h"
#include "kt4n_kernel_sim.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace halt {

// Starts at 0xffff and works low bit first, so empty input gives 0xffff.
uint16_t modbus_crc16(const uint8_t *data, size_t n)
{
    uint16_t crc = 0xffff;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xa001) : uint16_t(crc >> 1);
    }
    return crc;
}

// The value's offset is the buffer size before it is added: a u8, a u32 and another u8 get offsets
// 0, 1 and 5. The length field is one byte, so a value may have at most 255 bytes.
KeyTable &KeyTable::raw(const std::string &name, const std::vector<uint8_t> &bytes)
{
    entries_.push_back({name, uint16_t(values_.size()), uint8_t(bytes.size())});
    values_.insert(values_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Needs at least one entry; the value bytes themselves stay where they are.
KeyTable &KeyTable::last_offset(uint16_t off)
{
    entries_.back().off = off;
    return *this;
}

std::vector<uint8_t> KeyTable::block() const
{
    std::vector<uint8_t> out(32 + 32 * entries_.size(), 0);
    for (size_t i = 0; i < entries_.size(); i++) {
        uint8_t *e = &out[32 + 32 * i];
        // A name of 29 bytes or more fills the field and leaves no terminating zero.
        std::memcpy(e, entries_[i].name.data(), std::min<size_t>(entries_[i].name.size(), 29));
        e[29] = uint8_t(entries_[i].off >> 8);
        e[30] = uint8_t(entries_[i].off);
        e[31] = entries_[i].len;
    }
    size_t len = 32 * entries_.size();
    // The sum covers the entries, not the head, so length_override damages the length while the
    // CRC stays right.
    uint16_t crc = modbus_crc16(out.data() + 32, len);
    if (bad_crc)
        crc ^= 0x5a5a;
    uint16_t head_len = length_override >= 0 ? uint16_t(length_override) : uint16_t(len);
    out[4] = uint8_t(head_len >> 8);
    out[5] = uint8_t(head_len);
    out[6] = uint8_t(crc >> 8);
    out[7] = uint8_t(crc);
    return out;
}

// The room check keeps a table from running into the next area; a block area of 4096 bytes takes
// the head and up to 127 entries.
static void place(std::vector<uint8_t> &img, size_t at, const std::vector<uint8_t> &bytes, size_t room)
{
    if (bytes.size() > room)
        throw std::length_error("board table does not fit its area");
    std::copy(bytes.begin(), bytes.end(), img.begin() + long(at));
}

std::vector<uint8_t> board_image(const KeyTable &custom, const KeyTable &hw)
{
    std::vector<uint8_t> img(20480, 0);
    place(img, 0x0000, custom.block(), 0x1000);
    place(img, 0x1000, custom.values(), 0x2000);
    place(img, 0x3000, hw.block(), 0x1000);
    place(img, 0x4000, hw.values(), 0x1000);
    return img;
}

std::vector<uint8_t> board_file(const KeyTable &t)
{
    std::vector<uint8_t> f(4096 + t.values().size(), 0);
    place(f, 0, t.block(), 4096);
    std::copy(t.values().begin(), t.values().end(), f.begin() + 4096);
    return f;
}

struct vesk_sim_window *board_window(struct kt4n_hal_device *rec, const std::vector<uint8_t> &img)
{
    struct vesk_sim_window *w = vesk_sim_window_create("board", 0x3000000000ull, img.size());
    if (!w)
        return nullptr;
    std::memcpy(vesk_sim_window_mem(w), img.data(), img.size());
    // The record points into the window's memory, so the window must outlive every use of the
    // image.
    rec->hwinfo_vram = vesk_sim_window_mem(w);
    return w;
}

} // namespace halt
