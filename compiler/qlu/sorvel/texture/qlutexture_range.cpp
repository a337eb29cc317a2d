/*
 * Range checks of Vulkan texel fetches.
 *
 * A sample with integer coordinates names a texel directly: no sampler
 * addressing mode brings coordinates, a level or a layer outside the image
 * back inside, so a fetch outside it would read whatever memory lies past
 * the image. With range checking asked for, each such sample compares what
 * it names against the image's state words (the size at the fetched level,
 * the level count, the layer count, the sample count) and, when anything is
 * out of range, fetches texel 0 of the base level, sample 0, layer 0
 * instead: a value of the image, never memory outside it.
 *
 * The texel offsets of a fetch stay as they are: the hardware applies them
 * inside the image's addressing.
 */
#include <vector>

#include "backend/asm_emit.h"
#include "cfg/cfg.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

/* The sample index sits above the offsets in the lookup options. */
const uint32_t LOOKUP_OPTIONS_SAMPLE_SHIFT = 16u;
const uint32_t LOOKUP_OPTIONS_OFFSETS_MASK = 0xFFFFu;
const uint32_t CUBE_FACE_COUNT = 6u;

/* Code inserted right before the sample. */
struct RANGE_CHECK {
    COMPILER_STATE *psState;
    INST *psSmp;
    CODEBLOCK *psBlock;
    ARG asWords[TEXSTATE_WORD_COUNT];
    ARG sOutOfRange; /* a predicate; QLU_REGTYPE_DUMMY until the first test */
};

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

ARG Field(RANGE_CHECK *psCheck, uint32_t uPair, uint32_t uFirstBit, uint32_t uBits, bool bAddOne)
{
    ARG sField = MakeNewTempArg(psCheck->psState);
    EmitBitfieldExtract64(psCheck->psState, psCheck->psBlock, psCheck->psSmp, &sField,
                          psCheck->asWords, uPair, uFirstBit, StateFieldMask(uFirstBit, uBits),
                          bAddOne);
    return sField;
}

ARG Op2(RANGE_CHECK *psCheck, uint32_t eOpcode, const ARG *psA, const ARG *psB)
{
    ARG sDest = MakeNewTempArg(psCheck->psState);
    EmitInst2Src(psCheck->psState, psCheck->psBlock, NULL, psCheck->psSmp, eOpcode, &sDest, psA,
                 psB);
    return sDest;
}

/* psDest = psPred ? psValue : what psDest held. */
void MoveIf(RANGE_CHECK *psCheck, const ARG *psPred, const ARG *psDest, const ARG *psValue)
{
    INST *psMov = EmitInst1Src(psCheck->psState, psCheck->psBlock, NULL, psCheck->psSmp, IMOV,
                               psDest, psValue);
    SetInstPredicate(psCheck->psState, psMov, psPred, false);
    SetOldDest(psCheck->psState, psMov, 0, psDest);
}

/* The fetch is out of range also where psValue is not below psLimit (unsigned, so that a
 * negative value is out of range too). */
void RequireBelow(RANGE_CHECK *psCheck, const ARG *psValue, const ARG *psLimit)
{
    COMPILER_STATE *psState = psCheck->psState;
    if (psCheck->sOutOfRange.uType == QLU_REGTYPE_DUMMY) {
        EmitTestToNewPredicate(psState, psCheck->psBlock, NULL, psCheck->psSmp,
                               &psCheck->sOutOfRange, IUCOMP32, TEST_TYPE_GE, psValue, psLimit);
        return;
    }
    /* Where the predicate already holds it keeps holding. */
    INST *psTest = EmitInst2Src(psState, psCheck->psBlock, NULL, psCheck->psSmp, IUCOMP32,
                                &psCheck->sOutOfRange, psValue, psLimit);
    SetInstTestType(psState, psTest, TEST_TYPE_GE);
    SetInstPredicate(psState, psTest, &psCheck->sOutOfRange, true);
    SetOldDest(psState, psTest, 0, &psCheck->sOutOfRange);
}

