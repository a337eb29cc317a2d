/* jx8 clocks: the fifteen PLL settings of the system-control block and its
 * self-clearing module reset bits. */
#include "jx8_soc_internal.h"

#define MODULE "jx8_scp"

#define SCP_RESET_REG_SYS 0
#define PLL_LOCK_STATUS_REG 18
#define PLL_SELECT_REG 43
#define PLL_LOCK_POLLS 10
#define PLL_LOCK_POLL_MS 2
#define PLL_REF_MHZ 50

#define INT_PLL_MASK 0xffffe000u  /* fbdiv 23..31, p1 18..22, p2 13..17 */
#define FRAC_PLL_MASK0 0xffffc000u
#define FRAC_PLL_MASK1 0xffffff7fu

struct jx8_pll_info;
typedef int (*pll_set_fn)(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target);
typedef int (*pll_get_fn)(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz);

struct jx8_pll_info {
    uint32_t id;
    uint32_t reg[2];
    uint32_t lock_bit[2];
    uint32_t sel_shift;
    pll_set_fn set;
    pll_get_fn get;
};

struct jx8_clk_step {
    uint32_t mhz, p1, fbdiv, p2;
};

struct jx8_frac_clk {
    uint32_t label, fraction, refdiv, fbdiv, postdiv;
};

struct jx8_reset_bit {
    uint32_t id, reg, bit;
};

/* Entry n runs at 75 + 25 n MHz. */
static const struct jx8_clk_step jx8_gpu_clk_step_list[78] = {
    {75, 1, 24, 8}, {100, 1, 24, 6}, {125, 1, 30, 6}, {150, 1, 24, 4},
    {175, 1, 28, 4}, {200, 1, 32, 4}, {225, 1, 36, 4}, {250, 1, 40, 4},
    {275, 1, 44, 4}, {300, 1, 24, 2}, {325, 1, 26, 2}, {350, 1, 28, 2},
    {375, 1, 30, 2}, {400, 1, 32, 2}, {425, 1, 34, 2}, {450, 1, 36, 2},
    {475, 1, 38, 2}, {500, 1, 40, 2}, {525, 1, 42, 2}, {550, 1, 44, 2},
    {575, 1, 46, 2}, {600, 1, 48, 2}, {625, 1, 50, 2}, {650, 1, 52, 2},
    {675, 1, 54, 2}, {700, 1, 56, 2}, {725, 1, 58, 2}, {750, 1, 30, 1},
    {775, 1, 31, 1}, {800, 1, 32, 1}, {825, 1, 33, 1}, {850, 1, 34, 1},
    {875, 1, 35, 1}, {900, 1, 36, 1}, {925, 1, 37, 1}, {950, 1, 38, 1},
    {975, 1, 39, 1}, {1000, 2, 80, 1}, {1025, 2, 82, 1}, {1050, 2, 84, 1},
    {1075, 2, 86, 1}, {1100, 2, 88, 1}, {1125, 2, 90, 1}, {1150, 2, 92, 1},
    {1175, 2, 94, 1}, {1200, 2, 96, 1}, {1225, 2, 98, 1}, {1250, 2, 100, 1},
    {1275, 2, 102, 1}, {1300, 2, 104, 1}, {1325, 2, 53, 0}, {1350, 2, 54, 0},
    {1375, 2, 55, 0}, {1400, 2, 56, 0}, {1425, 2, 57, 0}, {1450, 2, 58, 0},
    {1475, 2, 59, 0}, {1500, 2, 60, 0}, {1525, 2, 61, 0}, {1550, 2, 62, 0},
    {1575, 2, 63, 0}, {1600, 2, 64, 0}, {1625, 2, 65, 0}, {1650, 2, 66, 0},
    {1675, 2, 67, 0}, {1700, 2, 68, 0}, {1725, 2, 69, 0}, {1750, 2, 70, 0},
    {1775, 2, 71, 0}, {1800, 2, 72, 0}, {1825, 2, 73, 0}, {1850, 2, 74, 0},
    {1875, 2, 75, 0}, {1900, 2, 76, 0}, {1925, 2, 77, 0}, {1950, 2, 78, 0},
    {1975, 2, 79, 0}, {2000, 2, 80, 0},
};
#define STEP_COUNT (sizeof(jx8_gpu_clk_step_list) / sizeof(jx8_gpu_clk_step_list[0]))
#define STEP_MIN_MHZ 75u
#define STEP_MAX_MHZ 2000u
#define STEP_MHZ 25u

