/* What the files of the jx8 back-end share: the SoC (chip type 13) and its
 * PAL (14) and NE (15) variants run the same code, told apart by a variant
 * record. */
#ifndef JX8_SOC_INTERNAL_H
#define JX8_SOC_INTERNAL_H

#include "hal_internal.h"
#include "kt4n_hal_jx8.h"

/* Register modules of the jx8 map. */
enum jx8_module {
    JX8_MOD_SYS = KT4N_HAL_MOD_SYS,   /* system registers */
    JX8_MOD_PCIE = KT4N_HAL_MOD_PCIE, /* PCIe controller: interrupt status, GTT windows, ordering */
    JX8_MOD_TOP = KT4N_HAL_MOD_TOP,
    JX8_MOD_RAW = KT4N_HAL_MOD_RAW,                /* read-after-write synchronisation block */
    JX8_MOD_SCP = KT4N_HAL_MOD_SCP,                /* system control: PLLs, resets, dual-chip strap */
    JX8_MOD_GPU_COMMON = KT4N_HAL_MOD_GPU_COMMON0, /* 65..68: GPU groups 0..3 */
    JX8_MOD_PPU_FIRST = KT4N_HAL_MOD_PPU_FIRST,    /* 69..106: power-domain units and bus monitors */
    JX8_MOD_GPU_PPU = KT4N_HAL_MOD_GPU_PPU,
    JX8_MOD_GDDR_FIRST = KT4N_HAL_MOD_GDDR_MON_FIRST, /* 93..106: GDDR controller monitors */
    JX8_MOD_LINK0 = KT4N_HAL_MOD_LINK0,               /* chip-to-chip link controllers */
    JX8_MOD_LINK1 = KT4N_HAL_MOD_LINK1,
};

/* Interrupt groups: status words in the PCIe controller, masks in the
 * system block (the registers the interrupt core enables sources in). */
#define JX8_IRQ_GROUPS 3
#define JX8_IRQ_STATUS_REG(g) (1 + (g))
#define JX8_IRQ_MASK_REG(g) (10 + (g))
#define JX8_IRQ_HOLD_REG 13

/* PCI device ids of the two chips of a dual-chip board. */
#define JX8_LINK_CHIP0_DEVICE_ID 0x8000
#define JX8_LINK_CHIP1_DEVICE_ID 0x8001

/* The three variants of the chip (SoC, PAL and NE, chip types 13 to 15)
 * run this one back-end. A variant record holds what tells them apart: the
 * names their log lines carry, the state each keeps for itself, and whether
 * the chip is the NE, which lacks the dual-chip link and the PCIe DMA
 * controller and has display outputs and PMBus controllers of its own. */
enum jx8_log_module {
    JX8_LOG_CHIP, /* chip file, platform devices, memory tests */
    JX8_LOG_PPU,  /* power-domain units */
    JX8_LOG_RAW,  /* read-after-write synchronisation */
    JX8_LOG_LINK, /* dual-chip link */
    JX8_LOG_SCP,  /* clocks and resets */
    JX8_LOG_MODULES
};

/* The link error counters of one chip of a dual-chip board. */
#define JX8_LINK_ERR_KINDS 17
struct jx8_link_errors {
    uint32_t counters[2 * JX8_LINK_ERR_KINDS];
    kt4n_hal_rec *owner;
};

/* One worker of the PCIe DDR test. */
struct jx8_ddr_work {
    struct vesk_task *task;
    void *reserved;
    struct vesk_device *dev;
    kt4n_hal_rec *rec;
    uint32_t mode;
    uint32_t size_mib;
    uint32_t *result;
    uint64_t offset;
    const struct jx8_variant *variant;
};
#define JX8_DDR_WORKERS 4

struct jx8_variant {
    uint32_t chip_type;
    /* Replaces "jx8_soc_" in the function names of log lines. */
    const char *func_prefix;
    const char *module[JX8_LOG_MODULES];
    /* Register names in log lines begin with it ("JX8_SOC"). */
    const char *reg_prefix;
    bool ne;
    /* Level of the deep test's plain "function:line" line; NULL: none. */
    const char *deep_trace_level;
    /* Levels of the PCIe DDR test's plain lines. */
    const char *ddr_info_level, *ddr_err_level;
    struct jx8_link_errors *link_errors; /* [2], one per link chip id */
    struct jx8_ddr_work *ddr_work;       /* [JX8_DDR_WORKERS] */
};

