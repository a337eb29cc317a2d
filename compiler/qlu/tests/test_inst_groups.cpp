/* Register runs per opcode, index details, and argument overlap against a brute-force byte-set
 * intersection. */
#include "inst_groups.h"
#include "ir_fixture.h"

#include <set>

namespace {

using InstGroupsTest = IrTest;

// Flattens each run to start, count and alignment log2, so that whole lists compare with one
// EXPECT_EQ. Only the first uCount entries of asGroups are read, and their order is kept.
std::vector<std::vector<uint32_t>> Runs(const ARGUMENT_RUNS &sGroups)
{
    std::vector<std::vector<uint32_t>> aauRuns;
    for (uint32_t u = 0; u < sGroups.uCount; u++)
        aauRuns.push_back({sGroups.asGroups[u].uStart, sGroups.asGroups[u].uCount,
                           sGroups.asGroups[u].uSHAlignLog2});
    return aauRuns;
}

typedef std::vector<std::vector<uint32_t>> RunList;

// An unused source ends or shortens a run. With sources 0 and 2 used and 1 unused, IPOUTWRITE
// gives two runs of one, and with no used source it gives an empty list.
TEST_F(InstGroupsTest, SourceRunsTrimUnusedSources)
{
    // Adjacent used sources are not always merged. In the last IPSB_BLEND case sources 2, 3 and 4
    // are all used, yet 2 and 3 form one run with alignment log2 2 and source 4 starts another.
    // Source 6 is used in both blend cases and belongs to no run.
    struct {
        uint32_t eOpcode;
        std::vector<bool> abUsed;
        RunList aauExpected;
    } asCases[] = {
        {IPOUTWRITE, {true, false, true}, {{0, 1, 0}, {2, 1, 0}}},
        {IPOUTWRITE, {false}, {}},
        {IPOUTWRITE, {true, true}, {{0, 2, 0}}},
        {IOPCODE_3, {true, true}, {{0, 2, 0}}},
        {IPSB_BLEND, {true, true, false, false, true, true, true}, {{0, 2, 0}, {4, 2, 0}}},
        {IPSB_BLEND,
         {true, false, true, true, true, false, true},
         {{0, 1, 0}, {2, 2, 2}, {4, 1, 0}}},
    };
    for (const auto &sCase : asCases) {
        INST *psInst = Place(sCase.eOpcode);
        ARGUMENT_RUNS sGroups;
        Do([&] {
            // The count is set first, so that every index the loop writes lies inside the argument
            // list.
            SetArgumentCount(psState, psInst, (uint32_t)sCase.abUsed.size());
            for (uint32_t u = 0; u < sCase.abUsed.size(); u++) {
                if (sCase.abUsed[u])
                    SetSrc(psState, psInst, u, QLU_REGTYPE_HWTEMP, u);
                else
                    SetSrcUnused(psState, psInst, u);
            }
            GetSrcRegisterGroups(psState, psInst, &sGroups);
        });
        EXPECT_EQ(Runs(sGroups), sCase.aauExpected) << g_psInstDesc[sCase.eOpcode].eType;
    }

    INST *psOut = Place(IOPCODE_3);
    // Setting three arguments succeeds. The internal error is raised later, by the group query,
    // whose condition admits one or two data sources.
    Do([&] { SetArgumentCount(psState, psOut, 3); });
    ExpectInternalError(
        [&] {
            ARGUMENT_RUNS sGroups;
            GetSrcRegisterGroups(psState, psOut, &sGroups);
        },
        "uDataSrcCount == 1 || uDataSrcCount == 2");
}

TEST_F(InstGroupsTest, LoadAndSampleRunsFollowTheTables)
{
    INST *psLoad = Place(ILD);
    INST *psSmp = Place(ISMP);
    // sDest receives the source runs of the sample instruction, while its destination runs go to
    // sSmpDest.
    ARGUMENT_RUNS sSrc, sDest, sSmpDest;
    Do([&] {
        GetSrcRegisterGroups(psState, psLoad, &sSrc);
        // The data size and destination count must be in place before the query. The four
        // destinations set here come back as the single run {0, 4, 0}.
        psSmp->u.psSmp->uDataSize = 3;
        SetDestCount(psState, psSmp, 4);
        GetDestRegisterGroups(psState, psSmp, &sSmpDest);
        GetSrcRegisterGroups(psState, psSmp, &sDest);
    });
    // Runs come back in table order, not by rising source number: the run starting at 8 precedes
    // source 2. Its alignment log2 of 2 asks for a multiple of 4, and the 1 on the first run for a
    // multiple of 2. A comparison that sorted the runs would hide a change in this order.
    EXPECT_EQ(Runs(sSrc), (RunList{{0, 2, 1},
                                   {8, 3, 2},
                                   {2, 1, 0},
                                   {3, 1, 0},
                                   {4, 1, 0},
                                   {5, 1, 0},
                                   {6, 1, 0},
                                   {7, 1, 0}}));
    // The order counts here too, with source 16 listed before source 15.
    EXPECT_EQ(Runs(sDest),
              (RunList{{0, 3, 0}, {14, 1, 0}, {16, 1, 0}, {15, 1, 0}, {17, 1, 0}, {18, 1, 0}}));
    EXPECT_EQ(Runs(sSmpDest), (RunList{{0, 4, 0}}));

    /* Without runs, the walk visits each argument alone. */
    INST *psMov = Place(IMOV);
    // Each visit is packed into one number: start times 10, plus count, plus 100 for a
    // destination. One visit to source 0 alone gives 0 * 10 + 1 = 1, and a destination would give
    // at least 100.
    std::vector<uint32_t> auVisited;
    Do([&] {
        // The callback captures nothing, so the vector reaches it through the pvUser pointer and
        // is cast back inside.
        ForEachSrcRegisterGroup(
            psState, psMov,
            [](COMPILER_STATE *, const INST *, bool bDest, const ARGUMENT_RUN *psGroup,
               void *pvUser) {
                static_cast<std::vector<uint32_t> *>(pvUser)->push_back(
                    psGroup->uStart * 10 + psGroup->uCount + (bDest ? 100 : 0));
            },
            &auVisited);
    });
    EXPECT_EQ(auVisited, (std::vector<uint32_t>{1}));
}

// The two instructions feed each other. The load writes register 40, which the move reads, and the
// move writes register 8, which is the base of the load's indexed source 0. One pair therefore
// tests a plain reference and an indexed one.
TEST_F(InstGroupsTest, IndexedArgumentsAndReferencedDests)
{
    INST *psLoad = Place(IIDXLOAD);
    INST *psUse = Place(IMOV);
    INDEX_DETAILS sDetails;
    Do([&] {
        SetSrc(psState, psLoad, 0, QLU_REGTYPE_HWTEMP, 8);
        SetSrc(psState, psLoad, 1, QLU_REGTYPE_HWTEMP, 2);
        SetSrc(psState, psLoad, 2, QLU_REGTYPE_HWTEMP, 3);
        psLoad->u.psIdxRW->uCopySizeInBytes = 4;
        psLoad->u.psIdxRW->uIndexAlignment = 1;
        psLoad->u.psIdxRW->uIndexUnits = 4;
        SetDest(psState, psLoad, 0, QLU_REGTYPE_HWTEMP, 40);
        // The query comes after the sources and the psIdxRW fields are set, since its result
        // describes the instruction as it stands at the call.
        GetSrcIndexDetails(psState, psLoad, 0, &sDetails);
        SetDest(psState, psUse, 0, QLU_REGTYPE_HWTEMP, 8);
        SetSrc(psState, psUse, 0, QLU_REGTYPE_HWTEMP, 40);
    });
    // This compares addresses: psDynIndex points at the load's own argument 1, not at a copy, so
    // the details depend on that instruction staying in place.
    EXPECT_EQ(sDetails.psDynIndex, &psLoad->asArg[1]);
    EXPECT_EQ(sDetails.uUnitCount, 4U);
    bool bIdx0 = false, bIdx2 = true, bRefs = false, bRefsBack = true;
    Do([&] {
        bIdx0 = IsSrcIndexed(psState, psLoad, 0);
        bIdx2 = IsSrcIndexed(psState, psLoad, 2);
        /* The move reads the load's destination; the load's indexed source 0 may read the move's.
         */
        bRefs = InstReferencesDestsOf(psState, psLoad, psUse, false);
        // The first instruction supplies the destinations and the second is the reader. The load's
        // source 0 starts at register 8 and moves with a run-time index, so a read of the move's
        // destination has to be assumed.
        bRefsBack = InstReferencesDestsOf(psState, psUse, psLoad, false);
    });
    EXPECT_TRUE(bIdx0);
    EXPECT_FALSE(bIdx2);
    EXPECT_TRUE(bRefs);
    EXPECT_TRUE(bRefsBack);
    // Sources 0 to 2 exist, so 3 is the first index out of range and must raise the error, not
    // return details.
    ExpectInternalError([&] { GetSrcIndexDetails(psState, psLoad, 3, &sDetails); },
                        "uSrcIdx < GetArgumentCount(psInst)");
}

TEST_F(InstGroupsTest, ArgRefsOverlapCases)
{
    // INDEX_DETAILS holds pointers to these arguments, so they are named locals that outlive the
    // table.
    ARG sT5 = MakeRef(QLU_REGTYPE_TEMP, 5), sT6 = MakeRef(QLU_REGTYPE_TEMP, 6);
    ARG sT0 = MakeRef(QLU_REGTYPE_TEMP, 0), sT1 = MakeRef(QLU_REGTYPE_TEMP, 1),
        sT2 = MakeRef(QLU_REGTYPE_TEMP, 2);
    ARG sIdx = MakeRef(QLU_REGTYPE_TEMP, 99);
    ARG sElem3 = MakeRef(QLU_REGTYPE_REGARRAY, 3, 1), sWhole3 = MakeRef(QLU_REGTYPE_WHOLEARRAY, 3);
    ARG sWhole4 = MakeRef(QLU_REGTYPE_WHOLEARRAY, 4), sP5 = MakeRef(QLU_REGTYPE_PREDICATE, 5);
    // Each entry reads base, index, unit size in bytes, index multiplier and unit count. A
    // register is four bytes: register 5 with two 4-byte units covers bytes 20 to 27 and meets
    // register 6 at 24. Register 0 indexed with unit 4 and multiplier 2 moves in steps of 8 bytes,
    // so it misses register 1 and can reach register 2. Equal numbers in different banks, such as
    // temp 5 and predicate 5, do not overlap.
    struct {
        INDEX_DETAILS s1, s2;
        bool bOverlap;
    } asCases[] = {
        {{&sT5, nullptr, 4, 1, 1}, {&sT6, nullptr, 4, 1, 1}, false},
        {{&sT5, nullptr, 4, 1, 2}, {&sT6, nullptr, 4, 1, 1}, true},
        {{&sElem3, nullptr, 4, 1, 1}, {&sWhole3, nullptr, 4, 1, 1}, true},
        {{&sWhole3, nullptr, 4, 1, 1}, {&sWhole4, nullptr, 4, 1, 1}, false},
        {{&sT0, &sIdx, 4, 2, 1}, {&sT1, nullptr, 4, 1, 1}, false},
        {{&sT0, &sIdx, 4, 2, 1}, {&sT2, nullptr, 4, 1, 1}, true},
        {{&sT5, nullptr, 4, 1, 1}, {&sP5, nullptr, 4, 1, 1}, false},
        /* One index with different steps meets at index -4 (bytes 0 - 4 and 4 - 8); with equal
           steps never. */
        {{&sT0, &sIdx, 1, 1, 1}, {&sT1, &sIdx, 1, 2, 1}, true},
        {{&sT0, &sIdx, 4, 1, 1}, {&sT1, &sIdx, 4, 1, 1}, false},
        /* Each reference is measured by its own unit: 4 one-byte units reach only register 5. */
        {{&sT5, nullptr, 1, 1, 4}, {&sT6, nullptr, 4, 1, 1}, false},
        {{&sT5, nullptr, 1, 1, 5}, {&sT6, nullptr, 4, 1, 1}, true},
    };
    for (const auto &sCase : asCases) {
        EXPECT_EQ(ArgRefsOverlap(psState, &sCase.s1, &sCase.s2), sCase.bOverlap)
            << sCase.s1.psBaseArg->uNumber << " " << sCase.s2.psBaseArg->uNumber;
        // Overlap is symmetric, so each case must give the same answer with its arguments swapped.
        EXPECT_EQ(ArgRefsOverlap(psState, &sCase.s2, &sCase.s1), sCase.bOverlap);
    }
}

/* The bytes a reference may touch for index values -kSteps..kSteps (only 0 when unindexed). */
const int64_t kSteps = 40;

// Serves as the reference answer for ArgRefsOverlap: it tries index values one by one and compares
// byte ranges. It looks only at register numbers, not banks, so both references must come from the
// same bank.
bool BruteOverlap(const INDEX_DETAILS &s1, const INDEX_DETAILS &s2, bool bSameIndex)
{
    // Signed 64-bit values are needed because a negative index can move a range below byte 0,
    // where unsigned arithmetic would wrap.
    int64_t iP1 = 4 * (int64_t)s1.psBaseArg->uNumber, iP2 = 4 * (int64_t)s2.psBaseArg->uNumber;
    int64_t iE1 = (int64_t)s1.uUnitSizeInBytes * s1.uUnitCount,
            iE2 = (int64_t)s2.uUnitSizeInBytes * s2.uUnitCount;
    // One index step moves a reference by unit size times multiplier, so unit 2 with multiplier 3
    // moves it 6 bytes.
    int64_t iS1 = (int64_t)s1.uUnitSizeInBytes * s1.uIndexMultiplier;
    int64_t iS2 = (int64_t)s2.uUnitSizeInBytes * s2.uIndexMultiplier;
    int64_t iK1Max = s1.psDynIndex != nullptr ? kSteps : 0,
            iK2Max = s2.psDynIndex != nullptr ? kSteps : 0;
    for (int64_t iK1 = -iK1Max; iK1 <= iK1Max; iK1++)
        for (int64_t iK2 = -iK2Max; iK2 <= iK2Max; iK2++) {
            // A shared index has one value at a time, so only equal steps are compared. Two
            // separate indices may take any pair of values.
            if (bSameIndex && iK1 != iK2)
                continue;
            int64_t iA = iP1 + iK1 * iS1, iB = iP2 + iK2 * iS2;
            // The ranges are half open, so ones that merely touch do not meet. With four bytes at
            // 0 and four at 4, the second test is 4 < 4, which fails.
            if (iA < iB + iE2 && iB < iA + iE1)
                return true;
        }
    // False means that no overlap was found among the index values tried.
    return false;
}

// Every combination of the small parameter sets is checked against BruteOverlap, 20736 in all. A
// missed overlap stops the test at once, while a needless yes only lowers the exact count.
TEST_F(InstGroupsTest, ArgRefsOverlapAgainstByteSets)
{
    ARG asRegs[4], sIdxA = MakeRef(QLU_REGTYPE_TEMP, 50), sIdxB = MakeRef(QLU_REGTYPE_TEMP, 51);
    for (uint32_t u = 0; u < 4; u++)
        asRegs[u] = MakeRef(QLU_REGTYPE_TEMP, u);
    const ARG *apsIndex[] = {nullptr, &sIdxA, &sIdxB};
    // An implementation that answered yes every time would satisfy the one-sided assertion.
    // Counting exact answers guards against that: more than 80 percent must match, at least 16589
    // of 20736.
    uint32_t uChecked = 0, uExact = 0;
    for (uint32_t uR1 = 0; uR1 < 4; uR1++)
        for (uint32_t uR2 = 0; uR2 < 4; uR2++)
            for (uint32_t uI1 = 0; uI1 < 3; uI1++)
                for (uint32_t uI2 = 0; uI2 < 3; uI2++)
                    for (uint32_t uUnit1 : {1u, 2u, 4u})
                        for (uint32_t uUnit2 : {1u, 4u})
                            for (uint32_t uMul1 : {1u, 2u, 3u})
                                for (uint32_t uMul2 : {1u, 2u})
                                    for (uint32_t uCount1 : {1u, 3u})
                                        for (uint32_t uCount2 : {1u, 2u}) {
                                            INDEX_DETAILS s1{&asRegs[uR1], apsIndex[uI1], uUnit1,
                                                             uMul1, uCount1};
                                            INDEX_DETAILS s2{&asRegs[uR2], apsIndex[uI2], uUnit2,
                                                             uMul2, uCount2};
                                            // Two unindexed references also count as having the
                                            // same index. That changes nothing, because both step
                                            // counters then stay at 0.
                                            bool bSame = apsIndex[uI1] == apsIndex[uI2];
                                            bool bTruth = BruteOverlap(s1, s2, bSame);
                                            bool bAnswer = ArgRefsOverlap(psState, &s1, &s2);
                                            /* May answer yes conservatively, never no where bytes
                                             * meet. */
                                            ASSERT_TRUE(bAnswer || !bTruth)
                                                << uR1 << " " << uR2 << " idx " << uI1 << uI2
                                                << " unit " << uUnit1 << "/" << uUnit2 << " mul "
                                                << uMul1 << "/" << uMul2 << " count " << uCount1
                                                << "/" << uCount2;
                                            uChecked++;
                                            uExact += bAnswer == bTruth;
                                        }
    /* Conservative answers are the exception: ranges that wrap the index period. */
    EXPECT_GT(uExact * 10, uChecked * 8) << uExact << " of " << uChecked;
}

} // namespace
