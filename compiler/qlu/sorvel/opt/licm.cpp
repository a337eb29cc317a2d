/*
 * Loop-invariant code motion. For every loop, innermost first, instructions
 * whose operands do not change inside the loop move to its pre-header (after
 * a re-pairing of 64-bit multiply-adds that makes more of them invariant),
 * and, unless strict float math is asked for, each float multiply or add of
 * a basic induction variable by invariant values becomes an induction
 * variable of its own, stepped by one add per iteration. In a hull shader,
 * invariant stores of patch constants leave their loop too, and the
 * tessellation factors written at the end read the values stored rather
 * than loading them back. Because a nested
 * loop is handled before the loop around it, an instruction hoisted into the
 * inner pre-header is looked at again when the outer loop's turn comes.
 */
#include "opt/licm.h"

#include <deque>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "pool.h"
#include "usedef.h"

namespace {

/* A new induction variable: its value in the loop, its step and its value on entry. */
typedef struct _NEW_INDUCTION_VAR {
    ARG sValue;
    ARG sStep;
    ARG sInitial;
} NEW_INDUCTION_VAR;

/* A use of a basic induction variable that becomes an induction variable of its own. */
typedef struct _INDUCTION_CANDIDATE {
    INST *psInst;
    uint32_t uSrcIdx;
    const NEW_INDUCTION_VAR *psSrc2; /* the variable an IFMAD adds, or none */
} INDUCTION_CANDIDATE;

bool IsPredicated(const INST *psInst)
{
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    return uPredNum != QLU_UNDEF;
}

/* The innermost loop the block belongs to, counting its own when it heads one. */
CODEBLOCK *InnermostLoopHeader(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    return IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
}

CODEBLOCK *FindPreHeader(COMPILER_STATE *psState, CODEBLOCK *psHeader)
{
    CODEBLOCK *psPreHeader = NULL;
    for (uint32_t uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psHeader->asPreds[uPred].psDest;
        if (BlockInLoop(psPred, psHeader))
            continue;
        QLU_ASSERT(psState, psPreHeader == NULL);
        psPreHeader = psPred;
    }
    QLU_ASSERT(psState, psPreHeader != NULL);
    return psPreHeader;
}

/*
 * x * y + A, with A invariant and x or y not, whose result only feeds the addend of a
 * multiply-add u * v + (x * y + A) of the same loop with u and v invariant: exchanging the
 * products makes the first one invariant. The sum is unchanged.
 */
void RepairMultiplyAdd64(COMPILER_STATE *psState, CODEBLOCK *psHeader, INST *psInst)
{
    if (psInst->eOpcode != IUMADD64 && psInst->eOpcode != ISMADD64)
        return;
    if (IsPredicated(psInst) || IsInstReferencingNonSSAData(psState, psInst) ||
        psInst->uDestCount != 2)
        return;
    const ARG *asArg = psInst->asArg;
    if (!IsArgLoopInvariant(psState, psHeader, &asArg[2]) ||
        !IsArgLoopInvariant(psState, psHeader, &asArg[3]))
        return;
    if (IsArgLoopInvariant(psState, psHeader, &asArg[0]) &&
        IsArgLoopInvariant(psState, psHeader, &asArg[1]))
        return;
    INST *psUser = NULL;
    for (uint32_t uDest = 0; uDest < 2; uDest++) {
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_TEMP)
            return;
        uint32_t uSrcIdx;
        INST *psThisUser = GetSingleUseSrcInst(psState, &psInst->asDest[uDest], &uSrcIdx);
        if (psThisUser == NULL || (psUser != NULL && psThisUser != psUser))
            return;
        psUser = psThisUser;
        if (psUser->eOpcode != psInst->eOpcode || !PredicateContains(psState, psInst, psUser) ||
            uSrcIdx != uDest + 2 || HasAnySourceModifier(psState, psUser, uDest + 2))
            return;
    }
    if (InnermostLoopHeader(psState, psUser->psBlock) != psHeader)
        return;
    if (!IsArgLoopInvariant(psState, psHeader, &psUser->asArg[0]) ||
        !IsArgLoopInvariant(psState, psHeader, &psUser->asArg[1]))
        return;
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        SwapArgsBetweenInsts(psState, psInst, uSrc, psUser, uSrc);
        SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
        SOURCE_MODIFIER *psUserMod = GetSourceModifier(psState, psUser, uSrc);
        if (psMod != NULL && psUserMod != NULL) {
            SOURCE_MODIFIER sFirst = *psMod;
            *psMod = *psUserMod;
            *psUserMod = sFirst;
        }
    }
}

