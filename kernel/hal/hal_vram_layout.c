/* The BARs, the VRAM totals and zone layout, and the translations between
 * the CPU-physical, device-physical, PCIe-bus and GTT address spaces. */
#include "hal_internal.h"

/* Works out where the GPU's memory lies and how it is shared out, then answers address questions
   from the result. hal_init_all_bars reads the PCI BARs into the per-device record,
   kt4n_hal_init_vram_total_size splits the VRAM BAR length into per-engine totals, and
   hal_vram_init spreads those totals over zones, with set_inv_mem_layout placing the memory beyond
   the BAR. Each step reads fields that the one before it stored in the record, so the order
   matters. The translations and queries further down just read that record, and give 0, NULL or
   false for a device without one. */
#define MODULE "hal_vram"
#define FOUR_GIB 0x100000000ull
#define GIB (1ull << 30)
#define MIB (1ull << 20)

/* ---- BARs ------------------------------------------------------------------ */

int hal_init_sys_bar(kt4n_hal_rec *rec)
{
    uint64_t start = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.reg_bar);
    uint64_t len = kt4n_vesk_pci_resource_len(rec->pdev, (int)rec->chip.reg_bar);
    rec->reg_bar_paddr = start;
    rec->reg_base = kt4n_vesk_ioremap_nocache(start, len);
    rec->reg_bar_len = len;
    if (!rec->reg_base) {
        HAL_ERR(rec->dev, MODULE, "Failed to map bar0");
        return -VESK_EIO;
    }
    /* Points into the mapping of reg_base and is no mapping of its own, so hal_deinit_sys_bar
       unmaps reg_base alone and clears both pointers. */
    rec->sys_reg_base = (uint8_t *)rec->reg_base + rec->chip.sys_reg_offset;
    return 0;
}

int hal_init_all_bars(kt4n_hal_rec *rec)
{
    /* A failed register mapping does not end the function: the VRAM BAR fields are still filled
       in, and the error is returned at the end. */
    int ret = hal_init_sys_bar(rec);
    rec->vram_layout.vram_bar_paddr = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    rec->vram_bar_len = kt4n_vesk_pci_resource_len(rec->pdev, (int)rec->chip.vram_bar);
    /* The chip's memory size can only shorten the length: a 16 GiB BAR with 8 GiB reported becomes
       8 GiB, while a 32 GiB report leaves it at 16 GiB. A negative result is ignored. */
    if (rec->chip.ops.get_memsize) {
        int gib = rec->chip.ops.get_memsize(rec);
        if (gib >= 0 && (uint64_t)gib * GIB < rec->vram_bar_len)
            rec->vram_bar_len = (uint64_t)gib * GIB;
    }
    /* Applied last, so a positive parameter, in MiB, replaces both the PCI length and the clamp
       above, and may also raise the length. */
    if (g_param_bar_len > 0)
        rec->vram_bar_len = (uint64_t)g_param_bar_len * MIB;
    return ret;
}

/* Clearing the pointers after the unmap makes a second call, or a call after a failed mapping,
   return without doing anything. */
void hal_deinit_sys_bar(kt4n_hal_rec *rec)
{
    if (!rec->reg_base)
        return;
    kt4n_vesk_iounmap(rec->reg_base);
    rec->reg_base = NULL;
    rec->sys_reg_base = NULL;
}

/* ---- VRAM totals ----------------------------------------------------------- */

