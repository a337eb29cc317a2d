/*
 * Precision upgrade: each formula that loses too much at half precision,
 * beside the near miss that must be left alone.
 */
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "lowp_fixture.h"
#include "opt/optpasses.h"
#include "opt/precision_upgrade.h"

namespace {

using InstList = std::vector<INST *>;

// Builds short arithmetic patterns whose instructions start out flagged INST_LOWP, runs
// LowerPrecision on them and compares the instructions that lost the flag with an expected list.
// Op records what it emits in apsAll, and Run scans that list after the pass, so results come back
// in emission order. Tests that loop over variants add to the same state and must empty apsAll
// before each round. Most of them pair a formula that has to be upgraded with a variant that must
// keep its flags.
class PrecisionUpgradeTest : public LowpBlockTest {
protected:
    /* An instruction flagged INST_LOWP, watched by Run. */
    INST *Op(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs,
             uint32_t eTestType = 0)
    {
        // The literal true asks the fixture for the INST_LOWP flag; a test that wants it off has
        // to clear it afterwards.
        INST *psInst = LowpBlockTest::Op(eOpcode, sDest, asSrcs, true, eTestType);
        apsAll.push_back(psInst);
        return psInst;
    }
    ARG Input(uint32_t eProgram, uint32_t ePRegType)
    {
        ARG sTemp = Temp();
        Do([&] {
            // The number advances on each call and is not reset between the rounds of a test, so
            // inputs declared in different rounds stay distinct.
            AddTempFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT, ePRegType, uNextInput++, 1,
                            sTemp.uNumber, QLU_UNDEF, 0);
        });
        return sTemp;
    }
    ARG Uniform() { return Input(PROGRAM_SECONDARY, QLU_REGTYPE_SHARED); }
    /* Runs the pass as shader type eShaderType; the instructions that lost INST_LOWP. */
    std::vector<INST *> Run(uint32_t eShaderType)
    {
        /* Only the pass sees the other shader type: the state was set up for the fixture's. */
        const uint32_t eSetUpType = f.params.eShaderType;
        f.params.eShaderType = eShaderType;
        Do([&] { LowerPrecision(psState); });
        f.params.eShaderType = eSetUpType;
        // Collected by walking apsAll, so an expected list must name its instructions in the order
        // they were emitted.
        InstList apsLost;
        for (INST *psInst : apsAll)
            if (!Lowp(psInst))
                apsLost.push_back(psInst);
        return apsLost;
    }
    // Run reports whatever here lacks the flag, whether the pass removed it or it was missing
    // beforehand.
    std::vector<INST *> apsAll;
    uint32_t uNextInput = 0;
};

TEST_F(PrecisionUpgradeTest, ALengthReciprocalIsExactOnlyInVertexShaders)
{
    for (uint32_t eShaderType : {QLU_SHADERTYPE_PIXEL, QLU_SHADERTYPE_VERTEX}) {
        SCOPED_TRACE(eShaderType);
        // Without this, instructions that lost their flag in an earlier round would be reported
        // again in this one.
        apsAll.clear();
        ARG sX = Temp(), sY = Temp(), sZ = Temp(), sM = Temp(), sMad2 = Temp(), sMad1 = Temp(),
            sR = Temp(), sH = Temp();
        // Three steps build the sum of squares: x*x, then y*y added to it, then z*z.
        INST *psM = Op(IFMUL, sM, {sX, sX});
        INST *psMad2 = Op(IFMAD, sMad2, {sY, sY, sM});
        INST *psMad1 = Op(IFMAD, sMad1, {sZ, sZ, sMad2});
        INST *psR = Op(IFRSQ, sR, {sMad1});
        // The reciprocal of 1/sqrt(sum) is the length. This last step keeps its flag even in the
        // vertex round, so it is not in the expected list.
        Op(IFRCP, sH, {sR});
        InstList apsExpected;
        if (eShaderType == QLU_SHADERTYPE_VERTEX)
            apsExpected = {psM, psMad2, psMad1, psR};
        EXPECT_EQ(Run(eShaderType), apsExpected);
    }
}

