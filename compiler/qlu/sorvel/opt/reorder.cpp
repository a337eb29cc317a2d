/*
 * The instruction scheduler. Each block is list-scheduled over its
 * dependency graph: long-latency work (samples, memory, iterations, the
 * integer and complex units) starts as early as its operands allow and its
 * results are read late, while a running count of live temporaries and
 * predicates keeps the schedule within the hardware's register budget.
 *
 * The main priority of an instruction is the least work still standing
 * between it and an asynchronous instruction it leads to; it is kept exact
 * as instructions issue and asynchronous units retire. Registers that an
 * asynchronous unit reads or writes after issue stay live until the unit is
 * known to be done with them; where nothing else would keep such a register
 * live that long, an IKEEPALIVE marks the point.
 *
 * Consecutive iterations form groups whose coefficients and results must be
 * allocated consecutively, and neighbouring hardware moves are kept
 * together so that they can form bursts.
 */
#include "opt/reorder.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "dgraph.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/dce.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/movhw.h"
#include "opt/olchk.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/register_pressure.h"
#include "usedef.h"

/* By register number, one more than the block's number for the register, 0 where the block names
 * none; a block leaves every entry 0 again. */
struct _REORDER_REGISTER_INDEX {
    std::vector<uint32_t> auTemps;
    std::vector<uint32_t> auPredicates;
};

namespace {

bool IsPixelProgram(const COMPILER_STATE *psState)
{
    return psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL;
}

enum : uint32_t {
    CLASS_ORDINARY = 0,
    CLASS_ASYNC = 1,
    CLASS_ITERATION = 4,
    CLASS_PHI = 5,
};

/* Register-group link priorities the scheduler asks for. */
const uint32_t BURST_LINK_PRIORITY = 1;
const uint32_t ITER_GROUP_PRIORITY = 2;
const uint32_t ITER_COEFF_PRIORITY = 3;
/* The most moves one hardware-move burst holds. */
const uint32_t MOVHW_BURST_MAX = 4;
/* A hardware move that wins on asynchronous work only within this many positions. */
const uint32_t MOVHW_WORK_WINDOW = 4;
/* ComputeMinAsyncWork's start value: below the all-ones of "none". */
const uint32_t NO_ASYNC_WORK = 0xFFFFFFFEu;
/* Cycles one iteration takes on the iteration unit. */
const uint32_t ITERATION_CYCLES = 4;
/* The wider mode parameter of the perspective iteration that takes one iteration more. */
const uint32_t ITERATIONP_EXTRA_MODE_A = 1;
const uint32_t ITERATIONP_EXTRA_MODE_B = 2;

/*
 * Many short lists of numbers in one array of links, appended at the tail and walked from the
 * head: what an instruction waits on, who waits on an asynchronous instruction, who watches a
 * vertex, which filed instructions read a register. A list of its own each cost an allocation or
 * more per instruction, scattered over the heap; these take their links from one array and give
 * them back on a free list.
 */
struct LINK_LIST {
    int32_t iHead = -1;
    int32_t iTail = -1;
    bool Empty() const { return iHead < 0; }
};

class LINK_LISTS {
public:
    void Append(LINK_LIST *psList, uint32_t uValue)
    {
        int32_t iLink = iFree;
        if (iLink >= 0) {
            iFree = asLinks[iLink].iNext;
            asLinks[iLink] = {uValue, -1};
        } else {
            iLink = (int32_t)asLinks.size();
            asLinks.push_back({uValue, -1});
        }
        if (psList->iTail >= 0)
            asLinks[psList->iTail].iNext = iLink;
        else
            psList->iHead = iLink;
        psList->iTail = iLink;
    }
    /* Drops the first link holding uValue, if any. */
    void Remove(LINK_LIST *psList, uint32_t uValue)
    {
        int32_t iPrev = -1;
        for (int32_t iLink = psList->iHead; iLink >= 0;
             iPrev = iLink, iLink = asLinks[iLink].iNext) {
            if (asLinks[iLink].uValue != uValue)
                continue;
            int32_t iNext = asLinks[iLink].iNext;
            if (iPrev >= 0)
                asLinks[iPrev].iNext = iNext;
            else
                psList->iHead = iNext;
            if (psList->iTail == iLink)
                psList->iTail = iPrev;
            asLinks[iLink].iNext = iFree;
            iFree = iLink;
            return;
        }
    }
    void Clear(LINK_LIST *psList)
    {
        if (psList->iHead >= 0) {
            asLinks[psList->iTail].iNext = iFree;
            iFree = psList->iHead;
        }
        *psList = LINK_LIST();
    }
    /* fnEach may append to any list, this one included: a value appended to this one is met. */
    template <typename F> void ForEach(const LINK_LIST &sList, F fnEach) const
    {
        for (int32_t iLink = sList.iHead; iLink >= 0; iLink = asLinks[iLink].iNext)
            fnEach(asLinks[iLink].uValue);
    }

private:
    struct LINK {
        uint32_t uValue;
        int32_t iNext;
    };
    std::vector<LINK> asLinks;
    int32_t iFree = -1;
};

typedef struct _ASYNC_INST {
    uint32_t uId;
    uint32_t uRemaining; /* prerequisite latency still outstanding, once tracked */
    LINK_LIST sWaiters;
    uint32_t uPipe;
    uint32_t uIssueCycles;
    int32_t iNextInFlight; /* the next of its pipe's in-flight list */
    bool bInFlight;
    bool bIssued; /* kept beside the latency, which the issue-time lowering reads with it */
    bool bTracked; /* uRemaining is kept up to date: something has read it */
} ASYNC_INST;

/* Where a ready instruction is kept for the ordered selection. */
enum : uint8_t {
    QUEUE_NONE = 0,
    QUEUE_DUE,     /* ready by its group's cycle: ordered by work, then position */
    QUEUE_WAITING, /* ordered by its ready cycle, then work, then position */
    QUEUE_OTHER,   /* ready, but only the full comparison chain places it */
};

/* A run of bytes of the scheduler's one array of delayed-use bits; none when it is empty. */
typedef struct _BIT_SPAN {
    uint32_t uStart = 0;
    uint32_t uSize = 0;
    bool Empty() const { return uSize == 0; }
} BIT_SPAN;

/* What the walks over a vertex's successors and predecessors read and write of the instructions
 * they reach: the ready cycle, the work and what decides how the work is read. An issue reaches
 * its successors, a lowering its readers' readers, anywhere in the block; in records of their own,
 * four to a cache line, a large block's reach stays within the second-level cache. */
typedef struct _REORDER_INST_HOT {
    uint32_t uReady = 0;
    uint32_t uMinAsyncWork = NO_ASYNC_WORK;
    int32_t iAsync = -1; /* index of its ASYNC_INST */
    uint8_t eClass = CLASS_ORDINARY;
    uint8_t eQueue = QUEUE_NONE;
    bool bScheduled = false;
    bool bLeadsToFeedback = false;
} REORDER_INST_HOT;
static_assert(sizeof(REORDER_INST_HOT) == 16, "four to a cache line");

/* The rest, which an instruction's own filing, issue and release read: one cache line. */
typedef struct alignas(64) _REORDER_INST_DATA {
    bool bWaitPS = false;
    bool bDeferred = false;
    /* Kept from the set-up, so that neither filing nor the issue reads the instruction for them. */
    bool bSample = false;
    bool bPlainKind = false; /* no iteration, sample or hardware move */
    uint32_t uLatency = 0;
    INST *psInst = nullptr;
    LINK_LIST sWaitOn; /* in-flight asynchronous instructions it reads */
    uint32_t uSmpFirst = QLU_UNDEF;
    uint32_t uSmpLast = QLU_UNDEF;
    int32_t iDeltaTemp = 0; /* what issuing it would do to the pressure, while it is filed */
    int32_t iDeltaPred = 0;
    uint32_t uStamp = 0;
    uint32_t uReadyGroup = 0; /* where it is filed */
    BIT_SPAN sDelayedSrc;     /* one bit per argument, or none */
    BIT_SPAN sDelayedDest;    /* one bit per destination, or none */
} REORDER_INST_DATA;
static_assert(sizeof(REORDER_INST_DATA) == 64, "one cache line");

/*
 * Ready instructions that share the feedback flag and the unit whose start
 * cycle bounds their readiness. Within one group every instruction ready by
 * the group's cycle compares equal on readiness, so the due set needs no
 * update as cycles advance; the rest wait in order of their ready cycle and
 * move over once, when the group's cycle reaches them.
 */
/* The most register touches an instruction filed in the ordered sets may have; its filed pressure
 * effect can then change only when a register it touches is created, removed or counts at most
 * READY_RECHECK_COUNT uses. */
const uint32_t READY_MAX_TOUCHES = 48;
const uint32_t READY_RECHECK_COUNT = 64;

typedef std::tuple<uint32_t, int32_t, int32_t> READY_CLASS;

/*
 * The two sets of a group are heaps in one array each, smallest first. Leaving a set leaves the
 * entry behind: an entry whose instruction has been filed again since, or has moved to the due
 * set, is stale, and is dropped when it reaches the top or when the stale entries outnumber the
 * rest.
 */
typedef struct _DUE_ENTRY {
    uint32_t uWork;
    uint32_t uId;
    uint32_t uFiling;
} DUE_ENTRY;

typedef struct _WAITING_ENTRY {
    uint32_t uReady;
    uint32_t uWork;
    uint32_t uId;
    uint32_t uFiling;
} WAITING_ENTRY;

/* Heap order: true when a comes after b. */
bool DueAfter(const DUE_ENTRY &a, const DUE_ENTRY &b)
{
    return a.uWork != b.uWork ? a.uWork > b.uWork : a.uId > b.uId;
}

bool WaitingAfter(const WAITING_ENTRY &a, const WAITING_ENTRY &b)
{
    if (a.uReady != b.uReady)
        return a.uReady > b.uReady;
    return a.uWork != b.uWork ? a.uWork > b.uWork : a.uId > b.uId;
}

typedef struct _READY_GROUP {
    READY_CLASS sClass;
    std::vector<DUE_ENTRY> asDue;         /* by (work, id) */
    std::vector<WAITING_ENTRY> asWaiting; /* by (ready, work, id) */
    uint32_t uDue = 0;                    /* entries that are not stale */
    uint32_t uWaiting = 0;
    int32_t iActiveAt = -1; /* its place among the groups holding something */
} READY_GROUP;

/* A scheduled instruction whose delayed uses are still held; the order of insertion breaks ties,
 * and an entry whose instruction has released them already is stale. */
typedef struct _DEFERRED_ENTRY {
    uint32_t uCompletion;
    uint32_t uOrder;
    uint32_t uId;
} DEFERRED_ENTRY;

bool DeferredAfter(const DEFERRED_ENTRY &a, const DEFERRED_ENTRY &b)
{
    return a.uCompletion != b.uCompletion ? a.uCompletion > b.uCompletion : a.uOrder > b.uOrder;
}

/*
 * Everything the block keeps about one register it names, under the block's own number for it
 * (the registers in the order the set-up first meets them): its use count while it has one, what
 * the set-up gathered for its first count, and the filed instructions whose pressure effect reads
 * it.
 */
typedef struct _REG_RECORD {
    uint32_t uUseCount;
    uint32_t uSrcPointerUseCount;
    uint32_t uSaved;
    uint32_t uBlockUses;   /* sources, old destinations, predicates, the block's ending */
    int32_t iFirstDelayed; /* its delayed operands, a list in asDelayedRefs */
    LINK_LIST sReaders;    /* filed instructions touching it */
    uint8_t bCounted; /* a use count was made from the gathered uses once */
    uint8_t bLive;    /* it has a use count: it is live in the partial schedule */
    uint8_t bOnTrial;
    uint8_t bSlot; /* a temporary with a register slot: it counts in the slot pressure */
} REG_RECORD;

typedef struct _REG_PRESSURE {
    uint32_t uTempPressure;
    uint32_t uPredPressure;
    uint32_t uSlotPressure;
} REG_PRESSURE;

typedef struct _REG_KEY {
    uint32_t uType;
    uint32_t uNumber;
} REG_KEY;

typedef struct _ITER_GROUP {
    uint32_t uNumInsts = 0;
    uint32_t uIterationCount = 0;
    uint32_t uStartCycle = 0;
    INST *apsIters[KVT_MAX_ITERATION_REPEAT_COUNT] = {};
    std::vector<uint32_t> auSuccessors;
    std::vector<uint8_t> abInSuccessors;
    std::vector<INST *> apsPendingMoves;
} ITER_GROUP;

/* The position of the available instruction: its vertex, without reading the instruction. */
uint32_t AvailableAt(const DEP_AVAILABLE_ITERATOR &sIter)
{
    return DAGraph_IteratorGetVertex(&sIter.sIter);
}

bool IsSample(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_SMP;
}

bool IsIteration(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_ITERATION;
}

/* The scheduler's class of an instruction, with its latency, issue cycles and pipe where it has
 * them. */
uint32_t ClassifyInst(COMPILER_STATE *psState, const INST *psInst, uint32_t *puLatency,
                      uint32_t *puIssue, uint32_t *puPipe)
{
    *puLatency = 0;
    *puIssue = 1;
    *puPipe = INST_PIPE_UNDEF;
    if (psInst->eOpcode == IPHI)
        return CLASS_PHI;
    if (IsIteration(psInst)) {
        GetInstLatency(psState, psInst, puLatency, puIssue, puPipe);
        return CLASS_ITERATION;
    }
    if (GetBit(psInst->auFlag, INST_NO_LATENCY))
        return CLASS_ORDINARY;
    GetInstLatency(psState, psInst, puLatency, puIssue, puPipe);
    return *puLatency >= 2 ? CLASS_ASYNC : CLASS_ORDINARY;
}

/* The instructions whose remaining latency is tracked: the only closure rows the scheduler reads.
 */
bool IsTrackedClass(uint32_t eClass)
{
    return eClass == CLASS_ASYNC || eClass == CLASS_ITERATION;
}

bool IsCountedType(uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE;
}

/* The coefficient registers of an iteration: three per iteration from the first. */
const ARG *IterCoeff(const INST *psIter, uint32_t uIdx)
{
    return &psIter->asArg[FITERATION_COEFF_ARG_START + uIdx];
}

uint32_t IterCount(const INST *psIter)
{
    return psIter->u.psIteration->uRepeat;
}

const ARG *IterLastCoeff(const INST *psIter)
{
    uint32_t uLast = IterCount(psIter) * KVT_QLU_COEFFICIENT_SET_SIZE - 1;
    if (FITERATION_COEFF_ARG_START + uLast >= psIter->uArgumentCount)
        uLast = psIter->uArgumentCount - 1 - FITERATION_COEFF_ARG_START;
    return IterCoeff(psIter, uLast);
}

bool IterWritesF16(const INST *psIter)
{
    return psIter->u.psIteration->bF16Dest != 0;
}

class BlockScheduler {
public:
    BlockScheduler(COMPILER_STATE *psState, CODEBLOCK *psBlock, const REORDER_BLOCK_ARGS *psArgs)
        : psState(psState), psBlock(psBlock), psArgs(psArgs)
    {
        psIndex = psArgs->psRegisterIndex != nullptr ? psArgs->psRegisterIndex : &sOwnIndex;
        std::fill(aiInFlightHead, aiInFlightHead + INST_PIPE_COUNT, -1);
        std::fill(aiInFlightTail, aiInFlightTail + INST_PIPE_COUNT, -1);
    }
    ~BlockScheduler() { ForgetRegisters(); }

    void Run();

private:
    /* Set-up. */
    void FillInstData(INST *const *apsSaved);
    void ComputePriorities();
    void InitialPressure();

