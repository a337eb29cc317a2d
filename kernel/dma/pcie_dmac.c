/*
 * PCIe DMA controller back-end: probe and removal, the interrupt, hardware
 * set-up and power, channel admission and stop, the start of a descriptor
 * chain, interrupt decoding and the register dump.
 *
 * Registers are reached through the driver's register interface, built at
 * probe from the addresses the HAL register map gives for every entity of
 * the controller's module; afterwards an access cannot fail. Write channels
 * (0-7) and read channels (8-15) differ only in their register block, their
 * doorbell and the half of the interrupt status they report in.
 */
#include "kt4n_veskdma_pcie.h"

#include "kt4n_hal.h"
#include "veskdma_utils.h"

#define DBG_INFO 0x102u
#define DBG_VERBOSE 0x101u

/* Probe reads the platform data through this structure and copies it whole, so a change of size or
   a shift of bus_base must fail the build. */
_Static_assert(sizeof(struct pcie_dma_hdata) == 40, "PCIe DMA platform data layout");
_Static_assert(__builtin_offsetof(struct pcie_dma_hdata, bus_base) == 24,
               "PCIe DMA platform data layout");

/* The register table belongs to the chip; its channels share it and differ only by the offset
   added to an access. */
static struct dma_regif *regif_of(struct pcie_dma_chan *chan) { return &chan->chip->regif; }

bool is_write_chan(const struct pcie_dma_chan *chan)
{
    return chan->index < PCIE_DMA_WRITE_CHANNELS;
}

static uint32_t chan_reg_offset(const struct pcie_dma_chan *chan)
{
    /* Probe sets just the offset of the channel's own direction and leaves the other at zero, so
       register accesses should go through this choice. */
    return is_write_chan(chan) ? chan->wr_reg_offset : chan->rd_reg_offset;
}

static uint32_t chan_read(struct pcie_dma_chan *chan, uint32_t entity)
{
    /* A channel register is named by its entity number, the same for all channels; the offset then
       moves the access to this channel's block. */
    return dma_regif_read32_offset(regif_of(chan), entity, chan_reg_offset(chan));
}

static void chan_write(struct pcie_dma_chan *chan, uint32_t entity, uint32_t value)
{
    dma_regif_write32_offset(regif_of(chan), entity, chan_reg_offset(chan), value);
}

/* The bit of a channel within its direction's half of the status. */
static uint32_t chan_bit(const struct pcie_dma_chan *chan)
{
    /* Channel 11 is read channel 3, so it uses bit 3 of the read half and the number 3 at the read
       doorbell. */
    return is_write_chan(chan) ? chan->index : chan->index - PCIE_DMA_WRITE_CHANNELS;
}

static struct pcie_dma_chan *chan_at(struct pcie_dma_chip *chip, uint32_t i)
{
    /* Probe can leave a channel without a record, which is why the loops over the channels test
       the result for NULL. */
    return vesk_pcie_dma_get_chan_private(chip->dw->chans[i]);
}

/* Idle: stopped or never run (status 0 or 3) with nothing left to move. */
static bool chan_busy(struct pcie_dma_chan *chan)
{
    uint32_t status =
        (chan_read(chan, PCIE_CH_REG_CTL) & PCIE_CH_CTL_STATUS_MASK) >> PCIE_CH_CTL_STATUS_SHIFT;

    if (status != 0 && status != PCIE_CH_CTL_STATUS_STOPPED)
        return true;
    /* A stopped status alone is not enough: a channel showing status 3 with 0x200 bytes left still
       counts as busy. */
    return chan_read(chan, PCIE_CH_REG_XFER_SIZE) != 0;
}

/* Stops the channel through its direction's doorbell, then clears the two registers that chan_busy
   looks at. */
static void chan_stop(struct pcie_dma_chan *chan)
{
    uint32_t doorbell = is_write_chan(chan) ? PCIE_DMA_REG_WR_DOORBELL : PCIE_DMA_REG_RD_DOORBELL;

    /* The doorbell takes the channel's number within its direction, not a bit mask; the stop flag
       tells this write from a start. */
    dma_regif_write32(regif_of(chan), doorbell, chan_bit(chan) | PCIE_DMA_DOORBELL_STOP);
    /* Writing zero clears the whole control register, so the channel's interrupt enable goes with
       it. */
    chan_write(chan, PCIE_CH_REG_CTL, 0);
    chan_write(chan, PCIE_CH_REG_XFER_SIZE, 0);
}

