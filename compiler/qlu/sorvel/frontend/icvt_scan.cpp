/*
 * The scans of a Uniflex program before conversion: the sizes of its
 * register files, and the working copy with what the copy shows about
 * indexed outputs and inputs.
 */
#include <algorithm>

#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"

namespace {

struct REGISTER_COUNTS {
    uint64_t uTemps;
    uint64_t uLinks;
    uint64_t uPredicates;
    uint64_t uVertexInputs;
};

/* The counts raise no alarm on their own: a number is judged only against the length of
 * the whole program, which is known once the walk is over. Each count remembers whether a
 * source or a destination raised it last, for the result code. */
struct REGISTER_ENDS {
    REGISTER_COUNTS sCounts;
    bool bTempsFromDest;
    bool bLinksFromDest;
    bool bVertexInputsFromDest;
};

/*
 * Every counted register gets intermediate registers of its own before the first
 * instruction is converted, so the cost of a compile follows the highest number it names,
 * not the registers it uses. A writer that takes a fresh temporary for every value and
 * never reuses one needs about one per instruction, so numbers in proportion to the
 * program's length are sound; a number far beyond that would only cost compile time and
 * memory. The floor keeps short programs free to number sparsely; the ceiling keeps four
 * intermediate registers per Uniflex register, and the tables sized by them, within 32 bits.
 */
const uint64_t MIN_COUNTED_REGISTER_LIMIT = 0x10000;
const uint64_t COUNTED_REGISTERS_PER_INSTRUCTION = 16;
const uint64_t MAX_COUNTED_REGISTER_LIMIT = 0x400000;

uint64_t CountedRegisterLimit(uint64_t uInstructions)
{
    return std::min(
        MAX_COUNTED_REGISTER_LIMIT,
        std::max(MIN_COUNTED_REGISTER_LIMIT, uInstructions * COUNTED_REGISTERS_PER_INSTRUCTION));
}

void RaiseTo(uint64_t *puCount, uint64_t uValue, bool *pbFromDest, bool bDest)
{
    if (uValue > *puCount) {
        *puCount = uValue;
        if (pbFromDest != NULL)
            *pbFromDest = bDest;
    }
}

void CountOperand(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                  const UNIFLEX_REGISTER *psOperand, bool bDest, REGISTER_ENDS *psEnds)
{
    switch (psOperand->eType) {
    case UFREG_TYPE_TEMP:
    case UFREG_TYPE_LINK_IN:
    case UFREG_TYPE_LINK_OUT:
    case UFREG_TYPE_VSINPUT:
    case UFREG_TYPE_PREDICATE:
        break;
    default:
        return;
    }
    /* Cannot wrap: a 32-bit number plus an extent of a few registers. */
    uint64_t uEnd = (uint64_t)psOperand->uNum + GetOperandExtent(psState, psInst, psOperand);
    REGISTER_COUNTS *psCounts = &psEnds->sCounts;
    switch (psOperand->eType) {
    case UFREG_TYPE_TEMP:
        RaiseTo(&psCounts->uTemps, uEnd, &psEnds->bTempsFromDest, bDest);
        break;
    case UFREG_TYPE_LINK_IN:
    case UFREG_TYPE_LINK_OUT:
        RaiseTo(&psCounts->uLinks, uEnd, &psEnds->bLinksFromDest, bDest);
        break;
    case UFREG_TYPE_VSINPUT:
        RaiseTo(&psCounts->uVertexInputs, uEnd, &psEnds->bVertexInputsFromDest, bDest);
        break;
    case UFREG_TYPE_PREDICATE:
        /* A predicate nothing writes holds no value worth a register. */
        if (bDest)
            RaiseTo(&psCounts->uPredicates, uEnd, NULL, bDest);
        break;
    default:
        break;
    }
}

void CheckCount(COMPILER_STATE *psState, uint64_t uCount, uint64_t uLimit, bool bFromDest)
{
    if (uCount > uLimit)
        QLU_ABORT(psState, bFromDest ? UF_ERR_INVALID_DST_REG : UF_ERR_INVALID_SRC_REG,
                  "Register number out of range.");
}

} // namespace

