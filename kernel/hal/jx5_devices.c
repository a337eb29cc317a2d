/* Platform devices of the jx5w SoC and of jx5/jx5k: one per unit
 * instance, children of the GPU's device. The two chips run the same
 * per-kind steps in their own order with their own windows; the display
 * outputs are filtered by what the board enables. */
#include "hal_pdev.h"
#include "jx5w_soc.h"

/* Creates the platform devices of one GPU by running a fixed list of registration steps per chip,
   and removes them again. The three register entry points hand a step table to run_steps, which
   stops at the first error. A step builds its platform data, registers through register_one and
   hands the result to hal_pdev_keep with a slot number in rec->platform_devs. Those slots are the
   shared state: unregister_all finds the devices by the same slot numbers and counts, so both
   sides have to agree on them. Devices made before a failed step stay in their slots until
   teardown. */
static struct vesk_platform_device *register_one(kt4n_hal_rec *rec, const char *name, int32_t id, const void *data,
                                                 size_t size, uint64_t dma_mask, const struct pdev_res *res)
{
    return hal_pdev_register(rec, name, id, data, size, dma_mask, res, res ? 1 : 0);
}

/* Slots of the record's platform_devs. */
enum {
    /* A kind with several units uses consecutive slots from its first number, so the gap to the
       next number is its limit: DPU runs from 4 to 11 because VKMS starts at 12. Moving a number
       changes the neighbours' limits too, and slot_span further down has to follow by hand. */
    SLOT_HDMI = 0,
    SLOT_DP = 2,
    SLOT_VGA = 3,
    SLOT_DPU = 4,
    SLOT_VKMS = 12,
    SLOT_LVDS = 20,
    SLOT_VPU = 21,
    SLOT_AUDIO = 37,
    SLOT_AXI_DMA = 38,
    SLOT_PCIE_DMA = 39,
    SLOT_GPU = 43,
    SLOT_APU = 47,
    SLOT_DRM = 49,
    SLOT_SYSDBG = 58,
    SLOT_GPU_PDATA = 59,
    SLOT_PMBUS = 60,
    SLOT_POWER = 76,
};
/* The GPU slots run from 43 up to SLOT_APU at 47, so four cores are the most that fit. */
#define MAX_GPU_CORES 4
/* Number of slots from one first slot to the next: SLOT_SPAN(SLOT_PMBUS, SLOT_POWER) is 76 - 60 =
   16. */
#define SLOT_SPAN(first, next) ((next) - (first))

/* The GPU driver's record per core. */
struct jx5_gpu_pdata {
    uint32_t valid;
    uint64_t gtt_dev_base;
    uint64_t gtt_size;
    uint32_t gtt_max_percent;
    uint64_t gtt_avail_limit;
    uint8_t gtt_enable_oom_check;
    uint64_t vram_bar_paddr, vram_dev_base;
    /* Points into rec->vram_layout.zones and is not owned, so the record has to outlive its users. */
    struct kt4n_hal_vram_zone *zone;
};

struct apu_pdata {
    uint64_t words[5];
};

/* Counted up by one per sysdbg registration, failed ones included, and not reset at teardown, so a
   device that is removed and registered again gets a new id. */
static uint32_t chip_id_jx5w, chip_id_jx5, chip_id_jx5w_pal; /* debug-device ids, per chip file */

static uint64_t reg_bar(kt4n_hal_rec *rec) { return kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.reg_bar); }
static uint64_t bar2(kt4n_hal_rec *rec) { return kt4n_vesk_pci_resource_start(rec->pdev, 2); }

/* ---- DMA, PMBus, power, GPU ---- */

