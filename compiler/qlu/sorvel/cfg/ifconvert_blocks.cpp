/*
 * If-conversion: short forward branches of the SSA program become
 * straight-line predicated code. A conditional block whose only
 * predecessor is another conditional block that shares one of its targets
 * is merged into it, so that one branch tests the combined predicate; the
 * arms of an if-then or if-then-else region are moved into the branching
 * block under its predicate, and the PHIs of the join become predicated
 * writes (a predicated write with an old destination is a select). The
 * flatten limit bounds the instructions that run on both paths.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "cfg/dominators.h"
#include "cfg/ifconvert.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "pool.h"
#include "usedef.h"

namespace {

// An instruction without a predicate can still be given one. One that has a predicate fits only if
// it is the same register in the same sense, as there is room for a single predicate.
bool IsPredicateCompatible(const INST *psInst, uint32_t uPredNum, bool bNegate)
{
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
        return true;
    return psInst->sPredSrc.uNumber == uPredNum && IsPredicateNegate(psInst) == bNegate;
}

/* Running on the other path too must not change the program's result. */
bool MayRunUnconditionally(COMPILER_STATE *psState, const INST *psInst)
{
    const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
    return (psDesc->uFlags & DESC_FLAGS_SIDEEFFECTS) == 0 &&
           (psDesc->uFlags2 & DESC_FLAGS2_INITIALIZE_SOURCES) == 0 &&
           !IsInstReferencingNonSSAData(psState, psInst);
}

bool HasOldDest(const INST *psInst, uint32_t uDest)
{
    return psInst->apsOldDest != NULL && psInst->apsOldDest[uDest] != NULL;
}

// PHIs stand at the head of a block, so the first other instruction ends the list. The result is a
// copy, which lets callers remove PHIs while they go through it.
std::vector<INST *> BlockPhis(const CODEBLOCK *psBlock)
{
    std::vector<INST *> apsPhis;
    for (INST *ps = GetFirstInst(psBlock); ps != NULL && ps->eOpcode == IPHI; ps = GetNextInst(ps))
        apsPhis.push_back(ps);
    return apsPhis;
}

/* Moves every instruction of psSrc to the end of psDest. Those the predicate
 * may govern are predicated with it (a register that is not an SSA value
 * keeps its value where the instruction does not run); the others run
 * unconditionally. */
void MoveInstsPredicated(COMPILER_STATE *psState, CODEBLOCK *psSrc, CODEBLOCK *psDest,
                         const ARG *psPredArg, bool bNegate)
{
    QLU_ASSERT(psState, !IsCall(psState, psSrc, NULL) && !IsCall(psState, psDest, NULL));
    ARG sPred = *psPredArg;
    // Each pass takes the first instruction left, so the loop ends when psSrc is empty and the
    // instructions keep their order in psDest.
    for (INST *psInst = GetFirstInst(psSrc); psInst != NULL; psInst = GetFirstInst(psSrc)) {
        QLU_ASSERT(psState, psInst->eOpcode != IPHI);
        QLU_ASSERT(psState, CanPredicate(psState, psInst->eOpcode));
        RemoveInstFromBlock(psState, psSrc, psInst);
        AppendInst(psState, psDest, psInst);
        // This instruction already has a different predicate and cannot take a second one. It
        // keeps its own and now runs on both paths, so callers have to rule out beforehand those
        // for which that matters.
        if (!IsPredicateCompatible(psInst, sPred.uNumber, bNegate)) {
            QLU_ASSERT(psState, MayRunUnconditionally(psState, psInst));
            continue;
        }
        bool bUnpredicated = psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            ARG sDest = psInst->asDest[uDest];
            // SSA temporaries and predicates need no old value at this point: what they stand for
            // on the other path is settled at the join's PHIs or by the caller.
            if (sDest.uType == QLU_REGTYPE_UNUSEDDEST || sDest.uType == QLU_REGTYPE_TEMP ||
                sDest.uType == QLU_REGTYPE_PREDICATE)
                continue;
            // Naming the register as its own old destination keeps what was in it on the path
            // where the instruction does not run.
            if (!HasOldDest(psInst, uDest)) {
                SetOldDest(psState, psInst, uDest, &sDest);
            } else if (!EqualArgs(psInst->apsOldDest[uDest], &sDest) && bUnpredicated) {
                /* A partial write of another register: it goes to a new
                 * temporary, and a predicated move writes the register. */
                ARG sTemp = MakeNewTempArg(psState);
                // Say the instruction writes o1 with r5 as old value. It now writes a temporary,
                // still starting from r5, and the move copies that to o1 under the predicate, with
                // o1 itself as old value. psInst is already at the end of psDest, so appending
                // places the move after it.
                INST *psMove = AllocInst(psState, psInst);
                SetOpcode(psState, psMove, IMOV);
                MoveDest(psState, psMove, 0, psInst, uDest);
                SetOldDest(psState, psMove, 0, &sDest);
                SetSrcFromArg(psState, psMove, 0, &sTemp);
                SetInstPredicate(psState, psMove, &sPred, bNegate);
                AppendInst(psState, psDest, psMove);
                SetDestFromArg(psState, psInst, uDest, &sTemp);
            }
        }
        SetInstPredicate(psState, psInst, &sPred, bNegate);
    }
}

/* PHI argument uArg becomes a new register written in psBlock under the
 * predicate by a move of the old value. */
void InsertPHISourceMove(COMPILER_STATE *psState, INST *psPhi, uint32_t uArg, CODEBLOCK *psBlock,
                         const ARG *psPred, bool bNegate)
{
    // The new register has a value only where the predicate lets the move run. When both arms are
    // flattened, IfConvertOneBlock then adds the other arm's value as the move's old destination.
    bool bTemp = psPhi->asDest[0].uType == QLU_REGTYPE_TEMP;
    QLU_ASSERT(psState, bTemp || psPhi->asDest[0].uType == QLU_REGTYPE_PREDICATE);
    INST *psMove = AllocInst(psState, psPhi);
    SetOpcode(psState, psMove, bTemp ? IMOV : IMOVPRED);
    MoveSrc(psState, psMove, 0, psPhi, uArg);
    ARG sNew = bTemp ? MakeNewTempArg(psState) : MakeNewPredicateArg(psState);
    SetDestFromArg(psState, psMove, 0, &sNew);
    SetSrcFromArg(psState, psPhi, uArg, &sNew);
    SetInstPredicate(psState, psMove, psPred, bNegate);
    AppendInst(psState, psBlock, psMove);
}

