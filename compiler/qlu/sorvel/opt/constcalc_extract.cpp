/*
 * Constant-calculation extraction: instructions whose results are the same
 * for every thread move out of the per-thread programs into the secondary
 * update program, which runs once and hands them over in shared registers.
 *
 * Single instructions move on their own; a branch region whose condition and
 * contents are uniform moves as a whole, the per-thread program then jumping
 * from the region's entry straight to its join. Uniform halves of
 * multiply-adds split off, predicates the other programs still read are
 * handed over as 1.0 or 0.0 and compared again where they are read, and
 * results nobody reads give their shared registers back.
 */
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/constcalc.h"
#include "opt/liveset.h"
#include "opt/optpasses.h"
#include "opt/regpack.h"
#include "pool.h"
#include "usedef.h"

/* The sample source that a sample replaced by its precomputed result reads. */
#define SMPREPLACE_RESULT_ARGINDEX 18u

namespace {

typedef struct _EXTRACT_STATE {
    CONST_CALC_STATE *psCState;
    FUNC *psSecondary;
    /* Moved instructions that write a predicate. */
    std::vector<INST *> apsPredWriters;
    /* The results this pass made, in order. */
    std::vector<SAPROG_RESULT *> apsResults;
    /* (entry, join) of every region moved, to be bypassed in the per-thread program. */
    std::vector<std::pair<CODEBLOCK *, CODEBLOCK *>> asRegions;
    /* (old register, result register) of the moved results copied back for readers that keep
     * the old register; the readers that move after them read the result register. */
    std::vector<std::pair<ARG, ARG>> asCopiedBack;
} EXTRACT_STATE;

bool InSecondary(COMPILER_STATE *psState, const EXTRACT_STATE *psX, const CODEBLOCK *psBlock)
{
    return psBlock != NULL && GetBlockFunc(psState, psBlock) == psX->psSecondary;
}

CODEBLOCK *SecondaryExit(const EXTRACT_STATE *psX)
{
    return psX->psSecondary->sCfg.psExit;
}

/* Whether a register's readers can all take another register: a binding to a fixed register or a
 * function output keeps its own. */
bool ReadersCanTake(COMPILER_STATE *psState, const ARG *psOld, const ARG *psNew)
{
    if (!UseDefCanReplaceRegister(psState, psOld, psNew))
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psOld->uType, psOld->uNumber);
    for (USEDEF *psUse = psChain != NULL ? UseDefChainFirst(psChain) : NULL; psUse != NULL;
         psUse = UseDefChainNext(psUse))
        if (psUse->eType == USE_TYPE_FIXEDREG || psUse->eType == USE_TYPE_FUNCOUTPUT)
            return false;
    return true;
}

ARG NewResultRegister(COMPILER_STATE *psState, EXTRACT_STATE *psX)
{
    ARG sResult = MakeArg(psState, QLU_REGTYPE_TEMP, AddConstCalcResultTemp(psState));
    psX->apsResults.push_back(psState->sConstCalcProg.psResultTail);
    return sResult;
}

/*
 * Moves an instruction to the end of psTarget in the secondary program.
 * Temporary results go to new result registers; where a reader cannot take
 * the result register directly, an IMOV before psCopyBefore in psCopyBlock
 * (NULL: at its end) copies it back into the old register.
 */
