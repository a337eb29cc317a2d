/* jx8 power domains: each large unit sits behind a power-domain unit (PPU)
 * that moves it between on, off, reset, clock-gated and function-level
 * reset, and reports the state it reached. */
#include "jx8_soc_internal.h"

#define MODULE JX8_LOG_PPU

#define PPU_REQUEST_REG 1
#define PPU_STATUS_REG 2
#define PPU_CONTROL_REG 11
#define PPU_ISOLATION_REG 12
#define PPU_AUTO_ON_BIT 0x200u
#define PPU_ISOLATION_BITS 0x3ffu
#define PPU_SETTLE_MS 10
/* Index of the "gpu" entry in ppu_conf_list; the isolation code takes its module from there, so
   the two must stay in step. */
#define GPU_DOMAIN 23

/* Capabilities; power-on is always allowed. */
#define CAP_ON 0x1u
#define CAP_OFF 0x2u
#define CAP_RESET 0x4u
#define CAP_CLK_GATE 0x8u
#define CAP_FLR 0x10u

/* One-hot power states. */
#define STATE_ON 1u
/* A state value serves three ways: it is written to the request register, compared with the status
   register, and its bit position indexes status_name. */
#define STATE_OFF 2u
#define STATE_RESET 4u
#define STATE_CLK_GATE 8u
#define STATE_FLR 16u

/* Static description of one domain: the module whose registers control it, the name used in the
   log lines and the CAP_ bits that say which transitions it may be asked for. */
struct ppu_conf {
    uint32_t id;
    char name[16];
    uint32_t module;
    uint32_t caps;
};

/* Domain n sits behind the power-domain unit of module 69 + n. */
#define DOMAIN(id_, name_, caps_) \
    [id_] = {.id = id_, .name = name_, .module = KT4N_HAL_MOD_PPU_FIRST + (id_), .caps = caps_}

/* The entries are placed by id, which the callers use as the index. lowspeed, slc0_1 and dma0_1
   have no CAP_OFF, so a request to power them down is refused, and the GPU has neither reset,
   clock gating nor function-level reset here. */
