/* jx5 clocks: nine PLLs on the jx5w configuration table. The GPU ramps
 * through the table one row per step, alternating its two PLLs; which one
 * runs is read from the device's own selector register, so devices never
 * share it. CPU, CBUS and VPU divide the data-bus PLL. */
#include "jx5w_soc.h"

/* Reads and programs the jx5 PLLs through the system registers and offers these functions to the
   HAL as chip hooks. A module number is mapped to a PLL id by pll_of_module, and the id selects a
   path: the GPU ramp, the combined data-bus and divider write for the VPU, one divider field for
   CPU or CBUS, the fixed LVDS settings, or the generic table look-up. Readback decodes the live
   registers, so no frequency is cached here. The data bus has to be set before the CPU and CBUS
   dividers, which are computed from its current rate. */
#define SYS_PLL_LOCK 2
#define SYS_GPU_A 3
#define SYS_GPU_B 4
#define SYS_DBUS 5
#define SYS_DIVS 6 /* CPU bits 4..0, CBUS 9..5, VPU 14..10 */
#define SYS_LVDS_PLL 7
#define SYS_LVDS_DIV 8
#define SYS_AUDIO0 9
#define SYS_AUDIO1 10
#define SYS_GPU_SEL 14
#define LVDS_LOCK_BIT 28
#define AUDIO_LOCK_BIT 27
#define AUDIO_PLL_MODULE 7
#define LOCK_READS 1000
#define JX5_FREQ_OFFSET 300 /* the GPU runs 300 MHz above its PLL */
#define GPU_RAMP_BASE_MHZ 350

/* The ids index jx5_soc_pll_ctx and jx5_soc_pllname, so their order must match both tables. LVDS
   has the same value as PLL_COUNT, one past the last PLL row, and must be handled before get_pll
   is called. */
enum jx5_pll_id { GPU_A, GPU_B, DATABUS, CPU, DDR_0_1, DDR_2_3, APU, CBUS, VPU, PLL_COUNT, NO_PLL = -1, LVDS = 9 };

/* lock_bit is a bit number in SYS_PLL_LOCK. CPU, CBUS and VPU carry 0 there because they are
   dividers and are not polled for lock. */
struct jx5_pll {
    uint32_t id, ref_mhz, reg, nominal_mhz, lock_bit;
};
/* clang-format off */
static const struct jx5_pll jx5_soc_pll_ctx[PLL_COUNT] = {
    {GPU_A, 50, SYS_GPU_A, 1000, 31}, {GPU_B, 50, SYS_GPU_B, 1000, 30}, {DATABUS, 50, SYS_DBUS, 900, 29},
    {CPU, 50, SYS_DIVS, 500, 0},      {DDR_0_1, 50, 12, 525, 25},       {DDR_2_3, 50, 11, 525, 26},
    {APU, 50, 13, 300, 24},           {CBUS, 50, SYS_DIVS, 250, 0},     {VPU, 50, SYS_DIVS, 600, 0},
};
/* clang-format on */
static const char *const jx5_soc_pllname[] = {"GPU_A", "GPU_B", "DATABUS", "CPU",  "DDR_0_1", "DDR_2_3",
                                              "APU",   "CBUS",  "VPU",     "LVDS", "NULL"};
/* Signed, because NO_PLL is -1. A module left out of this list would read as 0, which is GPU_A, so
   each new module needs an explicit entry. DPU and APU share one PLL: setting either moves both. */
static const int8_t pll_of_module[KT4N_PLL_COUNT] = {
    [KT4N_PLL_CPU] = CPU,   [KT4N_PLL_VPU] = VPU,    [KT4N_PLL_GPU] = GPU_A,       [KT4N_PLL_DBUS] = DATABUS,
    [KT4N_PLL_APU] = APU,   [KT4N_PLL_DPU] = APU,    [KT4N_PLL_DDR_0_1] = DDR_0_1, [KT4N_PLL_DDR_2_3] = DDR_2_3,
    [KT4N_PLL_CBUS] = CBUS, [KT4N_PLL_VGA] = NO_PLL, [KT4N_PLL_LVDS] = LVDS,
};
static const uint8_t div_shift[PLL_COUNT] = {[CPU] = 0, [CBUS] = 5, [VPU] = 10};

