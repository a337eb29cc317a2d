/*
 * The first half of a compile: the Uniflex program becomes the intermediate
 * program, which is then given the shape every later pass relies on
 * (callees before callers, only reachable functions, predicated writes that
 * keep their old value, entry blocks without predecessors) before the early
 * passes run.
 */
#include "qlu_intcode.h"

#include <string.h>

#include "cfg/cfg.h"
#include "cfg/feedbacksplit.h"
#include "cfg/inline.h"
#include "cfg/loopanalysis.h"
#include "cfg/reducible.h"
#include "dwarf/dwarf.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/bitdce.h"
#include "opt/dce.h"
#include "opt/fold_format_conversion.h"
#include "opt/moveelim.h"
#include "opt/precise.h"
#include "opt/ssa.h"
#include "opt/subroutine_args.h"
#include "pool.h"
#include "regalloc/regalloc.h"
#include "services.h"
#include "texture/filteremu.h"
#include "texture/qlutexture.h"
#include "usedef.h"
#include "validate/validate.h"

namespace {

struct FUNC_ORDER_STATE {
    FUNC *psFunc;
    uint32_t uCallCount; /* calls it makes to functions not yet placed */
};

uint32_t CountCallsMade(FUNC *psFunc)
{
    uint32_t uCount = 0;
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != NULL;
             psInst = GetNextInst(psInst))
            if (psInst->eOpcode == ICALL)
                uCount++;
    return uCount;
}

FUNC *OwningFunction(const INST *psInst)
{
    /* A function's CFG is its first member. */
    return (FUNC *)psInst->psBlock->psOwner;
}

void AppendFunction(COMPILER_STATE *psState, FUNC *psFunc)
{
    psFunc->psNextFunc = NULL;
    psFunc->psPrevFunc = psState->psFnListTail;
    if (psState->psFnListTail != NULL)
        psState->psFnListTail->psNextFunc = psFunc;
    else
        psState->psFnListHead = psFunc;
    psState->psFnListTail = psFunc;
}

} // namespace

void OrderFunctionsByCalls(COMPILER_STATE *psState)
{
    uint32_t uSlots = psState->uMaxLabel;
    FUNC_ORDER_STATE *asState =
        (FUNC_ORDER_STATE *)PoolAlloc(psState, uSlots * (uint32_t)sizeof(FUNC_ORDER_STATE));
    memset(asState, 0, uSlots * sizeof(FUNC_ORDER_STATE));
    FUNC **apsQueue = (FUNC **)PoolAlloc(psState, uSlots * (uint32_t)sizeof(FUNC *));
    uint32_t uQueueHead = 0, uQueueTail = 0, uFuncCount = 0;

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
        FUNC_ORDER_STATE *psFuncState = &asState[psFunc->uLabel];
        QLU_ASSERT(psState, psFuncState->psFunc == NULL);
        psFuncState->psFunc = psFunc;
        psFuncState->uCallCount = CountCallsMade(psFunc);
        if (psFuncState->uCallCount == 0)
            apsQueue[uQueueTail++] = psFunc;
        uFuncCount++;
    }

    psState->psFnListHead = psState->psFnListTail = NULL;
    while (uQueueHead < uQueueTail) {
        FUNC *psFunc = apsQueue[uQueueHead++];
        AppendFunction(psState, psFunc);
        for (INST *psCallSite = psFunc->psCallSiteHead; psCallSite != NULL;
             psCallSite = psCallSite->u.psCall->psNextCallSite) {
            FUNC *psCaller = OwningFunction(psCallSite);
            QLU_ASSERT(psState, psCaller->uLabel < psState->uMaxLabel);
            FUNC_ORDER_STATE *psCallerState = &asState[psCaller->uLabel];
            QLU_ASSERT(psState, psCallerState->psFunc == psCaller);
            QLU_ASSERT(psState, psCallerState->uCallCount > 0);
            /* Every callee of psFunc was placed before it, so its depth is final. */
            if (psCaller->uCallDepth < psFunc->uCallDepth + 1)
                psCaller->uCallDepth = psFunc->uCallDepth + 1;
            if (--psCallerState->uCallCount == 0)
                apsQueue[uQueueTail++] = psCaller;
        }
    }
    /* Every function is reached: the conversion refuses recursion. */
    QLU_ASSERT(psState, uQueueTail == uFuncCount);

    PoolFree(psState, &apsQueue, uSlots * (uint32_t)sizeof(FUNC *));
    PoolFree(psState, &asState, uSlots * (uint32_t)sizeof(FUNC_ORDER_STATE));
}

