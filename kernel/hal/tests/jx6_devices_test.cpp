// The jx6, jx6q and jx6q virtual-function platform devices: order, names,
// ids, windows and platform data, the module-parameter checks, failures
// and release.
#include "board_image.h"
#include "jx6_fixture.h"

#include <array>
#include <cstring>
#include <sstream>

namespace halt {
namespace {

// A full 64-bit DMA mask. The tests set it against the 35-bit mask in expect_axi and the 38-bit
// one jx6q GPUs get with the IOMMU on.
const uint64_t kAll = ~0ull;
const int kErrLevel = 3; // the kernel error level

class Jx6DevicesTest : public Jx6Test {
protected:
    // The calls undo the setup in reverse: platform devices first, then the board data that
    // load_board registered, then the window under it. All of them still need the fixture's
    // simulation, so the base class's TearDown comes last.
    void TearDown() override
    {
        // Whatever a test left registered goes back (a second release finds
        // the slots empty).
        if (rec_)
            hal_devices_unregister(rec_);
        if (rec_)
            hwinfo_unregister(rec_);
        if (image_)
            vesk_sim_window_destroy(image_);
        Jx6Test::TearDown();
    }
    // A device of that chip with gpu_cores GPU cores (the chip counts its
    // DRM devices at init).
    void make(uint32_t chip_type, uint32_t gpu_cores = 1)
    {
        // Set before make_chip, because a later change would leave the DRM device count of the old
        // value in the record.
        gpu_core_num = gpu_cores;
        make_chip(chip_type);
        // A fatal assertion inside make_chip returns only from make_chip. Without this check
        // prepare would go on to write through a record that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        prepare();
    }
    void make_vf(uint32_t vf_id)
    {
        gpu_core_num = 1;
        make_chip(KT4N_CHIP_JX6Q, false);
        ASSERT_FALSE(HasFatalFailure());
        // vf_id is stored only after this init, so whatever depends on it has to be settled during
        // hal_devices_register. VirtualFunctionsZeroAndFourOwnOneVpu relies on that for the VPU
        // count.
        jx6q_soc_vf_chip_init(rec_);
        rec_->vf_id = vf_id;
        prepare();
    }
    void prepare()
    {
        // The values differ from each other so that a platform data field shows which record field
        // it was filled from. For instance, 3 turns up at offset 8 of the display data, and
        // 0x2000000000 at offset 24 of the vesk-pdma data.
        rec_->dev_index = 3;
        rec_->vram_layout.vram_dev_base = 0x1000000000ull;
        rec_->vram_layout.vram_bar_paddr = kVramBarPhys;
        rec_->vram_layout.vram_pcie_base = 0x2000000000ull;
        rec_->host_mem_base = 0x80000000ull;
        rec_->host_mem_size = 0x4000000000ull;
        // Mode 4 with core index 0 selects the GPU window at 0x400000. Tests that want another
        // mode must set it after make or make_vf, since this line overwrites earlier values.
        gpu_mc_mode = 4;
        gpu_core_index = 0;
    }
    // Back to a fresh simulation, for the next case of a table.
    void restart()
    {
        // The first round of a table gets here before any chip was made, hence the checks.
        // Platform devices are not released here, so each round unregisters its own before the
        // next restart.
        if (rec_ && rec_->mutex)
            hal_chip_deinit(rec_);
        if (pci_)
            vesk_sim_pci_destroy(pci_);
        // Both pointers are cleared because TearDown and the next restart decide by them what to
        // release. Left as they were, they would lead to a chip that is already gone if the next
        // make_chip failed.
        pci_ = nullptr;
        rec_ = nullptr;
        vesk_sim_reset();
    }
    // A board file of the given version.
    void load_board(uint16_t version)
    {
        // Only the magic number and the versions are set here, with no key for any single output.
        KeyTable hw, custom;
        hw.u32("MAGIC_NUM", 0x12345678).u16("VERSION", version);
        custom.u16("VERSION", 5).u16("SUB_VERSION", 0);
        // The window is kept in a member because it has to outlast this helper: hwinfo_register
        // works on it, and TearDown destroys it only after hwinfo_unregister.
        image_ = board_window(rec_, board_image(custom, hw));
        ASSERT_NE(image_, nullptr);
        ASSERT_EQ(hwinfo_register(rec_, nullptr), 0);
    }
    // Registration order, one name a device.
    std::string names() const
    {
        // Joining everything into one string lets a single comparison catch a wrong order, a
        // missing device and an extra one. With no devices the result is empty.
        std::ostringstream os;
        for (size_t i = 0; i < vesk_sim_pdev_count(); i++)
            os << (i ? " " : "") << vesk_sim_pdev_name(vesk_sim_pdev_at(i));
        return os.str();
    }
    // line gives a position, so 0 is a hit and only a negative result means the text is absent.
    bool logged(const std::string &text) const { return line(text) >= 0; }
    // The device in a slot, checked against the nth of its name.
    struct vesk_platform_device *at(int slot, const char *name, unsigned nth = 0) const
    {
        // The null check is needed on its own: if the slot were empty and the name not registered
        // either, the comparison below would see two null pointers and pass.
        struct vesk_platform_device *p = rec_->platform_devs[slot];
        EXPECT_NE(p, nullptr) << "slot " << slot;
        EXPECT_EQ(p, vesk_sim_pdev_find(name, nth)) << "slot " << slot << " " << name;
        return p;
    }
    void expect_window(const struct vesk_platform_device *p, uint64_t start, uint64_t len, const char *name)
    {
        const struct pdev_res *r = kt4n_vesk_platform_get_resource(p, 0);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->start, start) << name;
        EXPECT_EQ(r->length, len) << name;
        EXPECT_STREQ(r->name, name);
    }
    // Checks the 24-byte data that many devices share, not just displays: index at 0, count at 4,
    // device index at 8 and the record pointer at 16. Devices that carry no record, such as the
    // codecs, pass nullptr for rec, and those that carry only the record pass zeros for the
    // numbers.
    void expect_display(const struct vesk_platform_device *p, uint32_t index, uint32_t count, uint32_t dev_index,
                        const kt4n_hal_rec *rec)
    {
        // The size is asserted first so that the reads below stay inside the data.
        ASSERT_EQ(vesk_sim_pdev_data_size(p), 24u) << vesk_sim_pdev_name(p);
        EXPECT_EQ(pdata_field<uint32_t>(p, 0), index) << vesk_sim_pdev_name(p);
        EXPECT_EQ(pdata_field<uint32_t>(p, 4), count) << vesk_sim_pdev_name(p);
        EXPECT_EQ(pdata_field<uint32_t>(p, 8), dev_index) << vesk_sim_pdev_name(p);
        EXPECT_EQ(pdata_field<const kt4n_hal_rec *>(p, 16), rec) << vesk_sim_pdev_name(p);
    }
    // Checks the 184-byte data of the DMA controllers. Two tables of 16 words lie back to back, at
    // 12 and at 76 (12 + 64), and end at 140, where the next field starts.
    void expect_axi(const struct vesk_platform_device *p, uint32_t channels, uint32_t block, uint32_t prio0,
                    std::array<uint32_t, 4> ids)
    {
        ASSERT_EQ(vesk_sim_pdev_data_size(p), 184u);
        EXPECT_EQ(vesk_sim_pdev_dma_mask(p), (1ull << 35) - 1);
        EXPECT_EQ(pdata_field<uint32_t>(p, 0), channels);
        EXPECT_EQ(pdata_field<uint32_t>(p, 4), 1u);
        EXPECT_EQ(pdata_field<uint32_t>(p, 8), 5u);
        for (uint32_t n = 0; n < 16; n++) {
            // Entries past the channel count must be zero. With 16 channels every entry is filled;
            // the virtual function's single channel gives 128 and 15 in entry 0 and zeros in the
            // other 15.
            EXPECT_EQ(pdata_field<uint32_t>(p, 12 + 4 * n), n < channels ? block : 0u) << n;
            EXPECT_EQ(pdata_field<uint32_t>(p, 76 + 4 * n), n < channels ? prio0 + n : 0u) << n;
        }
        EXPECT_EQ(pdata_field<uint32_t>(p, 140), 16u);
        EXPECT_EQ(pdata_field<uint8_t>(p, 144), 1u);
        EXPECT_EQ(pdata_field<uint64_t>(p, 152), kVramBarPhys);
        for (size_t i = 0; i < 4; i++)
            EXPECT_EQ(pdata_field<uint32_t>(p, 160 + 4 * i), ids[i]) << i;
        EXPECT_EQ(pdata_field<uint64_t>(p, 176), 0u);
    }

