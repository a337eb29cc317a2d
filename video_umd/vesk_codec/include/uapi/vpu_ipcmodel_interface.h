/*
 * The simulator library's side of the codec library: the names it is found
 * and loaded by, its six entry points with their request records, the
 * registers and command words of the simulated encoder core, and the places
 * of the words in the register images and result blocks that the encoder and
 * the simulator both give meaning to. The codec library and the tests'
 * stand-in for the simulator include this one header; neither writes one of
 * these numbers itself.
 *
 * Plain C (C11, and C++17 for the library) with fixed-width types; every
 * record's size and offsets are checked at compile time.
 */
#ifndef VPU_IPCMODEL_INTERFACE_H
#define VPU_IPCMODEL_INTERFACE_H

#include "vpu_kernel_interface.h"

/* The library is loaded by this name through the dynamic loader's search
 * path, and only when this file is reachable from the working directory. */
#define VPU_IPCMODEL_LIBRARY_NAME "libveskvpu_ipcmodel.so"
#define VPU_IPCMODEL_TRIGGER_FILE "drv/libveskvpu_ipcmodel.so"

/* ---- Simulated memory ---------------------------------------------------- */

#define VPU_IPCMODEL_DDR_INIT_SYMBOL "VeskCVIPCModelDDRAdapterInit"
#define VPU_IPCMODEL_DDR_FINI_SYMBOL "VeskCVIPCModelDDRAdapterFini"
#define VPU_IPCMODEL_DDR_OPS_SYMBOL  "VeskCVIPCModelDDRAdapterOps"

enum vpu_ipcmodel_mem_op {
    VPU_IPCMODEL_MEM_ALLOC = 0,  /* in: size; out: device address and the size allocated */
    VPU_IPCMODEL_MEM_FREE = 1,   /* device address */
    VPU_IPCMODEL_MEM_LOCK = 2,   /* device memory -> host copy, size bytes */
    VPU_IPCMODEL_MEM_UNLOCK = 3, /* host copy -> device memory, size bytes */
};

typedef struct vpu_ipcmodel_mem_req {
    uint64_t context;   /* from the memory Init */
    uint32_t operation; /* enum vpu_ipcmodel_mem_op */
    uint32_t reserved0;
    uint64_t host_addr; /* the caller's host copy */
    uint64_t dev_addr;  /* the simulated device address */
    uint32_t size;      /* bytes */
    uint32_t reserved1;
} vpu_ipcmodel_mem_req_t;

VPU_IF_CHECK_SIZE(vpu_ipcmodel_mem_req_t, 40);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_mem_req_t, operation, 8);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_mem_req_t, host_addr, 16);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_mem_req_t, dev_addr, 24);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_mem_req_t, size, 32);

/* Each returns 0 for success. */
typedef int (*vpu_ipcmodel_ddr_init_fn)(void **context);
typedef void (*vpu_ipcmodel_ddr_fini_fn)(void *context);
typedef int (*vpu_ipcmodel_ddr_ops_fn)(vpu_ipcmodel_mem_req_t *request);

/* ---- Simulated encoder ---------------------------------------------------- */

#define VPU_IPCMODEL_INIT_SYMBOL "VeskCVIPCModelAdapterInit"
#define VPU_IPCMODEL_FINI_SYMBOL "VeskCVIPCModelAdapterFini"
#define VPU_IPCMODEL_OPS_SYMBOL  "VeskCVIPCModelAdapterOps"

enum vpu_ipcmodel_enc_op {
    VPU_IPCMODEL_ENC_SET_PARAM = 0,
    VPU_IPCMODEL_ENC_PIC = 1,
    VPU_IPCMODEL_ENC_QUERY_SET_PARAM_RESULT = 2,
    VPU_IPCMODEL_ENC_WAIT_INTERRUPT_DONE = 3, /* no stream */
    VPU_IPCMODEL_ENC_CREATE_INSTANCE = 4,
    VPU_IPCMODEL_ENC_QUERY_ENC_PIC_RESULT = 5,
};

typedef struct vpu_ipcmodel_enc_req {
    uint64_t context;   /* from the encoder Init */
    uint32_t operation; /* enum vpu_ipcmodel_enc_op */
    uint32_t reserved0;
    uint64_t cmd_addr; /* the register-instruction stream */
    uint32_t cmd_size; /* its length in 32-bit words, as the command layer reports it */
    uint32_t reserved1;
    uint64_t mirror_addr; /* VPU_IPCMODEL_MIRROR_BYTES, cleared by the caller */
} vpu_ipcmodel_enc_req_t;

VPU_IF_CHECK_SIZE(vpu_ipcmodel_enc_req_t, 40);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_enc_req_t, operation, 8);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_enc_req_t, cmd_addr, 16);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_enc_req_t, cmd_size, 24);
VPU_IF_CHECK_OFFSET(vpu_ipcmodel_enc_req_t, mirror_addr, 32);

typedef int (*vpu_ipcmodel_init_fn)(void **context, void *memory_context);
typedef void (*vpu_ipcmodel_fini_fn)(void *context);
typedef int (*vpu_ipcmodel_ops_fn)(vpu_ipcmodel_enc_req_t *request);

/* The stream buffer and the mirror the encoder hands over. */
#define VPU_IPCMODEL_CMD_BUFFER_BYTES 1024u
#define VPU_IPCMODEL_MIRROR_BYTES     1024u

/*
 * Mirror: entry k (bytes 16k to 16k + 15) answers instruction k of the
 * stream. An "rr2m" instruction leaves its opcode, the register and the value
 * read, in that order; the entries of other instructions stay as the caller
 * cleared them.
 */
