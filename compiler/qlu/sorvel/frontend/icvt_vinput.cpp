/*
 * Control points and geometry vertex inputs. A tessellation program reads
 * the attributes of its input control points and, in a hull program, reads
 * and writes those of its output control points; a geometry program reads
 * the attributes of its input vertices. Where control points live (patch
 * memory or the patch's local-memory array) is the tessellation state's
 * business: these converters check their operands and call its services one
 * channel at a time. Input control points are in patch memory, output
 * control points in the hull program's local-memory array.
 */
#include "frontend/icvt.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

const uint32_t CHANNEL_COUNT = 4u;
/* Geometry input vertices: one register array of 128 elements, made when a
 * program first reads it. */
const uint32_t ARRAY_TYPE_GEOMETRY_INPUT = 11u;
const uint32_t GEOMETRY_INPUT_ELEMENTS = 128u;
/* Word 5 of the tessellation constant buffer holds the geometry input
 * vertex stride, in dwords. */
const uint32_t GS_CONST_VERTEX_STRIDE = 5u;
/* Geometry register 0 holds the first dword of the program's input vertices. */
const uint32_t GEOMETRY_INPUT_BASE_REG = 0u;
const uint32_t BYTES_PER_DWORD_LOG2 = 2u;

bool ChannelWritten(const UNIFLEX_REGISTER *psDest, uint32_t uChan)
{
    return (psDest->u.byMask & (1u << uChan)) != 0;
}

/* Whether an opcode of a pair names output control points. */
bool NamesOutputControlPoints(UFOP eOpCode)
{
    return eOpCode == UFOP_GETOCP || eOpCode == UFOP_GETOCPBASE || eOpCode == UFOP_GETOCP2 ||
           eOpCode == UFOP_SETOCP || eOpCode == UFOP_SETOCP2;
}

/* Whether an opcode reaches its control points in the patch's local memory:
 * only a hull program keeps its output control points there. A domain
 * program reads the hull's output control points (the front end names them
 * so) from memory, as it reads its input control points. */
bool UsesLocalMemoryForm(const COMPILER_STATE *psState, UFOP eOpCode)
{
    return NamesOutputControlPoints(eOpCode) &&
           psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_HULL;
}

void CheckControlPointOperand(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psCPSrc)
{
    QLU_ASSERT(psState, psCPSrc->eType == UFREG_TYPE_CONTROLPOINT);
    QLU_ASSERT(psState, psCPSrc->byMod == 0);
}

/* Channel X of a source, read without modifier. */
ARG ReadChannelX(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSource)
{
    QLU_ASSERT(psState, psSource->byMod == 0);
    ARG sArg;
    ConvertSourceChannel(psState, psBlock, psSource, 0, &sArg, false, NULL, false);
    return sArg;
}

/* The explicit address pair of the GETICP2 family: channel X of sources
 * uFirst and uFirst + 1. */
void ReadAddressPair(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                     const UNIFLEX_INPUT_INST *psInputInst, uint32_t uFirst, ARG asPair[2])
{
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        asPair[uWord] = ReadChannelX(psState, psBlock, &psInputInst->asSrc[uFirst + uWord]);
}

void ConvertSETOCPAttribute(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psCPDest = &psInputInst->sDest;
    const UNIFLEX_REGISTER *psAttribDest = &psInputInst->asSrc[0];
    QLU_ASSERT(psState, psCPDest->eType == UFREG_TYPE_CONTROLPOINT);
    QLU_ASSERT(psState, psCPDest->byMod == 0);
    QLU_ASSERT(psState, psAttribDest->eType == UFREG_TYPE_CONTROLPOINTDATA);
    QLU_ASSERT(psState, psAttribDest->byMod == 0);
    QLU_ASSERT(psState, psAttribDest->u.uSwiz == UFREG_SWIZ_NONE);
    CODEBLOCK *psWriteBlock = CreateWriteBlock(psState, psCtx);
    for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++) {
        if (!ChannelWritten(psCPDest, uChan))
            continue;
        ARG sValue;
        EmitSourceMoveToTemp(psState, psCtx->psBlock, &psInputInst->asSrc[1], uChan, &sValue);
        AccessControlPointData(psState, psWriteBlock, &sValue, true, psCPDest, psAttribDest, uChan,
                               false);
    }
}

