/*
 * The driver and GPU reports of the module glue's debug and sysfs files, and
 * the small information queries beside them.
 *
 * A report appends lines at the caller's position in a one-page buffer.
 * Every line is written with the room left in the page (and its own limit
 * where it has one) as its bound, so a report never writes at or past the
 * page whatever the board data say, and the walks over zones and display
 * interfaces stop at the tables' own sizes.
 */
#include "hal_board.h"
#include "hal_build_info.h"
#include "hwinfo.h"

#define MODULE "hal"

#define DRIVER_VERSION "3.3.7.107"
#define DRIVER_RELEASE_DATE "2026.02.06"
#define VENDOR_NAME "Veskaro"
#define PRODUCT_NAME "Veskaro II-M"

#define BUILD_LINE_LIMIT 128u
#define STATS_LINE_LIMIT 128u
/* The report's text buffer is one byte longer than this and is zeroed before each firmware query,
   so a string that fills all 32 bytes still ends in a zero. */
#define TEXT_FIELD 32u

/* BMC registers and items the GPU report reads. */
#define BMC_REG_PCIE_LINK 35
#define BMC_REG_MEM_RATE 29
#define BMC_REG_TEMPERATURE 39
/* Items are fetched with kt4n_hal_bmc_get_val, the registers above with kt4n_hal_bmc_read32. The
   numbers are separate sets: 39 is the temperature as a register, but the GPU voltage as an item. */
#define BMC_ITEM_GPU_FREQ 25
#define BMC_ITEM_FAN_SPEED 37
#define BMC_ITEM_MEM_SPEED 9
#define BMC_ITEM_GPU_VOLTAGE 39
#define BMC_ITEM_GPU_POWER 24
#define BMC_ITEM_PCIE_SPEED 23
#define BMC_ITEM_PCIE_WIDTH 22
#define TEMPERATURE_MAX 125u
#define FAN_SPEED_MAX 100u

/* MCU debug words in the VRAM BAR. */
#define MCU_MEM_CHIP_OFFSET 0xd031c0u
/* A 4-byte word that must not be zero, then 28 bytes of memory chip data. */
#define MCU_MEM_CHIP_SIZE 32u
#define MCU_DDR_CHECK_OFFSET 0xd031e0u
/* Bytes 0-1 hold the layout version and bytes 4-7 the check word; bytes 2-3 are not used. */
#define MCU_DDR_CHECK_SIZE 8u
#define MCU_MEM_CHIP_MIN_COMM 5u /* mailbox versions above 4 */
/* Oldest layout that is accepted, and the only one in which the caller's index selects a field. */
#define DDR_CHECK_INDEXED_LAYOUT 5u

/* 3 MiB on top of the MCU's own reserve. */
#define ENV_RESERVED_EXTRA 0x300000u

/* Memory type names by HW_MEM_TYPE - 64. */
static const char *const mem_type_names[] = {
    "unknown", "DDR3", "DDR4", "LPDDR4", "LPDDR4X", "DDR5", "LPDDR5", "GDDR5", "GDDR6", "GDDR6X", "LPDDR5X",
};
#define MEM_TYPE_BASE 64u

/* The last entry is the fallback and isn't searched, so new types go before it. */
static const struct {
    uint32_t type;
    char name[32];
} disp_types[] = {
    {.type = 11, .name = "HDMI"}, {.type = 10, .name = "DP"}, {.type = 14, .name = "eDP"},
    {.type = 1, .name = "VGA"},   {.type = 0, .name = "NA"},
};
/* Number of entries searched and also the index of the "NA" entry; it must grow with each type
   added to the table. */
#define DISP_TYPES_NAMED 4

/* Appends one line at *pos with at most limit bytes (and never past the
 * page); the position moves by what was written. */
static void __attribute__((format(printf, 4, 5)))
report_line(char *buf, uint64_t *pos, uint64_t limit, const char *fmt, ...)
{
    uint64_t page = kt4n_vesk_page_size();
    /* Once the page is full, further lines are dropped and the position stays put, so callers can
       go on appending without checking. */
    if (*pos >= page)
        return;
    /* Lines are formatted here first, so one call yields 255 characters at most, whatever limit it
       passes. */
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    /* Returns the length the full text would have had, not what fitted, so it is used only to
       detect an empty or failed line. The position moves by the result of scnprintf below, which
       counts the characters stored without the terminator. The next line thus overwrites the
       terminator. With 10 bytes left, 9 characters are stored and the position stops one short of
       the page end. */
    int n = kt4n_vesk_vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    *pos += (uint64_t)kt4n_vesk_scnprintf(buf + *pos, (size_t)kt4n_vesk_min(page - *pos, limit), "%s", line);
}