/* Runs from 500 to 1500 MHz in 50 MHz steps. Row 0 must stay the lowest, since
   jx5_get_gpu_freqinfo takes it as the default of mode 3. */
static const struct jx5w_opp jx5_opptable[JX5W_OPP_ROWS] = {
    {770000, 500000000},  {770000, 550000000},  {770000, 600000000},  {770000, 650000000},  {780000, 700000000},
    {780000, 750000000},  {780000, 800000000},  {780000, 850000000},  {780000, 900000000},  {780000, 950000000},
    {780000, 1000000000}, {800000, 1050000000}, {800000, 1100000000}, {830000, 1150000000}, {830000, 1200000000},
    {850000, 1250000000}, {850000, 1300000000}, {900000, 1350000000}, {900000, 1400000000}, {920000, 1450000000},
    {920000, 1500000000},
};

static uint32_t get_pll(kt4n_hal_rec *rec, int id)
{
    /* Either GPU id resolves to the PLL now running: selector bit 0 is used directly as the id,
       which works because GPU_A is 0 and GPU_B is 1. */
    if (id == GPU_A || id == GPU_B)
        id = (int)(jx5w_sys(rec, SYS_GPU_SEL) & 1);
    const struct jx5_pll *pll = &jx5_soc_pll_ctx[id];
    /* The three divided clocks take N and M from the data-bus word and their own P from a 5-bit
       field of SYS_DIVS. With the data bus in bypass they report the reference too, whatever their
       divider holds. */
    uint32_t w = jx5w_sys(rec, id == CPU || id == CBUS || id == VPU ? SYS_DBUS : pll->reg);
    if (w & JX5W_PLL_BYPASS)
        return JX5W_PLL_REF_MHZ;
    uint32_t p = id == CPU || id == CBUS || id == VPU ? (jx5w_sys(rec, SYS_DIVS) >> div_shift[id]) & 0x1f
                                                      : (w >> JX5W_PLL_P_SHIFT) & 0x1f;
    return jx5w_pll_formula(w >> JX5W_PLL_N_SHIFT, (w >> JX5W_PLL_M_SHIFT) & 0x1f, p);
}

/* Polls without sleeping, so the wait is bounded by 1000 register reads and not by a set time. */
static int pll_lock_rdy(kt4n_hal_rec *rec, uint32_t bit)
{
    for (int i = 0; i < LOCK_READS; i++)
        if (jx5w_sys(rec, SYS_PLL_LOCK) & (1u << bit))
            return 1;
    return 0;
}

static void enable_pll(kt4n_hal_rec *rec, uint32_t reg)
{
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, jx5w_sys(rec, reg) & ~JX5W_PLL_BYPASS);
}

/* Rows outside the table are refused rather than read past its end. */
static bool set_pll_reg(kt4n_hal_rec *rec, uint32_t reg, int k)
{
    if (k < 0 || k >= JX5W_PLLCFG_ROWS) {
        JX5W_ERR(rec, "param error addr=0x%x index[%d]\n", reg, k);
        return false;
    }
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, jx5w_pllcfg_word(jx5w_sys(rec, reg), k));
    return true;
}

/* Returns 1 when the PLL already runs at mhz or has locked on the new row, 0 otherwise. */
static int set_currency_pll(kt4n_hal_rec *rec, int id, uint32_t mhz)
{
    const struct jx5_pll *pll = &jx5_soc_pll_ctx[id];
    if (get_pll(rec, id) == mhz)
        return 1;
    /* The order matters: a refused row writes nothing and skips the lock poll, and bypass is
       cleared only after lock, so the output does not switch to an unlocked PLL. */
    if (!set_pll_reg(rec, pll->reg, jx5w_pllcfg_index((int32_t)mhz)) || !pll_lock_rdy(rec, pll->lock_bit))
        return 0;
    enable_pll(rec, pll->reg);
    return 1;
}