    // Owned by the fixture once load_board has set it; it stays null in tests without a board
    // file.
    struct vesk_sim_window *image_ = nullptr;
};

TEST_F(Jx6DevicesTest, Jx6qWithoutBoardFileRegistersEveryOutput)
{
    make(KT4N_CHIP_JX6Q);
    pmbus_nums = 3;
    apu_nums = 1;
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // Slots do not follow registration order: vesk-pdp-dp is registered before vesk-pdp-hdmi, yet
    // HDMI sits in slot 0 and DP in slot 2. Order is therefore checked here and slots separately
    // below.
    EXPECT_EQ(names(), "vesk-pmbus vesk-pmbus vesk-pmbus vesk-power vesk-dma vesk-dmar vesk-pdma vesk-gpu "
                       "vesk-pdp-dp vesk-pdp-hdmi vesk-pdp-vga vesk-pdp-dpu vesk-pdp-dpu vesk-audio vesk-drm "
                       "obel-codec obel-codec obel-codec obel-codec obel-codec obel-codec vesk-apu vesk-aisr sysdbg");
    // The missing board version is logged as an error but does not fail the registration, which
    // returned 0 with all three outputs present.
    for (const char *out : {"hdmi", "dp", "vga"})
        EXPECT_EQ(level_of(std::string("can't get ") + out + " hwinfo version, skip hwinfo!"), kErrLevel) << out;
    EXPECT_GE(line("[chip_jx6q_soc][vesk_hdmi_device_register:"), 0);
    for (size_t i = 0; i < vesk_sim_pdev_count(); i++) {
        struct vesk_platform_device *p = vesk_sim_pdev_at(i);
        EXPECT_EQ(vesk_sim_pdev_parent(p), dev_);
        // sysdbg is left out because its id comes from a running count, which
        // SysdbgIdsCountRegistrationsOfTheBackEnd covers.
        if (std::strcmp(vesk_sim_pdev_name(p), "sysdbg")) {
            EXPECT_EQ(vesk_sim_pdev_requested_id(p), VESK_PLATFORM_DEVID_AUTO) << vesk_sim_pdev_name(p);
        }
    }

    struct vesk_platform_device *pm2 = at(62, "vesk-pmbus", 2);
    expect_display(pm2, 2, 3, 3, nullptr);
    // The pmbus windows lie 0x2000 apart from 0xc70000, so device 2 starts at 0xc70000 + 2 *
    // 0x2000 = 0xc74000. The slots run the same way from 60.
    expect_window(pm2, kRegBarPhys + 0xc74000, 8192, "pmbus-regs");
    EXPECT_EQ(vesk_sim_pdev_dma_mask(pm2), 0u);
    expect_display(at(76, "vesk-power"), 0, 0, 0, rec_);
    expect_display(at(0, "vesk-pdp-hdmi"), 0, 1, 3, rec_);
    expect_display(at(2, "vesk-pdp-dp"), 0, 1, 3, rec_);
    expect_display(at(3, "vesk-pdp-vga"), 0, 0, 0, rec_);
    expect_display(at(5, "vesk-pdp-dpu", 1), 1, 2, 3, rec_);
    expect_display(at(37, "vesk-audio"), 0, 1, 3, rec_);
    expect_display(at(49, "vesk-drm"), 0, 0, 3, rec_);

    // The two controllers agree in everything except the last four values and their slot, so a
    // mix-up between them shows only there.
    expect_axi(at(38, "vesk-dma"), 16, 0x8000, 0, {0, 20, 19, 22});
    expect_axi(at(40, "vesk-dmar"), 16, 0x8000, 0, {1, 32, 31, 48});
    struct vesk_platform_device *pdma = at(39, "vesk-pdma");
    ASSERT_EQ(vesk_sim_pdev_data_size(pdma), 40u);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(pdma), kAll);
    EXPECT_EQ(pdata_field<uint32_t>(pdma, 0), 16u);
    // The data pairs each base from vram_layout with the BAR address: the device base at 8 and the
    // PCIe base at 24, each followed by the same kVramBarPhys.
    EXPECT_EQ(pdata_field<uint64_t>(pdma, 8), 0x1000000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(pdma, 16), kVramBarPhys);
    EXPECT_EQ(pdata_field<uint64_t>(pdma, 24), 0x2000000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(pdma, 32), kVramBarPhys);

