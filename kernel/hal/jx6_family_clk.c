/* Clocks of the jx6 and jx6q: reading and setting the PLLs, the jx6q GPU
 * clock that alternates between two PLLs so that the GPU never runs from a
 * PLL being reprogrammed, the GPU's initial frequency from the board's power
 * options and the efuse, and the operating points. */
#include "jx6_family.h"

/* clang-format off */
const struct jx6_pllcfg jx6_soc_pllcfg[JX6_PLLCFG_ROWS] = {
    {100, 1200, 6, 24, 1}, {150, 1200, 4, 24, 1}, {200, 1600, 4, 32, 1}, {250, 2000, 4, 40, 1},
    {300, 1200, 2, 24, 1}, {350, 1400, 2, 28, 1}, {400, 1600, 2, 32, 1}, {450, 1800, 2, 36, 1},
    {500, 2000, 2, 40, 1}, {550, 2200, 2, 44, 1}, {600, 2400, 2, 48, 1}, {650, 2600, 2, 52, 1},
    {700, 2800, 2, 56, 1},
    {750, 1500, 1, 30, 1}, {800, 1600, 1, 32, 1}, {850, 1700, 1, 34, 1}, {900, 1800, 1, 36, 1},
    {950, 1900, 1, 38, 1},
    {1000, 2000, 1, 80, 2}, {1050, 2100, 1, 84, 2}, {1100, 2200, 1, 88, 2}, {1150, 2300, 1, 92, 2},
    {1200, 2400, 1, 96, 2}, {1250, 2500, 1, 100, 2}, {1300, 2600, 1, 104, 2},
    {1350, 1350, 0, 54, 2}, {1400, 1400, 0, 56, 2},
};

/* The unsigned factor makes hz a plain unsigned product; the top row gives 1400 * 1000000 =
   1400000000, which still fits 32 bits. */
#define OPP(mhz, uv) {.microvolt = (uv), .hz = (mhz) * 1000000u}
/* Rows rise in steps of 50 MHz and start at 200, not at the PLL table's 100. Keep the lowest
   frequency first, because jx6_get_gpu_freqinfo takes row 0 as the default in mode 3. */
const struct jx6_opp jx6_opptable[JX6_OPP_COUNT] = {
    OPP(200, 760000), OPP(250, 760000), OPP(300, 760000), OPP(350, 760000),
    OPP(400, 780000), OPP(450, 780000), OPP(500, 780000), OPP(550, 780000), OPP(600, 780000),
    OPP(650, 780000), OPP(700, 780000),
    OPP(750, 800000), OPP(800, 800000), OPP(850, 800000),
    OPP(900, 830000), OPP(950, 830000), OPP(1000, 830000),
    OPP(1050, 850000), OPP(1100, 850000),
    OPP(1150, 880000), OPP(1200, 880000), OPP(1250, 880000), OPP(1300, 880000), OPP(1350, 880000),
    OPP(1400, 880000),
};
/* clang-format on */

static const uint32_t efuse_freq_table[8] = {1000, 1250, 1250, 1250, 1250, 1250, 1250, 1250};
/* Indexed by a two-bit register field, so four entries cover every value the field can hold. */
static const uint32_t cbus_div_table[4] = {1, 2, 4, 8};

/* Efuse access of the jx6q: start, ready, data and command registers. */
#define SYS_EFUSE_START 46
#define SYS_EFUSE_DATA 47
#define SYS_EFUSE_READY 48
#define SYS_EFUSE_CMD 49
#define EFUSE_START_WORD 3u
#define EFUSE_CMD_READ 0x00480022u
/* Counts register reads, not time: there is no delay between two polls. */
#define EFUSE_READY_POLLS 1000
/* Byte 0x88 covers efuse bits 1088 to 1095; 1088 is a multiple of 32, so these are bits 0 to 7 of
   the data word. */
#define EFUSE_GPU_BYTE 0x88u

/* Bits in the shared PLL lock register. The GPU PLL, index 2, fits the 31 - index rule that
   jx6_soc_setpll uses for other PLLs. The ECO PLL, index 3, does not: the rule would give 28, but
   its lock shows in bit 22, so it needs its own constant. */
#define JX6Q_GPU_LOCK_BIT 29
#define JX6Q_ECO_LOCK_BIT 22
#define JX6Q_DBUS_LOCK_BIT 27

