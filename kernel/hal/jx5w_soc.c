/* The jx5w SoC back-end (chip type 10): chip init and teardown, the GPU
 * start frequency and hardware start, resume, VRAM sizing and reserved
 * windows, the GTT address conversions and the quick DDR test. */
#include "jx5w_soc.h"
#include "jx6_family.h" /* jx6_alloc_locks, jx6_soc_deinit_reserved_vram */

/* Brings up the jx5w chip and holds helpers that the PAL and jx5 code share. Chip init fills
   constants and hooks, allocates locks and private data, and sets the GTT constants last; hardware
   start then uses them to choose the GPU frequency, program the clocks and write the GTT windows.
   Resume waits for the DDR memory and runs the same hardware start again. The shared functions
   find their chip's constants through jx5_data, so the private data must carry the right variant,
   and teardown clears the pointers it frees so that it can be repeated. */
#define MODULE JX5W_SOC_MODULE

/* GPU limit in MHz by 3-bit SLT level. */
static const uint32_t GPU_PLL_SLT_TBL[8] = {1350, 1550, 1550, 1350, 1350, 1350, 1350, 1350};
#define SAFE_GPU_MHZ 1350u
#define EFUSE_SLT_WORD 22
#define EFUSE_SLT_VALID (1u << 4)
#define EFUSE_SLT_SHIFT 5
#define SLT_ALT_OPP_LEVEL 2
#define JX5W_PCI_DEVICE_ID 0x5000u /* the first gpu_feature word's low half */

/* clang-format off */
static const struct jx5_visible_zones jx5w_visible_zones[] = {
    {.visible = 0x10000000,  .mixed = 0x1600000, .dpu = 0x4000000,  .vpu = 0x2000000,  .apu = 0x2000000},
    {.visible = 0x20000000,  .mixed = 0x2000000, .dpu = 0x8000000,  .vpu = 0x2000000,  .apu = 0x2000000},
    {.visible = 0x80000000,  .mixed = 0x2000000, .dpu = 0x20000000, .vpu = 0x18000000, .apu = 0x18000000},
    {.visible = 0xc0000000,  .mixed = 0x2500000, .dpu = 0x30000000, .vpu = 0x18000000, .apu = 0x18000000},
    {.visible = 0x100000000, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000, .apu = 0x20000000},
    {.visible = 0x200000000, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000, .apu = 0x20000000},
};
/* clang-format on */

const struct jx5_chip_data jx5_chip_data_jx5w = {
    .module = JX5W_SOC_MODULE,
    .chip_name = "jx5w",
    .chip_alias = "kt4n",
    .sys_reg_offset = 0x2d0000,
    .vram_dev_base = 0x6000000000ull,
    .gtt_dev_base = 0x1000000000ull,
    .gtt_base = 0x1000000000ull,
    .gtt_size = 4,
    .has_gtt_mem = 1,
    .gtt_need_falling_back = 1,
    .is_low_power_chip = 1,
    .gtt_support = 4,
    .gpu_feature = {1ull << 32 | JX5W_PCI_DEVICE_ID, 0x0040000000001000ull},
    .dev_nums = {[KT4N_DEV_HDMI] = 2,
                 [KT4N_DEV_DP] = 1,
                 [KT4N_DEV_VGA] = 1,
                 [KT4N_DEV_DPU] = 4,
                 [5] = 4,
                 [KT4N_DEV_VPU] = 1,
                 [KT4N_DEV_AUDIO] = 1,
                 [KT4N_DEV_DMA] = 2,
                 [KT4N_DEV_PMBUS] = 2,
                 [KT4N_DEV_GPU] = 1},
    .zones = jx5w_visible_zones,
    .zone_rows = sizeof(jx5w_visible_zones) / sizeof(jx5w_visible_zones[0]),
    .largebar_warning = true,
    .dma_rsrc = {8, 8, 10},
};

/* jx5 is recognised by its chip type alone. Other chips use the variant in the private data, and
   the jx5w record serves as fallback when that data is absent, for example after a failed
   allocation. */
const struct jx5_chip_data *jx5_data(const kt4n_hal_rec *rec)
{
    if (rec->chip_type == KT4N_CHIP_JX5)
        return &jx5_chip_data_jx5;
    const struct jx5w_priv *priv = rec->chip_priv;
    return priv && priv->variant ? priv->variant : &jx5_chip_data_jx5w;
}

enum pwr_mode { PWR_NORMAL = 0, PWR_SAVE = 1, PWR_PERFORMANCE = 2, PWR_DYNAMIC = 3 };

/* A zero high nibble means that no power mode has been chosen; the low nibble then carries no
   meaning. */
static bool pwr_mode_valid(const struct kt4n_hal_pwr_custom *c) { return (c->pwr_ctrl_mode >> 4) != 0; }
static uint32_t pwr_mode(const struct kt4n_hal_pwr_custom *c) { return c->pwr_ctrl_mode & 0xf; }

/* Zero in a custom field means not set, so a frequency of 0 cannot be requested. */
static uint32_t or_default(uint16_t v, uint32_t def) { return v ? v : def; }

/* ---- GPU start frequency ---- */

