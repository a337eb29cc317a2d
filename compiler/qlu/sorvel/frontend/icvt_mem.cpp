/*
 * What memory loads and stores share: address spaces, the memory order and
 * the attributes read from an instruction's flags; and the memory loads and
 * flat accesses that the walk converts itself.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

const uint32_t LDST_BUFFER_TYPE_OF_SPACE_1 = 1;
const uint32_t MAX_LOAD_BURST_SIZE = 16;
const uint32_t MEMLD_BURST_BYTES = 64;

const uint32_t UF_FLAG_FENCE_BEFORE_LOAD = 1u << 2;
const uint32_t UF_FLAG_CACHE_POLICY_SHIFT = 14;
const uint32_t UF_FLAG_RANGE_CHECKED = 1u << 25;

/* The bytes of one element of a data format; 0 for a format that has none. */
uint32_t ElementSize(UF_REGFORMAT eFormat)
{
    switch (eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
        return 4;
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        return 2;
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        return 1;
    default:
        return 0;
    }
}

/* Channel uChan counted on from channel 0 of psReg, into the following
 * registers. */
UNIFLEX_REGISTER RegisterOfChannel(const UNIFLEX_REGISTER *psReg, uint32_t uChan)
{
    UNIFLEX_REGISTER sReg = *psReg;
    sReg.uNum += uChan / 4;
    return sReg;
}

void ReadAddressPair(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psLow,
                     const UNIFLEX_REGISTER *psHigh, uint32_t uHighSlot, ARG asAddr[2])
{
    ConvertSourceChannel(psState, psBlock, psLow, 0, &asAddr[0], false, NULL, false);
    ConvertSourceChannel(psState, psBlock, psHigh, uHighSlot, &asAddr[1], false, NULL, false);
}

uint32_t BurstSizeOperand(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSrc)
{
    QLU_ASSERT(psState, psSrc->eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState, psSrc->uNum < 0xFFFF);
    return psSrc->uNum;
}

/* Sources 5 to 7 of a range-checked access: the start address pair, the
 * buffer size and the check's immediate parameter. */
struct RANGE_CHECK {
    bool bChecked;
    ARG asStart[2];
    ARG sSize;
    ARG sCheck;
};

void ReadRangeCheck(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psUFInst,
                    RANGE_CHECK *psRange)
{
    psRange->bChecked = (psUFInst->uFlags & UF_FLAG_RANGE_CHECKED) != 0;
    if (!psRange->bChecked)
        return;
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[5], &psUFInst->asSrc[5], 1,
                    psRange->asStart);
    ConvertSourceChannel(psState, psBlock, &psUFInst->asSrc[6], 0, &psRange->sSize, false, NULL,
                         false);
    QLU_ASSERT(psState, psUFInst->asSrc[7].eType == UFREG_TYPE_IMMEDIATE);
    psRange->sCheck = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, psUFInst->asSrc[7].uNum);
}

void ApplyRangeCheck(COMPILER_STATE *psState, INST *psInst, const RANGE_CHECK *psRange)
{
    if (!psRange->bChecked)
        return;
    SetMemStartAddrArgs(psState, psInst, psRange->asStart);
    SetMemBufferSizeArg(psState, psInst, &psRange->sSize);
    SetSrcFromArg(psState, psInst, MEM_RANGE_IMMEDIATE_SOURCE, &psRange->sCheck);
}

} // namespace

uint32_t GetMemBufferType(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psASpaceSrc)
{
    QLU_ASSERT(psState, psASpaceSrc->eType == UFREG_TYPE_IMMEDIATE);
    switch (psASpaceSrc->uNum) {
    case 0:
    case UNIFLEX_ADDRESS_SPACE_LOCAL:
    case 3:
        return LDST_BUFFER_TYPE_MEMORY;
    case 1:
        return LDST_BUFFER_TYPE_OF_SPACE_1;
    default:
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG, "Undefined address space");
    }
}

