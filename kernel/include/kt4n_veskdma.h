/*
 * Copy services of the DMA driver (veskdma) for the rest of the kernel module.
 *
 * A copy request is a segment list: three parallel arrays (source addresses,
 * destination addresses, sizes in bytes) and a count. The direction names
 * which side is host memory:
 *   0  host to device: sources are kernel virtual addresses of host memory,
 *      destinations device physical addresses of VRAM;
 *   1  device to host: the mirror image;
 *   2  device to device: both sides device physical addresses.
 * Every entry point runs in process context, sleeps until the copy is done
 * and returns 0 on success or a non-zero value on failure.
 */
#ifndef KT4N_VESKDMA_H
#define KT4N_VESKDMA_H

#include <stdint.h>

#include "kt4n_hal.h"
#include "kt4n_kernel_glue.h"
#include "kt4n_kernel_os.h"

#ifdef __cplusplus
extern "C" {
#endif

enum kt4n_veskdma_dir {
    KT4N_VESKDMA_HOST_TO_DEV = 0,
    KT4N_VESKDMA_DEV_TO_HOST = 1,
    KT4N_VESKDMA_DEV_TO_DEV = 2,
};

/* Maps the host side of every segment and hands the whole list to the
 * transfer service in one request. */
KT4N_EXPORT int32_t kt4n_veskdma_memcpy(struct vesk_device *dev, uint64_t *src, uint64_t *dst, int32_t *size,
                            uint32_t count, int dir);
/* Hands the lists unchanged to the transfer service (pre-mapped host memory). */
KT4N_EXPORT int32_t kt4n_veskdma_transfer_fast(struct vesk_device *dev, uint64_t *src, uint64_t *dst,
                                   int32_t *size, uint32_t count, int dir);
/* As kt4n_veskdma_memcpy, with the device side given as PCIe bus addresses
 * (directions 0 and 1 only; another direction gives 1). */
KT4N_EXPORT int32_t kt4n_veskdma_compat_memcpy_sg(struct vesk_device *dev, uint64_t *src, uint64_t *dst,
                                      int32_t *size, uint32_t count, int dir);
/* For boards whose VRAM BAR is small: every chunk of up to 2 MiB goes
 * through a bounce buffer in the DMA zone (directions 0 and 1 only; another
 * direction gives 4). */
KT4N_EXPORT int32_t kt4n_veskdma_memcpy_for_smallbar_sg(struct vesk_device *dev, uint64_t *src,
                                            uint64_t *dst, int32_t *size, uint32_t count,
                                            int dir);
/* Splits every segment into packets of at most packet bytes (0: no split)
 * before copying. */
KT4N_EXPORT int32_t kt4n_veskdma_split_packet_and_memcpy(struct vesk_device *dev, uint64_t *src,
                                             uint64_t *dst, int32_t *size, uint32_t count,
                                             int dir, int32_t packet);

/* Fills count segments with their 32-bit values through an AXI DMA channel
 * and waits for all of them. With is_dev_addr the addresses are device
 * addresses; otherwise kernel virtual addresses of host memory, each mapped
 * for the device for the time of the request. 0, or -3 no
 * request record, -4 no channel, -1 a segment could not be prepared, -2 time
 * out, -999 not complete, -5 not submitted. */
KT4N_EXPORT int32_t kt4n_veskdma_memset(struct vesk_device *dev, uint64_t *addr, uint32_t *value, int32_t *size,
                                        uint32_t count, uint8_t is_dev_addr);
/* Fills count buffers of host memory given by kernel virtual (vmalloc) or
 * user addresses, through scatter tables over their pages. Results as for
 * kt4n_veskdma_memset. */
KT4N_EXPORT int32_t kt4n_veskdma_memset_sg(struct vesk_device *dev, uint64_t *addr, uint32_t *value, int32_t *size,
                                           uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_VESKDMA_H */