TEST_F(PrecisionUpgradeTest, TheFractionOfALargeMultipleOfAnExponentialIsExact)
{
    // 1299 lies just below the limit and 1300 already counts. -2000 shows that the size of the
    // factor decides, not its sign.
    for (float fScale : {1299.0f, 1300.0f, -2000.0f}) {
        SCOPED_TRACE(fScale);
        apsAll.clear();
        ARG sX = Temp(), sE = Temp(), sU = Temp(), sV = Temp();
        Op(IFEXP, sE, {sX});
        // Only the scaling and the fraction taken from it are upgraded; the exponential feeding
        // them keeps its flag.
        INST *psU = Op(IFMUL, sU, {sE, Imm(F(fScale))});
        INST *psV = Op(IFFRC, sV, {sU});
        EXPECT_EQ(Run(QLU_SHADERTYPE_PIXEL), fScale == 1299.0f ? InstList{} : InstList({psU, psV}));
    }
}

TEST_F(PrecisionUpgradeTest, AnIteratedValueTimesAUniformScaledReciprocalIsExact)
{
    for (bool bUniform : {false, true}) {
        SCOPED_TRACE(bUniform);
        apsAll.clear();
        // The rounds differ only in this operand: a declared input of the secondary program, or a
        // plain temporary with no such declaration.
        ARG sScale = bUniform ? Uniform() : Temp();
        ARG sZ = Temp(), sIt = Temp(), sRcp = Temp(), sM = Temp(), sH = Temp();
        Op(IFITERATIONP, sIt, {});
        Op(IFRCP, sRcp, {sZ});
        Op(IFMUL, sM, {sScale, sRcp});
        // Computes it * (scale / z). Just this final product loses the flag; the reciprocal and
        // the scaled product stay at half precision.
        INST *psH = Op(IFMUL, sH, {sIt, sM});
        EXPECT_EQ(Run(QLU_SHADERTYPE_PIXEL), bUniform ? InstList{psH} : InstList{});
    }
}

TEST_F(PrecisionUpgradeTest, AProductWithTheReciprocalOfAFourABSquaredCQuotientIsExact)
{
    for (float fFactor : {3.0f, 4.0f}) {
        SCOPED_TRACE(fFactor);
        apsAll.clear();
        ARG sA = Temp(), sJ = Temp(), sK = Temp(), sV = Temp(), sW = Temp(), sB = Temp(),
            sC = Temp(), sD = Temp(), sE = Temp(), sF = Temp(), sG = Temp(), sH = Temp();
        // With the factor 4 the steps give B = 4a, C = 4ak, D = jk and E = 4ajk², the denominator
        // to be recognised. With 3 the shape is the same but the constant does not match, so
        // nothing changes.
        Op(IFMUL, sB, {Imm(F(fFactor)), sA});
        Op(IFMUL, sC, {sK, sB});
        Op(IFMUL, sD, {sJ, sK});
        Op(IFMUL, sE, {sD, sC});
        // The upgrade starts at the reciprocal and follows its result through both products, while
        // the multiplications that form the denominator keep their flags.
        INST *psF = Op(IFRCP, sF, {sE});
        INST *psG = Op(IFMUL, sG, {sW, sF});
        INST *psH = Op(IFMUL, sH, {sV, sG});
        EXPECT_EQ(Run(QLU_SHADERTYPE_PIXEL),
                  fFactor == 4.0f ? InstList({psF, psG, psH}) : InstList{});
    }
}

TEST_F(PrecisionUpgradeTest, TheReciprocalDistanceToAUniformPositionIsExactInVertexShaders)
{
    for (bool bNegate : {false, true}) {
        SCOPED_TRACE(bNegate);
        apsAll.clear();
        ARG asDiff[3];
        for (ARG &sDiff : asDiff) {
            ARG sU = Uniform(), sV = Temp();
            sDiff = Temp();
            INST *psAdd = Op(IFADD, sDiff, {sU, sV});
            // Negating source 1 turns u + v into u - v. Without it the squares below are not those
            // of a distance, and the near miss must stay untouched.
            Do([&] { SetSourceNegate(psState, psAdd, 1, bNegate); });
        }
        ARG sM = Temp(), sMad2 = Temp(), sMad1 = Temp(), sR = Temp();
        INST *psM = Op(IFMUL, sM, {asDiff[0], asDiff[0]});
        INST *psMad2 = Op(IFMAD, sMad2, {asDiff[1], asDiff[1], sM});
        INST *psMad1 = Op(IFMAD, sMad1, {asDiff[2], asDiff[2], sMad2});
        // Unlike in the length test no reciprocal follows, so here it is the differences from
        // uniforms that decide. The subtractions themselves keep their flags.
        INST *psR = Op(IFRSQ, sR, {sMad1});
        EXPECT_EQ(Run(QLU_SHADERTYPE_VERTEX),
                  bNegate ? InstList({psM, psMad2, psMad1, psR}) : InstList{});
    }
}

