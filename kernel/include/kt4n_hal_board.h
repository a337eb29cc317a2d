/*
 * Board-level services of veskhal for the module glue and the graphics and
 * display drivers: the MCU-firmware mailbox, the board-management (BMC)
 * values and GPU information reports, power, voltage and temperature, the
 * efuse copy and the low-power policy, and the display-output queries.
 * Every kt4n_hal_* function here takes the device handle first, except the
 * mailbox transfer and the firmware queries, which take the record.
 */
#ifndef KT4N_HAL_BOARD_H
#define KT4N_HAL_BOARD_H

#include "kt4n_hal_device.h"
#include "kt4n_kernel_glue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- MCU-firmware mailbox ---- */

/* Mailbox modules with a known command. */
#define KT4N_MCUFW_MODULE_VOLTAGE 0
#define KT4N_MCUFW_MODULE_INFO 3
#define KT4N_MCUFW_MODULE_BMC 5
/* Modules 7 and 8 are slots the MCU publishes into, so a transfer that names one of them is
   refused with -16. Modules 0, 3 and 5 are the ones that take commands. */
#define KT4N_MCUFW_MODULE_DEBUG 7   /* its slot holds the MCU's debug words and the efuse CRC */
#define KT4N_MCUFW_MODULE_PLL_OFF 8 /* its slot holds the PLL-offset block */
/* The module and the command travel as separate arguments of the transfer, so a command number has
   to be passed together with its module. */
#define KT4N_MCUFW_CMD_VOL_GET_CAPABILITIES 6
#define KT4N_MCUFW_CMD_RELEASE_TIME 2
#define KT4N_MCUFW_PAYLOAD_SIZE 20

/* Takes the record, as the matching deinit does, whereas the version query and the MCU interrupt
   trigger below take the device handle. Both are pointers, but of different types, so one can't
   stand in for the other. */
KT4N_EXPORT int kt4n_hal_init_mcufw_comm(kt4n_hal_rec *rec);
KT4N_EXPORT int kt4n_hal_deinit_mcufw_comm(kt4n_hal_rec *rec);
KT4N_EXPORT int kt4n_hal_mcufw_comm_get_version(struct vesk_device *dev);
/* 0 with the response in data; -1 length below 1, -5 unknown module, -16 a
 * module whose slot holds MCU-published data, -110 time-out. */
KT4N_EXPORT int kt4n_hal_mcufw_comm_msg_xfer(kt4n_hal_rec *rec, uint32_t module, int32_t cmd, void *data,
                                             int32_t length);
KT4N_EXPORT int kt4n_hal_trigger_mcu_intr(struct vesk_device *dev, uint32_t arg);
/* Returns nothing, so a caller gets no error code here. The release-time query below takes the
   same three arguments and does return a status. */
KT4N_EXPORT void kt4n_hal_get_mcufw_version(kt4n_hal_rec *rec, char *buf, uint32_t size);
KT4N_EXPORT int kt4n_hal_get_mcufw_release_time(kt4n_hal_rec *rec, char *buf, uint32_t size);

/* ---- BMC values and GPU information ---- */