/* The ramp is bounded by the table: a target past its last row stops at
 * the last row instead of stepping on. */
static int set_gpu_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    if (hal_pwr_debug_level() > 2)
        JX5W_NOTICE(rec, "target_freq:%dM\n", (int)mhz);
    /* One table row per 25 MHz above the base: 1000 MHz gives (1000 - 350) / 25 = 26 steps, rows 0
       to 25. A target below 375 gives no step and returns 1 with the clock unchanged. */
    int32_t steps = ((int32_t)mhz - GPU_RAMP_BASE_MHZ) / 25;
    if (steps > JX5W_PLLCFG_ROWS) {
        JX5W_ERR(rec, "gpu target %uM beyond the pll table, stopping at its last row\n", mhz);
        steps = JX5W_PLLCFG_ROWS;
    }
    for (int32_t k = 0; k < steps; k++) {
        /* The selector is read again on each step because the previous step flipped it. The PLL
           being programmed is thus the idle one, and the GPU keeps its clock meanwhile. */
        bool b_running = jx5w_sys(rec, SYS_GPU_SEL) & 1;
        const struct jx5_pll *next = &jx5_soc_pll_ctx[b_running ? GPU_A : GPU_B];
        (void)set_pll_reg(rec, next->reg, k);
        /* Giving up here leaves the selector alone, so the GPU stays on the PLL of the last good
           step. */
        if (!pll_lock_rdy(rec, next->lock_bit)) {
            JX5W_ERR(rec, "%s pll lock fail\n", b_running ? "gpu_a" : "gpu_b");
            return 0;
        }
        enable_pll(rec, next->reg);
        uint32_t sel = jx5w_sys(rec, SYS_GPU_SEL);
        /* Moves the GPU over by changing bit 0 alone; this must come after lock and bypass
           release. */
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_GPU_SEL, b_running ? sel & ~1u : sel | 1u);
        if (hal_pwr_debug_level() > 3)
            JX5W_NOTICE(rec, "JX5_%s target freq is %d\n", jx5_soc_pllname[next->id], (int)mhz);
    }
    return 1;
}

/* Picks one of two fixed settings, split at 500 MHz, instead of computing one. It rewrites the
   data-bus PLL and all three dividers, so CPU and CBUS are affected as well. */
static void set_vpu_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    if (get_pll(rec, VPU) == mhz)
        return;
    bool low = mhz <= 500;
    uint32_t dbus = (jx5w_sys(rec, SYS_DBUS) & JX5W_PLL_KEEP) | (low ? 0x14042000u : 0x24044000u);
    /* By the SYS_DIVS layout, 0x882 holds CPU 2, CBUS 4, VPU 2, and 0xd04 holds CPU 4, CBUS 8, VPU
       3. */
    uint32_t divs = (jx5w_sys(rec, SYS_DIVS) & ~0x7fffu) | (low ? 0x882u : 0xd04u);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DBUS, dbus);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DIVS, divs);
}

static void set_div(kt4n_hal_rec *rec, int id, uint32_t p)
{
    uint32_t divs = jx5w_sys(rec, SYS_DIVS);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DIVS, (divs & ~(0x1fu << div_shift[id])) | (p & 0x1f) << div_shift[id]);
}

static void set_lvds_pll(kt4n_hal_rec *rec, uint32_t khz)
{
    (void)jx5w_sys(rec, SYS_LVDS_PLL);
    (void)jx5w_sys(rec, SYS_LVDS_DIV);
    /* khz is in kHz, unlike the other setters. Only these two rates have settings; another value
       writes nothing and just goes on to the lock check. */
    if (khz == 72400) {
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_LVDS_DIV, 0x33333305);
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_LVDS_PLL, 0x02404348);
    } else if (khz == 148500) {
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_LVDS_DIV, 0x59999902);
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_LVDS_PLL, 0x01d04348);
    }
    uint32_t v = 0;
    /* Sleeps before each of four lock reads, so at least 1 ms passes after the write. Failure is
       only logged. */
    for (int i = 0; i < 4; i++) {
        kt4n_vesk_usleep_range(1000, 5000);
        v = jx5w_sys(rec, SYS_PLL_LOCK);
        if (v & (1u << LVDS_LOCK_BIT))
            return;
    }
    JX5W_WARN(rec, "check pll3 unlock! lock staus %#x\n", v);
}

