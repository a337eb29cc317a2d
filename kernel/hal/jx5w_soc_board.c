/* jx5w board information: the chip's default board tables, the item hooks
 * that differ from the jx6q's (which it otherwise shares), and the static,
 * dynamic and AXI monitor reports. */
#include "jx5w_soc.h"
#include "jx6_family.h" /* jx6_fill_board_hooks */

/* Fills the chip's hook table with board look-ups and reports. Default settings are registered
   with the hwinfo store, and the small hooks read items back from it. The static report uses BMC
   registers for old-version boards, and hwinfo items plus PCI ids otherwise; the dynamic report
   uses the BMC and per-core memory statistics. The AXI reports pick a register layout by chip, run
   a timed window and then read the monitors in turn. Static, dynamic and AXI reports append at
   *pos and return the new position, so several can share one buffer. */
#define MODULE JX5W_SOC_MODULE

/* ---- default board tables ---- */

#define CU(name, ty, def)                                                                                         \
    {                                                                                                             \
        .key_name = #name, .key_num = HWINFO_CU_##name - HWINFO_CUSTOM_KEY_BASE, .type = ty, .default_value = def \
    }
/* clang-format off */
static struct kt4n_hal_hwinfo_item jx5w_custom_item[] = {
    CU(PWR_CTRL_MODE, 1, 0xf0), CU(NORMAL_MODE_FREQ, 2, 1000), CU(POWERSAVE_MODE_FREQ, 2, 200),
    CU(PERFORMANCE_MODE_FREQ, 2, 1100), CU(DYN_MODE_MODE_FREQ, 2, 1000), CU(POWERSAVE_MODE_VDD_CORE_VOL, 2, 750),
    CU(POWERSAVE_MODE_DATABUS_FREQ, 2, 200), CU(POWERSAVE_MODE_DDR_SPEED, 2, 1866),
    CU(POWERSAVE_MODE_PCIE_SPEED, 1, 1), CU(DYN_TEMP_START_TRIP, 1, 65), CU(DYN_TEMP_STEP, 1, 5),
    CU(DYN_FREQ_MAX, 2, 1100), CU(DYN_FREQ_STEP, 1, 25), CU(DYN_FREQ_MIN, 2, 300),
    CU(PERFORMANCE_MODE_VOLT, 2, 880), CU(DYN_UPDATE_VOL_ENABLE, 1, 1), CU(DYN_LPC_VERSION, 1, 1),
    CU(DYN_LPC_DBUS_FREQ, 2, 900), CU(DYN_LPC_GPU_UTILS, 1, 10),
    CU(OVER_TEMP_ENABLE, 1, 0), CU(OVER_TEMP_CHIP, 1, 100), CU(OVER_TEMP_BOARD, 1, 100),
    CU(LIMIT_FREQ_ENABLE, 1, 0), CU(LIMIT_TEMP_CHIP, 1, 80), CU(LIMIT_TEMP_BOARD, 1, 80), CU(LIMIT_FREQ_THD, 2, 500),
};
/* clang-format on */
#undef CU

static const struct kt4n_hal_hwinfo_tab jx5w_hwinfo_tab = {
    .custom_items = jx5w_custom_item,
    .custom_count = sizeof(jx5w_custom_item) / sizeof(jx5w_custom_item[0]),
};

/* Installed as chip_hwinfo_init together with its unregister partner, on jx5w only. On jx5 both
   hooks keep whatever jx6_fill_board_hooks left there. */
static int jx5w_soc_hwinfo_register(kt4n_hal_rec *rec) { return hwinfo_register(rec, &jx5w_hwinfo_tab); }
static void jx5w_soc_hwinfo_unregister(kt4n_hal_rec *rec) { hwinfo_unregister(rec); }

/* ---- item hooks ---- */

static int val(kt4n_hal_rec *rec, uint32_t key) { return (int)hwinfo_get_val(rec, key); }

