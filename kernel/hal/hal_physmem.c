/* Physical-memory resources: allocation forwarded to the callbacks the
 * graphics driver installs in each zone, and kernel mappings of such
 * resources (one contiguous piece, or an array of pages). */
#include "hal_internal.h"

/* Checks requests for physical memory and passes them to the callbacks of the zone the request
   selects, and maps such memory for the kernel. Allocation and release share pmr_target, which
   finds the zone, the heap index and the callbacks; these may be NULL, so both callers test them
   before use. A mapping is an allocated record whose pages field tells the unmapping which of the
   two mapping kinds to undo, so the record must come back unchanged. */
#define MODULE "hal_vram"

#define INVALID_PARAMS() kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]invalid params", __func__, __LINE__)

/* The zone's callbacks (possibly none) and the heap index of a request;
 * false when the request names no heap with physical-memory resources. */
static bool pmr_target(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, bool alloc,
                       uint32_t *heap_index, struct kt4n_hal_pmr_ops **ops)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_ERR(dev, MODULE, "find device failed");
        return false;
    }
    *heap_index = 0;
    if (req->role == KT4N_VRAM_ROLE_DMA || req->role == KT4N_VRAM_ROLE_AUDIO) {
        if (alloc)
            HAL_ERR(dev, MODULE, "DMA and Audio do not support Phys mem reousrce Alloc");
        else
            HAL_ERR(dev, MODULE, "DMA and Audio do not support Phys mem reousrce Free");
        return false;
    }
    if (req->role > KT4N_VRAM_ROLE_ZONE) {
        HAL_ERR(dev, MODULE, "invalid vram role:%d", (int)req->role);
        return false;
    }
    /* role_id indexes dpu_heap_index further down, so a value above 7 must not get that far. */
    if (req->role == KT4N_VRAM_ROLE_DPU && req->role_id > 7) {
        HAL_ERR(dev, MODULE, "DPU role id is error,Wrong value = %d,Correct value should be less than %d", req->role_id,
                8);
        return false;
    }
    int idx = find_zone_idx(&rec->vram_layout, req);
    /* A negative index is a failed lookup; the last entry of the zone table is refused as well. */
    if (idx < 0 || idx >= KT4N_HAL_VRAM_ZONES - 1) {
        HAL_ERR(dev, MODULE, "invalid zone index:%d", idx);
        return false;
    }
    struct kt4n_hal_vram_zone *z = &rec->vram_layout.zones[idx];
    /* Only a DPU request picks a heap by its id; the other accepted roles keep heap index 0. */
    if (req->role == KT4N_VRAM_ROLE_DPU)
        *heap_index = z->dpu_heap_index[req->role_id];
    *ops = z->pmr_ops;
    return true;
}

int kt4n_hal_physmem_alloc(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint64_t size,
                           uint8_t cpu_access, void **handle)
{
    if (!dev || !req || !size || !handle) {
        INVALID_PARAMS();
        return 0;
    }
    /* A result smaller than size means that the rounding wrapped past 64 bits, and the request is
       refused. With 4096-byte pages, 5000 becomes 8192 and goes through. */
    uint64_t rounded = kt4n_vesk_size_round_up(size, kt4n_vesk_page_size());
    if (rounded < size) {
        INVALID_PARAMS();
        return 0;
    }
    uint32_t heap;
    struct kt4n_hal_pmr_ops *ops;
    if (!pmr_target(dev, req, true, &heap, &ops))
        return 0;
    /* A zone without an allocation callback yields 0, as the refusals above do, and *handle is not
       written. */
    if (!ops || !ops->alloc) {
        HAL_WARN(dev, MODULE, "it is mismatch.cpu_access:%d v_pmr_cb->alloc:0x%llx", cpu_access, 0ull);
        return 0;
    }
    return ops->alloc(ops->ctx, req->role, heap, rounded, cpu_access, handle);
}

int kt4n_hal_physmem_free(struct vesk_device *dev, const struct kt4n_hal_vram_request *req, uint8_t cpu_access,
                          void *handle)
{
    if (!dev || !req || !handle) {
        INVALID_PARAMS();
        return 0;
    }
    uint32_t heap;
    struct kt4n_hal_pmr_ops *ops;
    if (!pmr_target(dev, req, false, &heap, &ops))
        return 0;
    if (!ops || !ops->free) {
        HAL_WARN(dev, MODULE, "it is mismatch.cpu_access:%d v_pmr_cb->alloc:0x%llx", cpu_access,
                 ops && ops->alloc ? 1ull : 0ull);
        return 0;
    }
    return ops->free(ops->ctx, req->role, heap, cpu_access, handle);
}

