/*
 * Power, voltage and frequency control: the board's power options from the
 * custom table, the start-up decisions (may the voltage change, is the
 * controller digital, which temperature thresholds), the stepped voltage
 * ramp, the PMBus adapters and the forwarders to the chip's power hooks.
 */
#include "hal_board.h"

#include <stddef.h>

#define MODULE "hal"

/* A board whose controller speaks the digital voltage protocol without
 * saying so through the mailbox. */
#define HAL_DIGITAL_VOLTAGE_BOARD "VESK-DVC"

/* Limits of the stepped ramp and its read-back. VOL_MAX_MV bounds what counts as a believable
   reading; it does not clamp the target passed to kt4n_hal_set_voltage. */
#define VOL_STEP_MV 25
#define VOL_STEP_SLEEP_MS 5
#define VOL_READ_TRIES 6
#define VOL_MAX_MV 1000
#define VOL_DRIFT_MV 20
/* The default stands in for a start-up reading that is not believable; the fixed value is what
   kt4n_hal_get_voltage reports while voltage updates are off. */
#define VOL_DEFAULT_MV 880
#define VOL_FIXED_MV 850

/* These are the values of the low four bits of pwr_ctrl_mode; hal_powercustom_init loads the other
   options only up to HAL_PWR_MODE_DYNAMIC, so a new mode must move that limit. */
enum hal_pwr_mode {
    HAL_PWR_MODE_NORMAL = 0,
    HAL_PWR_MODE_POWERSAVE = 1,
    HAL_PWR_MODE_PERFORMANCE = 2,
    HAL_PWR_MODE_DYNAMIC = 3,
};

enum hal_thermal_type {
    HAL_THML_TYPE_C = 0,
    HAL_THML_TYPE_I = 1,
    HAL_THML_TYPE_JM = 2,
    HAL_THML_TYPE_DEBUG = 3,
};

/* Callbacks of the graphics driver, one for all devices. */
static kt4n_hal_gpu_utils_t gpu_utils_handler;
static kt4n_hal_clkchange_t clkchange_handler;

uint8_t kt4n_get_pwr_debug_lvl(void) { return hal_pwr_debug_level(); }

/* ---- power-custom record ---- */

/* A custom item's value; a missing one counts as 0. */
static uint32_t custom_val(kt4n_hal_rec *rec, uint32_t key)
{
    /* Read as signed, so any value with the top bit set is also taken as missing. */
    int32_t v = (int32_t)hwinfo_get_val(rec, key);
    return v < 0 ? 0 : (uint32_t)v;
}

/* The custom file's version is at least (version, sub_version). */
static bool custom_above(kt4n_hal_rec *rec, uint32_t version, uint32_t sub_version)
{
    /* The comparison is strict: for (5, 5), versions 5.6 and 6.0 pass while 5.5 itself does not. */
    return rec->custom_version > version || (rec->custom_version == version && rec->custom_sub_version > sub_version);
}

/* A field of the power-custom record and the custom key it is loaded from. */
struct pwr_field {
    uint32_t key;
    size_t offset, size;
};
/* Takes offset and size from the struct itself, so a table row follows the field if its place or
   width changes. load_fields handles only one- and two-byte fields. */
#define PWR_FIELD(field, key)                                                                              \
    {                                                                                                      \
        key, offsetof(struct kt4n_hal_pwr_custom, field), sizeof(((struct kt4n_hal_pwr_custom *)0)->field) \
    }

static const struct pwr_field pwr_mode_fields[] = {
    PWR_FIELD(normal_mode_freq, HWINFO_CU_NORMAL_MODE_FREQ),
    PWR_FIELD(powersave_mode_freq, HWINFO_CU_POWERSAVE_MODE_FREQ),
    PWR_FIELD(performance_mode_freq, HWINFO_CU_PERFORMANCE_MODE_FREQ),
    PWR_FIELD(dyn_mode_mode_freq, HWINFO_CU_DYN_MODE_MODE_FREQ),
    PWR_FIELD(powersave_mode_vdd_core_vol, HWINFO_CU_POWERSAVE_MODE_VDD_CORE_VOL),
    PWR_FIELD(powersave_mode_databus_freq, HWINFO_CU_POWERSAVE_MODE_DATABUS_FREQ),
    PWR_FIELD(powersave_mode_ddr_speed, HWINFO_CU_POWERSAVE_MODE_DDR_SPEED),
    PWR_FIELD(powersave_mode_pcie_speed, HWINFO_CU_POWERSAVE_MODE_PCIE_SPEED),
};
static const struct pwr_field pwr_volt_fields[] = {PWR_FIELD(performance_mode_volt, HWINFO_CU_PERFORMANCE_MODE_VOLT)};
static const struct pwr_field pwr_dyn_fields[] = {
    PWR_FIELD(dyn_temp_start_trip, HWINFO_CU_DYN_TEMP_START_TRIP),
    PWR_FIELD(dyn_temp_step, HWINFO_CU_DYN_TEMP_STEP),
    PWR_FIELD(dyn_freq_max, HWINFO_CU_DYN_FREQ_MAX),
    PWR_FIELD(dyn_freq_step, HWINFO_CU_DYN_FREQ_STEP),
    PWR_FIELD(dyn_freq_min0, HWINFO_CU_DYN_FREQ_MIN),
};
/* This table and the next are kept apart because older custom versions do not get them loaded; see
   the version checks in hal_powercustom_init. */