void GetC11AtomicOrder(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                       uint32_t *peLevel, uint32_t *peScope)
{
    uint32_t eLevel = LDST_C11ATOMIC_LEVEL_NONE, eScope = LDST_C11ATOMIC_SCOPE_NONE;
    for (uint32_t uBit = 0; uBit < 5; uBit++) {
        if ((psInputInst->uFlags >> (4 + uBit)) & 1) {
            QLU_ASSERT(psState, eLevel == LDST_C11ATOMIC_LEVEL_NONE);
            eLevel = uBit + 1;
        }
        if ((psInputInst->uFlags >> (9 + uBit)) & 1) {
            QLU_ASSERT(psState, eScope == LDST_C11ATOMIC_SCOPE_NONE);
            eScope = uBit + 1;
        }
    }
    if (eScope != LDST_C11ATOMIC_SCOPE_NONE)
        QLU_ASSERT(psState, eLevel != LDST_C11ATOMIC_LEVEL_NONE);
    *peLevel = eLevel;
    *peScope = eScope;
}

void SetInstC11AtomicOrder(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                           INST *psInst)
{
    uint32_t eLevel, eScope;
    GetC11AtomicOrder(psState, psInputInst, &eLevel, &eScope);
    if (eLevel == LDST_C11ATOMIC_LEVEL_NONE)
        return;
    QLU_ASSERT(psState, eScope != LDST_C11ATOMIC_SCOPE_NONE);
    MEM_ORDERING *psOrdering = GetMemOrdering(psState, psInst);
    psOrdering->eLevel = eLevel;
    psOrdering->eScope = eScope;
}

void SetMemAccessAttributes(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                            INST *psInst)
{
    SetInstC11AtomicOrder(psState, psInputInst, psInst);
    uint32_t uPolicy = 0;
    for (uint32_t uBit = 0; uBit < 4 && uPolicy == 0; uBit++)
        if ((psInputInst->uFlags >> (UF_FLAG_CACHE_POLICY_SHIFT + uBit)) & 1)
            uPolicy = uBit + 1;
    GetMemDetails(psState, psInst->eOpcode, psInst->u.pvNULL)->ePersistence = uPolicy;
    /* An ordered access must stay in order with every kind of memory. */
    if (GetMemOrdering(psState, psInst)->eLevel != LDST_C11ATOMIC_LEVEL_NONE)
        AddOrderedAccessMemDeps(psState, psInst);
    for (uint32_t uMode = 1; uMode <= 3; uMode++)
        if ((psInputInst->uFlags >> (uMode - 1)) & 1)
            SetMemAccessMode(psState, psInst, uMode);
}