uint32_t jx5_requested_gpu_mhz(const struct kt4n_hal_pwr_custom *c)
{
    /* Without a valid mode the custom frequencies are ignored altogether. */
    if (!pwr_mode_valid(c))
        return 1000;
    switch (pwr_mode(c)) {
    case PWR_SAVE:
        return or_default(c->powersave_mode_freq, 200);
    case PWR_PERFORMANCE:
        return or_default(c->performance_mode_freq, 1100);
    case PWR_DYNAMIC:
        return or_default(c->dyn_mode_mode_freq, 1000);
    default:
        return or_default(c->normal_mode_freq, 1000);
    }
}

/* The start frequency from the request, the SLT level, the PLL offsets and
 * the safety limit; *level gets the SLT level. */
static uint32_t choose_gpu_mhz(kt4n_hal_rec *rec, uint32_t *level)
{
    struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    uint32_t f = jx5_requested_gpu_mhz(c);
    /* Low-power frequencies from 1 to 849 are kept; 0 and anything from 850 up become 850. */
    c->lpc_gpu_freq =
        (uint16_t)(c->powersave_mode_freq >= 1 && c->powersave_mode_freq <= 849 ? c->powersave_mode_freq : 850);
    c->lpc_gpu_word = 0;

    uint32_t w = 0;
    /* The level counts only if the fuse word could be read and its valid bit is set. For example
       0x50 has bit 4 set and gives level 0x50 >> 5 = 2. Otherwise the level is reported as 0. */
    bool slt = hal_read_efuse_word(rec, EFUSE_SLT_WORD, &w) == 0 && (w & EFUSE_SLT_VALID);
    uint32_t l = slt ? (w >> EFUSE_SLT_SHIFT) & 7 : 0;
    *level = l;
    /* PLL offsets apply only with firmware communication version 6 or later and the feature
       switched on. */
    bool p = rec->mcufw_comm_version > 5 && rec->pll_off_enable;
    uint32_t offset_limit = (uint32_t)((int64_t)rec->pll_off_base_freq + rec->freq_offset);

    if (slt) {
        /* Level 2 with offsets active switches to the alternative OPP table. The private data is
           checked first because its allocation may have failed. */
        if (p && l == SLT_ALT_OPP_LEVEL && jx5w_priv(rec))
            jx5w_opp_reset(jx5w_priv(rec), true);
        /* A non-zero offset base replaces the table limit. Without it, a request of 1600 MHz at
           level 1 is cut to 1550, while 1000 passes unchanged. */
        uint32_t limit = p && rec->pll_off_base_freq ? offset_limit : GPU_PLL_SLT_TBL[l];
        return f < limit ? f : limit;
    }
    /* Without an SLT level only the fixed safe range holds. */
    if (f > SAFE_GPU_MHZ && !rec->gpu_freq_unlimited) {
        kt4n_vesk_printk(VESK_KERN_ERR "slt[%d] and custom freq[%uM] config more than safty range "
                                       "slt_spec_lvl[0]=[%uM]\npls update custom repeatly!!!!!!!!\n",
                         0, f, SAFE_GPU_MHZ);
        /* The request is not cut to 1350 but falls back to 1000 plus the offset. */
        f = (uint32_t)(1000 + rec->freq_offset);
        if (pwr_mode(c) == PWR_NORMAL || pwr_mode(c) == PWR_DYNAMIC)
            c->normal_mode_freq = c->dyn_mode_mode_freq = c->dyn_freq_max = (uint16_t)f;
    }
    return f;
}

/* The data bus belongs to the MCU firmware in power-save mode: it is only
 * checked, never programmed. */
static void check_mcufw_dbus(kt4n_hal_rec *rec)
{
    struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    uint32_t w = jx5w_sys(rec, JX5W_SYS_DBUS_PLL);
    uint32_t d = 50;
    if (w & JX5W_PLL_BYPASS) {
        JX5W_NOTICE(rec, "dbus is bypass, dbus is 50M\n");
    } else {
        d = jx5w_calc_pll_value(rec, w >> JX5W_PLL_N_SHIFT, (w >> JX5W_PLL_M_SHIFT) & 0x1f,
                                (w >> JX5W_PLL_P_SHIFT) & 0x1f);
        /* Firmware control is accepted only if the decoded rate is above 550 MHz and equals the
           custom power-save value exactly. Any other outcome, bypass included, clears
           lpc_dbus_mode and logs both numbers. */
        if (d > 550 && d == c->powersave_mode_databus_freq) {
            rec->lpc_dbus_mode = 1;
            return;
        }
    }
    rec->lpc_dbus_mode = 0;
    JX5W_ERR(rec, "lpc mcufw is invalid, dbus_reg, dbus_cus=[%u, %u]\n", d, c->powersave_mode_databus_freq);
}

/* ---- hardware start ---- */