static int pll_searchmodule(kt4n_hal_rec *rec, uint32_t module)
{
    int id = module < KT4N_PLL_COUNT ? pll_of_module[module] : NO_PLL;
    if (id == NO_PLL)
        JX5W_WARN(rec, "invalid dev_module:%d %s()\n", (int)module, __func__);
    return id;
}

static int jx5_soc_getpll(kt4n_hal_rec *rec, uint32_t module)
{
    int id = pll_searchmodule(rec, module);
    if (id == NO_PLL)
        return (int)0xffffffffu;
    if (id == LVDS) {
        uint32_t f = jx5w_sys(rec, SYS_LVDS_PLL), a = jx5w_sys(rec, SYS_LVDS_DIV);
        /* With the 72400 kHz words, f >> 20 is 36 and g is 1 * 5 * 5 = 25, so the result is 36 *
           50 / 25 = 72 MHz, the fraction being dropped. A zero g returns 0 instead of dividing by
           it. */
        uint32_t g = ((f >> 14) & 0x3f) * (a & 0x7f) * 5;
        return g ? (int)((f >> 20) * 50 / g) : 0;
    }
    uint32_t mhz = get_pll(rec, id);
    return (int)(module == KT4N_PLL_GPU ? mhz + JX5_FREQ_OFFSET : mhz);
}

void jx5_soc_setpll(kt4n_hal_rec *rec, uint32_t module, uint32_t value)
{
    int id = module < KT4N_PLL_COUNT ? pll_of_module[module] : NO_PLL;
    switch (id) {
    case GPU_A:
        (void)set_gpu_pll(rec, value);
        break;
    case VPU:
        set_vpu_pll(rec, value);
        break;
    case CPU:
        /* The requested value is ignored for CPU and CBUS. Integer division sets the divider: an
           1800 MHz data bus gives 3 here and 7 for CBUS. */
        set_div(rec, CPU, get_pll(rec, DATABUS) / 500); /* CPU follows the data bus */
        break;
    case CBUS:
        set_div(rec, CBUS, get_pll(rec, DATABUS) / 250);
        break;
    case LVDS:
        set_lvds_pll(rec, value);
        break;
    case NO_PLL:
        break;
    default:
        (void)set_currency_pll(rec, id, value);
        break;
    }
}

static int jx5_soc_set_audio_pll(kt4n_hal_rec *rec, uint32_t module, uint32_t a, uint32_t b)
{
    if (module != AUDIO_PLL_MODULE)
        return 0;
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_AUDIO0, a);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_AUDIO1, b);
    /* Waits up to 100 sleeps of 1 ms. The function returns 0 with or without lock, so the caller
       cannot tell from the result. */
    for (int i = 0; i < 100 && !(jx5w_sys(rec, SYS_PLL_LOCK) & (1u << AUDIO_LOCK_BIT)); i++)
        kt4n_vesk_msleep(1);
    (void)jx5w_sys(rec, SYS_AUDIO0);
    (void)jx5w_sys(rec, SYS_AUDIO1);
    (void)jx5w_sys(rec, SYS_PLL_LOCK);
    return 0;
}

static bool jx5_is_pll_maped(kt4n_hal_rec *rec, uint32_t module)
{
    (void)rec;
    return module < KT4N_PLL_COUNT && pll_of_module[module] != NO_PLL;
}

