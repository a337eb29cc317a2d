/* jx8 clocks: the fifteen PLL settings of the system-control block and its
 * self-clearing module reset bits. */
#include "jx8_soc_internal.h"

/* Programs and reads the chip's PLLs and pulses module resets through registers of JX8_MOD_SCP.
   jx8_soc_set_pll and jx8_soc_get_pll use their index to pick a row of jx8_pll_info_list and call
   its hook. Where a change is needed, a set hook turns the request into dividers, writes them to
   one of the PLL's registers, points the PLL's bit in the select register at it and polls the lock
   status. Hooks and register helpers return 1 for success and 0 for failure, the reverse of the
   kt4n_hal_reg calls, where nonzero means failure. */
#define MODULE JX8_LOG_SCP

#define SCP_RESET_REG_SYS 0
#define PLL_LOCK_STATUS_REG 18
/* One bit per PLL: 0 makes reg[0] its active register, 1 makes reg[1] active. The table's PLLs
   share this word, so a write must keep the other bits. */
#define PLL_SELECT_REG 43
/* Ten polls with a 2 ms sleep after each miss give a PLL about 20 ms to lock. */
#define PLL_LOCK_POLLS 10
#define PLL_LOCK_POLL_MS 2
/* Input of the formula MHz = 50 * fbdiv / (2 * p1 * p2); fbdiv 80, p1 2 and p2 1 give 4000 / 4 =
   1000. */
#define PLL_REF_MHZ 50

#define INT_PLL_MASK 0xffffe000u  /* fbdiv 23..31, p1 18..22, p2 13..17 */
/* Covers bits 14 to 31: refdiv goes in at bit 14 and fbdiv at bit 20, which leaves refdiv six
   bits. */
#define FRAC_PLL_MASK0 0xffffc000u
/* Leaves out bit 7 alone, which therefore keeps its old value when the second fractional register
   is written. */
#define FRAC_PLL_MASK1 0xffffff7fu

struct jx8_pll_info;
/* target is in MHz for the GPU core and integer PLLs, but a label of jx8_gpu_frac_clk_list for the
   fractional ones. */
typedef int (*pll_set_fn)(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target);
/* Stores through mhz only when the register reads succeed. */
typedef int (*pll_get_fn)(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz);

/* One PLL with its two alternative registers, called halves below. The arrays go by the same
   index: a setter writes reg[half], selects half and waits on lock_bit[half]. */
struct jx8_pll_info {
    uint32_t id;
    /* For a fractional PLL each entry is the first of two consecutive registers; the second is
       reached as reg + 1. */
    uint32_t reg[2];
    uint32_t lock_bit[2];
    uint32_t sel_shift;
    pll_set_fn set;
    pll_get_fn get;
};

/* Dividers for one frequency. Rows up to 1300 MHz follow 50 * fbdiv / (2 * p1 * p2), as in 50 * 24
   / (2 * 1 * 8) = 75. Rows from 1325 MHz up hold p2 0 and come out as 50 * fbdiv / p1, as in 50 *
   53 / 2 = 1325. */
struct jx8_clk_step {
    uint32_t mhz, p1, fbdiv, p2;
};

/* label is only the lookup key and is not written to a register. */
struct jx8_frac_clk {
    uint32_t label, fraction, refdiv, fbdiv, postdiv;
};

struct jx8_reset_bit {
    uint32_t id, reg, bit;
};