/* Decodes a PLL register word to MHz. The two layouts differ only in where the three fields sit.
   The table's rows fit a 50 MHz reference: feedback 24, pre 1, post 6 gives 50 * 24 / (1 * 6 * 2)
   = 100. The division truncates. */
uint32_t jx6_pll_word_mhz(uint32_t word, uint8_t layout)
{
    uint32_t fb, pre, post;
    if (layout == JX6_PLL_ECO) {
        fb = (word >> JX6_ECO_FBDIV_SHIFT) & 0x1ff;
        pre = (word >> JX6_ECO_PREDIV_SHIFT) & 0x1f;
        post = (word >> JX6_ECO_POSTDIV_SHIFT) & 0x1f;
    } else {
        fb = (word >> JX6_PLL_FBDIV_SHIFT) & 0x1ff;
        pre = (word >> JX6_PLL_PREDIV_SHIFT) & 0x1f;
        post = (word >> JX6_PLL_POSTDIV_SHIFT) & 0x1f;
    }
    /* A zero pre-divider would divide by zero below, so such a word reads as 0 MHz. */
    if (!pre)
        return 0;
    /* A post-divider of 0 means that the output stage is bypassed, including its fixed factor 2:
       feedback 54, pre 2, post 0 gives 50 * 54 / 2 = 1350. */
    return post ? JX6_PLL_REF_MHZ * fb / (pre * post * 2) : JX6_PLL_REF_MHZ * fb / pre;
}

/* Computes the row instead of searching for it, so the table must stay gapless in 50 MHz steps
   from 100 to 1400. 100 gives (100 - 50) / 50 - 1 = 0 and 1400 gives 26, the last row. Anything
   off the grid, such as 125, returns NULL, which callers must check. */
const struct jx6_pllcfg *jx6_pllcfg_find(uint32_t mhz)
{
    if (mhz < 100 || mhz > 1400 || mhz % 50)
        return NULL;
    return &jx6_soc_pllcfg[(mhz - 50) / 50 - 1];
}

/* The dividers are ORed in, so the caller must already have masked the old divider fields out of
   keep; leftover bits would merge with the new values. */
static uint32_t divider_word(uint32_t keep, uint8_t fb, uint8_t pre, uint8_t post)
{
    return keep | (uint32_t)fb << JX6_PLL_FBDIV_SHIFT | (uint32_t)pre << JX6_PLL_PREDIV_SHIFT |
           (uint32_t)post << JX6_PLL_POSTDIV_SHIFT;
}

/* Has the same signature and the same demand on keep as divider_word, so that struct gpu_pll_side
   can point to either one. */
static uint32_t eco_divider_word(uint32_t keep, uint8_t fb, uint8_t pre, uint8_t post)
{
    return keep | (uint32_t)fb << JX6_ECO_FBDIV_SHIFT | (uint32_t)pre << JX6_ECO_PREDIV_SHIFT |
           (uint32_t)post << JX6_ECO_POSTDIV_SHIFT;
}

/* The frequency a chip PLL runs at, read by its own layout. */
static uint32_t pll_mhz(kt4n_hal_rec *rec, int n)
{
    const struct jx6_pll *p = &jx6_data(rec)->plls[n];
    return jx6_pll_word_mhz(jx6_sys(rec, p->reg), p->layout);
}

/* The GPU's frequency: of the PLL that drives it. */
static uint32_t gpu_mhz(kt4n_hal_rec *rec)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    /* Bit 0 of the selector is 1 while the ECO PLL drives the GPU. The JX6_NO_REG test must come
       first, since a chip without a selector has no register to read and its GPU runs from the
       main PLL. */
    if (d->sys_gpu_clk_sel != JX6_NO_REG && (jx6_sys(rec, d->sys_gpu_clk_sel) & 1))
        return pll_mhz(rec, d->gpu_eco_pll);
    return pll_mhz(rec, d->gpu_pll);
}

/* The frequency of a chip PLL by the rule its name reads it. */
static uint32_t named_pll_mhz(kt4n_hal_rec *rec, int n)
{
    /* Only the main GPU PLL's entry follows the selector. The ECO PLL's own entry reports what
       that PLL is set to, even while it is idle. */
    return n == jx6_data(rec)->gpu_pll ? gpu_mhz(rec) : pll_mhz(rec, n);
}

