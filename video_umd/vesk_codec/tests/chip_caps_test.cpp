/*
 * Checks a table of expected capability values against each chip class through the common
 * IChipCaps interface. Each row holds a factory, the 23 answers by index and the code returned for
 * an index without an answer. The test builds each chip, asks for indices 0 to 23 and compares
 * both the return code and the output value. Index 23 lies beyond every row, so it covers the
 * out-of-range path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "capabilities/chip_caps_classes.h"

namespace {

// Preset in the output before each call; finding it afterwards proves nothing was written.
constexpr int32_t kUntouched = 0x7eadbeef;
// Marks a gap in a row. Zero would not do, because 0 is a real answer at index 13.
constexpr int32_t kUnlisted = -1;

struct ChipCase {
  const char* name;
  std::unique_ptr<IChipCaps> (*make)();
  int unlistedResult;  // what an index outside the chip's list returns
  int32_t answers[23];
};

template <class T>
std::unique_ptr<IChipCaps> Make() {
  return std::make_unique<T>();
}

// A macro, because an array member cannot be initialised from another array.
#define ENC_CHIP_ANSWERS                                                                           \
  {                                                                                                \
    8192, 8192, 256, 128, 8192, 8192, 256, 128, 15, 15, 31, 255, 16, 0, 1, 3, 3, 0x10002, 0x40000, \
        0x4000, 32, 32, 16                                                                         \
  }

const ChipCase kChips[] = {
    {"jx6q", Make<ChipJx6qCaps>, 3, ENC_CHIP_ANSWERS},
    {"jx8", Make<ChipJx8Caps>, 3, ENC_CHIP_ANSWERS},
    {"jx5w", Make<ChipJx5wCaps>, 0, {8192,      8192,      256,       128,       kUnlisted,
                                     kUnlisted, kUnlisted, kUnlisted, 15,        kUnlisted,
                                     31,        kUnlisted, kUnlisted, kUnlisted, kUnlisted,
                                     kUnlisted, kUnlisted, kUnlisted, kUnlisted, kUnlisted,
                                     32,        32,        16}},
    {"jx5k", Make<ChipJx5kCaps>, 0, {8192,      8192,      256,       128,       kUnlisted,
                                     kUnlisted, kUnlisted, kUnlisted, 15,        kUnlisted,
                                     31,        kUnlisted, kUnlisted, kUnlisted, kUnlisted,
                                     kUnlisted, kUnlisted, kUnlisted, kUnlisted, kUnlisted,
                                     32,        16,        16}},
};

TEST(ChipCaps, AnswersEveryIndexPerChip) {
  for (const ChipCase& chip : kChips) {
    std::unique_ptr<IChipCaps> caps = chip.make();
    for (uint32_t index = 0; index < 24; index++) {
      SCOPED_TRACE(testing::Message() << chip.name << " index " << index);
      int32_t value = kUntouched;
      int ret = caps->GetChipCapabilites(static_cast<CapsIndexType>(index), &value);
      // The bound is tested first, since index 23 would read past the array.
      bool listed = index < 23 && chip.answers[index] != kUnlisted;
      if (listed) {
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(value, chip.answers[index]);
      } else {
        // Unlisted: success without an answer on decoder-only chips,
        // an error on the chips with encoders; never a write.
        EXPECT_EQ(ret, chip.unlistedResult);
        EXPECT_EQ(value, kUntouched);
      }
    }
    // A null output gives 3 on every chip, even those that return 0 for an unlisted index.
    EXPECT_EQ(caps->GetChipCapabilites(CAPS_INDEX_PITCH_ALIGN, nullptr), 3) << chip.name;
    EXPECT_EQ(caps->GetChipCapabilites(CAPS_INDEX_DEC_MAX_WIDTH, nullptr), 3) << chip.name;
  }
}

}  // namespace
