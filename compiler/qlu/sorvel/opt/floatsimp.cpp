/*
 * The simplifiers of the single-precision opcodes: constants are folded with
 * the rounding the hardware uses, identities with 0, 1 and -1 reduce
 * instructions to moves, an add that repeats one operand of an add it reads
 * becomes a multiply-add, and powers expand into multiplications or an
 * exponential. Strict floating-point math withholds the folds that change
 * results for infinities, NaNs or signed zeros.
 */
#include "opt/floatsimp.h"

#include <fenv.h>
#include <math.h>
#include <string.h>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/floathw.h"
#include "opt/regpack.h"
#include "opt/simplifiers.h"
#include "qlu.h"
#include "usedef.h"

namespace {

// Bit pattern of 1.0f, for folds that write a finished result straight into an immediate.
const uint32_t FLOAT_ONE_BITS = 0x3F800000u;
const double LN_2 = 0.6931471805599453;

/* Folds with the hardware's round-to-nearest whatever the host's mode is. */
float AddNearest(float fA, float fB)
{
    // The volatile result forces the sum to be stored while round-to-nearest is in force, so the
    // compiler cannot move it past the restore of the caller's mode.
    int iOldMode = fegetround();
    fesetround(FE_TONEAREST);
    volatile float fResult = fA + fB;
    fesetround(iOldMode);
    return fResult;
}

float MulNearest(float fA, float fB)
{
    int iOldMode = fegetround();
    fesetround(FE_TONEAREST);
    volatile float fResult = fA * fB;
    fesetround(iOldMode);
    return fResult;
}

/* log2 as the hardware's constant folding computes it. */
float Log2Single(float fValue)
{
    // The logarithm and the division are done in double and narrowed once: 8 gives 2.0794 / 0.6931
    // = 3. Constant powers use this same helper, so both kinds of fold agree.
    return (float)(log((double)fValue) / LN_2);
}

bool IsStrictCompute(COMPILER_STATE *psState, const INST *psInst)
{
    // Both conditions must hold. Strict math in another shader type does not stop the constant add
    // and multiply-by-zero folds that ask this question.
    return InstRequiresStrictFPMath(psState, psInst) &&
           psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE;
}

bool GetFloat(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, float *pfValue)
{
    return GetImmediateFloatSrcValue(psState, psInst, uArg, pfValue);
}

/* Source uFrom, with its modifier, into position uTo of the same instruction. */
void CopySrcWithModifier(COMPILER_STATE *psState, INST *psInst, uint32_t uTo, uint32_t uFrom)
{
    // Callers compute uFrom as "the other operand", which may already be in place; copying a
    // source onto itself is skipped.
    if (uTo != uFrom)
        CopySrcAndModifier(psState, psInst, uTo, psInst, uFrom);
}

bool IsMoveOpcode(uint32_t eOpcode)
{
    // IMOVPRED counts as a move because a folded IFCOMP ends as a move into a predicate.
    return eOpcode == IMOV || eOpcode == IFMOV || eOpcode == IMOVPRED;
}

} // namespace

// Reduces a float move to the plainest form it allows. A known constant becomes an immediate, and
// a source without modifiers is a plain bit copy, so IMOV will do. With a modifier the instruction
// has to stay IFMOV, since the sign, absolute value or floor is still to be applied.
void SimplifyFMOVCore(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMOV);
    float fValue;
    if (GetFloat(psState, psInst, 0, &fValue))
        BecomeMoveOfImmediate(psState, psInst, FloatToBits(fValue));
    else if (!HasAnySourceModifier(psState, psInst, 0))
        SetOpcode(psState, psInst, IMOV);
}

// Final step for a caller that has already run SimplifyFMOVCore itself. Only the two register
// moves are accepted here, not the predicate move.
void FinishFloatMove(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMOV || psInst->eOpcode == IMOV);
    FinishAsMove(psState, psInst, psWorkList);
}

namespace {

/* x + (-x): the same register read with opposite signs. */
bool AddsItsOwnNegation(COMPILER_STATE *psState, const INST *psInst)
{
    const SOURCE_MODIFIER *psMod0 = GetSourceModifier(psState, psInst, 0);
    const SOURCE_MODIFIER *psMod1 = GetSourceModifier(psState, psInst, 1);
    QLU_ASSERT(psState, psMod0 != NULL && psMod1 != NULL);
    const ARG *psA = &psInst->asArg[0], *psB = &psInst->asArg[1];
    // Everything but the sign has to match: |x| and -|x| cancel, while x and -|x| do not, because
    // they add up to 2x for a negative x.
    return psA->uType == psB->uType && psA->uNumber == psB->uNumber &&
           psA->uArrayOffset == psB->uArrayOffset && psMod0->uComponent == psMod1->uComponent &&
           psMod0->bAbsolute == psMod1->bAbsolute && psMod0->bFlr == psMod1->bFlr &&
           psMod0->bNegate != psMod1->bNegate;
}

} // namespace

