/*
 * Range tests: two chained comparisons of x against 0 and 1.0 (as a
 * predicate chain, or as a compare mask feeding a conditional move) become
 * one comparison; each pair runs before and after on values inside, at the
 * ends of and outside the interval, with the constant on either side.
 */
#include <string>

#include "cfg/cfgpasses.h"
#include "cfg_fixture.h"
#include "inst_eval.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

// Bits of the float 1.0, used both as the upper bound of the pairs and as the true result that Run
// returns.
const uint32_t kOne = 0x3F800000u;

// In a predicate chain the second comparison runs under the first one's predicate. In a masked
// move the first comparison writes a mask, which the second instruction passes on or replaces by
// 0.
enum FORM { kPredicateChain, kMaskedMove };

// One comparison of x with a constant given as float bits. bConstFirst puts the constant in source
// 0 and x in source 1, so the test reads from the constant's side: {1, kOne, true} is 1.0 > x.
struct COMPARE {
    uint32_t eTest;
    uint32_t uConst;
    bool bConstFirst;
};

struct RANGE_CASE {
    const char *pszName;
    FORM eForm;
    COMPARE sFirst, sSecond;
    // Whether CombineIfTests must rewrite the pair; where this is false, the two instructions have
    // to stay a pair.
    bool bCombined;
    bool bPrecise = false;
    bool bNoLowPrecisionFlag = false;
};

