/* The device record: chip dispatch, lifecycle forwarders, identity queries,
 * module parameters and the load-time registry. */
#include "hal_internal.h"

/* Turns calls made on a device into calls on the code for its chip. Entry points that take a
   device typically get its record through hal_rec and call a function pointer held there, with a
   fixed fallback when the record or pointer is missing; the lifecycle steps are handed the record
   directly. Chip init and deinit instead pick their functions from a static table by chip type.
   The load-time list hangs off the same record under its own lock, so hal_module_loadtime_init has
   to run before names are registered. Module parameters are driver-wide variables and need no
   record. */
#define MODULE "hal"

/* Row order does not matter, since the lookup goes by chip_type. A chip type needs a row with both
   functions set: hal_chip_init and hal_chip_deinit call them without a NULL test. */
static const struct hal_chip_backend backends[] = {
    {.chip_type = KT4N_CHIP_JX6, .init = jx6_soc_chip_init, .deinit = jx6_soc_chip_deinit},
    {.chip_type = KT4N_CHIP_JX5, .init = jx5_soc_chip_init, .deinit = jx5_soc_chip_deinit},
    {.chip_type = KT4N_CHIP_JX6Q, .init = jx6q_soc_chip_init, .deinit = jx6q_soc_chip_deinit},
    {.chip_type = KT4N_CHIP_JX5W, .init = jx5w_soc_chip_init, .deinit = jx5w_soc_chip_deinit},
    {.chip_type = KT4N_CHIP_JX8_SOC, .init = jx8_soc_chip_init, .deinit = jx8_soc_chip_deinit},
    {.chip_type = KT4N_CHIP_JX8_PAL, .init = jx8_pal_chip_init, .deinit = jx8_pal_chip_deinit},
    {.chip_type = KT4N_CHIP_JX8_NE, .init = jx8_ne_chip_init, .deinit = jx8_ne_chip_deinit},
};

/* Linear search of the table; NULL means the chip type has no row, and both callers below test for
   that before using the result. */
const struct hal_chip_backend *hal_find_chip_backend(uint32_t chip_type)
{
    for (size_t i = 0; i < sizeof(backends) / sizeof(backends[0]); i++)
        if (backends[i].chip_type == chip_type)
            return &backends[i];
    return NULL;
}

/* An unknown chip type runs no backend, and as nothing is returned, the log line is the only sign
   of it. */
void hal_chip_init(kt4n_hal_rec *rec)
{
    const struct hal_chip_backend *b = hal_find_chip_backend(rec->chip_type);
    if (!b) {
        HAL_ERR(rec->dev, MODULE, "invalid chiptype: %d", (int)rec->chip_type);
        return;
    }
    b->init(rec);
}

void hal_chip_deinit(kt4n_hal_rec *rec)
{
    const struct hal_chip_backend *b = hal_find_chip_backend(rec->chip_type);
    if (!b) {
        HAL_ERR(rec->dev, MODULE, "invalid chiptype: %d", (int)rec->chip_type);
        return;
    }
    b->deinit(rec);
}

/* The board-description step needs the reserved VRAM mapped only while it
 * runs. */
int hal_hwinfo_init(kt4n_hal_rec *rec)
{
    kt4n_hal_init_reserved_vram(rec->dev);
    if (rec->chip.ops.chip_hwinfo_init)
        rec->chip.ops.chip_hwinfo_init(rec);
    /* The result is that of the release step alone. A chip without the release hook gives 0 here,
       after a warning. */
    return kt4n_hal_deinit_reserved_vram(rec->dev);
}

void hal_hwinfo_deinit(kt4n_hal_rec *rec)
{
    if (rec->chip.ops.chip_hwinfo_deinit)
        rec->chip.ops.chip_hwinfo_deinit(rec);
}

/* A missing hook is an error here, unlike in the optional steps around it, which are skipped
   silently. */