static const struct pwr_field pwr_update_vol_fields[] = {
    PWR_FIELD(dyn_update_vol_enable, HWINFO_CU_DYN_UPDATE_VOL_ENABLE)};
static const struct pwr_field pwr_lpc_fields[] = {
    PWR_FIELD(dyn_lpc_version, HWINFO_CU_DYN_LPC_VERSION),
    PWR_FIELD(dyn_lpc_dbus_freq, HWINFO_CU_DYN_LPC_DBUS_FREQ),
    PWR_FIELD(dyn_lpc_gpu_utils, HWINFO_CU_DYN_LPC_GPU_UTILS),
};
static const struct pwr_field pwr_temp_fields[] = {
    PWR_FIELD(over_temp_enable, HWINFO_CU_OVER_TEMP_ENABLE), PWR_FIELD(over_temp_chip, HWINFO_CU_OVER_TEMP_CHIP),
    PWR_FIELD(over_temp_board, HWINFO_CU_OVER_TEMP_BOARD),   PWR_FIELD(limit_freq_enable, HWINFO_CU_LIMIT_FREQ_ENABLE),
    PWR_FIELD(limit_temp_chip, HWINFO_CU_LIMIT_TEMP_CHIP),   PWR_FIELD(limit_temp_board, HWINFO_CU_LIMIT_TEMP_BOARD),
    PWR_FIELD(limit_freq_thd, HWINFO_CU_LIMIT_FREQ_THD),
};

static void load_fields(kt4n_hal_rec *rec, const struct pwr_field *f, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint32_t v = custom_val(rec, f[i].key);
        uint8_t *dst = (uint8_t *)&rec->pwr_custom + f[i].offset;
        /* Values are cut to the field's width: 300 stored in a one-byte field becomes 44. Anything
           not one byte wide gets exactly two bytes, copied with memcpy so that the destination
           needs no cast to a 16-bit pointer. */
        if (f[i].size == 1) {
            *dst = (uint8_t)v;
        } else {
            uint16_t w = (uint16_t)v;
            kt4n_vesk_memcpy(dst, &w, sizeof(w));
        }
    }
}
#define LOAD_FIELDS(rec, table) load_fields(rec, table, sizeof(table) / sizeof(table[0]))

/* Fills pwr_custom from the custom items, group by group as the custom version allows.
   custom_version and custom_sub_version must therefore be set before this runs. */
void hal_powercustom_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    c->pwr_ctrl_mode = 0;
    int32_t mode = (int32_t)hwinfo_get_val(rec, HWINFO_CU_PWR_CTRL_MODE);
    if (mode < 0) {
        c->pwr_ctrl_mode_loaded = c->pwr_ctrl_mode = 0;
        return;
    }
    c->pwr_ctrl_mode_loaded = c->pwr_ctrl_mode = (uint8_t)mode;
    /* The options are loaded only if the high four bits are all set and the low four name a known
       mode. 0xf3 passes as dynamic mode; 0x03 and 0xf4 stop here, with the mode byte stored and
       the remaining fields, LPC defaults included, not written. */
    if ((c->pwr_ctrl_mode & 0xf0) != 0xf0 || (c->pwr_ctrl_mode & 0xf) > HAL_PWR_MODE_DYNAMIC)
        return;
    LOAD_FIELDS(rec, pwr_mode_fields);
    if (rec->custom_version > 3)
        LOAD_FIELDS(rec, pwr_volt_fields);
    LOAD_FIELDS(rec, pwr_dyn_fields);
    if (custom_above(rec, 5, 5))
        LOAD_FIELDS(rec, pwr_update_vol_fields);
    if (custom_above(rec, 5, 7)) {
        LOAD_FIELDS(rec, pwr_lpc_fields);
    } else {
        /* With version 1 the PCIe and data-bus low-power switches return early, because they ask
           for version 2 or more and exactly 2. */
        c->dyn_lpc_dbus_freq = 900;
        c->dyn_lpc_version = 1;
        c->dyn_lpc_gpu_utils = 10;
    }
    LOAD_FIELDS(rec, pwr_temp_fields);
    /* The chip's hook comes last, so it is handed a record whose fields are already filled. */
    if (rec->chip.ops.old_custom_bin_compatible)
        rec->chip.ops.old_custom_bin_compatible(rec, c);
}

