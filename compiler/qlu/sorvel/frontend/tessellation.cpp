/*
 * Tessellation state of hull and domain programs. A hull program computes
 * the tessellation factors (in temporaries, or in patch memory when the
 * program needs them addressable) and per-patch data; a domain program reads
 * the patch data and its domain location. This file keeps that state, gives
 * the operand conversion its reads and writes of factors and patch
 * constants, and emits what every such program needs at its start: the
 * domain location and the patch base address.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

/* Vertex input registers of the tessellation inputs. */
const uint32_t HULL_INPUT_REG = 0, DOMAIN_INPUT_REG = 2, DOMAIN_FURTHER_INPUT_REG = 3;
const uint32_t DOMAIN_LOCATION_U_REG = 0, DOMAIN_LOCATION_V_REG = 1;
/* Register array of patch data in local-memory form: 128 elements a block. */
const uint32_t ARRAY_TYPE_PATCH_LOCAL_MEMORY = 10u;
const uint32_t PATCH_ELEMENTS_PER_BLOCK = 128u;
/* Patch-constant reads of a domain program. */
const uint32_t LDST_BUFFER_TYPE_DOMAIN_PATCH_CONSTANT = 1u;
/* Words of the tessellation constants. */
const uint32_t TESS_CONST_PATCH_STRIDE = 0, TESS_CONST_BASE_LOW = 1, TESS_CONST_BASE_HIGH = 2;
const uint32_t TESS_CONST_OUTPUT_CP_STRIDE = 3, TESS_CONST_CONTROL_POINTS = 4;
/* Control-point data in memory (buffer 6), addressed in bytes. */
const uint32_t LDST_BUFFER_TYPE_CONTROL_POINT = 6u;
const uint32_t BYTES_PER_DWORD = 4u;
// The log2 of BYTES_PER_DWORD (1 << 2 = 4). ComputeControlPointBase multiplies by the one and
// AccessPatchDataAt shifts by the other to undo it, so the two must change together.
const uint32_t BYTES_PER_DWORD_LOG2 = 2u;
/* The special register of the patch within the work, and its stride. */
const uint32_t SPECIAL_REG_PATCH_INDEX = 6u;
const uint32_t PATCH_INDEX_STRIDE = 32768u;
const uint32_t MEM_DETAILS_FLAG_PATCH_MEMORY = 1u;

// The state hangs off the vertex shader data for a domain program and directly off the shader
// union member for a hull program, so callers go through here rather than pick a field themselves.
// Any other shader type trips the assert.
TESS_STATE *GetTessState(COMPILER_STATE *psState)
{
    uint32_t eType = psState->psSAOffsets->eShaderType;
    if (eType == QLU_SHADERTYPE_DOMAIN)
        return psState->sShader.psVS->psTess;
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL);
    return psState->sShader.psTess;
}

void CheckHullOrDomain(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL ||
                            psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_DOMAIN);
}

/* The factor locations: outer 0-3, then inner 0-1. */
uint32_t FactorLocation(const UNIFLEX_TESS_DESC *psDesc, uint32_t uFactor)
{
    // Factors 0-3 index the outer array and 4-5 the inner one, so factor 5 gives
    // auInnerFactorLocation[1]. The result is a flat channel number, 4 x register + channel, which
    // FactorRegister and FindTessFactorTemp take apart and rebuild.
    return uFactor < 4 ? psDesc->auOuterFactorLocation[uFactor]
                       : psDesc->auInnerFactorLocation[uFactor - 4];
}

// Ties a hardware input register of the main program to a temporary that the caller has already
// allocated. The returned record matters for the domain location, where EmitDomainLocation later
// takes the register number back out of it.
FIXED_REG *BindVertexInput(COMPILER_STATE *psState, uint32_t uInputReg, uint32_t uTemp)
{
    return AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                           QLU_REGTYPE_VERTEX_INPUT, uInputReg, 1, uTemp, QLU_UNDEF, 0);
}

