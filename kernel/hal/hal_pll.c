/* The chip-independent front of PLL access. */
#include "hal_internal.h"

/* Forwards PLL reads and writes to the chip's hooks and lists the clocks as text. A missing record
   or hook makes a read return 0 and a plain write do nothing. The names are indexed by PLL id, so
   their order must match the ids. */
static const char *const pllname[KT4N_PLL_COUNT] = {
    "CPU", "VPU", "GPU", "DBUS", "APU", "DPU", "DDR_0_1", "DDR_2_3", "CBUS", "VGA", "LVDS",
};

/* Bounds one line and not the whole buffer: the caller of hal_show_pll must leave room for the
   header and a line for each listed PLL. */
#define LINE_MAX_BYTES 128

int kt4n_hal_get_pll(struct vesk_device *dev, uint32_t pll)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops.getpll ? rec->chip.ops.getpll(rec, pll) : 0;
}

void kt4n_hal_set_pll(struct vesk_device *dev, uint32_t pll, uint32_t mhz)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (rec && rec->chip.ops.setpll)
        rec->chip.ops.setpll(rec, pll, mhz);
}

int kt4n_hal_set_pll_by_name(struct vesk_device *dev, const char *name, uint32_t value)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops.set_pll_by_name ? rec->chip.ops.set_pll_by_name(rec, name, value) : 0;
}

/* Appends one line per PLL that the chip maps and can read. */
int hal_show_pll(struct vesk_device *dev, char *buf, int pos)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops.getpll)
        return 0;
    pos += kt4n_vesk_scnprintf(buf + pos, LINE_MAX_BYTES, "%s\t\t%s\n", "Device", "PLL(M)");
    for (uint32_t id = 0; id < KT4N_PLL_COUNT; id++) {
        if (!rec->chip.ops.is_pll_maped || !rec->chip.ops.is_pll_maped(rec, id))
            continue;
        int v = kt4n_hal_get_pll(dev, id);
        if (v == -1)
            continue;
        pos += kt4n_vesk_scnprintf(buf + pos, LINE_MAX_BYTES, "%s\t\t%d\n", pllname[id], v);
    }
    return pos;
}
