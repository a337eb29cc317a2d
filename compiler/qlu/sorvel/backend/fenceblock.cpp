/*
 * The full fence scheme for one block. A dependency graph says which later instructions read,
 * overwrite or are ordered after each result; a backward walk gives each producer one fence
 * whose wait references sit at the first consumer of each pipe that is not already covered; the
 * fences of each type are fitted into the hardware's counters (a fence that would need a counter
 * too many is closed early by an INOP that waits for it); a forward walk then assigns counters
 * and writes sSetFence and the wait masks. Waits still open at the block's end go to its
 * successors (InsertBlockEntryFenceWaits).
 */
#include <algorithm>
#include <vector>

#include "backend/fence.h"
#include "backend/hwfence.h"
#include "cfg/cfg.h"
#include "check.h"
#include "dgraph.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/insttab.h"

namespace {

enum { FENCE_TYPE_DESCHED = 0, FENCE_TYPE_WAIT = 1, FENCE_TYPE_COUNT = 2 };
const uint32_t auCounterCount[FENCE_TYPE_COUNT] = {ISA_DESCHED_COUNTER_COUNT,
                                                   ISA_STALL_COUNTER_COUNT};
const uint32_t NONE = 0xFFFFFFFFu;

struct FENCE_REF {
    INST *psInst;
    bool bSet;
};

struct FENCE {
    uint32_t eType;
    std::vector<FENCE_REF> asRefs;
    INST *psStart;
    INST *psEnd;
    uint32_t uNextRef = 0;
    uint32_t uCounter = NONE;
};

struct INST_REC {
    uint32_t uEpoch = 0;
    uint32_t uPipe = INST_PIPE_UNDEF;
    std::vector<bool> abCovered, abSamePipeSucc;
    uint32_t uFence = NONE;
};

struct BLOCK_FENCES {
    COMPILER_STATE *psState;
    CODEBLOCK *psBlock;
    std::vector<INST *> apsInsts; /* by position */
    std::vector<INST_REC> asRecs;
    std::vector<FENCE> asFences;
    INST *psLastNop = NULL;
};

bool WritesLocalMemory(const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->asDest[uDest].uType == QLU_REGTYPE_LOCAL_MEM)
            return true;
    return false;
}

bool ReadsLocalMemory(const INST *psInst)
{
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (psInst->asArg[uArg].uType == QLU_REGTYPE_LOCAL_MEM)
            return true;
    return false;
}

const INST_REC &Rec(const BLOCK_FENCES *ps, const INST *psInst)
{
    return ps->asRecs[psInst->uId];
}

/* The builder leaves out ordering edges that the pipes keep by themselves. */
bool SkipReadThenWrite(COMPILER_STATE *, void *pv, INST *psReader, uint32_t, INST *psWriter,
                       uint32_t)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    if (Rec(ps, psReader).uPipe != Rec(ps, psWriter).uPipe)
        return false;
    return !(ReadsLocalMemory(psReader) && WritesLocalMemory(psWriter) &&
             Rec(ps, psReader).uEpoch < Rec(ps, psWriter).uEpoch);
}

bool SkipWriteThenWrite(COMPILER_STATE *, void *pv, INST *psFirst, uint32_t, INST *psSecond,
                        uint32_t)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    uint32_t uPipe = Rec(ps, psFirst).uPipe;
    if (uPipe != Rec(ps, psSecond).uPipe || uPipe >= INST_PIPE_COUNT ||
        g_asPipeDesc[uPipe].bOutOfOrder)
        return false;
    return !(WritesLocalMemory(psFirst) && WritesLocalMemory(psSecond) &&
             Rec(ps, psFirst).uEpoch < Rec(ps, psSecond).uEpoch);
}

bool SkipWriteThenRead(COMPILER_STATE *, void *pv, INST *psWriter, uint32_t, INST *psReader,
                       uint32_t uReaderArg)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    return Rec(ps, psWriter).uPipe == INST_PIPE_COMPLEX &&
           Rec(ps, psReader).uPipe == INST_PIPE_COMPLEX && uReaderArg == 1;
}

bool IsMemoryOrderPipe(uint32_t uPipe)
{
    return uPipe == INST_PIPE_MEMORY || uPipe == INST_PIPE_LOADSTORE ||
           uPipe == INST_PIPE_BARRIER || uPipe == INST_PIPE_BARRIER_ORDERED;
}

