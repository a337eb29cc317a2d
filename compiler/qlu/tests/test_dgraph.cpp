/* Dependency graphs of small blocks, checked edge by edge, and scheduling and merging over them. */
#include "dgraph.h"
#include "inst_mem.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir_fixture.h"
#include "opt/reggroup.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace {

class DGraphTest : public IrTest {
protected:
    void TearDown() override
    {
        if (psDep != nullptr)
            Do([&] { DGraph_Free(psState, &psDep); });
        IrTest::TearDown();
    }

    void Build(const DEP_CALLBACKS *psCallbacks = nullptr, bool bOrderAll = false)
    {
        Do([&] {
            psDep = DGraph_Create(psState);
            DGraph_Build(psDep, psBlock, psCallbacks, bOrderAll);
        });
    }

    /* Every edge as "a>b", in vertex order; a failure shows the whole graph. */
    std::string Edges()
    {
        std::ostringstream sOut;
        DAGRAPH *psGraph = psDep->psGraph;
        for (uint32_t uFrom = 0; uFrom < psGraph->uVertexCount; uFrom++)
            for (uint32_t uTo = 0; uTo < psGraph->uVertexCount; uTo++)
                if (uFrom != uTo && DAGraph_IsEdge(psState, psGraph, uFrom, uTo))
                    sOut << (sOut.tellp() > 0 ? " " : "") << uFrom << ">" << uTo;
        return sOut.str();
    }

    /* After each merge the closure the merge kept is the one a rebuild from the edges gives. */
    void ExpectMergesKeepTheClosure(const std::vector<std::pair<uint32_t, uint32_t>> &asMerges)
    {
        const uint32_t uCount = psDep->uBlockInstructionCount;
        auto Closure = [&]() {
            std::vector<bool> abDependent;
            for (uint32_t uFrom = 0; uFrom < uCount; uFrom++)
                for (uint32_t uTo = 0; uTo < uCount; uTo++) {
                    const bool bLive = DGraph_InstAt(psDep, uFrom) != nullptr &&
                                       DGraph_InstAt(psDep, uTo) != nullptr;
                    abDependent.push_back(bLive && uFrom != uTo &&
                                          DGraph_IsDependent(psDep, uFrom, uTo));
                }
            return abDependent;
        };
        Do([&] { DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph); });
        for (const auto &sMerge : asMerges) {
            SCOPED_TRACE(std::to_string(sMerge.first) + " takes " + std::to_string(sMerge.second));
            std::vector<bool> abKept, abRebuilt;
            Do([&] {
                DGraph_MergeInst(psDep, sMerge.first, sMerge.second);
                abKept = Closure();
                DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph);
                abRebuilt = Closure();
            });
            EXPECT_EQ(abKept, abRebuilt);
        }
    }

    /* An empty block and no graph, for the next case. */
    void Fresh()
    {
        TearDown();
        SetUp();
        psDep = nullptr;
    }

    DEP_STATE *psDep = nullptr;
};

TEST_F(DGraphTest, RegisterDependencies)
{
    PlaceMov(10, 1);  /* 0 writes t10 */
    PlaceMov(11, 10); /* 1 reads t10 */
    PlaceMov(10, 2);  /* 2 writes t10 again: after the read and after the first write */
    PlaceMov(12, 11); /* 3 reads t11 */
    PlaceMov(13, 11); /* 4 reads t11: no edge between the readers */
    Build();
    EXPECT_EQ(Edges(), "0>1 0>2 1>2 1>3 1>4");
    EXPECT_EQ(psDep->uBlockInstructionCount, 5U);
}

/* Given no array, the build walks the block itself ahead of where it is: around that distance
 * (the first instructions, the last ones, a block no longer than it) it must reach every
 * instruction once, in order, and give the graph an array gives. */
TEST_F(DGraphTest, ABuildWalkingTheBlockGivesTheGraphOfTheBlocksArray)
{
    for (uint32_t uCount : {1u, 2u, 16u, 17u, 18u, 40u}) {
        SCOPED_TRACE(std::to_string(uCount) + " instructions");
        Fresh();
        std::vector<INST *> apsInsts;
        for (uint32_t uInst = 0; uInst < uCount; uInst++)
            apsInsts.push_back(PlaceMov(10 + uInst % 5, 10 + (uInst + 3) % 5));
        Build();
        const std::string sFromArray = Edges();
        Do([&] {
            DGraph_Free(psState, &psDep);
            psDep = DGraph_Create(psState);
            DGraph_BuildInOrder(psDep, psBlock, nullptr, psBlock->uInstCount, nullptr, false);
        });
        ASSERT_NE(psDep->psGraph, nullptr);
        EXPECT_EQ(Edges(), sFromArray);
        for (uint32_t uInst = 0; uInst < uCount; uInst++)
            EXPECT_EQ(DGraph_InstAt(psDep, uInst), apsInsts[uInst]) << uInst;
    }
}

bool AlwaysNoEdge(COMPILER_STATE *, void *pvUser, INST *, uint32_t, INST *, uint32_t)
{
    ++*static_cast<uint32_t *>(pvUser);
    return true;
}

TEST_F(DGraphTest, CallerVetoesReadThenWrite)
{
    PlaceMov(11, 10);
    PlaceMov(10, 2);
    uint32_t uCalls = 0;
    DEP_CALLBACKS sCallbacks{&uCalls, AlwaysNoEdge, nullptr, nullptr, nullptr,
                             nullptr, nullptr,      nullptr, nullptr};
    Build(&sCallbacks);
    EXPECT_EQ(Edges(), "");
    EXPECT_EQ(uCalls, 1U);
}

