/*
 * Spill code: the loads and stores that keep spilled values in the
 * per-instance private scratch area. Up to 0x4000 instances share the area.
 * In the block layout the 16-byte blocks of all instances follow one
 * another, so that the consecutive members of a register group come back in
 * one burst per block; the instance's offset into the area is computed once
 * per program, at the start of its first block, and its liveness is spread
 * afterwards to every block that reaches a user. In the dword layout (arrays
 * indexed with a stride that is not a whole block) one dword of every
 * instance follows another and the offset is computed at each access.
 * Instructions made here take only the sources the hardware reads in their
 * places: immediates become constants or loads, other registers are copied.
 */
#include "regalloc/spill.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst_groups.h"
#include "inst_mem.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/inthw.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/movhw.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "pool.h"
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

/* Instances that share the scratch area, and the bytes one instance has of a block. */
constexpr uint32_t SPILL_INSTANCE_COUNT = 0x4000;
constexpr uint32_t SPILL_BLOCK_SIZE_IN_BYTES = 16;
constexpr uint32_t SPILL_INSTANCE_MASK = SPILL_INSTANCE_COUNT - 1;
/* An indexed access steps this many bytes per index unit. */
constexpr uint32_t SPILL_INDEX_STRIDE = 0x10000;
/* Source locations from here on are not operands that spill code can serve. */
constexpr uint32_t QLU_MAXIMUM_NONSPECIAL_ARG_COUNT = 36;

ARG Immediate(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

ARG SpecialRegister(uint32_t uNumber)
{
    ARG sArg{};
    InitArg(&sArg);
    sArg.uType = QLU_REGTYPE_SPECIAL_REGISTER;
    sArg.uNumber = uNumber;
    return sArg;
}

/* A temporary of spill code: never spilled itself. */
ARG NewAllocatorTemp(REGALLOC_STATE *psRegState, bool bUniform)
{
    COMPILER_STATE *psState = psRegState->psState;
    ARG sTemp = bUniform ? MakeNewUniformTempArg(psState) : MakeNewTempArg(psState);
    if (bUniform)
        SetArgRegisterSlotValid(&sTemp, true);
    BitVectorTree_SetBit(psState, &psRegState->sAllocatorTemps, sTemp.uNumber, 1);
    return sTemp;
}

/* The core's index: vertex-pipeline stages keep it in special register 0. */
uint32_t CoreIndexRegister(COMPILER_STATE *psState)
{
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    bool bVertexStage = eShaderType == QLU_SHADERTYPE_VERTEX ||
                        eShaderType == QLU_SHADERTYPE_GEOMETRY ||
                        eShaderType == QLU_SHADERTYPE_HULL || eShaderType == QLU_SHADERTYPE_DOMAIN;
    return bVertexStage ? SPECIAL_REG_CORE_INDEX_VERTEX_STAGES : SPECIAL_REG_CORE_INDEX;
}

} // namespace

void EmitImmediateLoad(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                       const INST *psModel, INST *psBefore, uint32_t uValue, ARG *psOut)
{
    *psOut = NewAllocatorTemp(psRegState, true);
    ARG sValue = Immediate(psState, uValue);
    EmitInst1Src(psState, psBlock, psModel, psBefore, ILOADIMM, psOut, &sValue);
}

/*
 * The integer pipeline reads no immediates: its sources' bank rows let them
 * through only because the source-bank pass, long done when spill code is
 * made, would have replaced them. Other instructions keep an immediate the
 * slot takes; the rest become a built-in constant, the integer pipeline's
 * own constant form, an in-register constant, or a load into a temporary.
 */
void ReplaceImmediateSource(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst,
                            uint32_t uSrc)
{
    uint32_t uValue = psInst->asArg[uSrc].uNumber;
    bool bPipeline = psInst->eOpcode == IINTHW;
    if (!bPipeline && CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_IMMEDIATE, uValue))
        return;
    uint32_t uConst = FindHardwareConstant(psState, uValue);
    if (uConst != QLU_UNDEF &&
        CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst)) {
        SetSrc(psState, psInst, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
        return;
    }
    if (bPipeline && ReplaceINTHWImmediateWithConstant(psState, psInst, uSrc))
        return;
    uint32_t uRegNum;
    ARG sShared;
    if (LookupInRegisterConstant(psState, uValue, &uRegNum, &sShared) &&
        CanUseSrcArg(psState, psInst, uSrc, &sShared)) {
        SetSrcFromArg(psState, psInst, uSrc, &sShared);
        return;
    }
    ARG sLoaded;
    EmitImmediateLoad(psState, psRegState, psInst->psBlock, psInst, psInst, uValue, &sLoaded);
    QLU_ASSERT(psState, CanUseSrcArg(psState, psInst, uSrc, &sLoaded));
    SetSrcFromArg(psState, psInst, uSrc, &sLoaded);
}

INST *LegaliseInstSources(REGALLOC_STATE *psRegState, INST *psInst)
{
    COMPILER_STATE *psState = psRegState->psState;
    if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_INT32MOD)
        psInst = ConvertIntegerInstToINTHW(psState, psInst);
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        ARG sSrc = psInst->asArg[uSrc];
        if (sSrc.uType == QLU_REGTYPE_UNUSEDSOURCE || sSrc.uType == QLU_REGTYPE_DUMMY)
            continue;
        if (sSrc.uType == QLU_REGTYPE_IMMEDIATE) {
            ReplaceImmediateSource(psState, psRegState, psInst, uSrc);
            continue;
        }
        if (CanUseSrcArg(psState, psInst, uSrc, &sSrc))
            continue;
        ARG sCopy = NewAllocatorTemp(psRegState, false);
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sCopy, &sSrc);
        SetSrcFromArg(psState, psInst, uSrc, &sCopy);
    }
    return psInst;
}

namespace {

/* psDest = op(sources) before psBefore, made legal; the instruction as it ends up. */
INST *EmitLegalInst(REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psBefore,
                    uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1,
                    const ARG *psSrc2 = nullptr)
{
    COMPILER_STATE *psState = psRegState->psState;
    INST *psInst;
    if (psSrc1 == nullptr)
        psInst = EmitInst1Src(psState, psBlock, nullptr, psBefore, eOpcode, psDest, psSrc0);
    else if (psSrc2 == nullptr)
        psInst = EmitInst2Src(psState, psBlock, nullptr, psBefore, eOpcode, psDest, psSrc0, psSrc1);
    else
        psInst = EmitInst3Src(psState, psBlock, nullptr, psBefore, eOpcode, psDest, psSrc0, psSrc1,
                              psSrc2);
    return LegaliseInstSources(psRegState, psInst);
}

/* Constant packing leaves the scratch constants out when the caller's
 * in-register constant limit has no room for them; a program that must then
 * spill cannot be compiled within that limit. */
void RequireScratchConstants(COMPILER_STATE *psState)
{
    if (psState->psPrivateScratchBase == nullptr ||
        psState->psPerCoreScratchAreaSizeInBytes == nullptr)
        AbortInRegisterConstantLimit(psState);
}

} // namespace

