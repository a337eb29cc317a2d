/*
 * Firmware of the codec cores: the choice of image by product, the instance
 * pool and the common memory a core needs, the copy of the image into VRAM
 * and the start of the core. A failed load leaves neither pool nor memory.
 *
 * The images are supplied with the hardware and linked in beside this
 * object; their content is opaque here. An image that was not linked in is
 * a load failure that names it.
 */
#include "veskvpu_internal.h"

/* Marker kept in bit_firmware_info.size once the image is copied; a failed vpu_init_vpu puts the
   field back to 0. */
#define VPU_FW_LOADED 1040u

/* Weak references let the link succeed without an image: the missing symbol then has address zero,
   which vpu_copy_image detects as a null code pointer. */
extern const uint8_t FW511_CODE[] __attribute__((weak));
extern const uint8_t FW517_CODE[] __attribute__((weak));
extern const uint8_t FW627_CODE[] __attribute__((weak));
extern const uint8_t FW677_CODE[] __attribute__((weak));
extern const uint8_t FW955_CODE[] __attribute__((weak));

struct vpu_fw_image {
    uint32_t product;
    const char *name;
    const uint8_t *code;
    /* Stated by hand because the extern arrays have no bound for sizeof to use; it must match the
       linked image. */
    uint32_t bytes;
};

/* Linear search of a static table, so the returned entry stays valid for good; NULL for a product
   not listed. */
static const struct vpu_fw_image *vpu_fw_image_of(uint32_t product)
{
    static const struct vpu_fw_image images[] = {
        {.product = VPU_PRODUCT_WAVE511, .name = "FW511_CODE", .code = FW511_CODE, .bytes = 610880},
        {.product = VPU_PRODUCT_WAVE517, .name = "FW517_CODE", .code = FW517_CODE, .bytes = 906752},
        {.product = VPU_PRODUCT_WAVE627, .name = "FW627_CODE", .code = FW627_CODE, .bytes = 391936},
        {.product = VPU_PRODUCT_WAVE677, .name = "FW677_CODE", .code = FW677_CODE, .bytes = 532992},
        {.product = VPU_PRODUCT_BODA955,
         .name = "FW955_CODE",
         .code = FW955_CODE,
         .bytes = B9_IMAGE_BYTES},
    };

    for (size_t i = 0; i < sizeof(images) / sizeof(images[0]); i++)
        if (images[i].product == product)
            return &images[i];
    return NULL;
}

/* Clearing base is what makes the next load allocate a new pool, since
   vpu_register_request_firmware reuses any nonzero base. */
static void vpu_free_pool(struct vpu_drv_context *ctx)
{
    kt4n_vesk_vfree((void *)(uintptr_t)ctx->instance_pool.base);
    ctx->instance_pool.base = ctx->instance_pool.phys_addr = 0;
}

static void vpu_free_common_memory(struct vpu_drv_context *ctx)
{
    vpu_free_dma_buffer(&ctx->common_memory, ctx);
    ctx->common_memory.base = ctx->common_memory.phys_addr = 0;
}

/* Returns 0 or -1 and frees nothing; the caller unmaps and releases on failure. The map must hold
   the whole image: FW517_CODE, for example, writes 906752 bytes from its start. */
static int vpu_copy_image(struct vpu_drv_context *ctx, uint8_t *map)
{
    const struct vpu_fw_image *img = vpu_fw_image_of(ctx->product_code);
    int ret;

    if (!img) {
        vpu_err(ctx, "unsupport product 0x%x\n", ctx->product_code);
        return -1;
    }
    if (!img->code) {
        vpu_err(ctx, "firmware image %s is not built in\n", img->name);
        return -1;
    }
    if (ctx->product_code != VPU_PRODUCT_BODA955) {
        kt4n_vesk_memcpy_toio(map, img->code, img->bytes);
        return 0;
    }
    /* BODA955 alone goes through its back-end loader instead of a plain copy; any nonzero result
       is logged, then reduced to -1. */
    ret = vpu9_load_firmware(ctx, map, img->code, img->bytes);
    if (ret)
        vpu_err(ctx, "vpu9_load_firmware failed 0x%x!\n", ret);
    return ret ? -1 : 0;
}

/* Every failure returns -VESK_EINVAL, so only the log tells the causes apart. Failures past the
   pool step also free a pool or common memory that existed on entry. */
int vpu_register_request_firmware(struct vpu_drv_context *ctx)
{
    uint8_t *map;
    int ret;

    if (!ctx) {
        /* Logging with a null ctx works because vpu_log_ falls back to plain printk. */
        vpu_err(ctx, "%s vpu_drv_ctx is null", __func__);
        return -VESK_EINVAL;
    }
    /* A pool that already exists is kept with its contents; only a new one is zeroed. */
    if (!ctx->instance_pool.base) {
        void *pool = kt4n_vesk_vmalloc(VPU_INSTANCE_POOL_SIZE);

        if (!pool) {
            vpu_err(ctx, "instance_pool.base vmalloc failed\n");
            return -VESK_EINVAL;
        }
        kt4n_vesk_memset(pool, 0, VPU_INSTANCE_POOL_SIZE);
        ctx->instance_pool.size = VPU_INSTANCE_POOL_SIZE;
        /* Both fields hold the same vmalloc address, which vpu_free_pool later casts back to a
           pointer. */
        ctx->instance_pool.base = ctx->instance_pool.phys_addr = (uint64_t)(uintptr_t)pool;
    }
    if (ctx->common_memory.base) {
        vpu_warn(ctx, "common_memory exist before firmware loading.\n");
    } else {
        ctx->common_memory.size = VPU_COMMON_MEMORY_SIZE;
        ctx->common_memory.domain = VPU_DOMAIN_VISIBLE;
        if (vpu_alloc_dma_buffer(&ctx->common_memory, ctx)) {
            vpu_err(ctx, "common_memory allocate failed, when loading firmware.\n");
            vpu_free_pool(ctx);
            return -VESK_EINVAL;
        }
    }
    /* The mapping serves this load only; it is undone on success as well as on failure. */
    map = kt4n_vesk_ioremap(ctx->common_memory.base, VPU_COMMON_MEMORY_SIZE);
    if (!map) {
        vpu_err(ctx, "kt4n_vesk_ioremap failed.\n");
        vpu_free_common_memory(ctx);
        vpu_free_pool(ctx);
        return -VESK_EINVAL;
    }
    if (vpu_copy_image(ctx, map))
        goto fail;
    /* Set before vpu_init_vpu runs, hence the reset to 0 when that call fails. */
    ctx->bit_firmware_info.size = VPU_FW_LOADED;
    ctx->bit_firmware_info.core_idx = 0;
    ctx->bit_firmware_info.reg_base_offset = 0;
    ret = vpu_init_vpu(ctx);
    if (ret == 0) {
        vpu_dbg(ctx, "firmware loading and INIT_VPU succeeded!\n");
        kt4n_vesk_iounmap(map);
        return 0;
    }
    vpu_err(ctx, "firmware loading and INIT_VPU failed 0x%x!\n", ret);
    ctx->bit_firmware_info.size = 0;
/* Reached by the jump after a failed copy and by falling through after a failed init. The mapping
   goes before the memory it covers. */
fail:
    kt4n_vesk_iounmap(map);
    vpu_free_common_memory(ctx);
    vpu_free_pool(ctx);
    return -VESK_EINVAL;
}
