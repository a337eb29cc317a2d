/*
 * Operation expansion: each expanded sequence run in the evaluator against
 * the host on values that include denormals, signed zeros, infinities and
 * NaN, and compared bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir_fixture.h"
#include "validate/validate.h"

namespace {

// Floats picked for the edges of the format: both zeros, the smallest and largest denormal
// magnitudes, both infinities, NaNs of either sign, 0x3EFFFFFF (the float just below 0.5),
// 0x4B000001 (2^23 + 1, where neighbouring floats are 1 apart) and the largest finite value. The
// entries are bit patterns, so that signed zeros and NaN payloads are stated exactly.
const uint32_t g_auSpecialFloats[] = {
    0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x40000000u, 0xC0200000u, /* -2.5 */
    0x00000001u, 0x807FFFFFu, 0x00400000u,                                        /* denormals */
    0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u,                           /* inf, NaN */
    0x3EFFFFFFu, 0x3F000000u, 0xBF000000u, 0x4B000001u, 0x7F7FFFFFu,
};

/* The seeded values of a test: the special ones, then random bit patterns. */
std::vector<uint32_t> TestFloats(uint32_t uSeed, uint32_t uRandomCount)
{
    std::vector<uint32_t> au(std::begin(g_auSpecialFloats), std::end(g_auSpecialFloats));
    // std::mt19937 gives the same sequence for a seed in each conforming library, so a failing
    // input comes back on the next run. Any 32-bit pattern is allowed, so the random part can add
    // further NaNs, infinities and denormals.
    std::mt19937 sGen(uSeed);
    for (uint32_t i = 0; i < uRandomCount; i++)
        au.push_back((uint32_t)sGen());
    return au;
}

bool SameFloatBits(uint32_t uA, uint32_t uB)
{
    // Any NaN matches any other, so 0x7FC00000 equals 0xFFC00001 here, since payload and sign of a
    // NaN are not part of what is checked. Everything else must agree in each bit, which keeps +0
    // and -0 apart although a float comparison would call them equal.
    return uA == uB || (std::isnan(InstEvaluator::F(uA)) && std::isnan(InstEvaluator::F(uB)));
}

} // namespace

// Fixture that holds one function under test. A test builds an instruction into psBlock, calls an
// expansion on it, then runs psFunc in a new InstEvaluator for each set of inputs. The graph
// starts as a single block leading to the exit; an expansion may add blocks to it.
class ExpandOpsTest : public IrTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the lines below use the psState, psFunc and
        // psBlock it provides.
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    /* A fresh function of one block for the next case. */
    void NewFunction()
    {
        // Repoints psFunc and psBlock, so later Build and Run calls work on the new function only.
        // ARGs and INST pointers from the earlier case should not be mixed with it. The entry and
        // exit edges are set as in SetUp.
        Do([&] {
            psFunc = AllocFunction(psState, nullptr);
            psFunc->eProgram = PROGRAM_MAIN;
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
    }

    /* An instruction of the opcode with uSrcCount temporary sources and uDestCount temporary
     * destinations (an unused one where abUnusedDest says so). */
    INST *Build(uint32_t eOpcode, uint32_t uSrcCount, uint32_t uDestCount, std::vector<ARG> *pasSrc,
                std::vector<ARG> *pasDest, const bool *abUnusedDest = nullptr)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
            // Operands are appended to the caller's vectors, so these must be empty on entry for
            // element u to be operand u. Each source gets a temporary of its own, which lets Run
            // give it a value independently.
            for (uint32_t u = 0; u < uSrcCount; u++) {
                pasSrc->push_back(MakeNewTempArg(psState));
                SetSrcFromArg(psState, psInst, u, &pasSrc->back());
            }
            for (uint32_t u = 0; u < uDestCount; u++) {
                if (abUnusedDest != nullptr && abUnusedDest[u]) {
                    SetDestUnused(psState, psInst, u);
                    // The placeholder keeps later entries in step with their destination numbers:
                    // with channel 1 unused, pasDest[2] still names channel 2.
                    pasDest->push_back(Reg(QLU_REGTYPE_UNUSEDDEST, 0));
                    continue;
                }
                pasDest->push_back(MakeNewTempArg(psState));
                SetDestFromArg(psState, psInst, u, &pasDest->back());
            }
            // Instructions go to the end of psBlock, so two Build calls in a row give two
            // instructions that execute in the same run.
            AppendInst(psState, psBlock, psInst);
        });
        return psInst;
    }

    /* Runs the function with the temporaries set; false with the error text on failure. */
    bool Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs, InstEvaluator *psEval,
             std::string *psError)
    {
        // Inputs are set by register type and number, so predicates and temporaries can be passed
        // in the same list.
        for (const auto &s : asInputs)
            psEval->Set(s.first.uType, s.first.uNumber, s.second);
        // The evaluator reports trouble by throwing. Turning that into a false result lets the
        // caller's assertion print the error together with a dump of the instructions.
        try {
            psEval->Run(psFunc);
        } catch (const std::exception &e) {
            *psError = e.what();
            return false;
        }
        return true;
    }

    uint32_t CountOpcode(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        Do([&] {
            // The iterator is given psState and not psFunc, so the count is not narrowed to the
            // current function. Null entries are stepped over, and the iterator is finalised once
            // the walk ends.
            OPCODE_INST_ITERATOR sIter;
            for (OpcodeInstIterator_Init(psState, eOpcode, &sIter);
                 OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
                if (OpcodeInstIterator_Current(&sIter) != nullptr)
                    uCount++;
            OpcodeInstIterator_Finalise(&sIter);
        });
        return uCount;
    }
};

