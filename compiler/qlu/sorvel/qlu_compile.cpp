/*
 * The compile entry point: parameter checks, the compile state, the order of
 * the phases, and the teardown after a normal compile or an abort.
 */
#include <string.h>

#include "backend/backend.h"
#include "backend/hw.h"
#include "cfg/cfg.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/dwarf.h"
#include "execpred/emcoverflow.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "services.h"
#include "texture/qlutexture.h"

/* A zeroed pool array of uCount elements; a size that does not fit the pool's
 * 32-bit sizes is a failed allocation. */
static void *AllocZeroedArray(COMPILER_STATE *psState, uint64_t uCount, uint64_t uElementSize)
{
    // The division finds a product that wrapped in 64 bits, and the second test one that
    // PoolAlloc's 32-bit size cannot carry. A count of 0 asks for 0 bytes and gives NULL, so
    // callers may hold a NULL array with a zero count.
    uint64_t uBytes = uCount * uElementSize;
    if (uElementSize != 0 && uBytes / uElementSize != uCount)
        UnwindCompile(psState, UF_ERR_NO_MEMORY);
    if (uBytes > UINT32_MAX)
        UnwindCompile(psState, UF_ERR_NO_MEMORY);
    void *pvArray = PoolAlloc(psState, (uint32_t)uBytes);
    if (pvArray != NULL)
        memset(pvArray, 0, (size_t)uBytes);
    return pvArray;
}

// Count and element size must be those of the allocation, because the pool takes the block's size
// from its caller. The pointer is passed by value, so only the local copy is cleared and the
// caller has to reset its own.
static void FreeArray(COMPILER_STATE *psState, void *pvArray, uint64_t uCount,
                      uint64_t uElementSize)
{
    PoolFree(psState, &pvArray, (uint32_t)(uCount * uElementSize));
}

// Nine tenths of the temporaries, less where that leaves under 20. For 256 the limit is 230 and 26
// remain; for 100 it would leave about 10, so it becomes 80; for 20 or fewer it is 0.
uint32_t ComputeTempArrayRegisterLimit(uint32_t uNumAvailableTemporaries)
{
    uint32_t uLimit = (uint32_t)((float)uNumAvailableTemporaries * 0.9f);
    /* Keep at least 20 temporaries for everything else. */
    if (uNumAvailableTemporaries - uLimit <= 19)
        uLimit = uNumAvailableTemporaries > 20 ? uNumAvailableTemporaries - 20 : 0;
    return uLimit;
}

// These are the same three types for which SetupShaderState makes the record in sShader.psVS.
bool IsVertexGeneratorShader(const COMPILER_STATE *psState)
{
    uint32_t eType = psState->psSAOffsets->eShaderType;
    return eType == QLU_SHADERTYPE_VERTEX || eType == QLU_SHADERTYPE_GEOMETRY ||
           eType == QLU_SHADERTYPE_DOMAIN;
}

// Looks up one component of a constant register. Where the map is absent, the index is beyond it
// or the component is not marked static, the result is false and *puValue is left untouched.
bool GetStaticConstantValue(const COMPILER_STATE *psState, uint32_t uReg, uint32_t uChan,
                            uint32_t *puValue)
{
    const UNIFLEX_STATIC_CONST_MAP *psMap = psState->psStaticConstMap;
    // Four components to a register, computed in 64 bits so that a large register number cannot
    // wrap past the range check. Register 9, channel 2 is index 38: bit 6 of flag word 1.
    uint64_t uIndex = (uint64_t)uReg * 4 + uChan;

    if (psMap == NULL || uIndex >= psMap->uCount || psMap->puConstStaticFlags == NULL ||
        psMap->puConstStaticValues == NULL)
        return false;
    if ((psMap->puConstStaticFlags[uIndex / 32] & (1u << (uIndex % 32))) == 0)
        return false;
    *puValue = psMap->puConstStaticValues[uIndex];
    return true;
}

