// Command builder of the simulated encoder core that the simulator library serves.
#ifndef VESK_CODEC_CMD_LAYER_IPCMODEL_RENDER_COMMAND_IPCMODEL_H
#define VESK_CODEC_CMD_LAYER_IPCMODEL_RENDER_COMMAND_IPCMODEL_H

#include "render_command.h"

// Values written to the simulated core's command register.
typedef enum {
  IPCMODEL_VPU_CREATE_INSTANCE = 0x8,
  IPCMODEL_VPU_ENC_PIC = 0x100,
  IPCMODEL_VPU_SET_PARAM = 0x200,
  IPCMODEL_VPU_QUERY = 0x4000,
} IPCMODEL_VPU_COMMAND;

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_IPCMODEL_RENDER_COMMAND_IPCMODEL_H
