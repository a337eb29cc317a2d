/*
 * Integer arithmetic combining: affine chains of every data type composed
 * and run before and after on seeded random inputs, compared in the user's
 * width (wrap-around included), and the multiply-add and mask patterns.
 */
#include <cmath>
#include <random>

#include "inst_eval.h"
#include "inst_srcmod.h"
#include "opt/iselect.h"
#include "ssa_block_fixture.h"

namespace {

class IntCombineTest : public SsaBlockTest {
protected:
    // The fixed seed makes a trial number reported by a failure stand for the same program on the
    // next run.
    std::mt19937 rng{103};
};

/* add, multiply, multiply-add of each data type: unsigned 8, signed 8, ..., signed 32 */
const uint32_t g_aaeArith[6][3] = {
    {IUADD8, IUMUL8, IUMAD8},    {IIADD8, IIMUL8, IIMAD8},    {IUADD16, IUMUL16, IUMAD16},
    {IIADD16, IIMUL16, IIMAD16}, {IUADD32, IUMUL32, IUMAD32}, {IIADD32, IIMUL32, IIMAD32},
};
// Takes a row of g_aaeArith. Rows come in unsigned and signed pairs, so the halving drops the
// signedness: row 3, signed 16-bit, gives 8 << 1 = 16.
uint32_t WidthOf(uint32_t uType)
{
    return 8u << (uType / 2);
}

TEST_F(IntCombineTest, AffineChainsComposeAtEveryWidth)
{
    // Values at the edges of wrap-around: 0x10000, for instance, is zero once cut to 16 or 8 bits,
    // and 0x80000000 is only the sign bit.
    const uint32_t auSpecial[] = {0, 1, 0xFFFFFFFF, 3, 171, 0x10000, 0x80000000, 2};
    uint32_t uCombined = 0;
    for (uint32_t uTrial = 0; uTrial < 400; uTrial++) {
        Clear();
        uint32_t uDefType = rng() % 6, uUseType = rng() % 6;
        // The user must not be wider than the producer. Low bits survive wrapping, so a narrower
        // user loses nothing, but an 8-bit 255 + 1 wraps to 0 where a composed 32-bit chain would
        // go on with 256.
        if (WidthOf(uUseType) > WidthOf(uDefType))
            std::swap(uDefType, uUseType);
        // Producer kinds are add, multiply and multiply-add. User kinds 2 and 3 are both
        // multiply-adds, with an immediate or the register sR as addend, and share the third
        // opcode column.
        uint32_t uDefKind = rng() % 3, uUseKind = rng() % 4;
        auto Value = [&] { return rng() % 2 ? auSpecial[rng() % 8] : (uint32_t)rng(); };
        ARG sX = Temp(), sR = Temp(), sT = Temp(), sOut = Temp();
        std::vector<ARG> asDefSrcs = {sX, Imm(Value())};
        if (uDefKind == 2)
            asDefSrcs.push_back(Imm(Value()));
        if (rng() % 2)
            std::swap(asDefSrcs[0], asDefSrcs[1]);
        INST *psDef = Op(g_aaeArith[uDefType][uDefKind], sT, asDefSrcs);
        std::vector<ARG> asUseSrcs = {sT, Imm(Value())};
        if (uUseKind >= 2)
            asUseSrcs.push_back(uUseKind == 3 ? sR : Imm(Value()));
        uint32_t uUseOpcode = g_aaeArith[uUseType][uUseKind >= 2 ? 2 : uUseKind];
        INST *psUse = Op(uUseOpcode, sOut, asUseSrcs);
        Do([&] {
            if (rng() % 3 == 0)
                SetSourceNegate(psState, psUse, 0, true);
            // The negation goes on the source that holds x, which the swap above may have moved to
            // position 1. It is set before the reference run, so uBefore already includes it.
            if (rng() % 3 == 0)
                SetSourceNegate(psState, psDef, asDefSrcs[0].uType == QLU_REGTYPE_TEMP ? 0 : 1,
                                true);
        });
        Output(sOut);
        // Width 32 is handled apart because shifting a 32-bit one by 32 is undefined in C++. For
        // width 8 the mask is 256 - 1 = 0xFF.
        uint32_t uMask = WidthOf(uUseType) == 32 ? ~0u : (1u << WidthOf(uUseType)) - 1;
        std::vector<std::pair<ARG, uint32_t>> asIn = {{sX, (uint32_t)rng()}, {sR, (uint32_t)rng()}};
        uint32_t uBefore = Run(asIn, sOut) & uMask;
        bool bCombined = false;
        Do([&] { bCombined = TryCombineInstPair(psState, nullptr, psDef, psUse); });
        uCombined += bCombined;
        // Checked whether or not the pair combined, so a refusal must also leave the program's
        // result intact.
        EXPECT_EQ(Run(asIn, sOut) & uMask, uBefore)
            << "trial " << uTrial << " types " << uDefType << "/" << uUseType << " kinds "
            << uDefKind << "/" << uUseKind << (bCombined ? " combined" : "");
    }
    // Refusing a pair also passes the value check, so more than half of the 400 trials must really
    // combine.
    EXPECT_GT(uCombined, 200u);
}

// Both users are rewritten in place to read x directly: (x + 4) * 3 becomes x * 3 + 12 and (x + 4)
// + 1 becomes x + 5. For x = 10 the first gives 30 + 12 = 42.
TEST_F(IntCombineTest, AnAffineValueFoldsIntoAllItsUsers)
{
    ARG sX = Temp(), sT = Temp(), sA = Temp(), sB = Temp();
    INST *psAdd = Op(IUADD32, sT, {sX, Imm(4)});
    INST *psMul = Op(IUMUL32, sA, {sT, Imm(3)});
    INST *psInc = Op(IUADD32, sB, {sT, Imm(1)});
    Output(sA);
    Output(sB);
    bool bFolded = false;
    Do([&] { bFolded = FoldAffineIntoAllUses(psState, psAdd); });
    ASSERT_TRUE(bFolded);
    EXPECT_EQ(psMul->eOpcode, IUMAD32);
    EXPECT_EQ(psMul->asArg[1].uNumber, 3u);
    EXPECT_EQ(psMul->asArg[2].uNumber, 12u);
    EXPECT_EQ(psInc->eOpcode, IUADD32);
    EXPECT_EQ(psInc->asArg[1].uNumber, 5u);
    EXPECT_EQ(Run({{sX, 10}}, sA), 42u);

    /* a use as the addend of a multiply-add keeps the value */
    Clear();
    // y * y + (x + 4) has two addends besides the product, x and 4, and a multiply-add has room
    // for one.
    ARG sY = Temp(), sU = Temp(), sV = Temp();
    INST *psKeep = Op(IUADD32, sU, {sX, Imm(4)});
    Op(IUMAD32, sV, {sY, sY, sU});
    Output(sV);
    Do([&] { bFolded = FoldAffineIntoAllUses(psState, psKeep); });
    EXPECT_FALSE(bFolded);
}

TEST_F(IntCombineTest, ShiftThenAddBecomesAMultiplyAdd)
{
    ARG sX = Temp(), sY = Temp(), sT = Temp(), sOut = Temp();
    INST *psShl = Op(ISHL, sT, {sX, Imm(4)});
    INST *psAdd = Op(IUADD32, sOut, {sY, sT});
    // Makes the program y - (x << 4), so the fold has to carry the minus over to the product.
    Do([&] { SetSourceNegate(psState, psAdd, 1, true); });
    Output(sOut);
    std::vector<std::pair<ARG, uint32_t>> asIn = {{sX, 0x12345}, {sY, 77}};
    uint32_t uBefore = Run(asIn, sOut);
    bool bCombined = false;
    Do([&] { bCombined = TryCombineInstPair(psState, nullptr, psShl, psAdd); });
    ASSERT_TRUE(bCombined);
    // The multiply-add is expected in the shift's instruction, with 1 << 4 = 16 as its factor.
    // That factor stays positive, so only the comparison of results below shows that the minus was
    // kept.
    EXPECT_EQ(psShl->eOpcode, IUMAD32);
    EXPECT_EQ(psShl->asArg[1].uNumber, 16u);
    EXPECT_EQ(Run(asIn, sOut), uBefore);
}

// 48 is 16 * 3, so the low four bits of the product are zero and 0xFFFFFFF0 clears nothing.
// 0xFFFFFFE0 also clears bit 4, which can be set: 1 * 48 = 0x30 would become 0x20. Only the first
// mask may therefore go.
TEST_F(IntCombineTest, AMaskTheProductAlreadySatisfiesGoes)
{
    for (uint32_t uMask : {0xFFFFFFF0u, 0xFFFFFFE0u, 0xFFFF0000u, 0u}) {
        Clear();
        ARG sX = Temp(), sT = Temp(), sOut = Temp();
        INST *psMul = Op(IUMUL32, sT, {sX, Imm(48)});
        INST *psAnd = Op(IAND, sOut, {sT, Imm(uMask)});
        Output(sOut);
        bool bCombined = false;
        Do([&] { bCombined = ComboMulAndMask(psState, psMul, psAnd); });
        EXPECT_EQ(bCombined, uMask == 0xFFFFFFF0u) << std::hex << uMask;
        EXPECT_EQ(Run({{sX, 0xABCDEF}}, sOut), (0xABCDEFu * 48u) & (bCombined ? ~0u : uMask));
    }
    /* opcodes whose patterns are not part of this build answer no */
    INST *psF = Op(IFADD, Temp(), {Temp(), Temp()});
    INST *psG = Op(IFMUL, Temp(), {psF->asDest[0], Temp()});
    // Starts as true so that the false expected below has to come from the call.
    bool bCombined = true;
    Do([&] { bCombined = TryCombineInstPair(psState, nullptr, psF, psG); });
    EXPECT_FALSE(bCombined);
}

} // namespace

