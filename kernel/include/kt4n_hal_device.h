/*
 * The hardware-abstraction record of one GPU, kt4n_hal_device, with its chip
 * block and chip hooks, and the record-level entry points that the module
 * glue calls during bring-up and teardown.
 *
 * The glue allocates the record as the device's managed resource
 * (kt4n_vesk_rsrc_devres_alloc), sets chip_type, pdev and dev, calls
 * hal_chip_init first and hal_chip_deinit last. The chip back-ends fill the
 * chip block; everything outside veskhal reaches the record only through the
 * kt4n_hal_* functions of kt4n_hal.h.
 */
#ifndef KT4N_HAL_DEVICE_H
#define KT4N_HAL_DEVICE_H

#include "kt4n_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declared before its definition because the hook tables take pointers to the record while the
   record embeds those same tables by value; an incomplete type is enough for the pointers and
   breaks the circle. */
struct kt4n_hal_device;
typedef struct kt4n_hal_device kt4n_hal_rec;

/* Device kinds of dev_nums. */
enum kt4n_hal_dev_kind {
    /* The values are fixed by hand, and 4 and 5 have no name, so a loop from 0 to 15 also meets
       two unnamed kinds. The highest, 15, is the last index of the 16-byte dev_nums array; a kind
       of 16 or more would need a longer array. */
    KT4N_DEV_HDMI = 0,
    KT4N_DEV_DP = 1,
    KT4N_DEV_VGA = 2,
    KT4N_DEV_DPU = 3,
    KT4N_DEV_VKMS = 6,
    KT4N_DEV_LVDS = 7,
    KT4N_DEV_VPU = 8,
    KT4N_DEV_AUDIO = 9,
    KT4N_DEV_DMA = 10,
    KT4N_DEV_PMBUS = 11,
    KT4N_DEV_GPU = 12,
    KT4N_DEV_APU = 13,
    KT4N_DEV_DRM = 14,
    KT4N_DEV_SR = 15,
};

/* Sizes both irq_table and irq_desc in the record, so valid indexes are 0 to 120 and the two
   arrays grow together when this changes. */
#define KT4N_HAL_MAX_IRQS 121
#define KT4N_HAL_IRQ_GROUPS 16
#define KT4N_HAL_PLATFORM_DEV_SLOTS 432
#define KT4N_HAL_VPU_CORES 6

/* Needed here because old_custom_bin_compatible takes a pointer to this structure long before its
   definition. Without a declaration at file scope, C would limit the tag to that one parameter
   list and make it a different, incompatible type. */
struct kt4n_hal_pwr_custom;

/* ---- chip block ---------------------------------------------------------- */

