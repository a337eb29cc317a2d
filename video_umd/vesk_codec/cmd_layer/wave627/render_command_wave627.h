// Command builder and result reader of the WAVE627 encoder core.
#ifndef VESK_CODEC_CMD_LAYER_WAVE627_RENDER_COMMAND_WAVE627_H
#define VESK_CODEC_CMD_LAYER_WAVE627_RENDER_COMMAND_WAVE627_H

#include "render_command.h"

// Values written to the core's command register.
typedef enum {
  W627_VPU_CORE_CMD_1 = 0x1,
  W627_VPU_CORE_CMD_2 = 0x2,
  W627_VPU_CMD_4 = 0x4,
  W627_VPU_CREATE_INSTANCE = 0x8,
  W627_VPU_CMD_10 = 0x10,
  W627_VPU_DESTROY_INSTANCE = 0x20,
  W627_VPU_CMD_40 = 0x40,
  W627_VPU_SET_FB = 0x80,
  W627_VPU_ENC_PIC = 0x100,
  W627_VPU_SET_PARAM = 0x200,
  W627_VPU_CMD_400 = 0x400,
  W627_VPU_QUERY = 0x4000,
  W627_VPU_NO_COMMAND = 0x10000,
} WAVE627_VPU_COMMAND;

#ifdef __cplusplus
extern "C" {
#endif

// Command type -> register range and command code, then build or read.
VESK_EXPORT bool generate_render_wave627_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);
VESK_EXPORT bool analysis_render_wave627_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);

// Build the stream of register rows first..last and command `command`; read
// the rows first..last back from the mirror in buf->cmd_buffer.
VESK_EXPORT bool generate_wave627_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      WAVE627_VPU_COMMAND command);
VESK_EXPORT bool analysis_wave627_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, uint32_t last,
                                      WAVE627_VPU_COMMAND command);

// The sequence that starts a command; returns its length in words.
VESK_EXPORT uint32_t generate_send_wave627_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance,
                                               WAVE627_VPU_COMMAND command);
// Length of the send sequence of a command the core knows, 0 for any other.
VESK_EXPORT uint32_t get_send_wave627_cmd_size(WAVE627_VPU_COMMAND command);

// The closing wait on the run flag for the commands that get one: 4 words, else 0.
VESK_EXPORT uint32_t generate_common_wave627_cmd(uint32_t* at, WAVE627_VPU_COMMAND command);

#ifdef __cplusplus
}
#endif

#endif  // VESK_CODEC_CMD_LAYER_WAVE627_RENDER_COMMAND_WAVE627_H
