/*
 * Functions, blocks and edges: creation, re-linking and removal, with the
 * back-indexing of successor and predecessor edges kept on every change.
 */
#include <stdarg.h>
#include <string.h>

#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"
#include "dwarf/dbgdata.h"
#include "instsupport.h"
#include "ir/insttab.h"

// Builds and edits the control flow graphs of functions. Each edge is held twice, as a successor
// entry and a predecessor entry, and uDestIdx in each gives the position of the other, so code
// that moves one entry must renumber its partner. While the program is being built, blocks only
// count their predecessors; BuildAllPredecessorLists then creates the arrays and sets the flag
// that switches the other routines to exact, array-based bookkeeping. Block kinds own use records
// and tables, which are released before a block changes kind. Structural edits mark the graph
// changed so that dominators and loop data are seen as stale.
static void MarkCFGChanged(CFG *psCfg)
{
    if (psCfg != NULL) {
        psCfg->bStructureChanged = 1;
        psCfg->bDominatorsChanged = 1;
    }
}

static bool IntermediateCodeGenerated(const COMPILER_STATE *psState)
{
    return (psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED) != 0;
}

/* An edge array of uNewCount entries keeping the first entries of the old
 * one; NULL when empty. */
static CODEBLOCK_EDGE *ResizeEdges(COMPILER_STATE *psState, CODEBLOCK_EDGE *asEdges,
                                   uint32_t uOldCount, uint32_t uNewCount)
{
    // The byte counts are derived from the entry counts, so a wrong uOldCount would misstate the
    // size of the block to the pool.
    return (CODEBLOCK_EDGE *)PoolRealloc(psState, asEdges,
                                         uOldCount * (uint32_t)sizeof(CODEBLOCK_EDGE),
                                         uNewCount * (uint32_t)sizeof(CODEBLOCK_EDGE));
}

static void FreeEdges(COMPILER_STATE *psState, CODEBLOCK_EDGE **pasEdges, uint32_t uCount)
{
    PoolFree(psState, pasEdges, uCount * (uint32_t)sizeof(CODEBLOCK_EDGE));
}

/* The successor edge that predecessor entry uPredIdx of psBlock names; it
 * must point back at that entry. */
static CODEBLOCK_EDGE *GetPredSuccEdge(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                       uint32_t uPredIdx)
{
    QLU_ASSERT(psState, uPredIdx < psBlock->uNumPreds && psBlock->asPreds != NULL);
    // The checks follow the edge there and back: the predecessor's successor edge must name this
    // block and this very entry. A mismatch means that some earlier edit moved one side without
    // the other.
    CODEBLOCK *psPred = psBlock->asPreds[uPredIdx].psDest;
    uint32_t uSuccIdx = psBlock->asPreds[uPredIdx].uDestIdx;
    QLU_ASSERT(psState, uSuccIdx < psPred->uNumSuccs);
    CODEBLOCK_EDGE *psSuccEdge = &psPred->asSuccs[uSuccIdx];
    QLU_ASSERT(psState, psSuccEdge->psDest == psBlock && psSuccEdge->uDestIdx == uPredIdx);
    return psSuccEdge;
}

/* The predecessor entry that successor edge uSuccIdx of psBlock names, once
 * predecessor arrays exist; it must point back at that edge. */
static CODEBLOCK_EDGE *GetSuccPredEntry(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                        uint32_t uSuccIdx)
{
    QLU_ASSERT(psState, uSuccIdx < psBlock->uNumSuccs);
    CODEBLOCK_EDGE *psEdge = &psBlock->asSuccs[uSuccIdx];
    CODEBLOCK *psSucc = psEdge->psDest;
    // A null result is normal for an edge without a destination, and while only predecessor counts
    // exist. Some callers use this function just for its checks and ignore the result.
    if (psSucc == NULL || psSucc->asPreds == NULL)
        return NULL;
    QLU_ASSERT(psState, psEdge->uDestIdx < psSucc->uNumPreds);
    CODEBLOCK_EDGE *psPredEntry = &psSucc->asPreds[psEdge->uDestIdx];
    QLU_ASSERT(psState, psPredEntry->psDest == psBlock && psPredEntry->uDestIdx == uSuccIdx);
    return psPredEntry;
}

/* Drops the PHI arguments of psSucc that belong to its predecessor entry
 * uPredIdx; a block without PHIs has none to drop. */
static void RemovePHIArgsForPred(COMPILER_STATE *psState, CODEBLOCK *psSucc, uint32_t uPredIdx,
                                 WEAK_REF_LIST *psSimpContext)
{
    // This has to run before RemovePredecessor, because afterwards uPredIdx names the next
    // predecessor, whose arguments would then be dropped instead.
    if (!ListIsEmpty(&psSucc->sPHIInstList))
        RemovePHIPredecessorArgs(psState, psSucc, uPredIdx, psSimpContext);
}

/*
 * Creation and lookup.
 */

FUNC *AllocFunction(COMPILER_STATE *psState, const char *pszName)
{
    FUNC *psFunc = (FUNC *)PoolAlloc(psState, sizeof(FUNC));
    memset(psFunc, 0, sizeof(*psFunc));

    // The back pointer must be set before AllocateBlock below, since attaching a block adds to the
    // call count through psCfg->psFunc.
    psFunc->sCfg.psFunc = psFunc;
    psFunc->sCfg.bCheckInfiniteLoops = 1;
    // Only the pointer is stored, so the name must live as long as the function.
    psFunc->pchDesc = pszName;
    psFunc->uLabel = psState->uMaxLabel++;
    psFunc->uPCSaveReg = QLU_UNDEF;
    psFunc->uPCRestoreReg = QLU_UNDEF;
    psFunc->eProgram = PROGRAM_UNASSIGNED;

    // The function goes in at the head of the list. Its own psPrevFunc is already null from the
    // memset, and on an empty list it becomes the tail as well.
    psFunc->psNextFunc = psState->psFnListHead;
    if (psState->psFnListHead != NULL)
        psState->psFnListHead->psPrevFunc = psFunc;
    else
        psState->psFnListTail = psFunc;
    psState->psFnListHead = psFunc;

    // A new function has a single block that is both entry and exit; callers that need a body give
    // the entry another kind and mark a different block as the exit.
    CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
    SetCFGExit(psState, psBlock);
    psFunc->sCfg.psEntry = psBlock;
    return psFunc;
}

// Creates a zeroed block with no kind and no edges and attaches it to psCfg. The caller must still
// choose its kind and successors. It asserts that the graphs have not been frozen.
CODEBLOCK *AllocateBlock(COMPILER_STATE *psState, CFG *psCfg)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_CFG_FROZEN) == 0);
    QLU_ASSERT(psState, psCfg != NULL);

    CODEBLOCK *psBlock = (CODEBLOCK *)PoolAlloc(psState, sizeof(CODEBLOCK));
    memset(psBlock, 0, sizeof(*psBlock));
    psBlock->eType = CBTYPE_UNDEFINED;
    // Global indices come from a counter over the whole program and stay fixed, unlike uIdx, which
    // changes as blocks are detached or reordered. BuildAllPredecessorLists uses them as array
    // positions.
    psBlock->uGlobalIdx = psState->uGlobalBlockCount++;
    psBlock->uInputLabel = QLU_UNDEF;
    psBlock->sDebugPos.uLine = BLOCK_DEBUG_LINE_UNSET;
    AttachBlockToCFG(psState, psBlock, psCfg);
    return psBlock;
}

/* Before the intermediate code is complete block arrays double; afterwards
 * they track the block count exactly. */
static uint32_t GrownBlockCapacity(const COMPILER_STATE *psState, uint32_t uCapacity)
{
    if (IntermediateCodeGenerated(psState))
        return uCapacity + 1;
    if (uCapacity == 0)
        return 1;
    // True for powers of two. From empty, the capacity goes 1, 2, 4, 8. After ReserveBlockCapacity
    // has left an odd size such as 6, it creeps through 7 to 8 and then doubles again.
    if ((uCapacity & (uCapacity - 1)) == 0)
        return uCapacity * 2;
    return uCapacity + 1;
}

// Appends an ownerless block to the graph, so its uIdx is the old block count. The function's call
// count rises by the calls the block already contains, which lets a detached block move between
// graphs with its code.
void AttachBlockToCFG(COMPILER_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg)
{
    QLU_ASSERT(psState, psBlock->psOwner == NULL);
    /* The top bit of uIdx is a mark of the nearest-common-dominator walk. */
    QLU_ASSERT(psState, psCfg->uNumBlocks < 0x80000000u);

    if (psCfg->uNumBlocks == psCfg->uNumBlocksAllocated) {
        uint32_t uNewCapacity = GrownBlockCapacity(psState, psCfg->uNumBlocksAllocated);
        psCfg->apsAllBlocks = (CODEBLOCK **)PoolRealloc(
            psState, psCfg->apsAllBlocks,
            psCfg->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *),
            uNewCapacity * (uint32_t)sizeof(CODEBLOCK *));
        psCfg->uNumBlocksAllocated = uNewCapacity;
    }
    psBlock->uIdx = psCfg->uNumBlocks;
    psCfg->apsAllBlocks[psCfg->uNumBlocks++] = psBlock;
    psBlock->psOwner = psCfg;
    psCfg->psFunc->uCallCount += psBlock->uCallCount;
    MarkCFGChanged(psCfg);
}