bool SkipFlaggedEdge(COMPILER_STATE *psState, void *pv, INST *psFirst, uint32_t, INST *psSecond,
                     uint32_t)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    const uint32_t ORDERED_LEVEL = 2;
    if (GetMemOrderLevel(psState, psFirst) >= ORDERED_LEVEL ||
        GetMemOrderLevel(psState, psSecond) >= ORDERED_LEVEL)
        return false;
    uint32_t uA = Rec(ps, psFirst).uPipe, uB = Rec(ps, psSecond).uPipe;
    return uA == uB || (IsMemoryOrderPipe(uA) && IsMemoryOrderPipe(uB));
}

bool EndsInControl(const CODEBLOCK *psBlock)
{
    const INST *psLast = GetLastInst(psBlock);
    return psLast != NULL &&
           (psLast->eOpcode == IEND || psLast->eOpcode == IOPCODE_141 || psLast->eOpcode == ICALL);
}

INST *NewNopBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore)
{
    INST *psNop = AllocInst(psState, psBefore);
    SetOpcode(psState, psNop, INOP);
    InsertInstBefore(psState, psBlock, psNop, psBefore);
    return psNop;
}

uint32_t PositionOf(const CODEBLOCK *psBlock, const INST *psInst)
{
    uint32_t uPos = 0;
    for (const INST *ps = GetFirstInst(psBlock); ps != psInst; ps = GetNextInst(ps))
        uPos++;
    return uPos;
}

INST *FenceEnd(BLOCK_FENCES *ps, const FENCE &sFence)
{
    const FENCE_REF &sLast = sFence.asRefs.back();
    if (sLast.bSet || sFence.eType == FENCE_TYPE_DESCHED ||
        GetInstPipe(ps->psState, sLast.psInst) == INST_PIPE_CONTROL)
        return sLast.psInst;
    INST *psAfter = GetNextInst(sLast.psInst);
    QLU_ASSERT(ps->psState, psAfter != NULL);
    return psAfter;
}

