/* The glue's power-policy answers, set by tests. */
#include "os_internal.h"

/* Keeps power settings in file-level variables: the vesk_sim_* setters write them, the getters
   answer from them, and os_power_reset puts them back to their start values. A value set before
   the code under test runs is seen by its next read. Relaxed atomics let threads share each
   variable without torn values, but they order nothing between two settings. */
static uint32_t pwrd_l;
static uint32_t vol_cmd_version;
static bool update_voltage_enable = true;
static unsigned cmd_ver_inits;
static int idle_voltage, test_temp;

int get_idle_voltage(void) { return __atomic_load_n(&idle_voltage, __ATOMIC_RELAXED); }
int get_test_temp(struct kt4n_hal_device *rec)
{
    (void)rec;
    return __atomic_load_n(&test_temp, __ATOMIC_RELAXED);
}
void vesk_sim_set_idle_voltage(int mv) { __atomic_store_n(&idle_voltage, mv, __ATOMIC_RELAXED); }
void vesk_sim_set_test_temp(int celsius) { __atomic_store_n(&test_temp, celsius, __ATOMIC_RELAXED); }

uint32_t get_pwrd_l(void) { return __atomic_load_n(&pwrd_l, __ATOMIC_RELAXED); }

/* Counts the call before answering, so vesk_sim_vol_cmd_ver_inits tells how often the version was
   asked for since the last reset. */
uint32_t hal_veskpwr_cmd_ver_init(struct vesk_device *dev)
{
    (void)dev;
    __atomic_add_fetch(&cmd_ver_inits, 1, __ATOMIC_RELAXED);
    return __atomic_load_n(&vol_cmd_version, __ATOMIC_RELAXED);
}

bool kt4n_is_mod_update_voltage_enable(void) { return __atomic_load_n(&update_voltage_enable, __ATOMIC_RELAXED); }
void kt4n_mod_update_voltage_disable(void) { __atomic_store_n(&update_voltage_enable, false, __ATOMIC_RELAXED); }
uint32_t get_mod_pcie_drop_timeout(void) { return 0; }

/* Six separate stores, not one snapshot: a thread reading meanwhile can see a mix of old and start
   values. Voltage updates start enabled, unlike the rest, which start at 0. */
void os_power_reset(void)
{
    __atomic_store_n(&pwrd_l, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&vol_cmd_version, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&update_voltage_enable, true, __ATOMIC_RELAXED);
    __atomic_store_n(&cmd_ver_inits, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&idle_voltage, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&test_temp, 0, __ATOMIC_RELAXED);
}

void vesk_sim_set_pwrd_l(uint32_t word) { __atomic_store_n(&pwrd_l, word, __ATOMIC_RELAXED); }
void vesk_sim_set_vol_cmd_version(uint32_t version) { __atomic_store_n(&vol_cmd_version, version, __ATOMIC_RELAXED); }
void vesk_sim_set_update_voltage_enable(bool on) { __atomic_store_n(&update_voltage_enable, on, __ATOMIC_RELAXED); }
unsigned vesk_sim_vol_cmd_ver_inits(void) { return __atomic_load_n(&cmd_ver_inits, __ATOMIC_RELAXED); }
