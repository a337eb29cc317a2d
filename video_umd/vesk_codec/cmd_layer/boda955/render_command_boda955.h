// Command builder and result reader of the BODA955 decoder core.
#ifndef VESK_CODEC_CMD_LAYER_BODA955_RENDER_COMMAND_BODA955_H
#define VESK_CODEC_CMD_LAYER_BODA955_RENDER_COMMAND_BODA955_H

#include "render_command.h"

// Values written to the core's command register.
typedef enum {
  BODA955_VPU_INIT_SEQ = 0x1,
  BODA955_VPU_DESTROY = 0x2,
  BODA955_VPU_DEC_PIC = 0x3,
  BODA955_VPU_SET_FB = 0x4,
  BODA955_VPU_CMD_7 = 0x7,
  BODA955_VPU_CMD_8 = 0x8,
  BODA955_VPU_CMD_15 = 0xF,
  BODA955_VPU_NO_COMMAND = 0x10000,
} BODA955_VPU_COMMAND;

#ifdef __cplusplus
extern "C" {
#endif

// Command type -> register range and command code, then build or read.
VESK_EXPORT bool generate_render_boda955_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);
VESK_EXPORT bool analysis_render_boda955_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);

// Build the stream of register rows first..last and command `command`; read
// the rows first..last back from the mirror in buf->cmd_buffer.
VESK_EXPORT bool generate_boda955_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      BODA955_VPU_COMMAND command);
VESK_EXPORT bool analysis_boda955_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      BODA955_VPU_COMMAND command);

// The sequence that starts a command; returns its length in words.
VESK_EXPORT uint32_t generate_send_boda955_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance,
                                               BODA955_VPU_COMMAND command);
// Length of the send sequence of a command the core knows, 0 for any other.
VESK_EXPORT uint32_t get_send_boda955_cmd_size(BODA955_VPU_COMMAND command);

// The closing wait on the busy flag for the commands that get one: 4 words, else 0.
VESK_EXPORT uint32_t generate_common_boda955_cmd(uint32_t* at, BODA955_VPU_COMMAND command);
// The codec-mode register pair of a codec: 8 words, or 0 for a codec the core lacks.
VESK_EXPORT uint32_t generate_codec_mode_boda955(uint32_t* at, CODEC_TYPE_E codec);

#ifdef __cplusplus
}
#endif

#endif  // VESK_CODEC_CMD_LAYER_BODA955_RENDER_COMMAND_BODA955_H
