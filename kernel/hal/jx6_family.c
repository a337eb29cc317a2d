/* The jx6 (chip type 1) and jx6q (chip type 7) SoC back-ends: the chips'
 * data records, chip init and teardown, hardware and GPU start, resume,
 * VRAM sizing and reserved windows, the jx6q host-memory GTT window and
 * address conversions, the DDR tests and the display-clock selectors. */
#include "jx6_family.h"
#include "kt4n_hal_jx8.h"

/* ---- the chips' data ---------------------------------------------------------------- */

/* clang-format off */
static const struct jx6_pll jx6q_plls[] = {
    {.name = "CPU", .ref_mhz = 50, .reg = 2, .fbdiv = 24, .prediv = 1, .postdiv = 1, .default_mhz = 600, .lock_bit = 31},
    {.name = "VPU", .ref_mhz = 50, .reg = 3, .fbdiv = 52, .prediv = 1, .postdiv = 2, .default_mhz = 650, .lock_bit = 30},
    {.name = "GPU", .ref_mhz = 50, .reg = 4, .fbdiv = 40, .prediv = 1, .postdiv = 1, .default_mhz = 1000, .lock_bit = 29},
    {.name = "GPU_ECO", .ref_mhz = 50, .reg = 84, .fbdiv = 40, .prediv = 1, .postdiv = 1, .layout = JX6_PLL_ECO,
     .default_mhz = 1000, .lock_bit = 22},
    {.name = "DATABUS", .ref_mhz = 50, .reg = 5, .fbdiv = 36, .prediv = 1, .postdiv = 1, .default_mhz = 400, .lock_bit = 27},
    {.name = "APU", .ref_mhz = 50, .reg = 9, .fbdiv = 48, .prediv = 1, .postdiv = 2, .default_mhz = 600, .lock_bit = 0},
};

/* Rows are reached by index through pll_of_id, gpu_pll and dbus_pll in the chip record, so their
   order is part of the data. There is no GPU_ECO row here, which puts DATABUS at index 3 and APU
   at index 4, one lower than in jx6q_plls. */
static const struct jx6_pll jx6_plls[] = {
    {.name = "CPU", .ref_mhz = 50, .reg = 3, .fbdiv = 24, .prediv = 1, .postdiv = 1, .default_mhz = 600, .lock_bit = 31},
    {.name = "VPU", .ref_mhz = 50, .reg = 4, .fbdiv = 52, .prediv = 1, .postdiv = 2, .default_mhz = 650, .lock_bit = 30},
    {.name = "GPU", .ref_mhz = 50, .reg = 5, .fbdiv = 40, .prediv = 1, .postdiv = 1, .default_mhz = 1000, .lock_bit = 29},
    {.name = "DATABUS", .ref_mhz = 50, .reg = 6, .fbdiv = 36, .prediv = 1, .postdiv = 1, .default_mhz = 900, .lock_bit = 27},
    {.name = "APU", .ref_mhz = 50, .reg = 10, .fbdiv = 48, .prediv = 1, .postdiv = 2, .default_mhz = 600, .lock_bit = 0},
};

/* Descriptors whose status clear mask is their bit mask (jx6q), or 0 (jx6). */
#define IRQ(id, g, reg, bits) {id, g, reg, bits, bits}
#define IRQ0(id, g, reg, bits) {id, g, reg, bits, 0}
/* Columns are id, group, register, status bits and clear mask. The register repeats entry 8 +
   group of status_regs: group 6 gives entry 14, register 31. Ids have gaps (2 to 7, 24 to 27 and
   30 have no row), so irq_count is 34, one past the highest id, while the table holds 23 rows. Id
   33 is spelled out because its clear bit differs from its status bit. */
static const struct jx6_irq_row jx6q_irqs[] = {
    IRQ(0, 2, 27, 0x1), IRQ(1, 2, 27, 0x10),
    IRQ(8, 1, 26, 0x1), IRQ(9, 1, 26, 0x100), IRQ(10, 1, 26, 0x10000), IRQ(11, 1, 26, 0x1000000),
    IRQ(12, 2, 27, 0x10000), IRQ(13, 2, 27, 0x20000), IRQ(14, 2, 27, 0x40000), IRQ(15, 2, 27, 0x80000),
    IRQ(16, 0, 25, 0x10000), IRQ(17, 0, 25, 0x4000), IRQ(18, 0, 25, 0x8000), IRQ(19, 0, 25, 0x400),
    IRQ(20, 3, 28, 0xffff), IRQ(21, 0, 25, 0x40000), IRQ(22, 2, 27, 0x100000), IRQ(23, 2, 27, 0x800000),
    IRQ(28, 2, 27, 0x100), IRQ(29, 2, 27, 0x1000), IRQ(31, 0, 25, 0x80000), IRQ(32, 6, 31, 0xffff),
    {33, 7, 27, 0x40000000, 0x80000000}, /* over-heat */
};
/* Ids 0 to 23 each have a row, so here the row count and irq_count agree at 24. Groups 0 to 3
   stand for registers 146 to 149, the same range that mask_first and mask_count describe. */
static const struct jx6_irq_row jx6_irqs[] = {
    IRQ0(0, 2, 148, 0x1), IRQ0(1, 2, 148, 0x2), IRQ0(2, 2, 148, 0x10), IRQ0(3, 2, 148, 0x20),
    IRQ0(4, 2, 148, 0x100), IRQ0(5, 2, 148, 0x200), IRQ0(6, 2, 148, 0x1000), IRQ0(7, 2, 148, 0x2000),
    IRQ0(8, 1, 147, 0x1), IRQ0(9, 1, 147, 0x100), IRQ0(10, 1, 147, 0x10000), IRQ0(11, 1, 147, 0x1000000),
    IRQ0(12, 2, 148, 0x10000), IRQ0(13, 2, 148, 0x20000), IRQ0(14, 2, 148, 0x40000), IRQ0(15, 2, 148, 0x80000),
    IRQ0(16, 0, 146, 0x10000), IRQ0(17, 0, 146, 0x4000), IRQ0(18, 0, 146, 0x8000), IRQ0(19, 0, 146, 0x400),
    IRQ0(20, 3, 149, 0xffff), IRQ0(21, 0, 146, 0x40000), IRQ0(22, 2, 148, 0x100000), IRQ0(23, 2, 148, 0x800000),
};
/* clang-format on */

#define NONE JX6_NO_PLL
/* pll_of_id turns a PLL id into an index of jx6q_plls: ids 3 and 8 both reach DATABUS at index 4,
   ids 4 and 5 both reach APU at index 5. Ids without a PLL need NONE, since a plain 0 would mean
   the CPU PLL. The mask registers run from 25 for 7 words, up to 31. */
