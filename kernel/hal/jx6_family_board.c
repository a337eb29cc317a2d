/* Board information of the jx6 and jx6q: the display and option queries
 * (one board item each), memory size, chip and board temperatures, the
 * chips' default board tables, and the jx6q's AXI and DDR monitors, whose
 * windows and waits are bounded here. */
#include "jx6_family.h"

/* ---- default board tables ---------------------------------------------------------- */

#define CU(name, ty, def)                                                                                         \
    {                                                                                                             \
        .key_name = #name, .key_num = HWINFO_CU_##name - HWINFO_CUSTOM_KEY_BASE, .type = ty, .default_value = def \
    }
/* clang-format off */
static struct kt4n_hal_hwinfo_item jx6q_custom_item[] = {
    CU(PWR_CTRL_MODE, 1, 243), CU(NORMAL_MODE_FREQ, 2, 1000), CU(POWERSAVE_MODE_FREQ, 2, 300),
    CU(PERFORMANCE_MODE_FREQ, 2, 1100), CU(DYN_MODE_MODE_FREQ, 2, 1000), CU(POWERSAVE_MODE_VDD_CORE_VOL, 2, 650),
    CU(POWERSAVE_MODE_DATABUS_FREQ, 2, 200), CU(POWERSAVE_MODE_DDR_SPEED, 2, 1866),
    CU(POWERSAVE_MODE_PCIE_SPEED, 1, 1), CU(DYN_TEMP_START_TRIP, 1, 65), CU(DYN_TEMP_STEP, 1, 5),
    CU(DYN_FREQ_MAX, 2, 1100), CU(DYN_FREQ_STEP, 1, 25), CU(DYN_FREQ_MIN, 2, 300), CU(OVER_TEMP_ENABLE, 1, 0),
    CU(OVER_TEMP_CHIP, 1, 100), CU(OVER_TEMP_BOARD, 1, 100), CU(LIMIT_FREQ_ENABLE, 1, 0),
    CU(LIMIT_TEMP_CHIP, 1, 80), CU(LIMIT_TEMP_BOARD, 1, 80), CU(LIMIT_FREQ_THD, 2, 500),
};
/* The jx6 table is a separate, shorter set: five keys, with a power-save frequency of 200 where
   the jx6q has 300. key_num is stored relative to HWINFO_CUSTOM_KEY_BASE, so a key given to CU
   must be a custom one. */
static struct kt4n_hal_hwinfo_item jx6_custom_item[] = {
    CU(NORMAL_MODE_FREQ, 2, 1000), CU(POWERSAVE_MODE_FREQ, 2, 200), CU(PERFORMANCE_MODE_FREQ, 2, 1100),
    CU(DYN_MODE_MODE_FREQ, 2, 1000), CU(POWERSAVE_MODE_VDD_CORE_VOL, 2, 650),
};
/* clang-format on */
#undef CU

/* The count comes from the array itself, so a row added to the item table needs no second change
   here. */
static const struct kt4n_hal_hwinfo_tab jx6q_hwinfo_tab = {
    .custom_items = jx6q_custom_item,
    .custom_count = sizeof(jx6q_custom_item) / sizeof(jx6q_custom_item[0]),
};
static const struct kt4n_hal_hwinfo_tab jx6_hwinfo_tab = {
    .custom_items = jx6_custom_item,
    .custom_count = sizeof(jx6_custom_item) / sizeof(jx6_custom_item[0]),
};

/* Registers the default table of the chip in use. On the jx6 the result is dropped and 0 returned,
   so only other chips report a failed registration to the caller. */
static int jx6_soc_chip_hwinfo_init(kt4n_hal_rec *rec)
{
    int ret = hwinfo_register(rec, rec->chip_type == KT4N_CHIP_JX6 ? &jx6_hwinfo_tab : &jx6q_hwinfo_tab);
    return rec->chip_type == KT4N_CHIP_JX6 ? 0 : ret;
}

static void jx6_soc_chip_hwinfo_deinit(kt4n_hal_rec *rec) { hwinfo_unregister(rec); }

/* ---- plain look-ups ---------------------------------------------------------------- */

#define LOOKUP(fn, key) \
    static int fn(kt4n_hal_rec *rec) { return (int)hwinfo_get_val(rec, key); }
/* For hooks whose signature carries an output index although the board data has a single item:
   every index gets the same value. */
#define LOOKUP_IDX(fn, key)                       \
    static int fn(kt4n_hal_rec *rec, uint8_t idx) \
    {                                             \
        (void)idx;                                \
        return (int)hwinfo_get_val(rec, key);     \
    }
