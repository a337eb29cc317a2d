/*
 * Constant packing: the first pass of the main pipeline.
 *
 * Reading a constant from a shared register is far cheaper than a memory
 * load, but shared registers are few. The pass normalises every ILOADCONST,
 * groups the loads by the explicit register ranges their buffers declare,
 * gives each buffer that may be read from memory its base address (and, when
 * the compile asks for range checks, its size), then packs the most used
 * ranges and constants into shared registers within the budget. Whatever is
 * left becomes a memory load. Indexed reads of a packed range are kept
 * inside the buffer's size when range checks are asked for.
 */
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/regpack.h"
#include "pool.h"
#include "regalloc/regalloc.h"

namespace {

const uint32_t LOADCONST_BUFFER_ARGINDEX = 0;
const uint32_t LOADCONST_STATIC_OFFSET_ARGINDEX = 1;
const uint32_t LOADCONST_DYNAMIC_OFFSET_ARGINDEX = 2;
const uint32_t UNIFLEX_CONST_FORMAT_F32 = 0;
/* Words of one register of the static-constant buffer. */
const uint32_t STATIC_CONST_CHANNELS = 4;
/* The private scratch base's two words and the per-core size. */
const uint32_t SCRATCH_CONST_COUNT = 3;

/* Ranges of more registers than this, loaded this sparsely, stay in memory
 * when constant calculations are extracted. */
const uint32_t SPARSE_RANGE_MIN_REGISTERS = 50;
const uint32_t SPARSE_RANGE_MIN_PERCENT = 10;

struct LOAD_RECORD;

/* One explicit register range of a buffer (or of a range of dynamically
 * selected buffers) that loads use. */
struct PACK_RANGE {
    UNIFLEX_RANGE sBuffers; /* [start, end) */
    uint32_t uExplicitIdx;
    uint32_t uFirst, uLast; /* registers, both included */
    uint32_t eFormat;
    bool bNoRemap = false;
    bool bDynamic = false;
    uint32_t uAttached = 0;
    uint32_t uTotal = 0;
    std::vector<LOAD_RECORD *> apsLoads;
    CONST_RANGE *psPacked = nullptr;
    /* What a memory load of the range needs to know: the words it spans. */
    CONST_RANGE sSpan = {};
    uint32_t RegCount() const { return uLast - uFirst + 1; }
};

/* A load the pass may pack, with the later loads of the same word. */
struct LOAD_RECORD {
    INST *psLoad;
    std::vector<INST *> apsFurther;
    PACK_RANGE *psRange = nullptr;
    uint32_t uUses = 1;
    uint32_t uBuffer;
    uint32_t uStatic;
    uint32_t uMade = 0; /* records made before it */
};

struct PACK_STATE {
    CONSTPACK_STATE sPack = {};
    WEAK_REF_LIST sMoves = {};
    std::vector<PACK_RANGE *> apsRanges;
    /* Sorted by buffer, then static offset, once every load is collected: kept sorted while
     * they were, each new word moved all the records after it, and a program reading every word
     * of its buffers once made that grow with the square of the loads. */
    std::vector<LOAD_RECORD *> apsSingles;
    /* By buffer and static offset: the word's newest record, which a later load of the word joins
     * when it reads the same format. */
    std::unordered_map<uint64_t, LOAD_RECORD *> sNewestOfWord;
    std::vector<LOAD_RECORD *> apsAllRecords;
    std::vector<UNIFLEX_RANGE> asBufferRanges; /* of dynamically selected buffers */
    bool abUsed[UF_CONSTBUFFERID_COUNT] = {};
    bool bDynamicBuffers = false;
    ~PACK_STATE()
    {
        FreeConstPackState(&sPack);
        for (PACK_RANGE *psRange : apsRanges)
            delete psRange;
        for (LOAD_RECORD *psRecord : apsAllRecords)
            delete psRecord;
    }
};

bool IsExplicitBuffer(uint32_t uBuffer)
{
    return uBuffer >= UF_CONSTBUFFERID_EXPLICIT_FIRST && uBuffer <= UF_CONSTBUFFERID_EXPLICIT_LAST;
}

std::vector<INST *> ConstantLoads(COMPILER_STATE *psState)
{
    std::vector<INST *> apsLoads;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, ILOADCONST, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        apsLoads.push_back(OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    return apsLoads;
}

bool IsDynamicBufferLoad(const INST *psLoad)
{
    return psLoad->asArg[LOADCONST_BUFFER_ARGINDEX].uType != QLU_REGTYPE_IMMEDIATE;
}

bool IsDynamicOffsetLoad(const INST *psLoad)
{
    const ARG *psDyn = &psLoad->asArg[LOADCONST_DYNAMIC_OFFSET_ARGINDEX];
    return !(psDyn->uType == QLU_REGTYPE_IMMEDIATE && psDyn->uNumber == 0);
}

uint32_t StaticOffset(COMPILER_STATE *psState, const INST *psLoad)
{
    const ARG *psStatic = &psLoad->asArg[LOADCONST_STATIC_OFFSET_ARGINDEX];
    QLU_ASSERT(psState, psStatic->uType == QLU_REGTYPE_IMMEDIATE);
    return psStatic->uNumber;
}

/* The buffer range holding a dynamically selected buffer, recorded once. */
UNIFLEX_RANGE RecordBufferRange(COMPILER_STATE *psState, PACK_STATE *psPack, uint32_t uStatic)
{
    UNIFLEX_RANGE sRange;
    bool bFound = FindConstRangeForStaticIndex(psState, uStatic, &sRange);
    QLU_ASSERT(psState, bFound);
    QLU_ASSERT(psState, sRange.uRangeStart < sRange.uRangeEnd);
    QLU_ASSERT(psState, sRange.uRangeEnd <= UF_CONSTBUFFERID_COUNT);
    for (const UNIFLEX_RANGE &sOld : psPack->asBufferRanges) {
        if (sOld.uRangeStart == sRange.uRangeStart && sOld.uRangeEnd == sRange.uRangeEnd)
            return sRange;
        /* Two ranges in use are the same or share no buffer. */
        QLU_ASSERT(psState,
                   sOld.uRangeEnd <= sRange.uRangeStart || sRange.uRangeEnd <= sOld.uRangeStart);
    }
    psPack->asBufferRanges.push_back(sRange);
    return sRange;
}

/* A dynamic offset that is a known number becomes part of the static offset. */
void FoldImmediateDynamicOffset(COMPILER_STATE *psState, INST *psLoad)
{
    const ARG *psDyn = &psLoad->asArg[LOADCONST_DYNAMIC_OFFSET_ARGINDEX];
    if (psDyn->uType != QLU_REGTYPE_IMMEDIATE || psDyn->uNumber == 0)
        return;
    LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
    QLU_ASSERT(psState, psParams->uStride != QLU_UNDEF);
    uint64_t uBytes = (uint64_t)psDyn->uNumber * psParams->uStride;
    QLU_ASSERT(psState, uBytes % LONG_SIZE == 0);
    uint64_t uStatic = StaticOffset(psState, psLoad) + uBytes / LONG_SIZE;
    QLU_ASSERT(psState, uStatic < QLU_UNDEF);
    SetSrcImmediateValue(psState, psLoad, LOADCONST_STATIC_OFFSET_ARGINDEX, (uint32_t)uStatic);
    SetSrcImmediateValue(psState, psLoad, LOADCONST_DYNAMIC_OFFSET_ARGINDEX, 0);
}

PACK_RANGE *GetOrAddRange(COMPILER_STATE *psState, PACK_STATE *psPack, UNIFLEX_RANGE sBuffers,
                          uint32_t uExplicitIdx, const INST *psLoad)
{
    const UNIFLEX_CONST_RANGE *psDecl =
        &psState->asConstantBuffer[sBuffers.uRangeStart].psStaticRanges[uExplicitIdx];
    bool bNoRemap = psState->psSAOffsets->asConstBuffDesc[sBuffers.uRangeStart].bNoRemap != 0;
    uint32_t eFormat = psLoad->u.psLoadConst->eFormat;
    /* A buffer of an array that is also selected at run time is read both
     * through the array's buffers and on its own: the two get ranges of their
     * own, and only ranges of one buffer are packed. */
    auto fnWithin = [](UNIFLEX_RANGE sInner, UNIFLEX_RANGE sOuter) {
        return sInner.uRangeEnd == sInner.uRangeStart + 1 &&
               sOuter.uRangeStart <= sInner.uRangeStart && sInner.uRangeEnd <= sOuter.uRangeEnd;
    };
    auto itPos = psPack->apsRanges.begin();
    for (; itPos != psPack->apsRanges.end(); ++itPos) {
        PACK_RANGE *psRange = *itPos;
        bool bSameBuffers = psRange->sBuffers.uRangeStart == sBuffers.uRangeStart &&
                            psRange->sBuffers.uRangeEnd == sBuffers.uRangeEnd;
        if (bSameBuffers && psRange->uExplicitIdx == uExplicitIdx) {
            QLU_ASSERT(psState, psRange->eFormat == eFormat);
            QLU_ASSERT(psState, psRange->bNoRemap == bNoRemap);
            return psRange;
        }
        QLU_ASSERT(psState, psRange->sBuffers.uRangeEnd <= sBuffers.uRangeStart ||
                                sBuffers.uRangeEnd <= psRange->sBuffers.uRangeStart ||
                                bSameBuffers || fnWithin(psRange->sBuffers, sBuffers) ||
                                fnWithin(sBuffers, psRange->sBuffers));
        if (psRange->sBuffers.uRangeStart > sBuffers.uRangeStart ||
            (psRange->sBuffers.uRangeStart == sBuffers.uRangeStart &&
             psRange->uExplicitIdx > uExplicitIdx))
            break;
    }
    QLU_ASSERT(psState, eFormat == UNIFLEX_CONST_FORMAT_F32);
    PACK_RANGE *psRange = new PACK_RANGE;
    psRange->sBuffers = sBuffers;
    psRange->uExplicitIdx = uExplicitIdx;
    psRange->uFirst = psDecl->uStart;
    psRange->uLast = psDecl->uStart + psDecl->uCount - 1;
    psRange->eFormat = eFormat;
    psRange->bNoRemap = bNoRemap;
    psRange->sSpan.sBufferRange = {psRange->uFirst, psRange->uLast};
    psRange->sSpan.eFormat = eFormat;
    psRange->sSpan.bNoRemap = bNoRemap ? 1 : 0;
    psPack->apsRanges.insert(itPos, psRange);
    return psRange;
}

void ReplaceByZero(COMPILER_STATE *psState, INST *psLoad)
{
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    ARG sDest = psLoad->asDest[0];
    SetDestUnused(psState, psLoad, 0);
    EmitInst1Src(psState, psLoad->psBlock, psLoad, psLoad, IMOV, &sDest, &sZero);
    RemoveAndFreeInst(psState, psLoad);
}

/* Normalises the loads, groups them into ranges and records the packable ones.
 * One walk records the dynamically selected buffers' ranges as it meets them
 * (nothing before packing reads the flag, and the ranges keep the loads'
 * order): a walk of its own took each load from memory once more when the
 * program outgrew the caches. */
void CollectLoads(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    for (INST *psLoad : ConstantLoads(psState)) {
        FoldImmediateDynamicOffset(psState, psLoad);
        const LOADCONST_PARAMS *psParams = psLoad->u.psLoadConst;
        uint32_t uStatic = StaticOffset(psState, psLoad);
        bool bSingle = !IsDynamicBufferLoad(psLoad);
        UNIFLEX_RANGE sBuffers;
        if (bSingle) {
            uint64_t uBuffer =
                (uint64_t)psLoad->asArg[LOADCONST_BUFFER_ARGINDEX].uNumber + psParams->uBuffer;
            QLU_ASSERT(psState, uBuffer < UF_CONSTBUFFERID_COUNT);
            sBuffers = {(uint32_t)uBuffer, (uint32_t)uBuffer + 1};
        } else {
            psPack->bDynamicBuffers = true;
            sBuffers = RecordBufferRange(psState, psPack, psParams->uBuffer);
        }
        for (uint32_t uBuffer = sBuffers.uRangeStart; uBuffer < sBuffers.uRangeEnd; uBuffer++)
            psPack->abUsed[uBuffer] = true;

        uint32_t uBuffer = sBuffers.uRangeStart;
        bool bDynamic = IsDynamicOffsetLoad(psLoad);
        uint32_t uExplicitIdx;
        PACK_RANGE *psRange = nullptr;
        if (FindExplicitRange(psState, uBuffer, uStatic, &uExplicitIdx))
            psRange = GetOrAddRange(psState, psPack, sBuffers, uExplicitIdx, psLoad);
        /* A word past the end of the buffer reads as zero. */
        uint32_t uSize = psState->psSAOffsets->asConstBuffDesc[uBuffer].uSizeInDwords;
        if (bSingle && !bDynamic && uBuffer != UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS &&
            uSize != UF_CONST_BUFF_SIZE_UNKNOWN && uStatic >= uSize) {
            ReplaceByZero(psState, psLoad);
            continue;
        }
        if (psRange != nullptr) {
            psRange->uTotal++;
            SetLoadConstRange(psState, &psPack->sPack, psLoad, &psRange->sSpan);
        }
        /* Explicit buffers are packed whole, by their own rule. */
        if (!bSingle || IsExplicitBuffer(uBuffer) ||
            psState->psSAOffsets->asConstBuffDesc[uBuffer].uGenericAccess != 0)
            continue;

        if (psRange != nullptr)
            psRange->uAttached++;
        const bool bOnItsOwn = bDynamic || (psRange != nullptr && psRange->bNoRemap);
        const uint64_t uWordKey = (uint64_t)uBuffer << 32 | uStatic;
        if (!bOnItsOwn) {
            const auto itNewest = psPack->sNewestOfWord.find(uWordKey);
            if (itNewest != psPack->sNewestOfWord.end() &&
                itNewest->second->psLoad->u.psLoadConst->eFormat == psParams->eFormat) {
                itNewest->second->apsFurther.push_back(psLoad);
                itNewest->second->uUses++;
                continue;
            }
        }
        LOAD_RECORD *psRecord = new LOAD_RECORD;
        psRecord->uMade = (uint32_t)psPack->apsAllRecords.size();
        psPack->apsAllRecords.push_back(psRecord);
        psRecord->psLoad = psLoad;
        psRecord->psRange = psRange;
        psRecord->uBuffer = uBuffer;
        psRecord->uStatic = uStatic;
        if (bOnItsOwn) {
            if (psRange != nullptr) {
                psRange->bDynamic |= bDynamic;
                psRange->apsLoads.push_back(psRecord);
            }
            continue;
        }
        psPack->sNewestOfWord[uWordKey] = psRecord;
        psPack->apsSingles.push_back(psRecord);
        if (psRange != nullptr)
            psRange->apsLoads.push_back(psRecord);
    }
    /* A word read in another format than its newest record's gets a record of its own, which
     * stands before the older ones of the word. */
    std::sort(psPack->apsSingles.begin(), psPack->apsSingles.end(),
              [](const LOAD_RECORD *psA, const LOAD_RECORD *psB) {
                  if (psA->uBuffer != psB->uBuffer)
                      return psA->uBuffer < psB->uBuffer;
                  if (psA->uStatic != psB->uStatic)
                      return psA->uStatic < psB->uStatic;
                  return psA->uMade > psB->uMade;
              });
}

/* The loads a record stands for. */
std::vector<INST *> RecordLoads(const LOAD_RECORD *psRecord)
{
    std::vector<INST *> apsLoads{psRecord->psLoad};
    apsLoads.insert(apsLoads.end(), psRecord->apsFurther.begin(), psRecord->apsFurther.end());
    return apsLoads;
}

void SetBaseConstant(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uWord,
                     IN_REGISTER_CONST *psConst)
{
    psState->asConstantBuffer[uBuffer].apsBaseConst[uWord] = psConst;
}

/* Appends a size constant to the buffer's list of range words. */
void LinkSizeConstant(COMPILER_STATE *psState, uint32_t uBuffer, IN_REGISTER_CONST *psConst)
{
    IN_REGISTER_CONST **ppsTail = &psState->asConstantBuffer[uBuffer].psRangeConstList;
    while (*ppsTail != nullptr)
        ppsTail = &(*ppsTail)->psNextRangeConst;
    *ppsTail = psConst;
}

/*
 * Buffers selected through a dynamic index find their base addresses (and
 * sizes) in register arrays. An index clamped to the end of its range reads
 * the closing entries: a zero address and a zero size.
 */
void PrepareDynamicBufferRanges(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    bool bRangeCheck = (psState->uCompilerFlags & UF_ENABLERANGECHECK) != 0;
    for (const UNIFLEX_RANGE &sRange : psPack->asBufferRanges) {
        uint32_t uFirst = sRange.uRangeStart;
        uint32_t uCount = sRange.uRangeEnd - sRange.uRangeStart;
        if (psState->psSAOffsets->asConstBuffDesc[uFirst].bExplicitBaseRange) {
            psState->asConstantBuffer[uFirst].bBaseFromExplicitRange = 1;
            continue;
        }
        for (uint32_t uBuffer = uFirst; uBuffer < sRange.uRangeEnd; uBuffer++) {
            QLU_ASSERT(psState, !IsExplicitBuffer(uBuffer));
            QLU_ASSERT(psState, psState->asConstantBuffer[uBuffer].apsBaseConst[0] == NULL);
            QLU_ASSERT(psState, psState->asConstantBuffer[uBuffer].apsBaseConst[1] == NULL);
        }
        uint32_t uEntries = 2 * uCount + (bRangeCheck ? 2 : 0);
        CONST_RANGE *psBases = CreateConstRange(psState, CONST_RANGE_KIND_BUFFER,
                                                QLU_CONSTBUFFERID_LITERALS, uEntries);
        uint32_t uBase = psState->apsVecArrayReg[psBases->uRegArrayIdx]->uBaseReg;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
            for (uint32_t uWord = 0; uWord < 2; uWord++)
                SetBaseConstant(
                    psState, uFirst + uIdx, uWord,
                    FindArrayConstantReg(psState, uWord, INREGISTER_CONST_FORMAT_ADDRESS64,
                                         uFirst + uIdx, uBase + 2 * uIdx + uWord, psBases));
        if (!bRangeCheck)
            continue;
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            FindArrayConstantReg(psState, 0, INREGISTER_CONST_FORMAT_STATIC,
                                 UF_CONSTBUFFERID_STATIC, uBase + 2 * uCount + uWord, psBases);
        CONST_RANGE *psSizes = CreateConstRange(psState, CONST_RANGE_KIND_BUFFER,
                                                QLU_CONSTBUFFERID_LITERALS, uCount + 1);
        uint32_t uSizeBase = psState->apsVecArrayReg[psSizes->uRegArrayIdx]->uBaseReg;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
            LinkSizeConstant(psState, uFirst + uIdx,
                             FindArrayConstantReg(psState, 0,
                                                  INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE,
                                                  uFirst + uIdx, uSizeBase + uIdx, psSizes));
        FindArrayConstantReg(psState, 0, INREGISTER_CONST_FORMAT_STATIC, UF_CONSTBUFFERID_STATIC,
                             uSizeBase + uCount, psSizes);
    }
}

bool NeedsSizeConstant(COMPILER_STATE *psState, uint32_t uBuffer)
{
    return NeedsBufferRangeCheck(psState->uCompilerFlags, uBuffer) &&
           psState->psSAOffsets->asConstBuffDesc[uBuffer].uSizeInDwords ==
               UF_CONST_BUFF_SIZE_UNKNOWN;
}

/* The two halves of a buffer's base address as in-register constants. */
void AddBaseAddress(COMPILER_STATE *psState, const PACK_STATE *psPack, uint32_t uBuffer)
{
    CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
    if (psState->psSAOffsets->asConstBuffDesc[uBuffer].bExplicitBaseRange) {
        psBuffer->bBaseFromExplicitRange = 1;
        return;
    }
    for (uint32_t uWord = 0; uWord < 2; uWord++) {
        if (psBuffer->apsBaseConst[uWord] != NULL) {
            QLU_ASSERT(psState, psBuffer->bExplicitConst || psPack->bDynamicBuffers);
            continue;
        }
        SetBaseConstant(psState, uBuffer, uWord,
                        GetOrAddBufferConstant(psState, uWord, INREGISTER_CONST_FORMAT_ADDRESS64,
                                               uBuffer, QLU_UNDEF, QLU_UNDEF, 0, NULL));
    }
}

/* Base addresses (and sizes) of the buffers loads may read from memory. */
void PrepareBufferAddresses(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    if ((psState->uCompilerFlags2 & UF2_NEVER_SPILL_CONSTANT_BUFFERS) != 0)
        return;
    for (uint32_t uBuffer = 0; uBuffer < UF_CONSTBUFFERID_COUNT; uBuffer++) {
        if (!psPack->abUsed[uBuffer] || IsExplicitBuffer(uBuffer))
            continue;
        CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
        if (psBuffer->bExplicitConst)
            continue;
        AddBaseAddress(psState, psPack, uBuffer);
        if (NeedsSizeConstant(psState, uBuffer) && !psBuffer->bBaseFromExplicitRange) {
            bool bMade = GetBufferRangeConstant(psState, uBuffer, 0, NULL);
            QLU_ASSERT(psState, bMade);
        }
    }
}

/*
 * Spill code, which register allocation makes long after this pass, finds
 * the private scratch area through three driver-loaded constants: the area's
 * 64-bit base and the bytes of it each core owns. Shared registers are
 * numbered before allocation knows whether it spills, so the constants take
 * their registers now, ahead of the packing budget; allocation drops the
 * ones no spill came to read. When the budget cannot hold them they are left
 * out, and a compile that then has to spill ends at the in-register constant
 * limit.
 */
void AddScratchConstants(COMPILER_STATE *psState)
{
    bool bNeverSpill = (psState->uCompilerFlags2 & UF2_NEVER_SPILL) != 0;
    bool bHasScratch = psState->uPrivateScratchAreaSizeInDwords != 0 ||
                       psState->uReservedScratchOffsetInDwords != 0;
    if ((bNeverSpill && !bHasScratch) || psState->psPrivateScratchBase != NULL)
        return;
    const uint32_t auNum[SCRATCH_CONST_COUNT] = {SCRATCH_CONST_PRIVATE_BASE_LOW,
                                                 SCRATCH_CONST_PRIVATE_BASE_HIGH,
                                                 SCRATCH_CONST_PRIVATE_PER_CORE_SIZE};
    const uint32_t aeFormat[SCRATCH_CONST_COUNT] = {INREGISTER_CONST_FORMAT_SCRATCH_BASE,
                                                    INREGISTER_CONST_FORMAT_SCRATCH_BASE,
                                                    INREGISTER_CONST_FORMAT_SCRATCH_SIZE};
    if (!CanAddSharedRegs(psState, SCRATCH_CONST_COUNT, NULL))
        return;
    ARG *asArgs = (ARG *)PoolAlloc(psState, SCRATCH_CONST_COUNT * sizeof(ARG));
    for (uint32_t u = 0; u < SCRATCH_CONST_COUNT; u++)
        InitArgFromConst(psState,
                         GetOrAddBufferConstant(psState, auNum[u], aeFormat[u],
                                                QLU_CONSTBUFFERID_SCRATCH, QLU_UNDEF, QLU_UNDEF, 0,
                                                NULL),
                         &asArgs[u]);
    psState->psPrivateScratchBase = asArgs;
    psState->psPerCoreScratchAreaSizeInBytes = &asArgs[2];
}

/* Buffer word uReg as a constant of element uElement of a packed range. */
void AddRangeElement(COMPILER_STATE *psState, CONST_RANGE *psPacked, uint32_t uBuffer,
                     uint32_t uReg, uint32_t uElement)
{
    uint32_t uTemp = psState->apsVecArrayReg[psPacked->uRegArrayIdx]->uBaseReg + uElement;
    uint32_t uValue;
    if (uBuffer == UF_CONSTBUFFERID_STATIC_CONSTANTS &&
        GetStaticConstantValue(psState, uReg / STATIC_CONST_CHANNELS, uReg % STATIC_CONST_CHANNELS,
                               &uValue)) {
        FindArrayConstantReg(psState, uValue, INREGISTER_CONST_FORMAT_STATIC,
                             UF_CONSTBUFFERID_STATIC, uTemp, psPacked);
        return;
    }
    FindArrayConstantReg(psState, uReg, ConvertConstFormat(psState, UNIFLEX_CONST_FORMAT_F32),
                         uBuffer, uTemp, psPacked);
}

/* A register array holding the words [uFirst, uLast] of a buffer. */
CONST_RANGE *PackWords(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uFirst, uint32_t uLast,
                       bool bNoRemap)
{
    CONST_RANGE *psPacked =
        CreateConstRange(psState, CONST_RANGE_KIND_BUFFER, uBuffer, uLast - uFirst + 1);
    psPacked->sBufferRange = {uFirst, uLast};
    psPacked->eFormat = UNIFLEX_CONST_FORMAT_F32;
    psPacked->bNoRemap = bNoRemap ? 1 : 0;
    for (uint32_t uReg = uFirst; uReg <= uLast; uReg++)
        AddRangeElement(psState, psPacked, uBuffer, uReg, uReg - uFirst);
    return psPacked;
}

void ReadFromRange(COMPILER_STATE *psState, PACK_STATE *psPack, INST *psLoad, CONST_RANGE *psPacked)
{
    CONST_PACKED_LOCATION sWhere = {};
    sWhere.bArrayElement = 1;
    sWhere.psRange = psPacked;
    ReplaceLoadConstByMove(psState, &psPack->sPack, psLoad, &sWhere);
}

/* Base addresses and sizes are needed whatever the limit: they may use up
 * the budget, but packing never takes more than what is left. */
uint32_t FreeBudget(COMPILER_STATE *psState)
{
    const CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    if (psProg->uConstSharedRegCount >= psProg->uInRegisterConstantLimit)
        return 0;
    return psProg->uInRegisterConstantLimit - psProg->uConstSharedRegCount;
}

/*
 * Explicit constant buffers: all of a buffer's words that loads read go into
 * one register array when it fits, otherwise every load reads memory.
 */
void PackExplicitBuffers(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    std::vector<INST *> apsLoads = ConstantLoads(psState);
    for (uint32_t uBuffer = UF_CONSTBUFFERID_EXPLICIT_FIRST;
         uBuffer <= UF_CONSTBUFFERID_EXPLICIT_LAST; uBuffer++) {
        if (!psPack->abUsed[uBuffer])
            continue;
        /* The loads of this buffer are rewritten below, which frees them: only the others
         * stay on the list the later buffers walk. */
        std::vector<INST *> apsMine, apsOthers;
        uint32_t uFirst = QLU_UNDEF, uLast = 0;
        bool bBounded = true;
        for (INST *psLoad : apsLoads) {
            if (IsDynamicBufferLoad(psLoad) ||
                psLoad->asArg[LOADCONST_BUFFER_ARGINDEX].uNumber + psLoad->u.psLoadConst->uBuffer !=
                    uBuffer) {
                apsOthers.push_back(psLoad);
                continue;
            }
            apsMine.push_back(psLoad);
            uint32_t uStatic = StaticOffset(psState, psLoad), uEnd = uStatic, uIdx;
            if (IsDynamicOffsetLoad(psLoad)) {
                if (!FindExplicitRange(psState, uBuffer, uStatic, &uIdx)) {
                    bBounded = false;
                    continue;
                }
                const UNIFLEX_CONST_RANGE *psDecl =
                    &psState->asConstantBuffer[uBuffer].psStaticRanges[uIdx];
                uStatic = psDecl->uStart;
                uEnd = psDecl->uStart + psDecl->uCount - 1;
            }
            uFirst = std::min(uFirst, uStatic);
            uLast = std::max(uLast, uEnd);
        }
        if (apsMine.empty())
            continue;
        apsLoads.swap(apsOthers);
        EXPLICIT_CONST_LAYOUT *psLayout =
            &psState->asExplicitConstLayout[uBuffer - UF_CONSTBUFFERID_EXPLICIT_FIRST];
        if (bBounded && uLast - uFirst + 1 <= FreeBudget(psState)) {
            CONST_RANGE *psPacked = PackWords(psState, uBuffer, uFirst, uLast, true);
            for (INST *psLoad : apsMine)
                ReadFromRange(psState, psPack, psLoad, psPacked);
            psLayout->bPacked = 1;
            psLayout->uRegArray = psPacked->uRegArrayIdx;
            psLayout->uFirstDword = uFirst;
        } else {
            AddBaseAddress(psState, psPack, uBuffer);
            psLayout->bHasBaseAddress =
                psState->asConstantBuffer[uBuffer].apsBaseConst[0] != NULL ? 1 : 0;
            for (INST *psLoad : apsMine)
                LowerLoadConstToMemory(psState, &psPack->sPack, psLoad);
        }
    }
}

bool IsSparse(COMPILER_STATE *psState, const PACK_RANGE *psRange)
{
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 || psRange->bDynamic)
        return false;
    uint32_t uRegs = psRange->RegCount();
    return uRegs > SPARSE_RANGE_MIN_REGISTERS &&
           (uint64_t)psRange->uTotal * 100 / uRegs < SPARSE_RANGE_MIN_PERCENT;
}

bool IsLoadGone(const LOAD_RECORD *psRecord)
{
    return psRecord->psLoad == nullptr;
}

void PackRange(COMPILER_STATE *psState, PACK_STATE *psPack, PACK_RANGE *psRange)
{
    uint32_t uBuffer = psRange->sBuffers.uRangeStart;
    psRange->psPacked =
        PackWords(psState, uBuffer, psRange->uFirst, psRange->uLast, psRange->bNoRemap);
    for (LOAD_RECORD *psRecord : psRange->apsLoads) {
        if (IsLoadGone(psRecord))
            continue;
        for (INST *psLoad : RecordLoads(psRecord))
            ReadFromRange(psState, psPack, psLoad, psRange->psPacked);
        psRecord->psLoad = nullptr;
        psRecord->apsFurther.clear();
    }
}

void PackSingle(COMPILER_STATE *psState, PACK_STATE *psPack, LOAD_RECORD *psRecord)
{
    if (psRecord->psRange != nullptr)
        QLU_ASSERT(psState, psRecord->uStatic <= psRecord->psRange->uLast);
    uint32_t eFormat = ConvertConstFormat(psState, psRecord->psLoad->u.psLoadConst->eFormat);
    uint32_t uTemp = QLU_UNDEF;
    GetOrAddBufferConstant(psState, psRecord->uStatic, eFormat, psRecord->uBuffer, QLU_UNDEF,
                           QLU_UNDEF, 0, &uTemp);
    CONST_PACKED_LOCATION sWhere = {};
    sWhere.uTemp = uTemp;
    for (INST *psLoad : RecordLoads(psRecord))
        ReplaceLoadConstByMove(psState, &psPack->sPack, psLoad, &sWhere);
    psRecord->psLoad = nullptr;
    psRecord->apsFurther.clear();
}

/* Packs the most used ranges and words while the budget lasts. */
void PackIntoRegisters(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    std::vector<PACK_RANGE *> apsCandidates;
    for (PACK_RANGE *psRange : psPack->apsRanges)
        if ((psRange->bNoRemap || psRange->bDynamic) && psRange->uAttached != 0 &&
            psRange->sBuffers.uRangeEnd == psRange->sBuffers.uRangeStart + 1)
            apsCandidates.push_back(psRange);
    std::stable_sort(apsCandidates.begin(), apsCandidates.end(),
                     [](const PACK_RANGE *psA, const PACK_RANGE *psB) {
                         return psA->uAttached > psB->uAttached;
                     });
    std::vector<LOAD_RECORD *> apsSingles = psPack->apsSingles;
    std::stable_sort(
        apsSingles.begin(), apsSingles.end(), [](const LOAD_RECORD *psA, const LOAD_RECORD *psB) {
            if (psA->uUses != psB->uUses)
                return psA->uUses > psB->uUses;
            int32_t iArgs = CompareArgs(&psA->psLoad->asArg[0], &psB->psLoad->asArg[0]);
            if (iArgs != 0)
                return iArgs < 0;
            return psA->uStatic < psB->uStatic;
        });

    const CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    uint32_t uCeiling = std::max(psProg->uInRegisterConstantLimit, psProg->uConstSharedRegCount);
    auto itRange = apsCandidates.begin();
    auto itSingle = apsSingles.begin();
    for (;;) {
        uint32_t uBudget = FreeBudget(psState);
        if (uBudget == 0)
            break;
        while (itRange != apsCandidates.end() &&
               ((*itRange)->RegCount() > uBudget || IsSparse(psState, *itRange)))
            ++itRange;
        while (itSingle != apsSingles.end() && IsLoadGone(*itSingle))
            ++itSingle;
        bool bRange = itRange != apsCandidates.end();
        bool bSingle = itSingle != apsSingles.end();
        if (!bRange && !bSingle)
            break;
        if (bRange && (!bSingle || (*itRange)->uAttached >= (*itSingle)->uUses))
            PackRange(psState, psPack, *itRange++);
        else
            PackSingle(psState, psPack, *itSingle++);
    }
    QLU_ASSERT(psState, psProg->uConstSharedRegCount <= uCeiling);
}

void EliminatePackedMoves(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    INST *psMove = nullptr;
    CODEBLOCK *psBlock = nullptr;
    while (WeakRefListPop(psState, &psPack->sMoves, &psMove, &psBlock))
        if (psMove != nullptr && psMove->eOpcode == IMOV)
            EliminateMove(psState, psMove, NULL);
}

/* The number of elements of a packed range that lie inside its buffer. */
ARG ValidElementCount(COMPILER_STATE *psState, const CONST_RANGE *psPacked, uint32_t uBuffer)
{
    uint32_t uFirst = psPacked->sBufferRange.uRangeStart;
    uint32_t uCount = psPacked->sBufferRange.uRangeEnd - uFirst + 1;
    uint32_t uSize = psState->psSAOffsets->asConstBuffDesc[uBuffer].uSizeInDwords;
    if (uSize != UF_CONST_BUFF_SIZE_UNKNOWN)
        return MakeArg(psState, QLU_REGTYPE_IMMEDIATE,
                       uSize > uFirst ? std::min(uCount, uSize - uFirst) : 0);
    /* At the start of the program: min(max(size in bytes / 4 - first, 0), count). */
    IN_REGISTER_CONST *psSize = nullptr;
    bool bFound = GetBufferRangeConstant(psState, uBuffer, 0, &psSize);
    QLU_ASSERT(psState, bFound && psSize != nullptr);
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    INST *psFirstInst = GetFirstInst(psEntry);
    ARG sSizeBytes, sDwords = MakeNewTempArg(psState), sPast = MakeNewTempArg(psState),
                    sInside = MakeNewTempArg(psState), sValid = MakeNewTempArg(psState);
    InitArgFromConst(psState, psSize, &sSizeBytes);
    ARG sTwo = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 2);
    ARG sMinusFirst = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0u - uFirst);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    ARG sCount = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uCount);
    EmitInst2Src(psState, psEntry, NULL, psFirstInst, ISHR, &sDwords, &sSizeBytes, &sTwo);
    EmitInst2Src(psState, psEntry, NULL, psFirstInst, IIADD32, &sPast, &sDwords, &sMinusFirst);
    EmitInst2Src(psState, psEntry, NULL, psFirstInst, IIMAX32, &sInside, &sPast, &sZero);
    EmitInst2Src(psState, psEntry, NULL, psFirstInst, IUMIN32, &sValid, &sInside, &sCount);
    return sValid;
}