bool CountedNoEdge(COMPILER_STATE *, void *pvUser, INST *, uint32_t, INST *, uint32_t)
{
    ++*static_cast<uint32_t *>(pvUser);
    return true;
}

bool EveryEdgeImplied(COMPILER_STATE *, void *, INST *, INST *)
{
    return true;
}

uint32_t OneEdgeClass(COMPILER_STATE *, void *, INST *)
{
    return 0;
}

/* Two registers, each written and read a thousand times, with filters that leave out every
 * edge into a write for the whole of its class: each earlier access is asked about once or
 * twice, not again by every later write, and the graph is the one a walk of everything gives. */
TEST_F(DGraphTest, WritesVetoedForTheirWholeClassAreNotAskedAboutAgain)
{
    const uint32_t STEPS = 2000;
    for (uint32_t u = 0; u < STEPS; u++)
        PlaceMov(10 + u % 2, 10 + (u + 1) % 2);
    uint32_t uCalls = 0;
    DEP_CALLBACKS sClassed{&uCalls, CountedNoEdge, CountedNoEdge,    nullptr,     nullptr,
                           nullptr, nullptr,       EveryEdgeImplied, OneEdgeClass};
    Build(&sClassed);
    EXPECT_LT(uCalls, 4 * STEPS);
    std::string sClassedEdges = Edges();
    Do([&] { DGraph_Free(psState, &psDep); });
    DEP_CALLBACKS sUnclassed = sClassed;
    sUnclassed.pfnEdgeClass = nullptr;
    Build(&sUnclassed);
    EXPECT_EQ(sClassedEdges, Edges());
}

TEST_F(DGraphTest, PredicateWritesFollowReadersOfThePreviousPredicate)
{
    INST *psTest = Place(IMOVPRED);
    INST *psUse = PlaceMov(20, 1);
    INST *psTest2 = Place(IMOVPRED);
    Do([&] {
        SetDest(psState, psTest, 0, QLU_REGTYPE_PREDICATE, 1);
        SetSrc(psState, psTest, 0, QLU_REGTYPE_TEMP, 2);
        ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 1);
        SetInstPredicate(psState, psUse, &sPred, false);
        SetDest(psState, psTest2, 0, QLU_REGTYPE_PREDICATE, 2);
        SetSrc(psState, psTest2, 0, QLU_REGTYPE_TEMP, 3);
    });
    Build();
    EXPECT_EQ(Edges(), "0>1 1>2");
}

/* Accesses to the elements of a four-element temporary array: two elements are apart unless one
 * access may touch any element (indexed, or the whole array). Once arrays sit in registers the
 * elements are those temporaries, and a plain temporary meets the element it is. */
TEST_F(DGraphTest, RegisterArrayElementsAreOrderedOnlyWhereTheyMayMeet)
{
    enum KIND { WRITE, READ, INDEXED_WRITE, INDEXED_READ, WHOLE_READ, TEMP_READ, OTHER_READ };
    struct ACCESS {
        KIND eKind;
        uint32_t uElement; /* the element, or the temporary of TEMP_READ */
    };
    const uint32_t BASE = 200; /* where the mapped array lives */
    const struct {
        const char *pszName;
        bool bMapped;
        std::vector<ACCESS> asAccesses;
        const char *pszEdges;
    } asCases[] = {
        {"same element", false, {{WRITE, 1}, {READ, 1}, {WRITE, 1}}, "0>1 0>2 1>2"},
        {"other elements", false, {{WRITE, 0}, {READ, 1}, {WRITE, 1}, {READ, 0}}, "0>3 1>2"},
        {"another array's element", false, {{WRITE, 1}, {OTHER_READ, 1}}, ""},
        {"indexed read",
         false,
         {{WRITE, 0}, {WRITE, 3}, {INDEXED_READ, 0}, {WRITE, 2}},
         "0>2 1>2 2>3"},
        {"indexed write", false, {{READ, 0}, {INDEXED_WRITE, 2}, {READ, 3}}, "0>1 1>2"},
        {"whole array read",
         false,
         {{WRITE, 0}, {WRITE, 3}, {WHOLE_READ, 0}, {WRITE, 1}},
         "0>2 1>2 2>3"},
        {"mapped elements",
         true,
         {{WRITE, 1}, {TEMP_READ, BASE + 1}, {TEMP_READ, BASE + 2}},
         "0>1"},
        {"mapped indexed read",
         true,
         {{WRITE, 3}, {INDEXED_READ, 0}, {TEMP_READ, BASE + 3}},
         "0>1 0>2"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Fresh();
        uint32_t uArray = 0, uOther = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 4);
            uOther = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 4);
            psState->apsVecArrayReg[uArray]->uBaseReg = BASE;
            psState->apsVecArrayReg[uOther]->uBaseReg = BASE + 4;
            psState->uNumRegisters = std::max(psState->uNumRegisters, BASE + 8);
            if (sCase.bMapped)
                psState->uFlags2 |= QLU_FLAGS2_VEC_ARRAYS_MAPPED;
        });
        for (uint32_t uAt = 0; uAt < sCase.asAccesses.size(); uAt++) {
            const ACCESS &sAccess = sCase.asAccesses[uAt];
            ARG sElement = Reg(QLU_REGTYPE_REGARRAY, sAccess.eKind == OTHER_READ ? uOther : uArray);
            sElement.uArrayOffset = sAccess.uElement;
            /* Written values and indices come from a temporary nothing writes, and each read lands
             * in its own: those add no edges of their own. */
            const ARG sUnwritten = Reg(QLU_REGTYPE_TEMP, 1),
                      sRead = Reg(QLU_REGTYPE_TEMP, 10 + uAt);
            switch (sAccess.eKind) {
            case WRITE:
                PlaceCopy(sElement, sUnwritten);
                break;
            case READ:
            case OTHER_READ:
                PlaceCopy(sRead, sElement);
                break;
            case TEMP_READ:
                PlaceCopy(sRead, Reg(QLU_REGTYPE_TEMP, sAccess.uElement));
                break;
            case WHOLE_READ:
                PlaceCopy(sRead, Reg(QLU_REGTYPE_WHOLEARRAY, uArray));
                break;
            case INDEXED_READ:
            case INDEXED_WRITE: {
                const bool bWrite = sAccess.eKind == INDEXED_WRITE;
                INST *psInst = Place(bWrite ? IIDXSTORE : IIDXLOAD);
                Do([&] {
                    SetSrcFromArg(psState, psInst, 1, &sUnwritten);
                    psInst->u.psIdxRW->uCopySizeInBytes = 4;
                    psInst->u.psIdxRW->uIndexAlignment = 1;
                    psInst->u.psIdxRW->uIndexUnits = 4;
                    if (bWrite) {
                        SetDestFromArg(psState, psInst, 0, &sElement);
                        SetSrcFromArg(psState, psInst, 0, &sUnwritten);
                    } else {
                        SetSrcFromArg(psState, psInst, 0, &sElement);
                        SetDestFromArg(psState, psInst, 0, &sRead);
                    }
                });
                break;
            }
            }
        }
        Build();
        EXPECT_EQ(Edges(), sCase.pszEdges);
    }
}

