/* jx5 display routing and board information: three display controllers
 * over four outputs, the default board tables, the item hooks that differ
 * from jx5w (and jx6q, whose look-ups both share), and the memory size. */
#include "jx5w_soc.h"

/* Routes the jx5 display outputs to their controllers and answers questions about the board.
   Routing changes two system registers together under the record's lock, from a table that gives
   each output its code and bit position. The board questions are answered from hardware
   information keys, with the default items registered by jx5_soc_chip_hwinfo_init.
   jx5_fill_board_hooks ties it together by installing the jx5w hooks and then replacing those that
   differ. */
#define SYS_DISP_ROUTE 15
#define SYS_DISP_SEL 46
#define SYS_DPU_RESET_ALL 48
#define JX5_CONTROLLERS 3
#define BMC_MEM_VALID 28
#define OLD_BMC_MEM_WORD 16
/* Crossing this limit causes a warning; the size is still returned unchanged. */
#define MEMSIZE_LIMIT_GB 128

/* code is the two-bit value a controller's route field takes to select this output. sel_shift is
   where the output's own two-bit field starts in the select register, and that field holds the
   controller number. */
struct jx5_output {
    uint32_t module, code, sel_shift;
};
static const struct jx5_output jx5_outputs[] = {
    {KT4N_HAL_MOD_HDMI, 0, 0},
    {KT4N_HAL_MOD_DP, 2, 4},
    {KT4N_HAL_MOD_HDMI1, 1, 2},
    {KT4N_HAL_MOD_LVDS, 3, 6},
};

/* The controller is checked with the output, before any register access. */
int jx5_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t c, uint32_t out)
{
    const struct jx5_output *o = NULL;
    for (size_t i = 0; i < sizeof(jx5_outputs) / sizeof(jx5_outputs[0]); i++)
        if (jx5_outputs[i].module == out)
            o = &jx5_outputs[i];
    if (!o)
        return -1;
    /* An unknown output gives -1 and a controller out of range gives -VESK_ENODEV, so the two can
       be told apart. */
    if (c >= JX5_CONTROLLERS)
        return -VESK_ENODEV;
    /* Held over both reads and both writes, so that two callers under this lock cannot overwrite
       each other's fields. */
    kt4n_vesk_spin_lock(rec->lock);
    uint32_t route = jx5w_sys(rec, SYS_DISP_ROUTE), sel = jx5w_sys(rec, SYS_DISP_SEL);
    /* For DP (shift 4) on controller 1, bits 4 and 5 become 01, which adds 0x10. */
    sel = (sel & ~(3u << o->sel_shift)) | c << o->sel_shift;
    int ret = kt4n_hal_reg_write32(rec->dev, KT4N_HAL_MOD_SYS, SYS_DISP_SEL, sel);
    /* The route is changed only after the select write succeeded; otherwise both registers keep
       their old values and the error is returned. */
    if (ret >= 0) {
        /* The route fields start at bit 8, two bits per controller. Controller 1 has shift 10, so
           DP's code 2 is written as 0x800. */
        uint32_t shift = 8 + 2 * c;
        jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_ROUTE, (route & ~(3u << shift)) | o->code << shift);
    }
    kt4n_vesk_spin_unlock(rec->lock);
    return ret;
}

static int jx5_soc_pdp_restore_default_cfg(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    /* 0x3f01 sets bits 8 to 13, which puts code 3, the LVDS one, in all three route fields, and
       keeps bit 0 on, the enable bit that hardware start tests. */
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_ROUTE, 0x3f01);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DISP_SEL, 0);
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_DPU_RESET_ALL, 0);
    return 0;
}

/* ---- board information ---- */

#define CU(name, ty, def)                                                                                         \
    {                                                                                                             \
        .key_name = #name, .key_num = HWINFO_CU_##name - HWINFO_CUSTOM_KEY_BASE, .type = ty, .default_value = def \
    }
