/* Common-subexpression elimination: 32-bit instructions that recompute the low half of a 64-bit
 * add or multiply-add. */
#include "liveness_fixture.h"
#include "opt/cse.h"

namespace {

class WideLowHalfTest : public LivenessTest {
protected:
    /* dest0, dest1 = opcode(sources) */
    INST *EmitWide(uint32_t eOpcode, const ARG &sLow, const ARG &sHigh, std::vector<ARG> asSrcs)
    {
        INST *psInst = Emit(psBlock, eOpcode, sLow, asSrcs);
        Do([&] {
            SetDestCount(psState, psInst, 2);
            SetDestFromArg(psState, psInst, 1, &sHigh);
        });
        return psInst;
    }

    /* A 32-bit add or multiply-add without its second (high) destination. */
    INST *EmitLow(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            if (psInst->uDestCount == 2)
                SetDestUnused(psState, psInst, 1);
        });
        return psInst;
    }

    void Merge()
    {
        Do([&] { MergeWideArithmeticLowHalves(psState); });
    }

    static bool Same(const ARG &sA, const ARG &sB) { return EqualArgs(&sA, &sB); }
};

TEST_F(WideLowHalfTest, MultiplyAddReadersTakeTheWideLowResult)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sH = Temp(), sLow = Temp(), sHigh = Temp(),
        sMad = Temp();
    INST *psWide = EmitWide(IUMADD64, sLow, sHigh, {sA, sB, sC, sH});
    INST *psMad = EmitLow(IUMAD32, sMad, {sB, sA, sC}); /* multiplicands swapped */
    INST *psUser = EmitLow(IUADD32, Temp(), {sMad, sHigh});
    Output(psUser->asDest[0]);
    Merge();
    EXPECT_FALSE(Present(psMad));
    EXPECT_TRUE(Present(psWide));
    EXPECT_TRUE(Same(psUser->asArg[0], sLow));
}

TEST_F(WideLowHalfTest, AddComputedFirstIsReplacedWhenTheWideAddCanMoveUp)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sAHigh = Temp(), sSum = Temp(), sLow = Temp(), sHigh = Temp();
    INST *psAdd = EmitLow(IUADD32, sSum, {sB, sA});
    INST *psUser = EmitLow(IUADD32, Temp(), {sSum, sSum});
    INST *psWide = EmitWide(IUADD6432, sLow, sHigh, {sA, sAHigh, sB});
    Output(psUser->asDest[0]);
    Output(sHigh);
    Merge();
    EXPECT_FALSE(Present(psAdd));
    EXPECT_TRUE(Same(psUser->asArg[0], sLow) && Same(psUser->asArg[1], sLow));
    EXPECT_EQ(GetFirstInst(psBlock), psWide);
}

TEST_F(WideLowHalfTest, DifferentOperandsOrPredicatesAreNotMerged)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sH = Temp(), sLow = Temp(), sHigh = Temp();
    EmitWide(IUMADD64, sLow, sHigh, {sA, sB, sC, sH});
    INST *psOtherAddend = EmitLow(IUMAD32, Temp(), {sA, sB, sH});
    INST *psSigned = EmitLow(IIMAD32, Temp(), {sA, sB, sC});
    INST *psPredicated = EmitLow(IUMAD32, Temp(), {sA, sB, sC});
    Do([&] {
        ARG sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, psPredicated, &sPred, false);
    });
    for (INST *psInst : {psOtherAddend, psSigned, psPredicated})
        Output(psInst->asDest[0]);
    Merge();
    EXPECT_TRUE(Present(psOtherAddend));
    EXPECT_TRUE(Present(psSigned));
    EXPECT_TRUE(Present(psPredicated));
}

} // namespace