/* Phase 1: a conditional block I, the only successor of O on edge e, whose
 * other successor T is not O's other target J: O branches on (O and I's
 * test) or (O or I's test) instead, computed in O. */
bool MergeNestedCondition(COMPILER_STATE *psState, CODEBLOCK *psOuter, uint32_t uMaxInsts)
{
    if (psOuter->eType != CBTYPE_COND || psOuter->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE ||
        psOuter->u.sCond.sPredSrc.uType != QLU_REGTYPE_PREDICATE)
        return false;
    // Edge 0 is taken when the predicate is true, so e == 1 stands for a negated outer predicate
    // throughout this loop.
    for (uint32_t e = 0; e < 2; e++) {
        CODEBLOCK *psInner = psOuter->asSuccs[e].psDest;
        CODEBLOCK *psJoin = psOuter->asSuccs[1 - e].psDest;
        // A single predecessor means that psInner is reached only by way of psOuter, so its
        // instructions can move there and the block can go.
        if (psInner == psJoin || psInner == psOuter || psInner->eType != CBTYPE_COND ||
            psInner->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE || psInner->uNumPreds != 1 ||
            psInner->u.sCond.sPredSrc.uType != QLU_REGTYPE_PREDICATE)
            continue;
        uint32_t k;
        if (psInner->asSuccs[0].psDest == psJoin)
            k = 0;
        else if (psInner->asSuccs[1].psDest == psJoin)
            k = 1;
        else
            continue;
        CODEBLOCK *psOther = psInner->asSuccs[1 - k].psDest;
        if (psOther == psInner || psOther == psJoin)
            continue;

        // Two edges into psJoin become one, so its PHIs must not tell them apart: if a PHI takes 1
        // from psOuter and 2 from psInner, the merged branch has no single value to give.
        bool bPhisAgree = true;
        for (INST *psPhi : BlockPhis(psJoin)) {
            uint32_t uJoinInnerEdge = psInner->asSuccs[k].uDestIdx;
            uint32_t uJoinOuterEdge = psOuter->asSuccs[1 - e].uDestIdx;
            QLU_ASSERT(psState, uJoinInnerEdge < GetArgumentCount(psPhi));
            QLU_ASSERT(psState, uJoinOuterEdge < GetArgumentCount(psPhi));
            if (!EqualArgs(&psPhi->asArg[uJoinInnerEdge], &psPhi->asArg[uJoinOuterEdge]))
                bPhisAgree = false;
        }
        if (!bPhisAgree)
            continue;

        ARG sInnerPred = psInner->u.sCond.sPredSrc;
        uint32_t uDestIdx = 0;
        INST *psDef = GetArgDefInst(psState, &sInnerPred, &uDestIdx);
        // A predicate computed outside psInner does not move with the block, so its tests could
        // not be linked to the outer predicate.
        if (psDef == NULL || psDef->psBlock != psInner)
            continue;
        TEST_CHAIN sInnerTests;
        if (!GetTestChain(psState, &sInnerPred, &sInnerTests))
            continue;
        QLU_ASSERT(psState, sInnerTests.uTestCount > 0);

        bool bOk = true;
        for (uint32_t uTest = 0; uTest < sInnerTests.uTestCount && bOk; uTest++) {
            INST *psTest = sInnerTests.apsTestInsts[uTest];
            if (psTest->uDestCount != 1 || psTest->asDest[0].uType != QLU_REGTYPE_PREDICATE) {
                bOk = false;
                break;
            }
            // After the merge these predicates take the outer condition into account, so a reader
            // outside psInner would see a changed value.
            USEDEF_CHAIN *psChain =
                UseDefGetChain(psState, QLU_REGTYPE_PREDICATE, psTest->asDest[0].uNumber);
            USEDEF_ITERATOR sIter;
            for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL;
                 UseDefIteratorNext(&sIter))
                if (UseDefGetBlock(sIter.psCurrent) != psInner)
                    bOk = false;
        }
        // With e = 0 the new branch goes to psOther when outer and inner both hold, so the inner
        // test must lead to psOther, and k = 0 calls for inversion. With e = 1 it goes to psJoin
        // when outer or inner holds, so the inner test must lead to psJoin, and k = 1 calls for
        // it.
        bool bInvert = k == e;
        if (bOk && bInvert) {
            INST *psTest = sInnerTests.apsTestInsts[0];
            // Inversion is limited to one test whose predicate is branched on by psInner alone.
            // Inverting a longer chain would also mean swapping its and-links for or-links.
            bOk = sInnerTests.uTestCount == 1 &&
                  GetSingleBranchUseBlock(psState, &psTest->asDest[0]) == psInner &&
                  CanInvertComparison(psState, psTest);
            sInnerTests.bNegatedChain = !sInnerTests.bNegatedChain;
        }
        // The outer predicate becomes one more link at the root, so all links must be of one kind.
        // If outer and (R or T) were linked as a mixed chain, outer false, R false and T true
        // would give true instead of false.
        if (bOk && sInnerTests.uTestCount >= 2 && sInnerTests.bNegatedChain != (e == 1))
            bOk = false;
        QLU_ASSERT(psState,
                   GetFirstInst(psInner) == NULL || GetFirstInst(psInner)->eOpcode != IPHI);
        uint32_t uCount = 0;
        const ARG sOuterPred = psOuter->u.sCond.sPredSrc;
        // All of psInner has to move: an instruction either takes the outer predicate or is one
        // that may run on both paths. One that fits neither case stops the merge.
        for (INST *ps = GetFirstInst(psInner); ps != NULL && bOk; ps = GetNextInst(ps)) {
            uCount++;
            if (!CanPredicate(psState, ps->eOpcode) ||
                (!IsPredicateCompatible(ps, sOuterPred.uNumber, e == 1) &&
                 !MayRunUnconditionally(psState, ps)))
                bOk = false;
        }
        if (!bOk || uCount > uMaxInsts) {
            FreeTestChain(psState, &sInnerTests);
            continue;
        }

        if (bInvert) {
            for (uint32_t uTest = 0; uTest < sInnerTests.uTestCount; uTest++) {
                INST *psTest = sInnerTests.apsTestInsts[uTest];
                InvertInstTest(psState, psTest);
                if (psTest->sPredSrc.uType != QLU_REGTYPE_DUMMY)
                    SetBit(psTest->auFlag, INST_PRED_NEG, !GetBit(psTest->auFlag, INST_PRED_NEG));
            }
        }
        // The root has to be read before the array that holds it is freed.
        INST *psRoot = sInnerTests.apsTestInsts[sInnerTests.uTestCount - 1];
        FreeTestChain(psState, &sInnerTests);
        MoveInstsPredicated(psState, psInner, psOuter, &sOuterPred, e == 1);
        // MoveInstsPredicated has just put the root under the outer predicate, and this makes that
        // predicate its old value as well. With e = 0, a false outer predicate skips the root and
        // leaves false, which is an and; with e = 1, a true one skips it and leaves true, which is
        // an or. Later tests of the chain build on the root's result.
        SetOldDest(psState, psRoot, 0, &sOuterPred);

        bool bStatic = psOuter->bStatic && psInner->bStatic;
        // For e = 0 a true result leads to psOther. For e = 1 a true result leads to psJoin, and
        // psOther is reached when both tests fail.
        if (e == 0)
            SetBlockConditional(psState, psOuter, &sInnerPred, psOther, psJoin, bStatic);
        else
            SetBlockConditional(psState, psOuter, &sInnerPred, psJoin, psOther, bStatic);
        uint32_t uOtherIdx = e == 0 ? 0 : 1;
        /* The inner block still holds its edges (their indices kept up to
         * date): the new edges take their values. */
        CopyPHIArgsForNewEdge(psState, psOther, &psInner->asSuccs[1 - k],
                              &psOuter->asSuccs[uOtherIdx]);
        CopyPHIArgsForNewEdge(psState, psJoin, &psInner->asSuccs[k],
                              &psOuter->asSuccs[1 - uOtherIdx]);
        // psOuter was its only predecessor and no longer branches to it, so the block must be free
        // to go.
        bool bFreed = FreeBlockIfUnreferenced(psState, psInner);
        QLU_ASSERT(psState, bFreed);
        return true;
    }
    return false;
}

