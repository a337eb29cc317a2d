/*
 * A vertex program whose outputs are laid out and flagged as the GLSL front
 * end gives them: scalar outputs numbered register + channel, the output
 * renaming flag set and no output kinds. Every output the caller marks used
 * must keep its write, in the packed order of the used mask.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_state.h"
#include "inst.h"
#include "isa_decoder.h"
#include "qlu_hw_interp.h"
#include "road_programs.h"
#include "run_in_child.h"
#include "test_alloc.h"
#include "test_state.h"
#include "uniflex_interp.h"

namespace {

using namespace uf;

/* o0 = v0 * 2 * 0.5 + v1 (4 channels), o4 = v2.xyz * v0.xyz (3 channels), and with
 * bImmediate o7 = 1. */
void TransformShape(UfProgram &p, bool bImmediate)
{
    p.Main();
    p.Add(UFOP_MUL, TD(1), {Src(UFREG_TYPE_VSINPUT, 0), ImmF(2.0f)});
    p.Add(UFOP_MAD, TD(2), {TS(1), ImmF(0.5f), Src(UFREG_TYPE_VSINPUT, 1)});
    p.Add(UFOP_MUL, TD(3, "xyz"),
          {Src(UFREG_TYPE_VSINPUT, 2, "xyzz"), Src(UFREG_TYPE_VSINPUT, 0, "xyzz")});
    p.Add(UFOP_MOV, road::Out(0), {TS(2)});
    p.Add(UFOP_MOV, road::Out(4, "xyz"), {TS(3, "xyzz")});
    if (bImmediate)
        p.Add(UFOP_MOV, road::Out(7, "x"), {ImmF(1.0f)});
    p.Add(UFOP_RET);
}

const UNIFLEX_RANGE g_sAllOutputs = {0, 63};

/* The parameters the GLSL front end sets for a vertex shader that writes
 * to the varying slots. */
void FrontEndVertexParameters(UNIFLEX_SA_OFFSETS *psParams, uint32_t uExtraFlags2)
{
    std::memset(psParams, 0, sizeof(*psParams));
    psParams->eShaderType = QLU_SHADERTYPE_VERTEX;
    psParams->uNumAvailableTemporaries = 100;
    psParams->uInRegisterConstantLimit = 128;
    psParams->uWorkGroupValueRegion = 0xFFFFFFFFu;
    psParams->uRastStream = 0xFFFFFFFFu;
    psParams->uCompilerFlags =
        UF_RENAMEVERTEXOUT | UF_SMPIMMCOORDOFFSETS | UF_FPMATH_SPECIAL_VALUES;
    psParams->uCompilerFlags2 = UF2_STOP_PRECISE_PROPAGATION | uExtraFlags2;
    psParams->uShaderOutputRangeCount = 1;
    psParams->psShaderOutputRanges = &g_sAllOutputs;
    psParams->auUsedOutputMask[0] = 0x7Fu; /* scalars 0-6 */
}

std::string CompileInChild(uint32_t uExtraFlags2, bool bImmediate)
{
    UfProgram sProgram;
    TransformShape(sProgram, bImmediate);
    UNIFLEX_SA_OFFSETS sParams;
    FrontEndVertexParameters(&sParams, uExtraFlags2);
    if (bImmediate)
        sParams.auUsedOutputMask[0] |= 1u << 7;
    TestAllocator sAlloc;
    UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    std::string sText = std::to_string(uStatus);
    if (uStatus == UF_OK) {
        for (uint32_t u = 0; u + 4 <= sHw.uMainCodeSize; u += 4) {
            uint32_t uWord;
            std::memcpy(&uWord, sHw.puMainCode + u, 4);
            sText += " " + std::to_string(uWord);
        }
        QTSCleanupUniflexHw(psContext, &sHw);
    }
    QTSUniFlexDestroyContext(psContext);
    return sText + "\n" + sAlloc.printed;
}

