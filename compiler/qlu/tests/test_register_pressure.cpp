/* Register-pressure reduction: a bottom-up order that keeps fewer registers live, ties broken
 * towards the order the block already has, and the old order back when the new one needs more
 * than the program's worst case. */
#include "inst_eval.h"
#include "instsupport.h"
#include "liveness_fixture.h"
#include "opt/register_pressure.h"

namespace {

class RegisterPressureTest : public LivenessTest {
protected:
    static ARG F(float f) { return Imm(InstEvaluator::U(f)); }

    /* Two values made from constants, each scaled by its own use: t1, t2, u1, u2 in the
     * order asked. */
    void TwoValuesTwoUses(bool bInterleaved)
    {
        Shape({{1}, {}});
        sT1 = Temp();
        sT2 = Temp();
        sU1 = Temp();
        sU2 = Temp();
        auto fnValue = [&](const ARG &sT, float f) {
            return Emit(psBlock, IFADD, sT, {F(f), F(2.0f)});
        };
        auto fnUse = [&](const ARG &sU, const ARG &sT) {
            return Emit(psBlock, IFMUL, sU, {sT, F(3.0f)});
        };
        psT1 = fnValue(sT1, 1.0f);
        if (bInterleaved) {
            psU1 = fnUse(sU1, sT1);
            psT2 = fnValue(sT2, 5.0f);
        } else {
            psT2 = fnValue(sT2, 5.0f);
            psU1 = fnUse(sU1, sT1);
        }
        psU2 = fnUse(sU2, sT2);
        Output(sU1);
        Output(sU2);
    }

    /* Liveness may clean the graph up: the block is found through its first instruction. */
    void Run(uint32_t uMaxTemps)
    {
        INST *psFirst = GetFirstInst(psBlock);
        Compute();
        psAt = psFirst->psBlock;
        REGISTER_PRESSURE_PARAMS sParams = {1, nullptr, uMaxTemps, 0, &uPressure, &sLiveness};
        Do([&] { ReduceRegisterPressureInBlock(psState, psAt, &sParams); });
    }

    std::vector<INST *> Order()
    {
        std::vector<INST *> apsOrder;
        for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst))
            apsOrder.push_back(psInst);
        return apsOrder;
    }

    ARG sT1, sT2, sU1, sU2;
    INST *psT1 = nullptr, *psT2 = nullptr, *psU1 = nullptr, *psU2 = nullptr;
    uint32_t uPressure = 0;
    CODEBLOCK *psAt = nullptr;
};

TEST_F(RegisterPressureTest, EachUseFollowsItsOwnValue)
{
    TwoValuesTwoUses(false);
    Run(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psT1, psU1, psT2, psU2}));
    EXPECT_EQ(uPressure, 2u) << "the two results live at the end";
    /* The block is given its new order in one go: the order queries and the count agree. */
    EXPECT_EQ(psAt->uInstCount, 4u);
    const std::vector<INST *> apsOrder = Order();
    for (size_t uIdx = 0; uIdx + 1 < apsOrder.size(); uIdx++) {
        EXPECT_TRUE(InstIsBefore(psState, apsOrder[uIdx], apsOrder[uIdx + 1])) << uIdx;
        EXPECT_FALSE(InstIsBefore(psState, apsOrder[uIdx + 1], apsOrder[uIdx])) << uIdx;
    }
}

TEST_F(RegisterPressureTest, AGoodOrderIsKept)
{
    TwoValuesTwoUses(true);
    Run(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psT1, psU1, psT2, psU2}));
}

TEST_F(RegisterPressureTest, OrderNeedingMoreThanTheWorstCaseIsUndone)
{
    TwoValuesTwoUses(false);
    Run(1);
    EXPECT_EQ(Order(), (std::vector<INST *>{psT1, psT2, psU1, psU2}));
    EXPECT_EQ(uPressure, 1u) << "the program's measured maximum";
}

TEST_F(RegisterPressureTest, SingleInstructionBlockReportsItsPressure)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp();
    INST *psOnly = Emit(psBlock, IFADD, sB, {sA, F(1.0f)});
    Output(sA);
    Output(sB);
    Run(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psOnly}));
    EXPECT_EQ(uPressure, 2u);
}

