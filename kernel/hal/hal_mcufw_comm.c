/*
 * The MCU-firmware mailbox: one 32-byte message slot per service module in a
 * window of VRAM, each slot guarded on this side by its own mutex. A request
 * is written with a CRC-32, the MCU is rung through a chip hook, and the slot
 * is polled until the MCU answers with a valid CRC or the time runs out. The
 * slot is always left idle afterwards.
 *
 * The slots of modules 7 and 8 are also where the MCU publishes its debug
 * words with the efuse CRC, and the PLL-offset table; a transfer there would
 * overwrite them, so it is refused.
 */
#include "hal_board.h"

/* Sets up and tears down the mailbox, runs transfers through it, and reports the firmware version,
   release date and DDR counters. Init has to map the window before kt4n_hal_mcufw_comm_get_version
   can read its first word, and the release-time and status calls then decide by the stored
   mcufw_comm_version. A transfer packs bytes into a message, sends it, polls, and unpacks the
   reply into the same buffer. For old-format firmware the release date comes from a table indexed
   by revision, without a transfer. */
#define MODULE "hal_mcufw_comm"
#define MODULE_QUERY "hal"

enum mcufw_slot_state {
    MCUFW_STATE_IDLE = 0,
    MCUFW_STATE_REQUEST = 1,
    MCUFW_STATE_RESPONSE = 2,
};

#define MCUFW_IDLE_TRIES 11
/* A 10 ms wait comes before the polls and a 2 ms sleep follows each of the 101, so an unanswered
   request is given up after no less than 212 ms. */
#define MCUFW_POLL_TRIES 101
#define MCUFW_IDLE_SLEEP_US 1000
#define MCUFW_DOORBELL_WAIT_US 10000
#define MCUFW_POLL_SLEEP_US 2000

/* The first seven slots follow the window's version word at a stride of 32 bytes: module 2 sits at
   0x4 + 2 * 0x20 = 0x44. */
static const uint32_t mcufw_comm_module_offsets[KT4N_HAL_MCUFW_MODULES] = {
    0x4, 0x24, 0x44, 0x64, 0x84, 0xa4, 0xc4, MCUFW_DEBUG_SLOT, MCUFW_PLL_OFF_SLOT,
};

static const char *const mcufw_err_names[16] = {
    "MCUFW_COMM_ERR_MSG_REQUESTING",
    "MCUFW_COMM_ERR_MSG_OPERATE_DONE",
    "MCUFW_COMM_ERR_MSG_OPERATE_FAILED",
    "MCUFW_COMM_ERR_MSG_OPERATE_BUSY",
    "MCUFW_COMM_ERR_MSG_CRC_CKECK_FAILE",
    "MCUFW_COMM_ERR_MSG_CMD_ERR",
    "MCUFW_COMM_ERR_MSG_PMBUS_RESET",
    "MCUFW_COMM_ERR_MSG_HAL_RUN_FAILED",
    "MCUFW_COMM_ERR_MSG_PMBUS_ADDR_ERR",
    "MCUFW_COMM_ERR_MSG_PMBUS_CMD_EXE_ERR",
    "MCUFW_COMM_ERR_MSG_TIMOUT_MACHINE_START_STATE",
    "MCUFW_COMM_ERR_MSG_TIMOUT_MACHINE_OTHER_STATE",
    "MCUFW_COMM_ERR_MSG_TIMOUT_MACHINE_CLKSTRETCH",
    "MCUFW_COMM_ERR_MSG_PMBUS_NACK",
    "MCUFW_COMM_ERR_MSG_WR_FIFO_UNDERFLOW",
    "MCUFW_COMM_ERR_MSG_RD_FIFO_OVERFLOW",
};

/* Release dates of the old-format firmware revisions. */
static const char *const mcufw_release_dates[] = {
    "NA",         "2023.08.25", "2023.09.08", "2023.10.18", "2023.11.10",
    "2023.12.18", "2024.01.22", "2024.03.04", "2024.03.19",
};

/* One slot as words: crc, state, cmd, five payload words. */
struct mcufw_msg {
    uint32_t crc;
    uint32_t state;
    uint32_t cmd;
    uint32_t payload[KT4N_MCUFW_PAYLOAD_SIZE / 4];
};
/* The send and receive loops walk the struct as a flat word array, so this count must match its
   fields. */
#define MCUFW_MSG_WORDS 8

/* Uses the reflected polynomial with no inversion before or after. The caller gives the start
   value, so an earlier result can be passed in to continue over more data. From 0, the single byte
   0x01 gives 0x77073096, and zero bytes leave 0 unchanged. */