const RANGE_CASE g_asRangeCases[] = {
    {"OpenLessFirst", kPredicateChain, {4, kOne, false}, {1, 0, false}, true},
    {"OpenGreaterFirst", kPredicateChain, {1, 0, false}, {4, kOne, false}, true},
    {"ClosedLessFirst", kPredicateChain, {5, kOne, false}, {2, 0, false}, true},
    {"ClosedGreaterFirst", kPredicateChain, {2, 0, false}, {5, kOne, false}, true},
    /* 1.0 > x is x < 1.0: the rewrite must compare x, not the constant */
    {"OpenConstantFirst", kPredicateChain, {1, kOne, true}, {1, 0, false}, true},
    {"ClosedConstantFirstInBoth", kPredicateChain, {2, kOne, true}, {5, 0, true}, true},
    {"NotAUnitInterval", kPredicateChain, {4, 0x40000000u, false}, {1, 0, false}, false},
    {"Precise", kPredicateChain, {4, kOne, false}, {1, 0, false}, false, true},
    {"NoLowPrecisionFlag", kPredicateChain, {4, kOne, false}, {1, 0, false}, false, false, true},
    {"MaskOpen", kMaskedMove, {4, kOne, false}, {1, 0, false}, true},
    {"MaskClosedConstantFirst", kMaskedMove, {5, 0, true}, {5, kOne, false}, true},
    {"MaskPrecise", kMaskedMove, {4, kOne, false}, {1, 0, false}, false, true},
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const RANGE_CASE &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

class RangeTestTest : public CfgTest, public ::testing::WithParamInterface<RANGE_CASE> {
protected:
    /* Registers made by the state, so that their use-def chains exist. */
    uint32_t kX = 0, kFirst = 0, kSecond = 0, kResult = 0, kMask = 0;

    void SetUp() override
    {
        CfgTest::SetUp();
        // Tracking is switched on before the test body makes registers or instructions, so that
        // those enter the chains.
        TrackUseDefChains();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    // Appends one half of a pair, with x and the constant in sources 0 and 1 and the precision
    // flags of the current case, which both halves share. It also starts the conditional move,
    // whose sources 2 and 3 the caller fills in afterwards.
    INST *Compare(CODEBLOCK *psBlock, uint32_t eOpcode, const COMPARE &sCompare, uint32_t uDestType,
                  uint32_t uDest)
    {
        INST *ps = AllocInst(psState, nullptr);
        SetOpcode(psState, ps, eOpcode);
        SetDest(psState, ps, 0, uDestType, uDest);
        uint32_t uVar = sCompare.bConstFirst ? 1 : 0;
        SetSrc(psState, ps, uVar, QLU_REGTYPE_TEMP, kX);
        SetSrc(psState, ps, 1 - uVar, QLU_REGTYPE_IMMEDIATE, sCompare.uConst);
        SetInstTestType(psState, ps, sCompare.eTest);
        const RANGE_CASE &sCase = GetParam();
        SetBit(ps->auFlag, INST_LOWP, !sCase.bNoLowPrecisionFlag);
        SetBit(ps->auFlag, INST_PRECISE, sCase.bPrecise);
        AppendInst(psState, psBlock, ps);
        return ps;
    }

    /* The result of the pair, as a float 1.0 or 0. */
    uint32_t Run(CODEBLOCK *psBlock, float fX)
    {
        // A new evaluator for each value keeps the registers of one run out of the next.
        InstEvaluator sEval(psState);
        sEval.SetTemp(kX, InstEvaluator::U(fX));
        sEval.RunBlock(psBlock);
        const RANGE_CASE &sCase = GetParam();
        if (sCase.eForm == kPredicateChain)
            return sEval.Pred(kSecond) ? kOne : 0;
        return sEval.Temp(kResult);
    }

    static uint32_t CountInstsIn(const CODEBLOCK *psBlock)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount++;
        return uCount;
    }
};

TEST_P(RangeTestTest, CombinedTestHoldsForTheSameValues)
{
    const RANGE_CASE &sCase = GetParam();
    std::vector<CODEBLOCK *> apsBlocks;
    Build({"one", {{1}, {}}}, &apsBlocks);
    CODEBLOCK *psBlock = apsBlocks[0];
    ASSERT_EQ(f.Run([&] {
        kX = MakeNewTempArg(psState).uNumber;
        kResult = MakeNewTempArg(psState).uNumber;
        kMask = MakeNewTempArg(psState).uNumber;
        kFirst = MakeNewPredicateArg(psState).uNumber;
        kSecond = MakeNewPredicateArg(psState).uNumber;
        if (sCase.eForm == kPredicateChain) {
            Compare(psBlock, IFCOMP, sCase.sFirst, QLU_REGTYPE_PREDICATE, kFirst);
            INST *psSecond =
                Compare(psBlock, IFCOMP, sCase.sSecond, QLU_REGTYPE_PREDICATE, kSecond);
            ARG sPred = Pred(kFirst);
            // If the first test fails, the second does not execute and kSecond takes the old value
            // kFirst, which is false; kSecond is thus the AND of both. In OpenLessFirst with x =
            // 1.5, 1.5 < 1.0 fails and the result is 0, although 1.5 > 0 holds.
            SetInstPredicate(psState, psSecond, &sPred, false);
            SetOldDest(psState, psSecond, 0, &sPred);
        } else {
            Compare(psBlock, IFCOMPBOOL, sCase.sFirst, QLU_REGTYPE_TEMP, kMask);
            INST *psMove = Compare(psBlock, IMOVC, sCase.sSecond, QLU_REGTYPE_TEMP, kResult);
            // The move yields the mask where its own test holds and 0 elsewhere, so a nonzero
            // result needs both tests to pass.
            SetSrc(psState, psMove, 2, QLU_REGTYPE_TEMP, kMask);
            SetSrc(psState, psMove, 3, QLU_REGTYPE_IMMEDIATE, 0);
        }
    }),
              UF_OK)
        << f.alloc.printed;
    // The ends 0.0 and 1.0 tell open from closed pairs: OpenLessFirst gives 0 at both,
    // ClosedLessFirst gives 1.0 at both.
    const float afX[] = {-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f};
    std::vector<uint32_t> auBefore;
    for (float fX : afX)
        auBefore.push_back(Run(psBlock, fX));

    ASSERT_EQ(f.Run([&] { CombineIfTests(psState); }), UF_OK) << f.alloc.printed;
    /* combined: the derived value (x * x or x clamped) and one comparison */
    EXPECT_EQ(CountInstsIn(psBlock), 2u);
    uint32_t eFirst = GetFirstInst(psBlock)->eOpcode;
    // The count is 2 with or without a rewrite, so the first opcode decides. x * x < x holds just
    // inside the open interval (0.25 < 0.5, but 1.0 is not below 1.0), and x equals its clamped
    // value just on the closed one.
    EXPECT_EQ(eFirst == IFMUL || eFirst == IFSAT01, sCase.bCombined);
    INST *psLast = GetLastInst(psBlock);
    for (size_t uIdx = 0; uIdx < std::size(afX); uIdx++)
        EXPECT_EQ(Run(psBlock, afX[uIdx]), auBefore[uIdx]) << "x = " << afX[uIdx];
    if (sCase.bCombined) {
        // This must hold for the constant-first pairs too, where source 0 held the constant before
        // the pass.
        EXPECT_EQ(psLast->asArg[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(psLast->asArg[0].uNumber, kX);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RangeTestTest, ::testing::ValuesIn(g_asRangeCases),
                         [](const ::testing::TestParamInfo<RANGE_CASE> &sInfo) {
                             // The name becomes the end of the test's name, as in
                             // Pairs/RangeTestTest.CombinedTestHoldsForTheSameValues/MaskOpen, so
                             // each row needs a unique one of letters and digits.
                             return std::string(sInfo.param.pszName);
                         });

} // namespace