/* ---- driver report ---------------------------------------------------------------- */

static void region_line(char *buf, uint64_t *pos, const char *fmt, uint64_t base, uint64_t size)
{
    /* The format arrives as a variable, so the compiler can't check it against the arguments: it
       must take exactly two %llx values. UINT64_MAX leaves the page as the only limit. */
    report_line(buf, pos, UINT64_MAX, fmt, (unsigned long long)base, (unsigned long long)size);
}

/* The format must take a %d for the id first, then the two %llx values. */
static void numbered_region_line(char *buf, uint64_t *pos, const char *fmt, int id, uint64_t base, uint64_t size)
{
    report_line(buf, pos, UINT64_MAX, fmt, id, (unsigned long long)base, (unsigned long long)size);
}

/* The display and VPU regions of one side of a zone: id 0 always, the
 * others when they have a size. */
static void unit_regions(char *buf, uint64_t *pos, const struct kt4n_hal_vram_zone *z, bool visible)
{
    /* This bound and the 4 below must not exceed the lengths of the zone's dpu and vpu arrays. */
    for (int i = 0; i < 8; i++) {
        const struct kt4n_hal_vram_region *r = &z->dpu[i];
        uint64_t base = visible ? r->vis_base : r->inv_base, size = visible ? r->vis_size : r->inv_size;
        if (i == 0 || size)
            numbered_region_line(buf, pos, "dpu%d_offset       %11llx, dpu_size %11llx\n", i, base, size);
    }
    for (int i = 0; i < 4; i++) {
        const struct kt4n_hal_vram_region *r = &z->vpu[i];
        uint64_t base = visible ? r->vis_base : r->inv_base, size = visible ? r->vis_size : r->inv_size;
        if (i == 0 || size)
            numbered_region_line(buf, pos, "vpu%d_offset       %11llx, vpu_size %11llx\n", i, base, size);
    }
}

static void zone_report(kt4n_hal_rec *rec, char *buf, uint64_t *pos)
{
    const struct kt4n_hal_vram_layout *l = &rec->vram_layout;
    /* Caps the count from the board data, so that a wrong one can't lead the walk past the zones
       array. Through the unsigned cast, a negative count is capped as well. */
    uint32_t zones = kt4n_vesk_min((uint32_t)l->zone_nums, (uint32_t)KT4N_HAL_VRAM_ZONES - 1);
    for (uint32_t i = 0; i < zones; i++) {
        const struct kt4n_hal_vram_zone *z = &l->zones[i];
        /* The reserve of zone 0 starts at the VRAM BAR's physical address, that of a later zone
           right behind the visible GPU region of the zone before. If that region starts at
           0x90000000 and is 0x8000000 long, the reserve is at 0x98000000. */
        uint64_t reserved_at = i == 0 ? l->vram_bar_paddr : l->zones[i - 1].gpu.vis_base + l->zones[i - 1].gpu.vis_size;
        report_line(buf, pos, UINT64_MAX, "********zone[%d]**********\n", (int)i);
        region_line(buf, pos, "reserved_offset   %11llx, reserved_size %11llx\n", reserved_at, l->reserved_size);
        report_line(buf, pos, UINT64_MAX, "****VISIBLE_REGION****\n");
        region_line(buf, pos, "dma_offset        %11llx, dma_size %11llx\n", z->dma.vis_base, z->dma.vis_size);
        region_line(buf, pos, "gpu_offset        %11llx, gpu_size %11llx\n", z->gpu.vis_base, z->gpu.vis_size);
        unit_regions(buf, pos, z, true);
        /* Logs the fill level after each half of a zone; once the numbers stop growing, the page
           is full and the rest is missing from the report. */
        HAL_INFO(rec->dev, MODULE, "buf size: %ld\n", (long)*pos);
        report_line(buf, pos, UINT64_MAX, "***INVISIBLE_REGION***\n");
        region_line(buf, pos, "gpu_offset        %11llx, gpu_size %11llx\n", z->gpu.inv_base, z->gpu.inv_size);
        unit_regions(buf, pos, z, false);
        HAL_INFO(rec->dev, MODULE, "buf size: %ld\n", (long)*pos);
    }
    report_line(buf, pos, UINT64_MAX, "********end**********\n");
    HAL_INFO(rec->dev, MODULE, "buf size: %ld\n", (long)*pos);
}

