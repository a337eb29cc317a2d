/*
 * Maximum-weight matching on a complete bipartite graph of n rows and n
 * columns, by the Hungarian method with vertex labels and slacks: a greedy
 * start pairs rows along tight edges, then each phase grows an alternating
 * tree from the lowest free row until it reaches a free column, lowering
 * the labels by the smallest slack whenever the tree gets stuck. Every
 * scan takes indices in increasing order, so ties go to the lower index.
 *
 * Labels and slacks are kept in 64 bits: with weights near 2^32 a label
 * sum can leave the 32-bit range, and a wrapped slack would compare as
 * smaller than it is; with smaller weights the arithmetic is the same.
 */
#include "opt/matching.h"

#include "compiler_state.h"
#include "pool.h"

namespace {

/* The parent of a tree's root. */
constexpr uint32_t MATCHING_ROOT = QLU_UNDEF - 1;

struct MATCHING_STATE {
    uint32_t uN;
    const uint32_t *puWeights;
    int64_t *aiRowLabel;
    int64_t *aiColLabel;
    uint32_t *auRowMatch; /* column paired with a row, QLU_UNDEF: free */
    uint32_t *auColMatch; /* row paired with a column, QLU_UNDEF: free */
    bool *abRowInTree;
    bool *abColInTree;
    uint32_t *auQueue;
    int64_t *aiSlack;
    uint32_t *auSlackRow;
    uint32_t *auParent;
    uint32_t uQueueHead;
    uint32_t uQueueTail;
};

int64_t Weight(const MATCHING_STATE *psM, uint32_t uRow, uint32_t uCol)
{
    return (int64_t)psM->puWeights[(uint64_t)uRow * psM->uN + uCol];
}

int64_t Excess(const MATCHING_STATE *psM, uint32_t uRow, uint32_t uCol)
{
    return psM->aiRowLabel[uRow] + psM->aiColLabel[uCol] - Weight(psM, uRow, uCol);
}

void AddToTree(MATCHING_STATE *psM, uint32_t uRow, uint32_t uParent)
{
    psM->abRowInTree[uRow] = true;
    psM->auParent[uRow] = uParent;
    for (uint32_t uCol = 0; uCol < psM->uN; uCol++) {
        int64_t iExcess = Excess(psM, uRow, uCol);
        if (iExcess < psM->aiSlack[uCol]) {
            psM->aiSlack[uCol] = iExcess;
            psM->auSlackRow[uCol] = uRow;
        }
    }
}

/* Flips the alternating path that ends in the edge (uRow, uCol). */
void Augment(MATCHING_STATE *psM, uint32_t uRow, uint32_t uCol)
{
    while (uRow != MATCHING_ROOT) {
        uint32_t uOldCol = psM->auRowMatch[uRow];
        psM->auRowMatch[uRow] = uCol;
        psM->auColMatch[uCol] = uRow;
        uRow = psM->auParent[uRow];
        uCol = uOldCol;
    }
}

/* Searches the queue along tight edges; true when it augmented. */
bool SearchQueue(MATCHING_STATE *psM)
{
    while (psM->uQueueHead < psM->uQueueTail) {
        uint32_t uRow = psM->auQueue[psM->uQueueHead++];
        for (uint32_t uCol = 0; uCol < psM->uN; uCol++) {
            if (psM->abColInTree[uCol] || Excess(psM, uRow, uCol) != 0)
                continue;
            if (psM->auColMatch[uCol] == QLU_UNDEF) {
                Augment(psM, uRow, uCol);
                return true;
            }
            psM->abColInTree[uCol] = true;
            psM->auQueue[psM->uQueueTail++] = psM->auColMatch[uCol];
            AddToTree(psM, psM->auColMatch[uCol], uRow);
        }
    }
    return false;
}

/* Moves the labels by the smallest slack and follows the edges that became
 * tight; true when one of them reached a free column. */
bool RelabelAndExtend(MATCHING_STATE *psM)
{
    int64_t iDelta = INT64_MAX;
    for (uint32_t uCol = 0; uCol < psM->uN; uCol++) {
        if (!psM->abColInTree[uCol] && psM->aiSlack[uCol] < iDelta)
            iDelta = psM->aiSlack[uCol];
    }
    for (uint32_t u = 0; u < psM->uN; u++) {
        if (psM->abRowInTree[u])
            psM->aiRowLabel[u] -= iDelta;
        if (psM->abColInTree[u])
            psM->aiColLabel[u] += iDelta;
        else
            psM->aiSlack[u] -= iDelta;
    }
    psM->uQueueHead = psM->uQueueTail = 0;
    for (uint32_t uCol = 0; uCol < psM->uN; uCol++) {
        if (psM->abColInTree[uCol] || psM->aiSlack[uCol] != 0)
            continue;
        uint32_t uSlackRow = psM->auSlackRow[uCol];
        uint32_t uColRow = psM->auColMatch[uCol];
        if (uColRow == QLU_UNDEF) {
            Augment(psM, uSlackRow, uCol);
            return true;
        }
        psM->abColInTree[uCol] = true;
        if (!psM->abRowInTree[uColRow]) {
            psM->auQueue[psM->uQueueTail++] = uColRow;
            AddToTree(psM, uColRow, uSlackRow);
        }
    }
    return false;
}

template <typename T> T *AllocArray(COMPILER_STATE *psState, uint32_t uN)
{
    return static_cast<T *>(PoolAlloc(psState, uN * (uint32_t)sizeof(T)));
}

template <typename T> void FreeArray(COMPILER_STATE *psState, T **ppsArray, uint32_t uN)
{
    PoolFree(psState, ppsArray, uN * (uint32_t)sizeof(T));
}

} // namespace