/* Phase 2: a predicate PHI of the post-dominator choosing between two
 * constants on the two paths of a conditional becomes a copy of the
 * branch predicate (or a constant). */
void ConvertConstantPredicatePHIs(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    if (psBlock->eType != CBTYPE_COND || psBlock->u.sCond.sPredSrc.uType != QLU_REGTYPE_PREDICATE)
        return;
    CODEBLOCK *psJoin = psBlock->sPostDom.psParent;
    if (psJoin == NULL || BlockPhis(psJoin).empty())
        return;
    QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
    uint32_t auArg[2];
    // auArg[e] becomes the PHI argument that belongs to path e. A path is either the direct edge
    // to psJoin or a single block with no other way in or out; for anything longer the PHIs are
    // left alone.
    for (uint32_t e = 0; e < 2; e++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[e].psDest;
        if (psSucc == psJoin) {
            auArg[e] = psBlock->asSuccs[e].uDestIdx;
        } else if (psSucc->uNumPreds == 1 && psSucc != psSucc->psOwner->psEntry &&
                   psSucc->eType == CBTYPE_UNCOND && psSucc->asSuccs[0].psDest == psJoin) {
            auArg[e] = psSucc->asSuccs[0].uDestIdx;
        } else {
            return;
        }
    }
    for (INST *psPhi : BlockPhis(psJoin)) {
        QLU_ASSERT(psState, psPhi->eOpcode == IPHI && psPhi->psBlock == psJoin);
        if (psPhi->asDest[0].uType != QLU_REGTYPE_PREDICATE)
            continue;
        const ARG *psA0 = &psPhi->asArg[auArg[0]];
        const ARG *psA1 = &psPhi->asArg[auArg[1]];
        if (psA0->uType != QLU_REGTYPE_IMMEDIATE || psA1->uType != QLU_REGTYPE_IMMEDIATE)
            continue;
        // Constants 1 and 0 on edges 0 and 1 give the branch predicate itself, 0 and 1 give its
        // negation through bFlag, and equal constants give that constant whichever way the branch
        // goes.
        bool b0 = psA0->uNumber != 0, b1 = psA1->uNumber != 0;
        ARG sQ = MakeNewPredicateArg(psState);
        INST *psMove = AllocInst(psState, psPhi);
        SetOpcode(psState, psMove, IMOVPRED);
        SetDestFromArg(psState, psMove, 0, &sQ);
        if (b0 == b1) {
            SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, b0 ? 1 : 0);
        } else {
            SetSrcFromArg(psState, psMove, 0, &psBlock->u.sCond.sPredSrc);
            psMove->u.psMovp->bFlag = b0 ? 0 : 1;
        }
        // The value is computed ahead of the branch, so it is available on both paths.
        AppendInst(psState, psBlock, psMove);
        // With further predecessors the PHI is still needed, and just its two arguments change.
        // With two arguments it has nothing left to choose, so a copy takes over its destination
        // and readers keep the same register.
        if (GetArgumentCount(psPhi) > 2) {
            SetSrcFromArg(psState, psPhi, auArg[0], &sQ);
            SetSrcFromArg(psState, psPhi, auArg[1], &sQ);
        } else {
            INST *psCopy = AllocInst(psState, psPhi);
            SetOpcode(psState, psCopy, IMOVPRED);
            SetSrcFromArg(psState, psCopy, 0, &sQ);
            MoveDest(psState, psCopy, 0, psPhi, 0);
            // PHIs must stay together at the head of the block, so the copy goes after the last of
            // them.
            INST *psAfterPhis = GetFirstInst(psJoin);
            while (psAfterPhis != NULL && psAfterPhis->eOpcode == IPHI)
                psAfterPhis = GetNextInst(psAfterPhis);
            InsertInstBefore(psState, psJoin, psCopy, psAfterPhis);
            RemoveAndFreeInst(psState, psPhi);
        }
    }
}

