/*
 * The records, request numbers and values that cross the VPU character node,
 * shared by the user-mode codec library and the kernel-side VPU driver. Both
 * sides include this one header unchanged: it is plain C (C11, and C++17 for
 * the library), uses fixed-width types only, and checks every size and offset
 * at compile time so that the two sides cannot drift apart. Neither side
 * writes one of these numbers itself; it names them from here.
 *
 * All records are little-endian. The library zero-fills every record before
 * it sets the fields, so reserved and padding bytes travel as 0.
 */
#ifndef VPU_KERNEL_INTERFACE_H
#define VPU_KERNEL_INTERFACE_H

#if defined(__KERNEL__)
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
#define VPU_IF_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define VPU_IF_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#define VPU_IF_CHECK_SIZE(type, bytes) VPU_IF_STATIC_ASSERT(sizeof(type) == (bytes), #type " size")
#define VPU_IF_CHECK_OFFSET(type, field, at) \
    VPU_IF_STATIC_ASSERT(offsetof(type, field) == (at), #type "." #field " offset")

/*
 * Request numbers: 'V' << 8 plus the command number, with no direction or
 * size bits. Every argument is a pointer to the record named beside it.
 * A request succeeds when ioctl returns 0 or more.
 */
#define VDI_IOCTL_MAGIC 'V'
#define VDI_IOCTL_NR(n) ((VDI_IOCTL_MAGIC << 8) | (n))

#define VDI_IOCTL_ALLOC_DMA_BUFFER     VDI_IOCTL_NR(0x00) /* vpudrv_buffer_t, in and out */
#define VDI_IOCTL_FREE_DMA_BUFFER      VDI_IOCTL_NR(0x01) /* vpudrv_buffer_t, in */
#define VDI_IOCTL_GET_COMMON_MEMORY    VDI_IOCTL_NR(0x06) /* vpudrv_buffer_t, out */
#define VDI_IOCTL_OPEN_INSTANCE_ID     VDI_IOCTL_NR(0x09) /* vpu_inst_id_info_t, out */
#define VDI_IOCTL_CLOSE_INSTANCE_ID    VDI_IOCTL_NR(0x0a) /* vpu_inst_id_info_t, in */
#define VDI_IOCTL_EXPORT_DMA_BUFFER    VDI_IOCTL_NR(0x0e) /* vpudrv_buffer_t, in and out */
#define VDI_IOCTL_IMPORT_DMA_BUFFER    VDI_IOCTL_NR(0x0f) /* vpudrv_buffer_t, in and out */
#define VDI_IOCTL_DESTROY_DMA_BUFFER   VDI_IOCTL_NR(0x10) /* vpudrv_buffer_t, in */
#define VDI_IOCTL_DMA_FENCE_SIGNAL     VDI_IOCTL_NR(0x12) /* vpu_fence_info_t, in */
#define VDI_IOCTL_DMA_FENCE_CREATE     VDI_IOCTL_NR(0x13) /* vpu_fence_info_t, in */
#define VDI_IOCTL_DMA_TRANSFER         VDI_IOCTL_NR(0x14) /* vpu_dma_info_t, in */
#define VDI_IOCTL_GET_CHIP_INFO        VDI_IOCTL_NR(0x15) /* vpu_chip_info_t, out */
#define VDI_IOCTL_INCREASE_LOAD        VDI_IOCTL_NR(0x1c) /* vpu_load_info_t, in */
#define VDI_IOCTL_EXEC_SYNC_CMD        VDI_IOCTL_NR(0x21) /* vpu_sync_cmd_info_t, in */
#define VDI_IOCTL_SEND_ASYNC_CMD       VDI_IOCTL_NR(0x22) /* vpu_async_cmd_info_t, in */
#define VDI_IOCTL_GET_WORKLOAD         VDI_IOCTL_NR(0x25) /* vpu_workload_info_t, out */
#define VDI_IOCTL_CONFIG_SOURCE_BUFFER VDI_IOCTL_NR(0x26) /* vpu_src_buffer_info_t, in */
#define VDI_IOCTL_GET_MEM_INFO         VDI_IOCTL_NR(0x27) /* vpu_mem_info_t, out */
#define VDI_IOCTL_GET_BUSINFO          VDI_IOCTL_NR(0x28) /* int32_t bus number, out */

/*
 * Chip types: vpu_chip_info_t.chip_type and the HAL's record. The kernel
 * brings up a chip by this number and the library picks its capabilities by
 * it. 5 and 6 have no bring-up code; the register map reads them as jx5.
 */
enum kt4n_chip_type {
    KT4N_CHIP_JX6 = 1,
    KT4N_CHIP_JX5 = 4,
    KT4N_CHIP_JX5_ALT5 = 5,
    KT4N_CHIP_JX5_ALT6 = 6,
    KT4N_CHIP_JX6Q = 7,
    KT4N_CHIP_JX5W = 10,
    KT4N_CHIP_JX8_SOC = 13,
    KT4N_CHIP_JX8_PAL = 14,
    KT4N_CHIP_JX8_NE = 15,
};

/*
 * Product identities of the codec cores: vpu_chip_info_t.product_id,
 * vpu_workload_info_t.product_id and the core the command layer builds for.
 */
enum vpu_product_id {
    VPU_PRODUCT_WAVE511 = 0x5110,   /* decoder */
    VPU_PRODUCT_WAVE517 = 0x5170,   /* decoder */
    VPU_PRODUCT_WAVE5_JX6 = 0x521C, /* the jx6's cores */
    VPU_PRODUCT_WAVE627 = 0x6270,   /* encoder */
    VPU_PRODUCT_WAVE677 = 0x6770,   /* encoder */
    VPU_PRODUCT_BODA955 = 0x9800,   /* decoder */
    VPU_PRODUCT_IPCMODEL = 0xFFFF,  /* the simulator model; no node reports it */
};

/*
 * Command types: vpu_sync_cmd_info_t.cmd_type and vpu_async_cmd_info_t.cmd_type.
 * Each value belongs to one core family; the library's command layer builds
 * the stream of each and the driver recognises the ones it must follow.
 */
enum vpu_cmd_type {
    VPU_CMD_WAVE517_CREATE_INSTANCE = 0,
    VPU_CMD_WAVE517_INIT_SEQ = 1,
    VPU_CMD_WAVE517_CORE_CMD_1 = 2,
    VPU_CMD_WAVE517_CORE_CMD_2 = 3,
    VPU_CMD_WAVE517_UPDATE_FB = 4,
    VPU_CMD_WAVE517_SET_FB = 5,
    VPU_CMD_WAVE517_DEC_PIC = 6,
    VPU_CMD_WAVE517_QUERY_7 = 7,
    VPU_CMD_WAVE517_GET_RESULT = 8,
    VPU_CMD_WAVE517_CLR_DISP = 9,
    VPU_CMD_WAVE517_QUERY_10 = 10,
    VPU_CMD_WAVE517_QUERY_11 = 11,
    VPU_CMD_WAVE517_CMD_8000 = 12,
    VPU_CMD_WAVE517_QUERY_14 = 14,
    VPU_CMD_WAVE517_QUERY_15 = 15,
    VPU_CMD_WAVE517_DESTROY_INSTANCE = 16,
    VPU_CMD_WAVE517_CMD_10 = 17,
    VPU_CMD_WAVE517_CMD_4 = 18,

    VPU_CMD_WAVE627_CREATE_INSTANCE = 19,
    VPU_CMD_WAVE627_SET_PARAM = 20,
    VPU_CMD_WAVE627_CMD_40 = 21,
    VPU_CMD_WAVE627_SET_FB = 22,
    VPU_CMD_WAVE627_CMD_80_VARIANT = 23,
    VPU_CMD_WAVE627_ENC_PIC = 24,
    VPU_CMD_WAVE627_GET_RESULT = 25,
    VPU_CMD_WAVE627_QUERY_26 = 26,
    VPU_CMD_WAVE627_QUERY_27 = 27,
    VPU_CMD_WAVE627_CORE_CMD_1 = 28,
    VPU_CMD_WAVE627_DESTROY_INSTANCE = 29,

    VPU_CMD_IPCMODEL_CREATE_INSTANCE = 30,
    VPU_CMD_IPCMODEL_SET_PARAM = 31,
    VPU_CMD_IPCMODEL_SET_PARAM_RESULT = 32,
    VPU_CMD_IPCMODEL_ENC_PIC = 33,

    VPU_CMD_BODA955_INIT_SEQ = 34,
    VPU_CMD_BODA955_DESTROY = 35,
    VPU_CMD_BODA955_SET_FB = 36,
    VPU_CMD_BODA955_CMD_7 = 37,
    VPU_CMD_BODA955_CMD_8 = 38,
    VPU_CMD_BODA955_CMD_15 = 39,
    VPU_CMD_BODA955_DEC_PIC = 40,
    VPU_CMD_BODA955_PIC_RESULT = 41,
    VPU_CMD_BODA955_SEQ_RESULT = 42,
    VPU_CMD_BODA955_READ_18 = 43,
    VPU_CMD_BODA955_CLR_DISP = 44,

    VPU_CMD_WAVE511_CREATE_INSTANCE = 45,
    VPU_CMD_WAVE511_INIT_SEQ = 46,
    VPU_CMD_WAVE511_CORE_CMD_1 = 47,
    VPU_CMD_WAVE511_CORE_CMD_2 = 48,
    VPU_CMD_WAVE511_SET_FB = 49,
    VPU_CMD_WAVE511_DEC_PIC = 50,
    VPU_CMD_WAVE511_QUERY_51 = 51,
    VPU_CMD_WAVE511_GET_RESULT = 52,
    VPU_CMD_WAVE511_CLR_DISP = 53,
    VPU_CMD_WAVE511_QUERY_54 = 54,
    VPU_CMD_WAVE511_CMD_8000 = 55,
    VPU_CMD_WAVE511_DESTROY_INSTANCE = 56,
    VPU_CMD_WAVE511_CMD_10 = 57,
    VPU_CMD_WAVE511_CMD_4 = 58,

    VPU_CMD_IPCMODEL_ENC_RESULT = 59,

    VPU_CMD_WAVE677_CREATE_INSTANCE = 60,
    VPU_CMD_WAVE677_SET_PARAM = 61,
    VPU_CMD_WAVE677_CMD_40 = 62,
    VPU_CMD_WAVE677_SET_FB = 63,
    VPU_CMD_WAVE677_CMD_80_VARIANT = 64,
    VPU_CMD_WAVE677_ENC_PIC = 67,
    VPU_CMD_WAVE677_GET_RESULT = 69,
    VPU_CMD_WAVE677_QUERY_72 = 72,
    VPU_CMD_WAVE677_DESTROY_INSTANCE = 74,
};

/* vpu_buffer_ref_t.kind: what the referenced buffer is to the command. */
enum vpu_ref_kind {
    VPU_REF_NONE = 0,            /* the terminator after the last reference */
    VPU_REF_BITSTREAM = 1,       /* a decoder's bitstream buffer */
    VPU_REF_ENC_OUTPUT = 2,      /* an encoder's output buffer, headed by the driver */
    VPU_REF_DEC_OUTPUT_CORE = 2, /* a decoder's output buffer the core writes itself: no copy */
    VPU_REF_DEC_OUTPUT_A = 3,    /* a decoder's output buffer, first frame index */
    VPU_REF_DEC_OUTPUT_B = 4,    /* a decoder's output buffer, second frame index */
};

/* Results of the cores' instance operations, as the firmware reports them. */
enum vpu_api_result {
    VPU_RET_SUCCESS = 0,
    VPU_RET_FAILURE = 1,
    VPU_RET_TIMEOUT = 2,
    VPU_RET_STILL_RUNNING = 3, /* destroy: the instance still has work; retry */
};

/* vpudrv_buffer_t.domain */
#define VPU_DOMAIN_VISIBLE   1u /* CPU-visible VPU memory */
#define VPU_DOMAIN_INVISIBLE 2u /* device-only VPU memory (small-BAR boards) */
#define VPU_DOMAIN_PROCESS   4u /* process memory, only in vpu_dma_info_t */

/* vpu_chip_info_t.chip_flags */
#define VPU_CHIP_FLAG_SMALL_BAR 1u

/* vpu_dma_info_t.direction */
#define VPU_DMA_TO_DEVICE     0 /* process memory to VPU memory */
#define VPU_DMA_FROM_DEVICE   1 /* VPU memory to process memory */
#define VPU_DMA_DEVICE_DEVICE 2 /* VPU memory to VPU memory */

/* Buffer references an asynchronous command carries. */
#define VPU_ASYNC_MAX_REFS 4

/* One buffer. */
typedef struct vpudrv_buffer {
    uint64_t phys_addr; /* CPU-physical address; the mmap offset on the node */
    uint64_t base;      /* allocation base recorded by the driver */
    uint64_t virt_addr; /* the library's mapping, 0 when not mapped */
    uint64_t dev_addr;  /* the address the VPU uses */
    uint32_t size;      /* bytes */
    int32_t fd;         /* dma-buf descriptor of an exported or imported buffer */
    uint32_t domain;    /* VPU_DOMAIN_* */
    uint32_t map_id;    /* driver's id of a mapped process memory */
    int32_t pid;        /* owner process, set by the driver */
    int32_t inst_id;    /* owner instance, set by the driver; -1 none */
} vpudrv_buffer_t;

VPU_IF_CHECK_SIZE(vpudrv_buffer_t, 56);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, phys_addr, 0);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, base, 8);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, virt_addr, 16);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, dev_addr, 24);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, size, 32);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, fd, 36);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, domain, 40);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, map_id, 44);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, pid, 48);
VPU_IF_CHECK_OFFSET(vpudrv_buffer_t, inst_id, 52);

