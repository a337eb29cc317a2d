/* Register indices of the codec cores in their HAL register module, and the
 * firmware commands the driver issues itself. The HAL map turns an index
 * into the core's byte offset on each chip; the driver names indices only. */
#ifndef VESKVPU_REGS_H
#define VESKVPU_REGS_H

/* ---- WAVE5 (WAVE511, WAVE517, the jx6 core) ------------------------------ */
enum vpu5_reg {
    W5_PO_CONF = 0,     /* written 0 before init and wake */
    W5_VCPU_CUR_PC = 1, /* program counter */
    W5_VPU_INT_REASON_CLEAR = 11,
    W5_VPU_HOST_INT_REQ = 12, /* write 1 to start a command */
    W5_VPU_VINT_CLEAR = 13,
    W5_VPU_VPU_INT_STS = 15,
    W5_VPU_VINT_ENABLE = 16,
    W5_VPU_VINT_REASON = 17,
    W5_VPU_RESET_REQ = 18,
    W5_VPU_RESET_STATUS = 19, /* 0 = idle */
    W5_VPU_REMAP_CTRL = 22,
    W5_VPU_REMAP_VADDR = 23,
    W5_VPU_REMAP_PADDR = 24,
    W5_VPU_REMAP_CORE_START = 25,
    W5_VPU_BUSY_STATUS = 26,
    W5_CONF_A = 31, /* bits 16, 22, 28: bus-blocking variant */
    W5_CONF_B = 32, /* bit 26 */
    W5_PRODUCT_CODE = 39,
    W5_COMMAND = 40,
    W5_QUERY_OPTION = 42,
    W5_RET_SUCCESS = 43,
    W5_RET_FAIL_REASON = 44,
    W5_CMD_INSTANCE_INFO = 45, /* codec mode << 16 | instance; read as queue fail reason */
    W5_RET_EMPTY_INST = 47,
    W5_RET_DONE_INST = 48,
    W5_RET_SEQ_DONE_INST = 52,
    W5_BS_OPTION = 53,
    W5_CODE_BASE = 58,
    W5_CODE_SIZE = 59,
    W5_CODE_PARAM = 60,
    W5_TEMP_BASE = 61,
    W5_TEMP_SIZE = 62,
    W5_SEC_AXI_BASE = 63,
    W5_SEC_AXI_SIZE = 64,
    W5_HW_OPTION = 65,
    W5_QUERY_PARAM0 = 156,
    W5_QUERY_PARAM1 = 157,
    W5_QUERY_PARAM2 = 158,
    W5_RET_RESULT_IDX_A = 180,
    W5_RET_RESULT_IDX_B = 181,
    W5_RET_ERR_MBS = 184, /* error MBs << 16 | total MBs */
    W5_RET_CQ_IN_TICK = 186,
    W5_RET_FW_DONE_TICK = 192,
    W5_RET_DEC_INFO = 193,
    W5_RET_ERR_REASON = 194,
    W5_RET_DEC_SUCCESS = 195,
    W5_CLR_DISP_PARAM0 = 197,
    W5_CLR_DISP_MASK = 198,
    W5_ADDR_EXT_JX5 = 418, /* jx5, jx5w */
    W5_ADDR_EXT_JX6Q = 425,
    W5_ADDR_EXT_JX8 = 462,
};

enum vpu5_cmd {
    W5_CMD_INIT_VPU = 0x0001,
    W5_CMD_WAKEUP_VPU = 0x0002,
    W5_CMD_SLEEP_VPU = 0x0004,
    W5_CMD_DESTROY_INSTANCE = 0x0020,
    W5_CMD_QUERY = 0x4000,
    W5_CMD_UPDATE_BS = 0x8000,
};

#define W5_QUERY_RESULT 2
#define W5_QUERY_CLR_DISP 3
#define W5_FAIL_STILL_RUNNING 0x1000u
#define W5_FAIL_NO_OUTPUT 0x800u
#define W5_BS_END_OF_STREAM 3u
/* The completion reasons the interrupt enable opens (bits 6, 8, 9, 15). */
#define W5_INT_SEQ_INIT 0x40u
#define W5_INT_DEC_PIC 0x100u
#define W5_INT_BSBUF_EMPTY 0x8000u
#define W5_INT_SEQ_DONE 0x200u
#define VPU_WAVE_INT_MASK 0x8340u

