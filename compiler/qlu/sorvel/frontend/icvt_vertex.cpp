/*
 * Inputs and outputs of the vertex-generating stages. Before the main
 * function is converted, the program's inputs are bound to fixed hardware
 * registers and its outputs get their intermediate registers, in the packed
 * order the hardware reads them; afterwards every geometry EMIT is completed
 * with the outputs it sends, or the output registers of a vertex or domain
 * program are bound. Also the per-stage dispatch of the set-up before and
 * the completion after conversion, and the output operand kind.
 */
#include <stdlib.h>
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/srcposition.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

/* Hardware register types of the vertex-stage bindings. */
const uint32_t HWREG_VERTEX_OUTPUT = 7u;
// Stands in for HWREG_VERTEX_OUTPUT as the register type of the output binding when
// UF_REDIRECTVSOUTPUTS is set. BindVertexOutputRegisters makes that choice.
const uint32_t HWREG_REDIRECTED_OUTPUT = 12u;
/* The special register the redirected-output base is computed from. */
const uint32_t SPECIAL_REG_OUTPUT_REDIRECT_INDEX = 7u;

const uint32_t MAX_SHADER_OUTPUTS = 256u;
// Outputs are counted as scalars, four to a register, so the 256 outputs fill a mask of eight
// 32-bit words.
const uint32_t OUTPUT_MASK_WORDS = MAX_SHADER_OUTPUTS / 32u;

/* Output kind descriptor bits that do not take part in the class match. */
const uint16_t OUTPUT_KIND_IGNORED = (1u << 13) | (1u << 14);
// When both bits are set, PackOutputs drops bit 5 and lets bit 6 decide. A kind of 0x0061 is thus
// matched as 0x0041; left whole it would fit neither 0x0041 nor 0x0021.
const uint16_t OUTPUT_KIND_BIT5 = 1u << 5;
const uint16_t OUTPUT_KIND_BIT6 = 1u << 6;

/* The output classes in packing order; streams of a multi-stream geometry
 * program have no class 0x8000. */
const uint16_t g_auOutputClasses[] = {0x0008, 0x0011, 0x0041, 0x0021, 0x0081, 0x0101,
                                      0x0012, 0x0042, 0x0022, 0x0082, 0x0102, 0x8000,
                                      0x0400, 0x0800, 0x1000, 0x0004, 0x0200};
const uint16_t OUTPUT_CLASS_SINGLE_STREAM_ONLY = 0x8000;

// The bit is found by word and remainder, so bit 37 is bit 5 of word 1. No bound is checked here:
// the caller must keep uBit inside the mask.
bool TestBit(const uint32_t *auMask, uint32_t uBit)
{
    return (auMask[uBit / 32] >> (uBit % 32)) & 1u;
}

uint32_t CountBits(const uint32_t *auMask, uint32_t uWords)
{
    uint32_t uCount = 0;
    for (uint32_t uWord = 0; uWord < uWords; uWord++)
        uCount += (uint32_t)__builtin_popcount(auMask[uWord]);
    return uCount;
}

uint32_t ShaderType(const COMPILER_STATE *psState)
{
    return psState->psSAOffsets->eShaderType;
}

/*
 * Gives each output of auMask whose kind matches a class, class by class,
 * the next packed index: in auRemap by its position among the outputs of
 * the mask (when given) and per scalar output. A used output whose kind
 * matches no class (a caller that gives no kinds at all, as the GLSL and
 * SPIR-V front ends do for varying slots) is packed after every classed
 * one, in scalar order, rather than losing its writes. Returns how many got
 * one.
 */
uint32_t PackOutputs(COMPILER_STATE *psState, const uint32_t *auMask, uint32_t *auRemap,
                     bool bMultiStream)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    uint32_t uNext = 0;
    bool abPacked[MAX_SHADER_OUTPUTS] = {};
    auto Pack = [&](uint32_t uOutput, uint32_t uPosition) {
        QLU_ASSERT(psState, uNext < MAX_SHADER_OUTPUTS);
        // The two tables have different keys. auRemap is dense, with one entry for each set bit of
        // the mask, while auOutputRemap is indexed by the scalar output itself and shared by all
        // calls, so an output found in several stream masks keeps the index of the last call.
        if (auRemap != NULL)
            auRemap[uPosition] = uNext;
        psVS->auOutputRemap[uOutput] = uNext;
        abPacked[uOutput] = true;
        uNext++;
    };
    // The outer loop runs over classes, so the packed order follows the class table first and the
    // scalar number only within a class. With outputs 0, 1 and 5 of kinds 0x0010, 0x0008 and 0,
    // output 1 gets index 0, output 0 gets index 1 and output 5, which has no class, gets index 2;
    // auRemap becomes {1, 0, 2}.
    for (uint16_t uClass : g_auOutputClasses) {
        if (bMultiStream && uClass == OUTPUT_CLASS_SINGLE_STREAM_ONLY)
            continue;
        uint32_t uPosition = 0;
        for (uint32_t uOutput = 0; uOutput < MAX_SHADER_OUTPUTS; uOutput++) {
            if (!TestBit(auMask, uOutput))
                continue;
            uint16_t uKind = psState->psSAOffsets->auOutputKind[uOutput] & ~OUTPUT_KIND_IGNORED;
            if ((uKind & OUTPUT_KIND_BIT6) != 0)
                uKind &= ~OUTPUT_KIND_BIT5;
            // A kind fits a class when it has no bit outside it, so 0x0001, 0x0010 and 0x0011 all
            // fit class 0x0011. A kind may fit several classes, 0x0001 for instance; abPacked
            // makes the first one in the table win and keeps an output from getting two indices.
            if (!abPacked[uOutput] && uKind != 0 && (uKind & ~uClass) == 0)
                Pack(uOutput, uPosition);
            // The position advances for every output in the mask, packed or not, because it has to
            // name the same output in each pass and in FillEmitSources, which counts the mask in
            // the same way.
            uPosition++;
        }
    }
    uint32_t uPosition = 0;
    for (uint32_t uOutput = 0; uOutput < MAX_SHADER_OUTPUTS; uOutput++) {
        if (!TestBit(auMask, uOutput))
            continue;
        // Whatever no class took is placed here, so after this loop each output of the mask has an
        // index and the result equals the number of set bits.
        if (!abPacked[uOutput])
            Pack(uOutput, uPosition);
        uPosition++;
    }
    return uNext;
}

