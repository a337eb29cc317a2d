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

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_WAVE627_RENDER_COMMAND_WAVE627_H
