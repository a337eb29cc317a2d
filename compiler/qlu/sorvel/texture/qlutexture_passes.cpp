/*
 * Services over the sampling instructions and the texture steps of the
 * compile pipeline: where a kind of data argument sits, folding a
 * reciprocal multiply of the coordinates into the hardware's projection,
 * dropping result channels nothing reads, and keeping texture reads behind
 * the image stores and image atomics before them (a fence after a store
 * that a texture read may follow).
 */
#include <vector>

#include "backend/backend.h"
#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "dwarf/srcdef.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

// Collects instructions by opcode into lists and then rewrites them, so that a step can add, move
// or delete instructions without upsetting its own walk. The state shared by the sampling steps is
// each sample's SMP_PARAMS: its flags and counts describe the layout of the argument and
// destination arrays, and positions are worked out from them on demand, so a step that changes an
// array must change the parameters with it. Fence placement works differently: it summarises each
// block, solves a dataflow problem over the blocks, then walks each block backwards. Access modes
// have to be assigned before that solve, because it raises the mode of the stores it fences.
const uint32_t aeSampleOpcodes[] = {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD};

/* The third compiler-flag word asks for gathers that return one channel per instruction. */
const uint32_t UF3_GATHER4_CHANNEL_SELECT = 1u << 30;

std::vector<INST *> InstsWithOpcodes(COMPILER_STATE *psState, const uint32_t *peOpcodes,
                                     uint32_t uCount)
{
    // The list is a snapshot of pointers taken before the caller changes anything. An instruction
    // the caller frees must not be reached through it again.
    std::vector<INST *> v;
    ForEachInstWithOpcodes(
        psState, uCount, peOpcodes,
        [](COMPILER_STATE *, INST *psInst, void *pv) {
            static_cast<std::vector<INST *> *>(pv)->push_back(psInst);
        },
        &v);
    return v;
}

std::vector<INST *> SampleInsts(COMPILER_STATE *psState)
{
    return InstsWithOpcodes(psState, aeSampleOpcodes, ARRAY_SIZE(aeSampleOpcodes));
}

bool IsUnpredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

bool HasModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    // A NULL record means the source has no modifiers. A nonzero component counts as one, because
    // copying the bare argument would lose that selection just as it would lose a negate.
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    return psMod != NULL && (psMod->bNegate || psMod->bAbsolute || psMod->bFlr || psMod->bClamp ||
                             psMod->uComponent != 0);
}

/* The unpredicated SSA instruction of opcode eOpcode defining a temporary, or NULL. */
INST *GetPlainDef(COMPILER_STATE *psState, const ARG *psArg, uint32_t eOpcode)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    INST *psDef = GetArgDefInst(psState, psArg, NULL);
    // Callers read the sources of the returned instruction later, at the sample. That gives the
    // same value only if the definition ran unconditionally and none of its data can have been
    // rewritten in between, hence the predicate and SSA tests.
    if (psDef == NULL || psDef->eOpcode != eOpcode || !IsUnpredicated(psDef) ||
        IsInstReferencingNonSSAData(psState, psDef))
        return NULL;
    return psDef;
}

/* The source of an IFMUL that is not uOther; false when both read it or neither does. */
bool OtherMulSource(COMPILER_STATE *psState, const INST *psMul, const ARG *psShared,
                    uint32_t *puOther)
{
    // Source 0 is tried first, so a multiply of the shared value by itself succeeds and reports
    // source 1. A shared source that carries a modifier does not match: -r * x is not x divided by
    // the operand of the reciprocal.
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        if (EqualArgs(&psMul->asArg[uSrc], psShared) && !HasModifier(psState, psMul, uSrc)) {
            *puOther = 1 - uSrc;
            return true;
        }
    }
    return false;
}

