// Board-description tables: parsing board images and files, fallbacks and
// per-device isolation.
#include "board_fixture.h"

extern "C" {
#include "hwinfo.h"
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace halt {
namespace {

// Builds board images and files from key tables, registers them on a device record and reads the
// values back by key. A test places the image in a simulated window, calls hwinfo_register,
// queries, and unregisters before the window goes away. When parsing fails, lookups answer from
// default tables instead, so the tests choose image values that differ from the defaults to show
// which source replied. Windows are owned by the fixture, and a test that destroys one itself must
// clear image_.
constexpr uint64_t kBoardPhys = 0x3000000000ull;

// A good hardware-info table of the given version and a custom table.
KeyTable hw_table(uint16_t version)
{
    // The four memory units and type 72 serve as markers, since the built-in default for the unit
    // count is 1.
    KeyTable t;
    t.u32("MAGIC_NUM", 0x12345678).u16("VERSION", version).u8("HW_MEM_TYPE", 72);
    t.u8("HW_MEM_UNIT_NUMS", 4).str("HW_PRODUCT_NUMBER", "KT-4N-8G");
    return t;
}

KeyTable custom_table(uint16_t version, uint16_t sub = 0)
{
    KeyTable t;
    // The frequency is read back as key 137; a sibling key that is left out shows the default
    // instead.
    t.u16("VERSION", version).u16("SUB_VERSION", sub).u16("NORMAL_MODE_FREQ", 900);
    return t;
}

class HwinfoTest : public BoardTest {
protected:
    // Unregistering comes first because the record still refers to the window memory. Several
    // tests have already unregistered by then, so the call must tolerate a second time.
    void TearDown() override
    {
        hwinfo_unregister(rec_);
        if (image_)
            vesk_sim_window_destroy(image_);
        for (vesk_sim_window *w : extra_)
            vesk_sim_window_destroy(w);
        BoardTest::TearDown();
    }
    // Puts a board image where the chip's reserved-VRAM mapping would.
    void load_image(const std::vector<uint8_t> &img, kt4n_hal_rec *rec = nullptr, uint64_t phys = kBoardPhys)
    {
        vesk_sim_window *w = vesk_sim_window_create("board", phys, img.size());
        ASSERT_NE(w, nullptr);
        std::memcpy(vesk_sim_window_mem(w), img.data(), img.size());
        (rec ? rec : rec_)->hwinfo_vram = vesk_sim_window_mem(w);
        if (!rec)
            image_ = w;
        else
            extra_.push_back(w);
    }
    // Null after a failed registration, so use it only once registration has returned 0.
    struct kt4n_hal_hwinfo_tab *tab() const { return static_cast<kt4n_hal_hwinfo_tab *>(rec_->hwinfo); }
    // Counts up to the first entry without a key name, bounded by hw_count; entries after such a
    // gap would not be counted.
    uint32_t defined_hw_items() const
    {
        uint32_t n = 0;
        while (n < tab()->hw_count && tab()->hw_items[n].key_name)
            n++;
        return n;
    }

    vesk_sim_window *image_ = nullptr;
    std::vector<vesk_sim_window *> extra_;
};

TEST_F(HwinfoTest, CrcIsModbusComputedByNibbles)
{
    const char *check = "123456789";
    // 0x4b37 is the standard check value of CRC-16/MODBUS for these nine digits.
    EXPECT_EQ(hwinfo_crc16(reinterpret_cast<const uint8_t *>(check), 9), 0x4b37);
    // As 37 is odd, the first 256 entries take every byte value once, so 300 bytes exercise each
    // nibble pair against the fixture's own CRC.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 37 + 11);
    EXPECT_EQ(hwinfo_crc16(bytes.data(), bytes.size()), modbus_crc16(bytes.data(), bytes.size()));
}

TEST_F(HwinfoTest, GoodImageAnswersByKey)
{
    KeyTable hw = hw_table(7);
    // Odd lengths on purpose: three bytes still fit a 32-bit number, five bytes belong to a key
    // that is read as a string.
    hw.raw("HW_TSENSOR_I2C_ID", {1, 2, 3}).raw("HW_VOLTCTRL_CHAN0", {9, 8, 7, 6, 5});
    hw.raw("HW_MEM_SPEED", {0, 1, 2, 3, 4, 5}); // a number stored in six bytes
    load_image(board_image(custom_table(5, 6), hw));
    // Counted after the image is loaded and before registration, so the comparison at the end
    // covers just what registration allocated.
    long live = vesk_sim_alloc_live();
    ASSERT_EQ(hwinfo_register(rec_, nullptr), 0);

    EXPECT_EQ(hwinfo_get_hwinfo_finished_status(rec_), 1);
    EXPECT_EQ(hwinfo_get_custom_finished_status(rec_), 1);
    EXPECT_EQ(hwinfo_is_old_version(rec_), 0);
    EXPECT_EQ(hwinfo_version(rec_), 7u);
    EXPECT_EQ(hwinfo_get_val(rec_, 0), 0x12345678u);
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_TYPE), 72u);
    EXPECT_EQ(hwinfo_get_val(rec_, 48), 0x01020300u) << "a 3-byte number fills the word from the top";
    EXPECT_STREQ(reinterpret_cast<const char *>(hwinfo_get_str(rec_, 17)), "KT-4N-8G");
    const uint8_t *chan = hwinfo_get_str(rec_, HWINFO_KEY_HW_VOLTCTRL_CHAN0);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(chan[4], 5);
    // Six bytes do not fit a 32-bit value, so the item changes type and a number lookup answers
    // all ones.
    EXPECT_EQ(hwinfo_get_val(rec_, 20), 0xffffffffu) << "HW_MEM_SPEED became a string";
    EXPECT_GE(line("key:HW_MEM_SPEED is not mult byte"), 0);
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_CU_VERSION), 5u);
    EXPECT_EQ(rec_->custom_version, 5u);
    EXPECT_EQ(rec_->custom_sub_version, 6u);
    EXPECT_EQ(hwinfo_get_val(rec_, 137), 900u);
    EXPECT_EQ(hwinfo_get_val(rec_, 138), 300u) << "an absent number answers its default";
    EXPECT_EQ(hwinfo_get_str(rec_, HWINFO_KEY_NONE), nullptr);

    kt4n_hal_hwinfo_item item;
    // The item is copied out to the caller. A key that is known but absent from the data gives -1
    // here, whereas hwinfo_get_val answers such a key with its default.
    EXPECT_EQ(hwinfo_get_item(rec_, 21, &item), 0);
    EXPECT_EQ(item.value, 72u);
    EXPECT_EQ(hwinfo_get_item(rec_, 23, &item), -1) << "in the table, not in the data";
    EXPECT_GE(line("23 not found in memory!"), 0);
    EXPECT_EQ(hwinfo_get_item(rec_, 14, nullptr), -1);

    char buf[16384];
    int n = hwinfo_show_tab(rec_, buf, sizeof(buf), 1);
    ASSERT_GT(n, 0);
    std::string shown(buf, size_t(n));
    // Names are padded to 29 columns, 11 letters plus 18 blanks here, and values print in hex, so
    // 72 shows as 48.
    EXPECT_NE(shown.find("key:HW_MEM_TYPE" + std::string(18, ' ') + " type:1  val:      48\n"), std::string::npos)
        << shown;
    // A byte string prints in stored order, without the reordering a number would get.
    EXPECT_NE(shown.find("val:0908070605\n"), std::string::npos) << shown;
    EXPECT_EQ(hwinfo_show_tab(rec_, buf, 0, 1), 0);
    EXPECT_LT(hwinfo_show_tab(rec_, buf, 100, 1), 100) << "a full buffer ends the listing";
    // Unregistered here rather than in TearDown, so the allocation count can be compared
    // afterwards.
    hwinfo_unregister(rec_);
    EXPECT_EQ(vesk_sim_alloc_live(), live) << "every item buffer given back";
}