// Tries the folds from strongest to weakest and returns whether the instruction was rewritten.
// True does not promise a move: x + x may end as an IFMUL, so callers look at the opcode
// afterwards.
bool SimplifyFADDCore(COMPILER_STATE *psState, INST *psInst)
{
    float fA, fB;
    bool bKnownA = GetFloat(psState, psInst, 0, &fA);
    bool bKnownB = GetFloat(psState, psInst, 1, &fB);
    if (bKnownA && bKnownB && !IsStrictCompute(psState, psInst)) {
        // A sum too small for a normal float is flushed to zero before it becomes the immediate.
        BecomeMoveOfImmediate(psState, psInst,
                              FlushDenormalToZero(FloatToBits(AddNearest(fA, fB))));
        return true;
    }
    if (bKnownA && fA == 0.0f) {
        // IFMOV reads source 0, so the surviving operand and its modifier move there while the
        // instruction is still an add with two sources.
        CopySrcWithModifier(psState, psInst, 0, 1);
        ModifyOpcodeKeepFlag(psState, psInst, IFMOV);
        SimplifyFMOVCore(psState, psInst);
        return true;
    }
    if (bKnownB && fB == 0.0f) {
        // The surviving operand is already source 0, so only the opcode changes.
        ModifyOpcodeKeepFlag(psState, psInst, IFMOV);
        SimplifyFMOVCore(psState, psInst);
        return true;
    }
    if (EqualSrcArgsWithModifiers(psState, psInst, 0, psInst, 1) &&
        FindHardwareConstantF32(psState, 2.0f) != QLU_UNDEF) {
        // x + x becomes x * 2.0, provided the hardware has 2.0 as a constant. Source 0 keeps its
        // modifier, so -x + -x turns into (-x) * 2.0; the modifier of source 1 is cleared first,
        // or it would apply to the 2.0.
        ModifyOpcodeKeepFlag(psState, psInst, IFMUL);
        ClearSourceModifier(psState, psInst, 1);
        SetSrcSpecialConstFloat(psState, psInst, 1, 2.0f);
        SimplifyFMULCore(psState, psInst);
        return true;
    }
    /* x + (-x) is NaN, not 0, for an infinite or NaN x: only without strict math. */
    if (AddsItsOwnNegation(psState, psInst) && !InstRequiresStrictFPMath(psState, psInst)) {
        ModifyOpcodeKeepFlag(psState, psInst, IFMOV);
        // The old modifier belonged to x and must not reach the constant 0.0 that replaces it.
        ClearSourceModifier(psState, psInst, 0);
        SetSrcSpecialConstFloat(psState, psInst, 0, 0.0f);
        SimplifyFMOVCore(psState, psInst);
        return true;
    }
    return false;
}

namespace {

/* t = x + y; u = t + x  becomes  u = x * 2.0 + y (t is left for dead-code removal). */
void FuseRepeatedAddOperand(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return;
    // The multiply-add reads 2.0 from a hardware constant; without one nothing is fused.
    uint32_t uTwo = FindHardwareConstantF32(psState, 2.0f);
    if (uTwo == QLU_UNDEF)
        return;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, psInst->asDest[0].uNumber),
                            &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        // Only for a source use is uLocation a source index, which the code below relies on.
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        INST *psUser = psUse->u.psInst;
        // The two adds must run under the same predicate, otherwise the fused instruction would
        // compute u in cases where t was never written.
        if (psUser == psInst || psUser->eOpcode != IFADD ||
            psUser->asDest[0].uType != QLU_REGTYPE_TEMP || !EqualPredicates(psUser, psInst))
            continue;
        uint32_t uUseSrc = psUse->uLocation;
        // t has to be read unmodified: -t + x is -y, not 2x + y.
        if (HasAnySourceModifier(psState, psUser, uUseSrc))
            continue;
        QLU_ASSERT(psState, uUseSrc < 2);
        uint32_t uOther = 1 - uUseSrc;
        // Index in psInst of the operand that is not repeated. For u = t + y the match is with
        // source 1, so source 0 remains and the result is y * 2.0 + x.
        uint32_t uRemaining;
        if (EqualSrcArgsWithModifiers(psState, psUser, uOther, psInst, 0))
            uRemaining = 1;
        else if (EqualSrcArgsWithModifiers(psState, psUser, uOther, psInst, 1))
            uRemaining = 0;
        else
            continue;

