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

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_WAVE511_RENDER_COMMAND_WAVE511_H
