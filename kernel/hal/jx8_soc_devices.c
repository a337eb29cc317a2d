/* The platform devices of the jx8 chips: one per unit instance, children of
 * the GPU's device, to which the display, VPU, GPU, DMA, super-resolution,
 * SMMU and debug drivers bind by name. NE adds its HDMI and VGA outputs and
 * its PMBus voltage controllers and has no PCIe DMA controller. */
#include "hal_pdev.h"
#include "jx8_soc_internal.h"

/* Creates and removes the platform devices of a jx8 chip. Two entry points each hand a list of
   steps to register_steps, which runs them in order after the optional SMMU. A step prepares the
   data and register windows of its devices, registers them and passes each to hal_pdev_keep with a
   fixed slot of the record. A failing step ends registration with its error and undoes nothing, so
   earlier devices stay in their slots. The unregister functions go by the slots alone, so a device
   kind needs its slots listed in unregister_all as well. */
#define MODULE JX8_LOG_CHIP

/* Slots of the record's platform_devs. */
#define SLOT_HDMI 0
#define SLOT_HDMI_COUNT 2
#define SLOT_VGA 3
#define SLOT_VGA_COUNT 1
#define SLOT_DP 2
#define SLOT_DPU 4
#define SLOT_DPU_COUNT 8
/* Slots 4 to 11 are followed directly by the virtual displays at 12, so the ninth unit cannot sit
   next to the others. */
#define SLOT_DPU_EXTRA 431 /* a ninth display unit */
#define SLOT_VKMS 12
#define SLOT_VKMS_COUNT 8
#define SLOT_VPU 21
/* Registration fills two of these slots; release sweeps all sixteen. */
#define SLOT_VPU_COUNT 16
#define SLOT_PDMA 38
/* Four controllers take slots 39 to 42, between the PCIe DMA slot and the first GPU slot. */
#define SLOT_AXI_DMA 39
#define SLOT_GPU 43
#define SLOT_GPU_COUNT 4
#define SLOT_APU 47
#define SLOT_APU_COUNT 2
#define SLOT_DRM 49
#define SLOT_SR 57
#define SLOT_SYSDBG 58
#define SLOT_PMBUS 60
#define SLOT_PMBUS_COUNT 5
#define SLOT_SMMU 430

/* Controller i has its window at 0x300000 + 0x200 * i from the start of the register BAR, so
   controller 3 is at offset 0x300600. */
#define PMBUS_WINDOW_BASE 0x300000ull
#define PMBUS_WINDOW_LEN 0x200ull
/* The PMBus driver reads the description's final word as 1. */
#define PMBUS_FINAL_WORD 1

#define AXI_DMA_CONTROLLERS 4
#define VPU_WINDOWS 6
#define VPU_DEVICES 2

/* Passes at most one register window: a null res becomes a count of 0. Callers hand the result
   straight to hal_pdev_keep and take a nonzero return from that as failure. */
static struct vesk_platform_device *register_one(kt4n_hal_rec *rec, const char *name, int32_t id, const void *data,
                                                 size_t size, uint64_t dma_mask, const struct pdev_res *res)
{
    return hal_pdev_register(rec, name, id, data, size, dma_mask, res, res ? 1 : 0);
}

/* Not in the step lists: register_steps calls it first, and only where smmu_support is exactly 1. */
static int vesk_smmu_device_register(kt4n_hal_rec *rec)
{
    static const struct pdev_res res = {0x1000000, 0x1200000, "smmu0-regs"};
    int err = hal_pdev_keep(
        rec, SLOT_SMMU,
        register_one(rec, "vesk-smmu", VESK_PLATFORM_DEVID_AUTO, NULL, 0, kt4n_VESK_DMA_BIT_MASK(64), &res));
    if (err)
        JX8_ERR(rec, MODULE, "Failed to register smmu device (%d)\n", err);
    return err;
}

/* Units 0 to 7 go to slots 4 to 11 and unit 8 to slot 431. A larger i would give 431 again, so the
   limit of SLOT_DPU_COUNT + 1 in the DPU step must not grow without a further slot. */
