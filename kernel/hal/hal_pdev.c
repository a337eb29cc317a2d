/* Registration helpers of the chip back-ends' platform devices. */
#include "hal_pdev.h"

/* Builds the description of a platform device, registers it, and tracks the handle by slot in
   rec->platform_devs. This plain form passes 0 as the final word to the fuller one. Registering
   stores nothing in the record: the caller gives the handle to hal_pdev_keep, and hal_pdev_release
   later unregisters what the slot holds. */
struct vesk_platform_device *hal_pdev_register(kt4n_hal_rec *rec, const char *name, int32_t id, const void *data,
                                               size_t size, uint64_t dma_mask, const struct pdev_res *res,
                                               uint32_t num_res)
{
    return hal_pdev_register_final(rec, name, id, data, size, dma_mask, res, num_res, 0);
}

struct vesk_platform_device *hal_pdev_register_final(kt4n_hal_rec *rec, const char *name, int32_t id, const void *data,
                                                     size_t size, uint64_t dma_mask, const struct pdev_res *res,
                                                     uint32_t num_res, uint64_t final)
{
    /* The data size drops to 0 when data is NULL, whatever size says. */
    struct pdev_info info = {
        .parent = rec->dev,
        .name = name,
        .id = id,
        .num_res = num_res,
        .data = data,
        .size_data = data ? size : 0,
        .dma_mask = dma_mask,
        .res = res,
        .reserved = final,
    };
    return kt4n_vesk_platform_device_register_full(&info);
}

int hal_pdev_keep(kt4n_hal_rec *rec, int slot, struct vesk_platform_device *p)
{
    if (kt4n_vesk_is_err_or_null(p)) {
        rec->platform_devs[slot] = NULL;
        /* A NULL handle carries no error number, so it is reported as out of memory; an error
           pointer yields its own. */
        return p ? (int)kt4n_vesk_ptr_err(p) : -VESK_ENOMEM;
    }
    rec->platform_devs[slot] = p;
    return 0;
}

bool hal_pdev_release(kt4n_hal_rec *rec, int slot)
{
    struct vesk_platform_device *p = rec->platform_devs[slot];
    if (!p)
        return false;
    kt4n_vesk_platform_device_unregister(p);
    rec->platform_devs[slot] = NULL;
    return true;
}

uint64_t hal_pdev_bar_start(kt4n_hal_rec *rec, uint32_t bar)
{
    return kt4n_vesk_pci_resource_start(rec->pdev, (int)bar);
}
