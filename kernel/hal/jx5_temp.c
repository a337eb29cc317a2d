/* Temperature control of jx5w and jx5: the die temperature, the PID
 * parameters, the board-project look-up, old custom files, and the
 * one-way over-heat action that holds the display, resets the outputs and
 * puts every clock on the 50 MHz reference. */
#include "jx5w_soc.h"

/* Serves the thermal side of both chips: it reads the die temperature with retries, supplies the
   control parameters, recognises the board from its PCB name, replaces outdated custom settings
   and carries out the over-heat shutdown. Functions branch on jx5_is_jx5 where the chips differ,
   mainly in frequency offset, valid range and register lists. The over-heat path runs from the fan
   through DRM devices, display units and outputs to the PLLs, and nothing here reverses it. */
#define BMC_CHIP_TEMP 39
#define BMC_BOARD_TEMP 38
#define TEMP_READS 5
#define FAN_TIMER_REG 7
#define DRM_SLOT 49
#define JX5_FREQ_OFFSET 300

/* ---- die temperature ---- */

/* An unreadable sensor gives this, below every valid reading: the monitor
 * then keeps its last good reading instead of acting on a made-up 125 C. */
int jx5_temp_read(kt4n_hal_rec *rec)
{
    bool jx5 = jx5_is_jx5(rec);
    /* t starts at the upper limit, and an unreadable attempt puts it back there. If the last
       attempt is unreadable but an earlier one was not, the result is therefore the maximum. */
    int max = (int)rec->temp_valid_max, min = rec->temp_valid_min, t = max;
    uint32_t raw = 0;
    int unreadable = 0;
    for (int n = TEMP_READS; n > 0; n--) {
        if (jx5)
            (void)jx5w_rd(rec, KT4N_HAL_MOD_BMC, BMC_BOARD_TEMP);
        (void)kt4n_hal_bmc_read32(rec->dev, BMC_CHIP_TEMP, &raw);
        /* All ones counts as a failed read on jx5w only. Such an attempt is retried without being
           decoded. */
        if (!jx5 && raw == 0xffffffffu) {
            JX5W_NOTICE(rec, "hw register is invalid and need retry[%d]\n", n);
            unreadable++;
            t = max;
            continue;
        }
        /* The temperature is the signed byte in bits 15..8: 0x2d00 gives 45 and 0xf600 gives -10. */
        t = (int8_t)(raw >> 8);
        /* jx5 excludes both limits while jx5w includes them, so a reading equal to the maximum is
           retried on jx5 and accepted on jx5w. */
        if (jx5 ? (t > min && t < max) : (t >= min && t <= max))
            return hal_with_test_temp(rec, t);
        t = t > max ? max : (t < min ? min : t);
    }
    /* Reached only when all five attempts failed; one decoded reading is enough to return a
       clamped value instead. */
    if (unreadable == TEMP_READS) {
        JX5W_ERR(rec, "chip temperature sensor unreadable, reading refused\n");
        return JX5_TEMP_UNREADABLE;
    }
    if (jx5)
        JX5W_WARN(rec, "[notice]: the gpu temp maybe is invalid[over %s], need check temp2[0x%x]!!!\n",
                  t == max ? "high" : "low", raw);
    else
        JX5W_NOTICE(rec,
                    "[notice]: the gpu temp maybe is invalid[over %s], need check chip_temp[0x%x] temp2[0x%x]!!!\n",
                    t == max ? "high" : "low", (unsigned)t, raw);
    return hal_with_test_temp(rec, t);
}

/* ---- parameters, projects, old custom files ---- */

static int freq_offset_of(kt4n_hal_rec *rec) { return jx5_is_jx5(rec) ? JX5_FREQ_OFFSET : rec->freq_offset; }

/* The maximum frequency goes in with the chip's offset removed: on jx5 a dyn_freq_max of 1300
   gives 1000, stored in words 4 and 7. Word 3 is the temperature limit, 80 unless the custom data
   enables its own. */
void jx5_tempctl_pid_params_init(kt4n_hal_rec *rec)
{
    const struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    uint32_t top = (uint32_t)((int)c->dyn_freq_max - freq_offset_of(rec));
    const uint32_t words[8] = {50, 10, 0, c->limit_freq_enable ? c->limit_temp_chip : 80u, top, 700, 500, top};
    rec->chip.dynfreq_algo = 2;
    kt4n_vesk_memcpy(rec->chip.tempctl_pid_params, words, sizeof(words));
}