void ScanInputProgram(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    REGISTER_ENDS sEnds = {{0, 0, 0, 0}, false, false, false};
    REGISTER_COUNTS *psCounts = &sEnds.sCounts;
    /* The guarding predicates are counted apart: they are sources whatever the count. */
    uint64_t uGuardPredicates = 0;
    uint64_t uInstructions = 0;

    for (const UNIFLEX_INPUT_INST *psInst = psFirstInputInst; psInst != NULL;
         psInst = psInst->psNext) {
        QLU_ASSERT(psState, psInst->eOpCode >= 0 && psInst->eOpCode < UFOP_MAXIMUM);
        const UNIFLEX_INPUT_INST_DESC *psDesc = &g_asInputInstDesc[psInst->eOpCode];
        uInstructions++;

        if (psDesc->uNumDests > 0 && psInst->sDest.u.byMask != 0)
            CountOperand(psState, psInst, &psInst->sDest, true, &sEnds);
        if (psDesc->uNumDests > 1 && psInst->sDest2.u.byMask != 0)
            CountOperand(psState, psInst, &psInst->sDest2, true, &sEnds);
        if (psInst->uPredicate != UF_PRED_NONE) {
            /* The predicate an instruction is guarded by is counted as well. */
            RaiseTo(&uGuardPredicates, (uint64_t)(psInst->uPredicate & UF_PRED_REG_MASK) + 1, NULL,
                    false);
        }
        for (uint32_t uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++)
            CountOperand(psState, psInst, &psInst->asSrc[uSrc], false, &sEnds);
    }

    const uint64_t uLimit = CountedRegisterLimit(uInstructions);
    CheckCount(psState, psCounts->uTemps, uLimit, sEnds.bTempsFromDest);
    CheckCount(psState, psCounts->uLinks, uLimit, sEnds.bLinksFromDest);
    CheckCount(psState, psCounts->uVertexInputs, uLimit, sEnds.bVertexInputsFromDest);
    CheckCount(psState, psCounts->uPredicates, uLimit, true);
    CheckCount(psState, uGuardPredicates, uLimit, false);
    RaiseTo(&psCounts->uPredicates, uGuardPredicates, NULL, false);

    /* The output ranges of the parameters are not the program's numbers: the link table's
     * own bound below judges them. */
    if (psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
        for (uint32_t uRange = 0; uRange < psSAOffsets->uShaderOutputRangeCount; uRange++)
            RaiseTo(&psCounts->uLinks,
                    ((uint64_t)psSAOffsets->psShaderOutputRanges[uRange].uRangeEnd + 3) / 4, NULL,
                    false);
    }

    /* A pixel program keeps a per-channel record of its link registers,
     * sized for the most the hardware passes between phases. */
    if (psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL &&
        psCounts->uLinks * 4 > PIXEL_LINK_CHAN_MAX)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT, "Too many link registers.");

    /* The temporary numbered by the count itself is the scratch register
     * of the expansion. */
    psState->uInputTempRegisterCount = (uint32_t)psCounts->uTemps + 1;
    psState->uInputScratchTemp = (uint32_t)psCounts->uTemps;
    psState->uInputPredicateRegisterCount = (uint32_t)psCounts->uPredicates;
    psState->uInputVIRegisterCount = (uint32_t)psCounts->uVertexInputs;
    psState->uInputLinkInOutRegisterCount = (uint32_t)psCounts->uLinks;
}

