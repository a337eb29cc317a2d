/*
 * Instruction placement: the instruction and PHI lists of a block, its
 * counts, the order numbers that compare two instructions of a block in
 * constant time, and the rules that keep pinned instructions and calls
 * where they must be.
 */
#include "cfg/cfg.h"
#include "instsupport.h"
#include "ir/insttab.h"

/* The order numbers of a block form a circle: the list runs from the head
 * to the tail and the base sits between the tail and the head. The base is
 * represented by a NULL entry in the walks below. */
static QLU_LIST_ENTRY *NextPosition(const BLOCK_INST_LIST *psList, QLU_LIST_ENTRY *psEntry)
{
    return psEntry == NULL ? psList->sList.psHead : psEntry->psNext;
}

static uint64_t PositionNumber(const BLOCK_INST_LIST *psList, QLU_LIST_ENTRY *psEntry)
{
    return psEntry == NULL ? psList->uBaseOrder : InstFromBlockListEntry(psEntry)->sBlockListLink.uPosition;
}

static void SetPositionNumber(BLOCK_INST_LIST *psList, QLU_LIST_ENTRY *psEntry, uint64_t uNumber)
{
    if (psEntry == NULL)
        psList->uBaseOrder = uNumber;
    else
        InstFromBlockListEntry(psEntry)->sBlockListLink.uPosition = uNumber;
}

/*
 * Makes room for a number after psStart (NULL: the base) whose own number is
 * uStart: the positions up to the first gap wider than k^2, k counting the
 * positions walked, are spread evenly over that gap; when every position is
 * walked without finding one, all of them are spread over the whole range.
 */
static void MakeRoomAfter(BLOCK_INST_LIST *psList, QLU_LIST_ENTRY *psStart, uint64_t uStart)
{
    uint64_t uK = 1;
    uint64_t uQuotient;
    uint64_t uRemainder;
    QLU_LIST_ENTRY *psPos = NextPosition(psList, psStart);

    for (;;) {
        if (psPos == psStart) {
            if (uK == 1)
                return;
            /* The whole circle: 2^64 split into uK parts. */
            uQuotient = UINT64_MAX / uK;
            uRemainder = UINT64_MAX % uK + 1;
            if (uRemainder == uK) {
                uQuotient++;
                uRemainder = 0;
            }
            break;
        }
        uint64_t uGap = PositionNumber(psList, psPos) - uStart;
        if (uGap > uK * uK) {
            if (uK == 1)
                return;
            uQuotient = uGap / uK;
            uRemainder = uGap % uK;
            break;
        }
        psPos = NextPosition(psList, psPos);
        uK++;
    }

    uint64_t uNumber = uStart;
    uint64_t uCarry = 0;
    psPos = NextPosition(psList, psStart);
    for (uint64_t uJ = 1; uJ < uK; uJ++) {
        uNumber += uQuotient;
        uCarry += uRemainder;
        if (uCarry >= uK) {
            uCarry -= uK;
            uNumber++;
        }
        SetPositionNumber(psList, psPos, uNumber);
        psPos = NextPosition(psList, psPos);
    }
}

/* Counts a call made from the block in the block's and its function's
 * counts, or takes it out of them. */
void CountBlockCall(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bAdd)
{
    FUNC *psFunc = psBlock->psOwner != NULL ? psBlock->psOwner->psFunc : NULL;
    if (bAdd) {
        psBlock->uCallCount++;
        if (psFunc != NULL)
            psFunc->uCallCount++;
        return;
    }
    QLU_ASSERT(psState, psBlock->uCallCount > 0);
    psBlock->uCallCount--;
    if (psFunc != NULL) {
        QLU_ASSERT(psState, psFunc->uCallCount > 0);
        psFunc->uCallCount--;
    }
}

static int32_t ComparePHIIds(void *, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB)
{
    const PHI_PARAMS *psPhiA = QLU_CONTAINER_OF(psA, PHI_PARAMS, sPhiListLink);
    const PHI_PARAMS *psPhiB = QLU_CONTAINER_OF(psB, PHI_PARAMS, sPhiListLink);
    uint32_t uIdA = psPhiA->psInst->uGlobalId;
    uint32_t uIdB = psPhiB->psInst->uGlobalId;
    return uIdA < uIdB ? -1 : (uIdA > uIdB ? 1 : 0);
}