/* Returns MHz, or -1 for an id out of range or one this chip has no PLL for. The range test guards
   the index into pll_of_id. */
int jx6_soc_getpll(kt4n_hal_rec *rec, uint32_t id)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    if (id >= KT4N_PLL_COUNT || d->pll_of_id[id] == JX6_NO_PLL)
        return -1;
    int n = d->pll_of_id[id];
    /* The cbus runs behind a further divider held in bits 3:2 of its register: a PLL at 1200 MHz
       with field value 2 is divided by 4 and reported as 300. */
    if (id == KT4N_PLL_CBUS)
        return (int)(pll_mhz(rec, n) / cbus_div_table[(jx6_sys(rec, d->sys_cbus_div) >> 2) & 3]);
    return (int)named_pll_mhz(rec, n);
}

/* Applies the same test as jx6_soc_getpll, so true means that a read yields a frequency and not
   -1. */
bool jx6_is_pll_maped(kt4n_hal_rec *rec, uint32_t id)
{
    return id < KT4N_PLL_COUNT && jx6_data(rec)->pll_of_id[id] != JX6_NO_PLL;
}

/* Up to five looks at the lock bit, 2, 4, 6, 8 and 10 ms apart. */
static bool lock_wait(kt4n_hal_rec *rec, uint32_t bit, bool sleep)
{
    /* A wait that never sees the bit costs 2 + 4 + 6 + 8 + 10 = 30 ms. With sleep set the caller
       must be in a context that may sleep; otherwise the CPU spins for the whole time. */
    for (unsigned i = 1; i <= 5; i++) {
        if (jx6_sys(rec, jx6_data(rec)->sys_pll_lock) & (1u << bit))
            return true;
        if (sleep)
            kt4n_vesk_msleep(2 * i);
        else
            kt4n_vesk_mdelay(2 * i);
    }
    return false;
}

bool pll_lock_rdy(struct vesk_device *dev, uint32_t bit);
/* Entry for callers that hold only the device. It takes the sleeping variant of the wait, so it
   must not be called from atomic context. */
bool pll_lock_rdy(struct vesk_device *dev, uint32_t bit)
{
    REC_OR_RETURN(rec, dev, false);
    return lock_wait(rec, bit, true);
}

/* Programs a main-layout PLL: hold it in reset, write the dividers, wait for
 * the lock, release the reset; three attempts. */
static void program_pll(kt4n_hal_rec *rec, int n, uint8_t fb, uint8_t pre, uint8_t post, uint32_t lock_bit,
                        const char *step)
{
    const struct jx6_pll *p = &jx6_data(rec)->plls[n];
    /* All waits here spin, so three attempts that never lock hold the CPU for about 3 * (1 + 30) =
       93 ms. */
    for (int attempt = 1; attempt <= 3; attempt++) {
        /* The last two arguments of jx6_rmw are the bits to clear and then the bits to set. The
           PLL goes into reset before its dividers change, and the matching call after the loop
           clears the bit again. */
        jx6_rmw(rec, KT4N_HAL_MOD_SYS, p->reg, 0, JX6_PLL_RESET);
        jx6_wr(rec, KT4N_HAL_MOD_SYS, p->reg, divider_word(jx6_sys(rec, p->reg) & JX6_PLL_KEEP, fb, pre, post));
        kt4n_vesk_mdelay(1);
        /* The third attempt leaves the loop locked or not, so the reset is released in either
           case. The function returns nothing, and callers do not learn the outcome. */
        if (lock_wait(rec, lock_bit, false) || attempt == 3)
            break;
        JX6_LOG_AS(VESK_LOG_ERR, rec->dev, jx6_data(rec)->module, step,
                   "ERROR: PLL:%s, Status:%d, retry_cntl:%d. PLL Lock Fail.", p->name, 0, attempt);
    }
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, p->reg, JX6_PLL_RESET, 0);
}