int jx5w_soc_hw_init(kt4n_hal_rec *rec)
{
    uint32_t level = 0;
    uint32_t mhz = choose_gpu_mhz(rec, &level);
    rec->gpu_init_freq = mhz;
    /* Word 2 of the feature words carries the SLT level; jx5_set_constants leaves it at 0 until
       this point. */
    rec->chip.gpu_feature.words[2] = level;
    jx5w_soc_setpll(rec, KT4N_PLL_GPU, mhz);

    const struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    /* In power-save mode the data-bus PLL is left as found; the VPU and CBUS clocks are set in
       either case. */
    if (pwr_mode_valid(c) && pwr_mode(c) == PWR_SAVE)
        check_mcufw_dbus(rec);
    else
        jx5w_soc_setpll(rec, KT4N_PLL_DBUS, 900);
    jx5w_soc_setpll(rec, KT4N_PLL_VPU, 650);
    jx5w_soc_setpll(rec, KT4N_PLL_CBUS, 125);
    hal_gpu_init(rec);

    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_HW_INIT2, 1);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_HW_INIT, 0x100);
    (void)jx5w_sys(rec, JX5W_SYS_HW_INIT);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_HW_INIT, 1);
    jx5w_soc_dpu_hw_init(rec);
    /* Writes one window base per GTT window, low word first. With four windows of 64 GiB the bases
       are 0, 64, 128 and 192 GiB, so window 3 gets low word 0 and high word 0x30. With gtt_size
       still 0 no window would be written, so the GTT constants must be in place first. */
    for (uint32_t i = 0; i < rec->chip.gtt_size; i++) {
        uint64_t base = (uint64_t)i * rec->chip.gtt_base;
        jx5w_wr(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_GTT_WIN0 + 2 * i, (uint32_t)base);
        jx5w_wr(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_GTT_WIN0 + 2 * i + 1, (uint32_t)(base >> 32));
    }
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE_CFG, JX5W_PCIE_CFG_CTRL, 0xf0000);
    /* The raw interrupt set-up is optional and starts after a pause of 10 microseconds. */
    if (jx5w_raw_enable) {
        kt4n_vesk_udelay(10);
        jx5w_raw_init(rec);
    }
    return 0;
}

static void jx5w_soc_gpu_init(kt4n_hal_rec *rec)
{
    if (jx5w_axi_lt_info_en) {
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_AXI_LT0, 0x24924924);
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_AXI_LT1, 0x924924);
    }
    jx5w_wr(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_GPU_INIT, 0x02000200);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_GPU_CTRL, 0xf0fe);
    (void)jx5w_sys(rec, JX5W_SYS_GPU_CTRL);
}

/* ---- resume ---- */

#define DDR_WAIT_MS 5000
/* Three readings in a row guard against a status that is only briefly good; one bad reading
   restarts the count. */
#define DDR_GOOD_READS 3

/* Needs the magic value in the low half and at least one of bits 19..16. */
static bool ddrc_reports_init(uint32_t s) { return (s & 0xffff) == JX5W_DDR_MAGIC && (s & 0xf0000); }

/* Waits for three good readings in a row of the DDR status; false on the
 * deadline. */
static bool wait_ddr_ready(kt4n_hal_rec *rec, uint32_t *ddr_stat, uint32_t *ddrc1)
{
    uint64_t deadline = kt4n_vesk_time_jiffies() + kt4n_vesk_msecs_to_jiffies(DDR_WAIT_MS);
    /* The status source is chosen once, before the loop: the DDR controller if it already reports
       an initialisation, the BMC word otherwise. It does not change during the wait. */
    bool from_ddrc = ddrc_reports_init(jx5w_rd(rec, KT4N_HAL_MOD_LPDDR1, JX5W_LPDDR_STATUS));
    int good = 0;
    while (kt4n_vesk_time_before(kt4n_vesk_time_jiffies(), deadline)) {
        bool ok;
        if (from_ddrc) {
            uint32_t s = *ddrc1 = jx5w_rd(rec, KT4N_HAL_MOD_LPDDR1, JX5W_LPDDR_STATUS);
            /* Ready means bit 20 together with the magic value, a stricter test than the one that
               chose the source. */
            ok = (s & (1u << 20)) && (s & 0xffff) == JX5W_DDR_MAGIC;
        } else {
            uint32_t s = 0;
            (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_DDR_STAT, &s);
            *ddr_stat = s;
            /* All ones has to be excluded explicitly, because a failed read would also have bit 2
               set. */
            ok = (s & 4) && s != 0xffffffffu;
        }
        good = ok ? good + 1 : 0;
        if (good >= DDR_GOOD_READS)
            return true;
        /* With 10 ms between readings, success takes at least two sleeps, about 20 ms. */
        kt4n_vesk_usleep_range(10000, 10000);
    }
    JX5W_ERR(rec, "wait_ddr_init_ready fail, ddr_stat: 0x%x, ddrc1_value: 0x%x\n", *ddr_stat, *ddrc1);
    return false;
}

