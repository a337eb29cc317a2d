/*
 * Operations the hardware has no instruction for, replaced by sequences of
 * simpler ones (sometimes with new blocks), and the flushing of sources that
 * may hold denormals ahead of the float instructions that must not see them.
 */
#include "validate/validate.h"

#include <map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/fopform.h"
#include "usedef.h"

#define FLOAT_ONE_BITS 0x3F800000u
/* Marks an instruction queued on the denormal work list. */
#define INST_DENORM_INWORKLIST INST_LOCAL0

/* ---- Shared helpers ---- */

/* A new instruction of eOpcode modelled on psModel: its predicate and precise flags. */
static INST *NewPredicatedInst(COMPILER_STATE *psState, INST *psModel, uint32_t eOpcode)
{
    INST *psNew = AllocInst(psState, psModel);
    SetOpcode(psState, psNew, eOpcode);
    CopyInstPredicate(psState, psNew, psModel);
    CopyInstPreciseFlags(psState, psNew, psModel);
    return psNew;
}

/* The modifier record of a source of an instruction type that must have one. */
static const SOURCE_MODIFIER *RequireSrcMod(COMPILER_STATE *psState, const INST *psInst,
                                            uint32_t uArg)
{
    const SOURCE_MODIFIER *psSrcMod = GetSourceModifier(psState, psInst, uArg);
    QLU_ASSERT(psState, psSrcMod != NULL);
    return psSrcMod;
}

/* ---- Normalise ---- */

/* Whether the source is a temporary that an iteration computes. */
static bool IsIteratedTemp(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    INST *psDef = GetArgDefInst(psState, psArg, NULL);
    return psDef != NULL && g_psInstDesc[psDef->eOpcode].eType == QLU_INST_TYPE_ITERATION;
}

void ExpandNormaliseInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFNRM);
    CODEBLOCK *psBlock = psInst->psBlock;
    const bool bLowp = GetBit(psInst->auFlag, INST_LOWP);
    /* Iterated values are exact enough that the sum of squares keeps full precision unless some
     * other input brings less. */
    bool bLowpSum = false;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType != QLU_REGTYPE_UNUSEDSOURCE && !IsIteratedTemp(psState, psArg))
            bLowpSum = bLowp;
    }

    /* R = 1 / sqrt(S0 * S0 + S1 * S1 + S2 * S2) */
    ARG sSum = {};
    for (uint32_t uChan = 0; uChan < 3; uChan++) {
        INST *psStep = NewPredicatedInst(psState, psInst, uChan == 0 ? IFMUL : IFMAD);
        for (uint32_t uArg = 0; uArg < 2; uArg++)
            CopySrcAndModifier(psState, psStep, uArg, psInst, uChan);
        if (uChan != 0)
            SetSrcFromArg(psState, psStep, 2, &sSum);
        sSum = MakeNewTempArg(psState);
        SetDestFromArg(psState, psStep, 0, &sSum);
        SetBit(psStep->auFlag, INST_LOWP, bLowpSum);
        InsertInstBefore(psState, psBlock, psStep, psInst);
    }
    INST *psRsq = NewPredicatedInst(psState, psInst, IFRSQ);
    SetSrcFromArg(psState, psRsq, 0, &sSum);
    for (uint32_t uArg = 1; uArg < GetArgumentCount(psRsq); uArg++)
        SetSrcUnused(psState, psRsq, uArg);
    ARG sRsq = MakeNewTempArg(psState);
    SetDestFromArg(psState, psRsq, 0, &sRsq);
    SetBit(psRsq->auFlag, INST_LOWP, bLowpSum);
    InsertInstBefore(psState, psBlock, psRsq, psInst);

    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        INST *psMul = NewPredicatedInst(psState, psInst, IFMUL);
        SetSrcFromArg(psState, psMul, 0, &psInst->asArg[uDest]);
        SetSourceModifier(psState, psMul, 0, RequireSrcMod(psState, psInst, uDest));
        SetSrcFromArg(psState, psMul, 1, &sRsq);
        MoveDestWithOldDest(psState, psMul, 0, psInst, uDest);
        SetBit(psMul->auFlag, INST_LOWP, bLowp);
        InsertInstBefore(psState, psBlock, psMul, psInst);
    }
    RemoveAndFreeInst(psState, psInst);
}

/* ---- Power ---- */

/*
 * Splits psInst's block before it: the code before goes to a new block that
 * either continues to a new block (the first result) or, under psInst's
 * predicate, branches there or past psInst to psInst's own block.
 */
