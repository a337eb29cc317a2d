/*
 * The iteration W cache. A perspective-correct iteration needs the pixel's W
 * at its position; the hardware keeps one W in a one-entry cache, which an
 * iteration may fill with the W it computes and a later iteration of the same
 * position mode may read instead of computing W again. Two dataflow problems
 * over every function decide what the cache may hold where (forward) and what
 * later iterations want it to hold (backward, limited to what is available);
 * each block then turns iterations into writers and readers so that the cache
 * holds what its successors read. Calls pass the states in and out of the
 * callee: a first sweep over the functions gives every callee its effect, a
 * second sweep from the callers down gives callees the states their call
 * sites agree on.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/optpasses.h"

namespace {

/* What the cache holds. */
enum : uint32_t {
    // Also the state of a block or function that no sweep has reached yet. MergeAvailableWCache
    // skips it, while MergeNeededWCache asserts that it never sees it.
    WCACHED_UNINITIALIZED = 0,
    WCACHED_NONE = 1,
    WCACHED_MODE0 = 2,
    WCACHED_MODE1 = 3,
    WCACHED_MODE2 = 4,
    // As an available state, paths arrive with different contents. As a block's eNeededWCacheIn,
    // the block has work of its own for the cache, which keeps RewriteIterationWCache from leaving
    // early.
    WCACHED_CONFLICT = 5,
};

const uint32_t ITERATION_MODE_COUNT = 3;
/* The iteration argument that reads the cache. */
const uint32_t ITERATION_WCACHE_ARGINDEX = 3;

// In and Out follow program order in both problems, so the backward one computes Out first and In
// from it.
struct WCACHE_BLOCK {
    uint32_t eAvailableWCacheIn;
    uint32_t eAvailableWCacheOut;
    uint32_t eNeededWCacheIn;
    uint32_t eNeededWCacheOut;
    // Set once the second sweep has recomputed the block. Until then some blocks keep their
    // first-sweep result.
    uint8_t bVisited;
};

// The summary that call blocks read and write in place of the callee's blocks. The entry and exit
// blocks publish eNeededWCacheIn and eAvailableWCacheOut; in the second sweeps, call sites merge
// into the other two.
struct WCACHE_FUNC {
    uint32_t eAvailableWCacheIn;
    uint32_t eAvailableWCacheOut;
    uint32_t eNeededWCacheIn;
    uint32_t eNeededWCacheOut;
    std::vector<WCACHE_BLOCK> asBlocks;
};

struct WCACHE_STATE {
    std::vector<WCACHE_FUNC> asFuncs; /* by function label */
    WCACHE_FUNC *psFunc;              /* the function being solved */
    bool bSecondSweep;
};

// Relies on the three mode states being contiguous and in mode order.
bool IsModeState(uint32_t eState)
{
    return eState >= WCACHED_MODE0 && eState <= WCACHED_MODE2;
}

// An iteration turned into a reader or writer no longer has ITERATION_WCACHE_MODE_ANY and so stops
// matching. Scans made during the rewrite therefore see just the iterations still undecided.
bool IsCacheCapableIteration(const INST *psInst)
{
    return psInst->eOpcode == IFITERATIONP &&
           psInst->u.psIteration->uWord == ITERATION_WCACHE_MODE_ANY &&
           !GetBit(psInst->auFlag, INST_NO_LATENCY);
}

bool IsPredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY;
}

// Callers test IsCacheCapableIteration first, so subtracting WCACHED_MODE0 from the result gives a
// valid index from 0 to 2.
uint32_t GetIterationWCacheState(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != IFITERATIONP)
        return WCACHED_NONE;
    uint32_t uMode = psInst->u.psIteration->uMode;
    QLU_ASSERT(psState, uMode < ITERATION_MODE_COUNT);
    return WCACHED_MODE0 + uMode;
}

