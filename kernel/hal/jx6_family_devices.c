/* The platform devices of the jx6 and jx6q SoCs and of the jx6q virtual
 * function: one per unit instance, children of the GPU's device, to which
 * the display, PMBus, power, DMA, GPU, audio, VPU, APU, super-resolution and
 * debug drivers bind by name. The three back-ends register alike; each is a
 * data record (its steps in order, its windows and platform data) read by
 * one implementation. Every count that indexes slots or windows is bounded
 * by them, and release follows what registration left in the slots, so a
 * second teardown finds nothing to release. */
#include "hal_pdev.h"
#include "jx6_family.h"

/* Slots of the record's platform_devs, with the number each kind may fill
 * before it would run into the next kind's. */
enum jx6_slot {
    /* Each first slot plus its count must stay at or below the next kind's first slot: DPU 4 + 8 =
       12 is where VKMS begins, and VKMS 12 + 9 = 21 is where VPU begins. Raising a count means
       moving what follows. */
    SLOT_HDMI = 0,
    SLOT_HDMI_COUNT = 2,
    SLOT_DP = 2,
    SLOT_VGA = 3,
    SLOT_DPU = 4,
    SLOT_DPU_COUNT = 8,
    SLOT_VKMS = 12,
    SLOT_VKMS_COUNT = 9,
    SLOT_VPU = 21,
    SLOT_VPU_COUNT = 16,
    SLOT_AUDIO = 37,
    /* The three DMA slots must stay adjacent, because unregister_all releases 38 to 40 as one
       range. */
    SLOT_AXI_DMA = 38,
    SLOT_PDMA = 39,
    SLOT_DMAR = 40,
    SLOT_GPU = 43,
    SLOT_GPU_COUNT = 4,
    SLOT_APU = 47,
    SLOT_APU_COUNT = 2,
    SLOT_DRM = 49,
    SLOT_DRM_COUNT = 8,
    SLOT_SR = 57,
    SLOT_SYSDBG = 58,
    SLOT_GPU_PDATA = 59, /* the SoC's GPU core descriptors: a memory block, not a device */
    /* Uses one slot per entry of pmbus_windows, so 60 to 62. */
    SLOT_PMBUS = 60,
    SLOT_POWER = 76,
};

#define AXI_DMA_MASK_BITS 35
#define JX6Q_IOMMU_GPU_DMA_MASK 0x3fffffffffull
#define GPU_WINDOW_LEN 0x100000u
#define VPU_WINDOW_LEN 0x10000u
#define PMBUS_WINDOW_LEN 8192u
/* Upper limit of the module parameter. It is larger than the number of known windows, which is
   checked separately when registering. */
#define PMBUS_MAX 5u
#define UNIT_WINDOW_LEN 0x3fffffu /* APU and super-resolution length word */
#define SR_WINDOW 0x800000u
#define HWINFO_NO_VERSION 0xffffffffu

/* Offsets in the register BAR by instance, spaced by the window length of 8192 bytes. */
static const uint32_t pmbus_windows[] = {0xc70000, 0xc72000, 0xc74000};
/* Offsets by VPU instance. The back-ends use a leading part of the list: two for the VF, four for
   the jx6, all six for the jx6q. */
static const uint32_t vpu_windows[] = {0xcc0000, 0xcd0000, 0x2ce0000, 0x2cf0000, 0x2120000, 0x2130000};
/* GPU register window by core index under multi-core mode 1. */
static const uint32_t gpu_mode1_windows[] = {0x400000, 0x500000, 0x2600000, 0x2700000};

/* The APU's platform data, as its driver reads it. */
struct apu_pdata {
    uint32_t kind;
    uint32_t instance;
    uint64_t window;
    uint64_t words[3]; /* the same on every chip */
};
/* Two 32-bit words, one 64-bit word and three more make 4 + 4 + 8 + 24 = 40 bytes; a changed field
   would shift what the driver reads. */
_Static_assert(sizeof(struct apu_pdata) == 40, "APU platform data layout");

struct jx6_apu {
    uint32_t offset; /* in the register BAR */
    struct apu_pdata pdata;
};

/* An AXI DMA controller's platform data, in short. */
struct axi_dma_desc {
    uint32_t nr_channels, block_size, priority0; /* channel n: priority0 + n */
    uint32_t pos, chan_irq_id, cmn_irq_id, reg_module;
};

