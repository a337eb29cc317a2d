/*
 * Maps each BODA955 command type to a range of register rows and a core command code, and writes
 * the words that start a command. A command is looked up in kCommands for its rows, and kRuns
 * turns those rows into register offsets with their access and patch flags. The send writer then
 * raises the busy flag, sets instance and codec mode, writes the command code and adds a closing
 * wait where the command has one. The tables are local to this source, so the core macro on the
 * last line has to follow them.
 */
#include "boda955/render_command_boda955.h"

#include <iterator>

#include "register_stream.h"

using namespace vesk_cmd_layer;

namespace {

// Rows run from 0 to 155. A run gives its first row and its first and last offset, one row per 4
// bytes: {34, 0x184, 0x188} is rows 34 and 35, so the next run starts at 36. One offset may appear
// in several rows, as 0x1D0 does in the picture results, so a row number identifies a value and an
// offset does not.
constexpr uint32_t kRowCount = 156;

// Register table: rows not named here belong to no command.
constexpr RegisterRun kRuns[] = {
    // VPU_CMD_BODA955_INIT_SEQ
    {33, 0x180, 0x180, kWrite, kPatch},
    {34, 0x184, 0x188, kWrite, 0},
    {36, 0x194, 0x194, kWrite, 0},
    {37, 0x19C, 0x1A0, kWrite, 0},
    {39, 0x1AC, 0x1AC, kWrite, kPatch},
    {40, 0x1B0, 0x1B0, kWrite, 0},
    {41, 0x104, 0x104, kWrite, kPatch},
    {42, 0x120, 0x124, kWrite, kPatch},
    {44, 0x10C, 0x10C, kWrite, 0},
    {45, 0x114, 0x114, kWrite, 0},
    {46, 0x110, 0x110, kWrite, 0},
    {47, 0x150, 0x150, kWrite, 0},
    // VPU_CMD_BODA955_DEC_PIC
    {48, 0x180, 0x184, kWrite, 0},
    {50, 0x188, 0x190, kWrite, kPatch},
    {53, 0x194, 0x198, kWrite, 0},
    {55, 0x1AC, 0x1AC, kWrite, kPatch},
    {56, 0x1B0, 0x1B8, kWrite, 0},
    {59, 0x1E8, 0x1F0, kWrite, kPatch},
    {62, 0x104, 0x104, kWrite, kPatch},
    {63, 0x120, 0x124, kWrite, kPatch},
    {65, 0x10C, 0x10C, kWrite, 0},
    {66, 0x114, 0x114, kWrite, 0},
    {67, 0x110, 0x110, kWrite, 0},
    {68, 0x140, 0x140, kWrite, 0},
    // VPU_CMD_BODA955_CLR_DISP
    {69, 0x150, 0x150, kWrite, 0},
    // VPU_CMD_BODA955_CMD_7
    {70, 0x180, 0x184, kWrite, 0},
    {72, 0x104, 0x104, kWrite, kPatch},
    // VPU_CMD_BODA955_SET_FB
    {73, 0x180, 0x184, kWrite, 0},
    {75, 0x188, 0x188, kWrite, kPatch},
    {76, 0x18C, 0x18C, kWrite, 0},
    {77, 0x190, 0x1A4, kWrite, kPatch},
    {83, 0x1A8, 0x1AC, kWrite, 0},
    {85, 0x1B0, 0x1B0, kWrite, kPatch},
    {86, 0x1B8, 0x1BC, kWrite, 0},
    {88, 0x1C0, 0x1C0, kRead, 0},
    {89, 0x104, 0x104, kWrite, kPatch},
    {90, 0x110, 0x110, kWrite, 0},
    // VPU_CMD_BODA955_CMD_15
    {91, 0x1C0, 0x1C0, kReadWrite, 0},
    {92, 0x1C4, 0x1C4, kRead, 0},
    {93, 0x104, 0x104, kWrite, kPatch},
    // VPU_CMD_BODA955_CMD_8
    {94, 0x1C0, 0x1C0, kRead, 0},
    {95, 0x104, 0x104, kWrite, kPatch},
    // VPU_CMD_BODA955_PIC_RESULT
    {96, 0x180, 0x184, kRead, 0},
    {98, 0x19C, 0x19C, kRead, 0},
    {99, 0x19C, 0x1A0, kRead, 0},
    {101, 0x1A0, 0x1A4, kRead, 0},
    {103, 0x1A4, 0x1B0, kRead, 0},
    {107, 0x1B0, 0x1D0, kRead, 0},
    {116, 0x1D0, 0x1D0, kRead, 0},
    {117, 0x1D0, 0x1D0, kRead, 0},
    {118, 0x1D8, 0x1E0, kRead, 0},
    {121, 0x1E0, 0x1E0, kRead, kPatch},
    {122, 0x1E4, 0x1E4, kRead, 0},
    {123, 0x1E4, 0x1E8, kRead, 0},
    {125, 0x1E8, 0x1E8, kRead, 0},
    {126, 0x1E8, 0x1EC, kRead, 0},
    {128, 0x1EC, 0x1F0, kRead, 0},
    {130, 0x1F0, 0x1F8, kRead, 0},
    {133, 0x150, 0x150, kRead, 0},
    // VPU_CMD_BODA955_SEQ_RESULT
    {134, 0x180, 0x184, kRead, 0},
    {136, 0x18C, 0x18C, kRead, 0},
    {137, 0x1A8, 0x1A8, kRead, 0},
    {138, 0x1B4, 0x1B8, kRead, 0},
    {140, 0x1C0, 0x1D4, kRead, 0},
    {146, 0x1D4, 0x1EC, kRead, 0},
    // VPU_CMD_BODA955_DESTROY
    {153, 0x1C0, 0x1C0, kRead, 0},
    {154, 0x104, 0x104, kWrite, kPatch},
    // VPU_CMD_BODA955_READ_18
    {155, 0x18, 0x18, kRead, 0},
};

// First and last row are both included, so INIT_SEQ with 33 to 47 has 15 rows. The ranges do not
// overlap and together cover rows 33 to 155; moving a run in kRuns means moving its bounds here.
// Entries with the no-command code only transfer registers and start nothing.
constexpr CommandRange kCommands[] = {
    {VPU_CMD_BODA955_INIT_SEQ, 33, 47, BODA955_VPU_INIT_SEQ},
    {VPU_CMD_BODA955_DESTROY, 153, 154, BODA955_VPU_DESTROY},
    {VPU_CMD_BODA955_SET_FB, 73, 90, BODA955_VPU_SET_FB},
    {VPU_CMD_BODA955_CMD_7, 70, 72, BODA955_VPU_CMD_7},
    {VPU_CMD_BODA955_CMD_8, 94, 95, BODA955_VPU_CMD_8},
    {VPU_CMD_BODA955_CMD_15, 91, 93, BODA955_VPU_CMD_15},
    {VPU_CMD_BODA955_DEC_PIC, 48, 68, BODA955_VPU_DEC_PIC},
    {VPU_CMD_BODA955_PIC_RESULT, 96, 133, BODA955_VPU_NO_COMMAND},
    {VPU_CMD_BODA955_SEQ_RESULT, 134, 152, BODA955_VPU_NO_COMMAND},
    {VPU_CMD_BODA955_READ_18, 155, 155, BODA955_VPU_NO_COMMAND},
    {VPU_CMD_BODA955_CLR_DISP, 69, 69, BODA955_VPU_NO_COMMAND},
};

// Commands with a known send sequence.
constexpr uint32_t kSendCommands[] = {BODA955_VPU_INIT_SEQ, BODA955_VPU_DESTROY, BODA955_VPU_DEC_PIC,
                                      BODA955_VPU_SET_FB,   BODA955_VPU_CMD_7,   BODA955_VPU_CMD_8,
                                      BODA955_VPU_CMD_15};

// INIT_SEQ and DEC_PIC can be sent but are absent here, so their send sequence ends with the
// command code and has no closing wait.
constexpr uint32_t kWaitCommands[] = {BODA955_VPU_DESTROY, BODA955_VPU_SET_FB, BODA955_VPU_CMD_7, BODA955_VPU_CMD_8,
                                      BODA955_VPU_CMD_15};
// Taken from the core list (0x160) so that the register raised before a command is the same one
// the closing wait watches.
constexpr uint32_t kBusyFlag = boda955_traits::kWaitRegister;
// No row of the register table uses this offset or the three below, so the send sequence does not
// overwrite a command's parameters.
constexpr uint32_t kCommand = 0x164;
constexpr uint32_t kInstance = 0x168;
constexpr uint32_t kCodecMode = 0x16C;
constexpr uint32_t kCodecAuxMode = 0x178;

struct CodecMode {
  uint32_t codec;
  uint32_t mode;
  uint32_t auxiliary;
};

// Mode alone does not identify a codec: STD_5 shares mode 3 with STD_3 and differs by auxiliary 1,
// and STD_9 and STD_11 share mode 7 with auxiliary 0 and 2. The value 0xFFFFFFFF is written like
// any other. Keep the codecs in step with those the core list accepts, since one found only there
// would get no mode words.
constexpr CodecMode kCodecModes[] = {
    {CODEC_AVC_DEC, 0, 0},        {CODEC_BODA955_STD_1, 1, 0xFFFFFFFF}, {CODEC_BODA955_STD_2, 2, 0xFFFFFFFF},
    {CODEC_BODA955_STD_3, 3, 0},  {CODEC_BODA955_STD_6, 4, 0xFFFFFFFF}, {CODEC_BODA955_STD_7, 5, 0xFFFFFFFF},
    {CODEC_BODA955_STD_4, 3, 0},  {CODEC_BODA955_STD_5, 3, 1},          {CODEC_BODA955_STD_9, 7, 0},
    {CODEC_BODA955_STD_11, 7, 2},
};

}  // namespace

