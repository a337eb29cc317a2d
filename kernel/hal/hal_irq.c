/* The PCI interrupt of the GPU and the per-source handler table. */
#include "hal_internal.h"

/* Sets up and releases the GPU's PCI interrupt, choosing between MSI and INTx, and lets callers
   register, enable, disable and clear single sources. Set-up creates irq_en_lock, runs the chip's
   irq_init and then requests the interrupt. Arriving interrupts enter irq_handler_priv, which
   calls the chip's irq_handler with that lock held. The per-source calls turn a caller's id into
   one index shared by irq_table (software state) and irq_desc (register bits). The same lock
   covers changes to the table and the mask registers, once it exists. */
#define MODULE "hal_irq"
#define MODE_MSI 1u
#define MODE_LEGACY 0u
#define MAX_VECTORS 32

static const char *mode_name(uint32_t mode) { return mode == MODE_MSI ? "msi" : "intx"; }

/* Any interrupt_mode other than 0 or 1 lets the platform decide: with 2, irq_mode becomes legacy
   if the platform needs INTx and stays MSI otherwise. In automatic mode this is only the starting
   choice, and setup_automatic may replace it. */
void hal_set_default_pcie_irq_mode(kt4n_hal_rec *rec)
{
    rec->irq_mode = MODE_MSI;
    if (interrupt_mode == 1)
        return;
    if (interrupt_mode == 0)
        rec->irq_mode = MODE_LEGACY;
    else if (kt4n_vesk_platform_needs_intx_irq(rec->pdev))
        rec->irq_mode = MODE_LEGACY;
}

/* Returning IRQ_NONE tells the kernel that this device did not raise the interrupt, which matters
   because the line is requested as shared. */
int irq_handler_priv(int irq, void *data)
{
    kt4n_hal_rec *rec = data;
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "%s:invalid irq, pdev_src is NULL!", __func__);
        return kt4n_VESK_IRQ_NONE;
    }
    if (!rec->irq_en_lock) {
        kt4n_vesk_printk(VESK_KERN_ERR "%s:invalid irq, irq_en_lock is NULL!", __func__);
        return kt4n_VESK_IRQ_NONE;
    }
    /* The chip handler runs with irq_en_lock held and local interrupts off. Nothing it calls may
       take that lock again, so setting a handler or enabling or disabling a source from inside it
       would deadlock. */
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(rec->irq_en_lock);
    int ret = rec->chip.ops.irq_handler ? rec->chip.ops.irq_handler(irq, rec) : kt4n_VESK_IRQ_HANDLED;
    kt4n_vesk_spin_unlock_irqrestore(rec->irq_en_lock, flags);
    return ret;
}

/* Any nonzero mode counts as MSI. Failures come back as -VESK_EINVAL whatever the kernel reported;
   the code from a failed handler request appears only in the log. */
int vesk_irq_request(kt4n_hal_rec *rec, uint32_t mode)
{
    if (mode != MODE_LEGACY) {
        if (rec->chip.ops.enable_msi_mode)
            rec->chip.ops.enable_msi_mode(rec);
        /* An MSI is a memory write issued by the device, so it cannot be delivered unless the
           device may master the bus. */
        if (!kt4n_vesk_pci_is_busmaster(rec->pdev))
            kt4n_vesk_pci_set_master(rec->pdev);
    }
    unsigned flags = mode != MODE_LEGACY ? VESK_IRQ_MODE_MSI : VESK_IRQ_MODE_LEGACY;
    /* One vector is enough to succeed and up to 32 may be granted, but the handler is attached to
       vector 0 only. */
    if (kt4n_vesk_pci_alloc_irq_vectors(rec->pdev, 1, MAX_VECTORS, flags) < 0) {
        HAL_NOTICE(rec->dev, MODULE, "not support %d interrupt", (int)mode);
        return -VESK_EINVAL;
    }
    /* rec is both the handler's argument and the identity of this user on the shared line, so
       vesk_irq_free must pass the same pointer. */
    int ret = kt4n_vesk_request_irq(kt4n_vesk_pci_irq_vector(rec->pdev, 0), irq_handler_priv, kt4n_VESK_IRQF_SHARED,
                                    "vesk-drv", rec);
    if (ret) {
        HAL_NOTICE(rec->dev, MODULE, "kt4n_vesk_request_irq failed, mode: %d, ret: %d", (int)mode, ret);
        /* Gives the vectors back so that a following attempt in the other mode can allocate its
           own. */
        kt4n_vesk_pci_free_irq_vectors(rec->pdev);
        return -VESK_EINVAL;
    }
    return 0;
}