/* The test keeps an idle channel from getting a stop doorbell and having its control register
   cleared. */
static void chan_stop_if_busy(struct pcie_dma_chan *chan)
{
    if (chan_busy(chan))
        chan_stop(chan);
}

void pcie_dma_chan_irq_disable(struct pcie_dma_chan *chan, uint32_t mask)
{
    /* Reads the register first so that only the bits in mask are cleared and the rest of the
       control word survives. */
    chan_write(chan, PCIE_CH_REG_CTL, chan_read(chan, PCIE_CH_REG_CTL) & ~mask);
}

/* Switches the write and the read engine together, changing only the enable bit in each register. */
static void engines_set(struct pcie_dma_chip *chip, bool on)
{
    static const uint32_t engines[] = {PCIE_DMA_REG_WR_ENGINE_EN, PCIE_DMA_REG_RD_ENGINE_EN};

    for (size_t i = 0; i < sizeof(engines) / sizeof(engines[0]); i++) {
        uint32_t v = dma_regif_read32(&chip->regif, engines[i]);

        dma_regif_write32(&chip->regif, engines[i],
                          on ? v | PCIE_DMA_ENGINE_EN : v & ~PCIE_DMA_ENGINE_EN);
    }
}

void pcie_dma_disable(struct pcie_dma_chip *chip) { engines_set(chip, false); }

/* ---- probe and removal ---- */

/* Armed by the glue as a watchdog of a running chain: what the controller
 * shows at expiry goes to the log. */
static void pcie_dma_timer_fn(void *data)
{
    /* The pointer is the chip given to kt4n_vesk_timer_alloc at probe, so the timer must be gone
       before the chip's register table is. */
    struct pcie_dma_chip *chip = data;

    /* Only logs: no channel is stopped or restarted, and channels without a record are passed
       over. */
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++)
        if (chan_at(chip, i))
            pcie_dmac_dump_hw_info(chan_at(chip, i));
}

static int pciedma_get_device_properties(struct pcie_dma_chip *chip)
{
    const struct pcie_dma_hdata *h = kt4n_vesk_platform_get_data(chip->pdev);

    /* The channel count indexes the channel array and the register blocks:
     * nothing beyond the sixteen the controller has. */
    if (!h || !h->nr_channels || h->nr_channels > PCIE_DMA_MAX_CHANNELS) {
        /* A channel count of -1 in the message means there was no platform data at all. */
        vdma_err(chip->gpu, "invalid platform data: nr_channels %d\n",
                 h ? (int)h->nr_channels : -1);
        return -1;
    }
    /* Copied by value, so later code reads the channel count and address bases from the
       controller's own record. */
    chip->dw->hdata = *h;
    vdma_dbg(DBG_INFO, chip->gpu, "nr_channels: %d\n", (int)h->nr_channels);
    return 0;
}

static void pcie_dmac_regif_deinit(struct pcie_dma_chip *chip)
{
    kt4n_vesk_kfree(chip->regif.regs);
    /* Cleared after the free so that the chip keeps no pointer to the old table. */
    chip->regif.regs = NULL;
    chip->regif.count = 0;
}

static int pcie_dmac_regif_init(struct pcie_dma_chip *chip)
{
    uint32_t count;

    if (!chip->gpu) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]invalid params\n", __func__, __LINE__);
        return -1;
    }
    /* The map's size decides the size of the table, so entity numbers can index it directly. */
    count = kt4n_hal_reg_map_size_get(chip->gpu, KT4N_HAL_MOD_PCIE_DMA);
    /* Every entity the driver names must be in the map. */
    if (count <= PCIE_CH_REG_LLP_HI) {
        vdma_err(chip->gpu, "failed to get dma reg map size\n");
        return -1;
    }
    chip->regif.regs = kt4n_vesk_kzalloc_array(count, sizeof(void *));
    if (!chip->regif.regs) {
        vdma_err(chip->gpu, "failed to alloc dma reg array\n");
        return -1;
    }
    chip->regif.count = (int)count;
    for (uint32_t i = 0; i < count; i++) {
        /* Each address is checked once here, which is why the accesses elsewhere need no error
           path. One missing address fails the set-up and releases the table. */
        chip->regif.regs[i] = kt4n_hal_get_reg_addr(chip->gpu, KT4N_HAL_MOD_PCIE_DMA, (int32_t)i);
        if (!chip->regif.regs[i]) {
            vdma_err(chip->gpu, "failed to get dma reg-%d addr\n", (int)i);
            pcie_dmac_regif_deinit(chip);
            return -1;
        }
    }
    return 0;
}

