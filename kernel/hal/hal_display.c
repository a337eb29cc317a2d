/*
 * Display-output and board-option queries: a uniform front over the chip's
 * display hooks that finds the record, calls the hook and gives the default
 * when the record or the hook is missing. Port numbers reach the hooks as
 * their low byte.
 */
#include "hal_board.h"

/* fn is passed in because the callers hand over __func__, which then names the generated or
   handwritten function that uses the macro. The two macros differ only in log level. */
#define NO_REC_INFO(fn) kt4n_vesk_printk(VESK_KERN_INFO "pdev_rsrc is NULL in %s()\n", fn)
#define NO_REC_ERR(fn) kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc is NULL in %s()\n", fn)

/* A query without arguments: the hook's value, dflt when the record or the
 * hook is missing. */
#define HAL_QUERY(name, hook, dflt)                                 \
    int name(struct vesk_device *dev)                               \
    {                                                               \
        kt4n_hal_rec *rec = hal_rec(dev);                           \
        if (!rec) {                                                 \
            NO_REC_INFO(__func__);                                  \
            return dflt;                                            \
        }                                                           \
        return rec->chip.ops.hook ? rec->chip.ops.hook(rec) : dflt; \
    }

/* A query about port idx. */
#define HAL_PORT_QUERY(name, hook, dflt)                                          \
    int name(struct vesk_device *dev, uint32_t idx)                               \
    {                                                                             \
        kt4n_hal_rec *rec = hal_rec(dev);                                         \
        if (!rec) {                                                               \
            NO_REC_INFO(__func__);                                                \
            return dflt;                                                          \
        }                                                                         \
        return rec->chip.ops.hook ? rec->chip.ops.hook(rec, (uint8_t)idx) : dflt; \
    }

/* The override EDID of port idx, into buf. */
#define HAL_EDID_DATA(name, hook)                                                    \
    int name(struct vesk_device *dev, uint32_t idx, uint8_t *buf)                    \
    {                                                                                \
        kt4n_hal_rec *rec = hal_rec(dev);                                            \
        if (!rec) {                                                                  \
            NO_REC_INFO(__func__);                                                   \
            return -1;                                                               \
        }                                                                            \
        return rec->chip.ops.hook ? rec->chip.ops.hook(rec, (uint8_t)idx, buf) : -1; \
    }

/* A value written to out; a missing record is an error. */
#define HAL_OUT_QUERY(name, hook)                                      \
    int name(struct vesk_device *dev, void *out)                       \
    {                                                                  \
        kt4n_hal_rec *rec = hal_rec(dev);                              \
        if (!rec) {                                                    \
            NO_REC_ERR(__func__);                                      \
            return -1;                                                 \
        }                                                              \
        return rec->chip.ops.hook ? rec->chip.ops.hook(rec, out) : -1; \
    }

/* A display-controller setting of two words. */
#define HAL_VIDEO_SET(name, hook)                                      \
    int name(struct vesk_device *dev, uint32_t a, uint32_t b)          \
    {                                                                  \
        kt4n_hal_rec *rec = hal_rec(dev);                              \
        if (!rec) {                                                    \
            NO_REC_INFO(__func__);                                     \
            return 0;                                                  \
        }                                                              \
        return rec->chip.ops.hook ? rec->chip.ops.hook(rec, a, b) : 0; \
    }

/* The third argument is returned both for a missing record and for a missing hook, and only the
   missing record is logged. A caller that gets 0 from a count therefore cannot tell an absent hook
   from a board without such outputs; where the default is -1, it can be told apart from a hook's 0
   or positive answer. */
HAL_QUERY(kt4n_hal_get_hdmi_nums, get_hdmi_nums, 0)
HAL_QUERY(kt4n_hal_get_dp_nums, get_dp_nums, 0)
HAL_QUERY(kt4n_hal_get_vga_nums, get_vga_nums, 0)
HAL_QUERY(kt4n_hal_get_dvi_nums, get_dvi_nums, 0)
HAL_QUERY(kt4n_hal_get_lvds_nums, get_lvds_nums, 0)
HAL_QUERY(kt4n_hal_get_lvds_vga_misc_en, get_lvds_vga_misc_en, 0)
HAL_QUERY(kt4n_hal_get_dual_link, get_dual_link, 0)
HAL_QUERY(kt4n_hal_get_hdmi_dp_en_status, get_hdmi_dp_en_status, 0)
HAL_QUERY(kt4n_hal_get_dp2vga_chip_type, get_dp2vga_chip_type, 0)
HAL_QUERY(kt4n_hal_get_dp2vga_i2c_id, get_dp2vga_i2c_id, 0)
HAL_QUERY(kt4n_hal_get_dp2vga_i2c_addr, get_dp2vga_i2c_addr, 0)
HAL_QUERY(kt4n_hal_get_vga_reset_pin, get_vga_reset_pin, 0)
HAL_QUERY(kt4n_hal_get_vga_hard_reset, get_vga_hard_reset, 0)
HAL_QUERY(kt4n_hal_select_4k, custom_select_4k, -1)
HAL_QUERY(kt4n_hal_is_support_4k, is_support_4k, -1)
HAL_QUERY(kt4n_hal_get_dpu_match, get_dpu_match, -1)

