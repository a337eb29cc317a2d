/*
 * Source modifiers and comparison tests: the composition and hardware
 * tables, the exchanges that carry modifiers along, and the order on
 * instructions.
 */
#include <cmath>
#include <vector>

#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir_fixture.h"

namespace {

// Builds a modifier from a four-bit index: 1 is absolute, 2 clamp, 4 negate, 8 floor, so 13 means
// floor, absolute and negate together. The record is initialised first because the component
// select has no bit in the index and would otherwise be left unset.
SOURCE_MODIFIER ModFromIndex(uint32_t uIndex)
{
    SOURCE_MODIFIER sMod;
    InitSourceModifier(&sMod);
    sMod.bAbsolute = (uIndex & 1) != 0;
    sMod.bClamp = (uIndex & 2) != 0;
    sMod.bNegate = (uIndex & 4) != 0;
    sMod.bFlr = (uIndex & 8) != 0;
    return sMod;
}

// Inverse of ModFromIndex for the same four bits. The component select is not part of the number,
// so tests that care about it must check it separately.
int32_t IndexFromMod(const SOURCE_MODIFIER &sMod)
{
    return (sMod.bAbsolute ? 1 : 0) | (sMod.bClamp ? 2 : 0) | (sMod.bNegate ? 4 : 0) | (sMod.bFlr ? 8 : 0);
}

/* first, second, result (-1: cannot be combined) */
struct CombineCase {
    // Both are ModFromIndex bit sets, with uFirst being the modifier nearer to the raw value.
    uint32_t uFirst, uSecond;
    // Signed so that -1 can stand beside the valid results 0 to 15; 0 is a real result meaning no
    // modifier is left.
    int32_t iResult;
};

// The expected values rest on a single modifier working in a fixed order: floor, absolute, clamp,
// negate. So 7 then 4 gives 3, because the two outermost negations cancel, while 4 then 2 gives
// -1, because a clamp cannot be placed outside a negation within one modifier.
TEST(SourceModifierTable, CombinesAsAppliedInOrder)
{
    const CombineCase asCases[] = {
        {0, 0, 0},  {0, 13, 13}, /* no first modifier: the second stands */
        {4, 4, 0},               /* negating twice cancels */
        {1, 4, 5},               /* abs then negate: negated absolute */
        {4, 1, 1},               /* negate then abs: abs */
        {2, 1, -1},              /* a clamped value's absolute is no single modifier */
        {1, 2, 3},  {4, 2, -1},  {2, 4, 6},   {8, 8, 8},   {9, 1, 9},
        {5, 8, -1}, {4, 12, -1}, /* one modifier floors first: floor(-|x|), -floor(-x) */
        {9, 4, -1}, {7, 4, 3},   {12, 0, 12}, {15, 8, 15}, {3, 3, -1},
    };
    for (const CombineCase &sCase : asCases) {
        SOURCE_MODIFIER sFirst = ModFromIndex(sCase.uFirst), sSecond = ModFromIndex(sCase.uSecond);
        // Only the second modifier gets component 2, so finding 2 in the result shows that the
        // select is carried over from the second one.
        sSecond.uComponent = 2;
        SOURCE_MODIFIER sOut = ModFromIndex(0);
        bool bOk = CombineSourceModifiers(&sFirst, &sSecond, &sOut);
        EXPECT_EQ(bOk, sCase.iResult >= 0) << sCase.uFirst << " then " << sCase.uSecond;
        // The output is examined only for pairs that combine; for a refused pair the return value
        // is the whole expectation.
        if (bOk) {
            EXPECT_EQ(IndexFromMod(sOut), sCase.iResult) << sCase.uFirst << " then " << sCase.uSecond;
            EXPECT_EQ(sOut.uComponent, 2u);
        }
    }
    SOURCE_MODIFIER sNeg = ModFromIndex(4);
    // A null input stands for no modifier, and a null output asks only whether the pair combines.
    EXPECT_TRUE(CombineSourceModifiers(nullptr, &sNeg, nullptr));
    EXPECT_TRUE(CombineSourceModifiers(&sNeg, nullptr, nullptr));
}

/* Every pair the table combines computes, as one modifier, what the two compute one after the
 * other (floor, absolute value, clamp, then negation within each), on values around the
 * integers and the clamp's bounds. */
TEST(SourceModifierTable, EveryCombinationComputesWhatBothDo)
{
    for (uint32_t uFirst = 0; uFirst < 16; uFirst++) {
        for (uint32_t uSecond = 0; uSecond < 16; uSecond++) {
            SOURCE_MODIFIER sFirst = ModFromIndex(uFirst), sSecond = ModFromIndex(uSecond), sOut;
            // Refused pairs are skipped, so this test checks that accepted pairs are right, not
            // which pairs ought to be accepted. That second question belongs to the table test
            // above.
            if (!CombineSourceModifiers(&sFirst, &sSecond, &sOut))
                continue;
            // Covers -2.5 to 2.5 in steps of 0.125. Eighths are exact in binary floating point, so
            // results can be compared with exact equality. That comparison treats 0.0 and -0.0 as
            // equal, so the sign of a zero is not checked here.
            for (int32_t iEighths = -20; iEighths <= 20; iEighths++) {
                float fX = (float)iEighths / 8.0f;
                float fBoth =
                    ApplyFloatSourceModifiers(&sSecond, ApplyFloatSourceModifiers(&sFirst, fX));
                EXPECT_EQ(ApplyFloatSourceModifiers(&sOut, fX), fBoth)
                    << uFirst << " then " << uSecond << " at " << fX;
            }
        }
    }
}

TEST(SourceModifierTable, ConstantsReadThroughAModifier)
{
    SOURCE_MODIFIER sMod = ModFromIndex(1 | 2 | 4 | 8); /* floor, abs, clamp, negate */
    // Traced in order: floor of -2.5 is -3, its absolute is 3, the clamp brings it to 1 and the
    // negation gives -1. Taking the absolute before the floor would give 2 instead of 3, which the
    // clamp would hide.
    EXPECT_EQ(ApplyFloatSourceModifiers(&sMod, -2.5f), -1.0f);
    sMod = ModFromIndex(2 | 4);
    float fResult = ApplyFloatSourceModifiers(&sMod, -3.0f);
    EXPECT_EQ(fResult, 0.0f);
    // -3 clamps to 0 and is then negated to -0.0. The equality check above accepts either zero, so
    // the sign bit has to be tested on its own.
    EXPECT_TRUE(std::signbit(fResult));
    sMod = ModFromIndex(8);
    EXPECT_EQ(ApplyFloatSourceModifiers(&sMod, 1.75f), 1.0f);
}

class SourceModifierTest : public IrTest {};

// The modifier passed in acts before the one already on the source. Clamp followed by the existing
// absolute is pair 2 then 1 of the table, which has no single form: the query reports false, while
// applying it regardless raises an internal error. Callers therefore have to ask first.
TEST_F(SourceModifierTest, ApplyingAnUncombinablePairEndsTheCompile)
{
    INST *psAdd = Place(IFADD);
    SOURCE_MODIFIER sClamp = ModFromIndex(2), sOut = ModFromIndex(0);
    Do([&] { SetSourceAbsolute(psState, psAdd, 0, true); });
    // Starts as the opposite of the expected answer, so a query that did not run to its end would
    // fail the check.
    bool bCan = true;
    Do([&] { bCan = CanApplySourceModifier(psState, psAdd, 0, &sClamp, &sOut); });
    EXPECT_FALSE(bCan);
    ExpectInternalError([&] { ApplySourceModifier(psState, psAdd, 0, &sClamp); }, "bRet");

    /* Negating a value and then reading its absolute is the absolute. */
    SOURCE_MODIFIER sNeg = ModFromIndex(4);
    Do([&] { ApplySourceModifier(psState, psAdd, 0, &sNeg); });
    EXPECT_FALSE(GetSourceNegate(psState, psAdd, 0));
    EXPECT_TRUE(GetSourceAbsolute(psState, psAdd, 0));
}

// Some sources have no modifier record. Reading one gives the default, writing the default is
// accepted, and writing anything else is an internal error.
TEST_F(SourceModifierTest, SourcesWithoutARecord)
{
    INST *psComp = Place(IFCOMP);
    INST *psMov = Place(IMOV);
    // The output starts with all four bits set, so that any write to it would show up as a change
    // from 15.
    SOURCE_MODIFIER sNeg = ModFromIndex(4), sOut = ModFromIndex(15);
    bool bCan = false;
    // Source 2 of the float comparison reports that it can take the negation although no combined
    // modifier is handed back. A true result therefore does not imply that the output was filled
    // in.
    Do([&] { bCan = CanApplySourceModifier(psState, psComp, 2, &sNeg, &sOut); });
    EXPECT_TRUE(bCan);
    EXPECT_EQ(IndexFromMod(sOut), 15) << "psOut must stay untouched";
    Do([&] { bCan = CanApplySourceModifier(psState, psMov, 0, &sNeg, &sOut); });
    EXPECT_FALSE(bCan);

    // Component 0 is what a source without a record already selects, so setting it is allowed;
    // component 2 would need somewhere to be stored and fails.
    Do([&] { SetComponentSelect(psState, psMov, 0, 0); });
    EXPECT_FALSE(GetSourceNegate(psState, psMov, 0));
    ExpectInternalError([&] { SetComponentSelect(psState, psMov, 0, 2); }, "uComponent == 0");
    ExpectInternalError([&] { SetSourceNegate(psState, psMov, 0, true); }, "psMod != NULL");
    ExpectInternalError([&] { GetSourceModifier(psState, Place(IFMAD), 4); },
                        "uArgIdx < MAX_MODIFIER_SOURCES");
}

TEST_F(SourceModifierTest, HardwareAcceptedModifiers)
{
    INST *psAdd = Place(IFADD);
    INST *psMul8 = Place(IUMUL8);
    INST *psRcp = Place(IFRCP);
    INST *psPow = Place(IFPOW);
    INST *psMov = Place(IMOV);
    // Each row names an instruction, one of its sources, the modifiers asked for and the expected
    // verdict. The rows show that acceptance depends on the source position as well as the opcode:
    // the float add takes a floor on source 1 but not on source 0. Clamp has no column because the
    // query takes no argument for it.
    struct {
        INST *psInst;
        uint32_t uArg;
        bool bNeg, bAbs, bFlr;
        uint32_t uComponent;
        bool bValid;
    } asCases[] = {
        {psAdd, 1, false, false, true, 0, true},   {psAdd, 0, false, false, true, 0, false},
        {psAdd, 0, true, true, false, 0, true},    {psMul8, 1, true, false, false, 2, true},
        {psMul8, 1, false, false, true, 0, false}, {psRcp, 0, false, false, false, 2, false},
        {psPow, 1, false, true, false, 0, true},   {psPow, 1, false, false, true, 0, false},
        {psMov, 0, true, false, false, 0, false},  {psMov, 0, false, false, false, 0, true},
    };
    for (const auto &sCase : asCases) {
        // Preset to the wrong answer for this row, so a call that leaves it unwritten is reported.
        bool bValid = !sCase.bValid;
        Do([&] {
            bValid = IsValidSourceModifier(psState, sCase.psInst, sCase.uArg, sCase.bNeg, sCase.bAbs,
                                           sCase.bFlr, sCase.uComponent);
        });
        EXPECT_EQ(bValid, sCase.bValid) << "opcode " << sCase.psInst->eOpcode << " source " << sCase.uArg;
    }
    /* The reciprocal takes a component select from an F16 source only. */
    Do([&] { psRcp->u.psAF32->auFormat[0] = 1; });
    bool bValid = false;
    Do([&] { bValid = IsValidSourceModifier(psState, psRcp, 0, false, false, false, 2); });
    EXPECT_TRUE(bValid);
    // Asking about a source beyond those the opcode has modifiers for is an error, not a plain
    // false.
    ExpectInternalError([&] { IsValidSourceModifier(psState, psAdd, 2, true, false, false, 0); },
                        "uArg < uModCount");
}

// An exchange has to move three things together: the argument, its modifier and the use record of
// the register. If one stayed behind, the instruction would compute something else or the use
// chain would point at the wrong source.
TEST_F(SourceModifierTest, SwappingSourcesCarriesTheirModifiers)
{
    INST *psAdd = Place(IFADD);
    ARG sA = Temp(), sB = Temp();
    Do([&] {
        SetSrcFromArg(psState, psAdd, 0, &sA);
        SetSrcFromArg(psState, psAdd, 1, &sB);
        SetSourceNegate(psState, psAdd, 0, true);
        CommuteSrc01(psState, psAdd);
    });
    EXPECT_EQ(psAdd->asArg[0].uNumber, sB.uNumber);
    EXPECT_EQ(psAdd->asArg[1].uNumber, sA.uNumber);
    EXPECT_FALSE(GetSourceNegate(psState, psAdd, 0));
    EXPECT_TRUE(GetSourceNegate(psState, psAdd, 1));
    // The only use of the first temporary must now be recorded at source 1, where the exchange put
    // it.
    EXPECT_TRUE(ChainIs(sA, {{psAdd, USE_TYPE_SRC, 1}}));

    /* The integer unit's indexed sources follow the exchange. */
    INST *psIntHw = Place(IINTHW);
    // The bypass fields hold source numbers, so exchanging sources 0 and 3 must renumber the one
    // that names 0 to 3. The other names source 2, which takes no part, and must stay. The
    // negation moves from record 0 to record 3.
    Do([&] {
        psIntHw->u.psIntHw->uBypass0 = 0;
        psIntHw->u.psIntHw->uBypass1 = 2;
        psIntHw->u.psIntHw->asSrcMod[0].bNegate = 1;
        SwapInstSources(psState, psIntHw, 0, 3);
    });
    EXPECT_EQ(psIntHw->u.psIntHw->uBypass0, 3u);
    EXPECT_EQ(psIntHw->u.psIntHw->uBypass1, 2u);
    EXPECT_EQ(psIntHw->u.psIntHw->asSrcMod[3].bNegate, 1);
    EXPECT_EQ(psIntHw->u.psIntHw->asSrcMod[0].bNegate, 0);

    INST *psComp = Place(IFCOMP);
    // Gives the comparison a source 2, so that the exchange fails on the limit of modifier records
    // and not on a missing argument.
    Do([&] { SetArgumentCount(psState, psComp, 3); });
    ExpectInternalError([&] { SwapInstSources(psState, psComp, 0, 2); }, "MAX_FLTCOMPARE_MODIFIER_SOURCES");
    // The float move is not marked as having interchangeable first sources, so commuting it is
    // refused.
    ExpectInternalError([&] { CommuteSrc01(psState, Place(IFMOV)); }, "DESC_FLAGS_SRC01COMMUTE");
}

// Inverting gives the test that is true exactly when the original is false, so GT becomes LE.
// Swapping gives the test that keeps the meaning once the operands trade places: a > b is b < a,
// so GT becomes LT, while EQ and NEQ stay as they are.
TEST(ComparisonTests, InvertAndSwapTables)
{
    /* test, inverted, swapped (0: none) */
    const uint32_t aauCases[][3] = {
        {TEST_TYPE_GT, TEST_TYPE_LE, TEST_TYPE_LT},  {TEST_TYPE_GE, TEST_TYPE_LT, TEST_TYPE_LE},
        {TEST_TYPE_EQ, TEST_TYPE_NEQ, TEST_TYPE_EQ}, {TEST_TYPE_LT, TEST_TYPE_GE, TEST_TYPE_GT},
        {TEST_TYPE_LE, TEST_TYPE_GT, TEST_TYPE_GE},  {TEST_TYPE_NEQ, TEST_TYPE_EQ, TEST_TYPE_NEQ},
        {TEST_TYPE_MIN, TEST_TYPE_MAX, 0},           {TEST_TYPE_MAX, TEST_TYPE_MIN, 0},
    };
    StateFixture f;
    for (const auto &auCase : aauCases) {
        uint32_t eInverted = 0, eSwapped = 0;
        EXPECT_EQ(f.Run([&] { eInverted = InvertTestType(f.state.get(), auCase[0]); }), UF_OK);
        EXPECT_EQ(eInverted, auCase[1]);
        UF_ERR eSwap = f.Run([&] { eSwapped = SwapTestType(f.state.get(), auCase[0]); });
        // Minimum and maximum have no swapped form, and asking for one must end in an internal
        // error instead of returning some value.
        if (auCase[2] == 0) {
            EXPECT_EQ(eSwap, UF_ERR_INTERNAL) << auCase[0];
        } else {
            EXPECT_EQ(eSwap, UF_OK);
            EXPECT_EQ(eSwapped, auCase[2]);
        }
    }
    // The values at both ends, the invalid test and the count itself, are rejected as well.
    EXPECT_EQ(f.Run([&] { InvertTestType(f.state.get(), TEST_TYPE_INVALID); }), UF_ERR_INTERNAL);
    EXPECT_EQ(f.Run([&] { InvertTestType(f.state.get(), TEST_TYPE_COUNT); }), UF_ERR_INTERNAL);
}

class ComparisonTest : public IrTest {};

TEST_F(ComparisonTest, InstructionTests)
{
    INST *psComp = Place(IICOMP32);
    Do([&] {
        SetInstTestType(psState, psComp, TEST_TYPE_LT);
        InvertInstTest(psState, psComp);
    });
    uint32_t eTest = 0;
    Do([&] { eTest = GetInstTestType(psState, psComp); });
    EXPECT_EQ(eTest, (uint32_t)TEST_TYPE_GE);
    ExpectInternalError([&] { SetInstTestType(psState, psComp, 9); }, "eTestType < TEST_TYPE_COUNT");
    ExpectInternalError([&] { SetInstTestType(psState, psComp, 0); }, "eTestType != TEST_TYPE_INVALID");
    // An add carries no test, so reading one is an internal error.
    EXPECT_EQ(f.Run([&] { GetInstTestType(psState, Place(IFADD)); }), UF_ERR_INTERNAL);

    INST *psFComp = Place(IFCOMP);
    EXPECT_TRUE(CanInvertComparison(psState, psFComp));
    EXPECT_FALSE(CanInvertComparison(psState, Place(IFADD)));
    // With special values honoured, a NaN operand makes both a < b and a >= b false, so a float
    // comparison can no longer be inverted by changing its test. Integers have no NaN and stay
    // invertible. The flag remains set on the state, so the check that expects inversion to be
    // possible has to come before this line.
    psState->uCompilerFlags |= UF_FPMATH_SPECIAL_VALUES;
    EXPECT_FALSE(CanInvertComparison(psState, psFComp));
    EXPECT_TRUE(CanInvertComparison(psState, psComp));
}

// Starts from two adds with the same sources, which must compare as 0, and then changes one
// property at a time to show that each takes part in the order.
TEST_F(ComparisonTest, EqualComputationsCompareEqual)
{
    ARG sA = Temp();
    INST *psAdd1 = Place(IFADD), *psAdd2 = Place(IFADD);
    for (INST *psInst : {psAdd1, psAdd2})
        Do([&] {
            SetSrcFromArg(psState, psInst, 0, &sA);
            SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 7);
        });
    auto Cmp = [&](INST *ps1, INST *ps2) {
        // 99 is none of the expected results, so a comparison that stops early cannot pass for
        // equality.
        int32_t iCmp = 99;
        Do([&] { iCmp = CompareInsts(psState, ps1, ps2); });
        return iCmp;
    };
    EXPECT_EQ(Cmp(psAdd1, psAdd2), 0);
    SetBit(psAdd1->auFlag, INST_LOWP, true);
    EXPECT_EQ(Cmp(psAdd1, psAdd2), 1);
    // Exchanging the arguments must flip the sign, since an order used for sorting or searching
    // has to be antisymmetric.
    EXPECT_EQ(Cmp(psAdd2, psAdd1), -1);
    // Cleared again so that the next difference comes from the source modifier alone.
    SetBit(psAdd1->auFlag, INST_LOWP, false);
    Do([&] { SetSourceNegate(psState, psAdd2, 1, true); });
    EXPECT_NE(Cmp(psAdd1, psAdd2), 0);
    EXPECT_LT(Cmp(psAdd1, Place(IFMUL)), 0);