// Each version brings its own key table; a version above 7 reads as 7.
TEST_F(HwinfoTest, EachVersionHasItsKeys)
{
    struct Case {
        uint16_t version;
        uint32_t defined;
        bool has_sub_version; // SUB_VERSION (key 15) exists from version 7 on
    } cases[] = {{3, 48, false}, {4, 98, false}, {5, 72, false}, {6, 75, false}, {7, 92, true}, {9, 92, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        vesk_sim_log_clear();
        KeyTable hw = hw_table(c.version);
        // Every image carries SUB_VERSION, but tables before version 7 do not know the key. Such
        // an entry is passed over without failing the registration, and the lookup answers all
        // ones.
        hw.u16("SUB_VERSION", 3);
        load_image(board_image(custom_table(1), hw));
        ASSERT_EQ(hwinfo_register(rec_, nullptr), 0);
        EXPECT_EQ(defined_hw_items(), c.defined);
        EXPECT_EQ(hwinfo_get_val(rec_, 15), c.has_sub_version ? 3u : 0xffffffffu);
        // Comparing the two conditions checks both directions: version 9 logs the message and the
        // supported versions do not.
        EXPECT_EQ(line("hwinfo get version 9 not support,use version 7") >= 0, c.version == 9);
        hwinfo_unregister(rec_);
        vesk_sim_window_destroy(image_);
        // Cleared so that TearDown does not destroy the same window twice.
        image_ = nullptr;
    }
}

TEST_F(HwinfoTest, NameMatchesWholeKeysOnly)
{
    KeyTable hw = hw_table(7);
    // One name extends the real key and the other is a prefix of it. A match on a partial name
    // would let 99 or 98 replace the 72.
    hw.u8("HW_MEM_TYPEX", 99).u8("HW_MEM", 98);
    load_image(board_image(custom_table(1), hw));
    ASSERT_EQ(hwinfo_register(rec_, nullptr), 0);
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_TYPE), 72u);
}

