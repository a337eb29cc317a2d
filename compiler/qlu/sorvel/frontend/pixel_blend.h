/* Questions about a fixed-function blend state that do not depend on the colours blended. */
#ifndef QLU_FRONTEND_PIXEL_BLEND_H
#define QLU_FRONTEND_PIXEL_BLEND_H

#include <stdint.h>

#include "ir/insttab.h"

/* Bits of a blend's channel mask. */
#define PIXEL_BLEND_COLOUR_CHANNELS 0x7u
#define PIXEL_BLEND_ALPHA_CHANNEL 0x8u

/* Every written channel keeps the destination: source factor zero, destination factor one. */
bool BlendResultIsDest(const PIXEL_BLEND *psBlend, uint32_t uChanMask);
/* Every written channel is the source: source factor one, destination factor zero. */
bool BlendResultIsSource(const PIXEL_BLEND *psBlend, uint32_t uChanMask);

#endif /* QLU_FRONTEND_PIXEL_BLEND_H */