static void dump_resume_state(kt4n_hal_rec *rec)
{
    /* The three BMC values are printed twice, once read directly from the registers and once
       through kt4n_hal_bmc_read32, so that the two paths can be compared. */
    uint32_t b35 = 0, b37 = 0, b55 = 0;
    vesk_pci_cfgspace_dump(rec->pdev, 1);
    JX5W_NOTICE(rec, "[reg] vendor_id: 0x%x, device_id: 0x%x\n", jx5w_rd(rec, KT4N_HAL_MOD_BMC, JX5W_EC_VENDOR),
                jx5w_rd(rec, KT4N_HAL_MOD_BMC, JX5W_EC_DEVICE));
    JX5W_NOTICE(rec, "[reg] pcie_stat: 0x%x, ddr_stat: 0x%x, dbg_reserved_6: 0x%x, ddrc1_value: 0x%x\n",
                jx5w_rd(rec, KT4N_HAL_MOD_BMC, JX5W_BMC_PCIE_STAT), jx5w_rd(rec, KT4N_HAL_MOD_BMC, JX5W_BMC_DDR_STAT),
                jx5w_rd(rec, KT4N_HAL_MOD_BMC, JX5W_BMC_DBG6), jx5w_rd(rec, KT4N_HAL_MOD_LPDDR1, JX5W_LPDDR_STATUS));
    (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_PCIE_STAT, &b35);
    (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_DDR_STAT, &b37);
    (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_DBG6, &b55);
    JX5W_NOTICE(rec, "[vram] pcie_stat: 0x%x, ddr_stat: 0x%x, dbg_reserved_6: 0x%x\n", b35, b37, b55);
}

/* Returns nothing: a timeout is logged and resume carries on. */
static void wait_mcufw_ready(kt4n_hal_rec *rec)
{
    int64_t t0 = kt4n_vesk_ktime_get();
    if (acpi_debug_mask & (1u << 2))
        dump_resume_state(rec);
    uint32_t pcie = 0, ddr = 0, dbg = 0, ddrc1 = 0;
    bool ready = wait_ddr_ready(rec, &ddr, &ddrc1);
    (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_PCIE_STAT, &pcie);
    (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_DDR_STAT, &ddr);
    /* The states are read afresh, since the wait loop updates just the one source it was using. */
    ddrc1 = jx5w_rd(rec, KT4N_HAL_MOD_LPDDR1, JX5W_LPDDR_STATUS);
    /* If the controller does not report an initialisation, the low four bits of the debug word are
       set to 1 and the word is read back for the log line. */
    if (!ddrc_reports_init(ddrc1)) {
        (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_DBG6, &dbg);
        (void)kt4n_hal_bmc_write32(rec->dev, JX5W_BMC_DBG6, (dbg & ~0xfu) | 1);
        (void)kt4n_hal_bmc_read32(rec->dev, JX5W_BMC_DBG6, &dbg);
    }
    /* This half second is spent after success and after a timeout alike. */
    kt4n_vesk_usleep_range(500000, 500000);
    JX5W_NOTICE(rec,
                "wait mcufw init ready %s. wait time: %d us, pcie_stat: 0x%x, ddr_stat: 0x%x, dbg_reserved_6: 0x%x, "
                "ddrc1_value: 0x%x\n",
                ready ? "done" : "timeout", (int)kt4n_vesk_ktime_to_us(kt4n_vesk_ktime_sub(kt4n_vesk_ktime_get(), t0)),
                pcie, ddr, dbg, ddrc1);
}

/* wait selects whether the firmware wait comes first. The clocks, windows and display set-up are
   then programmed again, and the result is that of the final register access check. */
int jx5w_soc_resume(kt4n_hal_rec *rec, bool wait)
{
    if (wait)
        wait_mcufw_ready(rec);
    hal_mcufw_status_check(rec);
    jx5w_soc_hw_init(rec);
    kt4n_vesk_usleep_range(10000, 11000);
    return hal_check_reg_accessiable(rec);
}

/* The glue resumes a jx5w after its firmware has been powered. */
static int jx5w_soc_pm_resume(kt4n_hal_rec *rec) { return jx5w_soc_resume(rec, true); }

/* ---- VRAM ---- */

void jx5w_set_vram_total_size_default(struct kt4n_hal_chip *chip)
{
    /* These sizes equal the 4 GiB and 8 GiB rows of the jx5w zone table, apart from the reserved
       size, which comes from a module parameter. */
    chip->vram_reserved_size = hal_get_modparam_vram_reserved_size();
    chip->mixed_mem_size = 0x3200000;
    chip->dpu_mem_size = 0x40000000;
    chip->vpu_mem_size = 0x20000000;
    chip->apu_mem_size = 0x20000000;
}

static void set_visible_zones(struct vesk_device *dev, struct kt4n_hal_chip *chip, uint64_t visible_size,
                              const struct jx5_chip_data *d, const char *module)
{
    /* The match must be exact. A size without a row logs an error and keeps the zone sizes already
       in the chip block, so defaults have to be set beforehand. */
    for (size_t i = 0; i < d->zone_rows; i++) {
        const struct jx5_visible_zones *z = &d->zones[i];
        if (z->visible != visible_size)
            continue;
        chip->vram_reserved_size = hal_get_modparam_vram_reserved_size();
        chip->mixed_mem_size = z->mixed;
        chip->dpu_mem_size = z->dpu;
        chip->vpu_mem_size = z->vpu;
        chip->apu_mem_size = z->apu;
        return;
    }
    HAL_ERR(dev, module, "vram use default total size, 0x%llx\n", (unsigned long long)visible_size);
}