static CODEBLOCK *SplitBeforeUnderPredicate(COMPILER_STATE *psState, INST *psInst,
                                            CODEBLOCK **ppsBefore)
{
    CODEBLOCK *psRest = psInst->psBlock;
    CODEBLOCK *psBefore = InsertPredecessorBlock(psState, psRest, INSERT_PRED_MOVE_BEFORE, psInst);
    CODEBLOCK *psFirst = AllocateBlock(psState, psRest->psOwner);
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
        SetBlockUncond(psState, psBefore, psFirst);
    else if (GetBit(psInst->auFlag, INST_PRED_NEG))
        SetBlockConditional(psState, psBefore, &psInst->sPredSrc, psRest, psFirst, false);
    else
        SetBlockConditional(psState, psBefore, &psInst->sPredSrc, psFirst, psRest, false);
    *ppsBefore = psBefore;
    return psFirst;
}

/*
 * The block psRest starts with a PHI that writes psInst's destination uDest:
 * from psInst's old value (or nothing) along the edge from psBefore when
 * psInst is predicated, and from each (block, value) pair given. Returns the
 * PHI.
 */
static INST *JoinResultWithPhi(COMPILER_STATE *psState, INST *psInst, uint32_t uDest,
                               CODEBLOCK *psRest, CODEBLOCK *psBefore, uint32_t uCount,
                               CODEBLOCK *const *apsFrom, const ARG *asValues)
{
    INST *psPhi = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psPhi, IPHI, 1);
    SetArgumentCount(psState, psPhi, psRest->uNumPreds);
    for (uint32_t uArg = 0; uArg < psRest->uNumPreds; uArg++)
        SetSrc(psState, psPhi, uArg, QLU_REGTYPE_UNINITIALIZED, 0);
    ARG sOld;
    bool bHasOld = psInst->apsOldDest != NULL && psInst->apsOldDest[uDest] != NULL;
    if (bHasOld)
        sOld = *psInst->apsOldDest[uDest];
    MoveDest(psState, psPhi, 0, psInst, uDest);
    PrependInst(psState, psRest, psPhi);
    for (uint32_t uSucc = 0; uSucc < psBefore->uNumSuccs; uSucc++)
        if (psBefore->asSuccs[uSucc].psDest == psRest && bHasOld)
            SetPhiSourceForEdge(psState, psPhi, psBefore, uSucc, &sOld);
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
        for (uint32_t uSucc = 0; uSucc < apsFrom[uIdx]->uNumSuccs; uSucc++)
            if (apsFrom[uIdx]->asSuccs[uSucc].psDest == psRest)
                SetPhiSourceForEdge(psState, psPhi, apsFrom[uIdx], uSucc, &asValues[uIdx]);
    return psPhi;
}

/* A one-source AF32 instruction (IFLOG, IFEXP) at the end of the block. */
static void EmitAF32(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel, uint32_t eOpcode,
                     const ARG *psDest, const ARG *psSrc, const SOURCE_MODIFIER *psMod)
{
    INST *psNew = AllocInst(psState, psModel);
    SetOpcode(psState, psNew, eOpcode);
    CopyInstPreciseFlags(psState, psNew, psModel);
    SetDestFromArg(psState, psNew, 0, psDest);
    SetSrcFromArg(psState, psNew, 0, psSrc);
    for (uint32_t uArg = 1; uArg < GetArgumentCount(psNew); uArg++)
        SetSrcUnused(psState, psNew, uArg);
    if (psMod != NULL)
        SetSourceModifier(psState, psNew, 0, psMod);
    AppendInst(psState, psBlock, psNew);
}

void ExpandPowInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFPOW);
    const SOURCE_MODIFIER *psXMod = RequireSrcMod(psState, psInst, 0);
    const SOURCE_MODIFIER *psYMod = RequireSrcMod(psState, psInst, 1);
    CODEBLOCK *psRest = psInst->psBlock;
    CFG *psCfg = psRest->psOwner;
    CODEBLOCK *psBefore;
    CODEBLOCK *psTest = SplitBeforeUnderPredicate(psState, psInst, &psBefore);

    /* x^0 is 1 for every x, NaN and zero included: only other exponents go through the log. */
    CODEBLOCK *psOne = AllocateBlock(psState, psCfg);
    CODEBLOCK *psGeneral = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    ARG sZero, sIsZero;
    MakeConstArg(psState, 0, &sZero);
    INST *psComp = EmitTestToNewPredicate(psState, psTest, psInst, NULL, &sIsZero, IFCOMP,
                                          TEST_TYPE_EQ, &psInst->asArg[1], &sZero);
    SetSourceModifier(psState, psComp, 0, psYMod);
    SetBlockConditional(psState, psTest, &sIsZero, psOne, psGeneral, false);

    ARG sOne = MakeNewTempArg(psState), sImmOne;
    MakeConstArg(psState, FLOAT_ONE_BITS, &sImmOne);
    EmitInst1Src(psState, psOne, psInst, NULL, IMOV, &sOne, &sImmOne);
    SetBlockUncond(psState, psOne, psJoin);

    ARG sLog = MakeNewTempArg(psState), sProduct = MakeNewTempArg(psState);
    ARG sPower = MakeNewTempArg(psState);
    EmitAF32(psState, psGeneral, psInst, IFLOG, &sLog, &psInst->asArg[0], psXMod);
    INST *psMul = AllocInst(psState, psInst);
    SetOpcode(psState, psMul, IFMUL);
    CopyInstPreciseFlags(psState, psMul, psInst);
    SetDestFromArg(psState, psMul, 0, &sProduct);
    CopySrcAndModifier(psState, psMul, 0, psInst, 1);
    SetSrcFromArg(psState, psMul, 1, &sLog);
    AppendInst(psState, psGeneral, psMul);
    EmitAF32(psState, psGeneral, psInst, IFEXP, &sPower, &sProduct, NULL);
    SetBlockUncond(psState, psGeneral, psJoin);
    SetBlockUncond(psState, psJoin, psRest);

    CODEBLOCK *apsFrom[] = {psOne, psGeneral};
    ARG asValues[] = {sOne, sPower};
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY) {
        JoinResultWithPhi(psState, psInst, 0, psJoin, psBefore, 2, apsFrom, asValues);
    } else {
        /* Under a predicate the skipped path keeps the old value: the join's PHI feeds a second
         * one where the two paths meet again. */
        INST *psInner = AllocInst(psState, psInst);
        SetOpcodeAndDestCount(psState, psInner, IPHI, 1);
        ARG sJoined = MakeNewTempArg(psState);
        SetDestFromArg(psState, psInner, 0, &sJoined);
        PrependInst(psState, psJoin, psInner);
        SetPhiSourceForEdge(psState, psInner, psOne, 0, &sOne);
        SetPhiSourceForEdge(psState, psInner, psGeneral, 0, &sPower);
        CODEBLOCK *apsJoin[] = {psJoin};
        JoinResultWithPhi(psState, psInst, 0, psRest, psBefore, 1, apsJoin, &sJoined);
    }
    RemoveAndFreeInst(psState, psInst);
}

/* ---- Entry of the early passes ---- */

static void ExpandOne(COMPILER_STATE *psState, INST *psInst, void *)
{
    switch (psInst->eOpcode) {
    case IFNRM:
        ExpandNormaliseInst(psState, psInst);
        return;
    case IFPOW:
        ExpandPowInst(psState, psInst);
        return;
    default:
        QLU_ASSERT(psState, psInst->eOpcode == IFNRM || psInst->eOpcode == IFPOW);
    }
}

void ExpandInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    ForEachInstWithOpcode(psState, eOpcode, ExpandOne, NULL);
    /* The power expansion adds blocks, and the pipeline that follows asks
     * for dominance before anything else refreshes it. */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (psFunc->sCfg.bDominatorsChanged)
            UpdateDominators(psState, &psFunc->sCfg);
}

/* ---- Ceiling and rounding ---- */

void ExpandCeilInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFCEIL);
    /* ceil(x) = -floor(-x). A source modifier floors before it negates, so the inner negation
     * needs a move of its own: T = -x, then the result is T floored and negated. */
    SOURCE_MODIFIER sMod;
    InitSourceModifier(&sMod);
    const SOURCE_MODIFIER *psOldMod = GetSourceModifier(psState, psInst, 0);
    if (psOldMod != NULL)
        sMod = *psOldMod;
    sMod.bNegate = !sMod.bNegate;
    INST *psNegate = AllocInst(psState, psInst);
    SetOpcode(psState, psNegate, IFMOV);
    CopyInstPredicate(psState, psNegate, psInst);
    SetBit(psNegate->auFlag, INST_LOWP, GetBit(psInst->auFlag, INST_LOWP));
    ARG sNegated = MakeNewTempArg(psState);
    SetDestFromArg(psState, psNegate, 0, &sNegated);
    SetSrcFromArg(psState, psNegate, 0, &psInst->asArg[0]);
    SetSourceModifier(psState, psNegate, 0, &sMod);
    InsertInstBefore(psState, psInst->psBlock, psNegate, psInst);

    const bool bLowp = GetBit(psInst->auFlag, INST_LOWP);
    SetOpcode(psState, psInst, IFMOV);
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
    SetSrcFromArg(psState, psInst, 0, &sNegated);
    InitSourceModifier(&sMod);
    sMod.bFlr = true;
    sMod.bNegate = true;
    SetSourceModifier(psState, psInst, 0, &sMod);
}