void ConvertSETOCPAtPosition(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                             const UNIFLEX_INPUT_INST *psInputInst)
{
    ARG asPair[2];
    ReadAddressPair(psState, psCtx->psBlock, psInputInst, 0, asPair);
    QLU_ASSERT(psState, psInputInst->sDest.eType == UFREG_TYPE_CONTROLPOINTDATA);
    for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++) {
        if (!ChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sValue;
        EmitSourceMoveToTemp(psState, psCtx->psBlock, &psInputInst->asSrc[2], uChan, &sValue);
        AccessPatchDataAt(psState, psCtx->psBlock, &sValue, true, asPair, uChan, false);
    }
}

/* The first dword of vertex V among the program's input vertices: V x the
 * vertex stride + the input base; as a byte address unless bInDwords. */
void EmitGeometryVertexBase(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG asOut[2],
                            const ARG *psVertex, bool bInDwords)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY);
    ARG sStride;
    EmitLoadConstant(psState, psBlock, NULL, UF_CONSTBUFFERID_TESSELLATION, GS_CONST_VERTEX_STRIDE,
                     NULL, 0, &sStride);
    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    ARG sInputBase =
        MakeArg(psState, QLU_REGTYPE_TEMP, psVS->auGeometryRegTemp[GEOMETRY_INPUT_BASE_REG]);
    ARG sBase = MakeNewTempArg(psState);
    EmitInst3Src(psState, psBlock, NULL, NULL, IUMAD16, &sBase, psVertex, &sStride, &sInputBase);
    asOut[1] = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    if (bInDwords) {
        asOut[0] = sBase;
        return;
    }
    ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, BYTES_PER_DWORD_LOG2);
    asOut[0] = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, ISHL, &asOut[0], &sBase, &sShift);
}

/* Each written channel c of psDest from element c + uOffset of the geometry
 * input array, indexed by the dword the pair addresses. */
void EmitVertexInputLoads(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, const ARG asPair[2],
                          bool bInDwords, uint32_t uOffset, const UNIFLEX_REGISTER *psDest)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sIndex = asPair[0];
    if (!bInDwords) {
        ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, BYTES_PER_DWORD_LOG2);
        sIndex = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &sIndex, &asPair[0], &sShift);
    }
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    if (psVS->uGSInputArrayIdx == QLU_UNDEF)
        psVS->uGSInputArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_GEOMETRY_INPUT, 0,
                                                QLU_REGTYPE_TEMP, GEOMETRY_INPUT_ELEMENTS);
    ARG asValue[CHANNEL_COUNT];
    for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++) {
        if (!ChannelWritten(psDest, uChan))
            continue;
        /* A constant offset must leave every element read inside the array. */
        if (uOffset >= GEOMETRY_INPUT_ELEMENTS - uChan)
            QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG,
                      "A geometry input element offset lies beyond the input vertices");
        asValue[uChan] = MakeNewTempArg(psState);
        ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, psVS->uGSInputArrayIdx);
        sElement.psRegister = GetVecArrayRegUseDef(psState, psVS->uGSInputArrayIdx);
        sElement.uArrayOffset = uChan + uOffset;
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXLOAD, &asValue[uChan], &sElement,
                        &sIndex);
    }
    for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++)
        if (ChannelWritten(psDest, uChan))
            EmitMoveToDestChannel(psState, psCtx, psDest, uChan, &asValue[uChan]);
}

bool IsWordFormat(uint32_t eFormat)
{
    return eFormat == UF_REGFORMAT_I32 || eFormat == UF_REGFORMAT_U32;
}

/* The low word of an address pair into every written channel of sDest, the
 * high word into those of sDest2. */
void MovePairToDests(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst, const ARG asPair[2])
{
    const UNIFLEX_REGISTER *apsDest[2] = {&psInputInst->sDest, &psInputInst->sDest2};
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++)
            if (ChannelWritten(apsDest[uWord], uChan))
                EmitMoveToDestChannel(psState, psCtx, apsDest[uWord], uChan, &asPair[uWord]);
}

} // namespace