void FindMaximumWeightMatching(COMPILER_STATE *psState, const MATCHING_GRAPH *psGraph,
                               uint32_t *auMatch)
{
    uint32_t uN = psGraph->uVertexCount;
    if (uN == 0)
        return;

    MATCHING_STATE sM = {};
    sM.uN = uN;
    sM.puWeights = psGraph->puWeights;
    sM.aiRowLabel = AllocArray<int64_t>(psState, uN);
    sM.aiColLabel = AllocArray<int64_t>(psState, uN);
    sM.auRowMatch = AllocArray<uint32_t>(psState, uN);
    sM.auColMatch = AllocArray<uint32_t>(psState, uN);
    sM.abRowInTree = AllocArray<bool>(psState, uN);
    sM.abColInTree = AllocArray<bool>(psState, uN);
    sM.auQueue = AllocArray<uint32_t>(psState, uN);
    sM.aiSlack = AllocArray<int64_t>(psState, uN);
    sM.auSlackRow = AllocArray<uint32_t>(psState, uN);
    sM.auParent = AllocArray<uint32_t>(psState, uN);

    for (uint32_t u = 0; u < uN; u++) {
        int64_t iMax = 0;
        for (uint32_t uCol = 0; uCol < uN; uCol++) {
            if (Weight(&sM, u, uCol) > iMax)
                iMax = Weight(&sM, u, uCol);
        }
        sM.aiRowLabel[u] = iMax;
        sM.aiColLabel[u] = 0;
        sM.auColMatch[u] = QLU_UNDEF;
    }
    for (uint32_t uRow = 0; uRow < uN; uRow++) {
        sM.auRowMatch[uRow] = QLU_UNDEF;
        for (uint32_t uCol = 0; uCol < uN; uCol++) {
            if (sM.auColMatch[uCol] == QLU_UNDEF && Excess(&sM, uRow, uCol) == 0) {
                sM.auRowMatch[uRow] = uCol;
                sM.auColMatch[uCol] = uRow;
                break;
            }
        }
    }

    for (;;) {
        uint32_t uRoot = 0;
        while (uRoot < uN && sM.auRowMatch[uRoot] != QLU_UNDEF)
            uRoot++;
        if (uRoot == uN)
            break;
        for (uint32_t u = 0; u < uN; u++) {
            sM.abRowInTree[u] = false;
            sM.abColInTree[u] = false;
            sM.auParent[u] = QLU_UNDEF;
        }
        sM.uQueueHead = 0;
        sM.uQueueTail = 1;
        sM.auQueue[0] = uRoot;
        sM.auParent[uRoot] = MATCHING_ROOT;
        sM.abRowInTree[uRoot] = true;
        for (uint32_t uCol = 0; uCol < uN; uCol++) {
            sM.aiSlack[uCol] = Excess(&sM, uRoot, uCol);
            sM.auSlackRow[uCol] = uRoot;
        }
        /* Each relabelling adds a column to the tree, so this ends. */
        while (!SearchQueue(&sM) && !RelabelAndExtend(&sM)) {
        }
    }

    for (uint32_t uRow = 0; uRow < uN; uRow++) {
        uint32_t uCol = sM.auRowMatch[uRow];
        auMatch[uRow] = Weight(&sM, uRow, uCol) != 0 ? uCol : QLU_UNDEF;
    }

    FreeArray(psState, &sM.aiRowLabel, uN);
    FreeArray(psState, &sM.aiColLabel, uN);
    FreeArray(psState, &sM.auRowMatch, uN);
    FreeArray(psState, &sM.auColMatch, uN);
    FreeArray(psState, &sM.abRowInTree, uN);
    FreeArray(psState, &sM.abColInTree, uN);
    FreeArray(psState, &sM.auQueue, uN);
    FreeArray(psState, &sM.aiSlack, uN);
    FreeArray(psState, &sM.auSlackRow, uN);
    FreeArray(psState, &sM.auParent, uN);
}
