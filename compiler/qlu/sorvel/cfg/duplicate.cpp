/*
 * Copying blocks and control-flow graphs.
 *
 * Inlining copies a callee into its caller, node splitting copies single
 * blocks, and the return and switch conversions copy regions. A copy in SSA
 * form must not define the registers its original defines, so every
 * temporary and predicate the copy writes gets a new register, the uses in
 * the copied blocks follow, and grouped temporaries get a group of copies.
 */
#include "cfg/duplicate.h"

#include <cstring>

#include "cfg/dominators.h"
#include "data/rbtree.h"
#include "dwarf/srcdef.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "usedef.h"

// Copies graphs in passes: DuplicateCFG fills new blocks at the end of the destination, links
// them, maps the tree and loop links, and in SSA form renames what the copies define. The passes
// rest on one rule, that source block i has its copy at uFirstCopy + i, so indices must not change
// in between. Renaming finds the uses to change through the old register's use-def chain, limited
// to the copied blocks. DUP_CONTEXT carries the shared state of that step, and PHI arguments are
// put into the copies' predecessor order last.
static bool InSSAForm(const COMPILER_STATE *psState)
{
    return (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
}

static bool IsRenamedKind(uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE;
}

static ARG NewRegisterLike(COMPILER_STATE *psState, uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP ? MakeNewTempArg(psState) : MakeNewPredicateArg(psState);
}

/* In SSA form the copy keeps the destinations that are not renamed, with the
 * debug records of all of them. */
static INST *CopyInstForDuplicate(COMPILER_STATE *psState, INST *psSource)
{
    if (!InSSAForm(psState))
        return DuplicateInstWithDests(psState, psSource);
    // Temporary and predicate destinations are not set here. RenameCopiedDefinitions does it for a
    // whole graph; a caller that copies a single block in SSA form has to do it itself.
    INST *psCopy = DuplicateInst(psState, psSource);
    for (uint32_t uDest = 0; uDest < psSource->uDestCount; uDest++) {
        if (!IsRenamedKind(psSource->asDest[uDest].uType))
            SetDestFromArg(psState, psCopy, uDest, &psSource->asDest[uDest]);
        CopyDestSrcDefSet(psState, psCopy, uDest, psSource, uDest);
    }
    return psCopy;
}

void DuplicateBlock(COMPILER_STATE *psState, CODEBLOCK *psNew, CODEBLOCK *psSource)
{
    if ((psSource->uFlags & QLU_CODEBLOCK_SUBCFG) != 0) {
        CFG *psSourceSub = psSource->psSubCfg;
        QLU_ASSERT(psState, psSourceSub != NULL && psSourceSub->uNumBlocks > 0);
        CFG *psSub = (CFG *)PoolAlloc(psState, sizeof(CFG));
        memset(psSub, 0, sizeof(*psSub));
        psSub->psFunc = psSourceSub->psFunc;
        psSub->bCheckInfiniteLoops = psSourceSub->bCheckInfiniteLoops;
        CODEBLOCK *psSubEntry, *psSubExit;
        // No function is passed, which DuplicateCFG asserts against in SSA form, so a block with a
        // sub-graph can be copied only outside it. The zeroed graph has no blocks, so the copies
        // start at index 0.
        DuplicateCFG(psState, psSourceSub, psSub, NULL, NULL, &psSubEntry, &psSubExit);
        SetCFGExit(psState, psSubExit);
        psSub->psEntry = psSubEntry;
        psNew->psSubCfg = psSub;
        psNew->uFlags |= QLU_CODEBLOCK_SUBCFG;
    }
    for (INST *psInst = GetFirstInst(psSource); psInst != NULL; psInst = GetNextInst(psInst))
        AppendInst(psState, psNew, CopyInstForDuplicate(psState, psInst));
    psNew->sDebugPos = psSource->sDebugPos;
}

// Walks the old register's chain and changes a use only if its block is in psDest at uFirstCopy or
// later. If psDest had three blocks before the copy, uses in blocks 0 to 2 keep the old register
// and those from 3 on get the new one. Definitions are skipped; the caller sets them.
void ReplaceUsesInDuplicate(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, const ARG *psNewArg,
                            CFG *psDest, uint32_t uFirstCopy, FUNC *psFunc,
                            FUNC_INOUT_REMAP *psRemap)
{
    if (psChain == NULL)
        return;
    uint32_t uOldNumber = psChain->psRegister->uNumber;
    uint32_t uOldType = psChain->psRegister->eType;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (!UseDefIsUse(psUse))
            continue;
        // A function output is recorded in the remap instead of being rewritten, so the source
        // function keeps its own outputs. Without a remap it is left alone.
        if (psUse->eType == USE_TYPE_FUNCOUTPUT && psFunc != NULL && psUse->u.psFunc == psFunc) {
            if (psRemap == NULL)
                continue;
            QLU_ASSERT(psState, psUse->uLocation < psFunc->sOut.uCount);
            // The slot must still hold the old number, which catches a second remap of the same
            // output.
            QLU_ASSERT(psState, psRemap->auOutput[psUse->uLocation] == uOldNumber);
            QLU_ASSERT(psState, uOldType == psNewArg->uType);
            psRemap->auOutput[psUse->uLocation] = psNewArg->uNumber;
            continue;
        }
        CODEBLOCK *psBlock = UseDefGetBlock(psUse);
        if (psBlock != NULL && psBlock->psOwner == psDest && psBlock->uIdx >= uFirstCopy)
            UseDefReplaceRegister(psState, psUse, psNewArg);
    }
}

