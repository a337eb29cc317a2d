/*
 * What memory loads and stores share: address spaces, the memory order and
 * the attributes read from an instruction's flags; and the memory loads and
 * flat accesses that the walk converts itself.
 */
#include <string.h>

#include <initializer_list>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

// Converts memory loads, stores, flat accesses, cache operations and flat address creation into
// intermediate instructions, and holds the readers of address space, memory order and access flags
// that they share. Loads and stores read the address pair, the burst size and the optional range
// check once, then emit one instruction per 64 bytes, while a flat access stays a single
// instruction. SetMemAccessAttributes comes after an access is emitted, since it writes into that
// instruction's own parameters and dependencies. New instructions go to the block in the
// conversion context, so the order of the calls is the order of the code.
const uint32_t LDST_BUFFER_TYPE_OF_SPACE_1 = 1;
// These two limits describe the same burst, 16 words of 4 bytes being 64 bytes. ConvertMemLoad
// steps its channel by one and its byte offset by the other, so they must change together.
const uint32_t MAX_LOAD_BURST_SIZE = 16;
const uint32_t MEMLD_BURST_BYTES = 64;

// SetMemAccessAttributes reads the same bit as access mode 3, so a load with this flag gets both
// the fence and that mode.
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
        // Callers assert that the size is not 0, so an unlisted format stops the conversion
        // instead of giving an access of no bytes.
        return 0;
    }
}

/* Channel uChan counted on from channel 0 of psReg, into the following
 * registers. */
UNIFLEX_REGISTER RegisterOfChannel(const UNIFLEX_REGISTER *psReg, uint32_t uChan)
{
    // The caller takes uChan % 4 as the channel within the register returned: channel 6 is channel
    // Z of the next register.
    UNIFLEX_REGISTER sReg = *psReg;
    sReg.uNum += uChan / 4;
    return sReg;
}

// The result holds the low word first, whatever the order of the sources. uHighSlot is 0 when the
// high word has a source of its own, and 1 when both words are channels X and Y of one source, as
// for the start address of a range check.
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
    // When this is false ReadRangeCheck fills in none of the other fields, so they must not be
    // read.
    bool bChecked;
    ARG asStart[2];
    ARG sSize;
    ARG sCheck;
};

// Called once before the burst loop, so that all the instructions of a split access share the same
// converted operands. ApplyRangeCheck then attaches them to each instruction after it is emitted.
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

// Gives the buffer type used for dependencies. The space must be an immediate, because
// dependencies are settled during conversion. Spaces 0, 3 and UNIFLEX_ADDRESS_SPACE_LOCAL all
// count as ordinary memory here, space 1 has its own type, and any other number aborts.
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

// Decodes two groups of five flag bits, bits 4 to 8 for the level and bits 9 to 13 for the scope,
// each into a number from 1 to 5. Flags with bits 6 and 10 set give level 3 and scope 2. At most
// one bit of a group may be set, and a scope needs a level. A level without a scope passes here,
// and it is SetInstC11AtomicOrder that insists on both.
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
    // Without a level the instruction's ordering is left untouched, so whatever it held after
    // allocation stays.
    if (eLevel == LDST_C11ATOMIC_LEVEL_NONE)
        return;
    QLU_ASSERT(psState, eScope != LDST_C11ATOMIC_SCOPE_NONE);
    MEM_ORDERING *psOrdering = GetMemOrdering(psState, psInst);
    psOrdering->eLevel = eLevel;
    psOrdering->eScope = eScope;
}