const struct jx6_chip_data jx6_chip_data_jx6q = {
    .module = JX6Q_SOC_MODULE,
    .chip_name = "jx6q",
    .plls = jx6q_plls,
    .pll_count = 6,
    .pll_of_id = {0, 1, 2, 4, 5, 5, NONE, NONE, 4, NONE, NONE},
    .gpu_pll = 2,
    .gpu_eco_pll = 3,
    .dbus_pll = 4,
    .sys_pll_lock = 1,
    .sys_gpu_clk_sel = 85,
    .sys_cbus_div = 7,
    .sys_audio = {6, 7},
    .sys_gpu_ctrl = 45,
    .sys_gpu_mode = 180,
    .sys_vram_pcie = {117, 118},
    .sys_disp_sel = {163, 164},
    .irqs = jx6q_irqs,
    .irq_rows = sizeof(jx6q_irqs) / sizeof(jx6q_irqs[0]),
    .irq_count = 34,
    .status_regs = {14, 15, 16, 17, 18, 19, 20, 34, 25, 26, 27, 28, 29, 30, 31, 27},
    .mask_first = 25,
    .mask_count = 7,
    .msi_ctrl = 182,
    .msi_clear = {183, 203},
    .apu_mem_size = 0x80000000ull,
    .gtt_base = 0x4000000000ull,
    .has_gtt_mem = 0,
    .is_sharing_gpu_heap = 1,
    .support_dmar = 1,
    .pcie_fixup_pre = 1,
    .gpu_feature0 = 0x8810,
    .dma_rsrc = {8, 8, 16, 16},
    .dev_nums = {[KT4N_DEV_HDMI] = 1,
                 [KT4N_DEV_DP] = 1,
                 [KT4N_DEV_VGA] = 1,
                 [KT4N_DEV_DPU] = 2,
                 [5] = 2,
                 [KT4N_DEV_VPU] = 6,
                 [KT4N_DEV_AUDIO] = 1,
                 [KT4N_DEV_DMA] = 3,
                 [KT4N_DEV_PMBUS] = 3,
                 [KT4N_DEV_GPU] = 4,
                 [KT4N_DEV_APU] = 1,
                 [KT4N_DEV_SR] = 1},
};

/* This chip has neither an ECO GPU PLL nor a GPU clock select or cbus divider register, hence the
   NONE and JX6_NO_REG marks. Members left out, such as support_dmar and pcie_fixup_pre, are zero
   by C initialisation, and set_constants copies those zeros as settings. The zeros inside
   status_regs are unused positions that keep groups 0 to 3 at entries 8 to 11. */
const struct jx6_chip_data jx6_chip_data_jx6 = {
    .module = JX6_SOC_MODULE,
    .chip_name = "jx6",
    .plls = jx6_plls,
    .pll_count = 5,
    .pll_of_id = {0, 1, 2, 3, 4, 4, NONE, NONE, NONE, NONE, NONE},
    .gpu_pll = 2,
    .gpu_eco_pll = NONE,
    .dbus_pll = 3,
    .sys_pll_lock = 2,
    .sys_gpu_clk_sel = JX6_NO_REG,
    .sys_cbus_div = JX6_NO_REG,
    .sys_audio = {7, 8},
    .sys_gpu_ctrl = 28,
    .sys_gpu_mode = 113,
    .sys_vram_pcie = {59, 60},
    .sys_disp_sel = {96, 97},
    .irqs = jx6_irqs,
    .irq_rows = sizeof(jx6_irqs) / sizeof(jx6_irqs[0]),
    .irq_count = 24,
    .status_regs = {135, 136, 137, 138, 0, 0, 0, 0, 146, 147, 148, 149},
    .mask_first = 146,
    .mask_count = 4,
    .msi_ctrl = 203,
    .msi_clear = {204, 117},
    .apu_mem_size = 0x20000000ull,
    .gtt_base = 0x800000000ull,
    .has_gtt_mem = 1,
    .gpu_feature0 = 0x8800,
    .dma_rsrc = {8, 8, 16, 0},
    .dev_nums = {[KT4N_DEV_HDMI] = 1,
                 [KT4N_DEV_DP] = 1,
                 [KT4N_DEV_DPU] = 8,
                 [4] = 2,
                 [5] = 6,
                 [KT4N_DEV_VPU] = 4,
                 [KT4N_DEV_AUDIO] = 1,
                 [KT4N_DEV_DMA] = 2,
                 [KT4N_DEV_PMBUS] = 3,
                 [KT4N_DEV_GPU] = 4,
                 [KT4N_DEV_APU] = 2},
};
#undef NONE

/* Any chip type other than KT4N_CHIP_JX6 gets the jx6q record, so the result is not null and
   callers don't test it. Another chip sharing these functions would need its own branch here. */
const struct jx6_chip_data *jx6_data(const kt4n_hal_rec *rec)
{
    return rec->chip_type == KT4N_CHIP_JX6 ? &jx6_chip_data_jx6 : &jx6_chip_data_jx6q;
}

/* Clearing comes before setting, so a bit present in both masks ends up set; with clear 0xf and
   set 1 the low four bits become 0001. The read and the write are two separate accesses with no
   lock taken here, so callers that share a register must keep others out themselves. */
void jx6_rmw(kt4n_hal_rec *rec, uint32_t module, uint32_t reg, uint32_t clear, uint32_t set)
{
    uint32_t v = 0;
    jx6_rd(rec, module, reg, &v);
    jx6_wr(rec, module, reg, (v & ~clear) | set);
}

/* GPU mode words by multi-core mode 1..4. */
static const uint32_t gpu_mode_words[4] = {0x24900000, 0x49210489, 0x2db00249, 0x92400249};

/* Fixed register indexes of the hardware start. */
#define JX6Q_SYS_HW_INIT0 146
#define JX6Q_SYS_HW_READ0 148
#define JX6Q_SYS_HW_READ1 149
#define JX6Q_SYS_MSI_CTRL 182
#define JX6Q_SYS_HW_ONES 167
#define JX6Q_SYS_HW_BIT8 76
/* These three indexes repeat values of the jx6q data: the reg of the GPU and GPU_ECO rows and
   sys_gpu_clk_sel. A change to one place has to be made in the other too. */
#define JX6Q_SYS_GPU_PLL 4
#define JX6Q_SYS_GPU_ECO_PLL 84
#define JX6Q_SYS_GPU_CLK_SEL 85
#define JX6Q_DMA2_CTRL 48
#define JX6Q_BMC_PCIE_STAT 35
#define JX6Q_BMC_DDR_STAT 37
#define JX6Q_BMC_DBG6 55
#define JX6_SYS_HW_INIT0 88
#define JX6_SYS_HW_ZERO0 90
#define JX6_SYS_HW_ZERO1 91
/* First of three consecutive registers, 98 to 100, that jx6_soc_hw_init writes. */
#define JX6_SYS_HW_TAIL0 98
#define HOST_WINDOW 0x4000000000ull /* 256 GiB of host memory the GTT reaches */

/* ---- GPU ---------------------------------------------------------------------------- */

void jx6q_set_gpu_mode(kt4n_hal_rec *rec, uint32_t word) { (void)jx8_set_gpu_mode(rec, word); }