/* The maker's board projects by PCB-name prefix; row 3 is every other
 * board (implementation choices: the board tables name them). */
struct board_project {
    /* names is the number of valid entries in pcb and must be updated along with it, since the
       search stops at that count. */
    const char *code;
    uint32_t names;
    const char *pcb[8];
};
static const struct board_project prjs[] = {
    {"KT4N-P0", 2, {"KT4N-P0A", "KT4N-P0B"}},
    {"KT4N-P1", 1, {"KT4N-P1A"}},
    {"KT4N-P2", 2, {"KT4N-P2A", "KT4N-P2B"}},
    {"other", 0, {NULL}},
};
#define OTHER_PROJECT 3

/* Returns the row of the first name that is a prefix of the PCB version, so a string such as
   KT4N-P1A-X gives row 1. A match also sets prj_matched, which is not cleared here when nothing
   matches. */
int project_get_num(kt4n_hal_rec *rec)
{
    const char *s = (const char *)hwinfo_get_str(rec, HWINFO_KEY_HW_PCB_VERSION);
    if (!s)
        return OTHER_PROJECT;
    for (int row = 0; row < OTHER_PROJECT; row++)
        for (uint32_t i = 0; i < prjs[row].names; i++) {
            const char *name = prjs[row].pcb[i];
            if (hal_pwr_debug_level() > 2)
                kt4n_vesk_printk(VESK_KERN_NOTICE "prj[%d] pcb[%d] pcb[%s] hw_pcb_version=%s\n", row, (int)i, name, s);
            if (!kt4n_vesk_strncmp(s, name, kt4n_vesk_strlen(name))) {
                rec->prj_matched = 1;
                return row;
            }
        }
    return OTHER_PROJECT;
}

int jx5w_prj_is_disable_update_vol(kt4n_hal_rec *rec)
{
    int p = project_get_num(rec);
    return p == 1 || p == 2;
}

int jx5_old_custom_bin_compatible(kt4n_hal_rec *rec, struct kt4n_hal_pwr_custom *c)
{
    /* A normal frequency above 1000 that is a multiple of 50 marks the data as current and leaves
       it untouched: 1300 is kept, while 1000 and 1325 cause the fields below to be replaced. */
    if (c->normal_mode_freq > 1000 && c->normal_mode_freq % 50 == 0)
        return 0;
    bool jx5 = jx5_is_jx5(rec);
    uint16_t off = jx5 ? 0 : (uint16_t)rec->freq_offset;
    /* The jx5 figures already contain its 300 MHz offset (1000 + 300 = 1300), hence off is 0
       there; jx5w adds its own offset at run time. */
    c->normal_mode_freq = c->dyn_mode_mode_freq = c->dyn_freq_max = (uint16_t)((jx5 ? 1300 : 1000) + off);
    c->powersave_mode_freq = c->powersave_mode_databus_freq = c->dyn_freq_min = (uint16_t)((jx5 ? 500 : 200) + off);
    c->performance_mode_freq = (uint16_t)((jx5 ? 1400 : 1100) + off);
    c->powersave_mode_vdd_core_vol = jx5 ? 650 : 750;
    c->powersave_mode_ddr_speed = 1866;
    c->dyn_temp_start_trip = 65;
    c->dyn_temp_step = 5;
    c->dyn_freq_step = 100;
    c->powersave_mode_pcie_speed = 1;
    return 0;
}

/* ---- over-heat ---- */