// The instruction must already have its opcode, because its parameters are looked up by it. The
// order is set first, since the dependency step below reads it back from the instruction.
void SetMemAccessAttributes(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                            INST *psInst)
{
    SetInstC11AtomicOrder(psState, psInputInst, psInst);
    uint32_t uPolicy = 0;
    // Bits 14 to 17 become policies 1 to 4, and the loop stops at the lowest set bit: with bits 15
    // and 17 set the policy is 2. With none set it stays 0.
    for (uint32_t uBit = 0; uBit < 4 && uPolicy == 0; uBit++)
        if ((psInputInst->uFlags >> (UF_FLAG_CACHE_POLICY_SHIFT + uBit)) & 1)
            uPolicy = uBit + 1;
    GetMemDetails(psState, psInst->eOpcode, psInst->u.pvNULL)->ePersistence = uPolicy;
    /* An ordered access must stay in order with every kind of memory. */
    if (GetMemOrdering(psState, psInst)->eLevel != LDST_C11ATOMIC_LEVEL_NONE)
        AddOrderedAccessMemDeps(psState, psInst);
    // Flag bits 0 to 2 stand for modes 1 to 3. They are tested separately, so more than one can be
    // applied in turn.
    for (uint32_t uMode = 1; uMode <= 3; uMode++)
        if ((psInputInst->uFlags >> (uMode - 1)) & 1)
            SetMemAccessMode(psState, psInst, uMode);
}

// Splits one load into bursts of at most 64 bytes. Twenty 4-byte elements make 80 bytes: a first
// load of 16 words at the static offset, then one of 4 words 64 bytes further on, whose results
// start 16 channels later.
void ConvertMemLoad(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psUFInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asBase[2];
    /* Source 0 is the address's high word and source 1 its low word, as the front library's
     * writer gives them and as in a store; under 32-bit addresses the high word is 0. */
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[1], &psUFInst->asSrc[0], 0, asBase);
    QLU_ASSERT(psState, psUFInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE);
    uint32_t eBufferType = GetMemBufferType(psState, &psUFInst->asSrc[3]);
    QLU_ASSERT(psState, psUFInst->asSrc[4].eType == UFREG_TYPE_IMMEDIATE);
    // The burst is below 0xFFFF elements of at most 4 bytes, so the byte total cannot overflow 32
    // bits.
    QLU_ASSERT(psState, psUFInst->asSrc[4].uNum < 0xFFFF);
    uint32_t uBurstInElements = psUFInst->asSrc[4].uNum;
    QLU_ASSERT(psState, uBurstInElements != 0);

    RANGE_CHECK sRange;
    ReadRangeCheck(psState, psBlock, psUFInst, &sRange);

    uint32_t uElementSize = ElementSize(psUFInst->sDest.eFormat);
    QLU_ASSERT(psState, uElementSize != 0);
    // The offset operand counts elements and is signed: 0xFFFFFFFE is -2, which for 4-byte
    // elements becomes -8 bytes.
    int32_t iStaticOffset = (int32_t)psUFInst->asSrc[2].uNum * (int32_t)uElementSize;
    uint32_t uTotalBytes = uBurstInElements * uElementSize;

    uint32_t uFirstChan = 0;
    // The mask only gives the starting channel. Later words fill the channels that follow, across
    // registers, whatever the other mask bits say: from Z, the third word lands in X of the next
    // register.
    while (uFirstChan < 4 && ((psUFInst->sDest.u.byMask >> uFirstChan) & 1) == 0)
        uFirstChan++;
    QLU_ASSERT(psState, uFirstChan < 4);

    for (uint32_t uByte = 0, uChan = uFirstChan; uByte < uTotalBytes;
         uByte += MEMLD_BURST_BYTES, uChan += MAX_LOAD_BURST_SIZE) {
        uint32_t uBurstBytes = uTotalBytes - uByte < MEMLD_BURST_BYTES ? uTotalBytes - uByte
                                                                       : MEMLD_BURST_BYTES;
        // Elements narrower than a word are loaded packed, so the word count is rounded up. Three
        // 2-byte elements are 6 bytes and need two destination words, while the burst length set
        // below stays 6.
        uint32_t uWords = (uBurstBytes + LONG_SIZE - 1) / LONG_SIZE;
        // The fence is appended before the load is emitted, so it comes first in the block, and
        // each burst gets its own.
        if ((psUFInst->uFlags & UF_FLAG_FENCE_BEFORE_LOAD) != 0) {
            INST *psFence = AllocInst(psState, NULL);
            SetOpcodeAndDestCount(psState, psFence, IFENCE, 0);
            AddInstMemDepWholeBuffer(psState, psFence, eBufferType);
            AppendInst(psState, psBlock, psFence);
        }
        int32_t iOffset = iStaticOffset + (int32_t)uByte;
        INST *psLoad = EmitLoadStoreInst(
            psState, psBlock, NULL, NULL, true, false, uWords, LONG_SIZE, asBase, (uint32_t)iOffset,
            iOffset < 0 ? QLU_SIGNEDNESS_SIGNED : QLU_SIGNEDNESS_NON_NEGATIVE, NULL, 0,
            QLU_SIGNEDNESS_UNKNOWN);
        SetMemBurstLength(psState, psLoad, uBurstBytes);
        ApplyRangeCheck(psState, psLoad, &sRange);
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            UNIFLEX_REGISTER sDest = RegisterOfChannel(&psUFInst->sDest, uChan + uWord);
            ARG sArg;
            // Each returned word gets its own destination, since a burst may span several
            // registers.
            ConvertDestChannel(psState, psCtx, &sDest, (uChan + uWord) % 4, &sArg);
            SetDestFromArg(psState, psLoad, uWord, &sArg);
        }
        AddInstMemDepWholeBuffer(psState, psLoad, eBufferType);
        SetMemAccessAttributes(psState, psUFInst, psLoad);
        SetInstPredicateFromInput(psState, psLoad, psUFInst->uPredicate, 0);
    }
}

