/*
 * The dataflow graph and its solver: blocks are visited in reverse
 * post-order from the vertices without inputs, and only the outputs of a
 * block whose datum changed are visited again.
 */
#include <string.h>

#include "cfg/dataflow.h"
#include "ir/insttab.h"

// The zeroed fields matter: NULL auQueue and psSolve mean that no solve is running, and the vertex
// array starts empty for DFG_AddCFG to grow.
DFG *DFG_Create(COMPILER_STATE *psState)
{
    DFG *psDfg = (DFG *)PoolAlloc(psState, sizeof(DFG));
    memset(psDfg, 0, sizeof(*psDfg));
    psDfg->psGraph = AGraph_Create(psState);
    return psDfg;
}

/* Whether the block's first instruction is one of the execution-predication
 * control instructions that shape its edges. */
static INST *GetEdgeShapingInst(const CODEBLOCK *psBlock)
{
    INST *psFirst = psBlock != NULL ? GetFirstInst(psBlock) : NULL;
    // An instruction marked INST_NOEMIT shapes no edges, so its block is treated like an empty
    // one.
    if (psFirst == NULL || GetBit(psFirst->auFlag, INST_NOEMIT))
        return NULL;
    return psFirst;
}

// With bCheckValue false, an immediate of whatever value is accepted and uValue is ignored.
static bool IsImmediateArg(const INST *psInst, uint32_t uArg, bool bCheckValue, uint32_t uValue)
{
    if (uArg >= psInst->uArgumentCount || psInst->asArg[uArg].uType != QLU_REGTYPE_IMMEDIATE)
        return false;
    return !bCheckValue || psInst->asArg[uArg].uNumber == uValue;
}

/* The block that successor edge uSucc leads to in the dataflow graph, or
 * NULL for an edge that execution predication never takes. */
static CODEBLOCK *GetDataflowSuccessor(const CODEBLOCK *psBlock, uint32_t uSucc, bool bExecPredEdges)
{
    CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
    // Without bExecPredEdges the graph mirrors the CFG edge for edge.
    if (psSucc == NULL || !bExecPredEdges)
        return psSucc;

    // The third edge of such a block is left out before its first instruction is even looked at.
    if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 2)
        return NULL;
    const INST *psFirst = GetEdgeShapingInst(psBlock);
    if (psFirst == NULL)
        return psSucc;

    switch (psFirst->eOpcode) {
    case ICNDEF:
        return uSucc == 0 ? NULL : psSucc;
    case ICNDST:
        if (psBlock->uNumSuccs == 2 && uSucc == 1) {
            // Edge 1 skips a successor that starts with ICNDEF and goes straight to that block's
            // own successor 0. This makes up for the ICNDEF case above, which drops edge 0 of that
            // block.
            const INST *psSuccFirst = GetEdgeShapingInst(psSucc);
            if (psSuccFirst != NULL && psSuccFirst->eOpcode == ICNDEF)
                return psSucc->uNumSuccs > 0 ? psSucc->asSuccs[0].psDest : NULL;
        }
        return psSucc;
    case ICNDSM:
        // An immediate as argument 1, whatever its value, rules out edge 0.
        return (uSucc == 0 && IsImmediateArg(psFirst, 1, false, 0)) ? NULL : psSucc;
    case ICNDLT:
        // Edge 1 goes only when argument 1 is the immediate 0 and argument 2 the immediate 1;
        // other values keep both edges.
        return (uSucc == 1 && IsImmediateArg(psFirst, 1, true, 0) && IsImmediateArg(psFirst, 2, true, 1))
                   ? NULL
                   : psSucc;
    default:
        return psSucc;
    }
}