static int axi_dma_device_register(kt4n_hal_rec *rec)
{
    bool jx5 = jx5_is_jx5(rec), pal = jx5w_is_pal(rec);
    /* d lives on the stack, so the device has to keep a copy of it. On pal both interrupt ids and
       the register module are 0; the other chips pass 20, 19 and the AXI DMA module. */
    struct axi_dma_hdata d = {
        .nr_channels = 10,
        .nr_masters = 1,
        .m_data_width = 5,
        .axi_rw_burst_len = 16,
        .restrict_axi_burst_len = 1,
        .bar_base = bar2(rec),
        .chan_irq_id = pal ? 0 : 20,
        .cmn_irq_id = pal ? 0 : 19,
        .reg_module = pal ? 0 : KT4N_HAL_MOD_AXI_DMA,
    };
    uint32_t described = jx5 || pal ? 8 : 10;
    if (jx5)
        d.nr_channels = 8;
    /* Channel i gets priority i, so no two channels share one. */
    for (uint32_t i = 0; i < described; i++) {
        d.block_size[i] = 128;
        d.priority[i] = i;
    }
    /* The 35-bit mask keeps DMA addresses below 2^35, which is 32 GiB; the PCIe DMA device below
       gets the full 64 bits. */
    int err = hal_pdev_keep(
        rec, SLOT_AXI_DMA,
        register_one(rec, "vesk-dma", VESK_PLATFORM_DEVID_AUTO, &d, sizeof(d), kt4n_VESK_DMA_BIT_MASK(35), NULL));
    if (err)
        JX5W_ERR(rec, "Failed to register dma controler (%d)\n", err);
    return err;
}

static int pcie_dma_device_register(kt4n_hal_rec *rec)
{
    /* The struct has no name to share with the consumer, which receives plain bytes. Changing the
       order or the width of a field therefore changes the layout without a compiler error. */
    struct {
        uint32_t nr_channels;
        uint64_t vram_dev_base, vram_bar_paddr, vram_pcie_base, bar_base;
    } d = {16, rec->chip.vram_dev_base, rec->vram_layout.vram_bar_paddr, rec->vram_layout.vram_pcie_base, bar2(rec)};
    int err = hal_pdev_keep(
        rec, SLOT_PCIE_DMA,
        register_one(rec, "vesk-pdma", VESK_PLATFORM_DEVID_AUTO, &d, sizeof(d), kt4n_VESK_DMA_BIT_MASK(64), NULL));
    if (err)
        JX5W_ERR(rec, "Failed to register dma controler (%d)\n", err);
    return err;
}