// Emits one access through a flat address, with no splitting. Unlike ConvertMemLoad and
// ConvertMemStore, it takes the low address word from source 0 and the high word from source 1.
// Source 2 is the burst size and source 3 the data of a store.
void ConvertFlatMemAccess(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psUFInst)
{
    bool bLoad = psUFInst->eOpCode == UFOP_FLAT_MEMLD;
    QLU_ASSERT(psState, bLoad || psUFInst->eOpCode == UFOP_FLAT_MEMST);
    CODEBLOCK *psBlock = psCtx->psBlock;
    uint32_t uBurstSize = BurstSizeOperand(psState, &psUFInst->asSrc[2]);
    // A load may move 16 elements but a store only 15, hence the two different comparisons.
    if (bLoad)
        QLU_ASSERT(psState, (uBurstSize != 0) && (uBurstSize <= MAX_LOAD_BURST_SIZE));
    else
        QLU_ASSERT(psState, (uBurstSize != 0) && (uBurstSize < MAX_LOAD_BURST_SIZE));
    const UNIFLEX_REGISTER *psData = bLoad ? &psUFInst->sDest : &psUFInst->asSrc[3];
    uint32_t uElementSize = ElementSize(psData->eFormat);
    QLU_ASSERT(psState, uElementSize != 0);
    // Elements narrower than a word are not packed here, as each element has a data argument of
    // its own, so they are accepted only one at a time.
    if (uElementSize < LONG_SIZE)
        QLU_ASSERT(psState, uBurstSize == 1);

    ARG asAddr[2];
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[0], &psUFInst->asSrc[1], 0, asAddr);
    ARG asData[MAX_LOAD_BURST_SIZE];
    if (!bLoad)
        for (uint32_t uChan = 0; uChan < uBurstSize; uChan++) {
            UNIFLEX_REGISTER sSrc = RegisterOfChannel(psData, uChan);
            // The loop already picks consecutive channels by number, so the operand's own swizzle
            // is dropped to keep it from redirecting them.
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
            // The data of a store follows the fixed sources, so element uChan sits uChan places
            // after them.
            SetSrcFromArg(psState, psAccess, MEM_FIXED_SOURCE_COUNT + uChan, &asData[uChan]);
        }
    }
    SetInstPredicateFromInput(psState, psAccess, psUFInst->uPredicate, 0);
    // A flat address can point into local memory or global memory, and which one is not known
    // here, so the access depends on both.
    AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_LOCALM);
    AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_MEMORY);
    SetMemAccessAttributes(psState, psUFInst, psAccess);
}