    // The GPU device carries its index and count; its descriptor lives in
    // the block of slot 59.
    struct vesk_platform_device *gpu = at(43, "vesk-gpu");
    expect_display(gpu, 0, 1, 3, rec_);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(gpu), kAll);
    EXPECT_EQ(vesk_sim_pdev_res_count(gpu), 1u);
    expect_window(gpu, kRegBarPhys + 0x400000, 0x100000, "gpu-regs");
    // Slot 59 has the type of a platform device but holds a plain memory block with one 160-byte
    // descriptor for each GPU core. Release has to free it instead of unregistering it;
    // FailureEndsRegistrationAndReleaseIsComplete checks that by the count of live allocations.
    const uint8_t *block = reinterpret_cast<const uint8_t *>(rec_->platform_devs[59]);
    ASSERT_NE(block, nullptr);
    auto word = [&](size_t off) {
        uint64_t v;
        std::memcpy(&v, block + off, 8);
        return v;
    };
    // This field is 32 bits wide while word reads 64, so the mask drops the neighbouring bytes.
    // The same holds for offset 144.
    EXPECT_EQ(word(8) & 0xffffffffu, 1u);
    EXPECT_EQ(word(16), 0x1800000000ull);
    // Equal to the value at offset 80 but not the same field: 80 holds host_mem_size, and on a
    // virtual function 24 becomes 0x800000000 while 80 is 0.
    EXPECT_EQ(word(24), 0x4000000000ull);
    EXPECT_EQ(word(56), kVramBarPhys);
    EXPECT_EQ(word(64), 0x1000000000ull);
    EXPECT_EQ(word(72), 0x80000000ull);
    EXPECT_EQ(word(80), 0x4000000000ull);
    // The descriptor points into the record instead of holding a copy, so the record must outlive
    // the GPU devices.
    EXPECT_EQ(word(136), reinterpret_cast<uint64_t>(&rec_->vram_layout.zones[0]));
    EXPECT_EQ(word(144) & 0xffffffffu, 0u);

    // Listed one by one because the offsets have no common step: each pair is 0x10000 apart, but
    // the third pair lies below the second.
    const uint64_t vpu[6] = {0xcc0000, 0xcd0000, 0x2ce0000, 0x2cf0000, 0x2120000, 0x2130000};
    for (unsigned i = 0; i < 6; i++) {
        struct vesk_platform_device *p = at(21 + static_cast<int>(i), "obel-codec", i);
        expect_display(p, i, 6, 3, nullptr);
        EXPECT_EQ(vesk_sim_pdev_dma_mask(p), kAll);
        expect_window(p, kRegBarPhys + vpu[i], 0x10000, "vpu-regs");
    }

    struct vesk_platform_device *apu = at(47, "vesk-apu");
    ASSERT_EQ(vesk_sim_pdev_data_size(apu), 40u);
    EXPECT_EQ(pdata_field<uint32_t>(apu, 0), 7u);
    EXPECT_EQ(pdata_field<uint32_t>(apu, 4), 1u);
    EXPECT_EQ(pdata_field<uint64_t>(apu, 8), 0x100000000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(apu, 16), 200u);
    EXPECT_EQ(pdata_field<uint64_t>(apu, 24), 0x7fffffu);
    EXPECT_EQ(pdata_field<uint64_t>(apu, 32), 0x3fffffu);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(apu), 0u);
    expect_window(apu, kRegBarPhys + 0x2800000, 0x3fffff, "apu-regs");

    struct vesk_platform_device *sr = at(57, "vesk-aisr");
    expect_display(sr, 0, 1, 3, rec_);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(sr), kAll);
    expect_window(sr, kRegBarPhys + 0x800000, 0x3fffff, "sr-regs");
    expect_display(at(58, "sysdbg"), 0, 0, 0, rec_);
}

