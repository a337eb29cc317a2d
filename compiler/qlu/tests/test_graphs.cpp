/* The bit-matrix graph, adjacency lists, the interference graph and the DAG, each against a plain
 * reference. */
#include "data/adjacency_list.h"
#include "data/dagraph.h"
#include "data/graph.h"
#include "data/intfgraph.h"

#include "compile_state_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using GraphsTest = CompileStateTest;

/* A vertex's edges at one end, sorted. */
std::vector<uint32_t> EdgeValues(const DAGRAPH_EDGES *psEdges)
{
    std::vector<uint32_t> auValues;
    DAGRAPH_EDGES_ITERATOR sIter;
    for (DAGraphEdgesIterator_Initialize(psEdges, &sIter); DAGraphEdgesIterator_Continue(&sIter);
         DAGraphEdgesIterator_Next(&sIter))
        auValues.push_back(DAGraphEdgesIterator_Current(&sIter));
    std::sort(auValues.begin(), auValues.end());
    return auValues;
}

/* A list's values in the order a walk meets them. */
std::vector<uint32_t> ListInOrder(const ADJACENCY_LIST *psList)
{
    std::vector<uint32_t> auValues;
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(psList, &sIter); AdjacencyListIterator_Continue(&sIter);
         AdjacencyListIterator_Next(&sIter))
        auValues.push_back(AdjacencyListIterator_Current(&sIter));
    return auValues;
}

std::vector<uint32_t> ListValues(const ADJACENCY_LIST *psList)
{
    std::vector<uint32_t> auValues;
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(psList, &sIter); AdjacencyListIterator_Continue(&sIter);
         AdjacencyListIterator_Next(&sIter)) {
        auValues.push_back(AdjacencyListIterator_Current(&sIter));
    }
    std::sort(auValues.begin(), auValues.end());
    return auValues;
}

/* Removes one value, picked at random, from the list and from its reference. */
void RemoveRandomValue(COMPILER_STATE *psState, ADJACENCY_LIST *psList,
                       std::multiset<uint32_t> *psRef, std::mt19937 *psRng)
{
    auto it = psRef->begin();
    std::advance(it, (*psRng)() % psRef->size());
    AdjacencyList_Remove(psState, psList, *it);
    psRef->erase(it);
}

std::vector<uint32_t> SetMembers(const DAGRAPH_VERTEX_SET *psSet)
{
    std::vector<uint32_t> auVertices;
    for (uint32_t uV = DAGraphSet_Next(psSet, DAGRAPH_NO_VERTEX); uV != DAGRAPH_NO_VERTEX;
         uV = DAGraphSet_Next(psSet, uV))
        auVertices.push_back(uV);
    return auVertices;
}

std::vector<uint32_t> SetMembersDescending(const DAGRAPH_VERTEX_SET *psSet)
{
    std::vector<uint32_t> auVertices;
    for (uint32_t uV = DAGraphSet_Previous(psSet, DAGRAPH_NO_VERTEX); uV != DAGRAPH_NO_VERTEX;
         uV = DAGraphSet_Previous(psSet, uV))
        auVertices.push_back(uV);
    return auVertices;
}

