/* Register access by (module, register index) through the register map. */
#include "hal_internal.h"

/* Highest module id that may index a row. The ids are unsigned, so a negative value passed by a
   caller turns into a large one and fails the same single comparison. */
#define MAX_MODULE (KT4N_HAL_REG_MODULES - 1)

/* Picks the row of kt4n_hal_reg_map for a chip type. These literals must match the HAL_ROW_*
   designators the map is built with; if the two drift apart, a chip silently gets another chip's
   offsets. The three JX5 types share row 1, and an unknown type gives -1. */
int hal_reg_row(uint32_t chip_type)
{
    switch (chip_type) {
    case KT4N_CHIP_JX6: return 0;
    case KT4N_CHIP_JX5: case KT4N_CHIP_JX5_ALT5: case KT4N_CHIP_JX5_ALT6: return 1;
    case KT4N_CHIP_JX6Q: return 2;
    case KT4N_CHIP_JX5W: return 3;
    case KT4N_CHIP_JX8_NE: return 4;
    case KT4N_CHIP_JX8_PAL: return 5;
    case KT4N_CHIP_JX8_SOC: return 6;
    default: return -1;
    }
}

/* Returns a pointer to a whole row, so callers write (*row)[module]. The module goes into the log
   text only; checking its range is left to the caller. */
static const struct kt4n_hal_reg_entry (*find_regmap(uint32_t chip_type, uint32_t module))[KT4N_HAL_REG_MODULES]
{
    int row = hal_reg_row(chip_type);
    if (row < 0) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]invalid chip_type:%d reg_m:%d", __func__, __LINE__,
                         (int)chip_type, (int)module);
        return NULL;
    }
    return &kt4n_hal_reg_map[row];
}

/* Fills info[0] with the register's offset inside its module and info[1] with the module base; the
   address is their sum. On failure it returns 1 and leaves info untouched. */
int hal_get_reg_info(kt4n_hal_rec *rec, uint32_t module, int32_t index, uint32_t info[2])
{
    const struct kt4n_hal_reg_entry(*row)[KT4N_HAL_REG_MODULES] = find_regmap(rec->chip_type, module);
    if (!row) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]reg_map is NULL, module = %d, entity = %d", __func__, __LINE__,
                         (int)module, index);
        kt4n_vesk_dump_stack();
        return 1;
    }
    if (module > MAX_MODULE) {
        kt4n_vesk_printk(VESK_KERN_ERR "reg module exceeds max or invalid! module:%d", (int)module);
        return 1;
    }
    /* A module that the chip's row doesn't fill is a zeroed entry with count 0, so each index
       fails the checks below before the offsets pointer is used. */
    const struct kt4n_hal_reg_entry *e = &(*row)[module];
    /* The comparison is made in signed 64 bits. Against an unsigned count, -1 would turn into a
       huge index and be logged as too large rather than as negative. */
    if (index >= (int64_t)e->count) {
        kt4n_vesk_printk(VESK_KERN_ERR "entity id exceeds limitation! entity id:%d len:%d", index, (int)e->count);
        kt4n_vesk_printk(VESK_KERN_ERR "match offset error! module:%d %s()", (int)module, __func__);
        return 1;
    }
    if (index < 0) {
        kt4n_vesk_printk(VESK_KERN_ERR "entity id < 0! entity id:%d", index);
        kt4n_vesk_printk(VESK_KERN_ERR "match offset error! module:%d %s()", (int)module, __func__);
        return 1;
    }
    info[0] = e->offsets[index];
    info[1] = e->base;
    return 0;
}

/* Resolves a register to its mapped address, plus `extra` bytes. Some
 * tables hold a version word at index 0 that is no offset at all, so an
 * access that would leave the mapped register BAR is refused as unresolved
 * instead of touching memory outside it. */
static void *reg_addr(struct vesk_device *dev, uint32_t module, int32_t index, uint64_t extra, unsigned width)
{
    /* The helpers share this function, so the log shows this fixed name whichever of them was
       called. */
    static const char caller[] = "kt4n_hal_get_reg_addr";
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "%s: pdev_rsrc is NULL", caller);
        return NULL;
    }
    if (!rec->reg_base) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]addr is NULL, module = %d, entity = %d", caller, __LINE__,
                         (int)module, index);
        kt4n_vesk_dump_stack();
        return NULL;
    }
    uint32_t info[2];
    if (hal_get_reg_info(rec, module, index, info) != 0) {
        kt4n_vesk_printk(VESK_KERN_ERR "match offset error! module:%d %s()", (int)module, caller);
        return NULL;
    }
    /* Summed in 64 bits, as three 32-bit parts could wrap round to a small offset that passes the
       check below. */
    uint64_t off = (uint64_t)info[0] + info[1] + extra;
    /* The last byte of the access counts, not just the first. With a BAR length of 0x1000 and a
       width of 4, offset 0xffc passes and 0xffd is refused. A length of 0 turns this check off. */
    if (rec->reg_bar_len && off + width > rec->reg_bar_len) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]register outside bar0, module = %d, entity = %d, offset = 0x%llx",
                         caller, __LINE__, (int)module, index, (unsigned long long)off);
        return NULL;
    }
    return (uint8_t *)rec->reg_base + off;
}