/*
 * Register-array elements are temporaries too: a read of two elements makes both live, and the
 * writes of the elements end them. Weighing the read must see the elements it makes live, or
 * the read looks cheaper than the product of t and is placed last.
 */
TEST_F(RegisterPressureTest, ArrayElementsCountAsTheTemporariesTheyAre)
{
    Shape({{1}, {}});
    uint32_t uArray = 0;
    Do([&] {
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 2);
        psState->apsVecArrayReg[uArray]->uBaseReg = psState->uNumRegisters;
        psState->uNumRegisters += 2;
    });
    auto fnElement = [&](uint32_t uElement) {
        ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uArray);
        sElement.uArrayOffset = uElement;
        return sElement;
    };
    ARG sT = Temp(), sU = Temp(), sV = Temp();
    INST *psA = Emit(psBlock, IMOV, fnElement(0), {F(1.0f)});
    INST *psB = Emit(psBlock, IMOV, fnElement(1), {F(2.0f)});
    INST *psC = Emit(psBlock, IFADD, sT, {F(1.0f), F(2.0f)});
    INST *psD = Emit(psBlock, IFADD, sU, {fnElement(0), fnElement(1)});
    INST *psE = Emit(psBlock, IFMUL, sV, {sT, F(3.0f)});
    Output(sU);
    Output(sV);
    Run(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psA, psB, psD, psC, psE}));
    EXPECT_EQ(uPressure, 2u);
}

/* The saved order trusts the block's own count: after every way of moving instructions in and
 * out, the array holds the block's instructions as its list has them, and a block put in
 * another order gets the saved one back. */
TEST_F(RegisterPressureTest, TheSavedOrderIsTheBlocksAfterEveryChange)
{
    Shape({{1}, {2}, {}});
    CODEBLOCK *psOther = apsBlocks[1];
    std::vector<INST *> apsMade;
    for (uint32_t uInst = 0; uInst < 6; uInst++)
        apsMade.push_back(Emit(uInst < 4 ? psBlock : psOther, IFADD, Temp(), {F(1.0f), F(2.0f)}));
    psAt = psBlock;
    auto fnSaved = [&](CODEBLOCK *psFrom) {
        std::vector<INST *> apsSaved;
        Do([&] {
            uint32_t uCount = 0;
            INST **apsArray = GetBlockInstArray(psState, psFrom, &uCount);
            apsSaved.assign(apsArray, apsArray + uCount);
            PoolFree(psState, (void **)&apsArray, (uCount > 0 ? uCount : 1) * sizeof(INST *));
        });
        return apsSaved;
    };
    Do([&] {
        RemoveInstFromBlock(psState, psBlock, apsMade[1]);
        PrependInst(psState, psBlock, apsMade[1]);
        RemoveInstFromBlock(psState, psBlock, apsMade[2]);
        InsertInstAfter(psState, psBlock, apsMade[2], apsMade[1]);
        MoveBlockInsts(psState, psOther, psBlock);
        RemoveInstFromBlock(psState, psBlock, apsMade[0]);
    });
    const std::vector<INST *> apsSaved = fnSaved(psBlock);
    EXPECT_EQ(apsSaved, Order());
    EXPECT_EQ(apsSaved.size(), 5u);
    EXPECT_TRUE(fnSaved(psOther).empty());

    /* Positions as a dependency graph gives them: the restore refuses a block it does not know. */
    for (uint32_t uIdx = 0; uIdx < apsSaved.size(); uIdx++)
        apsSaved[uIdx]->uId = uIdx;
    Do([&] {
        for (INST *psInst : apsSaved) {
            RemoveInstFromBlock(psState, psBlock, psInst);
            PrependInst(psState, psBlock, psInst);
        }
        INST **apsArray = (INST **)PoolAlloc(psState, 5 * sizeof(INST *));
        std::copy(apsSaved.begin(), apsSaved.end(), apsArray);
        RestoreBlockOrder(psState, psBlock, apsArray, 5);
        PoolFree(psState, (void **)&apsArray, 5 * sizeof(INST *));
    });
    EXPECT_EQ(Order(), apsSaved);
}

} // namespace