// Makes room for uCount further blocks in one reallocation, without changing uNumBlocks. Once the
// intermediate code is complete, spare capacity has to be given back with TrimBlockCapacity before
// FlattenSubCFGs, which asserts that count and capacity agree.
void ReserveBlockCapacity(COMPILER_STATE *psState, CFG *psCfg, uint32_t uCount)
{
    // The sum is formed in 64 bits so that it cannot wrap before the limit is checked.
    const uint64_t uWanted = (uint64_t)psCfg->uNumBlocks + uCount;
    QLU_ASSERT(psState, uWanted < 0x80000000u);
    if (uWanted <= psCfg->uNumBlocksAllocated)
        return;
    psCfg->apsAllBlocks = (CODEBLOCK **)PoolRealloc(
        psState, psCfg->apsAllBlocks, psCfg->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *),
        (uint32_t)uWanted * (uint32_t)sizeof(CODEBLOCK *));
    psCfg->uNumBlocksAllocated = (uint32_t)uWanted;
}

// Gives back unused block slots. Before the intermediate code is complete it does nothing, because
// spare capacity is normal at that stage.
void TrimBlockCapacity(COMPILER_STATE *psState, CFG *psCfg)
{
    if (!IntermediateCodeGenerated(psState) || psCfg->uNumBlocksAllocated == psCfg->uNumBlocks)
        return;
    psCfg->apsAllBlocks = (CODEBLOCK **)PoolRealloc(
        psState, psCfg->apsAllBlocks, psCfg->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *),
        psCfg->uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    psCfg->uNumBlocksAllocated = psCfg->uNumBlocks;
}

// Takes a block out of the graph without freeing it or touching its edges; callers remove those
// separately.
void DetachBlockFromCFG(COMPILER_STATE *psState, CODEBLOCK *psBlock, CFG *psCfg)
{
    QLU_ASSERT(psState, psBlock->psOwner == psCfg);
    QLU_ASSERT(psState, psBlock->uIdx < psCfg->uNumBlocks);
    QLU_ASSERT(psState, psCfg->apsAllBlocks[psBlock->uIdx] == psBlock);

    // The last block fills the hole: detaching block 1 of 5 gives the old block 4 the index 1. A
    // loop over the array that detaches its current block must therefore look at the same index
    // again. If the block is itself the last one, the two writes change nothing.
    CODEBLOCK *psLast = psCfg->apsAllBlocks[psCfg->uNumBlocks - 1];
    psCfg->apsAllBlocks[psBlock->uIdx] = psLast;
    psLast->uIdx = psBlock->uIdx;

    QLU_ASSERT(psState, psCfg->psFunc->uCallCount >= psBlock->uCallCount);
    psCfg->psFunc->uCallCount -= psBlock->uCallCount;

    if (psCfg->psExit == psBlock) {
        QLU_ASSERT(psState, psBlock->eType == CBTYPE_EXIT);
        psCfg->psExit = NULL;
        // The kind has to go along with the exit pointer, since ReleaseBlockTypeData asserts that
        // a block of kind CBTYPE_EXIT is the exit of its owner.
        psBlock->eType = CBTYPE_UNDEFINED;
    }

    psCfg->uNumBlocks--;
    // In the later phase the array shrinks at once to keep capacity equal to count. In the earlier
    // phase spare slots are kept, and the array is freed only when the last block has gone.
    if (IntermediateCodeGenerated(psState)) {
        psCfg->apsAllBlocks = (CODEBLOCK **)PoolRealloc(
            psState, psCfg->apsAllBlocks,
            psCfg->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *),
            psCfg->uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
        psCfg->uNumBlocksAllocated = psCfg->uNumBlocks;
    } else if (psCfg->uNumBlocks == 0) {
        PoolFree(psState, &psCfg->apsAllBlocks,
                 psCfg->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *));
        psCfg->uNumBlocksAllocated = 0;
    }

    MarkCFGChanged(psCfg);
    psBlock->psOwner = NULL;
}

// Returns the function for a program kind, or null if there is none. The first and last main
// fragments can belong to another kind, so their eProgram is checked: a first fragment that is not
// PROGRAM_MAIN gives null for PROGRAM_MAIN.
FUNC *GetProgramFunction(COMPILER_STATE *psState, uint32_t eProgram)
{
    switch (eProgram) {
    case PROGRAM_MAIN: {
        FUNC *psFunc = psState->psMainFirstFragment;
        return (psFunc != NULL && psFunc->eProgram == PROGRAM_MAIN) ? psFunc : NULL;
    }
    case PROGRAM_SECONDARY:
        return psState->psSecAttrProg;
    case PROGRAM_MAIN_SAMPLERATE: {
        FUNC *psFunc = psState->psMainLastFragment;
        return (psFunc != NULL && psFunc->eProgram == PROGRAM_MAIN_SAMPLERATE) ? psFunc : NULL;
    }
    case PROGRAM_LOCAL_MEMORY_UPDATE:
        return psState->psCoeffUpdateProg;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unknown program kind");
    }
}

// Tells whether the block starts with a call and hands the instruction back through ppsCall, which
// is left unwritten on false. Null and empty blocks are not calls.
bool IsCall(COMPILER_STATE *psState, const CODEBLOCK *psBlock, INST **ppsCall)
{
    if (psBlock == NULL)
        return false;
    INST *psFirst = GetFirstInst(psBlock);
    if (psFirst == NULL || psFirst->eOpcode != ICALL)
        return false;
    // Until call blocks are released, a call must be alone in its block, unpredicated, with one
    // unconditional way out. After that the call may share its block, so a true result no longer
    // means the block holds nothing else.
    if ((psState->uFlags2 & QLU_FLAGS2_CALL_BLOCKS_RELEASED) == 0) {
        QLU_ASSERT(psState, psBlock->uInstCount == 1);
        QLU_ASSERT(psState, psFirst->sPredSrc.uType == QLU_REGTYPE_DUMMY);
        QLU_ASSERT(psState, psBlock->eType == CBTYPE_UNCOND);
    }
    if (ppsCall != NULL)
        *ppsCall = psFirst;
    return true;
}

// Tells whether the block must be kept to itself, either for a call or for an instruction whose
// description demands its own block. After call blocks are released the answer is false for all
// blocks. Only the first instruction is looked at.
bool BlockIsCallOrSpecial(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    if ((psState->uFlags2 & QLU_FLAGS2_CALL_BLOCKS_RELEASED) != 0)
        return false;
    if (IsCall(psState, psBlock, NULL))
        return true;
    INST *psFirst = psBlock != NULL ? GetFirstInst(psBlock) : NULL;
    return psFirst != NULL && (g_psInstDesc[psFirst->eOpcode].uFlags2 & DESC_FLAGS2_OWNBLOCK) != 0;
}

/*
 * Edges.
 */

uint32_t AddPredecessorEdge(COMPILER_STATE *psState, CODEBLOCK *psSucc, CODEBLOCK *psPred,
                            uint32_t uSuccIdx)
{
    // The new predecessor takes the next free index, which the caller must store in the uDestIdx
    // of its successor edge. Neither the successor edge nor the changed marks of the graph are
    // handled here.
    uint32_t uPredIdx = psSucc->uNumPreds;

    // While only counts exist, the function just raises uNumPreds; an array is made or extended
    // once the intermediate code is complete or the block already has one.
    if (psSucc->asPreds != NULL || IntermediateCodeGenerated(psState)) {
        QLU_ASSERT(psState, psPred->psOwner == psSucc->psOwner);
        /* Predecessors counted before the arrays existed would have no entries. */
        QLU_ASSERT(psState, psSucc->asPreds != NULL || psSucc->uNumPreds == 0);
        psSucc->asPreds = ResizeEdges(psState, psSucc->asPreds, uPredIdx, uPredIdx + 1);
        psSucc->asPreds[uPredIdx].psDest = psPred;
        psSucc->asPreds[uPredIdx].uDestIdx = uSuccIdx;
    }
    psSucc->uNumPreds++;
    return uPredIdx;
}