// Appends a register array and returns its index, which is how the rest of the compile refers to
// it. The table holds pointers, so growing it moves the table but not the records, and a
// VEC_ARRAY_REG pointer stays good until FreeVecArrayReg.
uint32_t AddVecArrayReg(COMPILER_STATE *psState, uint32_t eArrayType, int32_t iInitialValue,
                        uint32_t uRegType, uint32_t uNumRegs)
{
    uint32_t uArrayIdx = psState->uNumVecArrayRegs;
    // The table grows by one slot at a time, so its size is exactly uNumVecArrayRegs pointers.
    // TeardownCompileState relies on this when it frees the table.
    psState->apsVecArrayReg = (VEC_ARRAY_REG **)PoolRealloc(
        psState, psState->apsVecArrayReg, uArrayIdx * (uint32_t)sizeof(VEC_ARRAY_REG *),
        (uArrayIdx + 1) * (uint32_t)sizeof(VEC_ARRAY_REG *));
    psState->uNumVecArrayRegs++;

    VEC_ARRAY_REG *psArray = (VEC_ARRAY_REG *)AllocZeroedArray(psState, 1, sizeof(VEC_ARRAY_REG));
    psState->apsVecArrayReg[uArrayIdx] = psArray;
    psArray->iInitialValue = iInitialValue;
    psArray->uNumRegs = uNumRegs;
    psArray->eArrayType = eArrayType;
    psArray->bConstantKind =
        (eArrayType == ARRAY_TYPE_CONST_RANGE || eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR) ? 1 : 0;
    psArray->auUnassigned[0] = psArray->auUnassigned[1] = QLU_UNDEF;
    psArray->uSpillAddress = QLU_UNDEF;
    psArray->bValid = 1;
    InitVRegister(psState, &psArray->sVRegister, QLU_REGTYPE_REGARRAY, uArrayIdx);

    // An array with a register type of its own starts at 0 there. Type 0 takes a run of new
    // numbers from the common register count instead: with uNumRegisters at 40 and 8 registers
    // asked for, the base is 40 and the next free number 48.
    if (uRegType != 0) {
        psArray->uRegType = uRegType;
        psArray->uBaseReg = 0;
    } else {
        QLU_ASSERT(psState, uNumRegs > 0);
        psArray->uRegType = 0;
        psArray->uBaseReg = psState->uNumRegisters;
        psState->uNumRegisters += uNumRegs;
    }

    // For these two kinds the placement depends on whether the program is a pixel program outside
    // the per-pixel mode; the other kinds get a fixed value.
    if (eArrayType == ARRAY_TYPE_NORMAL || eArrayType == ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT) {
        const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
        bool bSampleRatePixel = psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL &&
                                psSAOffsets->eMSAAMode != QLU_MSAA_MODE_PIXEL;
        psArray->ePlacement = bSampleRatePixel ? 2 : 0;
    } else {
        psArray->ePlacement = 5;
    }
    return uArrayIdx;
}

// Leaves a NULL slot behind and does not lower the count, so the indices of the other arrays stay
// valid.
void FreeVecArrayReg(COMPILER_STATE *psState, uint32_t uArrayIdx)
{
    QLU_ASSERT(psState, uArrayIdx < psState->uNumVecArrayRegs);
    // The use-def chain is embedded in the record, so it has to be emptied while the record still
    // exists.
    if (psState->apsVecArrayReg[uArrayIdx] != NULL)
        UseDefChainDetachAll(psState, &psState->apsVecArrayReg[uArrayIdx]->sVRegister.sUseDefChain);
    PoolFree(psState, &psState->apsVecArrayReg[uArrayIdx], sizeof(VEC_ARRAY_REG));
}

// The record comes zeroed, but 0 is a usable index or register number, so the fields that hold one
// are set to QLU_UNDEF or -1 to mean "none yet". Domain programs need this call before
// SetupTessellationState, which stores its pointer in the record made here.
void SetupVertexShaderState(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS =
        (VERTEXSHADER_STATE *)AllocZeroedArray(psState, 1, sizeof(VERTEXSHADER_STATE));
    psState->sShader.psVS = psVS;

    for (VS_REGISTER_DESC &sDesc : psVS->asRegDesc)
        sDesc.uType = VS_REGISTER_NONE;
    psVS->iFirstOutput = -1;
    psVS->uGSInputArrayIdx = QLU_UNDEF;
    psVS->uOutputRegArrayIdx = QLU_UNDEF;
    psVS->uFirstOutputTemp = QLU_UNDEF;
    psVS->uRedirectedOutputBase = QLU_UNDEF;
    psVS->auGeometryRegTemp[0] = psVS->auGeometryRegTemp[1] = QLU_UNDEF;
    for (uint32_t i = 0; i < 256; i++) {
        psVS->auOutputRemap[i] = QLU_UNDEF;
        psVS->auOutputWord[i] = VS_UNUSED_OUTPUT_UNALLOCATED;
    }
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    // One enabled stream is enough to set the flag.
    for (uint32_t uStream = 0; uStream < UF_GS_MAX_STREAM_COUNT; uStream++)
        if (psSAOffsets->abStreamEnabled[uStream] != 0)
            psVS->bMultiStream = 1;
}

// Frees what the record owns before the record itself. The last free clears psVS, so a second call
// finds NULL and does nothing.
void FreeVertexShaderState(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    if (psVS == NULL)
        return;
    PoolFreeUnsized(psState, &psVS->pvBlock);
    if (psVS->auVSOutputRemap != NULL)
        PoolFree(psState, &psVS->auVSOutputRemap,
                 psVS->uVSOutputRemapCount * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &psState->sShader.psVS, sizeof(VERTEXSHADER_STATE));
}

// A domain program keeps its tessellation record inside the vertex record, a hull program directly
// in sShader. For a domain program psVS must therefore exist whenever the slot is asked for, at
// set-up as well as when freeing.
static TESS_STATE **TessellationStateSlot(COMPILER_STATE *psState)
{
    uint32_t eType = psState->psSAOffsets->eShaderType;
    if (eType == QLU_SHADERTYPE_DOMAIN)
        return &psState->sShader.psVS->psTess;
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL);
    return &psState->sShader.psTess;
}

