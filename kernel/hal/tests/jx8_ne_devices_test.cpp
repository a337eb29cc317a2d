// The platform devices of the jx8 NE variant: its PMBus controllers, HDMI
// and VGA outputs among the devices the SoC also registers, and the debug
// device numbering that all jx8 variants share.
#include "jx8_fixture.h"

#include <array>

namespace halt {
namespace {

// Registers the devices of an NE chip and compares them with one expected order, which the success
// and failure tests share. Equal names stand next to each other in that order, and the failure
// test depends on this to find where a kind begins.
class Jx8NeDevicesTest : public Jx8Test {
protected:
    void make_ne()
    {
        // The type has to be chosen first because make_jx8 copies it into the board and builds the
        // register map lookups from it. The values below are set after chip init and take effect
        // when the devices are registered.
        chip_type_ = KT4N_CHIP_JX8_NE;
        make_jx8();
        // A non-zero index lets the platform data checks tell a copied dev_index from a field left
        // at zero.
        rec_->dev_index = 3;
        gpu_core_num = 1;
        pmbus_nums = 5;
    }
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < vesk_sim_pdev_count(); i++)
            out.emplace_back(vesk_sim_pdev_name(vesk_sim_pdev_at(i)));
        return out;
    }
    // The registration order of NE with five PMBus controllers.
    static std::vector<std::string> full_order()
    {
        // The list has 27 entries: the SMMU at 0, PMBus at 1 to 5, HDMI at 6 and 7, DP at 8, VGA
        // at 9, DPUs at 10 to 16, codecs at 17 and 18, and the remaining devices from 19.
        std::vector<std::string> out = {"vesk-smmu"};
        out.insert(out.end(), 5, "vesk-pmbus");
        out.insert(out.end(), 2, "vesk-pdp-hdmi");
        out.push_back("vesk-pdp-dp");
        out.push_back("vesk-pdp-vga");
        out.insert(out.end(), 7, "vesk-pdp-dpu");
        out.insert(out.end(), 2, "obel-codec");
        out.push_back("vesk-drm");
        out.push_back("vesk-gpu");
        out.insert(out.end(), 4, "vesk-dma");
        out.push_back("vesk-aisr");
        out.push_back("sysdbg");
        return out;
    }
};

