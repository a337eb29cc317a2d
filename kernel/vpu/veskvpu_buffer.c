/*
 * Memory of a core: VRAM buffers of the VPU role, DMA copies between host
 * memory, VRAM and dma-bufs through the DMA driver's copy services, host
 * memory mappings, and the per-instance list of source buffers.
 *
 * Every address a transfer request names is checked before it reaches the
 * copy service: a VRAM side must lie in a buffer the calling file owns or in
 * the core's VPU zone, a dma-buf side must be one of the caller's buffers
 * and hold the whole transfer, and a pre-mapped host side must be a mapping
 * of the calling process that holds the whole transfer.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"
#include "kt4n_veskdma.h"

/* Moves data for a codec core and keeps account of the memory involved. Allocation fills in a
   buffer's device and CPU addresses and adds its size to one of two byte counters; freeing takes
   it off again. A transfer goes through range checks, then, for a dma-buf, through a step that
   turns page entries into segments, and holds dma_sem around the copy. The same semaphore guards
   the table of host mappings, so a mapping cannot vanish during a fast transfer. Buffer entries
   are read under inst_list_lock, and source buffers sit in per-instance lists with their own
   locks. */
#define VPU_MAP_ID_FIRST 1
/* Exclusive end: the lookups accept ids 1 to 4095. Id 0 is outside the range, so a zeroed map_id
   names no mapping. */
#define VPU_MAP_ID_END 4096

/* Allocation and freeing both build their request here, so a buffer goes back under the same role
   and core it was taken with. */
static struct kt4n_hal_vram_request vpu_vram_request(const struct vpu_drv_context *ctx)
{
    struct kt4n_hal_vram_request req = {.role = KT4N_VRAM_ROLE_VPU,
                                        .role_id = (uint8_t)ctx->core_idx};

    return req;
}

/* Three conditions must hold: bit 0 of bar_flags is set, the domain asks for invisible memory, and
   it does not also ask for visible memory. The answer is worked out again when the buffer is
   freed, so bar_flags and the buffer's domain must not change in between, or the wrong heap and
   the wrong counter would be used. */
static bool vpu_wants_invisible(const struct vpu_drv_context *ctx, uint32_t domain)
{
    return (ctx->bar_flags & 1) && (domain & VPU_DOMAIN_INVISIBLE) && !(domain & VPU_DOMAIN_VISIBLE);
}

int vpu_alloc_dma_buffer(vpudrv_buffer_t *vb, struct vpu_drv_context *ctx)
{
    struct kt4n_hal_vram_request req;
    bool invisible;
    uint64_t dev_addr;

    if (!vb || !ctx) {
        vpu_err(ctx, "%s: invalid param\n", __func__);
        return -1;
    }
    vpu_dbg(ctx, "domain %d\n", (int)vb->domain);
    req = vpu_vram_request(ctx);
    invisible = vpu_wants_invisible(ctx, vb->domain);
    /* The third argument is 1 for CPU-visible memory and 0 for invisible memory. A device address
       of 0 means the allocation failed, and then neither vb nor the counters have been changed. */
    dev_addr = kt4n_hal_vram_alloc(ctx->hal_dev, &req, invisible ? 0 : 1, vb->size, 0);
    if (!dev_addr) {
        vpu_err(ctx, "vpu alloc mem %llx failed\n", (unsigned long long)vb->size);
        return -1;
    }
    vb->dev_addr = dev_addr;
    if (invisible) {
        /* Invisible memory gets its CPU-side address by adding a fixed offset to the device
           address, while visible memory goes through the HAL's address conversion. Each kind has
           its own byte counter, and vpu_free_dma_buffer must subtract from the same one. */
        vb->phys_addr = dev_addr + ctx->inv_vram_cpu_offset;
        kt4n_vesk_atomic64_add(&ctx->inv_alloc_bytes, vb->size);
    } else {
        vb->phys_addr = kt4n_dev_paddr_to_cpu_paddr(ctx->hal_dev, dev_addr);
        kt4n_vesk_atomic64_add(&ctx->vis_alloc_bytes, vb->size);
    }
    /* A non-zero base is what vpu_free_dma_buffer takes as the sign that there is memory to give
       back. */
    vb->base = vb->phys_addr;
    vpu_dbg(ctx, "vb size is 0x%llx\n", (unsigned long long)vb->size);
    vpu_dbg(ctx, "phys_addr is %llx\n", (unsigned long long)vb->phys_addr);
    vpu_dbg(ctx, "dev_addr is %llx\n", (unsigned long long)vb->dev_addr);
    return 0;
}