bool IsHoistable(COMPILER_STATE *psState, CODEBLOCK *psHeader, INST *psInst)
{
    switch (psInst->eOpcode) {
    case IPHI:
    case ISELECT_FIRST_VALID:
    case IBROADCAST:
    case IBROADCAST_SAFE:
        return false;
    default:
        break;
    }
    if (MemDepsHaveOtherBufferTypes(psState, psInst) || InstHasSideEffects(psInst))
        return false;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        uint32_t eType = psInst->asDest[uDest].uType;
        if (eType != QLU_REGTYPE_TEMP && eType != QLU_REGTYPE_UNUSEDDEST)
            return false;
    }
    return AreInstArgsLoopInvariant(psState, psHeader, psInst);
}

void HoistInvariants(COMPILER_STATE *psState, CODEBLOCK *psHeader, CODEBLOCK *psPreHeader)
{
    DOMTREE_ITERATOR sIter;
    for (DomTreeIterator_Init(psState, psHeader, NULL, true, &sIter); sIter.psCurrent != NULL;
         DomTreeIterator_Next(&sIter)) {
        CODEBLOCK *psBlock = sIter.psCurrent;
        /* Blocks of nested loops had their turn with their own loop. */
        if (psBlock != psHeader &&
            (psBlock->psLoopHeader != psHeader || IsLoopHeader(psState, psBlock)))
            continue;
        INST *psNext;
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
            psNext = GetNextInst(psInst);
            RepairMultiplyAdd64(psState, psHeader, psInst);
            if (!IsHoistable(psState, psHeader, psInst))
                continue;
            RemoveInstFromBlock(psState, psBlock, psInst);
            AppendInst(psState, psPreHeader, psInst);
        }
    }
    DomTreeIterator_Finish(&sIter);
}

/* The NEW_INDUCTION_VAR whose value the argument is, or none. */
const NEW_INDUCTION_VAR *FindNewInductionVar(const std::deque<NEW_INDUCTION_VAR> &asVars,
                                             const ARG *psArg)
{
    for (const NEW_INDUCTION_VAR &sVar : asVars) {
        if (EqualArgs(&sVar.sValue, psArg))
            return &sVar;
    }
    return NULL;
}

/* The increment of a basic induction variable: h = phi + step, unpredicated, not precise,
 * read only by the PHI's loop edge. Neither operand may carry a modifier: the step is stepped
 * as it stands. */
INST *FindBasicIncrement(COMPILER_STATE *psState, CODEBLOCK *psHeader, INST *psPhi,
                         uint32_t uLoopEdge, uint32_t *puStepSrc)
{
    INST *psInc = GetArgDefInst(psState, &psPhi->asArg[uLoopEdge], NULL);
    if (psInc == NULL || psInc->eOpcode != IFADD || IsPredicated(psInc) || InstIsPrecise(psInc) ||
        psInc->uArgumentCount == 0)
        return NULL;
    uint32_t uPhiSrcCount = 0, uStepSrc = 0;
    for (uint32_t uSrc = 0; uSrc < psInc->uArgumentCount; uSrc++) {
        if (HasAnySourceModifier(psState, psInc, uSrc))
            return NULL;
        if (EqualArgs(&psInc->asArg[uSrc], &psPhi->asDest[0]))
            uPhiSrcCount++;
        else
            uStepSrc = uSrc;
    }
    if (uPhiSrcCount != 1 || psInc->uArgumentCount != 2)
        return NULL;
    if (!IsSingleUseInSrc(psState, psPhi, uLoopEdge, &psInc->asDest[0]))
        return NULL;
    if (!IsArgLoopInvariant(psState, psHeader, &psInc->asArg[uStepSrc]))
        return NULL;
    *puStepSrc = uStepSrc;
    return psInc;
}