void SetupTessellationState(COMPILER_STATE *psState)
{
    TESS_STATE **ppsTess = TessellationStateSlot(psState);
    *ppsTess = (TESS_STATE *)AllocZeroedArray(psState, 1, sizeof(TESS_STATE));
}

void FreeTessellationState(COMPILER_STATE *psState)
{
    TESS_STATE **ppsTess = TessellationStateSlot(psState);
    PoolFree(psState, ppsTess, sizeof(TESS_STATE));
}

/* Pixel programs: the output registers the render targets take may not be
 * checked for overlap by the user's mask. */
static void CheckPixelOutputOverlap(COMPILER_STATE *psState, PIXELSHADER_STATE *psPS)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    const UNIFLEX_RENDER_TARGET_SETUP *psMRTSetup = psSAOffsets->psMRTSetup;

    // Without a render target setup, target n stands for output register n, and its bit is cleared
    // when any overlap check is requested for it.
    if (psMRTSetup == NULL) {
        for (uint32_t uOut = 0; uOut < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL; uOut++) {
            if (psSAOffsets->aeRenderTargetOLCHK[uOut] == RENDER_TARGET_OVERLAP_CHECKS_NONE)
                continue;
            psPS->uOutputRegMask &= ~(1u << uOut);
            QLU_ASSERT(psState, psState->psSAOffsets->aeRenderTargetOLCHK[uOut] !=
                                    RENDER_TARGET_OVERLAP_CHECKS_USER_MASK);
        }
        return;
    }

    QLU_ASSERT(psState,
               psState->psSAOffsets->psMRTSetup->ui32NumRenderTargets < UNIFLEX_MAX_OUT_SURFACES);
    QLU_ASSERT(psState, psMRTSetup->ui32NumRenderTargets == 0 || psMRTSetup->psMRTResource != NULL);
    for (uint32_t uRT = 0; uRT < psMRTSetup->ui32NumRenderTargets; uRT++) {
        const UNIFLEX_MRT_RESOURCE *psMRTResource = &psMRTSetup->psMRTResource[uRT];
        // Targets that have no overlap check, or that do not go to registers, leave the mask
        // alone.
        if (psSAOffsets->aeRenderTargetOLCHK[uRT] == RENDER_TARGET_OVERLAP_CHECKS_NONE ||
            psMRTResource->eRenderTargetDest != UF_RT_REGISTERS)
            continue;
        // Whole registers of 4 bytes, rounded up: 6 bytes take (6 + 3) / 4 = 2 registers. The
        // 64-bit sum keeps a size near the 32-bit limit from wrapping to a small count.
        uint64_t uRegCount = ((uint64_t)psMRTResource->ui32IntermediateSizeInBytes + 3) / 4;
        for (uint64_t j = 0; j < uRegCount; j++) {
            uint64_t uReg = (uint64_t)psMRTResource->u.sReg.ui32OutputRegNum +
                            psMRTResource->u.sReg.ui32StartByteOffset + j;
            QLU_ASSERT(psState, uReg < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);
            psPS->uOutputRegMask &= ~(1u << uReg);
            QLU_ASSERT(psState, psState->psSAOffsets->aeRenderTargetOLCHK[uRT] !=
                                    RENDER_TARGET_OVERLAP_CHECKS_USER_MASK);
        }
    }
}

/* The per-shader-type record. psSAOffsets is the caller's, before the
 * context's overrides. */
