/*
 * Interference graph. The bit of registers a and b lives in the row of the
 * larger at the column of the smaller, so vertex v's row needs only v bits;
 * each row keeps a dense window of words and, apart, the few far words a
 * long-lived value's edges reach.
 * Removal only moves degrees: lists and bits stay, so a simplified vertex
 * can be restored without rebuilding anything.
 */
#include "data/intfgraph.h"
#include "data/cache_line.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

uint32_t WordsBytes(uint32_t uWords)
{
    return uWords * static_cast<uint32_t>(sizeof(uint32_t));
}

/* A window may span this many words per bit set in its row (one more counted for the bit on
 * its way). Past that most of the words it would add are zeros, and a far word costs two words
 * whatever its distance, so the row's memory stays within a few words per edge. */
constexpr uint32_t kWindowWordsPerBit = 2;

uint32_t FarBytes(uint32_t uFarWords)
{
    return uFarWords * static_cast<uint32_t>(sizeof(INTFGRAPH_FARWORD));
}

/* The position of the first far word at or after word uWord. The search halves a span without
 * a branch on what it reads: whether a word lies before the one sought is as likely as not, so
 * a branch on it would be mispredicted every other step. */
uint32_t FarLowerBound(const INTFGRAPH_VERTEX *psVertex, uint32_t uWord)
{
    const INTFGRAPH_FARWORD *psBase = psVertex->psFarWords;
    uint32_t uLength = psVertex->uFarWords;
    if (uLength == 0)
    {
        return 0;
    }
    while (uLength > 1)
    {
        uint32_t uHalf = uLength / 2;
        psBase = psBase[uHalf].uWord < uWord ? psBase + uHalf : psBase;
        uLength -= uHalf;
    }
    return static_cast<uint32_t>(psBase - psVertex->psFarWords) + (psBase->uWord < uWord ? 1 : 0);
}

/* Moves the far words the window now covers into it; the window's words there are still zero. */
void AbsorbFarWords(COMPILER_STATE *psState, INTFGRAPH_VERTEX *psVertex)
{
    (void)psState;
    uint32_t uFirst = psVertex->uRowFirstWord, uEnd = uFirst + psVertex->uRowWords;
    uint32_t uFrom = FarLowerBound(psVertex, uFirst), uTo = uFrom;
    while (uTo < psVertex->uFarWords && psVertex->psFarWords[uTo].uWord < uEnd)
    {
        psVertex->puBitRow[psVertex->psFarWords[uTo].uWord - uFirst] = psVertex->psFarWords[uTo].uBits;
        uTo++;
    }
    if (uTo == uFrom)
    {
        return;
    }
    memmove(&psVertex->psFarWords[uFrom], &psVertex->psFarWords[uTo], FarBytes(psVertex->uFarWords - uTo));
    psVertex->uFarWords -= uTo - uFrom;
}

/* Widens the vertex's window to hold words uLo up to uHi (below uRowLimit, the words of the whole
 * row), at least doubling it so that a window reached from far apart is copied only a few times,
 * and takes in the far words it then covers. */
