/*
 * Fold positions. A moving instruction may travel toward its target over
 * every instruction that neither writes what it reads, nor reads or writes
 * what it writes, nor makes a conflicting memory access. Only registers
 * with use-def information (temporaries, predicates and register arrays)
 * are tracked; hardware registers are fixed by then and never moved over
 * here. Blocks apart are answered with no point: a move across blocks
 * needs dominance the callers do not ask for.
 */
#include "ir/instfold.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_alloc.h"
#include "inst_mem.h"
#include "instsupport.h"
#include "ir/insttab.h"

namespace {

// A register of another type is skipped when FindFoldLimit looks for obstacles, so it never
// shortens a move.
bool IsTrackedReg(const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_PREDICATE:
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY:
        return true;
    default:
        return false;
    }
}

/* Whether two arguments may name the same register: arrays conflict as a whole. */
bool SameReg(const ARG *psA, const ARG *psB)
{
    // The element offset is ignored, so elements 0 and 3 of one array count as the same register.
    // An index may be known only at run time, so the number of the array is all that can be
    // compared.
    bool bArrayA = psA->uType == QLU_REGTYPE_REGARRAY || psA->uType == QLU_REGTYPE_WHOLEARRAY;
    bool bArrayB = psB->uType == QLU_REGTYPE_REGARRAY || psB->uType == QLU_REGTYPE_WHOLEARRAY;
    // An array never matches a plain register, even when both carry the same number.
    if (bArrayA || bArrayB)
        return bArrayA && bArrayB && psA->uNumber == psB->uNumber;
    return psA->uType == psB->uType && psA->uNumber == psB->uNumber;
}

bool WritesReg(const INST *psInst, const ARG *psReg)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (SameReg(&psInst->asDest[uDest], psReg))
            return true;
    return false;
}

// An instruction reads registers in three places: its sources, the old destination values it takes
// in, and its predicate. Missing one would let a write move across a read that needs the earlier
// value.
bool ReadsReg(const INST *psInst, const ARG *psReg)
{
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
        if (SameReg(&psInst->asArg[uSrc], psReg))
            return true;
    // Both the table of old destinations and each entry in it may be NULL.
    for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount; uDest++)
        if (psInst->apsOldDest[uDest] != NULL && SameReg(psInst->apsOldDest[uDest], psReg))
            return true;
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    return uPredNum != QLU_UNDEF && SameReg(&psInst->sPredSrc, psReg);
}

bool AccessesMemory(const INST *psInst)
{
    const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
    if ((psDesc->uFlags & (DESC_FLAGS_MEMLOAD | DESC_FLAGS_MEMSTORE | DESC_FLAGS_TEXEL_STORE |
                           DESC_FLAGS_TEXTURESAMPLE)) != 0 ||
        (psDesc->uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0)
        return true;
    // These opcodes count as memory accesses whatever their descriptor flags say.
    switch (psInst->eOpcode) {
    case IIDF:
    case ILMREAD:
    case ILMWRITE:
    case IFENCE:
    case ILFENCE:
    case ILMATOM:
    case ILMATOM_BARRIER:
        return true;
    default:
        return false;
    }
}

/* Two memory accesses conflict when one writes and their buffers may meet (no list: any buffer). */
bool MemoryConflicts(COMPILER_STATE *psState, const INST *psA, const INST *psB)
{
    bool bReadsA, bWritesA, bReadsB, bWritesB;
    GetInstMemKinds(psState, psA, &bReadsA, &bWritesA);
    GetInstMemKinds(psState, psB, &bReadsB, &bWritesB);
    // Two accesses that only read may change places freely.
    if (!bWritesA && !bWritesB)
        return false;
    const MEM_DEPS *psDepsA = GetInstMemDepsConst(psState, psA);
    const MEM_DEPS *psDepsB = GetInstMemDepsConst(psState, psB);
    // A missing or empty list says nothing about which buffers are touched, so with a write
    // involved the answer has to be a conflict.
    if (psDepsA == NULL || psDepsB == NULL || psDepsA->uCount == 0 || psDepsB->uCount == 0)
        return true;
    return DepListsOverlap(psDepsA, psDepsB);
}

/* The walk over the instructions strictly between the moving instruction and the other one. */
INST_WALK WalkFrom(INST *psMovingInst, INST *psOtherInst, bool bDown)
{
    // Both calls pass the later instruction of the block first and the earlier one second; the
    // last argument gives the direction. Callers stop at their first hit and treat it as the
    // nearest obstacle, so the walk must begin beside the moving instruction.
    return bDown ? InstWalkInit(psOtherInst, psMovingInst, false)
                 : InstWalkInit(psMovingInst, psOtherInst, true);
}

void WalkNext(INST_WALK *psWalk)
{
    psWalk->psCurrent = psWalk->bBackward ? psWalk->psPrev : psWalk->psNext;
    if (psWalk->psCurrent != NULL) {
        psWalk->psNext = GetNextInst(psWalk->psCurrent);
        psWalk->psPrev = GetPrevInst(psWalk->psCurrent);
    }
}

bool WalkContinue(const INST_WALK *psWalk)
{
    // The limit itself is not visited; a walk that runs off the block ends at NULL.
    return psWalk->psCurrent != NULL && psWalk->psCurrent != psWalk->psLimit;
}

FUNC *FuncOf(const INST *psInst)
{
    // An instruction in no block, or in a block without an owner, yields NULL, which
    // GetFoldPosition answers with no point.
    return psInst->psBlock != NULL && psInst->psBlock->psOwner != NULL
               ? psInst->psBlock->psOwner->psFunc
               : NULL;
}

CFG_POINT NoPoint()
{
    return CFG_POINT{NULL, CFG_POINT_TYPE_NONE, NULL, 0};
}

CFG_POINT PointBefore(INST *psInst)
{
    return CFG_POINT{psInst->psBlock, CFG_POINT_TYPE_MIDDLE, psInst, 0};
}

} // namespace