// With uFirstCopy 3, source block 2 maps to destination block 5. A block outside the source graph
// has no copy and gives NULL, which the tree and loop links then store.
static CODEBLOCK *CopyOf(CODEBLOCK *psBlock, CFG *psSource, CFG *psDest, uint32_t uFirstCopy)
{
    if (psBlock == NULL || psBlock->psOwner != psSource)
        return NULL;
    return psDest->apsAllBlocks[uFirstCopy + psBlock->uIdx];
}

static void CopyTreeNode(COMPILER_STATE *psState, DOMTREE_NODE *psTo, const DOMTREE_NODE *psFrom,
                         CFG *psSource, CFG *psDest, uint32_t uFirstCopy)
{
    psTo->psParent = CopyOf(psFrom->psParent, psSource, psDest, uFirstCopy);
    psTo->uNumChildren = psFrom->uNumChildren;
    psTo->apsChildren = NULL;
    if (psFrom->uNumChildren == 0)
        return;
    // The child array is allocated anew, so the copy's tree and the original's do not share
    // storage.
    psTo->apsChildren =
        (CODEBLOCK **)PoolAlloc(psState, psFrom->uNumChildren * (uint32_t)sizeof(CODEBLOCK *));
    for (uint32_t uChild = 0; uChild < psFrom->uNumChildren; uChild++)
        psTo->apsChildren[uChild] =
            CopyOf(psFrom->apsChildren[uChild], psSource, psDest, uFirstCopy);
}