TEST_F(DGraphTest, BuffersAndBarriers)
{
    PlaceMemory(IST, 1);
    PlaceMemory(IST, 2);
    PlaceMemory(IST, MEMDEP_WHOLE_BUFFER);
    PlaceMemory(IST, 1);
    Place(IPHAS);
    Build();
    /* Buffers 1 and 2 are unordered; the whole-buffer store follows both and precedes the next. */
    EXPECT_EQ(Edges(), "0>2 0>3 0>4 1>2 1>4 2>3 2>4 3>4");
}

/* Memory accesses with places: a table from instruction to place (none for unplaced ones) and a
 * resource-write check that vetoes a fixed share of the pairs it is asked about. */
struct PlacedAccesses {
    std::map<const INST *, DEP_MEM_PLACE> sPlaces;
    std::map<const INST *, uint32_t> sOrder;
    static bool Place(COMPILER_STATE *, void *pv, INST *psInst, DEP_MEM_PLACE *psPlace)
    {
        auto *ps = static_cast<PlacedAccesses *>(pv);
        auto it = ps->sPlaces.find(psInst);
        if (it == ps->sPlaces.end())
            return false;
        *psPlace = it->second;
        return true;
    }
    static bool Vetoed(uint32_t uEarlier, uint32_t uLater)
    {
        return (uEarlier * 7 + uLater) % 3 == 0;
    }
    static bool VetoWrite(COMPILER_STATE *, void *pv, INST *psEarlier, uint32_t, INST *psLater,
                          uint32_t)
    {
        auto *ps = static_cast<PlacedAccesses *>(pv);
        return Vetoed(ps->sOrder.at(psEarlier), ps->sOrder.at(psLater));
    }
};

/* Random blocks of loads and stores over two buffers, most of them placed in one of three address
 * classes: the graph found through the places is the one the rule gives pair by pair (placed pairs
 * by class and bytes, whichever reads; other writes by the check; other reads after writes always).
 */
TEST_F(DGraphTest, PlacedAccessesAreOrderedByClassAndBytes)
{
    for (uint32_t uSeed = 1; uSeed <= 6; uSeed++) {
        SCOPED_TRACE(uSeed);
        Fresh();
        std::mt19937 sRng(uSeed);
        auto Below = [&](uint32_t uLimit) { return uint32_t(sRng() % uLimit); };
        PlacedAccesses sAccesses;
        struct ACCESS {
            bool bWrite;
            uint32_t uBuffer;
            bool bPlaced;
            DEP_MEM_PLACE sPlace;
        };
        std::vector<ACCESS> asAccesses;
        for (uint32_t uInst = 0; uInst < 120; uInst++) {
            ACCESS s{Below(3) == 0, Below(2), Below(5) != 0, {}};
            uint32_t uStart = 4 * Below(24);
            s.sPlace = {Below(3), uStart, uStart + 4 * (1 + Below(uInst % 7 == 0 ? 8 : 2))};
            INST *psInst = PlaceMemory(s.bWrite ? IST : ILD, s.uBuffer);
            sAccesses.sOrder[psInst] = uInst;
            if (s.bPlaced)
                sAccesses.sPlaces[psInst] = s.sPlace;
            asAccesses.push_back(s);
        }
        DEP_CALLBACKS sCallbacks{
            &sAccesses, nullptr, nullptr, nullptr, PlacedAccesses::VetoWrite, PlacedAccesses::Place,
            nullptr,    nullptr, nullptr};
        Build(&sCallbacks);
        std::ostringstream sExpected;
        for (uint32_t uFrom = 0; uFrom < asAccesses.size(); uFrom++)
            for (uint32_t uTo = uFrom + 1; uTo < asAccesses.size(); uTo++) {
                const ACCESS &sA = asAccesses[uFrom], &sB = asAccesses[uTo];
                if (sA.uBuffer != sB.uBuffer || (!sA.bWrite && !sB.bWrite))
                    continue;
                bool bEdge;
                if (sA.bPlaced && sB.bPlaced)
                    bEdge =
                        sA.sPlace.uAddress != sB.sPlace.uAddress ||
                        (sA.sPlace.uStart < sB.sPlace.uEnd && sB.sPlace.uStart < sA.sPlace.uEnd);
                else
                    bEdge = !sB.bWrite || !PlacedAccesses::Vetoed(uFrom, uTo);
                if (bEdge)
                    sExpected << (sExpected.tellp() > 0 ? " " : "") << uFrom << ">" << uTo;
            }
        EXPECT_EQ(Edges(), sExpected.str());
    }
}

