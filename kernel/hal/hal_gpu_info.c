/*
 * GPU information reports and the DMA bandwidth test.
 *
 * The static and the dynamic report are fixed tables of rows printed into one
 * page; a number row prints "NA" for a value the BMC marks unavailable (255)
 * or when the BMC says its data is not valid. The bandwidth test copies
 * between system memory and VRAM with the DMA copy service and frees what it
 * allocated on every path.
 */
#include "hal_board.h"
#include "kt4n_veskdma.h"

#define MODULE "hal_gpu_info"

#define GPU_INFO_TEXT 33 /* bytes a string getter may fill */
#define BMC_NA 255u
/* All ones in the 13-bit field that sprint_gpu_info takes from BMC register 35. */
#define BMC_RUNTIME_INVALID 0x1fffu
/* All ones in the 7-bit field taken from BMC register 37. */
#define BMC_ERROR_INVALID 0x7fu

#ifndef KT4N_DRIVER_VERSION
/* Used only when the build does not define the version itself. */
#define KT4N_DRIVER_VERSION "1.0.0"
#endif
#ifndef KT4N_DRIVER_RELEASE_TIME
#define KT4N_DRIVER_RELEASE_TIME "2026.12.01"
#endif

/* The order matters: sprint_gpu_info treats each type below INFO_STRING as a number, so a new
   number type has to go before it. */
enum gpu_info_type { INFO_U8, INFO_U16, INFO_U32, INFO_STRING };

/* The printing code ignores the return value and looks only at *value, so a getter has to express
   a failure through the value it stores. */
typedef int (*info_num_getter)(struct vesk_device *dev, uint64_t arg, uint32_t *value);
typedef int (*info_str_getter)(struct vesk_device *dev, uint64_t arg, char *buf, uint32_t size);

/* The getter has to fit the type: num for a number row, str for a string row. With neither set,
   the row is fixed text. name is never NULL, because fixed text rows look at its first character. */
struct gpu_info_row {
    const char *fmt;
    uint32_t type;
    info_num_getter num;
    info_str_getter str;
    uint64_t arg;
    const char *name;
};

/* ---- row getters ---- */

static int bmc_get_u32(struct vesk_device *dev, uint64_t item, uint32_t *value)
{
    *value = kt4n_hal_bmc_get_val(dev, (uint32_t)item);
    return 0;
}

/* Used for the readings that need scaling or a range check; implausible ones arrive as 255 and are
   then printed as "NA". */
static int bmc_get_converted(struct vesk_device *dev, uint64_t item, uint32_t *value)
{
    return kt4n_hal_get_and_deal_bmc_info(dev, (uint32_t)item, value);
}

static int hwinfo_get_u32(struct vesk_device *dev, uint64_t key, uint32_t *value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        *value = 0;
        return -1;
    }
    *value = hwinfo_get_val(rec, (uint32_t)key);
    return 0;
}

/* Multiplies the size of one memory chip by their number, so 8 chips of 2 GB give 16. There is no
   check of the record, because both report functions make sure of it before any row runs. */
static int hwinfo_get_mem_total_size(struct vesk_device *dev, uint64_t arg, uint32_t *value)
{
    (void)arg;
    kt4n_hal_rec *rec = hal_rec(dev);
    *value = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB) * hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS);
    return 0;
}

/* An absent string leaves an empty text in buf. A longer one is cut to size - 1 characters and
   still terminated. */
static int hwinfo_get_string(struct vesk_device *dev, uint64_t key, char *buf, uint32_t size)
{
    const uint8_t *s = hwinfo_get_str(hal_rec(dev), (uint32_t)key);
    if (!s) {
        buf[0] = 0;
        return -1;
    }
    kt4n_vesk_strscpy(buf, (const char *)s, size);
    return 0;
}

/* The stored value indexes the labels directly: 0, 1 and 2 have names, and 3 or more prints "NA". */
static int hwinfo_get_power_supply(struct vesk_device *dev, uint64_t arg, char *buf, uint32_t size)
{
    (void)arg;
    static const char *const labels[] = {"PCIEONLY", "PCIEEXT", "MXM"};
    uint32_t v = hwinfo_get_val(hal_rec(dev), HWINFO_KEY_HW_POWER_SUPPLY);
    kt4n_vesk_strscpy(buf, v < 3 ? labels[v] : "NA", size);
    return 0;
}