HAL_PORT_QUERY(kt4n_hal_getflag_dp2vga, getflag_dp2vga, 0)
HAL_PORT_QUERY(kt4n_hal_getflag_hdmi2dvi, getflag_hdmi2dvi, 0)
HAL_PORT_QUERY(kt4n_hal_gettype_hdmi, custom_hdmi_type, -1)
HAL_PORT_QUERY(kt4n_hal_gettype_dp, custom_dp_type, -1)
HAL_PORT_QUERY(kt4n_hal_gettype_lvds_type, custom_lvds_type, -1)
HAL_PORT_QUERY(kt4n_hal_gettype_vga, custom_vga_type, -1)
HAL_PORT_QUERY(kt4n_hal_hdmi_edid_mode, custom_hdmi_edid_mode, -1)
HAL_PORT_QUERY(kt4n_hal_dp_edid_mode, custom_dp_edid_mode, -1)
HAL_PORT_QUERY(kt4n_hal_lvds_edid_mode, custom_lvds_edid_mode, -1)
HAL_PORT_QUERY(kt4n_hal_vga_edid_mode, custom_vga_edid_mode, -1)
HAL_PORT_QUERY(kt4n_hal_zoom_is_enable, custom_zoom_is_enable, -1)

HAL_EDID_DATA(kt4n_hal_hdmi_edid_data, custom_hdmi_edid_data)
HAL_EDID_DATA(kt4n_hal_dp_edid_data, custom_dp_edid_data)
HAL_EDID_DATA(kt4n_hal_lvds_edid_data, custom_lvds_edid_data)
HAL_EDID_DATA(kt4n_hal_vga_edid_data, custom_vga_edid_data)

HAL_OUT_QUERY(kt4n_hal_get_pcb_version, custom_get_pcb_version)
HAL_OUT_QUERY(kt4n_hal_get_output_en, get_output_en)

HAL_VIDEO_SET(kt4n_hal_pdp_video_set, pdp_video_set)
HAL_VIDEO_SET(kt4n_hal_subpdp_video_set, subpdp_video_set)
HAL_VIDEO_SET(kt4n_hal_pdp_video_set_noclock, pdp_video_set_noclock)

int kt4n_hal_get_odm_vendor(struct vesk_device *dev, void *out)
{
    /* Written out by hand because it differs from HAL_OUT_QUERY in one point: a missing record is
       logged at info level, not as an error. */
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        NO_REC_INFO(__func__);
        return -1;
    }
    return rec->chip.ops.custom_get_odm_vendor ? rec->chip.ops.custom_get_odm_vendor(rec, out) : -1;
}

/* Combines a port number with an output pointer, which none of the macros above covers. The hook
   sees only the low byte of idx, so 0x101 would reach it as port 1. On -1 from a missing record or
   hook, out has not been touched. */
int kt4n_hal_get_output_mode(struct vesk_device *dev, uint32_t idx, void *out)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        NO_REC_ERR(__func__);
        return -1;
    }
    return rec->chip.ops.get_output_mode ? rec->chip.ops.get_output_mode(rec, (uint8_t)idx, out) : -1;
}

/* arg goes to the hook at its full 32 bits, unlike the port number in kt4n_hal_get_output_mode. */
int kt4n_hal_get_backlight_mode(struct vesk_device *dev, uint32_t arg, void *out)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        NO_REC_ERR(__func__);
        return -1;
    }
    return rec->chip.ops.get_backlight_mode ? rec->chip.ops.get_backlight_mode(rec, arg, out) : -1;
}

/* Only a hook result of exactly 1 counts as disabled. Zero, a negative error code or another
   positive value gives false, as do a missing record and a missing hook. */
bool kt4n_hal_get_refclk_24m_disable(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        NO_REC_INFO(__func__);
        return false;
    }
    return rec->chip.ops.get_refclk_24m_disable && rec->chip.ops.get_refclk_24m_disable(rec) == 1;
}

