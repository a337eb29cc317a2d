/*
 * Live register sets and the per-instruction byte queries liveness rests on.
 *
 * A set is one sorted array of 64-bit words, each filed under a key made of its register
 * type's slot and its word number; register array elements share the words of the array's
 * register type, so a write through an array and a direct write of the same register meet.
 * Liveness keeps two sets per block, and the registers live across a block are few (a few
 * words' worth) however many the program numbers: stored this way a set costs a few cache
 * lines, a copy or comparison one pass over them, and a union one merge, where a tree of
 * fixed-size leaves spread over the register numbers cost a leaf and its header for every
 * stretch of numbers a live register fell in. Untracked types (immediates, hardware
 * constants, execution predicates ...) always read as live: a set can be too large, never
 * too small.
 */
#include "opt/liveset.h"

#include <string.h>

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/floathw.h"
#include "opt/fop.h"

/* Slots follow the iteration order, so that a walk of the array is a walk of the set. */
const uint32_t g_aeLivesetTypes[LIVESET_TYPE_COUNT] = {
    QLU_REGTYPE_TEMP,     QLU_REGTYPE_HWTEMP, QLU_REGTYPE_VERTEX_INPUT, QLU_REGTYPE_SHARED,
    QLU_REGTYPE_INTERNAL, QLU_REGTYPE_SLOT,   QLU_REGTYPE_OUTPUT,       QLU_REGTYPE_PREDICATE,
};

const uint32_t g_auComponentChanMask[4] = {3u, QLU_UNDEF, 12u, QLU_UNDEF};