/* Cost of running an instruction on both paths. */
uint32_t InstCost(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != ILD)
        return 1;
    uint32_t uSlotDests = 0;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_REGARRAY && psDest->uNumber < psState->uNumVecArrayRegs &&
            psState->apsVecArrayReg[psDest->uNumber]->uRegType == QLU_REGTYPE_SLOT)
            uSlotDests++;
    }
    if (uSlotDests == 0)
        return 1;
    // Destinations that are consecutive elements of one array and can be written directly count as
    // a single instruction. Offsets 4, 5 and 6 cost 1, whereas two slot destinations at offsets 4
    // and 6 cost 2 + 1 = 3.
    const ARG *psFirst = &psInst->asDest[0];
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType != psFirst->uType || psDest->uNumber != psFirst->uNumber ||
            psDest->uArrayOffset != psFirst->uArrayOffset + uDest ||
            !CanUseDestArg(psState, psInst, uDest, psDest))
            return uSlotDests + 1;
    }
    return 1;
}

const uint32_t NO_ARG = 0xFFFFFFFFu;

// How one PHI of the join is to be resolved; the arrays are indexed by the branch edge e. It is
// filled in before anything moves, because the decision to flatten depends on the moves it asks
// for, and is read again when the PHIs are rewritten.
struct PHI_RESOLUTION {
    // Another PHI of the join takes the same value on this edge.
    bool bShared[2];
    // This is the first of the PHIs that share the value: it can use the value directly, while the
    // later ones need a copy.
    bool bFirstShared[2];
    bool bConstLike[2];
    bool bUninitialised[2];
    bool bDefinedInArm[2];
    // The defining instruction has no old destination yet, or already has the other edge's value
    // there.
    bool bCanTakeOldDest[2];
    bool bNeedsOneArmMove[2];
    bool bNeedsTwoArmMove;
    // The edge whose defining instruction ends up writing the merged value, with the other edge's
    // value as its old destination.
    uint32_t uWrittenEdge;
};

/* The value is not a register this program writes. */
bool IsConstLike(COMPILER_STATE *psState, const ARG *psArg)
{
    // Besides constants, a value without a use-def chain or one set by the secondary program
    // counts as constant-like. A chain that has no definition does not.
    if (psArg->uType != QLU_REGTYPE_TEMP && psArg->uType != QLU_REGTYPE_PREDICATE)
        return true;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return true;
    USEDEF *psDef = UseDefChainDefinition(psChain);
    if (psDef == NULL)
        return false;
    if (psDef->eType == DEF_TYPE_INST)
        return GetFuncProgram(psState, GetBlockFunc(psState, psDef->u.psInst->psBlock)) ==
               PROGRAM_SECONDARY;
    if (psDef->eType == DEF_TYPE_FIXEDREG)
        return UseDefGetRefProgram(psState, psDef) == PROGRAM_SECONDARY;
    return false;
}

struct ARM {
    CODEBLOCK *psBlock;
    uint32_t uArg; /* NO_ARG: not usable */
    // Can be false while uArg is set: the arm does lead to the join, so its PHI values can still
    // be compared, but its instructions cannot be moved.
    bool bUsable;
    uint32_t uCost;
};

/* Arm e of psBlock, whose immediate post-dominator is psJoin. */
ARM AnalyseArm(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t e, CODEBLOCK *psJoin)
{
    ARM sArm = {psBlock->asSuccs[e].psDest, NO_ARG, false, 0};
    // The edge goes straight to the join: an empty arm, usable at no cost.
    if (sArm.psBlock == psJoin) {
        sArm.uArg = psBlock->asSuccs[e].uDestIdx;
        sArm.bUsable = true;
        return sArm;
    }
    if (sArm.psBlock->eType != CBTYPE_UNCOND || sArm.psBlock->asSuccs[0].psDest != psJoin)
        return sArm;
    sArm.uArg = sArm.psBlock->asSuccs[0].uDestIdx;
    if (sArm.psBlock->uNumPreds != 1 || sArm.psBlock == sArm.psBlock->psOwner->psEntry ||
        IsCall(psState, sArm.psBlock, NULL))
        return sArm;
    QLU_ASSERT(psState, sArm.psBlock->asPreds[0].psDest == psBlock);
    const ARG *psPred = &psBlock->u.sCond.sPredSrc;
    for (INST *ps = GetFirstInst(sArm.psBlock); ps != NULL; ps = GetNextInst(ps)) {
        // The instruction must be able to run under the branch predicate, negated for edge 1, so
        // one with a different predicate makes the whole arm unusable. MoveInstsPredicated
        // therefore meets no incompatible instruction when it moves an arm.
        if (!CanPredicate(psState, ps->eOpcode) ||
            !IsPredicateCompatible(ps, psPred->uNumber, e == 1))
            return sArm;
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(ps); uSrc++)
            if (ps->asArg[uSrc].uType == QLU_REGTYPE_PREDICATE)
                return sArm;
        // A write to the branch predicate would change the condition for the instructions that are
        // moved in after it.
        for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++)
            if (ps->asDest[uDest].uType == QLU_REGTYPE_PREDICATE &&
                ps->asDest[uDest].uNumber == psPred->uNumber)
                return sArm;
        sArm.uCost += InstCost(psState, ps);
    }
    sArm.bUsable = true;
    return sArm;
}