void jx6_set_gpu_mode(kt4n_hal_rec *rec, uint32_t word)
{
    /* The register index comes from the chip record, 180 on jx6q and 113 on jx6. The word is then
       read back and the value dropped; on PCIe a read makes earlier posted writes reach the device
       first. */
    jx6_wr(rec, KT4N_HAL_MOD_SYS, jx6_data(rec)->sys_gpu_mode, word);
    (void)jx6_sys(rec, jx6_data(rec)->sys_gpu_mode);
}

void jx6_soc_gpu_init(kt4n_hal_rec *rec)
{
    /* Serves both chips. Modes 1 to 4 pick the word at mode - 1, so mode 2 writes 0x49210489. Any
       other mode is logged and leaves the mode register as it was, but the control bits below are
       still set. */
    const struct jx6_chip_data *d = jx6_data(rec);
    if (gpu_mc_mode >= 1 && gpu_mc_mode <= 4)
        jx6_set_gpu_mode(rec, gpu_mode_words[gpu_mc_mode - 1]);
    else
        JX6_ERR(rec, "gpu_mc_mode %d is invalid!", (int)gpu_mc_mode);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, d->sys_gpu_ctrl, 0, 0xf0fe);
    (void)jx6_sys(rec, d->sys_gpu_ctrl);
}

/* ---- host-memory window (jx6q) --------------------------------------------------------- */

void jx6q_soc_host_mem_window(kt4n_hal_rec *rec)
{
    struct vesk_device *dev = rec->dev;
    /* With an IOMMU the device works on translated addresses, so the physical place of host memory
       doesn't matter: the window starts at 0 and has no limit. */
    if (kt4n_vesk_get_iommu_enable()) {
        rec->host_mem_base = 0;
        rec->host_mem_size = ~0ull;
        return;
    }
    /* A device without a home node reports -1. The walk below then looks at node 0, and the size
       is opened up at the end. */
    int node = kt4n_vesk_dev_to_node(dev);
    /* The node walk needs the kernel's memory-block table, which the kernel
     * does not export: without it the window stays as it was. */
    if (!kt4n_vesk_kallsyms_lookup_name("memblock")) {
        JX6_ERR(rec, "memblock symbol is not available, host memory window left unchanged\n");
        return;
    }
    uint64_t lo = ~0ull, hi = 0, start = 0, end = 0;
    bool any = false;
    /* The iterator starts from index -1 and sets it negative again once no range is left. Ranges
       come as page frame numbers with an exclusive end, and the loop keeps the lowest start and
       the highest end, so holes between ranges count as part of the span. */
    for (int idx = -1;;) {
        kt4n_vesk_get_next_mem_pfn_range(&idx, node < 0 ? 0 : node, &start, &end);
        if (idx < 0)
            break;
        any = true;
        lo = kt4n_vesk_min(lo, start);
        hi = kt4n_vesk_max(hi, end);
    }
    if (!any)
        return;
    /* From page frames to bytes: with 4 KiB pages the shift is 12, and frame 0x100000 becomes
       address 0x100000000. */
    lo <<= kt4n_vesk_page_shift();
    hi <<= kt4n_vesk_page_shift();
    if (!lo && !hi)
        return;
    /* A span over 256 GiB keeps its top part: memory from 100 to 500 GiB gives base 244 GiB, and
       what lies below that is outside the window. If the memory ends at or below 256 GiB the base
       is 0, as for 4 to 128 GiB. Otherwise the base is the lowest address, as for 128 to 384 GiB. */
    if (hi - lo > HOST_WINDOW)
        rec->host_mem_base = hi - HOST_WINDOW;
    else
        rec->host_mem_base = hi <= HOST_WINDOW ? 0 : lo;
    rec->host_mem_size = HOST_WINDOW;
    /* Without a home node the base found on node 0 stays, but the size limit is lifted, since the
       device's memory may come from other nodes. */
    if (node == -1)
        rec->host_mem_size = ~0ull;
}

/* ---- hardware start and resume ---------------------------------------------------------- */

int jx6q_soc_hw_init(kt4n_hal_rec *rec)
{
    /* Order matters in this function: the PLLs are set first, then the GPU is initialised, then
       the host window is computed, because its base is written to the TOP registers further down.
       The return value is 0 on every path; jx6q_soc_resume learns about a dead chip from its
       register check instead. */
    jx6_soc_setpll(rec, KT4N_PLL_VPU, 650);
    /* The count is tested as a signed number, so a negative setting skips the APU clock just as 0
       does. */
    if ((int32_t)apu_nums > 0)
        jx6_soc_setpll(rec, KT4N_PLL_DPU, 600); /* id 5 is served by the APU PLL */
    jx6q_soc_gpupll_init(rec);
    /* The GPU PLL's reset bit and bit 0 of the ECO PLL are cleared and bit 2 of the clock select
       is set before set_pll_gpu asks for the starting frequency, so that the request meets PLLs
       already prepared. */
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_GPU_PLL, JX6_PLL_RESET, 0);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_GPU_ECO_PLL, 1u << 0, 0);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_GPU_CLK_SEL, 0, 1u << 2);
    set_pll_gpu(rec->dev, rec->gpu_init_freq);
    jx6_soc_setpll(rec, KT4N_PLL_DBUS, 400);
    hal_gpu_init(rec);
    /* Has to run before TOP registers 2 and 3 are written, as it fills rec->host_mem_base. On its
       early returns the base keeps its earlier value, and that value is what gets written. */
    jx6q_soc_host_mem_window(rec);

    (void)jx6_sys(rec, JX6Q_SYS_HW_READ0);
    (void)jx6_sys(rec, JX6Q_SYS_HW_READ1);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_HW_INIT0, 0, 1u << 0);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_MSI_CTRL, 0, 1u << 26);
    jx6_rmw(rec, KT4N_HAL_MOD_TOP, 0, 0, 1u << 24);
    jx6_wr(rec, KT4N_HAL_MOD_TOP, 1, 0);
    /* The 64-bit base is split into a low word and a high word: 244 GiB, 0x3d00000000, is written
       as 0 and 0x3d. */
    jx6_wr(rec, KT4N_HAL_MOD_TOP, 2, (uint32_t)rec->host_mem_base);
    jx6_wr(rec, KT4N_HAL_MOD_TOP, 3, (uint32_t)(rec->host_mem_base >> 32));
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_HW_BIT8, 0, 1u << 8);
    jx6_rmw(rec, KT4N_HAL_MOD_AXI_DMA_2ND, JX6Q_DMA2_CTRL, 0, 1u << 8);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_HW_ONES, 0xffffffffu);
    jx6_rmw(rec, KT4N_HAL_MOD_PCIE_CFG, 0, 0, 0xf0000);
    return 0;
}