ARG Temp(COMPILER_STATE *psState, uint32_t uNumber)
{
    return MakeArg(psState, QLU_REGTYPE_TEMP, uNumber);
}

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// Copies the u and v inputs into the temporaries the program reads as its domain location, then
// derives the third coordinate. It holds for domain programs only: InitTessState leaves these
// temporaries undefined and the input records NULL for a hull program.
void EmitDomainLocation(COMPILER_STATE *psState, CODEBLOCK *psEntry, INST *psFirst)
{
    TESS_STATE *psTess = GetTessState(psState);
    ARG asLocation[3];
    for (uint32_t uChan = 0; uChan < 3; uChan++)
        asLocation[uChan] = Temp(psState, psTess->auDomainLocationTemp[uChan]);
    // Only u and v arrive as inputs; the third channel is computed below, so the loop stops at 2
    // although three temporaries exist.
    for (uint32_t uChan = 0; uChan < 2; uChan++) {
        ARG sInput = Temp(psState, psTess->apsDomainLocationInput[uChan]->auVRegNum[0]);
        EmitInst1Src(psState, psEntry, NULL, psFirst, IMOV, &asLocation[uChan], &sInput);
    }
    const UNIFLEX_TESS_DESC *psDesc = psState->psSAOffsets->psTessDesc;
    // Only triangles have a meaningful third coordinate. Other domains, and a program without a
    // description, get zero, so that a read of the channel still finds a defined value.
    if (psDesc != NULL && psDesc->eDomain == UNIFLEX_TESS_DOMAIN_TRIANGLE) {
        /* w = (1 - u) - v */
        const uint32_t ONE = 0x3F800000u;
        ARG sOne = Imm(psState, ONE), sOneMinusU = MakeNewTempArg(psState);
        // The subtraction is an addition with source 1 negated. For u = 0.25 and v = 0.5 the first
        // step gives 1 - 0.25 = 0.75 and the second 0.75 - 0.5 = 0.25, so the three coordinates
        // sum to 1.
        INST *psSub = EmitInst2Src(psState, psEntry, NULL, psFirst, IFADD, &sOneMinusU, &sOne,
                                   &asLocation[0]);
        GetSourceModifier(psState, psSub, 1)->bNegate = 1;
        psSub = EmitInst2Src(psState, psEntry, NULL, psFirst, IFADD, &asLocation[2], &sOneMinusU,
                             &asLocation[1]);
        GetSourceModifier(psState, psSub, 1)->bNegate = 1;
    } else {
        ARG sZero = Imm(psState, 0);
        EmitInst1Src(psState, psEntry, NULL, psFirst, IMOV, &asLocation[2], &sZero);
    }
}

/* Patch base = tessellation constants' base + input x 4 x stride factor +
 * patch index x 32768. */
void EmitPatchBaseAddress(COMPILER_STATE *psState, CODEBLOCK *psEntry, INST *psFirst)
{
    // Everything is inserted before psFirst, in the order emitted, so each value is computed ahead
    // of its use. With input 3, stride factor 8 and patch index 2 the offset is 3 x 4 x 8 + 2 x
    // 32768 = 65632, which is then added to the 64-bit base.
    TESS_STATE *psTess = GetTessState(psState);
    ARG asBase[2], sStride;
    EmitLoadConstant(psState, psEntry, psFirst, UF_CONSTBUFFERID_TESSELLATION, TESS_CONST_BASE_LOW,
                     NULL, 0, &asBase[0]);
    EmitLoadConstant(psState, psEntry, psFirst, UF_CONSTBUFFERID_TESSELLATION, TESS_CONST_BASE_HIGH,
                     NULL, 0, &asBase[1]);
    EmitLoadConstant(psState, psEntry, psFirst, UF_CONSTBUFFERID_TESSELLATION,
                     TESS_CONST_PATCH_STRIDE, NULL, 0, &sStride);
    ARG sInput = Temp(psState, psTess->uInputRegTemp), sFour = Imm(psState, 4);
    ARG sInputTimes4 = MakeNewTempArg(psState), sOffset = MakeNewTempArg(psState);
    EmitInst2Src(psState, psEntry, NULL, psFirst, IUMUL32, &sInputTimes4, &sInput, &sFour);
    ARG sPatchIndex;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_PATCH_INDEX,
                               PROGRAM_MAIN, &sPatchIndex, false);
    ARG sPatchStride = Imm(psState, PATCH_INDEX_STRIDE), sPatchOffset = MakeNewTempArg(psState);
    EmitInst2Src(psState, psEntry, NULL, psFirst, IUMUL32, &sPatchOffset, &sPatchIndex,
                 &sPatchStride);
    EmitInst3Src(psState, psEntry, NULL, psFirst, IUMAD32, &sOffset, &sInputTimes4, &sStride,
                 &sPatchOffset);
    // The result goes into the pair of temporaries reserved by InitTessState, low word first.
    // Accesses converted earlier already name these temporaries, so the address must not be put
    // into new ones here.
    ARG asAddress[2] = {Temp(psState, psTess->auPatchBaseAddrTemp[0]),
                        Temp(psState, psTess->auPatchBaseAddrTemp[1])};
    InsertADD6432Inst(psState, psEntry, psFirst, asAddress, &sOffset, asBase, false);
}