INST *EmitInstanceOffsetCalc(REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psBefore,
                             uint32_t uBytesPerInstance, ARG *psOut)
{
    COMPILER_STATE *psState = psRegState->psState;
    RequireScratchConstants(psState);
    ARG sInstance = SpecialRegister(SPECIAL_REG_SCRATCH_INSTANCE);
    ARG sMask = Immediate(psState, SPILL_INSTANCE_MASK);
    ARG sIndex = NewAllocatorTemp(psRegState, false);
    EmitLegalInst(psRegState, psBlock, psBefore, IAND, &sIndex, &sInstance, &sMask);
    ARG sBytes = Immediate(psState, uBytesPerInstance);
    ARG sOffset = NewAllocatorTemp(psRegState, false);
    EmitLegalInst(psRegState, psBlock, psBefore, IUMUL32, &sOffset, &sIndex, &sBytes);
    ARG sCore = SpecialRegister(CoreIndexRegister(psState));
    *psOut = NewAllocatorTemp(psRegState, false);
    return EmitLegalInst(psRegState, psBlock, psBefore, IUMAD32, psOut,
                         psState->psPerCoreScratchAreaSizeInBytes, &sCore, &sOffset);
}

namespace {

/* The source-variable definitions a store carries to memory, one set per dword it writes;
 * none when no dword carries any. */
void SetStoreWordDbgData(COMPILER_STATE *psState, INST *psStore, const SRC_DEF_SET *const *apsSets,
                         uint32_t uWords)
{
    bool bAny = false;
    for (uint32_t u = 0; u < uWords; u++)
        bAny = bAny || (apsSets[u] != nullptr && !ListIsEmpty(apsSets[u]));
    if (!bAny)
        return;
    LDST_PARAMS *psLdSt = psStore->u.psLdSt;
    QLU_ASSERT(psState, psLdSt->asWordDbgData == nullptr &&
                            psLdSt->uBurstLengthInBytes == uWords * LONG_SIZE);
    psLdSt->asWordDbgData =
        static_cast<SRC_DEF_SET *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(SRC_DEF_SET)));
    memset(psLdSt->asWordDbgData, 0, uWords * sizeof(SRC_DEF_SET));
    for (uint32_t u = 0; u < uWords; u++)
        if (apsSets[u] != nullptr)
            MergeSrcDefSets(psState, &psLdSt->asWordDbgData[u], apsSets[u]);
}

/* A block that keeps its call or its control instruction to itself takes spill code in a block
 * of its own: what goes before the instruction into a new block in front of it, what goes after
 * it into the block itself once the instruction has moved into a new block in front. The new
 * block starts with the sets the block had on entry (before) or with the block's own sets
 * (after), in both liveness records. The block spill code is emitted into is returned. */
struct OWN_BLOCK_SPILL {
    CODEBLOCK *psCode = nullptr;  /* where the spill code goes */
    CODEBLOCK *psAfter = nullptr; /* the block it runs before, when it is new */
    CODEBLOCK *psMoved = nullptr; /* the new block holding the instruction, for code after it */
};

OWN_BLOCK_SPILL SpillBlockBesideOwnBlock(REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                                         INST **ppsBefore, const INST *psOwner)
{
    COMPILER_STATE *psState = psRegState->psState;
    OWN_BLOCK_SPILL sSpill;
    sSpill.psCode = psBlock;
    if (!BlockIsCallOrSpecial(psState, psBlock))
        return sSpill;
    INST *psBefore = *ppsBefore;
    QLU_ASSERT(psState, psBefore == nullptr || psBefore == GetFirstInst(psBlock));
    LIVENESS_INFO *psLiveness = psRegState->psLiveness;
    if (psBefore != nullptr) {
        sSpill.psCode = InsertEmptyBlockBefore(psState, psBlock);
        sSpill.psAfter = psBlock;
        for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
            BLOCK_LIVE_INOUT *psNew =
                GetBlockLiveInOutRecord(psState, &psLiveness[uPass], sSpill.psCode, true);
            const REGISTER_LIVESET *psEntry =
                LookupBlockLiveSet(psState, &psLiveness[uPass], psBlock, BLOCK_LIVE_IN);
            LiveSet_CopyTypes(psState, psEntry, &psNew->sLiveIn);
            LiveSet_CopyTypes(psState, psEntry, &psNew->sLiveOut);
        }
    } else {
        /* The instruction's results are what is stored after it; no control instruction that
         * steers execution may be among the owners. */
        QLU_ASSERT(psState, psOwner == nullptr || (g_psInstDesc[psOwner->eOpcode].uFlags2 &
                                                   DESC_FLAGS2_EXECPRED) == 0);
        sSpill.psMoved = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, nullptr);
        SetBlockUncond(psState, sSpill.psMoved, psBlock);
        for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
            BLOCK_LIVE_INOUT *psOld =
                GetBlockLiveInOutRecord(psState, &psLiveness[uPass], psBlock, false);
            BLOCK_LIVE_INOUT *psNew =
                GetBlockLiveInOutRecord(psState, &psLiveness[uPass], sSpill.psMoved, true);
            LiveSet_CopyTypes(psState, &psOld->sLiveIn, &psNew->sLiveIn);
            LiveSet_CopyTypes(psState, &psOld->sLiveOut, &psNew->sLiveOut);
        }
        sSpill.psCode = psBlock;
    }
    *ppsBefore = nullptr;
    return sSpill;
}

/* The sets of the blocks SpillBlockBesideOwnBlock made, once the spill code is in: loaded values
 * are live from the new block into the instruction's, stored ones from the instruction's into
 * the block that stores them. */
void FinishOwnBlockSpill(REGALLOC_STATE *psRegState, const OWN_BLOCK_SPILL &sSpill, bool bLoad,
                         uint32_t uCount, const ARG *asTemps)
{
    COMPILER_STATE *psState = psRegState->psState;
    LIVENESS_INFO *psLiveness = psRegState->psLiveness;
    for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
        LIVENESS_INFO *psRecord = &psLiveness[uPass];
        if (sSpill.psAfter != nullptr) {
            BLOCK_LIVE_INOUT *psNew =
                GetBlockLiveInOutRecord(psState, psRecord, sSpill.psCode, false);
            BLOCK_LIVE_INOUT *psOwn =
                GetBlockLiveInOutRecord(psState, psRecord, sSpill.psAfter, false);
            if (bLoad) {
                for (uint32_t u = 0; u < uCount; u++) {
                    LiveSet_SetArg(psState, &psNew->sLiveOut, &asTemps[u]);
                    LiveSet_SetArg(psState, &psOwn->sLiveIn, &asTemps[u]);
                }
            }
            RecomputeBlockLiveIn(psState, psRecord, sSpill.psCode);
        } else if (sSpill.psMoved != nullptr) {
            UpdateLivenessForSplitEdge(psState, psRecord, sSpill.psCode);
        }
    }
}

} // namespace

