/*
 * Whole Uniflex programs through QTSUniFlexCompileToHw: each compiles, or
 * ends at the first pass the library does not build yet with that pass's own
 * line, and gives back every block it allocated. Each program runs in a
 * child process, so a crash fails only its own case; a failing case prints
 * the program as the conversion leaves it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../fuzz/uniflex_fuzz_format.h"
#include "backend/hw.h"
#include "case_name.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "image_reader.h"
#include "isa_decoder.h"
#include "opt/regpack.h"
#include "qlu_hw_interp.h"
#include "road_half_programs.h"
#include "road_programs.h"
#include "run_in_child.h"
#include "test_alloc.h"
#include "test_state.h"
#include "uniflex_interp.h"

namespace {

/* What one compile did, as the child reports it. */
struct COMPILE_REPORT {
    uint32_t uStatus = ~0u;
    size_t uLiveBlocks = 0; /* besides the context */
    uint64_t uBadFrees = 0;
    std::string sStream; /* a compiled program: how it went through the binary stream */
    std::string sImage;  /* and what the DWARF verifier made of its debug image */
    std::vector<uint32_t> auMainCode;
    std::string sPrinted;
};

/* A compiled program written to the binary stream, read back and written again: "unchanged",
 * or what differed. */
std::string StreamRoundTrip(UNIFLEX_CONTEXT *psContext, const UNIFLEX_HW &sHw)
{
    uint32_t uLength = QTSUniflexWriteHWBinary(nullptr, &sHw);
    std::vector<uint8_t> aStream(uLength);
    if (QTSUniflexWriteHWBinary(aStream.data(), &sHw) != uLength)
        return "the written length differs from the counted one";
    UNIFLEX_HW sBack;
    std::memset(&sBack, 0, sizeof(sBack));
    if (QTSUniflexReadHWBinaryBounded(psContext, aStream.data(), uLength, &sBack) != uLength)
        return "the stream does not read back";
    std::string sVerdict = "unchanged";
    std::vector<uint8_t> aAgain(QTSUniflexWriteHWBinary(nullptr, &sBack));
    QTSUniflexWriteHWBinary(aAgain.data(), &sBack);
    if (aAgain != aStream)
        sVerdict = "the program read back writes another stream";
    else if (sBack.uMainCodeSize != sHw.uMainCodeSize ||
             std::memcmp(sBack.puMainCode, sHw.puMainCode, sHw.uMainCodeSize) != 0)
        sVerdict = "the main code reads back changed";
    QTSCleanupUniflexHw(psContext, &sBack);
    return sVerdict;
}

/* A compiled program's debug image, its relocations applied, as the DWARF verifier sees it:
 * "verified", its first complaint, or "none" without an image. */
std::string DebugImageVerdict(const UNIFLEX_HW &sHw)
{
    if (sHw.puByteArray == nullptr)
        return "none";
    std::vector<uint8_t> aImage = ApplyRelocations(sHw.puByteArray, sHw.uByteArrayCount);
    ImageFile sFile;
    std::string sOut;
    if (sFile.Run(aImage.data(), aImage.size(), "llvm-dwarfdump-14 --verify", &sOut) == 0 &&
        sOut.find("No errors.") != std::string::npos)
        return "verified";
    size_t uError = sOut.find("error");
    return uError != std::string::npos ? sOut.substr(uError, sOut.find('\n', uError) - uError)
                                       : "the verifier failed";
}

/* A compile setting a road program is also tried under: an optimisation level given by the
 * caller (the default is the all-on level no caller names), and the debug-table request. */
struct ROAD_VARIANT {
    const char *pszName;
    bool bLevelGiven;
    uint32_t uLevel;
    bool bDebugTables;
    const char *pszStandIn; /* where every program ends under it; null: as by default */
};

const ROAD_VARIANT g_sDefaultVariant = {"Default", false, 0, false, nullptr};
/* With debug tables a program also carries a debug image the DWARF verifier accepts. */
const ROAD_VARIANT g_asRoadVariants[] = {
    {"Level0", true, 0, false, nullptr},
    {"Level1", true, 1, false, nullptr},
    {"DebugTables", false, 0, true, nullptr},
    {"Level0DebugTables", true, 0, true, nullptr},
};