/* Random blocks of placed and unplaced accesses over two buffers, with loaded values copied along
 * register chains: a graph that keeps what reaches what as runs (and so only the memory edges no
 * other path gives) answers every path question as the closure matrix of the full graph does,
 * through a series of merges of independent instructions, and lets instructions go in the same
 * order. */
TEST_F(DGraphTest, RunsOfWhatReachesWhatAnswerAsTheClosureDoes)
{
    for (uint32_t uSeed = 1; uSeed <= 8; uSeed++) {
        SCOPED_TRACE(uSeed);
        Fresh();
        std::mt19937 sRng(uSeed);
        auto Below = [&](uint32_t uLimit) { return uint32_t(sRng() % uLimit); };
        PlacedAccesses sAccesses;
        for (uint32_t uInst = 0; uInst < 90; uInst++) {
            if (Below(4) == 0) {
                PlaceMov(40 + Below(4), 30 + Below(4));
                continue;
            }
            const bool bWrite = Below(3) == 0;
            INST *psInst = PlaceMemory(bWrite ? IST : ILD, Below(2));
            sAccesses.sOrder[psInst] = uInst;
            if (!bWrite)
                Do([&] {
                    SetDestCount(psState, psInst, 1);
                    SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, 30 + Below(4));
                });
            uint32_t uStart = 4 * Below(12);
            if (Below(6) != 0)
                sAccesses.sPlaces[psInst] = {Below(3), uStart, uStart + 4 * (1 + Below(3))};
        }
        DEP_CALLBACKS sCallbacks{
            &sAccesses, nullptr, nullptr, nullptr, PlacedAccesses::VetoWrite, PlacedAccesses::Place,
            nullptr,    nullptr, nullptr};
        Build(&sCallbacks);
        DEP_REACH sReach;
        DEP_ORDER sOrder;
        /* A short span makes questions past the last search's reach search again; asking every
         * path question would pass the budget, after which the matrix would answer. */
        sOrder.uSpan = 5;
        sOrder.uWorkBudget = SIZE_MAX;
        DEP_STATE *psByRuns = nullptr, *psByOrder = nullptr;
        Do([&] {
            DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph);
            psByRuns = DGraph_Create(psState);
            psByRuns->psReach = &sReach;
            DGraph_Build(psByRuns, psBlock, &sCallbacks, false);
            psByOrder = DGraph_Create(psState);
            psByOrder->psOrder = &sOrder;
            DGraph_Build(psByOrder, psBlock, &sCallbacks, false);
        });
        ASSERT_EQ(psByOrder->psGraph->psConnectedMatrix, nullptr);
        const uint32_t uCount = psDep->uBlockInstructionCount;
        /* Each row is its vertex's ancestors or descendants exactly, as runs apart and not
         * touching: the build's count of runs, which decides when they give way, counts them so. */
        ASSERT_EQ(psByRuns->psReach, &sReach);
        auto RunsOf = [&](const std::function<bool(uint32_t)> &fnHolds) {
            DEP_RUNS asRuns;
            for (uint32_t u = 0; u < uCount; u++)
                if (fnHolds(u) && !asRuns.empty() && asRuns.back().second + 1 == u)
                    asRuns.back().second = u;
                else if (fnHolds(u))
                    asRuns.emplace_back(u, u);
            return asRuns;
        };
        for (uint32_t uVertex = 0; uVertex < uCount; uVertex++) {
            SCOPED_TRACE(uVertex);
            EXPECT_EQ(sReach.asAncestors[uVertex], RunsOf([&](uint32_t u) {
                          return u != uVertex && DGraph_IsDependent(psDep, u, uVertex);
                      }));
            EXPECT_EQ(sReach.asDescendants[uVertex], RunsOf([&](uint32_t u) {
                          return u != uVertex && DGraph_IsDependent(psDep, uVertex, u);
                      }));
        }
        auto Live = [&](uint32_t u) { return DGraph_InstAt(psDep, u) != nullptr; };
        auto Paths = [&](DEP_STATE *ps) {
            std::string sOut;
            for (uint32_t uFrom = 0; uFrom < uCount; uFrom++)
                for (uint32_t uTo = 0; uTo < uCount; uTo++)
                    sOut += Live(uFrom) && Live(uTo) && uFrom != uTo &&
                                    DGraph_IsDependent(ps, uFrom, uTo)
                                ? '1'
                                : '0';
            return sOut;
        };
        EXPECT_EQ(Paths(psByRuns), Paths(psDep));
        EXPECT_EQ(Paths(psByOrder), Paths(psDep));
        for (uint32_t uMerge = 0; uMerge < 20; uMerge++) {
            uint32_t uKeep = Below(uCount), uGone = Below(uCount);
            if (uKeep == uGone || !Live(uKeep) || !Live(uGone) ||
                DGraph_IsDependent(psDep, uKeep, uGone) || DGraph_IsDependent(psDep, uGone, uKeep))
                continue;
            SCOPED_TRACE(std::to_string(uKeep) + " takes " + std::to_string(uGone));
            Do([&] {
                DGraph_MergeInst(psDep, uKeep, uGone);
                DGraph_MergeInst(psByRuns, uKeep, uGone);
                DGraph_MergeInst(psByOrder, uKeep, uGone);
            });
            EXPECT_EQ(Paths(psByRuns), Paths(psDep));
            EXPECT_EQ(Paths(psByOrder), Paths(psDep));
        }
        EXPECT_EQ(psByOrder->psOrder, &sOrder);
        Do([&] {
            for (INST *psNext; (psNext = DGraph_GetFirstAvailableInst(psDep)) != nullptr;) {
                EXPECT_EQ(DGraph_GetFirstAvailableInst(psByRuns), psNext);
                EXPECT_EQ(DGraph_GetFirstAvailableInst(psByOrder), psNext);
                DGraph_RemoveInst(psState, psDep, psNext);
                DGraph_RemoveInst(psState, psByRuns, psNext);
                DGraph_RemoveInst(psState, psByOrder, psNext);
            }
            EXPECT_EQ(DGraph_GetFirstAvailableInst(psByRuns), nullptr);
            DGraph_Free(psState, &psByRuns);
            DGraph_Free(psState, &psByOrder);
        });
    }
}