static void SetupShaderState(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;

    // The shader type decides which member of sShader is in use. FreeShaderState switches on the
    // same field, so a type given a record here needs its case there too.
    switch (psSAOffsets->eShaderType) {
    case QLU_SHADERTYPE_PIXEL: {
        PIXELSHADER_STATE *psPS =
            (PIXELSHADER_STATE *)AllocZeroedArray(psState, 1, sizeof(PIXELSHADER_STATE));
        psState->sShader.psPS = psPS;
        // Starts with all registers allowed; CheckPixelOutputOverlap below takes bits away.
        psPS->uOutputRegMask = 0xFFFFFFFFu;
        psPS->uPSLinkVRegStartNum = QLU_UNDEF;
        psPS->uPSLinkRegArrayIdx = QLU_UNDEF;
        psPS->bInhibitFeedback =
            (psSAOffsets->uCompilerFlags2 & UF2_DISCARD_INHIBIT_FEEDBACK) != 0 ? 1 : 0;
        CheckPixelOutputOverlap(psState, psPS);
        break;
    }
    case QLU_SHADERTYPE_VERTEX:
    case QLU_SHADERTYPE_GEOMETRY:
        SetupVertexShaderState(psState);
        break;
    case QLU_SHADERTYPE_COMPUTE: {
        COMPUTESHADER_STATE *psCS =
            (COMPUTESHADER_STATE *)AllocZeroedArray(psState, 1, sizeof(COMPUTESHADER_STATE));
        psState->sShader.psCS = psCS;
        psCS->uLocalMemRegionCount = psSAOffsets->uLocalMemoryCount;
        // With no local memory regions this is NULL and the loop below does not run.
        psCS->asLocalMem = (LOCAL_MEMORY_REGION_STATE *)AllocZeroedArray(
            psState, psCS->uLocalMemRegionCount, sizeof(LOCAL_MEMORY_REGION_STATE));
        for (uint32_t uRegion = 0; uRegion < psCS->uLocalMemRegionCount; uRegion++) {
            psCS->asLocalMem[uRegion].uArrayIdx = QLU_UNDEF;
            psCS->asLocalMem[uRegion].uBase = 0;
            psCS->asLocalMem[uRegion].uPlacement = QLU_UNDEF;
        }
        break;
    }
    case QLU_SHADERTYPE_HULL:
        SetupTessellationState(psState);
        break;
    case QLU_SHADERTYPE_DOMAIN:
        // The order matters: the tessellation record hangs off the vertex record.
        SetupVertexShaderState(psState);
        SetupTessellationState(psState);
        break;
    case QLU_SHADERTYPE_RESERVED6:
    case QLU_SHADERTYPE_CTXSWITCH: {
        SHADER_ARRAY_STATE *psArrayShader =
            (SHADER_ARRAY_STATE *)AllocZeroedArray(psState, 1, sizeof(SHADER_ARRAY_STATE));
        psState->sShader.psArrayShader = psArrayShader;
        bool bCtxSwitch = psSAOffsets->eShaderType == QLU_SHADERTYPE_CTXSWITCH;
        // The register type passed is not 0, so this array takes no numbers from uNumRegisters.
        // Only its index is kept here; the record belongs to apsVecArrayReg and is freed with that
        // table.
        psArrayShader->uRegArrayIdx =
            AddVecArrayReg(psState, 9, -1, bCtxSwitch ? 3 : 2, bCtxSwitch ? 5120 : 396);
        break;
    }
    default:
        break;
    }
}

static void FreeShaderState(COMPILER_STATE *psState)
{
    switch (psState->psSAOffsets->eShaderType) {
    case QLU_SHADERTYPE_PIXEL: {
        PIXELSHADER_STATE *psPS = psState->sShader.psPS;
        if (psPS == NULL)
            break;
        FreePixelShaderInputRecords(psState);
        FreePixelOutputState(psState);
        // Four bits per register, rounded up to words: 10 registers give 40 bits and 2 words. The
        // size comes from the present uNumRegisters, so it fits only arrays that were made for the
        // same count.
        uint32_t uBitArrayWords = (psState->uNumRegisters * 4 + 31) / 32;
        for (uint32_t *&puBits : psPS->apuOutputBitArray)
            FreeArray(psState, puBits, uBitArrayWords, sizeof(uint32_t));
        PoolFreeUnsized(psState, &psPS->pvEntryTable);
        PoolFree(psState, &psState->sShader.psPS, sizeof(PIXELSHADER_STATE));
        break;
    }
    case QLU_SHADERTYPE_VERTEX:
    case QLU_SHADERTYPE_GEOMETRY:
        FreeVertexShaderState(psState);
        break;
    case QLU_SHADERTYPE_DOMAIN:
        // The tessellation slot lies inside the vertex record, so it can be reached only while
        // that record exists and has to be freed first.
        if (psState->sShader.psVS != NULL)
            FreeTessellationState(psState);
        FreeVertexShaderState(psState);
        break;
    case QLU_SHADERTYPE_HULL:
        FreeTessellationState(psState);
        break;
    case QLU_SHADERTYPE_COMPUTE: {
        COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
        if (psCS == NULL)
            break;
        // The region count is read from the record, so the array goes before the record.
        FreeArray(psState, psCS->asLocalMem, psCS->uLocalMemRegionCount,
                  sizeof(LOCAL_MEMORY_REGION_STATE));
        PoolFree(psState, &psState->sShader.psCS, sizeof(COMPUTESHADER_STATE));
        break;
    }
    case QLU_SHADERTYPE_RESERVED6:
    case QLU_SHADERTYPE_CTXSWITCH:
        PoolFree(psState, &psState->sShader.psArrayShader, sizeof(SHADER_ARRAY_STATE));
        break;
    default:
        break;
    }
}