// Damaged images leave the device on the defaults and say why; nothing is
// read past the image.
TEST_F(HwinfoTest, DamagedImagesFallBackToDefaults)
{
    struct Case {
        const char *what;
        KeyTable hw;
        const char *log;
    };
    std::vector<Case> cases;
    cases.push_back({"bad crc", hw_table(7), "hwinfo get version -1 failed"});
    // The table was copied into the list, so the damage has to be applied to that copy.
    cases.back().hw.bad_crc = true;
    cases.push_back({"length past the block", hw_table(7), "key table length 4095 is above"});
    cases.back().hw.length_override = 4096;
    cases.push_back({"value offset past the image", hw_table(7), "runs past the image"});
    // Only the last entry's value offset is changed; the CRC stays right, so the bounds check has
    // to catch it.
    cases.back().hw.u8("HW_PCIE_LANES", 16).last_offset(0xfff0);
    cases.push_back({"version too old", hw_table(2), "hwinfo get version 2 failed"});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        vesk_sim_log_clear();
        if (c.hw.length_override == 4096)
            c.log = "key table length 4096 is above 4095";
        load_image(board_image(custom_table(1), c.hw));
        EXPECT_EQ(hwinfo_register(rec_, nullptr), -1);
        EXPECT_EQ(rec_->hwinfo, nullptr);
        EXPECT_EQ(hwinfo_is_old_version(rec_), 1);
        // The image says 4 units, so 1 can only come from the defaults.
        EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_NUMS), 1u);
        EXPECT_GE(line(c.log), 0);
        auto *defaults = static_cast<kt4n_hal_hwinfo_tab *>(rec_->hwinfo_defaults);
        ASSERT_NE(defaults, nullptr) << "the device's own copy of the default table";
        EXPECT_EQ(defaults->hw_count, 81u);
        EXPECT_EQ(defaults->custom_count, 76u);
        // A failed registration still leaves a default table attached to the record, so it is
        // unregistered like a good one.
        hwinfo_unregister(rec_);
        vesk_sim_window_destroy(image_);
        image_ = nullptr;
    }
}

// Hostile tables whose CRC is right: random head lengths, entry offsets and
// lengths. Registration either parses or falls back; it never reads outside
// the image (the sanitizer build checks that).
TEST_F(HwinfoTest, HostileTablesWithGoodCrcStayInsideTheImage)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(51);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> img = board_image(custom_table(5), hw_table(7));
        // The image holds two tables, at 0x0000 and 0x3000. In each, the length is big-endian at
        // offset 4, the CRC big-endian at offset 6, and the entries start at 32. Length bytes 0x01
        // 0x20, for example, mean 0x120.
        for (uint32_t block : {0x0000u, 0x3000u}) {
            uint32_t len = (uint32_t(img[block + 4]) << 8) | img[block + 5];
            for (int k = 0; k < 4; k++) {
                // An empty table would make this a modulo by zero, so 32 stands in.
                uint32_t at = block + 32 + rng() % (len ? len : 32);
                img[at] = uint8_t(rng());
            }
            // About one table in four also gets a random length below 0x1000, unrelated to its
            // real content.
            if (rng() % 4 == 0)
                len = rng() % 0x1000;
            img[block + 4] = uint8_t(len >> 8);
            img[block + 5] = uint8_t(len);
            // The checksum is taken after all changes, otherwise the table would be turned away at
            // the CRC and the parser not reached. The length is capped at the end of the image so
            // the test itself stays in bounds.
            uint16_t crc = modbus_crc16(&img[block + 32], std::min<size_t>(len, img.size() - block - 32));
            img[block + 6] = uint8_t(crc >> 8);
            img[block + 7] = uint8_t(crc);
        }
        load_image(img);
        int r = hwinfo_register(rec_, nullptr);
        EXPECT_TRUE(r == 0 || r == -1);
        // Lookups must work in both outcomes, on damaged but accepted tables as well as on the
        // defaults.
        hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_TYPE);
        hwinfo_get_str(rec_, HWINFO_KEY_HW_PRODUCT_NUMBER);
        hwinfo_unregister(rec_);
        vesk_sim_window_destroy(image_);
        image_ = nullptr;
    }
}