/* The node's chip and core. The reserved words are the driver's own. */
typedef struct vpu_chip_info {
    uint64_t reserved0;
    uint64_t cpu_visible_limit; /* highest CPU-physical address the library maps */
    uint8_t reserved1[16];
    uint32_t chip_type; /* enum kt4n_chip_type */
    uint32_t reserved2;
    uint32_t chip_flags;  /* VPU_CHIP_FLAG_* */
    uint32_t reserved3;
    uint32_t node_number; /* the driver's number for the node */
    uint32_t product_id;  /* enum vpu_product_id */
    uint8_t reserved4[8];
} vpu_chip_info_t;

VPU_IF_CHECK_SIZE(vpu_chip_info_t, 64);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, cpu_visible_limit, 8);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, reserved1, 16);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, chip_type, 32);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, chip_flags, 40);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, node_number, 48);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, product_id, 52);
VPU_IF_CHECK_OFFSET(vpu_chip_info_t, reserved4, 56);

/* Free VPU memory, in MiB. */
typedef struct vpu_mem_info {
    uint8_t is_smallbar;
    uint8_t reserved[7];
    uint64_t visiblemem_free;
    uint64_t invisiblemem_free;
} vpu_mem_info_t;

VPU_IF_CHECK_SIZE(vpu_mem_info_t, 24);
VPU_IF_CHECK_OFFSET(vpu_mem_info_t, visiblemem_free, 8);
VPU_IF_CHECK_OFFSET(vpu_mem_info_t, invisiblemem_free, 16);