static int jx6_soc_hw_init(kt4n_hal_rec *rec)
{
    /* Unlike jx6q, the GPU clock here is a fixed 1000 MHz and not rec->gpu_init_freq, the data bus
       runs at 900 instead of 400, and no host window is programmed. */
    jx6_soc_setpll(rec, KT4N_PLL_VPU, 650);
    if ((int32_t)apu_nums > 0)
        jx6_soc_setpll(rec, KT4N_PLL_APU, 600);
    jx6_soc_setpll(rec, KT4N_PLL_GPU, 1000);
    jx6_soc_setpll(rec, KT4N_PLL_DBUS, 900);
    hal_gpu_init(rec);
    jx6_wr_logged(rec, JX6_SYS_HW_ZERO0, 0);
    jx6_wr_logged(rec, JX6_SYS_HW_ZERO1, 0);
    (void)jx6_sys(rec, JX6_SYS_HW_ZERO0);
    (void)jx6_sys(rec, JX6_SYS_HW_ZERO1);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6_SYS_HW_INIT0, 0, 1u << 0);
    /* Registers 98 and 99 are zeroed and register 100 gets all ones. */
    jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6_SYS_HW_TAIL0, 0);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6_SYS_HW_TAIL0 + 1, 0);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6_SYS_HW_TAIL0 + 2, 0xffffffffu);
    return 0;
}

/* Waits (at most 5 s) for three ready readings in a row of the firmware's
 * DDR status. */
static void jx6q_soc_wait_mcufw_ready(kt4n_hal_rec *rec)
{
    uint32_t pcie = 0, ddr = 0, dbg = 0;
    /* These first readings are there for the log line at the end; the PCIe status is not read
       again, while the DDR status is refreshed in the loop. */
    jx6_rd(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_PCIE_STAT, &pcie);
    jx6_rd(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_DDR_STAT, &ddr);
    uint64_t start = kt4n_vesk_time_jiffies();
    uint64_t deadline = start + kt4n_vesk_msecs_to_jiffies(5000);
    const char *result = "timeout";
    int ready = 0;
    /* The helper compares jiffies in a way that survives the counter wrapping round, which a plain
       less-than would not. */
    while (kt4n_vesk_time_before(kt4n_vesk_time_jiffies(), deadline)) {
        jx6_rd(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_DDR_STAT, &ddr);
        /* Ready means bit 2 is set. All ones has that bit too, but it is also what a PCIe read
           returns when the device doesn't answer, so it counts as not ready. */
        if ((ddr & 4) && ddr != 0xffffffffu) {
            if (++ready >= 3) {
                result = "done";
                break;
            }
        } else {
            /* One bad reading starts the count again. Success therefore needs three good readings
               about 10 ms apart, at least some 20 ms after the first of them. */
            ready = 0;
        }
        kt4n_vesk_msleep(10);
    }
    /* Runs after a timeout as well as after success: the low four bits of the register become 1
       and the rest is kept. A timeout is reported in the log line alone, and the caller carries on
       with the start. */
    jx6_rmw(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_DBG6, 0xf, 1);
    jx6_rd(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_DBG6, &dbg);
    JX6_NOTICE(rec,
               "wait mcufw init ready %s. wait time: %d ms, pcie_stat: 0x%x, ddr_stat: 0x%x, dbg_reserved_6: "
               "0x%x\n",
               result, (int)kt4n_vesk_jiffies_to_msecs(kt4n_vesk_time_jiffies() - start), pcie, ddr, dbg);
}

/* The wait comes first because the status check and the hardware start that follow talk to a chip
   whose firmware should be up. With wait false these steps begin at once. The result is that of
   the register check, made 10 ms after the hardware start. The wait sleeps, so this needs a
   context that may sleep. */
int jx6q_soc_resume(kt4n_hal_rec *rec, bool wait)
{
    if (wait)
        jx6q_soc_wait_mcufw_ready(rec);
    hal_mcufw_status_check(rec);
    jx6q_soc_hw_init(rec);
    kt4n_vesk_mdelay(10);
    return hal_check_reg_accessiable(rec);
}

/* The glue resumes a jx6q only after its firmware is up. */
static int jx6q_soc_pm_resume(kt4n_hal_rec *rec) { return jx6q_soc_resume(rec, true); }

static int jx6_soc_pm_resume(kt4n_hal_rec *rec)
{
    /* No firmware wait on this chip: full hardware start, 10 ms for it to settle, then the
       register check whose result is returned. */
    jx6_soc_hw_init(rec);
    kt4n_vesk_mdelay(10);
    return hal_check_reg_accessiable(rec);
}

/* ---- VRAM --------------------------------------------------------------------------------- */

/* The zone sizes of a board whose VRAM the BAR does not show entirely. */
static void set_invisible_zones(kt4n_hal_rec *rec, uint64_t mixed)
{
    /* Replaces the zone sizes that set_constants wrote, so it has to run after it. Each visible
       zone is small and the rest moves to its invisible partner: DPU 0x8000000 + 0x38000000 is 1
       GiB, VPU and APU 0x2000000 + 0x1e000000 are 512 MiB each. Just the mixed zone differs
       between the chips. */
    struct kt4n_hal_chip *c = &rec->chip;
    c->vram_reserved_size = hal_get_modparam_vram_reserved_size();
    c->mixed_mem_size = mixed;
    c->dpu_mem_size = 0x8000000;
    c->vpu_mem_size = 0x2000000;
    c->apu_mem_size = 0x2000000;
    c->inv_dpu_mem_size = 0x38000000;
    c->inv_vpu_mem_size = 0x1e000000;
    c->inv_apu_mem_size = 0x1e000000;
}

static int jx6q_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    (void)dev;
    /* The chip reports its memory in GiB, and the shift by 30 turns that into bytes: 16 becomes
       0x400000000. Widening to 64 bits comes before the shift, as 4 GiB or more would not fit in
       32 bits. */
    rec->chip.vram_total_size = (uint64_t)(int64_t)(int32_t)jx6q_soc_get_memsize(rec) << 30;
    /* Needs vram_bar_len filled in beforehand. A BAR exactly as large as the memory shows
       everything, so the comparison is strict. */
    rec->chip.has_inv_mem = rec->chip.vram_total_size > rec->vram_bar_len;
    if (rec->chip.has_inv_mem)
        set_invisible_zones(rec, 0x2000000);
    return 0;
}

static int jx6_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    (void)dev;
    /* The size is a fixed 4 GiB and is not read from the chip. A BAR shorter than that means part
       of the memory is invisible to the CPU. */
    rec->chip.vram_total_size = 0x100000000ull;
    rec->chip.has_inv_mem = rec->vram_bar_len < 0x100000000ull;
    if (rec->chip.has_inv_mem)
        set_invisible_zones(rec, 0x1200000);
    return 0;
}

static int jx6_soc_init_reserved_vram(kt4n_hal_rec *rec)
{
    /* Both windows are offsets into the VRAM BAR: 4 MiB from 0xa00000 and 0x5000 bytes from
       0xcfe000. vram_bar is set by set_constants, so chip init must have run. */
    uint64_t start = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    void *mcu = kt4n_vesk_ioremap_cache(start + 0xa00000, 0x400000);
    rec->mcu_reserved_vram = (uint64_t)(uintptr_t)mcu;
    rec->hwinfo_vram = kt4n_vesk_ioremap_nocache(start + 0xcfe000, 0x5000);
    /* A failed mapping is logged but 0 is still returned, and one pointer may be valid while the
       other is null. Users of either window have to test it. */
    if (!mcu || !rec->hwinfo_vram)
        JX6_ERR(rec, "## Error: mcu_reserved_vram or hwinfo_vram is NULL\n");
    return 0;
}

