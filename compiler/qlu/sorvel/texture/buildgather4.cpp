/*
 * Gather construction. Shaders often read a 2 x 2 block of texels with four
 * explicit-level point samples at (x, y), (x + 1, y), (x, y + 1) and
 * (x + 1, y + 1), by integer coordinates or by texel offsets; one gather
 * returns the same four texels. With integer coordinates the group becomes
 * one gather at the texel centre; with offsets the gather is right only for
 * point filtering, which the sampler state decides at run time, so both the
 * samples and the gather are kept behind a branch on the sampler's filters.
 */
#include "texture/buildgather4.h"

#include <set>
#include <vector>

#include "backend/asm.h"
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

// The bit pattern of 0.5 as a 32-bit float, added to a texel coordinate to reach the texel's
// centre.
const uint32_t FLOAT_HALF_BITS = 0x3F000000u;
// Slots are numbered dx + 2 * dy from the top-left sample: 0 is (0, 0), 1 is (1, 0), 2 is (0, 1)
// and 3 is (1, 1). The gather's destinations are laid out in the same order.
const uint32_t GATHER_SLOTS = 4;

/* Sampler fields that make a sampler filter other than by points. */
const struct {
    uint32_t uFirstBit;
    uint32_t uMask;
} g_asFilterFields[] = {
    {SAMPLERSTATE_MIP_FILTER_BIT, 0x1},
    {SAMPLERSTATE_MAG_FILTER_FIRST_BIT, 0x3},
    {SAMPLERSTATE_MIN_FILTER_FIRST_BIT, 0x3},
};

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

uint32_t ChannelCountToDestCount(const SMP_PARAMS *psParams, uint32_t uChannels)
{
    // Packed results hold two 16-bit channels in a destination, rounded up: three channels need
    // two destinations when packed and three otherwise.
    return psParams->bPackedF16Result ? (uChannels + 1) / 2 : uChannels;
}

bool HasLookupOptions(COMPILER_STATE *psState, const INST *psInst)
{
    return GetLookupOptionsCount(psState, psInst) != 0;
}

// Has a meaningful result only when HasLookupOptions holds, so callers test that first.
const ARG *LookupOptions(COMPILER_STATE *psState, const INST *psInst)
{
    return &psInst->asArg[GetSampleDataArgument(psState, psInst, SAMPLE_DATA_TYPE_LOOKUP_OPTIONS)];
}

int32_t SignExtend6(uint32_t uValue)
{
    // Flipping bit 5 and subtracting 32 extends the sign of a 6-bit field: 0x3F becomes 0x1F and
    // then -1, 0x20 becomes -32, and 1 stays 1.
    return (int32_t)((uValue & 0x3Fu) ^ 0x20u) - 0x20;
}

/* Whether psCoord is psBase, or psBase + 1 by an IIADD32 (*pbPlusOne). */
bool IsCoordOrNext(COMPILER_STATE *psState, const ARG *psCoord, const ARG *psBase, bool *pbPlusOne)
{
    if (EqualArgs(psCoord, psBase)) {
        *pbPlusOne = false;
        return true;
    }
    // A step of one is recognised only through the instruction that defines a temporary. Two
    // immediate coordinates such as 3 and 4 are therefore not paired.
    if (psCoord->uType != QLU_REGTYPE_TEMP)
        return false;
    INST *psDef = GetArgDefInst(psState, psCoord, NULL);
    if (psDef == NULL || psDef->eOpcode != IIADD32)
        return false;
    // The addition may have its operands in either order, so both base + 1 and 1 + base are
    // accepted.
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        if (EqualArgs(&psDef->asArg[uSrc], psBase) &&
            IsImmediateSrcOfValue(psState, &psDef->asArg[1 - uSrc], 1)) {
            *pbPlusOne = true;
            return true;
        }
    }
    return false;
}

