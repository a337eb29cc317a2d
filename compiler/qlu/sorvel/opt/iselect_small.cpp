/*
 * The small combining patterns: a producer fused with its single user where
 * the pair maps onto one hardware instruction (a fraction, a conditional move,
 * a saturation, a bit mask, a multiply-add of a narrow type), or where the user
 * already does what the producer did (a clamp or mask the unpack or pack
 * makes anyway). Each checks every condition before its first change.
 *
 * Where the modifiers or flags of a pair would make the fused form compute
 * something else, the pattern keeps the pair: a floor-subtract only through
 * plain sources (a floor is taken before the other modifiers), a minimum
 * before a maximum only when NaNs need not be kept, no saturating arithmetic, a
 * rounding only into a pack that rounds the same way.
 */
#include <cstring>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/floathw.h"
#include "opt/iselect.h"
#include "opt/pass_services.h"
#include "usedef.h"

// Each matcher gets a producer, psInst, and its user, psNextInst, tests the pair, and on success
// rewrites psInst in place into the fused instruction before handing both to CombineInstructions.
// Some change the producer's opcode and adjust its sources; others save the producer's operand,
// copy the user over the producer and put the operand where the result was read. A matcher returns
// true when the pair was changed and false when both instructions stand as they were. Several
// assert the producer's opcode, so the caller has to choose the matcher by it. No state is carried
// from one call to the next.
static bool IsUnpredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

/* A modifier record that changes nothing but may select a component. */
static bool IsPlainExceptComponent(const SOURCE_MODIFIER *psMod)
{
    // The component is left out of the test, so a caller that cares which part of the register is
    // read has to compare uComponent itself, as CombineFloorSubtract does.
    return !psMod->bNegate && !psMod->bAbsolute && !psMod->bFlr && !psMod->bClamp;
}

static bool HasSecondIntResult(COMPILER_STATE *psState, const INST *psInst)
{
    // The type test comes first, so Int32ModWritesSecondDest is asked only about instructions of
    // the INT32MOD type. The multiply and add patterns use this to turn away a pair with a second
    // result, since their rewrites are worked out for the low 32 bits alone.
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_INT32MOD &&
           Int32ModWritesSecondDest(psState, psInst);
}

bool CombineFloorSubtract(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMOV);
    if (psNextInst->eOpcode != IFADD || !GetSourceFloor(psState, psInst, 0) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0 || !GetSourceNegate(psState, psNextInst, (uint32_t)iUse) ||
        HasAbsoluteOrFloorModifier(psState, psNextInst, (uint32_t)iUse))
        return false;
    // The add has two sources, so 1 - iUse names the one that does not read the floored value;
    // that one has to be x itself.
    uint32_t uOther = 1 - (uint32_t)iUse;
    const SOURCE_MODIFIER *psFMovMod = GetSourceModifier(psState, psInst, 0);
    const SOURCE_MODIFIER *psAddMod = GetSourceModifier(psState, psNextInst, uOther);
    QLU_ASSERT(psState, psFMovMod != NULL);
    QLU_ASSERT(psState, psAddMod != NULL);
    // A copy with the floor bit cleared shows which modifiers sit on x beneath the floor. The
    // instruction's own record stays untouched until the match is certain.
    SOURCE_MODIFIER sUnfloored = *psFMovMod;
    sUnfloored.bFlr = 0;
    /* x - floor(x) with x plain: -|x| - floor(-|x|) is no -|x| - (-floor(|x|)). */
    if (!EqualArgs(&psNextInst->asArg[uOther], &psInst->asArg[0]) ||
        !IsPlainExceptComponent(&sUnfloored) || !IsPlainExceptComponent(psAddMod) ||
        psAddMod->uComponent != sUnfloored.uComponent)
        return false;
    ModifyOpcodeKeepFlag(psState, psInst, IFFRC);
    // The floor has to go from the source: the fraction of an already floored finite value would
    // be 0 for every input.
    SetSourceFloor(psState, psInst, 0, false);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* The conditional move of a comparison's family. */
static uint32_t SelectOfComparison(uint32_t eOpcode)
{
    // Returns IOPCODE_MAX for an opcode that has no matching select, which CombineCompareSelect
    // reads as no match. The width and signedness of the comparison carry over to the select,
    // because the select now does the comparing.
    switch (eOpcode) {
    case IFCOMP:
        return IMOVC;
    case IUCOMP8:
        return IMOVC_U8;
    case IICOMP8:
        return IMOVC_I8;
    case IUCOMP16:
        return IMOVC_U16;
    case IICOMP16:
        return IMOVC_I16;
    case IUCOMP32:
        return IMOVC_U32;
    case IICOMP32:
        return IMOVC_I32;
    default:
        return IOPCODE_MAX;
    }
}

// Turns p = (a op b); r = p ? X : Y into one select that does the test itself. The predicate must
// be read just once, as source 0 of the select, because the fused instruction no longer produces
// it.
bool CombineCompareSelect(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t eSelect = SelectOfComparison(psInst->eOpcode);
    if (eSelect == IOPCODE_MAX || psNextInst->eOpcode != IMOVC_PRED ||
        !PredicateContains(psState, psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]))
        return false;
    ModifyOpcodeKeepFlag(psState, psInst, eSelect);
    // The comparison's operands stay in sources 0 and 1. The arms move up by one, from 1 and 2 to
    // 2 and 3, since the predicate's single source has given way to two compared values.
    MoveSrc(psState, psInst, 2, psNextInst, 1);
    MoveSrc(psState, psInst, 3, psNextInst, 2);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Pushes a negation that follows a multiply-add into its operands. With a = 2, b = 3, c = 4 the