void jx5w_set_vram_visable_total_size(struct vesk_device *dev, struct kt4n_hal_chip *chip, uint64_t visible_size)
{
    /* Uses the jx5w rows whatever the variant, which is how the PAL record works without zones of
       its own. */
    set_visible_zones(dev, chip, visible_size, &jx5_chip_data_jx5w, JX5W_COMMON_MODULE);
}

int jx5w_soc_get_memsize(kt4n_hal_rec *rec)
{
    /* Units times unit size: two units of 4 GB give 8. If either value is 0 the product is 0,
       which the caller treats as invalid. */
    return (int)(hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB) *
                 hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS));
}

int jx5w_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    struct kt4n_hal_chip *c = &rec->chip;
    const struct jx5_chip_data *d = jx5_data(rec);
    int gib = rec->chip.ops.get_memsize ? rec->chip.ops.get_memsize(rec) : 0;
    /* A size the board tables cannot give (none, or one that does not fit
     * the address space) leaves the BAR's own size. */
    if (gib <= 0 || gib > 1024) {
        HAL_ERR(dev, d->module, "invalid memsize %d GiB, vram total from bar len\n", gib);
        c->vram_total_size = rec->vram_bar_len;
    } else {
        c->vram_total_size = (uint64_t)gib << 30;
    }
    /* Invisible memory is the part of VRAM beyond the BAR. When the total was taken from the BAR
       length the two are equal and there is none. */
    c->has_inv_mem = c->vram_total_size > rec->vram_bar_len;
    set_visible_zones(dev, c, c->has_inv_mem ? rec->vram_bar_len : c->vram_total_size, d,
                      d == &jx5_chip_data_jx5w ? JX5W_COMMON_MODULE : d->module);
    if (!c->has_inv_mem) {
        if (d->largebar_warning)
            HAL_WARN(dev, d->module,
                     "Warning:current hwinfo is Largebar mode,not a mass-shipped configuration, and may not be able "
                     "to reproduced some issues :hw_memsize [0x%llx] bar_len [0x%llx], Please change to Smallbar mode "
                     "through hwinfo SW_MEM_BAR_SIZE used by ota_upgrade_tool.\n",
                     (unsigned long long)c->vram_total_size, (unsigned long long)rec->vram_bar_len);
        return 0;
    }
    uint64_t inv = c->vram_total_size - rec->vram_bar_len;
    /* 2 GiB behind a 256 MiB BAR leaves exactly 0x70000000 and takes this branch: 896 MiB for the
       DPU and 480 MiB each for VPU and APU. Behind a 512 MiB BAR it leaves 0x60000000, which gives
       the DPU 256 MiB and the others nothing. A smaller rest keeps the previous sizes and logs an
       error. */
    if (inv >= 0x70000000) {
        c->inv_dpu_mem_size = 0x38000000;
        c->inv_vpu_mem_size = c->inv_apu_mem_size = 0x1e000000;
    } else if (inv >= 0x60000000) {
        c->inv_dpu_mem_size = 0x10000000;
        c->inv_vpu_mem_size = c->inv_apu_mem_size = 0;
    } else {
        HAL_ERR(dev, d->module, "invalid inv total size, 0x%llx\n", (unsigned long long)inv);
    }
    if (!d->largebar_warning)
        HAL_WARN(dev, d->module, "HAS INVISIBLE MEM 0x%llx 0x%llx\n", (unsigned long long)c->vram_total_size,
                 (unsigned long long)rec->vram_bar_len);
    return 0;
}

int jx5w_soc_init_reserved_vram(kt4n_hal_rec *rec)
{
    uint64_t start = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    /* The 4 MiB window starts 10 MiB into the BAR, and the hwinfo window below lies inside it, so
       the same memory is mapped twice. Both mappings are uncached. */
    void *mcu = kt4n_vesk_ioremap_nocache(start + 0xa00000, 0x400000);
    rec->mcu_reserved_vram = (uint64_t)(uintptr_t)mcu;
    rec->hwinfo_vram = kt4n_vesk_ioremap_nocache(start + 0xcfe000, 0x5000);
    /* A failed mapping leaves 0 or NULL in its field while the function still returns 0, so users
       of either pointer must check it. */
    if (!mcu || !rec->hwinfo_vram)
        JX5W_ERR(rec, "## Error: mcu_reserved_vram or hwinfo_vram is NULL\n");
    return 0;
}

static uint64_t jx5w_soc_get_bar2_size(kt4n_hal_rec *rec)
{
    uint32_t k = jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_BAR2_SIZE);
    if (k > 6) {
        JX5W_ERR(rec, "index:%d ", (int)k);
        return 0;
    }
    /* Code 3 gives 2 GiB. Code 6 gives 0 without a log line. */
    return k == 6 ? 0 : 0x10000000ull << k;
}

/* ---- GTT ---- */

