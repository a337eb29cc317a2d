/*
 * Pixel outputs: the colour temporaries and their transfer to the output
 * registers or the tile buffer, the feedback of coverage, and the
 * pixel-output operand kind, through small Uniflex programs.
 */
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "ir/fixedreg.h"

using namespace uf;

namespace {

class PixelOutputTest : public ConvertTest<QLU_SHADERTYPE_PIXEL> {
protected:
    /* A program that writes channel X of each pixel output listed. */
    static UfProgram Writes(std::initializer_list<uint32_t> auOutputs)
    {
        UfProgram p;
        p.Main();
        for (uint32_t uOutput : auOutputs)
            p.Add(UFOP_SWAPX, Dst(UFREG_TYPE_PSOUTPUT, uOutput, "x"), {TS(0)});
        p.Add(UFOP_RET);
        return p;
    }

    PIXEL_OUTPUT_STATE *Out() { return psState->sShader.psPS->psOutputs; }

    /* Memory render targets, one a tile-buffer offset given, 4 bytes each. */
    void UseMemoryTargets(std::initializer_list<uint32_t> auOffsets)
    {
        asTargets.clear();
        for (uint32_t uOffset : auOffsets) {
            UNIFLEX_MRT_RESOURCE s{};
            s.eRenderTargetDest = UF_RT_MEMORY;
            s.ui32IntermediateSizeInBytes = s.sMRTDesc.ui32IntermediateSizeInBytes = 4;
            s.u.sMem.ui32TileBufferPass = 0;
            s.u.sMem.ui32OffsetInDwords = uOffset;
            asTargets.push_back(s);
        }
        sSetup = UNIFLEX_RENDER_TARGET_SETUP{};
        sSetup.ui32NumRenderTargets = (uint32_t)asTargets.size();
        sSetup.ui32NumTileBufferPasses = 1;
        sSetup.psMRTResource = asTargets.data();
        f.params.psMRTSetup = &sSetup;
        psState->uCompilerFlags2 |= 1u << 3; /* the render targets of the parameters apply */
    }

