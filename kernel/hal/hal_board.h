/* What the board-level files of veskhal share: the mailbox, BMC, power,
 * temperature, PLL-offset and efuse code. */
#ifndef KT4N_HAL_BOARD_INTERNAL_H
#define KT4N_HAL_BOARD_INTERNAL_H

#include "hal_internal.h"
#include "hwinfo.h"
#include "kt4n_hal_board.h"

/* The mailbox window and the blocks the MCU publishes in VRAM, as offsets
 * from the start of the VRAM BAR. */
#define MCUFW_COMM_WINDOW 0xd03000ull
#define MCUFW_COMM_WINDOW_SIZE 0x200u
#define MCUFW_DEBUG_SLOT 0x1e0u   /* window offset of module 7's slot */
#define MCUFW_PLL_OFF_SLOT 0x1a0u /* window offset of module 8's slot */
#define MCUFW_SLOT_SIZE 32u
#define MCUFW_EFUSE_OFFSET 0xd03200u
#define MCUFW_EFUSE_SIZE 0x200u
#define MCUFW_VERSION_MAGIC 0x5b6au

/* BMC items, numbered by bmc_items.def. */
enum hal_bmc_item {
#define BMC_ITEM(num, name, reg, mask, shift) BMC_##name = num,
#include "bmc_items.def"
    BMC_ITEM_COUNT
};

/* The power debug level of the glue's debug word. */
static inline uint8_t hal_pwr_debug_level(void) { return (uint8_t)get_pwrd_l(); }
/* A chip temperature reading, or the glue's test override when it has one. */
static inline int hal_with_test_temp(kt4n_hal_rec *rec, int t)
{
    int test = get_test_temp(rec);
    return test ? test : t;
}
#define HAL_PWRD_UNLIMITED_FREQ (1u << 30)

/* hal_mcufw_comm.c */
int mcufw_comm_module_get_offset(uint32_t module, uint32_t *offset);
uint32_t hal_mcufw_comm_crc32(uint32_t crc, const void *data, uint32_t length);
void hal_mcufw_status_check(kt4n_hal_rec *rec);
/* Whether the MCU firmware speaks the old version format. */
bool hal_mcufw_is_old_format(struct vesk_device *dev);

/* hal_power.c */
void hal_powercustom_init(kt4n_hal_rec *rec);
uint32_t hal_pwr_default_mode(kt4n_hal_rec *rec);
int hal_power_sleep(kt4n_hal_rec *rec);
int hal_power_wakeup(kt4n_hal_rec *rec);
int _hal_set_voltage(struct vesk_device *dev, int32_t mv);
int hal_pcie_speed_switch_to(struct vesk_device *dev, uint32_t mode);

/* hal_temp.c */
void hal_temperature_monitor_work(void *dev);
/* One look at the temperature: the delay (ms) until the next, 0 to stop. */
int hal_temperature_monitor_step(kt4n_hal_rec *rec);

/* hal_gpu_info.c */
/* Bytes per millisecond (kB/s) for bytes moved in us microseconds. */
uint64_t hal_bandwidth_kbps(uint64_t bytes, int64_t us);

/* hal_pll_off.c */
int hal_pll_off_init(kt4n_hal_rec *rec);
uint32_t hal_find_offset(uint32_t freq, struct vesk_device *dev);
void hal_conv_min(struct vesk_device *dev);
int hal_efuse_init(kt4n_hal_rec *rec);
void hal_efuse_deinit(kt4n_hal_rec *rec);
int hal_read_efuse_word(kt4n_hal_rec *rec, uint32_t index, uint32_t *value);
uint32_t hal_get_dyn_lpc_version(struct vesk_device *dev);
extern uint64_t lpc_enter_cnt, lpc_exit_cnt;

#endif