void EmitSpillLoadOrStore(REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psBefore,
                          const INST *psOwner, uint32_t uCount, const ARG *asTemps,
                          const SRC_DEF_SET *const *apsStoreDbgData, bool bLoad, uint32_t uAddress,
                          uint32_t uArrayOffset, const ARG *psIndex, bool bDwordLayout)
{
    COMPILER_STATE *psState = psRegState->psState;
    QLU_ASSERT(psState, (psState->uCompilerFlags2 & UF2_NEVER_SPILL) == 0);
    QLU_ASSERT(psState, psBlock != nullptr && uCount > 0);
    RequireScratchConstants(psState);

    const uint32_t uDwords = bDwordLayout ? 1u : SPILL_BLOCK_SIZE_IN_BYTES / LONG_SIZE;
    const uint32_t uShift = bDwordLayout ? 0u : 2u;
    const uint32_t uRowStride = SPILL_INSTANCE_COUNT << uShift; /* dwords */
    if (psIndex != nullptr && !bDwordLayout) {
        uAddress += uArrayOffset % uDwords;
        uArrayOffset -= uArrayOffset % uDwords;
    } else if (psIndex == nullptr) {
        uArrayOffset = 0;
    }
    QLU_ASSERT(psState, uAddress + uCount <= psState->uPrivateScratchAreaSizeInDwords);
    OWN_BLOCK_SPILL sOwnBlock = SpillBlockBesideOwnBlock(psRegState, psBlock, &psBefore, psOwner);
    psBlock = sOwnBlock.psCode;

    /* The instance's offset into the area. */
    ARG sInstanceOffset;
    if (!bDwordLayout) {
        if (psRegState->sInstanceOffset.uType == QLU_REGTYPE_DUMMY) {
            FUNC *psFunc = GetProgramFunction(psState, psRegState->eProgram);
            QLU_ASSERT(psState, psFunc != nullptr);
            INST *psFirstInst = GetFirstInst(psFunc->sCfg.psEntry);
            OWN_BLOCK_SPILL sCalc =
                SpillBlockBesideOwnBlock(psRegState, psFunc->sCfg.psEntry, &psFirstInst, nullptr);
            psRegState->psInstanceOffsetCalcEnd =
                EmitInstanceOffsetCalc(psRegState, sCalc.psCode, psFirstInst,
                                       SPILL_BLOCK_SIZE_IN_BYTES, &psRegState->sInstanceOffset);
            FinishOwnBlockSpill(psRegState, sCalc, false, 0, nullptr);
        }
        INST *psCalcEnd = psRegState->psInstanceOffsetCalcEnd;
        if (psCalcEnd->psBlock == psBlock && psBefore != nullptr)
            QLU_ASSERT(psState, InstIsBefore(psState, psCalcEnd, psBefore));
        if (VectorGet(psState, &psRegState->sSpillChangedBlocks, psBlock->uGlobalIdx) == 0) {
            BitVectorTree_SetBit(psState, &psRegState->sSpillChangedBlocks, psBlock->uGlobalIdx, 1);
            psRegState->bRecomputeLiveness = 1;
        }
        sInstanceOffset = psRegState->sInstanceOffset;
    } else {
        EmitInstanceOffsetCalc(psRegState, psBlock, psBefore, LONG_SIZE, &sInstanceOffset);
    }

    /* A: the address of dword uAddress, as a byte offset from the base. */
    uint32_t uStatic = ((uAddress % uDwords) + (uAddress / uDwords) * uRowStride +
                        psState->uReservedScratchOffsetInDwords) *
                       LONG_SIZE;
    ARG sAddress = NewAllocatorTemp(psRegState, false);
    if (uStatic == 0) {
        EmitLegalInst(psRegState, psBlock, psBefore, IMOV, &sAddress, &sInstanceOffset, nullptr);
    } else {
        ARG sStatic = Immediate(psState, uStatic);
        EmitLegalInst(psRegState, psBlock, psBefore, IUADD32, &sAddress, &sInstanceOffset,
                      &sStatic);
    }
    if (psIndex != nullptr) {
        QLU_ASSERT(psState, (uArrayOffset % uDwords) == 0);
        ARG sIndex = *psIndex;
        if (sIndex.uType == QLU_REGTYPE_IMMEDIATE)
            EmitImmediateLoad(psState, psRegState, psBlock, nullptr, psBefore, psIndex->uNumber,
                              &sIndex);
        if (uArrayOffset != 0) {
            ARG sOffset = Immediate(psState, uArrayOffset),
                sSum = NewAllocatorTemp(psRegState, false);
            EmitLegalInst(psRegState, psBlock, psBefore, IUADD32, &sSum, &sIndex, &sOffset);
            sIndex = sSum;
        }
        ARG sStride = Immediate(psState, SPILL_INDEX_STRIDE),
            sIndexed = NewAllocatorTemp(psRegState, false);
        EmitLegalInst(psRegState, psBlock, psBefore, IUMAD32, &sIndexed, &sIndex, &sStride,
                      &sAddress);
        sAddress = sIndexed;
    }

    /* The scratch base pair, read as a group; copied when the access cannot read it. */
    ARG asBase[2] = {psState->psPrivateScratchBase[0], psState->psPrivateScratchBase[1]};

    /* One access per block of the layout. */
    uint32_t uDone = 0;
    for (uint32_t uAccess = 0; uDone < uCount; uAccess++) {
        uint32_t uLength =
            std::min(uCount - uDone, uAccess == 0 ? uDwords - uAddress % uDwords : uDwords);
        if (uAccess > 0) {
            uint32_t uStep =
                (uAccess == 1 ? uRowStride - uAddress % uDwords : uRowStride) * LONG_SIZE;
            ARG sStep = Immediate(psState, uStep), sNext = NewAllocatorTemp(psRegState, false);
            EmitLegalInst(psRegState, psBlock, psBefore, IUADD32, &sNext, &sAddress, &sStep);
            sAddress = sNext;
        }
        INST *psMem = CreateMemoryInst(psState, psOwner, bLoad ? ILD : IST);
        if (bLoad) {
            SetDestCount(psState, psMem, uLength);
            SetArgumentCount(psState, psMem, MEM_FIXED_SOURCE_COUNT);
            for (uint32_t u = 0; u < uLength; u++)
                SetDestFromArg(psState, psMem, u, &asTemps[uDone + u]);
        } else {
            SetArgumentCount(psState, psMem, MEM_FIXED_SOURCE_COUNT + uLength);
            for (uint32_t u = 0; u < uLength; u++)
                SetSrcFromArg(psState, psMem, MEMSTORE_SOURCE_INDEX + u, &asTemps[uDone + u]);
            if (psOwner != nullptr)
                CopyInstPredicate(psState, psMem, psOwner);
        }
        for (uint32_t u = MEM_INDEX_SOURCE; u < MEM_FIXED_SOURCE_COUNT; u++)
            SetSrcUnused(psState, psMem, u);
        SetMemBurstLength(psState, psMem, uLength * LONG_SIZE);
        if (!bLoad && apsStoreDbgData != nullptr)
            SetStoreWordDbgData(psState, psMem, &apsStoreDbgData[uDone], uLength);
        uint32_t uBaseSrc = bLoad ? MEMLOAD_BASE_ADDR_SOURCE : MEMSTORE_BASE_ADDR_SOURCE;
        SetSrcFromArg(psState, psMem, uBaseSrc, &asBase[0]);
        SetSrcFromArg(psState, psMem, uBaseSrc + 1, &asBase[1]);
        SetSrcFromArg(psState, psMem, bLoad ? MEMLOAD_OFFSET_SOURCE : MEMSTORE_OFFSET_SOURCE,
                      &sAddress);
        AddInstMemDepWholeBuffer(psState, psMem, LDST_BUFFER_TYPE_PRIVATE_SCRATCH);
        InsertInstBefore(psState, psBlock, psMem, psBefore);
        if (!CanUseSrcArg(psState, psMem, uBaseSrc, &asBase[0]) ||
            !CanUseSrcArg(psState, psMem, uBaseSrc + 1, &asBase[1])) {
            ARG asCopy[2] = {NewAllocatorTemp(psRegState, true),
                             NewAllocatorTemp(psRegState, true)};
            for (uint32_t u = 0; u < 2; u++) {
                EmitSrcBankMove(psState, psBlock, psMem, psMem, &asCopy[u], &asBase[u]);
                SetSrcFromArg(psState, psMem, uBaseSrc + u, &asCopy[u]);
            }
            MakeRegisterGroupFromArgs(psState, asCopy, 2, REG_GROUP_PRI_MANDATORY, 1);
        }
        if (uLength > 1)
            MakeRegisterGroupFromArgs(psState, &asTemps[uDone], uLength, REG_GROUP_PRI_MANDATORY,
                                      0);
        uDone += uLength;
    }
    FinishOwnBlockSpill(psRegState, sOwnBlock, bLoad, uCount, asTemps);
}