void CoverRowWords(COMPILER_STATE *psState, INTFGRAPH_VERTEX *psVertex, uint32_t uLo, uint32_t uHi, uint32_t uRowLimit)
{
    uint32_t uFirst = psVertex->uRowFirstWord, uEnd = uFirst + psVertex->uRowWords;
    if (psVertex->puBitRow != nullptr && uLo >= uFirst && uHi <= uEnd)
    {
        return;
    }
    uint32_t uNewFirst, uNewEnd;
    if (psVertex->puBitRow == nullptr)
    {
        uNewFirst = uLo;
        uNewEnd = uHi;
    }
    else
    {
        uint32_t uGrow = psVertex->uRowWords;
        uNewFirst = uLo < uFirst ? (uLo + uGrow < uFirst ? uLo : (uFirst > uGrow ? uFirst - uGrow : 0)) : uFirst;
        uNewEnd = uHi > uEnd ? (uHi > uEnd + uGrow ? uHi : uEnd + uGrow) : uEnd;
        if (uNewEnd > uRowLimit)
        {
            uNewEnd = uRowLimit;
        }
    }
    uint32_t *puNew = static_cast<uint32_t *>(PoolAlloc(psState, WordsBytes(uNewEnd - uNewFirst)));
    memset(puNew, 0, WordsBytes(uNewEnd - uNewFirst));
    if (psVertex->puBitRow != nullptr)
    {
        memcpy(&puNew[uFirst - uNewFirst], psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
        PoolFree(psState, &psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
    }
    psVertex->puBitRow = puNew;
    psVertex->uRowFirstWord = uNewFirst;
    psVertex->uRowWords = uNewEnd - uNewFirst;
    AbsorbFarWords(psState, psVertex);
}

/* The word of a row's window holding column uCol's bit, or null when the window holds none there. */
uint32_t *RowWord(const INTFGRAPH_VERTEX *psVertex, uint32_t uCol)
{
    uint32_t uWord = uCol / 32;
    if (psVertex->puBitRow == nullptr || uWord < psVertex->uRowFirstWord ||
        uWord >= psVertex->uRowFirstWord + psVertex->uRowWords)
    {
        return nullptr;
    }
    return &psVertex->puBitRow[uWord - psVertex->uRowFirstWord];
}

/* The far word holding column uCol's bit, or null when the row keeps none there; *puAt, when
 * asked for, is where the far words hold or would take that word. */
uint32_t *FarWord(const INTFGRAPH_VERTEX *psVertex, uint32_t uCol, uint32_t *puAt = nullptr)
{
    uint32_t uWord = uCol / 32;
    uint32_t uAt = FarLowerBound(psVertex, uWord);
    if (puAt != nullptr)
    {
        *puAt = uAt;
    }
    if (uAt == psVertex->uFarWords || psVertex->psFarWords[uAt].uWord != uWord)
    {
        return nullptr;
    }
    return &psVertex->psFarWords[uAt].uBits;
}

/* Makes room in the row for column uCol's word, which it holds nowhere yet: in the window when
 * the window, widened to it (or to every far word as well), stays dense enough; else as a new
 * far word at uFarAt, where the caller's search of the far words found it would go. */
__attribute__((noinline)) uint32_t *PlaceRowWord(COMPILER_STATE *psState, INTFGRAPH_VERTEX *psVertex, uint32_t uCol,
                                                 uint32_t uRowLimit, uint32_t uFarAt)
{
    uint32_t uWord = uCol / 32;
    uint32_t uBudget = kWindowWordsPerBit * (psVertex->uRowBits + 1);
    uint32_t uLo = uWord, uHi = uWord + 1;
    if (psVertex->puBitRow != nullptr)
    {
        uLo = uLo < psVertex->uRowFirstWord ? uLo : psVertex->uRowFirstWord;
        uHi = uHi > psVertex->uRowFirstWord + psVertex->uRowWords ? uHi : psVertex->uRowFirstWord + psVertex->uRowWords;
    }
    if (psVertex->uFarWords != 0)
    {
        uint32_t uAllLo = psVertex->psFarWords[0].uWord < uLo ? psVertex->psFarWords[0].uWord : uLo;
        uint32_t uAllHi = psVertex->psFarWords[psVertex->uFarWords - 1].uWord + 1;
        uAllHi = uAllHi > uHi ? uAllHi : uHi;
        if (uAllHi - uAllLo <= uBudget)
        {
            uLo = uAllLo;
            uHi = uAllHi;
        }
    }
    if (psVertex->puBitRow == nullptr || uHi - uLo <= uBudget)
    {
        if (psVertex->puBitRow == nullptr)
        {
            uLo = uWord;
            uHi = uWord + 1;
        }
        CoverRowWords(psState, psVertex, uLo, uHi, uRowLimit);
        return RowWord(psVertex, uCol);
    }
    if (psVertex->uFarWords == psVertex->uFarCapacity)
    {
        uint32_t uNewCapacity = psVertex->uFarCapacity == 0 ? 4 : psVertex->uFarCapacity * 2;
        INTFGRAPH_FARWORD *psNew = static_cast<INTFGRAPH_FARWORD *>(PoolAlloc(psState, FarBytes(uNewCapacity)));
        if (psVertex->psFarWords != nullptr)
        {
            memcpy(psNew, psVertex->psFarWords, FarBytes(psVertex->uFarWords));
            PoolFree(psState, &psVertex->psFarWords, FarBytes(psVertex->uFarCapacity));
        }
        psVertex->psFarWords = psNew;
        psVertex->uFarCapacity = uNewCapacity;
    }
    memmove(&psVertex->psFarWords[uFarAt + 1], &psVertex->psFarWords[uFarAt], FarBytes(psVertex->uFarWords - uFarAt));
    psVertex->psFarWords[uFarAt].uWord = uWord;
    psVertex->psFarWords[uFarAt].uBits = 0;
    psVertex->uFarWords++;
    return &psVertex->psFarWords[uFarAt].uBits;
}

INTFGRAPH_VERTEX *Vertex(COMPILER_STATE *psState, const INTFGRAPH *psGraph, uint32_t uVertex)
{
    QLU_ASSERT(psState, uVertex < psGraph->uNumRegisters);
    return &psGraph->asVertices[uVertex];
}

/* Whether the rows hold the bit of uA and uB. */
bool HasEdgeBit(const INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    const INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uRow];
    const uint32_t *puWord = RowWord(psVertex, uCol);
    if (puWord == nullptr && psVertex->uFarWords != 0)
    {
        puWord = FarWord(psVertex, uCol);
    }
    return puWord != nullptr && (*puWord & (1U << (uCol % 32))) != 0;
}

/* Sets or clears column uCol's bit in puWord, the row's word that holds it, keeping the row's bit
 * count; whether the bit changed. */
inline bool SetRowBit(INTFGRAPH_VERTEX *psVertex, uint32_t *puWord, uint32_t uCol, bool bValue)
{
    uint32_t uBit = 1U << (uCol % 32);
    if (((*puWord & uBit) != 0) == bValue)
    {
        return false;
    }
    *puWord ^= uBit;
    psVertex->uRowBits = bValue ? psVertex->uRowBits + 1 : psVertex->uRowBits - 1;
    return true;
}

/* IntfGraph_UpdateEdgeBit where the row's window holds the bit, as it does for nearly every bit
 * a build or a merge sets or clears: the call's saved registers cost more than the bit. */
__attribute__((always_inline)) inline bool UpdateEdgeBitInline(COMPILER_STATE *psState, INTFGRAPH_VERTEX *asVertices,
                                                               uint32_t uA, uint32_t uB, bool bValue)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    INTFGRAPH_VERTEX *psVertex = &asVertices[uRow];
    uint32_t *puWord = RowWord(psVertex, uCol);
    if (puWord == nullptr || uRow == uCol)
    {
        return IntfGraph_UpdateEdgeBit(psState, asVertices, uA, uB, bValue);
    }
    return SetRowBit(psVertex, puWord, uCol, bValue);
}