/* jx6q outputs registered by mask once the board file answers. */
struct hwinfo_select {
    uint8_t kind;
    const char *label;
    uint32_t mask;
};

struct jx6_devices;
/* A step returns 0 when it registered its devices or had none to register. Any other value stops
   the registration. */
typedef int (*jx6_step)(kt4n_hal_rec *rec, const struct jx6_devices *b);

struct jx6_devices {
    bool vf;
    /* The longest list, the jx6q's, has 17 steps, which leaves one NULL as the end mark. */
    jx6_step steps[18]; /* in order, up to the first NULL */
    /* Points to the back-end's own counter, which outlives a single GPU's registration. */
    uint32_t *sysdbg_id;
    /* Must not exceed the length of the vpu_windows table, which sizes the array that is filled up
       to this number. */
    uint8_t vpu_windows;
    const struct jx6_apu *apus;
    uint8_t apu_count;
    bool apu_single; /* one device, when apu_nums and the chip both have one */
    struct axi_dma_desc axi, axir;
    const struct hwinfo_select *select; /* three rows, or NULL */
    /* When set, the GPU's DMA mask is narrowed while the IOMMU is enabled. */
    bool gpu_mask_by_iommu;
};

/* The step is passed as a string, so that helpers shared by several kinds still log under the name
   of the step that called them. */
#define LOG(level, rec, step, fmt, ...) JX6_LOG_AS(level, (rec)->dev, jx6_data(rec)->module, step, fmt, ##__VA_ARGS__)
#define ERR(rec, step, fmt, ...) LOG(VESK_LOG_ERR, rec, step, fmt, ##__VA_ARGS__)

static uint64_t reg_bar(kt4n_hal_rec *rec) { return hal_pdev_bar_start(rec, rec->chip.reg_bar); }

/* One device in its slot. */
static int add(kt4n_hal_rec *rec, int slot, const char *name, int32_t id, const void *data, size_t size,
               uint64_t dma_mask, const struct pdev_res *res, uint32_t num_res)
{
    /* The result of the registration goes straight into the slot, which is what teardown works
       from later. A device registered without passing through here would never be released. */
    return hal_pdev_keep(rec, slot, hal_pdev_register(rec, name, id, data, size, dma_mask, res, num_res));
}

/* Automatic ids keep device names unique when several GPUs register the same kinds. */
static int add_auto(kt4n_hal_rec *rec, int slot, const char *name, const void *data, size_t size, uint64_t dma_mask,
                    const struct pdev_res *res, uint32_t num_res)
{
    return add(rec, slot, name, VESK_PLATFORM_DEVID_AUTO, data, size, dma_mask, res, num_res);
}

/* The resource-count field: the VF gives its one window as a count of 1,
 * the SoCs leave it 0. */
static uint32_t res_count(const struct jx6_devices *b) { return b->vf ? 1 : 0; }

/* ---- the kinds of one device per instance -------------------------------------------- */

struct kind_row {
    const char *step;
    const char *name;
    const char *what; /* in "Failed to register <what><i> device (err is <e>)" */
    /* kind indexes the chip's dev_nums, slot is the first slot and slots is how many the kind may
       fill. */
    uint8_t kind, slot, slots;
    bool count_word, dev_index, record; /* what the platform data carries beyond the index */
};

/* clang-format off */
static const struct kind_row hdmi_row = {"vesk_hdmi_device_register", "vesk-pdp-hdmi", "HDMI", KT4N_DEV_HDMI, SLOT_HDMI, SLOT_HDMI_COUNT, true, true, true};
/* DP has a single slot, so a chip count of 2 still registers one device and logs the rest as
   excess. */
static const struct kind_row dp_row = {"vesk_dp_device_register", "vesk-pdp-dp", "DP", KT4N_DEV_DP, SLOT_DP, 1, true, true, true};
static const struct kind_row vga_row = {"vesk_vga_device_register", "vesk-pdp-vga", "vga", KT4N_DEV_VGA, SLOT_VGA, 1, false, false, true};
static const struct kind_row dpu_row = {"vesk_dpu_device_register", "vesk-pdp-dpu", "DPU:", KT4N_DEV_DPU, SLOT_DPU, SLOT_DPU_COUNT, true, true, true};
static const struct kind_row vkms_row = {"vesk_vkms_device_register", "vesk-pdp-vkms", "vkms: ", KT4N_DEV_VKMS, SLOT_VKMS, SLOT_VKMS_COUNT, true, true, true};
static const struct kind_row audio_row = {"vesk_audio_device_register", "vesk-audio", "audio", KT4N_DEV_AUDIO, SLOT_AUDIO, 1, true, true, true};
/* Without a text in what, a failure is logged in the shorter form that carries no instance number. */
static const struct kind_row drm_row = {"vesk_drm_device_register", "vesk-drm", NULL, KT4N_DEV_DRM, SLOT_DRM, SLOT_DRM_COUNT, false, true, true};
/* The only kind here that gets no record pointer, and the only one registered with register
   windows. */