void FreeUncalledFunctions(COMPILER_STATE *psState)
{
    /* Callers follow their callees, so freeing from the end also frees the
     * callees that only freed functions called. */
    FUNC *psFunc = psState->psFnListTail;
    while (psFunc != NULL) {
        FUNC *psPrev = psFunc->psPrevFunc;
        if (psFunc->psCallSiteHead == NULL && psFunc->pchDesc == NULL) {
            bool bFreed = FreeFunction(psState, psFunc);
            QLU_ASSERT(psState, bFreed);
        }
        psFunc = psPrev;
    }
}

void SetPredicatedOldDests(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
            continue;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            if (psInst->apsOldDest[uDest] != NULL || psDest->uType == QLU_REGTYPE_UNUSEDDEST)
                continue;
            ARG sOld = *psDest;
            SetOldDest(psState, psInst, uDest, &sOld);
        }
    }
}

void GiveEntryBlocksNoPredecessors(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
        if (psEntry == NULL || psEntry->uNumPreds == 0)
            continue;
        CODEBLOCK *psNewEntry = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psNewEntry, psEntry);
        psFunc->sCfg.psEntry = psNewEntry;
    }
}

void PrepareIntermediateProgram(COMPILER_STATE *psState)
{
    psState->sCurSrcPosition.uLine = QLU_UNDEF;
    psState->sCurSrcPosition.uFile = 0;
    psState->sCurSrcPosition.uColumn = 0;
    QLU_ASSERT(psState, (psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED) == 0);

    OrderFunctionsByCalls(psState);
    FreeUncalledFunctions(psState);

    /* Until now blocks only counted their predecessors. */
    BuildAllPredecessorLists(psState);
}

void SettleProgramShape(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            SetPredicatedOldDests(psState, psFunc->sCfg.apsAllBlocks[uBlock]);
    GiveEntryBlocksNoPredecessors(psState);
}

bool IsDwarfScopeTag(uint32_t uTag)
{
    switch (uTag) {
    case 0x0B: /* lexical block */
    case 0x11: /* compile unit */
    case 0x1D: /* inlined subroutine */
    case 0x1E: /* module */
    case 0x22: /* with statement */
    case 0x25: /* catch block */
    case 0x2E: /* subprogram */
    case 0x32: /* try block */
    case 0x3C: /* partial unit */
        return true;
    default:
        return false;
    }
}

int CompareCallCounts(const void *pvA, const void *pvB)
{
    uint32_t uA, uB;
    memcpy(&uA, pvA, sizeof(uA));
    memcpy(&uB, pvB, sizeof(uB));
    /* Compared, not subtracted: counts may differ by more than an int holds. */
    if (uA == uB)
        return 0;
    return uA > uB ? -1 : 1;
}