/* Uninitialised states are ignored, equal ones stay, different ones conflict. */
uint32_t MergeAvailableWCache(uint32_t eLeft, uint32_t eRight)
{
    if (eLeft == WCACHED_UNINITIALIZED)
        return eRight;
    if (eRight == WCACHED_UNINITIALIZED || eRight == eLeft)
        return eLeft;
    return WCACHED_CONFLICT;
}

// One interested side is enough: with MODE1 available, NONE and MODE1 merge to MODE1. A mode that
// is not available is dropped even when both sides ask for it.
uint32_t MergeNeededWCache(COMPILER_STATE *psState, uint32_t eAvailable, uint32_t eLeft,
                           uint32_t eRight)
{
    QLU_ASSERT(psState, eLeft != WCACHED_UNINITIALIZED && eRight != WCACHED_UNINITIALIZED);
    if (eAvailable != WCACHED_NONE && eAvailable != WCACHED_CONFLICT &&
        (eLeft == eAvailable || eRight == eAvailable))
        return eAvailable;
    if (eLeft == WCACHED_CONFLICT || eRight == WCACHED_CONFLICT)
        return WCACHED_CONFLICT;
    return WCACHED_NONE;
}

WCACHE_FUNC *CalleeRecord(WCACHE_STATE *psWState, const INST *psCall)
{
    return &psWState->asFuncs[psCall->u.psCall->psTarget->uLabel];
}

// Forward transfer function: merges the predecessors' Out states into In, derives Out from the
// block's contents, and reports whether either changed.
bool ComputeAvailableWCache(COMPILER_STATE *psState, DFG *, CODEBLOCK *psBlock, void *pvBlockData,
                            uint32_t uNumInputs, void **apvInputs, void *pvUserData)
{
    WCACHE_STATE *psWState = static_cast<WCACHE_STATE *>(pvUserData);
    WCACHE_BLOCK *psRec = static_cast<WCACHE_BLOCK *>(pvBlockData);
    INST *psCall = NULL;
    bool bCall = IsCall(psState, psBlock, &psCall);
    const uint32_t ePrevIn = psRec->eAvailableWCacheIn, ePrevOut = psRec->eAvailableWCacheOut;
    // In the second sweep the entry state may differ from the NONE assumed at first. Blocks whose
    // first result was a conflict, or a mode with something already coming in, keep that result;
    // the rest are worked out again.
    if (psWState->bSecondSweep && !bCall && !psRec->bVisited &&
        (ePrevOut == WCACHED_CONFLICT || (IsModeState(ePrevOut) && ePrevIn != WCACHED_NONE)))
        return false;

    uint32_t eIn = WCACHED_NONE;
    bool bEntry = psBlock == psBlock->psOwner->psEntry;
    if (bEntry) {
        eIn = psWState->psFunc->eAvailableWCacheIn;
        QLU_ASSERT(psState, eIn != WCACHED_UNINITIALIZED);
    }
    if (uNumInputs > 0) {
        /* An entry that is also reached again keeps what the function is entered with. */
        if (!bEntry)
            eIn = WCACHED_UNINITIALIZED;
        // A predecessor not solved yet, such as a loop's back edge, is still uninitialised and
        // drops out of the merge. At least one input must have been solved, or the assertion below
        // fires.
        for (uint32_t uInput = 0; uInput < uNumInputs; uInput++)
            eIn = MergeAvailableWCache(
                eIn, static_cast<const WCACHE_BLOCK *>(apvInputs[uInput])->eAvailableWCacheOut);
        QLU_ASSERT(psState, eIn != WCACHED_UNINITIALIZED);
    }

    uint32_t eOut;
    bool bBecomesVisited = psWState->bSecondSweep;
    if (bCall) {
        WCACHE_FUNC *psCallee = CalleeRecord(psWState, psCall);
        // Collects the state at each call site for the callee, which is solved later in this
        // sweep. Sites bringing MODE1 and NONE make it CONFLICT, and no later site can undo that.
        if (psWState->bSecondSweep)
            psCallee->eAvailableWCacheIn = MergeAvailableWCache(psCallee->eAvailableWCacheIn, eIn);
        // NONE here means that the callee leaves the cache alone, because the first sweep entered
        // it with NONE and any writing path would have shown up as a mode or a conflict. The
        // caller's state then survives the call.
        eOut = psCallee->eAvailableWCacheOut == WCACHED_NONE ? eIn : psCallee->eAvailableWCacheOut;
    } else if (psWState->bSecondSweep && !psRec->bVisited && ePrevIn == WCACHED_NONE &&
               IsModeState(ePrevOut)) {
        /* The block fills the cache itself, whatever comes in. */
        eOut = ePrevOut;
        bBecomesVisited = false;
    } else if (eIn == WCACHED_MODE0) {
        // Mode 0 has the highest priority, so no iteration in the block can displace it and the
        // scan is skipped.
        eOut = eIn;
    } else {
        // Predicated iterations are left out: they may not execute, so the cache cannot be relied
        // on to hold their W afterwards.
        bool abHasMode[ITERATION_MODE_COUNT] = {};
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            if (IsCacheCapableIteration(psInst) && !IsPredicated(psInst))
                abHasMode[GetIterationWCacheState(psState, psInst) - WCACHED_MODE0] = true;
        // With no usable iteration the incoming state passes through. Otherwise the loop counts
        // down, so the lowest mode is assigned last and wins: modes 1 and 2 in one block give
        // MODE1.
        eOut = eIn;
        for (uint32_t uMode = ITERATION_MODE_COUNT; uMode-- > 0;)
            if (abHasMode[uMode])
                eOut = WCACHED_MODE0 + uMode;
    }
    if (bBecomesVisited)
        psRec->bVisited = 1;
    // Publishes the function's effect, which call blocks in its callers read.
    if (psBlock == psBlock->psOwner->psExit)
        psWState->psFunc->eAvailableWCacheOut = eOut;
    psRec->eAvailableWCacheIn = eIn;
    psRec->eAvailableWCacheOut = eOut;
    return eIn != ePrevIn || eOut != ePrevOut;
}