int hal_hw_init(kt4n_hal_rec *rec)
{
    return rec->chip.ops.hw_init ? rec->chip.ops.hw_init(rec) : -VESK_EINVAL;
}

void hal_quick_test(kt4n_hal_rec *rec)
{
    if (rec->chip.ops.quick_test)
        rec->chip.ops.quick_test(rec);
}

void hal_deep_test(kt4n_hal_rec *rec)
{
    if (rec->chip.ops2.deep_test)
        rec->chip.ops2.deep_test(rec);
}

/* Registration is mandatory: a chip without the hook fails with -VESK_EINVAL, while the matching
   unregister step below simply does nothing. */
int hal_devices_register(kt4n_hal_rec *rec)
{
    if (!rec->chip.ops.common_device_register) {
        HAL_NOTICE(rec->dev, MODULE, "devices callback is null!");
        return -VESK_EINVAL;
    }
    return rec->chip.ops.common_device_register(rec);
}

void hal_devices_unregister(kt4n_hal_rec *rec)
{
    if (rec->chip.ops.common_device_unregister)
        rec->chip.ops.common_device_unregister(rec);
}

void hal_chip_hw_deinit(kt4n_hal_rec *rec)
{
    if (rec->chip.ops2.hw_deinit)
        rec->chip.ops2.hw_deinit(rec);
}

/* Reports 0 whether or not the chip has the hook; nothing the hook does reaches the caller through
   the return value. */
int hal_gpu_init(kt4n_hal_rec *rec)
{
    if (rec->chip.ops.gpu_init)
        rec->chip.ops.gpu_init(rec);
    return 0;
}

/* A missing record is an error, but a missing hook only warns and counts as success, so
   hal_hwinfo_init can still go on to the board-description step on such a chip. */
int kt4n_hal_init_reserved_vram(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, -VESK_ENODEV);
    if (!rec->chip.ops.init_reserved_vram) {
        HAL_WARN(dev, MODULE, "kt4n_hal_init_reserved_vram callback is NULL\n");
        return 0;
    }
    return rec->chip.ops.init_reserved_vram(rec);
}

int kt4n_hal_deinit_reserved_vram(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, -VESK_ENODEV);
    if (!rec->chip.ops.deinit_reserved_vram) {
        HAL_WARN(dev, MODULE, "kt4n_hal_deinit_reserved_vram callback is NULL\n");
        return 0;
    }
    return rec->chip.ops.deinit_reserved_vram(rec);
}

/* ---- forwarders ---- */

uint32_t kt4n_hal_get_pcie_dma_stat(struct vesk_device *dev)
{
    /* The record is tested by hand so that its absence is logged. A result of 0 can therefore mean
       no record, no hook, or a 0 from the hook itself. */
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_WARN(dev, MODULE, "pdev_rsrc is NULL in %s()\n", __func__);
        return 0;
    }
    if (!rec->chip.ops.pcie_dma_is_enable) {
        HAL_WARN(dev, MODULE, "kt4n_hal_get_pcie_dma_stat callback is NULL\n");
        return 0;
    }
    return rec->chip.ops.pcie_dma_is_enable(rec);
}

/* Returns 0 when there is no record or no hook, so 0 does not prove that anything was set up;
   kt4n_hal_get_gpu_raw_enabled tells whether the chip has the hooks. */
int kt4n_hal_raw_sync_init(struct vesk_device *dev, uint32_t arg)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops2.raw_sync_init ? rec->chip.ops2.raw_sync_init(rec, arg) : 0;
}

void kt4n_hal_sync_raw_intr(struct vesk_device *dev, uint32_t master, uint32_t action)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (rec && rec->chip.ops.sync_raw_intr)
        rec->chip.ops.sync_raw_intr(rec, master, action);
}

int kt4n_hal_set_gpu_raw_base(struct vesk_device *dev, uint64_t base)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops.set_gpu_raw_base ? rec->chip.ops.set_gpu_raw_base(rec, base) : 0;
}

