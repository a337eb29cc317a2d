/* The jx8 back-end: chip constants and hooks, hardware and GPU bring-up,
 * resume, VRAM sizing and the interrupt dispatcher of the SoC (chip type
 * 13) and of its PAL (14) and NE (15) variants. PAL runs the SoC's code
 * under its own names; NE has no dual-chip link and no PCIe DMA
 * controller, a shorter hardware initialisation and its own VRAM sizing,
 * quick test, PLL answer and resume. */
#include "jx8_soc_internal.h"

#define MODULE JX8_LOG_CHIP

/* Shows up just in the debug line at the start of both hardware initialisations. It is not written
   to the chip or compared with anything, so changing it alters the log and nothing else. */
#define SYS_REG_VERSION 0x20240717u
#define JX8_GTT_DEV_BASE 0x800000000000ull
#define JX8_GTT_WINDOWS 32u
/* One window spans 2^42 bytes (4 TiB), so the 32 windows cover 2^47 bytes. The window base
   JX8_GTT_DEV_BASE is also 2^47, which puts the end of the last window at 2^48. Changing the
   count, the span or the base on its own breaks that fit. */
#define JX8_GTT_WINDOW_SPAN 0x40000000000ull
/* One more than the highest id in jx8_irq_bits, which is 120. jx8_soc_get_gpu_irq also returns it
   as its out-of-range answer, so it must stay above every real id. */
#define JX8_IRQ_COUNT 121u

/* PCIe controller registers */
#define PCIE_BAR2_BASE_LO 50
#define PCIE_BAR2_BASE_HI 51
#define PCIE_DMA_ENABLE 82
#define PCIE_DBMEM_SEL 84
#define PCIE_RW_ORDER 88
#define PCIE_GTT_WMASK_VALUE 185
#define PCIE_GTT_WMASK_START 186
#define PCIE_GTT_WMASK_B 187
#define PCIE_GTT_WMASK_STATE 188
/* Each window takes a low and a high register, interleaved: window 0 uses 231 and 232, window 31
   uses 293 and 294. Register 295 is already PCIE_WMASK_PLAN, so a 33rd window would overwrite it. */
#define PCIE_GTT_WINDOW_LO(i) (231 + 2 * (i))
#define PCIE_GTT_WINDOW_HI(i) (232 + 2 * (i))
#define PCIE_WMASK_PLAN 295
#define PCIE_MSTR_ID_SEGMENT 296
#define PCIE_RAW_ORDER 314
#define PCIE_MISC 315

/* System registers */
#define SYS_VPU_HASH_CTRL 3
#define SYS_DMA_CTRL0 5
#define SYS_DMA_CTRL1 7
#define SYS_CFG_BUS_ORDER 13
#define SYS_GPU_ASTC 16
#define SYS_NOC_INTERLEAVE 18
#define SYS_NOC_HASH 19

/* A byte offset into BAR 0, unlike the register numbers above. jx8_soc_set_resize_control applies
   it to its own mapping instead of going through jx8_wr. */
#define RESIZE_CONTROL_OFFSET 0x2830004u
#define SR_DOMAIN 7
#define GPU_DOMAIN 23

/* ---- helpers shared by the chip files ---------------------------------------- */

void jx8_reg_set_bits(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t set)
{
    /* Starting from 0 keeps the write defined even if the read stores nothing. The read and the
       write are two separate accesses, so two callers changing the same register at once could
       lose one of the updates. */
    uint32_t v = 0;
    jx8_rd(rec, module, reg, &v);
    jx8_wr(rec, module, reg, v | set);
}

/* ---- interrupts --------------------------------------------------------------- */

struct jx8_irq_bit {
    /* Ties one interrupt id to its place in the hardware: group picks the status and mask
       register, bit (0 to 31) the position inside it. The id indexes irq_desc directly, so the
       rows may stand in any order, but an id must appear once or the later row wins. */
    uint8_t id, group, bit;
};

/* clang-format off */
static const struct jx8_irq_bit jx8_irq_bits[] = {
    /* group 0 */
    {.id = 0, .group = 0, .bit = 22}, {.id = 1, .group = 0, .bit = 23}, {.id = 2, .group = 0, .bit = 24},
    {.id = 3, .group = 0, .bit = 25}, {.id = 4, .group = 0, .bit = 26}, {.id = 5, .group = 0, .bit = 27},
    {.id = 12, .group = 0, .bit = 16}, {.id = 13, .group = 0, .bit = 19}, {.id = 14, .group = 0, .bit = 17},
    {.id = 15, .group = 0, .bit = 20}, {.id = 28, .group = 0, .bit = 18}, {.id = 29, .group = 0, .bit = 21},
    {.id = 36, .group = 0, .bit = 28}, {.id = 52, .group = 0, .bit = 0}, {.id = 53, .group = 0, .bit = 1},
    {.id = 54, .group = 0, .bit = 2}, {.id = 55, .group = 0, .bit = 3}, {.id = 56, .group = 0, .bit = 4},
    {.id = 57, .group = 0, .bit = 5}, {.id = 58, .group = 0, .bit = 6}, {.id = 59, .group = 0, .bit = 7},
    {.id = 60, .group = 0, .bit = 8}, {.id = 61, .group = 0, .bit = 9}, {.id = 62, .group = 0, .bit = 10},
    {.id = 63, .group = 0, .bit = 11}, {.id = 64, .group = 0, .bit = 12}, {.id = 65, .group = 0, .bit = 13},
    {.id = 66, .group = 0, .bit = 14}, {.id = 67, .group = 0, .bit = 15}, {.id = 104, .group = 0, .bit = 29},
    /* group 1 */
    {.id = 31, .group = 1, .bit = 8}, {.id = 32, .group = 1, .bit = 9}, {.id = 33, .group = 1, .bit = 10},
    {.id = 34, .group = 1, .bit = 11}, {.id = 35, .group = 1, .bit = 12}, {.id = 43, .group = 1, .bit = 18},
    {.id = 44, .group = 1, .bit = 19}, {.id = 45, .group = 1, .bit = 20}, {.id = 46, .group = 1, .bit = 21},
    {.id = 47, .group = 1, .bit = 22}, {.id = 48, .group = 1, .bit = 23}, {.id = 68, .group = 1, .bit = 0},
    {.id = 69, .group = 1, .bit = 2}, {.id = 70, .group = 1, .bit = 1}, {.id = 71, .group = 1, .bit = 3},
    {.id = 72, .group = 1, .bit = 4}, {.id = 73, .group = 1, .bit = 6}, {.id = 74, .group = 1, .bit = 5},
    {.id = 75, .group = 1, .bit = 7}, {.id = 76, .group = 1, .bit = 13}, {.id = 105, .group = 1, .bit = 15},
    {.id = 106, .group = 1, .bit = 14}, {.id = 109, .group = 1, .bit = 29}, {.id = 110, .group = 1, .bit = 28},
    {.id = 111, .group = 1, .bit = 24},
    /* group 2 */
    {.id = 21, .group = 2, .bit = 13}, {.id = 39, .group = 2, .bit = 4}, {.id = 87, .group = 2, .bit = 15},
    {.id = 88, .group = 2, .bit = 14}, {.id = 89, .group = 2, .bit = 16}, {.id = 92, .group = 2, .bit = 3},
    {.id = 94, .group = 2, .bit = 2}, {.id = 100, .group = 2, .bit = 1}, {.id = 101, .group = 2, .bit = 0},
    {.id = 112, .group = 2, .bit = 31}, {.id = 113, .group = 2, .bit = 5}, {.id = 114, .group = 2, .bit = 6},
    {.id = 115, .group = 2, .bit = 7}, {.id = 116, .group = 2, .bit = 8}, {.id = 117, .group = 2, .bit = 9},
    {.id = 118, .group = 2, .bit = 10}, {.id = 119, .group = 2, .bit = 12}, {.id = 120, .group = 2, .bit = 11},
};
/* clang-format on */

