/* jx5w clocks: nine PLLs on a 50 MHz reference. The GPU switches between
 * two PLLs so that the running one is never reprogrammed; the data bus
 * shares its dividers with the CPU and CBUS clocks, so a new data-bus
 * frequency is searched for among the dividers that keep those two. */
#include "jx5w_soc.h"

/* Reads and programs the clocks and keeps the GPU operating points. get_pll turns register words
   into MHz; jx5w_soc_setpll and jx5w_soc_set_pll_by_name pass a frequency to the setter for that
   clock. CPU and CBUS have no PLL word of their own: they divide the data-bus PLL, so a change to
   its N or M moves them too. Requested GPU frequencies include freq_offset, which is removed
   before a table row is chosen. jx5w_opp_reset has to fill the operating points before
   jx5w_soc_get_opp_tbl adds that offset to them. */
#define MODULE JX5W_SOC_MODULE
#define POLL_READS 1000
#define POLL_US 5
#define AUDIO_PLL_MODULE 7 /* the audio driver's clock module number */
#define AUDIO_PLL_LOCK_BIT 25

/* Keep the order: ids index jx5w_soc_pll_ctx and jx5w_soc_pllname, and GPU_A = 0 and GPU_B = 1
   equal the GPU selector bit, which get_pll uses directly as an id. */
enum jx5w_pll_id {
    PLL_GPU_A,
    PLL_GPU_B,
    PLL_DBUS,
    PLL_CPU,
    PLL_CBUS,
    PLL_DDR,
    PLL_VPU,
    PLL_PDP,
    PLL_VGA,
    PLL_COUNT,
    PLL_NONE = -1
};

struct jx5w_pll {
    /* lock_bit is a bit number in JX5W_SYS_PLL_LOCK. For CPU and CBUS, reg is their common divider
       register and the lock bit is the data bus's 29, as they run from its PLL. */
    uint32_t id, ref_mhz, reg, nominal_mhz, lock_bit, reg2;
};

/* clang-format off */
static const struct jx5w_pll jx5w_soc_pll_ctx[PLL_COUNT] = {
    {PLL_GPU_A, 50, JX5W_SYS_GPU_A_PLL, 1000, 31, 2},
    {PLL_GPU_B, 50, JX5W_SYS_GPU_B_PLL, 1000, 30, 3},
    {PLL_DBUS, 50, JX5W_SYS_DBUS_PLL, 900, 29, 4},
    {PLL_CPU, 50, JX5W_SYS_CPU_CBUS_DIV, 250, 29, 4},
    {PLL_CBUS, 50, JX5W_SYS_CPU_CBUS_DIV, 125, 29, 4},
    {PLL_DDR, 50, JX5W_SYS_DDR_PLL, 800, 24, 12},
    {PLL_VPU, 50, JX5W_SYS_VPU_PLL, 650, 28, 6},
    {PLL_PDP, 50, JX5W_SYS_PDP_PLL, 800, 27, 7},
    {PLL_VGA, 50, JX5W_SYS_VGA_PLL, 148, 26, 8},
};
/* clang-format on */

static const char *const jx5w_soc_pllname[PLL_COUNT + 1] = {
    "GPU_A", "GPU_B", "DBUS", "CPU", "CBUS", "DDR_0_1", "VPU", "PDP", "VGA", "NULL",
};

/* HAL clock module -> PLL id. */
static const int8_t pll_of_module[KT4N_PLL_COUNT] = {
    [KT4N_PLL_CPU] = PLL_CPU,   [KT4N_PLL_VPU] = PLL_VPU, [KT4N_PLL_GPU] = PLL_GPU_A,   [KT4N_PLL_DBUS] = PLL_DBUS,
    [KT4N_PLL_APU] = PLL_NONE,  [KT4N_PLL_DPU] = PLL_PDP, [KT4N_PLL_DDR_0_1] = PLL_DDR, [KT4N_PLL_DDR_2_3] = PLL_NONE,
    [KT4N_PLL_CBUS] = PLL_CBUS, [KT4N_PLL_VGA] = PLL_VGA, [KT4N_PLL_LVDS] = PLL_NONE,
};

/* ---- configuration table: 75 to 2000 MHz in 25 MHz steps ---- */