/* AdjacencyList_AppendSlotInStore where the list's last chunk has room: a mergeable graph's build
 * appends two slots per edge, and a merge one per edge it moves. */
__attribute__((always_inline)) inline uint32_t AppendSlotInline(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore,
                                                                ADJACENCY_LIST *psList, uint32_t uValue)
{
    if (!psStore->bKeepsPartners || !AdjacencyList_HasRoomInLastChunk(psList))
    {
        return AdjacencyList_AppendSlotInStore(psState, psStore, psList, uValue);
    }
    AdjacencyList_AppendInLastChunk(psList, uValue);
    return AdjacencyList_LastSlot(psList);
}

/* pbRowKept: a vertex that has taken edges once, and one that keeps its row. */
constexpr uint8_t kRowTookEdges = 1;
constexpr uint8_t kRowKept = INTFGRAPH_ROW_KEPT;

/* A vertex of a graph that nothing merges keeps its row once its list passes this many neighbours
 * and it starts taking edges again (a value defined more than once), or when an edge is asked of
 * it and of another such vertex: walking its list each time would then cost more than the bits.
 * A vertex defined once, as the long-lived values with the longest lists mostly are, walks its
 * list once instead of keeping a bit for every edge. */
constexpr uint32_t kListedRowBound = 8 * ADJACENCY_LIST_CHUNK_SIZE;

bool IsRowKept(const INTFGRAPH *psGraph, uint32_t uVertex)
{
    return psGraph->pbRowKept[uVertex] == kRowKept;
}

/* From now on every edge of the vertex has its bit, those its list holds already included. */
void KeepRow(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    psGraph->pbRowKept[uVertex] = kRowKept;
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sNeighbours, &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
    {
        UpdateEdgeBitInline(psState, psGraph->asVertices, uVertex, AdjacencyListIterator_Current(&sIter), true);
    }
}

/* In a graph that keeps only some rows: the bits answer for an edge of a vertex that keeps its
 * row, the shorter list for any other (both short then). */