int kt4n_hal_init_vram_total_size(struct vesk_device *dev)
{
    /* Needs vram_bar_len and vram_bar_paddr from hal_init_all_bars. The GPU gets no configured
       size: it takes whatever the other shares leave. */
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc is NULL in %s()", __func__);
        return -VESK_ENODEV;
    }
    struct kt4n_hal_vram_layout *l = &rec->vram_layout;
    const struct kt4n_hal_chip *c = &rec->chip;
    uint8_t shared = kt4n_hal_is_sharing_gpu_heap(dev);
    l->dev = dev;
    l->vram_dev_base = c->vram_dev_base;
    /* Runs before the sizes below are read through c, which points at rec->chip, so values the
       callback stores there take effect. vram_dev_base has already been copied by then. */
    if (rec->chip.ops.init_vram_total_size)
        rec->chip.ops.init_vram_total_size(rec, dev);
    else
        HAL_WARN(dev, MODULE, "kt4n_hal_init_vram_total_size callback is NULL\n");
    l->reserved_size = c->vram_reserved_size;
    l->dma_total_size = memsize_en ? mixed_mem_size : c->mixed_mem_size;
    /* With a shared GPU heap the DPU, VPU and APU get no share of their own, and their memory ends
       up in the GPU remainder. Otherwise memsize_en selects the global sizes over the chip's. */
    l->dpu_total_size = shared ? 0 : memsize_en ? dpu_mem_total_size : c->dpu_mem_size;
    l->vpu_total_size = shared ? 0 : memsize_en ? vpu_mem_total_size : c->vpu_mem_size;
    l->apu_total_size = shared ? 0 : memsize_en ? apu_mem_total_size : c->apu_mem_size;
    if (kt4n_hal_has_inv_mem(dev)) {
        l->inv_dpu_total_size = shared ? 0 : c->inv_dpu_mem_size;
        l->inv_vpu_total_size = shared ? 0 : c->inv_vpu_mem_size;
        l->inv_apu_total_size = shared ? 0 : c->inv_apu_mem_size;
        l->inv_gpu_total_size = kt4n_hal_get_inv_mem_total_size(dev) - l->inv_dpu_total_size -
                                l->inv_vpu_total_size - l->inv_apu_total_size;
    }
    uint64_t v = rec->vram_bar_len;
    uint64_t h = l->dpu_total_size + l->vpu_total_size + l->reserved_size + l->dma_total_size + l->apu_total_size;
    /* Equality is refused too, so the GPU share is at least one byte and the subtraction below
       cannot wrap. With a 16 GiB BAR and 4 GiB of other shares, the GPU gets 12 GiB. */
    if (h >= v) {
        HAL_ERR(dev, MODULE, "Invalid vram total size, %llx, %llx\n", (unsigned long long)v, (unsigned long long)h);
        return -VESK_ENOMEM;
    }
    l->gpu_total_size = v - h;
    l->vram_num = (int32_t)gpu_vram_num;
    /* The check avoids a division by zero; a remainder of the division belongs to no region. */
    l->vram_region_size = gpu_vram_num ? v / gpu_vram_num : 0;
    if (rec->chip.ops.get_vram_pcie_base) {
        l->vram_pcie_base = rec->chip.ops.get_vram_pcie_base(rec);
        if (l->vram_pcie_base != l->vram_bar_paddr)
            HAL_WARN(dev, MODULE, "host base is different from pcie base, host:0x%llx, pcie:0x%llx\n",
                     (unsigned long long)l->vram_bar_paddr, (unsigned long long)l->vram_pcie_base);
    }
    return 0;
}

/* ---- zone layout ----------------------------------------------------------- */

static uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

/* Mode 1 gives one zone per core, mode 2 at most two (4 cores give 2), mode 4 a single zone
   whatever the core count. An unknown mode gives 0, which the caller takes as no zones. */
static int zone_count(struct kt4n_hal_vram_layout *l, int mc_mode, int cores)
{
    switch (mc_mode) {
    case 1: return cores;
    case 2: return cores <= 2 ? cores : 2;
    case 4:
        if (cores != 1)
            HAL_WARN(l->dev, MODULE, "invalid gpu_core_num:%d in MC4", cores);
        return 1;
    default:
        HAL_WARN(l->dev, MODULE, "invalid gpu mode:%d", mc_mode);
        return 0;
    }
}

/* Returns 0 on every path, including those that log an error. A new nonzero zone_nums is stored
   only after the loop has filled all n zones. */
