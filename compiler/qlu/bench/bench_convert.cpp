/*
 * Cost of the Uniflex conversion as a program grows: nested IF/loop programs,
 * programs of many CALLs to as many functions, and sampling-heavy blocks
 * (converted and then run through the texture passes), 1,000 to 256,000
 * input instructions, each size in a child process of its own (time and
 * peak memory per size, and the exponent fitted over 4,000 and up).
 *
 * qlu_bench_convert [shape] [largest size]
 */
#include <stdlib.h>
#include <string.h>

#include "bench_state.h"
#include "frontend/icvt.h"
#include "growth_bench.h"
#include "ir/vregister.h"
#include "test_state.h"
#include "texture/filteremu.h"
#include "texture/qlutexture.h"
#include "uniflex_builder.h"

using namespace uf;

namespace {

/* Groups of a loop holding an IF holding a loop holding an IF, ten records each
 * (ordinary instructions would measure their own converters, not the walk). */
void NestedControlFlow(UfProgram &p, uint32_t uCount)
{
    p.Main();
    for (uint32_t uDone = 0; uDone + 12 <= uCount; uDone += 10) {
        p.Add(UFOP_GLSLLOOP);
        p.Add(UFOP_IFNZBIT, TD(0, ""), {TS(0, "x", UF_REGFORMAT_U32)});
        p.Add(UFOP_GLSLLOOP);
        p.Add(UFOP_IFNZBIT, TD(0, ""), {TS(1, "x", UF_REGFORMAT_U32)});
        p.Add(UFOP_BREAK);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_BREAKNZBIT, TD(0, ""), {TS(2, "x", UF_REGFORMAT_U32)});
        p.Add(UFOP_GLSLENDLOOP);
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_GLSLENDLOOP);
    }
    p.Add(UFOP_RET);
}

/* A main function calling uCount / 3 functions that only return. */
void ManyCalls(UfProgram &p, uint32_t uCount)
{
    uint32_t uFunctions = uCount / 3;
    p.Main();
    for (uint32_t uFunc = 0; uFunc < uFunctions; uFunc++)
        p.Add(UFOP_CALL, TD(0, ""), {Label((int32_t)uFunc)});
    p.Add(UFOP_RET);
    for (uint32_t uFunc = 0; uFunc < uFunctions; uFunc++) {
        p.Label((int32_t)uFunc);
        p.Add(UFOP_RET);
    }
}

/* Label-based flow: blocks by label, each jumping to the next one. */
void LabelledBlocks(UfProgram &p, uint32_t uCount)
{
    uint32_t uBlocks = uCount / 2;
    p.Main();
    for (uint32_t uBlock = 0; uBlock < uBlocks; uBlock++) {
        p.Add(UFOP_BLOCK, TD(0, ""), {Label((int32_t)uBlock)});
        p.Add(UFOP_JUMP, TD(0, ""), {Label((int32_t)uBlock + 1)});
    }
    p.Add(UFOP_BLOCK, TD(0, ""), {Label((int32_t)uBlocks)});
    p.Add(UFOP_RET);
}

/* One block of samples with their coordinate arithmetic, eight records a group: scaled
 * coordinates, a plain, a biased and a projected sample, each summed up; every fourth group's
 * plain sample asks for its linear filtering in shader code. */
