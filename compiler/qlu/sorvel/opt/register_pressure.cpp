/*
 * Register-pressure reduction of one block. A bottom-up list schedule over
 * the block's dependency graph: starting from what is live at the block's
 * end, it places in front of what is placed the ready instruction that
 * leaves the fewest registers live. Stepping back over an instruction only
 * changes the liveness of the registers it names, so a candidate is weighed
 * by stepping the running set back over it and undoing that on those
 * registers alone, never by copying the set; the step over the candidate
 * weighed last stands when that one is chosen. When the new order would need
 * more registers than the program's worst case, the block keeps its old
 * order.
 */
#include "opt/register_pressure.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "data/dagraph.h"
#include "data/prefetch.h"
#include "dgraph.h"
#include "inst.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "pool.h"

namespace {

typedef struct _PRESSURE {
    int32_t iTemps;
    int32_t iPreds;
} PRESSURE;

int32_t CombinedPressure(const PRESSURE &sPressure)
{
    return sPressure.iPreds > 1 ? sPressure.iTemps + sPressure.iPreds - 1 : sPressure.iTemps;
}

bool IsCounted(uint32_t eType)
{
    return eType == QLU_REGTYPE_TEMP || eType == QLU_REGTYPE_PREDICATE;
}

/* A counted register the step back over an instruction may change, with whether it was live
 * before the step and after. */
typedef struct _NAMED_REGISTER {
    uint32_t uType;
    uint32_t uNumber;
    bool bWasLive;
    bool bLive;
} NAMED_REGISTER;

class PressureScheduler {
public:
    PressureScheduler(COMPILER_STATE *psState, const REGISTER_PRESSURE_PARAMS *psParams,
                      REGISTER_LIVESET *psLive)
        : psState(psState), psParams(psParams), psLive(psLive)
    {
    }

    PRESSURE Count()
    {
        const REGISTER_LIVESET *psPermanent = psParams->psPermanentSet;
        REGISTER_LIVESET *psEmpty = NULL;
        if (psPermanent == NULL) {
            psEmpty = LiveSet_Alloc(psState);
            psPermanent = psEmpty;
        }
        PRESSURE sPressure = {
            (int32_t)LiveSet_CountDifference(psState, psLive, psPermanent, QLU_REGTYPE_TEMP),
            (int32_t)LiveSet_CountDifference(psState, psLive, psPermanent, QLU_REGTYPE_PREDICATE)};
        if (psEmpty != NULL)
            LiveSet_Free(psState, psEmpty);
        return sPressure;
    }

    /*
     * The pressure after stepping back over psInst from sNow. The running set is left stepped
     * back over psInst until the next weighing or Settle, which undo it on the registers psInst
     * names: the instruction weighed last is often the one chosen, and its step then stands.
     */
    PRESSURE Weigh(INST *psInst, const PRESSURE &sNow)
    {
        Undo();
        if (psInst->eOpcode == IPHI)
            return sNow;
        CollectNamedRegisters(psInst);
        LiveSetStepBackOverInst(psState, psInst, psLive);
        PRESSURE sPressure = sNow;
        for (NAMED_REGISTER &sNamed : asNamed) {
            sNamed.bLive = LiveSet_CheckRegister(psState, psLive, sNamed.uType, sNamed.uNumber, 0);
            int32_t iChange = (sNamed.bLive ? 1 : 0) - (sNamed.bWasLive ? 1 : 0);
            (sNamed.uType == QLU_REGTYPE_TEMP ? sPressure.iTemps : sPressure.iPreds) += iChange;
        }
        psStepped = psInst;
        return sPressure;
    }

    /* The running set stepped back over the chosen instruction psBest. */
    void Settle(INST *psBest)
    {
        if (psStepped == psBest) {
            psStepped = NULL;
            return;
        }
        Undo();
        if (psBest->eOpcode != IPHI)
            LiveSetStepBackOverInst(psState, psBest, psLive);
    }

private:
    /* Takes back the step over the instruction weighed last, on the registers it names. */
    void Undo()
    {
        if (psStepped == NULL)
            return;
        psStepped = NULL;
        for (const NAMED_REGISTER &sNamed : asNamed) {
            if (sNamed.bLive == sNamed.bWasLive)
                continue;
            if (sNamed.bWasLive)
                LiveSet_SetRegister(psState, psLive, sNamed.uType, sNamed.uNumber, 0);
            else
                LiveSet_ClearRegister(psState, psLive, sNamed.uType, sNamed.uNumber, 0);
        }
    }