/* The slot (1 to 3) a compatible candidate takes relative to the top-left, or 0. */
uint32_t CandidateSlot(COMPILER_STATE *psState, INST *psTop, INST *psCand)
{
    // The coordinate index of the top-left serves for both samples, because IsGatherCompatible has
    // already made sure that they agree on it.
    uint32_t uCoords = GetSampleDataArgument(psState, psTop, SAMPLE_DATA_TYPE_COORDINATES);
    bool bTopLookup = HasLookupOptions(psState, psTop);
    bool bCandLookup = HasLookupOptions(psState, psCand);
    uint32_t uDx, uDy;
    // Two forms are understood: integer coordinates with no lookup options on either side, and
    // equal coordinates where only the candidate has options. A top-left that has options of its
    // own matches neither, so it cannot head a group.
    if (psTop->u.psSmp->bIntCoord && !bTopLookup && !bCandLookup) {
        bool bX, bY;
        if (!IsCoordOrNext(psState, &psCand->asArg[uCoords], &psTop->asArg[uCoords], &bX) ||
            !IsCoordOrNext(psState, &psCand->asArg[uCoords + 1], &psTop->asArg[uCoords + 1], &bY))
            return 0;
        uDx = bX ? 1 : 0;
        uDy = bY ? 1 : 0;
    } else if (!bTopLookup && bCandLookup) {
        if (!EqualArgs(&psCand->asArg[uCoords], &psTop->asArg[uCoords]) ||
            !EqualArgs(&psCand->asArg[uCoords + 1], &psTop->asArg[uCoords + 1]))
            return 0;
        uint32_t uOptions;
        if (!IsImmediateSrc(psState, LookupOptions(psState, psCand), &uOptions))
            return 0;
        // The x offset is in bits 0 to 5 and the y offset in bits 6 to 11. Options of 0x41 give dx
        // 1 and dy 1, hence slot 3; an offset of -1 or 2 lies outside the block and is refused.
        int32_t iDx = SignExtend6(uOptions), iDy = SignExtend6(uOptions >> 6);
        if (iDx < 0 || iDx > 1 || iDy < 0 || iDy > 1)
            return 0;
        uDx = (uint32_t)iDx;
        uDy = (uint32_t)iDy;
    } else {
        return 0;
    }
    // A candidate that reads the top-left texel again yields 0, which the caller also takes as no
    // slot.
    return uDx + 2 * uDy;
}

/* The memory of psInst may be written between the group's members. */
bool MemoryConflicts(COMPILER_STATE *psState, INST *psInst, INST *const *apsGroup)
{
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
    if (psDeps == NULL)
        return false;
    bool bReads, bWrites;
    GetInstMemKinds(psState, psInst, &bReads, &bWrites);
    for (uint32_t uSlot = 0; uSlot < GATHER_SLOTS; uSlot++) {
        INST *psMember = apsGroup[uSlot];
        // Slots not filled yet are skipped, so an instruction is tested only against members found
        // before it.
        if (psMember == NULL)
            continue;
        const MEM_DEPS *psMemberDeps = GetInstMemDepsConst(psState, psMember);
        if (psMemberDeps == NULL || !DepListsOverlap(psDeps, psMemberDeps))
            continue;
        bool bMemberReads, bMemberWrites;
        GetInstMemKinds(psState, psMember, &bMemberReads, &bMemberWrites);
        if (bWrites || bMemberWrites)
            return true;
    }
    return false;
}

/* Gives psInst uCount destinations of new temporaries, returned in asNew. */
void NewDests(COMPILER_STATE *psState, INST *psInst, uint32_t uCount, ARG *asNew)
{
    // The count is set before the destinations, as each index must exist when it is filled.
    SetDestCount(psState, psInst, uCount);
    for (uint32_t uDest = 0; uDest < uCount; uDest++) {
        asNew[uDest] = MakeNewTempArg(psState);
        SetDestFromArg(psState, psInst, uDest, &asNew[uDest]);
    }
}

