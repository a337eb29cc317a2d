// Command builder and result reader of the WAVE677 encoder core.
#ifndef VESK_CODEC_CMD_LAYER_WAVE677_RENDER_COMMAND_WAVE677_H
#define VESK_CODEC_CMD_LAYER_WAVE677_RENDER_COMMAND_WAVE677_H

#include "render_command.h"

// Values written to the core's command register.
typedef enum {
  W677_VPU_CORE_CMD_1 = 0x1,
  W677_VPU_CORE_CMD_2 = 0x2,
  W677_VPU_CMD_4 = 0x4,
  W677_VPU_CREATE_INSTANCE = 0x8,
  W677_VPU_CMD_10 = 0x10,
  W677_VPU_DESTROY_INSTANCE = 0x20,
  W677_VPU_CMD_40 = 0x40,
  W677_VPU_SET_FB = 0x80,
  W677_VPU_ENC_PIC = 0x100,
  W677_VPU_SET_PARAM = 0x200,
  W677_VPU_QUERY = 0x4000,
  W677_VPU_NO_COMMAND = 0x10000,
} WAVE677_VPU_COMMAND;

#ifdef __cplusplus
extern "C" {
#endif

// Command type -> register range and command code, then build or read.
VESK_EXPORT bool generate_render_wave677_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);
VESK_EXPORT bool analysis_render_wave677_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);

// Build the stream of register rows first..last and command `command`; read
// the rows first..last back from the mirror in buf->cmd_buffer.
VESK_EXPORT bool generate_wave677_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      WAVE677_VPU_COMMAND command);
VESK_EXPORT bool analysis_wave677_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      WAVE677_VPU_COMMAND command);

// The sequence that starts a command; returns its length in words.
VESK_EXPORT uint32_t generate_send_wave677_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance,
                                               WAVE677_VPU_COMMAND command);
// Length of the send sequence of a command the core knows, 0 for any other.
VESK_EXPORT uint32_t get_send_wave677_cmd_size(WAVE677_VPU_COMMAND command);

// The closing wait on the run flag for the commands that get one: 4 words, else 0.
VESK_EXPORT uint32_t generate_common_wave677_cmd(uint32_t* at, WAVE677_VPU_COMMAND command);

#ifdef __cplusplus
}
#endif

#endif  // VESK_CODEC_CMD_LAYER_WAVE677_RENDER_COMMAND_WAVE677_H