namespace {

/* One reference of a spilled member. */
struct SPILL_REF {
    uint32_t uMember;
    USEDEF *psRef;
};

/* The references of the members at one owner. */
struct SPILL_OWNER {
    void *pvOwner;
    std::vector<SPILL_REF> asRefs;
};

/* Where the loads and the stores of one owner go. */
struct SPILL_POINTS {
    CODEBLOCK *psLoadBlock = nullptr;
    INST *psLoadBefore = nullptr;
    CODEBLOCK *psStoreBlock = nullptr;
    INST *psStoreBefore = nullptr;
    INST *psInst = nullptr; /* an instruction owner */
};

SPILL_POINTS OwnerPoints(REGALLOC_STATE *psRegState, const USEDEF *psRef)
{
    COMPILER_STATE *psState = psRegState->psState;
    SPILL_POINTS sPoints;
    switch (UseDefOwnerKind(psRef->eType)) {
    case USEDEF_OWNER_INST: {
        INST *psInst = psRef->u.psInst;
        sPoints.psInst = psInst;
        sPoints.psLoadBlock = sPoints.psStoreBlock = psInst->psBlock;
        sPoints.psLoadBefore = psInst;
        sPoints.psStoreBefore = GetNextInst(psInst);
        return sPoints;
    }
    case USEDEF_OWNER_FIXEDREG: {
        const FIXED_REG *psFixedReg = psRef->u.psFixedReg;
        FUNC *psFunc = GetProgramFunction(psState, psRegState->eProgram);
        QLU_ASSERT(psState, psFunc != nullptr);
        if (psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT) {
            sPoints.psLoadBlock = psFunc->sCfg.psExit;
            return sPoints;
        }
        QLU_ASSERT(psState, psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT);
        INST *psCalcEnd = psRegState->psInstanceOffsetCalcEnd;
        if (psCalcEnd != nullptr) {
            sPoints.psStoreBlock = psCalcEnd->psBlock;
            sPoints.psStoreBefore = GetNextInst(psCalcEnd);
        } else {
            sPoints.psStoreBlock = psFunc->sCfg.psEntry;
            sPoints.psStoreBefore = GetFirstInst(sPoints.psStoreBlock);
        }
        return sPoints;
    }
    case USEDEF_OWNER_BLOCK:
        /* A switch reads its value after the block's last instruction. */
        if (psRef->eType == USE_TYPE_SWITCH) {
            sPoints.psLoadBlock = psRef->u.psBlock;
            return sPoints;
        }
        break;
    default:
        break;
    }
    QLU_ABORT(psState, UF_ERR_INTERNAL, "a spilled value referenced where spill code cannot go");
}

void SpillReferencesAtOwner(REGALLOC_STATE *psRegState, uint32_t uCount, const uint32_t *auTemps,
                            const uint32_t *auAddress, const SPILL_OWNER &sOwner)
{
    COMPILER_STATE *psState = psRegState->psState;
    const USEDEF *psFirst = sOwner.asRefs[0].psRef;
    if (UseDefOwnerKind(psFirst->eType) == USEDEF_OWNER_INST) {
        INST *psInst = psFirst->u.psInst;
        /* A keep-alive marker costs nothing to drop: nothing is emitted for it. */
        if (psInst->eOpcode == IKEEPALIVE && GetBit(psInst->auFlag, INST_NOEMIT)) {
            RemoveAndFreeInst(psState, psInst);
            return;
        }
    }
    SPILL_POINTS sPoints = OwnerPoints(psRegState, psFirst);

    std::vector<ARG> asNew(uCount);
    std::vector<bool> abLoad(uCount, false), abStore(uCount, false), abMade(uCount, false);
    /* What each stored member's definition tells of source variables, for its dword. */
    std::vector<const SRC_DEF_SET *> apsStoreDbgData(uCount, nullptr);
    std::vector<bool> abDests, abSrcs;
    if (sPoints.psInst != nullptr) {
        abDests.assign(sPoints.psInst->uDestCount, false);
        abSrcs.assign(GetArgumentCount(sPoints.psInst), false);
    }
    for (const SPILL_REF &sRef : sOwner.asRefs) {
        uint32_t uMember = sRef.uMember;
        USEDEF *psRef = sRef.psRef;
        if (!abMade[uMember]) {
            asNew[uMember] = NewSpillTemp(psRegState, auTemps[uMember]);
            abMade[uMember] = true;
        }
        switch (psRef->eType) {
        case DEF_TYPE_INST: {
            abDests[psRef->uLocation] = true;
            abStore[uMember] = true;
            const INST *psDef = psRef->u.psInst;
            if (psDef->apsDestDbgData != nullptr &&
                psRef->uLocation < QLU_MAX_NONSPECIAL_DEST_COUNT &&
                !ListIsEmpty(&psDef->apsDestDbgData[psRef->uLocation])) {
                QLU_ASSERT(psState, apsStoreDbgData[uMember] == nullptr);
                apsStoreDbgData[uMember] = &psDef->apsDestDbgData[psRef->uLocation];
            }
            break;
        }
        case DEF_TYPE_FIXEDREG:
            abStore[uMember] = true;
            break;
        case USE_TYPE_SRC:
            QLU_ASSERT(psState, psRef->uLocation < QLU_MAXIMUM_NONSPECIAL_ARG_COUNT);
            abSrcs[psRef->uLocation] = true;
            abLoad[uMember] = true;
            break;
        case USE_TYPE_OLDDEST:
            abDests[psRef->uLocation] = true;
            abLoad[uMember] = true;
            break;
        case USE_TYPE_FIXEDREG:
        case USE_TYPE_SWITCH:
            abLoad[uMember] = true;
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "a spilled value referenced where spill code cannot go");
        }
        UseDefReplaceRegister(psState, psRef, &asNew[uMember]);
    }

