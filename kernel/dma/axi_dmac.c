/*
 * AXI DMA controller back-end: probe and removal, interrupts, hardware
 * set-up and power, channel admission, the start of a descriptor chain,
 * interrupt decoding, pause and resume, and the register dump.
 *
 * The register layout changes at more than eight channels: the enable,
 * suspend and write-enable bits move, and so does the common interrupt bit.
 * Every register access goes through the HAL register map; a failed access
 * is logged and the sequence goes on, as the hardware would see the rest.
 */
#include "kt4n_veskdma_axi.h"

#include "kt4n_hal.h"
#include "veskdma_utils.h"

/* Together with the poll interval this bounds a pause request: 20 polls of 2 microseconds each, so
   about 40 microseconds of delay at most. */
#define AXI_PAUSE_POLLS 20
#define AXI_PAUSE_POLL_US 2

#define DBG_INFO 0x202u
#define DBG_VERBOSE 0x201u

/* Picks the register layout for the bit helpers below. The limit is inclusive: a controller with
   exactly AXI_DMA_FEW_CHANNELS channels still uses the small layout. */
static bool few_channels(const struct axi_dma_chip *chip)
{
    return chip->dw->hdata.nr_channels <= AXI_DMA_FEW_CHANNELS;
}

/* ---- register access ---- */

static void axi_dma_iowrite32(struct axi_dma_chip *chip, int32_t reg, uint32_t val)
{
    uint32_t module = chip->dw->hdata.reg_module;

    if (kt4n_hal_reg_write32(chip->gpu, module, reg, val))
        vdma_err(chip->gpu, "module:%d, reg:%d write reg fail.\n", (int)module, (int)reg);
}

/* A failed read is logged but not reported to the caller; val starts at zero, so the result is 0
   if the HAL stored nothing. */
static uint32_t axi_dma_ioread32(struct axi_dma_chip *chip, int32_t reg)
{
    uint32_t module = chip->dw->hdata.reg_module, val = 0;

    if (kt4n_hal_reg_read32(chip->gpu, module, reg, &val))
        vdma_err(chip->gpu, "module:%d, reg:%d read reg fail.\n", (int)module, (int)reg);
    return val;
}

/* Channel registers share one register id across channels; chan->reg_offset, set in
   axi_dma_rsc_init, selects the copy that belongs to this channel. */
static void axi_chan_iowrite32(struct axi_dma_chan *chan, int32_t reg, uint32_t val)
{
    struct axi_dma_chip *chip = chan->chip;
    uint32_t module = chip->dw->hdata.reg_module;

    if (kt4n_hal_reg_write32_offset(chip->gpu, module, reg, chan->reg_offset, val))
        vdma_err(chip->gpu, "module:%d, reg:%d write reg fail.\n", (int)module, (int)reg);
}

static uint32_t axi_chan_ioread32(struct axi_dma_chan *chan, int32_t reg)
{
    struct axi_dma_chip *chip = chan->chip;
    uint32_t module = chip->dw->hdata.reg_module, val = 0;

    if (kt4n_hal_reg_read32_offset(chip->gpu, module, reg, chan->reg_offset, &val))
        vdma_err(chip->gpu, "module:%d, reg:%d read reg fail.\n", (int)module, (int)reg);
    return val;
}

/* 64-bit channel registers: the low word at the channel offset, the high
 * word four bytes on. */
static void axi_chan_iowrite64(struct axi_dma_chan *chan, int32_t reg, uint64_t val)
{
    struct axi_dma_chip *chip = chan->chip;
    uint32_t module = chip->dw->hdata.reg_module;

    /* The two halves are separate 32-bit writes, low word first. If the low write fails, the ||
       skips the high one, and a single message covers both. */
    if (kt4n_hal_reg_write32_offset(chip->gpu, module, reg, chan->reg_offset, (uint32_t)val) ||
        kt4n_hal_reg_write32_offset(chip->gpu, module, reg, chan->reg_offset + 4,
                                    (uint32_t)(val >> 32)))
        vdma_err(chip->gpu, "module:%d, reg:%d write64 reg fail.\n", (int)module, (int)reg);
}