/* The chip hooks, in slot order. An empty hook gives what its caller says. */
struct kt4n_hal_chip_hooks {
    uint64_t (*get_vram_pcie_base)(kt4n_hal_rec *rec);
    int (*hw_init)(kt4n_hal_rec *rec);
    void (*quick_test)(kt4n_hal_rec *rec);
    void (*mask_interrupt)(kt4n_hal_rec *rec);
    int (*irq_handler)(int irq, kt4n_hal_rec *rec);
    void (*enable_msi_mode)(kt4n_hal_rec *rec);
    void (*irq_init)(kt4n_hal_rec *rec);
    bool (*check_pcie_irq_response)(kt4n_hal_rec *rec);
    int (*common_device_register)(kt4n_hal_rec *rec);
    void (*common_device_unregister)(kt4n_hal_rec *rec);
    void (*irq_free)(kt4n_hal_rec *rec);
    int (*pm_resume)(kt4n_hal_rec *rec);
    void (*gpu_init)(kt4n_hal_rec *rec);
    /* The result is unsigned, so a negative error code would reach the caller as a huge interrupt
       number: -22 becomes 4294967274. find_chip_irq returns int and can carry a negative value. */
    uint32_t (*get_gpu_irq)(kt4n_hal_rec *rec, uint32_t core_index);
    int (*find_chip_irq)(kt4n_hal_rec *rec, int id);
    int (*pdp_sys_reset)(kt4n_hal_rec *rec, uint32_t mode);
    int (*pdp_video_set)(kt4n_hal_rec *rec, uint32_t a, uint32_t b);
    int (*pdp_video_set_noclock)(kt4n_hal_rec *rec, uint32_t a, uint32_t b);
    int (*subpdp_video_set)(kt4n_hal_rec *rec, uint32_t a, uint32_t b);
    int (*getpll)(kt4n_hal_rec *rec, uint32_t pll);
    /* Returns nothing, so a caller that must know whether the new frequency took effect has to ask
       through getpll. */
    void (*setpll)(kt4n_hal_rec *rec, uint32_t pll, uint32_t mhz);
    int (*set_audio_pll)(kt4n_hal_rec *rec, uint32_t a, uint32_t b, uint32_t c);
    bool (*is_pll_maped)(kt4n_hal_rec *rec, uint32_t pll);
    /* Takes the device instead of the record, as do pdp_restore_default_cfg and
       sys_dev_gpu_info_show; a back-end that needs the record there has to get it from dev. */
    void (*gpu_pll_regs_dump)(const char *message, struct vesk_device *dev);
    int (*init_vram_total_size)(kt4n_hal_rec *rec, struct vesk_device *dev);
    uint64_t (*get_bar2_size)(kt4n_hal_rec *rec);
    uint64_t (*get_fw_size)(kt4n_hal_rec *rec);
    uint64_t (*get_hw_size)(kt4n_hal_rec *rec);
    uint32_t (*pcie_dma_is_enable)(kt4n_hal_rec *rec);
    /* Goes from a CPU address to a device address, and get_cpu_paddr_by_gtt_paddr goes the other
       way. Both return a bare 64-bit address with no separate status, so an address outside the
       range cannot be reported as an error code; is_gtt_mem is the hook that answers with a yes or
       no. */
    uint64_t (*get_gtt_dev_addr)(kt4n_hal_rec *rec, uint64_t cpu_addr);
    uint64_t (*get_cpu_paddr_by_gtt_paddr)(kt4n_hal_rec *rec, uint64_t gtt_addr);
    bool (*is_gtt_mem)(kt4n_hal_rec *rec, uint64_t addr);
    bool (*is_left_vram)(kt4n_hal_rec *rec, uint64_t addr);
    int (*get_memsize)(kt4n_hal_rec *rec); /* GiB */
    /* board display options (one query each) */
    int (*get_hdmi_nums)(kt4n_hal_rec *rec);
    int (*get_dp_nums)(kt4n_hal_rec *rec);
    int (*get_vga_nums)(kt4n_hal_rec *rec);
    int (*get_dvi_nums)(kt4n_hal_rec *rec);
    int (*get_lvds_nums)(kt4n_hal_rec *rec);
    int (*get_hdmi_dp_en_status)(kt4n_hal_rec *rec);
    int (*get_dp2vga_chip_type)(kt4n_hal_rec *rec);
    int (*get_dp2vga_i2c_id)(kt4n_hal_rec *rec);
    int (*get_dp2vga_i2c_addr)(kt4n_hal_rec *rec);
    int (*get_vga_reset_pin)(kt4n_hal_rec *rec);
    int (*get_vga_hard_reset)(kt4n_hal_rec *rec);
    /* The index is a uint8_t here and in the custom_* hooks that take one, so a wider value is cut
       before the hook sees it: 256 arrives as 0 and -1 as 255. */
    int (*getflag_dp2vga)(kt4n_hal_rec *rec, uint8_t idx);
    int (*getflag_hdmi2dvi)(kt4n_hal_rec *rec, uint8_t idx);
    int (*get_lvds_vga_misc_en)(kt4n_hal_rec *rec);
    int (*get_dual_link)(kt4n_hal_rec *rec);
    /* The out pointer is untyped and carries no size, so caller and back-end must agree on the
       layout behind it; the compiler will not notice when only one side changes. */
    int (*get_output_en)(kt4n_hal_rec *rec, void *out);
    int (*get_output_mode)(kt4n_hal_rec *rec, uint8_t idx, void *out);
    int (*get_backlight_mode)(kt4n_hal_rec *rec, uint32_t arg, void *out);
    int (*get_refclk_24m_disable)(kt4n_hal_rec *rec);
    int (*pdp_restore_default_cfg)(struct vesk_device *dev);
    int (*init_reserved_vram)(kt4n_hal_rec *rec);
    int (*deinit_reserved_vram)(kt4n_hal_rec *rec);
    int (*get_chip_static_info)(kt4n_hal_rec *rec, void *info);
    int (*get_chip_dyn_info)(kt4n_hal_rec *rec, void *info);
    int (*get_support_regulator)(kt4n_hal_rec *rec);
    /* The write position goes in by pointer, so the hook can move it on for whoever writes next.
       In show_pll it goes in by value, and a new position can get back only through the return
       value. */
    int (*get_driver_info)(kt4n_hal_rec *rec, char *buf, uint64_t *pos, uint8_t flag);
    int (*get_fw_env)(kt4n_hal_rec *rec, void *a, void *b, uint8_t c);
    int (*trigger_mcu_intr)(kt4n_hal_rec *rec, uint32_t arg);
    int (*get_axi_bandwidth_info)(kt4n_hal_rec *rec, void *a, void *b, uint32_t c, uint8_t d);
    int (*get_axi_latency_info)(kt4n_hal_rec *rec, void *a, void *b, uint32_t c, uint8_t d);
    int (*get_ddr_bandwidth_statistics)(kt4n_hal_rec *rec, void *a, void *b, uint32_t c, uint8_t d);
    int (*chip_hwinfo_init)(kt4n_hal_rec *rec);
    void (*chip_hwinfo_deinit)(kt4n_hal_rec *rec);
    int (*is_support_4k)(kt4n_hal_rec *rec);
    /* board display options set by the board maker */
    int (*custom_hdmi_type)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_dp_type)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_lvds_type)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_vga_type)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_select_4k)(kt4n_hal_rec *rec);
    int (*custom_hdmi_edid_mode)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_dp_edid_mode)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_lvds_edid_mode)(kt4n_hal_rec *rec, uint8_t idx);
    int (*custom_vga_edid_mode)(kt4n_hal_rec *rec, uint8_t idx);
    /* No length goes with buf in the four *_edid_data hooks, so the caller has to provide room for
       the largest block that a back-end writes. */
    int (*custom_hdmi_edid_data)(kt4n_hal_rec *rec, uint8_t idx, uint8_t *buf);
    int (*custom_dp_edid_data)(kt4n_hal_rec *rec, uint8_t idx, uint8_t *buf);
    int (*custom_lvds_edid_data)(kt4n_hal_rec *rec, uint8_t idx, uint8_t *buf);
    int (*custom_vga_edid_data)(kt4n_hal_rec *rec, uint8_t idx, uint8_t *buf);
    int (*get_dpu_match)(kt4n_hal_rec *rec);
    void (*ovheat_handler)(kt4n_hal_rec *rec);
    void (*tempctl_params_init)(kt4n_hal_rec *rec);
    int (*set_voltage)(kt4n_hal_rec *rec, int32_t mv, int32_t arg);
    int (*get_voltage)(kt4n_hal_rec *rec);
    int (*pcie_speed_switch)(kt4n_hal_rec *rec, uint32_t speed);
    int (*pcie_speed_max_cap)(kt4n_hal_rec *rec);
    int (*get_opp_tbl_size)(kt4n_hal_rec *rec);
    int (*get_freq_offset)(kt4n_hal_rec *rec);
    /* The table comes back as an untyped pointer without its extent; a caller needs
       get_opp_tbl_size as well before it walks the entries. */
    void *(*get_opp_tbl)(kt4n_hal_rec *rec);
    int (*get_chip_temperature)(kt4n_hal_rec *rec);
    int (*get_board_temperature)(kt4n_hal_rec *rec);
    int (*mcufw_comm_irq_trigger)(kt4n_hal_rec *rec);
    int (*init_mcufw_comm)(kt4n_hal_rec *rec);
    void (*deinit_mcufw_comm)(kt4n_hal_rec *rec);
    int (*old_custom_bin_compatible)(kt4n_hal_rec *rec, struct kt4n_hal_pwr_custom *custom);
    int (*prj_is_disable_update_vol)(kt4n_hal_rec *rec);
    int (*get_gpu_freqinfo)(kt4n_hal_rec *rec, void *info);
    int (*sys_dev_gpu_info_show)(struct vesk_device *dev, char *buf);
    int (*custom_get_odm_vendor)(kt4n_hal_rec *rec, void *out);
    int (*custom_get_pcb_version)(kt4n_hal_rec *rec, void *out);
    int (*custom_zoom_is_enable)(kt4n_hal_rec *rec, uint8_t idx);
    int (*show_pll)(kt4n_hal_rec *rec, char *buf, int pos);
    int (*set_pll_by_name)(kt4n_hal_rec *rec, const char *name, uint32_t value);
    /* VRAM granted to a virtual function: GPU core 0's device, the growth
     * in bytes and the device address the added VRAM starts at. Called in
     * process context. */
    void (*mailbox_handler)(struct vesk_platform_device *gpu0, uint64_t growth, uint64_t dev_addr);
    void (*sync_raw_intr)(kt4n_hal_rec *rec, uint32_t master, uint32_t action);
    int (*set_gpu_raw_base)(kt4n_hal_rec *rec, uint64_t base);
    int (*set_resize_control)(kt4n_hal_rec *rec, uint32_t control);
    void (*dma_rsrc_init)(kt4n_hal_rec *rec);
};