/* The cast to int turns 0xffffffff, which the code below treats as "no value", into -1. */
LOOKUP(get_hdmi_nums, HWINFO_KEY_HW_DISPLAY_HDMI_NUMS)
LOOKUP(get_dp_nums, HWINFO_KEY_HW_DISPLAY_DP_NUMS)
LOOKUP(get_vga_nums, HWINFO_KEY_HW_DISPLAY_VGA_NUMS)
LOOKUP(get_dvi_nums, HWINFO_KEY_HW_DISPLAY_DVI_NUMS)
LOOKUP(get_lvds_nums, HWINFO_KEY_HW_DISPLAY_LVDS_NUMS)
LOOKUP(get_hdmi_dp_en_status, HWINFO_KEY_HW_HDMI_DP_EN)
LOOKUP(get_lvds_vga_misc_en, HWINFO_KEY_HW_LVDS_VGA_MISC_EN)
LOOKUP(is_support_4k, HWINFO_KEY_HW_4K_EN)
LOOKUP(get_dual_link, HWINFO_KEY_HW_DUAL_LINK)
LOOKUP(get_dp2vga_i2c_id, HWINFO_KEY_HW_DP2VGA_I2C_ID)
LOOKUP(get_dp2vga_i2c_addr, HWINFO_KEY_HW_DP2VGA_I2C_ADDR)
LOOKUP(get_vga_reset_pin, HWINFO_KEY_HW_VGA_RESET_PIN)
LOOKUP(get_vga_hard_reset, HWINFO_KEY_HW_VGA_HARD_RESET)
LOOKUP(custom_select_4k, HWINFO_CU_HW_4K_ENABLE)
LOOKUP_IDX(custom_dp_type, HWINFO_CU_DP_TYPE)
LOOKUP_IDX(custom_lvds_type, HWINFO_CU_LVDS_TYPE)
LOOKUP_IDX(custom_dp_edid_mode, HWINFO_CU_DP_EDID_MODE)
LOOKUP_IDX(custom_lvds_edid_mode, HWINFO_CU_LVDS_EDID_MODE)

static int custom_hdmi_type(kt4n_hal_rec *rec, uint8_t idx)
{
    /* Index 0 is the first port; every other index reads the item of the second. */
    return (int)hwinfo_get_val(rec, idx ? HWINFO_CU_HDMI1_TYPE : HWINFO_CU_HDMI0_TYPE);
}

static int custom_hdmi_edid_mode(kt4n_hal_rec *rec, uint8_t idx)
{
    return (int)hwinfo_get_val(rec, idx ? HWINFO_CU_HDMI1_EDID_MODE : HWINFO_CU_HDMI0_EDID_MODE);
}

/* 256 bytes of EDID from two raw items of 128 bytes. */
static int edid_data(kt4n_hal_rec *rec, uint32_t first, uint32_t second, uint8_t *out)
{
    /* Both halves are looked up and checked before the first copy, so on -1 the caller's buffer is
       unchanged. On success out must have room for all 256 bytes. */
    struct kt4n_hal_hwinfo_item a, b;
    if (hwinfo_get_item(rec, first, &a) || hwinfo_get_item(rec, second, &b) || !a.buffer || !b.buffer ||
        a.value_len < 128 || b.value_len < 128)
        return -1;
    kt4n_vesk_memcpy(out, a.buffer, 128);
    kt4n_vesk_memcpy(out + 128, b.buffer, 128);
    return 0;
}

static int custom_hdmi_edid_data(kt4n_hal_rec *rec, uint8_t idx, uint8_t *out)
{
    /* Indexes 2 to 127 are refused here, before any look-up. */
    if ((int8_t)idx >= 2)
        return -1;
    return idx == 1 ? edid_data(rec, HWINFO_CU_HDMI1_EDID1, HWINFO_CU_HDMI1_EDID2, out)
                    : edid_data(rec, HWINFO_CU_HDMI0_EDID1, HWINFO_CU_HDMI0_EDID2, out);
}

static int custom_dp_edid_data(kt4n_hal_rec *rec, uint8_t idx, uint8_t *out)
{
    /* There is one pair of DP EDID items, so indexes 0 and 1 both get the same 256 bytes. */
    return (int8_t)idx >= 2 ? -1 : edid_data(rec, HWINFO_CU_DP_EDID1, HWINFO_CU_DP_EDID2, out);
}

static int custom_lvds_edid_data(kt4n_hal_rec *rec, uint8_t idx, uint8_t *out)
{
    return (int8_t)idx >= 2 ? -1 : edid_data(rec, HWINFO_CU_LVDS_EDID1, HWINFO_CU_LVDS_EDID2, out);
}

/* Maps the chip name in the board data to a small type number: 1 or 2 for the two known names, -1
   when the string is absent or matches neither. */
static int get_dp2vga_chip_type(kt4n_hal_rec *rec)
{
    static const struct {
        const char *name;
        int type;
    } chips[] = {{"CH7517", 1}, {"CM3166E", 2}};
    const uint8_t *s = hwinfo_get_str(rec, HWINFO_KEY_HW_DP2VGA_CHIP);
    if (!s)
        return -1;
    for (size_t i = 0; i < sizeof(chips) / sizeof(chips[0]); i++) {
        size_t n = kt4n_vesk_strlen(chips[i].name);
        /* A prefix match: "CH7517" followed by further characters still gives type 1. The length
           is tested first so that the compare does not run past the end of a shorter string. */
        if (kt4n_vesk_strlen((const char *)s) >= n && !kt4n_vesk_memcmp(s, chips[i].name, n))
            return chips[i].type;
    }
    return -1;
}

#define JX6Q_BMC_MEM_WORD 28
#define JX6Q_BMC_BOARD_TEMP 38
#define JX6_BMC_CHIP_TEMP 39
/* The two OLD registers are read through the old_bmc window of the jx6 and the other registers of
   this list through bmc; an index is meaningful only together with its window. */
#define JX6_OLD_MEM_WORD 16
#define JX6_OLD_REGULATOR 41
#define JX6_BMC_REGULATOR 47
#define JX6_BMC_CLK_E 48
#define JX6_BMC_CLK_C 49

/* Reads one register of any module, not only of the BMC; the monitors below use it too. The read
   status is dropped and v starts at 0, so a caller cannot tell a failed read that stores nothing
   from a register holding 0. */
