/*
 * Hardware-abstraction services of veskhal for the module glue, the VPU and
 * DMA drivers and the graphics driver. Every kt4n_hal_* function takes the
 * device handle first and finds the device's record through the OS layer.
 */
#ifndef KT4N_HAL_H
#define KT4N_HAL_H

#include "kt4n_kernel_os.h"

#include <stdbool.h>
#include <stdint.h>

/* The chip types (KT4N_CHIP_*) cross to the codec library, which owns them. */
#include "vpu_kernel_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KT4N_EXPORT __attribute__((visibility("default")))

/* Result of a register access whose register the map does not resolve. */
#define KT4N_HAL_REG_UNRESOLVED 2

/* Register-map modules: the block of the register BAR a register lies in
 * (kt4n_hal_reg_read32 and the others take it with the register's index in
 * the block). A block a chip lacks is an empty module of its row; modules 54
 * and 57 are empty in every row. */
enum kt4n_hal_module {
    KT4N_HAL_MOD_SYS = 0,    /* system registers */
    KT4N_HAL_MOD_PMBUS0 = 1, /* 1..3: PMBus voltage controllers, one register each */
    KT4N_HAL_MOD_PMBUS1 = 2,
    KT4N_HAL_MOD_PMBUS2 = 3,
    KT4N_HAL_MOD_HDMI = 4,
    KT4N_HAL_MOD_DP = 5,
    KT4N_HAL_MOD_VGA = 6,
    KT4N_HAL_MOD_AUDIO = 7,
    KT4N_HAL_MOD_VPU0 = 8, /* 8..11: VPU cores 0..3 */
    KT4N_HAL_MOD_VPU1 = 9,
    KT4N_HAL_MOD_VPU2 = 10,
    KT4N_HAL_MOD_VPU3 = 11,
    KT4N_HAL_MOD_AI_SR = 12,     /* super-resolution unit */
    KT4N_HAL_MOD_LONE_REG0 = 13, /* a block of one register */
    KT4N_HAL_MOD_DPU0 = 14,      /* 14..21: display-unit instances */
    KT4N_HAL_MOD_DPU1 = 15,
    KT4N_HAL_MOD_DPU2 = 16,
    KT4N_HAL_MOD_DPU3 = 17,
    KT4N_HAL_MOD_DPU4 = 18,
    KT4N_HAL_MOD_DPU5 = 19,
    KT4N_HAL_MOD_DPU6 = 20,
    KT4N_HAL_MOD_DPU7 = 21,
    KT4N_HAL_MOD_AXI_DMA = 22,  /* AXI DMA controller */
    KT4N_HAL_MOD_PCIE_DMA = 23, /* PCIe DMA controller */
    KT4N_HAL_MOD_PCIE = 24,     /* PCIe controller */
    KT4N_HAL_MOD_PCIE_CFG = 25,
    KT4N_HAL_MOD_HDMI1 = 26,
    KT4N_HAL_MOD_LVDS = 27,
    KT4N_HAL_MOD_BMC = 28, /* board-management window */
    KT4N_HAL_MOD_OLD_BMC = 29,
    KT4N_HAL_MOD_BL_GPIO = 30, /* backlight (panel) GPIO */
    KT4N_HAL_MOD_VPU4 = 31,    /* 31, 32: VPU cores 4 and 5 */
    KT4N_HAL_MOD_VPU5 = 32,
    KT4N_HAL_MOD_TOP = 33,
    KT4N_HAL_MOD_LPDDR0 = 34,
    KT4N_HAL_MOD_LPDDR1 = 35,
    KT4N_HAL_MOD_C2D = 36,
    KT4N_HAL_MOD_PWM = 37,
    KT4N_HAL_MOD_FAN_PWM = 38, /* low-speed fan PWM */
    KT4N_HAL_MOD_LOW_SPD_TIMER = 39,
    KT4N_HAL_MOD_BS_DDR0 = 40, /* 40..47: DDR bandwidth-statistics units */
    KT4N_HAL_MOD_BS_DDR7 = 47,
    KT4N_HAL_MOD_AXI_DMA_2ND = 48, /* second AXI DMA controller */
    KT4N_HAL_MOD_AXI_DMA1 = 49,    /* 49..52: AXI DMA controllers 1..4 */
    KT4N_HAL_MOD_AXI_DMA2 = 50,
    KT4N_HAL_MOD_AXI_DMA3 = 51,
    KT4N_HAL_MOD_AXI_DMA4 = 52,
    KT4N_HAL_MOD_LONE_REG1 = 53, /* a block of one register */
    KT4N_HAL_MOD_DP1 = 55,
    KT4N_HAL_MOD_HDMI21 = 56,
    KT4N_HAL_MOD_RAW = 58,    /* read-after-write synchronisation */
    KT4N_HAL_MOD_AUDIO1 = 59, /* 59..62: further audio instances */
    KT4N_HAL_MOD_AUDIO4 = 62,
    KT4N_HAL_MOD_AUDIO_CTL = 63,
    KT4N_HAL_MOD_SCP = 64,         /* system control: PLLs, resets */
    KT4N_HAL_MOD_GPU_COMMON0 = 65, /* 65..68: GPU groups 0..3 */
    KT4N_HAL_MOD_GPU_COMMON3 = 68,
    KT4N_HAL_MOD_PPU_FIRST = 69, /* 69..91: power-domain units */
    KT4N_HAL_MOD_PPU_LAST = 91,
    KT4N_HAL_MOD_GPU_PPU = 92,        /* the GPU's power-domain unit */
    KT4N_HAL_MOD_GDDR_MON_FIRST = 93, /* 93..106: GDDR controller monitors */
    KT4N_HAL_MOD_GDDR_MON_LAST = 106,
    KT4N_HAL_MOD_LINK0 = 107, /* 107, 108: chip-to-chip link controllers */
    KT4N_HAL_MOD_LINK1 = 108,
};

