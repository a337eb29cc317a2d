/*
 * Services around the ISP feedback of a pixel program: finding its one
 * IISPFEEDBACK, giving it a block of its own that ends with the feedback and
 * what it depends on (so the hardware learns the result before the rest of
 * the program runs), removing a feedback that keeps every pixel when nothing else
 * reports coverage, putting an immediate feedback predicate into a register
 * before hardware code generation, and the transfer of the gradient-path
 * analysis that execution predication runs before it moves a discard.
 */
#include <algorithm>
#include <set>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dataflow.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "data/dagraph.h"
#include "dgraph.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/optpasses.h"

namespace {

/* The two bytes of a block in the gradient-path analysis. */
const uint32_t GRADIENT_IN_BLOCK = 0u;
const uint32_t GRADIENT_ON_PATH = 1u;

void MoveFeedbackPredicateToRegister(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IISPFEEDBACK);
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psInst->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX], &uValue))
        return;
    ARG sPred = MakeNewPredicateArg(psState);
    ARG sImmediate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sPred, &sImmediate);
    SetSrcFromArg(psState, psInst, ISPFEEDBACK_PREDICATE_ARGINDEX, &sPred);
}

/* The feedback's block and every instruction it needs there, by the block's
 * dependency graph: one flag per block position. PHIs stay at the block's
 * head, so they belong to the part that keeps its predecessors. */
std::vector<bool> FeedbackClosure(COMPILER_STATE *psState, DEP_STATE *psDep, INST *psFeedback)
{
    DAGRAPH *psGraph = psDep->psGraph;
    const uint32_t uCount = psDep->uBlockInstructionCount;
    std::vector<bool> abInClosure(uCount, false);
    QLU_ASSERT(psState, psFeedback->uId < uCount);
    abInClosure[psFeedback->uId] = true;
    for (INST *psInst = GetFirstInst(psFeedback->psBlock); psInst != NULL;
         psInst = GetNextInst(psInst))
        if (psInst->eOpcode == IPHI)
            abInClosure[psInst->uId] = true;
    /* Edges run from earlier to later positions: one backward sweep closes the set. */
    for (uint32_t uLater = uCount; uLater-- > 0;) {
        if (!abInClosure[uLater])
            continue;
        for (uint32_t uEarlier = 0; uEarlier < uLater; uEarlier++)
            if (!abInClosure[uEarlier] && DAGraph_IsEdge(psState, psGraph, uEarlier, uLater))
                abInClosure[uEarlier] = true;
    }
    return abInClosure;
}

/* The instruction defining an operand's register, or none for a register defined outside any
 * instruction; false when the register has several definitions. */
bool GetOperandDef(COMPILER_STATE *psState, const ARG *psArg, INST **ppsDef)
{
    *ppsDef = NULL;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return true;
    bool bHasDef = false;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL && !bHasDef;
         psRecord = UseDefChainNext(psRecord))
        bHasDef = UseDefIsDef(psRecord);
    USEDEF *psDef = UseDefChainDefinition(psChain);
    if (psDef == NULL)
        return !bHasDef;
    if (psDef->eType == DEF_TYPE_INST)
        *ppsDef = psDef->u.psInst;
    return true;
}

/* The operands an instruction reads: sources, old destinations and its predicate. */
std::vector<const ARG *> ReadOperands(const INST *psInst)
{
    std::vector<const ARG *> apsArgs;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        apsArgs.push_back(&psInst->asArg[uArg]);
    for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != NULL)
            apsArgs.push_back(psInst->apsOldDest[uDest]);
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        apsArgs.push_back(&psInst->sPredSrc);
    return apsArgs;
}

CODEBLOCK *LowerToCommonPostDominator(COMPILER_STATE *psState, CODEBLOCK *psCandidate,
                                      CODEBLOCK *psBlock)
{
    return NearestCommonDominator(psState, psCandidate, psBlock, true);
}

/* Whether a definition may travel with the feedback: it runs on every path, touches no memory,
 * has no effect of its own and reads and writes only SSA registers. The last rule is stricter
 * than needed for a side-effect instruction, which is kept where it is: moving one up would run
 * it after a discard it used to precede. */