    /* Names a register unless it is uncounted or always live; bSeen: whether it may already be
     * named (a plain argument), so that it is looked for first. */
    void Name(uint32_t uType, uint32_t uNumber, bool bSeen)
    {
        if (!IsCounted(uType))
            return;
        const REGISTER_LIVESET *psPermanent = psParams->psPermanentSet;
        if (psPermanent != NULL && LiveSet_CheckRegister(psState, psPermanent, uType, uNumber, 0))
            return;
        if (bSeen)
            for (const NAMED_REGISTER &sNamed : asNamed)
                if (sNamed.uType == uType && sNamed.uNumber == uNumber)
                    return;
        asNamed.push_back({uType, uNumber, false, false});
    }

    /*
     * An array element, or an array reached through an index, can only change the bits of the
     * array's own registers: each of them is named, so the step is weighed and undone on them
     * as on any register, not on a copy of the whole set.
     */
    void Name(const ARG *psArg)
    {
        if (psArg->uType != QLU_REGTYPE_REGARRAY && psArg->uType != QLU_REGTYPE_WHOLEARRAY) {
            Name(psArg->uType, psArg->uNumber, true);
            return;
        }
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        QLU_ASSERT(psState, psArray != NULL);
        if (!IsCounted(psArray->uRegType))
            return;
        for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
            Name(psArray->uRegType, psArray->uBaseReg + uReg, false);
        bRanges = true;
    }

    void CollectNamedRegisters(INST *psInst)
    {
        asNamed.clear();
        bRanges = false;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            Name(&psInst->asDest[uDest]);
            if (psInst->apsOldDest[uDest] != NULL)
                Name(psInst->apsOldDest[uDest]);
        }
        for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++)
            Name(&psInst->asArg[uSrc]);
        Name(&psInst->sPredSrc);
        if (bRanges) {
            /* Ranges were named without a look-up: once each, however often they meet. */
            std::sort(asNamed.begin(), asNamed.end(),
                      [](const NAMED_REGISTER &sA, const NAMED_REGISTER &sB) {
                          return sA.uType != sB.uType ? sA.uType < sB.uType
                                                      : sA.uNumber < sB.uNumber;
                      });
            asNamed.erase(std::unique(asNamed.begin(), asNamed.end(),
                                      [](const NAMED_REGISTER &sA, const NAMED_REGISTER &sB) {
                                          return sA.uType == sB.uType && sA.uNumber == sB.uNumber;
                                      }),
                          asNamed.end());
        }
        for (NAMED_REGISTER &sNamed : asNamed)
            sNamed.bWasLive = sNamed.bLive =
                LiveSet_CheckRegister(psState, psLive, sNamed.uType, sNamed.uNumber, 0);
    }

    COMPILER_STATE *psState;
    const REGISTER_PRESSURE_PARAMS *psParams;
    REGISTER_LIVESET *psLive;
    std::vector<NAMED_REGISTER> asNamed;
    bool bRanges = false;
    /* The instruction the running set is stepped back over, pending its undo. */
    INST *psStepped = NULL;
};

void ReportBlockPressure(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const REGISTER_PRESSURE_PARAMS *psParams)
{
    if (psParams->puPressure == NULL)
        return;
    LIVE_PRESSURE sPressure = {psParams->psLiveness, psParams->psPermanentSet,
                               *psParams->puPressure, 0};
    ComputeMaxLiveCounts(psState, psBlock, &sPressure);
    *psParams->puPressure = sPressure.uMaxLiveTemps;
}

/* What weighing an instruction reads of its head: the opcode, operands and the id. */
__attribute__((always_inline)) inline void PrefetchInstHead(const INST *psInst)
{
    PrefetchLines(psInst, offsetof(INST, uId) + sizeof(psInst->uId));
}

/* What joining or leaving a block reads of an instruction: its opcode, block and link. */
__attribute__((always_inline)) inline void PrefetchBlockLink(const INST *psInst)
{
    __builtin_prefetch(&psInst->eOpcode);
    PrefetchLines(&psInst->sBlockListLink,
                  sizeof(psInst->sBlockListLink) + sizeof(psInst->psBlock));
}

