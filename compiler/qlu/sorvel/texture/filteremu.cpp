/*
 * Texture filter emulation. A sample may ask for linear filtering done in
 * shader code (for formats the sampler cannot filter) or for min/max
 * reduction filtering (the per-channel minimum or maximum of the texels the
 * linear filter would weigh). Each such sample is replaced by code that
 * reads the sampler state at run time, decides which filter applies, takes
 * the raw texels with their weights from the hardware and combines them.
 * Samplers that need no emulation at run time take the sample unchanged.
 */
#include "texture/filteremu.h"

#include <initializer_list>
#include <vector>

#include "cfg/cfg.h"
#include "dwarf/srcdef.h"
#include "frontend/icvt.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

// Rewrites flagged texture samples into control flow that filters in the shader. Samples are first
// gathered into two lists, then each one splits its block, and run-time branches on the sampler
// state rejoin where the sample stood. With a linear filter, textures that are not 3D take ready
// weights from the hardware, while the 3D and mip-only paths compute weights from fractions held
// in a FOOTPRINT. Emitters that may add blocks return the block where code continues, and the
// caller must go on from that one. The original sample supplies operands and destinations to every
// path, so it is freed last.
const uint32_t FLOAT_ONE_BITS = 0x3F800000u;
const uint32_t FLOAT_HALF_BITS = 0x3F000000u;
// This pair turns a normalised byte with a bias of 128 back into a signed level: 130/255 x 255 -
// 128 = 2, and 127/255 gives -1.
const uint32_t FLOAT_255_BITS = 0x437F0000u;
const uint32_t FLOAT_MINUS_128_BITS = 0xC3000000u;
const uint32_t FLOAT_255_OVER_256_BITS = 0x3F7F0000u; /* 0.99609375 */
const uint32_t FLOAT_ONE_OVER_256_BITS = 0x3B800000u; /* 0.00390625 */
// The largest finite magnitudes seed the min and max accumulators, so the first texel folded in
// replaces the seed.
const uint32_t FLOAT_MAX_BITS = 0x7F7FFFFFu;
const uint32_t FLOAT_MINUS_MAX_BITS = 0xFF7FFFFFu;

/* Value 1 of a filter field: linear. */
const uint32_t SAMPLER_FILTER_LINEAR = 1;

/* Positions in the results of a level-of-detail query, per level. */
const uint32_t SAMPLEINFO_FRACTION_X = 0;
// The LOD integer and LOD fraction together decide between minification and magnification. The
// level fraction is separate and only blends two mip levels.
const uint32_t SAMPLEINFO_LOD_INTEGER = 4;
const uint32_t SAMPLEINFO_LEVEL_FRACTION = 5;
const uint32_t SAMPLEINFO_LOD_FRACTION = 6;

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// Emits one two-operand instruction into a new temporary and returns it, so calls can be chained
// as an expression.
ARG Binary(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel, uint32_t eOpcode,
           const ARG *psA, const ARG *psB)
{
    ARG sDest = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, psModel, NULL, eOpcode, &sDest, psA, psB);
    return sDest;
}

/* The sampler words a sample reads and the fields the emulation decides by. */
struct SAMPLER_FIELDS {
    // Loaded once at run time in EmulateFilter. The fields below are extracted from these words,
    // and the LOD limits are read from them later, only where the filter has to be chosen.
    ARG asWords[SAMPLERSTATE_WORD_COUNT];
    ARG sMinFilter;
    ARG sMagFilter;
    ARG sMipFilter;
    // Set only for reduction samples. BranchOnReduceMax is its one reader, and only the reduction
    // paths call that.
    ARG sReduceMax;
};

// Returns the field as an integer in a new temporary, ready for a test against zero, a comparison
// with SAMPLER_FILTER_LINEAR or a conversion to float.
ARG SamplerField(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *asWords,
                 uint32_t uFirstBit, uint32_t uBits)
{
    ARG sField = MakeNewTempArg(psState);
    EmitBitfieldExtract64(psState, psBlock, NULL, &sField, asWords, 0, uFirstBit,
                          StateFieldMask(uFirstBit, uBits), false);
    return sField;
}

/* f x 255/256: an 8-bit normalised fraction as the hardware weighs it. */
ARG EmitUnorm8FractionScale(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                            const ARG *psFraction)
{
    // A byte n arrives as n/255, so the scale yields n/256: 128 becomes exactly 0.5. The largest
    // result is 255/256, so one minus the fraction never falls below 1/256, while a fraction of 0
    // gives a weight of exactly 0.
    ARG sScale = Imm(psState, FLOAT_255_OVER_256_BITS);
    return Binary(psState, psBlock, psModel, IFMUL, psFraction, &sScale);
}

/* out = 1.0 - x. */
void EmitFilterOneMinus(COMPILER_STATE *psState, const INST *psModel, CODEBLOCK *psBlock,
                        const ARG *psOut, const ARG *psX)
{
    ARG sOne = Imm(psState, FLOAT_ONE_BITS);
    // Computed as 1.0 + (-x). The negate modifier belongs on source 1, which holds x; moving the
    // operands means moving the index below as well.
    INST *psSub = EmitInst2Src(psState, psBlock, psModel, NULL, IFADD, psOut, &sOne, psX);
    GetSourceModifier(psState, psSub, 1)->bNegate = 1;
}