/* Step 3: each producer's fence and the waits for it, from the block's end backwards. */
void ChooseFences(BLOCK_FENCES *ps, DEP_STATE *psDep)
{
    COMPILER_STATE *psState = ps->psState;
    uint32_t uCount = (uint32_t)ps->apsInsts.size();
    uint32_t aauNext[INST_PIPE_COUNT][PREDICATE_MODE_COUNT];
    for (auto &auRow : aauNext)
        for (uint32_t &u : auRow)
            u = NONE;
    const INST *psLast = GetLastInst(ps->psBlock);
    bool bLastIsControl = psLast != NULL && GetInstPipe(psState, psLast) == INST_PIPE_CONTROL;

    for (uint32_t uPos = uCount; uPos-- > 0;) {
        INST *psInst = ps->apsInsts[uPos];
        if (InstIsNoFence(psInst))
            continue;
        INST_REC &sRec = ps->asRecs[uPos];
        sRec.abCovered.assign(uCount, false);
        sRec.abSamePipeSucc.assign(uCount, false);
        uint32_t uPipe = sRec.uPipe, uMode = GetInstPredicateMode(psState, psInst);
        QLU_ASSERT(psState, uPipe < INST_PIPE_COUNT);
        bool abPipeWait[INST_PIPE_COUNT] = {};
        bool bSamePipeSucc = false;
        if (aauNext[uPipe][uMode] != NONE) {
            sRec.abCovered = ps->asRecs[aauNext[uPipe][uMode]].abCovered;
            bSamePipeSucc = true;
        }
        for (uint32_t uM = 0; uM < PREDICATE_MODE_COUNT; uM++) {
            uint32_t uNext = aauNext[uPipe][uM];
            if (uNext == NONE)
                continue;
            sRec.abSamePipeSucc[uNext] = true;
            const std::vector<bool> &abOther = ps->asRecs[uNext].abSamePipeSucc;
            for (uint32_t u = 0; u < uCount; u++)
                if (abOther[u])
                    sRec.abSamePipeSucc[u] = true;
        }
        if (g_asPipeDesc[uPipe].bOwnPipeOrdered)
            abPipeWait[uPipe] = true;

        /* The dependents in program order; a block-ending branch depends on everything. */
        std::vector<uint32_t> auDeps;
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uD = DAGraph_FirstSuccessor(psState, psDep->psGraph, uPos, &sIter);
             uD != DAGRAPH_NO_VERTEX; uD = DAGraph_NextSuccessor(&sIter))
            auDeps.push_back(uD);
        if (bLastIsControl && uPos + 1 < uCount)
            auDeps.push_back(uCount - 1);
        std::sort(auDeps.begin(), auDeps.end());
        auDeps.erase(std::unique(auDeps.begin(), auDeps.end()), auDeps.end());

        std::vector<uint32_t> auWaits;
        bool bUncovered = false;
        for (uint32_t uD : auDeps) {
            if (sRec.abCovered[uD])
                continue;
            bUncovered = true;
            uint32_t uDPipe = ps->asRecs[uD].uPipe;
            QLU_ASSERT(psState, uDPipe < INST_PIPE_COUNT);
            if (!abPipeWait[uDPipe]) {
                abPipeWait[uDPipe] = true;
                auWaits.push_back(uD);
            }
            sRec.abCovered[uD] = true;
            const INST_REC &sD = ps->asRecs[uD];
            for (uint32_t u = 0; u < uCount && !sD.abCovered.empty(); u++)
                if (sD.abCovered[u] || sD.abSamePipeSucc[u])
                    sRec.abCovered[u] = true;
            if (uDPipe == INST_PIPE_CONTROL)
                break;
        }

        bool bWritesPredicate = false;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            bWritesPredicate |= psInst->asDest[uDest].uType == QLU_REGTYPE_HWPREDICATE;
        if (bWritesPredicate)
            for (auto &auRow : aauNext)
                auRow[PREDICATE_MODE_P0] = auRow[PREDICATE_MODE_NOT_P0] =
                    auRow[PREDICATE_MODE_NONE];
        aauNext[uPipe][uMode] = uPos;
        if (uMode == PREDICATE_MODE_NONE)
            for (uint32_t uM = 0; uM < PREDICATE_MODE_COUNT; uM++)
                aauNext[uPipe][uM] = uPos;

        bool bBlockEnd = false;
        if (auWaits.empty()) {
            if (bSamePipeSucc || bUncovered) {
                if (!g_asPipeDesc[uPipe].bAlwaysAttachFence)
                    continue;
            } else {
                bBlockEnd = true;
                QLU_ASSERT(psState, !EndsInControl(ps->psBlock));
                QLU_ASSERT(psState, !abPipeWait[INST_PIPE_CONTROL]);
                if (ps->psLastNop == NULL)
                    ps->psLastNop = NewNopBefore(psState, ps->psBlock, NULL);
            }
        }

        FENCE sFence;
        bool bWaitFence;
        if (uPipe == INST_PIPE_ITERATION) {
            bool bSampleWaits = false;
            for (uint32_t uW : auWaits)
                bSampleWaits |= ps->asRecs[uW].uPipe == INST_PIPE_SAMPLE;
            bWaitFence = bSampleWaits || bBlockEnd;
        } else {
            bWaitFence = !InstFenceDeschedules(psState, psInst) && (!auWaits.empty() || bBlockEnd);
        }
        sFence.eType = bWaitFence ? FENCE_TYPE_WAIT : FENCE_TYPE_DESCHED;
        if (!bWaitFence && auWaits.size() > 1)
            auWaits.resize(1);
        sFence.asRefs.push_back({psInst, true});
        for (uint32_t uW : auWaits)
            sFence.asRefs.push_back({ps->apsInsts[uW], false});
        if (bBlockEnd)
            sFence.asRefs.push_back({ps->psLastNop, false});
        sFence.psStart = psInst;
        sFence.psEnd = FenceEnd(ps, sFence);
        sRec.uFence = (uint32_t)ps->asFences.size();
        ps->asFences.push_back(sFence);
    }
}

/* Step 5: no more fences of a type at once than it has counters; a fence that would need one
 * too many makes the earliest active fence complete at an INOP just before it. */
