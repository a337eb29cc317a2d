// The jx8 SoC platform devices: order, names, ids, windows, platform data,
// failures and release.
#include "jx8_fixture.h"

#include <cstring>

namespace halt {
namespace {

// Checks which platform devices hal_devices_register() makes for a jx8 record, in what order and
// with what DMA masks, windows and platform data, and that hal_devices_unregister() takes them
// away again. make() prepares the record and the GPU count; a test then registers and inspects the
// result through the simulator's device list and through rec_->platform_devs, the slot table that
// registration fills and release empties. Module parameters and the record's counts are changed
// after make() and before the registration they are meant to affect. names(), repeat() and cat()
// reduce the device order to one comparable vector.
class Jx8DevicesTest : public Jx8Test {
protected:
    // Registration reads gpu_core_num when it runs, so setting it after make_jx8() still counts:
    // the 2 here gives the two vesk-gpu devices of the order tests. A test that wants another
    // number has to set it after this call, or it is put back to 2.
    void make(uint16_t device = JX8_LINK_CHIP0_DEVICE_ID)
    {
        make_jx8(device);
        rec_->dev_index = 3;
        rec_->vram_layout.vram_dev_base = rec_->chip.vram_dev_base;
        gpu_core_num = 2;
    }
    // The vector keeps the order of the simulator's list, so two swapped devices show up as a
    // difference, not only a missing one.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < vesk_sim_pdev_count(); i++)
            out.emplace_back(vesk_sim_pdev_name(vesk_sim_pdev_at(i)));
        return out;
    }
    static std::vector<std::string> repeat(const char *name, int n) { return std::vector<std::string>(n, name); }
    // Joins the parts end to end: {"a"} and repeat("b", 2) give a, b, b.
    static std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

TEST_F(Jx8DevicesTest, RegistrationOrderAndDescriptions)
{
    make();
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // The parts add up to 1 + 9 + 3 + 2 + 1 + 2 + 4 + 3 = 25 devices. FirstFailureEndsRegistration
    // depends on the same order, through the number of devices that come before vesk-drm.
    EXPECT_EQ(names(), cat({{"vesk-smmu"}, repeat("vesk-pdp-dpu", 9), repeat("vesk-pdp-vkms", 3),
                            repeat("obel-codec", 2), {"vesk-drm"}, repeat("vesk-gpu", 2), repeat("vesk-dma", 4),
                            {"vesk-aisr", "vesk-pdma", "sysdbg"}}));
    // dma41 has the low 41 bits set. Only unit 0 of each name is looked up below, so the masks of
    // the later units are not compared.
    const uint64_t all = ~0ull, dma41 = (1ull << 41) - 1;
    const std::pair<const char *, uint64_t> masks[] = {
        {"vesk-smmu", all}, {"vesk-pdp-dpu", 0}, {"obel-codec", all}, {"vesk-drm", 0}, {"vesk-gpu", all},
        {"vesk-dma", dma41}, {"vesk-aisr", all}, {"vesk-pdma", all}, {"sysdbg", 0},
    };
    for (const auto &m : masks)
        EXPECT_EQ(vesk_sim_pdev_dma_mask(vesk_sim_pdev_find(m.first, 0)), m.second) << m.first;
    for (size_t i = 0; i < vesk_sim_pdev_count(); i++) {
        struct vesk_platform_device *p = vesk_sim_pdev_at(i);
        EXPECT_EQ(vesk_sim_pdev_parent(p), dev_);
        // The debug device does not ask for an automatic id. It carries a running number, which
        // the end of this test compares across two registrations.
        if (std::string(vesk_sim_pdev_name(p)) != "sysdbg") {
            EXPECT_EQ(vesk_sim_pdev_requested_id(p), VESK_PLATFORM_DEVID_AUTO);
        }
    }

    // Display unit 3 of 9, and the ninth one in a slot of its own.
    struct vesk_platform_device *dpu3 = vesk_sim_pdev_find("vesk-pdp-dpu", 3);
    // Size and raw byte offsets pin the layout of the platform data: inserting or moving a field
    // breaks these checks even when its name stays the same.
    EXPECT_EQ(vesk_sim_pdev_data_size(dpu3), 24u);
    EXPECT_EQ(pdata_field<uint32_t>(dpu3, 0), 3u);
    EXPECT_EQ(pdata_field<uint32_t>(dpu3, 4), 9u);
    EXPECT_EQ(pdata_field<uint32_t>(dpu3, 8), 3u);
    EXPECT_EQ(pdata_field<kt4n_hal_rec *>(dpu3, 16), rec_);
    // Unit 3 sits in slot 7, so units 0 to 7 counted from slot 4 take slots 4 to 11. Slot 12
    // belongs to the first vkms device, which is why unit 8 cannot simply follow and is found in
    // slot 431.
    EXPECT_EQ(rec_->platform_devs[7], dpu3);
    EXPECT_EQ(rec_->platform_devs[12], vesk_sim_pdev_find("vesk-pdp-vkms", 0));
    EXPECT_EQ(rec_->platform_devs[431], vesk_sim_pdev_find("vesk-pdp-dpu", 8));

    // VPU 1: count 6 though two are made, no record, its own register window.
    struct vesk_platform_device *vpu1 = vesk_sim_pdev_find("obel-codec", 1);
    EXPECT_EQ(pdata_field<uint32_t>(vpu1, 0), 1u);
    EXPECT_EQ(pdata_field<uint32_t>(vpu1, 4), 6u);
    EXPECT_EQ(pdata_field<kt4n_hal_rec *>(vpu1, 16), nullptr);
    const struct pdev_res *r = kt4n_vesk_platform_get_resource(vpu1, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, kRegBarPhys + 0x708000);
    EXPECT_EQ(r->length, 0x8000u);
    EXPECT_STREQ(r->name, "vpu-regs");
    EXPECT_EQ(rec_->platform_devs[22], vpu1);

    struct vesk_platform_device *gpu1 = vesk_sim_pdev_find("vesk-gpu", 1);
    EXPECT_EQ(vesk_sim_pdev_data_size(gpu1), 160u);
    EXPECT_EQ(pdata_field<uint32_t>(gpu1, 8), 1u);
    EXPECT_EQ(pdata_field<uint64_t>(gpu1, 16), 0x800000000000ull);
    // 0x40000000000 is 2^42 and 32 times that is 2^47, so this field holds the same number as the
    // one at offset 16.
    EXPECT_EQ(pdata_field<uint64_t>(gpu1, 24), 32 * 0x40000000000ull);
    EXPECT_EQ(pdata_field<uint64_t>(gpu1, 56), kVramBarPhys);
    EXPECT_EQ(pdata_field<uint64_t>(gpu1, 64), 0x1000000000ull);
    EXPECT_EQ(pdata_field<kt4n_hal_vram_zone *>(gpu1, 136), &rec_->vram_layout.zones[1]);
    EXPECT_EQ(pdata_field<uint32_t>(gpu1, 144), 1u);
    r = kt4n_vesk_platform_get_resource(gpu1, 0);
    EXPECT_EQ(r->start, kRegBarPhys + 0xc00000);
    EXPECT_EQ(r->length, 0x1fffffu);

    struct vesk_platform_device *dma2 = vesk_sim_pdev_find("vesk-dma", 2);
    EXPECT_EQ(vesk_sim_pdev_data_size(dma2), 184u);
    EXPECT_EQ(vesk_sim_pdev_res_count(dma2), 0u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 0), 9u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 8), 5u);
    // Two arrays of sixteen 32-bit entries lie back to back: 12 + 16 * 4 = 76 and 76 + 16 * 4 =
    // 140. Entry 8 is the ninth and last one filled, in line with the 9 at offset 0, and entry 9
    // stays 0.
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 12 + 4 * 8), 0x8000u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 12 + 4 * 9), 0u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 76 + 4 * 8), 8u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 140), 16u);
    EXPECT_EQ(pdata_field<uint8_t>(dma2, 144), 1u);
    EXPECT_EQ(pdata_field<uint64_t>(dma2, 152), kVramBarPhys);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 164), 75u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 168), 76u);
    EXPECT_EQ(pdata_field<uint32_t>(dma2, 172), 51u);
    EXPECT_EQ(rec_->platform_devs[41], dma2);

    struct vesk_platform_device *pdma = vesk_sim_pdev_find("vesk-pdma", 0);
    EXPECT_EQ(vesk_sim_pdev_data_size(pdma), 40u);
    EXPECT_EQ(pdata_field<uint32_t>(pdma, 0), 16u);
    EXPECT_EQ(pdata_field<uint64_t>(pdma, 32), kVramBarPhys);

    r = kt4n_vesk_platform_get_resource(vesk_sim_pdev_find("vesk-smmu", 0), 0);
    // This start is a plain offset without kRegBarPhys, unlike the windows of the codec, the GPU
    // and vesk-aisr.
    EXPECT_EQ(r->start, 0x1000000u);
    EXPECT_EQ(r->length, 0x1200000u);
    EXPECT_STREQ(r->name, "smmu0-regs");
    r = kt4n_vesk_platform_get_resource(vesk_sim_pdev_find("vesk-aisr", 0), 0);
    EXPECT_EQ(r->start, kRegBarPhys + 0x6a0000);
    EXPECT_EQ(r->length, 0xffffu);

    struct vesk_platform_device *dbg = vesk_sim_pdev_find("sysdbg", 0);
    EXPECT_EQ(pdata_field<kt4n_hal_rec *>(dbg, 0), rec_);

    EXPECT_TRUE(logged("register vesk-dpu-dpu: 8"));
    EXPECT_TRUE(logged("DP device is successfully registered!"));
    EXPECT_TRUE(logged("vpu_nums is 2."));
    EXPECT_TRUE(logged("sr_nums is 1."));

    // The next registration numbers its debug device one higher.
    int first_id = vesk_sim_pdev_requested_id(dbg);
    hal_devices_unregister(rec_);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_requested_id(vesk_sim_pdev_find("sysdbg", 0)), first_id + 1);
}