namespace {

/* The predecessor count each block had when its array was made, indexed by
 * the block's global index: the rebuilt count must come back to it. */
struct PRED_LIST_BUILD {
    uint32_t *auExpected;
    uint32_t uSlots;
};

// Files the successor edges of one block with their destinations, whose arrays are allocated when
// the first edge reaches them. A null asPreds is the sign of a first visit, so the arrays must all
// be absent when the walk starts.
void BuildPredecessorLists(COMPILER_STATE *psState, CODEBLOCK *psBlock, PRED_LIST_BUILD *psBuild)
{
    for (uint32_t uSuccIdx = 0; uSuccIdx < psBlock->uNumSuccs; uSuccIdx++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSuccIdx].psDest;
        QLU_ASSERT(psState, psSucc != NULL && psSucc->psOwner == psBlock->psOwner);
        QLU_ASSERT(psState, psSucc->uGlobalIdx < psBuild->uSlots);
        uint32_t *puExpected = &psBuild->auExpected[psSucc->uGlobalIdx];
        if (psSucc->asPreds == NULL) {
            /* Every edge counted itself into uNumPreds while the program was built. */
            QLU_ASSERT(psState, psSucc->uNumPreds);
            *puExpected = psSucc->uNumPreds;
            // The count fixes the size of the array, then restarts at zero to act as the fill
            // position. A block with three predecessors saves 3 in auExpected, and its entries 0,
            // 1 and 2 are filled as the edges turn up.
            psSucc->asPreds = ResizeEdges(psState, NULL, 0, psSucc->uNumPreds);
            psSucc->uNumPreds = 0;
        }
        uint32_t uPredIdx = psSucc->uNumPreds;
        QLU_ASSERT(psState, uPredIdx < *puExpected);
        psSucc->asPreds[uPredIdx].psDest = psBlock;
        psSucc->asPreds[uPredIdx].uDestIdx = uSuccIdx;
        psSucc->uNumPreds = uPredIdx + 1;
        // The index is written afresh from the order of this walk, replacing what the edge
        // received while the program was being built.
        psBlock->asSuccs[uSuccIdx].uDestIdx = uPredIdx;
    }
}

} // namespace

// Turns predecessor counts into arrays for the whole program, and may run only once. It checks
// that no arrays exist, fills them from the successor edges, and then checks each count against
// the number expected.
void BuildAllPredecessorLists(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, !IntermediateCodeGenerated(psState));
    PRED_LIST_BUILD sBuild;
    sBuild.uSlots = psState->uGlobalBlockCount;
    sBuild.auExpected = (uint32_t *)PoolAlloc(psState, sBuild.uSlots * (uint32_t)sizeof(uint32_t));
    memset(sBuild.auExpected, 0, sBuild.uSlots * sizeof(uint32_t));

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            /* Nothing before this point makes arrays or nested graphs. */
            QLU_ASSERT(psState, psBlock->asPreds == NULL);
            QLU_ASSERT(psState, (psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) == 0);
        }
    }
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            BuildPredecessorLists(psState, psCfg->apsAllBlocks[uBlock], &sBuild);
    }
    /* A count that ran ahead of the edges would leave entries unset. */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            QLU_ASSERT(psState, psBlock->asPreds != NULL || psBlock->uNumPreds == 0);
            QLU_ASSERT(psState, psBlock->asPreds == NULL ||
                                    psBlock->uNumPreds == sBuild.auExpected[psBlock->uGlobalIdx]);
        }
    }
    PoolFree(psState, &sBuild.auExpected, sBuild.uSlots * (uint32_t)sizeof(uint32_t));
    // The flag is raised last: from here on, other routines rely on the arrays being complete,
    // grow block arrays exactly, and create predecessor entries for new edges.
    psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
}

// Removes one predecessor entry and closes the gap in order, since PHI arguments are matched to
// predecessors by index. The successor edge that belonged to the entry still names this block
// afterwards, so the caller must rewrite or free it, and must mark the graph changed.
void RemovePredecessor(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredIdx)
{
    QLU_ASSERT(psState, uPredIdx < psBlock->uNumPreds);

    if (psBlock->asPreds == NULL) {
        QLU_ASSERT(psState, !IntermediateCodeGenerated(psState));
        psBlock->uNumPreds--;
        return;
    }

    // Each later entry moves down by one together with the index in its successor edge: removing
    // entry 1 of 4 turns 2 and 3 into 1 and 2. The edge is looked up before the copy, while both
    // sides still agree.
    for (uint32_t uIdx = uPredIdx + 1; uIdx < psBlock->uNumPreds; uIdx++) {
        CODEBLOCK_EDGE *psSuccEdge = GetPredSuccEdge(psState, psBlock, uIdx);
        psSuccEdge->uDestIdx = uIdx - 1;
        psBlock->asPreds[uIdx - 1] = psBlock->asPreds[uIdx];
    }
    psBlock->asPreds = ResizeEdges(psState, psBlock->asPreds, psBlock->uNumPreds,
                                   psBlock->uNumPreds - 1);
    psBlock->uNumPreds--;
}

// Replaces the successor array by a single edge and does nothing on the predecessor side. The
// caller must already have removed the entries of the dropped edges and set the kept entry's
// uDestIdx to 0.
void SetSingleSuccessor(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc,
                        uint32_t uPredIdx)
{
    FreeEdges(psState, &psBlock->asSuccs, psBlock->uNumSuccs);
    psBlock->asSuccs = ResizeEdges(psState, NULL, 0, 1);
    psBlock->asSuccs[0].psDest = psSucc;
    psBlock->asSuccs[0].uDestIdx = uPredIdx;
    psBlock->uNumSuccs = 1;
}

// Cuts the ways out of a block on both sides, dropping the matching PHI arguments in each
// successor first. Edges with no destination are skipped. The block keeps its kind, so the caller
// has to set a new one or free the block.
void RemoveSuccessorEdges(COMPILER_STATE *psState, CODEBLOCK *psBlock, WEAK_REF_LIST *psSimpContext)
{
    for (uint32_t uSuccIdx = 0; uSuccIdx < psBlock->uNumSuccs; uSuccIdx++) {
        CODEBLOCK *psSucc = psBlock->asSuccs[uSuccIdx].psDest;
        if (psSucc == NULL)
            continue;
        // Called for its consistency checks alone; the entry itself is about to be removed.
        GetSuccPredEntry(psState, psBlock, uSuccIdx);
        /* Re-read: removing an earlier edge to the same block moves its entries. */
        uint32_t uPredIdx = psBlock->asSuccs[uSuccIdx].uDestIdx;
        RemovePHIArgsForPred(psState, psSucc, uPredIdx, psSimpContext);
        RemovePredecessor(psState, psSucc, uPredIdx);
    }
    FreeEdges(psState, &psBlock->asSuccs, psBlock->uNumSuccs);
    psBlock->uNumSuccs = 0;
    MarkCFGChanged(psBlock->psOwner);
}

/* Makes apsSuccs the block's successors, after removing the old ones. */
static void SetSuccessorArray(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uNumSuccs,
                              CODEBLOCK *const *apsSuccs)
{
    RemoveSuccessorEdges(psState, psBlock, NULL);
    psBlock->asSuccs = ResizeEdges(psState, NULL, 0, uNumSuccs);
    psBlock->uNumSuccs = uNumSuccs;
    for (uint32_t uSuccIdx = 0; uSuccIdx < uNumSuccs; uSuccIdx++) {
        CODEBLOCK *psSucc = apsSuccs[uSuccIdx];
        QLU_ASSERT(psState, psSucc != NULL);
        psBlock->asSuccs[uSuccIdx].psDest = psSucc;
        // The new entry goes at the end of the successor's predecessor array. No PHI arguments are
        // added for it, so a successor that has PHIs needs them supplied by the caller.
        psBlock->asSuccs[uSuccIdx].uDestIdx = AddPredecessorEdge(psState, psSucc, psBlock, uSuccIdx);
    }
    MarkCFGChanged(psBlock->psOwner);
}

// Sets the successors from a variable argument list, which must hold exactly uNumSuccs non-null
// CODEBLOCK pointers. The block's kind is not changed, so the caller must make it fit the number
// of edges.
void SetBlockSuccessors(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uNumSuccs, ...)
{
    CODEBLOCK **apsSuccs =
        (CODEBLOCK **)PoolAlloc(psState, uNumSuccs * (uint32_t)sizeof(CODEBLOCK *));
    va_list vaSuccs;
    va_start(vaSuccs, uNumSuccs);
    for (uint32_t uSuccIdx = 0; uSuccIdx < uNumSuccs; uSuccIdx++)
        apsSuccs[uSuccIdx] = va_arg(vaSuccs, CODEBLOCK *);
    va_end(vaSuccs);

    SetSuccessorArray(psState, psBlock, uNumSuccs, apsSuccs);
    PoolFree(psState, &apsSuccs, uNumSuccs * (uint32_t)sizeof(CODEBLOCK *));
}

// Removes one slot from the successor array. The predecessor entry of the removed edge is not
// touched, nor are the successor numbers kept in a switch, so both are the caller's to update.
void RemoveSuccessorSlot(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uSuccIdx)
{
    QLU_ASSERT(psState, uSuccIdx < psBlock->uNumSuccs);
    uint32_t uLast = psBlock->uNumSuccs - 1;
    // The last edge fills the hole and its predecessor entry is told the new position. Removing
    // slot 0 of 3 moves edge 2 to slot 0, so edges do not keep their order.
    if (uSuccIdx != uLast) {
        CODEBLOCK_EDGE *psPredEntry = GetSuccPredEntry(psState, psBlock, uLast);
        psPredEntry->uDestIdx = uSuccIdx;
        psBlock->asSuccs[uSuccIdx] = psBlock->asSuccs[uLast];
    }
    psBlock->asSuccs = ResizeEdges(psState, psBlock->asSuccs, psBlock->uNumSuccs, uLast);
    psBlock->uNumSuccs = uLast;
    MarkCFGChanged(psBlock->psOwner);
}

