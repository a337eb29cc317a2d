/*
 * Block liveness.
 *
 * Liveness is a backward dataflow problem solved one function at a time on a
 * work list. Calls are followed through per-function summaries (what a
 * function may write and whether it has side effects), and a callee is
 * solved again only when the set live at its exit grows. A conditional
 * branch only counts as read when a block control dependent on it holds live
 * code, so a branch around dead code keeps neither its predicate nor the
 * compare that makes it alive.
 */
#include "opt/liveness.h"

#include <string.h>

#include <utility>

#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "execpred/cdg.h"
#include "inst.h"
#include "inst_groups.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/dce.h"
#include "opt/optpasses.h"
#include "opt/renameindex.h"

/* ---- Block records ---- */

BLOCK_LIVE_INOUT *GetBlockLiveInOutRecord(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                          CODEBLOCK *psBlock, bool bCreate)
{
    uint32_t uIdx = psBlock->uGlobalIdx;
    if (uIdx >= psLiveness->uBlockSetsSize) {
        QLU_ASSERT(psState, bCreate);
        /* Room for every block made so far, and doubling after that. */
        uint32_t uNewSize = psState->uGlobalBlockCount;
        if (uNewSize < 2 * psLiveness->uBlockSetsSize)
            uNewSize = 2 * psLiveness->uBlockSetsSize;
        if (uNewSize <= uIdx)
            uNewSize = uIdx + 1;
        uint32_t uPointer = (uint32_t)sizeof(BLOCK_LIVE_INOUT *);
        psLiveness->apsBlockSets = static_cast<BLOCK_LIVE_INOUT **>(
            PoolRealloc(psState, psLiveness->apsBlockSets, psLiveness->uBlockSetsSize * uPointer,
                        uNewSize * uPointer));
        memset(&psLiveness->apsBlockSets[psLiveness->uBlockSetsSize], 0,
               (uNewSize - psLiveness->uBlockSetsSize) * sizeof(BLOCK_LIVE_INOUT *));
        psLiveness->uBlockSetsSize = uNewSize;
    }
    BLOCK_LIVE_INOUT *psSets = psLiveness->apsBlockSets[uIdx];
    if (psSets != NULL)
        return psSets;
    QLU_ASSERT(psState, bCreate);
    psSets = static_cast<BLOCK_LIVE_INOUT *>(PoolAlloc(psState, sizeof(BLOCK_LIVE_INOUT)));
    LiveSet_InitTypes(psState, &psSets->sLiveIn);
    LiveSet_InitTypes(psState, &psSets->sLiveOut);
    psSets->bTerminatorLive = false;
    psSets->bHasLiveCode = false;
    psLiveness->apsBlockSets[uIdx] = psSets;
    return psSets;
}

void GetBlockLiveInOut(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock,
                       bool bCreate, REGISTER_LIVESET **ppsLiveIn, REGISTER_LIVESET **ppsLiveOut)
{
    BLOCK_LIVE_INOUT *psSets = GetBlockLiveInOutRecord(psState, psLiveness, psBlock, bCreate);
    if (ppsLiveIn != NULL)
        *ppsLiveIn = &psSets->sLiveIn;
    if (ppsLiveOut != NULL)
        *ppsLiveOut = &psSets->sLiveOut;
}

BLOCK_LIVE_INOUT *FindBlockLiveInOut(LIVENESS_INFO *psLiveness, const CODEBLOCK *psBlock)
{
    return psBlock->uGlobalIdx < psLiveness->uBlockSetsSize
               ? psLiveness->apsBlockSets[psBlock->uGlobalIdx]
               : NULL;
}

REGISTER_LIVESET *LookupBlockLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                     CODEBLOCK *psBlock, uint32_t uWhich)
{
    BLOCK_LIVE_INOUT *psSets = FindBlockLiveInOut(psLiveness, psBlock);
    QLU_ASSERT(psState, psSets != NULL);
    return uWhich == BLOCK_LIVE_OUT ? &psSets->sLiveOut : &psSets->sLiveIn;
}

void FreeLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    for (uint32_t uIdx = 0; uIdx < psLiveness->uBlockSetsSize; uIdx++) {
        BLOCK_LIVE_INOUT *psSets = psLiveness->apsBlockSets[uIdx];
        if (psSets == NULL)
            continue;
        LiveSet_DeinitTypes(psState, &psSets->sLiveIn);
        LiveSet_DeinitTypes(psState, &psSets->sLiveOut);
        PoolFree(psState, &psSets, sizeof(BLOCK_LIVE_INOUT));
    }
    if (psLiveness->apsBlockSets != NULL)
        PoolFree(psState, &psLiveness->apsBlockSets,
                 psLiveness->uBlockSetsSize * (uint32_t)sizeof(BLOCK_LIVE_INOUT *));
    psLiveness->uBlockSetsSize = 0;
    for (uint32_t uFunc = 0; uFunc < psLiveness->uNumFuncSummaries; uFunc++)
        LiveSet_DeinitTypes(psState, &psLiveness->asFuncSummary[uFunc].sDefs);
    if (psLiveness->asFuncSummary != NULL)
        PoolFree(psState, &psLiveness->asFuncSummary,
                 psLiveness->uNumFuncSummaries * (uint32_t)sizeof(FUNC_SUMMARY));
    psLiveness->uNumFuncSummaries = 0;
    FreeRenameIndex(psState, psLiveness);
}

/* ---- Reads and writes of instructions and terminators ---- */

/* An argument that may reach any register of its array. */
static bool IsArgIndexed(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_WHOLEARRAY;
}

