/*
 * CFG clean-up: unreachable blocks go, empty and straight-line blocks merge
 * into their successors, branches whose targets coincide become jumps, and
 * loops that never reach the exit get a fake exit edge.
 *
 * Every transformation leaves such debris, and the later analyses
 * (post-dominators, backward dataflow) need every block to reach the exit,
 * so this runs after the input conversion and after most control-flow
 * passes. PHIs, the entry, loop headers and, when given, the live-in sets
 * stay consistent throughout.
 */
#include <cstring>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/liveset.h"
#include "usedef.h"

namespace {

/* Merging stops short of blocks this large. */
const uint32_t CLEANUP_MAX_MERGED_INSTS = 9999;

void CopyLiveIn(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psFrom,
                CODEBLOCK *psTo)
{
    REGISTER_LIVESET *psFromIn = NULL, *psToIn = NULL, *psOut = NULL;
    GetBlockLiveInOut(psState, psLiveness, psFrom, false, &psFromIn, &psOut);
    GetBlockLiveInOut(psState, psLiveness, psTo, true, &psToIn, &psOut);
    LiveSet_Copy(psState, psFromIn, psToIn);
}

void RemoveUnreachableBlocks(COMPILER_STATE *psState, CFG *psCfg, WEAK_REF_LIST *psSimpContext)
{
    uint32_t uCount = psCfg->uNumBlocks;
    if (uCount <= 1)
        return;
    uint8_t *abReached = (uint8_t *)PoolAlloc(psState, uCount);
    memset(abReached, 0, uCount);
    CODEBLOCK **apsStack = (CODEBLOCK **)PoolAlloc(psState, uCount * (uint32_t)sizeof(CODEBLOCK *));
    uint32_t uDepth = 0, uReached = 0;
    abReached[psCfg->psEntry->uIdx] = 1;
    uReached++;
    apsStack[uDepth++] = psCfg->psEntry;
    while (uDepth > 0) {
        CODEBLOCK *psBlock = apsStack[--uDepth];
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
            if (abReached[psSucc->uIdx])
                continue;
            abReached[psSucc->uIdx] = 1;
            uReached++;
            apsStack[uDepth++] = psSucc;
        }
    }
    if (psCfg->psExit != NULL && !abReached[psCfg->psExit->uIdx]) {
        /* The exit stays, but nothing reaches its code. */
        DeleteBlockInsts(psState, psCfg->psExit);
        abReached[psCfg->psExit->uIdx] = 1;
        uReached++;
    }
    if (uReached < uCount) {
        uint32_t uDead = 0;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
            if (abReached[uIdx])
                continue;
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
                if (InstHasDestDbgData(psInst))
                    ClearInstSrcDefSets(psState, psInst);
            RemoveSuccessorEdges(psState, psBlock, psSimpContext);
            psBlock->psLoopHeader = NULL;
            apsStack[uDead++] = psBlock;
        }
        for (uint32_t uBlock = 0; uBlock < uDead; uBlock++) {
            bool bRet = FreeBlockIfUnreferenced(psState, apsStack[uBlock]);
            QLU_ASSERT(psState, bRet);
        }
    }
    PoolFree(psState, &apsStack, uCount * (uint32_t)sizeof(CODEBLOCK *));
    PoolFree(psState, &abReached, uCount);
}

bool PhiArgsEqualForEdges(CODEBLOCK *psBlock, uint32_t uPredA, uint32_t uPredB)
{
    for (INST *psPhi = GetFirstInst(psBlock); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi))
        if (!EqualArgs(&psPhi->asArg[uPredA], &psPhi->asArg[uPredB]))
            return false;
    return true;
}