/* The hooks that follow the dual-chip link words. */
struct kt4n_hal_chip_hooks2 {
    /* These hooks live in a table of their own, reached as rec->chip.ops2. A back-end that fills
       chip.ops has not touched them, so both tables have to be set up. */
    void (*deep_test)(kt4n_hal_rec *rec);
    int (*pcie_ddr_test_attr)(struct vesk_device *dev, uint32_t count, uint64_t size, void *result,
                              uint64_t offset);
    int (*set_gtt_write_mask_statistics)(kt4n_hal_rec *rec, uint32_t value);
    uint64_t (*get_gtt_write_mask_statistics)(kt4n_hal_rec *rec, char *buf, uint64_t *pos);
    int (*raw_sync_init)(kt4n_hal_rec *rec, uint32_t arg);
    /* The five module_* hooks return uint8_t, not int, so a negative error code does not survive:
       -5 would arrive as 251. A test for a value below zero can never be true on these results. */
    uint8_t (*module_power_on)(kt4n_hal_rec *rec, uint32_t module);
    uint8_t (*module_power_off)(kt4n_hal_rec *rec, uint32_t module);
    uint8_t (*module_power_reset)(kt4n_hal_rec *rec, uint32_t module, uint8_t flag);
    uint8_t (*module_clk_off)(kt4n_hal_rec *rec, uint32_t module);
    uint8_t (*module_flr_reset)(kt4n_hal_rec *rec, uint32_t module);
    void (*hw_deinit)(kt4n_hal_rec *rec);
    int (*vesklink_irq_enable)(kt4n_hal_rec *rec);
};