static uint32_t bmc(kt4n_hal_rec *rec, uint32_t module, uint32_t reg)
{
    uint32_t v = 0;
    jx6_rd(rec, module, reg, &v);
    return v;
}

static bool check_mcu_valid(kt4n_hal_rec *rec)
{
    /* With old board data, bits 8-11 of the memory word must be non-zero for the firmware's data
       to count as present. */
    if (hwinfo_is_old_version(rec))
        return (bmc(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_MEM_WORD) >> 8) & 0xf;
    return hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB) != 0;
}

/* With old board data the MCU firmware keeps the flags in word 23 of its
 * window: the jx6 map names the window old_bmc, the jx6q map (which has no
 * old_bmc) reaches the same word through bmc, at the same base. */
#define BMC_DISPLAY_FLAGS 23
#define BMC_FLAG_HDMI2DVI (1u << 0)
#define BMC_FLAG_DP2VGA (1u << 1)

/* Returns -1 when the setting is unknown, 0 when it is off, and otherwise the bit in its own
   position, not 1. Callers therefore have to tell negative, zero and positive apart instead of
   comparing with 1. */
static int display_flag(kt4n_hal_rec *rec, uint32_t key, uint32_t old_flag, uint8_t idx)
{
    if (hwinfo_is_old_version(rec)) {
        /* Checked before the flag word is read, so that missing firmware data gives -1 and not
           "off". */
        if (!check_mcu_valid(rec))
            return -1;
        uint32_t module = rec->chip_type == KT4N_CHIP_JX6 ? KT4N_HAL_MOD_OLD_BMC : KT4N_HAL_MOD_BMC;
        /* Old board data has one flag for the whole board, so idx plays no part: DP2VGA gives 2 or
           0, HDMI2DVI gives 1 or 0. */
        return (int)(bmc(rec, module, BMC_DISPLAY_FLAGS) & old_flag);
    }
    /* Newer board data has one bit per output. With a value of 0x6, index 1 gives 2, index 2 gives
       4 and index 0 gives 0. */
    uint32_t v = hwinfo_get_val(rec, key);
    return v == 0xffffffffu ? -1 : (int)(v & (1u << (idx & 31)));
}

static int getflag_dp2vga(kt4n_hal_rec *rec, uint8_t idx)
{
    return display_flag(rec, HWINFO_KEY_HW_DISPLAY_DP2VGA_EN, BMC_FLAG_DP2VGA, idx);
}
static int getflag_hdmi2dvi(kt4n_hal_rec *rec, uint8_t idx)
{
    return display_flag(rec, HWINFO_KEY_HW_DISPLAY_HDMI2DVI_EN, BMC_FLAG_HDMI2DVI, idx);
}

static int get_output_en(kt4n_hal_rec *rec, void *out)
{
    /* Only the low 16 bits, one per output, are stored, so out must point to at least two bytes.
       It is left untouched when the item is absent. */
    uint32_t v = hwinfo_get_val(rec, HWINFO_KEY_HW_DISPLAY_OUTPUT_EN);
    if (v == 0xffffffffu)
        return -1;
    *(uint16_t *)out = (uint16_t)v;
    return 0;
}

/* Fetches one output's byte from a 16-byte board item, and gives 0 for an output whose bit in the
   output-enable mask is clear. On -1 nothing is stored. */
static int output_byte(kt4n_hal_rec *rec, uint32_t key, uint32_t idx, uint8_t *out)
{
    struct kt4n_hal_hwinfo_item it;
    uint32_t mask = hwinfo_get_val(rec, HWINFO_KEY_HW_DISPLAY_OUTPUT_EN);
    /* The limit of 15 protects both the shift and the buffer index below. The bytes are stored in
       reverse: output 0 is in byte 15, and output 3 in byte 12 with its enable bit at position 3. */
    if (hwinfo_get_item(rec, key, &it) || !it.buffer || it.value_len < 16 || mask == 0xffffffffu || idx > 15)
        return -1;
    *out = mask & (1u << idx) ? it.buffer[15 - idx] : 0;
    return 0;
}

static int get_output_mode(kt4n_hal_rec *rec, uint8_t idx, void *out)
{
    return output_byte(rec, HWINFO_KEY_HW_DISPLAY_OUTPUT_MODE, idx, out);
}

static int get_backlight_mode(kt4n_hal_rec *rec, uint32_t idx, void *out)
{
    return output_byte(rec, HWINFO_KEY_HW_BACKLIGHT_MODE, idx, out);
}

static int custom_zoom_is_enable(kt4n_hal_rec *rec, uint8_t idx)
{
    /* The item is a bit mask over eight displays. With a value of 5, display 2 gives 1 and display
       1 gives 0. An absent item reads as a negative number and ends in the -1 below. */
    int32_t v = (int32_t)hwinfo_get_val(rec, HWINFO_CU_ZOOM_MODE);
    if (v >= 0 && (int8_t)idx < 8 && (int8_t)idx >= 0)
        return (v >> idx) & 1;
    /* Only the jx6 logs this; the other chips return -1 silently. */
    if (rec->chip_type == KT4N_CHIP_JX6)
        JX6_NOTICE(rec, "ZOOM_MODE:%d or dis_indnx:%d invalid, the graphics card maybe no burning custom.bin\n", (int)v,
                   (int)idx);
    return -1;
}

