/*
 * Copy services: segment lists handed as a whole to the transfer service,
 * with packet splitting, a bounce path for small-BAR boards and a
 * compatibility entry for PCIe bus addresses.
 */
#include "kt4n_veskdma.h"

#include "kt4n_hal.h"
#include "veskdma_utils.h"

#define VESKDMA_WAIT_MS 60000
#define VESKDMA_BOUNCE_SIZE 0x200000

/* Completes the completion stored in the slot. */
static void veskdma_new_callback(void *slot)
{
    struct vesk_completion **done = slot;

    if (done && *done)
        kt4n_vesk_complete(*done);
}

/* The slot lives on the heap: a transfer that outlives its wait may still
 * call back through it. */
static struct vesk_completion **veskdma_slot_alloc(void)
{
    struct vesk_completion **slot = kt4n_vesk_kzalloc_kernel(sizeof(*slot));

    if (!slot)
        return NULL;
    *slot = kt4n_vesk_completion_alloc();
    if (!*slot) {
        kt4n_vesk_kfree(slot);
        return NULL;
    }
    return slot;
}

static void veskdma_slot_free(struct vesk_completion **slot)
{
    kt4n_vesk_completion_free(*slot);
    kt4n_vesk_kfree(slot);
}

/* Waits for the transfer. After a time-out the transfer service may still
 * use the slot and the mapped host memory, so the caller must leave them
 * alive: true means they may be released. */
static bool veskdma_wait(struct vesk_device *dev, struct vesk_completion **slot)
{
    if (kt4n_vesk_wait_for_completion_timeout(*slot, kt4n_vesk_msecs_to_jiffies(VESKDMA_WAIT_MS)))
        return true;
    vdma_err(dev, "dma transfer timeout\n");
    return false;
}

int32_t kt4n_veskdma_memcpy(struct vesk_device *dev, uint64_t *src, uint64_t *dst, int32_t *size,
                            uint32_t count, int dir)
{
    bool host_mapped = dir == KT4N_VESKDMA_HOST_TO_DEV || dir == KT4N_VESKDMA_DEV_TO_HOST;
    struct vesk_completion **slot = NULL;
    uint64_t *mapped = NULL;
    int32_t ret = 0;

    if (host_mapped) {
        uint64_t *host = dir == KT4N_VESKDMA_HOST_TO_DEV ? src : dst;

        mapped = kt4n_vesk_kvzalloc_kernel(sizeof(*mapped) * (count ? count : 1));
        if (!mapped) {
            vdma_err(dev, "alloc memory failed\n");
            return -VESK_ENOMEM;
        }
        for (uint32_t i = 0; i < count; i++) {
            mapped[i] = kt4n_hal_dma_map(dev, dir == KT4N_VESKDMA_HOST_TO_DEV, host[i],
                                         (uint64_t)(uint32_t)size[i]);
            if (!mapped[i]) {
                ret = -VESK_EFAULT;
                goto unmap;
            }
        }
    }
    slot = veskdma_slot_alloc();
    if (!slot) {
        vdma_err(dev, "alloc dma completion event failed\n");
        ret = -VESK_ENOMEM;
        goto unmap;
    }
    ret = kt4n_hal_dma_transfer(dev, dir == KT4N_VESKDMA_HOST_TO_DEV ? mapped : src,
                                dir == KT4N_VESKDMA_DEV_TO_HOST ? mapped : dst, size, count, dir, 0,
                                veskdma_new_callback, slot);
    if (ret) {
        vdma_err(dev, "kt4n_hal_dma_transfer failed, (error-%d dir-%d cnt-%d)\n", ret, dir,
                 (int)count);
    } else if (!veskdma_wait(dev, slot)) {
        /* Still owned by the transfer service: left allocated and mapped. */
        return -VESK_ETIMEDOUT;
    }
    veskdma_slot_free(slot);
unmap:
    if (mapped) {
        for (uint32_t i = 0; i < count; i++)
            if (mapped[i])
                kt4n_hal_dma_unmap(dev, mapped[i]);
        kt4n_vesk_kvfree(mapped);
    }
    return ret;
}

int32_t kt4n_veskdma_transfer_fast(struct vesk_device *dev, uint64_t *src, uint64_t *dst,
                                   int32_t *size, uint32_t count, int dir)
{
    struct vesk_completion **slot = veskdma_slot_alloc();
    int32_t ret;

    if (!slot) {
        vdma_err(dev, "alloc dma completion event failed\n");
        return 5;
    }
    ret = kt4n_hal_dma_transfer(dev, src, dst, size, count, dir, 0, veskdma_new_callback, slot);
    if (ret) {
        vdma_err(dev, "kt4n_hal_dma_transfer failed\n");
    } else if (!veskdma_wait(dev, slot)) {
        return -VESK_ETIMEDOUT;
    }
    veskdma_slot_free(slot);
    return ret;
}

