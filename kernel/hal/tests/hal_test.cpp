// The device record: chip dispatch, lifecycle defaults, identity queries,
// the reserved-size parameter, the load-time registry and the release match.
#include "hal_fixture.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace halt {
namespace {

using HalRecord = HalTest;

// Exercises the device record through its public calls, from choosing a back end by chip type to
// matching the OS release. Most tests build a record with make, fill its fields or the hooks in
// chip.ops and chip.ops2 directly, then compare return values and log lines. The same calls are
// repeated with empty hooks or on a device without a record, where defaults must come back. The
// load-time test depends on its order: init first, then registrations, then unregister_all, after
// which names are ignored.
TEST_F(HalRecord, ChipTypesDispatchToTheirBackEnds)
{
    struct {
        uint32_t type;
        void (*init)(kt4n_hal_rec *);
        void (*deinit)(kt4n_hal_rec *);
    } known[] = {
        {1, jx6_soc_chip_init, jx6_soc_chip_deinit},   {4, jx5_soc_chip_init, jx5_soc_chip_deinit},
        {7, jx6q_soc_chip_init, jx6q_soc_chip_deinit}, {10, jx5w_soc_chip_init, jx5w_soc_chip_deinit},
        {13, jx8_soc_chip_init, jx8_soc_chip_deinit},  {14, jx8_pal_chip_init, jx8_pal_chip_deinit},
        {15, jx8_ne_chip_init, jx8_ne_chip_deinit},
    };
    for (const auto &k : known) {
        const struct hal_chip_backend *b = hal_find_chip_backend(k.type);
        // Stops the test before the pointer is used below.
        ASSERT_NE(b, nullptr) << k.type;
        // Only the function addresses are compared; no back end is run.
        EXPECT_EQ(b->init, k.init) << k.type;
        EXPECT_EQ(b->deinit, k.deinit) << k.type;
    }
}

TEST_F(HalRecord, UnknownChipTypeLogsAndChangesNothing)
{
    make(0);
    // Type 5 has a register row of its own to read from but no back end, so it belongs with the
    // unknown types here.
    for (uint32_t type : {0u, 2u, 5u, 6u, 16u, 0xffffffffu}) {
        rec_->chip_type = type;
        // The byte copy is taken after chip_type is set, so any difference found later comes from
        // the init or deinit call.
        std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(rec_), reinterpret_cast<uint8_t *>(rec_ + 1));
        vesk_sim_log_clear();
        hal_chip_init(rec_);
        hal_chip_deinit(rec_);
        EXPECT_EQ(std::memcmp(before.data(), rec_, sizeof(*rec_)), 0) << type;
        ASSERT_EQ(lines(), 2u) << type;
        // The type is printed as a signed number: 0xffffffff must appear as -1.
        std::string want = "invalid chiptype: " + std::to_string(static_cast<int>(type));
        EXPECT_NE(std::string(vesk_sim_log_text(0)).find("[hal][hal_chip_init:"), std::string::npos);
        EXPECT_NE(std::string(vesk_sim_log_text(1)).find("[hal][hal_chip_deinit:"), std::string::npos);
        EXPECT_NE(std::string(vesk_sim_log_text(1)).find(want), std::string::npos) << type;
        EXPECT_EQ(vesk_sim_log_level(0), 3);
    }
}

// Names of the hooks in the order they ran, shared by the hook functions below and read by the
// forwarding test.
std::vector<std::string> g_calls;

// The hooks return different numbers, 5, 7, 9 and -1, so a test can tell whose result an entry
// passed on.
int hook_hw_init(kt4n_hal_rec *) { g_calls.push_back("hw_init"); return 5; }
void hook_gpu_init(kt4n_hal_rec *) { g_calls.push_back("gpu_init"); }
int hook_register(kt4n_hal_rec *) { g_calls.push_back("register"); return 7; }
// Stands in for both the quick and the deep test, so the call list shows two equal entries for
// them.
void hook_void(kt4n_hal_rec *) { g_calls.push_back("void"); }
int hook_reserved(kt4n_hal_rec *) { g_calls.push_back("map"); return 0; }
int hook_unreserved(kt4n_hal_rec *) { g_calls.push_back("unmap"); return 9; }
int hook_hwinfo(kt4n_hal_rec *) { g_calls.push_back("hwinfo"); return -1; }