/* The number of DP outputs (not the DP EDID mode). */
static int jx5w_soc_get_dp_nums(kt4n_hal_rec *rec) { return val(rec, HWINFO_KEY_HW_DISPLAY_DP_NUMS); }
static int jx5w_soc_get_refclk_24m_disable(kt4n_hal_rec *rec) { return val(rec, HWINFO_KEY_HW_REFCLK_24M_DISABLE); }
/* A fixed answer that reads no item. The static report prints its own constant 1 for the same
   property, so change both together. */
static int jx5w_soc_is_support_4k(kt4n_hal_rec *rec)
{
    (void)rec;
    return 1;
}
static int jx5w_soc_custom_vga_type(kt4n_hal_rec *rec, uint8_t idx)
{
    (void)idx;
    return val(rec, HWINFO_CU_VGA_TYPE);
}
static int jx5w_soc_custom_vga_edid_mode(kt4n_hal_rec *rec, uint8_t idx)
{
    (void)idx;
    return val(rec, HWINFO_CU_VGA_EDID_MODE);
}
static int jx5w_soc_get_dpu_match(kt4n_hal_rec *rec) { return val(rec, HWINFO_CU_DPU_MATCH); }

/* Copies len bytes of a blob item; -1 when it is absent or shorter. */
static int copy_item(kt4n_hal_rec *rec, uint32_t key, uint8_t *out, uint32_t len)
{
    struct kt4n_hal_hwinfo_item it;
    /* A failed look-up, a missing buffer or a short value returns before anything is written, so
       out keeps its old content. A longer value is cut to its first len bytes. */
    if (hwinfo_get_item(rec, key, &it) || !it.buffer || it.value_len < len)
        return -1;
    kt4n_vesk_memcpy(out, it.buffer, len);
    return 0;
}

static int jx5w_soc_custom_dp_edid_data(kt4n_hal_rec *rec, uint8_t idx, uint8_t *out)
{
    return idx >= 2 ? -1 : copy_item(rec, HWINFO_CU_DP_EDID1, out, 128);
}
static int jx5w_soc_custom_lvds_edid_data(kt4n_hal_rec *rec, uint8_t idx, uint8_t *out)
{
    return idx >= 2 ? -1 : copy_item(rec, HWINFO_CU_LVDS_EDID1, out, 128);
}
static int jx5w_soc_custom_vga_edid_data(kt4n_hal_rec *rec, uint8_t idx, uint8_t *out)
{
    struct kt4n_hal_hwinfo_item b;
    /* The second block is checked before the first is copied, and copy_item writes nothing when it
       fails. out therefore receives all 256 bytes or none. The DP and LVDS hooks need room for 128
       only. */
    if (idx >= 2 || hwinfo_get_item(rec, HWINFO_CU_VGA_EDID2, &b) || !b.buffer || b.value_len < 128)
        return -1;
    if (copy_item(rec, HWINFO_CU_VGA_EDID1, out, 128))
        return -1;
    kt4n_vesk_memcpy(out + 128, b.buffer, 128);
    return 0;
}
static int jx5w_soc_custom_get_odm_vendor(kt4n_hal_rec *rec, void *out)
{
    return copy_item(rec, HWINFO_KEY_HW_ODM_VENDOR, out, 4);
}
static int jx5w_soc_custom_get_pcb_version(kt4n_hal_rec *rec, void *out)
{
    return copy_item(rec, HWINFO_KEY_HW_PCB_VERSION, out, 28);
}

static int jx5w_soc_custom_zoom_is_enable(kt4n_hal_rec *rec, uint8_t idx)
{
    /* The mode holds one bit per display. With z = 5 (binary 101), idx 0 and 2 give 1 and idx 1
       gives 0. An item with its top bit set turns negative through val and is refused, as is idx 8
       or more, so callers must tell -1 from 0. */
    int32_t z = val(rec, HWINFO_CU_ZOOM_MODE);
    if (z >= 0 && idx < 8)
        return (z >> idx) & 1;
    JX5W_NOTICE(rec, "ZOOM_MODE:%d or dis_indnx:%d invalid, the graphics card maybe no burning custom.bin\n", (int)z,
                (int)idx);
    return -1;
}

