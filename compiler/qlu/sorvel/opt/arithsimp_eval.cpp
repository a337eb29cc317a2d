/*
 * The evaluation services the simplifier families share: reading constant
 * sources as integers of a data type or as floats through their modifiers,
 * deciding comparisons between constants or identical registers, and
 * replacing results by moves. Keeping one reading of constants here means
 * every family folds with the same modifier and denormal rules.
 */
#include <math.h>
#include <string.h>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "opt/arithsimp.h"
#include "opt/simplifiers.h"

namespace {

// The width must be at least 1, and bits above it are ignored. For width 8, 0xFF becomes 0x7F
// after the exclusive-or and 0xFFFFFFFF after the subtraction, while 0x7F becomes 0xFF and then
// 0x7F again.
uint32_t SignExtend(uint32_t uValue, uint32_t uBitWidth)
{
    if (uBitWidth >= 32)
        return uValue;
    uint32_t uSignBit = 1u << (uBitWidth - 1);
    uValue &= (uSignBit << 1) - 1;
    return (uValue ^ uSignBit) - uSignBit;
}

uint32_t Truncate(uint32_t uValue, uint32_t uBitWidth)
{
    // Full width is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    return uBitWidth >= 32 ? uValue : uValue & ((1u << uBitWidth) - 1);
}

/* The register identities of a comparison of a register with itself. */
bool EvaluateSelfComparison(COMPILER_STATE *psState, uint32_t eTestType)
{
    // These answers hold for values that equal themselves. A float NaN does not, which is why
    // EvaluateFloatComparison rules out strict instructions before it calls this.
    switch (eTestType) {
    case TEST_TYPE_GT:
    case TEST_TYPE_LT:
    case TEST_TYPE_NEQ:
        return false;
    case TEST_TYPE_GE:
    case TEST_TYPE_EQ:
    case TEST_TYPE_LE:
        return true;
    default:
        QLU_ASSERT(psState, !"a self-comparison with this test type cannot be decided");
        return false;
    }
}

} // namespace

// The bytes are copied because reading the integer through a float pointer would break C++
// aliasing rules. FloatToBits does the reverse in the same way.
float BitsToFloat(uint32_t uBits)
{
    float fValue;
    memcpy(&fValue, &uBits, sizeof(fValue));
    return fValue;
}

uint32_t FloatToBits(float fValue)
{
    uint32_t uBits;
    memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

uint32_t FlushDenormalToZero(uint32_t uBits)
{
    const uint32_t uExponentMask = 0x7F800000u;
    // A zero exponent field means a denormal or a zero, and keeping bit 31 preserves the sign.
    // 0x80000001 becomes 0x80000000, while 0x00800000, the smallest normal value, is returned as
    // it is.
    if ((uBits & uExponentMask) == 0)
        return uBits & 0x80000000u;
    return uBits;
}

// Source modifiers are not applied here. For width 16, 0x00018000 gives 0xFFFF8000 when signed and
// 0x8000 when unsigned. The output is written only on success.
bool GetImmediateSrcInDataType(COMPILER_STATE *psState, const ARG *psArg, bool bSigned,
                               uint32_t uBitWidth, uint32_t *puValue)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, psArg, &uValue))
        return false;
    *puValue = bSigned ? SignExtend(uValue, uBitWidth) : Truncate(uValue, uBitWidth);
    return true;
}