TEST_F(Jx6DevicesTest, Jx6qWithBoardFileSelectsOneHdmiOneDpNoVga)
{
    make(KT4N_CHIP_JX6Q);
    // Has to stand between make, which supplies the record, and the registration, which picks the
    // outputs from the board data.
    load_board(7);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-pdp-hdmi", 0), rec_->platform_devs[0]);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-pdp-dp", 0), rec_->platform_devs[2]);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-pdp-vga", 0), nullptr);
    // An output that is not selected leaves its slot null, and release skips it.
    EXPECT_EQ(rec_->platform_devs[3], nullptr);
    EXPECT_FALSE(logged("skip hwinfo"));
}

TEST_F(Jx6DevicesTest, Jx6RegistersItsOwnWindowsAndData)
{
    // Two cores also mean two DRM devices, which is why vesk-drm appears twice in the list below.
    make(KT4N_CHIP_JX6, 2);
    pmbus_nums = 2;
    apu_nums = 2;
    gpu_mc_mode = 1;
    gpu_core_index = 1;
    vesk_sim_set_iommu_enable(true); // jx6 keeps 64 bits
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // The second core adds a virtual screen and a ninth display unit, for
    // which the record has no slot: eight are registered.
    EXPECT_EQ(names(), "vesk-pmbus vesk-pmbus vesk-power vesk-dma vesk-pdma vesk-gpu vesk-gpu vesk-pdp-dp "
                       "vesk-pdp-hdmi vesk-pdp-vkms vesk-pdp-dpu vesk-pdp-dpu vesk-pdp-dpu vesk-pdp-dpu vesk-pdp-dpu "
                       "vesk-pdp-dpu vesk-pdp-dpu vesk-pdp-dpu vesk-audio vesk-drm vesk-drm obel-codec obel-codec "
                       "obel-codec obel-codec vesk-apu vesk-apu sysdbg");
    EXPECT_GE(line("vesk-pdp-dpu count 9 above 8, registering 8"), 0);
    // The display units fill slots 4 to 11, so a ninth would land in slot 12 and overwrite the
    // virtual screen, which is registered before them.
    EXPECT_EQ(rec_->platform_devs[12], vesk_sim_pdev_find("vesk-pdp-vkms", 0)) << "kept its slot";
    EXPECT_FALSE(logged("skip hwinfo"));
    expect_window(at(61, "vesk-pmbus", 1), kRegBarPhys + 0xc72000, 8192, "pmbus-regs");
    // Only the block value differs from jx6q here: 128 instead of 0x8000. jx6 has no vesk-dmar, so
    // slot 40 stays empty.
    expect_axi(at(38, "vesk-dma"), 16, 128, 0, {0, 20, 19, 22});
    EXPECT_EQ(rec_->platform_devs[40], nullptr);

    // Two cores under mode 1 at core index 1 share the window of index 1.
    for (unsigned i = 0; i < 2; i++) {
        struct vesk_platform_device *gpu = at(43 + static_cast<int>(i), "vesk-gpu", i);
        // Both devices report index 1, which is gpu_core_index and not their position, together
        // with the full count of 2.
        expect_display(gpu, 1, 2, 3, rec_);
        EXPECT_EQ(vesk_sim_pdev_dma_mask(gpu), kAll);
        expect_window(gpu, kRegBarPhys + 0x500000, 0x100000, "gpu-regs");
    }
    const uint8_t *block = reinterpret_cast<const uint8_t *>(rec_->platform_devs[59]);
    uint64_t zone1;
    // The second descriptor starts 160 bytes into the block, so its zone pointer is at 160 + 136
    // and must point to zone 1.
    std::memcpy(&zone1, block + 160 + 136, 8);
    EXPECT_EQ(zone1, reinterpret_cast<uint64_t>(&rec_->vram_layout.zones[1]));
    EXPECT_EQ(block[160 + 144], 1u);
    expect_display(at(50, "vesk-drm", 1), 1, 0, 3, rec_);
    expect_window(at(24, "obel-codec", 3), kRegBarPhys + 0x2cf0000, 0x10000, "vpu-regs");

    // The two APUs have unrelated windows and register offsets, so neither can be worked out from
    // the other.
    const struct {
        unsigned n;
        uint64_t window, offset;
    } apus[] = {{0, 0x800, 0x800000}, {1, 0x100000000000ull, 0x2a00000}};
    for (const auto &a : apus) {
        struct vesk_platform_device *p = at(47 + static_cast<int>(a.n), "vesk-apu", a.n);
        EXPECT_EQ(pdata_field<uint32_t>(p, 0), 1u);
        EXPECT_EQ(pdata_field<uint32_t>(p, 4), a.n);
        EXPECT_EQ(pdata_field<uint64_t>(p, 8), a.window);
        expect_window(p, kRegBarPhys + a.offset, 0x3fffff, "apu-regs");
    }
}