int hal_vram_init(struct kt4n_hal_vram_layout *l, uint32_t work_mode, int mc_mode, int gpu_cores)
{
    if (work_mode != 0) {
        if (work_mode > 3)
            HAL_WARN(l->dev, MODULE, "invalid system work mode:%d", (int)work_mode);
        goto invisible;
    }
    if (gpu_cores < 1 || gpu_cores > 4) {
        HAL_ERR(l->dev, MODULE, "invalid gpu_core_num:%d", gpu_cores);
        goto invisible;
    }
    int n = zone_count(l, mc_mode, gpu_cores);
    l->mc_mode = mc_mode;
    l->gpu_core_num = gpu_cores;
    /* Regions per core, so r * p below is the slice of VRAM behind one core: 8 regions of 2 GiB
       and 2 cores give p = 4 and a slice of 8 GiB. The range check on gpu_cores above keeps the
       divisor nonzero. */
    uint64_t p = (uint64_t)(l->vram_num > 0 ? l->vram_num : 0) / (uint64_t)gpu_cores;
    uint64_t dma_base = l->reserved_size + l->vram_bar_paddr;
    /* Set before the zone count is tested, so the DMA subzone of zone 0 is in place even when the
       mode yields no zones. */
    set_zone_size(l, 0, KT4N_SUBZONE_DMA, dma_base, l->dma_total_size);
    if (n == 0) {
        l->zone_nums = 0;
        goto invisible;
    }
    uint64_t r = l->vram_region_size;
    uint8_t shared = kt4n_hal_is_sharing_gpu_heap(l->dev);
    for (int k = 0; k < n; k++) {
        struct kt4n_hal_vram_zone *z = &l->zones[k];
        uint64_t d = l->dpu_total_size / (uint64_t)n, v = l->vpu_total_size / (uint64_t)n;
        /* The DMA memory sits at the front of zone 0 only, so m is 0 for the later zones. */
        uint64_t a = l->apu_total_size / (uint64_t)n, m = k == 0 ? l->dma_total_size : 0;
        uint64_t span, g, dpu_base, vpu_base, apu_base, gpu_base;
        /* dma_base already includes the reserved bytes, so each zone starts that far into its
           slice. With 8 GiB slices and 16 MiB reserved, zone 1 starts at 8 GiB + 16 MiB above the
           BAR base. */
        uint64_t start = dma_base + m + (uint64_t)k * r * p;
        if (dpu_mem_right != 1) {
            span = r * p;
            g = span - m - d - v - a;
            dpu_base = start;
            vpu_base = dpu_base + d;
        } else {
            /* Here the span is half of the VRAM, and the DPU memory lies two regions above
               dma_base, outside the run of VPU, APU and GPU. That is why d is not subtracted from
               g. */
            span = ((uint64_t)l->vram_num * r) / 2;
            g = span - m - v - a;
            vpu_base = start;
            dpu_base = dma_base + 2 * r;
        }
        apu_base = vpu_base + v;
        gpu_base = apu_base + a;
        /* Checks whether the DPU and VPU ranges both fit in the 4 GiB window that holds the VPU
           base. A slice of 4 GiB or less skips the test. */
        if (r * p > FOUR_GIB && is_need_limit_vpu_and_dpu) {
            uint64_t floor = vpu_base & ~(FOUR_GIB - 1);
            /* Crossing the window's end, a DPU base below its start, or a shared heap leads to the
               fallback: one combined range, held by the VPU entry, with the DPU size set to 0. */
            if (shared || vpu_base + v > floor + FOUR_GIB || dpu_base + d > floor + FOUR_GIB || dpu_base < floor) {
                z->vpu_dpu_limited = 1;
                vpu_base = start;
                /* What is left of the slice's first 4 GiB after the DMA and reserved memory. With
                   1 GiB of DMA memory, nothing reserved, and 3 GiB DPU plus 2 GiB VPU, s is min(3,
                   5) = 3 GiB, and the GPU size below is computed from that smaller figure. */
                uint64_t room = FOUR_GIB - m - l->reserved_size;
                uint64_t s = shared ? min_u64(room, limited_vpu_and_dpu_total_size / (uint64_t)n) : min_u64(room, d + v);
                dpu_base = vpu_base;
                d = 0;
                v = s;
                apu_base = vpu_base + s;
                gpu_base = apu_base + a;
                g = r * p - m - s - a;
            } else {
                z->vpu_dpu_limited = 0;
            }
        }
        /* The sizes are unsigned, so shares larger than the span show up as a huge g: a 4 GiB span
           with 5 GiB of shares wraps to 2^64 - 1 GiB. Zones with a lower index have been written
           by then. */
        if (g > span) {
            HAL_ERR(l->dev, MODULE, "invalid gpu size:0x%llx,please check it.", (unsigned long long)g);
            goto invisible;
        }
        z->dpu_heap_count = 1;
        z->vpu_heap_count = 1;
        kt4n_vesk_memset(z->dpu_heap_index, 0, sizeof(z->dpu_heap_index));
        kt4n_vesk_memset(z->vpu_heap_index, 0, sizeof(z->vpu_heap_index));
        /* Makes up for the reserved offset in the zone's start, so that in the plain layout the
           GPU range ends exactly on the slice boundary. */
        g -= l->reserved_size;
        set_zone_size(l, k, KT4N_SUBZONE_DPU, dpu_base, d);
        set_zone_size(l, k, KT4N_SUBZONE_VPU, vpu_base, v);
        set_zone_size(l, k, KT4N_SUBZONE_APU, apu_base, a);
        set_zone_size(l, k, KT4N_SUBZONE_GPU, gpu_base, g);
    }
    l->zone_nums = (uint8_t)n;
invisible:
    if (work_mode == 0 && kt4n_hal_has_inv_mem(l->dev))
        set_inv_mem_layout(l);
    return 0;
}