static void role_stats(kt4n_hal_rec *rec, char *buf, uint64_t *pos, bool visible)
{
    /* Indexed by the visible flag: false takes the first format, true the second. Each format must
       take two %llx values, free before total. */
    static const struct {
        uint32_t role;
        const char *fmt[2]; /* invisible, visible */
    } roles[] = {
        {0, {"GPU INV VRAM FREE %11llx, TOTAL    %11llx\n", "GPU VRAM FREE     %11llx, TOTAL    %11llx\n"}},
        {1, {"DPU INV VRAM FREE %11llx, TOTAL    %11llx\n", "DPU VRAM FREE     %11llx, TOTAL    %11llx\n"}},
        {2, {"VPU INV VRAM FREE %11llx, TOTAL    %11llx\n", "VPU VRAM FREE     %11llx, TOTAL    %11llx\n"}},
    };
    for (size_t i = 0; i < sizeof(roles) / sizeof(roles[0]); i++) {
        struct kt4n_hal_vram_request req = {.role = roles[i].role};
        /* Zeroed since the result of the query isn't checked; if the query writes nothing, the
           line shows zeros. */
        struct kt4n_hal_vram_stats st = {0};
        kt4n_hal_get_vram_stats(rec->dev, &req, visible, &st);
        report_line(buf, pos, STATS_LINE_LIMIT, roles[i].fmt[visible], (unsigned long long)st.free,
                    (unsigned long long)st.total);
    }
}

/* A nonzero flag adds the common part: build data, zones and heap statistics. The chip's own hook
   then runs with or without the flag and gives the return value. Without a hook the result is -1,
   even though the common part may have been written and *pos moved. */
int kt4n_hal_get_driver_info(struct vesk_device *dev, char *buf, uint64_t *pos, uint8_t flag)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !buf || !pos) {
        HAL_ERR(dev, MODULE, "pdev_rsrc is NULL in %s()\n", __func__);
        return -1;
    }
    /* With a full page the lines would be dropped anyway; the test also saves the statistics
       queries. */
    if (flag && *pos < kt4n_vesk_page_size()) {
        /* A build text that is too long is cut at 127 characters, and the line then loses its
           newline too. */
        report_line(buf, pos, BUILD_LINE_LIMIT, "KMD git branch               : %s \n", KT4N_BUILD_BRANCH);
        report_line(buf, pos, BUILD_LINE_LIMIT, "KMD git commit id (dirty)    : %s \n", KT4N_BUILD_COMMIT);
        report_line(buf, pos, BUILD_LINE_LIMIT, "KMD git commit date          : %s \n", KT4N_BUILD_COMMIT_DATE);
        report_line(buf, pos, BUILD_LINE_LIMIT, "KMD git compile date         : %s \n", KT4N_BUILD_COMPILE_DATE);
        report_line(buf, pos, UINT64_MAX, "%s",
                    kt4n_hal_is_sharing_gpu_heap(dev)
                        ? "\nis_sharing_gpu_heap:true, dpu/vpu/gpu shares the same heap\n"
                        : "\nis_sharing_gpu_heap:false, dpu/vpu/gpu uses three different heaps\n");
        zone_report(rec, buf, pos);
        role_stats(rec, buf, pos, true);
        /* The invisible heaps are listed only for chips that have such memory. */
        if (rec->chip.has_inv_mem)
            role_stats(rec, buf, pos, false);
    }
    if (!rec->chip.ops.get_driver_info)
        return -1;
    return rec->chip.ops.get_driver_info(rec, buf, pos, flag);
}

void kt4n_hal_get_driver_version(char *buf, uint32_t len)
{
    /* The length includes the terminator, so the 9-character version needs 10 bytes; a shorter
       buffer gets a cut string. */
    if (buf && len)
        kt4n_vesk_snprintf(buf, len, "%s", DRIVER_VERSION);
}

/* ---- GPU report ----------------------------------------------------------------- */

static uint32_t bmc_reg(struct vesk_device *dev, uint32_t index)
{
    /* A failed read counts as 0, so the report goes on and prints, for instance, PCIE0.0 x0. */
    uint32_t v = 0;
    if (kt4n_hal_bmc_read32(dev, index, &v))
        return 0;
    return v;
}

static const char *mem_type_name(uint32_t v)
{
    /* Wraps to a large number when v is below 64, which is why v is tested as well before the
       index is used. Type 72 gives index 8, GDDR6; a missing value, 0xffffffff, lands outside the
       table and reads as unknown. */
    uint32_t i = v - MEM_TYPE_BASE;
    return v >= MEM_TYPE_BASE && i < sizeof(mem_type_names) / sizeof(mem_type_names[0]) ? mem_type_names[i] : "unknown";
}

static const char *disp_type_name(uint32_t type)
{
    for (uint32_t i = 0; i < DISP_TYPES_NAMED; i++)
        if (disp_types[i].type == type)
            return disp_types[i].name;
    return disp_types[DISP_TYPES_NAMED].name;
}

/* The data width of the memory: units times 32, 16 or 64 bits by the side
 * flag (a missing flag counts as 0). */