static int jx5w_sys_dev_gpu_info_show(struct vesk_device *dev, char *buf)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    if (!rec->chip.ops.get_memsize) {
        JX5W_ERR(rec, "%s chip.get_memsize is NULL \n", __func__);
        return 0;
    }
    /* get_memsize counts in GiB. Widening to 64 bits before the multiply matters from 4 GiB up: 8
       gives 0x200000000, which does not fit 32 bits. buf must hold 128 bytes. */
    return kt4n_vesk_scnprintf(buf, 128, "VRAM total size:0x%llx\n",
                               (unsigned long long)(int64_t)rec->chip.ops.get_memsize(rec) * 0x40000000ull);
}

/* ---- reports ---- */

#define LINE 64
/* scnprintf returns the characters stored without the NUL, so *pos ends on the NUL and the next
   call overwrites it. One call adds at most 63 characters and cuts longer text. LINE limits that
   one piece, not the whole report: the caller's buffer needs 64 bytes free at every call. */
#define OUT(buf, pos, ...) (*(pos) += (uint64_t)kt4n_vesk_scnprintf((buf) + *(pos), LINE, __VA_ARGS__))

/* Both tables are indexed by code minus 64 but order the names differently, so a code has meaning
   only with its own table: 71 is LPDDR5X here and GDDR5 in the old one. */
static const char *const mem_type_new[] = {"unknown", "DDR",     "DDR4",  "LPDDR4", "LPDDR4X", "DDR5",
                                           "LPDDR5",  "LPDDR5X", "GDDR5", "GDDR6",  "GDDR6X"};
static const char *const mem_type_old[] = {"unknown", "DDR3",  "DDR4",  "LPDDR4", "LPDDR4X", "DDR5",
                                           "LPDDR5",  "GDDR5", "GDDR6", "GDDR6X", "LPDDR5X"};
#define MEM_TYPE_FIRST 64
#define MEM_TYPE_COUNT 11

static const char *mem_type_name(const char *const *names, uint32_t code)
{
    return code >= MEM_TYPE_FIRST && code < MEM_TYPE_FIRST + MEM_TYPE_COUNT ? names[code - MEM_TYPE_FIRST] : "unknown";
}

static uint32_t bmc(kt4n_hal_rec *rec, uint32_t reg)
{
    /* Starts at 0 because the status of the read is dropped: a read that stores nothing appears in
       the reports as 0, not as stack content. */
    uint32_t v = 0;
    (void)kt4n_hal_bmc_read32(rec->dev, reg, &v);
    return v;
}

static const char *str_or_na(kt4n_hal_rec *rec, uint32_t key)
{
    const uint8_t *s = hwinfo_get_str(rec, key);
    return s ? (const char *)s : "NA";
}

static void bmc_chars(kt4n_hal_rec *rec, char *buf, uint64_t *pos, uint32_t first, uint32_t last)
{
    /* Both ends are included and a register carries two characters, high byte first: 0x4142 prints
       AB. Registers 3 to 18 thus give 32 characters, and 19 to 26 give 16. */
    for (uint32_t r = first; r <= last; r++) {
        uint32_t v = bmc(rec, r);
        OUT(buf, pos, "%c%c", (char)(v >> 8), (char)v);
    }
}

static void static_info_old(kt4n_hal_rec *rec, char *buf, uint64_t *pos)
{
    OUT(buf, pos, "[Product]\n");
    OUT(buf, pos, "model:");
    bmc_chars(rec, buf, pos, 3, 18);
    OUT(buf, pos, "\n");
    OUT(buf, pos, "sn:");
    bmc_chars(rec, buf, pos, 19, 26);
    OUT(buf, pos, "\n");
    uint32_t d = bmc(rec, 2);
    OUT(buf, pos, "data code:%d%d\n", (int)(d >> 8 & 0xff), (int)(d & 0xff));
    OUT(buf, pos, "[Device]\n");
    OUT(buf, pos, "vendor id:0x%x\n", bmc(rec, 0));
    OUT(buf, pos, "device id:0x%x\n", bmc(rec, 1));
    /* Register 28 packs the type in bits 8 to 15, the width in bits 4 to 7 and the number in bits
       0 to 3: 0x4688 is type 70 (LPDDR5), width 8, number 8. */
    uint32_t m = bmc(rec, 28), s = bmc(rec, 29);
    OUT(buf, pos, "memory type:%s\n", mem_type_name(mem_type_old, m >> 8 & 0xff));
    OUT(buf, pos, "memory width:%d\n", (int)(m >> 4 & 0xf));
    OUT(buf, pos, "memory number:%d\n", (int)(m & 0xf));
    OUT(buf, pos, "memory speed:%d\n", (int)s);
}

