/* VRAM zones: which zone serves a request, the sub-zone set-up, and the
 * allocation entry points (block lists for the DMA and audio roles, the
 * graphics driver's heap callbacks for the others). */
#include "hal_internal.h"

#define MODULE "hal_vram"
/* Bounds the index checks in zone_of and set_zone_size and sets how many entries
   kt4n_hal_get_vram_layout copies, so the zones array must have at least this many entries. */
#define USABLE_ZONES 16
#define FOUR_GIB 0x100000000ull

/* The zone a request maps to, before any bound check. */
int find_zone_idx(const struct kt4n_hal_vram_layout *layout, const struct kt4n_hal_vram_request *req)
{
    /* These roles skip the formula: a ZONE request carries its zone in role_id, any other role
       above VPU maps to zone 0. That includes unknown roles, which the callers have to reject
       themselves. */
    if (req->role > KT4N_VRAM_ROLE_VPU)
        return req->role == KT4N_VRAM_ROLE_ZONE ? req->role_id : 0;
    unsigned id = req->role_id, mult = 1, count;
    if (req->role == KT4N_VRAM_ROLE_VPU) {
        /* Folds VPU ids onto 0 to 3: 4 shares the zone of 1, 5 that of 2, and 6 starts again at 0.
           Scaled by 4 against a count of 16, id 5 with two zones becomes 2, then 2 * 4 / (16 / 2)
           = 1. */
        id %= 6;
        if (id == 4)
            id = 1;
        else if (id == 5)
            id = 2;
        mult = 4;
        count = 16;
    } else {
        count = req->role == KT4N_VRAM_ROLE_GPU ? 4 : 8;
    }
    /* Must come before the division below, which would otherwise divide by zero. */
    if (layout->zone_nums == 0) {
        HAL_WARN(layout->dev, MODULE, "invalid zone_nums:%d", 0);
        return 0;
    }
    /* The number of id steps that share one zone. GPU id 3 with two zones gives 4 / 2 = 2, then 3
       / 2 = zone 1. With more zones than count the divisor is 0 and the request goes to zone 0. */
    unsigned divisor = count / layout->zone_nums;
    return divisor ? (int)(id * mult / divisor) : 0;
}

/* Every role can name a zone beyond the table (role 6 directly, GPU and
 * display ids through the formula); such a request is refused. */
static struct kt4n_hal_vram_zone *zone_of(struct kt4n_hal_vram_layout *layout, int idx)
{
    /* The limit is the size of the table, not zone_nums, so an index from zone_nums up to 15 still
       yields a pointer. */
    if (idx < 0 || idx >= USABLE_ZONES) {
        HAL_ERR(layout->dev, MODULE, "invalid zone index:%d", idx);
        return NULL;
    }
    return &layout->zones[idx];
}

/* A kind without its own case, not just the GPU kind, selects the GPU list. */
static int list_of_kind(int kind)
{
    switch (kind) {
    case KT4N_SUBZONE_DPU: return KT4N_ZONE_LIST_DPU;
    case KT4N_SUBZONE_VPU: return KT4N_ZONE_LIST_VPU;
    case KT4N_SUBZONE_APU: return KT4N_ZONE_LIST_APU;
    case KT4N_SUBZONE_DMA: return KT4N_ZONE_LIST_DMA;
    default: return KT4N_ZONE_LIST_GPU;
    }
}

/* Records the range of one sub-zone and builds its lock and block list. A second call for the same
   zone and kind replaces the lock and resets the list to one free block, forgetting what was
   handed out, so it belongs before the first allocation. */