void vesk_irq_free(kt4n_hal_rec *rec)
{
    /* The handler goes first, because the vector number can be looked up only while the vectors
       are still allocated. */
    kt4n_vesk_free_irq(kt4n_vesk_pci_irq_vector(rec->pdev, 0), rec);
    kt4n_vesk_pci_free_irq_vectors(rec->pdev);
}

static int setup_failed(kt4n_hal_rec *rec, int ret)
{
    /* Clearing the pointer matters as much as freeing: table_lock and irq_handler_priv test it to
       learn whether a lock exists. */
    kt4n_vesk_spinlock_free(rec->irq_en_lock);
    rec->irq_en_lock = NULL;
    return ret;
}

/* Requests in the current mode, and once in the other mode when that fails. */
static int request_either(kt4n_hal_rec *rec, uint32_t *mode, int *switched)
{
    int ret = vesk_irq_request(rec, *mode);
    /* switched belongs to the caller and allows one change of mode for the whole set-up. If MSI is
       refused here and INTx is granted but later proves silent, MSI is not tried again. */
    if (ret && !*switched) {
        *switched = 1;
        *mode = *mode == MODE_MSI ? MODE_LEGACY : MODE_MSI;
        ret = vesk_irq_request(rec, *mode);
    }
    if (ret) {
        HAL_ERR(rec->dev, MODULE, "request msi and intx pcie irq failed, irq_mode: %d", (int)*mode);
        HAL_ERR(rec->dev, MODULE, "not support intx and msi interrupt, ret: %d", ret);
    }
    return ret;
}

/* Automatic mode: the default mode, or the other one when the default cannot
 * be requested or the chip reports that its interrupts do not arrive. */
static int setup_automatic(kt4n_hal_rec *rec)
{
    uint32_t mode = rec->irq_mode;
    int switched = 0;
    int ret = request_either(rec, &mode, &switched);
    if (ret)
        return setup_failed(rec, ret);
    if (!rec->chip.ops.check_pcie_irq_response) {
        vesk_irq_free(rec);
    } else {
        /* Runs at most twice. A silent first mode sets switched, so a second silent mode ends in
           -VESK_EIO. */
        for (;;) {
            bool ok = rec->chip.ops.check_pcie_irq_response(rec);
            /* The trial request is dropped whether or not the check passed; the lasting one is
               made after the loop. */
            vesk_irq_free(rec);
            if (ok)
                break;
            if (switched) {
                HAL_ERR(rec->dev, MODULE, "detect error that msi and intx pcie irq no response, irq_mode: %d", (int)mode);
                HAL_ERR(rec->dev, MODULE, "not support intx and msi interrupt, ret: %d", -VESK_EIO);
                return setup_failed(rec, -VESK_EIO);
            }
            uint32_t other = mode == MODE_MSI ? MODE_LEGACY : MODE_MSI;
            HAL_NOTICE(rec->dev, MODULE, "detect %s pcie irq no response, retry another irq mode %s ", mode_name(mode),
                       mode_name(other));
            switched = 1;
            mode = other;
            ret = request_either(rec, &mode, &switched);
            if (ret)
                return setup_failed(rec, ret);
        }
    }
    /* Stored only once the mode is settled, since hal_pci_irq_resume relies on it to decide
       whether MSI must be enabled again. */
    rec->irq_mode = mode;
    ret = vesk_irq_request(rec, mode);
    if (ret) {
        HAL_ERR(rec->dev, MODULE, "request %s mode pcie irq failed, ret: %d", mode_name(rec->irq_mode), ret);
        return setup_failed(rec, ret);
    }
    return 0;
}

int hal_pci_irq_setup(kt4n_hal_rec *rec)
{
    hal_set_default_pcie_irq_mode(rec);
    /* The lock has to exist before the interrupt is requested, because irq_handler_priv turns away
       interrupts that arrive without it. */
    rec->irq_en_lock = kt4n_vesk_spinlock_alloc();
    if (!rec->irq_en_lock) {
        HAL_ERR(rec->dev, MODULE, "%s: spinlock alloc fail", __func__);
        return -1;
    }
    if (!rec->chip.ops.irq_init) {
        HAL_ERR(rec->dev, MODULE, "irq_init callback is null!");
        return setup_failed(rec, -VESK_EINVAL);
    }
    rec->chip.ops.irq_init(rec);
    if (rec->chip.ops.mask_interrupt)
        rec->chip.ops.mask_interrupt(rec);
    int ret;
    /* A forced mode, 0 or 1, gets a single attempt with no fallback and no response check. Every
       other value takes the automatic path. */
    switch (interrupt_mode) {
    case 0:
        ret = vesk_irq_request(rec, MODE_LEGACY);
        if (ret) {
            HAL_ERR(rec->dev, MODULE, "not support intx interrupt");
            return setup_failed(rec, ret);
        }
        return 0;
    case 1:
        ret = vesk_irq_request(rec, MODE_MSI);
        if (ret) {
            HAL_ERR(rec->dev, MODULE, "not support msi interrupt");
            return setup_failed(rec, ret);
        }
        return 0;
    default:
        if (interrupt_mode != 2)
            HAL_NOTICE(rec->dev, MODULE, "pcie_irq_mode module para %d invalid, use default mode", interrupt_mode);
        return setup_automatic(rec);
    }
}