void PackVertexStageOutputs(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    bool bMultiStream = ShaderType(psState) == QLU_SHADERTYPE_GEOMETRY && psVS->bMultiStream;
    const uint32_t *auToPack = psState->auUsedOutputMaskWide;
    // With several streams only the rasterised one gets a position table. If no stream is
    // rasterised, auVSOutputRemap stays NULL and the count stays zero, as SetupVertexStageOutputs
    // left them.
    if (bMultiStream) {
        auToPack = NULL;
        if (psSAOffsets->uRastStream != QLU_UNDEF) {
            QLU_ASSERT(psState, psSAOffsets->uRastStream < UF_GS_MAX_STREAM_COUNT);
            auToPack = psVS->aauStreamUsedOutputMask[psSAOffsets->uRastStream];
        }
    }
    if (auToPack != NULL) {
        psVS->uVSOutputRemapCount = CountBits(auToPack, OUTPUT_MASK_WORDS);
        psVS->auVSOutputRemap =
            (uint32_t *)PoolAlloc(psState, psVS->uVSOutputRemapCount * (uint32_t)sizeof(uint32_t));
        for (uint32_t uIdx = 0; uIdx < psVS->uVSOutputRemapCount; uIdx++)
            psVS->auVSOutputRemap[uIdx] = QLU_UNDEF;
        // The last argument is false even for the rasterised stream of a multi-stream program, so
        // class 0x8000 keeps its place in this table. The loop over the enabled streams below
        // passes true and writes only auOutputRemap.
        uint32_t uPacked = PackOutputs(psState, auToPack, psVS->auVSOutputRemap, false);
        if (!bMultiStream)
            psVS->uPackedOutputCount = uPacked;
    }
    if (bMultiStream)
        for (uint32_t uStream = 0; uStream < UF_GS_MAX_STREAM_COUNT; uStream++)
            if (psSAOffsets->abStreamEnabled[uStream] != 0)
                PackOutputs(psState, psVS->aauStreamUsedOutputMask[uStream], NULL, true);
}

/* The highest set bit of a 256-bit mask, or QLU_UNDEF when it is empty. */
uint32_t HighestOutput(const uint32_t *auMask)
{
    // The words are searched from the top, and the zero test must come first because __builtin_clz
    // is undefined for zero. If word 1 holds 0x10 and the higher words are empty, the result is 32
    // + 31 - 27 = 36.
    for (uint32_t uWord = OUTPUT_MASK_WORDS; uWord-- > 0;)
        if (auMask[uWord] != 0)
            return 32 * uWord + 31 - (uint32_t)__builtin_clz(auMask[uWord]);
    return QLU_UNDEF;
}

void SetupGeometryRegisters(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    // The pair is reserved before conversion, and CompleteEmits ties it to the hardware registers
    // afterwards. The second number is derived from the first, so the two must be consecutive.
    psVS->auGeometryRegTemp[0] = GetNextTempRegisters(psState, 2);
    psVS->auGeometryRegTemp[1] = psVS->auGeometryRegTemp[0] + 1;
}

void BindGeometryRegister(COMPILER_STATE *psState, uint32_t uReg)
{
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT, uReg,
                    1, psState->sShader.psVS->auGeometryRegTemp[uReg], QLU_UNDEF, 0);
}

