/*
 * The module glue's power-policy services, in user space, and the controls
 * tests use to set their answers. The hardware abstraction declares the
 * services for the kernel objects (kt4n_hal_board.h) with the same
 * prototypes.
 */
#ifndef VESK_SIM_POWER_H
#define VESK_SIM_POWER_H

#include "kt4n_kernel_os.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t get_pwrd_l(void);
uint32_t hal_veskpwr_cmd_ver_init(struct vesk_device *dev);
bool kt4n_is_mod_update_voltage_enable(void);
void kt4n_mod_update_voltage_disable(void);
uint32_t get_mod_pcie_drop_timeout(void);

/* Test controls; vesk_sim_power_reset gives the answers of a plain load:
 * debug word 0, command version 0, voltage updates enabled, time-out 0. */
void vesk_sim_power_reset(void);
void vesk_sim_set_pwrd_l(uint32_t word);
void vesk_sim_set_vol_cmd_version(uint32_t version);
void vesk_sim_set_update_voltage_enable(bool on);
unsigned vesk_sim_vol_cmd_ver_inits(void); /* calls since reset */

#ifdef __cplusplus
}
#endif

#endif