// Backward transfer function, so the inputs are the successors' records. It reads the available
// states, which must be final by now.
bool ComputeNeededWCache(COMPILER_STATE *psState, DFG *, CODEBLOCK *psBlock, void *pvBlockData,
                         uint32_t uNumInputs, void **apvInputs, void *pvUserData)
{
    WCACHE_STATE *psWState = static_cast<WCACHE_STATE *>(pvUserData);
    WCACHE_BLOCK *psRec = static_cast<WCACHE_BLOCK *>(pvBlockData);
    INST *psCall = NULL;
    bool bCall = IsCall(psState, psBlock, &psCall);
    if (psWState->bSecondSweep && !bCall && psRec->eNeededWCacheIn != WCACHED_NONE &&
        !psRec->bVisited)
        return false;
    const uint32_t ePrevIn = psRec->eNeededWCacheIn, ePrevOut = psRec->eNeededWCacheOut;

    uint32_t eOut =
        psBlock == psBlock->psOwner->psExit ? psWState->psFunc->eNeededWCacheOut : WCACHED_NONE;
    for (uint32_t uInput = 0; uInput < uNumInputs; uInput++)
        eOut = MergeNeededWCache(
            psState, psRec->eAvailableWCacheOut, eOut,
            static_cast<const WCACHE_BLOCK *>(apvInputs[uInput])->eNeededWCacheIn);
    // A need is kept only if the block can leave exactly that state behind; otherwise the
    // successors have to compute W themselves.
    if (eOut != psRec->eAvailableWCacheOut)
        eOut = WCACHED_NONE;

    uint32_t eIn;
    const uint32_t eAvailable = psRec->eAvailableWCacheIn;
    if (bCall) {
        WCACHE_FUNC *psCallee = CalleeRecord(psWState, psCall);
        uint32_t eCalleeNeed = psCallee->eNeededWCacheIn;
        // A callee without a need of its own lets the caller's later need pass through. Otherwise
        // the callee's need counts, as it comes first. Either is dropped unless it matches what is
        // available before the call.
        if (eCalleeNeed == WCACHED_NONE)
            eIn = eAvailable == eOut ? eOut : WCACHED_NONE;
        else
            eIn = eAvailable == eCalleeNeed ? eCalleeNeed : WCACHED_NONE;
        if (psWState->bSecondSweep) {
            psRec->bVisited = 1;
            // At the first call site solved there is nothing to merge with yet, so eOut stands in
            // for both sides and the merge's assertion holds.
            uint32_t eCurrent = psCallee->eNeededWCacheOut == WCACHED_UNINITIALIZED
                                    ? eOut
                                    : psCallee->eNeededWCacheOut;
            uint32_t eNeed =
                MergeNeededWCache(psState, psCallee->eAvailableWCacheOut, eCurrent, eOut);
            // One call site that wants the state the callee ends with is enough to make the callee
            // preserve it.
            psCallee->eNeededWCacheOut =
                eNeed == psCallee->eAvailableWCacheOut ? eNeed : WCACHED_NONE;
        }
    } else {
        // Predicated iterations count here, unlike in the forward problem: they may read the cache
        // although they may not fill it.
        uint32_t auCount[ITERATION_MODE_COUNT] = {};
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            if (IsCacheCapableIteration(psInst))
                auCount[GetIterationWCacheState(psState, psInst) - WCACHED_MODE0]++;
        // True for an iteration of the incoming mode anywhere in the block, not just at its start.
        bool bReadAtStart = IsModeState(eAvailable) && auCount[eAvailable - WCACHED_MODE0] > 0;
        if (bReadAtStart || (eAvailable == eOut && eAvailable != WCACHED_NONE)) {
            eIn = eAvailable;
        } else if (eAvailable != eOut && eOut != WCACHED_NONE) {
            // The successors want a mode that does not come in, so this block must produce it and
            // asks its predecessors for no particular mode.
            eIn = WCACHED_CONFLICT;
        } else {
            // Two iterations of one mode can share a W within the block even if nothing flows in
            // or out. CONFLICT marks that case for the rewrite.
            eIn = WCACHED_NONE;
            for (uint32_t uCount : auCount)
                if (psWState->bSecondSweep && uCount >= 2)
                    eIn = WCACHED_CONFLICT;
        }
        if (psWState->bSecondSweep)
            psRec->bVisited = 1;
    }
    if (psBlock == psBlock->psOwner->psEntry)
        psWState->psFunc->eNeededWCacheIn = eIn;
    psRec->eNeededWCacheIn = eIn;
    psRec->eNeededWCacheOut = eOut;
    return eIn != ePrevIn || eOut != ePrevOut;
}