void MoveInstToConstCalc(COMPILER_STATE *psState, EXTRACT_STATE *psX,
                         const CODEBLOCK *psRegionEntry, CODEBLOCK *psTarget,
                         CODEBLOCK *psCopyBlock, INST *psCopyBefore, INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG sOld = psInst->asDest[uDest];
        if (sOld.uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        if (sOld.uType == QLU_REGTYPE_PREDICATE) {
            psX->apsPredWriters.push_back(psInst);
            continue;
        }
        QLU_ASSERT(psState, sOld.uType == QLU_REGTYPE_TEMP);
        ARG sResult = NewResultRegister(psState, psX);
        if (ReadersCanTake(psState, &sOld, &sResult)) {
            SetDestFromArg(psState, psInst, uDest, &sResult);
            ReplaceAllUsesOfTemp(psState, &sOld, &sResult);
        } else {
            SetDestFromArg(psState, psInst, uDest, &sResult);
            psX->asCopiedBack.push_back({sOld, sResult});
            INST *psCopy = CreateMoveInst(psState, &sOld, &sResult, psInst);
            if (psCopyBefore != NULL)
                InsertInstBefore(psState, psCopyBlock, psCopy, psCopyBefore);
            else
                AppendInst(psState, psCopyBlock, psCopy);
        }
    }
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
        !IsConstCalcArgAvailable(psState, psRegionEntry, false, psInst->sPredSrc.uType,
                                 psInst->sPredSrc.uNumber)) {
        QLU_ASSERT(psState, !IsEffectivePredicate(psInst));
        ClearInstPredicate(psState, psInst);
    }
    RemoveInstFromBlock(psState, psInst->psBlock, psInst);
    AppendInst(psState, psTarget, psInst);
}

/*
 * A region's readers of a result copied back into its old register moved into the secondary
 * program after the result did: they read the result register there, the old register being
 * written only by the copy the per-thread program keeps.
 */
void RedirectSecondaryReaders(COMPILER_STATE *psState, EXTRACT_STATE *psX)
{
    for (const std::pair<ARG, ARG> &sPair : psX->asCopiedBack) {
        USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, sPair.first.uType, sPair.first.uNumber);
        std::vector<USEDEF *> apsMoved;
        for (USEDEF *psUse = psChain != NULL ? UseDefChainFirst(psChain) : NULL; psUse != NULL;
             psUse = UseDefChainNext(psUse))
            if (UseDefIsUse(psUse) && InSecondary(psState, psX, UseDefGetBlock(psUse)))
                apsMoved.push_back(psUse);
        for (USEDEF *psUse : apsMoved)
            UseDefReplaceRegister(psState, psUse, &sPair.second);
    }
    psX->asCopiedBack.clear();
}

/* ---- Regions ---- */

void CollectPreOrder(CODEBLOCK *psBlock, std::vector<CODEBLOCK *> *papsOrder)
{
    papsOrder->push_back(psBlock);
    for (uint32_t uChild = 0; uChild < psBlock->sDom.uNumChildren; uChild++)
        CollectPreOrder(psBlock->sDom.apsChildren[uChild], papsOrder);
}

typedef struct _REGION {
    CODEBLOCK *psEntry;
    CODEBLOCK *psExit;
    /* The entry first, then the other blocks in dominator order. */
    std::vector<CODEBLOCK *> apsBlocks;
    uint32_t uResultCount;
} REGION;

/* The join of a region entered at psBlock, or NULL when there is none to move. */
CODEBLOCK *FindRegionExit(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    CODEBLOCK *psExit = psBlock->sPostDom.psParent;
    if (psExit == NULL || psExit == psBlock || psExit->sDom.psParent != psBlock)
        return NULL;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
        if (psBlock->asSuccs[uSucc].psDest == psBlock)
            return NULL;
    const uint32_t uDepth = GetLoopNestingDepth(psState, psBlock);
    /* A join inside a loop the entry is not in: look for one back at the entry's depth. */
    while (psExit != NULL && GetLoopNestingDepth(psState, psExit) > uDepth &&
           Dominates(psState, psBlock, psExit))
        psExit = psExit->sPostDom.psParent;
    if (psExit == NULL || GetLoopNestingDepth(psState, psExit) != uDepth ||
        IsLoopHeader(psState, psExit))
        return NULL;
    return psExit;
}