/* An ISP coverage feedback that is an arm's only instruction runs in the
 * branching block instead, with the predicate of the skipped path. */
bool HoistFeedback(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL || psBlock->uNumSuccs == 0 ||
        psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE)
        return false;
    QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
    for (uint32_t e = 0; e < 2; e++) {
        CODEBLOCK *psArm = psBlock->asSuccs[e].psDest;
        INST *psFeedback = GetFirstInst(psArm);
        // The feedback must be alone in an arm with no other way in. Its first source must be the
        // plain constant 0, because that source is about to be overwritten with a predicate.
        if (psArm == psBlock || psArm->uNumPreds != 1 || psFeedback == NULL ||
            GetNextInst(psFeedback) != NULL || psFeedback->eOpcode != IISPCFB ||
            psFeedback->uDestCount == 0 || GetArgumentCount(psFeedback) < 3 ||
            !IsImmediateSrcOfValue(psState, &psFeedback->asArg[0], 0) ||
            psFeedback->asArg[0].uType != QLU_REGTYPE_IMMEDIATE ||
            psFeedback->asArg[1].uType != QLU_REGTYPE_UNUSEDSOURCE ||
            psFeedback->asArg[2].uType != QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        const ARG *psFbDest = &psFeedback->asDest[0];
        CODEBLOCK *psContinuation;
        uint32_t uOldEdge;
        if (psFbDest->uType == QLU_REGTYPE_PREDICATE) {
            if (psArm->eType != CBTYPE_COND || !EqualArgs(&psArm->u.sCond.sPredSrc, psFbDest))
                continue;
            psContinuation = psArm->asSuccs[1].psDest;
            uOldEdge = psArm->asSuccs[1].uDestIdx;
        } else {
            QLU_ASSERT(psState, psFbDest->uType == QLU_REGTYPE_UNUSEDDEST);
            if (psArm->eType != CBTYPE_UNCOND)
                continue;
            psContinuation = psArm->asSuccs[0].psDest;
            uOldEdge = psArm->asSuccs[0].uDestIdx;
        }
        if (psContinuation == psArm)
            continue;

        RemoveInstFromBlock(psState, psArm, psFeedback);
        AppendInst(psState, psBlock, psFeedback);
        // The code below expects the arm on edge 1, where the skipped path is the one taken when
        // the branch predicate is true. For e = 1 that predicate serves as it is; for e = 0 its
        // negation is computed ahead of the feedback and the successors are swapped to match.
        if (e == 1) {
            SetSrcFromArg(psState, psFeedback, 0, &psBlock->u.sCond.sPredSrc);
        } else {
            ARG sQ = MakeNewPredicateArg(psState);
            INST *psNot = AllocInst(psState, psFeedback);
            SetOpcode(psState, psNot, IMOVPRED);
            QLU_ASSERT(psState, g_psInstDesc[psNot->eOpcode].eType == QLU_INST_TYPE_MOVP);
            SetDestFromArg(psState, psNot, 0, &sQ);
            SetSrcFromArg(psState, psNot, 0, &psBlock->u.sCond.sPredSrc);
            psNot->u.psMovp->bFlag = 1;
            InsertInstBefore(psState, psBlock, psNot, psFeedback);
            SetSrcFromArg(psState, psFeedback, 0, &sQ);
            SwapConditionalSuccessors(psState, psBlock);
        }
        RedirectEdge(psState, psBlock, 1, psContinuation);
        ARG sBranch = psFeedback->asDest[0].uType == QLU_REGTYPE_PREDICATE ? psFeedback->asDest[0]
                                                                           : psFeedback->asArg[0];
        UseDefReplaceRegister(psState, &psBlock->u.sCond.sPredSrcUse, &sBranch);
        // The redirected edge comes after psContinuation's existing predecessors, so each PHI
        // grows by one argument. It gets the value that the arm used to bring, because control
        // arrives as if it had passed through the arm. The arm's own edge still exists, so the old
        // argument stays.
        uint32_t uNewEdge = psBlock->asSuccs[1].uDestIdx;
        for (INST *psPhi : BlockPhis(psContinuation)) {
            QLU_ASSERT(psState, uOldEdge < GetArgumentCount(psPhi));
            QLU_ASSERT(psState, uNewEdge == GetArgumentCount(psPhi));
            SetArgumentCount(psState, psPhi, uNewEdge + 1);
            SetSrcFromArg(psState, psPhi, uNewEdge, &psPhi->asArg[uOldEdge]);
        }
        return true;
    }
    return false;
}