// Appends one vertex per block, then the edges between them. A block's vertex is uFirst + uIdx: in
// a graph that already has 5 vertices, block 3 becomes vertex 8. Several CFGs can share one graph
// this way, and puFirstVertex tells the caller where this one begins.
void DFG_AddCFG(COMPILER_STATE *psState, uint32_t uNumBlocks, CODEBLOCK *const *apsBlocks, DFG *psDfg,
                bool bExecPredEdges, uint32_t *puFirstVertex)
{
    AGRAPH *psGraph = psDfg->psGraph;
    // asVertices runs parallel to the graph's own vertices, so both must have the same length
    // before either grows.
    QLU_ASSERT(psState, AGraph_GetNumVertices(psGraph) == psDfg->uNumVertices);

    uint32_t uFirst = AGraph_AddVertices(psState, psGraph, uNumBlocks);
    // Growing may move the array, so a DFG_VERTEX pointer must not be kept across this call.
    psDfg->asVertices = (DFG_VERTEX *)PoolRealloc(psState, psDfg->asVertices,
                                                  uFirst * (uint32_t)sizeof(DFG_VERTEX),
                                                  (uFirst + uNumBlocks) * (uint32_t)sizeof(DFG_VERTEX));
    psDfg->uNumVertices = uFirst + uNumBlocks;

    for (uint32_t uBlock = 0; uBlock < uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = apsBlocks[uBlock];
        // Vertex numbers are computed from uIdx, so the array has to be in index order.
        QLU_ASSERT(psState, psBlock->uIdx == uBlock);
        DFG_VERTEX *psVertex = &psDfg->asVertices[uFirst + uBlock];
        psVertex->psBlock = psBlock;
        psVertex->psParent = NULL;
        psVertex->uRank = DFG_UNVISITED;
        psVertex->bQueued = false;
        psVertex->uNextEdge = DFG_UNVISITED;
        AGraph_SetVertex(psState, psGraph, uFirst + uBlock, psBlock, psBlock->uNumSuccs);
    }
    // Edges need a second loop because a successor may have a higher index than the block leading
    // to it.
    for (uint32_t uBlock = 0; uBlock < uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = apsBlocks[uBlock];
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = GetDataflowSuccessor(psBlock, uSucc, bExecPredEdges);
            if (psSucc == NULL)
                continue;
            // Edges stay within this CFG; the ones between functions are added by LinkCallSites.
            QLU_ASSERT(psState, psSucc->uIdx < uNumBlocks && apsBlocks[psSucc->uIdx] == psSucc);
            AGraph_AddEdge(psState, psGraph, uFirst + uBlock, uFirst + psSucc->uIdx, true);
        }
    }

    // Predecessors are derived once all edges are in place. The two maxima below only grow, so
    // they cover every CFG added so far, and DFG_BeginSolve sizes its input array by them.
    AGraph_ComputePredecessors(psState, psGraph, uFirst, uFirst + uNumBlocks);
    for (uint32_t uVertex = uFirst; uVertex < uFirst + uNumBlocks; uVertex++) {
        uint32_t uPreds = AGraph_GetNumPredecessors(psState, psGraph, uVertex);
        uint32_t uSuccs = AGraph_GetNumSuccessors(psState, psGraph, uVertex);
        if (uPreds > psDfg->uMaxNumPreds)
            psDfg->uMaxNumPreds = uPreds;
        if (uSuccs > psDfg->uMaxNumSuccs)
            psDfg->uMaxNumSuccs = uSuccs;
    }
    if (puFirstVertex != NULL)
        *puFirstVertex = uFirst;
}

DFG_VERTEX *DFG_GetAdjacent(COMPILER_STATE *psState, DFG *psDfg, uint32_t uVertex, bool bSuccessors,
                            uint32_t uEdge)
{
    QLU_ASSERT(psState, uVertex < psDfg->uNumVertices);
    uint32_t uOther = bSuccessors ? AGraph_GetSuccessor(psState, psDfg->psGraph, uVertex, uEdge)
                                  : AGraph_GetPredecessor(psState, psDfg->psGraph, uVertex, uEdge);
    QLU_ASSERT(psState, uOther < psDfg->uNumVertices);
    return &psDfg->asVertices[uOther];
}

static uint32_t VertexNumber(const DFG *psDfg, const DFG_VERTEX *psVertex)
{
    // The subtraction is valid only for a pointer into asVertices.
    return (uint32_t)(psVertex - psDfg->asVertices);
}

/*
 * The waiting vertices are taken in reverse post-order, always the earliest
 * first, not in the order they were queued: a change then runs through the
 * rest of the graph in one sweep, and a loop is solved again only as often
 * as its nesting needs. Taken first come first served, the changes a long
 * series of loops makes chase one another round the work list, and the
 * visits grow with the square of the blocks. Every transfer is monotone, so
 * the order changes how often a block is visited, not the fixed point.
 */
static bool QueueEarlier(const DFG *psDfg, uint32_t uA, uint32_t uB)
{
    // uA and uB are places in the heap, not vertex numbers. The strict comparison leaves equal
    // ranks where they are.
    return psDfg->asVertices[psDfg->auQueue[uA]].uRank <
           psDfg->asVertices[psDfg->auQueue[uB]].uRank;
}

static void SwapQueued(DFG *psDfg, uint32_t uA, uint32_t uB)
{
    uint32_t uVertex = psDfg->auQueue[uA];
    psDfg->auQueue[uA] = psDfg->auQueue[uB];
    psDfg->auQueue[uB] = uVertex;
}

// Adds a vertex to auQueue, a binary heap with the lowest rank at place 0. The bQueued flag keeps
// each vertex in it at most once, which is why an array of uNumVertices entries suffices.
static void QueueVertex(COMPILER_STATE *psState, DFG *psDfg, DFG_VERTEX *psVertex)
{
    if (psVertex->bQueued)
        return;
    QLU_ASSERT(psState, psDfg->uQueueLength < psDfg->uNumVertices);
    // A vertex that the ordering walk did not reach gets its rank on first being queued, behind
    // all ordered ones: after ranks 0 to 4 it receives 5.
    if (psVertex->uRank == DFG_UNVISITED)
        psVertex->uRank = psDfg->uNextRank++;
    psVertex->bQueued = true;
    uint32_t uAt = psDfg->uQueueLength++;
    psDfg->auQueue[uAt] = VertexNumber(psDfg, psVertex);
    // Moves the new entry up while it ranks before its parent. An entry at place 5 is compared
    // with place 2, then with place 0.
    while (uAt > 0 && QueueEarlier(psDfg, uAt, (uAt - 1) / 2)) {
        SwapQueued(psDfg, uAt, (uAt - 1) / 2);
        uAt = (uAt - 1) / 2;
    }
}