/* PLL ids. */
enum kt4n_hal_pll_id {
    KT4N_PLL_CPU,
    KT4N_PLL_VPU,
    KT4N_PLL_GPU,
    KT4N_PLL_DBUS,
    KT4N_PLL_APU,
    KT4N_PLL_DPU,
    KT4N_PLL_DDR_0_1,
    KT4N_PLL_DDR_2_3,
    KT4N_PLL_CBUS,
    KT4N_PLL_VGA,
    KT4N_PLL_LVDS,
    KT4N_PLL_COUNT
};

/* VRAM request roles. */
enum kt4n_hal_vram_role {
    KT4N_VRAM_ROLE_GPU = 0,
    KT4N_VRAM_ROLE_DPU = 1,  /* role_id: display id below 8 */
    KT4N_VRAM_ROLE_VPU = 2,  /* role_id: VPU core */
    KT4N_VRAM_ROLE_APU = 3,
    KT4N_VRAM_ROLE_DMA = 4,
    KT4N_VRAM_ROLE_AUDIO = 5,
    KT4N_VRAM_ROLE_ZONE = 6, /* role_id: zone number */
};

struct kt4n_hal_vram_request {
    uint32_t role;
    uint8_t role_id;
    uint8_t reserved; /* 0 */
};

struct kt4n_hal_vram_stats {
    uint64_t total;
    uint64_t free;
};

/* Heap callbacks that the graphics driver installs in each zone. */
struct kt4n_hal_vram_heap_ops {
    int (*alloc)(void *ctx, uint32_t role, uint32_t heap_index, uint64_t *dev_addr, uint64_t size,
                 uint64_t flags);
    void (*free)(void *ctx, uint32_t role, uint32_t heap_index, uint64_t dev_addr);
    void *unused[2];
    void (*stats)(void *ctx, uint32_t role, uint32_t zero, struct kt4n_hal_vram_stats *stats);
    void *ctx;
};

struct kt4n_hal_gtt_ops {
    uint64_t (*alloc)(void *ctx, uint64_t size, uint64_t arg);
    int (*free)(void *ctx, uint64_t arg);
    void *ctx;
};

struct kt4n_hal_pmr_ops {
    int (*alloc)(void *ctx, uint32_t role, uint32_t heap_index, uint64_t size, uint8_t cpu_access,
                 void **handle);
    int (*free)(void *ctx, uint32_t role, uint32_t heap_index, uint8_t cpu_access, void *handle);
    void *ctx;
};

typedef void (*kt4n_hal_irq_handler_t)(void *data);