/* x * (1 / sqrt(x*x + y*y + z*z)) per channel, with the negate of source 1 and channel w used. */
TEST_F(ExpandOpsTest, NormaliseMatchesTheHostBitForBit)
{
    std::vector<ARG> asSrc, asDest;
    INST *psNrm = Build(IFNRM, 4, 4, &asSrc, &asDest);
    // The modifier is set before the expansion, which must carry it over to the uses of source 1
    // in the new instructions.
    Do([&] { SetSourceNegate(psState, psNrm, 1, true); });
    Do([&] { ExpandInstsWithOpcode(psState, IFNRM); });
    ASSERT_EQ(CountOpcode(IFNRM), 0u) << Dump();
    // One reciprocal square root has to serve all four channels.
    EXPECT_EQ(CountOpcode(IFRSQ), 1u) << Dump();

    const std::vector<uint32_t> au = TestFloats(79, 200);
    for (size_t i = 0; i < au.size(); i++) {
        // The multipliers 7, 13 and 3 share no factor with the 218 values, so each channel meets
        // every value once, in differing combinations. For i = 0 the inputs are entries 0, 3, 5
        // and 1: 0, -1, -2.5 and -0.
        uint32_t auIn[4] = {au[i], au[(i * 7 + 3) % au.size()], au[(i * 13 + 5) % au.size()],
                            au[(i * 3 + 1) % au.size()]};
        InstEvaluator sEval(psState);
        std::string sError;
        ASSERT_TRUE(Run(
            {{asSrc[0], auIn[0]}, {asSrc[1], auIn[1]}, {asSrc[2], auIn[2]}, {asSrc[3], auIn[3]}},
            &sEval, &sError))
            << sError << "\n"
            << Dump();
        // The host applies the negate by hand, as the evaluator is given the unmodified source 1.
        float af[4] = {InstEvaluator::F(auIn[0]), -InstEvaluator::F(auIn[1]),
                       InstEvaluator::F(auIn[2]), InstEvaluator::F(auIn[3])};
        // The terms are added in the order x, y, z because float addition rounds at each step, and
        // another order could differ in the last bit. Channel w is scaled but has no part in the
        // sum.
        float fSum = af[0] * af[0];
        fSum = af[1] * af[1] + fSum;
        fSum = af[2] * af[2] + fSum;
        // With x, y and z all zero the sum is 0 and this is infinity. The three channels then
        // become 0 * infinity, a NaN, while a non-zero w becomes infinity. The expansion must show
        // the same results and not guard against them.
        float fRsq = 1.0f / std::sqrt(fSum);
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            EXPECT_TRUE(SameFloatBits(sEval.Temp(asDest[uChan].uNumber),
                                      InstEvaluator::U(af[uChan] * fRsq)))
                << "channel " << uChan << " of inputs " << std::hex << auIn[0] << " " << auIn[1]
                << " " << auIn[2] << "\n"
                << Dump();
    }
}

