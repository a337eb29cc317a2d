/* The jx5 SoC back-end (chip type 4), which also drives the jx5k. It is the
 * jx5w back-end with the jx5 data record (constants, device counts, zone
 * sizes, interrupt table) and its own hardware start, resume, sizes, BAR
 * resize and single GTT window. jx5 has no private record, no raw
 * synchronisation and no interrupt response check. */
#include "jx5w_soc.h"

/* Sets up a jx5 chip and brings its hardware up at start and after resume. jx5_soc_chip_init loads
   the constants, fills the hook table and then allocates the locks; the rest of the driver reaches
   the functions here through those hooks. jx5_soc_hw_init programs clocks, display controllers and
   PCIe bits in a fixed order, and resume runs it again once the board controller's firmware
   reports its memory ready. The remaining hooks convert GTT addresses, report sizes and write the
   BAR resize control. State lives in the record and in device registers. */
#define JX5_PCI_DEVICE_ID 0x4000u /* the first gpu_feature word's low half */

/* clang-format off */
static const struct jx5_visible_zones jx5_visible_zones[] = {
    {.visible = 0x10000000,  .mixed = 0x1600000, .dpu = 0x4000000,  .vpu = 0x2000000,  .apu = 0x2000000},
    {.visible = 0x20000000,  .mixed = 0x1600000, .dpu = 0x8000000,  .vpu = 0x2000000,  .apu = 0x2000000},
    {.visible = 0x80000000,  .mixed = 0x2000000, .dpu = 0x20000000, .vpu = 0x18000000, .apu = 0x18000000},
    {.visible = 0xc0000000,  .mixed = 0x2500000, .dpu = 0x30000000, .vpu = 0x18000000, .apu = 0x18000000},
    {.visible = 0x100000000, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000, .apu = 0x20000000},
    {.visible = 0x200000000, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000, .apu = 0x20000000},
};
/* clang-format on */

const struct jx5_chip_data jx5_chip_data_jx5 = {
    .module = JX5_SOC_MODULE,
    .chip_name = "jx5",
    .chip_alias = "kt4k",
    .sys_reg_offset = 0x2d40000,
    .vram_dev_base = 0x1000000000ull,
    .gtt_dev_base = 0x1800000000ull,
    .gtt_base = 0x800000000ull,
    .gtt_size = 1,
    .has_gtt_mem = 0,
    .gtt_need_falling_back = 0,
    .is_low_power_chip = 0,
    .gtt_support = 0,
    .gpu_feature = {2ull << 32 | JX5_PCI_DEVICE_ID, 0x0001000000000040ull},
    .dev_nums = {[KT4N_DEV_HDMI] = 2,
                 [KT4N_DEV_DP] = 1,
                 [KT4N_DEV_DPU] = 3,
                 [5] = 3,
                 [KT4N_DEV_LVDS] = 1,
                 [KT4N_DEV_VPU] = 2,
                 [KT4N_DEV_AUDIO] = 1,
                 [KT4N_DEV_DMA] = 2,
                 [KT4N_DEV_PMBUS] = 5,
                 [KT4N_DEV_GPU] = 1,
                 [KT4N_DEV_APU] = 1},
    .zones = jx5_visible_zones,
    .zone_rows = sizeof(jx5_visible_zones) / sizeof(jx5_visible_zones[0]),
    .largebar_warning = false,
    .dma_rsrc = {8, 8, 8},
};

/* ---- registers ---- */
#define SYS_GPU_CTRL 28
#define SYS_DPU_PLL 13 /* the "APU" row's register, also the display clock */
#define SYS_DPU_EN 15
#define SYS_DPU_RESET_ALL 48
#define SYS_DPU_CTRL 49
#define SYS_AXI_MON_CTRL 69
#define PCIE_VRAM_BASE_LO 35
#define PCIE_VRAM_BASE_HI 36
#define PCIE_DMA_EN 59
/* A byte offset into BAR 0, unlike the register indexes above: register 65 times 4 bytes is the
   0x104 at its end. */
#define RESIZE_CONTROL_OFFSET 0x2830104u /* pcie 65 */
#define RESIZE_SIZE_OFFSET 0x10002c4u
#define DPU_REG_STATUS 500
#define DPU_IDLE (1u << 16)
#define DPU_REG_RESET 504
#define DPU_RESET_START 7
/* With 1 to 10 ms of sleep per poll, a controller that stays busy costs between 0.1 and about 1 s. */
#define DPU_RESET_POLLS 100
#define PDP_PLL_800MHZ 0x10042000u

/* Keeps the bits in and_mask, then sets or_bits, so a bit named in both ends up set. It takes no
   lock of its own. */
static void rmw_sys(kt4n_hal_rec *rec, uint32_t reg, uint32_t and_mask, uint32_t or_bits)
{
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, (jx5w_sys(rec, reg) & and_mask) | or_bits);
}