/* More records than the build's first, doubling chunks hold: stores to bytes apart need no edge
 * among them, and a load over all their bytes needs one from each. Records that shared a place
 * would take one another's vertex. */
TEST_F(DGraphTest, ManyRecordsKeepTheirOwnAccesses)
{
    const uint32_t uStores = 7000;
    PlacedAccesses sAccesses;
    for (uint32_t uInst = 0; uInst < uStores; uInst++)
        sAccesses.sPlaces[PlaceMemory(IST, 0)] = {0, 4 * uInst, 4 * uInst + 4};
    sAccesses.sPlaces[PlaceMemory(ILD, 0)] = {0, 0, 4 * uStores};
    DEP_CALLBACKS sCallbacks{&sAccesses, nullptr, nullptr, nullptr, nullptr, PlacedAccesses::Place,
                             nullptr,    nullptr, nullptr};
    Build(&sCallbacks);
    const DAGRAPH *psGraph = psDep->psGraph;
    EXPECT_EQ(DAGraph_IncomingEdgeCount(psGraph, uStores), uStores);
    std::vector<uint32_t> auWrong;
    for (uint32_t uStore = 0; uStore < uStores; uStore++)
        if (DAGraph_IncomingEdgeCount(psGraph, uStore) != 0 ||
            DAGraph_OutgoingEdgeCount(psGraph, uStore) != 1 ||
            !DAGraph_IsEdge(psState, psDep->psGraph, uStore, uStores))
            auWrong.push_back(uStore);
    EXPECT_EQ(auWrong, std::vector<uint32_t>{});
}

/* Loads through one address and stores through another, each ordered with every earlier access of
 * the other kind: with runs kept, a load needs an edge from the last store only, and a store from
 * the loads since the store before it. */
TEST_F(DGraphTest, RunsKeepOnlyTheEdgesNoOtherPathGives)
{
    PlacedAccesses sAccesses;
    for (uint32_t uInst = 0; uInst < 12; uInst++) {
        const bool bStore = uInst % 4 == 3;
        INST *psInst = PlaceMemory(bStore ? IST : ILD, 0);
        sAccesses.sOrder[psInst] = uInst;
        sAccesses.sPlaces[psInst] = {bStore ? 1u : 0u, 4 * uInst, 4 * uInst + 4};
    }
    DEP_CALLBACKS sCallbacks{&sAccesses, nullptr, nullptr, nullptr, nullptr, PlacedAccesses::Place,
                             nullptr,    nullptr, nullptr};
    DEP_REACH sReach;
    Do([&] {
        psDep = DGraph_Create(psState);
        psDep->psReach = &sReach;
        DGraph_Build(psDep, psBlock, &sCallbacks, false);
    });
    EXPECT_EQ(Edges(), "0>3 1>3 2>3 3>4 3>5 3>6 4>7 5>7 6>7 7>8 7>9 7>10 8>11 9>11 10>11");
    EXPECT_TRUE(DGraph_IsDependent(psDep, 0, 11));
    EXPECT_FALSE(DGraph_IsDependent(psDep, 4, 6));
}

/* Three register chains woven together: each instruction's ancestors are every third one before
 * it, runs too many to keep, so the build gives the closure matrix instead, with the same
 * answers. */
TEST_F(DGraphTest, RunsThatFallApartGiveWayToTheMatrix)
{
    for (uint32_t uInst = 0; uInst < 600; uInst++)
        PlaceMov(100 + uInst, uInst < 3 ? 1 : 100 + uInst - 3);
    DEP_REACH sReach;
    Do([&] {
        psDep = DGraph_Create(psState);
        psDep->psReach = &sReach;
        DGraph_Build(psDep, psBlock, nullptr, false);
    });
    EXPECT_EQ(psDep->psReach, nullptr);
    ASSERT_NE(psDep->psGraph->psConnectedMatrix, nullptr);
    EXPECT_TRUE(DGraph_IsDependent(psDep, 1, 598));
    EXPECT_FALSE(DGraph_IsDependent(psDep, 1, 599));
    EXPECT_FALSE(DGraph_IsDependent(psDep, 598, 1));
}