/* Embedded by value in the record, so it lives exactly as long as the record does. Parameters and
   hooks sit side by side, which lets a hook find its own chip's settings through rec->chip. */
struct kt4n_hal_chip {
    uint64_t vram_reserved_size;
    uint64_t mixed_mem_size, dpu_mem_size, vpu_mem_size, apu_mem_size;
    uint64_t vram_total_size;
    uint64_t inv_dpu_mem_size, inv_vpu_mem_size, inv_apu_mem_size;
    uint32_t reg_bar, vram_bar;
    uint32_t pmbus_nr[4];
    /* Indexed by enum kt4n_hal_dev_kind, so the DPU count is dev_nums[3]. Each count is one byte
       and cannot go above 255. */
    uint8_t dev_nums[16];
    uint64_t sys_reg_offset;
    uint64_t vram_dev_base;
    uint32_t irq_count;
    uint8_t has_inv_mem, has_gtt_mem, has_limited_gtt_mem;
    uint32_t gtt_size;
    uint64_t gtt_base;
    uint8_t is_sharing_gpu_heap, gtt_need_falling_back;
    /* Only the pointer is kept, as for chip_alias, so the string has to outlive the record; a
       string literal does, a buffer on the stack does not. */
    const char *chip_name;
    const char *chip_alias;
    uint64_t gtt_dev_base;
    uint8_t support_dmar, is_low_power_chip, support_idle_feature;
    /* temperature control (filled by the tempctl_params_init hook) */
    uint32_t dynfreq_algo;
    /* Both forms share the same 32 bytes, so dynfreq_algo has to be checked before either is read.
       The four frequencies cover the first 16 bytes: writing gpu_recover_freq also changes
       tempctl_pid_params[1], while elements 4 to 7 overlap nothing. */
    union {
        struct {
            uint32_t gpu_drop_freq, gpu_recover_freq, dbus_drop_freq, dbus_recover_freq;
        };
        uint32_t tempctl_pid_params[8]; /* algorithm 2 */
    };
    uint32_t acpi_dpu_match;
    struct {
        uint64_t words[4];
        uint32_t value;
    } gpu_feature;
    struct {
        uint8_t slave_addr;
        /* As a C string this holds at most 14 characters and the terminating zero. Together with
           slave_addr it fills 16 bytes, so pmbus_id follows at offset 16 with no padding. */
        char name[15];
        uint32_t pmbus_id;
    } volctrl;
    void *opp_tbl;
    uint32_t opp_tbl_size;
    uint64_t gtt_support;
    uint64_t smmu_support;
    uint8_t pcie_fixup_enable, pcie_fixup_pre;
    /* The configuration header's 16 dwords and the capability chain's ID
     * and next-pointer bytes (a zero ends it), read once by fixup_pcie_pre. */
    uint32_t pcie_cfg_cache[16];
    /* The header cache above covers 16 * 4 = 64 bytes, configuration offsets 0x00 to 0x3f; the
       byte at 0x34, where PCI keeps the first capability's offset, therefore lies in its dword 13.
       The capabilities themselves start at 0x40 or above, which is why they need this second
       array. A walk must also stop after 16 entries, since a full array has no room for a closing
       zero. */
    uint32_t pcie_cap_chain[16];
    struct kt4n_hal_chip_hooks ops;
    uint32_t vesklink_chip_id;
    uint8_t vesklink_dual_chip_en;
    struct kt4n_hal_chip_hooks2 ops2;
};