/* Edges of a switch that lead to one block with equal PHI values become one. */
void MergeSwitchDuplicates(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                           WEAK_REF_LIST *psSimpContext)
{
    BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
    for (uint32_t uKept = 0; uKept < psBlock->uNumSuccs; uKept++) {
        for (uint32_t uDup = uKept + 1; uDup < psBlock->uNumSuccs;) {
            CODEBLOCK *psTarget = psBlock->asSuccs[uKept].psDest;
            if (psBlock->asSuccs[uDup].psDest != psTarget ||
                !PhiArgsEqualForEdges(psTarget, psBlock->asSuccs[uKept].uDestIdx,
                                      psBlock->asSuccs[uDup].uDestIdx)) {
                uDup++;
                continue;
            }
            uint32_t uPredIdx = psBlock->asSuccs[uDup].uDestIdx;
            if (!ListIsEmpty(&psTarget->sPHIInstList))
                RemovePHIPredecessorArgs(psState, psTarget, uPredIdx, psSimpContext);
            RemovePredecessor(psState, psTarget, uPredIdx);
            uint32_t uLast = psBlock->uNumSuccs - 1;
            for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
                if (psSwitch->auCaseSuccIdx[uCase] == uDup)
                    psSwitch->auCaseSuccIdx[uCase] = uKept;
                else if (psSwitch->auCaseSuccIdx[uCase] == uLast)
                    psSwitch->auCaseSuccIdx[uCase] = uDup;
            }
            if (psSwitch->uDefaultSucc == uDup)
                psSwitch->uDefaultSucc = uKept;
            else if (psSwitch->uDefaultSucc == uLast)
                psSwitch->uDefaultSucc = uDup;
            RemoveSuccessorSlot(psState, psBlock, uDup);
        }
    }
    if (psBlock->uNumSuccs == 1)
        ReduceToUnconditional(psState, psBlock, 0, psSimpContext);
}

/* The execution-predication peepholes between a block and its successor. */
void FoldConditionalExecution(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc,
                              LIVENESS_INFO *psLiveness)
{
    INST *psFirst = GetFirstInst(psBlock);
    INST *psSuccFirst = GetFirstInst(psSucc);
    if (psFirst == NULL || psSuccFirst == NULL || psSucc == psBlock)
        return;
    if (psFirst->eOpcode == ICNDST && psSuccFirst->eOpcode == ICNDEF) {
        RemoveAndFreeInst(psState, psSuccFirst);
        RemoveInstFromBlock(psState, psBlock, psFirst);
        QLU_ASSERT(psState, psBlock->uInstCount == 0);
        AppendInst(psState, psSucc, psFirst);
        const uint32_t uSenseArg = 2;
        QLU_ASSERT(psState, psFirst->asArg[uSenseArg].uType == QLU_REGTYPE_IMMEDIATE);
        SetSrc(psState, psFirst, uSenseArg, QLU_REGTYPE_IMMEDIATE,
               psFirst->asArg[uSenseArg].uNumber == 0 ? 1 : 0);
        if (psLiveness != NULL)
            CopyLiveIn(psState, psLiveness, psBlock, psSucc);
    } else if (psFirst->eOpcode == ICNDEF &&
               (psSuccFirst->eOpcode == ICNDEND || psSuccFirst->eOpcode == ICNDEND_NOEMIT)) {
        RemoveAndFreeInst(psState, psFirst);
    }
}

bool CanMergeIntoSuccessor(COMPILER_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock,
                           CODEBLOCK *psSucc)
{
    bool bLoopAllows =
        !IsLoopHeader(psState, psSucc) || InLoop(psBlock, psSucc) ||
        (psBlock->uNumPreds == 1 && psBlock->asPreds[0].psDest->eType == CBTYPE_UNCOND);
    if (!bLoopAllows || (psBlock->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC) != 0)
        return false;
    if (psBlock == psCfg->psEntry && psSucc->uNumPreds >= 2)
        return false;
    QLU_ASSERT(psState, !(psSucc == psCfg->psEntry));
    if (psBlock->uInstCount == 0)
        return psBlock->uNumPreds == 1 || ListIsEmpty(&psSucc->sPHIInstList);
    if (psSucc->uNumPreds > 1)
        return false;
    if (BlockIsCallOrSpecial(psState, psBlock) && psSucc->uInstCount != 0)
        return false;
    if (BlockIsCallOrSpecial(psState, psSucc))
        return false;
    if ((psState->uFlags2 & QLU_FLAGS2_CALL_BLOCKS_RELEASED) == 0 &&
        IsCall(psState, psBlock, NULL) && psSucc->eType != CBTYPE_UNCOND)
        return false;
    return psBlock->uInstCount + psSucc->uInstCount <= CLEANUP_MAX_MERGED_INSTS;
}