#define PLLCFG_ROWS JX5W_PLLCFG_ROWS
#define PLLCFG_FIRST_MHZ 75
#define PLLCFG_STEP_MHZ 25

struct pllcfg_row {
    uint32_t mhz;
    uint16_t m, n;
    uint32_t p;
};

/* Each band of frequencies uses one M and P, with N = MHz * 2 P M / 50
 * (or MHz * M / 50 where P is 0). */
struct pllcfg_band {
    /* Both ends are inclusive. The bands must cover every 25 MHz step without overlap: a frequency
       in no band gets N, M and P of 0, and in two bands the later one wins. */
    uint32_t first_mhz, last_mhz;
    uint16_t m;
    uint32_t p;
};
static const struct pllcfg_band pllcfg_bands[] = {
    {75, 75, 1, 8},   {100, 100, 1, 6}, {125, 125, 1, 6},   {150, 275, 1, 4},
    {300, 725, 1, 2}, {750, 975, 1, 1}, {1000, 1300, 2, 1}, {1325, 2000, 2, 0},
};

/* Row 37 is 75 + 25 * 37 = 1000 MHz, in the band with M = 2 and P = 1, so N = 1000 * 2 * 1 * 2 /
   50 = 80. */
static struct pllcfg_row pllcfg_row(int k)
{
    struct pllcfg_row r = {.mhz = PLLCFG_FIRST_MHZ + PLLCFG_STEP_MHZ * (uint32_t)k};
    for (size_t i = 0; i < sizeof(pllcfg_bands) / sizeof(pllcfg_bands[0]); i++) {
        const struct pllcfg_band *b = &pllcfg_bands[i];
        if (r.mhz < b->first_mhz || r.mhz > b->last_mhz)
            continue;
        r.m = b->m;
        r.p = b->p;
        r.n = (uint16_t)(b->p ? r.mhz * 2 * b->p * b->m / JX5W_PLL_REF_MHZ : r.mhz * b->m / JX5W_PLL_REF_MHZ);
    }
    return r;
}

/* Rounds down to a row: 1000 and 1010 both give 38 - 1 = 37. The last term corrects C's division
   toward zero. Anything under 75 MHz comes out negative, which set_pll_reg rejects. */
int jx5w_pllcfg_index(int32_t mhz) { return (mhz - 50) / PLLCFG_STEP_MHZ - 1 - ((mhz - 50) % PLLCFG_STEP_MHZ < 0); }

/* ---- VGA pixel clocks ---- */

struct vga_pll {
    /* khz is the key to match, not always the exact output. N moves the clock in 0.5 MHz steps
       here: 148500 is exact at N = 297, while 88750 gets N = 177, or 88.5 MHz. */
    uint32_t n, m, p, khz;
};
static const struct vga_pll jx5w_soc_vga_pll[] = {
    {297, 5, 10, 148500}, {277, 5, 10, 138500}, {292, 5, 10, 146250}, {216, 5, 10, 108000}, {213, 5, 10, 106500},
    {202, 5, 10, 101000}, {177, 5, 10, 88750},  {171, 5, 10, 85500},  {167, 5, 10, 83500},  {150, 5, 10, 75000},
    {148, 5, 10, 74250},  {144, 5, 10, 72000},  {130, 5, 10, 65000},  {80, 5, 10, 40000},   {72, 5, 10, 36000},
    {54, 5, 10, 27000},   {50, 5, 10, 25175},
};

/* ---- operating points ---- */

static const uint32_t opp_mhz_first = 200, opp_mhz_step = 50;
static const uint32_t opp_uv[JX5W_OPP_ROWS] = {
    770000, 770000, 780000, 780000, 780000, 780000, 800000, 800000, 800000, 800000, 800000,
    830000, 830000, 830000, 830000, 850000, 850000, 880000, 880000, 880000, 880000,
};
/* Row i stands for 200 + 50 * i MHz in both tables. This one is at or above opp_uv in every row:
   1000 MHz, row 16, takes 880 mV instead of 850. */
static const uint32_t opp_uv_alt[JX5W_OPP_ROWS] = {
    770000, 780000, 800000, 800000, 800000, 800000, 800000, 830000, 830000, 830000, 830000,
    850000, 850000, 880000, 880000, 880000, 880000, 880000, 880000, 880000, 880000,
};