uint64_t jx5w_soc_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t p)
{
    if (!rec)
        return 0;
    uint64_t s = rec->chip.gtt_base;
    /* The window number goes to bit 36 and up, and the offset within the window stays below. With
       64 GiB windows, 0x1000002000 is offset 0x2000 in window 1 and becomes 0x2000002000. A zero
       gtt_base would mean a division by zero, so the address is then simply added to the device
       base. */
    return rec->chip.gtt_dev_base + (s ? p % s + ((p / s) << 36) : p);
}

uint64_t jx5w_soc_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t a)
{
    if (!rec)
        return 0;
    /* Reverses the conversion above: 0x2000002000 has 2 in bits 37..36, so one gtt_base is added
       to 0x2000, giving 0x1000002000. For window 3 those bits are 0 and bit 38 is set; the factor
       wraps to minus one and the sum still comes out as 0x3000000000. */
    return (a & ~(3ull << 36)) + rec->chip.gtt_base * (((a >> 36) & 3) - 1);
}

static bool jx5w_soc_is_gtt_mem(kt4n_hal_rec *rec, uint64_t a)
{
    /* Tests the CPU-side address, not the device address: with four windows of 64 GiB anything
       below 256 GiB counts. */
    return a < (uint64_t)rec->chip.gtt_size * rec->chip.gtt_base;
}

/* ---- PCIe queries ---- */

static uint32_t jx5w_soc_pcie_dma_is_enable(kt4n_hal_rec *rec)
{
    return jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_DMA_EN);
}

static uint64_t jx5w_soc_get_vram_pcie_base(kt4n_hal_rec *rec)
{
    /* Both halves are separate register reads, and the high one is widened to 64 bits before the
       shift. */
    return (uint64_t)jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_VRAM_BASE_HI) << 32 |
           jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_VRAM_BASE_LO);
}

static int jx5w_pcie_speed_max_cap(kt4n_hal_rec *rec)
{
    return (int)(jx5w_rd(rec, KT4N_HAL_MOD_PCIE_CFG, JX5W_PCIE_CFG_SPEED) & 0xf);
}

/* ---- quick DDR test ---- */

#define DDR_TEST_WORD 0x55aa55aau
#define DDR_TEST_BASE 0x4000000u
#define DDR_TEST_WORDS 256u
/* One byte past the last test word: 128 MiB plus 1024 bytes, or 0x8000400. */
#define DDR_TEST_END (2u * DDR_TEST_BASE + 4u * DDR_TEST_WORDS)

/* True only when the first read matches; up to ten reads. */
static bool ddr_read_muti(kt4n_hal_rec *rec, uint8_t *addr)
{
    for (int i = 0; i < 10; i++) {
        uint32_t v = kt4n_vesk_ioread32(addr);
        /* The further reads only show in the log whether the word settles later; a match on a
           later read still fails the test. */
        if (v == DDR_TEST_WORD)
            return i == 0;
        JX5W_LOG(jx5_is_jx5(rec) ? VESK_LOG_ERR : VESK_LOG_WARNING, rec, jx5_data(rec)->module,
                 "ddr addr [%p], should:0x%x mismatch:0x%x, read times:%d", (void *)addr, DDR_TEST_WORD, v, i + 1);
    }
    return false;
}

/* Writes 256 words at 64 MiB and 256 at 128 MiB and checks each right after writing. The old
   contents are not restored, so nothing may be using those ranges. Returns 1 on success and 0 on
   failure, including a failed mapping. */
int jx5w_soc_quick_test_run(kt4n_hal_rec *rec)
{
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    /* The test words reach past 128 MiB: a smaller BAR fails the test
     * instead of writing beyond the mapping. */
    uint8_t *base =
        len >= DDR_TEST_END ? kt4n_vesk_ioremap_nocache(kt4n_vesk_pci_resource_start(rec->pdev, 2), len) : NULL;
    if (!base) {
        JX5W_ERR(rec, "ddr_base is NULL!");
        return 0;
    }
    for (uint32_t k = 0; k < DDR_TEST_WORDS; k++)
        for (uint32_t half = 1; half <= 2; half++) {
            uint8_t *w = base + half * DDR_TEST_BASE + 4u * k;
            kt4n_vesk_iowrite32(DDR_TEST_WORD, w);
            if (!ddr_read_muti(rec, w)) {
                if (jx5_is_jx5(rec))
                    JX5W_ERR(rec, "ddr test failed!");
                else
                    JX5W_WARN(rec, "ddr test mismatch!");
                /* Each exit after the mapping succeeds has to unmap it; the test stops at the
                   first bad word. */
                kt4n_vesk_iounmap(base);
                return 0;
            }
        }
    if (jx5_is_jx5(rec))
        JX5W_NOTICE(rec, "ddr test pass!");
    kt4n_vesk_iounmap(base);
    return 1;
}

/* The hook has no result, so a failure shows only in the log. */
void jx5w_soc_quick_test(kt4n_hal_rec *rec) { (void)jx5w_soc_quick_test_run(rec); }

/* ---- private data, chip init and teardown ---- */

void jx5w_priv_init(kt4n_hal_rec *rec) { jx5w_priv_init_variant(rec, &jx5_chip_data_jx5w); }

/* Stores the new pointer even when it is NULL, so a failed allocation leaves chip_priv empty and
   jx5_data on its fallback. The OPP state is reset to the normal table before the variant is
   recorded. */
