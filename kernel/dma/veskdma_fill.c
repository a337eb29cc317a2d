/*
 * Fill requests: segments filled with a 32-bit value through an AXI DMA
 * channel of the dmaengine framework. One descriptor is prepared per
 * segment, all are submitted, and the call waits once for the last
 * completion callback.
 *
 * A wait that times out stops the channel before anything of the request is
 * released: once the terminate returns no callback can run, so the record,
 * its completion and the mappings are freed with nothing left to use them.
 */
#include "kt4n_veskdma.h"

#include "kt4n_hal.h"
#include "veskdma_utils.h"

#define FILL_WAIT_JIFFIES 60000 /* jiffies, not milliseconds */
#define FILL_DIR_HOST 1
#define FILL_DIR_DEVICE 2
#define PCIE_WRITE_CHANNELS 8u
#define PCIE_CHANNELS 16u

#define DBG_INFO 0x402u

struct veskdma_memset_cleanup_data {
    uint64_t *addr;
    int32_t *size;
};

struct veskdma_cleanup_data {
    int pending;
    int prepared;
    struct vesk_spinlock *lock;
    struct vesk_completion *done;
    int direction;
    uint32_t kind;
    struct vesk_device *dev;
    struct veskdma_memset_cleanup_data *memset;
    struct vesk_dma_tx **txs;
};

bool veskdma_channel_filter(struct vesk_device *owner, uint32_t index, const char *name, void *arg)
{
    const struct veskdma_filter_param *p = arg;

    if (!name || !p || p->dev != owner)
        return false;
    vdma_dbg(DBG_INFO, p->dev, "private: %s, dma_type: %d\n", name, p->dma_type);
    switch (p->dma_type) {
    case FILL_DMA_TYPE_AXI:
        return !kt4n_vesk_strcmp(name, "vesk-dma");
    case FILL_DMA_TYPE_AXI_REMAP:
        return !kt4n_vesk_strcmp(name, "vesk-dmar");
    case FILL_DMA_TYPE_PCIE:
        if (kt4n_vesk_strcmp(name, "vesk-pdma"))
            return false;
        return (p->direction == 1 && index < PCIE_WRITE_CHANNELS) ||
               (p->direction == 0 && index >= PCIE_WRITE_CHANNELS && index < PCIE_CHANNELS);
    default:
        return false;
    }
}

static void veskdma_cleanup_data_free(struct veskdma_cleanup_data *cd)
{
    if (!cd)
        return;
    if (cd->memset) {
        kt4n_vesk_kvfree(cd->memset->addr);
        kt4n_vesk_kvfree(cd->memset->size);
        kt4n_vesk_kfree(cd->memset);
    }
    kt4n_vesk_kvfree(cd->txs);
    if (cd->done)
        kt4n_vesk_completion_free(cd->done);
    if (cd->lock)
        kt4n_vesk_spinlock_free(cd->lock);
    kt4n_vesk_kfree(cd);
}

static struct veskdma_cleanup_data *
veskdma_cleanup_data_alloc(struct vesk_device *dev, uint32_t kind, int direction, uint32_t count)
{
    struct veskdma_cleanup_data *cd = kt4n_vesk_kzalloc_kernel(sizeof(*cd));
    size_t n = count ? count : 1;

    if (!cd) {
        vdma_err(dev, "alloc dma cleanup_data failed\n");
        return NULL;
    }
    cd->dev = dev;
    cd->kind = kind;
    cd->direction = direction;
    cd->lock = kt4n_vesk_spinlock_alloc();
    if (!cd->lock) {
        vdma_err(dev, "alloc dma cleanup_lock failed\n");
        goto fail;
    }
    cd->done = kt4n_vesk_completion_alloc();
    if (!cd->done) {
        vdma_err(dev, "alloc dma cleanup_event failed\n");
        goto fail;
    }
    cd->txs = kt4n_vesk_kvzalloc_kernel(sizeof(*cd->txs) * n);
    if (!cd->txs) {
        vdma_err(dev, "alloc dma tx_descs failed\n");
        goto fail;
    }
    cd->memset = kt4n_vesk_kzalloc_kernel(sizeof(*cd->memset));
    if (cd->memset) {
        cd->memset->addr = kt4n_vesk_kvzalloc_kernel(sizeof(uint64_t) * n);
        cd->memset->size = kt4n_vesk_kvzalloc_kernel(sizeof(int32_t) * n);
    }
    if (!cd->memset || !cd->memset->addr || !cd->memset->size) {
        vdma_err(dev, "alloc dma cleanup_data data failed\n");
        goto fail;
    }
    return cd;
fail:
    veskdma_cleanup_data_free(cd);
    return NULL;
}

static void veskdma_callback(void *arg)
{
    struct veskdma_cleanup_data *cd = arg;
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(cd->lock);
    int left = --cd->pending;

    kt4n_vesk_spin_unlock_irqrestore(cd->lock, flags);
    if (!left)
        kt4n_vesk_complete(cd->done);
}

/* Submits the prepared descriptors from first on, then waits once for all
 * of them. */