static uint64_t axi_chan_ioread64(struct axi_dma_chan *chan, int32_t reg)
{
    struct axi_dma_chip *chip = chan->chip;
    uint32_t module = chip->dw->hdata.reg_module, lo = 0, hi = 0;

    if (kt4n_hal_reg_read32_offset(chip->gpu, module, reg, chan->reg_offset, &lo) ||
        kt4n_hal_reg_read32_offset(chip->gpu, module, reg, chan->reg_offset + 4, &hi))
        vdma_err(chip->gpu, "module:%d, reg:%d read64 reg fail.\n", (int)module, (int)reg);
    /* The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined. A
       half that could not be read stays zero. */
    return (uint64_t)hi << 32 | lo;
}

static uint32_t ext_offset(const struct axi_dma_chan *chan)
{
    /* The slots are rotated by one against the channel index, and the mask wraps the last one:
       channel 0 uses slot 1, channel 14 slot 15, and channel 15 slot 0. */
    return AXI_DMA_EXT_BASE + ((chan->index + 1u) & 15u) * AXI_DMA_EXT_STRIDE;
}

/* The extension registers live in a module of their own, so these two helpers use
   AXI_DMA_EXT_MODULE instead of the reg_module from the platform data. */
static uint32_t axi_chan_ext_ioread32(struct axi_dma_chan *chan)
{
    uint32_t val = 0;

    if (kt4n_hal_reg_read32_offset(chan->chip->gpu, AXI_DMA_EXT_MODULE, AXI_DMA_EXT_ENTITY,
                                   ext_offset(chan), &val))
        vdma_err(chan->chip->gpu, "module:%d, reg:%d read reg fail.\n", (int)AXI_DMA_EXT_MODULE,
                 AXI_DMA_EXT_ENTITY);
    return val;
}

static void axi_chan_ext_iowrite32(struct axi_dma_chan *chan, uint32_t val)
{
    if (kt4n_hal_reg_write32_offset(chan->chip->gpu, AXI_DMA_EXT_MODULE, AXI_DMA_EXT_ENTITY,
                                    ext_offset(chan), val))
        vdma_err(chan->chip->gpu, "module:%d, reg:%d write reg fail.\n", (int)AXI_DMA_EXT_MODULE,
                 AXI_DMA_EXT_ENTITY);
}

/* ---- channel bits ---- */

static uint32_t ch_en_bit(const struct axi_dma_chan *chan) { return 1u << chan->index; }

/* Write-enable bit that goes with ch_en_bit. Channel 3 has its enable at bit 3 and its
   write-enable at bit 11 in the small layout, or bit 19 in the large one. */
static uint32_t ch_en_we_bit(const struct axi_dma_chan *chan)
{
    return 1u << (chan->index + (few_channels(chan->chip) ? 8 : 16));
}

/* Suspend bit and its write-enable bit together, as a pause request needs both. Channel 2 gives
   bits 18 and 26 in the small layout, bits 2 and 18 in the large one. */
static uint32_t ch_susp_bits(const struct axi_dma_chan *chan)
{
    if (few_channels(chan->chip))
        return 1u << (16 + chan->index) | 1u << (24 + chan->index);
    return 1u << chan->index | 1u << (16 + chan->index);
}

/* The write-enable half of ch_susp_bits alone. Written without the suspend bit it withdraws the
   request for this channel; it must stay in step with the positions used above. */
static uint32_t ch_susp_we_bit(const struct axi_dma_chan *chan)
{
    return 1u << (chan->index + (few_channels(chan->chip) ? 24 : 16));
}

static bool chan_enabled(struct axi_dma_chan *chan)
{
    return axi_dma_ioread32(chan->chip, AXI_DMA_REG_CH_EN) & ch_en_bit(chan);
}

/* Writes the write-enable bit with the enable bit left at zero, which turns off this channel
   without a read-modify-write of the bits the others share. It does not wait for the channel to go
   idle. */
static void axi_chan_disable(struct axi_dma_chan *chan)
{
    axi_dma_iowrite32(chan->chip, AXI_DMA_REG_CH_EN, ch_en_we_bit(chan));
}

/* Clears the status enables and leaves AXI_CH_REG_INTSIGNAL_ENA as it was;
   axi_dmac_chan_block_xfer_start writes both again for each chain. */