/* The float just below one half: adding one half would round x.4999... up to x + 1. */
#define FLOAT_BELOW_HALF_BITS 0x3EFFFFFFu

void ExpandRoundInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFROUND);
    CODEBLOCK *psBlock = psInst->psBlock;
    const ARG sX = psInst->asArg[0];
    ARG sBelowHalf, sZero;
    MakeConstArg(psState, FLOAT_BELOW_HALF_BITS, &sBelowHalf);
    MakeConstArg(psState, 0, &sZero);
    ARG sSum = MakeNewTempArg(psState), sFloor = MakeNewTempArg(psState);
    ARG sNegFloor = MakeNewTempArg(psState);

    INST *psAdd = EmitInst2Src(psState, psBlock, psInst, psInst, IFADD, &sSum, &sX, &sBelowHalf);
    SetSourceAbsolute(psState, psAdd, 0, true);
    INST *psFloor = EmitInst1Src(psState, psBlock, psInst, psInst, IFMOV, &sFloor, &sSum);
    SetSourceFloor(psState, psFloor, 0, true);
    INST *psNeg = EmitInst1Src(psState, psBlock, psInst, psInst, IFMOV, &sNegFloor, &sFloor);
    InvertSourceNegate(psState, psNeg, 0);
    /* The sign bit of x chooses: an integer test keeps -0 and negative NaNs on the negative side.
     */
    INST *psSelect = EmitInst4Src(psState, psBlock, psInst, psInst, IMOVC_I32, NULL, &sX, &sZero,
                                  &sFloor, &sNegFloor);
    SetInstTestType(psState, psSelect, TEST_TYPE_GE);
    INST *apsNew[] = {psAdd, psFloor, psNeg, psSelect};
    for (INST *psNew : apsNew)
        CopyInstPredicate(psState, psNew, psInst);
    MoveDestWithOldDest(psState, psSelect, 0, psInst, 0);
    RemoveAndFreeInst(psState, psInst);
}

/* ---- Shader-group votes ---- */

/* A new block of psLike's graph with psLike's uniformity. */
static CODEBLOCK *NewBlockLike(COMPILER_STATE *psState, CODEBLOCK *psLike)
{
    CODEBLOCK *psNew = AllocateBlock(psState, psLike->psOwner);
    psNew->bUniformPred = psLike->bUniformPred;
    return psNew;
}

void ExpandShaderGroupInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHADERGROUP);
    const uint32_t eGroupOp = psInst->u.psWord->uWord;
    CODEBLOCK *psRest = psInst->psBlock;
    CODEBLOCK *psBefore = InsertPredecessorBlock(psState, psRest, INSERT_PRED_MOVE_BEFORE, psInst);
    CODEBLOCK *psTest = psBefore;
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY) {
        psTest = AllocateBlock(psState, psRest->psOwner);
        psTest->bUniformPred = 0;
        if (GetBit(psInst->auFlag, INST_PRED_NEG))
            SetBlockConditional(psState, psBefore, &psInst->sPredSrc, psRest, psTest, false);
        else
            SetBlockConditional(psState, psBefore, &psInst->sPredSrc, psTest, psRest, false);
    }
    CODEBLOCK *psNone = NewBlockLike(psState, psTest);

    ARG sNonZero, sZero, sAllOnes;
    MakeConstArg(psState, 0, &sZero);
    MakeConstArg(psState, 0xFFFFFFFFu, &sAllOnes);
    INST *psComp = EmitTestToNewPredicate(psState, psTest, psInst, NULL, &sNonZero, IICOMP32,
                                          TEST_TYPE_NEQ, &psInst->asArg[0], &sZero);
    CopyInstPredicate(psState, psComp, psInst);
    SetBlockConditional(psState, psTest, &sNonZero, psRest, psNone, true);

    CODEBLOCK *apsFrom[3];
    ARG asValues[3];
    uint32_t uCount;
    if (eGroupOp == SHADER_GROUP_OP_ANY || eGroupOp == SHADER_GROUP_OP_ALL) {
        psTest->u.sCond.eGroupOp = eGroupOp;
        SetBlockUncond(psState, psNone, psRest);
        apsFrom[0] = psTest;
        asValues[0] = sAllOnes;
        apsFrom[1] = psNone;
        asValues[1] = sZero;
        uCount = 2;
    } else {
        QLU_ASSERT(psState,
                   eGroupOp == SHADER_GROUP_OP_EQUAL || eGroupOp == SHADER_GROUP_OP_NOTEQUAL);
        const bool bEqual = eGroupOp == SHADER_GROUP_OP_EQUAL;
        /* All set: equal. Some set but not all: not equal. None set: equal again. */
        psTest->u.sCond.eGroupOp = SHADER_GROUP_OP_ALL;
        CODEBLOCK *psMixed = NewBlockLike(psState, psTest);
        SetBlockConditional(psState, psNone, &sNonZero, psRest, psMixed, true);
        psNone->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
        SetBlockUncond(psState, psMixed, psRest);
        apsFrom[0] = psTest;
        asValues[0] = bEqual ? sAllOnes : sZero;
        apsFrom[1] = psNone;
        asValues[1] = bEqual ? sZero : sAllOnes;
        apsFrom[2] = psMixed;
        asValues[2] = asValues[0];
        uCount = 3;
    }
    JoinResultWithPhi(psState, psInst, 0, psRest, psBefore, uCount, apsFrom, asValues);
    RemoveAndFreeInst(psState, psInst);
}

/* ---- Iterations of values that are not plane coefficients ---- */

bool IsCoefficientSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    const ARG *psArg = &psInst->asArg[uArg];
    if (psArg->uType == QLU_REGTYPE_COEFFICIENT)
        return true;
    if (psArg->uType == QLU_REGTYPE_REGARRAY)
        return psArg->uNumber < psState->uNumVecArrayRegs &&
               psState->apsVecArrayReg[psArg->uNumber]->eArrayType == ARRAY_TYPE_COEFFICIENTS;
    if (psArg->uType != QLU_REGTYPE_TEMP || (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) == 0)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psArg->uNumber);
    if (psChain == NULL)
        return false;
    const USEDEF *psDef = UseDefChainDefinition(psChain);
    return psDef != NULL && psDef->eType == DEF_TYPE_FIXEDREG &&
           psDef->u.psFixedReg->sPReg.uType == QLU_REGTYPE_COEFFICIENT;
}

void ExpandNonCoefficientIteration(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP);
    const uint32_t uSrcCount = psInst->u.psIteration->uRepeat * COEFFICIENT_SET_SIZE;
    for (uint32_t uIdx = 0; uIdx < uSrcCount; uIdx++) {
        const uint32_t uArg = FITERATION_COEFF_ARG_START + uIdx;
        if (uArg >= GetArgumentCount(psInst))
            return;
        bool bCoefficient = IsCoefficientSrc(psState, psInst, uArg);
        if (bCoefficient && psInst->eOpcode == IFITERATIONP)
            bCoefficient = IsCoefficientSrc(psState, psInst, uArg - COEFFICIENT_SET_SIZE);
        if (!bCoefficient) {
            ExpandIterationToPlaneEquation(psState, psInst, false);
            return;
        }
    }
}

/* ---- Comparisons that write a value ---- */

namespace {

/* psSelect, emitted before psNext, takes psInst's destination 0 with its old value. A select
 * obeys no instruction predicate of its own, so a predicated psInst gets a predicated copy of
 * the select's result. */
void TakeDestThroughSelect(COMPILER_STATE *psState, INST *psInst, INST *psSelect, INST *psNext)
{
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY) {
        MoveDestWithOldDest(psState, psSelect, 0, psInst, 0);
        return;
    }
    ARG sValue = MakeNewTempArg(psState);
    SetDestFromArg(psState, psSelect, 0, &sValue);
    INST *psCopy = EmitInst1Src(psState, psSelect->psBlock, psInst, psNext, IMOV, NULL, &sValue);
    CopyInstPredicate(psState, psCopy, psInst);
    MoveDestWithOldDest(psState, psCopy, 0, psInst, 0);
}

} // namespace