/* jx8_variant.c */
extern const struct jx8_variant jx8_soc_variant, jx8_pal_variant, jx8_ne_variant;
/* The variant of a record (the SoC for a record of another chip type). */
const struct jx8_variant *jx8_variant_of(const kt4n_hal_rec *rec);
/* A function name as the variant's log lines give it: "jx8_soc_x" becomes
 * "jx8_pal_x" on PAL; other names stay. buf holds the rewritten name. */
#define JX8_FUNC_NAME_MAX 64
const char *jx8_func_name(const kt4n_hal_rec *rec, const char *func, char *buf, size_t size);
/* The debug devices of all jx8 variants share one numbering. */
uint32_t jx8_next_sysdbg_id(void);

/* Log lines: "[module][function:line]" before the text, with the module and
 * function names of the record's variant. The _AS forms name a step other
 * than the C function that runs it. */
#define JX8_LOG_AS(level, rec, kind, func, fmt, ...)                                                  \
    do {                                                                                              \
        char fn_[JX8_FUNC_NAME_MAX];                                                                  \
        kt4n_vesk_dev_printk(level, (rec)->dev, "[%s][%s:%d]" fmt, jx8_variant_of(rec)->module[kind], \
                             jx8_func_name(rec, func, fn_, sizeof(fn_)), __LINE__, ##__VA_ARGS__);    \
    } while (0)
#define JX8_LOG(level, rec, kind, fmt, ...) JX8_LOG_AS(level, rec, kind, __func__, fmt, ##__VA_ARGS__)
#define JX8_ERR(rec, kind, fmt, ...) JX8_LOG(VESK_LOG_ERR, rec, kind, fmt, ##__VA_ARGS__)
#define JX8_WARN(rec, kind, fmt, ...) JX8_LOG(VESK_LOG_WARNING, rec, kind, fmt, ##__VA_ARGS__)
#define JX8_INFO(rec, kind, fmt, ...) JX8_LOG(VESK_LOG_INFO, rec, kind, fmt, ##__VA_ARGS__)
#define JX8_DBG(rec, kind, fmt, ...) JX8_LOG(VESK_LOG_DEBUG, rec, kind, fmt, ##__VA_ARGS__)

/* Register access of the chip code: 0, or the register interface's 2. */
static inline int jx8_rd(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t *value)
{
    return kt4n_hal_reg_read32(rec->dev, module, reg, value);
}
static inline int jx8_wr(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t value)
{
    return kt4n_hal_reg_write32(rec->dev, module, reg, value);
}
/* Read, set the bits of `set`, write; nothing is read back. */
void jx8_reg_set_bits(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t set);

/* Report pieces of at most 64 characters are appended at buf + *off, and
 * *off advances by what was written. A report never grows past one page:
 * the callers hand in a page-sized show buffer. */
#define JX8_REPORT_LIMIT 4096u
#define JX8_REPORT_PIECE 64u
static inline size_t jx8_report_room(uint64_t off)
{
    return off >= JX8_REPORT_LIMIT ? 0 : (size_t)kt4n_vesk_min((uint64_t)JX8_REPORT_PIECE, JX8_REPORT_LIMIT - off);
}
#define jx8_report(buf, off, ...)                                                                 \
    (*(off) += (uint64_t)kt4n_vesk_scnprintf((buf) + (jx8_report_room(*(off)) ? *(off) : 0),      \
                                             jx8_report_room(*(off)), __VA_ARGS__))

/* ---- power-domain units (jx8_soc_ppu.c) ---- */
#define JX8_PPU_DOMAINS 24
void jx8_soc_ppu_init(kt4n_hal_rec *rec);
uint8_t jx8_soc_ppu_module_power_on(kt4n_hal_rec *rec, uint32_t id);
uint8_t jx8_soc_ppu_module_power_off(kt4n_hal_rec *rec, uint32_t id);
uint8_t jx8_soc_ppu_module_power_reset(kt4n_hal_rec *rec, uint32_t id, uint8_t auto_on);
uint8_t jx8_soc_ppu_module_clk_off(kt4n_hal_rec *rec, uint32_t id);
uint8_t jx8_soc_ppu_module_flr_reset(kt4n_hal_rec *rec, uint32_t id);
void jx8_soc_gpu_isolation_release(kt4n_hal_rec *rec);
/* The name of a power status: by its highest set bit. */
const char *jx8_ppu_status_name(uint32_t status);

/* ---- chip (jx8_soc.c) ---- */
void jx8_soc_irq_init(kt4n_hal_rec *rec);
void jx8_soc_mask_interrupt(kt4n_hal_rec *rec);
int jx8_soc_irq_handler(int irq, kt4n_hal_rec *rec);
int jx8_soc_find_chip_irq(kt4n_hal_rec *rec, int id);
uint32_t jx8_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t core);
int jx8_soc_hw_init(kt4n_hal_rec *rec);
void jx8_soc_gpu_init(kt4n_hal_rec *rec);
int jx8_soc_pm_resume(kt4n_hal_rec *rec);
int jx8_soc_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev);
uint64_t jx8_soc_get_vram_pcie_base(kt4n_hal_rec *rec);
int jx8_soc_set_resize_control(kt4n_hal_rec *rec, uint32_t control);
int jx8_soc_set_gtt_write_mask_statistics(kt4n_hal_rec *rec, uint32_t value);
uint64_t jx8_soc_get_gtt_write_mask_statistics(kt4n_hal_rec *rec, char *buf, uint64_t *off);
uint32_t jx8_soc_pcie_dma_is_enable(kt4n_hal_rec *rec);
void jx8_soc_dma_rsrc_init(kt4n_hal_rec *rec);
int jx8_soc_getpll(kt4n_hal_rec *rec, uint32_t pll);