TEST_F(Jx6DevicesTest, GpuWindowByMultiCoreModeAndIommuMask)
{
    // Mode 1 gives each core index its own window. Mode 2 works in pairs: index 1 gets 0x400000,
    // while 2 and 3 share 0x2600000. Mode 4 ignores the index, so 3 still gets 0x400000. The other
    // modes tried, 3 and 0, end at 0x2700000 whatever the index.
    const struct {
        uint32_t mode, index;
        uint64_t offset;
    } cases[] = {{1, 0, 0x400000}, {1, 3, 0x2700000}, {2, 2, 0x2600000}, {2, 3, 0x2600000},
                 {2, 1, 0x400000}, {4, 3, 0x400000},  {3, 0, 0x2700000}, {0, 1, 0x2700000}};
    make(KT4N_CHIP_JX6Q);
    for (const auto &c : cases) {
        gpu_mc_mode = c.mode;
        gpu_core_index = c.index;
        ASSERT_EQ(hal_devices_register(rec_), 0);
        expect_window(at(43, "vesk-gpu"), kRegBarPhys + c.offset, 0x100000, "gpu-regs");
        // Frees slot 43 for the next round; otherwise the lookup of the first vesk-gpu would find
        // the device of an earlier case.
        hal_devices_unregister(rec_);
    }
    // Set after the loop so that the window cases run without it. On jx6q the mask then narrows to
    // 38 bits, whereas jx6 keeps all 64.
    vesk_sim_set_iommu_enable(true);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(at(43, "vesk-gpu")), 0x3fffffffffull);
}

