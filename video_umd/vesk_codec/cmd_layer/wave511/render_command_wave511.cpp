/*
 * Describes the commands of the WAVE511 decoder core as data: which registers each one writes or
 * reads back, in which order, and which value goes into the core's command register. A command
 * type selects a range of rows in kCommands, and those rows take their register offset, direction
 * and patch flag from kRuns. The closing macro builds the core's entry points around these tables,
 * so changing a command means changing its runs and its range together.
 */
#include "wave511/render_command_wave511.h"

#include <iterator>

#include "register_stream.h"

using namespace vesk_cmd_layer;

namespace {

// One more than the last row in use: the final run starts at row 256 and covers 0x108 and 0x10C,
// so it ends at row 257. A run holds one row per 32-bit register, (last - first) / 4 + 1 of them:
// {197, 0x120, 0x184} is 26 rows, 197 to 222, and the next run starts at 223. Making a run longer
// therefore moves the rows after it and the ranges in kCommands.
constexpr uint32_t kRowCount = 258;

// Register table: rows not named here belong to no command.
constexpr RegisterRun kRuns[] = {
    // VPU_CMD_WAVE511_CORE_CMD_1
    {57, 0x110, 0x110, kWrite, kPatch},
    {58, 0x114, 0x118, kWrite, 0},
    {60, 0x11C, 0x11C, kWrite, kPatch},
    {61, 0x120, 0x120, kWrite, 0},
    {62, 0x124, 0x124, kWrite, kPatch},
    {63, 0x128, 0x130, kWrite, 0},
    {66, 0x17C, 0x17C, kWrite, 0},
    {67, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_CORE_CMD_2
    {69, 0x110, 0x110, kWrite, kPatch},
    {70, 0x114, 0x118, kWrite, 0},
    {72, 0x11C, 0x11C, kWrite, kPatch},
    {73, 0x120, 0x120, kWrite, 0},
    {74, 0x124, 0x124, kWrite, kPatch},
    {75, 0x128, 0x130, kWrite, 0},
    {78, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_CREATE_INSTANCE
    {80, 0x114, 0x114, kWrite, kPatch},
    {81, 0x118, 0x118, kWrite, 0},
    {82, 0x11C, 0x11C, kWrite, kPatch},
    {83, 0x120, 0x124, kWrite, 0},
    {85, 0x138, 0x138, kWrite, kPatch},
    {86, 0x13C, 0x13C, kWrite, 0},
    {87, 0x194, 0x194, kWrite, 0},
    {88, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_DESTROY_INSTANCE
    {90, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_INIT_SEQ
    {92, 0x104, 0x104, kWrite, 0},
    {93, 0x118, 0x11C, kWrite, kPatch},
    {95, 0x120, 0x120, kWrite, 0},
    {96, 0x138, 0x138, kWrite, kPatch},
    {97, 0x12C, 0x12C, kWrite, 0},
    {98, 0x170, 0x170, kWrite, kPatch},
    {99, 0x174, 0x178, kWrite, 0},
    // VPU_CMD_WAVE511_SET_FB
    {101, 0x104, 0x104, kWrite, 0},
    {102, 0x118, 0x120, kWrite, 0},
    {105, 0x134, 0x13C, kWrite, kPatch},
    {108, 0x13C, 0x14C, kWrite, kPatch},
    {113, 0x14C, 0x15C, kWrite, kPatch},
    {118, 0x15C, 0x16C, kWrite, kPatch},
    {123, 0x16C, 0x17C, kWrite, kPatch},
    {128, 0x17C, 0x18C, kWrite, kPatch},
    {133, 0x18C, 0x19C, kWrite, kPatch},
    {138, 0x19C, 0x1AC, kWrite, kPatch},
    {143, 0x1AC, 0x1D4, kWrite, kPatch},
    {154, 0x1D8, 0x1E4, kWrite, 0},
    {158, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_DEC_PIC
    {160, 0x104, 0x104, kWrite, 0},
    {161, 0x118, 0x11C, kWrite, kPatch},
    {163, 0x120, 0x134, kWrite, 0},
    {169, 0x150, 0x154, kWrite, 0},
    {171, 0x158, 0x160, kWrite, kPatch},
    {174, 0x164, 0x164, kWrite, 0},
    {175, 0x168, 0x168, kWrite, kPatch},
    {176, 0x180, 0x180, kWrite, 0},
    {177, 0x194, 0x194, kWrite, 0},
    // VPU_CMD_WAVE511_QUERY_51
    {178, 0x104, 0x104, kWrite, 0},
    {179, 0x118, 0x140, kRead, 0},
    {190, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_GET_RESULT
    {192, 0x104, 0x104, kWrite, 0},
    {193, 0x114, 0x114, kWrite, kPatch},
    {194, 0x118, 0x11C, kWrite, 0},
    {196, 0x11C, 0x11C, kRead, kPatch},
    {197, 0x120, 0x184, kRead, 0},
    {223, 0x188, 0x198, kRead, kPatch},
    {228, 0x19C, 0x19C, kRead, 0},
    {229, 0x1A0, 0x1A0, kRead, kPatch},
    {230, 0x1B0, 0x1DC, kRead, 0},
    {242, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_CLR_DISP
    {244, 0x104, 0x104, kWrite, 0},
    {245, 0x118, 0x11C, kWrite, 0},
    {247, 0x17C, 0x17C, kRead, 0},
    {248, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_QUERY_54
    {250, 0x104, 0x104, kWrite, 0},
    {251, 0x11C, 0x11C, kRead, kPatch},
    {252, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE511_CMD_8000
    {254, 0x11C, 0x11C, kWrite, kPatch},
    {255, 0x120, 0x120, kWrite, 0},
    {256, 0x108, 0x10C, kRead, 0},
};

// First and last row are both inclusive, so CORE_CMD_1 has the 12 rows 57 to 68. Types may share a
// command value: QUERY_51, GET_RESULT, CLR_DISP and QUERY_54 carry W511_VPU_QUERY and differ in
// their rows. CMD_10 and CMD_4 start at 258, which is kRowCount, so no run gives them a register.
// One register can fill two rows of a command: SET_FB has 0x13C at rows 107 and 108, each with its
// own image word.
constexpr CommandRange kCommands[] = {
    {VPU_CMD_WAVE511_CREATE_INSTANCE, 80, 89, W511_VPU_CREATE_INSTANCE},
    {VPU_CMD_WAVE511_INIT_SEQ, 92, 100, W511_VPU_INIT_SEQ},
    {VPU_CMD_WAVE511_CORE_CMD_1, 57, 68, W511_VPU_CORE_CMD_1},
    {VPU_CMD_WAVE511_CORE_CMD_2, 69, 79, W511_VPU_CORE_CMD_2},
    {VPU_CMD_WAVE511_SET_FB, 101, 159, W511_VPU_SET_FB},
    {VPU_CMD_WAVE511_DEC_PIC, 160, 177, W511_VPU_DEC_PIC},
    {VPU_CMD_WAVE511_QUERY_51, 178, 191, W511_VPU_QUERY},
    {VPU_CMD_WAVE511_GET_RESULT, 192, 243, W511_VPU_QUERY},
    {VPU_CMD_WAVE511_CLR_DISP, 244, 249, W511_VPU_QUERY},
    {VPU_CMD_WAVE511_QUERY_54, 250, 253, W511_VPU_QUERY},
    {VPU_CMD_WAVE511_CMD_8000, 254, 257, W511_VPU_CMD_8000},
    {VPU_CMD_WAVE511_DESTROY_INSTANCE, 90, 91, W511_VPU_DESTROY_INSTANCE},
    {VPU_CMD_WAVE511_CMD_10, 258, 258, W511_VPU_CMD_10},
    {VPU_CMD_WAVE511_CMD_4, 258, 258, W511_VPU_CMD_4},
};

// Commands with a known send sequence.
constexpr uint32_t kSendCommands[] = {W511_VPU_CORE_CMD_1,      W511_VPU_CORE_CMD_2, W511_VPU_CMD_4,
                                      W511_VPU_CREATE_INSTANCE, W511_VPU_CMD_10,     W511_VPU_DESTROY_INSTANCE,
                                      W511_VPU_INIT_SEQ,        W511_VPU_SET_FB,     W511_VPU_DEC_PIC,
                                      W511_VPU_CMD_200,         W511_VPU_QUERY,      W511_VPU_CMD_8000};

}  // namespace

// Stands after the tables it works on and outside the anonymous namespace, because the dispatcher
// has to link to the functions it defines.
VESK_CMD_LAYER_WaveDecoder_CORE(wave511)
