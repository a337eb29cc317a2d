#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "compile_state_fixture.h"
#include "opt/matching.h"

namespace {

class MatchingTest : public CompileStateTest {
protected:
    /* The matching of an n x n table (n = sqrt of its size). */
    std::vector<uint32_t> Match(const std::vector<uint32_t> &auWeights)
    {
        uint32_t uN = (uint32_t)std::lround(std::sqrt((double)auWeights.size()));
        MATCHING_GRAPH sGraph = {uN, auWeights.data()};
        std::vector<uint32_t> auMatch(uN, 0xA5A5A5A5u);
        uint64_t uBefore = LiveBlocks();
        Do([&] { FindMaximumWeightMatching(psState, &sGraph, auMatch.data()); });
        EXPECT_EQ(LiveBlocks(), uBefore);
        return auMatch;
    }
};

/* The largest weight sum over all pairings of rows with columns. */
uint64_t BruteForceBest(const std::vector<uint32_t> &auWeights, uint32_t uN)
{
    std::vector<uint32_t> auPerm(uN);
    std::iota(auPerm.begin(), auPerm.end(), 0u);
    uint64_t uBest = 0;
    do {
        uint64_t uSum = 0;
        for (uint32_t uRow = 0; uRow < uN; uRow++)
            uSum += auWeights[uRow * uN + auPerm[uRow]];
        uBest = std::max(uBest, uSum);
    } while (std::next_permutation(auPerm.begin(), auPerm.end()));
    return uBest;
}

/* Columns distinct, no pair of weight 0 reported, and the sum the best one. */
void ExpectBest(const std::vector<uint32_t> &auWeights, const std::vector<uint32_t> &auMatch)
{
    uint32_t uN = (uint32_t)auMatch.size();
    std::vector<bool> abUsed(uN, false);
    uint64_t uSum = 0;
    for (uint32_t uRow = 0; uRow < uN; uRow++) {
        uint32_t uCol = auMatch[uRow];
        if (uCol == QLU_UNDEF)
            continue;
        ASSERT_LT(uCol, uN);
        EXPECT_FALSE(abUsed[uCol]) << "column " << uCol << " paired twice";
        abUsed[uCol] = true;
        EXPECT_NE(auWeights[uRow * uN + uCol], 0u) << "row " << uRow;
        uSum += auWeights[uRow * uN + uCol];
    }
    EXPECT_EQ(uSum, BruteForceBest(auWeights, uN));
}

TEST_F(MatchingTest, SmallTablesMatchTheBestPairing)
{
    struct Case {
        const char *pszName;
        std::vector<uint32_t> auWeights;
        std::vector<uint32_t> auExpected;
    };
    const uint32_t U = QLU_UNDEF;
    const std::vector<Case> asCases = {
        {"all_zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {U, U, U}},
        {"one", {7}, {0}},
        {"diagonal_and_0_1",
         {1, 1, 0, 0, /**/ 0, 1, 0, 0, /**/ 0, 0, 1, 0, /**/ 0, 0, 0, 1},
         {0, 1, 2, 3}},
        /* Row 0 can only use column 1, which row 1 needs more. */
        {"starved_row", {0, 1, 0, /**/ 0, 5, 0, /**/ 0, 0, 1}, {U, 1, 2}},
        /* Identical rows: the lower row takes the lower column. */
        {"identical_rows", {1, 1, 0, /**/ 1, 1, 0, /**/ 0, 0, 0}, {0, 1, U}},
        /* The greedy start is wrong here; a phase must undo it. */
        {"greedy_undone", {3, 2, /**/ 3, 0}, {1, 0}},
        /* Label sums above 32 bits must not wrap into small slacks. */
        {"large_weights",
         {0xFFFFFFFFu, 0xFFFFFFFEu, 0, /**/ 0xFFFFFFFFu, 0, 0xFFFFFFF0u, /**/ 0, 0xFFFFFFFFu,
          0xFFFFFFFFu},
         {1, 0, 2}},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        std::vector<uint32_t> auMatch = Match(sCase.auWeights);
        EXPECT_EQ(auMatch, sCase.auExpected);
        ExpectBest(sCase.auWeights, auMatch);
    }
}

TEST_F(MatchingTest, EmptyTableWritesNothing)
{
    MATCHING_GRAPH sGraph = {0, nullptr};
    uint32_t uSentinel = 0x12345678u;
    Do([&] { FindMaximumWeightMatching(psState, &sGraph, &uSentinel); });
    EXPECT_EQ(uSentinel, 0x12345678u);
}

TEST_F(MatchingTest, RandomTablesMatchBruteForce)
{
    std::mt19937 sRandom(82);
    /* Weight ranges: bank eligibility (0/1, many ties), small, and near the top. */
    const uint32_t auRanges[][2] = {{0, 1}, {0, 3}, {0, 1000}, {0xFFFFFF00u, 0xFFFFFFFFu}};
    for (uint32_t uN = 1; uN <= 6; uN++) {
        for (const auto &auRange : auRanges) {
            std::uniform_int_distribution<uint32_t> sWeight(auRange[0], auRange[1]);
            for (int iTrial = 0; iTrial < 40; iTrial++) {
                std::vector<uint32_t> auWeights(uN * uN);
                for (uint32_t &uWeight : auWeights)
                    uWeight = iTrial % 5 == 0 && sWeight(sRandom) % 2 ? 0 : sWeight(sRandom);
                SCOPED_TRACE(::testing::Message()
                             << "n " << uN << " range " << auRange[1] << " trial " << iTrial);
                ExpectBest(auWeights, Match(auWeights));
                if (HasFailure())
                    return;
            }
        }
    }
}

} // namespace