/* The same woven chains with an order to search by: no matrix while the searches stay within
 * their budget, and the matrix, with the same answers, once they pass it. */
TEST_F(DGraphTest, RunsThatFallApartGiveWayToTheOrder)
{
    for (uint32_t uInst = 0; uInst < 600; uInst++)
        PlaceMov(100 + uInst, uInst < 3 ? 1 : 100 + uInst - 3);
    for (size_t uBudget : {size_t(0), size_t(100)}) {
        SCOPED_TRACE(uBudget);
        DEP_REACH sReach;
        DEP_ORDER sOrder;
        sOrder.uWorkBudget = uBudget;
        Do([&] {
            DGraph_Free(psState, &psDep);
            psDep = DGraph_Create(psState);
            psDep->psReach = &sReach;
            psDep->psOrder = &sOrder;
            DGraph_Build(psDep, psBlock, nullptr, false);
        });
        EXPECT_EQ(psDep->psReach, nullptr);
        EXPECT_EQ(psDep->psGraph->psConnectedMatrix, nullptr);
        Do([&] {
            EXPECT_TRUE(DGraph_IsDependent(psDep, 1, 598));
            EXPECT_FALSE(DGraph_IsDependent(psDep, 1, 599));
            EXPECT_FALSE(DGraph_IsDependent(psDep, 598, 1));
            EXPECT_TRUE(DGraph_IsDependent(psDep, 4, 10));
            /* 5 and 9 lie on different chains: merged, 5's chain reaches on through 9's. */
            EXPECT_FALSE(DGraph_IsDependent(psDep, 5, 9));
            EXPECT_FALSE(DGraph_IsDependent(psDep, 9, 5));
            DGraph_MergeInst(psDep, 5, 9);
            EXPECT_TRUE(DGraph_IsDependent(psDep, 2, 12));
            EXPECT_TRUE(DGraph_IsDependent(psDep, 6, 5));
            EXPECT_FALSE(DGraph_IsDependent(psDep, 5, 6));
        });
        EXPECT_EQ(psDep->psOrder, uBudget == 0 ? &sOrder : nullptr);
        EXPECT_EQ(psDep->psGraph->psConnectedMatrix != nullptr, uBudget != 0);
    }
}

TEST_F(DGraphTest, FeedbackOrdersEverythingWhenAsked)
{
    PlaceMov(10, 1);
    INST *psFeedback = Place(IISPFEEDBACK);
    PlaceMov(11, 2);
    (void)psFeedback;
    Build(nullptr, true);
    EXPECT_EQ(Edges(), "0>1 1>2");
}

TEST_F(DGraphTest, RemovingAndMergingKeepsTheReadySet)
{
    INST *psFirst = PlaceMov(10, 1);
    PlaceMov(11, 10);
    PlaceMov(12, 10);
    PlaceMov(13, 3);
    Build();
    EXPECT_EQ(Edges(), "0>1 0>2");
    INST *psAvailable = nullptr;
    Do([&] { psAvailable = DGraph_GetFirstAvailableInst(psDep); });
    EXPECT_EQ(psAvailable, psFirst);

    std::vector<uint32_t> auAvailable;
    DEP_AVAILABLE_ITERATOR sIter;
    Do([&] {
        DGraph_RemoveInst(psState, psDep, psFirst);
        for (DGraph_AvailableIterator_Initialize(psDep, &sIter, false, true);
             DGraph_AvailableIterator_Continue(&sIter); DGraph_AvailableIterator_Next(&sIter))
            auAvailable.push_back(DGraph_AvailableIterator_Current(&sIter)->uId);
        psAvailable = DGraph_GetFirstAvailableInst(psDep);
    });
    EXPECT_EQ(auAvailable, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(psAvailable->uId, 1U);
    EXPECT_EQ(psDep->uRemovedInstructionCount, 1U);
    EXPECT_EQ(DGraph_InstAt(psDep, 0), nullptr);

    /* A window of one instruction from the front admits only ids within one of the scheduled count.
     */
    psState->uReorderWindow = 1;
    auAvailable.clear();
    for (DGraph_AvailableIterator_Initialize(psDep, &sIter, true, true);
         DGraph_AvailableIterator_Continue(&sIter); DGraph_AvailableIterator_Next(&sIter))
        auAvailable.push_back(DGraph_AvailableIterator_Current(&sIter)->uId);
    EXPECT_EQ(auAvailable, (std::vector<uint32_t>{1, 2}));
}

TEST_F(DGraphTest, MergeMovesEdgesAndKeepsTheClosure)
{
    PlaceMov(10, 1);  /* 0 */
    PlaceMov(11, 10); /* 1 */
    PlaceMov(12, 2);  /* 2 */
    PlaceMov(13, 12); /* 3 */
    Build();
    Do([&] {
        DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph);
        EXPECT_FALSE(DGraph_IsDependent(psDep, 0, 3));
        DGraph_MergeInst(psDep, 0, 2);
        EXPECT_TRUE(DGraph_IsDependent(psDep, 0, 3));
        EXPECT_TRUE(DGraph_IsDependent(psDep, 0, 1));
    });
    EXPECT_EQ(Edges(), "0>1 0>3");
    EXPECT_EQ(psDep->uRemovedInstructionCount, 1U);
    Do([&] { DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph); });
    /* 1 depends on 0 through their own edge alone: the merge drops it. */
    Do([&] {
        DGraph_MergeInst(psDep, 1, 0);
        EXPECT_TRUE(DGraph_IsDependent(psDep, 1, 3));
    });
    EXPECT_EQ(Edges(), "1>3");
}