bool IsListedEdge(const INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    if (IsRowKept(psGraph, uA) || IsRowKept(psGraph, uB))
    {
        return HasEdgeBit(psGraph, uA, uB);
    }
    const ADJACENCY_LIST *psListA = &psGraph->asVertices[uA].sNeighbours;
    const ADJACENCY_LIST *psListB = &psGraph->asVertices[uB].sNeighbours;
    return psListA->uCount <= psListB->uCount ? AdjacencyList_Contains(psListA, uB)
                                              : AdjacencyList_Contains(psListB, uA);
}

/* Adds an edge known to be new, in the order a graph with every row adds it. Inline: a build
 * adds most of its edges here, and a call's saved registers cost more than the edge. */
__attribute__((always_inline)) inline void AddListedEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uA,
                                                         uint32_t uB)
{
    INTFGRAPH_VERTEX *psA = &psGraph->asVertices[uA];
    INTFGRAPH_VERTEX *psB = &psGraph->asVertices[uB];
    if (IsRowKept(psGraph, uA) || IsRowKept(psGraph, uB))
    {
        IntfGraph_UpdateEdgeBit(psState, psGraph->asVertices, uA, uB, true);
    }
    psA->uDegree++;
    psB->uDegree++;
    AdjacencyList_AppendInStore(psState, &psGraph->sChunks, &psA->sNeighbours, uB);
    AdjacencyList_AppendInStore(psState, &psGraph->sChunks, &psB->sNeighbours, uA);
}

/* Gives every edge its bit, as a graph that merges keeps them, and stops keeping only some. */
void KeepEveryRow(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    if (psGraph->pbRowKept == nullptr)
    {
        return;
    }
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        if (!IsRowKept(psGraph, uVertex))
        {
            KeepRow(psState, psGraph, uVertex);
        }
    }
    PoolFree(psState, &psGraph->pbRowKept, psGraph->uNumRegisters);
    PoolFree(psState, &psGraph->auMark, WordsBytes(psGraph->uNumRegisters));
}

/* Adds 1 to the degrees of every listed neighbour still in the graph and to the vertex per such neighbour. */
template <typename F> void ForEachPresentNeighbour(const INTFGRAPH *psGraph, uint32_t uVertex, F fnVisit)
{
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sNeighbours, &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
    {
        INTFGRAPH_VERTEX *psOtherVertex = &psGraph->asVertices[AdjacencyListIterator_Current(&sIter)];
        if (psOtherVertex->uDegree != 0)
        {
            fnVisit(psOtherVertex);
        }
    }
}

/* The fields of a row that holds no bits and no memory. */
void SetRowEmpty(INTFGRAPH_VERTEX *psVertex)
{
    psVertex->puBitRow = nullptr;
    psVertex->uRowFirstWord = 0;
    psVertex->uRowWords = 0;
    psVertex->psFarWords = nullptr;
    psVertex->uFarWords = 0;
    psVertex->uFarCapacity = 0;
    psVertex->uRowBits = 0;
}

/* Leaves the vertex's row without bits or memory. */
void FreeRow(COMPILER_STATE *psState, INTFGRAPH_VERTEX *psVertex)
{
    if (psVertex->puBitRow != nullptr)
    {
        PoolFree(psState, &psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
    }
    if (psVertex->psFarWords != nullptr)
    {
        PoolFree(psState, &psVertex->psFarWords, FarBytes(psVertex->uFarCapacity));
    }
    SetRowEmpty(psVertex);
}

/* Drops the far words merges have emptied and gives back the unused capacity. */
void TrimFarWords(COMPILER_STATE *psState, INTFGRAPH_VERTEX *psVertex)
{
    if (psVertex->psFarWords == nullptr)
    {
        return;
    }
    uint32_t uKept = 0;
    for (uint32_t uAt = 0; uAt < psVertex->uFarWords; uAt++)
    {
        if (psVertex->psFarWords[uAt].uBits != 0)
        {
            psVertex->psFarWords[uKept++] = psVertex->psFarWords[uAt];
        }
    }
    if (uKept == psVertex->uFarCapacity)
    {
        return;
    }
    INTFGRAPH_FARWORD *psNew = nullptr;
    if (uKept != 0)
    {
        psNew = static_cast<INTFGRAPH_FARWORD *>(PoolAlloc(psState, FarBytes(uKept)));
        memcpy(psNew, psVertex->psFarWords, FarBytes(uKept));
    }
    PoolFree(psState, &psVertex->psFarWords, FarBytes(psVertex->uFarCapacity));
    psVertex->psFarWords = psNew;
    psVertex->uFarWords = uKept;
    psVertex->uFarCapacity = uKept;
}

} // namespace