void MergeIntoSuccessor(COMPILER_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock, CODEBLOCK *psSucc,
                        LIVENESS_INFO *psLiveness)
{
    if (psLiveness != NULL && psBlock->uInstCount > 0) {
        QLU_ASSERT(psState, psSucc->uNumPreds == 1);
        CopyLiveIn(psState, psLiveness, psBlock, psSucc);
    }
    if (IsLoopHeader(psState, psBlock)) {
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
            if (psCfg->apsAllBlocks[uIdx]->psLoopHeader == psBlock)
                psCfg->apsAllBlocks[uIdx]->psLoopHeader = psSucc;
        psSucc->psLoopHeader = psBlock->psLoopHeader;
    }
    if (psCfg->psEntry == psBlock) {
        QLU_ASSERT(psState, psSucc->uNumPreds == 1);
        psCfg->psEntry = psSucc;
    }

    uint32_t uSlot = psBlock->asSuccs[0].uDestIdx;
    if (psBlock->uNumPreds > 0) {
        /* The first predecessor takes the block's place, so PHI arguments stay put. */
        CODEBLOCK_EDGE sFirst = psBlock->asPreds[0];
        CODEBLOCK_EDGE *psFirstSucc = &sFirst.psDest->asSuccs[sFirst.uDestIdx];
        QLU_ASSERT(psState, psFirstSucc->psDest == psBlock && psFirstSucc->uDestIdx == 0);
        psFirstSucc->psDest = psSucc;
        psFirstSucc->uDestIdx = uSlot;
        psSucc->asPreds[uSlot] = sFirst;
        for (INST *psPhi = GetFirstInst(psSucc); psPhi != NULL && psPhi->eOpcode == IPHI;
             psPhi = GetNextInst(psPhi))
            QLU_ASSERT(psState, GetArgumentCount(psPhi) == psSucc->uNumPreds);
        for (uint32_t uPred = 1; uPred < psBlock->uNumPreds; uPred++) {
            CODEBLOCK_EDGE sPred = psBlock->asPreds[uPred];
            uint32_t uNewIdx = AddPredecessorEdge(psState, psSucc, sPred.psDest, sPred.uDestIdx);
            sPred.psDest->asSuccs[sPred.uDestIdx].psDest = psSucc;
            sPred.psDest->asSuccs[sPred.uDestIdx].uDestIdx = uNewIdx;
            for (INST *psPhi = GetFirstInst(psSucc); psPhi != NULL && psPhi->eOpcode == IPHI;
                 psPhi = GetNextInst(psPhi)) {
                uint32_t uArgs = GetArgumentCount(psPhi);
                SetArgumentCount(psState, psPhi, uArgs + 1);
                SetSrcFromArg(psState, psPhi, uArgs, &psPhi->asArg[uSlot]);
            }
        }
    } else {
        if (!ListIsEmpty(&psSucc->sPHIInstList))
            RemovePHIPredecessorArgs(psState, psSucc, uSlot, NULL);
        RemovePredecessor(psState, psSucc, uSlot);
    }
    MoveBlockInsts(psState, psBlock, psSucc);
    PoolFree(psState, &psBlock->asPreds, psBlock->uNumPreds * (uint32_t)sizeof(CODEBLOCK_EDGE));
    PoolFree(psState, &psBlock->asSuccs, psBlock->uNumSuccs * (uint32_t)sizeof(CODEBLOCK_EDGE));
    psBlock->uNumPreds = 0;
    psBlock->uNumSuccs = 0;
    psBlock->eType = CBTYPE_UNDEFINED;
    psCfg->bStructureChanged = 1;
    psCfg->bDominatorsChanged = 1;
}

/*
 * The chain being merged, kept for the whole sweep: a sweep meets every unconditional block,
 * and a vector and a hash set made afresh for each cost more than most merges. Membership is a
 * flag per block index, cleared again for the chain's blocks once the chain is known.
 */
struct MERGE_CHAIN {
    std::vector<CODEBLOCK *> apsBlocks;
    std::vector<bool> abInChain;
    /* Every block merged away in this sweep: the only ones it leaves without predecessors. */
    std::vector<CODEBLOCK *> apsMerged;
};

/*
 * Merges psBlock into its successor together with the straight chain of blocks after it that
 * merge into theirs, from the chain's end: each block's instructions then move once, where
 * merging from the start would carry every earlier block's instructions along at each step.
 * True when a block was merged.
 */