/* The memory size in GB. It comes from the MCU's memory word with old board data and from two
   board items otherwise; the length of the VRAM BAR stands in where those give no usable answer. */
int jx6q_soc_get_memsize(kt4n_hal_rec *rec)
{
    if (hwinfo_is_old_version(rec)) {
        bool jx6 = rec->chip_type == KT4N_CHIP_JX6;
        uint32_t w =
            jx6 ? bmc(rec, KT4N_HAL_MOD_OLD_BMC, JX6_OLD_MEM_WORD) : bmc(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_MEM_WORD);
        /* The size is the product of the two low nibbles: 0x42 gives 2 * 4 = 8 GB. */
        uint32_t n = (w & 0xf) * ((w >> 4) & 0xf);
        /* On the jx6 only 4, 8 and 16 GB are accepted and anything else falls back to the BAR
           length. The other chips return the product as it is, even 0. */
        if (!jx6 || n == 4 || n == 8 || n == 16)
            return (int)n;
        return (int)(rec->vram_bar_len >> 30);
    }
    uint32_t size = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB);
    uint32_t count = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS);
    /* Both items must be present. A missing one reads as 0xffffffff and would otherwise go into
       the product. */
    if (size != 0xffffffffu && count != 0xffffffffu)
        return (int)(count * size);
    JX6_ERR(rec, "parase mem_size_gb memunit failed size: %#x nums:%#x\n", size, count);
    return (int)(rec->vram_bar_len >> 30);
}

/* Goes through the hook, so it reports the size of whichever implementation is installed. It
   returns 0, with nothing written to buf, when the device has no record or the hook is not set. */
static int sys_dev_gpu_info_show(struct vesk_device *dev, char *buf)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    if (!rec->chip.ops.get_memsize) {
        JX6_ERR(rec, "%s chip.get_memsize is NULL \n", __func__);
        return 0;
    }
    /* The size is widened to 64 bits before the shift from GB to bytes: 8 GB prints as
       0x200000000, which would not fit in 32 bits. */
    return kt4n_vesk_scnprintf(buf, 128, "VRAM total size:0x%llx\n",
                               (unsigned long long)rec->chip.ops.get_memsize(rec) << 30);
}

/* Up to five readings of a temperature register: a plausible value at
 * once, an implausible one clamped and read again. */
static int read_temperature(kt4n_hal_rec *rec, uint32_t reg, const char *which)
{
    bool jx6 = rec->chip_type == KT4N_CHIP_JX6;
    /* t starts at the upper limit. If all five jx6q readings are 0xffffffff, the value passed on
       is therefore the upper limit, not 0 or a low temperature. */
    int max = (int)rec->temp_valid_max, min = rec->temp_valid_min, t = max;
    uint32_t raw = 0;
    for (int n = 5; n > 0; n--) {
        raw = bmc(rec, KT4N_HAL_MOD_BMC, reg);
        /* An all-ones word means that the register did not answer. It has to be caught before the
           decoding, where its byte 0xff would pass for -1 degree. The jx6 skips this test and
           judges the decoded value alone. */
        if (!jx6 && raw == 0xffffffffu) {
            JX6_NOTICE(rec, "hw register is invalid and need retry[%d]\n", n);
            t = max;
            continue;
        }
        /* The temperature is the signed byte in bits 8-15: 0x2d00 is 45 and 0xf600 is -10. */
        t = (int8_t)(raw >> 8);
        /* The jx6 refuses a reading equal to a limit, while the other chips accept it. Clamped
           values equal a limit, which is how the messages below tell "high" from "low". */
        if (jx6 ? (t > min && t < max) : (t >= min && t <= max))
            return hal_with_test_temp(rec, t);
        t = t > max ? max : (t < min ? min : t);
    }
    if (jx6)
        JX6_NOTICE(rec, "[notice]: the gpu temp maybe is invalid[over %s], need check temp2[0x%x]!!!\n",
                   t == max ? "high" : "low", raw);
    else
        JX6_NOTICE(rec, "[notice]: the gpu temp maybe is invalid[over %s], need check chip_temp[0x%x] %s[0x%x]!!!\n",
                   t == max ? "high" : "low", (unsigned)t, which, raw);
    /* After five failed attempts the last clamped value is still returned. Callers get no error,
       only the notice in the log. */
    return hal_with_test_temp(rec, t);
}

int jx6q_soc_get_chip_temperature(kt4n_hal_rec *rec) { return read_temperature(rec, JX6_BMC_CHIP_TEMP, "temp2"); }
int jx6q_soc_get_board_temperature(kt4n_hal_rec *rec) { return read_temperature(rec, JX6Q_BMC_BOARD_TEMP, "temp1"); }

/* ---- jx6 extras ---------------------------------------------------------------------- */

static int jx6_soc_get_support_regulator(kt4n_hal_rec *rec)
{
    uint32_t v = hwinfo_is_old_version(rec) ? bmc(rec, KT4N_HAL_MOD_OLD_BMC, JX6_OLD_REGULATOR)
                                            : bmc(rec, KT4N_HAL_MOD_BMC, JX6_BMC_REGULATOR);
    /* The field is bits 12-15, in the same place in both registers. */
    return (int)((v >> 12) & 0xf);
}

/* Appends four clock lines at *pos and moves *pos on. Each line is limited to 64 bytes with its
   terminator, so 256 free bytes are enough. The return value is the new position, not the length
   added; with report 0 nothing is written. */