/* Builds the chip record in order of need: memory, timer, interrupt number, platform data,
   channels, register table. Memory from the devm calls goes with the device, so failures before
   the timer exists simply return; later ones must free the timer. */
struct pcie_dma_chip *pcie_dmac_rsc_init(struct vesk_platform_device *pdev)
{
    struct vesk_device *dev = pdev ? kt4n_vesk_platform_to_dev(pdev) : NULL;
    /* The platform device is a child of the GPU device, and the HAL calls and log messages use the
       parent. */
    struct vesk_device *gpu = dev ? kt4n_vesk_get_parent(dev) : NULL;
    struct pcie_dma_chip *chip;
    struct pcie_dma *dw;

    if (!gpu)
        return NULL;
    chip = kt4n_vesk_devm_kzalloc(dev, sizeof(*chip));
    if (!chip) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]failed to alloc chip!\n", __func__, __LINE__);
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
        vdma_err(gpu, "failed to alloc pcie_dma device!\n");
        return NULL;
    }
    /* Only allocated here, not armed; the chip is passed as the argument its function will
       receive. */
    chip->timer = kt4n_vesk_timer_alloc(pcie_dma_timer_fn, chip);
    if (!chip->timer) {
        vdma_err(gpu, "failed to alloc pcie_dma_timer!\n");
        return NULL;
    }
    chip->pdev = pdev;
    chip->dev = dev;
    chip->gpu = gpu;
    chip->chip_family = dma_get_chip_type(gpu);
    vdma_dbg(DBG_INFO, gpu, "chip type: %d\n", (int)chip->chip_family);

    chip->irq = kt4n_vesk_get_pci_irq(kt4n_vesk_to_pci_dev(gpu));
    if (chip->irq < 0) {
        vdma_err(gpu, "failed to get chip irq!\n");
        goto free_timer;
    }
    /* Must come before the channel array is allocated, because it checks and stores the count used
       for that and for the loop below. */
    if (pciedma_get_device_properties(chip))
        goto free_timer;
    dw->chans = vesk_pcie_dma_alloc_chan(dw->dma, dw->hdata.nr_channels);
    if (!dw->chans) {
        vdma_err(gpu, "failed to alloc dma chans!\n");
        goto free_timer;
    }
    for (uint32_t i = 0; i < dw->hdata.nr_channels; i++) {
        struct pcie_dma_chan *chan = kt4n_vesk_devm_kzalloc(dev, sizeof(*chan));

        if (!chan)
            break;
        chan->index = (uint8_t)i;
        chan->chip = chip;
        chan->slave_config = kt4n_vesk_alloc_dma_slave_config(dev);
        /* Channel 10 is the third read channel, so its block starts at the read base plus 2
           strides. */
        if (i < PCIE_DMA_WRITE_CHANNELS)
            chan->wr_reg_offset = PCIE_DMA_WR_CHAN_BASE + i * PCIE_DMA_CHAN_STRIDE;
        else
            chan->rd_reg_offset =
                PCIE_DMA_RD_CHAN_BASE + (i - PCIE_DMA_WRITE_CHANNELS) * PCIE_DMA_CHAN_STRIDE;
        vesk_pcie_dma_set_chan_private(dw->chans[i], chan);
    }
    /* The last step that can fail. It cleans up its own table on error, so only the timer is left
       to release. */
    if (pcie_dmac_regif_init(chip)) {
        vdma_err(gpu, "init dma regif failed\n");
        goto free_timer;
    }
    /* Set only on success, so the platform device never points to a half-built chip. */
    kt4n_vesk_platform_set_drvdata(pdev, chip);
    return chip;

/* The timer is not tied to the device's lifetime as the devm memory is, so it needs this explicit
   release. */