/* The control-point index, plus the scaled relative index when there is one. */
ARG ControlPointIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psCP)
{
    ARG sIndex = Imm(psState, psCP->uNum);
    // A static index stays an immediate and emits no code; only a relative one costs an addition,
    // appended to the block after the code that produces the relative part.
    if (psCP->eRelativeIndex == UFREG_RELATIVEINDEX_NONE)
        return sIndex;
    ARG sRelative, sSum = MakeNewTempArg(psState);
    GetScaledRelativeIndex(psState, psBlock, psCP, &sRelative);
    EmitInst2Src(psState, psBlock, NULL, NULL, IUADD32, &sSum, &sIndex, &sRelative);
    return sSum;
}

/* a x b (+ c) into a new temporary. */
ARG EmitMul(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psA, const ARG *psB,
            const ARG *psAddend = NULL)
{
    ARG sResult = MakeNewTempArg(psState);
    if (psAddend != NULL)
        EmitInst3Src(psState, psBlock, NULL, NULL, IUMAD32, &sResult, psA, psB, psAddend);
    else
        EmitInst2Src(psState, psBlock, NULL, NULL, IUMUL32, &sResult, psA, psB);
    return sResult;
}

/* The loads of a domain program are the only ones allowed besides a hull program's. */
void CheckControlPointAccess(COMPILER_STATE *psState, bool bLoad)
{
    CheckHullOrDomain(psState);
    // Stores are for hull programs alone, while loads pass for both kinds; the assert fires just
    // for a store in a domain program.
    QLU_ASSERT(psState, !(!bLoad && psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_HULL));
}

/* The hardware factor slots of a domain: its outer factors, then its inner
 * ones; slot 0 ends the writes. */
struct TESS_FACTOR_SLOTS {
    // The key GetTessFactorSlots searches for. The counts below bound the loops in
    // EmitTessFactorWrites, so array entries past a count are never written out.
    uint32_t eDomain;
    uint32_t uOuterCount;
    uint32_t auOuterSlot[4];
    uint32_t uInnerCount;
    uint32_t auInnerSlot[2];
};
// The slots in use run without a gap from 1: isolines take 1-2, triangles 1-4 and quads 1-6. Inner
// factors start at slot 4 wherever they exist, so the fourth outer factor of a quad lands in slot
// 6 instead of following the third.
const TESS_FACTOR_SLOTS g_asTessFactorSlots[] = {
    {.eDomain = UNIFLEX_TESS_DOMAIN_ISOLINE,
     .uOuterCount = 2,
     .auOuterSlot = {1, 2},
     .uInnerCount = 0,
     .auInnerSlot = {}},
    {.eDomain = UNIFLEX_TESS_DOMAIN_TRIANGLE,
     .uOuterCount = 3,
     .auOuterSlot = {1, 2, 3},
     .uInnerCount = 1,
     .auInnerSlot = {4}},
    {.eDomain = UNIFLEX_TESS_DOMAIN_QUAD,
     .uOuterCount = 4,
     .auOuterSlot = {1, 2, 3, 6},
     .uInnerCount = 2,
     .auInnerSlot = {4, 5}},
};
const uint32_t TESS_FACTOR_SLOT_END = 0u;
// Must match the split at 4 in FactorLocation, which counts outer and inner factors in one
// sequence.
const uint32_t FIRST_INNER_FACTOR = 4u;

const TESS_FACTOR_SLOTS *GetTessFactorSlots(COMPILER_STATE *psState, uint32_t eDomain)
{
    // A linear search over three entries. The pointer returned refers to the constant table, so
    // the caller neither owns nor changes it. A domain that is not listed ends in the abort below,
    // and a new domain therefore needs a table entry first.
    for (const TESS_FACTOR_SLOTS &sSlots : g_asTessFactorSlots)
        if (sSlots.eDomain == eDomain)
            return &sSlots;
    QLU_ABORT(psState, UF_ERR_INTERNAL, "a tessellation domain of isolines, triangles or quads");
}

/* The output register and channel of a factor location (4 x register + channel). */
UNIFLEX_REGISTER FactorRegister(uint32_t uLocation)
{
    // Only the register half of the location is kept here; callers pass uLocation % 4 as the
    // channel themselves. Location 13 becomes output register 3, with channel 1 passed separately.
    // The register is marked as not relatively indexed, so AccessPatchConstant uses a purely
    // static offset for it.
    UNIFLEX_REGISTER sReg = {};
    sReg.eType = UFREG_TYPE_OUTPUT;
    sReg.eFormat = UF_REGFORMAT_F32;
    sReg.uNum = uLocation / 4;
    sReg.eRelativeIndex = UFREG_RELATIVEINDEX_NONE;
    return sReg;
}