static int jx5_soc_set_pll_by_name(kt4n_hal_rec *rec, const char *name, uint32_t mhz)
{
    /* Accepts 100 to 1500 MHz in steps of 50; 1025 is refused, for example. */
    if (mhz < 100 || mhz > 1500 || mhz % 50) {
        JX5W_ERR(rec, "not support clock %d\n", (int)mhz);
        return -VESK_EINVAL;
    }
    /* The loop ends before the LVDS name, so LVDS cannot be set this way. An unknown name matches
       nothing and still returns 0. */
    for (int id = 0; id < PLL_COUNT; id++) {
        if (kt4n_vesk_strcmp(name, jx5_soc_pllname[id]))
            continue;
        if (id == GPU_A || id == GPU_B)
            (void)set_gpu_pll(rec, mhz);
        else if (id == VPU)
            set_vpu_pll(rec, mhz);
        else if (id != CPU && id != CBUS)
            (void)set_currency_pll(rec, id, mhz);
        else /* divided from the data bus: no row of their own */
            JX5W_ERR(rec, "[SET %s PLL by name not support ]\n", name);
        return 0;
    }
    return 0;
}

/* Writes a header and nine rows starting at buf + pos and returns the new end. Each line is
   bounded by 128 bytes but the total is not checked, so the caller must provide the room. */
static int jx5_soc_show_pll(kt4n_hal_rec *rec, char *buf, int pos)
{
    pos += kt4n_vesk_snprintf(buf + pos, 128, "%s\t\t%s\n", "Device", "PLL(M)");
    for (int id = 0; id < PLL_COUNT; id++) {
        int mhz = (int)get_pll(rec, id) + (id == GPU_A || id == GPU_B ? JX5_FREQ_OFFSET : 0);
        pos += kt4n_vesk_snprintf(buf + pos, 128, "%s\t\t%d\n", jx5_soc_pllname[id], mhz);
    }
    return pos;
}

static int jx5_soc_get_freq_offset(kt4n_hal_rec *rec)
{
    (void)rec;
    return JX5_FREQ_OFFSET;
}

static int jx5_soc_get_opp_tbl_size(kt4n_hal_rec *rec)
{
    rec->chip.opp_tbl_size = JX5W_OPP_ROWS;
    return JX5W_OPP_ROWS;
}

static void *jx5_soc_get_opp_tbl(kt4n_hal_rec *rec)
{
    rec->chip.opp_tbl = (void *)jx5_opptable;
    return (void *)jx5_opptable;
}

static int jx5_get_gpu_freqinfo(kt4n_hal_rec *rec, void *info)
{
    (void)info;
    const struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    rec->gpufreq_info.gpufreq_max = rec->gpu_init_freq ? rec->gpu_init_freq : 1300;
    uint32_t def = 1300;
    /* The high nibble marks the mode as valid and the low nibble selects it: 0x13 is mode 3 and
       gives a default of 500 MHz. Mode 1 also lowers the maximum to the power-save frequency. */
    if (c->pwr_ctrl_mode >> 4) {
        switch (c->pwr_ctrl_mode & 0xf) {
        case 1:
            def = rec->gpufreq_info.gpufreq_max = c->powersave_mode_freq;
            break;
        case 3:
            def = jx5_opptable[0].hz / 1000000;
            break;
        case 0:
        case 2:
            def = rec->gpu_drop_freq_target ? rec->gpu_drop_freq_target : 1300;
            break;
        default:
            break;
        }
    }
    rec->gpufreq_info.gpufreq_default = def;
    return 0;
}

/* Assigns the clock and frequency hooks and leaves the rest of the table alone, so it must run
   after any step that clears or refills the table. */
void jx5_fill_clock_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    ops->getpll = jx5_soc_getpll;
    ops->setpll = jx5_soc_setpll;
    ops->set_audio_pll = jx5_soc_set_audio_pll;
    ops->is_pll_maped = jx5_is_pll_maped;
    ops->show_pll = jx5_soc_show_pll;
    ops->set_pll_by_name = jx5_soc_set_pll_by_name;
    ops->get_opp_tbl_size = jx5_soc_get_opp_tbl_size;
    ops->get_freq_offset = jx5_soc_get_freq_offset;
    ops->get_opp_tbl = jx5_soc_get_opp_tbl;
    ops->get_gpu_freqinfo = jx5_get_gpu_freqinfo;
}