TEST_F(HalRecord, LifecycleEntriesUseTheirDefaultsForEmptyHooks)
{
    make(13);
    // -22 is -EINVAL on Linux. The hardware init and device registration treat an empty hook as an
    // error, while the GPU init accepts it with 0.
    EXPECT_EQ(hal_hw_init(rec_), -22);
    EXPECT_EQ(hal_gpu_init(rec_), 0);
    EXPECT_EQ(hal_devices_register(rec_), -22);
    EXPECT_EQ(level_of("[hal][hal_devices_register:"), 5);
    EXPECT_GE(line("devices callback is null!"), 0);
    // These five return nothing, so the check is that they come back at all with empty hooks.
    hal_quick_test(rec_);
    hal_deep_test(rec_);
    hal_devices_unregister(rec_);
    hal_chip_hw_deinit(rec_);
    hal_hwinfo_deinit(rec_);
    vesk_sim_log_clear();
    // The result is 0 even though the mapping callbacks are absent. Both warnings come from this
    // one call, as it runs the unmapping step too.
    EXPECT_EQ(hal_hwinfo_init(rec_), 0);
    EXPECT_EQ(level_of("kt4n_hal_init_reserved_vram callback is NULL\n"), 4);
    EXPECT_EQ(level_of("kt4n_hal_deinit_reserved_vram callback is NULL\n"), 4);
}

TEST_F(HalRecord, LifecycleEntriesForwardToHooks)
{
    make(13);
    // The list lives outside the fixture and would keep entries from an earlier run.
    g_calls.clear();
    rec_->chip.ops.hw_init = hook_hw_init;
    rec_->chip.ops.gpu_init = hook_gpu_init;
    rec_->chip.ops.common_device_register = hook_register;
    rec_->chip.ops.quick_test = hook_void;
    // The deep test hook sits in ops2, unlike the quick test hook in ops.
    rec_->chip.ops2.deep_test = hook_void;
    rec_->chip.ops.init_reserved_vram = hook_reserved;
    rec_->chip.ops.deinit_reserved_vram = hook_unreserved;
    rec_->chip.ops.chip_hwinfo_init = hook_hwinfo;
    EXPECT_EQ(hal_hw_init(rec_), 5);
    EXPECT_EQ(hal_gpu_init(rec_), 0); // whatever the hook did
    EXPECT_EQ(hal_devices_register(rec_), 7);
    hal_quick_test(rec_);
    hal_deep_test(rec_);
    // The hardware info hook returns -1, yet the call gives 9: a failure there does not reach the
    // caller and does not stop the unmapping.
    EXPECT_EQ(hal_hwinfo_init(rec_), 9); // the unmapping's result
    std::vector<std::string> want = {"hw_init", "gpu_init", "register", "void", "void", "map", "hwinfo", "unmap"};
    EXPECT_EQ(g_calls, want);
}

// Adding one to the module shows that the argument got through: module 3 gives 4.
uint8_t hook_power(kt4n_hal_rec *, uint32_t module) { return static_cast<uint8_t>(module + 1); }
uint8_t hook_reset(kt4n_hal_rec *, uint32_t module, uint8_t flag) { return static_cast<uint8_t>(module + flag); }
int hook_raw_init(kt4n_hal_rec *, uint32_t) { return 4; }
void hook_raw_sync(kt4n_hal_rec *, uint32_t, uint32_t) {}