static DFG_VERTEX *TakeEarliestQueued(DFG *psDfg)
{
    if (psDfg->uQueueLength == 0)
        return NULL;
    DFG_VERTEX *psVertex = &psDfg->asVertices[psDfg->auQueue[0]];
    // The flag is cleared before the visit, so a vertex whose change feeds back into itself can be
    // queued again.
    psVertex->bQueued = false;
    // The last entry fills the hole at the top and then sinks to its place. If it was the only
    // one, the length is now 0, no child is in range and the loop ends at once.
    psDfg->auQueue[0] = psDfg->auQueue[--psDfg->uQueueLength];
    for (uint32_t uAt = 0;;) {
        uint32_t uEarliest = uAt;
        // The lower-ranked of the two children has to move up; swapping with the other would put
        // it above a smaller sibling.
        for (uint32_t uChild = 2 * uAt + 1; uChild <= 2 * uAt + 2; uChild++)
            if (uChild < psDfg->uQueueLength && QueueEarlier(psDfg, uChild, uEarliest))
                uEarliest = uChild;
        if (uEarliest == uAt)
            break;
        SwapQueued(psDfg, uAt, uEarliest);
        uAt = uEarliest;
    }
    return psVertex;
}

// Ranks are cleared along with the flags, so nothing of an earlier order carries over into the
// next pass or solve.
static void EmptyQueue(DFG *psDfg)
{
    for (uint32_t uVertex = 0; uVertex < psDfg->uNumVertices; uVertex++) {
        psDfg->asVertices[uVertex].bQueued = false;
        psDfg->asVertices[uVertex].uRank = DFG_UNVISITED;
    }
    psDfg->uQueueLength = 0;
}

/*
 * The reverse post-order alone is a poor order where loops have several
 * exits: against the flow of a backward problem such a loop has several
 * entries, and a change can go round it again once per entry, through
 * everything after it. The vertices are therefore taken a strongly connected
 * component at a time, every component before those its outputs lead to,
 * and in reverse post-order within one; a component is then solved once,
 * from the final data of the components before it. auQueue holds the
 * uReached vertices of the ordering walk in reverse post-order, uRank their
 * places; it is left in the new order.
 */