namespace {

/* Inverting a comparison gives the opposite answer for every pair of ordered operands; under
 * precise math an ordering against a constant uses the tests that keep NaNs apart. */
TEST_F(IntCombineTest, InvertedTestsGiveTheOppositeAnswer)
{
    // These lie below, at and above the constant 1.5. Their bit patterns keep the same order as
    // signed integers, so the same inputs serve IICOMP32.
    const float afValues[] = {-2.0f, 0.0f, 1.5f, 3.0f};
    for (uint32_t eTest :
         {TEST_TYPE_GT, TEST_TYPE_GE, TEST_TYPE_EQ, TEST_TYPE_LT, TEST_TYPE_LE, TEST_TYPE_NEQ}) {
        for (uint32_t eOpcode : {IFCOMP, IICOMP32}) {
            Clear();
            ARG sA = Temp(), sPred{};
            Do([&] { sPred = MakeNewPredicateArg(psState); });
            INST *psComp = Op(eOpcode, sPred, {sA, Imm(InstEvaluator::U(1.5f))});
            Do([&] { SetInstTestType(psState, psComp, eTest); });
            TEST_REPLACEMENT sRepl{};
            bool bInverted = false;
            // This only describes the change in sRepl; ApplyTestReplacement makes it. The answers
            // gathered in between are therefore those of the comparison before inversion.
            Do([&] { bInverted = GetInvertedTest(psState, psComp, &sRepl); });
            ASSERT_TRUE(bInverted);
            std::vector<bool> abBefore;
            for (float fA : afValues)
                abBefore.push_back(Run({{sA, InstEvaluator::U(fA)}}, sPred) != 0);
            Do([&] { ApplyTestReplacement(psState, &sRepl, psComp); });
            for (size_t i = 0; i < 4; i++)
                EXPECT_NE(Run({{sA, InstEvaluator::U(afValues[i])}}, sPred) != 0, abBefore[i])
                    << "opcode " << eOpcode << " test " << eTest << " " << afValues[i];
        }
    }

    // With a NaN operand x > 1.5 and x <= 1.5 are both false, so the plain opposite ordering is no
    // inverse. The orderings are expected to become MIN or MAX tests with the sources either
    // swapped or negated. EQ needs no such form, because NEQ is true for NaN.
    const struct {
        uint32_t eTest;
        uint32_t eReplacement;
        bool bSwap, bNegate;
    } asPrecise[] = {
        {TEST_TYPE_GT, TEST_TYPE_MAX, false, true},  {TEST_TYPE_GE, TEST_TYPE_MIN, true, false},
        {TEST_TYPE_LT, TEST_TYPE_MAX, true, false},  {TEST_TYPE_LE, TEST_TYPE_MIN, false, true},
        {TEST_TYPE_EQ, TEST_TYPE_NEQ, false, false},
    };
    // Set once ahead of the loop, so it has to outlast the Clear() calls. The loop uses EXPECT and
    // not ASSERT, so a failed check still reaches the line that takes the flag off again.
    psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
    for (const auto &c : asPrecise) {
        for (float fConst : {1.5f, NAN}) {
            Clear();
            ARG sPred{};
            Do([&] { sPred = MakeNewPredicateArg(psState); });
            INST *psComp = Op(IFCOMP, sPred, {Temp(), Imm(InstEvaluator::U(fConst))});
            Do([&] { SetInstTestType(psState, psComp, c.eTest); });
            TEST_REPLACEMENT sRepl{};
            bool bInverted = false;
            Do([&] { bInverted = GetInvertedTest(psState, psComp, &sRepl); });
            bool bOrdering = c.eTest != TEST_TYPE_EQ;
            // fConst != fConst holds only for NaN. An ordering against a NaN constant must be
            // refused, while EQ is still inverted.
            EXPECT_EQ(bInverted, !(bOrdering && fConst != fConst)) << c.eTest << " " << fConst;
            if (!bInverted)
                continue;
            EXPECT_EQ(sRepl.eTestType, c.eReplacement);
            EXPECT_EQ(sRepl.bSwapSources, c.bSwap);
            EXPECT_EQ(sRepl.bNegateSources, c.bNegate);
        }
    }
    psState->uCompilerFlags2 &= ~UF2_STRICT_FPMATH;
}

} // namespace