/* An unused destination gets no multiply; the reduced-precision mark reaches the final multiplies,
 * and the sum only when some input is not iterated. */
TEST_F(ExpandOpsTest, NormaliseSkipsUnusedChannelsAndPassesTheReducedPrecisionMark)
{
    const bool abUnused[4] = {false, false, false, true};
    std::vector<ARG> asSrc, asDest;
    INST *psNrm = Build(IFNRM, 4, 4, &asSrc, &asDest, abUnused);
    Do([&] {
        // Source w is dropped together with its destination, so that nothing in the instruction
        // refers to that channel.
        SetSrcUnused(psState, psNrm, 3);
        SetBit(psNrm->auFlag, INST_LOWP, true);
        ExpandNormaliseInst(psState, psNrm);
    });
    EXPECT_EQ(CountOpcode(IFMUL), 4u) << Dump(); /* x*x and three channels */
    uint32_t uLowp = 0, uAll = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps), uAll++)
        uLowp += GetBit(ps->auFlag, INST_LOWP) ? 1 : 0;
    // Four of the seven are the multiplies counted above, which leaves three for the y and z terms
    // and the reciprocal square root. All seven carry the mark, as the inputs are temporaries and
    // not iterated values.
    EXPECT_EQ(uAll, 7u) << Dump();
    EXPECT_EQ(uLowp, 7u) << Dump();
}

/* pow(x, y) = 2^(y log2 x), except that pow(x, 0) is exactly 1 for every x, NaN and zero too. */
TEST_F(ExpandOpsTest, PowerMatchesTheHostAndIsOneForAZeroExponent)
{
    std::vector<ARG> asSrc, asDest;
    INST *psPow = Build(IFPOW, 2, 1, &asSrc, &asDest);
    // Taking the absolute value of x keeps log2 from giving NaN for negative bases, so -2.5 is
    // treated as 2.5. The host side repeats this with std::fabs.
    Do([&] { SetSourceAbsolute(psState, psPow, 0, true); });
    Do([&] { ExpandInstsWithOpcode(psState, IFPOW); });
    ASSERT_EQ(CountOpcode(IFPOW), 0u) << Dump();
    /* The blocks it adds leave dominance current: the pipeline asks for it next. */
    EXPECT_FALSE(psFunc->sCfg.bDominatorsChanged);
    Do([&] { EXPECT_TRUE(Dominates(psState, psFunc->sCfg.psEntry, psFunc->sCfg.psExit)); });

    // 18 special and 60 random values make 78, and each is used as base and as exponent: 6084
    // pairs.
    const std::vector<uint32_t> au = TestFloats(1979, 60);
    for (uint32_t uX : au) {
        for (uint32_t uY : au) {
            InstEvaluator sEval(psState);
            std::string sError;
            ASSERT_TRUE(Run({{asSrc[0], uX}, {asSrc[1], uY}}, &sEval, &sError)) << sError << "\n"
                                                                                << Dump();
            float fX = std::fabs(InstEvaluator::F(uX)), fY = InstEvaluator::F(uY);
            // The comparison also holds for y = -0, but not for a denormal or NaN y. std::pow
            // would not do as the reference: for x = 1 and y = NaN it returns 1, while NaN *
            // log2(1) is NaN. Multiplying and then calling std::exp2 also follows the rounding of
            // the expanded sequence.
            uint32_t uExpected =
                fY == 0.0f ? 0x3F800000u : InstEvaluator::U(std::exp2(fY * std::log2(fX)));
            // An assertion that stops at the first bad pair, so one fault does not print thousands
            // of dumps.
            ASSERT_TRUE(SameFloatBits(sEval.Temp(asDest[0].uNumber), uExpected))
                << std::hex << "x " << uX << " y " << uY << " gave "
                << sEval.Temp(asDest[0].uNumber) << "\n"
                << Dump();
        }
    }
}

