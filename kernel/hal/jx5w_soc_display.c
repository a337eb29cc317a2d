/* jx5w display units: routing of the four display controllers to the four
 * outputs (every controller can drive any output), the block resets, the
 * display-unit start run by hardware init, and one board's DP power-down. */
#include "jx5w_soc.h"

/* Routes display controllers to outputs by editing 2-bit fields in two system registers, and
   brings the display blocks to a known state at hardware init. The routing calls look the output
   up in one table, then read, change and write the shared registers under rec->lock. Init enables
   the units, runs the DP board steps, resets the units that are not idle, then resets the outputs
   reported as not enabled, and sets the PLL after that. A unit reset can call back into the
   routing code, which takes the lock, so init must be entered without holding it. */
#define MODULE JX5W_SOC_MODULE

#define SYS_PDP_PLL 7
#define SYS_DISP_RESET 30
#define SYS_DISP_ROUTE 15 /* source field per output, slot per controller */
#define SYS_DISP_CLOCK 49 /* controller per output, clock path */
#define SYS_DPU_EN 51
#define SYS_DPU_CTRL 52
#define PDP_PLL_800MHZ 0x10042000u /* N 32, M 1, P 1, not bypassed */

#define DPU_REG_STATUS 500
#define DPU_IDLE (1u << 16)
#define DPU_REG_RESET 504
#define DPU_RESET_START 7
#define DPU_RESET_POLLS 100
#define DPU_CONTROLLERS 4

#define HDMI_REG_PHY 0
#define HDMI_PHY_RESET 3
#define HDMI_PHY_RELEASE 99
#define DP_REG_SOFT_RESET 1
#define DP_REG_LANE_PD0 7
#define DP_REG_LANE_PD1 10
#define DP_REG_PHY_STATUS 19
#define DP_PHY_POWERED (1u << 5)
#define DP_REG_PD_SEQ0 31
#define DP_REG_PD_SEQ1 33
#define DP_REG_PD_SEQ2 34 /* 34..37 */

#define HWINFO_DP_PD_VERSION 6
#define OUTPUT_EN_DP (1u << 2)
#define DP_OUTPUT_MODE_INDEX 2
/* These bits belong to the mask from kt4n_hal_get_hdmi_dp_en_status, whose layout differs from the
   output_en word: DP is bit 4 here but bit 2 in OUTPUT_EN_DP. */
#define EN_STATUS_HDMI0 (1u << 0)
#define EN_STATUS_HDMI1 (1u << 1)
#define EN_STATUS_DP (1u << 4)

/* The board maker whose boards keep the DP controller out of the soft
 * reset, and the board that needs the DP power-down (implementation
 * choices; the board tables name them). */
static const char no_dp_reset_vendor[2] = {'Q', 'V'};
static const char dp_power_down_pcb[] = "KT4N-DP-PD-A0";

/* A route is stored in both directions: the output's source field holds a controller number, and
   the controller's slot holds an output code. Code 0 is a real output (VGA), so a zero slot does
   not mean unused. Slots fill bits 8 to 15 and source fields bits 16 to 23 of one register; clock
   fields fill bits 0 to 7 of the other. */
struct output_route {
    uint32_t module;
    uint32_t src_shift; /* 2-bit source field in SYS_DISP_ROUTE */
    uint32_t code;      /* what a controller slot holds for it */
    uint32_t clk_shift; /* 2-bit field in SYS_DISP_CLOCK */
};
static const struct output_route jx5w_routes[] = {
    {.module = KT4N_HAL_MOD_HDMI, .src_shift = 18, .code = 1, .clk_shift = 0},
    {.module = KT4N_HAL_MOD_DP, .src_shift = 16, .code = 3, .clk_shift = 4},
    {.module = KT4N_HAL_MOD_VGA, .src_shift = 22, .code = 0, .clk_shift = 6},
    {.module = KT4N_HAL_MOD_HDMI1, .src_shift = 20, .code = 2, .clk_shift = 2},
};

/* NULL means the module is not a routable output; the routing calls turn it into -VESK_ENODEV. */
static const struct output_route *find_route(uint32_t module)
{
    for (size_t i = 0; i < sizeof(jx5w_routes) / sizeof(jx5w_routes[0]); i++)
        if (jx5w_routes[i].module == module)
            return &jx5w_routes[i];
    return NULL;
}

/* The old field is cleared first because OR alone would mix old and new: v 0x30000 with shift 16
   and value 1 gives 0x10000. The value is cut to 2 bits so that it cannot spill into the next
   field. */
static uint32_t set_field(uint32_t v, uint32_t shift, uint32_t value)
{
    return (v & ~(3u << shift)) | (value & 3u) << shift;
}

/* Callers must have checked c: 0 to 3 give shifts 8 to 14, while 4 would land on the DP source
   field at bit 16. */
static uint32_t controller_slot_shift(uint32_t c) { return 8 + 2 * c; }