TEST_F(HalRecord, ForwardersGiveTheHookResultOrZero)
{
    make(15);
    struct vesk_device *none = vesk_sim_device_create("no-record", nullptr);
    // A record with empty hooks and no record at all must look the same to the caller.
    for (struct vesk_device *d : {dev_, none}) {
        EXPECT_EQ(kt4n_hal_set_module_power_on(d, 3), 0);
        EXPECT_EQ(kt4n_hal_set_module_power_reset(d, 3, 1), 0);
        EXPECT_EQ(kt4n_hal_raw_sync_init(d, 0), 0);
        EXPECT_EQ(kt4n_hal_set_gpu_raw_base(d, 0x1000), 0);
        EXPECT_FALSE(kt4n_hal_get_gpu_raw_enabled(d));
        kt4n_hal_sync_raw_intr(d, 2, 1);
    }
    EXPECT_EQ(lines(), 0u); // forwarders do not log
    // One function fills four slots, so the calls below use a different module each, 3 to 6, and
    // expect 4 to 7.
    rec_->chip.ops2.module_power_on = hook_power;
    rec_->chip.ops2.module_power_off = hook_power;
    rec_->chip.ops2.module_clk_off = hook_power;
    rec_->chip.ops2.module_flr_reset = hook_power;
    rec_->chip.ops2.module_power_reset = hook_reset;
    EXPECT_EQ(kt4n_hal_set_module_power_on(dev_, 3), 4);
    EXPECT_EQ(kt4n_hal_set_module_power_off(dev_, 4), 5);
    EXPECT_EQ(kt4n_hal_set_module_clk_off(dev_, 5), 6);
    EXPECT_EQ(kt4n_hal_set_module_flr_reset(dev_, 6), 7);
    // Module 3 plus flag 2 gives 5, so both arguments are seen to arrive.
    EXPECT_EQ(kt4n_hal_set_module_power_reset(dev_, 3, 2), 5);
    rec_->chip.ops2.raw_sync_init = hook_raw_init;
    EXPECT_FALSE(kt4n_hal_get_gpu_raw_enabled(dev_)); // needs both hooks
    rec_->chip.ops.sync_raw_intr = hook_raw_sync;
    EXPECT_TRUE(kt4n_hal_get_gpu_raw_enabled(dev_));
    EXPECT_EQ(kt4n_hal_raw_sync_init(dev_, 0), 4);
    vesk_sim_device_destroy(none);
}

TEST_F(HalRecord, IdentityQueries)
{
    make(13);
    rec_->chip.chip_name = "jx8";
    rec_->chip.is_low_power_chip = 1;
    rec_->vf_id = 3;
    rec_->chip.vesklink_chip_id = 1;
    // Slot k holds 10 + k, so the value names the slot: KT4N_DEV_DRM returning 24 means slot 14.
    for (int k = 0; k < 16; k++)
        rec_->chip.dev_nums[k] = static_cast<uint8_t>(10 + k);
    EXPECT_EQ(kt4n_hal_get_chiptype(dev_), 13u);
    EXPECT_STREQ(kt4n_hal_get_chip_name(dev_), "jx8");
    EXPECT_EQ(kt4n_hal_get_chip_alias(dev_), nullptr);
    EXPECT_EQ(kt4n_hal_is_low_power_chip(dev_), 1);
    EXPECT_EQ(kt4n_hal_get_vfid(dev_), 3u);
    EXPECT_EQ(kt4n_hal_get_vesklink_chip_id(dev_), 1u);
    EXPECT_EQ(kt4n_hal_get_dev_nums(dev_, KT4N_DEV_DRM), 24u);
    EXPECT_EQ(lines(), 0u);
    // Slot 15 was filled with 25 above, yet the answer is 0: the number is refused before the
    // array is read.
    EXPECT_EQ(kt4n_hal_get_dev_nums(dev_, 15), 0u);
    EXPECT_EQ(level_of("invalid dev_module:15 kt4n_hal_get_dev_nums()\n"), 4);

    // Without a record: the default and one error line naming the function.
    struct vesk_device *none = vesk_sim_device_create("no-record", nullptr);
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_hal_get_chiptype(none), 0u);
    EXPECT_EQ(kt4n_hal_get_chip_name(none), nullptr);
    EXPECT_EQ(kt4n_hal_get_dev_nums(none, 15), 0u);
    EXPECT_EQ(kt4n_hal_get_vesklink_chip_id(none), 0u);
    // Four queries leave three lines. The last line comes from the device count, so the vesklink
    // query after it is silent; module 15 is not reported either, because the missing record is
    // found first.
    ASSERT_EQ(lines(), 3u);
    EXPECT_STREQ(vesk_sim_log_text(0), "pdev_rsrc is NULL in kt4n_hal_get_chiptype()");
    EXPECT_STREQ(vesk_sim_log_text(2), "pdev_rsrc is NULL in kt4n_hal_get_dev_nums()");
    EXPECT_EQ(vesk_sim_log_level(0), 3);
    vesk_sim_device_destroy(none);
}

