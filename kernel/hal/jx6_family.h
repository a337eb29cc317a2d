/* What the jx6 (chip type 1) and jx6q (chip type 7) SoC back-ends and the
 * jx6q virtual function share. The two SoCs run the same steps with other
 * register indexes and constants: one implementation reads them from the
 * chip's data record (jx6_chip_data), found by chip type. */
#ifndef JX6_FAMILY_H
#define JX6_FAMILY_H

#include "hal_board.h"

#define JX6_SOC_MODULE "chip_jx6_soc"
#define JX6Q_SOC_MODULE "chip_jx6q_soc"

/* "[module][step:line]" before the text; the step is the C function unless
 * the _AS form names another. */
#define JX6_LOG_AS(level, dev, module, step, fmt, ...) \
    kt4n_vesk_dev_printk(level, dev, "[%s][%s:%d]" fmt, module, step, __LINE__, ##__VA_ARGS__)
#define JX6_LOG(level, rec, fmt, ...) JX6_LOG_AS(level, (rec)->dev, jx6_data(rec)->module, __func__, fmt, ##__VA_ARGS__)
#define JX6_ERR(rec, fmt, ...) JX6_LOG(VESK_LOG_ERR, rec, fmt, ##__VA_ARGS__)
#define JX6_NOTICE(rec, fmt, ...) JX6_LOG(VESK_LOG_NOTICE, rec, fmt, ##__VA_ARGS__)
#define JX6_INFO(rec, fmt, ...) JX6_LOG(VESK_LOG_INFO, rec, fmt, ##__VA_ARGS__)

#define JX6_NO_REG 0xffffu /* a register the chip does not have */
#define JX6_NO_PLL (-1)

/* PLL word layouts: the main one and the GPU ECO PLL's. */
enum jx6_pll_layout { JX6_PLL_MAIN = 0, JX6_PLL_ECO = 1 };

/* A PLL word: divider fields and the bits kept when the dividers change. */
#define JX6_PLL_FBDIV_SHIFT 23
#define JX6_PLL_PREDIV_SHIFT 18
#define JX6_PLL_POSTDIV_SHIFT 13
#define JX6_PLL_KEEP 0x1fffu
#define JX6_PLL_KEEP_POWERED 0x1ffeu /* the direct writes also clear power-down */
#define JX6_PLL_PD (1u << 0)
#define JX6_PLL_RESET (1u << 1)
#define JX6_ECO_FBDIV_SHIFT 20
#define JX6_ECO_PREDIV_SHIFT 14
#define JX6_ECO_POSTDIV_SHIFT 7
#define JX6_ECO_KEEP 0xe008307fu
#define JX6_ECO_PD (1u << 29)
#define JX6_PLL_REF_MHZ 50u

struct jx6_pll {
    const char *name;
    uint32_t ref_mhz;
    uint16_t reg; /* system register of the PLL word */
    uint8_t fbdiv, prediv, postdiv;
    uint8_t layout;
    uint32_t default_mhz;
    uint8_t lock_bit; /* 0: no lock status */
};

/* One frequency of the configuration table: 100 to 1400 MHz in 50 MHz steps. */
struct jx6_pllcfg {
    uint32_t mhz, vco_mhz;
    uint8_t postdiv, fbdiv, prediv;
};
#define JX6_PLLCFG_ROWS 27
extern const struct jx6_pllcfg jx6_soc_pllcfg[JX6_PLLCFG_ROWS];
#define jx6q_soc_pllcfg jx6_soc_pllcfg

struct jx6_opp {
    uint32_t microvolt, hz;
};
#define JX6_OPP_COUNT 25
extern const struct jx6_opp jx6_opptable[JX6_OPP_COUNT];
#define jx6q_opptable jx6_opptable

/* One interrupt descriptor row of a chip. */
struct jx6_irq_row {
    uint8_t id, group;
    uint16_t mask_reg;
    uint32_t bit_mask, clear_mask;
};

/* The register indexes and constants by which jx6 and jx6q differ. */
struct jx6_chip_data {
    const char *module;
    const char *chip_name;
    /* clocks */
    const struct jx6_pll *plls;
    uint8_t pll_count;
    int8_t pll_of_id[KT4N_PLL_COUNT]; /* HAL PLL id -> chip PLL */
    int8_t gpu_pll, gpu_eco_pll, dbus_pll;
    uint16_t sys_pll_lock;    /* lock-status bits */
    uint16_t sys_gpu_clk_sel; /* bit 0: the ECO PLL drives the GPU */
    uint16_t sys_cbus_div;    /* bits 2-3: CBUS divider */
    uint16_t sys_audio[2];
    /* GPU and memory */
    uint16_t sys_gpu_ctrl, sys_gpu_mode;
    uint16_t sys_vram_pcie[2];
    uint16_t sys_disp_sel[2];
    /* interrupts */
    const struct jx6_irq_row *irqs;
    uint8_t irq_rows;
    uint32_t irq_count;
    uint16_t status_regs[KT4N_HAL_IRQ_GROUPS];
    uint16_t mask_first, mask_count; /* the masks mask_interrupt fills */
    uint16_t msi_ctrl, msi_clear[2];
    /* constants of the chip block */
    uint64_t apu_mem_size;
    uint64_t gtt_base;
    uint8_t has_gtt_mem, is_sharing_gpu_heap, support_dmar, pcie_fixup_pre;
    uint32_t gpu_feature0;
    uint32_t dma_rsrc[4];
    uint8_t dev_nums[16]; /* dpu and vkms get the null-display share on top */
    const struct kt4n_hal_hwinfo_tab *hwinfo_tab;
};

extern const struct jx6_chip_data jx6_chip_data_jx6, jx6_chip_data_jx6q;
/* The data record of the record's chip (jx6q for every type but jx6). */
const struct jx6_chip_data *jx6_data(const kt4n_hal_rec *rec);

/* Register access of the chip code: 0, or the register interface's 2. */
static inline int jx6_rd(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t *value)
{
    return kt4n_hal_reg_read32(rec->dev, module, (int32_t)reg, value);
}
static inline int jx6_wr(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t value)
{
    return kt4n_hal_reg_write32(rec->dev, module, (int32_t)reg, value);
}
static inline uint32_t jx6_sys(kt4n_hal_rec *rec, uint32_t reg)
{
    uint32_t v = 0;
    jx6_rd(rec, KT4N_HAL_MOD_SYS, reg, &v);
    return v;
}
/* Read, clear the bits of clear, set those of set, write back. */
void jx6_rmw(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t clear, uint32_t set);
/* A write whose failure is logged as "module:%d, reg:%d write reg fail." */
void jx6_wr_logged(kt4n_hal_rec *rec, uint32_t reg, uint32_t value);

/* ---- clocks (jx6_family_clk.c) ---- */
uint32_t jx6_pll_word_mhz(uint32_t word, uint8_t layout);
/* The row of a configuration frequency, NULL when the table lacks it. */
const struct jx6_pllcfg *jx6_pllcfg_find(uint32_t mhz);
int jx6_soc_getpll(kt4n_hal_rec *rec, uint32_t id);
void jx6_soc_setpll(kt4n_hal_rec *rec, uint32_t id, uint32_t mhz);
int jx6_soc_set_pll_by_name(kt4n_hal_rec *rec, const char *name, uint32_t mhz);
int jx6_soc_show_pll(kt4n_hal_rec *rec, char *buf, int pos);
bool jx6_is_pll_maped(kt4n_hal_rec *rec, uint32_t id);
int jx6_soc_set_audio_pll(kt4n_hal_rec *rec, uint32_t selector, uint32_t word0, uint32_t word1);
int jx6_get_gpu_freqinfo(kt4n_hal_rec *rec, void *info);
int jx6_soc_get_opp_tbl_size(kt4n_hal_rec *rec);
void *jx6_soc_get_opp_tbl(kt4n_hal_rec *rec);
void jx6q_tempctl_mix_params_init(kt4n_hal_rec *rec);
void jx6q_gpu_pll_regs_dump(const char *message, struct vesk_device *dev);
void set_pll_gpu(struct vesk_device *dev, uint32_t mhz);
uint32_t jx6q_soc_gpupll_init(kt4n_hal_rec *rec);

/* ---- interrupts (jx6_family_irq.c) ---- */
void jx6_soc_irq_init(kt4n_hal_rec *rec);
void jx6q_soc_irq_init(kt4n_hal_rec *rec);
void jx6_soc_mask_interrupt(kt4n_hal_rec *rec);
int jx6_soc_irq_handler(int irq, kt4n_hal_rec *rec);
int jx6q_soc_irq_handler(int irq, kt4n_hal_rec *rec);
void jx6_soc_enable_msi_mode(kt4n_hal_rec *rec);
void jx6_soc_irq_free(kt4n_hal_rec *rec);
void jx6q_soc_irq_free(kt4n_hal_rec *rec);
uint32_t jx6_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t index);
uint32_t jx6q_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t index);
int jx6_soc_find_chip_irq(kt4n_hal_rec *rec, int id);
int jx6q_soc_find_chip_irq(kt4n_hal_rec *rec, int id);
int jx6q_mcufw_comm_irq_trigger(kt4n_hal_rec *rec);
int jx6_soc_trigger_mcu_intr(kt4n_hal_rec *rec, uint32_t kind);
void vesk_overheat_irq(void *data);
/* Calls the handler of every enabled entry whose descriptor's bits
 * (bit mask, or status clear mask when by_clear) are set in the status
 * word of its group. */