// Appends one factor write with no destination. The slot is recorded twice, as source 1 and in the
// instruction's dependency word, and both must hold the same number.
void AppendTessFactorWrite(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uSlot,
                           const ARG *psFactor)
{
    INST *psWrite = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psWrite, ITESSW, 0);
    SetSrcFromArg(psState, psWrite, 0, psFactor);
    SetSrc(psState, psWrite, 1, QLU_REGTYPE_IMMEDIATE, uSlot);
    /* The slot written; the flag stays clear, as a write names its slot. */
    psWrite->u.psDepFlag->uWord = uSlot;
    psWrite->u.psDepFlag->bFlag = 0;
    AppendInst(psState, psBlock, psWrite);
}

/* ITESSW of the factor at uLocation into hardware slot uSlot. */
void EmitTessFactorOutput(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uSlot,
                          uint32_t uLocation)
{
    // The factor is read back from wherever the program left it: patch memory when the flag is
    // set, its temporary otherwise. Both calls load into a new temporary and append to the block,
    // so the write that follows finds its source defined.
    UNIFLEX_REGISTER sReg = FactorRegister(uLocation);
    ARG sFactor;
    if ((psState->uFlags & QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY) != 0)
        AccessPatchConstant(psState, psBlock, &sFactor, &sReg, uLocation % 4, true);
    else
        AccessTessFactorTemp(psState, psBlock, &sFactor, &sReg, uLocation % 4, true);
    AppendTessFactorWrite(psState, psBlock, uSlot, &sFactor);
}

} // namespace

// Appends the end-of-program factor output of a hull program to the exit block of its last main
// fragment. Factors held in temporaries are first stored to patch memory, then the slots of the
// domain are written, outer before inner, and a zero to slot 0 closes the sequence. A quad thus
// writes slots 1, 2, 3, 6, 4, 5 and 0. With the factors already in patch memory the copying step
// is skipped.
void EmitTessFactorWrites(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL);
    const UNIFLEX_TESS_DESC *psDesc = psState->psSAOffsets->psTessDesc;
    QLU_ASSERT(psState, psDesc != NULL);
    TESS_STATE *psTess = GetTessState(psState);
    CODEBLOCK *psExit = psState->psMainLastFragment->sCfg.psExit;
    if ((psState->uFlags & QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY) == 0) {
        /* The factors also go to patch memory, where the next stage reads them. */
        for (uint32_t uFactor = 0; uFactor < TESS_FACTOR_COUNT; uFactor++) {
            QLU_ASSERT(psState, psTess->auTessFactorTemp[uFactor] != QLU_UNDEF);
            uint32_t uLocation = FactorLocation(psDesc, uFactor);
            UNIFLEX_REGISTER sReg = FactorRegister(uLocation);
            ARG sCopy, sFactor = Temp(psState, psTess->auTessFactorTemp[uFactor]);
            // As a store, this creates the temporary sCopy and appends an instruction that reads
            // it, but nothing has defined sCopy yet.
            AccessPatchConstant(psState, psExit, &sCopy, &sReg, uLocation % 4, false);
            // Inserted before the last instruction, which is the store just appended, so that
            // sCopy is defined before the store reads it. Appending the move instead would store
            // an undefined value, and nothing may be added to the block between the two calls.
            EmitInst1Src(psState, psExit, NULL, GetLastInst(psExit), IFMOV, &sCopy, &sFactor);
        }
    }
    const TESS_FACTOR_SLOTS *psSlots = GetTessFactorSlots(psState, psDesc->eDomain);
    for (uint32_t uOuter = 0; uOuter < psSlots->uOuterCount; uOuter++)
        EmitTessFactorOutput(psState, psExit, psSlots->auOuterSlot[uOuter],
                             FactorLocation(psDesc, uOuter));
    for (uint32_t uInner = 0; uInner < psSlots->uInnerCount; uInner++)
        EmitTessFactorOutput(psState, psExit, psSlots->auInnerSlot[uInner],
                             FactorLocation(psDesc, FIRST_INNER_FACTOR + uInner));
    ARG sZero = Imm(psState, 0);
    // Must stay the last factor write, since slot 0 ends the sequence.
    AppendTessFactorWrite(psState, psExit, TESS_FACTOR_SLOT_END, &sZero);
}