void FitFences(BLOCK_FENCES *ps)
{
    COMPILER_STATE *psState = ps->psState;
    for (uint32_t eType = 0; eType < FENCE_TYPE_COUNT; eType++) {
        std::vector<uint32_t> auOrder;
        for (uint32_t u = 0; u < ps->asFences.size(); u++)
            if (ps->asFences[u].eType == eType)
                auOrder.push_back(u);
        auto Pos = [&](const INST *psInst) { return PositionOf(ps->psBlock, psInst); };
        std::sort(auOrder.begin(), auOrder.end(), [&](uint32_t uA, uint32_t uB) {
            return Pos(ps->asFences[uA].psStart) < Pos(ps->asFences[uB].psStart);
        });
        for (uint32_t uIdx = 0; uIdx < auOrder.size(); uIdx++) {
            FENCE &sCurrent = ps->asFences[auOrder[uIdx]];
            for (;;) {
                uint32_t uStart = Pos(sCurrent.psStart);
                std::vector<uint32_t> auActive;
                for (uint32_t uPrev = 0; uPrev < uIdx; uPrev++)
                    if (Pos(ps->asFences[auOrder[uPrev]].psEnd) >= uStart)
                        auActive.push_back(auOrder[uPrev]);
                if (auActive.size() + 1 <= auCounterCount[eType])
                    break;
                FENCE *psBest = NULL;
                for (uint32_t u : auActive)
                    if (psBest == NULL || Pos(ps->asFences[u].psStart) < Pos(psBest->psStart))
                        psBest = &ps->asFences[u];
                QLU_ASSERT(psState, psBest != NULL);
                QLU_ASSERT(psState, Pos(psBest->psStart) < uStart);
                /* The INOP waits for the fence; the waits after it are covered. */
                INST *psNop = NewNopBefore(psState, ps->psBlock, sCurrent.psStart);
                uint32_t uNop = Pos(psNop);
                std::vector<FENCE_REF> asKept;
                for (const FENCE_REF &sRef : psBest->asRefs) {
                    QLU_ASSERT(psState, !sRef.bSet || sRef.psInst == psBest->psStart);
                    if (Pos(sRef.psInst) < uNop)
                        asKept.push_back(sRef);
                }
                asKept.push_back({psNop, false});
                psBest->asRefs = asKept;
                psBest->psEnd = psNop;
            }
        }
    }
}

struct COUNTER {
    bool bInUse = false;
    uint32_t uFence = NONE;
    uint32_t uStamp = 0;
};

/* Step 6: counters, set fences and wait masks, in program order. */
void EmitFences(BLOCK_FENCES *ps)
{
    COMPILER_STATE *psState = ps->psState;
    std::vector<COUNTER> aasCounters[FENCE_TYPE_COUNT];
    for (uint32_t eType = 0; eType < FENCE_TYPE_COUNT; eType++)
        aasCounters[eType].resize(auCounterCount[eType]);

    uint32_t uPos = 0;
    INST *psNext;
    for (INST *psX = GetFirstInst(ps->psBlock); psX != NULL; psX = psNext, uPos++) {
        psNext = GetNextInst(psX);
        QLU_ASSERT(psState, psX == ps->psLastNop || GetInstPipe(psState, psX) != INST_PIPE_UNDEF);
        uint32_t auWaitMask[FENCE_TYPE_COUNT] = {0, 0};
        for (uint32_t eType = 0; eType < FENCE_TYPE_COUNT; eType++) {
            for (uint32_t uC = 0; uC < aasCounters[eType].size(); uC++) {
                COUNTER &sC = aasCounters[eType][uC];
                if (!sC.bInUse)
                    continue;
                FENCE &sF = ps->asFences[sC.uFence];
                if (sF.uNextRef < sF.asRefs.size() && !sF.asRefs[sF.uNextRef].bSet &&
                    sF.asRefs[sF.uNextRef].psInst == psX) {
                    sF.uNextRef++;
                    auWaitMask[eType] |= 1u << uC;
                    sC.uStamp = 2 * uPos + 1;
                }
                if (sF.psEnd == psX && sF.uNextRef == sF.asRefs.size())
                    sC.bInUse = false;
            }
        }
        if (auWaitMask[FENCE_TYPE_DESCHED] != 0) {
            INST *psPrev = GetPrevInst(psX);
            AddDeschedMaskBeforeInst(psState, ps->psBlock, psX, auWaitMask[FENCE_TYPE_DESCHED]);
            if (GetPrevInst(psX) != psPrev)
                uPos++; /* an INOP took the mask */
        }
        psX->uStallFenceMask |= auWaitMask[FENCE_TYPE_WAIT];

        psX->sSetFence.eKind = INST_FENCE_NONE;
        psX->sSetFence.uNum = 0;
        if (psX == ps->psLastNop || psX->uId >= ps->asRecs.size() || ps->apsInsts[psX->uId] != psX)
            continue;
        uint32_t uFence = ps->asRecs[psX->uId].uFence;
        if (uFence == NONE) {
            if (!InstIsNoFence(psX) && g_asPipeDesc[ps->asRecs[psX->uId].uPipe].bAlwaysAttachFence)
                QLU_ABORT(psState, UF_ERR_INTERNAL, "an instruction of its pipe needs a fence");
            continue;
        }
        FENCE &sF = ps->asFences[uFence];
        std::vector<COUNTER> &asC = aasCounters[sF.eType];
        if (sF.uCounter == NONE || !asC[sF.uCounter].bInUse || asC[sF.uCounter].uFence != uFence) {
            uint32_t uBest = NONE;
            for (uint32_t uC = 0; uC < asC.size(); uC++)
                if (!asC[uC].bInUse && (uBest == NONE || asC[uC].uStamp < asC[uBest].uStamp))
                    uBest = uC;
            QLU_ASSERT(psState, uBest != NONE);
            asC[uBest] = {true, uFence, 2 * (uPos + 1)};
            sF.uCounter = uBest;
        }
        if (sF.eType == FENCE_TYPE_WAIT) {
            QLU_ASSERT(psState, (psX->uStallFenceMask & (1u << sF.uCounter)) == 0);
            psX->sSetFence.eKind = INST_FENCE_STALL;
        } else {
            psX->sSetFence.eKind = INST_FENCE_DESCHED;
        }
        psX->sSetFence.uNum = sF.uCounter;
        QLU_ASSERT(psState, sF.uNextRef < sF.asRefs.size() && sF.asRefs[sF.uNextRef].bSet &&
                                sF.asRefs[sF.uNextRef].psInst == psX);
        sF.uNextRef++;
        if (sF.psEnd == psX) {
            QLU_ASSERT(psState, sF.uNextRef == sF.asRefs.size());
            asC[sF.uCounter].bInUse = false;
        }
    }
    for (uint32_t eType = 0; eType < FENCE_TYPE_COUNT; eType++)
        for (const COUNTER &sC : aasCounters[eType])
            QLU_ASSERT(psState, !sC.bInUse);
}

} // namespace