void ConvertMemLoad(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psUFInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asBase[2], sDynOffset;
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[0], &psUFInst->asSrc[0], 1, asBase);
    ConvertSourceChannel(psState, psBlock, &psUFInst->asSrc[1], 0, &sDynOffset, false, NULL, false);
    QLU_ASSERT(psState, psUFInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE);
    uint32_t eBufferType = GetMemBufferType(psState, &psUFInst->asSrc[3]);
    QLU_ASSERT(psState, psUFInst->asSrc[4].eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState, psUFInst->asSrc[4].uNum < 0xFFFF);
    uint32_t uBurstInElements = psUFInst->asSrc[4].uNum;
    QLU_ASSERT(psState, uBurstInElements != 0);

    RANGE_CHECK sRange;
    ReadRangeCheck(psState, psBlock, psUFInst, &sRange);

    uint32_t uElementSize = ElementSize(psUFInst->sDest.eFormat);
    QLU_ASSERT(psState, uElementSize != 0);
    int32_t iStaticOffset = (int32_t)psUFInst->asSrc[2].uNum * (int32_t)uElementSize;
    uint32_t uTotalBytes = uBurstInElements * uElementSize;

    uint32_t uFirstChan = 0;
    while (uFirstChan < 4 && ((psUFInst->sDest.u.byMask >> uFirstChan) & 1) == 0)
        uFirstChan++;
    QLU_ASSERT(psState, uFirstChan < 4);

    for (uint32_t uByte = 0, uChan = uFirstChan; uByte < uTotalBytes;
         uByte += MEMLD_BURST_BYTES, uChan += MAX_LOAD_BURST_SIZE) {
        uint32_t uBurstBytes = uTotalBytes - uByte < MEMLD_BURST_BYTES ? uTotalBytes - uByte
                                                                       : MEMLD_BURST_BYTES;
        uint32_t uWords = (uBurstBytes + LONG_SIZE - 1) / LONG_SIZE;
        if ((psUFInst->uFlags & UF_FLAG_FENCE_BEFORE_LOAD) != 0) {
            INST *psFence = AllocInst(psState, NULL);
            SetOpcodeAndDestCount(psState, psFence, IFENCE, 0);
            AddInstMemDepWholeBuffer(psState, psFence, eBufferType);
            AppendInst(psState, psBlock, psFence);
        }
        int32_t iOffset = iStaticOffset + (int32_t)uByte;
        INST *psLoad = EmitLoadStoreInst(
            psState, psBlock, NULL, NULL, true, false, uWords, LONG_SIZE, asBase, (uint32_t)iOffset,
            iOffset < 0 ? QLU_SIGNEDNESS_SIGNED : QLU_SIGNEDNESS_NON_NEGATIVE, &sDynOffset, 1,
            QLU_SIGNEDNESS_SIGNED);
        SetMemBurstLength(psState, psLoad, uBurstBytes);
        ApplyRangeCheck(psState, psLoad, &sRange);
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            UNIFLEX_REGISTER sDest = RegisterOfChannel(&psUFInst->sDest, uChan + uWord);
            ARG sArg;
            ConvertDestChannel(psState, psCtx, &sDest, (uChan + uWord) % 4, &sArg);
            SetDestFromArg(psState, psLoad, uWord, &sArg);
        }
        AddInstMemDepWholeBuffer(psState, psLoad, eBufferType);
        SetMemAccessAttributes(psState, psUFInst, psLoad);
        SetInstPredicateFromInput(psState, psLoad, psUFInst->uPredicate, 0);
    }
}

void ConvertFlatMemAccess(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psUFInst)
{
    bool bLoad = psUFInst->eOpCode == UFOP_FLAT_MEMLD;
    QLU_ASSERT(psState, bLoad || psUFInst->eOpCode == UFOP_FLAT_MEMST);
    CODEBLOCK *psBlock = psCtx->psBlock;
    uint32_t uBurstSize = BurstSizeOperand(psState, &psUFInst->asSrc[2]);
    if (bLoad)
        QLU_ASSERT(psState, (uBurstSize != 0) && (uBurstSize <= MAX_LOAD_BURST_SIZE));
    else
        QLU_ASSERT(psState, (uBurstSize != 0) && (uBurstSize < MAX_LOAD_BURST_SIZE));
    const UNIFLEX_REGISTER *psData = bLoad ? &psUFInst->sDest : &psUFInst->asSrc[3];
    uint32_t uElementSize = ElementSize(psData->eFormat);
    QLU_ASSERT(psState, uElementSize != 0);
    if (uElementSize < LONG_SIZE)
        QLU_ASSERT(psState, uBurstSize == 1);

    ARG asAddr[2];
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[0], &psUFInst->asSrc[1], 0, asAddr);
    ARG asData[MAX_LOAD_BURST_SIZE];
    if (!bLoad)
        for (uint32_t uChan = 0; uChan < uBurstSize; uChan++) {
            UNIFLEX_REGISTER sSrc = RegisterOfChannel(psData, uChan);
            sSrc.u.uSwiz = UFREG_SWIZ_NONE;
            ConvertSourceChannel(psState, psBlock, &sSrc, uChan % 4, &asData[uChan], false, NULL,
                                 false);
        }

    INST *psAccess = EmitLoadStoreInst(psState, psBlock, NULL, NULL, bLoad, true, uBurstSize,
                                       uElementSize, asAddr, 0, QLU_SIGNEDNESS_UNKNOWN, NULL, 0,
                                       QLU_SIGNEDNESS_UNKNOWN);
    for (uint32_t uChan = 0; uChan < uBurstSize; uChan++) {
        if (bLoad) {
            UNIFLEX_REGISTER sDest = RegisterOfChannel(psData, uChan);
            ARG sArg;
            ConvertDestChannel(psState, psCtx, &sDest, uChan % 4, &sArg);
            SetDestFromArg(psState, psAccess, uChan, &sArg);
        } else {
            SetSrcFromArg(psState, psAccess, MEM_FIXED_SOURCE_COUNT + uChan, &asData[uChan]);
        }
    }
    SetInstPredicateFromInput(psState, psAccess, psUFInst->uPredicate, 0);
    AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_LOCALM);
    AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_MEMORY);
    SetMemAccessAttributes(psState, psUFInst, psAccess);
}