/* ---- VRAM sizing and reserved area ---- */
KT4N_EXPORT int kt4n_hal_init_vram_total_size(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_init_reserved_vram(struct vesk_device *dev);
KT4N_EXPORT int kt4n_hal_deinit_reserved_vram(struct vesk_device *dev);

/* ---- forwarders to chip hooks ---- */
KT4N_EXPORT int kt4n_hal_raw_sync_init(struct vesk_device *dev, uint32_t arg);
KT4N_EXPORT void kt4n_hal_sync_raw_intr(struct vesk_device *dev, uint32_t master, uint32_t action);
KT4N_EXPORT int kt4n_hal_set_gpu_raw_base(struct vesk_device *dev, uint64_t base);
KT4N_EXPORT bool kt4n_hal_get_gpu_raw_enabled(struct vesk_device *dev);
/* The content of the chip's PCIe DMA enable register (0 without a hook). */
KT4N_EXPORT uint32_t kt4n_hal_get_pcie_dma_stat(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_set_module_power_on(struct vesk_device *dev, uint32_t module);
KT4N_EXPORT uint8_t kt4n_hal_set_module_power_off(struct vesk_device *dev, uint32_t module);
KT4N_EXPORT uint8_t kt4n_hal_set_module_clk_off(struct vesk_device *dev, uint32_t module);
KT4N_EXPORT uint8_t kt4n_hal_set_module_flr_reset(struct vesk_device *dev, uint32_t module);
KT4N_EXPORT uint8_t kt4n_hal_set_module_power_reset(struct vesk_device *dev, uint32_t module, uint8_t flag);

/* ---- chip identity ---- */
KT4N_EXPORT uint32_t kt4n_hal_get_chiptype(struct vesk_device *dev);
KT4N_EXPORT const char *kt4n_hal_get_chip_name(struct vesk_device *dev);
KT4N_EXPORT const char *kt4n_hal_get_chip_alias(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_is_low_power_chip(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_vfid(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_vesklink_chip_id(struct vesk_device *dev);
KT4N_EXPORT uint32_t kt4n_hal_get_dev_nums(struct vesk_device *dev, uint32_t kind);
KT4N_EXPORT int kt4n_hal_get_dev_id(struct vesk_device *dev);

/* ---- module parameters ---- */
KT4N_EXPORT uint32_t kt4n_hal_get_gpu_core_nums(void);
KT4N_EXPORT uint32_t kt4n_hal_get_gpu_mc_mode(void);
KT4N_EXPORT uint32_t kt4n_hal_get_gpu_core_index(void);
KT4N_EXPORT uint8_t kt4n_hal_get_nulldisplay(void);
KT4N_EXPORT uint32_t kt4n_hal_get_nulldisplay_drm_pipe_num(void);
KT4N_EXPORT uint8_t kt4n_hal_get_dpu_hw_support_gtt(void);
KT4N_EXPORT uint32_t kt4n_hal_get_prohibit_umd_gtt_alloc(void);
KT4N_EXPORT uint32_t kt4n_hal_get_gQTSDebugLevel(void);
KT4N_EXPORT void kt4n_hal_set_gQTSDebugLevel(uint32_t level);
KT4N_EXPORT uint32_t kt4n_hal_get_vesk_gfp_kernel(void);
KT4N_EXPORT uint32_t kt4n_hal_get_s_dpu_debug(void);
KT4N_EXPORT uint32_t kt4n_hal_get_s_max_width(void);
KT4N_EXPORT uint32_t kt4n_hal_get_s_max_height(void);
KT4N_EXPORT uint32_t kt4n_hal_get_s_vkms_width(void);
KT4N_EXPORT uint32_t kt4n_hal_get_s_vkms_height(void);
KT4N_EXPORT uint32_t kt4n_hal_get_multi_memory_regions_en(void);
KT4N_EXPORT uint32_t kt4n_hal_gtt_sort_enable(void);

/* ---- other services ---- */
KT4N_EXPORT int kt4n_hal_set_smmu_ops(struct vesk_device *dev, void *ops);
KT4N_EXPORT void *kt4n_hal_get_smmu_ops(struct vesk_device *dev);
KT4N_EXPORT void kt4n_hal_set_dev_node(struct vesk_device *dev, void *node);
KT4N_EXPORT bool kt4n_hal_os_release_match(const char *name, const char *version);
KT4N_EXPORT void kt4n_hal_module_loadtime_register(struct vesk_device *dev, const char *name);
KT4N_EXPORT void kt4n_hal_module_loadtime_get(struct vesk_device *dev, struct vesk_seq_file *seq);

/* ---- registers and PLLs ---- */
KT4N_EXPORT void *kt4n_hal_get_reg_addr(struct vesk_device *dev, uint32_t module, int32_t index);
KT4N_EXPORT int kt4n_hal_reg_read8(struct vesk_device *dev, uint32_t module, int32_t index, uint8_t *value);
KT4N_EXPORT int kt4n_hal_reg_read16(struct vesk_device *dev, uint32_t module, int32_t index, uint16_t *value);
KT4N_EXPORT int kt4n_hal_reg_read32(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t *value);
KT4N_EXPORT int kt4n_hal_reg_write8(struct vesk_device *dev, uint32_t module, int32_t index, uint8_t value);
KT4N_EXPORT int kt4n_hal_reg_write16(struct vesk_device *dev, uint32_t module, int32_t index, uint16_t value);
KT4N_EXPORT int kt4n_hal_reg_write32(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t value);
KT4N_EXPORT int kt4n_hal_reg_read32_offset(struct vesk_device *dev, uint32_t module, int32_t index,
                                           uint32_t offset, uint32_t *value);
KT4N_EXPORT int kt4n_hal_reg_write32_offset(struct vesk_device *dev, uint32_t module, int32_t index,
                                            uint32_t offset, uint32_t value);
KT4N_EXPORT int kt4n_hal_reg_entity_addr(struct vesk_device *dev, uint32_t module, int32_t index,
                                         uint32_t *offset);
KT4N_EXPORT uint32_t kt4n_hal_reg_map_size_get(struct vesk_device *dev, uint32_t module);
KT4N_EXPORT int kt4n_hal_get_pll(struct vesk_device *dev, uint32_t pll);
KT4N_EXPORT void kt4n_hal_set_pll(struct vesk_device *dev, uint32_t pll, uint32_t mhz);
KT4N_EXPORT int kt4n_hal_set_pll_by_name(struct vesk_device *dev, const char *name, uint32_t value);
KT4N_EXPORT int hal_show_pll(struct vesk_device *dev, char *buf, int pos);

/* ---- VRAM zones ---- */
KT4N_EXPORT uint64_t kt4n_hal_vram_alloc(struct vesk_device *dev, const struct kt4n_hal_vram_request *req,
                                         uint8_t cpu_access, uint64_t size, uint64_t flags);
KT4N_EXPORT void kt4n_hal_vram_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req,
                                    uint64_t dev_addr);
KT4N_EXPORT void kt4n_hal_inv_vram_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req,
                                        uint64_t dev_addr);
KT4N_EXPORT uint64_t kt4n_hal_gtt_alloc(struct vesk_device *dev, const struct kt4n_hal_vram_request *req,
                                        uint64_t size, uint64_t arg);
KT4N_EXPORT int kt4n_hal_gtt_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t arg);
KT4N_EXPORT int kt4n_hal_get_vram_stats(struct vesk_device *dev, const struct kt4n_hal_vram_request *req,
                                        uint8_t visible, struct kt4n_hal_vram_stats *stats);
KT4N_EXPORT int kt4n_hal_get_gpu_stat(struct vesk_device *dev, uint8_t gpu_id, struct kt4n_hal_vram_stats *stats);
KT4N_EXPORT uint64_t kt4n_hal_get_maxsize_by_role(struct vesk_device *dev, uint32_t role);
KT4N_EXPORT uint64_t kt4n_hal_get_vpu_vram_zone_base(struct vesk_device *dev, uint32_t core);
/* Copies the 16 usable zone records (16 * sizeof(struct kt4n_hal_vram_zone)
 * bytes) and stores the number of laid-out zones. */
KT4N_EXPORT void kt4n_hal_get_vram_layout(struct vesk_device *dev, void *buf, uint32_t *zone_nums);

/* ---- VRAM descriptor pool and physical-memory resources ---- */

/* A chunk of the descriptor pool: device address (0 while its memory is back
 * in the pool's block list), flag bits, size. Chunk records live as long as
 * the pool; a caller holds one between alloc and free. */
#define KT4N_HAL_DMA_CHUNK_BUSY 0u      /* bit number: handed out */
#define KT4N_HAL_DMA_CHUNK_GIVE_BACK 1u /* bit number: memory returns on release */
struct kt4n_hal_dma_pool_chunk {
    uint64_t addr;
    unsigned long flags;
    uint64_t size;
    uint64_t unused;
    struct kt4n_hal_dma_pool_chunk *next;
};

/* Memory types of a physical-memory descriptor. */
#define KT4N_HAL_PHYSMEM_LOCAL 0u
#define KT4N_HAL_PHYSMEM_OTHER 2u /* not mapped here */

struct kt4n_hal_physmem_desc {
    uint64_t *dev_paddrs; /* one per contiguous piece */
    uint32_t count;
    uint64_t size; /* bytes; used for a single piece */
    uint32_t type;
};

struct kt4n_hal_physmem_mapping {
    uint64_t pages; /* 0: a single-piece mapping */
    void *vaddr;
    uint64_t size;
    uint32_t type;
};

/* CPU cache modes of a kernel mapping. */
#define KT4N_HAL_CACHE_UNCACHED 0u
#define KT4N_HAL_CACHE_WC 1u
#define KT4N_HAL_CACHE_UNCACHED_ALT 2u

KT4N_EXPORT int kt4n_hal_vram_dma_mem_pool_init(struct vesk_device *dev);
KT4N_EXPORT void kt4n_hal_vram_dma_mem_pool_deinit(struct vesk_device *dev);
/* Device address of a chunk of at least size bytes (64-byte granular), 0 on
 * failure; the chunk goes to *chunk and back to the free call. */
KT4N_EXPORT uint64_t kt4n_hal_vram_dma_mem_pool_alloc(struct vesk_device *dev, uint64_t size,
                                                      struct kt4n_hal_dma_pool_chunk **chunk);
KT4N_EXPORT void kt4n_hal_vram_dma_mem_pool_free(struct vesk_device *dev, uint64_t dev_addr,
                                                 struct kt4n_hal_dma_pool_chunk *chunk);
/* Kernel address of a device address inside the pool, NULL outside it. */
KT4N_EXPORT void *kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(struct vesk_device *dev, uint64_t dev_addr);
KT4N_EXPORT int kt4n_hal_physmem_alloc(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t size,
                                       uint8_t cpu_access, void **handle);
KT4N_EXPORT int kt4n_hal_physmem_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req,
                                      uint8_t cpu_access, void *handle);
KT4N_EXPORT struct kt4n_hal_physmem_mapping *
kt4n_hal_physmem_kernel_mapping(struct vesk_device *dev, const struct kt4n_hal_physmem_desc *desc, uint32_t cache_mode);
KT4N_EXPORT void kt4n_hal_physmem_kernel_unmapping(struct vesk_device *dev, struct kt4n_hal_physmem_mapping *map);

/* ---- address translation and layout queries ---- */
KT4N_EXPORT uint64_t kt4n_cpu_paddr_to_dev_paddr(struct vesk_device *dev, uint64_t cpu);
KT4N_EXPORT uint64_t kt4n_cpu_paddr_to_pcie_paddr(struct vesk_device *dev, uint64_t cpu);
KT4N_EXPORT uint64_t kt4n_pcie_paddr_to_cpu_paddr(struct vesk_device *dev, uint64_t bus);
KT4N_EXPORT uint64_t kt4n_dev_paddr_to_cpu_paddr(struct vesk_device *dev, uint64_t dev_addr);
KT4N_EXPORT uint64_t kt4n_cpu_paddr_to_gtt_paddr(struct vesk_device *dev, uint64_t cpu);
KT4N_EXPORT uint64_t kt4n_gtt_paddr_to_cpu_paddr(struct vesk_device *dev, uint64_t gtt);
KT4N_EXPORT uint64_t kt4n_hal_get_ddrbase(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_ddr_bar_len(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_vram_dev_base(struct vesk_device *dev);
/* VRAM size in GiB. */
KT4N_EXPORT uint32_t kt4n_hal_get_memsize(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_vram_pcie_base(struct vesk_device *dev);
KT4N_EXPORT void *kt4n_hal_get_sys_reg_base(struct vesk_device *dev);
KT4N_EXPORT void *kt4n_hal_get_bar0_reg_base(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_bar0_reg_paddr(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_has_inv_mem(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_inv_mem_total_size(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_visable_mem_total_size(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_has_gtt_mem(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_has_limited_gtt_mem(struct vesk_device *dev);
KT4N_EXPORT uint64_t kt4n_hal_get_gtt_dev_base(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_is_gtt_need_falling_back(struct vesk_device *dev);
KT4N_EXPORT uint8_t kt4n_hal_is_sharing_gpu_heap(struct vesk_device *dev);
KT4N_EXPORT bool kt4n_hal_is_visible_vram(struct vesk_device *dev, uint64_t dev_addr);
KT4N_EXPORT bool kt4n_hal_is_invisible_vram(struct vesk_device *dev, uint64_t dev_addr);
KT4N_EXPORT bool kt4n_hal_is_gtt_mem(struct vesk_device *dev, uint64_t addr);
KT4N_EXPORT bool kt4n_hal_is_left_vram(struct vesk_device *dev, uint64_t addr);

/* ---- interrupts ---- */
KT4N_EXPORT int kt4n_hal_set_irq_handler(struct vesk_device *dev, int id, kt4n_hal_irq_handler_t handler,
                                         void *data);
KT4N_EXPORT int kt4n_hal_dev_enable_irq(struct vesk_device *dev, int id);
KT4N_EXPORT int kt4n_hal_dev_disable_irq(struct vesk_device *dev, int id);
KT4N_EXPORT int kt4n_hal_clean_irq_status(struct vesk_device *dev, int id);
KT4N_EXPORT uint32_t kt4n_hal_get_gpu_irq_by_mode(struct vesk_device *dev, uint32_t core_index);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_HAL_H */