/* Entry n runs at 75 + 25 n MHz. */
/* clang-format off */
static const struct jx8_clk_step jx8_gpu_clk_step_list[78] = {
    {.mhz = 75, .p1 = 1, .fbdiv = 24, .p2 = 8}, {.mhz = 100, .p1 = 1, .fbdiv = 24, .p2 = 6},
    {.mhz = 125, .p1 = 1, .fbdiv = 30, .p2 = 6}, {.mhz = 150, .p1 = 1, .fbdiv = 24, .p2 = 4},
    {.mhz = 175, .p1 = 1, .fbdiv = 28, .p2 = 4}, {.mhz = 200, .p1 = 1, .fbdiv = 32, .p2 = 4},
    {.mhz = 225, .p1 = 1, .fbdiv = 36, .p2 = 4}, {.mhz = 250, .p1 = 1, .fbdiv = 40, .p2 = 4},
    {.mhz = 275, .p1 = 1, .fbdiv = 44, .p2 = 4}, {.mhz = 300, .p1 = 1, .fbdiv = 24, .p2 = 2},
    {.mhz = 325, .p1 = 1, .fbdiv = 26, .p2 = 2}, {.mhz = 350, .p1 = 1, .fbdiv = 28, .p2 = 2},
    {.mhz = 375, .p1 = 1, .fbdiv = 30, .p2 = 2}, {.mhz = 400, .p1 = 1, .fbdiv = 32, .p2 = 2},
    {.mhz = 425, .p1 = 1, .fbdiv = 34, .p2 = 2}, {.mhz = 450, .p1 = 1, .fbdiv = 36, .p2 = 2},
    {.mhz = 475, .p1 = 1, .fbdiv = 38, .p2 = 2}, {.mhz = 500, .p1 = 1, .fbdiv = 40, .p2 = 2},
    {.mhz = 525, .p1 = 1, .fbdiv = 42, .p2 = 2}, {.mhz = 550, .p1 = 1, .fbdiv = 44, .p2 = 2},
    {.mhz = 575, .p1 = 1, .fbdiv = 46, .p2 = 2}, {.mhz = 600, .p1 = 1, .fbdiv = 48, .p2 = 2},
    {.mhz = 625, .p1 = 1, .fbdiv = 50, .p2 = 2}, {.mhz = 650, .p1 = 1, .fbdiv = 52, .p2 = 2},
    {.mhz = 675, .p1 = 1, .fbdiv = 54, .p2 = 2}, {.mhz = 700, .p1 = 1, .fbdiv = 56, .p2 = 2},
    {.mhz = 725, .p1 = 1, .fbdiv = 58, .p2 = 2}, {.mhz = 750, .p1 = 1, .fbdiv = 30, .p2 = 1},
    {.mhz = 775, .p1 = 1, .fbdiv = 31, .p2 = 1}, {.mhz = 800, .p1 = 1, .fbdiv = 32, .p2 = 1},
    {.mhz = 825, .p1 = 1, .fbdiv = 33, .p2 = 1}, {.mhz = 850, .p1 = 1, .fbdiv = 34, .p2 = 1},
    {.mhz = 875, .p1 = 1, .fbdiv = 35, .p2 = 1}, {.mhz = 900, .p1 = 1, .fbdiv = 36, .p2 = 1},
    {.mhz = 925, .p1 = 1, .fbdiv = 37, .p2 = 1}, {.mhz = 950, .p1 = 1, .fbdiv = 38, .p2 = 1},
    {.mhz = 975, .p1 = 1, .fbdiv = 39, .p2 = 1}, {.mhz = 1000, .p1 = 2, .fbdiv = 80, .p2 = 1},
    {.mhz = 1025, .p1 = 2, .fbdiv = 82, .p2 = 1}, {.mhz = 1050, .p1 = 2, .fbdiv = 84, .p2 = 1},
    {.mhz = 1075, .p1 = 2, .fbdiv = 86, .p2 = 1}, {.mhz = 1100, .p1 = 2, .fbdiv = 88, .p2 = 1},
    {.mhz = 1125, .p1 = 2, .fbdiv = 90, .p2 = 1}, {.mhz = 1150, .p1 = 2, .fbdiv = 92, .p2 = 1},
    {.mhz = 1175, .p1 = 2, .fbdiv = 94, .p2 = 1}, {.mhz = 1200, .p1 = 2, .fbdiv = 96, .p2 = 1},
    {.mhz = 1225, .p1 = 2, .fbdiv = 98, .p2 = 1}, {.mhz = 1250, .p1 = 2, .fbdiv = 100, .p2 = 1},
    {.mhz = 1275, .p1 = 2, .fbdiv = 102, .p2 = 1}, {.mhz = 1300, .p1 = 2, .fbdiv = 104, .p2 = 1},
    {.mhz = 1325, .p1 = 2, .fbdiv = 53, .p2 = 0}, {.mhz = 1350, .p1 = 2, .fbdiv = 54, .p2 = 0},
    {.mhz = 1375, .p1 = 2, .fbdiv = 55, .p2 = 0}, {.mhz = 1400, .p1 = 2, .fbdiv = 56, .p2 = 0},
    {.mhz = 1425, .p1 = 2, .fbdiv = 57, .p2 = 0}, {.mhz = 1450, .p1 = 2, .fbdiv = 58, .p2 = 0},
    {.mhz = 1475, .p1 = 2, .fbdiv = 59, .p2 = 0}, {.mhz = 1500, .p1 = 2, .fbdiv = 60, .p2 = 0},
    {.mhz = 1525, .p1 = 2, .fbdiv = 61, .p2 = 0}, {.mhz = 1550, .p1 = 2, .fbdiv = 62, .p2 = 0},
    {.mhz = 1575, .p1 = 2, .fbdiv = 63, .p2 = 0}, {.mhz = 1600, .p1 = 2, .fbdiv = 64, .p2 = 0},
    {.mhz = 1625, .p1 = 2, .fbdiv = 65, .p2 = 0}, {.mhz = 1650, .p1 = 2, .fbdiv = 66, .p2 = 0},
    {.mhz = 1675, .p1 = 2, .fbdiv = 67, .p2 = 0}, {.mhz = 1700, .p1 = 2, .fbdiv = 68, .p2 = 0},
    {.mhz = 1725, .p1 = 2, .fbdiv = 69, .p2 = 0}, {.mhz = 1750, .p1 = 2, .fbdiv = 70, .p2 = 0},
    {.mhz = 1775, .p1 = 2, .fbdiv = 71, .p2 = 0}, {.mhz = 1800, .p1 = 2, .fbdiv = 72, .p2 = 0},
    {.mhz = 1825, .p1 = 2, .fbdiv = 73, .p2 = 0}, {.mhz = 1850, .p1 = 2, .fbdiv = 74, .p2 = 0},
    {.mhz = 1875, .p1 = 2, .fbdiv = 75, .p2 = 0}, {.mhz = 1900, .p1 = 2, .fbdiv = 76, .p2 = 0},
    {.mhz = 1925, .p1 = 2, .fbdiv = 77, .p2 = 0}, {.mhz = 1950, .p1 = 2, .fbdiv = 78, .p2 = 0},
    {.mhz = 1975, .p1 = 2, .fbdiv = 79, .p2 = 0}, {.mhz = 2000, .p1 = 2, .fbdiv = 80, .p2 = 0},
};
/* clang-format on */
#define STEP_COUNT (sizeof(jx8_gpu_clk_step_list) / sizeof(jx8_gpu_clk_step_list[0]))
/* These three must agree with the table's ends and spacing, since step_index computes an index
   from them without looking at the rows: (2000 - 75) / 25 = 77, the last of 78. */
