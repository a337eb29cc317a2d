/*
 * Operations the hardware has no instruction for, replaced by sequences of
 * simpler ones (sometimes with new blocks), and the flushing of sources that
 * may hold denormals ahead of the float instructions that must not see them.
 */
#include "validate/validate.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

#define FLOAT_ONE_BITS 0x3F800000u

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
}