static void OrderByComponents(COMPILER_STATE *psState, DFG *psDfg, bool bForward, uint32_t uReached)
{
    if (uReached == 0)
        return;
    AGRAPH *psGraph = psDfg->psGraph;
    uint32_t uNumVertices = psDfg->uNumVertices;
    uint32_t uBytes = uNumVertices * (uint32_t)sizeof(uint32_t);
    uint32_t *auIndex = (uint32_t *)PoolAlloc(psState, uBytes);
    uint32_t *auLow = (uint32_t *)PoolAlloc(psState, uBytes);
    uint32_t *auComponent = (uint32_t *)PoolAlloc(psState, uBytes);
    uint32_t *auStack = (uint32_t *)PoolAlloc(psState, uBytes);
    uint32_t *auPath = (uint32_t *)PoolAlloc(psState, uBytes);
    uint32_t *auEdge = (uint32_t *)PoolAlloc(psState, uBytes);
    // Only reached vertices are ever numbered. Their outputs are reached as well, so the walk
    // below never leaves that set.
    for (uint32_t uVertex = 0; uVertex < uNumVertices; uVertex++)
        auIndex[uVertex] = auComponent[uVertex] = DFG_UNVISITED;

    /* Tarjan's walk along the outputs, without recursion: auPath is the walk's
     * path and auEdge the next output of each vertex on it. A component is
     * numbered when it is complete, so the components its outputs lead to
     * have lower numbers; a vertex walked but not yet numbered is on the
     * stack. */
    uint32_t uNextIndex = 0, uStackLength = 0, uNumComponents = 0;
    for (uint32_t uAt = 0; uAt < uReached; uAt++) {
        uint32_t uRoot = psDfg->auQueue[uAt];
        if (auIndex[uRoot] != DFG_UNVISITED)
            continue;
        // A vertex enters the path and the stack only when it gets its index, so neither array can
        // outgrow uNumVertices.
        uint32_t uPathLength = 0;
        auPath[uPathLength] = uRoot;
        auEdge[uPathLength++] = 0;
        auIndex[uRoot] = auLow[uRoot] = uNextIndex++;
        auStack[uStackLength++] = uRoot;
        while (uPathLength > 0) {
            uint32_t uVertex = auPath[uPathLength - 1];
            // auEdge advances as an output is fetched, so returning to this vertex later continues
            // with the next output.
            if (auEdge[uPathLength - 1] <
                AGraph_GetNumAdjacent(psState, psGraph, uVertex, bForward)) {
                uint32_t uOutput =
                    VertexNumber(psDfg, DFG_GetAdjacent(psState, psDfg, uVertex, bForward,
                                                        auEdge[uPathLength - 1]++));
                if (auIndex[uOutput] == DFG_UNVISITED) {
                    auIndex[uOutput] = auLow[uOutput] = uNextIndex++;
                    auStack[uStackLength++] = uOutput;
                    auPath[uPathLength] = uOutput;
                    auEdge[uPathLength++] = 0;
                } else if (auComponent[uOutput] == DFG_UNVISITED &&
                           auIndex[uOutput] < auLow[uVertex]) {
                    /* still on the stack: in the component being walked */
                    auLow[uVertex] = auIndex[uOutput];
                }
                continue;
            }
            // A vertex whose low value is still its own index has no way back to an earlier one,
            // so it and everything above it on the stack form a component. For 0 -> 1 -> 2 -> 1,
            // vertex 2 gets low value 1, so 1 and 2 become component 0 and vertex 0 then becomes
            // component 1.
            if (auLow[uVertex] == auIndex[uVertex]) {
                uint32_t uMember;
                do {
                    uMember = auStack[--uStackLength];
                    auComponent[uMember] = uNumComponents;
                } while (uMember != uVertex);
                uNumComponents++;
            }
            uPathLength--;
            // The low value passes to the parent on the path. That of a component just completed
            // is higher than the parent's, so it changes nothing.
            if (uPathLength > 0 && auLow[uVertex] < auLow[auPath[uPathLength - 1]])
                auLow[auPath[uPathLength - 1]] = auLow[uVertex];
        }
    }

    /* Components from the highest number down, each in reverse post-order:
     * a counting sort that keeps the order within a component. */
    uint32_t uStartBytes = (uNumComponents + 1) * (uint32_t)sizeof(uint32_t);
    // The one extra entry lets the counts be stored one place up, so that summing them gives start
    // offsets directly.
    uint32_t *auStart = (uint32_t *)PoolAlloc(psState, uStartBytes);
    memset(auStart, 0, uStartBytes);
    for (uint32_t uAt = 0; uAt < uReached; uAt++)
        auStart[uNumComponents - 1 - auComponent[psDfg->auQueue[uAt]] + 1]++;
    // With component 1 holding one vertex and component 0 holding two, the counts 0, 1, 2 become
    // 0, 1, 3: component 1 starts at place 0 and component 0 at place 1.
    for (uint32_t uComponent = 0; uComponent < uNumComponents; uComponent++)
        auStart[uComponent + 1] += auStart[uComponent];
    // auStack is empty by now and serves as the output array. Each start offset advances as its
    // component fills.
    for (uint32_t uAt = 0; uAt < uReached; uAt++) {
        uint32_t uVertex = psDfg->auQueue[uAt];
        auStack[auStart[uNumComponents - 1 - auComponent[uVertex]]++] = uVertex;
    }
    memcpy(psDfg->auQueue, auStack, uReached * sizeof(uint32_t));

    PoolFree(psState, &auStart, uStartBytes);
    PoolFree(psState, &auEdge, uBytes);
    PoolFree(psState, &auPath, uBytes);
    PoolFree(psState, &auStack, uBytes);
    PoolFree(psState, &auComponent, uBytes);
    PoolFree(psState, &auLow, uBytes);
    PoolFree(psState, &auIndex, uBytes);
}

/* Every vertex reachable from the vertices without inputs is queued,
 * ranked by component and in a reverse post-order within one. */