typedef struct vpu_ipcmodel_mirror_entry {
    uint32_t opcode; /* VPU_INSTR_RR2M */
    uint32_t offset;
    uint32_t value;
    uint32_t reserved;
} vpu_ipcmodel_mirror_entry_t;

VPU_IF_CHECK_SIZE(vpu_ipcmodel_mirror_entry_t, 16);

#define VPU_IPCMODEL_MIRROR_ENTRIES (VPU_IPCMODEL_MIRROR_BYTES / sizeof(vpu_ipcmodel_mirror_entry_t))

/* ---- The simulated core's registers --------------------------------------- */

#define VPU_IPCMODEL_REG_START    0x038u /* 1 starts the command */
#define VPU_IPCMODEL_REG_RUN_FLAG 0x070u /* 1 while a command runs */
#define VPU_IPCMODEL_REG_IMAGE    0x100u /* first register of the images and of the results a query reads */
#define VPU_IPCMODEL_REG_COMMAND  0x200u /* enum vpu_ipcmodel_command */
#define VPU_IPCMODEL_REG_OPTION   0x204u
#define VPU_IPCMODEL_REG_STATUS   0x208u /* 1 when the last command succeeded */
#define VPU_IPCMODEL_REG_REASON   0x20Cu /* why it failed */

enum vpu_ipcmodel_command {
    VPU_IPCMODEL_CMD_CREATE_INSTANCE = 0x8,
    VPU_IPCMODEL_CMD_ENC_PIC = 0x100,
    VPU_IPCMODEL_CMD_SET_PARAM = 0x200,
    VPU_IPCMODEL_CMD_QUERY = 0x4000,
};

/* Option word: the instance index and, for a query, 1 in the query field. */
#define VPU_IPCMODEL_OPTION_INSTANCE_MASK 0x3Fu
#define VPU_IPCMODEL_OPTION_QUERY_SHIFT   6
#define VPU_IPCMODEL_OPTION_QUERY_MASK    (0x1Fu << VPU_IPCMODEL_OPTION_QUERY_SHIFT)

/* Result word k of a query is the register VPU_IPCMODEL_REG_IMAGE + 4k. */
#define VPU_IPCMODEL_RESULT_REG(word) (VPU_IPCMODEL_REG_IMAGE + 4u * (word))

/*
 * Images and results. A 64-bit simulated address takes two words, the low
 * half first. Words not named here are 0.
 */

/* Parameter image, command type VPU_CMD_IPCMODEL_SET_PARAM. */
enum vpu_ipcmodel_set_param_word {
    VPU_IPCMODEL_SET_PARAM_CHANGED = 0,      /* non-zero: send before the next picture */
    VPU_IPCMODEL_SET_PARAM_SIZE = 1,         /* width in bits 0-15, height in bits 16-31 */
    VPU_IPCMODEL_SET_PARAM_FENCE_ADDR = 21,  /* and 22 */
    VPU_IPCMODEL_SET_PARAM_RESULT_ADDR = 23, /* and 24 */
    VPU_IPCMODEL_SET_PARAM_WORDS = 25,
};
#define VPU_IPCMODEL_SIZE_WIDTH_MASK   0xFFFFu
#define VPU_IPCMODEL_SIZE_HEIGHT_SHIFT 16

/* Picture image, command type VPU_CMD_IPCMODEL_ENC_PIC. */
enum vpu_ipcmodel_pic_word {
    VPU_IPCMODEL_PIC_SRC_Y_ADDR = 1,  /* and 2 */
    VPU_IPCMODEL_PIC_SRC_CB_ADDR = 3, /* and 4 */
    VPU_IPCMODEL_PIC_SRC_CR_ADDR = 5, /* and 6 */
    VPU_IPCMODEL_PIC_SRC_STRIDE_Y = 7,
    VPU_IPCMODEL_PIC_SRC_STRIDE_C = 8,
    VPU_IPCMODEL_PIC_BS_ADDR = 9, /* and 10 */
    VPU_IPCMODEL_PIC_BS_SIZE = 11,
    VPU_IPCMODEL_PIC_FB_ADDR = 13,     /* and 14: the first frame buffer */
    VPU_IPCMODEL_PIC_FENCE_ADDR = 15,  /* and 16 */
    VPU_IPCMODEL_PIC_RESULT_ADDR = 17, /* and 18 */
    VPU_IPCMODEL_PIC_WORDS = 26,
};

/* Result of a parameter change, command type VPU_CMD_IPCMODEL_SET_PARAM_RESULT. */
enum vpu_ipcmodel_set_param_result_word {
    VPU_IPCMODEL_SET_PARAM_RESULT_FB_COUNT = 0, /* frame buffers to create */
    VPU_IPCMODEL_SET_PARAM_RESULT_ERROR = 2,
    VPU_IPCMODEL_SET_PARAM_RESULT_SUCCESS = 4, /* non-zero for success */
    VPU_IPCMODEL_SET_PARAM_RESULT_WORDS = 5,
};

/* Result of a picture, command type VPU_CMD_IPCMODEL_ENC_RESULT. */
enum vpu_ipcmodel_pic_result_word {
    VPU_IPCMODEL_PIC_RESULT_BS_SIZE = 2,
    VPU_IPCMODEL_PIC_RESULT_ERROR = 4,
    VPU_IPCMODEL_PIC_RESULT_SUCCESS = 6, /* non-zero for success */
    VPU_IPCMODEL_PIC_RESULT_WORDS = 7,
};

/*
 * Completion in simulated memory: when an image names a fence address, the
 * core adds 1 to the first word there as the command completes; when it names
 * a result address, the core writes the command's result words there first.
 */
#define VPU_IPCMODEL_FENCE_STEP 1u

#endif /* VPU_IPCMODEL_INTERFACE_H */