/* Codes start at 64, so 65 is labels[1], "DDR3", and 72 is labels[8], "GDDR6". Anything outside 64
   to 74 prints "unknown"; the two limits have to move along with the label list. */
static int hwinfo_get_mem_type(struct vesk_device *dev, uint64_t arg, char *buf, uint32_t size)
{
    (void)arg;
    static const char *const labels[] = {"unknown", "DDR3",  "DDR4",  "LPDDR4", "LPDDR4X", "DDR5",
                                         "LPDDR5",  "GDDR5", "GDDR6", "GDDR6X", "LPDDR5X"};
    uint32_t v = hwinfo_get_val(hal_rec(dev), HWINFO_KEY_HW_MEM_TYPE);
    kt4n_vesk_strscpy(buf, v >= 64 && v <= 74 ? labels[v - 64] : "unknown", size);
    return 0;
}

/* The row's argument chooses the ID: nonzero for the vendor, 0 for the device. A device that is
   not on PCI gives 0. */
static int hwinfo_get_vendor_or_device_id(struct vesk_device *dev, uint64_t vendor, uint32_t *value)
{
    struct vesk_pci_dev *pdev = kt4n_vesk_to_pci_dev(dev);
    *value = !pdev ? 0 : vendor ? kt4n_vesk_get_pci_vendor(pdev) : kt4n_vesk_get_pci_device(pdev);
    return 0;
}

/* Three separate BMC reads make up the text; values of 1, 2 and 3 give "v1.2.3". */
static int hal_get_vbios_vision(struct vesk_device *dev, uint64_t arg, char *buf, uint32_t size)
{
    (void)arg;
    kt4n_vesk_snprintf(buf, size, "v%d.%d.%d", (int)kt4n_hal_bmc_get_val(dev, BMC_VBIOS_VER_MAJOR),
                       (int)kt4n_hal_bmc_get_val(dev, BMC_VBIOS_VER_MINOR),
                       (int)kt4n_hal_bmc_get_val(dev, BMC_VBIOS_VER_REVISION));
    return 0;
}

static int hal_get_firmware_release_time(struct vesk_device *dev, uint64_t arg, char *buf, uint32_t size)
{
    (void)arg;
    return kt4n_hal_get_mcufw_release_time(hal_rec(dev), buf, size);
}

static int hal_get_mcufw_ver_revision(struct vesk_device *dev, uint64_t arg, char *buf, uint32_t size)
{
    (void)arg;
    kt4n_hal_get_mcufw_version(hal_rec(dev), buf, size);
    return 0;
}

/* Adds up the used memory of all GPU cores in MB. Each core is rounded down before the sum, so two
   cores using 1.5 MB each count as 2. A core whose statistics cannot be read is left out. */
static int hal_gpu_info_getmem_usage(struct vesk_device *dev, uint64_t arg, uint32_t *value)
{
    (void)arg;
    uint64_t used = 0;
    for (uint32_t i = 0; i < kt4n_hal_get_gpu_core_nums(); i++) {
        struct kt4n_hal_vram_stats st = {0};
        if (!kt4n_hal_get_gpu_stat(dev, (uint8_t)i, &st))
            used += (st.total - st.free) >> 20;
    }
    *value = (uint32_t)used;
    return 0;
}

/* ---- report tables ---- */

/* clang-format off */
#define TEXT(f) {.fmt = f, .type = INFO_STRING, .name = ""}
/* A fixed text row with a string for the %s in its format. It has no getter, which is how
   sprint_gpu_info recognises it. */
#define TEXT_ROW(f, n) {.fmt = f, .type = INFO_STRING, .name = n}
/* The value is printed with the row's own format, which takes the name first and the number
   second. */
#define NUM(f, g, a, n) {.fmt = f, .type = INFO_U32, .num = g, .arg = a, .name = n}
#define STR(f, g, a, n) {.fmt = f, .type = INFO_STRING, .str = g, .arg = a, .name = n}
/* clang-format on */