bool IsMovableDefinition(COMPILER_STATE *psState, const INST *psDef, CODEBLOCK *psMainEntry)
{
    const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psDef);
    if (psMemDeps != NULL && psMemDeps->uCount > 0)
        return false;
    const uint32_t eType = g_psInstDesc[psDef->eOpcode].eType;
    if (InstHasSideEffects(psDef) || eType == QLU_INST_TYPE_SMP || eType == QLU_INST_TYPE_LDST ||
        psDef->eOpcode == IISP_READ_DEPTH || psDef->eOpcode == IISP_READ_STENCIL)
        return false;
    if (IsInstReferencingNonSSAData(psState, psDef))
        return false;
    return psDef->psBlock != psMainEntry && PostDominated(psState, psMainEntry, psDef->psBlock);
}

struct FEEDBACK_WALK_ENTRY {
    INST *psInst;
    std::vector<const ARG *> apsOperands;
    size_t uNext;
};

/* Walks the feedback's operands back to their definitions: movable ones join the moved list
 * (each after what it needs, the feedback last), the others hold the candidate below them. */
CODEBLOCK *WalkFeedbackSources(COMPILER_STATE *psState, INST *psFeedback, CODEBLOCK *psCandidate,
                               std::vector<INST *> *papsMoved, bool *pbPinned)
{
    CFG *psCfg = psCandidate->psOwner;
    CODEBLOCK *psMainEntry = psCfg->psEntry;
    std::vector<FEEDBACK_WALK_ENTRY> asStack;
    asStack.push_back({psFeedback, ReadOperands(psFeedback), 0});
    while (!asStack.empty()) {
        FEEDBACK_WALK_ENTRY &sTop = asStack.back();
        if (sTop.uNext == sTop.apsOperands.size()) {
            INST *psInst = sTop.psInst;
            asStack.pop_back();
            if (!GetBit(psInst->auFlag, INST_LOCAL0)) {
                SetBit(psInst->auFlag, INST_LOCAL0, true);
                papsMoved->push_back(psInst);
            }
            continue;
        }
        const ARG *psArg = sTop.apsOperands[sTop.uNext++];
        INST *psDef;
        if (!GetOperandDef(psState, psArg, &psDef)) {
            *pbPinned = true;
            continue;
        }
        if (psDef == NULL || psDef->psBlock == NULL)
            continue;
        CODEBLOCK *psDefBlock = psDef->psBlock;
        if (psDefBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY)
            continue;
        if (psDefBlock->psOwner != psCfg) {
            /* Only a call brings a value across functions, and the call is its definition. */
            *pbPinned = true;
            continue;
        }
        if (Dominates(psState, psDefBlock, psCandidate))
            continue;
        if (psDef->eOpcode == IPHI || psDef->eOpcode == ICALL ||
            !IsMovableDefinition(psState, psDef, psMainEntry)) {
            psCandidate = LowerToCommonPostDominator(psState, psCandidate, psDefBlock);
            continue;
        }
        if (!GetBit(psDef->auFlag, INST_LOCAL0))
            asStack.push_back({psDef, ReadOperands(psDef), 0});
    }
    return psCandidate;
}

CODEBLOCK *ConstrainFeedbackBySideEffect(COMPILER_STATE *psState, CODEBLOCK *psPostFeedbackStart,
                                         CODEBLOCK *psCandidate, CODEBLOCK *psSideEffectBlock)
{
    /* Whatever the feedback already preceded may stay after it. */
    if (psPostFeedbackStart != NULL && psPostFeedbackStart->psOwner == psSideEffectBlock->psOwner &&
        Dominates(psState, psPostFeedbackStart, psSideEffectBlock))
        return psCandidate;
    if (psCandidate->psOwner != psSideEffectBlock->psOwner)
        return psCandidate;
    return LowerToCommonPostDominator(psState, psCandidate, psSideEffectBlock);
}

/* Every instruction the feedback must follow. Its parameter blocks do not say which samples and
 * stores are free of order, so every sample and every store counts. */