void jx5w_opp_reset(struct jx5w_priv *priv, bool alternate)
{
    for (int i = 0; i < JX5W_OPP_ROWS; i++) {
        priv->opp[i].microvolt = alternate ? opp_uv_alt[i] : opp_uv[i];
        priv->opp[i].hz = (opp_mhz_first + opp_mhz_step * (uint32_t)i) * 1000000u;
    }
    /* The rows no longer contain the offset, so the flag must drop for jx5w_soc_get_opp_tbl to add
       it again. */
    priv->opp_built = false;
}

/* ---- reading ---- */

static bool params_valid(uint32_t n, uint32_t m, uint32_t p)
{
    return n >= 8 && n <= 511 && m >= 1 && m <= 31 && p <= 31;
}

/* A zero M would divide by zero: it reads as 0 MHz (after the log line). */
uint32_t jx5w_pll_formula(uint32_t n, uint32_t m, uint32_t p)
{
    if (!m)
        return 0;
    /* Multiplies before dividing and truncates to whole MHz. P = 0 means no post-divider: N = 53
       with M = 2 gives 1325. */
    return p ? JX5W_PLL_REF_MHZ * n / (2 * p * m) : JX5W_PLL_REF_MHZ * n / m;
}

uint32_t jx5w_calc_pll_value(kt4n_hal_rec *rec, uint32_t n, uint32_t m, uint32_t p)
{
    /* The range check only logs; the value is still computed and returned. */
    if (!params_valid(n, m, p))
        JX5W_ERR(rec, "param get error n(%d) m(%d) p(%d)\n", (int)n, (int)m, (int)p);
    return jx5w_pll_formula(n, m, p);
}

static uint32_t calc_dbus_pll_value(kt4n_hal_rec *rec, uint32_t n, uint32_t m, uint32_t p)
{
    if (!params_valid(n, m, p))
        JX5W_ERR(rec, "param get error n(%d) m(%d) p(%d)\n", (int)n, (int)m, (int)p);
    return jx5w_pll_formula(n, m, p);
}

static uint32_t field_n(uint32_t w) { return w >> JX5W_PLL_N_SHIFT; }
static uint32_t field_m(uint32_t w) { return (w >> JX5W_PLL_M_SHIFT) & 0x1f; }
static uint32_t field_p(uint32_t w) { return (w >> JX5W_PLL_P_SHIFT) & 0x1f; }

static uint32_t get_pll(kt4n_hal_rec *rec, int id)
{
    /* Either GPU id is replaced by the PLL the selector points at, so the answer is the running
       clock whichever one the caller names. PLL_NONE must be filtered out before this call, as id
       indexes the table. */
    if (id == PLL_GPU_A || id == PLL_GPU_B)
        id = (int)(jx5w_sys(rec, JX5W_SYS_GPU_PLL_SEL) & 1);
    const struct jx5w_pll *pll = &jx5w_soc_pll_ctx[id];
    uint32_t w = jx5w_sys(rec, pll->reg);
    /* For these two, pll->reg holds just the dividers; N, M and the bypass bit come from the
       data-bus word. */
    if (id == PLL_CPU || id == PLL_CBUS)
        w = jx5w_sys(rec, JX5W_SYS_DBUS_PLL);
    if (w & JX5W_PLL_BYPASS)
        return JX5W_PLL_REF_MHZ;
    switch (id) {
    case PLL_CPU:
        return jx5w_calc_pll_value(rec, field_n(w), field_m(w), jx5w_sys(rec, pll->reg) & JX5W_CPU_DIV_MASK);
    case PLL_CBUS:
        return jx5w_calc_pll_value(rec, field_n(w), field_m(w),
                                   (jx5w_sys(rec, pll->reg) & JX5W_CBUS_DIV_MASK) >> JX5W_CBUS_DIV_SHIFT);
    case PLL_DDR:
        /* The DDR word is laid out differently: N from bit 20, a six-bit M from bit 14, and the
           post-divider in a register of its own. */
        return jx5w_calc_pll_value(rec, w >> 20, (w >> 14) & 0x3f, jx5w_sys(rec, JX5W_SYS_DDR_DIV) & 0x1f);
    default:
        return jx5w_calc_pll_value(rec, field_n(w), field_m(w), field_p(w));
    }
}