static int32_t veskdma_submit_transfer(struct vesk_dma_chan *chan, struct veskdma_cleanup_data *cd,
                                       int first)
{
    int32_t cookie = 0;

    for (int i = first; i < cd->prepared; i++) {
        cookie = kt4n_vesk_dmaengine_submit(cd->txs[i]);
        if (cookie < 0) {
            vdma_err(cd->dev, "submit transfer failed\n");
            return -5;
        }
    }
    if (!kt4n_vesk_wait_for_completion_timeout(cd->done, FILL_WAIT_JIFFIES)) {
        vdma_err(cd->dev, "transfer timeout\n");
        return -2;
    }
    if (kt4n_vesk_dma_async_is_tx_complete(chan, cookie)) {
        vdma_err(cd->dev, "transfer not complete\n");
        return -999;
    }
    vdma_dbg(DBG_INFO, cd->dev, "transfer complete\n");
    return 0;
}

/* Host segments were mapped for the device: their mappings go once the
 * channel has stopped. Only prepared segments are touched. */
static void veskdma_cleanup(struct veskdma_cleanup_data *cd, uint64_t gtt_base)
{
    if (cd->direction != FILL_DIR_HOST)
        return;
    for (int i = 0; i < cd->prepared; i++)
        kt4n_vesk_dma_unmap_page(cd->dev, cd->memset->addr[i] - gtt_base,
                                 kt4n_vesk_page_align((uint64_t)cd->memset->size[i]));
}

int32_t kt4n_veskdma_memset(struct vesk_device *dev, uint64_t *addr, uint32_t *value, int32_t *size,
                            uint32_t count, uint8_t is_dev_addr)
{
    struct veskdma_filter_param param = {dev, is_dev_addr ? FILL_DIR_DEVICE : FILL_DIR_HOST,
                                         FILL_DMA_TYPE_AXI};
    struct veskdma_cleanup_data *cd;
    struct vesk_dma_chan *chan;
    int32_t ret = 0;
    int first = 0; /* the first descriptor not yet submitted */
    uint64_t gtt_base = dev ? kt4n_hal_get_gtt_dev_base(dev) : 0;

    if (!dev || (count && (!addr || !value || !size))) {
        vdma_printk(VESK_KERN_ERR, "invalid params\n");
        return -1;
    }
    kt4n_vesk_dma_set_mask_64(dev);
    cd = veskdma_cleanup_data_alloc(dev, kt4n_vesk_dma_cap_memset, param.direction, count);
    if (!cd) {
        vdma_err(dev, "request dma cleanup_data failed\n");
        return -3;
    }
    chan = kt4n_vesk_dma_request_channel(kt4n_vesk_dma_cap_memset, veskdma_channel_filter, &param);
    if (!chan) {
        vdma_err(dev, "request dma channel failed\n");
        veskdma_cleanup_data_free(cd);
        return -4;
    }
    for (uint32_t i = 0; i < count; i++) {
        struct vesk_dma_tx *tx;

        /* Every descriptor of the controller reads the one fill buffer,
         * which a preparation rewrites with its value: descriptors of
         * another value must have run before the next is prepared. */
        if (cd->prepared > first && value[i] != value[i - 1]) {
            ret = veskdma_submit_transfer(chan, cd, first);
            if (ret)
                break;
            first = cd->prepared;
            kt4n_vesk_reinit_completion(cd->done);
        }

        uint64_t target = addr[i];

        if (size[i] <= 0 || !addr[i] || addr[i] + (uint64_t)size[i] < addr[i]) {
            vdma_err(dev, "segment %d: address %#llx size %d cannot be filled\n", (int)i,
                     (unsigned long long)addr[i], size[i]);
            ret = -1;
            break;
        }
        if (!is_dev_addr) {
            const void *va = (const void *)(uintptr_t)addr[i];
            uint64_t bus = kt4n_vesk_dma_map_page(dev, kt4n_vesk_virt_to_page(va),
                                                  kt4n_vesk_offset_in_page(va),
                                                  kt4n_vesk_page_align((uint64_t)size[i]));

            if (!bus) {
                vdma_err(dev, "dma prepare meset failed\n");
                ret = -1;
                break;
            }
            target = bus + gtt_base;
        }
        tx = kt4n_vesk_dmaengine_prep_memset(chan, target, value[i], (uint64_t)size[i]);
        if (!tx) {
            vdma_err(dev, "tx is null\n");
            if (!is_dev_addr)
                kt4n_vesk_dma_unmap_page(dev, target - gtt_base,
                                         kt4n_vesk_page_align((uint64_t)size[i]));
            vdma_err(dev, "dma prepare meset failed\n");
            ret = -1;
            break;
        }
        cd->memset->addr[i] = target;
        cd->memset->size[i] = size[i];
        kt4n_vesk_dmaengine_set_tx_desc_cb(tx, veskdma_callback, cd);
        cd->txs[cd->prepared++] = tx;
        cd->pending++;
    }
    if (!ret)
        ret = veskdma_submit_transfer(chan, cd, first);
    /* The channel stops before the record goes: after a time-out the engine
     * may still be running, and its callback would use the record. */
    kt4n_vesk_dmaengine_terminate_all(chan);
    kt4n_vesk_dma_release_channel(chan);
    veskdma_cleanup(cd, gtt_base);
    veskdma_cleanup_data_free(cd);
    return ret;
}