    /* Pressure bookkeeping. */
    bool IsPermanent(const ARG *psArg) const;
    uint32_t RegisterOf(uint32_t uType, uint32_t uNumber);
    int32_t FindRegister(uint32_t uType, uint32_t uNumber) const;
    void ForgetRegisters();
    void CreateRegUseCount(uint32_t uReg);
    /* Only a hardware move ever asks how many slots are taken (criterion 3): in a block without
     * one, no register's record is read for its slot. */
    bool HasSlot(uint32_t uType, uint32_t uNumber)
    {
        return bSlotsAsked && uType == QLU_REGTYPE_TEMP && IsRegisterSlotValid(psState, uNumber);
    }
    struct USE_COUNTS {
        uint32_t uUseCount = 0;
        uint32_t uSrcPointerUseCount = 0;
    };
    USE_COUNTS CountBlockUses(const REG_RECORD &sReg);
    USE_COUNTS WalkUseChain(USEDEF_CHAIN *psChain);
    void GatherBlockUses(uint32_t uId);
    void GatherBlockEndingUse();
    void UpdateRegPressure(REG_PRESSURE *psPressure, uint32_t uType, bool bSlot, int32_t iDelta);
    void DecrementRegUseCount(uint32_t uReg, bool bRemove, std::vector<uint32_t> *psTrial,
                              REG_PRESSURE *psPressure);
    void GatherOperands(uint32_t uId, bool bAsyncWrite);
    void ApplyInstRegEffects(uint32_t uId, bool bCreate, std::vector<uint32_t> *psTrial,
                             REG_PRESSURE *psPressure);
    void ReleaseSrcPointerUses(uint32_t uId, bool bDests, std::vector<uint32_t> *psTrial,
                               REG_PRESSURE *psPressure, bool bImmediate);
    void ReleaseInstDelayedUses(uint32_t uId, bool bReal, std::vector<uint32_t> *psTrial,
                                REG_PRESSURE *psPressure, bool bImmediate);
    void ReleaseDeferredInsts(uint32_t uMode);
    REG_PRESSURE ComputeSchedulePressure(uint32_t uId);
    void UpdateMaxima();

    /* Priorities. */
    uint32_t Remaining(uint32_t uAsync);
    void Track(uint32_t uAsync);
    uint64_t CheckedRemaining(uint32_t uAsync);
    /* The masks below are by closure column, so that a row's words meet them directly. */
    uint32_t ColumnOf(uint32_t uVertex) const
    {
        return DAGraphClosure_ColumnOf(psDepState->psGraph->psConnectedMatrix, uVertex);
    }
    void ClearMaskBit(std::vector<uint64_t> *psMask, uint32_t uVertex)
    {
        uint32_t uColumn = ColumnOf(uVertex);
        (*psMask)[uColumn / 64] &= ~(1ull << (uColumn % 64));
    }
    /* uVertex lowers nothing more. What an asynchronous or iteration instruction then adds to
     * every remaining latency that counts it is fixed, and joins its closure word's sum. */
    void LoweringDone(uint32_t uVertex)
    {
        ClearMaskBit(&auMayLowerMask, uVertex);
        sLinks.Clear(&asWatchers[uVertex]);
        if (asHot[uVertex].iAsync < 0)
            return;
        const uint32_t uColumn = ColumnOf(uVertex);
        const uint64_t uBit = 1ull << (uColumn % 64);
        QLU_ASSERT(psState, (auDoneRecordMask[uColumn / 64] & uBit) == 0);
        auDoneRecordMask[uColumn / 64] |= uBit;
        aiDoneSum[uColumn / 64] += aiOwed[uVertex];
    }
    uint32_t ComputeMinAsyncWork(uint32_t uVertex);
    /* A value computed already drops to uValue when that is lower. Lowerings only ever lower what
     * an instruction reads, and a value is the smallest of what it reads, so the new value is the
     * smaller of the old one and the lowered input: nothing needs reading again. */
    void LowerMinAsyncWork(uint32_t uVertex, uint32_t uValue)
    {
        if (auLowerable[uVertex] <= uValue)
            return;
        LowerTo(uVertex, uValue);
    }
    /* Inline: a large block lowers thousands of values per issue. */
    void LowerTo(uint32_t uVertex, uint32_t uValue)
    {
        REORDER_INST_HOT &sDataHot = asHot[uVertex];
        auLowerable[uVertex] = uValue;
        sDataHot.uMinAsyncWork = uValue;
        if (sDataHot.eQueue != QUEUE_NONE && abRefresh[uVertex] == 0) {
            abRefresh[uVertex] = 1;
            auRefresh.push_back(uVertex);
        }
        /* The predecessors of an asynchronous instruction read its remaining latency instead. */
        if (sDataHot.iAsync < 0) {
            QLU_ASSERT(psState, uLowerTop < uCount);
            auLowerStack[uLowerTop++] = uVertex;
        }
    }
    void LowerReaders(uint32_t uAsyncVertex);
    uint32_t FreshMinAsyncWork(uint32_t uVertex);
    void CheckPriorities();
    void UpdateAsyncPriorities(uint32_t uScheduled, uint32_t uAmount);

    /* Selection. */
    int32_t AvailablePhi();
    int32_t ChooseByLatency();
    int32_t ChooseByLatencyOrdered();
    bool OrderedSelectionApplies() const;
    bool IsPlainCandidate(uint32_t uId) const;
    uint32_t GroupOf(uint32_t uId) const;
    uint32_t GroupCycle(uint32_t uGroup) const;
    void Enqueue(uint32_t uId);
    void Dequeue(uint32_t uId);
    void File(uint32_t uId);
    /* Every entry made gets a number of its own; an instruction's live entry is the one whose
     * number it holds. */
    uint32_t NewFiling(uint32_t uId)
    {
        QLU_ASSERT(psState, uFilingNow < UINT32_MAX);
        auFiled[uId] = ++uFilingNow;
        return uFilingNow;
    }
    bool IsLive(const DUE_ENTRY &sEntry) const { return auFiled[sEntry.uId] == sEntry.uFiling; }
    bool IsLive(const WAITING_ENTRY &sEntry) const { return auFiled[sEntry.uId] == sEntry.uFiling; }
    void DropStaleTops(READY_GROUP *psOf);
    void DropStaleEntries(READY_GROUP *psOf);
    void Refile(uint32_t uId, bool bAssess);
    bool CollectTouches(uint32_t uId, std::vector<uint32_t> *psTouches);
    void RegisterChanged(uint32_t uReg, bool bAlways);
    void RefileWaiters(uint32_t uAsync);
    READY_CLASS ClassOf(uint32_t uId) const
    {
        const REORDER_INST_DATA &sData = asData[uId];
        return READY_CLASS(GroupOf(uId), sData.iDeltaTemp, sData.iDeltaPred);
    }
    uint32_t FlooredReady(uint32_t uId) const;
    int32_t ChooseByPressure();
    uint32_t EffectiveReady(uint32_t uId);
    bool CanMergeIntoMOVHWBurst(const INST *psCandidate);
    bool PreferIteration(uint32_t uCandidate, int32_t iBest, bool *pbDecided);
    bool PreferBySamples(uint32_t uCandidate, uint32_t uBest);
    void Issue(uint32_t uId, bool bByPressure);
    void Retire(uint32_t uAsync);

    /* Iteration groups. */
    uint32_t GroupEnd(const ITER_GROUP &sGroup) const;
    bool CanAddToIterGroup(const ITER_GROUP &sGroup, INST *psIter);
    void AddToIterGroup(ITER_GROUP *psGroup, uint32_t uId);
    void CloseIterGroup();
    void PlacePendingMoves();

    /* Bursts. */
    void ChainBurstRegisters(INST *psPrev, INST *psCand);

    bool ArgDelayed(const BIT_SPAN &sBits, uint32_t uIdx) const
    {
        return uIdx < sBits.uSize && abDelayedBits[sBits.uStart + uIdx] != 0;
    }
    /* A span of uSize new bits, all clear. */
    BIT_SPAN NewBits(uint32_t uSize)
    {
        BIT_SPAN sBits;
        sBits.uStart = (uint32_t)abDelayedBits.size();
        sBits.uSize = uSize;
        abDelayedBits.resize(abDelayedBits.size() + uSize, 0);
        auDelayedRegs.resize(abDelayedBits.size(), 0);
        return sBits;
    }

    COMPILER_STATE *psState;
    CODEBLOCK *psBlock;
    const REORDER_BLOCK_ARGS *psArgs;
    DEP_STATE *psDepState = nullptr;
    uint32_t uCount = 0;
    uint32_t uFeedbackBelow = 0; /* one past the last IISPCFB */
    bool bSlotsAsked = false;    /* the block holds a hardware move */
    uint32_t uPhisLeft = 0;      /* PHIs still to issue */
    std::vector<REORDER_INST_HOT> asHot;
    std::vector<REORDER_INST_DATA> asData;
    /* Each instruction's class and timing, from the set-up's walk to the priorities' masks: asked
     * again, they would read every load's memory record once more. */
    struct INST_TIMING {
        uint32_t uLatency;
        uint16_t uIssue;
        uint8_t uPipe;
        uint8_t eClass;
    };
    std::vector<INST_TIMING> asTiming;
    std::vector<ASYNC_INST> asAsync;
    /* Readiness floors every unscheduled asynchronous instruction (iteration) has been raised to
     * by the throttle (closed iteration groups): applied when read, not by a walk over them. */
    uint32_t uAsyncFloor = 0;
    uint32_t uIterFloor = 0;
    /* Keyed (group, temporary effect, predicate effect): the effect decides feasibility alone.
     * A group once made keeps its place; those holding something are listed apart. */
    std::map<READY_CLASS, uint32_t> mReadyGroups;
    std::vector<READY_GROUP> asReady;
    std::vector<uint32_t> auActiveReady;
    uint32_t uFilingNow = 0;
    /* By instruction, the number of its live entry in a ready heap, 0 for none: the heaps check
     * their entries here, not in the instructions' records. */
    std::vector<uint32_t> auFiled;
    uint32_t uStampNow = 0;
    uint32_t uOtherReady = 0; /* ready instructions in QUEUE_OTHER */
    /*
     * The registers the block names, by the block's number for each, and the index to those
     * numbers from register numbers. What the block's instructions give each register's use
     * count is gathered in block order by the set-up: a register's first count then needs no walk
     * of its use chain, a tree over every instruction that reads the register wherever it lies in
     * memory.
     */
    REORDER_REGISTER_INDEX sOwnIndex;
    REORDER_REGISTER_INDEX *psIndex = nullptr;
    std::vector<REG_RECORD> asRegs;
    std::vector<REG_KEY> asRegKeys;
    struct DELAYED_REF {
        uint32_t uId;
        uint32_t uIdx;
        bool bDest;
        int32_t iNext;
    };
    std::vector<DELAYED_REF> asDelayedRefs;
    /* The delayed-use bits of every instruction, in block order (REORDER_INST_DATA's spans). */
    std::vector<uint8_t> abDelayedBits;
    /* Beside each set bit, the block's number of the temporary it marks: a trial release reads
     * it here rather than from the instruction. */
    std::vector<uint32_t> auDelayedRegs;
    /* Each instruction's counted operands (GatherOperands), those of instruction N from
     * auOperandStart[N] to auOperandStart[N + 1]. */
    enum : uint32_t {
        OPERAND_DEST_COUNTED, /* a destination its issue makes live */
        OPERAND_DEST_OTHER,
        OPERAND_USE, /* a source, old destination or predicate that consumes a use */
        OPERAND_OTHER,
    };
    struct OPERAND {
        uint32_t uType;
        uint32_t uReg; /* the block's number for the register */
        uint32_t eRole;
    };
    std::vector<OPERAND> asOperands;
    std::vector<uint32_t> auOperandStart;
    REGISTER_LIVESET *psBlockEnd = nullptr;
    REG_PRESSURE sPressure = {0, 0, 0};
    uint32_t uMaxTemp = 0, uMaxPred = 0;
    /*
     * Remaining latencies are kept only for the asynchronous instructions something has read,
     * which are those near the ready frontier: what is left of one is the sum, over everything it
     * depends on, of that instruction's latency less what it has lowered its descendants by. The
     * sum is taken when the value is first read, from the closure row a word at a time; from then
     * on, every instruction in the row that may still lower holds the record in its watcher list.
     * An issue thus touches the tracked records it precedes, not every record it precedes.
     */
    /* Each instruction's latency less what it has lowered by, in one dense word: the sums read it
     * for the records a row holds, scattered over the block, where the latency in the record's own
     * line and the lowering in an array of its own were two misses each. */
    std::vector<int64_t> aiOwed;
    std::vector<uint64_t> auLatencyOneMask;         /* ordinary, latency 1, not yet lowered by */
    std::vector<uint64_t> auRecordMask;             /* asynchronous and iteration instructions */
    std::vector<uint64_t> auMayLowerMask;           /* may still lower something */
    /* The records that lower nothing more, and by closure word the sum of their latencies less
     * what they lowered by: a remaining latency whose row holds every such record of a word takes
     * the word's sum instead of reading the records one by one. Long chains of asynchronous work
     * otherwise read every earlier record of their chain at each first read, long after those
     * records are done. */
    std::vector<uint64_t> auDoneRecordMask;
    std::vector<int64_t> aiDoneSum;
    std::vector<LINK_LIST> asWatchers; /* tracked records to lower, by vertex */
    LINK_LISTS sLinks;                 /* the links of the watcher and wait lists */
    /* The reader lists' own: they are filed and given up at every issue, and kept apart they stay
     * as compact as the ready set they follow. */
    LINK_LISTS sReaderLinks;
    /* Under bCheckSelection: each asynchronous instruction's first remaining latency, from which
     * with aiOwed every remaining latency follows. */
    std::vector<uint32_t> auCheckInitial;
    /* Its value waits for its first computation. Whatever reads the value of a stale ordinary
     * instruction is stale too, so a value computed already was computed from computed values. */
    std::vector<uint8_t> abStale;
    /* Each value while it is computed and its instruction unscheduled, else 0 (nothing a lowering
     * changes): most instructions a lowering reaches keep their value, and this decides it from
     * one dense word instead of three scattered fields. */
    std::vector<uint32_t> auLowerable;
    std::vector<uint8_t> abRefresh;  /* ready, and its value went down in this update */
    std::vector<uint32_t> auRefresh; /* those instructions */
    /* One walk lowers every value it reaches to the same value, and a value lowered to it is not
     * lowered again, so it stacks each instruction at most once. */
    std::vector<uint32_t> auLowerStack;
    uint32_t uLowerTop = 0;
    /* Per pipe, the first and last of its in-flight list (ASYNC_INST::iNextInFlight). */
    int32_t aiInFlightHead[INST_PIPE_COUNT];
    int32_t aiInFlightTail[INST_PIPE_COUNT];
    /* Scratch lists of the routines that run once or more per issue, kept so that an issue does
     * not allocate: none of these routines runs inside another's use of its list. */
    std::vector<uint32_t> auTrialScratch;         /* ComputeSchedulePressure */
    std::vector<uint32_t> auFreshStack;           /* FreshMinAsyncWork */
    std::vector<uint32_t> auRefreshSpare;         /* UpdateAsyncPriorities */
    std::vector<uint32_t> auTouchScratch;         /* Enqueue */
    std::vector<uint32_t> auReaderScratch;        /* RegisterChanged */
    std::vector<uint32_t> auWaitOnScratch;        /* Issue */
    std::vector<uint32_t> auSuccScratch;          /* Issue */
    std::vector<DEFERRED_ENTRY> asDeferred;       /* a heap, earliest completion first */
    uint32_t uDeferredOrder = 0;