/* GPU core n raises interrupt 52 + n. */
static const uint32_t gpu_irq_index[16] = {52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67};

/* NE does not describe this interrupt: with an empty bit mask the
 * dispatcher never calls a handler for it. */
#define NE_UNDESCRIBED_IRQ 87

/* Fills the descriptors that jx8_soc_irq_handler matches against, so it has to run before
   interrupts are dispatched. Ids without a row in the table keep whatever descriptor the record
   already had. */
void jx8_soc_irq_init(kt4n_hal_rec *rec)
{
    bool ne = jx8_variant_of(rec)->ne;
    for (size_t i = 0; i < sizeof(jx8_irq_bits) / sizeof(jx8_irq_bits[0]); i++) {
        const struct jx8_irq_bit *b = &jx8_irq_bits[i];
        /* Skipping leaves the descriptor as it was; nothing is cleared here. The empty mask
           therefore depends on the record holding zeros at this id beforehand. */
        if (ne && b->id == NE_UNDESCRIBED_IRQ)
            continue;
        /* The shift needs an unsigned 1 because id 112 sits at bit 31: 1u << 31 gives 0x80000000,
           while shifting a signed 1 that far would overflow. */
        rec->irq_desc[b->id] = (struct kt4n_hal_irq_desc){b->group, JX8_IRQ_MASK_REG(b->group), 1u << b->bit, 0};
    }
    for (uint32_t g = 0; g < JX8_IRQ_GROUPS; g++) {
        /* status_regs holds two lists in one array: the status registers from entry 0 and the mask
           registers from entry 8. That layout leaves room for at most eight groups before the
           lists would collide. */
        rec->status_regs[g] = JX8_IRQ_STATUS_REG(g);
        rec->status_regs[8 + g] = JX8_IRQ_MASK_REG(g);
    }
}

/* The group masks live in the system block, where the interrupt core
 * unmasks and masks single sources: masking everything here and enabling a
 * source there act on the same bits. */
void jx8_soc_mask_interrupt(kt4n_hal_rec *rec)
{
    /* A set bit masks its source, so all ones silences the whole group. A failed write is logged
       and the loop goes on, so that one bad register does not leave the remaining groups unmasked. */
    for (uint32_t g = 0; g < JX8_IRQ_GROUPS; g++)
        if (jx8_wr(rec, JX8_MOD_SYS, JX8_IRQ_MASK_REG(g), 0xffffffffu))
            JX8_ERR(rec, MODULE, "module:%d, reg:%d write reg fail.", JX8_MOD_SYS, JX8_IRQ_MASK_REG(g));
}

int jx8_soc_irq_handler(int irq, kt4n_hal_rec *rec)
{
    (void)irq;
    /* The array is sized for the core's group limit and zeroed, not just for the groups this chip
       has. A descriptor naming a group that is not read below then finds status 0 and stays quiet. */
    uint32_t status[KT4N_HAL_IRQ_GROUPS] = {0}, unused;
    for (uint32_t g = 0; g < JX8_IRQ_GROUPS; g++) {
        /* The status is a snapshot taken before any handler runs. A group whose read fails counts
           as having nothing pending, so no handler is called on a meaningless value. */
        if (jx8_rd(rec, JX8_MOD_PCIE, JX8_IRQ_STATUS_REG(g), &status[g]))
            status[g] = 0;
        jx8_rd(rec, JX8_MOD_SYS, JX8_IRQ_MASK_REG(g), &unused);
    }
    jx8_rd(rec, JX8_MOD_PCIE, JX8_IRQ_HOLD_REG, &unused);
    /* The hold register carries 10 while the handlers run and goes back to 0 at the end. An early
       return added between the two writes would leave it at 10. */
    jx8_wr(rec, JX8_MOD_PCIE, JX8_IRQ_HOLD_REG, 10);
    /* The chip's own count is capped at the size of the tables, so a larger irq_count cannot make
       the loop read past irq_table or irq_desc. */
    uint32_t count = kt4n_vesk_min(rec->chip.irq_count, (uint32_t)KT4N_HAL_MAX_IRQS);
    for (uint32_t id = 0; id < count; id++) {
        const struct kt4n_hal_irq_entry *e = &rec->irq_table[id];
        const struct kt4n_hal_irq_desc *d = &rec->irq_desc[id];
        /* The group is range-checked before it indexes status, so the order of the tests matters.
           One pass can serve several sources, in rising id order: status[0] = 0x3 calls the
           handlers of ids 52 and 53, in that order, if both are enabled. */
        if (e->enabled && e->handler && d->group < KT4N_HAL_IRQ_GROUPS && (status[d->group] & d->bit_mask))
            e->handler(e->data);
    }
    jx8_rd(rec, JX8_MOD_PCIE, JX8_IRQ_HOLD_REG, &unused);
    jx8_wr(rec, JX8_MOD_PCIE, JX8_IRQ_HOLD_REG, 0);
    return kt4n_VESK_IRQ_HANDLED;
}

/* Callers name the PCIe DMA interrupt 21 and the AXI DMA interrupts 71..78. */
int jx8_soc_find_chip_irq(kt4n_hal_rec *rec, int id)
{
    if (id == 21)
        return 21;
    /* Ids 71..78 map to 68..75, so 71 becomes 68 and 78 becomes 75. Those eight sit in group 1,
       bits 0 to 7, but not in id order: 69 is bit 2 and 70 is bit 1. Bit positions must therefore
       come from the table, not from arithmetic on the id. */
    if (id >= 71 && id <= 78)
        return id - 3;
    JX8_INFO(rec, MODULE, "irqId:%d invalid !\n", id);
    /* An unknown id is logged and handed back unchanged, so the caller gets no error code. Passing
       an id that is already a chip id, such as 52, therefore works but leaves a log line. */
    return id;
}

uint32_t jx8_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t core)
{
    /* Valid cores are 0 to 15, giving interrupts 52 to 67. Because core is unsigned, a negative
       number passed by a caller arrives as a huge value and is refused by this same test. */
    if (core >= sizeof(gpu_irq_index) / sizeof(gpu_irq_index[0])) {
        /* An id the interrupt core refuses. */
        JX8_ERR(rec, MODULE, "gpu core index = %u invalid\n", core);
        return JX8_IRQ_COUNT;
    }
    JX8_INFO(rec, MODULE, "gpu core index = %d, hal_irq=%d\n", (int)core, (int)gpu_irq_index[core]);
    return gpu_irq_index[core];
}