void vpu_free_dma_buffer(vpudrv_buffer_t *vb, struct vpu_drv_context *ctx)
{
    struct kt4n_hal_vram_request req = vpu_vram_request(ctx);

    vpu_dbg(ctx, "vb size is 0x%llx\n", (unsigned long long)vb->size);
    vpu_dbg(ctx, "phys_addr is %llx\n", (unsigned long long)vb->phys_addr);
    vpu_dbg(ctx, "dev_addr is %llx\n", (unsigned long long)vb->dev_addr);
    /* A buffer that was never allocated has base 0 and is left alone, so the counters are not
       lowered for it. The base is not cleared here, so a caller that keeps vb must not pass it in
       a second time. */
    if (!vb->base)
        return;
    /* Given back to the heap it came from: the same test as at allocation
     * (a buffer that asked for both kinds is visible). */
    if (vpu_wants_invisible(ctx, vb->domain)) {
        kt4n_vesk_atomic64_add(&ctx->inv_alloc_bytes, -(int64_t)vb->size);
        kt4n_hal_inv_vram_free(ctx->hal_dev, &req, vb->dev_addr);
    } else {
        kt4n_vesk_atomic64_add(&ctx->vis_alloc_bytes, -(int64_t)vb->size);
        kt4n_hal_vram_free(ctx->hal_dev, &req, vb->dev_addr);
    }
}

/* Counts visible allocations only; inv_alloc_bytes plays no part. With a total of 100 and 30 in
   use the result is 70. A use at or above the total gives 0 instead of wrapping to a huge unsigned
   number, and a negative counter is treated as 0. */
uint64_t vpu_get_free_mem_size(struct vpu_drv_context *ctx)
{
    uint64_t total = kt4n_hal_get_maxsize_by_role(ctx->hal_dev, KT4N_VRAM_ROLE_VPU);
    int64_t used = kt4n_vesk_atomic64_read(&ctx->vis_alloc_bytes);

    return used > 0 && (uint64_t)used >= total ? 0 : total - (uint64_t)(used > 0 ? used : 0);
}

/* ---- Address checks ------------------------------------------------------ */

static bool vpu_range_inside(uint64_t addr, uint64_t size, uint64_t base, uint64_t len)
{
    /* Written with subtractions so that no sum can overflow. For base 0x1000 and len 0x1000, addr
       0x1800 leaves 0x800 bytes: a size of 0x800 passes and 0x801 fails. A base of 0 means there
       is no such range and fails at once. */
    return base && addr >= base && addr - base <= len && size <= len - (addr - base);
}

/* Looks first at the buffers that filp owns, then at the core's zone. dev_space tells whether addr
   is a device address or a CPU physical address, and it selects the field of the buffer entry to
   compare with. The range must fit in a single buffer; one that spans two neighbouring buffers
   passes only through the zone test. */
bool vpu_vram_range_allowed(struct vpu_drv_context *ctx, void *filp, uint64_t addr, uint64_t size,
                            bool dev_space)
{
    uint64_t zone_base, zone_size, dev_addr;
    bool ok = false;

    /* A range that wraps past the top of the address space is turned down before any comparison. */
    if (addr + size < addr)
        return false;
    /* The lock keeps entries from being unlinked during the walk. It is dropped before the zone
       test, which does not need the list. */
    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    for (struct vesk_list_head *n = ctx->vbp_list.next; n != &ctx->vbp_list && !ok; n = n->next) {
        struct vpu_buffer_entry *e = vesk_list_entry(n, struct vpu_buffer_entry, link);

        if (e->filp == filp)
            ok = vpu_range_inside(addr, size, dev_space ? e->vb.dev_addr : e->vb.phys_addr,
                                  e->vb.size);
    }
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    if (ok)
        return true;
    zone_base = kt4n_hal_get_vpu_vram_zone_base(ctx->hal_dev, ctx->core_idx);
    zone_size = kt4n_hal_get_maxsize_by_role(ctx->hal_dev, KT4N_VRAM_ROLE_VPU);
    /* The zone base is a device address, so a CPU physical address has to be converted before the
       two can be compared. */
    dev_addr = dev_space ? addr : kt4n_cpu_paddr_to_dev_paddr(ctx->hal_dev, addr);
    return vpu_range_inside(dev_addr, size, zone_base, zone_size);
}

static bool vpu_host_range_ok(uint64_t addr, uint64_t size)
{
    return addr && addr + size >= addr;
}

/* ---- dma-bufs of scattered pages --------------------------------------- */