uint32_t hal_pwr_default_mode(kt4n_hal_rec *rec)
{
    const struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    uint32_t mode = c->pwr_ctrl_mode & 0xf;
    /* The performance frequency can only raise the default: with 1500 for normal and 1200 for
       performance, performance mode still gets 1500. */
    rec->gpu_default_freq = c->normal_mode_freq;
    if (mode == HAL_PWR_MODE_PERFORMANCE)
        rec->gpu_default_freq = kt4n_vesk_max(c->performance_mode_freq, c->normal_mode_freq);
    /* The drop target is 500 on top of the chip's frequency offset, so an offset of 350 gives 850. */
    rec->gpu_drop_freq_target = (uint32_t)(kt4n_hal_power_get_freq_offset(rec->dev) + 500);
    return mode;
}

/* ---- start-up ---- */

static bool name_is_digital_controller(const char *name)
{
    static const char *const digital[] = {"XDPE12284C", "MP2979A", "MPQ8645PGVT", "IS6608A",
                                          "GS8601",     "VL6608A", "UP1816"};
    /* Only the length of the listed name is compared, so a longer name that starts with it, such
       as one with a suffix, matches too. */
    for (size_t i = 0; i < sizeof(digital) / sizeof(digital[0]); i++)
        if (!kt4n_vesk_strncmp(name, digital[i], kt4n_vesk_strlen(digital[i])))
            return true;
    return false;
}

/* Settles which voltage command version is used and whether the controller is digital. The answer
   comes from the board name, from the mailbox's capability word or from the controller's name, in
   that order of preference. */
static void power_decide_controller(kt4n_hal_rec *rec)
{
    const char *board = vesk_dmi_get_system_info(VESK_DMI_BOARD_NAME);
    /* A board known by its name's beginning skips the mailbox queries altogether, and with them
       the hardware-info lookup that fills volctrl. */
    if (board && !kt4n_vesk_strncmp(board, HAL_DIGITAL_VOLTAGE_BOARD, kt4n_vesk_strlen(HAL_DIGITAL_VOLTAGE_BOARD))) {
        rec->vol_cmd_version = 4;
        rec->vol_is_digital = 1;
        rec->mcufw_err_msg_en = 1;
        return;
    }
    rec->vol_cmd_version = hal_veskpwr_cmd_ver_init(rec->dev);
    kt4n_vesk_msleep(10);
    /* This must run before the name test below, as it is what fills volctrl.name. */
    kt4n_hal_get_volctrl_hwinfo(rec->dev);
    rec->vol_is_digital = 0;
    int32_t caps = 0;
    if (rec->vol_cmd_version > 2) {
        uint8_t answer[4] = {0};
        if (kt4n_hal_mcufw_comm_msg_xfer(rec, KT4N_MCUFW_MODULE_VOLTAGE, KT4N_MCUFW_CMD_VOL_GET_CAPABILITIES, answer,
                                         sizeof(answer))) {
            HAL_NOTICE(rec->dev, MODULE, "MCUFW_COMM_CMD_VOL_GET_CAPABILITIES failed, vol_capabilities take 0\n");
        } else {
            caps = (int32_t)(answer[0] | answer[1] << 8 | answer[2] << 16 | (uint32_t)answer[3] << 24);
        }
        /* Bit 0 of the capability word marks a digital controller. The four answer bytes are
           joined lowest first, so 01 00 00 00 gives 1; a failed query leaves 0 and the controller
           counts as not digital. */
        rec->vol_is_digital = caps & 1;
    } else {
        rec->vol_is_digital = name_is_digital_controller(rec->chip.volctrl.name);
    }
    if (hal_pwr_debug_level() > 2)
        HAL_NOTICE(rec->dev, MODULE, "vol_cmd_version = %u vol_capabilities = %d pdevrsrc->vol_is_digital = %d!!!\n",
                   rec->vol_cmd_version, caps, rec->vol_is_digital);
}

/* Also copes with a half-finished start-up, since each object is tested before it is freed. The
   work goes first: its callback may still be running until the cancel returns, and it needs its
   queue until then. */
static void power_monitor_release(kt4n_hal_rec *rec)
{
    if (rec->temp_chip_monitor_work) {
        kt4n_vesk_cancel_delayed_work_sync(rec->temp_chip_monitor_work);
        kt4n_vesk_delayed_work_free(rec->temp_chip_monitor_work);
        rec->temp_chip_monitor_work = NULL;
    }
    if (rec->temp_chip_monitor_wq) {
        kt4n_vesk_destroy_workqueue(rec->temp_chip_monitor_wq);
        rec->temp_chip_monitor_wq = NULL;
    }
    if (rec->chiptemp_mutex) {
        kt4n_vesk_mutex_free(rec->chiptemp_mutex);
        rec->chiptemp_mutex = NULL;
    }
}