static void OrderWorkList(COMPILER_STATE *psState, DFG *psDfg, bool bForward)
{
    AGRAPH *psGraph = psDfg->psGraph;
    EmptyQueue(psDfg);
    // uNextEdge serves both as the visited mark and as the next output to follow; the walk keeps
    // its path in psParent and needs no separate stack.
    for (uint32_t uVertex = 0; uVertex < psDfg->uNumVertices; uVertex++)
        psDfg->asVertices[uVertex].uNextEdge = DFG_UNVISITED;
    /* The post-order is gathered in the queue's array and then reversed, so
     * the array is sorted by rank and is a heap as it stands. */
    uint32_t uDone = 0;
    // Walks start only at vertices without inputs, which for a backward problem are those without
    // successors. A cycle that no such vertex leads to is not reached and gets no visit unless
    // DFG_QueueBlock queues it.
    for (uint32_t uStart = psDfg->uNumVertices; uStart-- > 0;) {
        DFG_VERTEX *psVertex = &psDfg->asVertices[uStart];
        if (AGraph_GetNumAdjacent(psState, psGraph, uStart, !bForward) != 0 ||
            psVertex->uNextEdge != DFG_UNVISITED)
            continue;
        psVertex->uNextEdge = 0;
        psVertex->psParent = NULL;
        while (psVertex != NULL) {
            uint32_t uVertex = VertexNumber(psDfg, psVertex);
            if (psVertex->uNextEdge < AGraph_GetNumAdjacent(psState, psGraph, uVertex, bForward)) {
                DFG_VERTEX *psOutput =
                    DFG_GetAdjacent(psState, psDfg, uVertex, bForward, psVertex->uNextEdge++);
                if (psOutput->uNextEdge == DFG_UNVISITED) {
                    psOutput->uNextEdge = 0;
                    psOutput->psParent = psVertex;
                    psVertex = psOutput;
                }
                continue;
            }
            // All outputs have been followed by now, so the vertex comes after them here and,
            // outside loops, before them once the array is reversed.
            psDfg->auQueue[uDone++] = uVertex;
            psVertex = psVertex->psParent;
        }
    }
    for (uint32_t uAt = 0; uAt < uDone / 2; uAt++)
        SwapQueued(psDfg, uAt, uDone - 1 - uAt);
    for (uint32_t uAt = 0; uAt < uDone; uAt++)
        psDfg->asVertices[psDfg->auQueue[uAt]].uRank = uAt;
    OrderByComponents(psState, psDfg, bForward, uDone);
    // Ranks are set again because OrderByComponents has rearranged the array. Rising ranks already
    // satisfy the heap rule, so no entry needs sifting.
    for (uint32_t uAt = 0; uAt < uDone; uAt++) {
        DFG_VERTEX *psVertex = &psDfg->asVertices[psDfg->auQueue[uAt]];
        psVertex->uRank = uAt;
        psVertex->bQueued = true;
    }
    psDfg->uQueueLength = uDone;
    // Later ranks continue from here, which puts vertices missed by the walk behind all others.
    psDfg->uNextRank = uDone;
}

// Everything a solve must remember between calls of DFG_ContinueSolve, so that it can stop at a
// visit and later resume with its work list intact.
struct _DFG_SOLVE {
    bool bForward;
    PFN_DFG_GET_DATUM pfnGetDatum;
    void *pvGetDatumData;
    // Transfers run one after the other, each to its own fixed point over the same data; the
    // second is optional.
    PFN_DATAFLOW_TRANSFER apfnPasses[2];
    uint32_t uNumPasses;
    uint32_t uPass;
    bool bPassOrdered; /* the work list of uPass is set up */
    void *pvUserData;
    uint32_t uMaxInputs;
    void **apvInputs;
    // Kept because the queue has to be freed with the size it was allocated with.
    uint32_t uQueueBytes;
    DFG_VERTEX *psSuspended; /* the visit to make again first */
    bool bSuspendAsked;
};

// Sets up a solve without visiting a block. DFG_ContinueSolve does the work and DFG_EndSolve must
// follow; a graph holds one solve at a time. No CFG may be added in between, since the queue and
// input array are sized here.
void DFG_BeginSolve(COMPILER_STATE *psState, DFG *psDfg, bool bForward,
                    PFN_DFG_GET_DATUM pfnGetDatum, void *pvGetDatumData,
                    PFN_DATAFLOW_TRANSFER pfnTransfer, PFN_DATAFLOW_TRANSFER pfnSecondTransfer,
                    void *pvUserData)
{
    QLU_ASSERT(psState, psDfg->auQueue == NULL && psDfg->psSolve == NULL);
    DFG_SOLVE *psSolve = (DFG_SOLVE *)PoolAlloc(psState, sizeof(DFG_SOLVE));
    psSolve->bForward = bForward;
    psSolve->pfnGetDatum = pfnGetDatum;
    psSolve->pvGetDatumData = pvGetDatumData;
    psSolve->apfnPasses[0] = pfnTransfer;
    psSolve->apfnPasses[1] = pfnSecondTransfer;
    psSolve->uNumPasses = pfnSecondTransfer != NULL ? 2 : 1;
    psSolve->uPass = 0;
    psSolve->bPassOrdered = false;
    psSolve->pvUserData = pvUserData;
    // Inputs are the predecessors of a block going forward and its successors going backward.
    psSolve->uMaxInputs = bForward ? psDfg->uMaxNumPreds : psDfg->uMaxNumSuccs;
    psSolve->apvInputs =
        (void **)PoolAlloc(psState, psSolve->uMaxInputs * (uint32_t)sizeof(void *));
    psSolve->uQueueBytes = psDfg->uNumVertices * (uint32_t)sizeof(uint32_t);
    psSolve->psSuspended = NULL;
    psSolve->bSuspendAsked = false;
    psDfg->auQueue = (uint32_t *)PoolAlloc(psState, psSolve->uQueueBytes);
    psDfg->psSolve = psSolve;
}