    /* Cycle model. */
    uint32_t uCycle = 0;
    uint32_t uOutstanding = 0;
    uint32_t auFUStartCycle[INST_PIPE_COUNT] = {};
    uint32_t uAsyncCounter = 0;
    uint32_t uIssued = 0;
    uint32_t uLastSample = QLU_UNDEF;
    uint32_t uConsumedSample = QLU_UNDEF;
    bool bPSWaitIssued = false;
    bool bLastWasSample = false;
    INST *psPrevious = nullptr;
    uint32_t uBurstLength = 1;
    bool bExtendsBurst = false;

    bool bGroupOpen = false;
    ITER_GROUP sGroup;
    std::vector<ITER_GROUP> asClosedGroups;
};

/* ---- Set-up ---------------------------------------------------------------------------- */

bool BlockScheduler::IsPermanent(const ARG *psArg) const
{
    return psArgs->psPermanent != nullptr &&
           LiveSet_CheckRegister(psState, psArgs->psPermanent, psArg->uType, psArg->uNumber, 0);
}

/*
 * The set-up reads the block's instructions once each, in block order; in a large block they have
 * left the caches by then (the graph and its closure were built since). The next instruction's
 * place is known, but its operands lie in arrays of their own that only its head points to, so
 * the processor cannot run ahead of the walk: the walk asks for the heads a stretch ahead, and
 * for the arrays of those whose heads have had time to arrive.
 */
const uint32_t FETCH_AHEAD = 8;

void FetchHead(const INST *psInst)
{
    const char *pcAt = reinterpret_cast<const char *>(psInst);
    for (size_t uOffset = 0; uOffset < sizeof(INST); uOffset += 64)
        __builtin_prefetch(pcAt + uOffset);
    __builtin_prefetch(pcAt + sizeof(INST) - 1);
}

void FetchOperands(const INST *psInst)
{
    __builtin_prefetch(psInst->asArg);
    /* An instruction without arguments may have no array at all. */
    if (psInst->uArgumentCount > 0)
        __builtin_prefetch(&psInst->asArg[psInst->uArgumentCount - 1]);
    __builtin_prefetch(psInst->asDest);
    __builtin_prefetch(psInst->abDestLive);
    __builtin_prefetch(psInst->apsOldDest);
}

/* The instructions are read from the saved order, a dense array, and each record is made here,
 * once: a pass of its own over the records (to clear them, or to point them at their instructions)
 * would write them all out to memory and read them back in a large block. */
void BlockScheduler::FillInstData(INST *const *apsSaved)
{
    bool bPixel = IsPixelProgram(psState);
    auOperandStart.assign(uCount + 1, 0);
    asOperands.reserve(3 * (size_t)uCount);
    for (uint32_t uId = 0; uId < uCount; uId++) {
        if (uId + 2 * FETCH_AHEAD < uCount)
            FetchHead(apsSaved[uId + 2 * FETCH_AHEAD]);
        if (uId + FETCH_AHEAD < uCount)
            FetchOperands(apsSaved[uId + FETCH_AHEAD]);
        asData.emplace_back();
        REORDER_INST_DATA &sData = asData[uId];
        REORDER_INST_HOT &sDataHot = asHot[uId];
        INST *psInst = apsSaved[uId];
        sData.psInst = psInst;
        QLU_ASSERT(psState, psInst->uId == uId);
        if (psInst->eOpcode == IISPCFB)
            uFeedbackBelow = uId + 1;
        if (psInst->eOpcode == IMOVHW)
            bSlotsAsked = true;
        if (psInst->eOpcode == IPHI)
            uPhisLeft++;
        const INST_TIMING &sTiming = asTiming[uId];
        const uint32_t uIssue = sTiming.uIssue, uPipe = sTiming.uPipe;
        sDataHot.eClass = (uint8_t)sTiming.eClass;
        sData.uLatency = sTiming.uLatency;
        sData.bSample = IsSample(psInst);
        sData.bPlainKind = sDataHot.eClass != CLASS_ITERATION && !sData.bSample &&
                           psInst->eOpcode != IMOVHW &&
                           g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_MOVHW;
        if (IsTrackedClass(sDataHot.eClass)) {
            QLU_ASSERT(psState, uPipe != INST_PIPE_UNDEF);
            QLU_ASSERT(psState, uPipe < INST_PIPE_COUNT);
            sDataHot.iAsync = (int32_t)asAsync.size();
            asAsync.push_back({uId, 0, {}, uPipe, uIssue, -1, false, false, false});
        }
        if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_ASYNC_SOURCES) != 0) {
            sData.sDelayedSrc = NewBits(psInst->uArgumentCount);
            for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
                const ARG *psArg = &psInst->asArg[uArg];
                bool bDelayed = psArg->uType == QLU_REGTYPE_TEMP && !IsPermanent(psArg);
                abDelayedBits[sData.sDelayedSrc.uStart + uArg] = bDelayed ? 1 : 0;
                if (bDelayed)
                    auDelayedRegs[sData.sDelayedSrc.uStart + uArg] =
                        RegisterOf(QLU_REGTYPE_TEMP, psArg->uNumber);
            }
        }
        bool bAsyncWrite = InstHasDelayedResult(psState, psInst);
        if (bAsyncWrite) {
            sData.sDelayedDest = NewBits(psInst->uDestCount);
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG *psDest = &psInst->asDest[uDest];
                bool bInUse = psInst->abDestLive != nullptr && psInst->abDestLive[uDest] != 0;
                bool bDelayed =
                    psDest->uType == QLU_REGTYPE_TEMP && !bInUse && !IsPermanent(psDest);
                abDelayedBits[sData.sDelayedDest.uStart + uDest] = bDelayed ? 1 : 0;
                if (bDelayed)
                    auDelayedRegs[sData.sDelayedDest.uStart + uDest] =
                        RegisterOf(QLU_REGTYPE_TEMP, psDest->uNumber);
            }
        }
        if (bPixel) {
            INST_OLCHK sOLChk;
            GetInstOLChk(psState, psInst, nullptr, &sOLChk);
            sData.bWaitPS = sOLChk.bWaitPS != 0;
        }
        GatherBlockUses(uId);
        GatherOperands(uId, bAsyncWrite);
        /* The block is emptied by this walk, while the instruction and the next one, whose link
         * the removal writes, are in the caches: a walk of its own would follow the block's links
         * one cache miss after another. */
        RemoveInstFromBlock(psState, psBlock, psInst);
    }
    QLU_ASSERT(psState, GetFirstInst(psBlock) == nullptr);
    GatherBlockEndingUse();
}

void BlockScheduler::ComputePriorities()
{
    DAGRAPH *psGraph = psDepState->psGraph;
    /* Leads to feedback: successors are later, so a backward walk sees them first. Without a
     * feedback instruction every flag stays clear, and the walk would only read every successor
     * list of the block for nothing; nor can anything after the last one lead to one. */
    for (uint32_t uId = uFeedbackBelow; uId-- > 0;) {
        REORDER_INST_DATA &sData = asData[uId];
        REORDER_INST_HOT &sDataHot = asHot[uId];
        sDataHot.bLeadsToFeedback = sData.psInst->eOpcode == IISPCFB;
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psGraph, uId, &sIter);
             !sDataHot.bLeadsToFeedback && uSucc != DAGRAPH_NO_VERTEX;
             uSucc = DAGraph_NextSuccessor(&sIter))
            sDataHot.bLeadsToFeedback = asHot[uSucc].bLeadsToFeedback;
    }
    /* Nothing is computed ahead: every value is stale until it is read. */
    aiOwed.resize(uCount);
    uint32_t uWords = (uCount + 63) / 64;
    auLatencyOneMask.assign(uWords, 0);
    auRecordMask.assign(uWords, 0);
    auMayLowerMask.assign(uWords, 0);
    auDoneRecordMask.assign(uWords, 0);
    aiDoneSum.assign(uWords, 0);
    asWatchers.assign(uCount, LINK_LIST());
    /* From the set-up's class and timing, 8 bytes an instruction, rather than from the records. */
    for (uint32_t uId = 0; uId < uCount; uId++) {
        const INST_TIMING &sTiming = asTiming[uId];
        const bool bRecord = IsTrackedClass(sTiming.eClass);
        aiOwed[uId] = sTiming.uLatency;
        const uint32_t uColumn = ColumnOf(uId);
        uint64_t uBit = 1ull << (uColumn % 64);
        if (bRecord)
            auRecordMask[uColumn / 64] |= uBit;
        else if (sTiming.uLatency == 1)
            auLatencyOneMask[uColumn / 64] |= uBit;
        if (bRecord || sTiming.uLatency != 0)
            auMayLowerMask[uColumn / 64] |= uBit;
        QLU_ASSERT(psState, bRecord || sTiming.uLatency <= 1);
    }
    abStale.assign(uCount, 1);
    auLowerable.assign(uCount, 0);
    auLowerStack.assign(uCount, 0);
    abRefresh.assign(uCount, 0);
    if (psArgs->bCheckSelection) {
        auCheckInitial.clear();
        for (const ASYNC_INST &sAsync : asAsync) {
            uint32_t uSum = 0;
            DAGraphClosure_ForEachVertex(
                psDepState->psGraph->psConnectedMatrix, sAsync.uId,
                [&](uint32_t uVertex) { uSum += asData[uVertex].uLatency; });
            auCheckInitial.push_back(uSum);
        }
    }
}

void BlockScheduler::InitialPressure()
{
    REGISTER_LIVESET *psLiveIn = LiveSet_Alloc(psState);
    LiveSet_Copy(psState, LookupBlockLiveSet(psState, psArgs->psLiveness, psBlock, BLOCK_LIVE_IN),
                 psLiveIn);
    if (psArgs->psPermanent != nullptr)
        LiveSet_Combine(psState, psLiveIn, psArgs->psPermanent, LIVESET_OP_DIFFERENCE);
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == nullptr || psArray->eArrayType != ARRAY_TYPE_NORMAL ||
            psArray->uNumRegs == 0)
            continue;
        for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
            LiveSet_ClearRegister(psState, psLiveIn, QLU_REGTYPE_TEMP, psArray->uBaseReg + uReg, 0);
    }
    const uint32_t aeTypes[] = {QLU_REGTYPE_TEMP, QLU_REGTYPE_PREDICATE};
    for (uint32_t eType : aeTypes) {
        std::vector<uint32_t> auNumbers;
        LIVESET_ITERATOR sIter;
        for (LiveSetIterator_Init(psState, psLiveIn, &sIter); LiveSetIterator_Continue(&sIter);
             LiveSetIterator_Next(&sIter))
            if (LiveSetIterator_CurrentType(&sIter) == eType)
                auNumbers.push_back(LiveSetIterator_CurrentNumber(&sIter));
        for (uint32_t uNumber : auNumbers) {
            uint32_t uReg = RegisterOf(eType, uNumber);
            if (asRegs[uReg].bLive)
                continue;
            CreateRegUseCount(uReg);
            UpdateRegPressure(&sPressure, eType, asRegs[uReg].bSlot != 0, 1);
            RegisterChanged(uReg, true);
        }
    }
    LiveSet_Free(psState, psLiveIn);
    uMaxTemp = sPressure.uTempPressure;
    uMaxPred = sPressure.uPredPressure;
}

/* ---- Pressure -------------------------------------------------------------------------- */

/* The block's number for a register, given one the first time it is named. */
uint32_t BlockScheduler::RegisterOf(uint32_t uType, uint32_t uNumber)
{
    std::vector<uint32_t> &auIndex =
        uType == QLU_REGTYPE_TEMP ? psIndex->auTemps : psIndex->auPredicates;
    if (uNumber >= auIndex.size())
        auIndex.resize(std::max<size_t>((size_t)uNumber + 1, 2 * auIndex.size()), 0);
    uint32_t &uEntry = auIndex[uNumber];
    if (uEntry == 0) {
        REG_RECORD sNew = {};
        sNew.iFirstDelayed = -1;
        asRegs.push_back(sNew);
        asRegKeys.push_back({uType, uNumber});
        uEntry = (uint32_t)asRegs.size();
    }
    return uEntry - 1;
}

/* -1 for a register the block does not name (one made while it is scheduled among them). */
int32_t BlockScheduler::FindRegister(uint32_t uType, uint32_t uNumber) const
{
    const std::vector<uint32_t> &auIndex =
        uType == QLU_REGTYPE_TEMP ? psIndex->auTemps : psIndex->auPredicates;
    if (!IsCountedType(uType) || uNumber >= auIndex.size())
        return -1;
    return (int32_t)auIndex[uNumber] - 1;
}

/* The index is left as the block found it, for the next block. */
void BlockScheduler::ForgetRegisters()
{
    for (const REG_KEY &sKey : asRegKeys)
        (sKey.uType == QLU_REGTYPE_TEMP ? psIndex->auTemps : psIndex->auPredicates)[sKey.uNumber] =
            0;
    asRegKeys.clear();
}

/* The register's slot is looked up here, where its use chain is read from the same record: the
 * slot pressure is that of the partial schedule alone (ComputeSchedulePressure). */
void BlockScheduler::CreateRegUseCount(uint32_t uReg)
{
    REG_RECORD &sReg = asRegs[uReg];
    const REG_KEY sKey = asRegKeys[uReg];
    QLU_ASSERT(psState, !sReg.bLive);
    USE_COUNTS sCount;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, sKey.uType, sKey.uNumber);
    if (psChain != nullptr && !sReg.bCounted) {
        sCount = CountBlockUses(sReg);
        if (psArgs->bCheckSelection) {
            USE_COUNTS sWalked = WalkUseChain(psChain);
            QLU_ASSERT(psState, sWalked.uUseCount == sCount.uUseCount &&
                                    sWalked.uSrcPointerUseCount == sCount.uSrcPointerUseCount);
        }
    } else if (psChain != nullptr) {
        sCount = WalkUseChain(psChain);
    }
    sReg.bCounted = 1;
    if (LiveSet_CheckRegister(psState, psBlockEnd, sKey.uType, sKey.uNumber, 0))
        sCount.uUseCount++;
    sReg.uUseCount = sCount.uUseCount;
    sReg.uSrcPointerUseCount = sCount.uSrcPointerUseCount;
    sReg.uSaved = 0;
    sReg.bOnTrial = 0;
    sReg.bSlot = HasSlot(sKey.uType, sKey.uNumber) ? 1 : 0;
    sReg.bLive = 1;
}

/* The uses a register's first record counts, from what the set-up gathered: the operands of the
 * block's instructions are all still in the block or being scheduled, and a delayed one counts
 * while its instruction has not released it. */
BlockScheduler::USE_COUNTS BlockScheduler::CountBlockUses(const REG_RECORD &sReg)
{
    USE_COUNTS sCount;
    sCount.uUseCount = sReg.uBlockUses;
    for (int32_t iRef = sReg.iFirstDelayed; iRef >= 0; iRef = asDelayedRefs[iRef].iNext) {
        const DELAYED_REF &sRef = asDelayedRefs[iRef];
        const REORDER_INST_DATA &sData = asData[sRef.uId];
        if (ArgDelayed(sRef.bDest ? sData.sDelayedDest : sData.sDelayedSrc, sRef.uIdx)) {
            sCount.uUseCount++;
            sCount.uSrcPointerUseCount++;
        }
    }
    return sCount;
}

/* Counts from the register's use chain itself; a record made again (outside SSA form, or after
 * a keep-alive was added) is counted this way, as the chain then holds more than the set-up
 * saw. */