/* ---- WAVE6 (WAVE627, WAVE677) -------------------------------------------- */
enum vpu6_reg {
    W6_RESET_STATUS = 19,
    W6_VPU_INT_STS = 417,
    W6_VPU_INT_REASON = 418,
    W6_VPU_INT_REASON_CLEAR = 419,
    W6_VPU_VINT_CLEAR = 420,
    W6_RESET_REQ = 423,
    W6_ADDR_EXT_JX6Q = 425,
    W6_BUSY_STATUS = 426,
    W6_COMMAND = 427,
    W6_CUR_PC = 428,
    W6_CMD_INSTANCE_INFO = 429,
    W6_HOST_INT_REQ = 430,
    W6_RET_SUCCESS = 431,
    W6_RET_FAIL_REASON = 432,
    W6_REMAP_CTRL = 433,
    W6_REMAP_VADDR = 434,
    W6_REMAP_PADDR = 435,
    W6_CODE_BASE = 436,
    W6_CODE_SIZE = 437,
    W6_CODE_PARAM = 438,
    W6_INIT_ZERO = 439,
    W6_VINT_ENABLE = 440,
    W6_REMAP_CORE_START = 441,
    W6_RET_CODEC_INDEX = 456,
    W6_ACTIVITY = 457,
    W6_SEC_AXI_BASE = 458,
    W6_SEC_AXI_SIZE = 459,
    W6_CTRL_REARM = 460,
    W6_ADDR_EXT = 461, /* jx8: value << 20 */
    W6_RET_CQ_IN_TICK = 463,
    W6_RET_FW_DONE_TICK = 464, /* jx8: also the done-instance bitmap */
    W6_RET_PIC_TYPE = 465,
    W6_RET_PIC_BYTES = 467,
    W6_RET_RELEASED_IDX = 468,
    W6_QUERY_OPTION = 476, /* jx8 only */
};

enum vpu6_cmd {
    W6_CMD_INIT_VPU = 0x0001,
    W6_CMD_WAKEUP_VPU = 0x0002,
    W6_CMD_SLEEP_VPU = 0x0004,
    W6_CMD_CREATE_INSTANCE = 0x0008,
    W6_CMD_DESTROY_INSTANCE = 0x0020,
    W6_CMD_QUERY = 0x4000,
};

#define W6_FAIL_STILL_RUNNING 0x1000u
#define W6_QUERY_ENC_RESULT 2
/* Direct window access bits of the word at byte 0x1104. */
#define W6_DIRECT_WINDOW_BYTE 0x1104u

/* ---- BODA955 ------------------------------------------------------------- */
enum vpu9_reg {
    B9_BIT_BS_PARAM = 356, /* bit 2: end of stream */
    B9_BIT_CODE_RUN = 357,
    B9_BIT_CODE_DOWN = 358,
    B9_BIT_INT_CLEAR = 360,
    B9_BIT_INT_STS = 361,
    B9_BIT_CODE_RESET = 362,
    B9_BIT_CUR_PC = 363,
    B9_BIT_SW_RESET = 364,
    B9_BIT_SW_RESET_STATUS = 365,
    B9_BIT_PARA_BUF_ADDR = 368,
    B9_BIT_CODE_BUF_ADDR = 369,
    B9_BIT_WORK_BUF_ADDR = 370,
    B9_BIT_BS_CTRL = 372,
    B9_BIT_FRAME_MEM_CTRL = 373,
    B9_BIT_BS_PARAM2 = 374,
    B9_BIT_BUSY_FLAG = 384,
    B9_BIT_RUN_COMMAND = 385,
    B9_BIT_RUN_INDEX = 386,
    B9_BIT_INT_ENABLE = 388,
    B9_BIT_INT_REASON = 389,
    B9_BIT_INIT_ZERO = 400,
    B9_BIT_AXI_SRAM_USE = 401,
    B9_BIT_FRM_DIS_FLG = 405,
    B9_ADDR_EXT = 418,
    B9_CHIP_SETUP0 = 419,
    B9_CHIP_SETUP1 = 420,
    B9_CHIP_SETUP2 = 421,
    B9_CHIP_SETUP3 = 422,
    B9_PRE_RESET = 423,
    B9_PRE_RESET_ACK = 424,
    B9_RET_WORD0 = 426,
    B9_RET_WORD1 = 427,
    B9_RET_WORD2 = 428,
    B9_RET_WORD3 = 429,
    B9_RET_WORD4 = 430,
};

#define B9_INT_ENABLE 0xE40Au
#define B9_INT_DONE_MASK 0x400Au
#define B9_CMD_DESTROY 2u
#define B9_BOOT_WORDS 512u
#define B9_DOWNLOAD_WORDS 2048u
#define B9_IMAGE_BYTES 0x39000u
#define B9_WORK_BUF_OFFSET 0x44000u
#define B9_PARA_BUF_OFFSET 0xB9800u

/* HAL module 0 (the chip's system block) registers the back-ends touch. */
#define VPU_SYS_MODULE 0u

#endif /* VESKVPU_REGS_H */