int32_t kt4n_veskdma_compat_memcpy_sg(struct vesk_device *dev, uint64_t *src, uint64_t *dst,
                                      int32_t *size, uint32_t count, int dir)
{
    uint64_t *tmp = kt4n_vesk_kvmalloc_kernel(sizeof(*tmp) * (count ? count : 1));
    uint64_t *bus = dir == KT4N_VESKDMA_HOST_TO_DEV ? dst : src;
    int32_t ret;

    if (!tmp)
        return -1;
    if (dir != KT4N_VESKDMA_HOST_TO_DEV && dir != KT4N_VESKDMA_DEV_TO_HOST) {
        vdma_printk(VESK_KERN_WARNING, " not support dma_xfer_direction[%d]\n", dir);
        kt4n_vesk_kvfree(tmp);
        return 1;
    }
    for (uint32_t i = 0; i < count; i++)
        tmp[i] = kt4n_cpu_paddr_to_dev_paddr(dev, kt4n_pcie_paddr_to_cpu_paddr(dev, bus[i]));
    if (dir == KT4N_VESKDMA_HOST_TO_DEV)
        ret = kt4n_veskdma_memcpy(dev, src, tmp, size, count, dir);
    else
        ret = kt4n_veskdma_memcpy(dev, tmp, dst, size, count, dir);
    kt4n_vesk_kvfree(tmp);
    return ret;
}

static int32_t veskdma_copy_one(struct vesk_device *dev, uint64_t from, uint64_t to, int32_t len,
                                int dir)
{
    int32_t ret = kt4n_veskdma_memcpy(dev, &from, &to, &len, 1, dir);

    if (ret)
        vdma_err(dev, "dma memcpy from %#llx to %#llx failed\n", (unsigned long long)from,
                 (unsigned long long)to);
    return ret;
}

int32_t kt4n_veskdma_memcpy_for_smallbar_sg(struct vesk_device *dev, uint64_t *src,
                                            uint64_t *dst, int32_t *size, uint32_t count,
                                            int dir)
{
    uint64_t bounce = dma_alloc_vram(dev, 0, VESKDMA_BOUNCE_SIZE);
    int32_t ret = 0;

    if (!bounce) {
        vdma_err(dev, "alloc buffer from dma zone failed\n");
        return -1;
    }
    for (uint32_t i = 0; i < count && !ret; i++) {
        int32_t chunks =
            size[i] > 0 ? (int32_t)kt4n_vesk_div_round_up((int64_t)size[i], VESKDMA_BOUNCE_SIZE) : 0;
        uint64_t s = src[i], d = dst[i];

        for (int32_t j = 0; j < chunks; j++) {
            int32_t len = j == chunks - 1 ? size[i] - j * VESKDMA_BOUNCE_SIZE : VESKDMA_BOUNCE_SIZE;

            if (dir == KT4N_VESKDMA_HOST_TO_DEV) {
                ret = veskdma_copy_one(dev, s, bounce, len, KT4N_VESKDMA_HOST_TO_DEV);
                if (!ret)
                    ret = veskdma_copy_one(dev, bounce, d, len, KT4N_VESKDMA_DEV_TO_DEV);
            } else if (dir == KT4N_VESKDMA_DEV_TO_HOST) {
                ret = veskdma_copy_one(dev, s, bounce, len, KT4N_VESKDMA_DEV_TO_DEV);
                if (!ret)
                    ret = veskdma_copy_one(dev, bounce, d, len, KT4N_VESKDMA_DEV_TO_HOST);
            } else {
                vdma_err(dev, "not support dir\n");
                ret = 4;
            }
            if (ret)
                break;
            s += (uint64_t)len;
            d += (uint64_t)len;
        }
    }
    dma_free_vram(dev, 0, bounce);
    return ret;
}

int32_t kt4n_veskdma_split_packet_and_memcpy(struct vesk_device *dev, uint64_t *src,
                                             uint64_t *dst, int32_t *size, uint32_t count,
                                             int dir, int32_t packet)
{
    uint64_t *nsrc, *ndst;
    int32_t *nsize;
    int64_t total = 0, filled = 0;
    bool overflow = false;
    int32_t ret;

    if (!dev || !src || !dst || !size || !count || packet < 0) {
        vdma_printk(VESK_KERN_ERR, "invalid params\n");
        return -1;
    }
    if (!packet)
        return kt4n_veskdma_memcpy(dev, src, dst, size, count, dir);
    for (uint32_t i = 0; i < count; i++)
        total += size[i] / packet + (size[i] % packet ? 1 : 0);
    if (total <= (int64_t)count)
        return kt4n_veskdma_memcpy(dev, src, dst, size, count, dir);

    nsrc = kt4n_vesk_kvmalloc_kernel(sizeof(*nsrc) * (size_t)total);
    ndst = kt4n_vesk_kvmalloc_kernel(sizeof(*ndst) * (size_t)total);
    nsize = kt4n_vesk_kvmalloc_kernel(sizeof(*nsize) * (size_t)total);
    if (!nsrc || !ndst || !nsize) {
        vdma_err(dev, "alloc new array failed\n");
        ret = -3;
        goto out;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint64_t s = src[i], d = dst[i];

        /* Bounded by total: a size list that does not add up is reported,
         * never written past the arrays. */
        for (int32_t left = size[i]; left > 0; filled++) {
            int32_t len = kt4n_vesk_min(packet, left);

            if (filled == total) {
                overflow = true;
                break;
            }

            nsrc[filled] = s;
            ndst[filled] = d;
            nsize[filled] = len;
            s += (uint64_t)len;
            d += (uint64_t)len;
            left -= len;
        }
    }
    if (overflow || filled != total) {
        vdma_printk(VESK_KERN_ERR, "miscalculation index: %d, cnt: %d\n", (int)filled, (int)total);
        vdma_err(dev, "split transfer data packet failed\n");
        ret = -1;
    } else {
        ret = kt4n_veskdma_memcpy(dev, nsrc, ndst, nsize, (uint32_t)total, dir);
    }
out:
    kt4n_vesk_kvfree(nsrc);
    kt4n_vesk_kvfree(ndst);
    kt4n_vesk_kvfree(nsize);
    return ret;
}