void set_zone_size(struct kt4n_hal_vram_layout *layout, int zone, int kind, uint64_t base, uint64_t size)
{
    if (zone < 0 || zone >= USABLE_ZONES) {
        HAL_ERR(layout->dev, MODULE, "invalid zone index:%d", zone);
        return;
    }
    struct kt4n_hal_vram_zone *z = &layout->zones[zone];
    int list = list_of_kind(kind);
    struct kt4n_hal_vram_region *region = list == KT4N_ZONE_LIST_DPU   ? &z->dpu[0]
                                          : list == KT4N_ZONE_LIST_VPU ? &z->vpu[0]
                                          : list == KT4N_ZONE_LIST_APU ? &z->apu
                                          : list == KT4N_ZONE_LIST_DMA ? &z->dma
                                                                       : &z->gpu;
    /* The region keeps the full range as given, while init_block may cut the first page from a
       range that starts at 0. The block list can therefore hold less than vis_size. */
    region->vis_base = base;
    region->vis_size = size;
    z->locks[list] = vesk_spinlock_devm_alloc(layout->dev);
    /* A missing lock does not stop the set-up. The list is still built, but v_alloc and v_free
       refuse a null lock, so nothing can be taken from it. */
    if (!z->locks[list]) {
        if (list == KT4N_ZONE_LIST_DPU)
            HAL_ERR(layout->dev, MODULE, "dpu lock init fail!");
        else if (list == KT4N_ZONE_LIST_VPU)
            HAL_ERR(layout->dev, MODULE, "vpu lock init fail!");
        else if (list == KT4N_ZONE_LIST_DMA)
            HAL_ERR(layout->dev, MODULE, "dma lock init fail!");
        else
            HAL_ERR(layout->dev, MODULE, "gpu_lock init fail!");
    }
    init_block(layout->dev, &z->blocks[list].head, &z->blocks[list].tail, base, size);
}

/* Moves an address from the CPU's view of VRAM to the device's by keeping its offset into the BAR.
   With the BAR at 0x40000000 and a device base of 0x100000000, CPU address 0x40002000 becomes
   0x100002000. */
static uint64_t cpu_to_dev(const struct kt4n_hal_vram_layout *layout, uint64_t cpu)
{
    return cpu + layout->vram_dev_base - layout->vram_bar_paddr;
}

/* Returns a device address, or 0 on failure. The request and the kind of access have to be
   repeated when freeing, because they select the zone and the heap again. */
uint64_t kt4n_hal_vram_alloc(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint8_t cpu_access,
                             uint64_t size, uint64_t flags)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !req)
        return 0;
    struct kt4n_hal_vram_layout *layout = &rec->vram_layout;
    uint64_t rounded = kt4n_vesk_size_round_up(size, kt4n_vesk_page_size());
    /* Rounding up to a page can wrap for a size near the top of 64 bits; the result is then
       smaller than the request and would reserve too little. */
    if (rounded < size)
        return 0;
    int idx = find_zone_idx(layout, req);
    uint32_t heap_index = 0;
    if (req->role == KT4N_VRAM_ROLE_DPU) {
        /* Has to precede the dpu_heap_index lookup below, which uses role_id as its subscript. */
        if (req->role_id > 7) {
            HAL_ERR(dev, MODULE, "DPU role id is error,Wrong value = %d,Correct value should be less than %d",
                    req->role_id, 8);
            return 0;
        }
    }
    struct kt4n_hal_vram_zone *z = zone_of(layout, idx);
    if (!z)
        return 0;
    if (req->role == KT4N_VRAM_ROLE_DPU)
        heap_index = z->dpu_heap_index[req->role_id];
    /* The request is not refused: the bit is cleared and the heap callback gets the remaining
       flags. */
    if (flags & 1) {
        HAL_WARN(dev, MODULE, "Not support non-contig vram alloc");
        flags &= ~(uint64_t)1;
    }
    if (req->role > KT4N_VRAM_ROLE_ZONE)
        return 0;
    /* Both roles draw on the DMA list of zone 0, whatever idx says, and cpu_access plays no part.
       The list holds CPU addresses, hence the conversion on return. */
    if (req->role == KT4N_VRAM_ROLE_DMA || req->role == KT4N_VRAM_ROLE_AUDIO) {
        struct kt4n_hal_vram_zone *z0 = &layout->zones[0];
        uint64_t a = v_alloc(rounded, &z0->blocks[KT4N_ZONE_LIST_DMA].head, z0->locks[KT4N_ZONE_LIST_DMA]);
        if (!a) {
            HAL_ERR(dev, MODULE, "find free space failed! vram_role: %d, zone_idx: %d, cpu_access: %d, size: 0x%llx",
                    (int)req->role, idx, cpu_access, (unsigned long long)size);
            return 0;
        }
        return cpu_to_dev(layout, a);
    }
    /* cpu_access picks exactly one of the two heaps, with no fallback to the other. The callback's
       return value is not looked at: addr starts at 0, so a callback that leaves it alone reports
       failure. Its address is returned without conversion. */
    struct kt4n_hal_vram_heap_ops *v = z->heap_ops, *inv = z->inv_heap_ops;
    uint64_t addr = 0;
    if (v && v->alloc && cpu_access) {
        v->alloc(v->ctx, req->role, heap_index, &addr, rounded, flags);
        return addr;
    }
    if (inv && inv->alloc && !cpu_access) {
        inv->alloc(inv->ctx, req->role, heap_index, &addr, rounded, flags);
        return addr;
    }
    HAL_WARN(dev, MODULE,
             "it is mismatch.vram_role:%d cpu_access:%d v_cb:0x%llx v_cb->alloc:0x%llx v_inv_cb:0x%llx "
             "v_inv_cb->alloc:0x%llx ",
             (int)req->role, cpu_access, (unsigned long long)(uintptr_t)v,
             (unsigned long long)(uintptr_t)(v ? (void *)v->alloc : NULL), (unsigned long long)(uintptr_t)inv,
             (unsigned long long)(uintptr_t)(inv ? (void *)inv->alloc : NULL));
    return 0;
}