/* Argument uArg of the sample becomes psReplacement where the fetch is out of range. */
void ReplaceArgIfOutOfRange(RANGE_CHECK *psCheck, uint32_t uArg, const ARG *psReplacement)
{
    COMPILER_STATE *psState = psCheck->psState;
    ARG sOld = psCheck->psSmp->asArg[uArg];
    ARG sNew = MakeNewTempArg(psState);
    EmitInst1Src(psState, psCheck->psBlock, NULL, psCheck->psSmp, IMOV, &sNew, &sOld);
    MoveIf(psCheck, &psCheck->sOutOfRange, &sNew, psReplacement);
    SetSrcFromArg(psState, psCheck->psSmp, uArg, &sNew);
}

/* The width of the image: one texture type keeps a one-dimensional width of its own. */
ARG Width(RANGE_CHECK *psCheck, uint32_t eImageType)
{
    ARG sWidth =
        Field(psCheck, TEXSTATE_PAIR_TYPE, TEXSTATE_WIDTH_FIRST_BIT, TEXSTATE_WIDTH_BITS, true);
    if (eImageType != UNIFLEX_DIMENSIONALITY_TYPE_1D)
        return sWidth;
    ARG sType =
        Field(psCheck, TEXSTATE_PAIR_TYPE, TEXSTATE_TYPE_FIRST_BIT, TEXSTATE_TYPE_BITS, false);
    ARG sTypeWithOwnWidth = Imm(psCheck->psState, TEXSTATE_TYPE_WIDTH_IN_PAIR2), sIsType;
    EmitTestToNewPredicate(psCheck->psState, psCheck->psBlock, NULL, psCheck->psSmp, &sIsType,
                           IUCOMP32, TEST_TYPE_EQ, &sType, &sTypeWithOwnWidth);
    ARG sOwnWidth = Field(psCheck, TEXSTATE_PAIR_LEVELS, TEXSTATE_TYPE5_WIDTH_FIRST_BIT,
                          TEXSTATE_TYPE5_WIDTH_BITS, true);
    MoveIf(psCheck, &sIsType, &sWidth, &sOwnWidth);
    return sWidth;
}