        INST *psMad = AllocInst(psState, psUser);
        SetOpcode(psState, psMad, IFMAD);
        CopyInstPredicate(psState, psMad, psUser);
        SetBit(psMad->auFlag, INST_LOWP, GetBit(psInst->auFlag, INST_LOWP));
        ARG sResult = MakeNewTempArg(psState);
        SetDestFromArg(psState, psMad, 0, &sResult);
        // The old destination supplies the value when the predicate is false. If that value is t,
        // then under the same predicate t itself holds its own old value, so that one is used
        // directly and the dependence on t disappears.
        const ARG *psUserOld = psUser->apsOldDest[0];
        if (psUserOld != NULL)
            SetOldDest(psState, psMad, 0,
                       EqualArgs(psUserOld, &psInst->asDest[0]) ? psInst->apsOldDest[0]
                                                                : psUserOld);
        // The repeated operand is taken from the user and the remaining one from psInst, each with
        // its modifier, so a term such as -y stays negative in the sum.
        CopySrcAndModifier(psState, psMad, 0, psUser, uOther);
        SetSrc(psState, psMad, 1, QLU_REGTYPE_SPECIAL_CONSTANT, uTwo);
        CopySrcAndModifier(psState, psMad, 2, psInst, uRemaining);
        InsertInstBefore(psState, psUser->psBlock, psMad, psUser);
        // References to u move to the new temporary. This alters the chain of u, not the chain of
        // t that the loop is walking.
        UseDefChainReplaceAll(
            psState, NULL,
            UseDefGetChain(psState, psUser->asDest[0].uType, psUser->asDest[0].uNumber), &sResult,
            NULL);
    }
}

} // namespace

// Simplifies the factors in sources 0 and 1, with the addend of an IFMAD in source 2. Nothing is
// returned: the instruction may end as a move, an add, a multiply or unchanged, and callers test
// the opcode.
void SimplifyFMULCore(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMUL || psInst->eOpcode == IFMAD);
    // (-a)(-b) = ab. This runs before the constants are read, so the values below match the
    // modifiers left on the instruction.
    if (GetSourceNegate(psState, psInst, 0) && GetSourceNegate(psState, psInst, 1)) {
        SetSourceNegate(psState, psInst, 0, false);
        SetSourceNegate(psState, psInst, 1, false);
    }
    float afValue[2];
    bool abKnown[2] = {GetFloat(psState, psInst, 0, &afValue[0]),
                       GetFloat(psState, psInst, 1, &afValue[1])};
    // Set once source 0 holds the whole product, which leaves only the addend in source 2 to be
    // added.
    bool bBecomeAdd = false;
    if (abKnown[0] && abKnown[1]) {
        /* A product of constants is exact IEEE arithmetic: folded whatever the math mode. */
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE,
               FlushDenormalToZero(FloatToBits(MulNearest(afValue[0], afValue[1]))));
        // The modifiers belonged to the old factor. For -2 * 3 the immediate is -6, and a leftover
        // negate would turn it into 6.
        SetSourceNegate(psState, psInst, 0, false);
        SetSourceAbsolute(psState, psInst, 0, false);
        SetSourceFloor(psState, psInst, 0, false);
        if (psInst->eOpcode == IFMUL) {
            SetOpcode(psState, psInst, IMOV);
            return;
        }
        // An IFMAD still has its addend, so it goes on to the conversion into an add at the end.
        bBecomeAdd = true;
    }
    float fAddend;
    if (!bBecomeAdd && psInst->eOpcode == IFMAD && GetFloat(psState, psInst, 2, &fAddend) &&
        fAddend == 0.0f)
        ModifyOpcodeKeepFlag(psState, psInst, IFMUL);

    // Looks for a factor of 0, 1 or -1 in either position. It stops as soon as the product has
    // been reduced to source 0, because afValue no longer describes the sources after that.
    for (uint32_t uSrc = 0; uSrc < 2 && !bBecomeAdd; uSrc++) {
        if (!abKnown[uSrc])
            continue;
        float fValue = afValue[uSrc];
        if (fValue == 0.0f) {
            // 0 times infinity or NaN is NaN, so strict compute code keeps the multiply; the other
            // factor is still examined.
            if (IsStrictCompute(psState, psInst))
                continue;
            if (psInst->eOpcode == IFMAD) {
                // 0 * x + c is c, so the addend becomes the source of the move.
                CopySrcWithModifier(psState, psInst, 0, 2);
                ModifyOpcodeKeepFlag(psState, psInst, IFMOV);
                SimplifyFMOVCore(psState, psInst);
            } else {
                BecomeMoveOfImmediate(psState, psInst, 0);
            }
            return;
        }
        if (fValue != 1.0f && fValue != -1.0f)
            continue;
        uint32_t uOther = 1 - uSrc;
        if (fValue == -1.0f && GetSourceFloor(psState, psInst, uOther))
            continue; /* -floor(x) cannot be read as one source */
        // The other factor is now the product. For -1 * x its sign is flipped rather than set, so
        // -1 * (-x) becomes x.
        CopySrcWithModifier(psState, psInst, 0, uOther);
        if (fValue == -1.0f)
            InvertSourceNegate(psState, psInst, 0);
        if (psInst->eOpcode == IFMUL) {
            ModifyOpcodeKeepFlag(psState, psInst, IFMOV);
            SimplifyFMOVCore(psState, psInst);
            return;
        }
        bBecomeAdd = true;
    }
    if (!bBecomeAdd)
        return;
    // Source 0 holds the product, so the addend moves next to it and the instruction becomes a
    // two-source add. 2 * 3 + 4 arrives here as 6 + 4.
    CopySrcWithModifier(psState, psInst, 1, 2);
    ModifyOpcodeKeepFlag(psState, psInst, IFADD);
    // The add may call back into this function for x + x, but then as an IFMUL, and an IFMUL never
    // reaches this point. The mutual recursion therefore ends.
    SimplifyFADDCore(psState, psInst);
}