/* ---- programming ---- */

static int pll_lock_rdy(kt4n_hal_rec *rec, uint32_t bit)
{
    for (int i = 0; i < POLL_READS; i++) {
        kt4n_vesk_udelay(POLL_US);
        if (jx5w_sys(rec, JX5W_SYS_PLL_LOCK) & (1u << bit))
            return 1;
    }
    return 0;
}

/* Reads reg back until it holds want; *budget reads at most, shared by the
 * caller's polls. */
static bool poll_readback(kt4n_hal_rec *rec, uint32_t reg, uint32_t want, int *budget)
{
    /* Reads first and waits only after a mismatch. What is left of *budget goes to the caller's
       next poll; at 0 the answer is false without a read. */
    while (*budget > 0) {
        (*budget)--;
        if (jx5w_sys(rec, reg) == want)
            return true;
        kt4n_vesk_udelay(POLL_US);
    }
    return false;
}

static void enable_pll(kt4n_hal_rec *rec, uint32_t reg)
{
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, jx5w_sys(rec, reg) & ~JX5W_PLL_BYPASS);
}

static uint32_t pll_word(uint32_t old, uint32_t n, uint32_t m, uint32_t p)
{
    /* N, M and P are not masked, so a value beyond its field would spill into a neighbour. Callers
       must stay within 511, 31 and 31. */
    return (old & JX5W_PLL_KEEP) | n << JX5W_PLL_N_SHIFT | m << JX5W_PLL_M_SHIFT | p << JX5W_PLL_P_SHIFT;
}

uint32_t jx5w_pllcfg_word(uint32_t old, int k)
{
    struct pllcfg_row r = pllcfg_row(k);
    return pll_word(old, r.n, r.m, r.p);
}

static void set_pll_reg(kt4n_hal_rec *rec, uint32_t reg, int k)
{
    if (k < 0 || k >= PLLCFG_ROWS) {
        JX5W_ERR(rec, "param error addr=0x%x index[%d]\n", reg, k);
        return;
    }
    struct pllcfg_row r = pllcfg_row(k);
    uint32_t w = pll_word(jx5w_sys(rec, reg), r.n, r.m, r.p);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, w);
    int budget = POLL_READS;
    if (!poll_readback(rec, reg, w, &budget))
        JX5W_ERR(rec, "pll %08x set error\n", reg);
}

static int set_currency_pll(kt4n_hal_rec *rec, int id, uint32_t mhz)
{
    const struct jx5w_pll *pll = &jx5w_soc_pll_ctx[id];
    /* Nothing is touched when the clock already runs at mhz. The table rounds down, so 660
       programs 650, and asking for 660 again programs it once more. */
    if (get_pll(rec, id) == mhz)
        return 1;
    set_pll_reg(rec, pll->reg, jx5w_pllcfg_index((int32_t)mhz));
    if (!pll_lock_rdy(rec, pll->lock_bit))
        return 0;
    enable_pll(rec, pll->reg);
    return 1;
}

static int set_gpu_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    int32_t c = (int32_t)mhz - rec->freq_offset - 50;
    /* The offset belongs to the requested figure, not to the PLL: with freq_offset 25, a target of
       1025 selects row 37, which is 1000 MHz. */
    int k = jx5w_pllcfg_index((int32_t)mhz - rec->freq_offset);
    if (hal_pwr_debug_level() > 2)
        JX5W_NOTICE(rec, "target_freq:%dM step=%d i = %d\n", (int)mhz, (int)(c / 25), k);
    bool b_active = jx5w_sys(rec, JX5W_SYS_GPU_PLL_SEL) & 1;
    const struct jx5w_pll *next = &jx5w_soc_pll_ctx[b_active ? PLL_GPU_A : PLL_GPU_B];
    set_pll_reg(rec, next->reg, k);
    /* The idle PLL is written, locked and taken out of bypass before the selector bit flips. A
       lock failure returns before the flip, so the GPU stays on the PLL it had. */
    if (!pll_lock_rdy(rec, next->lock_bit)) {
        JX5W_ERR(rec, "%s pll lock fail\n", jx5w_soc_pllname[next->id]);
        return 0;
    }
    enable_pll(rec, next->reg);
    uint32_t sel = jx5w_sys(rec, JX5W_SYS_GPU_PLL_SEL);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_GPU_PLL_SEL, b_active ? sel & ~1u : sel | 1u);
    if (hal_pwr_debug_level() > 3)
        JX5W_NOTICE(rec, "JX5W_SOC_%s target freq is %d\n", jx5w_soc_pllname[next->id], (int)mhz);
    return 1;
}

