/* AXI bus monitors: 32 on the GPU side (with monitor_mode 1), two on each of
 * the fourteen GDDR controllers and six on other units. They count bytes
 * and collect latencies over a caller-given window. */
#include "jx8_soc_internal.h"

#define GPU_MONITORS 32
#define GDDR_MODULES 14
/* The banks are 14 registers apart, so offset 14 of one bank is offset 0 of the next. Nothing
   collides, because the readers here use only offsets 1 to 12 of a bank: write bytes and latencies
   at 1 to 6, read bytes and latencies at 7 to 12. */
#define MON_CTRL 14 /* control register, after the base */
#define CTRL_CLEAR 0x1u
#define CTRL_COUNT 0x2u
#define CTRL_STAT_RESET 0x4u
#define CTRL_LATENCY_MODE 0x18u
/* Two banks on one module: the control registers come out at 12 + 14 = 26 and 26 + 14 = 40, and
   the data registers start one past each base. */
#define CH0_BASE 12
#define CH1_BASE 26

/* Address of one monitor. Register numbers in the code are offsets added to base, so the same
   sequence and read helpers serve all the units. */
struct monitor {
    uint32_t module, base;
};

/* The index is the module's distance from JX8_MOD_GDDR_FIRST, and the names do not run in numeric
   order: index 2 is GDDR4 and index 7 is GDDR2. Sorting the list would put the wrong name on the
   figures. */
static const char *const gddr_names[GDDR_MODULES] = {
    "GDDR0", "GDDR1", "GDDR4", "GDDR5", "GDDR8", "GDDR10", "GDDR12",
    "GDDR2", "GDDR3", "GDDR6", "GDDR7", "GDDR9", "GDDR11", "GDDR13",
};

/* The modules are the power-domain modules of the same units, 69 plus the domain number: VDEC0 is
   domain 4, so 73. The array length is written out and must stay equal to OTHER_COUNT, which
   bounds the loops. */
static const struct {
    char name[16];
    uint32_t module;
} bus_monitor_other_list[5] = {
    {"AISR", 76}, {"PCIE", 91}, {"VDEC0", 73}, {"VENC0", 78}, {"PDP0", 81},
};
#define OTHER_COUNT 5
/* The display processor's second monitor is driven with the others but not
 * reported. */
static const struct monitor pdp0_second = {81, CH1_BASE};

/* The index doubles as a register step: kind k is read at base + 3 + k for writes and base + 9 + k
   for reads, so "Max-" (k = 3) belongs to base + 6 and base + 12. */
static const char *const latency_kinds[4] = {"", "Avrg-", "Min-", "Max-"};

/* Eight monitors share a module, so 32 monitors span four modules. Monitor 10 gives module
   JX8_MOD_GPU_COMMON + 1 and base 14 * 2 = 28, which puts its control register at 42. */
static struct monitor gpu_monitor(uint32_t n)
{
    return (struct monitor){JX8_MOD_GPU_COMMON + n / 8, 14 * (n % 8)};
}

static uint32_t mon_rd(kt4n_hal_rec *rec, uint32_t module, uint32_t reg)
{
    /* The result of jx8_rd is dropped here; the initial 0 is what the caller gets if the read
       stores nothing. */
    uint32_t v = 0;
    jx8_rd(rec, module, (int32_t)reg, &v);
    return v;
}

/* Changes only the named bits of a control register and keeps the rest. The clear mask is applied
   first, so a bit given in both masks ends up set. */
static void ctrl_update(kt4n_hal_rec *rec, struct monitor m, uint32_t set, uint32_t clear)
{
    uint32_t reg = m.base + MON_CTRL, v = mon_rd(rec, m.module, reg);
    jx8_wr(rec, m.module, (int32_t)reg, (v & ~clear) | set);
}

enum ctrl_seq { LATENCY_SETUP, BANDWIDTH_START, BANDWIDTH_STOP, LATENCY_RESTART };

/* Runs one control sequence on one monitor. Each step is a separate read and write, because a
   pulse needs the bit to be seen high and then low; merging the steps into one write would lose
   it. */