static const struct gpu_info_row gpu_static_info[] = {
    TEXT("[PRODUCT]\n"),
    STR("%-20s%35s\n", hwinfo_get_string, HWINFO_KEY_HW_PRODUCT_NUMBER, "ProductId"),
    STR("%-20s%35s\n", hwinfo_get_string, HWINFO_KEY_HW_PCB_VERSION, "PcbId"),
    STR("%-20s%35s\n", hwinfo_get_string, HWINFO_KEY_HW_SN, "SnId"),
    TEXT("[Data Code]\n"),
    NUM("%-20s%35x\n", bmc_get_u32, BMC_DATA_CODE_YEAR, "DataCodeYear"),
    NUM("%-20s%35x\n", bmc_get_u32, BMC_DATA_CODE_WEEK, "DataCodeWeek"),
    NUM("%-20s%35x\n", hwinfo_get_vendor_or_device_id, 1, "VendorId"),
    NUM("%-20s%35x\n", hwinfo_get_vendor_or_device_id, 0, "DeviceId"),
    TEXT("[ODM]\n"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_SUBSYSTEM_ID, "SubsystemDeviceId"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_SUBSYSTEM_VENDOR_ID, "SubsystemVendorId"),
    STR("%-20s%35s\n", hwinfo_get_string, HWINFO_KEY_HW_ODM_GEN_VERSION, "ODMGenericVersion"),
    TEXT("[MEMORY]\n"),
    NUM("%-20s%33dGB\n", hwinfo_get_u32, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB, "MemoryParticleSize"),
    NUM("%-20s%35d\n", hwinfo_get_u32, HWINFO_KEY_HW_MEM_UNIT_NUMS, "MemoryParticleNumber"),
    NUM("%-20s%33dGB\n", hwinfo_get_mem_total_size, 0, "MemoryTotalSize"),
    STR("%-20s%35s\n", hwinfo_get_mem_type, 0, "MemoryType"),
    NUM("%-20s%35x\n", bmc_get_u32, BMC_MEM_SPEED, "MemorySpeed"),
    TEXT("[Display]\n"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_HDMI_NUMS, "MiniHDMINumer"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_DP_NUMS, "MiniDPNumber"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_LVDS_NUMS, "LVDSNumber"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_DVI_NUMS, "DVINumber"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_VGA_NUMS, "VGANumber"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_DP2VGA_EN, "DP2VGAEN"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_DISPLAY_HDMI2DVI_EN, "HDMI2DVIEN"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_HDMI_DP_EN, "HDMIDPEN"),
    STR("%-20s%35s\n", hwinfo_get_string, HWINFO_KEY_HW_DP2VGA_CHIP, "DP2VGACHIP"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_VGA_RESET_PIN, "VGAResetPIN"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_VGA_HARD_RESET, "VGAHardReset"),
    NUM("%-20s%35x\n", hwinfo_get_u32, HWINFO_KEY_HW_4K_EN, "Support4kEN"),
    TEXT("[OSUse]\n"),
    NUM("%s:%dGB\n", hwinfo_get_mem_total_size, 0, "memory total size"),
};

/* Rows print in table order. A fixed text row has only one string to offer, so label and version
   take two rows, the first without a newline. Units are counted into the 35-column value field:
   "%33d" plus "MB", "%34d" plus "W". */
static const struct gpu_info_row gpu_dyn_info[] = {
    TEXT("[DriverVersion]\n"),
    TEXT_ROW("%-22s", "DriverVersion"),
    TEXT_ROW("%35s\n", KT4N_DRIVER_VERSION),
    TEXT_ROW("%-22s", "DriverReleaseTime"),
    TEXT_ROW("%35s\n", KT4N_DRIVER_RELEASE_TIME),
    TEXT("[GpuInfoVersion]\n"),
    TEXT_ROW("%-22s", "Version"),
    TEXT_ROW("%35s\n", "v1.0.5"),
    TEXT("[Firmware]\n"),
    STR("%-22s%35s\n", hal_get_mcufw_ver_revision, 0, "FirmwareVersion"),
    STR("%-22s%35s\n", hal_get_vbios_vision, 0, "VbiosVersion"),
    STR("%-22s%35s\n", hal_get_firmware_release_time, 0, "FirmwareReleaseTime"),
    TEXT("[Pcie & Memory]\n"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_PCIE_LINK_STATUS, "PcieLinkStatus"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_PCIE_WIDTH, "PcieLinkLanes"),
    NUM("%-22s%35d\n", bmc_get_u32, BMC_PCIE_SPEED, "MaxPcieSpeed"),
    NUM("%-22s%33dMB\n", hal_gpu_info_getmem_usage, 0, "MemoryUsage"),
    TEXT("[Power & Temperature]\n"),
    NUM("%-22s%34dW\n", bmc_get_converted, BMC_GPU_POWER, "GpuPower"),
    NUM("%-22s%32dMHZ\n", bmc_get_converted, BMC_GPU_FREQ, "GpuFrequence"),
    NUM("%-22s%34d℃\n", bmc_get_converted, BMC_BOAR_TEMP, "BoardTemperature"),
    NUM("%-22s%34d℃\n", bmc_get_converted, BMC_CHIP_TEMP, "ChipTemperature"),
    NUM("%-22s%34d%%\n", bmc_get_converted, BMC_FAN_SPEED, "FanSpeed"),
    NUM("%-22s%33dmv\n", bmc_get_converted, BMC_GPU_VOLTAGE, "GpuVoltage"),
    STR("%-22s%35s\n", hwinfo_get_power_supply, 0, "PowerSupply"),
    TEXT("[Status]\n"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_OVERHEAT_STATUS, "OverTemperatureState"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_HIGH_TEMP_STATUS, "HighTemperatureState"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_MEM_INIT_STATUES, "DdrInitStatus"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_DDR_RW_STATUS, "DdrRwStatus"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_BOARD_TEMP_STATUS, "BoardTemperatureStatus"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_POWER_MONITOR_STATUS, "PowerMonitorStatus"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_VOLT_CTRL_STATUS, "VoltageControlStatus"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_BOARD_FAN_STATUS, "BoardFanState"),
    NUM("%-22s%35x\n", bmc_get_u32, BMC_PMIC_STATUS, "PmicState"),
};