// pair gives -(6 + 4) = -10, and the rewritten form gives (-2) * 3 + (-4) = -10. The move may
// carry the negate alone: an absolute value, floor or clamp of the sum cannot be spread over the
// operands.
bool CombineNegatedMad(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMAD);
    if (psNextInst->eOpcode != IFMOV || !PredicateContains(psState, psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]))
        return false;
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psNextInst, 0);
    QLU_ASSERT(psState, psMod != NULL);
    if (!psMod->bNegate || psMod->bAbsolute || psMod->bFlr || psMod->bClamp ||
        psMod->uComponent != 0)
        return false;
    /* -(a * b + c) = (-a) * b + (-c), to the bit */
    InvertSourceNegate(psState, psInst, 0);
    // Sources 0 and 2 are inverted, not source 1 as well: negating both factors would cancel out
    // in the product. Inverting also copes with an operand that is already negated, which becomes
    // plain.
    InvertSourceNegate(psState, psInst, 2);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Uses 1 / (1 / sqrt(x)) = sqrt(x) and 1 / sqrt(x) = rsqrt(x). For x = 16 the first pair computes
// 0.25 and then 4, which is sqrt(16). One rounding replaces two, so the last bits may differ, and
// strict math or a precise mark on either instruction keeps the pair.
bool CombineReciprocalOfRoot(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFRSQ || psInst->eOpcode == IFSQRT);
    if ((psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0 || InstIsPrecise(psInst) ||
        InstIsPrecise(psNextInst) || psNextInst->eOpcode != IFRCP ||
        !EqualPredicates(psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        HasAnySourceModifier(psState, psNextInst, 0))
        return false;
    /* Only a reciprocal that reads and writes full-precision floats. */
    const AF32_PARAMS *psRcp = psNextInst->u.psAF32;
    if (psRcp->auFormat[0] != FLOAT_FMT_F32 || psRcp->auFormat[1] != FLOAT_FMT_F32)
        return false;
    if (psInst->eOpcode == IFRSQ) {
        // Under UF_GLSL just this direction is held back; a square root followed by a reciprocal
        // may still become IFRSQ.
        if ((psState->uCompilerFlags & UF_GLSL) != 0)
            return false;
        ModifyOpcodeKeepFlag(psState, psInst, IFSQRT);
    } else {
        ModifyOpcode(psState, psInst, IFRSQ);
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* The range a pack to a format below 4 gives: [lo, hi]. */
static void GetPackRange(COMPILER_STATE *psState, INST *psPack, float *pfLo, float *pfHi)
{
    // With scaling, the pack maps the unit range onto the integer range, so the bounds are 0 or -1
    // up to 1. Without it the bounds are those of the integer type itself.
    bool bScale = GetPCKToScale(psState, psPack);
    switch (GetPCKToDestFormat(psState, psPack)) {
    case UF_PCK_FORMAT_U8888:
        *pfLo = 0.0f;
        *pfHi = bScale ? 1.0f : 255.0f;
        return;
    case UF_PCK_FORMAT_S8888:
        *pfLo = bScale ? -1.0f : -128.0f;
        *pfHi = bScale ? 1.0f : 127.0f;
        return;
    case UF_PCK_FORMAT_U1616:
        *pfLo = 0.0f;
        *pfHi = bScale ? 1.0f : 65535.0f;
        return;
    // CombineClampIntoPack has turned away formats from UF_PCK_FORMAT_U32 upwards before it calls
    // this, so what arrives here is treated as signed 16-bit. A new caller has to make the same
    // check first.
    default:
        *pfLo = bScale ? -1.0f : -32768.0f;
        *pfHi = bScale ? 1.0f : 32767.0f;
        return;
    }
}

// Drops a minimum or maximum against a constant when the pack's own clamp is at least as tight.
// Before an unscaled unsigned 8-bit pack, min(x, 300) changes nothing because the pack stops at
// 255, while min(x, 200) has to stay.
bool CombineClampIntoPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    bool bMin = psInst->eOpcode == IFMIN;
    QLU_ASSERT(psState, bMin || psInst->eOpcode == IFMAX);
    if (!IsUnpredicated(psInst) || psNextInst->eOpcode != IPCK ||
        GetPCKToDestFormat(psState, psNextInst) >= UF_PCK_FORMAT_U32 ||
        !EqualPredicates(psInst, psNextInst))
        return false;
    uint32_t uImm = QLU_UNDEF;
    float fC = 0.0f;
    // Stops at the first source with a constant value, so if both are constant, source 0 counts as
    // the bound and source 1 as the clamped value.
    for (uint32_t uSrc = 0; uSrc < 2 && uImm == QLU_UNDEF; uSrc++)
        if (GetImmediateFloatSrcValue(psState, psInst, uSrc, &fC))
            uImm = uSrc;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    /* The pack reads its sources plainly: the other source goes in without a modifier. */
    if (uImm == QLU_UNDEF || iUse < 0 || HasAnySourceModifier(psState, psInst, 1 - uImm))
        return false;
    float fLo, fHi;
    GetPackRange(psState, psNextInst, &fLo, &fHi);
    if (!InstRequiresPreciseMath(psState, psInst)) {
        // The comparisons are written negated so that a NaN constant, which fails both >= and <=,
        // leads to a refusal instead of a match.
        if (bMin ? !(fC >= fHi) : !(fC <= fLo))
            return false;
    } else {
        // Under precise math the clamp also settles what a NaN turns into, so a wide enough bound
        // is not sufficient. The value must itself come from an IFMIN or IFMAX that passes the
        // tests below.
        uint32_t uDefDestIdx;
        INST *psDef = GetArgDefInst(psState, &psInst->asArg[1 - uImm], &uDefDestIdx);
        if (psDef == NULL || (psDef->eOpcode != IFMIN && psDef->eOpcode != IFMAX))
            return false;
        QLU_ASSERT(psState, uDefDestIdx == 0);
        bool bSpecialValues = (psState->uCompilerFlags & UF_FPMATH_SPECIAL_VALUES) != 0 ||
                              (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0;
        if ((psDef->apsOldDest != NULL && psDef->apsOldDest[0] != NULL) ||
            (!bSpecialValues && !InstIsPrecise(psDef)) || fC != fC)
            return false;
        // A maximum is dropped here only before an unsigned format, whose lower bound is 0. For a
        // signed pack the lower bound is negative and the maximum stays, even if its constant lies
        // below that bound.
        if (bMin ? !(fC >= fHi) : !(fLo >= 0.0f && fC <= fLo))
            return false;
    }
    // Saved by value because CopyInst overwrites psInst, sources included, with the pack. The
    // pack's source that read the clamp then gets the unclamped value.
    ARG sOther = psInst->asArg[1 - uImm];
    CopyInst(psState, psInst, psNextInst);
    SetSrcFromArg(psState, psInst, (uint32_t)iUse, &sOther);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Turns a minimum and a maximum that together clamp to [0, 1] into IFSAT01, in either order. For
// max(min(x, 1), 0), x = 1.5 gives 1 and x = -0.3 gives 0, as the saturation does. The opcodes
// must differ, as two minimums or two maximums bound one side only.
bool CombineClampPairToSaturate(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t uFirst, uSecond;
    if (psInst->eOpcode == psNextInst->eOpcode || !GetClampSrc(psState, psInst, &uFirst) ||
        !GetClampSrc(psState, psNextInst, &uSecond) || !EqualPredicates(psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, uSecond, &psInst->asDest[0]))
        return false;
    /* min(x, 1) first turns a NaN into 1, where the saturation gives 0. */
    if (psInst->eOpcode == IFMIN &&
        (InstRequiresPreciseMath(psState, psInst) || InstRequiresPreciseMath(psState, psNextInst)))
        return false;
    // The saturation stands for both instructions, so it may run at low precision only if both of
    // them could. The two flags are read before the opcode changes and the combined value is
    // written back afterwards.
    bool bLowp = GetBit(psInst->auFlag, INST_LOWP) && GetBit(psNextInst->auFlag, INST_LOWP);
    // IFSAT01 reads its value from source 0. If the constant stood there, the clamped value is
    // copied over it together with its modifiers.
    if (uFirst != 0)
        CopySrcAndModifier(psState, psInst, 0, psInst, uFirst);
    ModifyOpcode(psState, psInst, IFSAT01);
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

static bool IsNarrowOrWordMultiply(uint32_t eOpcode)
{
    return eOpcode == IUMUL8 || eOpcode == IIMUL8 || eOpcode == IUMUL16 || eOpcode == IIMUL16 ||
           eOpcode == IUMUL32 || eOpcode == IIMUL32;
}

// Moves a constant left shift into the constant factor of the multiply that follows: (x << 3) * 5
// becomes x * 40. A second result or a saturation rules it out, since both depend on bits that the
// 32-bit shift drops before the multiply sees them.
bool CombineShiftIntoMultiplier(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHL);
    uint32_t uShift;
    if (!IsImmediateSrc(psState, &psInst->asArg[1], &uShift) ||
        !IsNarrowOrWordMultiply(psNextInst->eOpcode) || HasSecondIntResult(psState, psNextInst) ||
        GetIntInstSaturate(psState, psNextInst) || !PredicateContains(psState, psInst, psNextInst))
        return false;
    uint64_t u64Mul;
    int32_t iImm = FindIntegerImmediateSrc0Or1(psState, psNextInst, &u64Mul);
    if (iImm < 0)
        return false;
    uint32_t uOther = 1 - (uint32_t)iImm;
    uint32_t uMul;
    /* (x << s) * m = x * (m << s) in every width the multiply keeps. */
    if (!IsSingleUseInSrc(psState, psNextInst, uOther, &psInst->asDest[0]) ||
        HasAnySourceModifier(psState, psNextInst, uOther) ||
        HasAnySourceModifier(psState, psNextInst, (uint32_t)iImm) ||
        !IsImmediateSrc(psState, &psNextInst->asArg[iImm], &uMul))
        return false;
    // The unshifted value is kept aside because psInst becomes a copy of the multiply. It then
    // goes into source 0 and the new factor into source 1, whichever side the constant was on.
    ARG sX = psInst->asArg[0];
    CopyInst(psState, psInst, psNextInst);
    SetSrcFromArg(psState, psInst, 0, &sX);
    // The count is taken modulo 32, which also keeps the host's own shift defined. Bits of the
    // factor pushed past bit 31 are lost, and they could affect only product bits above the low
    // 32.
    SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uMul << (uShift & 31));
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Recognises (1 << n) - 1, a mask of the n lowest bits: for n = 5 it is 32 - 1 = 31. The -1 may be
// in either source of the add, and both the signed and the unsigned add will do, since their low
// 32 bits agree.
bool CombineOneShiftedMinusOne(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHL);
    if (!IsImmediateSrcOfValue(psState, &psInst->asArg[0], 1) ||
        (psNextInst->eOpcode != IUADD32 && psNextInst->eOpcode != IIADD32) ||
        HasSecondIntResult(psState, psNextInst) || GetIntInstSaturate(psState, psNextInst) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    uint64_t u64MinusOne;
    // The constant is read as a signed 32-bit value widened to 64 bits, so 0xFFFFFFFF arrives as
    // -1 and passes the comparison, for the unsigned add too.
    if (iUse < 0 || HasAnySourceModifier(psState, psNextInst, (uint32_t)iUse) ||
        !GetImmediateIntSrcValue(psState, psNextInst, 1 - (uint32_t)iUse, true, 32, &u64MinusOne) ||
        (int64_t)u64MinusOne != -1)
        return false;
    ReplaceShiftByBitMask(psState, psInst, psNextInst);
    return true;
}

// Does the rewrite without testing whether it is valid. Beyond the opcode it checks nothing, so
// the caller must already know that the shifted value is 1 and that psNextInst subtracts 1 from
// the result.
void ReplaceShiftByBitMask(COMPILER_STATE *psState, INST *psShift, INST *psNextInst)
{
    QLU_ASSERT(psState, psShift->eOpcode == ISHL);
    /* The bit-mask opcode takes the mask's length, then its start. */
    ARG sCount = psShift->asArg[1];
    ModifyOpcode(psState, psShift, IOPCODE_140);
    // The old shift count becomes the mask's length, taking the place of the constant 1, and the
    // start is fixed at bit 0.
    SetSrcFromArg(psState, psShift, 0, &sCount);
    SetSrc(psState, psShift, 1, QLU_REGTYPE_IMMEDIATE, 0);
    CombineInstructions(psState, psShift, psNextInst);
}

// Moves a left shift into the start of a bit mask. A mask of length 4 at bit 3 is 0x78; shifted
// left by 2 it is 0x1E0, the same length at bit 5. The length in source 0 is not touched.
bool CombineShiftedMask(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IOPCODE_140);
    uint32_t uOffset, uShift;
    if (!IsImmediateSrc(psState, &psInst->asArg[1], &uOffset) || psNextInst->eOpcode != ISHL ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    uOffset &= 31;
    ARG sNewOffset;
    if (IsImmediateSrc(psState, &psNextInst->asArg[1], &uShift)) {
        /* The mask takes its offset modulo 32, where the shift would drop the bits. */
        uShift &= 31;
        // A start of 20 and a shift of 15 would add up to 35, which the mask would take as 3 and
        // so set low bits, where the shift leaves none. Such pairs are kept.
        if (uOffset + uShift >= 32)
            return false;
        sNewOffset.uType = QLU_REGTYPE_IMMEDIATE;
        sNewOffset.uNumber = uOffset + uShift;
        sNewOffset.uArrayOffset = 0;
    } else {
        // With a shift known only at run time the sum cannot be formed here, so the mask must
        // start at bit 0. The shift count then serves directly as the new start.
        if (uOffset != 0)
            return false;
        sNewOffset = psNextInst->asArg[1];
    }
    SetSrcFromArg(psState, psInst, 1, &sNewOffset);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Folds a right shift into the constant factor before it. With a factor of 0x30000 and a shift of
// 16, (x * 0x30000) >> 16 agrees with x * 3 in the low 16 bits. The bits above can differ, because
// the shift fills them with zeros or copies of the sign, so the uses of the result are examined
// too.
bool CombineMultiplyShiftRight(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IUMUL32 || psInst->eOpcode == IIMUL32);
    uint64_t u64Mul;
    uint32_t uShift;
    int32_t iImm = FindIntegerImmediateSrc0Or1(psState, psInst, &u64Mul);
    if (HasSecondIntResult(psState, psInst) || GetIntInstSaturate(psState, psInst) || iImm < 0 ||
        (psNextInst->eOpcode != ISHR && psNextInst->eOpcode != IASR) ||
        !IsImmediateSrc(psState, &psNextInst->asArg[1], &uShift) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !PredicateContains(psState, psInst, psNextInst) ||
        psNextInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return false;
    uShift &= 31;
    // The factor must be a multiple of 1 << uShift. Otherwise the shift would discard product bits
    // whose carries a smaller factor cannot reproduce.
    uint32_t uMul = (uint32_t)u64Mul;
    if ((uMul & ((1u << uShift) - 1)) != 0 ||
        !UsesNeedOnlyLowBits(psState, &psNextInst->asDest[0], uShift))
        return false;
    uint32_t uOther = 1 - (uint32_t)iImm;
    // A factor equal to 1 << uShift would leave a multiply by 1, so that case becomes a move. Any
    // other multiple keeps the multiply with the reduced factor.
    if (uMul != (1u << uShift)) {
        SetSrc(psState, psInst, (uint32_t)iImm, QLU_REGTYPE_IMMEDIATE, uMul >> uShift);
        // The immediate just written is the final factor, so a negate or absolute value left on
        // that source would change it.
        ClearSourceModifier(psState, psInst, (uint32_t)iImm);
    } else {
        // A move reads source 0, so the remaining factor is brought there with its modifiers.
        // These also decide the opcode: IMOV serves when there are none, otherwise an integer move
        // is needed to apply them.
        if (uOther != 0)
            CopySrcAndModifier(psState, psInst, 0, psInst, uOther);
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, 0);
        QLU_ASSERT(psState, psMod != NULL);
        if (!IsSourceModifierUsed(psMod))
            SetOpcode(psState, psInst, IMOV);
        else
            ModifyOpcode(psState, psInst,
                         psInst->eOpcode == IIMUL32 && psMod->bAbsolute ? IIMOV32 : IUMOV32);
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* The test of a compare or select (sources 0 and 1) with uValue in the sources that read psArg;
 * false in *pbKnown when another source is no constant. */
static bool EvaluateWithValue(COMPILER_STATE *psState, INST *psUser, const ARG *psArg,
                              uint32_t uValue, bool *pbKnown)
{
    uint32_t auValue[2];
    float afValue[2];
    bool bFloat = g_psInstDesc[psUser->eOpcode].eType == QLU_INST_TYPE_FLTCOMPARE;
    *pbKnown = false;
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        const ARG *psSrc = &psUser->asArg[uSrc];
        // Both sources may read psArg, and then each gets the value, so a comparison of the result
        // with itself can be settled as well.
        if (EqualArgs(psSrc, psArg)) {
            if (bFloat) {
                // A float source can carry a negate or absolute value, which is applied to the
                // value put in its place. Testing the bare constant could give the opposite
                // answer.
                afValue[uSrc] =
                    ApplySourceModifierToConstant(psState, psUser, uSrc, BitsToFloat(uValue));
            } else {
                QLU_ASSERT(psState, !HasAnySourceModifier(psState, psUser, uSrc));
                auValue[uSrc] = uValue;
            }
        } else if (bFloat ? !GetImmediateFloatSrcValue(psState, psUser, uSrc, &afValue[uSrc])
                          : !IsImmediateSrc(psState, psSrc, &auValue[uSrc]) ||
                                HasAnySourceModifier(psState, psUser, uSrc)) {
            return false;
        }
    }
    *pbKnown = true;
    uint32_t eTest = GetInstTestType(psState, psUser);
    if (bFloat)
        return EvaluateFloatTest(psState, eTest, afValue[0], afValue[1]);
    // Signedness decides the ordered tests: 0xFFFFFFFF is below 1 as a signed number, -1, but far
    // above it as an unsigned one.
    bool bSigned = psUser->eOpcode == IICOMP32 || psUser->eOpcode == IICOMPMASK32 ||
                   psUser->eOpcode == IMOVC_I32;
    return EvaluateIntegerTest(psState, eTest, 32, bSigned, auValue[0], auValue[1]);
}

// Handles t = p ? A : B with constants A and B, followed by a test of t. The test is worked out
// now for A and for B. If the answers agree, the predicate no longer matters; if they differ, the
// outcome follows p or its inverse.
bool CombineKnownTestSelect(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC_PRED);
    uint32_t uA, uB;
    if (!IsImmediateSrc(psState, &psInst->asArg[1], &uA) ||
        !IsImmediateSrc(psState, &psInst->asArg[2], &uB))
        return false;
    const ARG *psResult = &psInst->asDest[0];
    uint32_t eUser = psNextInst->eOpcode;
    bool bKnownA, bKnownB;

    /* (a) a select testing the choice against a constant */
    if ((eUser == IMOVC || eUser == IMOVC_I32 || eUser == IMOVC_U32) && IsUnpredicated(psInst) &&
        IsUnpredicated(psNextInst) && IsSingleUseInSrc(psState, psNextInst, 0, psResult) &&
        IsImmediateSrc(psState, &psNextInst->asArg[1], NULL) &&
        (eUser == IMOVC || !HasAnySourceModifier(psState, psNextInst, 0))) {
        /* The select's arms move to a select without modifiers. */
        if (HasAnySourceModifier(psState, psNextInst, 2) ||
            HasAnySourceModifier(psState, psNextInst, 3))
            return false;
        bool bA = EvaluateWithValue(psState, psNextInst, psResult, uA, &bKnownA);
        bool bB = EvaluateWithValue(psState, psNextInst, psResult, uB, &bKnownB);
        if (!bKnownA || !bKnownB)
            return false;
        // Take r = (t != 0) ? X : Y with A = 1 and B = 0. The answers are true and false, so r = p
        // ? X : Y. With t == 0 they swap and so do the arms. With a signed t >= 0 both are true
        // and X is simply moved.
        if (bA == bB) {
            ARG sChosen = psNextInst->asArg[bA ? 2 : 3];
            SetOpcode(psState, psInst, IMOV);
            SetSrcFromArg(psState, psInst, 0, &sChosen);
        } else {
            MoveSrc(psState, psInst, bA ? 1 : 2, psNextInst, 2);
            MoveSrc(psState, psInst, bA ? 2 : 1, psNextInst, 3);
        }
        CombineInstructions(psState, psInst, psNextInst);
        return true;
    }

    /* (b) a comparison of the choice with constants */
    bool bPredicateForm = eUser == IFCOMP || eUser == IUCOMP32 || eUser == IICOMP32;
    // The predicate forms write a predicate and the value forms write a word, so the replacement
    // has to yield the same kind of result.
    bool bValueForm = eUser == IUCOMPMASK32 || eUser == IICOMPMASK32 || eUser == IFCOMPBOOL;
    if ((!bPredicateForm && !bValueForm) || !PredicateContains(psState, psInst, psNextInst) ||
        GetOnlyUserSrcMask(psState, psNextInst, psResult) == 0 ||
        GetOnlyUserSrcMask(psState, psNextInst, psResult) == 0xFFFFFFFFu)
        return false;
    bool bA = EvaluateWithValue(psState, psNextInst, psResult, uA, &bKnownA);
    bool bB = EvaluateWithValue(psState, psNextInst, psResult, uB, &bKnownB);
    if (!bKnownA || !bKnownB)
        return false;
    // The word a value form writes for true: 1.0 as a float for IFCOMPBOOL, all ones for the two
    // integer mask comparisons. False is 0 in each of them.
    uint32_t uTrue = eUser == IFCOMPBOOL ? FloatToBits(1.0f) : 0xFFFFFFFFu;
    if (bA == bB && bValueForm) {
        BecomeMoveOfImmediate(psState, psInst, bA ? uTrue : 0);
    } else if (bA == bB) {
        SetOpcode(psState, psInst, IMOVPRED);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, bA ? 1 : 0);
    } else if (bValueForm) {
        // The select on p stays, and its two constants are replaced by what the comparison would
        // have written for each of them.
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, bA ? uTrue : 0);
        SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, bB ? uTrue : 0);
    } else {
        // The comparison's result is p itself or its inverse. The predicate is copied out before
        // the opcode changes, then set again as the move's only source.
        ARG sPred = psInst->asArg[0];
        SetOpcode(psState, psInst, IMOVPRED);
        SetSrcFromArg(psState, psInst, 0, &sPred);
        // The answers differ here, so a false answer for A means a true one for B: the result
        // holds exactly when p does not, and the flag makes the move invert it.
        psInst->u.psMovp->bFlag = bA ? 0 : 1;
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Merges two additions of 32-bit constants to the same 64-bit value: (x + 5) + 7 becomes x + 12.
// Both halves of the first sum must go to the second addition alone, each in its own place, as the
// intermediate value disappears.
bool CombineChainedWideAdd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    bool bSigned = psInst->eOpcode == ISADD6432;
    QLU_ASSERT(psState, bSigned || psInst->eOpcode == IUADD6432);
    uint64_t u64First, u64Second;
    if (psInst->uDestCount != 2 || psNextInst->eOpcode != psInst->eOpcode ||
        !GetImmediateIntSrcValue(psState, psInst, 2, bSigned, 32, &u64First) ||
        !GetImmediateIntSrcValue(psState, psNextInst, 2, bSigned, 32, &u64Second) ||
        !PredicateContains(psState, psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !IsSingleUseInSrc(psState, psNextInst, 1, &psInst->asDest[1]) ||
        HasAnySourceModifier(psState, psNextInst, 0))
        return false;
    /* The sum of the two, as the 32-bit immediate the addition widens back. */
    int64_t i64Sum = (int64_t)(u64First + u64Second);
    // The merged constant must still fit the 32-bit source in the signedness of the opcode.
    // Unsigned, 0xFFFFFFF0 + 0x20 = 0x100000010 does not fit, and cutting it to 0x10 would lose a
    // carry into the upper half. Signed, -8 + 16 = 8 fits.
    if (bSigned ? (i64Sum < INT32_MIN || i64Sum > INT32_MAX) : (u64First + u64Second) > UINT32_MAX)
        return false;
    // The sum replaces the old constant outright, so modifiers meant for that constant must not
    // act on it.
    ClearSourceModifier(psState, psInst, 2);
    SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, (uint32_t)i64Sum);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* psInst, an IAND with an immediate mask, becomes a copy of its user with the AND's other source
 * in uUseSrc, when the user reads no bit the mask clears (uNeeded). */
static bool FoldMaskIntoUser(COMPILER_STATE *psState, INST *psInst, INST *psNextInst,
                             uint32_t uUseSrc, uint32_t uNeeded)
{
    uint32_t uMask;
    int32_t iImm = FindFirstImmediateSrc(psState, psInst, &uMask);
    // The constant may be in either AND source. An unpack of byte 1 needs 0xFF00: the mask 0xFFFF
    // covers that and can go, while the mask 0xFF clears bits the unpack reads and has to stay.
    if (iImm < 0 || iImm > 1 || (uNeeded & ~uMask) != 0 || !EqualPredicates(psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, uUseSrc, &psInst->asDest[0]))
        return false;
    // Taken before CopyInst replaces the AND, and its sources with it, by the user.
    ARG sValue = psInst->asArg[1 - iImm];
    CopyInst(psState, psInst, psNextInst);
    SetSrcFromArg(psState, psInst, uUseSrc, &sValue);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

bool CombineMaskIntoUnpack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IAND);
    if (psNextInst->eOpcode != IUNPCK)
        return false;
    uint32_t uWidth = GetUNPCKElemBitWidth(psState, psNextInst);
    // Only 8- and 16-bit elements go on. This also keeps 1u << uWidth below a defined at a shift
    // smaller than the word.
    if (uWidth != 8 && uWidth != 16)
        return false;
    uint32_t uComponent = GetUNPCKComponent(psState, psNextInst);
    // A component that would begin past bit 31 has no bits in this word, and the shift that builds
    // uNeeded would be undefined for it.
    if (uWidth * uComponent >= 32)
        return false;
    // The bits of the word the unpack reads. For 8-bit elements and component 2 that is 0xFF << 16
    // = 0xFF0000.
    uint32_t uNeeded = ((1u << uWidth) - 1) << (uWidth * uComponent);
    return FoldMaskIntoUser(psState, psInst, psNextInst, 0, uNeeded);
}

bool CombineMaskIntoElemMove(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IAND);
    if (psNextInst->eOpcode != IELEMMOV || psNextInst->uDestCount != 1)
        return false;
    uint32_t uChans = GetElemMovReadChans(psState, psNextInst), uNeeded = 0;
    // Each channel read stands for one byte of the word, so reading channels 0 and 2 needs
    // 0x00FF00FF. The value moved is source 1, which is the source handed to FoldMaskIntoUser.
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        if ((uChans & (1u << uChan)) != 0)
            uNeeded |= 0xFFu << (8 * uChan);
    return FoldMaskIntoUser(psState, psInst, psNextInst, 1, uNeeded);
}

// Replaces an arithmetic right shift whose signed result feeds an unpack by an unpack that reads
// the signed field directly. For 0x80001234 a shift by 24 gives 0xFFFFFF80, or -128, and byte 3
// read as signed 8-bit, 0x80, is -128 too.
bool CombineSignExtendIntoUnpack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t uWidth, uShift, uMsb;
    switch (psInst->eOpcode) {
    case IASR:
    case IASR16:
        uWidth = psInst->eOpcode == IASR ? 32 : 16;
        if (!IsImmediateSrc(psState, &psInst->asArg[1], &uShift))
            return false;
        break;
    case IASRMLB:
        if (!IsImmediateSrc(psState, &psInst->asArg[1], &uMsb) ||
            !IsImmediateSrc(psState, &psInst->asArg[2], &uShift) || uMsb > 31)
            return false;
        // Here the sign bit is given by its index, so the width is one more: a sign at bit 15
        // means a 16-bit value. An index above 31 is refused, as it lies outside the word.
        uWidth = uMsb + 1;
        break;
    default:
        return false;
    }
    if (psNextInst->eOpcode != IUNPCK ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !PredicateContains(psState, psInst, psNextInst) ||
        (GetUNPCKSrcFormat(psState, psNextInst) != UF_PCK_FORMAT_S1616 &&
         GetUNPCKSrcFormat(psState, psNextInst) != UF_PCK_FORMAT_S32) ||
        GetUNPCKComponent(psState, psNextInst) != 0 || GetUNPCKScale(psState, psNextInst))
        return false;
    /* The signed field the shifted value's low bits hold, read straight from the source. */
    static const struct {
        uint32_t uWidth, uShift, uComponent, eFormat;
    } asFields[] = {
        {16, 0, 0, UF_PCK_FORMAT_S1616},  {16, 8, 1, UF_PCK_FORMAT_S8888},
        {32, 16, 1, UF_PCK_FORMAT_S1616}, {32, 24, 3, UF_PCK_FORMAT_S8888},
        {8, 0, 0, UF_PCK_FORMAT_S8888},
    };
    // A field runs from bit uShift up to bit uWidth - 1, so width 16 with shift 8 is byte 1. No
    // two rows share a width and shift. The count is compared as it stands, not modulo 32, so one
    // outside the table finds no row and the pair stays.
    for (const auto &sField : asFields) {
        if (sField.uWidth != uWidth || sField.uShift != uShift)
            continue;
        ARG sValue = psInst->asArg[0];
        CopyInst(psState, psInst, psNextInst);
        SetSrcFromArg(psState, psInst, 0, &sValue);
        // The copied unpack still names component 0 and the format of the shifted value. Both must
        // change to those of the field, because source 0 is now the unshifted word.
        SetUNPCKComponent(psState, psInst, sField.uComponent);
        SetUNPCKSrcFormat(psState, psInst, sField.eFormat);
        CombineInstructions(psState, psInst, psNextInst);
        return true;
    }
    return false;
}