static uint32_t calc_postdiv_value_50M(kt4n_hal_rec *rec, uint32_t n, uint32_t m, uint32_t mhz)
{
    if (!n || !m || !mhz) {
        JX5W_ERR(rec, "calc postdiv by pll get error param\n");
        return 0;
    }
    /* A remainder rounds P up, so the clock stays at or below mhz. With N = 36 and M = 1 (1800
       MHz) and 250 wanted, 1800 / 250 / 2 = 3 is inexact, so P becomes 4 and the clock 225. 0 is
       kept as the error value. */
    uint32_t p = JX5W_PLL_REF_MHZ * n / m / mhz / 2;
    if (JX5W_PLL_REF_MHZ * n != 2 * m * p * mhz)
        p++;
    if (p < 1 || p > 31) {
        JX5W_ERR(rec, "calc postdiv by pll: %d pll:%d\n n:%d m:%d out of range\n", (int)p, (int)mhz, (int)n, (int)m);
        return 0;
    }
    return p;
}

static void set_cpu_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    uint32_t w = jx5w_sys(rec, JX5W_SYS_DBUS_PLL);
    uint32_t p = calc_postdiv_value_50M(rec, field_n(w), field_m(w), mhz);
    if (!p)
        return;
    uint32_t div = jx5w_sys(rec, JX5W_SYS_CPU_CBUS_DIV);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_CPU_CBUS_DIV, (div & ~JX5W_CPU_DIV_MASK) | p);
}

static void set_cbus_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    uint32_t w = jx5w_sys(rec, JX5W_SYS_DBUS_PLL);
    uint32_t p = calc_postdiv_value_50M(rec, field_n(w), field_m(w), mhz);
    if (!p)
        return;
    uint32_t div = (jx5w_sys(rec, JX5W_SYS_CPU_CBUS_DIV) & ~JX5W_CBUS_DIV_MASK) | p << JX5W_CBUS_DIV_SHIFT;
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_CPU_CBUS_DIV, div);
    (void)pll_lock_rdy(rec, jx5w_soc_pll_ctx[PLL_CBUS].lock_bit);
    int budget = POLL_READS;
    if (!poll_readback(rec, JX5W_SYS_CPU_CBUS_DIV, div, &budget))
        JX5W_ERR(rec, "CBUS pll set fail\n");
    /* The bypass bit sits in the shared data-bus word, so this takes the data bus and the CPU
       clock out of bypass as well. */
    enable_pll(rec, JX5W_SYS_DBUS_PLL);
}

/* The first post-divider in 1..31 that gives mhz from n and m, 0 for none. */
static uint32_t postdiv_for(uint32_t n, uint32_t m, uint32_t mhz)
{
    for (uint32_t p = 1; p <= 31; p++)
        if (jx5w_pll_formula(n, m, p) == mhz)
            return p;
    return 0;
}

/* Writes one of the three data-bus words and waits for it. */
static void dbus_step(kt4n_hal_rec *rec, uint32_t reg, uint32_t w, int *budget, const char *fail)
{
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, w);
    (void)pll_lock_rdy(rec, jx5w_soc_pll_ctx[PLL_DBUS].lock_bit);
    /* poll_readback fails only once the budget is used up, so after one failure the later steps
       still write their words but are not read back. */
    if (!poll_readback(rec, reg, w, budget)) {
        JX5W_ERR(rec, "%s", fail);
        *budget = 0;
    }
}

