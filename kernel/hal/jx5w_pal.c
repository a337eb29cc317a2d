/* The jx5w PAL variant: the jx5w SoC back-end with the PAL data record. It
 * sets up the PCIe BAR itself and leaves out power, clocks, board queries
 * and display outputs. The module glue calls jx5w_pal_chip_init by name in
 * place of hal_chip_init; teardown is the SoC's. */
#include "jx5w_soc.h"

/* Builds a reduced jx5w chip for PAL: constants and hooks are filled from a separate data record,
   many of them pointing at shared SoC functions, while hardware start, VRAM sizing and device
   registration use PAL versions. Chip init clears the chip block first, so each hook not assigned
   stays NULL and marks a feature as absent. Hardware start later programs the BAR size code from
   the PCI resource length and then enables the GPU and display blocks. VRAM is a fixed 2 GiB,
   split by the jx5w zone table according to how much the BAR exposes. */
#define PAL_VRAM_TOTAL 0x80000000ull
#define PCIE_BAR_CTRL 81
#define PCIE_BAR_ENABLE 0x10000u
#define PCIE_CTRL70 70
#define SYS_PAL_DIAG 69
#define SYS_PAL_127 127
#define SYS_DISP_RESET 30
#define SYS_PAL_65 65
#define SYS_DPU_EN_PAL 15
#define SYS_DPU_RESET_ALL 48
#define SYS_DPU_CTRL 49

/* A placeholder row so that zones is not NULL; with zone_rows 0 it is not searched. */
static const struct jx5_visible_zones no_zones[] = {{0, 0, 0, 0, 0}};

/* Storing this record as the private data's variant makes jx5_data return it in place of the jx5w
   one. */
const struct jx5_chip_data jx5_chip_data_jx5w_pal = {
    .module = "chip_jx5w_pal",
    .sys_reg_offset = 0x2d0000,
    .vram_dev_base = 0x6000000000ull,
    .gtt_dev_base = 0x1000000000ull,
    .has_gtt_mem = 1,
    .dev_nums = {[KT4N_DEV_HDMI] = 2,
                 [KT4N_DEV_DP] = 1,
                 [KT4N_DEV_VGA] = 1,
                 [KT4N_DEV_DPU] = 3,
                 [5] = 3,
                 [KT4N_DEV_VKMS] = 3,
                 [KT4N_DEV_VPU] = 1,
                 [KT4N_DEV_AUDIO] = 1,
                 [KT4N_DEV_DMA] = 2,
                 [KT4N_DEV_PMBUS] = 2,
                 [KT4N_DEV_GPU] = 1,
                 [KT4N_DEV_DRM] = 1},
    .zones = no_zones,
    .zone_rows = 0,
    .pal = true,
};

/* Shared by all devices of the module: a second PAL device overwrites the value of the first. */
static uint64_t jx5w_pal_pci_bar2_size; /* as the last PAL start saw it */

static int jx5w_pal_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    struct kt4n_hal_chip *c = &rec->chip;
    c->vram_total_size = PAL_VRAM_TOTAL;
    /* With a 256 MiB BAR the remaining memory counts as invisible, and the zones are looked up for
       256 MiB. With a BAR of 2 GiB or more everything is visible and the 2 GiB row applies. */
    c->has_inv_mem = rec->vram_bar_len < PAL_VRAM_TOTAL;
    jx5w_set_vram_visable_total_size(dev, c, c->has_inv_mem ? rec->vram_bar_len : PAL_VRAM_TOTAL);
    return 0;
}

/* The code is the power of two above 256 MiB: 256 MiB gives 0, 2 GiB gives 3, 16 GiB gives 6.
   Another length logs an error and returns 0, the code of 256 MiB. */
static uint32_t bar_size_code(kt4n_hal_rec *rec, uint64_t len)
{
    for (uint32_t e = 0; e <= 6; e++)
        if (len == 0x10000000ull << e)
            return e;
    JX5W_ERR(rec, "bar2 size is not supported !!! \n");
    return 0;
}

/* Unlike the jx5w start, this programs no PLL and runs jx5w_raw_init without testing
   jx5w_raw_enable. */
static int jx5w_pal_hw_init(kt4n_hal_rec *rec)
{
    jx5w_pal_pci_bar2_size = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    JX5W_ERR(rec, "kt4n_vesk_pci_resource_len(pdev_rsrc->pdev, JX5W_PAL_DDR_BAR): 0x%llx",
             (unsigned long long)jx5w_pal_pci_bar2_size);
    uint32_t e = bar_size_code(rec, jx5w_pal_pci_bar2_size);
    uint32_t v = jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_BAR_CTRL);
    /* Replaces the 3-bit size code and sets the enable bit, keeping the other bits. The read that
       follows makes sure the posted write has reached the device before the start goes on. */
    jx5w_wr(rec, KT4N_HAL_MOD_PCIE, PCIE_BAR_CTRL, (v & ~7u) | PCIE_BAR_ENABLE | e);
    (void)jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_BAR_CTRL);
    JX5W_ERR(rec, "val:0x%x, value:0x%x \n", 0x3c31u, jx5w_sys(rec, SYS_PAL_DIAG));
    jx5w_raw_init(rec);
    hal_gpu_init(rec);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, PCIE_CTRL70, 3);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_PAL_127, 0x100);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_DISP_RESET, 0x7e000);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_PAL_65, 0);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_HW_INIT, 0x100);
    (void)jx5w_sys(rec, JX5W_SYS_HW_INIT);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_HW_INIT2, 1);
    (void)jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_HW_INIT2);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_HW_INIT, 1);
    /* Written only when bit 0 is clear, so a display block that is already enabled keeps the rest
       of its register. */
    if (!(jx5w_sys(rec, SYS_DPU_EN_PAL) & 1))
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_EN_PAL, 1);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_RESET_ALL, 7);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_CTRL, 0x00ff00ff);
    return 0;
}

