/*
 * Board-description tables.
 *
 * A board describes itself in two key-value tables (hardware-info and
 * custom), each a key-table block (32-byte head, 32-byte entries) and a values
 * area. They come from a 20 KiB image in VRAM or, with firmware_en, from two
 * files. The bytes are the board maker's: every length, count and offset is
 * checked against the image before it is read, and a table that does not fit
 * leaves the device on the defaults.
 *
 * Each device owns its tables: the parsed ones, or a copy of the built-in
 * default table with the chip's defaults merged in. Nothing a device parses
 * or merges is seen by another device.
 */
#include "hwinfo.h"

#define MODULE "hwinfo"

/* The level and fmt are joined by string-literal concatenation, so both must be literals; a format
   held in a variable does not compile here. */
#define HWINFO_LOG(level, fmt, ...) kt4n_vesk_printk(level "[%s][%s:%d]" fmt, MODULE, __func__, __LINE__, ##__VA_ARGS__)
#define HWINFO_WARN(fmt, ...) HWINFO_LOG(VESK_KERN_WARNING, fmt, ##__VA_ARGS__)
#define HWINFO_NOTICE(fmt, ...) HWINFO_LOG(VESK_KERN_NOTICE, fmt, ##__VA_ARGS__)
#define HWINFO_ONCE(fmt, ...) \
    vesk_printk_once(VESK_KERN_WARNING "[%s][%s:%d]" fmt, MODULE, __func__, __LINE__, ##__VA_ARGS__)

/* ---- key tables, generated from hwinfo_keys.def ---- */

#define NO (-1)
#define T_STR KT4N_HWINFO_STR
#define T_U8 KT4N_HWINFO_U8
#define T_U16 KT4N_HWINFO_U16
#define T_U32 KT4N_HWINFO_U32
#define T_RAW KT4N_HWINFO_RAW
/* DT packs a type and a default into one macro argument. They become two separate initialisers
   once ROW passes them on to ROW_. */
#define DT(type, def) type, def
#define NO_DT NO, -1

/* Columns 0-4: the table versions; column 5: the built-in default table. */
#define HWINFO_COLUMNS 6
#define HWINFO_DEFAULT_COLUMN 5

/* One key as it appears across the columns. A versioned table uses column version - minimum, so
   hardware version 3 reads column 0 and version 7 reads column 4; custom versions 1 to 5 map to 0
   to 4 in the same way. */
struct hwinfo_key_row {
    int32_t num;
    const char *name;
    /* A negative type means the key does not exist in that column, and hwinfo_fill_column leaves
       it out. */
    int8_t type[HWINFO_COLUMNS];
    /* The five version columns share one default, and the built-in default column carries its own. */
    int32_t def[HWINFO_COLUMNS];
};

/* The extra level is needed because dt is a single argument that expands to two values. ROW
   expands it first, and only then does ROW_ see the nine arguments it expects; calling ROW_
   directly would leave it one short. */
#define ROW(num, name, a, b, c, d, e, def, dt) ROW_(num, name, a, b, c, d, e, def, dt)
#define ROW_(num, name, a, b, c, d, e, def, dt_type, dt_def) \
    {num, #name, {a, b, c, d, e, dt_type}, {def, def, def, def, def, dt_def}},

static const struct hwinfo_key_row hw_rows[] = {
#define HWINFO_HW_KEY ROW
#include "hwinfo_keys.def"
};
static const struct hwinfo_key_row custom_rows[] = {
#define HWINFO_CUSTOM_KEY ROW
#include "hwinfo_keys.def"
};

#undef ROW
#undef ROW_
#undef NO
#undef T_STR
#undef T_U8
#undef T_U16
#undef T_U32
#undef T_RAW
#undef DT
#undef NO_DT

#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))

/* Bundles what differs between the hardware-info and custom tables, so the column and lookup code
   can serve both. */
struct hwinfo_kind {
    const struct hwinfo_key_row *rows;
    size_t row_count;
    uint32_t slots;
    int version_min, version_max;
};

static const struct hwinfo_kind hw_kind = {hw_rows, ARRAY_LEN(hw_rows), HWINFO_HW_SLOTS, HWINFO_HW_VERSION_MIN,
                                           HWINFO_HW_VERSION_MAX};
static const struct hwinfo_kind custom_kind = {custom_rows, ARRAY_LEN(custom_rows), HWINFO_CUSTOM_SLOTS,
                                               HWINFO_CUSTOM_VERSION_MIN, HWINFO_CUSTOM_VERSION_MAX};

/* A versioned item array has exactly this many slots, so one row per slot guarantees that
   hwinfo_fill_column cannot write past its end, whichever column it takes. A new key needs the
   slot count raised with it. */
_Static_assert(ARRAY_LEN(hw_rows) == HWINFO_HW_SLOTS, "one row per hardware-info key");
_Static_assert(ARRAY_LEN(custom_rows) == HWINFO_CUSTOM_SLOTS, "one row per custom key");

/* Fills items with the keys of one column in row order; the rest of the
 * slots stay empty (no name). Returns the number of keys. */
static uint32_t hwinfo_fill_column(const struct hwinfo_kind *kind, int column, struct kt4n_hal_hwinfo_item *items)
{
    uint32_t n = 0;
    for (size_t i = 0; i < kind->row_count; i++) {
        const struct hwinfo_key_row *r = &kind->rows[i];
        if (r->type[column] < 0)
            continue;
        /* Keys are packed without gaps, so an item's index is not its key number; find_item has to
           search by key_num. The compound literal also clears value_len and buffer, which marks
           the key as not found yet. */
        items[n++] = (struct kt4n_hal_hwinfo_item){
            .key_name = r->name,
            .key_num = r->num,
            .type = (uint32_t)r->type[column],
            .default_value = r->def[column],
        };
    }
    return n;
}

/* Uses the same test as hwinfo_fill_column, so an array of this size holds that column exactly,
   with no empty slot at the end. */
static uint32_t hwinfo_column_count(const struct hwinfo_kind *kind, int column)
{
    uint32_t n = 0;
    for (size_t i = 0; i < kind->row_count; i++)
        n += kind->rows[i].type[column] >= 0;
    return n;
}

/* ---- CRC-16/MODBUS, four bits at a time ---- */

static const uint16_t crc16_nibble[16] = {
    0x0000, 0xcc01, 0xd801, 0x1400, 0xf001, 0x3c00, 0x2800, 0xe401,
    0xa001, 0x6c00, 0x7800, 0xb401, 0x5000, 0x9c01, 0x8801, 0x4400,
};

/* The low nibble of a byte goes in first, then the high one, each selecting a table word that is
   XORed into the CRC shifted right by four. For the single byte 0x00 the CRC goes 0xffff, 0x4bff,
   0x40bf. With n = 0 the result is the start value 0xffff. */
uint16_t hwinfo_crc16(const uint8_t *data, size_t n)
{
    uint16_t crc = 0xffff;
    for (size_t i = 0; i < n; i++) {
        crc = crc16_nibble[(crc ^ data[i]) & 0xf] ^ (crc >> 4);
        crc = crc16_nibble[(crc ^ (data[i] >> 4)) & 0xf] ^ (crc >> 4);
    }
    return crc;
}

/* ---- reading a table out of untrusted bytes ---- */

struct hwinfo_image {
    const uint8_t *data;
    size_t size;
};

struct hwinfo_head {
    uint16_t length;
    uint16_t crc;
};

/* Table fields are most significant byte first, whatever the CPU's order, and may sit at odd
   addresses, so they are put together byte by byte. */
static uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

static bool image_has(const struct hwinfo_image *img, size_t off, size_t len)
{
    /* Testing off first keeps size - off from wrapping, and comparing len with the remainder
       avoids an off + len that could overflow. In a 20480-byte image, offset 20470 leaves room for
       10 bytes, and a length of 11 is refused. */
    return off <= img->size && len <= img->size - off;
}

/* Reads a key-table head; -1 when the head or the entries it announces do
 * not lie inside the image. */
static int parase_key_head_tab(const struct hwinfo_image *img, size_t key_off, struct hwinfo_head *head)
{
    if (!image_has(img, key_off, HWINFO_HEAD_SIZE)) {
        HWINFO_WARN("key table head at 0x%zx lies outside the %zu-byte image\n", key_off, img->size);
        return -1;
    }
    head->length = be16(img->data + key_off + 4);
    head->crc = be16(img->data + key_off + 6);
    /* The length counts entry bytes without the head. The limit of 4095 allows 127 whole entries;
       callers divide by the entry size, so a remainder shorter than 32 bytes is never read as an
       entry. */
    if (head->length > HWINFO_MAX_TABLE_LEN) {
        HWINFO_WARN("key table length %u is above %u\n", head->length, HWINFO_MAX_TABLE_LEN);
        return -1;
    }
    if (!image_has(img, key_off + HWINFO_HEAD_SIZE, head->length)) {
        HWINFO_WARN("key table of %u bytes at 0x%zx runs past the %zu-byte image\n", head->length, key_off, img->size);
        return -1;
    }
    return 0;
}

/* A decoded view of one 32-byte entry. The name points into the image, has no guaranteed NUL, and
   is valid only while the image bytes are. */
struct hwinfo_entry {
    const uint8_t *name; /* HWINFO_NAME_SIZE bytes */
    uint16_t value_offset;
    uint8_t value_len;
};

/* Does no checking of its own: parase_key_head_tab must have accepted this table, and i must be
   below length / HWINFO_ENTRY_SIZE. The name takes bytes 0 to 28, the value offset bytes 29 and
   30, and the value length byte 31. */
static struct hwinfo_entry entry_at(const struct hwinfo_image *img, size_t key_off, uint32_t i)
{
    const uint8_t *e = img->data + key_off + HWINFO_HEAD_SIZE + (size_t)i * HWINFO_ENTRY_SIZE;
    return (struct hwinfo_entry){.name = e, .value_offset = be16(e + 29), .value_len = e[31]};
}

/* The entry's value must lie inside the image. */
static bool entry_value_fits(const struct hwinfo_image *img, size_t val_off, const struct hwinfo_entry *e)
{
    /* The offset is relative to the values area, but the limit is the end of the whole image. With
       values at 0x4000 in the 0x5000-byte image, offset 0xff8 and length 8 just fit. */
    return image_has(img, val_off + e->value_offset, e->value_len);
}

/* Returns the table's version, or -1 when the head is bad, the CRC differs, or there is no usable
   VERSION entry. The CRC covers the entries only, neither the head nor the values, and is checked
   before an entry is looked at. */
static int hwinfo_get_version(const struct hwinfo_image *img, size_t key_off, size_t val_off)
{
    struct hwinfo_head head;
    if (parase_key_head_tab(img, key_off, &head))
        return -1;
    uint16_t crc = hwinfo_crc16(img->data + key_off + HWINFO_HEAD_SIZE, head.length);
    if (crc != head.crc) {
        HWINFO_WARN("key table at 0x%zx: crc 0x%04x, head says 0x%04x\n", key_off, crc, head.crc);
        return -1;
    }
    for (uint32_t i = 0; i < head.length / HWINFO_ENTRY_SIZE; i++) {
        struct hwinfo_entry e = entry_at(img, key_off, i);
        if (kt4n_vesk_memcmp(e.name, "VERSION", 7))
            continue;
        if (!entry_value_fits(img, val_off, &e)) {
            HWINFO_WARN("VERSION value at 0x%x runs past the image\n", e.value_offset);
            return -1;
        }
        const uint8_t *v = img->data + val_off + e.value_offset;
        /* at most two bytes, most significant first */
        uint32_t n = kt4n_vesk_min(e.value_len, 2u), version = 0;
        for (uint32_t b = 0; b < n; b++)
            version = version << 8 | v[b];
        return (int)version;
    }
    return -1;
}

/* The item an entry names: the key whose name fills the entry's name up to a
 * NUL (or the whole field); the longest such key wins. */
static int match_item(const struct hwinfo_entry *e, struct kt4n_hal_hwinfo_item *items, uint32_t count)
{
    /* An entry "VERSION" followed by NUL matches the key VERSION, while a key VERS would fail
       because byte 4 is 'I' and not NUL. Returns an index into items, or -1 for a name this column
       does not know, which the parser skips. */
    int best = -1;
    size_t best_len = 0;
    for (uint32_t i = 0; i < count && items[i].key_name; i++) {
        size_t len = kt4n_vesk_strlen(items[i].key_name);
        if (len > HWINFO_NAME_SIZE || kt4n_vesk_memcmp(e->name, items[i].key_name, len))
            continue;
        if (len < HWINFO_NAME_SIZE && e->name[len] != 0)
            continue;
        if (best < 0 || len > best_len) {
            best = (int)i;
            best_len = len;
        }
    }
    return best;
}

static void item_free_buffer(struct kt4n_hal_hwinfo_item *item)
{
    kt4n_vesk_kfree(item->buffer);
    item->buffer = NULL;
}

/* Expects value_len to be nonzero and, for string and raw types, a buffer already allocated by
   hwinfo_register_item. The type chosen there also guarantees at least two source bytes for U16. */
static void read_value(struct kt4n_hal_hwinfo_item *it, const uint8_t *v)
{
    switch (it->type) {
    case KT4N_HWINFO_STR:
        kt4n_vesk_memcpy(it->buffer, v, it->value_len);
        /* The buffer was allocated one byte longer than value_len, and this terminator uses that
           byte. */
        it->buffer[it->value_len] = 0;
        break;
    case KT4N_HWINFO_U8:
        it->value = v[0];
        break;
    case KT4N_HWINFO_U16:
        it->value = be16(v);
        break;
    case KT4N_HWINFO_U32: {
        /* the bytes fill the word from the top: a 3-byte value reads as
         * value << 8 */
        uint8_t word[4] = {0};
        kt4n_vesk_memcpy(word, v, kt4n_vesk_min(it->value_len, 4u));
        /* The unfilled tail of word stays zero, so the bytes 12 34 56 read as 0x12345600. */
        it->value = (uint32_t)word[0] << 24 | (uint32_t)word[1] << 16 | (uint32_t)word[2] << 8 | word[3];
        break;
    }
    default:
        kt4n_vesk_memcpy(it->buffer, v, it->value_len);
        break;
    }
}

/* Parses one table into items (the slots of its version). A table that does
 * not fit the image fails before any item is changed. */
static int hwinfo_register_item(const struct hwinfo_image *img, size_t key_off, size_t val_off,
                                struct kt4n_hal_hwinfo_item *items, uint32_t count)
{
    /* The work is done in three passes: check the bounds of all values, then settle types and
       buffers, then read the values. A failed allocation in the second pass leaves items partly
       set up, so the caller must discard the table on error. */
    struct hwinfo_head head;
    if (parase_key_head_tab(img, key_off, &head))
        return -1;
    /* The CRC is not checked again here; for the VRAM image, hwinfo_get_version has already done
       that on the same buffer. */
    uint32_t entries = head.length / HWINFO_ENTRY_SIZE;
    for (uint32_t i = 0; i < entries; i++) {
        struct hwinfo_entry e = entry_at(img, key_off, i);
        if (!entry_value_fits(img, val_off, &e)) {
            HWINFO_WARN("parase_key_init: entry %u value [0x%x, +%u) runs past the image\n", i, e.value_offset,
                        e.value_len);
            return -1;
        }
    }
    for (uint32_t i = 0; i < entries; i++) {
        struct hwinfo_entry e = entry_at(img, key_off, i);
        int m = match_item(&e, items, count);
        if (m < 0)
            continue;
        struct kt4n_hal_hwinfo_item *it = &items[m];
        it->value_offset = e.value_offset;
        it->value_len = e.value_len;
        item_free_buffer(it); /* a key named twice keeps the last value */
        /* Lengths 1, 2 and 3 equal the enum values of U8, U16 and U32, so the data's length
           overrides the declared type, even for a string or raw key. Length 4 keeps the declared
           type, and length 0 keeps it too but leaves the key on its default. Renumbering the enum
           would break this assignment. */
        if (e.value_len >= 1 && e.value_len <= 3) {
            it->type = e.value_len;
        } else if (e.value_len > 4 && it->type >= KT4N_HWINFO_U8 && it->type <= KT4N_HWINFO_U32) {
            HWINFO_WARN("index:%d key:%s is not mult byte\n", m, it->key_name);
            it->type = KT4N_HWINFO_STR;
        }
        if (it->type == KT4N_HWINFO_STR || it->type == KT4N_HWINFO_RAW) {
            /* A 12-byte string gets 13 bytes and a 12-byte raw value gets 12. An empty string
               still gets one zeroed byte, whereas an empty raw value gets no buffer. */
            size_t n = (size_t)e.value_len + (it->type == KT4N_HWINFO_STR);
            it->buffer = n ? kt4n_vesk_kzalloc_kernel(n) : NULL;
            if (n && !it->buffer) {
                HWINFO_NOTICE("allocate mem failed !!\n");
                return -1;
            }
        }
    }
    /* Reading waits until all entries are matched, so a repeated key is read once, with the
       offset, length and buffer of its last entry. Items with length 0 are passed over and keep
       answering with their default. */
    for (uint32_t i = 0; i < count && items[i].key_name; i++)
        if (items[i].value_len)
            read_value(&items[i], img->data + val_off + items[i].value_offset);
    return 0;
}

/* ---- table records ---- */

static void items_free(struct kt4n_hal_hwinfo_item *items, uint32_t count)
{
    if (!items)
        return;
    for (uint32_t i = 0; i < count; i++)
        item_free_buffer(&items[i]);
    kt4n_vesk_kfree(items);
}

/* Also takes a half-built table: an item array that was never allocated is NULL and its count is
   still zero. */
static void tab_free(struct kt4n_hal_hwinfo_tab *tab)
{
    if (!tab)
        return;
    items_free(tab->hw_items, tab->hw_count);
    items_free(tab->custom_items, tab->custom_count);
    kt4n_vesk_kfree(tab);
}

/* A zeroed item array holding one column's keys. */
static struct kt4n_hal_hwinfo_item *items_for_column(const struct hwinfo_kind *kind, int column, uint32_t *count,
                                                     bool versioned)
{
    /* A versioned array has all slots of its kind, 125 or 108, and the zeroed tail has NULL names,
       which end the scans. The default array is sized exactly, so there the count ends them; loops
       over items must therefore test both. */
    uint32_t n = versioned ? kind->slots : hwinfo_column_count(kind, column);
    struct kt4n_hal_hwinfo_item *items = kt4n_vesk_kzalloc_array(n, sizeof(*items));
    if (!items)
        return NULL;
    hwinfo_fill_column(kind, column, items);
    *count = n;
    return items;
}

static struct kt4n_hal_hwinfo_tab *default_tab_alloc(void)
{
    struct kt4n_hal_hwinfo_tab *tab = kt4n_vesk_kzalloc_kernel(sizeof(*tab));
    if (!tab)
        return NULL;
    tab->hw_items = items_for_column(&hw_kind, HWINFO_DEFAULT_COLUMN, &tab->hw_count, false);
    tab->custom_items = items_for_column(&custom_kind, HWINFO_DEFAULT_COLUMN, &tab->custom_count, false);
    /* Both arrays are required, so a caller gets either a complete default table or NULL. */
    if (!tab->hw_items || !tab->custom_items) {
        tab_free(tab);
        return NULL;
    }
    return tab;
}

/* Expects the named items to be packed at the front, since it stops at the first empty slot. A
   NULL array simply gives no match. */
static struct kt4n_hal_hwinfo_item *find_item(struct kt4n_hal_hwinfo_item *items, uint32_t count, int32_t num)
{
    for (uint32_t i = 0; i < count && items && items[i].key_name; i++)
        if (items[i].key_num == num)
            return &items[i];
    return NULL;
}

/* Copies each chip default item over the default item of the same key; the
 * copy owns its own buffer. */
static void merge_items(struct kt4n_hal_hwinfo_item *dst, uint32_t dst_count, const struct kt4n_hal_hwinfo_item *src,
                        uint32_t src_count)
{
    for (uint32_t i = 0; i < src_count && src; i++) {
        /* Chip defaults can replace keys of the default table but not add any: an item whose
           number is not found there is dropped. */
        struct kt4n_hal_hwinfo_item *d = find_item(dst, dst_count, src[i].key_num);
        if (!d)
            continue;
        /* The old buffer has to go before the struct copy overwrites its pointer. */
        item_free_buffer(d);
        *d = src[i];
        /* The struct copy brought in the source's pointer. Clearing it at once keeps the two
           tables from sharing, and later both freeing, one buffer. */
        d->buffer = NULL;
        size_t n = src[i].value_len + (src[i].type == KT4N_HWINFO_STR);
        if (src[i].buffer && n && (d->buffer = kt4n_vesk_kzalloc_kernel(n)))
            kt4n_vesk_memcpy(d->buffer, src[i].buffer, src[i].value_len);
        /* If the copy could not be allocated, length 0 marks the key as having no value, so no
           reader trusts a length without its bytes. */
        if (src[i].buffer && !d->buffer)
            d->value_len = 0;
    }
}

/* The device falls back on its own copy of the default table. */
static void hwinfo_fallback(kt4n_hal_rec *rec, const struct kt4n_hal_hwinfo_tab *chip_defaults)
{
    /* Expects rec->hwinfo to be NULL already, as it is after hwinfo_unregister; a finished parsed
       table would otherwise still be asked first. */
    tab_free(rec->hwinfo_defaults);
    rec->hwinfo_defaults = default_tab_alloc();
    struct kt4n_hal_hwinfo_tab *tab = rec->hwinfo_defaults;
    if (!tab) {
        /* hwinfo_defaults is NULL here, so hwinfo_lookup builds its answers from the static rows,
           without the chip's defaults. */
        HWINFO_NOTICE("default table copy failed, the built-in defaults answer\n");
        return;
    }
    if (chip_defaults) {
        merge_items(tab->hw_items, tab->hw_count, chip_defaults->hw_items, chip_defaults->hw_count);
        merge_items(tab->custom_items, tab->custom_count, chip_defaults->custom_items, chip_defaults->custom_count);
    }
}

static int hwinfo_register_request_firmware(kt4n_hal_rec *rec, const char *name, struct kt4n_hal_hwinfo_item *items,
                                            uint32_t count)
{
    const struct vesk_firmware *fw = NULL;
    int ret = kt4n_vesk_request_firmware_direct(&fw, name, rec->dev);
    if (!ret) {
        struct hwinfo_image img = {kt4n_vesk_get_data(fw), kt4n_vesk_get_size(fw)};
        /* In a file the key table starts at byte 0 and the values at 4096, so a value offset of 16
           means byte 4112. Parsing copies the strings and raw bytes into the items, which lets the
           firmware be released straight afterwards. */
        ret = hwinfo_register_item(&img, 0, HWINFO_FILE_VALUES, items, count);
    }
    kt4n_vesk_release_firmware(fw);
    return ret;
}

static int hwinfo_register_files(kt4n_hal_rec *rec, const struct kt4n_hal_hwinfo_tab *chip_defaults)
{
    const char *chip = rec->chip.chip_name ? rec->chip.chip_name : "";
    /* 28 characters plus the NUL fit. The fixed parts take 15 in front and 4 behind, leaving 9 for
       the chip name; a longer one is cut off by snprintf. */
    char hw_name[29], custom_name[29];
    kt4n_vesk_snprintf(hw_name, sizeof(hw_name), "%s%s%s.%s", "veskgpu/", "hwinfo_", chip, "bin");
    kt4n_vesk_snprintf(custom_name, sizeof(custom_name), "%s%s%s.%s", "veskgpu/", "custom_", chip, "bin");

    /* No version is read from the files, so the keys of the default column decide which entries
       are recognised. */
    struct kt4n_hal_hwinfo_tab *tab = default_tab_alloc();
    if (!tab) {
        HWINFO_NOTICE("%s NULL pointer \n", __func__);
        return -1;
    }
    if (hwinfo_register_request_firmware(rec, hw_name, tab->hw_items, tab->hw_count))
        goto fail;
    tab->hw_finished = 1;
    /* The files count only as a pair: if the custom file fails, the hardware table parsed just
       before is thrown away as well. */
    if (hwinfo_register_request_firmware(rec, custom_name, tab->custom_items, tab->custom_count))
        goto fail;
    tab->custom_finished = 1;
    rec->hwinfo = tab;
    return 0;
fail:
    HWINFO_NOTICE("[%s] board files %s, %s not usable, defaults in use\n", __func__, hw_name, custom_name);
    tab_free(tab);
    hwinfo_fallback(rec, chip_defaults);
    return -1;
}

/* Returns 0 with a parsed table in rec->hwinfo. On -1 the device can still be queried, since
   hwinfo_fallback has set up its defaults. */
int hwinfo_register(kt4n_hal_rec *rec, const struct kt4n_hal_hwinfo_tab *chip_defaults)
{
    /* Frees the tables of an earlier registration, so registering again does not leak. Buffers
       handed out by the query functions become invalid at this point. */
    hwinfo_unregister(rec);
    if (firmware_en)
        return hwinfo_register_files(rec, chip_defaults);

    uint8_t *buf = kt4n_vesk_kzalloc_kernel(HWINFO_IMAGE_SIZE);
    if (!buf) {
        HWINFO_NOTICE("%s NULL pointer \n", __func__);
        hwinfo_fallback(rec, chip_defaults);
        return -1;
    }
    struct hwinfo_image img = {buf, HWINFO_IMAGE_SIZE};
    struct kt4n_hal_hwinfo_tab *tab = NULL;
    if (!rec->hwinfo_vram) {
        HWINFO_NOTICE("[%s] board image is not mapped\n", __func__);
        goto fallback;
    }
    /* The whole image is copied once, in 5120 word reads, and parsed from the copy. The checks and
       the later reads therefore see the same bytes even if VRAM changes meanwhile. */
    for (uint32_t off = 0; off < HWINFO_IMAGE_SIZE; off += 4) {
        uint32_t w = kt4n_vesk_ioread32((const uint8_t *)rec->hwinfo_vram + off);
        kt4n_vesk_memcpy(buf + off, &w, 4);
    }

    tab = kt4n_vesk_kzalloc_kernel(sizeof(*tab));
    if (!tab) {
        HWINFO_NOTICE("allocate mem pdev_rsrc->phwinfo failed !!\n");
        goto fallback;
    }
    int version = hwinfo_get_version(&img, HWINFO_HW_KEYS, HWINFO_HW_VALUES);
    /* Covers both the -1 of an unreadable table and versions below 3, for which there is no
       column. */
    if (version <= 2) {
        HWINFO_NOTICE("[%s] hwinfo get version %d failed !!!\n", __func__, version);
        goto fallback;
    }
    /* A newer table is read with the newest known column: version 9 is treated as 7 and uses
       column 4. Entries that column does not name are skipped by match_item. */
    if (version > HWINFO_HW_VERSION_MAX) {
        HWINFO_NOTICE("[%s] hwinfo get version %d not support,use version %d \n", __func__, version,
                      HWINFO_HW_VERSION_MAX);
        version = HWINFO_HW_VERSION_MAX;
    }
    tab->hw_items = items_for_column(&hw_kind, version - HWINFO_HW_VERSION_MIN, &tab->hw_count, true);
    if (!tab->hw_items) {
        HWINFO_NOTICE("allocate mem hwinfo failed !!\n");
        goto fallback;
    }

    int cversion = hwinfo_get_version(&img, HWINFO_CUSTOM_KEYS, HWINFO_CUSTOM_VALUES);
    if (cversion > HWINFO_CUSTOM_VERSION_MAX) {
        HWINFO_NOTICE("[%s] custom get version %d not support,use version %d \n", __func__, cversion,
                      HWINFO_CUSTOM_VERSION_MAX);
        cversion = HWINFO_CUSTOM_VERSION_MAX;
    }
    /* A missing or unreadable custom table is not an error. custom_items stays NULL,
       custom_finished stays 0, and custom keys are answered from the built-in rows while the
       hardware table is still used. */
    if (cversion > 0) {
        tab->custom_items =
            items_for_column(&custom_kind, cversion - HWINFO_CUSTOM_VERSION_MIN, &tab->custom_count, true);
        if (!tab->custom_items) {
            HWINFO_NOTICE("allocate mem custom failed !!\n");
            goto fallback;
        }
    }

    if (hwinfo_register_item(&img, HWINFO_HW_KEYS, HWINFO_HW_VALUES, tab->hw_items, tab->hw_count)) {
        HWINFO_NOTICE("[%s] hwinfo register failed !!!\n", __func__);
        goto fallback;
    }
    tab->hw_finished = 1;
    if (tab->custom_items) {
        /* Unlike a missing custom table, one with a good version that then fails to parse sends
           the whole device to its defaults, including the hardware keys already read. */
        if (hwinfo_register_item(&img, HWINFO_CUSTOM_KEYS, HWINFO_CUSTOM_VALUES, tab->custom_items,
                                 tab->custom_count)) {
            HWINFO_NOTICE("[%s] custom register failed !!!\n", __func__);
            goto fallback;
        }
        tab->custom_finished = 1;
    }
    /* The record owns the table from here on, and no later step may jump to fallback, which would
       free it. The assignment must also precede the calls to hwinfo_get_val, which look the keys
       up through rec->hwinfo. */
    rec->hwinfo = tab;
    rec->custom_version = hwinfo_get_val(rec, HWINFO_CU_VERSION);
    rec->custom_sub_version = rec->custom_version > 4 ? hwinfo_get_val(rec, HWINFO_CU_SUB_VERSION) : 0;
    /* The items hold copies of their values, so nothing points into the image buffer any more. */
    kt4n_vesk_kfree(buf);
    return 0;

fallback:
    tab_free(tab);
    hwinfo_fallback(rec, chip_defaults);
    kt4n_vesk_kfree(buf);
    return -1;
}

/* May be called repeatedly, because both pointers are cleared after the free. Pointers obtained
   from hwinfo_get_str or hwinfo_get_item must not be used after it. */
void hwinfo_unregister(kt4n_hal_rec *rec)
{
    if (!rec)
        return;
    tab_free(rec->hwinfo);
    rec->hwinfo = NULL;
    tab_free(rec->hwinfo_defaults);
    rec->hwinfo_defaults = NULL;
}

/* ---- queries ---- */

/* The items that answer a caller key: the device's parsed table when it is
 * finished, else its default copy. With neither (before registration) the
 * built-in row of the default table is synthesised into *scratch. */
struct hwinfo_lookup {
    /* Points into one of the device's tables or at the caller's scratch, so it must not outlive
       either. */
    struct kt4n_hal_hwinfo_item *item; /* NULL: no such key */
    bool from_defaults;
};

static bool key_is_custom(uint32_t key) { return key >= HWINFO_KEY_NONE; }
static int32_t key_item_num(uint32_t key)
{
    /* Caller key 126 is custom item 0 and 130 is item 4. HWINFO_KEY_NONE, 125, falls on the custom
       side and becomes -1. */
    return key_is_custom(key) ? (int32_t)key - HWINFO_CUSTOM_KEY_BASE : (int32_t)key;
}

static struct hwinfo_lookup hwinfo_lookup(kt4n_hal_rec *rec, uint32_t key, struct kt4n_hal_hwinfo_item *scratch)
{
    bool custom = key_is_custom(key);
    int32_t num = key_item_num(key);
    struct kt4n_hal_hwinfo_tab *tab = rec ? rec->hwinfo : NULL;
    if (tab && (custom ? tab->custom_finished : tab->hw_finished)) {
        /* A finished table has the last word: a key it lacks gives a NULL item, and the defaults
           are not consulted. */
        struct hwinfo_lookup r = {custom ? find_item(tab->custom_items, tab->custom_count, num)
                                         : find_item(tab->hw_items, tab->hw_count, num),
                                  false};
        return r;
    }
    if (custom)
        HWINFO_ONCE("custom not finish, hwinfo_id[%d]\n", (int)key);
    else
        HWINFO_ONCE("hwinfo not finish, hwinfo_id[%d]\n", (int)key);
    struct kt4n_hal_hwinfo_tab *defaults = rec ? rec->hwinfo_defaults : NULL;
    struct hwinfo_lookup r = {NULL, true};
    if (defaults) {
        r.item = custom ? find_item(defaults->custom_items, defaults->custom_count, num)
                        : find_item(defaults->hw_items, defaults->hw_count, num);
        return r;
    }
    const struct hwinfo_kind *kind = custom ? &custom_kind : &hw_kind;
    for (size_t i = 0; i < kind->row_count; i++) {
        const struct hwinfo_key_row *row = &kind->rows[i];
        /* The row must exist in the default column as well, so this path knows the same keys as a
           table from default_tab_alloc. The scratch item has length 0 and no buffer, which makes
           number queries use its default and string queries return NULL. */
        if (row->num == num && row->type[HWINFO_DEFAULT_COLUMN] >= 0) {
            *scratch = (struct kt4n_hal_hwinfo_item){
                .key_name = row->name,
                .key_num = row->num,
                .type = (uint32_t)row->type[HWINFO_DEFAULT_COLUMN],
                .default_value = row->def[HWINFO_DEFAULT_COLUMN],
            };
            r.item = scratch;
            break;
        }
    }
    return r;
}

static bool is_number(uint32_t type) { return type >= KT4N_HWINFO_U8 && type <= KT4N_HWINFO_U32; }

uint32_t hwinfo_get_val(kt4n_hal_rec *rec, uint32_t key)
{
    struct kt4n_hal_hwinfo_item scratch;
    struct hwinfo_lookup l = hwinfo_lookup(rec, key, &scratch);
    if (l.item && is_number(l.item->type)) {
        /* With length 0 the data did not supply the key, so its default answers. A result of -5,
           whether read or default, is reported as not found. */
        uint32_t v = l.item->value_len ? l.item->value : (uint32_t)l.item->default_value;
        if (v != (uint32_t)-5)
            return v;
    }
    HWINFO_WARN("%d not found !\n", (int)key);
    return 0xffffffffu;
}

const uint8_t *hwinfo_get_str(kt4n_hal_rec *rec, uint32_t key)
{
    if (key == HWINFO_KEY_NONE)
        return NULL;
    struct kt4n_hal_hwinfo_item scratch;
    struct hwinfo_lookup l = hwinfo_lookup(rec, key, &scratch);
    /* The type tested is the one settled during parsing, so a value of 1 to 3 bytes counts as a
       number and gives NULL here. */
    if (!l.item || is_number(l.item->type) || !l.item->value_len)
        return NULL;
    /* The buffer still belongs to the table, so the caller must not free it. Raw bytes have no
       terminator; their length is available through hwinfo_get_item. */
    return l.item->buffer;
}

/* Returns 0 only for a key with a value in the parsed table. For a default or an empty value it
   returns -1 but still fills *out, while an unknown key leaves *out untouched. The copied struct
   shares its buffer with the table. */
int hwinfo_get_item(kt4n_hal_rec *rec, uint32_t key, struct kt4n_hal_hwinfo_item *out)
{
    if (!out)
        return -1;
    struct kt4n_hal_hwinfo_item scratch;
    struct hwinfo_lookup l = hwinfo_lookup(rec, key, &scratch);
    int ret = l.from_defaults ? -1 : 0;
    if (!l.item) {
        HWINFO_WARN("%d not found in table!\n", (int)key);
        return -1;
    }
    if (!l.item->value_len) {
        HWINFO_WARN("%d not found in memory!\n", (int)key);
        ret = -1;
    }
    *out = *l.item;
    return ret;
}

/* Whether the device's table of that kind was parsed. */
static uint8_t finished_status(kt4n_hal_rec *rec, bool custom)
{
    if (!rec) {
        HWINFO_ONCE("pdev_rsrc is null!\n");
        return 0;
    }
    /* This is also the state after a fallback: the defaults answer queries, but neither table
       counts as finished. */
    if (!rec->hwinfo) {
        if (custom)
            HWINFO_ONCE("custominfo register fail!\n");
        else
            HWINFO_ONCE("hwinfo register fail!\n");
        return 0;
    }
    const struct kt4n_hal_hwinfo_tab *tab = rec->hwinfo;
    return custom ? tab->custom_finished : tab->hw_finished;
}

uint8_t hwinfo_get_hwinfo_finished_status(kt4n_hal_rec *rec) { return finished_status(rec, false); }
uint8_t hwinfo_get_custom_finished_status(kt4n_hal_rec *rec) { return finished_status(rec, true); }

uint8_t hwinfo_is_old_version(kt4n_hal_rec *rec) { return !hwinfo_get_hwinfo_finished_status(rec); }

uint32_t hwinfo_version(kt4n_hal_rec *rec)
{
    /* The check keeps the VERSION of the default table from being reported as the board's own. */
    if (hwinfo_get_hwinfo_finished_status(rec))
        return hwinfo_get_val(rec, HWINFO_KEY_VERSION);
    HWINFO_ONCE("hwinfo register no pass \n");
    return 0xffffffffu;
}

void hwinfo_print_vram(kt4n_hal_rec *rec, void *arg)
{
    (void)rec;
    (void)arg;
}

/* ---- display ---- */

static int hwinfo_show_item(const struct kt4n_hal_hwinfo_item *items, uint32_t count, char *buf, uint32_t size)
{
    uint32_t pos = 0;
    /* pos + 1 < size leaves room for at least one character and the NUL. scnprintf returns the
       characters actually stored, so pos stays below size and size - pos cannot wrap; a full
       buffer just cuts the listing short. */
    for (uint32_t i = 0; i < count && items[i].key_name && pos + 1 < size; i++) {
        const struct kt4n_hal_hwinfo_item *it = &items[i];
        char *p = buf + pos;
        size_t room = size - pos;
        if (it->type == KT4N_HWINFO_STR) {
            if (it->buffer)
                pos += kt4n_vesk_scnprintf(p, room, "key:%-29s type:%x  val:%s\n", it->key_name, it->type,
                                           (const char *)it->buffer);
            else
                pos += kt4n_vesk_scnprintf(p, room, "key:%-29s val:%s\n", it->key_name, "NULL");
        } else if (it->type == KT4N_HWINFO_RAW) {
            pos += kt4n_vesk_scnprintf(p, room, "key:%-29s type:%x  val:", it->key_name, it->type);
            for (uint32_t b = 0; it->buffer && b < it->value_len && pos + 1 < size; b++)
                pos += kt4n_vesk_scnprintf(buf + pos, size - pos, "%02x", it->buffer[b]);
            /* When the hex bytes have filled the buffer, one byte of room remains, so scnprintf
               stores only the NUL and the newline is dropped. */
            pos += kt4n_vesk_scnprintf(buf + pos, size - pos, "\n");
        } else {
            /* Prints the parsed value and not the default, so a number key missing from the data
               shows as 0. */
            pos += kt4n_vesk_scnprintf(p, room, "key:%-29s type:%x  val:%8x\n", it->key_name, it->type, it->value);
        }
    }
    return (int)pos;
}

/* Table 1 is hardware info and table 2 is custom. Only parsed tables are shown; for a device on
   its defaults, or another table number, the result is 0 and buf is not written. */
int hwinfo_show_tab(kt4n_hal_rec *rec, char *buf, uint32_t size, uint32_t table)
{
    const struct kt4n_hal_hwinfo_tab *tab = rec ? rec->hwinfo : NULL;
    if (!tab || !buf || !size)
        return 0;
    if (table == 1 && tab->hw_finished)
        return hwinfo_show_item(tab->hw_items, tab->hw_count, buf, size);
    if (table == 2 && tab->custom_finished)
        return hwinfo_show_item(tab->custom_items, tab->custom_count, buf, size);
    return 0;
}
