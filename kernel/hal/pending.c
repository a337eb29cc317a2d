/* Chip back-ends that are not built yet. Each init leaves the chip block
 * empty, so the bring-up that follows fails (hal_hw_init gives -22), and says
 * which back-end is missing. */
#include "hal_internal.h"

#define MISSING_BACKEND(chip)                                                                     \
    void chip##_chip_init(kt4n_hal_rec *rec)                                                      \
    {                                                                                             \
        HAL_ERR(rec->dev, "hal", "chip back-end %s is not available", #chip);                     \
    }                                                                                             \
    void chip##_chip_deinit(kt4n_hal_rec *rec)                                                    \
    {                                                                                             \
        HAL_ERR(rec->dev, "hal", "chip back-end %s is not available", #chip);                     \
    }

MISSING_BACKEND(jx8_pal)
MISSING_BACKEND(jx8_ne)

/* The PCIe configuration dump of the fix-up code, not built yet. */
void vesk_pci_cfgspace_dump(struct vesk_pci_dev *pdev, int full)
{
    (void)full;
    kt4n_vesk_printk(VESK_KERN_ERR "pci config-space dump of %p is not available\n", (void *)pdev);
}

/* The OS layer's platform-device suspend, not available yet. */
void hal_platform_suspend(struct vesk_platform_device *pdev)
{
    kt4n_vesk_printk(VESK_KERN_ERR "platform device suspend of %p is not available\n", (void *)pdev);
}
