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

// The codec-mode register pair of a codec: 8 words, or 0 for a codec the core lacks.
VESK_EXPORT uint32_t generate_codec_mode_boda955(uint32_t* at, CODEC_TYPE_E codec);

#ifdef __cplusplus
}
#endif

// The entry points, declared from the core list.
#include "cmd_layer_cores.h"

#endif  // VESK_CODEC_CMD_LAYER_BODA955_RENDER_COMMAND_BODA955_H