/* Programs that end elsewhere under one of the settings, recorded as the table records them. */
struct ROAD_VARIANT_STOP {
    const char *pszProgram, *pszVariant, *pszStandIn;
};
const ROAD_VARIANT_STOP g_asRoadVariantStops[] = {
    /* Unoptimised, a conversion of the target's bytes is given a pair of destinations the
     * integer unit cannot write as a pair. */
    {"PixelHardwareBlendConstant", "Level0",
     "check:psDest1->uType == QLU_REGTYPE_HWTEMP || psDest1->uType == QLU_REGTYPE_VERTEX_INPUT"},
    {"PixelHardwareBlendConstant", "Level0DebugTables",
     "check:psDest1->uType == QLU_REGTYPE_HWTEMP || psDest1->uType == QLU_REGTYPE_VERTEX_INPUT"},
};

std::string CompileInChild(const ROAD_PROGRAM &sCase,
                           const ROAD_VARIANT &sVariant = g_sDefaultVariant)
{
    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sCase, &sProgram, &sParams, &sSetup, asResources);
    if (sVariant.bLevelGiven) {
        sParams.uCompilerFlags |= UF_OPTIMISATION_LEVEL_VALID;
        sParams.uOptimisationLevel = sVariant.uLevel;
    }
    if (sVariant.bDebugTables)
        sParams.uCompilerFlags2 |= UF2_ENABLE_DEBUG_TABLES;

    TestAllocator sAlloc;
    UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    std::string sStream = "-", sImage = "-", sCode;
    if (uStatus == UF_OK) {
        sStream = StreamRoundTrip(psContext, sHw);
        sImage = DebugImageVerdict(sHw);
        for (uint32_t u = 0; u + 4 <= sHw.uMainCodeSize; u += 4) {
            uint32_t uWord;
            std::memcpy(&uWord, sHw.puMainCode + u, 4);
            sCode += " " + std::to_string(uWord);
        }
        QTSCleanupUniflexHw(psContext, &sHw);
    }
    size_t uLive = sAlloc.live.size() - 1;
    QTSUniFlexDestroyContext(psContext);

    char acHead[96];
    std::snprintf(acHead, sizeof(acHead), "%u %zu %llu\n", uStatus, uLive,
                  (unsigned long long)sAlloc.badFrees);
    return acHead + sStream + "\n" + sImage + "\n" + sCode + "\n" + sAlloc.printed;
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
        std::istringstream sLines(sText);
        std::string sLine;
        std::getline(sLines, sLine);
        std::getline(sLines, sReport.sStream);
        std::getline(sLines, sReport.sImage);
        std::getline(sLines, sLine);
        std::istringstream sWords(sLine);
        for (uint32_t uWord; sWords >> uWord;)
            sReport.auMainCode.push_back(uWord);
        sReport.sPrinted.assign(std::istreambuf_iterator<char>(sLines),
                                std::istreambuf_iterator<char>());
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