// Turns the top-left sample itself into the gather and replaces the other three by moves at their
// old places. Their destinations therefore stay defined where they were, and later code needs no
// change.
void RewriteIntegerGroup(COMPILER_STATE *psState, INST *const *apsGroup)
{
    INST *psTop = apsGroup[0];
    SMP_PARAMS *psParams = psTop->u.psSmp;
    QLU_ASSERT(psState, psParams->bIntCoord);
    // The gather takes float coordinates in texels, so integer texel 5 becomes 5.0 and then 5.5,
    // the centre of that texel.
    psParams->bIntCoord = 0;
    psParams->bUnnormalisedCoords = 1;
    uint32_t uCoords = GetSampleDataArgument(psState, psTop, SAMPLE_DATA_TYPE_COORDINATES);
    ARG sHalf = Imm(psState, FLOAT_HALF_BITS);
    for (uint32_t uAxis = 0; uAxis < 2; uAxis++) {
        ARG sFloat = MakeNewTempArg(psState), sCentre = MakeNewTempArg(psState);
        INST *psUnpack = EmitInst1Src(psState, psTop->psBlock, psTop, psTop, IUNPCK, &sFloat,
                                      &psTop->asArg[uCoords + uAxis]);
        psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_S32;
        EmitInst2Src(psState, psTop->psBlock, psTop, psTop, IFADD, &sCentre, &sFloat, &sHalf);
        SetSrcFromArg(psState, psTop, uCoords + uAxis, &sCentre);
    }
    uint32_t uOrigDestCount = psTop->uDestCount;
    QLU_ASSERT(psState,
               uOrigDestCount == ChannelCountToDestCount(psParams, psParams->uChannelCount));
    // Growing the list leaves the first uOrigDestCount destinations alone, so slot 0's results
    // still arrive in the top-left's own registers and need no moves.
    SetDestCount(psState, psTop, uOrigDestCount * GATHER_SLOTS);
    for (uint32_t uDest = uOrigDestCount; uDest < uOrigDestCount * GATHER_SLOTS; uDest++) {
        ARG sTemp = MakeNewTempArg(psState);
        SetDestFromArg(psState, psTop, uDest, &sTemp);
    }
    for (uint32_t uSlot = 1; uSlot < GATHER_SLOTS; uSlot++) {
        INST *psInst = apsGroup[uSlot];
        QLU_ASSERT(psState, psInst->u.psSmp->uChannelCount == psTop->u.psSmp->uChannelCount);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount && uDest < uOrigDestCount; uDest++) {
            INST *psMove = AllocInst(psState, psInst);
            SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
            MoveDest(psState, psMove, 0, psInst, uDest);
            // Each slot owns uOrigDestCount consecutive destinations. With two per sample,
            // destination 1 of slot 2 is read from gather destination 2 * 2 + 1 = 5.
            SetSrcFromArg(psState, psMove, 0, &psTop->asDest[uSlot * uOrigDestCount + uDest]);
            InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
        }
        // Freed only after its destinations have been handed to the moves, which are inserted
        // relative to it.
        RemoveAndFreeInst(psState, psInst);
    }
    psParams->eReturnData = SMP_RETURNDATA_GATHER;
}