/* Phase 3 on one block, whose dominator-tree children are done. */
bool IfConvertOneBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uMaxInsts)
{
    if (psBlock->eType != CBTYPE_COND)
        return false;
    // A hoist has changed the block's branch and edges, so nothing more is done with the block in
    // this walk.
    if (HoistFeedback(psState, psBlock))
        return true;
    if (psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE || psBlock->u.sCond.bNoIfConvert ||
        psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_IFEXITPRED)
        return false;
    QLU_ASSERT(psState, psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_PREDICATE);
    const ARG sPred = psBlock->u.sCond.sPredSrc;
    uint32_t uDestIdx = 0;
    // A branch on the feedback's own result is kept as a branch.
    INST *psPredDef = GetArgDefInst(psState, &sPred, &uDestIdx);
    if (psPredDef != NULL && psPredDef->eOpcode == IISPCFB)
        return false;

    CODEBLOCK *psJoin = psBlock->sPostDom.psParent;
    if (psJoin == NULL)
        return false;
    ARM asArm[2] = {AnalyseArm(psState, psBlock, 0, psJoin),
                    AnalyseArm(psState, psBlock, 1, psJoin)};
    // One usable arm is enough to go on, because an arm can be flattened by itself while the other
    // remains a block.
    if (!asArm[0].bUsable && !asArm[1].bUsable)
        return false;

    std::vector<INST *> apsPhis = BlockPhis(psJoin);
    std::vector<PHI_RESOLUTION> asRes(apsPhis.size(), PHI_RESOLUTION{});
    // Cost of the moves that the PHIs would add to each arm, kept apart for flattening that arm
    // alone and for flattening both.
    uint32_t auOneArmMoves[2] = {0, 0}, auTwoArmMoves[2] = {0, 0};
    for (size_t uPhi = 0; uPhi < apsPhis.size(); uPhi++) {
        INST *psPhi = apsPhis[uPhi];
        PHI_RESOLUTION &sRes = asRes[uPhi];
        for (uint32_t e = 0; e < 2; e++) {
            if (asArm[e].uArg == NO_ARG)
                continue;
            QLU_ASSERT(psState, asArm[e].uArg < GetArgumentCount(psPhi));
            const ARG *psV = &psPhi->asArg[asArm[e].uArg];
            const ARG *psW = NULL;
            if (asArm[1 - e].uArg != NO_ARG) {
                QLU_ASSERT(psState, asArm[1 - e].uArg < GetArgumentCount(psPhi));
                psW = &psPhi->asArg[asArm[1 - e].uArg];
            }
            // An uninitialised value can be anything, so the other edge's value may stand for both
            // and no move is needed.
            if (psV->uType == QLU_REGTYPE_UNINITIALIZED) {
                sRes.bUninitialised[e] = true;
                continue;
            }
            sRes.bConstLike[e] = IsConstLike(psState, psV);
            // A definition has room for one old value, so it can serve one PHI directly. If PHIs
            // A, B and C all take v on this edge, B and C both find A: A is marked as the first,
            // and B and C have to ask for copies.
            for (size_t uEarlier = 0; uEarlier < uPhi; uEarlier++) {
                if (EqualArgs(&apsPhis[uEarlier]->asArg[asArm[e].uArg], psV)) {
                    sRes.bShared[e] = true;
                    asRes[uEarlier].bShared[e] = true;
                    asRes[uEarlier].bFirstShared[e] = true;
                    break;
                }
            }
            if (sRes.bShared[e] || asArm[e].psBlock == psJoin)
                continue;
            uint32_t uDefDest = 0;
            INST *psDef = GetArgDefInst(psState, psV, &uDefDest);
            if (psDef != NULL && psDef->psBlock == asArm[e].psBlock) {
                sRes.bDefinedInArm[e] = true;
                sRes.bCanTakeOldDest[e] =
                    !HasOldDest(psDef, uDefDest) ||
                    (psW != NULL && EqualArgs(psDef->apsOldDest[uDefDest], psW));
            }
        }
        if (sRes.bUninitialised[0] || sRes.bUninitialised[1])
            continue;
        for (uint32_t e = 0; e < 2; e++) {
            if ((sRes.bShared[e] && !sRes.bFirstShared[e]) || !sRes.bDefinedInArm[e]) {
                sRes.bNeedsOneArmMove[e] = true;
                auOneArmMoves[e] += sRes.bConstLike[e] ? 1 : 2;
            }
        }
        // Edge 0's definition can take edge 1's value as old destination only if that value exists
        // before it. Arm 0 is moved in ahead of arm 1, so a value defined in arm 1 would come too
        // late and rules edge 0 out. Edge 1's definition follows all of arm 0 and has no such
        // condition.
        if (sRes.bDefinedInArm[0] && sRes.bCanTakeOldDest[0] && !sRes.bShared[0] &&
            !sRes.bDefinedInArm[1] && !sRes.bShared[1]) {
            sRes.uWrittenEdge = 0;
        } else if (sRes.bDefinedInArm[1] && sRes.bCanTakeOldDest[1] && !sRes.bShared[1]) {
            sRes.uWrittenEdge = 1;
        } else {
            // Neither definition can write the merged value, for example when both edges bring
            // constants. A new move under the negated predicate then writes edge 1's value over
            // edge 0's. It counts towards arm 1, and towards arm 0 as well if both values are
            // constant-like.
            sRes.bNeedsTwoArmMove = true;
            sRes.uWrittenEdge = 1;
            auTwoArmMoves[1]++;
            if (sRes.bConstLike[0] && sRes.bConstLike[1])
                auTwoArmMoves[0]++;
        }
    }

    bool abFlatten[2] = {false, false};
    // Once both arms are flattened, each path also pays for the other arm, so each arm's cost plus
    // its moves must keep within the limit. With a limit of 4, an arm 1 of cost 4 and one PHI that
    // needs a move come to 5, and the pair is refused.
    if (asArm[0].bUsable && asArm[1].bUsable && asArm[0].uCost + auTwoArmMoves[0] <= uMaxInsts &&
        asArm[1].uCost + auTwoArmMoves[1] <= uMaxInsts) {
        abFlatten[0] = abFlatten[1] = true;
    } else {
        for (uint32_t e = 0; e < 2 && !abFlatten[0]; e++) {
            // Flattening one arm leaves the branch in place, so it is done only for an arm that
            // costs at most 1 and needs no PHI moves.
            if (asArm[e].bUsable && asArm[e].uCost <= 1 && auOneArmMoves[e] == 0) {
                abFlatten[e] = true;
                break;
            }
        }
    }
    /* An empty arm flattened alone changes nothing. */
    bool bBoth = abFlatten[0] && abFlatten[1];
    if (!bBoth && !((abFlatten[0] && asArm[0].psBlock != psJoin) ||
                    (abFlatten[1] && asArm[1].psBlock != psJoin)))
        return false;

    // Arm 0 has to be moved before arm 1: an instruction of arm 1 may take a value of arm 0 as its
    // old destination, which must be defined by then.
    for (uint32_t e = 0; e < 2; e++)
        if (abFlatten[e] && asArm[e].psBlock != psJoin)
            MoveInstsPredicated(psState, asArm[e].psBlock, psBlock, &sPred, e == 1);
    for (size_t uPhi = 0; uPhi < apsPhis.size(); uPhi++) {
        INST *psPhi = apsPhis[uPhi];
        const PHI_RESOLUTION &sRes = asRes[uPhi];
        if (bBoth) {
            // The merged value ends up in argument a1 in each case below, and a0 is dropped. If
            // just edge 1 is uninitialised, edge 0's value moves over; if edge 0 is, a1 is right
            // already. Equal values need no write at all.
            uint32_t a0 = asArm[0].uArg, a1 = asArm[1].uArg;
            if (sRes.bUninitialised[0] || sRes.bUninitialised[1]) {
                if (!sRes.bUninitialised[0])
                    MoveSrc(psState, psPhi, a1, psPhi, a0);
            } else if (!EqualArgs(&psPhi->asArg[a0], &psPhi->asArg[a1])) {
                // The move is appended after both arms and becomes the definition of a1, which the
                // lookup below then finds.
                if (sRes.bNeedsTwoArmMove)
                    InsertPHISourceMove(psState, psPhi, a1, psBlock, &sPred, true);
                uint32_t w = sRes.uWrittenEdge;
                uint32_t aw = w == 0 ? a0 : a1, aother = w == 0 ? a1 : a0;
                uint32_t uDefDest = 0;
                INST *psCondWriteInst = GetArgDefInst(psState, &psPhi->asArg[aw], &uDefDest);
                QLU_ASSERT(psState, psCondWriteInst != NULL);
                // With p the branch predicate, v0 from edge 0 and v1 written under not p, giving
                // v1's instruction v0 as old value makes its result p ? v0 : v1. An old
                // destination that is already there was accepted earlier because it equals that
                // value.
                if (!HasOldDest(psCondWriteInst, uDefDest))
                    SetOldDest(psState, psCondWriteInst, uDefDest, &psPhi->asArg[aother]);
                else
                    QLU_ASSERT(psState, EqualArgs(psCondWriteInst->apsOldDest[uDefDest],
                                                  &psPhi->asArg[aother]));
                if (w == 0)
                    MoveSrc(psState, psPhi, a1, psPhi, a0);
            }
            RemovePHIArgument(psState, psPhi, a0, NULL);
        } else {
            for (uint32_t e = 0; e < 2; e++)
                if (abFlatten[e] && sRes.bNeedsOneArmMove[e])
                    InsertPHISourceMove(psState, psPhi, asArm[e].uArg, psBlock, &sPred, e == 1);
        }
    }
    for (uint32_t e = 0; e < 2; e++) {
        CODEBLOCK *psArm = asArm[e].psBlock;
        if (!abFlatten[e] || psArm == psJoin)
            continue;
        /* The branch's edge takes over the arm's place among the join's
         * predecessors, so PHI argument a[e] now belongs to it. */
        uint32_t uPredIdx = psArm->asSuccs[0].uDestIdx;
        psJoin->asPreds[uPredIdx].psDest = psBlock;
        psJoin->asPreds[uPredIdx].uDestIdx = e;
        psBlock->asSuccs[e].psDest = psJoin;
        psBlock->asSuccs[e].uDestIdx = uPredIdx;
        // The arm's edge arrays are freed by hand, since the join's entry now belongs to psBlock
        // and must not be undone together with the arm. The sizes are taken from the counts, so
        // the counts are cleared afterwards.
        PoolFree(psState, &psArm->asPreds, psArm->uNumPreds * (uint32_t)sizeof(CODEBLOCK_EDGE));
        PoolFree(psState, &psArm->asSuccs, psArm->uNumSuccs * (uint32_t)sizeof(CODEBLOCK_EDGE));
        psArm->uNumPreds = 0;
        psArm->uNumSuccs = 0;
        bool bFreed = FreeBlockIfUnreferenced(psState, psArm);
        QLU_ASSERT(psState, bFreed);
        psBlock->psOwner->bDominatorsChanged = ZUL_TRUE;
        psBlock->psOwner->bStructureChanged = ZUL_TRUE;
    }
    if (bBoth) {
        QLU_ASSERT(psState,
                   psBlock->asSuccs[0].psDest == psJoin && psBlock->asSuccs[1].psDest == psJoin);
        // Both edges now lead to the join and the PHIs have one argument left for them, so the
        // branch no longer chooses anything.
        MergeIdenticalSuccessors(psState, psBlock, 1);
    }
    return true;
}