/* Redoes the invisible ranges alone. It relies on the zone count and the VPU base of zone 0
   already being in the layout. */
int hal_inv_vram_init(struct kt4n_hal_vram_layout *l, uint32_t work_mode)
{
    if (work_mode == 0)
        set_inv_mem_layout(l);
    return 0;
}

static void set_inv(struct kt4n_hal_vram_region *r, uint64_t base, uint64_t size)
{
    r->inv_base = base;
    r->inv_size = size;
}

void set_inv_mem_layout(struct kt4n_hal_vram_layout *l)
{
    /* Divisor of all the per-zone shares below, hence the early return on 0. */
    uint64_t n = l->zone_nums;
    if (!n)
        return;
    /* First device address past the visible memory. gpu_total_size was computed as the BAR length
       minus the other shares, so the sum comes back to vram_dev_base + vram_bar_len, the same
       border in_invisible uses. */
    uint64_t t0 = l->vram_dev_base + l->reserved_size + l->dma_total_size + l->dpu_total_size + l->vpu_total_size +
                  l->apu_total_size + l->gpu_total_size;
    uint64_t d = l->inv_dpu_total_size / n, v = l->inv_vpu_total_size / n;
    uint64_t a = l->inv_apu_total_size / n, g = l->inv_gpu_total_size / n;
    uint64_t step = d + v + a + g;
    uint64_t sum = l->inv_dpu_total_size + l->inv_vpu_total_size + l->inv_apu_total_size + l->inv_gpu_total_size;
    int limited = 0;
    uint64_t limit = 0;
    if (t0 - l->vram_dev_base + sum > FOUR_GIB && is_need_limit_vpu_and_dpu) {
        /* The visible base is CPU-physical and is moved to device space before rounding, since
           limit is compared with device addresses. limit is the end of the 4 GiB window holding
           zone 0's visible VPU memory. */
        uint64_t vpu_dev = l->zones[0].vpu[0].vis_base + l->vram_dev_base - l->vram_bar_paddr;
        limit = (vpu_dev & ~(FOUR_GIB - 1)) + FOUR_GIB;
        uint64_t per = sum / n;
        uint8_t shared = kt4n_hal_is_sharing_gpu_heap(l->dev);
        /* One zone reaching the limit switches all of them to the split layout. A shared heap
           tests the zone's whole share, otherwise just its DPU and VPU part; touching the limit
           exactly counts as reaching it. */
        for (uint64_t i = 0; i < n && !limited; i++)
            limited = shared ? t0 + (i + 1) * per >= limit : t0 + i * per + d + v >= limit;
    }
    if (!limited) {
        for (uint64_t k = 0; k < n; k++) {
            struct kt4n_hal_vram_zone *z = &l->zones[k];
            /* Zones follow one another, each holding DPU, VPU, APU and GPU ranges without gaps. */
            uint64_t t = t0 + k * step;
            set_inv(&z->dpu[0], t, d);
            set_inv(&z->vpu[0], t + d, v);
            set_inv(&z->apu, t + d + v, a);
            set_inv(&z->gpu, t + d + v + a, g);
            z->inv_vpu_dpu_limited = 0;
        }
        return;
    }
    /* The shares below the 4 GiB line go to the VPU, the rest above it. */
    uint64_t room = limit > t0 ? min_u64(limit - t0, sum) : 0;
    /* With one zone, t0 at 3 GiB, the limit at 4 GiB and 5 GiB of invisible memory, low is 1 GiB
       and high is 4 GiB: the VPU gets 3 to 4 GiB, and the APU and GPU share 4 to 8 GiB. The DPU
       gets size 0, as in the limited visible layout. */
    uint64_t low = room / n, high = (sum - room) / n;
    for (uint64_t k = 0; k < n; k++) {
        struct kt4n_hal_vram_zone *z = &l->zones[k];
        uint64_t tl = t0 + k * low, th = limit + k * high;
        set_inv(&z->dpu[0], tl, 0);
        set_inv(&z->vpu[0], tl, low);
        set_inv(&z->apu, th, a);
        set_inv(&z->gpu, th + a, high - a);
        z->inv_vpu_dpu_limited = 1;
    }
}