static int dpu_slot(uint32_t i)
{
    return i < SLOT_DPU_COUNT ? SLOT_DPU + (int)i : SLOT_DPU_EXTRA;
}

/* Display outputs, display units and virtual displays: one device per
 * instance, the count re-read on every pass and bounded by the kind's
 * slots. VGA outputs carry no count and no device index. */
#define DISPLAY_KIND_REGISTER(step, kind, devname, slot_of, limit, counted, reg_fmt, fail_fmt, ok_text)                \
    static int step(kt4n_hal_rec *rec)                                                                                 \
    {                                                                                                                  \
        for (uint32_t i = 0; i < rec->chip.dev_nums[kind] && i < (limit); i++) {                                       \
            struct display_pdata pd = {i, (counted) ? rec->chip.dev_nums[kind] : 0, (counted) ? rec->dev_index : 0, 0, \
                                       rec};                                                                           \
            JX8_INFO(rec, MODULE, reg_fmt, (int)i);                                                                    \
            int err = hal_pdev_keep(rec, slot_of(i),                                                                   \
                                    register_one(rec, devname, VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0, NULL));   \
            if (err) {                                                                                                 \
                JX8_ERR(rec, MODULE, fail_fmt, (int)i, err);                                                           \
                return err;                                                                                            \
            }                                                                                                          \
        }                                                                                                              \
        JX8_INFO(rec, MODULE, ok_text);                                                                                \
        return 0;                                                                                                      \
    }

/* These serve as slot_of in DISPLAY_KIND_REGISTER. They are plain offsets from the kind's first
   slot with no bound of their own, so the limit passed beside them decides how far they reach. */
#define HDMI_SLOT(i) (SLOT_HDMI + (int)(i))
#define DP_SLOT(i) (SLOT_DP + (int)(i))
#define VGA_SLOT(i) (SLOT_VGA + (int)(i))
#define VKMS_SLOT(i) (SLOT_VKMS + (int)(i))

/* Each use defines a whole static function, named by its first argument, for the step lists
   further down. Instances above the limit are dropped without an error: an HDMI count of 3
   registers devices 0 and 1 and returns 0. */
DISPLAY_KIND_REGISTER(vesk_hdmi_device_register, KT4N_DEV_HDMI, "vesk-pdp-hdmi", HDMI_SLOT, SLOT_HDMI_COUNT, 1,
                      "register vesk-dpu-hdmi: %d\n", "Failed to register HDMI%d device (err is %d)\n",
                      "HDMI device is successfully registered!")
DISPLAY_KIND_REGISTER(vesk_dp_device_register, KT4N_DEV_DP, "vesk-pdp-dp", DP_SLOT, SLOT_DPU - SLOT_DP, 1,
                      "register vesk-dpu-dp: %d\n", "Failed to register DP%d device (err is %d)\n",
                      "DP device is successfully registered!")
DISPLAY_KIND_REGISTER(vesk_vga_device_register, KT4N_DEV_VGA, "vesk-pdp-vga", VGA_SLOT, SLOT_VGA_COUNT, 0,
                      "register vesk-dpu-vga: %d\n", "Failed to register vga%d device (err is %d)\n",
                      "vga device is successfully registered!")
DISPLAY_KIND_REGISTER(vesk_dpu_device_register, KT4N_DEV_DPU, "vesk-pdp-dpu", dpu_slot, SLOT_DPU_COUNT + 1, 1,
                      "register vesk-dpu-dpu: %d\n", "Failed to register DPU:%d device (err is %d)\n",
                      "DPU device is successfully registered!")
DISPLAY_KIND_REGISTER(vesk_vkms_device_register, KT4N_DEV_VKMS, "vesk-pdp-vkms", VKMS_SLOT, SLOT_VKMS_COUNT, 1,
                      "register vesk-dpu-vkms: %d\n", "Failed to register vkms: %d device (err is %d)\n",
                      "VKMS device is successfully registered!")