// Splits the block before the top-left sample into a test block and a join. The test leads either
// to the four original samples or to a gather, and PHIs in the join merge both sides under the old
// destination names, so later users are unaffected.
void RewriteOffsetGroup(COMPILER_STATE *psState, INST *const *apsGroup)
{
    INST *psTop = apsGroup[0];
    CODEBLOCK *psJoin = psTop->psBlock;
    CODEBLOCK *psPre = InsertPredecessorBlock(psState, psJoin, INSERT_PRED_MOVE_BEFORE, psTop);
    CFG *psCfg = psJoin->psOwner;

    /* Point filtering, or not: a run-time question of the sampler. */
    ARG sSampler = MakeNewTempArg(psState);
    EmitInst2Src(psState, psPre, psTop, NULL, IUADD32, &sSampler,
                 &psTop->asArg[SMP_SAMPLER_ARGINDEX], &psTop->asArg[SMP_SAMPLER_OFFSET_ARGINDEX]);
    ARG asWords[SAMPLERSTATE_WORD_COUNT];
    EmitLoadSamplerStateWords(psState, psPre, &sSampler, asWords);
    // Each test takes the result so far and returns a new one, so the final predicate covers all
    // three filter fields. It starts as a dummy because the first test has nothing to combine
    // with.
    ARG sFiltering = MakeArg(psState, QLU_REGTYPE_DUMMY, 0);
    for (const auto &sField : g_asFilterFields)
        sFiltering = EmitStateFieldNonZeroTest(psState, psPre, NULL, asWords, &sFiltering,
                                               sField.uFirstBit, sField.uMask);
    CODEBLOCK *psSamples = AllocateBlock(psState, psCfg);
    CODEBLOCK *psGather = AllocateBlock(psState, psCfg);
    // If a filter field is non-zero the samples run as they were; the gather is reached only when
    // all of them are zero.
    SetBlockConditional(psState, psPre, &sFiltering, psSamples, psGather, false);

    /* The gather: the top-left at the centre of the footprint's first texel. */
    ARG sTexture = MakeNewTempArg(psState);
    EmitInst2Src(psState, psGather, psTop, NULL, IUADD32, &sTexture,
                 &psTop->asArg[SMP_TEXTURE_ARGINDEX], &psTop->asArg[SMP_TEXTURE_OFFSET_ARGINDEX]);
    TEXTURE_SIZE sSize;
    // Reading the size may end in a different block from the one it began in, so everything after
    // it goes into psGatherEnd and not psGather.
    CODEBLOCK *psGatherEnd = GetTextureSize(psState, psGather, &sTexture,
                                            UNIFLEX_DIMENSIONALITY_TYPE_2D, false, &sSize, NULL);
    // The gather is a copy because the original top-left is still needed on the sampling side.
    INST *psCopy = DuplicateInst(psState, psTop);
    SMP_PARAMS *psGatherParams = psCopy->u.psSmp;
    psGatherParams->eReturnData = SMP_RETURNDATA_GATHER;
    uint32_t uCoords = GetSampleDataArgument(psState, psTop, SAMPLE_DATA_TYPE_COORDINATES);
    const ARG *apsSize[2] = {&sSize.sWidth, &sSize.sHeight};
    ARG sHalf = Imm(psState, FLOAT_HALF_BITS);
    // Coordinates here are relative to the texture's size, so half a texel is 0.5 divided by the
    // size at the sampled level. A width of 1024 at level 2 is 256, and x is moved by 1/512.
    for (uint32_t uAxis = 0; uAxis < 2; uAxis++) {
        ARG sAtLevel = MakeNewTempArg(psState), sFloat = MakeNewTempArg(psState);
        EmitSizeAtLevel(psState, psGatherEnd, apsSize[uAxis], &psTop->asArg[SMP_LOD_ARGINDEX],
                        &sAtLevel);
        INST *psUnpack =
            EmitInst1Src(psState, psGatherEnd, psTop, NULL, IUNPCK, &sFloat, &sAtLevel);
        psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_S32;
        ARG sRcp = MakeNewTempArg(psState), sHalfTexel = MakeNewTempArg(psState);
        ARG sCentre = MakeNewTempArg(psState);
        EmitInst1Src(psState, psGatherEnd, psTop, NULL, IFRCP, &sRcp, &sFloat);
        EmitInst2Src(psState, psGatherEnd, psTop, NULL, IFMUL, &sHalfTexel, &sRcp, &sHalf);
        EmitInst2Src(psState, psGatherEnd, psTop, NULL, IFADD, &sCentre,
                     &psTop->asArg[uCoords + uAxis], &sHalfTexel);
        SetSrcFromArg(psState, psCopy, uCoords + uAxis, &sCentre);
    }
    uint32_t uOrigDestCount = psTop->uDestCount;
    QLU_ASSERT(psState, uOrigDestCount ==
                            ChannelCountToDestCount(psGatherParams, psGatherParams->uChannelCount));
    // Kept outside the instruction so that the PHIs below can name the gather's result for a given
    // slot and destination.
    std::vector<ARG> asGatherDests(uOrigDestCount * GATHER_SLOTS);
    NewDests(psState, psCopy, uOrigDestCount * GATHER_SLOTS, asGatherDests.data());
    AppendInst(psState, psGatherEnd, psCopy);
    SetBlockUncond(psState, psGatherEnd, psJoin);

    /* The four samples as they were, each into new temporaries; the old destinations become PHIs
     * of the two sides. */
    std::vector<std::pair<INST *, ARG>> asPhis;
    for (uint32_t uSlot = 0; uSlot < GATHER_SLOTS; uSlot++) {
        INST *psInst = apsGroup[uSlot];
        RemoveInstFromBlock(psState, psInst->psBlock, psInst);
        AppendInst(psState, psSamples, psInst);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            // The old name is about to be defined by a PHI, and in SSA form it may have only one
            // definition, so the sample writes a new temporary instead.
            ARG sOld = psInst->asDest[uDest], sNew = MakeNewTempArg(psState);
            SetDestFromArg(psState, psInst, uDest, &sNew);
            INST *psPhi = InsertPhiInst(psState, psJoin, psTop, &sOld);
            asPhis.push_back({psPhi, sNew});
            const ARG *psFromGather =
                uDest < uOrigDestCount ? &asGatherDests[uSlot * uOrigDestCount + uDest] : &sNew;
            SetPhiSourceForEdge(psState, psPhi, psGatherEnd, 0, psFromGather);
        }
    }
    SetBlockUncond(psState, psSamples, psJoin);
    // The edge from psSamples to the join exists only from the line above on, so its PHI sources
    // waited in asPhis. The gather's edge was made before the loop, which let those sources be set
    // at once.
    for (auto &sPhi : asPhis)
        SetPhiSourceForEdge(psState, sPhi.first, psSamples, 0, &sPhi.second);
}

} // namespace