static const struct kind_row vpu_row = {"vesk_vpu_device_register", "obel-codec", "vpu", KT4N_DEV_VPU, SLOT_VPU, SLOT_VPU_COUNT, true, true, false};
/* clang-format on */

/* Which instances of a kind to register: all, unless the back-end selects
 * them by the board file and the board file is there. */
static uint32_t selected(kt4n_hal_rec *rec, const struct jx6_devices *b, const struct kind_row *k)
{
    /* All bits set means no filtering; the counts alone then decide. */
    if (!b->select)
        return ~0u;
    /* The bound is fixed, so every select table must have exactly three rows. A kind that has no
       row is not filtered. */
    for (int n = 0; n < 3; n++) {
        const struct hwinfo_select *s = &b->select[n];
        if (s->kind != k->kind)
            continue;
        if (hwinfo_version(rec) != HWINFO_NO_VERSION)
            return s->mask;
        /* Without a readable board version the filter is dropped and not treated as an error:
           every counted instance is registered. */
        ERR(rec, k->step, "can't get %s hwinfo version, skip hwinfo!\n", s->label);
        return ~0u;
    }
    return ~0u;
}

/* Instance i of the kind while i is below its count, re-read before every
 * further device; res, when given, holds one window per instance. */
static int register_kind(kt4n_hal_rec *rec, const struct jx6_devices *b, const struct kind_row *k,
                         const struct pdev_res *res, size_t windows, uint64_t dma_mask)
{
    uint32_t mask = selected(rec, b, k);
    for (uint32_t i = 0; i < rec->chip.dev_nums[k->kind]; i++) {
        /* Excess instances are cut off, not refused. A VPU count of 6 on the jx6, which has four
           windows, registers four, logs the difference and still returns 0. Slots of the next kind
           are never touched. */
        if (i >= k->slots || (res && i >= windows)) {
            ERR(rec, k->step, "%s count %u above %u, registering %u\n", k->name, (unsigned)rec->chip.dev_nums[k->kind],
                (unsigned)i, (unsigned)i);
            break;
        }
        /* The limit check above keeps i below 16, so the shift stays within 32 bits. */
        if (!(mask & (1u << i)))
            continue;
        struct display_pdata pd = {
            .index = i,
            .count = k->count_word ? rec->chip.dev_nums[k->kind] : 0,
            .dev_index = k->dev_index ? rec->dev_index : 0,
            .rec = k->record ? rec : NULL,
        };
        /* A skipped instance leaves its slot empty, so slot and index keep matching. Where a
           window exists it is passed by address, but the count comes from res_count. */
        int err = add_auto(rec, k->slot + (int)i, k->name, &pd, sizeof(pd), dma_mask, res ? &res[i] : NULL,
                           res ? res_count(b) : 0);
        if (!err)
            continue;
        if (k->what)
            ERR(rec, k->step, "Failed to register %s%d device (err is %d)\n", k->what, (int)i, err);
        else
            ERR(rec, k->step, "Failed to register drm device (%d)\n", err);
        /* Devices registered before the failing one stay in their slots, and it is left to the
           unregister function to remove them. */
        return err;
    }
    return 0;
}

static int vesk_hdmi_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return register_kind(rec, b, &hdmi_row, NULL, 0, 0);
}
static int vesk_dp_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return register_kind(rec, b, &dp_row, NULL, 0, 0);
}
/* On the jx6q a readable board version gives this kind the mask 0, so no VGA device appears,
   whatever the count says. */
static int vesk_vga_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return register_kind(rec, b, &vga_row, NULL, 0, 0);
}
static int vesk_dpu_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return register_kind(rec, b, &dpu_row, NULL, 0, 0);
}
static int vesk_vkms_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return register_kind(rec, b, &vkms_row, NULL, 0, 0);
}
static int vesk_drm_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return register_kind(rec, b, &drm_row, NULL, 0, 0);
}