/* These counts have to be changed together with the tables, so a row added or lost by accident
   stops the build. */
_Static_assert(sizeof(gpu_static_info) / sizeof(gpu_static_info[0]) == 34, "34 static rows");
_Static_assert(sizeof(gpu_dyn_info) / sizeof(gpu_dyn_info[0]) == 35, "35 dynamic rows");

/* Room at buf + *len: the rest of the page, at most cap. */
static size_t room_at(uint64_t len, uint64_t cap)
{
    /* With a 4096-byte page, a length of 4090 and a cap of 32 give 6. At 4096 or more the answer
       is 0; without that test the unsigned subtraction would wrap to a huge size. */
    uint64_t page = kt4n_vesk_page_size();
    return len >= page ? 0 : (size_t)kt4n_vesk_min(page - len, cap);
}

/* Appends at buf + *len and moves *len on by the characters really stored, without the terminator,
   so the next piece overwrites that terminator. Text that does not fit is cut at the end of the
   page. A format with a single %s simply ignores the extra text argument. */
static void put_str(char *buf, uint64_t *len, uint64_t cap, const char *fmt, const char *name, const char *text)
{
    size_t room = room_at(*len, cap);
    if (room)
        *len += (uint64_t)kt4n_vesk_scnprintf(buf + *len, room, fmt, name, text);
}

/* Same appending as put_str, for a 32-bit number and without a cap of its own. */
static void put_num(char *buf, uint64_t *len, const char *fmt, const char *name, uint32_t v)
{
    size_t room = room_at(*len, UINT64_MAX);
    if (room)
        *len += (uint64_t)kt4n_vesk_scnprintf(buf + *len, room, fmt, name, v);
}

/* Prints the rows one after another from buf + *len. The two status registers are read once up
   front, so one verdict on the BMC data holds for the whole table. */