/* Constant buffers: the statically known ranges of each. */
static void SetupConstantBuffers(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    bool bCallerRanges = (psSAOffsets->uCompilerFlags & UF_CONSTBUFFER_RANGES_VALID) != 0;

    // Each entry is cleared first, so a buffer that leaves the loop early has no static ranges and
    // a zero count.
    for (uint32_t uBuffer = 0; uBuffer < UF_CONSTBUFFERID_COUNT; uBuffer++) {
        CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
        memset(psBuffer, 0, sizeof(*psBuffer));

        if (uBuffer == 16 || uBuffer == 17)
            continue;
        // The ranges of this buffer are set by the compiler itself, whatever the caller's flag
        // says: one range that starts at 0 with a count of 16.
        if (uBuffer == UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS) {
            psBuffer->uStaticRangeCount = 1;
            psBuffer->psStaticRanges =
                (UNIFLEX_CONST_RANGE *)AllocZeroedArray(psState, 1, sizeof(UNIFLEX_CONST_RANGE));
            psBuffer->psStaticRanges[0].uStart = 0;
            psBuffer->psStaticRanges[0].uCount = 16;
            continue;
        }
        // Without the flag the caller's descriptors are not read at all.
        if (!bCallerRanges)
            continue;

        const UNIFLEX_CONST_BUFF_DESC *psDesc = &psSAOffsets->asConstBuffDesc[uBuffer];
        psBuffer->uBufferValue = psDesc->uBufferValue;
        if (psDesc->uStaticRangeCount == 0)
            continue;
        QLU_ASSERT(psState, psDesc->psStaticRanges != NULL);
        // The ranges are copied, so the compile owns its list and FreeConstantBuffers can free it
        // without touching the caller's memory.
        psBuffer->psStaticRanges = (UNIFLEX_CONST_RANGE *)AllocZeroedArray(
            psState, psDesc->uStaticRangeCount, sizeof(UNIFLEX_CONST_RANGE));
        memcpy(psBuffer->psStaticRanges, psDesc->psStaticRanges,
               psDesc->uStaticRangeCount * sizeof(UNIFLEX_CONST_RANGE));
        psBuffer->uStaticRangeCount = psDesc->uStaticRangeCount;
    }
}

static void FreeConstantBuffers(COMPILER_STATE *psState)
{
    // Lists and counts are reset together, because the counts give the sizes for the frees; a
    // second call then frees nothing.
    for (CONSTANT_BUFFER &sBuffer : psState->asConstantBuffer) {
        FreeArray(psState, sBuffer.psStaticRanges, sBuffer.uStaticRangeCount,
                  sizeof(UNIFLEX_CONST_RANGE));
        sBuffer.psStaticRanges = NULL;
        sBuffer.uStaticRangeCount = 0;
        /* A buffer with many runs left in memory outgrows the pool's size classes, and such a
         * block is not freed with the pool. */
        CONST_USED_RANGE_LIST *psUsed = &sBuffer.sUsedRangeList;
        PoolFree(psState, &psUsed->asEntries,
                 psUsed->uCapacity * (uint32_t)sizeof(CONST_USED_RANGE));
        psUsed->uCount = psUsed->uCapacity = 0;
    }
}

void ApplyContextOverrides(COMPILER_STATE *psState)
{
    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    uint32_t *apuWords[3] = {&psState->uCompilerFlags, &psState->uCompilerFlags2,
                             &psState->uCompilerFlags3};

    // Disabling comes first, so a bit in both masks ends up set: flags 6 with disable 2 and enable
    // 3 give (6 & ~2) | 3 = 7.
    for (uint32_t uWord = 0; uWord < 3; uWord++)
        *apuWords[uWord] = (*apuWords[uWord] & ~psContext->auDisableFlags[uWord]) |
                           psContext->auEnableFlags[uWord];
    // These switches can only set bits, and they act after the masks, so a disable mask does not
    // cancel them.
    if (psContext->bInitializeGradients)
        psState->uCompilerFlags2 |= UF2_INITIALIZE_GRADIENTS;
    if (psContext->bDisableF16ALU)
        psState->uCompilerFlags2 |= UF2_DISABLE_F16_ALU;
    if (psContext->bDisableFOPVectorisation)
        psState->uCompilerFlags3 |= UF3_DISABLE_FOP_VECTORISATION;
}

// Gives the cleanup after an abort NULL pointers for arrays that were not made yet, in place of
// whatever the caller's structure held.
static void NullHwArrays(UNIFLEX_HW *psHw)
{
    psHw->psIterationList = NULL;
    psHw->puSecondaryCode = NULL;
    psHw->puMainCode = NULL;
    psHw->psConstantTables = NULL;
    psHw->puByteArray = NULL;
    psHw->puWordArray = NULL;
    psHw->psLineList = NULL;
    psHw->pvExtraBlock = NULL;
    psHw->psPairArray = NULL;
}

/* Nothing of another part of the back end is made before the parameters are
 * known to be acceptable. */