bool GetImmediateIntSrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                             bool bSigned, uint32_t uBitWidth, uint64_t *pu64Value)
{
    uint32_t uValue;
    if (!GetImmediateSrcInDataType(psState, &psInst->asArg[uArgIdx], bSigned, uBitWidth, &uValue))
        return false;
    // The signed path goes through int32_t so that the sign fills the upper 32 bits. The modifiers
    // then act on a 64-bit value, where the absolute of the most negative 32-bit number fits as
    // 0x80000000.
    uint64_t u64Value = bSigned ? (uint64_t)(int64_t)(int32_t)uValue : (uint64_t)uValue;
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArgIdx);
    // Unlike GetImmediate64SrcValue, this reader requires the source to have a modifier record, so
    // it may be used only on instructions whose sources carry one.
    QLU_ASSERT(psState, psMod != NULL);
    QLU_ASSERT(psState, !psMod->bFlr);
    /* Negation works on the unsigned 64-bit pattern so that the most negative value wraps. */
    if (psMod->bAbsolute && (int64_t)u64Value < 0)
        u64Value = 0 - u64Value;
    // Negation follows the absolute, so both together give minus the magnitude: the signed 8-bit
    // constant 0xFB is -5, then 5, then -5. The result is not cut back to uBitWidth, so callers
    // that need the narrow value must truncate it.
    if (psMod->bNegate)
        u64Value = 0 - u64Value;
    *pu64Value = u64Value;
    return true;
}

// Both halves must be constants, and the output stays unwritten if either is not. The modifier is
// looked up on the low source alone and applies to the joined value.
bool GetImmediate64SrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uLowArg,
                            uint32_t uHighArg, uint64_t *pu64Value)
{
    uint32_t uLow, uHigh;
    if (!IsImmediateSrc(psState, &psInst->asArg[uLowArg], &uLow) ||
        !IsImmediateSrc(psState, &psInst->asArg[uHighArg], &uHigh))
        return false;
    uint64_t u64Value = ((uint64_t)uHigh << 32) | uLow;
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uLowArg);
    if (psMod != NULL) {
        QLU_ASSERT(psState, !psMod->bFlr);
        // The sign of the 64-bit value is the top bit of the high word. High 0xFFFFFFFF with low
        // 0xFFFFFFFE is -2 and becomes 2, with the borrow carried across both words.
        if (psMod->bAbsolute && (int32_t)uHigh < 0)
            u64Value = 0 - u64Value;
        if (psMod->bNegate)
            u64Value = 0 - u64Value;
    }
    *pu64Value = u64Value;
    return true;
}

// Both arrays need room for one entry per source. Where abKnown is false, the value entry is not
// written and must not be read.
void GetIntegerSrcImmediates(COMPILER_STATE *psState, const INST *psInst, bool bSigned,
                             uint32_t uBitWidth, bool *abKnown, uint64_t *au64Value)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        abKnown[uArg] =
            GetImmediateIntSrcValue(psState, psInst, uArg, bSigned, uBitWidth, &au64Value[uArg]);
        if (abKnown[uArg] && uBitWidth < 32) {
            uint32_t uShift = 8 * GetComponentSelect(psState, psInst, uArg);
            if (uShift >= 64)
                au64Value[uArg] = bSigned && (int64_t)au64Value[uArg] < 0 ? ~(uint64_t)0 : 0;
            else if (bSigned)
                au64Value[uArg] = (uint64_t)((int64_t)au64Value[uArg] >> uShift);
            else
                au64Value[uArg] >>= uShift;
        }
    }
}

bool GetImmediateFloatSrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                               float *pfValue)
{
    uint32_t uBits;
    if (!IsImmediateSrc(psState, &psInst->asArg[uArgIdx], &uBits))
        return false;
    // The modifier is applied before the flush, so a denormal it leaves behind is flushed too, and
    // a negated denormal ends as a zero with the resulting sign.
    float fValue = ApplySourceModifierToConstant(psState, psInst, uArgIdx, BitsToFloat(uBits));
    *pfValue = BitsToFloat(FlushDenormalToZero(FloatToBits(fValue)));
    return true;
}

// As with the integer version, an entry of afValue is meaningful only where abKnown is true.
void GetFloatSrcImmediates(COMPILER_STATE *psState, const INST *psInst, bool *abKnown,
                           float *afValue)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        abKnown[uArg] = GetImmediateFloatSrcValue(psState, psInst, uArg, &afValue[uArg]);
}

// Compares raw bits without source modifiers. The float constants 0x00000000 and 0x80000000
// therefore count as different, although they compare equal as numbers.
bool EqualImmediateSrcs(COMPILER_STATE *psState, const ARG *psArgA, const ARG *psArgB)
{
    uint32_t uA, uB;
    return IsImmediateSrc(psState, psArgA, &uA) && IsImmediateSrc(psState, psArgB, &uB) && uA == uB;
}