    /* Loads, then stores: each run of consecutive members is one access. */
    for (bool bLoad : {true, false}) {
        const std::vector<bool> &abMarked = bLoad ? abLoad : abStore;
        for (uint32_t uMember = 0; uMember < uCount;) {
            if (!abMarked[uMember] || auAddress[uMember] == QLU_UNDEF) {
                uMember++;
                continue;
            }
            uint32_t uStart = uMember;
            while (uMember < uCount && abMarked[uMember] && auAddress[uMember] != QLU_UNDEF) {
                QLU_ASSERT(psState, auAddress[uMember] == auAddress[uStart] + (uMember - uStart));
                uMember++;
            }
            EmitSpillLoadOrStore(psRegState, bLoad ? sPoints.psLoadBlock : sPoints.psStoreBlock,
                                 bLoad ? sPoints.psLoadBefore : sPoints.psStoreBefore,
                                 bLoad ? nullptr : sPoints.psInst, uMember - uStart, &asNew[uStart],
                                 bLoad ? nullptr : &apsStoreDbgData[uStart], bLoad,
                                 auAddress[uStart], 0, nullptr, false);
        }
    }
    if (sPoints.psInst != nullptr)
        RegroupInstArgs(psState, sPoints.psInst, abDests, abSrcs);
}

} // namespace

namespace {

/* Whether the temporary stands in no register group, in the state or in the program. */
bool IsUngrouped(REGALLOC_STATE *psRegState, uint32_t uTemp)
{
    const REGISTER_GROUP *psLive = FindRegisterGroup(psRegState->psState, uTemp);
    return GetNodeGroup(psRegState, psRegState->uTempStart + uTemp) == nullptr &&
           (psLive == nullptr || (psLive->psPrev == nullptr && psLive->psNext == nullptr));
}

/* Whether the argument is a temporary left uncoloured in this round that can go to memory on
 * its own terms (not split, not an array element, not held in a group). */
bool IsUncolouredPartner(REGALLOC_STATE *psRegState, const ARG &sArg)
{
    COMPILER_STATE *psState = psRegState->psState;
    if (sArg.uType != QLU_REGTYPE_TEMP || sArg.uNumber >= psState->uNumRegisters)
        return false;
    uint32_t uNode = psRegState->uTempStart + sArg.uNumber;
    if (uNode >= psRegState->uNrRegisters)
        return false;
    const REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
    return (psNode->auFlags & (NODE_FLAG_UNCOLOURED | NODE_FLAG_SPILL)) == NODE_FLAG_UNCOLOURED &&
           (psNode->ePoolFlags & REG_POOL_MASK_TEMP) != 0 &&
           FindTempRegisterArray(psState, sArg.uNumber) == QLU_UNDEF &&
           IsUngrouped(psRegState, sArg.uNumber) && IsNodeSpillable(psRegState, uNode, false);
}

} // namespace

/* Spill code remakes an instruction's run of consecutive registers as a mandatory group, so once
 * one value of a run the state holds in no group goes to memory, the run's other uncoloured values
 * are joined to it and no later spill of this pass may cut them out of it. Left alone they wait a
 * whole round, a rebuild of the state and a colouring, for the group the next state holds; a
 * program with hundreds of wide loads paid two rounds of its largest graph for that. */
std::vector<uint32_t> UncolouredRunMembers(REGALLOC_STATE *psRegState, uint32_t uTemp)
{
    COMPILER_STATE *psState = psRegState->psState;
    std::vector<uint32_t> auMembers{uTemp};
    if (!IsUngrouped(psRegState, uTemp))
        return auMembers;
    const USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp);
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef)) {
        bool bDest = psRef->eType == DEF_TYPE_INST;
        if (!bDest && psRef->eType != USE_TYPE_SRC)
            continue;
        const INST *psInst = psRef->u.psInst;
        ARGUMENT_RUNS sRuns;
        if (bDest)
            GetDestRegisterGroups(psState, psInst, &sRuns);
        else
            GetSrcRegisterGroups(psState, psInst, &sRuns);
        for (uint32_t uRun = 0; uRun < sRuns.uCount; uRun++) {
            const ARGUMENT_RUN &sRun = sRuns.asGroups[uRun];
            if (sRun.uCount < 2 || psRef->uLocation < sRun.uStart ||
                psRef->uLocation >= sRun.uStart + sRun.uCount)
                continue;
            const ARG *asRun = bDest ? &psInst->asDest[sRun.uStart] : &psInst->asArg[sRun.uStart];
            for (uint32_t uArg = 0; uArg < sRun.uCount; uArg++)
                if (asRun[uArg].uNumber != uTemp && IsUncolouredPartner(psRegState, asRun[uArg]) &&
                    std::find(auMembers.begin(), auMembers.end(), asRun[uArg].uNumber) ==
                        auMembers.end())
                    auMembers.push_back(asRun[uArg].uNumber);
        }
    }
    return auMembers;
}

void SpillGroupReferences(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uCount,
                          const uint32_t *auTemps, const uint32_t *auAddress)
{
    /* Gather the references first, owner by owner in the order they are met:
     * moving one changes the chains walked. */
    std::vector<SPILL_OWNER> asOwners;
    std::unordered_map<void *, size_t> sOwnerIndex;
    for (uint32_t uMember = 0; uMember < uCount; uMember++) {
        if (auAddress[uMember] == QLU_UNDEF)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, auTemps[uMember]);
        for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
             psRef = UseDefChainNext(psRef)) {
            void *pvOwner = psRef->u.pvData;
            auto sFound = sOwnerIndex.find(pvOwner);
            if (sFound == sOwnerIndex.end()) {
                sFound = sOwnerIndex.emplace(pvOwner, asOwners.size()).first;
                asOwners.push_back({pvOwner, {}});
            }
            asOwners[sFound->second].asRefs.push_back({uMember, psRef});
        }
    }
    for (const SPILL_OWNER &sOwner : asOwners)
        SpillReferencesAtOwner(psRegState, uCount, auTemps, auAddress, sOwner);
}

namespace {

struct SPILL_LIVENESS {
    REGALLOC_STATE *psRegState;
    std::vector<CODEBLOCK *> apsBlocks;
};

void CollectBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvData)
{
    static_cast<SPILL_LIVENESS *>(pvData)->apsBlocks.push_back(psBlock);
}

} // namespace