bool IsFeedbackSideEffectOpcode(uint32_t eOpcode)
{
    if (eOpcode == IISPFEEDBACK || eOpcode == IISPCFB)
        return false;
    return eOpcode == ICALL || (g_psInstDesc[eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0 ||
           g_psInstDesc[eOpcode].eType == QLU_INST_TYPE_SMP || eOpcode == IISP_READ_DEPTH ||
           eOpcode == IISP_READ_STENCIL;
}

void CollectInst(COMPILER_STATE *, INST *psInst, void *pvList)
{
    static_cast<std::vector<INST *> *>(pvList)->push_back(psInst);
}

std::vector<INST *> InstsWithOpcodeList(COMPILER_STATE *psState, uint32_t eOpcode)
{
    std::vector<INST *> apsInsts;
    ForEachInstWithOpcode(psState, eOpcode, CollectInst, &apsInsts);
    return apsInsts;
}

CODEBLOCK *ConstrainBySideEffects(COMPILER_STATE *psState, CODEBLOCK *psCandidate)
{
    CODEBLOCK *psPre = psState->psPreFeedbackBlock, *psPostFeedbackStart = NULL;
    if (psPre != NULL) {
        QLU_ASSERT(psState, psPre->eType == CBTYPE_UNCOND && psPre->uNumSuccs == 1);
        psPostFeedbackStart = psPre->asSuccs[0].psDest;
    }
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
        if (!IsFeedbackSideEffectOpcode(eOpcode))
            continue;
        for (INST *psInst : InstsWithOpcodeList(psState, eOpcode)) {
            CODEBLOCK *psSideEffectsBlock = psInst->psBlock;
            QLU_ASSERT(psState, psSideEffectsBlock != NULL);
            psCandidate = ConstrainFeedbackBySideEffect(psState, psPostFeedbackStart, psCandidate,
                                                        psSideEffectsBlock);
        }
    }
    /* Reads of the coverage the feedback changes. */
    CODEBLOCK *psPostStart = psPostFeedbackStart;
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
        if (psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT ||
            psFixedReg->sPReg.uType != QLU_REGTYPE_SPECIAL_REGISTER)
            return;
        QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
        if (psFixedReg->sPReg.uNumber < SPECIAL_REG_FEEDBACK_FIRST ||
            psFixedReg->sPReg.uNumber > SPECIAL_REG_FEEDBACK_LAST)
            return;
        QLU_ASSERT(psState, psFixedReg->uRegArrayIdx == QLU_UNDEF);
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(
                 UseDefGetChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[0]), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            if (!UseDefIsUse(sIter.psCurrent))
                continue;
            CODEBLOCK *psUseBlock = UseDefGetBlock(sIter.psCurrent);
            if (psUseBlock != NULL)
                psCandidate =
                    ConstrainFeedbackBySideEffect(psState, psPostStart, psCandidate, psUseBlock);
        }
    });
    return psCandidate;
}

CODEBLOCK *ImmediatePostDominator(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    CODEBLOCK *psIPDom = psBlock->sPostDom.psParent;
    QLU_ASSERT(psState, psIPDom != NULL);
    return psIPDom;
}

/* The feedback stays below every coverage feedback: below each block that holds one, or calls a
 * function that does, and below everything that can reach such a block. */
CODEBLOCK *ConstrainByCoverageFeedbackOrder(COMPILER_STATE *psState, CODEBLOCK *psCandidate)
{
    CFG *psCfg = psCandidate->psOwner;
    FUNC *psCandidateFunc = psCfg->psFunc;
    std::vector<INST *> apsCFBs = InstsWithOpcodeList(psState, IISPCFB);
    std::set<FUNC *> sMarkedFuncs;
    for (INST *psCFB : apsCFBs)
        if (psCFB->psBlock != NULL && psCFB->psBlock->psOwner->psFunc != psCandidateFunc)
            sMarkedFuncs.insert(psCFB->psBlock->psOwner->psFunc);
    std::vector<bool> abMarked(psCfg->uNumBlocks, false);
    std::vector<CODEBLOCK *> apsQueue;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (sMarkedFuncs.count(psFunc) == 0)
            continue;
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            if (psCall->psBlock == NULL)
                continue;
            FUNC *psCaller = psCall->psBlock->psOwner->psFunc;
            if (psCaller == psCandidateFunc) {
                if (!abMarked[psCall->psBlock->uIdx]) {
                    abMarked[psCall->psBlock->uIdx] = true;
                    apsQueue.push_back(psCall->psBlock);
                }
            } else {
                sMarkedFuncs.insert(psCaller);
            }
        }
    }
    for (INST *psCFB : apsCFBs)
        if (psCFB->psBlock != NULL && psCFB->psBlock->psOwner == psCfg)
            apsQueue.push_back(psCFB->psBlock);
    while (!apsQueue.empty()) {
        CODEBLOCK *psBlock = apsQueue.back();
        apsQueue.pop_back();
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
            CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
            if (!abMarked[psPred->uIdx]) {
                abMarked[psPred->uIdx] = true;
                apsQueue.push_back(psPred);
            }
        }
    }
    while (abMarked[psCandidate->uIdx])
        psCandidate = ImmediatePostDominator(psState, psCandidate);
    return psCandidate;
}