void SetupCompileState(COMPILER_STATE *psState,
                              const UNIFLEX_STATIC_CONST_MAP *psStaticConstMap,
                              const UNIFLEX_SA_OFFSETS *psSAOffsets)
{
    // The list has to be empty before CreatePool, since raw blocks are linked into it from then
    // on.
    psState->psAllocationListHead = NULL;
    CreatePool(psState);
    /* Its lists live in the pool just made; a state set up again after a
     * teardown must not keep the old pool's results. */
    psState->sConstCalcProg = CONST_CALC_PROG();

    psState->uFlags = 0;
    psState->uFlags2 = 0;
    psState->uCompilerFlags = psSAOffsets->uCompilerFlags;
    psState->uCompilerFlags2 = psSAOffsets->uCompilerFlags2;
    psState->uCompilerFlags3 = psSAOffsets->uCompilerFlags3;
    psState->psStaticConstMap = psStaticConstMap;
    psState->sCurSrcPosition.uLine = QLU_UNDEF;
    psState->sCurSrcPosition.uFile = 0;
    psState->sCurSrcPosition.uColumn = 0;
    psState->uTotalLines = QLU_UNDEF;
    psState->bWarningGiven = 0;
    // Numbering starts above the reserved temporaries and predicates, and new ones are counted up
    // from here.
    psState->uNumRegisters = QLU_FIRST_FREE_TEMP;
    psState->uNumPredicates = QLU_FIRST_FREE_PREDICATE;
    SetupInstructionState(psState);

    // The helpers called below read the parameters through psState, so this has to be set before
    // them.
    psState->psSAOffsets = psSAOffsets;
    psState->psPreFeedbackBlock = NULL;
    psState->bTextureStateBaseLoaded = 0;
    psState->psCubeGradientHelper = NULL;
    psState->uIndexableTempArrayCount = psSAOffsets->uIndexableTempArrayCount;
    // The table starts with NULL entries, one for each indexable array, and is itself NULL when
    // there are none.
    psState->apsTempVecArray = (TEMP_VEC_ARRAY **)AllocZeroedArray(
        psState, psState->uIndexableTempArrayCount, sizeof(TEMP_VEC_ARRAY *));
    psState->uTempArrayRegisterLimit =
        ComputeTempArrayRegisterLimit(psSAOffsets->uNumAvailableTemporaries);

    SetupConstantBuffers(psState);

    // These fields are filled after the reset of sConstCalcProg above, which would wipe them.
    psState->sConstCalcProg.uInRegisterConstantLimit = psSAOffsets->uInRegisterConstantLimit;
    psState->sConstCalcProg.uNextSharedRegisterHardwareNum =
        psSAOffsets->uInRegisterConstantOffset;
    // What remains of the shared registers after the caller's offset. The comparison keeps an
    // offset at or beyond the register count from wrapping the unsigned subtraction to a huge
    // limit.
    psState->sConstCalcProg.uSharedRegisterLimit =
        psSAOffsets->uInRegisterConstantOffset < QLU_SHARED_REGISTER_COUNT
            ? QLU_SHARED_REGISTER_COUNT - psSAOffsets->uInRegisterConstantOffset
            : 0;

    // For GLSL programs, one output that is both used and marked precise in any of the eight mask
    // words sets the flag.
    if (psSAOffsets->uCompilerFlags & UF_GLSL) {
        for (uint32_t uWord = 0; uWord < 8; uWord++)
            if (psSAOffsets->auUsedOutputMask[uWord] & psSAOffsets->auPreciseOutputMask[uWord])
                psState->bPreciseOutputsUsed = 1;
    }

    SetupShaderState(psState);
    ApplyContextOverrides(psState);

    // A window of 0 from the caller means that none was given and becomes QLU_UNDEF.
    psState->uReorderWindow = psSAOffsets->uReorderWindow != 0 ? psSAOffsets->uReorderWindow
                                                                : QLU_UNDEF;
    // The context's limit wins over the caller's unless it is QLU_UNDEF; a limit of 0 in the
    // context is a real value and is used.
    psState->uMaxALUInstsToFlatten = psState->psContext->uMaxALUInstsToFlatten != QLU_UNDEF
                                         ? psState->psContext->uMaxALUInstsToFlatten
                                         : psSAOffsets->uMaxALUInstsToFlatten;
    // The flag is tested after ApplyContextOverrides, so the context can switch the caller's level
    // on or off, while the level itself still comes from the caller.
    psState->uOptimisationLevel = (psState->uCompilerFlags & UF_OPTIMISATION_LEVEL_VALID) != 0
                                      ? psSAOffsets->uOptimisationLevel
                                      : QLU_UNDEF;

    if (psSAOffsets->uNumAvailableTemporaries > QLU_MAX_AVAILABLE_TEMPORARIES)
        QLU_ABORT(psState, UF_ERR_GENERIC, "Too many hardware temporary registers.");
}

/* The program structures, made through the services of the other parts. The
 * debug state follows the caller's own word 1, not the overridden one. */
void SetupProgramStructures(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;

    if (psSAOffsets->uCompilerFlags2 & UF2_ENABLE_DEBUG_TABLES)
        CreateDebugInfoState(psState);
    psState->apsBlockMap[0] = CreateBlockMap(psState);
    psState->apsBlockMap[1] = CreateBlockMap(psState);
    // Shared registers below the offset pass through the secondary program, and the compiler's own
    // constants are numbered from the same offset up, so the two sets do not overlap.
    SetupSecondaryUpdateFunction(psState, psSAOffsets->uInRegisterConstantOffset);
    psState->psRegisterMap = IntermediateRegisterMapCreate(psState);
}