/* Arguments are checked before the lock and before any register access. */
int jx5w_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t c, uint32_t out)
{
    const struct output_route *r = find_route(out);
    if (c >= DPU_CONTROLLERS || !r)
        return -VESK_ENODEV;
    /* The lock spans the reads as well as the writes, since a routing call for another output
       changes the same two registers and one update would otherwise be lost. */
    kt4n_vesk_spin_lock(rec->lock);
    uint32_t s = jx5w_sys(rec, SYS_DISP_ROUTE), clk = jx5w_sys(rec, SYS_DISP_CLOCK);
    /* Worked case from zeroed registers: c = 2 and HDMI1 put 2 at bit 20 and code 2 at bit 12, so
       s is 0x202000, and 2 at bit 2 makes clk 0x8. */
    s = set_field(s, r->src_shift, c);
    s = set_field(s, controller_slot_shift(c), r->code);
    clk = set_field(clk, r->clk_shift, c);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_ROUTE, s);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_CLOCK, clk);
    if (jx5w_is_pal(rec)) /* the PAL has no display-unit start: enable them here */
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_EN, 7);
    kt4n_vesk_spin_unlock(rec->lock);
    return 0;
}

/* Moves the output's clock field alone; SYS_DISP_ROUTE, and with it the source field and the
   controller slot, stays as it was. */
int jx5w_soc_pdp_video_set_noclock(kt4n_hal_rec *rec, uint32_t c, uint32_t out)
{
    const struct output_route *r = find_route(out);
    if (c >= DPU_CONTROLLERS || !r)
        return -VESK_ENODEV;
    kt4n_vesk_spin_lock(rec->lock);
    uint32_t clk = set_field(jx5w_sys(rec, SYS_DISP_CLOCK), r->clk_shift, c);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_CLOCK, clk);
    kt4n_vesk_spin_unlock(rec->lock);
    return 0;
}

/* The second path of controllers 0 and 2 is the slot of the controller
 * after them. */
int jx5w_soc_subpdp_video_set(kt4n_hal_rec *rec, uint32_t c, uint32_t out)
{
    const struct output_route *r = find_route(out);
    if ((c != 0 && c != 2) || !r)
        return -VESK_ENODEV;
    kt4n_vesk_spin_lock(rec->lock);
    /* For c = 2 this fills the slot of controller 3, at bits 14 and 15. The output's source field
       and clock are not touched. */
    uint32_t s = set_field(jx5w_sys(rec, SYS_DISP_ROUTE), controller_slot_shift(c + 1), r->code);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_ROUTE, s);
    kt4n_vesk_spin_unlock(rec->lock);
    return 0;
}

/* The bits go out as a whole register value, not merged with what is there. A module without a
   row, such as VGA, gives 0 with no write, so 0 alone does not prove that a reset took place. */
int jx5w_soc_pdp_sys_reset(kt4n_hal_rec *rec, uint32_t module)
{
    static const struct {
        uint32_t module, bits;
    } resets[] = {
        {KT4N_HAL_MOD_HDMI, 0x408},    {KT4N_HAL_MOD_DP, 0x1020},     {KT4N_HAL_MOD_AUDIO, 0x40},
        {KT4N_HAL_MOD_DPU0, 0x180000}, {KT4N_HAL_MOD_DPU1, 0x600000}, {KT4N_HAL_MOD_DPU2, 0x1800000},
        {KT4N_HAL_MOD_HDMI1, 0x810},
    };
    for (size_t i = 0; i < sizeof(resets) / sizeof(resets[0]); i++)
        if (resets[i].module == module)
            return kt4n_hal_reg_write32(rec->dev, KT4N_HAL_MOD_SYS, SYS_DISP_RESET, resets[i].bits);
    return 0;
}

int jx5w_soc_pdp_restore_default_cfg(struct vesk_device *dev)
{
    (void)dev;
    return 0;
}

/* ---- display-unit start ---- */

void jx5w_soc_dpu_dp_power_down_raw(kt4n_hal_rec *rec)
{
    char pcb[64] = {0};
    /* A failed board lookup counts as a different board, and the name must match in full. */
    if (kt4n_hal_get_pcb_version(rec->dev, pcb) < 0 || kt4n_vesk_strcmp(pcb, dp_power_down_pcb))
        return;
    if (!(jx5w_rd(rec, KT4N_HAL_MOD_DP, DP_REG_PHY_STATUS) & DP_PHY_POWERED))
        return;
    jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_PD_SEQ0, 0x80060000);
    jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_PD_SEQ1, 2);
    for (uint32_t r = DP_REG_PD_SEQ2; r < DP_REG_PD_SEQ2 + 4; r++)
        jx5w_wr(rec, KT4N_HAL_MOD_DP, r, 0);
    /* The loop has just zeroed this register, so the two writes end the sequence with a 0-1-0
       pulse. */
    jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_PD_SEQ2 + 3, 1);
    jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_PD_SEQ2 + 3, 0);
    kt4n_vesk_usleep_range(5000, 5500);
}