static int jx6_soc_get_driver_info(kt4n_hal_rec *rec, char *buf, uint64_t *pos, uint8_t report)
{
    if (report) {
        /* Each word holds two clocks in its two low bytes, in units of 10 MHz: a byte of 0x64
           prints as 1000M. */
        uint32_t e = bmc(rec, KT4N_HAL_MOD_BMC, JX6_BMC_CLK_E), c = bmc(rec, KT4N_HAL_MOD_BMC, JX6_BMC_CLK_C);
        *pos += (uint64_t)kt4n_vesk_scnprintf(buf + *pos, 64, "APU_DPU CLK : %dM\n", (int8_t)e * 10);
        *pos += (uint64_t)kt4n_vesk_scnprintf(buf + *pos, 64, "DATABUS CLK : %dM\n", (int8_t)(e >> 8) * 10);
        *pos += (uint64_t)kt4n_vesk_scnprintf(buf + *pos, 64, "CPU CLK     : %dM\n", (int8_t)(c >> 8) * 10);
        *pos += (uint64_t)kt4n_vesk_scnprintf(buf + *pos, 64, "VPU CLK     : %dM\n", (int8_t)c * 10);
    }
    return (int)*pos;
}

/* ---- AXI and DDR monitors (jx6q) ------------------------------------------------------ */

/* The monitored units: display units 0 and 1, VPU cores 4 and 5. */
struct axi_monitor {
    uint32_t module, control;
    /* Bit masks within the control register. m1, m3 and m4 are pulsed to clear the counters; ml is
       held set during a latency measurement. */
    uint32_t m1, m2, m3, m4, ml;
    /* The registers of the byte counters: c1 and c2 hold one part of each channel's count, and s
       holds the remaining bits of both. */
    uint32_t c1, c2, s;
    uint32_t lat[2][4]; /* MAX, MIN, AVG, CURRENT of channels 1 and 2 */
    const char *names[2];
};

/* clang-format off */
static const struct axi_monitor jx6q_gpu_axi_control_array[4] = {
    {14, 603, 0x20002, 0x10001, 0x40004, 0x100010, 0x80008, 614, 616, 615,
     {{606, 607, 608, 609}, {610, 611, 612, 613}}, {"AXI0_R", "AXI1_R"}},
    {15, 603, 0x20002, 0x10001, 0x40004, 0x100010, 0x80008, 614, 616, 615,
     {{606, 607, 608, 609}, {610, 611, 612, 613}}, {"AXI0_R", "AXI1_R"}},
    {31, 442, 0x700, 0x7, 0x70, 0x700000, 0x70000, 447, 446, 445,
     {{455, 453, 451, 449}, {454, 452, 450, 448}}, {"AXI_R", "AXI_W"}},
    {32, 442, 0x700, 0x7, 0x70, 0x700000, 0x70000, 447, 446, 445,
     {{455, 453, 451, 449}, {454, 452, 450, 448}}, {"AXI_R", "AXI_W"}},
};
/* clang-format on */

#define PDP_UPDATE_STROBE 505
/* A display unit has two window registers, which are given the same value; a VPU core has just the
   one below. */
#define PDP_WINDOW0 604
#define PDP_WINDOW1 605
#define VPU_WINDOW 444
/* The limit counts from the start of buf, not from the position at which a report begins, so text
   already in the buffer uses up part of it. */
#define REPORT_LIMIT 4096u

/* Appends to the report at buf + *pos; a report never grows past one page. */
#define report(buf, pos, ...)                                                             \
    (*(pos) +=                                                                            \
     (uint64_t)kt4n_vesk_scnprintf((buf) + kt4n_vesk_min(*(pos), (uint64_t)REPORT_LIMIT), \
                                   REPORT_LIMIT - kt4n_vesk_min(*(pos), (uint64_t)REPORT_LIMIT), __VA_ARGS__))

/* Display units differ from VPU cores in two ways: their register writes need the update strobe,
   and their count bits are packed differently. */
static bool is_pdp(uint32_t module) { return module == KT4N_HAL_MOD_DPU0 || module == KT4N_HAL_MOD_DPU1; }

/* Writes a monitor register and, on a display unit, strobes the update and waits 20 ms before the
   next step. It sleeps, so it must not be called in atomic context. */
static void monitor_set(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t value)
{
    jx6_wr(rec, module, reg, value);
    if (is_pdp(module)) {
        jx6_wr(rec, module, PDP_UPDATE_STROBE, 1);
        kt4n_vesk_msleep(20);
    }
}

/* Clears a unit's counters by setting and then dropping three groups of control bits in turn, with
   the other bits written back as read. These are six writes, so a display unit spends at least 120
   ms here. */
static void clear_axi_monitor_cnt(kt4n_hal_rec *rec, const struct axi_monitor *m)
{
    uint32_t v = bmc(rec, m->module, m->control);
    monitor_set(rec, m->module, m->control, v | m->m1);
    monitor_set(rec, m->module, m->control, v & ~m->m1);
    monitor_set(rec, m->module, m->control, v | m->m3);
    monitor_set(rec, m->module, m->control, v & ~m->m3);
    /* Read again so that the last pulse starts from the control word as the earlier pulses left
       it. */
    v = bmc(rec, m->module, m->control);
    monitor_set(rec, m->module, m->control, v | m->m4);
    monitor_set(rec, m->module, m->control, v & ~m->m4);
}

/* The monitor window in bus cycles, computed in 64 bits; the time is cut to
 * what both the bound and the 32-bit window register allow. */