void ExpandCompareToValue(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IUCOMP64 || psInst->eOpcode == IICOMP64);
    const bool bSigned = psInst->eOpcode == IICOMP64;
    const uint32_t eTestType = GetInstTestType(psState, psInst);
    /* The constant form tests the first value against zero and reads no second one, so only a
     * zero right-hand side may take it; any other constant is compared through the predicate. */
    if (IsZeroImmediateSrc(psState, &psInst->asArg[2]) &&
        IsZeroImmediateSrc(psState, &psInst->asArg[3]) &&
        (eTestType == TEST_TYPE_GT || eTestType == TEST_TYPE_GE || eTestType == TEST_TYPE_EQ)) {
        /* The constant form reads the same four sources: keep all of them. */
        const uint32_t uCount = GetArgumentCount(psInst);
        ARG asSrc[4];
        for (uint32_t uArg = 0; uArg < uCount && uArg < 4; uArg++)
            asSrc[uArg] = psInst->asArg[uArg];
        ModifyOpcodeKeepFlag(psState, psInst, bSigned ? IOPCODE_230 : IOPCODE_225);
        SetArgumentCount(psState, psInst, uCount);
        for (uint32_t uArg = 0; uArg < uCount && uArg < 4; uArg++)
            SetSrcFromArg(psState, psInst, uArg, &asSrc[uArg]);
        SetInstTestType(psState, psInst, eTestType);
        return;
    }
    CODEBLOCK *psBlock = psInst->psBlock;
    INST *psNext = GetNextInst(psInst);
    ARG sPred = MakeNewPredicateArg(psState), sAllOnes, sZero;
    MakeConstArg(psState, 0xFFFFFFFFu, &sAllOnes);
    MakeConstArg(psState, 0, &sZero);
    INST *psSelect =
        EmitInst3Src(psState, psBlock, psInst, psNext, IMOVC_PRED, NULL, &sPred, &sAllOnes, &sZero);
    TakeDestThroughSelect(psState, psInst, psSelect, psNext);
    ModifyOpcodeKeepFlag(psState, psInst, bSigned ? IICOMP64_PRED : IUCOMP64_PRED);
    SetInstTestType(psState, psInst, eTestType);
    SetDestFromArg(psState, psInst, 0, &sPred);
}

/* ---- Coarse derivatives ---- */

void ExpandDerivative(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFDSX || psInst->eOpcode == IFDSY);
    const bool bX = psInst->eOpcode == IFDSX;
    CODEBLOCK *psBlock = psInst->psBlock;
    ARG sSrc;
    CopySrcWithModifierToTemp(psState, psInst, 0, &sSrc);
    /* The unit has only the per-pixel difference: every pixel of a quad takes the one of its
     * first row (for x) or first column (for y), swapped in from the pixel across the quad
     * where it lies in the other. The instance number's low bits place a pixel in its quad. */
    ARG sFine = MakeNewTempArg(psState), sSwapped = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, psInst, psInst, bX ? IFDSX_FINE : IFDSY_FINE, &sFine, &sSrc);
    EmitInst1Src(psState, psBlock, psInst, psInst, bX ? IQUADXOR2 : IQUADXOR1, &sSwapped, &sFine);
    ARG sInstance, sPlace = MakeNewTempArg(psState), sSide, sZero, sPred;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_INSTANCE_NUMBER,
                               PROGRAM_MAIN, &sInstance, false);
    MakeConstArg(psState, bX ? 2u : 1u, &sSide);
    MakeConstArg(psState, 0, &sZero);
    EmitInst2Src(psState, psBlock, psInst, psInst, IAND, &sPlace, &sInstance, &sSide);
    EmitTestToNewPredicate(psState, psBlock, psInst, psInst, &sPred, IUCOMP32, TEST_TYPE_EQ,
                           &sPlace, &sZero);
    INST *psSelect =
        EmitInst3Src(psState, psBlock, psInst, psInst, IMOVC_PRED, NULL, &sPred, &sFine, &sSwapped);
    TakeDestThroughSelect(psState, psInst, psSelect, psInst);
    RemoveAndFreeInst(psState, psInst);
}

/* ---- Denormal flushing ---- */

