/*
 * The full fence scheme for one block. A dependency graph says which later instructions read,
 * overwrite or are ordered after each result; a backward walk gives each producer one fence
 * whose wait references sit at the first consumer of each pipe that is not already covered; the
 * fences of each type are fitted into the hardware's counters (two fences whose setters lie
 * closest share one, or, where none may, the earliest is closed early by an INOP that waits for
 * it); a forward walk then assigns counters and writes sSetFence and the wait masks. A result of
 * an out-of-order pipe is not taken as complete because a later one of its pipe is, and a later
 * write of its register waits for it. Waits still open at the block's end go to its
 * successors (InsertBlockEntryFenceWaits).
 */
#include <algorithm>
#include <map>
#include <queue>
#include <set>
#include <unordered_map>
#include <vector>

#include "backend/fence.h"
#include "backend/hwfence.h"
#include "cfg/cfg.h"
#include "check.h"
#include "dgraph.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/insttab.h"

namespace {

enum { FENCE_TYPE_DESCHED = 0, FENCE_TYPE_WAIT = 1, FENCE_TYPE_COUNT = 2 };
const uint32_t auCounterCount[FENCE_TYPE_COUNT] = {ISA_DESCHED_COUNTER_COUNT,
                                                   ISA_STALL_COUNTER_COUNT};
const uint32_t NONE = 0xFFFFFFFFu;
/* The memory-ordering level from which the flagged-edge filter keeps every edge. */
const uint32_t ORDERED_LEVEL = 2;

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

/*
 * A set of the block's instructions, as sorted runs of keys: an instruction's key is its rank in
 * the order by pipe, then by position. Each way into a covered or same-pipe-successor set brings
 * the same-pipe successors of what it brings, and those are all the later unpredicated
 * instructions of a pipe; so in this order a set is a run or two per pipe, however long the
 * block, where bits over the block's positions would cost the whole block per instruction.
 */
typedef DEP_RUNS KEY_RUNS;

bool InSet(const KEY_RUNS &asSet, uint32_t uKey)
{
    return DGraph_RunHolding(asSet, uKey) != nullptr;
}

void AddToSet(KEY_RUNS *pasSet, uint32_t uKey)
{
    auto it = std::upper_bound(
        pasSet->begin(), pasSet->end(), uKey,
        [](uint32_t u, const std::pair<uint32_t, uint32_t> &sRun) { return u < sRun.first; });
    if (it != pasSet->begin() && (it - 1)->second + 1 >= uKey) {
        auto itPrev = it - 1;
        if (itPrev->second >= uKey)
            return;
        itPrev->second = uKey;
        if (it != pasSet->end() && it->first == uKey + 1) {
            itPrev->second = it->second;
            pasSet->erase(it);
        }
    } else if (it != pasSet->end() && it->first == uKey + 1) {
        it->first = uKey;
    } else {
        pasSet->insert(it, {uKey, uKey});
    }
}

/* Joins asFrom into *pasInto, through the caller's buffer asScratch. */
void UniteSets(KEY_RUNS *pasInto, const KEY_RUNS &asFrom, KEY_RUNS *pasScratch)
{
    if (asFrom.empty())
        return;
    DGraph_RunsUnionInto(*pasInto, asFrom, pasScratch);
    pasInto->assign(pasScratch->begin(), pasScratch->end());
}

struct INST_REC {
    uint32_t uEpoch = 0;
    uint32_t uPipe = INST_PIPE_UNDEF;
    uint32_t uKey = 0;
    bool bSets = false; /* the two sets are made: the instruction may set a fence */
    KEY_RUNS asCovered, asSamePipeSucc;
    uint32_t uFence = NONE;
};

struct BLOCK_FENCES {
    COMPILER_STATE *psState;
    CODEBLOCK *psBlock;
    std::vector<INST *> apsInsts; /* by position */
    std::vector<INST_REC> asRecs;
    std::vector<FENCE> asFences;
    INST *psLastNop = NULL;
    /*
     * Each instruction's place in the block while INOPs are inserted: fitting sorts and measures
     * by place again and again. An INOP only ever goes just before an instruction of the block
     * (or at its end), after the INOPs already there, so a place is the instruction's position
     * among the block's own instructions plus the INOPs before it, counted by a tree of counts
     * per position (position uCount for the end).
     */
    struct NOP_PLACE {
        uint32_t uBefore; /* the position it precedes */
        uint32_t uRank;   /* INOPs before it at that position */
    };
    std::unordered_map<const INST *, NOP_PLACE> sNops;
    std::vector<uint32_t> auNopTree; /* Fenwick tree over positions 0..uCount */
    std::vector<uint32_t> auNopsAt;
    /* By position: the graph leaves out what reaches past this whole write, and an earlier
     * writer of its register looks no further (FindSupersedingWrites). */
    std::vector<uint8_t> abSupersedes;
    /* By position: fenced and unpredicated, so covered by any earlier dependent of its pipe
     * (EdgeImplied). */
    std::vector<uint8_t> abCoveredByItsPipe;
    /* By position and pipe: the first fenced dependent the graph was given, or NONE. */
    std::vector<uint32_t> auFirstDependent;
    bool bBarriers = false; /* the block had barrier markers */
    /* By position: an immediate load whose edges from the plain accesses before it the graph
     * leaves out, for the fence choice to find by register (see DeferImmediateLoads). Empty over
     * the full graph. */
    std::vector<uint8_t> abDeferredLoad;
    struct DEFERRED_LOADS {
        std::vector<uint32_t> auAt, auKey; /* ascending */
    };
    /* By register class and number: the deferred loads writing it. */
    std::map<std::pair<uint32_t, uint32_t>, DEFERRED_LOADS> sDeferredLoads;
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

/* An access the graph keeps in the list of its register's number: a register of a type with
 * dependencies, neither indexed nor in an array. */
bool IsPlainAccess(const ARG &sArg, bool bIndexed)
{
    return !bIndexed && sArg.uType != QLU_REGTYPE_REGARRAY &&
           sArg.uType != QLU_REGTYPE_WHOLEARRAY &&
           DGraph_RegisterClassOf(sArg.uType) != DEP_CLASS_NONE;
}

/* Whether the access the builder names by its location is plain. A read with no location is the
 * predicate, which no deferred load writes, or an old destination. */
bool IsPlainAccessAt(COMPILER_STATE *psState, const INST *psInst, uint32_t uLocation, bool bWrite)
{
    if (bWrite)
        return uLocation < psInst->uDestCount &&
               IsPlainAccess(psInst->asDest[uLocation], IsDestIndexed(psState, psInst, uLocation));
    if (uLocation == DEP_LOCATION_NONE) {
        for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
            if (psInst->apsOldDest[uDest] != NULL &&
                !IsPlainAccess(*psInst->apsOldDest[uDest], false))
                return false;
        return true;
    }
    return uLocation < GetArgumentCount(psInst) &&
           IsPlainAccess(psInst->asArg[uLocation], IsSrcIndexed(psState, psInst, uLocation));
}

bool IsDeferredLoad(const BLOCK_FENCES *ps, const INST *psInst)
{
    return !ps->abDeferredLoad.empty() && ps->abDeferredLoad[psInst->uId] != 0;
}

/* The builder leaves out ordering edges that the pipes keep by themselves, and those into a
 * deferred load that the fence choice finds by register. */
bool SkipReadThenWrite(COMPILER_STATE *psState, void *pv, INST *psReader, uint32_t uReaderLocation,
                       INST *psWriter, uint32_t)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    if (IsDeferredLoad(ps, psWriter) && IsPlainAccessAt(psState, psReader, uReaderLocation, false))
        return true;
    if (Rec(ps, psReader).uPipe != Rec(ps, psWriter).uPipe)
        return false;
    return !(ReadsLocalMemory(psReader) && WritesLocalMemory(psWriter) &&
             Rec(ps, psReader).uEpoch < Rec(ps, psWriter).uEpoch);
}

bool SkipWriteThenWrite(COMPILER_STATE *psState, void *pv, INST *psFirst, uint32_t uFirstLocation,
                        INST *psSecond, uint32_t)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    if (IsDeferredLoad(ps, psSecond) && IsPlainAccessAt(psState, psFirst, uFirstLocation, true))
        return true;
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

bool IsBlockInst(const BLOCK_FENCES *ps, const INST *psInst)
{
    return psInst->uId < ps->apsInsts.size() && ps->apsInsts[psInst->uId] == psInst &&
           ps->sNops.count(psInst) == 0;
}

/* INOPs before position uBefore, not counting those at it. */
uint32_t NopsBefore(const BLOCK_FENCES *ps, uint32_t uBefore)
{
    uint32_t uSum = 0;
    if (ps->auNopTree.empty())
        return 0;
    for (uint32_t uAt = uBefore; uAt > 0; uAt &= uAt - 1)
        uSum += ps->auNopTree[uAt - 1];
    return uSum;
}

INST *NewNopBefore(BLOCK_FENCES *ps, INST *psBefore)
{
    COMPILER_STATE *psState = ps->psState;
    uint32_t uCount = (uint32_t)ps->apsInsts.size();
    if (ps->auNopTree.empty()) {
        ps->auNopTree.assign(uCount + 1, 0);
        ps->auNopsAt.assign(uCount + 1, 0);
    }
    uint32_t uBefore = uCount;
    if (psBefore != NULL) {
        QLU_ASSERT(psState, IsBlockInst(ps, psBefore));
        uBefore = psBefore->uId;
    }
    INST *psNop = AllocInst(psState, psBefore);
    SetOpcode(psState, psNop, INOP);
    InsertInstBefore(psState, ps->psBlock, psNop, psBefore);
    ps->sNops[psNop] = {uBefore, ps->auNopsAt[uBefore]++};
    for (uint32_t uAt = uBefore + 1; uAt <= uCount + 1; uAt += uAt & (0 - uAt))
        ps->auNopTree[uAt - 1]++;
    return psNop;
}

/* The instruction's place in the block. */
uint32_t PositionOf(BLOCK_FENCES *ps, const INST *psInst)
{
    auto it = ps->sNops.find(psInst);
    if (it != ps->sNops.end())
        return it->second.uBefore + NopsBefore(ps, it->second.uBefore) + it->second.uRank;
    QLU_ASSERT(ps->psState, IsBlockInst(ps, psInst));
    uint32_t uPos = psInst->uId;
    return uPos + NopsBefore(ps, uPos) + (ps->auNopsAt.empty() ? 0 : ps->auNopsAt[uPos]);
}

/* How many instructions from one to the other, both counted. */
uint32_t DistanceBetween(BLOCK_FENCES *ps, const INST *psA, const INST *psB)
{
    uint32_t uA = PositionOf(ps, psA), uB = PositionOf(ps, psB);
    return (uA > uB ? uA - uB : uB - uA) + 1;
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

/* Calls fnEach with the class and number of each register the instruction accesses plainly. */
template <typename F>
void ForEachPlainRegister(COMPILER_STATE *psState, const INST *psInst, F fnEach)
{
    auto Visit = [&](const ARG &sArg, bool bIndexed) {
        if (IsPlainAccess(sArg, bIndexed))
            fnEach(DGraph_RegisterClassOf(sArg.uType), sArg.uNumber);
    };
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        Visit(psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg));
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        Visit(psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest));
    for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != NULL)
            Visit(*psInst->apsOldDest[uDest], false);
}