namespace {

/* What the SSA renaming of one copy needs. */
typedef struct _DUP_CONTEXT {
    CFG *psSource;
    CFG *psDest;
    uint32_t uFirstCopy;
    FUNC *psFunc;
    // NULL when the caller wants no remap; the function's inputs are then not renamed.
    FUNC_INOUT_REMAP *psRemap;
    RBTREE *psTempMap; /* source temporary -> ARG* of its copy, or NULL */
} DUP_CONTEXT;

/* Gives the copies a new register in place of psOld and records temporaries. */
ARG RenameInCopies(COMPILER_STATE *psState, DUP_CONTEXT *psCtx, const ARG *psOld)
{
    ARG sNew = NewRegisterLike(psState, psOld->uType);
    ReplaceUsesInDuplicate(psState, UseDefGetChainIfValid(psState, psOld->uType, psOld->uNumber),
                           &sNew, psCtx->psDest, psCtx->uFirstCopy, psCtx->psFunc, psCtx->psRemap);
    // Predicates are not mapped, since CopyRegisterGroups handles group members as temporaries.
    // The map stores a pointer, so the argument goes into pool memory, which FreeTempMapValue
    // releases when the map is destroyed.
    if (psCtx->psTempMap != NULL && psOld->uType == QLU_REGTYPE_TEMP) {
        ARG *psCopy = (ARG *)PoolAlloc(psState, sizeof(ARG));
        *psCopy = sNew;
        IntermediateRegisterMapSet(psState, psCtx->psTempMap, psOld->uNumber, psCopy);
    }
    return sNew;
}

/* Copied group members are grouped like their originals; a member that the
 * copies do not define is read through a move at the copied entry. */
void CopyRegisterGroups(COMPILER_STATE *psState, DUP_CONTEXT *psCtx, CODEBLOCK *psNewEntry)
{
    RBTREE_ITERATOR sIter;
    for (RBTree_IteratorInitialize(psCtx->psTempMap, &sIter); RBTree_IteratorContinue(&sIter);
         RBTree_IteratorNext(&sIter)) {
        const uint32_t *puKey =
            static_cast<const uint32_t *>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter)));
        REGISTER_GROUP *psNode = FindRegisterGroup(psState, *puKey);
        if (psNode == NULL || psNode->psHead != psNode)
            continue;
        /* Each group once, from its head: members are visited in order. */
        REGISTER_GROUP *psPrevCopy = NULL;
        const REGISTER_GROUP *psPrevSource = NULL;
        for (REGISTER_GROUP *psMember = psNode; psMember != NULL; psMember = psMember->psNext) {
            ARG *psCopy = (ARG *)IntermediateRegisterMapGet(psCtx->psTempMap, psMember->uRegister);
            ARG sCopy;
            if (psCopy != NULL) {
                sCopy = *psCopy;
            } else {
                ARG sOld;
                InitArg(&sOld);
                sOld.uType = QLU_REGTYPE_TEMP;
                sOld.uNumber = psMember->uRegister;
                // Renaming comes before the move is emitted. The move sits in a copied block and
                // reads the old register, so renaming afterwards would turn its source into its
                // own destination. For a group r4, r5, r6 whose r5 the copies do not define, their
                // uses of r5 become a new r20, and an IMOV from r5 to r20 is put at the start of
                // the entry.
                sCopy = RenameInCopies(psState, psCtx, &sOld);
                EmitInst1Src(psState, psNewEntry, NULL, GetFirstInst(psNewEntry), IMOV, &sCopy,
                             &sOld);
            }
            QLU_ASSERT(psState, sCopy.uType == QLU_REGTYPE_TEMP);
            REGISTER_GROUP *psCopyNode = FindOrCreateRegisterGroup(psState, sCopy.uNumber);
            if (psPrevCopy != NULL) {
                // The flag and priority of a link are taken from the earlier of the two source
                // members.
                bool bLinked = LinkRegisterGroupNodes(
                    psState, psPrevCopy->uRegister, psPrevCopy, psCopyNode->uRegister, psCopyNode,
                    psPrevSource->bOperandLink != 0, psPrevSource->ePriority);
                QLU_ASSERT(psState, bLinked);
            }
            psPrevCopy = psCopyNode;
            psPrevSource = psMember;
        }
    }
}

void FreeTempMapValue(void *pvState, void *pvValue)
{
    ARG *psArg = static_cast<ARG *>(pvValue);
    PoolFree(static_cast<COMPILER_STATE *>(pvState), &psArg, sizeof(ARG));
}

/* The argument for the source's k-th predecessor edge moves to the slot of
 * the matching edge among the copy's predecessors. */
void ReorderPhiArguments(COMPILER_STATE *psState, DUP_CONTEXT *psCtx, CODEBLOCK *psSource,
                         CODEBLOCK *psCopy)
{
    if (ListIsEmpty(&psSource->sPHIInstList))
        return;
    // The copy must not have gained edges from outside yet, or the counts would differ.
    QLU_ASSERT(psState, psCopy->uNumPreds == psSource->uNumPreds);
    uint32_t uCount = psSource->uNumPreds;
    uint32_t *auSlot = (uint32_t *)PoolAlloc(psState, uCount * (uint32_t)sizeof(uint32_t));
    // An edge stores its index at the other end, so going to the copied predecessor and back
    // through the same successor gives the slot in the copy. If the source's predecessors are B3,
    // B1 and the copy's are the copies of B1, B3, auSlot is {1, 0}.
    for (uint32_t uPred = 0; uPred < uCount; uPred++) {
        const CODEBLOCK_EDGE *psEdge = &psSource->asPreds[uPred];
        CODEBLOCK *psPredCopy =
            CopyOf(psEdge->psDest, psCtx->psSource, psCtx->psDest, psCtx->uFirstCopy);
        QLU_ASSERT(psState, psPredCopy != NULL);
        const CODEBLOCK_EDGE *psCopySucc = &psPredCopy->asSuccs[psEdge->uDestIdx];
        QLU_ASSERT(psState, psCopySucc->psDest == psCopy);
        auSlot[uPred] = psCopySucc->uDestIdx;
    }
    // The arguments are gathered first, since writing them in place would overwrite ones still to
    // be read. With auSlot {1, 0}, (x, y) becomes (y, x).
    ARG *asArgs = (ARG *)PoolAlloc(psState, uCount * (uint32_t)sizeof(ARG));
    for (INST *psPhi = GetFirstInst(psCopy); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi)) {
        QLU_ASSERT(psState, GetArgumentCount(psPhi) == uCount);
        for (uint32_t uPred = 0; uPred < uCount; uPred++)
            asArgs[auSlot[uPred]] = psPhi->asArg[uPred];
        for (uint32_t uPred = 0; uPred < uCount; uPred++)
            SetSrcFromArg(psState, psPhi, uPred, &asArgs[uPred]);
    }
    PoolFree(psState, &asArgs, uCount * (uint32_t)sizeof(ARG));
    PoolFree(psState, &auSlot, uCount * (uint32_t)sizeof(uint32_t));
}