/* Phase 3 over a function: children in the dominator tree before their
 * parents. */
bool IfConvertFunction(COMPILER_STATE *psState, CFG *psCfg, uint32_t uMaxInsts)
{
    // The walk follows the dominator tree, and IfConvertOneBlock takes a block's join from
    // sPostDom, so both must be up to date first.
    UpdateDominators(psState, psCfg);
    // The order is collected before any conversion, because converting a block changes the graph.
    // An arm that is freed has the branching block as its only predecessor, so that block
    // dominates it and the arm comes earlier in the list; it is not visited again.
    std::vector<CODEBLOCK *> apsOrder;
    DOMTREE_POSTORDER_ITERATOR sIter;
    sIter.psState = psState;
    sIter.psStack = QluStackCreate(psState, sizeof(DOMTREE_POSTORDER_ENTRY));
    for (DomTreePostOrderIterator_Descend(psCfg->psEntry, &sIter); sIter.psCurrent != NULL;
         DomTreePostOrderIterator_Next(&sIter))
        apsOrder.push_back(sIter.psCurrent);
    DomTreeIterator_Finalise(&sIter);
    bool bChanged = false;
    // Going through children first means that an inner if-then can already be straight-line code
    // when the region around it is measured.
    for (CODEBLOCK *psBlock : apsOrder)
        bChanged |= IfConvertOneBlock(psState, psBlock, uMaxInsts);
    return bChanged;
}