// Turns coordinates of the form a * (1/d), b * (1/d) into a, b with d as an extra data argument.
// Nothing is changed until every coordinate and the reciprocal have matched, so a failed match
// leaves the sample as it was. The multiplies and the reciprocal are left in place, as they may
// have other readers.
void FoldProjection(COMPILER_STATE *psState, INST *psSmp)
{
    SMP_PARAMS *psParams = psSmp->u.psSmp;
    uint32_t uCoords = psParams->uCoordCount;
    // The divisor needs a free data slot of its own, and a sample that is already projected cannot
    // take a second one. Packed coordinates are left out because one argument then holds more than
    // a single coordinate.
    if (psParams->bProjected || psParams->bPackedCoords || uCoords == 0 ||
        psParams->uDataSize >= SMP_MAX_DATA_ARGS)
        return;
    // Holds one multiply per coordinate, so the coordinate count must not exceed three.
    INST *apsMul[3];
    for (uint32_t uCoord = 0; uCoord < uCoords; uCoord++) {
        apsMul[uCoord] = GetPlainDef(psState, &psSmp->asArg[SMP_DATA_ARG_START + uCoord], IFMUL);
        if (apsMul[uCoord] == NULL)
            return;
    }
    /* A reciprocal every coordinate is multiplied by. */
    for (uint32_t uShared = 0; uShared < 2; uShared++) {
        // Either source of the first multiply may be the reciprocal, so both are tried as the
        // candidate the other coordinates must share.
        const ARG *psShared = &apsMul[0]->asArg[uShared];
        if (psShared->uType != QLU_REGTYPE_TEMP || HasModifier(psState, apsMul[0], uShared))
            continue;
        uint32_t auOther[3];
        bool bAll = true;
        for (uint32_t uCoord = 0; uCoord < uCoords && bAll; uCoord++)
            bAll = OtherMulSource(psState, apsMul[uCoord], psShared, &auOther[uCoord]);
        if (!bAll)
            continue;
        INST *psRcp = GetPlainDef(psState, psShared, IFRCP);
        if (psRcp == NULL)
            continue;

        // Opens a gap right after the coordinates, working from the top down so that no argument
        // is overwritten before it has moved. With 2 coordinates and 3 data arguments, slot 2
        // moves to slot 3 and slot 2 is free for the divisor.
        for (uint32_t uArg = psParams->uDataSize; uArg > uCoords; uArg--)
            MoveSrc(psState, psSmp, SMP_DATA_ARG_START + uArg, psSmp,
                    SMP_DATA_ARG_START + uArg - 1);
        ReplaceSampleArgument(psState, psSmp, SMP_DATA_ARG_START + uCoords, psRcp, 0);
        for (uint32_t uCoord = 0; uCoord < uCoords; uCoord++)
            ReplaceSampleArgument(psState, psSmp, SMP_DATA_ARG_START + uCoord, apsMul[uCoord],
                                  auOther[uCoord]);
        // The size and the flag change together: GetSampleDataArgument counts the divisor from the
        // flag, and CheckSampleInstructions compares that sum with the size.
        psParams->uDataSize++;
        psParams->bProjected = 1;
        return;
    }
}

/* Registers one texel of c channels takes. */
uint32_t ChannelCountToDestCount(const SMP_PARAMS *psParams, uint32_t uChannels)
{
    // Packed results hold two channels per register, rounded up: 3 channels take 2 registers,
    // unpacked ones 3.
    return psParams->bPackedF16Result ? (uChannels + 1) / 2 : uChannels;
}

bool DestIsRead(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest, uint32_t uByteMask)
{
    // Answers true whenever reads cannot be ruled out, that is for a destination that is not a
    // temporary or one without a valid chain. The byte mask lets the two halves of a packed
    // register be told apart.
    const ARG *psDest = &psInst->asDest[uDest];
    if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
        return false;
    if (psDest->uType != QLU_REGTYPE_TEMP)
        return true;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psDest->uType, psDest->uNumber);
    if (psChain == NULL)
        return true;
    return (UseDefChainGetLiveChanMask(psState, psChain) & uByteMask) != 0;
}

/* The number of the c channels from uFirst up to the last one read (0: none). */
uint32_t CountLiveResultChannels(COMPILER_STATE *psState, const INST *psInst, uint32_t uFirst,
                                 uint32_t uChannels)
{
    bool bPacked = psInst->u.psSmp->bPackedF16Result != 0;
    // Searches from the top because only trailing channels can be dropped; unread channels below a
    // read one still count. With four packed channels and only channel 2 read, the upper half of
    // register 1 fails, the lower half matches mask 0x3, and the result is 3.
    for (uint32_t uChan = uChannels; uChan > 0; uChan--) {
        uint32_t c = uChan - 1;
        bool bRead = bPacked ? DestIsRead(psState, psInst, uFirst + c / 2, (c & 1) ? 0xCu : 0x3u)
                             : DestIsRead(psState, psInst, uFirst + c, 0xFu);
        if (bRead)
            return uChan;
    }
    return 0;
}