bool BlockConditionAvailable(COMPILER_STATE *psState, const CODEBLOCK *psEntry,
                             const CODEBLOCK *psBlock)
{
    const ARG *psArg;
    switch (psBlock->eType) {
    case CBTYPE_UNCOND:
        return true;
    case CBTYPE_COND:
        psArg = &psBlock->u.sCond.sPredSrc;
        break;
    case CBTYPE_SWITCH:
        psArg = &psBlock->u.sSwitch.sSwitchArg;
        break;
    default:
        return false;
    }
    return IsConstCalcArgAvailable(psState, psEntry, false, psArg->uType, psArg->uNumber);
}

/* The region entered at psBlock when all of it can move within the budget. */
bool FindRegion(COMPILER_STATE *psState, EXTRACT_STATE *psX, CODEBLOCK *psBlock,
                const std::map<CODEBLOCK *, size_t> &sOrder, REGION *psRegion)
{
    CODEBLOCK *psExit = FindRegionExit(psState, psBlock);
    if (psExit == NULL)
        return false;
    /* Every block reached from the entry before the join; each must be the entry's alone. */
    std::vector<CODEBLOCK *> apsBlocks = {psBlock};
    for (size_t uNext = 0; uNext < apsBlocks.size(); uNext++) {
        CODEBLOCK *psMember = apsBlocks[uNext];
        for (uint32_t uSucc = 0; uSucc < psMember->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psMember->asSuccs[uSucc].psDest;
            if (psSucc == psExit ||
                std::find(apsBlocks.begin(), apsBlocks.end(), psSucc) != apsBlocks.end())
                continue;
            if (psSucc == psBlock || !Dominates(psState, psBlock, psSucc) ||
                psSucc == psBlock->psOwner->psExit)
                return false;
            apsBlocks.push_back(psSucc);
        }
    }
    std::sort(apsBlocks.begin() + 1, apsBlocks.end(),
              [&](CODEBLOCK *psA, CODEBLOCK *psB) { return sOrder.at(psA) < sOrder.at(psB); });

    uint32_t uResults = 0;
    bool bHasInsts = false;
    for (CODEBLOCK *psMember : apsBlocks) {
        if (!BlockConditionAvailable(psState, psBlock, psMember))
            return false;
        if (psMember == psBlock)
            continue;
        for (INST *psInst = GetFirstInst(psMember); psInst != NULL; psInst = GetNextInst(psInst)) {
            uint32_t uCount = 0;
            if (!CanComputeInConstCalc(psState, psInst, psBlock, false, &uCount, QLU_UNDEF))
                return false;
            uResults += uCount;
            bHasInsts = true;
        }
    }
    bool bHasPhis = !ListIsEmpty(&psExit->sPHIInstList);
    for (INST *psPhi = GetFirstInst(psExit); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi)) {
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psPhi); uArg++)
            if (!IsConstCalcArgAvailable(psState, psBlock, false, psPhi->asArg[uArg].uType,
                                         psPhi->asArg[uArg].uNumber))
                return false;
        uResults++;
    }
    if (!bHasInsts && !bHasPhis)
        return false;
    if (uResults > psX->psCState->uResultRegisterLimit)
        return false;
    psRegion->psEntry = psBlock;
    psRegion->psExit = psExit;
    psRegion->apsBlocks = apsBlocks;
    psRegion->uResultCount = uResults;
    return true;
}

CODEBLOCK *CopyOf(COMPILER_STATE *psState, EXTRACT_STATE *psX,
                  std::map<CODEBLOCK *, CODEBLOCK *> *psMap, CODEBLOCK *psBlock)
{
    auto it = psMap->find(psBlock);
    if (it != psMap->end())
        return it->second;
    CODEBLOCK *psCopy = AllocateBlock(psState, &psX->psSecondary->sCfg);
    (*psMap)[psBlock] = psCopy;
    return psCopy;
}

