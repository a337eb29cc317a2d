/*
 * Execution predication of whole functions: creating the control
 * instructions, stringing the sub-passes together per function, folding
 * nests of ifs that close together into one counter move, and removing the
 * control instructions that ended up with no effect.
 *
 * Folding matters because every ICNDEND costs an instruction and a counter
 * update; a nest of ifs that end at the same point can drop the counter by
 * the whole depth at once, as long as no instruction moves it by more than
 * KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE levels.
 */
#include "execpred/execpred.h"

#include "cfg/dominators.h"
#include "check.h"
#include "data/stack.h"
#include "execpred/emcoverflow.h"
#include "execpred/epwalk.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "pool.h"
#include "usedef.h"

namespace {

bool OpcodeEndsWithAdjustOnly(uint32_t eOpcode)
{
    return eOpcode == ICNDEND || eOpcode == ICNDEND_NOEMIT || eOpcode == ICNDENDSWITCH ||
           eOpcode == ICNDENDFUNC;
}

/* The opcodes whose adjust is the caller's; every other one moves by 1. */
bool OpcodeTakesGivenAdjust(uint32_t eOpcode)
{
    switch (eOpcode) {
    case ICNDSM:
    case ICNDLT:
    case ICNDSTSWITCH:
    case ICNDSMSWITCH:
    case ICNDENDSWITCH:
    case ICNDSTLOOP:
    case ICNDEFLOOP:
    case ICNDSMDISCARD:
        return true;
    default:
        return false;
    }
}

uint32_t ImmediateSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    QLU_ASSERT(psState, uSrc < psInst->uArgumentCount);
    QLU_ASSERT(psState, psInst->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE);
    return psInst->asArg[uSrc].uNumber;
}

void SetNoEmit(INST *psInst)
{
    SetBit(psInst->auFlag, INST_NOEMIT, true);
}

bool IsNoEmit(const INST *psInst)
{
    return GetBit(psInst->auFlag, INST_NOEMIT);
}

/* An end that no longer moves the counter. */
void SuppressCndEnd(COMPILER_STATE *psState, INST *psEnd)
{
    if (psEnd->eOpcode == ICNDEND)
        ModifyOpcode(psState, psEnd, ICNDEND_NOEMIT);
    ChangeImmediateSrcValue(psState, psEnd, CNDEND_SRC_ADJUST, 0);
    SetNoEmit(psEnd);
}

} // namespace

void InitEMCRegTable(EMC_REG_TABLE asEMCReg)
{
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
        InitArg(&asEMCReg[eProgram]);
        asEMCReg[eProgram].uType = QLU_REGTYPE_DUMMY;
    }
}

INST *AppendCndInst(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, uint32_t eOpcode,
                    const ARG *psCondition, uint32_t uSense, uint32_t uPredNum, uint32_t uAdjust)
{
    uint32_t eProgram = psBlock->psOwner->psFunc->eProgram;
    QLU_ASSERT(psState, eProgram < PROGRAM_MAX);
    ARG *psEMC = &asEMCReg[eProgram];
    if (psEMC->uType == QLU_REGTYPE_DUMMY)
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_EMC, 0, eProgram, psEMC, false);

    INST *psInst = AllocInst(psState, nullptr);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, eOpcode == ICNDLT ? 2 : 1);
    SetDestFromArg(psState, psInst, 0, psEMC);
    if (eOpcode == ICNDLT)
        SetDest(psState, psInst, CNDLT_DEST_PRED, QLU_REGTYPE_PREDICATE, uPredNum);

    uint32_t uAdjustValue = OpcodeTakesGivenAdjust(eOpcode) ? uAdjust : 1;
    /* A jump out of more levels than the field holds is made here all the
     * same: the counter handling wraps the region around it in a save and
     * restore, which leaves the jump a count within the field. */
    QLU_ASSERT(psState, uAdjustValue <= KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE ||
                            (eOpcode == ICNDSM && uAdjustValue <= EMC_ABSOLUTE_LIMIT));
    if (eOpcode == ICNDSETLSWITCH || eOpcode == ICNDLPCSWITCH) {
        SetArgumentCount(psState, psInst, 1);
        SetSrcFromArg(psState, psInst, CND_SRC_EMC, psEMC);
    } else if (OpcodeEndsWithAdjustOnly(eOpcode)) {
        SetArgumentCount(psState, psInst, CNDEND_SRC_COUNT);
        SetSrcFromArg(psState, psInst, CND_SRC_EMC, psEMC);
        SetSrc(psState, psInst, CNDEND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE, uAdjustValue);
    } else {
        SetArgumentCount(psState, psInst, CND_SRC_COUNT);
        SetSrcFromArg(psState, psInst, CND_SRC_EMC, psEMC);
        if (psCondition != nullptr)
            SetSrcFromArg(psState, psInst, CND_SRC_CONDITION, psCondition);
        else
            SetSrc(psState, psInst, CND_SRC_CONDITION, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrc(psState, psInst, CND_SRC_SENSE, QLU_REGTYPE_IMMEDIATE, uSense != 0 ? 1 : 0);
        SetSrc(psState, psInst, CND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE, uAdjustValue);
    }
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

CODEBLOCK *AllocJumpBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t eOpcode,
                          CODEBLOCK *psLoopHeader)
{
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    QLU_ASSERT(psState, psBlock != nullptr);
    psBlock->psLoopHeader = psLoopHeader;
    INST *psJump = AllocInst(psState, nullptr);
    SetOpcode(psState, psJump, eOpcode);
    AppendInst(psState, psBlock, psJump);
    return psBlock;
}

