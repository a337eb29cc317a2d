/*
 * Walks of the dominator tree: two pre-orders, a post-order and the loop
 * headers, and moving a dominator subtree to another graph.
 */
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"

// Walks the dominator tree without recursion: an iterator holds a current block and an explicit
// stack, and the walk is over when the current block is NULL. The two pre-orders share
// DOMTREE_ITERATOR and differ in which sibling comes first. The post-order stacks the ancestors of
// the current block, and the loop-header walk steps through it until it meets a header. Children
// arrays are read as the walk goes, so the tree must be up to date.
static bool ChildIsWalked(const DOMTREE_ITERATOR *psIter, const CODEBLOCK *psChild)
{
    return psIter->psLoopHeader == NULL || InLoop(psChild, psIter->psLoopHeader);
}

void DomTreeIterator_Init(COMPILER_STATE *psState, CODEBLOCK *psRoot, CODEBLOCK *psExclude,
                          bool bLimitToLoop, DOMTREE_ITERATOR *psIter)
{
    psIter->psState = psState;
    psIter->psCurrent = psRoot;
    psIter->psStack = QluStackCreate(psState, sizeof(CODEBLOCK *));
    psIter->psLoopHeader = bLimitToLoop ? psRoot : NULL;
    psIter->psExclude = psExclude;
    DomTreeIterator_PushChildren(psIter, psRoot);
}

// Children are pushed in array order and popped from the top, so A, B, C are visited as C, B, A. A
// child that is psExclude or lies outside the loop is not pushed, which drops its whole subtree.
void DomTreeIterator_PushChildren(DOMTREE_ITERATOR *psIter, CODEBLOCK *psBlock)
{
    for (uint32_t uChild = 0; uChild < psBlock->sDom.uNumChildren; uChild++) {
        CODEBLOCK *psChild = psBlock->sDom.apsChildren[uChild];
        if (psChild != psIter->psExclude && ChildIsWalked(psIter, psChild))
            QluStackPush(psIter->psState, psIter->psStack, &psChild);
    }
}

/* Takes the top of the stack as the current block; NULL when empty. */
static CODEBLOCK *PopBlock(DOMTREE_ITERATOR *psIter)
{
    CODEBLOCK **ppsTop = (CODEBLOCK **)QluStackTop(psIter->psStack);
    if (ppsTop == NULL)
        return NULL;
    // ppsTop points at the stack's element, so the block is read out before the pop.
    CODEBLOCK *psBlock = *ppsTop;
    QluStackPop(psIter->psState, psIter->psStack);
    return psBlock;
}

void DomTreeIterator_Next(DOMTREE_ITERATOR *psIter)
{
    psIter->psCurrent = PopBlock(psIter);
    if (psIter->psCurrent != NULL)
        DomTreeIterator_PushChildren(psIter, psIter->psCurrent);
}

void DomTreeIterator_Finish(DOMTREE_ITERATOR *psIter)
{
    if (psIter->psStack != NULL)
        QluStackDelete(psIter->psState, psIter->psStack);
    psIter->psStack = NULL;
    psIter->psCurrent = NULL;
}

void DomTreeLoopIterator_Init(COMPILER_STATE *psState, CODEBLOCK *psRoot, DOMTREE_ITERATOR *psIter)
{
    psIter->psState = psState;
    psIter->psCurrent = psRoot;
    psIter->psStack = QluStackCreate(psState, sizeof(CODEBLOCK *));
    psIter->psLoopHeader = NULL;
    psIter->psExclude = NULL;
    DomTreeLoopIterator_PushChildren(psIter, psRoot);
}

// Pushing from the last child down makes children A, B, C come out as A, B, C.
void DomTreeLoopIterator_PushChildren(DOMTREE_ITERATOR *psIter, CODEBLOCK *psBlock)
{
    for (uint32_t uChild = psBlock->sDom.uNumChildren; uChild-- > 0;) {
        CODEBLOCK *psChild = psBlock->sDom.apsChildren[uChild];
        if (ChildIsWalked(psIter, psChild))
            QluStackPush(psIter->psState, psIter->psStack, &psChild);
    }
}