namespace {

// Returns true only when the add ended as a move. A rewrite into IFMUL gives false, since it must
// not be finished as a move.
bool FoldFADD(COMPILER_STATE *psState, INST *psInst)
{
    if (SimplifyFADDCore(psState, psInst))
        return psInst->eOpcode == IMOV || psInst->eOpcode == IFMOV;
    // Fusing changes which intermediate sum is rounded, so strict math keeps the two adds.
    if (!InstRequiresStrictFPMath(psState, psInst))
        FuseRepeatedAddOperand(psState, psInst);
    return false;
}

bool FoldFMinMax(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    bool bMin = psInst->eOpcode == IFMIN;
    QLU_ASSERT(psState, bMin || psInst->eOpcode == IFMAX);
    float fA, fB;
    if (GetFloat(psState, psInst, 0, &fA) && GetFloat(psState, psInst, 1, &fB)) {
        /* A NaN in either position gives the second operand: the comparison is false. */
        float fResult = bMin ? (fA < fB ? fA : fB) : (fA > fB ? fA : fB);
        BecomeMoveOfImmediate(psState, psInst, FloatToBits(fResult));
        return true;
    }
    if (EqualArgs(&psInst->asArg[0], &psInst->asArg[1]) &&
        !HasAbsoluteOrFloorModifier(psState, psInst, 0) &&
        !HasAbsoluteOrFloorModifier(psState, psInst, 1) &&
        GetSourceNegate(psState, psInst, 0) != GetSourceNegate(psState, psInst, 1)) {
        /* max(x, -x) = |x|, min(x, -x) = -|x| */
        SetSourceAbsolute(psState, psInst, 0, true);
        // With x = 3 the minimum of 3 and -3 is -3, so IFMIN takes the negated absolute value and
        // IFMAX the plain one.
        SetSourceNegate(psState, psInst, 0, bMin);
        ModifyOpcode(psState, psInst, IFMOV);
        // The result is an IFMOV that still carries modifiers. It is queued for another visit, and
        // the function returns false so that it is not finished as a move now.
        if (psWorkList != NULL)
            AddToArithSimpWorkList(psState, psWorkList, psInst);
    }
    return false;
}

bool FoldFloatUnary(COMPILER_STATE *psState, INST *psInst)
{
    float fValue;
    if (!GetFloat(psState, psInst, 0, &fValue))
        return false;
    float fResult;
    switch (psInst->eOpcode) {
    case IFSAT01:
        fResult = fValue < 0.0f ? 0.0f : (fValue > 1.0f ? 1.0f : fValue);
        break;
    case IFFRC:
        // The fraction is measured from the floor, so it is not negative for negative input: -1.25
        // - (-2) = 0.75.
        fResult = fValue - floorf(fValue);
        break;
    case IFCEIL:
        fResult = ceilf(fValue);
        break;
    case IFROUND:
        // roundf takes halves away from zero whatever the rounding mode is: 2.5 gives 3 and -2.5
        // gives -3.
        fResult = roundf(fValue);
        break;
    default:
        QLU_ASSERT(psState, !"a unary float opcode without a fold");
        return false;
    }
    BecomeMoveOfImmediate(psState, psInst, FloatToBits(fResult));
    return true;
}

bool FoldFCOMP(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFCOMP || psInst->eOpcode == IFCOMPBOOL);
    bool bResult;
    if (!EvaluateFloatComparison(psState, psInst, &bResult))
        return false;
    // IFCOMP delivers a predicate, so its result is 1 or 0 in a predicate move. IFCOMPBOOL
    // delivers a float, so true is the bit pattern of 1.0.
    if (psInst->eOpcode == IFCOMP) {
        SetOpcode(psState, psInst, IMOVPRED);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, bResult ? 1 : 0);
    } else {
        BecomeMoveOfImmediate(psState, psInst, bResult ? FLOAT_ONE_BITS : 0);
    }
    return true;
}