/* An instance slot. */
typedef struct vpu_inst_id_info {
    uint32_t kind;     /* slot kind; the library uses 0 */
    int32_t inst_idx;  /* the instance index */
    uint8_t reserved[8];
} vpu_inst_id_info_t;

VPU_IF_CHECK_SIZE(vpu_inst_id_info_t, 16);
VPU_IF_CHECK_OFFSET(vpu_inst_id_info_t, inst_idx, 4);
VPU_IF_CHECK_OFFSET(vpu_inst_id_info_t, reserved, 8);

/* The load an encoder adds: width, height, frame rate, codec standard. */
typedef struct vpu_load_info {
    uint32_t value[4];
} vpu_load_info_t;

VPU_IF_CHECK_SIZE(vpu_load_info_t, 16);

/* The node's current work. */
typedef struct vpu_workload_info {
    uint32_t inst_count; /* open instances */
    uint32_t product_id;
    uint32_t workload;
    uint32_t reserved;
} vpu_workload_info_t;

VPU_IF_CHECK_SIZE(vpu_workload_info_t, 16);
VPU_IF_CHECK_OFFSET(vpu_workload_info_t, product_id, 4);
VPU_IF_CHECK_OFFSET(vpu_workload_info_t, workload, 8);

/* A fence on a dma-buf. */
typedef struct vpu_fence_info {
    int32_t fd;
    uint8_t flag;
    uint8_t reserved[3];
} vpu_fence_info_t;