// Repairs the predecessor side after a successor edge has been moved from slot uOldIdx to
// uSuccIdx. GetSuccPredEntry cannot be used for this, because it asserts that the back index is
// already right; here the entry must still hold the old one.
void SetPredBackIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uSuccIdx,
                      uint32_t uOldIdx)
{
    QLU_ASSERT(psState, uSuccIdx < psBlock->uNumSuccs);
    CODEBLOCK *psSucc = psBlock->asSuccs[uSuccIdx].psDest;
    uint32_t uPredIdx = psBlock->asSuccs[uSuccIdx].uDestIdx;
    QLU_ASSERT(psState, psSucc != NULL && uPredIdx < psSucc->uNumPreds && psSucc->asPreds != NULL);
    CODEBLOCK_EDGE *psPredEntry = &psSucc->asPreds[uPredIdx];
    QLU_ASSERT(psState, psPredEntry->psDest == psBlock && psPredEntry->uDestIdx == uOldIdx);
    psPredEntry->uDestIdx = uSuccIdx;
}

// Exchanges two places in the block array and keeps each uIdx equal to its position. Equal indices
// are harmless, which the layout code relies on when a block already stands in the right place.
void SwapBlockIndices(COMPILER_STATE *psState, CODEBLOCK **apsBlocks, uint32_t uA, uint32_t uB)
{
    QLU_ASSERT(psState, apsBlocks != NULL);
    CODEBLOCK *psA = apsBlocks[uA];
    apsBlocks[uA] = apsBlocks[uB];
    apsBlocks[uB] = psA;
    apsBlocks[uA]->uIdx = uA;
    apsBlocks[uB]->uIdx = uB;
}

/*
 * Block kinds.
 */

static bool IsExitBlock(const CODEBLOCK *psBlock)
{
    return psBlock->psOwner != NULL && psBlock->psOwner->psExit == psBlock;
}

/* Points a block's use (or definition) record at a new register. */
static void SetBlockUseArg(COMPILER_STATE *psState, ARG *psSlot, USEDEF *psRecord,
                           const ARG *psNewArg)
{
    // The record is attached to the old register, so it must be dropped before the argument is
    // overwritten and attached again afterwards. It must have been initialised beforehand, even
    // for a block that has just changed kind.
    UseDefDrop(psState, psRecord);
    *psSlot = *psNewArg;
    UseDefAddToArgRegister(psState, psSlot, psRecord);
}

static void ResetBlockUseArg(ARG *psSlot, uint32_t uType)
{
    InitArg(psSlot);
    psSlot->uType = uType;
}

// Gives up what the block's current kind owns: use and definition records, switch tables, or the
// role of graph exit. The eType field stays as it was, so the caller must assign a new kind;
// releasing an exit twice would fail the assertion.
void ReleaseBlockTypeData(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    switch (psBlock->eType) {
    case CBTYPE_EXIT:
        QLU_ASSERT(psState, IsExitBlock(psBlock));
        psBlock->psOwner->psExit = NULL;
        break;
    case CBTYPE_COND:
    case CBTYPE_EXECPRED_COND:
        UseDefDrop(psState, &psBlock->u.sCond.sPredSrcUse);
        break;
    case CBTYPE_SWITCH: {
        BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
        UseDefDrop(psState, &psSwitch->sSwitchArgUse);
        ResetBlockUseArg(&psSwitch->sSwitchArg, QLU_REGTYPE_DUMMY);
        PoolFree(psState, &psSwitch->sSH.apsSuccAddrConstReg,
                 psSwitch->uNumSuccAddrConstRegs * (uint32_t)sizeof(IN_REGISTER_CONST *));
        psSwitch->sSH.uSwitchConstArrayIdx = QLU_UNDEF;
        psSwitch->uNumSuccAddrConstRegs = 0;
        // The case tables belong to the block, which is why SetBlockSwitch must be given pool
        // memory holding exactly uNumCases words each.
        PoolFree(psState, &psSwitch->auCaseValues, psSwitch->uNumCases * (uint32_t)sizeof(uint32_t));
        PoolFree(psState, &psSwitch->auCaseSuccIdx, psSwitch->uNumCases * (uint32_t)sizeof(uint32_t));
        psSwitch->uNumCases = 0;
        break;
    }
    case CBTYPE_BRLT:
        UseDefDrop(psState, &psBlock->u.sBRLT.sSourceUse);
        UseDefDropDef(psState, &psBlock->u.sBRLT.sDestDef);
        break;
    default:
        break;
    }
}

// Makes the block jump to psSucc. The old kind's data is released while eType still says what it
// is, and only then is the kind changed.
void SetBlockUncond(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psSucc)
{
    ReleaseBlockTypeData(psState, psBlock);
    SetSuccessorArray(psState, psBlock, 1, &psSucc);
    psBlock->eType = CBTYPE_UNCOND;
}

// Makes the block a two-way branch on a predicate, with successor 0 taken when it is true and
// successor 1 when it is false. Group operation, branch hint and the if-conversion mark are reset,
// so a caller that wants to keep them must set them again afterwards.
void SetBlockConditionalEx(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPred,
                           CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc, bool bStatic,
                           bool bKeepBothEdges)
{
    QLU_ASSERT(psState, psPred->uType == QLU_REGTYPE_PREDICATE ||
                            psPred->uType == QLU_REGTYPE_HWPREDICATE ||
                            psPred->uType == QLU_REGTYPE_EXECPRED ||
                            psPred->uType == QLU_REGTYPE_IFEXITPRED);
    QLU_ASSERT(psState, psPred->uNumber != QLU_PREDREG_NONE);
    ARG sPred = *psPred; /* the caller's may live in the data released below */

    ReleaseBlockTypeData(psState, psBlock);
    psBlock->eType = CBTYPE_COND;
    CODEBLOCK *apsSuccs[2] = {psTrueSucc, psFalseSucc};
    SetSuccessorArray(psState, psBlock, 2, apsSuccs);

    BLOCK_COND *psCond = &psBlock->u.sCond;
    // The record is set up before SetBlockUseArg, which begins by dropping it; the union may still
    // hold data from another kind of block.
    UseDefInitRecord(&psCond->sPredSrcUse, psBlock, USE_TYPE_COND, QLU_UNDEF);
    ResetBlockUseArg(&psCond->sPredSrc, QLU_REGTYPE_UNUSEDSOURCE);
    SetBlockUseArg(psState, &psCond->sPredSrc, &psCond->sPredSrcUse, &sPred);
    psCond->eGroupOp = SHADER_GROUP_OP_NONE;
    psCond->uBranchHint = BRANCH_HINT_NONE;
    psCond->bKeepBothEdges = bKeepBothEdges ? 1 : 0;
    psCond->bNoIfConvert = 0;
    psBlock->bStatic = bStatic ? 1 : 0;
}

void SetBlockConditional(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPred,
                         CODEBLOCK *psTrueSucc, CODEBLOCK *psFalseSucc, bool bStatic)
{
    SetBlockConditionalEx(psState, psBlock, psPred, psTrueSucc, psFalseSucc, bStatic, false);
}

// Branches on the execution predicate, for which no register has to be named. The resulting kind
// is CBTYPE_COND with an argument of type QLU_REGTYPE_EXECPRED, not CBTYPE_EXECPRED_COND.
void SetBlockExecPredCond(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psTrueSucc,
                          CODEBLOCK *psFalseSucc, bool bStatic)
{
    ARG sPred;
    ResetBlockUseArg(&sPred, QLU_REGTYPE_EXECPRED);
    SetBlockConditionalEx(psState, psBlock, &sPred, psTrueSucc, psFalseSucc, bStatic, false);
}

// Gives the largest bit pattern a switch selector of the format can hold, with signed formats
// treated like unsigned ones of the same width: I16 gives 0xFFFF, and the ten bits of C10 give
// 0x3FF. Zero marks a format not handled here.
uint32_t GetSelectorMaximum(UF_REGFORMAT eFormat)
{
    switch (eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
        return 0xFFFFFFFFu;
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        return 0xFFFFu;
    case UF_REGFORMAT_C10:
        return 0x3FFu;
    case UF_REGFORMAT_U8:
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        return 0xFFu;
    default:
        return 0;
    }
}