static void axi_chan_irq_disable(struct axi_dma_chan *chan)
{
    axi_chan_iowrite32(chan, AXI_CH_REG_INTSTATUS_ENA, 0);
}

static void axi_dma_disable(struct axi_dma_chip *chip)
{
    axi_dma_iowrite32(chip, AXI_DMA_REG_CFG, AXI_DMA_CFG_DISABLE);
}

/* Callers test the result for NULL, because axi_dma_rsc_init can stop before every channel has
   been given its private data. */
static struct axi_dma_chan *chan_at(struct axi_dma_chip *chip, uint32_t i)
{
    return vesk_axi_dma_get_chan_private(chip->dw->chans[i]);
}

/* Read-modify-write, so the other bits of the extension register survive. On chip families other
   than DMA_CHIP_JX6Q this does nothing. */
static void set_ext_bit(struct axi_dma_chan *chan)
{
    if (chan->chip->chip_family == DMA_CHIP_JX6Q)
        axi_chan_ext_iowrite32(chan, axi_chan_ext_ioread32(chan) | AXI_DMA_EXT_BIT);
}

/* ---- probe and removal ---- */

static uint8_t fill_buf_role(const struct axi_dma_chip *chip, uint32_t cores)
{
    /* The same role must be passed when the fill buffer is allocated and when it is freed, so both
       sides compute it here. It is 2 for position 1 on a four-core GPU and 0 otherwise. */
    return chip->pos == 1 && cores == 4 ? 2 : 0;
}

/* Armed by the glue as a watchdog of a running chain: what the controller
 * shows at expiry goes to the log. */
static void axi_dma_timer_fn(void *data)
{
    struct axi_dma_chip *chip = data;

    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++)
        if (chan_at(chip, i))
            axi_dmac_dump_hw_info(chan_at(chip, i));
}

/* Copies the platform data into the chip and checks it. chip->pdev, chip->gpu and chip->dw must be
   set before the call; on -1 the copy may already have been made, and the caller gives up the
   chip. */
static int get_device_properties(struct axi_dma_chip *chip)
{
    const struct axi_dma_hdata *h = kt4n_vesk_platform_get_data(chip->pdev);

    if (!h)
        return -1;
    chip->dw->hdata = *h;
    /* A channel count beyond the register layout would shift past the
     * enable register's bits. */
    if (h->axi_rw_burst_len < 1 || h->axi_rw_burst_len > 256 || !h->nr_channels ||
        h->nr_channels > AXI_DMA_MAX_CHANNELS)
        return -1;
    /* The platform data gives the burst length as a count from 1 to 256, while the chip keeps it
       minus one: 1 becomes 0 and 256 becomes 255. */
    chip->dw->hdata.axi_rw_burst_len = h->axi_rw_burst_len - 1;
    chip->dw->hdata.restrict_axi_burst_len = 1;
    chip->pos = h->pos;
    vdma_dbg(DBG_INFO, chip->gpu, "nr_channels: %d, nr_masters: %d, m_data_width: %d\n",
             (int)h->nr_channels, (int)h->nr_masters, (int)h->m_data_width);
    return 0;
}

/* Builds the software state without touching the DMA registers, which is left to axi_dmac_hw_init.
   The chip, dw and channel structures are device-managed, so the error paths release just the
   timer and the fill buffer by hand. */
struct axi_dma_chip *axi_dma_rsc_init(struct vesk_platform_device *pdev)
{
    struct vesk_device *dev = pdev ? kt4n_vesk_platform_to_dev(pdev) : NULL;
    struct vesk_device *gpu = dev ? kt4n_vesk_get_parent(dev) : NULL;
    uint32_t cores = kt4n_hal_get_gpu_core_nums();
    struct axi_dma_chip *chip;
    struct axi_dma *dw;