uint32_t Gcd(uint32_t uA, uint32_t uB)
{
    while (uB != 0) {
        uint32_t uT = uA % uB;
        uA = uB;
        uB = uT;
    }
    return uA;
}

/*
 * Keeps an indexed read of a packed range inside the buffer. The static
 * element offset joins the index first, so that the check covers the
 * element actually read, and the comparisons are unsigned, so that a
 * negative index is out of range too. Clamped reads of a range with no
 * element inside the buffer read its first element.
 */
void CheckIndexedRead(COMPILER_STATE *psState, INST *psRead, const ARG *psValid)
{
    QLU_ASSERT(psState, psRead->u.psIdxRW->uCopySizeInBytes == LONG_SIZE);
    CODEBLOCK *psBlock = psRead->psBlock;
    ARG sIndex = psRead->asArg[1];
    uint32_t uOffset = psRead->asArg[0].uArrayOffset;
    if (uOffset != 0) {
        ARG sOffset = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uOffset);
        ARG sSum = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, psRead, psRead, IIADD32, &sSum, &sIndex, &sOffset);
        ARG sElement = psRead->asArg[0];
        sElement.uArrayOffset = 0;
        SetSrcFromArg(psState, psRead, 0, &sElement);
        SetSrcFromArg(psState, psRead, 1, &sSum);
        uint32_t uAlign = psRead->u.psIdxRW->uIndexAlignment;
        psRead->u.psIdxRW->uIndexAlignment = uAlign == 0 ? uOffset : Gcd(uAlign, uOffset);
        sIndex = sSum;
    }
    /* A read under a predicate of its own keeps it and is clamped instead. */
    if ((psState->uCompilerFlags3 & UF3_RANGE_CHECK_OOB_IS_ZERO) != 0 &&
        psRead->sPredSrc.uType == QLU_REGTYPE_DUMMY) {
        for (uint32_t uDest = 1; uDest < psRead->uDestCount; uDest++)
            QLU_ASSERT(psState, psRead->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST);
        ARG sInRange;
        EmitTestToNewPredicate(psState, psBlock, psRead, psRead, &sInRange, IUCOMP32, TEST_TYPE_LT,
                               &sIndex, psValid);
        SetInstPredicate(psState, psRead, &sInRange, false);
        ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        SetOldDest(psState, psRead, 0, &sZero);
        return;
    }
    ARG sLast;
    if (psValid->uType == QLU_REGTYPE_IMMEDIATE) {
        sLast = MakeArg(psState, QLU_REGTYPE_IMMEDIATE,
                        psValid->uNumber != 0 ? psValid->uNumber - 1 : 0);
    } else {
        ARG sMinusOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, QLU_UNDEF);
        ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        ARG sBelow = MakeNewTempArg(psState);
        sLast = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, psRead, psRead, IIADD32, &sBelow, psValid, &sMinusOne);
        EmitInst2Src(psState, psBlock, psRead, psRead, IIMAX32, &sLast, &sBelow, &sZero);
    }
    ARG sClamped = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, psRead, psRead, IUMIN32, &sClamped, &sIndex, &sLast);
    SetSrcFromArg(psState, psRead, 1, &sClamped);
}