int hal_pci_irq_resume(kt4n_hal_rec *rec)
{
    if (rec->irq_mode == MODE_MSI && rec->chip.ops.enable_msi_mode)
        rec->chip.ops.enable_msi_mode(rec);
    return 0;
}

/* Masks one source: its bit set in its mask register. */
static void dev_disable_irq_free(kt4n_hal_rec *rec, int idx)
{
    /* Caller holds irq_en_lock when there is one, since the read and write are separate steps and
       a mask register can carry bits of other sources. With 0x5 in the register and a bit_mask of
       0x2, 0x7 is written. */
    const struct kt4n_hal_irq_desc *d = &rec->irq_desc[idx];
    uint32_t v = 0;
    kt4n_hal_reg_read32(rec->dev, KT4N_HAL_MOD_SYS, (int32_t)d->mask_reg, &v);
    kt4n_hal_reg_write32(rec->dev, KT4N_HAL_MOD_SYS, (int32_t)d->mask_reg, v | d->bit_mask);
    /* Reading back forces the posted PCI write out to the device before the caller goes on. */
    kt4n_hal_reg_read32(rec->dev, KT4N_HAL_MOD_SYS, (int32_t)d->mask_reg, &v);
}

static int irq_count(const kt4n_hal_rec *rec)
{
    return rec->chip.irq_count < KT4N_HAL_MAX_IRQS ? (int)rec->chip.irq_count : KT4N_HAL_MAX_IRQS;
}

void hal_pci_irq_free(kt4n_hal_rec *rec)
{
    /* Masks only the sources marked enabled, while the lock is still there to keep the handler
       out. */
    if (rec->irq_en_lock) {
        unsigned long flags = kt4n_vesk_spin_lock_irqsave(rec->irq_en_lock);
        for (int i = 0; i < irq_count(rec); i++)
            if (rec->irq_table[i].enabled)
                dev_disable_irq_free(rec, i);
        kt4n_vesk_spin_unlock_irqrestore(rec->irq_en_lock, flags);
    }
    if (rec->chip.ops.irq_free)
        rec->chip.ops.irq_free(rec);
    /* The handler must be gone before the lock is freed, as it takes that lock on each interrupt. */
    vesk_irq_free(rec);
    kt4n_vesk_spinlock_free(rec->irq_en_lock);
    rec->irq_en_lock = NULL;
}

/* The descriptor index of a caller's interrupt id, -1 when it has none. The
 * table never holds more than 121 sources, whatever the chip claims. */
static int map_irq(kt4n_hal_rec *rec, int id)
{
    /* Without a find_chip_irq callback the id is itself the index. With a count of 40, id 39 is
       accepted and id 40 gives -1. */
    int idx = rec->chip.ops.find_chip_irq ? rec->chip.ops.find_chip_irq(rec, id) : id;
    return idx >= 0 && idx < irq_count(rec) ? idx : -1;
}

/* Registration may come before the set-up made the lock. */
static unsigned long table_lock(kt4n_hal_rec *rec)
{
    return rec->irq_en_lock ? kt4n_vesk_spin_lock_irqsave(rec->irq_en_lock) : 0;
}

static void table_unlock(kt4n_hal_rec *rec, unsigned long flags)
{
    if (rec->irq_en_lock)
        kt4n_vesk_spin_unlock_irqrestore(rec->irq_en_lock, flags);
}

int kt4n_hal_set_irq_handler(struct vesk_device *dev, int id, kt4n_hal_irq_handler_t handler, void *data)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        HAL_ERR(dev, MODULE, "No device resources found");
        return -VESK_ENODEV;
    }
    int idx = map_irq(rec, id);
    if (idx < 0) {
        HAL_ERR(dev, MODULE, "Invalid interrupt ID (%d), max count (%d)", id, (int)rec->chip.irq_count);
        return -VESK_EINVAL;
    }
    /* Handler and data change together under the lock, so an interrupt cannot see a new handler
       with old data. Registering does not unmask the source; that takes kt4n_hal_dev_enable_irq. */
    unsigned long flags = table_lock(rec);
    rec->irq_table[idx].handler = handler;
    rec->irq_table[idx].data = data;
    table_unlock(rec, flags);
    return 0;
}