TEST_F(HalRecord, DeviceIdComesFromThePlatformData)
{
    make(13);
    // The id is the first word of the platform data, so 7 is expected and the 1 is ignored.
    uint32_t pdata[2] = {7, 1};
    struct pdev_info info = {};
    info.parent = dev_;
    info.name = "vesk-pdp-dpu";
    info.id = VESK_PLATFORM_DEVID_AUTO;
    info.data = pdata;
    info.size_data = sizeof pdata;
    struct vesk_platform_device *with = kt4n_vesk_platform_device_register_full(&info);
    // The info struct is reused after the first registration; the first device must still report 7
    // below, so it may not depend on this struct any more.
    info.data = nullptr;
    info.size_data = 0;
    struct vesk_platform_device *without = kt4n_vesk_platform_device_register_full(&info);
    EXPECT_EQ(kt4n_hal_get_dev_id(kt4n_vesk_platform_to_dev(with)), 7);
    EXPECT_EQ(kt4n_hal_get_dev_id(kt4n_vesk_platform_to_dev(without)), -1);
    EXPECT_EQ(kt4n_hal_get_dev_id(dev_), -1); // not a platform device
    kt4n_vesk_platform_device_unregister(with);
    kt4n_vesk_platform_device_unregister(without);
}

TEST_F(HalRecord, ReservedSizeParameterIsRangeChecked)
{
    struct {
        uint64_t given, result;
        // Both limits are inclusive: 0xe00000 is 14 MiB and 0x4000000 is 64 MiB. One byte outside
        // either gives 0x1400000, which is 20 MiB.
        bool warned;
    } cases[] = {{0xe00000, 0xe00000, false},
                 {0x4000000, 0x4000000, false},
                 {0x2000000, 0x2000000, false},
                 {0xdfffff, 0x1400000, true},
                 {0x4000001, 0x1400000, true},
                 {0, 0x1400000, true}};
    for (const auto &c : cases) {
        vesk_sim_log_clear();
        vram_reserved_size = c.given;
        EXPECT_EQ(hal_get_modparam_vram_reserved_size(), c.result);
        // The replacement is also written back to the parameter, so later readers see the
        // corrected size.
        EXPECT_EQ(vram_reserved_size, c.result);
        EXPECT_EQ(lines(), c.warned ? 1u : 0u);
    }
    // The log is cleared on each pass, so this text belongs to the last case, the size 0. A case
    // added after it would change the number printed.
    EXPECT_STREQ(vesk_sim_log_text(0), "The reserved size is 0x0 ,The size should be between 14~64M. This has "
                                       "been changed to 20M.\n");
    EXPECT_EQ(vesk_sim_log_level(0), 4);
}

