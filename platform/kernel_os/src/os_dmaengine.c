/* The dmaengine objects the glue owns: a device with its channels, each
 * channel carrying the controller back-end's record, descriptor pools and
 * slave configurations. All of them are device-managed. */
#include "os_internal.h"

#include <stdio.h>

#define SLAVE_CONFIG_SIZE 64

struct vesk_dma_chan {
    uint32_t index;
    void *priv;
};

struct vesk_dma_device {
    struct vesk_device *dev;
    struct vesk_dma_chan **chans;
    uint32_t count;
};

struct vesk_dma_pool {
    char name[32];
    size_t size, align, boundary;
};

struct vesk_dma_device *kt4n_vesk_alloc_dma_device(struct vesk_device *dev)
{
    struct vesk_dma_device *d = dev ? kt4n_vesk_devm_kzalloc(dev, sizeof(*d)) : NULL;
    if (d)
        d->dev = dev;
    return d;
}

struct vesk_dma_chan **vesk_axi_dma_alloc_chan(struct vesk_dma_device *dma, uint32_t count)
{
    if (!dma || !count || count > 64)
        return NULL;
    struct vesk_dma_chan **chans = kt4n_vesk_devm_kzalloc(dma->dev, sizeof(*chans) * count);
    if (!chans)
        return NULL;
    for (uint32_t i = 0; i < count; i++) {
        chans[i] = kt4n_vesk_devm_kzalloc(dma->dev, sizeof(**chans));
        if (!chans[i])
            return NULL; /* what was made goes with the device */
        chans[i]->index = i;
    }
    dma->chans = chans;
    dma->count = count;
    return chans;
}

void vesk_axi_dma_set_chan_private(struct vesk_dma_chan *chan, void *priv)
{
    if (chan)
        chan->priv = priv;
}

void *vesk_axi_dma_get_chan_private(const struct vesk_dma_chan *chan) { return chan ? chan->priv : NULL; }

uint32_t vesk_dma_chan_count(const struct vesk_dma_device *dma) { return dma ? dma->count : 0; }

struct vesk_dma_pool *kt4n_vesk_dmam_pool_create(const char *name, struct vesk_device *dev, size_t size, size_t align,
                                                 size_t boundary)
{
    if (!dev || !size || (align & (align - 1)))
        return NULL;
    struct vesk_dma_pool *p = kt4n_vesk_devm_kzalloc(dev, sizeof(*p));
    if (!p)
        return NULL;
    snprintf(p->name, sizeof(p->name), "%s", name ? name : "");
    p->size = size;
    p->align = align;
    p->boundary = boundary;
    return p;
}

void *kt4n_vesk_alloc_dma_slave_config(struct vesk_device *dev)
{
    return dev ? kt4n_vesk_devm_kzalloc(dev, SLAVE_CONFIG_SIZE) : NULL;
}

size_t kt4n_vesk_dma_slave_config_size(void) { return SLAVE_CONFIG_SIZE; }