bool CombineSaturateIntoPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFSAT01);
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    // A scaled unsigned pack already clamps to [0, 1], so the saturation adds nothing. A signed
    // format is refused because it would keep -0.5 where the saturation gives 0, and an unscaled
    // one because its range reaches far beyond 1.
    if (!IsUnpredicated(psInst) || HasAnySourceModifier(psState, psInst, 0) ||
        psNextInst->eOpcode != IPCK || !GetPCKToScale(psState, psNextInst) ||
        (GetPCKToDestFormat(psState, psNextInst) != UF_PCK_FORMAT_U8888 &&
         GetPCKToDestFormat(psState, psNextInst) != UF_PCK_FORMAT_U1616) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0)
        return false;
    ARG sValue = psInst->asArg[0];
    CopyInst(psState, psInst, psNextInst);
    SetSrcFromArg(psState, psInst, (uint32_t)iUse, &sValue);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* A rounding before a pack to an 8- or 16-bit integer format: the pack rounds to nearest, halves
 * away from zero, as the rounding does, and clamps into its range, whose bounds are integers,
 * the same either way. A whole-word pack's rounding is not that: the constant folding truncates
 * it and the conversion of a rounding move takes it to nearest even, so a rounding in front of
 * one stays. */
bool CombineRoundIntoPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFROUND);
    // A scaled pack is refused because it scales after the rounding: 0.4 would be rounded to 0
    // first, whereas the pack alone makes 0.4 * 255 = 102 of it. The comparison of the use index
    // with 0 also turns away a negative index, which means there is no single use.
    if (InstIsPrecise(psInst) || psInst->uDestCount != 1 || psNextInst->eOpcode != IPCK ||
        GetPCKToScale(psState, psNextInst) ||
        GetPCKToDestFormat(psState, psNextInst) >= UF_PCK_FORMAT_U32 ||
        !PredicateContains(psState, psInst, psNextInst) ||
        HasAnySourceModifier(psState, psInst, 0) ||
        GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]) != 0 ||
        HasAnySourceModifier(psState, psNextInst, 0))
        return false;
    ARG sValue = psInst->asArg[0];
    CopyInst(psState, psInst, psNextInst);
    SetSrcFromArg(psState, psInst, 0, &sValue);
    SetPCKToRoundMode(psState, psInst, 0);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Fuses an 8- or 16-bit multiply with the addition of the same integer type. The type's opcode