/* The same writes as the jx5w GPU init without the optional AXI registers; the closing read pushes
   the last write out to the device. */
static void jx5w_pal_gpu_init(kt4n_hal_rec *rec)
{
    jx5w_wr(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_GPU_INIT, 0x02000200);
    JX5W_ERR(rec, "val:0x%x \n", jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_GPU_INIT));
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, JX5W_SYS_GPU_CTRL, 0xf0fe);
    (void)jx5w_sys(rec, JX5W_SYS_GPU_CTRL);
}

/* Codes 0 to 5 stand for 256 MiB to 8 GiB. Code 6 returns 0 silently and larger ones return 0 with
   an error, so callers must be ready for 0. */
static uint64_t jx5w_pal_get_bar2_size(kt4n_hal_rec *rec)
{
    uint32_t k = jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_BAR2_SIZE);
    if (k > 6) {
        JX5W_ERR(rec, "index:%d ", (int)k);
        return 0;
    }
    return k == 6 ? 0 : 0x10000000ull << k;
}

static uint32_t jx5w_pal_pcie_dma_is_enable(kt4n_hal_rec *rec) { return jx5w_rd(rec, KT4N_HAL_MOD_PCIE, 59); }

static uint64_t jx5w_pal_get_vram_pcie_base(kt4n_hal_rec *rec)
{
    /* The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined
       in C. */
    return (uint64_t)jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_VRAM_BASE_HI) << 32 |
           jx5w_rd(rec, KT4N_HAL_MOD_PCIE, JX5W_PCIE_VRAM_BASE_LO);
}

void jx5w_pal_chip_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip *c = &rec->chip;
    const struct jx5_chip_data *d = &jx5_chip_data_jx5w_pal;
    /* Clears the hooks along with the data. gtt_base and gtt_size are not set afterwards and
       remain 0. */
    kt4n_vesk_memset(c, 0, sizeof(*c));
    jx5w_set_vram_total_size_default(c);
    c->reg_bar = 0;
    c->vram_bar = 2;
    c->sys_reg_offset = d->sys_reg_offset;
    c->vram_dev_base = d->vram_dev_base;
    c->irq_count = 84;
    c->has_gtt_mem = d->has_gtt_mem;
    c->is_sharing_gpu_heap = 1;
    c->gtt_dev_base = d->gtt_dev_base;
    kt4n_vesk_memcpy(c->dev_nums, d->dev_nums, sizeof(c->dev_nums));
    struct kt4n_hal_chip_hooks *ops = &c->ops;
    ops->get_vram_pcie_base = jx5w_pal_get_vram_pcie_base;
    ops->hw_init = jx5w_pal_hw_init;
    ops->quick_test = jx5w_soc_quick_test;
    ops->mask_interrupt = jx5w_soc_mask_interrupt;
    ops->irq_handler = jx5w_soc_irq_handler;
    ops->enable_msi_mode = jx5w_soc_enable_msi_mode;
    ops->irq_init = jx5w_soc_irq_init;
    ops->common_device_register = jx5w_pal_common_device_register;
    ops->common_device_unregister = jx5w_pal_common_device_unregister;
    ops->irq_free = jx5w_soc_irq_free;
    ops->gpu_init = jx5w_pal_gpu_init;
    ops->get_gpu_irq = jx5w_soc_get_gpu_irq;
    ops->find_chip_irq = jx5w_soc_find_chip_irq;
    ops->pdp_sys_reset = jx5w_soc_pdp_sys_reset;
    ops->pdp_video_set = jx5w_soc_pdp_video_set;
    ops->init_vram_total_size = jx5w_pal_init_vram_total_size;
    ops->get_bar2_size = jx5w_pal_get_bar2_size;
    ops->pcie_dma_is_enable = jx5w_pal_pcie_dma_is_enable;
    /* On failure the chip block has been emptied again, so nothing may be filled in after this
       point. */
    if (!jx5_alloc_locks_or_abandon(rec))
        return;
    /* Comes after the lock allocation, so an abandoned init leaves no private data behind. */
    jx5w_priv_init_variant(rec, d);
    if (jx5w_raw_enable) {
        ops->sync_raw_intr = jx5w_sync_raw_intr;
        ops->set_gpu_raw_base = jx5w_set_gpu_raw_base;
    }
}
