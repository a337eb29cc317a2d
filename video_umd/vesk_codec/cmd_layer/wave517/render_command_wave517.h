// Command builder and result reader of the WAVE517 decoder core.
#ifndef VESK_CODEC_CMD_LAYER_WAVE517_RENDER_COMMAND_WAVE517_H
#define VESK_CODEC_CMD_LAYER_WAVE517_RENDER_COMMAND_WAVE517_H

#include "render_command.h"

// Values written to the core's command register.
typedef enum {
  W517_VPU_CORE_CMD_1 = 0x1,
  W517_VPU_CORE_CMD_2 = 0x2,
  W517_VPU_CMD_4 = 0x4,
  W517_VPU_CREATE_INSTANCE = 0x8,
  W517_VPU_CMD_10 = 0x10,
  W517_VPU_DESTROY_INSTANCE = 0x20,
  W517_VPU_INIT_SEQ = 0x40,
  W517_VPU_SET_FB = 0x80,
  W517_VPU_DEC_PIC = 0x100,
  W517_VPU_CMD_200 = 0x200,
  W517_VPU_QUERY = 0x4000,
  W517_VPU_CMD_8000 = 0x8000,
} WAVE517_VPU_COMMAND;

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_WAVE517_RENDER_COMMAND_WAVE517_H