namespace {

/* A key: the slot above the word number (a register number shifted down by 6). */
const uint32_t LIVESET_WORD_BITS = 26u;
const uint32_t LIVESET_MIN_CAPACITY = 4u;

uint32_t MakeKey(uint32_t uSlot, uint32_t uNumber)
{
    return (uSlot << LIVESET_WORD_BITS) | (uNumber >> 6);
}

uint32_t KeySlot(uint32_t uKey)
{
    return uKey >> LIVESET_WORD_BITS;
}

uint32_t KeyFirstNumber(uint32_t uKey)
{
    return (uKey & ((1u << LIVESET_WORD_BITS) - 1)) << 6;
}

uint32_t SlotOfType(uint32_t uType)
{
    for (uint32_t uSlot = 0; uSlot < LIVESET_TYPE_COUNT; uSlot++) {
        if (g_aeLivesetTypes[uSlot] == uType)
            return uSlot;
    }
    return LIVESET_TYPE_COUNT;
}

uint32_t *Keys(const REGISTER_LIVESET *psSet)
{
    return reinterpret_cast<uint32_t *>(psSet->puWords + psSet->uCapacity);
}

uint32_t BlockBytes(uint32_t uCapacity)
{
    return uCapacity * (uint32_t)(sizeof(uint64_t) + sizeof(uint32_t));
}

/* What a word the set does not store holds. */
uint64_t FillWord(const REGISTER_LIVESET *psSet, uint32_t uSlot)
{
    return ((psSet->uFilledSlots >> uSlot) & 1) != 0 ? ~0ull : 0;
}

/* The first entry whose key is not below uKey. The halving picks its side without a branch:
 * the keys a set stores are few, and a mispredicted branch at each step costs more than the
 * steps themselves. */
uint32_t LowerBound(const REGISTER_LIVESET *psSet, uint32_t uKey)
{
    uint32_t uCount = psSet->uCount;
    if (uCount == 0)
        return 0;
    const uint32_t *puKeys = Keys(psSet);
    const uint32_t *puBase = puKeys;
    while (uCount > 1) {
        uint32_t uHalf = uCount / 2;
        puBase = puBase[uHalf] < uKey ? puBase + uHalf : puBase;
        uCount -= uHalf;
    }
    return (uint32_t)(puBase - puKeys) + (*puBase < uKey ? 1u : 0u);
}

/* Room for uCount entries, keeping the first uKeep. */
void Reserve(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uCount, uint32_t uKeep)
{
    if (uCount <= psSet->uCapacity)
        return;
    uint32_t uCapacity = psSet->uCapacity > 0 ? psSet->uCapacity : LIVESET_MIN_CAPACITY;
    while (uCapacity < uCount)
        uCapacity *= 2;
    uint64_t *puWords = static_cast<uint64_t *>(PoolAlloc(psState, BlockBytes(uCapacity)));
    if (uKeep > 0) {
        memcpy(puWords, psSet->puWords, uKeep * sizeof(uint64_t));
        memcpy(reinterpret_cast<uint32_t *>(puWords + uCapacity), Keys(psSet),
               uKeep * sizeof(uint32_t));
    }
    if (psSet->puWords != NULL)
        PoolFree(psState, &psSet->puWords, BlockBytes(psSet->uCapacity));
    psSet->puWords = puWords;
    psSet->uCapacity = uCapacity;
}

/* The word filed under uKey, or the slot's fill. */
uint64_t ReadWord(const REGISTER_LIVESET *psSet, uint32_t uKey)
{
    uint32_t uPos = LowerBound(psSet, uKey);
    if (uPos < psSet->uCount && Keys(psSet)[uPos] == uKey)
        return psSet->puWords[uPos];
    return FillWord(psSet, KeySlot(uKey));
}

/* Files uWord under uKey at uPos, where LowerBound put it; a word equal to the fill is not
 * stored. */
void WriteWordAt(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uPos, uint32_t uKey,
                 uint64_t uWord)
{
    bool bStored = uPos < psSet->uCount && Keys(psSet)[uPos] == uKey;
    bool bFill = uWord == FillWord(psSet, KeySlot(uKey));
    if (bStored) {
        if (!bFill) {
            psSet->puWords[uPos] = uWord;
            return;
        }
        uint32_t uAfter = psSet->uCount - uPos - 1;
        memmove(&psSet->puWords[uPos], &psSet->puWords[uPos + 1], uAfter * sizeof(uint64_t));
        memmove(&Keys(psSet)[uPos], &Keys(psSet)[uPos + 1], uAfter * sizeof(uint32_t));
        psSet->uCount--;
        return;
    }
    if (bFill)
        return;
    Reserve(psState, psSet, psSet->uCount + 1, psSet->uCount);
    uint32_t uAfter = psSet->uCount - uPos;
    uint32_t *puKeys = Keys(psSet);
    memmove(&psSet->puWords[uPos + 1], &psSet->puWords[uPos], uAfter * sizeof(uint64_t));
    memmove(&puKeys[uPos + 1], &puKeys[uPos], uAfter * sizeof(uint32_t));
    psSet->puWords[uPos] = uWord;
    puKeys[uPos] = uKey;
    psSet->uCount++;
}

/* ORs (bLive) or clears the bits of uMask in the word filed under uKey. */
void WriteBits(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uKey, uint64_t uMask,
               bool bLive)
{
    uint32_t uPos = LowerBound(psSet, uKey);
    bool bStored = uPos < psSet->uCount && Keys(psSet)[uPos] == uKey;
    uint64_t uOld = bStored ? psSet->puWords[uPos] : FillWord(psSet, KeySlot(uKey));
    uint64_t uNew = bLive ? (uOld | uMask) : (uOld & ~uMask);
    if (uNew != uOld)
        WriteWordAt(psState, psSet, uPos, uKey, uNew);
}

void WriteBit(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uSlot, uint32_t uNumber,
              bool bLive)
{
    WriteBits(psState, psSet, MakeKey(uSlot, uNumber), 1ull << (uNumber & 63), bLive);
}

bool ReadBit(const REGISTER_LIVESET *psSet, uint32_t uSlot, uint32_t uNumber)
{
    return ((ReadWord(psSet, MakeKey(uSlot, uNumber)) >> (uNumber & 63)) & 1) != 0;
}

/* The entries of one slot: [*puFirst, *puEnd). */
void SlotRange(const REGISTER_LIVESET *psSet, uint32_t uSlot, uint32_t *puFirst, uint32_t *puEnd)
{
    *puFirst = LowerBound(psSet, uSlot << LIVESET_WORD_BITS);
    *puEnd = LowerBound(psSet, (uSlot + 1) << LIVESET_WORD_BITS);
}

uint64_t ApplyOp(uint32_t uOp, uint64_t uA, uint64_t uB)
{
    switch (uOp) {
    case LIVESET_OP_INTERSECT:
        return uA & uB;
    case LIVESET_OP_UNION:
        return uA | uB;
    default:
        return uA & ~uB;
    }
}

/* Drops the entries that hold their slot's fill, keeping the order. */
void DropFillWords(REGISTER_LIVESET *psSet)
{
    uint32_t *puKeys = Keys(psSet);
    uint32_t uOut = 0;
    for (uint32_t uIn = 0; uIn < psSet->uCount; uIn++) {
        if (psSet->puWords[uIn] == FillWord(psSet, KeySlot(puKeys[uIn])))
            continue;
        psSet->puWords[uOut] = psSet->puWords[uIn];
        puKeys[uOut] = puKeys[uIn];
        uOut++;
    }
    psSet->uCount = uOut;
}

/* The slot and register number that hold a register's bit; false when it has none. */
bool RegisterBit(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber, uint32_t uArrayOffset,
                 uint32_t *puSlot, uint32_t *puBit)
{
    if (uType == QLU_REGTYPE_REGARRAY) {
        uint32_t uArrayNum = uNumber, uElement = uArrayOffset;
        QLU_ASSERT(psState, uArrayNum < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayNum];
        QLU_ASSERT(psState, psArray != NULL);
        if (uElement >= psArray->uNumRegs || psArray->uRegType == QLU_REGTYPE_OUTPUT)
            return false;
        uType = psArray->uRegType;
        uNumber = psArray->uBaseReg + uElement;
    }
    *puSlot = SlotOfType(uType);
    *puBit = uNumber;
    return *puSlot < LIVESET_TYPE_COUNT;
}

} // namespace

void LiveSet_InitTypes(COMPILER_STATE *, REGISTER_LIVESET *psSet)
{
    psSet->puWords = NULL;
    psSet->uCount = 0;
    psSet->uCapacity = 0;
    psSet->uFilledSlots = 0;
}

void LiveSet_Init(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet != NULL)
        LiveSet_InitTypes(psState, psSet);
}

void LiveSet_DeinitTypes(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet->puWords != NULL)
        PoolFree(psState, &psSet->puWords, BlockBytes(psSet->uCapacity));
    LiveSet_InitTypes(psState, psSet);
}