void ConvertMemStore(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psUFInst)
{
    /* Bursts are counted in bytes by a 32-bit field that keeps its top 64 values. */
    const uint64_t MEMST_MAX_BYTES = 0xFFFFFFC0u;
    const uint32_t UF_FLAG_STORE_FLAG_A = 1u << 23, UF_FLAG_STORE_FLAG_B = 1u << 24;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asBase[2];
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[0], &psUFInst->asSrc[1], 0, asBase);
    QLU_ASSERT(psState, psUFInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE);
    uint32_t uBurstSizeInPrims = psUFInst->asSrc[2].uNum;
    QLU_ASSERT(psState, uBurstSizeInPrims > 0);
    uint32_t eBufferType = GetMemBufferType(psState, &psUFInst->asSrc[3]);
    const UNIFLEX_REGISTER *psData = &psUFInst->asSrc[4];
    uint32_t uElementSize = ElementSize(psData->eFormat);
    QLU_ASSERT(psState, uElementSize != 0);

    RANGE_CHECK sRange;
    ReadRangeCheck(psState, psBlock, psUFInst, &sRange);

    /* A store that large would silently write nothing: refuse it. */
    uint64_t uTotal = (uint64_t)uBurstSizeInPrims * uElementSize;
    if (uTotal > MEMST_MAX_BYTES)
        QLU_ABORT(psState, UF_ERR_GENERIC, "MEMST stores more bytes than a store can address");
    uint32_t uTotalBytes = (uint32_t)uTotal;

    for (uint32_t uByte = 0; uByte < uTotalBytes; uByte += MEMLD_BURST_BYTES) {
        uint32_t uBurstBytes =
            uTotalBytes - uByte < MEMLD_BURST_BYTES ? uTotalBytes - uByte : MEMLD_BURST_BYTES;
        uint32_t uWords = (uBurstBytes + LONG_SIZE - 1) / LONG_SIZE;
        uint32_t uFirstWord = uByte / LONG_SIZE;
        INST *psStore =
            EmitLoadStoreInst(psState, psBlock, NULL, NULL, false, false, uWords, LONG_SIZE, asBase,
                              uByte, QLU_SIGNEDNESS_NON_NEGATIVE, NULL, 0, QLU_SIGNEDNESS_UNKNOWN);
        SetMemBurstLength(psState, psStore, uBurstBytes);
        ApplyRangeCheck(psState, psStore, &sRange);
        AddInstMemDepWholeBuffer(psState, psStore, eBufferType);
        uint32_t uDataArg = GetMemStoreDataArgIndex(psStore);
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            uint32_t uIdx = uFirstWord + uWord;
            UNIFLEX_REGISTER sReg = RegisterOfChannel(psData, uIdx);
            ARG sValue;
            ConvertSourceRegisterChannel(psState, psBlock, &sReg, uIdx % 4, &sValue);
            SetSrcFromArg(psState, psStore, uDataArg + uWord, &sValue);
        }
        SetMemAccessAttributes(psState, psUFInst, psStore);
        psStore->u.psLdSt->abFlags[0] = (psUFInst->uFlags & UF_FLAG_STORE_FLAG_A) != 0;
        psStore->u.psLdSt->abFlags[1] = (psUFInst->uFlags & UF_FLAG_STORE_FLAG_B) != 0;
        SetInstPredicateFromInput(psState, psStore, psUFInst->uPredicate, 0);
    }
}