static void control(kt4n_hal_rec *rec, struct monitor m, enum ctrl_seq seq)
{
    switch (seq) {
    case LATENCY_SETUP:
        /* The statistics reset is pulsed before the mode bits go in, so latency collection begins
           from a reset state. */
        ctrl_update(rec, m, CTRL_STAT_RESET, 0);
        ctrl_update(rec, m, 0, CTRL_STAT_RESET);
        ctrl_update(rec, m, CTRL_LATENCY_MODE, 0);
        break;
    case BANDWIDTH_START:
        /* The clear bit must be dropped again before counting is switched on, so that each window
           starts afresh. */
        ctrl_update(rec, m, CTRL_CLEAR, 0);
        ctrl_update(rec, m, 0, CTRL_CLEAR);
        ctrl_update(rec, m, CTRL_COUNT, 0);
        break;
    case BANDWIDTH_STOP:
        /* Only the count bit goes; the clear bit stays untouched, since the totals are read after
           the stop. */
        ctrl_update(rec, m, 0, CTRL_COUNT);
        break;
    case LATENCY_RESTART:
        /* Same pulse as in the setup, without the mode bits: ctrl_update preserves those, so this
           relies on LATENCY_SETUP having run on the monitor before. */
        ctrl_update(rec, m, CTRL_STAT_RESET, 0);
        ctrl_update(rec, m, 0, CTRL_STAT_RESET);
        break;
    }
}

static void control_gpu(kt4n_hal_rec *rec, enum ctrl_seq seq)
{
    /* In other modes the GPU monitors are not touched at all. The two public queries test the same
       variable before they print the GPU part, and the two checks have to agree. */
    if (monitor_mode != 1)
        return;
    for (uint32_t n = 0; n < GPU_MONITORS; n++)
        control(rec, gpu_monitor(n), seq);
}

static void control_gddr(kt4n_hal_rec *rec, enum ctrl_seq seq)
{
    for (uint32_t i = 0; i < GDDR_MODULES; i++) {
        control(rec, (struct monitor){JX8_MOD_GDDR_FIRST + i, CH0_BASE}, seq);
        control(rec, (struct monitor){JX8_MOD_GDDR_FIRST + i, CH1_BASE}, seq);
    }
}

static void control_other(kt4n_hal_rec *rec, enum ctrl_seq seq)
{
    for (uint32_t i = 0; i < OTHER_COUNT; i++) {
        control(rec, (struct monitor){bus_monitor_other_list[i].module, CH0_BASE}, seq);
        /* The second bank is found by module number, so it is driven once, right after the PDP0
           entry of the table. Dropping PDP0 from the table would silently stop driving it too. */
        if (bus_monitor_other_list[i].module == pdp0_second.module)
            control(rec, pdp0_second, seq);
    }
}

/* Has to run before jx8_soc_get_axi_latency_info, which only pulses the statistics reset and never
   sets the latency mode bits itself. */
void jx8_soc_soc_axi_latency_init(kt4n_hal_rec *rec)
{
    control_gpu(rec, LATENCY_SETUP);
    control_gddr(rec, LATENCY_SETUP);
    for (uint32_t i = 0; i < OTHER_COUNT; i++)
        control(rec, (struct monitor){bus_monitor_other_list[i].module, CH0_BASE}, LATENCY_SETUP);
    control(rec, pdp0_second, LATENCY_SETUP);
}

/* Bytes counted by a monitor: 44 bits, the high word holds bits 32..43. */
static uint64_t bytes_of(kt4n_hal_rec *rec, struct monitor m, uint32_t low_reg)
{
    /* The upper 20 bits of the high word are masked off and the value is widened before the shift.
       A high word of 0x5003 with a low word of 0x10 gives 0x300000010. The two halves are separate
       reads, so the pair is only consistent once BANDWIDTH_STOP has halted the counting. */
    uint64_t hi = mon_rd(rec, m.module, m.base + low_reg + 1) & 0xfffu;
    return hi << 32 | mon_rd(rec, m.module, m.base + low_reg);
}
/* The arguments are the low-word offsets; the high word follows at the next register. For CH0_BASE
   that means 13 and 14 for written bytes and 19 and 20 for read bytes. */
#define WRITTEN(rec, m) bytes_of(rec, m, 1)
#define READ(rec, m) bytes_of(rec, m, 7)