bool IsF32AF32Inst(COMPILER_STATE *psState, const INST *psInst)
{
    // The folds compute in single precision, so both formats must be F32; other instructions are
    // left alone.
    const AF32_PARAMS *psParams = GetAF32ParamsConst(psState, psInst);
    return psParams->auFormat[0] == FLOAT_FMT_F32 && psParams->auFormat[1] == FLOAT_FMT_F32;
}

/* The AF32 instruction becomes IFMOV of the hardware constant holding fValue. */
void BecomeFMovOfHardwareConstant(COMPILER_STATE *psState, INST *psInst, float fValue)
{
    SetOpcode(psState, psInst, IFMOV);
    SetSrcSpecialConstFloat(psState, psInst, 0, fValue);
}

// Returns true when the instruction became a move to be finished. Strict math still admits the
// results that are exact, such as 2^0 and log2(1).
bool FoldAF32(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    float fValue;
    if (!IsF32AF32Inst(psState, psInst) || !GetFloat(psState, psInst, 0, &fValue))
        return false;
    bool bStrict = InstRequiresStrictFPMath(psState, psInst);
    float fResult;
    switch (psInst->eOpcode) {
    // The mask selects the mantissa, which is zero for a power of two. Under strict math 0.25
    // folds to 4.0, while 3.0 (0x40400000) stays a runtime reciprocal.
    case IFRCP:
        /* 1/c is exact only for powers of two. */
        if (bStrict && (FloatToBits(fValue) & 0x007FFFFFu) != 0)
            return false;
        fResult = 1.0f / fValue;
        break;
    case IFEXP:
        if (FloatToBits(fValue) == 0) {
            BecomeFMovOfHardwareConstant(psState, psInst, 1.0f);
            SimplifyFMOVCore(psState, psInst);
            return true;
        }
        if (bStrict)
            return false;
        fResult = (float)exp2((double)fValue);
        break;
    case IFLOG:
    case IFLOG_HP:
        if (fValue == 1.0f) {
            // Unlike the 2^0 case, this leaves the IFMOV as it is and queues it, hence the false
            // return.
            BecomeFMovOfHardwareConstant(psState, psInst, 0.0f);
            if (psWorkList != NULL)
                AddToArithSimpWorkList(psState, psWorkList, psInst);
            return false;
        }
        if (bStrict)
            return false;
        fResult = Log2Single(fValue);
        break;
    case IFGCMP:
        // A straight line for small values and a power curve above them. At 1.0 the curve gives
        // 1.055 - 0.055 = 1.0.
        if (fValue <= 0.0031308f) {
            fResult = fValue * 12.92f;
        } else {
            float fPower = (float)pow((double)fValue, (double)0.4166666567325592f);
            fResult = fPower * 1.055f - 0.055f;
        }
        break;
    // The inverse of the IFGCMP curve. The branch point corresponds, since 0.0031308 * 12.92 is
    // about 0.04045, and 1.0 again maps to about 1.0.
    case IFGDCMP:
        if (fValue <= 0.04045f)
            fResult = fValue * 0.07739938f;
        else
            fResult = (float)pow((double)((fValue + 0.055f) * 0.94786733f), 2.4000000953674316);
        break;
    default:
        QLU_ASSERT(psState, !"an AF32 opcode without a fold");
        return false;
    }
    BecomeMoveOfImmediate(psState, psInst, FloatToBits(fResult));
    return true;
}

/* ---- Powers ---- */

typedef struct _POWER_OPERAND {
    // A register together with the modifier it is read with, so that a negated or absolute base
    // keeps its meaning until a multiply consumes it.
    ARG sArg;
    SOURCE_MODIFIER sMod;
} POWER_OPERAND;

/* x, x^2, x^4 and x^8, filled on demand. */
typedef struct _POWER_TABLE {
    // Entry i holds x^(2^i). A register type of QLU_REGTYPE_DUMMY marks an entry whose multiply
    // has not been emitted yet.
    POWER_OPERAND asEntry[4];
} POWER_TABLE;