void EmitHullPatchDataFence(COMPILER_STATE *psState, CODEBLOCK *psExit)
{
    /* A data fence, like the first of a cache-mode pair: its sources select
     * nothing beyond the default; what it orders is its dependency list,
     * control-point data and patch constants whole. */
    INST *psFence = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psFence, IIDF, 0);
    for (uint32_t uArg = 0; uArg < 3; uArg++)
        SetSrc(psState, psFence, uArg, QLU_REGTYPE_IMMEDIATE, 0);
    AppendInst(psState, psExit, psFence);
    // These are the same buffer types EmitPatchMemoryAccess attaches to a hull program's accesses.
    // A new type of patch data written by hull programs needs its own line here, or the fence does
    // not order it.
    AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_CONTROL_POINT);
    AddInstMemDepWholeBuffer(psState, psFence, LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT);
}

// Reads or writes one element of the patch array in local memory. The element is the static part,
// kept in the array operand, plus the run-time index in psIndex. psData is the destination of a
// load and the source of a store.
void EmitPatchRegisterAccess(COMPILER_STATE *psState, uint32_t uPatchArray, CODEBLOCK *psBlock,
                             bool bLoad, uint32_t uStaticElement, const ARG *psData,
                             const ARG *psIndex)
{
    /* A hull program without register blocks has no patch array. */
    QLU_ASSERT(psState, uPatchArray < psState->uNumVecArrayRegs);
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uPatchArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uPatchArray);
    sElement.uArrayOffset = uStaticElement;
    if (bLoad)
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXLOAD, psData, &sElement, psIndex);
    else
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXSTORE, &sElement, psData, psIndex);
}

// Finds where the data of a control point begins, in one of two forms. In local memory asBase[0]
// is an element index, or that index times 4 when bTimes4 is set, and asBase[1] has no meaning. In
// patch memory the pair is a 64-bit byte address and bTimes4 is ignored. All code is appended to
// psBlock, and the results are new temporaries that the caller may use freely.
void ComputeControlPointBase(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG asBase[2],
                             bool bLocalMemForm, const UNIFLEX_REGISTER *psCP, bool bTimes4)
{
    CheckHullOrDomain(psState);
    const UNIFLEX_TESS_DESC *psDesc = psState->psSAOffsets->psTessDesc;
    QLU_ASSERT(psState, psDesc != NULL);
    TESS_STATE *psTess = GetTessState(psState);
    ARG sIndex = ControlPointIndex(psState, psBlock, psCP);
    if (bLocalMemForm) {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL);
        asBase[1] = MakeNewTempArg(psState);
        // Callers always receive two operands, so the unused high half is given a definition
        // without a value rather than left as a temporary nothing defines.
        EmitInst0Src(psState, psBlock, NULL, NULL, IUNINIT, &asBase[1]);
        ARG sControlPoints, sStride, sInput = Temp(psState, psTess->uInputRegTemp);
        EmitLoadConstant(psState, psBlock, NULL, UF_CONSTBUFFERID_TESSELLATION,
                         TESS_CONST_CONTROL_POINTS, NULL, 0, &sControlPoints);
        // A stride known at compile time becomes an immediate; QLU_UNDEF means it has to be loaded
        // from the tessellation constants at run time.
        if (psDesc->uOutputControlPointStride != QLU_UNDEF)
            sStride = Imm(psState, psDesc->uOutputControlPointStride);
        else
            EmitLoadConstant(psState, psBlock, NULL, UF_CONSTBUFFERID_TESSELLATION,
                             TESS_CONST_OUTPUT_CP_STRIDE, NULL, 0, &sStride);
        /* The element of the first register of the control point among
         * every patch's control points. */
        ARG sPoint = EmitMul(psState, psBlock, &sInput, &sControlPoints, &sIndex);
        // For input 2, 3 control points per patch, control point 1 and stride 16, the point is 2 x
        // 3 + 1 = 7 and the element 7 x 16 = 112. With bTimes4 the result is 448, which
        // AccessPatchDataAt shifts back to 112.
        asBase[0] = EmitMul(psState, psBlock, &sPoint, &sStride);
        if (bTimes4) {
            ARG sFour = Imm(psState, BYTES_PER_DWORD);
            asBase[0] = EmitMul(psState, psBlock, &asBase[0], &sFour);
        }
        return;
    }
    // The description counts in dwords and the address in bytes. With size 8, offset 16 and
    // control point 2, the data starts 2 x 32 + 64 = 128 bytes past the patch base.
    ARG sSize = Imm(psState, BYTES_PER_DWORD * psDesc->uInputControlPointSize);
    ARG sOffset = Imm(psState, BYTES_PER_DWORD * psDesc->uInputControlPointOffset);
    ARG sByteOffset = EmitMul(psState, psBlock, &sIndex, &sSize, &sOffset);
    ARG asPatch[2] = {Temp(psState, psTess->auPatchBaseAddrTemp[0]),
                      Temp(psState, psTess->auPatchBaseAddrTemp[1])};
    asBase[0] = MakeNewTempArg(psState);
    asBase[1] = MakeNewTempArg(psState);
    InsertADD6432Inst(psState, psBlock, NULL, asBase, &sByteOffset, asPatch, false);
}