/* The record and descriptor index for the enable, disable and clear calls;
 * NULL with *err set when either is missing. */
static kt4n_hal_rec *irq_target(struct vesk_device *dev, int id, int *idx, int *err, const char *caller)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    if (!rec) {
        kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d] dev_rsrc is NULL", caller, __LINE__);
        *err = -VESK_ENODEV;
        return NULL;
    }
    *idx = map_irq(rec, id);
    if (*idx < 0) {
        /* caller is the public function's name, so the log points to the call that failed and not
           to this helper. */
        kt4n_vesk_dev_printk(VESK_LOG_ERR, dev, "[%s][%s:%d]Invalid interrupt ID (%d)", MODULE, caller, __LINE__, id);
        *err = -VESK_EINVAL;
        return NULL;
    }
    return rec;
}

int kt4n_hal_dev_enable_irq(struct vesk_device *dev, int id)
{
    int idx = 0, err = 0;
    kt4n_hal_rec *rec = irq_target(dev, id, &idx, &err, __func__);
    if (!rec)
        return err;
    unsigned long flags = table_lock(rec);
    /* A source that is already enabled yields -VESK_EEXIST and its mask register is left
       untouched. */
    if (rec->irq_table[idx].enabled) {
        table_unlock(rec, flags);
        return -VESK_EEXIST;
    }
    rec->irq_table[idx].enabled = 1;
    const struct kt4n_hal_irq_desc *d = &rec->irq_desc[idx];
    uint32_t v = 0;
    kt4n_hal_reg_read32(dev, KT4N_HAL_MOD_SYS, (int32_t)d->mask_reg, &v);
    /* A clear bit lets the source through, the reverse of dev_disable_irq_free: 0x7 with a
       bit_mask of 0x2 becomes 0x5. */
    kt4n_hal_reg_write32(dev, KT4N_HAL_MOD_SYS, (int32_t)d->mask_reg, v & ~d->bit_mask);
    kt4n_hal_reg_read32(dev, KT4N_HAL_MOD_SYS, (int32_t)d->mask_reg, &v);
    table_unlock(rec, flags);
    return 0;
}

int kt4n_hal_dev_disable_irq(struct vesk_device *dev, int id)
{
    int idx = 0, err = 0;
    kt4n_hal_rec *rec = irq_target(dev, id, &idx, &err, __func__);
    if (!rec)
        return err;
    unsigned long flags = table_lock(rec);
    /* Unlike enabling, this may be repeated: a source that is already off is masked again and 0 is
       returned. */
    rec->irq_table[idx].enabled = 0;
    dev_disable_irq_free(rec, idx);
    table_unlock(rec, flags);
    return 0;
}

int kt4n_hal_clean_irq_status(struct vesk_device *dev, int id)
{
    int idx = 0, err = 0;
    kt4n_hal_rec *rec = irq_target(dev, id, &idx, &err, __func__);
    if (!rec)
        return err;
    const struct kt4n_hal_irq_desc *d = &rec->irq_desc[idx];
    /* group indexes status_regs, so it is checked before use. */
    if (d->group >= KT4N_HAL_IRQ_GROUPS)
        return -VESK_EINVAL;
    int32_t reg = (int32_t)rec->status_regs[d->group];
    uint32_t v = 0, back = 0;
    kt4n_hal_reg_read32(dev, KT4N_HAL_MOD_SYS, reg, &v);
    /* Clears this source's bits and writes the others back as read: 0xf with a clear_mask of 0x4
       becomes 0xb. The log then shows the value written, followed by the value read back. */
    v &= ~d->clear_mask;
    kt4n_hal_reg_write32(dev, KT4N_HAL_MOD_SYS, reg, v);
    kt4n_hal_reg_read32(dev, KT4N_HAL_MOD_SYS, reg, &back);
    kt4n_vesk_printk("Disabling device interrupts id: %d register val: 0x%x status register: 0x%x", id, v, back);
    return 0;
}

uint32_t kt4n_hal_get_gpu_irq_by_mode(struct vesk_device *dev, uint32_t core_index)
{
    kt4n_hal_rec *rec = hal_rec(dev);
    /* 0 also stands for a missing record or callback, so callers cannot tell those cases from a
       real result of 0. */
    return rec && rec->chip.ops.get_gpu_irq ? rec->chip.ops.get_gpu_irq(rec, core_index) : 0;
}