CODEBLOCK *ExtendFeedbackBlockToDef(COMPILER_STATE *psState, const ARG *psArg,
                                    CODEBLOCK *psCandidate)
{
    INST *psDef;
    if (!GetOperandDef(psState, psArg, &psDef) || psDef == NULL || psDef->psBlock == NULL ||
        psDef->psBlock->psOwner != psCandidate->psOwner)
        return psCandidate;
    if (Dominates(psState, psDef->psBlock, psCandidate))
        return psCandidate;
    return LowerToCommonPostDominator(psState, psCandidate, psDef->psBlock);
}

/* Whether every instruction of the list can run at the end of the candidate: the candidate lies
 * above the feedback, and each operand is defined above it or earlier in the list. */
bool CanMoveToCandidate(COMPILER_STATE *psState, const std::vector<INST *> &apsMoved,
                        CODEBLOCK *psCandidate, INST *psFeedback)
{
    if (psCandidate->psOwner != psFeedback->psBlock->psOwner ||
        !Dominates(psState, psCandidate, psFeedback->psBlock))
        return false;
    std::set<const INST *> sBefore;
    for (INST *psInst : apsMoved) {
        if (IsInstReferencingNonSSAData(psState, psInst) && psInst != psFeedback)
            return false;
        for (const ARG *psArg : ReadOperands(psInst)) {
            /* The coverage-feedback order keeps the feedback below every writer of its order. */
            if (psInst == psFeedback && psArg == &psFeedback->asArg[ISPFEEDBACK_CFBORDER_ARGINDEX])
                continue;
            if (psArg->uType == QLU_REGTYPE_REGARRAY || psArg->uType == QLU_REGTYPE_WHOLEARRAY)
                return false;
            INST *psDef;
            if (!GetOperandDef(psState, psArg, &psDef))
                return false;
            if (psDef == NULL || psDef->psBlock == NULL || sBefore.count(psDef) != 0)
                continue;
            CODEBLOCK *psDefBlock = psDef->psBlock;
            if (psDefBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY)
                continue;
            if (psDefBlock->psOwner != psCandidate->psOwner ||
                !Dominates(psState, psDefBlock, psCandidate))
                return false;
        }
        sBefore.insert(psInst);
    }
    return true;
}

/* The last coverage feedback of the candidate that the feedback may take over, or none. */
INST *FindMergeableCoverageFeedback(CODEBLOCK *psCandidate, INST *psFeedback)
{
    INST *psLast = NULL;
    bool bAfterFeedback = false;
    for (INST *psInst = GetFirstInst(psCandidate); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (psInst == psFeedback)
            bAfterFeedback = true;
        else if (psInst->eOpcode == IISPCFB && !bAfterFeedback)
            psLast = psInst;
    }
    return psLast;
}

/* Whether the coverage feedback can be folded into the feedback: it reports nothing the
 * feedback does not, and what it writes is read only by the feedback's order source and the
 * candidate's branch. */