    /* One test covers a NULL pdev, a missing device and a missing parent, since each of them
       leaves gpu NULL. */
    if (!gpu)
        return NULL;
    chip = kt4n_vesk_devm_kzalloc(dev, sizeof(*chip));
    if (!chip) {
        vdma_printk(VESK_KERN_ERR, "failed to alloc chip!\n");
        return NULL;
    }
    dw = kt4n_vesk_devm_kzalloc(dev, sizeof(*dw));
    if (!dw) {
        vdma_err(gpu, "failed to alloc dma!\n");
        return NULL;
    }
    chip->dw = dw;
    dw->dma = kt4n_vesk_alloc_dma_device(dev);
    if (!dw->dma) {
        vdma_err(gpu, "failed to alloc axi_dma device!\n");
        return NULL;
    }
    /* The timer is allocated here but not started. Its callback walks dw->chans, so it must not be
       armed before this function has succeeded. */
    chip->timer = kt4n_vesk_timer_alloc(axi_dma_timer_fn, chip);
    if (!chip->timer) {
        vdma_err(gpu, "failed to alloc axi_dma_timer!\n");
        return NULL;
    }
    /* These fields come before the calls below because get_device_properties reads chip->pdev and
       logs through chip->gpu. */
    chip->pdev = pdev;
    chip->dev = dev;
    chip->gpu = gpu;
    chip->chip_family = dma_get_chip_type(gpu);
    chip->gtt_dev_base = kt4n_hal_get_gtt_dev_base(gpu);
    vdma_dbg(DBG_INFO, gpu, "chip type: %d\n", (int)chip->chip_family);

    chip->irq = kt4n_vesk_get_pci_irq(kt4n_vesk_to_pci_dev(gpu));
    if (chip->irq < 0) {
        vdma_err(gpu, "failed to get chip irq!\n");
        goto free_timer;
    }
    if (get_device_properties(chip)) {
        vdma_err(gpu, "failed to get device properties!\n");
        goto free_timer;
    }
    /* Has to follow get_device_properties, because fill_buf_role depends on the chip->pos set
       there. */
    chip->fill_buf = dma_alloc_vram(gpu, fill_buf_role(chip, cores), AXI_DMA_FILL_BUF_SIZE);
    if (!chip->fill_buf) {
        vdma_err(gpu, "alloc dma memset buffer failed\n");
        goto free_timer;
    }
    /* nr_channels has been range-checked by now, so the array is sized from a count that is
       neither zero nor above AXI_DMA_MAX_CHANNELS. */
    dw->chans = vesk_axi_dma_alloc_chan(dw->dma, dw->hdata.nr_channels);
    if (!dw->chans) {
        vdma_err(gpu, "failed to alloc dma chans!\n");
        goto free_fill;
    }
    /* The pool hands out 64-byte blocks aligned to 64 bytes. */
    dw->desc_pool = kt4n_vesk_dmam_pool_create("veskgpu", gpu, 64, 64, 0);
    if (!dw->desc_pool) {
        vdma_err(gpu, "No memory for descriptors dma pool\n");
        goto free_fill;
    }
    for (uint32_t i = 0; i < dw->hdata.nr_channels; i++) {
        struct axi_dma_chan *chan = kt4n_vesk_devm_kzalloc(dev, sizeof(*chan));

        if (!chan) {
            vdma_err(gpu, "No memory for chan-%d private\n", (int)i);
            /* Running out of memory here does not fail the probe. The channels already set up keep
               their private data and the chip is returned; axi_dmac_hw_init later returns -1 at
               the first channel that has none. */
            break;
        }
        chan->index = (uint8_t)i;
        chan->chip = chip;
        /* Channel register blocks are evenly spaced: channel 0 sits at AXI_DMA_CHAN_BASE and
           channel 2 two strides further on. */
        chan->reg_offset = AXI_DMA_CHAN_BASE + i * AXI_DMA_CHAN_STRIDE;
        /* The result is not checked here; axi_dmac_slave_config tests the pointer before it copies
           into it. */
        chan->slave_config = kt4n_vesk_alloc_dma_slave_config(dev);
        chan->chan_attr = dw->hdata.chan_attr;
        vesk_axi_dma_set_chan_private(dw->chans[i], chan);
    }
    kt4n_vesk_platform_set_drvdata(pdev, chip);
    return chip;

/* The labels undo the steps in reverse order, and free_fill falls through to free_timer. A new
   resource that needs an explicit release belongs in this chain at the matching place. */
free_fill:
    dma_free_vram(gpu, fill_buf_role(chip, cores), chip->fill_buf);
free_timer:
    kt4n_vesk_timer_free(chip->timer);
    chip->timer = NULL;
    return NULL;
}