static void _hal_vram_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint8_t visible,
                           uint64_t dev_addr)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !req)
        return;
    struct kt4n_hal_vram_layout *layout = &rec->vram_layout;
    int idx = find_zone_idx(layout, req);
    /* The DMA list is searched by CPU address, so the device address is converted back. An
       invisible free passes 0, an address init_block keeps out of every non-empty range. */
    uint64_t cpu = visible ? kt4n_dev_paddr_to_cpu_paddr(dev, dev_addr) : 0;
    if (req->role > KT4N_VRAM_ROLE_ZONE) {
        HAL_WARN(dev, MODULE, "invalid role = %d", (int)req->role);
        return;
    }
    struct kt4n_hal_vram_zone *z = zone_of(layout, idx);
    if (!z)
        return;
    /* The id test guards the table subscript; a larger id uses heap index 0. */
    uint32_t heap_index = req->role == KT4N_VRAM_ROLE_DPU && req->role_id <= 7 ? z->dpu_heap_index[req->role_id] : 0;
    if (req->role == KT4N_VRAM_ROLE_DMA || req->role == KT4N_VRAM_ROLE_AUDIO) {
        struct kt4n_hal_vram_zone *z0 = &layout->zones[0];
        v_free(cpu, dev, &z0->blocks[KT4N_ZONE_LIST_DMA].head, &z0->blocks[KT4N_ZONE_LIST_DMA].tail,
               z0->locks[KT4N_ZONE_LIST_DMA]);
        return;
    }
    /* The heap callbacks take the device address as it was handed out, unlike v_free above. */
    struct kt4n_hal_vram_heap_ops *ops = visible ? z->heap_ops : z->inv_heap_ops;
    if (ops && ops->free)
        ops->free(ops->ctx, req->role, heap_index, dev_addr);
}

/* Pairs with allocations made with cpu_access set, and with DMA and audio ones, whose list needs
   the converted address. */
void kt4n_hal_vram_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t dev_addr)
{
    _hal_vram_free(dev, req, 1, dev_addr);
}