VPU_IF_CHECK_SIZE(vpu_fence_info_t, 8);
VPU_IF_CHECK_OFFSET(vpu_fence_info_t, flag, 4);

/* A buffer registered for an instance under a key. */
typedef struct vpu_src_buffer_info {
    int32_t key;
    uint32_t reserved;
    vpudrv_buffer_t buffer;
} vpu_src_buffer_info_t;

VPU_IF_CHECK_SIZE(vpu_src_buffer_info_t, 64);
VPU_IF_CHECK_OFFSET(vpu_src_buffer_info_t, reserved, 4);
VPU_IF_CHECK_OFFSET(vpu_src_buffer_info_t, buffer, 8);

/* A DMA copy; which side is process memory follows from direction. */
typedef struct vpu_dma_info {
    vpudrv_buffer_t src;
    vpudrv_buffer_t dst;
    uint32_t size;     /* bytes */
    int32_t direction; /* VPU_DMA_* */
} vpu_dma_info_t;

VPU_IF_CHECK_SIZE(vpu_dma_info_t, 120);
VPU_IF_CHECK_OFFSET(vpu_dma_info_t, dst, 56);
VPU_IF_CHECK_OFFSET(vpu_dma_info_t, size, 112);
VPU_IF_CHECK_OFFSET(vpu_dma_info_t, direction, 116);