/* One group of the result layout: a texel of the channel count, or a run of weights. */
struct RESULT_GROUP {
    bool bWeights;
    // Texel groups use this too, for the registers one texel takes before shrinking.
    uint32_t uCount; /* registers of a weight run */
};

/* ---- Texture memory coherency ---- */

/* A block's record of the coherency problem. */
struct COHERENCY_BLOCK {
    // Set from the first deciding instruction in the block, since whatever follows it is hidden
    // from the blocks before.
    uint32_t uState; /* 0 nothing decides, 1 a texture read comes first, 2 a store or fence */
    uint8_t bFlag;   /* a texture read may follow the block's end before any store or fence */
};

bool IsClass7MemAtomic(COMPILER_STATE *psState, const INST *psInst)
{
    // The opcode alone is not enough: an atomic whose memory dependencies lack buffer type 7 is no
    // image write and needs no fence here.
    return (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0 &&
           MemDepsHaveBufferType7(psState, psInst);
}

bool IsImageWrite(COMPILER_STATE *psState, const INST *psInst)
{
    return psInst->eOpcode == IST_TEXEL || IsClass7MemAtomic(psState, psInst);
}

bool IsTextureRead(const INST *psInst)
{
    return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_TEXTURESAMPLE) != 0;
}

void InitTextureCoherencyBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvInfo)
{
    COHERENCY_BLOCK *psRecord = static_cast<COHERENCY_BLOCK *>(
        Dataflow_GetBlockData(psState, static_cast<DATAFLOW_INFO *>(pvInfo), psBlock));
    psRecord->uState = 0;
    // Only cleared here; the value the fence insertion reads comes from the solve.
    psRecord->bFlag = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (IsTextureRead(psInst)) {
            psRecord->uState = 1;
            return;
        }
        if (psInst->eOpcode == IFENCE || IsImageWrite(psState, psInst)) {
            psRecord->uState = 2;
            return;
        }
    }
}

// Walks backwards, tracking whether a texture read can be reached before a fence. For store A,
// store B, sample, the sample sets the flag, B gets the fence and clears it, and A gets none
// because the fence after B already lies between A and the sample.
void InsertTextureCoherencyFences(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvInfo)
{
    const COHERENCY_BLOCK *psRecord = static_cast<const COHERENCY_BLOCK *>(
        Dataflow_GetBlockData(psState, static_cast<DATAFLOW_INFO *>(pvInfo), psBlock));
    bool bReadFollows = psRecord->bFlag != 0;
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        if (psInst->eOpcode == IFENCE) {
            bReadFollows = false;
        } else if (IsImageWrite(psState, psInst)) {
            if (bReadFollows) {
                // ProcessImageInstructions gives texel stores mode 0, so running it after this
                // step would undo the mode set here.
                SetMemAccessMode(psState, psInst, 1);
                // The position is the instruction after the write, or NULL when the write ends the
                // block. The walk goes on from the write itself, so the new fence is not visited.
                InsertMemoryBarrierBefore(psState, psBlock, LDST_BUFFER_TYPE_IMAGE,
                                          GetNextInst(psInst));
                bReadFollows = false;
            }
        } else if (IsTextureRead(psInst)) {
            bReadFollows = true;
        }
    }
}

} // namespace

uint32_t GetLookupOptionsCount(COMPILER_STATE *, const INST *psSmpInst)
{
    const SMP_PARAMS *psParams = psSmpInst->u.psSmp;
    return psParams->bLookupOptionsFromSampleIdx || psParams->bLookupOptionsFromOffsets ? 1u : 0u;
}