free_timer:
    kt4n_vesk_timer_free(chip->timer);
    chip->timer = NULL;
    return NULL;
}

/* Undoes the parts of probe that the device does not release itself; NULL is accepted. */
void pcie_dmac_rsc_remove(struct pcie_dma_chip *chip)
{
    if (!chip)
        return;
    if (chip->timer) {
        /* Waits for a timer function that is still running. It reads registers through the table
           freed below, so this order must be kept. */
        kt4n_vesk_del_timer_sync(chip->timer);
        kt4n_vesk_timer_free(chip->timer);
        chip->timer = NULL;
    }
    pcie_dmac_regif_deinit(chip);
}

/* ---- the interrupt ---- */

static void pcie_dma_irq_register(struct pcie_dma_chip *chip, pcie_dma_irq_handler_t handler)
{
    /* The handler is set before the interrupt is enabled, so none can arrive without one; the chip
       is the argument it gets back. */
    int ret = kt4n_hal_set_irq_handler(chip->gpu, PCIE_DMA_IRQ_ID, handler, chip);

    if (ret)
        vdma_err(chip->gpu, "failed to set pcie dma interrupt handler, %d\n", ret);
    ret = kt4n_hal_dev_enable_irq(chip->gpu, PCIE_DMA_IRQ_ID);
    if (ret)
        vdma_err(chip->gpu, "failed to enable pcie dma interrupts, %d\n", ret);
}

/* Set-up errors show only in the log; the result is 0 in every case. */
int pcie_dmac_irq_init(struct pcie_dma_chip *chip, pcie_dma_irq_handler_t handler)
{
    pcie_dma_irq_register(chip, handler);
    return 0;
}

void pcie_dmac_irq_remove(struct pcie_dma_chip *chip)
{
    kt4n_hal_dev_disable_irq(chip->gpu, PCIE_DMA_IRQ_ID);
}

/* ---- hardware set-up and power ---- */

int pcie_dmac_hw_init(struct pcie_dma_chip *chip)
{
    /* The engines are switched on first, then each channel is brought to rest. */
    engines_set(chip, true);
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++) {
        struct pcie_dma_chan *chan = chan_at(chip, i);

        /* Ends at the first channel without a record, before the interrupt masks below are
           written. */
        if (!chan)
            return -1;
        /* The interrupt enable goes off before the stop, so that stopping a leftover transfer does
           not raise an interrupt from this channel. */
        pcie_dma_chan_irq_disable(chan, PCIE_CH_CTL_IRQ_EN);
        chan_stop_if_busy(chan);
    }
    /* The masks of both directions are cleared only after every channel is quiet. */
    dma_regif_write32(&chip->regif, PCIE_DMA_REG_WR_INT_MASK, 0);
    dma_regif_write32(&chip->regif, PCIE_DMA_REG_RD_INT_MASK, 0);
    return 0;
}

/* Stops the channels while the engines are still on and switches the engines off last. */
void pcie_dmac_hw_remove(struct pcie_dma_chip *chip)
{
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++) {
        struct pcie_dma_chan *chan = chan_at(chip, i);

        if (!chan)
            continue;
        chan_stop_if_busy(chan);
        pcie_dma_chan_irq_disable(chan, PCIE_CH_CTL_IRQ_EN);
    }
    pcie_dma_disable(chip);
}

/* Runtime power changes touch only the engine enables; channel registers and the interrupt line
   stay as they are. */
void pcie_dmac_runtime_resume(struct pcie_dma_chip *chip) { engines_set(chip, true); }

void pcie_dmac_runtime_suspend(struct pcie_dma_chip *chip) { engines_set(chip, false); }

void pcie_dmac_suspend(struct pcie_dma_chip *chip)
{
    /* The interrupt line goes first, so no handler is entered for this controller while its
       channels and engines are being shut down. */
    kt4n_hal_dev_disable_irq(chip->gpu, PCIE_DMA_IRQ_ID);
    for (uint32_t i = 0; i < chip->dw->hdata.nr_channels; i++)
        if (chan_at(chip, i))
            pcie_dma_chan_irq_disable(chan_at(chip, i), PCIE_CH_CTL_IRQ_EN);
    pcie_dma_disable(chip);
}