/* A register-array element or shared register reached through a run-time index (an indexed
 * store's or load's source 1) may be any register of the array or constant range: it neither
 * kills the element it names nor keeps only that one live. A temporary that a memory access
 * indexes is itself the register written or read. */
static bool IndexReachesArray(const ARG *psArg, bool bDynamicIndex)
{
    return IsArgIndexed(psArg) || (bDynamicIndex && (psArg->uType == QLU_REGTYPE_REGARRAY ||
                                                     psArg->uType == QLU_REGTYPE_SHARED));
}

static bool IsDestArrayIndexed(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest)
{
    return IndexReachesArray(&psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest));
}

static bool IsSrcArrayIndexed(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    return IndexReachesArray(&psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg));
}

bool InstIsNeeded(COMPILER_STATE *, const INST *psInst)
{
    if (InstHasSideEffects(psInst))
        return true;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->abDestLive[uDest])
            return true;
    }
    return false;
}

static void AddInstUses(COMPILER_STATE *psState, INST *psInst, REGISTER_LIVESET *psSet)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOldDest = psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
        if (psOldDest != NULL && GetOldDestLiveBytes(psState, psInst, uDest) != 0)
            LiveSet_SetArgOrArray(psState, psSet, psOldDest, IsArgIndexed(psOldDest));
    }
    if (!InstIsNeeded(psState, psInst))
        return;
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        LiveSet_SetArg(psState, psSet, &psInst->sPredSrc);
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (GetLiveChansInArg(psState, psInst, uArg) != 0)
            LiveSet_SetArgOrArray(psState, psSet, psArg, IsSrcArrayIndexed(psState, psInst, uArg));
    }
}

void AddInstReadsToLiveSet(COMPILER_STATE *psState, INST *psInst, REGISTER_LIVESET *psSet)
{
    AddInstUses(psState, psInst, psSet);
}

static void RemoveInstDefs(COMPILER_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (!IsDestArrayIndexed(psState, psInst, uDest))
            LiveSet_ClearRegister(psState, psSet, psDest->uType, psDest->uNumber,
                                  psDest->uArrayOffset);
    }
}

void LiveSetStepBackOverInst(COMPILER_STATE *psState, INST *psInst, REGISTER_LIVESET *psSet)
{
    RemoveInstDefs(psState, psInst, psSet);
    AddInstUses(psState, psInst, psSet);
}

static void AddBlockTerminatorUses(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                   REGISTER_LIVESET *psSet)
{
    switch (psBlock->eType) {
    case CBTYPE_EXIT:
    case CBTYPE_UNCOND:
    case CBTYPE_NORETURN:
    case CBTYPE_EXECPRED_COND: /* reads the execution predicate, which no set tracks */
        return;
    case CBTYPE_COND:
        if (psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_EXECPRED)
            return;
        QLU_ASSERT(psState, psBlock->u.sCond.sPredSrc.uNumber != QLU_PREDREG_NONE);
        LiveSet_SetArg(psState, psSet, &psBlock->u.sCond.sPredSrc);
        return;
    case CBTYPE_SWITCH:
        LiveSet_SetArg(psState, psSet, &psBlock->u.sSwitch.sSwitchArg);
        return;
    case CBTYPE_BRLT:
        LiveSet_ClearRegister(psState, psSet, psBlock->u.sBRLT.sDest.uType,
                              psBlock->u.sBRLT.sDest.uNumber, psBlock->u.sBRLT.sDest.uArrayOffset);
        LiveSet_SetArg(psState, psSet, &psBlock->u.sBRLT.sSource);
        return;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown block terminator kind");
    }
}

void GetBlockEndLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock,
                        REGISTER_LIVESET *psDest)
{
    LiveSet_CopyTypes(psState, LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_OUT),
                      psDest);
    AddBlockTerminatorUses(psState, psBlock, psDest);
}

void RecomputeBlockLiveIn(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, !IsCall(psState, psBlock, NULL));
    REGISTER_LIVESET *psLiveIn = LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_IN);
    GetBlockEndLiveSet(psState, psLiveness, psBlock, psLiveIn);
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        if (psInst->eOpcode != IPHI)
            LiveSetStepBackOverInst(psState, psInst, psLiveIn);
    }
}

typedef struct _FIXED_REG_SEED {
    REGISTER_LIVESET *psSet;
    uint32_t eProgram;
    uint32_t eLocation;
} FIXED_REG_SEED;

static void AddFixedRegToSeed(COMPILER_STATE *psState, FIXED_REG *psFixedReg, void *pvUser)
{
    FIXED_REG_SEED *psSeed = static_cast<FIXED_REG_SEED *>(pvUser);
    if (psFixedReg->eProgram != psSeed->eProgram || psFixedReg->eLocation != psSeed->eLocation)
        return;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        if (GetFixedRegChanMask(psFixedReg, uReg) == 0)
            continue;
        if (psFixedReg->uRegArrayIdx != QLU_UNDEF)
            LiveSet_SetRegister(psState, psSeed->psSet, QLU_REGTYPE_REGARRAY,
                                psFixedReg->uRegArrayIdx, psFixedReg->uRegArrayOffset + uReg);
        else
            LiveSet_SetRegister(psState, psSeed->psSet, psFixedReg->uVRegType,
                                psFixedReg->auVRegNum[uReg], 0);
    }
}

void SetLiveFixedRegs(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t eProgram,
                      uint32_t eLocation)
{
    LiveSet_Clear(psState, psSet);
    FIXED_REG_SEED sSeed = {psSet, eProgram, eLocation};
    ForAllFixedRegs(psState, AddFixedRegToSeed, &sSeed);
}

/* ---- Solving one program ---- */