/* Makes the start-up decisions and then starts the temperature monitor. A result of -1 does not
   always mean an error: it is also returned when the configuration calls for no monitor. The valid
   temperature range and the controller decision are already in place by then. */
int kt4n_hal_power_init(kt4n_hal_rec *rec)
{
    struct vesk_device *dev = rec->dev;
    uint32_t type = kt4n_hal_hw_thermal_type(dev);
    rec->temp_valid_max = 125;
    rec->temp_valid_min = (type == HAL_THML_TYPE_JM || type == HAL_THML_TYPE_DEBUG) ? -65 : -45;
    rec->gpu_freq_unlimited = (get_pwrd_l() & HAL_PWRD_UNLIMITED_FREQ) != 0;
    if (rec->chip.ops.prj_is_disable_update_vol && rec->chip.ops.prj_is_disable_update_vol(rec))
        kt4n_mod_update_voltage_disable();
    power_decide_controller(rec);

    if (!rec->htemp_monitor_support) {
        HAL_NOTICE(dev, MODULE, "htemp_monitor_support is false!!!\n");
        return -1;
    }
    uint32_t mode = rec->pwr_custom.pwr_ctrl_mode & 0xf;
    /* In these two modes no monitor is started here, and the thresholds below stay unset. */
    if (mode == HAL_PWR_MODE_DYNAMIC || mode == HAL_PWR_MODE_POWERSAVE)
        return -1;
    if (is_unlimit_freq) {
        HAL_NOTICE(dev, MODULE,
                   "with not limiting freq at high temperature for: is_unlimit_freq is ture, there may be risks "
                   "involved!!!\n");
        return -1;
    }
    /* Chooses thresholds by thermal type; type C and any unknown type share the lowest pair in the
       default branch. The debug type returns at once, so it gets neither preov_temp_thd nor a
       monitor. */
    switch (type) {
    case HAL_THML_TYPE_I:
        rec->ov_temp_thd = 115;
        rec->warn_temp_chip = 100;
        break;
    case HAL_THML_TYPE_JM:
        rec->ov_temp_thd = 125;
        rec->warn_temp_chip = 100;
        break;
    case HAL_THML_TYPE_DEBUG:
        rec->ov_temp_thd = 200;
        rec->warn_temp_chip = 100;
        HAL_NOTICE(dev, MODULE,
                   "with not limiting freq at high temperature for: thml_type is HAL_THML_TYPE_DEBUG, there may be "
                   "risks involved!!!\n");
        return -1;
    default:
        rec->ov_temp_thd = 100;
        rec->warn_temp_chip = 80;
        break;
    }
    /* The custom limit replaces the type's limit only when it is enabled and non-zero, and must be
       applied before the early threshold is derived. With a custom limit of 110, preov_temp_thd
       becomes 105; the warning temperature is not affected. */
    if (rec->pwr_custom.over_temp_enable && rec->pwr_custom.over_temp_chip)
        rec->ov_temp_thd = rec->pwr_custom.over_temp_chip;
    rec->preov_temp_thd = rec->ov_temp_thd - 5;
    if (hal_pwr_debug_level() > 2)
        HAL_NOTICE(dev, MODULE, "thml_type = %d warn_temp_chip = %d, ov_temp_thd = %d, preov_temp_thd = %d\n",
                   (int)type, (int)rec->warn_temp_chip, (int)rec->ov_temp_thd, (int)rec->preov_temp_thd);

    /* Called for what it stores, the default frequency and the drop target; the returned mode is
       not needed here. */
    hal_pwr_default_mode(rec);
    /* The work is queued below with no delay and may run at once, so its state and the mutex have
       to be ready before that. */
    rec->ovheat = 0;
    rec->chip_temp_pre = 25;
    rec->chiptemp_mutex = kt4n_vesk_mutex_alloc();
    if (!rec->chiptemp_mutex) {
        HAL_NOTICE(dev, MODULE, "chiptemp_mutex alloc is failed\n");
        goto fail;
    }
    rec->temp_chip_monitor_wq = kt4n_vesk_create_singlethread_workqueue("mornitor_wkq");
    if (!rec->temp_chip_monitor_wq) {
        HAL_NOTICE(dev, MODULE, "mornitor_wkq alloc is failed\n");
        goto fail;
    }
    rec->temp_chip_monitor_work = kt4n_vesk_delayed_work_alloc(hal_temperature_monitor_work, dev);
    if (!rec->temp_chip_monitor_work) {
        HAL_NOTICE(dev, MODULE, "failed to alloc dowork\n");
        goto fail;
    }
    if (!kt4n_vesk_queue_dwork(rec->temp_chip_monitor_wq, rec->temp_chip_monitor_work, 0)) {
        HAL_NOTICE(dev, MODULE, "failed to start temperature monitor\n");
        goto fail;
    }
    return 0;
/* Every failure after the first allocation ends here, and power_monitor_release skips whatever was
   not created yet. */
fail:
    power_monitor_release(rec);
    return -1;
}

