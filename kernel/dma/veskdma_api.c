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

/* What a transfer's waiter and its completion callback share. Both own it:
 * after a time-out the transfer service may still call back, so whichever of
 * the two lets go last frees it, with the mapped-address array the waiter
 * left behind. */
struct veskdma_wait {
    struct vesk_completion *done;
    vesk_atomic_t owners;
    uint64_t *mapped; /* set only when a timed-out waiter leaves it */
};

static struct veskdma_wait *veskdma_wait_alloc(void)
{
    struct veskdma_wait *w = kt4n_vesk_kzalloc_kernel(sizeof(*w));

    if (!w)
        return NULL;
    w->done = kt4n_vesk_completion_alloc();
    if (!w->done) {
        kt4n_vesk_kfree(w);
        return NULL;
    }
    kt4n_vesk_atomic_write(&w->owners, 2);
    return w;
}

static void veskdma_wait_put(struct veskdma_wait *w)
{
    if (!kt4n_vesk_atomic_dec_and_test(&w->owners))
        return;
    kt4n_vesk_kvfree(w->mapped);
    kt4n_vesk_completion_free(w->done);
    kt4n_vesk_kfree(w);
}

/* A transfer that was never started never calls back: its waiter is the only
 * owner left. */
static void veskdma_wait_put_unstarted(struct veskdma_wait *w)
{
    kt4n_vesk_atomic_dec(&w->owners);
    veskdma_wait_put(w);
}

static void veskdma_new_callback(void *arg)
{
    struct veskdma_wait *w = arg;

    kt4n_vesk_complete(w->done);
    veskdma_wait_put(w);
}

/* Waits for the transfer. After a time-out the transfer service may still use
 * the mapped host memory, which stays mapped: false means the caller must
 * leave it so, handing its mapped-address array (if any) to the wait. */
static bool veskdma_wait(struct vesk_device *dev, struct veskdma_wait *w)
{
    if (kt4n_vesk_wait_for_completion_timeout(w->done, kt4n_vesk_msecs_to_jiffies(VESKDMA_WAIT_MS)))
        return true;
    vdma_err(dev, "dma transfer timeout\n");
    return false;
}

int32_t kt4n_veskdma_memcpy(struct vesk_device *dev, uint64_t *src, uint64_t *dst, int32_t *size,
                            uint32_t count, int dir)
{
    bool host_mapped = dir == KT4N_VESKDMA_HOST_TO_DEV || dir == KT4N_VESKDMA_DEV_TO_HOST;
    struct veskdma_wait *wait = NULL;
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
    wait = veskdma_wait_alloc();
    if (!wait) {
        vdma_err(dev, "alloc dma completion event failed\n");
        ret = -VESK_ENOMEM;
        goto unmap;
    }
    ret = kt4n_hal_dma_transfer(dev, dir == KT4N_VESKDMA_HOST_TO_DEV ? mapped : src,
                                dir == KT4N_VESKDMA_DEV_TO_HOST ? mapped : dst, size, count, dir, 0,
                                veskdma_new_callback, wait);
    if (ret) {
        vdma_err(dev, "kt4n_hal_dma_transfer failed, (error-%d dir-%d cnt-%d)\n", ret, dir,
                 (int)count);
        veskdma_wait_put_unstarted(wait);
    } else if (!veskdma_wait(dev, wait)) {
        /* Still used by the transfer service: left mapped, and the array
         * goes with the wait, freed once the transfer completes. */
        wait->mapped = mapped;
        veskdma_wait_put(wait);
        return -VESK_ETIMEDOUT;
    } else {
        veskdma_wait_put(wait);
    }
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
    struct veskdma_wait *wait = veskdma_wait_alloc();
    int32_t ret;

    if (!wait) {
        vdma_err(dev, "alloc dma completion event failed\n");
        return 5;
    }
    ret = kt4n_hal_dma_transfer(dev, src, dst, size, count, dir, 0, veskdma_new_callback, wait);
    if (ret) {
        vdma_err(dev, "kt4n_hal_dma_transfer failed\n");
        veskdma_wait_put_unstarted(wait);
        return ret;
    }
    if (!veskdma_wait(dev, wait))
        ret = -VESK_ETIMEDOUT;
    veskdma_wait_put(wait);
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

/* Packet arrays are filled and sent a chunk at a time, so that a request of
 * several GB split into small packets never sizes its arrays by its whole
 * packet count. */
#define VESKDMA_SPLIT_CHUNK 4096

int32_t kt4n_veskdma_split_packet_and_memcpy(struct vesk_device *dev, uint64_t *src,
                                             uint64_t *dst, int32_t *size, uint32_t count,
                                             int dir, int32_t packet)
{
    uint64_t *nsrc, *ndst;
    int32_t *nsize;
    int64_t total = 0;
    uint32_t cap, n = 0;
    bool negative = false;
    int32_t ret = 0;

    if (!dev || !src || !dst || !size || !count || packet < 0) {
        vdma_printk(VESK_KERN_ERR, "invalid params\n");
        return -1;
    }
    if (!packet)
        return kt4n_veskdma_memcpy(dev, src, dst, size, count, dir);
    for (uint32_t i = 0; i < count; i++) {
        total += size[i] / packet + (size[i] % packet ? 1 : 0);
        negative |= size[i] < 0;
    }
    /* A size list whose packets do not add up is reported before anything
     * is sent. */
    if (negative) {
        vdma_printk(VESK_KERN_ERR, "miscalculation index: %d, cnt: %d\n", 0, (int)total);
        vdma_err(dev, "split transfer data packet failed\n");
        return -1;
    }
    if (total <= (int64_t)count)
        return kt4n_veskdma_memcpy(dev, src, dst, size, count, dir);

    cap = total < VESKDMA_SPLIT_CHUNK ? (uint32_t)total : VESKDMA_SPLIT_CHUNK;
    nsrc = kt4n_vesk_kvmalloc_kernel(sizeof(*nsrc) * cap);
    ndst = kt4n_vesk_kvmalloc_kernel(sizeof(*ndst) * cap);
    nsize = kt4n_vesk_kvmalloc_kernel(sizeof(*nsize) * cap);
    if (!nsrc || !ndst || !nsize) {
        vdma_err(dev, "alloc new array failed\n");
        ret = -3;
        goto out;
    }
    for (uint32_t i = 0; i < count && !ret; i++) {
        uint64_t s = src[i], d = dst[i];

        for (int32_t left = size[i]; left > 0 && !ret;) {
            int32_t len = kt4n_vesk_min(packet, left);

            nsrc[n] = s;
            ndst[n] = d;
            nsize[n] = len;
            s += (uint64_t)len;
            d += (uint64_t)len;
            left -= len;
            if (++n == cap) {
                ret = kt4n_veskdma_memcpy(dev, nsrc, ndst, nsize, n, dir);
                n = 0;
            }
        }
    }
    if (!ret && n)
        ret = kt4n_veskdma_memcpy(dev, nsrc, ndst, nsize, n, dir);
out:
    kt4n_vesk_kvfree(nsrc);
    kt4n_vesk_kvfree(ndst);
    kt4n_vesk_kvfree(nsize);
    return ret;
}