/* The uses of a basic induction variable that become induction variables; false when one use
 * cannot. A use through a source modifier is not linear in the variable (a negate steps the
 * other way, an absolute value not at all), so it rejects the variable too. */
bool CollectCandidates(COMPILER_STATE *psState, CODEBLOCK *psHeader, INST *psPhi, INST *psInc,
                       const std::deque<NEW_INDUCTION_VAR> &asVars,
                       std::vector<INDUCTION_CANDIDATE> *pasCandidates)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, &psPhi->asDest[0], &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psRecord = sIter.psCurrent;
        if (psRecord->eType >= DEF_TYPE_FIRST) {
            QLU_ASSERT(psState, psRecord->eType == DEF_TYPE_INST && psRecord->u.psInst == psPhi);
            continue;
        }
        if (psRecord->eType != USE_TYPE_SRC)
            return false;
        INST *psUse = psRecord->u.psInst;
        uint32_t uSrc = psRecord->uLocation;
        if (psUse == psInc)
            continue;
        if (!InLoop(psUse->psBlock, psHeader) || InstIsPrecise(psUse) || IsPredicated(psUse) ||
            HasAnySourceModifier(psState, psUse, uSrc))
            return false;
        const NEW_INDUCTION_VAR *psSrc2 = NULL;
        if (psUse->eOpcode == IFADD || psUse->eOpcode == IFMUL ||
            (psUse->eOpcode == IFMAD && uSrc != 2)) {
            for (uint32_t uOther = 0; uOther < psUse->uArgumentCount; uOther++) {
                if (uOther == uSrc || IsArgLoopInvariant(psState, psHeader, &psUse->asArg[uOther]))
                    continue;
                if (psUse->eOpcode != IFMAD || uOther != 2)
                    return false;
                psSrc2 = FindNewInductionVar(asVars, &psUse->asArg[2]);
                if (psSrc2 == NULL)
                    return false;
            }
        } else {
            return false;
        }
        pasCandidates->push_back({psUse, uSrc, psSrc2});
    }
    return true;
}

/* A copy of the candidate's instruction in the pre-header, writing a new temporary. */
INST *CopyToPreHeader(COMPILER_STATE *psState, INST *psModel, CODEBLOCK *psPreHeader,
                      WEAK_REF_LIST *psWorkList, ARG *psResult)
{
    INST *psCopy = DuplicateInst(psState, psModel);
    /* The model may itself wait on the work list (a set-up instruction of an inner loop). */
    SetBit(psCopy->auFlag, INST_LOCAL0, false);
    *psResult = MakeNewTempArg(psState);
    SetDestFromArg(psState, psCopy, 0, psResult);
    AppendInst(psState, psPreHeader, psCopy);
    AddToArithSimpWorkList(psState, psWorkList, psCopy);
    return psCopy;
}