namespace {

/* The opcodes whose sources must not be denormal under strict float math. */
const uint32_t g_aeDenormSensitive[] = {IFMIN, IFMAX, IFCOMP, IFCOMPBOOL, IMOVC};

#define FLOAT_EXPONENT_MASK 0x7F800000u
#define FLOAT_MAGNITUDE_MASK 0x7FFFFFFFu
#define FLOAT_SIGN_BIT 0x80000000u

bool IsDenormalBits(uint32_t uBits)
{
    return (uBits & FLOAT_EXPONENT_MASK) == 0 && (uBits & FLOAT_MAGNITUDE_MASK) != 0;
}

/* Whether the definition of a temporary cannot produce a denormal, before any PHI is looked at. */
bool DefinitionFlushes(COMPILER_STATE *psState, const INST *psDef, uint32_t uDestIdx)
{
    if (psDef->apsOldDest != NULL && psDef->apsOldDest[uDestIdx] != NULL)
        return false;
    switch (psDef->eOpcode) {
    case IUNPCK: {
        const uint32_t eFormat = GetUNPCKSrcFormat(psState, psDef);
        return eFormat != UF_PCK_FORMAT_F32 && eFormat != UF_PCK_FORMAT_COVMASK &&
               eFormat != UF_PCK_FORMAT_RESERVED;
    }
    case IFMOV:
    case IPHI:
        return true;
    default:
        if (g_psInstDesc[psDef->eOpcode].eType == QLU_INST_TYPE_ITERATION)
            return !psDef->u.psIteration->bF16Dest;
        return (g_psInstDesc[psDef->eOpcode].uFlags & DESC_FLAGS_FLOAT_OP) != 0;
    }
}

struct DENORM_STATE {
    std::vector<bool> abFlushed; /* by temporary number */
    INST *psWorkHead = NULL;
    INST *psWorkTail = NULL;
    std::map<uint32_t, INST *> sFlushMap; /* temporary -> its flush instruction */
};

bool IsFlushed(const DENORM_STATE &s, uint32_t uTemp)
{
    return uTemp < s.abFlushed.size() && s.abFlushed[uTemp];
}

void QueueInst(DENORM_STATE *psDenorm, INST *psInst)
{
    if (GetBit(psInst->auFlag, INST_DENORM_INWORKLIST))
        return;
    SetBit(psInst->auFlag, INST_DENORM_INWORKLIST, true);
    psInst->sWorkListLink.psNext = NULL;
    psInst->sWorkListLink.psPrev = psDenorm->psWorkTail;
    if (psDenorm->psWorkTail != NULL)
        psDenorm->psWorkTail->sWorkListLink.psNext = psInst;
    else
        psDenorm->psWorkHead = psInst;
    psDenorm->psWorkTail = psInst;
}

INST *PopInst(DENORM_STATE *psDenorm)
{
    INST *psInst = psDenorm->psWorkHead;
    if (psInst == NULL)
        return NULL;
    psDenorm->psWorkHead = psInst->sWorkListLink.psNext;
    if (psDenorm->psWorkHead == NULL)
        psDenorm->psWorkTail = NULL;
    else
        psDenorm->psWorkHead->sWorkListLink.psPrev = NULL;
    psInst->sWorkListLink.psNext = NULL;
    return psInst;
}

void QueueMoveOrPhi(COMPILER_STATE *, INST *psInst, void *pvDenorm)
{
    if (psInst->uDestCount > 0 && psInst->asDest[0].uType == QLU_REGTYPE_TEMP)
        QueueInst((DENORM_STATE *)pvDenorm, psInst);
}

} // namespace

bool SrcMayBeDenormal(COMPILER_STATE *psState, const std::vector<bool> &abFlushed, INST *psInst,
                      uint32_t uArg, bool bFlushConstant)
{
    const ARG *psArg = &psInst->asArg[uArg];
    uint32_t uValue;
    if (IsImmediateSrc(psState, psArg, &uValue)) {
        if (!IsDenormalBits(uValue))
            return false;
        if (!bFlushConstant)
            return true;
        /* A zero of the opposite sign, as the hardware's own flush of such a constant gives. */
        SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE,
               (uValue & FLOAT_SIGN_BIT) != 0 ? 0x00000000u : FLOAT_SIGN_BIT);
        return false;
    }
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return true;
    return !(psArg->uNumber < abFlushed.size() && abFlushed[psArg->uNumber]);
}

/* The temporaries whose definitions cannot yield a denormal: the safe definitions, then every move
 * or PHI with a source that may be one taken out again, with the PHIs that read it. */