namespace {

/* A sampling address operand and the immediate offset the hardware adds to it. */
struct SAMPLE_OFFSET_PAIR {
    uint32_t eFirstOpcode, eLastOpcode;
    uint32_t uAddress, uOffset;
};

const SAMPLE_OFFSET_PAIR g_asSampleOffsetPairs[] = {
    {ISMP, ISMPGRAD, 14, 15},
    {ISMP, ISMPGRAD, 16, 17},
    {ITEXELADDR, ITEXELADDR, 4, 5},
};

/* The source of an integer add or multiply-add that is a known immediate the
 * sum only adds, and the opcode of what remains without it; false when the
 * instruction has no such source. */
bool FindAddedImmediate(COMPILER_STATE *psState, const INST *psDef, uint32_t *puImmSrc,
                        uint32_t *puValue, uint32_t *peRestOpcode)
{
    uint32_t auCandidates[2];
    uint32_t uCandidateCount;
    switch (psDef->eOpcode) {
    case IUADD32:
    case IIADD32:
        auCandidates[0] = 0;
        auCandidates[1] = 1;
        uCandidateCount = 2;
        *peRestOpcode = psDef->eOpcode == IUADD32 ? IUMOV32 : IIMOV32;
        break;
    case IUMAD32:
    case IIMAD32:
        /* Only the addend: an immediate factor scales the other operand. */
        auCandidates[0] = 2;
        uCandidateCount = 1;
        *peRestOpcode = psDef->eOpcode == IUMAD32 ? IUMUL32 : IIMUL32;
        break;
    default:
        return false;
    }
    /* A saturated sum is not the sum of its parts. */
    if (GetIntInstSaturate(psState, psDef))
        return false;
    for (uint32_t u = 0; u < uCandidateCount; u++) {
        uint32_t uSrc = auCandidates[u];
        if (uSrc < GetArgumentCount(psDef) && IsImmediateSrc(psState, &psDef->asArg[uSrc], puValue) &&
            !HasAnySourceModifier(psState, psDef, uSrc)) {
            *puImmSrc = uSrc;
            return true;
        }
    }
    return false;
}

bool FoldSampleOffsetPair(COMPILER_STATE *psState, INST *psSmp, const SAMPLE_OFFSET_PAIR *psPair)
{
    if (psPair->uOffset >= GetArgumentCount(psSmp))
        return false;
    const ARG *psOffset = &psSmp->asArg[psPair->uOffset];
    const ARG *psAddress = &psSmp->asArg[psPair->uAddress];
    if (psOffset->uType != QLU_REGTYPE_IMMEDIATE || psAddress->uType != QLU_REGTYPE_TEMP)
        return false;
    uint32_t uDestIdx;
    /* The sum must be there wherever the sample runs. */
    INST *psDef = GetArgDefInstSamePredicate(psState, psSmp, psAddress, &uDestIdx);
    if (psDef == NULL || psDef->psBlock == NULL || uDestIdx != 0 ||
        OwningFunction(psDef) != OwningFunction(psSmp))
        return false;
    uint32_t uImmSrc, uImmValue, eRestOpcode;
    if (!FindAddedImmediate(psState, psDef, &uImmSrc, &uImmValue, &eRestOpcode))
        return false;

    INST *psRest = AllocInst(psState, psDef);
    SetOpcode(psState, psRest, eRestOpcode);
    if (psDef->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        SetInstPredicate(psState, psRest, &psDef->sPredSrc, GetBit(psDef->auFlag, INST_PRED_NEG));
    uint32_t uTo = 0;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psDef); uSrc++) {
        if (uSrc == uImmSrc)
            continue;
        CopySrc(psState, psRest, uTo, psDef, uSrc);
        *GetSourceModifier(psState, psRest, uTo) = *GetSourceModifier(psState, psDef, uSrc);
        uTo++;
    }
    ARG sRest = MakeNewTempArg(psState);
    SetDestFromArg(psState, psRest, 0, &sRest);
    InsertInstBefore(psState, psDef->psBlock, psRest, GetNextInst(psDef));

    uint32_t uNewOffset = psOffset->uNumber + uImmValue;
    SetSrcFromArg(psState, psSmp, psPair->uAddress, &sRest);
    SetSrc(psState, psSmp, psPair->uOffset, QLU_REGTYPE_IMMEDIATE, uNewOffset);
    return true;
}

} // namespace