// Decides whether two samples differ only in where they read. Coordinates and lookup options are
// left out of the comparison here, and CandidateSlot judges them afterwards.
bool IsGatherCompatible(COMPILER_STATE *psState, INST *psInst1, INST *psInst2)
{
    QLU_ASSERT(psState, psInst1->eOpcode == ISMPREPLACE);
    if (psInst2->eOpcode != ISMPREPLACE || !EqualPredicates(psInst1, psInst2))
        return false;
    /* The parameters alike but for the data size and the offsets flag. */
    SMP_PARAMS *ps1 = psInst1->u.psSmp, *ps2 = psInst2->u.psSmp;
    // The second sample's parameters are changed for the duration of the comparison, so that a
    // sample with offsets can equal one without. Both fields must be put back before any return,
    // or the instruction would keep a wrong data size.
    uint32_t uDataSize2 = ps2->uDataSize;
    uint8_t bOffsets2 = ps2->bLookupOptionsFromOffsets;
    ps2->uDataSize = ps1->uDataSize;
    ps2->bLookupOptionsFromOffsets = ps1->bLookupOptionsFromOffsets;
    bool bSameParams =
        g_asInstType[QLU_INST_TYPE_SMP].pfCompareInst(psState, psInst1, psInst2) == 0;
    ps2->uDataSize = uDataSize2;
    ps2->bLookupOptionsFromOffsets = bOffsets2;
    if (!bSameParams || GetArgumentCount(psInst1) != GetArgumentCount(psInst2))
        return false;
    for (uint32_t uArg = SMP_TEXTURE_ARGINDEX; uArg < GetArgumentCount(psInst1); uArg++)
        if (!EqualArgs(&psInst1->asArg[uArg], &psInst2->asArg[uArg]))
            return false;
    uint32_t uCoordinatesArg =
        GetSampleDataArgument(psState, psInst1, SAMPLE_DATA_TYPE_COORDINATES);
    uint32_t uLookupOptionsArg =
        GetSampleDataArgument(psState, psInst1, SAMPLE_DATA_TYPE_LOOKUP_OPTIONS);
    if (uCoordinatesArg != GetSampleDataArgument(psState, psInst2, SAMPLE_DATA_TYPE_COORDINATES) ||
        uLookupOptionsArg !=
            GetSampleDataArgument(psState, psInst2, SAMPLE_DATA_TYPE_LOOKUP_OPTIONS))
        return false;
    uint32_t uCoordCount = ps1->uCoordCount;
    // The larger of the two sizes is used, so an extra data argument that only one of the samples
    // has is still looked at.
    uint32_t uDataEnd =
        SMP_DATA_ARG_START + (ps1->uDataSize > ps2->uDataSize ? ps1->uDataSize : ps2->uDataSize);
    bool bLookup1 = HasLookupOptions(psState, psInst1),
         bLookup2 = HasLookupOptions(psState, psInst2);
    for (uint32_t uArg = SMP_DATA_ARG_START; uArg < uDataEnd; uArg++) {
        if (uArg >= uCoordinatesArg && uArg < uCoordinatesArg + uCoordCount)
            continue;
        if (uArg == uLookupOptionsArg && (bLookup1 || bLookup2))
            continue;
        if (!EqualArgs(&psInst1->asArg[uArg], &psInst2->asArg[uArg]))
            return false;
    }
    if (bLookup1 && bLookup2) {
        uint32_t uOptions1, uOptions2;
        // When both have options, they must be immediates with equal upper halves; the lower 16
        // bits, which hold the offsets, may differ. 0x10001 and 0x10040 agree, 0x10001 and 0x20001
        // do not.
        if (!IsImmediateSrc(psState, LookupOptions(psState, psInst1), &uOptions1) ||
            !IsImmediateSrc(psState, LookupOptions(psState, psInst2), &uOptions2) ||
            (uOptions1 >> 16) != (uOptions2 >> 16))
            return false;
    }
    return true;
}