void SolveSpillLiveness(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    const ARG &sOffset = psRegState->sInstanceOffset;
    if (sOffset.uType == QLU_REGTYPE_DUMMY)
        return;
    SPILL_LIVENESS sData{psRegState, {}};
    /* Call blocks too: the offset may have to live across a call. */
    FUNC *psSecondary = psState->psSecAttrProg;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        bool bInProgram = psRegState->eProgram == PROGRAM_SECONDARY
                              ? psFunc == psSecondary
                              : psFunc->eProgram == psRegState->eProgram && psFunc != psSecondary;
        if (bInProgram)
            ForEachBlockInCFG(psState, &psFunc->sCfg, nullptr, CollectBlock, true, &sData);
    }
    CODEBLOCK *psDefBlock = psRegState->psInstanceOffsetCalcEnd->psBlock;
    BIT_VECTOR_TREE *psNeeds = &psRegState->sSpillChangedBlocks;
    auto SetLive = [&](CODEBLOCK *psBlock, uint32_t uWhich) {
        for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
            BLOCK_LIVE_INOUT *psLive =
                GetBlockLiveInOutRecord(psState, &psRegState->psLiveness[uPass], psBlock, true);
            LiveSet_SetArg(psState, uWhich == BLOCK_LIVE_IN ? &psLive->sLiveIn : &psLive->sLiveOut,
                           &sOffset);
        }
    };
    /* With calls the offset is kept everywhere after it is computed: a callee's temporaries must
     * not take its register while a caller still needs it, nor a caller's while a callee does,
     * and the blocks of one function do not show what the other needs. */
    bool bCalls = false;
    for (CODEBLOCK *psBlock : sData.apsBlocks)
        bCalls = bCalls || IsCall(psState, psBlock, nullptr);
    if (bCalls) {
        for (CODEBLOCK *psBlock : sData.apsBlocks) {
            SetLive(psBlock, BLOCK_LIVE_OUT);
            if (psBlock != psDefBlock) {
                SetLive(psBlock, BLOCK_LIVE_IN);
                BitVectorTree_SetBit(psState, psNeeds, psBlock->uGlobalIdx, 1);
            }
        }
        return;
    }
    /* Every user but the defining block needs the offset on entry. */
    for (CODEBLOCK *psBlock : sData.apsBlocks)
        if (psBlock != psDefBlock && VectorGet(psState, psNeeds, psBlock->uGlobalIdx) != 0)
            SetLive(psBlock, BLOCK_LIVE_IN);
    /* Backwards: a block before one that needs it keeps it live out, and needs it itself
     * unless it computes it. */
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        for (size_t u = sData.apsBlocks.size(); u-- > 0;) {
            CODEBLOCK *psBlock = sData.apsBlocks[u];
            bool bSuccNeeds = false;
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
                CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
                if (psSucc != psDefBlock && VectorGet(psState, psNeeds, psSucc->uGlobalIdx) != 0)
                    bSuccNeeds = true;
            }
            if (!bSuccNeeds)
                continue;
            SetLive(psBlock, BLOCK_LIVE_OUT);
            if (psBlock == psDefBlock || VectorGet(psState, psNeeds, psBlock->uGlobalIdx) != 0)
                continue;
            BitVectorTree_SetBit(psState, psNeeds, psBlock->uGlobalIdx, 1);
            SetLive(psBlock, BLOCK_LIVE_IN);
            bChanged = true;
        }
    }
}

