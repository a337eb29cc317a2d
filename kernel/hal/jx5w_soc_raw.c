/* jx5w raw synchronisation: before a bus master's data is used, it asks the
 * DDR controllers to finish its outstanding reads or writes and polls for
 * the answer (done or time-out), at most about 10 ms. */
#include "jx5w_soc.h"

/* Makes the DDR controllers finish a bus master's outstanding accesses before its data is used.
   jx5w_raw_init must run first: it sets up the controllers, turns the mechanism on and allocates
   the mutex that guards the request register. jx5w_sync_raw_intr then posts a request, polls the
   status register through raw_answer and acknowledges the bits it gets back. It returns no result,
   so time-outs show up only in the log and the counters. */
#define MODULE JX5W_COMMON_MODULE
/* Logs under a function name given by the caller instead of __func__; fmt is joined to the prefix,
   so it must be a string literal. */
#define RAW_LOG_AS(rec, fn, fmt, ...) \
    kt4n_vesk_dev_printk(VESK_LOG_ERR, (rec)->dev, "[%s][%s:%d]" fmt, MODULE, fn, __LINE__, ##__VA_ARGS__)

#define SYS_RAW_REQUEST 131 /* bit m: write request of master m; 3+m: read */
#define RAW_REQUEST_ENABLE 0xfc0u
#define SYS_RAW_STATUS 132
#define SYS_RAW_CLEAR 133
#define SYS_RAW_CTRL 135
#define SYS_RAW_GPU_BASE 136
#define RAW_GPU_BASE_VALID 0x10000000u
#define LPDDR_RAW_STATE 0
#define LPDDR_RAW_SETUP 1
#define LPDDR_RAW_POSTED (1u << 11)
#define LPDDR_RAW_SETUP_VALUE 0x1fff0e05u
#define C2D_REGS 22
#define C2D_FIRST_ZERO 11

#define RAW_MASTERS 3
#define RAW_POLLS 1001
#define RAW_POLL_US 10

/* The order matters: the sync call rejects values above RAW_READ_WRITE, and tests such as a !=
   RAW_WRITE stand for "includes a read". */
enum raw_action { RAW_READ = 0, RAW_WRITE = 1, RAW_READ_WRITE = 2 };

static uint32_t w_timeout_cnt, r_timeout_cnt; /* every device's, never reset */

/* Each master owns four status bits. For m = 1 they are 0x2 write done, 0x10 read done, 0x80 write
   time-out and 0x400 read time-out. The two done masks also serve as request bits. */
static uint32_t write_done(uint32_t m) { return 1u << m; }
static uint32_t read_done(uint32_t m) { return 1u << (3 + m); }
static uint32_t write_timeout(uint32_t m) { return 1u << (6 + m); }
static uint32_t read_timeout(uint32_t m) { return 1u << (9 + m); }

void jx5w_raw_init(kt4n_hal_rec *rec)
{
    struct jx5w_priv *priv = jx5w_priv(rec);
    if (!priv) {
        /* Without the private data both hooks are removed, so they cannot be called through the
           ops table. */
        rec->chip.ops.sync_raw_intr = NULL;
        rec->chip.ops.set_gpu_raw_base = NULL;
        HAL_ERR(rec->dev, MODULE, " jx5w_raw_init fail !!! \n");
        return;
    }
    /* Hardware init runs again on resume: one mutex per device. */
    if (!priv->raw_mutex)
        priv->raw_mutex = kt4n_vesk_mutex_alloc();
    /* Registers 0 to 10 get 2 and 11 to 21 get 0. Reading each one back pushes the posted write
       out to the device before the next step. */
    for (uint32_t i = 0; i < C2D_REGS; i++) {
        jx5w_wr(rec, KT4N_HAL_MOD_C2D, i, i < C2D_FIRST_ZERO ? 2 : 0);
        (void)jx5w_rd(rec, KT4N_HAL_MOD_C2D, i);
    }
    for (uint32_t module = KT4N_HAL_MOD_LPDDR0; module <= KT4N_HAL_MOD_LPDDR1; module++) {
        jx5w_wr(rec, module, LPDDR_RAW_SETUP, LPDDR_RAW_SETUP_VALUE);
        (void)jx5w_rd(rec, module, LPDDR_RAW_SETUP);
    }
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_RAW_REQUEST, RAW_REQUEST_ENABLE);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_RAW_CTRL, 0xffff);
}

int jx5w_set_gpu_raw_base(kt4n_hal_rec *rec, uint64_t base)
{
    /* The address is stored in 4 KiB units with the valid flag at bit 28: 0x12345000 becomes
       0x10012345. The base must stay below 1 << 40, or its upper bits run into the flag. */
    uint32_t v = (uint32_t)(base >> 12) | RAW_GPU_BASE_VALID;
    jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_RAW_GPU_BASE, v);
    uint32_t back = jx5w_sys(rec, SYS_RAW_GPU_BASE);
    if (back != v) {
        HAL_ERR(rec->dev, MODULE, "jx5w_gpu_raw_base_init target write val:0x%x  failed(0x%x)\n", v, back);
        /* Success is 1 and failure 0, unlike the int functions that return 0 for success. */
        return 0;
    }
    return 1;
}