/*
 * A synchronous command: the driver runs the register-instruction stream and
 * returns once the result registers are in the mirror buffer. The request
 * applies to the instance opened on the same node descriptor.
 */
typedef struct vpu_sync_cmd_info {
    uint64_t cmd_buf;     /* address of the instruction stream */
    uint64_t mirror_buf;  /* address of the mirror buffer */
    uint32_t cmd_size;    /* stream size in 32-bit words */
    uint32_t mirror_size; /* mirror size in bytes */
    int32_t cmd_type;     /* enum vpu_cmd_type */
    uint32_t codec;       /* codec code of the instance */
} vpu_sync_cmd_info_t;

VPU_IF_CHECK_SIZE(vpu_sync_cmd_info_t, 32);
VPU_IF_CHECK_OFFSET(vpu_sync_cmd_info_t, mirror_buf, 8);
VPU_IF_CHECK_OFFSET(vpu_sync_cmd_info_t, cmd_size, 16);
VPU_IF_CHECK_OFFSET(vpu_sync_cmd_info_t, mirror_size, 20);
VPU_IF_CHECK_OFFSET(vpu_sync_cmd_info_t, cmd_type, 24);
VPU_IF_CHECK_OFFSET(vpu_sync_cmd_info_t, codec, 28);

/*
 * A buffer an asynchronous command uses. The driver waits on the buffer's
 * fences before the command runs (unless flag says not to) and signals them
 * when the command is released. Kinds and values are the codec objects'.
 */
typedef struct vpu_buffer_ref {
    uint32_t kind; /* enum vpu_ref_kind */
    int32_t index;
    int32_t fd;    /* dma-buf descriptor */
    uint32_t flag; /* VPU_REF_FLAG_SKIP_FENCE; the other bits are padding */
} vpu_buffer_ref_t;

/*
 * Only the flag's first byte (byte 12 of the record) says "do not wait";
 * the encoders fill bytes 13-15 with 0xFF like every unused byte.
 */
#define VPU_REF_FLAG_SKIP_FENCE 0xFFu

VPU_IF_CHECK_SIZE(vpu_buffer_ref_t, 16);
VPU_IF_CHECK_OFFSET(vpu_buffer_ref_t, index, 4);
VPU_IF_CHECK_OFFSET(vpu_buffer_ref_t, fd, 8);
VPU_IF_CHECK_OFFSET(vpu_buffer_ref_t, flag, 12);