void BuildWorkingProgram(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst,
                         UF_CONVERT_PROGRAM *psProg, uint8_t *pabAccessedOutputRanges)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    uint32_t uMaxLine = 0;

    for (const UNIFLEX_INPUT_INST *psInputInst = psFirstInputInst; psInputInst != NULL;
         psInputInst = psInputInst->psNext) {
        /* 0xFFFFFFFF marks an instruction without a source position. */
        if (psInputInst->uSrcLine != 0xFFFFFFFFu && psInputInst->uSrcLine > uMaxLine)
            uMaxLine = psInputInst->uSrcLine;

        UNIFLEX_INPUT_INST *psLastBefore = psProg->psLastWorkingInst;
        ExpandInputInstruction(psState, psInputInst, psProg, psState->uInputScratchTemp);

        UNIFLEX_INPUT_INST *psInst =
            psLastBefore != NULL ? psLastBefore->psNext : psProg->psFirstWorkingInst;
        for (; psInst != NULL; psInst = psInst->psNext) {
            const UNIFLEX_INPUT_INST_DESC *psDesc = &g_asInputInstDesc[psInst->eOpCode];
            const UNIFLEX_REGISTER *apsOperands[2 + UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT];
            uint32_t uCount = 0, uDests;
            if (psDesc->uNumDests > 0)
                apsOperands[uCount++] = &psInst->sDest;
            if (psDesc->uNumDests > 1)
                apsOperands[uCount++] = &psInst->sDest2;
            uDests = uCount;
            for (uint32_t uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++)
                apsOperands[uCount++] = &psInst->asSrc[uSrc];

            for (uint32_t uOp = 0; uOp < uCount; uOp++) {
                const UNIFLEX_REGISTER *psOperand = apsOperands[uOp];
                if (psOperand->eRelativeIndex == UFREG_RELATIVEINDEX_NONE)
                    continue;
                switch (psOperand->eType) {
                case UFREG_TYPE_OUTPUT:
                    psState->uInputConvFlags |= INPUT_CONV_FLAG_INDEXED_OUTPUTS;
                    for (uint32_t uRange = 0; pabAccessedOutputRanges != NULL &&
                                              uRange < psSAOffsets->uShaderOutputRangeCount;
                         uRange++) {
                        const UNIFLEX_RANGE *psRange = &psSAOffsets->psShaderOutputRanges[uRange];
                        if (psRange->uRangeStart <= psOperand->uNum &&
                            psOperand->uNum < psRange->uRangeEnd)
                            pabAccessedOutputRanges[uRange] = 1;
                    }
                    break;
                case UFREG_TYPE_LINK_OUT:
                    psState->uInputConvFlags |= INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS;
                    break;
                case UFREG_TYPE_PATCHCONSTANT:
                    psState->uInputConvFlags |= INPUT_CONV_FLAG_INDEXED_PATCH_CONSTANTS;
                    break;
                case UFREG_TYPE_VARYING:
                case UFREG_TYPE_VSINPUT:
                    if (uOp >= uDests)
                        psState->uInputConvFlags |= INPUT_CONV_FLAG_INDEXED_INPUTS;
                    break;
                default:
                    break;
                }
            }
        }
    }
    psState->uTotalLines = uMaxLine + 1;
}

void FreeWorkingProgram(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg)
{
    UNIFLEX_INPUT_INST *psInst = psProg->psFirstWorkingInst;
    while (psInst != NULL) {
        UNIFLEX_INPUT_INST *psNext = psInst->psNext;
        PoolFree(psState, &psInst, (uint32_t)sizeof(UNIFLEX_INPUT_INST));
        psInst = psNext;
    }
    psProg->psFirstWorkingInst = NULL;
    psProg->psLastWorkingInst = NULL;
}

namespace {

/* A used-output mask widened so that every accessed output range holding
 * one used output is used whole. */
void WidenUsedOutputMask(COMPILER_STATE *psState, const uint32_t *auMask,
                         const uint8_t *pabAccessedOutputRanges, uint32_t *auWide)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    for (uint32_t uWord = 0; uWord < 8; uWord++)
        auWide[uWord] = auMask[uWord];
    for (uint32_t uRange = 0; pabAccessedOutputRanges != NULL &&
                              uRange < psSAOffsets->uShaderOutputRangeCount;
         uRange++) {
        if (!pabAccessedOutputRanges[uRange])
            continue;
        const UNIFLEX_RANGE *psRange = &psSAOffsets->psShaderOutputRanges[uRange];
        uint32_t uEnd = psRange->uRangeEnd < 256 ? psRange->uRangeEnd : 256;
        bool bUsed = false;
        for (uint32_t u = psRange->uRangeStart; u < uEnd; u++)
            bUsed |= (auMask[u / 32] >> (u % 32)) & 1;
        for (uint32_t u = psRange->uRangeStart; bUsed && u < uEnd; u++)
            auWide[u / 32] |= 1u << (u % 32);
    }
}

uint32_t CountMaskBits(const uint32_t *auMask)
{
    uint32_t uCount = 0;
    for (uint32_t uWord = 0; uWord < 8; uWord++)
        for (uint32_t uBits = auMask[uWord]; uBits != 0; uBits &= uBits - 1)
            uCount++;
    return uCount;
}

} // namespace