/* The access width isn't known here, so the range is checked for one byte only; a caller that
   accesses more must allow for the end of the BAR itself. */
void *kt4n_hal_get_reg_addr(struct vesk_device *dev, uint32_t module, int32_t index)
{
    return reg_addr(dev, module, index, 0, 1);
}

/* The bit count is pasted into the function name, the value type and the I/O call, and bits / 8 is
   the width checked. On failure *value keeps its old content. */
#define REG_READ(bits)                                                                            \
    int kt4n_hal_reg_read##bits(struct vesk_device *dev, uint32_t module, int32_t index, uint##bits##_t *value) \
    {                                                                                             \
        void *a = reg_addr(dev, module, index, 0, bits / 8);                            \
        if (!a)                                                                                   \
            return KT4N_HAL_REG_UNRESOLVED;                                                       \
        *value = kt4n_vesk_ioread##bits(a);                                                       \
        return 0;                                                                                 \
    }
#define REG_WRITE(bits)                                                                           \
    int kt4n_hal_reg_write##bits(struct vesk_device *dev, uint32_t module, int32_t index, uint##bits##_t value) \
    {                                                                                             \
        void *a = reg_addr(dev, module, index, 0, bits / 8);                            \
        if (!a)                                                                                   \
            return KT4N_HAL_REG_UNRESOLVED;                                                       \
        kt4n_vesk_iowrite##bits(value, a);                                                        \
        return 0;                                                                                 \
    }

/* Each line expands to a complete function, hence no semicolons; REG_READ(8) defines
   kt4n_hal_reg_read8 with a uint8_t result. */
REG_READ(8)
REG_READ(16)
REG_READ(32)
REG_WRITE(8)
REG_WRITE(16)
REG_WRITE(32)

int kt4n_hal_reg_read32_offset(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t offset,
                               uint32_t *value)
{
    /* The offset is part of the BAR range check, but not of the count check, which covers the
       index alone. */
    void *a = reg_addr(dev, module, index, offset, 4);
    if (!a)
        return KT4N_HAL_REG_UNRESOLVED;
    *value = kt4n_vesk_ioread32(a);
    return 0;
}

int kt4n_hal_reg_write32_offset(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t offset,
                                uint32_t value)
{
    void *a = reg_addr(dev, module, index, offset, 4);
    if (!a)
        return KT4N_HAL_REG_UNRESOLVED;
    kt4n_vesk_iowrite32(value, a);
    return 0;
}

/* Gives the offset relative to the module base, without adding the base. It needs no mapped
   registers, only the chip type. */
int kt4n_hal_reg_entity_addr(struct vesk_device *dev, uint32_t module, int32_t index, uint32_t *offset)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "%s: pdev_rsrc is NULL", __func__);
        return 1;
    }
    uint32_t info[2];
    if (hal_get_reg_info(rec, module, index, info) != 0)
        return 1;
    *offset = info[0];
    return 0;
}

uint32_t kt4n_hal_reg_map_size_get(struct vesk_device *dev, uint32_t module)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "%s: pdev_rsrc is NULL", __func__);
        return 1;
    }
    const struct kt4n_hal_reg_entry(*row)[KT4N_HAL_REG_MODULES] = find_regmap(rec->chip_type, module);
    if (!row) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]reg_map is NULL, module = %d", __func__, __LINE__, (int)module);
        kt4n_vesk_dump_stack();
        return 1;
    }
    if (module > MAX_MODULE) {
        kt4n_vesk_printk(VESK_KERN_ERR "reg module exceeds max or invalid! module:%d", (int)module);
        return 1;
    }
    return (*row)[module].count;
}

/* The value read is dropped: 0 means that the address was resolved and the read was carried out,
   not that the content was as expected. */
int hal_check_reg_accessiable(kt4n_hal_rec *rec)
{
    uint32_t v;
    return kt4n_hal_reg_read32(rec->dev, 0, 1, &v);
}
