#include "chip_caps_classes.h"

#include <cstdint>

#include "log.h"

namespace {

constexpr uint32_t kIndexCount = CAPS_INDEX_HEIGHT_ALIGN + 1;
constexpr int32_t kNone = -1;  // no listed answer is negative

struct CapsTable {
  int32_t value[kIndexCount];
  // Chips with encoder cores treat an unlisted index as an error; the
  // decoder-only chips report success and leave the destination untouched.
  bool strict;
};

// Every chip's rows name all indexes in order (RowsInOrder holds them to
// that), so a row says what each value is; kNone marks an index the chip does
// not answer.
struct CapsRow {
  CapsIndexType index;
  int32_t value;
};
using CapsRows = CapsRow[kIndexCount];

constexpr bool RowsInOrder(const CapsRows& rows) {
  for (uint32_t i = 0; i < kIndexCount; ++i) {
    if (static_cast<uint32_t>(rows[i].index) != i) {
      return false;
    }
  }
  return true;
}

constexpr CapsTable MakeTable(const CapsRows& rows, bool strict) {
  CapsTable table{};
  for (uint32_t i = 0; i < kIndexCount; ++i) {
    table.value[i] = rows[i].value;
  }
  table.strict = strict;
  return table;
}

// One index a line, as the enumeration lists them.
// clang-format off
constexpr CapsRows kDecoderEncoderRows = {
    {CAPS_INDEX_DEC_MAX_WIDTH, 8192},
    {CAPS_INDEX_DEC_MAX_HEIGHT, 8192},
    {CAPS_INDEX_DEC_MIN_WIDTH, 256},
    {CAPS_INDEX_DEC_MIN_HEIGHT, 128},
    {CAPS_INDEX_ENC_MAX_WIDTH, 8192},
    {CAPS_INDEX_ENC_MAX_HEIGHT, 8192},
    {CAPS_INDEX_ENC_MIN_WIDTH, 256},
    {CAPS_INDEX_ENC_MIN_HEIGHT, 128},
    {CAPS_INDEX_CHIP_CONST_8, 15},
    {CAPS_INDEX_CHIP_CONST_9, 15},
    {CAPS_INDEX_CHIP_CONST_10, 31},
    {CAPS_INDEX_CHIP_CONST_11, 255},
    {CAPS_INDEX_CHIP_CONST_12, 16},
    {CAPS_INDEX_CHIP_CONST_13, 0},
    {CAPS_INDEX_CHIP_CONST_14, 1},
    {CAPS_INDEX_CHIP_CONST_15, 3},
    {CAPS_INDEX_CHIP_CONST_16, 3},
    {CAPS_INDEX_CHIP_CONST_17, 0x10002},
    {CAPS_INDEX_CHIP_CONST_18, 0x40000},
    {CAPS_INDEX_CHIP_CONST_19, 0x4000},
    {CAPS_INDEX_PITCH_ALIGN, 32},
    {CAPS_INDEX_WIDTH_ALIGN, 32},
    {CAPS_INDEX_HEIGHT_ALIGN, 16},
};

constexpr CapsRows kJx5wRows = {
    {CAPS_INDEX_DEC_MAX_WIDTH, 8192},
    {CAPS_INDEX_DEC_MAX_HEIGHT, 8192},
    {CAPS_INDEX_DEC_MIN_WIDTH, 256},
    {CAPS_INDEX_DEC_MIN_HEIGHT, 128},
    {CAPS_INDEX_ENC_MAX_WIDTH, kNone},
    {CAPS_INDEX_ENC_MAX_HEIGHT, kNone},
    {CAPS_INDEX_ENC_MIN_WIDTH, kNone},
    {CAPS_INDEX_ENC_MIN_HEIGHT, kNone},
    {CAPS_INDEX_CHIP_CONST_8, 15},
    {CAPS_INDEX_CHIP_CONST_9, kNone},
    {CAPS_INDEX_CHIP_CONST_10, 31},
    {CAPS_INDEX_CHIP_CONST_11, kNone},
    {CAPS_INDEX_CHIP_CONST_12, kNone},
    {CAPS_INDEX_CHIP_CONST_13, kNone},
    {CAPS_INDEX_CHIP_CONST_14, kNone},
    {CAPS_INDEX_CHIP_CONST_15, kNone},
    {CAPS_INDEX_CHIP_CONST_16, kNone},
    {CAPS_INDEX_CHIP_CONST_17, kNone},
    {CAPS_INDEX_CHIP_CONST_18, kNone},
    {CAPS_INDEX_CHIP_CONST_19, kNone},
    {CAPS_INDEX_PITCH_ALIGN, 32},
    {CAPS_INDEX_WIDTH_ALIGN, 32},
    {CAPS_INDEX_HEIGHT_ALIGN, 16},
};
// clang-format on
static_assert(RowsInOrder(kDecoderEncoderRows), "one row per index, in order");
static_assert(RowsInOrder(kJx5wRows), "one row per index, in order");

constexpr CapsTable kDecoderEncoderChip = MakeTable(kDecoderEncoderRows, true);
constexpr CapsTable kJx5wChip = MakeTable(kJx5wRows, false);

constexpr CapsTable WithValue(CapsTable table, CapsIndexType index, int32_t value) {
  table.value[index] = value;
  return table;
}

// The jx5 answers as the jx5w but for its narrower width alignment.
constexpr CapsTable kJx5kChip = WithValue(kJx5wChip, CAPS_INDEX_WIDTH_ALIGN, 16);

int LookUp(const CapsTable& table, CapsIndexType index, void* value) {
  if (value == nullptr) {
    LOGIC_LOG(VPU_LOG_ERROR, "input params is nullptr\n");
    return 3;
  }
  if (index < kIndexCount && table.value[index] != kNone) {
    *static_cast<int32_t*>(value) = table.value[index];
    return 0;
  }
  if (!table.strict) {
    return 0;
  }
  LOGIC_LOG(VPU_LOG_ERROR, "unsupported type:%d\n", static_cast<int>(index));
  return 3;
}

}  // namespace

int ChipJx5kCaps::GetChipCapabilites(CapsIndexType index, void* value) {
  return LookUp(kJx5kChip, index, value);
}

int ChipJx6qCaps::GetChipCapabilites(CapsIndexType index, void* value) {
  return LookUp(kDecoderEncoderChip, index, value);
}

int ChipJx5wCaps::GetChipCapabilites(CapsIndexType index, void* value) {
  return LookUp(kJx5wChip, index, value);
}

int ChipJx8Caps::GetChipCapabilites(CapsIndexType index, void* value) {
  return LookUp(kDecoderEncoderChip, index, value);
}