static void sprint_gpu_info(const struct gpu_info_row *rows, uint32_t count, struct vesk_device *dev, char *buf,
                            uint64_t *len)
{
    uint32_t r35 = 0, r37 = 0;
    kt4n_hal_bmc_read32(dev, 35, &r35);
    kt4n_hal_bmc_read32(dev, 37, &r37);
    /* A register 35 value of 0x3ffe gives runtime 0x1fff, and a register 37 value of 0x7f0 gives
       err 0x7f. Either one alone makes the data invalid. */
    uint32_t runtime = (r35 >> 1) & 0x1fff, err = (r37 >> 4) & 0x7f;
    bool invalid = runtime == BMC_RUNTIME_INVALID || err == BMC_ERROR_INVALID;
    for (uint32_t i = 0; i < count; i++) {
        const struct gpu_info_row *row = &rows[i];
        if (!row->num && !row->str) {
            /* Headings have an empty name and are capped at 32 bytes including the terminator, so
               a heading longer than 31 characters would be cut. Text rows with a name may use the
               rest of the page. */
            put_str(buf, len, row->name[0] ? UINT64_MAX : 32, row->fmt, row->name, "");
        } else if (row->type < INFO_STRING) {
            uint32_t v = 0;
            row->num(dev, row->arg, &v);
            /* The test covers all number rows, including those filled from the hardware info and
               not from the BMC. */
            if (v == BMC_NA || invalid)
                put_str(buf, len, UINT64_MAX, "%-22s%35s\n", row->name, "NA");
            else
                put_num(buf, len, row->fmt, row->name, v);
        } else if (row->type == INFO_STRING) {
            /* Zeroed for each row, so a getter that fails without writing prints as an empty field
               and not as the previous row's text. */
            char text[GPU_INFO_TEXT] = {0};
            row->str(dev, row->arg, text, sizeof(text));
            if (invalid)
                put_str(buf, len, UINT64_MAX, "%-22s%35s\n", row->name, "NA");
            else
                put_str(buf, len, UINT64_MAX, row->fmt, row->name, text);
        } else {
            /* An unknown type ends the report here. The rows already printed stay in buf and are
               counted in *len. */
            HAL_ERR(dev, MODULE,
                    "gpuinfo type is invalid:%d name:%s i:%d item_cnt:%d dyn_runtime_state:%d dyn_err_state:%d .",
                    (int)row->type, row->name, (int)i, (int)count, (int)runtime, (int)err);
            return;
        }
    }
}

/* *length is both input and output: printing starts at that offset, so the caller sets it, to 0
   for a fresh page. buf must be a full page, since that is the only limit used. Returns the new
   length, or -1 without a record. */
int kt4n_hal_get_chip_static_info(struct vesk_device *dev, char *buf, uint64_t *length)
{
    if (!hal_rec(dev)) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc is NULL in %s()", __func__);
        return -1;
    }
    sprint_gpu_info(gpu_static_info, sizeof(gpu_static_info) / sizeof(gpu_static_info[0]), dev, buf, length);
    return (int)(uint32_t)*length;
}

/* Takes buf and *length on the same terms as kt4n_hal_get_chip_static_info, then adds one section
   per GPU core after the table. */
int kt4n_hal_get_chip_dyn_info(struct vesk_device *dev, char *buf, uint64_t *length)
{
    if (!hal_rec(dev)) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc is NULL in %s()", __func__);
        return -1;
    }
    sprint_gpu_info(gpu_dyn_info, sizeof(gpu_dyn_info) / sizeof(gpu_dyn_info[0]), dev, buf, length);
    for (uint32_t i = 0; i < kt4n_hal_get_gpu_core_nums(); i++) {
        char title[16];
        kt4n_vesk_snprintf(title, sizeof(title), "[GPU%d]\n", (int)i);
        put_str(buf, length, 32, "%s%s", title, "");
        /* No usage figure is read for a core, so this line is fixed text. */
        put_str(buf, length, UINT64_MAX, "%-22s%35s\n", "GpuUsage", "NA");
        /* The result of the query is not checked. Starting from zeros, a core whose query fills in
           nothing prints 0MB on both lines. */
        struct kt4n_hal_vram_stats st = {0};
        kt4n_hal_get_gpu_stat(dev, (uint8_t)i, &st);
        /* Printed directly because the sizes are 64-bit and put_num takes only 32 bits. The room
           is worked out again for the second line, as the first has moved *length. */
        size_t room = room_at(*length, UINT64_MAX);
        if (room)
            *length += (uint64_t)kt4n_vesk_scnprintf(buf + *length, room, "%-22s%33lluMB\n", "VramAllocation",
                                                     (unsigned long long)(st.total >> 20));
        room = room_at(*length, UINT64_MAX);
        if (room)
            *length += (uint64_t)kt4n_vesk_scnprintf(buf + *length, room, "%-22s%33lluMB\n", "VramUsage",
                                                     (unsigned long long)((st.total - st.free) >> 20));
    }
    return (int)(uint32_t)*length;
}

/* ---- DMA bandwidth test ---- */

#define BW_CHUNK 0x400000ull
#define BW_ALLOC_MEM_FAILED (-32)
#define BW_ALLOC_VRAM_FAILED (-33)

/* Indexed by the direction code, so the order must follow the KT4N_VESKDMA_ values. */
static const char *const bw_names[] = {"SYS2GDDR", "GDDR2SYS", "GDDR2GDDR"};