namespace {

class CommonShiftTest : public IntCombineTest {
protected:
    /* An indexed load from a 64-element array by sIndex. */
    INST *IndexedLoad(const ARG &sIndex)
    {
        // The array length bounds the index: only 0 to 63 are valid, so the high bits of the index
        // do not matter.
        uint32_t uArray = 0;
        Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 64); });
        ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uArray), sDest = Temp();
        INST *psLoad = Place(IIDXLOAD);
        Do([&] {
            SetDestCount(psState, psLoad, 1);
            SetDestFromArg(psState, psLoad, 0, &sDest);
            SetSrcFromArg(psState, psLoad, 0, &sElement);
            SetSrcFromArg(psState, psLoad, 1, &sIndex);
            SetSrcUnused(psState, psLoad, 2);
        });
        Output(sDest);
        return psLoad;
    }
    // Meaningful only for a source that is an immediate, since the operand's type is not checked.
    static uint32_t ImmOf(const INST *psInst, uint32_t uSrc) { return psInst->asArg[uSrc].uNumber; }
};

// x * 12 can wrap at 32 bits, after which the shifted value and x * 3 + 2 differ in their top two
// bits. The use as a small index makes that difference harmless.
TEST_F(CommonShiftTest, TheFactorOfAnIndexMovesIntoTheMultiplyAdd)
{
    /* (x * 12 + 8) >> 2 and (x * 12 + 6) >> 2, each only an index into a 64-element array */
    for (uint32_t uAdd : {8u, 6u}) {
        Clear();
        ARG sX = Temp(), sT = Temp(), sIdx = Temp();
        INST *psMad = Op(IUMAD32, sT, {sX, Imm(12), Imm(uAdd)});
        INST *psShr = Op(ISHR, sIdx, {sT, Imm(2)});
        IndexedLoad(sIdx);
        bool bChanged = false;
        Do([&] { RemoveCommonShift(psState, psMad, &bChanged); });
        ASSERT_TRUE(bChanged) << uAdd;
        if (uAdd == 8) {
            EXPECT_EQ(ImmOf(psMad, 1), 3u);
            EXPECT_EQ(ImmOf(psMad, 2), 2u);
            // The shift turns into a move instead of vanishing, so the register the load reads is
            // still written.
            EXPECT_EQ(psShr->eOpcode, IMOV);
        } else {
            // 12 and 6 share only one factor of two with the shift by 2, so one bit of shift
            // remains: for x = 1, 18 >> 2 and 9 >> 1 are both 4.
            EXPECT_EQ(ImmOf(psMad, 1), 6u);
            EXPECT_EQ(ImmOf(psMad, 2), 3u);
            EXPECT_EQ(psShr->eOpcode, ISHR);
            EXPECT_EQ(ImmOf(psShr, 1), 1u);
        }
    }
}