// Invalid module parameters end the registration with -1 before their
// step registers anything; what came before stays.
TEST_F(Jx6DevicesTest, InvalidModuleParametersEndRegistration)
{
    // param points to the module parameter itself, so one table can drive different parameters.
    // first_missing names the device whose step has to reject the value.
    struct Case {
        const char *what;
        uint32_t chip;
        uint32_t *param;
        uint32_t value;
        const char *line;
        const char *first_missing;
    };
    // Some bad values depend on the chip or the mode: jx6 accepts two APUs but not three, and core
    // index 3 is valid in mode 1 while 4 is not. The value 0xffffffff is -1 as the unsigned
    // parameter stores it.
    const Case cases[] = {
        {"pmbus_nums 6", KT4N_CHIP_JX6Q, &pmbus_nums, 6, "pmbus_nums is invalid!", "vesk-pmbus"},
        {"gpu_core_num 5", KT4N_CHIP_JX6Q, &gpu_core_num, 5, "gpu_core_num:5 must < 4", "vesk-gpu"},
        {"apu_nums 3 on jx6", KT4N_CHIP_JX6, &apu_nums, 3, "apu_nums is invalid!", "vesk-apu"},
        {"apu_nums -1", KT4N_CHIP_JX6Q, &apu_nums, 0xffffffffu, "apu_nums is invalid!", "vesk-apu"},
        {"mode 1 core index 4", KT4N_CHIP_JX6Q, &gpu_core_index, 4, "gpu_core_index 4 is invalid!", "vesk-gpu"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        make(c.chip);
        // Mode 4, which prepare has just set, ignores the core index, so the bad index is tried
        // under mode 1, where it selects the window.
        if (c.param == &gpu_core_index)
            gpu_mc_mode = 1;
        *c.param = c.value;
        EXPECT_EQ(hal_devices_register(rec_), -1);
        EXPECT_EQ(level_of(c.line), kErrLevel);
        EXPECT_EQ(vesk_sim_pdev_find(c.first_missing, 0), nullptr);
        // sysdbg is registered last, so its absence shows that nothing after the rejected step
        // ran.
        EXPECT_EQ(vesk_sim_pdev_find("sysdbg", 0), nullptr);
        // A failed registration does not clean up after itself; the caller has to release what was
        // registered before the error.
        hal_devices_unregister(rec_);
        EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    }
}

TEST_F(Jx6DevicesTest, OptionalDevicesFollowTheirSwitches)
{
    make(KT4N_CHIP_JX6Q);
    // The changes come after make because chip init turns DMAR and SR on for jx6q. A device that
    // is switched off is skipped, and the registration still returns 0.
    snd_card_num = 0;
    rec_->chip.support_dmar = 0;
    rec_->chip.dev_nums[KT4N_DEV_SR] = 0;
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-audio", 0), nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-dmar", 0), nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-aisr", 0), nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-pmbus", 0), nullptr) << "pmbus_nums 0";
    EXPECT_EQ(vesk_sim_pdev_find("vesk-apu", 0), nullptr) << "apu_nums 0";
}