/* Does nothing, but gives the hook slot a real function, so that a caller which does not test the
   slot can still call it. The same goes for the other empty hooks below. */
static void jx8_soc_enable_msi_mode(kt4n_hal_rec *rec) { (void)rec; }
static void jx8_soc_irq_free(kt4n_hal_rec *rec) { (void)rec; }

/* ---- small hooks ---------------------------------------------------------------- */

static void jx8_soc_hw_deinit(kt4n_hal_rec *rec) { (void)rec; }
static uint64_t jx8_soc_get_hw_size(kt4n_hal_rec *rec) { (void)rec; return 0; }
static uint64_t jx8_soc_get_fw_size(kt4n_hal_rec *rec) { (void)rec; return 0; }

/* Answers 1 for any pll without reading the hardware, so the result is not a measured clock. NE
   installs its own function in this slot. */
int jx8_soc_getpll(kt4n_hal_rec *rec, uint32_t pll)
{
    (void)rec;
    (void)pll;
    return 1;
}

uint64_t jx8_soc_get_bar2_size(kt4n_hal_rec *rec)
{
    return kt4n_vesk_pci_resource_len(rec->pdev, 2);
}

/* The hook slots take functions without a result, so these two wrappers drop what the tests
   return. */
static void quick_test_hook(kt4n_hal_rec *rec) { (void)jx8_soc_quick_test(rec); }
static void deep_test_hook(kt4n_hal_rec *rec) { (void)jx8_soc_deep_test(rec); }

uint32_t jx8_soc_pcie_dma_is_enable(kt4n_hal_rec *rec)
{
    uint32_t v;
    /* Returns the whole register, not just the enable bit 0 that jx8_soc_pcie_dma_enable sets, so
       callers should test for nonzero rather than for 1. A failed read counts as disabled. */
    return jx8_rd(rec, JX8_MOD_PCIE, PCIE_DMA_ENABLE, &v) ? 0 : v;
}

static void jx8_soc_pcie_dma_enable(kt4n_hal_rec *rec)
{
    jx8_reg_set_bits(rec, JX8_MOD_PCIE, PCIE_DMA_ENABLE, 1);
}

void jx8_soc_dma_rsrc_init(kt4n_hal_rec *rec)
{
    if (!rec)
        return;
    uint64_t channels = 9;
    rec->dma_rsrc_counts[0] = 4;
    rec->dma_rsrc_counts[1] = 4;
    /* This count is stored as a 64-bit value beginning at entry 2. Copying the bytes avoids a
       store through a wrongly typed or misaligned pointer. */
    kt4n_vesk_memcpy(&rec->dma_rsrc_counts[2], &channels, sizeof(channels));
}

/* ---- VRAM --------------------------------------------------------------------- */

struct vram_sizes {
    /* One row of VRAM zone sizes in bytes, looked up by the exact length of BAR 2. The 0x10000000
       row of the SoC table, for instance, splits a 256 MiB BAR into 20 MiB mixed, 40 MiB dpu and
       40 MiB vpu, with the rest left over. */
    uint64_t bar_len, mixed, dpu, vpu;
};

/* The lengths run 256 MiB, 512 MiB, 2, 4, 8, 28 and 56 GiB. The match is exact and does not round,
   so a 16 GiB BAR matches no row and gets the fallback sizes rather than those of 8 GiB. */
static const struct vram_sizes vram_size_table[] = {
    {.bar_len = 0x10000000ull, .mixed = 0x1400000, .dpu = 0x2800000, .vpu = 0x2800000},
    {.bar_len = 0x20000000ull, .mixed = 0x1200000, .dpu = 0x8000000, .vpu = 0x2000000},
    {.bar_len = 0x80000000ull, .mixed = 0x20000000, .dpu = 0x20000000, .vpu = 0},
    {.bar_len = 0x100000000ull, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000},
    {.bar_len = 0x200000000ull, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000},
    {.bar_len = 0x700000000ull, .mixed = 0x80000000, .dpu = 0x80000000, .vpu = 0x80000000},
    {.bar_len = 0xe00000000ull, .mixed = 0x80000000, .dpu = 0x80000000, .vpu = 0x80000000},
};

/* Sets all four sizes whether or not the BAR length is known. A return of 1 therefore means that
   fallback values are in use, not that the sizes are missing. */
int jx8_soc_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    (void)dev;
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    JX8_INFO(rec, MODULE, "vram use total size, 0x%llx", (unsigned long long)len);
    rec->chip.vram_reserved_size = 0xe00000;
    for (size_t i = 0; i < sizeof(vram_size_table) / sizeof(vram_size_table[0]); i++)
        if (vram_size_table[i].bar_len == len) {
            rec->chip.mixed_mem_size = vram_size_table[i].mixed;
            rec->chip.dpu_mem_size = vram_size_table[i].dpu;
            rec->chip.vpu_mem_size = vram_size_table[i].vpu;
            return 0;
        }
    JX8_ERR(rec, MODULE, "vram use default total size, 0x%llx", (unsigned long long)len);
    /* The fallback is 50 MiB mixed and 256 MiB each for dpu and vpu, with the 14 MiB reserve
       already set above. */
    rec->chip.mixed_mem_size = 0x3200000;
    rec->chip.dpu_mem_size = 0x10000000;
    rec->chip.vpu_mem_size = 0x10000000;
    return 1;
}

/* NE sizes by fewer BAR lengths and keeps the chip-init sizes for any
 * other. */
static const struct vram_sizes ne_vram_size_table[] = {
    {.bar_len = 0x10000000ull, .mixed = 0x2400000, .dpu = 0x2800000, .vpu = 0x2800000},
    {.bar_len = 0x20000000ull, .mixed = 0x2400000, .dpu = 0x8000000, .vpu = 0x2000000},
    {.bar_len = 0x80000000ull, .mixed = 0x20000000, .dpu = 0x20000000, .vpu = 0x20000000},
    {.bar_len = 0x100000000ull, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000},
    {.bar_len = 0x200000000ull, .mixed = 0x3200000, .dpu = 0x40000000, .vpu = 0x20000000},
};
#define NE_VRAM_RESERVED 0xe00000u
#define NE_VRAM_BAR_512M 0x20000000ull

static int jx8_ne_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    (void)dev;
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    JX8_INFO(rec, MODULE, "%s bar2 size:%lld \n", __func__, (long long)len);
    for (size_t i = 0; i < sizeof(ne_vram_size_table) / sizeof(ne_vram_size_table[0]); i++) {
        const struct vram_sizes *t = &ne_vram_size_table[i];
        if (t->bar_len != len)
            continue;
        /* The reserve is written just when a row matches, whereas the SoC version sets it up
           front. For an unlisted length, such as 28 GiB, this function returns 1 and leaves all
           four fields untouched. */
        rec->chip.vram_reserved_size = NE_VRAM_RESERVED;
        rec->chip.mixed_mem_size = t->mixed;
        rec->chip.dpu_mem_size = t->dpu;
        rec->chip.vpu_mem_size = t->vpu;
        if (len == NE_VRAM_BAR_512M)
            JX8_INFO(rec, MODULE, "%s reserve:%lld vpu:%lld dpu:%lld mixed:%lld\n", __func__,
                     (long long)rec->chip.vram_reserved_size, (long long)t->vpu, (long long)t->dpu,
                     (long long)t->mixed);
        return 0;
    }
    JX8_ERR(rec, MODULE, "vram use default total size, 0x%llx", (unsigned long long)len);
    return 1;
}