int jx5w_soc_get_chip_static_info(kt4n_hal_rec *rec, char *buf, uint64_t *pos)
{
    if (hwinfo_is_old_version(rec)) {
        static_info_old(rec, buf, pos);
        return (int)*pos;
    }
    JX5W_ERR(rec, "current is new version");
    OUT(buf, pos, "[Product]\n");
    OUT(buf, pos, "model:");
    OUT(buf, pos, "%s", str_or_na(rec, HWINFO_KEY_HW_PRODUCT_NUMBER));
    OUT(buf, pos, "\n");
    const uint8_t *pcb = hwinfo_get_str(rec, HWINFO_KEY_HW_PCB_VERSION);
    if (pcb)
        OUT(buf, pos, "PCB:%s\n", (const char *)pcb);
    else
        OUT(buf, pos, "NA");
    /* The board file gives one data-code word: its two bytes. */
    uint32_t version = hwinfo_get_val(rec, HWINFO_KEY_VERSION);
    OUT(buf, pos, "data code:%x%x\n", version >> 8 & 0xff, version & 0xff);
    OUT(buf, pos, "[Device]\n");
    OUT(buf, pos, "vendor id:0x%x\n", kt4n_vesk_get_pci_vendor(rec->pdev));
    OUT(buf, pos, "device id:0x%x\n", kt4n_vesk_get_pci_device(rec->pdev));
    /* The item counts in steps of 256 MB: 32 prints 8192 M. */
    OUT(buf, pos, "max pcie bar size:%d M \n", val(rec, HWINFO_KEY_SW_MEM_BAR_SIZE) * 256);
    OUT(buf, pos, "memory type:%s\n", mem_type_name(mem_type_new, hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_TYPE)));
    int size = val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB), count = val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS);
    OUT(buf, pos, "memory particle size:%dGB\n", size);
    OUT(buf, pos, "memory particle number:%d\n", count);
    OUT(buf, pos, "memory total size:%dGB\n", size * count);
    OUT(buf, pos, "[Power]\n");
    /* Nothing sets the supply type: it reads as the first one. */
    OUT(buf, pos, "power supply: %s\n", "PCIEONLY");
    OUT(buf, pos, "[Display]\n");
    /* Rows print in the order listed. A format must take exactly one unsigned value, since the
       loop below passes nothing but the item's value. */
    static const struct {
        const char *fmt;
        uint32_t key;
    } display[] = {
        {"mini HDMI/HDMI number:%#x\n", HWINFO_KEY_HW_DISPLAY_HDMI_NUMS},
        {"mini DP/DP   number:%#x\n", HWINFO_KEY_HW_DISPLAY_DP_NUMS},
        {"LVDS number:%#x\n", HWINFO_KEY_HW_DISPLAY_LVDS_NUMS},
        {"DVI number:%#x\n", HWINFO_KEY_HW_DISPLAY_DVI_NUMS},
        {"VGA number:%#x\n", HWINFO_KEY_HW_DISPLAY_VGA_NUMS},
        {"DP2VGA EN:%#x\n", HWINFO_KEY_HW_DISPLAY_DP2VGA_EN},
        {"HDMI2DVI EN:%#x\n", HWINFO_KEY_HW_DISPLAY_HDMI2DVI_EN},
        {"HDMI_DP EN:%#x\n", HWINFO_KEY_HW_HDMI_DP_EN},
    };
    for (size_t i = 0; i < sizeof(display) / sizeof(display[0]); i++)
        *pos += (uint64_t)kt4n_vesk_scnprintf(buf + *pos, LINE, display[i].fmt, hwinfo_get_val(rec, display[i].key));
    OUT(buf, pos, "DP2VGA_CHIP:%s\n", str_or_na(rec, HWINFO_KEY_HW_DP2VGA_CHIP));
    OUT(buf, pos, "DP2VGA I2C ID:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_DP2VGA_I2C_ID));
    OUT(buf, pos, "DP2VGA I2C addr:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_DP2VGA_I2C_ADDR));
    OUT(buf, pos, "VGA reset PIN:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_VGA_RESET_PIN));
    OUT(buf, pos, "VGA Hard reset:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_VGA_HARD_RESET));
    OUT(buf, pos, "support 4k en:%#x\n", 1u);
    OUT(buf, pos, "get lvds vga misc en:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_LVDS_VGA_MISC_EN));
    OUT(buf, pos, "get dual link:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_DUAL_LINK));
    OUT(buf, pos, "[ODM ssid]\n");
    OUT(buf, pos, "subsystem device id:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_SUBSYSTEM_ID));
    OUT(buf, pos, "subsystem vendor id:%#x\n", hwinfo_get_val(rec, HWINFO_KEY_HW_SUBSYSTEM_VENDOR_ID));
    OUT(buf, pos, "[HW_ODM_GEN_VERSION]\n");
    OUT(buf, pos, "hw odm gen version:%s\n", str_or_na(rec, HWINFO_KEY_HW_ODM_GEN_VERSION));
    return (int)*pos;
}

int jx5w_soc_get_chip_dyn_info(kt4n_hal_rec *rec, char *buf, uint64_t *pos)
{
    /* Three registers hold six version bytes, and the firmware's last byte shares a register with
       the first vbios byte. 0x0102, 0x0304 and 0x0506 print firmware v1.2.3 and vbios v4.5.6. */
    uint32_t f = bmc(rec, 32), v = bmc(rec, 33), b = bmc(rec, 34);
    OUT(buf, pos, "[Firmware]\n");
    OUT(buf, pos, "firmware version:v%d.%d.%d\n", (int)(f >> 8 & 0xff), (int)(f & 0xff), (int)(v >> 8 & 0xff));
    OUT(buf, pos, "vbios version:v%d.%d.%d\n", (int)(v & 0xff), (int)(b >> 8 & 0xff), (int)(b & 0xff));
    /* Bit 0 is the link state, bits 1 to 7 the lanes and bits 8 to 11 the speed: 0x0421 reads as
       link 1, 16 lanes, Gen4. */
    uint32_t p = bmc(rec, 35);
    OUT(buf, pos, "[Pcie]\n");
    OUT(buf, pos, "pcie link status:%d\n", (int)(p & 1));
    OUT(buf, pos, "max pcie speed:Gen%d\n", (int)(p >> 8 & 0xf));
    OUT(buf, pos, "pcie link lanes:%d\n", (int)(p >> 1 & 0x7f));
    OUT(buf, pos, "[Memory]\n");
    uint32_t cores = kt4n_hal_get_gpu_core_nums();
    /* Zeroed because the status of the statistics call is ignored: a core whose call stores
       nothing counts as 0 MB. Cores from the ninth on are left out of both the list and the sum. */
    struct kt4n_hal_vram_stats st[8] = {{0, 0}};
    uint64_t usage = 0;
    for (uint32_t i = 0; i < cores && i < 8; i++) {
        (void)kt4n_hal_get_gpu_stat(rec->dev, (uint8_t)i, &st[i]);
        /* Converted to MB per core before the sum, so the total agrees with the rounded vram usage
           lines printed below it. */
        usage += (st[i].total - st[i].free) >> 20;
    }
    OUT(buf, pos, "memory usage:%uMB\n", (unsigned)usage);
    for (uint32_t i = 0; i < cores && i < 8; i++) {
        OUT(buf, pos, "[Gpu%d]\n", (int)i);
        OUT(buf, pos, "gpu usage:NA\n");
        OUT(buf, pos, "vram allocation:%lluMB\n", (unsigned long long)(st[i].total >> 20));
        OUT(buf, pos, "vram usage:%lluMB\n", (unsigned long long)((st[i].total - st[i].free) >> 20));
    }
    uint32_t w = bmc(rec, 36);
    if (w & 0xff)
        OUT(buf, pos, "gpu power:%d\n", (int)(w & 0xf));
    else
        OUT(buf, pos, "gpu power:NA\n");
    (void)bmc(rec, 38);
    uint32_t t = bmc(rec, 39);
    OUT(buf, pos, "[Temperature]\n");
    OUT(buf, pos, "board temperature1:NA\n");
    OUT(buf, pos, "board temperature2:NA\n");
    /* The high byte is the temperature and the low byte the fan percentage: 0x2d3c prints 45C and
       60%. Values above 125 count as no reading; 125 itself is still shown. */
    if ((t >> 8 & 0xff) <= 125)
        OUT(buf, pos, "chip temperature:%dC\n", (int)(t >> 8 & 0xff));
    else
        OUT(buf, pos, "chip temperature:NA\n");
    OUT(buf, pos, "fan speed:%d%%\n", (int)(t & 0xff));
    /* Bit 2 has the opposite sense to the others: set means normal memory, while bits 1 and 0 set
       report high and over temperature. */
    uint32_t e = bmc(rec, 37);
    OUT(buf, pos, "[Error]\n");
    if (e & 4)
        OUT(buf, pos, "memory state normal %d \n", 1);
    else
        OUT(buf, pos, "memory state unnormal %d \n", 0);
    OUT(buf, pos, "high temperature state:%d\n", (int)(e >> 1 & 1));
    OUT(buf, pos, "over temperature state:%d\n", (int)(e & 1));
    return (int)*pos;
}

/* ---- AXI monitors ---- */

#define SYS_AXI_LT_CLEAR 75
#define AXI_MAX_MS 10000u /* a window longer than this is cut to it */

/* Where each chip keeps its monitors, and how its counters' high parts sit
 * in the selector. */
struct axi_layout {
    /* Register numbers in the SYS block. lt_first opens a run of eight latency registers, 76 to 83
       on jx5w and 74 to 81 on jx5. */
    uint32_t ctrl, sel, rd, wr, lt_first;
    uint32_t run_bits;    /* set, then kept, to start a window */
    uint32_t window_bits; /* cleared to end it */
    uint32_t wr_shift, wr_mask, rd_shift;
    /* monitors bounds the index and unused is a bit mask of numbers to skip. jx5w walks 0 to 11
       without 2 and 5, so ten are reported; jx5 walks 0 to 9 without 7. */
    uint32_t monitors, unused; /* monitors 0..n-1, less the unused ones */
    uint32_t named;            /* monitors with a name in the latency report */
};
static const struct axi_layout jx5w_axi = {
    .ctrl = 71,
    .sel = 72,
    .rd = 73,
    .wr = 74,
    .lt_first = 76,
    .run_bits = 0x0fff0000,
    .window_bits = 0xfff,
    .wr_shift = 6,
    .wr_mask = 0xffff,
    .rd_shift = 19,
    .monitors = 12,
    .unused = 1u << 2 | 1u << 5,
    .named = 10,
};
static const struct axi_layout jx5_axi = {
    .ctrl = 69,
    .sel = 70,
    .rd = 72,
    .wr = 71,
    .lt_first = 74,
    .run_bits = 0x07ff0000,
    .window_bits = 0x7ff,
    .wr_shift = 8,
    .wr_mask = 0xfff,
    .rd_shift = 20,
    .monitors = 10,
    .unused = 1u << 7,
    .named = 10,
};
static const char *const axi_names[] = {"GPU_M0", "GPU_M1", "APU",  "PCIE",    "VPU0", "VPU1",
                                        "PDP0+1", "RSVD",   "PDP2", "AXI-DMA", "DDR0", "DDR1"};

static const struct axi_layout *axi_layout(const kt4n_hal_rec *rec) { return jx5_is_jx5(rec) ? &jx5_axi : &jx5w_axi; }

static void rmw_sys(kt4n_hal_rec *rec, uint32_t reg, uint32_t and_mask, uint32_t or_bits)
{
    /* and_mask picks the bits to keep: ~0u sets bits without clearing others. Read and write are
       separate accesses, so a change made to the register between them is lost. */
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, reg, (jx5w_sys(rec, reg) & and_mask) | or_bits);
}

int jx5w_soc_get_axi_bandwidth_info(kt4n_hal_rec *rec, void *out, void *at, uint32_t ms, uint8_t unused)
{
    (void)unused;
    const struct axi_layout *l = axi_layout(rec);
    char *buf = out;
    uint64_t *pos = at;
    /* The clamp matters because the wait below is a busy delay that holds the CPU for the whole
       window. */
    ms = ms < AXI_MAX_MS ? ms : AXI_MAX_MS;
    /* run_bits are raised and dropped again before bit 0 opens the window. Clearing window_bits,
       which include bit 0, ends it before the first counter is read, so the monitors all report
       the same window. */
    rmw_sys(rec, l->ctrl, ~0u, l->run_bits);
    rmw_sys(rec, l->ctrl, ~l->run_bits, 0);
    rmw_sys(rec, l->ctrl, ~0u, 1);
    kt4n_vesk_mdelay(ms);
    rmw_sys(rec, l->ctrl, ~l->window_bits, 0);
    OUT(buf, pos, "Monitor Time:%d ms\n", (int)ms);
    OUT(buf, pos, "------ AXI bandwidth info ------\n");
    for (uint32_t i = 0; i < l->monitors; i++) {
        if (l->unused & (1u << i))
            continue;
        /* The low four bits choose the monitor and the mask keeps the rest of the selector. The 1
           ms wait must stay between the choice and the counter reads. */
        rmw_sys(rec, l->sel, ~0xfu, i);
        kt4n_vesk_mdelay(1);
        OUT(buf, pos, "%s Info :", axi_names[i]);
        /* The counters' high parts sit in the selector: 64-bit sums, so
         * a busy window does not wrap. */
        uint64_t wr = jx5w_sys(rec, l->wr) | ((uint64_t)(jx5w_sys(rec, l->sel) >> l->wr_shift) & l->wr_mask) << 12;
        /* The read part sits at the top of the selector, so the shift alone isolates it. On jx5 a
           selector of 0x00300000 gives 3, moved up to 0x3000; with a counter word of 0x45 the line
           shows 0x3045. */
        uint64_t rd = jx5w_sys(rec, l->rd) | (uint64_t)(jx5w_sys(rec, l->sel) >> l->rd_shift) << 12;
        OUT(buf, pos, "W:%#llx Bytes,", (unsigned long long)wr);
        OUT(buf, pos, "R:%#llx Bytes\n", (unsigned long long)rd);
    }
    return (int)*pos;
}

int jx5w_soc_get_axi_latency_info(kt4n_hal_rec *rec, void *out, void *at, uint32_t ms, uint8_t unused)
{
    (void)unused;
    const struct axi_layout *l = axi_layout(rec);
    char *buf = out;
    uint64_t *pos = at;
    ms = ms < AXI_MAX_MS ? ms : AXI_MAX_MS;
    if (jx5_is_jx5(rec)) {
        rmw_sys(rec, l->ctrl, ~0u, l->run_bits);
        rmw_sys(rec, l->ctrl, 0xf800ffffu, 0);
    } else {
        /* One bit in three, from bit 1 up, is raised in both registers and then lowered: the two
           later masks are the exact complements of the values set. jx5 does the same with its
           run_bits. */
        rmw_sys(rec, JX5W_SYS_AXI_LT0, ~0u, 0x12492492);
        rmw_sys(rec, JX5W_SYS_AXI_LT1, ~0u, 0x492492);
        rmw_sys(rec, JX5W_SYS_AXI_LT0, 0xedb6db6d, 0);
        rmw_sys(rec, JX5W_SYS_AXI_LT1, 0xffb6db6d, 0);
    }
    kt4n_vesk_mdelay(ms);
    OUT(buf, pos, "Monitor Time:%d ms\n", (int)ms);
    /* Entries go in pairs: the first takes the name and a value, the second a value alone, so the
       two calls in the loop pass different arguments. The order follows the eight latency
       registers. */
    static const char *const fmts[8] = {"%s\tW:%#x\t",     "R:%#x\n",     "%s\tAvrg-W:%#x\t", "Avrg-R:%#x\n",
                                        "%s\tMax-W:%#x\t", "Max-R:%#x\n", "%s\tMin-W:%#x\t",  "Min-R:%#x\n"};
    for (uint32_t i = 0; i < l->monitors; i++) {
        if (l->unused & (1u << i))
            continue;
        if (jx5_is_jx5(rec)) {
            rmw_sys(rec, l->sel, ~0xfu, i);
        } else {
            /* On jx5w the clear register is zeroed before each selection, and the selector is then
               written whole, not just in its low four bits. */
            jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_AXI_LT_CLEAR, 0);
            jx5w_wr(rec, KT4N_HAL_MOD_SYS, l->sel, i);
        }
        OUT(buf, pos, "------ AXI Latence info ------\n");
        const char *name = i < l->named ? axi_names[i] : "";
        for (uint32_t k = 0; k < 8; k += 2) {
            OUT(buf, pos, fmts[k], name, jx5w_sys(rec, l->lt_first + k));
            OUT(buf, pos, fmts[k + 1], jx5w_sys(rec, l->lt_first + k + 1));
        }
    }
    return (int)*pos;
}

/* The look-ups jx5 and jx5w share with jx6q, the hooks both have, then
 * (jx5w only) the rest. */
void jx5w_fill_board_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    /* Has to run first: the assignments below override its entries, and a later call could put the
       jx6q versions back. */
    jx6_fill_board_hooks(rec);
    ops->get_memsize = jx5w_soc_get_memsize;
    ops->get_chip_temperature = jx5_temp_read;
    ops->custom_zoom_is_enable = jx5w_soc_custom_zoom_is_enable;
    ops->get_dpu_match = jx5w_soc_get_dpu_match;
    ops->sys_dev_gpu_info_show = jx5w_sys_dev_gpu_info_show;
    ops->get_axi_bandwidth_info = jx5w_soc_get_axi_bandwidth_info;
    ops->get_axi_latency_info = jx5w_soc_get_axi_latency_info;
    /* Cleared after the shared fill so that no inherited function stays behind. Callers must test
       these two hooks before use. */
    ops->get_ddr_bandwidth_statistics = NULL;
    ops->get_board_temperature = NULL;
    /* jx5 stops here, so the hooks below keep whatever the shared fill gave them. */
    if (jx5_is_jx5(rec))
        return;
    ops->get_dp_nums = jx5w_soc_get_dp_nums;
    ops->get_refclk_24m_disable = jx5w_soc_get_refclk_24m_disable;
    ops->is_support_4k = jx5w_soc_is_support_4k;
    ops->custom_vga_type = jx5w_soc_custom_vga_type;
    ops->custom_vga_edid_mode = jx5w_soc_custom_vga_edid_mode;
    ops->custom_dp_edid_data = jx5w_soc_custom_dp_edid_data;
    ops->custom_lvds_edid_data = jx5w_soc_custom_lvds_edid_data;
    ops->custom_vga_edid_data = jx5w_soc_custom_vga_edid_data;
    ops->custom_get_odm_vendor = jx5w_soc_custom_get_odm_vendor;
    ops->custom_get_pcb_version = jx5w_soc_custom_get_pcb_version;
    ops->chip_hwinfo_init = jx5w_soc_hwinfo_register;
    ops->chip_hwinfo_deinit = jx5w_soc_hwinfo_unregister;
}
