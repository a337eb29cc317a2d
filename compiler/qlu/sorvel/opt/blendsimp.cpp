/*
 * Fixed-function blending with source channels known to be 0 or 1: the
 * factors that read them become constants, and a blend that plainly gives
 * the destination or the source colour becomes moves.
 */
#include <initializer_list>

#include "check.h"
#include "compiler_state.h"
#include "frontend/pixel_blend.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/floathw.h"
#include "opt/liveset.h"
#include "opt/simplifiers.h"
#include "usedef.h"

namespace {

/* Sources of IPSB_BLEND. */
const uint32_t BLEND_SRC_COLOUR_ARGINDEX = 0;
// Each colour occupies a pair of sources with two half-float channels in each: the source colour
// in 0 and 1, the constant in 2 and 3, the destination in 4 and 5.
const uint32_t BLEND_CONST_COLOUR_ARGINDEX = 2;
const uint32_t BLEND_DEST_COLOUR_ARGINDEX = 4;
const uint32_t BLEND_CHANNELS = 4;
const uint32_t BLEND_ALPHA_CHANNEL = 3;
const uint32_t HALF_BITS = 16;
const uint32_t HALF_MASK = 0xFFFFu;

// CHANNEL_UNKNOWN also covers constants other than 0 and 1, since no factor can be simplified with
// them.
enum KNOWN_CHANNEL { CHANNEL_UNKNOWN, CHANNEL_ZERO, CHANNEL_ONE };

/* The 32 bits the source holds: a constant, or the kept half of a half pack of a constant. */
bool ChannelSourceBits(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, uint32_t uHalf,
                       uint32_t *puBits)
{
    const ARG *psArg = &psInst->asArg[uArg];
    if (IsImmediateSrc(psState, psArg, puBits))
        return true;
    uint32_t uDest;
    INST *psDef = GetArgDefInstSamePredicate(psState, psInst, psArg, &uDest);
    // The half pack writes one half and keeps the other from its source 0. The bits are therefore
    // usable just for the half it does not write: a pack into half 1 over 0x00003C00 makes half 0
    // known as 0x3C00, and a query for half 1 fails.
    return psDef != NULL && psDef->eOpcode == IPCKF16F32 &&
           GetPCKMASKDestElem(psState, psDef) != uHalf &&
           IsImmediateSrc(psState, &psDef->asArg[0], puBits);
}

KNOWN_CHANNEL KnownChannel(COMPILER_STATE *psState, INST *psInst, uint32_t uChannel)
{
    uint32_t uHalf = uChannel % 2, uBits;
    // Channels 0 and 1 share the first source and 2 and 3 the second, the odd one in the upper
    // half. Alpha, channel 3, is the upper half of source 1.
    if (!ChannelSourceBits(psState, psInst, BLEND_SRC_COLOUR_ARGINDEX + uChannel / 2, uHalf,
                           &uBits))
        return CHANNEL_UNKNOWN;
    // A source of 0x3C000000 has 0 in its lower half and 0x3C00, which is 1.0, in its upper half.
    // Negative zero compares equal to 0.0f and so counts as zero too.
    float fValue = BitsToFloat(HalfBitsToFloatBits((uBits >> (HALF_BITS * uHalf)) & HALF_MASK));
    if (fValue == 0.0f)
        return CHANNEL_ZERO;
    return fValue == 1.0f ? CHANNEL_ONE : CHANNEL_UNKNOWN;
}

/* A factor that reads the known value becomes zero or one. */
void SubstituteFactor(BLEND_FACTOR *psFactor, uint32_t eReads, KNOWN_CHANNEL eValue)
{
    if (psFactor->eType != eReads)
        return;
    // One is stored as the complement of zero, so a known one flips the flag. For 1 - alpha with
    // alpha 1, the set flag is cleared and the factor is zero; with alpha 0 the flag stays set and
    // the factor is one.
    psFactor->eType = QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO;
    if (eValue == CHANNEL_ONE)
        psFactor->bComplement = !psFactor->bComplement;
}

bool IsFactor(const BLEND_FACTOR *psFactor, uint32_t eType, bool bComplement)
{
    // bComplement is compared as a truth value, so any non-zero setting matches true.
    return psFactor->eType == eType && (psFactor->bComplement != 0) == bComplement;
}

void SetFactor(BLEND_FACTOR *psFactor, bool bOne)
{
    psFactor->eType = QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO;
    psFactor->bComplement = bOne ? 1 : 0;
}

void SubstituteColour(COMPILER_STATE *psState, PIXEL_BLEND *psBlend, uint32_t uChanCount,
                      const KNOWN_CHANNEL *aeKnown)
{
    // With no channels there is no source colour to read, so a factor that still asks for it is an
    // internal error.
    if (uChanCount == 0) {
        if (psBlend->sSrcColourFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR ||
            psBlend->sDestColourFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR)
            QLU_ABORT(psState, UF_ERR_INTERNAL, "fSubstValue == 0.0f");
        return;
    }
    uint32_t uColours = uChanCount < BLEND_ALPHA_CHANNEL ? uChanCount : BLEND_ALPHA_CHANNEL;
    // One factor serves all the colour channels, so it can become a constant only if they agree:
    // 1, 1, 1 counts as one, but 1, 1, 0 is unknown. Alpha is not included, and channels beyond
    // uChanCount are not looked at.
    KNOWN_CHANNEL eValue = aeKnown[0];
    for (uint32_t uChan = 1; uChan < uColours; uChan++) {
        if (aeKnown[uChan] != eValue)
            eValue = CHANNEL_UNKNOWN;
    }
    if (eValue == CHANNEL_UNKNOWN)
        return;
    SubstituteFactor(&psBlend->sSrcColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR, eValue);
    SubstituteFactor(&psBlend->sDestColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR, eValue);
    /* one × destination + zero: the destination kept */
    if (eValue == CHANNEL_ONE && psBlend->eColourOperation == QLU_ALPHA_BLEND_OPERATION_ADD &&
        IsFactor(&psBlend->sSrcColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, false) &&
        IsFactor(&psBlend->sDestColourFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false)) {
        // With a source of one, 1 * D + 0 equals 0 * S + 1 * D, and the second form shows plainly
        // that the destination is kept. The test follows the substitution because a destination
        // factor of 1 - source colour has just become zero there.
        SetFactor(&psBlend->sSrcColourFactor, false);
        SetFactor(&psBlend->sDestColourFactor, true);
    }
}

void SubstituteAlpha(PIXEL_BLEND *psBlend, KNOWN_CHANNEL eValue)
{
    if (eValue == CHANNEL_UNKNOWN)
        return;
    // Source alpha can scale the colour as well as the alpha, so all four factors are searched.
    for (BLEND_FACTOR *psFactor : {&psBlend->sSrcColourFactor, &psBlend->sDestColourFactor,
                                   &psBlend->sSrcAlphaFactor, &psBlend->sDestAlphaFactor})
        SubstituteFactor(psFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, eValue);
    // In the alpha equation the destination colour factor stands for destination alpha, so both
    // types are accepted for the same rewrite as in SubstituteColour.
    if (eValue == CHANNEL_ONE && psBlend->eAlphaOperation == QLU_ALPHA_BLEND_OPERATION_ADD &&
        (IsFactor(&psBlend->sSrcAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, false) ||
         IsFactor(&psBlend->sSrcAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA, false)) &&
        IsFactor(&psBlend->sDestAlphaFactor, QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, false)) {
        SetFactor(&psBlend->sSrcAlphaFactor, false);
        SetFactor(&psBlend->sDestAlphaFactor, true);
    }
}

/* Destination i takes source uFirstSrc + i; the blend goes. */
void ReplaceBlendWithMoves(COMPILER_STATE *psState, INST *psInst, uint32_t uFirstSrc,
                           WEAK_REF_LIST *psWorkList)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            ReplaceDestWithSrc(psState, psInst, uDest, uFirstSrc + uDest, psWorkList);
    }
    // psInst is gone after this, so callers must return without touching it or its blend
    // parameters.
    RemoveAndFreeInst(psState, psInst);
}