/* The PHIs of a copied block take their sources in the copy's predecessor order. */
void ReorderCopiedPhiSources(COMPILER_STATE *psState,
                             const std::map<CODEBLOCK *, CODEBLOCK *> &sMap, CODEBLOCK *psCopy,
                             const CODEBLOCK *psSource)
{
    QLU_ASSERT(psState, psSource->uNumPreds == psCopy->uNumPreds);
    const uint32_t uCount = psCopy->uNumPreds;
    /* auFrom[p]: the source block's predecessor that the copy's predecessor p stands for. */
    std::vector<uint32_t> auFrom(uCount);
    for (uint32_t uPred = 0; uPred < uCount; uPred++) {
        bool bFound = false;
        for (uint32_t uSrcPred = 0; uSrcPred < uCount && !bFound; uSrcPred++) {
            auto it = sMap.find(psSource->asPreds[uSrcPred].psDest);
            if (it == sMap.end() || it->second != psCopy->asPreds[uPred].psDest ||
                psSource->asPreds[uSrcPred].uDestIdx != psCopy->asPreds[uPred].uDestIdx)
                continue;
            auFrom[uPred] = uSrcPred;
            bFound = true;
        }
        QLU_ASSERT(psState, bFound);
    }
    for (INST *psPhi = GetFirstInst(psCopy); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi)) {
        QLU_ASSERT(psState, GetArgumentCount(psPhi) == uCount);
        std::vector<ARG> asArgs(psPhi->asArg, psPhi->asArg + uCount);
        for (uint32_t uPred = 0; uPred < uCount; uPred++)
            SetSrcFromArg(psState, psPhi, uPred, &asArgs[auFrom[uPred]]);
    }
}

void MoveRegion(COMPILER_STATE *psState, EXTRACT_STATE *psX, const REGION *psRegion)
{
    CODEBLOCK *psSecExit = SecondaryExit(psX);
    CODEBLOCK *psEntryCopy = InsertPredecessorBlock(psState, psSecExit, INSERT_PRED_MOVE_ALL, NULL);
    SetBlockUncond(psState, psEntryCopy, psSecExit);
    std::map<CODEBLOCK *, CODEBLOCK *> sMap = {{psRegion->psEntry, psEntryCopy},
                                               {psRegion->psExit, psSecExit}};
    CODEBLOCK *psExit = psRegion->psExit;
    INST *psExitStart = GetFirstInst(psExit);
    while (psExitStart != NULL && psExitStart->eOpcode == IPHI)
        psExitStart = GetNextInst(psExitStart);

    for (CODEBLOCK *psBlock : psRegion->apsBlocks) {
        CODEBLOCK *psCopy = CopyOf(psState, psX, &sMap, psBlock);
        if (psBlock != psRegion->psEntry) {
            INST *psNext;
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
                psNext = GetNextInst(psInst);
                MoveInstToConstCalc(psState, psX, psRegion->psEntry, psCopy, psExit, psExitStart,
                                    psInst);
            }
        }
        std::vector<CODEBLOCK *> apsSuccs;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            apsSuccs.push_back(CopyOf(psState, psX, &sMap, psBlock->asSuccs[uSucc].psDest));
        CopyBlockTerminator(psState, psCopy, psBlock, apsSuccs.data());
        psCopy->sDebugPos = psBlock->sDebugPos;
    }
    for (CODEBLOCK *psBlock : psRegion->apsBlocks)
        if (psBlock != psRegion->psEntry)
            ReorderCopiedPhiSources(psState, sMap, sMap.at(psBlock), psBlock);

    /* The join's PHIs now merge in the secondary program. */
    INST *psPhi;
    while ((psPhi = GetFirstInst(psExit)) != NULL && psPhi->eOpcode == IPHI)
        MoveInstToConstCalc(psState, psX, psRegion->psEntry, psSecExit, psExit, psExitStart, psPhi);
    ReorderCopiedPhiSources(psState, sMap, psSecExit, psExit);
    RedirectSecondaryReaders(psState, psX);
    psX->psCState->uResultRegisterLimit -= psRegion->uResultCount;
    psX->asRegions.push_back({psRegion->psEntry, psExit});
    psX->psSecondary->sCfg.bStructureChanged = true;
    psX->psSecondary->sCfg.bDominatorsChanged = true;
}

