/*
 * The blocks the board MCU publishes in the mailbox window at start-up: the
 * PLL-offset table (pairs of frequency threshold and PLL offset, in module
 * 8's slot) and the copy of the chip's efuse words, both CRC-32 checked. On
 * top of them, the dynamic low-power control: PCIe link speed and data-bus
 * clock around the low-power minimum, and the temperature policy's values.
 */
#include "hal_board.h"

#define MODULE "hal"

/* Fixed offsets for use without a checked table. fixed_offset picks them by chip type and gives 0
   for a type that has none. */
#define PLL_OFF_FIXED_JX5W 350
#define PLL_OFF_FIXED_JX5 300
#define MCUFW_PROTOCOL_V6 6
#define EFUSE_WORDS (MCUFW_EFUSE_SIZE / 4)
#define EFUSE_VGA_TRIM_WORD 23
/* A data-bus request of exactly this value means low-power entry. It is not the clock that gets
   programmed; that one comes from dyn_lpc_dbus_freq. */
#define LPC_ENTER_DBUS_REQUEST 550
#define LPC_DBUS_NORMAL_MHZ 900

/* One pair of counters for all devices; in this code they serve only the debug message. */
uint64_t lpc_enter_cnt, lpc_exit_cnt;

static uint32_t fixed_offset(uint32_t chip_type)
{
    return chip_type == KT4N_CHIP_JX5W ? PLL_OFF_FIXED_JX5W : chip_type == KT4N_CHIP_JX5 ? PLL_OFF_FIXED_JX5 : 0;
}

/* Loads the PLL-offset table and sets pll_off_enable to 1 only when its CRC matches; otherwise
   hal_find_offset falls back to the fixed offset. Chips other than JX5W also return 0 without a
   table, so the flag, not the result, tells whether one is in use. */
int hal_pll_off_init(kt4n_hal_rec *rec)
{
    rec->pll_off_enable = 0;
    if (rec->mcufw_comm_version < MCUFW_PROTOCOL_V6) {
        kt4n_vesk_printk(VESK_KERN_INFO "mcufw_comm_v[%d] < MCUFW_COMM_PROTOCOL_V6\n", (int)rec->mcufw_comm_version);
        /* A chip type without a fixed offset keeps the freq_offset it already has. */
        if (fixed_offset(rec->chip_type))
            rec->freq_offset = (int32_t)fixed_offset(rec->chip_type);
        return -1;
    }
    if (rec->chip_type != KT4N_CHIP_JX5W)
        return 0;
    if (!rec->mcufw_comm_base)
        return -1;
    const uint8_t *blk = (const uint8_t *)rec->mcufw_comm_base + MCUFW_PLL_OFF_SLOT;
    uint32_t stored = kt4n_vesk_ioread32(blk);
    /* The slot holds the CRC word, then the pll_off_data0 word, then the pairs. Each word is read
       once into this array, so the values stored in the record are the same ones the CRC is
       computed over. */
    uint32_t words[1 + KT4N_HAL_PLL_OFF_PAIRS];
    for (int i = 0; i < 1 + KT4N_HAL_PLL_OFF_PAIRS; i++)
        words[i] = kt4n_vesk_ioread32(blk + 4 + 4 * i);
    rec->pll_off_data0 = words[0];
    bool seen = false, ended = false;
    for (int i = 0; i < KT4N_HAL_PLL_OFF_PAIRS; i++) {
        /* The low half is the threshold, the high half the offset: 0x012C03E8 gives freq 0x3E8 =
           1000 and offset 0x12C = 300. */
        struct kt4n_hal_pll_off_pair p = {(uint16_t)words[1 + i], (uint16_t)(words[1 + i] >> 16)};
        rec->pll_off_tbl[i] = p;
        if (ended)
            continue;
        /* The list ends at the first all-zero pair after a full one, and the entry before it
           supplies base frequency and offset. Since seen is set in an earlier pass, i - 1 cannot
           be negative. With (1000, 300), (1500, 350), (0, 0) the result is 1500 and 350. A table
           with no closing zero pair changes neither field. */
        if (p.freq && p.offset) {
            seen = true;
        } else if (seen && !p.freq && !p.offset) {
            rec->pll_off_base_freq = rec->pll_off_tbl[i - 1].freq;
            rec->freq_offset = rec->pll_off_tbl[i - 1].offset;
            ended = true;
        }
    }
    uint8_t bytes[sizeof(words)];
    /* The CRC runs over bytes, so each word is laid out lowest byte first, whatever the CPU's byte
       order: 0x11223344 becomes 44 33 22 11. */
    for (size_t i = 0; i < sizeof(words); i++)
        bytes[i] = (uint8_t)(words[i / 4] >> (8 * (i % 4)));
    uint32_t crc = hal_mcufw_comm_crc32(0, bytes, sizeof(bytes));
    if (crc == stored) {
        rec->pll_off_enable = 1;
        return 0;
    }
    rec->pll_off_enable = 0;
    rec->pll_off_data0 = 0;
    kt4n_vesk_printk(VESK_KERN_ERR "error crcdata0, cal crcdata=%u %u", stored, crc);
    return -1;
}