uint32_t hal_mcufw_comm_crc32(uint32_t crc, const void *data, uint32_t length)
{
    const uint8_t *p = data;
    for (uint32_t i = 0; i < length; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return crc;
}

int mcufw_comm_module_get_offset(uint32_t module, uint32_t *offset)
{
    if (module >= KT4N_HAL_MCUFW_MODULES)
        return -VESK_EIO;
    *offset = mcufw_comm_module_offsets[module];
    return 0;
}

/* The CRC covers state, cmd and payload, in slot order. */
static uint32_t msg_crc(const struct mcufw_msg *m)
{
    /* Shifting lays the words out low byte first, so the result does not depend on the host's byte
       order. */
    uint8_t bytes[28];
    uint32_t words[7] = {m->state, m->cmd, m->payload[0], m->payload[1], m->payload[2], m->payload[3], m->payload[4]};
    for (int i = 0; i < 7; i++)
        for (int b = 0; b < 4; b++)
            bytes[4 * i + b] = (uint8_t)(words[i] >> (8 * b));
    return hal_mcufw_comm_crc32(0, bytes, sizeof(bytes));
}

static void hal_mcufw_comm_send_msg(uint8_t *slot, const struct mcufw_msg *m)
{
    const uint32_t *w = &m->crc;
    for (int i = 0; i < MCUFW_MSG_WORDS; i++)
        kt4n_vesk_iowrite32(w[i], slot + 4 * i);
}

/* The words are read one by one, so a read that overlaps an MCU write can mix old and new ones;
   the transfer's CRC check rejects such a reply and polls again. */
static void hal_mcufw_comm_recv_msg(const uint8_t *slot, struct mcufw_msg *m)
{
    uint32_t *w = &m->crc;
    for (int i = 0; i < MCUFW_MSG_WORDS; i++)
        w[i] = kt4n_vesk_ioread32(slot + 4 * i);
}

/* Byte i comes from word i / 4, low byte first: byte 6 is bits 16 to 23 of payload[1]. n must not
   exceed the payload size, which the transfer ensures by clamping. */
static void payload_to_bytes(const struct mcufw_msg *m, uint8_t *out, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        out[i] = (uint8_t)(m->payload[i / 4] >> (8 * (i % 4)));
}

static void bytes_to_payload(struct mcufw_msg *m, const uint8_t *in, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        uint32_t shift = 8u * (uint32_t)(i % 4);
        /* Only the addressed byte is replaced, so payload bytes past n keep what was read from the
           idle slot, and the CRC covers them too. */
        m->payload[i / 4] = (m->payload[i / 4] & ~(0xffu << shift)) | (uint32_t)in[i] << shift;
    }
}

int kt4n_hal_init_mcufw_comm(kt4n_hal_rec *rec)
{
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_NOTICE "pdev_rsrc is NULL in %s()", __func__);
        return -1;
    }
    if (rec->chip.ops.init_mcufw_comm) {
        rec->chip.ops.init_mcufw_comm(rec);
        return 0;
    }
    uint64_t bar = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    rec->mcufw_comm_base = kt4n_vesk_ioremap_nocache(bar + MCUFW_COMM_WINDOW, MCUFW_COMM_WINDOW_SIZE);
    /* This failure still returns 0, so the result does not show it; the NULL base makes later
       transfers return -VESK_ENODEV. */
    if (!rec->mcufw_comm_base) {
        HAL_ERR(rec->dev, MODULE, "## Error: mcufw_comm_vram is NULL\n");
        return 0;
    }
    for (int n = 0; n < KT4N_HAL_MCUFW_MODULES; n++) {
        rec->mcufw_comm_lock[n] = kt4n_vesk_mutex_alloc();
        if (rec->mcufw_comm_lock[n])
            continue;
        HAL_ERR(rec->dev, MODULE, "module[%d] mutex alloc is failed\n", n);
        /* n is the index that failed, so the post-decrement frees only the earlier mutexes: a
           failure at 3 frees 2, 1 and 0. */
        while (n-- > 0) {
            kt4n_vesk_mutex_free(rec->mcufw_comm_lock[n]);
            rec->mcufw_comm_lock[n] = NULL;
        }
        kt4n_vesk_iounmap(rec->mcufw_comm_base);
        rec->mcufw_comm_base = NULL;
        return 0;
    }
    return 0;
}

/* The default path takes no slot mutex, so transfers must have ended before this runs. The cleared
   pointers make a later transfer return -VESK_ENODEV instead of using the old mapping. */