namespace
{

/* The vertices with room to start them on a line boundary. */
uint32_t VertexBlockBytes(uint32_t uNumRegisters)
{
    return LineAlignedBlockBytes(uNumRegisters * static_cast<uint32_t>(sizeof(INTFGRAPH_VERTEX)));
}

INTFGRAPH *CreateGraph(COMPILER_STATE *psState, uint32_t uNumRegisters, bool bMergeable)
{
    INTFGRAPH *psGraph = static_cast<INTFGRAPH *>(PoolAlloc(psState, sizeof(INTFGRAPH)));
    psGraph->uNumRegisters = uNumRegisters;
    psGraph->bDegreesStale = false;
    psGraph->pbRowKept = nullptr;
    psGraph->auMark = nullptr;
    psGraph->uMark = 0;
    if (bMergeable)
    {
        AdjacencyChunkStore_InitWithPartners(&psGraph->sChunks);
    }
    else
    {
        AdjacencyChunkStore_Init(&psGraph->sChunks);
        psGraph->pbRowKept = static_cast<uint8_t *>(PoolAlloc(psState, uNumRegisters));
        memset(psGraph->pbRowKept, 0, uNumRegisters);
        psGraph->auMark = static_cast<uint32_t *>(PoolAlloc(psState, WordsBytes(uNumRegisters)));
        memset(psGraph->auMark, 0, WordsBytes(uNumRegisters));
    }
    psGraph->pvVertexBlock = PoolAlloc(psState, VertexBlockBytes(uNumRegisters));
    psGraph->asVertices = static_cast<INTFGRAPH_VERTEX *>(FirstLineIn(psGraph->pvVertexBlock));
    for (uint32_t uVertex = 0; uVertex < uNumRegisters; uVertex++)
    {
        AdjacencyList_Init(&psGraph->asVertices[uVertex].sNeighbours);
        SetRowEmpty(&psGraph->asVertices[uVertex]);
        psGraph->asVertices[uVertex].uDegree = 1;
    }
    return psGraph;
}

} // namespace

INTFGRAPH *IntfGraph_Create(COMPILER_STATE *psState, uint32_t uNumRegisters)
{
    return CreateGraph(psState, uNumRegisters, true);
}

INTFGRAPH *IntfGraph_CreateUnmerged(COMPILER_STATE *psState, uint32_t uNumRegisters)
{
    return CreateGraph(psState, uNumRegisters, false);
}

bool IntfGraph_UpdateEdgeBit(COMPILER_STATE *psState, INTFGRAPH_VERTEX *asVertices, uint32_t uA, uint32_t uB,
                             bool bValue)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    INTFGRAPH_VERTEX *psVertex = &asVertices[uRow];

    QLU_ASSERT(psState, uRow != uCol);
    uint32_t *puWord = RowWord(psVertex, uCol);
    uint32_t uFarAt = 0;
    if (puWord == nullptr && psVertex->uFarWords != 0)
    {
        puWord = FarWord(psVertex, uCol, &uFarAt);
    }
    if (puWord == nullptr)
    {
        if (!bValue)
        {
            return false;
        }
        puWord = PlaceRowWord(psState, psVertex, uCol, (uRow + 31) / 32, uFarAt);
    }
    return SetRowBit(psVertex, puWord, uCol, bValue);
}

void IntfGraph_AddNewEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    INTFGRAPH_VERTEX *psA = Vertex(psState, psGraph, uA);
    INTFGRAPH_VERTEX *psB = Vertex(psState, psGraph, uB);
    if (psGraph->bDegreesStale)
    {
        IntfGraph_RecountDegrees(psState, psGraph);
    }
    if (psGraph->pbRowKept != nullptr)
    {
        if (uA == uB)
        {
            return;
        }
        uint32_t uShorter = psA->sNeighbours.uCount <= psB->sNeighbours.uCount ? uA : uB;
        if (psGraph->asVertices[uShorter].sNeighbours.uCount > kListedRowBound && !IsRowKept(psGraph, uA) &&
            !IsRowKept(psGraph, uB))
        {
            KeepRow(psState, psGraph, uShorter);
        }
        if (!IsListedEdge(psGraph, uA, uB))
        {
            AddListedEdge(psState, psGraph, uA, uB);
        }
        return;
    }
    if (uA == uB || !UpdateEdgeBitInline(psState, psGraph->asVertices, uA, uB, true))
    {
        return;
    }
    psA->uDegree++;
    psB->uDegree++;
    if (!psGraph->sChunks.bKeepsPartners)
    {
        AdjacencyList_AppendInStore(psState, &psGraph->sChunks, &psA->sNeighbours, uB);
        AdjacencyList_AppendInStore(psState, &psGraph->sChunks, &psB->sNeighbours, uA);
        return;
    }
    uint32_t uSlotInA = AppendSlotInline(psState, &psGraph->sChunks, &psA->sNeighbours, uB);
    uint32_t uSlotInB = AppendSlotInline(psState, &psGraph->sChunks, &psB->sNeighbours, uA);
    *AdjacencyChunkStore_Partner(&psGraph->sChunks, uSlotInA) = uSlotInB;
    *AdjacencyChunkStore_Partner(&psGraph->sChunks, uSlotInB) = uSlotInA;
}