TEST_F(CommonShiftTest, AShiftFeedingMultipliesGoesExactly)
{
    /* ((x * 8) >> 3) * 40: the shift becomes a move and the multiplier 5 */
    ARG sX = Temp(), sT = Temp(), sS = Temp(), sOut = Temp();
    INST *psMul = Op(IUMUL32, sT, {sX, Imm(8)});
    INST *psShr = Op(ISHR, sS, {sT, Imm(3)});
    INST *psUse = Op(IUMUL32, sOut, {sS, Imm(40)});
    Output(sOut);
    // The top three bits of this x are set and x * 8 loses them. The result is still exact,
    // because 40 = 8 * 5 would push those bits out of 32 bits anyway.
    std::vector<std::pair<ARG, uint32_t>> asIn = {{sX, 0xF1234567}};
    uint32_t uBefore = Run(asIn, sOut);
    bool bChanged = false;
    Do([&] { RemoveCommonShift(psState, psMul, &bChanged); });
    ASSERT_TRUE(bChanged);
    EXPECT_EQ(psShr->eOpcode, IMOV);
    EXPECT_EQ(ImmOf(psUse, 1), 5u);
    EXPECT_EQ(Run(asIn, sOut), uBefore);

    /* a shifted value that is also combined bitwise keeps everything */
    Clear();
    // An OR has no multiplier that could give up the factor 8, so dropping the shift would change
    // the result. The multiplication must keep its 8 too.
    ARG sY = Temp(), sU = Temp(), sV = Temp(), sW = Temp();
    INST *psKeep = Op(IUMUL32, sU, {sY, Imm(8)});
    Op(ISHR, sV, {sU, Imm(3)});
    Op(IOR, sW, {sV, Imm(1)});
    Output(sW);
    bChanged = false;
    Do([&] { RemoveCommonShift(psState, psKeep, &bChanged); });
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(ImmOf(psKeep, 1), 8u);
}

} // namespace
