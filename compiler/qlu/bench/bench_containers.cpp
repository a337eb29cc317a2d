/*
 * Cost per operation of the back end's containers from 1,000 to 1,000,000
 * elements: instruction insertion at one hot spot and removal in random
 * order (the block's instruction order numbers), sparse-array set and get at
 * random indices, and bit-vector union and intersection per 64-bit word.
 * Each should stay flat as the size grows; the last column of each row is
 * the largest time per operation over the smallest.
 */
#include <algorithm>
#include <random>
#include <stdio.h>
#include <vector>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "growth_bench.h"
#include "inst.h"
#include "ir/vregister.h"
#include "sparse_array.h"
#include "test_state.h"

namespace {

const uint32_t kSizes[] = {1000, 10000, 100000, 1000000};
const uint32_t kSizeCount = sizeof(kSizes) / sizeof(kSizes[0]);

/* Nanoseconds per operation of fnOps(uSize), which performs uSize operations. */
template <typename F> double NanosecondsPerOp(uint32_t uSize, F fnOps)
{
    auto sStart = std::chrono::steady_clock::now();
    fnOps(uSize);
    return SecondsSince(sStart) * 1e9 / uSize;
}

/* Random order shows the containers' cost plus cache misses on a working set that outgrows the
 * caches; index order shows the containers' own cost. */
void InsertAtHotSpot(uint32_t uSize, bool bRandom, double *pdInsert, double *pdRemove)
{
    BenchState s;
    s.f.Run([&] {
        CODEBLOCK *psBlock = AllocateBlock(s.psState, &AllocFunction(s.psState, "bench")->sCfg);
        std::vector<INST *> apsInsts;
        apsInsts.reserve(uSize);
        INST *psFirst = s.NewInst();
        AppendInst(s.psState, psBlock, psFirst);
        for (uint32_t u = 0; u < uSize; u++)
            apsInsts.push_back(s.NewInst());
        *pdInsert = NanosecondsPerOp(uSize, [&](uint32_t uCount) {
            for (uint32_t u = 0; u < uCount; u++)
                InsertInstAfter(s.psState, psBlock, apsInsts[u], psFirst);
        });
        if (bRandom)
            std::shuffle(apsInsts.begin(), apsInsts.end(), std::mt19937(58));
        *pdRemove = NanosecondsPerOp(uSize, [&](uint32_t uCount) {
            for (uint32_t u = 0; u < uCount; u++)
                RemoveInstFromBlock(s.psState, psBlock, apsInsts[u]);
        });
    });
}

void SparseArraySetGet(uint32_t uSize, bool bRandom, double *pdSet, double *pdGet)
{
    BenchState s;
    std::vector<uint32_t> auIndices(uSize);
    for (uint32_t u = 0; u < uSize; u++)
        auIndices[u] = u;
    if (bRandom)
        std::shuffle(auIndices.begin(), auIndices.end(), std::mt19937(58));
    s.f.Run([&] {
        SPARSE_ARRAY *psArray = ArrayCreate(s.psState, 16);
        *pdSet = NanosecondsPerOp(uSize, [&](uint32_t uCount) {
            for (uint32_t u = 0; u < uCount; u++)
                ArraySet(s.psState, psArray, auIndices[u], u + 1);
        });
        if (bRandom)
            std::shuffle(auIndices.begin(), auIndices.end(), std::mt19937(59));
        uint64_t uSum = 0;
        *pdGet = NanosecondsPerOp(uSize, [&](uint32_t uCount) {
            for (uint32_t u = 0; u < uCount; u++)
                uSum += ArrayGet(s.psState, psArray, auIndices[u]);
        });
        if (uSum == 0)
            printf("(no elements read)\n");
        ArrayFree(s.psState, &psArray);
    });
}

/* Two vectors of uSize words, every other bit set in one and every third in the other. */
void BitVectorOperations(uint32_t uSize, double *pdUnion, double *pdIntersection)
{
    BenchState s;
    s.f.Run([&] {
        BIT_VECTOR_TREE sA, sB, sDst;
        BitVectorTree_Init(&sA, 2048, 0);
        BitVectorTree_Init(&sB, 2048, 0);
        BitVectorTree_Init(&sDst, 2048, 0);
        for (uint32_t u = 0; u < uSize; u++) {
            *BitVectorTree_GetWordForWrite(s.psState, &sA, u * 64) = 0x5555555555555555ULL;
            *BitVectorTree_GetWordForWrite(s.psState, &sB, u * 64) = 0x4924924924924924ULL;
        }
        /* Each operation is repeated so that small sizes still take measurable time. */
        uint32_t uRounds = std::max(1u, 4000000u / uSize);
        *pdUnion = NanosecondsPerOp(uSize * uRounds, [&](uint32_t) {
            for (uint32_t u = 0; u < uRounds; u++)
                BitVectorTree_SetOperation(s.psState, BVT_OP_OR, &sDst, &sA, &sB);
        });
        *pdIntersection = NanosecondsPerOp(uSize * uRounds, [&](uint32_t) {
            for (uint32_t u = 0; u < uRounds; u++)
                BitVectorTree_SetOperation(s.psState, BVT_OP_AND, &sDst, &sA, &sB);
        });
        BitVectorTree_Clear(s.psState, &sA);
        BitVectorTree_Clear(s.psState, &sB);
        BitVectorTree_Clear(s.psState, &sDst);
    });
}

void PrintRow(const char *pszOperation, const double *adNanoseconds)
{
    printf("%-26s", pszOperation);
    double dLow = adNanoseconds[0], dHigh = adNanoseconds[0];
    for (uint32_t u = 0; u < kSizeCount; u++) {
        printf(" %10.1f", adNanoseconds[u]);
        dLow = std::min(dLow, adNanoseconds[u]);
        dHigh = std::max(dHigh, adNanoseconds[u]);
    }
    printf("   x%.2f\n", dHigh / dLow);
}

} // namespace

int main()
{
    double adInsert[kSizeCount], adRemove[kSizeCount], adSet[kSizeCount], adGet[kSizeCount];
    double adRemoveInOrder[kSizeCount], adSetInOrder[kSizeCount], adGetInOrder[kSizeCount];
    double adUnion[kSizeCount], adIntersection[kSizeCount], adUnused;
    for (uint32_t u = 0; u < kSizeCount; u++) {
        InsertAtHotSpot(kSizes[u], true, &adInsert[u], &adRemove[u]);
        InsertAtHotSpot(kSizes[u], false, &adUnused, &adRemoveInOrder[u]);
        SparseArraySetGet(kSizes[u], true, &adSet[u], &adGet[u]);
        SparseArraySetGet(kSizes[u], false, &adSetInOrder[u], &adGetInOrder[u]);
        BitVectorOperations(kSizes[u], &adUnion[u], &adIntersection[u]);
    }
    printf("%-26s", "ns per operation, size");
    for (uint32_t u = 0; u < kSizeCount; u++)
        printf(" %10u", kSizes[u]);
    printf("   largest/smallest\n");
    PrintRow("insert at a hot spot", adInsert);
    PrintRow("remove, random order", adRemove);
    PrintRow("remove, list order", adRemoveInOrder);
    PrintRow("sparse-array set, random", adSet);
    PrintRow("sparse-array get, random", adGet);
    PrintRow("sparse-array set, in order", adSetInOrder);
    PrintRow("sparse-array get, in order", adGetInOrder);
    PrintRow("bit-vector union, /word", adUnion);
    PrintRow("bit-vector and, /word", adIntersection);
    return 0;
}
