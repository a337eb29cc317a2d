/*
 * Answers whether a blend leaves one side untouched by testing its factors alone, colour and alpha
 * apart; both public queries share one helper.
 */
#include "frontend/pixel_blend.h"

namespace {

// Constant one is stored as the ZERO factor with its complement set, so bComplement alone tells
// one from zero.
bool IsConstantFactor(const BLEND_FACTOR *psFactor, bool bOne)
{
    return psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO &&
           (psFactor->bComplement != 0) == bOne;
}

/* Source factor zero and destination factor one (bDest), or the other way round. */
bool BlendKeepsOneSide(const PIXEL_BLEND *psBlend, uint32_t uChanMask, bool bDest)
{
    // Factors of an unwritten channel group are ignored, so an empty mask yields true for both
    // queries.
    if ((uChanMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0 &&
        !(IsConstantFactor(&psBlend->sSrcColourFactor, !bDest) &&
          IsConstantFactor(&psBlend->sDestColourFactor, bDest)))
        return false;
    if ((uChanMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0 &&
        !(IsConstantFactor(&psBlend->sSrcAlphaFactor, !bDest) &&
          IsConstantFactor(&psBlend->sDestAlphaFactor, bDest)))
        return false;
    return true;
}

} // namespace

bool BlendResultIsDest(const PIXEL_BLEND *psBlend, uint32_t uChanMask)
{
    return BlendKeepsOneSide(psBlend, uChanMask, true);
}

bool BlendResultIsSource(const PIXEL_BLEND *psBlend, uint32_t uChanMask)
{
    return BlendKeepsOneSide(psBlend, uChanMask, false);
}
