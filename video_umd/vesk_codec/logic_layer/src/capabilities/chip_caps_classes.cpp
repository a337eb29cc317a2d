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

const CapsTable kDecoderEncoderChip = {
    {8192, 8192, 256, 128, 8192, 8192,    256,     128,    15, 15, 31, 255,
     16,   0,    1,   3,   3,    0x10002, 0x40000, 0x4000, 32, 32, 16},
    true};

const CapsTable kJx5wChip = {
    {8192,  8192,  256,   128,   kNone, kNone, kNone, kNone, 15, kNone, 31, kNone,
     kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 32, 32,    16},
    false};

const CapsTable kJx5kChip = {
    {8192,  8192,  256,   128,   kNone, kNone, kNone, kNone, 15, kNone, 31, kNone,
     kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 32, 16,    16},
    false};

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