static void fan_full(kt4n_hal_rec *rec)
{
    if (kt4n_hal_fanctrl_enable(rec->dev) != 1)
        return;
    if (kt4n_hal_fanctrl_direction(rec->dev)) {
        uint32_t v = jx5w_rd(rec, KT4N_HAL_MOD_LOW_SPD_TIMER, FAN_TIMER_REG);
        jx5w_wr(rec, KT4N_HAL_MOD_LOW_SPD_TIMER, FAN_TIMER_REG, v & ~1u);
        jx5w_wr(rec, KT4N_HAL_MOD_FAN_PWM, 0, 0);
        return;
    }
    /* Register 0 is cleared first and set to 1 last, bracketing the changes to registers 3 to 5;
       keep that order. */
    jx5w_wr(rec, KT4N_HAL_MOD_FAN_PWM, 0, 0);
    jx5w_wr(rec, KT4N_HAL_MOD_FAN_PWM, 3, 0x1000);
    jx5w_wr(rec, KT4N_HAL_MOD_FAN_PWM, 4, 0);
    jx5w_wr(rec, KT4N_HAL_MOD_FAN_PWM, 5, jx5_is_jx5(rec) ? 0x1000 : 0xfff);
    jx5w_wr(rec, KT4N_HAL_MOD_FAN_PWM, 0, 1);
}

/* On jx5w the unit index doubles as the interrupt number to disable. */
static void hold_display_unit(kt4n_hal_rec *rec, uint32_t i)
{
    jx5_dpu_reset(rec, i, true);
    if (!jx5_is_jx5(rec))
        kt4n_hal_dev_disable_irq(rec->dev, (int)i);
}

static void hold_outputs(kt4n_hal_rec *rec)
{
    bool jx5 = jx5_is_jx5(rec);
    if (jx5 && !rec->chip.ops.get_hdmi_dp_en_status)
        return;
    uint32_t en = (uint32_t)kt4n_hal_get_hdmi_dp_en_status(rec->dev);
    static const struct {
        uint32_t bit, module;
        int irq;
    } hdmi[] = {{1u << 0, KT4N_HAL_MOD_HDMI, 24}, {1u << 1, KT4N_HAL_MOD_HDMI1, 25}};
    for (int i = 0; i < 2; i++) {
        /* Outputs that are not enabled are left alone, and the first HDMI output is also skipped
           when jx5_is_jx5k is set. */
        if (!(en & hdmi[i].bit) || (jx5 && i == 0 && jx5_is_jx5k))
            continue;
        jx5w_wr(rec, hdmi[i].module, 0, 3);
        kt4n_vesk_usleep_range(1000, 2000);
        jx5w_wr(rec, hdmi[i].module, 0, 99);
        kt4n_hal_dev_disable_irq(rec->dev, hdmi[i].irq);
    }
    if (en & (1u << 4)) {
        jx5w_wr(rec, KT4N_HAL_MOD_DP, 1, 3);
        kt4n_vesk_usleep_range(1000, 2000);
        jx5w_wr(rec, KT4N_HAL_MOD_DP, 1, 0);
        jx5w_set_bits(rec, KT4N_HAL_MOD_DP, 7, 1);
        jx5w_set_bits(rec, KT4N_HAL_MOD_DP, 10, 1);
        kt4n_hal_dev_disable_irq(rec->dev, 18);
    }
}

/* Clocks are dropped last, after the display path has been stopped. The loop limits of 9 and 4
   hold even if dev_nums reports more devices. */
void jx5_ovheat_handler(kt4n_hal_rec *rec)
{
    bool jx5 = jx5_is_jx5(rec);
    fan_full(rec);
    for (uint32_t i = 0; i < rec->chip.dev_nums[KT4N_DEV_DRM] && i < 9; i++)
        if (rec->platform_devs[DRM_SLOT + i])
            kt4n_vesk_platform_suspend(rec->platform_devs[DRM_SLOT + i]);
    for (uint32_t i = 0; i < rec->chip.dev_nums[5] && i < 4; i++)
        hold_display_unit(rec, i);
    hold_outputs(rec);
    /* The jx5 list covers the APU, both GPU PLLs and the data bus, whose bypass also takes CPU,
       CBUS and VPU to the reference. The DDR PLL registers 11 and 12 are not in it. n below must
       match the list lengths. */
    static const uint32_t jx5w_plls[] = {7, 4, 6, 2, 3}, jx5_plls[] = {13, 3, 4, 5};
    const uint32_t *plls = jx5 ? jx5_plls : jx5w_plls;
    size_t n = jx5 ? 4 : 5;
    for (size_t i = 0; i < n; i++)
        jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, plls[i], JX5W_PLL_BYPASS);
    if (jx5)
        JX5W_NOTICE(rec, "bypass all pll finished\n");
    else
        JX5W_NOTICE(rec, "%s %d done\n", "jx5w_soc_bypass_allpll", __LINE__);
}