void LiveSet_Deinit(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet != NULL)
        LiveSet_DeinitTypes(psState, psSet);
}

void LiveSet_Clear(COMPILER_STATE *, REGISTER_LIVESET *psSet)
{
    psSet->uCount = 0;
    psSet->uFilledSlots = 0;
}

void LiveSet_FillType(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType)
{
    uint32_t uSlot = SlotOfType(uType);
    QLU_ASSERT(psState, uSlot < LIVESET_TYPE_COUNT);
    uint32_t uFirst, uEnd;
    SlotRange(psSet, uSlot, &uFirst, &uEnd);
    if (uEnd > uFirst) {
        uint32_t uAfter = psSet->uCount - uEnd;
        memmove(&psSet->puWords[uFirst], &psSet->puWords[uEnd], uAfter * sizeof(uint64_t));
        memmove(&Keys(psSet)[uFirst], &Keys(psSet)[uEnd], uAfter * sizeof(uint32_t));
        psSet->uCount -= uEnd - uFirst;
    }
    psSet->uFilledSlots |= 1u << uSlot;
}

REGISTER_LIVESET *LiveSet_Alloc(COMPILER_STATE *psState)
{
    REGISTER_LIVESET *psSet =
        static_cast<REGISTER_LIVESET *>(PoolAlloc(psState, sizeof(REGISTER_LIVESET)));
    LiveSet_InitTypes(psState, psSet);
    return psSet;
}

void LiveSet_Free(COMPILER_STATE *psState, REGISTER_LIVESET *psSet)
{
    if (psSet == NULL)
        return;
    LiveSet_DeinitTypes(psState, psSet);
    PoolFree(psState, &psSet, sizeof(REGISTER_LIVESET));
}

void LiveSet_CopyTypes(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                       REGISTER_LIVESET *psDest)
{
    if (psSource == psDest)
        return;
    Reserve(psState, psDest, psSource->uCount, 0);
    if (psSource->uCount > 0) {
        memcpy(psDest->puWords, psSource->puWords, psSource->uCount * sizeof(uint64_t));
        memcpy(Keys(psDest), Keys(psSource), psSource->uCount * sizeof(uint32_t));
    }
    psDest->uCount = psSource->uCount;
    psDest->uFilledSlots = psSource->uFilledSlots;
}

void LiveSet_Copy(COMPILER_STATE *psState, const REGISTER_LIVESET *psSource,
                  REGISTER_LIVESET *psDest)
{
    if (psSource != NULL && psDest != NULL)
        LiveSet_CopyTypes(psState, psSource, psDest);
}

void LiveSet_Combine(COMPILER_STATE *psState, REGISTER_LIVESET *psDest,
                     const REGISTER_LIVESET *psOther, uint32_t uOp)
{
    QLU_ASSERT(psState, uOp == LIVESET_OP_INTERSECT || uOp == LIVESET_OP_UNION ||
                            uOp == LIVESET_OP_DIFFERENCE);
    if (psDest == psOther) {
        if (uOp == LIVESET_OP_DIFFERENCE)
            LiveSet_Clear(psState, psDest);
        return;
    }
    /* The keys the other set adds, then a merge from the back into the room they need: the
     * destination's entries move only towards the end, so none is overwritten unread. */
    const uint32_t *puOtherKeys = Keys(psOther);
    uint32_t uExtra = 0;
    for (uint32_t uA = 0, uB = 0; uB < psOther->uCount; uB++) {
        while (uA < psDest->uCount && Keys(psDest)[uA] < puOtherKeys[uB])
            uA++;
        if (uA == psDest->uCount || Keys(psDest)[uA] != puOtherKeys[uB])
            uExtra++;
    }
    uint32_t uFilled = 0;
    for (uint32_t uSlot = 0; uSlot < LIVESET_TYPE_COUNT; uSlot++)
        if (ApplyOp(uOp, FillWord(psDest, uSlot), FillWord(psOther, uSlot)) != 0)
            uFilled |= 1u << uSlot;
    uint32_t uTotal = psDest->uCount + uExtra;
    Reserve(psState, psDest, uTotal, psDest->uCount);
    uint32_t *puKeys = Keys(psDest);
    uint64_t *puWords = psDest->puWords;
    int64_t iA = (int64_t)psDest->uCount - 1, iB = (int64_t)psOther->uCount - 1;
    for (int64_t iOut = (int64_t)uTotal - 1; iOut >= 0; iOut--) {
        uint32_t uKey;
        uint64_t uWordA, uWordB;
        if (iB < 0 || (iA >= 0 && puKeys[iA] > puOtherKeys[iB])) {
            uKey = puKeys[iA];
            uWordA = puWords[iA--];
            uWordB = FillWord(psOther, KeySlot(uKey));
        } else if (iA < 0 || puKeys[iA] < puOtherKeys[iB]) {
            uKey = puOtherKeys[iB];
            uWordA = FillWord(psDest, KeySlot(uKey));
            uWordB = psOther->puWords[iB--];
        } else {
            uKey = puKeys[iA];
            uWordA = puWords[iA--];
            uWordB = psOther->puWords[iB--];
        }
        puKeys[iOut] = uKey;
        puWords[iOut] = ApplyOp(uOp, uWordA, uWordB);
    }
    psDest->uCount = uTotal;
    psDest->uFilledSlots = uFilled;
    if (uOp != LIVESET_OP_UNION || uFilled != 0)
        DropFillWords(psDest);
}