/* Each window is tested on its own, so a half-finished init can be undone, and both pointers are
   cleared so that a repeated call unmaps nothing. */
int jx6_soc_deinit_reserved_vram(kt4n_hal_rec *rec)
{
    if (rec->mcu_reserved_vram)
        kt4n_vesk_iounmap((void *)(uintptr_t)rec->mcu_reserved_vram);
    rec->mcu_reserved_vram = 0;
    if (rec->hwinfo_vram)
        kt4n_vesk_iounmap(rec->hwinfo_vram);
    rec->hwinfo_vram = NULL;
    return 0;
}

static uint64_t jx6_soc_get_bar2_size(kt4n_hal_rec *rec)
{
    /* The start value lies outside the accepted range 0 to 5, so a read that leaves sel untouched
       ends in the error branch and not in a plausible size. */
    uint32_t sel = 88;
    jx6_rd(rec, KT4N_HAL_MOD_PCIE, 0, &sel);
    if (sel > 5) {
        JX6_ERR(rec, "index:%d ", (int)sel);
        return 0;
    }
    /* Sizes double from 256 MiB at selector 0 to 8 GiB at selector 5. */
    return 0x10000000ull << sel;
}

static uint64_t jx6_soc_get_vram_pcie_base(kt4n_hal_rec *rec)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    /* The first register holds the low half and the second the high half, which is widened before
       the shift so that its bits are not lost. */
    return jx6_sys(rec, d->sys_vram_pcie[0]) | (uint64_t)jx6_sys(rec, d->sys_vram_pcie[1]) << 32;
}

/* ---- GTT ------------------------------------------------------------------------------------- */

/* Each 32 GiB slice of host memory sits at a 128 GiB stride of the GTT
 * device space. */
#define GTT_SLICE_MASK 0x7ffffffffull
uint64_t jx6q_soc_get_gtt_dev_addr(kt4n_hal_rec *rec, uint64_t p)
{
    /* Example with an offset of 40 GiB from host_mem_base: the low 35 bits leave 8 GiB, the slice
       number is 1, and one stride adds 128 GiB. With gtt_dev_base at 96 GiB the result is 232 GiB,
       0x3a00000000. The address must not lie below host_mem_base, as the subtraction is unsigned. */
    uint64_t d = p - rec->host_mem_base;
    return rec->chip.gtt_dev_base + (d & GTT_SLICE_MASK) + ((d >> 35) << 37);
}

uint64_t jx6q_soc_get_cpu_paddr_by_gtt_paddr(kt4n_hal_rec *rec, uint64_t a)
{
    /* Undoes jx6q_soc_get_gtt_dev_addr: 232 GiB keeps 8 GiB under the mask, (232 - 96) GiB is
       slice 1, which adds 32 GiB, and the sum is 40 GiB above host_mem_base. Masking the address
       without first taking off gtt_dev_base works because 96 GiB is a multiple of 32 GiB; a new
       base must keep that property. */
    return (a & GTT_SLICE_MASK) + rec->host_mem_base + (((a - rec->chip.gtt_dev_base) >> 37) << 35);
}

static bool jx6_soc_is_gtt_mem(kt4n_hal_rec *rec, uint64_t a)
{
    /* gtt_size acts as a multiplier of gtt_base. With the 1 from set_constants, addresses below
       0x4000000000 on jx6q and below 0x800000000 on jx6 count as GTT memory. A null record gives
       false. */
    return rec && a < (uint64_t)((int64_t)(int32_t)rec->chip.gtt_size * (int64_t)rec->chip.gtt_base);
}

static bool jx6q_soc_is_left_vram(kt4n_hal_rec *rec, uint64_t a)
{
    /* Left is the lower half of VRAM: with 16 GiB the border is 0x1200000000. There is no lower
       limit, and a null record counts as left. The total is 0 until init_vram_total_size has run,
       so the answer has meaning only after that. */
    return !rec || a < rec->chip.vram_dev_base + rec->chip.vram_total_size / 2;
}

static void jx6_soc_dma_rsrc_init(kt4n_hal_rec *rec)
{
    if (!rec)
        return;
    for (int i = 0; i < 4; i++)
        rec->dma_rsrc_counts[i] = jx6_data(rec)->dma_rsrc[i];
}

/* ---- DDR tests ---------------------------------------------------------------------------------- */

#define DDR_TEST_WORD 0x55aa55aau
#define DDR_TEST_BASE 0x4000000u
#define DDR_TEST_WORDS 256u
/* The end of the last word tested, 0x8000400: 128 MiB plus 256 words of 4 bytes. */
#define DDR_TEST_END (2u * DDR_TEST_BASE + 4u * DDR_TEST_WORDS)

/* True only when the first read matches; up to ten reads, each mismatch
 * logged. */
static bool ddr_read_muti(kt4n_hal_rec *rec, uint8_t *addr, bool count_reads)
{
    /* Later reads are for diagnosis: they show in the log whether a wrong word stays wrong or
       turns right on a repeat. A word that matches on the second try still fails the test.
       count_reads changes the message and not the result. */
    for (int i = 0; i < 10; i++) {
        uint32_t v = kt4n_vesk_ioread32(addr);
        if (v == DDR_TEST_WORD)
            return i == 0;
        if (count_reads)
            JX6_ERR(rec, "ddr addr [%p], should:0x%x mismatch:0x%x, read times:%d", (void *)addr, DDR_TEST_WORD, v, i);
        else
            JX6_ERR(rec, "ddr addr [%p], should:0x%x mismatch:0x%x", (void *)addr, DDR_TEST_WORD, v);
    }
    return false;
}

/* Returns 1 when every word read back right and 0 otherwise, including when the window is too
   short or can't be mapped. It overwrites the tested VRAM words and doesn't restore them, so it
   must not run while something uses that memory. */
int jx6_ddr_quick_test(kt4n_hal_rec *rec, uint64_t len, bool count_reads)
{
    /* The test words reach past 128 MiB: a smaller window fails the test
     * instead of writing beyond the mapping. */
    if (len < DDR_TEST_END) {
        JX6_ERR(rec, "vram window 0x%llx is too small for the ddr test\n", (unsigned long long)len);
        return 0;
    }
    uint8_t *base = kt4n_vesk_ioremap_nocache(kt4n_vesk_pci_resource_start(rec->pdev, 2), len);
    if (!base) {
        JX6_ERR(rec, "ddr_base is NULL!");
        return 0;
    }
    int ok = 1;
    /* Each step tests one word at 64 MiB and one at 128 MiB, so k = 1 covers 0x4000004 and
       0x8000004. The ok flag ends both loops at the first failure, and the mapping is still
       released below. */
    for (uint32_t k = 0; k < DDR_TEST_WORDS && ok; k++)
        for (uint32_t half = 1; half <= 2 && ok; half++) {
            uint8_t *w = base + half * DDR_TEST_BASE + 4u * k;
            kt4n_vesk_iowrite32(DDR_TEST_WORD, w);
            if (!ddr_read_muti(rec, w, count_reads)) {
                JX6_ERR(rec, "ddr test failed!");
                ok = 0;
            }
        }
    kt4n_vesk_iounmap(base);
    return ok;
}

