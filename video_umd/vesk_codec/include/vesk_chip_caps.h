#ifndef VESK_CHIP_CAPS_H
#define VESK_CHIP_CAPS_H

#include <cstdint>

// Questions a chip answers through ChipDevice::GetChipCapabilites. Each answer
// is a 32-bit integer. Indexes 0 to 3 are the decoders' picture-size limits,
// 4 to 7 the encoders'; 8 to 19 are further per-chip constants.
enum CapsIndexType : uint32_t {
  CAPS_INDEX_DEC_MAX_WIDTH = 0,
  CAPS_INDEX_DEC_MAX_HEIGHT = 1,
  CAPS_INDEX_DEC_MIN_WIDTH = 2,
  CAPS_INDEX_DEC_MIN_HEIGHT = 3,
  CAPS_INDEX_ENC_MAX_WIDTH = 4,
  CAPS_INDEX_ENC_MAX_HEIGHT = 5,
  CAPS_INDEX_ENC_MIN_WIDTH = 6,
  CAPS_INDEX_ENC_MIN_HEIGHT = 7,
  CAPS_INDEX_CHIP_CONST_8 = 8,
  CAPS_INDEX_CHIP_CONST_9 = 9,
  CAPS_INDEX_CHIP_CONST_10 = 10,
  CAPS_INDEX_CHIP_CONST_11 = 11,
  CAPS_INDEX_CHIP_CONST_12 = 12,
  CAPS_INDEX_CHIP_CONST_13 = 13,
  CAPS_INDEX_CHIP_CONST_14 = 14,
  CAPS_INDEX_CHIP_CONST_15 = 15,
  CAPS_INDEX_CHIP_CONST_16 = 16,
  CAPS_INDEX_CHIP_CONST_17 = 17,
  CAPS_INDEX_CHIP_CONST_18 = 18,
  CAPS_INDEX_CHIP_CONST_19 = 19,
  // Powers of two: the row pitch of a picture buffer is a multiple of the
  // pitch alignment, its width and height are rounded up to the others.
  CAPS_INDEX_PITCH_ALIGN = 20,
  CAPS_INDEX_WIDTH_ALIGN = 21,
  CAPS_INDEX_HEIGHT_ALIGN = 22,
};

// The capability answers of one chip generation.
class IChipCaps {
 public:
  virtual ~IChipCaps() = default;
  // Writes the answer into the 32-bit integer behind value and returns 0;
  // returns 3 for a null value or, on some chips, an index without answer.
  virtual int GetChipCapabilites(CapsIndexType index, void* value) = 0;
};

#endif