#define STEP_MIN_MHZ 75u
#define STEP_MAX_MHZ 2000u
#define STEP_MHZ 25u

/* Sorted by label; a label between two rows takes the higher one. */
static const struct jx8_frac_clk jx8_gpu_frac_clk_list[15] = {
    {.label = 6, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 96},
    {.label = 8, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 72},
    {.label = 9, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 64},
    {.label = 11, .fraction = 0xa47ed0, .refdiv = 1, .fbdiv = 40, .postdiv = 36},
    {.label = 12, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 48},
    {.label = 16, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 36},
    {.label = 16, .fraction = 0xa47ed0, .refdiv = 1, .fbdiv = 40, .postdiv = 24},
    {.label = 18, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 32},
    {.label = 22, .fraction = 0xa47ed0, .refdiv = 1, .fbdiv = 40, .postdiv = 18},
    {.label = 24, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 24},
    {.label = 33, .fraction = 0xa47ed0, .refdiv = 1, .fbdiv = 40, .postdiv = 12},
    {.label = 36, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 16},
    {.label = 90, .fraction = 0x288ce7, .refdiv = 1, .fbdiv = 45, .postdiv = 5},
    {.label = 98, .fraction = 0xfb7e91, .refdiv = 1, .fbdiv = 58, .postdiv = 6},
    {.label = 300, .fraction = 0, .refdiv = 5, .fbdiv = 150, .postdiv = 1},
};
/* Must equal the row count above, as frac_clk_pll_set takes FRAC_COUNT - 1 as the index of the
   highest label. */
#define FRAC_COUNT 15

/* Declared ahead because the PLL table stores these functions and comes before their definitions. */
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

