/* The three variants of the jx8 chip that run one back-end: what their log
 * lines are called and the state each keeps to itself. */
#include "jx8_soc_internal.h"

static struct jx8_link_errors soc_link_errors[2], pal_link_errors[2];
static struct jx8_ddr_work soc_ddr_work[JX8_DDR_WORKERS], pal_ddr_work[JX8_DDR_WORKERS], ne_ddr_work[JX8_DDR_WORKERS];

const struct jx8_variant jx8_soc_variant = {
    .chip_type = KT4N_CHIP_JX8_SOC,
    .func_prefix = "jx8_soc_",
    .module = {[JX8_LOG_CHIP] = "chip_jx8_soc",
               [JX8_LOG_PPU] = "jx8_soc_ppu",
               [JX8_LOG_RAW] = "jx8_soc_raw",
               [JX8_LOG_LINK] = "jx8_soc_vesklink",
               [JX8_LOG_SCP] = "jx8_scp"},
    .reg_prefix = "JX8_SOC",
    .deep_trace_level = "",
    .ddr_info_level = "",
    .ddr_err_level = "",
    .link_errors = soc_link_errors,
    .ddr_work = soc_ddr_work,
};

const struct jx8_variant jx8_pal_variant = {
    .chip_type = KT4N_CHIP_JX8_PAL,
    .func_prefix = "jx8_pal_",
    .module = {[JX8_LOG_CHIP] = "chip_jx8_pal",
               [JX8_LOG_PPU] = "jx8_pal_ppu",
               [JX8_LOG_RAW] = "jx8_pal_raw",
               [JX8_LOG_LINK] = "jx8_pal_vesklink",
               [JX8_LOG_SCP] = "jx8_scp"},
    .reg_prefix = "JX8_PAL",
    .deep_trace_level = VESK_KERN_INFO,
    .ddr_info_level = "",
    .ddr_err_level = "",
    .link_errors = pal_link_errors,
    .ddr_work = pal_ddr_work,
};

/* NE has no link, so no link module name and no error table. */
const struct jx8_variant jx8_ne_variant = {
    .chip_type = KT4N_CHIP_JX8_NE,
    .func_prefix = "jx8_ne_",
    .module = {[JX8_LOG_CHIP] = "chip_jx8_ne",
               [JX8_LOG_PPU] = "jx8_ne_ppu",
               [JX8_LOG_RAW] = "jx8_ne_raw",
               [JX8_LOG_LINK] = "chip_jx8_ne",
               [JX8_LOG_SCP] = "jx8_scp"},
    .reg_prefix = "JX8_NE",
    .ne = true,
    .deep_trace_level = NULL,
    .ddr_info_level = VESK_KERN_INFO,
    .ddr_err_level = VESK_KERN_ERR,
    .link_errors = NULL,
    .ddr_work = ne_ddr_work,
};

const struct jx8_variant *jx8_variant_of(const kt4n_hal_rec *rec)
{
    switch (rec ? rec->chip_type : KT4N_CHIP_JX8_SOC) {
    case KT4N_CHIP_JX8_PAL:
        return &jx8_pal_variant;
    case KT4N_CHIP_JX8_NE:
        return &jx8_ne_variant;
    default:
        return &jx8_soc_variant;
    }
}

const char *jx8_func_name(const kt4n_hal_rec *rec, const char *func, char *buf, size_t size)
{
    static const char soc[] = "jx8_soc_";
    const struct jx8_variant *v = jx8_variant_of(rec);
    if (v == &jx8_soc_variant || kt4n_vesk_strncmp(func, soc, sizeof(soc) - 1) != 0)
        return func;
    kt4n_vesk_snprintf(buf, size, "%s%s", v->func_prefix, func + sizeof(soc) - 1);
    return buf;
}

/* Registration runs one device at a time (the glue probes in turn), so the
 * counter needs no lock. */
static uint32_t sysdbg_id;

uint32_t jx8_next_sysdbg_id(void) { return sysdbg_id++; }