typedef struct _FUNC_LIVENESS {
    bool bActive;
    bool bAnalysed;
    FUNC *psFunc;
    FUNC_SUMMARY *psSummary;
    CONTROL_DEPENDENCE_GRAPH *psCdg;
    REGISTER_LIVESET sTouched;      /* read or written, callees included */
    REGISTER_LIVESET sEntryExposed; /* live at entry and touched */
    /* Per block (uIdx): its sets. The solver's datum of a block is its sLiveIn itself, so a
     * visit writes the new live-in once instead of into a datum and then into the record. */
    BLOCK_LIVE_INOUT **apsSets;
    /* Where a visit builds the new live-in before it takes the place of the old one: the old
     * one's leaves come back here, so visits reuse them rather than allocating a set each. */
    REGISTER_LIVESET sScratch;
    bool bVisiting; /* a visit of one of its blocks is under way (sScratch is in use) */
    DFG *psDfg;                     /* while being solved */
    struct _FUNC_LIVENESS *psOuter; /* the solve stack, innermost first */
} FUNC_LIVENESS;

typedef struct _PROGRAM_LIVENESS {
    LIVENESS_INFO *psLiveness;
    bool bExecPred;
    FUNC_LIVENESS *asFuncs; /* by label */
    FUNC_LIVENESS *psSolving;
    /* A call's step needs its callee solved first: the visit stops, the callee's solve goes on
     * the stack, and the visit is made again once it is done. The solves are a stack of their
     * own rather than nested calls, so a chain of calls as deep as the program likes needs no
     * more of the thread's stack than one call. */
    FUNC *psSolveFirst;
} PROGRAM_LIVENESS;

static FUNC_LIVENESS *FuncRecord(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg, FUNC *psFunc)
{
    QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
    FUNC_LIVENESS *psRecord = &psProg->asFuncs[psFunc->uLabel];
    QLU_ASSERT(psState, psRecord->bActive);
    return psRecord;
}

bool IsSubroutine(COMPILER_STATE *psState, const FUNC *psFunc)
{
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
        if (GetProgramFunction(psState, eProgram) == psFunc)
            return false;
    }
    return true;
}

/* The function whose exit writes the shader's outputs. */
static FUNC *GetOutputWritingFunc(COMPILER_STATE *psState)
{
    FUNC *psSampleRate = GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE);
    return psSampleRate != NULL ? psSampleRate : GetProgramFunction(psState, PROGRAM_MAIN);
}

static void MarkBlockTerminatorLive(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg,
                                    CODEBLOCK *psBlock)
{
    BLOCK_LIVE_INOUT *psSets = GetBlockLiveInOutRecord(psState, psProg->psLiveness, psBlock, true);
    if (psSets->bTerminatorLive)
        return;
    psSets->bTerminatorLive = true;
    FUNC_LIVENESS *psRecord = FuncRecord(psState, psProg, psBlock->psOwner->psFunc);
    if (psRecord->psDfg != NULL)
        DFG_QueueBlock(psState, psRecord->psDfg, psBlock);
}

static void MarkControllingBlocksLive(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg,
                                      CODEBLOCK *psBlock)
{
    FUNC_LIVENESS *psRecord = FuncRecord(psState, psProg, psBlock->psOwner->psFunc);
    CDG_ITERATOR sIter;
    for (CDGIterator_Init(psState, psRecord->psCdg, psBlock, &sIter), CDGIterator_Next(&sIter);
         sIter.psResult != NULL; CDGIterator_Next(&sIter))
        MarkBlockTerminatorLive(psState, psProg, sIter.psResult->psBranch);
}