INST *GetBlockCndst(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    INST *psFirst = GetFirstInst(psBlock);
    QLU_ASSERT(psState, psFirst != nullptr && psFirst->eOpcode == ICNDST);
    return psFirst;
}

/* A static loop's test keeps only its branch: the predicate it wrote is now
 * moved from the condition, or the branch is decided outright. */
static void ReplaceStaticLoopTest(COMPILER_STATE *psState, INST *psTest)
{
    INST *psMove = AllocInst(psState, psTest);
    SetOpcode(psState, psMove, IMOVPRED);
    InsertInstBefore(psState, psTest->psBlock, psMove, psTest);
    MoveDest(psState, psMove, 0, psTest, CNDLT_DEST_PRED);
    MoveSrc(psState, psMove, 0, psTest, CND_SRC_CONDITION);

    ARG sPred = psMove->asDest[0];
    CODEBLOCK *psBranch = GetSingleBranchUseBlock(psState, &sPred);
    bool bNegate = false;
    if (ImmediateSrc(psState, psTest, CND_SRC_SENSE) == 1) {
        if (psBranch != nullptr) {
            SwapConditionalSuccessors(psState, psBranch);
        } else {
            bNegate = true;
            psMove->u.psMovp->bFlag = 1;
        }
    }

    const ARG &sSrc = psMove->asArg[0];
    if (sSrc.uType == QLU_REGTYPE_IMMEDIATE && psBranch != nullptr) {
        bool bTrue = (sSrc.uNumber != 0) != bNegate;
        ReduceToUnconditional(psState, psBranch, bTrue ? 0 : 1, nullptr);
        RemoveAndFreeInst(psState, psMove);
        return;
    }
    CODEBLOCK *psBlock = psMove->psBlock;
    if (sSrc.uType == QLU_REGTYPE_IFEXITPRED && psBlock->eType == CBTYPE_UNCOND) {
        CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
        if (psSucc->uNumPreds == 1 && psSucc->eType == CBTYPE_COND &&
            EqualArgs(&psSucc->u.sCond.sPredSrc, &sPred) && !bNegate) {
            ARG sReplacement = sSrc;
            UseDefReplaceRegister(psState, &psSucc->u.sCond.sPredSrcUse, &sReplacement);
            RemoveAndFreeInst(psState, psMove);
        }
    }
}

void RemoveNoEmitCndInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (!IsNoEmit(psInst))
        return;
    if (psInst->eOpcode == ICNDLT)
        ReplaceStaticLoopTest(psState, psInst);
    RemoveAndFreeInst(psState, psInst);
}

void RemoveAllNoEmitCndInsts(COMPILER_STATE *psState)
{
    static const uint32_t aeOpcodes[] = {ICNDST,        ICNDEF,       ICNDEND,      ICNDLT,
                                         ICNDSM,        ICNDSTSWITCH, ICNDSMSWITCH, ICNDLPCSWITCH,
                                         ICNDENDSWITCH, ISWITCHCASE,  ICNDEFLOOP,   ICNDSTLOOP};
    for (uint32_t eOpcode : aeOpcodes)
        ForEachInstWithOpcode(psState, eOpcode, RemoveNoEmitCndInst, nullptr);
}

