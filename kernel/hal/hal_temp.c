/*
 * Temperature monitoring and fan queries.
 *
 * One delayed work per device watches the chip temperature: between the
 * warning temperature and the over-temperature threshold it lowers the GPU
 * clock, once the chip has cooled it restores it, and at the threshold it
 * hands the chip to the chip's over-heat handler and stops. The hotter the
 * chip, the sooner the next look.
 *
 * Every value of the monitor (the last accepted reading included) belongs to
 * its device. A reading outside the sensor range the chip accepts is replaced
 * by the last accepted one; 125 C is a reading like any other. A board whose
 * core voltage is under a digital controller is not handed to the over-heat
 * handler, but its clock is still dropped and it stays watched.
 */
#include "hal_board.h"

#define MODULE "hal"

#define TEMP_PERIOD_HOT_MS 1000
#define TEMP_PERIOD_WARM_MS 5000
#define TEMP_PERIOD_COOL_MS 10000
#define TEMP_RECOVER_MARGIN 5
#define TEMP_COOL_MARGIN 10

/* Changes the GPU clock, announced to the graphics driver before and after. */
static void temp_set_gpu_clock(struct vesk_device *dev, uint32_t mhz)
{
    kt4n_hal_gpudrv_clkchange(dev, 1);
    kt4n_hal_set_pll(dev, KT4N_PLL_GPU, mhz);
    kt4n_hal_gpudrv_clkchange(dev, 0);
}

static bool reading_valid(const kt4n_hal_rec *rec, int t)
{
    if (!rec->temp_valid_max)
        return true; /* no range set by the chip */
    return t >= rec->temp_valid_min && t <= rec->temp_valid_max;
}

int hal_temperature_monitor_step(kt4n_hal_rec *rec)
{
    struct vesk_device *dev = rec->dev;
    int pll = kt4n_hal_get_pll(dev, KT4N_PLL_GPU);
    int warn = rec->pwr_custom.limit_freq_enable ? rec->pwr_custom.limit_temp_chip : (int)rec->warn_temp_chip;

    kt4n_vesk_mutex_lock(rec->chiptemp_mutex);
    if (rec->ovheat) {
        kt4n_vesk_mutex_unlock(rec->chiptemp_mutex);
        HAL_NOTICE(dev, MODULE, "ovheat have handled\n");
        return 0;
    }
    int t = kt4n_hal_get_chip_temperature(dev);
    int invalid = !reading_valid(rec, t);
    if (invalid)
        t = rec->chip_temp_pre;

    if (t >= (int)rec->ov_temp_thd && !rec->vol_is_digital) {
        rec->ovheat = 1;
        if (rec->chip.ops.ovheat_handler)
            rec->chip.ops.ovheat_handler(rec);
        kt4n_vesk_mutex_unlock(rec->chiptemp_mutex);
        HAL_NOTICE(dev, MODULE, "ovheat handle finished, chip_temp[%d] chip_temp_invalid_cnt[%d]\n", t, invalid);
        return 0;
    }
    if (t >= (int)rec->ov_temp_thd)
        HAL_NOTICE(dev, MODULE, "chip_temp[%d] over %d on a digital voltage controller, clock dropped\n", t,
                   (int)rec->ov_temp_thd);
    rec->chip_temp_pre = t;
    if (t >= warn && (int)rec->gpu_drop_freq_target < pll) {
        temp_set_gpu_clock(dev, rec->gpu_drop_freq_target);
        HAL_NOTICE(dev, MODULE, "chip_temp is: %d drop freq to %dM\n", t, (int)rec->gpu_drop_freq_target);
    }
    if (t < warn && (int)rec->gpu_default_freq > pll && t <= warn - TEMP_RECOVER_MARGIN) {
        temp_set_gpu_clock(dev, rec->gpu_default_freq);
        HAL_NOTICE(dev, MODULE, "recover gpu pll is: %d\n", (int)rec->gpu_default_freq);
    }
    kt4n_vesk_mutex_unlock(rec->chiptemp_mutex);
    if (t >= (int)rec->preov_temp_thd)
        return TEMP_PERIOD_HOT_MS;
    return t < warn - TEMP_COOL_MARGIN ? TEMP_PERIOD_COOL_MS : TEMP_PERIOD_WARM_MS;
}

void hal_temperature_monitor_work(void *arg)
{
    struct vesk_device *dev = arg;
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return;
    int delay = hal_temperature_monitor_step(rec);
    if (delay > 0 && !kt4n_vesk_queue_dwork(rec->temp_chip_monitor_wq, rec->temp_chip_monitor_work,
                                            kt4n_vesk_msecs_to_jiffies((uint64_t)delay)))
        HAL_NOTICE(dev, MODULE, "failed to queue mornitor change request\n");
}

int kt4n_hal_get_chip_temperature(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops.get_chip_temperature) {
        HAL_NOTICE(dev, MODULE, "get_chip_temperature callback is NULL\n");
        return -1;
    }
    return rec->chip.ops.get_chip_temperature(rec);
}

int kt4n_hal_get_board_temperature(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops.get_board_temperature ? rec->chip.ops.get_board_temperature(rec) : -1;
}

uint8_t kt4n_hal_gpuchip_is_ovheat(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->ovheat : 0;
}

uint32_t kt4n_hal_hw_thermal_type(struct vesk_device *dev)
{
    switch ((int32_t)hwinfo_get_val(hal_rec(dev), HWINFO_KEY_HW_THERMAL_TYPE)) {
    case 'I':
        return 1;
    case 'J':
    case 'M':
        return 2;
    case 'D':
        return 3;
    default:
        return 0;
    }
}

uint8_t kt4n_hal_fanctrl_enable(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? (uint8_t)hwinfo_get_val(rec, HWINFO_KEY_HW_FANCTRL_ENABLE) : 0;
}

uint8_t kt4n_hal_fanctrl_direction(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? (uint8_t)hwinfo_get_val(rec, HWINFO_KEY_HW_FANCTRL_PWM_DIRECTION) : 0;
}

void *kt4n_hal_get_tempctl_chip_params(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_NOTICE(dev, MODULE, "pdev_rsrc is NULL in %s()\n", __func__);
        return NULL;
    }
    if (!rec->chip.ops.tempctl_params_init) {
        HAL_NOTICE(dev, MODULE, "tempctl_algo_params_init callback is not support\n");
        return NULL;
    }
    rec->chip.ops.tempctl_params_init(rec);
    uint32_t algo = kt4n_hal_get_dynfreq_algo(dev);
    /* both parameter blocks begin right after dynfreq_algo: the mix block
     * with the four drop and recover frequencies */
    if (algo == 1 || algo == 2)
        return &rec->chip.gpu_drop_freq;
    HAL_NOTICE(dev, MODULE, "unkown dynfreq_algo[%d]\n", (int)algo);
    return NULL;
}