TEST_F(Jx6DevicesTest, FailureEndsRegistrationAndReleaseIsComplete)
{
    make(KT4N_CHIP_JX6Q);
    // Taken after make, so the chip's own allocations belong to the baseline and only those of the
    // registration are measured.
    long live = vesk_sim_alloc_live();
    vesk_sim_fail_pdev_register("vesk-drm", -VESK_ENOMEM);
    EXPECT_EQ(hal_devices_register(rec_), -VESK_ENOMEM);
    EXPECT_EQ(level_of("Failed to register drm device (-12)"), kErrLevel);
    EXPECT_GE(line("[vesk_drm_device_register:"), 0);
    EXPECT_EQ(rec_->platform_devs[49], nullptr);
    // Audio comes just before DRM in the order and the codecs just after it, so the two checks
    // enclose the point where registration stopped.
    EXPECT_NE(rec_->platform_devs[37], nullptr) << "what came before stays";
    EXPECT_EQ(vesk_sim_pdev_find("obel-codec", 0), nullptr);

    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    EXPECT_EQ(vesk_sim_alloc_live(), live) << "the GPU descriptor block is freed";
    // A second release must leave this count as it is, which holds only if the first one cleared
    // every slot.
    unsigned released = vesk_sim_pdev_unregistrations();
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_unregistrations(), released) << "nothing is released twice";

    // The rows follow registration order, so each round gets further before it fails and leaves
    // more to release. Power and DMAR log the same text, and only the lookup by name tells them
    // apart.
    const struct {
        const char *name, *line;
    } fails[] = {
        {"vesk-pmbus", "Failed to register PMBUS0 device (err is -16)"},
        {"vesk-power", "Failed to register dma controler (-16)"},
        {"vesk-dmar", "Failed to register dma controler (-16)"},
        {"vesk-gpu", "Failed to register gpu[0] device (-16)"},
        {"vesk-pdp-dp", "Failed to register DP0 device (err is -16)"},
        {"vesk-pdp-hdmi", "Failed to register HDMI0 device (err is -16)"},
        {"vesk-pdp-vga", "Failed to register vga0 device (err is -16)"},
        {"vesk-pdp-dpu", "Failed to register DPU:0 device (err is -16)"},
        {"vesk-audio", "Failed to register audio0 device (err is -16)"},
        {"obel-codec", "Failed to register vpu0 device (err is -16)"},
        {"vesk-apu", "Failed to register apu0 device (err is -16)"},
        {"vesk-aisr", "Failed to register sr0 device (err is -16)"},
        {"sysdbg", "Failed to register sysdbg dev"},
    };
    // With the counts at 0 these two steps register nothing, and the failures set for vesk-pmbus
    // and vesk-apu would never be met.
    pmbus_nums = 1;
    apu_nums = 1;
    for (const auto &f : fails) {
        vesk_sim_fail_pdev_register(f.name, -VESK_EBUSY);
        EXPECT_EQ(hal_devices_register(rec_), -VESK_EBUSY) << f.name;
        EXPECT_GE(line(f.line), 0) << f.line;
        EXPECT_EQ(vesk_sim_pdev_find(f.name, 0), nullptr) << f.name;
        hal_devices_unregister(rec_);
        EXPECT_EQ(vesk_sim_pdev_count(), 0u) << f.name;
    }
    // Rounds that fail at the GPU step or later have the descriptor block to give back, so a leak
    // on any of those paths would show up here.
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(Jx6DevicesTest, SysdbgIdsCountRegistrationsOfTheBackEnd)
{
    make(KT4N_CHIP_JX6Q);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // Only the difference between two ids is checked, because earlier tests in the same process
    // may already have moved the count. Unregistering does not turn it back.
    int first = vesk_sim_pdev_requested_id(at(58, "sysdbg"));
    hal_devices_unregister(rec_);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_requested_id(at(58, "sysdbg")), first + 1);
}