void CompleteEmits(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    FUNC *psMain = psState->psMainFirstFragment;
    QLU_ASSERT(psState, psMain != NULL);
    // One temporary runs through all emits and cuts: each reads it as source 0 and writes it as
    // its destination. That makes every one depend on the state left by the one before, which ties
    // them to program order.
    ARG sEmitState = MakeNewTempArg(psState);
    ARG sInitial = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    CODEBLOCK *psEntry = psMain->sCfg.psEntry;
    // The starting value goes in front of the first instruction of the entry block, so that the
    // state is defined before any emit on any path reads it.
    EmitInst1Src(psState, psEntry, NULL, GetFirstInst(psEntry), IMOV, &sEmitState, &sInitial);

    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IEMIT, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psEmit = OpcodeInstIterator_Current(&sIter);
        // ConvertEmitCut leaves the instruction without its operands. A cut keeps just the state
        // source set here, while FillEmitSources widens the list for operations that send a
        // vertex.
        SetArgumentCount(psState, psEmit, 1);
        if (GetEmitOperation(psState, psEmit) != EMIT_OPERATION_CUT) {
            uint32_t uStream = GetEmitStream(psState, psEmit);
            if (psVS->bMultiStream) {
                QLU_ASSERT(psState, uStream < UF_GS_MAX_STREAM_COUNT);
                bool bRast = uStream == psState->psSAOffsets->uRastStream;
                // Only the rasterised stream is ordered by auVSOutputRemap, as that table was
                // built from its mask. The other streams pass NULL and send their outputs in
                // ascending scalar order.
                FillEmitSources(psState, psEmit, psVS->auStreamUsedOutputCount[uStream],
                                psVS->aauStreamUsedOutputMask[uStream],
                                bRast ? psVS->auVSOutputRemap : NULL);
            } else {
                QLU_ASSERT(psState, psEmit->u.psEmit->uStream == QLU_UNDEF);
                FillEmitSources(psState, psEmit,
                                CountBits(psState->auUsedOutputMaskWide, OUTPUT_MASK_WORDS),
                                psState->auUsedOutputMaskWide, psVS->auVSOutputRemap);
            }
        }
        SetDestCount(psState, psEmit, 1);
        SetDestFromArg(psState, psEmit, 0, &sEmitState);
        SetSrcFromArg(psState, psEmit, 0, &sEmitState);
    }
    OpcodeInstIterator_Finalise(&sIter);

    // Register 0 is bound in every geometry program, register 1 only when it is read. This waits
    // until after conversion, when the flag can reflect what the program used.
    BindGeometryRegister(psState, 0);
    if (psVS->bGeometryReg1Read)
        BindGeometryRegister(psState, 1);
}

void BindVertexOutputRegisters(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    uint32_t uCount = psVS->uVertexShaderOutputRegCount;
    // The count is also zero when SetupVertexStageOutputs returned early for UF_NOENDFLAG. No
    // output is bound then, and psVSOut stays NULL.
    if (uCount == 0)
        return;
    bool bRedirect = (psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0;
    uint32_t uArray = psVS->uOutputRegArrayIdx;
    // The outputs live either in a register array or in a plain run of temporaries, never both.
    // The binding needs the first register of whichever one was set up, and uArray stays QLU_UNDEF
    // for the plain run.
    uint32_t uFirst =
        uArray != QLU_UNDEF ? psState->apsVecArrayReg[uArray]->uBaseReg : psVS->uFirstOutputTemp;
    psVS->psVSOut = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                    bRedirect ? HWREG_REDIRECTED_OUTPUT : HWREG_VERTEX_OUTPUT, 0,
                                    uCount, uFirst, uArray, 0);
}

void FreeOutputRemap(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    // FillEmitSources reads this table, so it may be released only once the emits are complete.
    // The size must be the one given to PoolAlloc in PackVertexStageOutputs.
    if (psVS->auVSOutputRemap != NULL)
        PoolFree(psState, &psVS->auVSOutputRemap,
                 psVS->uVSOutputRemapCount * (uint32_t)sizeof(uint32_t));
}

int CompareRanges(const void *pvA, const void *pvB)
{
    const UNIFLEX_RANGE *psA = (const UNIFLEX_RANGE *)pvA, *psB = (const UNIFLEX_RANGE *)pvB;
    // Comparing instead of subtracting avoids wrap-around of the unsigned starts. Ranges with
    // equal starts may end up in either order, which does no harm because the merge keeps the
    // larger end.
    return psA->uRangeStart < psB->uRangeStart ? -1 : psA->uRangeStart > psB->uRangeStart;
}

/* The private temporary of an output the program does not use. */
uint32_t UnusedOutputTemp(COMPILER_STATE *psState, uint32_t uOutput)
{
    // The temporary is allocated at the first request and remembered, so all accesses to the same
    // unused output share one register. It lies outside the output run and therefore never reaches
    // the bound registers.
    uint32_t *puTemp = &psState->sShader.psVS->auOutputWord[uOutput];
    if (*puTemp == VS_UNUSED_OUTPUT_UNALLOCATED)
        *puTemp = GetNextTempRegister(psState);
    return *puTemp;
}

} // namespace