/* v = op(i, invariants) becomes the variable z = phi(op(i0, ...), z + step(v)). */
void ReduceCandidate(COMPILER_STATE *psState, const INDUCTION_CANDIDATE &sCandidate, INST *psPhi,
                     INST *psInc, uint32_t uStepSrc, uint32_t uLoopEdge, CODEBLOCK *psPreHeader,
                     WEAK_REF_LIST *psWorkList, NEW_INDUCTION_VAR *psVar)
{
    INST *psUse = sCandidate.psInst;
    const uint32_t uPreEdge = 1 - uLoopEdge;

    INST *psInitial = CopyToPreHeader(psState, psUse, psPreHeader, psWorkList, &psVar->sInitial);
    SetSrcFromArg(psState, psInitial, sCandidate.uSrcIdx, &psPhi->asArg[uPreEdge]);
    if (sCandidate.psSrc2 != NULL) {
        QLU_ASSERT(psState, psInitial->eOpcode == IFMAD);
        SetSrcFromArg(psState, psInitial, 2, &sCandidate.psSrc2->sInitial);
    }

    if (psUse->eOpcode == IFADD) {
        QLU_ASSERT(psState, sCandidate.psSrc2 == NULL);
        psVar->sStep = psInc->asArg[uStepSrc];
    } else {
        INST *psStep = CopyToPreHeader(psState, psUse, psPreHeader, psWorkList, &psVar->sStep);
        SetSrcFromArg(psState, psStep, sCandidate.uSrcIdx, &psInc->asArg[uStepSrc]);
        if (sCandidate.psSrc2 != NULL) {
            QLU_ASSERT(psState, psStep->eOpcode == IFMAD);
            SetSrcFromArg(psState, psStep, 2, &sCandidate.psSrc2->sStep);
        } else if (psStep->eOpcode == IFMAD) {
            ModifyOpcodeKeepFlag(psState, psStep, IFMUL);
        }
    }

    psVar->sValue = MakeNewTempArg(psState);
    ARG sNext = MakeNewTempArg(psState);
    if (psUse->asDest[0].uType != QLU_REGTYPE_TEMP) {
        SetOpcode(psState, psUse, IMOV);
        SetSrcFromArg(psState, psUse, 0, &psVar->sValue);
    } else {
        ReplaceAllUsesOfTemp(psState, &psUse->asDest[0], &psVar->sValue);
        RemoveAndFreeInst(psState, psUse);
    }

    INST *psNewPhi = AllocInst(psState, psPhi);
    SetOpcode(psState, psNewPhi, IPHI);
    SetArgumentCount(psState, psNewPhi, 2);
    SetDestFromArg(psState, psNewPhi, 0, &psVar->sValue);
    SetSrcFromArg(psState, psNewPhi, uLoopEdge, &sNext);
    SetSrcFromArg(psState, psNewPhi, uPreEdge, &psVar->sInitial);
    InsertInstAfter(psState, psPhi->psBlock, psNewPhi, psPhi);

    INST *psNewInc = AllocInst(psState, psInc);
    SetOpcode(psState, psNewInc, IFADD);
    SetDestFromArg(psState, psNewInc, 0, &sNext);
    SetSrcFromArg(psState, psNewInc, 0, &psVar->sValue);
    SetSrcFromArg(psState, psNewInc, 1, &psVar->sStep);
    InsertInstAfter(psState, psInc->psBlock, psNewInc, psInc);
}

/* A PHI of the header whose value only feeds its own increment, which only feeds it back. */
void RemoveDeadInductionVars(COMPILER_STATE *psState, CODEBLOCK *psHeader, uint32_t uLoopEdge)
{
    INST *psNext;
    for (INST *psPhi = GetFirstInst(psHeader); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = psNext) {
        psNext = GetNextInst(psPhi);
        uint32_t uSrcIdx;
        INST *psInc = GetSingleUseSrcInst(psState, &psPhi->asDest[0], &uSrcIdx);
        if (psInc == NULL || psInc == psPhi || psInc->eOpcode == IPHI ||
            InstHasSideEffects(psInc) || psInc->uDestCount != 1 ||
            !IsSingleUseInSrc(psState, psPhi, uLoopEdge, &psInc->asDest[0]))
            continue;
        RemoveAndFreeInst(psState, psInc);
        RemoveAndFreeInst(psState, psPhi);
    }
}