/* Stops the monitor but keeps the work and its queue, so that hal_power_wakeup can queue it again.
   Where no monitor was started this does nothing and still reports success. */
int hal_power_sleep(kt4n_hal_rec *rec)
{
    if (!rec->temp_chip_monitor_work || !rec->temp_chip_monitor_wq)
        return 0;
    kt4n_vesk_cancel_delayed_work_sync(rec->temp_chip_monitor_work);
    kt4n_vesk_flush_workqueue(rec->temp_chip_monitor_wq);
    return 0;
}

int hal_power_wakeup(kt4n_hal_rec *rec)
{
    /* A delay of 0 makes the monitor take its first reading right after wake-up. */
    if (rec->temp_chip_monitor_work && rec->temp_chip_monitor_wq)
        kt4n_vesk_queue_dwork(rec->temp_chip_monitor_wq, rec->temp_chip_monitor_work, 0);
    return 0;
}

int kt4n_hal_power_deinit(kt4n_hal_rec *rec)
{
    /* After a failed start-up the pointers are already NULL, so there is nothing left to free
       here. */
    if (!rec->temp_chip_monitor_work || !rec->temp_chip_monitor_wq)
        return 0;
    kt4n_vesk_cancel_delayed_work_sync(rec->temp_chip_monitor_work);
    kt4n_vesk_flush_workqueue(rec->temp_chip_monitor_wq);
    power_monitor_release(rec);
    return 0;
}

int kt4n_hal_power_ops_init(struct vesk_device *dev, kt4n_hal_set_voltage_t set_voltage,
                            kt4n_hal_get_voltage_t get_voltage, kt4n_hal_pcie_speed_switch_t pcie_speed_switch)
{
    REC_OR_RETURN(rec, dev, 0);
    /* The hooks are replaced without a check, and NULL is accepted: the code that uses them tests
       each one before the call. */
    rec->chip.ops.set_voltage = set_voltage;
    rec->chip.ops.get_voltage = get_voltage;
    rec->chip.ops.pcie_speed_switch = pcie_speed_switch;
    return 0;
}

/* ---- voltage ---- */

bool kt4n_is_support_update_voltage(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, true);
    /* The custom record has a say only above version 5.5, the same limit at which
       hal_powercustom_init loads dyn_update_vol_enable. The two checks must stay alike, or this
       would rely on a field that was never loaded. */
    if (rec->prj_matched || !custom_above(rec, 5, 5))
        return kt4n_is_mod_update_voltage_enable();
    /* The unlimited-frequency flag takes the decision away from the custom record and gives it
       back to the module setting. */
    if (get_pwrd_l() & HAL_PWRD_UNLIMITED_FREQ)
        return kt4n_is_mod_update_voltage_enable();
    return rec->pwr_custom.dyn_update_vol_enable != 0;
}

int kt4n_hal_get_voltage(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    /* While the voltage may not change, the hardware is not asked at all. A missing hook, in
       contrast, gives 0, which voltage_plausible rejects. */
    if (!kt4n_is_support_update_voltage(dev))
        return VOL_FIXED_MV;
    if (!rec->chip.ops.get_voltage) {
        HAL_NOTICE(dev, MODULE, "get_voltage is not register\n");
        return 0;
    }
    return rec->chip.ops.get_voltage(rec);
}

int kt4n_hal_get_voltage_from_bmc(kt4n_hal_rec *rec, uint32_t *mv)
{
    uint32_t v = kt4n_hal_bmc_get_val(rec->dev, BMC_GPU_VOLTAGE);
    /* All ones marks a failed read. It has to be caught before the multiplication, which would
       wrap it into an ordinary-looking number; *mv is not written in that case. */
    if (v == 0xffffffffu) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "read bmc failed\n");
        return -1;
    }
    *mv = v * 10; /* the BMC counts in 10 mV */
    if (hal_pwr_debug_level() > 3)
        kt4n_vesk_printk(VESK_KERN_NOTICE "[%s]read mv is %u\n", __func__, *mv);
    return 0;
}

static bool voltage_plausible(int mv) { return mv >= 1 && mv <= VOL_MAX_MV; }

/* Seeds pre_setvol, from which the ramp takes its direction. It holds a usable value even when -1
   is returned; the result only tells that the default was assumed instead of a reading. */