void EmitPowerMultiply(COMPILER_STATE *psState, INST *psPowInst, const ARG *psDest,
                       const POWER_OPERAND *psOpA, const POWER_OPERAND *psOpB)
{
    // These are copies, so dropping the signs below does not change the table entry, which a later
    // multiply may read again.
    SOURCE_MODIFIER sModA = psOpA->sMod, sModB = psOpB->sMod;
    // Equal pointers mean a squaring. The sign cannot simply be dropped under a floor or clamp,
    // because floor(-x) and floor(x) differ in magnitude.
    if (psOpA == psOpB && !sModA.bFlr && !sModA.bClamp) {
        /* (-x)(-x) = |x||x| = x x */
        sModA.bNegate = sModB.bNegate = 0;
        sModA.bAbsolute = sModB.bAbsolute = 0;
    }
    INST *psMul = AllocInst(psState, psPowInst);
    SetOpcode(psState, psMul, IFMUL);
    SetDestFromArg(psState, psMul, 0, psDest);
    SetSrcFromArg(psState, psMul, 0, &psOpA->sArg);
    SetSourceModifier(psState, psMul, 0, &sModA);
    SetSrcFromArg(psState, psMul, 1, &psOpB->sArg);
    SetSourceModifier(psState, psMul, 1, &sModB);
    // Each multiply goes directly before the IFPOW, so the multiplies execute in the order they
    // are emitted and operands must be built before their users.
    InsertInstBefore(psState, psPowInst->psBlock, psMul, psPowInst);
}

void NewPowerTemp(COMPILER_STATE *psState, POWER_OPERAND *psOut)
{
    psOut->sArg = MakeNewTempArg(psState);
    InitSourceModifier(&psOut->sMod);
}

// Returns x^(2^uLevel), emitting its multiply on first request only. Level 3 on an empty table
// emits x^2, x^4 and x^8 in that order, because the recursion builds the lower power first.
const POWER_OPERAND *GetPowerOfTwoPower(COMPILER_STATE *psState, INST *psPowInst,
                                        POWER_TABLE *psTable, uint32_t uLevel)
{
    QLU_ASSERT(psState, uLevel >= 1 && uLevel < 4);
    POWER_OPERAND *psEntry = &psTable->asEntry[uLevel];
    if (psEntry->sArg.uType == QLU_REGTYPE_DUMMY) {
        const POWER_OPERAND *psHalf =
            uLevel == 1 ? &psTable->asEntry[0]
                        : GetPowerOfTwoPower(psState, psPowInst, psTable, uLevel - 1);
        NewPowerTemp(psState, psEntry);
        EmitPowerMultiply(psState, psPowInst, &psEntry->sArg, psHalf, psHalf);
    }
    return psEntry;
}

// Splits the exponent into powers of two from the top down. For 13 at level 3 it builds x^8, which
// also leaves x^2 and x^4 in the table, then the rest 5 as x * x^4, and finally x^5 * x^8: five
// multiplies in all.
void BuildIntegerPower(COMPILER_STATE *psState, INST *psPowInst, POWER_TABLE *psTable,
                       uint32_t uLevel, POWER_OPERAND *psOut, float fTarget)
{
    float fLevelPower = (float)(1u << uLevel);
    QLU_ASSERT(psState, fTarget >= 1.0f && fTarget <= 2.0f * fLevelPower);
    // The level is too large for the target, so it is skipped without emitting its power.
    if (fTarget < fLevelPower) {
        BuildIntegerPower(psState, psPowInst, psTable, uLevel - 1, psOut, fTarget);
        return;
    }
    const POWER_OPERAND *psEntry = uLevel == 0
                                       ? &psTable->asEntry[0]
                                       : GetPowerOfTwoPower(psState, psPowInst, psTable, uLevel);
    // An exact power of two is the table entry itself; at level 0 that is the base with its
    // original modifier.
    if (fTarget == fLevelPower) {
        *psOut = *psEntry;
        return;
    }
    if (fTarget == 2.0f * fLevelPower) {
        QLU_ASSERT(psState, uLevel > 0);
        NewPowerTemp(psState, psOut);
        EmitPowerMultiply(psState, psPowInst, &psOut->sArg, psEntry, psEntry);
        return;
    }
    POWER_OPERAND sRest;
    BuildIntegerPower(psState, psPowInst, psTable, uLevel - 1, &sRest, fTarget - fLevelPower);
    NewPowerTemp(psState, psOut);
    // The rest may be the base itself. Its modifier comes along, so the cube of -x is (-x) * x^2
    // and keeps its sign.
    EmitPowerMultiply(psState, psPowInst, &psOut->sArg, &sRest, psEntry);
}