/* Whether a variable was reduced; the set-up instructions go on psWorkList. */
bool ReduceInductionVariables(COMPILER_STATE *psState, CODEBLOCK *psHeader,
                              WEAK_REF_LIST *psWorkList)
{
    if ((psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0 || psHeader->uNumPreds != 2)
        return false;
    uint32_t uLoopEdge;
    if (InLoop(psHeader->asPreds[0].psDest, psHeader))
        uLoopEdge = 0;
    else if (InLoop(psHeader->asPreds[1].psDest, psHeader))
        uLoopEdge = 1;
    else
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an induction loop without a loop edge");
    CODEBLOCK *psPreHeader = psHeader->asPreds[1 - uLoopEdge].psDest;

    /* Appending keeps the candidates' pointers into the records valid. */
    std::deque<NEW_INDUCTION_VAR> asVars;
    std::vector<INDUCTION_CANDIDATE> asCandidates;
    /* The scan goes on from where it stood: the PHIs a rewrite adds sit right after the one
     * rewritten, so derived variables are looked at in turn. */
    for (INST *psPhi = GetFirstInst(psHeader); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi)) {
        QLU_ASSERT(psState, psPhi->uArgumentCount == 2);
        uint32_t uStepSrc;
        INST *psInc = FindBasicIncrement(psState, psHeader, psPhi, uLoopEdge, &uStepSrc);
        if (psInc == NULL)
            continue;
        asCandidates.clear();
        if (!CollectCandidates(psState, psHeader, psPhi, psInc, asVars, &asCandidates))
            continue;
        for (const INDUCTION_CANDIDATE &sCandidate : asCandidates) {
            asVars.push_back({});
            ReduceCandidate(psState, sCandidate, psPhi, psInc, uStepSrc, uLoopEdge, psPreHeader,
                            psWorkList, &asVars.back());
        }
    }
    if (asVars.empty())
        return false;
    RemoveDeadInductionVars(psState, psHeader, uLoopEdge);
    return true;
}

/*
 * The set-up instructions of a finished loop nest, simplified as the simplifier's work list
 * would. A block on the list (a branch a simplification settled) stops it: cleaning up the flow
 * graph would change the blocks the walk over the loops holds, so that block and whatever
 * follows it wait for the end of the pass. Whether anything is left.
 */
bool SimplifyFinishedNest(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList)
{
    while (psWorkList->psHead != NULL && psWorkList->psHead->eType == WEAK_REF_TYPE_INST) {
        INST *psInst = NULL;
        WeakRefListPop(psState, psWorkList, &psInst, NULL);
        SimplifyQueuedInst(psState, psInst, psWorkList);
    }
    if (psWorkList->psHead != NULL)
        return true;
    ProcessUnusedDestWorkList(psState);
    return false;
}

/* The loop end: the one predecessor of a two-predecessor header inside the loop; none for
 * another header. */
CODEBLOCK *FindLoopEnd(COMPILER_STATE *psState, CODEBLOCK *psHeader)
{
    if (psHeader->uNumPreds != 2)
        return NULL;
    bool bIn0 = BlockInLoop(psHeader->asPreds[0].psDest, psHeader);
    bool bIn1 = BlockInLoop(psHeader->asPreds[1].psDest, psHeader);
    QLU_ASSERT(psState, bIn0 != bIn1);
    return psHeader->asPreds[bIn0 ? 0 : 1].psDest;
}

/* Stores of invariant values to patch constants that every iteration makes move to the
 * pre-header, unless the loop reads patch constants, calls, or writes an offset twice. */