void RenameCopiedDefinitions(COMPILER_STATE *psState, DUP_CONTEXT *psCtx, CODEBLOCK *psNewEntry)
{
    CFG *psSource = psCtx->psSource;
    FUNC *psFunc = psCtx->psFunc;
    QLU_ASSERT(psState, psFunc != NULL);
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
        psCtx->psTempMap = IntermediateRegisterMapCreate(psState);

    // Without a remap the copies go on reading the function's own input registers.
    if (psCtx->psRemap != NULL) {
        FUNC_INOUT_REMAP *psRemap = psCtx->psRemap;
        uint32_t uIns = psFunc->sIn.uCount, uOuts = psFunc->sOut.uCount;
        psRemap->auInput = (uint32_t *)PoolAlloc(psState, uIns * (uint32_t)sizeof(uint32_t));
        psRemap->auOutput = (uint32_t *)PoolAlloc(psState, uOuts * (uint32_t)sizeof(uint32_t));
        // Outputs start with their original numbers, and those whose register is not renamed keep
        // them. This must come before the inputs are renamed, because an input that is also an
        // output updates its slot there.
        for (uint32_t uOut = 0; uOut < uOuts; uOut++)
            psRemap->auOutput[uOut] = psFunc->sOut.asArray[uOut].uNumber;
        QLU_ASSERT(psState, uIns == 0 || psFunc->sIn.asArray != NULL);
        for (uint32_t uIn = 0; uIn < uIns; uIn++) {
            const FUNC_INOUT_ENTRY *psIn = &psFunc->sIn.asArray[uIn];
            QLU_ASSERT(psState, IsRenamedKind(psIn->uType));
            ARG sOld;
            InitArg(&sOld);
            sOld.uType = psIn->uType;
            sOld.uNumber = psIn->uNumber;
            psRemap->auInput[uIn] = RenameInCopies(psState, psCtx, &sOld).uNumber;
        }
    }

    for (uint32_t uBlock = 0; uBlock < psSource->uNumBlocks; uBlock++) {
        CODEBLOCK *psOrig = psSource->apsAllBlocks[uBlock];
        CODEBLOCK *psCopy = psCtx->psDest->apsAllBlocks[psCtx->uFirstCopy + uBlock];
        INST *psOrigInst = GetFirstInst(psOrig);
        INST *psCopyInst = GetFirstInst(psCopy);
        // Original and copy are walked in step, which works because DuplicateBlock appended one
        // copy per instruction in the same order.
        for (; psOrigInst != NULL;
             psOrigInst = GetNextInst(psOrigInst), psCopyInst = GetNextInst(psCopyInst)) {
            QLU_ASSERT(psState, psCopyInst != NULL);
            QLU_ASSERT(psState, psOrigInst->uDestCount == psCopyInst->uDestCount);
            for (uint32_t uDest = 0; uDest < psOrigInst->uDestCount; uDest++) {
                const ARG *psOld = &psOrigInst->asDest[uDest];
                if (!IsRenamedKind(psOld->uType))
                    continue;
                // All copied blocks exist by now, so this also reaches uses in blocks with lower
                // indices, such as a loop header's PHI that reads a value from the loop body.
                ARG sNew = RenameInCopies(psState, psCtx, psOld);
                SetDestFromArg(psState, psCopyInst, uDest, &sNew);
            }
        }
    }

    if (psCtx->psTempMap != NULL) {
        // Runs after the definitions are renamed, so a member missing from the map is one the
        // copies do not define.
        CopyRegisterGroups(psState, psCtx, psNewEntry);
        RBTree_DestroyWithCallback(psState, psCtx->psTempMap, FreeTempMapValue, psState);
        psCtx->psTempMap = NULL;
    }
}

} // namespace