bool FoldSampleAddressOffsets(COMPILER_STATE *psState)
{
    bool bChanged = false;
    for (const SAMPLE_OFFSET_PAIR &sPair : g_asSampleOffsetPairs) {
        for (uint32_t eOpcode = sPair.eFirstOpcode; eOpcode <= sPair.eLastOpcode; eOpcode++) {
            OPCODE_INST_ITERATOR sIter;
            for (OpcodeInstIterator_Init(psState, eOpcode, &sIter);
                 OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
                bChanged |= FoldSampleOffsetPair(psState, OpcodeInstIterator_Current(&sIter), &sPair);
            OpcodeInstIterator_Finalise(&sIter);
        }
    }
    return bChanged;
}

void AddLoopPreHeaders(COMPILER_STATE *psState, FUNC *psFunc)
{
    FixLoops(psState, psFunc);
}

namespace {

/* Flags that steer the early passes. */
const uint32_t QLU_FLAGS_FEEDBACK_SPLIT = 0x00000008u;
/* The inlining mode that asks for no early inlining. */
const uint32_t INLINING_MODE_NO_EARLY = 3u;

void ForEachFunction(COMPILER_STATE *psState, void (*pfnFunc)(COMPILER_STATE *, FUNC *))
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        pfnFunc(psState, psFunc);
}

} // namespace

void RunEarlyPasses(COMPILER_STATE *psState)
{
    if ((psState->uFlags & QLU_FLAGS_FEEDBACK_SPLIT) != 0 && psState->psPreFeedbackBlock != NULL) {
        /* Node splitting must not copy code across the feedback point. */
        FUNC *psMain, *psFeedback, *psPostFeedback;
        SplitAtFeedback(psState, &psMain, &psFeedback, &psPostFeedback);
        ForEachFunction(psState, MakeCFGReducible);
        JoinAtFeedback(psState, psMain, psFeedback, psPostFeedback);
    } else {
        ForEachFunction(psState, MakeCFGReducible);
    }
    if (psState->psDwarfState != NULL)
        DescribeVariablesForDebugger(psState);

    QLU_ASSERT(psState, psState->bExceptionReturnValid);
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) == 0);

    if ((psState->uCompilerFlags & UF_VULKAN) != 0 &&
        (psState->uCompilerFlags & UF_ENABLERANGECHECK) != 0 &&
        ProgramHasOpcode(psState, ISMPREPLACE))
        InsertSampleRangeChecks(psState);
    EmulateTextureFilters(psState);
    /* SSA construction takes over the liveness of this dead-code run (its
     * blocks and used destinations), completed for the pre-headers. */
    LIVENESS_INFO sEarlyLiveness;
    EliminateDeadCode(psState, &sEarlyLiveness);
    FreeInputRegisterMap(psState);
    BuildUseDefInfo(psState);
    /* Loops entered from more than one block get a single pre-header. */
    ForEachFunction(psState, AddLoopPreHeaders);
    ConvertToSSA(psState, &sEarlyLiveness);
    FreeLiveness(psState, &sEarlyLiveness);
    /* Move elimination and what follows work on SSA form. */
    if ((psState->uFlags2 & QLU_FLAGS2_PRECISE2_INSTS) != 0)
        PropagatePreciseFlags(psState);
    EliminateMoves(psState);
    PropagateConstantFunctionInputs(psState);
    if (psState->psSAOffsets->eInliningMode != INLINING_MODE_NO_EARLY)
        InlineFunctions(psState, 0);
    if (ProgramHasOpcode(psState, IISPCFB) &&
        (psState->uCompilerFlags & UF_DISCARD_IS_PROGRAM_EXIT) == 0)
        KeepFeedbackDependencies(psState);
    SimplifyArithmetic(psState);
    if (FoldSampleAddressOffsets(psState))
        EliminateMoves(psState);
    bool bPacksChanged = MergePackConversionChains(psState);
    bPacksChanged |= FoldRepackedRegisters(psState);
    bPacksChanged |= FoldConstantPacks(psState);
    if (bPacksChanged) {
        EliminateMoves(psState);
        ForEachInstWithOpcode(psState, IELEMMOV, SimplifyElemMov, NULL);
    }
    EliminateDeadBits(psState);
    ExpandInstsWithOpcode(psState, IFNRM);
    ExpandInstsWithOpcode(psState, IFPOW);
    RunCompilePipeline(psState);
}

void GenerateIntermediateCode(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst)
{
    ConvertUniflexProgram(psFirstInputInst, psState);
    if (psState->psDwarfState != NULL)
        DescribeProgramForDebugger(psState);
    PrepareIntermediateProgram(psState);
    CleanupAllCFGs(psState);
    SettleProgramShape(psState);
    RunEarlyPasses(psState);
}