void DomTreeLoopIterator_Next(DOMTREE_ITERATOR *psIter)
{
    psIter->psCurrent = PopBlock(psIter);
    if (psIter->psCurrent != NULL)
        DomTreeLoopIterator_PushChildren(psIter, psIter->psCurrent);
}

// Follows first children down to a leaf. Each block passed is stacked with index 0, the child
// whose subtree is being walked.
void DomTreePostOrderIterator_Descend(CODEBLOCK *psBlock, DOMTREE_POSTORDER_ITERATOR *psIter)
{
    while (psBlock->sDom.uNumChildren > 0) {
        DOMTREE_POSTORDER_ENTRY sEntry = {psBlock, 0};
        QluStackPush(psIter->psState, psIter->psStack, &sEntry);
        psBlock = psBlock->sDom.apsChildren[0];
    }
    psIter->psCurrent = psBlock;
}

// The top entry is the current block's parent. If R has children A and B, and A has child C, the
// walk starts at C with (R,0), (A,0) stacked, then gives A, B, R, and NULL once the stack is
// empty.
void DomTreePostOrderIterator_Next(DOMTREE_POSTORDER_ITERATOR *psIter)
{
    DOMTREE_POSTORDER_ENTRY *psTop = (DOMTREE_POSTORDER_ENTRY *)QluStackTop(psIter->psStack);
    if (psTop == NULL) {
        psIter->psCurrent = NULL;
        return;
    }
    psTop->uChildIdx++;
    if (psTop->uChildIdx < psTop->psBlock->sDom.uNumChildren) {
        DomTreePostOrderIterator_Descend(psTop->psBlock->sDom.apsChildren[psTop->uChildIdx], psIter);
        return;
    }
    psIter->psCurrent = psTop->psBlock;
    QluStackPop(psIter->psState, psIter->psStack);
}

void LoopHeaderIterator_Init(COMPILER_STATE *psState, CFG *psCfg, DOMTREE_POSTORDER_ITERATOR *psIter)
{
    psIter->psState = psState;
    psIter->psStack = QluStackCreate(psState, sizeof(DOMTREE_POSTORDER_ENTRY));
    DomTreePostOrderIterator_Descend(psCfg->psEntry, psIter);
    LoopHeaderIterator_FindNext(psIter);
}

// Stays put when the current block is already a header, so the caller must step with
// DomTreePostOrderIterator_Next before looking for the following one. Inner loops come before
// outer ones, as the outer header dominates the inner.
void LoopHeaderIterator_FindNext(DOMTREE_POSTORDER_ITERATOR *psIter)
{
    while (psIter->psCurrent != NULL && !IsLoopHeader(psIter->psState, psIter->psCurrent))
        DomTreePostOrderIterator_Next(psIter);
}

void DomTreeIterator_Finalise(DOMTREE_POSTORDER_ITERATOR *psIter)
{
    if (psIter->psStack != NULL)
        QluStackDelete(psIter->psState, psIter->psStack);
    psIter->psStack = NULL;
}

void MoveDominatedBlocksToCFG(COMPILER_STATE *psState, CFG *psTo, CFG *psFrom, CODEBLOCK *psRoot,
                              CODEBLOCK *psPred)
{
    DOMTREE_ITERATOR sIter;
    for (DomTreeIterator_Init(psState, psRoot, NULL, false, &sIter); sIter.psCurrent != NULL;
         DomTreeIterator_Next(&sIter)) {
        // The children of the current block are already stacked when it changes graphs, so the
        // walk does not need its tree links afterwards.
        DetachBlockFromCFG(psState, sIter.psCurrent, psFrom);
        AttachBlockToCFG(psState, sIter.psCurrent, psTo);
    }
    DomTreeIterator_Finish(&sIter);

    if (psPred != NULL)
        SetBlockUncond(psState, psPred, psRoot);
    else
        psTo->psEntry = psRoot;
}
