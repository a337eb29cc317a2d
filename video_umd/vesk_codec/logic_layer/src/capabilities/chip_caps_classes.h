#ifndef VESK_CHIP_CAPS_CLASSES_H
#define VESK_CHIP_CAPS_CLASSES_H

#include "vesk_chip_caps.h"

// One class per chip generation with VPU cores; they hold nothing and differ
// only in their answer tables.

// jx5 (chip type 4): decoder cores only.
class ChipJx5kCaps : public IChipCaps {
 public:
  int GetChipCapabilites(CapsIndexType index, void* value) override;
};

// jx6q (chip type 7): decoders and encoders.
class ChipJx6qCaps : public IChipCaps {
 public:
  int GetChipCapabilites(CapsIndexType index, void* value) override;
};

// jx5w (chip type 10): decoders only.
class ChipJx5wCaps : public IChipCaps {
 public:
  int GetChipCapabilites(CapsIndexType index, void* value) override;
};

// jx8 (chip type 13): decoders and encoders.
class ChipJx8Caps : public IChipCaps {
 public:
  int GetChipCapabilites(CapsIndexType index, void* value) override;
};

#endif
