/*
 * Operations of the VPU driver that are not built yet. Each one fails with
 * the result its callers check, and says so in the log.
 */
#include "veskvpu_internal.h"

#define vpu_missing(ctx, name) vpu_err(ctx, "%s is not available\n", name)

void veskvpu_wave6_release_buffer(struct vpu_drv_context *ctx, uint32_t instance, int32_t index,
                                  bool filter, bool all)
{
    (void)instance;
    (void)index;
    (void)filter;
    (void)all;
    vpu_missing(ctx, "veskvpu_wave6_release_buffer");
}

void veskvpu_handle_result_sync_cmd(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    (void)msg;
    vpu_missing(ctx, "veskvpu_handle_result_sync_cmd");
}

/* The result paths: without them a finished command is released unread, so
 * that its fences still signal. */
#define VPU_MISSING_RESULT(fn, releases)                          \
    void fn(struct vpu_drv_context *ctx, struct cmd_message *msg) \
    {                                                             \
        vpu_missing(ctx, #fn);                                    \
        if (releases)                                             \
            vpu_release_cmd_message(ctx, msg);                    \
    }

VPU_MISSING_RESULT(veskvpu_wave511_dec_get_result, false)
VPU_MISSING_RESULT(veskvpu_wave517_dec_get_result, false)
VPU_MISSING_RESULT(veskvpu_wave677_enc_get_result, true)
VPU_MISSING_RESULT(veskvpu_wave627_enc_get_result, true)
VPU_MISSING_RESULT(veskvpu_boda955_dec_get_result, true)