static uint32_t monitor_window(kt4n_hal_rec *rec, uint32_t dbus_mhz, uint32_t *ms)
{
    /* MHz times 1000 is the number of cycles in a millisecond. A clock of 0 counts as 1 MHz, which
       keeps the division below valid. */
    uint64_t per_ms = (uint64_t)(dbus_mhz ? dbus_mhz : 1) * 1000u;
    /* At 1000 MHz the register holds at most 4294 ms, so a request for 5000 ms is cut to 4294 and
       the window is 4294000000 cycles. Up to 429 MHz the 10000 ms bound is the smaller one. */
    uint64_t limit = kt4n_vesk_min((uint64_t)JX6_MONITOR_MAX_MS, 0xffffffffull / per_ms);
    if (*ms > limit) {
        JX6_NOTICE(rec, "monitor time %u ms cut to %llu ms\n", *ms, (unsigned long long)limit);
        *ms = (uint32_t)limit;
    }
    /* The time was cut above, so the product fits in 32 bits. The caller's ms has been changed as
       well and matches the window. */
    return (uint32_t)(per_ms * *ms);
}

/* Five rounds over the four monitored units, each unit's counters cleared
 * before `one` reads it. */
static void monitor_rounds(kt4n_hal_rec *rec, char *buf, uint64_t *pos, uint32_t ms, const char *title,
                           void (*one)(kt4n_hal_rec *rec, const struct axi_monitor *m, char *buf, uint64_t *pos,
                                       uint32_t ms))
{
    report(buf, pos, "Monitor Time:%d ms\n", (int)ms);
    report(buf, pos, "%s", title);
    /* `one` runs 20 times per report. A latency report of 10000 ms thus sleeps for at least 200
       seconds in the caller's context. */
    for (int r = 1; r <= 5; r++) {
        report(buf, pos, "Times: %d\n", r);
        for (int core = 0; core < 4; core++) {
            clear_axi_monitor_cnt(rec, &jx6q_gpu_axi_control_array[core]);
            report(buf, pos, "CORE:%d\n", core);
            one(rec, &jx6q_gpu_axi_control_array[core], buf, pos, ms);
        }
    }
}

/* One unit's bandwidth: display units until two readings agree, VPU cores
 * until their done bit shows; both waits are bounded. */
static void bandwidth_one(kt4n_hal_rec *rec, const struct axi_monitor *m, char *buf, uint64_t *pos, uint32_t ms)
{
    (void)ms;
    kt4n_vesk_msleep(50);
    uint64_t ch1 = 0, ch2 = 0;
    if (is_pdp(m->module)) {
        /* A count has at most 44 bits, so the all-ones start value cannot match the first reading,
           and at least two readings are taken. */
        uint64_t p1 = ~0ull, p2 = ~0ull;
        for (unsigned i = 0; i <= JX6_MONITOR_POLLS; i++) {
            uint32_t s = bmc(rec, m->module, m->s), c1 = bmc(rec, m->module, m->c1);
            uint32_t c2 = bmc(rec, m->module, m->c2);
            /* The status word supplies the top 12 bits of channel 1 and the low 20 bits of channel
               2. With s = 0x345002, c1 = 0x10 and c2 = 1, channel 1 is 0x200000010 and channel 2
               is 0x100345. */
            ch1 = (uint64_t)(s & 0xfff) << 32 | c1;
            ch2 = (uint64_t)(s >> 12) | (uint64_t)c2 << 20;
            if (ch1 == p1 && (uint32_t)ch2 == (uint32_t)p2)
                break;
            p1 = ch1;
            p2 = ch2;
            kt4n_vesk_msleep(50);
        }
    } else {
        uint32_t s = 0;
        for (unsigned i = 0; i < JX6_MONITOR_POLLS; i++) {
            s = bmc(rec, m->module, m->s);
            /* Either of bits 12 and 28 ends the wait. When neither appears within the polls, the
               counts as they stand are still reported. */
            if (s & 0x10001000u)
                break;
            kt4n_vesk_msleep(50);
        }
        ch1 = (uint64_t)(s & 0xfff) << 32 | bmc(rec, m->module, m->c1);
        /* On a VPU core, bits 16-27 of the status word are the top bits of channel 2, and c2 is
           the low 32 bits. */
        ch2 = bmc(rec, m->module, m->c2) | (uint64_t)((s >> 16) & 0xfff) << 32;
    }
    report(buf, pos, "%s:%#llx Bytes\n", m->names[0], (unsigned long long)ch1);
    report(buf, pos, "%s:%#llx Bytes\n", m->names[1], (unsigned long long)ch2);
}

int jx6q_soc_get_axi_bandwidth_info(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t ms, uint8_t unused)
{
    (void)unused;
    /* The bus clock is needed to turn milliseconds into cycles. Without the hook, or with a result
       of 0 or less, 1000 MHz is assumed. */
    int got = rec->chip.ops.getpll ? rec->chip.ops.getpll(rec, KT4N_PLL_DBUS) : 1000;
    uint32_t d = got > 0 ? (uint32_t)got : 1000;
    report((char *)buf, (uint64_t *)pos, "DATABUS PLL is :%u\n", d);
    /* The window is at least 200 ms; the upper bound is applied in monitor_window, which also
       updates ms for the report's heading. */
    if (ms < 200)
        ms = 200;
    uint32_t w = monitor_window(rec, d, &ms);
    /* All windows are programmed before the first round and stay the same for all five. */
    monitor_set(rec, KT4N_HAL_MOD_DPU0, PDP_WINDOW0, w);
    monitor_set(rec, KT4N_HAL_MOD_DPU1, PDP_WINDOW0, w);
    monitor_set(rec, KT4N_HAL_MOD_DPU0, PDP_WINDOW1, w);
    monitor_set(rec, KT4N_HAL_MOD_DPU1, PDP_WINDOW1, w);
    jx6_wr(rec, KT4N_HAL_MOD_VPU4, VPU_WINDOW, w);
    jx6_wr(rec, KT4N_HAL_MOD_VPU5, VPU_WINDOW, w);
    monitor_rounds(rec, buf, pos, ms, "------ AXI bandwidth info ------\n", bandwidth_one);
    return 0;
}