// Runs the solve until it is done, returning true, or until a transfer asks to suspend, returning
// false. After false, another call picks up at the same block.
bool DFG_ContinueSolve(COMPILER_STATE *psState, DFG *psDfg)
{
    DFG_SOLVE *psSolve = psDfg->psSolve;
    QLU_ASSERT(psState, psSolve != NULL);
    AGRAPH *psGraph = psDfg->psGraph;
    bool bForward = psSolve->bForward;
    PFN_DFG_GET_DATUM pfnGetDatum = psSolve->pfnGetDatum;
    void *pvGetDatumData = psSolve->pvGetDatumData;
    void **apvInputs = psSolve->apvInputs;
    // Clearing bPassOrdered makes the next pass start from a fresh work list with every reached
    // vertex in it. A resumed call finds the flag still set and keeps its queue.
    for (; psSolve->uPass < psSolve->uNumPasses; psSolve->uPass++, psSolve->bPassOrdered = false) {
        if (!psSolve->bPassOrdered) {
            OrderWorkList(psState, psDfg, bForward);
            psSolve->bPassOrdered = true;
        }
        PFN_DATAFLOW_TRANSFER pfnTransfer = psSolve->apfnPasses[psSolve->uPass];
        for (;;) {
            // A suspended vertex has already left the queue, so it has to be taken from here or
            // its visit would be lost.
            DFG_VERTEX *psVertex = psSolve->psSuspended;
            if (psVertex != NULL)
                psSolve->psSuspended = NULL;
            else if ((psVertex = TakeEarliestQueued(psDfg)) == NULL)
                break;
            uint32_t uVertex = VertexNumber(psDfg, psVertex);
            uint32_t uNumInputs = AGraph_GetNumAdjacent(psState, psGraph, uVertex, !bForward);
            QLU_ASSERT(psState, uNumInputs <= psSolve->uMaxInputs);
            // Data pointers are fetched anew on each visit, so a repeated visit sees what changed
            // while the solve was suspended.
            for (uint32_t uInput = 0; uInput < uNumInputs; uInput++) {
                DFG_VERTEX *psInput = DFG_GetAdjacent(psState, psDfg, uVertex, !bForward, uInput);
                apvInputs[uInput] = pfnGetDatum(psState, psInput->psBlock, pvGetDatumData);
            }
            void *pvDatum = pfnGetDatum(psState, psVertex->psBlock, pvGetDatumData);
            bool bChanged = pfnTransfer(psState, psDfg, psVertex->psBlock, pvDatum, uNumInputs,
                                        apvInputs, psSolve->pvUserData);
            // The result of a suspended visit is dropped and its outputs are not queued. The
            // repeated visit has to report the change.
            if (psSolve->bSuspendAsked) {
                psSolve->bSuspendAsked = false;
                psSolve->psSuspended = psVertex;
                return false;
            }
            // An unchanged datum ends the spread here; the pass is over once the queue runs dry.
            if (!bChanged)
                continue;
            for (uint32_t uOutput = AGraph_GetNumAdjacent(psState, psGraph, uVertex, bForward);
                 uOutput-- > 0;)
                QueueVertex(psState, psDfg,
                            DFG_GetAdjacent(psState, psDfg, uVertex, bForward, uOutput));
        }
    }
    return true;
}

void DFG_EndSolve(COMPILER_STATE *psState, DFG *psDfg)
{
    DFG_SOLVE *psSolve = psDfg->psSolve;
    // A solve may not end with a suspended visit still waiting to be repeated.
    QLU_ASSERT(psState, psSolve != NULL && psSolve->psSuspended == NULL);
    PoolFree(psState, &psSolve->apvInputs, psSolve->uMaxInputs * (uint32_t)sizeof(void *));
    EmptyQueue(psDfg);
    PoolFree(psState, &psDfg->auQueue, psSolve->uQueueBytes);
    PoolFree(psState, &psDfg->psSolve, sizeof(DFG_SOLVE));
}

// Meant to be called from within a transfer. It only sets a flag, so the transfer still runs to
// its end before the solve stops; set outside a transfer, it would suspend the next visit.
void DFG_SuspendVisit(COMPILER_STATE *psState, DFG *psDfg)
{
    QLU_ASSERT(psState, psDfg->psSolve != NULL);
    psDfg->psSolve->bSuspendAsked = true;
}

// Solves in one go. The transfers must not call DFG_SuspendVisit, since the assertion below
// expects the first call to finish.
void DFG_Solve(COMPILER_STATE *psState, DFG *psDfg, bool bForward, PFN_DFG_GET_DATUM pfnGetDatum,
               void *pvGetDatumData, PFN_DATAFLOW_TRANSFER pfnTransfer,
               PFN_DATAFLOW_TRANSFER pfnSecondTransfer, void *pvUserData)
{
    DFG_BeginSolve(psState, psDfg, bForward, pfnGetDatum, pvGetDatumData, pfnTransfer,
                   pfnSecondTransfer, pvUserData);
    bool bDone = DFG_ContinueSolve(psState, psDfg);
    QLU_ASSERT(psState, bDone);
    DFG_EndSolve(psState, psDfg);
}

