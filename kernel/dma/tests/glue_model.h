/*
 * Test model of the module-glue services the DMA and VPU drivers call: the
 * transfer service (kt4n_hal_dma_transfer), the host-memory mapper
 * (kt4n_hal_dma_map / unmap), the DMA driver's printer and the process ids.
 *
 * The transfer service really moves bytes: a host side must be an address
 * the mapper handed out, a device side must lie in device memory that the
 * test registered. Every request is recorded for inspection.
 */
#ifndef GLUE_MODEL_H
#define GLUE_MODEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLUE_MODEL_MAX_SEGMENTS 64

struct glue_model_request {
    int dir;
    uint32_t count;
    uint64_t src[GLUE_MODEL_MAX_SEGMENTS];
    uint64_t dst[GLUE_MODEL_MAX_SEGMENTS];
    int32_t size[GLUE_MODEL_MAX_SEGMENTS];
};

enum glue_model_completion {
    GLUE_COMPLETE_AT_ONCE = 0, /* the callback runs before the service returns */
    GLUE_COMPLETE_NEVER = 1,   /* kept; glue_model_complete_late() runs it */
};

/* Forgets requests, mappings, device memory and settings. */
void glue_model_reset(void);

/* Device addresses [dev_addr, dev_addr + size) are the host bytes at mem. */
void glue_model_add_device_memory(uint64_t dev_addr, void *mem, uint64_t size);

void glue_model_set_completion(enum glue_model_completion mode);
/* Runs the callbacks of requests kept by GLUE_COMPLETE_NEVER. */
void glue_model_complete_late(void);
/* The next transfer is refused with err (0: none). */
void glue_model_fail_next_transfer(int err);
/* After `skip` more successful mappings the next one fails. */
void glue_model_fail_map_after(unsigned skip);

size_t glue_model_request_count(void);
const struct glue_model_request *glue_model_request_at(size_t i);
/* Requests the service refused because an address resolved nowhere. */
size_t glue_model_bad_requests(void);
size_t glue_model_live_mappings(void);
size_t glue_model_maps_made(void);

/* The process ids the driver sees for the calling task. */
void glue_model_set_tgid(int32_t tgid);

#ifdef __cplusplus
}
#endif

#endif /* GLUE_MODEL_H */