/* ---- VRAM layout ----------------------------------------------------------- */

/* One block of a first-fit list: address order, head sentinel first, the
 * embedded tail last. */
struct kt4n_hal_vram_block {
    /* First fit takes the lowest-addressed free block that is large enough, not the best match.
       With free blocks of 0x1000, 0x4000 and 0x2000 bytes in address order, a request for 0x2000
       is met from the 0x4000 block although the last one fits exactly. The list has to stay sorted
       by address for this to hold. */
    uint64_t size;
    uint64_t addr;
    uint32_t busy;
    /* With links both ways and address order, a block's possible merge partners are its direct
       neighbours, so they can be found without walking the list. */
    struct kt4n_hal_vram_block *prev, *next;
};

/* Visible bases are CPU physical addresses, invisible ones device physical. */
struct kt4n_hal_vram_region {
    /* The two bases belong to different address spaces, so vis_base and inv_base must not be
       compared or subtracted, and an address from one half means nothing in the other. */
    uint64_t vis_base, vis_size;
    uint64_t inv_base, inv_size;
    uint64_t reserved[2];
};

/* These values are not list indexes. GPU is 0 here, but list 0 belongs to the DPU and the GPU's
   list is 3; DPU, VPU and APU are each one higher than their list, and DMA alone is 4 in both.
   Code that goes from a kind to blocks or locks has to translate through the KT4N_ZONE_LIST_*
   values. */
enum kt4n_hal_subzone { KT4N_SUBZONE_GPU, KT4N_SUBZONE_DPU, KT4N_SUBZONE_VPU, KT4N_SUBZONE_APU, KT4N_SUBZONE_DMA };

struct kt4n_hal_vram_zone {
    struct kt4n_hal_vram_region dpu[8];
    struct kt4n_hal_vram_region vpu[4];
    struct kt4n_hal_vram_region apu, gpu, dma;
    uint32_t dpu_heap_count;
    uint32_t dpu_heap_index[8];
    uint32_t vpu_heap_count;
    /* Sixteen entries stand against four vpu regions, so a position in this array is not a region
       number. For the DPU both arrays have eight elements. */
    uint32_t vpu_heap_index[16];
    uint8_t vpu_dpu_limited;
    uint8_t inv_vpu_dpu_limited;
    struct kt4n_hal_vram_heap_ops *heap_ops;
    struct kt4n_hal_vram_heap_ops *inv_heap_ops;
    struct kt4n_hal_gtt_ops *gtt_ops;
    struct kt4n_hal_pmr_ops *pmr_ops;
    /* first-fit lists, indexed DPU, VPU, APU, GPU, DMA */
    struct {
        /* The sentinels are part of the zone, so they must never be passed to a free function,
           unlike blocks allocated one by one. Once a list is linked, its neighbours point into
           this structure; copying or moving the zone would leave them pointing at the old place. */
        struct kt4n_hal_vram_block head, tail;
    } blocks[5];
    /* The lock for blocks[i] is locks[i], so a wrong index takes a lock that does not protect the
       list being changed. These are pointers and must be set before the lists are first used. */
    struct vesk_spinlock *locks[5]; /* same order */
};

/* Index of a sub-zone kind in the zone's block lists and locks. */
#define KT4N_ZONE_LIST_DPU 0
#define KT4N_ZONE_LIST_VPU 1
#define KT4N_ZONE_LIST_APU 2
#define KT4N_ZONE_LIST_GPU 3
#define KT4N_ZONE_LIST_DMA 4

/* The array has one element more than the usable range, so a loop over usable zones must end at
   index 15 and not run up to this constant. */
#define KT4N_HAL_VRAM_ZONES 17 /* 0..15 usable */

struct kt4n_hal_vram_layout {
    struct kt4n_hal_vram_zone zones[KT4N_HAL_VRAM_ZONES];
    int32_t mc_mode;
    int32_t gpu_core_num;
    uint8_t zone_nums;
    uint64_t vram_region_size;
    int32_t vram_num;
    /* hal_vram_init receives the layout and not the record, so the layout has base addresses of
       its own. chip.vram_dev_base is a separate field, and changing one does not change the other. */
    uint64_t vram_dev_base;
    uint64_t vram_bar_paddr;
    uint64_t vram_pcie_base;
    struct vesk_device *dev;
    uint64_t reserved_size;
    uint64_t dma_total_size, dpu_total_size, vpu_total_size, apu_total_size, gpu_total_size;
    /* The invisible totals cover DPU, VPU, APU and GPU; DMA has a visible total only. */
    uint64_t inv_dpu_total_size, inv_vpu_total_size, inv_apu_total_size, inv_gpu_total_size;
};

