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

void vpu_fence_thread_deinit(struct vpu_drv_context *ctx, uint32_t instance)
{
    (void)instance;
    vpu_missing(ctx, "vpu_fence_thread_deinit");
}

void vpu_exec_sync_cmd(struct vpu_drv_context *ctx, const vpu_sync_cmd_info_t *cmd,
                       uint32_t instance, uint8_t result)
{
    (void)cmd;
    (void)instance;
    (void)result;
    vpu_missing(ctx, "vpu_exec_sync_cmd");
}

void vpu_release_cmd_message(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    (void)msg;
    vpu_missing(ctx, "vpu_release_cmd_message");
}