void LiveSet_Union(COMPILER_STATE *psState, REGISTER_LIVESET *psDest,
                   const REGISTER_LIVESET *psOther)
{
    LiveSet_Combine(psState, psDest, psOther, LIVESET_OP_UNION);
}

bool LiveSet_Equal(COMPILER_STATE *, const REGISTER_LIVESET *psA, const REGISTER_LIVESET *psB)
{
    /* Neither set stores a word that holds its fill, so equal sets store the same entries. */
    return psA->uFilledSlots == psB->uFilledSlots && psA->uCount == psB->uCount &&
           (psA->uCount == 0 ||
            (memcmp(Keys(psA), Keys(psB), psA->uCount * sizeof(uint32_t)) == 0 &&
             memcmp(psA->puWords, psB->puWords, psA->uCount * sizeof(uint64_t)) == 0));
}

bool LiveSet_IsDisjoint(COMPILER_STATE *, const REGISTER_LIVESET *psA, const REGISTER_LIVESET *psB)
{
    if ((psA->uFilledSlots & psB->uFilledSlots) != 0)
        return false;
    for (uint32_t uA = 0; uA < psA->uCount; uA++) {
        uint32_t uKey = Keys(psA)[uA];
        if ((psA->puWords[uA] & ReadWord(psB, uKey)) != 0)
            return false;
    }
    for (uint32_t uB = 0; uB < psB->uCount; uB++) {
        uint32_t uKey = Keys(psB)[uB];
        if ((psB->puWords[uB] & FillWord(psA, KeySlot(uKey))) != 0)
            return false;
    }
    return true;
}

uint32_t LiveSet_CountDifference(COMPILER_STATE *psState, const REGISTER_LIVESET *psBase,
                                 const REGISTER_LIVESET *psSubtract, uint32_t uType)
{
    uint32_t uSlot = SlotOfType(uType);
    QLU_ASSERT(psState, uSlot < LIVESET_TYPE_COUNT);
    uint32_t uFirst, uEnd;
    SlotRange(psBase, uSlot, &uFirst, &uEnd);
    uint32_t uCount = 0;
    for (uint32_t uPos = uFirst; uPos < uEnd; uPos++)
        uCount += static_cast<uint32_t>(__builtin_popcountll(
            psBase->puWords[uPos] & ~ReadWord(psSubtract, Keys(psBase)[uPos])));
    return uCount;
}

void LiveSet_ForEachInDifference(COMPILER_STATE *psState, const REGISTER_LIVESET *psBase,
                                 const REGISTER_LIVESET *psSubtract, uint32_t uType,
                                 void (*pfnVisit)(void *pvContext, uint32_t uNumber),
                                 void *pvContext)
{
    uint32_t uSlot = SlotOfType(uType);
    QLU_ASSERT(psState, uSlot < LIVESET_TYPE_COUNT);
    uint32_t uFirst, uEnd;
    SlotRange(psBase, uSlot, &uFirst, &uEnd);
    for (uint32_t uPos = uFirst; uPos < uEnd; uPos++) {
        uint32_t uKey = Keys(psBase)[uPos];
        uint64_t uWord = psBase->puWords[uPos];
        if (psSubtract != NULL)
            uWord &= ~ReadWord(psSubtract, uKey);
        for (; uWord != 0; uWord &= uWord - 1)
            pfnVisit(pvContext,
                     KeyFirstNumber(uKey) + static_cast<uint32_t>(__builtin_ctzll(uWord)));
    }
}

void LiveSet_ReadTypeBits(COMPILER_STATE *, const REGISTER_LIVESET *psSet, uint32_t uType,
                          uint32_t uCount, std::vector<bool> *pabBits)
{
    uint32_t uSlot = SlotOfType(uType);
    /* A type without bits reads as live; a word the set does not store reads as the fill. */
    pabBits->assign(uCount, uSlot == LIVESET_TYPE_COUNT || FillWord(psSet, uSlot) != 0);
    if (uSlot == LIVESET_TYPE_COUNT)
        return;
    uint32_t uFirst, uEnd;
    SlotRange(psSet, uSlot, &uFirst, &uEnd);
    for (uint32_t uPos = uFirst; uPos < uEnd; uPos++) {
        uint32_t uFirstNumber = KeyFirstNumber(Keys(psSet)[uPos]);
        uint64_t uWord = psSet->puWords[uPos];
        for (uint32_t uBit = 0; uBit < 64 && uFirstNumber + uBit < uCount; uBit++)
            (*pabBits)[uFirstNumber + uBit] = ((uWord >> uBit) & 1) != 0;
    }
}