void jx6_dispatch(kt4n_hal_rec *rec, const uint32_t status[KT4N_HAL_IRQ_GROUPS], bool by_clear);
/* Writes a chip's descriptor rows. */
void jx6_irq_desc_fill(kt4n_hal_rec *rec, const struct jx6_irq_row *rows, size_t n);

/* ---- board information (jx6_family_board.c) ---- */
void jx6_fill_board_hooks(kt4n_hal_rec *rec);
int jx6q_soc_get_memsize(kt4n_hal_rec *rec);
int jx6q_soc_get_chip_temperature(kt4n_hal_rec *rec);
int jx6q_soc_get_board_temperature(kt4n_hal_rec *rec);
/* The monitors' bounds: the longest window and the number of polls. */
#define JX6_MONITOR_MAX_MS 10000u
#define JX6_MONITOR_POLLS 20u
int jx6q_soc_get_axi_bandwidth_info(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t ms, uint8_t unused);
int jx6q_soc_get_axi_latency_info(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t ms, uint8_t unused);
int jx6q_soc_get_ddr_bandwidth_statistics(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t unused, uint8_t unused2);

/* ---- chip (jx6_family.c) ---- */
void jx6_set_gpu_mode(kt4n_hal_rec *rec, uint32_t word);
void jx6q_set_gpu_mode(kt4n_hal_rec *rec, uint32_t word);
void jx6_soc_gpu_init(kt4n_hal_rec *rec);
int jx6_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t pdp, uint32_t type);
/* The jx6q selector; type 6 sets vf_type6 (0x20200 on the SoC, 0x200 on
 * the virtual function). */