TEST_F(DGraphTest, AnAddedDependencyExtendsTheClosureToWhatFollows)
{
    /* Two chains 0>1 and 2>3>4; 1 comes to depend on 2: so do 1's successors on 2's ancestors,
     * and nothing else changes. */
    PlaceMov(10, 1);  /* 0 */
    PlaceMov(11, 10); /* 1 */
    PlaceMov(12, 2);  /* 2 */
    PlaceMov(13, 12); /* 3 */
    PlaceMov(14, 13); /* 4 */
    PlaceMov(15, 11); /* 5 */
    Build();
    Do([&] {
        DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph);
        DGraph_AddDependency(psDep, 3, 1);
        const struct {
            uint32_t uFrom, uTo;
            bool bDependent;
        } asCases[] = {{3, 1, true}, {2, 1, true},  {3, 5, true},  {2, 5, true},  {0, 1, true},
                       {3, 4, true}, {1, 3, false}, {0, 3, false}, {4, 1, false}, {1, 4, false}};
        for (const auto &c : asCases)
            EXPECT_EQ(DGraph_IsDependent(psDep, c.uFrom, c.uTo), c.bDependent)
                << c.uFrom << " to " << c.uTo;
    });
    EXPECT_EQ(Edges(), "0>1 1>5 2>3 3>1 3>4");
}

TEST_F(DGraphTest, MergingAcrossAPathThroughAThirdInstructionIsRefused)
{
    PlaceMov(10, 1);  /* 0 */
    PlaceMov(11, 10); /* 1 */
    PlaceMov(12, 11); /* 2 */
    Build();
    Do([&] { DAGraph_ComputeConnectedMatrix(psState, psDep->psGraph); });
    ExpectInternalError([&] { DGraph_MergeInst(psDep, 2, 0); },
                        "DAGraph_IsEdge(psState, psGraph, uGone, uKeep)");
}

TEST_F(DGraphTest, MergesKeepTheClosureThatARebuildGives)
{
    /* Two chains 0>1>... and 2>3>4>5 and a pair 6>7; the merges join them step by step. */
    PlaceMov(10, 1);  /* 0 */
    PlaceMov(11, 10); /* 1 */
    PlaceMov(12, 2);  /* 2 */
    PlaceMov(13, 12); /* 3 */
    PlaceMov(14, 13); /* 4 */
    PlaceMov(15, 14); /* 5 */
    PlaceMov(16, 3);  /* 6 */
    PlaceMov(17, 16); /* 7 */
    Build();
    ExpectMergesKeepTheClosure({{1, 6}, {0, 2}, {7, 4}});
    /* 0 (which took 2) now comes before everything 2 came before, through 1 (which took 6). */
    EXPECT_TRUE(DGraph_IsDependent(psDep, 0, 5));
    EXPECT_TRUE(DGraph_IsDependent(psDep, 1, 5));
}

/* Stores ordered after every earlier store to their buffer (callbacks that veto nothing keep every
 * edge). In the second block the walk from the merged vertex spends the block's size on the stores
 * before it reaches the load's readers, which then are found by their rows. */
TEST_F(DGraphTest, MergesOnADenselyOrderedBlockKeepTheClosure)
{
    for (uint32_t uInst = 0; uInst < 12; uInst++)
        PlaceMemory(IST, 1 + uInst % 2);
    DEP_CALLBACKS sKeepAll{};
    Build(&sKeepAll);
    ExpectMergesKeepTheClosure({{0, 1}, {2, 3}, {6, 9}, {10, 11}});
    /* 7 came before 9, which 6 took: it now comes before what follows 6 in the other buffer. */
    EXPECT_TRUE(DGraph_IsDependent(psDep, 7, 8));
    EXPECT_FALSE(DGraph_IsDependent(psDep, 4, 5));
    EXPECT_FALSE(DGraph_IsDependent(psDep, 5, 4));

    TearDown();
    SetUp();
    psDep = nullptr;
    PlaceMemory(IST, 2);                /* 0 */
    PlaceMemory(IST, 1);                /* 1 */
    PlaceMemory(IST, 2);                /* 2, after 0 */
    INST *psLoad = PlaceMemory(ILD, 1); /* 3, after 1 */
    for (uint32_t uInst = 4; uInst < 12; uInst++)
        PlaceMemory(IST, 1); /* 4 to 11, after 1, 3 and each other */
    Do([&] {
        SetDestCount(psState, psLoad, 1);
        SetDest(psState, psLoad, 0, QLU_REGTYPE_TEMP, 20);
    });
    PlaceMov(21, 20); /* 12, after 3 only */
    PlaceMov(22, 21); /* 13 */
    PlaceMov(23, 5);  /* 14, after nothing */
    Build(&sKeepAll);
    ExpectMergesKeepTheClosure({{1, 2}});
    EXPECT_TRUE(DGraph_IsDependent(psDep, 0, 13));
    EXPECT_FALSE(DGraph_IsDependent(psDep, 1, 14));
}