BlockScheduler::USE_COUNTS BlockScheduler::WalkUseChain(USEDEF_CHAIN *psChain)
{
    USE_COUNTS sCount;
    for (USEDEF *psUseDef = UseDefChainFirst(psChain); psUseDef != nullptr;
         psUseDef = UseDefChainNext(psUseDef)) {
        uint32_t eType = psUseDef->eType;
        bool bInstRecord = (eType >= USE_TYPE_FIRSTINSTUSE && eType <= USE_TYPE_LASTINSTUSE) ||
                           eType == DEF_TYPE_INST;
        if (bInstRecord) {
            INST *psInst = psUseDef->u.psInst;
            /* The instructions still to be scheduled are out of the block meanwhile. */
            bool bScheduling = psInst->uId != QLU_UNDEF && psInst->uId < uCount &&
                               asData[psInst->uId].psInst == psInst;
            if ((!bScheduling && psInst->psBlock != psBlock) || psInst->eOpcode == IPHI)
                continue;
            bool bDelayed = false;
            if (bScheduling) {
                const REORDER_INST_DATA &sData = asData[psInst->uId];
                bDelayed = eType == DEF_TYPE_INST
                               ? ArgDelayed(sData.sDelayedDest, psUseDef->uLocation)
                               : eType == USE_TYPE_SRC &&
                                     ArgDelayed(sData.sDelayedSrc, psUseDef->uLocation);
            }
            if (eType != DEF_TYPE_INST)
                sCount.uUseCount++;
            if (bDelayed) {
                sCount.uUseCount++;
                sCount.uSrcPointerUseCount++;
            }
        } else if (eType >= USE_TYPE_SWITCH && eType <= USE_TYPE_BRLT) {
            if (psUseDef->u.psBlock == psBlock)
                sCount.uUseCount++;
        }
    }
    return sCount;
}

/* What one instruction's operands give the registers it names, in block order. */
void BlockScheduler::GatherBlockUses(uint32_t uId)
{
    const REORDER_INST_DATA &sData = asData[uId];
    const INST *psInst = sData.psInst;
    if (psInst->eOpcode == IPHI)
        return;
    auto fnDelayed = [&](const ARG *psArg, uint32_t uIdx, bool bDest) {
        REG_RECORD &sReg = asRegs[RegisterOf(psArg->uType, psArg->uNumber)];
        asDelayedRefs.push_back({uId, uIdx, bDest, sReg.iFirstDelayed});
        sReg.iFirstDelayed = (int32_t)asDelayedRefs.size() - 1;
    };
    auto fnUse = [&](const ARG *psArg) {
        asRegs[RegisterOf(psArg->uType, psArg->uNumber)].uBlockUses++;
    };
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (!IsCountedType(psArg->uType))
            continue;
        fnUse(psArg);
        if (ArgDelayed(sData.sDelayedSrc, uArg))
            fnDelayed(psArg, uArg, false);
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (ArgDelayed(sData.sDelayedDest, uDest))
            fnDelayed(&psInst->asDest[uDest], uDest, true);
        const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
        if (psOld != nullptr && IsCountedType(psOld->uType))
            fnUse(psOld);
    }
    if (IsCountedType(psInst->sPredSrc.uType))
        fnUse(&psInst->sPredSrc);
}

/* The register the block's own ending reads, as its use chain records it. */
void BlockScheduler::GatherBlockEndingUse()
{
    uint32_t eKind = psBlock->eType;
    if (eKind != CBTYPE_COND && eKind != CBTYPE_EXECPRED_COND && eKind != CBTYPE_SWITCH &&
        eKind != CBTYPE_BRLT)
        return;
    const ARG *psUse = GetBlockUseDefArg(psState, psBlock, false);
    if (IsCountedType(psUse->uType))
        asRegs[RegisterOf(psUse->uType, psUse->uNumber)].uBlockUses++;
}

/* bSlot: the register is a temporary with a register slot (HasSlot). */
void BlockScheduler::UpdateRegPressure(REG_PRESSURE *psPressure, uint32_t uType, bool bSlot,
                                       int32_t iDelta)
{
    uint32_t *puCount;
    if (uType == QLU_REGTYPE_TEMP) {
        puCount = &psPressure->uTempPressure;
        if (bSlot) {
            QLU_ASSERT(psState, iDelta > 0 || psPressure->uSlotPressure > 0);
            psPressure->uSlotPressure += iDelta;
        }
    } else {
        QLU_ASSERT(psState, uType == QLU_REGTYPE_PREDICATE);
        puCount = &psPressure->uPredPressure;
    }
    QLU_ASSERT(psState, iDelta > 0 || *puCount > 0);
    *puCount += iDelta;
}

/* Permanent registers never reach here: the operand lists and delayed bits leave them out. */
void BlockScheduler::DecrementRegUseCount(uint32_t uReg, bool bRemove,
                                          std::vector<uint32_t> *psTrial, REG_PRESSURE *psPressure)
{
    REG_RECORD &sReg = asRegs[uReg];
    if (!sReg.bLive)
        return;
    if (psTrial != nullptr && !sReg.bOnTrial) {
        sReg.bOnTrial = 1;
        sReg.uSaved = sReg.uUseCount;
        psTrial->push_back(uReg);
    }
    if (sReg.uUseCount == 0) {
        /* Already dead in this trial. */
        QLU_ASSERT(psState, psTrial != nullptr);
        return;
    }
    sReg.uUseCount--;
    bool bDead = sReg.uUseCount == 0;
    if (bDead) {
        UpdateRegPressure(psPressure, asRegKeys[uReg].uType, sReg.bSlot != 0 && psTrial == nullptr,
                          -1);
        if (bRemove)
            sReg.bLive = 0;
    }
    if (psTrial == nullptr)
        RegisterChanged(uReg, bDead);
}

void BlockScheduler::ApplyInstRegEffects(uint32_t uId, bool bCreate, std::vector<uint32_t> *psTrial,
                                         REG_PRESSURE *psPressure)
{
    bool bRemove = psTrial == nullptr;
    for (uint32_t uAt = auOperandStart[uId]; uAt < auOperandStart[uId + 1]; uAt++) {
        const OPERAND &sOperand = asOperands[uAt];
        if (sOperand.eRole == OPERAND_USE) {
            DecrementRegUseCount(sOperand.uReg, bRemove, psTrial, psPressure);
            continue;
        }
        if (sOperand.eRole != OPERAND_DEST_COUNTED)
            continue;
        if (bCreate) {
            /* A register written again (outside SSA form) is live already. */
            if (asRegs[sOperand.uReg].bLive)
                continue;
            CreateRegUseCount(sOperand.uReg);
            RegisterChanged(sOperand.uReg, true);
        }
        UpdateRegPressure(psPressure, sOperand.uType, bCreate && asRegs[sOperand.uReg].bSlot != 0,
                          1);
    }
}

/* The counted registers an instruction names, in the order its effects apply: the destinations
 * it makes live, then its sources, old destinations and predicate. An instruction still to issue
 * keeps its operands while the block is scheduled (only the members of a closed iteration group
 * get new destinations, after they have issued), so this is read in place of the instruction. */
void BlockScheduler::GatherOperands(uint32_t uId, bool bAsyncWrite)
{
    const INST *psInst = asData[uId].psInst;
    auto fnAdd = [&](const ARG *psArg, bool bCounts, uint32_t eCounted, uint32_t eOther) {
        if (!IsCountedType(psArg->uType))
            return;
        uint32_t eRole = bCounts && !IsPermanent(psArg) ? eCounted : eOther;
        asOperands.push_back({psArg->uType, RegisterOf(psArg->uType, psArg->uNumber), eRole});
    };
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        bool bInUse = psInst->abDestLive != nullptr && psInst->abDestLive[uDest] != 0;
        fnAdd(&psInst->asDest[uDest], bAsyncWrite || bInUse, OPERAND_DEST_COUNTED,
              OPERAND_DEST_OTHER);
    }
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
        fnAdd(&psInst->asArg[uArg], true, OPERAND_USE, OPERAND_OTHER);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != nullptr)
            fnAdd(psInst->apsOldDest[uDest], true, OPERAND_USE, OPERAND_OTHER);
    fnAdd(&psInst->sPredSrc, true, OPERAND_USE, OPERAND_OTHER);
    auOperandStart[uId + 1] = (uint32_t)asOperands.size();
}

void BlockScheduler::ReleaseSrcPointerUses(uint32_t uId, bool bDests,
                                           std::vector<uint32_t> *psTrial, REG_PRESSURE *psPressure,
                                           bool bImmediate)
{
    REORDER_INST_DATA &sData = asData[uId];
    INST *psInst = sData.psInst;
    const BIT_SPAN sBits = bDests ? sData.sDelayedDest : sData.sDelayedSrc;
    for (uint32_t uIdx = 0; uIdx < sBits.uSize; uIdx++) {
        if (abDelayedBits[sBits.uStart + uIdx] == 0)
            continue;
        if (psTrial != nullptr) {
            /* A trial is of an instruction still to issue or of an asynchronous one in flight,
             * neither of which has had its operands changed: a set bit marks a temporary outside
             * the permanent set. */
            DecrementRegUseCount(auDelayedRegs[sBits.uStart + uIdx], false, psTrial, psPressure);
            continue;
        }
        const ARG *psArg = bDests ? &psInst->asDest[uIdx] : &psInst->asArg[uIdx];
        int32_t iReg = FindRegister(psArg->uType, psArg->uNumber);
        /* A register the block does not count (an element of a register array) stays live. */
        if (iReg < 0 || !asRegs[iReg].bLive)
            continue;
        REG_RECORD *psCount = &asRegs[iReg];
        QLU_ASSERT(psState, psCount->uSrcPointerUseCount > 0 && psCount->uUseCount > 0);
        if (!bImmediate && GetLastInst(psBlock) != psInst && psCount->uUseCount == 1) {
            /* Nothing later reads it: mark where the unit is known to be done with it. */
            QLU_ASSERT(psState, psCount->uSrcPointerUseCount == 1);
            INST *psKeep = AllocInst(psState, psInst);
            SetOpcodeAndDestCount(psState, psKeep, IKEEPALIVE, 0);
            SetArgumentCount(psState, psKeep, 1);
            SetSrcFromArg(psState, psKeep, 0, psArg);
            SetBit(psKeep->auFlag, INST_NO_LATENCY, true);
            psKeep->u.psWord->uWord = ClassifyInstPipe(psState, psInst);
            AppendInst(psState, psBlock, psKeep);
        }
        psCount->uSrcPointerUseCount--;
        psCount->uUseCount--;
        bool bDead = psCount->uUseCount == 0;
        if (bDead) {
            UpdateRegPressure(psPressure, psArg->uType, psCount->bSlot != 0, -1);
            psCount->bLive = 0;
        }
        RegisterChanged((uint32_t)iReg, bDead);
    }
}

void BlockScheduler::ReleaseInstDelayedUses(uint32_t uId, bool bReal,
                                            std::vector<uint32_t> *psTrial,
                                            REG_PRESSURE *psPressure, bool bImmediate)
{
    REORDER_INST_DATA &sData = asData[uId];
    REORDER_INST_HOT &sDataHot = asHot[uId];
    if (!bReal) {
        ReleaseSrcPointerUses(uId, false, psTrial, psPressure, bImmediate);
        ReleaseSrcPointerUses(uId, true, psTrial, psPressure, bImmediate);
        return;
    }
    sData.bDeferred = false;
    ReleaseSrcPointerUses(uId, false, nullptr, psPressure, bImmediate);
    sData.sDelayedSrc = BIT_SPAN();
    ReleaseSrcPointerUses(uId, true, nullptr, psPressure, bImmediate);
    sData.sDelayedDest = BIT_SPAN();
    if (sDataHot.iAsync >= 0)
        RefileWaiters((uint32_t)sDataHot.iAsync);
}

void BlockScheduler::ReleaseDeferredInsts(uint32_t uMode)
{
    for (;;) {
        while (!asDeferred.empty() && !asData[asDeferred.front().uId].bDeferred) {
            std::pop_heap(asDeferred.begin(), asDeferred.end(), DeferredAfter);
            asDeferred.pop_back();
        }
        if (asDeferred.empty())
            break;
        const DEFERRED_ENTRY sHead = asDeferred.front();
        if (uMode == 1 && sPressure.uTempPressure <= psArgs->uHwTempRegLimit)
            break;
        if (uMode == 2 && sHead.uCompletion > uCycle)
            break;
        ReleaseInstDelayedUses(sHead.uId, true, nullptr, &sPressure, false);
    }
    UpdateMaxima();
}

/* A trial leaves the slot pressure as it is: only the real one decides (criterion 3), and the
 * slots of the registers an instruction makes live are looked up when it issues. */
REG_PRESSURE BlockScheduler::ComputeSchedulePressure(uint32_t uId)
{
    REG_PRESSURE sTrialPressure = sPressure;
    std::vector<uint32_t> &auTrial = auTrialScratch;
    auTrial.clear();
    if (asHot[uId].eClass != CLASS_PHI)
        ApplyInstRegEffects(uId, false, &auTrial, &sTrialPressure);
    sLinks.ForEach(asData[uId].sWaitOn, [&](uint32_t uWaited) {
        ReleaseInstDelayedUses(asAsync[uWaited].uId, false, &auTrial, &sTrialPressure, false);
    });
    ReleaseInstDelayedUses(uId, false, &auTrial, &sTrialPressure, false);
    for (uint32_t uReg : auTrial) {
        asRegs[uReg].uUseCount = asRegs[uReg].uSaved;
        asRegs[uReg].bOnTrial = 0;
    }
    return sTrialPressure;
}

void BlockScheduler::UpdateMaxima()
{
    uMaxTemp = std::max(uMaxTemp, sPressure.uTempPressure);
    uMaxPred = std::max(uMaxPred, sPressure.uPredPressure);
}

/* ---- Priorities ------------------------------------------------------------------------ */

uint32_t BlockScheduler::ComputeMinAsyncWork(uint32_t uVertex)
{
    QLU_ASSERT(psState, uVertex < uCount);
    const REORDER_INST_HOT &sDataHot = asHot[uVertex];
    uint32_t uMin = NO_ASYNC_WORK;
    if (sDataHot.eClass == CLASS_ASYNC || sDataHot.eClass == CLASS_ITERATION)
        uMin = Remaining((uint32_t)sDataHot.iAsync);
    DAGRAPH_SUCCESSOR_ITERATOR sIter;
    for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDepState->psGraph, uVertex, &sIter);
         uMin != 0 && uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
        const REORDER_INST_HOT &sSuccHot = asHot[uSucc];
        uint32_t uValue = sSuccHot.eClass == CLASS_ASYNC || sSuccHot.eClass == CLASS_ITERATION
                              ? Remaining((uint32_t)sSuccHot.iAsync)
                              : sSuccHot.uMinAsyncWork;
        uMin = std::min(uMin, uValue);
    }
    return uMin;
}

/* The remaining latency of the asynchronous instruction went down: it and every computed value
 * that reads it, directly or through ordinary instructions, drop to it where it is lower. A value
 * that does not drop stops the walk, so an update costs the values it changes. */