static const struct ppu_conf ppu_conf_list[JX8_PPU_DOMAINS] = {
    DOMAIN(0, "lowspeed", CAP_ON | CAP_RESET | CAP_CLK_GATE | CAP_FLR),
    DOMAIN(1, "slc0_1", CAP_ON | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(2, "vesklink0", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(3, "vesklink1", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(4, "vdec0", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(5, "vdec1", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(6, "vdec2", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(7, "aisr", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE | CAP_FLR),
    DOMAIN(8, "audio", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE | CAP_FLR),
    DOMAIN(9, "venc0", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(10, "venc1", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(11, "venc2", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(12, "pdp0", CAP_ON | CAP_OFF | CAP_RESET | CAP_FLR),
    DOMAIN(13, "pdp1", CAP_ON | CAP_OFF | CAP_RESET | CAP_FLR),
    DOMAIN(14, "pdp2", CAP_ON | CAP_OFF | CAP_RESET | CAP_FLR),
    DOMAIN(15, "hdmi0", CAP_ON | CAP_OFF | CAP_RESET),
    DOMAIN(16, "hdmi1", CAP_ON | CAP_OFF | CAP_RESET),
    DOMAIN(17, "hddp0", CAP_ON | CAP_OFF | CAP_RESET),
    DOMAIN(18, "hddp1", CAP_ON | CAP_OFF | CAP_RESET),
    DOMAIN(19, "hddp2", CAP_ON | CAP_OFF | CAP_RESET),
    DOMAIN(20, "dma0_1", CAP_ON | CAP_RESET | CAP_CLK_GATE | CAP_FLR),
    DOMAIN(21, "vga", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(22, "pcie", CAP_ON | CAP_OFF | CAP_RESET | CAP_CLK_GATE),
    DOMAIN(23, "gpu", CAP_ON | CAP_OFF),
};

/* Indexed by the bit position of the one-hot state, so the order must follow the STATE_ values. */
static const char *const status_name[5] = {
    "power on", "power off", "power reset", "power clk gate", "power flr reset",
};

const char *jx8_ppu_status_name(uint32_t status)
{
    /* A status of 0 counts as powered on, the same as 1; already_in makes the same choice. */
    if (status < 2)
        return status_name[0];
    /* The highest set bit decides: status 4 has fls 3 and gives index 2, "power reset", and so
       does 6. A status of 0x20 gives index 5, past the names, and is reported as unknown. */
    int top = kt4n_vesk_fls(status) - 1;
    return top < 5 ? status_name[top] : "power unknown";
}

/* One transition: its target, the capability it needs, and its texts. */
struct ppu_op {
    /* Both the value to request and, unless auto-on is used, the status expected afterwards. */
    uint32_t state;
    uint32_t cap; /* 0: always allowed */
    /* This text and the two below are used as format strings with the domain name as the single
       argument, so each needs exactly one %s. */
    const char *refused;
    const char *success;
    const char *failed;
};

/* With cap 0 the capability test is skipped, so the NULL refusal text is never formatted. */
static const struct ppu_op op_on = {STATE_ON, 0, NULL, "%s power on transfer success.",
                                    "%s ppu module power on failed!"};
static const struct ppu_op op_off = {STATE_OFF, CAP_OFF, "%s ppu power down failed, not support!",
                                     "%s power down transfer success.", "%s ppu module power down failed!"};
static const struct ppu_op op_reset = {STATE_RESET, CAP_RESET, "%s ppu power reset failed, not support!",
                                       "%s power reset transfer success.", "%s ppu module power reset failed!"};
static const struct ppu_op op_clk_off = {STATE_CLK_GATE, CAP_CLK_GATE, "%s ppu clk gate failed, not support!",
                                         "%s power Clk_gate transfer success.", "%s ppu module clk off failed!"};
static const struct ppu_op op_flr = {STATE_FLR, CAP_FLR, "%s ppu flr reset failed, not support!",
                                     "%s power flr_reset transfer success.", "%s ppu module flr reset failed!"};

/* Turns the convention round: jx8_rd gives non-zero on failure, this gives 1 on success and 0 on
   failure. On failure the caller must not use *value. */
static int ppu_reg_read(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t *value)
{
    if (jx8_rd(rec, module, reg, value)) {
        JX8_ERR(rec, MODULE, "ppu reg read failed.");
        return 0;
    }
    return 1;
}

static int ppu_reg_write(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t value)
{
    if (jx8_wr(rec, module, reg, value)) {
        JX8_ERR(rec, MODULE, "ppu reg write failed.");
        return 0;
    }
    return 1;
}

/* Sets the auto-on bit and keeps the other control bits. Returns 1 only if both the read and the
   write went through; the value is not read back. */
static int jx8_soc_ppu_module_auto_on_set(kt4n_hal_rec *rec, const struct ppu_conf *c)
{
    uint32_t v;
    if (jx8_rd(rec, c->module, PPU_CONTROL_REG, &v)) {
        JX8_ERR(rec, MODULE, "power auto on mode set failed, read reg failed.");
        return 0;
    }
    if (jx8_wr(rec, c->module, PPU_CONTROL_REG, v | PPU_AUTO_ON_BIT)) {
        JX8_ERR(rec, MODULE, "power auto on mode set failed, write reg failed.");
        return 0;
    }
    return 1;
}

/* For states other than on, only the highest set bit counts: a status of 3 matches STATE_OFF,
   since both have fls 2, while a status of 0 matches nothing but on. */
static int already_in(uint32_t status, uint32_t state)
{
    if (state == STATE_ON)
        return status < 2;
    return kt4n_vesk_fls(status) == kt4n_vesk_fls(state);
}

/* Logs one of the per-transition texts, which name the domain. */
static void ppu_say(kt4n_hal_rec *rec, const char *level, const char *func, int line, const char *text,
                    const char *name)
{
    char msg[96];
    /* The domain name is filled in first, so that the finished text can be passed as a plain
       argument behind the module, function and line prefix. Texts longer than the buffer are cut. */
    kt4n_vesk_snprintf(msg, sizeof(msg), text, name);
    char fn[JX8_FUNC_NAME_MAX];
    kt4n_vesk_dev_printk(level, rec->dev, "[%s][%s:%d]%s", jx8_variant_of(rec)->module[MODULE],
                         jx8_func_name(rec, func, fn, sizeof(fn)), line, msg);
}

/* Shared body of the five public operations. It checks the current state, then the capability,
   requests the new state, waits and verifies. Returns 1 if the domain was already there or
   arrived, 0 otherwise. func is the public function's name, so log lines point at the operation
   asked for. */
static uint8_t ppu_transition(kt4n_hal_rec *rec, uint32_t id, const struct ppu_op *op, int auto_on,
                              const char *func)
{
    /* Without a record or device the device log cannot be used, so this goes through the plain
       kernel log. It also returns directly, because the failure path below needs a domain name. */
    if (!rec || !rec->dev) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d] rsrc null", func, __LINE__);
        return 0;
    }
    /* Must come before the table is indexed, as id comes straight from the caller. */
    if (id >= JX8_PPU_DOMAINS) {
        JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, func, "power domain %u does not exist", id);
        return 0;
    }
    const struct ppu_conf *c = &ppu_conf_list[id];
    /* With auto-on a reset is expected to end in the on state: the request written is 4, but the
       status read back must be 1. */
    uint32_t expected = auto_on ? STATE_ON : op->state;
    uint32_t status;

    /* The bit has to be in place before the reset is requested, because the check after the wait
       already counts on the domain having come back on. */
    if (auto_on && !jx8_soc_ppu_module_auto_on_set(rec, c)) {
        JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, func, "%s reset auto on set failed.", c->name);
        goto fail;
    }
    if (!ppu_reg_read(rec, c->module, PPU_STATUS_REG, &status)) {
        JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, func, "lookup %s power status failed, read reg failed.", c->name);
        goto fail;
    }
    JX8_LOG_AS(VESK_LOG_INFO, rec, MODULE, func, "%s current power status: %s", c->name, jx8_ppu_status_name(status));
    /* Success without touching the request register. As this precedes the capability test, asking
       for a state the domain is already in succeeds even if the domain lacks that capability. */
    if (already_in(status, op->state))
        return 1;
    /* Example: power-off of dma0_1 finds no CAP_OFF, logs the refusal as a warning and then the
       general failure line, and writes no request. */
    if (op->cap && !(c->caps & op->cap)) {
        ppu_say(rec, VESK_LOG_WARNING, func, __LINE__, op->refused, c->name);
        goto fail;
    }
    if (!ppu_reg_write(rec, c->module, PPU_REQUEST_REG, op->state)) {
        /* Only the function-level reset adds this line; for the other operations ppu_reg_write has
           already logged the failed write. */
        if (op->state == STATE_FLR)
            JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, func, "%s power set failed, write reg failed.", c->name);
        goto fail;
    }
    /* The status is read once after this wait and not polled, so a domain that needs longer is
       reported as failed. The call sleeps and must not be made from atomic context. */
    kt4n_vesk_msleep(PPU_SETTLE_MS);
    if (!ppu_reg_read(rec, c->module, PPU_STATUS_REG, &status))
        goto fail;
    /* Stricter than already_in: the whole register must equal the expected value, so a status of 0
       after a power-on request, or 3 after a power-off request, is an error here. */
    if (status == expected) {
        ppu_say(rec, VESK_LOG_INFO, func, __LINE__, op->success, c->name);
        return 1;
    }
    JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, func, "%s power status read back error.", c->name);
/* The empty statement after the label is needed because older C standards do not allow a
   declaration directly after a label. */
fail:;
    char msg[96];
    kt4n_vesk_snprintf(msg, sizeof(msg), op->failed, c->name);
    kt4n_vesk_printk(VESK_KERN_ERR "%s", msg);
    return 0;
}

uint8_t jx8_soc_ppu_module_power_on(kt4n_hal_rec *rec, uint32_t id)
{
    return ppu_transition(rec, id, &op_on, 0, __func__);
}

uint8_t jx8_soc_ppu_module_power_off(kt4n_hal_rec *rec, uint32_t id)
{
    return ppu_transition(rec, id, &op_off, 0, __func__);
}

uint8_t jx8_soc_ppu_module_power_reset(kt4n_hal_rec *rec, uint32_t id, uint8_t auto_on)
{
    /* The only operation that passes auto-on through. A non-zero flag makes success mean "back on"
       instead of "held in reset". */
    return ppu_transition(rec, id, &op_reset, auto_on != 0, __func__);
}

uint8_t jx8_soc_ppu_module_clk_off(kt4n_hal_rec *rec, uint32_t id)
{
    return ppu_transition(rec, id, &op_clk_off, 0, __func__);
}

uint8_t jx8_soc_ppu_module_flr_reset(kt4n_hal_rec *rec, uint32_t id)
{
    return ppu_transition(rec, id, &op_flr, 0, __func__);
}

/* After power-on the GPU domain stays isolated until its isolation bits are
 * cleared. */
void jx8_soc_gpu_isolation_release(kt4n_hal_rec *rec)
{
    uint32_t module = ppu_conf_list[GPU_DOMAIN].module, v, back;
    if (!ppu_reg_read(rec, module, PPU_ISOLATION_REG, &v))
        goto fail;
    /* Clears the low ten bits and keeps the rest: 0x7ff becomes 0x400. The same value serves below
       as the expected read-back. */
    v &= ~PPU_ISOLATION_BITS;
    if (!ppu_reg_write(rec, module, PPU_ISOLATION_REG, v))
        goto fail;
    kt4n_vesk_msleep(PPU_SETTLE_MS);
    if (!ppu_reg_read(rec, module, PPU_ISOLATION_REG, &back))
        goto fail;
    /* A match returns before the fail label. On a mismatch the code falls through into it, so both
       the read-back line and the general failure line are printed. */
    if (back == v) {
        kt4n_vesk_printk(VESK_KERN_INFO "gpu isolation reset release success!");
        return;
    }
    kt4n_vesk_printk(VESK_KERN_ERR "the value of reading back is error!");
fail:
    kt4n_vesk_printk(VESK_KERN_ERR "gpu isolation reset release failed!");
}

/* Fills the operation table through which the domains are controlled and touches no hardware. The
   entries stay unset when rec is null. */
void jx8_soc_ppu_init(kt4n_hal_rec *rec)
{
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "ppu interrupt mask set failed, pdev_rsrc is null!");
        return;
    }
    rec->chip.ops2.module_power_on = jx8_soc_ppu_module_power_on;
    rec->chip.ops2.module_power_off = jx8_soc_ppu_module_power_off;
    rec->chip.ops2.module_power_reset = jx8_soc_ppu_module_power_reset;
    rec->chip.ops2.module_clk_off = jx8_soc_ppu_module_clk_off;
    rec->chip.ops2.module_flr_reset = jx8_soc_ppu_module_flr_reset;
}
