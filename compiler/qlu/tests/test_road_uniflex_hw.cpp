/*
 * Whole Uniflex programs through QTSUniFlexCompileToHw: each compiles, or
 * ends at the first pass the library does not build yet with that pass's own
 * line, and gives back every block it allocated. Each program runs in a
 * child process, so a crash fails only its own case; a failing case prints
 * the program as the conversion leaves it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/uniflex_fuzz_format.h"
#include "case_name.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "road_half_programs.h"
#include "road_programs.h"
#include "run_in_child.h"
#include "test_alloc.h"
#include "test_state.h"

namespace {

/* What one compile did, as the child reports it. */
struct COMPILE_REPORT {
    uint32_t uStatus = ~0u;
    size_t uLiveBlocks = 0; /* besides the context */
    uint64_t uBadFrees = 0;
    std::string sPrinted;
};

std::string CompileInChild(const ROAD_PROGRAM &sCase)
{
    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sCase, &sProgram, &sParams, &sSetup, asResources);

    TestAllocator sAlloc;
    UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    if (uStatus == UF_OK)
        QTSCleanupUniflexHw(psContext, &sHw);
    size_t uLive = sAlloc.live.size() - 1;
    QTSUniFlexDestroyContext(psContext);

    char acHead[96];
    std::snprintf(acHead, sizeof(acHead), "%u %zu %llu\n", uStatus, uLive,
                  (unsigned long long)sAlloc.badFrees);
    return acHead + sAlloc.printed;
}

COMPILE_REPORT ParseReport(const std::string &sText)
{
    COMPILE_REPORT sReport;
    unsigned long long uBad = 0;
    unsigned uStatus = 0;
    size_t uLive = 0;
    if (std::sscanf(sText.c_str(), "%u %zu %llu", &uStatus, &uLive, &uBad) == 3) {
        sReport.uStatus = uStatus;
        sReport.uLiveBlocks = uLive;
        sReport.uBadFrees = uBad;
        size_t uEnd = sText.find('\n');
        sReport.sPrinted = uEnd == std::string::npos ? "" : sText.substr(uEnd + 1);
    }
    return sReport;
}

/* The program as the conversion leaves it (or as far as it got). */
std::string DumpConvertedInChild(const ROAD_PROGRAM &sCase)
{
    UfProgram sProgram;
    StateFixture f;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sCase, &sProgram, &f.params, &sSetup, asResources);
    COMPILER_STATE *psState = f.state.get();
    UF_ERR eResult = f.Run([&] {
        SetupCompileState(psState, nullptr, &f.params);
        SetupProgramStructures(psState);
        ConvertUniflexProgram(sProgram.First(), psState);
    });
    TEXT_BUFFER sBuffer = {nullptr, 0, 0, 1};
    f.Run([&] { DumpIntermediateProgram(psState, &sBuffer); });
    std::string sDump = sBuffer.pszData != nullptr ? sBuffer.pszData : "";
    std::free(sBuffer.pszData);
    if (eResult != UF_OK)
        sDump = "conversion ended with " + std::to_string(eResult) + ":" + f.alloc.printed + "\n" +
                sDump;
    /* An aborted state is not torn down; the child's end returns its blocks. */
    return sDump;
}

std::string ConvertedProgram(const ROAD_PROGRAM &sCase)
{
    CHILD_RESULT sDump = RunInChild([&] { return DumpConvertedInChild(sCase); });
    if (!sDump.bExited)
        return "(the conversion alone " + sDump.Ending() + ")\n" + sDump.sText;
    return sDump.sText;
}

class RoadUniflexHw : public ::testing::TestWithParam<ROAD_PROGRAM> {};

