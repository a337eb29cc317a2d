/* What the jx5w and jx5 back-end files share: the register indexes they
 * name, the chips' data records, the jx5w private block, and the entry
 * points of each file. jx5 (and jx5k) run the jx5w steps where the two
 * chips do the same thing with other constants. */
#ifndef JX5W_SOC_H
#define JX5W_SOC_H

#include "hal_board.h"
#include "jx6_family.h" /* shared with the jx6 family: locks, windows, irq rows */

#define JX5W_SOC_MODULE "chip_jx5w_soc"
#define JX5W_COMMON_MODULE "chip_jx5w_common"
#define JX5_SOC_MODULE "chip_jx5_soc"

/* Zone sizes for one CPU-visible VRAM size. */
struct jx5_visible_zones {
    uint64_t visible, mixed, dpu, vpu, apu;
};

/* The constants by which jx5 and jx5w differ. */
struct jx5_chip_data {
    const char *module;
    const char *chip_name, *chip_alias;
    uint64_t sys_reg_offset, vram_dev_base, gtt_dev_base, gtt_base;
    uint32_t gtt_size;
    uint8_t has_gtt_mem, gtt_need_falling_back, is_low_power_chip;
    uint64_t gtt_support;
    uint64_t gpu_feature[2];
    uint8_t dev_nums[16]; /* dpu and vkms get the null-display share on top */
    const struct jx5_visible_zones *zones;
    uint8_t zone_rows;
    bool largebar_warning; /* jx5w warns when all VRAM is visible */
    bool pal;              /* the reduced jx5w back-end */
    uint32_t dma_rsrc[3];
};
extern const struct jx5_chip_data jx5_chip_data_jx5w, jx5_chip_data_jx5, jx5_chip_data_jx5w_pal;
/* The data record of the record's chip (jx5w for every type but jx5). */
const struct jx5_chip_data *jx5_data(const kt4n_hal_rec *rec);
static inline bool jx5_is_jx5(const kt4n_hal_rec *rec) { return rec->chip_type == KT4N_CHIP_JX5; }
static inline bool jx5w_is_pal(const kt4n_hal_rec *rec) { return jx5_data(rec)->pal; }

#define JX5W_LOG(level, rec, module, fmt, ...) HAL_LOG(level, (rec)->dev, module, fmt, ##__VA_ARGS__)
#define JX5W_ERR(rec, fmt, ...) JX5W_LOG(VESK_LOG_ERR, rec, jx5_data(rec)->module, fmt, ##__VA_ARGS__)
#define JX5W_WARN(rec, fmt, ...) JX5W_LOG(VESK_LOG_WARNING, rec, jx5_data(rec)->module, fmt, ##__VA_ARGS__)
#define JX5W_NOTICE(rec, fmt, ...) JX5W_LOG(VESK_LOG_NOTICE, rec, jx5_data(rec)->module, fmt, ##__VA_ARGS__)

/* ---- system registers (module 0) ---- */
#define JX5W_SYS_PLL_LOCK 1 /* one lock bit per PLL */
#define JX5W_SYS_GPU_A_PLL 2
#define JX5W_SYS_GPU_B_PLL 3
#define JX5W_SYS_DBUS_PLL 4 /* N and M shared by the data bus, CPU and CBUS */
#define JX5W_SYS_CPU_CBUS_DIV 5
#define JX5W_CPU_DIV_MASK 0x1fu
#define JX5W_CBUS_DIV_SHIFT 5
#define JX5W_CBUS_DIV_MASK (0x1fu << JX5W_CBUS_DIV_SHIFT)
#define JX5W_SYS_VPU_PLL 6
#define JX5W_SYS_PDP_PLL 7
#define JX5W_SYS_VGA_PLL 8
#define JX5W_SYS_AUDIO_PLL0 9
#define JX5W_SYS_AUDIO_PLL1 10
#define JX5W_SYS_DDR_PLL 11
#define JX5W_SYS_DDR_DIV 12
#define JX5W_SYS_GPU_PLL_SEL 14 /* bit 0: GPU_B drives the GPU */
#define JX5W_SYS_GPU_CTRL 31
#define JX5W_SYS_AXI_LT0 106
#define JX5W_SYS_AXI_LT1 107
#define JX5W_SYS_HW_INIT 129

/* ---- PCIe controller (module 24) and its configuration (module 25) ---- */
#define JX5W_PCIE_VRAM_BASE_LO 36
#define JX5W_PCIE_VRAM_BASE_HI 37
#define JX5W_PCIE_DMA_EN 59
#define JX5W_PCIE_HW_INIT 68
#define JX5W_PCIE_GTT_WIN0 72 /* low/high word pairs, one per GTT window */
#define JX5W_PCIE_GPU_INIT 82
#define JX5W_PCIE_BAR2_SIZE 116
#define JX5W_PCIE_HW_INIT2 199
#define JX5W_PCIE_CFG_CTRL 0
#define JX5W_PCIE_CFG_SPEED 1