/* Where a program ends, recorded as the table records it. */
void ExpectRoadCompile(const ROAD_PROGRAM &sCase, const ROAD_VARIANT &sVariant,
                       const char *pszStandIn)
{
    CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(sCase, sVariant); });
    if (!sChild.bExited) {
        ADD_FAILURE() << "the compile " << sChild.Ending() << "\n"
                      << sChild.sText << "\nConverted program:\n"
                      << ConvertedProgram(sCase);
        return;
    }
    COMPILE_REPORT sReport = ParseReport(sChild.sText);
    bool bEndedRight;
    std::string sExpected;
    if (pszStandIn == nullptr) {
        sExpected = "UF_OK";
        bEndedRight = sReport.uStatus == UF_OK;
    } else {
        const char *pszCheck = "check:";
        /* An encoder refusal's detail (its field and value) names registers the allocation
         * chose, so only the check itself is recorded. */
        std::string sDetailed;
        if (std::strncmp(pszStandIn, pszCheck, std::strlen(pszCheck)) == 0) {
            sExpected =
                std::string("): UF_ERR_INTERNAL: ") + (pszStandIn + std::strlen(pszCheck)) + " ***";
            sDetailed = sExpected.substr(0, sExpected.size() - 4) + " (error ";
        } else {
            sExpected = std::string("): UF_ERR_INTERNAL: ") + pszStandIn +
                        " is not available in this build ***";
        }
        bEndedRight =
            sReport.uStatus == UF_ERR_INTERNAL &&
            (sReport.sPrinted.find(sExpected) != std::string::npos ||
             (!sDetailed.empty() && sReport.sPrinted.find(sDetailed) != std::string::npos));
    }
    EXPECT_TRUE(bEndedRight) << "expected the end " << sExpected << "\nstatus " << sReport.uStatus
                             << ", printed:" << sReport.sPrinted << "\nConverted program:\n"
                             << ConvertedProgram(sCase);
    EXPECT_EQ(sReport.uLiveBlocks, 0u) << "blocks the compile did not give back";
    EXPECT_EQ(sReport.uBadFrees, 0u);
    if (sReport.uStatus != UF_OK)
        return;

    /* A compiled program streams through the binary form unchanged, and its main code is whole
     * instructions as the hardware's bit tables describe them. */
    EXPECT_EQ(sReport.sStream, "unchanged");
    /* With debug tables it carries an image the standard verifier accepts; without, none. */
    EXPECT_EQ(sReport.sImage, sVariant.bDebugTables ? "verified" : "none");
    ASSERT_FALSE(sReport.auMainCode.empty());
    for (size_t uAt = 0; uAt < sReport.auMainCode.size();) {
        size_t uEnd = uAt;
        while (uEnd < sReport.auMainCode.size() && (sReport.auMainCode[uEnd] >> 31) == 0)
            uEnd++;
        ASSERT_LT(uEnd, sReport.auMainCode.size()) << "the code ends inside an instruction";
        ISA_INST sInst;
        ASSERT_TRUE(
            hwinst_test::Decode(&sReport.auMainCode[uAt], (uint32_t)(uEnd - uAt + 1), &sInst))
            << "the instruction at word " << uAt;
        uAt = uEnd + 1;
    }
}

class RoadUniflexHw : public ::testing::TestWithParam<ROAD_PROGRAM> {};

TEST_P(RoadUniflexHw, CompilesOrEndsAtTheFirstPassNotBuilt)
{
    ExpectRoadCompile(GetParam(), g_sDefaultVariant, GetParam().pszStandIn);
}

/* Every program at each optimisation level and with debug tables ends where it ends by
 * default. */
class RoadUniflexHwVariants
    : public ::testing::TestWithParam<std::tuple<ROAD_PROGRAM, ROAD_VARIANT>> {};

TEST_P(RoadUniflexHwVariants, EndsAsUnderTheDefaultSettings)
{
    const ROAD_PROGRAM &sCase = std::get<0>(GetParam());
    const ROAD_VARIANT &sVariant = std::get<1>(GetParam());
    const char *pszStandIn =
        sVariant.pszStandIn != nullptr ? sVariant.pszStandIn : sCase.pszStandIn;
    for (const ROAD_VARIANT_STOP &sStop : g_asRoadVariantStops)
        if (std::strcmp(sStop.pszProgram, sCase.pszName) == 0 &&
            std::strcmp(sStop.pszVariant, sVariant.pszName) == 0)
            pszStandIn = sStop.pszStandIn;
    ExpectRoadCompile(sCase, sVariant, pszStandIn);
}

std::string
VariantCaseName(const ::testing::TestParamInfo<std::tuple<ROAD_PROGRAM, ROAD_VARIANT>> &sInfo)
{
    std::string sName =
        std::string(std::get<0>(sInfo.param).pszName) + "_" + std::get<1>(sInfo.param).pszName;
    for (char &ch : sName)
        if (!std::isalnum((unsigned char)ch))
            ch = '_';
    return sName;
}