extern "C" {

// Returns the number of words written, and needs room for 8 at the given place. STD_5 writes 3 to
// 0x16C and 1 to 0x178; a codec not in the table returns 0 with the buffer untouched.
uint32_t generate_codec_mode_boda955(uint32_t* at, CODEC_TYPE_E codec) {
  for (const CodecMode& entry : kCodecModes) {
    if (entry.codec != static_cast<uint32_t>(codec)) continue;
    uint32_t words = generate_write_register_cmd(at, kCodecMode, entry.mode);
    return words + generate_write_register_cmd(at + words, kCodecAuxMode, entry.auxiliary);
  }
  return 0;
}

// For a listed codec SET_FB takes 24 words: 4 for the busy flag, 4 for the instance, 8 for the
// codec mode, 4 for the command and 4 for the wait. DEC_PIC has no wait and takes 20.
uint32_t generate_send_boda955_cmd(uint32_t* at, CODEC_TYPE_E codec, uint32_t instance, uint32_t command) {
  // Checked before the first write, so a refused code, including the no-command one, leaves the
  // buffer as it was.
  if (!ListContains(kSendCommands, std::size(kSendCommands), command)) return 0;
  // Raised before the command goes out; otherwise the closing wait could be satisfied by a flag
  // still clear from the previous command.
  uint32_t words = generate_write_register_cmd(at, kBusyFlag, 1);
  words += generate_write_register_cmd(at + words, kInstance, instance);
  words += generate_codec_mode_boda955(at + words, codec);
  // Comes after the instance and codec mode because this write starts the command, which needs
  // both in place.
  words += generate_write_register_cmd(at + words, kCommand, command);
  return words + generate_common_boda955_cmd(at + words, command);
}

}  // extern "C"

// The family in the macro's name must match this core's entry in the core list, which decides the
// entry points the header declares.
VESK_CMD_LAYER_Boda_CORE(boda955)