namespace {

/* One reference of a spilled array: its record and the element it names. */
struct ARRAY_REF {
    USEDEF *psRef;
    uint32_t uOffset;
};

bool IsIndexedAccess(const INST *psInst)
{
    return psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE || psInst->eOpcode == IMOVHW;
}

/* The static references of one instruction: each run of consecutive elements that are all
 * read (or all written) is one access, before the instruction for reads and after it for
 * writes. */
void SpillStaticArrayRefs(REGALLOC_STATE *psRegState, const VEC_ARRAY_REG *psArray, INST *psInst,
                          std::vector<ARRAY_REF> asRefs)
{
    COMPILER_STATE *psState = psRegState->psState;
    std::vector<bool> abDests(psInst->uDestCount, false), abSrcs(GetArgumentCount(psInst), false);
    for (bool bLoad : {true, false}) {
        std::vector<ARRAY_REF> asKind;
        for (const ARRAY_REF &sRef : asRefs)
            if (UseDefIsUse(sRef.psRef) == bLoad)
                asKind.push_back(sRef);
        std::stable_sort(asKind.begin(), asKind.end(), [](const ARRAY_REF &a, const ARRAY_REF &b) {
            return a.uOffset < b.uOffset;
        });
        /* One temporary per element: an element read twice is loaded once. */
        std::vector<ARG> asTemps;
        std::vector<uint32_t> auOffsets;
        for (const ARRAY_REF &sRef : asKind) {
            if (auOffsets.empty() || auOffsets.back() != sRef.uOffset) {
                asTemps.push_back(NewSpillTemp(psRegState, psArray->uBaseReg + sRef.uOffset));
                auOffsets.push_back(sRef.uOffset);
            }
            switch (sRef.psRef->eType) {
            case USE_TYPE_SRC:
                abSrcs[sRef.psRef->uLocation] = true;
                break;
            case USE_TYPE_OLDDEST:
            case DEF_TYPE_INST:
                abDests[sRef.psRef->uLocation] = true;
                break;
            default:
                QLU_ABORT(psState, UF_ERR_INTERNAL,
                          "a spilled register array referenced where spill code cannot go");
            }
            UseDefReplaceRegister(psState, sRef.psRef, &asTemps.back());
        }
        for (size_t uStart = 0; uStart < auOffsets.size();) {
            size_t uEnd = uStart + 1;
            while (uEnd < auOffsets.size() && auOffsets[uEnd] == auOffsets[uEnd - 1] + 1)
                uEnd++;
            EmitSpillLoadOrStore(psRegState, psInst->psBlock, bLoad ? psInst : GetNextInst(psInst),
                                 bLoad ? nullptr : psInst, (uint32_t)(uEnd - uStart),
                                 &asTemps[uStart], nullptr, bLoad,
                                 psArray->uSpillAddress + auOffsets[uStart], 0, nullptr,
                                 psArray->uSpillLayout == SPILL_LAYOUT_DWORD);
            uStart = uEnd;
        }
    }
    RegroupInstArgs(psState, psInst, abDests, abSrcs);
}

/* The index of an access that steps uStepBytes per unit, counted in registers (the scratch
 * dwords of a spilled array), computed before psBefore. bCopy keeps a register index in a
 * temporary of its own, for spill code placed after an instruction that may write it. */
ARG IndexInRegisters(REGALLOC_STATE *psRegState, INST *psBefore, const ARG &sIndex,
                     uint32_t uStepBytes, bool bCopy)
{
    COMPILER_STATE *psState = psRegState->psState;
    if (uStepBytes == QLU_UNDEF || uStepBytes == 0 || uStepBytes % LONG_SIZE != 0)
        QLU_ABORT(psState, UF_ERR_INTERNAL,
                  "a spilled register array is indexed in steps of part of a register");
    uint32_t uScale = uStepBytes / LONG_SIZE;
    if (sIndex.uType == QLU_REGTYPE_IMMEDIATE)
        return Immediate(psState, sIndex.uNumber * uScale);
    if (uScale == 1 && !bCopy)
        return sIndex;
    ARG sScaled = NewAllocatorTemp(psRegState, false);
    if (uScale == 1) {
        EmitLegalInst(psRegState, psBefore->psBlock, psBefore, IMOV, &sScaled, &sIndex, nullptr);
    } else {
        ARG sScale = Immediate(psState, uScale);
        EmitLegalInst(psRegState, psBefore->psBlock, psBefore, IUMUL32, &sScaled, &sIndex, &sScale);
    }
    return sScaled;
}

uint32_t IndexStepBytes(const INDEX_DETAILS &sDetails)
{
    uint32_t uMultiplier = sDetails.uIndexMultiplier;
    if (sDetails.uUnitSizeInBytes == QLU_UNDEF || uMultiplier == QLU_UNDEF)
        return QLU_UNDEF;
    return sDetails.uUnitSizeInBytes * (uMultiplier == 0 ? 1 : uMultiplier);
}

/* An access that also updates its index (destination 1 = index source 1 + source 2) leaves the
 * update to an add after it, so that only the element access is left to replace. */
void SplitIndexUpdateFromAccess(REGALLOC_STATE *psRegState, INST *psInst)
{
    COMPILER_STATE *psState = psRegState->psState;
    const uint32_t uUpdateDest = 1;
    IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
    if (psInst->asDest[uUpdateDest].uType == QLU_REGTYPE_UNUSEDDEST)
        return;
    QLU_ASSERT(psState, psParams->eIdxOperation == ISA_MOV_IDX_OP_ADD);
    INST *psAdd = EmitInst2Src(psState, psInst->psBlock, psInst, GetNextInst(psInst), IUADD16,
                               nullptr, &psInst->asArg[IDXRW_INDEX_ADDR_ARGINDEX],
                               &psInst->asArg[IDXRW_INDEX_MOD_ARGINDEX]);
    CopyInstPredicate(psState, psAdd, psInst);
    MoveDestWithOldDest(psState, psAdd, 0, psInst, uUpdateDest);
    SetDestUnused(psState, psInst, uUpdateDest);
    psParams->eIdxOperation = ISA_MOV_IDX_OP_NONE;
    if (psParams->eTestOperation == ISA_MOV_TST_OP_ECOUNT)
        SetSrcUnused(psState, psInst, IDXRW_INDEX_MOD_ARGINDEX);
    LegaliseInstSources(psRegState, psAdd);
}

/* An indexed read (IIDXLOAD: destination 0 = element at source 0 plus index source 1) or
 * write (IIDXSTORE: element at destination 0 plus index source 1 = source 0) of the
 * spilled array becomes an indexed access of its scratch copy and a move. */
void SpillIndexedArrayRef(REGALLOC_STATE *psRegState, const VEC_ARRAY_REG *psArray, INST *psInst,
                          const ARRAY_REF &sRef)
{
    COMPILER_STATE *psState = psRegState->psState;
    bool bLoad = psInst->eOpcode == IIDXLOAD;
    QLU_ASSERT(psState, bLoad ? sRef.psRef->eType == USE_TYPE_SRC && sRef.psRef->uLocation == 0
                              : sRef.psRef->eType == DEF_TYPE_INST && sRef.psRef->uLocation == 0);
    /* A test result of the instruction is not served here. */
    SplitIndexUpdateFromAccess(psRegState, psInst);
    for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++)
        QLU_ASSERT(psState, psInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST);
    ARG sIndex = psInst->asArg[1];
    QLU_ASSERT(psState, !(sIndex.uType == QLU_REGTYPE_REGARRAY &&
                          sIndex.uNumber == sRef.psRef->psUseDefChain->psRegister->uNumber));
    QLU_ASSERT(psState, psArray->uSpillLayout == SPILL_LAYOUT_DWORD);
    INDEX_DETAILS sDetails;
    if (bLoad)
        GetSrcIndexDetails(psState, psInst, 0, &sDetails);
    else
        GetDestIndexDetails(psState, psInst, 0, &sDetails);
    sIndex = IndexInRegisters(psRegState, psInst, sIndex, IndexStepBytes(sDetails), false);
    ARG sValue = NewSpillTemp(psRegState, psArray->uBaseReg + sRef.uOffset);
    ARG sDest = psInst->asDest[0];
    INST *psMove;
    if (bLoad) {
        EmitSpillLoadOrStore(psRegState, psInst->psBlock, psInst, nullptr, 1, &sValue, nullptr,
                             true, psArray->uSpillAddress, sRef.uOffset, &sIndex, true);
        psMove = CreateMoveInst(psState, &sDest, &sValue, psInst);
    } else {
        ARG sData = psInst->asArg[0];
        psMove = CreateMoveInst(psState, &sValue, &sData, psInst);
    }
    CopyInstPredicate(psState, psMove, psInst);
    if (bLoad && psInst->apsOldDest != nullptr && psInst->apsOldDest[0] != nullptr) {
        ARG sOld = *psInst->apsOldDest[0];
        SetOldDest(psState, psMove, 0, &sOld);
    }
    InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
    if (!bLoad)
        EmitSpillLoadOrStore(psRegState, psInst->psBlock, psInst, psInst, 1, &sValue, nullptr,
                             false, psArray->uSpillAddress, sRef.uOffset, &sIndex, true);
    RemoveAndFreeInst(psState, psInst);
}

/* Whether the reference is an element of the indexed side of an IMOVHW (its destinations
 * or its data sources, by the move's index kind). */
bool IsIndexedMoveRef(COMPILER_STATE *psState, const INST *psInst, const USEDEF *psRef)
{
    INDEX_DETAILS sDetails;
    if (psRef->eType == USE_TYPE_SRC)
        GetSrcIndexDetails(psState, psInst, psRef->uLocation, &sDetails);
    else if (psRef->eType == DEF_TYPE_INST)
        GetDestIndexDetails(psState, psInst, psRef->uLocation, &sDetails);
    else
        return false;
    return sDetails.psDynIndex != nullptr &&
           sDetails.psDynIndex->uType != QLU_REGTYPE_UNUSEDSOURCE &&
           sDetails.psBaseArg->uType == QLU_REGTYPE_REGARRAY;
}

/* An IMOVHW that reads or writes the spilled array through its index: each run of
 * consecutive indexed elements becomes an indexed access of the scratch copy (loads before
 * the move, stores after it) into fresh temporaries, and the move loses its index. A plain
 * 32-bit copy then becomes one IMOV per destination. Elements the move names without the
 * index are served like any static reference. */