/* The set and get hooks of each kind of PLL. */
#define GPU_CORE_PLL_OPS .set = gpu_core_pll_pingpong_set, .get = gpu_core_pll_get
#define INT_PLL_OPS .set = int_clk_pll_set, .get = int_clk_pll_get
/* For rows that share a register: three of them program register 28 and three register 29. */
#define COMMON_PLL_OPS .set = int_clk_common_pll_set, .get = int_clk_common_pll_get
#define FRAC_PLL_OPS .set = frac_clk_pll_set, .get = frac_clk_pll_get

/* A caller's PLL number is the position in this array, not the id field: index 3 is the row with
   id 5. Each of the JX8_PLL_COUNT places needs a row, because the entry points check only the
   index and a row left out would have null hooks. */
static const struct jx8_pll_info jx8_pll_info_list[JX8_PLL_COUNT] = {
    {.id = 0, .reg = {19, 20}, .lock_bit = {15, 14}, .sel_shift = 0, GPU_CORE_PLL_OPS},
    {.id = 1, .reg = {21, 31}, .lock_bit = {13, 4}, .sel_shift = 1, INT_PLL_OPS},
    {.id = 2, .reg = {22, 31}, .lock_bit = {12, 4}, .sel_shift = 2, INT_PLL_OPS},
    {.id = 5, .reg = {26, 31}, .lock_bit = {9, 4}, .sel_shift = 5, INT_PLL_OPS},
    {.id = 6, .reg = {27, 31}, .lock_bit = {8, 4}, .sel_shift = 7, INT_PLL_OPS},
    {.id = 7, .reg = {28, 31}, .lock_bit = {7, 4}, .sel_shift = 8, COMMON_PLL_OPS},
    {.id = 8, .reg = {28, 31}, .lock_bit = {7, 4}, .sel_shift = 8, COMMON_PLL_OPS},
    {.id = 9, .reg = {28, 31}, .lock_bit = {7, 4}, .sel_shift = 8, COMMON_PLL_OPS},
    {.id = 10, .reg = {29, 31}, .lock_bit = {6, 4}, .sel_shift = 9, COMMON_PLL_OPS},
    {.id = 11, .reg = {29, 31}, .lock_bit = {6, 4}, .sel_shift = 9, COMMON_PLL_OPS},
    {.id = 12, .reg = {29, 31}, .lock_bit = {6, 4}, .sel_shift = 9, COMMON_PLL_OPS},
    {.id = 13, .reg = {30, 31}, .lock_bit = {5, 4}, .sel_shift = 10, INT_PLL_OPS},
    {.id = 14, .reg = {32, 38}, .lock_bit = {3, 0}, .sel_shift = 11, FRAC_PLL_OPS},
    {.id = 15, .reg = {34, 38}, .lock_bit = {2, 0}, .sel_shift = 12, FRAC_PLL_OPS},
    {.id = 15, .reg = {36, 38}, .lock_bit = {2, 0}, .sel_shift = 12, FRAC_PLL_OPS},
};

/* ids 0, 1: register 10 bits 1, 0; ids 2..30: register 11 bits 28..0;
 * ids 31..46: register 0 bits 15..0; ids 47..73: register 12 bits 26..0. */
static struct jx8_reset_bit reset_reg_bit(uint32_t id)
{
    if (id < 2)
        return (struct jx8_reset_bit){id, 10, 1 - id};
    /* Bits run downwards as ids rise, so each range subtracts from its top bit: id 20 gives 28 -
       18 = bit 10 of register 11. */
    if (id < 31)
        return (struct jx8_reset_bit){id, 11, 28 - (id - 2)};
    if (id < 47)
        return (struct jx8_reset_bit){id, SCP_RESET_REG_SYS, 15 - (id - 31)};
    /* Takes whatever is left, so the caller must bound id first; at 74 the unsigned subtraction
       would wrap past bit 0. */
    return (struct jx8_reset_bit){id, 12, 26 - (id - 47)};
}

/* ---- register steps -------------------------------------------------------- */