static void dp_board_steps(kt4n_hal_rec *rec)
{
    uint16_t en = 0;
    uint8_t mode = 0;
    (void)kt4n_hal_get_output_en(rec->dev, &en);
    (void)kt4n_hal_get_output_mode(rec->dev, DP_OUTPUT_MODE_INDEX, &mode);
    /* The vendor is read only when DP is enabled with a mode above 1. Otherwise the buffer stays
       zeroed, matches nothing, and the soft reset below runs whoever made the board. */
    char vendor[16] = {0};
    if ((en & OUTPUT_EN_DP) && mode > 1) {
        jx5w_soc_dpu_dp_power_down_raw(rec);
        (void)kt4n_hal_get_odm_vendor(rec->dev, vendor);
    }
    /* Compared by character because the constant has no terminating zero; a longer vendor string
       that begins with the same two characters matches too. */
    if (vendor[0] == no_dp_reset_vendor[0] && vendor[1] == no_dp_reset_vendor[1])
        return;
    jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_SOFT_RESET, 1);
    kt4n_vesk_usleep_range(1000, 2000);
    jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_SOFT_RESET, 0);
}

/* Sleeps 1 to 10 ms between polls, so a unit that never goes idle costs roughly 0.1 to 1 s, and no
   spin lock may be held. */
static bool dpu_wait_idle(kt4n_hal_rec *rec, uint32_t module)
{
    for (int i = 0; i < DPU_RESET_POLLS; i++) {
        if (jx5w_rd(rec, module, DPU_REG_STATUS) & DPU_IDLE)
            return true;
        kt4n_vesk_usleep_range(1000, 10000);
    }
    return false;
}

static void dpu_reset(kt4n_hal_rec *rec, uint32_t i)
{
    /* Relies on the DPU module ids being consecutive. */
    uint32_t module = KT4N_HAL_MOD_DPU0 + i;
    if (jx5w_rd(rec, module, DPU_REG_STATUS) & DPU_IDLE)
        return;
    jx5w_wr(rec, module, DPU_REG_RESET, DPU_RESET_START);
    if (!dpu_wait_idle(rec, module)) {
        /* A unit stuck in reset comes out once it drives the VGA output. */
        jx5w_wr(rec, module, DPU_REG_RESET, 0);
        /* Takes the VGA output over for unit i, and nothing here puts the earlier route back. The
           barrier keeps the route writes ahead of the second reset start. */
        jx5w_soc_pdp_video_set(rec, i, KT4N_HAL_MOD_VGA);
        kt4n_vesk_smp_wmb();
        jx5w_wr(rec, module, DPU_REG_RESET, DPU_RESET_START);
        if (!dpu_wait_idle(rec, module))
            JX5W_WARN(rec, "pdp-%d reset timeout!!!, retry failed\n", (int)i);
    }
    /* Reached after a time-out as well as after a good reset; neither warning stops init. */
    uint32_t v = jx5w_rd(rec, module, DPU_REG_RESET);
    if (v == DPU_RESET_START)
        JX5W_WARN(rec, "pdp-%d reset and read %d, may be risky!!!\n", (int)i, (int)v);
}

static void hdmi_hold_reset(kt4n_hal_rec *rec, uint32_t module)
{
    jx5w_wr(rec, module, HDMI_REG_PHY, HDMI_PHY_RESET);
    kt4n_vesk_usleep_range(1000, 2000);
    jx5w_wr(rec, module, HDMI_REG_PHY, HDMI_PHY_RELEASE);
}

void jx5w_soc_dpu_hw_init(kt4n_hal_rec *rec)
{
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_EN, 7);
    kt4n_vesk_smp_wmb();
    if (hwinfo_version(rec) > HWINFO_DP_PD_VERSION)
        dp_board_steps(rec);
    /* The cap keeps i within the four controllers that have a slot. Each unit may wait twice, so
       four stuck units add up to 800 polls. */
    uint32_t units = rec->chip.dev_nums[5] < DPU_CONTROLLERS ? rec->chip.dev_nums[5] : DPU_CONTROLLERS;
    for (uint32_t i = 0; i < units; i++)
        dpu_reset(rec, i);

    uint32_t en = (uint32_t)kt4n_hal_get_hdmi_dp_en_status(rec->dev);
    if (!(en & EN_STATUS_HDMI0))
        hdmi_hold_reset(rec, KT4N_HAL_MOD_HDMI);
    if (!(en & EN_STATUS_HDMI1))
        hdmi_hold_reset(rec, KT4N_HAL_MOD_HDMI1);
    /* The lane bits are set after the reset pulse has ended, and only for a DP output reported as
       not enabled; an enabled one is left running. */
    if (!(en & EN_STATUS_DP)) {
        jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_SOFT_RESET, 3);
        kt4n_vesk_usleep_range(1000, 2000);
        jx5w_wr(rec, KT4N_HAL_MOD_DP, DP_REG_SOFT_RESET, 0);
        jx5w_set_bits(rec, KT4N_HAL_MOD_DP, DP_REG_LANE_PD0, 1);
        jx5w_set_bits(rec, KT4N_HAL_MOD_DP, DP_REG_LANE_PD1, 1);
    }
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_PDP_PLL, PDP_PLL_800MHZ);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_CTRL, 0x00ff00ff);
    kt4n_hal_pdp_video_set_noclock(rec->dev, 3, KT4N_HAL_MOD_VGA);
    kt4n_vesk_smp_wmb();
    kt4n_vesk_smp_wmb();
}