// table supplies both the add to look for and the multiply-add to become, so signedness and width
// stay matched. Saturation on either instruction keeps the pair.
bool CombineNarrowMultiplyAdd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    if (eOpcode != IUMUL8 && eOpcode != IIMUL8 && eOpcode != IUMUL16 && eOpcode != IIMUL16)
        return false;
    const INTEGER_DATA_TYPE *psType = GetInstIntegerDataType(psState, psInst);
    if (psNextInst->eOpcode != psType->aeArithOpcodes[1] || GetIntInstSaturate(psState, psInst) ||
        GetIntInstSaturate(psState, psNextInst) || !PredicateContains(psState, psInst, psNextInst))
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    // An absolute value of the product cannot be expressed through the factors of a multiply-add,
    // unlike a negation, which is dealt with below.
    if (iUse < 0 || GetSourceAbsolute(psState, psNextInst, (uint32_t)iUse))
        return false;
    uint32_t uK = (uint32_t)iUse;
    ModifyOpcode(psState, psInst, psType->aeArithOpcodes[3]);
    // The addend is whichever source of the add does not read the product, and it keeps its own
    // modifiers as the third source.
    CopySrcAndModifier(psState, psInst, 2, psNextInst, 1 - uK);
    // A negated product is carried by one factor: -(a * b) + c = (-a) * b + c. With 3, 4 and 20
    // both sides give 8.
    if (GetSourceNegate(psState, psNextInst, uK))
        InvertSourceNegate(psState, psInst, 0);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* Whether every memory dependency of the access names private scratch memory: no other instance
 * reaches it, so between a load and a store of this instance only its own accesses can change
 * the word. */