static uint32_t mem_bit_width(kt4n_hal_rec *rec, uint32_t units)
{
    /* Eight units make 256 bits with flag 0, 128 with flag 1 and 512 with flag 2. Any other flag
       gives 0, and the bandwidth computed from the width becomes 0 too. */
    uint32_t side = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_SIDE_FLAG);
    switch (side) {
    case 0:
    case 0xffffffffu:
        return units * 32;
    case 1:
        return units * 16;
    case 2:
        return units * 64;
    default:
        return 0;
    }
}

static uint32_t memory_usage_percent(kt4n_hal_rec *rec, uint32_t size_gib)
{
    /* One zone is queried per GPU core, within the same cap as in the zone report. */
    uint32_t cores = kt4n_vesk_min(gpu_core_num, (uint32_t)KT4N_HAL_VRAM_ZONES - 1);
    /* Without a memory size the division at the end would be by zero. */
    if (!size_gib || !cores)
        return 0;
    uint64_t used_mib = 0;
    for (uint32_t i = 0; i < cores; i++) {
        struct kt4n_hal_vram_stats st = {0};
        kt4n_hal_get_gpu_stat(rec->dev, (uint8_t)i, &st);
        /* Limiting free to total keeps the unsigned subtraction from wrapping when a query reports
           more free than total. Each core's use is rounded down to whole MiB. */
        used_mib += (st.total - kt4n_vesk_min(st.free, st.total)) >> 20;
    }
    /* With 4096 MiB used of 16 GiB this is 4096 * 100 / 16384 = 25. The result isn't capped at
       100. */
    return (uint32_t)(used_mib * 100 / ((uint64_t)size_gib * 1024));
}

/* Expands to two arguments, a format and the label, so it must stand last in a report_line call.
   The label is padded to 35 columns and the value follows in a call of its own. */
#define ITEM(name) "%-35s: ", name

/* Returns the position in the page after the report, not the number of bytes added; the two are
   equal only if *pos was 0 on entry. */