INST *ChooseFoldLimit(COMPILER_STATE *psState, INST *psLimit, INST *psCandidate, bool bDown)
{
    if (psCandidate == NULL)
        return psLimit;
    bool bCandidateFirst = InstIsBefore(psState, psCandidate, psLimit);
    // Moving down, the earlier instruction is nearer; moving up, the later one is. With the limit
    // at position 9 and a candidate at 5, a downward move picks 5; with the limit at 2 and a
    // candidate at 6, an upward move picks 6.
    return bCandidateFirst == bDown ? psCandidate : psLimit;
}

INST *FindFoldLimitForRegister(COMPILER_STATE *psState, INST *psMovingInst, INST *psOtherInst,
                               const ARG *psReg, bool bDest, bool bDown)
{
    (void)psState;
    for (INST_WALK sWalk = WalkFrom(psMovingInst, psOtherInst, bDown); WalkContinue(&sWalk);
         WalkNext(&sWalk)) {
        INST *psInst = sWalk.psCurrent;
        // A register the moving instruction only reads is blocked by writers alone, since two
        // reads may cross. One it writes is also blocked by readers, which would otherwise see the
        // wrong value.
        if (WritesReg(psInst, psReg) || (bDest && ReadsReg(psInst, psReg)))
            return psInst;
    }
    return NULL;
}

INST *FindFoldLimit(COMPILER_STATE *psState, INST *psFirstInst, INST *psSecondInst, bool bMoveFirst)
{
    QLU_ASSERT(psState, psFirstInst->psBlock == psSecondInst->psBlock);
    QLU_ASSERT(psState, InstIsBefore(psState, psFirstInst, psSecondInst));
    INST *psMoving = bMoveFirst ? psFirstInst : psSecondInst;
    INST *psOther = bMoveFirst ? psSecondInst : psFirstInst;
    const bool bDown = bMoveFirst;
    // The limit starts at the far end and each check can only bring it nearer, so the order of the
    // checks below does not matter.
    INST *psLimit = psOther;

    auto Visit = [&](const ARG *psReg, bool bDest) {
        if (psReg != NULL && IsTrackedReg(psReg))
            psLimit = ChooseFoldLimit(
                psState, psLimit,
                FindFoldLimitForRegister(psState, psMoving, psOther, psReg, bDest, bDown), bDown);
    };
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psMoving); uSrc++)
        Visit(&psMoving->asArg[uSrc], false);
    // Old destinations are inputs, so they are checked as reads here, apart from the check of the
    // destinations as writes.
    for (uint32_t uDest = 0; psMoving->apsOldDest != NULL && uDest < psMoving->uDestCount; uDest++)
        Visit(psMoving->apsOldDest[uDest], false);
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psMoving, &uPredNum, &bNegate);
    if (uPredNum != QLU_UNDEF)
        Visit(&psMoving->sPredSrc, false);
    for (uint32_t uDest = 0; uDest < psMoving->uDestCount; uDest++)
        Visit(&psMoving->asDest[uDest], true);

    if (AccessesMemory(psMoving)) {
        // The first conflict is the nearest, so the walk can stop there; it still competes with
        // the limit found for registers.
        for (INST_WALK sWalk = WalkFrom(psMoving, psOther, bDown); WalkContinue(&sWalk);
             WalkNext(&sWalk)) {
            if (AccessesMemory(sWalk.psCurrent) &&
                MemoryConflicts(psState, psMoving, sWalk.psCurrent)) {
                psLimit = ChooseFoldLimit(psState, psLimit, sWalk.psCurrent, bDown);
                break;
            }
        }
    }
    return psLimit;
}