void LiveSet_ClearSortedRegisters(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                                  const std::vector<uint32_t> &auNumbers)
{
    uint32_t uSlot = SlotOfType(uType);
    if (uSlot == LIVESET_TYPE_COUNT || auNumbers.empty())
        return;
    /* Clearing a bit of a word the set does not store changes nothing unless its fill is
     * live; then every register is cleared on its own. */
    if (FillWord(psSet, uSlot) != 0) {
        for (uint32_t uNumber : auNumbers)
            WriteBit(psState, psSet, uSlot, uNumber, false);
        return;
    }
    uint32_t uFirst, uEnd;
    SlotRange(psSet, uSlot, &uFirst, &uEnd);
    size_t uNext = 0;
    bool bEmptied = false;
    for (uint32_t uPos = uFirst; uPos < uEnd && uNext < auNumbers.size(); uPos++) {
        uint32_t uFirstNumber = KeyFirstNumber(Keys(psSet)[uPos]);
        while (uNext < auNumbers.size() && auNumbers[uNext] < uFirstNumber)
            uNext++;
        for (; uNext < auNumbers.size() && auNumbers[uNext] - uFirstNumber < 64; uNext++)
            psSet->puWords[uPos] &= ~(1ull << (auNumbers[uNext] - uFirstNumber));
        bEmptied |= psSet->puWords[uPos] == 0;
    }
    if (bEmptied)
        DropFillWords(psSet);
}

bool LiveSet_CheckRegisterBit(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                              uint32_t uType, uint32_t uNumber, uint32_t uArrayOffset)
{
    uint32_t uSlot, uBit;
    if (!RegisterBit(psState, uType, uNumber, uArrayOffset, &uSlot, &uBit))
        return true;
    return ReadBit(psSet, uSlot, uBit);
}

bool LiveSet_CheckRegister(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet, uint32_t uType,
                           uint32_t uNumber, uint32_t uArrayOffset)
{
    if (uType == QLU_REGTYPE_UNUSEDDEST)
        return false;
    return LiveSet_CheckRegisterBit(psState, psSet, uType, uNumber, uArrayOffset);
}

static void WriteRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                          uint32_t uNumber, uint32_t uArrayOffset, bool bLive)
{
    uint32_t uSlot, uBit;
    if (RegisterBit(psState, uType, uNumber, uArrayOffset, &uSlot, &uBit))
        WriteBit(psState, psSet, uSlot, uBit, bLive);
}

void LiveSet_SetRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                         uint32_t uNumber, uint32_t uArrayOffset)
{
    WriteRegister(psState, psSet, uType, uNumber, uArrayOffset, true);
}

void LiveSet_ClearRegister(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                           uint32_t uNumber, uint32_t uArrayOffset)
{
    WriteRegister(psState, psSet, uType, uNumber, uArrayOffset, false);
}

bool LiveSet_MoveLiveTemp(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uFrom,
                          uint32_t uTo, bool *pbToWasLive)
{
    uint32_t uSlot = SlotOfType(QLU_REGTYPE_TEMP);
    uint32_t uFromKey = MakeKey(uSlot, uFrom), uToKey = MakeKey(uSlot, uTo);
    uint64_t uFromBit = 1ull << (uFrom & 63), uToBit = 1ull << (uTo & 63);
    uint32_t uPos = LowerBound(psSet, uFromKey);
    bool bStored = uPos < psSet->uCount && Keys(psSet)[uPos] == uFromKey;
    uint64_t uWord = bStored ? psSet->puWords[uPos] : FillWord(psSet, uSlot);
    if ((uWord & uFromBit) == 0)
        return false;
    if (uFromKey == uToKey) {
        /* One word: no entry comes or goes unless it ends up holding the fill. */
        *pbToWasLive = (uWord & uToBit) != 0;
        WriteWordAt(psState, psSet, uPos, uFromKey, (uWord & ~uFromBit) | uToBit);
        return true;
    }
    WriteWordAt(psState, psSet, uPos, uFromKey, uWord & ~uFromBit);
    uint32_t uToPos = LowerBound(psSet, uToKey);
    bool bToStored = uToPos < psSet->uCount && Keys(psSet)[uToPos] == uToKey;
    uint64_t uToWord = bToStored ? psSet->puWords[uToPos] : FillWord(psSet, uSlot);
    *pbToWasLive = (uToWord & uToBit) != 0;
    if (!*pbToWasLive)
        WriteWordAt(psState, psSet, uToPos, uToKey, uToWord | uToBit);
    return true;
}

void LiveSet_SetArg(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg)
{
    LiveSet_SetRegister(psState, psSet, psArg->uType, psArg->uNumber, psArg->uArrayOffset);
}

void LiveSet_ClearRegisterList(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                               REGISTER_LIVESET *psSet)
{
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        LiveSet_ClearRegister(psState, psSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg],
                              0);
}

/* The registers an indexed argument may reach: a slot and a range of numbers in it.
 * False when it reaches no tracked register (bUntrackedLive: whether that
 * means "always live"). */
static bool GetIndexedRange(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puSlot,
                            uint32_t *puFirst, uint32_t *puCount, bool *pbUntrackedLive)
{
    *pbUntrackedLive = false;
    switch (psArg->uType) {
    case QLU_REGTYPE_COEFFICIENT:
        return false;
    case QLU_REGTYPE_SHARED:
        QLU_ASSERT(psState, psState->psSAOffsets != NULL);
        *puSlot = SlotOfType(QLU_REGTYPE_SHARED);
        *puFirst = psState->psSAOffsets->uInRegisterConstantOffset;
        *puCount = psState->psSAOffsets->uInRegisterConstantLimit;
        return true;
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY: {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        QLU_ASSERT(psState, psArray != NULL);
        *puSlot = SlotOfType(psArray->uRegType);
        if (*puSlot == LIVESET_TYPE_COUNT) {
            *pbUntrackedLive = true;
            return false;
        }
        *puFirst = psArray->uBaseReg;
        *puCount = psArray->uNumRegs;
        return true;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "indexed argument of an unexpected register type");
    }
}