void BlockScheduler::LowerReaders(uint32_t uAsyncVertex)
{
    uint32_t uValue = asAsync[(uint32_t)asHot[uAsyncVertex].iAsync].uRemaining;
    LowerMinAsyncWork(uAsyncVertex, uValue);
    uLowerTop = 0;
    uint32_t uAt = uAsyncVertex;
    /* Every issue lowers thousands of values here in a large block, each reached from a reader's
     * list: the values or chunks are read directly rather than a value at a time, and what bounds
     * the walk is read once, since the lowering's stores might otherwise alias it. */
    const DAGRAPH_VERTEX *asVertices = psDepState->psGraph->asVertices;
    for (;;) {
        const DAGRAPH_EDGES &sEdges = asVertices[uAt].sPredecessors;
        const uint32_t uInline = sEdges.uInlineCount;
        if (uInline != DAGRAPH_EDGES_IN_LIST) {
            for (uint32_t uIdx = 0; uIdx < uInline; uIdx++)
                LowerMinAsyncWork(sEdges.auInline[uIdx], uValue);
        } else {
            const ADJACENCY_LIST &sPreds = *sEdges.psList;
            const ADJACENCY_LIST_CHUNK *psLast = sPreds.psLastChunk;
            const uint32_t uLastCount = sPreds.uCountInLastChunk;
            for (const ADJACENCY_LIST_CHUNK *psChunk = sPreds.psFirstChunk; psChunk != nullptr;
                 psChunk = psChunk == psLast ? nullptr : psChunk->psNext) {
                uint32_t uUsed = psChunk == psLast ? uLastCount : ADJACENCY_LIST_CHUNK_SIZE;
                for (uint32_t uIdx = 0; uIdx < uUsed; uIdx++)
                    LowerMinAsyncWork(psChunk->auValues[uIdx], uValue);
            }
        }
        if (uLowerTop == 0)
            break;
        uAt = auLowerStack[--uLowerTop];
    }
}

/* The value of uVertex, first recomputing whatever stale values it reads. */
uint32_t BlockScheduler::FreshMinAsyncWork(uint32_t uVertex)
{
    std::vector<uint32_t> &auStack = auFreshStack;
    auStack.assign(1, uVertex);
    while (!auStack.empty()) {
        uint32_t uAt = auStack.back();
        if (abStale[uAt] == 0) {
            auStack.pop_back();
            continue;
        }
        bool bWaits = false;
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDepState->psGraph, uAt, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter))
            if (asHot[uSucc].iAsync < 0 && abStale[uSucc] != 0) {
                auStack.push_back(uSucc);
                bWaits = true;
            }
        if (bWaits)
            continue;
        asHot[uAt].uMinAsyncWork = ComputeMinAsyncWork(uAt);
        auLowerable[uAt] = asHot[uAt].uMinAsyncWork;
        abStale[uAt] = 0;
        auStack.pop_back();
    }
    return asHot[uVertex].uMinAsyncWork;
}

/* Lowerings saturate at 0, so their order does not matter: what is left of an unscheduled
 * instruction's latency is its first value less everything its ancestors lowered it by. */
uint64_t BlockScheduler::CheckedRemaining(uint32_t uAsync)
{
    uint64_t uLowered = 0;
    DAGraphClosure_ForEachVertex(
        psDepState->psGraph->psConnectedMatrix, asAsync[uAsync].uId, [&](uint32_t uVertex) {
            uLowered += (uint64_t)((int64_t)asData[uVertex].uLatency - aiOwed[uVertex]);
        });
    return auCheckInitial[uAsync] > uLowered ? auCheckInitial[uAsync] - uLowered : 0;
}

/* Every tracked remaining latency against its definition, and every ready instruction's value
 * against one computed afresh from those definitions. */
void BlockScheduler::CheckPriorities()
{
    std::vector<uint64_t> auRemaining(asAsync.size(), 0);
    for (uint32_t uAsync = 0; uAsync < (uint32_t)asAsync.size(); uAsync++) {
        const ASYNC_INST &sAsync = asAsync[uAsync];
        if (asHot[sAsync.uId].bScheduled)
            continue;
        auRemaining[uAsync] = CheckedRemaining(uAsync);
        if (sAsync.bTracked)
            QLU_ASSERT(psState, sAsync.uRemaining == auRemaining[uAsync]);
    }
    std::vector<uint64_t> auFresh(uCount, NO_ASYNC_WORK);
    for (uint32_t uId = uCount; uId-- > 0;) {
        const REORDER_INST_HOT &sDataHot = asHot[uId];
        if (sDataHot.bScheduled)
            continue;
        uint64_t uMin = sDataHot.iAsync >= 0 ? auRemaining[sDataHot.iAsync] : NO_ASYNC_WORK;
        DAGRAPH_SUCCESSOR_ITERATOR sIter;
        for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDepState->psGraph, uId, &sIter);
             uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter))
            uMin = std::min(uMin, asHot[uSucc].iAsync >= 0 ? auRemaining[asHot[uSucc].iAsync]
                                                           : auFresh[uSucc]);
        auFresh[uId] = uMin;
    }
    for (uint32_t uId = 0; uId < uCount; uId++)
        if (asHot[uId].eQueue != QUEUE_NONE)
            QLU_ASSERT(psState, asHot[uId].uMinAsyncWork == auFresh[uId]);
}

uint32_t BlockScheduler::Remaining(uint32_t uAsync)
{
    if (!asAsync[uAsync].bTracked)
        Track(uAsync);
    return asAsync[uAsync].uRemaining;
}

/* The first read of a remaining latency: the sum over its closure row, and a place in the watcher
 * lists of the instructions in the row that may still lower it. Ordinary instructions have a
 * latency of 0 or 1 and lower by their latency once, so they count by a mask; asynchronous and
 * iteration instructions count one by one. */
void BlockScheduler::Track(uint32_t uAsync)
{
    ASYNC_INST &sAsync = asAsync[uAsync];
    QLU_ASSERT(psState, !sAsync.bIssued);
    int64_t iSum = 0;
    const DAGRAPH_CLOSURE *psClosure = psDepState->psGraph->psConnectedMatrix;
    DAGraphClosureRow_ForEachWord(
        DAGraphClosure_Row(psClosure, sAsync.uId), [&](uint32_t uFirst, uint64_t uWord) {
            uint32_t uAt = uFirst / 64;
            QLU_ASSERT(psState, uAt < auRecordMask.size());
            const uint64_t uMayLower = uWord & auMayLowerMask[uAt];
            uint64_t uRecords = uWord & auRecordMask[uAt];
            const uint64_t uDone = auDoneRecordMask[uAt];
            /* Most of a row read near the ready frontier has issued, and the row of a long chain's
             * record grows with the chain: a word where nothing lowers any more (an ordinary
             * instruction of latency 1 may only until it issues) and that holds every finished
             * record of its word, or none there is, adds its word's sum and no more. */
            if (uMayLower == 0 && uRecords == uDone) {
                iSum += aiDoneSum[uAt];
                return;
            }
            uint64_t uLatencyOne = uWord & auLatencyOneMask[uAt];
            if (uLatencyOne != 0)
                iSum += __builtin_popcountll(uLatencyOne);
            if (uDone != 0 && (uRecords & uDone) == uDone) {
                iSum += aiDoneSum[uAt];
                uRecords &= ~uDone;
            }
            for (uint64_t uBits = uRecords; uBits != 0; uBits &= uBits - 1) {
                uint32_t uVertex =
                    DAGraphClosure_VertexAt(psClosure, uFirst + (uint32_t)__builtin_ctzll(uBits));
                iSum += aiOwed[uVertex];
            }
            for (uint64_t uBits = uMayLower; uBits != 0; uBits &= uBits - 1)
                sLinks.Append(&asWatchers[DAGraphClosure_VertexAt(
                                  psClosure, uFirst + (uint32_t)__builtin_ctzll(uBits))],
                              uAsync);
        });
    sAsync.uRemaining = (uint32_t)std::min<int64_t>(std::max<int64_t>(iSum, 0), UINT32_MAX);
    sAsync.bTracked = true;
    if (psArgs->bCheckSelection)
        QLU_ASSERT(psState, sAsync.uRemaining == CheckedRemaining(uAsync));
}

void BlockScheduler::UpdateAsyncPriorities(uint32_t uScheduled, uint32_t uAmount)
{
    /* The remaining latencies change at once, and the computed values that read them drop with
     * them; values not computed yet are computed when a ready instruction needs them, so an issue
     * does not walk every instruction that leads to the asynchronous ones it precedes. */
    if (uAmount == 0)
        return; /* lowering nothing changes nothing */
    /* A record's sum in its word is taken once it is done. */
    QLU_ASSERT(psState,
               asHot[uScheduled].iAsync < 0 || (auDoneRecordMask[ColumnOf(uScheduled) / 64] &
                                                (1ull << (ColumnOf(uScheduled) % 64))) == 0);
    aiOwed[uScheduled] -= uAmount;
    ClearMaskBit(&auLatencyOneMask, uScheduled);
    sLinks.ForEach(asWatchers[uScheduled], [&](uint32_t uWatcher) {
        ASYNC_INST &sAsync = asAsync[uWatcher];
        if (sAsync.bIssued || sAsync.uRemaining == 0)
            return;
        sAsync.uRemaining = sAsync.uRemaining > uAmount ? sAsync.uRemaining - uAmount : 0;
        LowerReaders(sAsync.uId);
    });
    std::vector<uint32_t> &auReady = auRefreshSpare;
    auReady.swap(auRefresh);
    for (uint32_t uReady : auReady) {
        abRefresh[uReady] = 0;
        Refile(uReady, false);
    }
    auReady.clear();
}

/* ---- Iteration groups ------------------------------------------------------------------ */

uint32_t BlockScheduler::GroupEnd(const ITER_GROUP &sOf) const
{
    uint32_t uEnd = sOf.uStartCycle + ITERATION_CYCLES * sOf.uIterationCount;
    if (sOf.uNumInsts > 0 && sOf.apsIters[0]->eOpcode == IFITERATIONP) {
        uint32_t uMode = sOf.apsIters[0]->u.psIteration->uMode;
        if (uMode == ITERATIONP_EXTRA_MODE_A || uMode == ITERATIONP_EXTRA_MODE_B)
            uEnd += ITERATION_CYCLES;
    }
    return uEnd;
}

bool BlockScheduler::CanAddToIterGroup(const ITER_GROUP &sOf, INST *psIter)
{
    if (sOf.uNumInsts == 0)
        return true;
    INST *psLast = sOf.apsIters[sOf.uNumInsts - 1];
    if (!IterationsCompatible(psState, psLast, psIter))
        return false;
    if (sOf.uIterationCount + IterCount(psIter) > KVT_MAX_ITERATION_REPEAT_COUNT)
        return false;
    if (!RegistersAreConsecutive(psState, IterLastCoeff(psLast), IterCoeff(psIter, 0),
                                 ITER_GROUP_PRIORITY))
        return false;
    return !IterWritesF16(psLast) || IterCount(psLast) % 2 == 0;
}

void BlockScheduler::AddToIterGroup(ITER_GROUP *psGroup, uint32_t uId)
{
    INST *psIter = asData[uId].psInst;
    if (psGroup->uNumInsts == 0) {
        psGroup->uStartCycle = std::max(psGroup->uStartCycle, uCycle);
        psGroup->abInSuccessors.assign(uCount, 0);
    } else {
        RequireConsecutiveRegisters(psState,
                                    IterLastCoeff(psGroup->apsIters[psGroup->uNumInsts - 1]),
                                    IterCoeff(psIter, 0), ITER_COEFF_PRIORITY);
    }
    psGroup->apsIters[psGroup->uNumInsts++] = psIter;
    psGroup->uIterationCount += IterCount(psIter);
    DAGRAPH_SUCCESSOR_ITERATOR sIter;
    for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDepState->psGraph, uId, &sIter);
         uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
        if (psGroup->abInSuccessors[uSucc] == 0) {
            psGroup->abInSuccessors[uSucc] = 1;
            psGroup->auSuccessors.push_back(uSucc);
        }
    }
    uint32_t uEnd = GroupEnd(*psGroup);
    for (uint32_t uSucc : psGroup->auSuccessors) {
        asHot[uSucc].uReady = std::max(asHot[uSucc].uReady, uEnd);
        Refile(uSucc, false);
    }
}

/* Whether psArg is one of the group's first uCount registers or is already tied ahead of one:
 * tying it after them would close a ring. */
bool LeadsBackIntoGroup(COMPILER_STATE *psState, const ARG *psArg, const std::vector<ARG> &asChosen,
                        uint32_t uCount)
{
    auto IsChosen = [&](uint32_t uNumber) {
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
            if (asChosen[uIdx].uType == QLU_REGTYPE_TEMP && asChosen[uIdx].uNumber == uNumber)
                return true;
        return false;
    };
    if (IsChosen(psArg->uNumber))
        return true;
    for (const REGISTER_GROUP *psWalk = FindRegisterGroup(psState, psArg->uNumber); psWalk != NULL;
         psWalk = psWalk->psNext)
        if (IsChosen(psWalk->uRegister))
            return true;
    return false;
}

void BlockScheduler::CloseIterGroup()
{
    if (!bGroupOpen)
        return;
    bGroupOpen = false;
    std::vector<ARG> asDests;
    std::vector<std::pair<INST *, uint32_t>> asWhere;
    for (uint32_t uMember = 0; uMember < sGroup.uNumInsts; uMember++) {
        INST *psIter = sGroup.apsIters[uMember];
        for (uint32_t uDest = 0; uDest < psIter->uDestCount; uDest++) {
            asDests.push_back(psIter->asDest[uDest]);
            asWhere.push_back({psIter, uDest});
        }
    }
    if (asDests.size() > 1) {
        /* A register the group cannot take gets a copy that can. When even a copy cannot follow
         * the register before it (that one is already tied to another at a higher priority),
         * every destination gets a copy: new registers with no ties always form the group. */
        std::vector<ARG> asChosen = asDests;
        bool bAllCopies = false;
        for (uint32_t uIdx = 0; uIdx < asDests.size() && !bAllCopies; uIdx++) {
            if (asDests[uIdx].uType == QLU_REGTYPE_TEMP &&
                (uIdx == 0 || (RegistersAreConsecutive(psState, &asChosen[uIdx - 1], &asDests[uIdx],
                                                       ITER_GROUP_PRIORITY) &&
                               !LeadsBackIntoGroup(psState, &asDests[uIdx], asChosen, uIdx))))
                continue;
            asChosen[uIdx] = MakeNewTempArg(psState);
            bAllCopies = uIdx > 0 && !RegistersAreConsecutive(psState, &asChosen[uIdx - 1],
                                                              &asChosen[uIdx], ITER_GROUP_PRIORITY);
        }
        for (uint32_t uIdx = 0; uIdx < asDests.size(); uIdx++) {
            bool bCopied = !EqualArgs(&asChosen[uIdx], &asDests[uIdx]);
            if (!bCopied && !bAllCopies)
                continue;
            if (!bCopied)
                asChosen[uIdx] = MakeNewTempArg(psState);
            /* The member gives up the old register before the copy defines it: a temporary has
             * one definition. */
            SetDestFromArg(psState, asWhere[uIdx].first, asWhere[uIdx].second, &asChosen[uIdx]);
            INST *psMove =
                CreateMoveInst(psState, &asDests[uIdx], &asChosen[uIdx], asWhere[uIdx].first);
            sGroup.apsPendingMoves.push_back(psMove);
        }
        MakeRegisterGroupFromArgs(psState, asChosen.data(), (uint32_t)asChosen.size(),
                                  ITER_GROUP_PRIORITY, 0);
    }
    uint32_t uEnd = GroupEnd(sGroup);
    uIterFloor = std::max(uIterFloor, uEnd);
    sGroup.abInSuccessors.clear();
    asClosedGroups.push_back(std::move(sGroup));
    sGroup = ITER_GROUP();
    sGroup.uStartCycle = uEnd;
}