namespace {

/* BuildGather4, leaving the group's members in apsGroup when it rewrote them. */
bool BuildGroup(COMPILER_STATE *psState, INST *psSmpInst, INST **apsGroup)
{
    // Collects the group by one forward walk through the block from the top-left, which therefore
    // has to come before the other three. Nothing is modified until all four are found, so a false
    // return leaves the program as it was.
    QLU_ASSERT(psState, psSmpInst->eOpcode == ISMPREPLACE);
    const SMP_PARAMS *psParams = psSmpInst->u.psSmp;
    if (psParams->eReturnData != SMP_RETURNDATA_NORMAL || psParams->uCoordCount != 2)
        return false;
    apsGroup[0] = psSmpInst;
    for (uint32_t uSlot = 1; uSlot < GATHER_SLOTS; uSlot++)
        apsGroup[uSlot] = NULL;
    uint32_t uFound = 1;
    for (INST *psInst = GetNextInst(psSmpInst); psInst != NULL && uFound < GATHER_SLOTS;
         psInst = GetNextInst(psInst)) {
        // This comes before the compatibility test because any instruction in between can write
        // memory, not only samples. A conflict ends the search, as later members would lie beyond
        // the write.
        if (MemoryConflicts(psState, psInst, apsGroup))
            return false;
        if (!IsGatherCompatible(psState, psSmpInst, psInst))
            continue;
        uint32_t uSlot = CandidateSlot(psState, psSmpInst, psInst);
        // The first sample found for a slot keeps it; a repeated read of the same texel stays in
        // place as an ordinary sample.
        if (uSlot == 0 || apsGroup[uSlot] != NULL)
            continue;
        apsGroup[uSlot] = psInst;
        uFound++;
    }
    if (uFound < GATHER_SLOTS)
        return false;
    // Integer coordinates name exact texels, so that form needs no run-time test of the filters.
    if (psParams->bIntCoord && !HasLookupOptions(psState, psSmpInst))
        RewriteIntegerGroup(psState, apsGroup);
    else
        RewriteOffsetGroup(psState, apsGroup);
    return true;
}

} // namespace

void BuildGather4(COMPILER_STATE *psState, INST *psSmpInst, bool *pbChanged)
{
    INST *apsGroup[GATHER_SLOTS];
    // The flag is only ever raised, so a caller can gather the result of several calls in one
    // variable.
    if (BuildGroup(psState, psSmpInst, apsGroup))
        *pbChanged = true;
}

bool BuildGather4s(COMPILER_STATE *psState)
{
    // The samples are listed before anything is rewritten, because a rewrite frees instructions,
    // moves others to new blocks and adds a gather with the same opcode.
    std::vector<INST *> asSamples;
    ForEachInstWithOpcode(
        psState, ISMPREPLACE,
        [](COMPILER_STATE *, INST *psInst, void *pv) {
            static_cast<std::vector<INST *> *>(pv)->push_back(psInst);
        },
        &asSamples);
    /* The members of a group are done with: removed, or kept behind the sampler's branch. */
    std::set<INST *> sDone;
    bool bChanged = false;
    for (INST *psInst : asSamples) {
        // The pointer is looked up before it is followed, since an integer rewrite has freed three
        // members that are still in the list.
        if (sDone.count(psInst) != 0)
            continue;
        INST *apsGroup[GATHER_SLOTS];
        if (!BuildGroup(psState, psInst, apsGroup))
            continue;
        bChanged = true;
        // On success all four slots are filled, so the whole array can be inserted, the top-left
        // included.
        sDone.insert(apsGroup, apsGroup + GATHER_SLOTS);
    }
    return bChanged;
}