static void report_head(char *buf, uint64_t *off, const char *kind, uint32_t ms, const char *title)
{
    jx8_report(buf, off, "bus_monitor_%s\n", kind);
    jx8_report(buf, off, "Monitor Time:%d ms\n", (int)ms);
    /* A NULL title leaves the title line to the caller: the GDDR latency report repeats it before
       each controller instead. */
    if (title)
        jx8_report(buf, off, "%s", title);
}

#define BANDWIDTH_TITLE "------ AXI bandwidth info ------\n"
#define LATENCY_TITLE "------ AXI Latence info ------\n"

static void jx8_soc_get_axi_bandwidth_gpu_info(kt4n_hal_rec *rec, char *buf, uint64_t *off, uint32_t ms)
{
    report_head(buf, off, "gpu", ms, BANDWIDTH_TITLE);
    for (uint32_t n = 0; n < GPU_MONITORS; n++) {
        struct monitor m = gpu_monitor(n);
        jx8_report(buf, off, "GPU_%u Info :", n);
        jx8_report(buf, off, "W:%#llx Bytes,", (unsigned long long)WRITTEN(rec, m));
        jx8_report(buf, off, "R:%#llx Bytes\n", (unsigned long long)READ(rec, m));
    }
}

static void jx8_soc_get_axi_bandwidth_gddr_info(kt4n_hal_rec *rec, char *buf, uint64_t *off, uint32_t ms)
{
    uint64_t all_w = 0, all_r = 0;
    report_head(buf, off, "gddr", ms, BANDWIDTH_TITLE);
    for (uint32_t i = 0; i < GDDR_MODULES; i++) {
        struct monitor c0 = {JX8_MOD_GDDR_FIRST + i, CH0_BASE}, c1 = {JX8_MOD_GDDR_FIRST + i, CH1_BASE};
        uint64_t w0 = WRITTEN(rec, c0), w1 = WRITTEN(rec, c1), r0 = READ(rec, c0), r1 = READ(rec, c1);
        jx8_report(buf, off, "%s Info :", gddr_names[i]);
        jx8_report(buf, off, "W_0:%#llx Bytes,", (unsigned long long)w0);
        jx8_report(buf, off, "W_1:%#llx Bytes,", (unsigned long long)w1);
        jx8_report(buf, off, "R_0:%#llx Bytes\n", (unsigned long long)r0);
        jx8_report(buf, off, "R_1:%#llx Bytes\n", (unsigned long long)r1);
        /* 28 counters of at most 44 bits sum to less than 2^49, so the 64-bit totals cannot wrap. */
        all_w += w0 + w1;
        all_r += r0 + r1;
    }
    jx8_report(buf, off, "%s Info :", "GDDR_ALL");
    jx8_report(buf, off, "W:%#llx Bytes,", (unsigned long long)all_w);
    jx8_report(buf, off, "R:%#llx Bytes\n", (unsigned long long)all_r);
}

static void jx8_soc_get_axi_bandwidth_other_info(kt4n_hal_rec *rec, char *buf, uint64_t *off, uint32_t ms)
{
    report_head(buf, off, "other", ms, BANDWIDTH_TITLE);
    for (uint32_t i = 0; i < OTHER_COUNT; i++) {
        struct monitor m = {bus_monitor_other_list[i].module, CH0_BASE};
        jx8_report(buf, off, "%s Info :", bus_monitor_other_list[i].name);
        jx8_report(buf, off, "W:%#llx Bytes,", (unsigned long long)WRITTEN(rec, m));
        jx8_report(buf, off, "R:%#llx Bytes\n", (unsigned long long)READ(rec, m));
    }
}

static void jx8_soc_get_axi_latency_gpu_info(kt4n_hal_rec *rec, char *buf, uint64_t *off, uint32_t ms)
{
    report_head(buf, off, "gpu", ms, LATENCY_TITLE);
    for (uint32_t n = 0; n < GPU_MONITORS; n++) {
        struct monitor m = gpu_monitor(n);
        char name[8];
        /* The longest name, GPU_31, takes seven bytes with its terminator and fits the buffer;
           three-digit monitor numbers would be cut. */
        kt4n_vesk_snprintf(name, sizeof(name), "GPU_%u", n);
        for (uint32_t k = 0; k < 4; k++) {
            jx8_report(buf, off, "%s\t%sW:%#x\t", name, latency_kinds[k], mon_rd(rec, m.module, m.base + 3 + k));
            jx8_report(buf, off, "%sR:%#x\n%s", latency_kinds[k], mon_rd(rec, m.module, m.base + 9 + k),
                       k == 3 ? "\n" : "");
        }
    }
}