#define NE_GPU_CORE_PLL 2
#define NE_GPU_CORE_PLL_ANSWER 5

static int jx8_ne_getpll(kt4n_hal_rec *rec, uint32_t pll)
{
    /* Any other pll gets 0, and even the known one is answered from a constant; no clock register
       is read. */
    if (pll != NE_GPU_CORE_PLL)
        return 0;
    JX8_INFO(rec, MODULE, "get GPU core clock to %dM\n", NE_GPU_CORE_PLL_ANSWER);
    return NE_GPU_CORE_PLL_ANSWER;
}

static uint64_t jx8_ne_get_vram_pcie_base(kt4n_hal_rec *rec)
{
    (void)rec;
    return 0;
}

/* Reports DMA as off without touching PCIE_DMA_ENABLE. The matching enable step is likewise
   missing from jx8_ne_hw_init and skipped in jx8_soc_pm_resume. */
static uint32_t jx8_ne_pcie_dma_is_enable(kt4n_hal_rec *rec)
{
    (void)rec;
    return 0;
}

uint64_t jx8_soc_get_vram_pcie_base(kt4n_hal_rec *rec)
{
    uint32_t lo = 0, hi = 0;
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_BAR2_BASE_LO, &lo);
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_BAR2_BASE_HI, &hi);
    /* The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
       With hi = 0x12 and lo = 0x34000000 the base is 0x1234000000. Both halves start at 0, so a
       read that stores nothing contributes zero bits. */
    uint64_t base = (uint64_t)hi << 32 | lo;
    JX8_INFO(rec, MODULE, "%s_PCIE_REG_PE_SII_CFG_BAR2_ST_XX 0x%llx\n", jx8_variant_of(rec)->reg_prefix,
             (unsigned long long)base);
    return base;
}

int jx8_soc_set_resize_control(kt4n_hal_rec *rec, uint32_t control)
{
    /* One unsigned comparison checks both ends of the range 8 to 14: 7 - 8 wraps to 0xffffffff and
       15 - 8 gives 7, and both exceed 6. The hardware receives the shifted index, so 10 is written
       as 2. */
    if (control - 8 > 6) {
        JX8_ERR(rec, MODULE, "ddr_index is INVALID !!!, ddr_index:%d", (int)control);
        return 1;
    }
    uint64_t start = kt4n_vesk_pci_resource_start(rec->pdev, 0);
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 0);
    /* The BAR must reach the end of the 32-bit word, which means at least 0x2830008 bytes. This is
       tested before mapping, so the write below cannot land outside the mapped range. */
    if (len < RESIZE_CONTROL_OFFSET + 4) {
        JX8_ERR(rec, MODULE, "register bar too small for the resize control (0x%llx)\n", (unsigned long long)len);
        return 1;
    }
    /* The mapping exists for this one write and is released right after it. Any new exit between
       here and the unmap must release it too. */
    uint8_t *bar = kt4n_vesk_ioremap_nocache(start, len);
    if (!bar) {
        JX8_ERR(rec, MODULE, "register bar map failed\n");
        return 1;
    }
    kt4n_vesk_iowrite32(control - 8, bar + RESIZE_CONTROL_OFFSET);
    kt4n_vesk_iounmap(bar);
    return 0;
}

/* ---- GTT write-mask statistics ---------------------------------------------------- */

int jx8_soc_set_gtt_write_mask_statistics(kt4n_hal_rec *rec, uint32_t value)
{
    /* Zero is refused before any register is touched, so a measurement set up earlier is left
       undisturbed. */
    if (value == 0)
        return -1;
    jx8_wr(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_VALUE, value);
    /* The start register is driven 0, 1, 0. The first 0 makes the 1 a real change whatever the
       register held before, and the last leaves it ready for the next start. The value has to be
       written before this pulse. */
    jx8_wr(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_START, 0);
    jx8_wr(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_START, 1);
    jx8_wr(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_START, 0);
    return 0;
}

uint64_t jx8_soc_get_gtt_write_mask_statistics(kt4n_hal_rec *rec, char *buf, uint64_t *off)
{
    uint32_t a = 0, state = 0, b = 0;
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_VALUE, &a);
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_STATE, &state);
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_GTT_WMASK_B, &b);
    jx8_report(buf, off, "GTT write mask: a=%d, b=%d\n", (int)a, (int)b);
    /* Bit 0 of the state tells whether the counting has finished. The two numbers are printed
       either way, so they are worth using just when the line after them says done. */
    if (state & 1)
        jx8_report(buf, off, "GTT write mask: done\n");
    else
        jx8_report(buf, off, "GTT write mask: not done, please try again.\n");
    /* The result is the caller's running offset after the reports, not the length of the text
       added here. */
    return *off;
}

/* ---- hardware initialisation ---------------------------------------------------- */

static void jx8_soc_pcie_rw_data_bus_in_order_bypass(kt4n_hal_rec *rec)
{
    uint32_t old = 0, back = 0, val;
    /* Bypass writes the fixed value 5 and ignores the timeout parameter. Otherwise the timeout
       goes into the upper 16 bits with the lower half 0. Both ways replace the whole register; the
       old value is read for the log alone. */
    if (read_after_write_bypass) {
        JX8_INFO(rec, MODULE, "pcie rw in order bypass\n");
        jx8_rd(rec, JX8_MOD_PCIE, PCIE_RAW_ORDER, &old);
        JX8_INFO(rec, MODULE, "pcie rw in order config old value:0x%x\n", old);
        val = 5;
        JX8_INFO(rec, MODULE, "pcie rw in order config new value:0x%x\n", val);
        jx8_wr(rec, JX8_MOD_PCIE, PCIE_RAW_ORDER, val);
        jx8_rd(rec, JX8_MOD_PCIE, PCIE_RAW_ORDER, &back);
        if (back == val)
            JX8_INFO(rec, MODULE, "pcie rw in order config bypass success! sval:0x%x rval:0x%x\n", back, back);
        else
            JX8_ERR(rec, MODULE, "pcie rw in order config bypass error! sval:0x%x rval:0x%x\n", val, back);
        return;
    }
    JX8_INFO(rec, MODULE, "pcie rw in order config do not bypass\n");
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_RAW_ORDER, &old);
    JX8_INFO(rec, MODULE, "pcie rw in order config old value:0x%x\n", old);
    uint32_t t = read_after_write_timeout;
    /* The timeout has 16 bits of room. A value of 0x100 becomes 0x1000000, while 0x10000 would be
       shifted out of the register, so it is reported and 0 is used in its place. */
    if (t > 0xffff) {
        JX8_ERR(rec, MODULE, "pcie rw in order timeout value out of bound! val:0x%x\n", t);
        val = 0;
    } else {
        JX8_ERR(rec, MODULE, "pcie rw in order timeout val:0x%x\n", t);
        val = t << 16;
    }
    JX8_INFO(rec, MODULE, "pcie rw in order config new value:0x%x\n", val);
    jx8_wr(rec, JX8_MOD_PCIE, PCIE_RAW_ORDER, val);
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_RAW_ORDER, &back);
    if (back == val)
        JX8_INFO(rec, MODULE, "pcie rw in order do not bypass success! sval:0x%x rval:0x%x\n", val, val);
    else
        JX8_ERR(rec, MODULE, "pcie rw in order do not bypass error! sval:0x%x rval:0x%x\n", val, back);
}