// Splits a store into 64-byte bursts in the way ConvertMemLoad does. Thirty-five 2-byte elements
// make 70 bytes: one store of 16 words, then one with a burst length of 6 bytes that takes 2
// words. Offsets start at 0, as there is no static offset operand.
void ConvertMemStore(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psUFInst)
{
    /* Bursts are counted in bytes by a 32-bit field that keeps its top 64 values. */
    const uint64_t MEMST_MAX_BYTES = 0xFFFFFFC0u;
    const uint32_t UF_FLAG_STORE_FLAG_A = 1u << 23, UF_FLAG_STORE_FLAG_B = 1u << 24;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asBase[2];
    /* Source 0 is the address's high word and source 1 its low word, as in the memory
     * atomics; the pair holds the low word first. */
    ReadAddressPair(psState, psBlock, &psUFInst->asSrc[1], &psUFInst->asSrc[0], 0, asBase);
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
    // The limit also lets the loop end: uByte climbs in steps of 64 to at most 0xFFFFFFC0, where a
    // larger total would make the next step wrap to 0.
    if (uTotal > MEMST_MAX_BYTES)
        QLU_ABORT(psState, UF_ERR_GENERIC, "MEMST stores more bytes than a store can address");
    uint32_t uTotalBytes = (uint32_t)uTotal;

    for (uint32_t uByte = 0; uByte < uTotalBytes; uByte += MEMLD_BURST_BYTES) {
        uint32_t uBurstBytes =
            uTotalBytes - uByte < MEMLD_BURST_BYTES ? uTotalBytes - uByte : MEMLD_BURST_BYTES;
        uint32_t uWords = (uBurstBytes + LONG_SIZE - 1) / LONG_SIZE;
        // Data words are numbered over the whole store, so the second burst, at byte 64, begins
        // with word 16, four registers after the first.
        uint32_t uFirstWord = uByte / LONG_SIZE;
        INST *psStore =
            EmitLoadStoreInst(psState, psBlock, NULL, NULL, false, false, uWords, LONG_SIZE, asBase,
                              uByte, QLU_SIGNEDNESS_NON_NEGATIVE, NULL, 0, QLU_SIGNEDNESS_UNKNOWN);
        SetMemBurstLength(psState, psStore, uBurstBytes);
        ApplyRangeCheck(psState, psStore, &sRange);
        AddInstMemDepWholeBuffer(psState, psStore, eBufferType);
        // The position of the data among the sources is asked of the instruction itself, after it
        // has been emitted in its final form.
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

// Names the local memory arrays as both sources and destinations of an instruction, so that it
// counts as reading and writing them. They go after the first uFirstDest destinations and
// uFirstSrc sources. Shaders other than compute are left unchanged.
void AddLocalMemoryArrays(COMPILER_STATE *psState, INST *psInst, uint32_t uFirstDest,
                          uint32_t uFirstSrc)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_COMPUTE)
        return;
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    QLU_ASSERT(psState, psCS != NULL);
    uint32_t uCount = 0;
    // The first pass only counts and the second fills, because the argument counts must be set
    // before the slots are written. With two regions to name, the instruction gets uFirstDest + 2
    // destinations and uFirstSrc + 2 sources.
    for (uint32_t uPass = 0; uPass < 2; uPass++) {
        if (uPass == 1) {
            SetDestCount(psState, psInst, uFirstDest + uCount);
            SetArgumentCount(psState, psInst, uFirstSrc + uCount);
            // The count now serves as the slot number, so it starts again from 0.
            uCount = 0;
        }
        auto Add = [&](uint32_t uArray) {
            if (uPass == 1) {
                SetSrcWholeArray(psState, psInst, uFirstSrc + uCount, uArray);
                SetDestWholeArray(psState, psInst, uFirstDest + uCount, uArray);
            }
            uCount++;
        };
        // With no separate regions a single array stands for the whole of local memory.
        if (psCS->uLocalMemRegionCount == 0) {
            Add(psCS->uSingleLocalMemArray);
            continue;
        }
        for (uint32_t uRegion = 0; uRegion < psCS->uLocalMemRegionCount; uRegion++) {
            const LOCAL_MEMORY_REGION_STATE *psLocalMem = &psCS->asLocalMem[uRegion];
            uint32_t eLocation = psLocalMem->uPlacement;
            /* The conversion runs before the regions are placed, so an unplaced region is
             * named too: the placement turns the names of regions it sends to memory into
             * unused arguments. */
            if (eLocation == LOCAL_MEMORY_LOCATION_STORE ||
                eLocation == LOCAL_MEMORY_LOCATION_UNASSIGNED)
                Add(psLocalMem->uArrayIdx);
            else
                QLU_ASSERT(psState, eLocation == LOCAL_MEMORY_LOCATION_MEMORY);
        }
    }
}