/* A predicated power leaves its destination's old value where the predicate is false. */
TEST_F(ExpandOpsTest, PredicatedPowerKeepsTheOldValueOnTheSkippedPath)
{
    std::vector<ARG> asSrc, asDest;
    INST *psPow = Build(IFPOW, 2, 1, &asSrc, &asDest);
    ARG sPred{}, sOld = Temp();
    // The final false of SetInstPredicate means the power runs where the predicate is 1. The old
    // destination supplies the result on the other path, so it must be attached before the
    // expansion.
    Do([&] {
        sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, psPow, &sPred, false);
        SetOldDest(psState, psPow, 0, &sOld);
        ExpandInstsWithOpcode(psState, IFPOW);
    });
    for (uint32_t uPred : {0u, 1u}) {
        InstEvaluator sEval(psState);
        std::string sError;
        ASSERT_TRUE(Run(
            {{asSrc[0], 0x40000000u}, {asSrc[1], 0x40400000u}, {sPred, uPred}, {sOld, 0x12345678u}},
            &sEval, &sError))
            << sError << "\n"
            << Dump();
        // With the predicate set, 2 to the power 3 is 8, or 0x41000000. With it clear, the marker
        // 0x12345678 must come through unchanged.
        EXPECT_EQ(sEval.Temp(asDest[0].uNumber), uPred ? 0x41000000u : 0x12345678u) << Dump();
    }
}

/* ceil(x) = -floor(-x) and round half away from zero through the float just below one half, on
 * every test value; the worked examples of rounding pinned down as well. */
TEST_F(ExpandOpsTest, CeilingAndRoundingMatchTheHostBitForBit)
{
    std::vector<ARG> asCeilSrc, asCeilDest, asRoundSrc, asRoundDest;
    // Both instructions sit in one block with separate operands, so a single run per value checks
    // the two expansions.
    INST *psCeil = Build(IFCEIL, 1, 1, &asCeilSrc, &asCeilDest);
    INST *psRound = Build(IFROUND, 1, 1, &asRoundSrc, &asRoundDest);
    Do([&] {
        ExpandCeilInst(psState, psCeil);
        ExpandRoundInst(psState, psRound);
    });
    ASSERT_EQ(CountOpcode(IFCEIL) + CountOpcode(IFROUND), 0u) << Dump();

    std::vector<uint32_t> au = TestFloats(80, 300);
    // At this size adding 0.5 would give a tie, 8388609.5, which rounds to the even 8388610.
    // Adding the float just below 0.5 falls short of the tie and leaves 8388609.
    au.push_back(0x4B000001u); /* 2^23 + 1 */
    for (uint32_t uX : au) {
        InstEvaluator sEval(psState);
        std::string sError;
        ASSERT_TRUE(Run({{asCeilSrc[0], uX}, {asRoundSrc[0], uX}}, &sEval, &sError))
            << sError << "\n"
            << Dump();
        const float fX = InstEvaluator::F(uX);
        // For 0.49999997 the sum is 0.99999994 and the floor 0, whereas adding a full 0.5 would
        // round up to 1. For 0.5 the sum lies halfway between 0.99999994 and 1 and rounds to the
        // even 1, so the floor is 1 as wanted.
        const float fAbsRounded = std::floor(std::fabs(fX) + InstEvaluator::F(0x3EFFFFFFu));
        // The sign is read from its bit and not by comparing with zero, so -0 and -0.25 both round
        // to -0.
        const uint32_t uRound = InstEvaluator::U(std::signbit(fX) ? -fAbsRounded : fAbsRounded);
        EXPECT_TRUE(
            SameFloatBits(sEval.Temp(asCeilDest[0].uNumber), InstEvaluator::U(std::ceil(fX))))
            << std::hex << "ceil of " << uX << "\n"
            << Dump();
        EXPECT_TRUE(SameFloatBits(sEval.Temp(asRoundDest[0].uNumber), uRound))
            << std::hex << "round of " << uX << "\n"
            << Dump();
    }
    const struct {
        float fIn, fOut;
    } asWorked[] = {
        {-2.5f, -3.0f}, {2.5f, 3.0f}, {0.49999997f, 0.0f}, {0.5f, 1.0f}, {-0.0f, -0.0f}};
    for (const auto &s : asWorked) {
        InstEvaluator sEval(psState);
        std::string sError;
        ASSERT_TRUE(
            Run({{asCeilSrc[0], 0}, {asRoundSrc[0], InstEvaluator::U(s.fIn)}}, &sEval, &sError))
            << sError;
        // Compared as bits, so the last row fails if -0 comes back as +0.
        EXPECT_EQ(sEval.Temp(asRoundDest[0].uNumber), InstEvaluator::U(s.fOut)) << s.fIn;
    }
}

