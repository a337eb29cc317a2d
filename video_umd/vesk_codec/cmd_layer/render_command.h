// Register-instruction streams: the only way a command reaches a codec core.
//
// A command is a register image (one 32-bit word per register of the
// command's register range). The command layer turns it into a flat stream of
// 16-byte instructions that the kernel VPU driver executes against the core's
// register window, and copies the registers the driver read back into a mirror
// buffer into the image again.
#ifndef VESK_CODEC_CMD_LAYER_RENDER_COMMAND_H
#define VESK_CODEC_CMD_LAYER_RENDER_COMMAND_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "vesk_export.h"

// Instruction opcodes: the four ASCII bytes in memory spell the mnemonic.
#define CMD_LAYER_OP_WRITE_REGISTER 0x72327677u  // "wv2r": register <- value
#define CMD_LAYER_OP_READ_TO_MIRROR 0x6d327272u  // "rr2m": mirror[offset] <- register
#define CMD_LAYER_OP_WAIT_REGISTER 0x76327277u   // "wr2v": wait until register == value
#define CMD_LAYER_INSTRUCTION_WORDS 4u

// Every wait the layer emits: 10 ms, 1000 times.
#define CMD_LAYER_WAIT_TIMEOUT_MS 10u
#define CMD_LAYER_WAIT_LOOPS 1000u

// The VPU product identities that select a core family.
#define CMD_LAYER_PRODUCT_WAVE511 0x5110u
#define CMD_LAYER_PRODUCT_WAVE517 0x5170u
#define CMD_LAYER_PRODUCT_WAVE627 0x6270u
#define CMD_LAYER_PRODUCT_WAVE677 0x6770u
#define CMD_LAYER_PRODUCT_BODA955 0x9800u
#define CMD_LAYER_PRODUCT_IPCMODEL 0xFFFFu

// Command types of every core family; each value belongs to one family.
typedef enum {
  CMD_WAVE517_CREATE_INSTANCE = 0,
  CMD_WAVE517_INIT_SEQ = 1,
  CMD_WAVE517_CORE_CMD_1 = 2,
  CMD_WAVE517_CORE_CMD_2 = 3,
  CMD_WAVE517_UPDATE_FB = 4,
  CMD_WAVE517_SET_FB = 5,
  CMD_WAVE517_DEC_PIC = 6,
  CMD_WAVE517_QUERY_7 = 7,
  CMD_WAVE517_GET_RESULT = 8,
  CMD_WAVE517_CLR_DISP = 9,
  CMD_WAVE517_QUERY_10 = 10,
  CMD_WAVE517_QUERY_11 = 11,
  CMD_WAVE517_CMD_8000 = 12,
  CMD_WAVE517_QUERY_14 = 14,
  CMD_WAVE517_QUERY_15 = 15,
  CMD_WAVE517_DESTROY_INSTANCE = 16,
  CMD_WAVE517_CMD_10 = 17,
  CMD_WAVE517_CMD_4 = 18,

  CMD_WAVE627_CREATE_INSTANCE = 19,
  CMD_WAVE627_SET_PARAM = 20,
  CMD_WAVE627_CMD_40 = 21,
  CMD_WAVE627_SET_FB = 22,
  CMD_WAVE627_CMD_80_VARIANT = 23,
  CMD_WAVE627_ENC_PIC = 24,
  CMD_WAVE627_GET_RESULT = 25,
  CMD_WAVE627_QUERY_26 = 26,
  CMD_WAVE627_QUERY_27 = 27,
  CMD_WAVE627_CORE_CMD_1 = 28,
  CMD_WAVE627_DESTROY_INSTANCE = 29,

  CMD_IPCMODEL_CREATE_INSTANCE = 30,
  CMD_IPCMODEL_SET_PARAM = 31,
  CMD_IPCMODEL_SET_PARAM_RESULT = 32,
  CMD_IPCMODEL_ENC_PIC = 33,

  CMD_BODA955_INIT_SEQ = 34,
  CMD_BODA955_DESTROY = 35,
  CMD_BODA955_SET_FB = 36,
  CMD_BODA955_CMD_7 = 37,
  CMD_BODA955_CMD_8 = 38,
  CMD_BODA955_CMD_15 = 39,
  CMD_BODA955_DEC_PIC = 40,
  CMD_BODA955_PIC_RESULT = 41,
  CMD_BODA955_SEQ_RESULT = 42,
  CMD_BODA955_READ_18 = 43,
  CMD_BODA955_CLR_DISP = 44,

  CMD_WAVE511_CREATE_INSTANCE = 45,
  CMD_WAVE511_INIT_SEQ = 46,
  CMD_WAVE511_CORE_CMD_1 = 47,
  CMD_WAVE511_CORE_CMD_2 = 48,
  CMD_WAVE511_SET_FB = 49,
  CMD_WAVE511_DEC_PIC = 50,
  CMD_WAVE511_QUERY_51 = 51,
  CMD_WAVE511_GET_RESULT = 52,
  CMD_WAVE511_CLR_DISP = 53,
  CMD_WAVE511_QUERY_54 = 54,
  CMD_WAVE511_CMD_8000 = 55,
  CMD_WAVE511_DESTROY_INSTANCE = 56,
  CMD_WAVE511_CMD_10 = 57,
  CMD_WAVE511_CMD_4 = 58,

  CMD_IPCMODEL_ENC_RESULT = 59,

  CMD_WAVE677_CREATE_INSTANCE = 60,
  CMD_WAVE677_SET_PARAM = 61,
  CMD_WAVE677_CMD_40 = 62,
  CMD_WAVE677_SET_FB = 63,
  CMD_WAVE677_CMD_80_VARIANT = 64,
  CMD_WAVE677_ENC_PIC = 67,
  CMD_WAVE677_GET_RESULT = 69,
  CMD_WAVE677_QUERY_72 = 72,
  CMD_WAVE677_DESTROY_INSTANCE = 74,
} CMD_TYPE_E;