void HoistPatchConstantStores(COMPILER_STATE *psState, CODEBLOCK *psHeader, CODEBLOCK *psPreHeader)
{
    PATCH_CONST_STORE_TRACKER sTracker;
    InitPatchConstantStoreTracker(&sTracker);
    bool bAbandoned = false;
    DOMTREE_ITERATOR sIter;
    for (DomTreeIterator_Init(psState, psHeader, NULL, true, &sIter);
         sIter.psCurrent != NULL && !bAbandoned; DomTreeIterator_Next(&sIter)) {
        for (INST *psInst = GetFirstInst(sIter.psCurrent); psInst != NULL && !bAbandoned;
             psInst = GetNextInst(psInst)) {
            if (psInst->eOpcode == ICALL)
                bAbandoned = true;
            else if (IsPatchConstantAccess(psState, psInst))
                bAbandoned = psInst->eOpcode != IST ||
                             !TrackPatchConstantStore(psState, &sTracker, psInst, false, NULL);
        }
    }
    DomTreeIterator_Finish(&sIter);
    for (PATCH_CONST_STORE *psEntry = sTracker.psFirst; psEntry != NULL && !bAbandoned;
         psEntry = psEntry->psNext) {
        INST *psStore = psEntry->psStore;
        if (psStore == NULL)
            continue;
        CODEBLOCK *psLoopEnd = FindLoopEnd(psState, psHeader);
        if (psLoopEnd == NULL || !AreInstArgsLoopInvariant(psState, psHeader, psStore) ||
            !Dominates(psState, psStore->psBlock, psLoopEnd))
            continue;
        RemoveInstFromBlock(psState, psStore->psBlock, psStore);
        AppendInst(psState, psPreHeader, psStore);
    }
    FreePatchConstantStores(psState, &sTracker);
}

/* The immediate offset of a load or store, if it has one. */
bool GetImmediateMemOffset(COMPILER_STATE *psState, const INST *psInst, uint32_t *puOffset)
{
    uint32_t uArg = GetMemOffsetArgIndex(psInst);
    return uArg != MEM_NO_ARG && IsImmediateSrc(psState, &psInst->asArg[uArg], puOffset);
}

/*
 * The tessellation factors written at the end of a hull shader are loaded back from patch
 * constants; where one store of the program writes the constant and dominates the load, the
 * load becomes a move of the value stored. Stores the main program's first block overwrites
 * go first.
 */
void ForwardPatchConstantStores(COMPILER_STATE *psState)
{
    FUNC *psMain = psState->psMainFirstFragment;
    PATCH_CONST_STORE_TRACKER sTracker;
    InitPatchConstantStoreTracker(&sTracker);
    for (INST *psInst = GetFirstInst(psMain->sCfg.psEntry); psInst != NULL;
         psInst = GetNextInst(psInst)) {
        bool bReplaced = false;
        if (IsPatchConstantAccess(psState, psInst) &&
            (psInst->eOpcode != IST ||
             !TrackPatchConstantStore(psState, &sTracker, psInst, true, &bReplaced)))
            break;
    }
    FreePatchConstantStores(psState, &sTracker);

    InitPatchConstantStoreTracker(&sTracker);
    bool bAllTracked = true;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IST, &sIter);
         OpcodeInstIterator_Continue(&sIter) && bAllTracked; OpcodeInstIterator_Next(&sIter)) {
        INST *psStore = OpcodeInstIterator_Current(&sIter);
        if (IsPatchConstantAccess(psState, psStore))
            bAllTracked = TrackPatchConstantStore(psState, &sTracker, psStore, false, NULL);
    }
    OpcodeInstIterator_Finalise(&sIter);

    CODEBLOCK *psExit = psMain->sCfg.psExit;
    for (INST *psWrite = GetFirstInst(psExit); psWrite != NULL && bAllTracked;
         psWrite = GetNextInst(psWrite)) {
        if (psWrite->eOpcode != ITESSW || psWrite->asArg[0].uType != QLU_REGTYPE_TEMP)
            continue;
        INST *psLoad = GetArgDefInst(psState, &psWrite->asArg[0], NULL);
        if (psLoad == NULL || psLoad->psBlock != psExit || psLoad->eOpcode != ILD ||
            !IsPatchConstantAccess(psState, psLoad))
            continue;
        const ARG *asLoadBase = GetMemBaseAddrArgs(psLoad);
        QLU_ASSERT(psState, asLoadBase != NULL);
        uint32_t uOffset;
        if (sTracker.bFirstStore || !EqualArgs(&asLoadBase[0], &sTracker.asBaseAddr[0]) ||
            !EqualArgs(&asLoadBase[1], &sTracker.asBaseAddr[1]) ||
            !GetImmediateMemOffset(psState, psLoad, &uOffset))
            continue;
        PATCH_CONST_STORE *psEntry = sTracker.psFirst;
        while (psEntry != NULL && psEntry->uOffset != uOffset)
            psEntry = psEntry->psNext;
        if (psEntry == NULL || psEntry->psStore == NULL ||
            !InstDominates(psState, psEntry->psStore, psLoad))
            continue;
        INST *psMatchStore = psEntry->psStore;
        QLU_ASSERT(psState, GetMemLoadStoreDataSize(psMatchStore) == LONG_SIZE);
        ARG sValue = psMatchStore->asArg[MEMSTORE_SOURCE_INDEX];
        if (sValue.uType != QLU_REGTYPE_TEMP && sValue.uType != QLU_REGTYPE_IMMEDIATE &&
            sValue.uType != QLU_REGTYPE_SPECIAL_CONSTANT)
            continue;
        SetOpcode(psState, psLoad, IMOV);
        SetSrcFromArg(psState, psLoad, 0, &sValue);
    }
    FreePatchConstantStores(psState, &sTracker);
}

} // namespace

