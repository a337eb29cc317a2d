/*
 * Whole Uniflex programs through QTSUniFlexCompileToHw: each compiles, or
 * ends at the first pass the library does not build yet with that pass's own
 * line, and gives back every block it allocated. Each program runs in a
 * child process, so a crash fails only its own case; a failing case prints
 * the program as the conversion leaves it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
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
#include "generated_programs.h"
#include "image_reader.h"
#include "isa_decoder.h"
#include "opt/regpack.h"
#include "qlu_hw_interp.h"
#include "road_compute_run.h"
#include "road_half_programs.h"
#include "road_programs.h"
#include "run_in_child.h"
#include "small_stack.h"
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
    uint32_t uEntryWord = 0; /* where the main code starts */
    /* The secondary program, which the driver runs once before the instances to compute the
     * shared registers they read; empty when there is none. */
    std::vector<uint32_t> auSecondaryCode;
    /* The in-register constants the driver loads: kind, first, second, shared register, count,
     * buffer. */
    std::vector<std::vector<uint32_t>> aauConstants;
    /* A pixel program's iteration list: kind, first coefficient set, first component, count. */
    std::vector<UNIFLEX_HW_ITERATION> asIterations;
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
    uint32_t uExtraFlags;   /* compiler flags added to the program's own */
};

const ROAD_VARIANT g_sDefaultVariant = {"Default", false, 0, false, nullptr, 0};
/* With debug tables a program also carries a debug image the DWARF verifier accepts. Moving
 * the uniform work into the secondary program is the caller's choice, so every program is also
 * compiled with it. */
const ROAD_VARIANT g_asRoadVariants[] = {
    {"Level0", true, 0, false, nullptr, 0},
    {"Level1", true, 1, false, nullptr, 0},
    {"DebugTables", false, 0, true, nullptr, 0},
    {"Level0DebugTables", true, 0, true, nullptr, 0},
    {"Extracted", false, 0, false, nullptr, UF_EXTRACTCONSTANTCALCS},
};

/* Programs that end elsewhere under one of the settings, recorded as the table records them. */
struct ROAD_VARIANT_STOP {
    const char *pszProgram, *pszVariant, *pszStandIn;
};
/* Every road program compiles under every setting at present. */
const std::vector<ROAD_VARIANT_STOP> g_asRoadVariantStops = {};

/* uConstLimit, when not 0, is the in-register constant limit the compile is given. */
std::string CompileInChild(const ROAD_PROGRAM &sCase,
                           const ROAD_VARIANT &sVariant = g_sDefaultVariant,
                           uint32_t uConstLimit = 0)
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
    sParams.uCompilerFlags |= sVariant.uExtraFlags;
    if (uConstLimit != 0)
        sParams.uInRegisterConstantLimit = uConstLimit;

    TestAllocator sAlloc;
    UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
    std::string sStream = "-", sImage = "-", sCode, sConstants, sIterations, sSecondary;
    uint32_t uEntryWord = 0;
    if (uStatus == UF_OK) {
        uEntryWord = sHw.auMainCodeInfo[HW_MAIN_ENTRY_OFFSET] / 4;
        sStream = StreamRoundTrip(psContext, sHw);
        sImage = DebugImageVerdict(sHw);
        for (uint32_t uWord : RoadCodeWords(sHw.puMainCode, sHw.uMainCodeSize))
            sCode += " " + std::to_string(uWord);
        for (uint32_t uWord : RoadCodeWords(sHw.puSecondaryCode, sHw.uSecondaryCodeSize))
            sSecondary += " " + std::to_string(uWord);
        for (const std::vector<uint32_t> &e : RoadRegisterConstants(sHw))
            for (uint32_t uWord : e)
                sConstants += " " + std::to_string(uWord);
        for (uint32_t u = 0; u < sHw.uIterationCount; u++) {
            const UNIFLEX_HW_ITERATION &sIter = sHw.psIterationList[u];
            for (uint32_t uWord :
                 {sIter.eIterationType, sIter.uDest, sIter.uSrcStart, sIter.uCount})
                sIterations += " " + std::to_string(uWord);
        }
        QTSCleanupUniflexHw(psContext, &sHw);
    }
    size_t uLive = sAlloc.live.size() - 1;
    QTSUniFlexDestroyContext(psContext);

    char acHead[96];
    std::snprintf(acHead, sizeof(acHead), "%u %zu %llu %u\n", uStatus, uLive,
                  (unsigned long long)sAlloc.badFrees, uEntryWord);
    return acHead + sStream + "\n" + sImage + "\n" + sCode + "\n" + sConstants + "\n" +
           sIterations + "\n" + sSecondary + "\n" + sAlloc.printed;
}