// Emits a fence followed by two IIDF instructions that differ only in their second source. All
// three carry the order and scope of the input instruction and depend on the whole memory buffer.
void ConvertCacheMod(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst)
{
    const uint32_t UF_FLAG_CACHE_MOD_A = 1u << 27, UF_FLAG_CACHE_MOD_B = 1u << 28;
    /* The widest scope is its own class for the fence. */
    const uint32_t FENCE_SCOPE_CLASS_NARROW = 1, FENCE_SCOPE_CLASS_WIDEST = 2;
    const uint32_t LDST_C11ATOMIC_SCOPE_WIDEST = 5;
    const uint32_t IDF_SECOND_FENCE_SELECTOR = 0x8000;
    uint32_t eLevel, eScope;
    GetC11AtomicOrder(psState, psInputInst, &eLevel, &eScope);

    INST *psFence = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psFence, IFENCE, 0);
    MEM_ORDERING *psOrdering = GetMemOrdering(psState, psFence);
    psOrdering->eLevel = eLevel;
    psOrdering->eScope = eScope;
    psFence->u.psMemBarrier->abFlags[0] = (psInputInst->uFlags & UF_FLAG_CACHE_MOD_A) != 0;
    psFence->u.psMemBarrier->abFlags[1] = (psInputInst->uFlags & UF_FLAG_CACHE_MOD_B) != 0;
    // Scope 5, from flag bit 13, is the highest that GetC11AtomicOrder returns, so it alone among
    // the decoded scopes gets the widest class.
    psFence->u.psMemBarrier->uWord =
        eScope < LDST_C11ATOMIC_SCOPE_WIDEST ? FENCE_SCOPE_CLASS_NARROW : FENCE_SCOPE_CLASS_WIDEST;
    AddInstMemDep(psState, psFence, LDST_BUFFER_TYPE_MEMORY, MEMDEP_WHOLE_BUFFER);
    AppendInst(psState, psCtx->psBlock, psFence);

    // Both selectors are emitted each time, 0 first and then 0x8000.
    for (uint32_t uSelector : {0u, IDF_SECOND_FENCE_SELECTOR}) {
        INST *psIdf = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psIdf, IIDF, 0);
        SetSrc(psState, psIdf, 0, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrc(psState, psIdf, 1, QLU_REGTYPE_IMMEDIATE, uSelector);
        SetSrc(psState, psIdf, 2, QLU_REGTYPE_IMMEDIATE, 0);
        AppendInst(psState, psCtx->psBlock, psIdf);
        MEM_ORDERING *psIdfOrdering = GetMemOrdering(psState, psIdf);
        psIdfOrdering->eLevel = eLevel;
        psIdfOrdering->eScope = eScope;
        psIdf->u.psIdf->bFlag = 1;
        psIdf->u.psIdf->bFlag2 = 1;
        AddInstMemDep(psState, psIdf, LDST_BUFFER_TYPE_MEMORY, MEMDEP_WHOLE_BUFFER);
    }
}