CFG_POINT GetFoldPosition(COMPILER_STATE *psState, INST *psMoveInst, INST *psTargetInst)
{
    FUNC *psFunc = FuncOf(psMoveInst);
    // The NULL test comes first because two instructions without a function would otherwise
    // compare as equal.
    if (psFunc == NULL || psFunc != FuncOf(psTargetInst) ||
        psMoveInst->psBlock != psTargetInst->psBlock)
        return NoPoint();
    if (GetNextInst(psMoveInst) == psTargetInst)
        return PointBefore(psTargetInst);
    if (InstIsBefore(psState, psMoveInst, psTargetInst)) {
        // Only a clear path all the way counts: a limit short of the target would leave the two
        // instructions apart.
        if (FindFoldLimit(psState, psMoveInst, psTargetInst, true) == psTargetInst)
            return PointBefore(psTargetInst);
        return NoPoint();
    }
    // The target comes first in the block here, so it is passed as the first instruction and the
    // second one moves up. The point is before the target's successor, which exists because the
    // moving instruction follows; if that successor is the moving instruction itself,
    // MoveInstToPoint leaves it in place.
    if (FindFoldLimit(psState, psTargetInst, psMoveInst, false) == psTargetInst)
        return PointBefore(GetNextInst(psTargetInst));
    return NoPoint();
}

void MoveInstToPoint(COMPILER_STATE *psState, INST *psInst, const CFG_POINT *psPoint)
{
    QLU_ASSERT(psState, psPoint->eType != CFG_POINT_TYPE_NONE);
    INST *psBefore;
    switch (psPoint->eType) {
    case CFG_POINT_TYPE_START:
        psBefore = GetFirstInst(psPoint->psBlock);
        break;
    case CFG_POINT_TYPE_END:
        // NULL stands for the end of the block.
        psBefore = NULL;
        break;
    default:
        psBefore = psPoint->psInst;
        break;
    }
    // An instruction cannot serve as its own anchor once it is unlinked, so this test must precede
    // the removal. The second half also covers the last instruction sent to the end of its own
    // block, where both sides are NULL.
    if (psInst == psBefore ||
        (psInst->psBlock == psPoint->psBlock && GetNextInst(psInst) == psBefore))
        return;
    RemoveInstFromBlock(psState, psInst->psBlock, psInst);
    InsertInstBefore(psState, psPoint->psBlock, psInst, psBefore);
}

// For steps 1 and 0x80000002, a wrapped difference would be 0x7FFFFFFF, a positive number that
// puts step 1 last; the comparison puts it first.
int32_t CompareSchedReadyStep(void *, QLU_LIST_ENTRY *psEntryA, QLU_LIST_ENTRY *psEntryB)
{
    /* Compared, not subtracted: steps 2^31 apart would wrap a difference and break the order. */
    return CompareUnsigned(QLU_CONTAINER_OF(psEntryA, SCHED_READY_ENTRY, sListEntry)->uReadyStep,
                           QLU_CONTAINER_OF(psEntryB, SCHED_READY_ENTRY, sListEntry)->uReadyStep);
}