TEST_F(Jx8DevicesTest, SecondChipOfABoardHasNoDisplaySide)
{
    make(JX8_LINK_CHIP1_DEVICE_ID);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // Twelve devices remain: the DPUs, the vkms devices and vesk-aisr are missing. Their success
    // lines are logged all the same, so the log alone does not tell whether such a device exists.
    EXPECT_EQ(names(), cat({{"vesk-smmu"}, repeat("obel-codec", 2), {"vesk-drm"}, repeat("vesk-gpu", 2),
                            repeat("vesk-dma", 4), {"vesk-pdma", "sysdbg"}}));
    EXPECT_TRUE(logged("DPU device is successfully registered!"));
    EXPECT_TRUE(logged("VKMS device is successfully registered!"));
    EXPECT_TRUE(logged("SR device is successfully registered!"));
}

TEST_F(Jx8DevicesTest, FirstFailureEndsRegistration)
{
    make();
    // The simulator makes the vesk-drm registration return -12, and that same value has to come
    // back from hal_devices_register().
    vesk_sim_fail_pdev_register("vesk-drm", -VESK_ENOMEM);
    EXPECT_EQ(hal_devices_register(rec_), -VESK_ENOMEM);
    EXPECT_TRUE(logged("Failed to register drm device (-12)"));
    // 1 smmu, 9 DPUs, 3 vkms devices and 2 codecs come before vesk-drm, which makes 15. The caller
    // has to release them, as the next call does.
    EXPECT_EQ(vesk_sim_pdev_count(), 15u) << "what came before stays registered";
    EXPECT_EQ(rec_->platform_devs[49], nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-gpu", 0), nullptr);

    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);

    vesk_sim_fail_pdev_register("vesk-pdp-dpu", -VESK_EBUSY);
    EXPECT_EQ(hal_devices_register(rec_), -VESK_EBUSY);
    EXPECT_TRUE(logged("Failed to register DPU:0 device (err is -16)"));
    EXPECT_EQ(names(), std::vector<std::string>{"vesk-smmu"});

    // With no DPUs to register the run gets past the stage that failed before and reaches the SR
    // count. A count of 2 is rejected there with a plain -1, before vesk-aisr and sysdbg are made.
    rec_->chip.dev_nums[KT4N_DEV_DPU] = 0;
    rec_->chip.dev_nums[KT4N_DEV_SR] = 2;
    hal_devices_unregister(rec_);
    EXPECT_EQ(hal_devices_register(rec_), -1);
    EXPECT_TRUE(logged("sr_nums is invalid!"));
    EXPECT_EQ(vesk_sim_pdev_find("vesk-aisr", 0), nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("sysdbg", 0), nullptr);
}