int kt4n_hal_deinit_mcufw_comm(kt4n_hal_rec *rec)
{
    if (!rec)
        return -1;
    if (rec->chip.ops.deinit_mcufw_comm) {
        rec->chip.ops.deinit_mcufw_comm(rec);
        return 0;
    }
    if (rec->mcufw_comm_base) {
        kt4n_vesk_iounmap(rec->mcufw_comm_base);
        rec->mcufw_comm_base = NULL;
    }
    for (int n = 0; n < KT4N_HAL_MCUFW_MODULES; n++) {
        kt4n_vesk_mutex_free(rec->mcufw_comm_lock[n]);
        rec->mcufw_comm_lock[n] = NULL;
    }
    return 0;
}

int kt4n_hal_mcufw_comm_get_version(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return -1;
    rec->mcufw_comm_version = 0;
    if (!rec->mcufw_comm_base)
        return -1;
    uint32_t word = kt4n_vesk_ioread32(rec->mcufw_comm_base);
    if ((word & 0xffff) != MCUFW_VERSION_MAGIC)
        return -1;
    /* The low half had to match the magic; bits 16 to 23 are the version, so an upper half of
       0x0004 gives 4. */
    rec->mcufw_comm_version = (word >> 16) & 0xff;
    return 0;
}

int kt4n_hal_trigger_mcu_intr(struct vesk_device *dev, uint32_t arg)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !rec->chip.ops.trigger_mcu_intr)
        return -1;
    return rec->chip.ops.trigger_mcu_intr(rec, arg);
}

/* For the voltage module the state is read as a bit mask, and only when mcufw_err_msg_en is set:
   0x24 has bits 2 and 5 set and prints the OPERATE_FAILED and CMD_ERR names. */
static void report_timeout(kt4n_hal_rec *rec, uint32_t module, int32_t cmd, uint32_t state)
{
    if (module != KT4N_MCUFW_MODULE_VOLTAGE) {
        HAL_NOTICE(rec->dev, MODULE, "module %d cmd %d timeout error code:[%u]\n", (int)module, cmd, state);
        return;
    }
    if (!rec->mcufw_err_msg_en)
        return;
    HAL_NOTICE(rec->dev, MODULE, "module %d cmd %d timeout error code:[%u]\n", (int)module, cmd, state);
    for (int bit = 0; bit < 16; bit++)
        if (state & (1u << bit))
            HAL_NOTICE(rec->dev, MODULE, "cmd failed and error msg is:[%s]\n", mcufw_err_names[bit]);
}

/* data is both request and reply buffer: it is overwritten only on success and left as it was on
   failure. The waits sleep with the mutex held, so the caller must be able to sleep. */
int kt4n_hal_mcufw_comm_msg_xfer(kt4n_hal_rec *rec, uint32_t module, int32_t cmd, void *data, int32_t length)
{
    if (length < 1)
        return -1;
    uint32_t off;
    if (mcufw_comm_module_get_offset(module, &off)) {
        HAL_ERR(rec->dev, MODULE, "module[%d] is unkown\n", (int)module);
        HAL_ERR(rec->dev, MODULE, "mcufw_comm_module_get_offset failed module[%d] err[%d]\n", (int)module, -VESK_EIO);
        return -VESK_EIO;
    }
    /* This check has to come before any jump to finish, because even a failed transfer writes an
       idle message over the slot. */
    if (module == KT4N_MCUFW_MODULE_DEBUG || module == KT4N_MCUFW_MODULE_PLL_OFF) {
        HAL_ERR(rec->dev, MODULE, "module[%d] slot holds data the MCU publishes, transfer refused\n", (int)module);
        return -VESK_EBUSY;
    }
    if (!rec->mcufw_comm_base || !rec->mcufw_comm_lock[module]) {
        HAL_ERR(rec->dev, MODULE, "mailbox is not set up, module[%d]\n", (int)module);
        return -VESK_ENODEV;
    }
    /* Longer requests are cut without an error: asking for 64 bytes moves 20 each way and still
       returns 0. */
    length = kt4n_vesk_min(length, (int32_t)KT4N_MCUFW_PAYLOAD_SIZE);
    uint8_t *slot = (uint8_t *)rec->mcufw_comm_base + off;
    struct mcufw_msg m;
    int ret = -VESK_ETIMEDOUT;

    /* Held from the idle check until the slot is idle again, so two callers cannot both find it
       free and overwrite each other's request. */
    kt4n_vesk_mutex_lock(rec->mcufw_comm_lock[module]);
    int tries = 0;
    for (;;) {
        hal_mcufw_comm_recv_msg(slot, &m);
        if (m.state == MCUFW_STATE_IDLE)
            break;
        if (++tries == MCUFW_IDLE_TRIES) {
            HAL_NOTICE(rec->dev, MODULE, "wait idle is failed\n");
            /* Leaving through finish clears the stuck slot, so the next transfer can start; this
               one returns -VESK_ETIMEDOUT. */
            goto finish;
        }
        kt4n_vesk_usleep_range(MCUFW_IDLE_SLEEP_US, MCUFW_IDLE_SLEEP_US);
    }

    m.state = MCUFW_STATE_REQUEST;
    m.cmd = (uint32_t)cmd;
    bytes_to_payload(&m, data, length);
    m.crc = msg_crc(&m);
    hal_mcufw_comm_send_msg(slot, &m);

    if (rec->chip.ops.mcufw_comm_irq_trigger)
        rec->chip.ops.mcufw_comm_irq_trigger(rec);
    else
        HAL_WARN(rec->dev, MODULE, "mcufw_comm_irq_trigger callback is NULL\n");
    kt4n_vesk_usleep_range(MCUFW_DOORBELL_WAIT_US, MCUFW_DOORBELL_WAIT_US);

    for (int poll = 0; poll < MCUFW_POLL_TRIES; poll++) {
        hal_mcufw_comm_recv_msg(slot, &m);
        /* The state alone could be seen before the rest of the reply has arrived; the matching CRC
           shows that the words belong together. */
        if (m.state == MCUFW_STATE_RESPONSE && m.crc == msg_crc(&m)) {
            payload_to_bytes(&m, data, length);
            ret = 0;
            goto finish;
        }
        kt4n_vesk_usleep_range(MCUFW_POLL_SLEEP_US, MCUFW_POLL_SLEEP_US);
    }
    report_timeout(rec, module, cmd, m.state);

finish : {
    struct mcufw_msg idle = {0};
    hal_mcufw_comm_send_msg(slot, &idle);
}
    kt4n_vesk_mutex_unlock(rec->mcufw_comm_lock[module]);
    return ret;
}