// Codec standard codes the cores' firmware expects.
typedef enum {
  CODEC_HEVC_DEC = 0,
  CODEC_HEVC_ENC = 1,
  CODEC_AVC_DEC = 2,
  CODEC_AVC_ENC = 3,
  CODEC_WAVE_DEC_STD_22 = 22,
  CODEC_AV1_DEC = 26,
  CODEC_AV1_ENC = 27,
  // BODA955 standards, named for the interface codec type they come from.
  CODEC_BODA955_STD_1 = 49,
  CODEC_BODA955_STD_2 = 50,
  CODEC_BODA955_STD_3 = 51,
  CODEC_BODA955_STD_6 = 52,
  CODEC_BODA955_STD_7 = 53,
  CODEC_BODA955_STD_4 = 54,
  CODEC_BODA955_STD_5 = 55,
  CODEC_BODA955_STD_9 = 56,
  CODEC_BODA955_STD_11 = 57,
} CODEC_TYPE_E;

typedef struct {
  uint32_t cmd_type;        // CMD_TYPE_E
  uint32_t codec_type;      // CODEC_TYPE_E
  uint32_t instance_index;  // 0..31
  uint32_t product_id;      // CMD_LAYER_PRODUCT_*
} cmd_layer_info_msg;

// One value word of a "wv2r" that the caller may overwrite after generation.
typedef struct {
  int32_t location;  // word index of the instruction's value word
  uint32_t value;
} cmd_layer_patch_entry;

typedef struct {
  uint32_t* param;                      // register image
  uint32_t param_size;                  // image length in words
  uint32_t* cmd_buffer;                 // stream (generation) or mirror (analysis)
  uint32_t cmd_buffer_size;             // capacity in words
  uint32_t cmd_current_location;        // words written so far
  cmd_layer_patch_entry* patch_buffer;  // may be null
  uint32_t patch_buffer_size;           // capacity in bytes
  uint32_t patch_current_location;      // entries recorded so far
  uint32_t result_direction;            // register direction copied back besides in-out ones
} cmd_layer_buffer_msg;

#ifdef __cplusplus
extern "C" {
#endif

// Appends the command's complete stream at buf->cmd_current_location.
VESK_EXPORT bool generate_render_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);
// Copies the read-back registers from the mirror (buf->cmd_buffer) into buf->param.
VESK_EXPORT bool analysis_render_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);

// Instruction writers: the caller guarantees four free words at `at`.
// Each returns the number of words written.
VESK_EXPORT uint32_t generate_write_register_cmd(uint32_t* at, uint32_t offset, uint32_t value);
VESK_EXPORT uint32_t generate_read_register_cmd(uint32_t* at, uint32_t offset);
VESK_EXPORT uint32_t generate_wait_register_cmd(uint32_t* at, uint32_t offset, uint32_t value, uint32_t timeout,
                                                uint32_t loop);

#ifdef __cplusplus
}
#endif

#endif  // VESK_CODEC_CMD_LAYER_RENDER_COMMAND_H