/* A chip without this hook counts as success: 0 comes back without a log line. Otherwise the
   hook's own result is passed on, with mode handed through unchecked. */
int kt4n_hal_pdp_sys_reset(struct vesk_device *dev, uint32_t mode)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_INFO "pdp_sys_reset is NULL in %s()\n", __func__);
        return 0;
    }
    return rec->chip.ops.pdp_sys_reset ? rec->chip.ops.pdp_sys_reset(rec, mode) : 0;
}

/* This hook takes the device itself, not the record as the other hooks here do. The record is
   still looked up first, because the hook pointer lives in it. */
int hal_pdp_restore_default_cfg(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        NO_REC_INFO(__func__);
        return 0;
    }
    return rec->chip.ops.pdp_restore_default_cfg ? rec->chip.ops.pdp_restore_default_cfg(dev) : 0;
}

/* Nothing is reported back, so a caller cannot learn whether the PLL was set. A chip without the
   hook is skipped silently. */
void kt4n_hal_audio_set_pll(struct vesk_device *dev, uint32_t a, uint32_t b, uint32_t c)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        NO_REC_INFO(__func__);
        return;
    }
    if (rec->chip.ops.set_audio_pll)
        rec->chip.ops.set_audio_pll(rec, a, b, c);
}

/* Reads a field of the chip description instead of calling a hook. A missing record gives -1
   without a log line. */
int kt4n_hal_get_acpi_dpu_match(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? (int)rec->chip.acpi_dpu_match : -1;
}

/* The size comes straight from the chip description. 0 stands for a missing record as well as for
   a size of zero, and nothing is logged. */
uint64_t kt4n_hal_get_dpu_visible_vram_size(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.dpu_mem_size : 0;
}

/* Works like kt4n_hal_get_dpu_visible_vram_size, but on the part of the display memory kept in
   inv_dpu_mem_size. */
uint64_t kt4n_hal_get_dpu_invisible_vram_size(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.inv_dpu_mem_size : 0;
}

/* The display devices' platform-device slots and their bits in the mask. */
static const struct {
    /* slot indexes rec->platform_devs and bit is the position in the returned mask. The two part
       ways after the HDMI entries: slot 2 reports as bit 5 and slot 3 as bit 6, so one cannot be
       used for the other. */
    uint32_t slot, bit;
} display_slots[] = {
    {.slot = 0, .bit = 0}, /* HDMI 0 */
    {.slot = 1, .bit = 1}, /* HDMI 1 */
    {.slot = 2, .bit = 5}, /* DP 0 */
    {.slot = 3, .bit = 6}, /* VGA 0 */
};

/* Builds the mask from the platform devices that exist at the time of the call. With slots 0 and 2
   filled the result is 0x01 | 0x20 = 0x21; with all four it is 0x63. A missing record gives 0, the
   same as no registered device. */
uint32_t kt4n_hal_detect_registered_interface(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    uint32_t mask = 0;
    for (size_t i = 0; i < sizeof(display_slots) / sizeof(display_slots[0]); i++) {
        struct vesk_platform_device *p = rec->platform_devs[display_slots[i].slot];
        /* A slot may hold an error pointer as well as NULL, and an error pointer is not NULL, so
           both tests are needed before the device counts as registered. */
        if (p && !kt4n_vesk_is_err(p))
            mask |= 1u << display_slots[i].bit;
    }
    return mask;
}

/* Keeps the caller's pointer and does not copy the table, so the table must stay valid as long as
   the record can hand out entries from it. The count is written into the caller's own structure. A
   null table is ignored and leaves the earlier one in place; it does not unregister it. */
void kt4n_hal_set_interface(struct vesk_device *dev, struct kt4n_hal_display_interface *table, int32_t count)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !table)
        return;
    rec->display_interface = table;
    table->count = count;
}

/* Returns a pointer into the table given to kt4n_hal_set_interface, not a copy. NULL means no
   record, no table, no entries or an index outside the table. */
void *kt4n_hal_get_display_interface_info(struct vesk_device *dev, int32_t index)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->display_interface)
        return NULL;
    struct kt4n_hal_display_interface *t = rec->display_interface;
    /* index is signed, so negative values are refused before the pointer arithmetic. A zero or
       negative count refuses each remaining index as well. */
    if (index < 0 || index >= t->count || !t->entries)
        return NULL;
    /* Entries are 16 bytes apart, so index 3 starts at byte 48. This stride must match the layout
       of the table's entries. */
    return (uint8_t *)t->entries + 16 * (size_t)index;
}