void jx6q_gpu_pll_regs_dump(const char *message, struct vesk_device *dev)
{
    /* Reads go by register index; the byte offset is there for the log line only and equals the
       index times 4, as in 82 * 4 = 0x148. */
    static const struct {
        const char *name;
        uint32_t offset, reg;
    } regs[] = {
        {"REG_ENTITY0001", 0x4, 1},    {"REG_ENTITY0004", 0x10, 4},   {"REG_ENTITY0082", 0x148, 82},
        {"REG_ENTITY0083", 0x14c, 83}, {"REG_ENTITY0084", 0x150, 84}, {"REG_ENTITY0085", 0x154, 85},
    };
    for (size_t i = 0; i < sizeof(regs) / sizeof(regs[0]); i++) {
        /* Zeroed for each register, so that a read which stores nothing prints 0 and not the
           previous register's value. */
        uint32_t v = 0;
        kt4n_hal_reg_read32(dev, KT4N_HAL_MOD_SYS, (int32_t)regs[i].reg, &v);
        kt4n_vesk_printk(VESK_KERN_NOTICE "[%s]: sys reg %s [0x%x] = 0x%x\n", message, regs[i].name, regs[i].offset, v);
    }
}

/* The two GPU PLLs of the jx6q in their own layouts. */
struct gpu_pll_side {
    /* Index into the chip's plls. It must agree with the chip record's gpu_pll or gpu_eco_pll,
       because the final switch compares it with gpu_pll to decide which way to turn the selector. */
    int pll;
    uint32_t pd_bit, keep, lock_bit;
    /* Builds the register word in this PLL's layout; keep is the mask of old bits that survive the
       rewrite. */
    uint32_t (*word)(uint32_t keep, uint8_t fb, uint8_t pre, uint8_t post);
    const char *pd_msg, *set_msg, *pu_msg, *fail_msg, *dump_msg, *name;
};

/* Powers the PLL down, writes the dividers, powers it up, waits for lock and only then moves the
   GPU over. It must be given the side that is not driving the GPU, or the first write would stop
   the running clock. It sleeps several times, so it needs process context. */
static void program_gpu_side(kt4n_hal_rec *rec, const struct gpu_pll_side *s, const struct jx6_pllcfg *row,
                             uint32_t row_index)
{
    struct vesk_device *dev = rec->dev;
    const struct jx6_chip_data *d = jx6_data(rec);
    uint32_t reg = d->plls[s->pll].reg, w, back;

    w = jx6_sys(rec, reg) | s->pd_bit;
    jx6_wr(rec, KT4N_HAL_MOD_SYS, reg, w);
    back = jx6_sys(rec, reg);
    kt4n_vesk_printk(VESK_KERN_INFO "%s sys reg addr[0x%x]: wdata=0x%x rdata=0x%x\n", s->pd_msg, reg, w, back);

    kt4n_vesk_usleep_range(500, 500);
    uint32_t r = jx6_sys(rec, reg);
    kt4n_vesk_smp_mb();
    w = s->word(r & s->keep, row->fbdiv, row->prediv, row->postdiv);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, reg, w);
    uint32_t a = 0, rounds = 0;
    /* Polls for up to four rounds of 500 us until the register reads back exactly as written. The
       word is not written again, and a mismatch after the last round is only visible in the log
       line; the lock check further down decides success. */
    while (rounds < 4) {
        rounds++;
        kt4n_vesk_usleep_range(500, 500);
        a = jx6_sys(rec, reg);
        if (a == w)
            break;
        kt4n_vesk_cpu_relax();
        kt4n_vesk_smp_mb();
    }
    kt4n_vesk_printk(VESK_KERN_INFO "%s PLL index:%d rdata:%x wdata:%x af_rdata:%x retry:%x fbdiv:%d prediv:%d "
                                    "postdiv:%d\n",
                     s->set_msg, (int)row_index, r, w, a, rounds, row->fbdiv, row->prediv, row->postdiv);

    kt4n_vesk_usleep_range(500, 500);
    /* The register is read afresh and only the power-down bit is cleared, which leaves the
       dividers just written in place. */
    w = jx6_sys(rec, reg) & ~s->pd_bit;
    jx6_wr(rec, KT4N_HAL_MOD_SYS, reg, w);
    back = jx6_sys(rec, reg);
    kt4n_vesk_printk(VESK_KERN_INFO "%s sys reg addr[0x%x]: wdata=0x%x rdata=0x%x\n", s->pu_msg, reg, w, back);

    kt4n_vesk_msleep(1);
    /* Returning here leaves the selector untouched, so after a failed lock the GPU keeps running
       from its old PLL at its old frequency. */
    if (!lock_wait(rec, s->lock_bit, true)) {
        JX6_LOG_AS(VESK_LOG_ERR, dev, d->module, "set_pll_gpu", "%s", s->fail_msg);
        jx6q_gpu_pll_regs_dump(s->dump_msg, dev);
        return;
    }
    /* The freshly locked PLL takes over the GPU. */
    if (s->pll == d->gpu_pll)
        jx6_rmw(rec, KT4N_HAL_MOD_SYS, d->sys_gpu_clk_sel, 1, 0);
    else
        jx6_rmw(rec, KT4N_HAL_MOD_SYS, d->sys_gpu_clk_sel, 0, 1);
}