// Loads or stores one dword of a control point's attribute. The base comes from
// ComputeControlPointBase, the constant parts of the attribute position are folded into a static
// offset, and only a relative attribute index adds run-time arithmetic. A load may come from
// either program kind, a store only from a hull program.
void AccessControlPointData(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psData,
                            bool bLocalMemForm, const UNIFLEX_REGISTER *psCP,
                            const UNIFLEX_REGISTER *psAttrib, uint32_t uStaticOffset, bool bLoad)
{
    CheckControlPointAccess(psState, bLoad);
    ARG asBase[2];
    // bTimes4 is false because the local-memory path below adds the attribute index in elements,
    // not bytes.
    ComputeControlPointBase(psState, psBlock, asBase, bLocalMemForm, psCP, false);
    ARG sAttribIndex = Imm(psState, 0);
    if (psAttrib->eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
        GetScaledRelativeIndex(psState, psBlock, psAttrib, &sAttribIndex);
    // The attribute number counts single dwords here, unlike AccessPatchConstant, where a register
    // is four channels. Number 5 with static offset 2 gives element 7, or byte 28 in patch memory.
    uStaticOffset += psAttrib->uNum;
    if (bLocalMemForm) {
        ARG sIndex = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IUADD32, &sIndex, &sAttribIndex, &asBase[0]);
        EmitPatchRegisterAccess(psState, GetTessState(psState)->uPatchLocalMemArray, psBlock, bLoad,
                                uStaticOffset, psData, &sIndex);
        return;
    }
    ARG sFour = Imm(psState, BYTES_PER_DWORD);
    // The relative index is in dwords as well, so it is scaled to bytes for the address. Without
    // one this multiplies an immediate zero and the dynamic offset is zero.
    ARG sDynamic = EmitMul(psState, psBlock, &sAttribIndex, &sFour);
    EmitPatchMemoryAccess(psState, psBlock, bLoad, (int32_t)(BYTES_PER_DWORD * uStaticOffset),
                          psData, asBase, &sDynamic, LDST_BUFFER_TYPE_CONTROL_POINT);
}

// Same access as AccessControlPointData, but from a position computed earlier. In local-memory
// form that position must have been made with bTimes4 set, because it is divided by 4 here; an
// unscaled element index would pick the wrong element. Only asPosition[0] is used in that form,
// while patch memory takes both words as the address.
void AccessPatchDataAt(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psData,
                       bool bLocalMemForm, const ARG asPosition[2], uint32_t uStaticOffset,
                       bool bLoad)
{
    CheckControlPointAccess(psState, bLoad);
    if (bLocalMemForm) {
        /* The position is the byte form of an element index. */
        ARG sIndex = MakeNewTempArg(psState), sShift = Imm(psState, BYTES_PER_DWORD_LOG2);
        EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &sIndex, &asPosition[0], &sShift);
        EmitPatchRegisterAccess(psState, GetTessState(psState)->uPatchLocalMemArray, psBlock, bLoad,
                                uStaticOffset, psData, &sIndex);
        return;
    }
    ARG sZero = Imm(psState, 0);
    EmitPatchMemoryAccess(psState, psBlock, bLoad, (int32_t)(BYTES_PER_DWORD * uStaticOffset),
                          psData, asPosition, &sZero, LDST_BUFFER_TYPE_CONTROL_POINT);
}