bool IntfGraph_IsEdge(const INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    if (uA == uB || uRow >= psGraph->uNumRegisters)
    {
        return false;
    }
    if (psGraph->pbRowKept != nullptr)
    {
        return IsListedEdge(psGraph, uRow, uCol);
    }
    return HasEdgeBit(psGraph, uRow, uCol);
}

void IntfGraph_BeginVertexEdges(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex,
                                INTFGRAPH_VERTEX_EDGES *psEdges)
{
    (void)Vertex(psState, psGraph, uVertex);
    psEdges->uVertex = uVertex;
    psEdges->bMarked = false;
    if (psGraph->pbRowKept == nullptr || IsRowKept(psGraph, uVertex))
    {
        return;
    }
    if (psGraph->pbRowKept[uVertex] == kRowTookEdges &&
        psGraph->asVertices[uVertex].sNeighbours.uCount > kListedRowBound)
    {
        KeepRow(psState, psGraph, uVertex);
        return;
    }
    psGraph->pbRowKept[uVertex] = kRowTookEdges;
    if (++psGraph->uMark == 0)
    {
        memset(psGraph->auMark, 0, WordsBytes(psGraph->uNumRegisters));
        psGraph->uMark = 1;
    }
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sNeighbours, &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
    {
        psGraph->auMark[AdjacencyListIterator_Current(&sIter)] = psGraph->uMark;
    }
    psEdges->bMarked = true;
}

void IntfGraph_OfferListedEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, INTFGRAPH_VERTEX_EDGES *psEdges,
                               uint32_t uOther)
{
    uint32_t uVertex = psEdges->uVertex;
    (void)Vertex(psState, psGraph, uOther);
    if (uOther == uVertex)
    {
        return;
    }
    IntfGraph_RecountDegrees(psState, psGraph);
    /* A marked vertex's neighbours are all marked (the caller looked), a kept row holds them all. */
    if (!psEdges->bMarked && HasEdgeBit(psGraph, uVertex, uOther))
    {
        return;
    }
    AddListedEdge(psState, psGraph, uVertex, uOther);
    if (psEdges->bMarked)
    {
        psGraph->auMark[uOther] = psGraph->uMark;
    }
}

void IntfGraph_RemoveVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    IntfGraph_RecountDegrees(psState, psGraph);
    ForEachPresentNeighbour(psGraph, uVertex,
                            [&](INTFGRAPH_VERTEX *psOtherVertex)
                            {
                                QLU_ASSERT(psState, psVertex->uDegree > 0);
                                QLU_ASSERT(psState, psOtherVertex->uDegree > 0);
                                psVertex->uDegree--;
                                psOtherVertex->uDegree--;
                            });
    QLU_ASSERT(psState, psVertex->uDegree == 1);
    psVertex->uDegree = 0;
}

void IntfGraph_RestoreVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    IntfGraph_RecountDegrees(psState, psGraph);
    QLU_ASSERT(psState, psVertex->uDegree == 0);
    psVertex->uDegree = 1;
    ForEachPresentNeighbour(psGraph, uVertex,
                            [&](INTFGRAPH_VERTEX *psOtherVertex)
                            {
                                psVertex->uDegree++;
                                psOtherVertex->uDegree++;
                            });
}

void IntfGraph_HideVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    QLU_ASSERT(psState, psVertex->uDegree > 0);
    psVertex->uDegree = 0;
    psGraph->bDegreesStale = true;
}