void BlockScheduler::PlacePendingMoves()
{
    for (ITER_GROUP &sClosed : asClosedGroups) {
        if (sClosed.uNumInsts == 0)
            continue;
        INST *psLastMember = sClosed.apsIters[sClosed.uNumInsts - 1];
        for (INST *psMove : sClosed.apsPendingMoves) {
            const ARG *psSrc = &psMove->asArg[0];
            /* The move is in no block yet; it goes into the last member's. */
            if (IsNonSSAArg(psState, psLastMember, psSrc)) {
                InsertInstAfter(psState, psBlock, psMove, psLastMember);
                continue;
            }
            INST *psBefore = nullptr;
            for (INST *psAt = GetNextInst(psLastMember); psAt != nullptr && psBefore == nullptr;
                 psAt = GetNextInst(psAt))
                for (uint32_t uArg = 0; uArg < psAt->uArgumentCount; uArg++)
                    if (psAt->asArg[uArg].uType == psSrc->uType &&
                        psAt->asArg[uArg].uNumber == psSrc->uNumber) {
                        psBefore = psAt;
                        break;
                    }
            if (psBefore != nullptr)
                InsertInstBefore(psState, psBlock, psMove, psBefore);
            else
                AppendInst(psState, psBlock, psMove);
        }
    }
}

/* ---- Hardware-move bursts -------------------------------------------------------------- */

bool BlockScheduler::CanMergeIntoMOVHWBurst(const INST *psCandidate)
{
    if (psPrevious == nullptr || uBurstLength >= MOVHW_BURST_MAX ||
        psCandidate->eOpcode != IMOVHW || psPrevious->eOpcode != IMOVHW)
        return false;
    return IsMOVHWBurstable(psState, psPrevious) && IsMOVHWBurstable(psState, psCandidate) &&
           CanCombineMOVHWBurst(psState, psPrevious, psCandidate);
}

void BlockScheduler::ChainBurstRegisters(INST *psPrev, INST *psCand)
{
    auto fnChain = [&](const ARG *psFirstOfPrev, const ARG *psLastOfPrev, const ARG *psFirst,
                       bool bEqual) {
        if (bEqual)
            QLU_ASSERT(psState, EqualArgs(psFirstOfPrev, psFirst));
        else
            RequireConsecutiveRegisters(psState, psLastOfPrev, psFirst, BURST_LINK_PRIORITY);
    };
    const ARG *psPrevIndex = &psPrev->asArg[1], *psCandIndex = &psCand->asArg[1];
    bool bDestEqual = false, bSrcEqual = false;
    if (psPrevIndex->uType == QLU_REGTYPE_IMMEDIATE &&
        psCandIndex->uType == QLU_REGTYPE_IMMEDIATE) {
        QLU_ASSERT(psState, psPrevIndex->uNumber + GetMovHwRegCount(psState, psPrev) ==
                                psCandIndex->uNumber);
        bDestEqual = psPrev->u.psMovHw->eIndexType == MOVHW_INDEX_DST;
        bSrcEqual = psPrev->u.psMovHw->eIndexType == MOVHW_INDEX_SRC;
    } else {
        QLU_ASSERT(psState, EqualArgs(psPrevIndex, psCandIndex));
    }
    fnChain(&psPrev->asDest[0], &psPrev->asDest[psPrev->uDestCount - 1], &psCand->asDest[0],
            bDestEqual);
    if (psPrev->uArgumentCount > MOVHW_DATA_START_ARGINDEX &&
        psCand->uArgumentCount > MOVHW_DATA_START_ARGINDEX)
        fnChain(&psPrev->asArg[MOVHW_DATA_START_ARGINDEX],
                &psPrev->asArg[psPrev->uArgumentCount - 1],
                &psCand->asArg[MOVHW_DATA_START_ARGINDEX], bSrcEqual);
}

/* ---- Selection ------------------------------------------------------------------------- */

uint32_t BlockScheduler::EffectiveReady(uint32_t uId)
{
    const REORDER_INST_DATA &sData = asData[uId];
    const REORDER_INST_HOT &sDataHot = asHot[uId];
    uint32_t uReady = FlooredReady(uId);
    if (sDataHot.eClass == CLASS_ITERATION && bGroupOpen) {
        if (CanAddToIterGroup(sGroup, sData.psInst))
            return sGroup.uStartCycle;
        return std::max(uReady, GroupEnd(sGroup));
    }
    if (sDataHot.eClass == CLASS_ASYNC && !CanMergeIntoMOVHWBurst(sData.psInst))
        return std::max(uReady, auFUStartCycle[asAsync[sDataHot.iAsync].uPipe]);
    return uReady;
}

/* Iteration preferences; sets *pbDecided when the rules decided (the result says whether the
 * candidate wins). */
bool BlockScheduler::PreferIteration(uint32_t uCandidate, int32_t iBest, bool *pbDecided)
{
    *pbDecided = false;
    INST *psCand = asData[uCandidate].psInst;
    if (!IsIteration(psCand))
        return false;
    INST *psBest = iBest >= 0 ? asData[iBest].psInst : nullptr;
    bool bPrevIter = psPrevious != nullptr && IsIteration(psPrevious) && bGroupOpen;
    bool bCandJoins = bGroupOpen && CanAddToIterGroup(sGroup, psCand);
    bool bBestIter = psBest != nullptr && IsIteration(psBest);
    bool bBestJoins = bBestIter && bGroupOpen && CanAddToIterGroup(sGroup, psBest);
    if (bPrevIter) {
        QLU_ASSERT(psState, sGroup.apsIters[sGroup.uNumInsts - 1] == psPrevious);
        if (bCandJoins) {
            if (psBest == nullptr || !bBestIter || !bBestJoins) {
                *pbDecided = true;
                return true;
            }
            const ARG *psGroupLast = &psPrevious->asDest[psPrevious->uDestCount - 1];
            bool bCandFollows = RegistersAreConsecutive(psState, psGroupLast, &psCand->asDest[0],
                                                        ITER_GROUP_PRIORITY);
            bool bBestFollows = RegistersAreConsecutive(psState, psGroupLast, &psBest->asDest[0],
                                                        ITER_GROUP_PRIORITY);
            if (bCandFollows != bBestFollows) {
                *pbDecided = bCandFollows;
                return bCandFollows;
            }
            if (IterWritesF16(psBest) && IterCount(psBest) % 2 == 1 && IterCount(psCand) % 2 == 0) {
                *pbDecided = true;
                return true;
            }
            return false;
        }
        if (!(bBestIter && !bBestJoins))
            return false;
    }
    if (bBestIter && IterationsCompatible(psState, psCand, psBest)) {
        QLU_ASSERT(psState, IterWritesF16(psCand) == IterWritesF16(psBest));
        if (IterWritesF16(psBest) && IterCount(psBest) % 2 == 1 && IterCount(psCand) % 2 == 0) {
            *pbDecided = true;
            return true;
        }
    }
    return false;
}

/* Criterion 9: whether the candidate wins over the best by the samples they read. */
bool BlockScheduler::PreferBySamples(uint32_t uCandidate, uint32_t uBest)
{
    const REORDER_INST_DATA &sCand = asData[uCandidate], &sBest = asData[uBest];
    auto fnUnconsumed = [&](const REORDER_INST_DATA &sData) {
        return sData.uSmpFirst != QLU_UNDEF &&
               (uConsumedSample == QLU_UNDEF || uConsumedSample < sData.uSmpFirst);
    };
    bool bCand = fnUnconsumed(sCand), bBest = fnUnconsumed(sBest);
    if (!bCand && bBest)
        return true;
    if (bCand && !bBest)
        return uOutstanding == 0;
    if (bCand && bBest) {
        if (sCand.uSmpFirst != sBest.uSmpFirst)
            return sCand.uSmpFirst < sBest.uSmpFirst;
        if (sCand.uSmpLast != sBest.uSmpLast)
            return sCand.uSmpLast < sBest.uSmpLast;
    }
    if (IsSample(sCand.psInst) && IsSample(sBest.psInst)) {
        if (uConsumedSample >= uLastSample)
            return sCand.uLatency < sBest.uLatency;
        uint32_t uCandDistance = sCand.uLatency > uOutstanding ? sCand.uLatency - uOutstanding
                                                               : uOutstanding - sCand.uLatency;
        uint32_t uBestDistance = sBest.uLatency > uOutstanding ? sBest.uLatency - uOutstanding
                                                               : uOutstanding - sBest.uLatency;
        return uCandDistance < uBestDistance;
    }
    return false;
}

/* The first PHI ready to issue, in block order; -1 when there is none. */
int32_t BlockScheduler::AvailablePhi()
{
    int32_t iFirst = -1;
    DEP_AVAILABLE_ITERATOR sIter;
    for (DGraph_AvailableIterator_Initialize(psDepState, &sIter, true, true);
         DGraph_AvailableIterator_Continue(&sIter); DGraph_AvailableIterator_Next(&sIter)) {
        uint32_t uCand = AvailableAt(sIter);
        if (asHot[uCand].eClass == CLASS_PHI && (iFirst < 0 || uCand < (uint32_t)iFirst))
            iFirst = (int32_t)uCand;
    }
    return iFirst;
}

int32_t BlockScheduler::ChooseByLatency()
{
    int32_t iBest = -1;
    uint32_t uBestReady = 0;
    bool bBestExtends = false;
    DEP_AVAILABLE_ITERATOR sIter;
    for (DGraph_AvailableIterator_Initialize(psDepState, &sIter, true, true);
         DGraph_AvailableIterator_Continue(&sIter); DGraph_AvailableIterator_Next(&sIter)) {
        uint32_t uCand = AvailableAt(sIter);
        REORDER_INST_DATA &sCand = asData[uCand];
        REORDER_INST_HOT &sCandHot = asHot[uCand];
        INST *psCand = sCand.psInst;
        uint32_t uReady = EffectiveReady(uCand);
        bool bExtends = CanMergeIntoMOVHWBurst(psCand);

        /* 1: a pixel-shader wait issues only when nothing else can. */
        if (!bPSWaitIssued && sCand.bWaitPS)
            continue;
        bool bWins = iBest < 0;
        if (!bWins) {
            REORDER_INST_DATA &sBest = asData[iBest];
            REORDER_INST_HOT &sBestHot = asHot[iBest];
            INST *psBest = sBest.psInst;
            bool bDecided = false;
            /* 2: work that leads to feedback first. */
            if (sCandHot.bLeadsToFeedback != sBestHot.bLeadsToFeedback) {
                bWins = sCandHot.bLeadsToFeedback;
                bDecided = true;
            }
            /* 3: moves into slots only while the slots hold them. */
            if (!bDecided) {
                auto fnFits = [&](INST *psInst) {
                    if (psInst->eOpcode != IMOVHW)
                        return true;
                    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                        if (!IsRegisterSlotValid(psState, psInst->asDest[uDest].uNumber) ||
                            psInst->asDest[uDest].uType != QLU_REGTYPE_TEMP)
                            return true;
                    return psInst->uDestCount + sPressure.uSlotPressure <= 4;
                };
                bool bCandFits = fnFits(psCand), bBestFits = fnFits(psBest);
                if (bCandFits != bBestFits) {
                    bWins = bCandFits;
                    bDecided = true;
                }
            }
            /* 4: many samples: keep to the kind of the last instruction. */
            if (!bDecided && psArgs->bManySamples) {
                bool bCandSmp = IsSample(psCand), bBestSmp = IsSample(psBest);
                if (bCandSmp != bBestSmp) {
                    bWins = bCandSmp == bLastWasSample;
                    bDecided = true;
                } else if (bCandSmp && bLastWasSample) {
                    bDecided = true;
                }
            }
            /* 5: readiness. */
            if (!bDecided) {
                if (uReady < uBestReady && uBestReady > uCycle) {
                    bWins = true;
                    bDecided = true;
                } else if (uReady > uBestReady && uReady > uCycle) {
                    bDecided = true;
                }
            }
            /* 6: the least work before an asynchronous instruction. */
            if (!bDecided && sCandHot.uMinAsyncWork != sBestHot.uMinAsyncWork) {
                bDecided = true;
                if (sCandHot.uMinAsyncWork < sBestHot.uMinAsyncWork)
                    bWins = g_psInstDesc[psCand->eOpcode].eType != QLU_INST_TYPE_MOVHW ||
                            uCand - (uint32_t)iBest <= MOVHW_WORK_WINDOW;
            }
            /* 7: iterations. */
            if (!bDecided) {
                bool bIterWins = PreferIteration(uCand, iBest, &bDecided);
                if (bDecided)
                    bWins = bIterWins;
            }
            /* 8: hardware-move bursts. */
            if (!bDecided && !bBestExtends) {
                if (bExtends) {
                    bWins = true;
                    bDecided = true;
                } else if (psCand->eOpcode == IMOVHW && psBest->eOpcode == IMOVHW &&
                           IsMOVHWBurstable(psState, psCand) && IsMOVHWBurstable(psState, psBest)) {
                    const ARG *psCandData = &psCand->asArg[MOVHW_DATA_START_ARGINDEX];
                    const ARG *psBestData = &psBest->asArg[MOVHW_DATA_START_ARGINDEX];
                    if (psCandData->uType == QLU_REGTYPE_REGARRAY &&
                        psBestData->uType == QLU_REGTYPE_REGARRAY &&
                        psCandData->uNumber == psBestData->uNumber &&
                        psCandData->uArrayOffset != psBestData->uArrayOffset) {
                        bWins = psCandData->uArrayOffset < psBestData->uArrayOffset;
                        bDecided = true;
                    }
                }
            }
            /* 9: samples in the order they were issued. */
            if (!bDecided)
                bWins = PreferBySamples(uCand, (uint32_t)iBest);
        }
        if (!bWins)
            continue;
        REG_PRESSURE sAfter = ComputeSchedulePressure(uCand);
        if ((!psArgs->bManySamples && sAfter.uTempPressure > psArgs->uHwTempRegLimit) ||
            sAfter.uPredPressure > 1)
            continue;
        iBest = (int32_t)uCand;
        uBestReady = uReady;
        bBestExtends = bExtends;
    }
    bExtendsBurst = bBestExtends;
    return iBest;
}

/* ---- Ordered selection ----------------------------------------------------------------- */

/* Between two instructions of this kind the comparison chain of ChooseByLatency decides on
 * feedback, readiness and work alone and keeps the earlier on a tie, so the first feasible one in
 * that order is the one the chain would choose. */
bool BlockScheduler::IsPlainCandidate(uint32_t uId) const
{
    const REORDER_INST_DATA &sData = asData[uId];
    return sData.bPlainKind && sData.uSmpFirst == QLU_UNDEF && !sData.bWaitPS;
}

bool BlockScheduler::OrderedSelectionApplies() const
{
    return uOtherReady == 0 && !psArgs->bManySamples && psState->uReorderWindow == QLU_UNDEF;
}

uint32_t BlockScheduler::GroupOf(uint32_t uId) const
{
    const REORDER_INST_HOT &sDataHot = asHot[uId];
    uint32_t uUnit =
        sDataHot.eClass == CLASS_ASYNC ? asAsync[sDataHot.iAsync].uPipe : (uint32_t)INST_PIPE_COUNT;
    return (sDataHot.bLeadsToFeedback ? 0 : INST_PIPE_COUNT + 1) + uUnit;
}

/* The cycle every instruction of the group is ready by, whatever its own ready cycle. */
uint32_t BlockScheduler::GroupCycle(uint32_t uGroup) const
{
    uint32_t uUnit = uGroup % (INST_PIPE_COUNT + 1);
    if (uUnit == INST_PIPE_COUNT)
        return uCycle;
    return std::max(uCycle, std::max(auFUStartCycle[uUnit], uAsyncFloor));
}

uint32_t BlockScheduler::FlooredReady(uint32_t uId) const
{
    const REORDER_INST_HOT &sDataHot = asHot[uId];
    if (sDataHot.eClass == CLASS_ASYNC)
        return std::max(sDataHot.uReady, uAsyncFloor);
    if (sDataHot.eClass == CLASS_ITERATION)
        return std::max(sDataHot.uReady, uIterFloor);
    return sDataHot.uReady;
}