bool CanMergeCoverageFeedback(COMPILER_STATE *psState, INST *psCFB, INST *psFeedback,
                              CODEBLOCK *psCandidate)
{
    if (psCFB->sPredSrc.uType != QLU_REGTYPE_DUMMY ||
        psCFB->u.psISPFeedback->bFlag5 != psFeedback->u.psISPFeedback->bFlag5)
        return false;
    for (uint32_t uSrc = 1; uSrc < ISPFEEDBACK_CFBORDER_ARGINDEX; uSrc++)
        if (psCFB->asArg[uSrc].uType != QLU_REGTYPE_UNUSEDSOURCE)
            return false;
    const ARG *psOrder = &psCFB->asDest[ISPFEEDBACK_CFBORDER_DESTINDEX];
    /* An order kept in the feedback-state array chains the two through one element. */
    bool bSameElement = psOrder->uType == QLU_REGTYPE_REGARRAY &&
                        EqualArgs(psOrder, &psFeedback->asArg[ISPFEEDBACK_CFBORDER_ARGINDEX]);
    if (psOrder->uType != QLU_REGTYPE_UNUSEDDEST && !bSameElement) {
        uint32_t eType, uLocation;
        INST *psUser = GetOnlyInstUse(psState, psOrder, &eType, &uLocation);
        bool bOnlyFeedback = psUser == psFeedback && eType == USE_TYPE_SRC &&
                             uLocation == ISPFEEDBACK_CFBORDER_ARGINDEX;
        if (!bOnlyFeedback && RegisterHasUses(psState, psOrder))
            return false;
    }
    const ARG *psResult = &psCFB->asDest[ISPCFB_PREDICATE_DESTINDEX];
    if (psResult->uType == QLU_REGTYPE_UNUSEDDEST)
        return true;
    bool bBranch =
        psCandidate->eType == CBTYPE_COND && EqualArgs(&psCandidate->u.sCond.sPredSrc, psResult);
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psResult, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        if (!UseDefIsUse(sIter.psCurrent))
            continue;
        if (!bBranch || UseDefGetBlock(sIter.psCurrent) != psCandidate ||
            UseDefGetInst(sIter.psCurrent) != NULL)
            return false;
    }
    return true;
}

/* The feedback takes over the coverage feedback's predicate and its place in the order chain;
 * true when the coverage feedback's result decides the candidate's branch. */
bool TakeOverCoverageFeedback(COMPILER_STATE *psState, INST *psCFB, INST *psFeedback,
                              CODEBLOCK *psCandidate)
{
    QLU_ASSERT(psState, g_psInstDesc[psCFB->eOpcode].eType == QLU_INST_TYPE_ISPFEEDBACK &&
                            g_psInstDesc[psFeedback->eOpcode].eType == QLU_INST_TYPE_ISPFEEDBACK);
    MoveSrc(psState, psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, psCFB,
            ISPFEEDBACK_PREDICATE_ARGINDEX);
    psFeedback->u.psISPFeedback->bFlag4 = psCFB->u.psISPFeedback->bFlag4;
    const ARG *psOrder = &psCFB->asDest[ISPFEEDBACK_CFBORDER_DESTINDEX];
    if (psOrder->uType != QLU_REGTYPE_UNUSEDDEST &&
        EqualArgs(&psFeedback->asArg[ISPFEEDBACK_CFBORDER_ARGINDEX], psOrder))
        MoveSrc(psState, psFeedback, ISPFEEDBACK_CFBORDER_ARGINDEX, psCFB,
                ISPFEEDBACK_CFBORDER_ARGINDEX);
    const ARG *psResult = &psCFB->asDest[ISPCFB_PREDICATE_DESTINDEX];
    return psCandidate->eType == CBTYPE_COND && psResult->uType != QLU_REGTYPE_UNUSEDDEST &&
           EqualArgs(&psCandidate->u.sCond.sPredSrc, psResult);
}

void MoveInstsToBlockEnd(COMPILER_STATE *psState, const std::vector<INST *> &apsInsts,
                         CODEBLOCK *psBlock)
{
    for (INST *psInst : apsInsts) {
        RemoveInstFromBlock(psState, psInst->psBlock, psInst);
        AppendInst(psState, psBlock, psInst);
    }
}

/* Moves the feedback, with what it needs that is not there yet, to the earliest block its
 * inputs, the program's side effects, the coverage-feedback order and loops allow. True when
 * the feedback moved. */