// Reserves the temporaries and input bindings that the rest of the tessellation code refers to, so
// it has to run before any factor, patch constant or control point is accessed. The temporaries
// are only named here: the code that fills the patch base and the domain location is emitted later
// by FinishTessellationOutputs.
void InitTessState(COMPILER_STATE *psState)
{
    CheckHullOrDomain(psState);
    TESS_STATE *psTess = GetTessState(psState);
    bool bHull = psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL;
    const UNIFLEX_TESS_DESC *psDesc = psState->psSAOffsets->psTessDesc;
    // Left undefined unless a hull program has register blocks, in which case the array holds 128
    // elements for each block, so 2 blocks give 256.
    psTess->uPatchLocalMemArray = QLU_UNDEF;
    if (bHull && psDesc != NULL && psDesc->uRegisterBlockCount != 0)
        psTess->uPatchLocalMemArray =
            AddVecArrayReg(psState, ARRAY_TYPE_PATCH_LOCAL_MEMORY, 0, QLU_REGTYPE_LOCAL_MEM,
                           PATCH_ELEMENTS_PER_BLOCK * psDesc->uRegisterBlockCount);
    psTess->uInputRegTemp = GetNextTempRegister(psState);
    BindVertexInput(psState, bHull ? HULL_INPUT_REG : DOMAIN_INPUT_REG, psTess->uInputRegTemp);
    psTess->uDomainLocationChanCount = bHull ? 0 : 3;
    for (uint32_t &uTemp : psTess->auDomainLocationTemp)
        uTemp = bHull ? QLU_UNDEF : GetNextTempRegister(psState);
    psTess->apsDomainLocationInput[0] = psTess->apsDomainLocationInput[1] = NULL;
    if (!bHull) {
        psTess->apsDomainLocationInput[0] =
            BindVertexInput(psState, DOMAIN_LOCATION_U_REG, GetNextTempRegister(psState));
        psTess->apsDomainLocationInput[1] =
            BindVertexInput(psState, DOMAIN_LOCATION_V_REG, GetNextTempRegister(psState));
    }
    // The low and high words are taken as one run of two, so the high word is the low one plus 1.
    psTess->auPatchBaseAddrTemp[0] = GetNextTempRegisters(psState, 2);
    psTess->auPatchBaseAddrTemp[1] = psTess->auPatchBaseAddrTemp[0] + 1;
    // Reserved for both kinds of program, but bound to its input only in FinishTessellationOutputs
    // and only when a domain program has read it.
    psTess->uFurtherInputTemp = GetNextTempRegister(psState);
    for (uint32_t &uTemp : psTess->auTessFactorTemp)
        uTemp = QLU_UNDEF;
    // With the flag set, the factor temporaries stay QLU_UNDEF and FindTessFactorTemp finds none.
    // A domain program always leaves this function with the flag set, as it has no factors of its
    // own to hold in temporaries.
    if ((psState->uFlags & QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY) != 0)
        return;
    if (bHull)
        psTess->auTessFactorTemp[0] = GetNextTempRegisters(psState, TESS_FACTOR_COUNT);
    else
        psState->uFlags |= QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY;
    // The six temporaries are consecutive: if the first is 40, factor 5 is in 45.
    if (bHull)
        for (uint32_t uFactor = 1; uFactor < TESS_FACTOR_COUNT; uFactor++)
            psTess->auTessFactorTemp[uFactor] = psTess->auTessFactorTemp[0] + uFactor;
}

void SetupTessellationInputs(COMPILER_STATE *psState)
{
    InitTessState(psState);
}

// Maps an output register and channel to the temporary of the factor stored there. Register 3,
// channel 1 is location 13, which is compared with the location of each factor in turn. QLU_UNDEF
// comes back when there is no description, when the location holds no factor, or when the factors
// live in patch memory, so callers must test for it.
uint32_t FindTessFactorTemp(COMPILER_STATE *psState, uint32_t uRegNum, uint32_t uChan)
{
    const UNIFLEX_TESS_DESC *psDesc = psState->psSAOffsets->psTessDesc;
    if (psDesc == NULL)
        return QLU_UNDEF;
    uint32_t uLocation = 4 * uRegNum + uChan;
    const TESS_STATE *psTess = GetTessState(psState);
    for (uint32_t uFactor = 0; uFactor < TESS_FACTOR_COUNT; uFactor++)
        if (FactorLocation(psDesc, uFactor) == uLocation)
            return psTess->auTessFactorTemp[uFactor];
    return QLU_UNDEF;
}

// Gives the caller a new temporary in psArg and connects it to the factor by a move. After a load
// the caller can read psArg at once. For a store the move out of psArg is already in the block, so
// the caller must place the instruction that defines psArg before it.
void AccessTessFactorTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                          const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL);
    uint32_t uTemp = FindTessFactorTemp(psState, psReg->uNum, uChan);
    QLU_ASSERT(psState, uTemp != QLU_UNDEF);
    *psArg = MakeNewTempArg(psState);
    ARG sFactor = Temp(psState, uTemp);
    if (bLoad)
        EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, psArg, &sFactor);
    else
        EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sFactor, psArg);
}