TEST_F(Jx8NeDevicesTest, RegistrationOrderSlotsAndDescriptions)
{
    make_ne();
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(names(), full_order()) << "no virtual display, no PCIe DMA";

    // Each entry pairs a slot of the record with the nth device of a name. The slot numbers do not
    // follow the registration order: PMBus is registered before HDMI but sits at 60 to 64, while
    // HDMI starts at 0.
    const std::pair<int, std::pair<const char *, unsigned>> slots[] = {
        {0, {"vesk-pdp-hdmi", 0}}, {1, {"vesk-pdp-hdmi", 1}}, {2, {"vesk-pdp-dp", 0}}, {3, {"vesk-pdp-vga", 0}},
        {4, {"vesk-pdp-dpu", 0}},  {10, {"vesk-pdp-dpu", 6}}, {60, {"vesk-pmbus", 0}}, {64, {"vesk-pmbus", 4}},
        {49, {"vesk-drm", 0}},     {58, {"sysdbg", 0}},       {430, {"vesk-smmu", 0}},
    };
    for (const auto &s : slots)
        EXPECT_EQ(rec_->platform_devs[s.first], vesk_sim_pdev_find(s.second.first, s.second.second)) << s.first;
    // The seven DPUs fill slots 4 to 10, so slot 11 is the first one after them and has to stay
    // empty.
    EXPECT_EQ(rec_->platform_devs[11], nullptr);
    EXPECT_EQ(rec_->platform_devs[38], nullptr);

    // PMBus controller i: {i, 0, 0, record}, its own window, final word 1.
    for (unsigned i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        struct vesk_platform_device *p = vesk_sim_pdev_find("vesk-pmbus", i);
        // The 24 bytes are four 32-bit words followed by the record pointer at offset 16. A change
        // to this layout has to be matched by the offsets used below.
        ASSERT_EQ(vesk_sim_pdev_data_size(p), 24u);
        EXPECT_EQ(pdata_field<uint32_t>(p, 0), i);
        EXPECT_EQ(pdata_field<uint32_t>(p, 4), 0u);
        EXPECT_EQ(pdata_field<uint32_t>(p, 8), 0u);
        EXPECT_EQ(pdata_field<uint32_t>(p, 12), 0u);
        EXPECT_EQ(pdata_field<kt4n_hal_rec *>(p, 16), rec_);
        EXPECT_EQ(vesk_sim_pdev_final_word(p), 1u);
        EXPECT_EQ(vesk_sim_pdev_dma_mask(p), 0u);
        ASSERT_EQ(vesk_sim_pdev_res_count(p), 1u);
        const struct pdev_res *r = kt4n_vesk_platform_get_resource(p, 0);
        // The windows lie back to back at a stride equal to their length: controller 4 starts
        // 0x300800 into the register BAR.
        EXPECT_EQ(r->start, kRegBarPhys + 0x300000 + 0x200 * i);
        EXPECT_EQ(r->length, 0x200u);
        EXPECT_STREQ(r->name, "pmbus-regs");
    }
    // HDMI {i, 2, dev_index, record}; VGA {0, 0, 0, record}; neither has a window.
    struct Pdata {
        // Expected platform data of one device: which one to look up, then the three 32-bit words
        // at offsets 0, 4 and 8.
        const char *name;
        unsigned nth;
        uint32_t index, count, dev_index;
    };
    // VGA differs from the others in carrying zeros for the count and the device index, although
    // dev_index is 3 here.
    const Pdata pdata[] = {
        {"vesk-pdp-hdmi", 0, 0, 2, 3}, {"vesk-pdp-hdmi", 1, 1, 2, 3}, {"vesk-pdp-vga", 0, 0, 0, 0},
        {"vesk-pdp-dp", 0, 0, 1, 3},   {"vesk-pdp-dpu", 6, 6, 7, 3},
    };
    for (const Pdata &d : pdata) {
        SCOPED_TRACE(d.name);
        struct vesk_platform_device *p = vesk_sim_pdev_find(d.name, d.nth);
        EXPECT_EQ(pdata_field<uint32_t>(p, 0), d.index);
        EXPECT_EQ(pdata_field<uint32_t>(p, 4), d.count);
        EXPECT_EQ(pdata_field<uint32_t>(p, 8), d.dev_index);
        EXPECT_EQ(pdata_field<kt4n_hal_rec *>(p, 16), rec_);
        EXPECT_EQ(vesk_sim_pdev_res_count(p), 0u);
        EXPECT_EQ(vesk_sim_pdev_final_word(p), 0u);
    }
    // The number in the register lines is the last index and not a count: 4 for five PMBus
    // controllers, 1 for two HDMI outputs. The VKMS success line is expected even though no
    // virtual display device was registered.
    for (const char *text : {"[chip_jx8_ne][vesk_pmbus_device_register:", "register vesk-dpu-pmbus: 4",
                             "PMBUS device is successfully registered!", "[chip_jx8_ne][vesk_hdmi_device_register:",
                             "register vesk-dpu-hdmi: 1", "HDMI device is successfully registered!",
                             "[chip_jx8_ne][vesk_vga_device_register:", "vga device is successfully registered!",
                             "VKMS device is successfully registered!", "[chip_jx8_ne][vesk_vpu_device_register:"})
        EXPECT_TRUE(logged(text)) << text;

    // Unregistering has to clear the slots as well as remove the devices, or the record would keep
    // pointers to devices that are gone.
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    for (int s : {0, 3, 4, 60, 64, 49, 58, 430})
        EXPECT_EQ(rec_->platform_devs[s], nullptr) << s;
}