void Sampling(UfProgram &p, uint32_t uCount)
{
    const uint32_t SAMPLE_FLAG_LINEAR_FILTER = 1u << 26;
    UNIFLEX_REGISTER sDim =
        Reg(UFREG_TYPE_IMAGE_DIMENSIONALITY, UNIFLEX_DIMENSIONALITY_TYPE_2D, UF_REGFORMAT_U32);
    UNIFLEX_REGISTER sSampler = Imm(1), sTexture = Imm(2), sNoOffsets = Imm(0);
    p.Main();
    p.Add(UFOP_MOV, TD(4), {ImmF(0.0f)});
    uint32_t uGroup = 0;
    for (uint32_t uDone = 0; uDone + 10 <= uCount; uDone += 8, uGroup++) {
        p.Add(UFOP_MAD, TD(2), {TS(0), ImmF(0.5f), ImmF(0.25f)});
        UNIFLEX_INPUT_INST &sPlain =
            p.Add(UFOP_LD, TD(3), {TS(2), sSampler, sTexture, sNoOffsets, sDim, Imm(0)});
        if (uGroup % 4 == 0)
            sPlain.uFlags |= SAMPLE_FLAG_LINEAR_FILTER;
        p.Add(UFOP_ADD, TD(4), {TS(4), TS(3)});
        p.Add(UFOP_LDB, TD(3), {TS(2), sSampler, sTexture, ImmF(1.0f), sNoOffsets, sDim, Imm(0)});
        p.Add(UFOP_ADD, TD(4), {TS(4), TS(3)});
        p.Add(UFOP_LDP, TD(3, "x"), {TS(2), sSampler, sTexture, sNoOffsets, sDim, Imm(0)});
        p.Add(UFOP_ADD, TD(4), {TS(4), TS(3, "xxxx")});
        p.Add(UFOP_MOV, TD(1), {TS(4)});
    }
    p.Add(UFOP_RET);
}

/* The texture passes over the converted program. */
void TexturePasses(COMPILER_STATE *psState)
{
    BuildAllPredecessorLists(psState);
    EmulateTextureFilters(psState);
    CheckSampleInstructions(psState);
    SolveImageStateDataflow(psState);
    FoldProjectionIntoSamples(psState);
    FinishSampleInstructions(psState);
}

struct Shape {
    const char *pszName;
    void (*pfnGenerate)(UfProgram &, uint32_t);
    void (*pfnAfter)(COMPILER_STATE *); /* passes timed with the conversion, or none */
};

const Shape kShapes[] = {{"nested-if-loop", NestedControlFlow, nullptr},
                         {"many-calls", ManyCalls, nullptr},
                         {"labelled-blocks", LabelledBlocks, nullptr},
                         {"sampling", Sampling, TexturePasses}};

GrowthSample Convert(const Shape &sShape, uint32_t uCount)
{
    UfProgram p;
    sShape.pfnGenerate(p, uCount);
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    f.params.uNumAvailableTemporaries = 100;
    COMPILER_STATE *psState = f.state.get();
    /* As the conversion tests set the state up: a program of the kind with no set-up of its own. */
    bool bAccepted = f.Run([&] {
        SetupCompileState(psState, nullptr, &f.params);
        CreateVRegisterTables(psState);
        /* The texture passes read the use-def chains the conversion keeps. */
        if (sShape.pfnAfter != nullptr)
            psState->uFlags2 |=
                QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
    }) == UF_OK;
    f.params.eShaderType = QLU_SHADERTYPE_RESERVED6;
    psState->uTotalLines = QLU_UNDEF;
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] {
        ConvertUniflexProgram(p.First(), psState);
        if (sShape.pfnAfter != nullptr)
            sShape.pfnAfter(psState);
    }) == UF_OK;
    ShowRefusedRun(f, bAccepted);
    /* The fixture's allocator frees what the conversion made. */
    return GrowthSample{SecondsSince(sStart), bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    const char *pszOnly = iArgs > 1 ? ppszArgs[1] : NULL;
    uint32_t uLargest = iArgs > 2 ? (uint32_t)strtoul(ppszArgs[2], NULL, 10) : 256000;
    for (const Shape &sShape : kShapes) {
        if (pszOnly != NULL && strcmp(pszOnly, sShape.pszName) != 0 && strcmp(pszOnly, "all") != 0)
            continue;
        RunGrowthSeries(sShape.pszName, "instructions", 1000, uLargest,
                        [&](uint32_t uCount) { return Convert(sShape, uCount); });
    }
    return 0;
}
