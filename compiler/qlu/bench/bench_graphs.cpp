/*
 * Cost of the scheduler's and allocator's graphs on large blocks: a DAG
 * shaped like a block's dependencies (each vertex depends on a few recent
 * ones) built with its closure and then asked random path queries, and an
 * interference graph of registers with short overlapping live ranges,
 * simplified vertex by vertex and restored, and the dependency graph of a
 * block of moves built and scheduled to the end. The closure is quadratic in
 * bits by nature, and so are the interference bit rows (one bit per lower
 * register), which is why the series stop at sizes a shared machine holds.
 */
#include <algorithm>
#include <random>
#include <stdio.h>
#include <vector>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "data/dagraph.h"
#include "data/intfgraph.h"
#include "dgraph.h"
#include "growth_bench.h"

namespace {

const uint32_t kRecentWindow = 24;
const uint32_t kEdgesPerVertex = 3;
const uint32_t kQueriesPerVertex = 64;

GrowthSample DagWithClosure(uint32_t uSize)
{
    BenchState s;
    GrowthSample sSample{0, true};
    std::mt19937 sRng(30);
    auto sStart = std::chrono::steady_clock::now();
    uint64_t uConnected = 0;
    s.f.Run([&] {
        DAGRAPH *psGraph = DAGraph_Create(s.psState, uSize);
        for (uint32_t u = 0; u < uSize; u++)
            DAGraph_AddVertex(s.psState, psGraph, nullptr);
        DAGraph_ComputeConnectedMatrix(s.psState, psGraph);
        for (uint32_t uDest = 1; uDest < uSize; uDest++)
            for (uint32_t uEdge = 0; uEdge < kEdgesPerVertex; uEdge++) {
                uint32_t uBack = 1 + sRng() % std::min(uDest, kRecentWindow);
                DAGraph_AddEdge(s.psState, psGraph, uDest - uBack, uDest);
            }
        for (uint32_t uQuery = 0; uQuery < uSize * kQueriesPerVertex; uQuery++) {
            uint32_t uA = sRng() % uSize, uB = sRng() % uSize;
            uConnected += DAGraph_IsConnected(s.psState, psGraph, uA, uB);
        }
        DAGraph_Free(s.psState, &psGraph);
    });
    sSample.dSeconds = SecondsSince(sStart);
    sSample.bAccepted = uConnected > 0;
    return sSample;
}

/* A block whose instructions each depend on many recent ones, as a long unrolled body after memory
 * ordering gives: most edges are implied by others, and the closure is built after the edges. */
GrowthSample ClosureOfManyImpliedEdges(uint32_t uSize)
{
    const uint32_t kDenseEdgesPerVertex = 48, kDenseWindow = 256;
    BenchState s;
    GrowthSample sSample{0, true};
    std::mt19937 sRng(33);
    double dClosure = 0;
    s.f.Run([&] {
        DAGRAPH *psGraph = DAGraph_Create(s.psState, uSize);
        for (uint32_t u = 0; u < uSize; u++)
            DAGraph_AddVertex(s.psState, psGraph, nullptr);
        for (uint32_t uDest = 1; uDest < uSize; uDest++)
            for (uint32_t uEdge = 0; uEdge < kDenseEdgesPerVertex; uEdge++)
                DAGraph_AddEdge(s.psState, psGraph,
                                uDest - 1 - sRng() % std::min(uDest, kDenseWindow), uDest);
        auto sStart = std::chrono::steady_clock::now();
        DAGraph_ComputeConnectedMatrix(s.psState, psGraph);
        dClosure = SecondsSince(sStart);
        sSample.bAccepted = DAGraph_IsConnected(s.psState, psGraph, 0, uSize - 1);
        DAGraph_Free(s.psState, &psGraph);
    });
    sSample.dSeconds = dClosure;
    return sSample;
}

GrowthSample InterferenceSimplify(uint32_t uSize)
{
    BenchState s;
    GrowthSample sSample{0, true};
    std::mt19937 sRng(31);
    auto sStart = std::chrono::steady_clock::now();
    s.f.Run([&] {
        INTFGRAPH *psGraph = IntfGraph_Create(s.psState, uSize);
        for (uint32_t uA = 1; uA < uSize; uA++)
            for (uint32_t uEdge = 0; uEdge < 8; uEdge++)
                IntfGraph_AddEdge(s.psState, psGraph, uA, uA - 1 - sRng() % std::min(uA, 32u));
        std::vector<uint32_t> auOrder(uSize);
        for (uint32_t u = 0; u < uSize; u++)
            auOrder[u] = u;
        std::shuffle(auOrder.begin(), auOrder.end(), sRng);
        for (uint32_t uV : auOrder)
            IntfGraph_RemoveVertex(s.psState, psGraph, uV);
        for (uint32_t u = uSize; u-- > 0;)
            IntfGraph_RestoreVertex(s.psState, psGraph, auOrder[u]);
        IntfGraph_Free(s.psState, psGraph);
    });
    sSample.dSeconds = SecondsSince(sStart);
    return sSample;
}

/* A block of moves over a pool of 64 temporaries, so that each reads and overwrites recent results.
 */
GrowthSample DependencyGraphOfBlock(uint32_t uSize)
{
    BenchState s;
    GrowthSample sSample{0, true};
    std::mt19937 sRng(32);
    double dBuild = 0;
    s.f.Run([&] {
        CODEBLOCK *psBlock = AllocateBlock(s.psState, &AllocFunction(s.psState, "bench")->sCfg);
        for (uint32_t u = 0; u < uSize; u++) {
            INST *psInst = s.NewInst();
            SetDest(s.psState, psInst, 0, QLU_REGTYPE_TEMP, sRng() % 64);
            SetSrc(s.psState, psInst, 0, QLU_REGTYPE_TEMP, sRng() % 64);
            AppendInst(s.psState, psBlock, psInst);
        }
        auto sStart = std::chrono::steady_clock::now();
        DEP_STATE *psDep = DGraph_Create(s.psState);
        DGraph_Build(psDep, psBlock, nullptr, false);
        /* Schedule in ready order, as a list scheduler would. */
        for (INST *psInst; (psInst = DGraph_GetFirstAvailableInst(psDep)) != nullptr;)
            DGraph_RemoveInst(s.psState, psDep, psInst);
        dBuild = SecondsSince(sStart);
        sSample.bAccepted = psDep->uRemovedInstructionCount == uSize;
        DGraph_Free(s.psState, &psDep);
    });
    sSample.dSeconds = dBuild;
    return sSample;
}

} // namespace

int main()
{
    RunGrowthSeries("DAG + closure", "vertices", 1000, 16000, DagWithClosure);
    RunGrowthSeries("closure of implied edges", "vertices", 1000, 16000, ClosureOfManyImpliedEdges);
    RunGrowthSeries("interference graph", "registers", 1000, 32000, InterferenceSimplify);
    RunGrowthSeries("dependency graph", "instructions", 1000, 64000, DependencyGraphOfBlock);
    return 0;
}