/* What stepping back over an instruction reads beyond its head; the head must be at hand. */
__attribute__((always_inline)) inline void PrefetchInstOperands(const INST *psInst)
{
    PrefetchLines(psInst->asDest, psInst->uDestCount * sizeof(ARG));
    PrefetchLines(psInst->apsOldDest, psInst->uDestCount * sizeof(ARG *));
    PrefetchLines(psInst->asArg, psInst->uArgumentCount * sizeof(ARG));
}

} // namespace

/* One walk: the block keeps its count as instructions join and leave it, and a walk of a large
 * block reads one instruction spread over the heap per step. */
INST **GetBlockInstArrayVisiting(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t *puCount,
                                 PFN_BLOCK_INST_VISIT pfnVisit, void *pvContext)
{
    const uint32_t uCount = psBlock->uInstCount;
    INST **apsInsts = (INST **)PoolAlloc(psState, (uCount > 0 ? uCount : 1) * sizeof(INST *));
    uint32_t uIdx = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        QLU_ASSERT(psState, uIdx < uCount);
        if (pfnVisit != NULL)
            pfnVisit(pvContext, psInst, uIdx);
        apsInsts[uIdx++] = psInst;
    }
    QLU_ASSERT(psState, uIdx == uCount);
    *puCount = uCount;
    return apsInsts;
}

INST **GetBlockInstArray(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t *puCount)
{
    return GetBlockInstArrayVisiting(psState, psBlock, puCount, NULL, NULL);
}

void RestoreBlockOrder(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST **apsInsts,
                       uint32_t uCount)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (psInst->uId == QLU_UNDEF && psInst->eOpcode != IKEEPALIVE)
            return;
    }
    /* The scheduler's keep-alive marks belong to its order, not to the saved one. */
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (psInst->eOpcode == IKEEPALIVE && psInst->uId == QLU_UNDEF)
            RemoveAndFreeInst(psState, psInst);
    }
    RemoveAllInstsFromBlock(psState, psBlock);
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
        AppendInst(psState, psBlock, apsInsts[uIdx]);
}

void ReduceRegisterPressureInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvParams)
{
    const REGISTER_PRESSURE_PARAMS *psParams = (const REGISTER_PRESSURE_PARAMS *)pvParams;
    if (psBlock->uInstCount < 2) {
        ReportBlockPressure(psState, psBlock, psParams);
        return;
    }
    /* The saved order is also what the graph is built over, so that the block's list, whose
     * links are spread over the heap, is walked once. */
    uint32_t uCount;
    INST **apsSaved = GetBlockInstArrayVisiting(
        psState, psBlock, &uCount,
        [](void *, INST *psInst, uint32_t uPlace) { psInst->uId = uPlace; }, NULL);
    REGISTER_LIVESET *psLive = LiveSet_Alloc(psState);
    GetBlockEndLiveSet(psState, psParams->psLiveness, psBlock, psLive);
    PressureScheduler sScheduler(psState, psParams, psLive);
    PRESSURE sNow = sScheduler.Count();
    uint32_t uMax = (uint32_t)sNow.iTemps;

    DEP_STATE *psDepState = DGraph_Create(psState);
    QLU_ASSERT(psState, psDepState != NULL);
    DGraph_BuildInOrder(psDepState, psBlock, apsSaved, uCount, NULL, false);
    DAGRAPH *psGraph = psDepState->psGraph;
    /*
     * The block is emptied from its start, as RemoveAllInstsFromBlock does, but from the saved
     * array: a list walk learns the next instruction only from the current one, while the array
     * lets instructions some places ahead be asked for.
     */
    const uint32_t EMPTY_AHEAD = 8;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        if (uIdx + EMPTY_AHEAD < uCount)
            PrefetchBlockLink(apsSaved[uIdx + EMPTY_AHEAD]);
        QLU_ASSERT(psState, GetFirstInst(psBlock) == apsSaved[uIdx]);
        RemoveInstFromBlock(psState, psBlock, apsSaved[uIdx]);
    }

    /*
     * The order is made back to front in a plain array and given to the block once, in program
     * order: putting each choice in front of the block one at a time renumbers the positions at
     * its start again and again, walking instructions spread over the whole heap.
     */
    INST **apsOrder = (INST **)PoolAlloc(psState, uCount * (uint32_t)sizeof(INST *));
    uint32_t uFirstPlaced = uCount;
    bool bRestored = false;
    const int32_t iTieLimit = (int32_t)psParams->uTieLimit;
    for (uint32_t uPlaced = 0; uPlaced < uCount; uPlaced++) {
        INST *psBest = NULL;
        uint32_t uBestVertex = 0;
        PRESSURE sBest = {0, 0};
        for (uint32_t uVertex = DAGraphSet_Previous(&psGraph->sNoSuccessors, DAGRAPH_NO_VERTEX);
             uVertex != DAGRAPH_NO_VERTEX;
             uVertex = DAGraphSet_Previous(&psGraph->sNoSuccessors, uVertex)) {
            INST *psCandidate = (INST *)DAGraph_VertexData(psGraph, uVertex);
            QLU_ASSERT(psState, psCandidate->uId != QLU_UNDEF);
            PRESSURE sCandidate = sScheduler.Weigh(psCandidate, sNow);
            bool bReplace;
            if (psBest == NULL) {
                bReplace = true;
            } else {
                int32_t iCandidate = CombinedPressure(sCandidate), iBest = CombinedPressure(sBest);
                if ((iCandidate <= iTieLimit && iBest <= iTieLimit) || iCandidate == iBest)
                    bReplace = psCandidate->uId > psBest->uId;
                else
                    bReplace = iCandidate < iBest;
            }
            if (bReplace) {
                psBest = psCandidate;
                uBestVertex = uVertex;
                sBest = sCandidate;
            }
        }
        QLU_ASSERT(psState, psBest != NULL);
        /*
         * What the chosen instruction depends on is what may become ready now, and is weighed
         * next; the instructions were last read when the graph was built, and in a large block
         * they have left the caches since. Their heads are asked for before the removal and
         * their operands after it, so that both arrive while the removal and the step run.
         */
        const INST *apsNext[DAGRAPH_INLINE_EDGES];
        uint32_t uNext = 0;
        DAGRAPH_EDGES_ITERATOR sPreds;
        for (DAGraphEdgesIterator_Initialize(&psGraph->asVertices[uBestVertex].sPredecessors,
                                             &sPreds);
             DAGraphEdgesIterator_Continue(&sPreds) && uNext < DAGRAPH_INLINE_EDGES;
             DAGraphEdgesIterator_Next(&sPreds)) {
            apsNext[uNext] =
                (const INST *)DAGraph_VertexData(psGraph, DAGraphEdgesIterator_Current(&sPreds));
            PrefetchInstHead(apsNext[uNext++]);
        }
        DGraph_RemoveInst(psState, psDepState, psBest);
        for (uint32_t uIdx = 0; uIdx < uNext; uIdx++)
            PrefetchInstOperands(apsNext[uIdx]);
        apsOrder[--uFirstPlaced] = psBest;
        sScheduler.Settle(psBest);
        sNow = sBest;
        if ((uint32_t)sBest.iTemps > uMax)
            uMax = (uint32_t)sBest.iTemps;
        if ((uint32_t)(sBest.iTemps + sBest.iPreds) > psParams->uMaxTemps + psParams->uMaxPreds) {
            /* What was left in the graph goes back with the saved order. */
            RestoreBlockOrder(psState, psBlock, apsSaved, uCount);
            uMax = psParams->uMaxTemps;
            bRestored = true;
            break;
        }
    }
    if (!bRestored) {
        /* Appending reads each instruction's head and block link, far apart in the heap: they
         * are asked for some places ahead. */
        const uint32_t APPEND_AHEAD = 8;
        for (uint32_t uIdx = uFirstPlaced; uIdx < uCount; uIdx++) {
            if (uIdx + APPEND_AHEAD < uCount)
                PrefetchBlockLink(apsOrder[uIdx + APPEND_AHEAD]);
            AppendInst(psState, psBlock, apsOrder[uIdx]);
        }
    }
    PoolFree(psState, (void **)&apsOrder, uCount * (uint32_t)sizeof(INST *));
    if (psParams->puPressure != NULL && uMax > *psParams->puPressure)
        *psParams->puPressure = uMax;
    PoolFree(psState, (void **)&apsSaved, (uCount > 0 ? uCount : 1) * (uint32_t)sizeof(INST *));
    DGraph_Free(psState, &psDepState);
    LiveSet_Free(psState, psLive);
}