/* Whether, after psFrom and up to psLast (the block's end when none), an iteration in state
 * eWanted comes before one in state eHeld. */
bool WantedBeforeHeld(COMPILER_STATE *psState, INST *psFrom, INST *psLast, uint32_t eWanted,
                      uint32_t eHeld)
{
    // Used to decide whether a write pays off. It does when the new W is read again before the W
    // it would displace is wanted.
    for (INST *psInst = GetNextInst(psFrom); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (IsCacheCapableIteration(psInst)) {
            uint32_t eState = GetIterationWCacheState(psState, psInst);
            if (eState == eWanted)
                return true;
            if (eState == eHeld)
                return false;
        }
        // Tested after the instruction itself, so psLast still counts as a possible reader.
        if (psInst == psLast)
            break;
    }
    return false;
}

// Walks the block once, tracking what the cache holds. With NONE available, MODE1 needed and
// iterations of modes 0, 0, 1, the first writes, the second reads it, and the third writes MODE1
// for the successors.
void RewriteIterationWCache(COMPILER_STATE *psState, CODEBLOCK *psBlock, const WCACHE_BLOCK *psRec)
{
    const uint32_t eAvailable = psRec->eAvailableWCacheIn, eNeeded = psRec->eNeededWCacheOut;
    auto bNothing = [](uint32_t e) { return e == WCACHED_NONE || e == WCACHED_CONFLICT; };
    if (bNothing(eAvailable) && bNothing(eNeeded) && psRec->eNeededWCacheIn != WCACHED_CONFLICT)
        return;
    // The last unpredicated iteration of the needed mode. Nothing may write after it, or the
    // successors would read the W of another mode.
    INST *psFinalWriter = NULL;
    bool bWritersAllowed = true;
    if (IsModeState(eNeeded)) {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            if (IsCacheCapableIteration(psInst) && !IsPredicated(psInst) &&
                GetIterationWCacheState(psState, psInst) == eNeeded)
                psFinalWriter = psInst;
        // Without such an iteration the needed W has to come in from the predecessors and survive
        // the whole block, so writing is forbidden throughout.
        bWritersAllowed = psFinalWriter != NULL;
    }
    ARG sCache = MakeArg(psState, QLU_REGTYPE_WCACHE, 0);
    uint32_t eHeld = eAvailable;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (!IsCacheCapableIteration(psInst))
            continue;
        uint32_t eState = GetIterationWCacheState(psState, psInst);
        // Predicated iterations may become readers too, since reading does not change what is
        // held.
        if (eState == eHeld) {
            psInst->u.psIteration->uWord = ITERATION_WCACHE_MODE_READ;
            SetSrcFromArg(psState, psInst, ITERATION_WCACHE_ARGINDEX, &sCache);
        } else if (bWritersAllowed && !IsPredicated(psInst) &&
                   ((psInst == psFinalWriter && eHeld != eNeeded) ||
                    WantedBeforeHeld(psState, psInst, psFinalWriter, eState, eHeld))) {
            psInst->u.psIteration->uWord = ITERATION_WCACHE_MODE_WRITE;
            // The cache becomes an extra destination after the existing ones, whose indices stay
            // as they were.
            uint32_t uDest = psInst->uDestCount;
            SetDestCount(psState, psInst, uDest + 1);
            SetDestFromArg(psState, psInst, uDest, &sCache);
            eHeld = eState;
        }
        // Holds also when the final writer turned out to be a reader: from here on its mode must
        // stay in the cache.
        if (psInst == psFinalWriter)
            bWritersAllowed = false;
    }
}