static void jx6q_soc_quick_test(kt4n_hal_rec *rec)
{
    (void)jx6_ddr_quick_test(rec, kt4n_vesk_pci_resource_len(rec->pdev, 2), true);
}

/* Takes the length from the record, where jx6q asks PCI for it, so vram_bar_len must be set by
   then. Both wrappers drop the result, leaving the log as the sign of a failure. */
static void jx6_soc_quick_test(kt4n_hal_rec *rec) { (void)jx6_ddr_quick_test(rec, rec->vram_bar_len, true); }

/* The DDR controllers' words written at chip init, and read back. */
static void jx6q_soc_ddr_debug(kt4n_hal_rec *rec)
{
    /* Byte offsets of four register pairs in BAR 0. The last pair ends at 0x2e09320, which is
       where the length check below comes from; a shorter BAR takes the same error path as a failed
       mapping. */
    static const uint32_t ctrl[4] = {0xd09318, 0xe09318, 0x2d09318, 0x2e09318};
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, 0);
    uint8_t *base = len > 0x2e09320 ? kt4n_vesk_ioremap_nocache(kt4n_vesk_pci_resource_start(rec->pdev, 0), len) : NULL;
    if (!base) {
        JX6_ERR(rec, "ddr_base is NULL!");
        return;
    }
    for (int i = 0; i < 4; i++) {
        kt4n_vesk_iowrite32(0x00aaaa00, base + ctrl[i]);
        kt4n_vesk_iowrite32(0x00aaaaaa, base + ctrl[i] + 4);
    }
    kt4n_vesk_usleep_range(10000, 10000);
    /* Walks the eight words in the order they were written: even i is the first word of a pair,
       odd i the second. For i = 5 that is 0x2d09318 + 4, expected to hold 0x00aaaaaa. A mismatch
       is logged and does not stop chip init. */
    for (int i = 0; i < 8; i++) {
        uint8_t *w = base + ctrl[i / 2] + 4 * (i % 2);
        uint32_t expected = i % 2 ? 0x00aaaaaa : 0x00aaaa00, v = kt4n_vesk_ioread32(w);
        if (v != expected)
            JX6_LOG_AS(VESK_LOG_ERR, rec->dev, JX6Q_SOC_MODULE, "jx6q_soc_ddr_read",
                       "ddr addr [%p], should:0x%x mismatch:0x%x", (void *)w, expected, v);
    }
    kt4n_vesk_iounmap(base);
}

/* ---- display clocks ----------------------------------------------------------------------------------- */

int jx6q_pdp_video_set(kt4n_hal_rec *rec, uint32_t pdp, uint32_t type, uint32_t type6_bits)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    if (pdp > 1)
        return -VESK_ENODEV;
    /* Both selector words are read, changed and written under one lock, because the two display
       units share bits in the second word and a call in between would be lost. */
    kt4n_vesk_spin_lock(rec->lock);
    uint32_t a = jx6_sys(rec, d->sys_disp_sel[0]), b = jx6_sys(rec, d->sys_disp_sel[1]);
    /* Unit 0 has its selection in bits 8 and 9 of the first word, unit 1 in the same bits of the
       second. Bits 12 and 13 of the second word are shared: type 4 and type 5 clear them for unit
       0 and set them for unit 1, so the latest call decides. A type outside 4 to 6 just empties
       the unit's own two bits. */
    if (pdp == 0) {
        a &= ~0x300u;
        if (type == 4)
            b &= ~0x1000u;
        else if (type == 5)
            a |= 0x100, b &= ~0x2000u;
        else if (type == 6)
            a |= type6_bits;
        jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_disp_sel[0], a);
    } else {
        b &= ~0x300u;
        if (type == 4)
            b |= 0x1000;
        else if (type == 5)
            b |= 0x2100;
        else if (type == 6)
            b |= type6_bits;
    }
    jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_disp_sel[1], b);
    kt4n_vesk_spin_unlock(rec->lock);
    return 0;
}

static int jx6q_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t pdp, uint32_t type)
{
    /* 0x20200 is what type 6 sets on this chip; the shared function takes it as a parameter so
       that other callers can pass different bits. */
    return jx6q_pdp_video_set(rec, pdp, type, 0x20200);
}

/* jx6: per display unit and output type, the bits each selector word
 * loses and gains; a word with neither is not written. */
struct pdp_sel {
    /* a is the first selector register, b the second. Clearing comes before setting, as in
       jx6_rmw. */
    uint32_t a_clear, a_set, b_clear, b_set;
    bool ones_after; /* then the first selector = 0x200 */
};
/* Indexed by display unit, then by type - 4. Unit 1 with type 5 clears 0xc00 and sets 0x404 in the
   first word and clears 0x2000 in the second. Units 2 and 3 touch the second word alone, and their
   type 6 rows are empty, so that choice writes nothing yet still returns 0. */
static const struct pdp_sel jx6_pdp_sel[4][3] = {
    {{0x301, 0, 0x1000, 0, false}, {0x304, 0x100, 0x2000, 0, false}, {0x1, 0, 0x1000, 0, true}},
    {{0xc00, 0x1, 0x1000, 0, false}, {0xc00, 0x404, 0x2000, 0, false}, {0, 0x2, 0x1000, 0, true}},
    {{0, 0, 0x301, 0x1000, false}, {0, 0, 0x304, 0x2100, false}, {0, 0, 0, 0, false}},
    {{0, 0, 0xc00, 0x1001, false}, {0, 0, 0xc00, 0x2404, false}, {0, 0, 0, 0, false}},
};

int jx6_soc_pdp_video_set(kt4n_hal_rec *rec, uint32_t pdp, uint32_t type)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    if (pdp > 3)
        return -VESK_ENODEV;
    kt4n_vesk_spin_lock(rec->lock);
    uint32_t a = jx6_sys(rec, d->sys_disp_sel[0]), b = jx6_sys(rec, d->sys_disp_sel[1]);
    /* Types outside 4 to 6 have no column in the table; they change nothing and return 0, unlike a
       unit above 3, which is refused. */
    if (type >= 4 && type <= 6) {
        const struct pdp_sel *s = &jx6_pdp_sel[pdp][type - 4];
        if (s->a_clear || s->a_set)
            jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_disp_sel[0], (a & ~s->a_clear) | s->a_set);
        if (s->b_clear || s->b_set)
            jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_disp_sel[1], (b & ~s->b_clear) | s->b_set);
        /* This replaces the whole first word, including what was written a moment ago, so it has
           to stay last. */
        if (s->ones_after)
            jx6_wr(rec, KT4N_HAL_MOD_SYS, d->sys_disp_sel[0], 0x200);
    }
    kt4n_vesk_spin_unlock(rec->lock);
    return 0;
}

