// Command builder of the simulated encoder core that the simulator library serves.
#ifndef VESK_CODEC_CMD_LAYER_IPCMODEL_RENDER_COMMAND_IPCMODEL_H
#define VESK_CODEC_CMD_LAYER_IPCMODEL_RENDER_COMMAND_IPCMODEL_H

#include "render_command.h"
#include "uapi/vpu_ipcmodel_interface.h"

// Values written to the simulated core's command register: the simulator's.
typedef enum {
  IPCMODEL_VPU_CREATE_INSTANCE = VPU_IPCMODEL_CMD_CREATE_INSTANCE,
  IPCMODEL_VPU_ENC_PIC = VPU_IPCMODEL_CMD_ENC_PIC,
  IPCMODEL_VPU_SET_PARAM = VPU_IPCMODEL_CMD_SET_PARAM,
  IPCMODEL_VPU_QUERY = VPU_IPCMODEL_CMD_QUERY,
} IPCMODEL_VPU_COMMAND;

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_IPCMODEL_RENDER_COMMAND_IPCMODEL_H
