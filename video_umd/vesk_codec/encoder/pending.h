// Encoder services declared ahead of the work that builds them; their
// stand-in bodies (pending.cpp) fail.
#ifndef VESK_ENCODER_PENDING_H
#define VESK_ENCODER_PENDING_H

#include "vesk_chip_device.h"
#include "vesk_encoder.h"

// The simulator-backed encoder for CodecType 17 and 18; null on failure.
IEncoder* NewSimulatorEncoder(CodecType const& codec, ChipDevice* chip_device);

#endif  // VESK_ENCODER_PENDING_H