/* jx6 display-unit resets: one word written per unit. */
static int jx6_soc_pdp_sys_reset(kt4n_hal_rec *rec, uint32_t unit)
{
    /* Units 4 to 7 go to register 33 and units 14 to 21 to register 34: unit 15 writes 0x400. The
       word is written as it is, without keeping other bits. Units outside both ranges return 0
       with no write. */
    static const uint32_t low[4] = {0x20, 0x40, 0x80, 0x2000};
    static const uint32_t high[8] = {0x200, 0x400, 0x8000, 0x10000, 0x200000, 0x400000, 0x8000000, 0x10000000};
    if (unit >= 4 && unit <= 7)
        return jx6_wr(rec, KT4N_HAL_MOD_SYS, 33, low[unit - 4]);
    if (unit >= 14 && unit <= 21)
        return jx6_wr(rec, KT4N_HAL_MOD_SYS, 34, high[unit - 14]);
    return 0;
}

/* ---- chip init and teardown ------------------------------------------------------------------------------ */

bool jx6_alloc_locks(kt4n_hal_rec *rec)
{
    /* Either both locks exist afterwards or neither does: if one allocation fails the other is
       released and both pointers are cleared, so a later jx6_free_locks finds nothing to free. */
    rec->mutex = kt4n_vesk_mutex_alloc();
    rec->lock = kt4n_vesk_spinlock_alloc();
    if (rec->mutex && rec->lock)
        return true;
    if (rec->mutex)
        kt4n_vesk_mutex_free(rec->mutex);
    if (rec->lock)
        kt4n_vesk_spinlock_free(rec->lock);
    rec->mutex = NULL;
    rec->lock = NULL;
    return false;
}

static void jx6_free_locks(kt4n_hal_rec *rec)
{
    /* Clearing the pointers afterwards makes a second call harmless. No one may still hold or wait
       for the locks at this point. */
    if (rec->mutex)
        kt4n_vesk_mutex_free(rec->mutex);
    if (rec->lock)
        kt4n_vesk_spinlock_free(rec->lock);
    rec->mutex = NULL;
    rec->lock = NULL;
}

/* The constants both SoCs write, from the chip's data record. */
static void set_constants(kt4n_hal_rec *rec, const struct jx6_chip_data *d)
{
    struct kt4n_hal_chip *c = &rec->chip;
    c->vram_reserved_size = hal_get_modparam_vram_reserved_size();
    c->mixed_mem_size = c->dpu_mem_size = c->vpu_mem_size = 0x20000000;
    c->apu_mem_size = d->apu_mem_size;
    /* Stays 0 until the init_vram_total_size hook fills it in, so sizes derived from it are not
       valid before then. */
    c->vram_total_size = 0;
    c->reg_bar = 0;
    c->vram_bar = 2;
    c->sys_reg_offset = 0x3200c00;
    c->vram_dev_base = 0x1000000000ull;
    c->irq_count = d->irq_count;
    c->has_inv_mem = 0;
    c->has_gtt_mem = d->has_gtt_mem;
    c->has_limited_gtt_mem = 0;
    c->gtt_size = 1;
    c->gtt_base = d->gtt_base;
    c->gtt_dev_base = 0x1800000000ull;
    c->is_sharing_gpu_heap = d->is_sharing_gpu_heap;
    c->chip_name = d->chip_name;
    c->support_dmar = d->support_dmar;
    c->is_low_power_chip = 0;
    c->support_idle_feature = 0;
    c->pcie_fixup_enable = 0;
    c->pcie_fixup_pre = d->pcie_fixup_pre;
    c->gtt_support = 0;
    c->smmu_support = 0;
    rec->dyn_freq_enable = 0;

    /* A null display adds its pipes to the display units and virtual
     * screens of every further GPU core. */
    uint8_t b = (uint8_t)((gpu_core_num - 1) * nulldisplay_drm_pipe_num);
    /* The table is copied first because the lines below replace some of its entries with counts
       that depend on module settings. */
    kt4n_vesk_memcpy(c->dev_nums, d->dev_nums, sizeof(c->dev_nums));
    /* Example on jx6q with two GPU cores and 4 pipes: b is 4. With a null display, extra is 8 and
       becomes both the DPU and the virtual screen count. Without one, DPU is its own 2 plus 4, and
       the virtual screens get 4. The counts are 8 bits wide, so large settings would wrap at 256. */
    uint8_t extra = gpu_nulldisplay ? (uint8_t)(b + nulldisplay_drm_pipe_num) : b;
    c->dev_nums[KT4N_DEV_DPU] = gpu_nulldisplay ? extra : (uint8_t)(d->dev_nums[KT4N_DEV_DPU] + b);
    c->dev_nums[KT4N_DEV_VKMS] = extra;
    c->dev_nums[KT4N_DEV_DRM] = (uint8_t)gpu_core_num;

    /* Seven values are listed and the last two are zero. The copy fills nine 32-bit words starting
       at gpu_feature, so it relies on the members that follow lying next to it in this order. */
    const uint32_t feature[9] = {d->gpu_feature0, 2, 4, 2, 0x40, 0x10000, 0x10000};
    kt4n_vesk_memcpy(&c->gpu_feature, feature, sizeof(feature));
}

/* Hooks every jx6-family SoC has. */
static void fill_common_hooks(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    ops->get_vram_pcie_base = jx6_soc_get_vram_pcie_base;
    ops->mask_interrupt = jx6_soc_mask_interrupt;
    ops->enable_msi_mode = jx6_soc_enable_msi_mode;
    ops->gpu_init = jx6_soc_gpu_init;
    ops->getpll = jx6_soc_getpll;
    ops->setpll = jx6_soc_setpll;
    ops->set_audio_pll = jx6_soc_set_audio_pll;
    ops->is_pll_maped = jx6_is_pll_maped;
    ops->show_pll = jx6_soc_show_pll;
    ops->set_pll_by_name = jx6_soc_set_pll_by_name;
    ops->get_opp_tbl_size = jx6_soc_get_opp_tbl_size;
    ops->get_opp_tbl = jx6_soc_get_opp_tbl;
    ops->get_gpu_freqinfo = jx6_get_gpu_freqinfo;
    ops->get_bar2_size = jx6_soc_get_bar2_size;
    ops->init_reserved_vram = jx6_soc_init_reserved_vram;
    ops->deinit_reserved_vram = jx6_soc_deinit_reserved_vram;
    ops->is_gtt_mem = jx6_soc_is_gtt_mem;
    ops->dma_rsrc_init = jx6_soc_dma_rsrc_init;
    /* Runs before fill_soc_hooks, so a hook set in both places ends up with the SoC's version. */
    jx6_fill_board_hooks(rec);
}

/* Without its locks the chip cannot run: the chip block is emptied, so that
 * every later bring-up step meets empty hooks and fails. */