uint32_t veskvpu_gem_merge_nocontinuous_page(uint64_t *addr, int32_t *len, uint32_t n,
                                             uint32_t page)
{
    /* Works in place: seg never runs ahead of i, so writing addr[seg] cannot destroy an entry that
       is still to be read. With 4096-byte pages, 0x10000, 0x11000 and 0x20000 become two segments,
       0x10000 with 8192 bytes and 0x20000 with 4096, and the result is 2. */
    uint32_t seg = 0;
    uint64_t prev;

    if (!n)
        return 0;
    prev = addr[0];
    /* The incoming contents of len are not used here. Each input entry counts as one page. */
    len[0] = (int32_t)page;
    for (uint32_t i = 1; i < n; i++) {
        uint64_t a = addr[i];

        if (a == prev + page) {
            len[seg] += (int32_t)page;
        } else {
            seg++;
            addr[seg] = a;
            len[seg] = (int32_t)page;
        }
        /* Adjacency is tested against the last page seen, not the start of the segment, so a run
           of any number of pages keeps growing. */
        prev = a;
    }
    return seg + 1;
}

int64_t veskvpu_discrete_window(uint64_t *addr, int32_t *len, uint32_t n, uint64_t offset,
                                uint64_t size)
{
    /* Cuts the segment list down to the bytes from offset to offset + size, in place. With lengths
       8192, 4096 and 12288, offset 5000 and size 10000, the first segment keeps 3192 bytes, the
       second all 4096 and the third 2712, so the result is 3. */
    uint32_t first = 0, kept = 0;

    /* Whole segments before the offset are skipped. What remains of offset is then smaller than
       the length of the segment it falls in, so the trimmed length stays above zero. */
    while (first < n && offset >= (uint64_t)len[first]) {
        offset -= (uint64_t)len[first];
        first++;
    }
    if (first < n) {
        addr[first] += offset;
        len[first] -= (int32_t)offset;
    }
    /* Only what the transfer moves: the other side holds exactly size bytes. */
    for (uint32_t i = first; i < n && size; i++) {
        int32_t l = (uint64_t)len[i] < size ? len[i] : (int32_t)size;

        addr[kept] = addr[i];
        len[kept] = l;
        size -= (uint64_t)l;
        kept++;
    }
    /* Bytes left over mean that the segments end before the transfer does, which gives -1. A size
       of 0 gives 0 segments and is not an error. */
    return size ? -1 : (int64_t)kept;
}

/* Three parallel arrays of count elements, one element for each piece of the copy: first holds
   source addresses, second destination addresses and size the byte counts. They are filled in only
   when vpu_transfer_config_discrete returns 0; after that the caller owns them and frees them with
   vpu_discrete_free. */
struct vpu_transfer_discrete_msg {
    uint64_t *first;
    uint64_t *second;
    int32_t *size;
    uint32_t count;
};

/* Number of scatter entries of the caller's dma-buf fd (0: none), and with
 * addr/len given, a copy of them; call with inst_list_lock held. */
static uint32_t vpu_discrete_entries(struct vpu_drv_context *ctx, void *filp, int32_t fd,
                                     uint64_t *addr, int32_t *len, uint32_t room)
{
    for (struct vesk_list_head *n = ctx->vbp_list.next; n != &ctx->vbp_list; n = n->next) {
        struct vpu_buffer_entry *e = vesk_list_entry(n, struct vpu_buffer_entry, link);

        /* The fd alone is not enough to match: the entry must belong to the same file and have a
           scatter table. */
        if (e->filp != filp || e->vb.fd != fd || !e->sgt)
            continue;
        /* Copies only if the entry still has as many scatter entries as the arrays have room for.
           If the count changed between the two calls, nothing is written, and the returned count
           tells the caller so. */
        if (addr && e->sg_nents == room) {
            for (uint32_t i = 0; i < room; i++) {
                addr[i] = e->sgt[i].dma_address;
                len[i] = (int32_t)e->sgt[i].dma_length;
            }
        }
        return e->sg_nents;
    }
    return 0;
}

/* Turns a transfer with exactly one dma-buf side into parallel address lists. It counts the
   scatter entries, allocates, copies them under the lock, merges neighbouring pages, cuts out the
   requested window and then lays the contiguous other side along the same pieces. */