// With nested conditions A, B and C, B first takes in C, and A then takes in the enlarged B, so a
// chain of conditions can end up in one branch. A visit merges at most one inner block, and the
// instruction limit is applied to what that block holds by then.
void MergeNestedConditions(COMPILER_STATE *psState, CFG *psCfg, uint32_t uMaxInsts)
{
    UpdateDominators(psState, psCfg);
    std::vector<CODEBLOCK *> apsOrder;
    DOMTREE_POSTORDER_ITERATOR sIter;
    sIter.psState = psState;
    sIter.psStack = QluStackCreate(psState, sizeof(DOMTREE_POSTORDER_ENTRY));
    for (DomTreePostOrderIterator_Descend(psCfg->psEntry, &sIter); sIter.psCurrent != NULL;
         DomTreePostOrderIterator_Next(&sIter))
        apsOrder.push_back(sIter.psCurrent);
    DomTreeIterator_Finalise(&sIter);
    /* A merge frees only the inner block, which the post-order has passed. */
    for (CODEBLOCK *psBlock : apsOrder)
        MergeNestedCondition(psState, psBlock, uMaxInsts);
}

} // namespace

bool CanPredicate(COMPILER_STATE *psState, uint32_t eOpcode)
{
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX);
    const INST_DESC *psDesc = &g_psInstDesc[eOpcode];
    // IMOVC is refused whatever its table entry says.
    if (!psDesc->bCanBePredicated || eOpcode == IMOVC)
        return false;
    // For this shader type memory loads and stores are refused as well, so a region that contains
    // one keeps its branch.
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_CTXSWITCH &&
        (psDesc->uFlags & (DESC_FLAGS_MEMLOAD | DESC_FLAGS_MEMSTORE)) != 0)
        return false;
    return true;
}

void FreeTestChain(COMPILER_STATE *psState, TEST_CHAIN *psChain)
{
    if (psChain->apsTestInsts != NULL)
        PoolFree(psState, &psChain->apsTestInsts, psChain->uTestCount * (uint32_t)sizeof(INST *));
    // Clearing the pointer makes a second call do nothing, just like a call on a chain that got no
    // array.
    psChain->apsTestInsts = NULL;
}

// Walks from the predicate back to a test that has no predicate. For P1 = x > 0, and P2 = y > 0
// under P1 with P1 as old value, asking for P2 gives the tests of P2 and P1 in that order, with
// bNegatedChain false. On success the caller has to free the array. A negation on the reader of
// psPredArg is not looked at; callers deal with it.
bool GetTestChain(COMPILER_STATE *psState, const ARG *psPredArg, TEST_CHAIN *psChain)
{
    psChain->uTestCount = 0;
    psChain->apsTestInsts = NULL;
    psChain->bNegatedChain = false;
    ARG sArg = *psPredArg;
    bool bSeenPredicated = false;
    for (;;) {
        uint32_t uDestIdx = 0;
        INST *psDef = GetArgDefInst(psState, &sArg, &uDestIdx);
        // Without a single-result defining instruction, or with one that has side effects, the
        // predicate cannot be treated as a plain test.
        if (psDef == NULL || psDef->uDestCount > 1 ||
            (g_psInstDesc[psDef->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0)
            break;
        QLU_ASSERT(psState, uDestIdx == 0);
        psChain->apsTestInsts = (INST **)PoolRealloc(
            psState, psChain->apsTestInsts, psChain->uTestCount * (uint32_t)sizeof(INST *),
            (psChain->uTestCount + 1) * (uint32_t)sizeof(INST *));
        psChain->apsTestInsts[psChain->uTestCount++] = psDef;
        if (psDef->sPredSrc.uType == QLU_REGTYPE_DUMMY) {
            QLU_ASSERT(psState, !HasOldDest(psDef, 0));
            return true;
        }
        // A skipped test must leave its own predicate's value behind. With any other old value the
        // link would be neither an and nor an or.
        if (!HasOldDest(psDef, 0) || !EqualArgs(psDef->apsOldDest[0], &psDef->sPredSrc))
            break;
        bool bNeg = IsPredicateNegate(psDef);
        // The first link fixes the kind. A later one of the other kind makes the walk fail,
        // because one flag cannot describe a mixed chain.
        if (!bSeenPredicated)
            psChain->bNegatedChain = bNeg;
        else if (bNeg != psChain->bNegatedChain)
            break;
        bSeenPredicated = true;
        sArg = psDef->sPredSrc;
    }
    FreeTestChain(psState, psChain);
    return false;
}

bool IfConvertProgram(COMPILER_STATE *psState)
{
    // A limit of 0 turns off all three phases, the merging of conditions included.
    uint32_t uMaxInsts = psState->uMaxALUInstsToFlatten;
    if (uMaxInsts == 0)
        return false;
    // Each phase covers the whole program before the next begins: conditions are merged and the
    // graph is cleaned up, then constant predicate PHIs are replaced, and last the arms are
    // flattened. Replacing those PHIs early leaves fewer for IfConvertOneBlock to resolve.
    // bChanged follows the last phase.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        MergeNestedConditions(psState, &psFunc->sCfg, uMaxInsts);
        CleanupCFG(psState, &psFunc->sCfg, NULL, NULL);
    }
    ForEachBlockInProgram(psState, NULL, ConvertConstantPredicatePHIs, true, NULL);
    bool bChanged = false;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (IfConvertFunction(psState, &psFunc->sCfg, uMaxInsts)) {
            CleanupCFG(psState, &psFunc->sCfg, NULL, NULL);
            bChanged = true;
        }
    }
    return bChanged;
}

bool ConvertIfsToSelects(COMPILER_STATE *psState)
{
    bool bChanged = IfConvertProgram(psState);
    // The counter goes up on each call, so the selects are made on the first call only, after
    // if-conversion has produced its predicated moves. They are made even if that call flattened
    // nothing.
    if (psState->uIfConversionRounds++ == 0)
        ConvertPredicatedMovesToSelects(psState);
    return bChanged;
}
