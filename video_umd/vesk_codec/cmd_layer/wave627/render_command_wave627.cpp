/*
 * Tabulates the commands of the WAVE627 encoder core: kCommands maps a command type to its rows
 * and command value, and kRuns gives the registers behind the rows. Two further lists sort the
 * command values into those that are sent and the smaller set whose completion the stream waits
 * for. CMD_40, ENC_PIC, SET_PARAM and CMD_400 are sent but not waited for, so a caller must not
 * take the end of their stream as the end of the work. The closing macro makes the core's entry
 * points from all four tables.
 */
#include "wave627/render_command_wave627.h"

#include <iterator>

#include "register_stream.h"

using namespace vesk_cmd_layer;

namespace {

// Row 633, the second read-back row of DESTROY_INSTANCE, is the last. Long runs deserve care when
// edited: SET_FB covers 0x310 to 0x498 from row 227, (0x498 - 0x310) / 4 + 1 = 99 rows, which ends
// at 325 just before the run at 326. SET_PARAM has 0x318 at both row 110 and row 111, so that
// register takes two words of the image.
constexpr uint32_t kRowCount = 634;

// Register table: rows not named here belong to no command.
constexpr RegisterRun kRuns[] = {
    // VPU_CMD_WAVE627_CREATE_INSTANCE
    {86, 0x300, 0x300, kWrite, kPatch},
    {87, 0x304, 0x304, kWrite, 0},
    {88, 0x310, 0x310, kWrite, 0},
    {89, 0x318, 0x318, kWrite, kPatch},
    {90, 0x31C, 0x31C, kWrite, 0},
    {91, 0x330, 0x334, kWrite, 0},
    {93, 0x348, 0x348, kWrite, kPatch},
    {94, 0x34C, 0x34C, kWrite, 0},
    {95, 0x358, 0x358, kWrite, kPatch},
    {96, 0x364, 0x364, kWrite, kPatch},
    {97, 0x368, 0x368, kWrite, 0},
    {98, 0x36C, 0x36C, kWrite, kPatch},
    {99, 0x370, 0x370, kWrite, 0},
    {100, 0x208, 0x20C, kRead, 0},
    {102, 0x220, 0x220, kRead, 0},
    // VPU_CMD_WAVE627_SET_PARAM
    {103, 0x204, 0x204, kWrite, 0},
    {104, 0x300, 0x318, kWrite, 0},
    {111, 0x318, 0x364, kWrite, 0},
    {131, 0x36C, 0x370, kWrite, 0},
    {133, 0x374, 0x378, kWrite, kPatch},
    {135, 0x380, 0x3AC, kWrite, 0},
    {147, 0x3D0, 0x4BC, kWrite, 0},
    {207, 0x4C4, 0x4D0, kWrite, 0},
    {211, 0x4D8, 0x4E0, kWrite, 0},
    // VPU_CMD_WAVE627_CMD_40
    {214, 0x204, 0x204, kWrite, 0},
    {215, 0x300, 0x304, kWrite, kPatch},
    {217, 0x308, 0x308, kWrite, 0},
    {218, 0x314, 0x314, kWrite, 0},
    {219, 0x320, 0x320, kWrite, kPatch},
    {220, 0x324, 0x328, kWrite, 0},
    // VPU_CMD_WAVE627_SET_FB
    {222, 0x204, 0x204, kWrite, 0},
    {223, 0x300, 0x30C, kWrite, 0},
    {227, 0x310, 0x498, kWrite, kPatch},
    {326, 0x4DC, 0x4DC, kWrite, kPatch},
    {327, 0x208, 0x20C, kRead, 0},
    // VPU_CMD_WAVE627_CMD_80_VARIANT
    {329, 0x204, 0x204, kWrite, 0},
    {330, 0x300, 0x304, kWrite, 0},
    {332, 0x310, 0x320, kWrite, 0},
    {337, 0x4A0, 0x4A0, kWrite, 0},
    // VPU_CMD_WAVE627_ENC_PIC
    {353, 0x300, 0x310, kWrite, 0},
    {358, 0x318, 0x320, kWrite, 0},
    {361, 0x324, 0x324, kWrite, kPatch},
    {362, 0x32C, 0x32C, kWrite, 0},
    {363, 0x330, 0x338, kWrite, kPatch},
    {366, 0x33C, 0x340, kWrite, 0},
    {368, 0x348, 0x354, kWrite, 0},
    {372, 0x358, 0x358, kWrite, kPatch},
    {373, 0x35C, 0x35C, kWrite, 0},
    {374, 0x360, 0x360, kWrite, kPatch},
    {375, 0x364, 0x394, kWrite, 0},
    {388, 0x3F8, 0x3F8, kWrite, 0},
    // VPU_CMD_WAVE627_GET_RESULT
    {389, 0x300, 0x304, kRead, kPatch},
    {391, 0x308, 0x358, kRead, 0},
    {412, 0x360, 0x380, kRead, 0},
    {421, 0x3A8, 0x3D4, kRead, 0},
    {433, 0x3E8, 0x3F4, kRead, kPatch},
    {437, 0x400, 0x404, kRead, 0},
    {439, 0x448, 0x448, kRead, 0},
    {440, 0x23C, 0x260, kRead, 0},
    {450, 0x288, 0x288, kRead, 0},
    {451, 0x208, 0x20C, kRead, 0},
    // VPU_CMD_WAVE627_QUERY_26
    {453, 0x300, 0x57C, kWrite, kPatch},
    // VPU_CMD_WAVE627_QUERY_27
    {613, 0x300, 0x328, kRead, 0},
    // VPU_CMD_WAVE627_CORE_CMD_1
    {624, 0x210, 0x210, kWrite, kPatch},
    {625, 0x214, 0x218, kWrite, 0},
    {627, 0x21C, 0x21C, kWrite, kPatch},
    {628, 0x220, 0x220, kWrite, 0},
    {629, 0x224, 0x224, kWrite, kPatch},
    {630, 0x228, 0x22C, kWrite, 0},
    // VPU_CMD_WAVE627_DESTROY_INSTANCE
    {632, 0x208, 0x20C, kRead, 0},
};

// GET_RESULT carries W627_VPU_NO_COMMAND, a value in neither the send list nor the wait list, and
// its rows are all reads: it collects registers without starting anything on the core. QUERY_26
// and QUERY_27 share one command value yet run in opposite directions, the first writing 160
// registers and the second reading 11. Rows 338 to 352 lie between two ranges and belong to no
// command.
constexpr CommandRange kCommands[] = {
    {VPU_CMD_WAVE627_CREATE_INSTANCE, 86, 102, W627_VPU_CREATE_INSTANCE},
    {VPU_CMD_WAVE627_SET_PARAM, 103, 213, W627_VPU_SET_PARAM},
    {VPU_CMD_WAVE627_CMD_40, 214, 221, W627_VPU_CMD_40},
    {VPU_CMD_WAVE627_SET_FB, 222, 328, W627_VPU_SET_FB},
    {VPU_CMD_WAVE627_CMD_80_VARIANT, 329, 337, W627_VPU_SET_FB},
    {VPU_CMD_WAVE627_ENC_PIC, 353, 388, W627_VPU_ENC_PIC},
    {VPU_CMD_WAVE627_GET_RESULT, 389, 452, W627_VPU_NO_COMMAND},
    {VPU_CMD_WAVE627_QUERY_26, 453, 612, W627_VPU_QUERY},
    {VPU_CMD_WAVE627_QUERY_27, 613, 623, W627_VPU_QUERY},
    {VPU_CMD_WAVE627_CORE_CMD_1, 624, 631, W627_VPU_CORE_CMD_1},
    {VPU_CMD_WAVE627_DESTROY_INSTANCE, 632, 633, W627_VPU_DESTROY_INSTANCE},
};

// Commands with a known send sequence.
constexpr uint32_t kSendCommands[] = {W627_VPU_CORE_CMD_1,      W627_VPU_CORE_CMD_2, W627_VPU_CMD_4,
                                      W627_VPU_CREATE_INSTANCE, W627_VPU_CMD_10,     W627_VPU_DESTROY_INSTANCE,
                                      W627_VPU_CMD_40,          W627_VPU_SET_FB,     W627_VPU_ENC_PIC,
                                      W627_VPU_SET_PARAM,       W627_VPU_CMD_400,    W627_VPU_QUERY};

// Commands whose completion the stream itself waits for; the callers observe the others.
constexpr uint32_t kWaitCommands[] = {W627_VPU_CORE_CMD_1,      W627_VPU_CORE_CMD_2, W627_VPU_CMD_4,
                                      W627_VPU_CREATE_INSTANCE, W627_VPU_CMD_10,     W627_VPU_DESTROY_INSTANCE,
                                      W627_VPU_SET_FB,          W627_VPU_QUERY};

}  // namespace

// Needs the tables above in scope, the wait list included, and sits outside the anonymous
// namespace so that its functions can be linked.
VESK_CMD_LAYER_WaveEncoder_CORE(wave627)