/* A LOD field of the sampler (units of 1/256) as a float. */
ARG EmitLODFieldFromSampler(COMPILER_STATE *psState, const ARG *asWords, const INST *psModel,
                            CODEBLOCK *psBlock, uint32_t uFirstBit, uint32_t uBits)
{
    ARG sField = SamplerField(psState, psBlock, asWords, uFirstBit, uBits);
    ARG sFloat = MakeNewTempArg(psState);
    // The field is a plain integer, so it is converted first and scaled after: 384 becomes 384.0,
    // then 1.5.
    EmitUnpack(psState, psBlock, &sFloat, &sField, UF_PCK_FORMAT_U32, 0, false, false);
    ARG sScale = Imm(psState, FLOAT_ONE_OVER_256_BITS);
    return Binary(psState, psBlock, psModel, IFMUL, &sFloat, &sScale);
}

/* A copy of the sample in psBlock returning eReturnData into n new temporaries. */
INST *CloneSampleWithReturnData(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                                uint32_t eReturnData, uint32_t uCount)
{
    // Duplicating keeps the coordinates and other operands, so the clone addresses the same texels
    // as the original. Its results go to new temporaries because the real destinations may be
    // written only by the final moves.
    INST *psClone = DuplicateInst(psState, psSmpInst);
    SetDestCount(psState, psClone, uCount);
    for (uint32_t uDest = 0; uDest < uCount; uDest++) {
        ARG sTemp = MakeNewTempArg(psState);
        SetDestFromArg(psState, psClone, uDest, &sTemp);
    }
    // What the sample returns must agree with uCount: the callers index asDest by the layout of
    // the requested data, so a change to one needs a change to the other.
    psClone->u.psSmp->eReturnData = eReturnData;
    psClone->u.psSmp->bExtraResult = 0;
    // Both requests are dropped, since the clone fetches raw data for the emulation and must not
    // ask to be emulated itself.
    psClone->u.psSmp->bLinearFilterEmulation = 0;
    psClone->u.psSmp->bReductionFilterEmulation = 0;
    AppendInst(psState, psBlock, psClone);
    return psClone;
}

/* Branches on value != 0 into two new blocks; the caller joins them into *ppsJoin. */
void EmitIfNonZero(COMPILER_STATE *psState, const INST *psModel, CODEBLOCK *psBlock,
                   const ARG *psValue, CODEBLOCK **ppsTrue, CODEBLOCK **ppsFalse,
                   CODEBLOCK **ppsJoin)
{
    // The test compares 32 raw bits with zero, which serves integer sampler fields and float
    // weights alike, as 0.0 has no bits set.
    ARG sPred, sZero = Imm(psState, 0);
    EmitTestToNewPredicate(psState, psBlock, psModel, NULL, &sPred, IUCOMP32, TEST_TYPE_NEQ,
                           psValue, &sZero);
    CFG *psCfg = psBlock->psOwner;
    *ppsTrue = AllocateBlock(psState, psCfg);
    *ppsFalse = AllocateBlock(psState, psCfg);
    *ppsJoin = AllocateBlock(psState, psCfg);
    // Only the branch is wired here. The caller must end both sides with a jump to the join, even
    // a side it leaves empty, and then carry on emitting in the join.
    SetBlockConditional(psState, psBlock, &sPred, *ppsTrue, *ppsFalse, false);
}