void jx5w_priv_init_variant(kt4n_hal_rec *rec, const struct jx5_chip_data *variant)
{
    struct jx5w_priv *priv = kt4n_vesk_kzalloc_kernel(sizeof(*priv));
    rec->chip_priv = priv;
    if (!priv) {
        HAL_ERR(rec->dev, JX5W_COMMON_MODULE, "null pointer, jx5w_priv_init fail !!! \n");
        return;
    }
    jx5w_opp_reset(priv, false);
    priv->variant = variant;
}

void jx5w_priv_free(kt4n_hal_rec *rec)
{
    struct jx5w_priv *priv = jx5w_priv(rec);
    if (!priv)
        return;
    /* The mutex is released first because its pointer lives in the block freed next. */
    if (priv->raw_mutex)
        kt4n_vesk_mutex_free(priv->raw_mutex);
    kt4n_vesk_kfree(priv);
    rec->chip_priv = NULL; /* a second teardown must not free it again */
}

static void set_dev_nums(struct kt4n_hal_chip *c, const struct jx5_chip_data *d)
{
    /* b is the number of pipes of all cores but the first. With two cores and four pipes, b is 4
       and null_share is 8: DPU becomes 4 + 4 = 8 and VKMS 4, or 8 and 8 with the null display. The
       counts are stored in 8 bits, so the products must stay below 256. */
    uint8_t b = (uint8_t)((gpu_core_num - 1) * nulldisplay_drm_pipe_num);
    uint8_t null_share = (uint8_t)(b + nulldisplay_drm_pipe_num);
    kt4n_vesk_memcpy(c->dev_nums, d->dev_nums, sizeof(c->dev_nums));
    c->dev_nums[KT4N_DEV_DPU] = gpu_nulldisplay ? null_share : (uint8_t)(b + d->dev_nums[KT4N_DEV_DPU]);
    c->dev_nums[KT4N_DEV_VKMS] = gpu_nulldisplay ? null_share : b;
    /* One DRM device per GPU core, replacing whatever the record holds. */
    c->dev_nums[KT4N_DEV_DRM] = (uint8_t)gpu_core_num;
}

/* Fills the data fields and leaves the hooks alone. The chip block is not cleared, so fields that
   may hold old values are zeroed one by one. */
void jx5_set_constants(kt4n_hal_rec *rec, const struct jx5_chip_data *d)
{
    struct kt4n_hal_chip *c = &rec->chip;
    jx5w_set_vram_total_size_default(c);
    /* Remains 0 until init_vram_total_size has run. */
    c->vram_total_size = 0;
    c->reg_bar = 0;
    c->vram_bar = 2;
    c->sys_reg_offset = d->sys_reg_offset;
    c->vram_dev_base = d->vram_dev_base;
    c->irq_count = 84;
    c->has_inv_mem = 0;
    c->gtt_dev_base = d->gtt_dev_base;
    c->is_sharing_gpu_heap = 1;
    c->gtt_need_falling_back = d->gtt_need_falling_back;
    c->chip_name = d->chip_name;
    c->chip_alias = d->chip_alias;
    c->is_low_power_chip = d->is_low_power_chip;
    c->support_idle_feature = 1;
    c->pcie_fixup_pre = 0;
    set_dev_nums(c, d);
    c->gpu_feature.words[0] = d->gpu_feature[0];
    c->gpu_feature.words[1] = d->gpu_feature[1];
    c->gpu_feature.words[2] = 0;
    rec->dyn_freq_enable = (uint8_t)is_enable_dyn_freq;
    rec->htemp_monitor_support = 1;
}

/* The chip's GTT window constants, set last. */
void jx5_set_gtt(kt4n_hal_rec *rec, const struct jx5_chip_data *d)
{
    /* gtt_size is a number of windows and gtt_base the size of each one, as the loop in
       jx5w_soc_hw_init uses them. */
    struct kt4n_hal_chip *c = &rec->chip;
    c->has_gtt_mem = d->has_gtt_mem;
    c->has_limited_gtt_mem = 0;
    c->gtt_base = d->gtt_base;
    c->gtt_size = d->gtt_size;
    c->gtt_support = d->gtt_support;
    c->smmu_support = 0;
    c->support_dmar = 0;
}

void jx5_soc_dma_rsrc_init(kt4n_hal_rec *rec)
{
    if (!rec)
        return;
    for (int i = 0; i < 3; i++)
        rec->dma_rsrc_counts[i] = jx5_data(rec)->dma_rsrc[i];
}

/* On false the caller must return at once: filling further fields would undo the emptied state. */
bool jx5_alloc_locks_or_abandon(kt4n_hal_rec *rec)
{
    if (jx6_alloc_locks(rec))
        return true;
    /* Without its locks the chip cannot run: the chip block is emptied so
     * every later bring-up step meets empty hooks and fails. */
    JX5W_ERR(rec, "device lock alloc failed, chip init abandoned\n");
    kt4n_vesk_memset(&rec->chip, 0, sizeof(rec->chip));
    return false;
}