bool CallIsLive(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, const INST *psCall,
                const REGISTER_LIVESET *psLive)
{
    FUNC *psCallee = psCall->u.psCall->psTarget;
    QLU_ASSERT(psState, psCallee->uLabel < psLiveness->uNumFuncSummaries);
    const FUNC_SUMMARY *psSummary = &psLiveness->asFuncSummary[psCallee->uLabel];
    if (psSummary->bHasSideEffects)
        return true;
    if ((psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0) {
        for (uint32_t uDest = 0; uDest < psCall->uDestCount; uDest++) {
            if (psCall->abDestLive[uDest])
                return true;
        }
        /* Temporaries and predicates travel through the call's arguments in
         * SSA form, but register arrays stay out of it until they are
         * converted: a callee's element writes are still implicit, and only
         * the shared registers below can show them. */
    }
    return !LiveSet_IsDisjoint(psState, &psSummary->sDefs, psLive);
}

/* Steps backwards over a call: returns whether it is needed. When the callee must be solved
 * first, it is left in psProg->psSolveFirst and psLive is unfinished. */
static bool StepBackOverCall(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg, INST *psCall,
                             REGISTER_LIVESET *psLive)
{
    if (!CallIsLive(psState, psProg->psLiveness, psCall, psLive)) {
        for (uint32_t uDest = 0; uDest < psCall->uDestCount; uDest++)
            psCall->abDestLive[uDest] = false;
        return false;
    }
    FUNC *psCallee = psCall->u.psCall->psTarget;
    FUNC_LIVENESS *psCalleeRecord = FuncRecord(psState, psProg, psCallee);
    QLU_ASSERT(psState, psCall->uDestCount == psCallee->sOut.uCount);
    QLU_ASSERT(psState, psCall->uArgumentCount == psCallee->sIn.uCount);

    /* What is live after the call is live at the callee's exit, read
     * through the callee's output registers. */
    REGISTER_LIVESET sAtExit;
    LiveSet_InitTypes(psState, &sAtExit);
    LiveSet_CopyTypes(psState, psLive, &sAtExit);
    for (uint32_t uDest = 0; uDest < psCall->uDestCount; uDest++) {
        const ARG *psDest = &psCall->asDest[uDest];
        bool bLive = LiveSet_IsArgOrArrayLive(psState, psLive, psDest, false);
        psCall->abDestLive[uDest] = bLive;
        if (bLive) {
            const FUNC_INOUT_ENTRY *psOut = &psCallee->sOut.asArray[uDest];
            LiveSet_SetRegister(psState, &sAtExit, psOut->uType, psOut->uNumber,
                                psOut->uArrayOffset);
        }
        LiveSet_ClearRegister(psState, psLive, psDest->uType, psDest->uNumber,
                              psDest->uArrayOffset);
        LiveSet_ClearRegister(psState, &sAtExit, psDest->uType, psDest->uNumber,
                              psDest->uArrayOffset);
    }
    REGISTER_LIVESET *psExitOut =
        &GetBlockLiveInOutRecord(psState, psProg->psLiveness, psCallee->sCfg.psExit, true)
             ->sLiveOut;
    REGISTER_LIVESET sBefore;
    LiveSet_InitTypes(psState, &sBefore);
    LiveSet_CopyTypes(psState, psExitOut, &sBefore);
    LiveSet_Union(psState, psExitOut, &sAtExit);
    bool bGrew = !LiveSet_Equal(psState, &sBefore, psExitOut);
    LiveSet_DeinitTypes(psState, &sBefore);
    LiveSet_DeinitTypes(psState, &sAtExit);
    if (bGrew || !psCalleeRecord->bAnalysed) {
        psCalleeRecord->bAnalysed = true;
        psProg->psSolveFirst = psCallee;
        return true;
    }

    LiveSet_Combine(psState, psLive, &psCalleeRecord->sTouched, LIVESET_OP_DIFFERENCE);
    LiveSet_Union(psState, psLive, &psCalleeRecord->sEntryExposed);
    for (uint32_t uArg = 0; uArg < psCall->uArgumentCount; uArg++) {
        const FUNC_INOUT_ENTRY *psIn = &psCallee->sIn.asArray[uArg];
        if (!LiveSet_CheckRegister(psState, psLive, psIn->uType, psIn->uNumber, psIn->uArrayOffset))
            continue;
        LiveSet_ClearRegister(psState, psLive, psIn->uType, psIn->uNumber, psIn->uArrayOffset);
        LiveSet_SetArgOrArray(psState, psLive, &psCall->asArg[uArg],
                              IsArgIndexed(&psCall->asArg[uArg]));
    }
    return true;
}

static void ForEachBlockPhi(CODEBLOCK *psBlock, void (*pfn)(INST *, void *), void *pvData)
{
    for (QLU_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != NULL;) {
        QLU_LIST_ENTRY *psNext = psEntry->psNext;
        pfn(QLU_CONTAINER_OF(psEntry, PHI_PARAMS, sPhiListLink)->psInst, pvData);
        psEntry = psNext;
    }
}

typedef struct _PHI_EDGE_CONTEXT {
    COMPILER_STATE *psState;
    REGISTER_LIVESET *psLiveOut;
    uint32_t uEdge;
    bool bAnyUsed;
} PHI_EDGE_CONTEXT;

static void MarkPhiUse(INST *psPhi, void *pvData)
{
    PHI_EDGE_CONTEXT *psCtx = static_cast<PHI_EDGE_CONTEXT *>(pvData);
    bool bUsed =
        LiveSet_IsArgOrArrayLive(psCtx->psState, psCtx->psLiveOut, &psPhi->asDest[0], false);
    psPhi->abDestLive[0] = bUsed;
    psCtx->bAnyUsed |= bUsed;
}

static void RemovePhiDest(INST *psPhi, void *pvData)
{
    PHI_EDGE_CONTEXT *psCtx = static_cast<PHI_EDGE_CONTEXT *>(pvData);
    const ARG *psDest = &psPhi->asDest[0];
    LiveSet_ClearRegister(psCtx->psState, psCtx->psLiveOut, psDest->uType, psDest->uNumber,
                          psDest->uArrayOffset);
}

static void AddPhiEdgeArg(INST *psPhi, void *pvData)
{
    PHI_EDGE_CONTEXT *psCtx = static_cast<PHI_EDGE_CONTEXT *>(pvData);
    if (psPhi->abDestLive[0] && psCtx->uEdge < psPhi->uArgumentCount)
        LiveSet_SetArg(psCtx->psState, psCtx->psLiveOut, &psPhi->asArg[psCtx->uEdge]);
}

static bool LivenessTransferBlock(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock,
                                  void *pvBlockData, uint32_t uNumInputs, void **apvInputs,
                                  void *pvUserData)
{
    PROGRAM_LIVENESS *psProg = static_cast<PROGRAM_LIVENESS *>(pvUserData);
    FUNC *psFunc = psBlock->psOwner->psFunc;
    FUNC_LIVENESS *psRecord = FuncRecord(psState, psProg, psFunc);
    psRecord->psDfg = psDfg;
    BLOCK_LIVE_INOUT *psSets = psRecord->apsSets[psBlock->uIdx];
    QLU_ASSERT(psState, pvBlockData == &psSets->sLiveIn);

    /* The new live-in is built apart from the old, which a back edge into the block and the
     * comparison below still read. A visit that begins while another of the same function is
     * under way (a call back into it) builds its own. */
    REGISTER_LIVESET sOwnScratch;
    bool bOwnScratch = psRecord->bVisiting;
    REGISTER_LIVESET *psData = bOwnScratch ? &sOwnScratch : &psRecord->sScratch;
    if (bOwnScratch)
        LiveSet_InitTypes(psState, &sOwnScratch);
    psRecord->bVisiting = true;

    /* Live out: the union of the successors' live-ins; an exit keeps what
     * was seeded or what its callers made live. The solver's inputs are the
     * successors along the edges it follows (the execution-predicated view
     * may drop some). The first is copied over the old live-out, whose
     * leaves it reuses, rather than joined to an emptied set. */
    uint32_t uFirstJoined = 0;
    if (psBlock->uNumSuccs == 0) {
        QLU_ASSERT(psState, (psBlock->eType == CBTYPE_EXIT && psBlock == psFunc->sCfg.psExit) ||
                                psBlock->eType == CBTYPE_NORETURN);
    } else if (uNumInputs > 0) {
        LiveSet_CopyTypes(psState, static_cast<REGISTER_LIVESET *>(apvInputs[0]),
                          &psSets->sLiveOut);
        uFirstJoined = 1;
    } else {
        LiveSet_Clear(psState, &psSets->sLiveOut);
    }
    for (uint32_t uInput = uFirstJoined; uInput < uNumInputs; uInput++)
        LiveSet_Union(psState, &psSets->sLiveOut,
                      static_cast<REGISTER_LIVESET *>(apvInputs[uInput]));

    /* The successors' PHIs: a used PHI reads exactly its argument for each edge that reaches
     * it, and makes the branches that choose the edge live. Both edges of a branch may lead to
     * one block whose PHIs tell them apart, so every PHI is judged against the whole live-out
     * before any PHI's destination leaves it, and a block reached twice is judged once. */
    auto bFirstEdgeTo = [psBlock](uint32_t uSucc) {
        for (uint32_t uEarlier = 0; uEarlier < uSucc; uEarlier++)
            if (psBlock->asSuccs[uEarlier].psDest == psBlock->asSuccs[uSucc].psDest)
                return false;
        return true;
    };
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (ListIsEmpty(&psSucc->sPHIInstList) || !bFirstEdgeTo(uSucc))
            continue;
        PHI_EDGE_CONTEXT sCtx = {psState, &psSets->sLiveOut, psBlock->asSuccs[uSucc].uDestIdx,
                                 false};
        ForEachBlockPhi(psSucc, MarkPhiUse, &sCtx);
        if (sCtx.bAnyUsed) {
            for (uint32_t uPred = 0; uPred < psSucc->uNumPreds; uPred++) {
                CODEBLOCK *psPred = psSucc->asPreds[uPred].psDest;
                if (psPred->uNumSuccs == 1)
                    MarkControllingBlocksLive(psState, psProg, psPred);
                else
                    MarkBlockTerminatorLive(psState, psProg, psPred);
            }
        }
    }
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        PHI_EDGE_CONTEXT sCtx = {psState, &psSets->sLiveOut, psBlock->asSuccs[uSucc].uDestIdx,
                                 false};
        if (psSucc != psBlock && bFirstEdgeTo(uSucc))
            ForEachBlockPhi(psSucc, RemovePhiDest, &sCtx);
    }
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        PHI_EDGE_CONTEXT sCtx = {psState, &psSets->sLiveOut, psBlock->asSuccs[uSucc].uDestIdx,
                                 false};
        ForEachBlockPhi(psSucc, AddPhiEdgeArg, &sCtx);
    }

    LiveSet_CopyTypes(psState, &psSets->sLiveOut, psData);
    bool bLiveCode = psSets->bTerminatorLive != 0;
    if (psSets->bTerminatorLive)
        AddBlockTerminatorUses(psState, psBlock, psData);

    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            psInst->abDestLive[uDest] =
                LiveSet_IsArgOrArrayLive(psState, psData, &psInst->asDest[uDest],
                                         IsDestArrayIndexed(psState, psInst, uDest));
        if (psInst->eOpcode == IPHI)
            continue;
        if (psInst->eOpcode == ICALL) {
            bLiveCode |= StepBackOverCall(psState, psProg, psInst, psData);
            if (psProg->psSolveFirst != NULL) {
                /* Made again from the start once the callee is solved: the new live-out is
                 * the same then, and the step finds the callee's exit already holding what
                 * this call makes live there. */
                DFG_SuspendVisit(psState, psDfg);
                if (bOwnScratch)
                    LiveSet_DeinitTypes(psState, &sOwnScratch);
                else
                    psRecord->bVisiting = false;
                return false;
            }
            continue;
        }
        if (InstIsNeeded(psState, psInst)) {
            bLiveCode = true;
            RemoveInstDefs(psState, psInst, psData);
        }
        AddInstUses(psState, psInst, psData);
    }

    if (bLiveCode) {
        psSets->bHasLiveCode = true;
        MarkControllingBlocksLive(psState, psProg, psBlock);
    }

    if (IsSubroutine(psState, psFunc) && psBlock == psFunc->sCfg.psEntry) {
        REGISTER_LIVESET sExposed;
        LiveSet_InitTypes(psState, &sExposed);
        LiveSet_CopyTypes(psState, psData, &sExposed);
        LiveSet_Combine(psState, &sExposed, &psRecord->sTouched, LIVESET_OP_INTERSECT);
        if (!LiveSet_Equal(psState, &sExposed, &psRecord->sEntryExposed)) {
            LiveSet_CopyTypes(psState, &sExposed, &psRecord->sEntryExposed);
            /* Callers being solved see the new entry set at their calls. They are found
             * through the function's call sites, not by scanning every block of every solve
             * on the stack, which a long chain of calls would make quadratic. */
            for (INST *psSite = psFunc->psCallSiteHead; psSite != NULL;
                 psSite = psSite->u.psCall->psNextCallSite) {
                CODEBLOCK *psCaller = psSite->psBlock;
                if (psCaller == NULL)
                    continue;
                FUNC *psCallerFunc = psCaller->psOwner->psFunc;
                if (psCallerFunc->uLabel >= psState->uMaxLabel)
                    continue;
                FUNC_LIVENESS *psOuter = &psProg->asFuncs[psCallerFunc->uLabel];
                INST *psCall;
                if (psOuter->bActive && psOuter->psDfg != NULL &&
                    IsCall(psState, psCaller, &psCall) && psCall == psSite)
                    DFG_QueueBlock(psState, psOuter->psDfg, psCaller);
            }
        }
        LiveSet_DeinitTypes(psState, &sExposed);
    }

    bool bChanged = !LiveSet_Equal(psState, &psSets->sLiveIn, psData);
    std::swap(psSets->sLiveIn, *psData);
    if (bOwnScratch)
        LiveSet_DeinitTypes(psState, &sOwnScratch);
    else
        psRecord->bVisiting = false;
    return bChanged;
}