// Returns an index into asArg, found by adding up the arguments of all kinds numbered below eKind;
// the numbering of the kinds is thus the layout order. The index is returned even if the sample
// has no argument of that kind, so callers must check for its presence themselves.
uint32_t GetSampleDataArgument(COMPILER_STATE *psState, const INST *psSmpInst, uint32_t eKind)
{
    QLU_ASSERT(psState, g_psInstDesc[psSmpInst->eOpcode].eType == QLU_INST_TYPE_SMP);
    QLU_ASSERT(psState, eKind < SAMPLE_DATA_TYPE_COUNT);
    const SMP_PARAMS *psParams = psSmpInst->u.psSmp;
    uint32_t uCoords = psParams->uCoordCount;
    uint32_t auCount[SAMPLE_DATA_TYPE_COUNT];
    // Three packed coordinates take 2 registers and a divisor adds none; two take 1 register and a
    // divisor adds another.
    auCount[SAMPLE_DATA_TYPE_COORDINATES] = psParams->bPackedCoords ? (uCoords + 1) / 2 : uCoords;
    /* With packed coordinates an odd count leaves room for the divisor in the last register. */
    auCount[SAMPLE_DATA_TYPE_PROJECTION] =
        psParams->bProjected && (!psParams->bPackedCoords || (uCoords % 2) == 0) ? 1 : 0;
    auCount[SAMPLE_DATA_TYPE_ARRAYINDEX] = psParams->bArrayIndex ? 1 : 0;
    auCount[SAMPLE_DATA_TYPE_PCF] = psParams->bPCF ? 1 : 0;
    bool bTakesLOD = psSmpInst->eOpcode == ISMPBIAS || psSmpInst->eOpcode == ISMPREPLACE;
    // The level counts as data only when the dedicated LOD source is unused; otherwise it would be
    // counted in both places.
    auCount[SAMPLE_DATA_TYPE_LOD] =
        bTakesLOD && psSmpInst->asArg[SMP_LOD_ARGINDEX].uType == QLU_REGTYPE_UNUSEDSOURCE ? 1 : 0;
    auCount[SAMPLE_DATA_TYPE_GRADIENTS] =
        psSmpInst->eOpcode == ISMPGRAD ? psParams->uGradArgCount : 0;
    auCount[SAMPLE_DATA_TYPE_LOOKUP_OPTIONS] = GetLookupOptionsCount(psState, psSmpInst);
    auCount[SAMPLE_DATA_TYPE_MINLOD] = psParams->bMinLOD ? 1 : 0;
    uint32_t uArg = SMP_DATA_ARG_START;
    for (uint32_t uKind = 0; uKind < eKind; uKind++)
        uArg += auCount[uKind];
    return uArg;
}

void ReplaceSampleArgument(COMPILER_STATE *psState, INST *psSmpInst, uint32_t uArg, INST *psJ,
                           uint32_t uSrcIdx)
{
    if (!HasModifier(psState, psJ, uSrcIdx)) {
        SetSrcFromArg(psState, psSmpInst, uArg, &psJ->asArg[uSrcIdx]);
        return;
    }
    // Modifiers belong to the instruction and not to the argument, so a modified source is first
    // evaluated by a move placed before the sample. For a negated x the sample then reads a new
    // temporary holding -x.
    ARG sTemp = MakeNewTempArg(psState);
    INST *psMove = EmitInst1Src(psState, psSmpInst->psBlock, NULL, psSmpInst, IFMOV, &sTemp,
                                &psJ->asArg[uSrcIdx]);
    *GetSourceModifier(psState, psMove, 0) = *GetSourceModifier(psState, psJ, uSrcIdx);
    SetSrcFromArg(psState, psSmpInst, uArg, &sTemp);
}

void FoldProjectionIntoSamples(COMPILER_STATE *psState)
{
    for (INST *psSmp : SampleInsts(psState))
        FoldProjection(psState, psSmp);
}