void ExtractFromFunction(COMPILER_STATE *psState, EXTRACT_STATE *psX, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    UpdateDominators(psState, psCfg);
    ComputeLoopInfo(psState, psCfg);
    std::vector<CODEBLOCK *> apsOrder;
    CollectPreOrder(psCfg->psEntry, &apsOrder);
    std::map<CODEBLOCK *, size_t> sOrder;
    for (size_t uIdx = 0; uIdx < apsOrder.size(); uIdx++)
        sOrder[apsOrder[uIdx]] = uIdx;

    for (CODEBLOCK *psBlock : apsOrder) {
        /* A block whose region moved earlier is empty and bypassed. */
        INST *psNext;
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
            psNext = GetNextInst(psInst);
            if (psInst->eOpcode == IMOV || psInst->eOpcode == IPHI)
                continue;
            uint32_t uCount = 0;
            if (!CanComputeInConstCalc(psState, psInst, NULL, false, &uCount, QLU_UNDEF) ||
                uCount > psX->psCState->uResultRegisterLimit)
                continue;
            MoveInstToConstCalc(psState, psX, NULL, SecondaryExit(psX), psBlock, psNext, psInst);
            psX->psCState->uResultRegisterLimit -= uCount;
        }
        bool bInMovedRegion = false;
        for (const auto &sRegion : psX->asRegions)
            if (sRegion.first != psBlock && Dominates(psState, sRegion.first, psBlock) &&
                !Dominates(psState, sRegion.second, psBlock))
                bInMovedRegion = true;
        REGION sRegion;
        if (!bInMovedRegion && FindRegion(psState, psX, psBlock, sOrder, &sRegion))
            MoveRegion(psState, psX, &sRegion);
    }

    if (psX->asRegions.empty())
        return;
    for (const auto &sRegion : psX->asRegions) {
        QLU_ASSERT(psState, ListIsEmpty(&sRegion.second->sPHIInstList));
        SetBlockUncond(psState, sRegion.first, sRegion.second);
    }
    psX->asRegions.clear();
    CleanupCFG(psState, psCfg, NULL, NULL);
}

/* A multiply-add whose two factors are uniform takes their product from the secondary program. */
void SplitUniformProducts(COMPILER_STATE *psState, EXTRACT_STATE *psX)
{
    std::vector<INST *> apsMads;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc == psX->psSecondary)
            continue;
        ForEachBlockInCFG(
            psState, &psFunc->sCfg, NULL,
            [](COMPILER_STATE *, CODEBLOCK *psBlock, void *pvMads) {
                for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;
                     psInst = GetNextInst(psInst))
                    if (psInst->eOpcode == IFMAD)
                        ((std::vector<INST *> *)pvMads)->push_back(psInst);
            },
            false, &apsMads);
    }
    for (INST *psMad : apsMads) {
        if (psX->psCState->uResultRegisterLimit == 0)
            return;
        if (InstIsPrecise(psMad))
            continue;
        bool bAvailable = true;
        for (uint32_t uArg = 0; uArg < 2; uArg++)
            bAvailable = bAvailable &&
                         IsConstCalcArgAvailable(psState, NULL, false, psMad->asArg[uArg].uType,
                                                 psMad->asArg[uArg].uNumber);
        const ARG *psOld = psMad->apsOldDest != NULL ? psMad->apsOldDest[0] : NULL;
        if (psOld != NULL)
            bAvailable = bAvailable && IsConstCalcArgAvailable(psState, NULL, false, psOld->uType,
                                                               psOld->uNumber);
        if (IsEffectivePredicate(psMad))
            bAvailable =
                bAvailable && IsConstCalcArgAvailable(psState, NULL, false, psMad->sPredSrc.uType,
                                                      psMad->sPredSrc.uNumber);
        if (!bAvailable)
            continue;
        ARG sProduct = NewResultRegister(psState, psX);
        INST *psMul = AllocInst(psState, psMad);
        SetOpcode(psState, psMul, IFMUL);
        SetDestFromArg(psState, psMul, 0, &sProduct);
        for (uint32_t uArg = 0; uArg < 2; uArg++) {
            CopySrc(psState, psMul, uArg, psMad, uArg);
            *GetSourceModifier(psState, psMul, uArg) = *GetSourceModifier(psState, psMad, uArg);
        }
        AppendInst(psState, SecondaryExit(psX), psMul);
        CopySrc(psState, psMad, 0, psMad, 2);
        *GetSourceModifier(psState, psMad, 0) = *GetSourceModifier(psState, psMad, 2);
        SetSrcFromArg(psState, psMad, 1, &sProduct);
        ClearSourceModifier(psState, psMad, 1);
        ModifyOpcodeKeepFlag(psState, psMad, IFADD);
        psX->psCState->uResultRegisterLimit--;
    }
}

