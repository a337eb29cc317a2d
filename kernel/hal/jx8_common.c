/* Helpers every jx8 variant shares: the GTT address conversions and the GPU
 * mode register. */
#include "hal_internal.h"
#include "kt4n_hal_jx8.h"

#define JX8_GPU_MODE_REG 180

/* The GTT window sits at gtt_dev_base in the device's address space; the
 * conversions wrap modulo 2^64 and check no range, so they are exact
 * inverses. */
uint64_t jx8_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t cpu_addr)
{
    return rec ? cpu_addr + rec->chip.gtt_dev_base : 0;
}

uint64_t jx8_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t gtt_addr)
{
    return rec ? gtt_addr - rec->chip.gtt_dev_base : 0;
}

int jx8_set_gpu_mode(kt4n_hal_rec *rec, uint32_t mode)
{
    uint32_t value;
    kt4n_hal_reg_write32(rec->dev, 0, JX8_GPU_MODE_REG, mode);
    return kt4n_hal_reg_read32(rec->dev, 0, JX8_GPU_MODE_REG, &value);
}