/* Bytes per millisecond (kB/s) for bytes moved in us microseconds. The
 * product is taken before the division, in 64 bits, so that a slow copy of a
 * small amount still counts. */
uint64_t hal_bandwidth_kbps(uint64_t bytes, int64_t us) { return us > 0 ? bytes * 1000 / (uint64_t)us : 0; }

/* Copies between system memory and VRAM as a list of 4 MiB pieces and times the whole list. The
   size is rounded up to full pieces: 5 MiB becomes 2 pieces, and 8 MiB is what gets moved and
   reckoned with. */
static int band_width_host(struct vesk_device *dev, uint32_t dir, uint64_t size, uint64_t *bandwidth)
{
    uint32_t count = (uint32_t)kt4n_vesk_div_round_up(size, BW_CHUNK);
    HAL_NOTICE(dev, MODULE, "%s: %s: actually alloc mem and vram: %lu", __func__, bw_names[dir],
               (unsigned long)(count * BW_CHUNK));
    /* The same request goes to the allocation and to the matching free, so it must not change in
       between. */
    const struct kt4n_hal_vram_request req = {.role = KT4N_VRAM_ROLE_GPU, .role_id = 0};
    struct vesk_page **pages = kt4n_vesk_kzalloc_array(count, sizeof(*pages));
    uint64_t *sys = kt4n_vesk_kzalloc_array(count, sizeof(*sys));
    uint64_t *vram = kt4n_vesk_kzalloc_array(count, sizeof(*vram));
    int32_t *sizes = kt4n_vesk_kzalloc_array(count, sizeof(*sizes));
    int ret = 0;
    int64_t us = 1;
    /* These count only finished allocations. The cleanup at out loops up to them, so it never
       touches an entry that was not filled. */
    uint32_t got_pages = 0, got_vram = 0;
    if (!pages || !sys || !vram || !sizes) {
        HAL_ERR(dev, MODULE, "%s: alloc mem failed", __func__);
        ret = BW_ALLOC_MEM_FAILED;
        goto out;
    }
    for (; got_pages < count; got_pages++) {
        /* With 4 KiB pages a 4 MiB piece is order 10, a single physically contiguous block. The
           free below has to use the same order. */
        pages[got_pages] = kt4n_vesk_alloc_pages(kt4n_vesk_page_flag_kernel | kt4n_vesk_page_flag_zero,
                                                 (unsigned)kt4n_vesk_get_order(BW_CHUNK));
        if (!pages[got_pages]) {
            HAL_ERR(dev, MODULE, "%s: alloc mem failed", __func__);
            ret = BW_ALLOC_MEM_FAILED;
            goto out;
        }
        sys[got_pages] = (uint64_t)(uintptr_t)kt4n_vesk_page_address(pages[got_pages]);
        sizes[got_pages] = (int32_t)BW_CHUNK;
    }
    for (; got_vram < count; got_vram++) {
        vram[got_vram] = kt4n_hal_vram_alloc(dev, &req, 1, BW_CHUNK, 0);
        if (!vram[got_vram]) {
            HAL_ERR(dev, MODULE, "%s: alloc vram failed", __func__);
            ret = BW_ALLOC_VRAM_FAILED;
            goto out;
        }
    }
    /* The clock starts after the allocations, so only the copy itself is measured. */
    int64_t start = kt4n_vesk_ktime_get();
    /* The source list comes first and the destination second, so the two lists change places with
       the direction. */
    ret = dir == KT4N_VESKDMA_HOST_TO_DEV ? kt4n_veskdma_memcpy(dev, sys, vram, sizes, count, (int)dir)
                                          : kt4n_veskdma_memcpy(dev, vram, sys, sizes, count, (int)dir);
    us = kt4n_vesk_ktime_to_us(kt4n_vesk_ktime_sub(kt4n_vesk_ktime_get(), start));
    if (ret)
        HAL_ERR(dev, MODULE, "%s, vesktest: dma memcpy fail", __func__);
/* Success and failure both come through here, after all, some or none of the pieces were
   allocated. */
out:
    for (uint32_t i = 0; i < got_vram; i++)
        kt4n_hal_vram_free(dev, &req, vram[i]);
    for (uint32_t i = 0; i < got_pages; i++)
        kt4n_vesk_free_pages(pages[i], (unsigned)kt4n_vesk_get_order(BW_CHUNK));
    kt4n_vesk_kfree(pages);
    kt4n_vesk_kfree(sys);
    kt4n_vesk_kfree(vram);
    kt4n_vesk_kfree(sizes);
    *bandwidth = hal_bandwidth_kbps(count * BW_CHUNK, us);
    /* For example, 8 MiB in 2000 us is 8388608 * 1000 / 2000 = 4194304 kB/s. */
    HAL_NOTICE(dev, MODULE, "%s: %s, transferSize:%lu; use time:%lld us, bandwidth:%lu kb/s", __func__, bw_names[dir],
               (unsigned long)(count * BW_CHUNK), (long long)us, (unsigned long)*bandwidth);
    /* *bandwidth has been written whatever happened, so the caller has to look at ret before using
       it. */
    return ret;
}