/* The PMBus voltage controllers of NE: as many as both the module parameter
 * and the chip's count allow, each with its own register window. */
int vesk_pmbus_device_register(kt4n_hal_rec *rec)
{
    struct pdev_res res[SLOT_PMBUS_COUNT];
    uint64_t base = hal_pdev_bar_start(rec, rec->chip.reg_bar) + PMBUS_WINDOW_BASE;
    /* All five windows are worked out, but only the devices registered below use theirs. */
    for (int i = 0; i < SLOT_PMBUS_COUNT; i++)
        res[i] = (struct pdev_res){base + PMBUS_WINDOW_LEN * (uint64_t)i, PMBUS_WINDOW_LEN, "pmbus-regs"};
    /* The smallest of the module parameter, the chip's count and the five slots wins: pmbus_nums 3
       with a chip count of 5 fills slots 60 to 62. */
    for (uint32_t i = 0; i < pmbus_nums && i < rec->chip.dev_nums[KT4N_DEV_PMBUS] && i < SLOT_PMBUS_COUNT; i++) {
        struct display_pdata pd = {i, 0, 0, 0, rec};
        JX8_INFO(rec, MODULE, "register vesk-dpu-pmbus: %d\n", (int)i);
        /* Calls hal_pdev_register_final directly, since register_one has no parameter for the
           final word. */
        int err = hal_pdev_keep(rec, SLOT_PMBUS + (int)i,
                                hal_pdev_register_final(rec, "vesk-pmbus", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0,
                                                        &res[i], 1, PMBUS_FINAL_WORD));
        if (err) {
            JX8_ERR(rec, MODULE, "Failed to register PMBUS%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    JX8_INFO(rec, MODULE, "PMBUS device is successfully registered!");
    return 0;
}

/* Registers two codec devices whatever the chip's VPU count is; that count is only passed on in
   the data. Device i gets window i, at 0x700000 + 0x8000 * i from the start of the register BAR. */
static int vesk_vpu_device_register(kt4n_hal_rec *rec)
{
    struct pdev_res res[VPU_WINDOWS];
    uint64_t base = hal_pdev_bar_start(rec, rec->chip.reg_bar) + 0x700000;
    for (int i = 0; i < VPU_WINDOWS; i++)
        res[i] = (struct pdev_res){base + 0x8000ull * (uint64_t)i, 0x8000, "vpu-regs"};
    JX8_INFO(rec, MODULE, "vpu_nums is %d.", VPU_DEVICES);
    for (uint32_t i = 0; i < VPU_DEVICES; i++) {
        /* The last field is NULL here, so the codec's data carries no pointer to the record,
           unlike that of the display kinds. */
        struct display_pdata pd = {i, rec->chip.dev_nums[KT4N_DEV_VPU], rec->dev_index, 0, NULL};
        JX8_INFO(rec, MODULE, "register vpu: %d\n", (int)i);
        int err = hal_pdev_keep(rec, SLOT_VPU + (int)i,
                                register_one(rec, "obel-codec", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd),
                                             kt4n_VESK_DMA_BIT_MASK(64), &res[i]));
        if (err) {
            JX8_ERR(rec, MODULE, "Failed to register vpu%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    JX8_INFO(rec, MODULE, "VPU device is successfully registered!");
    return 0;
}

/* Registers a single DRM device; in its data the instance and count are 0, and only dev_index and
   the record are filled in. */
static int vesk_drm_register(kt4n_hal_rec *rec)
{
    struct display_pdata pd = {0, 0, rec->dev_index, 0, rec};
    JX8_INFO(rec, MODULE, "register vesk-dpu-drm: %d\n", 0);
    int err =
        hal_pdev_keep(rec, SLOT_DRM, register_one(rec, "vesk-drm", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), 0, NULL));
    if (err) {
        JX8_ERR(rec, MODULE, "Failed to register drm device (%d)\n", err);
        return err;
    }
    JX8_INFO(rec, MODULE, "DRM device is successfully registered!");
    return 0;
}

/* Registers one device per GPU core. The cores get the same register window and differ in their
   core number and VRAM zone. A gpu_core_num of 0 registers nothing and still succeeds. */
static int vesk_gpu_device_register(kt4n_hal_rec *rec)
{
    struct pdev_res res = {hal_pdev_bar_start(rec, 0) + 0xc00000, 0x1fffff, "gpu-regs"};
    uint32_t cores = gpu_core_num;
    if (cores > SLOT_GPU_COUNT) {
        /* More would run into the next kind's slots. */
        JX8_ERR(rec, MODULE, "gpu_core_num %u above %d, registering %d\n", cores, SLOT_GPU_COUNT, SLOT_GPU_COUNT);
        cores = SLOT_GPU_COUNT;
    }
    for (uint32_t i = 0; i < cores; i++) {
        /* The device data gets a pointer into the record's zone array, not a copy, so the record
           must stay in place as long as a device uses it. */
        struct kt4n_hal_vram_zone *zone = &rec->vram_layout.zones[i];
        struct gpu_pdata pd = {0};
        pd.one = 1;
        pd.gtt_dev_base = rec->chip.gtt_dev_base;
        /* The cast makes the product at least 64 bits wide, whatever the width of the two fields. */
        pd.gtt_span = (uint64_t)rec->chip.gtt_size * rec->chip.gtt_base;
        pd.vram_bar_paddr = rec->vram_layout.vram_bar_paddr;
        pd.vram_dev_base = rec->vram_layout.vram_dev_base;
        pd.zone = zone;
        pd.core = i;
        int err = hal_pdev_keep(
            rec, SLOT_GPU + (int)i,
            register_one(rec, "vesk-gpu", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd), kt4n_VESK_DMA_BIT_MASK(64), &res));
        if (err) {
            JX8_ERR(rec, MODULE, "Failed to register gpu[%d] device (%d)\n", (int)i, err);
            return err;
        }
        JX8_INFO(rec, MODULE, " device dev_node_vram_cb:%p\n", (void *)&zone->heap_ops);
    }
    return 0;
}

/* Builds a template with the settings common to the controllers, copies it for each and adds the
   interrupt ids and register module. The count from the module parameter is applied only
   afterwards. */
static int axi_dma_device_register(kt4n_hal_rec *rec)
{
    struct axi_dma_hdata tmpl = {0}, hdata[AXI_DMA_CONTROLLERS];
    tmpl.nr_channels = 9;
    tmpl.nr_masters = 1;
    tmpl.m_data_width = 5;
    for (uint32_t n = 0; n < 9; n++) {
        tmpl.block_size[n] = 0x8000;
        tmpl.priority[n] = n;
    }
    tmpl.axi_rw_burst_len = 16;
    tmpl.restrict_axi_burst_len = 1;
    tmpl.bar_base = hal_pdev_bar_start(rec, 2);
    for (uint32_t n = 0; n < AXI_DMA_CONTROLLERS; n++) {
        hdata[n] = tmpl;
        /* Each controller takes two consecutive interrupt ids, and the next one continues after
           them: n 3 gives 77 and 78, with register module 52. */
        hdata[n].chan_irq_id = 71 + 2 * n;
        hdata[n].cmn_irq_id = 72 + 2 * n;
        hdata[n].reg_module = 49 + n;
    }
    uint32_t count = axidma_nums;
    /* A fifth controller would have no entry in hdata and would land in slot 43, the first GPU
       slot. */
    if (count > AXI_DMA_CONTROLLERS) {
        JX8_ERR(rec, MODULE, "axidma_nums %u above %d, registering %d\n", count, AXI_DMA_CONTROLLERS,
                AXI_DMA_CONTROLLERS);
        count = AXI_DMA_CONTROLLERS;
    }
    for (uint32_t i = 0; i < count; i++) {
        int err = hal_pdev_keep(rec, SLOT_AXI_DMA + (int)i,
                                register_one(rec, "vesk-dma", VESK_PLATFORM_DEVID_AUTO, &hdata[i], sizeof(hdata[i]),
                                             kt4n_VESK_DMA_BIT_MASK(41), NULL));
        if (err) {
            JX8_ERR(rec, MODULE, "Failed to register dma[%d] controler (%d)\n", (int)i, err);
            return err;
        }
    }
    return 0;
}

/* Accepts a count of 0 or 1. A larger one is refused, not cut down, and the -1 ends
   register_steps, so the steps listed after this one do not run. With 0 the loop is skipped and
   the step succeeds. */
static int vesk_sr_device_register(kt4n_hal_rec *rec)
{
    uint32_t count = rec->chip.dev_nums[KT4N_DEV_SR];
    JX8_INFO(rec, MODULE, "sr_nums is %d.", (int)count);
    if (count > 1) {
        JX8_ERR(rec, MODULE, "sr_nums is invalid!");
        return -1;
    }
    struct pdev_res res = {hal_pdev_bar_start(rec, rec->chip.reg_bar) + 0x6a0000, 0xffff, "sr-regs"};
    for (uint32_t i = 0; i < count; i++) {
        struct display_pdata pd = {i, count, rec->dev_index, 0, rec};
        JX8_INFO(rec, MODULE, "register sr: %d\n", (int)i);
        int err = hal_pdev_keep(rec, SLOT_SR + (int)i,
                                register_one(rec, "vesk-aisr", VESK_PLATFORM_DEVID_AUTO, &pd, sizeof(pd),
                                             kt4n_VESK_DMA_BIT_MASK(64), &res));
        if (err) {
            JX8_ERR(rec, MODULE, "Failed to register sr%d device (err is %d)\n", (int)i, err);
            return err;
        }
    }
    JX8_INFO(rec, MODULE, "SR device is successfully registered!");
    return 0;
}

static int pcie_dma_device_register(kt4n_hal_rec *rec)
{
    /* pciedma_nums works as a switch: 0 skips the device without an error, and any other value
       registers just one. */
    if (!pciedma_nums)
        return 0;
    struct pcie_dma_hdata hdata = {0};
    hdata.nr_channels = 16;
    hdata.bar_base = hal_pdev_bar_start(rec, 2);
    int err = hal_pdev_keep(rec, SLOT_PDMA,
                            register_one(rec, "vesk-pdma", VESK_PLATFORM_DEVID_AUTO, &hdata, sizeof(hdata),
                                         kt4n_VESK_DMA_BIT_MASK(64), NULL));
    if (err)
        JX8_ERR(rec, MODULE, "Failed to register dma controler (%d)\n", err);
    return err;
}

/* The data handed over is the pointer rec itself, sizeof(rec) bytes, not the contents of the
   record. */
static int sys_debug_register(kt4n_hal_rec *rec)
{
    /* Debug devices are numbered across the GPUs of every jx8 variant: a
     * count per variant would give a second variant's device a name in use. */
    int32_t id = (int32_t)jx8_next_sysdbg_id();
    int err = hal_pdev_keep(rec, SLOT_SYSDBG, register_one(rec, "sysdbg", id, &rec, sizeof(rec), 0, NULL));
    if (err)
        JX8_ERR(rec, MODULE, "Failed to register sysdbg dev\n");
    return err;
}

/* Returns 0 for success; any other value stops the sequence and becomes its result. */
typedef int (*register_step)(kt4n_hal_rec *rec);

/* Runs the steps in order after the SMMU: the first failure ends it. */
static int register_steps(kt4n_hal_rec *rec, const register_step *steps, size_t count)
{
    int err;
    if (rec->chip.smmu_support == 1 && (err = vesk_smmu_device_register(rec)) != 0)
        return err;
    for (size_t i = 0; i < count; i++)
        if ((err = steps[i](rec)) != 0)
            return err;
    return 0;
}

/* Runs the list with the PCIe DMA controller and without PMBus, HDMI and VGA. The count comes from
   sizeof, so a new step needs only a row here, plus slots that unregister_all releases. */
int jx8_soc_common_device_register(kt4n_hal_rec *rec)
{
    static const register_step steps[] = {
        vesk_dp_device_register,  vesk_dpu_device_register, vesk_vkms_device_register, vesk_vpu_device_register,
        vesk_drm_register,        vesk_gpu_device_register, axi_dma_device_register,   vesk_sr_device_register,
        pcie_dma_device_register, sys_debug_register,
    };
    return register_steps(rec, steps, sizeof(steps) / sizeof(steps[0]));
}

/* The PMBus controllers come first, so if one of them fails, no display, GPU or DMA device is
   registered. */
int jx8_ne_common_device_register(kt4n_hal_rec *rec)
{
    static const register_step steps[] = {
        vesk_pmbus_device_register, vesk_hdmi_device_register, vesk_dp_device_register,  vesk_vga_device_register,
        vesk_dpu_device_register,   vesk_vkms_device_register, vesk_vpu_device_register, vesk_drm_register,
        vesk_gpu_device_register,   axi_dma_device_register,   vesk_sr_device_register,  sys_debug_register,
    };
    return register_steps(rec, steps, sizeof(steps) / sizeof(steps[0]));
}

static void release_range(kt4n_hal_rec *rec, int first, int count, const char *what)
{
    /* The release stands to the left of && so that it runs even when what is NULL. A line is
       logged only for a slot whose release reports true. */
    for (int i = 0; i < count; i++)
        if (hal_pdev_release(rec, first + i) && what)
            JX8_INFO(rec, MODULE, "unregister %s[%d]", what, i);
}

/* Releases what registration left in the slots, whatever the module
 * parameters say now. NE releases the SMMU before the DRM device. */
static void unregister_all(kt4n_hal_rec *rec, bool smmu_early)
{
    /* Each range is swept in full, including slots that this chip or the module parameters left
       unfilled. */
    release_range(rec, SLOT_PMBUS, SLOT_PMBUS_COUNT, "pmbus");
    /* Slots 0 to 3 hold the HDMI, DP and VGA outputs and go without a log line. */
    release_range(rec, 0, 4, NULL);
    release_range(rec, SLOT_DPU, SLOT_DPU_COUNT, "dpu");
    /* Handled apart because slot 431 lies outside the range above; the log shows the unit's own
       number, 8. */
    if (hal_pdev_release(rec, SLOT_DPU_EXTRA))
        JX8_INFO(rec, MODULE, "unregister dpu[%d]", SLOT_DPU_COUNT);
    release_range(rec, SLOT_VKMS, SLOT_VKMS_COUNT, "vkms");
    release_range(rec, SLOT_VPU, SLOT_VPU_COUNT, "vpu");
    release_range(rec, SLOT_GPU, SLOT_GPU_COUNT, "gpu");
    /* One sweep over slots 38 to 42 takes the PCIe DMA controller and the four AXI DMA
       controllers, which works only while SLOT_AXI_DMA is SLOT_PDMA + 1. */
    release_range(rec, SLOT_PDMA, 1 + AXI_DMA_CONTROLLERS, NULL);
    if (smmu_early)
        hal_pdev_release(rec, SLOT_SMMU);
    hal_pdev_release(rec, SLOT_DRM);
    release_range(rec, SLOT_APU, SLOT_APU_COUNT, "apu");
    if (!smmu_early)
        hal_pdev_release(rec, SLOT_SMMU);
    release_range(rec, SLOT_SR, 1, "sr");
    hal_pdev_release(rec, SLOT_SYSDBG);
}

/* Counterpart of jx8_soc_common_device_register; the SMMU goes after the DRM device and the APU
   slots. */
void jx8_soc_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec, false); }

/* Counterpart of jx8_ne_common_device_register; it sweeps the same slots and differs only in when
   the SMMU is released. */
void jx8_ne_common_device_unregister(kt4n_hal_rec *rec) { unregister_all(rec, true); }