/* 64-bit comparisons that write all ones or zero: every test, signed and unsigned, predicated or
 * not, against the host; a comparison with a constant of the three direct tests only changes
 * form. */
TEST_F(ExpandOpsTest, CompareToValueMatchesTheHost)
{
    // Pairs such as 0xFFFFFFFF and 0x100000000 have low words ordered against their high words,
    // which catches a comparison that combines the halves wrongly. The values with the top bit set
    // order differently as signed and unsigned.
    const uint64_t auValues[] = {0,
                                 1,
                                 0xFFFFFFFFull,
                                 0x100000000ull,
                                 0x8000000000000000ull,
                                 0xFFFFFFFFFFFFFFFFull,
                                 0x7FFFFFFFFFFFFFFFull,
                                 0x123456789ull};
    for (uint32_t eOpcode : {IUCOMP64, IICOMP64}) {
        // The loop needs the test types from GT to NEQ to be consecutive. The chain of conditions
        // below treats whatever it does not name as not-equal.
        for (uint32_t eTest = TEST_TYPE_GT; eTest <= TEST_TYPE_NEQ; eTest++) {
            for (bool bPredicated : {false, true}) {
                SCOPED_TRACE(std::to_string(eOpcode) + " test " + std::to_string(eTest) +
                             (bPredicated ? " predicated" : ""));
                std::vector<ARG> asSrc, asDest;
                INST *psComp = Build(eOpcode, 4, 1, &asSrc, &asDest);
                ARG sPred{}, sOld = Temp();
                Do([&] {
                    SetInstTestType(psState, psComp, eTest);
                    if (bPredicated) {
                        sPred = MakeNewPredicateArg(psState);
                        // Here the predicate is negated, the reverse of the power test: Run passes
                        // 0 for it, so the comparison does execute and the marker in sOld must not
                        // appear.
                        SetInstPredicate(psState, psComp, &sPred, true);
                        SetOldDest(psState, psComp, 0, &sOld);
                    }
                    ExpandCompareToValue(psState, psComp);
                });
                for (uint64_t uA : auValues) {
                    for (uint64_t uB : auValues) {
                        InstEvaluator sEval(psState);
                        std::string sError;
                        ASSERT_TRUE(Run({{asSrc[0], (uint32_t)uA},
                                         {asSrc[1], (uint32_t)(uA >> 32)},
                                         {asSrc[2], (uint32_t)uB},
                                         {asSrc[3], (uint32_t)(uB >> 32)},
                                         {sPred, 0},
                                         {sOld, 0x5A5A5A5Au}},
                                        &sEval, &sError))
                            << sError << "\n"
                            << Dump();
                        // Gives 1, 0 or -1. For A all ones and B zero the unsigned result is 1 and
                        // the signed one -1, as A is then -1.
                        int iCmp = eOpcode == IICOMP64
                                       ? ((int64_t)uA > (int64_t)uB) - ((int64_t)uA < (int64_t)uB)
                                       : (uA > uB) - (uA < uB);
                        bool bTrue = eTest == TEST_TYPE_GT   ? iCmp > 0
                                     : eTest == TEST_TYPE_GE ? iCmp >= 0
                                     : eTest == TEST_TYPE_EQ ? iCmp == 0
                                     : eTest == TEST_TYPE_LT ? iCmp < 0
                                     : eTest == TEST_TYPE_LE ? iCmp <= 0
                                                             : iCmp != 0;
                        ASSERT_EQ(sEval.Temp(asDest[0].uNumber), bTrue ? 0xFFFFFFFFu : 0u)
                            << std::hex << uA << " " << uB << "\n"
                            << Dump();
                    }
                }
                // Without a new function the next comparison would join the same block, and each
                // run would execute the earlier ones too.
                NewFunction();
            }
        }
    }

    /* The constant form tests against zero and reads no right-hand side: a zero constant takes
     * it, any other goes through the predicate. */
    for (uint32_t uLow : {0u, 7u}) {
        SCOPED_TRACE("constant " + std::to_string(uLow));
        std::vector<ARG> asSrc, asDest;
        INST *psComp = Build(IUCOMP64, 4, 1, &asSrc, &asDest);
        Do([&] {
            SetSrc(psState, psComp, 2, QLU_REGTYPE_IMMEDIATE, uLow);
            SetSrc(psState, psComp, 3, QLU_REGTYPE_IMMEDIATE, 0);
            SetInstTestType(psState, psComp, TEST_TYPE_GE);
            ExpandCompareToValue(psState, psComp);
        });
        // psComp is still read after the expansion, as the instruction is rewritten in place and
        // only its opcode differs. The test type, the four arguments and the high word of the left
        // side are checked to have stayed as they were.
        EXPECT_EQ(psComp->eOpcode, uLow == 0 ? (uint32_t)IOPCODE_225 : (uint32_t)IUCOMP64_PRED);
        EXPECT_EQ(GetInstTestType(psState, psComp), (uint32_t)TEST_TYPE_GE);
        ASSERT_EQ(GetArgumentCount(psComp), 4u);
        EXPECT_EQ(psComp->asArg[2].uNumber, uLow);
        EXPECT_TRUE(EqualArgs(&psComp->asArg[1], &asSrc[1]));
        NewFunction();
    }
}