/* ---- translations ---------------------------------------------------------- */

uint64_t kt4n_cpu_paddr_to_dev_paddr(struct vesk_device *dev, uint64_t cpu)
{
    /* Shifts by the distance between the two bases. Unsigned arithmetic makes this come out right
       even when the device base is below the BAR base. The address is not range-checked, and 0
       stands for a missing record. */
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? cpu + rec->vram_layout.vram_dev_base - rec->vram_layout.vram_bar_paddr : 0;
}

uint64_t kt4n_cpu_paddr_to_pcie_paddr(struct vesk_device *dev, uint64_t cpu)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? cpu + rec->vram_layout.vram_pcie_base - rec->vram_layout.vram_bar_paddr : 0;
}

uint64_t kt4n_pcie_paddr_to_cpu_paddr(struct vesk_device *dev, uint64_t bus)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? bus + rec->vram_layout.vram_bar_paddr - rec->vram_layout.vram_pcie_base : 0;
}

static bool in_invisible(const kt4n_hal_rec *rec, uint64_t dev_addr)
{
    uint64_t base = rec->vram_layout.vram_dev_base;
    /* Half-open range from the end of the BAR window to the end of the chip's VRAM; it is empty
       when the BAR covers all of it. */
    return dev_addr >= base + rec->vram_bar_len && dev_addr < base + rec->chip.vram_total_size;
}

uint64_t kt4n_dev_paddr_to_cpu_paddr(struct vesk_device *dev, uint64_t dev_addr)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    uint64_t base = rec->vram_layout.vram_dev_base;
    /* The CPU has no window onto this memory, so no address can be returned. The stack dump shows
       which caller passed it, and callers must treat 0 as failure. Other addresses are shifted
       without a range check. */
    if (rec->chip.has_inv_mem && in_invisible(rec, dev_addr)) {
        HAL_WARN(dev, MODULE,
                 "dev_paddr %#llx is invisible vram, cannot convert to cpu_paddr. inv_vram_base:%#llx, "
                 "inv_vram_end:%llx",
                 (unsigned long long)dev_addr, (unsigned long long)(base + rec->vram_bar_len),
                 (unsigned long long)(base + rec->chip.vram_total_size));
        kt4n_vesk_dump_stack();
        return 0;
    }
    return dev_addr + rec->vram_layout.vram_bar_paddr - base;
}

uint64_t kt4n_cpu_paddr_to_gtt_paddr(struct vesk_device *dev, uint64_t cpu)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* A chip without the callback gives 0, the same result as a missing record. */
    return rec && rec->chip.ops.get_gtt_dev_addr ? rec->chip.ops.get_gtt_dev_addr(rec, cpu) : 0;
}

uint64_t kt4n_gtt_paddr_to_cpu_paddr(struct vesk_device *dev, uint64_t gtt)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.ops.get_cpu_paddr_by_gtt_paddr ? rec->chip.ops.get_cpu_paddr_by_gtt_paddr(rec, gtt) : 0;
}

/* ---- queries ---------------------------------------------------------------- */

uint64_t kt4n_hal_get_ddrbase(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->vram_layout.vram_bar_paddr : 0;
}

uint64_t kt4n_hal_get_ddr_bar_len(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->vram_bar_len : 0;
}

uint64_t kt4n_hal_get_vram_dev_base(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->vram_layout.vram_dev_base : 0;
}

uint64_t kt4n_hal_get_vram_pcie_base(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->vram_layout.vram_pcie_base : 0;
}

void *kt4n_hal_get_sys_reg_base(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc is NULL in %s()", __func__);
        return NULL;
    }
    return rec->sys_reg_base;
}

void *kt4n_hal_get_bar0_reg_base(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc bar0_reg is NULL in %s()", __func__);
        return NULL;
    }
    return rec->reg_base;
}

