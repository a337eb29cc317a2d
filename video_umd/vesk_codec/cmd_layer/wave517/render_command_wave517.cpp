/*
 * Holds the register layout of the WAVE517 decoder core's commands as compile-time tables. A
 * command type is found in kCommands, which gives an inclusive range of rows and the value for the
 * command register; kRuns then tells for those rows the register offset, whether it is written or
 * read back, and whether it is marked for patching. The place of a row within its range matters,
 * because it is also the place of its word in the caller's register image. The macro on the last
 * line turns the tables into the core's generate and analysis functions.
 */
#include "wave517/render_command_wave517.h"

#include <iterator>

#include "register_stream.h"

using namespace vesk_cmd_layer;

namespace {

// Rows are numbered 0 to 328, ending with the two read-back rows of DESTROY_INSTANCE. Ranges may
// leave gaps: rows 98 to 110, 317 and 318 belong to no command. Inside a command the runs have to
// join up: DEC_PIC has 0x1C0 to 0x1C8 at row 192, which is three rows, so its next run is at 195.
// Offsets may go backwards there, as from 0x194 to 0x138, since the row number and not the address
// sets the order.
constexpr uint32_t kRowCount = 329;

// Register table: rows not named here belong to no command.
constexpr RegisterRun kRuns[] = {
    // VPU_CMD_WAVE517_CREATE_INSTANCE
    {57, 0x114, 0x114, kWrite, kPatch},
    {58, 0x118, 0x118, kWrite, 0},
    {59, 0x11C, 0x11C, kWrite, kPatch},
    {60, 0x120, 0x124, kWrite, 0},
    {62, 0x138, 0x138, kWrite, kPatch},
    {63, 0x13C, 0x13C, kWrite, 0},
    {64, 0x110, 0x110, kWrite, 0},
    {65, 0x144, 0x144, kWrite, 0},
    {66, 0x194, 0x194, kWrite, 0},
    {67, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_INIT_SEQ
    {69, 0x104, 0x104, kWrite, 0},
    {70, 0x118, 0x11C, kWrite, kPatch},
    {72, 0x120, 0x120, kWrite, 0},
    {73, 0x138, 0x138, kWrite, kPatch},
    {74, 0x12C, 0x12C, kWrite, 0},
    {75, 0x170, 0x170, kWrite, kPatch},
    {76, 0x174, 0x178, kWrite, 0},
    // VPU_CMD_WAVE517_CORE_CMD_1
    {78, 0x110, 0x110, kWrite, kPatch},
    {79, 0x114, 0x118, kWrite, 0},
    {81, 0x11C, 0x11C, kWrite, kPatch},
    {82, 0x120, 0x120, kWrite, 0},
    {83, 0x124, 0x124, kWrite, kPatch},
    {84, 0x128, 0x12C, kWrite, 0},
    {86, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_CORE_CMD_2
    {88, 0x110, 0x110, kWrite, kPatch},
    {89, 0x114, 0x118, kWrite, 0},
    {91, 0x11C, 0x11C, kWrite, kPatch},
    {92, 0x120, 0x120, kWrite, 0},
    {93, 0x124, 0x124, kWrite, kPatch},
    {94, 0x128, 0x12C, kWrite, 0},
    {96, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_UPDATE_FB
    {111, 0x104, 0x104, kWrite, 0},
    {112, 0x118, 0x120, kWrite, 0},
    {115, 0x134, 0x150, kWrite, kPatch},
    {123, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_SET_FB
    {125, 0x104, 0x104, kWrite, 0},
    {126, 0x118, 0x120, kWrite, 0},
    {129, 0x134, 0x13C, kWrite, kPatch},
    {132, 0x13C, 0x14C, kWrite, kPatch},
    {137, 0x14C, 0x15C, kWrite, kPatch},
    {142, 0x15C, 0x16C, kWrite, kPatch},
    {147, 0x16C, 0x17C, kWrite, kPatch},
    {152, 0x17C, 0x18C, kWrite, kPatch},
    {157, 0x18C, 0x19C, kWrite, kPatch},
    {162, 0x19C, 0x1AC, kWrite, kPatch},
    {167, 0x1AC, 0x1D4, kWrite, kPatch},
    {178, 0x1D8, 0x1D8, kWrite, 0},
    {179, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_DEC_PIC
    {181, 0x104, 0x104, kWrite, 0},
    {182, 0x118, 0x11C, kWrite, kPatch},
    {184, 0x120, 0x134, kWrite, 0},
    {190, 0x150, 0x154, kWrite, 0},
    {192, 0x1C0, 0x1C8, kWrite, 0},
    {195, 0x194, 0x194, kWrite, 0},
    {196, 0x138, 0x138, kWrite, kPatch},
    {197, 0x13C, 0x140, kWrite, 0},
    {199, 0x158, 0x160, kWrite, kPatch},
    {202, 0x170, 0x170, kWrite, kPatch},
    {203, 0x174, 0x178, kWrite, 0},
    // VPU_CMD_WAVE517_QUERY_7
    {205, 0x104, 0x104, kWrite, 0},
    {206, 0x118, 0x140, kRead, 0},
    // VPU_CMD_WAVE517_GET_RESULT
    {217, 0x104, 0x104, kWrite, 0},
    {218, 0x114, 0x114, kWrite, kPatch},
    {219, 0x118, 0x11C, kWrite, 0},
    {221, 0x11C, 0x11C, kRead, kPatch},
    {222, 0x120, 0x180, kRead, 0},
    {247, 0x184, 0x198, kRead, kPatch},
    {253, 0x19C, 0x1A0, kRead, 0},
    {255, 0x1B0, 0x1DC, kRead, 0},
    {267, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_CLR_DISP
    {269, 0x104, 0x104, kWrite, 0},
    {270, 0x118, 0x11C, kWrite, 0},
    {272, 0x17C, 0x17C, kRead, 0},
    {273, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_QUERY_10
    {275, 0x104, 0x104, kWrite, 0},
    {276, 0x118, 0x148, kRead, 0},
    {289, 0x14C, 0x14C, kWrite, 0},
    {290, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_QUERY_11
    {292, 0x104, 0x104, kWrite, 0},
    {293, 0x118, 0x15C, kRead, 0},
    {311, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_CMD_8000
    {313, 0x11C, 0x11C, kWrite, kPatch},
    {314, 0x120, 0x120, kWrite, 0},
    {315, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_QUERY_14
    {319, 0x104, 0x104, kWrite, 0},
    {320, 0x11C, 0x11C, kRead, kPatch},
    {321, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_QUERY_15
    {323, 0x104, 0x104, kWrite, 0},
    {324, 0x11C, 0x11C, kRead, kPatch},
    {325, 0x108, 0x10C, kRead, 0},
    // VPU_CMD_WAVE517_DESTROY_INSTANCE
    {327, 0x108, 0x10C, kRead, 0},
};

// The command value alone does not identify a type: UPDATE_FB and SET_FB both send
// W517_VPU_SET_FB, with 14 and 56 rows, and the query types share W517_VPU_QUERY. A range can mix
// directions: QUERY_10 writes 0x104, reads 0x118 to 0x148, writes 0x14C and reads 0x108 and 0x10C.
// CMD_10 and CMD_4 point at row 329, one past the table, as they have no registers of their own;
// if kRowCount grows, these two entries have to move with it.
constexpr CommandRange kCommands[] = {
    {VPU_CMD_WAVE517_CREATE_INSTANCE, 57, 68, W517_VPU_CREATE_INSTANCE},
    {VPU_CMD_WAVE517_INIT_SEQ, 69, 77, W517_VPU_INIT_SEQ},
    {VPU_CMD_WAVE517_CORE_CMD_1, 78, 87, W517_VPU_CORE_CMD_1},
    {VPU_CMD_WAVE517_CORE_CMD_2, 88, 97, W517_VPU_CORE_CMD_2},
    {VPU_CMD_WAVE517_UPDATE_FB, 111, 124, W517_VPU_SET_FB},
    {VPU_CMD_WAVE517_SET_FB, 125, 180, W517_VPU_SET_FB},
    {VPU_CMD_WAVE517_DEC_PIC, 181, 204, W517_VPU_DEC_PIC},
    {VPU_CMD_WAVE517_QUERY_7, 205, 216, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_GET_RESULT, 217, 268, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_CLR_DISP, 269, 274, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_QUERY_10, 275, 291, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_QUERY_11, 292, 312, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_CMD_8000, 313, 316, W517_VPU_CMD_8000},
    {VPU_CMD_WAVE517_QUERY_14, 319, 322, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_QUERY_15, 323, 326, W517_VPU_QUERY},
    {VPU_CMD_WAVE517_DESTROY_INSTANCE, 327, 328, W517_VPU_DESTROY_INSTANCE},
    {VPU_CMD_WAVE517_CMD_10, 329, 329, W517_VPU_CMD_10},
    {VPU_CMD_WAVE517_CMD_4, 329, 329, W517_VPU_CMD_4},
};

// Commands with a known send sequence.
constexpr uint32_t kSendCommands[] = {W517_VPU_CORE_CMD_1,      W517_VPU_CORE_CMD_2, W517_VPU_CMD_4,
                                      W517_VPU_CREATE_INSTANCE, W517_VPU_CMD_10,     W517_VPU_DESTROY_INSTANCE,
                                      W517_VPU_INIT_SEQ,        W517_VPU_SET_FB,     W517_VPU_DEC_PIC,
                                      W517_VPU_CMD_200,         W517_VPU_QUERY,      W517_VPU_CMD_8000};

}  // namespace

// Expanded outside the anonymous namespace so that the dispatcher can link to the resulting
// functions, and after the tables because they must be declared by then.
VESK_CMD_LAYER_WaveDecoder_CORE(wave517)