TEST_F(HalRecord, LoadTimeRegistry)
{
    make(13);
    vesk_sim_clock_set_ns(5000000000ull);
    // The load time is in microseconds while the simulated clock is in nanoseconds: the 5000000000
    // set above equal 5000000 us.
    hal_module_loadtime_init(dev_, 4000000);
    kt4n_hal_module_loadtime_register(dev_, nullptr); // ignored
    kt4n_hal_module_loadtime_register(dev_, "vpu");
    vesk_sim_clock_advance_ns(250000);
    kt4n_hal_module_loadtime_register(dev_, "a-name-of-forty-characters-0123456789xx");
    ASSERT_EQ(rec_->loadtime_count, 2);
    // The stored name is cut to its first 31 characters.
    EXPECT_STREQ(rec_->loadtime_items[1].name, "a-name-of-forty-characters-0123");

    struct vesk_seq_file *seq = vesk_sim_seq_create();
    kt4n_hal_module_loadtime_get(dev_, seq);
    // The first stamp is read from the record, not assumed; the second must be 250 us later, from
    // the 250000 ns step.
    uint64_t t0 = rec_->loadtime_items[0].stamp_us;
    char want[512];
    // Names are padded to 32 columns, and elapsed time is the stamp minus the load time, so a
    // stamp of 5000000 would show 1000000.
    snprintf(want, sizeof want,
             "[pci load]load time: 4000000 us\n"
             "[vpu                             ]load time %llu us, elapsed time %llu us\n"
             "[a-name-of-forty-characters-0123 ]load time %llu us, elapsed time %llu us\n",
             (unsigned long long)t0, (unsigned long long)(t0 - 4000000), (unsigned long long)(t0 + 250),
             (unsigned long long)(t0 + 250 - 4000000));
    EXPECT_STREQ(vesk_sim_seq_text(seq), want);
    vesk_sim_seq_destroy(seq);

    // A failed growth drops what was there; later names start a new array.
    vesk_sim_fail_alloc(0, 1);
    kt4n_hal_module_loadtime_register(dev_, "gpu");
    EXPECT_EQ(rec_->loadtime_count, 0);
    EXPECT_EQ(level_of("Memory allocation fail kt4n_hal_module_loadtime_register()\n"), 3);
    kt4n_hal_module_loadtime_register(dev_, "dma");
    EXPECT_EQ(rec_->loadtime_count, 1);
    // Taken after the new array exists, so the drop of two covers exactly what unregister_all
    // frees.
    long live = vesk_sim_alloc_live();
    hal_module_loadtime_unregister_all(dev_);
    EXPECT_EQ(vesk_sim_alloc_live(), live - 2); // the array and the mutex
    kt4n_hal_module_loadtime_register(dev_, "late"); // no mutex any more: ignored
    EXPECT_EQ(rec_->loadtime_count, 0);
}

TEST_F(HalRecord, OsReleaseMatch)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/hal_releaseXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    EXPECT_FALSE(kt4n_hal_os_release_match("*", "*")); // no file root: cannot open
    vesk_sim_set_file_root(root.c_str());
    EXPECT_FALSE(kt4n_hal_os_release_match("*", "*")); // no file
    ASSERT_EQ(system(("mkdir -p " + root + "/etc").c_str()), 0);
    std::string text = "NAME=\"Sample OS\"\nVERSION_ID=\"22.03\"\n";
    // The filler makes TAIL end at character 127. Only that much of the file is searched, so TAIL
    // is found and TAILXX is not.
    text += std::string(127 - text.size() - 4, '#') + "TAILXXFAR";
    std::ofstream(root + "/etc/os-release") << text;
    struct {
        const char *name, *version;
        // Name and version must both match. Each is searched for as part of the text, so Sample
        // matches "Sample OS", and * accepts anything.
        bool match;
    } cases[] = {{"*", "*", true},          {"Sample", "*", true},  {"Sample", "22.03", true},
                 {"Other", "*", false},     {"Sample", "23", false}, {"*", "TAILXX", false /* cut */},
                 {"*", "TAIL", true},       {nullptr, "*", false}};
    for (const auto &c : cases)
        EXPECT_EQ(kt4n_hal_os_release_match(c.name, c.version), c.match)
            << (c.name ? c.name : "null") << " " << c.version;
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

TEST_F(HalRecord, SmmuOpsAndNode)
{
    make(13);
    // Only the addresses of these variables matter; the record keeps the pointers as given.
    int ops, node;
    EXPECT_EQ(kt4n_hal_set_smmu_ops(dev_, &ops), 0);
    EXPECT_EQ(kt4n_hal_get_smmu_ops(dev_), &ops);
    kt4n_hal_set_dev_node(dev_, &node);
    EXPECT_EQ(rec_->dev_node, &node);
}

} // namespace
} // namespace halt
