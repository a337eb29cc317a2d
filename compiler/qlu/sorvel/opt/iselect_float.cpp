/*
 * Floating-point combining: a multiply and an add become one multiply-add,
 * constants fold through chains of adds and of multiplies, an add and a
 * subtract of one value cancel, a shared multiplicand is factored out, a
 * negation moves into a source modifier and a scale to a format's maximum
 * moves into a pack. All of it reorders rounding, so none of it runs where the
 * program asks for strict or precise arithmetic.
 *
 * A rewritten instruction is simplified only up to the point where it would
 * become a move handed to move elimination: the pair's caller still holds both
 * instructions, and the walker hands moves to move elimination itself.
 */
#include <cfloat>
#include <cmath>

#include "cfg/cfg_access.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/constcalc.h"
#include "opt/floatsimp.h"
#include "opt/isel.h"
#include "opt/iselect.h"
#include "opt/regpack.h"
#include "usedef.h"

// Asked by the combines that regroup or distribute terms. ComboFMulAddToMad tests the contraction
// flag instead, since fusing a multiply with its add keeps the grouping as written.
static bool IsStrictFPMath(COMPILER_STATE *psState)
{
    return (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0;
}

static bool IsLowp(const INST *psInst)
{
    return GetBit(psInst->auFlag, INST_LOWP);
}

/* A fused instruction is of low precision only when both of its parts were. */
static void SetFusedLowp(INST *psInst, bool bFirst, bool bSecond)
{
    SetBit(psInst->auFlag, INST_LOWP, bFirst && bSecond);
}

// For sources that must be able to carry a modifier; a source without one stops at the assertion.
// Callers that go on to rewrite the instruction copy the structure out first, because the rewrite
// may change what the pointer refers to.
static const SOURCE_MODIFIER *ModOf(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    QLU_ASSERT(psState, psMod != NULL);
    return psMod;
}

/* Sets a source to the argument with the modifier. */
static void SetSrcWithMod(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, const ARG *psArg,
                          const SOURCE_MODIFIER *psMod)
{
    // Both inputs are copied before the first write, so psArg and psMod may point into psInst
    // itself. The modifier goes in after the argument, so that it describes the new source and not
    // the old one.
    ARG sArg = *psArg;
    SOURCE_MODIFIER sMod = *psMod;
    SetSrcFromArg(psState, psInst, uArg, &sArg);
    SetSourceModifier(psState, psInst, uArg, &sMod);
}

static void SetImmediateFloat(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, float fValue)
{
    // The modifier is cleared because fValue already includes any sign; a negation left over from
    // the former operand would apply a second time.
    SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, FloatToBits(fValue));
    ClearSourceModifier(psState, psInst, uArg);
}

/* The simplifier's rules, stopping short of handing a resulting move on. */
static void Resimplify(COMPILER_STATE *psState, INST *psInst)
{
    FoldFloatInst(psState, psInst, NULL);
}

// Gives an add whose operands were just replaced a form the hardware accepts, then simplifies it.
// Callers must have set the opcode to IFADD and both sources before the call.
void FixFAddSourceModifiers(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFADD);
    const SOURCE_MODIFIER *psMod0 = GetSourceModifier(psState, psInst, 0);
    const SOURCE_MODIFIER *psMod1 = GetSourceModifier(psState, psInst, 1);
    QLU_ASSERT(psState, psMod0 != NULL);
    QLU_ASSERT(psState, psMod1 != NULL);
    auto Valid = [&](const SOURCE_MODIFIER *psMod, uint32_t uArg) {
        return IsValidSourceModifier(psState, psInst, uArg, psMod->bNegate, psMod->bAbsolute,
                                     psMod->bFlr, psMod->uComponent);
    };
    // A modifier may be valid on one source and not on the other. The operands are swapped when
    // the present placement fails and the swapped one fits both; if neither order fits, the order
    // stays as it is.
    if ((!Valid(psMod0, 0) || !Valid(psMod1, 1)) && Valid(psMod0, 1) && Valid(psMod1, 0))
        CommuteSrc01(psState, psInst);
    Resimplify(psState, psInst);
}