void axi_dmac_rsc_remove(struct axi_dma_chip *chip)
{
    if (!chip)
        return;
    if (chip->timer) {
        /* The synchronous delete waits for a callback that is still running, which matters because
           the callback uses the chip and its channels. The timer may be freed only after that. */
        kt4n_vesk_del_timer_sync(chip->timer);
        kt4n_vesk_timer_free(chip->timer);
        chip->timer = NULL;
    }
    if (chip->fill_buf)
        dma_free_vram(chip->gpu, fill_buf_role(chip, kt4n_hal_get_gpu_core_nums()), chip->fill_buf);
    /* Clearing the pointers makes a second call harmless, as both releases are skipped once their
       field is zero. */
    chip->fill_buf = 0;
}

/* ---- interrupts ---- */

static void axi_dma_irq_register(struct axi_dma_chip *chip, uint32_t id,
                                 axi_dma_irq_handler_t handler)
{
    int ret;

    /* An id of zero means that the platform data names no such interrupt. */
    if (!id)
        return;
    /* The handler is installed before the interrupt is enabled, so one that fires at once already
       finds it. Failures are logged and the sequence goes on. */
    ret = kt4n_hal_set_irq_handler(chip->gpu, (int)id, handler, chip);
    if (ret)
        vdma_err(chip->gpu, "failed to set axi dma interrupt handler, %d\n", ret);
    ret = kt4n_hal_dev_enable_irq(chip->gpu, (int)id);
    if (ret)
        vdma_err(chip->gpu, "failed to enable axi dma interrupts, %d\n", ret);
}

int axi_dmac_irq_init(struct axi_dma_chip *chip, axi_dma_irq_handler_t handler)
{
    /* Both interrupts share one handler and get the chip as their argument, so the handler must
       find the source itself, for instance through axi_dmac_get_irq_status. */
    axi_dma_irq_register(chip, chip->dw->hdata.chan_irq_id, handler);
    axi_dma_irq_register(chip, chip->dw->hdata.cmn_irq_id, handler);
    vdma_dbg(DBG_VERBOSE, chip->gpu, "chan irq id=%d: cmn irq id=%d\n",
             (int)chip->dw->hdata.chan_irq_id, (int)chip->dw->hdata.cmn_irq_id);
    return 0;
}

static void irq_disable(struct axi_dma_chip *chip, uint32_t id)
{
    if (id)
        kt4n_hal_dev_disable_irq(chip->gpu, (int)id);
}

static void irq_enable(struct axi_dma_chip *chip, uint32_t id)
{
    if (id)
        kt4n_hal_dev_enable_irq(chip->gpu, (int)id);
}

void axi_dmac_irq_remove(struct axi_dma_chip *chip)
{
    irq_disable(chip, chip->dw->hdata.chan_irq_id);
    irq_disable(chip, chip->dw->hdata.cmn_irq_id);
}

/* ---- hardware set-up and power ---- */

void axi_dmac_runtime_resume(struct axi_dma_chip *chip)
{
    /* Restores the controller-wide settings. Per-channel registers need no restoring here, because
       axi_dmac_chan_block_xfer_start writes them for each chain. The loop below ends at the first
       channel without private data. */
    axi_dma_iowrite32(chip, AXI_DMA_REG_CFG, AXI_DMA_CFG_ENABLE);
    if (chip->pos == 1)
        axi_dma_iowrite32(chip, AXI_DMA_REG_EXTRA, AXI_DMA_EXTRA_POS1);
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels && chan_at(chip, i); i++)
        set_ext_bit(chan_at(chip, i));
}

int axi_dmac_hw_init(struct axi_dma_chip *chip)
{
    /* The reset is written first, so that the settings made by axi_dmac_runtime_resume come after
       it and are not lost to it. */
    axi_dma_iowrite32(chip, AXI_DMA_REG_RESET, AXI_DMA_RESET_ASSERT);
    axi_dmac_runtime_resume(chip);
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++) {
        struct axi_dma_chan *chan = chan_at(chip, i);

        /* Channels before this one have already been silenced when -1 is returned. */
        if (!chan)
            return -1;
        axi_chan_irq_disable(chan);
        axi_chan_disable(chan);
        set_ext_bit(chan);
    }
    return 0;
}