// Makes the block a multi-way branch. It takes over auCaseValues and auCaseSuccIdx, which
// ReleaseBlockTypeData later frees, but only reads apsSuccs. Several cases may share a successor,
// since auCaseSuccIdx maps each case to a position in apsSuccs.
void SetBlockSwitch(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uNumSuccs,
                    CODEBLOCK *const *apsSuccs, const ARG *psSwitchArg, uint32_t eSwitchArgFmt,
                    bool bStatic, uint32_t uDefaultSucc, uint32_t uNumCases,
                    uint32_t *auCaseValues, uint32_t *auCaseSuccIdx)
{
    QLU_ASSERT(psState, uDefaultSucc < uNumSuccs);
    for (uint32_t uCase = 0; uCase < uNumCases; uCase++)
        QLU_ASSERT(psState, auCaseSuccIdx[uCase] < uNumSuccs);
    // The copy is needed because psSwitchArg may point into this block's own switch data, which
    // the release below resets.
    ARG sSwitchArg = *psSwitchArg;

    ReleaseBlockTypeData(psState, psBlock);
    RemoveSuccessorEdges(psState, psBlock, NULL);
    psBlock->eType = CBTYPE_SWITCH;

    BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
    memset(psSwitch, 0, sizeof(*psSwitch));
    psSwitch->uDefaultSucc = uDefaultSucc;
    psSwitch->uNumCases = uNumCases;
    psSwitch->auCaseValues = auCaseValues;
    psSwitch->auCaseSuccIdx = auCaseSuccIdx;
    psSwitch->eSwitchArgFmt = eSwitchArgFmt;
    psSwitch->uCodeGenWord = QLU_UNDEF;
    psSwitch->sSH.uSwitchConstArrayIdx = QLU_UNDEF;
    UseDefInitRecord(&psSwitch->sSwitchArgUse, psBlock, USE_TYPE_SWITCH, QLU_UNDEF);
    ResetBlockUseArg(&psSwitch->sSwitchArg, QLU_REGTYPE_DUMMY);
    SetBlockUseArg(psState, &psSwitch->sSwitchArg, &psSwitch->sSwitchArgUse, &sSwitchArg);

    SetSuccessorArray(psState, psBlock, uNumSuccs, apsSuccs);
    psBlock->bStatic = bStatic ? 1 : 0;
}

// Replaces the register a branch or switch reads, keeping its successors and other settings. Kinds
// without such a source, and CBTYPE_BRLT, abort the compile.
void SetBlockSourceArg(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg)
{
    ARG sArg = *psArg;
    switch (psBlock->eType) {
    case CBTYPE_COND:
    case CBTYPE_EXECPRED_COND:
        SetBlockUseArg(psState, &psBlock->u.sCond.sPredSrc, &psBlock->u.sCond.sPredSrcUse, &sArg);
        break;
    case CBTYPE_SWITCH:
        SetBlockUseArg(psState, &psBlock->u.sSwitch.sSwitchArg, &psBlock->u.sSwitch.sSwitchArgUse,
                       &sArg);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Block kind has no source argument");
    }
}

// Makes the block the exit of its graph and removes its successors. A graph has one exit, so a
// different block holding that role must be given another kind first; calling this for the current
// exit works, because the release clears the pointer.
void SetCFGExit(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    CFG *psCfg = psBlock->psOwner;
    QLU_ASSERT(psState, psCfg != NULL);

    ReleaseBlockTypeData(psState, psBlock);
    RemoveSuccessorEdges(psState, psBlock, NULL);
    QLU_ASSERT(psState, psCfg->psExit == NULL);
    psCfg->psExit = psBlock;
    psBlock->eType = CBTYPE_EXIT;
}

static uint32_t *CopyWords(COMPILER_STATE *psState, const uint32_t *auWords, uint32_t uCount)
{
    uint32_t *auCopy = (uint32_t *)PoolAlloc(psState, uCount * (uint32_t)sizeof(uint32_t));
    // An empty table may come with a null pointer, which must not be passed to memcpy even for
    // zero bytes.
    if (uCount != 0)
        memcpy(auCopy, auWords, uCount * sizeof(uint32_t));
    return auCopy;
}

// Gives psBlock the same kind of ending as psSource, but with apsNewSuccs as destinations, listed
// in the order of the source's successors. PHI arguments for the new edges are left to the caller.
void CopyBlockTerminator(COMPILER_STATE *psState, CODEBLOCK *psBlock, const CODEBLOCK *psSource,
                         CODEBLOCK *const *apsNewSuccs)
{
    switch (psSource->eType) {
    // Nothing is done for an exit: the graph can have only one, so the caller decides where the
    // copy should lead.
    case CBTYPE_EXIT:
        break;
    case CBTYPE_UNCOND:
        QLU_ASSERT(psState, psSource->uNumSuccs == 1);
        SetBlockUncond(psState, psBlock, apsNewSuccs[0]);
        break;
    case CBTYPE_COND:
        QLU_ASSERT(psState, psSource->uNumSuccs == 2);
        SetBlockConditionalEx(psState, psBlock, &psSource->u.sCond.sPredSrc, apsNewSuccs[0],
                              apsNewSuccs[1], psSource->bStatic != 0,
                              psSource->u.sCond.bKeepBothEdges != 0);
        psBlock->u.sCond.uBranchHint = psSource->u.sCond.uBranchHint;
        break;
    case CBTYPE_SWITCH: {
        const BLOCK_SWITCH *psSwitch = &psSource->u.sSwitch;
        // The case tables are duplicated because each switch block frees its own.
        SetBlockSwitch(psState, psBlock, psSource->uNumSuccs, apsNewSuccs, &psSwitch->sSwitchArg,
                       psSwitch->eSwitchArgFmt, psSource->bStatic != 0, psSwitch->uDefaultSucc,
                       psSwitch->uNumCases,
                       CopyWords(psState, psSwitch->auCaseValues, psSwitch->uNumCases),
                       CopyWords(psState, psSwitch->auCaseSuccIdx, psSwitch->uNumCases));
        break;
    }
    case CBTYPE_NORETURN:
        ReleaseBlockTypeData(psState, psBlock);
        RemoveSuccessorEdges(psState, psBlock, NULL);
        psBlock->eType = CBTYPE_NORETURN;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Block kind cannot be copied");
    }
}

/*
 * Re-linking.
 */

void SwapConditionalSuccessors(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND && psBlock->uNumSuccs == 2);

    BLOCK_COND *psCond = &psBlock->u.sCond;
    switch (psCond->eGroupOp) {
    case SHADER_GROUP_OP_NONE:
        break;
    case SHADER_GROUP_OP_ANY:
        // Not any(p) is the same as all(not p), so exchanging the two sides pairs ANY with ALL.
        // The predicate itself is not negated here; that remains with the caller.
        psCond->eGroupOp = SHADER_GROUP_OP_ALL;
        break;
    case SHADER_GROUP_OP_ALL:
        psCond->eGroupOp = SHADER_GROUP_OP_ANY;
        break;
    case SHADER_GROUP_OP_EQUAL:
    case SHADER_GROUP_OP_NOTEQUAL:
        /* Negating every instance's predicate does not change whether they agree. */
        return;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unknown group operation");
    }

    /* A hint names a successor by its position: it follows the successor it named. (Hints 3
     * and 4 name one as surely as 1 and 2 do; left behind, a uniform branch would be settled
     * towards the wrong side.) */
    switch (psCond->uBranchHint) {
    case BRANCH_HINT_NONE:
        break;
    case BRANCH_HINT_FIRST:
    case BRANCH_HINT_UNIFORM_FIRST:
        psCond->uBranchHint++;
        break;
    case BRANCH_HINT_SECOND:
    case BRANCH_HINT_UNIFORM_SECOND:
        psCond->uBranchHint--;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unknown branch hint");
    }

    CODEBLOCK_EDGE sFirst = psBlock->asSuccs[0];
    psBlock->asSuccs[0] = psBlock->asSuccs[1];
    psBlock->asSuccs[1] = sFirst;
    // Each edge now sits in the other's slot while its predecessor entry still gives the old
    // number, hence the crossed arguments. This also works when both edges lead to the same block,
    // because they have separate entries there.
    SetPredBackIndex(psState, psBlock, 0, 1);
    SetPredBackIndex(psState, psBlock, 1, 0);
    MarkCFGChanged(psBlock->psOwner);
}

// Finds the operation that yields the opposite result and says whether the predicate must be
// negated with it. ANY of p becomes ALL of not p, so pbNegate is true; EQUAL just becomes NOTEQUAL
// on the same predicate, so it is false.
uint32_t InvertGroupOp(COMPILER_STATE *psState, uint32_t eGroupOp, bool *pbNegate)
{
    switch (eGroupOp) {
    case SHADER_GROUP_OP_NONE:
        *pbNegate = true;
        return SHADER_GROUP_OP_NONE;
    case SHADER_GROUP_OP_ANY:
        *pbNegate = true;
        return SHADER_GROUP_OP_ALL;
    case SHADER_GROUP_OP_ALL:
        *pbNegate = true;
        return SHADER_GROUP_OP_ANY;
    case SHADER_GROUP_OP_EQUAL:
        *pbNegate = false;
        return SHADER_GROUP_OP_NOTEQUAL;
    case SHADER_GROUP_OP_NOTEQUAL:
        *pbNegate = false;
        return SHADER_GROUP_OP_EQUAL;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Unknown group operation");
    }
}

