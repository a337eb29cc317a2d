/*
 * Turns a command type and its parameter image into instructions for the simulated encoder core,
 * from a register table, a map of types to table ranges and one send sequence. The closing macro
 * checks both tables at compile time and binds them into kCore, which the exported generate
 * function passes to the generic builder. The exported reader just logs and returns false.
 */
#include "ipcmodel/render_command_ipcmodel.h"

#include <iterator>

#include "register_stream.h"

using namespace vesk_cmd_layer;

namespace {

// One past the highest row: the last run starts at 72 and spans 0x108 to 0x118, five registers, so
// it ends at 76.
constexpr uint32_t kRowCount = 77;

// Register table: rows not named here belong to no command.
constexpr RegisterRun kRuns[] = {
    // VPU_CMD_IPCMODEL_CREATE_INSTANCE
    {12, 0x100, 0x104, kWrite, 0},
    // VPU_CMD_IPCMODEL_SET_PARAM
    {14, 0x100, 0x118, kWrite, 0},
    {21, 0x120, 0x154, kWrite, 0},
    {35, 0x158, 0x164, kWrite, kPatch},
    // VPU_CMD_IPCMODEL_ENC_PIC
    {39, 0x100, 0x100, kWrite, 0},
    {40, 0x104, 0x118, kWrite, kPatch},
    {46, 0x11C, 0x120, kWrite, 0},
    {48, 0x124, 0x128, kWrite, kPatch},
    {50, 0x12C, 0x12C, kWrite, 0},
    {51, 0x158, 0x158, kWrite, 0},
    {52, 0x15C, 0x184, kWrite, kPatch},
    {63, 0x18C, 0x190, kWrite, kPatch},
    // VPU_CMD_IPCMODEL_SET_PARAM_RESULT
    {65, 0x100, 0x110, kRead, 0},
    // VPU_CMD_IPCMODEL_ENC_RESULT
    {70, 0x100, 0x104, kRead, kPatch},
    {72, 0x108, 0x118, kRead, 0},
};

// Image word n belongs to row first + n, whatever the offsets: for ENC_PIC, word 11 is row 50 at
// 0x12C and word 12 is row 51 at 0x158.
constexpr CommandRange kCommands[] = {
    {VPU_CMD_IPCMODEL_CREATE_INSTANCE, 12, 13, IPCMODEL_VPU_CREATE_INSTANCE},
    {VPU_CMD_IPCMODEL_SET_PARAM, 14, 38, IPCMODEL_VPU_SET_PARAM},
    {VPU_CMD_IPCMODEL_SET_PARAM_RESULT, 65, 69, IPCMODEL_VPU_QUERY},
    {VPU_CMD_IPCMODEL_ENC_PIC, 39, 64, IPCMODEL_VPU_ENC_PIC},
    {VPU_CMD_IPCMODEL_ENC_RESULT, 70, 76, IPCMODEL_VPU_QUERY},
};

constexpr uint32_t kRunFlag = VPU_IPCMODEL_REG_RUN_FLAG;
constexpr uint32_t kStart = VPU_IPCMODEL_REG_START;
constexpr uint32_t kCommand = VPU_IPCMODEL_REG_COMMAND;
constexpr uint32_t kOption = VPU_IPCMODEL_REG_OPTION;
constexpr uint32_t kStatus = VPU_IPCMODEL_REG_STATUS;
constexpr uint32_t kReason = VPU_IPCMODEL_REG_REASON;

// Option word: the instance and, for a query, 1 in the query field.
uint32_t OptionWord(uint32_t instance, uint32_t command) {
  const uint32_t query = command == IPCMODEL_VPU_QUERY ? 1 : 0;
  return (instance & VPU_IPCMODEL_OPTION_INSTANCE_MASK) | (query << VPU_IPCMODEL_OPTION_QUERY_SHIFT);
}

// Command, option, run flag and start, the wait, then the status pair.
uint32_t Send(uint32_t* at, CODEC_TYPE_E, uint32_t instance, uint32_t command) {
  uint32_t words = generate_write_register_cmd(at, kCommand, command);
  words += generate_write_register_cmd(at + words, kOption, OptionWord(instance, command));
  // Raised before start, because the wait below ends once the flag reads 0; raised afterwards, it
  // could overwrite the core's own clearing.
  words += generate_write_register_cmd(at + words, kRunFlag, 1);
  words += generate_write_register_cmd(at + words, kStart, 1);
  words += generate_wait_register_cmd(at + words, kRunFlag, 0, CMD_LAYER_WAIT_TIMEOUT_MS, CMD_LAYER_WAIT_LOOPS);
  words += generate_read_register_cmd(at + words, kStatus);
  return words + generate_read_register_cmd(at + words, kReason);
}

}  // namespace

VESK_CMD_LAYER_Model_CORE(ipcmodel, Send)