void IntfGraph_ShowVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    QLU_ASSERT(psState, psVertex->uDegree == 0);
    psVertex->uDegree = 1;
    psGraph->bDegreesStale = true;
}

void IntfGraph_RecountDegrees(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    (void)psState;
    if (!psGraph->bDegreesStale)
    {
        return;
    }
    psGraph->bDegreesStale = false;
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        if (psVertex->uDegree == 0)
        {
            continue;
        }
        uint32_t uDegree = 1;
        ForEachPresentNeighbour(psGraph, uVertex, [&](INTFGRAPH_VERTEX *) { uDegree++; });
        psVertex->uDegree = uDegree;
    }
}

namespace
{

/* Moves every edge of uGone onto uKeep. Each neighbour's entry for the gone vertex is found
 * through its partner word when the graph keeps them, else by a walk of the neighbour's list;
 * either way the list is left as that walk would leave it. Nothing here moves the gone vertex's
 * own entries. */
template <bool kPartners> void MoveEdges(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uKeep, uint32_t uGone)
{
    INTFGRAPH_VERTEX *psSrc = &psGraph->asVertices[uGone];
    INTFGRAPH_VERTEX *psKeep = &psGraph->asVertices[uKeep];
    const ADJACENCY_LIST *psList = &psSrc->sNeighbours;
    for (ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk; psChunk != nullptr; psChunk = psChunk->psNext)
    {
        uint32_t uUsed = psChunk == psList->psLastChunk ? psList->uCountInLastChunk : ADJACENCY_LIST_CHUNK_SIZE;
        for (uint32_t uIdx = 0; uIdx < uUsed; uIdx++)
        {
            uint32_t uValue = psChunk->auValues[uIdx];
            uint32_t uPartner = kPartners ? AdjacencyChunk_Partners(psChunk)[uIdx] : ADJACENCY_NO_SLOT;
            QLU_ASSERT(psState, uValue != uGone);
            INTFGRAPH_VERTEX *psVertex2 = &psGraph->asVertices[uValue];
            /* The edge to uKeep comes first, as adding it on its own would. */
            bool bAdded = uValue != uKeep && UpdateEdgeBitInline(psState, psGraph->asVertices, uKeep, uValue, true);
            uint32_t uSlotInKeep = ADJACENCY_NO_SLOT;
            if (bAdded)
            {
                psKeep->uDegree++;
                psVertex2->uDegree++;
                if (kPartners)
                {
                    uSlotInKeep = AppendSlotInline(psState, &psGraph->sChunks, &psKeep->sNeighbours, uValue);
                }
                else
                {
                    AdjacencyList_AppendInStore(psState, &psGraph->sChunks, &psKeep->sNeighbours, uValue);
                }
            }
            /* The list and the bits hold the same edges, so a neighbour numbered below the gone
             * vertex has its bit in the gone vertex's own row, which is emptied as a whole below. */
            bool bRemoved = uValue < uGone || UpdateEdgeBitInline(psState, psGraph->asVertices, uGone, uValue, false);
            if (bRemoved)
            {
                QLU_ASSERT(psState, psSrc->uDegree > 0);
                QLU_ASSERT(psState, psVertex2->uDegree > 0);
                psSrc->uDegree--;
                psVertex2->uDegree--;
            }
            if (kPartners && bAdded && bRemoved)
            {
                /* Appending uKeep to the neighbour's list and then taking uGone out of slot
                 * uPartner would move that very append into the hole: uKeep is written over
                 * uGone there instead, which leaves the list as the two steps would without
                 * touching its last chunk. */
                QLU_ASSERT(psState, uPartner != ADJACENCY_NO_SLOT);
                AdjacencyChunkStore_Overwrite(&psGraph->sChunks, uPartner, uKeep, uSlotInKeep);
                *AdjacencyChunkStore_Partner(&psGraph->sChunks, uSlotInKeep) = uPartner;
                continue;
            }
            if (bAdded)
            {
                if (kPartners)
                {
                    uint32_t uSlotInValue =
                        AppendSlotInline(psState, &psGraph->sChunks, &psVertex2->sNeighbours, uKeep);
                    *AdjacencyChunkStore_Partner(&psGraph->sChunks, uSlotInKeep) = uSlotInValue;
                    *AdjacencyChunkStore_Partner(&psGraph->sChunks, uSlotInValue) = uSlotInKeep;
                }
                else
                {
                    AdjacencyList_AppendInStore(psState, &psGraph->sChunks, &psVertex2->sNeighbours, uKeep);
                }
            }
            if (bRemoved)
            {
                if (kPartners)
                {
                    QLU_ASSERT(psState, uPartner != ADJACENCY_NO_SLOT);
                    AdjacencyList_RemoveSlotInStore(psState, &psGraph->sChunks, &psVertex2->sNeighbours, uPartner);
                }
                else
                {
                    AdjacencyList_RemoveInStore(psState, &psGraph->sChunks, &psVertex2->sNeighbours, uGone);
                }
            }
            else if (kPartners && uPartner != ADJACENCY_NO_SLOT)
            {
                /* The entry stays where it is; the slot it names goes with the gone vertex's list. */
                *AdjacencyChunkStore_Partner(&psGraph->sChunks, uPartner) = ADJACENCY_NO_SLOT;
            }
        }
        if (psChunk == psList->psLastChunk)
        {
            break;
        }
    }
}

} // namespace