void InitPatchConstantStoreTracker(PATCH_CONST_STORE_TRACKER *psTracker)
{
    psTracker->bFirstStore = true;
    InitArg(&psTracker->asBaseAddr[0]);
    InitArg(&psTracker->asBaseAddr[1]);
    psTracker->psFirst = psTracker->psLast = NULL;
}

bool TrackPatchConstantStore(COMPILER_STATE *psState, PATCH_CONST_STORE_TRACKER *psTracker,
                             INST *psStore, bool bReplace, bool *pbReplaced)
{
    const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psStore);
    QLU_ASSERT(psState, psMemDeps != NULL);
    if (psMemDeps->uCount != 1 ||
        psMemDeps->asBuffers[0].eBufferType != LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT ||
        GetMemLoadStoreDataSize(psStore) != LONG_SIZE || IsPredicated(psStore))
        return false;
    const ARG *asBaseAddr = GetMemBaseAddrArgs(psStore);
    QLU_ASSERT(psState, asBaseAddr != NULL);
    uint32_t uOffset;
    if (!GetImmediateMemOffset(psState, psStore, &uOffset))
        return false;
    if (psTracker->bFirstStore) {
        psTracker->asBaseAddr[0] = asBaseAddr[0];
        psTracker->asBaseAddr[1] = asBaseAddr[1];
        psTracker->bFirstStore = false;
    } else if (!EqualArgs(&asBaseAddr[0], &psTracker->asBaseAddr[0]) ||
               !EqualArgs(&asBaseAddr[1], &psTracker->asBaseAddr[1])) {
        return false;
    }
    for (PATCH_CONST_STORE *psEntry = psTracker->psFirst; psEntry != NULL;
         psEntry = psEntry->psNext) {
        if (psEntry->uOffset != uOffset)
            continue;
        if (bReplace) {
            if (psEntry->psStore != NULL)
                RemoveAndFreeInst(psState, psEntry->psStore);
            psEntry->psStore = psStore;
            *pbReplaced = true;
        } else {
            psEntry->psStore = NULL;
        }
        return true;
    }
    PATCH_CONST_STORE *psEntry = (PATCH_CONST_STORE *)PoolAlloc(psState, sizeof(*psEntry));
    *psEntry = PATCH_CONST_STORE{psStore, uOffset, NULL};
    if (psTracker->psLast != NULL)
        psTracker->psLast->psNext = psEntry;
    else
        psTracker->psFirst = psEntry;
    psTracker->psLast = psEntry;
    return true;
}