/* Pairs with heap allocations made with cpu_access 0. */
void kt4n_hal_inv_vram_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t dev_addr)
{
    _hal_vram_free(dev, req, 0, dev_addr);
}

/* The zone comes from the request as for VRAM, but the role is not passed on: the zone's GTT
   callback sees only the rounded size and arg. Returns 0 if there is no such callback. */
uint64_t kt4n_hal_gtt_alloc(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t size,
                            uint64_t arg)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !req)
        return 0;
    struct kt4n_hal_vram_zone *z = zone_of(&rec->vram_layout, find_zone_idx(&rec->vram_layout, req));
    if (!z || !z->gtt_ops || !z->gtt_ops->alloc)
        return 0;
    return z->gtt_ops->alloc(z->gtt_ops->ctx, kt4n_vesk_size_round_up(size, kt4n_vesk_page_size()), arg);
}

/* The request must lead to the same zone as at allocation, since that zone's callback does the
   release. */
int kt4n_hal_gtt_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t arg)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !req)
        return -VESK_EINVAL;
    struct kt4n_hal_vram_zone *z = zone_of(&rec->vram_layout, find_zone_idx(&rec->vram_layout, req));
    if (!z || !z->gtt_ops || !z->gtt_ops->free)
        return -VESK_EINVAL;
    return z->gtt_ops->free(z->gtt_ops->ctx, arg);
}

/* The record of a statistics call, or -22 with the line that says why. */
#define STATS_REC(rec, dev, args_ok)                                                              \
    if (!(args_ok)) {                                                                             \
        HAL_ERR(dev, MODULE, "invalid param");                                                    \
        return -VESK_EINVAL;                                                                      \
    }                                                                                             \
    kt4n_hal_rec *rec = hal_rec(dev);                                                             \
    if (!rec) {                                                                                   \
        HAL_ERR(dev, MODULE, "invalid dev param");                                                \
        return -VESK_EINVAL;                                                                      \
    }

/* A zone without a statistics callback still returns 0 and leaves *stats untouched, so the caller
   should fill it beforehand. */
int kt4n_hal_get_vram_stats(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint8_t visible,
                            struct kt4n_hal_vram_stats *stats)
{
    STATS_REC(rec, dev, dev && req && stats);
    struct kt4n_hal_vram_zone *z = zone_of(&rec->vram_layout, find_zone_idx(&rec->vram_layout, req));
    if (!z)
        return -VESK_EINVAL;
    struct kt4n_hal_vram_heap_ops *ops = visible ? z->heap_ops : z->inv_heap_ops;
    if (ops && ops->stats)
        ops->stats(ops->ctx, req->role, 0, stats);
    return 0;
}

/* Starts from zeros and ignores the result, so a role that cannot be queried adds nothing to the
   sum. */
static void add_share(struct vesk_device *dev, uint32_t role, uint8_t id, uint8_t visible,
                      struct kt4n_hal_vram_stats *sum)
{
    struct kt4n_hal_vram_request req = {role, id, 0};
    struct kt4n_hal_vram_stats s = {0, 0};
    kt4n_hal_get_vram_stats(dev, &req, visible, &s);
    sum->total += s.total;
    sum->free += s.free;
}

/* Sums the shares of one GPU over several roles, first for visible memory and then, if the chip
   has it, for invisible memory. The caller's old values are discarded. */