// Builds a two-word flat address. The global form is made of plain moves and a tag, while the
// local form needs an instruction that refers to the region's register array.
void ConvertMakeFlatAddress(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psUFInst)
{
    /* The high word of a flat address says which space it points into. */
    const uint32_t FLAT_ADDRESS_GLOBAL_TAG = 0x20000;
    const uint32_t FLAT_ADDRESS_SPACE_LOCAL = 1;
    CODEBLOCK *psBlock = psCtx->psBlock;
    uint32_t auChan[2], uWritten = 0;
    // The two lowest channels in the mask receive the low and the high word in that order: a mask
    // of 0b1010 puts them in Y and W. Fewer than two channels fail the assert, and further ones
    // are ignored.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH && uWritten < 2; uChan++)
        if ((psUFInst->sDest.u.byMask & (1u << uChan)) != 0)
            auChan[uWritten++] = uChan;
    QLU_ASSERT(psState, uWritten == 2);
    ARG asDest[2];
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        ConvertDestChannel(psState, psCtx, &psUFInst->sDest, auChan[uWord], &asDest[uWord]);

    if (psUFInst->eOpCode == UFOP_MKFLAT_ADRS_GLOABL) {
        ARG sLow, sHigh;
        ConvertSourceChannel(psState, psBlock, &psUFInst->asSrc[1], 0, &sLow, false, NULL, false);
        ConvertSourceChannel(psState, psBlock, &psUFInst->asSrc[0], 0, &sHigh, false, NULL, false);
        ARG sTag = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, FLAT_ADDRESS_GLOBAL_TAG);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &asDest[0], &sLow);
        // The tag is bit 17 of the high word, so a high word of 0x12 becomes 0x20012. The low word
        // is copied unchanged.
        EmitInst2Src(psState, psBlock, NULL, NULL, IOR, &asDest[1], &sHigh, &sTag);
        return;
    }
    QLU_ASSERT(psState, psUFInst->eOpCode == UFOP_MKFLAT_ADRS);
    QLU_ASSERT(psState, psUFInst->asSrc[0].eType == UFREG_TYPE_IMMEDIATE);
    QLU_ASSERT(psState, psUFInst->asSrc[0].uNum == UNIFLEX_ADDRESS_SPACE_LOCAL);
    const UNIFLEX_REGISTER sLocalMemId = psUFInst->asSrc[1];
    QLU_ASSERT(psState, sLocalMemId.eType == UFREG_TYPE_IMMEDIATE);
    UNIFLEX_REGISTER sRegion = sLocalMemId;
    // The region is given as an immediate number, but GetLocalMemoryRegion takes a register
    // operand, so the number is put into the tag of a copy.
    sRegion.uArrayTag = sLocalMemId.uNum;
    uint32_t uArray = GetLocalMemoryRegion(psState, &sRegion);
    uint32_t uRegionOffset = 0;
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    // Looks up the base of the region that owns the array. It stays 0 when there are no separate
    // regions to match.
    for (uint32_t uRegion = 0; uRegion < psCS->uLocalMemRegionCount; uRegion++)
        if (psCS->asLocalMem[uRegion].uArrayIdx == uArray)
            uRegionOffset = psCS->asLocalMem[uRegion].uBase;

    INST *psMake = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psMake, IMKFLATADDR, 2);
    SetSrc(psState, psMake, 0, QLU_REGTYPE_IMMEDIATE, FLAT_ADDRESS_SPACE_LOCAL);
    ARG sArray = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sArray.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sArray.uArrayOffset = uRegionOffset;
    SetSrcFromArg(psState, psMake, 1, &sArray);
    ARG sOffset;
    ConvertSourceChannel(psState, psBlock, &psUFInst->asSrc[2], 0, &sOffset, false, NULL, false);
    SetSrcFromArg(psState, psMake, 2, &sOffset);
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        SetDestFromArg(psState, psMake, uWord, &asDest[uWord]);
    // Appended last, so that anything the conversion of the offset adds to the block comes ahead
    // of its use.
    AppendInst(psState, psBlock, psMake);
}