// Reads an instruction as a sum of two terms: an IFADD directly, or an IFMAD with a factor of 1 or
// -1, so that x * -1 + c is described as (-x) + c. If puUseIdx is given, it holds a source number
// on entry and the matching term number on return. The instruction itself is not changed.
bool DescribeFloatAdd(COMPILER_STATE *psState, INST *psInst, FLOAT_SUM *psSum, uint32_t *puUseIdx)
{
    if (psInst->eOpcode == IFADD) {
        for (uint32_t uOp = 0; uOp < 2; uOp++) {
            psSum->asArg[uOp] = psInst->asArg[uOp];
            psSum->asMod[uOp] = *ModOf(psState, psInst, uOp);
        }
        return true;
    }
    if (psInst->eOpcode != IFMAD)
        return false;
    uint32_t uImmSrc = QLU_UNDEF;
    float fOne = 0.0f;
    // The search stops at the first source that is 1 or -1; the other factor then becomes term 0.
    for (uint32_t uSrc = 0; uSrc < 2 && uImmSrc == QLU_UNDEF; uSrc++) {
        float fValue;
        if (GetImmediateFloatSrcValue(psState, psInst, uSrc, &fValue) &&
            (fValue == 1.0f || fValue == -1.0f)) {
            uImmSrc = uSrc;
            fOne = fValue;
        }
    }
    if (uImmSrc == QLU_UNDEF)
        return false;
    psSum->asArg[0] = psInst->asArg[1 - uImmSrc];
    psSum->asMod[0] = *ModOf(psState, psInst, 1 - uImmSrc);
    // A factor of -1 becomes a flipped negation on the remaining factor, so an operand that was
    // already negated comes out positive.
    if (fOne < 0.0f)
        psSum->asMod[0].bNegate = !psSum->asMod[0].bNegate;
    psSum->asArg[1] = psInst->asArg[2];
    psSum->asMod[1] = *ModOf(psState, psInst, 2);
    if (puUseIdx != NULL) {
        // Sources of the multiply-add are renumbered as terms: the addend, source 2, is term 1,
        // and the factor that is kept is term 0 whichever slot it was in. For 1.0 * r + c, a use
        // in source 1 becomes term 0. The use cannot be the factor that was dropped.
        uint32_t uRemapSrc = *puUseIdx;
        QLU_ASSERT(psState, uRemapSrc != uImmSrc);
        *puUseIdx = uRemapSrc == 2 ? 1 : 0;
    }
    return true;
}

// Recognizes one half of a clamp to the range 0 to 1, either min(x, 1) or max(x, 0), with the
// operands in either order, and returns the source number of x. *puIndex is written on success
// alone.
bool GetClampSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t *puIndex)
{
    float fBound;
    if (psInst->eOpcode == IFMIN)
        fBound = 1.0f;
    else if (psInst->eOpcode == IFMAX)
        fBound = 0.0f;
    else
        return false;
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        float fValue;
        // The bit patterns are compared rather than the values, so max(x, -0.0) does not match
        // although -0.0 == 0.0. A modifier on x also prevents the match, because the caller gets
        // just an index and would not learn of it.
        if (GetImmediateFloatSrcValue(psState, psInst, uSrc, &fValue) &&
            FloatToBits(fValue) == FloatToBits(fBound) &&
            !HasAnySourceModifier(psState, psInst, 1 - uSrc)) {
            *puIndex = 1 - uSrc;
            return true;
        }
    }
    return false;
}

/* The single-use source of psInst's result in psNextInst without absolute or floor, or -1. */
static int32_t PlainUseIdx(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    // A negated use is let through, so a caller has to fold that sign into whatever it builds.
    // Absolute and floor are refused because they cannot be distributed over a sum or moved onto
    // one factor by flipping a sign.
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0 || HasAbsoluteOrFloorModifier(psState, psNextInst, (uint32_t)iUse))
        return -1;
    return iUse;
}

// Asked by the combines that keep psInst but make it compute a different value. The array may be
// missing altogether, so it is tested before its first entry.
static bool NoOldDest(const INST *psInst)
{
    return psInst->apsOldDest == NULL || psInst->apsOldDest[0] == NULL;
}