void DuplicateCFG(COMPILER_STATE *psState, CFG *psSource, CFG *psDest, FUNC *psFunc,
                  FUNC_INOUT_REMAP *psRemap, CODEBLOCK **ppsNewEntry, CODEBLOCK **ppsNewExit)
{
    QLU_ASSERT(psState, psSource->psExit != NULL);
    QLU_ASSERT(psState, !InSSAForm(psState) || psFunc != NULL);
    uint32_t uFirstCopy = psDest->uNumBlocks;
    uint32_t uCount = psSource->uNumBlocks;
    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++) {
        CODEBLOCK *psCopy = AllocateBlock(psState, psDest);
        // CopyOf computes positions from this, so a new block has to land at the end of the array.
        QLU_ASSERT(psState, psCopy->uIdx == uFirstCopy + uBlock);
        DuplicateBlock(psState, psCopy, psSource->apsAllBlocks[uBlock]);
    }

    // Starting at 1 keeps the allocation from being empty when no block has a successor.
    uint32_t uMaxSuccs = 1;
    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++)
        if (psSource->apsAllBlocks[uBlock]->uNumSuccs > uMaxSuccs)
            uMaxSuccs = psSource->apsAllBlocks[uBlock]->uNumSuccs;
    CODEBLOCK **apsSuccs =
        (CODEBLOCK **)PoolAlloc(psState, uMaxSuccs * (uint32_t)sizeof(CODEBLOCK *));
    // Edges need a second pass because a successor may have a higher index than its predecessor,
    // and its copy would not exist during the first. An edge that leaves the source graph is not
    // allowed.
    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++) {
        CODEBLOCK *psOrig = psSource->apsAllBlocks[uBlock];
        for (uint32_t uSucc = 0; uSucc < psOrig->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psOrig->asSuccs[uSucc].psDest;
            QLU_ASSERT(psState, psSucc->psOwner == psSource && psSucc->uIdx < uCount);
            apsSuccs[uSucc] = psDest->apsAllBlocks[uFirstCopy + psSucc->uIdx];
        }
        CopyBlockTerminator(psState, psDest->apsAllBlocks[uFirstCopy + uBlock], psOrig, apsSuccs);
    }
    PoolFree(psState, &apsSuccs, uMaxSuccs * (uint32_t)sizeof(CODEBLOCK *));

    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++) {
        CODEBLOCK *psOrig = psSource->apsAllBlocks[uBlock];
        CODEBLOCK *psCopy = psDest->apsAllBlocks[uFirstCopy + uBlock];
        CopyTreeNode(psState, &psCopy->sDom, &psOrig->sDom, psSource, psDest, uFirstCopy);
        CopyTreeNode(psState, &psCopy->sPostDom, &psOrig->sPostDom, psSource, psDest, uFirstCopy);
        // A loop header outside the source graph has no copy, so the link becomes NULL.
        psCopy->psLoopHeader = CopyOf(psOrig->psLoopHeader, psSource, psDest, uFirstCopy);
    }

    CODEBLOCK *psNewEntry = CopyOf(psSource->psEntry, psSource, psDest, uFirstCopy);
    if (InSSAForm(psState)) {
        DUP_CONTEXT sCtx = {psSource, psDest, uFirstCopy, psFunc, psRemap, NULL};
        RenameCopiedDefinitions(psState, &sCtx, psNewEntry);
        for (uint32_t uBlock = 0; uBlock < uCount; uBlock++)
            ReorderPhiArguments(psState, &sCtx, psSource->apsAllBlocks[uBlock],
                                psDest->apsAllBlocks[uFirstCopy + uBlock]);
    }
    *ppsNewEntry = psNewEntry;
    *ppsNewExit = CopyOf(psSource->psExit, psSource, psDest, uFirstCopy);
}

// Each walked block is swapped into slot uNext, which leaves the slots already filled alone. With
// A, B, C at 0, 1, 2 and the walk C, A, B, the array becomes C, B, A and then C, A, B. The walk
// stacks pointers, not indices, so the swaps do not disturb it. A dominator gets a lower index
// than the blocks it dominates, and blocks outside the entry's tree end up last.
void RenumberBlocksInDomOrder(COMPILER_STATE *psState, CFG *psCfg)
{
    DOMTREE_ITERATOR sIter;
    uint32_t uNext = 0;
    for (DomTreeIterator_Init(psState, psCfg->psEntry, NULL, false, &sIter);
         sIter.psCurrent != NULL; DomTreeIterator_Next(&sIter)) {
        CODEBLOCK *psBlock = sIter.psCurrent;
        if (psBlock->uIdx != uNext)
            SwapBlockIndices(psState, psCfg->apsAllBlocks, psBlock->uIdx, uNext);
        uNext++;
    }
    DomTreeIterator_Finish(&sIter);
}