void BlockScheduler::Enqueue(uint32_t uId)
{
    REORDER_INST_DATA &sData = asData[uId];
    REORDER_INST_HOT &sDataHot = asHot[uId];
    QLU_ASSERT(psState, sDataHot.eQueue == QUEUE_NONE && !sDataHot.bScheduled);
    FreshMinAsyncWork(uId);
    if (!IsPlainCandidate(uId)) {
        sDataHot.eQueue = QUEUE_OTHER;
        uOtherReady++;
        return;
    }
    std::vector<uint32_t> &auTouches = auTouchScratch;
    auTouches.clear();
    if (!CollectTouches(uId, &auTouches)) {
        sDataHot.eQueue = QUEUE_OTHER;
        uOtherReady++;
        return;
    }
    for (uint32_t uReg : auTouches)
        sReaderLinks.Append(&asRegs[uReg].sReaders, uId);
    REG_PRESSURE sAfter = ComputeSchedulePressure(uId);
    sData.iDeltaTemp = (int32_t)(sAfter.uTempPressure - sPressure.uTempPressure);
    sData.iDeltaPred = (int32_t)(sAfter.uPredPressure - sPressure.uPredPressure);
    File(uId);
}

void BlockScheduler::File(uint32_t uId)
{
    REORDER_INST_DATA &sData = asData[uId];
    REORDER_INST_HOT &sDataHot = asHot[uId];
    sDataHot.eQueue = QUEUE_WAITING;
    const uint32_t uFiling = NewFiling(uId);
    const READY_CLASS sClass = ClassOf(uId);
    auto itGroup = mReadyGroups.find(sClass);
    if (itGroup == mReadyGroups.end()) {
        itGroup = mReadyGroups.emplace(sClass, (uint32_t)asReady.size()).first;
        asReady.emplace_back();
        asReady.back().sClass = sClass;
    }
    sData.uReadyGroup = itGroup->second;
    READY_GROUP &sOf = asReady[sData.uReadyGroup];
    sOf.asWaiting.push_back({sDataHot.uReady, sDataHot.uMinAsyncWork, uId, uFiling});
    std::push_heap(sOf.asWaiting.begin(), sOf.asWaiting.end(), WaitingAfter);
    if (sOf.uDue + sOf.uWaiting++ == 0) {
        sOf.iActiveAt = (int32_t)auActiveReady.size();
        auActiveReady.push_back(sData.uReadyGroup);
    }
}

void BlockScheduler::DropStaleTops(READY_GROUP *psOf)
{
    while (!psOf->asDue.empty() && !IsLive(psOf->asDue.front())) {
        std::pop_heap(psOf->asDue.begin(), psOf->asDue.end(), DueAfter);
        psOf->asDue.pop_back();
    }
    while (!psOf->asWaiting.empty() && !IsLive(psOf->asWaiting.front())) {
        std::pop_heap(psOf->asWaiting.begin(), psOf->asWaiting.end(), WaitingAfter);
        psOf->asWaiting.pop_back();
    }
}

/* Once the stale entries of a heap outnumber the others, the heap is made again of the others:
 * each entry is copied at most once for every entry that went stale before it. */
void BlockScheduler::DropStaleEntries(READY_GROUP *psOf)
{
    const size_t STALE_SLACK = 32;
    if (psOf->asDue.size() > 2 * (size_t)psOf->uDue + STALE_SLACK) {
        auto itEnd = std::remove_if(psOf->asDue.begin(), psOf->asDue.end(),
                                    [&](const DUE_ENTRY &sEntry) { return !IsLive(sEntry); });
        psOf->asDue.erase(itEnd, psOf->asDue.end());
        std::make_heap(psOf->asDue.begin(), psOf->asDue.end(), DueAfter);
    }
    if (psOf->asWaiting.size() > 2 * (size_t)psOf->uWaiting + STALE_SLACK) {
        auto itEnd = std::remove_if(psOf->asWaiting.begin(), psOf->asWaiting.end(),
                                    [&](const WAITING_ENTRY &sEntry) { return !IsLive(sEntry); });
        psOf->asWaiting.erase(itEnd, psOf->asWaiting.end());
        std::make_heap(psOf->asWaiting.begin(), psOf->asWaiting.end(), WaitingAfter);
    }
}

void BlockScheduler::Dequeue(uint32_t uId)
{
    REORDER_INST_DATA &sData = asData[uId];
    REORDER_INST_HOT &sDataHot = asHot[uId];
    uint8_t eWas = sDataHot.eQueue;
    sDataHot.eQueue = QUEUE_NONE;
    auFiled[uId] = 0;
    if (eWas == QUEUE_OTHER)
        uOtherReady--;
    if (eWas == QUEUE_DUE || eWas == QUEUE_WAITING) {
        READY_GROUP &sOf = asReady[sData.uReadyGroup];
        uint32_t &uLive = eWas == QUEUE_DUE ? sOf.uDue : sOf.uWaiting;
        QLU_ASSERT(psState, uLive > 0);
        uLive--;
        if (sOf.uDue + sOf.uWaiting > 0) {
            DropStaleEntries(&sOf);
            return;
        }
        sOf.asDue.clear();
        sOf.asWaiting.clear();
        uint32_t uMoved = auActiveReady.back();
        auActiveReady[sOf.iActiveAt] = uMoved;
        asReady[uMoved].iActiveAt = sOf.iActiveAt;
        auActiveReady.pop_back();
        sOf.iActiveAt = -1;
    }
}

/* After a change of its ready cycle or its work, or (bAssess) of what its pressure trial reads. */
void BlockScheduler::Refile(uint32_t uId, bool bAssess)
{
    uint8_t eWas = asHot[uId].eQueue;
    if (eWas != QUEUE_DUE && eWas != QUEUE_WAITING)
        return;
    Dequeue(uId);
    if (bAssess)
        Enqueue(uId);
    else
        File(uId);
}

/* The counted registers whose use counts the pressure trial of the instruction reads: its own and
 * the delayed ones of the asynchronous instructions it waits on. False if there are too many. */
bool BlockScheduler::CollectTouches(uint32_t uId, std::vector<uint32_t> *psTouches)
{
    auto fnAddInst = [&](uint32_t uInst) {
        for (uint32_t uAt = auOperandStart[uInst]; uAt < auOperandStart[uInst + 1]; uAt++)
            psTouches->push_back(asOperands[uAt].uReg);
    };
    fnAddInst(uId);
    sLinks.ForEach(asData[uId].sWaitOn, [&](uint32_t uWaited) { fnAddInst(asAsync[uWaited].uId); });
    if (psTouches->size() > READY_MAX_TOUCHES)
        return false;
    std::sort(psTouches->begin(), psTouches->end());
    psTouches->erase(std::unique(psTouches->begin(), psTouches->end()), psTouches->end());
    return true;
}

/* A use count changed: refile the filed instructions whose pressure effect may follow it. */
void BlockScheduler::RegisterChanged(uint32_t uReg, bool bAlways)
{
    REG_RECORD &sReg = asRegs[uReg];
    if (!bAlways && sReg.bLive && sReg.uUseCount > READY_RECHECK_COUNT)
        return;
    if (sReg.sReaders.Empty())
        return;
    /* The list is given up before the refiling, which files readers again. */
    std::vector<uint32_t> &auReaders = auReaderScratch;
    auReaders.clear();
    sReaderLinks.ForEach(sReg.sReaders, [&](uint32_t uReader) { auReaders.push_back(uReader); });
    sReaderLinks.Clear(&sReg.sReaders);
    uStampNow++;
    for (uint32_t uReader : auReaders) {
        if (asData[uReader].uStamp == uStampNow)
            continue;
        asData[uReader].uStamp = uStampNow;
        Refile(uReader, true);
    }
}

void BlockScheduler::RefileWaiters(uint32_t uAsync)
{
    sLinks.ForEach(asAsync[uAsync].sWaiters, [&](uint32_t uWaiter) { Refile(uWaiter, true); });
}

int32_t BlockScheduler::ChooseByLatencyOrdered()
{
    /* The first of each group's due set, or else of its waiting set, ranked on (no feedback,
     * ready cycle, work, position), the order the comparison chain ranks in. */
    typedef std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> RANK;
    bExtendsBurst = false;
    bool bFound = false;
    RANK sBest, sRank;
    for (uint32_t uAt : auActiveReady) {
        READY_GROUP &sOf = asReady[uAt];
        /* A class whose effect passes the budget holds nothing the chain could choose. */
        if ((int64_t)sPressure.uTempPressure + std::get<1>(sOf.sClass) >
                (int64_t)psArgs->uHwTempRegLimit ||
            (int64_t)sPressure.uPredPressure + std::get<2>(sOf.sClass) > 1)
            continue;
        uint32_t uGroup = std::get<0>(sOf.sClass);
        uint32_t uBy = GroupCycle(uGroup);
        DropStaleTops(&sOf);
        while (!sOf.asWaiting.empty() && sOf.asWaiting.front().uReady <= uBy) {
            const WAITING_ENTRY sMoved = sOf.asWaiting.front();
            std::pop_heap(sOf.asWaiting.begin(), sOf.asWaiting.end(), WaitingAfter);
            sOf.asWaiting.pop_back();
            asHot[sMoved.uId].eQueue = QUEUE_DUE;
            sOf.uWaiting--;
            sOf.uDue++;
            sOf.asDue.push_back({sMoved.uWork, sMoved.uId, NewFiling(sMoved.uId)});
            std::push_heap(sOf.asDue.begin(), sOf.asDue.end(), DueAfter);
            DropStaleTops(&sOf);
        }
        uint32_t uFeedback = uGroup < INST_PIPE_COUNT + 1 ? 0 : 1;
        if (!sOf.asDue.empty()) {
            const DUE_ENTRY &sTop = sOf.asDue.front();
            sRank = RANK(uFeedback, uBy, sTop.uWork, sTop.uId);
        } else if (!sOf.asWaiting.empty()) {
            const WAITING_ENTRY &sTop = sOf.asWaiting.front();
            sRank = RANK(uFeedback, sTop.uReady, sTop.uWork, sTop.uId);
        } else {
            continue;
        }
        if (!bFound || sRank < sBest) {
            bFound = true;
            sBest = sRank;
        }
    }
    if (!bFound)
        return -1;
    uint32_t uCand = std::get<3>(sBest);
    if (psArgs->bCheckSelection) {
        REG_PRESSURE sAfter = ComputeSchedulePressure(uCand);
        QLU_ASSERT(psState, (int32_t)(sAfter.uTempPressure - sPressure.uTempPressure) ==
                                    asData[uCand].iDeltaTemp &&
                                (int32_t)(sAfter.uPredPressure - sPressure.uPredPressure) ==
                                    asData[uCand].iDeltaPred);
    }
    return (int32_t)uCand;
}

int32_t BlockScheduler::ChooseByPressure()
{
    int32_t iBest = -1;
    REG_PRESSURE sBest = {0, 0, 0};
    DEP_AVAILABLE_ITERATOR sIter;
    for (DGraph_AvailableIterator_Initialize(psDepState, &sIter, false, true);
         DGraph_AvailableIterator_Continue(&sIter); DGraph_AvailableIterator_Next(&sIter)) {
        uint32_t uCand = AvailableAt(sIter);
        REG_PRESSURE sAfter = ComputeSchedulePressure(uCand);
        uint32_t uCandPred = std::max(sAfter.uPredPressure, 1u);
        uint32_t uBestPred = std::max(sBest.uPredPressure, 1u);
        if (iBest < 0 || uCandPred < uBestPred ||
            (uCandPred == uBestPred && sAfter.uTempPressure < sBest.uTempPressure)) {
            iBest = (int32_t)uCand;
            sBest = sAfter;
        }
    }
    QLU_ASSERT(psState, iBest >= 0);
    bExtendsBurst = CanMergeIntoMOVHWBurst(asData[iBest].psInst);
    return iBest;
}

void BlockScheduler::Retire(uint32_t uAsync)
{
    ASYNC_INST &sAsync = asAsync[uAsync];
    UpdateAsyncPriorities(sAsync.uId, sAsync.uRemaining);
    LoweringDone(sAsync.uId);
    sAsync.uRemaining = 0;
    sLinks.ForEach(sAsync.sWaiters,
                   [&](uint32_t uWaiter) { sLinks.Remove(&asData[uWaiter].sWaitOn, uAsync); });
    RefileWaiters(uAsync);
    sLinks.Clear(&asAsync[uAsync].sWaiters);
    ReleaseInstDelayedUses(sAsync.uId, true, nullptr, &sPressure, false);
    UpdateMaxima();
}

