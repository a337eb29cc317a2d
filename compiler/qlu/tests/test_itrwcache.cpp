/*
 * The iteration W cache: which perspective iterations write the W they
 * compute into the cache and which read it instead, within a block, across
 * blocks and across calls.
 */
#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "compiler_state.h"
#include "ir/insttab.h"
#include "opt/optpasses.h"

namespace {

/* U: left as it was; W: writes the cache; R: reads it. */
const char MODE_LETTER[] = "?UWR";

class WCacheTest : public CfgTest {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
    }

    /* A perspective iteration at position mode uMode; bPredicated gives it a predicate. */
    INST *Iteration(CODEBLOCK *psBlock, uint32_t uMode, bool bPredicated = false,
                    uint32_t eOpcode = IFITERATIONP)
    {
        INST *psIter = NewInst(eOpcode);
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psIter); uArg++)
            SetSrcUnused(psState, psIter, uArg);
        psIter->u.psIteration->uMode = uMode;
        psIter->u.psIteration->uRepeat = 1;
        psIter->u.psIteration->uWord = eOpcode == IFITERATIONP ? ITERATION_WCACHE_MODE_ANY : 0;
        ARG sDest = MakeNewTempArg(psState);
        SetDestFromArg(psState, psIter, 0, &sDest);
        if (bPredicated) {
            ARG sPred = Pred(9);
            SetInstPredicate(psState, psIter, &sPred, false);
        }
        AppendInst(psState, psBlock, psIter);
        return psIter;
    }

    /* The letters of the iterations, in order. */
    std::string Modes(const std::vector<INST *> &apsIters)
    {
        std::string sModes;
        for (const INST *psIter : apsIters) {
            uint32_t uWord = psIter->u.psIteration->uWord;
            sModes += uWord <= ITERATION_WCACHE_MODE_READ ? MODE_LETTER[uWord] : '?';
            bool bWrites = psIter->uDestCount == 2 && psIter->asDest[1].uType == QLU_REGTYPE_WCACHE;
            bool bReads = psIter->asArg[3].uType == QLU_REGTYPE_WCACHE;
            EXPECT_EQ(bWrites, uWord == ITERATION_WCACHE_MODE_WRITE) << sModes;
            EXPECT_EQ(bReads, uWord == ITERATION_WCACHE_MODE_READ) << sModes;
        }
        return sModes;
    }
};

struct BLOCK_CASE {
    const char *pszName;
    /* One character per iteration: 0-2 its mode, p a predicated mode-0 one, l a linear one. */
    const char *pszIterations;
    const char *pszExpected;
};

class WCacheBlockTest : public WCacheTest, public ::testing::WithParamInterface<BLOCK_CASE> {};

TEST_P(WCacheBlockTest, OneBlock)
{
    const BLOCK_CASE &sCase = GetParam();
    std::vector<INST *> apsIters;
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        Build({"line", {{1}, {}}}, &apsBlocks, "main");
        for (const char *pc = sCase.pszIterations; *pc != '\0'; pc++) {
            if (*pc == 'l')
                apsIters.push_back(Iteration(apsBlocks[0], 0, false, IFITERATION));
            else
                apsIters.push_back(
                    Iteration(apsBlocks[0], *pc == 'p' ? 0 : (uint32_t)(*pc - '0'), *pc == 'p'));
        }
        OptimiseIterationWCache(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    std::string sExpected = sCase.pszExpected;
    /* A linear iteration has no cache mode. */
    for (size_t u = 0; u < sExpected.size(); u++)
        if (sCase.pszIterations[u] == 'l')
            sExpected[u] = '?';
    EXPECT_EQ(Modes(apsIters), sExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WCacheBlockTest,
    ::testing::Values(BLOCK_CASE{"TwoOfOneMode", "00", "WR"},
                      /* the mode-0 W is wanted again before any mode-1 one */
                      BLOCK_CASE{"AnotherModeBetween", "010", "WUR"},
                      BLOCK_CASE{"ModesTakeTurns", "0011", "WRWR"},
                      /* never a writer, but a reader once the cache holds its W */
                      BLOCK_CASE{"PredicatedAfterAWriter", "0p", "WR"},
                      BLOCK_CASE{"PredicatedFirst", "p0", "UU"},
                      BLOCK_CASE{"OnlyLinear", "ll", "??"}),
    [](const ::testing::TestParamInfo<BLOCK_CASE> &sInfo) {
        return std::string(sInfo.param.pszName);
    });

/* entry -> 1 -> exit: the entry computes W of mode 0 and block 1 reads it. */
TEST_F(WCacheTest, ALaterBlockReadsWhatAnEarlierOneWrote)
{
    std::vector<INST *> apsIters;
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        Build({"line", {{1}, {2}, {}}}, &apsBlocks, "main");
        apsIters.push_back(Iteration(apsBlocks[0], 0));
        apsIters.push_back(Iteration(apsBlocks[1], 0));
        OptimiseIterationWCache(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Modes(apsIters), "WR");
}

/* A function called from two places (the entry branches to 1, which goes on to the call in 2,
 * or to the call in 3). When the mode-0 W is cached on both ways the callee reads it; when
 * only the way through 1 computes it, the call sites disagree and the callee reads nothing. */
class WCacheCallTest : public WCacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WCacheCallTest, ACalleeReadsOnlyWhatEveryCallSiteCaches)
{
    const bool bAgree = GetParam();
    std::vector<INST *> apsIters;
    ASSERT_EQ(f.Run([&] {
        /* Built second, the callee comes first in the function list, as callees do. */
        std::vector<CODEBLOCK *> apsBlocks, apsCalleeBlocks;
        Build({"main", {{1, 3}, {2}, {4}, {4}, {}}}, &apsBlocks, "main");
        FUNC *psCallee = Build({"callee", {{1}, {}}}, &apsCalleeBlocks, nullptr);
        apsIters.push_back(Iteration(apsBlocks[bAgree ? 0 : 1], 0));
        for (uint32_t uBlock : {2u, 3u}) {
            INST *psCall = NewInst(ICALL);
            SetCallTarget(psState, psCall, psCallee);
            AppendInst(psState, apsBlocks[uBlock], psCall);
        }
        apsIters.push_back(Iteration(apsCalleeBlocks[0], 0));
        OptimiseIterationWCache(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Modes(apsIters), bAgree ? "WR" : "UU");
}

INSTANTIATE_TEST_SUITE_P(CallSites, WCacheCallTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &sInfo) {
                             return std::string(sInfo.param ? "Agree" : "Disagree");
                         });

} // namespace