/* The second of a pair of sources is released first; the first only once its partner is. */
void ReleaseUnreadPair(COMPILER_STATE *psState, INST *psInst, uint32_t uFirst)
{
    uint32_t uSecond = uFirst + 1;
    // If the second source is still read, the first is kept even when nothing reads it, so a pair
    // is never left with just its second source.
    if (uSecond >= GetArgumentCount(psInst) || GetLiveChansInArg(psState, psInst, uSecond) != 0)
        return;
    SetSrcUnused(psState, psInst, uSecond);
    if (GetLiveChansInArg(psState, psInst, uFirst) == 0)
        SetSrcUnused(psState, psInst, uFirst);
}

} // namespace

void SimplifyPSBBlend(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND);
    PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
    // The channel layout and the factors used below are applied to the simple mode alone; other
    // modes are left as they are.
    if (psParams->uMode != PSB_BLEND_MODE_SIMPLE)
        return;
    // This points into the instruction's own parameters, so the simplified factors stay in the
    // blend even when it is not replaced by moves.
    PIXEL_BLEND *psBlend = &psParams->sBlend;
    KNOWN_CHANNEL aeKnown[BLEND_CHANNELS];
    for (uint32_t uChan = 0; uChan < BLEND_CHANNELS; uChan++)
        aeKnown[uChan] = KnownChannel(psState, psInst, uChan);
    SubstituteColour(psState, psBlend, psParams->uChanCount, aeKnown);
    SubstituteAlpha(psBlend, aeKnown[BLEND_ALPHA_CHANNEL]);

    // Both equations must add, because the tests below judge the result from the factors.
    if (psBlend->eColourOperation == QLU_ALPHA_BLEND_OPERATION_ADD &&
        psBlend->eAlphaOperation == QLU_ALPHA_BLEND_OPERATION_ADD) {
        QLU_ASSERT(psState, psParams->uChanCount <= BLEND_CHANNELS);
        // One bit for each channel written: 4 channels give 0xF and 3 give 0x7.
        uint32_t uMask = (1u << psParams->uChanCount) - 1;
        if (BlendResultIsDest(psBlend, uMask)) {
            ReplaceBlendWithMoves(psState, psInst, BLEND_DEST_COLOUR_ARGINDEX, psWorkList);
            return;
        }
        // The source channels are half floats and a move does not convert them, so they can stand
        // in for the result only when the output is F16 as well. Keeping the destination needs no
        // such test.
        if (psParams->ePOutFmt == FLOAT_FMT_F16 && BlendResultIsSource(psBlend, uMask)) {
            ReplaceBlendWithMoves(psState, psInst, BLEND_SRC_COLOUR_ARGINDEX, psWorkList);
            return;
        }
    }
    // This is reached when the blend stays. Factors that have become constants may have been the
    // last readers of a colour, so the pairs are checked after the substitutions.
    ReleaseUnreadPair(psState, psInst, BLEND_DEST_COLOUR_ARGINDEX);
    ReleaseUnreadPair(psState, psInst, BLEND_SRC_COLOUR_ARGINDEX);
    ReleaseUnreadPair(psState, psInst, BLEND_CONST_COLOUR_ARGINDEX);
}