// Lowers the channel count to the highest channel read in any texel and closes the gaps this
// leaves among the destinations. May free psInst, so the caller must not use it afterwards.
void ShrinkSampleResults(COMPILER_STATE *psState, INST *psInst)
{
    SMP_PARAMS *psParams = psInst->u.psSmp;
    if (psParams->eReturnData == SMP_RETURNDATA_SAMPLEINFO)
        return;
    if ((psState->uCompilerFlags3 & UF3_GATHER4_CHANNEL_SELECT) != 0 &&
        psParams->eReturnData == SMP_RETURNDATA_GATHER && psParams->iGatherChannel >= 0)
        return;
    uint32_t uDestCount = psInst->uDestCount;
    if (psParams->bExtraResult) {
        QLU_ASSERT(psState, psInst->uDestCount > 1);
        // The extra result is the last destination. After this, uDestCount is both the number of
        // ordinary results and the index of the extra one.
        uDestCount--;
    }
    uint32_t uChannels = psParams->uChannelCount;
    uint32_t uTexelRegs = ChannelCountToDestCount(psParams, uChannels);

    std::vector<RESULT_GROUP> asGroups;
    switch (psParams->eReturnData) {
    case SMP_RETURNDATA_NORMAL:
        asGroups.push_back({false, uTexelRegs});
        break;
    case SMP_RETURNDATA_SAMPLES:
    case SMP_RETURNDATA_GATHER:
        /* The extra result is set aside: the texels alone make whole runs. */
        if ((uDestCount % uTexelRegs) != 0)
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "(psInst->uDestCount % psInst->u.psSmp->uChannelCount) == 0");
        for (uint32_t u = 0; u < uDestCount / uTexelRegs; u++)
            asGroups.push_back({false, uTexelRegs});
        break;
    case SMP_RETURNDATA_BOTH: {
        if (psParams->eFilterMode == HARDWARE_FILTER_MODE_NONE) {
            asGroups.push_back({false, uTexelRegs});
            break;
        }
        uint32_t eFilterMode = psParams->eFilterMode;
        if (eFilterMode != HARDWARE_FILTER_MODE_BILINEAR)
            QLU_ASSERT(psState, eFilterMode == HARDWARE_FILTER_MODE_TRILINEAR);
        uint32_t uImageType = psParams->eImageType;
        if (uImageType >= UNIFLEX_DIMENSIONALITY_TYPE_3D &&
            uImageType != UNIFLEX_DIMENSIONALITY_TYPE_CUBE)
            QLU_ASSERT(psState, psInst->u.psSmp->eImageType == UNIFLEX_DIMENSIONALITY_TYPE_3D);
        uint32_t uTexels = uImageType == UNIFLEX_DIMENSIONALITY_TYPE_3D ? 8u : 4u;
        // The numeric filter mode serves as the number of levels. Each level lists its texels and
        // then one weight per texel: with four unpacked channels a 2D level takes 4 * 4 + 4 = 20
        // registers, a 3D level 8 * 4 + 8 = 40.
        for (uint32_t uLevel = 0; uLevel < eFilterMode; uLevel++) {
            for (uint32_t u = 0; u < uTexels; u++)
                asGroups.push_back({false, uTexelRegs});
            asGroups.push_back({true, uTexels});
        }
        break;
    }
    default:
        QLU_ASSERT(psState, psInst->u.psSmp->eReturnData == SMP_RETURNDATA_BOTH);
    }

    uint32_t uLive = 0, uResultOffset = 0;
    bool bWeightRead = false;
    for (const RESULT_GROUP &sGroup : asGroups) {
        if (sGroup.bWeights) {
            for (uint32_t u = 0; u < sGroup.uCount; u++)
                bWeightRead |= DestIsRead(psState, psInst, uResultOffset + u, 0xFu);
        } else {
            uint32_t uTexelLive =
                CountLiveResultChannels(psState, psInst, uResultOffset, uChannels);
            // One channel count applies to all texels, so the neediest texel decides.
            uLive = uTexelLive > uLive ? uTexelLive : uLive;
        }
        uResultOffset += sGroup.uCount;
    }
    QLU_ASSERT(psState, uResultOffset == uDestCount);

    // No texel is read. The instruction goes only if no weight is read and there is no extra
    // result; otherwise it must stay and keeps one channel, the least CheckSampleInstructions
    // accepts.
    if (uLive == 0) {
        if (!bWeightRead) {
            if (psParams->bExtraResult) {
                if (uChannels < 2)
                    return;
            } else {
                ClearInstSrcDefSets(psState, psInst);
                RemoveAndFreeInst(psState, psInst);
                return;
            }
        }
        uLive = 1;
    }
    if (uLive >= uChannels)
        return;

    // With packed results the register count may stay the same: going from 4 channels to 3 still
    // takes 2 registers, and only the channel count changes.
    uint32_t uKeptRegs = ChannelCountToDestCount(psParams, uLive);
    uint32_t uInResultOffset = 0, uOut = 0;
    for (const RESULT_GROUP &sGroup : asGroups) {
        uint32_t uKeep = sGroup.bWeights ? sGroup.uCount : uKeptRegs;
        for (uint32_t u = 0; u < sGroup.uCount; u++) {
            uint32_t uIn = uInResultOffset + u;
            // Two unpacked texels of 4 channels with 2 live: destinations 0 and 1 stay, 4 and 5
            // move to 2 and 3, and the rest are cleared. uOut never passes uIn, so a move cannot
            // overwrite a destination still to be handled.
            if (u < uKeep) {
                if (uOut != uIn)
                    MoveDest(psState, psInst, uOut, psInst, uIn);
                uOut++;
            } else {
                ClearDestSrcDefSet(psState, psInst, uIn);
            }
        }
        uInResultOffset += sGroup.uCount;
    }
    QLU_ASSERT(psState, uInResultOffset == uDestCount);
    if (psParams->bExtraResult)
        MoveDest(psState, psInst, uOut++, psInst, uDestCount);
    // The count is cut only after the last move, since the extra result is read from beyond the
    // new end.
    SetDestCount(psState, psInst, uOut);
    psParams->uChannelCount = uLive;
}