/* Copies one block of VRAM to another. The size is rounded up to 4 KiB, so 5000 becomes 8192, and
   twice that much VRAM is needed. Unlike band_width_host it uses a single segment, so each block
   must be found in one piece. */
static int band_width_vram(struct vesk_device *dev, uint64_t size, uint64_t *bandwidth)
{
    uint32_t bytes = (uint32_t)kt4n_vesk_size_round_up(size, 4096);
    HAL_NOTICE(dev, MODULE, "%s: GDDR2GDDR: actually alloc vram: %lu", __func__, (unsigned long)bytes);
    const struct kt4n_hal_vram_request req = {.role = KT4N_VRAM_ROLE_GPU, .role_id = 0};
    int ret = 0;
    int64_t us = 1;
    uint64_t dst = kt4n_hal_vram_alloc(dev, &req, 1, bytes, 0);
    /* The second block is tried only when the first succeeded. Address 0 means a failed
       allocation, and the checks below use it to tell which of the two was missing. */
    uint64_t src = dst ? kt4n_hal_vram_alloc(dev, &req, 1, bytes, 0) : 0;
    if (!dst) {
        HAL_ERR(dev, MODULE, "%s: alloc vram failed, alloc times: 1", __func__);
        ret = BW_ALLOC_VRAM_FAILED;
    } else if (!src) {
        HAL_ERR(dev, MODULE, "%s: alloc vram failed, alloc times: 2", __func__);
        ret = BW_ALLOC_VRAM_FAILED;
    } else {
        int32_t seg = (int32_t)bytes;
        int64_t start = kt4n_vesk_ktime_get();
        ret = kt4n_veskdma_memcpy(dev, &src, &dst, &seg, 1, KT4N_VESKDMA_DEV_TO_DEV);
        us = kt4n_vesk_ktime_to_us(kt4n_vesk_ktime_sub(kt4n_vesk_ktime_get(), start));
        if (ret)
            HAL_ERR(dev, MODULE, "%s, vesktest: dma memcpy fail", __func__);
    }
    /* Each block is freed only if it was obtained, so a failed second allocation still gives back
       the first. */
    if (src)
        kt4n_hal_vram_free(dev, &req, src);
    if (dst)
        kt4n_hal_vram_free(dev, &req, dst);
    *bandwidth = hal_bandwidth_kbps(bytes, us);
    HAL_NOTICE(dev, MODULE, "%s: GDDR2GDDR, transferSize:%lu; use time:%lld us, bandwidth:%lu kb/s", __func__,
               (unsigned long)bytes, (long long)us, (unsigned long)*bandwidth);
    return ret;
}

/* Chooses the test by direction: transfers with system memory go through the piecewise copy, VRAM
   to VRAM through the single-block one. The size is a request; both tests round it up and base the
   bandwidth on the rounded amount. */
int kt4n_vesk_get_band_width(struct vesk_device *dev, uint32_t direction, uint64_t size, uint64_t unused,
                             uint64_t *bandwidth)
{
    (void)unused;
    HAL_NOTICE(dev, MODULE, "%s: test begin, direction: %d, transferSize: %lu", __func__, (int)direction,
               (unsigned long)size);
    switch (direction) {
    case KT4N_VESKDMA_HOST_TO_DEV:
    case KT4N_VESKDMA_DEV_TO_HOST:
        return band_width_host(dev, direction, size, bandwidth);
    case KT4N_VESKDMA_DEV_TO_DEV:
        return band_width_vram(dev, size, bandwidth);
    default:
        HAL_ERR(dev, MODULE, "%s: test fail! unknown direction:%d", __func__, (int)direction);
        return 0;
    }
}