/* ---- interrupts ---------------------------------------------------------------- */

struct kt4n_hal_irq_entry {
    uint8_t enabled;
    kt4n_hal_irq_handler_t handler;
    void *data;
};

/* The register side of one interrupt; its handler is kept in irq_table. For a descriptor with
   group 3, the status register is the one named by status_regs[3]. */
struct kt4n_hal_irq_desc {
    uint32_t group;       /* index into status_regs */
    uint32_t mask_reg;    /* register index in module 0 */
    uint32_t bit_mask;
    /* A separate field from bit_mask, so the two may differ. There are far more interrupts than
       the 16 groups, so a status register is shared; clearing bits outside this mask could lose a
       neighbour's pending interrupt. */
    uint32_t clear_mask;  /* bits cleared in the group's status register */
};

/* ---- load-time registry ---------------------------------------------------------- */

struct kt4n_hal_loadtime_item {
    uint64_t stamp_us;
    /* The name is stored in the item itself, at most 31 characters and the terminating zero, so
       the caller's string need not stay alive. */
    char name[32];
};

/* ---- board power, mailbox and efuse state ------------------------------------- */

#define KT4N_HAL_PMBUS_IDS 5
#define KT4N_HAL_MCUFW_MODULES 9
#define KT4N_HAL_PLL_OFF_PAIRS 6

/* Operations of a PMBus adapter; the first sets the bus frequency. */
struct kt4n_hal_pmbus_ops {
    /* The adapter has to be the one belonging to this table: pmbus_adapter[i] goes with
       pmbus_funcs[i]. As the parameter is a void pointer, mixing two indexes compiles without
       complaint. */
    int (*set_freq)(void *adapter, uint32_t freq);
};

struct kt4n_hal_pll_off_pair {
    uint16_t freq;   /* threshold, MHz */
    /* Unsigned, so a pair can only hold an offset of zero or more, whereas freq_offset in the
       record is signed. */
    uint16_t offset; /* PLL offset, MHz */
};

/* The board's power options, loaded from the custom board table. */
struct kt4n_hal_pwr_custom {
    uint16_t normal_mode_freq, powersave_mode_freq, performance_mode_freq, dyn_mode_mode_freq;
    uint16_t dyn_lpc_dbus_freq;
    uint16_t lpc_gpu_freq, lpc_gpu_word;
    uint16_t powersave_mode_vdd_core_vol, powersave_mode_databus_freq, powersave_mode_ddr_speed;
    uint16_t performance_mode_volt;
    uint16_t dyn_freq_max, dyn_freq_min, dyn_freq_min0;
    uint8_t pwr_ctrl_mode_loaded, pwr_ctrl_mode; /* the second copy is the one used */
    uint8_t dyn_temp_start_trip, dyn_temp_step, dyn_freq_step;
    uint8_t dyn_update_vol_enable, dyn_lpc_version, dyn_lpc_gpu_utils;
    uint8_t powersave_mode_pcie_speed;
    uint8_t over_temp_enable, over_temp_chip, over_temp_board;
    uint8_t limit_freq_enable, limit_temp_chip, limit_temp_board;
    uint16_t limit_freq_thd;
};

struct kt4n_hal_efuse_desc {
    uint32_t is_valid;
    uint32_t crc;
    uint32_t offset;
    uint32_t size;
    /* A word index runs from 0 to 127, or 512 bytes in all. The words lie outside the descriptor,
       so copying the descriptor shares them. */
    uint32_t *data; /* 128 words */
    void *map;
};

/* Reads deliver the word through value, which leaves the return value free for a status.
   bmc_write32 takes its word by value and so cannot use this type. */
typedef int (*kt4n_hal_bmc_access_t)(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t *value);

/* The VRAM pool of DMA descriptors (hal_vram_dma_pool.c). */
struct kt4n_hal_dma_pool_table;
struct kt4n_hal_dma_pool {
    struct kt4n_hal_dma_pool_table *table;
    uint64_t dev_base;
    void *va;
    uint64_t size;
    /* This is a total and says nothing about how the free bytes are spread. Two separate free
       pieces of 4096 bytes give 8192 here, yet a request for 8192 still finds no block, so a
       sufficient count does not promise a successful allocation. */
    vesk_atomic_t left; /* bytes not held by any chunk */
    struct kt4n_hal_vram_block head, tail;
    struct vesk_spinlock *lock;
};