/* One unit's latency over the window; it sleeps, it does not busy-wait. */
static void latency_one(kt4n_hal_rec *rec, const struct axi_monitor *m, char *buf, uint64_t *pos, uint32_t ms)
{
    static const char *const what[4] = {"MAX", "MIN", "AVG", "CURRENT"};
    uint32_t v = bmc(rec, m->module, m->control);
    /* The latency bits are set for the length of the sleep, and the registers are read before the
       bits are dropped again. */
    monitor_set(rec, m->module, m->control, v | m->ml);
    kt4n_vesk_msleep(ms);
    /* All eight values are read before any text is formatted, so the formatting does not spread
       the readings out in time. */
    uint32_t lat[2][4];
    for (int c = 0; c < 2; c++)
        for (int k = 0; k < 4; k++)
            lat[c][k] = bmc(rec, m->module, m->lat[c][k]);
    for (int c = 0; c < 2; c++)
        for (int k = 0; k < 4; k++)
            report(buf, pos, "%s %s:%#x\n", m->names[c], what[k], lat[c][k]);
    monitor_set(rec, m->module, m->control, v & ~m->ml);
}

int jx6q_soc_get_axi_latency_info(kt4n_hal_rec *rec, void *buf, void *pos, uint32_t ms, uint8_t unused)
{
    (void)unused;
    /* Only the upper bound applies here. The sleep itself times the measurement, so neither the
       bus clock nor a window register is involved. */
    if (ms > JX6_MONITOR_MAX_MS) {
        JX6_NOTICE(rec, "monitor time %u ms cut to %u ms\n", ms, JX6_MONITOR_MAX_MS);
        ms = JX6_MONITOR_MAX_MS;
    }
    monitor_rounds(rec, buf, pos, ms, "------ AXI Latence info ------\n", latency_one);
    return 0;
}

/* DDR statistics: one module-wide work buffer; callers serialise reports. */
#define DDR_BLOCKS 8
#define DDR_COUNTERS 8
#define DDR_CTRL 0
#define DDR_ENABLE 1
#define DDR_PERIOD 2
/* Sixteen counter registers follow from here, write and read in turn: 3, 5, ... 17 are writes and
   4, 6, ... 18 are reads. The command counters come directly after them. */
#define DDR_COUNT0 3
#define DDR_RCMD 19
#define DDR_WCMD 20
/* Scales a raw count to the percentage printed: 536870912 gives 50. */
#define DDR_PERCENT_DIV 10737418u /* about 2^30 / 100 */
#define DDR_POLL_BUDGET_MS 1000u  /* polls of one report, all counters together */

/* One row per block: the first eight words are the write percentages and the next eight the read
   percentages. */
static uint32_t ddr_info_data[DDR_BLOCKS][2 * DDR_COUNTERS];

/* A counter is complete when bit 31 shows; polls come from the report's
 * shared budget, so a stuck block cannot hold the caller for long. */
static bool ddr_counter(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t *budget, uint32_t *count)
{
    /* The register is read before the budget is checked, so a counter that is already complete is
       still collected once the budget has run out. *count is set only when the result is true. */
    for (;;) {
        uint32_t v = bmc(rec, module, reg);
        if (v & 0x80000000u) {
            *count = v & 0x7fffffffu;
            return true;
        }
        if (!*budget)
            return false;
        (*budget)--;
        kt4n_vesk_msleep(1);
    }
}

