/* Board-description tables: the hardware-info and custom key tables of a
 * board, read from the board image in VRAM or from the board files, and the
 * queries by key number that the chip and power code make. */
#ifndef KT4N_HWINFO_H
#define KT4N_HWINFO_H

#include "hal_internal.h"

/* Value types of a key. */
enum kt4n_hal_hwinfo_type {
    KT4N_HWINFO_STR = 0, /* NUL-terminated text */
    KT4N_HWINFO_U8 = 1,
    KT4N_HWINFO_U16 = 2,
    KT4N_HWINFO_U32 = 3,
    KT4N_HWINFO_RAW = 4,
};

/* The driver's description of one key and, once parsed, its value. */
struct kt4n_hal_hwinfo_item {
    const char *key_name;
    int32_t key_num;
    uint32_t type;
    uint16_t value_offset;
    uint8_t value_len; /* 0 while the key was not found in the data */
    uint32_t value;
    int32_t default_value;
    uint8_t *buffer; /* string (NUL-terminated) or raw bytes */
};

struct kt4n_hal_hwinfo_tab {
    struct kt4n_hal_hwinfo_item *hw_items;
    uint32_t hw_count;
    uint8_t hw_finished;
    struct kt4n_hal_hwinfo_item *custom_items;
    uint32_t custom_count;
    uint8_t custom_finished;
};

/* Board image layout in VRAM and the files' layout. */
#define HWINFO_IMAGE_SIZE 20480u
#define HWINFO_CUSTOM_KEYS 0x0000u
#define HWINFO_CUSTOM_VALUES 0x1000u
#define HWINFO_HW_KEYS 0x3000u
#define HWINFO_HW_VALUES 0x4000u
#define HWINFO_FILE_VALUES 4096u
#define HWINFO_HEAD_SIZE 32u
#define HWINFO_ENTRY_SIZE 32u
#define HWINFO_NAME_SIZE 29u
#define HWINFO_MAX_TABLE_LEN 4095u

/* Versions the driver knows and the slots of a versioned table. */
#define HWINFO_HW_VERSION_MIN 3
#define HWINFO_HW_VERSION_MAX 7
#define HWINFO_CUSTOM_VERSION_MIN 1
#define HWINFO_CUSTOM_VERSION_MAX 5
#define HWINFO_HW_SLOTS 125
#define HWINFO_CUSTOM_SLOTS 108
/* A caller key above this names custom item key - HWINFO_CUSTOM_KEY_BASE. */
#define HWINFO_CUSTOM_KEY_BASE 126
#define HWINFO_KEY_NONE 125

/* Caller keys, one name per key of hwinfo_keys.def: HWINFO_KEY_<name> for
 * the hardware-info keys, HWINFO_CU_<name> (item number + 126) for the
 * custom ones. */
enum hwinfo_hw_key {
#define HWINFO_HW_KEY(num, name, v3, v4, v5, v6, v7, def, dt) HWINFO_KEY_##name = num,
#include "hwinfo_keys.def"
};
enum hwinfo_custom_key {
#define HWINFO_CUSTOM_KEY(num, name, v1, v2, v3, v4, v5, def, dt) HWINFO_CU_##name = (num) + HWINFO_CUSTOM_KEY_BASE,
#include "hwinfo_keys.def"
};

/* hwinfo.c */
int hwinfo_register(kt4n_hal_rec *rec, const struct kt4n_hal_hwinfo_tab *chip_defaults);
void hwinfo_unregister(kt4n_hal_rec *rec);
uint8_t hwinfo_get_hwinfo_finished_status(kt4n_hal_rec *rec);
uint8_t hwinfo_get_custom_finished_status(kt4n_hal_rec *rec);
uint8_t hwinfo_is_old_version(kt4n_hal_rec *rec);
uint32_t hwinfo_get_val(kt4n_hal_rec *rec, uint32_t key);
const uint8_t *hwinfo_get_str(kt4n_hal_rec *rec, uint32_t key);
int hwinfo_get_item(kt4n_hal_rec *rec, uint32_t key, struct kt4n_hal_hwinfo_item *out);
int hwinfo_show_tab(kt4n_hal_rec *rec, char *buf, uint32_t size, uint32_t table);
uint32_t hwinfo_version(kt4n_hal_rec *rec);
void hwinfo_print_vram(kt4n_hal_rec *rec, void *arg);
/* CRC-16/MODBUS of n bytes. */
uint16_t hwinfo_crc16(const uint8_t *data, size_t n);

#endif