/* Index 2 and the main layout. The lock bit, the masks and the word builder belong together;
   mixing them with the ECO set would write fields at the wrong shifts. */
static const struct gpu_pll_side gpu_side = {
    .pll = 2,
    .pd_bit = JX6_PLL_PD,
    .keep = JX6_PLL_KEEP,
    .lock_bit = JX6Q_GPU_LOCK_BIT,
    .word = divider_word,
    .pd_msg = "JX6Q_GPU_PLL3_PD",
    .set_msg = "[Set PLL]",
    .pu_msg = "JX6Q_GPU_PLL3_PU",
    .fail_msg = "ERROR: PLL:GPU, Status:0. PLL Lock Fail.",
    .dump_msg = "PLL Lock Fail dump regs",
    .name = "GPU",
};

/* The ECO PLL has its own field positions and power-down bit, hence a separate word builder and
   masks. */
static const struct gpu_pll_side eco_side = {
    .pll = 3,
    .pd_bit = JX6_ECO_PD,
    .keep = JX6_ECO_KEEP,
    .lock_bit = JX6Q_ECO_LOCK_BIT,
    .word = eco_divider_word,
    .pd_msg = "JX6Q_GPU_PLL3_ECO_PD",
    .set_msg = "[Set Eco PLL]",
    .pu_msg = "JX6Q_GPU_PLL3_ECO_PU",
    .fail_msg = "ERROR: PLL:GPU_ECO, Status:0. PLL_ECO Lock Fail.",
    .dump_msg = "PLL_ECO Lock Fail dump regs",
    .name = "GPU_ECO",
};

/* Reprograms the idle PLL of the pair and switches to it, so successive successful calls
   alternate. It does nothing for a frequency without a table row or on a chip without an ECO PLL.
   It does not compare with the current frequency; its callers do that first. */
void set_pll_gpu(struct vesk_device *dev, uint32_t mhz)
{
    REC_OR_RETURN(rec, dev, );
    const struct jx6_pllcfg *row = jx6_pllcfg_find(mhz);
    if (!row || jx6_data(rec)->gpu_eco_pll == JX6_NO_PLL)
        return;
    uint32_t idx = (uint32_t)(row - jx6_soc_pllcfg);
    /* With the selector at 0 the ECO side is programmed and the selector becomes 1, so the next
       call programs the main side. */
    bool eco_in_use = jx6_sys(rec, jx6_data(rec)->sys_gpu_clk_sel) & 1;
    program_gpu_side(rec, eco_in_use ? &gpu_side : &eco_side, row, idx);
}

/* jx6: the GPU PLL is rewritten in place; an unlocked PLL is only logged. */
static void jx6_set_gpu_pll(kt4n_hal_rec *rec, uint32_t mhz)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    const struct jx6_pllcfg *row = jx6_pllcfg_find(mhz);
    if (!row) {
        JX6_LOG_AS(VESK_LOG_ERR, rec->dev, d->module, "set_gpu_pll", "not support clock %d\n", (int)mhz);
        return;
    }
    /* Skips the rewrite when nothing would change, since on this chip it disturbs the clock the
       GPU is running from. */
    if (mhz == gpu_mhz(rec))
        return;
    uint32_t reg = d->plls[d->gpu_pll].reg;
    jx6_wr(rec, KT4N_HAL_MOD_SYS, reg,
           divider_word(jx6_sys(rec, reg) & JX6_PLL_KEEP_POWERED, row->fbdiv, row->prediv, row->postdiv));
    kt4n_vesk_msleep(1);
    uint32_t lock = jx6_sys(rec, d->sys_pll_lock);
    if (!(lock & (1u << JX6Q_GPU_LOCK_BIT)))
        JX6_LOG_AS(VESK_LOG_ERR, rec->dev, d->module, "set_gpu_pll", "pll %#x is unlock", lock);
}