/* Read, write the new value, read back: whether the register kept it. */
static int rewrite(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t value, uint32_t *back)
{
    *back = 0;
    /* Replaces the whole register, so a caller that wants to keep other bits must read them first
       and merge them into value. The access results are not looked at; comparing the value read
       back stands in for them, and *back lets the caller log what the register really holds. */
    jx8_wr(rec, module, reg, value);
    jx8_rd(rec, module, reg, back);
    return *back == value;
}

static void jx8_soc_set_rw_in_order(kt4n_hal_rec *rec)
{
    uint32_t v = 0, w, back;
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_MSTR_ID_SEGMENT, &v);
    /* Bits 6 to 12 form one field, which is cleared and then set to 31 (0x7c0 >> 6) while the bits
       around it survive. For example 0x1fff becomes 0x7ff. */
    w = (v & ~0x1fc0u) | 0x7c0u;
    if (!rewrite(rec, JX8_MOD_PCIE, PCIE_MSTR_ID_SEGMENT, w, &back))
        JX8_ERR(rec, MODULE, "mstr id segment set failed!!!(set:0x%x get:0x%x)", w, back);

    v = 0;
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_RW_ORDER, &v);
    /* Ordering is turned on here by clearing bit 1, whereas the configuration bus register further
       down needs bit 0 set. A failure in any of the three steps is logged and the next one still
       runs. */
    w = v & ~0x2u;
    JX8_INFO(rec, MODULE, "try to enable pci reading and writing in order 0x%x", w);
    if (rewrite(rec, JX8_MOD_PCIE, PCIE_RW_ORDER, w, &back))
        JX8_INFO(rec, MODULE, "pci reading and writing in order done!!!");
    else
        JX8_INFO(rec, MODULE, "pci reading and writing in order failed!!!(set:0x%x get:0x%x)", w, back);

    v = 0;
    jx8_rd(rec, JX8_MOD_SYS, SYS_CFG_BUS_ORDER, &v);
    w = v | 1;
    if (!rewrite(rec, JX8_MOD_SYS, SYS_CFG_BUS_ORDER, w, &back))
        JX8_ERR(rec, MODULE, "cfg bus reading and writing in order failed!!!(set:0x%x get:0x%x)", w, back);
}

static void jx8_soc_set_bar2_to_gddr(kt4n_hal_rec *rec)
{
    uint32_t v = 0;
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_DBMEM_SEL, &v);
    /* Sets bit 0 and keeps the rest. The log line shows the value that was written, not one read
       back. */
    jx8_wr(rec, JX8_MOD_PCIE, PCIE_DBMEM_SEL, v | 1);
    JX8_INFO(rec, MODULE, "%s_PCIE_REG_PE_DBMEM_SEL 0x%x\n", jx8_variant_of(rec)->reg_prefix, v | 1);
}

static void jx8_soc_set_write_mask_identify_plan(kt4n_hal_rec *rec)
{
    /* The plan sits in bits 0 and 1, which are both set; the other bits are carried over from the
       read. */
    uint32_t v = 0, back, shown;
    jx8_rd(rec, JX8_MOD_PCIE, PCIE_WMASK_PLAN, &v);
    if (rewrite(rec, JX8_MOD_PCIE, PCIE_WMASK_PLAN, v | 3, &back)) {
        shown = back;
    } else {
        JX8_ERR(rec, MODULE, "write mask identify plan set failed!\n readback val:0x%x\n", back);
        shown = v | 3;
    }
    JX8_INFO(rec, MODULE, "write mask identify plan set success!\n plan val:0x%x\n", shown & 3);
}

static void jx8_soc_gtt_48bit_init(kt4n_hal_rec *rec)
{
    /* Here gtt_size is the number of windows and gtt_base the span of one, as chip_constants fills
       them. Window i therefore targets i times the span: window 5 gives 0x140000000000, split into
       low 0 and high 0x1400. A window that fails its read-back is logged and the loop continues. */
    for (uint32_t i = 0; i < rec->chip.gtt_size; i++) {
        uint64_t target = (uint64_t)i * rec->chip.gtt_base;
        uint32_t lo = (uint32_t)target, hi = (uint32_t)(target >> 32), back;
        if (rewrite(rec, JX8_MOD_PCIE, PCIE_GTT_WINDOW_LO(i), lo, &back))
            JX8_INFO(rec, MODULE, "gtt 48bit target offset address low set:0x%x index:%d", back, (int)i);
        else
            JX8_ERR(rec, MODULE, "gtt 48bit target offset address low set error: needed:0x%x set:0x%x index:%d", lo,
                    back, (int)i);
        if (rewrite(rec, JX8_MOD_PCIE, PCIE_GTT_WINDOW_HI(i), hi, &back))
            JX8_INFO(rec, MODULE, "gtt 48bit target offset address high set:0x%x index:%d", back, (int)i);
        else
            JX8_ERR(rec, MODULE, "gtt 48bit target offset address high set error: needed:0x%x set:0x%x index:%d", hi,
                    back, (int)i);
    }
}

static void jx8_soc_gtt_init(kt4n_hal_rec *rec)
{
    JX8_INFO(rec, MODULE, "%s\n", "GTT 48BIT(32 windows) mode init");
    jx8_soc_gtt_48bit_init(rec);
}

static void jx8_soc_vpu_set_hash_ctrl(kt4n_hal_rec *rec)
{
    uint32_t v = 0;
    jx8_rd(rec, JX8_MOD_SYS, SYS_VPU_HASH_CTRL, &v);
    /* Sets the six bits 16 to 21 and keeps the others. The read that follows feeds the log line
       and is not compared with what was written. */
    jx8_wr(rec, JX8_MOD_SYS, SYS_VPU_HASH_CTRL, v | 0x3f0000u);
    v = 0;
    jx8_rd(rec, JX8_MOD_SYS, SYS_VPU_HASH_CTRL, &v);
    JX8_INFO(rec, MODULE, "VPU set_hash_ctrl val = 0x%x\n", v);
}

/* Encoders and decoders in pairs: venc0, vdec0, venc1, vdec1, venc2, vdec2. */
static const uint32_t vpu_ppu_id_table[6] = {9, 4, 10, 5, 11, 6};

static int jx8_soc_vpu_power_on(kt4n_hal_rec *rec)
{
    int ok = 0;
    for (int i = 0; i < 6; i++) {
        /* The power-on call answers nonzero for success. A domain that fails is logged and the
           loop still tries the rest, so one dead unit does not keep the others off. */
        ok = jx8_soc_ppu_module_power_on(rec, vpu_ppu_id_table[i]);
        if (!ok)
            JX8_ERR(rec, MODULE, "vpu_id  = %d power on failed!\n", i);
    }
    return ok;
}