static bool BlockStartsExecPredRegion(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    const INST *psFirst = GetFirstInst(psBlock);
    if (psFirst == nullptr)
        return false;
    if ((g_psInstDesc[psFirst->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0)
        return true;
    if (psFirst->eOpcode == ICALL) {
        FUNC *psCallee = psFirst->u.psCall->psTarget;
        return RegionHasExecPredInsts(psState, psCallee->sCfg.psEntry, nullptr);
    }
    return false;
}

bool RegionHasExecPredInsts(COMPILER_STATE *psState, CODEBLOCK *psStart, CODEBLOCK *psEnd)
{
    if (psEnd != nullptr) {
        QLU_ASSERT(psState, Dominates(psState, psStart, psEnd));
        QLU_ASSERT(psState, PostDominated(psState, psStart, psEnd));
    }
    bool bFound = false;
    DOMTREE_ITERATOR sIter;
    for (DomTreeIterator_Init(psState, psStart, psEnd, false, &sIter);
         sIter.psCurrent != nullptr && !bFound; DomTreeIterator_Next(&sIter))
        bFound = BlockStartsExecPredRegion(psState, sIter.psCurrent);
    DomTreeIterator_Finish(&sIter);
    return bFound;
}

/*
 * Nested-if folding. From a non-static ICNDST the scan looks for a nest that
 * closes with a run of at least two non-static ends and nothing between
 * them; such a nest is entered with the whole depth on the outer ICNDST
 * (inner starts only bound the counter) and left with one end.
 */
namespace {

struct NEST_SCAN {
    uint32_t uMaxDepth;  /* D */
    uint32_t uRunLength; /* R */
    /* The run's ends; a foldable run is no longer than the deepest nest. */
    INST *apsRunEnds[KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE];
};

/* Scans the nest that starts at psStart; false when it cannot be folded. */
bool ScanNest(COMPILER_STATE *psState, CODEBLOCK *psStart, NEST_SCAN *psScan)
{
    *psScan = {};
    QLU_STACK *psStaticIf = QluStackCreate(psState, sizeof(uint8_t));
    uint32_t uIfCount = 0;
    bool bSeenEnd = false, bFold = false;
    EXECPRED_ITERATOR sIter;
    for (ExecPredIterator_Begin(psState, &sIter, psStart, nullptr);
         sIter.eKind != EXECPRED_ELEMENT_NONE; ExecPredIterator_Advance(&sIter)) {
        CODEBLOCK *psBlock = sIter.psCurrent;
        bool bEnd = sIter.eKind == EXECPRED_ELEMENT_CNDEND;
        if (bSeenEnd && !bEnd)
            break;
        if (sIter.eKind == EXECPRED_ELEMENT_CNDST) {
            INST *psCndst = GetFirstInst(psBlock);
            if (psCndst->u.psCnd->abFlags[CND_FLAG_SRC_LIMIT_SET])
                break;
            QluStackPush(psState, psStaticIf, &psBlock->bStatic);
            if (!psBlock->bStatic) {
                uIfCount++;
                if (uIfCount > psScan->uMaxDepth)
                    psScan->uMaxDepth = uIfCount;
            }
            psScan->uRunLength = 0;
        } else if (sIter.eKind == EXECPRED_ELEMENT_CNDEF) {
            if (uIfCount == 1)
                break;
            psScan->uRunLength = 0;
        } else if (bEnd) {
            bSeenEnd = true;
            QLU_ASSERT(psState, !QluStackEmpty(psStaticIf));
            uint8_t bStatic = *(uint8_t *)QluStackTop(psStaticIf);
            QluStackPop(psState, psStaticIf);
            if (!bStatic) {
                if (psScan->uRunLength < KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE)
                    psScan->apsRunEnds[psScan->uRunLength] = GetFirstInst(psBlock);
                psScan->uRunLength++;
                QLU_ASSERT(psState, uIfCount > 0);
                if (--uIfCount == 0) {
                    QLU_ASSERT(psState, QluStackEmpty(psStaticIf));
                    bFold = true;
                    break;
                }
            }
        } else if (sIter.eKind == EXECPRED_ELEMENT_PLAIN && !IsCall(psState, psBlock, nullptr)) {
            psScan->uRunLength = 0;
        } else {
            break;
        }
    }
    ExecPredIterator_Finish(&sIter);
    QluStackDelete(psState, psStaticIf);
    return bFold && psScan->uMaxDepth <= KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE &&
           psScan->uRunLength >= 2 && psScan->uRunLength <= psScan->uMaxDepth;
}

void FoldNest(COMPILER_STATE *psState, CODEBLOCK *psStart, const NEST_SCAN *psScan)
{
    uint32_t uDepth = psScan->uMaxDepth;
    /* Only the run's own ends fold: an end of a static if between them
     * keeps its meaning for the branch it becomes. */
    INST *psLastEnd = psScan->apsRunEnds[psScan->uRunLength - 1];
    for (uint32_t uEnd = 0; uEnd < psScan->uRunLength; uEnd++) {
        INST *psEnd = psScan->apsRunEnds[uEnd];
        QLU_ASSERT(psState, psEnd->eOpcode == ICNDEND);
        QLU_ASSERT(psState, ImmediateSrc(psState, psEnd, CNDEND_SRC_ADJUST) == 1);
        if (psEnd != psLastEnd)
            SuppressCndEnd(psState, psEnd);
    }
    ChangeImmediateSrcValue(psState, psLastEnd, CNDEND_SRC_ADJUST, uDepth);

    EXECPRED_ITERATOR sIter;
    for (ExecPredIterator_Begin(psState, &sIter, psStart, nullptr);
         sIter.eKind != EXECPRED_ELEMENT_NONE; ExecPredIterator_Advance(&sIter)) {
        if (sIter.eKind == EXECPRED_ELEMENT_CNDST) {
            INST *psCndst = GetFirstInst(sIter.psCurrent);
            QLU_ASSERT(psState, !psCndst->u.psCnd->abFlags[CND_FLAG_SRC_LIMIT_SET]);
            QLU_ASSERT(psState, ImmediateSrc(psState, psCndst, CND_SRC_ADJUST) == 1);
            if (sIter.psCurrent == psStart) {
                ChangeImmediateSrcValue(psState, psCndst, CND_SRC_ADJUST, uDepth);
            } else {
                psCndst->u.psCnd->abFlags[CND_FLAG_SRC_LIMIT_SET] = 1;
                psCndst->u.psCnd->uWord = uDepth - 1;
            }
        }
        if (sIter.psCurrent == psLastEnd->psBlock)
            break;
    }
    ExecPredIterator_Finish(&sIter);
}

} // namespace

void FoldNestedIfs(COMPILER_STATE *psState, FUNC *psFunc)
{
    EXECPRED_ITERATOR sIter;
    for (ExecPredIterator_Begin(psState, &sIter, psFunc->sCfg.psEntry, nullptr);
         sIter.eKind != EXECPRED_ELEMENT_NONE; ExecPredIterator_Advance(&sIter)) {
        if (sIter.eKind != EXECPRED_ELEMENT_CNDST || sIter.psCurrent->bStatic)
            continue;
        NEST_SCAN sScan;
        if (ScanNest(psState, sIter.psCurrent, &sScan))
            FoldNest(psState, sIter.psCurrent, &sScan);
    }
    ExecPredIterator_Finish(&sIter);
}

/*
 * End-run folding: at the top level of a function, a run of non-static ends
 * that closes the outermost if is merged from the latest end backwards into
 * as few ends as the adjust limit allows.
 */
static void FoldEndRun(COMPILER_STATE *psState, QLU_STACK *psRun)
{
    INST *psAbsorbing = *(INST **)QluStackTop(psRun);
    QluStackPop(psState, psRun);
    uint32_t uAccumulated = ImmediateSrc(psState, psAbsorbing, CNDEND_SRC_ADJUST);
    while (!QluStackEmpty(psRun)) {
        INST *psEarlier = *(INST **)QluStackTop(psRun);
        QluStackPop(psState, psRun);
        uint32_t uAdjust = ImmediateSrc(psState, psEarlier, CNDEND_SRC_ADJUST);
        if (uAccumulated + uAdjust <= KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE) {
            uAccumulated += uAdjust;
            ChangeImmediateSrcValue(psState, psAbsorbing, CNDEND_SRC_ADJUST, uAccumulated);
            SuppressCndEnd(psState, psEarlier);
        } else {
            psAbsorbing = psEarlier;
            uAccumulated = uAdjust;
        }
    }
}

static void EmptyStack(COMPILER_STATE *psState, QLU_STACK *psStack)
{
    while (QluStackPop(psState, psStack)) {
    }
}

void FoldEndRuns(COMPILER_STATE *psState, FUNC *psFunc)
{
    uint32_t uNonIfNestCount = 0, uIfNestCount = 0;
    /* An instance that returned waits, counting levels, until the function ends. When no
     * instance runs, the branch that skips an if passes the starts of the ifs inside it (which
     * raise the waiting counters) and lands on its end: folded with theirs, that end would drop
     * the counters by their levels too and wake the returned instances early. So an inner if
     * that starts after a return keeps its own end. */
    bool bReturnSeen = false, bReturnBeforeIf = false;
    QLU_STACK *pbIfWasStatic = QluStackCreate(psState, sizeof(uint8_t));
    EXECPRED_ITERATOR sIter;
    ExecPredIterator_Begin(psState, &sIter, psFunc->sCfg.psEntry, nullptr);
    sIter.psUserStack = QluStackCreate(psState, sizeof(INST *));
    QLU_STACK *psRun = sIter.psUserStack;
    for (; sIter.eKind != EXECPRED_ELEMENT_NONE; ExecPredIterator_Advance(&sIter)) {
        INST *psFirst = GetFirstInst(sIter.psCurrent);
        switch (sIter.eKind) {
        case EXECPRED_ELEMENT_CNDSTSWITCH:
        case EXECPRED_ELEMENT_CNDSTLOOP:
            uNonIfNestCount++;
            break;
        case EXECPRED_ELEMENT_CNDENDSWITCH:
        case EXECPRED_ELEMENT_CNDLT:
            QLU_ASSERT(psState, uNonIfNestCount > 0);
            uNonIfNestCount--;
            break;
        default:
            break;
        }

        if (sIter.eKind == EXECPRED_ELEMENT_CNDEND) {
            bool bJoins = false;
            if (uNonIfNestCount == 0) {
                QLU_ASSERT(psState, !QluStackEmpty(pbIfWasStatic));
                uint8_t bStatic = *(uint8_t *)QluStackTop(pbIfWasStatic);
                QluStackPop(psState, pbIfWasStatic);
                uIfNestCount--;
                bJoins = !bStatic && psFirst->eOpcode == ICNDEND && !IsNoEmit(psFirst);
            }
            if (!bJoins) {
                EmptyStack(psState, psRun);
                continue;
            }
            QluStackPush(psState, psRun, &psFirst);
            if (uIfNestCount == 0) {
                if (bReturnBeforeIf)
                    EmptyStack(psState, psRun);
                else
                    FoldEndRun(psState, psRun);
                bReturnBeforeIf = false;
            }
            continue;
        }
        if (sIter.eKind == EXECPRED_ELEMENT_CNDST && uNonIfNestCount == 0) {
            bReturnBeforeIf |= bReturnSeen && uIfNestCount > 0;
            QluStackPush(psState, pbIfWasStatic, &sIter.psCurrent->bStatic);
            uIfNestCount++;
        }
        if (sIter.eKind == EXECPRED_ELEMENT_RETURN && uIfNestCount > 0)
            bReturnSeen = true;
        if (sIter.eKind != EXECPRED_ELEMENT_RETURN)
            EmptyStack(psState, psRun);
    }
    ExecPredIterator_Finish(&sIter);
    QluStackDelete(psState, pbIfWasStatic);
}

/* Size of each CFG in instructions, shared by the sub-passes that may copy
 * code. Keys are CFG pointers compared as unsigned 64-bit values. */
static int32_t CompareCfgKeys(void *, const void *pvA, const void *pvB)
{
    uint64_t uA = (uint64_t)(uintptr_t)(*(const CFG *const *)pvA);
    uint64_t uB = (uint64_t)(uintptr_t)(*(const CFG *const *)pvB);
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

static void ForEachBlockStartingWith(COMPILER_STATE *psState, CFG *psCfg, uint32_t eOpcode,
                                     void (*pfn)(COMPILER_STATE *, ARG *, CODEBLOCK *),
                                     ARG *asEMCReg)
{
    /* A pass may add blocks while it runs; only the ones there now count. */
    uint32_t uCount = psCfg->uNumBlocks;
    CODEBLOCK **apsBlocks = (CODEBLOCK **)PoolAlloc(psState, uCount * sizeof(CODEBLOCK *));
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
        apsBlocks[uIdx] = psCfg->apsAllBlocks[uIdx];
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        INST *psFirst = GetFirstInst(apsBlocks[uIdx]);
        if (psFirst != nullptr && psFirst->eOpcode == eOpcode)
            pfn(psState, asEMCReg, apsBlocks[uIdx]);
    }
    PoolFree(psState, &apsBlocks, uCount * sizeof(CODEBLOCK *));
}

static void MergeSerialIfAt(COMPILER_STATE *psState, ARG *, CODEBLOCK *psBlock)
{
    MergeSerialIf(psState, GetFirstInst(psBlock), nullptr);
}

static void ConvertOneFunction(COMPILER_STATE *psState, ARG *asEMCReg, EXECPRED_FUNC *psRecord)
{
    CFG *psCfg = &psRecord->psFunc->sCfg;
    RBTREE *psSizeMap = RBTree_Create(psState, sizeof(CFG_SIZE_ENTRY), CompareCfgKeys, nullptr);
    if (!ListIsEmpty(&psRecord->sLoops))
        CollapseFunctionLoops(psState, asEMCReg, psRecord, psSizeMap);
    ConvertEarlyReturns(psState, asEMCReg, psCfg, psSizeMap);
    if (psCfg->uNumBlocks > 1)
        RebuildCFGFromCDG(psState, asEMCReg, psCfg, EXECPRED_DUP_MODE_FUNCTION, psSizeMap);
    RBTree_Destroy(psState, psSizeMap);
    FlattenSubCFGs(psState, psCfg);

    ForEachBlockStartingWith(psState, psCfg, ICNDLPCSWITCH, LowerSerialSwitchToJumpTable, asEMCReg);
    MarkStaticLoops(psState, psRecord->psFunc);
    ForEachBlockStartingWith(psState, psCfg, ICNDEND, MergeSerialIfAt, asEMCReg);
    FoldNestedIfs(psState, psRecord->psFunc);
    if (psRecord->psFunc->pchDesc != nullptr)
        FoldEndRuns(psState, psRecord->psFunc);
}

/* Instances that returned early wait at the exit: the function becomes a
 * one-pass loop whose end re-enables them. */
static void WrapInOnePassLoop(COMPILER_STATE *psState, ARG *asEMCReg, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    if (psFunc->pchDesc == nullptr) {
        CODEBLOCK *psStart = AllocateBlock(psState, psCfg);
        AppendCndInst(psState, asEMCReg, psStart, ICNDSTLOOP, nullptr, 1, 0, 1);
        SetBlockUncond(psState, psStart, psCfg->psEntry);
        psCfg->psEntry = psStart;
    }
    CODEBLOCK *psEnd = AllocateBlock(psState, psCfg);
    AppendCndInst(psState, asEMCReg, psEnd, ICNDENDFUNC, nullptr, 1, 0, 1);
    MovePredecessorEdges(psState, psCfg->psExit, psEnd);
    SetBlockUncond(psState, psEnd, psCfg->psExit);
}

void ConvertFunctionsToExecPred(COMPILER_STATE *psState, ARG *asEMCReg, EXECPRED_FUNC *asFuncs,
                                uint32_t uNumFuncs)
{
    for (uint32_t uFunc = 0; uFunc < uNumFuncs; uFunc++)
        ConvertOneFunction(psState, asEMCReg, &asFuncs[uFunc]);
    for (uint32_t uFunc = 0; uFunc < uNumFuncs; uFunc++) {
        FUNC *psFunc = asFuncs[uFunc].psFunc;
        if (ConvertJumpLevels(psState, asEMCReg, psFunc))
            WrapInOnePassLoop(psState, asEMCReg, psFunc);
    }
}