static int vpu_transfer_config_discrete(struct vpu_drv_context *ctx, const vpu_dma_info_t *info,
                                        void *filp, struct vpu_transfer_discrete_msg *out)
{
    const vpudrv_buffer_t *a = &info->src, *b = &info->dst, *disc, *other;
    bool disc_first;
    uint64_t other_addr, *addr, *other_list;
    int32_t *len;
    uint32_t page = (uint32_t)kt4n_vesk_page_size(), nents, segs;
    int64_t kept;

    if (!ctx || !filp) {
        vpu_err(ctx, "filp or vpu_drv_context is NULL\n");
        return -VESK_EINVAL;
    }
    if (!out) {
        vpu_err(ctx, "vpu_transfer_discrete_msg is exist NULL\n");
        return -VESK_EINVAL;
    }
    if (a->domain == VPU_DOMAIN_PROCESS && b->domain == VPU_DOMAIN_PROCESS) {
        vpu_err(ctx, "unsupport  discrete to discrete\n");
        return -VESK_EINVAL;
    }
    if (a->domain != VPU_DOMAIN_PROCESS && b->domain != VPU_DOMAIN_PROCESS) {
        vpu_err(ctx, "src domain:%d dst domain:%d\n", (int)a->domain, (int)b->domain);
        return -VESK_EINVAL;
    }
    disc_first = a->domain == VPU_DOMAIN_PROCESS;
    disc = disc_first ? a : b;
    other = disc_first ? b : a;
    /* Between two device buffers the other side is named by its device address. In the host
       directions it is the caller's memory, so its virtual address is used. */
    other_addr = info->direction == VPU_DMA_DEVICE_DEVICE ? other->dev_addr : other->virt_addr;

    /* The count is taken in a locked pass of its own because the arrays must be sized, and they
       are allocated with the spin lock released. */
    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    nents = vpu_discrete_entries(ctx, filp, disc->fd, NULL, NULL, 0);
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    /* A dma-buf with a single scatter entry is turned down here just like one that was not found. */
    if (nents <= 1) {
        vpu_err(ctx, "find buffer error find_obj_fd:%d\n", (int)disc->fd);
        return -VESK_EINVAL;
    }
    addr = kt4n_vesk_kzalloc_array(nents, sizeof(*addr));
    if (!addr) {
        vpu_err(ctx, "kt4n_vesk_kzalloc_array src_array fail\n");
        return -VESK_ENOMEM;
    }
    len = kt4n_vesk_kzalloc_array(nents, sizeof(*len));
    if (!len) {
        vpu_err(ctx, "kt4n_vesk_kzalloc_array len_array fail\n");
        kt4n_vesk_kfree(addr);
        return -VESK_ENOMEM;
    }
    /* Copied under the lock: the entry may go away once it is dropped. */
    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    /* A different count means the entry was removed or replaced since the first pass. The arrays
       then hold nothing usable, and the transfer ends with -VESK_EINVAL. */
    if (vpu_discrete_entries(ctx, filp, disc->fd, addr, len, nents) != nents)
        nents = 0;
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    if (!nents) {
        vpu_err(ctx, "find buffer error find_obj_fd:%d\n", (int)disc->fd);
        goto fail_inval;
    }
    for (uint32_t i = 0; i < nents; i++)
        if (len[i] < (int32_t)page)
            vpu_err(ctx, "%s veskvpu_gem_merge_nocontinuous_page wrong len_array[%d] %d\n",
                    __func__, (int)i, (int)len[i]);

    segs = veskvpu_gem_merge_nocontinuous_page(addr, len, nents, page);
    /* For a dma-buf side, dev_addr is a byte offset into the buffer and not an address. */
    kept = veskvpu_discrete_window(addr, len, segs, (uint32_t)disc->dev_addr, info->size);
    if (kept < 0) {
        vpu_err(ctx, "dma-buf fd %d holds fewer than %u bytes after offset %u\n", (int)disc->fd,
                info->size, (uint32_t)disc->dev_addr);
        goto fail_range;
    }
    /* A zero-byte transfer keeps no segments, but one element is still allocated so that a null
       result can mean only that memory ran out. */
    other_list = kt4n_vesk_kzalloc_array(kept ? (size_t)kept : 1, sizeof(*other_list));
    if (!other_list) {
        vpu_err(ctx, "kt4n_vesk_kzalloc_array dst_array fail\n");
        kt4n_vesk_kfree(addr);
        kt4n_vesk_kfree(len);
        return -VESK_ENOMEM;
    }
    /* The other side is one contiguous range, so each piece starts where the one before ended.
       Pieces of 3192, 4096 and 2712 bytes start at offsets 0, 3192 and 7288. */
    for (int64_t k = 0; k < kept; k++) {
        other_list[k] = other_addr;
        other_addr += (uint64_t)len[k];
    }
    /* The lists go out in source, destination order, whichever side the dma-buf is on. Ownership
       of the arrays passes to the caller here. */
    out->first = disc_first ? addr : other_list;
    out->second = disc_first ? other_list : addr;
    out->size = len;
    out->count = (uint32_t)kept;
    return 0;

/* A window that does not fit has its own error code, so that vpu_dma_transfer can report it as a
   refused request and not as a failed set-up. */
fail_range:
    kt4n_vesk_kfree(addr);
    kt4n_vesk_kfree(len);
    return -VESK_ENOSPC;
fail_inval:
    kt4n_vesk_kfree(addr);
    kt4n_vesk_kfree(len);
    return -VESK_EINVAL;
}

