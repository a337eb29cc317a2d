// Command builder and result reader of the WAVE511 decoder core.
#ifndef VESK_CODEC_CMD_LAYER_WAVE511_RENDER_COMMAND_WAVE511_H
#define VESK_CODEC_CMD_LAYER_WAVE511_RENDER_COMMAND_WAVE511_H

#include "render_command.h"

// Values written to the core's command register.
typedef enum {
  W511_VPU_CORE_CMD_1 = 0x1,
  W511_VPU_CORE_CMD_2 = 0x2,
  W511_VPU_CMD_4 = 0x4,
  W511_VPU_CREATE_INSTANCE = 0x8,
  W511_VPU_CMD_10 = 0x10,
  W511_VPU_DESTROY_INSTANCE = 0x20,
  W511_VPU_INIT_SEQ = 0x40,
  W511_VPU_SET_FB = 0x80,
  W511_VPU_DEC_PIC = 0x100,
  W511_VPU_CMD_200 = 0x200,
  W511_VPU_QUERY = 0x4000,
  W511_VPU_CMD_8000 = 0x8000,
} WAVE511_VPU_COMMAND;

#ifdef __cplusplus
extern "C" {
#endif

// Command type -> register range and command code, then build or read.
VESK_EXPORT bool generate_render_wave511_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);
VESK_EXPORT bool analysis_render_wave511_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);

// Build the stream of register rows first..last and command `command`; read
// the rows first..last back from the mirror in buf->cmd_buffer.
VESK_EXPORT bool generate_wave511_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      WAVE511_VPU_COMMAND command);
VESK_EXPORT bool analysis_wave511_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      WAVE511_VPU_COMMAND command);

// The sequence that starts a command; returns its length in words.
VESK_EXPORT uint32_t generate_send_wave511_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance,
                                               WAVE511_VPU_COMMAND command);
// Length of the send sequence of a command the core knows, 0 for any other.
VESK_EXPORT uint32_t get_send_wave511_cmd_size(WAVE511_VPU_COMMAND command);

#ifdef __cplusplus
}
#endif

#endif  // VESK_CODEC_CMD_LAYER_WAVE511_RENDER_COMMAND_WAVE511_H