void CheckSampleInstructions(COMPILER_STATE *psState)
{
    for (INST *psSmp : SampleInsts(psState)) {
        QLU_ASSERT(psState, g_psInstDesc[psSmp->eOpcode].eType == QLU_INST_TYPE_SMP);
        const SMP_PARAMS *psParams = psSmp->u.psSmp;
        QLU_ASSERT(psState, psParams->uDataSize <= SMP_MAX_DATA_ARGS);
        // The minimum LOD is taken as the last kind, so its end must be the end of the data. This
        // catches a step that changes a flag or count without the matching change to uDataSize.
        QLU_ASSERT(psState, GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_MINLOD) +
                                    (psParams->bMinLOD ? 1u : 0u) ==
                                SMP_DATA_ARG_START + psParams->uDataSize);
        QLU_ASSERT(psState, psParams->uChannelCount >= 1 && psParams->uChannelCount <= 4);
    }
}

void ProcessImageInstructions(COMPILER_STATE *psState)
{
    static const uint32_t aeOpcodes[] = {ISMP,      ISMPBIAS, ISMPREPLACE, ISMPGRAD,
                                         IST_TEXEL, IMEMATOM, IOPCODE_216};
    for (INST *psInst : InstsWithOpcodes(psState, aeOpcodes, ARRAY_SIZE(aeOpcodes))) {
        bool bAtomic = (g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0;
        // Atomics on other memory keep the access mode they have.
        if (bAtomic && !MemDepsHaveBufferType7(psState, psInst))
            continue;
        SetMemAccessMode(psState, psInst, bAtomic ? 1u : 0u);
    }
}

void SetSampleStateWithoutImages(COMPILER_STATE *psState)
{
    for (INST *psSmp : SampleInsts(psState))
        SetInstMemDep(psState, psSmp, LDST_BUFFER_TYPE_SAMPLER);
}

void SolveImageStateDataflow(COMPILER_STATE *psState)
{
    /* Without an image store or image atomic no fence can be needed. */
    static const uint32_t aeWrites[] = {IST_TEXEL, IMEMATOM, IOPCODE_216};
    bool bAnyWrite = false;
    // The opcode list also finds atomics on other memory, so each hit is tested again.
    for (INST *psInst : InstsWithOpcodes(psState, aeWrites, ARRAY_SIZE(aeWrites)))
        bAnyWrite |= IsImageWrite(psState, psInst);
    if (!bAnyWrite)
        return;
    DATAFLOW_INFO *psInfo = Dataflow_Create(psState, (uint32_t)sizeof(COHERENCY_BLOCK), false);
    // Every block needs its record before the solve, and the solve must finish before fences go
    // in, because the insertion starts from each block's solved flag.
    ForEachBlockInProgram(psState, NULL, InitTextureCoherencyBlock, true, psInfo);
    Dataflow_Solve(psState, psInfo, MemBarrierDataflowJoin, NULL);
    ForEachBlockInProgram(psState, NULL, InsertTextureCoherencyFences, true, psInfo);
    Dataflow_Destroy(psState, psInfo);
}

void FinishSampleInstructions(COMPILER_STATE *psState)
{
    // Shrinking may free the sample at hand, which is harmless to this loop because it runs over a
    // list and not over the block.
    for (INST *psSmp : SampleInsts(psState))
        ShrinkSampleResults(psState, psSmp);
}