bool ProgramIterates(COMPILER_STATE *psState)
{
    return ProgramHasOpcode(psState, IFITERATION) || ProgramHasOpcode(psState, IFITERATIONP);
}

// Functions left out keep the zeroed record from the resize, with no block records.
bool TakesPart(const FUNC *psFunc)
{
    return psFunc->eProgram != PROGRAM_SECONDARY;
}

/* A function nothing calls starts with an empty cache; the others start as their call sites
 * agree. */
uint32_t EntryState(const FUNC *psFunc)
{
    return psFunc->psCallSiteHead == NULL ? WCACHED_NONE : WCACHED_UNINITIALIZED;
}

// The two flags are independent: bForward picks the problem solved inside each function,
// bLastToFirst the order of the functions. First to last relies on callees standing before their
// callers in the list, last to first on the reverse.
void Sweep(COMPILER_STATE *psState, WCACHE_STATE *psWState, bool bForward, bool bLastToFirst)
{
    PFN_DATAFLOW_TRANSFER pfn = bForward ? ComputeAvailableWCache : ComputeNeededWCache;
    for (FUNC *psFunc = bLastToFirst ? psState->psFnListTail : psState->psFnListHead;
         psFunc != NULL; psFunc = bLastToFirst ? psFunc->psPrevFunc : psFunc->psNextFunc) {
        if (!TakesPart(psFunc))
            continue;
        // The transfer functions reach the function's summary through this pointer, so it must be
        // set before solving.
        psWState->psFunc = &psWState->asFuncs[psFunc->uLabel];
        SolveDataflowProblem(psState, &psFunc->sCfg, bForward, false, sizeof(WCACHE_BLOCK),
                             psWState->psFunc->asBlocks.data(), pfn, NULL, psWState);
    }
}