// Points one successor edge at another block of the same graph, keeping its slot, so the branch
// sense and case numbers stay valid. PHI arguments are not handled: the caller must drop those of
// the old destination and add those of the new one.
void RedirectEdge(COMPILER_STATE *psState, CODEBLOCK *psSource, uint32_t uSuccIdx,
                  CODEBLOCK *psNewDest)
{
    QLU_ASSERT(psState, psSource->psOwner == psNewDest->psOwner);
    QLU_ASSERT(psState, uSuccIdx < psSource->uNumSuccs);

    CODEBLOCK *psOldDest = psSource->asSuccs[uSuccIdx].psDest;
    if (psOldDest != NULL) {
        GetSuccPredEntry(psState, psSource, uSuccIdx);
        RemovePredecessor(psState, psOldDest, psSource->asSuccs[uSuccIdx].uDestIdx);
    }
    psSource->asSuccs[uSuccIdx].psDest = psNewDest;
    psSource->asSuccs[uSuccIdx].uDestIdx = AddPredecessorEdge(psState, psNewDest, psSource, uSuccIdx);
    MarkCFGChanged(psSource->psOwner);
}

// Puts an empty unconditional block on the edge that enters psTo at uPredIdx and returns it. The
// new block takes over that same predecessor index, so the PHI arguments of psTo stay matched
// without being touched. Predecessor arrays must exist.
CODEBLOCK *SplitEdge(COMPILER_STATE *psState, CODEBLOCK *psTo, uint32_t uPredIdx)
{
    CODEBLOCK_EDGE *psOldSuccEdge = GetPredSuccEdge(psState, psTo, uPredIdx);
    CODEBLOCK_EDGE sPredEntry = psTo->asPreds[uPredIdx];

    CODEBLOCK *psNew = AllocateBlock(psState, psTo->psOwner);

    psNew->eType = CBTYPE_UNCOND;
    psNew->asPreds = ResizeEdges(psState, NULL, 0, 1);
    // The copied entry already names the old source and its successor slot, so it is right for the
    // new block as it stands.
    psNew->asPreds[0] = sPredEntry;
    psNew->uNumPreds = 1;
    psNew->asSuccs = ResizeEdges(psState, NULL, 0, 1);
    psNew->asSuccs[0].psDest = psTo;
    psNew->asSuccs[0].uDestIdx = uPredIdx;
    psNew->uNumSuccs = 1;

    psOldSuccEdge->psDest = psNew;
    psOldSuccEdge->uDestIdx = 0;
    psTo->asPreds[uPredIdx].psDest = psNew;
    psTo->asPreds[uPredIdx].uDestIdx = 0;
    MarkCFGChanged(psTo->psOwner);
    return psNew;
}

// Makes all edges into psFrom enter psTo instead, appending them after the predecessors psTo
// already has. If psFrom was the graph's entry, psTo becomes it. The PHI arguments of both blocks
// are left alone.
void MovePredecessorEdges(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
    CFG *psCfg = psFrom->psOwner;
    QLU_ASSERT(psState, psCfg == psTo->psOwner);

    if (IntermediateCodeGenerated(psState)) {
        uint32_t uOldCount = psTo->uNumPreds;
        uint32_t uMoved = psFrom->uNumPreds;
        psTo->asPreds = ResizeEdges(psState, psTo->asPreds, uOldCount, uOldCount + uMoved);
        for (uint32_t uIdx = 0; uIdx < uMoved; uIdx++) {
            CODEBLOCK_EDGE *psSuccEdge = GetPredSuccEdge(psState, psFrom, uIdx);
            psSuccEdge->psDest = psTo;
            // With 2 predecessors already in psTo, the moved entries 0 and 1 become 2 and 3. The
            // entry is copied unchanged, since the source block and its successor slot stay the
            // same.
            psSuccEdge->uDestIdx = uOldCount + uIdx;
            psTo->asPreds[uOldCount + uIdx] = psFrom->asPreds[uIdx];
        }
        psTo->uNumPreds = uOldCount + uMoved;
        FreeEdges(psState, &psFrom->asPreds, uMoved);
        psFrom->uNumPreds = 0;
    } else {
        /* Only counts exist yet: move the edges and keep the counts with them. */
        QLU_ASSERT(psState, psFrom->asPreds == NULL && psTo->asPreds == NULL);
        // Without predecessor arrays there is no way back from psFrom to its sources, so the
        // successor edges of the whole graph are searched.
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
                CODEBLOCK_EDGE *psEdge = &psBlock->asSuccs[uSucc];
                if (psEdge->psDest != psFrom)
                    continue;
                QLU_ASSERT(psState, psFrom->uNumPreds > 0);
                psFrom->uNumPreds--;
                psEdge->psDest = psTo;
                psEdge->uDestIdx = psTo->uNumPreds++;
            }
        }
    }

    if (psCfg->psEntry == psFrom)
        psCfg->psEntry = psTo;
    // Forgetting the last applied order makes ForEachBlockInCFG compute it again, even when the
    // same order is requested next.
    psCfg->pfnBlockOrder = NULL;
    MarkCFGChanged(psCfg);
}

/* The block becomes unconditional along its successor edge uKeptIdx, whose
 * predecessor entry takes the index 0 of the block's only edge. */
static void KeepOnlySuccessor(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uKeptIdx)
{
    // Destination and index are read before SetSingleSuccessor frees the array they come from. The
    // other edges must already have been taken out of their successors' predecessor lists.
    CODEBLOCK *psKept = psBlock->asSuccs[uKeptIdx].psDest;
    uint32_t uPredIdx = psBlock->asSuccs[uKeptIdx].uDestIdx;
    CODEBLOCK_EDGE *psPredEntry = GetSuccPredEntry(psState, psBlock, uKeptIdx);
    if (psPredEntry != NULL)
        psPredEntry->uDestIdx = 0;
    SetSingleSuccessor(psState, psBlock, psKept, uPredIdx);
    psBlock->eType = CBTYPE_UNCOND;
    MarkCFGChanged(psBlock->psOwner);
}

// Settles a branch or switch on one of its successors. The other edges are removed from their
// destinations together with their PHI arguments, and the use of the predicate or selector is
// released.
void ReduceToUnconditional(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uKeptSuccIdx,
                           WEAK_REF_LIST *psSimpContext)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND || psBlock->eType == CBTYPE_SWITCH);
    QLU_ASSERT(psState, uKeptSuccIdx < psBlock->uNumSuccs);

    for (uint32_t uSuccIdx = 0; uSuccIdx < psBlock->uNumSuccs; uSuccIdx++) {
        if (uSuccIdx == uKeptSuccIdx)
            continue;
        CODEBLOCK *psSucc = psBlock->asSuccs[uSuccIdx].psDest;
        GetSuccPredEntry(psState, psBlock, uSuccIdx);
        // Read inside the loop because removals renumber later entries. If a dropped edge and the
        // kept one share a destination, the kept edge's index is corrected in the same way.
        uint32_t uPredIdx = psBlock->asSuccs[uSuccIdx].uDestIdx;
        RemovePHIArgsForPred(psState, psSucc, uPredIdx, psSimpContext);
        RemovePredecessor(psState, psSucc, uPredIdx);
    }
    ReleaseBlockTypeData(psState, psBlock);
    KeepOnlySuccessor(psState, psBlock, uKeptSuccIdx);
    // Losing an edge can close off the way out of a loop, so the graph is marked to be checked for
    // infinite loops again.
    psBlock->psOwner->bCheckInfiniteLoops = 1;
}

// Turns a branch whose two sides lead to the same block into a plain jump. PHI arguments are not
// dropped here, so the caller must have removed those of the edge that goes, leaving those of
// uKeptIdx in place.
void MergeIdenticalSuccessors(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uKeptIdx)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND && psBlock->uNumSuccs == 2);
    QLU_ASSERT(psState, uKeptIdx < 2);
    CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
    QLU_ASSERT(psState, psBlock->asSuccs[1].psDest == psSucc);
    GetSuccPredEntry(psState, psBlock, 0);
    GetSuccPredEntry(psState, psBlock, 1);

    /* Removing the other entry renumbers the kept one through its edge. */
    RemovePredecessor(psState, psSucc, psBlock->asSuccs[1 - uKeptIdx].uDestIdx);
    ReleaseBlockTypeData(psState, psBlock);
    KeepOnlySuccessor(psState, psBlock, uKeptIdx);
}