static void *GetBlockLiveIn(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvRecord)
{
    return &static_cast<FUNC_LIVENESS *>(pvRecord)->apsSets[psBlock->uIdx]->sLiveIn;
}

static void BeginFunctionSolve(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg, FUNC *psFunc)
{
    FUNC_LIVENESS *psRecord = FuncRecord(psState, psProg, psFunc);
    /* Functions do not recurse, so none is on the stack twice. */
    QLU_ASSERT(psState, psRecord->psDfg == NULL);
    psRecord->psOuter = psProg->psSolving;
    psProg->psSolving = psRecord;
    DFG *psDfg = DFG_Create(psState);
    DFG_AddCFG(psState, psFunc->sCfg.uNumBlocks, psFunc->sCfg.apsAllBlocks, psDfg,
               psProg->bExecPred, NULL);
    psRecord->psDfg = psDfg;
    DFG_BeginSolve(psState, psDfg, false, GetBlockLiveIn, psRecord, LivenessTransferBlock, NULL,
                   psProg);
}

/* Solves psFunc and, as their calls are reached, its callees. */
static void SolveFunctionLiveness(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg, FUNC *psFunc)
{
    FUNC_LIVENESS *psBottom = psProg->psSolving;
    BeginFunctionSolve(psState, psProg, psFunc);
    while (psProg->psSolving != psBottom) {
        FUNC_LIVENESS *psRecord = psProg->psSolving;
        if (!DFG_ContinueSolve(psState, psRecord->psDfg)) {
            FUNC *psCallee = psProg->psSolveFirst;
            QLU_ASSERT(psState, psCallee != NULL);
            psProg->psSolveFirst = NULL;
            BeginFunctionSolve(psState, psProg, psCallee);
            continue;
        }
        DFG_EndSolve(psState, psRecord->psDfg);
        DFG_Destroy(psState, psRecord->psDfg);
        psRecord->psDfg = NULL;
        psProg->psSolving = psRecord->psOuter;
        psRecord->psOuter = NULL;
    }
}