int kt4n_hal_get_chip_gpuinfo(struct vesk_device *dev, char *buf, uint64_t *pos)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !buf || !pos) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc  is NULL\n");
        return -1;
    }
    const uint64_t any = UINT64_MAX;
    char text[TEXT_FIELD + 1];

    report_line(buf, pos, any, ITEM("Vendor ID"));
    report_line(buf, pos, any, "%x\n", kt4n_vesk_get_pci_vendor(rec->pdev));
    report_line(buf, pos, any, ITEM("Vendor Name"));
    report_line(buf, pos, any, "%s\n", VENDOR_NAME);
    report_line(buf, pos, any, ITEM("Device ID"));
    report_line(buf, pos, any, "%x\n", kt4n_vesk_get_pci_device(rec->pdev));
    report_line(buf, pos, any, ITEM("Product Name"));
    report_line(buf, pos, any, "%s\n", PRODUCT_NAME);

    uint32_t link = bmc_reg(dev, BMC_REG_PCIE_LINK);
    report_line(buf, pos, any, ITEM("Bus Type"));
    /* Bits 8-11 hold the link generation and bits 1-7 the lane count: 0x0420 prints as PCIE4.0
       x16. */
    report_line(buf, pos, any, "PCIE%d.0 x%d\n", (int)((link >> 8) & 0xf), (int)((link >> 1) & 0x7f));
    report_line(buf, pos, any, ITEM("GPU Frequency"));
    /* The item counts in steps of 10 MHz, so 150 prints as 1500 MHz. */
    report_line(buf, pos, any, "%d MHz\n", (int)(kt4n_hal_bmc_get_val(dev, BMC_ITEM_GPU_FREQ) * 10));

    kt4n_vesk_memset(text, 0, sizeof(text));
    kt4n_hal_get_mcufw_version(rec, text, TEXT_FIELD);
    report_line(buf, pos, any, ITEM("Firmware Version"));
    report_line(buf, pos, any, "%s\n", text);
    /* Cleared again because the buffer still holds the firmware version, which would show up as
       the release time if the next query wrote nothing. */
    kt4n_vesk_memset(text, 0, sizeof(text));
    kt4n_hal_get_mcufw_release_time(rec, text, TEXT_FIELD);
    report_line(buf, pos, any, ITEM("Firmware ReleaseTime"));
    report_line(buf, pos, any, "%s\n", text);

    uint32_t units = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS);
    uint32_t unit_gib = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB);
    /* hwinfo_get_val marks a missing item with all ones; taken as a number, it would spoil the
       size and width computed below. */
    units = units == 0xffffffffu ? 0 : units;
    unit_gib = unit_gib == 0xffffffffu ? 0 : unit_gib;
    uint32_t size_gib = units * unit_gib, width = mem_bit_width(rec, units);
    uint32_t rate = bmc_reg(dev, BMC_REG_MEM_RATE);
    /* Bits times megatransfers, divided by 8, gives MB/s: 128 bits at 4267 make 68272. The cast
       comes first, so the product is formed in 64 bits. */
    uint64_t bandwidth = (uint64_t)width * rate / 8;
    report_line(buf, pos, any, ITEM("Memory Type"));
    report_line(buf, pos, any, "%s\n", mem_type_name(hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_TYPE)));
    report_line(buf, pos, any, ITEM("Memory Size"));
    report_line(buf, pos, any, "%d GB\n", (int)size_gib);
    report_line(buf, pos, any, ITEM("Memory bit width"));
    report_line(buf, pos, any, "%d bit\n", (int)width);
    report_line(buf, pos, any, ITEM("Memory Transfer Rate"));
    report_line(buf, pos, any, "%d Mbps\n", (int)rate);
    report_line(buf, pos, any, ITEM("Memory Frequency"));
    /* Half the transfer rate, with the odd half kept as .50: 4267 prints as 2133.50 MHz. */
    report_line(buf, pos, any, "%d.%02d MHz\n", (int)(rate / 2), rate % 2 ? 50 : 0);
    report_line(buf, pos, any, ITEM("Memory Bandwidth"));
    /* Two decimals, cut off and not rounded: 68272 prints as 68.27 GB/s. */
    report_line(buf, pos, any, "%d.%02d GB/s\n", (int)(bandwidth / 1000), (int)(bandwidth % 1000 / 10));

    /* The reading is in bits 8-15, in whole degrees: 0x2d00 means 45 C. Values above 125 are shown
       as NA. */
    uint32_t temperature = (bmc_reg(dev, BMC_REG_TEMPERATURE) >> 8) & 0xff;
    report_line(buf, pos, any, ITEM("Realtime Temperature"));
    if (temperature > TEMPERATURE_MAX)
        report_line(buf, pos, any, "%s\n", "NA");
    else
        report_line(buf, pos, any, "%d C\n", (int)temperature);

    report_line(buf, pos, any, ITEM("Memory Usage"));
    report_line(buf, pos, any, "%d %%\n", (int)memory_usage_percent(rec, size_gib));
    report_line(buf, pos, any, ITEM("GPU Usage"));
    /* The GPU driver registered its utilisation callback for its own node. */
    report_line(buf, pos, any, "%d %%\n", kt4n_hal_get_gpu_utils((struct vesk_device *)rec->dev_node));
    /* Capped because the core count comes from the chip data, while vpu_usage is walked with a
       fixed limit of KT4N_HAL_VPU_CORES. */
    uint32_t vpus = kt4n_vesk_min((uint32_t)rec->chip.dev_nums[KT4N_DEV_VPU], (uint32_t)KT4N_HAL_VPU_CORES);
    for (uint32_t i = 0; i < vpus; i++) {
        report_line(buf, pos, any, ITEM("VPU Usage"));
        report_line(buf, pos, any, "%d %%\n", (int)kt4n_vesk_atomic64_read(&rec->vpu_usage[i]));
    }

    uint32_t fan = kt4n_hal_bmc_get_val(dev, BMC_ITEM_FAN_SPEED);
    report_line(buf, pos, any, ITEM("Fan Speed"));
    if (fan <= FAN_SPEED_MAX)
        report_line(buf, pos, any, "%d %%\n", (int)fan);
    else
        report_line(buf, pos, any, "%s\n", "NA");

    /* Needs no clearing first, as this call ends the string itself. */
    kt4n_hal_get_driver_version(text, TEXT_FIELD);
    report_line(buf, pos, any, ITEM("Driver Version"));
    report_line(buf, pos, any, "%s\n", text);
    report_line(buf, pos, any, ITEM("Driver ReleaseTime"));
    report_line(buf, pos, any, "%s\n", DRIVER_RELEASE_DATE);

    const struct kt4n_hal_display_interface *t = rec->display_interface;
    /* A board without a table, or with one that has no entries, gets no display lines at all. */
    for (int32_t j = 0; t && t->entries && j < t->count; j++) {
        const uint8_t *e = kt4n_hal_get_display_interface_info(dev, j);
        /* Stops at the first entry that can't be fetched, so later ones are not listed either. */
        if (!e)
            break;
        uint32_t f[4];
        /* Copied because the entry is a byte pointer that need not be aligned for 32-bit reads.
           The first 16 bytes must be type, width, height and refresh rate, in that order. */
        kt4n_vesk_memcpy(f, e, sizeof(f));
        /* The 18-character prefix, one digit and 16 padded columns make 35, so the colon lines up
           with the ITEM labels for interfaces 0 to 9. */
        report_line(buf, pos, any, "%s%d%-16s: %s\n", "Display Interface ", (int)j, " Type", disp_type_name(f[0]));
        report_line(buf, pos, any, "%s%d%-16s: %dx%d@%d\n", "Display Interface ", (int)j, " Max Resolution", (int)f[1],
                    (int)f[2], (int)f[3]);
    }
    return (int)*pos;
}