void SpillIndexedMoveHW(REGALLOC_STATE *psRegState, const VEC_ARRAY_REG *psArray, INST *psInst,
                        const std::vector<ARRAY_REF> &asRefs)
{
    COMPILER_STATE *psState = psRegState->psState;
    std::vector<ARRAY_REF> asStatic, asIndexed;
    for (const ARRAY_REF &sRef : asRefs)
        (IsIndexedMoveRef(psState, psInst, sRef.psRef) ? asIndexed : asStatic).push_back(sRef);
    if (!asStatic.empty())
        SpillStaticArrayRefs(psRegState, psArray, psInst, asStatic);
    if (asIndexed.empty())
        return;
    QLU_ASSERT(psState, psArray->uSpillLayout == SPILL_LAYOUT_DWORD);

    /* Every indexed element lies on one side of the move: all read or all written. */
    const bool bLoad = UseDefIsUse(asIndexed[0].psRef);
    for (const ARRAY_REF &sRef : asIndexed)
        QLU_ASSERT(psState, UseDefIsUse(sRef.psRef) == bLoad);
    const ARG sIndex = psInst->asArg[MOVHW_INDEX_ARGINDEX];
    QLU_ASSERT(psState,
               !(sIndex.uType == QLU_REGTYPE_REGARRAY &&
                 sIndex.uNumber == asIndexed[0].psRef->psUseDefChain->psRegister->uNumber));
    INDEX_DETAILS sDetails;
    if (bLoad)
        GetSrcIndexDetails(psState, psInst, asIndexed[0].psRef->uLocation, &sDetails);
    else
        GetDestIndexDetails(psState, psInst, asIndexed[0].psRef->uLocation, &sDetails);
    /* The stores follow the move, which may write the index register. */
    ARG sRegIndex = IndexInRegisters(psRegState, psInst, sIndex, IndexStepBytes(sDetails), !bLoad);

    std::stable_sort(asIndexed.begin(), asIndexed.end(),
                     [](const ARRAY_REF &a, const ARRAY_REF &b) { return a.uOffset < b.uOffset; });
    std::vector<ARG> asTemps;
    std::vector<uint32_t> auOffsets;
    for (const ARRAY_REF &sRef : asIndexed) {
        if (auOffsets.empty() || auOffsets.back() != sRef.uOffset) {
            asTemps.push_back(NewSpillTemp(psRegState, psArray->uBaseReg + sRef.uOffset));
            auOffsets.push_back(sRef.uOffset);
        }
        UseDefReplaceRegister(psState, sRef.psRef, &asTemps.back());
    }
    INST *psStoreBefore = GetNextInst(psInst);
    for (size_t uStart = 0; uStart < auOffsets.size();) {
        size_t uEnd = uStart + 1;
        while (uEnd < auOffsets.size() && auOffsets[uEnd] == auOffsets[uEnd - 1] + 1)
            uEnd++;
        EmitSpillLoadOrStore(psRegState, psInst->psBlock, bLoad ? psInst : psStoreBefore,
                             bLoad ? nullptr : psInst, (uint32_t)(uEnd - uStart), &asTemps[uStart],
                             nullptr, bLoad, psArray->uSpillAddress, auOffsets[uStart], &sRegIndex,
                             true);
        uStart = uEnd;
    }

    psInst->u.psMovHw->eIndexType = MOVHW_INDEX_NONE;
    SetSrcUnused(psState, psInst, MOVHW_INDEX_ARGINDEX);
    const ARG &sConversion = psInst->asArg[0];
    if (sConversion.uType == QLU_REGTYPE_IMMEDIATE && sConversion.uNumber == 0) {
        /* A plain copy: destination k takes data source k. */
        QLU_ASSERT(psState,
                   GetArgumentCount(psInst) >= MOVHW_DATA_START_ARGINDEX + psInst->uDestCount);
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            if (psInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
                continue;
            ARG sDest = psInst->asDest[uDest];
            ARG sSrc = psInst->asArg[MOVHW_DATA_START_ARGINDEX + uDest];
            INST *psMove = CreateMoveInst(psState, &sDest, &sSrc, psInst);
            CopyInstPredicate(psState, psMove, psInst);
            if (psInst->apsOldDest != nullptr && psInst->apsOldDest[uDest] != nullptr) {
                ARG sOld = *psInst->apsOldDest[uDest];
                SetOldDest(psState, psMove, 0, &sOld);
            }
            InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
        }
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    std::vector<bool> abDests(psInst->uDestCount, false), abSrcs(GetArgumentCount(psInst), false);
    for (const ARRAY_REF &sRef : asIndexed)
        (bLoad ? abSrcs : abDests)[sRef.psRef->uLocation] = true;
    RegroupInstArgs(psState, psInst, abDests, abSrcs);
}

} // namespace

void SpillRegisterArray(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uArray)
{
    VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
    QLU_ASSERT(psState, psArray->uSpillAddress == QLU_UNDEF);

    /* The references of the array and of its elements, by owner in the order met. */
    std::vector<std::pair<INST *, std::vector<ARRAY_REF>>> asOwners;
    std::unordered_map<INST *, size_t> sOwnerIndex;
    bool bIndexed = false;
    auto Collect = [&](USEDEF_CHAIN *psChain, bool bElement, uint32_t uElement) {
        for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
             psRef = UseDefChainNext(psRef)) {
            if (UseDefOwnerKind(psRef->eType) != USEDEF_OWNER_INST)
                QLU_ABORT(psState, UF_ERR_INTERNAL,
                          "a spilled register array referenced where spill code cannot go");
            INST *psInst = psRef->u.psInst;
            uint32_t uOffset = uElement;
            if (!bElement) {
                const ARG *psArg = UseDefGetArg(psState, psRef);
                QLU_ASSERT(psState, psArg != nullptr && psArg->uType == QLU_REGTYPE_REGARRAY);
                uOffset = psArg->uArrayOffset;
            }
            QLU_ASSERT(psState, uOffset < psArray->uNumRegs);
            bIndexed = bIndexed || IsIndexedAccess(psInst);
            auto sFound = sOwnerIndex.find(psInst);
            if (sFound == sOwnerIndex.end()) {
                sFound = sOwnerIndex.emplace(psInst, asOwners.size()).first;
                asOwners.push_back({psInst, {}});
            }
            asOwners[sFound->second].second.push_back({psRef, uOffset});
        }
    };
    Collect(&psArray->sVRegister.sUseDefChain, false, 0);
    for (uint32_t uElement = 0; uElement < psArray->uNumRegs; uElement++) {
        USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psArray->uBaseReg + uElement);
        if (psChain != nullptr)
            Collect(psChain, true, uElement);
    }

    /* An indexed access steps one element at a time, which only the dword layout can. */
    psArray->uSpillLayout = bIndexed ? SPILL_LAYOUT_DWORD : SPILL_LAYOUT_BLOCK;
    psArray->uSpillAddress =
        AllocateArraySpillArea(psState, psArray->uNumRegs, psArray->uSpillLayout);

    for (auto &sOwner : asOwners) {
        INST *psInst = sOwner.first;
        if (psInst->eOpcode == IKEEPALIVE && GetBit(psInst->auFlag, INST_NOEMIT)) {
            RemoveAndFreeInst(psState, psInst);
            continue;
        }
        if (psInst->eOpcode == IMOVHW) {
            SpillIndexedMoveHW(psRegState, psArray, psInst, sOwner.second);
            continue;
        }
        if (psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE) {
            QLU_ASSERT(psState, sOwner.second.size() == 1);
            SpillIndexedArrayRef(psRegState, psArray, psInst, sOwner.second[0]);
            continue;
        }
        SpillStaticArrayRefs(psRegState, psArray, psInst, sOwner.second);
    }
    for (uint32_t uElement = 0; uElement < psArray->uNumRegs; uElement++) {
        uint32_t uNode = psRegState->uTempStart + psArray->uBaseReg + uElement;
        if (uNode < psRegState->uNrRegisters)
            MarkSpilled(psRegState, uNode);
    }
}