static void vpu_discrete_free(struct vpu_transfer_discrete_msg *d)
{
    kt4n_vesk_kfree(d->first);
    kt4n_vesk_kfree(d->second);
    kt4n_vesk_kfree(d->size);
}

/* The VRAM side of directions 0 and 1: its device address for device-only
 * memory, its PCIe bus address otherwise. Checked against what the caller
 * may reach. */
static int vpu_vram_side(struct vpu_drv_context *ctx, void *filp, const vpudrv_buffer_t *vb,
                         uint64_t size, uint64_t *out)
{
    if (vb->domain & VPU_DOMAIN_INVISIBLE) {
        if (!vpu_vram_range_allowed(ctx, filp, vb->dev_addr, size, true))
            return -VESK_EINVAL;
        *out = vb->dev_addr;
    } else {
        if (!vpu_vram_range_allowed(ctx, filp, vb->phys_addr, size, false))
            return -VESK_EINVAL;
        *out = kt4n_cpu_paddr_to_pcie_paddr(ctx->hal_dev, vb->phys_addr);
    }
    return 0;
}

/* Logs the request and returns -VESK_EINVAL, so that a check can refuse and leave in a single
   statement. */
static int vpu_refuse(struct vpu_drv_context *ctx, const vpu_dma_info_t *info)
{
    vpu_err(ctx, "dma transfer refused: dir %d size %u src 0x%llx/0x%llx dst 0x%llx/0x%llx\n",
            (int)info->direction, info->size, (unsigned long long)info->src.dev_addr,
            (unsigned long long)info->src.phys_addr, (unsigned long long)info->dst.dev_addr,
            (unsigned long long)info->dst.phys_addr);
    return -VESK_EINVAL;
}

/* Checks the addresses for the direction, builds either one address pair or the lists of a
   dma-buf, and runs the copy under dma_sem. In each direction the first list is the source and the
   second the destination. The checks come before the semaphore, so a refused request does not wait
   for other transfers. */
