/*
 * In-shader pixel blending. PIXEL_BLEND combines the shader's colour with the
 * colour already in the render target under a blend state packed into one
 * immediate word. Where the target's format and the written channels suit the
 * hardware blend unit, the instruction becomes one IPSB_BLEND; everywhere else
 * the blend is spelt out as float arithmetic on the unpacked colours and
 * packed back into the target's format.
 */
#include <vector>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/pixel_blend.h"
#include "inst_srcmod.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "qlu.h"

namespace {

// Bit pattern of the float 1.0. An immediate ARG carries raw bits, so a float constant has to be
// given in this form.
const uint32_t FLOAT_ONE_BITS = 0x3F800000u;
const uint32_t ALPHA_CHAN = 3u;
const uint32_t ALL_CHANNELS = 0xFu;
/* The IPSB_BLEND format codes of the two formats the blend unit reads. */
const uint32_t PSB_BLEND_FORMAT_F16F16 = 1u;
const uint32_t PSB_BLEND_FORMAT_U8888 = 3u;
/* IPSB_BLEND sources: the colours as half pairs, then the destination registers. */
const uint32_t PSB_BLEND_SRC_COLOUR = 0u;
const uint32_t PSB_BLEND_CONST_COLOUR = 2u;
// Source and constant colour take two arguments each, so the destination registers start at 2 + 2
// = 4 and run to the end of the argument list. ExpandPixelBlendInst relies on this layout to find
// them again.
const uint32_t PSB_BLEND_DEST_COLOUR = 4u;
/* Rounding modes of the pack: towards zero for halves, to nearest for the others. */
const uint32_t BLEND_PACK_ROUND_F16 = 1u;
const uint32_t BLEND_PACK_ROUND_NEAREST = 2u;
/* A render target kept in memory: the blend unit cannot read it. */
const uint32_t BLEND_TARGET_IN_MEMORY = UF_RT_MEMORY;

// Mask of the low uBits bits, for example 3 gives (1 << 3) - 1 = 7. uBits must stay below 32,
// because a shift by the full width of the type is undefined.
uint32_t FieldMask(uint32_t uBits)
{
    return (1u << uBits) - 1u;
}

// Places the factor type in the low bits of the field and the complement flag in the bit directly
// above it. A nonzero bComplement of whatever value becomes exactly 1, so it cannot spill past its
// single bit. DecodeFactor has to mirror this layout.
uint32_t EncodeFactor(const UNIFLEX_BLEND_FACTOR *psFactor, uint32_t uShift)
{
    uint32_t uType = psFactor->eType & FieldMask(UF_PIXEL_BLEND_FACTOR_TYPE_BITS);
    uint32_t uComplement = psFactor->bComplement != 0 ? 1u : 0u;
    return (uType | (uComplement << UF_PIXEL_BLEND_FACTOR_TYPE_BITS)) << uShift;
}

void DecodeFactor(uint32_t uWord, uint32_t uShift, UNIFLEX_BLEND_FACTOR *psFactor)
{
    psFactor->eType = (uWord >> uShift) & FieldMask(UF_PIXEL_BLEND_FACTOR_TYPE_BITS);
    psFactor->bComplement = (uint8_t)((uWord >> (uShift + UF_PIXEL_BLEND_FACTOR_TYPE_BITS)) & 1u);
}

// ZERO with the complement set means 1 - 0, the factor ONE, so the type alone does not tell
// whether a term vanishes.
bool IsZeroFactor(const BLEND_FACTOR *psFactor)
{
    return psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO && psFactor->bComplement == 0;
}

// The source colour is needed when its own term survives, or when the destination is multiplied by
// something taken from the source. The complement of the destination factor does not matter here:
// 1 - source alpha reads the source just as source alpha does. A source factor of ONE is ZERO
// complemented and so counts as a read.
bool ReadsSource(const BLEND_FACTOR *psSrcFactor, const BLEND_FACTOR *psDestFactor)
{
    uint32_t eDestType = psDestFactor->eType;
    return !IsZeroFactor(psSrcFactor) || eDestType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR ||
           eDestType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA ||
           eDestType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT;
}

bool UsesConstantFactor(const BLEND_FACTOR *psFactor)
{
    return psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR ||
           psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA;
}

bool UsesSrcAlphaSat(const BLEND_FACTOR *psSrc, const BLEND_FACTOR *psDest)
{
    return psSrc->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ||
           psDest->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT;
}

// Index of the highest set bit: for mask 5 (binary 101) clz is 29 and the result is 2. The mask
// must not be 0, for which __builtin_clz is undefined; ConvertPixelBlend tests for that before
// both of its uses.
uint32_t HighestChannel(uint32_t uMask)
{
    return 31u - (uint32_t)__builtin_clz(uMask);
}

uint32_t CountChannels32(uint32_t uMask)
{
    return (uint32_t)__builtin_popcount(uMask);
}

ARG ImmediateArg(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// Emits a two-source float instruction and sets its low-precision flag either way, so that the
// caller's choice holds for each step of the blend arithmetic.
INST *EmitFloatOp(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
                  uint32_t eOpcode, const ARG *psDest, const ARG *psA, const ARG *psB, bool bLowp)
{
    INST *psInst = EmitInst2Src(psState, psBlock, psModel, psBefore, eOpcode, psDest, psA, psB);
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
    return psInst;
}

/* What the arithmetic blend reads, and how. */
struct BLEND_ARITH {
    COMPILER_STATE *psState;
    CODEBLOCK *psBlock;
    const INST *psModel;
    INST *psBefore;
    bool bLowp;
    // One float per channel, filled by UnpackBlendColour. Constant and destination hold unused
    // placeholders when the blend does not read them, so FactorValue may only pick a value that
    // BlendUsesConstant or GetBlendDestReadMask has announced. A new factor type has to be added
    // in those functions as well.
    ARG asSrc[4], asConst[4], asDest[4];
};

/* The value a factor gives channel uChan. */
ARG FactorValue(BLEND_ARITH *psArith, const BLEND_FACTOR *psFactor, uint32_t uChan)
{
    COMPILER_STATE *psState = psArith->psState;
    ARG sValue;
    // ZERO has no case and would abort: BlendTerm deals with it before it calls here.
    switch (psFactor->eType) {
    case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR:
        sValue = psArith->asSrc[uChan];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA:
        sValue = psArith->asSrc[ALPHA_CHAN];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR:
        sValue = psArith->asDest[uChan];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA:
        sValue = psArith->asDest[ALPHA_CHAN];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR:
        sValue = psArith->asConst[uChan];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA:
        sValue = psArith->asConst[ALPHA_CHAN];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT:
        if (uChan == ALPHA_CHAN) {
            sValue = ImmediateArg(psState, FLOAT_ONE_BITS);
        } else {
            // For colour channels the factor is min(source alpha, 1 - destination alpha). With
            // source alpha 0.75 and destination alpha 0.5 this is min(0.75, 0.5) = 0.5. The alpha
            // channel gets the constant 1.0 instead.
            ARG sInvDestAlpha;
            EmitOneMinus(psState, psArith->psBlock, psArith->psModel, psArith->psBefore,
                         &sInvDestAlpha, &psArith->asDest[ALPHA_CHAN], psArith->bLowp);
            sValue = MakeNewTempArg(psState);
            EmitFloatOp(psState, psArith->psBlock, psArith->psModel, psArith->psBefore, IFMIN,
                        &sValue, &psArith->asSrc[ALPHA_CHAN], &sInvDestAlpha, psArith->bLowp);
        }
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
    if (psFactor->bComplement != 0) {
        // The complement needs an ARG of its own: EmitOneMinus overwrites its output ARG before it
        // reads its input, so passing sValue as both would lose the value.
        ARG sComplement;
        EmitOneMinus(psState, psArith->psBlock, psArith->psModel, psArith->psBefore, &sComplement,
                     &sValue, psArith->bLowp);
        sValue = sComplement;
    }
    return sValue;
}

/* A value times its factor. */
ARG BlendTerm(BLEND_ARITH *psArith, const ARG *psValue, const BLEND_FACTOR *psFactor,
              uint32_t uChan)
{
    COMPILER_STATE *psState = psArith->psState;
    // ZERO and its complement ONE need no multiply: the term is the immediate 0 or the value
    // itself. For ZERO the value is not even looked at, which is why callers may pass an unused
    // placeholder for a colour that a ZERO factor drops.
    if (psFactor->eType == QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO)
        return psFactor->bComplement != 0 ? *psValue : ImmediateArg(psState, 0);
    ARG sFactor = FactorValue(psArith, psFactor, uChan);
    ARG sTerm = MakeNewTempArg(psState);
    EmitFloatOp(psState, psArith->psBlock, psArith->psModel, psArith->psBefore, IFMUL, &sTerm,
                &sFactor, psValue, psArith->bLowp);
    return sTerm;
}

/* Whether the hardware blend unit can do this blend; it may adjust the alpha part and the mask
 * so that an unwritten but stored alpha keeps the destination's value. */
bool CanUseHardwareBlend(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                         uint32_t ePOutFmt, PIXEL_BLEND *psBlend, uint32_t *puMask)
{
    // The instruction has a single flag for saturation, which ConvertPixelBlend sets for the range
    // zero to one, so another saturation mode has to go through the arithmetic.
    uint32_t uSat = psInst->sDest.byMod & UFREG_DMOD_SAT_MASK;
    if (psBlend->uBlendMode != UNIFLEX_PIXEL_BLEND_MODE_HARDWARE ||
        (uSat != UFREG_DMOD_SAT_NONE && uSat != UFREG_DMOD_SAT_ZEROONE))
        return false;
    if (ePOutFmt != UF_PCK_FORMAT_U8888 && ePOutFmt != UF_PCK_FORMAT_F16F16)
        return false;
    // Only masks that fill the channels from 0 upwards pass: 7 & 8 is 0, while 5 & 6 is 4 and
    // fails. IPSB_BLEND records just a channel count, from which ExpandPixelBlendInst rebuilds the
    // mask.
    uint32_t uMask = *puMask;
    if (((uMask + 1) & uMask) != 0)
        return false;

    /* The bits of the render target that hold data. */
    uint64_t uTargetBits = ~(uint64_t)0;
    // Without a setup entry for this output the mask stays all ones, so every channel of the
    // format counts as stored. That is the cautious choice, since a stored channel that is not
    // written must be preserved.
    const UNIFLEX_RENDER_TARGET_SETUP *psSetup = psState->psSAOffsets->psMRTSetup;
    if (psInst->sDest.eType == UFREG_TYPE_PSOUTPUT &&
        (psState->uCompilerFlags2 & UF2_MRT_SETUP) != 0 && psSetup != NULL &&
        psInst->sDest.uNum < psSetup->ui32NumRenderTargets) {
        const UNIFLEX_MRT_RESOURCE *psTarget = &psSetup->psMRTResource[psInst->sDest.uNum];
        if (psTarget->eRenderTargetDest == BLEND_TARGET_IN_MEMORY)
            return false;
        uTargetBits = (uint64_t)psTarget->sMRTDesc.aui32ChannelMask[0] |
                      ((uint64_t)psTarget->sMRTDesc.aui32ChannelMask[1] << 32);
    }
    const int32_t *piWidths = GetPackFormatWidths(psState, ePOutFmt);
    uint32_t uStored = 0, uBit = 0;
    // Walks the channel fields upwards from bit 0 and marks a channel as stored when at least one
    // of its bits holds data. With four 8-bit channels and a target mask of 0x00FFFFFF, the fields
    // of channels 0 to 2 overlap it and 0xFF000000 does not, so uStored becomes 7.
    for (uint32_t uChan = 0; uChan < 4 && piWidths[uChan] != PACK_NO_CHANNEL; uChan++) {
        uint32_t uWidth = (uint32_t)piWidths[uChan];
        uint64_t uField = ((((uint64_t)1) << uWidth) - 1) << uBit;
        if ((uTargetBits & uField) != 0)
            uStored |= 1u << uChan;
        uBit += uWidth;
    }

    // A saturated source alpha in a part that is written rules the blend unit out; the arithmetic
    // path builds it from a minimum instead. A part that is not written may hold such a factor
    // without harm.
    if ((uMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0 &&
        UsesSrcAlphaSat(&psBlend->sSrcColourFactor, &psBlend->sDestColourFactor))
        return false;
    if ((uMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0 &&
        UsesSrcAlphaSat(&psBlend->sSrcAlphaFactor, &psBlend->sDestAlphaFactor))
        return false;

    // What matters now is which stored channels the shader leaves unwritten, since the blend must
    // not change them, and whether the blend reads channels outside its mask. For example, mask 7
    // with a destination alpha factor gives uUnwrittenRead = 8.
    uint32_t uChanCount = CountChannels32(uMask);
    uint32_t uUnwrittenStored = uStored & ~uMask;
    uint32_t uUnwrittenRead = GetBlendDestReadMask(psBlend, uMask) & ~uMask;
    // Nothing outside the mask is stored, so nothing needs preserving. A partial blend is still
    // refused if it reads a channel it does not write.
    if (uUnwrittenStored == 0) {
        if (uChanCount < 4 && uUnwrittenRead != 0)
            return false;
    } else if (ePOutFmt == UF_PCK_FORMAT_F16F16 && uUnwrittenStored == 0xCu) {
        // Channels 2 and 3 make up the second register of half pairs. With only the first pair
        // written, that register is not a destination of the instruction, so its contents need no
        // help to survive.
        QLU_ASSERT(psState, uChanCount == 2);
        if (uUnwrittenRead != 0)
            return false;
    } else if (uUnwrittenStored == PIXEL_BLEND_ALPHA_CHANNEL) {
        QLU_ASSERT(psState, uChanCount == ALPHA_CHAN);
        /* The blend unit writes alpha too: make it keep the destination's. */
        psBlend->eAlphaOperation = QLU_ALPHA_BLEND_OPERATION_ADD;
        // The alpha result becomes source * 0 + destination * 1, the old alpha. ZERO with the
        // complement set is the factor ONE.
        psBlend->sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
        psBlend->sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
        uMask |= PIXEL_BLEND_ALPHA_CHANNEL;
    } else {
        // Other gaps cannot be preserved, for example mask 1 on a target that stores all four
        // channels, where three stored channels are left over.
        return false;
    }

    // For half formats, a blend that reads the destination must have a nonzero destination factor
    // in each part it writes. A source factor of destination colour with a destination factor of
    // ZERO is such a refused case and is spelt out as arithmetic.
    if (ePOutFmt == UF_PCK_FORMAT_F16F16 && GetBlendDestReadMask(psBlend, uMask) != 0) {
        if ((uMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0 && IsZeroFactor(&psBlend->sDestColourFactor))
            return false;
        if ((uMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0 && IsZeroFactor(&psBlend->sDestAlphaFactor))
            return false;
    }
    *puMask = uMask;
    return true;
}

// True when each written part multiplies both sides by 0, so that an ADD yields 0. Parts outside
// the mask are ignored; an empty mask gives true.
bool AllWrittenFactorsZero(const PIXEL_BLEND *psBlend, uint32_t uMask)
{
    if ((uMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0 &&
        !(IsZeroFactor(&psBlend->sSrcColourFactor) && IsZeroFactor(&psBlend->sDestColourFactor)))
        return false;
    if ((uMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0 &&
        !(IsZeroFactor(&psBlend->sSrcAlphaFactor) && IsZeroFactor(&psBlend->sDestAlphaFactor)))
        return false;
    return true;
}

} // namespace

extern "C" {

// Packs a blend state into the immediate word that ConvertPixelBlend later reads from the fourth
// source of the instruction. QTSUniFlexDecodePixelBlend is the inverse and uses the same shifts
// and widths, so the two must change together. The caller owns psOut, which is overwritten
// completely and returned for convenience.
QLU_EXPORT UNIFLEX_REGISTER *QTSUniFlexEncodePixelBlendParams(UNIFLEX_REGISTER *psOut,
                                                              const UNIFLEX_PIXEL_BLEND *psBlend)
{
    /* Each field is cut to its width, so that one out-of-range field cannot change the bits of
     * its neighbours. */
    uint32_t uWord = 0;
    uWord |= (psBlend->eColourOperation & FieldMask(UF_PIXEL_BLEND_OP_BITS))
             << UF_PIXEL_BLEND_COLOUR_OP_SHIFT;
    uWord |= (psBlend->eAlphaOperation & FieldMask(UF_PIXEL_BLEND_OP_BITS))
             << UF_PIXEL_BLEND_ALPHA_OP_SHIFT;
    uWord |= EncodeFactor(&psBlend->sSrcColourFactor, UF_PIXEL_BLEND_SRC_COLOUR_FACTOR_SHIFT);
    uWord |= EncodeFactor(&psBlend->sSrcAlphaFactor, UF_PIXEL_BLEND_SRC_ALPHA_FACTOR_SHIFT);
    uWord |= EncodeFactor(&psBlend->sDestColourFactor, UF_PIXEL_BLEND_DEST_COLOUR_FACTOR_SHIFT);
    uWord |= EncodeFactor(&psBlend->sDestAlphaFactor, UF_PIXEL_BLEND_DEST_ALPHA_FACTOR_SHIFT);
    uWord |= (psBlend->uBlendMode & FieldMask(UF_PIXEL_BLEND_MODE_BITS))
             << UF_PIXEL_BLEND_MODE_SHIFT;
    UNIFLEX_REGISTER sReg = {};
    // The word travels as the raw number of an immediate register; the F32 format does not convert
    // it.
    sReg.uNum = uWord;
    sReg.eType = UFREG_TYPE_IMMEDIATE;
    sReg.eFormat = UF_REGFORMAT_F32;
    sReg.u.uSwiz = UFREG_SWIZ_NONE;
    *psOut = sReg;
    return psOut;
}

// Splits the word back into its fields. ConvertPixelBlend passes an uninitialised structure, so a
// field added to the blend state must be set here too. After a round trip through the encoder,
// values are cut to their field widths and complement flags are 0 or 1.
QLU_EXPORT void QTSUniFlexDecodePixelBlend(uint32_t uWord, UNIFLEX_PIXEL_BLEND *psOut)
{
    psOut->eColourOperation =
        (uWord >> UF_PIXEL_BLEND_COLOUR_OP_SHIFT) & FieldMask(UF_PIXEL_BLEND_OP_BITS);
    psOut->eAlphaOperation =
        (uWord >> UF_PIXEL_BLEND_ALPHA_OP_SHIFT) & FieldMask(UF_PIXEL_BLEND_OP_BITS);
    DecodeFactor(uWord, UF_PIXEL_BLEND_SRC_COLOUR_FACTOR_SHIFT, &psOut->sSrcColourFactor);
    DecodeFactor(uWord, UF_PIXEL_BLEND_SRC_ALPHA_FACTOR_SHIFT, &psOut->sSrcAlphaFactor);
    DecodeFactor(uWord, UF_PIXEL_BLEND_DEST_COLOUR_FACTOR_SHIFT, &psOut->sDestColourFactor);
    DecodeFactor(uWord, UF_PIXEL_BLEND_DEST_ALPHA_FACTOR_SHIFT, &psOut->sDestAlphaFactor);
    psOut->uBlendMode = (uWord >> UF_PIXEL_BLEND_MODE_SHIFT) & FieldMask(UF_PIXEL_BLEND_MODE_BITS);
}

} // extern "C"

// Channels of the old destination colour that the blend needs in order to compute the channels in
// uWriteMask. The result may go beyond the write mask: mask 7 with a destination alpha factor on
// colour gives 15. Parts that are not written add nothing, so a mask of 0 gives 0.
uint32_t GetBlendDestReadMask(const PIXEL_BLEND *psBlend, uint32_t uWriteMask)
{
    uint32_t uRead = 0;
    if ((uWriteMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0) {
        uint32_t eSrcType = psBlend->sSrcColourFactor.eType;
        uint32_t eDestType = psBlend->sDestColourFactor.eType;
        // Either the source is multiplied by the destination colour, or the destination's own term
        // survives. In both cases each colour channel needs only its own old value, so the write
        // mask bounds the read.
        if (eSrcType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR ||
            !IsZeroFactor(&psBlend->sDestColourFactor))
            uRead |= uWriteMask & PIXEL_BLEND_COLOUR_CHANNELS;
        /* The saturated source alpha is min(source alpha, 1 - destination alpha) whichever side
         * it multiplies. */
        if (eSrcType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA ||
            eSrcType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ||
            eDestType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA ||
            eDestType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT)
            uRead |= PIXEL_BLEND_ALPHA_CHANNEL;
    }
    if ((uWriteMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0) {
        uint32_t eSrcType = psBlend->sSrcAlphaFactor.eType;
        // On the alpha channel a destination colour factor also means destination alpha, because
        // FactorValue picks the value of the channel being computed.
        if (eSrcType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR ||
            eSrcType == QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA ||
            eSrcType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT ||
            !IsZeroFactor(&psBlend->sDestAlphaFactor))
            uRead |= PIXEL_BLEND_ALPHA_CHANNEL;
    }
    return uRead;
}

// Whether a written part has a constant colour or constant alpha factor. The constant is
// converted, unpacked or attached to the blend instruction only when this holds, so a false answer
// leaves placeholders in its place.
bool BlendUsesConstant(const PIXEL_BLEND *psBlend, uint32_t uWriteMask)
{
    if ((uWriteMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0 &&
        (UsesConstantFactor(&psBlend->sSrcColourFactor) ||
         UsesConstantFactor(&psBlend->sDestColourFactor)))
        return true;
    return (uWriteMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0 &&
           (UsesConstantFactor(&psBlend->sSrcAlphaFactor) ||
            UsesConstantFactor(&psBlend->sDestAlphaFactor));
}

// Turns a packed colour into four floats, one per channel. F32 colours already have one register
// per channel, so their ARGs are copied and no instruction is emitted. Other formats get four
// unpacks whatever the write mask is, so asPacked must have a register for each of the four
// channels.
void UnpackBlendColour(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                       INST *psBefore, ARG asOut[4], const ARG *asPacked, uint32_t eSrcFmt)
{
    QLU_ASSERT(psState, (uint32_t)eSrcFmt < UF_PCK_FORMAT_COUNT);
    if (eSrcFmt == UF_PCK_FORMAT_F32) {
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            asOut[uChan] = asPacked[uChan];
        return;
    }
    uint32_t uPerReg = GetPackFormatChansPerReg(psState, eSrcFmt);
    bool bScale = IsPackFormatInteger(psState, eSrcFmt);
    // With two channels per register, channel 3 comes from register 3 / 2 = 1, component 3 % 2 =
    // 1. With four per register it is register 0, component 3. Integer formats are scaled while
    // they are unpacked.
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        asOut[uChan] = MakeNewTempArg(psState);
        INST *psUnpack = EmitInst1Src(psState, psBlock, psModel, psBefore, IUNPCK, &asOut[uChan],
                                      &asPacked[uChan / uPerReg]);
        psUnpack->u.psUnpck->eSrcFormat = eSrcFmt;
        psUnpack->u.psUnpck->uComponent = uChan % uPerReg;
        psUnpack->u.psUnpck->bScale = bScale ? 1 : 0;
    }
}

// Computes 1 - x as an add of the negated x and 1.0. psOut receives a new temporary before psX is
// read, so the two must not point to the same ARG.
void EmitOneMinus(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
                  ARG *psOut, const ARG *psX, bool bLowp)
{
    *psOut = MakeNewTempArg(psState);
    ARG sOne = ImmediateArg(psState, FLOAT_ONE_BITS);
    INST *psAdd = EmitFloatOp(psState, psBlock, psModel, psBefore, IFADD, psOut, psX, &sOne, bLowp);
    GetSourceModifier(psState, psAdd, 0)->bNegate = 1;
}

// Packs up to four floats into two registers of two halves. Each pack instruction inserts one half
// and takes the other from its first source, so a full pair needs a chain of two. A pair with no
// written channel is skipped and its destination is not touched.
void PackF16Pairs(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, INST *psBefore,
                  const ARG asSrc[4], const ARG *asDest, uint32_t uWriteMask)
{
    for (uint32_t uPair = 0; uPair < 2; uPair++) {
        uint32_t uPairMask = (uWriteMask >> (2 * uPair)) & 3u;
        if (uPairMask == 0)
            continue;
        /* With one half written the other keeps the old register's. */
        ARG sSoFar =
            uPairMask == 3u ? MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0) : asDest[uPair];
        for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
            if ((uPairMask & (1u << uHalf)) == 0)
                continue;
            // Only the last pack of a pair writes the real destination; an earlier one goes to a
            // temporary that the next reads. For mask 11 (binary 1011), pair 0 takes two packs
            // through a temporary, and pair 1 takes one pack of the upper half, which reads the
            // old asDest[1] for its lower half.
            bool bLast = uHalf == 1 || (uPairMask & 2u) == 0;
            ARG sResult = bLast ? asDest[uPair] : MakeNewTempArg(psState);
            INST *psPack = EmitInst2Src(psState, psBlock, psModel, psBefore, IPCKF16F32, &sResult,
                                        &sSoFar, &asSrc[2 * uPair + uHalf]);
            psPack->u.psPckMask->uDestElem = uHalf;
            psPack->u.psPckMask->bFlag = 1;
            sSoFar = sResult;
        }
    }
}

void PackColourToF16Pairs(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asChans[4],
                          ARG asOut[2])
{
    // The outputs are new temporaries with no earlier value to keep, which is why all four
    // channels are packed: a partial mask would make PackF16Pairs read them before they are
    // written.
    asOut[0] = MakeNewTempArg(psState);
    asOut[1] = MakeNewTempArg(psState);
    PackF16Pairs(psState, psBlock, NULL, NULL, asChans, asOut, ALL_CHANNELS);
}

// Writes the float results to the destination registers in the target's format, limited to
// uWriteMask. Entries of asResult outside the mask may be unused placeholders. The blend mode
// matters only for halves, where it chooses between the pair packs and the general channel pack.
void PackBlendResult(COMPILER_STATE *psState, uint32_t uMode, CODEBLOCK *psBlock,
                     const INST *psModel, INST *psBefore, const ARG *asDest, uint32_t eFormat,
                     uint32_t uWriteMask, const ARG asResult[4])
{
    switch (eFormat) {
    case UF_PCK_FORMAT_F16F16:
        if (uMode == UNIFLEX_PIXEL_BLEND_MODE_HARDWARE)
            PackF16Pairs(psState, psBlock, psModel, psBefore, asResult, asDest, uWriteMask);
        else
            EmitPackChannels(psState, psBlock, psBefore, asDest, uWriteMask, asResult, asDest,
                             eFormat, false, BLEND_PACK_ROUND_F16, false);
        return;
    case UF_PCK_FORMAT_F32:
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((uWriteMask & (1u << uChan)) != 0)
                EmitInst1Src(psState, psBlock, psModel, psBefore, IMOV, &asDest[uChan],
                             &asResult[uChan]);
        return;
    default: {
        // U32 and S32 results are packed without scaling, unlike the other formats that reach this
        // case.
        bool bScale = eFormat != UF_PCK_FORMAT_U32 && eFormat != UF_PCK_FORMAT_S32;
        EmitPackChannels(psState, psBlock, psBefore, asDest, uWriteMask, asResult, asDest, eFormat,
                         bScale, BLEND_PACK_ROUND_NEAREST, eFormat == UF_PCK_FORMAT_U8888);
        return;
    }
    }
}

// Spells the blend out as unpack, multiply by the factors, combine, saturate and pack.
// ConvertPixelBlend calls it with F32 colours when the blend unit cannot be used, and
// ExpandPixelBlendInst with half pairs when an IPSB_BLEND has to be replaced. The old destination
// is unpacked in eFormat, the other two colours in eSrcFormat.
void EmitBlendArithmetic(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                         INST *psBefore, const ARG *asDest, uint32_t eFormat,
                         const PIXEL_BLEND *psBlend, uint32_t uSaturation, uint32_t uWriteMask,
                         const ARG *asSrcChans, const ARG *asConstChans, uint32_t eSrcFormat,
                         const ARG *asDestRegs)
{
    BLEND_ARITH sArith;
    sArith.psState = psState;
    sArith.psBlock = psBlock;
    sArith.psModel = psModel;
    sArith.psBefore = psBefore;
    // The low-precision flag stays off for targets with 16-bit integer or 32-bit float channels,
    // whose values can need more significant bits than a half float has.
    sArith.bLowp = eFormat != UF_PCK_FORMAT_U1616 && eFormat != UF_PCK_FORMAT_S1616 &&
                   eFormat != UF_PCK_FORMAT_F32;
    ARG sDummy = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
    // Unpacks the old destination only if a written channel depends on it. Otherwise the
    // placeholders stay unread: the same mask covers the destination factors, and a destination
    // term that is not read has the factor ZERO.
    if (GetBlendDestReadMask(psBlend, uWriteMask) != 0)
        UnpackBlendColour(psState, psBlock, psModel, psBefore, sArith.asDest, asDestRegs, eFormat);
    else
        for (ARG &sArg : sArith.asDest)
            sArg = sDummy;
    UnpackBlendColour(psState, psBlock, psModel, psBefore, sArith.asSrc, asSrcChans, eSrcFormat);
    if (BlendUsesConstant(psBlend, uWriteMask))
        UnpackBlendColour(psState, psBlock, psModel, psBefore, sArith.asConst, asConstChans,
                          eSrcFormat);
    else
        for (ARG &sArg : sArith.asConst)
            sArg = sDummy;

    ARG asResult[4];
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uWriteMask & (1u << uChan)) == 0) {
            asResult[uChan] = sDummy;
            continue;
        }
        bool bAlpha = uChan == ALPHA_CHAN;
        const BLEND_FACTOR *psSrcFactor =
            bAlpha ? &psBlend->sSrcAlphaFactor : &psBlend->sSrcColourFactor;
        const BLEND_FACTOR *psDestFactor =
            bAlpha ? &psBlend->sDestAlphaFactor : &psBlend->sDestColourFactor;
        uint32_t eOperation = bAlpha ? psBlend->eAlphaOperation : psBlend->eColourOperation;
        // Both terms carry their factors before they are combined, whatever the operation is. With
        // source 0.8, source alpha 0.25, destination 0.4 and the usual factors alpha and 1 -
        // alpha, the terms are 0.2 and 0.3 and an ADD gives 0.5.
        ARG sS = BlendTerm(&sArith, &sArith.asSrc[uChan], psSrcFactor, uChan);
        ARG sD = BlendTerm(&sArith, &sArith.asDest[uChan], psDestFactor, uChan);
        asResult[uChan] = MakeNewTempArg(psState);
        INST *psCombine;
        switch (eOperation) {
        case QLU_ALPHA_BLEND_OPERATION_ADD:
        case QLU_ALPHA_BLEND_OPERATION_SUB:
        case QLU_ALPHA_BLEND_OPERATION_RSUB:
            psCombine = EmitFloatOp(psState, psBlock, psModel, psBefore, IFADD, &asResult[uChan],
                                    &sS, &sD, sArith.bLowp);
            // Subtraction is an add with one source negated: SUB negates the destination term and
            // gives S - D, RSUB negates the source term and gives D - S.
            if (eOperation == QLU_ALPHA_BLEND_OPERATION_SUB)
                GetSourceModifier(psState, psCombine, 1)->bNegate = 1;
            if (eOperation == QLU_ALPHA_BLEND_OPERATION_RSUB)
                GetSourceModifier(psState, psCombine, 0)->bNegate = 1;
            break;
        case QLU_ALPHA_BLEND_OPERATION_MIN:
            psCombine = EmitFloatOp(psState, psBlock, psModel, psBefore, IFMIN, &asResult[uChan],
                                    &sS, &sD, sArith.bLowp);
            break;
        case QLU_ALPHA_BLEND_OPERATION_MAX:
            psCombine = EmitFloatOp(psState, psBlock, psModel, psBefore, IFMAX, &asResult[uChan],
                                    &sS, &sD, sArith.bLowp);
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
        }
        if (uSaturation != UFREG_DMOD_SAT_NONE) {
            // A made-up register carries nothing but the saturation modifier, so the general
            // destination modifier code can be applied to this channel. It has to happen on the
            // float result, before the pack.
            UNIFLEX_REGISTER sSaturation = MakeInputRegister(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32);
            sSaturation.byMod = (uint8_t)uSaturation;
            ApplyDestModifiers(psState, psBlock, &asResult[uChan], &sSaturation, psCombine, uChan);
        }
    }
    PackBlendResult(psState, psBlend->uBlendMode, psBlock, psModel, psBefore, asDest, eFormat,
                    uWriteMask, asResult);
}

// Lowers one PIXEL_BLEND. Its sources are the shader colour, the constant colour, the old
// destination, the packed blend word and the target format, the last two as immediates. Operands
// are converted first and only as far as the blend reads them; then the blend becomes a plain
// copy, an IPSB_BLEND or arithmetic.
void ConvertPixelBlend(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psParam = &psInputInst->asSrc[3];
    QLU_ASSERT(psState, psParam->eType == UFREG_TYPE_IMMEDIATE);
    PIXEL_BLEND sBlend;
    QTSUniFlexDecodePixelBlend(psParam->uNum, &sBlend);
    QLU_ASSERT(psState,
               !(sBlend.sSrcColourFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT &&
                 sBlend.sSrcColourFactor.bComplement));
    QLU_ASSERT(psState, !(sBlend.sSrcAlphaFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT &&
                          sBlend.sSrcAlphaFactor.bComplement));
    QLU_ASSERT(psState,
               !(sBlend.sDestColourFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT &&
                 sBlend.sDestColourFactor.bComplement));
    QLU_ASSERT(psState,
               !(sBlend.sDestAlphaFactor.eType == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT &&
                 sBlend.sDestAlphaFactor.bComplement));

    const UNIFLEX_REGISTER *psFmt = &psInputInst->asSrc[4];
    QLU_ASSERT(psState, psFmt->eType == UFREG_TYPE_IMMEDIATE);
    uint32_t ePOutFmt = psFmt->uNum;
    QLU_ASSERT(psState, (uint32_t)ePOutFmt < UF_PCK_FORMAT_COUNT);
    uint32_t uMask = psInputInst->sDest.u.byMask & ALL_CHANNELS;
    // With no channel written there is nothing to emit, and HighestChannel below could not take a
    // mask of 0.
    if (uMask == 0)
        return;
    uint32_t uPerReg = GetPackFormatChansPerReg(psState, ePOutFmt);
    ARG asDest[4];
    // Registers up to the highest written channel, rounded up. With two channels per register,
    // mask 7 gives (2 + 2) / 2 = 2; with four per register it gives (2 + 4) / 4 = 1.
    uint32_t uPOutSizeInRegs = (HighestChannel(uMask) + uPerReg) / uPerReg;
    QLU_ASSERT(psState, uPOutSizeInRegs <= ARRAY_SIZE(asDest));
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sUnused = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);

    ARG asSrc[4], asConst[4];
    // A colour that no written part reads is not converted, so it costs no instructions. Its ARGs
    // stay unused placeholders, and the ZERO factor that made it unneeded keeps BlendTerm from
    // using them.
    bool bNeedSource = ((uMask & PIXEL_BLEND_COLOUR_CHANNELS) != 0 &&
                        ReadsSource(&sBlend.sSrcColourFactor, &sBlend.sDestColourFactor)) ||
                       ((uMask & PIXEL_BLEND_ALPHA_CHANNEL) != 0 &&
                        ReadsSource(&sBlend.sSrcAlphaFactor, &sBlend.sDestAlphaFactor));
    bool bNeedConst = BlendUsesConstant(&sBlend, uMask);
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        asSrc[uChan] = sUnused;
        asConst[uChan] = sUnused;
        if (bNeedSource)
            ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &asSrc[uChan],
                                 false, NULL, false);
        if (bNeedConst)
            ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], uChan, &asConst[uChan],
                                 false, NULL, false);
    }

    /* The destination registers, read for what the blend reads and for the channels it keeps. */
    uint32_t uReadMask = GetBlendDestReadMask(&sBlend, uMask) | (~uMask & ALL_CHANNELS);
    // Same rounding as for the written registers. For mask 3 with two channels per register, the
    // kept channels 2 and 3 make uReadMask at least 12, which gives (3 + 2) / 2 = 2 registers. The
    // kept channels also cover the alpha that CanUseHardwareBlend may add to the mask.
    uint32_t uReadRegs = uReadMask == 0 ? 0 : (HighestChannel(uReadMask) + uPerReg) / uPerReg;
    ARG asDestRegs[4];
    for (uint32_t uReg = 0; uReg < 4; uReg++) {
        asDestRegs[uReg] = sUnused;
        if (uReg < uReadRegs)
            ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], uReg, &asDestRegs[uReg],
                                 false, NULL, false);
    }
    for (uint32_t uReg = 0; uReg < uPOutSizeInRegs; uReg++)
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uReg, &asDest[uReg]);

    uint32_t uSat = psInputInst->sDest.byMod & UFREG_DMOD_SAT_MASK;
    // The check works on copies because it may rewrite the alpha part and still refuse the blend
    // afterwards. The arithmetic path below must see the original blend and mask.
    uint32_t uHwMask = uMask;
    PIXEL_BLEND sHwBlend = sBlend;
    if (CanUseHardwareBlend(psState, psInputInst, ePOutFmt, &sHwBlend, &uHwMask)) {
        // The shortcuts hold only for ADD, where a term with factor ZERO drops out of the sum.
        // With another operation the result need not equal one of the operands.
        if (sHwBlend.eColourOperation == QLU_ALPHA_BLEND_OPERATION_ADD &&
            sHwBlend.eAlphaOperation == QLU_ALPHA_BLEND_OPERATION_ADD) {
            if (BlendResultIsDest(&sHwBlend, uHwMask))
                return;
            if (BlendResultIsSource(&sHwBlend, uHwMask) ||
                AllWrittenFactorsZero(&sHwBlend, uHwMask)) {
                // If the result is not the source, all written factors are ZERO and the result is
                // 0. The source may not have been converted in that case, so asSrc cannot be used
                // and zeros are packed instead.
                ARG asZero[4];
                bool bZero = !BlendResultIsSource(&sHwBlend, uHwMask);
                for (ARG &sArg : asZero)
                    sArg = ImmediateArg(psState, 0);
                PackBlendResult(psState, sHwBlend.uBlendMode, psBlock, NULL, NULL, asDest, ePOutFmt,
                                uMask, bZero ? asZero : asSrc);
                return;
            }
        }
        // Counts the adjusted mask, so an alpha that is only kept is included: mask 7 widened to
        // 15 gives 4 channels. The destination register count taken from uMask still fits, since
        // alpha shares its register with channel 2 in both formats.
        uint32_t uChanCount = CountChannels32(uHwMask);
        INST *psBlend = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psBlend, IPSB_BLEND, uPOutSizeInRegs);
        PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
        psParams->uMode = PSB_BLEND_MODE_SIMPLE;
        psParams->ePOutFmt =
            ePOutFmt == UF_PCK_FORMAT_F16F16 ? PSB_BLEND_FORMAT_F16F16 : PSB_BLEND_FORMAT_U8888;
        psParams->sBlend = sHwBlend;
        // With fewer than four channels alpha is not written, so its factors are cleared and
        // leftover values from the blend word do not reach the instruction.
        if (uChanCount < 4) {
            psParams->sBlend.sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
            psParams->sBlend.sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
        }
        psParams->uChanCount = uChanCount;
        psParams->bFlag = uSat == UFREG_DMOD_SAT_ZEROONE ? 1 : 0;
        // The count varies with the destination registers that are read, and it is set before the
        // sources are filled in. Without such reads the instruction has just the four colour
        // arguments.
        SetArgumentCount(psState, psBlend, PSB_BLEND_DEST_COLOUR + uReadRegs);
        for (uint32_t uReg = 0; uReg < uPOutSizeInRegs; uReg++)
            SetDestFromArg(psState, psBlend, uReg, &asDest[uReg]);
        ARG asPairs[2];
        for (uint32_t uSide = 0; uSide < 2; uSide++) {
            bool bNeeded = uSide == 0 ? bNeedSource : bNeedConst;
            uint32_t uFirst = uSide == 0 ? PSB_BLEND_SRC_COLOUR : PSB_BLEND_CONST_COLOUR;
            if (bNeeded) {
                // The packs are appended to the block here, before the blend instruction itself is
                // appended, so its colour sources are defined ahead of it.
                PackColourToF16Pairs(psState, psBlock, uSide == 0 ? asSrc : asConst, asPairs);
                SetSrcFromArg(psState, psBlend, uFirst, &asPairs[0]);
                SetSrcFromArg(psState, psBlend, uFirst + 1, &asPairs[1]);
            } else {
                // The two places are kept and marked unused, because the arguments after them are
                // found by fixed position.
                SetSrcUnused(psState, psBlend, uFirst);
                SetSrcUnused(psState, psBlend, uFirst + 1);
            }
        }
        for (uint32_t uReg = 0; uReg < uReadRegs; uReg++)
            SetSrcFromArg(psState, psBlend, PSB_BLEND_DEST_COLOUR + uReg, &asDestRegs[uReg]);
        AppendInst(psState, psBlock, psBlend);
        return;
    }
    EmitBlendArithmetic(psState, psBlock, NULL, NULL, asDest, ePOutFmt, &sBlend, uSat, uMask, asSrc,
                        asConst, UF_PCK_FORMAT_F32, asDestRegs);
}