static void set_dbus_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    uint32_t old = jx5w_sys(rec, JX5W_SYS_DBUS_PLL);
    if (calc_dbus_pll_value(rec, field_n(old), field_m(old), field_p(old)) == mhz)
        return;
    /* Sampled before the first write: both clocks derive from the data-bus word, so a later
       reading would no longer give the values to preserve. */
    uint32_t cpu = get_pll(rec, PLL_CPU), cbus = get_pll(rec, PLL_CBUS);
    /* The first fit wins: smallest M, then N, then P. With CPU at 225 and CBUS at 112, a request
       for 600 passes over N = 24 and N = 48, where no divider gives 225, and takes M = 1, N = 72,
       P = 3: 1800 / 8 = 225, and 1800 / 16 truncates to 112. */
    for (uint32_t m = 1; m <= 31; m++)
        for (uint32_t n = 8; n <= 511; n++)
            for (uint32_t p = 1; p <= 31; p++) {
                if (jx5w_pll_formula(n, m, p) != mhz)
                    continue;
                uint32_t pc = postdiv_for(n, m, cpu), pb = pc ? postdiv_for(n, m, cbus) : 0;
                if (!pb)
                    continue;
                int budget = POLL_READS;
                dbus_step(rec, JX5W_SYS_DBUS_PLL, pll_word(old, n, m, p), &budget, "DBUS pll set fail\n");
                /* Read once and then carried in div, so the CBUS write keeps the CPU divider just
                   set. */
                uint32_t div = jx5w_sys(rec, JX5W_SYS_CPU_CBUS_DIV);
                div = (div & ~JX5W_CPU_DIV_MASK) | pc;
                dbus_step(rec, JX5W_SYS_CPU_CBUS_DIV, div, &budget, "CPU pll set fail\n");
                div = (div & ~JX5W_CBUS_DIV_MASK) | pb << JX5W_CBUS_DIV_SHIFT;
                dbus_step(rec, JX5W_SYS_CPU_CBUS_DIV, div, &budget, "CBUS pll set fail\n");
                enable_pll(rec, JX5W_SYS_DBUS_PLL);
                return;
            }
    /* Reached when no combination preserves both clocks; no register has been written by then. */
    JX5W_ERR(rec, "DBUS PLL[%u] set error\n", mhz);
}

static void set_vga_pll(kt4n_hal_rec *rec, uint32_t khz)
{
    for (size_t i = 0; i < sizeof(jx5w_soc_vga_pll) / sizeof(jx5w_soc_vga_pll[0]); i++) {
        const struct vga_pll *v = &jx5w_soc_vga_pll[i];
        if (v->khz != khz)
            continue;
        /* The bypass bit is cleared in the same write that sets N, M and P, and no lock poll
           follows, unlike on the VPU and PDP path. */
        uint32_t w = pll_word(jx5w_sys(rec, JX5W_SYS_VGA_PLL), v->n, v->m, v->p) & ~JX5W_PLL_BYPASS;
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_VGA_PLL, w);
        return;
    }
    JX5W_NOTICE(rec, "Pixel clock not supported:%d Khz\n", (int)khz);
}

/* ---- hooks ---- */

static int pll_searchmodule(kt4n_hal_rec *rec, uint32_t module)
{
    int id = module < KT4N_PLL_COUNT ? pll_of_module[module] : PLL_NONE;
    if (id == PLL_NONE)
        JX5W_WARN(rec, "invalid dev_module:%d %s()\n", (int)module, __func__);
    return id;
}

bool jx5w_is_pll_maped(kt4n_hal_rec *rec, uint32_t module)
{
    (void)rec;
    return module < KT4N_PLL_COUNT && pll_of_module[module] != PLL_NONE;
}

int jx5w_soc_getpll(kt4n_hal_rec *rec, uint32_t module)
{
    int id = pll_searchmodule(rec, module);
    if (id == PLL_NONE)
        return (int)0xffffffffu;
    uint32_t mhz = get_pll(rec, id);
    /* GPU figures include the offset for callers, so it is added on reading, as set_gpu_pll
       subtracts it on writing. Other clocks are returned as read. */
    if (module == KT4N_PLL_GPU)
        mhz += hal_find_offset(mhz, rec->dev);
    return (int)mhz;
}

/* value is in MHz except for KT4N_PLL_VGA, where it is kHz. Failures are not passed back to the
   caller, and modules without a case, DDR among them, are ignored. */