/* ---- hardware start ---- */

void jx5_dpu_reset(kt4n_hal_rec *rec, uint32_t i, bool check_idle_too)
{
    /* Relies on the controllers' module numbers being consecutive; i is not checked here, so the
       caller has to bound it. */
    uint32_t module = KT4N_HAL_MOD_DPU0 + i;
    /* A busy controller is reset and polled until its idle bit appears. An idle one is left alone,
       unless check_idle_too asks for the read-back at the end. */
    if (!(jx5w_rd(rec, module, DPU_REG_STATUS) & DPU_IDLE)) {
        jx5w_wr(rec, module, DPU_REG_RESET, DPU_RESET_START);
        bool idle = false;
        /* Sleeps before the first read, so this must run where sleeping is allowed. */
        for (int n = 0; n < DPU_RESET_POLLS && !idle; n++) {
            kt4n_vesk_usleep_range(1000, 10000);
            idle = jx5w_rd(rec, module, DPU_REG_STATUS) & DPU_IDLE;
        }
        if (!idle)
            JX5W_WARN(rec, "pdp-%d reset timeout!!!\n", (int)i);
    } else if (!check_idle_too) {
        return;
    }
    /* Reading the start value back means the register did not move on from the request. Like the
       timeout this is just logged, and the caller is not told. */
    uint32_t v = jx5w_rd(rec, module, DPU_REG_RESET);
    if (v == DPU_RESET_START)
        JX5W_WARN(rec, "pdp-%d reset and read %d, may be risky!!!\n", (int)i, (int)v);
}

/* Runs at start and at resume. It ends with 0 whatever the steps did, so success has to be judged
   by other means, as resume does with its register check. */
int jx5_soc_hw_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    jx5_soc_setpll(rec, KT4N_PLL_GPU, jx5_requested_gpu_mhz(c));
    c->lpc_gpu_word = 0;
    /* Values from 1 to 799 are recorded as they are and the rest becomes 800: 600 stays 600, while
       0 and 1300 both give 800. */
    c->lpc_gpu_freq = c->powersave_mode_freq >= 1 && c->powersave_mode_freq <= 799 ? c->powersave_mode_freq : 800;
    if ((int32_t)apu_nums > 0)
        jx5_soc_setpll(rec, KT4N_PLL_APU, 300);
    /* A default that the power-save test below may replace. That needs a non-zero high nibble and
       a low nibble of 1: mode 0xf1 switches the bus to the power-save frequency, or 200 if none is
       set, while 0xf0 keeps 900. */
    jx5_soc_setpll(rec, KT4N_PLL_DBUS, 900);
    jx5_soc_setpll(rec, KT4N_PLL_VPU, 600);
    /* In power-save mode the data bus runs at the power-save GPU frequency. */
    if ((c->pwr_ctrl_mode >> 4) && (c->pwr_ctrl_mode & 0xf) == 1)
        jx5_soc_setpll(rec, KT4N_PLL_DBUS, c->powersave_mode_freq ? c->powersave_mode_freq : 200);
    hal_gpu_init(rec);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, PCIE_DMA_EN, 1);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_PLL, PDP_PLL_800MHZ);
    /* The same register carries the output routing from bit 8 up (SYS_DISP_ROUTE in the board
       code). Writing a bare 1 clears that, so it is done only while the enable bit is off. */
    if (!(jx5w_sys(rec, SYS_DPU_EN) & 1))
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_EN, 1);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_RESET_ALL, 7);
    /* The limit of 3 matches the controllers on the chip and keeps the module number inside their
       range. */
    for (uint32_t i = 0; i < rec->chip.dev_nums[5] && i < 3; i++)
        jx5_dpu_reset(rec, i, false);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_CTRL, 0x00ff00ff);
    /* Bits 16 to 26 are raised and then lowered by separate writes, and bit 0 is set last. Merging
       the three into one write would leave the same final value, but the device would not see the
       field go high. */
    rmw_sys(rec, SYS_AXI_MON_CTRL, ~0u, 0x07ff0000);
    rmw_sys(rec, SYS_AXI_MON_CTRL, 0xf800ffff, 0);
    rmw_sys(rec, SYS_AXI_MON_CTRL, ~0u, 1);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE_CFG, JX5W_PCIE_CFG_CTRL, 0xf0000);
    return 0;
}

static void jx5_soc_gpu_init(kt4n_hal_rec *rec)
{
    /* The read after this write pushes it out to the device, since writes over PCIe may otherwise
       still be on their way when the function returns. */
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_GPU_CTRL, 0x7e);
    (void)jx5w_sys(rec, SYS_GPU_CTRL);
}

/* ---- resume ---- */