void FreePatchConstantStores(COMPILER_STATE *psState, PATCH_CONST_STORE_TRACKER *psTracker)
{
    while (psTracker->psFirst != NULL) {
        PATCH_CONST_STORE *psEntry = psTracker->psFirst;
        psTracker->psFirst = psEntry->psNext;
        PoolFree(psState, (void **)&psEntry, sizeof(*psEntry));
    }
    psTracker->psLast = NULL;
}

bool IsPatchConstantAccess(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_DEPS *psMemDeps = GetInstMemDepsConst(psState, psInst);
    if (psMemDeps == NULL)
        return false;
    for (uint32_t uDep = 0; uDep < psMemDeps->uCount; uDep++) {
        if (psMemDeps->asBuffers[uDep].eBufferType == LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT)
            return true;
    }
    return false;
}

bool IsArgLoopInvariant(COMPILER_STATE *psState, CODEBLOCK *psLoopHeader, const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_UNUSEDSOURCE:
        return true;
    case QLU_REGTYPE_REGARRAY: {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const FUNC *psFunc = psLoopHeader->psOwner->psFunc;
        return psState->apsVecArrayReg[psArg->uNumber]->uRegType == QLU_REGTYPE_SPECIAL_CONSTANT &&
               psFunc->eProgram != PROGRAM_SECONDARY;
    }
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_PREDICATE: {
        INST *psDef = GetArgDefInst(psState, psArg, NULL);
        return psDef == NULL || !InLoop(psDef->psBlock, psLoopHeader);
    }
    default:
        return false;
    }
}

bool AreInstArgsLoopInvariant(COMPILER_STATE *psState, CODEBLOCK *psLoopHeader, const INST *psInst)
{
    for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++) {
        if (!IsArgLoopInvariant(psState, psLoopHeader, &psInst->asArg[uSrc]))
            return false;
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOldDest = psInst->apsOldDest[uDest];
        if (psOldDest != NULL && !IsArgLoopInvariant(psState, psLoopHeader, psOldDest))
            return false;
    }
    if (IsPredicated(psInst) && !IsArgLoopInvariant(psState, psLoopHeader, &psInst->sPredSrc))
        return false;
    return true;
}

void LoopInvariantCodeMotion(COMPILER_STATE *psState)
{
    ComputeLoopInfoForAllFunctions(psState);
    /* The set-up instructions of a loop nest are simplified together once its outermost loop
     * is done, not loop by loop: a run of the simplifier finishes with a sweep of the registers
     * left unused. They sit in pre-headers, outside the loop they were made for, and an outer
     * loop hoists them the same simplified or not. */
    WEAK_REF_LIST sWorkList = {NULL, NULL};
    bool bReduced = false;
    const bool bHull = psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        DOMTREE_POSTORDER_ITERATOR sIter;
        for (LoopHeaderIterator_Init(psState, &psFunc->sCfg, &sIter); sIter.psCurrent != NULL;
             DomTreePostOrderIterator_Next(&sIter), LoopHeaderIterator_FindNext(&sIter)) {
            CODEBLOCK *psHeader = sIter.psCurrent;
            CODEBLOCK *psPreHeader = FindPreHeader(psState, psHeader);
            HoistInvariants(psState, psHeader, psPreHeader);
            if (bHull)
                HoistPatchConstantStores(psState, psHeader, psPreHeader);
            bReduced |= ReduceInductionVariables(psState, psHeader, &sWorkList);
            /* Once an outermost loop is done, no later loop holds its set-up instructions:
             * simplifying them now reads them while they are still in the caches. */
            if (bReduced && psHeader->psLoopHeader == NULL)
                bReduced = SimplifyFinishedNest(psState, &sWorkList);
        }
        DomTreeIterator_Finalise(&sIter);
    }
    if (bReduced)
        ProcessArithSimpWorkList(psState, &sWorkList, false);
    if (bHull)
        ForwardPatchConstantStores(psState);
}