// Turns (a + b) - a into b. Both instructions are described as sums; if psNextInst reads the first
// sum negated, the sign is pushed into its terms, and then a term of psInst is sought that is the
// opposite of psNextInst's other term. For a - (a + b) the terms become -a and -b, a cancels, and
// a move of -b remains.
bool ComboFAddCancel(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    FLOAT_SUM sA, sB;
    if (InstRequiresPreciseMath(psState, psInst) || InstIsPrecise(psInst) ||
        InstIsPrecise(psNextInst) || !DescribeFloatAdd(psState, psInst, &sA, NULL))
        return false;
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    int32_t iUse = PlainUseIdx(psState, psInst, psNextInst);
    if (iUse < 0)
        return false;
    // The use is found as a source number of psNextInst, and DescribeFloatAdd below converts uJ to
    // a term number. From then on 1 - uJ selects the term that is added to psInst's result.
    uint32_t uJ = (uint32_t)iUse;
    if (!DescribeFloatAdd(psState, psNextInst, &sB, &uJ) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    if (sB.asMod[uJ].bNegate) {
        sA.asMod[0].bNegate = !sA.asMod[0].bNegate;
        sA.asMod[1].bNegate = !sA.asMod[1].bNegate;
    }
    const ARG *psB = &sB.asArg[1 - uJ];
    const SOURCE_MODIFIER *psBMod = &sB.asMod[1 - uJ];
    if (psBMod->bFlr)
        return false;
    for (uint32_t uI = 0; uI < 2; uI++) {
        const SOURCE_MODIFIER *psAMod = &sA.asMod[uI];
        // The two terms must agree in register, component and absolute value and differ in sign.
        // With equal signs, as in (a + b) + a, nothing cancels and the search goes on to the other
        // term.
        if (!EqualArgs(psB, &sA.asArg[uI]) || psBMod->uComponent != psAMod->uComponent ||
            psBMod->bAbsolute != psAMod->bAbsolute || psAMod->bFlr ||
            psBMod->bNegate == psAMod->bNegate)
            continue;
        /* Ai and B cancel: what is left is the other operand. */
        ARG sRest = sA.asArg[1 - uI];
        SOURCE_MODIFIER sRestMod = sA.asMod[1 - uI];
        // The surviving operand may still carry a modifier, for example the negation pushed in
        // above. It then needs the float move; a plain operand takes IMOV.
        if (IsSourceModifierUsed(&sRestMod)) {
            SetOpcode(psState, psInst, IFMOV);
            SetSrcWithMod(psState, psInst, 0, &sRest, &sRestMod);
        } else {
            SetOpcode(psState, psInst, IMOV);
            SetSrcFromArg(psState, psInst, 0, &sRest);
        }
        // psInst now holds the merged computation and takes over the place and result of
        // psNextInst. The other combines that end in this call work the same way, so psInst has to
        // be in its final form before it.
        CombineInstructions(psState, psInst, psNextInst);
        return true;
    }
    return false;
}

// Fuses a * b + c into one multiply-add. The multiply must be unpredicated or have the add's
// predicate, and neither of its factors may be floored. psPassState may be NULL, in which case the
// accumulation buffer test is skipped.
bool ComboFMulAddToMad(COMPILER_STATE *psState, ISELECT_PASS_STATE *psPassState, INST *psInst,
                       INST *psNextInst)
{
    if ((psState->uCompilerFlags2 & UF2_NO_FP_CONTRACT) != 0 || InstIsPrecise(psInst) ||
        InstIsPrecise(psNextInst) || GetSourceFloor(psState, psInst, 0) ||
        GetSourceFloor(psState, psInst, 1) || psNextInst->eOpcode != IFADD ||
        (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY && !EqualPredicates(psInst, psNextInst)))
        return false;
    int32_t iUse = PlainUseIdx(psState, psInst, psNextInst);
    if (iUse < 0)
        return false;
    // Both precision bits are read before the opcode changes, and the fused instruction gets its
    // bit from these saved values.
    bool bMulLowp = IsLowp(psInst), bAddLowp = IsLowp(psNextInst);
    /* A full-precision multiply stays apart from a low-precision add that feeds the
     * accumulation buffer. */
    if (bAddLowp && !bMulLowp && psPassState != NULL && psPassState->psAccumBufferInsts != NULL &&
        IntermediateRegisterMapGet(psPassState->psAccumBufferInsts, psNextInst->uId) != NULL)
        return false;
    uint32_t uA = (uint32_t)iUse;
    ModifyOpcode(psState, psInst, IFMAD);
    SetFusedLowp(psInst, bMulLowp, bAddLowp);
    // The add's other operand becomes the addend together with its modifiers. If the add read the
    // product negated, the sign moves to the first factor: c - a * b becomes (-a) * b + c.
    CopySrcAndModifier(psState, psInst, 2, psNextInst, 1 - uA);
    if (GetSourceNegate(psState, psNextInst, uA))
        InvertSourceNegate(psState, psInst, 0);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* The first of sources 0 and 1 that is a float constant (with its modifier), or QLU_UNDEF. */
static uint32_t FindImmediateFloatSrc01(COMPILER_STATE *psState, const INST *psInst, float *pfValue)
{
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
        if (GetImmediateFloatSrcValue(psState, psInst, uSrc, pfValue))
            return uSrc;
    return QLU_UNDEF;
}

// Distributes a multiply over an add of a constant: (x + 2) * 3 becomes x * 3 + 6. The constant
// may be in either source of the add and the sum in either source of the multiply. When the
// constant is 1, the other factor need not be a constant.
bool ComboFAddMulToMad(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    float fB;
    if (IsStrictFPMath(psState) || InstIsPrecise(psInst) || InstIsPrecise(psNextInst) ||
        psNextInst->eOpcode != IFMUL || !EqualPredicates(psInst, psNextInst))
        return false;
    uint32_t uI = FindImmediateFloatSrc01(psState, psInst, &fB);
    if (uI == QLU_UNDEF || GetSourceFloor(psState, psInst, 1 - uI))
        return false;
    int32_t iUse = PlainUseIdx(psState, psInst, psNextInst);
    if (iUse < 0)
        return false;
    uint32_t uJ = (uint32_t)iUse;
    float fA = 0.0f;
    // For a constant other than 1 the new addend is a product that must be computed here, so the
    // multiplier has to be an immediate. Writing the test as a negated comparison rejects NaN as
    // well as infinity.
    if (fB != 1.0f &&
        (!GetImmediateFloatSrcValue(psState, psNextInst, 1 - uJ, &fA) || !(fabsf(fA) <= FLT_MAX)))
        return false;

    bool bLowp = IsLowp(psInst) && IsLowp(psNextInst);
    ModifyOpcode(psState, psInst, IFMAD);
    // x stays in source 1 - uI throughout. Source uI, which held the constant of the add, receives
    // the multiplier.
    if (fB == 1.0f) {
        /* (x + 1) * y = x * y + y */
        CopySrcAndModifier(psState, psInst, uI, psNextInst, 1 - uJ);
        CopySrcAndModifier(psState, psInst, 2, psNextInst, 1 - uJ);
    } else {
        /* (x + b) * a = x * a + a * b */
        SetImmediateFloat(psState, psInst, uI, fA);
        SetImmediateFloat(psState, psInst, 2, fA * fB);
    }
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
    // If the multiply read the sum negated, both parts change sign: -(x + 2) * 3 becomes (-x) * 3
    // + (-6). This comes after source 2 is written, or the inversion would be lost.
    if (GetSourceNegate(psState, psNextInst, uJ)) {
        InvertSourceNegate(psState, psInst, 1 - uI);
        InvertSourceNegate(psState, psInst, 2);
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* An immediate, a hardware constant or, when constant calculations move to the secondary
 * program, a temporary computed there. */
static bool IsConstantLike(COMPILER_STATE *psState, const ARG *psArg)
{
    if (IsImmediateOrSpecialConstArg(psArg))
        return true;
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 ||
        psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    return psChain != NULL && IsDefInSecondaryProgram(psState, psChain);
}

// Gathers two constants of a chain into one: (x * 2) * 3 becomes x * 6, and (x + 2) + 3 becomes x
// + 5. Two immediates are folded here; with other constants a new instruction computes the
// combined value in front of psInst.
bool ComboReassociateConst(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    QLU_ASSERT(psState, eOpcode == IFMUL || eOpcode == IFADD);
    if (IsStrictFPMath(psState) || InstIsPrecise(psInst) || InstIsPrecise(psNextInst) ||
        psNextInst->eOpcode != eOpcode || !EqualPredicates(psInst, psNextInst))
        return false;
    bool bConst0 = IsConstantLike(psState, &psInst->asArg[0]);
    bool bConst1 = IsConstantLike(psState, &psInst->asArg[1]);
    // Exactly one source may be constant. With none there is nothing to gather, and with two there
    // is no x to keep.
    if (bConst0 == bConst1)
        return false;
    uint32_t uI = bConst0 ? 0 : 1;
    int32_t iUse = PlainUseIdx(psState, psInst, psNextInst);
    if (iUse < 0)
        return false;
    // uJ is the constant side of psNextInst, the source opposite the one that reads psInst's
    // result.
    uint32_t uJ = 1 - (uint32_t)iUse;
    if (!IsConstantLike(psState, &psNextInst->asArg[uJ]))
        return false;
    bool bNeg = GetSourceNegate(psState, psNextInst, (uint32_t)iUse);
    bool bAdd = eOpcode == IFADD;

    float fC1, fC2;
    bool bImmediates = GetImmediateFloatSrcValue(psState, psInst, uI, &fC1) &&
                       GetImmediateFloatSrcValue(psState, psNextInst, uJ, &fC2);
    ARG sNew;
    if (bImmediates) {
        // A negated use affects the constant part of a sum but not that of a product, where the
        // sign goes to x. For -(x + 2) + 5 the constant is 5 - 2 = 3 and the result is (-x) + 3.
        float fValue = !bAdd ? fC1 * fC2 : bNeg ? fC2 - fC1 : fC1 + fC2;
        sNew.uType = QLU_REGTYPE_IMMEDIATE;
        sNew.uNumber = FlushDenormalToZero(FloatToBits(fValue));
    } else {
        // The new instruction has a single precision setting, so constants from instructions of
        // different precision are not combined.
        if (IsLowp(psInst) != IsLowp(psNextInst))
            return false;
        const ARG *psC2 = &psNextInst->asArg[uJ];
        if (!IsImmediateOrSpecialConstArg(psC2)) {
            // The new instruction is placed before psInst and reads the second constant there, so
            // a temporary must be defined by something that dominates psInst. Otherwise it would
            // be read before it is written.
            INST *psC2Def = GetArgDefInst(psState, psC2, NULL);
            if (psC2Def != NULL && !InstDominates(psState, psC2Def, psInst))
                return false;
        }
        /* c1 op c2 computed once, before the first instruction. */
        INST *psConst = AllocInst(psState, psInst);
        SetOpcode(psState, psConst, eOpcode);
        SetBit(psConst->auFlag, INST_LOWP, IsLowp(psInst));
        sNew = MakeNewTempArg(psState);
        SetDestFromArg(psState, psConst, 0, &sNew);
        CopySrcAndModifier(psState, psConst, 0, psInst, uI);
        CopySrcAndModifier(psState, psConst, 1, psNextInst, uJ);
        if (bAdd && bNeg)
            InvertSourceNegate(psState, psConst, 0);
        InsertInstBefore(psState, psInst->psBlock, psConst, psInst);
        // The combined constant is itself a constant calculation, so it is offered to that pass
        // when the pass has state to record it in.
        if (psState->psConstCalcState != NULL)
            TryMarkConstCalcInst(psState, psState->psConstCalcState, psConst);
    }
    SetSrcFromArg(psState, psInst, uI, &sNew);
    // The modifiers of the old constants are already part of the new value and must not apply
    // again.
    ClearSourceModifier(psState, psInst, uI);
    /* -(x op c1) op c2: the negation moves onto x (x's sign for a product, both terms' for a
     * sum, whose constant part took it above). */
    if (bNeg)
        InvertSourceNegate(psState, psInst, 1 - uI);
    // The combined constant may be trivial: (x * 2) * 0.5 leaves x * 1. Simplification comes
    // before the merge, while both instructions of the pair still exist.
    Resimplify(psState, psInst);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Removes a move that just negates a product: -(a * b) becomes (-a) * b. If a was already negated,
// the two signs cancel.
bool ComboFMulNegMove(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMUL);
    if (psNextInst->eOpcode != IFMOV || !EqualPredicates(psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]))
        return false;
    const SOURCE_MODIFIER *psMoveMod = ModOf(psState, psNextInst, 0);
    /* Only the negation: a component select or a clamp of the move has no place in the
     * multiply's sources. */
    if (!psMoveMod->bNegate || psMoveMod->bAbsolute || psMoveMod->bFlr || psMoveMod->bClamp ||
        psMoveMod->uComponent != 0)
        return false;
    const SOURCE_MODIFIER *psSrcMod = GetSourceModifier(psState, psInst, 0);
    QLU_ASSERT(psState, psSrcMod != NULL);
    // The flipped sign has to be valid on source 0 along with the modifiers already there. Source
    // 1 is not tried as an alternative.
    if (!IsValidSourceModifier(psState, psInst, 0, !psSrcMod->bNegate, psSrcMod->bAbsolute,
                               psSrcMod->bFlr, psSrcMod->uComponent))
        return false;
    InvertSourceNegate(psState, psInst, 0);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* Sets or clears the low-precision bit of both instructions by whether both had it. */
static void SetPairLowp(INST *psA, INST *psB)
{
    bool bBoth = IsLowp(psA) && IsLowp(psB);
    SetBit(psA->auFlag, INST_LOWP, bBoth);
    SetBit(psB->auFlag, INST_LOWP, bBoth);
}

// Factors out a shared multiplicand x. Both instructions survive: psInst becomes the sum of the
// other two factors and psNextInst the multiply by x. Without an addend in psInst, x * p followed
// by x * q + r becomes r = p + q and x * r, which saves the multiply-add.
bool ComboMadOperands(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    if (IsStrictFPMath(psState) || psNextInst->eOpcode != IFMAD ||
        !EqualPredicates(psInst, psNextInst) || psInst->uDestCount != 1 || !NoOldDest(psInst))
        return false;
    const ARG *psArgs = psNextInst->asArg;
    if (EqualArgs(&psArgs[0], &psArgs[1]) || EqualArgs(&psArgs[0], &psArgs[2]) ||
        EqualArgs(&psArgs[1], &psArgs[2]) ||
        !IsSingleUseInSrc(psState, psNextInst, 2, &psInst->asDest[0]) ||
        HasAnySourceModifier(psState, psNextInst, 2))
        return false;
    uint32_t uI = QLU_UNDEF, uM = QLU_UNDEF;
    // The shared factor must match in its modifiers too, since x * p + (-x) * q is not x * (p +
    // q). uI is its place in psInst and uM its place in psNextInst.
    for (uint32_t uA = 0; uA < 2 && uI == QLU_UNDEF; uA++)
        for (uint32_t uB = 0; uB < 2 && uI == QLU_UNDEF; uB++)
            if (EqualSrcArgsWithModifiers(psState, psInst, uA, psNextInst, uB)) {
                uI = uA;
                uM = uB;
            }
    if (uI == QLU_UNDEF)
        return false;

    /* x * p (+ c) and x * q + that: (p + q) first, then x * (p + q) (+ c). */
    bool bWasMad = psInst->eOpcode == IFMAD;
    ARG sC;
    SOURCE_MODIFIER sCMod;
    // The addend is saved now because psInst is about to become an add, which has no third source.
    if (bWasMad) {
        sC = psInst->asArg[2];
        sCMod = *ModOf(psState, psInst, 2);
    }
    // q overwrites the shared factor in psInst, leaving p and q as its two sources. It must be
    // copied before psNextInst's slot for q is redirected to the sum.
    CopySrcAndModifier(psState, psInst, uI, psNextInst, 1 - uM);
    ARG sResult = psInst->asDest[0];
    SetSrcFromArg(psState, psNextInst, 1 - uM, &sResult);
    ClearSourceModifier(psState, psNextInst, 1 - uM);
    if (bWasMad)
        SetSrcWithMod(psState, psNextInst, 2, &sC, &sCMod);
    ModifyOpcodeKeepFlag(psState, psInst, IFADD);
    // When psInst was a plain multiply there is no addend left, and source 2 of psNextInst, which
    // read the old product, goes away with the change to a multiply.
    if (!bWasMad)
        ModifyOpcodeKeepFlag(psState, psNextInst, IFMUL);
    SetPairLowp(psInst, psNextInst);
    FixFAddSourceModifiers(psState, psInst);
    // The result register now holds p + q and no longer the product, so the source definitions
    // recorded for it do not apply.
    ClearDestSrcDefSet(psState, psInst, 0);
    // psInst now reads q, which may be defined between the two instructions. Moving it directly
    // before psNextInst puts it after that definition.
    MoveInstBefore(psState, psInst, psNextInst);
    return true;
}

// Lets a pack do the scaling: x * 255 packed to U8888 becomes a pack of x with scaling turned on.
// It applies to packs of one channel that do not scale yet and do not round toward zero.
bool ComboFMulPack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    if (psNextInst->eOpcode != IPCK || GetPCKToChanCount(psState, psNextInst) != 1 ||
        GetPCKToScale(psState, psNextInst) ||
        psNextInst->u.psPckTo->eRoundMode == UF_PCK_ARG3_RND_TO_ZERO ||
        !PredicateContains(psState, psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]))
        return false;
    float fMax;
    switch (GetPCKToDestFormat(psState, psNextInst)) {
    case UF_PCK_FORMAT_U8888:
        fMax = 255.0f;
        break;
    case UF_PCK_FORMAT_S8888:
        fMax = 127.0f;
        break;
    case UF_PCK_FORMAT_U1616:
        fMax = 65535.0f;
        break;
    case UF_PCK_FORMAT_S1616:
        fMax = 32767.0f;
        break;
    default:
        return false;
    }
    uint32_t uMax = QLU_UNDEF;
    for (uint32_t uSrc = 0; uSrc < 2 && uMax == QLU_UNDEF; uSrc++) {
        float fValue;
        // The constant has to be the full scale of this very format. A multiply by 255 in front of
        // an S8888 pack, whose maximum is 127, is left alone.
        if (GetImmediateFloatSrcValue(psState, psInst, uSrc, &fValue) && fValue == fMax)
            uMax = uSrc;
    }
    if (uMax == QLU_UNDEF)
        return false;
    ARG sX = psInst->asArg[1 - uMax];
    SOURCE_MODIFIER sXMod = *ModOf(psState, psInst, 1 - uMax);
    // A modifier on x would have nowhere to go if the pack's source takes none.
    if (IsSourceModifierUsed(&sXMod) && GetSourceModifier(psState, psNextInst, 0) == NULL)
        return false;
    // psInst turns into a copy of the pack, which overwrites its sources; x was saved above for
    // that reason. The copied source 0 still names psInst's own result until x replaces it.
    CopyInst(psState, psInst, psNextInst);
    SetSrcFromArg(psState, psInst, 0, &sX);
    if (GetSourceModifier(psState, psInst, 0) != NULL)
        SetSourceModifier(psState, psInst, 0, &sXMod);
    SetPCKToScale(psState, psInst, true);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Splits a multiply-add followed by an add so that the two addends are summed first. psInst
// becomes that sum in a new temporary, and psNextInst becomes the multiply-add that reads it and
// keeps its own result register.
bool ComboFMadAdd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFMAD);
    if (IsStrictFPMath(psState) || psNextInst->eOpcode != IFADD ||
        !EqualPredicates(psInst, psNextInst) || psInst->uDestCount != 1 || !NoOldDest(psInst) ||
        EqualArgs(&psNextInst->asArg[0], &psNextInst->asArg[1]))
        return false;
    // psInst is moved next to psNextInst at the end. If that is in a deeper loop, the moved
    // instruction would run on each iteration, so the rewrite is refused.
    if (psInst->psBlock != psNextInst->psBlock &&
        GetLoopNestingDepth(psState, psInst->psBlock) <
            GetLoopNestingDepth(psState, psNextInst->psBlock))
        return false;
    uint32_t uA = QLU_UNDEF;
    // The add must read the result and y with the same sign, as in r + y or -r - y; r - y is left
    // alone.
    for (uint32_t uSrc = 0; uSrc < 2 && uA == QLU_UNDEF; uSrc++)
        if (IsSingleUseInSrc(psState, psNextInst, uSrc, &psInst->asDest[0]) &&
            !HasAbsoluteOrFloorModifier(psState, psNextInst, uSrc) &&
            GetSourceNegate(psState, psNextInst, uSrc) ==
                GetSourceNegate(psState, psNextInst, 1 - uSrc))
            uA = uSrc;
    if (uA == QLU_UNDEF)
        return false;

    /* (x0 * x1 + c) + y = x0 * x1 + (c + y); with both read negated,
     * -(x0 * x1 + c) - y = (-x0) * x1 + ((-y) + (-c)). */
    bool bNegated = GetSourceNegate(psState, psNextInst, uA);
    // Each instruction takes operands from the other, so y, c and their modifiers are saved before
    // either is rewritten. The factors are copied to psNextInst while psInst still has them.
    ARG sY = psNextInst->asArg[1 - uA];
    SOURCE_MODIFIER sYMod = *ModOf(psState, psNextInst, 1 - uA);
    ARG sC = psInst->asArg[2];
    SOURCE_MODIFIER sCMod = *ModOf(psState, psInst, 2);
    ARG sSum = MakeNewTempArg(psState);

    ModifyOpcodeKeepFlag(psState, psNextInst, IFMAD);
    CopySrcAndModifier(psState, psNextInst, 0, psInst, 0);
    CopySrcAndModifier(psState, psNextInst, 1, psInst, 1);
    SetSrcFromArg(psState, psNextInst, 2, &sSum);
    ClearSourceModifier(psState, psNextInst, 2);

    ModifyOpcodeKeepFlag(psState, psInst, IFADD);
    SetDestFromArg(psState, psInst, 0, &sSum);
    SetSrcWithMod(psState, psInst, 0, &sY, &sYMod);
    SetSrcWithMod(psState, psInst, 1, &sC, &sCMod);
    if (bNegated) {
        // y already carries its negation from the add, so the sign is applied to the first factor
        // and to c alone. With 2 * 3 + 4 and y = 5, -(10) - 5 = -15 and (-2) * 3 + (-5 - 4) = -15.
        InvertSourceNegate(psState, psNextInst, 0);
        InvertSourceNegate(psState, psInst, 1);
    }
    SetPairLowp(psInst, psNextInst);
    ClearDestSrcDefSet(psState, psInst, 0);
    FixFAddSourceModifiers(psState, psInst);
    MoveInstBefore(psState, psInst, psNextInst);
    return true;
}

/* A hardware constant read plainly whose value is a positive power of two or zero. */
static bool IsPowerOfTwoHwConst(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg,
                                float *pfValue)
{
    const ARG *psArg = &psInst->asArg[uArg];
    if (psArg->uType != QLU_REGTYPE_SPECIAL_CONSTANT || HasAnySourceModifier(psState, psInst, uArg))
        return false;
    // The mask covers the sign and the 23 mantissa bits, so a value passes when nothing but
    // exponent bits are set. 2.0 is 0x40000000 and passes; 3.0 is 0x40400000 and fails.
    uint32_t uBits = GetHardwareConstantValue(psState, psArg->uNumber);
    if ((uBits & 0x807FFFFFu) != 0)
        return false;
    *pfValue = BitsToFloat(uBits);
    return true;
}

// Merges the constant factors of two chained multiply-adds: (x * 2 + y) * 4 + z becomes x * 8 + z
// in psInst, to which psNextInst adds y * 4. Both instructions remain, but the second no longer
// multiplies the result of the first.
bool ComboFMadConstProduct(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    if (IsStrictFPMath(psState) || psInst->eOpcode != IFMAD || psNextInst->eOpcode != IFMAD ||
        !EqualPredicates(psInst, psNextInst) || psInst->uDestCount != 1 || !NoOldDest(psInst))
        return false;
    float fK1 = 0.0f, fK2 = 0.0f, fValue;
    uint32_t uI = QLU_UNDEF, uR = QLU_UNDEF;
    // If both factors qualify, the later one, source 1, is taken.
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
        if (IsPowerOfTwoHwConst(psState, psInst, uSrc, &fValue)) {
            uI = uSrc;
            fK1 = fValue;
        }
    // Here uSrc is the constant and 1 - uSrc the source that reads psInst's result; uR records the
    // latter.
    for (uint32_t uSrc = 0; uSrc < 2 && uR == QLU_UNDEF; uSrc++)
        if (IsSingleUseInSrc(psState, psNextInst, 1 - uSrc, &psInst->asDest[0]) &&
            !HasAnySourceModifier(psState, psNextInst, 1 - uSrc) &&
            IsPowerOfTwoHwConst(psState, psNextInst, uSrc, &fK2))
            uR = 1 - uSrc;
    if (uI == QLU_UNDEF || uR == QLU_UNDEF)
        return false;
    // The product is usable when it is itself a hardware constant; otherwise nothing has been
    // changed yet and the pair is left as it was.
    uint32_t uConst = FindHardwareConstantF32(psState, fK1 * fK2);
    if (uConst == QLU_UNDEF)
        return false;
    QLU_ASSERT(psState, uConst < 128);

    /* (x * K1 + y) * K2 + z = x * (K1 * K2) + (y * K2 + z) */
    ARG sY = psInst->asArg[2];
    SOURCE_MODIFIER sYMod = *ModOf(psState, psInst, 2);
    ARG sZ = psNextInst->asArg[2];
    SOURCE_MODIFIER sZMod = *ModOf(psState, psNextInst, 2);
    ARG sResult = psInst->asDest[0];
    SetSrc(psState, psInst, uI, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    ClearSourceModifier(psState, psInst, uI);
    SetSrcWithMod(psState, psInst, 2, &sZ, &sZMod);
    SetSrcWithMod(psState, psNextInst, uR, &sY, &sYMod);
    SetSrcFromArg(psState, psNextInst, 2, &sResult);
    ClearSourceModifier(psState, psNextInst, 2);
    // Factors such as 2 and 0.5 cancel to 1, and x * 1 + z can then be reduced further.
    if (fK1 * fK2 == 1.0f)
        Resimplify(psState, psInst);
    ClearDestSrcDefSet(psState, psInst, 0);
    // psInst now reads z, which may be defined after its old position, so it moves down to its
    // user.
    MoveInstBefore(psState, psInst, psNextInst);
    return true;
}