void EmitRedirectedOutputBase(COMPILER_STATE *psState, const ARG *psSpecialReg)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    ARG sBase = MakeNewTempArg(psState);
    ARG sOffset =
        MakeArg(psState, QLU_REGTYPE_IMMEDIATE, psState->psSAOffsets->uRedirectedOutputOffset);
    EmitInst2Src(psState, psState->psMainFirstFragment->sCfg.psEntry, NULL, NULL, IUMUL16, &sBase,
                 psSpecialReg, &sOffset);
    // ConvertOutputRegister hands this temporary to every access to the output array, so the
    // product is computed once, in the entry block. SetupVertexStageOutputs must clear the field
    // before calling here, not after.
    psVS->uRedirectedOutputBase = sBase.uNumber;
}

void SetupVertexStageOutputs(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    uint32_t eShaderType = ShaderType(psState);
    // These fields are set before anything else because the early return below leaves them as the
    // final state, and later code takes QLU_UNDEF, NULL and zero to mean absent.
    psVS->uRedirectedOutputBase = QLU_UNDEF;
    psVS->uOutputRegArrayIdx = QLU_UNDEF;
    psVS->uFirstOutputTemp = QLU_UNDEF;
    psVS->psVSOut = NULL;
    psVS->auVSOutputRemap = NULL;
    psVS->uVSOutputRemapCount = psVS->uPackedOutputCount = psVS->uVertexShaderOutputRegCount = 0;

    bool bRedirect = (psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0;
    if (bRedirect) {
        // Redirected outputs are addressed from a base known only at run time, which plain
        // temporaries cannot offer. Setting the flag here makes the allocation below choose a
        // register array, and ConvertOutputRegister asserts that redirection never reaches its
        // plain path.
        psState->uInputConvFlags |= INPUT_CONV_FLAG_INDEXED_OUTPUTS;
        if (eShaderType == QLU_SHADERTYPE_VERTEX)
            QLU_ASSERT(psState, (psState->uCompilerFlags & UF_RENAMEVERTEXOUT) == 0);
        QLU_ASSERT(psState,
                   eShaderType == QLU_SHADERTYPE_VERTEX || eShaderType == QLU_SHADERTYPE_DOMAIN);
        ARG sSpecial;
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER,
                                   SPECIAL_REG_OUTPUT_REDIRECT_INDEX, PROGRAM_MAIN, &sSpecial,
                                   false);
        EmitRedirectedOutputBase(psState, &sSpecial);
    }
    // The redirected base has been emitted by now, but no output registers are set up. For a
    // vertex program with this flag, SetupShaderInputFixedRegs binds the inputs as outputs
    // instead.
    if ((psState->uCompilerFlags & UF_NOENDFLAG) != 0)
        return;

    uint32_t uUsedCount = CountBits(psState->auUsedOutputMaskWide, OUTPUT_MASK_WORDS);
    if ((psState->uCompilerFlags & UF_RENAMEVERTEXOUT) != 0 && !bRedirect)
        PackVertexStageOutputs(psState);

    // The size must match the way ConvertOutputRegister numbers outputs. With outputs 0, 1 and 6
    // in use, packed numbering needs three registers, while a geometry program is indexed by
    // scalar number and needs seven.
    uint32_t uCount = uUsedCount;
    if (eShaderType == QLU_SHADERTYPE_GEOMETRY ||
        (psState->uCompilerFlags2 & UF2_UNPACKED_VSOUTPUTS) != 0) {
        uint32_t uHighest = HighestOutput(psState->auUsedOutputMaskWide);
        uCount = uHighest == QLU_UNDEF ? 0 : uHighest + 1;
    }
    psVS->uVertexShaderOutputRegCount = uCount;
    // An array or a run is created only for a nonzero count. With no used outputs both fields stay
    // QLU_UNDEF, and accesses to unused outputs go to private temporaries.
    if ((psState->uInputConvFlags & INPUT_CONV_FLAG_INDEXED_OUTPUTS) != 0 && uCount != 0)
        psVS->uOutputRegArrayIdx =
            AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_OUTPUT, 0, QLU_REGTYPE_TEMP, uCount);
    else if (uCount != 0)
        psVS->uFirstOutputTemp = GetNextTempRegisters(psState, uCount);

    if (psState->apsInputRegisterMap != NULL) {
        CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
        // Each scalar is described as an aligned register plus a channel, so output 6 becomes
        // register number 4, channel 2. This must follow the allocation above, since the
        // conversion reads it. The walk also gives each output outside the used mask its private
        // temporary.
        for (uint32_t uOutput = 0; uOutput < MAX_SHADER_OUTPUTS; uOutput++) {
            UNIFLEX_REGISTER sOutput =
                MakeInputRegister(UFREG_TYPE_OUTPUT, uOutput - uOutput % 4, UF_REGFORMAT_F32);
            ARG sArg;
            ConvertOutputRegister(psState, NULL, psEntry, &sOutput, uOutput % 4, false, &sArg);
            RecordInputRegisterMapping(psState, &sOutput, uOutput % 4, &sArg, false);
        }
    }
}