static void jx8_soc_get_axi_latency_gddr_info(kt4n_hal_rec *rec, char *buf, uint64_t *off, uint32_t ms)
{
    report_head(buf, off, "gddr", ms, NULL);
    for (uint32_t i = 0; i < GDDR_MODULES; i++) {
        uint32_t module = JX8_MOD_GDDR_FIRST + i;
        const char *name = gddr_names[i];
        jx8_report(buf, off, "%s", LATENCY_TITLE);
        for (uint32_t k = 0; k < 4; k++) {
            const char *kind = latency_kinds[k];
            /* The literals are the bank base plus the latency offset: 15 = 12 + 3 and 21 = 12 + 9
               for the first bank, 29 = 26 + 3 and 35 = 26 + 9 for the second. They must follow any
               change of CH0_BASE or CH1_BASE. */
            jx8_report(buf, off, "%s\t%sW0:%#x\t", name, kind, mon_rd(rec, module, 15 + k));
            jx8_report(buf, off, "%s\t%sW1:%#x\t", name, kind, mon_rd(rec, module, 29 + k));
            jx8_report(buf, off, "%sR0:%#x\t", kind, mon_rd(rec, module, 21 + k));
            jx8_report(buf, off, "%sR1:%#x\n", kind, mon_rd(rec, module, 35 + k));
        }
    }
}

static void latency_other_info(kt4n_hal_rec *rec, char *buf, uint64_t *off, uint32_t ms)
{
    report_head(buf, off, "other", ms, NULL);
    for (uint32_t i = 0; i < OTHER_COUNT; i++)
        for (uint32_t k = 0; k < 4; k++)
            jx8_report(buf, off, "%s\t%sW:%#x\t", bus_monitor_other_list[i].name, latency_kinds[k],
                       mon_rd(rec, bus_monitor_other_list[i].module, 15 + k));
}

/* Starts the monitors, waits ms milliseconds, stops them and only then reads and prints. off must
   point to a uint64_t holding the write position in buf; the return value is the final position
   cut to 32 bits. */
int jx8_soc_get_axi_bandwidth_info(kt4n_hal_rec *rec, void *buf, void *off, uint32_t ms, uint8_t unused)
{
    (void)unused;
    uint64_t *pos = off;
    control_gpu(rec, BANDWIDTH_START);
    control_other(rec, BANDWIDTH_START);
    control_gddr(rec, BANDWIDTH_START);
    kt4n_vesk_mdelay(ms);
    /* Stopping in the same group order as starting keeps the window of each group close to the
       same length. */
    control_gpu(rec, BANDWIDTH_STOP);
    control_other(rec, BANDWIDTH_STOP);
    control_gddr(rec, BANDWIDTH_STOP);
    if (monitor_mode == 1)
        jx8_soc_get_axi_bandwidth_gpu_info(rec, buf, pos, ms);
    jx8_soc_get_axi_bandwidth_gddr_info(rec, buf, pos, ms);
    jx8_soc_get_axi_bandwidth_other_info(rec, buf, pos, ms);
    return (int)(uint32_t)*pos;
}

/* Unlike the bandwidth query there is no stop step: the statistics are reset, left to collect for
   ms milliseconds and read while the monitors are still running. */
int jx8_soc_get_axi_latency_info(kt4n_hal_rec *rec, void *buf, void *off, uint32_t ms, uint8_t unused)
{
    (void)unused;
    uint64_t *pos = off;
    control_gpu(rec, LATENCY_RESTART);
    control_other(rec, LATENCY_RESTART);
    control_gddr(rec, LATENCY_RESTART);
    kt4n_vesk_mdelay(ms);
    if (monitor_mode == 1)
        jx8_soc_get_axi_latency_gpu_info(rec, buf, pos, ms);
    jx8_soc_get_axi_latency_gddr_info(rec, buf, pos, ms);
    latency_other_info(rec, buf, pos, ms);
    return (int)(uint32_t)*pos;
}