void DFG_QueueBlock(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock)
{
    // The block index is used directly as the vertex number, so this fits blocks of a CFG added
    // first, at vertex 0. For others the assertion on psBlock fails.
    QLU_ASSERT(psState, psBlock->uIdx < psDfg->uNumVertices);
    DFG_VERTEX *psVertex = &psDfg->asVertices[psBlock->uIdx];
    QLU_ASSERT(psState, psVertex->psBlock == psBlock);
    /* Outside a solve there is nothing to queue on: a solve orders every
     * vertex afresh. */
    if (psDfg->auQueue != NULL)
        QueueVertex(psState, psDfg, psVertex);
}

// Frees the vertices and the graph but not a running solve, so DFG_EndSolve has to come first.
void DFG_Destroy(COMPILER_STATE *psState, DFG *psDfg)
{
    PoolFree(psState, &psDfg->asVertices, psDfg->uNumVertices * (uint32_t)sizeof(DFG_VERTEX));
    AGraph_Destroy(psState, psDfg->psGraph);
    PoolFree(psState, &psDfg, sizeof(DFG));
}

/*
 * The program's dataflow graph.
 */

static uint32_t GetBlockVertex(COMPILER_STATE *psState, const DATAFLOW_INFO *psInfo,
                               const CODEBLOCK *psBlock)
{
    const FUNC *psFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psFunc->uLabel < psInfo->uNumFuncs);
    // Function labels index asFuncs. Block 3 of a function whose first vertex is 12 is vertex 15.
    return psInfo->asFuncs[psFunc->uLabel].uFirstVertex + psBlock->uIdx;
}

static uint32_t MaxU32(uint32_t uA, uint32_t uB)
{
    return uA > uB ? uA : uB;
}

/* Routes the graph through each call of psFunc: the call block leads to
 * the function's entry and the function's exit to the block after the call. */
static void LinkCallSites(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo, FUNC *psFunc)
{
    DFG *psDfg = psInfo->psDfg;
    AGRAPH *psGraph = psDfg->psGraph;
    uint32_t uEntryVertex = GetBlockVertex(psState, psInfo, psFunc->sCfg.psEntry);
    uint32_t uExitVertex = GetBlockVertex(psState, psInfo, psFunc->sCfg.psExit);

    for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
         psCall = psCall->u.psCall->psNextCallSite) {
        QLU_ASSERT(psState, psCall->u.psCall->psTarget == psFunc);
        CODEBLOCK *psCallBlock = psCall->psBlock;
        // The call must be the last instruction of a block with one successor. Only then does edge
        // 0 stand for the return path that is rerouted below.
        QLU_ASSERT(psState, psCallBlock != NULL && GetLastInst(psCallBlock) == psCall);
        QLU_ASSERT(psState, psCallBlock->eType == CBTYPE_UNCOND && psCallBlock->uNumSuccs == 1);

        uint32_t uCallVertex = GetBlockVertex(psState, psInfo, psCallBlock);
        uint32_t uReturnVertex = GetBlockVertex(psState, psInfo, psCallBlock->asSuccs[0].psDest);
        QLU_ASSERT(psState, AGraph_GetNumSuccessors(psState, psGraph, uCallVertex) == 1);
        QLU_ASSERT(psState, AGraph_GetSuccessor(psState, psGraph, uCallVertex, 0) == uReturnVertex);

        // The direct edge goes, so data reaches the other side of the call only through the
        // function. A function called twice has both return blocks behind its exit, and their data
        // meet there.
        AGraph_RemoveEdge(psState, psGraph, uCallVertex, 0);
        AGraph_AddEdge(psState, psGraph, uCallVertex, uEntryVertex, false);
        AGraph_AddEdge(psState, psGraph, uExitVertex, uReturnVertex, false);
        // The entry and the exit gain an edge with every call, so the maxima must follow, or the
        // input array of a later solve would be too small.
        psDfg->uMaxNumPreds =
            MaxU32(psDfg->uMaxNumPreds, AGraph_GetNumPredecessors(psState, psGraph, uEntryVertex));
        psDfg->uMaxNumSuccs =
            MaxU32(psDfg->uMaxNumSuccs, AGraph_GetNumSuccessors(psState, psGraph, uExitVertex));
    }
}