/* ---- the record ---------------------------------------------------------------- */

struct kt4n_hal_device {
    uint32_t chip_type;
    struct kt4n_hal_chip chip;
    uint32_t dev_index;
    struct vesk_pci_dev *pdev;
    struct vesk_device *dev;
    void *hwinfo;
    void *chip_priv;
    void *dev_node;
    uint64_t reg_bar_paddr;
    void *reg_base;
    void *sys_reg_base;
    void *vf_init_data;
    uint64_t mcu_reserved_vram;
    void *hwinfo_vram;
    /* Holds 17 zones by value. On a 64-bit build one zone takes 1304 bytes, so the zones alone
       need 17 * 1304 = 22168 bytes; the record has to be allocated and cannot be a local variable
       on a kernel stack. */
    struct kt4n_hal_vram_layout vram_layout;
    /* interrupts, first part */
    struct vesk_spinlock *irq_en_lock;
    struct kt4n_hal_irq_entry irq_table[KT4N_HAL_MAX_IRQS];
    uint32_t irq_mode; /* 1 MSI, 0 legacy */
    struct vesk_completion *pcie_irq_completion;
    uint8_t pcie_irq_done;
    struct vesk_platform_device *platform_devs[KT4N_HAL_PLATFORM_DEV_SLOTS];
    int32_t pre_setvol;
    void *pmbus_adapter[KT4N_HAL_PMBUS_IDS];
    const struct kt4n_hal_pmbus_ops *pmbus_funcs[KT4N_HAL_PMBUS_IDS];
    uint32_t gpu_init_freq, gpu_efuse_freq, gpu_custom_freq;
    uint8_t gpu_efuse_is_valid;
    uint8_t pll_off_enable;
    uint32_t pll_off_data0;
    struct kt4n_hal_pll_off_pair pll_off_tbl[KT4N_HAL_PLL_OFF_PAIRS];
    uint32_t pll_off_base_freq;
    int32_t freq_offset;
    uint8_t prj_matched;
    uint8_t gpu_freq_unlimited;
    uint32_t dma_rsrc_counts[4];
    struct vesk_mutex *mutex;
    struct vesk_spinlock *lock;
    /* interrupts, second part */
    struct kt4n_hal_irq_desc irq_desc[KT4N_HAL_MAX_IRQS];
    uint32_t status_regs[KT4N_HAL_IRQ_GROUPS];
    uint64_t vram_bar_len;
    uint64_t reg_bar_len;
    uint32_t vf_id;
    uint64_t host_mem_base, host_mem_size;
    /* load-time registry */
    uint64_t loadtime_base;
    /* The pointer and loadtime_count describe one array and have to change together under
       loadtime_lock; otherwise a reader could pair a new count with an old array. */
    struct kt4n_hal_loadtime_item *loadtime_items;
    int32_t loadtime_count;
    struct vesk_mutex *loadtime_lock;
    void *smmu_ops;
    /* One atomic counter per core, so updates need no lock, but reading all six does not give a
       snapshot of a single moment. */
    vesk_atomic64_t vpu_usage[KT4N_HAL_VPU_CORES];
    /* board-description tables (hwinfo.c): hwinfo holds the parsed tables,
     * hwinfo_defaults this device's copy of the defaults */
    void *hwinfo_defaults;
    uint32_t custom_version, custom_sub_version;
    /* MCU-firmware mailbox (hal_mcufw_comm.c) */
    void *mcufw_comm_base;
    uint32_t mcufw_comm_version;
    /* One mutex per module, so exchanges for different modules need not wait for each other.
       Taking a mutex may sleep, which rules it out in interrupt context. */
    struct vesk_mutex *mcufw_comm_lock[KT4N_HAL_MCUFW_MODULES];
    uint8_t mcufw_err_msg_en;
    uint8_t mcufw_ver_format, mcufw_ver_internal, mcufw_ver_inited;
    uint32_t mcufw_ver_major, mcufw_ver_minor, mcufw_ver_rev, mcufw_ver_build;
    char mcufw_release_time[32];
    /* power (hal_power.c) */
    struct kt4n_hal_pwr_custom pwr_custom;
    struct vesk_workqueue *temp_chip_monitor_wq;
    /* Delayed work can still be pending when teardown starts. It has to be cancelled, and a
       running instance waited for, before its workqueue is destroyed and the record is released. */
    struct vesk_delayed_work *temp_chip_monitor_work;
    struct vesk_mutex *chiptemp_mutex;
    uint8_t vol_is_digital, htemp_monitor_support;
    uint32_t gpu_default_freq, gpu_drop_freq_target;
    /* The limits differ in type because the lower one may be below zero: this one spans -128 to
       127, temp_valid_max 0 to 255. Copying an upper limit of 150 into an int8_t would turn it
       into -106; comparing a reading held in an int with either is fine, as both are promoted to
       int. */
    int8_t temp_valid_min;
    uint8_t temp_valid_max;
    uint32_t ov_temp_thd, warn_temp_chip, preov_temp_thd;
    uint32_t vol_cmd_version;
    struct {
        uint32_t gpufreq_max, gpufreq_default, gpufreq_init;
    } gpufreq_info;
    uint8_t plt_is_hygon;
    uint32_t dyn_freq_enable;
    uint8_t lpc_dbus_mode; /* the MCU firmware runs the data bus in power-save mode */
    /* temperature monitor (hal_temp.c) */
    uint8_t ovheat;
    int32_t chip_temp_pre;
    /* Needed beside chip_temp_pre because 0 is a possible temperature and cannot also mean that
       there is no earlier reading. */
    uint8_t chip_temp_pre_valid;
    /* BMC (hal_bmc.c) */
    uint32_t bmc_vram_active;
    uint32_t bmc_desc[8];
    uint32_t bmc_state;
    void *bmc_vram_base;
    kt4n_hal_bmc_access_t bmc_read32;
    int (*bmc_write32)(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t value);
    /* efuse copy (hal_pll_off.c) */
    struct kt4n_hal_efuse_desc efuse_desc;
    /* display interfaces the display driver registered (hal_display.c) */
    void *display_interface;
    struct kt4n_hal_dma_pool dma_pool;
};