TEST_F(GraphsTest, GraphSymmetricAndReflexiveStorage)
{
    uint64_t uBefore = LiveBlocks();
    GRAPH *psSym = Graph_Create(psState, 100, GRAPH_FLAGS_SYMMETRIC);
    EXPECT_EQ(psSym->uSizeHint, GRAPH_MAX_SIZE_HINT);
    Graph_SetEdge(psState, psSym, 5, 9, true);
    EXPECT_TRUE(Graph_IsEdge(psState, psSym, 9, 5));
    EXPECT_TRUE(Graph_IsEdge(psState, psSym, 5, 9));
    EXPECT_NE(Graph_FindRow(psState, psSym, 9), nullptr);
    EXPECT_EQ(Graph_FindRow(psState, psSym, 5), nullptr);
    Graph_SetEdge(psState, psSym, 9, 5, false);
    EXPECT_FALSE(Graph_IsEdge(psState, psSym, 5, 9));
    Graph_Free(psState, &psSym);
    EXPECT_EQ(psSym, nullptr);

    GRAPH *psRefl = Graph_Create(psState, 4, GRAPH_FLAGS_REFLEXIVE);
    EXPECT_TRUE(Graph_IsEdge(psState, psRefl, 7, 7));
    Graph_SetEdge(psState, psRefl, 7, 7, true);
    EXPECT_EQ(psRefl->psRows, nullptr);
    EXPECT_FALSE(Graph_IsEdge(psState, psRefl, 7, 6));
    /* Clearing a bit of a graph without rows makes nothing; the successors of such a graph are
     * none. */
    Graph_SetEdge(psState, psRefl, 3, 4, false);
    EXPECT_EQ(psRefl->psRows, nullptr);
    EXPECT_EQ(Graph_GetSuccessors(psState, psRefl, 3), nullptr);
    Graph_Free(psState, &psRefl);
    Graph_Free(psState, &psRefl);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

TEST_F(GraphsTest, GraphMatchesReferenceOnRandomEdges)
{
    uint64_t uBefore = LiveBlocks();
    for (uint32_t uFlags : {0U, GRAPH_FLAGS_SYMMETRIC}) {
        std::mt19937 sRng(17 + uFlags);
        std::set<std::pair<uint32_t, uint32_t>> sRef;
        GRAPH *psGraph = Graph_Create(psState, 48, uFlags);
        auto Key = [&](uint32_t uRow, uint32_t uCol) {
            if (uFlags == GRAPH_FLAGS_SYMMETRIC && uRow < uCol)
                std::swap(uRow, uCol);
            return std::make_pair(uRow, uCol);
        };
        for (uint32_t uStep = 0; uStep < 3000; uStep++) {
            /* Columns above one leaf and rows far apart exercise several leaves and row chunks. */
            uint32_t uRow = sRng() % 200 * 37, uCol = sRng() % 3000;
            bool bValue = sRng() % 3 != 0;
            Graph_SetEdge(psState, psGraph, uRow, uCol, bValue);
            if (bValue)
                sRef.insert(Key(uRow, uCol));
            else
                sRef.erase(Key(uRow, uCol));
        }
        for (uint32_t uProbe = 0; uProbe < 20000; uProbe++) {
            uint32_t uRow = sRng() % 200 * 37, uCol = sRng() % 3000;
            ASSERT_EQ(Graph_IsEdge(psState, psGraph, uRow, uCol), sRef.count(Key(uRow, uCol)) != 0)
                << uRow << "," << uCol << " flags " << uFlags;
        }
        for (const auto &sEdge : sRef)
            ASSERT_TRUE(Graph_IsEdge(psState, psGraph, sEdge.first, sEdge.second));

        /* Or a row into an absent row, into a present row, then clear it. */
        BIT_VECTOR_TREE *psSet = Graph_GetSuccessors(psState, psGraph, 37);
        ASSERT_NE(psSet, nullptr);
        Graph_OrRow(psState, psGraph, 5, psSet);
        Graph_OrRow(psState, psGraph, 74, psSet);
        for (uint32_t uCol = 0; uCol < 3000; uCol++) {
            bool bIn =
                uFlags == 0 ? sRef.count({37, uCol}) != 0 : VectorGet(psState, psSet, uCol) != 0;
            ASSERT_EQ(VectorGet(psState, Graph_FindRow(psState, psGraph, 5), uCol) != 0, bIn);
            bool bWas = sRef.count(Key(74, uCol)) != 0 && (uFlags == 0 || uCol <= 74);
            ASSERT_EQ(VectorGet(psState, Graph_FindRow(psState, psGraph, 74), uCol) != 0,
                      bIn || bWas)
                << uCol;
        }
        Graph_ClearRow(psState, psGraph, 74);
        EXPECT_EQ(Graph_FindRow(psState, psGraph, 74), nullptr);
        Graph_OrRow(psState, psGraph, 3, nullptr);
        Graph_Free(psState, &psGraph);
    }
    EXPECT_EQ(LiveBlocks(), uBefore);
}

TEST_F(GraphsTest, AdjacencyListMatchesReferenceMultiset)
{
    uint64_t uBefore = LiveBlocks();
    ADJACENCY_LIST sList;
    AdjacencyList_Init(&sList);

    /* The only value removed leaves the list empty; the next append makes a new chunk. */
    AdjacencyList_Append(psState, &sList, 4);
    AdjacencyList_Remove(psState, &sList, 4);
    EXPECT_EQ(sList.psFirstChunk, nullptr);
    EXPECT_EQ(sList.psLastChunk, nullptr);
    AdjacencyList_Append(psState, &sList, 6);
    EXPECT_NE(sList.psFirstChunk, nullptr);
    EXPECT_EQ(sList.uCountInLastChunk, 1U);
    ExpectInternalError([&] { AdjacencyList_Remove(psState, &sList, 7); }, "adjacency_list.cpp");
    AdjacencyList_Remove(psState, &sList, 6);

    std::mt19937 sRng(5);
    std::multiset<uint32_t> sRef;
    for (uint32_t uStep = 0; uStep < 4000; uStep++) {
        if (sRef.empty() || sRng() % 5 < 3) {
            uint32_t uValue = sRng() % 50;
            AdjacencyList_Append(psState, &sList, uValue);
            sRef.insert(uValue);
        } else {
            RemoveRandomValue(psState, &sList, &sRef, &sRng);
        }
        ASSERT_EQ(AdjacencyList_Count(&sList), sRef.size());
        /* Every chunk but the last is full, the last holds at least one value. */
        ASSERT_EQ(sList.psFirstChunk == nullptr, sRef.empty());
        if (!sRef.empty()) {
            ASSERT_GE(sList.uCountInLastChunk, 1U);
            ASSERT_EQ(sList.psLastChunk->psNext, nullptr);
        }
    }
    EXPECT_EQ(ListValues(&sList), std::vector<uint32_t>(sRef.begin(), sRef.end()));
    AdjacencyList_Free(psState, &sList);
    EXPECT_EQ(AdjacencyList_Count(&sList), 0U);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* Long lists find what they remove through their index: a list that grows past a few chunks,
 * shrinks to nothing and grows again, with few and with many distinct values (long probe runs of
 * one value, and values spread over the table), keeps the reference multiset at every step. */
TEST_F(GraphsTest, LongAdjacencyListKeepsItsValuesThroughGrowthAndDrain)
{
    uint64_t uBefore = LiveBlocks();
    for (uint32_t uRange : {3U, 200U, 1U << 20}) {
        SCOPED_TRACE(uRange);
        ADJACENCY_LIST sList;
        AdjacencyList_Init(&sList);
        std::mt19937 sRng(uRange);
        std::multiset<uint32_t> sRef;
        for (uint32_t uRound = 0; uRound < 2; uRound++) {
            for (uint32_t uStep = 0; uStep < 3000; uStep++) {
                if (sRef.empty() || sRng() % 4 != 0) {
                    uint32_t uValue = sRng() % uRange;
                    AdjacencyList_Append(psState, &sList, uValue);
                    sRef.insert(uValue);
                } else {
                    RemoveRandomValue(psState, &sList, &sRef, &sRng);
                }
            }
            ASSERT_EQ(ListValues(&sList), std::vector<uint32_t>(sRef.begin(), sRef.end()));
            ExpectInternalError([&] { AdjacencyList_Remove(psState, &sList, uRange); },
                                "adjacency_list.cpp");
            while (!sRef.empty()) {
                RemoveRandomValue(psState, &sList, &sRef, &sRng);
                if (sRef.size() % 97 == 0) {
                    ASSERT_EQ(ListValues(&sList), std::vector<uint32_t>(sRef.begin(), sRef.end()));
                }
            }
            EXPECT_EQ(sList.psFirstChunk, nullptr);
            EXPECT_EQ(AdjacencyList_Count(&sList), 0U);
        }
        AdjacencyList_Free(psState, &sList);
    }
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* A long list that loses and gains values for ever keeps its index at most half full and its
 * table in proportion to the list. */
TEST_F(GraphsTest, AnIndexedListThatChurnsKeepsItsTableInProportion)
{
    uint64_t uBefore = LiveBlocks();
    ADJACENCY_LIST sList;
    AdjacencyList_Init(&sList);
    std::vector<uint32_t> auRef;
    for (uint32_t uValue = 0; uValue < 1000; uValue++) {
        AdjacencyList_Append(psState, &sList, uValue);
        auRef.push_back(uValue);
    }
    std::mt19937 sRng(3);
    uint32_t uNext = 1000;
    for (uint32_t uStep = 0; uStep < 100000; uStep++) {
        uint32_t uAt = sRng() % auRef.size();
        AdjacencyList_Remove(psState, &sList, auRef[uAt]);
        auRef[uAt] = uNext++;
        AdjacencyList_Append(psState, &sList, auRef[uAt]);
        ASSERT_NE(sList.puIndex, nullptr);
        ASSERT_LE(sList.uCount * 2, sList.uIndexSize) << "step " << uStep;
        ASSERT_LE(sList.uIndexSize, 4096U) << "step " << uStep;
    }
    std::sort(auRef.begin(), auRef.end());
    EXPECT_EQ(ListValues(&sList), auRef);
    for (uint32_t uValue : auRef)
        AdjacencyList_Remove(psState, &sList, uValue);
    EXPECT_EQ(sList.psFirstChunk, nullptr);
    AdjacencyList_Free(psState, &sList);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* Lists whose chunks come from one store hold their values in the same order as pooled lists
 * under the same appends and removals (colouring walks neighbours in list order); chunks a list
 * gives back serve the next list that grows; freeing the store returns every block. */
TEST_F(GraphsTest, ListsOfOneStoreMatchPooledListsValueForValue)
{
    uint64_t uBefore = LiveBlocks();
    const uint32_t uLists = 5;
    ADJACENCY_CHUNK_STORE sStore;
    AdjacencyChunkStore_Init(&sStore);
    ADJACENCY_LIST asPooled[uLists], asStored[uLists];
    std::vector<std::multiset<uint32_t>> asRef(uLists);
    for (uint32_t uList = 0; uList < uLists; uList++) {
        AdjacencyList_Init(&asPooled[uList]);
        AdjacencyList_Init(&asStored[uList]);
    }
    std::mt19937 sRng(11);
    for (uint32_t uStep = 0; uStep < 20000; uStep++) {
        uint32_t uList = sRng() % uLists;
        std::multiset<uint32_t> &sRef = asRef[uList];
        uint32_t uAction = sRng() % 1000;
        if (uAction == 0) {
            AdjacencyList_Free(psState, &asPooled[uList]);
            AdjacencyList_FreeInStore(psState, &sStore, &asStored[uList]);
            sRef.clear();
        } else if (sRef.empty() || uAction < 600) {
            uint32_t uValue = sRng() % 400;
            AdjacencyList_Append(psState, &asPooled[uList], uValue);
            AdjacencyList_AppendInStore(psState, &sStore, &asStored[uList], uValue);
            sRef.insert(uValue);
        } else {
            auto it = sRef.begin();
            std::advance(it, sRng() % sRef.size());
            AdjacencyList_Remove(psState, &asPooled[uList], *it);
            AdjacencyList_RemoveInStore(psState, &sStore, &asStored[uList], *it);
            sRef.erase(it);
        }
        if (uStep % 101 == 0 || uAction == 0)
            for (uint32_t uCheck = 0; uCheck < uLists; uCheck++) {
                ASSERT_EQ(ListInOrder(&asStored[uCheck]), ListInOrder(&asPooled[uCheck]))
                    << "list " << uCheck << " step " << uStep;
                for (ADJACENCY_LIST_CHUNK *psChunk = asStored[uCheck].psFirstChunk;
                     psChunk != nullptr; psChunk = psChunk->psNext)
                    ASSERT_EQ(reinterpret_cast<uintptr_t>(psChunk) % 64, 0U);
            }
    }
    /* A list given back in full feeds the next one without a new block. */
    AdjacencyList_FreeInStore(psState, &sStore, &asStored[0]);
    for (uint32_t uValue = 0; uValue < 10 * ADJACENCY_LIST_CHUNK_SIZE; uValue++)
        AdjacencyList_AppendInStore(psState, &sStore, &asStored[0], uValue);
    AdjacencyList_FreeInStore(psState, &sStore, &asStored[0]);
    const ADJACENCY_CHUNK_BLOCK *psNewest = sStore.psBlocks;
    uint32_t uLeft = sStore.uChunksLeft;
    for (uint32_t uValue = 0; uValue < 10 * ADJACENCY_LIST_CHUNK_SIZE; uValue++)
        AdjacencyList_AppendInStore(psState, &sStore, &asStored[1], uValue);
    EXPECT_EQ(sStore.psBlocks, psNewest);
    EXPECT_EQ(sStore.uChunksLeft, uLeft);
    for (uint32_t uList = 0; uList < uLists; uList++) {
        AdjacencyList_Free(psState, &asPooled[uList]);
        AdjacencyList_LeaveChunksInStore(psState, &asStored[uList]);
        EXPECT_EQ(AdjacencyList_Count(&asStored[uList]), 0U);
    }
    AdjacencyChunkStore_Free(psState, &sStore);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* The interference graph against a set of pairs and the degrees it implies. */
struct IntfReference {
    std::set<std::pair<uint32_t, uint32_t>> sEdges;
    std::vector<bool> abPresent;

    static std::pair<uint32_t, uint32_t> Key(uint32_t uA, uint32_t uB)
    {
        return uA < uB ? std::make_pair(uA, uB) : std::make_pair(uB, uA);
    }
    uint32_t Degree(uint32_t uV) const
    {
        if (!abPresent[uV])
            return 0;
        uint32_t uDegree = 1;
        for (const auto &sEdge : sEdges)
            if ((sEdge.first == uV && abPresent[sEdge.second]) ||
                (sEdge.second == uV && abPresent[sEdge.first]))
                uDegree++;
        return uDegree;
    }
    /* Every interference of uGone moves onto uKeep, one between them going. */
    void Merge(uint32_t uKeep, uint32_t uGone)
    {
        std::set<std::pair<uint32_t, uint32_t>> sMerged;
        for (auto sEdge : sEdges) {
            if (sEdge.first == uGone)
                sEdge.first = uKeep;
            if (sEdge.second == uGone)
                sEdge.second = uKeep;
            if (sEdge.first != sEdge.second)
                sMerged.insert(Key(sEdge.first, sEdge.second));
        }
        sEdges = sMerged;
    }
};

void ExpectSameAsReference(const INTFGRAPH *psGraph, const IntfReference &sRef)
{
    for (uint32_t uA = 0; uA < psGraph->uNumRegisters; uA++) {
        ASSERT_EQ(psGraph->asVertices[uA].uDegree, sRef.Degree(uA)) << "vertex " << uA;
        std::vector<uint32_t> auNeighbours;
        for (uint32_t uB = 0; uB < psGraph->uNumRegisters; uB++) {
            bool bEdge = sRef.sEdges.count(IntfReference::Key(uA, uB)) != 0;
            ASSERT_EQ(IntfGraph_IsEdge(psGraph, uA, uB), bEdge) << uA << "," << uB;
            if (bEdge)
                auNeighbours.push_back(uB);
        }
        ASSERT_EQ(ListValues(&psGraph->asVertices[uA].sNeighbours), auNeighbours)
            << "vertex " << uA;
        /* The count a row's window widens by: a row counting fewer bits than it holds would stay
         * narrow and spill into far words, one counting more would widen over empty words. */
        const INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uA];
        uint32_t uBits = 0;
        for (uint32_t uWord = 0; uWord < psVertex->uRowWords; uWord++)
            uBits += (uint32_t)__builtin_popcount(psVertex->puBitRow[uWord]);
        for (uint32_t uAt = 0; uAt < psVertex->uFarWords; uAt++)
            uBits += (uint32_t)__builtin_popcount(psVertex->psFarWords[uAt].uBits);
        ASSERT_EQ(psVertex->uRowBits, uBits) << "vertex " << uA;
    }
}

TEST_F(GraphsTest, InterferenceGraphDegreesFollowRemovalRestoreAndMerge)
{
    uint64_t uBefore = LiveBlocks();
    const uint32_t uCount = 70;
    INTFGRAPH *psGraph = IntfGraph_Create(psState, uCount);
    IntfReference sRef;
    sRef.abPresent.assign(uCount, true);
    std::mt19937 sRng(11);

    IntfGraph_AddEdge(psState, psGraph, 3, 3);
    IntfGraph_AddEdge(psState, psGraph, 40, 2);
    IntfGraph_AddEdge(psState, psGraph, 2, 40);
    sRef.sEdges.insert(IntfReference::Key(2, 40));
    EXPECT_EQ(psGraph->asVertices[2].uDegree, 2U);
    EXPECT_EQ(psGraph->asVertices[40].uDegree, 2U);
    for (uint32_t uStep = 0; uStep < 400; uStep++) {
        uint32_t uA = sRng() % uCount, uB = sRng() % uCount;
        IntfGraph_AddEdge(psState, psGraph, uA, uB);
        if (uA != uB)
            sRef.sEdges.insert(IntfReference::Key(uA, uB));
    }
    ExpectSameAsReference(psGraph, sRef);

    /* Removing vertices in a random order and restoring them in reverse brings every degree back.
     */
    std::vector<uint32_t> auDegrees, auOrder;
    for (uint32_t uV = 0; uV < uCount; uV++) {
        auDegrees.push_back(psGraph->asVertices[uV].uDegree);
        auOrder.push_back(uV);
    }
    std::shuffle(auOrder.begin(), auOrder.begin() + 30, sRng);
    for (uint32_t uIdx = 0; uIdx < 30; uIdx++) {
        IntfGraph_RemoveVertex(psState, psGraph, auOrder[uIdx]);
        sRef.abPresent[auOrder[uIdx]] = false;
    }
    ExpectSameAsReference(psGraph, sRef);
    ExpectInternalError([&] { IntfGraph_RemoveVertex(psState, psGraph, auOrder[0]); },
                        "psVertex->uDegree > 0");
    for (uint32_t uIdx = 30; uIdx-- > 0;) {
        IntfGraph_RestoreVertex(psState, psGraph, auOrder[uIdx]);
        sRef.abPresent[auOrder[uIdx]] = true;
    }
    ExpectInternalError([&] { IntfGraph_RestoreVertex(psState, psGraph, 0); },
                        "psVertex->uDegree == 0");
    for (uint32_t uV = 0; uV < uCount; uV++)
        ASSERT_EQ(psGraph->asVertices[uV].uDegree, auDegrees[uV]);

    /* Merging moves every interference of the gone vertex onto the kept one, including one between
     * them. */
    IntfGraph_AddEdge(psState, psGraph, 10, 11);
    sRef.sEdges.insert(IntfReference::Key(10, 11));
    IntfGraph_MergeVertices(psState, psGraph, 10, 11);
    sRef.Merge(10, 11);
    ExpectSameAsReference(psGraph, sRef);

    IntfGraph_Free(psState, psGraph);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* Hiding and showing vertices keeps only presence; the degrees come right when recounted and
 * before any operation that moves them, which then works from the true counts. */
TEST_F(GraphsTest, HiddenVerticesLeaveDegreesToTheNextRecount)
{
    uint64_t uBefore = LiveBlocks();
    const uint32_t uCount = 50;
    INTFGRAPH *psGraph = IntfGraph_Create(psState, uCount);
    IntfReference sRef;
    sRef.abPresent.assign(uCount, true);
    std::mt19937 sRng(5);
    for (uint32_t uStep = 0; uStep < 300; uStep++) {
        uint32_t uA = sRng() % uCount, uB = sRng() % uCount;
        IntfGraph_AddEdge(psState, psGraph, uA, uB);
        if (uA != uB)
            sRef.sEdges.insert(IntfReference::Key(uA, uB));
    }
    for (uint32_t uV = 0; uV < uCount; uV += 2) {
        IntfGraph_HideVertex(psState, psGraph, uV);
        sRef.abPresent[uV] = false;
    }
    for (uint32_t uV = 0; uV < uCount; uV += 6) {
        IntfGraph_ShowVertex(psState, psGraph, uV);
        sRef.abPresent[uV] = true;
    }
    ExpectInternalError([&] { IntfGraph_HideVertex(psState, psGraph, 2); },
                        "psVertex->uDegree > 0");
    ExpectInternalError([&] { IntfGraph_ShowVertex(psState, psGraph, 1); },
                        "psVertex->uDegree == 0");
    IntfGraph_RecountDegrees(psState, psGraph);
    ExpectSameAsReference(psGraph, sRef);

    /* A removal, a restore and a merge straight after hiding or showing start from recounted
     * degrees. */
    IntfGraph_HideVertex(psState, psGraph, 3);
    sRef.abPresent[3] = false;
    IntfGraph_RemoveVertex(psState, psGraph, 5);
    sRef.abPresent[5] = false;
    ExpectSameAsReference(psGraph, sRef);
    IntfGraph_RestoreVertex(psState, psGraph, 5);
    sRef.abPresent[5] = true;
    for (uint32_t uV = 0; uV < uCount; uV++) {
        if (!sRef.abPresent[uV]) {
            IntfGraph_ShowVertex(psState, psGraph, uV);
            sRef.abPresent[uV] = true;
        }
    }
    IntfGraph_MergeVertices(psState, psGraph, 9, 3);
    sRef.Merge(9, 3);
    ExpectSameAsReference(psGraph, sRef);
    IntfGraph_Free(psState, psGraph);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* The words a row keeps: its window and its far words, two each. */
uint64_t RowMemoryWords(const INTFGRAPH *psGraph)
{
    uint64_t uWords = 0;
    for (uint32_t uV = 0; uV < psGraph->uNumRegisters; uV++)
        uWords += psGraph->asVertices[uV].uRowWords + 2ull * psGraph->asVertices[uV].uFarCapacity;
    return uWords;
}

/* A low-numbered value interfering with every other, a high-numbered one likewise, and each value
 * with its few predecessors: the rows' memory follows the edges, not the span back to vertex 0,
 * in either order of arrival (the far edge first or last in each row). The high vertex's row
 * fills up, so its far words are taken into the window. Merging the low value away empties the
 * far words it set, and trimming gives them back. */
TEST_F(GraphsTest, InterferenceRowsFollowTheirEdgesNotTheirSpan)
{
    const uint32_t uCount = 2000;
    for (bool bShuffled : {false, true}) {
        SCOPED_TRACE(bShuffled ? "shuffled" : "far edges first");
        uint64_t uBefore = LiveBlocks();
        INTFGRAPH *psGraph = IntfGraph_Create(psState, uCount);
        IntfReference sRef;
        sRef.abPresent.assign(uCount, true);
        std::vector<std::pair<uint32_t, uint32_t>> asEdges;
        for (uint32_t uV = 1; uV < uCount; uV++) {
            asEdges.emplace_back(0, uV);
            if (uV != uCount - 1)
                asEdges.emplace_back(uCount - 1, uV);
        }
        for (uint32_t uV = 2; uV < uCount - 1; uV++)
            for (uint32_t uBack = 1; uBack <= 4 && uBack < uV; uBack++)
                asEdges.emplace_back(uV, uV - uBack);
        if (bShuffled) {
            std::mt19937 sRng(128);
            std::shuffle(asEdges.begin(), asEdges.end(), sRng);
        }
        for (const auto &sEdge : asEdges) {
            IntfGraph_AddEdge(psState, psGraph, sEdge.first, sEdge.second);
            sRef.sEdges.insert(IntfReference::Key(sEdge.first, sEdge.second));
        }
        IntfGraph_TrimRows(psState, psGraph);
        ExpectSameAsReference(psGraph, sRef);
        /* One window over every row back to vertex 0 would take about uCount * uCount / 64. */
        EXPECT_LE(RowMemoryWords(psGraph), 2 * asEdges.size());
        EXPECT_EQ(psGraph->asVertices[uCount - 1].uFarWords, 0U);

        IntfGraph_MergeVertices(psState, psGraph, uCount - 1, 0);
        sRef.Merge(uCount - 1, 0);
        sRef.abPresent[0] = false;
        IntfGraph_RemoveVertex(psState, psGraph, 0);
        IntfGraph_TrimRows(psState, psGraph);
        for (uint32_t uV = 0; uV < uCount; uV++)
            for (uint32_t uAt = 0; uAt < psGraph->asVertices[uV].uFarWords; uAt++)
                ASSERT_NE(psGraph->asVertices[uV].psFarWords[uAt].uBits, 0U) << "vertex " << uV;
        ExpectSameAsReference(psGraph, sRef);
        IntfGraph_Free(psState, psGraph);
        EXPECT_EQ(LiveBlocks(), uBefore);
    }
}

/* Rows of the matrix hold only the words their edges reach and grow both ways as edges come:
 * edges mostly between nearby vertices, some far apart, in random order, on a graph wide enough
 * that rows span many words, then merges; the graph answers as the reference does and returns
 * every block. */
TEST_F(GraphsTest, InterferenceRowsGrowEitherWayAsEdgesArrive)
{
    uint64_t uBefore = LiveBlocks();
    const uint32_t uCount = 600;
    INTFGRAPH *psGraph = IntfGraph_Create(psState, uCount);
    IntfReference sRef;
    sRef.abPresent.assign(uCount, true);
    std::mt19937 sRng(76);
    for (uint32_t uStep = 0; uStep < 3000; uStep++) {
        uint32_t uA = sRng() % uCount;
        uint32_t uB = sRng() % 4 == 0 ? sRng() % uCount : (uA + uCount - 40 + sRng() % 81) % uCount;
        IntfGraph_AddEdge(psState, psGraph, uA, uB);
        if (uA != uB)
            sRef.sEdges.insert(IntfReference::Key(uA, uB));
    }
    ExpectSameAsReference(psGraph, sRef);
    /* Trimmed rows hold exactly the words from the first set bit to the last, answer as before,
     * and grow again under the merges. */
    IntfGraph_TrimRows(psState, psGraph);
    for (uint32_t uV = 0; uV < uCount; uV++) {
        const INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uV];
        if (psVertex->uRowWords == 0) {
            EXPECT_EQ(psVertex->puBitRow, nullptr) << "vertex " << uV;
            continue;
        }
        EXPECT_NE(psVertex->puBitRow[0], 0U) << "vertex " << uV;
        EXPECT_NE(psVertex->puBitRow[psVertex->uRowWords - 1], 0U) << "vertex " << uV;
    }
    ExpectSameAsReference(psGraph, sRef);
    for (uint32_t uKeep : {599u, 0u, 300u}) {
        uint32_t uGone = (uKeep + 7) % uCount;
        IntfGraph_MergeVertices(psState, psGraph, uKeep, uGone);
        sRef.Merge(uKeep, uGone);
    }
    ExpectSameAsReference(psGraph, sRef);
    IntfGraph_Free(psState, psGraph);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* Neighbour lists in the order merges leave them: each list appends, and a removal moves the
 * list's last value into the hole (the colouring and the spill choice read neighbours in this
 * order). Vertices with hundreds of neighbours span several chunks, and the merges go on until
 * lists have been emptied, refilled and moved many times over; every list matches the reference
 * value for value and the graph gives back every block. */
void CheckMergeOrder(COMPILER_STATE *psState, bool bMergeable)
{
    const uint32_t uCount = 400;
    INTFGRAPH *psGraph =
        bMergeable ? IntfGraph_Create(psState, uCount) : IntfGraph_CreateUnmerged(psState, uCount);
    std::vector<std::vector<uint32_t>> aauRef(uCount);
    std::set<std::pair<uint32_t, uint32_t>> sEdges;
    auto AddRef = [&](uint32_t uA, uint32_t uB) {
        if (uA == uB || !sEdges.insert(IntfReference::Key(uA, uB)).second)
            return;
        aauRef[uA].push_back(uB);
        aauRef[uB].push_back(uA);
    };
    auto MergeRef = [&](uint32_t uKeep, uint32_t uGone) {
        for (uint32_t uN : std::vector<uint32_t>(aauRef[uGone])) {
            AddRef(uKeep, uN);
            sEdges.erase(IntfReference::Key(uGone, uN));
            std::vector<uint32_t> &auList = aauRef[uN];
            auto it = std::find(auList.begin(), auList.end(), uGone);
            *it = auList.back();
            auList.pop_back();
        }
        aauRef[uGone].clear();
    };
    std::mt19937 sRng(86);
    /* A few hubs interfere with most vertices; the rest mostly with their neighbourhood. */
    for (uint32_t uStep = 0; uStep < 12000; uStep++) {
        uint32_t uA = sRng() % 8 == 0 ? sRng() % 6 : sRng() % uCount;
        uint32_t uB = sRng() % 3 == 0 ? sRng() % uCount : (uA + uCount - 30 + sRng() % 61) % uCount;
        IntfGraph_AddEdge(psState, psGraph, uA, uB);
        AddRef(uA, uB);
    }
    std::vector<uint32_t> auAlive(uCount);
    for (uint32_t uV = 0; uV < uCount; uV++)
        auAlive[uV] = uV;
    for (uint32_t uMerge = 0; auAlive.size() > 20; uMerge++) {
        uint32_t uKeep = auAlive[sRng() % auAlive.size()];
        uint32_t uGoneAt = sRng() % auAlive.size();
        uint32_t uGone = auAlive[uGoneAt];
        if (uKeep == uGone)
            continue;
        IntfGraph_MergeVertices(psState, psGraph, uKeep, uGone);
        MergeRef(uKeep, uGone);
        auAlive.erase(auAlive.begin() + uGoneAt);
        /* New interference now and then, so emptied chunks are taken again. */
        for (uint32_t uAdd = 0; uAdd < 20; uAdd++) {
            uint32_t uA = auAlive[sRng() % auAlive.size()], uB = auAlive[sRng() % auAlive.size()];
            IntfGraph_AddEdge(psState, psGraph, uA, uB);
            AddRef(uA, uB);
        }
        if (uMerge % 23 != 0 && auAlive.size() > 21)
            continue;
        for (uint32_t uV = 0; uV < uCount; uV++)
            ASSERT_EQ(ListInOrder(&psGraph->asVertices[uV].sNeighbours), aauRef[uV])
                << "vertex " << uV << " after merge " << uMerge;
    }
    IntfGraph_Free(psState, psGraph);
}

TEST_F(GraphsTest, MergesLeaveEveryNeighbourListInTheOrderOfItsMoves)
{
    for (bool bMergeable : {true, false}) {
        SCOPED_TRACE(bMergeable ? "partner words" : "made unmerged");
        uint64_t uBefore = LiveBlocks();
        ASSERT_NO_FATAL_FAILURE(CheckMergeOrder(psState, bMergeable));
        EXPECT_EQ(LiveBlocks(), uBefore);
    }
}

/* A graph that nothing merges keeps bits only for long lists and finds a repeated edge by marking
 * a vertex's neighbours as it starts taking edges. Offered the same edges as a graph that keeps
 * every row, it must end with the same lists, in order, the same degrees and the same answers:
 * whether a vertex takes edges once or again and again, is offered one edge twice in a row,
 * passes the bound in the middle of taking them or takes single edges, from vertices with short
 * lists or long ones; and merges,
 * which give every edge its bit first, must leave both alike too. */
TEST_F(GraphsTest, AGraphKeepingOnlyLongRowsEndsAsOneKeepingEveryRow)
{
    uint64_t uBefore = LiveBlocks();
    const uint32_t uCount = 1200;
    INTFGRAPH *psListed = IntfGraph_CreateUnmerged(psState, uCount);
    INTFGRAPH *psFull = IntfGraph_Create(psState, uCount);
    auto ExpectAlike = [&](const char *pszWhen) {
        for (uint32_t uV = 0; uV < uCount; uV++) {
            ASSERT_EQ(ListInOrder(&psListed->asVertices[uV].sNeighbours),
                      ListInOrder(&psFull->asVertices[uV].sNeighbours))
                << "vertex " << uV << " " << pszWhen;
            ASSERT_EQ(psListed->asVertices[uV].uDegree, psFull->asVertices[uV].uDegree)
                << "vertex " << uV << " " << pszWhen;
        }
        for (uint32_t uA = 0; uA < uCount; uA += 7)
            for (uint32_t uB = 0; uB < uCount; uB++)
                ASSERT_EQ(IntfGraph_IsEdge(psListed, uA, uB), IntfGraph_IsEdge(psFull, uA, uB))
                    << uA << "," << uB << " " << pszWhen;
    };
    std::mt19937 sRng(18);
    for (uint32_t uPass = 0; uPass < 4000; uPass++) {
        /* Vertices 0 to 3 take edges often and from everywhere, so their lists pass the bound. */
        uint32_t uVertex = sRng() % 8 == 0 ? sRng() % 4 : sRng() % uCount;
        uint32_t uOffers = sRng() % 16 == 0 ? 300 : sRng() % 40;
        INTFGRAPH_VERTEX_EDGES sListed, sFull;
        IntfGraph_BeginVertexEdges(psState, psListed, uVertex, &sListed);
        IntfGraph_BeginVertexEdges(psState, psFull, uVertex, &sFull);
        for (uint32_t uOffer = 0; uOffer < uOffers; uOffer++) {
            uint32_t uOther =
                sRng() % 4 == 0 ? sRng() % uCount : (uVertex + uCount - 50 + sRng() % 101) % uCount;
            for (uint32_t uTimes = sRng() % 3 == 0 ? 2 : 1; uTimes > 0; uTimes--) {
                IntfGraph_OfferVertexEdge(psState, psListed, &sListed, uOther);
                IntfGraph_OfferVertexEdge(psState, psFull, &sFull, uOther);
            }
        }
        /* Vertices 4 to 7 take single edges only, often from each other. */
        for (uint32_t uSingle = 0; uSingle < 2; uSingle++) {
            uint32_t uA = sRng() % 4 == 0 ? 4 + sRng() % 4 : sRng() % uCount;
            uint32_t uB = sRng() % 2 == 0 ? 4 + sRng() % 4 : sRng() % uCount;
            IntfGraph_AddEdge(psState, psListed, uA, uB);
            IntfGraph_AddEdge(psState, psFull, uA, uB);
        }
    }
    ASSERT_GT(AdjacencyList_Count(&psFull->asVertices[0].sNeighbours),
              8 * ADJACENCY_LIST_CHUNK_SIZE);
    ASSERT_NO_FATAL_FAILURE(ExpectAlike("after the build"));
    for (uint32_t uMerge = 0; uMerge < 30; uMerge++) {
        uint32_t uKeep = 1 + 2 * uMerge, uGone = 600 + 3 * uMerge;
        IntfGraph_MergeVertices(psState, psListed, uKeep, uGone);
        IntfGraph_MergeVertices(psState, psFull, uKeep, uGone);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAlike("after merges"));
    IntfGraph_Free(psState, psListed);
    IntfGraph_Free(psState, psFull);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* Every vertex that reaches each vertex, by a walk of the reference edges. */
std::vector<std::set<uint32_t>>
ReferenceClosure(uint32_t uCount, const std::set<std::pair<uint32_t, uint32_t>> &sEdges)
{
    std::vector<std::set<uint32_t>> asReaches(uCount);
    for (uint32_t uDest = 0; uDest < uCount; uDest++) {
        std::vector<uint32_t> auWork = {uDest};
        while (!auWork.empty()) {
            uint32_t uV = auWork.back();
            auWork.pop_back();
            for (const auto &sEdge : sEdges)
                if (sEdge.second == uV && asReaches[uDest].insert(sEdge.first).second)
                    auWork.push_back(sEdge.first);
        }
    }
    return asReaches;
}

TEST_F(GraphsTest, DAGraphEdgeFreeSetsAndCycleChecks)
{
    uint64_t uBefore = LiveBlocks();
    int iData[4];
    DAGRAPH *psGraph = DAGraph_Create(psState, 0);
    for (uint32_t uV = 0; uV < 4; uV++)
        EXPECT_EQ(DAGraph_AddVertex(psState, psGraph, &iData[uV]), uV);
    EXPECT_EQ(SetMembers(&psGraph->sNoPredecessors), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(SetMembersDescending(&psGraph->sNoSuccessors), (std::vector<uint32_t>{3, 2, 1, 0}));

    DAGraph_AddEdge(psState, psGraph, 0, 1);
    DAGraph_AddEdge(psState, psGraph, 0, 1);
    EXPECT_EQ(DAGraph_OutgoingEdgeCount(psGraph, 0), 1U);
    EXPECT_EQ(SetMembers(&psGraph->sNoPredecessors), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(SetMembersDescending(&psGraph->sNoSuccessors), (std::vector<uint32_t>{3, 2, 1}));
    ExpectInternalError([&] { DAGraph_AddEdge(psState, psGraph, 1, 0); },
                        "!DAGraph_IsEdge(psState, psGraph, uDestVertex, uSrcVertex)");
    ExpectInternalError([&] { DAGraph_AddEdge(psState, psGraph, 2, 2); },
                        "uSrcVertex != uDestVertex");
    ExpectInternalError([&] { DAGraph_AddEdge(psState, psGraph, 2, 4); },
                        "uDestVertex < psGraph->uVertexCount");
    ExpectInternalError([&] { DAGraph_IsConnected(psState, psGraph, 0, 1); },
                        "psGraph->psConnectedMatrix != NULL");

    DAGraph_ComputeConnectedMatrix(psState, psGraph);
    DAGraph_AddEdge(psState, psGraph, 1, 2);
    EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, 2));
    ExpectInternalError([&] { DAGraph_AddEdge(psState, psGraph, 2, 0); },
                        "psGraph->psConnectedMatrix == NULL || !DAGraph_IsConnected");

    DAGRAPH_AVAILABLE_ITERATOR sIter;
    DAGraph_AvailableIterator_Initialize(psGraph, &sIter);
    ASSERT_TRUE(DAGraph_AvailableIterator_Continue(&sIter));
    EXPECT_EQ(DAGraph_IteratorGetInst(&sIter), &iData[0]);
    DAGraph_AvailableIterator_Next(&sIter);
    EXPECT_EQ(DAGraph_IteratorGetVertex(&sIter), 3U);

    DAGRAPH_SUCCESSOR_ITERATOR sSucc;
    EXPECT_EQ(DAGraph_FirstSuccessor(psState, psGraph, 1, &sSucc), 2U);
    EXPECT_EQ(DAGraph_NextSuccessor(&sSucc), DAGRAPH_NO_VERTEX);
    EXPECT_EQ(DAGraph_FirstSuccessor(psState, psGraph, 3, &sSucc), DAGRAPH_NO_VERTEX);

    /* A removed vertex leaves both sets, and an unlinked edge puts its ends back. */
    DAGraph_UnlinkEdge(psState, psGraph, 1, 2);
    EXPECT_FALSE(DAGraph_IsEdge(psState, psGraph, 1, 2));
    EXPECT_EQ(SetMembers(&psGraph->sNoPredecessors), (std::vector<uint32_t>{0, 2, 3}));
    DAGraph_RemoveVertex(psState, psGraph, 3);
    EXPECT_EQ(DAGraph_IncomingEdgeCount(psGraph, 3), DAGRAPH_REMOVED_VERTEX);
    EXPECT_EQ(SetMembers(&psGraph->sNoPredecessors), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(SetMembersDescending(&psGraph->sNoSuccessors), (std::vector<uint32_t>{2, 1}));

    /* A removed vertex's closure row reads as empty at once. */
    EXPECT_TRUE(DAGraph_IsConnected(psState, psGraph, 0, 2));
    DAGraph_RemoveVertex(psState, psGraph, 2);
    EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, 0, 2));
    EXPECT_FALSE(DAGraph_IsConnected(psState, psGraph, 1, 2));
    EXPECT_GT(LiveBlocks(), uBefore);
    DAGraph_Free(psState, &psGraph);
    EXPECT_EQ(psGraph, nullptr);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* A closure row widens below and above the words it holds, keeps its bits where it moves them, and
 * clearing a bit it does not span stores nothing. */
TEST_F(GraphsTest, ClosureRowsWidenEitherWayAndKeepTheirBits)
{
    uint64_t uBefore = LiveBlocks();
    auto fnVertices = [](const DAGRAPH_CLOSURE_ROW *psRow) {
        std::vector<uint32_t> auHeld;
        DAGraphClosureRow_ForEachColumn(psRow,
                                        [&](uint32_t uVertex) { auHeld.push_back(uVertex); });
        return auHeld;
    };
    DAGRAPH_CLOSURE_ROW sRow = {nullptr, 0, 0};
    DAGraphClosureRow_Set(psState, &sRow, 700, false);
    EXPECT_EQ(sRow.uWordCount, 0U);
    DAGraphClosureRow_Set(psState, &sRow, 700, true);
    EXPECT_EQ(fnVertices(&sRow), (std::vector<uint32_t>{700}));
    DAGraphClosureRow_Set(psState, &sRow, 5, true);
    DAGraphClosureRow_Set(psState, &sRow, 2000, true);
    EXPECT_EQ(fnVertices(&sRow), (std::vector<uint32_t>{5, 700, 2000}));

    DAGRAPH_CLOSURE *psClosure = DAGraphClosure_Create(psState, 2);
    DAGraphClosure_Set(psState, psClosure, 0, 1000, true);
    DAGraphClosure_OrRow(psState, psClosure, 0, &sRow);
    DAGraphClosure_Set(psState, psClosure, 0, 700, false);
    DAGraphClosure_Set(psState, psClosure, 9, 64, true); /* past the rows made */
    DAGraphClosure_OrRowOf(psState, psClosure, 1, 0);
    DAGraphClosure_OrRowOf(psState, psClosure, 1, 9);
    EXPECT_EQ(fnVertices(DAGraphClosure_Row(psClosure, 1)),
              (std::vector<uint32_t>{5, 64, 1000, 2000}));
    EXPECT_TRUE(DAGraphClosure_Test(psClosure, 1, 64));
    EXPECT_FALSE(DAGraphClosure_Test(psClosure, 1, 63));
    EXPECT_FALSE(DAGraphClosure_Test(psClosure, 1, 4));
    EXPECT_FALSE(DAGraphClosure_Test(psClosure, 1, 2001));
    EXPECT_FALSE(DAGraphClosure_Test(psClosure, 40, 5));
    DAGraphClosure_ClearRow(psState, psClosure, 1);
    EXPECT_EQ(DAGraphClosure_Row(psClosure, 1), nullptr);
    EXPECT_EQ(DAGraphClosure_Row(psClosure, 3), nullptr);
    DAGraphClosureRow_Free(psState, &sRow);
    DAGraphClosure_Free(psState, &psClosure);
    EXPECT_EQ(psClosure, nullptr);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* A vertex keeps its first few edges itself and moves to a list past them: through appends and
 * removals on either side of the move, a walk sees the values in the order a list alone would. */
TEST_F(GraphsTest, VertexEdgesWalkInTheOrderOfAList)
{
    uint64_t uBefore = LiveBlocks();
    auto fnOrder = [](auto &&fnWalk) {
        std::vector<uint32_t> auSeen;
        fnWalk([&](uint32_t uValue) { auSeen.push_back(uValue); });
        return auSeen;
    };
    DAGRAPH_EDGES sEdges;
    DAGraphEdges_Init(&sEdges);
    ADJACENCY_LIST sList;
    AdjacencyList_Init(&sList);
    const struct {
        bool bAppend;
        uint32_t uValue;
    } asSteps[] = {{true, 1}, {true, 2},  {true, 3},  {false, 1}, {true, 4},  {true, 5},
                   {true, 6}, {false, 4}, {false, 6}, {true, 7},  {false, 2}, {true, 8}};
    for (const auto &sStep : asSteps) {
        if (sStep.bAppend) {
            DAGraphEdges_Append(psState, &sEdges, sStep.uValue);
            AdjacencyList_Append(psState, &sList, sStep.uValue);
        } else {
            DAGraphEdges_Remove(psState, &sEdges, sStep.uValue);
            AdjacencyList_Remove(psState, &sList, sStep.uValue);
        }
        auto auEdges = fnOrder([&](auto fnSee) {
            DAGRAPH_EDGES_ITERATOR sIter;
            for (DAGraphEdgesIterator_Initialize(&sEdges, &sIter);
                 DAGraphEdgesIterator_Continue(&sIter); DAGraphEdgesIterator_Next(&sIter))
                fnSee(DAGraphEdgesIterator_Current(&sIter));
        });
        auto auList = fnOrder([&](auto fnSee) {
            ADJACENCY_LIST_ITERATOR sIter;
            for (AdjacencyListIterator_Initialize(&sList, &sIter);
                 AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
                fnSee(AdjacencyListIterator_Current(&sIter));
        });
        ASSERT_EQ(auEdges, auList)
            << (sStep.bAppend ? "after appending " : "after removing ") << sStep.uValue;
        ASSERT_EQ(DAGraphEdges_Count(&sEdges), AdjacencyList_Count(&sList));
        EXPECT_EQ(DAGraphEdges_Contains(&sEdges, 5), AdjacencyList_Contains(&sList, 5));
    }
    ExpectInternalError([&] { DAGraphEdges_Remove(psState, &sEdges, 99); }, "adjacency_list.cpp");
    DAGraphEdges_Free(psState, &sEdges);
    AdjacencyList_Free(psState, &sList);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* Sixteen chains interleaved through the vertex numbers, as a block advances independent work in
 * turn: each row holds its own chain, and in the words of that chain alone, where rows by vertex
 * number would span every vertex since the chain began (about 8,200 words here). */
TEST_F(GraphsTest, ClosureRowsOfInterleavedChainsSpanOnlyTheirChain)
{
    const uint32_t uChains = 16, uLength = 64, uCount = uChains * uLength;
    DAGRAPH *psGraph = DAGraph_Create(psState, uCount);
    for (uint32_t uV = 0; uV < uCount; uV++)
        DAGraph_AddVertex(psState, psGraph, nullptr);
    for (uint32_t uV = uChains; uV < uCount; uV++)
        DAGraph_AddEdge(psState, psGraph, uV - uChains, uV);
    DAGraph_ComputeConnectedMatrix(psState, psGraph);
    const DAGRAPH_CLOSURE *psClosure = psGraph->psConnectedMatrix;
    uint64_t uWords = 0;
    for (uint32_t uV = 0; uV < uCount; uV++) {
        const DAGRAPH_CLOSURE_ROW *psRow = DAGraphClosure_Row(psClosure, uV);
        uWords += psRow != nullptr ? psRow->uWordCount : 0;
        std::vector<uint32_t> auHeld, auChain;
        DAGraphClosure_ForEachVertex(psClosure, uV,
                                     [&](uint32_t uHeld) { auHeld.push_back(uHeld); });
        std::sort(auHeld.begin(), auHeld.end());
        for (uint32_t uEarlier = uV % uChains; uEarlier < uV; uEarlier += uChains)
            auChain.push_back(uEarlier);
        ASSERT_EQ(auHeld, auChain) << "vertex " << uV;
    }
    EXPECT_LE(uWords, 2ull * uCount);
    DAGraph_Free(psState, &psGraph);
}

/* The edge-free sets follow edges made and dropped at random over a graph that grows past its
 * first size and spans several words of the sets' second level; walks from any point, up or down,
 * meet the members a reference set holds, and a vertex that leaves the graph leaves both. */
/* Freeing a graph reads its vertices only while one holds an edge list beyond its inline edges:
 * every way a list comes and goes must keep that count, or the free leaves lists behind. */
TEST_F(GraphsTest, DAGraphFreeReleasesEveryEdgeListHoweverItsVerticesLeft)
{
    const uint32_t uFan = DAGRAPH_INLINE_EDGES + 2, uSink = 2, uFirstFan = 3;
    struct CASE {
        const char *pszName;
        std::function<void(DAGRAPH *)> fnBeforeFree;
        uint32_t uListsLeft;
    } asCases[] = {
        {"all held", [](DAGRAPH *) {}, 3},
        {"one end unlinked",
         [&](DAGRAPH *psGraph) {
             DAGraph_UnlinkEdgesOf(psState, psGraph, 0, true, nullptr, nullptr);
         },
         2},
        {"removed holding its list",
         [&](DAGRAPH *psGraph) { DAGraph_RemoveVertex(psState, psGraph, uSink); }, 2},
        {"every vertex removed",
         [&](DAGRAPH *psGraph) {
             for (uint32_t uV = 0; uV < uFirstFan + uFan; uV++) {
                 DAGraph_UnlinkEdgesOf(psState, psGraph, uV, true, nullptr, nullptr);
                 DAGraph_UnlinkEdgesOf(psState, psGraph, uV, false, nullptr, nullptr);
                 DAGraph_RemoveVertex(psState, psGraph, uV);
             }
         },
         0},
        {"unlinked then linked again",
         [&](DAGRAPH *psGraph) {
             DAGraph_UnlinkEdgesOf(psState, psGraph, uSink, false, nullptr, nullptr);
             for (uint32_t uF = 0; uF < uFan; uF++)
                 DAGraph_AddEdge(psState, psGraph, uFirstFan + uF, uSink);
         },
         3},
    };
    for (const CASE &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        uint64_t uBefore = LiveBlocks();
        DAGRAPH *psGraph = DAGraph_Create(psState, 0);
        for (uint32_t uV = 0; uV < uFirstFan + uFan; uV++)
            DAGraph_AddVertex(psState, psGraph, nullptr);
        /* Vertices 0 and 1 lead to every fan vertex and every fan vertex to the sink: two
         * successor lists and one predecessor list, the fan vertices' own edges inline. */
        for (uint32_t uF = 0; uF < uFan; uF++) {
            DAGraph_AddEdge(psState, psGraph, 0, uFirstFan + uF);
            DAGraph_AddEdge(psState, psGraph, 1, uFirstFan + uF);
            DAGraph_AddEdge(psState, psGraph, uFirstFan + uF, uSink);
        }
        EXPECT_EQ(psGraph->uListCount, 3u);
        sCase.fnBeforeFree(psGraph);
        EXPECT_EQ(psGraph->uListCount, sCase.uListsLeft);
        DAGraph_Free(psState, &psGraph);
        EXPECT_EQ(LiveBlocks(), uBefore);
    }
}

TEST_F(GraphsTest, DAGraphEdgeFreeSetsFollowEdgesAcrossTheirWords)
{
    uint64_t uBefore = LiveBlocks();
    const uint32_t uCount = 3 * 4096 + 70;
    std::mt19937 sRng(7);
    DAGRAPH *psGraph = DAGraph_Create(psState, 100);
    for (uint32_t uV = 0; uV < uCount; uV++)
        DAGraph_AddVertex(psState, psGraph, nullptr);
    std::vector<uint32_t> auIn(uCount), auOut(uCount);
    std::set<std::pair<uint32_t, uint32_t>> sEdges;
    std::vector<bool> abGone(uCount);
    /* Vertices near the words' and the second level's edges, and some anywhere. */
    std::vector<uint32_t> auPick = {0,    1,    63,   64,   65,   127,
                                    4095, 4096, 4097, 8191, 8192, uCount - 1};
    for (uint32_t uAt = 0; uAt < 40; uAt++)
        auPick.push_back(sRng() % uCount);
    auto fnCheck = [&](const char *pszAfter) {
        std::vector<uint32_t> auNoPreds, auNoSuccs;
        for (uint32_t uV = 0; uV < uCount; uV++) {
            if (abGone[uV])
                continue;
            if (auIn[uV] == 0)
                auNoPreds.push_back(uV);
            if (auOut[uV] == 0)
                auNoSuccs.insert(auNoSuccs.begin(), uV);
        }
        ASSERT_EQ(SetMembers(&psGraph->sNoPredecessors), auNoPreds) << pszAfter;
        ASSERT_EQ(SetMembersDescending(&psGraph->sNoSuccessors), auNoSuccs) << pszAfter;
        std::set<uint32_t> sPreds(auNoPreds.begin(), auNoPreds.end());
        for (uint32_t uFrom : auPick) {
            auto itAbove = sPreds.upper_bound(uFrom);
            auto itBelow = sPreds.lower_bound(uFrom);
            ASSERT_EQ(DAGraphSet_Next(&psGraph->sNoPredecessors, uFrom),
                      itAbove == sPreds.end() ? DAGRAPH_NO_VERTEX : *itAbove)
                << pszAfter << ", above " << uFrom;
            ASSERT_EQ(DAGraphSet_Previous(&psGraph->sNoPredecessors, uFrom),
                      itBelow == sPreds.begin() ? DAGRAPH_NO_VERTEX : *std::prev(itBelow))
                << pszAfter << ", below " << uFrom;
        }
    };
    fnCheck("no edges");
    /* Edges into and out of the picked vertices empty whole words, then the edges go again. */
    for (uint32_t uStep = 0; uStep < 6000; uStep++) {
        uint32_t uA = sRng() % uCount,
                 uB = uStep % 2 == 0 ? auPick[sRng() % auPick.size()] : sRng() % uCount;
        if (uA == uB)
            continue;
        if (uA > uB)
            std::swap(uA, uB);
        if (!sEdges.insert({uA, uB}).second)
            continue;
        DAGraph_AddEdge(psState, psGraph, uA, uB);
        auOut[uA]++;
        auIn[uB]++;
    }
    for (uint32_t uV = 4096; uV < 4096 + 128; uV++)
        if (auIn[uV] == 0 && uV + 1 < uCount && sEdges.insert({0, uV}).second) {
            DAGraph_AddEdge(psState, psGraph, 0, uV);
            auOut[0]++;
            auIn[uV]++;
        }
    fnCheck("edges added");
    std::vector<std::pair<uint32_t, uint32_t>> asEdges(sEdges.begin(), sEdges.end());
    std::shuffle(asEdges.begin(), asEdges.end(), sRng);
    for (size_t uAt = 0; uAt < asEdges.size() / 2; uAt++) {
        DAGraph_UnlinkEdge(psState, psGraph, asEdges[uAt].first, asEdges[uAt].second);
        auOut[asEdges[uAt].first]--;
        auIn[asEdges[uAt].second]--;
    }
    fnCheck("half the edges dropped");
    for (uint32_t uV : auPick) {
        if (abGone[uV])
            continue;
        DAGraph_UnlinkEdgesOf(psState, psGraph, uV, true, nullptr, nullptr);
        DAGraph_UnlinkEdgesOf(psState, psGraph, uV, false, nullptr, nullptr);
        DAGraph_RemoveVertex(psState, psGraph, uV);
        abGone[uV] = true;
        for (size_t uAt = asEdges.size() / 2; uAt < asEdges.size(); uAt++)
            if (asEdges[uAt].first == uV || asEdges[uAt].second == uV) {
                auOut[asEdges[uAt].first]--;
                auIn[asEdges[uAt].second]--;
            }
    }
    fnCheck("picked vertices removed");
    DAGraph_Free(psState, &psGraph);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

TEST_F(GraphsTest, DAGraphClosureMatchesReferenceOnRandomEdges)
{
    uint64_t uBefore = LiveBlocks();
    /* The larger graph's rows span several words, and its edges, running either way between
     * vertex numbers, widen rows below and above what they hold. */
    const struct {
        uint32_t uCount, uSteps;
    } asSizes[] = {{60, 150}, {200, 500}};
    for (uint32_t uRun = 0; uRun < 8; uRun++) {
        const uint32_t uCount = asSizes[uRun / 4].uCount, uSteps = asSizes[uRun / 4].uSteps;
        std::mt19937 sRng(uRun % 4 + 1);
        DAGRAPH *psGraph = DAGraph_Create(psState, uCount / 2);
        for (uint32_t uV = 0; uV < uCount; uV++)
            DAGraph_AddVertex(psState, psGraph, nullptr);
        DAGraph_ComputeConnectedMatrix(psState, psGraph);

        /* Edges from lower to higher numbers of a shuffled order, so any order of adding is
         * acyclic. */
        std::vector<uint32_t> auRank(uCount);
        for (uint32_t uV = 0; uV < uCount; uV++)
            auRank[uV] = uV;
        std::shuffle(auRank.begin(), auRank.end(), sRng);
        std::set<std::pair<uint32_t, uint32_t>> sEdges;
        for (uint32_t uStep = 0; uStep < uSteps; uStep++) {
            uint32_t uA = auRank[sRng() % uCount], uB = auRank[sRng() % uCount];
            if (uA == uB)
                continue;
            if (std::find(auRank.begin(), auRank.end(), uA) >
                std::find(auRank.begin(), auRank.end(), uB))
                std::swap(uA, uB);
            DAGraph_AddEdge(psState, psGraph, uA, uB);
            sEdges.insert({uA, uB});
        }
        auto asReaches = ReferenceClosure(uCount, sEdges);
        DAGRAPH_CLOSURE *psIncremental = psGraph->psConnectedMatrix;
        psGraph->psConnectedMatrix = nullptr;
        DAGraph_ComputeConnectedMatrix(psState, psGraph);
        std::vector<uint32_t> auNoPreds, auNoSuccs;
        for (uint32_t uDest = 0; uDest < uCount; uDest++) {
            for (uint32_t uSrc = 0; uSrc < uCount; uSrc++) {
                bool bPath = asReaches[uDest].count(uSrc) != 0;
                ASSERT_EQ(DAGraph_IsConnected(psState, psGraph, uSrc, uDest), bPath)
                    << uSrc << "->" << uDest;
                ASSERT_EQ(DAGraphClosure_Test(psIncremental, uDest, uSrc), bPath)
                    << uSrc << "->" << uDest;
                ASSERT_EQ(DAGraph_IsEdge(psState, psGraph, uSrc, uDest),
                          sEdges.count({uSrc, uDest}) != 0);
            }
            std::vector<uint32_t> auPreds, auSuccs;
            for (const auto &sEdge : sEdges) {
                if (sEdge.second == uDest)
                    auPreds.push_back(sEdge.first);
                if (sEdge.first == uDest)
                    auSuccs.push_back(sEdge.second);
            }
            std::sort(auPreds.begin(), auPreds.end());
            std::sort(auSuccs.begin(), auSuccs.end());
            ASSERT_EQ(EdgeValues(&psGraph->asVertices[uDest].sPredecessors), auPreds);
            ASSERT_EQ(EdgeValues(&psGraph->asVertices[uDest].sSuccessors), auSuccs);
            if (auPreds.empty())
                auNoPreds.push_back(uDest);
            if (auSuccs.empty())
                auNoSuccs.insert(auNoSuccs.begin(), uDest);
        }
        EXPECT_EQ(SetMembers(&psGraph->sNoPredecessors), auNoPreds);
        EXPECT_EQ(SetMembersDescending(&psGraph->sNoSuccessors), auNoSuccs);

        /* Some rows alone: those hold what the whole closure's do, the rest hold nothing, the
         * rows built on the way are gone, and the closure refuses a path question. */
        std::vector<uint8_t> abWanted(uCount);
        for (uint32_t uV = 0; uV < uCount; uV++)
            abWanted[uV] = uV % 3 == uRun % 3 ? 1 : 0;
        DAGraph_ComputeClosureRowsOf(psState, psGraph, abWanted.data());
        for (uint32_t uDest = 0; uDest < uCount; uDest++) {
            std::set<uint32_t> sHeld;
            DAGraphClosure_ForEachVertex(psGraph->psConnectedMatrix, uDest,
                                         [&](uint32_t uV) { sHeld.insert(uV); });
            if (abWanted[uDest] != 0)
                ASSERT_EQ(sHeld, asReaches[uDest]) << "vertex " << uDest;
            else
                ASSERT_EQ(DAGraphClosure_Row(psGraph->psConnectedMatrix, uDest), nullptr)
                    << "vertex " << uDest;
        }
        ExpectInternalError([&] { DAGraph_IsConnected(psState, psGraph, 0, 1); },
                            "!psGraph->psConnectedMatrix->bPartial");
        DAGraphClosure_Free(psState, &psIncremental);
        DAGraph_Free(psState, &psGraph);
    }
    EXPECT_EQ(LiveBlocks(), uBefore);
}

} // namespace