/* The deferred loads of one register after an instruction, from the first not yet found
 * covered. */
struct LOAD_CURSOR {
    const BLOCK_FENCES::DEFERRED_LOADS *psLoads;
    uint32_t uIdx;
};

/* The first of them outside the covered set, or NONE; a run of the set is stepped over at
 * once. */
uint32_t FirstUncoveredLoad(LOAD_CURSOR *psLoad, const KEY_RUNS &asCovered)
{
    const std::vector<uint32_t> &auKey = psLoad->psLoads->auKey;
    while (psLoad->uIdx < auKey.size()) {
        const std::pair<uint32_t, uint32_t> *psRun =
            DGraph_RunHolding(asCovered, auKey[psLoad->uIdx]);
        if (psRun == nullptr)
            return psLoad->psLoads->auAt[psLoad->uIdx];
        psLoad->uIdx =
            (uint32_t)(std::upper_bound(auKey.begin() + psLoad->uIdx, auKey.end(), psRun->second) -
                       auKey.begin());
    }
    return NONE;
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

    /*
     * The positions that write each register, ascending. A later writer that a dependent of its
     * pipe covers adds nothing once an earlier fenced writer of its pipe is among the dependents:
     * when the scan reaches it, the earlier one has been passed, covered or not, and its
     * same-pipe successors with it (EdgeImplied). So of those writers only the first of each pipe
     * is listed; the others are listed all, up to the first writer that supersedes.
     */
    struct WRITERS {
        std::vector<uint32_t> auAt;
        std::vector<uint32_t> auStop; /* by index: the first writer from it on that supersedes */
        std::vector<uint32_t>
            auLoose; /* indices of the writers no dependent of their pipe covers */
        std::vector<std::pair<uint32_t, uint32_t>> asFenced; /* pipe and index, ascending */
    };
    std::map<std::pair<uint32_t, uint32_t>, WRITERS> sWriters;
    for (uint32_t uPos = 0; uPos < uCount; uPos++) {
        const INST *psInst = ps->apsInsts[uPos];
        if (IsDeferredLoad(ps, psInst))
            continue; /* the scan finds them by register */
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG &sDest = psInst->asDest[uDest];
            std::vector<uint32_t> &auAt = sWriters[{sDest.uType, sDest.uNumber}].auAt;
            if (auAt.empty() || auAt.back() != uPos)
                auAt.push_back(uPos);
        }
    }
    for (auto &sEntry : sWriters) {
        WRITERS &sAt = sEntry.second;
        uint32_t uWriters = (uint32_t)sAt.auAt.size();
        sAt.auStop.assign(uWriters, uWriters);
        for (uint32_t uIdx = uWriters; uIdx-- > 0;)
            if (ps->abSupersedes[sAt.auAt[uIdx]] != 0)
                sAt.auStop[uIdx] = uIdx;
            else if (uIdx + 1 < uWriters)
                sAt.auStop[uIdx] = sAt.auStop[uIdx + 1];
        for (uint32_t uIdx = 0; uIdx < uWriters; uIdx++) {
            uint32_t uAt = sAt.auAt[uIdx];
            if (ps->abCoveredByItsPipe[uAt] == 0)
                sAt.auLoose.push_back(uIdx);
            if (!InstIsNoFence(ps->apsInsts[uAt]) && ps->asRecs[uAt].uPipe < INST_PIPE_COUNT)
                sAt.asFenced.push_back({ps->asRecs[uAt].uPipe, uIdx});
        }
        std::sort(sAt.asFenced.begin(), sAt.asFenced.end());
    }
    /* Keys: by pipe, then by position. */
    uint32_t auPipeStart[INST_PIPE_COUNT + 2] = {};
    for (uint32_t uPos = 0; uPos < uCount; uPos++)
        auPipeStart[std::min<uint32_t>(ps->asRecs[uPos].uPipe, INST_PIPE_COUNT) + 1]++;
    for (uint32_t uPipe = 1; uPipe <= INST_PIPE_COUNT + 1; uPipe++)
        auPipeStart[uPipe] += auPipeStart[uPipe - 1];
    for (uint32_t uPos = 0; uPos < uCount; uPos++)
        ps->asRecs[uPos].uKey =
            auPipeStart[std::min<uint32_t>(ps->asRecs[uPos].uPipe, INST_PIPE_COUNT)]++;
    for (auto &sEntry : ps->sDeferredLoads)
        for (uint32_t uAt : sEntry.second.auAt)
            sEntry.second.auKey.push_back(ps->asRecs[uAt].uKey);
    KEY_RUNS asScratch;
    std::vector<LOAD_CURSOR> asLoads;

    for (uint32_t uPos = uCount; uPos-- > 0;) {
        INST *psInst = ps->apsInsts[uPos];
        if (InstIsNoFence(psInst))
            continue;
        INST_REC &sRec = ps->asRecs[uPos];
        sRec.bSets = true;
        uint32_t uPipe = sRec.uPipe, uMode = GetInstPredicateMode(psState, psInst);
        QLU_ASSERT(psState, uPipe < INST_PIPE_COUNT);
        bool abPipeWait[INST_PIPE_COUNT] = {};
        bool bSamePipeSucc = false;
        if (aauNext[uPipe][uMode] != NONE) {
            /* What runs after the next result of the pipe is complete runs after this one too,
             * unless the pipe may finish them the other way round. */
            if (!g_asPipeDesc[uPipe].bOutOfOrder)
                sRec.asCovered = ps->asRecs[aauNext[uPipe][uMode]].asCovered;
            bSamePipeSucc = true;
        }
        for (uint32_t uM = 0; uM < PREDICATE_MODE_COUNT; uM++) {
            uint32_t uNext = aauNext[uPipe][uM];
            if (uNext == NONE)
                continue;
            AddToSet(&sRec.asSamePipeSucc, ps->asRecs[uNext].uKey);
            UniteSets(&sRec.asSamePipeSucc, ps->asRecs[uNext].asSamePipeSucc, &asScratch);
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
        /* A later write of the same register must not land first. */
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG &sDest = psInst->asDest[uDest];
            if (sDest.uType == QLU_REGTYPE_UNUSEDDEST)
                continue;
            const WRITERS &sAt = sWriters[{sDest.uType, sDest.uNumber}];
            const std::vector<uint32_t> &auAt = sAt.auAt;
            uint32_t uFirst =
                (uint32_t)(std::upper_bound(auAt.begin(), auAt.end(), uPos) - auAt.begin());
            if (uFirst == auAt.size())
                continue;
            uint32_t uEnd = std::min<uint32_t>(sAt.auStop[uFirst] + 1, (uint32_t)auAt.size());
            auto Take = [&](uint32_t uIdx) {
                uint32_t uAt = auAt[uIdx];
                if (ps->asRecs[uAt].uPipe != uPipe || g_asPipeDesc[uPipe].bOutOfOrder)
                    auDeps.push_back(uAt);
            };
            for (auto it = std::lower_bound(sAt.auLoose.begin(), sAt.auLoose.end(), uFirst);
                 it != sAt.auLoose.end() && *it < uEnd; ++it)
                Take(*it);
            for (auto it = sAt.asFenced.begin(); it != sAt.asFenced.end();) {
                uint32_t uWriterPipe = it->first;
                auto itFirst =
                    std::lower_bound(it, sAt.asFenced.end(), std::make_pair(uWriterPipe, uFirst));
                if (itFirst != sAt.asFenced.end() && itFirst->first == uWriterPipe &&
                    itFirst->second < uEnd)
                    Take(itFirst->second);
                it = std::lower_bound(itFirst, sAt.asFenced.end(),
                                      std::make_pair(uWriterPipe + 1, 0u));
            }
        }
        std::sort(auDeps.begin(), auDeps.end());
        auDeps.erase(std::unique(auDeps.begin(), auDeps.end()), auDeps.end());

        /* The deferred loads of the registers it accesses, which depend on it. */
        asLoads.clear();
        if (!ps->sDeferredLoads.empty() && uPipe != INST_PIPE_CONTROL)
            ForEachPlainRegister(psState, psInst, [&](uint32_t uClass, uint32_t uNumber) {
                auto it = ps->sDeferredLoads.find({uClass, uNumber});
                if (it == ps->sDeferredLoads.end())
                    return;
                for (const LOAD_CURSOR &sLoad : asLoads)
                    if (sLoad.psLoads == &it->second)
                        return;
                const std::vector<uint32_t> &auAt = it->second.auAt;
                asLoads.push_back(
                    {&it->second,
                     (uint32_t)(std::upper_bound(auAt.begin(), auAt.end(), uPos) - auAt.begin())});
            });

        std::vector<uint32_t> auWaits;
        bool bUncovered = false;
        for (size_t uNext = 0;; uNext++) {
            uint32_t uD = uNext < auDeps.size() ? auDeps[uNext] : NONE;
            for (LOAD_CURSOR &sLoad : asLoads)
                uD = std::min(uD, FirstUncoveredLoad(&sLoad, sRec.asCovered));
            if (uD == NONE)
                break;
            const INST_REC &sD = ps->asRecs[uD];
            if (InSet(sRec.asCovered, sD.uKey))
                continue;
            bUncovered = true;
            uint32_t uDPipe = ps->asRecs[uD].uPipe;
            QLU_ASSERT(psState, uDPipe < INST_PIPE_COUNT);
            if (!abPipeWait[uDPipe]) {
                abPipeWait[uDPipe] = true;
                auWaits.push_back(uD);
            }
            AddToSet(&sRec.asCovered, sD.uKey);
            if (sD.bSets) {
                UniteSets(&sRec.asCovered, sD.asCovered, &asScratch);
                UniteSets(&sRec.asCovered, sD.asSamePipeSucc, &asScratch);
            }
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
                    ps->psLastNop = NewNopBefore(ps, NULL);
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

/* Whether two wait fences may share a counter: no float instruction setting one may sit next
 * to a float instruction setting the other, and no instruction may both set and wait for the
 * shared counter. */
bool CanMerge(BLOCK_FENCES *ps, const FENCE &sA, const FENCE &sB)
{
    if (sA.eType != FENCE_TYPE_WAIT)
        return true;
    for (const FENCE_REF &sRefA : sA.asRefs) {
        for (const FENCE_REF &sRefB : sB.asRefs) {
            if (sRefA.psInst == sRefB.psInst && sRefA.bSet != sRefB.bSet)
                return false;
            if (!sRefA.bSet || !sRefB.bSet)
                continue;
            if (Rec(ps, sRefA.psInst).uPipe == INST_PIPE_FLOAT &&
                Rec(ps, sRefB.psInst).uPipe == INST_PIPE_FLOAT &&
                (GetNextInst(sRefA.psInst) == sRefB.psInst ||
                 GetNextInst(sRefB.psInst) == sRefA.psInst))
                return false;
        }
    }
    return true;
}

/* Merges the fence uFrom into uInto: one counter serves both. */
void MergeFences(BLOCK_FENCES *ps, uint32_t uInto, uint32_t uFrom)
{
    COMPILER_STATE *psState = ps->psState;
    FENCE &sInto = ps->asFences[uInto], &sFrom = ps->asFences[uFrom];
    auto Pos = [&](const INST *psInst) { return PositionOf(ps, psInst); };
    std::vector<FENCE_REF> asAll = sInto.asRefs;
    asAll.insert(asAll.end(), sFrom.asRefs.begin(), sFrom.asRefs.end());
    std::stable_sort(asAll.begin(), asAll.end(), [&](const FENCE_REF &sA, const FENCE_REF &sB) {
        uint32_t uA = Pos(sA.psInst), uB = Pos(sB.psInst);
        return uA != uB ? uA < uB : (!sA.bSet && sB.bSet);
    });
    /* Forward: a wait that an earlier wait since the last set already covers goes. */
    std::vector<FENCE_REF> asRefs;
    std::vector<uint32_t> auWaitPipes;
    for (const FENCE_REF &sRef : asAll) {
        if (sRef.bSet) {
            auWaitPipes.clear();
            asRefs.push_back(sRef);
            continue;
        }
        if (!asRefs.empty() && !asRefs.back().bSet && asRefs.back().psInst == sRef.psInst)
            continue;
        uint32_t uPipe = GetInstPipe(psState, sRef.psInst);
        bool bCovered =
            sInto.eType == FENCE_TYPE_DESCHED
                ? !auWaitPipes.empty()
                : std::find(auWaitPipes.begin(), auWaitPipes.end(), uPipe) != auWaitPipes.end();
        if (bCovered)
            continue;
        auWaitPipes.push_back(uPipe);
        asRefs.push_back(sRef);
    }
    /* Backward: a setter that a later setter of its pipe covers, with no wait between, sets
     * nothing. */
    for (uint32_t uIdx = (uint32_t)asRefs.size(); uIdx-- > 0;) {
        if (!asRefs[uIdx].bSet)
            continue;
        INST *psSetter = asRefs[uIdx].psInst;
        uint32_t uPipe = Rec(ps, psSetter).uPipe;
        if (g_asPipeDesc[uPipe].bAlwaysAttachFence || uIdx + 1 >= asRefs.size() ||
            !asRefs[uIdx + 1].bSet)
            continue;
        const INST *psLater = asRefs[uIdx + 1].psInst;
        uint32_t uLaterMode = GetInstPredicateMode(psState, psLater);
        if (Rec(ps, psLater).uPipe == uPipe &&
            (uLaterMode == PREDICATE_MODE_NONE ||
             uLaterMode == GetInstPredicateMode(psState, psSetter))) {
            ps->asRecs[psSetter->uId].uFence = NONE;
            asRefs.erase(asRefs.begin() + uIdx);
        }
    }
    for (const FENCE_REF &sRef : asRefs)
        if (sRef.bSet)
            ps->asRecs[sRef.psInst->uId].uFence = uInto;
    QLU_ASSERT(psState, !asRefs.empty() && asRefs[0].bSet);
    sInto.asRefs = asRefs;
    sInto.psStart = asRefs[0].psInst;
    sInto.psEnd = FenceEnd(ps, sInto);
    sFrom.asRefs.clear();
    sFrom.psStart = sFrom.psEnd = NULL;
}

/* Closes the fence uFence at an INOP just before psBefore; what it set after that becomes a new
 * fence. */
void SplitFence(BLOCK_FENCES *ps, uint32_t uFence, INST *psBefore)
{
    auto Pos = [&](const INST *psInst) { return PositionOf(ps, psInst); };
    INST *psNop = NewNopBefore(ps, psBefore);
    uint32_t uNop = Pos(psNop);
    FENCE &sOld = ps->asFences[uFence];
    INST *psOldEnd = sOld.psEnd;
    std::vector<FENCE_REF> asKept, asMoved;
    for (const FENCE_REF &sRef : sOld.asRefs) {
        if (Pos(sRef.psInst) < uNop)
            asKept.push_back(sRef);
        else if (sRef.bSet || !asMoved.empty())
            asMoved.push_back(sRef);
    }
    asKept.push_back({psNop, false});
    sOld.asRefs = asKept;
    sOld.psEnd = psNop;
    if (asMoved.empty())
        return;
    FENCE sNew;
    sNew.eType = sOld.eType;
    sNew.asRefs = asMoved;
    sNew.psStart = asMoved[0].psInst;
    sNew.psEnd = psOldEnd;
    uint32_t uNew = (uint32_t)ps->asFences.size();
    for (const FENCE_REF &sRef : asMoved)
        if (sRef.bSet)
            ps->asRecs[sRef.psInst->uId].uFence = uNew;
    ps->asFences.push_back(sNew);
}

/* Fences by start; a probe is an instruction. Starts keep their order while INOPs go in, and
 * every fence starts at its own setter, so no two starts are equal. */
struct BY_START {
    BLOCK_FENCES *ps;
    using is_transparent = void;
    uint32_t At(uint32_t uFence) const { return PositionOf(ps, ps->asFences[uFence].psStart); }
    uint32_t At(const INST *psInst) const { return PositionOf(ps, psInst); }
    template <typename A, typename B> bool operator()(const A &sA, const B &sB) const
    {
        return At(sA) < At(sB);
    }
};

/* Step 5: no more fences of a type at once than it has counters. Two active fences whose
 * setters lie closest share one; when none may, the earliest active fence completes at an INOP
 * just before the fence being added.
 *
 * Each merge or split only shrinks the span the fences of the type cover together at any place
 * (two merged fences were both active at the added fence's start, so the merged one spans no more
 * than the two did, and a split one ends earlier), so no fence starting before the one added can
 * overflow afterwards: the walk in start order goes on from there with the fences that are still
 * active at it, instead of from the block's first fence. */
void FitFences(BLOCK_FENCES *ps)
{
    COMPILER_STATE *psState = ps->psState;
    auto Pos = [&](const INST *psInst) { return PositionOf(ps, psInst); };
    for (uint32_t eType = 0; eType < FENCE_TYPE_COUNT; eType++) {
        std::set<uint32_t, BY_START> sOrder(BY_START{ps});
        for (uint32_t u = 0; u < ps->asFences.size(); u++)
            if (ps->asFences[u].eType == eType && ps->asFences[u].psStart != NULL)
                sOrder.insert(u);
        /* The fences before the walk's place still active at the last start, in start order. */
        std::vector<uint32_t> auActive;
        auto it = sOrder.begin();
        while (it != sOrder.end()) {
            uint32_t uCurrent = *it;
            uint32_t uStart = Pos(ps->asFences[uCurrent].psStart);
            auActive.erase(
                std::remove_if(auActive.begin(), auActive.end(),
                               [&](uint32_t u) { return Pos(ps->asFences[u].psEnd) < uStart; }),
                auActive.end());
            if (auActive.size() + 1 <= auCounterCount[eType]) {
                auActive.push_back(uCurrent);
                ++it;
                continue;
            }
            INST *psCurrentStart = ps->asFences[uCurrent].psStart;
            std::vector<uint32_t> auTouched = auActive;
            auTouched.push_back(uCurrent);
            std::vector<uint32_t> auByEnd = auTouched;
            std::unordered_map<uint32_t, uint32_t> sEndOf;
            for (uint32_t u : auByEnd)
                sEndOf[u] = Pos(ps->asFences[u].psEnd);
            std::sort(auByEnd.begin(), auByEnd.end(),
                      [&](uint32_t uA, uint32_t uB) { return sEndOf[uA] < sEndOf[uB]; });
            uint32_t uBestPair = NONE, uBestDistance = NONE, uBestWaitDistance = NONE;
            for (uint32_t uPair = 0; uPair + 1 < auByEnd.size(); uPair++) {
                const FENCE &sA = ps->asFences[auByEnd[uPair]];
                const FENCE &sB = ps->asFences[auByEnd[uPair + 1]];
                if (!CanMerge(ps, sA, sB))
                    continue;
                uint32_t uDistance = DistanceBetween(ps, sA.psStart, sB.psStart);
                uint32_t uWaitDistance = 0;
                if (sA.asRefs.size() > 1 && sB.asRefs.size() > 1)
                    uWaitDistance = DistanceBetween(ps, sA.asRefs[1].psInst, sB.asRefs[1].psInst);
                if (uDistance < uBestDistance ||
                    (uDistance == uBestDistance && uWaitDistance < uBestWaitDistance)) {
                    uBestPair = uPair;
                    uBestDistance = uDistance;
                    uBestWaitDistance = uWaitDistance;
                }
            }
            if (uBestPair != NONE) {
                uint32_t uInto = auByEnd[uBestPair], uFrom = auByEnd[uBestPair + 1];
                if (uFrom == uCurrent)
                    std::swap(uInto, uFrom);
                sOrder.erase(uInto);
                sOrder.erase(uFrom);
                MergeFences(ps, uInto, uFrom);
                if (ps->asFences[uInto].psStart != NULL)
                    sOrder.insert(uInto);
            } else {
                uint32_t uEarliest = NONE;
                for (uint32_t u : auActive)
                    if (uEarliest == NONE ||
                        Pos(ps->asFences[u].psStart) < Pos(ps->asFences[uEarliest].psStart))
                        uEarliest = u;
                QLU_ASSERT(psState, uEarliest != NONE);
                QLU_ASSERT(psState, Pos(ps->asFences[uEarliest].psStart) < uStart);
                uint32_t uFirstNew = (uint32_t)ps->asFences.size();
                SplitFence(ps, uEarliest, psCurrentStart);
                for (uint32_t u = uFirstNew; u < ps->asFences.size(); u++)
                    sOrder.insert(u);
            }
            /* Go on at the added fence's old start with what still starts before it. */
            auActive.clear();
            for (uint32_t u : auTouched)
                if (ps->asFences[u].psStart != NULL &&
                    Pos(ps->asFences[u].psStart) < Pos(psCurrentStart))
                    auActive.push_back(u);
            std::sort(auActive.begin(), auActive.end(), [&](uint32_t uA, uint32_t uB) {
                return Pos(ps->asFences[uA].psStart) < Pos(ps->asFences[uB].psStart);
            });
            it = sOrder.lower_bound(psCurrentStart);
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

/*
 * Which whole writes may drop the earlier accesses of their register from the dependency graph,
 * and let a write look at the next writer of its register only, with the fences chosen unchanged.
 * The block must have no barrier and no predicated instruction that sets fences, and its
 * instructions in the control pipe must be immediate loads, but for its last. Under these an
 * in-order instruction's covered set holds the covered set of every later instruction of its
 * pipe, and each in-order instruction that enters a covered set brings its own covered set and
 * same-pipe successors with it. A writer W qualifies when it sets fences, its pipe is in order and
 * nothing later in the control pipe, where a scan stops, depends on it: then every dependent of W
 * is in W's covered set, and an access that a dropped access would have reached after W is a
 * dependent of W or of W's pipe. It is covered once the scan has passed W; where W's edge was
 * vetoed, the dropped access shares W's pipe and starts with W's covered set. The same holds for
 * the writers after the next one.
 */
void FindSupersedingWrites(BLOCK_FENCES *ps, uint32_t uBarriers)
{
    COMPILER_STATE *psState = ps->psState;
    uint32_t uCount = (uint32_t)ps->apsInsts.size();
    ps->abSupersedes.assign(uCount, 0);
    if (uBarriers != 0)
        return;
    for (uint32_t uPos = 0; uPos < uCount; uPos++) {
        const INST *psInst = ps->apsInsts[uPos];
        uint32_t uPipe = ps->asRecs[uPos].uPipe;
        bool bLast = uPos + 1 == uCount;
        if (uPipe == INST_PIPE_CONTROL) {
            if (!bLast && psInst->eOpcode != ILOADIMM)
                return;
            continue;
        }
        if (InstIsNoFence(psInst) || uPipe >= INST_PIPE_COUNT ||
            GetInstPredicateMode(psState, psInst) != PREDICATE_MODE_NONE)
            return;
    }
    /* The registers the later immediate loads touch; any register once one of them is reached
     * otherwise than by its number. */
    std::set<std::pair<uint32_t, uint32_t>> sLoaded;
    bool bAnyLoaded = false, bLoadsLater = false;
    auto ForEachAccess = [&](INST *psInst, auto fnAccess) {
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
            fnAccess(psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg));
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            fnAccess(psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest));
        fnAccess(psInst->sPredSrc, false);
        for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
            if (psInst->apsOldDest[uDest] != NULL)
                fnAccess(*psInst->apsOldDest[uDest], false);
    };
    auto IsArray = [](const ARG &sArg) {
        return sArg.uType == QLU_REGTYPE_REGARRAY || sArg.uType == QLU_REGTYPE_WHOLEARRAY;
    };
    for (uint32_t uPos = uCount; uPos-- > 0;) {
        INST *psInst = ps->apsInsts[uPos];
        if (ps->asRecs[uPos].uPipe == INST_PIPE_CONTROL) {
            if (uPos + 1 == uCount)
                continue;
            bLoadsLater = true;
            ForEachAccess(psInst, [&](const ARG &sArg, bool bIndexed) {
                uint32_t uClass = DGraph_RegisterClassOf(sArg.uType);
                if (bIndexed || IsArray(sArg))
                    bAnyLoaded = true;
                else if (uClass != DEP_CLASS_NONE)
                    sLoaded.insert({uClass, sArg.uNumber});
            });
            /* A predicate write follows the readers of the previous predicate too. */
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                if (DGraph_RegisterClassOf(psInst->asDest[uDest].uType) ==
                    DGraph_RegisterClassOf(QLU_REGTYPE_PREDICATE))
                    bAnyLoaded = true;
            continue;
        }
        if (bAnyLoaded || g_asPipeDesc[ps->asRecs[uPos].uPipe].bOutOfOrder ||
            (bLoadsLater && DGraph_OrdersLaterInsts(psInst)))
            continue;
        bool bQualifies = true;
        ForEachAccess(psInst, [&](const ARG &sArg, bool bIndexed) {
            uint32_t uClass = DGraph_RegisterClassOf(sArg.uType);
            if (uClass == DEP_CLASS_NONE)
                return;
            if (bIndexed || IsArray(sArg) || sLoaded.count({uClass, sArg.uNumber}) != 0)
                bQualifies = false;
        });
        ps->abSupersedes[uPos] = bQualifies ? 1 : 0;
    }
}

bool WholeWriteSupersedes(COMPILER_STATE *, void *pv, INST *psWriter)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    return ps->abSupersedes[psWriter->uId] != 0;
}

/*
 * The fence choice asks of a dependent only whether it is covered yet, and once its scan has met
 * a fenced dependent of a pipe, covered or not, every later unpredicated fenced instruction of
 * that pipe is: the dependent brings its same-pipe successors, and a covered set holds the
 * same-pipe successors of all it holds (each way into it brings them: a dependent's own, a
 * covered set copied or joined, or a same-pipe successor set, which holds its members'). The
 * same-pipe successors of an instruction are all the later unpredicated ones of its pipe, through
 * the entries for no predicate, which a predicate write leaves alone. So an edge to such an
 * instruction tells nothing once the earlier one has a fenced dependent of its pipe, and the long
 * blocks where every access of a register is ordered with every earlier one keep a few edges per
 * instruction and pipe.
 */
bool EdgeImplied(COMPILER_STATE *, void *pv, INST *psEarlier, INST *psLater)
{
    BLOCK_FENCES *ps = (BLOCK_FENCES *)pv;
    uint32_t uLater = psLater->uId, uPipe = ps->asRecs[uLater].uPipe;
    if (uPipe >= INST_PIPE_COUNT || InstIsNoFence(psLater))
        return false;
    uint32_t &uFirst = ps->auFirstDependent[psEarlier->uId * INST_PIPE_COUNT + uPipe];
    if (uFirst == NONE) {
        uFirst = uLater;
        return false;
    }
    return uFirst <= uLater && ps->abCoveredByItsPipe[uLater] != 0;
}

/*
 * Immediate loads whose edges from plain accesses the graph leaves out. After allocation thousands
 * of immediate loads may write one slot register, each after readers of other pipes, and every load
 * would be linked to every earlier reader: edges, and walks of the access lists, growing with the
 * square of the block. A load sets no fence, so of its edges only those into it matter, as
 * dependents of earlier fenced instructions, and those from plain accesses are known without the
 * graph: a fenced instruction outside the control pipe that accesses a register plainly has every
 * later load of it as a dependent, and one inside it none (the filters leave out edges within a
 * pipe, and the others let the edge through; the loads supersede nothing, and no write supersedes
 * the accesses of a register that a later immediate load writes, but for the block's last
 * instruction, which depends on every earlier one anyway when in the control pipe). So the filters
 * leave these edges out, the loads get a class of their own (an edge into one is left out from
 * every plain access, and from any other access whichever load it is, so the marks pass them), and
 * ChooseFences adds the loads of each register an instruction accesses plainly to its dependents,
 * in program order. It need not list them all: its scan passes over what is covered and ends at the
 * first uncovered dependent in the control pipe, where every load lies, and a covered set only
 * grows during the scan. So it takes the next load of each register outside the covered set as it
 * goes, stepping over runs of the set, and the first load it takes ends the scan: the dependents it
 * meets, and so the fences, are those it would meet over the graph with every such edge.
 */
void DeferImmediateLoads(BLOCK_FENCES *ps)
{
    COMPILER_STATE *psState = ps->psState;
    ps->abDeferredLoad.assign(ps->apsInsts.size(), 0);
    for (uint32_t uPos = 0; uPos < ps->apsInsts.size(); uPos++) {
        const INST *psInst = ps->apsInsts[uPos];
        if (psInst->eOpcode != ILOADIMM || !InstIsNoFence(psInst) ||
            ps->asRecs[uPos].uPipe != INST_PIPE_CONTROL || psInst->uDestCount == 0)
            continue;
        const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psInst);
        bool bPlain = psMemDeps == NULL || psMemDeps->uCount == 0;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG &sDest = psInst->asDest[uDest];
            bPlain &= IsPlainAccess(sDest, IsDestIndexed(psState, psInst, uDest)) &&
                      DGraph_RegisterClassOf(sDest.uType) !=
                          DGraph_RegisterClassOf(QLU_REGTYPE_PREDICATE);
        }
        if (!bPlain)
            continue;
        ps->abDeferredLoad[uPos] = 1;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG &sDest = psInst->asDest[uDest];
            std::vector<uint32_t> &auAt =
                ps->sDeferredLoads[{DGraph_RegisterClassOf(sDest.uType), sDest.uNumber}].auAt;
            if (auAt.empty() || auAt.back() != uPos)
                auAt.push_back(uPos);
        }
    }
}

