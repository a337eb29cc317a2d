/* Services of the OS layer that the HAL calls but no code builds yet. */
#include "hal_internal.h"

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
