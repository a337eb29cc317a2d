/*
 * The board-management (BMC) values: status words the board MCU publishes,
 * read through register module 28 or, on jx5w boards whose firmware offers
 * it, through a VRAM window the firmware describes in its mailbox. A window
 * that cannot be set up leaves register access in place.
 */
#include "hal_board.h"

#define MODULE "hal_gpu_info"

/* mask is applied after the shift, so it is written right-aligned: a four-bit field at bits 8 to
   11 has shift 8 and mask 0xf. */
struct hal_bmc_row {
    const char *name;
    uint32_t num;
    uint32_t reg;
    uint32_t mask;
    uint32_t shift;
    uint32_t reserved[2];
};

/* Designated initialisers put each row at its own item number, so g_bmc_item[item] finds the right
   row whatever the order of bmc_items.def. */
static const struct hal_bmc_row g_bmc_item[BMC_ITEM_COUNT] = {
#define BMC_ITEM(n, nm, r, m, s) [n] = {.name = "BMC_" #nm, .num = n, .reg = r, .mask = m, .shift = s},
#include "bmc_items.def"
};

/* The value that marks a BMC reading as not available. */
#define BMC_NA 255u

/* Turns a module and register index into an address in the mapped window, using the offset
   (info[0]) that hal_get_reg_info gives. *addr is NULL when the window is not mapped. */
static int bmc_vram_access(kt4n_hal_rec *rec, uint32_t module, int32_t index, uint8_t **addr)
{
    uint32_t info[2];
    if (hal_get_reg_info(rec, module, index, info)) {
        kt4n_vesk_printk(VESK_KERN_ERR "match offset error! module:%d %s()", (int)module, __func__);
        return KT4N_HAL_REG_UNRESOLVED;
    }
    /* the window holds the module's registers at their offsets, without the
     * module base */
    *addr = rec->bmc_vram_base ? (uint8_t *)rec->bmc_vram_base + info[0] : NULL;
    return *addr ? 0 : KT4N_HAL_REG_UNRESOLVED;
}

static int bmc_vram_read32(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t *value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    uint8_t *addr;
    if (!rec || bmc_vram_access(rec, module, index, &addr))
        return KT4N_HAL_REG_UNRESOLVED;
    *value = kt4n_vesk_ioread32(addr);
    return 0;
}

static int bmc_vram_write32(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    uint8_t *addr;
    if (!rec || bmc_vram_access(rec, module, index, &addr))
        return KT4N_HAL_REG_UNRESOLVED;
    kt4n_vesk_iowrite32(value, addr);
    return 0;
}

/* Installs plain register access first, so each early return leaves usable accessors behind.
   Returns 0 for register access by choice or for a working window, -1 when the version query, the
   checksum or the mapping fails. */
int hal_bmc_init(kt4n_hal_rec *rec)
{
    rec->bmc_state = 0;
    rec->bmc_read32 = kt4n_hal_reg_read32;
    rec->bmc_write32 = kt4n_hal_reg_write32;
    if (kt4n_hal_mcufw_comm_get_version(rec->dev)) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "kt4n_hal_mcufw_comm_get_version failed");
        return -1;
    }
    if (rec->chip_type != KT4N_CHIP_JX5W || rec->mcufw_comm_version <= 2)
        return 0;

    rec->bmc_vram_active = 0;
    uint32_t off = 0;
    mcufw_comm_module_get_offset(KT4N_MCUFW_MODULE_BMC, &off);
    for (int i = 0; i < 8; i++)
        rec->bmc_desc[i] = kt4n_vesk_ioread32((uint8_t *)rec->mcufw_comm_base + off + 4 * i);
    uint8_t bytes[28];
    /* Word 0 of the descriptor is the CRC of words 1 to 7. They are laid out low byte first, so
       0x11223344 is summed as 44 33 22 11 on any host. */
    for (int i = 0; i < 7; i++)
        for (int b = 0; b < 4; b++)
            bytes[4 * i + b] = (uint8_t)(rec->bmc_desc[i + 1] >> (8 * b));
    if (hal_mcufw_comm_crc32(0, bytes, sizeof(bytes)) != rec->bmc_desc[0]) {
        rec->bmc_desc[2] = 0;
        kt4n_vesk_printk(VESK_KERN_NOTICE "## Error: bmc_parser failed");
        return -1;
    }
    /* Descriptor word 3 is the window's offset from the start of the VRAM BAR and word 4 its
       length in bytes. */
    uint64_t bar = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    rec->bmc_vram_base = kt4n_vesk_ioremap_nocache(bar + rec->bmc_desc[3], rec->bmc_desc[4]);
    if (!rec->bmc_vram_base) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "## Error: bmc_vram_base is NULL");
        return -1;
    }
    /* The accessors are switched only once the mapping exists, since bmc_vram_access needs the
       base they work from. */
    rec->bmc_read32 = bmc_vram_read32;
    rec->bmc_write32 = bmc_vram_write32;
    rec->bmc_vram_active = 1;
    rec->bmc_state = rec->bmc_desc[2];
    return 0;
}