/* On one instance a vote sees only its own value: any and all follow it, equal is always true and
 * not-equal always false; a predicated vote leaves the old value where it does not run. */
TEST_F(ExpandOpsTest, ShaderGroupVotesOnOneInstance)
{
    const struct {
        uint32_t eGroupOp;
        uint32_t uIfZero, uIfSet;
    } asRows[] = {{SHADER_GROUP_OP_ANY, 0, 0xFFFFFFFFu},
                  {SHADER_GROUP_OP_ALL, 0, 0xFFFFFFFFu},
                  {SHADER_GROUP_OP_EQUAL, 0xFFFFFFFFu, 0xFFFFFFFFu},
                  {SHADER_GROUP_OP_NOTEQUAL, 0, 0}};
    for (const auto &sRow : asRows) {
        for (bool bPredicated : {false, true}) {
            SCOPED_TRACE("group op " + std::to_string(sRow.eGroupOp) +
                         (bPredicated ? " predicated" : ""));
            NewFunction();
            std::vector<ARG> asSrc, asDest;
            INST *psVote = Build(ISHADERGROUP, 1, 1, &asSrc, &asDest);
            ARG sPred{}, sOld = Temp();
            Do([&] {
                // The kind of vote is held in the instruction's own data, so it is filled in
                // before the expansion reads it.
                psVote->u.psWord->uWord = sRow.eGroupOp;
                if (bPredicated) {
                    sPred = MakeNewPredicateArg(psState);
                    SetInstPredicate(psState, psVote, &sPred, false);
                    SetOldDest(psState, psVote, 0, &sOld);
                }
                ExpandShaderGroupInst(psState, psVote);
            });
            ASSERT_EQ(CountOpcode(ISHADERGROUP), 0u) << Dump();
            // The value 5 checks that any non-zero input counts as true and that the result is all
            // ones, not a copy of the input.
            for (uint32_t uValue : {0u, 5u}) {
                for (uint32_t uPred : {0u, 1u}) {
                    InstEvaluator sEval(psState);
                    std::string sError;
                    ASSERT_TRUE(
                        Run({{asSrc[0], uValue}, {sPred, uPred}, {sOld, 0x77u}}, &sEval, &sError))
                        << sError << "\n"
                        << Dump();
                    uint32_t uExpected = uValue != 0 ? sRow.uIfSet : sRow.uIfZero;
                    // Only a predicated vote can keep the old value. The unpredicated rounds also
                    // run with both predicate values, which must make no difference.
                    if (bPredicated && uPred == 0)
                        uExpected = 0x77u;
                    EXPECT_EQ(sEval.Temp(asDest[0].uNumber), uExpected) << uValue << "\n" << Dump();
                }
            }
        }
    }
}

/* A copy of an addition cannot be denormal; a PHI that also merges an input register can, and the
 * strict comparisons that read it share one flush. A denormal constant becomes the zero of the
 * opposite sign. */