void AddRangeChecks(COMPILER_STATE *psState, PACK_STATE *psPack)
{
    if ((psState->uCompilerFlags & UF_ENABLERANGECHECK) == 0)
        return;
    std::vector<INST *> apsReads;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IIDXLOAD, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        apsReads.push_back(OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    for (PACK_RANGE *psRange : psPack->apsRanges) {
        uint32_t uBuffer = psRange->sBuffers.uRangeStart;
        if (psRange->psPacked == nullptr || !psRange->bDynamic ||
            !NeedsBufferRangeCheck(psState->uCompilerFlags, uBuffer))
            continue;
        ARG sLimit;
        bool bLimitMade = false;
        for (INST *psRead : apsReads) {
            if (psRead->asArg[0].uType != QLU_REGTYPE_REGARRAY ||
                psRead->asArg[0].uNumber != psRange->psPacked->uRegArrayIdx)
                continue;
            if (!bLimitMade) {
                sLimit = ValidElementCount(psState, psRange->psPacked, uBuffer);
                bLimitMade = true;
            }
            CheckIndexedRead(psState, psRead, &sLimit);
        }
    }
}

/* Base addresses and sizes nothing reads any more. */
void DropUnusedAddresses(COMPILER_STATE *psState)
{
    for (CONSTANT_BUFFER &sBuffer : psState->asConstantBuffer) {
        for (IN_REGISTER_CONST *&psBase : sBuffer.apsBaseConst)
            if (psBase != NULL && psBase->psResult != NULL && !psBase->psResult->bPartOfRange &&
                DropUnusedInRegisterConstant(psState, psBase))
                psBase = NULL;
        IN_REGISTER_CONST *psNext;
        for (IN_REGISTER_CONST *psSize = sBuffer.psRangeConstList; psSize != NULL;
             psSize = psNext) {
            psNext = psSize->psNextRangeConst;
            if (psSize->psResult != NULL && !psSize->psResult->bPartOfRange)
                DropUnusedInRegisterConstant(psState, psSize);
        }
    }
}

} // namespace