bool HoistFeedback(COMPILER_STATE *psState, INST *psFeedback)
{
    CFG *psCfg = psFeedback->psBlock->psOwner;
    UpdateDominators(psState, psCfg);
    CODEBLOCK *psCandidate = psCfg->psEntry;

    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    std::vector<INST *> apsMoved;
    bool bPinned = false;
    psCandidate = WalkFeedbackSources(psState, psFeedback, psCandidate, &apsMoved, &bPinned);
    psCandidate = ConstrainBySideEffects(psState, psCandidate);
    QLU_ASSERT(psState, psCandidate->psOwner->psFunc == psState->psMainLastFragment);
    psCandidate = ConstrainByCoverageFeedbackOrder(psState, psCandidate);
    ComputeLoopInfoForAllFunctions(psState);
    /* A header names no loop of its own: it is asked for its back edges. A call block holds
     * its call alone, so the feedback goes after it. */
    while (psCandidate->psLoopHeader != NULL || IsLoopHeader(psState, psCandidate) ||
           BlockIsCallOrSpecial(psState, psCandidate))
        psCandidate = ImmediatePostDominator(psState, psCandidate);

    bool bMoved = false;
    uint32_t uPredicate;
    INST *psCFB = NULL;
    if (!bPinned &&
        IsImmediateSrc(psState, &psFeedback->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX], &uPredicate) &&
        uPredicate != 0 && psCandidate->psOwner == psCfg &&
        Dominates(psState, psCandidate, psFeedback->psBlock))
        psCFB = FindMergeableCoverageFeedback(psCandidate, psFeedback);
    if (psCFB != NULL && CanMergeCoverageFeedback(psState, psCFB, psFeedback, psCandidate)) {
        auto itCFB = std::find(apsMoved.begin(), apsMoved.end(), psCFB);
        if (itCFB != apsMoved.end()) {
            QLU_ASSERT(psState, GetBit(psCFB->auFlag, INST_LOCAL0));
            SetBit(psCFB->auFlag, INST_LOCAL0, false);
            apsMoved.erase(itCFB);
        }
        if (TakeOverCoverageFeedback(psState, psCFB, psFeedback, psCandidate)) {
            /* Decided on the graph as it is: dropping the branch only strengthens dominance. */
            CODEBLOCK *psTarget = psCandidate;
            for (const ARG *psArg : ReadOperands(psFeedback))
                psTarget = ExtendFeedbackBlockToDef(psState, psArg, psTarget);
            bool bMove = psTarget != psFeedback->psBlock &&
                         CanMoveToCandidate(psState, {psFeedback}, psTarget, psFeedback);
            ReduceToUnconditional(psState, psCandidate, 0, NULL);
            RemoveAndFreeInst(psState, psCFB);
            if (bMove)
                MoveInstsToBlockEnd(psState, {psFeedback}, psTarget);
            bMoved = bMove;
            psCandidate = NULL;
        } else {
            RemoveAndFreeInst(psState, psCFB);
        }
    }
    if (psCandidate != NULL && psCandidate != psFeedback->psBlock && !bPinned) {
        std::vector<INST *> apsToMove;
        for (INST *psInst : apsMoved)
            if (!Dominates(psState, psInst->psBlock, psCandidate))
                apsToMove.push_back(psInst);
        if (CanMoveToCandidate(psState, apsToMove, psCandidate, psFeedback)) {
            MoveInstsToBlockEnd(psState, apsToMove, psCandidate);
            bMoved = true;
        }
    }
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    for (INST *psInst : apsMoved) {
        QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_LOCAL0));
        SetBit(psInst->auFlag, INST_LOCAL0, false);
    }
    if (bMoved || psCandidate == NULL)
        CleanupAllCFGs(psState);
    return bMoved;
}

/* Splits the feedback's block so that the feedback and its closure end a
 * block of their own, which becomes the pre-feedback block; a feedback that
 * moved gets a new one even when its closure is the whole block. */
void SplitAtFeedbackClosure(COMPILER_STATE *psState, INST *psFeedback, bool bForce)
{
    CODEBLOCK *psBlock = psFeedback->psBlock;
    DEP_STATE *psDep = DGraph_Create(psState);
    DGraph_Build(psDep, psBlock, NULL, false);
    std::vector<bool> abInClosure = FeedbackClosure(psState, psDep, psFeedback);
    bool bAllInClosure = true;
    for (bool bIn : abInClosure)
        bAllInClosure = bAllInClosure && bIn;
    if (bForce || !bAllInClosure) {
        std::vector<INST *> apsInsts;
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            apsInsts.push_back(psInst);
        for (INST *psInst : apsInsts)
            RemoveInstFromBlock(psState, psBlock, psInst);
        if (psState->psPreFeedbackBlock != NULL)
            psState->psPreFeedbackBlock->uFlags &= ~QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        CODEBLOCK *psPre = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL);
        SetBlockUncond(psState, psPre, psBlock);
        psPre->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        psState->psPreFeedbackBlock = psPre;
        for (INST *psInst : apsInsts)
            AppendInst(psState, abInClosure[psInst->uId] ? psPre : psBlock, psInst);
    }
    DGraph_Free(psState, &psDep);
    CleanupCFG(psState, &psState->psMainFirstFragment->sCfg, NULL, NULL);
}

} // namespace