bool MergeChainIntoSuccessors(COMPILER_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock,
                              LIVENESS_INFO *psLiveness, MERGE_CHAIN *psChain)
{
    std::vector<CODEBLOCK *> &apsChain = psChain->apsBlocks;
    std::vector<bool> &abInChain = psChain->abInChain;
    if (abInChain.size() < psCfg->uNumBlocks)
        abInChain.resize(psCfg->uNumBlocks, false);
    apsChain.assign(1, psBlock);
    abInChain[psBlock->uIdx] = true;
    for (;;) {
        CODEBLOCK *psLast = apsChain.back();
        if (psLast->eType != CBTYPE_UNCOND)
            break;
        CODEBLOCK *psSucc = psLast->asSuccs[0].psDest;
        FoldConditionalExecution(psState, psLast, psSucc, psLiveness);
        if (abInChain[psSucc->uIdx] || !CanMergeIntoSuccessor(psState, psCfg, psLast, psSucc))
            break;
        apsChain.push_back(psSucc);
        abInChain[psSucc->uIdx] = true;
    }
    /* The merges below renumber blocks: the flags go while the indices still hold. */
    for (CODEBLOCK *psInChain : apsChain)
        abInChain[psInChain->uIdx] = false;
    bool bMerged = false;
    /* The last block of the chain takes every other one, the nearest first. */
    for (size_t uAt = apsChain.size() - 1; uAt-- > 0;) {
        CODEBLOCK *psFrom = apsChain[uAt];
        CODEBLOCK *psSucc = psFrom->asSuccs[0].psDest;
        if (psFrom->eType != CBTYPE_UNCOND || psSucc == psFrom ||
            !CanMergeIntoSuccessor(psState, psCfg, psFrom, psSucc))
            break;
        MergeIntoSuccessor(psState, psCfg, psFrom, psSucc, psLiveness);
        psChain->apsMerged.push_back(psFrom);
        bMerged = true;
    }
    return bMerged;
}

/*
 * Frees the blocks a sweep merged away, in the order a scan by index for blocks without
 * predecessors meets them, each freed block's index then taken by the last block. Unreachable
 * blocks went before the sweeps, so a block without predecessors that is neither entry nor exit
 * is one merged away; a flag per index stands for that question, and the scan reads the flags
 * instead of every block.
 */
void FreeMergedBlocks(COMPILER_STATE *psState, CFG *psCfg, std::vector<CODEBLOCK *> *papsMerged)
{
    if (papsMerged->empty())
        return;
    std::vector<uint8_t> abFree(psCfg->uNumBlocks, 0);
    for (CODEBLOCK *psBlock : *papsMerged) {
        QLU_ASSERT(psState, psBlock->uNumPreds == 0 && psBlock != psCfg->psEntry &&
                                psBlock != psCfg->psExit);
        abFree[psBlock->uIdx] = 1;
    }
    papsMerged->clear();
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks;) {
        if (!abFree[uIdx]) {
            uIdx++;
            continue;
        }
        abFree[uIdx] = abFree[psCfg->uNumBlocks - 1];
        bool bRet = FreeBlockIfUnreferenced(psState, psCfg->apsAllBlocks[uIdx]);
        QLU_ASSERT(psState, bRet);
    }
}

/* Sweeps until nothing changes; true when a block was merged. */
bool SimplifyBlocks(COMPILER_STATE *psState, CFG *psCfg, WEAK_REF_LIST *psSimpContext,
                    LIVENESS_INFO *psLiveness)
{
    bool bMerged = false;
    MERGE_CHAIN sChain;
    while (psCfg->bStructureChanged || psCfg->bBlockEmptied) {
        psCfg->bStructureChanged = 0;
        psCfg->bBlockEmptied = 0;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            if (psBlock->eType == CBTYPE_COND) {
                QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
                CODEBLOCK *psTarget = psBlock->asSuccs[0].psDest;
                if (psTarget == psBlock->asSuccs[1].psDest &&
                    ListIsEmpty(&psTarget->sPHIInstList) && !psBlock->u.sCond.bKeepBothEdges)
                    MergeIdenticalSuccessors(psState, psBlock, 0);
            } else if (psBlock->eType == CBTYPE_SWITCH) {
                MergeSwitchDuplicates(psState, psBlock, psSimpContext);
            }
            if (psBlock->eType != CBTYPE_UNCOND)
                continue;
            bMerged |= MergeChainIntoSuccessors(psState, psCfg, psBlock, psLiveness, &sChain);
        }
        FreeMergedBlocks(psState, psCfg, &sChain.apsMerged);
    }
    return bMerged;
}