// Replaces each nested graph by its blocks, placed in front of the block that held it: the
// holder's predecessors enter the nested entry, and what reached the nested exit continues into
// the holder. Inner graphs are flattened first, so the blocks appended here no longer carry the
// flag.
void FlattenSubCFGs(COMPILER_STATE *psState, CFG *psCfg)
{
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
        if ((psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) == 0)
            continue;

        CFG *psSub = psBlock->psSubCfg;
        QLU_ASSERT(psState, psSub != NULL);
        FlattenSubCFGs(psState, psSub);
        QLU_ASSERT(psState, IntermediateCodeGenerated(psState));
        QLU_ASSERT(psState, psCfg->uNumBlocks == psCfg->uNumBlocksAllocated);

        CODEBLOCK *psSubEntry = psSub->psEntry;
        CODEBLOCK *psSubExit = psSub->psExit;
        QLU_ASSERT(psState, psSubEntry != NULL && psSubExit != NULL);
        /* The sub-graph's exit is bypassed below: it must hold no code. */
        QLU_ASSERT(psState, psSubExit->uInstCount == 0);

        uint32_t uOldCount = psCfg->uNumBlocks;
        uint32_t uNewCount = uOldCount + psSub->uNumBlocks;
        psCfg->apsAllBlocks = (CODEBLOCK **)PoolRealloc(
            psState, psCfg->apsAllBlocks, uOldCount * (uint32_t)sizeof(CODEBLOCK *),
            uNewCount * (uint32_t)sizeof(CODEBLOCK *));
        for (uint32_t uSubBlock = 0; uSubBlock < psSub->uNumBlocks; uSubBlock++) {
            CODEBLOCK *psSubBlock = psSub->apsAllBlocks[uSubBlock];
            QLU_ASSERT(psState, psSubBlock->uIdx == uSubBlock);
            // Block numbers continue after those of the enclosing graph: with 3 blocks there and 4
            // nested ones, the nested blocks become 3 to 6.
            psSubBlock->uIdx += uOldCount;
            psSubBlock->psOwner = psCfg;
            psCfg->apsAllBlocks[psSubBlock->uIdx] = psSubBlock;
        }
        psCfg->uNumBlocks = uNewCount;
        psCfg->uNumBlocksAllocated = uNewCount;

        QLU_ASSERT(psState, psSubEntry->psLoopHeader == NULL);
        // The nested entry joins the loop around it, which is the holder's own loop if the holder
        // is a header, and otherwise the loop that contains the holder.
        psSubEntry->psLoopHeader = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;

        /* The sub-graph's exit is no exit of the enclosing graph. */
        psSub->psExit = NULL;
        psSubExit->eType = CBTYPE_UNDEFINED;

        // The order of the two moves matters, since the holder must lose its old predecessors
        // before it receives those of the nested exit. If the nested graph is a single block, the
        // edges pass through it and come back to the holder.
        MovePredecessorEdges(psState, psBlock, psSubEntry);
        MovePredecessorEdges(psState, psSubExit, psBlock);
        RemoveSuccessorEdges(psState, psSubExit, NULL);
        // Detaching moves the graph's last block into the freed place. Both lie beyond the
        // holder's index, so the outer loop does not skip a block.
        FreeBlockIfUnreferenced(psState, psSubExit);

        PoolFree(psState, &psSub->apsAllBlocks,
                 psSub->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *));
        PoolFree(psState, &psSub, sizeof(CFG));
        psBlock->psSubCfg = NULL;
        psBlock->uFlags &= ~QLU_CODEBLOCK_SUBCFG;
        MarkCFGChanged(psCfg);
    }
}

/*
 * Removal.
 */

bool FreeBlockIfUnreferenced(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    // A null block counts as already gone and gives true. A block that still has predecessors, or
    // is the graph's entry or exit, is kept and gives false.
    if (psBlock == NULL)
        return true;
    CFG *psCfg = psBlock->psOwner;
    QLU_ASSERT(psState, psCfg != NULL);
    if (psBlock->uNumPreds > 0 || psCfg->psEntry == psBlock || psCfg->psExit == psBlock)
        return false;

    // The edges go before the block is detached and freed, because FreeBlock does not tell the
    // successors that a predecessor has disappeared.
    RemoveSuccessorEdges(psState, psBlock, NULL);
    DetachBlockFromCFG(psState, psBlock, psCfg);
    FreeBlock(psState, psBlock);
    return true;
}

// Clears only this node's own links. The parent's child list and the children's parent pointers
// still name the block, so the tree has to be recomputed before it is used again.
static void FreeDomTreeNode(COMPILER_STATE *psState, DOMTREE_NODE *psNode)
{
    PoolFree(psState, &psNode->apsChildren, psNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *));
    psNode->uNumChildren = 0;
    psNode->psParent = NULL;
}

// Frees a block and what it owns. Neighbouring blocks and the graph's block array are not updated,
// so a single block must first lose its edges and be detached, as FreeBlockIfUnreferenced does;
// FreeFunction can skip that because the whole graph goes.
void FreeBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    /* The block that ends before the feedback goes only when nothing reaches it (a loop the
     * simplifier found never to end), and with it the feedback; the state must not keep
     * pointing at its memory. */
    if (psState->psPreFeedbackBlock == psBlock)
        psState->psPreFeedbackBlock = NULL;
    // This comes before psOwner is cleared, because releasing an exit block reaches its graph
    // through the owner.
    ReleaseBlockTypeData(psState, psBlock);
    FreeEdges(psState, &psBlock->asSuccs, psBlock->uNumSuccs);
    psBlock->uNumSuccs = 0;
    // While only counts exist, uNumPreds can be above zero with no array behind it, so the size
    // passed is zero in that case.
    FreeEdges(psState, &psBlock->asPreds, psBlock->asPreds != NULL ? psBlock->uNumPreds : 0);
    psBlock->uNumPreds = 0;
    FreeDomTreeNode(psState, &psBlock->sDom);
    FreeDomTreeNode(psState, &psBlock->sPostDom);
    DeleteBlockInsts(psState, psBlock);
    psBlock->psOwner = NULL;
    psBlock->uIdx = QLU_UNDEF;
    WeakRefFreeAllToTarget(psState, &psBlock->sWeakRefList);
    PoolFree(psState, &psBlock, sizeof(CODEBLOCK));
}

void DeleteBlockInsts(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    INST *psInst;
    // The first instruction is fetched anew each time round, as the previous one has been unlinked
    // and freed.
    while ((psInst = GetFirstInst(psBlock)) != NULL) {
        RemoveInstFromBlock(psState, psBlock, psInst);
        if (InstHasDestDbgData(psInst))
            ClearInstSrcDefSets(psState, psInst);
        FreeInst(psState, psInst);
    }
}

static void FreeFuncInOut(COMPILER_STATE *psState, FUNC_INOUT *psInOut)
{
    // Both arrays are freed by uCount, so it is cleared last. The use records in them must have
    // been dropped already.
    PoolFree(psState, &psInOut->asArray, psInOut->uCount * (uint32_t)sizeof(FUNC_INOUT_ENTRY));
    PoolFree(psState, &psInOut->asUseDef, psInOut->uCount * (uint32_t)sizeof(USEDEF));
    psInOut->uCount = 0;
}

// Frees a function with its blocks, inputs and outputs. While a call to it remains it does nothing
// and returns false, so callers have to be removed first.
bool FreeFunction(COMPILER_STATE *psState, FUNC *psFunc)
{
    if (psFunc->psCallSiteHead != NULL)
        return false;

    if (psFunc->psPrevFunc != NULL)
        psFunc->psPrevFunc->psNextFunc = psFunc->psNextFunc;
    else
        psState->psFnListHead = psFunc->psNextFunc;
    if (psFunc->psNextFunc != NULL)
        psFunc->psNextFunc->psPrevFunc = psFunc->psPrevFunc;
    else
        psState->psFnListTail = psFunc->psPrevFunc;
    psFunc->psNextFunc = psFunc->psPrevFunc = NULL;

    // The program state may name the function in more than one role, for example as both first and
    // last main fragment, so each pointer is tested separately.
    if (psState->psSecAttrProg == psFunc)
        psState->psSecAttrProg = NULL;
    if (psState->psMainFirstFragment == psFunc)
        psState->psMainFirstFragment = NULL;
    if (psState->psMainLastFragment == psFunc)
        psState->psMainLastFragment = NULL;
    if (psState->psCoeffUpdateProg == psFunc)
        psState->psCoeffUpdateProg = NULL;

    CFG *psCfg = &psFunc->sCfg;
    // FreeBlock leaves the array and its count alone, so the loop visits each block once.
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        FreeBlock(psState, psCfg->apsAllBlocks[uBlock]);
    psCfg->psEntry = NULL;
    psCfg->psExit = NULL;
    // Deleting the blocks' instructions must have brought the call count down to zero; anything
    // else means the count had drifted from the code.
    QLU_ASSERT(psState, psFunc->uCallCount == 0);
    PoolFree(psState, &psCfg->apsAllBlocks,
             psCfg->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *));
    psCfg->uNumBlocks = psCfg->uNumBlocksAllocated = 0;

    for (uint32_t uIn = 0; uIn < psFunc->sIn.uCount; uIn++)
        DropFuncInputUseDef(psState, psFunc, uIn);
    for (uint32_t uOut = 0; uOut < psFunc->sOut.uCount; uOut++)
        UseDefDrop(psState, &psFunc->sOut.asUseDef[uOut]);
    FreeFuncInOut(psState, &psFunc->sIn);
    FreeFuncInOut(psState, &psFunc->sOut);

    PoolFree(psState, &psFunc, sizeof(FUNC));
    return true;
}

/*
 * Keeps the entries of a function's inputs or outputs whose removal byte is
 * clear, in order, and does the same to the arguments or destinations of
 * every call of the function.
 */