/* Programs the interpreters of both forms can run, compiled and run over several instances on
 * the same seeded inputs: the outputs the hardware code writes must be the Uniflex program's,
 * bit for bit. A program that does not compile yet is skipped with its end, which the table
 * above records. */
/* Each instruction of the code as the decoder reads it, one a line. */
std::string Disassemble(const std::vector<uint32_t> &auCode)
{
    std::string sText;
    for (size_t uAt = 0; uAt < auCode.size();) {
        size_t uEnd = uAt;
        while (uEnd + 1 < auCode.size() && (auCode[uEnd] >> 31) == 0)
            uEnd++;
        ISA_INST sInst;
        if (!hwinst_test::Decode(&auCode[uAt], (uint32_t)(uEnd - uAt + 1), &sInst))
            return sText + "(no instruction at word " + std::to_string(uAt) + ")\n";
        sText += std::to_string(uAt) + ": " + hwinst_test::DumpRecord(sInst) + "\n";
        uAt = uEnd + 1;
    }
    return sText;
}

class RoadUniflexHwRun : public ::testing::TestWithParam<const char *> {};

TEST_P(RoadUniflexHwRun, HardwareCodeComputesWhatTheProgramDoes)
{
    const ROAD_PROGRAM *psCase = nullptr;
    for (const ROAD_PROGRAM &sCase : g_asRoadPrograms)
        if (std::strcmp(sCase.pszName, GetParam()) == 0)
            psCase = &sCase;
    ASSERT_NE(psCase, nullptr);
    CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(*psCase); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    COMPILE_REPORT sReport = ParseReport(sChild.sText);
    if (sReport.uStatus != UF_OK)
        GTEST_SKIP() << "does not compile yet: " << sReport.sPrinted;

    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(*psCase, &sProgram, &sParams, &sSetup, asResources);
    StateFixture f;
    const uint32_t uInstances = 4, uSeed = 86;
    std::printf("seed %u\n", uSeed);
    std::mt19937 sRandom(uSeed);
    HwInterpreter sHw(uInstances);
    sHw.fnHardwareConstant = [&](uint32_t uConst) {
        uint32_t uValue = 0;
        EXPECT_EQ(f.Run([&] { uValue = GetHardwareConstantValue(f.state.get(), uConst); }), UF_OK);
        return uValue;
    };
    std::vector<UfInterpreter> asUf(uInstances);
    for (uint32_t uInst = 0; uInst < uInstances; uInst++) {
        /* Vertex input register n holds input n / 4, channel n % 4. */
        for (uint32_t uReg = 0; uReg < 16; uReg++) {
            uint32_t uValue = (uint32_t)sRandom();
            asUf[uInst].vertexInputs[uReg] = uValue;
            sHw.instances[uInst].vertexInputs[uReg] = uValue;
        }
    }
    try {
        sHw.Run(sReport.auMainCode);
    } catch (const std::exception &e) {
        FAIL() << "the hardware code does not run: " << e.what() << "\nhardware code:\n"
               << Disassemble(sReport.auMainCode) << "converted program:\n"
               << ConvertedProgram(*psCase);
    }
    for (uint32_t uInst = 0; uInst < uInstances; uInst++) {
        SCOPED_TRACE("instance " + std::to_string(uInst));
        asUf[uInst].Run(sProgram.First());
        /* The hardware writes the used output channels packed, in order. */
        std::map<uint32_t, uint32_t> asExpected;
        uint32_t uOffset = 0;
        for (uint32_t uChan = 0; uChan < 8 * 32; uChan++)
            if ((sParams.auUsedOutputMask[uChan / 32] >> (uChan % 32)) & 1)
                asExpected[uOffset++] = asUf[uInst].outputs.at(uChan);
        EXPECT_EQ(sHw.instances[uInst].outputs, asExpected)
            << "hardware code:\n"
            << Disassemble(sReport.auMainCode) << "converted program:\n"
            << ConvertedProgram(*psCase);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RoadUniflexHwRun, ::testing::Values("VertexPassThrough"),
                         [](const ::testing::TestParamInfo<const char *> &sInfo) {
                             return std::string(sInfo.param);
                         });

/* A program that must spill: its binary says how much private scratch an
 * instance needs and has the driver load the scratch base pair and the
 * per-core size (buffer 40, mapping formats 10 and 9). Under a limit that
 * leaves no shared registers for them, the compile fails with the limit's
 * error instead of reaching spill code without its base. */
std::string CompileSpillingInChild(uint32_t uInRegisterConstantLimit)
{
    const ROAD_PROGRAM *psCase = nullptr;
    for (const ROAD_PROGRAM &sCase : g_asRoadPrograms)
        if (std::strcmp(sCase.pszName, "VertexManyLiveValues") == 0)
            psCase = &sCase;
    if (psCase == nullptr)
        return "no such program";
    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(*psCase, &sProgram, &sParams, &sSetup, asResources);
    sParams.uInRegisterConstantLimit = uInRegisterConstantLimit;
    TestAllocator sAlloc;
    UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    std::string sText = "status " + std::to_string(uStatus);
    if (uStatus == UF_OK) {
        sText += " scratch " + std::to_string(sHw.auCodeInfo[HW_CODE_PRIVATE_SCRATCH_DWORDS]);
        const UNIFLEX_CONSTANT_BUFFER_MAP &sMap =
            sHw.psConstantTables->asBufferMap[QLU_CONSTBUFFERID_SCRATCH];
        std::map<uint32_t, uint32_t> sKinds;
        for (uint32_t u = 0; u < sMap.uNumRegisterConstants; u++)
            sKinds[sMap.psRegisterConstants[u].eKind]++;
        for (const auto &sKind : sKinds)
            sText += " kind" + std::to_string(sKind.first) + "x" + std::to_string(sKind.second);
        QTSCleanupUniflexHw(psContext, &sHw);
    }
    QTSUniFlexDestroyContext(psContext);
    return sText + "\n" + sAlloc.printed;
}

/* A continue from inside uDepth ifs that differ between instances, in a loop. */
template <uint32_t uDepth> void VertexDeepContinue(UfProgram &p)
{
    using namespace road;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    p.Add(UFOP_MOV, TDI(1), {Int(0)});
    p.Add(UFOP_GLSLLOOP);
    p.Add(UFOP_BREAKC, TD(0, ""), {TI(1), CompOp(COMPOP_GE), Int(4)});
    p.Add(UFOP_ADD, TDI(1), {TI(1), Int(1)});
    for (uint32_t u = 0; u < uDepth; u++) {
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, &"xyzwxyzw"[u % 4]), CompOp(COMPOP_GE), ImmF(-1.5f)});
        p.Add(UFOP_ADD, TD(3), {TS(3), TS(2)});
    }
    p.Add(UFOP_GLSLCONTINUE);
    for (uint32_t u = 0; u < uDepth; u++) {
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_MUL, TD(3), {TS(3), TS(2)});
    }
    p.Add(UFOP_GLSLENDLOOP);
    p.Add(UFOP_MOV, road::Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* A continue moves the counter by its levels + 1 at once; one out of more levels than the field
 * holds has no marker in a restore, and is refused with its reason. */
TEST(RoadUniflexHwDeepJumps, AContinueDeeperThanOneCounterMoveIsRefused)
{
    const struct {
        ROAD_PROGRAM sCase;
        uint32_t uStatus;
    } asCases[] = {
        {{"VertexContinueFromFive", QLU_SHADERTYPE_VERTEX, VertexDeepContinue<5>, nullptr, 0},
         UF_OK},
        {{"VertexContinueFromSix", QLU_SHADERTYPE_VERTEX, VertexDeepContinue<6>, nullptr, 0},
         UF_ERR_GENERIC},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.sCase.pszName);
        CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(c.sCase); });
        ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
        COMPILE_REPORT sReport = ParseReport(sChild.sText);
        EXPECT_EQ(sReport.uStatus, c.uStatus) << sReport.sPrinted;
        EXPECT_EQ(sReport.uLiveBlocks, 0u);
        if (c.uStatus == UF_ERR_GENERIC) {
            EXPECT_NE(sReport.sPrinted.find("A continue leaves more nesting levels than the "
                                            "execution mask counter moves by at once"),
                      std::string::npos)
                << sReport.sPrinted;
        }
    }
}