int vpu_dma_transfer(struct vpu_drv_context *ctx, const vpu_dma_info_t *info, void *filp)
{
    const vpudrv_buffer_t *a = &info->src, *b = &info->dst;
    struct vpu_transfer_discrete_msg disc = {0};
    uint64_t first = 0, second = 0, *first_list = &first, *second_list = &second;
    int32_t size = (int32_t)info->size, *size_list = &size;
    uint32_t count = 1;
    bool discrete = false;
    int dir = info->direction;
    int ret;

    /* The copy services take signed 32-bit lengths; a larger size would turn negative. */
    if (info->size > INT32_MAX)
        return vpu_refuse(ctx, info);
    switch (dir) {
    case VPU_DMA_FROM_DEVICE:
    case VPU_DMA_TO_DEVICE: {
        /* One side is the caller's memory, the other VRAM or a dma-buf. */
        const vpudrv_buffer_t *host = dir == VPU_DMA_TO_DEVICE ? a : b;
        const vpudrv_buffer_t *vram = dir == VPU_DMA_TO_DEVICE ? b : a;
        uint64_t *host_addr = dir == VPU_DMA_TO_DEVICE ? &first : &second;
        uint64_t *vram_addr = dir == VPU_DMA_TO_DEVICE ? &second : &first;

        if (!vpu_host_range_ok(host->virt_addr, info->size))
            return vpu_refuse(ctx, info);
        *host_addr = host->virt_addr;
        if (vram->domain == VPU_DOMAIN_PROCESS)
            discrete = true;
        else if (vpu_vram_side(ctx, filp, vram, info->size, vram_addr))
            return vpu_refuse(ctx, info);
        break;
    }
    case VPU_DMA_DEVICE_DEVICE:
        if (a->domain == VPU_DOMAIN_PROCESS && b->domain == VPU_DOMAIN_PROCESS) {
            vpu_err(ctx, "unsupport GDDR2GDDR DISCRETE TO DISCRETE\n");
            return -VESK_EFAULT;
        }
        if (a->domain == VPU_DOMAIN_PROCESS || b->domain == VPU_DOMAIN_PROCESS) {
            /* Only the plain VRAM side is range-checked here. The dma-buf side is checked when its
               segments are cut to the transfer size. */
            const vpudrv_buffer_t *vram = a->domain == VPU_DOMAIN_PROCESS ? b : a;

            if (!vpu_vram_range_allowed(ctx, filp, vram->dev_addr, info->size, true))
                return vpu_refuse(ctx, info);
            discrete = true;
        } else {
            if (!vpu_vram_range_allowed(ctx, filp, a->dev_addr, info->size, true) ||
                !vpu_vram_range_allowed(ctx, filp, b->dev_addr, info->size, true))
                return vpu_refuse(ctx, info);
            first = a->dev_addr;
            second = b->dev_addr;
        }
        break;
    default:
        vpu_err(ctx, "error dma direction\n");
        return -VESK_EFAULT;
    }

    if (discrete) {
        ret = vpu_transfer_config_discrete(ctx, info, filp, &disc);
        if (ret == -VESK_ENOSPC)
            return vpu_refuse(ctx, info);
        if (ret) {
            vpu_err(ctx, "vpu_transfer_config_discrete failed\n");
            return -VESK_EFAULT;
        }
        first_list = disc.first;
        second_list = disc.second;
        size_list = disc.size;
        count = disc.count;
    }

    /* A signal during the wait sets ret instead of returning, so that the arrays of a dma-buf
       transfer are still freed below. */
    if (kt4n_vesk_down_interruptible(ctx->dma_sem)) {
        vpu_err(ctx, "dma transfer sem interrupted by a signal.\n");
        ret = -VPU_ERESTARTSYS;
    } else {
        if (dir == VPU_DMA_DEVICE_DEVICE) {
            ret = kt4n_veskdma_memcpy(ctx->hal_dev, first_list, second_list, size_list, count, dir);
        } else {
            const vpudrv_buffer_t *vram = dir == VPU_DMA_TO_DEVICE ? b : a;

            /* Memory the CPU cannot reach directly needs the small-BAR copy; other VRAM takes the
               ordinary scatter copy. */
            if (vram->domain & VPU_DOMAIN_INVISIBLE)
                ret = kt4n_veskdma_memcpy_for_smallbar_sg(ctx->hal_dev, first_list, second_list,
                                                          size_list, count, dir);
            else
                ret = kt4n_veskdma_compat_memcpy_sg(ctx->hal_dev, first_list, second_list,
                                                    size_list, count, dir);
        }
        kt4n_vesk_up(ctx->dma_sem);
    }
    if (discrete)
        vpu_discrete_free(&disc);
    return ret;
}

/* The caller's mapping under id, holding at least size bytes; call with
 * dma_sem held. */
static struct vpu_host_mapping *vpu_host_mapping_get(struct vpu_drv_context *ctx, uint32_t id,
                                                     uint64_t size)
{
    struct vpu_host_mapping *m;

    /* The id comes from the caller's request, so its range is tested before it is used as a table
       key. */
    if (!ctx->dma_map_idr || id < VPU_MAP_ID_FIRST || id >= VPU_MAP_ID_END)
        return NULL;
    m = kt4n_vesk_idr_find(ctx->dma_map_idr, (int)id);
    /* The owner is a thread group id, so all threads of the process that made the mapping can use
       it. A transfer may be shorter than the mapping but not longer. */
    if (!m || m->owner != kt4n_vesk_current_tgid() || size > m->size)
        return NULL;
    return m;
}

/* Copies through a host mapping made earlier by vpu_dma_map_hostmem, so the host side is named by
   map_id and not by an address. It always passes a single piece and does not handle scattered
   dma-bufs. The VRAM side is checked by device address in all three directions. */