static void SummariseSubroutine(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg,
                                FUNC_LIVENESS *psRecord)
{
    FUNC_SUMMARY *psSummary = psRecord->psSummary;
    CFG *psCfg = &psRecord->psFunc->sCfg;
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            if (psInst->eOpcode == ICALL) {
                FUNC *psCallee = psInst->u.psCall->psTarget;
                FUNC_SUMMARY *psCalleeSummary =
                    &psProg->psLiveness->asFuncSummary[psCallee->uLabel];
                psSummary->bHasSideEffects |= psCalleeSummary->bHasSideEffects;
                LiveSet_Union(psState, &psRecord->sTouched,
                              &FuncRecord(psState, psProg, psCallee)->sTouched);
                LiveSet_Union(psState, &psSummary->sDefs, &psCalleeSummary->sDefs);
            } else if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0) {
                psSummary->bHasSideEffects = true;
            }
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG *psDest = &psInst->asDest[uDest];
                if (psDest->uType == QLU_REGTYPE_REGARRAY) {
                    QLU_ASSERT(psState, psDest->uNumber < psState->uNumVecArrayRegs);
                    if (psState->apsVecArrayReg[psDest->uNumber]->uRegType != QLU_REGTYPE_TEMP)
                        psSummary->bHasSideEffects = true;
                }
                LiveSet_SetArgOrArray(psState, &psSummary->sDefs, psDest,
                                      IsDestArrayIndexed(psState, psInst, uDest));
                psInst->abDestLive[uDest] = true;
            }
            AddInstUses(psState, psInst, &psRecord->sTouched);
        }
        AddBlockTerminatorUses(psState, psBlock, &psRecord->sTouched);
    }
    LiveSet_Union(psState, &psRecord->sTouched, &psSummary->sDefs);
}

/* Callees before callers, so that a caller's summary takes in its callees'. */
static void SummariseInCallOrder(COMPILER_STATE *psState, PROGRAM_LIVENESS *psProg,
                                 uint32_t eProgram)
{
    uint32_t uMaxDepth = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        uMaxDepth = psFunc->uCallDepth > uMaxDepth ? psFunc->uCallDepth : uMaxDepth;
    for (uint32_t uDepth = 0; uDepth <= uMaxDepth; uDepth++) {
        for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
            if (psFunc->eProgram == eProgram && psFunc->uCallDepth == uDepth &&
                IsSubroutine(psState, psFunc))
                SummariseSubroutine(psState, psProg, FuncRecord(psState, psProg, psFunc));
        }
    }
}