/* Needs both the sync hook and its init hook; a chip with just one of them counts as not enabled.
   It looks at the hooks only, not at whether the init has run. */
bool kt4n_hal_get_gpu_raw_enabled(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops.sync_raw_intr && rec->chip.ops2.raw_sync_init;
}

/* Generates one function per module operation, differing only in the hook called. With no record
   or no hook the result is 0, which a caller cannot tell from a 0 returned by the hook. */
#define MODULE_FORWARDER(name, hook)                                                              \
    uint8_t name(struct vesk_device *dev, uint32_t module)                                        \
    {                                                                                             \
        kt4n_hal_rec *rec = hal_rec(dev);                                                         \
        return rec && rec->chip.ops2.hook ? rec->chip.ops2.hook(rec, module) : 0;                 \
    }

MODULE_FORWARDER(kt4n_hal_set_module_power_on, module_power_on)
MODULE_FORWARDER(kt4n_hal_set_module_power_off, module_power_off)
MODULE_FORWARDER(kt4n_hal_set_module_clk_off, module_clk_off)
MODULE_FORWARDER(kt4n_hal_set_module_flr_reset, module_flr_reset)

uint8_t kt4n_hal_set_module_power_reset(struct vesk_device *dev, uint32_t module, uint8_t flag)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops2.module_power_reset ? rec->chip.ops2.module_power_reset(rec, module, flag) : 0;
}

/* ---- identity ---- */

uint32_t kt4n_hal_get_chiptype(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->chip_type;
}

const char *kt4n_hal_get_chip_name(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    return rec->chip.chip_name;
}

const char *kt4n_hal_get_chip_alias(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    return rec->chip.chip_alias;
}

uint8_t kt4n_hal_is_low_power_chip(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->chip.is_low_power_chip;
}

uint32_t kt4n_hal_get_vfid(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, 0);
    return rec->vf_id;
}

uint32_t kt4n_hal_get_vesklink_chip_id(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.vesklink_chip_id : 0;
}

uint32_t kt4n_hal_get_dev_nums(struct vesk_device *dev, uint32_t kind)
{
    REC_OR_RETURN(rec, dev, 0);
    /* Kinds 0 to 14 index dev_nums; 15 and up are warned about and give 0. The type is unsigned,
       so the upper bound is the only one needed. */
    if (kind > 14) {
        HAL_WARN(dev, MODULE, "invalid dev_module:%d %s()\n", (int)kind, __func__);
        return 0;
    }
    return rec->chip.dev_nums[kind];
}

/* Reads the first 32-bit word of the platform data rather than the device record, so it works
   without a record. The result is -1 when there is no platform device or no data. */
int kt4n_hal_get_dev_id(struct vesk_device *dev)
{
    struct vesk_platform_device *pdev = kt4n_vesk_to_platform_device(dev);
    const uint32_t *data = pdev ? kt4n_vesk_platform_get_data(pdev) : NULL;
    return data ? (int)data[0] : -1;
}

/* ---- module parameters ---- */

uint32_t kt4n_hal_get_gpu_core_nums(void) { return gpu_core_num; }
uint32_t kt4n_hal_get_gpu_mc_mode(void) { return gpu_mc_mode; }
uint32_t kt4n_hal_get_gpu_core_index(void) { return gpu_core_index; }
uint8_t kt4n_hal_get_nulldisplay(void) { return gpu_nulldisplay; }
uint32_t kt4n_hal_get_nulldisplay_drm_pipe_num(void) { return nulldisplay_drm_pipe_num; }
uint8_t kt4n_hal_get_dpu_hw_support_gtt(void) { return dpu_hw_support_gtt; }
uint32_t kt4n_hal_get_prohibit_umd_gtt_alloc(void) { return prohibit_umd_gtt_alloc; }
uint32_t kt4n_hal_get_gQTSDebugLevel(void) { return gQTSDebugLevel; }
/* Changes the one driver-wide level that the getter above returns, so the new value applies to
   every device at once. */