// Both operands are first reduced to the data type, so stray upper bits cannot decide the test. At
// width 8, 0xFF against 0x01 is -1 > 1, false, when signed, but 255 > 1, true, when unsigned.
bool EvaluateIntegerTest(COMPILER_STATE *psState, uint32_t eTestType, uint32_t uBitWidth,
                         bool bSigned, uint32_t uA, uint32_t uB)
{
    if (bSigned) {
        int32_t iA = (int32_t)SignExtend(uA, uBitWidth), iB = (int32_t)SignExtend(uB, uBitWidth);
        switch (eTestType) {
        case TEST_TYPE_GT:
            return iA > iB;
        case TEST_TYPE_GE:
            return iA >= iB;
        case TEST_TYPE_EQ:
            return iA == iB;
        case TEST_TYPE_LT:
            return iA < iB;
        case TEST_TYPE_LE:
            return iA <= iB;
        case TEST_TYPE_NEQ:
            return iA != iB;
        }
    } else {
        uA = Truncate(uA, uBitWidth);
        uB = Truncate(uB, uBitWidth);
        switch (eTestType) {
        case TEST_TYPE_GT:
            return uA > uB;
        case TEST_TYPE_GE:
            return uA >= uB;
        case TEST_TYPE_EQ:
            return uA == uB;
        case TEST_TYPE_LT:
            return uA < uB;
        case TEST_TYPE_LE:
            return uA <= uB;
        case TEST_TYPE_NEQ:
            return uA != uB;
        }
    }
    QLU_ASSERT(psState, !"an integer test of an unknown type");
    return false;
}

// Follows C++ float comparison: if either operand is NaN, only TEST_TYPE_NEQ is true, so both
// TEST_TYPE_MIN and TEST_TYPE_MAX are false. Zeros of opposite sign compare equal.
bool EvaluateFloatTest(COMPILER_STATE *psState, uint32_t eTestType, float fA, float fB)
{
    switch (eTestType) {
    case TEST_TYPE_GT:
        return fA > fB;
    case TEST_TYPE_GE:
        return fA >= fB;
    case TEST_TYPE_EQ:
        return fA == fB;
    case TEST_TYPE_LT:
        return fA < fB;
    case TEST_TYPE_LE:
        return fA <= fB;
    case TEST_TYPE_NEQ:
        return fA != fB;
    case TEST_TYPE_MIN:
        return fA < fB;
    case TEST_TYPE_MAX:
        return fA >= fB;
    default:
        QLU_ASSERT(psState, !"a float test of an unknown type");
        return false;
    }
}

// A false return means the outcome is not known at compile time, and *pbResult is then left
// unwritten. Callers must check the return value before they read the result.
bool EvaluateIntegerComparison(COMPILER_STATE *psState, const INST *psInst, uint32_t uBitWidth,
                               bool bSigned, bool *pbResult)
{
    uint32_t eTestType = GetInstTestType(psState, psInst);
    uint32_t uA, uB;
    if (IsImmediateSrc(psState, &psInst->asArg[0], &uA) &&
        IsImmediateSrc(psState, &psInst->asArg[1], &uB)) {
        *pbResult = EvaluateIntegerTest(psState, eTestType, uBitWidth, bSigned, uA, uB);
        return true;
    }
    if (EqualArgs(&psInst->asArg[0], &psInst->asArg[1])) {
        *pbResult = EvaluateSelfComparison(psState, eTestType);
        return true;
    }
    return false;
}