int hal_gpu_info_show(struct vesk_device *dev, char *buf)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops.sys_dev_gpu_info_show)
        return 0;
    /* The hook gets the bare buffer without a position or length, so it has to keep to the page
       itself. */
    return rec->chip.ops.sys_dev_gpu_info_show(dev, buf);
}

/* ---- MCU debug words ------------------------------------------------------------- */

/* Maps a few bytes of the VRAM BAR uncached and copies them out. */
static int read_vram_bar(kt4n_hal_rec *rec, uint64_t offset, void *out, size_t size)
{
    uint64_t start = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    /* Checked before mapping: the memory chip data end at 0xd031e0, so a BAR shorter than that is
       refused. */
    if (kt4n_vesk_pci_resource_len(rec->pdev, (int)rec->chip.vram_bar) < offset + size)
        return -1;
    void *map = kt4n_vesk_ioremap_nocache(start + offset, size);
    if (!map)
        return -1;
    /* Mapped device memory has to be read with the I/O copy, not a plain memcpy. The mapping is
       dropped straight after, so nothing stays mapped between calls. */
    kt4n_vesk_memcpy_fromio(out, map, size);
    kt4n_vesk_iounmap(map);
    return 0;
}

int kt4n_hal_get_mem_chip(struct vesk_device *dev, char *buf, uint32_t len)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !buf || !len)
        return -VESK_EINVAL;
    /* The mailbox version decides the source: from 5 on the MCU's words in VRAM, before that the
       string in the board description. When the first source fails, the second is not tried. */
    if (rec->mcufw_comm_version >= MCU_MEM_CHIP_MIN_COMM) {
        uint8_t words[MCU_MEM_CHIP_SIZE];
        if (read_vram_bar(rec, MCU_MEM_CHIP_OFFSET, words, sizeof(words))) {
            kt4n_vesk_printk(VESK_KERN_ERR "mcufw memchip base is NULL!\n");
            return -1;
        }
        uint32_t valid;
        /* The leading word is only tested for zero, which means that the firmware has provided no
           memory chip data. */
        kt4n_vesk_memcpy(&valid, words, 4);
        if (!valid) {
            kt4n_vesk_printk(VESK_KERN_ERR "[%s][%d]get mcufw version:%d, not support MEM_CHIP\n", __func__, __LINE__,
                             (int)valid);
            return -1;
        }
        kt4n_vesk_memcpy(buf, words + 4, kt4n_vesk_min(len, MCU_MEM_CHIP_SIZE - 4));
        return 0;
    }
    const uint8_t *text = hwinfo_get_str(rec, HWINFO_KEY_HW_MEM_CHIP);
    if (!text) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s][%d]get hwinfo HW_MEM_CHIP fail\n", __func__, __LINE__);
        return -1;
    }
    kt4n_vesk_snprintf(buf, len, "%s", (const char *)text);
    return 0;
}

/* Gives two 4-bit fields of the MCU's check word. Results are stored only on success; on -1 both
   outputs keep their old values. */
int kt4n_hal_get_ddr_check_info(struct vesk_device *dev, uint32_t *a, uint32_t *b, uint32_t index)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !a || !b || rec->mcufw_comm_version < MCU_MEM_CHIP_MIN_COMM)
        return -1;
    uint8_t words[MCU_DDR_CHECK_SIZE];
    if (read_vram_bar(rec, MCU_DDR_CHECK_OFFSET, words, sizeof(words))) {
        kt4n_vesk_printk(VESK_KERN_ERR "mcufw dbginfo base is NULL!\n");
        return -1;
    }
    uint16_t version;
    uint32_t check;
    kt4n_vesk_memcpy(&version, words, 2);
    kt4n_vesk_memcpy(&check, words + 4, 4);
    uint32_t w = check & 0xffff;
    if (version < DDR_CHECK_INDEXED_LAYOUT) {
        kt4n_vesk_printk(VESK_KERN_ERR "mcufw dbginfo version:%d is not support!\n", (int)version);
        return -1;
    }
    /* Layout 5 holds two values per output; index 2 would shift into the bits that belong to the
       other output. */
    if (version == DDR_CHECK_INDEXED_LAYOUT && index > 1) {
        kt4n_vesk_printk(VESK_KERN_ERR "index:%d is invalid\n", (int)index);
        return -1;
    }
    /* Layout 5 moves both fields by 4 bits per index. With w = 0x4321, index 0 gives a = 1 and b =
       3, index 1 gives a = 2 and b = 4. Newer layouts ignore the index and always read the lowest
       field of each half. */
    uint32_t shift = version == DDR_CHECK_INDEXED_LAYOUT ? 4 * index : 0;
    *a = (w >> shift) & 0xf;
    *b = (w >> (8 + shift)) & 0xf;
    return 0;
}