/* ---- record-level entry points of the module glue ------------------------------ */

KT4N_EXPORT void hal_chip_init(kt4n_hal_rec *rec);
/* Like hal_chip_init it returns nothing, so the glue gets no status from either call. */
KT4N_EXPORT void hal_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_hwinfo_init(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_hwinfo_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_hw_init(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_quick_test(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_deep_test(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_devices_register(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_devices_unregister(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_chip_hw_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_gpu_init(kt4n_hal_rec *rec);
/* Takes no record, so the answer cannot depend on which GPU is asking. */
KT4N_EXPORT uint64_t hal_get_modparam_vram_reserved_size(void);
KT4N_EXPORT void hal_module_loadtime_init(struct vesk_device *dev, uint64_t probe_time_us);
KT4N_EXPORT void hal_module_loadtime_unregister_all(struct vesk_device *dev);
/* As a parameter, info[2] is only a pointer; the compiler does not enforce the length, and the
   caller has to provide two words. */
KT4N_EXPORT int hal_get_reg_info(kt4n_hal_rec *rec, uint32_t module, int32_t index, uint32_t info[2]);
KT4N_EXPORT int hal_check_reg_accessiable(kt4n_hal_rec *rec);

KT4N_EXPORT int hal_init_sys_bar(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_init_all_bars(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_deinit_sys_bar(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_vram_init(struct kt4n_hal_vram_layout *layout, uint32_t work_mode, int mc_mode,
                              int gpu_core_num);
KT4N_EXPORT int hal_inv_vram_init(struct kt4n_hal_vram_layout *layout, uint32_t work_mode);

KT4N_EXPORT void hal_set_default_pcie_irq_mode(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_pci_irq_setup(kt4n_hal_rec *rec);
KT4N_EXPORT int hal_pci_irq_resume(kt4n_hal_rec *rec);
KT4N_EXPORT void hal_pci_irq_free(kt4n_hal_rec *rec);

/* ---- chip back-ends ---------------------------------------------------------------- */

KT4N_EXPORT void jx6_soc_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx6_soc_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT void jx5_soc_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx5_soc_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT void jx6q_soc_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx6q_soc_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT void jx6q_soc_vf_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx6q_request_init_data(kt4n_hal_rec *rec);
KT4N_EXPORT void jx5w_soc_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx5w_soc_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT void jx5w_pal_chip_init(kt4n_hal_rec *rec); /* the glue calls it in place of hal_chip_init */
KT4N_EXPORT void jx8_soc_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx8_soc_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT void jx8_pal_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx8_pal_chip_deinit(kt4n_hal_rec *rec);
KT4N_EXPORT void jx8_ne_chip_init(kt4n_hal_rec *rec);
KT4N_EXPORT void jx8_ne_chip_deinit(kt4n_hal_rec *rec);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_HAL_DEVICE_H */