void jx5w_soc_setpll(kt4n_hal_rec *rec, uint32_t module, uint32_t value)
{
    switch (module) {
    case KT4N_PLL_GPU:
        (void)set_gpu_pll(rec, value);
        break;
    case KT4N_PLL_DBUS:
        set_dbus_pll(rec, value);
        break;
    case KT4N_PLL_CPU:
        set_cpu_pll(rec, value);
        break;
    case KT4N_PLL_CBUS:
        set_cbus_pll(rec, value);
        break;
    case KT4N_PLL_VPU:
        (void)set_currency_pll(rec, PLL_VPU, value);
        break;
    case KT4N_PLL_DPU:
        (void)set_currency_pll(rec, PLL_PDP, value);
        break;
    case KT4N_PLL_VGA:
        set_vga_pll(rec, value);
        break;
    default:
        break;
    }
}

int jx5w_soc_set_audio_pll(kt4n_hal_rec *rec, uint32_t module, uint32_t a, uint32_t b)
{
    if (module != AUDIO_PLL_MODULE)
        return 0;
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_AUDIO_PLL0, a);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_AUDIO_PLL1, b);
    /* Sleeps up to 100 times for 1 ms, so the caller must be allowed to sleep. A lock that does
       not come still returns 0. */
    for (int i = 0; i < 100; i++) {
        if (jx5w_sys(rec, JX5W_SYS_PLL_LOCK) & (1u << AUDIO_PLL_LOCK_BIT))
            break;
        kt4n_vesk_usleep_range(1000, 1000);
    }
    return 0;
}

int jx5w_soc_set_pll_by_name(kt4n_hal_rec *rec, const char *name, uint32_t mhz)
{
    if (mhz < 100 || mhz > 1600 || mhz % 50) {
        JX5W_ERR(rec, "[SET %s PLL by name] no support pll %d\n", name, (int)mhz);
        return -VESK_EINVAL;
    }
    int id = PLL_NONE;
    /* The loop stops before the extra NULL name, so an unmatched name stays PLL_NONE and returns 0
       without a log. A known name with no setter below logs and also returns 0. */
    for (int i = 0; i < PLL_COUNT; i++)
        if (!kt4n_vesk_strcmp(name, jx5w_soc_pllname[i]))
            id = i;
    switch (id) {
    case PLL_NONE:
        break;
    /* Both names do the same: set_gpu_pll programs whichever PLL is idle, whatever the name says. */
    case PLL_GPU_A:
    case PLL_GPU_B:
        if (mhz > rec->gpu_init_freq)
            JX5W_NOTICE(rec, "set %s clock %dM more than gpu_init_freq[%u], maybe risk!!!!!\n", name, (int)mhz,
                        rec->gpu_init_freq);
        (void)set_gpu_pll(rec, mhz);
        break;
    case PLL_VPU:
        (void)set_currency_pll(rec, PLL_VPU, mhz);
        break;
    case PLL_DBUS:
        set_dbus_pll(rec, mhz);
        break;
    case PLL_CBUS:
        set_cbus_pll(rec, mhz);
        break;
    case PLL_CPU:
        set_cpu_pll(rec, mhz);
        break;
    default:
        JX5W_ERR(rec, "[SET %s PLL by name not support ]\n", name);
        break;
    }
    return 0;
}

int jx5w_soc_show_pll(kt4n_hal_rec *rec, char *buf, int pos)
{
    pos += kt4n_vesk_snprintf(buf + pos, 128, "%s\t\t%s\n", "Device", "PLL(M)");
    for (int id = 0; id < PLL_COUNT; id++) {
        int mhz = (int)get_pll(rec, id);
        /* Both GPU rows show the running PLL, as get_pll resolves either id through the selector. */
        if (id == PLL_GPU_A || id == PLL_GPU_B)
            mhz += rec->freq_offset;
        pos += kt4n_vesk_snprintf(buf + pos, 128, "%s\t\t%d\n", jx5w_soc_pllname[id], mhz);
    }
    return pos;
}

int jx5w_soc_get_freq_offset(kt4n_hal_rec *rec) { return rec->freq_offset; }

int jx5w_soc_get_opp_tbl_size(kt4n_hal_rec *rec)
{
    rec->chip.opp_tbl_size = JX5W_OPP_ROWS;
    return JX5W_OPP_ROWS;
}

/* Voltage floors of the board projects: project 0 keeps its idle voltage
 * (one of three) as the floor of every row, project 2 never runs below
 * 810 mV, and a debug level of 254 lifts every row to any idle voltage in
 * 771..920 mV. */