/* ---- DDR controller 1 status and the board-management window ---- */
#define JX5W_LPDDR_STATUS 2
#define JX5W_DDR_MAGIC 0x5343u
#define JX5W_EC_VENDOR 0
#define JX5W_EC_DEVICE 1
#define JX5W_BMC_PCIE_STAT 35
#define JX5W_BMC_DDR_STAT 37
#define JX5W_BMC_DBG6 55

/* ---- PLL word ---- */
#define JX5W_PLL_N_SHIFT 23
#define JX5W_PLL_M_SHIFT 18
#define JX5W_PLL_P_SHIFT 13
#define JX5W_PLL_KEEP 0x1fffu
#define JX5W_PLL_BYPASS (1u << 1)
#define JX5W_PLL_REF_MHZ 50u

#define JX5W_OPP_ROWS 21

struct jx5w_opp {
    uint32_t microvolt, hz;
};

/* Owned by the record through chip_priv. The operating points live here so
 * that each device keeps its own SLT choice and frequency offset. */
struct jx5w_priv {
    struct vesk_mutex *raw_mutex;
    const struct jx5_chip_data *variant; /* SoC or PAL */
    struct jx5w_opp opp[JX5W_OPP_ROWS];
    bool opp_built; /* the frequency offset has been added */
};

static inline struct jx5w_priv *jx5w_priv(kt4n_hal_rec *rec) { return (struct jx5w_priv *)rec->chip_priv; }

static inline uint32_t jx5w_rd(kt4n_hal_rec *rec, uint32_t module, uint32_t reg)
{
    uint32_t v = 0;
    (void)kt4n_hal_reg_read32(rec->dev, module, (int32_t)reg, &v);
    return v;
}
static inline void jx5w_wr(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t value)
{
    (void)kt4n_hal_reg_write32(rec->dev, module, (int32_t)reg, value);
}
static inline uint32_t jx5w_sys(kt4n_hal_rec *rec, uint32_t reg) { return jx5w_rd(rec, KT4N_HAL_MOD_SYS, reg); }
/* Read, OR in the bits, write back. */
static inline void jx5w_set_bits(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t bits)
{
    jx5w_wr(rec, module, reg, jx5w_rd(rec, module, reg) | bits);
}

/* jx5w_soc.c: the steps jx5 shares */
void jx5_set_constants(kt4n_hal_rec *rec, const struct jx5_chip_data *d);
/* The GPU frequency the board's power mode asks for (MHz). */
uint32_t jx5_requested_gpu_mhz(const struct kt4n_hal_pwr_custom *c);
void jx5_set_gtt(kt4n_hal_rec *rec, const struct jx5_chip_data *d);
void jx5_soc_dma_rsrc_init(kt4n_hal_rec *rec);
bool jx5_alloc_locks_or_abandon(kt4n_hal_rec *rec);
void jx5_free_locks(kt4n_hal_rec *rec);
int jx5w_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev);
int jx5w_soc_init_reserved_vram(kt4n_hal_rec *rec);
void jx5w_soc_quick_test(kt4n_hal_rec *rec);
/* jx5w_soc.c */
void jx5w_set_vram_total_size_default(struct kt4n_hal_chip *chip);
void jx5w_set_vram_visable_total_size(struct vesk_device *dev, struct kt4n_hal_chip *chip, uint64_t visible_size);
void jx5w_priv_init(kt4n_hal_rec *rec);
void jx5w_priv_init_variant(kt4n_hal_rec *rec, const struct jx5_chip_data *variant);
void jx5w_priv_free(kt4n_hal_rec *rec);
int jx5w_soc_hw_init(kt4n_hal_rec *rec);
int jx5w_soc_resume(kt4n_hal_rec *rec, bool wait);
int jx5w_soc_get_memsize(kt4n_hal_rec *rec);
uint64_t jx5w_soc_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t paddr);
uint64_t jx5w_soc_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t addr);
int jx5w_soc_quick_test_run(kt4n_hal_rec *rec);

/* jx5w_soc_clk.c */
/* MHz of a PLL's dividers (50 N / 2 P M, or 50 N / M when P is 0). */
uint32_t jx5w_calc_pll_value(kt4n_hal_rec *rec, uint32_t n, uint32_t m, uint32_t p);
/* The row of the configuration table for a target, -1 below the table. */
int jx5w_pllcfg_index(int32_t mhz);
#define JX5W_PLLCFG_ROWS 78
/* A PLL word with the dividers of row k (0..77) over old's kept bits. */
uint32_t jx5w_pllcfg_word(uint32_t old, int k);
/* The formula alone, 0 for a zero divider. */
uint32_t jx5w_pll_formula(uint32_t n, uint32_t m, uint32_t p);
int jx5w_soc_getpll(kt4n_hal_rec *rec, uint32_t module);
void jx5w_soc_setpll(kt4n_hal_rec *rec, uint32_t module, uint32_t value);
int jx5w_soc_set_audio_pll(kt4n_hal_rec *rec, uint32_t module, uint32_t a, uint32_t b);
bool jx5w_is_pll_maped(kt4n_hal_rec *rec, uint32_t module);
int jx5w_soc_show_pll(kt4n_hal_rec *rec, char *buf, int pos);
int jx5w_soc_set_pll_by_name(kt4n_hal_rec *rec, const char *name, uint32_t mhz);
int jx5w_soc_get_opp_tbl_size(kt4n_hal_rec *rec);
int jx5w_soc_get_freq_offset(kt4n_hal_rec *rec);
void *jx5w_soc_get_opp_tbl(kt4n_hal_rec *rec);
int jx5w_get_gpu_freqinfo(kt4n_hal_rec *rec, void *info);
/* The device's operating points from the default table, or (SLT level 2)
 * from the alternate voltages. */