int kt4n_hal_get_gpu_stat(struct vesk_device *dev, uint8_t gpu_id, struct kt4n_hal_vram_stats *stats)
{
    STATS_REC(rec, dev, stats);
    const struct kt4n_hal_vram_layout *layout = &rec->vram_layout;
    stats->total = stats->free = 0;
    add_share(dev, KT4N_VRAM_ROLE_GPU, gpu_id, 1, stats);
    /* Added to total but not to free, so reserved memory shows up as used. The DMA region of GPU 0
       below is treated alike. */
    stats->total += rec->chip.vram_reserved_size;
    if (rec->chip.is_sharing_gpu_heap) {
        /* Without a core count the per-core share is unknown: nothing is added. */
        uint64_t per_core = gpu_core_num ? (uint64_t)layout->vram_num * layout->vram_region_size / gpu_core_num : 0;
        /* The comparison is strict: two regions of 8 GiB over two cores give 8 GiB each and the
           VPU share is added, over four cores exactly 4 GiB and it is not. */
        if (per_core > FOUR_GIB && is_need_limit_vpu_and_dpu)
            add_share(dev, KT4N_VRAM_ROLE_VPU, gpu_id, 1, stats);
    } else {
        add_share(dev, KT4N_VRAM_ROLE_DPU, gpu_id, 1, stats);
        add_share(dev, KT4N_VRAM_ROLE_VPU, gpu_id, 1, stats);
    }
    if (gpu_id == 0)
        stats->total += layout->zones[0].dma.vis_size;
    if (rec->chip.has_inv_mem) {
        add_share(dev, KT4N_VRAM_ROLE_GPU, gpu_id, 0, stats);
        if (rec->chip.is_sharing_gpu_heap) {
            /* Here the whole chip's memory size is compared, not the share per core as in the
               visible part. */
            if (rec->chip.vram_total_size > FOUR_GIB && is_need_limit_vpu_and_dpu)
                add_share(dev, KT4N_VRAM_ROLE_VPU, gpu_id, 0, stats);
        } else {
            add_share(dev, KT4N_VRAM_ROLE_DPU, gpu_id, 0, stats);
            add_share(dev, KT4N_VRAM_ROLE_VPU, gpu_id, 0, stats);
        }
    }
    return 0;
}

uint64_t kt4n_hal_get_maxsize_by_role(struct vesk_device *dev, uint32_t role)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec)
        return 0;
    const struct kt4n_hal_vram_layout *l = &rec->vram_layout;
    switch (role) {
    case KT4N_VRAM_ROLE_GPU: return l->gpu_total_size;
    /* A layout total of 0 falls back to the size set for the chip, here and for the VPU; the other
       roles return their total even if it is 0. */
    case KT4N_VRAM_ROLE_DPU: return l->dpu_total_size ? l->dpu_total_size : rec->chip.dpu_mem_size;
    case KT4N_VRAM_ROLE_VPU: return l->vpu_total_size ? l->vpu_total_size : rec->chip.vpu_mem_size;
    case KT4N_VRAM_ROLE_APU: return l->apu_total_size;
    case KT4N_VRAM_ROLE_DMA:
    case KT4N_VRAM_ROLE_AUDIO: return l->dma_total_size;
    default:
        HAL_WARN(dev, MODULE, "invalid role = %d", (int)role);
        return 0;
    }
}

/* The core goes through the same folding as a VPU request, so core 4 gets the base of core 1. The
   result is a device address, or 0 on failure. */
uint64_t kt4n_hal_get_vpu_vram_zone_base(struct vesk_device *dev, uint32_t core)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_ERR(dev, MODULE, "invalid dev param");
        return 0;
    }
    struct kt4n_hal_vram_request req = {KT4N_VRAM_ROLE_VPU, (uint8_t)core, 0};
    struct kt4n_hal_vram_zone *z = zone_of(&rec->vram_layout, find_zone_idx(&rec->vram_layout, &req));
    return z ? cpu_to_dev(&rec->vram_layout, z->vpu[0].vis_base) : 0;
}

void kt4n_hal_get_vram_layout(struct vesk_device *dev, void *buf, uint32_t *zone_nums)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec || !buf || !zone_nums)
        return;
    /* Copies the whole table whatever zone_nums is, so buf needs room for 16 zones. The copy is
       shallow: its list links, locks and callback pointers still refer to the live layout. */
    kt4n_vesk_memcpy(buf, rec->vram_layout.zones, USABLE_ZONES * sizeof(struct kt4n_hal_vram_zone));
    *zone_nums = rec->vram_layout.zone_nums;
}