/* bmc_vram_active shows that hal_bmc_init finished the mapping, so a second call does nothing.
   Later accesses go back to the registers. */
void hal_bmc_deinit(kt4n_hal_rec *rec)
{
    if (!rec->bmc_vram_active)
        return;
    kt4n_vesk_iounmap(rec->bmc_vram_base);
    rec->bmc_vram_base = NULL;
    rec->bmc_vram_active = 0;
    rec->bmc_read32 = kt4n_hal_reg_read32;
    rec->bmc_write32 = kt4n_hal_reg_write32;
}

int kt4n_hal_bmc_read32(struct vesk_device *dev, uint32_t index, uint32_t *value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return KT4N_HAL_REG_UNRESOLVED;
    kt4n_hal_bmc_access_t read = rec->bmc_read32 ? rec->bmc_read32 : kt4n_hal_reg_read32;
    return read(dev, KT4N_HAL_MOD_BMC, (int32_t)index, value);
}

int kt4n_hal_bmc_write32(struct vesk_device *dev, uint32_t index, uint32_t value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return KT4N_HAL_REG_UNRESOLVED;
    if (rec->bmc_write32)
        return rec->bmc_write32(dev, KT4N_HAL_MOD_BMC, (int32_t)index, value);
    return kt4n_hal_reg_write32(dev, KT4N_HAL_MOD_BMC, (int32_t)index, value);
}

/* Reads the item's register and cuts out its field. A bad item, a null device or a failed read
   gives 0xffffffff, so the result carries its own error mark. */
uint32_t kt4n_hal_bmc_get_val(struct vesk_device *dev, uint32_t item)
{
    if (item >= BMC_ITEM_COUNT || !dev)
        return 0xffffffffu;
    const struct hal_bmc_row *it = &g_bmc_item[item];
    uint32_t reg;
    if (kt4n_hal_bmc_read32(dev, it->reg, &reg))
        return 0xffffffffu;
    uint32_t v = (reg >> it->shift) & it->mask;
    if (item == BMC_BOAR_TEMP || item == BMC_CHIP_TEMP)
        v &= 0xff;
    return v;
}

/* Returns 0 even when the reading failed; callers tell from the value, where 255 means not
   available. Items without a case pass through unchanged. */
int kt4n_hal_get_and_deal_bmc_info(struct vesk_device *dev, uint32_t item, uint32_t *value)
{
    uint32_t v = kt4n_hal_bmc_get_val(dev, item);
    switch (item) {
    case BMC_GPU_POWER:
        if (v == 0)
            v = BMC_NA;
        break;
    case BMC_GPU_FREQ:
    case BMC_GPU_VOLTAGE:
        /* A raw 90 becomes 900, while a raw 0 is replaced by the marker and not scaled. */
        v = v == 0 ? BMC_NA : v * 10;
        break;
    case BMC_BOAR_TEMP:
    case BMC_CHIP_TEMP:
        /* A failed read arrives as 0xffffffff; its low byte 255 is above 125, so it ends up as not
           available too. */
        if ((v & 0xff) > 125)
            v = BMC_NA;
        break;
    case BMC_FAN_SPEED:
        if (v > 100)
            v = BMC_NA;
        break;
    default:
        break;
    }
    *value = v;
    return 0;
}