/* Returns the offset of the first pair whose threshold is not below freq. With (1000, 300) and
   (1500, 350), a freq of 1200 skips the first pair and gets 350. The first match wins, so the
   order of the table matters. */
uint32_t hal_find_offset(uint32_t freq, struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    if (rec->pll_off_enable)
        for (int i = 0; i < KT4N_HAL_PLL_OFF_PAIRS; i++) {
            const struct kt4n_hal_pll_off_pair *p = &rec->pll_off_tbl[i];
            if (p->freq && p->freq >= freq && p->offset)
                return p->offset;
        }
    if (hal_pwr_debug_level() > 2)
        kt4n_vesk_printk(VESK_KERN_NOTICE "can't find offset pll_off->is_valid[%d]\n", rec->pll_off_enable);
    /* With a valid table, a frequency above all thresholds gets 0; the fixed offset applies only
       when no table is enabled. */
    return rec->pll_off_enable ? 0 : fixed_offset(rec->chip_type);
}

/* Derives dyn_freq_min from the configured dyn_freq_min0. The configured value is never changed
   here, so repeated calls do not add up. */
void hal_conv_min(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return;
    struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    int f = kt4n_hal_power_get_freq_offset(dev);
    c->dyn_freq_min = c->dyn_freq_min0;
    if (rec->pll_off_enable)
        for (int i = 0; i < KT4N_HAL_PLL_OFF_PAIRS; i++) {
            const struct kt4n_hal_pll_off_pair *p = &rec->pll_off_tbl[i];
            /* The first pair whose threshold plus offset reaches the minimum is used. With a chip
               offset f of 350, a minimum of 600 and the pair (800, 300), 1100 >= 600 matches and
               the result is 350 + 600 - 300 = 650. */
            if ((uint32_t)p->freq + p->offset >= c->dyn_freq_min0) {
                c->dyn_freq_min = (uint16_t)(f + c->dyn_freq_min0 - p->offset);
                if (hal_pwr_debug_level() > 2)
                    kt4n_vesk_printk(VESK_KERN_NOTICE "dyn_freq_min, dyn_freq_min0 = [%d, %d]", c->dyn_freq_min,
                                     c->dyn_freq_min0);
                return;
            }
        }
    if (hal_pwr_debug_level() > 2) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "dyn_freq_min, dyn_freq_min0 = [%d, %d]", c->dyn_freq_min, c->dyn_freq_min0);
        for (int i = 0; i < KT4N_HAL_PLL_OFF_PAIRS; i++)
            kt4n_vesk_printk(VESK_KERN_NOTICE "pll off[%d]=%d, %d\n", i, rec->pll_off_tbl[i].freq,
                             rec->pll_off_tbl[i].offset);
    }
}

/* ---- efuse copy ---- */