/* ---- firmware version and release time, from the BMC values ---- */

bool hal_mcufw_is_old_format(struct vesk_device *dev)
{
    /* Format 0 and formats 1.0 to 1.3 are old; 1.4 and 2.0 are new. The low part is read only when
       the high part is 1. */
    uint32_t format = kt4n_hal_bmc_get_val(dev, BMC_VER_MSB);
    return format == 0 || (format == 1 && kt4n_hal_bmc_get_val(dev, BMC_VER_LSB) <= 3);
}

void kt4n_hal_get_mcufw_version(kt4n_hal_rec *rec, char *buf, uint32_t size)
{
    struct vesk_device *dev = rec->dev;
    uint32_t major = kt4n_hal_bmc_get_val(dev, BMC_MCUFW_VER_MAJOR);
    uint32_t minor = kt4n_hal_bmc_get_val(dev, BMC_MCUFW_VER_MINOR);
    uint32_t rev = kt4n_hal_bmc_get_val(dev, BMC_MCUFW_VER_REVISION);
    char rev_text[32];
    /* Bit 7 is a flag and not part of the number: 0x85 becomes "rev5" with internal 0, while 0x05
       becomes "5" with internal 1. */
    if (rev & 0x80) {
        rev &= 0x7f;
        kt4n_vesk_snprintf(rev_text, sizeof(rev_text), "%s%d", "rev", (int)rev);
        rec->mcufw_ver_internal = 0;
    } else {
        kt4n_vesk_snprintf(rev_text, 4, "%d", (int)rev);
        rec->mcufw_ver_internal = 1;
    }
    if (hal_mcufw_is_old_format(dev)) {
        kt4n_vesk_snprintf(buf, size, "v%d.%d.%s", (int)major, (int)minor, rev_text);
        rec->mcufw_ver_build = 0;
        rec->mcufw_ver_format = 3;
    } else {
        uint32_t build = kt4n_hal_bmc_get_val(dev, BMC_MCUFW_VER_BUILD);
        rec->mcufw_ver_format = 4;
        if (build) {
            kt4n_vesk_snprintf(buf, size, "v%d.%d.%s.%d", (int)major, (int)minor, rev_text, (int)build);
            rec->mcufw_ver_build = build;
        } else {
            kt4n_vesk_snprintf(buf, size, "v%d.%d.%s", (int)major, (int)minor, rev_text);
        }
    }
    rec->mcufw_ver_inited = 1;
    rec->mcufw_ver_major = major;
    rec->mcufw_ver_minor = minor;
    rec->mcufw_ver_rev = rev;
    if (hal_pwr_debug_level() > 2)
        kt4n_vesk_printk(VESK_KERN_NOTICE
                         "%s inited:%d format[%dbit internal_ver:%d] mcufw version is: %s ===>version[v%d.%d.%d.%d]\n",
                         __func__, rec->mcufw_ver_inited, rec->mcufw_ver_format, rec->mcufw_ver_internal, buf,
                         (int)major, (int)minor, (int)rev, (int)rec->mcufw_ver_build);
}