static int vesk_audio_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    /* On the SoCs the sound parameter can switch the audio device off, which counts as success;
       the VF ignores it. */
    if (!b->vf && snd_card_num < 1)
        return 0;
    return register_kind(rec, b, &audio_row, NULL, 0, 0);
}

static int vesk_vpu_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    struct pdev_res res[sizeof(vpu_windows) / sizeof(vpu_windows[0])];
    uint64_t base = reg_bar(rec);
    /* Only the first vpu_windows entries are filled. The same number goes to register_kind as its
       limit, so the unset rest of the array is never read. */
    for (size_t i = 0; i < b->vpu_windows; i++)
        res[i] = (struct pdev_res){base + vpu_windows[i], VPU_WINDOW_LEN, "vpu-regs"};
    /* Functions 0 and 4 own one VPU core. */
    if (b->vf && (rec->vf_id == 0 || rec->vf_id == 4))
        rec->chip.dev_nums[KT4N_DEV_VPU] = 1;
    /* A count changed for the VF is written into the chip record itself, so later readers of
       dev_nums see 1 as well. It must be set before this call, which loops on it. */
    return register_kind(rec, b, &vpu_row, res, b->vpu_windows, kt4n_VESK_DMA_BIT_MASK(64));
}

/* ---- single devices -------------------------------------------------------------------- */

static int vesk_pmbus_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    const char *step = __func__;
    /* Too large a value fails the step instead of being cut down. This step is first in all three
       lists, so then no device of the GPU is registered. */
    if (pmbus_nums > PMBUS_MAX) {
        ERR(rec, step, "pmbus_nums is invalid!");
        return -1;
    }
    const uint32_t windows = sizeof(pmbus_windows) / sizeof(pmbus_windows[0]);
    /* The lower of the chip's count and the module parameter applies, so a parameter of 0
       registers none. */
    for (uint32_t i = 0; i < rec->chip.dev_nums[KT4N_DEV_PMBUS] && i < pmbus_nums; i++) {
        /* Parameter values 4 and 5 pass the first check but have no window; with enough units on
           the chip, three are registered and the rest is logged. */
        if (i >= windows) {
            ERR(rec, step, "pmbus_nums %u above %u, registering %u\n", (unsigned)pmbus_nums, windows, windows);
            break;
        }
        struct pdev_res res = {reg_bar(rec) + pmbus_windows[i], PMBUS_WINDOW_LEN, "pmbus-regs"};
        struct display_pdata pd = {
            .index = i, .count = rec->chip.dev_nums[KT4N_DEV_PMBUS], .dev_index = rec->dev_index};
        int err =
            add_auto(rec, SLOT_PMBUS + (int)i, "vesk-pmbus", b->vf ? NULL : &pd, sizeof(pd), 0, &res, res_count(b));
        if (err) {
            ERR(rec, step, "Failed to register PMBUS%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    return 0;
}

static int vesk_power_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    (void)b;
    /* Only the record pointer is set; index, count and device index stay zero. */
    struct display_pdata pd = {.rec = rec};
    int err = add_auto(rec, SLOT_POWER, "vesk-power", &pd, sizeof(pd), 0, NULL, 0);
    if (err)
        ERR(rec, __func__, "Failed to register dma controler (%d)\n", err);
    return err;
}

/* Expands a back-end's short description into the full platform data for either DMA controller;
   the two differ in slot, name and description. */
static int axi_dma_add(kt4n_hal_rec *rec, const char *step, int slot, const char *name, const struct axi_dma_desc *d)
{
    struct axi_dma_hdata h = {
        .nr_channels = d->nr_channels,
        .nr_masters = 1,
        .m_data_width = 5,
        .axi_rw_burst_len = 16,
        .restrict_axi_burst_len = 1,
        .bar_base = hal_pdev_bar_start(rec, 2),
        .pos = d->pos,
        .chan_irq_id = d->chan_irq_id,
        .cmn_irq_id = d->cmn_irq_id,
        .reg_module = d->reg_module,
    };
    /* The second limit protects the per-channel arrays if a description names more channels than
       they hold. Priorities rise with the channel: the SoCs get 0 to 15, the VF's single channel
       gets 15. */
    for (uint32_t n = 0; n < d->nr_channels && n < AXI_DMA_MAX_CHANNELS; n++) {
        h.block_size[n] = d->block_size;
        h.priority[n] = d->priority0 + n;
    }
    int err = add_auto(rec, slot, name, &h, sizeof(h), kt4n_VESK_DMA_BIT_MASK(AXI_DMA_MASK_BITS), NULL, 0);
    if (err)
        ERR(rec, step, "Failed to register dma controler (%d)\n", err);
    return err;
}

static int axi_dma_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    return axi_dma_add(rec, __func__, SLOT_AXI_DMA, "vesk-dma", &b->axi);
}