/* Every bVisited cleared, and the pass flag. */
void ResetWCacheVisited(WCACHE_STATE *psWState)
{
    for (WCACHE_FUNC &sFunc : psWState->asFuncs)
        for (WCACHE_BLOCK &sBlock : sFunc.asBlocks)
            sBlock.bVisited = 0;
    psWState->bSecondSweep = false;
}

template <typename F> void ForEachTakingPart(COMPILER_STATE *psState, F fn)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (TakesPart(psFunc))
            fn(psFunc);
}

} // namespace

// The order is fixed: the backward problem reads the available states, and the rewrite needs both
// results. Each problem runs its callee-first sweep before its caller-first one.
void OptimiseIterationWCache(COMPILER_STATE *psState)
{
    if (!ProgramIterates(psState))
        return;
    WCACHE_STATE sWState;
    sWState.asFuncs.resize(psState->uMaxLabel);
    sWState.psFunc = NULL;
    ForEachTakingPart(psState, [&](FUNC *psFunc) {
        QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
        WCACHE_FUNC &sFunc = sWState.asFuncs[psFunc->uLabel];
        // Out starts uninitialised so that blocks not solved yet do not disturb the forward merge.
        sFunc = {WCACHED_NONE, WCACHED_UNINITIALIZED, WCACHED_NONE, WCACHED_NONE, {}};
        sFunc.asBlocks.assign(
            psFunc->sCfg.uNumBlocks,
            WCACHE_BLOCK{WCACHED_NONE, WCACHED_UNINITIALIZED, WCACHED_NONE, WCACHED_NONE, 0});
    });

    ResetWCacheVisited(&sWState);
    ForEachTakingPart(psState, [&](FUNC *psFunc) {
        // Entering with NONE makes each function's Out state its own effect, independent of its
        // callers.
        sWState.asFuncs[psFunc->uLabel].eAvailableWCacheIn = WCACHED_NONE;
    });
    Sweep(psState, &sWState, true, false);
    ForEachTakingPart(psState, [&](FUNC *psFunc) {
        sWState.asFuncs[psFunc->uLabel].eAvailableWCacheIn = EntryState(psFunc);
    });
    sWState.bSecondSweep = true;
    Sweep(psState, &sWState, true, true);

    // The forward problem has left its marks in bVisited, which the backward problem uses for
    // itself.
    ResetWCacheVisited(&sWState);
    ForEachTakingPart(psState, [&](FUNC *psFunc) {
        // With nothing wanted at the exit, eNeededWCacheIn shows only what the function itself
        // wants.
        sWState.asFuncs[psFunc->uLabel].eNeededWCacheOut = WCACHED_NONE;
    });
    Sweep(psState, &sWState, false, false);
    ForEachTakingPart(psState, [&](FUNC *psFunc) {
        // The same rule serves at the exit: a function nothing calls has nobody to leave a W for,
        // and the others wait for their call sites.
        sWState.asFuncs[psFunc->uLabel].eNeededWCacheOut = EntryState(psFunc);
    });
    sWState.bSecondSweep = true;
    Sweep(psState, &sWState, false, true);

    ForEachTakingPart(psState, [&](FUNC *psFunc) {
        const WCACHE_FUNC &sFunc = sWState.asFuncs[psFunc->uLabel];
        // Block records are indexed like apsAllBlocks, so the same index picks the block and its
        // solution.
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            RewriteIterationWCache(psState, psFunc->sCfg.apsAllBlocks[uIdx], &sFunc.asBlocks[uIdx]);
    });
}