int pcie_dmac_resume(struct pcie_dma_chip *chip)
{
    /* Repeats the full hardware set-up, which stops any channel still shown as busy, and only then
       lets interrupts in again. The handler is not registered anew. */
    pcie_dmac_hw_init(chip);
    kt4n_hal_dev_enable_irq(chip->gpu, PCIE_DMA_IRQ_ID);
    return 0;
}

/* ---- channels ---- */

int pcie_dmac_chan_is_available(struct pcie_dma_chan *chan)
{
    /* Returns -1 for a channel that is still moving data and leaves it untouched; 0 means it can
       be handed out. */
    if (chan_busy(chan)) {
        vdma_err(chan->chip->gpu, "chan%d is non-idle!\n", chan->index);
        return -1;
    }
    vdma_dbg(DBG_VERBOSE, chan->chip->gpu, "chan%d: allocating\n", chan->index);
    return 0;
}

int pcie_dmac_chan_release(struct pcie_dma_chan *chan)
{
    /* Unlike admission, release does not refuse a busy channel: it logs the fact, stops the
       channel and still returns 0. */
    if (chan_busy(chan)) {
        vdma_err(chan->chip->gpu, "chan%d is non-idle!\n", chan->index);
        chan_stop_if_busy(chan);
    }
    /* Needed for the idle case too, where chan_stop has not cleared the control register. */
    pcie_dma_chan_irq_disable(chan, PCIE_CH_CTL_IRQ_EN);
    return 0;
}

int pcie_dmac_chan_terminate(struct pcie_dma_chan *chan)
{
    chan_stop_if_busy(chan);
    return 0;
}

void pcie_dma_chan_disable(struct pcie_dma_chan *chan) { chan_stop_if_busy(chan); }

int pcie_dmac_chan_pause(struct pcie_dma_chan *chan)
{
    (void)chan;
    kt4n_vesk_printk("%s, not implimented!\n", __func__);
    return 0;
}

int pcie_dmac_chan_resume(struct pcie_dma_chan *chan)
{
    (void)chan;
    kt4n_vesk_printk("%s, not implimented!\n", __func__);
    return 0;
}

/* Both engines must be on for any channel to run; they are shared, so only
 * set what is off. */
static void pcie_dma_is_enable(struct pcie_dma_chip *chip)
{
    uint32_t wr = dma_regif_read32(&chip->regif, PCIE_DMA_REG_WR_ENGINE_EN);
    uint32_t rd = dma_regif_read32(&chip->regif, PCIE_DMA_REG_RD_ENGINE_EN);

    vdma_dbg(DBG_INFO, chip->gpu, "pcie dma write enable: %#x\n", wr);
    vdma_dbg(DBG_INFO, chip->gpu, "pcie dma read enable: %#x\n", rd);
    /* One engine reading as zero is enough to set both; setting the bit again in the one already
       on changes nothing. */
    if (!wr || !rd)
        engines_set(chip, true);
}

/* Programs the channel with the chain's first item and rings its doorbell. The item list must be
   complete in the pool by then, as the controller follows it from there. */
