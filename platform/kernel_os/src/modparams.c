/* The module glue's parameters, with the defaults of a plain load. */
#include "kt4n_kernel_os.h"

/* Defines the parameters as plain writable globals with external linkage and gives them their
   defaults in one function, which runs once as a constructor before main and again whenever a
   caller wants a fresh state. Tests may assign a variable directly; the value stays until the next
   reset. Nothing here takes a lock, so a reset should not run while other threads read the
   parameters. */
uint32_t gpu_core_num, gpu_core_index, gpu_mc_mode, gpu_mode;
uint8_t gpu_nulldisplay;
uint32_t nulldisplay_drm_pipe_num;
uint64_t vram_reserved_size;
uint32_t memsize_en;
uint64_t mixed_mem_size, dpu_mem_total_size, vpu_mem_total_size, apu_mem_total_size;
uint32_t gpu_vram_num;
int g_param_bar_len;
uint32_t dpu_mem_right, is_need_limit_vpu_and_dpu;
uint64_t limited_vpu_and_dpu_total_size, dma_mem_block_size;
uint32_t multi_memory_regions_en;
uint8_t dpu_hw_support_gtt;
uint32_t prohibit_umd_gtt_alloc, gtt_sort_enable;
uint64_t gtt_avail_limit_size;
uint32_t gtt_enable_oom_check, gtt_max_percent;
uint32_t axidma_nums, pciedma_nums, pmbus_nums, vkms_nums, vpu_nums, apu_nums, snd_card_num;
int interrupt_mode;
uint32_t raw_sync_enable, jx5w_raw_enable;
uint32_t vesklink_enable, hash_type, hash_version, div_addr_en, read_after_write_bypass,
    read_after_write_timeout, monitor_mode, sparse_ddr_test, jx5_is_jx5k, jx5w_axi_lt_info_en,
    jx5w_gtt_dma_mask_256G;
uint32_t is_enable_dyn_freq, is_unlimit_freq, support_adj_voltage_perstep;
uint32_t firmware_en;
uint32_t s_max_width, s_max_height, s_vkms_width, s_vkms_height, s_dpu_debug, acpi_debug_mask;
uint32_t gQTSDebugLevel, g_vpu_debug_level, s_dma_debug, s_dma_raw_cnt;
uint32_t vesk_gfp_kernel;

/* The definitions carry no initialisers, so a non-zero default exists only here. A parameter added
   above needs a line here too, even when its default is 0: otherwise a value set by one test
   survives the reset and reaches the next. */
void vesk_sim_modparams_reset(void)
{
    gpu_core_num = 1;
    gpu_core_index = 0;
    gpu_mc_mode = 1;
    gpu_mode = 0;
    gpu_nulldisplay = 0;
    nulldisplay_drm_pipe_num = 1;
    vram_reserved_size = 0x1400000;
    memsize_en = 0;
    mixed_mem_size = 0x1400000;
    /* 0x10000000 is 256 << 20 and the next value 512 << 20; their sum, 0x30000000, stays below the
       0x40000000 given to limited_vpu_and_dpu_total_size. */
    dpu_mem_total_size = 0x10000000;
    vpu_mem_total_size = 0x20000000;
    apu_mem_total_size = 0;
    gpu_vram_num = 1;
    g_param_bar_len = 0;
    dpu_mem_right = 0;
    is_need_limit_vpu_and_dpu = 0;
    limited_vpu_and_dpu_total_size = 0x40000000;
    dma_mem_block_size = 0x100000;
    multi_memory_regions_en = 0;
    dpu_hw_support_gtt = 0;
    prohibit_umd_gtt_alloc = 0;
    gtt_sort_enable = 0;
    gtt_avail_limit_size = 0;
    gtt_enable_oom_check = 0;
    gtt_max_percent = 100;
    axidma_nums = 4;
    pciedma_nums = 1;
    pmbus_nums = 0;
    vkms_nums = 0;
    vpu_nums = 2;
    apu_nums = 0;
    snd_card_num = 1;
    interrupt_mode = 2;
    raw_sync_enable = 0;
    jx5w_raw_enable = 0;
    /* The chained assignments pass the value through each variable from right to left; every one
       in these four lines is uint32_t, so nothing is narrowed on the way. */
    vesklink_enable = hash_type = hash_version = div_addr_en = 0;
    read_after_write_bypass = read_after_write_timeout = monitor_mode = sparse_ddr_test = 0;
    jx5_is_jx5k = jx5w_axi_lt_info_en = jx5w_gtt_dma_mask_256G = 0;
    is_enable_dyn_freq = is_unlimit_freq = support_adj_voltage_perstep = 0;
    firmware_en = 0;
    s_max_width = 4096;
    s_max_height = 2160;
    s_vkms_width = 1920;
    s_vkms_height = 1080;
    s_dpu_debug = 0;
    acpi_debug_mask = 0;
    gQTSDebugLevel = 0;
    g_vpu_debug_level = 0;
    s_dma_debug = 0;
    s_dma_raw_cnt = 0;
    vesk_gfp_kernel = 0xcc0;
}

/* The parameters hold their defaults from the start. */
__attribute__((constructor)) static void modparams_init(void) { vesk_sim_modparams_reset(); }
