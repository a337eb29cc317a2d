/* The dmaengine objects the glue owns: a device with its channels, each
 * channel carrying the controller back-end's record, descriptor pools and
 * slave configurations. All of them are device-managed. */
#include "os_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

uint64_t kt4n_vesk_dma_slave_config_src_addr(const void *config)
{
    uint64_t v = 0;
    if (config)
        memcpy(&v, config, sizeof(v));
    return v;
}

uint64_t kt4n_vesk_dma_slave_config_dst_addr(const void *config)
{
    uint64_t v = 0;
    if (config)
        memcpy(&v, (const uint8_t *)config + 8, sizeof(v));
    return v;
}

struct vesk_scatterlist {
    struct vesk_sim_sg_entry e;
    int last;
};

struct vesk_scatterlist *vesk_sim_sg_create(const struct vesk_sim_sg_entry *entries, unsigned count)
{
    if (!entries || !count)
        return NULL;
    struct vesk_scatterlist *sg = calloc(count, sizeof(*sg));
    if (!sg)
        return NULL;
    for (unsigned i = 0; i < count; i++)
        sg[i].e = entries[i];
    sg[count - 1].last = 1;
    return sg;
}

void vesk_sim_sg_free(struct vesk_scatterlist *sg) { free(sg); }

struct vesk_scatterlist *kt4n_vesk_sg_next(struct vesk_scatterlist *sg) { return sg && !sg->last ? sg + 1 : NULL; }

uint64_t kt4n_vesk_sg_phys(const struct vesk_scatterlist *sg) { return sg->e.phys; }
uint32_t kt4n_vesk_sg_length(const struct vesk_scatterlist *sg) { return sg->e.length; }
uint64_t kt4n_vesk_sg_dma_address(const struct vesk_scatterlist *sg) { return sg->e.dma_address; }
uint32_t kt4n_vesk_sg_dma_len(const struct vesk_scatterlist *sg) { return sg->e.dma_length; }
