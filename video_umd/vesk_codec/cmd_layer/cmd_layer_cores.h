// The codec cores the command layer builds register streams for, one line
// each. The dispatch by product id (render_command.cpp), every core's entry
// point declarations (below) and the traits its source builds its command set
// from (register_stream.h) are generated from this list; a core's own source
// holds only its register table, its command ranges and its command lists.
//
// Columns: product id, core name, the core's command-code type, its family
// (which send sequence and which entry points it has), the codec codes it
// accepts, the codec its send lengths are measured with, the message style of
// its bounds errors, its flags (VESK_CMD_LAYER_*) and the register whose
// clearing closes a command (0: the core has no closing wait).
#ifndef VESK_CODEC_CMD_LAYER_CMD_LAYER_CORES_H
#define VESK_CODEC_CMD_LAYER_CMD_LAYER_CORES_H

#include "boda955/render_command_boda955.h"
#include "ipcmodel/render_command_ipcmodel.h"
#include "render_command.h"
#include "wave511/render_command_wave511.h"
#include "wave517/render_command_wave517.h"
#include "wave627/render_command_wave627.h"
#include "wave677/render_command_wave677.h"

// Core flags.
#define VESK_CMD_LAYER_SINGLE_REGISTER_PHASES 0x1u  // write and read a one-register range too
#define VESK_CMD_LAYER_HONOURS_NO_COMMAND 0x2u      // the no-command code sends nothing
#define VESK_CMD_LAYER_CHECKS_IDENTITY 0x4u         // refuse unknown codec codes and instance indexes
#define VESK_CMD_LAYER_RECORDS_PATCHES 0x8u         // patchable placeholders go to the patch list

#define VESK_CMD_LAYER_WAVE_FLAGS (VESK_CMD_LAYER_CHECKS_IDENTITY | VESK_CMD_LAYER_RECORDS_PATCHES)

// clang-format off
#define VESK_CMD_LAYER_CORES(X)                                                                                        \
  X(VPU_PRODUCT_WAVE627, wave627, WAVE627_VPU_COMMAND, WaveEncoder, (CODEC_HEVC_ENC, CODEC_AVC_ENC, CODEC_AV1_ENC),    \
    CODEC_AVC_ENC, kEncoder, VESK_CMD_LAYER_WAVE_FLAGS | VESK_CMD_LAYER_HONOURS_NO_COMMAND, 0x70)                      \
  X(VPU_PRODUCT_WAVE511, wave511, WAVE511_VPU_COMMAND, WaveDecoder, (CODEC_HEVC_DEC, CODEC_AVC_DEC),                   \
    CODEC_AVC_DEC, kDecoder, VESK_CMD_LAYER_WAVE_FLAGS, 0)                                                             \
  X(VPU_PRODUCT_WAVE517, wave517, WAVE517_VPU_COMMAND, WaveDecoder, (CODEC_HEVC_DEC, CODEC_AVC_DEC),                   \
    CODEC_AVC_DEC, kDecoder, VESK_CMD_LAYER_WAVE_FLAGS, 0)                                                             \
  X(VPU_PRODUCT_BODA955, boda955, BODA955_VPU_COMMAND, Boda,                                                           \
    (CODEC_AVC_DEC, CODEC_BODA955_STD_1, CODEC_BODA955_STD_2, CODEC_BODA955_STD_3, CODEC_BODA955_STD_6,                \
     CODEC_BODA955_STD_7, CODEC_BODA955_STD_4, CODEC_BODA955_STD_5, CODEC_BODA955_STD_9, CODEC_BODA955_STD_11),        \
    CODEC_AVC_DEC, kEncoder,                                                                                           \
    VESK_CMD_LAYER_WAVE_FLAGS | VESK_CMD_LAYER_HONOURS_NO_COMMAND | VESK_CMD_LAYER_SINGLE_REGISTER_PHASES, 0x160)      \
  /* The simulator takes any codec and instance and keeps no patch list. */                                            \
  X(VPU_PRODUCT_IPCMODEL, ipcmodel, IPCMODEL_VPU_COMMAND, Model, (), CODEC_AVC_ENC, kEncoder, 0u, 0)                   \
  X(VPU_PRODUCT_WAVE677, wave677, WAVE677_VPU_COMMAND, WaveEncoder, (CODEC_HEVC_ENC, CODEC_AVC_ENC, CODEC_AV1_ENC),    \
    CODEC_AVC_ENC, kEncoder, VESK_CMD_LAYER_WAVE_FLAGS | VESK_CMD_LAYER_HONOURS_NO_COMMAND, 0x70)
// clang-format on

// ---- Entry points of each family --------------------------------------------

// Every core: command type -> register range and command code, then build or read.
#define VESK_CMD_LAYER_DECLARE_RENDER_(core)                                                         \
  VESK_EXPORT bool generate_render_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf); \
  VESK_EXPORT bool analysis_render_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf);

// Cores with a send sequence: build the stream of register rows first..last
// and command `command`; read the rows first..last back from the mirror in
// buf->cmd_buffer; write the sequence that starts a command (its length in
// words); the length of that sequence for a command the core lists, else 0.
// The command is a plain 32-bit code, not the core's enumeration: it comes
// from callers, and a code the core does not list is refused (the builders
// and readers fail, the send writer writes nothing).
#define VESK_CMD_LAYER_DECLARE_SENDING_(core, Command)                                                       \
  VESK_CMD_LAYER_DECLARE_RENDER_(core)                                                                       \
  VESK_EXPORT bool generate_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, \
                                         uint32_t last, uint32_t command);                                   \
  VESK_EXPORT bool analysis_##core##_cmd(cmd_layer_info_msg info, cmd_layer_buffer_msg* buf, uint32_t first, \
                                         uint32_t last, uint32_t command);                                   \
  VESK_EXPORT uint32_t generate_send_##core##_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance,       \
                                                  uint32_t command);                                         \
  VESK_EXPORT uint32_t get_send_##core##_cmd_size(uint32_t command);

// Cores with a closing wait add it: 4 words for the commands that get one, else 0.
#define VESK_CMD_LAYER_DECLARE_WAITING_(core, Command) \
  VESK_CMD_LAYER_DECLARE_SENDING_(core, Command)       \
  VESK_EXPORT uint32_t generate_common_##core##_cmd(uint32_t* at, uint32_t command);

#define VESK_CMD_LAYER_DECLARE_WaveDecoder(core, Command) VESK_CMD_LAYER_DECLARE_SENDING_(core, Command)
#define VESK_CMD_LAYER_DECLARE_WaveEncoder(core, Command) VESK_CMD_LAYER_DECLARE_WAITING_(core, Command)
#define VESK_CMD_LAYER_DECLARE_Boda(core, Command) VESK_CMD_LAYER_DECLARE_WAITING_(core, Command)
// The simulator returns its results through its own path: its reader always fails.
#define VESK_CMD_LAYER_DECLARE_Model(core, Command) VESK_CMD_LAYER_DECLARE_RENDER_(core)

#define VESK_CMD_LAYER_DECLARE_CORE_(product, core, Command, family, ...) VESK_CMD_LAYER_DECLARE_##family(core, Command)

#ifdef __cplusplus
extern "C" {
#endif

VESK_CMD_LAYER_CORES(VESK_CMD_LAYER_DECLARE_CORE_)

#ifdef __cplusplus
}
#endif

#endif  // VESK_CODEC_CMD_LAYER_CMD_LAYER_CORES_H