void FillEmitSources(COMPILER_STATE *psState, INST *psEmitInst, uint32_t uNumOutputs,
                     const uint32_t *auMask, const uint32_t *auRemap)
{
    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    // Source 0 is left for the emit state that CompleteEmits fills in, so the outputs start at
    // source 1.
    SetArgumentCount(psState, psEmitInst, uNumOutputs + 1);
    uint32_t uValidCount = 0;
    for (uint32_t uOutput = 0; uOutput < MAX_SHADER_OUTPUTS; uOutput++) {
        if (!TestBit(auMask, uOutput))
            continue;
        // The mask is walked in ascending order and the table is read by position, as PackOutputs
        // wrote it. For outputs 0, 1 and 5 with the table {1, 0, 2}, output 0 becomes source 2,
        // output 1 source 1 and output 5 source 3.
        uint32_t uSrc = auRemap != NULL ? auRemap[uValidCount] : uValidCount;
        QLU_ASSERT(psState, uSrc != QLU_UNDEF);
        QLU_ASSERT(psState, 1 + uSrc < GetArgumentCount(psEmitInst));
        // A source that is no longer a dummy was filled earlier in this loop, so this catches a
        // table that sends two outputs to the same slot.
        QLU_ASSERT(psState, psEmitInst->asArg[1 + uSrc].uType == QLU_REGTYPE_DUMMY);
        // The register is picked by scalar number and only the source slot is packed. This agrees
        // with the geometry path of ConvertOutputRegister, which does not pack either.
        if (psVS->uOutputRegArrayIdx != QLU_UNDEF)
            SetSrcRegArrayElement(psState, psEmitInst, 1 + uSrc, psVS->uOutputRegArrayIdx, uOutput);
        else
            SetSrc(psState, psEmitInst, 1 + uSrc, QLU_REGTYPE_TEMP,
                   psVS->uFirstOutputTemp + uOutput);
        uValidCount++;
    }
    QLU_ASSERT(psState, uValidCount == uNumOutputs);
}

void FinishVertexStageOutputs(COMPILER_STATE *psState)
{
    uint32_t eShaderType = ShaderType(psState);
    if (eShaderType == QLU_SHADERTYPE_GEOMETRY) {
        CompleteEmits(psState);
    } else {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_VERTEX ||
                                psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_DOMAIN);
        BindVertexOutputRegisters(psState);
    }
    FreeOutputRemap(psState);
}

void CreateInputFixedRegs(COMPILER_STATE *psState, uint32_t eProgram, FIXED_REG **apsTable,
                          uint32_t uFirst, uint32_t uEnd, bool bArray)
{
    // Callers pass the gaps between arrays without checking them, so an empty stretch has to be
    // accepted, and it must not create an array of size zero.
    if (uEnd <= uFirst)
        return;
    uint32_t uArray = QLU_UNDEF, uFirstReg;
    if (bArray) {
        uArray =
            AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_INPUT, 0, QLU_REGTYPE_TEMP, uEnd - uFirst);
        uFirstReg = psState->apsVecArrayReg[uArray]->uBaseReg;
    } else {
        uFirstReg = GetNextTempRegisters(psState, uEnd - uFirst);
    }
    // Each scalar input gets a binding of its own over one register, although the registers are
    // consecutive. For an array, the last argument is the element's offset from the array's start;
    // otherwise uArray stays QLU_UNDEF.
    for (uint32_t uInput = uFirst; uInput < uEnd; uInput++) {
        QLU_ASSERT(psState, uInput < SHADER_INPUT_SCALAR_COUNT);
        apsTable[uInput] =
            AddTempFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT,
                            uInput, 1, uFirstReg + (uInput - uFirst), uArray, uInput - uFirst);
    }
}