    CODEBLOCK *psOther = nullptr;
    Do([&] { psOther = AllocateBlock(psState, &psFunc->sCfg); });
    // A phi's value depends on which predecessor control came from, so phis in different blocks
    // are not the same computation even when the rest of them matches.
    INST *psPhi1 = Place(IPHI), *psPhi2 = Place(IPHI, psOther);
    EXPECT_NE(Cmp(psPhi1, psPhi2), 0);
}

// The plain comparison ignores predicates, so two loads of one address under different predicates
// come out equal. The tree order must separate them, and must also separate equal moves that
// belong to the main and the secondary program.
TEST_F(ComparisonTest, TreeOrderKeepsPredicatesAndProgramsApart)
{
    ARG sAddr = Temp();
    INST *psLd1 = Place(ILD), *psLd2 = Place(ILD);
    ARG sP1 = Reg(QLU_REGTYPE_PREDICATE, 1), sP2 = Reg(QLU_REGTYPE_PREDICATE, 2);
    Do([&] {
        for (INST *psLd : {psLd1, psLd2})
            SetSrcFromArg(psState, psLd, 0, &sAddr);
        SetInstPredicate(psState, psLd1, &sP1, false);
        SetInstPredicate(psState, psLd2, &sP2, false);
    });
    int32_t iCmp = 0;
    Do([&] { iCmp = CompareInsts(psState, psLd1, psLd2); });
    EXPECT_EQ(iCmp, 0);
    Do([&] { iCmp = CompareInstsForTree(psState, &psLd1, &psLd2); });
    EXPECT_LT(iCmp, 0);

    FUNC *psSecondary = nullptr;
    CODEBLOCK *psSecBlock = nullptr;
    Do([&] {
        psSecondary = AllocFunction(psState, nullptr);
        // The two moves differ in the program of the function holding their block, which the tree
        // order has to reach through the instruction.
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psSecBlock = AllocateBlock(psState, &psSecondary->sCfg);
    });
    INST *psMain = Place(IFMOV), *psSec = Place(IFMOV, psSecBlock);
    Do([&] { iCmp = CompareInstsForTree(psState, &psMain, &psSec); });
    EXPECT_LT(iCmp, 0);

    RBTREE *psTree = nullptr;
    Do([&] {
        psTree = CreateInstTree(psState);
        INST_TREE_ELEMENT sElement = {psLd1, 0};
        RBTree_Insert(psState, psTree, &sElement);
        sElement.psInst = psLd2;
        RBTree_Insert(psState, psTree, &sElement);
        // Looks up the first load after the second has gone in, so it must still be reachable with
        // both in the tree.
        sElement.psInst = psLd1;
        EXPECT_NE(RBTree_Find(psTree, &sElement), nullptr);
    });
}