void axi_dmac_runtime_suspend(struct axi_dma_chip *chip) { axi_dma_disable(chip); }

void axi_dmac_hw_remove(struct axi_dma_chip *chip)
{
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++) {
        struct axi_dma_chan *chan = chan_at(chip, i);

        /* Skips a missing channel instead of giving up as axi_dmac_hw_init does, so teardown
           reaches all the others and still disables the controller. */
        if (!chan)
            continue;
        axi_chan_irq_disable(chan);
        axi_chan_disable(chan);
    }
    axi_dma_disable(chip);
}

void axi_dmac_suspend(struct axi_dma_chip *chip)
{
    /* Interrupts go off before the controller does, and axi_dmac_resume runs the opposite way: the
       controller is set up first, then the interrupts are let through. */
    irq_disable(chip, chip->dw->hdata.cmn_irq_id);
    irq_disable(chip, chip->dw->hdata.chan_irq_id);
    axi_dma_disable(chip);
}

void axi_dmac_resume(struct axi_dma_chip *chip)
{
    axi_dmac_runtime_resume(chip);
    irq_enable(chip, chip->dw->hdata.cmn_irq_id);
    irq_enable(chip, chip->dw->hdata.chan_irq_id);
}

/* ---- channels ---- */

int axi_dmac_chan_is_available(struct axi_dma_chan *chan)
{
    /* Asks the hardware, not a software flag. 0 means the channel is idle and may be handed out;
       -1 means its enable bit is still set, and the whole enable register is logged. */
    if (chan_enabled(chan)) {
        vdma_err(chan->chip->gpu, "chan%d is non-idle!\n", chan->index);
        vdma_err(chan->chip->gpu, "reg's num: %d of chan is error!\n",
                 (int)axi_dma_ioread32(chan->chip, AXI_DMA_REG_CH_EN));
        return -1;
    }
    vdma_dbg(DBG_VERBOSE, chan->chip->gpu, "chan%d: allocating\n", chan->index);
    return 0;
}

int axi_dmac_chan_release(struct axi_dma_chan *chan)
{
    int ret = 0;

    if (chan_enabled(chan)) {
        vdma_err(chan->chip->gpu, "chan%d is non-idle!\n", chan->index);
        /* A busy channel is reported but still shut down: the disable and the interrupt mask below
           run in either case. */
        ret = -1;
    }
    axi_chan_disable(chan);
    axi_chan_irq_disable(chan);
    return ret;
}

int axi_dmac_chan_terminate(struct axi_dma_chan *chan)
{
    /* Requests the stop and returns at once. The interrupt enables stay as they are, unlike in
       axi_dmac_chan_release. */
    axi_chan_disable(chan);
    return 0;
}

void axi_dmac_chan_disable(struct axi_dma_chan *chan) { axi_chan_disable(chan); }