/* clang-format off */
static struct kt4n_hal_hwinfo_item jx5_custom_item[] = {
    CU(PWR_CTRL_MODE, 1, 240), CU(NORMAL_MODE_FREQ, 2, 1300), CU(POWERSAVE_MODE_FREQ, 2, 600),
    CU(PERFORMANCE_MODE_FREQ, 2, 1400), CU(DYN_MODE_MODE_FREQ, 2, 1300), CU(POWERSAVE_MODE_VDD_CORE_VOL, 2, 650),
    CU(POWERSAVE_MODE_DATABUS_FREQ, 2, 500), CU(POWERSAVE_MODE_DDR_SPEED, 2, 1866),
    CU(POWERSAVE_MODE_PCIE_SPEED, 1, 1), CU(DYN_TEMP_START_TRIP, 1, 65), CU(DYN_TEMP_STEP, 1, 5),
    CU(DYN_FREQ_MAX, 2, 1400), CU(DYN_FREQ_STEP, 1, 25), CU(DYN_FREQ_MIN, 2, 600), CU(OVER_TEMP_ENABLE, 1, 0),
    CU(OVER_TEMP_CHIP, 1, 100), CU(OVER_TEMP_BOARD, 1, 100), CU(LIMIT_FREQ_ENABLE, 1, 0),
    CU(LIMIT_TEMP_CHIP, 1, 80), CU(LIMIT_TEMP_BOARD, 1, 80), CU(LIMIT_FREQ_THD, 2, 800),
};
/* clang-format on */
#undef CU

/* Supplies the custom items alone; the fields not named here are zero. */
static const struct kt4n_hal_hwinfo_tab jx5_hwinfo_tab = {
    .custom_items = jx5_custom_item,
    .custom_count = sizeof(jx5_custom_item) / sizeof(jx5_custom_item[0]),
};

static int jx5_soc_chip_hwinfo_init(kt4n_hal_rec *rec) { return hwinfo_register(rec, &jx5_hwinfo_tab); }
static void jx5_soc_chip_hwinfo_deinit(kt4n_hal_rec *rec) { hwinfo_unregister(rec); }

/* Passes the key's value on unchanged, so 0xffffffff comes out as -1. */
static int jx5_soc_is_support_4k(kt4n_hal_rec *rec) { return (int)hwinfo_get_val(rec, HWINFO_KEY_HW_4K_EN); }

static int flag(kt4n_hal_rec *rec, uint32_t key, uint8_t idx)
{
    uint32_t v = hwinfo_get_val(rec, key);
    /* Gives -1 if the key cannot be read, otherwise 0 or the bit itself rather than 1: index 3
       yields 8. The index is taken modulo 32 to keep the shift defined. */
    return v == 0xffffffffu ? -1 : (int)(v & (1u << (idx & 31)));
}
static int jx5_soc_getflag_dp2vga(kt4n_hal_rec *rec, uint8_t idx)
{
    return flag(rec, HWINFO_KEY_HW_DISPLAY_DP2VGA_EN, idx);
}
static int jx5_soc_getflag_hdmi2dvi(kt4n_hal_rec *rec, uint8_t idx)
{
    return flag(rec, HWINFO_KEY_HW_DISPLAY_HDMI2DVI_EN, idx);
}

static int jx5_soc_get_dp2vga_chip_type(kt4n_hal_rec *rec)
{
    static const struct {
        uint32_t type;
        char name[32];
    } bridges[] = {{1, "CH7517"}, {2, "CM3166E"}, {3, "CS5212"}, {4, "RT2166"}};
    const uint8_t *s = hwinfo_get_str(rec, HWINFO_KEY_HW_DP2VGA_CHIP);
    if (!s)
        return -1;
    for (size_t i = 0; i < sizeof(bridges) / sizeof(bridges[0]); i++) {
        size_t n = kt4n_vesk_strlen(bridges[i].name);
        /* A prefix match, so a suffix after the chip name does not matter. The length is compared
           first, which keeps memcmp inside a shorter string. */
        if (kt4n_vesk_strlen((const char *)s) >= n && !kt4n_vesk_memcmp(s, bridges[i].name, n))
            return (int)bridges[i].type;
    }
    return -1;
}