static void jx8_soc_sr_hw_init(kt4n_hal_rec *rec)
{
    /* A failure here is logged and goes no further, so the hardware initialisation carries on
       without this domain. */
    if (!jx8_soc_ppu_module_power_on(rec, SR_DOMAIN))
        JX8_ERR(rec, MODULE, "aisr power on failed!\n");
}

static void jx8_soc_dma_hw_init(kt4n_hal_rec *rec)
{
    JX8_DBG(rec, MODULE, "dma init entry");
    jx8_soc_pcie_dma_enable(rec);
}

static void jx8_soc_interleave_mode_fix(kt4n_hal_rec *rec)
{
    uint32_t v = 0, w, back = 0;
    /* NE replaces the whole low half of both registers. */
    bool ne = jx8_variant_of(rec)->ne;
    if (jx8_rd(rec, JX8_MOD_SYS, SYS_NOC_INTERLEAVE, &v)) {
        JX8_ERR(rec, MODULE, "noc interleave configure read failed!\n");
        /* After a failed read the register is rebuilt from 0, so the bits that would normally be
           carried over are written as zeros. */
        v = 0;
    }
    /* With an old value of 0x12345678 and gpu_mode 1, the SoC writes 0x1234567b (bits 0 and 1
       replaced, bit 1 forced on) and NE writes 0x12340001. gpu_mode is not masked, so a value
       wider than the replaced field would spill into the bits that are kept. */
    w = ne ? (v & 0xffff0000u) | gpu_mode : (v & ~3u) | gpu_mode | 2;
    if (jx8_wr(rec, JX8_MOD_SYS, SYS_NOC_INTERLEAVE, w))
        JX8_ERR(rec, MODULE, "noc interleave configure write failed!\n");
    if (jx8_rd(rec, JX8_MOD_SYS, SYS_NOC_INTERLEAVE, &back))
        JX8_ERR(rec, MODULE, "noc interleave configure read failed!\n");
    else if (back != w)
        JX8_ERR(rec, MODULE, "noc interleave configure check val failed!\n");

    v = 0;
    if (jx8_rd(rec, JX8_MOD_SYS, SYS_NOC_HASH, &v))
        JX8_ERR(rec, MODULE, "noc interleave configure read failed!\n");
    /* The version starts at bit 9, the type at bit 7 and the address switch at bit 3: version 1,
       type 2 and switch 1 give 0x308. Nothing is masked, so a type above 3 would run into the
       version. */
    w = (hash_version << 9) | (hash_type << 7) | (div_addr_en << 3);
    /* The SoC rebuilds bits 0 to 9 and adds 0x11, turning the 0x308 above into 0x319, with higher
       bits kept. NE rebuilds the low 16 bits and adds nothing. */
    w |= ne ? v & 0xffff0000u : (v & ~0x3ffu) | 0x11;
    if (jx8_wr(rec, JX8_MOD_SYS, SYS_NOC_HASH, w))
        JX8_ERR(rec, MODULE, "interleave configure write failed!\n");
    if (jx8_rd(rec, JX8_MOD_SYS, SYS_NOC_HASH, &back))
        JX8_ERR(rec, MODULE, "interleave configure read failed!\n");
    else if (back != w)
        JX8_ERR(rec, MODULE, "interleave configure check val failed!\n");
    JX8_INFO(rec, MODULE, "interleave configure finished!\n");
}

/* Also serves PAL, through fill_hooks. The steps log their own failures and the function returns 0
   regardless, so the log is the place to find out which block did not come up. */
int jx8_soc_hw_init(kt4n_hal_rec *rec)
{
    if (vesklink_enable)
        jx8_soc_vesklink_dual_chip_init(rec);
    JX8_DBG(rec, MODULE, "hw init entry, sys register verison=0x%x", SYS_REG_VERSION);
    jx8_soc_pcie_rw_data_bus_in_order_bypass(rec);
    jx8_soc_set_rw_in_order(rec);
    jx8_soc_set_bar2_to_gddr(rec);
    hal_gpu_init(rec);
    /* The BAR length is used for the log line alone; the zone sizes come from the
       init_vram_total_size hook. */
    uint64_t bar2 = kt4n_vesk_pci_resource_len(rec->pdev, 2);
    JX8_INFO(rec, MODULE, "ddr bar size is %lldM(0x%llx)\n", (long long)(bar2 >> 20), (unsigned long long)bar2);
    jx8_soc_set_write_mask_identify_plan(rec);
    jx8_soc_gtt_init(rec);
    jx8_soc_vpu_set_hash_ctrl(rec);
    jx8_soc_vpu_power_on(rec);
    jx8_soc_sr_hw_init(rec);
    jx8_reg_set_bits(rec, JX8_MOD_PCIE, PCIE_MISC, 0x1);
    jx8_reg_set_bits(rec, JX8_MOD_TOP, 0, 0x80);
    jx8_reg_set_bits(rec, JX8_MOD_SYS, SYS_DMA_CTRL0, 0x100);
    jx8_reg_set_bits(rec, JX8_MOD_SYS, SYS_DMA_CTRL1, 0x100);
    jx8_soc_dma_hw_init(rec);
    /* The AXI latency counters are set up just in monitor mode; in any other mode this step leaves
       them as they are. */
    if (monitor_mode)
        jx8_soc_soc_axi_latency_init(rec);
    jx8_soc_interleave_mode_fix(rec);
    jx8_soc_raw_sync_init(rec, 0);
    JX8_INFO(rec, MODULE, "hw init exit[%d]", 0);
    return 0;
}

/* NE has no link, no PCIe ordering set-up and no GTT windows to program;
 * its DMA step sets the two DMA control bits itself. */
#define NE_DISPLAY_NOC_VALUE 0x4020u

static void jx8_ne_gtt_init(kt4n_hal_rec *rec) { JX8_INFO(rec, MODULE, "%s\n", "GTT 48(32 windows) mode init"); }

static void jx8_ne_dma_hw_init(kt4n_hal_rec *rec)
{
    JX8_DBG(rec, MODULE, "dma init enter");
    jx8_reg_set_bits(rec, JX8_MOD_SYS, SYS_DMA_CTRL0, 0x100);
    jx8_reg_set_bits(rec, JX8_MOD_SYS, SYS_DMA_CTRL1, 0x100);
    JX8_DBG(rec, MODULE, "dma init exit");
}