/* Whether each block's chain of immediate post-dominators reaches the
 * function's exit (by uIdx). Each chain is followed only until a block whose
 * answer is known, so the whole function costs one pass. */
static uint8_t *ComputePostDomReachesExit(COMPILER_STATE *psState, CFG *psCfg)
{
    enum { UNKNOWN = 0, REACHES = 1, ENDS = 2, ON_PATH = 3 };
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    QLU_ASSERT(psState, uNumBlocks > 0);
    uint8_t *abState = static_cast<uint8_t *>(PoolAlloc(psState, uNumBlocks));
    memset(abState, UNKNOWN, uNumBlocks);
    for (uint32_t uStart = 0; uStart < uNumBlocks; uStart++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uStart];
        uint8_t bAnswer = ENDS;
        while (psBlock != NULL) {
            if (psBlock == psCfg->psExit) {
                bAnswer = REACHES;
                break;
            }
            uint8_t bKnown = abState[psBlock->uIdx];
            if (bKnown == REACHES || bKnown == ENDS) {
                bAnswer = bKnown;
                break;
            }
            abState[psBlock->uIdx] = ON_PATH;
            psBlock = psBlock->sPostDom.psParent;
        }
        for (CODEBLOCK *psPath = psCfg->apsAllBlocks[uStart];
             psPath != NULL && abState[psPath->uIdx] == ON_PATH; psPath = psPath->sPostDom.psParent)
            abState[psPath->uIdx] = bAnswer;
    }
    return abState;
}

/* A branch the program may never get past: a loop's back edge, or an edge
 * from which no post-dominator chain reaches the exit. */
static bool BranchAlwaysLive(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                             const uint8_t *abReachesExit)
{
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (IsLoopHeader(psState, psSucc) && BlockInLoop(psBlock, psSucc))
            return true;
        if (psSucc != psBlock->psOwner->psExit && abReachesExit[psSucc->uIdx] != 1)
            return true;
    }
    return false;
}

void ComputeProgramLiveness(COMPILER_STATE *psState, uint32_t eProgram, LIVENESS_INFO *psLiveness,
                            bool bExecPred)
{
    FUNC *psEntryFunc = GetProgramFunction(psState, eProgram);
    QLU_ASSERT(psState, psEntryFunc != NULL);

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc->eProgram != eProgram)
            continue;
        CleanupCFG(psState, &psFunc->sCfg, NULL, NULL);
        ComputeLoopInfo(psState, &psFunc->sCfg);
        UpdateDominators(psState, &psFunc->sCfg);
    }

    PROGRAM_LIVENESS sProg = {psLiveness, bExecPred, NULL, NULL, NULL};
    uint32_t uNumFuncs = psState->uMaxLabel;
    sProg.asFuncs = static_cast<FUNC_LIVENESS *>(
        PoolAlloc(psState, uNumFuncs * (uint32_t)sizeof(FUNC_LIVENESS)));
    for (uint32_t uFunc = 0; uFunc < uNumFuncs; uFunc++)
        sProg.asFuncs[uFunc].bActive = false;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc->eProgram != eProgram)
            continue;
        FUNC_LIVENESS *psRecord = &sProg.asFuncs[psFunc->uLabel];
        psRecord->bActive = true;
        psRecord->bAnalysed = false;
        psRecord->psFunc = psFunc;
        psRecord->psSummary = &psLiveness->asFuncSummary[psFunc->uLabel];
        psRecord->psSummary->bHasSideEffects = false;
        LiveSet_Clear(psState, &psRecord->psSummary->sDefs);
        LiveSet_InitTypes(psState, &psRecord->sTouched);
        LiveSet_InitTypes(psState, &psRecord->sEntryExposed);
        psRecord->psDfg = NULL;
        psRecord->psOuter = NULL;
        uint32_t uNumBlocks = psFunc->sCfg.uNumBlocks;
        psRecord->apsSets = static_cast<BLOCK_LIVE_INOUT **>(
            PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(BLOCK_LIVE_INOUT *)));
        LiveSet_InitTypes(psState, &psRecord->sScratch);
        psRecord->bVisiting = false;
        uint8_t *abReachesExit = ComputePostDomReachesExit(psState, &psFunc->sCfg);
        for (uint32_t uBlock = 0; uBlock < uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
            BLOCK_LIVE_INOUT *psSets = GetBlockLiveInOutRecord(psState, psLiveness, psBlock, true);
            psRecord->apsSets[uBlock] = psSets;
            /* The solve starts every block from nothing live, whatever an earlier solve of the
             * record left. */
            LiveSet_Clear(psState, &psSets->sLiveIn);
            psSets->bHasLiveCode = false;
            psSets->bTerminatorLive =
                psBlock->uNumSuccs > 0 && BranchAlwaysLive(psState, psBlock, abReachesExit);
            if (psBlock == psFunc->sCfg.psExit)
                LiveSet_Clear(psState, &psSets->sLiveOut);
        }
        PoolFree(psState, &abReachesExit, uNumBlocks);
        psRecord->psCdg = CreateControlDependenceGraph(psState, psFunc);
    }
    SummariseInCallOrder(psState, &sProg, eProgram);

    /* The program's exit: what the next stage reads. */
    REGISTER_LIVESET *psExitOut =
        &GetBlockLiveInOutRecord(psState, psLiveness, psEntryFunc->sCfg.psExit, true)->sLiveOut;
    FUNC *psOutputFunc = GetOutputWritingFunc(psState);
    if (psEntryFunc == psOutputFunc) {
        SetLiveFixedRegs(psState, psExitOut, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT);
    } else if (eProgram == PROGRAM_MAIN) {
        if ((psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0)
            SetLiveFixedRegs(psState, psExitOut, PROGRAM_MAIN,
                             FIXED_REG_LOCATION_SAMPLE_RATE_INPUT);
        else
            LiveSet_CopyTypes(
                psState,
                LookupBlockLiveSet(psState, psLiveness, psOutputFunc->sCfg.psEntry, BLOCK_LIVE_IN),
                psExitOut);
    } else if (eProgram == PROGRAM_SECONDARY) {
        SetLiveFixedRegs(psState, psExitOut, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT);
    } else {
        QLU_ASSERT(psState, eProgram == PROGRAM_LOCAL_MEMORY_UPDATE);
    }

    FuncRecord(psState, &sProg, psEntryFunc)->bAnalysed = true;
    SolveFunctionLiveness(psState, &sProg, psEntryFunc);

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc->eProgram != eProgram)
            continue;
        FUNC_LIVENESS *psRecord = &sProg.asFuncs[psFunc->uLabel];
        FreeControlDependenceGraph(psState, psRecord->psCdg);
        LiveSet_DeinitTypes(psState, &psRecord->sScratch);
        PoolFree(psState, &psRecord->apsSets,
                 psFunc->sCfg.uNumBlocks * (uint32_t)sizeof(BLOCK_LIVE_INOUT *));
        LiveSet_DeinitTypes(psState, &psRecord->sTouched);
        LiveSet_DeinitTypes(psState, &psRecord->sEntryExposed);
    }
    PoolFree(psState, &sProg.asFuncs, uNumFuncs * (uint32_t)sizeof(FUNC_LIVENESS));

    /* Every reader of the secondary program's results is known now. */
    if (eProgram == PROGRAM_LOCAL_MEMORY_UPDATE ||
        (eProgram == PROGRAM_MAIN &&
         GetProgramFunction(psState, PROGRAM_LOCAL_MEMORY_UPDATE) == NULL))
        DropUnusedSecondaryResults(psState, psLiveness);
}