/* Fills nine raw values whose order callers rely on. Unlike in the text report, missing board
   items are not turned into 0 here, so out[1] to out[3] may be 0xffffffff. */
void kt4n_hal_get_gpu_info_hwinfo(kt4n_hal_rec *rec, uint32_t out[9])
{
    if (!rec || !out)
        return;
    struct vesk_device *dev = rec->dev;
    out[0] = kt4n_hal_bmc_get_val(dev, BMC_ITEM_FAN_SPEED);
    out[1] = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_TYPE);
    out[2] = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_SIZE_GB);
    out[3] = hwinfo_get_val(rec, HWINFO_KEY_HW_MEM_UNIT_NUMS);
    out[4] = kt4n_hal_bmc_get_val(dev, BMC_ITEM_MEM_SPEED);
    /* Scaled by 10 like the GPU frequency in the report: an item value of 85 is passed on as 850. */
    out[5] = kt4n_hal_bmc_get_val(dev, BMC_ITEM_GPU_VOLTAGE) * 10;
    out[6] = kt4n_hal_bmc_get_val(dev, BMC_ITEM_GPU_POWER);
    out[7] = kt4n_hal_bmc_get_val(dev, BMC_ITEM_PCIE_SPEED);
    out[8] = kt4n_hal_bmc_get_val(dev, BMC_ITEM_PCIE_WIDTH);
}

/* ---- flags of the chip block and forwarders to chip hooks -------------------------- */

void kt4n_hal_get_gpu_feature(struct vesk_device *dev, void *out)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* The output must have room for KT4N_HAL_GPU_FEATURE_SIZE bytes. It is filled in either case,
       with zeros when the device has no record, so callers never see stale content. */
    if (!out)
        return;
    if (rec)
        kt4n_vesk_memcpy(out, &rec->chip.gpu_feature, KT4N_HAL_GPU_FEATURE_SIZE);
    else
        kt4n_vesk_memset(out, 0, KT4N_HAL_GPU_FEATURE_SIZE);
}

/* Without a record the answer is 0, the same as for no support, and nothing is logged. */
uint8_t kt4n_hal_is_support_dmar(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.support_dmar : 0;
}

/* A macro and not a function, so that __func__ names the query that failed. */
#define MISSING_RECORD(dev) HAL_ERR(dev, MODULE, "pdev_rsrc is NULL in %s()\n", __func__)

uint64_t kt4n_hal_get_gtt_support(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        MISSING_RECORD(dev);
        return 0;
    }
    return rec->chip.gtt_support;
}

uint64_t kt4n_hal_get_smmu_support(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        MISSING_RECORD(dev);
        return 0;
    }
    return rec->chip.smmu_support;
}

uint64_t kt4n_hal_get_mcu_reserved_vram(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->mcu_reserved_vram : 0;
}

/* Without a record the result is 0, not the bare extra. With 0x1000000 reserved for the MCU it is
   0x1300000. */
uint64_t kt4n_hal_get_env_reserved_vram(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->mcu_reserved_vram + ENV_RESERVED_EXTRA : 0;
}

/* The arguments go to the chip's hook unchanged and its result comes back as it is, so -1 may mean
   a missing hook or whatever the hook itself means by it. */
int kt4n_hal_get_fw_env(struct vesk_device *dev, void *a, void *b, uint8_t c)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops.get_fw_env) {
        HAL_NOTICE(dev, MODULE, "kt4n_hal_get_fw_env callback is NULL\n");
        return -1;
    }
    return rec->chip.ops.get_fw_env(rec, a, b, c);
}

int hal_get_support_regulator(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops.get_support_regulator) {
        HAL_NOTICE(dev, MODULE, "get_support_regulator callback is NULL\n");
        return -1;
    }
    return rec->chip.ops.get_support_regulator(rec);
}

/* The common signature of the three monitor hooks. call_monitor copies the pointer as raw bytes,
   so the compiler won't notice if a hook's type changes; this typedef must be changed with it. */
typedef int (*monitor_hook)(kt4n_hal_rec *rec, void *a, void *b, uint32_t c, uint8_t d);