/* The IFPOW becomes an AF32 function of source 0 taken from uSrc with its modifier. */
void BecomeAF32Of(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode, const ARG *psArg,
                  const SOURCE_MODIFIER *psMod)
{
    // Both are copied before the opcode changes, since psMod may point into this very instruction,
    // as it does in the square-root case.
    ARG sArg = *psArg;
    SOURCE_MODIFIER sMod = *psMod;
    bool bLowp = GetBit(psInst->auFlag, INST_LOWP);
    SetOpcode(psState, psInst, eOpcode);
    // The low-precision flag is read before SetOpcode and written back after it, so the new
    // function keeps the precision of the power.
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
    // With both formats set to F32, the result passes IsF32AF32Inst and can be folded later.
    psInst->u.psAF32->auFormat[0] = FLOAT_FMT_F32;
    psInst->u.psAF32->auFormat[1] = FLOAT_FMT_F32;
    SetSrcFromArg(psState, psInst, 0, &sArg);
    SetSourceModifier(psState, psInst, 0, &sMod);
    // The exponent of the old IFPOW must not remain as a source that the new function appears to
    // read.
    for (uint32_t uArg = 1; uArg < GetArgumentCount(psInst); uArg++)
        SetSrcUnused(psState, psInst, uArg);
}

/* x^y with a constant base: 2^y and 0.5^y directly, else 2^(y log2 x). */
bool FoldPowerOfConstantBase(COMPILER_STATE *psState, INST *psInst, float fBase)
{
    SOURCE_MODIFIER sExpMod = *GetSourceModifier(psState, psInst, 1);
    ARG sExp = psInst->asArg[1];
    if (fBase == 0.5f || fBase == 2.0f) {
        if (fBase == 0.5f)
            sExpMod.bNegate = !sExpMod.bNegate;
        BecomeAF32Of(psState, psInst, IFEXP, &sExp, &sExpMod);
        return false;
    }
    // The two bases above need no logarithm; all others go through a rounded one, which strict
    // math does not accept.
    if (InstRequiresStrictFPMath(psState, psInst))
        return false;
    INST *psMul = AllocInst(psState, psInst);
    SetOpcode(psState, psMul, IFMUL);
    // The helper multiply takes over the predicate and precise flags of the power it serves.
    CopyInstPredicate(psState, psMul, psInst);
    CopyInstPreciseFlags(psState, psMul, psInst);
    ARG sProduct = MakeNewTempArg(psState);
    SetDestFromArg(psState, psMul, 0, &sProduct);
    SetSrcFromArg(psState, psMul, 0, &sExp);
    SetSourceModifier(psState, psMul, 0, &sExpMod);
    // For a base of 4 the factor is 2, giving 2^(2y).
    SetSrc(psState, psMul, 1, QLU_REGTYPE_IMMEDIATE, FloatToBits(Log2Single(fBase)));
    InsertInstBefore(psState, psInst->psBlock, psMul, psInst);
    SOURCE_MODIFIER sEmpty;
    InitSourceModifier(&sEmpty);
    // The exponent's modifier was already applied in the multiply, so the product is read without
    // one.
    BecomeAF32Of(psState, psInst, IFEXP, &sProduct, &sEmpty);
    return false;
}

bool FoldFPOW(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFPOW);
    float fBase, fExp;
    bool bBase = GetFloat(psState, psInst, 0, &fBase);
    bool bExp = GetFloat(psState, psInst, 1, &fExp);
    bool bStrict = InstRequiresStrictFPMath(psState, psInst);
    if (bBase && bExp && !bStrict) {
        // Computed as 2^(e * log2 b), the same route the expansion for a variable exponent takes,
        // instead of calling pow on the base directly.
        float fProduct = fExp * Log2Single(fBase);
        BecomeMoveOfImmediate(psState, psInst, FloatToBits((float)pow(2.0, (double)fProduct)));
        return true;
    }
    // 1^y is 1 for any y, so this also holds under strict math and with an unknown exponent.
    if (bBase && fBase == 1.0f) {
        BecomeMoveOfImmediate(psState, psInst, FLOAT_ONE_BITS);
        return true;
    }
    if (!bExp)
        return bBase ? FoldPowerOfConstantBase(psState, psInst, fBase) : false;

    if (fExp == 0.0f) {
        BecomeMoveOfImmediate(psState, psInst, FLOAT_ONE_BITS);
        return true;
    }
    if (fExp == 1.0f) {
        // The move reads the base from source 0 together with its modifier.
        ModifyOpcode(psState, psInst, IFMOV);
        SimplifyFMOVCore(psState, psInst);
        return true;
    }
    // With both operands constant, this is reached only under strict math, so only the bases 0.5
    // and 2 are still rewritten.
    if (bBase)
        return FoldPowerOfConstantBase(psState, psInst, fBase);
    if (bStrict)
        return false;
    // Accepts the whole exponents 2 to 15, the range that the four table entries can cover.
    if (fExp > 1.0f && fExp < 16.0f && fExp == floorf(fExp)) {
        POWER_TABLE sTable;
        for (POWER_OPERAND &sEntry : sTable.asEntry) {
            InitArg(&sEntry.sArg);
            sEntry.sArg.uType = QLU_REGTYPE_DUMMY;
            InitSourceModifier(&sEntry.sMod);
        }
        sTable.asEntry[0].sArg = psInst->asArg[0];
        sTable.asEntry[0].sMod = *GetSourceModifier(psState, psInst, 0);
        POWER_OPERAND sResult;
        BuildIntegerPower(psState, psInst, &sTable, 3, &sResult, fExp);
        // An exponent of 1 was handled above, so the result is always a fresh temporary without
        // modifiers. IMOV could not apply one.
        QLU_ASSERT(psState, !IsSourceModifierUsed(&sResult.sMod));
        SetOpcode(psState, psInst, IMOV);
        SetSrcFromArg(psState, psInst, 0, &sResult.sArg);
        return true;
    }
    if (fExp == 0.5f) {
        ARG sBase = psInst->asArg[0];
        // The new instruction is a square root rather than a move, so the function goes on to
        // return false.
        BecomeAF32Of(psState, psInst, IFSQRT, &sBase, GetSourceModifier(psState, psInst, 0));
    }
    return false;
}

} // namespace