/* Sets a PLL by id; ids without a PLL are ignored. What mhz means depends on the PLL: the GPU PLL,
   and on the jx6q the data bus PLL, take the requested value, while the others are written with
   the fixed dividers of their chip record. */
void jx6_soc_setpll(kt4n_hal_rec *rec, uint32_t id, uint32_t mhz)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    if (id >= KT4N_PLL_COUNT || d->pll_of_id[id] == JX6_NO_PLL)
        return;
    int n = d->pll_of_id[id];
    const struct jx6_pll *p = &d->plls[n];
    bool jx6q = d->gpu_eco_pll != JX6_NO_PLL;

    /* In this branch mhz equal to the current frequency ends the call. For PLLs other than the
       GPU's that comparison is the only use of mhz, apart from the log line. */
    if (!jx6q) {
        uint32_t cur = pll_mhz(rec, n);
        JX6_NOTICE(rec, "[%s]module = %u pll = %u pll_value = %u work_pll_value = %u pllmod = %u", "jx6_soc_setpll", id,
                   mhz, cur, p->default_mhz, (uint32_t)n);
        if (mhz == cur)
            return;
        if (n == d->gpu_pll)
            jx6_set_gpu_pll(rec, mhz);
        else
            program_pll(rec, n, p->fbdiv, p->prediv, p->postdiv, 31u - (uint32_t)n, "set_pll");
        return;
    }
    if (n == d->gpu_pll) {
        if (gpu_mhz(rec) != mhz)
            set_pll_gpu(rec->dev, mhz);
    } else if (n == d->dbus_pll) {
        const struct jx6_pllcfg *row = jx6_pllcfg_find(mhz);
        /* A frequency without a table row leaves the data bus PLL as it is, with no message. */
        if (pll_mhz(rec, n) != mhz && row)
            program_pll(rec, n, row->fbdiv, row->prediv, row->postdiv, JX6Q_DBUS_LOCK_BIT, "set_databus_pll");
    } else if (pll_mhz(rec, n) != p->default_mhz) {
        /* These PLLs run at their own frequency only. */
        program_pll(rec, n, p->fbdiv, p->prediv, p->postdiv, 31u - (uint32_t)n, "set_pll");
    }
}

/* The frequency is checked before the name, so an unsupported value gives -VESK_EINVAL even for an
   unknown name. An unknown name, or a PLL already at mhz, returns 0 without a write. */
int jx6_soc_set_pll_by_name(kt4n_hal_rec *rec, const char *name, uint32_t mhz)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    const struct jx6_pllcfg *row = jx6_pllcfg_find(mhz);
    if (!row) {
        JX6_ERR(rec, "not support clock %d\n", (int)mhz);
        return -VESK_EINVAL;
    }
    int n = 0;
    while (n < d->pll_count && kt4n_vesk_strcmp(name, d->plls[n].name))
        n++;
    if (n == d->pll_count || named_pll_mhz(rec, n) == mhz)
        return 0;
    /* Either GPU PLL name leads to the alternating switch, so the PLL that gets programmed is the
       idle one and need not be the one named. */
    if (d->gpu_eco_pll != JX6_NO_PLL && (n == d->gpu_pll || n == d->gpu_eco_pll)) {
        /* This only warns; the requested frequency is applied unchanged. */
        if (mhz > rec->gpu_init_freq)
            JX6_NOTICE(rec, "set %s clock %dM more than gpu_init_freq[%u], maybe risk!!!!!\n", name, (int)mhz,
                       rec->gpu_init_freq);
        set_pll_gpu(rec->dev, mhz);
        return 0;
    }
    const struct jx6_pll *p = &d->plls[n];
    jx6_wr(rec, KT4N_HAL_MOD_SYS, p->reg,
           divider_word(jx6_sys(rec, p->reg) & JX6_PLL_KEEP_POWERED, row->fbdiv, row->prediv, row->postdiv));
    if (p->lock_bit) {
        kt4n_vesk_msleep(1);
        (void)jx6_sys(rec, d->sys_pll_lock);
    }
    return 0;
}