int jx6q_pdp_video_set(kt4n_hal_rec *rec, uint32_t pdp, uint32_t type, uint32_t type6_bits);
/* The DDR test over `len` bytes of the VRAM BAR: 1 pass, 0 fail. */
int jx6_ddr_quick_test(kt4n_hal_rec *rec, uint64_t len, bool count_reads);
int jx6q_soc_hw_init(kt4n_hal_rec *rec);
int jx6q_soc_resume(kt4n_hal_rec *rec, bool wait);
void jx6q_soc_host_mem_window(kt4n_hal_rec *rec);
uint64_t jx6q_soc_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t p);
uint64_t jx6q_soc_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t a);
/* Allocates the device mutex and spinlock; false (and neither kept) when
 * either fails. */
bool jx6_alloc_locks(kt4n_hal_rec *rec);
/* Unmaps the MCU-reserved and board-info windows of the VRAM BAR (jx5w too). */
int jx6_soc_deinit_reserved_vram(kt4n_hal_rec *rec);

/* ---- platform devices (jx6_family_devices.c) ---- */
/* 0, or the first failure: -1 for an invalid module parameter, -2 for a
 * failed allocation, else the failed registration's error number; what was
 * registered before stays registered. */
int jx6_soc_common_device_register(kt4n_hal_rec *rec);
int jx6q_soc_common_device_register(kt4n_hal_rec *rec);
int jx6q_soc_vf_common_device_register(kt4n_hal_rec *rec);
void jx6_soc_common_device_unregister(kt4n_hal_rec *rec);
void jx6q_soc_common_device_unregister(kt4n_hal_rec *rec);
void jx6q_soc_vf_common_device_unregister(kt4n_hal_rec *rec);

/* ---- virtual function (jx6q_vf.c) ---- */
/* Frees the virtual function's state and init-data mapping, if any. */
void jx6q_vf_release(kt4n_hal_rec *rec);

#endif