int kt4n_hal_get_init_gpuvol(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, -1);
    rec->pre_setvol = kt4n_hal_get_voltage(dev);
    if (voltage_plausible(rec->pre_setvol))
        return 0;
    HAL_NOTICE(dev, MODULE, "pre_setvol is %u and set 880mv\n", (unsigned)rec->pre_setvol);
    rec->pre_setvol = VOL_DEFAULT_MV;
    return -1;
}

/* Writes the voltage in one go, without a permission check, ramp or read-back. It does not update
   pre_setvol, and a missing hook is logged but still returns 0. */
int _hal_set_voltage(struct vesk_device *dev, int32_t mv)
{
    REC_OR_RETURN(rec, dev, 0);
    if (!rec->chip.ops.set_voltage) {
        HAL_ERR(dev, MODULE, "set_voltage is not register\n");
        return 0;
    }
    rec->chip.ops.set_voltage(rec, mv, 3);
    return 0;
}

/* Reads the voltage until it is plausible; -1 after VOL_READ_TRIES tries. */
static int read_voltage(kt4n_hal_rec *rec, bool sleep_between, int *mv)
{
    /* On failure *mv keeps the last rejected reading, which the callers print. The sleep follows
       each bad reading, the last one included, so a full failure costs at least 30 ms when
       sleeping is asked for. */
    for (int i = 0; i < VOL_READ_TRIES; i++) {
        *mv = kt4n_hal_get_voltage(rec->dev);
        if (voltage_plausible(*mv))
            return 0;
        HAL_ERR(rec->dev, MODULE, "hal get vol err %d\n", *mv);
        if (sleep_between)
            kt4n_vesk_msleep(VOL_STEP_SLEEP_MS);
    }
    return -1;
}

/* Only logs and never changes the ramp. A difference of exactly 20 mV passes silently; 21 mV is
   reported. */
static void warn_drift(kt4n_hal_rec *rec, int measured, int expected)
{
    if (measured - expected > VOL_DRIFT_MV || expected - measured > VOL_DRIFT_MV)
        HAL_WARN(rec->dev, MODULE, "[warning bf] voltage diff maybe is occur between setting and geting [%d %d, %u]\n",
                 measured, expected, (unsigned)rec->pre_setvol);
}

/* The pause lets the output follow before the next step or read-back. */
static void set_and_wait(struct vesk_device *dev, int mv)
{
    _hal_set_voltage(dev, mv);
    kt4n_vesk_msleep(VOL_STEP_SLEEP_MS);
}

int kt4n_hal_set_voltage(struct vesk_device *dev, int32_t target)
{
    REC_OR_RETURN(rec, dev, 0);
    if (!kt4n_is_support_update_voltage(dev)) {
        if (hal_pwr_debug_level() > 2)
            kt4n_vesk_printk(VESK_KERN_ERR "[%s] kt4n_is_support_update_voltage and return\n", __func__);
        return 0;
    }
    if (!rec->chip.ops.set_voltage) {
        HAL_ERR(dev, MODULE, "set_voltage is not register\n");
        return 0;
    }
    /* With a mailbox version present, or with stepping switched off, the target is written
       directly and the ramp below is skipped. */
    if (rec->mcufw_comm_version || !support_adj_voltage_perstep)
        return _hal_set_voltage(dev, target);

    int prev = rec->pre_setvol, cur;
    if (read_voltage(rec, false, &cur)) {
        HAL_ERR(dev, MODULE, "get voltage error cur_vol[%d, %d, %u]\n", cur, prev, (unsigned)rec->pre_setvol);
        return -1;
    }
    warn_drift(rec, cur, prev);
    /* Nothing is written if the target equals the last voltage set, even when the reading has
       drifted from it. */
    if (target == prev)
        return 0;
    /* the ramp's direction follows the last voltage set; its steps start
     * from the measured one */
    if (target > prev) {
        /* From 850 to 920 the loop sets 875 and 900 and stops, as 925 would pass the target; the
           final write after the branches sets 920. The strict comparison avoids writing the target
           twice when it lies a whole number of steps away. */
        while (cur + VOL_STEP_MV < target) {
            cur += VOL_STEP_MV;
            set_and_wait(dev, cur);
        }
    } else {
        /* Same scheme downwards: from 900 to 850 the loop sets 875, and 850 itself is left to the
           final write. */
        while (cur - VOL_STEP_MV > target) {
            cur -= VOL_STEP_MV;
            set_and_wait(dev, cur);
        }
    }
    set_and_wait(dev, target);
    /* If the read-back fails, pre_setvol keeps its old value, so a retry with the same target is
       not skipped as already set. */
    if (read_voltage(rec, true, &cur)) {
        HAL_ERR(dev, MODULE, "get voltage error cur_vol[%d, %d, %u]\n", cur, prev, (unsigned)rec->pre_setvol);
        return -1;
    }
    warn_drift(rec, cur, target);
    rec->pre_setvol = target;
    return 0;
}