static int copy_text(char *buf, uint32_t size, const char *text, int ret)
{
    kt4n_vesk_strscpy(buf, text, size);
    return ret;
}

int kt4n_hal_get_mcufw_release_time(kt4n_hal_rec *rec, char *buf, uint32_t size)
{
    struct vesk_device *dev = rec->dev;
    if (hal_mcufw_is_old_format(dev)) {
        uint32_t rev = kt4n_hal_bmc_get_val(dev, BMC_MCUFW_VER_REVISION);
        /* A revision of 0x82 gives entry 2, 2023.09.08. Without bit 7, or beyond the table, the
           answer is "NA" and -1. */
        uint32_t n = rev & 0x7f;
        if ((rev & 0x80) && n < sizeof(mcufw_release_dates) / sizeof(mcufw_release_dates[0]))
            return copy_text(buf, size, mcufw_release_dates[n], 0);
        return copy_text(buf, size, "NA", -1);
    }
    if (!rec->mcufw_comm_version) {
        vesk_printk_once(VESK_KERN_WARNING "[%s][%s:%d]mcufw comm not support\n", MODULE_QUERY, __func__, __LINE__);
        return copy_text(buf, size, "NA", -1);
    }
    if (rec->mcufw_release_time[0])
        return copy_text(buf, size, rec->mcufw_release_time, 0);
    /* the answer is text of at most the payload's size; the cache keeps it
     * terminated */
    char answer[KT4N_MCUFW_PAYLOAD_SIZE + 1] = {0};
    /* The buffer goes out as an all-zero request and comes back as the text. The transfer never
       writes its extra byte, so even a full 20-byte reply stays terminated. */
    int ret = kt4n_hal_mcufw_comm_msg_xfer(rec, KT4N_MCUFW_MODULE_INFO, KT4N_MCUFW_CMD_RELEASE_TIME, answer,
                                           (int32_t)kt4n_vesk_min(size, (uint32_t)KT4N_MCUFW_PAYLOAD_SIZE));
    if (ret)
        return copy_text(buf, size, "NA", ret);
    kt4n_vesk_strscpy(rec->mcufw_release_time, answer, sizeof(rec->mcufw_release_time));
    return copy_text(buf, size, rec->mcufw_release_time, 0);
}

void hal_mcufw_status_check(kt4n_hal_rec *rec)
{
    uint32_t fail_count = 0, retrain_count = 0;
    uint64_t bar = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    /* Below version 4 the slot is not read and both counts print as 0. */
    if (rec->mcufw_comm_version >= 4) {
        uint8_t *dbg = kt4n_vesk_ioremap_nocache(bar + MCUFW_COMM_WINDOW + MCUFW_DEBUG_SLOT, MCUFW_SLOT_SIZE);
        if (!dbg) {
            HAL_ERR(rec->dev, MODULE_QUERY, "mcufw debug base is NULL!");
            return;
        }
        /* The counts are taken only when the first halfword is nonzero. They share one word:
           0x00020005 means 2 failed initialisations and 5 retrainings. */
        if (kt4n_vesk_ioread16(dbg)) {
            uint32_t counts = kt4n_vesk_ioread32(dbg + 24);
            fail_count = counts >> 16;
            retrain_count = counts & 0xffff;
        }
        kt4n_vesk_iounmap(dbg);
    }
    uint32_t pcie = 0, ddr = 0, dbg6 = 0;
    kt4n_hal_bmc_read32(rec->dev, 35, &pcie);
    kt4n_hal_bmc_read32(rec->dev, 37, &ddr);
    kt4n_hal_bmc_read32(rec->dev, 55, &dbg6);
    HAL_NOTICE(rec->dev, MODULE_QUERY,
               "ddr init f_count:%d and paddr:%px, ddr retrain count:%d and paddr:%px, pcie_stat: 0x%x, ddr_stat: "
               "0x%x, dbg_reserved_6: 0x%x\n",
               (int)fail_count, (void *)(uintptr_t)(bar + MCUFW_COMM_WINDOW + 0x1fa), (int)retrain_count,
               (void *)(uintptr_t)(bar + MCUFW_COMM_WINDOW + 0x1f8), pcie, ddr, dbg6);
}