/* Many of one opcode, so that the set grows more than once: each is found again by an equal
 * instruction and by nothing else; the tree order's predicates tell apart what the plain
 * comparison takes as equal. */
TEST_F(ComparisonTest, KindSetsFindTheEqualInstructionAfterGrowing)
{
    const uint32_t COUNT = 200;
    ARG sA = Temp();
    // Builds an add of the shared temporary and the given immediate. Two calls with one value give
    // distinct but equal instructions; different values differ only in the immediate.
    auto Add = [&](uint32_t uValue) {
        INST *psAdd = Place(IFADD);
        Do([&] {
            SetSrcFromArg(psState, psAdd, 0, &sA);
            SetSrc(psState, psAdd, 1, QLU_REGTYPE_IMMEDIATE, uValue);
        });
        return psAdd;
    };
    // A zeroed structure is a valid empty set and needs no separate set-up call.
    INST_KINDS sKinds = {};
    std::vector<INST *> apsKept;
    for (uint32_t uValue = 0; uValue < COUNT; uValue++) {
        // The position in the vector equals the immediate, so the later lookup knows which
        // instruction to expect for each value.
        apsKept.push_back(Add(uValue));
        AddInstKind(&sKinds, apsKept.back());
    }
    EXPECT_EQ(sKinds.uCount, COUNT);
    for (uint32_t uValue = 0; uValue < COUNT; uValue++) {
        INST *psAgain = Add(uValue);
        INST **ppsFound = nullptr;
        Do([&] { ppsFound = FindInstKind(psState, &sKinds, psAgain, true); });
        // Ends the test on a miss, before the next line would read through a null pointer.
        ASSERT_NE(ppsFound, nullptr) << uValue;
        // The result must be the instruction that was added, not the equal one used as the key.
        EXPECT_EQ(*ppsFound, apsKept[uValue]) << uValue;
    }
    // The values added run from 0 to 199, so 200 shares opcode and first source with all of them
    // and still must not be found.
    INST *psOther = Add(COUNT);
    Do([&] { EXPECT_EQ(FindInstKind(psState, &sKinds, psOther, true), nullptr); });

    ARG sAddr = Temp();
    INST *psLd1 = Place(ILD), *psLd2 = Place(ILD);
    ARG sP1 = Reg(QLU_REGTYPE_PREDICATE, 1), sP2 = Reg(QLU_REGTYPE_PREDICATE, 2);
    Do([&] {
        for (INST *psLd : {psLd1, psLd2})
            SetSrcFromArg(psState, psLd, 0, &sAddr);
        SetInstPredicate(psState, psLd1, &sP1, false);
        SetInstPredicate(psState, psLd2, &sP2, false);
    });
    INST_KINDS sLoads = {};
    AddInstKind(&sLoads, psLd1);
    Do([&] {
        // The last argument chooses the comparison. With true the predicates count, and predicate
        // 2 does not match the stored load's predicate 1; with false they are ignored, and the
        // same set returns that load.
        EXPECT_EQ(FindInstKind(psState, &sLoads, psLd2, true), nullptr);
        INST **ppsPlain = FindInstKind(psState, &sLoads, psLd2, false);
        // Inside a lambda this assertion leaves only the lambda, which is enough to keep the
        // dereference below from running on null.
        ASSERT_NE(ppsPlain, nullptr);
        EXPECT_EQ(*ppsPlain, psLd1);
    });
}

} // namespace
