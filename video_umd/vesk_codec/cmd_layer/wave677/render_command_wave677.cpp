/*
 * Tabulates the commands of the WAVE677 encoder core in the form its entry points need: runs of
 * registers, a row range and command value per command type, and the lists of values to send and
 * to wait for. Here both lists hold the same eleven values, so the stream waits for each command
 * it sends. A new command value has to go into both to keep that so. The closing macro combines
 * the tables into the generate and analysis functions.
 */
#include "wave677/render_command_wave677.h"

#include <iterator>

#include "register_stream.h"

using namespace vesk_cmd_layer;

namespace {

// Rows end at 934, but far fewer are in use: 375 to 404, 446 to 460, 517 to 672 and 833 to 932
// fall between the ranges and have no register. Within SET_PARAM the last two rows put 0x4F8
// before 0x4E8; sorting them by address would swap the image words that feed the two registers.
constexpr uint32_t kRowCount = 935;

// Register table: rows not named here belong to no command.
constexpr RegisterRun kRuns[] = {
    // VPU_CMD_WAVE677_CREATE_INSTANCE
    {86, 0x300, 0x300, kWrite, kPatch},
    {87, 0x304, 0x304, kWrite, 0},
    {88, 0x310, 0x310, kWrite, 0},
    {89, 0x31C, 0x31C, kWrite, 0},
    {90, 0x330, 0x334, kWrite, 0},
    {92, 0x348, 0x348, kWrite, kPatch},
    {93, 0x34C, 0x34C, kWrite, 0},
    {94, 0x358, 0x358, kWrite, kPatch},
    {95, 0x364, 0x364, kWrite, kPatch},
    {96, 0x368, 0x368, kWrite, 0},
    {97, 0x36C, 0x36C, kWrite, kPatch},
    {98, 0x370, 0x370, kWrite, 0},
    {99, 0x3A0, 0x3A0, kWrite, 0},
    {100, 0x208, 0x20C, kRead, 0},
    {102, 0x220, 0x220, kRead, 0},
    // VPU_CMD_WAVE677_SET_PARAM
    {103, 0x204, 0x204, kWrite, 0},
    {104, 0x300, 0x318, kWrite, 0},
    {111, 0x318, 0x364, kWrite, 0},
    {131, 0x36C, 0x370, kWrite, 0},
    {133, 0x374, 0x378, kWrite, kPatch},
    {135, 0x380, 0x3AC, kWrite, 0},
    {147, 0x3D0, 0x4BC, kWrite, 0},
    {207, 0x4C4, 0x4D0, kWrite, 0},
    {211, 0x4D8, 0x4E0, kWrite, 0},
    {214, 0x4F8, 0x4F8, kWrite, 0},
    {215, 0x4E8, 0x4E8, kWrite, 0},
    // VPU_CMD_WAVE677_CMD_40
    {216, 0x204, 0x204, kWrite, 0},
    {217, 0x300, 0x304, kWrite, kPatch},
    {219, 0x308, 0x308, kWrite, 0},
    {220, 0x314, 0x314, kWrite, 0},
    {221, 0x320, 0x320, kWrite, kPatch},
    {222, 0x324, 0x328, kWrite, 0},
    {224, 0x334, 0x334, kWrite, kPatch},
    // VPU_CMD_WAVE677_SET_FB
    {225, 0x204, 0x204, kWrite, 0},
    {226, 0x300, 0x48C, kWrite, 0},
    {326, 0x490, 0x490, kWrite, kPatch},
    {327, 0x494, 0x498, kWrite, 0},
    {329, 0x4DC, 0x4DC, kWrite, 0},
    {330, 0x4F0, 0x56C, kWrite, kPatch},
    {362, 0x208, 0x20C, kRead, 0},
    // VPU_CMD_WAVE677_CMD_80_VARIANT
    {364, 0x204, 0x204, kWrite, 0},
    {365, 0x300, 0x304, kWrite, 0},
    {367, 0x310, 0x320, kWrite, 0},
    {372, 0x4A0, 0x4A0, kWrite, 0},
    {373, 0x4F0, 0x4F4, kWrite, kPatch},
    // VPU_CMD_WAVE677_ENC_PIC
    {405, 0x300, 0x304, kWrite, 0},
    {407, 0x30C, 0x310, kWrite, 0},
    {409, 0x318, 0x320, kWrite, 0},
    {412, 0x324, 0x324, kWrite, kPatch},
    {413, 0x32C, 0x32C, kWrite, 0},
    {414, 0x330, 0x338, kWrite, kPatch},
    {417, 0x33C, 0x340, kWrite, 0},
    {419, 0x348, 0x354, kWrite, 0},
    {423, 0x358, 0x358, kWrite, kPatch},
    {424, 0x35C, 0x35C, kWrite, 0},
    {425, 0x360, 0x360, kWrite, kPatch},
    {426, 0x364, 0x3A8, kWrite, 0},
    {444, 0x448, 0x44C, kWrite, 0},
    // VPU_CMD_WAVE677_GET_RESULT
    {461, 0x204, 0x204, kWrite, 0},
    {462, 0x300, 0x304, kRead, kPatch},
    {464, 0x308, 0x358, kRead, 0},
    {485, 0x360, 0x380, kRead, 0},
    {494, 0x3A8, 0x3D4, kRead, 0},
    {506, 0x3E8, 0x3E8, kRead, kPatch},
    {507, 0x3EC, 0x3F4, kWrite, kPatch},
    {510, 0x3F8, 0x3FC, kRead, 0},
    {512, 0x404, 0x404, kRead, 0},
    {513, 0x420, 0x420, kRead, kPatch},
    {514, 0x448, 0x450, kRead, 0},
    // VPU_CMD_WAVE677_QUERY_72
    {673, 0x300, 0x57C, kWrite, kPatch},
    // VPU_CMD_WAVE677_DESTROY_INSTANCE
    {933, 0x208, 0x20C, kRead, 0},
};

// GET_RESULT sends W677_VPU_QUERY and mixes directions: it writes 0x204 first, and rows 507 to 509
// (0x3EC to 0x3F4) are written in the midst of registers that are read back. CMD_80_VARIANT uses
// the command value of SET_FB with 11 rows in place of 139. QUERY_72 is a single run, 0x300 to
// 0x57C, whose 160 rows fill 673 to 832 exactly.
constexpr CommandRange kCommands[] = {
    {VPU_CMD_WAVE677_CREATE_INSTANCE, 86, 102, W677_VPU_CREATE_INSTANCE},
    {VPU_CMD_WAVE677_SET_PARAM, 103, 215, W677_VPU_SET_PARAM},
    {VPU_CMD_WAVE677_CMD_40, 216, 224, W677_VPU_CMD_40},
    {VPU_CMD_WAVE677_SET_FB, 225, 363, W677_VPU_SET_FB},
    {VPU_CMD_WAVE677_CMD_80_VARIANT, 364, 374, W677_VPU_SET_FB},
    {VPU_CMD_WAVE677_ENC_PIC, 405, 445, W677_VPU_ENC_PIC},
    {VPU_CMD_WAVE677_GET_RESULT, 461, 516, W677_VPU_QUERY},
    {VPU_CMD_WAVE677_QUERY_72, 673, 832, W677_VPU_QUERY},
    {VPU_CMD_WAVE677_DESTROY_INSTANCE, 933, 934, W677_VPU_DESTROY_INSTANCE},
};

// Commands with a known send sequence.
constexpr uint32_t kSendCommands[] = {W677_VPU_CORE_CMD_1,      W677_VPU_CORE_CMD_2, W677_VPU_CMD_4,
                                      W677_VPU_CREATE_INSTANCE, W677_VPU_CMD_10,     W677_VPU_DESTROY_INSTANCE,
                                      W677_VPU_CMD_40,          W677_VPU_SET_FB,     W677_VPU_ENC_PIC,
                                      W677_VPU_SET_PARAM,       W677_VPU_QUERY};

// Commands whose completion the stream itself waits for; the callers observe the others.
constexpr uint32_t kWaitCommands[] = {W677_VPU_CORE_CMD_1,      W677_VPU_CORE_CMD_2, W677_VPU_CMD_4,
                                      W677_VPU_CREATE_INSTANCE, W677_VPU_CMD_10,     W677_VPU_DESTROY_INSTANCE,
                                      W677_VPU_CMD_40,          W677_VPU_SET_FB,     W677_VPU_ENC_PIC,
                                      W677_VPU_SET_PARAM,       W677_VPU_QUERY};

}  // namespace

// Placed last because it works on the tables above, and outside the anonymous namespace so that
// the dispatcher finds the functions.
VESK_CMD_LAYER_WaveEncoder_CORE(wave677)