/* The sample's explicit level of detail. */
const ARG *GetExplicitLOD(COMPILER_STATE *psState, const INST *psSmpInst)
{
    // The level has its own argument slot on some samples. When that slot is unused, the level is
    // looked up among the sample data arguments instead.
    if (psSmpInst->asArg[SMP_LOD_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return &psSmpInst->asArg[SMP_LOD_ARGINDEX];
    return &psSmpInst->asArg[GetSampleDataArgument(psState, psSmpInst, SAMPLE_DATA_TYPE_LOD)];
}

/* *psFilter = the filter the level of detail picks: minification above level 0, else
 * magnification. */
CODEBLOCK *EmitChooseMinMagFilter(COMPILER_STATE *psState, const SAMPLER_FIELDS *psSampler,
                                  INST *psSmpInst, CODEBLOCK *psBlock, const ARG *psFilter)
{
    // Holds the level of detail before clamping. Both branches below leave their result in it, so
    // the clamp and the final choice are shared.
    ARG sLambda = MakeNewTempArg(psState);
    if (psSmpInst->eOpcode == ISMPREPLACE) {
        EmitInst1Src(psState, psBlock, psSmpInst, NULL, IFMOV, &sLambda,
                     GetExplicitLOD(psState, psSmpInst));
        /* With a mip filter the level rounds to nearest. */
        ARG sMip = MakeNewTempArg(psState), sHalf = Imm(psState, FLOAT_HALF_BITS);
        EmitUnpack(psState, psBlock, &sMip, &psSampler->sMipFilter, UF_PCK_FORMAT_U32, 0, false,
                   false);
        ARG sRounded = MakeNewTempArg(psState);
        EmitInst3Src(psState, psBlock, psSmpInst, NULL, IFMAD, &sRounded, &sMip, &sHalf, &sLambda);
        sLambda = sRounded;
    } else {
        // Without an explicit level the hardware has to be asked, so the same sample is issued
        // once more for its level-of-detail data. This costs a sample, which is why the caller
        // reaches this code only when the two filters differ.
        INST *psInfo =
            CloneSampleWithReturnData(psState, psSmpInst, psBlock, SMP_RETURNDATA_SAMPLEINFO,
                                      KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT);
        ARG s255 = Imm(psState, FLOAT_255_BITS), sMinus128 = Imm(psState, FLOAT_MINUS_128_BITS);
        ARG sBiased = MakeNewTempArg(psState);
        // The integer part arrives as a normalised byte offset by 128, so bytes below 128 stand
        // for negative levels, the magnified case.
        EmitInst3Src(psState, psBlock, psSmpInst, NULL, IFMAD, &sBiased,
                     &psInfo->asDest[SAMPLEINFO_LOD_INTEGER], &s255, &sMinus128);
        ARG sInteger = MakeNewTempArg(psState);
        INST *psFloor = EmitInst1Src(psState, psBlock, psSmpInst, NULL, IFMOV, &sInteger, &sBiased);
        // The floor modifier leaves a whole level, to which the fraction is then added. For a
        // level of -0.5 the integer part gives -1 and the fraction 128/256, so the sum is -1 +
        // 0.5.
        GetSourceModifier(psState, psFloor, 0)->bFlr = 1;
        ARG sFraction = EmitUnorm8FractionScale(psState, psBlock, psSmpInst,
                                                &psInfo->asDest[SAMPLEINFO_LOD_FRACTION]);
        EmitInst2Src(psState, psBlock, psSmpInst, NULL, IFADD, &sLambda, &sInteger, &sFraction);
    }
    ARG sMinLOD = EmitLODFieldFromSampler(psState, psSampler->asWords, psSmpInst, psBlock,
                                          SAMPLERSTATE_MIN_LOD_FIRST_BIT, SAMPLERSTATE_LOD_BITS);
    ARG sMaxLOD = EmitLODFieldFromSampler(psState, psSampler->asWords, psSmpInst, psBlock,
                                          SAMPLERSTATE_MAX_LOD_FIRST_BIT, SAMPLERSTATE_LOD_BITS);
    // The lower limit is applied first and the upper one second, so the upper limit wins if they
    // cross. Clamping must come before the test against zero: a minimum of 1.0 forces minification
    // even for a level of -3, and a maximum of 0 forces magnification.
    ARG sClampedLow = Binary(psState, psBlock, psSmpInst, IFMAX, &sLambda, &sMinLOD);
    ARG sClamped = Binary(psState, psBlock, psSmpInst, IFMIN, &sClampedLow, &sMaxLOD);
    // Selects on clamped > 0, so a level of exactly 0 takes the magnification filter. The result
    // overwrites the temporary that the caller had already set to the minification filter.
    EmitTestInst(psState, psBlock, psSmpInst, NULL, IMOVC, psFilter, &sClamped,
                 &psSampler->sMinFilter, &psSampler->sMagFilter, TEST_TYPE_GT);
    return psBlock;
}

/* acc[c] = weight x texel[c] (first), else weight x texel[c] + acc[c]. */
void EmitWeightedAccumulate(COMPILER_STATE *psState, const INST *psModel, CODEBLOCK *psBlock,
                            const ARG *psWeight, const ARG *asTexel, uint32_t uChannels,
                            const ARG *asAcc, bool bFirst)
{
    for (uint32_t uChan = 0; uChan < uChannels; uChan++) {
        // The first texel multiplies without adding, so the accumulators need no initial value.
        // Exactly one call per accumulator set must pass bFirst, and it has to run before the
        // others.
        if (bFirst)
            EmitInst2Src(psState, psBlock, psModel, NULL, IFMUL, &asAcc[uChan], psWeight,
                         &asTexel[uChan]);
        else
            EmitInst3Src(psState, psBlock, psModel, NULL, IFMAD, &asAcc[uChan], psWeight,
                         &asTexel[uChan], &asAcc[uChan]);
    }
}

void NewAccumulators(COMPILER_STATE *psState, ARG *asAcc, uint32_t uChannels)
{
    // Plain temporaries that are written repeatedly and from several branches. They are created
    // before any branch so that all sides update the same ones and the join can read them.
    for (uint32_t uChan = 0; uChan < uChannels; uChan++)
        asAcc[uChan] = MakeNewTempArg(psState);
}

void InitAccumulators(COMPILER_STATE *psState, const INST *psModel, CODEBLOCK *psBlock,
                      const ARG *asAcc, uint32_t uChannels, uint32_t uBits)
{
    // The seed must be neutral for the operation that follows: the lowest finite float before
    // IFMAX, the highest before IFMIN.
    ARG sInit = Imm(psState, uBits);
    for (uint32_t uChan = 0; uChan < uChannels; uChan++)
        EmitInst1Src(psState, psBlock, psModel, NULL, IMOV, &asAcc[uChan], &sInit);
}

/* Folds every texel whose weight is not zero into acc by IFMAX or IFMIN. */
CODEBLOCK *EmitMinMaxOverTexels(COMPILER_STATE *psState, const INST *psModel, CODEBLOCK *psBlock,
                                const ARG *asWeight, const ARG *const *apsTexel, uint32_t uChannels,
                                const ARG *asAcc, bool bMax, uint32_t uTexels)
{
    for (uint32_t uTexel = 0; uTexel < uTexels; uTexel++) {
        CODEBLOCK *psTrue, *psFalse, *psJoin;
        // The weight is tested at run time, because a texel that linear filtering would ignore
        // must not affect the minimum or maximum. For a coordinate exactly on a texel the
        // fractions are 0, and the neighbours are skipped.
        EmitIfNonZero(psState, psModel, psBlock, &asWeight[uTexel], &psTrue, &psFalse, &psJoin);
        for (uint32_t uChan = 0; uChan < uChannels; uChan++)
            EmitInst2Src(psState, psTrue, psModel, NULL, bMax ? IFMAX : IFMIN, &asAcc[uChan],
                         &asAcc[uChan], &apsTexel[uTexel][uChan]);
        SetBlockUncond(psState, psTrue, psJoin);
        SetBlockUncond(psState, psFalse, psJoin);
        // Each texel adds its own branch and join, and the next test goes into that join. The
        // block passed in is therefore no longer the end of the code, and callers must use the
        // returned one.
        psBlock = psJoin;
    }
    return psBlock;
}

/* Each destination of the replaced sample receives its accumulator. */
void WriteEmulatedResults(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                          uint32_t uCount, const ARG *asAcc)
{
    for (uint32_t uDest = 0; uDest < uCount && uDest < psSmpInst->uDestCount; uDest++) {
        INST *psMove = EmitInst1Src(psState, psBlock, psSmpInst, NULL, IMOV,
                                    &psSmpInst->asDest[uDest], &asAcc[uDest]);
        // The move takes over the sample's predicate and old destination, so a conditional sample
        // stays conditional once it is replaced. The fetches and arithmetic before it touch only
        // temporaries.
        CopyInstPredicate(psState, psMove, psSmpInst);
        if (psSmpInst->apsOldDest != NULL && psSmpInst->apsOldDest[uDest] != NULL)
            SetOldDest(psState, psMove, 0, psSmpInst->apsOldDest[uDest]);
    }
}

/* Where one level's texels and weights sit in the results of a texels-and-weights sample. */
struct TEXELS_AND_WEIGHTS {
    ARG asTexel[4][4];
    ARG asWeight[4];
};

void GetLevelTexelsAndWeights(const INST *psBoth, uint32_t uChannels, uint32_t uLevel,
                              TEXELS_AND_WEIGHTS *psOut)
{
    // Each level holds four texels of uChannels values followed by four weights. With 4 channels,
    // level 0 takes results 0 to 19 and level 1 starts at 20.
    uint32_t uBase = uLevel * (4 * uChannels + 4);
    for (uint32_t uTexel = 0; uTexel < 4; uTexel++) {
        for (uint32_t uChan = 0; uChan < uChannels; uChan++)
            psOut->asTexel[uTexel][uChan] = psBoth->asDest[uBase + uTexel * uChannels + uChan];
        // The weights are stored in the reverse order of the texels. With 4 channels on level 1,
        // texel 0 is in results 20 to 23 and its weight in 39, while texel 3 has its weight in 36.
        psOut->asWeight[uTexel] = psBoth->asDest[uBase + 4 * uChannels + 3 - uTexel];
    }
}

uint32_t CheckedChannelCount(COMPILER_STATE *psState, const INST *psSmpInst)
{
    uint32_t uChanCount = psSmpInst->u.psSmp->uChannelCount;
    // Results are indexed by channel and written back by destination, so the two counts have to
    // match. Callers use the count on fixed arrays of four, so VECTOR_LENGTH must not exceed four.
    QLU_ASSERT(psState, uChanCount == psSmpInst->uDestCount);
    QLU_ASSERT(psState, uChanCount <= VECTOR_LENGTH);
    return uChanCount;
}

INST *CloneTexelsAndWeights(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                            uint32_t uChannels)
{
    // Room for two levels, each with 4 x uChannels texel values and 4 weights: 40 results for 4
    // channels.
    INST *psBoth = CloneSampleWithReturnData(psState, psSmpInst, psBlock, SMP_RETURNDATA_BOTH,
                                             8 * uChannels + 8);
    // Trilinear mode is set whatever the sampler says, as the mip filter is known only at run time
    // and the result layout is fixed now. Users of the second level must test the mip filter bit
    // first.
    psBoth->u.psSmp->eFilterMode = HARDWARE_FILTER_MODE_TRILINEAR;
    return psBoth;
}

/* Linear filtering of a two-dimensional (or one-dimensional, or cube) texture. */
CODEBLOCK *EmitLinear2D(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                        const SAMPLER_FIELDS *psSampler)
{
    uint32_t uChannels = CheckedChannelCount(psState, psSmpInst);
    INST *psBoth = CloneTexelsAndWeights(psState, psSmpInst, psBlock, uChannels);
    ARG asAcc[4];
    NewAccumulators(psState, asAcc, uChannels);
    TEXELS_AND_WEIGHTS sLevel;
    // Level 0 contributes in every case. Its weights are used as delivered, with no level fraction
    // multiplied in here.
    GetLevelTexelsAndWeights(psBoth, uChannels, 0, &sLevel);
    for (uint32_t uTexel = 0; uTexel < 4; uTexel++)
        EmitWeightedAccumulate(psState, psSmpInst, psBlock, &sLevel.asWeight[uTexel],
                               sLevel.asTexel[uTexel], uChannels, asAcc, uTexel == 0);
    CODEBLOCK *psTrue, *psFalse, *psJoin;
    // Level 1 is added only when the mip filter bit is set. The empty false side leaves the level
    // 0 sum in the accumulators, so the join reads a complete result either way.
    EmitIfNonZero(psState, psSmpInst, psBlock, &psSampler->sMipFilter, &psTrue, &psFalse, &psJoin);
    GetLevelTexelsAndWeights(psBoth, uChannels, 1, &sLevel);
    for (uint32_t uTexel = 0; uTexel < 4; uTexel++)
        EmitWeightedAccumulate(psState, psSmpInst, psTrue, &sLevel.asWeight[uTexel],
                               sLevel.asTexel[uTexel], uChannels, asAcc, false);
    SetBlockUncond(psState, psTrue, psJoin);
    SetBlockUncond(psState, psFalse, psJoin);
    WriteEmulatedResults(psState, psSmpInst, psJoin, uChannels, asAcc);
    return psJoin;
}

/* acc over the texels of one or both levels, by IFMAX or IFMIN. */
CODEBLOCK *EmitMinMaxLevels(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                            INST *psBoth, uint32_t uChannels, const SAMPLER_FIELDS *psSampler,
                            const ARG *asAcc, bool bMax)
{
    // Seeding happens inside the branch for min or max, since the two sides need opposite starting
    // values in the same accumulators.
    InitAccumulators(psState, psSmpInst, psBlock, asAcc, uChannels,
                     bMax ? FLOAT_MINUS_MAX_BITS : FLOAT_MAX_BITS);
    for (uint32_t uLevel = 0; uLevel < 2; uLevel++) {
        CODEBLOCK *psTrue = NULL, *psFalse = NULL, *psJoin = NULL;
        // Level 0 runs unconditionally, while level 1 sits behind the mip filter bit. Both fold
        // into the same accumulators, so skipping level 1 leaves the result of level 0.
        if (uLevel == 1)
            EmitIfNonZero(psState, psSmpInst, psBlock, &psSampler->sMipFilter, &psTrue, &psFalse,
                          &psJoin);
        TEXELS_AND_WEIGHTS sLevel;
        GetLevelTexelsAndWeights(psBoth, uChannels, uLevel, &sLevel);
        const ARG *apsTexel[4] = {sLevel.asTexel[0], sLevel.asTexel[1], sLevel.asTexel[2],
                                  sLevel.asTexel[3]};
        CODEBLOCK *psEnd =
            EmitMinMaxOverTexels(psState, psSmpInst, uLevel == 1 ? psTrue : psBlock,
                                 sLevel.asWeight, apsTexel, uChannels, asAcc, bMax, 4);
        if (uLevel == 1) {
            // The jump leaves from psEnd, not psTrue, because the texel loop has moved on through
            // its own joins.
            SetBlockUncond(psState, psEnd, psJoin);
            SetBlockUncond(psState, psFalse, psJoin);
            psEnd = psJoin;
        }
        psBlock = psEnd;
    }
    return psBlock;
}

/* The two branches of the maximum bit, each continuing into a join that is returned. */
template <typename F>
CODEBLOCK *BranchOnReduceMax(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                             const SAMPLER_FIELDS *psSampler, F body)
{
    CODEBLOCK *psTrue, *psFalse, *psJoin;
    EmitIfNonZero(psState, psSmpInst, psBlock, &psSampler->sReduceMax, &psTrue, &psFalse, &psJoin);
    // The body runs twice while the code is built, once for each side, and must return the block
    // in which it finished. Anything both sides can share should be emitted before this call.
    SetBlockUncond(psState, body(psTrue, true), psJoin);
    SetBlockUncond(psState, body(psFalse, false), psJoin);
    return psJoin;
}

/* Min/max reduction of a two-dimensional texture. */
CODEBLOCK *EmitReduction2D(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                           const SAMPLER_FIELDS *psSampler)
{
    uint32_t uChannels = CheckedChannelCount(psState, psSmpInst);
    // Fetched ahead of the branch, so the minimum and maximum sides share one sample.
    INST *psBoth = CloneTexelsAndWeights(psState, psSmpInst, psBlock, uChannels);
    ARG asAcc[4];
    NewAccumulators(psState, asAcc, uChannels);
    CODEBLOCK *psJoin = BranchOnReduceMax(
        psState, psSmpInst, psBlock, psSampler, [&](CODEBLOCK *psSide, bool bMax) {
            return EmitMinMaxLevels(psState, psSmpInst, psSide, psBoth, uChannels, psSampler, asAcc,
                                    bMax);
        });
    WriteEmulatedResults(psState, psSmpInst, psJoin, uChannels, asAcc);
    return psJoin;
}

/* The texels of one or two levels of a three-dimensional or mip-only footprint, each with its
 * weight. */
struct FOOTPRINT {
    // 8 for a 3D footprint, 4 for other textures, and 1 when only mip levels are blended.
    uint32_t uTexels; /* of each level */
    uint32_t uLevels;
    std::vector<ARG> asWeight;         /* level-major */
    // These point into the destination array of the raw sample made by BuildFootprint, so they
    // hold only while that instruction exists and its destination count stays the same.
    std::vector<const ARG *> apsTexel; /* level-major, uChannels consecutive results */
};

void BuildFootprint(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock, bool bBilinear,
                    bool bMipFilter, bool bReduction, uint32_t uChannels, FOOTPRINT *psFoot)
{
    bool b3D = psSmpInst->u.psSmp->eImageType == UNIFLEX_DIMENSIONALITY_TYPE_3D;
    uint32_t uLevels = bMipFilter ? 2u : 1u;
    // Sized in whole levels, because the second level's data starts one
    // KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT after the first. The loop below reads the second set
    // only with a mip filter.
    uint32_t uInfoCount = bReduction && !bMipFilter ? KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT
                                                    : 2 * KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT;
    INST *psInfo = CloneSampleWithReturnData(psState, psSmpInst, psBlock, SMP_RETURNDATA_SAMPLEINFO,
                                             uInfoCount);
    ARG asFrac[2][3], asLevelFrac[2];
    for (uint32_t uLevel = 0; uLevel < uLevels; uLevel++) {
        uint32_t uBase = uLevel * KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT;
        for (uint32_t uAxis = 0; uAxis < 3; uAxis++)
            asFrac[uLevel][uAxis] =
                EmitUnorm8FractionScale(psState, psBlock, psSmpInst,
                                        &psInfo->asDest[uBase + SAMPLEINFO_FRACTION_X + uAxis]);
        asLevelFrac[uLevel] = EmitUnorm8FractionScale(
            psState, psBlock, psSmpInst, &psInfo->asDest[uBase + SAMPLEINFO_LEVEL_FRACTION]);
    }

    // Each bilinear axis doubles the texels: three axes give 8, two give 4. With no axes the shift
    // gives 1, a single texel per level.
    uint32_t uAxes = bBilinear ? (b3D ? 3u : 2u) : 0u;
    uint32_t uTexels = 1u << uAxes;
    // The number of texels the raw sample returns per level can exceed the number used: a weighted
    // 3D sample without bilinear filtering returns 2, of which the first is read. Indexing must
    // therefore step by uAsked between levels, not by uTexels.
    uint32_t uAsked = bBilinear ? uTexels : (b3D && !bReduction ? 2u : 1u);
    INST *psRaw = CloneSampleWithReturnData(psState, psSmpInst, psBlock, SMP_RETURNDATA_SAMPLES,
                                            uLevels * uChannels * uAsked);

    ARG asLevelWeight[2];
    if (bMipFilter) {
        // Level 1 weighs the level fraction and level 0 the rest: a fraction of 0.25 gives 0.75
        // and 0.25. Both come from the first level's data. A fraction of 0 makes every level 1
        // weight zero, so a min/max reduction skips that level.
        asLevelWeight[1] = asLevelFrac[0];
        asLevelWeight[0] = MakeNewTempArg(psState);
        EmitFilterOneMinus(psState, psSmpInst, psBlock, &asLevelWeight[0], &asLevelFrac[0]);
    } else {
        asLevelWeight[0] = Imm(psState, FLOAT_ONE_BITS);
    }
    psFoot->uTexels = uTexels;
    psFoot->uLevels = uLevels;
    for (uint32_t uLevel = 0; uLevel < uLevels; uLevel++) {
        ARG asOneMinus[3];
        for (uint32_t uAxis = 0; uAxis < uAxes; uAxis++) {
            asOneMinus[uAxis] = MakeNewTempArg(psState);
            EmitFilterOneMinus(psState, psSmpInst, psBlock, &asOneMinus[uAxis],
                               &asFrac[uLevel][uAxis]);
        }
        for (uint32_t uTexel = 0; uTexel < uTexels; uTexel++) {
            ARG sWeight = asLevelWeight[uLevel];
            for (uint32_t uAxis = 0; uAxis < uAxes; uAxis++) {
                // Bit uAxis of the texel number picks the far or near side of that axis. Texel 5
                // (binary 101) gets f0 x (1 - f1) x f2; with fractions 0.25, 0.5 and 0.5 that is
                // 0.0625, times the level weight.
                const ARG *psFactor =
                    ((uTexel >> uAxis) & 1) != 0 ? &asFrac[uLevel][uAxis] : &asOneMinus[uAxis];
                sWeight = Binary(psState, psBlock, psSmpInst, IFMUL, &sWeight, psFactor);
            }
            psFoot->asWeight.push_back(sWeight);
            // For a weighted 3D mip-only sample with 4 channels, uAsked is 2, so level 1 starts at
            // result (1 x 2 + 0) x 4 = 8.
            psFoot->apsTexel.push_back(&psRaw->asDest[(uLevel * uAsked + uTexel) * uChannels]);
        }
    }
}

CODEBLOCK *EmitWeightedFilter3DOrMip(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                                     bool bBilinear, bool bMipFilter)
{
    // With neither filter there is nothing to combine; that case belongs to the unchanged copy of
    // the sample.
    if (!bBilinear)
        QLU_ASSERT(psState, bMipFilter);
    uint32_t uChannels = CheckedChannelCount(psState, psSmpInst);
    FOOTPRINT sFoot;
    BuildFootprint(psState, psSmpInst, psBlock, bBilinear, bMipFilter, false, uChannels, &sFoot);
    ARG asAcc[4];
    NewAccumulators(psState, asAcc, uChannels);
    // The level weight is already part of each texel's weight, so both levels are summed in one
    // flat loop without a branch, and the block passed in is also the one returned.
    for (size_t u = 0; u < sFoot.asWeight.size(); u++)
        EmitWeightedAccumulate(psState, psSmpInst, psBlock, &sFoot.asWeight[u], sFoot.apsTexel[u],
                               uChannels, asAcc, u == 0);
    WriteEmulatedResults(psState, psSmpInst, psBlock, uChannels, asAcc);
    return psBlock;
}

CODEBLOCK *EmitMinMaxFilter3DOrMip(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                                   bool bBilinear, bool bMipFilter, const SAMPLER_FIELDS *psSampler)
{
    // Bilinear reduction of other image types goes through EmitReduction2D, which gets its weights
    // from the hardware. Here they are allowed only for blending mip levels.
    QLU_ASSERT(psState, (psSmpInst->u.psSmp->eImageType == UNIFLEX_DIMENSIONALITY_TYPE_3D) ||
                            (!bBilinear && bMipFilter));
    uint32_t uChannels = CheckedChannelCount(psState, psSmpInst);
    FOOTPRINT sFoot;
    // Texels and weights are emitted before the branch on minimum or maximum, so both sides read
    // the same temporaries.
    BuildFootprint(psState, psSmpInst, psBlock, bBilinear, bMipFilter, true, uChannels, &sFoot);
    ARG asAcc[4];
    NewAccumulators(psState, asAcc, uChannels);
    CODEBLOCK *psJoin = BranchOnReduceMax(
        psState, psSmpInst, psBlock, psSampler, [&](CODEBLOCK *psSide, bool bMax) {
            InitAccumulators(psState, psSmpInst, psSide, asAcc, uChannels,
                             bMax ? FLOAT_MINUS_MAX_BITS : FLOAT_MAX_BITS);
            // The vectors list one level after the other, so a single pass over their full size
            // covers the whole footprint.
            return EmitMinMaxOverTexels(psState, psSmpInst, psSide, sFoot.asWeight.data(),
                                        sFoot.apsTexel.data(), uChannels, asAcc, bMax,
                                        (uint32_t)sFoot.asWeight.size());
        });
    WriteEmulatedResults(psState, psSmpInst, psJoin, uChannels, asAcc);
    return psJoin;
}

/* A three-dimensional texture: the bilinear footprint with and without the mip level. */
CODEBLOCK *Emit3D(COMPILER_STATE *psState, INST *psSmpInst, CODEBLOCK *psBlock,
                  const SAMPLER_FIELDS *psSampler, bool bReduction)
{
    CODEBLOCK *psTrue, *psFalse, *psJoin;
    // The number of levels fixes how many results the raw sample has, so it cannot vary at run
    // time within one instruction. Each side therefore builds its own footprint and writes the
    // final destinations itself.
    EmitIfNonZero(psState, psSmpInst, psBlock, &psSampler->sMipFilter, &psTrue, &psFalse, &psJoin);
    for (bool bMip : {true, false}) {
        CODEBLOCK *psSide = bMip ? psTrue : psFalse;
        CODEBLOCK *psEnd =
            bReduction ? EmitMinMaxFilter3DOrMip(psState, psSmpInst, psSide, true, bMip, psSampler)
                       : EmitWeightedFilter3DOrMip(psState, psSmpInst, psSide, true, bMip);
        SetBlockUncond(psState, psEnd, psJoin);
    }
    return psJoin;
}

void EmulateFilter(COMPILER_STATE *psState, INST *psSmpInst, bool bReduction)
{
    QLU_ASSERT(psState, g_psInstDesc[psSmpInst->eOpcode].eType == QLU_INST_TYPE_SMP);
    CODEBLOCK *psRest = psSmpInst->psBlock;
    // Instructions ahead of the sample move into the new block, where the emulation is appended.
    // The sample then heads psRest, the point where all paths meet again.
    CODEBLOCK *psBlock =
        InsertPredecessorBlock(psState, psRest, INSERT_PRED_MOVE_BEFORE, psSmpInst);
    CFG *psCfg = psRest->psOwner;

    SAMPLER_FIELDS sSampler;
    // The sampler is addressed by a base and an offset, and their sum may be known only at run
    // time, so the state is loaded through a computed index.
    ARG sIndex =
        Binary(psState, psBlock, psSmpInst, IUADD32, &psSmpInst->asArg[SMP_SAMPLER_ARGINDEX],
               &psSmpInst->asArg[SMP_SAMPLER_OFFSET_ARGINDEX]);
    EmitLoadSamplerStateWords(psState, psBlock, &sIndex, sSampler.asWords);
    sSampler.sMinFilter = SamplerField(psState, psBlock, sSampler.asWords,
                                       SAMPLERSTATE_MIN_FILTER_FIRST_BIT, SAMPLERSTATE_FILTER_BITS);
    sSampler.sMagFilter = SamplerField(psState, psBlock, sSampler.asWords,
                                       SAMPLERSTATE_MAG_FILTER_FIRST_BIT, SAMPLERSTATE_FILTER_BITS);
    sSampler.sMipFilter =
        SamplerField(psState, psBlock, sSampler.asWords, SAMPLERSTATE_MIP_FILTER_BIT, 1);
    if (bReduction)
        sSampler.sReduceMax =
            SamplerField(psState, psBlock, sSampler.asWords, SAMPLERSTATE_REDUCE_MAX_BIT, 1);

    /* The filter: the minification one, unless magnification differs and the level says so. */
    ARG sFilter = MakeNewTempArg(psState);
    // This default has to be written before the branch below: when both filters are equal, psSame
    // does nothing and the value stands.
    EmitInst1Src(psState, psBlock, psSmpInst, NULL, IMOV, &sFilter, &sSampler.sMinFilter);
    // The XOR is zero exactly when the two filters match, so the level-of-detail work is skipped
    // for those samplers.
    ARG sDiffers =
        Binary(psState, psBlock, psSmpInst, IXOR, &sSampler.sMinFilter, &sSampler.sMagFilter);
    CODEBLOCK *psChoose, *psSame, *psChosen;
    EmitIfNonZero(psState, psSmpInst, psBlock, &sDiffers, &psChoose, &psSame, &psChosen);
    psChoose = EmitChooseMinMagFilter(psState, &sSampler, psSmpInst, psChoose, &sFilter);
    SetBlockUncond(psState, psChoose, psChosen);
    SetBlockUncond(psState, psSame, psChosen);
    psBlock = psChosen;

    /* Linear: the emulation; else a mip filter alone; else the sample as it is. */
    ARG sPred, sLinear = Imm(psState, SAMPLER_FILTER_LINEAR);
    EmitTestToNewPredicate(psState, psBlock, psSmpInst, NULL, &sPred, IUCOMP32, TEST_TYPE_EQ,
                           &sFilter, &sLinear);
    CODEBLOCK *psEmulate = AllocateBlock(psState, psCfg), *psOther = AllocateBlock(psState, psCfg);
    // From here the paths are exclusive, and each must write the sample's destinations exactly
    // once before it reaches psRest.
    SetBlockConditional(psState, psBlock, &sPred, psEmulate, psOther, false);

    CODEBLOCK *psEnd;
    if (psSmpInst->u.psSmp->eImageType == UNIFLEX_DIMENSIONALITY_TYPE_3D)
        psEnd = Emit3D(psState, psSmpInst, psEmulate, &sSampler, bReduction);
    else if (bReduction)
        psEnd = EmitReduction2D(psState, psSmpInst, psEmulate, &sSampler);
    else
        psEnd = EmitLinear2D(psState, psSmpInst, psEmulate, &sSampler);
    SetBlockUncond(psState, psEnd, psRest);

    CODEBLOCK *psMip, *psPlain, *psOtherJoin;
    EmitIfNonZero(psState, psSmpInst, psOther, &sSampler.sMipFilter, &psMip, &psPlain,
                  &psOtherJoin);
    // The filter within a level is not linear here but the mip filter is on, so one texel from
    // each of two levels is combined.
    psEnd = bReduction ? EmitMinMaxFilter3DOrMip(psState, psSmpInst, psMip, false, true, &sSampler)
                       : EmitWeightedFilter3DOrMip(psState, psSmpInst, psMip, false, true);
    SetBlockUncond(psState, psEnd, psOtherJoin);
    // Unlike the clones, this copy keeps the original destinations and needs no moves. Clearing
    // both flags leaves an ordinary hardware sample.
    INST *psCopy = DuplicateInstWithDests(psState, psSmpInst);
    psCopy->u.psSmp->bLinearFilterEmulation = 0;
    psCopy->u.psSmp->bReductionFilterEmulation = 0;
    AppendInst(psState, psPlain, psCopy);
    SetBlockUncond(psState, psPlain, psOtherJoin);
    SetBlockUncond(psState, psOtherJoin, psRest);

    // Only now can the sample go, since every path above used it for operands, destinations or as
    // a model. Its source and definition records are cleared before it is freed.
    ClearInstSrcDefSets(psState, psSmpInst);
    RemoveAndFreeInst(psState, psSmpInst);
}

} // namespace

void EmulateTextureFilters(COMPILER_STATE *psState)
{
    static const uint32_t aeOpcodes[] = {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD};
    // The samples are collected before any is rewritten, because EmulateFilter splits blocks, adds
    // new samples and frees the old one, which would disturb a walk in progress.
    std::vector<INST *> asLinear, asReduction;
    struct LISTS {
        std::vector<INST *> *psLinear, *psReduction;
    } sLists = {&asLinear, &asReduction};
    ForEachInstWithOpcodes(
        psState, ARRAY_SIZE(aeOpcodes), aeOpcodes,
        [](COMPILER_STATE *, INST *psInst, void *pv) {
            LISTS *psLists = static_cast<LISTS *>(pv);
            const SMP_PARAMS *psParams = psInst->u.psSmp;
            if (!psParams->bFloatResult || psParams->bIntCoord ||
                psParams->eReturnData != SMP_RETURNDATA_NORMAL)
                return;
            // A sample with both flags goes on the reduction list only, so it is never processed
            // twice after being freed.
            if (psParams->bReductionFilterEmulation)
                psLists->psReduction->push_back(psInst);
            else if (psParams->bLinearFilterEmulation)
                psLists->psLinear->push_back(psInst);
        },
        &sLists);
    for (INST *psInst : asLinear)
        EmulateFilter(psState, psInst, false);
    for (INST *psInst : asReduction)
        EmulateFilter(psState, psInst, true);
}