TEST_F(Jx8NeDevicesTest, PmbusCountFollowsTheParameterAndTheChip)
{
    // Pairs of requested and registered controllers. A request of 9 is cut to the five the chip
    // has, and 0 registers none.
    const std::pair<uint32_t, unsigned> cases[] = {{0, 0}, {3, 3}, {9, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        make_ne();
        pmbus_nums = c.first;
        // Cleared after make_ne because chip init fills in rec_->chip. Without the SMMU device,
        // the first name in the list is the first PMBus controller, or HDMI when there are none.
        rec_->chip.smmu_support = 0;
        ASSERT_EQ(hal_devices_register(rec_), 0);
        std::vector<std::string> n = names();
        size_t pmbus = std::count(n.begin(), n.end(), "vesk-pmbus");
        EXPECT_EQ(pmbus, c.second);
        EXPECT_EQ(n.front(), c.second ? "vesk-pmbus" : "vesk-pdp-hdmi") << "no SMMU device first";
        // The success line is expected in the zero case too, so it does not show that a controller
        // exists.
        EXPECT_TRUE(logged("PMBUS device is successfully registered!"));
        hal_devices_unregister(rec_);
        drop_jx8();
    }
}

// A failure at each step ends the registration with its error; what came
// before stays registered and in its slots, the failed slot is empty.
TEST_F(Jx8NeDevicesTest, FirstFailureEndsRegistration)
{
    // One failing step: the device name whose registration is refused, the log line it must
    // produce, and the slot that must stay empty, which is the first slot of that kind.
    struct Case {
        const char *name;
        const char *line;
        int slot;
    };
    const Case cases[] = {
        {"vesk-smmu", "Failed to register smmu device (-12)", 430},
        {"vesk-pmbus", "Failed to register PMBUS0 device (err is -12)", 60},
        {"vesk-pdp-hdmi", "Failed to register HDMI0 device (err is -12)", 0},
        {"vesk-pdp-dp", "Failed to register DP0 device (err is -12)", 2},
        {"vesk-pdp-vga", "Failed to register vga0 device (err is -12)", 3},
        {"vesk-pdp-dpu", "Failed to register DPU:0 device (err is -12)", 4},
        {"obel-codec", "Failed to register vpu0 device (err is -12)", 21},
        {"vesk-drm", "Failed to register drm device (-12)", 49},
        {"vesk-gpu", "Failed to register gpu[0] device (-12)", 43},
        {"vesk-dma", "Failed to register dma[0] controler (-12)", 39},
        {"vesk-aisr", "Failed to register sr0 device (err is -12)", 57},
        {"sysdbg", "Failed to register sysdbg dev", 58},
    };
    const std::vector<std::string> order = full_order();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_ne();
        // Armed after make_ne, once per case. drop_jx8 resets the simulation at the end of the
        // loop body, and the next case starts with a new device.
        vesk_sim_fail_pdev_register(c.name, -VESK_ENOMEM);
        EXPECT_EQ(hal_devices_register(rec_), -VESK_ENOMEM);
        // The position of the first device with this name equals the number registered before it.
        // For obel-codec that is 17, so the names must be exactly the first 17 of the full order.
        size_t before = static_cast<size_t>(std::find(order.begin(), order.end(), c.name) - order.begin());
        EXPECT_EQ(names(), std::vector<std::string>(order.begin(), order.begin() + before));
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(rec_->platform_devs[c.slot], nullptr);
        if (std::string(c.name) == "vesk-pmbus") {
            EXPECT_FALSE(logged("PMBUS device is successfully registered!"));
        }
        // Unregistering is run on a partly filled record, so it has to cope with slots that were
        // never set.
        hal_devices_unregister(rec_);
        EXPECT_EQ(vesk_sim_pdev_count(), 0u);
        drop_jx8();
    }
}

// Two jx8 GPUs of different variants: their debug devices take ids one
// after the other, so the second registers beside the first.
TEST_F(Jx8NeDevicesTest, DebugDevicesOfAllVariantsShareOneNumbering)
{
    // One record plays both GPUs in turn by switching its chip type between the two registration
    // calls.
    make_ne();
    rec_->chip_type = KT4N_CHIP_JX8_SOC;
    ASSERT_EQ(jx8_soc_common_device_register(rec_), 0);
    // Both variants store their devices in the same slots of the record. The SoC pointers are
    // saved and the slots emptied, otherwise the second registration would overwrite them and
    // those devices could not be unregistered.
    std::array<struct vesk_platform_device *, KT4N_HAL_PLATFORM_DEV_SLOTS> soc_devs;
    std::copy(std::begin(rec_->platform_devs), std::end(rec_->platform_devs), soc_devs.begin());
    std::fill(std::begin(rec_->platform_devs), std::end(rec_->platform_devs), nullptr);

    rec_->chip_type = KT4N_CHIP_JX8_NE;
    EXPECT_EQ(jx8_ne_common_device_register(rec_), 0);
    int soc_id = vesk_sim_pdev_requested_id(vesk_sim_pdev_find("sysdbg", 0));
    int ne_id = vesk_sim_pdev_requested_id(vesk_sim_pdev_find("sysdbg", 1));
    // The requested ids are compared with each other and not with fixed numbers, because the
    // numbering may already have advanced in earlier tests of the same process.
    EXPECT_EQ(ne_id, soc_id + 1);
    EXPECT_FALSE(logged("Failed to register sysdbg dev"));

    // The NE devices go while their pointers are still in the record. The SoC pointers are then
    // put back so that their own unregister call can find them.
    jx8_ne_common_device_unregister(rec_);
    std::copy(soc_devs.begin(), soc_devs.end(), std::begin(rec_->platform_devs));
    jx8_soc_common_device_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
}

} // namespace
} // namespace halt