/* Hands the caller's word back: jx5 has no driver report of its own. */
static int jx5_soc_get_driver_info(kt4n_hal_rec *rec, char *buf, uint64_t *pos, uint8_t flag_unused)
{
    (void)rec;
    (void)buf;
    (void)flag_unused;
    /* Returns the low 32 bits of *pos, or 0 without a pointer, and writes nothing to the buffer. */
    return pos ? (int)(uint32_t)*pos : 0;
}

/* Assumes the BAR spans the whole memory and rounds down to GiB: 0x100000000 gives 4, less than 1
   GiB gives 0. */
static int memsize_fallback(kt4n_hal_rec *rec)
{
    JX5W_WARN(rec, "use DDR bar length:%lldGB", (long long)(rec->vram_bar_len >> 30));
    return (int)(rec->vram_bar_len >> 30);
}

int jx5_soc_get_memsize(kt4n_hal_rec *rec)
{
    if (hwinfo_is_old_version(rec)) {
        /* Bits 8 to 11 being zero means the old controller's memory word cannot be used, so the
           BAR length stands in. */
        if (!((jx5w_rd(rec, KT4N_HAL_MOD_BMC, BMC_MEM_VALID) >> 8) & 0xf)) {
            JX5W_WARN(rec, "mcu is invalid!");
            return memsize_fallback(rec);
        }
        uint32_t w = jx5w_rd(rec, KT4N_HAL_MOD_OLD_BMC, OLD_BMC_MEM_WORD);
        /* The word holds the GB per unit in bits 4 to 7 and the number of units in bits 0 to 3:
           0x28 is 2 GB times 8, so 16. */
        int g = (int)(w >> 4 & 0xf), u = (int)(w & 0xf);
        JX5W_WARN(rec, "memunit_gb:%d memunit_nums:%d", g, u);
        if (g * u > MEMSIZE_LIMIT_GB)
            JX5W_WARN(rec, "memory size %dGB exceeds limited %dGB", g * u, MEMSIZE_LIMIT_GB);
        return g * u;
    }
    uint32_t size = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB);
    uint32_t count = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS);
    /* One unreadable factor is enough to discard both, since the product would be meaningless. */
    if (size == 0xffffffffu || count == 0xffffffffu) {
        JX5W_ERR(rec, "parase mem_size_gb memunit failed size: %#x nums:%#x\n", size, count);
        return memsize_fallback(rec);
    }
    return (int)(size * count);
}

void jx5_fill_board_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    /* Has to come first: run after the assignments below, it could put jx5w functions back in
       place of the jx5 ones. */
    jx5w_fill_board_hooks(rec);
    ops->get_memsize = jx5_soc_get_memsize;
    ops->is_support_4k = jx5_soc_is_support_4k;
    ops->getflag_dp2vga = jx5_soc_getflag_dp2vga;
    ops->getflag_hdmi2dvi = jx5_soc_getflag_hdmi2dvi;
    ops->get_dp2vga_chip_type = jx5_soc_get_dp2vga_chip_type;
    ops->get_driver_info = jx5_soc_get_driver_info;
    ops->chip_hwinfo_init = jx5_soc_chip_hwinfo_init;
    ops->chip_hwinfo_deinit = jx5_soc_chip_hwinfo_deinit;
    ops->pdp_video_set = jx5_soc_pdp_video_set;
    ops->pdp_sys_reset = jx5w_soc_pdp_sys_reset;
    ops->pdp_restore_default_cfg = jx5_soc_pdp_restore_default_cfg;
}