void ConvertGETICP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    QLU_ASSERT(psState, psInputInst->eOpCode == UFOP_GETICP || psInputInst->eOpCode == UFOP_GETOCP);
    const UNIFLEX_REGISTER *psCPSrc = &psInputInst->asSrc[0];
    const UNIFLEX_REGISTER *psAttribSrc = &psInputInst->asSrc[1];
    CheckControlPointOperand(psState, psCPSrc);
    QLU_ASSERT(psState, psAttribSrc->eType == UFREG_TYPE_CONTROLPOINTDATA);
    QLU_ASSERT(psState, psAttribSrc->byMod == 0);
    bool bLocalMemForm = UsesLocalMemoryForm(psState, psInputInst->eOpCode);
    for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++) {
        if (!ChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sValue = MakeNewTempArg(psState);
        AccessControlPointData(psState, psCtx->psBlock, &sValue, bLocalMemForm, psCPSrc,
                               psAttribSrc, uChan, true);
        EmitMoveToDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sValue);
    }
}

void ConvertGETICPBASE(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst)
{
    QLU_ASSERT(psState,
               psInputInst->eOpCode == UFOP_GETICPBASE || psInputInst->eOpCode == UFOP_GETOCPBASE);
    const UNIFLEX_REGISTER *psCPSrc = &psInputInst->asSrc[0];
    CheckControlPointOperand(psState, psCPSrc);
    /* The base comes back to GETICP2 as a byte position, so the element
     * index of the register form is asked for in bytes. */
    ARG asBase[2];
    ComputeControlPointBase(psState, psCtx->psBlock, asBase,
                            UsesLocalMemoryForm(psState, psInputInst->eOpCode), psCPSrc, true);
    MovePairToDests(psState, psCtx, psInputInst, asBase);
}

void ConvertGETICP2(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    QLU_ASSERT(psState,
               psInputInst->eOpCode == UFOP_GETICP2 || psInputInst->eOpCode == UFOP_GETOCP2);
    ARG asPair[2];
    ReadAddressPair(psState, psCtx->psBlock, psInputInst, 0, asPair);
    /* The pair is an address in the form its base opcode gave it. */
    bool bLocalMemForm = UsesLocalMemoryForm(psState, psInputInst->eOpCode);
    for (uint32_t uChan = 0; uChan < CHANNEL_COUNT; uChan++) {
        if (!ChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sValue = MakeNewTempArg(psState);
        AccessPatchDataAt(psState, psCtx->psBlock, &sValue, bLocalMemForm, asPair, uChan, true);
        EmitMoveToDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sValue);
    }
}

void ConvertSETOCP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    if (psInputInst->eOpCode == UFOP_SETOCP2)
        ConvertSETOCPAtPosition(psState, psCtx, psInputInst);
    else
        ConvertSETOCPAttribute(psState, psCtx, psInputInst);
}

void ConvertMOVVI(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psUFInst)
{
    QLU_ASSERT(psState, psUFInst->sDest.byMod == 0);
    QLU_ASSERT(psState, psUFInst->sDest.u.byMask);
    const UNIFLEX_REGISTER *psVertexNumSrc = &psUFInst->asSrc[0];
    const UNIFLEX_REGISTER *psElementOffset = &psUFInst->asSrc[1];
    QLU_ASSERT(psState, IsWordFormat(psVertexNumSrc->eFormat));
    QLU_ASSERT(psState, IsWordFormat(psElementOffset->eFormat));
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sVertex = ReadChannelX(psState, psBlock, psVertexNumSrc);
    ARG asBase[2];
    EmitGeometryVertexBase(psState, psBlock, asBase, &sVertex, true);
    uint32_t uElementOffset = 0;
    if (psElementOffset->eType == UFREG_TYPE_IMMEDIATE) {
        uElementOffset = psElementOffset->uNum;
    } else {
        ARG sOffset = ReadChannelX(psState, psBlock, psElementOffset);
        ARG sAddress = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IIADD16, &sAddress, &asBase[0], &sOffset);
        asBase[0] = sAddress;
    }
    EmitVertexInputLoads(psState, psCtx, asBase, true, uElementOffset, &psUFInst->sDest);
}

void ConvertGETVIBASE(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInputInst)
{
    ARG sVertex = ReadChannelX(psState, psCtx->psBlock, &psInputInst->asSrc[0]);
    ARG asBase[2];
    EmitGeometryVertexBase(psState, psCtx->psBlock, asBase, &sVertex, false);
    MovePairToDests(psState, psCtx, psInputInst, asBase);
}

void ConvertLOADVI(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    ARG asPair[2];
    ReadAddressPair(psState, psCtx->psBlock, psInputInst, 0, asPair);
    EmitVertexInputLoads(psState, psCtx, asPair, false, 0, &psInputInst->sDest);
}