static int vesk_pmbus_device_register(kt4n_hal_rec *rec)
{
    /* The second bound stops at 16 units, so a larger count in the chip data cannot run into
       SLOT_POWER. */
    for (uint32_t i = 0; i < rec->chip.dev_nums[KT4N_DEV_PMBUS] && i < SLOT_SPAN(SLOT_PMBUS, SLOT_POWER); i++) {
        /* On jx5 the windows are 0x200 apart, so unit 2 sits at 0x2d86400. On the other chips unit
           0 is at 0x2e6000 and unit 1 at 0x2e6800. */
        uint64_t at = jx5_is_jx5(rec) ? 0x2d86000ull + 0x200ull * i : (i ? 0x2e6800ull : 0x2e6000ull);
        struct pdev_res res = {reg_bar(rec) + at, 0x200, "pmbus-regs"};
        struct display_pdata pd = {i, rec->chip.dev_nums[KT4N_DEV_PMBUS], rec->dev_index, 0, NULL};
        int err = hal_pdev_keep(rec, SLOT_PMBUS + (int)i,
                                register_one(rec, "vesk-pmbus", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0, &res));
        if (err) {
            JX5W_ERR(rec, "Failed to register PMBUS%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    return 0;
}

static int vesk_power_device_register(kt4n_hal_rec *rec)
{
    /* Unit, count and device index stay 0; the record pointer is what this device gets. */
    struct display_pdata pd = {0, 0, 0, 0, rec};
    return hal_pdev_keep(rec, SLOT_POWER,
                         register_one(rec, "vesk-power", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0, NULL));
}

static int vesk_gpu_device_register(kt4n_hal_rec *rec)
{
    /* Checked before anything is allocated, because the core count sizes the array and also
       indexes the zones and the GPU slots. */
    if (gpu_core_num > MAX_GPU_CORES) {
        JX5W_ERR(rec, "gpu_core_num:%d must < %d\n", (int)gpu_core_num, MAX_GPU_CORES);
        return -1;
    }
    /* Room for at least one record, so a core count of 0 does not turn into a zero-sized request. */
    size_t bytes = sizeof(struct jx5_gpu_pdata) * (gpu_core_num ? gpu_core_num : 1);
    struct jx5_gpu_pdata *g = kt4n_vesk_kzalloc_kernel(bytes);
    if (!g) {
        JX5W_ERR(rec, "kt4n_vesk_kzalloc_kernel %d bytes failed\n", (int)bytes);
        return -2;
    }
    /* A second registration (after a failed one) replaces the old array. */
    if (rec->platform_devs[SLOT_GPU_PDATA])
        kt4n_vesk_kfree(rec->platform_devs[SLOT_GPU_PDATA]);
    /* The slot borrows the device pointer type but holds plain memory: it has to be released with
       kfree and must not go through drop, which would unregister it as a device. */
    rec->platform_devs[SLOT_GPU_PDATA] = (struct vesk_platform_device *)(void *)g;
    bool jx5 = jx5_is_jx5(rec);
    /* The GPU window is counted from BAR 0, not from the BAR that reg_bar selects. */
    struct pdev_res res = {kt4n_vesk_pci_resource_start(rec->pdev, 0) + (jx5 ? 0x2000000ull : 0x400000ull), 0x1fffff,
                           "gpu-regs"};
    /* With the 256G option a chip other than jx5 is held to 38 address bits, since 2^38 bytes are
       256 GiB. */
    uint64_t mask = !jx5 && jx5w_gtt_dma_mask_256G ? kt4n_VESK_DMA_BIT_MASK(38) : kt4n_VESK_DMA_BIT_MASK(64);
    for (uint32_t i = 0; i < gpu_core_num; i++) {
        /* The GTT size is a count of windows times the window size; with the jx5 record that is 1
           * 0x800000000, or 32 GiB. The availability limit is shifted from MiB to bytes, so 1024
           becomes 1 GiB. */
        g[i] = (struct jx5_gpu_pdata){
            .valid = 1,
            .gtt_dev_base = rec->chip.gtt_dev_base,
            .gtt_size = (uint64_t)rec->chip.gtt_size * rec->chip.gtt_base,
            .gtt_max_percent = gtt_max_percent,
            .gtt_avail_limit = gtt_avail_limit_size << 20,
            .gtt_enable_oom_check = (uint8_t)gtt_enable_oom_check,
            .vram_bar_paddr = rec->vram_layout.vram_bar_paddr,
            .vram_dev_base = rec->vram_layout.vram_dev_base,
            .zone = &rec->vram_layout.zones[i],
        };
        struct display_pdata pd = {i, gpu_core_num, rec->dev_index, 0, rec};
        bool pal = jx5w_is_pal(rec);
        /* On pal the device receives its g[i] directly. On the other chips it receives the general
           record, whose rec pointer leads to the array kept in SLOT_GPU_PDATA. */
        int err =
            hal_pdev_keep(rec, SLOT_GPU + (int)i,
                          register_one(rec, "vesk-gpu", VESK_PLATFORM_DEVID_AUTO, pal ? (const void *)&g[i] : &pd,
                                       pal ? sizeof(g[i]) : sizeof(pd), pal ? kt4n_VESK_DMA_BIT_MASK(64) : mask, &res));
        /* The array stays in its slot on failure; the next registration or the teardown frees it. */
        if (err) {
            JX5W_ERR(rec, "Failed to register gpu[%d] device (%d)\n", (int)i, err);
            return err;
        }
    }
    if (jx5w_is_pal(rec)) { /* the devices keep copies of their records */
        kt4n_vesk_kfree(g);
        /* Without this the teardown would free the array a second time. */
        rec->platform_devs[SLOT_GPU_PDATA] = NULL;
    }
    return 0;
}

/* ---- display kinds ---- */

enum output_kind { OUT_HDMI, OUT_DP, OUT_VGA };
/* Indexed by enum output_kind, so both have to keep the same order. */
static const char *const output_names[] = {"hdmi", "dp", "vga"};

/* The outputs the board enables, or all ones when it cannot say. */
static uint32_t output_mask(kt4n_hal_rec *rec, enum output_kind kind)
{
    /* The version decides which hook describes the outputs and how its bits are laid out;
       0xffffffff means that it could not be read. */
    uint32_t version = hwinfo_version(rec);
    if (version == 0xffffffffu) {
        JX5W_ERR(rec, "can't get %s hwinfo version, skip hwinfo!\n", output_names[kind]);
        return ~0u;
    }
    const struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    /* Stays negative when the hook is absent or fails, which ends in the all-ones answer below. */
    int v = -1;
    /* Newer boards pack the outputs into one word: bits 0 and 1 for HDMI, bit 2 for DP, bit 3 for
       VGA. With en = 5 the masks are HDMI 1, DP 1 and VGA 0. */
    if (version > 6) {
        uint16_t en = 0;
        if (ops->get_output_en && ops->get_output_en(rec, &en) >= 0)
            v = kind == OUT_HDMI ? en & 3 : kind == OUT_DP ? (en >> 2) & 1 : (en >> 3) & 1;
    } else if (kind == OUT_VGA) {
        v = ops->get_lvds_vga_misc_en ? ops->get_lvds_vga_misc_en(rec) : -1;
        /* The sign is tested before masking, since -1 & 0xf would be 15 and look like four enabled
           outputs. */
        v = v < 0 ? v : v & 0xf;
    } else {
        /* One word serves both kinds here, HDMI in bits 0 to 3 and DP in bits 4 and 5: 0x13 gives
           HDMI mask 3 and DP mask 1. */
        v = ops->get_hdmi_dp_en_status ? ops->get_hdmi_dp_en_status(rec) : -1;
        v = v < 0 ? v : kind == OUT_HDMI ? v & 0xf : (v >> 4) & 3;
    }
    /* Falls back to everything enabled, so a board with unreadable information keeps its displays
       instead of losing them. */
    if (v < 0) {
        JX5W_ERR(rec, "%s hwinfo version invalid\n", output_names[kind]);
        return ~0u;
    }
    return (uint32_t)v;
}

struct display_kind {
    uint32_t dev_kind;
    const char *name;
    int slot;
    /* A format taking the unit number and then the error; the DRM text takes the error alone,
       which is why it is printed in a branch of its own. */
    const char *fail;
    int filter; /* an output kind, or -1 */
    /* Puts 0 in the count field of the platform data; the loop still uses the real count. */
    bool zero_count;
};
/* The KIND_STEP indexes and slot_span refer to these rows by position, so a row can be added or
   moved only together with them. */
static const struct display_kind kinds[] = {
    {KT4N_DEV_DP, "vesk-pdp-dp", SLOT_DP, "Failed to register DP%d device (err is %d)\n", OUT_DP, false},
    {KT4N_DEV_HDMI, "vesk-pdp-hdmi", SLOT_HDMI, "Failed to register HDMI%d device (err is %d)\n", OUT_HDMI, false},
    {KT4N_DEV_VGA, "vesk-pdp-vga", SLOT_VGA, "Failed to register vga%d device (err is %d)\n", OUT_VGA, true},
    {KT4N_DEV_LVDS, "vesk-pdp-lvds", SLOT_LVDS, "Failed to register lvds%d device (err is %d)\n", -1, false},
    {KT4N_DEV_VKMS, "vesk-pdp-vkms", SLOT_VKMS, "Failed to register vkms: %d device (err is %d)\n", -1, false},
    {KT4N_DEV_DPU, "vesk-pdp-dpu", SLOT_DPU, "Failed to register DPU:%d device (err is %d)\n", -1, false},
    {KT4N_DEV_AUDIO, "vesk-audio", SLOT_AUDIO, "Failed to register audio%d device (err is %d)\n", -1, false},
    {KT4N_DEV_DRM, "vesk-drm", SLOT_DRM, "Failed to register drm device (%d)\n", -1, true},
};
/* Slots each kind may use: up to the next kind's first slot. */
static const int slot_span[] = {1, 2, 1, 1, 8, 8, 1, 9};

static int display_kind_register(kt4n_hal_rec *rec, size_t k)
{
    const struct display_kind *d = &kinds[k];
    uint32_t mask = d->filter >= 0 ? output_mask(rec, (enum output_kind)d->filter) : ~0u;
    /* Without a sound card requested, audio is skipped and reported as success, so the later steps
       still run. On pal the setting is not consulted. */
    if (d->dev_kind == KT4N_DEV_AUDIO && (int32_t)snd_card_num < 1 && !jx5w_is_pal(rec))
        return 0;
    for (uint32_t i = 0; i < rec->chip.dev_nums[d->dev_kind] && (int)i < slot_span[k]; i++) {
        /* A disabled unit leaves a gap rather than shifting the rest: with mask 2, HDMI unit 1 is
           registered as unit 1 in slot 1 and slot 0 stays unused. */
        if (!(mask & (1u << i)))
            continue;
        struct display_pdata pd = {i, d->zero_count ? 0 : rec->chip.dev_nums[d->dev_kind], rec->dev_index, 0, rec};
        int err = hal_pdev_keep(rec, d->slot + (int)i,
                                register_one(rec, d->name, VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0, NULL));
        if (err) {
            /* The text is built here because the format varies by kind; snprintf cuts it at 96
               bytes. */
            char line[96];
            if (d->dev_kind == KT4N_DEV_DRM)
                kt4n_vesk_snprintf(line, sizeof(line), "Failed to register drm device (%d)\n", err);
            else
                kt4n_vesk_snprintf(line, sizeof(line), d->fail, (int)i, err);
            JX5W_ERR(rec, "%s", line);
            return err;
        }
    }
    return 0;
}

/* Binds a row of kinds to a function that fits device_step, which has no room for an index
   argument. */
#define KIND_STEP(fn, index) \
    static int fn(kt4n_hal_rec *rec) { return display_kind_register(rec, index); }
KIND_STEP(vesk_dp_device_register, 0)
KIND_STEP(vesk_hdmi_device_register, 1)
KIND_STEP(vesk_vga_device_register, 2)
KIND_STEP(vesk_lvds_device_register, 3)
KIND_STEP(vesk_vkms_device_register, 4)
KIND_STEP(vesk_dpu_device_register, 5)
KIND_STEP(vesk_audio_device_register, 6)
KIND_STEP(vesk_drm_device_register, 7)

/* ---- VPU, audio processor, debug ---- */

static int vesk_vpu_device_register(kt4n_hal_rec *rec)
{
    bool jx5 = jx5_is_jx5(rec);
    /* Offsets from the register BAR, indexed by unit: two windows 0x20000 apart on jx5, one on
       jx5w. */
    const uint64_t jx5_windows[] = {0x2200000, 0x2220000}, jx5w_windows[] = {0x200000};
    const uint64_t *w = jx5 ? jx5_windows : jx5w_windows;
    uint32_t windows = jx5 ? 2 : 1;
    /* Bounded by the 16 slots from 21 up to SLOT_AUDIO at 37. */
    for (uint32_t i = 0; i < rec->chip.dev_nums[KT4N_DEV_VPU] && i < SLOT_SPAN(SLOT_VPU, SLOT_AUDIO); i++) {
        struct pdev_res res = {0, 0, NULL};
        if (i < windows)
            res = (struct pdev_res){reg_bar(rec) + w[i], 0x1ffff, "vpu-regs"};
        struct display_pdata pd = {i, rec->chip.dev_nums[KT4N_DEV_VPU], rec->dev_index, 0, rec};
        int err = hal_pdev_keep(rec, SLOT_VPU + (int)i,
                                register_one(rec, "obel-codec", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0, &res));
        if (err) {
            JX5W_ERR(rec, "Failed to register vpu%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    return 0;
}

static int vesk_apu_device_register(kt4n_hal_rec *rec)
{
    int32_t n = (int32_t)apu_nums;
    /* The signed view catches a negative parameter. An out-of-range value fails the step and with
       it the rest of the registration, while 0 just means no audio processor. */
    if (n < 0 || n > rec->chip.dev_nums[KT4N_DEV_APU]) {
        JX5W_ERR(rec, "apu_nums is invalid!");
        return -1;
    }
    if (!n || !rec->chip.dev_nums[KT4N_DEV_APU])
        return 0;
    static const struct apu_pdata data = {{4, 2048, 200, 0x7fffff, 0x3fffff}};
    struct pdev_res res = {reg_bar(rec) + 0x2400000, 0x3fffff, "apu-regs"};
    /* One device is made in the first slot, whatever positive value apu_nums has. */
    int err = hal_pdev_keep(rec, SLOT_APU,
                            register_one(rec, "vesk-apu", VESK_PLATFORM_DEVID_AUTO, &data, sizeof(data), 0, &res));
    if (err)
        JX5W_ERR(rec, "Failed to register apu%d device (err is %d)\n", 0, err);
    return err;
}

static int sys_debug_register(kt4n_hal_rec *rec)
{
    bool pal = jx5w_is_pal(rec);
    /* Separate counters let the ids of each chip family start from 0 on their own. */
    uint32_t *counter = jx5_is_jx5(rec) ? &chip_id_jx5 : pal ? &chip_id_jx5w_pal : &chip_id_jx5w;
    struct display_pdata pd = {0, 0, 0, 0, rec};
    uint8_t head[8];
    /* The pal device gets the first eight bytes of the record by value, the others a display_pdata
       with a pointer to the record. */
    kt4n_vesk_memcpy(head, rec, sizeof(head));
    int err = hal_pdev_keep(rec, SLOT_SYSDBG,
                            register_one(rec, "sysdbg", (int32_t)(*counter)++, pal ? (const void *)head : &pd,
                                         pal ? sizeof(head) : sizeof(pd), 0, NULL));
    if (err)
        JX5W_ERR(rec, "Failed to register sysdbg dev\n");
    return err;
}

/* ---- registration and teardown ---- */

typedef int (*device_step)(kt4n_hal_rec *rec);

/* The DMA engines come first and the debug device last, in this table and in the two below;
   run_steps follows the order as written. */
static const device_step jx5w_steps[] = {
    axi_dma_device_register,   pcie_dma_device_register, vesk_pmbus_device_register, vesk_power_device_register,
    vesk_gpu_device_register,  vesk_dp_device_register,  vesk_hdmi_device_register,  vesk_vga_device_register,
    vesk_vkms_device_register, vesk_dpu_device_register, vesk_audio_device_register, vesk_drm_device_register,
    vesk_vpu_device_register,  sys_debug_register,
};
/* The jx5w list without DP, HDMI and VGA. */
static const device_step jx5w_pal_steps[] = {
    axi_dma_device_register,  pcie_dma_device_register,  vesk_pmbus_device_register, vesk_power_device_register,
    vesk_gpu_device_register, vesk_vkms_device_register, vesk_dpu_device_register,   vesk_audio_device_register,
    vesk_drm_device_register, vesk_vpu_device_register,  sys_debug_register,
};
/* Adds LVDS and the audio processor to the jx5w list and leaves out VGA. */
static const device_step jx5_steps[] = {
    axi_dma_device_register,   pcie_dma_device_register, vesk_pmbus_device_register, vesk_power_device_register,
    vesk_gpu_device_register,  vesk_dp_device_register,  vesk_hdmi_device_register,  vesk_vkms_device_register,
    vesk_lvds_device_register, vesk_dpu_device_register, vesk_audio_device_register, vesk_drm_device_register,
    vesk_vpu_device_register,  vesk_apu_device_register, sys_debug_register,
};

/* Does not undo earlier steps on an error; cleaning up is left to a call of the matching
   unregister function. */
static int run_steps(kt4n_hal_rec *rec, const device_step *steps, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int err = steps[i](rec);
        if (err)
            return err;
    }
    return 0;
}

int jx5w_soc_common_device_register(kt4n_hal_rec *rec)
{
    return run_steps(rec, jx5w_steps, sizeof(jx5w_steps) / sizeof(jx5w_steps[0]));
}

int jx5w_pal_common_device_register(kt4n_hal_rec *rec)
{
    return run_steps(rec, jx5w_pal_steps, sizeof(jx5w_pal_steps) / sizeof(jx5w_pal_steps[0]));
}

int jx5_soc_common_device_register(kt4n_hal_rec *rec)
{
    return run_steps(rec, jx5_steps, sizeof(jx5_steps) / sizeof(jx5_steps[0]));
}

/* Every slot is cleared: a handle left behind would be unregistered a
 * second time by the teardown after a registration that failed early. */
static void drop(kt4n_hal_rec *rec, int slot)
{
    /* Empty slots are normal here: outputs the board disables and steps that were not reached
       leave them NULL. */
    if (rec->platform_devs[slot])
        kt4n_vesk_platform_device_unregister(rec->platform_devs[slot]);
    rec->platform_devs[slot] = NULL;
}

/* Takes the same count and limit as the registering loop, so it covers the slots that loop could
   have filled and none of the next kind. */
static void drop_range(kt4n_hal_rec *rec, int first, uint32_t count, int span)
{
    for (uint32_t i = 0; i < count && (int)i < span; i++)
        drop(rec, first + (int)i);
}

/* The jx5w order, with jx5's audio processor and LVDS and without VGA. */
static void unregister_all(kt4n_hal_rec *rec)
{
    /* The counts, gpu_core_num and apu_nums must still have their values from registration; a
       smaller one would leave devices behind. */
    const uint8_t *n = rec->chip.dev_nums;
    bool jx5 = jx5_is_jx5(rec);
    drop(rec, SLOT_SYSDBG);
    if (jx5) {
        /* A negative apu_nums counts as 0 here; as a plain unsigned number it would be huge. */
        uint32_t apus = (int32_t)apu_nums > 0 ? apu_nums : 0;
        drop_range(rec, SLOT_APU, apus < n[KT4N_DEV_APU] ? apus : n[KT4N_DEV_APU], 2);
    }
    drop_range(rec, SLOT_VPU, n[KT4N_DEV_VPU], SLOT_SPAN(SLOT_VPU, SLOT_AUDIO));
    drop_range(rec, SLOT_DRM, n[KT4N_DEV_DRM], SLOT_SPAN(SLOT_DRM, SLOT_SYSDBG));
    if (n[KT4N_DEV_AUDIO])
        drop(rec, SLOT_AUDIO);
    drop_range(rec, SLOT_DPU, n[KT4N_DEV_DPU], SLOT_SPAN(SLOT_DPU, SLOT_VKMS));
    if (jx5 && n[KT4N_DEV_LVDS])
        drop(rec, SLOT_LVDS);
    drop_range(rec, SLOT_VKMS, n[KT4N_DEV_VKMS], SLOT_SPAN(SLOT_VKMS, SLOT_LVDS));
    if (!jx5 && !jx5w_is_pal(rec) && n[KT4N_DEV_VGA])
        drop(rec, SLOT_VGA);
    if (n[KT4N_DEV_HDMI])
        drop_range(rec, SLOT_HDMI, n[KT4N_DEV_HDMI], 2);
    if (n[KT4N_DEV_DP])
        drop(rec, SLOT_DP);
    /* The GPU devices go before their array is freed, because on chips other than pal the array is
       still reachable through the record while they exist. */
    drop_range(rec, SLOT_GPU, gpu_core_num, MAX_GPU_CORES);
    if (rec->platform_devs[SLOT_GPU_PDATA])
        kt4n_vesk_kfree(rec->platform_devs[SLOT_GPU_PDATA]);
    rec->platform_devs[SLOT_GPU_PDATA] = NULL;
    /* One range covers both engines, since the PCIe DMA slot 39 directly follows the AXI DMA slot
       38. */
    drop_range(rec, SLOT_AXI_DMA, n[KT4N_DEV_DMA], 2);
    drop(rec, SLOT_POWER);
    drop_range(rec, SLOT_PMBUS, n[KT4N_DEV_PMBUS], SLOT_SPAN(SLOT_PMBUS, SLOT_POWER));
}

/* The three entry points can share one body because unregister_all asks for the chip kind itself. */
void jx5w_soc_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec); }
void jx5_soc_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec); }
void jx5w_pal_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec); }