void LiveSet_SetArgOrArray(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const ARG *psArg,
                           bool bIndexed)
{
    if (!bIndexed) {
        LiveSet_SetArg(psState, psSet, psArg);
        return;
    }
    uint32_t uSlot, uFirst, uCount;
    bool bUntrackedLive;
    if (!GetIndexedRange(psState, psArg, &uSlot, &uFirst, &uCount, &bUntrackedLive) || uCount == 0)
        return;
    /* A word at a time. */
    uint64_t uEnd = (uint64_t)uFirst + uCount;
    for (uint64_t uNumber = uFirst; uNumber < uEnd;) {
        uint64_t uWordEnd = (uNumber | 63) + 1;
        uint64_t uStop = uWordEnd < uEnd ? uWordEnd : uEnd;
        uint32_t uLow = (uint32_t)(uNumber & 63), uBits = (uint32_t)(uStop - uNumber);
        uint64_t uMask = (uBits == 64 ? ~0ull : ((1ull << uBits) - 1)) << uLow;
        WriteBits(psState, psSet, MakeKey(uSlot, (uint32_t)uNumber), uMask, true);
        uNumber = uStop;
    }
}

bool LiveSet_IsArgOrArrayLive(COMPILER_STATE *psState, const REGISTER_LIVESET *psSet,
                              const ARG *psArg, bool bIndexed)
{
    if (!bIndexed) {
        if (psArg->uType == QLU_REGTYPE_UNUSEDDEST)
            return false;
        return LiveSet_CheckRegisterBit(psState, psSet, psArg->uType, psArg->uNumber,
                                        psArg->uArrayOffset);
    }
    uint32_t uSlot, uFirst, uCount;
    bool bUntrackedLive;
    if (!GetIndexedRange(psState, psArg, &uSlot, &uFirst, &uCount, &bUntrackedLive))
        return bUntrackedLive;
    for (uint32_t uReg = 0; uReg < uCount; uReg++) {
        if (ReadBit(psSet, uSlot, uFirst + uReg))
            return true;
    }
    return false;
}

/* ---- Iteration ---- */

/* Moves to the first stored word at or after uPos that has a bit left, or to the end. */
static void LiveSetIterator_Settle(LIVESET_ITERATOR *psIter, uint32_t uPos)
{
    const REGISTER_LIVESET *psSet = psIter->psSet;
    for (; uPos < psIter->uEnd; uPos++) {
        uint64_t uWord = psSet->puWords[uPos];
        if (uWord == 0)
            continue;
        uint32_t uKey = Keys(psSet)[uPos];
        psIter->uPos = uPos;
        psIter->uRest = uWord;
        psIter->uTypeIndex = KeySlot(uKey);
        psIter->uWordBase = KeyFirstNumber(uKey);
        psIter->uNumber = psIter->uWordBase + static_cast<uint32_t>(__builtin_ctzll(uWord));
        return;
    }
    psIter->uPos = psIter->uEnd;
    psIter->uRest = 0;
    psIter->uTypeIndex = LIVESET_TYPE_COUNT;
}

static void LiveSetIterator_Start(LIVESET_ITERATOR *psIter, uint32_t uFirst, uint32_t uEnd)
{
    psIter->uEnd = uEnd;
    LiveSetIterator_Settle(psIter, uFirst);
}

void LiveSetIterator_Init(COMPILER_STATE *psState, REGISTER_LIVESET *psSet,
                          LIVESET_ITERATOR *psIter)
{
    psIter->psState = psState;
    psIter->psSet = psSet;
    LiveSetIterator_Start(psIter, 0, psSet->uCount);
}

void LiveSetIterator_InitType(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t uType,
                              LIVESET_ITERATOR *psIter)
{
    uint32_t uSlot = SlotOfType(uType);
    QLU_ASSERT(psState, uSlot < LIVESET_TYPE_COUNT);
    psIter->psState = psState;
    psIter->psSet = psSet;
    uint32_t uFirst, uEnd;
    SlotRange(psSet, uSlot, &uFirst, &uEnd);
    LiveSetIterator_Start(psIter, uFirst, uEnd);
}

bool LiveSetIterator_Continue(const LIVESET_ITERATOR *psIter)
{
    return psIter->uTypeIndex < LIVESET_TYPE_COUNT;
}

void LiveSetIterator_Next(LIVESET_ITERATOR *psIter)
{
    psIter->uRest &= psIter->uRest - 1;
    if (psIter->uRest != 0)
        psIter->uNumber = psIter->uWordBase + static_cast<uint32_t>(__builtin_ctzll(psIter->uRest));
    else
        LiveSetIterator_Settle(psIter, psIter->uPos + 1);
}

uint32_t LiveSetIterator_CurrentType(const LIVESET_ITERATOR *psIter)
{
    return g_aeLivesetTypes[psIter->uTypeIndex];
}

uint32_t LiveSetIterator_CurrentNumber(const LIVESET_ITERATOR *psIter)
{
    return psIter->uNumber;
}