void axi_dmac_chan_block_xfer_start(struct axi_dma_desc *desc)
{
    struct axi_dma_chan *chan = desc->chan;
    struct axi_dma_chip *chip = chan->chip;
    uint32_t prio = chip->dw->hdata.priority[chan->index];

    /* Reprogramming a running channel would disturb its transfer, so the descriptor is not
       started. The function returns nothing; the log is the one sign of this. */
    if (chan_enabled(chan)) {
        vdma_err(chip->gpu, "chan%d is non-idle!\n", chan->index);
        return;
    }
    if (kt4n_hal_get_gpu_raw_enabled(chip->gpu))
        kt4n_hal_sync_raw_intr(chip->gpu, 2, 1);
    axi_dma_iowrite32(chip, AXI_DMA_REG_CFG, AXI_DMA_CFG_ENABLE);
    if (chip->pos == 1)
        axi_dma_iowrite32(chip, AXI_DMA_REG_EXTRA, AXI_DMA_EXTRA_POS1);
    axi_chan_iowrite32(chan, AXI_CH_REG_CFG_LO, AXI_CH_CFG_LO_START);
    /* The priority comes from the per-channel table in the platform data, and its field sits at a
       different shift in each register layout. */
    axi_chan_iowrite32(chan, AXI_CH_REG_CFG_HI,
                       prio << (few_channels(chip) ? AXI_CH_CFG_HI_PRIO_SHIFT_FEW
                                                   : AXI_CH_CFG_HI_PRIO_SHIFT_MANY) |
                           AXI_CH_CFG_HI_BASE);
    /* This is the register id used for the position 1 setting above, but written through the
       channel offset, so it reaches this channel's copy. The descriptor's attributes take effect
       with the valid flag beside them. */
    if (chip->chip_family == DMA_CHIP_JX8)
        axi_chan_iowrite32(chan, AXI_DMA_REG_EXTRA, desc->attr | AXI_DMA_EXTRA_ATTR_VALID);
    /* Device address of the descriptor chain, from which the controller fetches the transfer
       parameters itself; that is why no source, destination or length is written here. */
    axi_chan_iowrite64(chan, AXI_CH_REG_LLP, desc->lli_dev_addr);
    /* Both enables are written anew for each chain, because channel set-up and release clear the
       status enables. */
    axi_chan_iowrite32(chan, AXI_CH_REG_INTSIGNAL_ENA, AXI_CH_INTSIGNAL_ENA_START);
    axi_chan_iowrite32(chan, AXI_CH_REG_INTSTATUS_ENA, AXI_CH_INTSTATUS_ENA_START);
    /* Last: the enable bit starts the channel on what was written above. */
    axi_dma_iowrite32(chip, AXI_DMA_REG_CH_EN, ch_en_bit(chan) | ch_en_we_bit(chan));
}

int axi_dmac_slave_config(struct axi_dma_chan *chan, const void *config)
{
    if (chan->slave_config && config)
        kt4n_vesk_memcpy(chan->slave_config, config, kt4n_vesk_dma_slave_config_size());
    return 0;
}

uint32_t axi_dmac_get_irq_status(struct axi_dma_chip *chip)
{
    uint32_t common = axi_dma_ioread32(chip, AXI_DMA_REG_COMMON_INTSTATUS);
    uint32_t status = axi_dma_ioread32(chip, AXI_DMA_REG_INTSTATUS);
    /* The common interrupt shows up in the channel status word in the small layout and in the
       common status register in the large one. Conversion to bool keeps the test true whichever
       bit is set. */
    bool pending =
        few_channels(chip) ? status & AXI_DMA_COMMON_IRQ_FEW : common & AXI_DMA_COMMON_IRQ_MANY;

    if (pending) {
        common = axi_dma_ioread32(chip, AXI_DMA_REG_COMMON_INTSTATUS);
        /* Writes back exactly the bits just read, so a cause raised after the read is not cleared
           unseen. */
        axi_dma_iowrite32(chip, AXI_DMA_REG_COMMON_INTCLEAR, common);
        vdma_err(chip->gpu, "common IRQ status: 0x%08x\n", common);
    }
    /* Returned unmasked: in the small layout the word may still hold the common interrupt bit
       beside the channel bits. */
    return status;
}

int axi_dmac_chan_irq_process(struct axi_dma_chan *chan)
{
    /* Returns 1 if nothing is pending for this channel, 0 for a finished transfer, and -1 for an
       error or a status without a done bit. */
    uint32_t status = axi_chan_ioread32(chan, AXI_CH_REG_INTSTATUS);

    if (!status)
        return 1;
    /* Acknowledged before decoding, with the value that was read, so every return path below
       leaves these bits cleared. */
    axi_chan_iowrite32(chan, AXI_CH_REG_INTCLEAR, status);
    /* Errors are tested first, so a status with both an error and a done bit counts as a failure. */
    if (status & AXI_CH_IRQ_ERRORS)
        return -1;
    return status & AXI_CH_IRQ_DONE ? 0 : -1;
}