void pcie_chan_block_xfer_start(struct pcie_dma_desc *desc)
{
    struct pcie_dma_chan *chan = desc->chan;
    struct pcie_dma_chip *chip = chan->chip;
    const struct pcie_dma_hdata *h = &chip->dw->hdata;
    uint64_t llp;

    /* The function returns nothing, so a refusal shows only in the log and the chain is not
       started. */
    if (chan_busy(chan)) {
        vdma_err(chip->gpu, "chan%d is non-idle!\n", chan->index);
        return;
    }
    pcie_dma_is_enable(chip);
    /* Moves the item address from the device's view to the bus view: with dev_base 0x1000000000
       and bus_base 0x80000000, 0x1000040000 becomes 0x80040000. */
    llp = desc->lli_dev_addr + h->bus_base - h->dev_base;
    vdma_dbg(DBG_INFO, chip->gpu, "llp: %llx\n", (unsigned long long)llp);
    dma_regif_write32(&chip->regif, PCIE_DMA_REG_WR_LL_ERR_EN, PCIE_DMA_LL_ERR_EN);
    dma_regif_write32(&chip->regif, PCIE_DMA_REG_RD_LL_ERR_EN, PCIE_DMA_LL_ERR_EN);
    chan_write(chan, PCIE_CH_REG_CTL, PCIE_CH_CTL_LL_START);
    /* The address is split over two 32-bit registers: 0x180040000 is written as 0x80040000 and 1. */
    chan_write(chan, PCIE_CH_REG_LLP_LO, (uint32_t)llp);
    chan_write(chan, PCIE_CH_REG_LLP_HI, (uint32_t)(llp >> 32));
    if (kt4n_hal_get_gpu_raw_enabled(chip->gpu))
        kt4n_hal_sync_raw_intr(chip->gpu, 2, 1);
    /* Last: the doorbell starts the channel on what was written above. */
    if (is_write_chan(chan)) {
        /* The doorbell value is the number within the direction, without the stop flag that
           chan_stop adds. */
        vdma_dbg(DBG_INFO, chip->gpu, "write doorbell %d\n", (int)chan_bit(chan));
        dma_regif_write32(&chip->regif, PCIE_DMA_REG_WR_DOORBELL, chan_bit(chan));
    } else {
        vdma_dbg(DBG_INFO, chip->gpu, "read doorbell %d\n", (int)chan_bit(chan));
        dma_regif_write32(&chip->regif, PCIE_DMA_REG_RD_DOORBELL, chan_bit(chan));
    }
}

int pcie_dmac_slave_config(struct pcie_dma_chan *chan, const void *config)
{
    /* Copies the whole structure, using the size the kernel side reports, so config must point to
       one of that type. If either side is missing nothing is copied, and the result is still 0. */
    if (chan->slave_config && config)
        kt4n_vesk_memcpy(chan->slave_config, config, kt4n_vesk_dma_slave_config_size());
    return 0;
}

/* ---- interrupt decoding ---- */

uint64_t pcie_dmac_get_irq_status(struct pcie_dma_chip *chip)
{
    /* Reads and acknowledges both directions in one call, so its result must be offered to every
       channel: a second call would no longer find these bits. */
    struct dma_regif *r = &chip->regif;
    uint32_t w = dma_regif_read32(r, PCIE_DMA_REG_WR_INT_STATUS);
    uint32_t rd = dma_regif_read32(r, PCIE_DMA_REG_RD_INT_STATUS);
    uint64_t status;

    /* The error words are read whether or not they are shown. */
    if (w & PCIE_DMA_IRQ_ABORTS) {
        uint32_t err = dma_regif_read32(r, PCIE_DMA_REG_WR_ERR_STATUS);

        vdma_dbg(DBG_INFO, chip->gpu, "wr_err:0x%08x\n", err);
    }
    if (rd & PCIE_DMA_IRQ_ABORTS) {
        uint32_t hi = dma_regif_read32(r, PCIE_DMA_REG_RD_ERR_STATUS_HI);
        uint32_t lo = dma_regif_read32(r, PCIE_DMA_REG_RD_ERR_STATUS_LO);

        vdma_dbg(DBG_INFO, chip->gpu, "rd_err_h:0x%08x, rd_err_l:0x%08x\n", hi, lo);
    }
    /* Writes back exactly the bits read above, so an interrupt that arrives in between is not
       acknowledged unseen. */
    dma_regif_write32(r, PCIE_DMA_REG_WR_INT_CLEAR, w);
    dma_regif_write32(r, PCIE_DMA_REG_RD_INT_CLEAR, rd);
    /* Write channels take the low half and read channels the high half. Write channel 2 and
       channel 9 both done give 0x0000000200000004. */
    status = (uint64_t)rd << 32 | w;
    vdma_dbg(DBG_INFO, chip->gpu, "int_status: %llx\n", (unsigned long long)status);
    return status;
}

/* Returns -1 for an abort, 0 for a finished transfer and 1 when the status holds nothing for this
   channel. For 0x0000000200000004, channels 2 and 9 get 0 and channel 0 gets 1. */
int pcie_dmac_irq_process(struct pcie_dma_chan *chan, uint64_t status)
{
    uint32_t half = is_write_chan(chan) ? (uint32_t)status : (uint32_t)(status >> 32);
    uint32_t bit = chan_bit(chan);

    /* Tested before completion, so a channel showing both bits is reported as aborted. */
    if (half & 1u << (PCIE_DMA_IRQ_ABORT_SHIFT + bit))
        return -1;
    return half & 1u << bit ? 0 : 1;
}