int hal_efuse_init(kt4n_hal_rec *rec)
{
    /* The version query must come first, as the mailbox version decides whether there is an efuse
       copy to load. A skipped chip returns 0 with is_valid untouched. */
    struct kt4n_hal_efuse_desc *e = &rec->efuse_desc;
    if (kt4n_hal_mcufw_comm_get_version(rec->dev)) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "kt4n_hal_mcufw_comm_get_version failed\n");
        return -1;
    }
    if (rec->chip_type != KT4N_CHIP_JX5W || rec->mcufw_comm_version <= 2)
        return 0;
    e->offset = MCUFW_EFUSE_OFFSET;
    e->size = MCUFW_EFUSE_SIZE;
    const uint8_t *dbg = (const uint8_t *)rec->mcufw_comm_base + MCUFW_DEBUG_SLOT;
    /* The expected CRC is taken from the debug slot only if the slot's first 16 bits are non-zero;
       otherwise 0 is expected. */
    e->crc = kt4n_vesk_ioread16(dbg) ? kt4n_vesk_ioread32(dbg + 28) : 0;
    uint64_t bar = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    e->map = kt4n_vesk_ioremap_nocache(bar + e->offset, e->size);
    if (!e->map) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "## Error: efuse_vram_base is NULL\n");
        return -1;
    }
    e->data = kt4n_vesk_kzalloc_kernel(e->size);
    if (!e->data) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "efuse data alloc failed\n");
        /* Unmapping and clearing the pointer here keeps hal_efuse_deinit from unmapping the same
           window again. */
        kt4n_vesk_iounmap(e->map);
        e->map = NULL;
        return -1;
    }
    uint8_t bytes[MCUFW_EFUSE_SIZE];
    for (uint32_t i = 0; i < EFUSE_WORDS; i++) {
        e->data[i] = kt4n_vesk_ioread32((const uint8_t *)e->map + 4 * i);
        for (int b = 0; b < 4; b++)
            bytes[4 * i + (uint32_t)b] = (uint8_t)(e->data[i] >> (8 * b));
    }
    uint32_t crc = hal_mcufw_comm_crc32(0, bytes, sizeof(bytes));
    e->is_valid = crc == e->crc;
    if (!e->is_valid)
        kt4n_vesk_printk(VESK_KERN_NOTICE "[%s: %d]crc check failed crcinfo=[0x%x, 0x%x] efuse[0][7:0]=0x%x\n",
                         __func__, __LINE__, crc, e->crc, e->data[0] & 0xff);
    /* A CRC mismatch is not an error of the init: the words stay allocated, but is_valid is 0 and
       hal_read_efuse_word refuses them. */
    return 0;
}

void hal_efuse_deinit(kt4n_hal_rec *rec)
{
    /* Clearing the pointers and is_valid makes later hal_read_efuse_word calls fail instead of
       touching freed memory. */
    struct kt4n_hal_efuse_desc *e = &rec->efuse_desc;
    kt4n_vesk_kfree(e->data);
    e->data = NULL;
    if (e->map)
        kt4n_vesk_iounmap(e->map);
    e->map = NULL;
    e->is_valid = 0;
}

int hal_read_efuse_word(kt4n_hal_rec *rec, uint32_t index, uint32_t *value)
{
    /* The same message covers an invalid copy and an index beyond the last word; *value is left
       alone in both cases. */
    if (!rec->efuse_desc.is_valid || !rec->efuse_desc.data || index >= EFUSE_WORDS) {
        kt4n_vesk_printk(VESK_KERN_INFO "efuse->efuse_desc.is_valid is false\n");
        return -1;
    }
    *value = rec->efuse_desc.data[index];
    return 0;
}

int kt4n_hal_vga_get_trim_value(struct vesk_device *dev, uint32_t *value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_INFO "pdev_rsrc is NULL in %s()\n", __func__);
        return 0;
    }
    return hal_read_efuse_word(rec, EFUSE_VGA_TRIM_WORD, value);
}

/* ---- dynamic low-power control ---- */

uint32_t hal_get_dyn_lpc_version(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->pwr_custom.dyn_lpc_version : 1;
}

uint32_t kt4n_hal_get_dyn_lpc_gpu_utils(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->pwr_custom.dyn_lpc_gpu_utils : 10;
}

