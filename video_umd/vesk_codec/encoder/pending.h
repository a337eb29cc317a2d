// Encoder services declared ahead of the work that builds them; their
// stand-in bodies (pending.cpp) fail.
#ifndef VESK_ENCODER_PENDING_H
#define VESK_ENCODER_PENDING_H

#include "vesk_chip_device.h"
#include "vesk_encoder.h"

// The AV1 default cumulative distribution functions in the arrangement the
// WAVE627 core reads: 21056 little-endian 16-bit values. Null while the
// library holds no such table.
constexpr unsigned kAv1DefaultCdfBytes = 42112;
const void* Av1DefaultCdfTable();

#endif  // VESK_ENCODER_PENDING_H