static int axi_dmar_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    /* A chip without this controller is not an error; the slot stays empty and the remaining steps
       run. */
    if (!rec->chip.support_dmar)
        return 0;
    return axi_dma_add(rec, __func__, SLOT_DMAR, "vesk-dmar", &b->axir);
}

static int pcie_dma_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    (void)b;
    /* Passes the video memory addresses as they stand in the record, so the memory layout must be
       filled in before registration. */
    struct pcie_dma_hdata h = {
        .nr_channels = 16,
        .vram_dev_base = rec->vram_layout.vram_dev_base,
        .vram_bar_paddr = rec->vram_layout.vram_bar_paddr,
        .vram_pcie_base = rec->vram_layout.vram_pcie_base,
        .bar_base = hal_pdev_bar_start(rec, 2),
    };
    int err = add_auto(rec, SLOT_PDMA, "vesk-pdma", &h, sizeof(h), kt4n_VESK_DMA_BIT_MASK(64), NULL, 0);
    if (err)
        ERR(rec, __func__, "Failed to register dma controler (%d)\n", err);
    return err;
}

/* The GPU register window's offset in the register BAR, by multi-core mode
 * and core index; -1 for a core index mode 1 has no window for. */
static int gpu_window_offset(kt4n_hal_rec *rec, uint64_t *offset)
{
    switch (gpu_mc_mode) {
    case 1:
        /* Mode 1 gives each core its own window, so the index must lie within the four entries;
           index 4 or higher fails the whole GPU step. */
        if (gpu_core_index >= sizeof(gpu_mode1_windows) / sizeof(gpu_mode1_windows[0])) {
            ERR(rec, "vesk_gpu_device_register", "gpu_core_index %u is invalid!\n", (unsigned)gpu_core_index);
            return -1;
        }
        *offset = gpu_mode1_windows[gpu_core_index];
        return 0;
    /* Mode 2 has two windows: cores 2 and 3 share the one at 0x2600000, and any other index gets
       0x400000. */
    case 2:
        *offset = gpu_core_index == 2 || gpu_core_index == 3 ? 0x2600000 : 0x400000;
        return 0;
    case 4:
        *offset = 0x400000;
        return 0;
    /* Any other mode, including 0, takes this window whatever the core index is. */
    default:
        *offset = 0x2700000;
        return 0;
    }
}

static void gpu_pdata_fill(kt4n_hal_rec *rec, struct gpu_pdata *pd, uint32_t core, bool host_mem)
{
    pd->one = 1;
    pd->gtt_dev_base = rec->chip.gtt_dev_base;
    /* The cast comes before the multiplication, so the product is formed in 64 bits and cannot
       wrap at 32. */
    pd->gtt_span = (uint64_t)rec->chip.gtt_size * rec->chip.gtt_base;
    pd->vram_bar_paddr = rec->vram_layout.vram_bar_paddr;
    pd->vram_dev_base = rec->vram_layout.vram_dev_base;
    /* The VF passes false here, and its descriptor starts zeroed, so both host memory fields stay
       0. */
    if (host_mem) {
        pd->host_mem_base = rec->host_mem_base;
        pd->host_mem_size = rec->host_mem_size;
    }
    /* This points into the record, so the descriptor is valid only as long as the record is. The
       zone follows the loop's core number, while the core field below holds the module parameter. */
    pd->zone = &rec->vram_layout.zones[core];
    pd->core = gpu_core_index;
}

static void free_gpu_pdata(kt4n_hal_rec *rec)
{
    kt4n_vesk_kfree(rec->platform_devs[SLOT_GPU_PDATA]);
    /* Clearing the slot keeps a second teardown from freeing the same block again. */
    rec->platform_devs[SLOT_GPU_PDATA] = NULL;
}

/* Registers one GPU device per core. The SoCs keep their descriptors in one block held by the
   record and give the device only index data, while the VF passes the descriptor itself as
   platform data. */