KT4N_EXPORT int hal_bmc_init(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_bmc_deinit(kt4n_hal_rec *rec);
/* The status is the return value and the register content goes to *value, so a content of 0 stays
   distinct from a failed read. */
KT4N_EXPORT int kt4n_hal_bmc_read32(struct vesk_device *dev, uint32_t index, uint32_t *value);
KT4N_EXPORT int kt4n_hal_bmc_write32(struct vesk_device *dev, uint32_t index, uint32_t value);
/* Gives the value itself as the return value, with no separate status. Use
   kt4n_hal_get_and_deal_bmc_info where the caller needs a result code next to the value. */
KT4N_EXPORT uint32_t kt4n_hal_bmc_get_val(struct vesk_device *dev, uint32_t item);
KT4N_EXPORT int kt4n_hal_get_and_deal_bmc_info(struct vesk_device *dev, uint32_t item, uint32_t *value);
KT4N_EXPORT int kt4n_hal_get_chip_static_info(struct vesk_device *dev, char *buf, uint64_t *length);
KT4N_EXPORT int kt4n_hal_get_chip_dyn_info(struct vesk_device *dev, char *buf, uint64_t *length);
/* DMA bandwidth between system memory and VRAM, in kB/s. */
KT4N_EXPORT int kt4n_vesk_get_band_width(struct vesk_device *dev, uint32_t direction, uint64_t size, uint64_t unused,
                                         uint64_t *bandwidth);

/* ---- power, voltage and frequency ---- */

typedef int (*kt4n_hal_set_voltage_t)(kt4n_hal_rec *rec, int32_t mv, int32_t arg);
/* This type and the set and PCIe-speed types receive the record, although the callers of
   kt4n_hal_set_voltage and kt4n_hal_get_voltage hold a device handle. A driver that supplies these
   callbacks must therefore be written against the record. */
typedef int (*kt4n_hal_get_voltage_t)(kt4n_hal_rec *rec);
typedef int (*kt4n_hal_pcie_speed_switch_t)(kt4n_hal_rec *rec, uint32_t speed);
/* The setter for this callback has no device parameter, so the callback must use its own argument
   to tell which device is asked about. */
typedef int (*kt4n_hal_gpu_utils_t)(struct vesk_device *dev);
/* Called twice for each GPU clock change, once before and once after. When the temperature monitor
   drops the clock from 1200 to 800 and later restores it, that makes four calls. */
typedef int (*kt4n_hal_clkchange_t)(struct vesk_device *dev, uint8_t phase);

KT4N_EXPORT int kt4n_hal_power_init(kt4n_hal_rec *rec);
KT4N_EXPORT int kt4n_hal_power_deinit(kt4n_hal_rec *rec);
/* Installs the three callbacks for one device, unlike the GPU-utilisation and clock-change setters
   further down, which name no device. */
KT4N_EXPORT int kt4n_hal_power_ops_init(struct vesk_device *dev, kt4n_hal_set_voltage_t set_voltage,
                                        kt4n_hal_get_voltage_t get_voltage,
                                        kt4n_hal_pcie_speed_switch_t pcie_speed_switch);
KT4N_EXPORT bool kt4n_is_support_update_voltage(struct vesk_device *dev);
/* Takes only the millivolts. The callback type has one more integer argument, which a caller of
   this function can't choose. */
KT4N_EXPORT int kt4n_hal_set_voltage(struct vesk_device *dev, int32_t mv);
KT4N_EXPORT int kt4n_hal_get_voltage(struct vesk_device *dev);
/* Keeps the result code apart from the millivolts stored in *mv, while kt4n_hal_get_voltage has
   only its return value for both. */
KT4N_EXPORT int kt4n_hal_get_voltage_from_bmc(kt4n_hal_rec *rec, uint32_t *mv);
KT4N_EXPORT int kt4n_hal_get_init_gpuvol(struct vesk_device *dev);
/* The record's vol_is_digital flag changes what over-heat means. With a threshold of 115, a
   reading of 115 normally calls the over-heat handler and stops the monitor. With the flag set,
   the clock drops to the target instead, the handler isn't called, and the next look follows after
   1000 ms. */
KT4N_EXPORT uint8_t kt4n_hal_vol_is_digital(struct vesk_device *dev);
KT4N_EXPORT void *kt4n_hal_get_volctrl_hwinfo(struct vesk_device *dev);
KT4N_EXPORT void kt4n_hal_pmbus_nr_set(struct vesk_device *dev, uint32_t index, uint32_t value);
KT4N_EXPORT int kt4n_hal_pmbus_nr_get(struct vesk_device *dev, uint32_t index);
KT4N_EXPORT int kt4n_hal_set_pmbus_adapter_and_funcs(struct vesk_device *dev, void *adapter,
                                                     const struct kt4n_hal_pmbus_ops *ops, uint32_t id);
KT4N_EXPORT void *kt4n_hal_get_pmbus_adapter(struct vesk_device *dev, uint32_t id);
KT4N_EXPORT int kt4n_hal_set_pmbus_freq(struct vesk_device *dev, uint32_t id, uint32_t freq);
/* The table comes back untyped and without a length, so it has to be read together with
   kt4n_hal_power_get_opptbl_size. */
KT4N_EXPORT void *kt4n_hal_power_get_opptbl(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_power_get_opptbl_size(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_power_get_freq_offset(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_pcie_speed_max_cap(struct vesk_device *dev);
KT4N_EXPORT void *kt4n_hal_get_gpufreq_info(struct vesk_device *dev);
/* The pointer isn't const, so the caller can change the settings through it. With
   limit_freq_enable set, limit_temp_chip replaces the chip's warning temperature in the monitor:
   at a limit of 90, a reading of 92 already drops the clock although the warning is 100, and 84
   restores it. */
KT4N_EXPORT struct kt4n_hal_pwr_custom *kt4n_hal_get_powerinfo(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_support_idle_feature(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_dynfreq_algo(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_plt_is_hygon(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_set_gpu_utils_ops(kt4n_hal_gpu_utils_t fn);
/* Takes no device, so one callback serves several devices and receives the device handle with each
   call. */
KT4N_EXPORT int kt4n_hal_set_gpudrv_clkchange_ops(kt4n_hal_clkchange_t fn);
KT4N_EXPORT int kt4n_hal_get_gpu_utils(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_gpudrv_clkchange(struct vesk_device *dev, uint8_t phase);
KT4N_EXPORT uint8_t kt4n_get_pwr_debug_lvl(void);

/* ---- temperature and fan ---- */

KT4N_EXPORT int kt4n_hal_get_chip_temperature(struct vesk_device *dev);
/* Gives -1 on a board with no board temperature to report, so test for it before using the result
   as degrees. */
KT4N_EXPORT int kt4n_hal_get_board_temperature(struct vesk_device *dev);
/* Over-heat is latched in the record's ovheat flag. After a reading at the threshold, a later
   reading of 50 leaves the flag set and the monitor stopped. */
KT4N_EXPORT uint8_t kt4n_hal_gpuchip_is_ovheat(struct vesk_device *dev);
/* 0 means that no thermal hardware is present. */
KT4N_EXPORT uint32_t kt4n_hal_hw_thermal_type(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_fanctrl_enable(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_fanctrl_direction(struct vesk_device *dev);
/* Runs the chip's tempctl_params_init hook, then picks the result by the dynfreq_algo the hook has
   set. For algorithm 1 it is the address of chip.gpu_drop_freq inside the record, so the caller
   must not free it. The result is NULL without a hook, and also for an unknown algorithm such as
   7, which is logged. */
KT4N_EXPORT void *kt4n_hal_get_tempctl_chip_params(struct vesk_device *dev);

/* ---- efuse, PLL offsets and the low-power policy ---- */

KT4N_EXPORT int kt4n_hal_vga_get_trim_value(struct vesk_device *dev, uint32_t *value);
KT4N_EXPORT uint32_t kt4n_hal_get_dyn_lpc_gpu_utils(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_set_dyn_pll(struct vesk_device *dev, uint32_t freq);
KT4N_EXPORT int kt4n_hal_set_dyn_lpc_pcie_speed(struct vesk_device *dev, uint32_t freq);
KT4N_EXPORT int kt4n_hal_set_dyn_lpc_dbus_freq(struct vesk_device *dev, uint32_t freq);
/* Gives 0 when the chip's dynamic-frequency algorithm is unknown, even if an earlier hook left 700
   in chip.gpu_drop_freq, so 0 must not be programmed as a clock. This is a different value from
   the record's gpu_drop_freq_target, which the temperature monitor drops to. */
KT4N_EXPORT uint32_t kt4n_hal_get_gpu_drop_freq(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_gpu_recover_freq(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_dbus_drop_freq(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_dbus_recover_freq(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_is_enable_dyn_freq(struct vesk_device *dev);
/* Has no device parameter, so the time-out applies to the module as a whole. */
KT4N_EXPORT uint32_t kt4n_hal_get_mod_pcie_drop_timeout(void);

/* ---- display outputs and board options ---- */

KT4N_EXPORT int kt4n_hal_get_hdmi_nums(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_dp_nums(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_vga_nums(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_dvi_nums(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_lvds_nums(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_lvds_vga_misc_en(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_dual_link(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_hdmi_dp_en_status(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_dp2vga_chip_type(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_dp2vga_i2c_id(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_dp2vga_i2c_addr(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_vga_reset_pin(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_vga_hard_reset(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_getflag_dp2vga(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_getflag_hdmi2dvi(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_gettype_hdmi(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_gettype_dp(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_gettype_lvds_type(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_gettype_vga(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_select_4k(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_is_support_4k(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_hdmi_edid_mode(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_dp_edid_mode(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_lvds_edid_mode(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_vga_edid_mode(struct vesk_device *dev, uint32_t idx);
/* No buffer length is passed here or in the three variants below, so the caller must provide
   enough room beforehand. EDID data comes in blocks of 128 bytes. */
KT4N_EXPORT int kt4n_hal_hdmi_edid_data(struct vesk_device *dev, uint32_t idx, uint8_t *buf);
KT4N_EXPORT int kt4n_hal_dp_edid_data(struct vesk_device *dev, uint32_t idx, uint8_t *buf);
KT4N_EXPORT int kt4n_hal_lvds_edid_data(struct vesk_device *dev, uint32_t idx, uint8_t *buf);
KT4N_EXPORT int kt4n_hal_vga_edid_data(struct vesk_device *dev, uint32_t idx, uint8_t *buf);
KT4N_EXPORT int kt4n_hal_zoom_is_enable(struct vesk_device *dev, uint32_t idx);
KT4N_EXPORT int kt4n_hal_get_dpu_match(struct vesk_device *dev);
/* The output is untyped and its size isn't passed, so the caller must know what is stored. The
   same holds for the other queries here with a void pointer named out. */
KT4N_EXPORT int kt4n_hal_get_pcb_version(struct vesk_device *dev, void *out);
KT4N_EXPORT int kt4n_hal_get_odm_vendor(struct vesk_device *dev, void *out);
KT4N_EXPORT int kt4n_hal_get_output_en(struct vesk_device *dev, void *out);
KT4N_EXPORT int kt4n_hal_get_output_mode(struct vesk_device *dev, uint32_t idx, void *out);
KT4N_EXPORT int kt4n_hal_get_backlight_mode(struct vesk_device *dev, uint32_t arg, void *out);
KT4N_EXPORT bool kt4n_hal_get_refclk_24m_disable(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_pdp_sys_reset(struct vesk_device *dev, uint32_t mode);
KT4N_EXPORT int kt4n_hal_pdp_video_set(struct vesk_device *dev, uint32_t a, uint32_t b);
KT4N_EXPORT int kt4n_hal_subpdp_video_set(struct vesk_device *dev, uint32_t a, uint32_t b);
KT4N_EXPORT int kt4n_hal_pdp_video_set_noclock(struct vesk_device *dev, uint32_t a, uint32_t b);
KT4N_EXPORT int hal_pdp_restore_default_cfg(struct vesk_device *dev);
KT4N_EXPORT void kt4n_hal_audio_set_pll(struct vesk_device *dev, uint32_t a, uint32_t b, uint32_t c);
KT4N_EXPORT int kt4n_hal_get_acpi_dpu_match(struct vesk_device *dev);
/* Returned in 64 bits, so sizes of 4 GiB and more fit, unlike kt4n_hal_get_memsize, which counts
   whole GiB in 32 bits. */
KT4N_EXPORT uint64_t kt4n_hal_get_dpu_visible_vram_size(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_dpu_invisible_vram_size(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_detect_registered_interface(struct vesk_device *dev);

/* The display driver's interface table: count entries of 16 bytes. */
struct kt4n_hal_display_interface {
    int32_t count;
    /* Untyped, so an entry is reached by byte offset: index 2 starts at byte 32. */
    void *entries;
};
/* The count is passed beside the table, although the table has a count field of its own. */
KT4N_EXPORT void kt4n_hal_set_interface(struct vesk_device *dev, struct kt4n_hal_display_interface *table,
                                        int32_t count);
KT4N_EXPORT void *kt4n_hal_get_display_interface_info(struct vesk_device *dev, int32_t index);

/* ---- driver and GPU reports and information queries (hal_report.c) ---- */
/* Append to a one-page buffer at *pos and move it; never past the page. The
 * driver report gives the chip hook's result (-1 without one), the GPU
 * report the new position (-1 without a record). */
KT4N_EXPORT int kt4n_hal_get_driver_info(struct vesk_device *dev, char *buf, uint64_t *pos, uint8_t flag);
/* Text is appended at *pos, so the caller must set it before the first report and can pass the
   same variable on to the next one. A report of 300 bytes started at 100 leaves *pos at 400 and
   returns 400. */
KT4N_EXPORT int kt4n_hal_get_chip_gpuinfo(struct vesk_device *dev, char *buf, uint64_t *pos);
KT4N_EXPORT void kt4n_hal_get_driver_version(char *buf, uint32_t len);
KT4N_EXPORT int hal_gpu_info_show(struct vesk_device *dev, char *buf);
/* The memory-chip text and the DDR check values the MCU leaves in VRAM. */
KT4N_EXPORT int kt4n_hal_get_mem_chip(struct vesk_device *dev, char *buf, uint32_t len);
KT4N_EXPORT int kt4n_hal_get_ddr_check_info(struct vesk_device *dev, uint32_t *a, uint32_t *b, uint32_t index);
/* Fan, memory type, unit size and count, memory speed, voltage x 10, power,
 * PCIe speed and width. */
KT4N_EXPORT void kt4n_hal_get_gpu_info_hwinfo(kt4n_hal_rec *rec, uint32_t out[9]);
/* Bytes to provide behind the untyped out pointer of kt4n_hal_get_gpu_feature, which takes no
   length. */
#define KT4N_HAL_GPU_FEATURE_SIZE 36
KT4N_EXPORT void kt4n_hal_get_gpu_feature(struct vesk_device *dev, void *out);
KT4N_EXPORT uint8_t kt4n_hal_is_support_dmar(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_gtt_support(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_smmu_support(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_mcu_reserved_vram(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_env_reserved_vram(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_fw_env(struct vesk_device *dev, void *a, void *b, uint8_t c);
KT4N_EXPORT int hal_get_support_regulator(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_get_axi_latency_info(struct vesk_device *dev, void *a, void *b, uint32_t c, uint8_t d);
KT4N_EXPORT int kt4n_hal_get_axi_bandwidth_info(struct vesk_device *dev, void *a, void *b, uint32_t c, uint8_t d);
KT4N_EXPORT int kt4n_hal_get_ddr_bandwidth_info(struct vesk_device *dev, void *a, void *b, uint32_t c, uint8_t d);
KT4N_EXPORT int kt4n_hal_set_gtt_write_mask_statistics(struct vesk_device *dev, uint32_t value);
KT4N_EXPORT int64_t kt4n_hal_get_gtt_write_mask_statistics(struct vesk_device *dev, char *buf, uint64_t *pos);
/* The board-description tables (table 1 hardware-info, 2 custom) dumped at
 * *pos within the page, and their version, items and completeness. */
KT4N_EXPORT int kt4n_hal_show_hw_info(struct vesk_device *dev, char *buf, uint64_t *pos, uint8_t table);
KT4N_EXPORT uint32_t kt4n_hal_hwinfo_version(struct vesk_device *dev);
/* Declared at file scope because a struct first named inside a C parameter list would be a
   separate type, private to that prototype. The declaration alone allows pointers, but a caller
   needs the full definition to create an item for the query below. */
struct kt4n_hal_hwinfo_item;
KT4N_EXPORT int kt4n_hal_hwinfo_get_item(struct vesk_device *dev, uint32_t key, struct kt4n_hal_hwinfo_item *out);
/* The two board-description tables complete separately: this is the status of the hardware-info
   table, the next one that of the custom table. */
KT4N_EXPORT uint8_t kt4n_hal_get_hwinfo_finished_status(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_get_custominfo_finished_status(struct vesk_device *dev);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_HAL_BOARD_H */