/* Shared path of the three monitor queries below: finds the hook by its byte offset in the chip's
   hook table, then calls it with the arguments unchanged. A missing record and an unset hook are
   handled alike, with a notice and -1. */
static int call_monitor(struct vesk_device *dev, size_t hook_offset, const char *missing, void *a, void *b, uint32_t c,
                        uint8_t d)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    monitor_hook hook = NULL;
    if (rec)
        kt4n_vesk_memcpy(&hook, (const uint8_t *)&rec->chip.ops + hook_offset, sizeof(hook));
    if (!hook) {
        HAL_NOTICE(dev, MODULE, "%s", missing);
        return -1;
    }
    return hook(rec, a, b, c, d);
}

/* Offsets are relative to struct kt4n_hal_chip_hooks, the table in chip.ops; a hook from chip.ops2
   can't be reached this way. */
#define MONITOR_HOOK(name) __builtin_offsetof(struct kt4n_hal_chip_hooks, name)

int kt4n_hal_get_axi_latency_info(struct vesk_device *dev, void *a, void *b, uint32_t c, uint8_t d)
{
    return call_monitor(dev, MONITOR_HOOK(get_axi_latency_info), "kt4n_hal_get_axi_latency_info callback is NULL\n", a,
                        b, c, d);
}

int kt4n_hal_get_axi_bandwidth_info(struct vesk_device *dev, void *a, void *b, uint32_t c, uint8_t d)
{
    return call_monitor(dev, MONITOR_HOOK(get_axi_bandwidth_info), "kt4n_hal_get_axi_bandwidth_info callback is NULL\n",
                        a, b, c, d);
}

/* The hook behind this query is named get_ddr_bandwidth_statistics, unlike the function and its
   log text. */
int kt4n_hal_get_ddr_bandwidth_info(struct vesk_device *dev, void *a, void *b, uint32_t c, uint8_t d)
{
    return call_monitor(dev, MONITOR_HOOK(get_ddr_bandwidth_statistics), "get_ddr_bandwidth_info callback is NULL\n", a,
                        b, c, d);
}

int kt4n_hal_set_gtt_write_mask_statistics(struct vesk_device *dev, uint32_t value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* Both write mask hooks are in the second table, ops2, and are therefore called directly and
       not through call_monitor. */
    if (!rec || !rec->chip.ops2.set_gtt_write_mask_statistics) {
        HAL_NOTICE(dev, MODULE, "set_gtt_write_mask_statistics callback is NULL");
        return -1;
    }
    return rec->chip.ops2.set_gtt_write_mask_statistics(rec, value);
}

int64_t kt4n_hal_get_gtt_write_mask_statistics(struct vesk_device *dev, char *buf, uint64_t *pos)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops2.get_gtt_write_mask_statistics) {
        HAL_NOTICE(dev, MODULE, "kt4n_hal_get_gtt_write_mask_statistics callback is NULL");
        return -1;
    }
    return (int64_t)rec->chip.ops2.get_gtt_write_mask_statistics(rec, buf, pos);
}

/* ---- board-description tables -------------------------------------------------------- */

int kt4n_hal_show_hw_info(struct vesk_device *dev, char *buf, uint64_t *pos, uint8_t table)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    uint64_t page = kt4n_vesk_page_size();
    /* A full page returns 0, as nothing was added. It also keeps the subtraction below from
       wrapping. */
    if (!rec || !buf || !pos || *pos >= page)
        return 0;
    /* The table writer gets only the room left in the page. Its result is added to the position,
       so it must be the number of bytes written and never negative. */
    int n = hwinfo_show_tab(rec, buf + *pos, (uint32_t)(page - *pos), table);
    *pos += (uint64_t)n;
    /* Returns the bytes added by this call, whereas the GPU report returns the position. */
    return n;
}

uint32_t kt4n_hal_hwinfo_version(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        MISSING_RECORD(dev);
        return 0;
    }
    return hwinfo_version(rec);
}

int kt4n_hal_hwinfo_get_item(struct vesk_device *dev, uint32_t key, struct kt4n_hal_hwinfo_item *out)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        MISSING_RECORD(dev);
        return -1;
    }
    return hwinfo_get_item(rec, key, out);
}

/* A missing record reads as 0, not finished, so a caller that polls this keeps waiting rather than
   using absent board data. */
uint8_t kt4n_hal_get_hwinfo_finished_status(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        MISSING_RECORD(dev);
        return 0;
    }
    return hwinfo_get_hwinfo_finished_status(rec);
}

/* Tracks the custom data separately from the board description above; one being finished says
   nothing here about the other. */
uint8_t kt4n_hal_get_custominfo_finished_status(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        MISSING_RECORD(dev);
        return 0;
    }
    return hwinfo_get_custom_finished_status(rec);
}