void jx5w_opp_reset(struct jx5w_priv *priv, bool alternate);

/* jx5w_soc_board.c */
void jx5w_fill_board_hooks(kt4n_hal_rec *rec);
int jx5w_soc_get_chip_static_info(kt4n_hal_rec *rec, char *buf, uint64_t *pos);
int jx5w_soc_get_chip_dyn_info(kt4n_hal_rec *rec, char *buf, uint64_t *pos);
int jx5w_soc_get_axi_bandwidth_info(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t ms, uint8_t unused);
int jx5w_soc_get_axi_latency_info(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t ms, uint8_t unused);

/* jx5w_soc_irq.c */
void jx5w_soc_irq_init(kt4n_hal_rec *rec);
void jx5w_soc_mask_interrupt(kt4n_hal_rec *rec);
int jx5w_soc_irq_handler(int irq, kt4n_hal_rec *rec);
int jx5w_soc_find_chip_irq(kt4n_hal_rec *rec, int id);
uint32_t jx5w_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t core_index);
void jx5w_soc_enable_msi_mode(kt4n_hal_rec *rec);
void jx5w_soc_irq_free(kt4n_hal_rec *rec);
bool jx5w_soc_check_pcie_irq_response(kt4n_hal_rec *rec);
int jx5w_mcufw_comm_irq_trigger(kt4n_hal_rec *rec);
int jx5_mcufw_comm_irq_trigger(kt4n_hal_rec *rec);

/* jx5_soc.c */
int jx5_soc_hw_init(kt4n_hal_rec *rec);
int jx5_soc_resume(kt4n_hal_rec *rec, bool wait);
int jx5_soc_set_resize_control(kt4n_hal_rec *rec, uint32_t k);
/* Resets display unit i unless it is idle (one attempt, up to 100 polls),
 * then checks the reset word (of an idle unit too when asked). */
void jx5_dpu_reset(kt4n_hal_rec *rec, uint32_t i, bool check_idle_too);

/* jx5_soc_board.c */
int jx5_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t controller, uint32_t output);
int jx5_soc_get_memsize(kt4n_hal_rec *rec);
void jx5_fill_board_hooks(kt4n_hal_rec *rec);

/* jx5_devices.c */
int jx5w_soc_common_device_register(kt4n_hal_rec *rec);
void jx5w_soc_common_device_unregister(kt4n_hal_rec *rec);
int jx5_soc_common_device_register(kt4n_hal_rec *rec);
void jx5_soc_common_device_unregister(kt4n_hal_rec *rec);

/* jx5w_pal.c */
int jx5w_pal_common_device_register(kt4n_hal_rec *rec);
void jx5w_pal_common_device_unregister(kt4n_hal_rec *rec);

/* jx5_temp.c */
#define JX5_TEMP_UNREADABLE (-100000)
int jx5_temp_read(kt4n_hal_rec *rec);
void jx5_tempctl_pid_params_init(kt4n_hal_rec *rec);
int project_get_num(kt4n_hal_rec *rec);
int jx5w_prj_is_disable_update_vol(kt4n_hal_rec *rec);
int jx5_old_custom_bin_compatible(kt4n_hal_rec *rec, struct kt4n_hal_pwr_custom *custom);
void jx5_ovheat_handler(kt4n_hal_rec *rec);

/* jx5_soc_clk.c */
void jx5_soc_setpll(kt4n_hal_rec *rec, uint32_t module, uint32_t value);
void jx5_fill_clock_hooks(kt4n_hal_rec *rec);

/* jx5w_soc_raw.c */
void jx5w_raw_init(kt4n_hal_rec *rec);
int jx5w_set_gpu_raw_base(kt4n_hal_rec *rec, uint64_t base);
void jx5w_sync_raw_intr(kt4n_hal_rec *rec, uint32_t master, uint32_t action);

/* jx5w_soc_display.c */
int jx5w_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t controller, uint32_t output);
int jx5w_soc_pdp_video_set_noclock(kt4n_hal_rec *rec, uint32_t controller, uint32_t output);
int jx5w_soc_subpdp_video_set(kt4n_hal_rec *rec, uint32_t controller, uint32_t output);
int jx5w_soc_pdp_sys_reset(kt4n_hal_rec *rec, uint32_t module);
int jx5w_soc_pdp_restore_default_cfg(struct vesk_device *dev);
void jx5w_soc_dpu_hw_init(kt4n_hal_rec *rec);
void jx5w_soc_dpu_dp_power_down_raw(kt4n_hal_rec *rec);

#endif