TEST_F(Jx8DevicesTest, CountsBeyondThePreparedSlotsAreCapped)
{
    make();
    // Both parameters are read at registration, so values set after make() take effect. Each kind
    // is cut to 4: index 3 is the last that exists and index 4 is not found, while registration
    // still returns 0.
    axidma_nums = 6;
    gpu_core_num = 5;
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-dma", 4), nullptr);
    EXPECT_NE(vesk_sim_pdev_find("vesk-dma", 3), nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-gpu", 4), nullptr);
    EXPECT_TRUE(logged("axidma_nums 6 above 4, registering 4"));
    EXPECT_TRUE(logged("gpu_core_num 5 above 4, registering 4"));
}

// Release follows what was registered, not the module parameters, and a
// second release finds nothing left to release.
TEST_F(Jx8DevicesTest, UnregistrationReleasesEverythingOnce)
{
    make();
    // These zeros come after make() and do not change what is made: the release lines for vkms[2]
    // and vpu[1] are still expected below, that is three vkms devices and two codecs.
    vkms_nums = 0;
    vpu_nums = 0;
    ASSERT_EQ(hal_devices_register(rec_), 0);
    size_t made = vesk_sim_pdev_count();
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    EXPECT_EQ(vesk_sim_pdev_unregistrations(), made);
    for (const char *l : {"unregister dpu[8]", "unregister vkms[2]", "unregister vpu[1]", "unregister gpu[1]",
                          "unregister sr[0]"})
        EXPECT_TRUE(logged(l)) << l;
    // An emptied slot table is what makes the second release harmless: it finds no device, so the
    // number of unregistrations stays at `made`.
    for (int s = 0; s < KT4N_HAL_PLATFORM_DEV_SLOTS; s++)
        EXPECT_EQ(rec_->platform_devs[s], nullptr) << s;
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_unregistrations(), made);
}

} // namespace
} // namespace halt