// Builds one graph over all functions and a zeroed datum of uBytesPerBlock for each block, stored
// per function and found through its label.
DATAFLOW_INFO *Dataflow_Create(COMPILER_STATE *psState, uint32_t uBytesPerBlock, bool bExecPredEdges)
{
    DATAFLOW_INFO *psInfo = (DATAFLOW_INFO *)PoolAlloc(psState, sizeof(DATAFLOW_INFO));
    psInfo->uBytesPerBlock = uBytesPerBlock;
    psInfo->uNumFuncs = psState->uMaxLabel;
    psInfo->asFuncs =
        (DATAFLOW_FUNC *)PoolAlloc(psState, psInfo->uNumFuncs * (uint32_t)sizeof(DATAFLOW_FUNC));
    if (psInfo->asFuncs != NULL)
        memset(psInfo->asFuncs, 0, psInfo->uNumFuncs * sizeof(DATAFLOW_FUNC));
    psInfo->psDfg = DFG_Create(psState);

    for (FUNC *psFunc = psState->psFnListTail; psFunc != NULL; psFunc = psFunc->psPrevFunc) {
        QLU_ASSERT(psState, psFunc->uLabel < psInfo->uNumFuncs);
        DATAFLOW_FUNC *psRecord = &psInfo->asFuncs[psFunc->uLabel];
        uint32_t uNumBlocks = psFunc->sCfg.uNumBlocks;
        // The product is formed in 64 bits so that the assertion can catch it: 65536 bytes for
        // 65536 blocks is 2^32, which would wrap to 0 in 32 bits.
        uint64_t uBytes = (uint64_t)uBytesPerBlock * uNumBlocks;
        QLU_ASSERT(psState, uBytes <= UINT32_MAX);
        psRecord->uNumBlocks = uNumBlocks;
        psRecord->pvBlockData = PoolAlloc(psState, (uint32_t)uBytes);
        if (psRecord->pvBlockData != NULL)
            memset(psRecord->pvBlockData, 0, (size_t)uBytes);
        DFG_AddCFG(psState, uNumBlocks, psFunc->sCfg.apsAllBlocks, psInfo->psDfg, bExecPredEdges,
                   &psRecord->uFirstVertex);
    }
    // Calls are linked in a second loop because the caller and the called function both need their
    // vertices first.
    for (FUNC *psFunc = psState->psFnListTail; psFunc != NULL; psFunc = psFunc->psPrevFunc)
        LinkCallSites(psState, psInfo, psFunc);
    return psInfo;
}

void *Dataflow_GetBlockData(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo, const CODEBLOCK *psBlock)
{
    const FUNC *psFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psFunc->uLabel < psInfo->uNumFuncs);
    DATAFLOW_FUNC *psRecord = &psInfo->asFuncs[psFunc->uLabel];
    QLU_ASSERT(psState, psBlock->uIdx < psRecord->uNumBlocks);
    // Widening to size_t before multiplying keeps the offset from wrapping.
    return (uint8_t *)psRecord->pvBlockData + (size_t)psInfo->uBytesPerBlock * psBlock->uIdx;
}

static void *GetProgramDatum(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvInfo)
{
    return Dataflow_GetBlockData(psState, (DATAFLOW_INFO *)pvInfo, psBlock);
}

void Dataflow_Solve(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo, PFN_DATAFLOW_TRANSFER pfnTransfer,
                    void *pvUserData)
{
    // Program-wide problems are always solved backward and in a single pass.
    DFG_Solve(psState, psInfo->psDfg, false, GetProgramDatum, psInfo, pfnTransfer, NULL, pvUserData);
}

void Dataflow_Destroy(COMPILER_STATE *psState, DATAFLOW_INFO *psInfo)
{
    DFG_Destroy(psState, psInfo->psDfg);
    for (uint32_t uFunc = 0; uFunc < psInfo->uNumFuncs; uFunc++) {
        DATAFLOW_FUNC *psRecord = &psInfo->asFuncs[uFunc];
        // This product fits in 32 bits, as Dataflow_Create checked it. Labels without a function
        // still have the zeroed record, with no data and size 0.
        PoolFree(psState, &psRecord->pvBlockData, psInfo->uBytesPerBlock * psRecord->uNumBlocks);
    }
    PoolFree(psState, &psInfo->asFuncs, psInfo->uNumFuncs * (uint32_t)sizeof(DATAFLOW_FUNC));
    PoolFree(psState, &psInfo, sizeof(DATAFLOW_INFO));
}

// Describes the caller's flat array of block data, which GetCFGDatum indexes by uIdx.
typedef struct _CFG_DATA {
    uint8_t *puData;
    uint32_t uBytesPerBlock;
} CFG_DATA;

static void *GetCFGDatum(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvData)
{
    const CFG_DATA *psData = (const CFG_DATA *)pvData;
    return psData->puData + (size_t)psData->uBytesPerBlock * psBlock->uIdx;
}

// Solves over a single CFG with a graph built just for this call; calls are not followed into
// their functions. pvData must hold uBytesPerBlock bytes per block with the starting values filled
// in, and the results are left there.
void SolveDataflowProblem(COMPILER_STATE *psState, CFG *psCfg, bool bForward, bool bExecPredEdges,
                          uint32_t uBytesPerBlock, void *pvData, PFN_DATAFLOW_TRANSFER pfnTransfer,
                          PFN_DATAFLOW_TRANSFER pfnSecondTransfer, void *pvUserData)
{
    DFG *psDfg = DFG_Create(psState);
    DFG_AddCFG(psState, psCfg->uNumBlocks, psCfg->apsAllBlocks, psDfg, bExecPredEdges, NULL);
    // A local is enough here, because DFG_Solve finishes before it returns and nothing keeps the
    // pointer afterwards.
    CFG_DATA sData = {(uint8_t *)pvData, uBytesPerBlock};
    DFG_Solve(psState, psDfg, bForward, GetCFGDatum, &sData, pfnTransfer, pfnSecondTransfer, pvUserData);
    DFG_Destroy(psState, psDfg);
}