// Dispatches on the opcode. True means the instruction is now a move that the caller must finish;
// false covers both no change and a rewrite into something else.
bool FoldFloatInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    switch (psInst->eOpcode) {
    case IFMOV:
        SimplifyFMOVCore(psState, psInst);
        return true;
    case IFADD:
        return FoldFADD(psState, psInst);
    case IFMUL:
    case IFMAD:
        SimplifyFMULCore(psState, psInst);
        // SimplifyFMULCore reports nothing, so the resulting opcode tells whether a move came out.
        return psInst->eOpcode == IMOV || psInst->eOpcode == IFMOV;
    case IFMIN:
    case IFMAX:
        return FoldFMinMax(psState, psInst, psWorkList);
    case IFSAT01:
    case IFFRC:
    case IFCEIL:
    case IFROUND:
        return FoldFloatUnary(psState, psInst);
    case IFCOMP:
    case IFCOMPBOOL:
        return FoldFCOMP(psState, psInst);
    case IFRCP:
    case IFEXP:
    case IFLOG:
    case IFLOG_HP:
    case IFGCMP:
    case IFGDCMP:
        return FoldAF32(psState, psInst, psWorkList);
    case IFPOW:
        return FoldFPOW(psState, psInst);
    default:
        QLU_ASSERT(psState, !"an opcode without a float simplifier");
        return false;
    }
}

namespace {

// Shared body of the public simplifiers: fold first, and finish only what became a move.
void SimplifyFloat(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    if (FoldFloatInst(psState, psInst, psWorkList)) {
        // Guards the contract of FoldFloatInst, because finishing any other opcode as a move would
        // be wrong.
        QLU_ASSERT(psState, IsMoveOpcode(psInst->eOpcode));
        FinishAsMove(psState, psInst, psWorkList);
    }
}

} // namespace

/* The IFMOV row is move elimination's TryEliminateFMOV, which runs SimplifyFMOVCore first. */
void SimplifyFADD(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    // The entry points differ only in the opcodes they accept; the actual choice of fold is made
    // again in FoldFloatInst.
    QLU_ASSERT(psState, psInst->eOpcode == IFADD);
    SimplifyFloat(psState, psInst, psWorkList);
}

void SimplifyFMULOrFMAD(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMUL || psInst->eOpcode == IFMAD);
    SimplifyFloat(psState, psInst, psWorkList);
}

// Has no opcode check of its own; an opcode without a fold is caught by the default case of
// FoldFloatInst.
void SimplifyFloatUnary(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyFloat(psState, psInst, psWorkList);
}

void SimplifyAF32(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyFloat(psState, psInst, psWorkList);
}

void SimplifyFMinMax(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyFloat(psState, psInst, psWorkList);
}

// A power may come back as an IFEXP, an IFSQRT or a chain of multiplies ending in an IMOV; only
// the forms that are moves are finished here.
void SimplifyFPOW(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyFloat(psState, psInst, psWorkList);
}

// A folded IFCOMP reaches the finishing step as IMOVPRED, the one case here where the move writes
// a predicate.
void SimplifyFCOMP(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyFloat(psState, psInst, psWorkList);
}