uint64_t kt4n_hal_get_bar0_reg_paddr(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc bar0_reg is NULL in %s()", __func__);
        return 0;
    }
    return rec->reg_bar_paddr;
}

uint8_t kt4n_hal_has_inv_mem(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.has_inv_mem : 0;
}

uint64_t kt4n_hal_get_inv_mem_total_size(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* The comparison keeps the subtraction from wrapping when the BAR covers the whole VRAM. 16
       GiB of VRAM behind an 8 GiB BAR gives 8 GiB. The length is the adjusted one from
       hal_init_all_bars, so shortening it enlarges this result. */
    if (!rec || !rec->chip.has_inv_mem || rec->chip.vram_total_size <= rec->vram_bar_len)
        return 0;
    return rec->chip.vram_total_size - rec->vram_bar_len;
}

uint64_t kt4n_hal_get_visable_mem_total_size(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    /* Without invisible memory the chip's total is reported, even if vram_bar_len was shortened. */
    return rec->chip.has_inv_mem ? rec->vram_bar_len : rec->chip.vram_total_size;
}

uint8_t kt4n_hal_has_gtt_mem(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.has_gtt_mem : 0;
}

uint8_t kt4n_hal_has_limited_gtt_mem(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.has_limited_gtt_mem : 0;
}

uint64_t kt4n_hal_get_gtt_dev_base(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec ? rec->chip.gtt_dev_base : 0;
}

uint8_t kt4n_hal_is_gtt_need_falling_back(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_ERR(dev, MODULE, "invalid dev param");
        return 0;
    }
    return rec->chip.gtt_need_falling_back;
}

uint8_t kt4n_hal_is_sharing_gpu_heap(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_ERR(dev, MODULE, "invalid dev param");
        return 0;
    }
    return rec->chip.is_sharing_gpu_heap;
}

bool kt4n_hal_is_visible_vram(struct vesk_device *dev, uint64_t dev_addr)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return false;
    /* Without invisible memory every address counts as visible. Otherwise just the upper bound is
       tested, so this is not the exact opposite of kt4n_hal_is_invisible_vram: an address past the
       chip's total is neither. */
    if (!rec->chip.has_inv_mem)
        return true;
    return dev_addr < rec->vram_layout.vram_dev_base + rec->vram_bar_len;
}

bool kt4n_hal_is_invisible_vram(struct vesk_device *dev, uint64_t dev_addr)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    return rec && rec->chip.has_inv_mem && in_invisible(rec, dev_addr);
}

bool kt4n_hal_is_gtt_mem(struct vesk_device *dev, uint64_t addr)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return false;
    /* Works by exclusion: addresses in the register or VRAM BAR are ruled out first, and the chip
       callback decides the rest. Without a callback nothing is GTT memory. */
    uint64_t reg_len = kt4n_vesk_pci_resource_len(rec->pdev, (int)rec->chip.reg_bar);
    if (addr >= rec->reg_bar_paddr && addr <= rec->reg_bar_paddr + reg_len)
        return false;
    uint64_t vram = rec->vram_layout.vram_bar_paddr;
    if (addr >= vram && addr <= vram + rec->vram_bar_len)
        return false;
    return rec->chip.ops.is_gtt_mem ? rec->chip.ops.is_gtt_mem(rec, addr) : false;
}

bool kt4n_hal_is_left_vram(struct vesk_device *dev, uint64_t addr)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return false;
    /* The default is true when the chip has no callback, unlike kt4n_hal_is_gtt_mem, while a
       missing record still gives false. */
    return rec->chip.ops.is_left_vram ? rec->chip.ops.is_left_vram(rec, addr) : true;
}

/* The chip's own answer (its board data or memory word), in GiB. */
uint32_t kt4n_hal_get_memsize(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_INFO(dev, "hal", "pdev_rsrc is NULL in %s()\n", __func__);
        return 0;
    }
    if (!rec->chip.ops.get_memsize) {
        HAL_WARN(dev, "hal", "get_memsize callback is NULL\n");
        return 0;
    }
    int gib = rec->chip.ops.get_memsize(rec);
    /* A negative result would turn into a huge unsigned size, so it is reported as 0, just like a
       missing record or callback. */
    return gib > 0 ? (uint32_t)gib : 0;
}