TEST_P(RoadUniflexHw, CompilesOrEndsAtTheFirstPassNotBuilt)
{
    const ROAD_PROGRAM &sCase = GetParam();
    CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(sCase); });
    if (!sChild.bExited) {
        ADD_FAILURE() << "the compile " << sChild.Ending() << "\n"
                      << sChild.sText << "\nConverted program:\n"
                      << ConvertedProgram(sCase);
        return;
    }
    COMPILE_REPORT sReport = ParseReport(sChild.sText);
    bool bEndedRight;
    std::string sExpected;
    if (sCase.pszStandIn == nullptr) {
        sExpected = "UF_OK";
        bEndedRight = sReport.uStatus == UF_OK;
    } else {
        const char *pszCheck = "check:";
        if (std::strncmp(sCase.pszStandIn, pszCheck, std::strlen(pszCheck)) == 0)
            sExpected = std::string("): UF_ERR_INTERNAL: ") +
                        (sCase.pszStandIn + std::strlen(pszCheck)) + " ***";
        else
            sExpected = std::string("): UF_ERR_INTERNAL: ") + sCase.pszStandIn +
                        " is not available in this build ***";
        bEndedRight = sReport.uStatus == UF_ERR_INTERNAL &&
                      sReport.sPrinted.find(sExpected) != std::string::npos;
    }
    EXPECT_TRUE(bEndedRight) << "expected the end " << sExpected << "\nstatus " << sReport.uStatus
                             << ", printed:" << sReport.sPrinted << "\nConverted program:\n"
                             << ConvertedProgram(sCase);
    EXPECT_EQ(sReport.uLiveBlocks, 0u) << "blocks the compile did not give back";
    EXPECT_EQ(sReport.uBadFrees, 0u);
}

/* The fuzz target's seeds hold every program of the table, in its compact
 * form, so that it starts from the shapes that reach the pipeline. With
 * QLU_WRITE_ROAD_SEEDS set the test writes them instead of checking them. */
TEST(RoadUniflexHwSeeds, TheUniflexFuzzCorpusHoldsEveryProgram)
{
    for (const ROAD_PROGRAM &sCase : g_asRoadPrograms) {
        SCOPED_TRACE(sCase.pszName);
        UfProgram sProgram;
        UNIFLEX_SA_OFFSETS sParams;
        UNIFLEX_RENDER_TARGET_SETUP sSetup;
        UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
        BuildRoadProgram(sCase, &sProgram, &sParams, &sSetup, asResources);
        std::vector<uint8_t> aBytes = qlu_fuzz::WriteProgram(sProgram.First(), sCase.eShaderType);

        /* The compact form keeps everything the compile reads. */
        std::vector<UNIFLEX_INPUT_INST> asRead;
        uint32_t eShaderType = ~0u;
        qlu_fuzz::ReadProgram(aBytes.data(), aBytes.size(), &asRead, &eShaderType);
        EXPECT_EQ(eShaderType, sCase.eShaderType);
        ASSERT_EQ(asRead.size(), sProgram.insts.size());
        for (size_t u = 0; u < asRead.size(); u++) {
            const UNIFLEX_INPUT_INST &sWritten = sProgram.insts[u], &sBack = asRead[u];
            EXPECT_EQ(sBack.eOpCode, sWritten.eOpCode) << u;
            EXPECT_EQ(std::memcmp(&sBack.sDest, &sWritten.sDest, sizeof(sBack.sDest)), 0) << u;
            EXPECT_EQ(std::memcmp(&sBack.sDest2, &sWritten.sDest2, sizeof(sBack.sDest2)), 0) << u;
            EXPECT_EQ(std::memcmp(sBack.asSrc, sWritten.asSrc, sizeof(sBack.asSrc)), 0) << u;
            EXPECT_EQ(sBack.uPredicate, sWritten.uPredicate) << u;
            EXPECT_EQ(sBack.uFlags, sWritten.uFlags) << u;
        }

        std::string sPath =
            std::string(KT4N_TEST_SOURCE_DIR "/fuzz/corpus/uniflex/road_") + sCase.pszName;
        if (std::getenv("QLU_WRITE_ROAD_SEEDS") != nullptr) {
            std::ofstream sOut(sPath, std::ios::binary);
            sOut.write(reinterpret_cast<const char *>(aBytes.data()),
                       (std::streamsize)aBytes.size());
            continue;
        }
        std::ifstream sIn(sPath, std::ios::binary);
        std::vector<uint8_t> aSeed((std::istreambuf_iterator<char>(sIn)),
                                   std::istreambuf_iterator<char>());
        EXPECT_EQ(aSeed, aBytes) << sPath
                                 << " differs from the program; QLU_WRITE_ROAD_SEEDS=1 rewrites it";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RoadUniflexHw, ::testing::ValuesIn(g_asRoadPrograms),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(HalfPrecision, RoadUniflexHw, ::testing::ValuesIn(g_asRoadHalfPrograms),
                         CaseName());

} // namespace