/*
 * An asynchronous command: queued, the request returns without waiting for
 * the core. With fewer than four references the entry after the last one is
 * a terminator: kind VPU_REF_NONE, index -1, fd -1.
 */
typedef struct vpu_async_cmd_info {
    uint64_t cmd_buf;  /* address of the instruction stream */
    uint32_t cmd_size; /* stream size in 32-bit words */
    vpu_buffer_ref_t refs[VPU_ASYNC_MAX_REFS];
    uint32_t result_cmd_size; /* words of the result-reading stream */
    int32_t result_fd;        /* buffer holding that stream; -1 none */
    uint32_t cmd_type;        /* enum vpu_cmd_type */
    uint32_t timing_fd;       /* timing-buffer descriptor, or all ones */
    uint32_t reserved;
} vpu_async_cmd_info_t;

VPU_IF_CHECK_SIZE(vpu_async_cmd_info_t, 96);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, cmd_size, 8);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, refs, 12);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, result_cmd_size, 76);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, result_fd, 80);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, cmd_type, 84);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, timing_fd, 88);
VPU_IF_CHECK_OFFSET(vpu_async_cmd_info_t, reserved, 92);

/*
 * Register-instruction stream: an array of 16-byte instructions, handed over
 * with its length in 32-bit words. The driver runs them on the core's
 * register window; offsets are byte offsets in that window, multiples of 4.
 */
#define VPU_INSTR_WV2R 0x72327677u /* "wv2r": write value to the register */
#define VPU_INSTR_RR2M 0x6d327272u /* "rr2m": copy the register to the mirror, same offset */
#define VPU_INSTR_WR2V 0x76327277u /* "wr2v": wait until the register holds value */
#define VPU_INSTR_WORDS 4
/* wr2v argument: (loop count << 16) | time-out in ms; the limit is their product. */
#define VPU_WAIT_ARG(timeout_ms, loops) ((((uint32_t)(loops)&0xFFFFu) << 16) | ((uint32_t)(timeout_ms)&0xFFFFu))

typedef struct vpu_reg_instr {
    uint32_t opcode; /* VPU_INSTR_* */
    uint32_t offset;
    uint32_t value;
    uint32_t arg;
} vpu_reg_instr_t;

VPU_IF_CHECK_SIZE(vpu_reg_instr_t, 16);

/* A request for the core's command lock; smaller keys are served first. */
typedef struct vpu_lock_info {
    uint64_t inst_idx; /* 0 to 31 */
    uint64_t key;
} vpu_lock_info_t;

VPU_IF_CHECK_SIZE(vpu_lock_info_t, 16);

/*
 * The instance pool: 0x10000 bytes per core, made by the driver and mapped by
 * the library. 32 instance records of 56 bytes from byte 0, three pool words,
 * and five lock words at the end (0 free, holder instance index + 1 held).
 */
#define VPU_INSTANCE_POOL_SIZE 0x10000u
#define VPU_MAX_NUM_INSTANCE 32
#define VPU_INSTANCE_RECORD_SIZE 56u
#define VPU_INST_IN_USE 0u      /* u32, 1 while the index is captured */
#define VPU_INST_CODEC_MODE 12u /* u32 */
#define VPU_INST_IS_DECODER 28u /* u32 */
#define VPU_INST_CLEARED 32u    /* u32, cleared at release */
#define VPU_INST_CODEC_INDEX 36u /* i32, firmware-side index, -1 none */
#define VPU_POOL_PENDING_INST 0x740u          /* u64 */
#define VPU_POOL_PENDING_INST_IDX_PLUS1 0x748u /* u32 */
#define VPU_POOL_SW_RESET_INST_IDX 0x74Cu     /* u32, instance index + 1, 0 none */
#define VPU_LOCK_TYPE_COUNT 5
/* Byte offset of the lock word of a lock type (0..4). */
#define VPU_LOCK_WORD_OFFSET(type) \
    (VPU_INSTANCE_POOL_SIZE - ((type) == 0 ? 40u : (type) == 1 ? 32u : (type) == 2 ? 16u : (type) == 3 ? 24u : 8u))

#endif /* VPU_KERNEL_INTERFACE_H */