static void ComputeFlushedSet(COMPILER_STATE *psState, DENORM_STATE *psDenorm)
{
    psDenorm->abFlushed.assign(psState->uNumRegisters, false);
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        uint32_t uDestIdx;
        INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTemp, &uDestIdx);
        if (psDef != NULL && DefinitionFlushes(psState, psDef, uDestIdx))
            psDenorm->abFlushed[uTemp] = true;
    }
    ForEachInstWithOpcode(psState, IFMOV, QueueMoveOrPhi, psDenorm);
    ForEachInstWithOpcode(psState, IPHI, QueueMoveOrPhi, psDenorm);
    for (INST *psWork; (psWork = PopInst(psDenorm)) != NULL;) {
        QLU_ASSERT(psState, GetBit(psWork->auFlag, INST_DENORM_INWORKLIST));
        SetBit(psWork->auFlag, INST_DENORM_INWORKLIST, false);
        bool bMayBeDenormal = false;
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psWork) && !bMayBeDenormal; uArg++)
            bMayBeDenormal = SrcMayBeDenormal(psState, psDenorm->abFlushed, psWork, uArg, false);
        if (!bMayBeDenormal)
            continue;
        QLU_ASSERT(psState, psWork->uDestCount == 1);
        const ARG *psWorkDest = &psWork->asDest[0];
        QLU_ASSERT(psState, psWorkDest->uType == QLU_REGTYPE_TEMP);
        if (!IsFlushed(*psDenorm, psWorkDest->uNumber))
            continue;
        psDenorm->abFlushed[psWorkDest->uNumber] = false;
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, psWorkDest->uNumber),
                                &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            const USEDEF *psUse = sIter.psCurrent;
            if (psUse->eType != USE_TYPE_SRC)
                continue;
            INST *psUseInst = psUse->u.psInst;
            if (psUseInst->eOpcode != IPHI)
                continue;
            QLU_ASSERT(psState, psUseInst->uDestCount == 1);
            if (psUseInst->asDest[0].uType == QLU_REGTYPE_TEMP &&
                IsFlushed(*psDenorm, psUseInst->asDest[0].uNumber))
                QueueInst(psDenorm, psUseInst);
        }
    }
}

/* Replaces source uArg by a copy that cannot be denormal: x * 1.0 through the flushing multiply. */
static void FlushSource(COMPILER_STATE *psState, DENORM_STATE *psDenorm, INST *psInst,
                        uint32_t uArg)
{
    const ARG sValue = psInst->asArg[uArg];
    if (sValue.uType == QLU_REGTYPE_TEMP) {
        auto sFound = psDenorm->sFlushMap.find(sValue.uNumber);
        if (sFound != psDenorm->sFlushMap.end() && GetBlockFunc(psState, sFound->second->psBlock) ==
                                                       GetBlockFunc(psState, psInst->psBlock)) {
            MoveInstToDominate(psState, sFound->second, psInst);
            SetSrcFromArg(psState, psInst, uArg, &sFound->second->asDest[0]);
            return;
        }
    }
    ARG sOne, sFlushed = MakeNewTempArg(psState);
    MakeConstArg(psState, FLOAT_ONE_BITS, &sOne);
    INST *psFlush =
        EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IFMUL2, &sFlushed, &sValue, &sOne);
    if (sValue.uType == QLU_REGTYPE_TEMP)
        psDenorm->sFlushMap[sValue.uNumber] = psFlush;
    SetSrcFromArg(psState, psInst, uArg, &sFlushed);
}

static void FlushInstSources(COMPILER_STATE *psState, INST *psInst, void *pvDenorm)
{
    DENORM_STATE *psDenorm = (DENORM_STATE *)pvDenorm;
    if (!InstRequiresStrictFPMath(psState, psInst))
        return;
    const uint32_t uCount = GetArgumentCount(psInst) < 2 ? GetArgumentCount(psInst) : 2;
    for (uint32_t uArg = 0; uArg < uCount; uArg++)
        if (SrcMayBeDenormal(psState, psDenorm->abFlushed, psInst, uArg, true))
            FlushSource(psState, psDenorm, psInst, uArg);
}

/* The pipeline's strict-float step is the denormal flush. */
void ExpandStrictFPOps(COMPILER_STATE *psState)
{
    DENORM_STATE sDenorm;
    ComputeFlushedSet(psState, &sDenorm);
    ForEachInstWithOpcodes(psState, sizeof(g_aeDenormSensitive) / sizeof(g_aeDenormSensitive[0]),
                           g_aeDenormSensitive, FlushInstSources, &sDenorm);
}