/* Samples in the secondary program read their precomputed result. */
void ReplaceSecondarySamples(COMPILER_STATE *psState, EXTRACT_STATE *psX)
{
    std::vector<INST *> apsSamples;
    ForEachBlockInCFG(
        psState, &psX->psSecondary->sCfg, NULL,
        [](COMPILER_STATE *, CODEBLOCK *psBlock, void *pvSamples) {
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
                if (psInst->eOpcode == ISMP)
                    ((std::vector<INST *> *)pvSamples)->push_back(psInst);
        },
        false, &apsSamples);
    for (INST *psSample : apsSamples) {
        ModifyOpcode(psState, psSample, ISMPREPLACE);
        ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrcFromArg(psState, psSample, SMPREPLACE_RESULT_ARGINDEX, &sZero);
    }
}

/*
 * A predicate the secondary program computes reaches the functions that
 * read it as a result register holding 1.0 or 0.0, compared with 0 again at
 * the point that dominates the reads of each function.
 */
void HandOverPredicate(COMPILER_STATE *psState, EXTRACT_STATE *psX, INST *psWriter,
                       std::set<FUNC *> *psDominatorsCurrent)
{
    uint32_t uPredDest = QLU_UNDEF;
    for (uint32_t uDest = 0; uDest < psWriter->uDestCount; uDest++) {
        if (psWriter->asDest[uDest].uType != QLU_REGTYPE_PREDICATE)
            continue;
        QLU_ASSERT(psState, uPredDest == QLU_UNDEF);
        uPredDest = uDest;
    }
    QLU_ASSERT(psState, uPredDest != QLU_UNDEF);
    const ARG sPred = psWriter->asDest[uPredDest];

    /* The reads outside the secondary program, by function. */
    std::map<FUNC *, std::vector<USEDEF *>> sUses;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, sPred.uType, sPred.uNumber);
    QLU_ASSERT(psState, psChain != NULL);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (!UseDefIsUse(psUse))
            continue;
        CODEBLOCK *psBlock = psUse->eType == USE_TYPE_COND || psUse->eType == USE_TYPE_SWITCH ||
                                     psUse->eType == USE_TYPE_BRLT
                                 ? psUse->u.psBlock
                                 : psUse->u.psInst->psBlock;
        QLU_ASSERT(psState, psUse->eType != USE_TYPE_FIXEDREG &&
                                psUse->eType != USE_TYPE_FUNCOUTPUT && psBlock != NULL);
        if (InSecondary(psState, psX, psBlock))
            continue;
        sUses[GetBlockFunc(psState, psBlock)].push_back(psUse);
    }
    if (sUses.empty())
        return;

    ARG sResult = NewResultRegister(psState, psX);
    ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0x3F800000u);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    INST *psSelect = AllocInst(psState, psWriter);
    SetOpcode(psState, psSelect, IMOVC_PRED);
    SetDestFromArg(psState, psSelect, 0, &sResult);
    SetSrcFromArg(psState, psSelect, 0, &sPred);
    SetSrcFromArg(psState, psSelect, 1, &sOne);
    SetSrcFromArg(psState, psSelect, 2, &sZero);
    InsertInstAfter(psState, psWriter->psBlock, psSelect, psWriter);

    for (auto &sFuncUses : sUses) {
        /* Handing over adds instructions only: one function's tree serves all its predicates. */
        if (psDominatorsCurrent->insert(sFuncUses.first).second)
            UpdateDominators(psState, &sFuncUses.first->sCfg);
        CFG_POINT sPoint;
        GetUseCFGPoint(psState, sFuncUses.second[0], &sPoint);
        for (size_t uUse = 1; uUse < sFuncUses.second.size(); uUse++) {
            CFG_POINT sOther, sCommon;
            GetUseCFGPoint(psState, sFuncUses.second[uUse], &sOther);
            NearestCommonDominatingPoint(psState, &sCommon, &sPoint, &sOther, false);
            sPoint = sCommon;
        }
        ARG sNewPred = MakeNewPredicateArg(psState);
        INST *psCompare = AllocInst(psState, psWriter);
        SetOpcode(psState, psCompare, IFCOMP);
        SetDestFromArg(psState, psCompare, 0, &sNewPred);
        SetSrcFromArg(psState, psCompare, 0, &sResult);
        SetSrcFromArg(psState, psCompare, 1, &sZero);
        SetInstTestType(psState, psCompare, TEST_TYPE_NEQ);
        InsertInstAtCFGPoint(psState, &sPoint, psCompare);
        for (USEDEF *psUse : sFuncUses.second)
            UseDefReplaceRegister(psState, psUse, &sNewPred);
    }
}