/* The edge class of the deferred loads. */
const uint32_t DEFERRED_LOAD_CLASS = 2 * INST_PIPE_COUNT;

/* An instruction that a dependent of its pipe covers goes with the others of its pipe and, since
 * the flagged-edge filter asks of the later instruction only that and its memory-ordering level,
 * of its side of level 2. The register filters ask of a later write its pipe, and whether it
 * writes local memory after a barrier the earlier access did not see; so where the block had
 * barriers, a write of local memory has no class. */
uint32_t EdgeClass(COMPILER_STATE *psState, void *pv, INST *psInst)
{
    const BLOCK_FENCES *ps = (const BLOCK_FENCES *)pv;
    static_assert(DEFERRED_LOAD_CLASS < DEP_EDGE_CLASS_COUNT, "a class per pipe and side");
    if (IsDeferredLoad(ps, psInst))
        return DEFERRED_LOAD_CLASS;
    if (ps->abCoveredByItsPipe[psInst->uId] == 0 || (ps->bBarriers && WritesLocalMemory(psInst)))
        return DEP_EDGE_CLASS_NONE;
    bool bOrdered = GetMemOrderLevel(psState, psInst) >= ORDERED_LEVEL;
    return ps->asRecs[psInst->uId].uPipe + (bOrdered ? INST_PIPE_COUNT : 0);
}

void FenceBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending, bool bMaySupersede)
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
        uint32_t uPredicate;
        bool bNegate;
        GetInstPredicate(psInst, &uPredicate, &bNegate);
        s.abCoveredByItsPipe.push_back(bMaySupersede && !InstIsNoFence(psInst) &&
                                       sRec.uPipe < INST_PIPE_COUNT && uPredicate == QLU_UNDEF);
        psInst->uId = (uint32_t)s.apsInsts.size() - 1;
    }
    if (s.apsInsts.empty())
        return;

    s.bBarriers = uEpoch != 0;
    /* 2 */
    if (bMaySupersede)
        FindSupersedingWrites(&s, uEpoch);
    else
        s.abSupersedes.assign(s.apsInsts.size(), 0);
    if (bMaySupersede) {
        s.auFirstDependent.assign(s.apsInsts.size() * INST_PIPE_COUNT, NONE);
        DeferImmediateLoads(&s);
    }
    DEP_CALLBACKS sFilters = {&s,
                              SkipReadThenWrite,
                              SkipWriteThenWrite,
                              SkipWriteThenRead,
                              SkipFlaggedEdge,
                              nullptr,
                              WholeWriteSupersedes,
                              bMaySupersede ? EdgeImplied : nullptr,
                              bMaySupersede ? EdgeClass : nullptr};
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

} // namespace

void InsertBlockFences(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending)
{
    FenceBlock(psState, psBlock, pvPending, true);
}

void InsertBlockFencesWithFullGraph(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending)
{
    FenceBlock(psState, psBlock, pvPending, false);
}