void BlockScheduler::Issue(uint32_t uId, bool bByPressure)
{
    REORDER_INST_DATA &sData = asData[uId];
    REORDER_INST_HOT &sDataHot = asHot[uId];
    INST *psInst = sData.psInst;
    /* In a large block the instruction has left the caches since the set-up; only its placement at
     * the end reads it (with its vertex before that), so both are asked for now. */
    __builtin_prefetch(psInst);
    __builtin_prefetch(&psInst->sBlockListLink, 1);
    __builtin_prefetch(&psDepState->psGraph->asVertices[uId]);
    bool bIsSample = sData.bSample;
    bool bExtends = bExtendsBurst && CanMergeIntoMOVHWBurst(psInst);

    /* 1. */
    Dequeue(uId);
    sDataHot.uReady = FlooredReady(uId);
    sDataHot.bScheduled = true;
    auLowerable[uId] = 0;
    if (sDataHot.iAsync >= 0) {
        Remaining((uint32_t)sDataHot.iAsync);
        asAsync[sDataHot.iAsync].bIssued = true;
        if (sDataHot.eClass == CLASS_ASYNC)
            sDataHot.uReady =
                std::max(sDataHot.uReady, auFUStartCycle[asAsync[sDataHot.iAsync].uPipe]);
    }
    /* 2: what it reads must have arrived; each pipe completes in order. */
    /* A copy: retiring what it waits on edits its list. */
    std::vector<uint32_t> &auWaitOn = auWaitOnScratch;
    auWaitOn.clear();
    sLinks.ForEach(sData.sWaitOn, [&](uint32_t uWaited) { auWaitOn.push_back(uWaited); });
    for (uint32_t uWaited : auWaitOn) {
        const uint32_t uPipe = asAsync[uWaited].uPipe;
        if (!asAsync[uWaited].bInFlight)
            continue;
        while (aiInFlightHead[uPipe] >= 0) {
            uint32_t uHead = (uint32_t)aiInFlightHead[uPipe];
            aiInFlightHead[uPipe] = asAsync[uHead].iNextInFlight;
            if (aiInFlightHead[uPipe] < 0)
                aiInFlightTail[uPipe] = -1;
            asAsync[uHead].bInFlight = false;
            Retire(uHead);
            if (uHead == uWaited)
                break;
        }
    }
    /* 3. */
    uint32_t uLatency = sData.uLatency;
    if (uLatency != 1) {
        if (uOutstanding < uLatency)
            uOutstanding = uLatency - 1;
        else if (uLatency != 0)
            uOutstanding--;
    } else if (uOutstanding != 0) {
        uOutstanding--;
    }
    /* 4: throttle. */
    if (sDataHot.eClass == CLASS_ASYNC && ++uAsyncCounter == REORDER_ASYNC_THROTTLE) {
        uAsyncFloor = std::max(uAsyncFloor, uCycle + uOutstanding);
        uAsyncCounter = 0;
    }
    /* 5: iteration groups and bursts. */
    uint32_t uEffLatency = uLatency;
    if (sDataHot.eClass == CLASS_ITERATION) {
        if (bGroupOpen && CanAddToIterGroup(sGroup, psInst)) {
            AddToIterGroup(&sGroup, uId);
            uEffLatency = sGroup.uStartCycle + 1 > uCycle ? sGroup.uStartCycle + 1 - uCycle : 0;
        } else {
            uint32_t uStart = uCycle;
            if (bGroupOpen) {
                uStart = std::max(uCycle, GroupEnd(sGroup));
                CloseIterGroup();
            }
            sGroup = ITER_GROUP();
            sGroup.uStartCycle = uStart;
            bGroupOpen = true;
            AddToIterGroup(&sGroup, uId);
        }
    } else {
        CloseIterGroup();
    }
    if (bExtends && CanCombineMOVHWBurst(psState, psPrevious, psInst)) {
        ChainBurstRegisters(psPrevious, psInst);
        uBurstLength++;
    } else {
        uBurstLength = 1;
    }
    /* 6: successors. */
    uint32_t uIssueCycle = std::max(uCycle, sDataHot.uReady);
    std::vector<uint32_t> &auSuccs = auSuccScratch;
    auSuccs.clear();
    DAGRAPH_SUCCESSOR_ITERATOR sIter;
    for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDepState->psGraph, uId, &sIter);
         uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter)) {
        auSuccs.push_back(uSucc);
        /* A successor this issue makes ready is filed below, which begins with its record and the
         * registers it names. */
        __builtin_prefetch(&asData[uSucc]);
        __builtin_prefetch(asOperands.data() + auOperandStart[uSucc]);
        REORDER_INST_DATA &sSucc = asData[uSucc];
        REORDER_INST_HOT &sSuccHot = asHot[uSucc];
        sSuccHot.uReady = std::max(sSuccHot.uReady, uIssueCycle + uEffLatency);
        if (sDataHot.eClass == CLASS_ASYNC) {
            sLinks.Append(&sSucc.sWaitOn, (uint32_t)sDataHot.iAsync);
            sLinks.Append(&asAsync[sDataHot.iAsync].sWaiters, uSucc);
            if (bIsSample) {
                if (sSucc.uSmpFirst == QLU_UNDEF)
                    sSucc.uSmpFirst = uIssued;
                if (sSucc.uSmpLast == QLU_UNDEF || uIssued > sSucc.uSmpLast)
                    sSucc.uSmpLast = uIssued;
            }
        }
    }
    /* 7, 8. */
    if (uEffLatency != 0)
        UpdateAsyncPriorities(uId, 1);
    if (sDataHot.eClass != CLASS_ASYNC)
        LoweringDone(uId);
    if (sDataHot.iAsync >= 0) {
        ASYNC_INST &sAsync = asAsync[sDataHot.iAsync];
        if (sAsync.uRemaining > 0)
            sAsync.uRemaining--;
        if (sDataHot.eClass == CLASS_ASYNC) {
            sAsync.iNextInFlight = -1;
            if (aiInFlightTail[sAsync.uPipe] >= 0)
                asAsync[aiInFlightTail[sAsync.uPipe]].iNextInFlight = sDataHot.iAsync;
            else
                aiInFlightHead[sAsync.uPipe] = sDataHot.iAsync;
            aiInFlightTail[sAsync.uPipe] = sDataHot.iAsync;
            sAsync.bInFlight = true;
        }
    }
    /* 9. */
    const uint32_t uCompletion = uCycle + uEffLatency + 1;
    if (!sData.sDelayedSrc.Empty() || !sData.sDelayedDest.Empty()) {
        asDeferred.push_back({uCompletion, uDeferredOrder++, uId});
        std::push_heap(asDeferred.begin(), asDeferred.end(), DeferredAfter);
        sData.bDeferred = true;
    }
    /* 10. */
    if (sDataHot.eClass != CLASS_PHI) {
        ApplyInstRegEffects(uId, true, nullptr, &sPressure);
        if (bByPressure)
            ReleaseInstDelayedUses(uId, true, nullptr, &sPressure, true);
    }
    /* 11. */
    UpdateMaxima();
    DGraph_RemoveVertex(psState, psDepState, uId);
    for (uint32_t uSucc : auSuccs)
        if (DAGraph_IncomingEdgeCount(psDepState->psGraph, uSucc) == 0)
            Enqueue(uSucc);
    /* 12-14. */
    if (sDataHot.eClass == CLASS_ASYNC)
        auFUStartCycle[asAsync[sDataHot.iAsync].uPipe] =
            sDataHot.uReady + asAsync[sDataHot.iAsync].uIssueCycles;
    if (sData.bWaitPS)
        bPSWaitIssued = true;
    uint32_t uBefore = uCycle;
    uCycle = std::max(uCycle, sDataHot.uReady);
    sDataHot.uReady = uBefore;
    if (uEffLatency != 0)
        uCycle++;
    /* 15. */
    AppendInst(psState, psBlock, psInst);
    if (sData.uSmpLast != QLU_UNDEF)
        uConsumedSample = uConsumedSample == QLU_UNDEF ? sData.uSmpLast
                                                       : std::max(uConsumedSample, sData.uSmpLast);
    if (bIsSample)
        uLastSample = uIssued;
    bLastWasSample = bIsSample;
    psPrevious = psInst;
    uIssued++;
}

void BlockScheduler::Run()
{
    /* The instructions are numbered and classed as the block's list is walked, and the graph is
     * built over the array, so that the list is followed once and each instruction's head read
     * once before the build. */
    std::vector<uint8_t> abTracked(psBlock->uInstCount);
    asTiming.resize(psBlock->uInstCount);
    struct SET_UP {
        BlockScheduler *psScheduler;
        uint8_t *pbTracked;
    } sSetUp = {this, abTracked.data()};
    INST **apsSaved = GetBlockInstArrayVisiting(
        psState, psBlock, &uCount,
        [](void *pvSetUp, INST *psInst, uint32_t uId) {
            SET_UP *psSetUp = static_cast<SET_UP *>(pvSetUp);
            COMPILER_STATE *psState = psSetUp->psScheduler->psState;
            psInst->uId = uId;
            uint32_t uLatency, uIssue, uPipe;
            uint32_t eClass = ClassifyInst(psState, psInst, &uLatency, &uIssue, &uPipe);
            QLU_ASSERT(psState, uIssue <= UINT16_MAX && uPipe <= UINT8_MAX);
            psSetUp->psScheduler->asTiming[uId] = {uLatency, (uint16_t)uIssue, (uint8_t)uPipe,
                                                   (uint8_t)eClass};
            psSetUp->pbTracked[uId] = IsTrackedClass(eClass);
        },
        &sSetUp);
    psDepState = DGraph_Create(psState);
    QLU_ASSERT(psState, psDepState != nullptr);
    DGraph_BuildInOrder(psDepState, psBlock, apsSaved, uCount, nullptr, false);
    DAGraph_ComputeClosureRowsOf(psState, psDepState->psGraph, abTracked.data());
    std::vector<uint8_t>().swap(abTracked);
    if (psArgs->pfnStepReached != nullptr)
        psArgs->pfnStepReached(psArgs->pvStepContext, REORDER_STEP_SCHEDULING);

    asHot.resize(uCount);
    asData.reserve(uCount);
    auFiled.assign(uCount, 0);
    /* About one register per instruction. */
    asRegs.reserve(uCount);
    asRegKeys.reserve(uCount);
    psBlockEnd = LiveSet_Alloc(psState);
    GetBlockEndLiveSet(psState, psArgs->psLiveness, psBlock, psBlockEnd);
    FillInstData(apsSaved);
    ComputePriorities();
    std::vector<INST_TIMING>().swap(asTiming);
    InitialPressure();
    {
        DEP_AVAILABLE_ITERATOR sIter;
        for (DGraph_AvailableIterator_Initialize(psDepState, &sIter, false, true);
             DGraph_AvailableIterator_Continue(&sIter); DGraph_AvailableIterator_Next(&sIter))
            Enqueue(AvailableAt(sIter));
    }

    for (uint32_t uStep = 0; uStep < uCount; uStep++) {
        /* The PHIs take their values on entry to the block and stay its first instructions:
         * the passes after this one find a block's PHIs by walking from its head. */
        int32_t iPhi = uPhisLeft > 0 ? AvailablePhi() : -1;
        if (iPhi >= 0) {
            Issue((uint32_t)iPhi, false);
            uPhisLeft--;
            continue;
        }
        bool bAbove = sPressure.uTempPressure > psArgs->uHwTempRegLimit;
        if (bAbove)
            ReleaseDeferredInsts(1);
        else if (!bGroupOpen)
            ReleaseDeferredInsts(2);
        bool bPressureRule =
            !psArgs->bManySamples &&
            (sPressure.uTempPressure > psArgs->uHwTempRegLimit || sPressure.uPredPressure > 1);
        if (psArgs->bCheckSelection)
            CheckPriorities();
        int32_t iChosen = -1;
        if (!bPressureRule && OrderedSelectionApplies()) {
            iChosen = ChooseByLatencyOrdered();
            if (psArgs->bCheckSelection) {
                bool bExtends = bExtendsBurst;
                QLU_ASSERT(psState, ChooseByLatency() == iChosen && bExtendsBurst == bExtends);
            }
        } else if (!bPressureRule) {
            iChosen = ChooseByLatency();
        }
        bool bByPressure = iChosen < 0;
        if (bByPressure)
            iChosen = ChooseByPressure();
        Issue((uint32_t)iChosen, bByPressure);
    }

    /* Tear-down. */
    ReleaseDeferredInsts(0);
    CloseIterGroup();
    PlacePendingMoves();
    uint32_t uRestoreAbove = psArgs->bManySamples
                                 ? REORDER_RESTORE_LIMIT_MANY_SAMPLES
                                 : psArgs->uHwTempRegLimit + REORDER_RESTORE_MARGIN;
    if (uMaxTemp > uRestoreAbove)
        RestoreBlockOrder(psState, psBlock, apsSaved, uCount);
    for (uint32_t uId = 0; uId < uCount; uId++)
        apsSaved[uId]->uId = QLU_UNDEF;
    if (psArgs->pfnStepReached != nullptr)
        psArgs->pfnStepReached(psArgs->pvStepContext, REORDER_STEP_TEAR_DOWN);
    LiveSet_Free(psState, psBlockEnd);
    DGraph_Free(psState, &psDepState);
    PoolFree(psState, (void **)&apsSaved, (uCount > 0 ? uCount : 1) * (uint32_t)sizeof(INST *));
}

/* ---- Driver ---------------------------------------------------------------------------- */

void MeasureBlockPressure(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPressure)
{
    ComputeMaxLiveCounts(psState, psBlock, (LIVE_PRESSURE *)pvPressure);
}

} // namespace

void ReorderBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvArgs)
{
    const REORDER_BLOCK_ARGS *psArgs = (const REORDER_BLOCK_ARGS *)pvArgs;
    if (psBlock->uInstCount < 2 || psState->uReorderWindow == 0)
        return;
    QLU_ASSERT(psState, !IsCall(psState, psBlock, nullptr));
    BlockScheduler sScheduler(psState, psBlock, psArgs);
    sScheduler.Run();
}

bool ProgramHasManySamples(COMPILER_STATE *psState)
{
    FUNC *psMain = psState->psMainFirstFragment;
    if (psMain == nullptr || psMain != psState->psMainLastFragment)
        return false;
    CODEBLOCK *psOnly = nullptr;
    for (uint32_t uBlock = 0; uBlock < psMain->sCfg.uNumBlocks; uBlock++) {
        CODEBLOCK *psAt = psMain->sCfg.apsAllBlocks[uBlock];
        if (psAt->uInstCount == 0)
            continue;
        if (psOnly != nullptr)
            return false;
        psOnly = psAt;
    }
    if (psOnly == nullptr)
        return false;
    const uint32_t MANY_SAMPLES_MIN = 6, INSTS_PER_SAMPLE = 8;
    uint32_t uSamples = 0;
    const INST *psPrevSample = nullptr;
    for (INST *psInst = GetFirstInst(psOnly); psInst != nullptr; psInst = GetNextInst(psInst)) {
        if (!IsSample(psInst))
            continue;
        if (psPrevSample != nullptr &&
            (psInst->uArgumentCount <= 15 || psPrevSample->uArgumentCount <= 15 ||
             !EqualArgs(&psInst->asArg[14], &psPrevSample->asArg[14]) ||
             !EqualArgs(&psInst->asArg[15], &psPrevSample->asArg[15])))
            return false;
        psPrevSample = psInst;
        uSamples++;
    }
    return uSamples > MANY_SAMPLES_MIN && psOnly->uInstCount < INSTS_PER_SAMPLE * uSamples;
}

uint32_t GetReorderTempLimit(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    uint32_t uLimit = std::min(psSA->uNumAvailableTemporaries, REORDER_MAX_TEMP_LIMIT);
    if (IsPixelProgram(psState) && psSA->eMSAAMode != QLU_MSAA_MODE_PIXEL) {
        const FIXED_REG *psLinkIn = psState->sShader.psPS->psLinkInputs;
        if (psLinkIn != nullptr && (psState->uCompilerFlags2 & UF2_SAMPLE_RATE_LINK_IN) == 0) {
            QLU_ASSERT(psState, uLimit >= psLinkIn->uConsecutiveRegsCount);
            uLimit -= psLinkIn->uConsecutiveRegsCount;
        }
        uint32_t uFactor = psSA->uMSAAFactor, uRate = psSA->uFSRFactor, uDivisor;
        if (uRate == 0) {
            uDivisor = uFactor;
        } else if (uRate == QLU_UNDEF) {
            QLU_ASSERT(psState, uFactor <= KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION);
            uDivisor = KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION;
        } else {
            uDivisor = uFactor * uRate;
        }
        uLimit = uDivisor == 0 ? 0 : uLimit / uDivisor;
    }
    return uLimit;
}

void ReorderInstructions(COMPILER_STATE *psState)
{
    LIVENESS_INFO sLiveness;
    EliminateDeadCode(psState, &sLiveness);
    bool bManySamples = ProgramHasManySamples(psState);
    ForEachBlockInProgram(psState, nullptr, FormMOVHWBursts, false, nullptr);

    REGISTER_LIVESET *psFixed = LiveSet_Alloc(psState);
    ForAllFixedRegs(psState, SetFixedRegVRegsLive, psFixed);
    LIVE_PRESSURE sMeasured = {&sLiveness, psFixed, 0, 0};
    ForEachBlockInProgram(psState, nullptr, MeasureBlockPressure, false, &sMeasured);
    uint32_t uPressure = sMeasured.uMaxLiveTemps;

    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    if ((psState->uCompilerFlags2 & UF2_NO_PRESSURE_REORDER) == 0 && !bManySamples &&
        eShaderType != QLU_SHADERTYPE_HULL && eShaderType != QLU_SHADERTYPE_DOMAIN &&
        eShaderType != QLU_SHADERTYPE_GEOMETRY) {
        uint32_t uReduced = 0;
        REGISTER_PRESSURE_PARAMS sParams = {
            1,         psFixed,   sMeasured.uMaxLiveTemps, sMeasured.uMaxLivePredicates,
            &uReduced, &sLiveness};
        ForEachBlockInProgram(psState, nullptr, ReduceRegisterPressureInBlock, false, &sParams);
        uPressure = uReduced;
    }

    REORDER_REGISTER_INDEX sIndex;
    REORDER_BLOCK_ARGS sArgs = {std::max(GetReorderTempLimit(psState), uPressure),
                                &sLiveness,
                                psFixed,
                                bManySamples,
                                false,
                                nullptr,
                                nullptr,
                                &sIndex};
    ForEachBlockInProgram(psState, nullptr, ReorderBlock, false, &sArgs);
    LiveSet_Free(psState, psFixed);
    FreeLiveness(psState, &sLiveness);
}