void PlaceISPFeedback(COMPILER_STATE *psState)
{
    if ((psState->uFlags & QLU_FLAGS_HAS_FEEDBACK) == 0)
        return;
    INST *psFeedback = GetISPFeedbackInst(psState);
    if (psFeedback == NULL) {
        QLU_ASSERT(psState, (psState->uCompilerFlags & UF_DISCARD_IS_PROGRAM_EXIT) == 0);
        return;
    }
    QLU_ASSERT(psState, psFeedback->psBlock->psOwner->psFunc == psState->psMainFirstFragment);

    if (psState->psPreFeedbackBlock == NULL) {
        CODEBLOCK *psBlock = psFeedback->psBlock;
        CFG *psCfg = psBlock->psOwner;
        if (psBlock == psCfg->psExit && psBlock->eType == CBTYPE_EXIT && psBlock->uNumSuccs == 0) {
            CODEBLOCK *psPre = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL);
            SetBlockUncond(psState, psPre, psBlock);
        }
        QLU_ASSERT(psState, psFeedback->psBlock->eType == CBTYPE_UNCOND);
        psFeedback->psBlock->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        psState->psPreFeedbackBlock = psFeedback->psBlock;
        CleanupAllCFGs(psState);
    }
    if (psState->uOptimisationLevel == 0)
        return;

    QLU_ASSERT(psState, psFeedback->uDestCount == ISPFEEDBACK_DEST_COUNT);
    QLU_ASSERT(psState,
               psFeedback->asDest[ISPCFB_PREDICATE_DESTINDEX].uType == QLU_REGTYPE_UNUSEDDEST);
    /* The order register written back in place is not checked: once the feedback-state array is
     * lowered, the incoming and outgoing order are two temporaries, and the dependency graph keeps
     * the incoming one's definition with the feedback. */

    bool bMoved = HoistFeedback(psState, psFeedback);
    SplitAtFeedbackClosure(psState, psFeedback, bMoved);
}

INST *GetISPFeedbackInst(COMPILER_STATE *psState)
{
    /* Counted first and checked after the walk: an abort inside it would leave the walk
     * registered on the opcode's list. */
    struct FOUND {
        INST *psFeedbackInst;
        uint32_t uCount;
    } sFound = {NULL, 0};
    ForEachInstWithOpcode(
        psState, IISPFEEDBACK,
        [](COMPILER_STATE *, INST *psInst, void *pvFound) {
            FOUND *psFound = static_cast<FOUND *>(pvFound);
            psFound->psFeedbackInst = psInst;
            psFound->uCount++;
        },
        &sFound);
    QLU_ASSERT(psState, sFound.uCount <= 1);
    return sFound.psFeedbackInst;
}

bool RemoveUnneededFeedback(COMPILER_STATE *psState)
{
    INST *psFeedback = GetISPFeedbackInst(psState);
    if (psFeedback == NULL || !FeedbackKeepsEveryPixel(psState, psFeedback))
        return false;
    /* A result someone reads keeps the feedback. */
    for (uint32_t uDest = 0; uDest < psFeedback->uDestCount; uDest++)
        if (uDest != ISPFEEDBACK_CFBORDER_DESTINDEX &&
            psFeedback->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            return false;
    RemoveAndFreeInst(psState, psFeedback);
    return true;
}

void FinishISPFeedback(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, IISPFEEDBACK, MoveFeedbackPredicateToRegister, NULL);
}

bool ISPFeedbackGradOnPathTransfer(COMPILER_STATE *psState, struct _DFG *, CODEBLOCK *,
                                   void *pvBlockData, uint32_t uNumInputs, void **apvInputs, void *)
{
    uint8_t *puDatum = static_cast<uint8_t *>(pvBlockData);
    bool bGradOnPath = puDatum[GRADIENT_IN_BLOCK] != 0;
    for (uint32_t uInput = 0; uInput < uNumInputs && !bGradOnPath; uInput++)
        bGradOnPath = static_cast<const uint8_t *>(apvInputs[uInput])[GRADIENT_ON_PATH] != 0;
    if (bGradOnPath == (puDatum[GRADIENT_ON_PATH] != 0))
        return false;
    /* The flag only rises. */
    QLU_ASSERT(psState, bGradOnPath);
    puDatum[GRADIENT_ON_PATH] = 1;
    return true;
}