/* ---- dual-chip link (jx8_soc_vesklink.c) ---- */
uint32_t jx8_soc_get_vesklink_chip_id_by_dev(kt4n_hal_rec *rec);
void jx8_soc_set_vesklink_chip_id(kt4n_hal_rec *rec, uint32_t id);
void jx8_soc_vesklink_dual_chip_init(kt4n_hal_rec *rec);
int jx8_soc_vesklink_irq_enable(kt4n_hal_rec *rec);
void jx8_soc_vesklink0_interrupt(void *data);
void jx8_soc_vesklink1_interrupt(void *data);
/* The error counter k + 17 * link of a chip of a variant (tests read them). */
uint32_t jx8_vesklink_err_count(const struct jx8_variant *v, uint32_t chip, uint32_t link, uint32_t kind);

/* ---- bus monitors (jx8_soc_monitor.c) ---- */
void jx8_soc_soc_axi_latency_init(kt4n_hal_rec *rec);
int jx8_soc_get_axi_bandwidth_info(kt4n_hal_rec *rec, void *buf, void *off, uint32_t ms, uint8_t unused);
int jx8_soc_get_axi_latency_info(kt4n_hal_rec *rec, void *buf, void *off, uint32_t ms, uint8_t unused);

/* ---- memory tests (jx8_soc_memtest.c) ---- */
#define JX8_TEST_WORD 0x55aa55aau
int jx8_soc_quick_test(kt4n_hal_rec *rec);
int jx8_ne_quick_test(kt4n_hal_rec *rec);
int jx8_soc_deep_test(kt4n_hal_rec *rec);
/* result: the caller's u32 word; worker m sets bit m when its window passed. */
int jx8_soc_pcie_ddr_test_attr(struct vesk_device *dev, uint32_t count, uint64_t size_mib, void *result,
                               uint64_t offset);
/* Waits for the workers of the variant's last PCIe DDR test to end. */
void jx8_pcie_ddr_test_wait(const struct jx8_variant *v);
/* The same for every variant (tests). */
void jx8_soc_pcie_ddr_test_wait(void);

/* ---- raw synchronisation (jx8_soc_raw.c) ---- */
void jx8_soc_raw_init(kt4n_hal_rec *rec);
int jx8_soc_raw_sync_init(kt4n_hal_rec *rec, uint32_t unused);
void jx8_soc_raw_sync_do_sync_pcie(kt4n_hal_rec *rec, uint32_t unused, uint32_t unused2);
void jx8_soc_raw_deinit(kt4n_hal_rec *rec);

/* ---- platform devices (jx8_soc_devices.c) ---- */
int jx8_soc_common_device_register(kt4n_hal_rec *rec);
void jx8_soc_common_device_unregister(kt4n_hal_rec *rec);
int jx8_ne_common_device_register(kt4n_hal_rec *rec);
void jx8_ne_common_device_unregister(kt4n_hal_rec *rec);
int vesk_pmbus_device_register(kt4n_hal_rec *rec);

#endif