COMPILE_REPORT ParseReport(const std::string &sText)
{
    COMPILE_REPORT sReport;
    unsigned long long uBad = 0;
    unsigned uStatus = 0;
    size_t uLive = 0;
    unsigned uEntry = 0;
    if (std::sscanf(sText.c_str(), "%u %zu %llu %u", &uStatus, &uLive, &uBad, &uEntry) == 4) {
        sReport.uEntryWord = uEntry;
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
        std::getline(sLines, sLine);
        std::istringstream sEntries(sLine);
        for (uint32_t a, b, c, d, e, f; sEntries >> a >> b >> c >> d >> e >> f;)
            sReport.aauConstants.push_back({a, b, c, d, e, f});
        std::getline(sLines, sLine);
        std::istringstream sIterations(sLine);
        for (uint32_t a, b, c, d; sIterations >> a >> b >> c >> d;)
            sReport.asIterations.push_back({a, b, c, d});
        std::getline(sLines, sLine);
        std::istringstream sSecondary(sLine);
        for (uint32_t uWord; sSecondary >> uWord;)
            sReport.auSecondaryCode.push_back(uWord);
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

/* What running a compiled program against its Uniflex program found. */
struct RUN_VERDICT {
    std::string sSkip;    /* why either interpreter could not run it; empty when both ran */
    std::string sFailure; /* the mismatch, with everything needed to read it; empty when none */
    uint32_t uOutputs = 0;
    bool bApproximate = false; /* compared within the approximated operations' precision */
    bool bNonFinite = false;   /* a float result of the Uniflex program was infinity or NaN */
    uint32_t uDiscarded = 0;   /* a pixel program's instances both sides discarded */
};

/* Inputs that keep the arithmetic ordinary: small multiples of 1/4, with a few exact integers
 * and zeros, so that comparisons both ways and products stay in range. */
uint32_t RoadInputValue(std::mt19937 &sRandom)
{
    int32_t iValue = (int32_t)(sRandom() % 65) - 32;
    return UfInterpreter::U((float)iValue / 4.0f);
}

/* The buffers a compute road program reaches (road_programs.h): constant buffer 0 holds the
 * base addresses of an input and an output buffer (each low word, then high word; both above
 * 4 GiB, so that a swapped pair shows) and then seeded values; the input buffer holds seeded
 * words for every instance, the output buffer nothing yet. */
const uint64_t ROAD_IN_BUFFER = 0x100001000ull, ROAD_OUT_BUFFER = 0x100002000ull;
void SetUpRoadComputeMemory(std::mt19937 &sRandom, UfInterpreter::MEMORY *psMemory)
{
    const uint64_t auBase[2] = {ROAD_IN_BUFFER, ROAD_OUT_BUFFER};
    /* The same addresses in explicit buffer 31, where a shader's descriptors are. */
    const uint64_t uExplicit = (uint64_t)UF_CONSTBUFFERID_EXPLICIT_FIRST << 32;
    for (uint32_t u = 0; u < 4; u++) {
        psMemory->constants[u] = (uint32_t)(u % 2 == 0 ? auBase[u / 2] : auBase[u / 2] >> 32);
        psMemory->constants[uExplicit | u] = psMemory->constants[u];
    }
    for (uint32_t u = 4; u < 64; u++)
        psMemory->constants[u] = RoadInputValue(sRandom);
    for (uint32_t u = 0; u < 64; u++)
        psMemory->words[ROAD_IN_BUFFER + 4 * u] = RoadInputValue(sRandom);
}

/* Constant buffer 0 of a pixel program, as the driver gives it: the words the compile was told
 * the buffer holds (past the end a word reads as 0), loaded into the shared registers the
 * constant map names; the road sampler's state words (0, the first eight) and then seeded
 * quarters in [0, 1], so that a blend constant weighs a colour without saturating it. Its own
 * stream, so that the varyings of a seed stay as they were. */
void SetUpPixelConstants(uint32_t uSeed, const UNIFLEX_SA_OFFSETS &sParams,
                         UfInterpreter::MEMORY *psMemory, std::vector<UfInterpreter> *pasUf)
{
    std::mt19937 sRandom(uSeed ^ 0x9E3779B9u);
    for (uint32_t u = 8; u < sParams.asConstBuffDesc[0].uSizeInDwords; u++)
        psMemory->constants[u] = UfInterpreter::U((float)(sRandom() % 5) / 4.0f);
    for (UfInterpreter &sUf : *pasUf)
        sUf.psMemory = psMemory;
}

/* A compiled compute program run both ways over the buffers of SetUpRoadComputeMemory: one
 * work-group of four instances. */
RUN_VERDICT RunComputeBothWays(const ROAD_PROGRAM &sCase, const COMPILE_REPORT &sReport,
                               const UNIFLEX_SA_OFFSETS &sParams, const UfProgram &sProgram,
                               std::mt19937 &sRandom, const std::string &sProgramText)
{
    RUN_VERDICT sVerdict;
    UfInterpreter::MEMORY sMemory;
    SetUpRoadComputeMemory(sRandom, &sMemory);
    ROAD_COMPUTE_DISPATCH sDispatch;
    sDispatch.uGroupSize = 4;
    sDispatch.constants = sMemory.constants;
    sDispatch.memory = sMemory.words;
    sDispatch.uEntryWord = sReport.uEntryWord;
    ROAD_COMPUTE_RUN sRun =
        RunRoadComputeProgram(sProgram.First(), sParams, sReport.auMainCode, sReport.aauConstants,
                              sDispatch, sReport.auSecondaryCode);
    std::string sDump = sProgramText + "hardware code:\n" + Disassemble(sReport.auMainCode) +
                        "converted program:\n" + ConvertedProgram(sCase);
    sVerdict.sSkip = sRun.sUfSkip;
    if (!sRun.sHwSkip.empty())
        sVerdict.sSkip += (sVerdict.sSkip.empty() ? "" : "; ") + sRun.sHwSkip;
    if (!sVerdict.sSkip.empty() && std::getenv("QLU_ROAD_RUN_DUMP") != nullptr)
        sVerdict.sSkip += "\n" + sDump;
    if (!sRun.sMismatch.empty())
        sVerdict.sFailure = "the memory differs:\n" + sRun.sMismatch + sDump;
    /* What the program wrote: the output buffer, and any input word it changed. */
    for (const auto &sWord : sRun.ufMemory) {
        auto itBefore = sDispatch.memory.find(sWord.first);
        sVerdict.uOutputs += sWord.first >= ROAD_OUT_BUFFER || itBefore == sDispatch.memory.end() ||
                             itBefore->second != sWord.second;
    }
    sVerdict.bApproximate = sRun.bApproximate;
    return sVerdict;
}

/* A pixel program's instances are a quad of pixels, from (3, 5) on; their position special
 * registers hold the pixel centre (with one sample, also the sample position and the centroid). */
float RoadPixelCentre(uint32_t uInst, bool bY)
{
    return (float)(bY ? 5 + uInst / 2 : 3 + uInst % 2) + 0.5f;
}

/* A pixel program's inputs, one primitive for every instance: seeded coefficients for every set
 * the iteration list names, and each instance's varyings as the planes give them at its pixel:
 * a flat varying its C, a linear one its plane, any other its plane divided by the W plane's.
 * The planes' slopes are sixteenths and their constants quarters, the pixel centres halves,
 * and the W plane a power of two constant over the primitive, so that every value, divided or
 * not, is exact. Returns why it cannot set one up,
 * or nothing. */
std::string SetUpPixelInputs(const COMPILE_REPORT &sReport, const UNIFLEX_SA_OFFSETS &sParams,
                             std::mt19937 &sRandom, HwInterpreter *psHw,
                             std::vector<UfInterpreter> *pasUf, std::string *psInputs)
{
    const uint32_t SPECIAL_CENTRE_X = 33, SPECIAL_SAMPLE_X = 34, SPECIAL_CENTROID_X = 52;
    const uint32_t SPECIAL_CENTRE_Y = 35, SPECIAL_SAMPLE_Y = 36, SPECIAL_CENTROID_Y = 53;
    for (uint32_t uInst = 0; uInst < psHw->instances.size(); uInst++) {
        std::map<uint32_t, uint32_t> &sSpecials = psHw->instances[uInst].specials;
        for (uint32_t uReg : {SPECIAL_CENTRE_X, SPECIAL_SAMPLE_X, SPECIAL_CENTROID_X})
            sSpecials[uReg] = UfInterpreter::U(RoadPixelCentre(uInst, false));
        for (uint32_t uReg : {SPECIAL_CENTRE_Y, SPECIAL_SAMPLE_Y, SPECIAL_CENTROID_Y})
            sSpecials[uReg] = UfInterpreter::U(RoadPixelCentre(uInst, true));
    }
    struct PLANE {
        float fA, fB, fC;
    };
    std::map<uint32_t, PLANE> sVaryingPlanes;
    float fW = 1.0f;
    *psInputs += "coefficient sets (kind, first set, first component, count):";
    for (const UNIFLEX_HW_ITERATION &sIter : sReport.asIterations) {
        *psInputs += " (" + std::to_string(sIter.eIterationType) + " " +
                     std::to_string(sIter.uDest) + " " + std::to_string(sIter.uSrcStart) + " " +
                     std::to_string(sIter.uCount) + ")";
        for (uint32_t u = 0; u < sIter.uCount; u++) {
            PLANE sPlane;
            if (sIter.eIterationType == UNIFLEX_ITERATION_TYPE_VARYING ||
                sIter.eIterationType == UNIFLEX_ITERATION_TYPE_POINT_SPRITE_COORD) {
                sPlane = {UfInterpreter::F(RoadInputValue(sRandom)) / 4.0f,
                          UfInterpreter::F(RoadInputValue(sRandom)) / 4.0f,
                          UfInterpreter::F(RoadInputValue(sRandom))};
                sVaryingPlanes[sIter.uSrcStart + u] = sPlane;
            } else if (sIter.eIterationType == UNIFLEX_ITERATION_TYPE_POSITION_W) {
                static const float afW[] = {0.5f, 2.0f, 4.0f};
                fW = afW[sRandom() % 3];
                sPlane = {0.0f, 0.0f, fW};
            } else {
                return "an input of iteration kind " + std::to_string(sIter.eIterationType);
            }
            const float afCoeff[3] = {sPlane.fA, sPlane.fB, sPlane.fC};
            for (uint32_t uElem = 0; uElem < 3; uElem++)
                psHw->coefficients[3 * (sIter.uDest + u) + uElem] =
                    UfInterpreter::U(afCoeff[uElem]);
            char ac[64];
            std::snprintf(ac, sizeof(ac), " [%g %g %g]", sPlane.fA, sPlane.fB, sPlane.fC);
            *psInputs += ac;
        }
    }
    *psInputs += "\n";
    for (uint32_t uInst = 0; uInst < pasUf->size(); uInst++)
        for (const auto &sVarying : sVaryingPlanes) {
            const PLANE &sPlane = sVarying.second;
            uint32_t uKind = sParams.auOutputKind[sVarying.first / 4];
            float fValue =
                HwInterpreter::PlaneAt(sPlane.fA, sPlane.fB, sPlane.fC,
                                       RoadPixelCentre(uInst, false), RoadPixelCentre(uInst, true));
            if ((uKind & INTERP_FLAT) != 0)
                fValue = sPlane.fC;
            else if ((uKind & INTERP_LINEAR) == 0)
                fValue /= fW;
            (*pasUf)[uInst].varyings[sVarying.first] = UfInterpreter::U(fValue);
        }
    return "";
}

/* Four 8-bit normalised channels of a blend, each within one unit: the hardware may blend in
 * half precision, whose rounding may land on the neighbouring unit. */
bool Unorm8ChannelsAgree(uint32_t uHw, uint32_t uUf)
{
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        int iHw = (int)((uHw >> (8 * uChan)) & 0xFFu), iUf = (int)((uUf >> (8 * uChan)) & 0xFFu);
        if (std::abs(iHw - iUf) > 1)
            return false;
    }
    return true;
}

/* A pixel program's outputs: the hardware writes the colour channels the program writes into
 * consecutive pixel-output registers, in order (the render target of the road's set-up takes
 * whole 32-bit channels). A pixel either side discards must be discarded by both, and its
 * outputs mean nothing. Returns the mismatch of one instance, or nothing. */
std::string ComparePixelOutputs(const UfInterpreter &sUf, const HwInterpreter::INSTANCE &sHw,
                                bool bApproximate, uint32_t *puCompared)
{
    if (sUf.bDiscarded || sHw.bDiscarded) {
        (*puCompared)++;
        return sUf.bDiscarded == sHw.bDiscarded
                   ? ""
                   : std::string("(the pixel is discarded by the ") +
                         (sUf.bDiscarded ? "Uniflex program only)\n" : "hardware code only)\n");
    }
    std::string sBoth;
    bool bAgree = sUf.outputs.size() == sHw.outputs.size();
    auto itHw = sHw.outputs.begin();
    for (const auto &sOutput : sUf.outputs) {
        std::string sHwText = itHw == sHw.outputs.end() ? "-" : std::to_string(itHw->second);
        sBoth +=
            "  colour channel " + std::to_string(sOutput.first) + ": hw " + sHwText +
            (itHw == sHw.outputs.end() ? "" : " (register " + std::to_string(itHw->first) + ")") +
            " uniflex " + std::to_string(sOutput.second) + "\n";
        if (itHw == sHw.outputs.end())
            bAgree = false;
        else if (sUf.outputIsBlendedUnorm8.count(sOutput.first) != 0)
            bAgree &= Unorm8ChannelsAgree(itHw->second, sOutput.second);
        else if (!RoadWordsAgree(itHw->second, sOutput.second, sUf.outputIsFloat.at(sOutput.first),
                                 bApproximate, sUf.bHalfPrecision))
            bAgree = false;
        if (itHw != sHw.outputs.end())
            ++itHw;
        (*puCompared)++;
    }
    return bAgree
               ? ""
               : "(hardware wrote " + std::to_string(sHw.outputs.size()) + " registers):\n" + sBoth;
}

/* A hull or domain program's patch: the tessellation constants (buffer 23: the patch stride,
 * then the low and high word of the patches' base) and each instance's own patch, found from
 * its input register (hull: vertex input 0, domain: 2) and the patch-index special register, as
 * the back end computes the patch's address: base + input x 4 x stride + index x 32768. A
 * domain program reads its patch constants (word 4 x register + channel) and its control points
 * (point p's word w at p x size + offset + w, from the tessellation description) from there,
 * and its domain location (u, v) from vertex inputs 0 and 1; the same words are the Uniflex
 * program's inputs. Platform choice of the test interpreters: the registers, the constants'
 * words and the address are the back end's own, which no description of the stages fixes. */
const uint32_t ROAD_TESS_PATCH_STRIDE = 64, ROAD_TESS_PATCH_INDEX = 1;
const uint64_t ROAD_TESS_PATCH_BASE = 0x100004000ull;
uint64_t RoadPatchAddress(uint32_t uInst)
{
    return ROAD_TESS_PATCH_BASE + uInst * 4 * ROAD_TESS_PATCH_STRIDE +
           ROAD_TESS_PATCH_INDEX * 32768;
}
uint32_t RoadTessConstant(uint32_t uWord)
{
    const uint32_t auWords[3] = {ROAD_TESS_PATCH_STRIDE, (uint32_t)ROAD_TESS_PATCH_BASE,
                                 (uint32_t)(ROAD_TESS_PATCH_BASE >> 32)};
    return uWord < 3 ? auWords[uWord] : 0;
}
void SetUpTessellationInputs(bool bHull, std::mt19937 &sRandom, HwInterpreter *psHw,
                             std::vector<UfInterpreter> *pasUf, std::string *psInputs)
{
    const uint32_t SPECIAL_PATCH_INDEX = 6, PATCH_WORDS = 64;
    for (uint32_t uInst = 0; uInst < pasUf->size(); uInst++) {
        HwInterpreter::INSTANCE &sHw = psHw->instances[uInst];
        UfInterpreter &sUf = (*pasUf)[uInst];
        sHw.specials[SPECIAL_PATCH_INDEX] = ROAD_TESS_PATCH_INDEX;
        sHw.vertexInputs[bHull ? 0 : 2] = uInst;
        if (bHull)
            continue;
        /* The road's domain is a quad, whose third coordinate is 0. */
        for (uint32_t uChan = 0; uChan < 2; uChan++) {
            sHw.vertexInputs[uChan] = UfInterpreter::U((float)(sRandom() % 17) / 16.0f);
            sUf.tessCoord[uChan] = sHw.vertexInputs[uChan];
        }
        *psInputs += "  patch " + std::to_string(uInst) + ":";
        for (uint32_t uWord = 0; uWord < PATCH_WORDS; uWord++) {
            uint32_t uValue = RoadInputValue(sRandom);
            (*psHw->psMemory)[RoadPatchAddress(uInst) + 4 * uWord] = uValue;
            if (uWord < 32)
                sUf.patchConstants[uWord] = uValue;
            char ac[16];
            std::snprintf(ac, sizeof(ac), " %08x", uValue);
            *psInputs += ac;
        }
        *psInputs += "\n";
        const uint32_t uSize = g_sRoadTessDesc.uInputControlPointSize;
        for (uint32_t uPoint = 0; uPoint < 4; uPoint++)
            for (uint32_t uWord = 0; uWord < uSize; uWord++) {
                uint32_t uAt = uPoint * uSize + g_sRoadTessDesc.uInputControlPointOffset + uWord;
                if (uAt < PATCH_WORDS)
                    sUf.controlPoints[uPoint << 16 | uWord] =
                        psHw->psMemory->at(RoadPatchAddress(uInst) + 4 * uAt);
            }
    }
}

/* A hull program's per-patch values: each one the Uniflex program writes lies in the
 * instance's patch (word 4 x register + channel), and a tessellation factor also goes to the
 * hardware's factor slot (a quad's outer factors 1, 2, 3 and 6, its inner 4 and 5; slot 0 ends
 * the writes), which the back end's factor table fixes. Returns the mismatch, or nothing. */
std::string ComparePatchConstants(const UfInterpreter &sUf, const HwInterpreter::INSTANCE &sHw,
                                  const std::map<uint64_t, uint32_t> &sMemory, uint32_t uInst,
                                  uint32_t *puCompared)
{
    const uint32_t auSlot[6] = {1, 2, 3, 6, 4, 5};
    std::map<uint32_t, uint32_t> sSlotOfLocation;
    for (uint32_t u = 0; u < 4; u++)
        sSlotOfLocation[g_sRoadTessDesc.auOuterFactorLocation[u]] = auSlot[u];
    for (uint32_t u = 0; u < 2; u++)
        sSlotOfLocation[g_sRoadTessDesc.auInnerFactorLocation[u]] = auSlot[4 + u];
    std::string sBoth;
    bool bAgree = true;
    for (const auto &sValue : sUf.patchConstants) {
        auto itMem = sMemory.find(RoadPatchAddress(uInst) + 4 * sValue.first);
        std::string sHwText = itMem == sMemory.end() ? "-" : std::to_string(itMem->second);
        bAgree &= itMem != sMemory.end() && itMem->second == sValue.second;
        auto itSlot = sSlotOfLocation.find(sValue.first);
        if (itSlot != sSlotOfLocation.end()) {
            auto itOut = sHw.outputs.find(itSlot->second);
            sHwText += ", slot " + std::to_string(itSlot->second) + " " +
                       (itOut == sHw.outputs.end() ? "-" : std::to_string(itOut->second));
            bAgree &= itOut != sHw.outputs.end() && itOut->second == sValue.second;
        }
        sBoth += "  per-patch word " + std::to_string(sValue.first) + ": hw " + sHwText +
                 " uniflex " + std::to_string(sValue.second) + "\n";
        (*puCompared)++;
    }
    return bAgree ? "" : "(per-patch values):\n" + sBoth;
}

/* A geometry program's vertices and cuts, in order: every vertex both sides emit has the same
 * used output channels, which the hardware writes unpacked, at the channel's own number. The
 * sequence counts as one output compared, since emitting nothing is a result too. Returns the
 * mismatch of one instance, or nothing. */
std::string CompareEmittedVertices(const UfInterpreter &sUf, const HwInterpreter::INSTANCE &sHw,
                                   const UNIFLEX_SA_OFFSETS &sParams, uint32_t *puCompared)
{
    std::string sBoth;
    bool bAgree = sUf.emitted.size() == sHw.emitted.size();
    (*puCompared)++;
    for (size_t uAt = 0; uAt < std::max(sUf.emitted.size(), sHw.emitted.size()); uAt++) {
        auto Text = [&](const auto &asEmitted) -> std::string {
            if (uAt >= asEmitted.size())
                return "-";
            if (asEmitted[uAt].bCut)
                return "cut";
            std::string sText;
            for (const auto &sOutput : asEmitted[uAt].outputs)
                if (((sParams.auUsedOutputMask[sOutput.first / 32] >> (sOutput.first % 32)) & 1) !=
                    0)
                    sText +=
                        " " + std::to_string(sOutput.first) + ":" + std::to_string(sOutput.second);
            return "vertex" + sText;
        };
        std::string sUfText = Text(sUf.emitted), sHwText = Text(sHw.emitted);
        bAgree &= sUfText == sHwText;
        sBoth += "  " + std::to_string(uAt) + ": hw " + sHwText + " uniflex " + sUfText + "\n";
        (*puCompared)++;
    }
    return bAgree ? "" : "(emitted):\n" + sBoth;
}

/* Compiles the program through the export (in a child, so that a crash is a failure of this
 * case), runs the hardware code and the Uniflex program over the same seeded inputs on several
 * instances, and compares what each writes to its outputs. */
RUN_VERDICT RunBothInterpreters(const ROAD_PROGRAM &sCase, uint32_t uSeed, uint32_t uConstLimit = 0,
                                bool bLinearFilter = true)
{
    RUN_VERDICT sVerdict;
    bool bPixel = sCase.eShaderType == QLU_SHADERTYPE_PIXEL;
    bool bGeometry = sCase.eShaderType == QLU_SHADERTYPE_GEOMETRY;
    if (sCase.eShaderType != QLU_SHADERTYPE_VERTEX && sCase.eShaderType != QLU_SHADERTYPE_COMPUTE &&
        !bPixel && !bGeometry && sCase.eShaderType != QLU_SHADERTYPE_HULL &&
        sCase.eShaderType != QLU_SHADERTYPE_DOMAIN) {
        sVerdict.sSkip = "the interpreters give inputs only to vertex, pixel, geometry, "
                         "tessellation and compute programs";
        return sVerdict;
    }
    CHILD_RESULT sChild =
        RunInChild([&] { return CompileInChild(sCase, g_sDefaultVariant, uConstLimit); });
    if (!sChild.bExited) {
        sVerdict.sFailure = "the compile " + sChild.Ending() + "\n" + sChild.sText;
        return sVerdict;
    }
    COMPILE_REPORT sReport = ParseReport(sChild.sText);
    UfProgram sProgram;
    UNIFLEX_SA_OFFSETS sParams;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sCase, &sProgram, &sParams, &sSetup, asResources);
    std::string sProgramText = "Uniflex program:\n" + UfProgramText(sProgram.First());
    if (sReport.uStatus != UF_OK && sCase.pszStandIn != nullptr) {
        /* The table records where it ends; the compile test checks that it ends there. */
        sVerdict.sSkip = "the compile ends where the table records";
        return sVerdict;
    }
    if (sReport.uStatus != UF_OK) {
        sVerdict.sFailure = "the compile ends with status " + std::to_string(sReport.uStatus) +
                            ":" + sReport.sPrinted + "\n" + sProgramText;
        return sVerdict;
    }

    StateFixture f;
    const uint32_t uInstances = 4;
    std::mt19937 sRandom(uSeed);
    HwInterpreter sHw(uInstances);
    sHw.fnHardwareConstant = [&](uint32_t uConst) {
        uint32_t uValue = 0;
        EXPECT_EQ(f.Run([&] { uValue = GetHardwareConstantValue(f.state.get(), uConst); }), UF_OK);
        return uValue;
    };
    std::vector<UfInterpreter> asUf(uInstances);
    sHw.bLinearFilter = bLinearFilter;
    for (UfInterpreter &sUf : asUf)
        sUf.bLinearFilter = bLinearFilter;
    std::string sInputs = "inputs (seed " + std::to_string(uSeed) + "):\n";
    if (sCase.eShaderType == QLU_SHADERTYPE_COMPUTE)
        return RunComputeBothWays(sCase, sReport, sParams, sProgram, sRandom, sProgramText);
    /* The driver loads the literals the constant map asks for into shared registers, and for
     * spill code the scratch area's base address (low word first) and size per core; every
     * instance has a slot of its own in the area, on core 0. */
    sInputs += "in-register constants (kind, first, second, shared register, count, buffer):";
    UfInterpreter::MEMORY sPixelMemory;
    if (bPixel)
        SetUpPixelConstants(uSeed, sParams, &sPixelMemory, &asUf);
    /* A vertex program's constant buffer 0 is given no words: every word of it reads as 0, as
     * the compile folds it. */
    for (UfInterpreter &sUf : asUf)
        if (sCase.eShaderType == QLU_SHADERTYPE_VERTEX)
            sUf.psMemory = &sPixelMemory;
    const uint64_t SCRATCH_BASE = 0x10000000u;
    const uint32_t SCRATCH_PER_CORE_BYTES = 0x01000000u;
    uint32_t uBaseWords = 0;
    for (const std::vector<uint32_t> &e : sReport.aauConstants) {
        sInputs += " (" + std::to_string(e[0]) + " " + std::to_string(e[1]) + " " +
                   std::to_string(e[2]) + " " + std::to_string(e[3]) + " " + std::to_string(e[4]) +
                   " " + std::to_string(e[5]) + ")";
        const uint32_t MAP_KIND_BUFFER_WORDS = 0, MAP_KIND_LITERAL = 1, MAP_KIND_PER_CORE_SIZE = 9,
                       MAP_KIND_BASE_ADDRESS = 10;
        if (e[0] == MAP_KIND_LITERAL)
            sHw.shared[e[3]] = e[1];
        for (uint32_t u = 0; bPixel && e[0] == MAP_KIND_BUFFER_WORDS && u < e[4]; u++) {
            auto it = sPixelMemory.constants.find((uint64_t)e[2] << 32 | (e[1] + u));
            sHw.shared[e[3] + u] = it == sPixelMemory.constants.end() ? 0 : it->second;
        }
        if (e[0] == MAP_KIND_BUFFER_WORDS && e[2] == UF_CONSTBUFFERID_TESSELLATION)
            for (uint32_t u = 0; u < e[4]; u++)
                sHw.shared[e[3] + u] = RoadTessConstant(e[1] + u);
        if (e[5] != QLU_CONSTBUFFERID_SCRATCH)
            continue;
        if (e[0] == MAP_KIND_PER_CORE_SIZE)
            sHw.shared[e[3]] = SCRATCH_PER_CORE_BYTES;
        else if (e[0] == MAP_KIND_BASE_ADDRESS)
            sHw.shared[e[3]] = (uint32_t)(SCRATCH_BASE >> (32 * uBaseWords++));
    }
    sInputs += "\n";
    const uint32_t SPECIAL_SLOT = 32, SPECIAL_CORE = 58, SPECIAL_CORE_OTHER_STAGES = 0;
    /* The secondary program runs once, before the instances, and leaves in the shared registers
     * what they read there. */
    if (!sReport.auSecondaryCode.empty()) {
        HwInterpreter sSecondary(1);
        sSecondary.fnHardwareConstant = sHw.fnHardwareConstant;
        sSecondary.shared = sHw.shared;
        sSecondary.bWritesShared = true;
        /* It runs on core 0, as the instances do. */
        sSecondary.instances[0].specials = {{SPECIAL_CORE, 0}, {SPECIAL_CORE_OTHER_STAGES, 0}};
        try {
            sSecondary.Run(sReport.auSecondaryCode);
        } catch (const std::exception &e) {
            sVerdict.sSkip =
                std::string("the hardware-code interpreter cannot run the secondary program: ") +
                e.what();
            if (std::getenv("QLU_ROAD_RUN_DUMP") != nullptr)
                sVerdict.sSkip += "\n" + sProgramText + "secondary program:\n" +
                                  Disassemble(sReport.auSecondaryCode);
            return sVerdict;
        }
        sHw.shared = sSecondary.shared;
    }
    std::map<uint64_t, uint32_t> sScratch;
    sHw.psMemory = &sScratch;
    for (uint32_t uInst = 0; uInst < uInstances; uInst++) {
        /* The instance's number in its slot, whose low bits place a pixel in its quad. */
        sHw.instances[uInst].specials = {{SPECIAL_SLOT, uInst},
                                         {SPECIAL_CORE, 0},
                                         {SPECIAL_CORE_OTHER_STAGES, 0},
                                         {ROAD_SPECIAL_REG_LANE, uInst}};
    }
    /* The special inputs that are one special register each get seeded values (their own
     * stream, so that the other inputs of a seed stay as they were). Platform choice of the test
     * runner: the registers are the back end's own table's, which no description of the inputs
     * fixes. */
    const struct {
        uint32_t uMisc, uSpecialReg;
    } asSpecialInputs[] = {{4, 37}, {5, 16}, {8, 11}, {9, 12}, {13, 26}, {16, 31}};
    std::mt19937 sSpecialRandom(uSeed ^ 0x5BD1E995u);
    for (uint32_t uInst = 0; uInst < uInstances; uInst++)
        for (const auto &sInput : asSpecialInputs) {
            uint32_t uValue = RoadInputValue(sSpecialRandom);
            asUf[uInst].specialInputs[sInput.uMisc] = uValue;
            sHw.instances[uInst].specials[sInput.uSpecialReg] = uValue;
        }
    if (bPixel) {
        /* The render target's colour, which blends read: register n of the target is channel n
         * of the colour output, as the hardware numbers the registers it writes. */
        for (uint32_t uInst = 0; uInst < uInstances; uInst++)
            for (uint32_t uReg = 0; uReg < 4; uReg++) {
                uint32_t uWord = RoadTargetWord(uInst, uReg);
                sHw.instances[uInst].targets[uReg] = uWord;
                asUf[uInst].targets[4 * UFREG_OUTPUT_MC0 + uReg] = uWord;
            }
        sVerdict.sSkip = SetUpPixelInputs(sReport, sParams, sRandom, &sHw, &asUf, &sInputs);
        if (!sVerdict.sSkip.empty())
            return sVerdict;
    }
    for (uint32_t uInst = 0; uInst < uInstances && !bPixel; uInst++) {
        /* Vertex input register n holds input n / 4, channel n % 4. */
        sInputs += "  instance " + std::to_string(uInst) + ":";
        for (uint32_t uReg = 0; uReg < 16; uReg++) {
            uint32_t uValue = RoadInputValue(sRandom);
            asUf[uInst].vertexInputs[uReg] = uValue;
            sHw.instances[uInst].vertexInputs[uReg] = uValue;
            char ac[16];
            std::snprintf(ac, sizeof(ac), " %08x", uValue);
            sInputs += ac;
        }
        sInputs += "\n";
    }
    bool bHull = sCase.eShaderType == QLU_SHADERTYPE_HULL;
    if (bHull || sCase.eShaderType == QLU_SHADERTYPE_DOMAIN)
        SetUpTessellationInputs(bHull, sRandom, &sHw, &asUf, &sInputs);
    /* The instances are the first lanes of one slot, so that they meet at subgroup
     * instructions; a pixel's instances are a quad, whose derivatives meet its pixels' values. */
    for (uint32_t uInst = 0; uInst < uInstances; uInst++)
        asUf[uInst].uLane = uInst;
    for (const std::string &sFailure : RoadRunUniflexTogether(sProgram.First(), &asUf))
        if (!sFailure.empty())
            sVerdict.sSkip = "the Uniflex interpreter cannot run it: " + sFailure;
    /* Redirected vertex outputs: each instance's from its base in local memory on, the base its
     * special register 7 (its number, a platform choice of the runner) times the compile's
     * offset. */
    std::map<uint32_t, uint32_t> sRedirected;
    bool bRedirected = (sParams.uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0;
    const uint32_t SPECIAL_REDIRECTED_OUTPUT_BASE = 7;
    if (bRedirected) {
        sHw.psLocalMemory = &sRedirected;
        for (uint32_t uInst = 0; uInst < uInstances; uInst++)
            sHw.instances[uInst].specials[SPECIAL_REDIRECTED_OUTPUT_BASE] = uInst;
    }
    sHw.uEntryWord = sReport.uEntryWord;
    try {
        sHw.Run(sReport.auMainCode);
        for (const auto &sWord : sRedirected)
            sHw.instances.at(sWord.first / sParams.uRedirectedOutputOffset)
                .outputs[sWord.first % sParams.uRedirectedOutputOffset] = sWord.second;
    } catch (const std::exception &e) {
        if (!sVerdict.sSkip.empty())
            sVerdict.sSkip += "; ";
        sVerdict.sSkip += std::string("the hardware-code interpreter cannot run it: ") + e.what();
    }
    /* QLU_ROAD_RUN_DUMP=1 shows what a skipped program holds, for extending the interpreters. */
    if (!sVerdict.sSkip.empty() && std::getenv("QLU_ROAD_RUN_DUMP") != nullptr)
        sVerdict.sSkip += "\n" + sProgramText + "hardware code:\n" +
                          Disassemble(sReport.auMainCode) + "converted program:\n" +
                          ConvertedProgram(sCase);
    if (!sVerdict.sSkip.empty())
        return sVerdict;

    std::string sMismatch;
    sVerdict.bApproximate = asUf[0].bApproximate;
    for (const UfInterpreter &sUf : asUf)
        sVerdict.bNonFinite |= sUf.bNonFinite;
    for (uint32_t uInst = 0; uInst < uInstances && bPixel; uInst++) {
        std::string sDiffers = ComparePixelOutputs(asUf[uInst], sHw.instances[uInst],
                                                   asUf[uInst].bApproximate, &sVerdict.uOutputs);
        if (!sDiffers.empty())
            sMismatch += "instance " + std::to_string(uInst) + " " + sDiffers;
        else if (asUf[uInst].bDiscarded)
            sVerdict.uDiscarded++;
    }
    for (uint32_t uInst = 0; uInst < uInstances && bGeometry; uInst++) {
        std::string sDiffers =
            CompareEmittedVertices(asUf[uInst], sHw.instances[uInst], sParams, &sVerdict.uOutputs);
        if (!sDiffers.empty())
            sMismatch += "instance " + std::to_string(uInst) + " " + sDiffers;
    }
    for (uint32_t uInst = 0; uInst < uInstances && bHull; uInst++) {
        /* Its control-point outputs go to patch memory at places no road program shows yet. */
        if (!asUf[uInst].outputs.empty()) {
            sVerdict.sSkip = "a hull program's control-point outputs, which the runner does not "
                             "look for";
            return sVerdict;
        }
        std::string sDiffers = ComparePatchConstants(asUf[uInst], sHw.instances[uInst], sScratch,
                                                     uInst, &sVerdict.uOutputs);
        if (!sDiffers.empty())
            sMismatch += "instance " + std::to_string(uInst) + " " + sDiffers;
    }
    for (uint32_t uInst = 0; uInst < uInstances && !bPixel && !bGeometry && !bHull; uInst++) {
        /* The hardware writes the used output channels packed, in order. */
        const UfInterpreter &sUf = asUf[uInst];
        const std::map<uint32_t, uint32_t> &sHwOut = sHw.instances[uInst].outputs;
        uint32_t uOffset = 0;
        std::string sBoth;
        bool bAgree = true;
        for (uint32_t uChan = 0; uChan < 8 * 32; uChan++) {
            if (((sParams.auUsedOutputMask[uChan / 32] >> (uChan % 32)) & 1) == 0)
                continue;
            auto itUf = sUf.outputs.find(uChan);
            auto itHw = sHwOut.find(uOffset);
            char ac[64];
            std::snprintf(ac, sizeof(ac), "  output %u: hw %s uniflex %s\n", uChan,
                          itHw == sHwOut.end() ? "-" : std::to_string(itHw->second).c_str(),
                          itUf == sUf.outputs.end() ? "-" : std::to_string(itUf->second).c_str());
            sBoth += ac;
            if (itUf == sUf.outputs.end() || itHw == sHwOut.end() ||
                !RoadWordsAgree(itHw->second, itUf->second, sUf.outputIsFloat.at(uChan),
                                sUf.bApproximate, sUf.bHalfPrecision))
                bAgree = false;
            uOffset++;
            sVerdict.uOutputs++;
        }
        if (sHwOut.size() != uOffset)
            bAgree = false;
        if (!bAgree)
            sMismatch += "instance " + std::to_string(uInst) + " (hardware wrote " +
                         std::to_string(sHwOut.size()) + " outputs):\n" + sBoth;
    }
    if (!sMismatch.empty())
        sVerdict.sFailure = "the outputs differ:\n" + sMismatch + sInputs + sProgramText +
                            "hardware code:\n" + Disassemble(sReport.auMainCode) +
                            "converted program:\n" + ConvertedProgram(sCase);
    return sVerdict;
}

class RoadUniflexHwRun : public ::testing::TestWithParam<ROAD_PROGRAM> {};

/* Programs the interpreters of both forms can run compute the same outputs; the others are
 * skipped with what stops each interpreter. */
void ExpectBothWaysAgree(const ROAD_PROGRAM &sCase)
{
    const uint32_t uSeed = 86;
    RUN_VERDICT sVerdict = RunBothInterpreters(sCase, uSeed);
    if (!sVerdict.sFailure.empty())
        FAIL() << sVerdict.sFailure;
    if (!sVerdict.sSkip.empty())
        GTEST_SKIP() << sVerdict.sSkip;
    EXPECT_GT(sVerdict.uOutputs, 0u) << "the program writes no output to compare";
}

TEST_P(RoadUniflexHwRun, HardwareCodeComputesWhatTheProgramDoes)
{
    ExpectBothWaysAgree(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Programs, RoadUniflexHwRun, ::testing::ValuesIn(g_asRoadPrograms),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(HalfPrecision, RoadUniflexHwRun, ::testing::ValuesIn(g_asRoadHalfPrograms),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(LocalMemoryRegions, RoadUniflexHwRun,
                         ::testing::ValuesIn(g_asRoadRegionPrograms), CaseName());

class RoadUniflexHwRunExtracted : public ::testing::TestWithParam<ROAD_PROGRAM> {};

/* The same with the uniform work moved into the secondary program, which the runs execute
 * first, as the driver does: what it hands on in shared registers must be what the program
 * computed for itself. */
TEST_P(RoadUniflexHwRunExtracted, HardwareCodeComputesWhatTheProgramDoes)
{
    ROAD_PROGRAM sCase = GetParam();
    sCase.uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
    ExpectBothWaysAgree(sCase);
}

INSTANTIATE_TEST_SUITE_P(Programs, RoadUniflexHwRunExtracted, ::testing::ValuesIn(g_asRoadPrograms),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(HalfPrecision, RoadUniflexHwRunExtracted,
                         ::testing::ValuesIn(g_asRoadHalfPrograms), CaseName());
INSTANTIATE_TEST_SUITE_P(LocalMemoryRegions, RoadUniflexHwRunExtracted,
                         ::testing::ValuesIn(g_asRoadRegionPrograms), CaseName());

/* ---- Generated programs ---- */

/* The seed the generated program's body is built from (set before each build; a forked compile
 * sees the same value). */
uint32_t g_uGeneratedSeed = 0;

/* A random valid vertex program: temporaries 2 to 5 hold floats and 6 to 9
 * integers, all loaded from the inputs first; then, inside ifs and loops, float and integer
 * arithmetic, bitwise
 * operations, shifts by immediates, comparisons into masks and selects, dot products and the
 * reciprocal, roots, logarithm and exponent (of positive values) on random channels and
 * swizzles, with immediates and source modifiers; last, moves of some temporaries to output
 * registers 0, 4 and 8 (outputs count scalars). */
void GeneratedVertexProgram(UfProgram &p)
{
    using namespace road;
    std::mt19937 sRandom(g_uGeneratedSeed);
    auto Pick = [&](uint32_t uCount) { return (uint32_t)(sRandom() % uCount); };
    const UF_REGFORMAT I32 = UF_REGFORMAT_I32;
    auto Swiz = [&] {
        static char ac[5];
        for (uint32_t u = 0; u < 4; u++)
            ac[u] = "xyzw"[Pick(4)];
        ac[4] = '\0';
        return (const char *)ac;
    };
    auto Mask = [&] {
        static const char *apszMasks[] = {"x", "y", "z", "w", "xy", "zw", "xyz", "xyzw", "yw"};
        return apszMasks[Pick(9)];
    };
    for (uint32_t u = 0; u < 4; u++) {
        p.Add(UFOP_MOV, TD(2 + u), {Src(UFREG_TYPE_VSINPUT, u)});
        p.Add(UFOP_MOV, TD(6 + u, "xyzw", I32), {Src(UFREG_TYPE_VSINPUT, 3 - u, "wzyx", I32)});
    }
    auto FloatSrc = [&] {
        UNIFLEX_REGISTER s =
            Pick(5) == 0 ? ImmF((float)((int32_t)Pick(33) - 16) / 8.0f) : TS(2 + Pick(4), Swiz());
        if (s.eType != UFREG_TYPE_IMMEDIATE && Pick(4) == 0)
            s.byMod |= UFREG_SOURCE_NEGATE;
        if (s.eType != UFREG_TYPE_IMMEDIATE && Pick(6) == 0)
            s.byMod |= UFREG_SOURCE_ABS;
        return s;
    };
    auto IntSrc = [&] {
        if (Pick(5) == 0)
            return Int((uint32_t)sRandom() >> Pick(32));
        return TS(6 + Pick(4), Swiz(), I32);
    };
    /* Half the programs use only operations compared bit for bit. */
    bool bApproximatedOps = Pick(2) == 0;
    uint32_t uCount = 6 + Pick(20);
    if (const char *psz = std::getenv("QLU_ROAD_GEN_OPS")) /* a cap, for reducing a failure */
        uCount = std::min(uCount, (uint32_t)std::strtoul(psz, nullptr, 0));
    /* Half the programs also branch: ifs (with or without an else) nested up to three deep on a
     * float channel against an immediate, so that the instances take different sides. Half
     * loop, up to two deep, each counting up to 1 to 4 times in temporary 10 or 11 in its tail,
     * with breaks and continues inside ifs and breaks on a float channel, so that the instances
     * leave at different iterations. Each round ends by bounding the floats to the inputs'
     * range. */
    bool bBranches = Pick(2) == 0;
    bool bLoops = Pick(2) == 0;
    std::vector<char>
        acOpen; /* per open construct: 'i' an if, 'e' an if past its else, 'l' a loop */
    uint32_t uLoopDepth = 0;
    /* A comparison of a float channel with an immediate. */
    auto AddTest = [&](UFOP eOp) {
        static const char *apszChannels[] = {"x", "y", "z", "w"};
        p.Add(eOp, TD(0, ""),
              {TS(2 + Pick(4), apszChannels[Pick(4)]), CompOp(Pick(2) == 0 ? COMPOP_LT : COMPOP_GE),
               ImmF((float)((int32_t)Pick(9) - 4) / 2.0f)});
    };
    /* Each round of a loop starts with its floats in the inputs' range, as a program without
     * loops does: growing round after round they would reach infinity and NaN, where arithmetic
     * without the precise flag may fold x - x to 0 and x >= x to 1 (it assumes finite values).
     * Bounding them draws no random numbers, so programs without loops stay as they were. */
    auto CloseLoop = [&] {
        p.Add(UFOP_GLSLLOOPTAIL);
        for (uint32_t u = 0; u < 4; u++) {
            p.Add(UFOP_MIN, TD(2 + u), {TS(2 + u), ImmF(8.0f)});
            p.Add(UFOP_MAX, TD(2 + u), {TS(2 + u), ImmF(-8.0f)});
        }
        uLoopDepth--;
        p.Add(UFOP_ADD, TDI(10 + uLoopDepth), {TI(10 + uLoopDepth), Int(1)});
        p.Add(UFOP_GLSLENDLOOP);
    };
    for (uint32_t u = 0; u < uCount; u++) {
        uint32_t uBranch = bBranches ? Pick(8) : 8;
        if (uBranch == 0 && acOpen.size() < 4) {
            AddTest(UFOP_IFC);
            acOpen.push_back('i');
        } else if (uBranch == 1 && !acOpen.empty() && acOpen.back() == 'i') {
            p.Add(UFOP_ELSE);
            acOpen.back() = 'e';
        } else if (uBranch == 2 && !acOpen.empty() && acOpen.back() != 'l') {
            p.Add(UFOP_ENDIF);
            acOpen.pop_back();
        }
        uint32_t uLoop = bLoops ? Pick(10) : 10;
        if (uLoop == 0 && uLoopDepth < 2 && acOpen.size() < 4) {
            p.Add(UFOP_MOV, TDI(10 + uLoopDepth), {Int(0)});
            p.Add(UFOP_GLSLLOOP);
            p.Add(UFOP_BREAKC, TD(0, ""),
                  {TI(10 + uLoopDepth), CompOp(COMPOP_GE), Int(1 + Pick(4))});
            uLoopDepth++;
            acOpen.push_back('l');
        } else if (uLoop == 1 && !acOpen.empty() && acOpen.back() == 'l') {
            CloseLoop();
            acOpen.pop_back();
        } else if ((uLoop == 2 || uLoop == 3) && uLoopDepth > 0) {
            AddTest(UFOP_IFC);
            p.Add(uLoop == 2 ? UFOP_BREAK : UFOP_GLSLCONTINUE);
            p.Add(UFOP_ENDIF);
        } else if (uLoop == 4 && uLoopDepth > 0) {
            AddTest(UFOP_BREAKC);
        }
        if (Pick(2) == 0) {
            static const UFOP aeFloat[] = {
                UFOP_ADD,  UFOP_SUB,  UFOP_MUL,   UFOP_MAD,   UFOP_MIN,  UFOP_MAX, UFOP_FRC,
                UFOP_FLR,  UFOP_MOV,  UFOP_CEIL,  UFOP_CMP,   UFOP_RND,  UFOP_SLT, UFOP_SGE,
                UFOP_DOT3, UFOP_DOT4, UFOP_RECIP, UFOP_RSQRT, UFOP_SQRT, UFOP_EXP, UFOP_LOG};
            UFOP eOp = aeFloat[Pick(sizeof(aeFloat) / sizeof(aeFloat[0]))];
            bool bApproximated = eOp == UFOP_RECIP || eOp == UFOP_RSQRT || eOp == UFOP_SQRT ||
                                 eOp == UFOP_EXP || eOp == UFOP_LOG;
            if (bApproximated && !bApproximatedOps)
                eOp = UFOP_ADD;
            UNIFLEX_REGISTER sDest = TD(2 + Pick(4), Mask());
            /* A dot product is asked for as written, each product rounded: without that the
             * compiler may take a multiplicand the products share out of their sum (x*p + x*q
             * becomes x*(p + q)), which is allowed outside precise arithmetic but rounds once
             * less, and later arithmetic can make the difference as large as it likes. */
            if (eOp == UFOP_DOT3 || eOp == UFOP_DOT4)
                sDest.bPrecise = 1;
            if (eOp == UFOP_RECIP || eOp == UFOP_RSQRT || eOp == UFOP_SQRT || eOp == UFOP_LOG) {
                /* Of a value above zero, so that the result is ordinary. */
                UNIFLEX_REGISTER sSrc = FloatSrc();
                if (sSrc.eType != UFREG_TYPE_IMMEDIATE) {
                    sSrc.byMod = UFREG_SOURCE_ABS;
                    p.Add(UFOP_ADD, TD(5, "xyzw"), {sSrc, ImmF(0.5f)});
                    sSrc = TS(5, Swiz());
                } else {
                    sSrc = ImmF(0.75f);
                }
                p.Add(eOp, sDest, {sSrc});
            } else if (eOp == UFOP_EXP) {
                /* Of a value at most the inputs' bound: exponents of exponents reach infinity. */
                UNIFLEX_REGISTER sBounded = TS(sDest.uNum);
                p.Add(UFOP_MIN, sDest, {FloatSrc(), ImmF(8.0f)});
                p.Add(eOp, sDest, {sBounded});
            } else if (eOp == UFOP_MAD || eOp == UFOP_CMP)
                p.Add(eOp, sDest, {FloatSrc(), FloatSrc(), FloatSrc()});
            else if (eOp == UFOP_FRC || eOp == UFOP_FLR || eOp == UFOP_MOV || eOp == UFOP_CEIL ||
                     eOp == UFOP_RND)
                p.Add(eOp, sDest, {FloatSrc()});
            else
                p.Add(eOp, sDest, {FloatSrc(), FloatSrc()});
        } else {
            static const UFOP aeInt[] = {
                UFOP_ADD, UFOP_SUB, UFOP_MUL, UFOP_AND,    UFOP_OR,     UFOP_XOR,    UFOP_NOT,
                UFOP_SHL, UFOP_SHR, UFOP_ASR, UFOP_SETBLT, UFOP_SETBGE, UFOP_SETBEQ, UFOP_MOVCBIT};
            UFOP eOp = aeInt[Pick(sizeof(aeInt) / sizeof(aeInt[0]))];
            UNIFLEX_REGISTER sDest = TD(6 + Pick(4), Mask(), I32);
            /* A comparison writes all ones where it holds. */
            if (eOp == UFOP_SETBLT || eOp == UFOP_SETBGE || eOp == UFOP_SETBEQ)
                p.Add(eOp, sDest, {IntSrc(), IntSrc()});
            else if (eOp == UFOP_MOVCBIT) {
                /* A select by a comparison's mask (all ones or zero). */
                p.Add(UFOP_SETBLT, TD(9, "xyzw", I32), {IntSrc(), IntSrc()});
                p.Add(eOp, sDest, {TS(9, Swiz(), I32), IntSrc(), IntSrc()});
            } else if (eOp == UFOP_NOT)
                p.Add(eOp, sDest, {IntSrc()});
            else if (eOp == UFOP_SHL || eOp == UFOP_SHR || eOp == UFOP_ASR)
                p.Add(eOp, sDest, {IntSrc(), Int(Pick(32))});
            else
                p.Add(eOp, sDest, {IntSrc(), IntSrc()});
        }
    }
    for (; !acOpen.empty(); acOpen.pop_back()) {
        if (acOpen.back() == 'l')
            CloseLoop();
        else
            p.Add(UFOP_ENDIF);
    }
    for (uint32_t uOut = 0; uOut < 3; uOut++) {
        if (Pick(2) == 0)
            p.Add(UFOP_MOV, Out(4 * uOut), {TS(2 + Pick(4), Swiz())});
        else
            p.Add(UFOP_MOV, Dst(UFREG_TYPE_OUTPUT, 4 * uOut, "xyzw", I32),
                  {TS(6 + Pick(4), Swiz(), I32)});
    }
    p.Add(UFOP_RET);
}

/* Several hundred generated programs, each compiled through the export and run by both
 * interpreters. QLU_ROAD_GEN_SEED picks the first seed (printed) and QLU_ROAD_GEN_COUNT the
 * count (QLU_ROAD_GEN_OPS caps the instructions of each); a failure names the seed that rebuilds
 * its program. */
TEST(RoadUniflexHwGenerated, VertexProgramsComputeWhatTheyDo)
{
    uint32_t uFirst = 86, uCount = 300;
    if (const char *psz = std::getenv("QLU_ROAD_GEN_SEED"))
        uFirst = (uint32_t)std::strtoul(psz, nullptr, 0);
    if (const char *psz = std::getenv("QLU_ROAD_GEN_COUNT"))
        uCount = (uint32_t)std::strtoul(psz, nullptr, 0);
    std::printf("generated programs: seeds %u to %u\n", uFirst, uFirst + uCount - 1);
    const ROAD_PROGRAM sCase = {"GeneratedVertexProgram", QLU_SHADERTYPE_VERTEX,
                                GeneratedVertexProgram, nullptr, 0};
    std::map<std::string, uint32_t> sSkips;
    uint32_t uRan = 0, uFailed = 0, uApproximate = 0;
    std::vector<uint32_t> auNonFinite;
    for (uint32_t uSeed = uFirst; uSeed < uFirst + uCount && uFailed < 5; uSeed++) {
        g_uGeneratedSeed = uSeed;
        RUN_VERDICT sVerdict = RunBothInterpreters(sCase, uSeed);
        if (!sVerdict.sFailure.empty()) {
            ADD_FAILURE() << "seed " << uSeed << ": " << sVerdict.sFailure;
            uFailed++;
        } else if (!sVerdict.sSkip.empty()) {
            sSkips[sVerdict.sSkip.substr(0, 1000)]++;
            if (std::getenv("QLU_ROAD_RUN_DUMP") != nullptr)
                std::printf("seed %u skipped: %s\n", uSeed, sVerdict.sSkip.c_str());
        } else {
            uRan++;
            uApproximate += sVerdict.bApproximate ? 1 : 0;
        }
        if (sVerdict.bNonFinite)
            auNonFinite.push_back(uSeed);
    }
    for (const auto &sSkip : sSkips)
        std::printf("skipped %u: %s\n", sSkip.second, sSkip.first.c_str());
    std::printf("ran %u programs, %u of them with approximated operations\n", uRan, uApproximate);
    /* Every program the generator makes uses only families both interpreters model, and keeps
     * its floats finite. */
    EXPECT_TRUE(sSkips.empty());
    EXPECT_EQ(auNonFinite, std::vector<uint32_t>{}) << "seeds whose floats reach infinity or NaN";
}

/* Generated programs, outside the default range, that once disagreed or did not compile: 208
 * wrote one value of an output for both sides of an if, 1718 woke an instance inside a folded nest
 * of ifs, 11357 went back round a loop that no instance ran; 2863 and 3913 wrapped an if in a save
 * and restore around one wrapped before, 15323 saved a loop after its start, 23014 and 26342 kept
 * PHI arguments of an edge that had gone, 35036 lost the negation of a subtrahend that its select
 * chose too, and 37369, an integer program like it, agrees since other mends made at the same
 * time; 5870, 19523, 25466 and 49533 folded a copy into an operation before the copied value was
 * written, where a block's order numbers wrap; 13442 and 95860 lost the negation of a subtrahend
 * that a select by a predicate chose too; in 4814 and 43350 the hardware-code interpreter let an
 * instance read a slot register that an instance before it had written in the same instruction;
 * 76637 and 80950 lost a value kept in a slot register across the counter's restore after a deep
 * break, which gave the register back only to the instances left running; 75945 and 93851 grew
 * to infinity and NaN round after round, where x - x and x >= x fold, until loops bounded their
 * floats. (The seeds name programs of the generator as it is; a change to the generator gives
 * them other programs. Those with loops have gained the bounds at the end of each round since
 * they were found.) */
void ExpectGeneratedSeedsAgree(std::initializer_list<uint32_t> auSeeds)
{
    const ROAD_PROGRAM sCase = {"GeneratedVertexProgram", QLU_SHADERTYPE_VERTEX,
                                GeneratedVertexProgram, nullptr, 0};
    for (uint32_t uSeed : auSeeds) {
        g_uGeneratedSeed = uSeed;
        RUN_VERDICT sVerdict = RunBothInterpreters(sCase, uSeed);
        EXPECT_EQ(sVerdict.sFailure, "") << "seed " << uSeed;
        EXPECT_EQ(sVerdict.sSkip, "") << "seed " << uSeed;
        EXPECT_GT(sVerdict.uOutputs, 0u) << "seed " << uSeed;
        EXPECT_FALSE(sVerdict.bNonFinite) << "seed " << uSeed;
    }
}

TEST(RoadUniflexHwGenerated, SeedsThatOnceDisagreedAgree)
{
    ExpectGeneratedSeedsAgree({208u,   1718u,  11357u, 2863u,  3913u,  15323u, 23014u, 26342u,
                               35036u, 37369u, 5870u,  19523u, 25466u, 49533u, 13442u, 95860u,
                               4814u,  43350u, 76637u, 80950u, 75945u, 93851u});
}

/* Generated programs whose breaks leave more levels than the counter moves by at once, so that
 * the compiled code saves the counter before the loop and restores it after (conversion-unit
 * moves to and from the counter, the predicate copied by the bit pipeline, selects from a slot
 * register). */
TEST(RoadUniflexHwGenerated, SeedsThatRestoreTheCounterAfterADeepBreakAgree)
{
    ExpectGeneratedSeedsAgree({10021u, 13771u, 13916u});
}

/* The road table's program of that name, or null. */
const ROAD_PROGRAM *FindRoadProgram(const char *pszName)
{
    for (const ROAD_PROGRAM &sCase : g_asRoadPrograms)
        if (std::strcmp(sCase.pszName, pszName) == 0)
            return &sCase;
    return nullptr;
}
/* A program that must spill: its binary says how much private scratch an
 * instance needs and has the driver load the scratch base pair and the
 * per-core size (buffer 40, mapping formats 10 and 9). Under a limit that
 * leaves no shared registers for them, the compile fails with the limit's
 * error instead of reaching spill code without its base. */
std::string CompileSpillingInChild(uint32_t uInRegisterConstantLimit,
                                   const char *pszName = "VertexManyLiveValues")
{
    const ROAD_PROGRAM *psCase = FindRoadProgram(pszName);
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

/* Generated programs of thousands of instructions, as the compile benchmark builds them. In
 * these branchy ones register-group moves once read a value that may live only in an internal
 * register in a float operation's free slot, which reads no internal register, leaving the value
 * no register it could take (an internal error in the move pairing). */
TEST(RoadUniflexHwLarge, BranchyProgramsOfThousandsOfInstructionsCompile)
{
    for (uint32_t uInsts : {1800u}) {
        SCOPED_TRACE(uInsts);
        UfProgram sProgram;
        UNIFLEX_SA_OFFSETS sParams;
        generated::BuildGeneratedProgram(generated::SHAPE_BRANCHY, uInsts, 2027u + uInsts,
                                         &sProgram, &sParams);
        TestAllocator sAlloc;
        UNIFLEX_CONTEXT *psContext = sAlloc.CreateContext();
        UNIFLEX_HW sHw;
        std::memset(&sHw, 0, sizeof(sHw));
        uint32_t uStatus =
            QTSUniFlexCompileToHw(psContext, sProgram.First(), nullptr, &sParams, &sHw);
        EXPECT_EQ(uStatus, (uint32_t)UF_OK) << sAlloc.printed;
        if (uStatus == UF_OK)
            QTSCleanupUniflexHw(psContext, &sHw);
        QTSUniFlexDestroyContext(psContext);
    }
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
        if (c.uStatus == UF_OK) {
            RUN_VERDICT sVerdict = RunBothInterpreters(c.sCase, 86);
            EXPECT_EQ(sVerdict.sFailure, "");
            EXPECT_EQ(sVerdict.sSkip, "");
        }
        if (c.uStatus == UF_ERR_GENERIC) {
            EXPECT_NE(sReport.sPrinted.find("A continue leaves more nesting levels than the "
                                            "execution mask counter moves by at once"),
                      std::string::npos)
                << sReport.sPrinted;
        }
    }
}

/* Ifs nested uDepth deep, on conditions that differ between instances, every third with an else;
 * each level adds before its inner if and multiplies after it. */
template <uint32_t uDepth> void VertexDeepIfs(UfProgram &p)
{
    using namespace road;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    for (uint32_t u = 0; u < uDepth; u++) {
        p.Add(UFOP_IFC, TD(0, ""),
              {TS(2, &"xyzwxyzw"[u % 4]), CompOp(COMPOP_GE), ImmF(-1.5f + (float)(u % 3))});
        p.Add(UFOP_ADD, TD(3), {TS(3), TS(2)});
    }
    for (uint32_t u = uDepth; u-- > 0;) {
        if (u % 3 == 0) {
            p.Add(UFOP_ELSE);
            p.Add(UFOP_ADD, TD(3), {TS(3), ImmF(0.5f)});
        }
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_MUL, TD(3), {TS(3), ImmF(0.75f)});
    }
    p.Add(UFOP_MOV, road::Out(0), {TS(3)});
    p.Add(UFOP_RET);
}

/* A program nested deeper than a caller's small thread stack would allow if the compile took
 * stack per level compiles on such a thread, and computes what the program does. */
TEST(RoadUniflexHwDeepNesting, AProgramNestedPastASmallStackCompilesOnIt)
{
    const ROAD_PROGRAM sCase = {"VertexIfsNestedDeep", QLU_SHADERTYPE_VERTEX, VertexDeepIfs<1200>,
                                nullptr, 0};
    CHILD_RESULT sChild = RunInChild([&] {
        std::string sText;
        RunOnSmallStack(160 * 1024, [&] { sText = CompileInChild(sCase); });
        return sText;
    });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    COMPILE_REPORT sReport = ParseReport(sChild.sText);
    EXPECT_EQ(sReport.uStatus, (uint32_t)UF_OK) << sReport.sPrinted;
    EXPECT_EQ(sReport.uLiveBlocks, 0u);
    RUN_VERDICT sVerdict = RunBothInterpreters(sCase, 86);
    EXPECT_EQ(sVerdict.sFailure, "");
    EXPECT_EQ(sVerdict.sSkip, "");
}

/* Functions called in a chain uDepth deep: main calls 1, each calls the next between an add
 * and a multiply, so the result shows every level's work in order. */
template <uint32_t uDepth> void VertexDeepCalls(UfProgram &p)
{
    using namespace road;
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_MOV, TD(3), {ImmF(0.0f)});
    p.Add(UFOP_CALL, TD(0, ""), {uf::Label(1)});
    p.Add(UFOP_MOV, road::Out(0), {TS(3)});
    p.Add(UFOP_RET);
    for (uint32_t u = 1; u <= uDepth; u++) {
        p.Label((int32_t)u);
        p.Add(UFOP_ADD, TD(3), {TS(3), TS(2, &"xyzwxyzw"[u % 4])});
        if (u < uDepth)
            p.Add(UFOP_CALL, TD(0, ""), {uf::Label((int32_t)u + 1)});
        p.Add(UFOP_MUL, TD(3), {TS(3), ImmF(0.75f)});
        p.Add(UFOP_RET);
    }
}

/* A chain of calls deeper than a caller's thread stack would allow if the compile took stack
 * per call level compiles on such a thread; the interpreters model calls only a few levels
 * deep, so the same shape at such a depth shows that the code computes what the program does. */
TEST(RoadUniflexHwDeepCalls, AChainOfCallsPastASmallStackCompilesOnIt)
{
    const ROAD_PROGRAM sDeep = {"VertexCallsChainedDeep", QLU_SHADERTYPE_VERTEX,
                                VertexDeepCalls<2000>, nullptr, 0};
    CHILD_RESULT sChild = RunInChild([&] {
        std::string sText;
        RunOnSmallStack(512 * 1024, [&] { sText = CompileInChild(sDeep); });
        return sText;
    });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    COMPILE_REPORT sReport = ParseReport(sChild.sText);
    EXPECT_EQ(sReport.uStatus, (uint32_t)UF_OK) << sReport.sPrinted;
    EXPECT_EQ(sReport.uLiveBlocks, 0u);
    const ROAD_PROGRAM sRunnable = {"VertexCallsChained", QLU_SHADERTYPE_VERTEX,
                                    VertexDeepCalls<12>, nullptr, 0};
    RUN_VERDICT sVerdict = RunBothInterpreters(sRunnable, 86);
    EXPECT_EQ(sVerdict.sFailure, "");
    EXPECT_EQ(sVerdict.sSkip, "");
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
    /* The same values kept over a loop and a call (RoadUniflexHwRun runs it both ways). */
    sChild = RunInChild(
        [] { return CompileSpillingInChild(128, "VertexManyLiveValuesAcrossLoopAndCall"); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    ASSERT_EQ(std::sscanf(sChild.sText.c_str(), "status %u scratch %u", &uStatus, &uScratch), 2)
        << sChild.sText;
    EXPECT_EQ(uStatus, (unsigned)UF_OK);
    EXPECT_GE(uScratch, 16u) << sChild.sText;

    sChild = RunInChild([] { return CompileSpillingInChild(2); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    EXPECT_EQ(sChild.sText.rfind("status " + std::to_string(UF_ERR_GENERIC) + "\n", 0), 0u)
        << sChild.sText;
    EXPECT_NE(sChild.sText.find("than the in-register constant limit allows"), std::string::npos)
        << sChild.sText;
}

/* The addresses of ComputeScaleExplicitBuffer lie in explicit buffer 31. With room in the shared
 * registers the compiled program says which four its words go to, and the hardware code, run with
 * them loaded there, computes what the program does; without, it says which two hold the buffer's
 * base address (the run would also need buffer 0's, which the road does not give). */
TEST(RoadUniflexHwExplicit, TheBinaryPlacesTheExplicitBuffer)
{
    const ROAD_PROGRAM *psCase = nullptr;
    for (const ROAD_PROGRAM &sCase : g_asRoadRegionPrograms)
        if (std::strcmp(sCase.pszName, "ComputeScaleExplicitBuffer") == 0)
            psCase = &sCase;
    ASSERT_NE(psCase, nullptr);
    /* The limit, and the entry expected: kind, first dword, count. */
    const struct {
        uint32_t uLimit, eKind, uFirst, uCount;
    } asCases[] = {
        {128, ROAD_MAP_KIND_EXPLICIT_WORDS, 0, 4},
        /* Beside buffer 0's base and the packing's reserve, the four words do not fit in 8. */
        {8, ROAD_MAP_KIND_EXPLICIT_BASE, 0, 2},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE("limit " + std::to_string(sCase.uLimit));
        CHILD_RESULT sChild =
            RunInChild([&] { return CompileInChild(*psCase, g_sDefaultVariant, sCase.uLimit); });
        ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
        COMPILE_REPORT sReport = ParseReport(sChild.sText);
        ASSERT_EQ(sReport.uStatus, (uint32_t)UF_OK) << sChild.sText;
        std::vector<std::vector<uint32_t>> aauExplicit;
        for (const std::vector<uint32_t> &e : sReport.aauConstants) {
            if (e[0] == ROAD_MAP_KIND_EXPLICIT_WORDS || e[0] == ROAD_MAP_KIND_EXPLICIT_BASE)
                aauExplicit.push_back(e);
            else
                EXPECT_NE(e[5], UF_CONSTBUFFERID_EXPLICIT_FIRST) << "a map entry of buffer 31";
        }
        ASSERT_EQ(aauExplicit.size(), 1u) << sChild.sText;
        EXPECT_EQ(aauExplicit[0][0], sCase.eKind);
        EXPECT_EQ(aauExplicit[0][1], sCase.uFirst);
        EXPECT_EQ(aauExplicit[0][2], UF_CONSTBUFFERID_EXPLICIT_FIRST);
        EXPECT_EQ(aauExplicit[0][4], sCase.uCount);

        if (sCase.eKind == ROAD_MAP_KIND_EXPLICIT_BASE) {
            /* The pair lies apart from every other in-register constant. */
            for (const std::vector<uint32_t> &e : sReport.aauConstants) {
                if (e[0] < ROAD_MAP_KIND_EXPLICIT_WORDS) {
                    EXPECT_TRUE(e[3] + e[4] <= aauExplicit[0][3] || e[3] >= aauExplicit[0][3] + 2);
                }
            }
            continue;
        }
        RUN_VERDICT sVerdict = RunBothInterpreters(*psCase, 86, sCase.uLimit);
        EXPECT_EQ(sVerdict.sFailure, "");
        EXPECT_EQ(sVerdict.sSkip, "");
        EXPECT_EQ(sVerdict.uOutputs, 4u);
    }
}

/* A pixel program compiled for multisampled rendering with per-sample shading asked for, the
 * phase split allowed and one varying register (or none) read at the sample position: the status
 * and the modes of its two phases. */
const uint32_t NO_SAMPLE_VARYING = ~0u;
std::string CompileAtSampleRateInChild(const char *pszName, uint32_t eMode, uint32_t uSampleVarying)
{
    const ROAD_PROGRAM *psCase = FindRoadProgram(pszName);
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
    /* The colour factor codes of the record: source alpha and its complement, a constant
     * colour and one, zero and the source colour (the destination times the source). */
    /* A plain write: CTRL0 1, no factors. */
    const uint32_t PLAIN_WRITE = ~0u;
    const struct {
        const char *pszName;
        uint32_t uSrcFactor, uDestFactor;
    } asCases[] = {
        {"PixelHardwareBlendU8888", 4, 5},
        {"PixelHardwareBlendF16", 4, 5},
        {"PixelHardwareBlendConstant", 11, 1},
        /* Blends the programs compute in their own arithmetic. */
        {"PixelArithmeticBlendU8888", 4, 5},
        {"PixelArithmeticBlendF16", 0, 2},
        /* A colour packed as UNORM8 and written as it is. */
        {"PixelPackedColourU8888", PLAIN_WRITE, PLAIN_WRITE},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        const ROAD_PROGRAM *psCase = FindRoadProgram(c.pszName);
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
            const ISA_INST_PSB_WR &sWr = sInst.u.sPSBWRInst;
            const uint32_t uMode = c.uSrcFactor == PLAIN_WRITE ? 1u : 0u;
            if (sInst.uInstType == ISA_PSB_WR && sWr.CTRL0 == uMode &&
                sWr.SRC0_REG.eBank != ISA_REGISTER_BANK_NONE) {
                uBlends++;
                if (uMode == 0) {
                    EXPECT_EQ(sWr.BLEND0, (uint32_t)QLU_ALPHA_BLEND_OPERATION_ADD);
                    EXPECT_EQ(sWr.BLEND2, c.uSrcFactor);
                    EXPECT_EQ(sWr.BLEND3, c.uDestFactor);
                }
            }
            uAt = uEnd + 1;
        }
        EXPECT_EQ(uBlends, 1u) << Disassemble(sReport.auMainCode);
    }
}

/* Compiles the named program of a table through the export and decodes its main code. */
void CompileAndDecode(const ROAD_PROGRAM *pasTable, size_t uCount, const char *pszName,
                      COMPILE_REPORT *psReport, std::vector<ISA_INST> *pasInsts)
{
    const ROAD_PROGRAM *psCase = nullptr;
    for (size_t uCase = 0; uCase < uCount; uCase++)
        if (std::strcmp(pasTable[uCase].pszName, pszName) == 0)
            psCase = &pasTable[uCase];
    ASSERT_NE(psCase, nullptr);
    CHILD_RESULT sChild = RunInChild([&] { return CompileInChild(*psCase, g_sDefaultVariant); });
    ASSERT_TRUE(sChild.bExited) << "the compile " << sChild.Ending();
    *psReport = ParseReport(sChild.sText);
    ASSERT_EQ(psReport->uStatus, (unsigned)UF_OK) << psReport->sPrinted;
    const std::vector<uint32_t> &auCode = psReport->auMainCode;
    for (size_t uAt = 0; uAt < auCode.size();) {
        size_t uEnd = uAt;
        while (uEnd + 1 < auCode.size() && (auCode[uEnd] >> 31) == 0)
            uEnd++;
        ISA_INST sInst;
        ASSERT_TRUE(hwinst_test::Decode(&auCode[uAt], (uint32_t)(uEnd - uAt + 1), &sInst));
        pasInsts->push_back(sInst);
        uAt = uEnd + 1;
    }
}

/* Discards drop the pixels whose varyings fail the test and keep the others: over seeded
 * primitives, some quads are dropped in part, and both forms drop the same pixels. */
TEST(RoadUniflexHwRunPixel, DiscardsDropTheSamePixelsBothWays)
{
    for (const char *pszName : {"PixelDiscard", "PixelDiscardBeforeLoop"}) {
        SCOPED_TRACE(pszName);
        const ROAD_PROGRAM *psCase = FindRoadProgram(pszName);
        ASSERT_NE(psCase, nullptr);
        uint32_t uPartlyDropped = 0;
        for (uint32_t uSeed = 0; uSeed < 16; uSeed++) {
            RUN_VERDICT sVerdict = RunBothInterpreters(*psCase, uSeed);
            ASSERT_EQ(sVerdict.sFailure, "") << "seed " << uSeed;
            ASSERT_EQ(sVerdict.sSkip, "") << "seed " << uSeed;
            uPartlyDropped += sVerdict.uDiscarded > 0 && sVerdict.uDiscarded < 4;
        }
        EXPECT_GT(uPartlyDropped, 0u);
    }
}

/* The named road programs run both ways and agree for seeds 0-7. */
void ExpectAgreeOverSeeds(std::initializer_list<const char *> apszNames)
{
    for (const char *pszName : apszNames) {
        SCOPED_TRACE(pszName);
        const ROAD_PROGRAM *psCase = FindRoadProgram(pszName);
        ASSERT_NE(psCase, nullptr);
        for (uint32_t uSeed = 0; uSeed < 8; uSeed++) {
            RUN_VERDICT sVerdict = RunBothInterpreters(*psCase, uSeed);
            ASSERT_EQ(sVerdict.sFailure, "") << "seed " << uSeed;
            ASSERT_EQ(sVerdict.sSkip, "") << "seed " << uSeed;
            EXPECT_GT(sVerdict.uOutputs, 0u);
        }
    }
}

/* Blends into each kind of target and quad derivatives compute the same both ways over seeded
 * primitives and colours, not only the road's one. */
TEST(RoadUniflexHwRunPixel, BlendsAndDerivativesAgreeOverSeeds)
{
    ExpectAgreeOverSeeds({"PixelBlendAlpha", "PixelHardwareBlendU8888", "PixelHardwareBlendF16",
                          "PixelArithmeticBlendU8888", "PixelArithmeticBlendF16",
                          "PixelDestinationSquaredU8888", "PixelCoarseDerivatives",
                          "PixelDerivativesOfAProduct", "PixelHardwareBlendConstant"});
}

/* Packs into bytes, halves and 16-bit pairs and their unpacks, single fields and fields chosen
 * by a whole-register source, compute the same both ways, keeping the fields a pack leaves. */
TEST(RoadUniflexHwRunPixel, PacksAndUnpacksAgreeOverSeeds)
{
    ExpectAgreeOverSeeds({"VertexRoundedBytePack", "PixelPackUnpackFormats",
                          "PixelUnpackSingleComponents", "PixelUnpackOneOfWholeRegister"});
}

/* Samples of the road's texture, at the nearest texel and filtered bilinearly, compute the
 * same both ways, in a vertex program (at an explicit level) and in pixel programs (at
 * iterated coordinates; biased, projected and compared). */
TEST(RoadUniflexHwRunSampling, NearestAndLinearSamplesAgree)
{
    for (const char *pszName : {"VertexTexture", "PixelTexture", "PixelTextureTimesVarying",
                                "PixelBiasedProjectedComparedSamples"}) {
        const ROAD_PROGRAM *psCase = FindRoadProgram(pszName);
        ASSERT_NE(psCase, nullptr) << pszName;
        for (bool bLinear : {false, true}) {
            SCOPED_TRACE(std::string(pszName) + (bLinear ? " linear" : " nearest"));
            RUN_VERDICT sVerdict = RunBothInterpreters(*psCase, 86, 0, bLinear);
            EXPECT_EQ(sVerdict.sFailure, "");
            EXPECT_EQ(sVerdict.sSkip, "");
            EXPECT_GT(sVerdict.uOutputs, 0u);
        }
    }
}

/* A sample the instruction's flag makes compare takes its reference from the channel after the
 * coordinates, and its states from integer registers; over seeded varyings the reference falls
 * on either side of the texels. */
TEST(RoadUniflexHwRunSampling, ForcedComparisonsAgreeOverSeeds)
{
    ExpectAgreeOverSeeds({"PixelStateInRegisters"});
}

/* A pixel program's iteration list tells the driver what to load into each coefficient set: the
 * W plane, runs of up to four varying components, and the point-sprite coordinates as one run from
 * the first on, however the program reads them. */
TEST(RoadUniflexHwIteration, TheListNamesWhatEachCoefficientSetHolds)
{
    const struct {
        const char *pszName;
        const char *pszList; /* kind, first set, first component, count; per entry */
    } asCases[] = {
        {"PixelConstantColour", ""},
        /* The components are read, and given their sets, in turn from each varying. */
        {"PixelTwoVaryingsDividedByW",
         " 6 0 0 1 0 1 0 1 0 2 4 1 0 3 1 1 0 4 5 1 0 5 2 1 0 6 6 1 0 7 3 1 0 8 7 1"},
        /* A 2D sample reads two of the four components. */
        {"PixelTexture", " 6 0 0 1 0 1 0 2"},
        /* Components 0, 2 and 4 read: no two follow one another. */
        {"PixelIntegerSelect", " 6 0 0 1 0 1 0 1 0 2 2 1 0 3 4 1"},
        {"PixelSpriteCoordinatesSummedInALoop", " 5 0 0 4"},
        /* One coordinate read through an index the instances share. */
        {"PixelShadowReferenceFromASpriteCoordinateIndexedByAConstant", " 6 0 0 1 0 1 0 4 5 5 0 4"},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        COMPILE_REPORT sReport;
        std::vector<ISA_INST> asInsts;
        CompileAndDecode(g_asRoadPrograms, std::size(g_asRoadPrograms), c.pszName, &sReport,
                         &asInsts);
        std::string sList;
        for (const UNIFLEX_HW_ITERATION &sIter : sReport.asIterations)
            for (uint32_t uWord :
                 {sIter.eIterationType, sIter.uDest, sIter.uSrcStart, sIter.uCount})
                sList += " " + std::to_string(uWord);
        EXPECT_EQ(sList, c.pszList);
    }
}

/* Sample coordinates a program computes in half precision are packed into the halves of one
 * register: the float unit writes F16 halves, where without the packing every float write of
 * the program would be of a whole register. */
TEST(RoadUniflexHwHalf, CoordinatesComputedInHalvesAreWrittenAsHalves)
{
    const uint32_t FOP_FMT_WHOLE = 2;
    COMPILE_REPORT sReport;
    std::vector<ISA_INST> asInsts;
    CompileAndDecode(g_asRoadHalfPrograms, std::size(g_asRoadHalfPrograms),
                     "PixelHalfScaledCoordinates", &sReport, &asInsts);
    uint32_t uHalfWrites = 0;
    for (const ISA_INST &sInst : asInsts)
        if (sInst.uInstType == ISA_FOP && sInst.u.sFOPInst.DST0_FMT != FOP_FMT_WHOLE)
            uHalfWrites++;
    EXPECT_GT(uHalfWrites, 0u) << Disassemble(sReport.auMainCode);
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