void SetupShaderInputFixedRegs(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    uint32_t eShaderType = psSAOffsets->eShaderType;
    QLU_ASSERT(psState, eShaderType == QLU_SHADERTYPE_VERTEX ||
                            eShaderType == QLU_SHADERTYPE_COMPUTE ||
                            eShaderType == QLU_SHADERTYPE_CTXSWITCH);

    const uint32_t uGivenRangeCount = psSAOffsets->uInputRangeCount;
    uint32_t uRangeCount = 0;
    UNIFLEX_RANGE *asRanges = NULL;
    for (uint32_t uRange = 0; uRange < uGivenRangeCount; uRange++) {
        const UNIFLEX_RANGE *psRange = &psSAOffsets->psInputRanges[uRange];
        // The end is exclusive, so it may equal SHADER_INPUT_SCALAR_COUNT. The check comes before
        // the copy and the table writes because both the merging and the indexing rely on it.
        if (psRange->uRangeStart > psRange->uRangeEnd ||
            psRange->uRangeEnd > SHADER_INPUT_SCALAR_COUNT)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT,
                      "An input range lies outside the shader inputs.");
    }
    if (uGivenRangeCount != 0) {
        asRanges =
            (UNIFLEX_RANGE *)PoolAlloc(psState, uGivenRangeCount * (uint32_t)sizeof(UNIFLEX_RANGE));
        memcpy(asRanges, psSAOffsets->psInputRanges, uGivenRangeCount * sizeof(UNIFLEX_RANGE));
        qsort(asRanges, uGivenRangeCount, sizeof(UNIFLEX_RANGE), CompareRanges);
        /* Ranges that overlap are one array: an input has a single binding. */
        for (uint32_t uRange = 0; uRange < uGivenRangeCount; uRange++) {
            UNIFLEX_RANGE sRange = asRanges[uRange];
            // Sorting by start means that only the last kept range can overlap the next one.
            // Ranges [0,4) and [2,8) become [0,8), whereas [0,4) and [4,8) merely touch and remain
            // two arrays. The result is compacted in place, which works because uRangeCount never
            // passes uRange.
            if (uRangeCount > 0 && sRange.uRangeStart < asRanges[uRangeCount - 1].uRangeEnd) {
                if (sRange.uRangeEnd > asRanges[uRangeCount - 1].uRangeEnd)
                    asRanges[uRangeCount - 1].uRangeEnd = sRange.uRangeEnd;
                continue;
            }
            asRanges[uRangeCount++] = sRange;
        }
    }

    uint32_t uInputCount = SHADER_INPUT_SCALAR_COUNT;
    if (eShaderType == QLU_SHADERTYPE_VERTEX) {
        uInputCount = 4 * psState->uInputVIRegisterCount;
        /* An array read only at computed indices names just its first register: the program
         * reads inputs up to the end of its range, and every element keeps its binding. */
        for (uint32_t uRange = 0; uRange < uRangeCount; uRange++) {
            // The end is rounded up to a whole register of four scalars, so a range ending at 10
            // raises the count to 12.
            uint32_t uEnd = (asRanges[uRange].uRangeEnd + 3u) & ~3u;
            if (uEnd > uInputCount)
                uInputCount = uEnd;
        }
        const uint32_t PACKED_INPUT_LIMIT = 125;
        if ((psState->uCompilerFlags2 & UF2_PROCESS_VI_USE_AND_PACK) != 0 &&
            uInputCount < PACKED_INPUT_LIMIT)
            for (uint32_t uInput = SHADER_INPUT_SCALAR_COUNT; uInput-- > uInputCount;)
                if (TestBit(psSAOffsets->auUsedInputMask, uInput)) {
                    uInputCount = uInput + 1;
                    break;
                }
    }

    FIXED_REG **apsTable = psState->apsShaderInputFixedReg;
    // Only the first SHADER_INPUT_SCALAR_COUNT entries are cleared. The entries after them belong
    // to SetupCoeffUpdateInputs.
    memset(apsTable, 0, SHADER_INPUT_SCALAR_COUNT * sizeof(FIXED_REG *));
    // The cursor marks the first input not yet bound, which works because the ranges are sorted
    // and disjoint. With 16 inputs and one range [4,8), inputs 0 to 3 are plain, 4 to 7 form an
    // array and 8 to 15 are plain again.
    uint32_t uCursor = 0;
    for (uint32_t uRange = 0; uRange < uRangeCount; uRange++) {
        const UNIFLEX_RANGE *psRange = &asRanges[uRange];
        CreateInputFixedRegs(psState, PROGRAM_MAIN, apsTable, uCursor, psRange->uRangeStart, false);
        CreateInputFixedRegs(psState, PROGRAM_MAIN, apsTable, psRange->uRangeStart,
                             psRange->uRangeEnd, true);
        uCursor = psRange->uRangeEnd;
    }
    CreateInputFixedRegs(psState, PROGRAM_MAIN, apsTable, uCursor,
                         uInputCount > uCursor ? uInputCount : uCursor, false);
    // The size is that of the original allocation, so it uses the given count and not the smaller
    // count left after merging.
    if (asRanges != NULL)
        PoolFree(psState, &asRanges, uGivenRangeCount * (uint32_t)sizeof(UNIFLEX_RANGE));

    if (eShaderType != QLU_SHADERTYPE_VERTEX)
        return;
    psState->uShaderInputCount = uInputCount;
    memset(psState->apsShaderInputLinkOut, 0, sizeof(psState->apsShaderInputLinkOut));
    if ((psState->uCompilerFlags & UF_NOENDFLAG) == 0)
        return;
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_VERTEX);
    for (uint32_t uInput = 0; uInput < SHADER_INPUT_SCALAR_COUNT; uInput++) {
        const FIXED_REG *psIn = apsTable[uInput];
        if (psIn == NULL)
            continue;
        // The output binding names the same hardware register and the same virtual registers as
        // the input, so each input is still in its place when the program ends. The use recorded
        // for every register lets the use-def data see that its value is needed there.
        FIXED_REG *psOut =
            AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, psIn->sPReg.uType,
                        psIn->sPReg.uNumber, psIn->uConsecutiveRegsCount);
        psOut->uVRegType = psIn->uVRegType;
        psOut->uRegArrayIdx = psIn->uRegArrayIdx;
        psOut->uRegArrayOffset = psIn->uRegArrayOffset;
        for (uint32_t uReg = 0; uReg < psIn->uConsecutiveRegsCount; uReg++) {
            psOut->auVRegNum[uReg] = psIn->auVRegNum[uReg];
            UseDefAddFixedRegUse(psState, psOut, uReg);
        }
        psState->apsShaderInputLinkOut[uInput] = psOut;
    }
}

