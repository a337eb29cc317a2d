/*
 * Uniflex programs through QTSUniFlexCompileToHw, past the conversion into
 * the compile pipeline. The input is a program in the compact form of
 * uniflex_fuzz_format.h.
 *
 * The conversion is run alone first: a program it refuses, with whatever
 * status, has ended normally. A program it accepts is then compiled through
 * the exported entry, which should end with UF_OK, with an error that is not an
 * internal one, or at a pass the library does not build yet (its line says
 * "... is not available in this build"), or at one of the checks the road
 * tests record as open faults. Crashes, sanitizer reports and leaks are
 * findings. With QLU_FUZZ_CHECKS_ARE_FINDINGS set, any other end, an internal
 * check of code that exists, is a finding too: the target prints the line and
 * aborts. Run it with a time limit per
 * input (scripts/fuzz passes -timeout), as a program that loops in a pass is
 * a finding too.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compiler_state.h"
#include "frontend/icvt.h"
#include "fuzz_context.h"
#include "services.h"
#include "uniflex.h"
#include "uniflex_fuzz_format.h"

namespace {

using qlu_fuzz::g_sPrinted;

/* Whether the conversion alone accepts the program; its blocks go back
 * either way. */
bool ConversionAccepts(UNIFLEX_CONTEXT *psContext, const UNIFLEX_INPUT_INST *psFirst,
                       const UNIFLEX_SA_OFFSETS *psParams)
{
    COMPILER_STATE *psState = new COMPILER_STATE();
    psState->psContext = psContext;
    psState->bExceptionReturnValid = 1;
    psState->psSAOffsets = psParams;
    bool bAccepted;
    try {
        SetupCompileState(psState, nullptr, psParams);
        SetupProgramStructures(psState);
        ConvertUniflexProgram(psFirst, psState);
        bAccepted = true;
    } catch (const QLU_ABORT_EXCEPTION &) {
        bAccepted = false;
    }
    ReleaseAllAllocations(psState);
    delete psState;
    return bAccepted;
}

bool EndedAtAPassNotBuilt(const std::string &sPrinted)
{
    return sPrinted.find(": UF_ERR_INTERNAL: ") != std::string::npos &&
           sPrinted.find(" is not available in this build ***") != std::string::npos;
}

/* The internal checks where whole programs of the road tests are known to end today, each a
 * fault still open in the register allocator or the assembler (the road tests record which
 * program ends where). Reaching one is not a new finding; a line is removed once its fault is
 * mended. Crashes, sanitizer reports, leaks and every other check stay findings. */
const char *const g_apszKnownOpenChecks[] = {
    "sReplaceArg.uNumber == uOffsetValueInDwords",
    "bHasBank",
};

bool EndedAtAKnownOpenCheck(const std::string &sPrinted)
{
    for (const char *pszCheck : g_apszKnownOpenChecks) {
        const std::string sLine = std::string(": UF_ERR_INTERNAL: ") + pszCheck;
        size_t uAt = sPrinted.find(sLine);
        if (uAt == std::string::npos)
            continue;
        /* The whole check, with or without the encoder's detail after it. */
        const std::string sRest = sPrinted.substr(uAt + sLine.size(), 2);
        if (sRest == " *" || sRest == " (")
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *puData, size_t uSize)
{
    static UNIFLEX_CONTEXT *psContext =
        QTSUniFlexCreateContext(nullptr, qlu_fuzz::Alloc, qlu_fuzz::Free, nullptr,
                                qlu_fuzz::PrintInto, nullptr, nullptr, nullptr);
    std::vector<UNIFLEX_INPUT_INST> asInsts;
    uint32_t eShaderType = 0;
    qlu_fuzz::ReadProgram(puData, uSize, &asInsts, &eShaderType);
    if (asInsts.empty())
        return 0;
    UNIFLEX_SA_OFFSETS sParams;
    qlu_fuzz::SetCompileParams(&sParams, eShaderType);

    g_sPrinted.clear();
    if (!ConversionAccepts(psContext, asInsts.data(), &sParams))
        return 0;

    g_sPrinted.clear();
    UNIFLEX_HW sHw;
    std::memset(&sHw, 0, sizeof(sHw));
    uint32_t uStatus = QTSUniFlexCompileToHw(psContext, asInsts.data(), nullptr, &sParams, &sHw);
    if (uStatus == UF_OK) {
        QTSCleanupUniflexHw(psContext, &sHw);
        return 0;
    }
    if (uStatus != UF_ERR_INTERNAL || EndedAtAPassNotBuilt(g_sPrinted) ||
        EndedAtAKnownOpenCheck(g_sPrinted))
        return 0;
    /* The caller got UF_ERR_INTERNAL, not a crash. While the later passes are young the short
     * runs of CI look for crashes, sanitizer reports, leaks and hangs only; a developer hunting
     * the checks themselves sets QLU_FUZZ_CHECKS_ARE_FINDINGS. */
    static const bool s_bChecksAreFindings = std::getenv("QLU_FUZZ_CHECKS_ARE_FINDINGS") != nullptr;
    if (!s_bChecksAreFindings)
        return 0;
    std::fprintf(stderr, "a converted program ended at an internal check:%s\n", g_sPrinted.c_str());
    std::abort();
}
