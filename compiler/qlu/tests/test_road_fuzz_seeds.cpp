/*
 * The programs the Uniflex fuzz target once stopped at, kept among its seeds
 * under the name of their fault: each still compiles through the export to
 * hardware code or to an error that is not an internal one. The fuzz runs of
 * CI take internal checks as ends, so this is where such a fault shows again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/fuzz_context.h"
#include "../fuzz/uniflex_fuzz_format.h"
#include "qlu.h"

namespace {

using qlu_fuzz::g_sPrinted;

/* The seeds named for a fault; those the road tests write start "road_". */
std::vector<std::string> KeptFindings()
{
    std::vector<std::string> asNames;
    DIR *psDir = opendir(KT4N_TEST_SOURCE_DIR "/fuzz/corpus/uniflex");
    if (psDir == nullptr)
        return asNames;
    while (const dirent *psEntry = readdir(psDir)) {
        std::string sName = psEntry->d_name;
        if (sName[0] != '.' && sName.rfind("road_", 0) != 0)
            asNames.push_back(sName);
    }
    closedir(psDir);
    return asNames;
}

TEST(RoadUniflexHwFuzzSeeds, KeptFindingsEndWithoutAnInternalError)
{
    std::vector<std::string> asNames = KeptFindings();
    ASSERT_FALSE(asNames.empty());
    UNIFLEX_CONTEXT *psContext =
        QTSUniFlexCreateContext(nullptr, qlu_fuzz::Alloc, qlu_fuzz::Free, nullptr,
                                qlu_fuzz::PrintInto, nullptr, nullptr, nullptr);
    ASSERT_NE(psContext, nullptr);
    for (const std::string &sName : asNames) {
        SCOPED_TRACE(sName);
        std::ifstream sIn(KT4N_TEST_SOURCE_DIR "/fuzz/corpus/uniflex/" + sName, std::ios::binary);
        std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(sIn)),
                                    std::istreambuf_iterator<char>());
        std::vector<UNIFLEX_INPUT_INST> asInsts;
        uint32_t eShaderType = 0;
        qlu_fuzz::ReadProgram(aBytes.data(), aBytes.size(), &asInsts, &eShaderType);
        ASSERT_FALSE(asInsts.empty());
        UNIFLEX_SA_OFFSETS sParams;
        qlu_fuzz::SetCompileParams(&sParams, eShaderType);
        UNIFLEX_HW sHw;
        std::memset(&sHw, 0, sizeof(sHw));
        g_sPrinted.clear();
        uint32_t uStatus =
            QTSUniFlexCompileToHw(psContext, asInsts.data(), nullptr, &sParams, &sHw);
        EXPECT_NE(uStatus, (uint32_t)UF_ERR_INTERNAL) << g_sPrinted;
        if (uStatus == UF_OK)
            QTSCleanupUniflexHw(psContext, &sHw);
    }
    QTSUniFlexDestroyContext(psContext);
}

} // namespace