void IntfGraph_MergeVertices(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uKeep, uint32_t uGone)
{
    INTFGRAPH_VERTEX *psSrc = Vertex(psState, psGraph, uGone);
    (void)Vertex(psState, psGraph, uKeep);
    IntfGraph_RecountDegrees(psState, psGraph);
    KeepEveryRow(psState, psGraph);
    if (psGraph->sChunks.bKeepsPartners)
    {
        MoveEdges<true>(psState, psGraph, uKeep, uGone);
    }
    else
    {
        MoveEdges<false>(psState, psGraph, uKeep, uGone);
    }
    AdjacencyList_FreeInStore(psState, &psGraph->sChunks, &psSrc->sNeighbours);
    FreeRow(psState, psSrc);
    QLU_ASSERT(psState, psSrc->uDegree == 1);
}

void IntfGraph_TrimRows(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        TrimFarWords(psState, psVertex);
        if (psVertex->puBitRow == nullptr)
        {
            continue;
        }
        uint32_t uFirst = 0, uEnd = psVertex->uRowWords;
        while (uFirst < uEnd && psVertex->puBitRow[uFirst] == 0)
        {
            uFirst++;
        }
        while (uEnd > uFirst && psVertex->puBitRow[uEnd - 1] == 0)
        {
            uEnd--;
        }
        if (uFirst == 0 && uEnd == psVertex->uRowWords)
        {
            continue;
        }
        uint32_t *puNew = nullptr;
        if (uEnd > uFirst)
        {
            puNew = static_cast<uint32_t *>(PoolAlloc(psState, WordsBytes(uEnd - uFirst)));
            memcpy(puNew, &psVertex->puBitRow[uFirst], WordsBytes(uEnd - uFirst));
        }
        PoolFree(psState, &psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
        psVertex->puBitRow = puNew;
        psVertex->uRowFirstWord = puNew != nullptr ? psVertex->uRowFirstWord + uFirst : 0;
        psVertex->uRowWords = uEnd - uFirst;
    }
}

void IntfGraph_Free(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    if (psGraph == nullptr)
    {
        return;
    }
    /* The records go with the array, so only what they point to is given back; a list that
     * keeps partner words never has an index, and the half of a record that holds the list is
     * not read. */
    bool bListsIndexed = !psGraph->sChunks.bKeepsPartners;
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        if (bListsIndexed)
        {
            AdjacencyList_LeaveChunksInStore(psState, &psVertex->sNeighbours);
        }
        uint32_t *puBitRow = psVertex->puBitRow;
        if (puBitRow != nullptr)
        {
            PoolFree(psState, &puBitRow, WordsBytes(psVertex->uRowWords));
        }
        INTFGRAPH_FARWORD *psFarWords = psVertex->psFarWords;
        if (psFarWords != nullptr)
        {
            PoolFree(psState, &psFarWords, FarBytes(psVertex->uFarCapacity));
        }
    }
    AdjacencyChunkStore_Free(psState, &psGraph->sChunks);
    if (psGraph->pbRowKept != nullptr)
    {
        PoolFree(psState, &psGraph->pbRowKept, psGraph->uNumRegisters);
        PoolFree(psState, &psGraph->auMark, WordsBytes(psGraph->uNumRegisters));
    }
    PoolFree(psState, &psGraph->pvVertexBlock, VertexBlockBytes(psGraph->uNumRegisters));
    psGraph->asVertices = nullptr;
    PoolFree(psState, &psGraph, sizeof(INTFGRAPH));
}
