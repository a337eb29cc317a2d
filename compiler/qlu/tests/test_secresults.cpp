/*
 * Secondary-program results nobody reads: dropped when calculated, cut
 * back to the driver's copy when driver-loaded, kept when read, grouped or
 * protected by their constant's format.
 */
#include "opt/dce.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"

#include "ir/fixedreg.h"
#include "liveness_fixture.h"

namespace {

// Adds six secondary-program results, emits a main program that reads one of them, runs the
// liveness pass and checks which entries and fixed-register bindings remain. Result appends an
// entry for a temporary, and Results flattens the state's linked list so that survivors can be
// checked by position. The register group index must exist before its nodes are looked up and
// linked; the test creates it and TearDown destroys it ahead of the base fixture's own teardown.
class SecResultsTest : public LivenessTest {
protected:
    void TearDown() override
    {
        // A test that made no index leaves the pointer null, and then there is nothing to destroy.
        if (psState->psRegisterGroups != nullptr)
            Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
        LivenessTest::TearDown();
    }
    SAPROG_RESULT *Result(const ARG &sTemp, uint32_t eType)
    {
        SAPROG_RESULT *psResult = nullptr;
        Do([&] {
            psResult = AddConstCalcResult(psState, sTemp.uNumber, eType, false, QLU_UNDEF, 0);
        });
        return psResult;
    }
    std::vector<SAPROG_RESULT *> Results() const
    {
        std::vector<SAPROG_RESULT *> apsResults;
        // Follows the list links from the head, so the vector keeps list order and the test can
        // index into it.
        for (SAPROG_RESULT *ps = psState->sConstCalcProg.psResultHead; ps != nullptr;
             ps = ps->sListEntry.psNext)
            apsResults.push_back(ps);
        return apsResults;
    }
};

TEST_F(SecResultsTest, UnreadResultsAreDroppedByTheLiveness)
{
    Shape({{1}, {}});
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    ARG sRead = Temp(), sCalc = Temp(), sLoaded = Temp(), sKept = Temp(), sOut = Temp();
    ARG asGrouped[2] = {Temp(), Temp()};
    SAPROG_RESULT *psRead = Result(sRead, SAPROG_RESULT_TYPE_CALC);
    Result(sCalc, SAPROG_RESULT_TYPE_CALC);
    SAPROG_RESULT *psLoaded = Result(sLoaded, SAPROG_RESULT_TYPE_DRIVERLOADED);
    SAPROG_RESULT *psKept = Result(sKept, SAPROG_RESULT_TYPE_DRIVERLOADED);
    SAPROG_RESULT *psGrouped = Result(asGrouped[0], SAPROG_RESULT_TYPE_CALC);
    Result(asGrouped[1], SAPROG_RESULT_TYPE_CALC);
    // Lives on the test's stack while psKept points to it, so the pointer has to be cleared before
    // the test returns.
    IN_REGISTER_CONST sProtected{};
    sProtected.eFormat = INREGISTER_CONST_FORMAT_KEEP_RESULT;
    psKept->psDriverConst = &sProtected;
    // Taken before the liveness runs, to show afterwards that the protected result kept the same
    // output register.
    FIXED_REG *psKeptOut = psKept->psOutFixedReg;
    Do([&] {
        REGISTER_GROUP *psFirst = FindRegisterGroup(psState, asGrouped[0].uNumber);
        REGISTER_GROUP *psSecond = FindRegisterGroup(psState, asGrouped[1].uNumber);
        /* bound apart to their outputs they could not link: link them loose */
        for (REGISTER_GROUP *psNode : {psFirst, psSecond}) {
            psNode->psFixedReg = nullptr;
            psNode->uFixedRegOffset = QLU_UNDEF;
        }
        ASSERT_TRUE(LinkRegisterGroupNodes(psState, asGrouped[0].uNumber, psFirst,
                                           asGrouped[1].uNumber, psSecond, true,
                                           REG_GROUP_PRI_MANDATORY));
    });
    // Reads sRead alone; the other five results have no reader in the main program.
    Emit(psBlock, IFADD, sOut, {sRead, Imm(1)});
    Output(sOut);
    Compute();

    std::vector<SAPROG_RESULT *> apsResults = Results();
    // Six results went in and sCalc's is dropped. The order of the rest holds: read, loaded, kept,
    // then the grouped pair at 3 and 4.
    ASSERT_EQ(apsResults.size(), 5u) << "only the unread calculated result goes";
    EXPECT_EQ(apsResults[0], psRead);
    EXPECT_EQ(apsResults[1], psLoaded);
    EXPECT_EQ(apsResults[3], psGrouped);
    EXPECT_TRUE(IsRegisterSlotValid(psState, sCalc.uNumber));

    /* the driver-loaded result is read where the driver puts it */
    EXPECT_EQ(psLoaded->psOutFixedReg, nullptr);
    REGISTER_GROUP *psLoadedNode = FindRegisterGroup(psState, sLoaded.uNumber);
    ASSERT_NE(psLoadedNode, nullptr);
    // With the separate output gone, the temporary's group node is bound to the input register
    // itself, at offset 0.
    EXPECT_EQ(psLoadedNode->psFixedReg, psLoaded->psInFixedReg);
    EXPECT_EQ(psLoadedNode->uFixedRegOffset, 0u);
    EXPECT_EQ(psKept->psOutFixedReg, psKeptOut);
    psKept->psDriverConst = nullptr;
}

} // namespace