TEST_F(DGraphTest, IterationDefinitionsBlockWhileTheyWait)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; /* definitions are recorded on the chains */
    ARG sInput = Temp(), sWaitingOut = Temp(), sFreeOut = Temp(), sOutsideOut = Temp(),
        sMoveOut = Temp(), sUndefined = Temp();
    INST *psMove = Place(IMOV);           /* 0 writes the input */
    INST *psWaiting = Place(IFITERATION); /* 1 reads it: waits for 0 */
    INST *psFree = Place(IFITERATION);    /* 2 */
    Do([&] {
        SetDestFromArg(psState, psMove, 0, &sInput);
        SetSrcFromArg(psState, psMove, 0, &sMoveOut);
        SetDestFromArg(psState, psWaiting, 0, &sWaitingOut);
        SetSrcFromArg(psState, psWaiting, 0, &sInput);
        SetDestFromArg(psState, psFree, 0, &sFreeOut);
        INST *psOutside = AllocInst(psState, nullptr);
        SetOpcode(psState, psOutside, IFITERATION);
        SetDestFromArg(psState, psOutside, 0, &sOutsideOut);
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        ASSERT_TRUE(LinkRegisterGroupNodes(psState, sWaitingOut.uNumber, nullptr, sFreeOut.uNumber,
                                           nullptr, false, REG_GROUP_PRI_MANDATORY));
        ASSERT_TRUE(LinkRegisterGroupNodes(psState, sFreeOut.uNumber, nullptr, sOutsideOut.uNumber,
                                           nullptr, false, REG_GROUP_PRI_MANDATORY));
    });
    Build();
    Do([&] {
        struct {
            uint32_t uTemp;
            bool bBlocked;
        } asCases[] = {{sWaitingOut.uNumber, true},
                       {sFreeOut.uNumber, false},
                       {sOutsideOut.uNumber, true}, /* defined outside any block */
                       {sInput.uNumber, false},     /* not an iteration */
                       {sUndefined.uNumber, false}};
        for (const auto &sCase : asCases)
            EXPECT_EQ(IterationDefIsBlocked(psState, psDep, sCase.uTemp), sCase.bBlocked)
                << sCase.uTemp;
        bool abBlocked[2];
        GroupNeighboursBlocked(psState, psDep, sFreeOut.uNumber, abBlocked);
        EXPECT_TRUE(abBlocked[0] && abBlocked[1]);
        GroupNeighboursBlocked(psState, psDep, sWaitingOut.uNumber, abBlocked);
        EXPECT_FALSE(abBlocked[0] || abBlocked[1]);

        /* Once its predecessor is scheduled the definition can run. */
        DGraph_RemoveInst(psState, psDep, psMove);
        EXPECT_FALSE(IterationDefIsBlocked(psState, psDep, sWaitingOut.uNumber));
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

} // namespace

namespace {

/* The closure marks what depends, directly or through others, on an earlier sample. */
TEST_F(DGraphTest, ClosureMarksDependenceOnAnEarlierSample)
{
    PlaceMov(10, 1);              /* 0 */
    INST *psSample = Place(ISMP); /* 1 reads t10, writes t11 */
    PlaceMov(12, 11);             /* 2 reads the sample */
    PlaceMov(13, 12);             /* 3 through 2 */
    PlaceMov(14, 10);             /* 4 only after 0 */
    Do([&] {
        SetDestCount(psState, psSample, 1);
        SetDest(psState, psSample, 0, QLU_REGTYPE_TEMP, 11);
        SetSrc(psState, psSample, 0, QLU_REGTYPE_TEMP, 10);
    });
    Build();
    Do([&] {
        psDep->bCheckSmpDependency = 1;
        ComputeDependencyClosure(psDep);
    });
    ASSERT_NE(psDep->pbSmpDependency, nullptr);
    std::vector<uint8_t> abMarks(psDep->pbSmpDependency, psDep->pbSmpDependency + 5);
    EXPECT_EQ(abMarks, (std::vector<uint8_t>{0, 0, 1, 1, 0}));
    Do([&] {
        EXPECT_TRUE(DGraph_IsDependent(psDep, 0, 3));
        EXPECT_FALSE(DGraph_IsDependent(psDep, 2, 4));
    });
    /* A closure that exists already is not rebuilt behind the caller's back. */
    ExpectInternalError([&] { ComputeDependencyClosure(psDep); },
                        "psGraph->psConnectedMatrix == NULL");
}

/* The same marks where the sample and what reads it lie past the first word of vertices. */
TEST_F(DGraphTest, ClosureMarksDependenceOnASampleFarIntoTheBlock)
{
    PlaceMov(10, 1); /* 0 */
    for (uint32_t uMov = 1; uMov < 70; uMov++)
        PlaceMov(100 + uMov, 1);
    INST *psSample = Place(ISMP); /* 70 reads t10, writes t11 */
    PlaceMov(12, 11);             /* 71 reads the sample */
    PlaceMov(13, 10);             /* 72 only after 0 */
    PlaceMov(14, 12);             /* 73 through 71 */
    Do([&] {
        SetDestCount(psState, psSample, 1);
        SetDest(psState, psSample, 0, QLU_REGTYPE_TEMP, 11);
        SetSrc(psState, psSample, 0, QLU_REGTYPE_TEMP, 10);
    });
    Build();
    Do([&] {
        psDep->bCheckSmpDependency = 1;
        ComputeDependencyClosure(psDep);
    });
    ASSERT_NE(psDep->pbSmpDependency, nullptr);
    std::vector<uint8_t> abMarks(psDep->pbSmpDependency + 68, psDep->pbSmpDependency + 74);
    EXPECT_EQ(abMarks, (std::vector<uint8_t>{0, 0, 0, 1, 0, 1}));
}

} // namespace