int kt4n_hal_set_dyn_pll(struct vesk_device *dev, uint32_t freq)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* Under these conditions kt4n_hal_set_dyn_lpc_pcie_speed programs the GPU PLL itself, in step
       with the link speed, so setting it here too would break that order. */
    if (rec && kt4n_hal_plt_is_hygon(dev) && hal_get_dyn_lpc_version(dev) > 1 && rec->mcufw_comm_version > 3)
        return 0;
    kt4n_hal_set_pll(dev, KT4N_PLL_GPU, freq);
    return 0;
}

int kt4n_hal_set_dyn_lpc_pcie_speed(struct vesk_device *dev, uint32_t freq)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || hal_get_dyn_lpc_version(dev) < 2 || rec->mcufw_comm_version < 4)
        return 0;
    bool flagged = kt4n_hal_plt_is_hygon(dev);
    /* dyn_freq_min is the value hal_conv_min computed, and only an exact match counts as entering
       low power. On the flagged platform the link switches first and the clock drops a second
       later. */
    if (freq == rec->pwr_custom.dyn_freq_min) {
        hal_pcie_speed_switch_to(dev, 1);
        if (flagged) {
            kt4n_vesk_ssleep(1);
            kt4n_hal_set_pll(dev, KT4N_PLL_GPU, rec->pwr_custom.dyn_freq_min);
        }
    } else {
        /* Leaving low power runs in the reverse order: the clock is raised first and gets two
           seconds before the link switches back. Both paths sleep, so the caller must be able to
           block. */
        if (flagged) {
            kt4n_hal_set_pll(dev, KT4N_PLL_GPU, freq);
            kt4n_vesk_ssleep(2);
        }
        hal_pcie_speed_switch_to(dev, 0);
    }
    return 0;
}

int kt4n_hal_set_dyn_lpc_dbus_freq(struct vesk_device *dev, uint32_t freq)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* Only version 2 moves the data-bus clock, while the PCIe switch above accepts 2 and higher. */
    if (!rec || hal_get_dyn_lpc_version(dev) != 2 || rec->mcufw_comm_version < 4)
        return 0;
    if (freq == LPC_ENTER_DBUS_REQUEST) {
        lpc_enter_cnt++;
        kt4n_hal_set_pll(dev, KT4N_PLL_DBUS, rec->pwr_custom.dyn_lpc_dbus_freq);
    } else {
        lpc_exit_cnt++;
        kt4n_hal_set_pll(dev, KT4N_PLL_DBUS, LPC_DBUS_NORMAL_MHZ);
    }
    if (hal_pwr_debug_level() > 2)
        HAL_NOTICE(dev, MODULE, "lpc_enter_cnt[%llu] lpc_exit_cnt[%llu]\n", (unsigned long long)lpc_enter_cnt,
                   (unsigned long long)lpc_exit_cnt);
    return 0;
}

enum tempctl_field { GPU_DROP, GPU_RECOVER, DBUS_DROP, DBUS_RECOVER };

/* Common source of the four getters below. The values count only under frequency algorithm 1; any
   other algorithm, or a missing record, reads as 0. */
static uint32_t tempctl_value(struct vesk_device *dev, enum tempctl_field field)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || rec->chip.dynfreq_algo != 1)
        return 0;
    switch (field) {
    case GPU_DROP:
        return rec->chip.gpu_drop_freq;
    case GPU_RECOVER:
        return rec->chip.gpu_recover_freq;
    case DBUS_DROP:
        return rec->chip.dbus_drop_freq;
    default:
        return rec->chip.dbus_recover_freq;
    }
}

uint32_t kt4n_hal_get_gpu_drop_freq(struct vesk_device *dev) { return tempctl_value(dev, GPU_DROP); }
uint32_t kt4n_hal_get_gpu_recover_freq(struct vesk_device *dev) { return tempctl_value(dev, GPU_RECOVER); }
uint32_t kt4n_hal_get_dbus_drop_freq(struct vesk_device *dev) { return tempctl_value(dev, DBUS_DROP); }
uint32_t kt4n_hal_get_dbus_recover_freq(struct vesk_device *dev) { return tempctl_value(dev, DBUS_RECOVER); }

uint32_t kt4n_hal_is_enable_dyn_freq(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->dyn_freq_enable : 0;
}

uint32_t kt4n_hal_get_mod_pcie_drop_timeout(void) { return get_mod_pcie_drop_timeout(); }