/*
 * A new block that takes over every predecessor of psBlock and falls
 * through to it. It inherits the block's uniformity and loop, and heads the
 * block's loop in its place when the block headed one. With bMoveInsts the
 * block's instructions move into it.
 */
static CODEBLOCK *InsertPredecessor(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bMoveInsts)
{
    CODEBLOCK *psNew = InsertPredecessorBlock(
        psState, psBlock, bMoveInsts ? INSERT_PRED_MOVE_ALL : INSERT_PRED_MOVE_BEFORE,
        GetFirstInst(psBlock));
    SetBlockUncond(psState, psNew, psBlock);
    return psNew;
}

CODEBLOCK *InsertEmptyBlockBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, ListIsEmpty(&psBlock->sPHIInstList));
    return InsertPredecessor(psState, psBlock, false);
}

void InsertInstAfter(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psAfter)
{
    QLU_ASSERT(psState, psBlock != NULL);
    QLU_ASSERT(psState, psInst->psBlock == NULL);

    if (psAfter != NULL) {
        QLU_ASSERT(psState, psAfter->psBlock == psBlock);
        /* Nothing goes after an exit-pinned instruction: callers insert before it. */
        QLU_ASSERT(psState, (g_psInstDesc[psAfter->eOpcode].uFlags & DESC_FLAGS_PINNEDTOEXIT) == 0);
        if (BlockIsCallOrSpecial(psState, psBlock)) {
            /* The call moves to a new block in front; the given block, now
             * empty, takes the new instruction after it. */
            QLU_ASSERT(psState, psAfter == GetLastInst(psBlock));
            InsertPredecessor(psState, psBlock, true);
            psAfter = NULL;
        }
    } else {
        INST *psFirst = GetFirstInst(psBlock);
        QLU_ASSERT(psState, psFirst == NULL ||
                                (g_psInstDesc[psFirst->eOpcode].uFlags & DESC_FLAGS_PINNEDTOSTART) == 0);
        if (BlockIsCallOrSpecial(psState, psBlock))
            psBlock = InsertEmptyBlockBefore(psState, psBlock);
    }

    BLOCK_INST_LIST *psList = &psBlock->sInstList;
    QLU_LIST_ENTRY *psStart = psAfter != NULL ? &psAfter->sBlockListLink.sEntry : NULL;
    uint64_t uStart = PositionNumber(psList, psStart);
    MakeRoomAfter(psList, psStart, uStart);

    QLU_LIST_ENTRY *psEntry = &psInst->sBlockListLink.sEntry;
    QLU_LIST_ENTRY *psNext = NextPosition(psList, psStart);
    if (psNext != NULL) {
        uint64_t uNext = PositionNumber(psList, psNext);
        psInst->sBlockListLink.uPosition = uStart + (uNext - uStart) / 2;
        ListInsertBefore(&psList->sList, psEntry, psNext);
    } else {
        /* The middle of the range from uStart forward to the base. */
        psInst->sBlockListLink.uPosition =
            psList->uBaseOrder + (UINT64_C(1) << 63) + (uStart - psList->uBaseOrder) / 2;
        ListAppend(&psList->sList, psEntry);
    }

    psInst->psBlock = psBlock;
    psBlock->uInstCount++;
    if (psInst->eOpcode == IPHI)
        InsertSortedListEntry(&psBlock->sPHIInstList, ComparePHIIds, &psInst->u.psPhi->sPhiListLink);
    if (psInst->eOpcode == ICALL)
        CountBlockCall(psState, psBlock, true);
}

void InsertInstBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst, INST *psBefore)
{
    if (psBefore == NULL) {
        AppendInst(psState, psBlock, psInst);
        return;
    }
    QLU_ASSERT(psState, psBefore->psBlock == psBlock);
    InsertInstAfter(psState, psBlock, psInst, GetPrevInst(psBefore));
}

void AppendInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
    QLU_ASSERT(psState, psBlock != NULL);
    InsertInstAfter(psState, psBlock, psInst, GetLastInst(psBlock));
}

void PrependInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst)
{
    QLU_ASSERT(psState, psBlock != NULL);
    InsertInstBefore(psState, psBlock, psInst, GetFirstInst(psBlock));
}

void RemoveInstFromBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInstToRemove)
{
    QLU_ASSERT(psState, psInstToRemove->psBlock == psBlock);

    psInstToRemove->psBlock = NULL;
    if (psInstToRemove->eOpcode == IPHI)
        ListRemove(&psBlock->sPHIInstList, &psInstToRemove->u.psPhi->sPhiListLink);
    ListRemove(&psBlock->sInstList.sList, &psInstToRemove->sBlockListLink.sEntry);

    QLU_ASSERT(psState, psBlock->uInstCount > 0);
    psBlock->uInstCount--;
    if (psBlock->uInstCount == 0 && psBlock->psOwner != NULL)
        psBlock->psOwner->bBlockEmptied = 1;
    if (psInstToRemove->eOpcode == ICALL)
        CountBlockCall(psState, psBlock, false);
}

void RemoveAllInstsFromBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    INST *psInst;
    while ((psInst = GetFirstInst(psBlock)) != NULL)
        RemoveInstFromBlock(psState, psBlock, psInst);
}

bool MoveBlockInsts(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
    if (psFrom == NULL)
        return true;
    INST *psFirstOfTo = GetFirstInst(psTo);
    INST *psInst;
    while ((psInst = GetFirstInst(psFrom)) != NULL) {
        RemoveInstFromBlock(psState, psFrom, psInst);
        InsertInstBefore(psState, psTo, psInst, psFirstOfTo);
    }
    return true;
}

void BlockInstIterator_Init(CODEBLOCK *psBlock, BLOCK_INST_ITERATOR *psIter)
{
    psIter->psCurrent = psBlock != NULL ? GetFirstInst(psBlock) : NULL;
    psIter->psPrev = psIter->psCurrent != NULL ? GetPrevInst(psIter->psCurrent) : NULL;
    psIter->psNext = psIter->psCurrent != NULL ? GetNextInst(psIter->psCurrent) : NULL;
    psIter->psBlock = psIter->psCurrent != NULL ? psIter->psCurrent->psBlock : NULL;
}

void BlockInstIterator_Next(BLOCK_INST_ITERATOR *psIter)
{
    /* The old current instruction may have left the block: take the
     * neighbours from the new one. */
    psIter->psCurrent = psIter->psNext;
    psIter->psPrev = psIter->psCurrent != NULL ? GetPrevInst(psIter->psCurrent) : NULL;
    psIter->psNext = psIter->psCurrent != NULL ? GetNextInst(psIter->psCurrent) : NULL;
}

void BlockWorkList_Push(BLOCK_WORK_LIST *psList, CODEBLOCK *psBlock)
{
    if (psBlock->psWorkListNext != NULL || psList->psTail == psBlock)
        return;
    if (psList->psTail != NULL)
        psList->psTail->psWorkListNext = psBlock;
    else
        psList->psHead = psBlock;
    psList->psTail = psBlock;
}

CODEBLOCK *BlockWorkList_Pop(COMPILER_STATE *psState, BLOCK_WORK_LIST *psList)
{
    QLU_ASSERT(psState, (psList->psHead == NULL) == (psList->psTail == NULL));
    CODEBLOCK *psBlock = psList->psHead;
    if (psBlock == NULL)
        return NULL;
    if (psBlock == psList->psTail) {
        QLU_ASSERT(psState, psBlock->psWorkListNext == NULL);
        psList->psHead = psList->psTail = NULL;
    } else {
        QLU_ASSERT(psState, psBlock->psWorkListNext != NULL);
        psList->psHead = psBlock->psWorkListNext;
    }
    psBlock->psWorkListNext = NULL;
    return psBlock;
}