void RemoveFunctionArgs(COMPILER_STATE *psState, FUNC *psFunc, bool bInputs,
                        const uint8_t *abRemove)
{
    FUNC_INOUT *psInOut = bInputs ? &psFunc->sIn : &psFunc->sOut;
    uint32_t uOldCount = psInOut->uCount;
    uint32_t uNewCount = 0;

    for (uint32_t uIdx = 0; uIdx < uOldCount; uIdx++) {
        // The bytes are indexed by the old positions. With the bytes 0, 1, 0, entry 0 stays, entry
        // 1 is dropped, entry 2 moves to position 1, and the new count is 2.
        if (abRemove[uIdx]) {
            if (bInputs)
                DropFuncInputUseDef(psState, psFunc, uIdx);
            else
                UseDefDrop(psState, &psInOut->asUseDef[uIdx]);
            continue;
        }
        if (uNewCount != uIdx) {
            if (bInputs) {
                MoveFuncInput(psState, psFunc, uNewCount, uIdx);
            } else {
                USEDEF *psFrom = &psInOut->asUseDef[uIdx];
                USEDEF *psTo = &psInOut->asUseDef[uNewCount];
                // An output's use record names its function and position, so it is dropped at the
                // old place and set up again at the new one instead of being copied. The target
                // slot is free by then, because its former entry was removed or moved earlier in
                // the loop.
                UseDefDrop(psState, psFrom);
                psInOut->asArray[uNewCount] = psInOut->asArray[uIdx];
                UseDefInitRecord(psTo, psFunc, USE_TYPE_FUNCOUTPUT, uNewCount);
                UseDefAddToRegister(psState, psInOut->asArray[uNewCount].uType,
                                    psInOut->asArray[uNewCount].uNumber, psTo);
            }
        }
        uNewCount++;
    }

    psInOut->asArray = (FUNC_INOUT_ENTRY *)PoolRealloc(
        psState, psInOut->asArray, uOldCount * (uint32_t)sizeof(FUNC_INOUT_ENTRY),
        uNewCount * (uint32_t)sizeof(FUNC_INOUT_ENTRY));
    psInOut->asUseDef = ReallocUseDefArray(psState, psInOut->asUseDef, uOldCount, uNewCount);
    // The count changes only after the entries have moved, since GetFuncInOut and
    // GetFuncInOutUseDef check their index against it.
    psInOut->uCount = uNewCount;

    // Calls match arguments to inputs, and destinations to outputs, by position, so each call site
    // is compacted with the same removal bytes.
    for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
         psCall = psCall->u.psCall->psNextCallSite) {
        QLU_ASSERT(psState, psCall->u.psCall->psTarget == psFunc);
        uint32_t uKept = 0;
        for (uint32_t uIdx = 0; uIdx < uOldCount; uIdx++) {
            if (abRemove[uIdx])
                continue;
            if (uKept != uIdx) {
                if (bInputs)
                    MoveSrc(psState, psCall, uKept, psCall, uIdx);
                else
                    MoveDest(psState, psCall, uKept, psCall, uIdx);
            }
            uKept++;
        }
        QLU_ASSERT(psState, uKept == psInOut->uCount);
        // The count is cut after the moves; doing it earlier would discard operands at the end
        // that still have to be shifted down.
        if (bInputs)
            SetArgumentCount(psState, psCall, uKept);
        else
            SetDestCount(psState, psCall, uKept);
    }
}

/*
 * Maps.
 */

RBTREE *CreateBlockMap(COMPILER_STATE *psState)
{
    // The tree's elements are FIXED_REG pointers, ordered by CompareFixedRegs.
    return RBTree_Create(psState, sizeof(FIXED_REG *), CompareFixedRegs, psState);
}

// Empties the list and frees its entries; the blocks they refer to are not freed.
void FreeBlockList(COMPILER_STATE *psState, QLU_LIST *psList)
{
    while (!ListIsEmpty(psList)) {
        QLU_LIST_ENTRY *psEntry = psList->psHead;
        ListRemove(psList, psEntry);
        BLOCK_LIST_ENTRY *psElement = QLU_CONTAINER_OF(psEntry, BLOCK_LIST_ENTRY, sListEntry);
        PoolFree(psState, &psElement, sizeof(BLOCK_LIST_ENTRY));
    }
}

/*
 * What the instruction and use-def code reads of blocks and functions.
 */

uint32_t GetBlockGlobalIdx(COMPILER_STATE *, const CODEBLOCK *psBlock)
{
    return psBlock->uGlobalIdx;
}

// Returns null for a block that is detached from any graph.
FUNC *GetBlockFunc(COMPILER_STATE *, const CODEBLOCK *psBlock)
{
    return psBlock->psOwner != NULL ? psBlock->psOwner->psFunc : NULL;
}

// Returns the block's own argument slot, not a copy, so that the use-def code can reach the
// register behind a block's record. Only CBTYPE_BRLT has a definition as well as a source; asking
// the other kinds for one fails the assertion.
ARG *GetBlockUseDefArg(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bDefinition)
{
    switch (psBlock->eType) {
    case CBTYPE_COND:
    case CBTYPE_EXECPRED_COND:
        QLU_ASSERT(psState, !bDefinition);
        return &psBlock->u.sCond.sPredSrc;
    case CBTYPE_SWITCH:
        QLU_ASSERT(psState, !bDefinition);
        return &psBlock->u.sSwitch.sSwitchArg;
    case CBTYPE_BRLT:
        return bDefinition ? &psBlock->u.sBRLT.sDest : &psBlock->u.sBRLT.sSource;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "Block kind has no argument");
    }
}

QLU_LIST *GetBlockPhiList(COMPILER_STATE *, CODEBLOCK *psBlock)
{
    return &psBlock->sPHIInstList;
}

uint32_t GetFuncLabel(COMPILER_STATE *, const FUNC *psFunc)
{
    return psFunc->uLabel;
}

uint32_t GetFuncProgram(COMPILER_STATE *, const FUNC *psFunc)
{
    return psFunc->eProgram;
}

// Hands out the address of the list head so that the head itself can be changed. FreeFunction
// refuses to run while this list is not empty.
INST **GetFuncCallSiteList(COMPILER_STATE *, FUNC *psFunc)
{
    return &psFunc->psCallSiteHead;
}

uint32_t GetFuncInOutCount(COMPILER_STATE *, const FUNC *psFunc, bool bOutput)
{
    return bOutput ? psFunc->sOut.uCount : psFunc->sIn.uCount;
}

FUNC_INOUT_ENTRY *GetFuncInOut(COMPILER_STATE *psState, FUNC *psFunc, bool bOutput, uint32_t uIdx)
{
    FUNC_INOUT *psInOut = bOutput ? &psFunc->sOut : &psFunc->sIn;
    QLU_ASSERT(psState, uIdx < psInOut->uCount);
    return &psInOut->asArray[uIdx];
}

USEDEF *GetFuncInOutUseDef(COMPILER_STATE *psState, FUNC *psFunc, bool bOutput, uint32_t uIdx)
{
    FUNC_INOUT *psInOut = bOutput ? &psFunc->sOut : &psFunc->sIn;
    QLU_ASSERT(psState, uIdx < psInOut->uCount);
    return &psInOut->asUseDef[uIdx];
}

// Builds an argument from the register fields of an entry; the remaining fields keep the defaults
// set by InitArg.
void GetFuncInOutArg(const FUNC_INOUT_ENTRY *psEntry, ARG *psArg)
{
    InitArg(psArg);
    psArg->uType = psEntry->uType;
    psArg->uNumber = psEntry->uNumber;
    psArg->uArrayOffset = psEntry->uArrayOffset;
}

// Changes only the register an entry names. Its use record is not updated, so the caller has to
// drop and add that around the change. An offset is kept only for register arrays and is zero for
// other types.
void SetFuncInOutRegister(FUNC_INOUT_ENTRY *psEntry, const ARG *psArg)
{
    psEntry->uType = psArg->uType;
    psEntry->uNumber = psArg->uNumber;
    psEntry->uArrayOffset = psArg->uType == QLU_REGTYPE_REGARRAY ? psArg->uArrayOffset : 0;
}

// Moves an input entry to another position and leaves the source marked as undefined. The two
// positions must differ, or the entry would be wiped by its own move. The use-def record is not
// handled here.
void MoveFuncInputEntry(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uToIdx, uint32_t uFromIdx)
{
    FUNC_INOUT_ENTRY *psTo = GetFuncInOut(psState, psFunc, false, uToIdx);
    FUNC_INOUT_ENTRY *psFrom = GetFuncInOut(psState, psFunc, false, uFromIdx);
    *psTo = *psFrom;
    psFrom->uType = QLU_UNDEF;
    psFrom->uNumber = QLU_UNDEF;
    psFrom->uArrayOffset = 0;
    // The structure copy gave the debug variable list to the target, so the source must forget it;
    // otherwise both entries would hold the same list.
    psFrom->sDbgVars.psHead = psFrom->sDbgVars.psTail = NULL;
}