#define OPP_DEBUG_IDLE_FLOOR 254
#define PROJECT2_FLOOR_UV 810000u

static void raise_rows(struct jx5w_priv *priv, uint32_t below, uint32_t to)
{
    for (int i = 0; i < JX5W_OPP_ROWS; i++)
        if (priv->opp[i].microvolt < below)
            priv->opp[i].microvolt = to;
}

static void apply_voltage_floors(kt4n_hal_rec *rec, struct jx5w_priv *priv, int idle_mv)
{
    switch (project_get_num(rec)) {
    case 0: {
        /* Idle 810 makes a floor of 810000 uV, which lifts the rows at 770 to 800 mV. A value
           outside the three falls back to 770000, the lowest figure in both tables, so no row
           changes. */
        uint32_t floor = idle_mv == 770 || idle_mv == 810 || idle_mv == 850 ? (uint32_t)idle_mv * 1000u : 770000u;
        raise_rows(priv, floor, floor);
        break;
    }
    case 2:
        raise_rows(priv, PROJECT2_FLOOR_UV, PROJECT2_FLOOR_UV);
        break;
    default:
        if (hal_pwr_debug_level() == OPP_DEBUG_IDLE_FLOOR && idle_mv >= 771 && idle_mv <= 920)
            raise_rows(priv, (uint32_t)idle_mv * 1000u, (uint32_t)idle_mv * 1000u);
        break;
    }
}

void *jx5w_soc_get_opp_tbl(kt4n_hal_rec *rec)
{
    struct jx5w_priv *priv = jx5w_priv(rec);
    rec->chip.opp_tbl_size = JX5W_OPP_ROWS;
    if (!priv)
        return NULL;
    int idle_mv = get_idle_voltage();
    /* The offset belongs to this device's PLLs: added once per device. */
    if (!priv->opp_built) {
        /* A negative offset works through unsigned wrap-around: -25 takes a row from 1000000000 Hz
           to 975000000. */
        priv->opp_built = true;
        for (int i = 0; i < JX5W_OPP_ROWS; i++)
            priv->opp[i].hz += (uint32_t)(rec->freq_offset * 1000000);
    }
    /* Runs on each call, but rows are only ever raised, so a lifted row stays lifted until
       jx5w_opp_reset refills the table. */
    apply_voltage_floors(rec, priv, idle_mv);
    /* The chip record gets a pointer into priv, not a copy, so it is valid only as long as priv
       is. */
    rec->chip.opp_tbl = priv->opp;
    if (hal_pwr_debug_level() > 2) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "update opp by module param and idle_voltage=%d nums=%d\n", idle_mv,
                         JX5W_OPP_ROWS);
        for (int i = 0; i < JX5W_OPP_ROWS; i++)
            kt4n_vesk_printk(VESK_KERN_NOTICE "jx5w_opptbl[%d]: <volt=%u, freq=%u>\n", JX5W_OPP_ROWS,
                             priv->opp[i].microvolt, priv->opp[i].hz);
    }
    return priv->opp;
}

int jx5w_get_gpu_freqinfo(kt4n_hal_rec *rec, void *info)
{
    (void)info;
    const struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    uint32_t base = (uint32_t)(1000 + rec->freq_offset);
    rec->gpufreq_info.gpufreq_max = rec->gpu_init_freq ? rec->gpu_init_freq : base;
    uint32_t def = base;
    /* The high nibble switches the modes on and the low nibble selects one: 0xf3 starts at
       dyn_freq_min, while 0x03 stays at base. Mode 1 also lowers the maximum to its own frequency;
       modes 0 and 2 use the drop target when it is not 0. */
    if (c->pwr_ctrl_mode >> 4) {
        switch (c->pwr_ctrl_mode & 0xf) {
        case 1:
            def = c->powersave_mode_freq;
            rec->gpufreq_info.gpufreq_max = def;
            break;
        case 3:
            def = c->dyn_freq_min;
            break;
        case 0:
        case 2:
            def = rec->gpu_drop_freq_target ? rec->gpu_drop_freq_target : base;
            break;
        default:
            break;
        }
    }
    rec->gpufreq_info.gpufreq_default = def;
    return 0;
}