TEST_F(Jx6DevicesTest, VirtualFunctionDevices)
{
    make_vf(1);
    pmbus_nums = 1;
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // A virtual function registers no power, DMAR, PDMA, APU or SR device. HDMI comes before DP
    // here, the reverse of the physical chips.
    EXPECT_EQ(names(), "vesk-pmbus vesk-dma vesk-gpu vesk-pdp-hdmi vesk-pdp-dp vesk-pdp-vkms vesk-pdp-vkms "
                       "vesk-pdp-vkms vesk-pdp-vkms vesk-pdp-vkms vesk-pdp-vkms vesk-pdp-vkms vesk-pdp-vkms "
                       "vesk-pdp-vga vesk-pdp-dpu vesk-audio vesk-drm obel-codec obel-codec sysdbg");
    EXPECT_FALSE(logged("skip hwinfo"));

    struct vesk_platform_device *pm = at(60, "vesk-pmbus");
    // Unlike on the physical chips, pmbus carries no platform data here, only its register window.
    EXPECT_EQ(vesk_sim_pdev_data_size(pm), 0u);
    EXPECT_EQ(vesk_sim_pdev_res_count(pm), 1u);
    expect_window(pm, kRegBarPhys + 0xc70000, 8192, "pmbus-regs");
    // The only channel has priority value 15, and the four trailing ids are all zero.
    expect_axi(at(38, "vesk-dma"), 1, 128, 15, {0, 0, 0, 0});

    // The GPU core gets its descriptor itself, without host memory, and
    // the whole register BAR's start.
    struct vesk_platform_device *gpu = at(43, "vesk-gpu");
    // The size is that of one descriptor, and the offsets match those read from slot 59 on the
    // physical chip. Since the data travels with the device, slot 59 stays empty.
    ASSERT_EQ(vesk_sim_pdev_data_size(gpu), 160u);
    EXPECT_EQ(pdata_field<uint32_t>(gpu, 8), 1u);
    EXPECT_EQ(pdata_field<uint64_t>(gpu, 16), 0x1800000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(gpu, 24), 0x800000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(gpu, 56), kVramBarPhys);
    EXPECT_EQ(pdata_field<uint64_t>(gpu, 64), 0x1000000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(gpu, 72), 0u);
    EXPECT_EQ(pdata_field<uint64_t>(gpu, 80), 0u);
    EXPECT_EQ(pdata_field<kt4n_hal_vram_zone *>(gpu, 136), &rec_->vram_layout.zones[0]);
    EXPECT_EQ(vesk_sim_pdev_dma_mask(gpu), kAll);
    expect_window(gpu, kRegBarPhys, 0x100000, "gpu-regs");
    EXPECT_EQ(rec_->platform_devs[59], nullptr);

    // The eight virtual screens fill slots 12 to 19, so the last has index 7 in slot 19.
    expect_display(at(12 + 7, "vesk-pdp-vkms", 7), 7, 8, 3, rec_);
    expect_window(at(22, "obel-codec", 1), kRegBarPhys + 0xcd0000, 0x10000, "vpu-regs");
    EXPECT_EQ(vesk_sim_pdev_res_count(rec_->platform_devs[22]), 1u);
    struct vesk_platform_device *dbg = at(58, "sysdbg");
    // The data is just the record pointer, in 8 bytes, where the physical chips use the 24-byte
    // layout with the pointer at 16.
    ASSERT_EQ(vesk_sim_pdev_data_size(dbg), 8u);
    EXPECT_EQ(pdata_field<kt4n_hal_rec *>(dbg, 0), rec_);

    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
}

TEST_F(Jx6DevicesTest, VirtualFunctionsZeroAndFourOwnOneVpu)
{
    for (uint32_t id : {0u, 4u}) {
        SCOPED_TRACE(id);
        restart();
        make_vf(id);
        ASSERT_EQ(hal_devices_register(rec_), 0);
        EXPECT_NE(vesk_sim_pdev_find("obel-codec", 0), nullptr);
        EXPECT_EQ(vesk_sim_pdev_find("obel-codec", 1), nullptr);
        // vf_id is set after chip init, so the registration itself must bring the record's count
        // down to 1; function 1 gets two codecs.
        EXPECT_EQ(rec_->chip.dev_nums[KT4N_DEV_VPU], 1u);
        hal_devices_unregister(rec_);
    }
}

} // namespace
} // namespace halt