/* Sorted by label; a label between two rows takes the higher one. */
static const struct jx8_frac_clk jx8_gpu_frac_clk_list[15] = {
    {6, 0xfb7e91, 1, 58, 96},   {8, 0xfb7e91, 1, 58, 72},  {9, 0xfb7e91, 1, 58, 64},
    {11, 0xa47ed0, 1, 40, 36},  {12, 0xfb7e91, 1, 58, 48}, {16, 0xfb7e91, 1, 58, 36},
    {16, 0xa47ed0, 1, 40, 24},  {18, 0xfb7e91, 1, 58, 32}, {22, 0xa47ed0, 1, 40, 18},
    {24, 0xfb7e91, 1, 58, 24},  {33, 0xa47ed0, 1, 40, 12}, {36, 0xfb7e91, 1, 58, 16},
    {90, 0x288ce7, 1, 45, 5},   {98, 0xfb7e91, 1, 58, 6},  {300, 0, 5, 150, 1},
};
#define FRAC_COUNT 15

static int gpu_core_pll_pingpong_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target);
static int int_clk_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target);
static int int_clk_common_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target);
static int frac_clk_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t label);
static int active_int_clk_get(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz);
static int frac_clk_pll_get(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz);

/* The GPU core, integer and integer-common PLLs all read the register of
 * their active half. */
#define gpu_core_pll_get active_int_clk_get
#define int_clk_pll_get active_int_clk_get
#define int_clk_common_pll_get active_int_clk_get

#define GPU_PLL(id, r0, r1, l0, l1, sh) {id, {r0, r1}, {l0, l1}, sh, gpu_core_pll_pingpong_set, gpu_core_pll_get}
#define INT_PLL(id, r0, r1, l0, l1, sh) {id, {r0, r1}, {l0, l1}, sh, int_clk_pll_set, int_clk_pll_get}
#define COMMON_PLL(id, r0, r1, l0, l1, sh) \
    {id, {r0, r1}, {l0, l1}, sh, int_clk_common_pll_set, int_clk_common_pll_get}
#define FRAC_PLL(id, r0, r1, l0, l1, sh) {id, {r0, r1}, {l0, l1}, sh, frac_clk_pll_set, frac_clk_pll_get}

static const struct jx8_pll_info jx8_pll_info_list[JX8_PLL_COUNT] = {
    GPU_PLL(0, 19, 20, 15, 14, 0),
    INT_PLL(1, 21, 31, 13, 4, 1),
    INT_PLL(2, 22, 31, 12, 4, 2),
    INT_PLL(5, 26, 31, 9, 4, 5),
    INT_PLL(6, 27, 31, 8, 4, 7),
    COMMON_PLL(7, 28, 31, 7, 4, 8),
    COMMON_PLL(8, 28, 31, 7, 4, 8),
    COMMON_PLL(9, 28, 31, 7, 4, 8),
    COMMON_PLL(10, 29, 31, 6, 4, 9),
    COMMON_PLL(11, 29, 31, 6, 4, 9),
    COMMON_PLL(12, 29, 31, 6, 4, 9),
    INT_PLL(13, 30, 31, 5, 4, 10),
    FRAC_PLL(14, 32, 38, 3, 0, 11),
    FRAC_PLL(15, 34, 38, 2, 0, 12),
    FRAC_PLL(15, 36, 38, 2, 0, 12),
};

/* ids 0, 1: register 10 bits 1, 0; ids 2..30: register 11 bits 28..0;
 * ids 31..46: register 0 bits 15..0; ids 47..73: register 12 bits 26..0. */
static struct jx8_reset_bit reset_reg_bit(uint32_t id)
{
    if (id < 2)
        return (struct jx8_reset_bit){id, 10, 1 - id};
    if (id < 31)
        return (struct jx8_reset_bit){id, 11, 28 - (id - 2)};
    if (id < 47)
        return (struct jx8_reset_bit){id, SCP_RESET_REG_SYS, 15 - (id - 31)};
    return (struct jx8_reset_bit){id, 12, 26 - (id - 47)};
}

/* ---- register steps -------------------------------------------------------- */