static int vesk_gpu_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    const char *step = __func__;
    if (gpu_core_num > SLOT_GPU_COUNT) {
        ERR(rec, step, "gpu_core_num:%d must < %d\n", (int)gpu_core_num, SLOT_GPU_COUNT);
        return -1;
    }
    uint64_t offset = 0;
    /* The VF skips the lookup and keeps offset 0, so its window starts at the beginning of the
       register BAR. */
    if (!b->vf && gpu_window_offset(rec, &offset))
        return -1;
    struct gpu_pdata *block = NULL;
    if (!b->vf && gpu_core_num) {
        size_t bytes = (size_t)gpu_core_num * sizeof(*block);
        /* One zeroed descriptor per core in a single allocation. It is made before the old block
           is freed, so a failed allocation leaves the record as it was. */
        block = kt4n_vesk_kzalloc_kernel(bytes);
        if (kt4n_vesk_is_err_or_null(block)) {
            ERR(rec, step, "kt4n_vesk_kzalloc_kernel %d bytes failed\n", (int)bytes);
            return -2;
        }
        /* A registration again without release would lose the old block. */
        free_gpu_pdata(rec);
        /* The cast only lets a memory block sit in a device slot. The slot must never go to
           hal_pdev_release; free_gpu_pdata is its one way out. */
        rec->platform_devs[SLOT_GPU_PDATA] = (struct vesk_platform_device *)(void *)block;
    }
    /* All cores registered here get the same window, since it depends on the mode and the core
       parameter and not on the loop index. */
    struct pdev_res res = {reg_bar(rec) + offset, GPU_WINDOW_LEN, "gpu-regs"};
    uint64_t dma_mask = kt4n_VESK_DMA_BIT_MASK(64);
    if (b->gpu_mask_by_iommu && kt4n_vesk_get_iommu_enable())
        dma_mask = JX6Q_IOMMU_GPU_DMA_MASK;
    for (uint32_t i = 0; i < gpu_core_num && i < rec->chip.dev_nums[KT4N_DEV_GPU]; i++) {
        int err;
        if (b->vf) {
            struct gpu_pdata pd = {0};
            gpu_pdata_fill(rec, &pd, i, false);
            err = add_auto(rec, SLOT_GPU + (int)i, "vesk-gpu", &pd, sizeof(pd), dma_mask, &res, 1);
        } else {
            /* The descriptor is filled before the device is registered, because a driver that is
               already loaded can bind during registration. */
            gpu_pdata_fill(rec, &block[i], i, true);
            struct display_pdata pd = {gpu_core_index, gpu_core_num, rec->dev_index, 0, rec};
            err = add_auto(rec, SLOT_GPU + (int)i, "vesk-gpu", &pd, sizeof(pd), dma_mask, &res, 0);
        }
        if (err) {
            ERR(rec, step, "Failed to register gpu[%d] device (%d)\n", (int)i, err);
            return err;
        }
    }
    return 0;
}