/* ---- Bytes an instruction reads ---- */

/* The bytes of a 32-bit word that are not zero. */
static uint32_t NonZeroBytes(uint32_t uValue)
{
    uint32_t uMask = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++) {
        if ((uValue >> (8 * uByte)) & 0xFFu)
            uMask |= 1u << uByte;
    }
    return uMask;
}

static uint32_t ShiftSourceChans(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    uint32_t uShift;
    if (uArg != 0 || !IsImmediateSrc(psState, &psInst->asArg[1], &uShift))
        return LIVE_CHANS_ALL;
    uShift &= 31u;
    /* A left shift never reads the top bytes it pushes out; a right shift
     * never reads the bottom ones. */
    uint32_t uRead = psInst->eOpcode == ISHL ? 0xFFFFFFFFu >> uShift : 0xFFFFFFFFu << uShift;
    return NonZeroBytes(uRead);
}

static uint32_t Add64SourceChans(const INST *psInst, uint32_t uArg, COMPILER_STATE *psState)
{
    if ((uArg % 2) == 0)
        return LIVE_CHANS_ALL;
    if (psInst->uDestCount > 1 && psInst->abDestLive[1])
        return LIVE_CHANS_ALL;
    return GetSourceAbsolute(psState, psInst, uArg - 1) ? LIVE_CHANS_ALL : 0;
}

namespace {

/* What the factors of a blend call each of its three inputs: the colour and alpha factor types
 * that read it. */
typedef struct _BLEND_INPUT {
    uint32_t eColourType;
    uint32_t eAlphaType;
    uint32_t eFormat;
    bool bColourNeeded;
    bool bAlphaNeeded;
    bool bSaturatedAlphaReads; /* the saturated source-alpha factor reads its alpha */
} BLEND_INPUT;

/* Sources of IPSB_BLEND: the source colour, the constant colour and the destination colour,
 * two registers each; the one after them is read whole. */
const uint32_t BLEND_INPUT_REGISTERS = 2;
const uint32_t BLEND_WHOLE_ARGINDEX = 6;

bool FactorReads(const BLEND_FACTOR *psFactor)
{
    return psFactor->eType != QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO || psFactor->bComplement;
}

/*
 * The bytes of one blend source that the blend reads: which channels of its input the factors
 * and operations need, then where those channels sit in the source register. Sources 0 to 3
 * hold half-precision channels; the destination colour has the output's format. The byte flag
 * is taken as the source colour's always-read flag.
 */
uint32_t GetPSBBlendLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    if (uArg == BLEND_WHOLE_ARGINDEX)
        return LIVE_CHANS_ALL;
    const PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
    const PIXEL_BLEND *psBlend = &psParams->sBlend;
    uint32_t uChanCount = psParams->uChanCount;
    QLU_ASSERT(psState, uChanCount <= 4);
    bool bHasAlpha = uChanCount > 3;
    bool bAlwaysRead = psParams->bFlag != 0;
    BLEND_INPUT sInput;
    switch (uArg / BLEND_INPUT_REGISTERS) {
    case 0:
        sInput = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR,
                  QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA,
                  FLOAT_FMT_F16,
                  bAlwaysRead || FactorReads(&psBlend->sSrcColourFactor),
                  bHasAlpha && (bAlwaysRead || FactorReads(&psBlend->sSrcAlphaFactor)),
                  true};
        break;
    case 1:
        sInput = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR,
                  QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA,
                  FLOAT_FMT_F16,
                  false,
                  false,
                  false};
        break;
    case 2: {
        /* Only for a UNORM8 output do the factors and operations decide what is read. */
        bool bUnorm = psParams->ePOutFmt == FLOAT_FMT_UNORM8;
        const uint32_t eMinOperation = 3;
        sInput = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR,
                  QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA,
                  psParams->ePOutFmt,
                  !bUnorm || psBlend->eColourOperation == eMinOperation ||
                      FactorReads(&psBlend->sDestColourFactor),
                  bHasAlpha && (!bUnorm || psBlend->eAlphaOperation == eMinOperation ||
                                FactorReads(&psBlend->sDestAlphaFactor)),
                  true};
        break;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an IPSB_BLEND source past the destination colour");
    }
    uint32_t aeColourTypes[] = {psBlend->sSrcColourFactor.eType, psBlend->sDestColourFactor.eType};
    uint32_t aeAlphaTypes[] = {psBlend->sSrcAlphaFactor.eType, psBlend->sDestAlphaFactor.eType};
    bool bAlphaFactorReads = false;
    for (uint32_t uFactor = 0; uFactor < 2; uFactor++) {
        uint32_t eColour = aeColourTypes[uFactor], eAlpha = aeAlphaTypes[uFactor];
        sInput.bColourNeeded |= eColour == sInput.eColourType;
        sInput.bAlphaNeeded |=
            eColour == sInput.eAlphaType ||
            (sInput.bSaturatedAlphaReads && eColour == QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT);
        bAlphaFactorReads |= eAlpha == sInput.eColourType || eAlpha == sInput.eAlphaType;
    }
    uint32_t uChans = sInput.bColourNeeded ? ((1u << uChanCount) - 1) & 7u : 0;
    if (sInput.bAlphaNeeded || (bHasAlpha && bAlphaFactorReads))
        uChans |= 8u;
    uint32_t uRegister = uArg % BLEND_INPUT_REGISTERS;
    if (sInput.eFormat == FLOAT_FMT_F16) {
        uint32_t uPair = (uChans >> (2 * uRegister)) & 3u;
        return ((uPair & 1u) != 0 ? 3u : 0u) | ((uPair & 2u) != 0 ? 12u : 0u);
    }
    QLU_ASSERT(psState, sInput.eFormat == FLOAT_FMT_UNORM8);
    return uRegister == 0 ? uChans : 0u;
}

} // namespace

