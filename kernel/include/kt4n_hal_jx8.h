/*
 * Entry points of the jx8 chips that callers outside the chip hooks use: the
 * module glue sets and reads PLLs, pulses module resets, switches the GPU
 * mode and runs the GPU-side read-after-write synchronisation; the GTT
 * address conversions are shared by every jx8 variant.
 */
#ifndef KT4N_HAL_JX8_H
#define KT4N_HAL_JX8_H

#include "kt4n_hal_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PLL indices 0..14: 0 the GPU core PLL, 1..11 integer PLLs (MHz), 12..14
 * fractional PLLs (set by frequency label, read back as 0). Set: non-zero on
 * success; get: MHz, 0 on failure. */
#define JX8_PLL_COUNT 15
KT4N_EXPORT int jx8_soc_set_pll(kt4n_hal_rec *rec, uint32_t pll, uint32_t value);
KT4N_EXPORT uint32_t jx8_soc_get_pll(kt4n_hal_rec *rec, uint32_t pll);

/* Pulses a self-clearing module reset bit (ids 0..73). */
#define JX8_RESET_COUNT 74
KT4N_EXPORT void jx8_soc_module_reset(kt4n_hal_rec *rec, uint32_t id);
/* Resets the GPU's shader units (resets 20..29). */
KT4N_EXPORT void jx8_soc_gpu_spu_reset(kt4n_hal_rec *rec);

/* Length of the VRAM BAR (PCI BAR 2). */
KT4N_EXPORT uint64_t jx8_soc_get_bar2_size(kt4n_hal_rec *rec);

/* Makes sure the GPU groups' writes have landed in VRAM. */
KT4N_EXPORT void jx8_soc_raw_sync_do_sync_gpu(kt4n_hal_rec *rec, uint32_t unused);

/* GTT device address of a CPU physical address and back (0 without a
 * record); every jx8 variant installs them as its GTT hooks. */
KT4N_EXPORT uint64_t jx8_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t cpu_addr);
KT4N_EXPORT uint64_t jx8_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t gtt_addr);
/* Writes the GPU mode register and reads it back: the read's result. */
KT4N_EXPORT int jx8_set_gpu_mode(kt4n_hal_rec *rec, uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_HAL_JX8_H */