    std::vector<UNIFLEX_MRT_RESOURCE> asTargets;
    UNIFLEX_RENDER_TARGET_SETUP sSetup{};
};

TEST_F(PixelOutputTest, OnlyTheWrittenChannelsOfMC0AreStoredToTheOutputRegisters)
{
    ASSERT_EQ(Convert(Writes({UFREG_OUTPUT_MC0})), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Out()->uColourChannelsWritten, 1u);
    std::string s = Dump();
    std::string sStore = "r" + std::to_string(Out()->uHwPixelOutputTempReg) + " <- r" +
                         std::to_string(Out()->uColourOutputBase) + "\n";
    EXPECT_NE(s.find(sStore), std::string::npos) << s;
    /* Channel Y is not written, so not stored. */
    EXPECT_EQ(s.find("r" + std::to_string(Out()->uHwPixelOutputTempReg + 1) + " <- "),
              std::string::npos)
        << s;
    std::vector<FIXED_REG *> apsOutputBindings;
    for (FIXED_REG *ps : FixedRegs(FIXED_REG_LOCATION_OUTPUT))
        if (ps->sPReg.uType == QLU_REGTYPE_PIXEL_OUTPUT)
            apsOutputBindings.push_back(ps);
    ASSERT_EQ(apsOutputBindings.size(), 1u);
    /* The pixel-output validation finds the bindings in the pixel record; without them there, an
     * output a PHI defines stays bound to a register only a pixel-output write reaches. */
    EXPECT_EQ(psState->sShader.psPS->psOutAccumBufferFixedReg, apsOutputBindings[0]);
    const FIXED_REG *psIn = psState->sShader.psPS->psInAccumBufferFixedReg;
    ASSERT_NE(psIn, nullptr);
    EXPECT_EQ(psIn->eLocation, (uint32_t)FIXED_REG_LOCATION_INPUT);
    EXPECT_EQ(psIn->sPReg.uType, (uint32_t)QLU_REGTYPE_PIXEL_OUTPUT);
}

/* MC8 is channel 32: with a 32-bit mask it would alias MC0 and store both. */
TEST_F(PixelOutputTest, ColourOutputsAboveMC7HaveTheirOwnChannelBits)
{
    UseMemoryTargets({0, 1, 2, 3, 4, 5, 6, 7, 0});
    asTargets[8].u.sMem.ui32TileBufferPass = 1;
    sSetup.ui32NumTileBufferPasses = 2;
    ASSERT_EQ(Convert(Writes({8})), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Out()->uColourChannelsWritten, (uint64_t)1 << 32);
    std::vector<INST *> apsStores = Insts(ISTTILED);
    ASSERT_EQ(apsStores.size(), 1u) << Dump();
    EXPECT_EQ(apsStores[0]->asArg[12].uNumber, Out()->uColourOutputBase + 32);
}

TEST_F(PixelOutputTest, NeighbouringTileBufferOffsetsAreStoredAsAPairButNotAcrossAnOddOffset)
{
    UseMemoryTargets({2, 3, 7});
    ASSERT_EQ(Convert(Writes({0, 1, 2})), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsStores = Insts(ISTTILED);
    ASSERT_EQ(apsStores.size(), 2u) << Dump();
    EXPECT_EQ(apsStores[0]->asArg[12].uNumber, Out()->uColourOutputBase + 0);
    EXPECT_EQ(apsStores[0]->asArg[13].uNumber, Out()->uColourOutputBase + 4);
    EXPECT_EQ(apsStores[1]->asArg[12].uNumber, Out()->uColourOutputBase + 8);
    EXPECT_EQ(GetArgumentCount(apsStores[1]), 13u); /* a single store has no second data source */
}

TEST_F(PixelOutputTest, EachSampleOfAMultisampledTargetGetsItsOwnPredicatedStore)
{
    UseMemoryTargets({0});
    psState->uCompilerFlags |= UF_MSAA_RT;
    f.params.uMSAAFactor = 4;
    ASSERT_EQ(Convert(Writes({0})), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsStores = Insts(ISTTILED);
    ASSERT_EQ(apsStores.size(), 4u) << Dump();
    std::string s = Dump();
    /* The address advances by the 4-sample stride between stores. */
    EXPECT_NE(s.find(", #0x1000\n"), std::string::npos) << s;
    for (INST *ps : apsStores) {
        uint32_t uPred;
        bool bNegate;
        GetInstPredicate(ps, &uPred, &bNegate);
        EXPECT_NE(uPred, QLU_PREDREG_NONE);
    }
}

TEST_F(PixelOutputTest, NoEndFlagLoadsButNeitherStoresNorBindsTheOutputs)
{
    psState->uCompilerFlags |= UF_NOENDFLAG;
    ASSERT_EQ(Convert(Writes({UFREG_OUTPUT_MC0})), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->sShader.psPS->psOutAccumBufferFixedReg, nullptr);
    EXPECT_NE(psState->sShader.psPS->psInAccumBufferFixedReg, nullptr);
    std::string s = Dump();
    EXPECT_EQ(s.find("r" + std::to_string(Out()->uHwPixelOutputTempReg) + " <- "),
              std::string::npos)
        << s;
}

TEST_F(PixelOutputTest, WrittenCoverageIsFedBackAndSplitsOffTheFinalBlock)
{
    ASSERT_EQ(Convert(Writes({UFREG_OUTPUT_COVERAGE})), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsFeedback = Insts(IISPFEEDBACK);
    ASSERT_EQ(apsFeedback.size(), 1u) << Dump();
    INST *psFeedback = apsFeedback[0];
    EXPECT_EQ(psFeedback->u.psISPFeedback->bCoverage, 1u);
    EXPECT_EQ(psFeedback->u.psISPFeedback->bDepth, 0u);
    EXPECT_EQ(psFeedback->asArg[1].uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_EQ(psFeedback->asArg[3].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
    ASSERT_NE(psState->psPreFeedbackBlock, nullptr);
    EXPECT_EQ(psFeedback->psBlock, psState->psPreFeedbackBlock);
    EXPECT_NE(psState->psMainFirstFragment->sCfg.psExit, psState->psPreFeedbackBlock);
}

TEST_F(PixelOutputTest, OnlyChannelXOfTheStencilReferenceExists)
{
    ASSERT_EQ(Convert(Writes({})), UF_OK) << f.alloc.printed;
    UNIFLEX_REGISTER sStencil = Dst(UFREG_TYPE_PSOUTPUT, UFREG_OUTPUT_STENCILREF, "y");
    ARG sArg;
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] {
        ConvertPixelOutputRegister(psState, nullptr, nullptr, &sStencil, 1, false, &sArg);
    }),
              UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("Only the x channel of oSTENCIL_REF is Valid"),
              std::string::npos);
    bAborted = true;
}

} // namespace