/* The sample's level argument: its LOD source or its LOD data argument. */
uint32_t LevelArgument(COMPILER_STATE *psState, const INST *psSmp)
{
    if (psSmp->asArg[SMP_LOD_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return SMP_LOD_ARGINDEX;
    /* Without a LOD source the level is among the data. */
    uint32_t uLODOffset = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_LOD);
    QLU_ASSERT(psState, uLODOffset < psSmp->u.psSmp->uDataSize);
    return uLODOffset;
}

void InsertRangeCheck(COMPILER_STATE *psState, INST *psSmp)
{
    QLU_ASSERT(psState, NoPredicate(psState, psSmp));
    SMP_PARAMS *psParams = psSmp->u.psSmp;
    RANGE_CHECK sCheck = {};
    sCheck.psState = psState;
    sCheck.psSmp = psSmp;
    sCheck.psBlock = psSmp->psBlock;
    sCheck.sOutOfRange.uType = QLU_REGTYPE_DUMMY;
    EmitLoadStateWords(psState, sCheck.psBlock, psSmp, &psSmp->asArg[SMP_TEXTURE_ARGINDEX],
                       sCheck.asWords, TEXSTATE_WORD_COUNT);

    /* The level, relative to the base level, and the extents of the image at it. */
    uint32_t uLevelArg = LevelArgument(psState, psSmp);
    ARG sZero = Imm(psState, 0), sOne = Imm(psState, 1);
    ARG sLevel = psSmp->asArg[uLevelArg];
    ARG sLevels = Field(&sCheck, TEXSTATE_PAIR_LEVELS, TEXSTATE_LEVEL_COUNT_FIRST_BIT,
                        TEXSTATE_LEVEL_COUNT_BITS, true);
    ARG sBase = Field(&sCheck, TEXSTATE_PAIR_LEVELS, TEXSTATE_BASE_LEVEL_FIRST_BIT,
                      TEXSTATE_BASE_LEVEL_BITS, false);
    ARG sAbsolute = Op2(&sCheck, IUADD32, &sLevel, &sBase);

    uint32_t eImageType = psParams->eImageType;
    bool b3D = eImageType == UNIFLEX_DIMENSIONALITY_TYPE_3D;
    bool bCube = eImageType == UNIFLEX_DIMENSIONALITY_TYPE_CUBE;
    ARG asExtent[3];
    asExtent[0] = Width(&sCheck, eImageType);
    asExtent[1] = bCube ? asExtent[0]
                        : Field(&sCheck, TEXSTATE_PAIR_TYPE, TEXSTATE_HEIGHT_FIRST_BIT,
                                TEXSTATE_HEIGHT_BITS, true);
    ARG sDepthOrLayers =
        Field(&sCheck, TEXSTATE_PAIR_DEPTH, TEXSTATE_DEPTH_FIRST_BIT, TEXSTATE_DEPTH_BITS, true);
    asExtent[2] = b3D ? sDepthOrLayers : Imm(psState, CUBE_FACE_COUNT);

    RequireBelow(&sCheck, &sLevel, &sLevels);
    QLU_ASSERT(psState, psParams->uCoordCount <= 3);
    for (uint32_t uCoord = 0; uCoord < psParams->uCoordCount; uCoord++) {
        ARG sExtent = asExtent[uCoord];
        if (!(bCube && uCoord == 2)) {
            ARG sShifted = Op2(&sCheck, ISHR, &asExtent[uCoord], &sAbsolute);
            sExtent = Op2(&sCheck, IUMAX32, &sShifted, &sOne);
        }
        RequireBelow(&sCheck, &psSmp->asArg[SMP_DATA_ARG_START + uCoord], &sExtent);
    }
    uint32_t uLayerArg = QLU_UNDEF;
    if (psParams->bArrayIndex) {
        uLayerArg = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_ARRAYINDEX);
        RequireBelow(&sCheck, &psSmp->asArg[uLayerArg], &sDepthOrLayers);
    }
    uint32_t uOptionsArg = QLU_UNDEF;
    if (psParams->bLookupOptionsFromSampleIdx) {
        uOptionsArg = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_LOOKUP_OPTIONS);
        ARG sShift = Imm(psState, LOOKUP_OPTIONS_SAMPLE_SHIFT);
        ARG sSample = Op2(&sCheck, ISHR, &psSmp->asArg[uOptionsArg], &sShift);
        ARG sLog2 = Field(&sCheck, TEXSTATE_PAIR_LEVELS, TEXSTATE_LOG2_SAMPLES_FIRST_BIT,
                          TEXSTATE_LOG2_SAMPLES_BITS, false);
        ARG sSamples = Op2(&sCheck, ISHL, &sOne, &sLog2);
        RequireBelow(&sCheck, &sSample, &sSamples);
    }

    /* Out of range: texel 0 of the base level, layer 0, sample 0 (offsets kept). */
    for (uint32_t uCoord = 0; uCoord < psParams->uCoordCount; uCoord++)
        ReplaceArgIfOutOfRange(&sCheck, SMP_DATA_ARG_START + uCoord, &sZero);
    ReplaceArgIfOutOfRange(&sCheck, uLevelArg, &sZero);
    if (uLayerArg != QLU_UNDEF)
        ReplaceArgIfOutOfRange(&sCheck, uLayerArg, &sZero);
    if (uOptionsArg != QLU_UNDEF) {
        ARG sMask = Imm(psState, LOOKUP_OPTIONS_OFFSETS_MASK);
        ARG sOffsetsOnly = Op2(&sCheck, IAND, &psSmp->asArg[uOptionsArg], &sMask);
        ReplaceArgIfOutOfRange(&sCheck, uOptionsArg, &sOffsetsOnly);
    }
    psParams->bRangeChecked = 1;
}

} // namespace

void InsertSampleRangeChecks(COMPILER_STATE *psState)
{
    std::vector<INST *> apsFetches;
    ForEachInstWithOpcode(
        psState, ISMPREPLACE,
        [](COMPILER_STATE *, INST *psInst, void *pv) {
            const SMP_PARAMS *psParams = psInst->u.psSmp;
            if (psParams->bIntCoord && !psParams->bRangeChecked)
                static_cast<std::vector<INST *> *>(pv)->push_back(psInst);
        },
        &apsFetches);
    for (INST *psSmp : apsFetches)
        InsertRangeCheck(psState, psSmp);
}