static int reg_get(kt4n_hal_rec *rec, uint32_t reg, uint32_t *value)
{
    if (kt4n_hal_reg_read32(rec->dev, JX8_MOD_SCP, (int32_t)reg, value)) {
        JX8_ERR(rec, MODULE, "%s:[%d] read register %x failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    return 1;
}

/* Replaces the bits under mask, keeps the rest and reads the register back to confirm the write.
   value must lie inside mask, because it is ORed in as it is. With old 0x3, value 0x100 and mask
   0x100 the word written is 0x103. */
static int reg_set(kt4n_hal_rec *rec, uint32_t reg, uint32_t value, uint32_t mask)
{
    uint32_t old, back;
    if (kt4n_hal_reg_read32(rec->dev, JX8_MOD_SCP, (int32_t)reg, &old)) {
        JX8_ERR(rec, MODULE, "%s:[%d] read register %x failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    uint32_t next = (old & ~mask) | value;
    if (kt4n_hal_reg_write32(rec->dev, JX8_MOD_SCP, (int32_t)reg, next)) {
        JX8_ERR(rec, MODULE, "%s:[%d] write register %x failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    if (kt4n_hal_reg_read32(rec->dev, JX8_MOD_SCP, (int32_t)reg, &back)) {
        JX8_ERR(rec, MODULE, "%s:[%d] read register %d failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    /* The whole word is compared, not just the masked bits, so a bit that the hardware changes by
       itself or does not store also counts as a failure. */
    if (back != next) {
        JX8_ERR(rec, MODULE, "%s:[%d] read back error %d failed!\n", __func__, __LINE__, reg);
        return 0;
    }
    return 1;
}

/* Returns 1 at the first poll that finds the bit set. A failed status read ends the wait at once
   with 0, the same result as running out of polls. */
static int wait_chip_pll_status_ready(kt4n_hal_rec *rec, uint32_t bit)
{
    for (int round = 0; round < PLL_LOCK_POLLS; round++) {
        uint32_t status;
        if (kt4n_hal_reg_read32(rec->dev, JX8_MOD_SCP, PLL_LOCK_STATUS_REG, &status))
            return 0;
        if (status & (1u << bit))
            return 1;
        kt4n_vesk_msleep(PLL_LOCK_POLL_MS);
    }
    return 0;
}

/* Decodes an integer PLL word to MHz, rounding down. A zero p1 or p2 gives 0 instead of a division
   by zero, so the settings from 1325 MHz up do not read back as a frequency. */
static uint32_t int_clk_freq_of(uint32_t value)
{
    /* The shifts mirror int_pll_word: 0x28082000 splits into fbdiv 80, p1 2 and p2 1. */
    uint32_t fbdiv = value >> 23, p1 = (value >> 18) & 0x1f, p2 = (value >> 13) & 0x1f;
    return p1 && p2 ? PLL_REF_MHZ * fbdiv / (2 * p1 * p2) : 0;
}

static int int_clk_get_freq(kt4n_hal_rec *rec, uint32_t reg, uint32_t *mhz)
{
    uint32_t value;
    if (!reg_get(rec, reg, &value))
        return 0;
    *mhz = int_clk_freq_of(value);
    return 1;
}

/* Packs dividers for a write under INT_PLL_MASK. The fields are not clipped, so p1 and p2 must
   stay below 32 and fbdiv below 512; the step table and the search in int_clk_params keep to this. */
static uint32_t int_pll_word(uint32_t p1, uint32_t fbdiv, uint32_t p2)
{
    return fbdiv << 23 | p1 << 18 | p2 << 13;
}

/* Finds which register of the PLL is in use from its select bit: with sel_shift 8 a select word of
   0x100 gives 1. The result serves directly as index into reg and lock_bit. */
static int active_half(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *half)
{
    uint32_t sel;
    if (!reg_get(rec, PLL_SELECT_REG, &sel))
        return 0;
    *half = (sel >> pll->sel_shift) & 1;
    return 1;
}

/* Follows the select bit before reading, as the other register may hold dividers that are not in
   use. */
static int active_int_clk_get(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz)
{
    uint32_t h;
    if (!active_half(rec, pll, &h))
        return 0;
    return int_clk_get_freq(rec, pll->reg[h], mhz);
}

static int frac_clk_pll_get(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t *mhz)
{
    uint32_t h, v0, v1;
    if (!active_half(rec, pll, &h) || !reg_get(rec, pll->reg[h], &v0) || !reg_get(rec, pll->reg[h] + 1, &v1))
        return 0;
    *mhz = 0;
    return 1;
}

/* The index of a table step, or -1 outside 75..2000 MHz. */
static int step_index(uint32_t mhz)
{
    /* Checked first because a smaller mhz would wrap in the unsigned subtraction below. */
    if (mhz < STEP_MIN_MHZ || mhz > STEP_MAX_MHZ)
        return -1;
    /* Rounds down to a step: 110 MHz gives 35 / 25 = 1, the 100 MHz row. */
    return (int)((mhz - STEP_MIN_MHZ) / STEP_MHZ);
}

/* Dividers for an integer PLL target: the table first, then the first
 * (p1, p2, fbdiv) with 50 fbdiv = 2 t p1 p2. */
static int int_clk_params(kt4n_hal_rec *rec, uint32_t target, uint32_t *p1, uint32_t *fbdiv, uint32_t *p2)
{
    int n = step_index(target);
    /* step_index rounds down, so the row's own mhz decides whether this is an exact hit; 80 MHz
       lands on the 75 MHz row and goes on to the search. */
    if (n >= 0 && jx8_gpu_clk_step_list[n].mhz == target) {
        *p1 = jx8_gpu_clk_step_list[n].p1;
        *fbdiv = jx8_gpu_clk_step_list[n].fbdiv;
        *p2 = jx8_gpu_clk_step_list[n].p2;
        return 1;
    }
    /* The ranges fit the register fields, five bits for each p and nine for fbdiv. For 80 MHz, a 1
       and b 5 give want 800, met by f 16, and 50 * 16 / (2 * 1 * 5) is 80 again. Target 0 finds
       nothing, as have starts at 400. */
    for (uint32_t a = 1; a <= 31; a++)
        for (uint32_t b = 1; b <= 31; b++) {
            /* Comparing products instead of dividing keeps the match exact, and 64 bits hold the
               product for any 32-bit target. */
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
    JX8_ERR(rec, MODULE, "can't find a group of parameter to meet target_freq\n");
    return 0;
}

/* Changes this PLL's select bit and keeps the others. A setter with new dividers writes them
   before this call, so that the switch lands on the new setting. */
static int select_half(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t half)
{
    return reg_set(rec, PLL_SELECT_REG, half << pll->sel_shift, 1u << pll->sel_shift);
}

/* Waits for the lock of one register of the PLL; a time-out is reported. */
static int wait_locked_half(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t half)
{
    if (!wait_chip_pll_status_ready(rec, pll->lock_bit[half])) {
        JX8_ERR(rec, MODULE, "pll status Can't lock!\n");
        return 0;
    }
    return 1;
}

static int wait_locked(kt4n_hal_rec *rec, const struct jx8_pll_info *pll) { return wait_locked_half(rec, pll, 0); }

/* Programs reg[0] and then selects it; reg[1] is left alone. Targets are not bound to the 25 MHz
   steps, since int_clk_params can also solve for others such as 80 MHz. */
static int int_clk_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target)
{
    uint32_t p1, fbdiv, p2;
    if (!int_clk_params(rec, target, &p1, &fbdiv, &p2))
        return 0;
    reg_set(rec, pll->reg[0], int_pll_word(p1, fbdiv, p2), INT_PLL_MASK);
    select_half(rec, pll, 0);
    return wait_locked(rec, pll);
}

/* Several of these PLLs share one register, so a change may disturb the
 * others: rewrite only when the frequency really changes. */
static int int_clk_common_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t target)
{
    uint32_t p1, fbdiv, p2, now = 0;
    if (!int_clk_params(rec, target, &p1, &fbdiv, &p2))
        return 0;
    /* A failed read counts as 0, which cannot equal target, because int_clk_params has already
       turned down target 0. Settings with p2 0 read as 0 too and so take the rewrite path. */
    if (!pll->get(rec, pll, &now))
        now = 0;
    if (now == target) {
        select_half(rec, pll, 0);
    } else {
        JX8_WARN(rec, MODULE, "common pll will be set, it maybe cause unknown error!\n");
        /* The select runs only after the write has read back correctly. */
        if (!reg_set(rec, pll->reg[0], int_pll_word(p1, fbdiv, p2), INT_PLL_MASK) || !select_half(rec, pll, 0))
            return 0;
    }
    return wait_locked(rec, pll);
}

/* The step whose dividers the active register holds, for settings whose
 * frequency does not read back (the bands with p2 0), or -1. */
static int step_of_word(uint32_t value)
{
    uint32_t fbdiv = value >> 23, p1 = (value >> 18) & 0x1f, p2 = (value >> 13) & 0x1f;
    /* All three fields have to match: the 1000 and 2000 MHz rows share fbdiv 80 and p1 2 and
       differ only in p2. */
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
    uint32_t h, word, cur;
    if (!active_half(rec, pll, &h) || !reg_get(rec, pll->reg[h], &word))
        return 0;
    cur = int_clk_freq_of(word);
    /* A target between two steps is rounded down, not refused: 110 MHz programs 100 MHz. */
    int f = step_index(target);
    if (f < 0) {
        JX8_ERR(rec, MODULE, "gpu core pll target %u MHz outside %u..%u\n", target, STEP_MIN_MHZ, STEP_MAX_MHZ);
        return 0;
    }
    int e = step_index(cur);
    /* Settings with p2 0 decode to 0 MHz, outside the step range, so they are found by their
       dividers: fbdiv 60, p1 2 and p2 0 are index 57, 1500 MHz. */
    if (e < 0)
        e = step_of_word(word);
    int s = 1, count;
    if (e < 0) {
        /* Nothing known to step from: program the target once. */
        JX8_WARN(rec, MODULE, "gpu core pll runs at an unknown setting 0x%x, set %u MHz directly\n", word, target);
        /* Starts one below the target so that e += s in the loop reaches f in its single pass; for
           f 0 this is -1, which is incremented before it is used as an index. */
        e = f - 1;
        count = 1;
    } else {
        /* When e equals f the count is 0, so no register is written and the call succeeds. */
        s = f > e ? 1 : -1;
        count = f > e ? f - e : e - f;
    }
    /* From 100 to 175 MHz, e 1 and f 4, three passes program 125, 150 and 175 into alternating
       registers. */
    for (int i = 0; i < count; i++) {
        const struct jx8_clk_step *st = &jx8_gpu_clk_step_list[e += s];
        h = 1 - h;
        reg_set(rec, pll->reg[h], int_pll_word(st->p1, st->fbdiv, st->p2), INT_PLL_MASK);
        select_half(rec, pll, h);
        /* The next pass rewrites the register just left, so the new one must have locked first. On
           a time-out the call stops at this step without going back; a later call works out its
           position again from the registers. */
        if (!wait_locked_half(rec, pll, h))
            return 0;
    }
    return 1;
}

static int frac_clk_pll_set(kt4n_hal_rec *rec, const struct jx8_pll_info *pll, uint32_t label)
{
    /* The range check also keeps lo and hi inside the table after a search without a match, where
       both are used as indices. */
    if (label < jx8_gpu_frac_clk_list[0].label || label > jx8_gpu_frac_clk_list[FRAC_COUNT - 1].label) {
        JX8_ERR(rec, MODULE, "fractional pll label %u outside %u..%u\n", label, jx8_gpu_frac_clk_list[0].label,
                jx8_gpu_frac_clk_list[FRAC_COUNT - 1].label);
        return 0;
    }
    int lo = 0, hi = FRAC_COUNT - 1, pick = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        /* Of the two rows labelled 16, the probes 7, 3, 5 hit index 5, the one with fbdiv 58. */
        if (jx8_gpu_frac_clk_list[mid].label == label) {
            pick = mid;
            break;
        }
        if (label > jx8_gpu_frac_clk_list[mid].label)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    /* After a miss hi is the row below label and lo the row above. The difference for hi wraps to
       a large unsigned number, so lo is taken: label 10 ends with hi 2 (label 9) and lo 3 (label
       11), compares 1 with 0xffffffff and picks 11. */
    if (pick < 0)
        pick = jx8_gpu_frac_clk_list[lo].label - label <= jx8_gpu_frac_clk_list[hi].label - label ? lo : hi;
    const struct jx8_frac_clk *c = &jx8_gpu_frac_clk_list[pick];
    /* For label 300 this is 150 << 20 | 5 << 14, or 0x09614000. */
    reg_set(rec, pll->reg[0], c->fbdiv << 20 | c->refdiv << 14, FRAC_PLL_MASK0);
    reg_set(rec, pll->reg[0] + 1, c->fraction << 20 | c->postdiv << 14, FRAC_PLL_MASK1);
    select_half(rec, pll, 0);
    return wait_locked(rec, pll);
}

/* ---- entry points ----------------------------------------------------------- */

static int rec_usable(kt4n_hal_rec *rec, const char *func)
{
    /* Logged with kt4n_vesk_printk because JX8_ERR takes the very record that is being tested
       here. */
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

/* value is in MHz for indices 0 to 11 and a fractional label from 6 to 300 for indices 12 to 14.
   Returns 1 on success and 0 on failure, not an error code. */
int jx8_soc_set_pll(kt4n_hal_rec *rec, uint32_t pll, uint32_t value)
{
    char fn[JX8_FUNC_NAME_MAX];
    const char *func = jx8_func_name(rec, __func__, fn, sizeof(fn));
    if (!rec_usable(rec, func))
        return 0;
    if (pll >= JX8_PLL_COUNT) {
        JX8_ERR(rec, MODULE, "[error] pll index %u invalid! %s\n", pll, func);
        return 0;
    }
    const struct jx8_pll_info *p = &jx8_pll_info_list[pll];
    int ok = p->set(rec, p, value);
    if (!ok)
        JX8_ERR(rec, MODULE, "[error] pll set failed! %s\n", func);
    return ok;
}

/* Returns MHz. A 0 stands for a bad argument or a failed read, but also for an integer setting
   with p2 0, so it does not prove an error. */
uint32_t jx8_soc_get_pll(kt4n_hal_rec *rec, uint32_t pll)
{
    char fn[JX8_FUNC_NAME_MAX];
    const char *func = jx8_func_name(rec, __func__, fn, sizeof(fn));
    if (!rec_usable(rec, func))
        return 0;
    if (pll >= JX8_PLL_COUNT) {
        JX8_ERR(rec, MODULE, "[error] pll index %u invalid! %s\n", pll, func);
        return 0;
    }
    const struct jx8_pll_info *p = &jx8_pll_info_list[pll];
    uint32_t mhz = 0;
    if (!p->get(rec, p, &mhz)) {
        JX8_ERR(rec, MODULE, "[error] pll get failed! %s\n", func);
        return 0;
    }
    return mhz;
}

/* Triggers one module's reset and checks that it finished. The outcome goes only to the log, as
   nothing is returned. */
void jx8_soc_module_reset(kt4n_hal_rec *rec, uint32_t id)
{
    char fn[JX8_FUNC_NAME_MAX];
    const char *func = jx8_func_name(rec, __func__, fn, sizeof(fn));
    if (!rec_usable(rec, func))
        return;
    if (id >= JX8_RESET_COUNT) {
        JX8_ERR(rec, MODULE, "%s: invalid reset id=%u\n", func, id);
        return;
    }
    struct jx8_reset_bit r = reset_reg_bit(id);
    uint32_t value;
    /* The bit is written alone, without reading the register first: the other reset bits get 0, so
       no other module is reset. A failed write is logged and the check below still runs. */
    if (kt4n_hal_reg_write32(rec->dev, JX8_MOD_SCP, (int32_t)r.reg, 1u << r.bit))
        JX8_ERR(rec, MODULE, "%s: scp_reg_write32 failed, reset id=%d\n", func, (int)id);
    kt4n_vesk_msleep(2);
    if (kt4n_hal_reg_read32(rec->dev, JX8_MOD_SCP, (int32_t)r.reg, &value)) {
        JX8_ERR(rec, MODULE, "%s: scp_reg_read32 failed, reset id=%d\n", func, (int)id);
        return;
    }
    /* The hardware clears the bit when the reset is done, so a bit still set after the wait is a
       failure. */
    if (value & (1u << r.bit))
        JX8_ERR(rec, MODULE, "%s: reset failed, reset id=%d\n", func, (int)id);
}

/* Ids 20 to 29 are bits 10 down to 1 of register 11. Each gets its own write and 2 ms wait, about
   20 ms in all, and a failed reset does not stop the ones after it. */
void jx8_soc_gpu_spu_reset(kt4n_hal_rec *rec)
{
    for (uint32_t id = 20; id <= 29; id++)
        jx8_soc_module_reset(rec, id);
}