static int jx8_ne_hw_init(kt4n_hal_rec *rec)
{
    JX8_DBG(rec, MODULE, "hw init entry, sys register verison=0x%x", SYS_REG_VERSION);
    hal_gpu_init(rec);
    JX8_INFO(rec, MODULE, "gpu init");
    (void)kt4n_vesk_pci_resource_len(rec->pdev, 2);
    JX8_INFO(rec, MODULE, "bar2 size init");
    jx8_soc_set_write_mask_identify_plan(rec);
    jx8_ne_gtt_init(rec);
    JX8_INFO(rec, MODULE, "gtt init");
    jx8_soc_vpu_set_hash_ctrl(rec);
    jx8_soc_vpu_power_on(rec);
    JX8_INFO(rec, MODULE, "vpu init");
    jx8_soc_sr_hw_init(rec);
    JX8_INFO(rec, MODULE, "sr init");
    jx8_ne_dma_hw_init(rec);
    JX8_INFO(rec, MODULE, "dma init");
    /* The interleave step below rewrites the low half of this register. */
    jx8_wr(rec, JX8_MOD_SYS, SYS_NOC_HASH, NE_DISPLAY_NOC_VALUE);
    JX8_INFO(rec, MODULE, "dpu init");
    JX8_INFO(rec, MODULE, "interrupt init");
    /* Must stay after the write of 0x4020 to SYS_NOC_HASH. This step keeps the upper half, which
       that write has made zero, and puts the hash parameters in the lower. In the opposite order
       the register would end up holding 0x4020 and the hash settings would be lost. */
    jx8_soc_interleave_mode_fix(rec);
    jx8_soc_raw_sync_init(rec, 0);
    JX8_INFO(rec, MODULE, "hw init exit[%d]", 0);
    return 0;
}

/* ---- GPU init and resume ------------------------------------------------------------ */

static void jx8_soc_reset_gpu(kt4n_hal_rec *rec)
{
    /* Power comes first, then the isolation release, then the reset, because the later steps act
       on a block that has to be powered. If the domain does not come up the function stops here
       and leaves those steps and the ASTC bit alone. */
    if (!jx8_soc_ppu_module_power_on(rec, GPU_DOMAIN)) {
        JX8_INFO(rec, MODULE, "gpu power on failed!\n");
        return;
    }
    jx8_soc_gpu_isolation_release(rec);
    jx8_soc_gpu_spu_reset(rec);
    uint32_t v = 0, back;
    jx8_rd(rec, JX8_MOD_SYS, SYS_GPU_ASTC, &v);
    if (!rewrite(rec, JX8_MOD_SYS, SYS_GPU_ASTC, v | 1, &back))
        JX8_ERR(rec, MODULE, "gpu astc enable set failed!\n");
}

void jx8_soc_gpu_init(kt4n_hal_rec *rec)
{
    jx8_soc_reset_gpu(rec);
}

/* Redoes a small part of the bring-up rather than the whole of hw_init. It hands back the result
   of jx8_soc_vpu_power_on, where nonzero stands for success. */
int jx8_soc_pm_resume(kt4n_hal_rec *rec)
{
    hal_gpu_init(rec);
    /* Gives the GPU 10 ms after its initialisation before the register access check. The delay is
       a busy wait, so it holds the CPU for that time. */
    kt4n_vesk_mdelay(10);
    hal_check_reg_accessiable(rec);
    if (!jx8_variant_of(rec)->ne)
        jx8_soc_pcie_dma_enable(rec);
    jx8_soc_vpu_set_hash_ctrl(rec);
    return jx8_soc_vpu_power_on(rec);
}

/* ---- chip init and deinit -------------------------------------------------------------- */

/* Device counts per kind, for the first chip of a board and for the second,
 * which leaves the display side to the first; NE has display outputs and
 * PMBus controllers of its own. */
static const uint8_t dev_nums_chip0[16] = {0, 0, 0, 9, 0, 7, 3, 0, 6, 5, 5, 0, 1, 0, 1, 1};
/* Nonzero at kinds 8 and 10 alone, with the same six and five devices as the first chip. */
static const uint8_t dev_nums_chip1[16] = {0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 5, 0, 0, 0, 0, 0};
/* Entries are placed by kind, so their order here is free and a kind that is not named counts as
   0. */
static const uint8_t dev_nums_ne[16] = {
    [KT4N_DEV_HDMI] = 2, [KT4N_DEV_DP] = 1,    [KT4N_DEV_VGA] = 1, [KT4N_DEV_DPU] = 7,   [5] = 7,
    [KT4N_DEV_VPU] = 6,  [KT4N_DEV_AUDIO] = 5, [KT4N_DEV_DMA] = 3, [KT4N_DEV_PMBUS] = 5, [KT4N_DEV_GPU] = 1,
    [KT4N_DEV_DRM] = 1,  [KT4N_DEV_SR] = 1,
};

/* Fills both hook tables with the SoC set, which PAL uses unchanged and NE takes as its starting
   point. A hook added here therefore reaches NE too unless fill_ne_hooks replaces it. */
static void fill_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    struct kt4n_hal_chip_hooks2 *ops2 = &rec->chip.ops2;
    ops->get_vram_pcie_base = jx8_soc_get_vram_pcie_base;
    ops->hw_init = jx8_soc_hw_init;
    ops->quick_test = quick_test_hook;
    ops->mask_interrupt = jx8_soc_mask_interrupt;
    ops->irq_handler = jx8_soc_irq_handler;
    ops->enable_msi_mode = jx8_soc_enable_msi_mode;
    ops->irq_init = jx8_soc_irq_init;
    ops->common_device_register = jx8_soc_common_device_register;
    ops->common_device_unregister = jx8_soc_common_device_unregister;
    ops->irq_free = jx8_soc_irq_free;
    ops->pm_resume = jx8_soc_pm_resume;
    ops2->hw_deinit = jx8_soc_hw_deinit;
    ops->init_vram_total_size = jx8_soc_init_vram_total_size;
    ops2->deep_test = deep_test_hook;
    ops->gpu_init = jx8_soc_gpu_init;
    ops->get_gpu_irq = jx8_soc_get_gpu_irq;
    ops->find_chip_irq = jx8_soc_find_chip_irq;
    ops->get_hw_size = jx8_soc_get_hw_size;
    ops->get_fw_size = jx8_soc_get_fw_size;
    ops->pcie_dma_is_enable = jx8_soc_pcie_dma_is_enable;
    ops->get_gtt_dev_addr = jx8_get_gtt_dev_addr;
    ops->get_cpu_paddr_by_gtt_paddr = jx8_get_cpu_paddr_by_gtt_paddr;
    ops->get_axi_bandwidth_info = jx8_soc_get_axi_bandwidth_info;
    ops->get_axi_latency_info = jx8_soc_get_axi_latency_info;
    ops->set_resize_control = jx8_soc_set_resize_control;
    ops2->set_gtt_write_mask_statistics = jx8_soc_set_gtt_write_mask_statistics;
    ops2->get_gtt_write_mask_statistics = jx8_soc_get_gtt_write_mask_statistics;
    ops->getpll = jx8_soc_getpll;
    ops2->pcie_ddr_test_attr = jx8_soc_pcie_ddr_test_attr;
}

static void ne_quick_test_hook(kt4n_hal_rec *rec) { (void)jx8_ne_quick_test(rec); }