TEST_F(ExpandOpsTest, DenormalFlushTracksSafeDefinitionsAndSharesFlushes)
{
    CODEBLOCK *psLeft = nullptr, *psRight = nullptr, *psJoin = nullptr;
    ARG sA = Temp(), sB = Temp(), sSum = Temp(), sCopy = Temp(), sInput = Temp(), sMerged = Temp();
    ARG sCond{}, sMax = Temp(), sCmp{}, sMin = Temp();
    INST *psMax = nullptr, *psCmp = nullptr, *psMin = nullptr;
    Do([&] {
        psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
        sCond = MakeNewPredicateArg(psState);
        sCmp = MakeNewPredicateArg(psState);
        psLeft = AllocateBlock(psState, &psFunc->sCfg);
        psRight = AllocateBlock(psState, &psFunc->sCfg);
        psJoin = AllocateBlock(psState, &psFunc->sCfg);
        // A condition of 1 goes to psLeft, where the value comes from an addition, and 0 to
        // psRight, where it comes from an input register. The PHI in psJoin merges the two.
        SetBlockConditional(psState, psBlock, &sCond, psLeft, psRight, false);
        SetBlockUncond(psState, psLeft, psJoin);
        SetBlockUncond(psState, psRight, psJoin);
        SetBlockUncond(psState, psJoin, psFunc->sCfg.psExit);
        EmitInst2Src(psState, psLeft, nullptr, nullptr, IFADD, &sSum, &sA, &sB);
        EmitInst1Src(psState, psLeft, nullptr, nullptr, IFMOV, &sCopy, &sSum);
        ARG sVertexInput = Reg(QLU_REGTYPE_VERTEX_INPUT, 0);
        EmitInst1Src(psState, psRight, nullptr, nullptr, IMOV, &sInput, &sVertexInput);
        INST *psPhi = InsertPhiInst(psState, psJoin, nullptr, &sMerged);
        SetPhiSourceForEdge(psState, psPhi, psLeft, 0, &sCopy);
        SetPhiSourceForEdge(psState, psPhi, psRight, 0, &sInput);
        ARG sDenormal = Reg(QLU_REGTYPE_IMMEDIATE, 0x00000005u),
            sZero = Reg(QLU_REGTYPE_IMMEDIATE, 0);
        psMax = EmitInst2Src(psState, psLeft, nullptr, nullptr, IFMAX, &sMax, &sCopy, &sDenormal);
        psCmp = EmitTestToNewPredicate(psState, psJoin, nullptr, nullptr, &sCmp, IFCOMP,
                                       TEST_TYPE_EQ, &sMerged, &sZero);
        // The predicate is taken back from the emitted instruction, so the lookup after the run
        // uses the one the comparison writes.
        sCmp = psCmp->asDest[0];
        psMin = EmitInst2Src(psState, psJoin, nullptr, nullptr, IFMIN, &sMin, &sMerged, &sZero);
        // Blocks and edges were added by hand above, so dominance is computed again before the
        // expansion runs.
        UpdateDominators(psState, &psFunc->sCfg);
        ExpandStrictFPOps(psState);
    });
    // One flush serves both the comparison and the minimum. A second would mean the sharing
    // failed, or that the copied sum was flushed needlessly.
    EXPECT_EQ(CountOpcode(IFMUL2), 1u) << Dump();
    EXPECT_TRUE(EqualArgs(&psMax->asArg[0], &sCopy)) << Dump();
    EXPECT_EQ(psMax->asArg[1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psMax->asArg[1].uNumber, 0x80000000u) << "the zero of the opposite sign";
    EXPECT_FALSE(EqualArgs(&psCmp->asArg[0], &sMerged)) << Dump();
    EXPECT_TRUE(EqualArgs(&psCmp->asArg[0], &psMin->asArg[0])) << Dump();

    /* A denormal input compares equal to zero once flushed, down the input's path. */
    InstEvaluator sEval(psState);
    std::string sError;
    // A negative denormal, sent along psRight by the zero condition. The comparison finds it equal
    // to zero, and the minimum yields -0 because the flush keeps the sign: a flush to +0 would
    // leave +0 against +0.
    sEval.Set(QLU_REGTYPE_VERTEX_INPUT, 0, 0x80000003u);
    ASSERT_TRUE(Run({{sCond, 0}, {sA, 0}, {sB, 0}}, &sEval, &sError)) << sError << "\n" << Dump();
    EXPECT_TRUE(sEval.Pred(sCmp.uNumber)) << Dump();
    EXPECT_EQ(sEval.Temp(sMin.uNumber), 0x80000000u) << Dump();
}