/* A function that is one empty block and delivers nothing: its calls go. */
bool RemoveCallsOfEmptyFunction(COMPILER_STATE *psState, CFG *psCfg)
{
    FUNC *psFunc = psCfg->psFunc;
    if (psCfg->uNumBlocks != 1 || psCfg->apsAllBlocks[0]->uInstCount != 0 ||
        psFunc->sOut.uCount != 0)
        return false;
    /* A function whose last call an earlier clean-up removed waits, uncalled,
     * for the driver to free it; a pass that cleans up again in between
     * finds nothing to remove. */
    if (psFunc->psCallSiteHead == NULL)
        return false;
    /* The calls are unlinked first, so that removing the last of them does
     * not free the function under us; the driver frees uncalled functions. */
    INST *psCall = psFunc->psCallSiteHead;
    psFunc->psCallSiteHead = NULL;
    while (psCall != NULL) {
        INST *psNext = psCall->u.psCall->psNextCallSite;
        psCall->u.psCall->psNextCallSite = NULL;
        psCall->u.psCall->psTarget = NULL;
        RemoveInstFromBlock(psState, psCall->psBlock, psCall);
        FreeInst(psState, psCall);
        psCall = psNext;
    }
    return psFunc->pchDesc == NULL;
}

bool IsTempOrPredicate(uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE;
}

typedef struct _EXIT_PHI_CONTEXT {
    FUNC *psFunc;
    CODEBLOCK *psExit;
    uint32_t uFakeEdge;
} EXIT_PHI_CONTEXT;

void AddExitPhisForFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvContext)
{
    const EXIT_PHI_CONTEXT *psCtx = static_cast<const EXIT_PHI_CONTEXT *>(pvContext);
    if (psFixedReg->eProgram != psCtx->psFunc->eProgram ||
        psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT ||
        !IsTempOrPredicate(psFixedReg->uVRegType))
        return;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        InfiniteLoopExitPhi(psState, &psFixedReg->asVRegUseDef[uReg], psCtx->psExit,
                            psCtx->uFakeEdge);
}

/* Gives the values delivered at the end a PHI over the fake edge. */
void AddExitPhis(COMPILER_STATE *psState, FUNC *psFunc, CODEBLOCK *psExit, uint32_t uFakeEdge)
{
    EXIT_PHI_CONTEXT sCtx = {psFunc, psExit, uFakeEdge};
    if (psFunc->pchDesc != NULL) {
        QLU_ASSERT(psState, psFunc->eProgram < PROGRAM_MAX);
        ForAllFixedRegs(psState, AddExitPhisForFixedReg, &sCtx);
        return;
    }
    for (uint32_t uOut = 0; uOut < psFunc->sOut.uCount; uOut++)
        if (IsTempOrPredicate(psFunc->sOut.asArray[uOut].uType))
            InfiniteLoopExitPhi(psState, &psFunc->sOut.asUseDef[uOut], psExit, uFakeEdge);
}