// Replaces an IPSB_BLEND with the equivalent arithmetic right after it in the same block. The
// blend parameters, mask and saturation are rebuilt from what ConvertPixelBlend stored in the
// instruction, so a change to either function has to be matched in the other.
void ExpandPixelBlendInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND);
    ARG asDest[2];
    QLU_ASSERT(psState, psInst->uDestCount <= ARRAY_SIZE(asDest));
    /* The arithmetic takes over the destinations. */
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        asDest[uDest] = psInst->asDest[uDest];
        SetDestUnused(psState, psInst, uDest);
    }
    const PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
    uint32_t eFormat;
    if (psParams->ePOutFmt == PSB_BLEND_FORMAT_F16F16)
        eFormat = UF_PCK_FORMAT_F16F16;
    else if (psParams->ePOutFmt == PSB_BLEND_FORMAT_U8888)
        eFormat = UF_PCK_FORMAT_U8888;
    else
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a blend of format F16F16 or U8888");
    // Rebuilds the write mask from the count, for example 3 gives 7. This is exact because the
    // hardware path accepts only masks without gaps from channel 0.
    uint32_t uMask = (1u << psParams->uChanCount) - 1u;
    uint32_t uSaturation = psParams->bFlag != 0 ? UFREG_DMOD_SAT_ZEROONE : UFREG_DMOD_SAT_NONE;
    ARG asSrc[2] = {psInst->asArg[PSB_BLEND_SRC_COLOUR], psInst->asArg[PSB_BLEND_SRC_COLOUR + 1]};
    ARG asConst[2] = {psInst->asArg[PSB_BLEND_CONST_COLOUR],
                      psInst->asArg[PSB_BLEND_CONST_COLOUR + 1]};
    // Copies the destination arguments, of which there may be none, and pads them to four with
    // unused ones, so that the unpack can index them without knowing how many the instruction had.
    std::vector<ARG> asDestRegs(psInst->asArg + PSB_BLEND_DEST_COLOUR,
                                psInst->asArg + GetArgumentCount(psInst));
    asDestRegs.resize(4, MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0));
    PIXEL_BLEND sBlend = psParams->sBlend;
    // The new instructions go in front of the successor of psInst, with psInst as their model. The
    // colours are half pairs here, not the F32 channels of the frontend path.
    EmitBlendArithmetic(psState, psInst->psBlock, psInst, GetNextInst(psInst), asDest, eFormat,
                        &sBlend, uSaturation, uMask, asSrc, asConst, UF_PCK_FORMAT_F16F16,
                        asDestRegs.data());
    // Removal comes last: psParams points into the instruction, and the emission above uses it as
    // model and as the place to insert.
    RemoveAndFreeInst(psState, psInst);
}