int axi_dmac_chan_pause(struct axi_dma_chan *chan)
{
    int left = AXI_PAUSE_POLLS;

    axi_dma_iowrite32(chan->chip, AXI_DMA_REG_CH_SUSP, ch_susp_bits(chan));
    /* The result is the number of polls left: 20 if the first check sees the suspension, 18 if the
       third one does, and 0 if none of the 20 checks did. */
    while (left > 0 && !(axi_chan_ioread32(chan, AXI_CH_REG_INTSTATUS) & AXI_CH_IRQ_SUSPENDED)) {
        kt4n_vesk_udelay(AXI_PAUSE_POLL_US);
        left--;
    }
    /* Clears the suspended bit, so that the next pause does not take an old one for its own and
       axi_dmac_chan_irq_process does not find it. */
    axi_chan_iowrite32(chan, AXI_CH_REG_INTCLEAR, AXI_CH_IRQ_SUSPENDED);
    /* Set even when the polls ran out, because the suspend request has been written by then and
       axi_dmac_chan_resume withdraws it only if this flag is set. */
    chan->paused = 1;
    return left;
}

int axi_dmac_chan_resume(struct axi_dma_chan *chan)
{
    if (chan->paused) {
        /* The write-enable bit goes out with the suspend bit at zero, which lifts the suspension
           for this channel and leaves the others alone. */
        axi_dma_iowrite32(chan->chip, AXI_DMA_REG_CH_SUSP, ch_susp_we_bit(chan));
        chan->paused = 0;
    }
    return 0;
}

void axi_dmac_dump_hw_info(struct axi_dma_chan *chan)
{
    static const int32_t wide[] = {AXI_CH_REG_SAR,       AXI_CH_REG_DAR,
                                   AXI_CH_REG_BLOCK_TS,  AXI_CH_REG_CTL,
                                   AXI_CH_REG_CFG,       AXI_CH_REG_LLP,
                                   AXI_CH_REG_STATUS,    AXI_CH_REG_INTSTATUS_ENA,
                                   AXI_CH_REG_INTSTATUS, AXI_CH_REG_INTSIGNAL_ENA};
    /* These are controller-wide registers read without a channel offset, so the timer's dump of
       all channels reads them again for each one. */
    static const int32_t narrow[] = {AXI_DMA_REG_CFG, AXI_DMA_REG_CH_EN, AXI_DMA_REG_INTSTATUS};
    struct vesk_device *gpu = chan->chip->gpu;

    for (unsigned i = 0; i < sizeof(narrow) / sizeof(narrow[0]); i++)
        veskdma_print(VESK_LOG_NOTICE, gpu, "[%s][%s:%d]chan-%d REG_ENTITY%04d: %#x\n",
                      VESKDMA_MODULE, __func__, __LINE__, chan->index, (int)narrow[i],
                      axi_dma_ioread32(chan->chip, narrow[i]));
    /* Channel registers are read as 64-bit pairs at this channel's offset. Each value is two
       separate reads, so on a running channel the halves may come from different moments. */
    for (unsigned i = 0; i < sizeof(wide) / sizeof(wide[0]); i++)
        veskdma_print(VESK_LOG_NOTICE, gpu, "[%s][%s:%d]chan-%d REG_ENTITY%04d: %#llx\n",
                      VESKDMA_MODULE, __func__, __LINE__, chan->index, (int)wide[i],
                      (unsigned long long)axi_chan_ioread64(chan, wide[i]));
}

/* ---- accessors ---- */

struct vesk_platform_device *axi_dmac_get_platform_device(struct axi_dma_chip *chip)
{
    return chip->pdev;
}

struct vesk_platform_device *axi_dmac_chan_get_platform_device(struct axi_dma_chan *chan)
{
    return chan->chip->pdev;
}

struct vesk_dma_device *axi_dmac_get_dma_device(struct axi_dma_chip *chip) { return chip->dw->dma; }

uint32_t axi_dmac_get_chancnt(struct axi_dma_chip *chip) { return chip->dw->hdata.nr_channels; }

struct vesk_dma_chan **axi_dmac_get_chan(struct axi_dma_chip *chip) { return chip->dw->chans; }

uint32_t axi_dmac_get_pos(struct axi_dma_chip *chip) { return chip->pos; }

struct vesk_timer *axi_dmac_get_timer(struct axi_dma_chip *chip) { return chip->timer; }

/* Reports the software flag kept by pause and resume, not the suspend state in the hardware: 1
   after a pause request, 0 once resumed. */
uint8_t axi_dmac_get_chan_tx_stat(struct axi_dma_chan *chan) { return chan->paused; }