/* Loops that cannot reach the exit get a branch to it that is never taken. */
void AddFakeLoopExits(COMPILER_STATE *psState, CFG *psCfg)
{
    bool bLoopInfo = false, bHandled = false;
    uint32_t uCount = psCfg->uNumBlocks;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        if (psBlock->eType == CBTYPE_EXIT || psBlock->eType == CBTYPE_NORETURN ||
            psBlock->sPostDom.psParent != NULL)
            continue;
        if (!bLoopInfo) {
            ComputeLoopInfo(psState, psCfg);
            bLoopInfo = true;
        }
        bool bAllHeaders = true;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            bAllHeaders = bAllHeaders && BlockInLoop(psBlock, psBlock->asSuccs[uSucc].psDest);
        if (!bAllHeaders)
            continue;

        if (IsCall(psState, psBlock, NULL))
            SetBlockUncond(psState,
                           InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL),
                           psBlock);
        QLU_ASSERT(psState, psBlock->uNumSuccs > 0);
        CODEBLOCK *psFake = psBlock;
        if (psBlock->uNumSuccs != 1 || !ListIsEmpty(&psBlock->asSuccs[0].psDest->sPHIInstList)) {
            QLU_ASSERT(psState, !IsCall(psState, psBlock, NULL));
            psFake = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL);
            SetBlockUncond(psState, psFake, psBlock);
        }
        QLU_ASSERT(psState, psFake->eType == CBTYPE_UNCOND && psFake->uNumSuccs == 1);
        CODEBLOCK *psLoopSucc = psFake->asSuccs[0].psDest;
        CODEBLOCK *psExit = psCfg->psExit;
        if (psExit->uInstCount > 0 || psExit->uNumPreds > 0) {
            SetBlockUncond(psState,
                           InsertPredecessorBlock(psState, psExit, INSERT_PRED_MOVE_ALL, NULL),
                           psExit);
            QLU_ASSERT(psState, psExit->uInstCount == 0);
        }
        ARG sNeverTaken;
        InitArg(&sNeverTaken);
        sNeverTaken.uType = QLU_REGTYPE_IFEXITPRED;
        sNeverTaken.uNumber = 0;
        SetBlockConditionalEx(psState, psFake, &sNeverTaken, psExit, psLoopSucc, true, false);
        if ((psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0 && psExit->uNumPreds > 1)
            AddExitPhis(psState, psCfg->psFunc, psExit, psFake->asSuccs[0].uDestIdx);
        bHandled = true;
    }
    if (bHandled)
        UpdateDominators(psState, psCfg);
}

} // namespace

void InfiniteLoopExitPhi(COMPILER_STATE *psState, USEDEF *psUse, CODEBLOCK *psExit,
                         uint32_t uFakeEdge)
{
    QLU_ASSERT(psState, psExit->uNumPreds == 2);
    QLU_ASSERT(psState, uFakeEdge < 2);
    ARG sOld = *UseDefGetArg(psState, psUse);
    QLU_ASSERT(psState, IsTempOrPredicate(sOld.uType));
    ARG sNew =
        sOld.uType == QLU_REGTYPE_TEMP ? MakeNewTempArg(psState) : MakeNewPredicateArg(psState);
    INST *psPhi = AllocInst(psState, NULL);
    SetOpcode(psState, psPhi, IPHI);
    SetArgumentCount(psState, psPhi, 2);
    SetDestFromArg(psState, psPhi, 0, &sNew);
    SetSrc(psState, psPhi, uFakeEdge, QLU_REGTYPE_UNINITIALIZED, 0);
    SetSrcFromArg(psState, psPhi, 1 - uFakeEdge, &sOld);
    AppendInst(psState, psExit, psPhi);
    UseDefReplaceRegister(psState, psUse, &sNew);
}

bool CleanupCFG(COMPILER_STATE *psState, CFG *psCfg, WEAK_REF_LIST *psSimpContext,
                LIVENESS_INFO *psLiveness)
{
    RemoveUnreachableBlocks(psState, psCfg, psSimpContext);
    bool bResult = SimplifyBlocks(psState, psCfg, psSimpContext, psLiveness);
    if (RemoveCallsOfEmptyFunction(psState, psCfg))
        return true;

    psCfg->pfnBlockOrder = NULL;
    if (psCfg->bDominatorsChanged)
        UpdateDominators(psState, psCfg);
    if (psCfg->bCheckInfiniteLoops && (psState->uFlags & QLU_FLAGS_EXECPRED) == 0 &&
        psCfg->uNumBlocks > 0)
        AddFakeLoopExits(psState, psCfg);
    psCfg->bCheckInfiniteLoops = 0;
    return bResult;
}

void CleanupAllCFGsEx(COMPILER_STATE *psState, WEAK_REF_LIST *psSimpContext)
{
    FUNC *psNext;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psNext) {
        psNext = psFunc->psNextFunc;
        /* A function left without an entry has nothing to clean, and the
         * dominator computation would fail on it. */
        if (psFunc->sCfg.psEntry == NULL)
            continue;
        CleanupCFG(psState, &psFunc->sCfg, psSimpContext, NULL);
    }
}

void CleanupAllCFGs(COMPILER_STATE *psState)
{
    CleanupAllCFGsEx(psState, NULL);
}