uint8_t kt4n_hal_vol_is_digital(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->vol_is_digital;
}

void *kt4n_hal_get_volctrl_hwinfo(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    /* This pointer is returned even if the details below are missing or too short; volctrl then
       simply keeps its former contents. */
    void *out = &rec->chip.volctrl;
    int32_t num = (int32_t)hwinfo_get_val(rec, HWINFO_KEY_HW_VOLTCTRL_NUM);
    const uint8_t *chan = hwinfo_get_str(rec, HWINFO_KEY_HW_VOLTCTRL_CHAN0);
    struct kt4n_hal_hwinfo_item chan_item;
    /* the channel's byte 15 is read only when the value holds it */
    if (!chan || hwinfo_get_item(rec, HWINFO_KEY_HW_VOLTCTRL_CHAN0, &chan_item) || chan_item.value_len < 16)
        return out;
    /* Details are taken only for a single controller whose channel byte has bit 0 or bit 3 set:
       0x01 and 0x08 pass, 0x06 does not. */
    if (num == 1 && (chan[15] & 0x9)) {
        struct kt4n_hal_hwinfo_item id_item, addr_item;
        const uint8_t *id = hwinfo_get_str(rec, HWINFO_KEY_HW_VOLTCTRL_I2C_ID);
        const uint8_t *addr = hwinfo_get_str(rec, HWINFO_KEY_HW_VOLTCTRL_I2C_ADDR);
        /* The string getter gives no length, so the item lengths are checked before byte 7 of the
           id and byte 15 of the address are read. */
        if (!id || !addr || hwinfo_get_item(rec, HWINFO_KEY_HW_VOLTCTRL_I2C_ID, &id_item) || id_item.value_len < 8 ||
            hwinfo_get_item(rec, HWINFO_KEY_HW_VOLTCTRL_I2C_ADDR, &addr_item) || addr_item.value_len < 16)
            return out;
        rec->chip.volctrl.pmbus_id = id[7] & 0xf;
        rec->chip.volctrl.slave_addr = addr[15];
        const uint8_t *name = hwinfo_get_str(rec, HWINFO_KEY_HW_VOLTCTRL_CHIP);
        if (name) {
            kt4n_vesk_snprintf(rec->chip.volctrl.name, sizeof(rec->chip.volctrl.name), "%s", (const char *)name);
        } else {
            /* The substitute name matches no entry of the digital list, so a controller without a
               name is treated as not digital when the name decides. */
            kt4n_vesk_snprintf(rec->chip.volctrl.name, sizeof(rec->chip.volctrl.name), "%s", "VIRTURE_CHIP");
            HAL_NOTICE(dev, MODULE, "voltctrl_name is NULL\n");
        }
    }
    if (hal_pwr_debug_level() > 2)
        HAL_NOTICE(dev, MODULE, "pmbus_id = %d slave_addr =0x%x voltctrl_name = %s--%s hw_voltctrl_num = %d\n",
                   (int)rec->chip.volctrl.pmbus_id, rec->chip.volctrl.slave_addr, rec->chip.volctrl.name,
                   rec->chip.volctrl.name, (int)num);
    return out;
}

/* ---- PMBus ---- */

void kt4n_hal_pmbus_nr_set(struct vesk_device *dev, uint32_t index, uint32_t value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* Two limits apply: the number of PMBus devices on this chip and the size of the array, which
       the device count alone need not respect. A bad index is ignored here, while the getter
       returns -1. */
    if (!rec || index >= rec->chip.dev_nums[KT4N_DEV_PMBUS] ||
        index >= sizeof(rec->chip.pmbus_nr) / sizeof(rec->chip.pmbus_nr[0]))
        return;
    rec->chip.pmbus_nr[index] = value;
}

int kt4n_hal_pmbus_nr_get(struct vesk_device *dev, uint32_t index)
{
    REC_OR_RETURN(rec, dev, -1);
    if (index >= rec->chip.dev_nums[KT4N_DEV_PMBUS] ||
        index >= sizeof(rec->chip.pmbus_nr) / sizeof(rec->chip.pmbus_nr[0]))
        return -1;
    return (int)rec->chip.pmbus_nr[index];
}

int kt4n_hal_set_pmbus_adapter_and_funcs(struct vesk_device *dev, void *adapter, const struct kt4n_hal_pmbus_ops *ops,
                                         uint32_t id)
{
    REC_OR_RETURN(rec, dev, -1);
    if (id >= KT4N_HAL_PMBUS_IDS) {
        HAL_ERR(dev, MODULE, "pmbus_id is too big\n");
        return -1;
    }
    /* Only the pointers are kept, so the adapter and the ops table must outlive their use through
       this slot. Passing NULL clears the slot, and kt4n_hal_set_pmbus_freq then skips it. */
    rec->pmbus_adapter[id] = adapter;
    rec->pmbus_funcs[id] = ops;
    return 0;
}