/* Appends to buf at pos and returns the new end. Each call writes at most 127 characters plus the
   terminator, which the next line overwrites, so buf needs room for 128 bytes per PLL and 128 for
   the heading beyond pos. */
int jx6_soc_show_pll(kt4n_hal_rec *rec, char *buf, int pos)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    pos += kt4n_vesk_scnprintf(buf + pos, 128, "%s\t\t%s\n", "Device", "PLL(M)");
    for (int n = 0; n < d->pll_count; n++)
        pos += kt4n_vesk_scnprintf(buf + pos, 128, "%s\t\t%d\n", d->plls[n].name, (int)named_pll_mhz(rec, n));
    return pos;
}

/* Only selector 7 writes the two words, word0 first. Any other selector is accepted and changes
   nothing. */
int jx6_soc_set_audio_pll(kt4n_hal_rec *rec, uint32_t selector, uint32_t word0, uint32_t word1)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    if (selector == 7) {
        jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_audio[0], word0);
        jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_audio[1], word1);
    }
    return 0;
}

/* ---- GPU initial frequency (jx6q) ----------------------------------------------- */

static uint32_t custom_gpu_freq(kt4n_hal_rec *rec)
{
    const struct kt4n_hal_pwr_custom *c = kt4n_hal_get_powerinfo(rec->dev);
    /* The bits above the low nibble turn the custom settings on, and the low nibble picks the
       mode. 0x12 means performance mode, with 1100 when the board gives no frequency; 0x02 has the
       upper part zero and yields 1000. */
    if (!c || !(c->pwr_ctrl_mode >> 4))
        return 1000;
    switch (c->pwr_ctrl_mode & 0xf) {
    case 1:
        return c->powersave_mode_freq ? c->powersave_mode_freq : 200;
    case 2:
        return c->performance_mode_freq ? c->performance_mode_freq : 1100;
    case 3:
        return c->dyn_mode_mode_freq ? c->dyn_mode_mode_freq : 1000;
    default:
        return c->normal_mode_freq ? c->normal_mode_freq : 1000;
    }
}

/* One efuse bit: start a read, wait (bounded) for ready, take the bit. */
static int efuse_read_bit(kt4n_hal_rec *rec, uint32_t n, uint32_t *bit)
{
    jx6_wr(rec, KT4N_HAL_MOD_SYS, SYS_EFUSE_START, EFUSE_START_WORD);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, SYS_EFUSE_CMD, EFUSE_CMD_READ);
    int polls = 0;
    /* The read is given up at the thousandth poll that is not ready, so a dead efuse block cannot
       hang the caller. */
    while (!(jx6_sys(rec, SYS_EFUSE_READY) & 1))
        if (++polls >= EFUSE_READY_POLLS) {
            JX6_LOG_AS(VESK_LOG_ERR, rec->dev, JX6Q_SOC_MODULE, "jx6q_efuse_read_bit",
                       "[EFUSE][READ] wait read rdy time out!\n");
            return -VESK_ETIMEDOUT;
        }
    *bit = (jx6_sys(rec, SYS_EFUSE_DATA) >> (n % 32)) & 1;
    return 0;
}

/* Reads bit 7 first and shifts each bit in from the right. Every bit costs a complete start,
   command and ready cycle. The output byte is written only after all eight succeeded; on a timeout
   it keeps its old value. */
static int efuse_read_byte(kt4n_hal_rec *rec, uint32_t byte_addr, uint8_t *out)
{
    uint32_t v = 0;
    for (int n = (int)byte_addr * 8 + 7; n >= (int)byte_addr * 8; n--) {
        uint32_t bit;
        if (efuse_read_bit(rec, (uint32_t)n, &bit)) {
            JX6_LOG_AS(VESK_LOG_NOTICE, rec->dev, JX6Q_SOC_MODULE, "jx6q_efuse_read_byte", "[EFUSE][READ] failed!\n");
            return -VESK_ETIMEDOUT;
        }
        v = v << 1 | bit;
    }
    *out = (uint8_t)v;
    return 0;
}

/* Picks the GPU's initial frequency as the lower of the board's wish and the efuse limit, and
   records both. A failed read or a clear valid bit drops the limit, and the board's value stands
   alone. */
