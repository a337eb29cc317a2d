/*
 * Initialisation of the hardware temporaries that gradients may read before
 * every instance of the quad has written them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "liveness_fixture.h"
#include "regalloc/regalloc.h"

class GradientInitTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Do([&] { psState->uCompilerFlags2 |= UF2_INITIALIZE_GRADIENTS; });
    }
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }

    static ARG Hw(uint32_t uNumber) { return Reg(QLU_REGTYPE_HWTEMP, uNumber); }

    /* The hardware temporaries zeroed at the start of the main function. */
    std::set<uint32_t> Zeroed()
    {
        std::set<uint32_t> sZeroed;
        for (INST *ps = GetFirstInst(psFunc->sCfg.psEntry); ps != nullptr && ps->eOpcode == IMOV;
             ps = GetNextInst(ps))
            if (ps->asDest[0].uType == QLU_REGTYPE_HWTEMP &&
                ps->asArg[0].uType == QLU_REGTYPE_IMMEDIATE && ps->asArg[0].uNumber == 0)
                sZeroed.insert(ps->asDest[0].uNumber);
        return sZeroed;
    }
};

/* A gradient in straight-line code needs nothing, and the pipeline does not even ask. */
TEST_F(GradientInitTest, StraightLineGradientIsLeftAlone)
{
    Shape({{1}, {}});
    Emit(apsBlocks[0], IFDSX, Hw(2), {Hw(1)});
    bool bNeeded = true;
    Do([&] { bNeeded = NeedsGradientInitialisation(psState); });
    EXPECT_FALSE(bNeeded);
    Do([&] { InitialiseGradients(psState); });
    EXPECT_TRUE(Zeroed().empty());
}

/* A single-rate shader with an if/else and a gradient inside it: the step is asked for (both
 * fragments run at pixel rate, yet the branch diverges), and the temporary written only inside the
 * branch is zeroed. */
TEST_F(GradientInitTest, SingleRateIfElseWithAGradientIsInitialised)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    Emit(apsBlocks[1], IMOV, Hw(3), {Reg(QLU_REGTYPE_IMMEDIATE, 7)});
    Emit(apsBlocks[1], IFDSX, Hw(4), {Hw(3)});
    Emit(apsBlocks[2], IMOV, Hw(4), {Reg(QLU_REGTYPE_IMMEDIATE, 1)});
    bool bNeeded = false;
    Do([&] { bNeeded = NeedsGradientInitialisation(psState); });
    EXPECT_TRUE(bNeeded);
    Do([&] { InitialiseGradients(psState); });
    EXPECT_EQ(Zeroed(), std::set<uint32_t>({3}));
    EXPECT_FALSE(apsBlocks[1]->bUniformPred);
    EXPECT_TRUE(apsBlocks[3]->bUniformPred);

    Do([&] { psState->uCompilerFlags2 &= ~UF2_INITIALIZE_GRADIENTS; });
    Do([&] { bNeeded = NeedsGradientInitialisation(psState); });
    EXPECT_FALSE(bNeeded) << "the compile flag is still required";
}

/* What the branch sees decides: a temporary written by all instances before the branch, or a
 * branch that goes one way for all of them, needs no zeroing; a gradient in a function called from
 * the divergent side does. */
class GradientRegionTest : public GradientInitTest,
                           public ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {};

TEST_P(GradientRegionTest, ZeroesWhatADivergentGradientMayReadUnwritten)
{
    const bool bWrittenBefore = std::get<0>(GetParam()), bStatic = std::get<1>(GetParam());
    const bool bInCallee = std::get<2>(GetParam());
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    if (bWrittenBefore)
        Emit(apsBlocks[0], IMOV, Hw(5), {Reg(QLU_REGTYPE_IMMEDIATE, 7)});
    if (bStatic)
        apsBlocks[0]->bStatic = 1;
    if (bInCallee) {
        std::vector<INST *> apsCalls;
        FUNC *psCallee = Subroutine({apsBlocks[1]}, &apsCalls);
        Emit(psCallee->sCfg.psEntry, IFDSX, Hw(6), {Hw(5)});
    } else {
        Emit(apsBlocks[1], IFDSX, Hw(6), {Hw(5)});
    }
    Do([&] { InitialiseGradients(psState); });
    std::set<uint32_t> sExpected;
    if (!bWrittenBefore && !bStatic)
        sExpected.insert(5);
    EXPECT_EQ(Zeroed(), sExpected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, GradientRegionTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()));