// Gives everything back in dependency order: program structures first, then the tables and maps,
// the per-type record, the register tables and at last the pool that the frees go to. A structure
// added to the compile state has to be released before DestroyPool.
void TeardownCompileState(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    FreeEMCOverflowTemps(psState);
    QLU_ASSERT(psState, psState->uNumEMCOverflowTemps == 0);

    if (psState->psDwarfState != NULL)
        FreeDebugInfoState(psState);

    /* Callers sit after their callees in the list: freeing from its end
     * leaves no function that is still called when it is freed. */
    while (psState->psFnListTail != NULL) {
        // The loop advances only because a freed function leaves the tail of the list, so a
        // refused free has to stop the compile rather than repeat without end.
        bool bFreed = FreeFunction(psState, psState->psFnListTail);
        QLU_ASSERT(psState, bFreed);
    }

    FreeUnplacedInsts(psState);
    // The entries go before the table that points to them. Their sizes are not known here, hence
    // the slower unsized free.
    for (uint32_t uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++)
        PoolFreeUnsized(psState, &psState->apsTempVecArray[uArray]);
    FreeArray(psState, psState->apsTempVecArray, psState->uIndexableTempArrayCount,
              sizeof(TEMP_VEC_ARRAY *));
    psState->apsTempVecArray = NULL;

    // Slots already emptied by FreeVecArrayReg are skipped. The count must stay as it is until the
    // table is freed below, since it gives the table's size.
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++)
        if (psState->apsVecArrayReg[uArray] != NULL)
            FreeVecArrayReg(psState, uArray);
    FreeArray(psState, psState->apsVecArrayReg, psState->uNumVecArrayRegs,
              sizeof(VEC_ARRAY_REG *));
    psState->apsVecArrayReg = NULL;
    psState->uNumVecArrayRegs = 0;

    FreeConstantBuffers(psState);
    FreeIndexedOutputRanges(psState);
    FreeTextureConversionState(psState);

    ForAllFixedRegs(
        psState, [](COMPILER_STATE *psS, FIXED_REG *psFixedReg, void *) { FreeFixedReg(psS, psFixedReg); },
        NULL);
    // The loop variable is a reference, so the assignment clears the slot in the state and not a
    // copy.
    for (RBTREE *&psProgram : psState->apsProgram) {
        if (psProgram != NULL)
            RBTree_Destroy(psState, psProgram);
        psProgram = NULL;
    }
    for (RBTREE *&psMap : psState->apsBlockMap) {
        if (psMap != NULL)
            RBTree_Destroy(psState, psMap);
        psMap = NULL;
    }
    if (psState->psRegisterMap != NULL)
        RBTree_Destroy(psState, psState->psRegisterMap);
    psState->psRegisterMap = NULL;

    FreeShaderState(psState);
    FreeVRegisterTables(psState);
    DestroyPool(psState);

    // With the pool gone no raw block may be left in the list; one that is was not released by its
    // owner.
    QLU_ASSERT(psState, psState->psAllocationListHead == NULL);
    // Cleared last. Until here a failed check can still unwind, and the entry point reads the flag
    // to learn whether the teardown ran to its end.
    psState->bExceptionReturnValid = 0;
}

/* After an abort: every raw block of the compile, pool chunks included, goes
 * back in one walk. */
void ReleaseAllAllocations(COMPILER_STATE *psState)
{
    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    ALLOCATION_HEADER *psHeader = psState->psAllocationListHead;

    while (psHeader != NULL) {
        // The link lies in the block about to be freed, so it is read first.
        ALLOCATION_HEADER *psNext = psHeader->psNext;
        // The header sits in front of the block, so its address is the one the context's allocator
        // handed out.
        psContext->pfnFree(psContext->pvUserData, psHeader);
        psHeader = psNext;
    }
    psState->psAllocationListHead = NULL;
    // The pool's chunks went back with the walk, so its class table must not be used any more.
    psState->asPoolClass = NULL;
}

/* A pixel program runs per pixel (mode 1) or at sample rate (modes 2 and 3),
 * and a sample-rate program divides its temporaries by the sample factor:
 * anything else is the caller's mistake, reported as such rather than met
 * later as a broken invariant of the allocator. */
static void CheckPixelSampleMode(COMPILER_STATE *psState, const UNIFLEX_SA_OFFSETS *psSAOffsets)
{
    if (psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL)
        return;
    if (psSAOffsets->eMSAAMode < QLU_MSAA_MODE_PIXEL || psSAOffsets->eMSAAMode > 3)
        QLU_ABORT(psState, UF_ERR_GENERIC, "Unknown multisample mode for a pixel program.");
    if (psSAOffsets->eMSAAMode != QLU_MSAA_MODE_PIXEL && psSAOffsets->uMSAAFactor == 0)
        QLU_ABORT(psState, UF_ERR_GENERIC, "A sample-rate pixel program needs a sample factor.");
}