int vpu_dma_transfer_fast(struct vpu_drv_context *ctx, const vpu_dma_info_t *info, void *filp)
{
    const vpudrv_buffer_t *a = &info->src, *b = &info->dst;
    int32_t size = (int32_t)info->size;
    uint64_t first = 0, second = 0;
    int dir = info->direction;
    bool small_bar;
    int ret;

    if (info->size > INT32_MAX)
        return vpu_refuse(ctx, info);
    switch (dir) {
    case VPU_DMA_FROM_DEVICE:
        if (!vpu_vram_range_allowed(ctx, filp, a->dev_addr, info->size, true))
            return vpu_refuse(ctx, info);
        first = a->dev_addr;
        break;
    case VPU_DMA_DEVICE_DEVICE:
        if (!vpu_vram_range_allowed(ctx, filp, a->dev_addr, info->size, true) ||
            !vpu_vram_range_allowed(ctx, filp, b->dev_addr, info->size, true))
            return vpu_refuse(ctx, info);
        first = a->dev_addr;
        second = b->dev_addr;
        break;
    case VPU_DMA_TO_DEVICE:
        if (!vpu_vram_range_allowed(ctx, filp, b->dev_addr, info->size, true))
            return vpu_refuse(ctx, info);
        second = b->dev_addr;
        break;
    default:
        vpu_err(ctx, "error dma direction\n");
        return -VESK_EINVAL;
    }

    /* Taken before the mapping is looked up and held until the copy returns. vpu_dma_unmap_hostmem
       needs the same semaphore to remove an entry, so the mapping stays valid throughout. */
    if (kt4n_vesk_down_interruptible(ctx->dma_sem)) {
        vpu_err(ctx, "dma transfer sem interrupted by a signal.\n");
        return -VPU_ERESTARTSYS;
    }
    /* Depends on the VRAM side only: the destination when writing to the device, the source when
       reading from it. A copy between two device buffers does not take this path. */
    small_bar = (dir == VPU_DMA_TO_DEVICE && (b->domain & VPU_DOMAIN_INVISIBLE)) ||
                (dir == VPU_DMA_FROM_DEVICE && (a->domain & VPU_DOMAIN_INVISIBLE));
    if (dir != VPU_DMA_DEVICE_DEVICE) {
        struct vpu_host_mapping *m = vpu_host_mapping_get(
            ctx, dir == VPU_DMA_TO_DEVICE ? a->map_id : b->map_id, info->size);
        uint64_t host;

        if (!m) {
            kt4n_vesk_up(ctx->dma_sem);
            return vpu_refuse(ctx, info);
        }
        /* The small-BAR path bounces through VRAM and maps the host side
         * itself: it takes the host address, not the device address of the
         * existing mapping. */
        host = small_bar ? m->host_addr : m->dma_addr;
        if (dir == VPU_DMA_TO_DEVICE)
            first = host;
        else
            second = host;
    }
    if (small_bar)
        ret = kt4n_veskdma_memcpy_for_smallbar_sg(ctx->hal_dev, &first, &second, &size, 1, dir);
    else
        ret = kt4n_veskdma_transfer_fast(ctx->hal_dev, &first, &second, &size, 1, dir);
    kt4n_vesk_up(ctx->dma_sem);
    return ret;
}

/* ---- Host memory mappings ----------------------------------------------- */

int vpu_dma_map_hostmem(struct vpu_drv_context *ctx, vpudrv_buffer_t *vb)
{
    struct vpu_host_mapping *m;
    uint64_t addr;
    int id;

    if (!ctx->dma_map_idr)
        return -VESK_EFAULT;
    /* The memory is mapped before the record exists, so each later failure has to undo the mapping
       itself. */
    addr = kt4n_hal_dma_map(ctx->hal_dev, 0, vb->virt_addr, vb->size);
    if (!addr)
        return -VESK_EFAULT;
    m = kt4n_vesk_kzalloc_kernel(sizeof(*m));
    if (!m) {
        kt4n_hal_dma_unmap(ctx->hal_dev, addr);
        return -VESK_EFAULT;
    }
    m->dma_addr = addr;
    m->host_addr = vb->virt_addr;
    m->size = vb->size;
    m->owner = kt4n_vesk_current_tgid();
    kt4n_vesk_down(ctx->dma_sem);
    /* The record is complete before it enters the table, because another thread can find it as
       soon as dma_sem is released. */
    id = kt4n_vesk_idr_alloc(ctx->dma_map_idr, m, VPU_MAP_ID_FIRST, VPU_MAP_ID_END);
    kt4n_vesk_up(ctx->dma_sem);
    /* With no id the record is not in the table, so nobody else can reach it and it is freed here. */
    if (id < 0) {
        kt4n_hal_dma_unmap(ctx->hal_dev, addr);
        kt4n_vesk_kfree(m);
        return -VESK_EFAULT;
    }
    vb->map_id = (uint32_t)id;
    return 0;
}