void *kt4n_hal_get_pmbus_adapter(struct vesk_device *dev, uint32_t id)
{
    REC_OR_RETURN(rec, dev, NULL);
    if (id >= KT4N_HAL_PMBUS_IDS) {
        HAL_ERR(dev, MODULE, "pmbus_idx is too big\n");
        return NULL;
    }
    return rec->pmbus_adapter[id];
}

int kt4n_hal_set_pmbus_freq(struct vesk_device *dev, uint32_t id, uint32_t freq)
{
    REC_OR_RETURN(rec, dev, 0);
    /* An unknown id or an adapter without a set_freq function is passed over silently; the result
       is 0 either way. */
    if (id < KT4N_HAL_PMBUS_IDS && rec->pmbus_adapter[id] && rec->pmbus_funcs[id] && rec->pmbus_funcs[id]->set_freq)
        rec->pmbus_funcs[id]->set_freq(rec->pmbus_adapter[id], freq);
    return 0;
}

/* ---- forwarders and values ---- */

void *kt4n_hal_power_get_opptbl(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    return rec->chip.ops.get_opp_tbl ? rec->chip.ops.get_opp_tbl(rec) : NULL;
}

int kt4n_hal_power_get_opptbl_size(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->chip.ops.get_opp_tbl_size ? rec->chip.ops.get_opp_tbl_size(rec) : 0;
}

int kt4n_hal_power_get_freq_offset(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    /* Chips without the hook count as offset 0, which hal_conv_min and hal_pwr_default_mode then
       add without further checks. */
    return rec->chip.ops.get_freq_offset ? rec->chip.ops.get_freq_offset(rec) : 0;
}

int kt4n_hal_pcie_speed_max_cap(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 3);
    if (!rec->chip.ops.pcie_speed_max_cap)
        return 3;
    /* A chip's answer is capped at 7; without a hook the capability is taken as 3. */
    return kt4n_vesk_min(rec->chip.ops.pcie_speed_max_cap(rec), 7);
}

void *kt4n_hal_get_gpufreq_info(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    if (!rec->chip.ops.get_gpu_freqinfo)
        return NULL;
    rec->chip.ops.get_gpu_freqinfo(rec, &rec->gpufreq_info);
    /* Set after the hook so that the recorded initial frequency overrides whatever the hook put
       there. The result points into the record, and the next call refreshes the same storage. */
    rec->gpufreq_info.gpufreq_init = rec->gpu_init_freq;
    return &rec->gpufreq_info;
}

struct kt4n_hal_pwr_custom *kt4n_hal_get_powerinfo(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    /* Callers get the live record, not a copy, so what they write through it takes effect for the
       whole HAL. */
    return &rec->pwr_custom;
}

uint8_t kt4n_hal_support_idle_feature(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->chip.support_idle_feature;
}

uint32_t kt4n_hal_get_dynfreq_algo(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->chip.dynfreq_algo;
}

uint8_t kt4n_hal_plt_is_hygon(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->plt_is_hygon;
}

int kt4n_hal_set_gpu_utils_ops(kt4n_hal_gpu_utils_t fn)
{
    if (!fn)
        return -1;
    /* The first handler registered stays for good. A later one is ignored, yet the call returns 0,
       so success does not prove that fn is in use. */
    if (!gpu_utils_handler)
        gpu_utils_handler = fn;
    return 0;
}

int kt4n_hal_set_gpudrv_clkchange_ops(kt4n_hal_clkchange_t fn)
{
    if (!fn)
        return -1;
    if (!clkchange_handler)
        clkchange_handler = fn;
    return 0;
}

/* Returns -1 while no handler is registered. */
int kt4n_hal_get_gpu_utils(struct vesk_device *dev) { return gpu_utils_handler ? gpu_utils_handler(dev) : -1; }

int kt4n_hal_gpudrv_clkchange(struct vesk_device *dev, uint8_t phase)
{
    if (!clkchange_handler)
        return -1;
    clkchange_handler(dev, phase);
    return 0;
}

int hal_pcie_speed_switch_to(struct vesk_device *dev, uint32_t mode)
{
    REC_OR_RETURN(rec, dev, 0);
    if (!rec->chip.ops.pcie_speed_switch) {
        HAL_ERR(dev, MODULE, "pcie_speed_switch is not register\n");
        return 0;
    }
    /* Only mode 1 is passed on as 1; any other value becomes 0. kt4n_hal_set_dyn_lpc_pcie_speed
       uses 1 on reaching the minimum frequency and 0 on leaving it. */
    rec->chip.ops.pcie_speed_switch(rec, mode == 1 ? 1 : 0);
    return 0;
}