void ComputeProgramLivenessIfUsed(COMPILER_STATE *psState, uint32_t eProgram,
                                  LIVENESS_INFO *psLiveness, bool bExecPred)
{
    if (GetProgramFunction(psState, eProgram) != NULL)
        ComputeProgramLiveness(psState, eProgram, psLiveness, bExecPred);
}

void ComputeLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, bool bExecPred,
                     bool bRenameIndex)
{
    psLiveness->apsBlockSets = NULL;
    psLiveness->uBlockSetsSize = 0;
    psLiveness->psRenameMap = NULL;
    psLiveness->uRenameRegLimit = 0;
    psLiveness->uNumFuncSummaries = psState->uMaxLabel;
    psLiveness->asFuncSummary = static_cast<FUNC_SUMMARY *>(
        PoolAlloc(psState, psState->uMaxLabel * (uint32_t)sizeof(FUNC_SUMMARY)));
    for (uint32_t uFunc = 0; uFunc < psState->uMaxLabel; uFunc++) {
        psLiveness->asFuncSummary[uFunc].bHasSideEffects = false;
        LiveSet_InitTypes(psState, &psLiveness->asFuncSummary[uFunc].sDefs);
    }

    /* The output-writing program first: what the others must produce
     * depends on what it reads. */
    ComputeProgramLivenessIfUsed(psState, PROGRAM_MAIN_SAMPLERATE, psLiveness, bExecPred);
    ComputeProgramLivenessIfUsed(psState, PROGRAM_MAIN, psLiveness, bExecPred);
    ComputeProgramLivenessIfUsed(psState, PROGRAM_LOCAL_MEMORY_UPDATE, psLiveness, bExecPred);
    ComputeProgramLivenessIfUsed(psState, PROGRAM_SECONDARY, psLiveness, bExecPred);
    if (bRenameIndex)
        BuildRenameIndex(psState, psLiveness);
}

/* ---- The allocation pair ---- */

/* Register allocation builds two interference graphs, each from a liveness
 * record of its own that it then keeps up to date separately, with the rename
 * index that allocation's renames use. The main graph's record follows the
 * paths instances can take through converted code: an if's skip edge and its
 * else's skip edge together make a path through neither arm, on which the
 * arms' copies into a join's register never happen, and the plain view would
 * carry every such register back to the entry. */
static const uint32_t PROGRAM_LIVENESS_COUNT = 2;

void ComputeProgramLiveness(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->asProgramLiveness == NULL);
    LIVENESS_INFO *asPair = static_cast<LIVENESS_INFO *>(
        PoolAlloc(psState, PROGRAM_LIVENESS_COUNT * (uint32_t)sizeof(LIVENESS_INFO)));
    memset(asPair, 0, PROGRAM_LIVENESS_COUNT * sizeof(LIVENESS_INFO));
    psState->asProgramLiveness = asPair;
    for (uint32_t uIdx = 0; uIdx < PROGRAM_LIVENESS_COUNT; uIdx++)
        ComputeLiveness(psState, &asPair[uIdx], uIdx == 0, true);
}

void FreeProgramLiveness(COMPILER_STATE *psState)
{
    if (psState->asProgramLiveness == NULL)
        return;
    for (uint32_t uIdx = 0; uIdx < PROGRAM_LIVENESS_COUNT; uIdx++)
        FreeLiveness(psState, &psState->asProgramLiveness[uIdx]);
    PoolFree(psState, &psState->asProgramLiveness,
             PROGRAM_LIVENESS_COUNT * (uint32_t)sizeof(LIVENESS_INFO));
}