static int reg_get(struct vesk_device *dev, uint32_t reg, uint32_t *value)
{
    if (kt4n_hal_reg_read32(dev, JX8_MOD_SCP, (int32_t)reg, value)) {
        JX8_ERR(dev, MODULE, "%s:[%d] read register %x failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    return 1;
}

static int reg_set(struct vesk_device *dev, uint32_t reg, uint32_t value, uint32_t mask)
{
    uint32_t old, back;
    if (kt4n_hal_reg_read32(dev, JX8_MOD_SCP, (int32_t)reg, &old)) {
        JX8_ERR(dev, MODULE, "%s:[%d] read register %x failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    uint32_t next = (old & ~mask) | value;
    if (kt4n_hal_reg_write32(dev, JX8_MOD_SCP, (int32_t)reg, next)) {
        JX8_ERR(dev, MODULE, "%s:[%d] write register %x failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    if (kt4n_hal_reg_read32(dev, JX8_MOD_SCP, (int32_t)reg, &back)) {
        JX8_ERR(dev, MODULE, "%s:[%d] read register %d failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    if (back != next) {
        JX8_ERR(dev, MODULE, "%s:[%d] read back error %d failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    return 1;
}

static int wait_chip_pll_status_ready(struct vesk_device *dev, uint32_t bit)
{
    for (int round = 0; round < PLL_LOCK_POLLS; round++) {
        uint32_t status;
        if (kt4n_hal_reg_read32(dev, JX8_MOD_SCP, PLL_LOCK_STATUS_REG, &status))
            return 0;
        if (status & (1u << bit))
            return 1;
        kt4n_vesk_msleep(PLL_LOCK_POLL_MS);
    }
    return 0;
}

static uint32_t int_clk_freq_of(uint32_t value)
{
    uint32_t fbdiv = value >> 23, p1 = (value >> 18) & 0x1f, p2 = (value >> 13) & 0x1f;
    return p1 && p2 ? PLL_REF_MHZ * fbdiv / (2 * p1 * p2) : 0;
}

static int int_clk_get_freq(struct vesk_device *dev, uint32_t reg, uint32_t *mhz)
{
    uint32_t value;
    if (!reg_get(dev, reg, &value))
        return 0;
    *mhz = int_clk_freq_of(value);
    return 1;
}

static uint32_t int_pll_word(uint32_t p1, uint32_t fbdiv, uint32_t p2)
{
    return fbdiv << 23 | p1 << 18 | p2 << 13;
}

static int active_half(struct vesk_device *dev, const struct jx8_pll_info *pll, uint32_t *half)
{
    uint32_t sel;
    if (!reg_get(dev, PLL_SELECT_REG, &sel))
        return 0;
    *half = (sel >> pll->sel_shift) & 1;
    return 1;
}

static int active_int_clk_get(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz)
{
    uint32_t h;
    if (!active_half(rec->dev, pll, &h))
        return 0;
    return int_clk_get_freq(rec->dev, pll->reg[h], mhz);
}

static int frac_clk_pll_get(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz)
{
    uint32_t h, v0, v1;
    if (!active_half(rec->dev, pll, &h) || !reg_get(rec->dev, pll->reg[h], &v0) ||
        !reg_get(rec->dev, pll->reg[h] + 1, &v1))
        return 0;
    *mhz = 0;
    return 1;
}

/* The index of a table step, or -1 outside 75..2000 MHz. */
static int step_index(uint32_t mhz)
{
    if (mhz < STEP_MIN_MHZ || mhz > STEP_MAX_MHZ)
        return -1;
    return (int)((mhz - STEP_MIN_MHZ) / STEP_MHZ);
}

/* Dividers for an integer PLL target: the table first, then the first
 * (p1, p2, fbdiv) with 50 fbdiv = 2 t p1 p2. */
static int int_clk_params(struct vesk_device *dev, uint32_t target, uint32_t *p1, uint32_t *fbdiv, uint32_t *p2)
{
    int n = step_index(target);
    if (n >= 0 && jx8_gpu_clk_step_list[n].mhz == target) {
        *p1 = jx8_gpu_clk_step_list[n].p1;
        *fbdiv = jx8_gpu_clk_step_list[n].fbdiv;
        *p2 = jx8_gpu_clk_step_list[n].p2;
        return 1;
    }
    for (uint32_t a = 1; a <= 31; a++)
        for (uint32_t b = 1; b <= 31; b++) {
            uint64_t want = 2ull * target * a * b;
            for (uint32_t f = 8; f <= 511; f++) {
                uint64_t have = (uint64_t)PLL_REF_MHZ * f;
                if (have > want)
                    break;
                if (have == want) {
                    *p1 = a;
                    *fbdiv = f;
                    *p2 = b;
                    return 1;
                }
            }
        }
    JX8_ERR(dev, MODULE, "can't find a group of parameter to meet target_freq\n");
    return 0;
}

static int select_half(struct vesk_device *dev, const struct jx8_pll_info *pll, uint32_t half)
{
    return reg_set(dev, PLL_SELECT_REG, half << pll->sel_shift, 1u << pll->sel_shift);
}

/* Waits for the lock of one register of the PLL; a time-out is reported. */
static int wait_locked_half(struct vesk_device *dev, const struct jx8_pll_info *pll, uint32_t half)
{
    if (!wait_chip_pll_status_ready(dev, pll->lock_bit[half])) {
        JX8_ERR(dev, MODULE, "pll status Can't lock!\n");
        return 0;
    }
    return 1;
}

static int wait_locked(struct vesk_device *dev, const struct jx8_pll_info *pll)
{
    return wait_locked_half(dev, pll, 0);
}

static int int_clk_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target)
{
    uint32_t p1, fbdiv, p2;
    if (!int_clk_params(rec->dev, target, &p1, &fbdiv, &p2))
        return 0;
    reg_set(rec->dev, pll->reg[0], int_pll_word(p1, fbdiv, p2), INT_PLL_MASK);
    select_half(rec->dev, pll, 0);
    return wait_locked(rec->dev, pll);
}

/* Several of these PLLs share one register, so a change may disturb the
 * others: rewrite only when the frequency really changes. */
static int int_clk_common_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target)
{
    uint32_t p1, fbdiv, p2, now = 0;
    if (!int_clk_params(rec->dev, target, &p1, &fbdiv, &p2))
        return 0;
    if (!pll->get(rec, pll, &now))
        now = 0;
    if (now == target) {
        select_half(rec->dev, pll, 0);
    } else {
        JX8_WARN(rec->dev, MODULE, "common pll will be set, it maybe cause unknown error!\n");
        if (!reg_set(rec->dev, pll->reg[0], int_pll_word(p1, fbdiv, p2), INT_PLL_MASK) ||
            !select_half(rec->dev, pll, 0))
            return 0;
    }
    return wait_locked(rec->dev, pll);
}

/* The step whose dividers the active register holds, for settings whose
 * frequency does not read back (the bands with p2 0), or -1. */
static int step_of_word(uint32_t value)
{
    uint32_t fbdiv = value >> 23, p1 = (value >> 18) & 0x1f, p2 = (value >> 13) & 0x1f;
    for (size_t n = 0; n < STEP_COUNT; n++)
        if (jx8_gpu_clk_step_list[n].fbdiv == fbdiv && jx8_gpu_clk_step_list[n].p1 == p1 &&
            jx8_gpu_clk_step_list[n].p2 == p2)
            return (int)n;
    return -1;
}

/* The GPU core clock moves in 25 MHz steps, each programmed into the
 * inactive register of the pair and then selected, so the running register
 * is never rewritten. */
static int gpu_core_pll_pingpong_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target)
{
    struct vesk_device *dev = rec->dev;
    uint32_t h, word, cur;
    if (!active_half(dev, pll, &h) || !reg_get(dev, pll->reg[h], &word))
        return 0;
    cur = int_clk_freq_of(word);
    int f = step_index(target);
    if (f < 0) {
        JX8_ERR(dev, MODULE, "gpu core pll target %u MHz outside %u..%u\n", target, STEP_MIN_MHZ, STEP_MAX_MHZ);
        return 0;
    }
    int e = step_index(cur);
    if (e < 0)
        e = step_of_word(word);
    int s = 1, count;
    if (e < 0) {
        /* Nothing known to step from: program the target once. */
        JX8_WARN(dev, MODULE, "gpu core pll runs at an unknown setting 0x%x, set %u MHz directly\n", word, target);
        e = f - 1;
        count = 1;
    } else {
        s = f > e ? 1 : -1;
        count = f > e ? f - e : e - f;
    }
    for (int i = 0; i < count; i++) {
        const struct jx8_clk_step *st = &jx8_gpu_clk_step_list[e += s];
        h = 1 - h;
        reg_set(dev, pll->reg[h], int_pll_word(st->p1, st->fbdiv, st->p2), INT_PLL_MASK);
        select_half(dev, pll, h);
        if (!wait_locked_half(dev, pll, h))
            return 0;
    }
    return 1;
}

static int frac_clk_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t label)
{
    struct vesk_device *dev = rec->dev;
    if (label < jx8_gpu_frac_clk_list[0].label || label > jx8_gpu_frac_clk_list[FRAC_COUNT - 1].label) {
        JX8_ERR(dev, MODULE, "fractional pll label %u outside %u..%u\n", label, jx8_gpu_frac_clk_list[0].label,
                jx8_gpu_frac_clk_list[FRAC_COUNT - 1].label);
        return 0;
    }
    int lo = 0, hi = FRAC_COUNT - 1, pick = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (jx8_gpu_frac_clk_list[mid].label == label) {
            pick = mid;
            break;
        }
        if (label > jx8_gpu_frac_clk_list[mid].label)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (pick < 0)
        pick = jx8_gpu_frac_clk_list[lo].label - label <= jx8_gpu_frac_clk_list[hi].label - label ? lo : hi;
    const struct jx8_frac_clk *c = &jx8_gpu_frac_clk_list[pick];
    reg_set(dev, pll->reg[0], c->fbdiv << 20 | c->refdiv << 14, FRAC_PLL_MASK0);
    reg_set(dev, pll->reg[0] + 1, c->fraction << 20 | c->postdiv << 14, FRAC_PLL_MASK1);
    select_half(dev, pll, 0);
    return wait_locked(dev, pll);
}

/* ---- entry points ----------------------------------------------------------- */

static int rec_usable(kt4n_hal_rec *rec, const char *func)
{
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "[error] dev_rsrc is null! %s\n", func);
        return 0;
    }
    if (!rec->dev) {
        kt4n_vesk_printk(VESK_KERN_ERR "[error] dev is null! %s\n", func);
        return 0;
    }
    return 1;
}

int jx8_soc_set_pll(kt4n_hal_rec *rec, uint32_t pll, uint32_t value)
{
    if (!rec_usable(rec, __func__))
        return 0;
    if (pll >= JX8_PLL_COUNT) {
        JX8_ERR(rec->dev, MODULE, "[error] pll index %u invalid! %s\n", pll, __func__);
        return 0;
    }
    const struct jx8_pll_info *p = &jx8_pll_info_list[pll];
    int ok = p->set(rec, p, value);
    if (!ok)
        JX8_ERR(rec->dev, MODULE, "[error] pll set failed! %s\n", __func__);
    return ok;
}

uint32_t jx8_soc_get_pll(kt4n_hal_rec *rec, uint32_t pll)
{
    if (!rec_usable(rec, __func__))
        return 0;
    if (pll >= JX8_PLL_COUNT) {
        JX8_ERR(rec->dev, MODULE, "[error] pll index %u invalid! %s\n", pll, __func__);
        return 0;
    }
    const struct jx8_pll_info *p = &jx8_pll_info_list[pll];
    uint32_t mhz = 0;
    if (!p->get(rec, p, &mhz)) {
        JX8_ERR(rec->dev, MODULE, "[error] pll get failed! %s\n", __func__);
        return 0;
    }
    return mhz;
}

void jx8_soc_module_reset(kt4n_hal_rec *rec, uint32_t id)
{
    if (!rec_usable(rec, __func__))
        return;
    if (id >= JX8_RESET_COUNT) {
        JX8_ERR(rec->dev, MODULE, "%s: invalid reset id=%u\n", __func__, id);
        return;
    }
    struct jx8_reset_bit r = reset_reg_bit(id);
    uint32_t value;
    if (kt4n_hal_reg_write32(rec->dev, JX8_MOD_SCP, (int32_t)r.reg, 1u << r.bit))
        JX8_ERR(rec->dev, MODULE, "%s: scp_reg_write32 failed, reset id=%d\n", __func__, (int)id);
    kt4n_vesk_msleep(2);
    if (kt4n_hal_reg_read32(rec->dev, JX8_MOD_SCP, (int32_t)r.reg, &value)) {
        JX8_ERR(rec->dev, MODULE, "%s: scp_reg_read32 failed, reset id=%d\n", __func__, (int)id);
        return;
    }
    if (value & (1u << r.bit))
        JX8_ERR(rec->dev, MODULE, "%s: reset failed, reset id=%d\n", __func__, (int)id);
}

void jx8_soc_gpu_spu_reset(kt4n_hal_rec *rec)
{
    for (uint32_t id = 20; id <= 29; id++)
        jx8_soc_module_reset(rec, id);
}