// The common path for patch memory accesses of both program kinds. It builds a single-element
// access from a 64-bit address, a static byte offset and a dynamic one, then attaches the data
// operand and the memory dependency. The instruction is appended to the block and returned for
// further adjustment.
INST *EmitPatchMemoryAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                            int32_t iStaticOffset, const ARG *psData, const ARG asAddress[2],
                            const ARG *psDynamicOffset, uint32_t eBufferType)
{
    // The static offset is passed as raw bits with its signedness beside it: -4 goes in as
    // 0xFFFFFFFC marked signed, whereas 28 is marked unsigned.
    INST *psAccess =
        EmitLoadStoreInst(psState, psBlock, NULL, NULL, bLoad, false, 1, LONG_SIZE, asAddress,
                          (uint32_t)iStaticOffset,
                          iStaticOffset < 0 ? QLU_SIGNEDNESS_SIGNED : QLU_SIGNEDNESS_UNSIGNED,
                          psDynamicOffset, 1, QLU_SIGNEDNESS_UNSIGNED);
    if (bLoad)
        SetDestFromArg(psState, psAccess, 0, psData);
    else
        SetSrcFromArg(psState, psAccess, MEMSTORE_SOURCE_INDEX, psData);
    // The dependency names the whole buffer rather than an offset, since the dynamic part of the
    // address is not known at compile time.
    AddInstMemDepWholeBuffer(psState, psAccess, eBufferType);
    // The patch memory bit is added to the mode already set on the instruction, so the existing
    // bits have to be read and kept.
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_DOMAIN)
        SetMemAccessMode(psState, psAccess,
                         GetMemAccessMode(psState, psAccess) | MEM_DETAILS_FLAG_PATCH_MEMORY);
    return psAccess;
}

// Accesses one channel of a patch constant relative to the patch base. As in AccessTessFactorTemp,
// psArg is overwritten with a new temporary, and for a store the caller must insert its definition
// ahead of the access appended here.
void AccessPatchConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                         const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad)
{
    CheckHullOrDomain(psState);
    bool bHull = psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL;
    if (!bHull)
        QLU_ASSERT(psState, bLoad);
    // Four bytes a channel and four channels a register: register 3, channel 1 is at byte 4 x (4 x
    // 3 + 1) = 52.
    uint32_t uByteOffset = 4 * (4 * psReg->uNum + uChan);
    ARG sDynamic = Imm(psState, 0);
    if (psReg->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        ARG sIndex;
        GetScaledRelativeIndex(psState, psBlock, psReg, &sIndex);
        ARG sFour = Imm(psState, 4);
        sDynamic = MakeNewTempArg(psState);
        // The scaled index counts channels, so it needs only the factor 4 to become bytes; the
        // static register number stays in uByteOffset.
        EmitInst2Src(psState, psBlock, NULL, NULL, IUMUL32, &sDynamic, &sIndex, &sFour);
    }
    *psArg = MakeNewTempArg(psState);
    TESS_STATE *psTess = GetTessState(psState);
    ARG asBase[2] = {Temp(psState, psTess->auPatchBaseAddrTemp[0]),
                     Temp(psState, psTess->auPatchBaseAddrTemp[1])};
    EmitPatchMemoryAccess(psState, psBlock, bLoad, (int32_t)uByteOffset, psArg, asBase, &sDynamic,
                          bHull ? LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT
                                : LDST_BUFFER_TYPE_DOMAIN_PATCH_CONSTANT);
}

// Completes the program once its body has been converted. It cannot run earlier: whether the
// further input is needed is known only from the flag, and the factor output must follow the
// body's own writes. A domain program gets its inputs and location, a hull program its factor
// writes and fence, and both get the patch base address at the entry.
void FinishTessellationOutputs(COMPILER_STATE *psState)
{
    CheckHullOrDomain(psState);
    TESS_STATE *psTess = GetTessState(psState);
    bool bHull = psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL;
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    if (!bHull) {
        if ((psState->uFlags2 & QLU_FLAGS2_TESS_FURTHER_INPUT_READ) != 0)
            BindVertexInput(psState, DOMAIN_FURTHER_INPUT_REG, psTess->uFurtherInputTemp);
        EmitDomainLocation(psState, psEntry, GetFirstInst(psEntry));
    } else {
        EmitTessFactorWrites(psState);
        // The fence comes after the factor writes because those may append stores to patch memory
        // that it has to order.
        EmitHullPatchDataFence(psState, psState->psMainLastFragment->sCfg.psExit);
    }
    // The first instruction is fetched anew, so the base address is placed ahead of the domain
    // location code as well. The accesses emitted earlier, including those in the exit block,
    // already read the temporaries defined here.
    EmitPatchBaseAddress(psState, psEntry, GetFirstInst(psEntry));
}