void SetupUsedOutputMasks(COMPILER_STATE *psState, const uint8_t *pabAccessedOutputRanges)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    for (uint32_t uWord = 0; uWord < 8; uWord++)
        psState->auUsedOutputMask[uWord] = psSAOffsets->auUsedOutputMask[uWord];
    WidenUsedOutputMask(psState, psSAOffsets->auUsedOutputMask, pabAccessedOutputRanges,
                        psState->auUsedOutputMaskWide);

    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    if (psSAOffsets->eShaderType != QLU_SHADERTYPE_GEOMETRY || psVS == NULL || !psVS->bMultiStream)
        return;
    /* Stream 0 uses the program's own mask; the others are merged into it. */
    for (uint32_t uStream = 0; uStream < UF_GS_MAX_STREAM_COUNT; uStream++) {
        const uint32_t *auMask = uStream == 0 ? psSAOffsets->auUsedOutputMask
                                              : psSAOffsets->auStreamUsedOutputMask[uStream - 1];
        uint32_t *auWide = psVS->aauStreamUsedOutputMask[uStream];
        WidenUsedOutputMask(psState, auMask, pabAccessedOutputRanges, auWide);
        for (uint32_t uWord = 0; uWord < 8; uWord++) {
            psState->auUsedOutputMask[uWord] |= auMask[uWord];
            psState->auUsedOutputMaskWide[uWord] |= auWide[uWord];
        }
        psVS->auStreamUsedOutputCount[uStream] =
            psSAOffsets->abStreamEnabled[uStream] != 0 ? CountMaskBits(auWide) : 0;
    }
}

void BuildIndexedOutputRanges(COMPILER_STATE *psState, const uint8_t *pabAccessedOutputRanges)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    uint32_t uRangeCount = psSAOffsets->uShaderOutputRangeCount;
    psState->uIndexedOutputRangeCount = 0;
    psState->asIndexedOutputRanges = NULL;
    if (pabAccessedOutputRanges == NULL || uRangeCount == 0)
        return;
    INDEXED_OUTPUT_RANGE *asRanges = (INDEXED_OUTPUT_RANGE *)PoolAlloc(
        psState, uRangeCount * (uint32_t)sizeof(INDEXED_OUTPUT_RANGE));
    uint32_t uCount = 0;
    for (uint32_t uRange = 0; uRange < uRangeCount; uRange++) {
        if (!pabAccessedOutputRanges[uRange])
            continue;
        const UNIFLEX_RANGE *psRange = &psSAOffsets->psShaderOutputRanges[uRange];
        uint32_t uStart = psRange->uRangeStart < 256 ? psRange->uRangeStart : 256;
        uint32_t uEnd = psRange->uRangeEnd < 256 ? psRange->uRangeEnd : 256;
        /* The outputs of every stream count. */
        bool bUsed = false;
        for (uint32_t u = uStart; u < uEnd; u++)
            bUsed |= (psState->auUsedOutputMask[u / 32] >> (u % 32)) & 1;
        if (!bUsed)
            continue;
        uint32_t uUsedBefore = 0;
        for (uint32_t u = 0; u < uStart; u++)
            uUsedBefore += (psState->auUsedOutputMaskWide[u / 32] >> (u % 32)) & 1;
        asRanges[uCount].sRange = *psRange;
        asRanges[uCount].sPackedRange.uRangeStart = uUsedBefore;
        asRanges[uCount].sPackedRange.uRangeEnd = uUsedBefore + (uEnd - uStart);
        uCount++;
    }
    if (uCount == 0) {
        PoolFree(psState, &asRanges, uRangeCount * (uint32_t)sizeof(INDEXED_OUTPUT_RANGE));
        return;
    }
    /* Keep exactly the records in use, so that the teardown knows their size. */
    psState->asIndexedOutputRanges = (INDEXED_OUTPUT_RANGE *)PoolRealloc(
        psState, asRanges, uRangeCount * (uint32_t)sizeof(INDEXED_OUTPUT_RANGE),
        uCount * (uint32_t)sizeof(INDEXED_OUTPUT_RANGE));
    psState->uIndexedOutputRangeCount = uCount;
}

void FreeIndexedOutputRanges(COMPILER_STATE *psState)
{
    PoolFree(psState, &psState->asIndexedOutputRanges,
             psState->uIndexedOutputRangeCount * (uint32_t)sizeof(INDEXED_OUTPUT_RANGE));
    psState->uIndexedOutputRangeCount = 0;
}