static bool OnlyPrivateScratch(const MEM_DEPS *psDeps)
{
    // An empty list does not show which memory the access reaches, so it must not pass as private;
    // the loop below alone would have let it through.
    if (psDeps->uCount == 0)
        return false;
    for (uint32_t uDep = 0; uDep < psDeps->uCount; uDep++)
        if (psDeps->asBuffers[uDep].eBufferType != LDST_BUFFER_TYPE_PRIVATE_SCRATCH)
            return false;
    return true;
}

/* A store, under the same predicate, of the word just loaded to the same place: the word is
 * already there. Taken only for unordered accesses of one word to private scratch memory with
 * every addressing source equal, and only when nothing between the two writes memory the load
 * depends on or has another effect. */
bool CombineStoreOfLoadedValue(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ILD);
    // Both must be in one block so that the instructions between them can be walked in a straight
    // line. The loaded word must reach the store as its single data source and without a modifier,
    // since a changed value would make the store necessary.
    if (psNextInst->eOpcode != IST || psInst->psBlock != psNextInst->psBlock ||
        psInst->uDestCount != 1 || psInst->asDest[0].uType != QLU_REGTYPE_TEMP ||
        !EqualPredicates(psInst, psNextInst) ||
        (psInst->apsOldDest != NULL && psInst->apsOldDest[0] != NULL) ||
        GetArgumentCount(psNextInst) != MEM_FIXED_SOURCE_COUNT + 1 ||
        GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]) !=
            (int32_t)GetMemStoreDataArgIndex(psNextInst) ||
        HasAnySourceModifier(psState, psNextInst, GetMemStoreDataArgIndex(psNextInst)))
        return false;
    QLU_ASSERT(psState, InstIsBefore(psState, psInst, psNextInst));
    const LDST_PARAMS *psLoad = psInst->u.psLdSt, *psStore = psNextInst->u.psLdSt;
    if (psLoad->uBurstLengthInBytes != 4 || psStore->uBurstLengthInBytes != 4 ||
        memcmp(psLoad->abFlags, psStore->abFlags, sizeof(psLoad->abFlags)) != 0 ||
        psLoad->bFlag5 != psStore->bFlag5 || psLoad->sDetails.eLevel != 0 ||
        psStore->sDetails.eLevel != 0 || GetMemAccessMode(psState, psInst) == 3 ||
        GetMemAccessMode(psState, psNextInst) == 3 ||
        IsMemAccessRangeChecked(psInst) != IsMemAccessRangeChecked(psNextInst))
        return false;
    /* The base pair and offset, the burst, and the index, stride and range-check sources. */
    const uint32_t auLoadSrc[] = {0, 1, 2, 3, 4}, auStoreSrc[] = {2, 3, 4, 0, 1};
    // The two instructions order these sources differently: sources 0 to 2 of the load match 2 to
    // 4 of the store, and 3 and 4 match 0 and 1. Modifiers are looked up separately, because equal
    // arguments do not show that the values are read the same way.
    for (uint32_t u = 0; u < 5; u++)
        if (!EqualArgs(&psInst->asArg[auLoadSrc[u]], &psNextInst->asArg[auStoreSrc[u]]) ||
            HasAnySourceModifier(psState, psInst, auLoadSrc[u]) ||
            HasAnySourceModifier(psState, psNextInst, auStoreSrc[u]))
            return false;
    for (uint32_t uSrc = MEM_INDEX_SOURCE; uSrc < MEM_FIXED_SOURCE_COUNT; uSrc++)
        if (!EqualArgs(&psInst->asArg[uSrc], &psNextInst->asArg[uSrc]))
            return false;
    MEM_DEPS *psInstDeps = GetInstMemDeps(psState, psInst);
    MEM_DEPS *psNextDeps = GetInstMemDeps(psState, psNextInst);
    QLU_ASSERT(psState, psInstDeps != NULL);
    QLU_ASSERT(psState, psNextDeps != NULL);
    if (!OnlyPrivateScratch(psInstDeps) || !OnlyPrivateScratch(psNextDeps))
        return false;
    /* A non-SSA address register rewritten in between would move the store. */
    for (uint32_t u = 0; u < 5; u++)
        if (IsArgWrittenInRange(psState, &psInst->asArg[auLoadSrc[u]], GetNextInst(psInst),
                                psNextInst))
            return false;
    // Loads are skipped since they change no memory. For the rest, an overlap of the dependency
    // lists is enough to give up, without comparing addresses. The walk ends because the load is
    // known to come before the store in the same block.
    for (INST *psAt = GetNextInst(psInst); psAt != psNextInst; psAt = GetNextInst(psAt)) {
        if (psAt->eOpcode == ILD)
            continue;
        MEM_DEPS *psDeps = GetInstMemDeps(psState, psAt);
        if ((psDeps != NULL && DepListsOverlap(psDeps, psInstDeps)) || InstHasSideEffects(psAt))
            return false;
    }
    // The load already is what it should be, so nothing is fused: the store is removed directly,
    // without CombineInstructions, and the load stays in place.
    RemoveAndFreeInst(psState, psNextInst);
    return true;
}