TEST_F(PrecisionUpgradeTest, ASignBesideAHalfPrecisionAbsoluteValueMakesTheUsersOfXExact)
{
    for (bool bAbsLowp : {false, true}) {
        SCOPED_TRACE(bAbsLowp);
        apsAll.clear();
        ARG sX = Temp(), sY = Temp(), sG = Temp(), sL = Temp(), sAbs = Temp(), sSum = Temp(),
            sAfter = Temp();
        // The two selects together give the sign of x. For x = -2.5 the first passes -2.5 on and
        // the second yields -1; for x = 0 neither test holds and 0 comes through.
        INST *psG = Op(IMOVC, sG, {sX, Imm(0), Imm(F(1.0f)), sX}, TEST_TYPE_GT);
        INST *psL = Op(IMOVC, sL, {sX, Imm(0), Imm(F(-1.0f)), sG}, TEST_TYPE_LT);
        INST *psAbs = Op(IFMOV, sAbs, {sX});
        INST *psSum = Op(IFADD, sSum, {sAbs, sY});
        Op(IFADD, sAfter, {sL, sY});
        Do([&] {
            SetSourceAbsolute(psState, psAbs, 0, true);
            // Overrides the flag Op has set. When it is cleared here, Run lists psAbs although the
            // pass did not touch it, which is why the other expected list still contains it.
            SetBit(psAbs->auFlag, INST_LOWP, bAbsLowp);
        });
        /* The spread stops at the selects: their users keep the flag. */
        InstList apsExpected;
        if (bAbsLowp)
            apsExpected = {psG, psL, psAbs, psSum};
        else
            apsExpected = {psAbs};
        EXPECT_EQ(Run(QLU_SHADERTYPE_PIXEL), apsExpected);
        // The pass must leave no work list marked active, including in the round where it has
        // nothing to upgrade.
        EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE, 0u);
    }
}

TEST_F(PrecisionUpgradeTest, TheMaximumOfThreeIteratedValuesIsExactInPixelShadersOnly)
{
    for (uint32_t eShaderType : {QLU_SHADERTYPE_GEOMETRY, QLU_SHADERTYPE_PIXEL}) {
        SCOPED_TRACE(eShaderType);
        apsAll.clear();
        ARG sP = Temp(), sQ = Temp(), sR = Temp(), sM = Temp(), sN = Temp(), sU = Temp(),
            sW = Temp();
        Op(IFITERATIONP, sP, {});
        Op(IFITERATIONP, sQ, {});
        INST *psM = Op(IFMAX, sM, {sP, sQ});
        // sR is a plain temporary, so two iterated operands in the inner maximum are enough for
        // the match.
        INST *psN = Op(IFMAX, sN, {sM, sR});
        INST *psU = Op(IFADD, sU, {sN, sR});
        Op(IFMUL, sW, {sU, sU}); /* only direct users of the maximum */
        EXPECT_EQ(Run(eShaderType),
                  eShaderType == QLU_SHADERTYPE_PIXEL ? InstList({psM, psN, psU}) : InstList{});
    }
}

TEST_F(PrecisionUpgradeTest, TheMaximumOfThreeVertexInputs)
{
    ARG sA = Input(PROGRAM_MAIN, QLU_REGTYPE_VERTEX_INPUT);
    ARG sB = Input(PROGRAM_MAIN, QLU_REGTYPE_VERTEX_INPUT);
    ARG sC = Input(PROGRAM_MAIN, QLU_REGTYPE_VERTEX_INPUT);
    ARG sM = Temp(), sN = Temp();
    // The operands are main-program vertex inputs instead of iterated values, and with these the
    // chain of maxima is upgraded in a vertex shader.
    INST *psM = Op(IFMAX, sM, {sA, sB});
    INST *psN = Op(IFMAX, sN, {sM, sC});
    EXPECT_EQ(Run(QLU_SHADERTYPE_VERTEX), InstList({psM, psN}));
}

TEST_F(PrecisionUpgradeTest, EndingAWorkListThatIsNotActiveIsAnInternalError)
{
    ExpectInternalError(
        [&] {
            // The list is empty and was never begun, so the error has to come from the active flag
            // in the state and not from the list's contents.
            INST_WORK_LIST sWorkList = {nullptr, nullptr};
            InstWorkList_End(psState, &sWorkList);
        },
        "WORK_LIST_ACTIVE");
}

} // namespace