/* Logs the masters' state bits of both DDR controllers. */
static void log_ddr_state(kt4n_hal_rec *rec, uint32_t ddr0)
{
    uint32_t ddr1 = jx5w_rd(rec, KT4N_HAL_MOD_LPDDR1, LPDDR_RAW_STATE);
    const uint32_t v[2] = {ddr0, ddr1};
    for (int c = 0; c < 2; c++)
        RAW_LOG_AS(rec, "jx5w_get_raw_intr_status", "raw sync DDR%d:  m0:%d m1:%d m2:%d m3:%d\n", c,
                   (int)(v[c] >> 8 & 1), (int)(v[c] >> 9 & 1), (int)(v[c] >> 10 & 1), (int)(v[c] >> 11 & 1));
}

static void read_ddr_state(kt4n_hal_rec *rec)
{
    (void)jx5w_rd(rec, KT4N_HAL_MOD_LPDDR0, LPDDR_RAW_STATE);
    (void)jx5w_rd(rec, KT4N_HAL_MOD_LPDDR1, LPDDR_RAW_STATE);
}

/* One status sample: the bits to acknowledge, 0 while there is no answer. */
static uint32_t raw_answer(kt4n_hal_rec *rec, uint32_t m, uint32_t a, uint32_t s)
{
    uint32_t rd = 0, wr = 0;
    /* Done is tested before time-out, so it wins when both bits are set. A time-out is an answer
       too: its bit is returned and ends the polling. */
    if (a != RAW_WRITE) {
        if (s & read_done(m)) {
            rd = read_done(m);
        } else if (s & read_timeout(m)) {
            rd = read_timeout(m);
            r_timeout_cnt++;
            if (a == RAW_READ) {
                read_ddr_state(rec);
            } else {
                uint32_t ddr0 = jx5w_rd(rec, KT4N_HAL_MOD_LPDDR0, LPDDR_RAW_STATE);
                RAW_LOG_AS(rec, "jx5w_get_raw_intr_status", "raw sync R timeout %d total:%d  ddr mx reg_value:%d\n", 1,
                           (int)r_timeout_cnt, (int)ddr0);
                log_ddr_state(rec, ddr0);
            }
        }
        /* A combined request needs both answers. For m = 0, status 0x8 (read done only) yields 0
           and polling goes on, while 0x9 yields 0x9 and both bits are acknowledged together. */
        if (a == RAW_READ || !rd)
            return rd;
    }
    if (s & write_done(m)) {
        wr = write_done(m);
    } else if (s & write_timeout(m)) {
        wr = write_timeout(m);
        w_timeout_cnt++;
        if (a == RAW_WRITE) {
            uint32_t ddr0 = jx5w_rd(rec, KT4N_HAL_MOD_LPDDR0, LPDDR_RAW_STATE);
            RAW_LOG_AS(rec, "jx5w_get_raw_intr_status", "raw sync W Timeout %d total:%d  ddr mx reg_value:%d\n", (int)a,
                       (int)w_timeout_cnt, (int)ddr0);
            log_ddr_state(rec, ddr0);
        } else {
            read_ddr_state(rec);
        }
    }
    return wr ? wr | rd : 0;
}

void jx5w_sync_raw_intr(kt4n_hal_rec *rec, uint32_t m, uint32_t a)
{
    if (m >= RAW_MASTERS) {
        HAL_ERR(rec->dev, MODULE, "raw error master type:%s:%d\n", __func__, __LINE__);
        return;
    }
    if (a > RAW_READ_WRITE) {
        HAL_ERR(rec->dev, MODULE, "raw error action type:%s:%d", __func__, __LINE__);
        return;
    }
    struct jx5w_priv *priv = jx5w_priv(rec);
    /* The setup value written at init has this bit set, so a request is posted once init has run.
       If the bit is clear, the code goes straight to polling. */
    if (jx5w_rd(rec, KT4N_HAL_MOD_LPDDR0, LPDDR_RAW_SETUP) & LPDDR_RAW_POSTED) {
        /* For m = 2 and RAW_READ_WRITE this is 0x4 | 0x20 = 0x24. */
        uint32_t bits = (a != RAW_READ ? write_done(m) : 0) | (a != RAW_WRITE ? read_done(m) : 0);
        /* Held only while the shared request register is updated, not during the poll. If the
           mutex could not be allocated, the update goes ahead without it. */
        if (priv && priv->raw_mutex)
            kt4n_vesk_mutex_lock(priv->raw_mutex);
        jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_RAW_REQUEST, bits);
        if (priv && priv->raw_mutex)
            kt4n_vesk_mutex_unlock(priv->raw_mutex);
    }
    /* Busy-waits 10 us before each sample, so 1001 rounds take about 10 ms of CPU time. */
    for (int i = 0; i < RAW_POLLS; i++) {
        kt4n_vesk_udelay(RAW_POLL_US);
        uint32_t ack = raw_answer(rec, m, a, jx5w_sys(rec, SYS_RAW_STATUS));
        if (ack) {
            /* Acknowledges this master's answered bits alone, which leaves the answers of other
               masters for their own callers. */
            jx5w_wr(rec, KT4N_HAL_MOD_SYS, SYS_RAW_CLEAR, ack);
            return;
        }
    }
    HAL_ERR(rec->dev, MODULE, " raw_intr_status fail !!! action:%d\n", (int)a);
}