/* ---- register dump ---- */

static uint64_t chan_read64(struct pcie_dma_chan *chan, uint32_t lo_entity, uint32_t hi_entity)
{
    /* These are two separate reads, high half first, so on a running channel the halves may come
       from different moments. */
    return (uint64_t)chan_read(chan, hi_entity) << 32 | chan_read(chan, lo_entity);
}

/* Writes no channel or interrupt register. The status words are shown but not acknowledged, so a
   dump does not take an interrupt away from pcie_dmac_get_irq_status. */
void pcie_dmac_dump_hw_info(struct pcie_dma_chan *chan)
{
    struct pcie_dma_chip *chip = chan->chip;
    struct vesk_device *gpu = chip->gpu;
    struct dma_regif *r = &chip->regif;
    int i = chan->index;

    vdma_notice(gpu, "PCIE-DMA HW STATUS ----------------------\n");
    vdma_notice(gpu, "pcie dma enable:            = 0x%x\n", kt4n_hal_get_pcie_dma_stat(gpu));
    vdma_notice(gpu, "pcie dma wr_enable:         = 0x%x\n",
                dma_regif_read32(r, PCIE_DMA_REG_WR_ENGINE_EN));
    vdma_notice(gpu, "pcie dma rd_enable:         = 0x%x\n",
                dma_regif_read32(r, PCIE_DMA_REG_RD_ENGINE_EN));
    vdma_notice(gpu, "pcie dma wr_status:         = 0x%x\n",
                dma_regif_read32(r, PCIE_DMA_REG_WR_INT_STATUS));
    vdma_notice(gpu, "pcie dma rd_status:         = 0x%x\n",
                dma_regif_read32(r, PCIE_DMA_REG_RD_INT_STATUS));
    vdma_notice(gpu, "PCIE-DMA CHAN CONFIG --------------------\n");
    vdma_notice(gpu, "pcie dma chan status:%s\n", chan_busy(chan) ? "non idle" : "idle");
    vdma_notice(gpu, "pcie dma chan-%d ctl:       = 0x%x\n", i, chan_read(chan, PCIE_CH_REG_CTL));
    vdma_notice(gpu, "pcie dma chan-%d xfer_size: = 0x%x\n", i,
                chan_read(chan, PCIE_CH_REG_XFER_SIZE));
    vdma_notice(gpu, "pcie dma chan-%d sar:       = 0x%llx\n", i,
                (unsigned long long)chan_read64(chan, PCIE_CH_REG_SAR_LO, PCIE_CH_REG_SAR_HI));
    vdma_notice(gpu, "pcie dma chan-%d dar:       = 0x%llx\n", i,
                (unsigned long long)chan_read64(chan, PCIE_CH_REG_DAR_LO, PCIE_CH_REG_DAR_HI));
    vdma_notice(gpu, "pcie dma chan-%d llp:       = 0x%llx\n", i,
                (unsigned long long)chan_read64(chan, PCIE_CH_REG_LLP_LO, PCIE_CH_REG_LLP_HI));
    vdma_notice(gpu, "-----------------------------------------\n");
}

/* ---- accessors ---- */

uint32_t pcie_dmac_get_chancnt(struct pcie_dma_chip *chip) { return chip->dw->hdata.nr_channels; }

struct vesk_dma_device *pcie_dmac_get_dma_device(struct pcie_dma_chip *chip)
{
    return chip->dw->dma;
}

struct vesk_platform_device *pcie_dmac_get_platform_device(struct pcie_dma_chip *chip)
{
    return chip->pdev;
}

/* The array is indexed by channel number, write channels first, and has as many entries as
   pcie_dmac_get_chancnt returns. */
struct vesk_dma_chan **pcie_dmac_get_chan(struct pcie_dma_chip *chip) { return chip->dw->chans; }

struct vesk_timer *pcie_dmac_get_timer(struct pcie_dma_chip *chip) { return chip->timer; }

/* Reports the stored flag and does not read the channel's registers. */
uint8_t pcie_dmac_get_chan_tx_stat(struct pcie_dma_chan *chan) { return chan->paused; }