uint32_t jx6q_soc_gpupll_init(kt4n_hal_rec *rec)
{
    struct vesk_device *dev = rec->dev;
    uint32_t c = custom_gpu_freq(rec);
    uint8_t byte = 0;
    bool valid = false;
    uint32_t level = 0, e = 1000;
    if (efuse_read_byte(rec, EFUSE_GPU_BYTE, &byte)) {
        JX6_LOG_AS(VESK_LOG_ERR, dev, JX6Q_SOC_MODULE, "jx6q_get_gpupll_from_efuse",
                   "jx6q_efuse_read_byte failed rdata[0x%x]\n", 0);
    } else if (byte & 1) {
        /* Bit 0 marks the byte as valid and bits 3:1 index the frequency table: 0x03 gives level 1
           and 1250 MHz, 0x01 gives level 0 and 1000 MHz. */
        valid = true;
        level = (byte >> 1) & 7;
        e = efuse_freq_table[level];
    }
    JX6_LOG_AS(VESK_LOG_NOTICE, dev, JX6Q_SOC_MODULE, "jx6q_get_gpupll_from_efuse",
               "JX6Q_EFUSE_P1_LVL[0x%x]=0x%x P1_LVL=0x%x gpu_efuse_freq=%u\n", EFUSE_GPU_BYTE, byte, level, e);
    /* With a board value of 1100 and a valid efuse at 1000 the result is 1000; without a valid
       efuse it stays 1100. */
    uint32_t init = valid ? kt4n_vesk_min(c, e) : c;
    rec->gpu_init_freq = init;
    rec->gpu_efuse_freq = e;
    rec->gpu_custom_freq = c;
    rec->gpu_efuse_is_valid = valid;
    JX6_LOG_AS(VESK_LOG_NOTICE, dev, JX6Q_SOC_MODULE, "jx6q_soc_gpupll_init",
               "gpu init pll[%u] custom[%u] efuse[%u] efuse_is_valid[%d]\n", init, c, e, (int)valid);
    return init;
}

/* ---- frequency information, temperature control, operating points ---------------- */

int jx6_get_gpu_freqinfo(kt4n_hal_rec *rec, void *info)
{
    (void)info;
    const struct kt4n_hal_pwr_custom *c = &rec->pwr_custom;
    /* The maximum is the frequency chosen by jx6q_soc_gpupll_init, or 1000 while gpu_init_freq is
       still zero. */
    rec->gpufreq_info.gpufreq_max = rec->gpu_init_freq ? rec->gpu_init_freq : 1000;
    uint32_t def = 1000;
    if (c->pwr_ctrl_mode >> 4) {
        switch (c->pwr_ctrl_mode & 0xf) {
        case 1:
            def = c->powersave_mode_freq;
            /* In this mode the maximum is lowered along with the default, so both end up the same. */
            rec->gpufreq_info.gpufreq_max = def;
            break;
        case 0:
        case 2:
            hal_pwr_default_mode(rec);
            def = rec->gpu_default_freq ? rec->gpu_default_freq : 1000;
            break;
        case 3:
            /* Mode 3 starts from the lowest operating point, 200000000 / 1000000 = 200 MHz. */
            def = jx6_opptable[0].hz / 1000000u;
            break;
        default:
            break;
        }
    }
    rec->gpufreq_info.gpufreq_default = def;
    return 0;
}

/* Fills in the record only; no clock is touched. All four frequencies are multiples of 50 within
   the PLL table's range, and new values should be too, since jx6_pllcfg_find has no row for
   others. */
void jx6q_tempctl_mix_params_init(kt4n_hal_rec *rec)
{
    rec->chip.dynfreq_algo = 1;
    rec->chip.gpu_drop_freq = 400;
    rec->chip.gpu_recover_freq = 1000;
    rec->chip.dbus_drop_freq = 300;
    rec->chip.dbus_recover_freq = 900;
}

/* The size is a number of entries, not bytes. */
int jx6_soc_get_opp_tbl_size(kt4n_hal_rec *rec)
{
    rec->chip.opp_tbl_size = JX6_OPP_COUNT;
    return JX6_OPP_COUNT;
}

/* The cast drops the const, but the table is shared and constant, so nobody may write through the
   pointer. */
void *jx6_soc_get_opp_tbl(kt4n_hal_rec *rec)
{
    rec->chip.opp_tbl = (void *)jx6_opptable;
    return rec->chip.opp_tbl;
}