struct kt4n_hal_physmem_mapping *
kt4n_hal_physmem_kernel_mapping(struct vesk_device *dev, const struct kt4n_hal_physmem_desc *desc, uint32_t cache_mode)
{
    if (!dev || !desc) {
        INVALID_PARAMS();
        return NULL;
    }
    if (desc->type == KT4N_HAL_PHYSMEM_OTHER)
        return NULL;
    if (desc->type != KT4N_HAL_PHYSMEM_LOCAL) {
        HAL_ERR(dev, MODULE, "unexpected memory type: %d", (int)desc->type);
        return NULL;
    }
    /* The caller's piece list is read only when it is there: a single piece
     * also needs a size that a mapping can hold. */
    if ((desc->count && !desc->dev_paddrs) || (desc->count == 1 && (!desc->size || desc->size > SIZE_MAX))) {
        INVALID_PARAMS();
        return NULL;
    }
    struct kt4n_hal_physmem_mapping *m = kt4n_vesk_kzalloc_kernel(sizeof(*m));
    if (!m) {
        HAL_ERR(dev, MODULE, "alloc mapping data failed");
        return NULL;
    }
    /* A count of 0 still asks for one element, so that an empty list does not become a zero-sized
       allocation. */
    uint64_t *cpu = kt4n_vesk_kzalloc_array(desc->count ? desc->count : 1, sizeof(*cpu));
    if (!cpu) {
        HAL_ERR(dev, MODULE, "alloc cpu page array failed");
        kt4n_vesk_kfree(m);
        return NULL;
    }
    /* The caller's list holds device addresses, while the mapping calls below take the CPU's view
       of each piece. */
    for (uint32_t i = 0; i < desc->count; i++)
        cpu[i] = kt4n_dev_paddr_to_cpu_paddr(dev, desc->dev_paddrs[i]);
    bool contig = desc->count == 1;
    /* A single piece is mapped by its size and the cache mode. A mode outside the three handled
       here leaves vaddr NULL from the zeroed record, which ends in the failure path below. The
       array branch does not look at the cache mode. */
    if (contig) {
        if (cache_mode == KT4N_HAL_CACHE_UNCACHED || cache_mode == KT4N_HAL_CACHE_UNCACHED_ALT)
            m->vaddr = kt4n_vesk_ioremap(cpu[0], (size_t)desc->size);
        else if (cache_mode == KT4N_HAL_CACHE_WC)
            m->vaddr = kt4n_vesk_ioremap_wc_portable(cpu[0], (size_t)desc->size);
        else
            HAL_WARN(dev, MODULE, "unexpected cpu cache mode");
    } else if (kt4n_vesk_os_map_phys_array_to_lin(cpu, desc->count, &m->vaddr, &m->pages)) {
        m->vaddr = NULL;
    }
    /* The address array is needed only while the mapping is made, so it is freed on success and
       failure alike. */
    kt4n_vesk_kfree(cpu);
    if (!m->vaddr) {
        HAL_ERR(dev, MODULE, "mapping lma failed, mapping_flags: %lld, phys_contig: %d", (long long)cache_mode,
                contig ? 1 : 0);
        kt4n_vesk_kfree(m);
        return NULL;
    }
    /* A page count of 0 marks a single piece; the unmapping goes by it to choose iounmap. */
    if (contig)
        m->pages = 0;
    m->size = desc->size;
    m->type = KT4N_HAL_PHYSMEM_LOCAL;
    return m;
}

void kt4n_hal_physmem_kernel_unmapping(struct vesk_device *dev, struct kt4n_hal_physmem_mapping *map)
{
    if (!dev || !map) {
        INVALID_PARAMS();
        return;
    }
    if (map->type == KT4N_HAL_PHYSMEM_OTHER)
        return;
    if (map->type != KT4N_HAL_PHYSMEM_LOCAL) {
        HAL_ERR(dev, MODULE, "unexpected memory type: %d", (int)map->type);
        return;
    }
    if (!map->pages)
        kt4n_vesk_iounmap(map->vaddr);
    else if (kt4n_vesk_is_vmalloc_addr(map->vaddr))
        kt4n_vesk_os_unmap_phys_array_to_lin(map->vaddr, map->pages);
    else
        HAL_ERR(dev, MODULE, "given kernel address is not a vmalloc addr");
    kt4n_vesk_kfree(map);
}