bool EvaluateFloatComparison(COMPILER_STATE *psState, const INST *psInst, bool *pbResult)
{
    uint32_t eTestType = GetInstTestType(psState, psInst);
    float fA, fB;
    // Constants are decided even under strict maths, because EvaluateFloatTest handles NaN by the
    // ordinary comparison rules. Both operands have had their modifiers applied and denormals
    // flushed.
    if (GetImmediateFloatSrcValue(psState, psInst, 0, &fA) &&
        GetImmediateFloatSrcValue(psState, psInst, 1, &fB)) {
        *pbResult = EvaluateFloatTest(psState, eTestType, fA, fB);
        return true;
    }
    // A register may hold NaN at run time, and NaN is not equal to itself, so strict instructions
    // cannot be decided from matching operands.
    if (InstRequiresStrictFPMath(psState, psInst))
        return false;
    if (EqualArgs(&psInst->asArg[0], &psInst->asArg[1])) {
        *pbResult = EvaluateSelfComparison(psState, eTestType);
        return true;
    }
    return false;
}

// The instruction is neither queued nor simplified further here. SimplifyUnpack32To16 shows the
// usual sequence, with FinishAsMove called once the opcode has changed.
void BecomeMoveOfImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uValue)
{
    SetOpcode(psState, psInst, IMOV);
    SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uValue);
}

// The choice is made on the current opcode, so the rewrite must be complete before the call. The
// move's simplifier runs directly and not through the list.
void FinishAsMove(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    switch (psInst->eOpcode) {
    case IMOV:
        EliminateMoveInst(psState, psInst, psWorkList);
        break;
    case IMOVPRED:
        TryEliminateMOVP(psState, psInst, psWorkList);
        break;
    case IFMOV:
        TryEliminateFMOV(psState, psInst, psWorkList);
        break;
    default:
        QLU_ASSERT(psState, !"a move to finish that is not a move");
    }
}

namespace {

/* The new IMOV, with its source set, takes over destination uDest of psInst
 * and goes before it under its predicate. */
void PlaceMoveForDest(COMPILER_STATE *psState, INST *psInst, INST *psMove, uint32_t uDest,
                      WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, uDest < psInst->uDestCount);
    // The destination is taken over together with its old-destination value, and the predicate is
    // copied afterwards, so that the move writes under the same condition as the instruction it
    // stands in for.
    MoveDestWithOldDest(psState, psMove, 0, psInst, uDest);
    CopyInstPredicate(psState, psMove, psInst);
    InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
    // Without a work list the move is still inserted but not queued, so its constant or source is
    // not propagated from here.
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psMove);
}

} // namespace

void ReplaceDestWithImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uDest,
                              uint32_t uValue, WEAK_REF_LIST *psWorkList)
{
    // The instruction itself stays in its block without this destination, and the caller decides
    // whether to keep or free it.
    INST *psMove = CreateMoveInst(psState, NULL, NULL, psInst);
    SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, uValue);
    PlaceMoveForDest(psState, psInst, psMove, uDest, psWorkList);
}

void ReplaceDestWithSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uDest, uint32_t uSrc,
                        WEAK_REF_LIST *psWorkList)
{
    INST *psMove = CreateMoveInst(psState, NULL, NULL, psInst);
    // The source is set before PlaceMoveForDest, which expects a complete move that can be
    // inserted and queued.
    MoveSrc(psState, psMove, 0, psInst, uSrc);
    PlaceMoveForDest(psState, psInst, psMove, uDest, psWorkList);
}

void ReplaceDestsWithConstant(COMPILER_STATE *psState, INST *psInst, uint64_t u64Value,
                              WEAK_REF_LIST *psWorkList)
{
    /* A 64-bit value covers two destinations. */
    for (uint32_t uDest = 0; uDest < psInst->uDestCount && uDest < 2; uDest++) {
        // Dead or unused destinations get no move. For the value 0x0000000100000002, destination 0
        // receives 2 and destination 1 receives 1. The bound of 2 in the loop also keeps the shift
        // below 64.
        if (psInst->abDestLive[uDest] && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            ReplaceDestWithImmediate(psState, psInst, uDest, (uint32_t)(u64Value >> (32 * uDest)),
                                     psWorkList);
    }
    // Freed last, since the moves are created from it and inserted before it. Callers must not use
    // psInst after this.
    RemoveAndFreeInst(psState, psInst);
}