// Runs one compile from parameters to hardware code. Any step may leave by an exception, in which
// case the teardown is skipped and the caller releases the memory.
static uint32_t CompileProgram(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst,
                               const UNIFLEX_STATIC_CONST_MAP *psStaticConstMap,
                               const UNIFLEX_SA_OFFSETS *psSAOffsets, UNIFLEX_HW *psHw)
{
    QLU_ASSERT(psState, psHw != NULL);
    // Done before any other step that can abort, because the entry point cleans psHw up after an
    // abort.
    NullHwArrays(psHw);
    psState->psSAOffsets = psSAOffsets;
    QLU_ASSERT(psState, psState->psSAOffsets);

    SetupCompileState(psState, psStaticConstMap, psSAOffsets);
    CheckPixelSampleMode(psState, psSAOffsets);
    SetupProgramStructures(psState);

    psState->psCState = NULL;
    psState->bPreciseWrite = 0;
    GenerateIntermediateCode(psState, psFirstInputInst);
    uint32_t uResult = GenerateHwProgram(psState, psHw);

    // The teardown frees all memory of the compile, so nothing that psHw keeps may point into the
    // pool. The result is held in a local across it.
    TeardownCompileState(psState);
    return uResult;
}

// Owns the compile state and turns every way a compile can end into a status code. The state block
// comes straight from the context's callback and is not in the allocation list, so it is freed
// separately at the end, after a normal compile and an abort alike.
uint32_t QTSUniFlexCompileToHw(UNIFLEX_CONTEXT *psContext,
                               const UNIFLEX_INPUT_INST *psFirstInputInst,
                               const UNIFLEX_STATIC_CONST_MAP *psStaticConstMap,
                               const UNIFLEX_SA_OFFSETS *psSAOffsets, UNIFLEX_HW *psHw)
{
    /* Without callbacks nothing can be allocated or reported. */
    if (psContext == NULL || psContext->pfnAlloc == NULL || psContext->pfnFree == NULL)
        return UF_ERR_INTERNAL;

    COMPILER_STATE *psState =
        (COMPILER_STATE *)psContext->pfnAlloc(psContext->pvUserData, sizeof(COMPILER_STATE));
    if (psState == NULL)
        return UF_ERR_NO_MEMORY;
    // Zeroing also empties the allocation list, so an abort before SetupCompileState has run finds
    // nothing to release.
    memset(psState, 0, sizeof(*psState));
    psState->psContext = psContext;
    // Has to be set before the try block is entered, since UnwindCompile ends the process without
    // it.
    psState->bExceptionReturnValid = 1;

    uint32_t uResult;
    try {
        uResult = CompileProgram(psState, psFirstInputInst, psStaticConstMap, psSAOffsets, psHw);
    } catch (const QLU_ABORT_EXCEPTION &sAbort) {
        uResult = sAbort.eStatus;
    } catch (...) {
        /* Nothing else is thrown on purpose; it must not reach a C caller. */
        uResult = UF_ERR_INTERNAL;
    }
    // The flag is tested and not the result, because GenerateHwProgram can hand back its own
    // status after which the teardown still ran normally.
    if (psState->bExceptionReturnValid) {
        /* The compile ended by an abort. */
        ReleaseAllAllocations(psState);
        // Drops output that was only partly built. psHw can be NULL here, as CompileProgram's own
        // check for that is one of the aborts.
        if (psHw != NULL)
            QTSCleanupUniflexHw(psContext, psHw);
    }

    psContext->pfnFree(psContext->pvUserData, psState);
    return uResult;
}

// Creates the secondary program's function and ties the caller's leading shared registers to it.
// With a count of 3, registers 0, 1 and 2 each get a temporary, an input record and an output
// record; with 0 the function has no such records.
void SetupSecondaryUpdateFunction(COMPILER_STATE *psState, uint32_t uPassThroughCount)
{
    FUNC *psFunc = AllocFunction(psState, "SECONDARY UPDATE");
    psFunc->eProgram = PROGRAM_SECONDARY;
    psState->psSecAttrProg = psFunc;

    /* The driver's shared registers below the count pass through the
     * secondary program unchanged: each is read on entry into a temporary
     * that the program leaves in the same register on exit. */
    for (uint32_t uReg = 0; uReg < uPassThroughCount; uReg++) {
        uint32_t uTemp = GetNextTempRegister(psState);
        FIXED_REG *psInput = AddFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_INPUT,
                                         QLU_REGTYPE_SHARED, uReg, 1);
        psInput->uVRegType = QLU_REGTYPE_TEMP;
        psInput->auVRegNum[0] = uTemp;
        // The input record counts as the temporary's definition, at entry.
        UseDefAddFixedRegDef(psState, psInput, 0);

        FIXED_REG *psOutput = AddFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT,
                                          QLU_REGTYPE_SHARED, uReg, 1);
        psOutput->uVRegType = QLU_REGTYPE_TEMP;
        psOutput->auVRegNum[0] = uTemp;
        // The output record counts as a use at exit, which keeps the temporary's value needed to
        // the end of the program although no instruction here reads it.
        UseDefAddFixedRegUse(psState, psOutput, 0);
    }
}