TEST(RoadUniflexHwSpill, TheBinaryRecordsTheScratchItsSpillsNeed)
{
    CHILD_RESULT sChild = RunInChild([] { return CompileSpillingInChild(128); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    unsigned uStatus = ~0u, uScratch = 0;
    ASSERT_EQ(std::sscanf(sChild.sText.c_str(), "status %u scratch %u", &uStatus, &uScratch), 2)
        << sChild.sText;
    EXPECT_EQ(uStatus, (unsigned)UF_OK);
    /* About 160 values live against 100 temporaries: tens of dwords. */
    EXPECT_GE(uScratch, 16u) << sChild.sText;
    EXPECT_NE(sChild.sText.find(" kind9x1 kind10x2\n"), std::string::npos) << sChild.sText;

    sChild = RunInChild([] { return CompileSpillingInChild(2); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    EXPECT_EQ(sChild.sText.rfind("status " + std::to_string(UF_ERR_GENERIC) + "\n", 0), 0u)
        << sChild.sText;
    EXPECT_NE(sChild.sText.find("than the in-register constant limit allows"), std::string::npos)
        << sChild.sText;
}

/* A pixel program compiled for multisampled rendering with per-sample shading asked for, the
 * phase split allowed and one varying register (or none) read at the sample position: the status
 * and the modes of its two phases. */
const uint32_t NO_SAMPLE_VARYING = ~0u;
std::string CompileAtSampleRateInChild(const char *pszName, uint32_t eMode, uint32_t uSampleVarying)
{
    const ROAD_PROGRAM *psCase = nullptr;
    for (const ROAD_PROGRAM &sCase : g_asRoadPrograms)
        if (std::strcmp(sCase.pszName, pszName) == 0)
            psCase = &sCase;
    if (psCase == nullptr)
        return "no such program";
    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(*psCase, &sProgram, &sParams, &sSetup, asResources);
    sParams.eMSAAMode = eMode;
    sParams.uMSAAFactor = 4;
    sParams.uCompilerFlags2 |= UF2_ENABLE_SAMPLE_RATE_SPLIT;
    if (uSampleVarying != NO_SAMPLE_VARYING)
        sParams.auOutputKind[uSampleVarying] |= INTERP_SAMPLE;
    TestAllocator sAlloc;
    UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    std::string sText = "status " + std::to_string(uStatus);
    if (uStatus == UF_OK) {
        sText += " phases " + std::to_string(sHw.auPhaseWords[0]) + " " +
                 std::to_string(sHw.auPhaseWords[1]);
        QTSCleanupUniflexHw(psContext, &sHw);
    }
    size_t uLive = sAlloc.live.size() - 1;
    QTSUniFlexDestroyContext(psContext);
    return sText + " live " + std::to_string(uLive) + "\n" + sAlloc.printed;
}

/* What reads the varying at the sample position runs per sample; a program that reads nothing
 * per sample runs per pixel. */
TEST(RoadUniflexHwSampleRate, PixelProgramsSplitIntoPhases)
{
    const uint32_t NONE = NO_SAMPLE_VARYING;
    const struct {
        const char *pszName;
        uint32_t eMode;
        uint32_t uSampleVarying;
        const char *pszExpected;
    } asCases[] = {
        {"PixelConstantColour", QLU_MSAA_MODE_SELECTIVE, NONE, "status 0 phases 1 1 live 0"},
        {"PixelTexture", QLU_MSAA_MODE_SELECTIVE, NONE, "status 0 phases 1 1 live 0"},
        /* Everything depends on the varying: a selective request still changes phase first. */
        {"PixelTexture", QLU_MSAA_MODE_SELECTIVE, 0, "status 0 phases 1 2 live 0"},
        {"PixelTexture", QLU_MSAA_MODE_FULL, 0, "status 0 phases 3 3 live 0"},
        /* The feedback lies in the sample-rate part: every sample is shaded. */
        {"PixelDiscard", QLU_MSAA_MODE_SELECTIVE, 0, "status 0 phases 3 3 live 0"},
        /* The texture read runs per pixel, the product with the second varying per sample. */
        {"PixelTextureTimesVarying", QLU_MSAA_MODE_SELECTIVE, 1, "status 0 phases 1 2 live 0"},
        {"PixelTextureTimesVarying", QLU_MSAA_MODE_FULL, 1, "status 0 phases 1 3 live 0"},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        CHILD_RESULT sChild = RunInChild(
            [&] { return CompileAtSampleRateInChild(c.pszName, c.eMode, c.uSampleVarying); });
        ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
        EXPECT_EQ(sChild.sText.rfind(std::string(c.pszExpected) + "\n", 0), 0u) << sChild.sText;
    }
}

/* A hardware blend of the program reaches the code as the blend unit's record: a pixel-output
 * record in blend mode that reads the source colour from a register. */
TEST(RoadUniflexHwBlend, TheBlendUnitBlendsTheColour)
{
    for (const char *pszName :
         {"PixelHardwareBlendU8888", "PixelHardwareBlendF16", "PixelHardwareBlendConstant"}) {
        SCOPED_TRACE(pszName);
        const ROAD_PROGRAM *psCase = nullptr;
        for (const ROAD_PROGRAM &sCase : g_asRoadPrograms)
            if (std::strcmp(sCase.pszName, pszName) == 0)
                psCase = &sCase;
        ASSERT_NE(psCase, nullptr);
        CHILD_RESULT sChild =
            RunInChild([&] { return CompileInChild(*psCase, g_sDefaultVariant); });
        ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
        COMPILE_REPORT sReport = ParseReport(sChild.sText);
        ASSERT_EQ(sReport.uStatus, (unsigned)UF_OK) << sReport.sPrinted;
        uint32_t uBlends = 0;
        for (size_t uAt = 0; uAt < sReport.auMainCode.size();) {
            size_t uEnd = uAt;
            while (uEnd + 1 < sReport.auMainCode.size() && (sReport.auMainCode[uEnd] >> 31) == 0)
                uEnd++;
            ISA_INST sInst;
            ASSERT_TRUE(
                hwinst_test::Decode(&sReport.auMainCode[uAt], (uint32_t)(uEnd - uAt + 1), &sInst));
            if (sInst.uInstType == ISA_PSB_WR && sInst.u.sPSBWRInst.CTRL0 == 0 &&
                sInst.u.sPSBWRInst.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE)
                uBlends++;
            uAt = uEnd + 1;
        }
        EXPECT_EQ(uBlends, 1u) << Disassemble(sReport.auMainCode);
    }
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
INSTANTIATE_TEST_SUITE_P(LocalMemoryRegions, RoadUniflexHw,
                         ::testing::ValuesIn(g_asRoadRegionPrograms), CaseName());
INSTANTIATE_TEST_SUITE_P(Programs, RoadUniflexHwVariants,
                         ::testing::Combine(::testing::ValuesIn(g_asRoadPrograms),
                                            ::testing::ValuesIn(g_asRoadVariants)),
                         VariantCaseName);
INSTANTIATE_TEST_SUITE_P(HalfPrecision, RoadUniflexHwVariants,
                         ::testing::Combine(::testing::ValuesIn(g_asRoadHalfPrograms),
                                            ::testing::ValuesIn(g_asRoadVariants)),
                         VariantCaseName);
INSTANTIATE_TEST_SUITE_P(LocalMemoryRegions, RoadUniflexHwVariants,
                         ::testing::Combine(::testing::ValuesIn(g_asRoadRegionPrograms),
                                            ::testing::ValuesIn(g_asRoadVariants)),
                         VariantCaseName);

} // namespace