static uint32_t GetOpcodeLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    switch (g_psInstDesc[psInst->eOpcode].eType) {
    case QLU_INST_TYPE_PHI:
        return psInst->u.psPhi->uLiveBytes;
    case QLU_INST_TYPE_FOP:
        return GetFOPLiveChansInArg(psState, psInst, uArg);
    case QLU_INST_TYPE_MOV:
        return GetLiveBytesInDest(psState, psInst, 0);
    case QLU_INST_TYPE_INT8ALU: {
        uint32_t uComponent = GetComponentSelect(psState, psInst, uArg);
        QLU_ASSERT(psState, uComponent <= 3);
        return 1u << uComponent;
    }
    case QLU_INST_TYPE_INT16ALU: {
        uint32_t uComponent = GetComponentSelect(psState, psInst, uArg);
        QLU_ASSERT(psState, uComponent <= 3 && g_auComponentChanMask[uComponent] != QLU_UNDEF);
        return g_auComponentChanMask[uComponent];
    }
    default:
        break;
    }

    switch (psInst->eOpcode) {
    case IELEMMOV: {
        uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
        uint32_t uElem = GetElemMovByteMask(psState, psInst);
        if (uArg == 0)
            return uLive & uElem;
        QLU_ASSERT(psState, uArg == 1);
        return uLive & ~uElem & LIVE_CHANS_ALL;
    }
    case IIDXLOAD:
    case IIDXSTORE:
        if (uArg == 0) {
            uint32_t uTotalCopySize = GetIdxRWCopySize(psState, psInst);
            QLU_ASSERT(psState, uTotalCopySize <= LONG_SIZE);
            return (1u << uTotalCopySize) - 1;
        }
        return uArg <= 2 ? 3u : LIVE_CHANS_ALL;
    case IPCKF16F32: {
        uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
        uint32_t uWritten = GetPCKF16F32DestMask(psState, psInst);
        if (uArg == 0)
            return uLive & ~uWritten & LIVE_CHANS_ALL;
        QLU_ASSERT(psState, uArg == 1);
        return (uLive & uWritten) != 0 ? LIVE_CHANS_ALL : 0;
    }
    case ISHL:
    case ISHR:
        return ShiftSourceChans(psState, psInst, uArg);
    case IAND: {
        QLU_ASSERT(psState, uArg < 2);
        uint32_t uValue;
        if (IsImmediateSrc(psState, &psInst->asArg[1 - uArg], &uValue))
            return NonZeroBytes(uValue);
        return LIVE_CHANS_ALL;
    }
    case IASR16:
        return uArg == 0 ? 3u : LIVE_CHANS_ALL;
    case IADD64:
    case IUADD6432:
    case ISADD6432:
        return Add64SourceChans(psInst, uArg, psState);
    case IUNPCKU32U16:
    case IUNPCKS32S16:
    case IUCOMPMASK16:
    case IICOMPMASK16:
    case IUCOMP16:
    case IICOMP16:
    case IIDIV16:
        return 3u;
    case IUCOMPMASK8:
    case IICOMPMASK8:
    case IUCOMP8:
    case IICOMP8:
        return 1u;
    case IPSB_BLEND:
        return GetPSBBlendLiveChansInArg(psState, psInst, uArg);
    case IFNRM:
        if (uArg == 3)
            return psInst->uDestCount == 4 && psInst->abDestLive[3] ? LIVE_CHANS_ALL : 0;
        return LIVE_CHANS_ALL;
    default:
        /* Every other instruction reads whole registers, as far as is known
         * here: reading too much only keeps a value alive longer. */
        return LIVE_CHANS_ALL;
    }
}

uint32_t GetLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    if (psInst->eOpcode == ICALL) {
        FUNC *psTarget = psInst->u.psCall->psTarget;
        QLU_ASSERT(psState, uArg < psTarget->sIn.uCount);
        return psTarget->sIn.asArray[uArg].uChanMask;
    }
    if (psInst->eOpcode == IEMIT)
        return LIVE_CHANS_ALL;
    return GetOpcodeLiveChansInArg(psState, psInst, uArg);
}

uint32_t GetSourceChanMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx)
{
    return GetLiveChansInArg(psState, psInst, uSrcIdx);
}

uint32_t GetOldDestLiveBytes(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    /* Only a predicated write, or a write that names the value it keeps,
     * lets the old value show through. */
    bool bPredicated = psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY;
    bool bKeepsOldValue = psInst->apsOldDest != NULL && psInst->apsOldDest[uDestIdx] != NULL;
    if (!bPredicated && !bKeepsOldValue)
        return 0;
    return GetLiveBytesInDest(psState, psInst, uDestIdx);
}