/* Each result records the channels the other programs read of it; one nobody reads is dropped. */
void TrimResults(COMPILER_STATE *psState, EXTRACT_STATE *psX)
{
    for (SAPROG_RESULT *psResult : psX->apsResults) {
        FIXED_REG *psFixedReg = psResult->psOutFixedReg;
        QLU_ASSERT(psState, psFixedReg != NULL && psFixedReg->uConsecutiveRegsCount == 1 &&
                                psFixedReg->uVRegType == QLU_REGTYPE_TEMP &&
                                psFixedReg->auValidByteMask == NULL);
        uint32_t uMask = 0;
        USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
        for (USEDEF *psUse = psChain != NULL ? UseDefChainFirst(psChain) : NULL; psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType < USE_TYPE_FIRSTINSTUSE || psUse->eType > USE_TYPE_LASTINSTUSE)
                continue;
            const INST *psReader = psUse->u.psInst;
            if (InSecondary(psState, psX, psReader->psBlock))
                continue;
            uMask |= psUse->eType == USE_TYPE_SRC
                         ? GetLiveChansInArg(psState, psReader, psUse->uLocation)
                         : 0xFu;
        }
        if (uMask == 0) {
            DropConstCalcResult(psState, psResult);
            continue;
        }
        psFixedReg->auValidByteMask = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
        psFixedReg->auValidByteMask[0] = uMask & 0xFu;
    }
}

} // namespace

void ExtractConstantCalculations(COMPILER_STATE *psState)
{
    InitConstCalcState(psState);
    EXTRACT_STATE sX;
    sX.psCState = psState->psConstCalcState;
    sX.psSecondary = psState->psSecAttrProg;
    if (sX.psCState->uResultRegisterLimit != 0 && sX.psSecondary != NULL) {
        for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
            if (psFunc != sX.psSecondary)
                ExtractFromFunction(psState, &sX, psFunc);
        if ((psState->uCompilerFlags2 & UF2_STRICT_FPMATH) == 0)
            SplitUniformProducts(psState, &sX);
        ReplaceSecondarySamples(psState, &sX);
        /* Done whenever a predicate moved, results or not: a reader left with the secondary
         * program's predicate would read a register its program never writes. */
        std::set<FUNC *> sDominatorsCurrent;
        for (INST *psWriter : sX.apsPredWriters)
            HandOverPredicate(psState, &sX, psWriter, &sDominatorsCurrent);
        TrimResults(psState, &sX);
    }
    DeinitConstCalcState(psState);
}