bool FindExplicitRange(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uReg, uint32_t *puIdx)
{
    const CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
    for (uint32_t uIdx = 0; uIdx < psBuffer->uStaticRangeCount; uIdx++) {
        const UNIFLEX_CONST_RANGE *psRange = &psBuffer->psStaticRanges[uIdx];
        if (psRange->uCount != 0 && uReg >= psRange->uStart &&
            uReg - psRange->uStart < psRange->uCount) {
            *puIdx = uIdx;
            return true;
        }
    }
    return false;
}

bool NeedsBufferRangeCheck(uint32_t uCompilerFlags, uint32_t uBuffer)
{
    if ((uCompilerFlags & UF_ENABLERANGECHECK) == 0)
        return false;
    return uBuffer != UF_CONSTBUFFERID_DRIVER_LAYOUT_0 &&
           uBuffer != UF_CONSTBUFFERID_DRIVER_LAYOUT_1 &&
           uBuffer != UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS && !IsExplicitBuffer(uBuffer);
}

void PackConstants(COMPILER_STATE *psState)
{
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    QLU_ASSERT(psState, psProg->psInRegisterConstSharedRegister == NULL);
    psProg->psInRegisterConstSharedRegister = IntermediateRegisterMapCreate(psState);
    for (SAPROG_RESULT *psResult = psProg->psDriverLoadedHead; psResult != NULL;
         psResult = psResult->sDriverLoadedEntry.psNext) {
        const FIXED_REG *psFixed =
            psResult->psInFixedReg != NULL ? psResult->psInFixedReg : psResult->psOutFixedReg;
        if (psFixed->uVRegType == QLU_REGTYPE_TEMP && psFixed->uConsecutiveRegsCount == 1)
            IntermediateRegisterMapSet(psState, psProg->psInRegisterConstSharedRegister,
                                       psFixed->auVRegNum[0], psResult);
    }

    PACK_STATE sPack;
    sPack.sPack.psMoveList = &sPack.sMoves;
    CollectLoads(psState, &sPack);
    AddScratchConstants(psState);
    PrepareDynamicBufferRanges(psState, &sPack);
    PrepareBufferAddresses(psState, &sPack);
    PackExplicitBuffers(psState, &sPack);
    EliminatePackedMoves(psState, &sPack);
    if ((psState->uCompilerFlags & UF_ENABLERANGECHECK) != 0)
        for (uint32_t uBuffer = 0; uBuffer < UF_CONSTBUFFERID_COUNT; uBuffer++)
            if (sPack.abUsed[uBuffer] && NeedsSizeConstant(psState, uBuffer) &&
                !psState->asConstantBuffer[uBuffer].bBaseFromExplicitRange)
                GetBufferRangeConstant(psState, uBuffer, 0, NULL);

    PackIntoRegisters(psState, &sPack);
    for (INST *psLoad : ConstantLoads(psState))
        LowerLoadConstToMemory(psState, &sPack.sPack, psLoad);
    EliminatePackedMoves(psState, &sPack);
    AddRangeChecks(psState, &sPack);

    if (sPack.sPack.psLoadRange != NULL)
        RBTree_Destroy(psState, sPack.sPack.psLoadRange);
    /* The map outlives the pass: register grouping asks it which temporaries are driver-loaded
     * constants, so that a group never joins one to a calculated result (the two are numbered
     * apart). Shared-register numbering destroys it. */
    SimplifyUnpack32To16Insts(psState);
    DropUnusedAddresses(psState);
}