void vpu_dma_unmap_hostmem(struct vpu_drv_context *ctx, vpudrv_buffer_t *vb)
{
    struct vpu_host_mapping *m = NULL;

    if (!ctx->dma_map_idr || vb->map_id < VPU_MAP_ID_FIRST || vb->map_id >= VPU_MAP_ID_END)
        return;
    kt4n_vesk_down(ctx->dma_sem);
    m = kt4n_vesk_idr_find(ctx->dma_map_idr, (int)vb->map_id);
    /* Only the process that mapped the memory may unmap it. */
    if (m && m->owner == kt4n_vesk_current_tgid())
        kt4n_vesk_idr_remove(ctx->dma_map_idr, (int)vb->map_id);
    else
        m = NULL;
    /* Once removed, the record cannot be found by a new lookup, and a transfer that was using it
       has finished because it held dma_sem. The unmapping and the free can therefore run without
       the semaphore. */
    kt4n_vesk_up(ctx->dma_sem);
    if (!m)
        return;
    kt4n_hal_dma_unmap(ctx->hal_dev, m->dma_addr);
    kt4n_vesk_kfree(m);
}

int vpu_idr_dma_unmap_hostmem(int id, void *mapping, void *data)
{
    /* Callback for walking the whole table: data is the HAL device, and returning 0 lets the walk
       go on. It frees the record without removing its id, so the table must not be used for
       lookups afterwards. */
    struct vpu_host_mapping *m = mapping;

    (void)id;
    if (m) {
        kt4n_hal_dma_unmap(data, m->dma_addr);
        kt4n_vesk_kfree(m);
    }
    return 0;
}

/* ---- Source buffers ------------------------------------------------------ */

void vpu_add_source_buffer(struct vpu_drv_context *ctx, const vpu_src_buffer_info_t *info,
                           uint32_t instance)
{
    struct vpu_src_buffer_entry *e;

    if (!ctx || !info) {
        vpu_err(ctx, "%s vpu_drv_ctx or buffer_info is null", __func__);
        return;
    }
    if (instance >= VPU_MAX_NUM_INSTANCE || !ctx->src_buf_lock[instance]) {
        vpu_err(ctx, " instance %d out of range\n", (int)instance);
        return;
    }
    /* Allocated before the spin lock is taken, which keeps the locked part down to linking the
       entry. */
    e = kt4n_vesk_kzalloc_kernel(sizeof(*e));
    if (!e) {
        vpu_err(ctx, "buffer_message kzalloc failed\n");
        return;
    }
    /* The description is copied, so the caller's structure need not outlive the call. */
    e->info = *info;
    kt4n_vesk_spin_lock(ctx->src_buf_lock[instance]);
    vesk_list_add_tail(&e->link, &ctx->src_buf_list[instance]);
    kt4n_vesk_spin_unlock(ctx->src_buf_lock[instance]);
}

/* Searches the instance's list for info->key and fills in info->buffer. Without a match the field
   keeps its old value, so the caller should preset it to something it can recognise. */
void vpu_find_source_buffer(struct vpu_drv_context *ctx, vpu_src_buffer_info_t *info,
                            uint32_t instance)
{
    struct vesk_list_head *head;

    if (!ctx || !info) {
        vpu_err(ctx, "%s vpu_drv_ctx or buffer_info is null", __func__);
        return;
    }
    if (instance >= VPU_MAX_NUM_INSTANCE || !ctx->src_buf_lock[instance])
        return;
    head = &ctx->src_buf_list[instance];
    kt4n_vesk_spin_lock(ctx->src_buf_lock[instance]);
    /* Entries are added at the tail and adding does not look for duplicates, so of two entries
       with the same key the older one is found. */
    for (struct vesk_list_head *n = head->next; n != head; n = n->next) {
        struct vpu_src_buffer_entry *e = vesk_list_entry(n, struct vpu_src_buffer_entry, link);

        if (e->info.key == info->key) {
            info->buffer = e->info.buffer;
            break;
        }
    }
    kt4n_vesk_spin_unlock(ctx->src_buf_lock[instance]);
}

/* Empties the whole list of one instance. vpu_release_inst_index calls it, so the next user of the
   index does not find buffers of the previous one. */
void vpu_release_source_buffer(struct vpu_drv_context *ctx, uint32_t instance)
{
    struct vesk_list_head *head;

    if (!ctx) {
        vpu_err(ctx, "%s vpu_drv_ctx is null", __func__);
        return;
    }
    if (instance >= VPU_MAX_NUM_INSTANCE || !ctx->src_buf_lock[instance])
        return;
    head = &ctx->src_buf_list[instance];
    kt4n_vesk_spin_lock(ctx->src_buf_lock[instance]);
    /* Takes the head each time instead of stepping through the list, because the entry just
       handled has been freed. */
    while (!vesk_list_empty(head)) {
        struct vpu_src_buffer_entry *e =
            vesk_list_entry(head->next, struct vpu_src_buffer_entry, link);

        vesk_list_del_init(&e->link);
        kt4n_vesk_kfree(e);
    }
    kt4n_vesk_spin_unlock(ctx->src_buf_lock[instance]);
}