/* The NE differences from the SoC's hooks. */
static void fill_ne_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    /* Has to run before the assignments below; called later, it would put the SoC functions back
       over the NE ones. */
    fill_hooks(rec);
    ops->get_vram_pcie_base = jx8_ne_get_vram_pcie_base;
    ops->hw_init = jx8_ne_hw_init;
    ops->quick_test = ne_quick_test_hook;
    ops->common_device_register = jx8_ne_common_device_register;
    ops->common_device_unregister = jx8_ne_common_device_unregister;
    /* NE leaves this slot empty instead of using the do-nothing function, so code calling the hook
       must test it first. */
    rec->chip.ops2.hw_deinit = NULL;
    ops->init_vram_total_size = jx8_ne_init_vram_total_size;
    ops->pcie_dma_is_enable = jx8_ne_pcie_dma_is_enable;
    ops->getpll = jx8_ne_getpll;
    /* monitor_mode is looked at once, during chip init. Turning it on later does not bring these
       two hooks back. */
    if (!monitor_mode) {
        ops->get_axi_bandwidth_info = NULL;
        ops->get_axi_latency_info = NULL;
    }
}

static void jx8_soc_priv_init(kt4n_hal_rec *rec)
{
    /* Eight zeroed bytes owned by the record and freed by jx8_soc_priv_deinit. A failed allocation
       is logged and leaves chip_priv NULL, and the chip init continues. */
    void *priv = kt4n_vesk_kzalloc_kernel(8);
    if (!priv)
        JX8_ERR(rec, MODULE, "null pointer, chip priv_init fail !!! \n");
    rec->chip_priv = priv;
}

static void jx8_soc_priv_deinit(kt4n_hal_rec *rec)
{
    /* Each pointer is tested and then cleared, so this can run twice, or on a record where one of
       the allocations failed, without freeing anything a second time. */
    if (rec->chip_priv) {
        JX8_INFO(rec, MODULE, "free chip priv data\n");
        kt4n_vesk_kfree(rec->chip_priv);
        rec->chip_priv = NULL;
    }
    if (rec->lock) {
        kt4n_vesk_spinlock_free(rec->lock);
        rec->lock = NULL;
    }
    if (rec->mutex) {
        kt4n_vesk_mutex_free(rec->mutex);
        rec->mutex = NULL;
    }
}

/* Also the undo path of chip_init_common, so it must cope with a record that has no private data
   or lacks one of its locks. The wait comes first because the steps after it release what the
   workers may be using. */
void jx8_soc_chip_deinit(kt4n_hal_rec *rec)
{
    /* PCIe DDR test workers still running use the record. */
    jx8_pcie_ddr_test_wait(jx8_variant_of(rec));
    jx8_soc_raw_deinit(rec);
    jx8_soc_priv_deinit(rec);
}

/* What every variant's init ends with: power domains, private data, raw
 * synchronisation and the device locks. */
static void chip_init_common(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip *c = &rec->chip;
    jx8_soc_ppu_init(rec);
    jx8_soc_priv_init(rec);
    jx8_soc_raw_init(rec);

    /* Both locks are allocated before either is tested. If one succeeded and the other failed,
       jx8_soc_chip_deinit releases the one that exists. */
    rec->mutex = kt4n_vesk_mutex_alloc();
    rec->lock = kt4n_vesk_spinlock_alloc();
    if (!rec->mutex || !rec->lock) {
        /* Without its locks the chip cannot run: undo everything, so that
         * every later bring-up step meets empty hooks and fails. */
        JX8_ERR(rec, MODULE, "device lock alloc failed, chip init abandoned\n");
        /* The teardown has to come before the chip structure is cleared, because it still works
           from the record. */
        jx8_soc_chip_deinit(rec);
        kt4n_vesk_memset(c, 0, sizeof(*c));
        return;
    }
    c->support_dmar = 0;
    c->smmu_support = 1;
    /* Set here rather than in fill_hooks, so it is installed for every variant, and just when the
       locks exist. */
    c->ops.dma_rsrc_init = jx8_soc_dma_rsrc_init;
}

/* The constants every variant shares. */
static void chip_constants(struct kt4n_hal_chip *c)
{
    /* The sizing, BAR base and resize functions use BAR numbers 0 and 2 directly instead of
       reading these fields, so a change here has to be made there as well. */
    c->reg_bar = 0;
    c->vram_bar = 2;
    c->sys_reg_offset = 0x600000;
    c->irq_count = JX8_IRQ_COUNT;
    c->has_inv_mem = 0;
    c->has_gtt_mem = 1;
    c->has_limited_gtt_mem = 0;
    /* Despite the field names, gtt_size is a count of windows and gtt_base the span of one window.
       jx8_soc_gtt_48bit_init relies on exactly that meaning. */
    c->gtt_size = JX8_GTT_WINDOWS;
    c->gtt_base = JX8_GTT_WINDOW_SPAN;
    c->gtt_dev_base = JX8_GTT_DEV_BASE;
    c->chip_name = "jx8";
}

/* The SoC and PAL init; the variant comes from the record's chip type. */
void jx8_soc_chip_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip *c = &rec->chip;
    chip_constants(c);
    uint32_t link_chip = jx8_soc_get_vesklink_chip_id_by_dev(rec);
    /* The copy length comes from the destination, so dev_nums must not grow beyond the 16 bytes of
       these tables. */
    kt4n_vesk_memcpy(c->dev_nums, link_chip ? dev_nums_chip1 : dev_nums_chip0, sizeof(c->dev_nums));
    /* The second chip's VRAM starts at 576 GiB in device space and the first one's at 64 GiB,
       which sets them 512 GiB apart. */
    c->vram_dev_base = link_chip ? 0x9000000000ull : 0x1000000000ull;
    c->gtt_need_falling_back = 1;
    fill_hooks(rec);
    /* Starting sizes of 20, 160 and 512 MiB. jx8_soc_init_vram_total_size replaces all three once
       it runs, even for an unknown BAR length. */
    c->mixed_mem_size = 0x1400000;
    c->dpu_mem_size = 0xa000000;
    c->vpu_mem_size = 0x20000000;
    JX8_INFO(rec, MODULE, "gtt base=0x%llx", (unsigned long long)JX8_GTT_DEV_BASE);
    /* Comes last because, when a lock cannot be allocated, it clears the whole chip structure. Any
       field or hook set after this call would survive that and make a dead chip look partly
       usable. */
    chip_init_common(rec);
}

void jx8_pal_chip_init(kt4n_hal_rec *rec) { jx8_soc_chip_init(rec); }

void jx8_pal_chip_deinit(kt4n_hal_rec *rec) { jx8_soc_chip_deinit(rec); }

#define NE_ZONE_DEFAULT 0x6400000u /* 100 MiB each until the VRAM sizing */

void jx8_ne_chip_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip *c = &rec->chip;
    JX8_INFO(rec, MODULE, "%s\n", __func__);
    chip_constants(c);
    kt4n_vesk_memcpy(c->dev_nums, dev_nums_ne, sizeof(c->dev_nums));
    c->vram_dev_base = 0x1000000000ull;
    fill_ne_hooks(rec);
    /* These stay in force after the sizing step when the BAR length has no row in
       ne_vram_size_table, so they must be workable sizes and not mere placeholders. */
    c->mixed_mem_size = NE_ZONE_DEFAULT;
    c->dpu_mem_size = NE_ZONE_DEFAULT;
    c->vpu_mem_size = NE_ZONE_DEFAULT;
    chip_init_common(rec);
}

void jx8_ne_chip_deinit(kt4n_hal_rec *rec) { jx8_soc_chip_deinit(rec); }