/* Run with the front end's flags, and with no internal registers, which
 * keeps the output writes' sources in ordinary registers. */
class RoadVertexOutputs : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RoadVertexOutputs, EveryUsedOutputWithoutAKindKeepsItsWrite)
{
    CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(GetParam(), false); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    std::istringstream sWords(sChild.sText);
    uint32_t uStatus = ~0u;
    sWords >> uStatus;
    ASSERT_EQ(uStatus, (uint32_t)UF_OK) << sChild.sText;
    std::vector<uint32_t> auCode;
    std::string sLine;
    std::getline(sWords, sLine);
    std::istringstream sCodeWords(sLine);
    for (uint32_t uWord; sCodeWords >> uWord;)
        auCode.push_back(uWord);

    /* Values whose products and sums are exact, so both forms agree bit for bit. */
    const float afInputs[12] = {1.5f,  -2.0f, 0.25f, 3.0f,   4.0f, 0.5f,
                                -1.0f, 8.0f,  2.5f,  -0.75f, 6.0f, 1.0f};
    HwInterpreter sHw(1);
    StateFixture f;
    sHw.fnHardwareConstant = [&](uint32_t uConst) {
        uint32_t uValue = 0;
        EXPECT_EQ(f.Run([&] { uValue = GetHardwareConstantValue(f.state.get(), uConst); }), UF_OK);
        return uValue;
    };
    UfInterpreter sUf;
    for (uint32_t u = 0; u < 12; u++) {
        uint32_t uValue;
        std::memcpy(&uValue, &afInputs[u], 4);
        sHw.instances[0].vertexInputs[u] = uValue;
        sUf.vertexInputs[u] = uValue;
    }
    try {
        sHw.Run(auCode);
    } catch (const std::exception &e) {
        std::string sText;
        for (size_t uAt = 0; uAt < auCode.size();) {
            size_t uEnd = uAt;
            while (uEnd + 1 < auCode.size() && (auCode[uEnd] >> 31) == 0)
                uEnd++;
            ISA_INST sInst;
            if (!hwinst_test::Decode(&auCode[uAt], (uint32_t)(uEnd - uAt + 1), &sInst))
                break;
            sText += std::to_string(uAt) + ": " + hwinst_test::DumpRecord(sInst) + "\n";
            uAt = uEnd + 1;
        }
        FAIL() << "the hardware code does not run: " << e.what() << "\n" << sText;
    }
    UfProgram sProgram;
    TransformShape(sProgram, false);
    sUf.Run(sProgram.First());
    /* Output register n channel c is scalar output n + c; the back end packs the used ones
     * in order. */
    std::map<uint32_t, uint32_t> asExpected;
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        asExpected[uChan] = sUf.outputs.at(uChan);
    for (uint32_t uChan = 0; uChan < 3; uChan++)
        asExpected[4 + uChan] = sUf.outputs.at(4 + uChan);
    EXPECT_EQ(sHw.instances[0].outputs, asExpected) << sChild.sText;
}

/* An output written from an immediate: the feedback unit reads no immediate, so the value
 * must reach it through a register the unit reads (the run above cannot check it: the
 * value comes from a shared register the driver loads). */
TEST_P(RoadVertexOutputs, AnOutputWrittenFromAnImmediateCompiles)
{
    CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(GetParam(), true); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    EXPECT_EQ(sChild.sText.rfind(std::to_string(UF_OK) + " ", 0), 0u) << sChild.sText;
}

INSTANTIATE_TEST_SUITE_P(Flags, RoadVertexOutputs, ::testing::Values(UF2_NO_INTERNALREGS_ALLOC, 0u),
                         [](const ::testing::TestParamInfo<uint32_t> &sInfo) {
                             return sInfo.param == 0 ? std::string("FrontEnd")
                                                     : std::string("NoInternalRegisters");
                         });

} // namespace