void InsertBlockFences(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending)
{
    FENCE_PENDING_MASKS *psPending = &((FENCE_PENDING_MASKS *)pvPending)[psBlock->uIdx];
    *psPending = {0, 0};
    if (GetFirstInst(psBlock) == NULL)
        return;

    BLOCK_FENCES s;
    s.psState = psState;
    s.psBlock = psBlock;
    /* 1: barrier markers go; what follows each knows how many came before it. */
    uint32_t uEpoch = 0;
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (IsBarrierMarker(psState, psInst)) {
            RemoveAndFreeInst(psState, psInst);
            uEpoch++;
            continue;
        }
        INST_REC sRec;
        sRec.uEpoch = uEpoch;
        sRec.uPipe = GetInstPipe(psState, psInst);
        s.asRecs.push_back(sRec);
        s.apsInsts.push_back(psInst);
        psInst->uId = (uint32_t)s.apsInsts.size() - 1;
    }
    if (s.apsInsts.empty())
        return;

    /* 2 */
    DEP_CALLBACKS sFilters = {&s, SkipReadThenWrite, SkipWriteThenWrite, SkipWriteThenRead,
                              SkipFlaggedEdge};
    DEP_STATE *psDep = DGraph_Create(psState);
    DGraph_Build(psDep, psBlock, &sFilters, false);
    for (uint32_t uPos = 0; uPos < s.apsInsts.size(); uPos++)
        QLU_ASSERT(psState, s.apsInsts[uPos]->uId == uPos);
    /* 3 */
    ChooseFences(&s, psDep);
    DGraph_Free(psState, &psDep);
    /* 5, 6 */
    FitFences(&s);
    EmitFences(&s);

    /* 7: the closing INOP's waits move into the successors, except at the program's end. */
    if (s.psLastNop != NULL) {
        INST *psNop = s.psLastNop;
        bool bEmpty = psNop->uDeschedFenceMask == 0 && psNop->uStallFenceMask == 0;
        if (psBlock->eType != CBTYPE_EXIT) {
            *psPending = {psNop->uDeschedFenceMask, psNop->uStallFenceMask};
            RemoveAndFreeInst(psState, psNop);
        } else if (bEmpty) {
            RemoveAndFreeInst(psState, psNop);
        }
    }
}
