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

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_WAVE677_RENDER_COMMAND_WAVE677_H