void SetupCoeffUpdateInputs(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
    // These bindings go into the second half of the table, clear of those made for the main
    // program. All scalars are bound as plain registers, with no arrays.
    CreateInputFixedRegs(psState, PROGRAM_LOCAL_MEMORY_UPDATE,
                         psState->apsShaderInputFixedReg + SHADER_INPUT_SCALAR_COUNT, 0,
                         SHADER_INPUT_SCALAR_COUNT, false);
}

/* The compiler's own position, for what it adds outside any input instruction; gives back the
 * position it replaces. */
static SOURCE_POSITION EnterInternalSourcePosition(COMPILER_STATE *psState)
{
    SOURCE_POSITION sSaved = psState->sCurSrcPosition;
    psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    psState->sCurSrcPosition.uFile = 0;
    psState->sCurSrcPosition.uColumn = 0;
    return sSaved;
}

void SetupShaderBeforeConversion(COMPILER_STATE *psState)
{
    /* The set-up emits instructions before the first input instruction gives a position (the
     * redirected-output base, the geometry program's emit state). */
    SOURCE_POSITION sSaved = EnterInternalSourcePosition(psState);
    // Conversion relies on what is bound here, so a stage must be set up before its first
    // instruction is converted. FinishShaderAfterConversion is the counterpart that runs
    // afterwards.
    switch (ShaderType(psState)) {
    case QLU_SHADERTYPE_PIXEL:
        SetupPixelShaderConversion(psState);
        break;
    case QLU_SHADERTYPE_VERTEX:
        SetupShaderInputFixedRegs(psState);
        SetupVertexStageOutputs(psState);
        break;
    case QLU_SHADERTYPE_COMPUTE:
    case QLU_SHADERTYPE_CTXSWITCH:
        SetupShaderInputFixedRegs(psState);
        break;
    case QLU_SHADERTYPE_GEOMETRY:
        SetupGeometryRegisters(psState);
        SetupVertexStageOutputs(psState);
        break;
    case QLU_SHADERTYPE_DOMAIN:
        SetupVertexStageOutputs(psState);
        SetupTessellationInputs(psState);
        break;
    case QLU_SHADERTYPE_HULL:
        SetupTessellationInputs(psState);
        break;
    case QLU_SHADERTYPE_RESERVED6:
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a shader type with a conversion set-up");
    }
    psState->sCurSrcPosition = sSaved;
}

void FinishShaderAfterConversion(COMPILER_STATE *psState)
{
    /* What is added after the conversion is the compiler's own. */
    SOURCE_POSITION sSaved = EnterInternalSourcePosition(psState);
    switch (ShaderType(psState)) {
    case QLU_SHADERTYPE_PIXEL:
        FinishPixelShaderConversion(psState);
        break;
    case QLU_SHADERTYPE_VERTEX:
    case QLU_SHADERTYPE_GEOMETRY:
        FinishVertexStageOutputs(psState);
        break;
    case QLU_SHADERTYPE_HULL:
        FinishTessellationOutputs(psState);
        break;
    case QLU_SHADERTYPE_DOMAIN:
        FinishVertexStageOutputs(psState);
        FinishTessellationOutputs(psState);
        break;
    // The remaining stages, compute among them, have nothing to complete, so unlike the set-up
    // this switch accepts any other type without aborting.
    default:
        break;
    }
    psState->sCurSrcPosition = sSaved;
}

void ConvertEmitCut(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInst)
{
    /* Only a geometry program hands on vertices: elsewhere the emit would name no outputs, and
     * the later passes would meet an emit without its output source. */
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_GEOMETRY)
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "Vertices are emitted and cut only in a geometry program.");
    // The opcode is split into an operation and whether a stream is named. The two cases that fall
    // through differ from their plain forms only in the stream, and a plain emit keeps the initial
    // values.
    uint32_t eOperation = EMIT_OPERATION_EMIT;
    bool bStream = false;
    switch (psInst->eOpCode) {
    case UFOP_EMIT_STREAM:
        bStream = true;
        break;
    case UFOP_CUT_STREAM:
        bStream = true;
        /* fall through */
    case UFOP_CUT:
        eOperation = EMIT_OPERATION_CUT;
        break;
    case UFOP_EMITCUT_STREAM:
        bStream = true;
        /* fall through */
    case UFOP_EMITCUT:
        eOperation = EMIT_OPERATION_EMIT_THEN_CUT;
        break;
    default:
        QLU_ASSERT(psState, psInst->eOpCode == UFOP_EMIT);
    }
    // Forms without a stream leave this undefined, and CompleteEmits asserts exactly that for
    // programs with a single stream.
    uint32_t uStream = QLU_UNDEF;
    if (bStream) {
        const UNIFLEX_REGISTER *psStream = &psInst->asSrc[0];
        QLU_ASSERT(psState, psStream->eType == UFREG_TYPE_IMMEDIATE);
        QLU_ASSERT(psState, psStream->uNum < UF_GS_MAX_STREAM_COUNT);
        uStream = psStream->uNum;
    }
    INST *psEmit = AllocInst(psState, NULL);
    // The emit is created with no destination and no outputs. CompleteEmits later finds it by its
    // opcode and adds the state and the output sources.
    SetOpcodeAndDestCount(psState, psEmit, IEMIT, 0);
    SetEmitOperation(psState, psEmit, eOperation);
    SetEmitStream(psState, psEmit, uStream);
    AppendInst(psState, psCtx->psBlock, psEmit);
}

void ConvertOutputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *psBlock,
                           const UNIFLEX_REGISTER *psInputSource, uint32_t uChan, bool bLoad,
                           ARG *psArg)
{
    QLU_ASSERT(psState, IsVertexGeneratorShader(psState));
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    // For a relative access this is only the constant part of the index; the run-time part is
    // handled by MakeRegArrayElementArg.
    uint32_t uOutput = psInputSource->uNum + uChan;
    QLU_ASSERT(psState, uOutput < MAX_SHADER_OUTPUTS);
    bool bRelative = psInputSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE;
    bool bArray = psVS->uOutputRegArrayIdx != QLU_UNDEF;
    uint32_t uPackedIndex;

    if (ShaderType(psState) == QLU_SHADERTYPE_GEOMETRY) {
        if (!TestBit(psState->auUsedOutputMask, uOutput)) {
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, UnusedOutputTemp(psState, uOutput));
            return;
        }
        // Geometry outputs stay at their scalar number. Packing happens later, when
        // FillEmitSources chooses the source slots, so the table must not be applied here as well.
        uPackedIndex = uOutput;
    } else if (bRelative) {
        uPackedIndex = QLU_UNDEF;
        for (uint32_t uRange = 0; uRange < psState->uIndexedOutputRangeCount; uRange++) {
            const INDEXED_OUTPUT_RANGE *psRange = &psState->asIndexedOutputRanges[uRange];
            if (psRange->sRange.uRangeStart <= uOutput && uOutput < psRange->sRange.uRangeEnd) {
                // The offset within the declared range is carried over to the packed range. If
                // [8,16) is packed from 3 on, output 10 maps to 10 - 8 + 3 = 5.
                uPackedIndex =
                    uOutput - psRange->sRange.uRangeStart + psRange->sPackedRange.uRangeStart;
                break;
            }
        }
        if (uPackedIndex == QLU_UNDEF) {
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, UnusedOutputTemp(psState, uOutput));
            return;
        }
    } else {
        if (!TestBit(psState->auUsedOutputMask, uOutput)) {
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, UnusedOutputTemp(psState, uOutput));
            return;
        }
        if ((psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0 &&
            (psState->uCompilerFlags2 & UF2_UNPACKED_VSOUTPUTS) != 0) {
            uPackedIndex = uOutput;
        } else {
            uPackedIndex = 0;
            // The packed index is the number of used outputs below this one: with 0, 1 and 6 in
            // use, output 6 gets index 2. That is also its position in the mask, which is the key
            // auVSOutputRemap expects next.
            for (uint32_t uBelow = 0; uBelow < uOutput; uBelow++)
                uPackedIndex += TestBit(psState->auUsedOutputMaskWide, uBelow);
        }
        if (psVS->auVSOutputRemap != NULL) {
            QLU_ASSERT(psState, uPackedIndex < psVS->uVSOutputRemapCount);
            uPackedIndex = psVS->auVSOutputRemap[uPackedIndex];
            if (uPackedIndex == QLU_UNDEF) {
                *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, UnusedOutputTemp(psState, uOutput));
                return;
            }
        }
    }

    QLU_ASSERT(psState,
               uPackedIndex == QLU_UNDEF || uPackedIndex < psVS->uVertexShaderOutputRegCount);
    if (bArray) {
        // The base register is passed on only under redirection; otherwise the pointer stays NULL.
        // bLoad matters on this path alone, since a plain temporary is the same operand for
        // reading and writing.
        ARG sRedirect, *psRedirect = NULL;
        if ((psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0) {
            sRedirect = MakeArg(psState, QLU_REGTYPE_TEMP, psVS->uRedirectedOutputBase);
            psRedirect = &sRedirect;
        }
        MakeRegArrayElementArg(psState, psBlock, psInputSource, uPackedIndex, psRedirect, bLoad,
                               psVS->uOutputRegArrayIdx, psArg);
        return;
    }
    // A plain temporary has a fixed number, so neither a relative index nor a redirected base can
    // be applied to it. Both cases must have obtained an array in SetupVertexStageOutputs.
    QLU_ASSERT(psState, psInputSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
    QLU_ASSERT(psState, (psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) == 0);
    *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, psVS->uFirstOutputTemp + uPackedIndex);
}
