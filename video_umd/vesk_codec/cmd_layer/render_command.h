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

#include "uapi/vpu_kernel_interface.h"
#include "vesk_export.h"

// Instruction opcodes, their size and the values every stream names (product
// ids, command types) are the VPU interface's.

// Every wait the layer emits: 10 ms, 1000 times.
#define CMD_LAYER_WAIT_TIMEOUT_MS 10u
#define CMD_LAYER_WAIT_LOOPS 1000u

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
  uint32_t cmd_type;        // enum vpu_cmd_type
  uint32_t codec_type;      // CODEC_TYPE_E
  uint32_t instance_index;  // 0..31
  uint32_t product_id;      // enum vpu_product_id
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