static uint32_t bmc(kt4n_hal_rec *rec, uint32_t reg) { return jx5w_rd(rec, KT4N_HAL_MOD_BMC, reg); }

/* Waits (at most 5 s) for three good DDR readings in a row from the BMC. */
static void wait_mcufw_ready(kt4n_hal_rec *rec)
{
    /* pcie is sampled once, for the final message; ddr is read again on every pass. */
    uint32_t pcie = bmc(rec, JX5W_BMC_PCIE_STAT), ddr = bmc(rec, JX5W_BMC_DDR_STAT);
    uint64_t start = kt4n_vesk_time_jiffies();
    uint64_t deadline = start + kt4n_vesk_msecs_to_jiffies(5000);
    const char *result = "timeout";
    int good = 0;
    while (kt4n_vesk_time_before(kt4n_vesk_time_jiffies(), deadline)) {
        ddr = bmc(rec, JX5W_BMC_DDR_STAT);
        /* Bit 2 marks a good reading, but all ones also has it set and is what a device that does
           not answer reads as. One bad reading restarts the count, so good, good, bad needs three
           more. */
        good = (ddr & 4) && ddr != 0xffffffffu ? good + 1 : 0;
        /* Slept even after the third good reading, so the shortest successful wait is about 30 ms. */
        kt4n_vesk_msleep(10);
        if (good >= 3) {
            result = "done";
            break;
        }
    }
    uint32_t dbg = bmc(rec, JX5W_BMC_DBG6);
    /* Sets the low four bits to 1 and keeps the others, after a timeout as well as after success. */
    jx5w_wr(rec, KT4N_HAL_MOD_BMC, JX5W_BMC_DBG6, (dbg & ~0xfu) | 1);
    dbg = bmc(rec, JX5W_BMC_DBG6);
    JX5W_NOTICE(rec,
                "wait mcufw init ready %s. wait time: %d ms, pcie_stat: 0x%x, ddr_stat: 0x%x, dbg_reserved_6: 0x%x\n",
                result, (int)kt4n_vesk_jiffies_to_msecs(kt4n_vesk_time_jiffies() - start), pcie, ddr, dbg);
}

/* A firmware timeout does not end the resume; the result is that of the register access check at
   the end. */
int jx5_soc_resume(kt4n_hal_rec *rec, bool wait)
{
    if (wait)
        wait_mcufw_ready(rec);
    hal_mcufw_status_check(rec);
    jx5_soc_hw_init(rec);
    /* Leaves the hardware 10 ms after its start before the check reads registers. */
    kt4n_vesk_msleep(10);
    return hal_check_reg_accessiable(rec);
}

static int jx5_soc_pm_resume(kt4n_hal_rec *rec) { return jx5_soc_resume(rec, true); }

/* ---- sizes, BAR resize, GTT, PCIe ---- */

static uint64_t jx5_soc_get_hw_size(kt4n_hal_rec *rec) { return (uint64_t)(int64_t)jx5w_soc_get_memsize(rec) << 30; }

/* The stored value counts units of 256 MiB, so 4 gives 1 GiB. The casts extend the sign:
   0xffffffff becomes 0xfffffffff0000000 rather than a believable size. */
static uint64_t jx5_soc_get_fw_size(kt4n_hal_rec *rec)
{
    return (uint64_t)(int64_t)(int32_t)hwinfo_get_val(rec, HWINFO_KEY_SW_MEM_BAR_SIZE) << 28;
}

int jx5_soc_set_resize_control(kt4n_hal_rec *rec, uint32_t k)
{
    /* The unsigned subtraction checks both ends at once: 8 to 14 pass, and 7 wraps to 0xffffffff
       and is refused. */
    if (k - 8 > 6) {
        JX5W_ERR(rec, "ddr_index is INVALID !!!, ddr_index:%d", (int)k);
        return 1;
    }
    /* Both offsets must lie inside BAR 0 before it is mapped; a BAR that is too short takes the
       same error path as a failed mapping. Errors are a positive 1 here, so testing for a negative
       result would miss them. */
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 0);
    uint8_t *base = len > RESIZE_CONTROL_OFFSET && len > RESIZE_SIZE_OFFSET
                        ? kt4n_vesk_ioremap_nocache(kt4n_vesk_pci_resource_start(rec->pdev, 0), len)
                        : NULL;
    if (!base) {
        JX5W_ERR(rec, "register bar map failed, resize control not written\n");
        return 1;
    }
    /* The register counts from 0, so index 10 is written as 2. */
    kt4n_vesk_iowrite32(k - 8, base + RESIZE_CONTROL_OFFSET);
    JX5W_NOTICE(rec, "RESIZE_CONTROL_OFFSET:0x%x", kt4n_vesk_ioread32(base + RESIZE_CONTROL_OFFSET));
    JX5W_NOTICE(rec, "RESIZE_SIZE_OFFSET:0x%x", kt4n_vesk_ioread32(base + RESIZE_SIZE_OFFSET));
    kt4n_vesk_iounmap(base);
    return 0;
}