void kt4n_hal_set_gQTSDebugLevel(uint32_t level) { gQTSDebugLevel = level; }
uint32_t kt4n_hal_get_vesk_gfp_kernel(void) { return vesk_gfp_kernel; }
uint32_t kt4n_hal_get_s_dpu_debug(void) { return s_dpu_debug; }
uint32_t kt4n_hal_get_s_max_width(void) { return s_max_width; }
uint32_t kt4n_hal_get_s_max_height(void) { return s_max_height; }
uint32_t kt4n_hal_get_s_vkms_width(void) { return s_vkms_width; }
uint32_t kt4n_hal_get_s_vkms_height(void) { return s_vkms_height; }
uint32_t kt4n_hal_get_multi_memory_regions_en(void) { return multi_memory_regions_en; }
uint32_t kt4n_hal_gtt_sort_enable(void) { return gtt_sort_enable; }

#define RESERVED_MIN 0xe00000ull
#define RESERVED_MAX 0x4000000ull
#define RESERVED_DEFAULT 0x1400000ull

uint64_t hal_get_modparam_vram_reserved_size(void)
{
    /* Both bounds are inclusive: 0xe00000 is 14 MiB and 0x4000000 is 64 MiB. */
    if (vram_reserved_size >= RESERVED_MIN && vram_reserved_size <= RESERVED_MAX)
        return vram_reserved_size;
    kt4n_vesk_printk(VESK_KERN_WARNING "The reserved size is 0x%lx ,The size should be between 14~64M. "
                                       "This has been changed to 20M.\n",
                     (unsigned long)vram_reserved_size);
    /* The default is written back to the parameter, so later calls pass the range test and do not
       warn again. For example, 0x800000 (8 MiB) is below the minimum: the first call warns and
       returns 0x1400000 (20 MiB), and the next returns the same value silently. */
    vram_reserved_size = RESERVED_DEFAULT;
    return RESERVED_DEFAULT;
}

/* ---- other services ---- */

int kt4n_hal_set_smmu_ops(struct vesk_device *dev, void *ops)
{
    REC_OR_RETURN(rec, dev, -VESK_ENODEV);
    /* Only the pointer is stored, so the operations must stay valid for as long as the getter may
       hand them out. NULL clears the entry. */
    rec->smmu_ops = ops;
    return 0;
}

void *kt4n_hal_get_smmu_ops(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, NULL);
    return rec->smmu_ops;
}

void kt4n_hal_set_dev_node(struct vesk_device *dev, void *node)
{
    REC_OR_RETURN(rec, dev, );
    rec->dev_node = node;
}

/* Both patterns are looked for in the first 127 bytes of the release file;
 * "*" matches anything. */
bool kt4n_hal_os_release_match(const char *name, const char *version)
{
    if (!name || !version)
        return false;
    /* The file has to open even when both patterns are "*"; otherwise the answer is false. */
    struct vesk_file *f = kt4n_vesk_filp_open("/etc/os-release", VESK_O_RDONLY, 0);
    if (kt4n_vesk_is_err_or_null(f))
        return false;
    char buf[128];
    /* Zeroing the buffer and reading at most 127 of its 128 bytes keeps a terminating zero for the
       substring searches. If nothing is read, the text is empty. */
    kt4n_vesk_memset(buf, 0, sizeof(buf));
    int64_t pos = 0;
    kt4n_vesk_kernel_read(f, buf, sizeof(buf) - 1, &pos);
    kt4n_vesk_filp_close(f);
    if (kt4n_vesk_strcmp(name, "*") != 0 && !kt4n_vesk_strstr(buf, name))
        return false;
    /* Matches are plain substrings found anywhere in the text read, not tied to a particular key:
       a version of "22" also matches "2204". */
    return kt4n_vesk_strcmp(version, "*") == 0 || kt4n_vesk_strstr(buf, version) != NULL;
}