TEST_F(HwinfoTest, NotFinishedIsSaidOnce)
{
    vesk_sim_log_clear();
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_NUMS), 1u) << "built-in default before registration";
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB), 2u);
    // An upper bound, so a run in which the message had already been given passes too.
    EXPECT_LE(vesk_sim_log_count_matching("hwinfo not finish"), 1u);
    EXPECT_EQ(hwinfo_get_val(rec_, 38), 0xffffffffu) << "not in the default table";
    EXPECT_EQ(hwinfo_version(rec_), 0xffffffffu);
}

// One device's chip defaults and parsed tables are its own.
TEST_F(HwinfoTest, DevicesKeepTheirOwnTables)
{
    // Key 22 with the value 8, chosen to differ from both the 4 in the image and the built-in 1.
    kt4n_hal_hwinfo_item chip_hw[] = {
        {"HW_MEM_UNIT_NUMS", 22, KT4N_HWINFO_U8, 0, 1, 8, 1, nullptr},
    };
    kt4n_hal_hwinfo_tab chip_defaults = {chip_hw, 1, 0, nullptr, 0, 0};
    KeyTable bad = hw_table(7);
    // The broken CRC forces this device onto defaults, which is where the chip's own value becomes
    // visible.
    bad.bad_crc = true;
    load_image(board_image(custom_table(1), bad));
    EXPECT_EQ(hwinfo_register(rec_, &chip_defaults), -1);

    kt4n_hal_rec *rec2 = second_device();
    // A separate physical address keeps the second window clear of the first.
    load_image(board_image(custom_table(1), hw_table(7)), rec2, kBoardPhys + 0x100000);
    ASSERT_EQ(hwinfo_register(rec2, nullptr), 0);

    // A null record is a valid argument for lookups and is answered from the built-in table.
    kt4n_hal_rec *rec3 = nullptr; // a third device before any registration
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_NUMS), 8u) << "chip default merged";
    EXPECT_EQ(hwinfo_get_val(rec2, HWINFO_KEY_HW_MEM_UNIT_NUMS), 4u) << "parsed";
    EXPECT_EQ(hwinfo_get_val(rec3, HWINFO_KEY_HW_MEM_UNIT_NUMS), 1u) << "built-in";

    // TearDown unregisters just the main record, so the second one is released here. The lookup
    // after it shows that this did not disturb the first device.
    hwinfo_unregister(rec2);
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_NUMS), 8u);
}

TEST_F(HwinfoTest, BoardFilesAreReadWithFirmwareEnabled)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("hwinfo_fw_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "veskgpu");
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before registration reads them. Writing to an existing name truncates the old file.
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream(dir / "veskgpu" / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("hwinfo_jx5w.bin", board_file(hw_table(7)));
    write("custom_jx5w.bin", board_file(custom_table(5)));
    vesk_sim_set_firmware_dir(dir.c_str());
    // No board image is loaded in this test, so the values below must come from the files.
    firmware_en = 1;
    EXPECT_EQ(hwinfo_register(rec_, nullptr), 0);
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_NUMS), 4u);
    EXPECT_EQ(hwinfo_get_val(rec_, 137), 900u);

    // A file cut inside its values area is refused, not read past its end.
    std::vector<uint8_t> cut = board_file(hw_table(7));
    // Keeps 4096 bytes and three bytes of the values, so the key table is complete but its values
    // are not.
    cut.resize(4096 + 3);
    write("hwinfo_jx5w.bin", cut);
    vesk_sim_log_clear();
    // Registers again without unregistering first. The failure must also drop the table parsed
    // before, since the lookup now answers 1 and not 4.
    EXPECT_EQ(hwinfo_register(rec_, nullptr), -1);
    EXPECT_GE(line("runs past the image"), 0);
    EXPECT_EQ(hwinfo_get_val(rec_, HWINFO_KEY_HW_MEM_UNIT_NUMS), 1u);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace halt