static int jx5_soc_hook_resize_control(kt4n_hal_rec *rec, uint32_t k) { return jx5_soc_set_resize_control(rec, k); }

/* Shifts an address by the GTT base and the next function shifts it back: with the jx5 record
   0x1000 becomes 0x1800001000. Neither checks a range. */
static uint64_t jx5_soc_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t p) { return p + rec->chip.gtt_dev_base; }
static uint64_t jx5_soc_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t a) { return a - rec->chip.gtt_dev_base; }
static bool jx5_soc_is_gtt_mem(kt4n_hal_rec *rec, uint64_t a)
{
    /* Compared with the window size alone, so the address is expected without the device base:
       with the jx5 record, 0 up to 0x7ffffffff count as GTT. The cast makes the product 64 bits
       wide. */
    return rec && a < (uint64_t)rec->chip.gtt_size * rec->chip.gtt_base;
}

/* Returns the whole register, not 0 or 1; hardware start sets bit 0 of it. */
static uint32_t jx5_soc_pcie_dma_is_enable(kt4n_hal_rec *rec) { return jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_DMA_EN); }
static uint64_t jx5_soc_get_vram_pcie_base(kt4n_hal_rec *rec)
{
    /* The high half is widened before the shift, which would otherwise lose it: 0x10 and 0 combine
       to 0x1000000000. */
    return (uint64_t)jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_VRAM_BASE_HI) << 32 |
           jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_VRAM_BASE_LO);
}

/* ---- chip init ---- */

static void fill_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    ops->get_vram_pcie_base = jx5_soc_get_vram_pcie_base;
    ops->hw_init = jx5_soc_hw_init;
    ops->quick_test = jx5w_soc_quick_test;
    ops->gpu_init = jx5_soc_gpu_init;
    ops->pm_resume = jx5_soc_pm_resume;
    ops->init_vram_total_size = jx5w_init_vram_total_size;
    ops->get_hw_size = jx5_soc_get_hw_size;
    ops->get_fw_size = jx5_soc_get_fw_size;
    ops->pcie_dma_is_enable = jx5_soc_pcie_dma_is_enable;
    ops->get_gtt_dev_addr = jx5_soc_get_gtt_dev_addr;
    ops->get_cpu_paddr_by_gtt_paddr = jx5_soc_get_cpu_paddr_by_gtt_paddr;
    ops->is_gtt_mem = jx5_soc_is_gtt_mem;
    ops->init_reserved_vram = jx5w_soc_init_reserved_vram;
    ops->deinit_reserved_vram = jx6_soc_deinit_reserved_vram;
    ops->set_resize_control = jx5_soc_hook_resize_control;
    ops->mask_interrupt = jx5w_soc_mask_interrupt;
    ops->irq_handler = jx5w_soc_irq_handler;
    ops->enable_msi_mode = jx5w_soc_enable_msi_mode;
    ops->irq_init = jx5w_soc_irq_init;
    ops->irq_free = jx5w_soc_irq_free;
    ops->get_gpu_irq = jx5w_soc_get_gpu_irq;
    ops->find_chip_irq = jx5w_soc_find_chip_irq;
    ops->common_device_register = jx5_soc_common_device_register;
    ops->common_device_unregister = jx5_soc_common_device_unregister;
    ops->get_chip_temperature = jx5_temp_read;
    ops->tempctl_params_init = jx5_tempctl_pid_params_init;
    ops->ovheat_handler = jx5_ovheat_handler;
    ops->old_custom_bin_compatible = jx5_old_custom_bin_compatible;
    ops->mcufw_comm_irq_trigger = jx5_mcufw_comm_irq_trigger;
    /* Explicitly absent on jx5, so a caller has to test the pointer first. */
    ops->trigger_mcu_intr = NULL;
    /* These two calls come last, so a hook they also set replaces the one assigned above. */
    jx5_fill_clock_hooks(rec);
    jx5_fill_board_hooks(rec);
}

void jx5_soc_chip_init(kt4n_hal_rec *rec)
{
    const struct jx5_chip_data *d = &jx5_chip_data_jx5;
    jx5_set_constants(rec, d);
    fill_hooks(rec);
    /* On failure the hooks are already filled but the GTT setup and the DMA resource hook are left
       out. The function returns nothing, so the caller does not learn of it here. */
    if (!jx5_alloc_locks_or_abandon(rec))
        return;
    jx5_set_gtt(rec, d);
    rec->chip.ops.dma_rsrc_init = jx5_soc_dma_rsrc_init;
}

void jx5_soc_chip_deinit(kt4n_hal_rec *rec) { jx5_free_locks(rec); }