void jx5_free_locks(kt4n_hal_rec *rec)
{
    /* Each lock is tested and then set to NULL, so this also works after a partial allocation or a
       second call. */
    if (rec->mutex)
        kt4n_vesk_mutex_free(rec->mutex);
    if (rec->lock)
        kt4n_vesk_spinlock_free(rec->lock);
    rec->mutex = NULL;
    rec->lock = NULL;
}

static void fill_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    ops->get_vram_pcie_base = jx5w_soc_get_vram_pcie_base;
    ops->hw_init = jx5w_soc_hw_init;
    ops->quick_test = jx5w_soc_quick_test;
    ops->gpu_init = jx5w_soc_gpu_init;
    ops->pm_resume = jx5w_soc_pm_resume;
    ops->getpll = jx5w_soc_getpll;
    ops->setpll = jx5w_soc_setpll;
    ops->set_audio_pll = jx5w_soc_set_audio_pll;
    ops->is_pll_maped = jx5w_is_pll_maped;
    ops->show_pll = jx5w_soc_show_pll;
    ops->set_pll_by_name = jx5w_soc_set_pll_by_name;
    ops->get_opp_tbl_size = jx5w_soc_get_opp_tbl_size;
    ops->get_freq_offset = jx5w_soc_get_freq_offset;
    ops->get_opp_tbl = jx5w_soc_get_opp_tbl;
    ops->get_gpu_freqinfo = jx5w_get_gpu_freqinfo;
    ops->init_vram_total_size = jx5w_init_vram_total_size;
    ops->get_memsize = jx5w_soc_get_memsize;
    ops->get_bar2_size = jx5w_soc_get_bar2_size;
    ops->pcie_dma_is_enable = jx5w_soc_pcie_dma_is_enable;
    ops->get_gtt_dev_addr = jx5w_soc_get_gtt_dev_addr;
    ops->get_cpu_paddr_by_gtt_paddr = jx5w_soc_get_cpu_paddr_by_gtt_paddr;
    ops->is_gtt_mem = jx5w_soc_is_gtt_mem;
    ops->init_reserved_vram = jx5w_soc_init_reserved_vram;
    ops->deinit_reserved_vram = jx6_soc_deinit_reserved_vram; /* the same two windows */
    ops->pcie_speed_max_cap = jx5w_pcie_speed_max_cap;
    ops->mask_interrupt = jx5w_soc_mask_interrupt;
    ops->irq_handler = jx5w_soc_irq_handler;
    ops->enable_msi_mode = jx5w_soc_enable_msi_mode;
    ops->irq_init = jx5w_soc_irq_init;
    ops->check_pcie_irq_response = jx5w_soc_check_pcie_irq_response;
    ops->irq_free = jx5w_soc_irq_free;
    ops->get_gpu_irq = jx5w_soc_get_gpu_irq;
    ops->find_chip_irq = jx5w_soc_find_chip_irq;
    ops->common_device_register = jx5w_soc_common_device_register;
    ops->common_device_unregister = jx5w_soc_common_device_unregister;
    ops->get_chip_temperature = jx5_temp_read;
    ops->prj_is_disable_update_vol = jx5w_prj_is_disable_update_vol;
    ops->tempctl_params_init = jx5_tempctl_pid_params_init;
    ops->ovheat_handler = jx5_ovheat_handler;
    ops->old_custom_bin_compatible = jx5_old_custom_bin_compatible;
    ops->mcufw_comm_irq_trigger = jx5w_mcufw_comm_irq_trigger;
    ops->pdp_sys_reset = jx5w_soc_pdp_sys_reset;
    ops->pdp_video_set = jx5w_soc_pdp_video_set;
    ops->pdp_video_set_noclock = jx5w_soc_pdp_video_set_noclock;
    ops->subpdp_video_set = jx5w_soc_subpdp_video_set;
    ops->pdp_restore_default_cfg = jx5w_soc_pdp_restore_default_cfg;
    /* Runs last, so its choice wins for any hook that is also assigned above. */
    jx5w_fill_board_hooks(rec);
}

void jx5w_soc_chip_init(kt4n_hal_rec *rec)
{
    const struct jx5_chip_data *d = &jx5_chip_data_jx5w;
    jx5_set_constants(rec, d);
    fill_hooks(rec);
    /* Hooks and constants are filled before this step, so a failure wipes them together and the
       half-built chip cannot be used. */
    if (!jx5_alloc_locks_or_abandon(rec))
        return;
    /* If this allocation fails, init still continues, which is why other code tests the private
       data before using it. */
    jx5w_priv_init(rec);
    if (jx5w_raw_enable) {
        rec->chip.ops.sync_raw_intr = jx5w_sync_raw_intr;
        rec->chip.ops.set_gpu_raw_base = jx5w_set_gpu_raw_base;
    }
    jx5_set_gtt(rec, d);
    rec->chip.ops.dma_rsrc_init = jx5_soc_dma_rsrc_init;
}

void jx5w_soc_chip_deinit(kt4n_hal_rec *rec)
{
    /* The private data with its own mutex goes first and the device locks last. Both helpers cope
       with missing pointers, so this may follow an abandoned init. */
    jx5w_priv_free(rec);
    jx5_free_locks(rec);
}
