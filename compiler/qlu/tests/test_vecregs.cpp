/*
 * Vector register groups: which temporaries share a half through old values
 * and PHI arguments, which groups may still change half, and the move of a
 * group to the high half run in the evaluator before and after.
 */
#include "inst_eval.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fop/vecregs.h"

namespace {

class VecRegsTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    void TearDown() override
    {
        if (bBuilt)
            Do([&] { FreeVecRegs(psState, &sVecRegs); });
        LivenessTest::TearDown();
    }
    void Build()
    {
        Do([&] { BuildVecRegs(psState, &sVecRegs); });
        bBuilt = true;
    }
    /* dest's half uDest = half uSrc of sSrc (F16), the other half from psOld when given. */
    INST *HalfMove(CODEBLOCK *psTo, const ARG &sDest, uint32_t uDest, const ARG &sSrc,
                   uint32_t uSrc, const ARG *psOld = nullptr)
    {
        INST *psMove = nullptr;
        Do([&] {
            psMove = CreateFOPMove(psState, nullptr, &sDest, uDest, &sSrc, FLOAT_FMT_F16, uSrc);
            if (psOld != nullptr) {
                SetSrcFromArg(psState, psMove, FOP_MASKDEST_SOURCE_IDX, psOld);
                SetOldDest(psState, psMove, 0, psOld);
            }
            AppendInst(psState, psTo, psMove);
        });
        return psMove;
    }

    VEC_REGS sVecRegs{};
    bool bBuilt = false;
};

TEST_F(VecRegsTest, APhiOfImmediatesMovesToTheHighHalfWithItsImmediatesShifted)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sPhi = Temp(), sOut = Temp();
    INST *psPhi = Emit(apsBlocks[3], IPHI, sPhi,
                       JoinArgs(apsBlocks[3], apsBlocks[1], Imm(0x3C00u), Imm(0x4000u)));
    INST *psUse = HalfMove(apsBlocks[3], sOut, F16_ELEMENT_LOW, sPhi, F16_ELEMENT_LOW);
    Build();
    EXPECT_TRUE(CanChangeElement(&sVecRegs, sPhi.uNumber));
    Do([&] { MoveGroupToHighElement(psState, &sVecRegs, &sPhi); });
    EXPECT_FALSE(CanChangeElement(&sVecRegs, sPhi.uNumber));
    for (uint32_t uArg = 0; uArg < 2; uArg++)
        EXPECT_EQ(psPhi->asArg[uArg].uNumber & 0xFFFFu, 0u);
    EXPECT_EQ(psUse->u.psFOP->asSrcMod[2].uElement, F16_ELEMENT_HIGH);
    /* The reader still gets the same value. */
    InstEvaluator sEval(psState);
    sEval.Run(psFunc);
    EXPECT_EQ(sEval.Temp(sOut.uNumber) & 0xFFFFu, 0x3C00u);
}

TEST_F(VecRegsTest, AReaderOutsideTheElementFormsFixesTheWholeGroup)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sX = Temp(), sA = Temp(), sB = Temp(), sPhi = Temp(), sOut = Temp(), sLate = Temp();
    HalfMove(apsBlocks[1], sA, F16_ELEMENT_LOW, sX, F16_ELEMENT_LOW);
    HalfMove(apsBlocks[2], sB, F16_ELEMENT_LOW, sX, F16_ELEMENT_HIGH);
    Emit(apsBlocks[3], IPHI, sPhi, JoinArgs(apsBlocks[3], apsBlocks[1], sA, sB));
    HalfMove(apsBlocks[3], sOut, F16_ELEMENT_LOW, sPhi, F16_ELEMENT_LOW);
    Build();
    EXPECT_TRUE(IsSameVectorGroup(psState, &sVecRegs, &sA, &sPhi));
    EXPECT_TRUE(IsSameVectorGroup(psState, &sVecRegs, &sB, &sPhi));
    EXPECT_TRUE(CanChangeElement(&sVecRegs, sA.uNumber));
    Do([&] { FreeVecRegs(psState, &sVecRegs); });
    /* A plain move of the PHI's result reads the whole register. */
    Emit(apsBlocks[3], IMOV, Temp(), {sPhi});
    Build();
    EXPECT_FALSE(CanChangeElement(&sVecRegs, sA.uNumber));
    EXPECT_FALSE(CanChangeElement(&sVecRegs, sB.uNumber));
    /* A register made after the table belongs to no group. */
    Do([&] { sLate = MakeNewTempArg(psState); });
    EXPECT_FALSE(CanChangeElement(&sVecRegs, sLate.uNumber));
    EXPECT_FALSE(IsSameVectorGroup(psState, &sVecRegs, &sA, &sX));
}

TEST_F(VecRegsTest, RegistersJoinedByAnOldValueMoveTogether)
{
    Shape({{1}, {}});
    ARG sX = Temp(), sLow = Temp(), sBoth = Temp(), sOut0 = Temp(), sOut1 = Temp();
    HalfMove(psBlock, sLow, F16_ELEMENT_LOW, sX, F16_ELEMENT_LOW);
    /* sBoth keeps sLow as its old value: the two share a register and a group. */
    INST *psPartial = HalfMove(psBlock, sBoth, F16_ELEMENT_LOW, sX, F16_ELEMENT_HIGH);
    Do([&] { SetOldDest(psState, psPartial, 0, &sLow); });
    HalfMove(psBlock, sOut0, F16_ELEMENT_LOW, sBoth, F16_ELEMENT_LOW);
    HalfMove(psBlock, sOut1, F16_ELEMENT_LOW, sLow, F16_ELEMENT_LOW);
    Build();
    EXPECT_TRUE(IsSameVectorGroup(psState, &sVecRegs, &sLow, &sBoth));
    ASSERT_TRUE(CanChangeElement(&sVecRegs, sBoth.uNumber));
    auto Outputs = [&] {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sX.uNumber, 0x4000C000u);
        sEval.RunBlock(psBlock);
        return std::make_pair(sEval.Temp(sOut0.uNumber) & 0xFFFFu,
                              sEval.Temp(sOut1.uNumber) & 0xFFFFu);
    };
    const auto sBefore = Outputs();
    Do([&] { MoveGroupToHighElement(psState, &sVecRegs, &sLow); });
    EXPECT_EQ(psPartial->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
    EXPECT_EQ(Outputs(), sBefore);
    ExpectInternalError([&] { MoveGroupToHighElement(psState, &sVecRegs, &sBoth); },
                        "bHasElementSelect");
}

} // namespace