int jx6q_soc_get_ddr_bandwidth_statistics(kt4n_hal_rec *rec, void *vbuf, void *vpos, uint32_t unused, uint8_t unused2)
{
    (void)unused;
    (void)unused2;
    char *buf = vbuf;
    uint64_t *pos = vpos;
    /* The buffer keeps its contents between reports. Clearing it makes a counter that does not
       complete this time read as 0 and not as the previous report's value. */
    kt4n_vesk_memset(ddr_info_data, 0, sizeof(ddr_info_data));
    for (uint32_t l = 0; l < DDR_BLOCKS; l++) {
        /* The module numbers of the eight DDR blocks must be consecutive for this sum to reach
           them. */
        uint32_t module = KT4N_HAL_MOD_BS_DDR0 + l;
        jx6_wr(rec, module, DDR_PERIOD, 0x7fffffffu);
        jx6_rmw(rec, module, DDR_CTRL, 0, 0xe);
        /* The enable bit is dropped for a millisecond and then set, so that a block left enabled
           earlier starts anew with the period and control bits just written. All blocks are
           started before any is read, and so they count side by side. */
        jx6_rmw(rec, module, DDR_ENABLE, 1, 0);
        kt4n_vesk_msleep(1);
        jx6_rmw(rec, module, DDR_ENABLE, 0, 1);
    }
    uint32_t budget = DDR_POLL_BUDGET_MS;
    uint64_t wsum = 0, rsum = 0, wn = 0, rn = 0;
    for (uint32_t l = 0; l < DDR_BLOCKS; l++) {
        uint32_t module = KT4N_HAL_MOD_BS_DDR0 + l, *w = ddr_info_data[l], *r = w + DDR_COUNTERS;
        report(buf, pos, "DDR[%d] info=======\n", (int)l);
        for (uint32_t j = 0; j < DDR_COUNTERS; j++) {
            uint32_t c;
            if (ddr_counter(rec, module, DDR_COUNT0 + 2 * j, &budget, &c))
                w[j] = c / DDR_PERCENT_DIV;
            if (ddr_counter(rec, module, DDR_COUNT0 + 1 + 2 * j, &budget, &c))
                r[j] = c / DDR_PERCENT_DIV;
        }
        report(buf, pos, "wcmd_val=0x%x,rcmd_val=0x%x\n", bmc(rec, module, DDR_WCMD), bmc(rec, module, DDR_RCMD));
        for (uint32_t j = 0; j < DDR_COUNTERS; j++)
            report(buf, pos, "w_width[%d]=%u%%\n", (int)j, w[j]);
        for (uint32_t j = 0; j < DDR_COUNTERS; j++)
            report(buf, pos, "r_width[%d]=%u%%\n", (int)j, r[j]);
        /* Zero entries are left out of the averages, be they idle or incomplete counters. Writes
           of 10 and 30 with the rest 0 give 40 / 2 = 20. */
        for (uint32_t j = 0; j < DDR_COUNTERS; j++) {
            if (w[j])
                wsum += w[j], wn++;
            if (r[j])
                rsum += r[j], rn++;
        }
    }
    if (!budget)
        JX6_NOTICE(rec, "ddr counters did not complete within %u ms\n", DDR_POLL_BUDGET_MS);
    /* The averages are printed only if there is something to average, which also avoids a division
       by zero. */
    if (rn)
        report(buf, pos, "rddr_bs=%llu%%\n", (unsigned long long)(rsum / rn));
    if (wn)
        report(buf, pos, "wddr_bs=%llu%%\n", (unsigned long long)(wsum / wn));
    /* The result is the read average plus the write average in percent, and 0 as soon as one
       direction had no non-zero counter, even if the other one was printed. */
    return rn && wn ? (int)(rsum / rn + wsum / wn) : 0;
}

/* ---- hooks ------------------------------------------------------------------------------ */

void jx6_fill_board_hooks(kt4n_hal_rec *rec)
{
    /* The hooks up to the chip test serve every chip of the family; the temperature and memory
       functions among them check the chip type themselves. */
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    ops->get_memsize = jx6q_soc_get_memsize;
    ops->get_lvds_vga_misc_en = get_lvds_vga_misc_en;
    ops->get_dual_link = get_dual_link;
    ops->get_chip_temperature = jx6q_soc_get_chip_temperature;
    ops->sys_dev_gpu_info_show = sys_dev_gpu_info_show;
    ops->custom_zoom_is_enable = custom_zoom_is_enable;
    ops->chip_hwinfo_init = jx6_soc_chip_hwinfo_init;
    ops->chip_hwinfo_deinit = jx6_soc_chip_hwinfo_deinit;
    /* The jx6 adds two hooks of its own and stops here. The display and EDID hooks below are not
       touched for it, so code shared by the chips must check them before a call. */
    if (rec->chip_type == KT4N_CHIP_JX6) {
        ops->get_support_regulator = jx6_soc_get_support_regulator;
        ops->get_driver_info = jx6_soc_get_driver_info;
        return;
    }
    ops->get_hdmi_nums = get_hdmi_nums;
    ops->get_dp_nums = get_dp_nums;
    ops->get_vga_nums = get_vga_nums;
    ops->get_dvi_nums = get_dvi_nums;
    ops->get_lvds_nums = get_lvds_nums;
    ops->get_hdmi_dp_en_status = get_hdmi_dp_en_status;
    ops->get_dp2vga_chip_type = get_dp2vga_chip_type;
    ops->get_dp2vga_i2c_id = get_dp2vga_i2c_id;
    ops->get_dp2vga_i2c_addr = get_dp2vga_i2c_addr;
    ops->get_vga_reset_pin = get_vga_reset_pin;
    ops->get_vga_hard_reset = get_vga_hard_reset;
    ops->getflag_dp2vga = getflag_dp2vga;
    ops->getflag_hdmi2dvi = getflag_hdmi2dvi;
    ops->get_output_en = get_output_en;
    ops->get_output_mode = get_output_mode;
    ops->get_backlight_mode = get_backlight_mode;
    ops->is_support_4k = is_support_4k;
    ops->custom_hdmi_type = custom_hdmi_type;
    ops->custom_dp_type = custom_dp_type;
    ops->custom_lvds_type = custom_lvds_type;
    ops->custom_select_4k = custom_select_4k;
    ops->custom_hdmi_edid_mode = custom_hdmi_edid_mode;
    ops->custom_dp_edid_mode = custom_dp_edid_mode;
    ops->custom_lvds_edid_mode = custom_lvds_edid_mode;
    ops->custom_hdmi_edid_data = custom_hdmi_edid_data;
    ops->custom_dp_edid_data = custom_dp_edid_data;
    ops->custom_lvds_edid_data = custom_lvds_edid_data;
}