static bool locks_or_abandon(kt4n_hal_rec *rec)
{
    if (jx6_alloc_locks(rec))
        return true;
    JX6_ERR(rec, "device lock alloc failed, chip init abandoned\n");
    kt4n_vesk_memset(&rec->chip, 0, sizeof(rec->chip));
    return false;
}

/* The hooks whose functions differ between the two SoCs. */
struct jx6_soc_hooks {
    int (*hw_init)(kt4n_hal_rec *rec);
    void (*quick_test)(kt4n_hal_rec *rec);
    int (*pm_resume)(kt4n_hal_rec *rec);
    void (*irq_init)(kt4n_hal_rec *rec);
    int (*irq_handler)(int irq, kt4n_hal_rec *rec);
    void (*irq_free)(kt4n_hal_rec *rec);
    uint32_t (*get_gpu_irq)(kt4n_hal_rec *rec, uint32_t core_index);
    int (*find_chip_irq)(kt4n_hal_rec *rec, int id);
    int (*pdp_video_set)(kt4n_hal_rec *rec, uint32_t a, uint32_t b);
    /* Null on jx6q, so a caller has to test the hook before using it. */
    int (*pdp_sys_reset)(kt4n_hal_rec *rec, uint32_t unit);
    int (*init_vram_total_size)(kt4n_hal_rec *rec, struct vesk_device *dev);
    /* This conversion and the next must be exact opposites, so they are replaced as a pair. */
    uint64_t (*get_gtt_dev_addr)(kt4n_hal_rec *rec, uint64_t cpu_addr);
    uint64_t (*get_cpu_paddr_by_gtt_paddr)(kt4n_hal_rec *rec, uint64_t gtt_addr);
};

static const struct jx6_soc_hooks jx6q_hooks = {
    .hw_init = jx6q_soc_hw_init,
    .quick_test = jx6q_soc_quick_test,
    .pm_resume = jx6q_soc_pm_resume,
    .irq_init = jx6q_soc_irq_init,
    .irq_handler = jx6q_soc_irq_handler,
    .irq_free = jx6q_soc_irq_free,
    .get_gpu_irq = jx6q_soc_get_gpu_irq,
    .find_chip_irq = jx6q_soc_find_chip_irq,
    .pdp_video_set = jx6q_soc_pdp_video_set,
    .pdp_sys_reset = NULL,
    .init_vram_total_size = jx6q_init_vram_total_size,
    .get_gtt_dev_addr = jx6q_soc_get_gtt_dev_addr,
    .get_cpu_paddr_by_gtt_paddr = jx6q_soc_get_cpu_paddr_by_gtt_paddr,
};

/* Address conversions come from the jx8 functions here, in place of the 32 GiB slices used by
   jx6q. */
static const struct jx6_soc_hooks jx6_hooks = {
    .hw_init = jx6_soc_hw_init,
    .quick_test = jx6_soc_quick_test,
    .pm_resume = jx6_soc_pm_resume,
    .irq_init = jx6_soc_irq_init,
    .irq_handler = jx6_soc_irq_handler,
    .irq_free = jx6_soc_irq_free,
    .get_gpu_irq = jx6_soc_get_gpu_irq,
    .find_chip_irq = jx6_soc_find_chip_irq,
    .pdp_video_set = jx6_soc_pdp_video_set,
    .pdp_sys_reset = jx6_soc_pdp_sys_reset,
    .init_vram_total_size = jx6_init_vram_total_size,
    .get_gtt_dev_addr = jx8_get_gtt_dev_addr,
    .get_cpu_paddr_by_gtt_paddr = jx8_get_cpu_paddr_by_gtt_paddr,
};

static void fill_soc_hooks(kt4n_hal_rec *rec, const struct jx6_soc_hooks *h)
{
    /* Copies every member, null ones included, so an entry missing from a SoC's table empties the
       hook. A member added to jx6_soc_hooks also needs a line here. */
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    ops->hw_init = h->hw_init;
    ops->quick_test = h->quick_test;
    ops->pm_resume = h->pm_resume;
    ops->irq_init = h->irq_init;
    ops->irq_handler = h->irq_handler;
    ops->irq_free = h->irq_free;
    ops->get_gpu_irq = h->get_gpu_irq;
    ops->find_chip_irq = h->find_chip_irq;
    ops->pdp_video_set = h->pdp_video_set;
    ops->pdp_sys_reset = h->pdp_sys_reset;
    ops->init_vram_total_size = h->init_vram_total_size;
    ops->get_gtt_dev_addr = h->get_gtt_dev_addr;
    ops->get_cpu_paddr_by_gtt_paddr = h->get_cpu_paddr_by_gtt_paddr;
}

void jx6q_soc_chip_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip_hooks *ops = &rec->chip.ops;
    set_constants(rec, &jx6_chip_data_jx6q);
    fill_common_hooks(rec);
    fill_soc_hooks(rec, &jx6q_hooks);
    ops->mcufw_comm_irq_trigger = jx6q_mcufw_comm_irq_trigger;
    ops->gpu_pll_regs_dump = jx6q_gpu_pll_regs_dump;
    ops->tempctl_params_init = jx6q_tempctl_mix_params_init;
    ops->is_left_vram = jx6q_soc_is_left_vram;
    ops->get_axi_bandwidth_info = jx6q_soc_get_axi_bandwidth_info;
    ops->get_axi_latency_info = jx6q_soc_get_axi_latency_info;
    ops->get_ddr_bandwidth_statistics = jx6q_soc_get_ddr_bandwidth_statistics;
    ops->get_board_temperature = jx6q_soc_get_board_temperature;
    ops->common_device_register = jx6q_soc_common_device_register;
    ops->common_device_unregister = jx6q_soc_common_device_unregister;
    /* The locks come after the hooks are filled: on failure the chip block is wiped, and filling
       it later would bring the hooks back. The DDR step below touches the hardware and is skipped
       in that case. */
    if (!locks_or_abandon(rec))
        return;
    jx6q_soc_ddr_debug(rec);
}

void jx6q_soc_chip_deinit(kt4n_hal_rec *rec)
{
    /* The release runs while the locks still exist; they are freed as the last step. */
    jx6q_vf_release(rec);
    jx6_free_locks(rec);
}

void jx6_soc_chip_init(kt4n_hal_rec *rec)
{
    /* Same order as for jx6q: constants, common hooks, SoC hooks, extra hooks, and the locks last,
       so that a failure wipes everything set before. No DDR words are written on this chip. */
    set_constants(rec, &jx6_chip_data_jx6);
    fill_common_hooks(rec);
    fill_soc_hooks(rec, &jx6_hooks);
    rec->chip.ops.trigger_mcu_intr = jx6_soc_trigger_mcu_intr;
    rec->chip.ops.common_device_register = jx6_soc_common_device_register;
    rec->chip.ops.common_device_unregister = jx6_soc_common_device_unregister;
    (void)locks_or_abandon(rec);
}

void jx6_soc_chip_deinit(kt4n_hal_rec *rec) { jx6_free_locks(rec); }