/* ---- load-time registry ---- */

void hal_module_loadtime_init(struct vesk_device *dev, uint64_t probe_time_us)
{
    REC_OR_RETURN(rec, dev, );
    /* The base must come from the same clock as the stamps taken at registration, in microseconds,
       or the elapsed times printed later mean nothing. */
    rec->loadtime_base = probe_time_us;
    rec->loadtime_items = NULL;
    rec->loadtime_count = 0;
    /* A non-NULL lock also marks the list as usable: the other load-time functions return at once
       without it. */
    rec->loadtime_lock = kt4n_vesk_mutex_alloc();
}

void kt4n_hal_module_loadtime_register(struct vesk_device *dev, const char *name)
{
    REC_OR_RETURN(rec, dev, );
    if (!rec->loadtime_lock || !name)
        return;
    kt4n_vesk_mutex_lock(rec->loadtime_lock);
    /* Grows the array by one entry per call. The result goes into a local first, so the old
       pointer is still at hand if the allocation fails. */
    struct kt4n_hal_loadtime_item *items =
        kt4n_vesk_krealloc(rec->loadtime_items, sizeof(*items) * (size_t)(rec->loadtime_count + 1));
    if (!items) {
        kt4n_vesk_printk(VESK_KERN_ERR "Memory allocation fail %s()\n", __func__);
        /* On failure the whole list is dropped, earlier entries included, and pointer and count
           are reset together. A later registration starts again from an empty list. */
        kt4n_vesk_kfree(rec->loadtime_items);
        rec->loadtime_items = NULL;
        rec->loadtime_count = 0;
    } else {
        struct kt4n_hal_loadtime_item *it = &items[rec->loadtime_count];
        kt4n_vesk_strscpy(it->name, name, sizeof(it->name));
        /* The clock counts nanoseconds, the list microseconds: a reading of 5250000000 is stored
           as 5250000, which with a base of 5000000 prints as 250000 us elapsed. */
        it->stamp_us = kt4n_vesk_clockmonotonic_raw() / 1000u;
        rec->loadtime_items = items;
        rec->loadtime_count++;
    }
    kt4n_vesk_mutex_unlock(rec->loadtime_lock);
}

void kt4n_hal_module_loadtime_get(struct vesk_device *dev, struct vesk_seq_file *seq)
{
    REC_OR_RETURN(rec, dev, );
    if (!rec->loadtime_lock)
        return;
    /* Held for the whole listing, because a registration at the same time could move the array. */
    kt4n_vesk_mutex_lock(rec->loadtime_lock);
    kt4n_vesk_seq_printf(seq, "[pci load]load time: %lld us\n", (long long)rec->loadtime_base);
    for (int i = 0; i < rec->loadtime_count; i++) {
        const struct kt4n_hal_loadtime_item *it = &rec->loadtime_items[i];
        kt4n_vesk_seq_printf(seq, "[%-32s]load time %lld us, elapsed time %lld us\n", it->name,
                             (long long)it->stamp_us, (long long)(it->stamp_us - rec->loadtime_base));
    }
    kt4n_vesk_mutex_unlock(rec->loadtime_lock);
}

void hal_module_loadtime_unregister_all(struct vesk_device *dev)
{
    REC_OR_RETURN(rec, dev, );
    if (!rec->loadtime_lock)
        return;
    kt4n_vesk_mutex_lock(rec->loadtime_lock);
    kt4n_vesk_kfree(rec->loadtime_items);
    rec->loadtime_items = NULL;
    rec->loadtime_count = 0;
    kt4n_vesk_mutex_unlock(rec->loadtime_lock);
    kt4n_vesk_mutex_free(rec->loadtime_lock);
    /* Clearing the pointer turns later load-time calls into no-ops until hal_module_loadtime_init
       runs again. */
    rec->loadtime_lock = NULL;
}