static int vesk_apu_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    const char *step = __func__;
    uint32_t chip_apus = rec->chip.dev_nums[KT4N_DEV_APU];
    /* The cast catches a negative number stored in the unsigned parameter: -1 reads as 0xffffffff.
       Asking for more units than the chip has also fails the step, and with it the registration. */
    if ((int32_t)apu_nums < 0 || apu_nums > chip_apus) {
        ERR(rec, step, "apu_nums is invalid!");
        return -1;
    }
    uint32_t count = apu_nums;
    /* With the parameter and the chip count both at 2, this still gives one device; if either is
       0, it gives none. */
    if (b->apu_single)
        count = apu_nums && chip_apus ? 1 : 0;
    /* The second limit keeps the index within the back-end's table: the jx6 has two rows, so a
       count of 3 registers two. */
    for (uint32_t i = 0; i < count && i < b->apu_count; i++) {
        const struct jx6_apu *a = &b->apus[i];
        struct pdev_res res = {reg_bar(rec) + a->offset, UNIT_WINDOW_LEN, "apu-regs"};
        int err = add_auto(rec, SLOT_APU + (int)i, "vesk-apu", &a->pdata, sizeof(a->pdata), 0, &res, 0);
        if (err) {
            ERR(rec, step, "Failed to register apu%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    return 0;
}

static int vesk_sr_device_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    (void)b;
    /* However many units are counted, one device is registered; the number itself is passed on in
       its platform data. */
    uint32_t count = rec->chip.dev_nums[KT4N_DEV_SR];
    if (!count)
        return 0;
    struct pdev_res res = {reg_bar(rec) + SR_WINDOW, UNIT_WINDOW_LEN, "sr-regs"};
    struct display_pdata pd = {0, count, rec->dev_index, 0, rec};
    int err = add_auto(rec, SLOT_SR, "vesk-aisr", &pd, sizeof(pd), kt4n_VESK_DMA_BIT_MASK(64), &res, 1);
    if (err)
        ERR(rec, __func__, "Failed to register sr%d device (err is %d)\n", 0, err);
    return err;
}

static int sys_debug_register(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    struct display_pdata pd = {.rec = rec};
    /* The id is explicit here, unlike for the other kinds. The counter advances even when the
       registration fails and is not lowered on release, so a number is not handed out twice. */
    int32_t id = (int32_t)*b->sysdbg_id;
    /* The VF's debug device gets the record's address. */
    int err = b->vf ? add(rec, SLOT_SYSDBG, "sysdbg", id, &rec, sizeof(rec), 0, NULL, 0)
                    : add(rec, SLOT_SYSDBG, "sysdbg", id, &pd, sizeof(pd), 0, NULL, 0);
    (*b->sysdbg_id)++;
    if (err)
        ERR(rec, __func__, "Failed to register sysdbg dev\n");
    return err;
}

/* ---- the back-ends ---------------------------------------------------------------------- */

/* Debug devices are numbered across the GPUs of one back-end. */
static uint32_t jx6_sysdbg_id, jx6q_sysdbg_id, vf_sysdbg_id;

/* The row number is the unit's index and also its slot offset; each row pairs the window offset
   with the platform data for that unit. */
static const struct jx6_apu jx6_apus[] = {
    {0x800000, {1, 0, 0x800, {200, 0x7fffff, 0x3fffff}}},
    {0x2a00000, {1, 1, 0x100000000000ull, {200, 0x7fffff, 0x3fffff}}},
};
/* The jx6q's single unit sits in row 0 and slot 47, yet its platform data carries instance 1. */
static const struct jx6_apu jx6q_apus[] = {{0x2800000, {7, 1, 0x100000000000ull, {200, 0x7fffff, 0x3fffff}}}};

/* These masks apply only while the board version can be read: instance 0 alone for HDMI and DP,
   none for VGA. */
static const struct hwinfo_select jx6q_select[3] = {
    {KT4N_DEV_HDMI, "hdmi", 0x1},
    {KT4N_DEV_DP, "dp", 0x1},
    {KT4N_DEV_VGA, "vga", 0},
};

/* Fields left out are zero, so there is no board filter, no GPU mask change and no read-side axir
   description; the step list accordingly has no axi_dmar_device_register. */
static const struct jx6_devices jx6_devices = {
    .steps = {vesk_pmbus_device_register, vesk_power_device_register, axi_dma_device_register, pcie_dma_device_register,
              vesk_gpu_device_register, vesk_dp_device_register, vesk_hdmi_device_register, vesk_vkms_device_register,
              vesk_vga_device_register, vesk_dpu_device_register, vesk_audio_device_register, vesk_drm_device_register,
              vesk_vpu_device_register, vesk_apu_device_register, sys_debug_register},
    .sysdbg_id = &jx6_sysdbg_id,
    .vpu_windows = 4,
    .apus = jx6_apus,
    .apu_count = 2,
    .axi = {.nr_channels = 16, .block_size = 128, .chan_irq_id = 20, .cmn_irq_id = 19, .reg_module = 22},
};

/* Beyond the jx6's steps this list has the second DMA controller and the super-resolution unit.
   The debug device stays last, and unregister_all removes it first. */
static const struct jx6_devices jx6q_devices = {
    .steps = {vesk_pmbus_device_register, vesk_power_device_register, axi_dma_device_register, axi_dmar_device_register,
              pcie_dma_device_register, vesk_gpu_device_register, vesk_dp_device_register, vesk_hdmi_device_register,
              vesk_vkms_device_register, vesk_vga_device_register, vesk_dpu_device_register, vesk_audio_device_register,
              vesk_drm_device_register, vesk_vpu_device_register, vesk_apu_device_register, vesk_sr_device_register,
              sys_debug_register},
    .sysdbg_id = &jx6q_sysdbg_id,
    .vpu_windows = 6,
    .apus = jx6q_apus,
    .apu_count = 1,
    .apu_single = true,
    .axi = {.nr_channels = 16, .block_size = 0x8000, .chan_irq_id = 20, .cmn_irq_id = 19, .reg_module = 22},
    .axir = {.nr_channels = 16, .block_size = 0x8000, .pos = 1, .chan_irq_id = 32, .cmn_irq_id = 31, .reg_module = 48},
    .select = jx6q_select,
    .gpu_mask_by_iommu = true,
};

/* The virtual function has no step for power, PCIe DMA, APU or super-resolution, so it can leave
   the APU table NULL. HDMI comes before DP here, the reverse of the SoCs. */
static const struct jx6_devices vf_devices = {
    .vf = true,
    .steps = {vesk_pmbus_device_register, axi_dma_device_register, vesk_gpu_device_register, vesk_hdmi_device_register,
              vesk_dp_device_register, vesk_vkms_device_register, vesk_vga_device_register, vesk_dpu_device_register,
              vesk_audio_device_register, vesk_drm_device_register, vesk_vpu_device_register, sys_debug_register},
    .sysdbg_id = &vf_sysdbg_id,
    .vpu_windows = 2,
    .axi = {.nr_channels = 1, .block_size = 128, .priority0 = 15},
};

/* Runs the steps until one fails and returns that error without undoing anything. The caller must
   then run the matching unregister function, which copes with a partly filled set of slots. */
static int register_all(kt4n_hal_rec *rec, const struct jx6_devices *b)
{
    for (size_t i = 0; i < sizeof(b->steps) / sizeof(b->steps[0]) && b->steps[i]; i++) {
        int err = b->steps[i](rec, b);
        if (err)
            return err;
    }
    return 0;
}

/* Walks the full range and ignores each result, so empty slots or a failed release do not keep the
   later ones from being handled. */
static void release_range(kt4n_hal_rec *rec, int first, int count)
{
    for (int i = 0; i < count; i++)
        (void)hal_pdev_release(rec, first + i);
}

/* Releases what registration left in the slots, whatever the counts and
 * module parameters say now; the VF releases its DP before its HDMI. */
static void unregister_all(kt4n_hal_rec *rec, bool vf)
{
    (void)hal_pdev_release(rec, SLOT_SYSDBG);
    (void)hal_pdev_release(rec, SLOT_SR);
    release_range(rec, SLOT_APU, SLOT_APU_COUNT);
    release_range(rec, SLOT_VPU, SLOT_VPU_COUNT);
    release_range(rec, SLOT_DRM, SLOT_DRM_COUNT);
    (void)hal_pdev_release(rec, SLOT_AUDIO);
    release_range(rec, SLOT_DPU, SLOT_DPU_COUNT);
    (void)hal_pdev_release(rec, SLOT_VGA);
    release_range(rec, SLOT_VKMS, SLOT_VKMS_COUNT);
    /* Both orders undo the registration: the VF added HDMI and then DP, the SoCs DP and then HDMI. */
    if (vf)
        (void)hal_pdev_release(rec, SLOT_DP);
    release_range(rec, SLOT_HDMI, SLOT_HDMI_COUNT);
    if (!vf)
        (void)hal_pdev_release(rec, SLOT_DP);
    release_range(rec, SLOT_GPU, SLOT_GPU_COUNT);
    /* The descriptors go only after the GPU devices, so a driver still bound to one does not lose
       them while it shuts down. */
    free_gpu_pdata(rec);
    /* Covers 40 - 38 + 1 = 3 slots: the AXI DMA, the PCIe DMA and the optional second controller. */
    release_range(rec, SLOT_AXI_DMA, SLOT_DMAR - SLOT_AXI_DMA + 1);
    (void)hal_pdev_release(rec, SLOT_POWER);
    release_range(rec, SLOT_PMBUS, sizeof(pmbus_windows) / sizeof(pmbus_windows[0]));
}

/* The three entry points differ only in the record they pass; each must be paired with the
   unregister function of the same back-end. */
int jx6_soc_common_device_register(kt4n_hal_rec *rec) { return register_all(rec, &jx6_devices); }
int jx6q_soc_common_device_register(kt4n_hal_rec *rec) { return register_all(rec, &jx6q_devices); }
int jx6q_soc_vf_common_device_register(kt4n_hal_rec *rec) { return register_all(rec, &vf_devices); }
/* The same call serves both SoCs, since the slots and not the chip decide what is released. */
void jx6_soc_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec, false); }
void jx6q_soc_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec, false); }
/* The flag only changes when DP is released; slots the VF never fills are passed over as empty. */
void jx6q_soc_vf_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec, true); }
