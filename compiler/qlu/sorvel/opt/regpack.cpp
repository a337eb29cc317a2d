/*
 * Hardware constant registers.
 */
#include "opt/regpack.h"

#include "cfg/cfg.h"
#include "data/rbtree.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "opt/simplifiers.h"
#include "regalloc/regalloc.h"
#include "usedef.h"
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>

#include "inst.h"

/* Byte selects index the four bytes of a 32-bit constant. */
static const uint32_t HW_CONST_LAST_BYTE_SELECT = 3;

// Tries the constants in index order and, for each, the byte selects 0, uByteStep, 2 x uByteStep
// and so on up to 3; the first match wins. With mask 0xFF, step 1 and value 0x3F, a constant of
// 0x3F800000 yields 0x00, 0x00, 0x80 and then 0x3F, so it matches at select 3. Returns QLU_UNDEF
// when nothing matches.
uint32_t FindHardwareConstantEx(COMPILER_STATE *psState, uint32_t uValue, uint32_t uMask,
                                uint32_t uCount, uint32_t uByteStep, uint32_t *puByteSelect)
{
    QLU_ASSERT(psState, uCount <= ISA_C_ECOUNT);
    // With a step of 0 the select would stay at 0 and the inner loop would not end for a constant
    // that does not match.
    QLU_ASSERT(psState, uByteStep > 0);
    for (uint32_t uConstIdx = 0; uConstIdx < uCount; uConstIdx++) {
        uint32_t uConst = GetHardwareConstantValue(psState, uConstIdx);
        /* A select of 4 would shift by the whole word: stop at the last byte. */
        for (uint32_t uSelect = 0; uSelect <= HW_CONST_LAST_BYTE_SELECT; uSelect += uByteStep) {
            // The XOR leaves a bit set wherever the two words differ and the mask drops the bits
            // the caller does not care about. The shift brings in zeros from the top, so a mask
            // wider than the remaining bytes compares those upper bits with zero.
            if ((((uConst >> (8 * uSelect)) ^ uValue) & uMask) != 0)
                continue;
            // A caller that passes no pointer cannot learn the select, so for it a match is
            // acceptable at select 0 only.
            if (puByteSelect != NULL)
                *puByteSelect = uSelect;
            else
                QLU_ASSERT(psState, uSelect == 0);
            return uConstIdx;
        }
    }
    return QLU_UNDEF;
}

// The step of 4 leaves the select loop after select 0, so whole words are compared and the missing
// select pointer is allowed.
uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue)
{
    return FindHardwareConstantEx(psState, uValue, 0xFFFFFFFFu, ISA_C_ECOUNT, 4, NULL);
}

// The float is matched by its bit pattern, not by numeric comparison: 0.0 and -0.0 are different
// constants here, and a NaN can match if its bits are the same.
uint32_t FindHardwareConstantF32(COMPILER_STATE *psState, float fValue)
{
    uint32_t uBits;
    // Copying the bytes reads the float's bits without breaking the aliasing rules, as a pointer
    // cast would.
    memcpy(&uBits, &fValue, sizeof(uBits));
    return FindHardwareConstant(psState, uBits);
}

// Looks the temporary up in the map that AddConstCalcResult fills for driver-loaded results and
// DropConstCalcResult clears. AddConstCalcResult does not enter calculated results, so their
// temporaries are not found through it. Before the map exists the answer is false, and on a miss
// *ppsResult is set to NULL.
bool FindConstCalcResult(COMPILER_STATE *psState, uint32_t uTempNum, SAPROG_RESULT **ppsResult)
{
    RBTREE *psMap = psState->sConstCalcProg.psInRegisterConstSharedRegister;
    SAPROG_RESULT *psResult =
        psMap != NULL ? (SAPROG_RESULT *)IntermediateRegisterMapGet(psMap, uTempNum) : NULL;
    if (ppsResult != NULL)
        *ppsResult = psResult;
    return psResult != NULL;
}

/* Buffers whose words are described by range records share classes. */
#define CONST_BUFFER_CLASS_RANGE_LOW 31u
// Both ends of the range are inclusive in GetConstBufferClass.
#define CONST_BUFFER_CLASS_RANGE_HIGH 39u
#define CONST_BUFFER_CLASS_RANGED 43u
#define CONST_BUFFER_CLASS_PLAIN 40u

// The class depends on the format first. A buffer word or buffer range from buffer 35 is in class
// 43 and one from buffer 3 is in class 40, while a constant of another format from buffer 35 keeps
// its own buffer number, 35, as its class.
uint32_t GetConstBufferClass(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst)
{
    QLU_ASSERT(psState, psConst != NULL);
    QLU_ASSERT(psState, psConst->uSrcBuffer < QLU_CONSTBUFFERID_COUNT);
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_BUFFER_WORD ||
        psConst->eFormat == INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE) {
        bool bRanged = psConst->uSrcBuffer >= CONST_BUFFER_CLASS_RANGE_LOW &&
                       psConst->uSrcBuffer <= CONST_BUFFER_CLASS_RANGE_HIGH;
        return bRanged ? CONST_BUFFER_CLASS_RANGED : CONST_BUFFER_CLASS_PLAIN;
    }
    return psConst->uSrcBuffer;
}

/*
 * In-register constants and the results of the constant-calculation program.
 *
 * Values the same for every instance live in shared registers: loaded by the
 * driver (literals, buffer words) or computed once by the secondary program.
 * Each such value is a SAPROG_RESULT bound through fixed registers of the
 * secondary program to the temporary that stands for it; the shared-register
 * budget is counted here and handed out by the reservations of SHADD_SET.
 */

namespace {

/*
 * The three record lists here (results, driver-loaded results, constants)
 * are doubly linked through links of their own; LINKS gives the record's
 * previous and next fields.
 */
template <typename T, typename LINKS>
void DListAppend(T **ppsHead, T **ppsTail, T *psItem, LINKS fnLinks)
{
    // The item's old links are overwritten without being followed, so it must not still be on a
    // list that uses the same links.
    fnLinks(psItem).first = *ppsTail;
    fnLinks(psItem).second = NULL;
    // An empty list has no tail, so the new item becomes the head as well.
    if (*ppsTail != NULL)
        fnLinks(*ppsTail).second = psItem;
    else
        *ppsHead = psItem;
    *ppsTail = psItem;
}

// A missing neighbour means the item is at that end, so the head or tail moves instead of a
// neighbour's link. The item must be on this very list. Its own links keep their old values after
// removal.
template <typename T, typename LINKS>
void DListRemove(T **ppsHead, T **ppsTail, T *psItem, LINKS fnLinks)
{
    T *psPrev = fnLinks(psItem).first, *psNext = fnLinks(psItem).second;
    if (psPrev != NULL)
        fnLinks(psPrev).second = psNext;
    else
        *ppsHead = psNext;
    if (psNext != NULL)
        fnLinks(psNext).first = psPrev;
    else
        *ppsTail = psPrev;
}

// The members are references to the record's own link fields, so an assignment through them
// changes the record. This lets one pair of list routines serve a record that is on several lists
// at once, each list with its own accessor.
template <typename T> struct LINK_REFS {
    T *&first;
    T *&second;
};

LINK_REFS<SAPROG_RESULT> ResultLinks(SAPROG_RESULT *psResult)
{
    return {psResult->sListEntry.psPrev, psResult->sListEntry.psNext};
}

// A driver-loaded result is on the main result list and on this one at the same time, which is why
// it needs a second pair of links.
LINK_REFS<SAPROG_RESULT> DriverLoadedLinks(SAPROG_RESULT *psResult)
{
    return {psResult->sDriverLoadedEntry.psPrev, psResult->sDriverLoadedEntry.psNext};
}

LINK_REFS<IN_REGISTER_CONST> ConstLinks(IN_REGISTER_CONST *psConst)
{
    return {psConst->psPrev, psConst->psNext};
}

CONST_CALC_PROG *CalcProg(COMPILER_STATE *psState)
{
    return &psState->sConstCalcProg;
}

// Once this holds, register numbers are fixed: a new driver-loaded result takes its number on
// creation, and dropping a result can lower the register count only from the top.
bool SharedNumbersAssigned(const COMPILER_STATE *psState)
{
    return (psState->uFlags & QLU_FLAGS_ASSIGNED_SHARED_REGNUMS) != 0;
}

// Once this holds, InitArgFromConst names hardware registers instead of temporaries, and
// LookupInRegisterConstants reuses constants but adds none.
bool SecondaryRegistersAssigned(const COMPILER_STATE *psState)
{
    return (psState->uFlags & QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED) != 0;
}

// Ties one shared register of the secondary program to the temporary uTemp. For an element of a
// range, the register array and the offset in it are recorded too, and InitArgFromConst later
// names the value by them.
FIXED_REG *AddResultFixedReg(COMPILER_STATE *psState, uint32_t eLocation, uint32_t uHwNum,
                             uint32_t uTemp, bool bPartOfRange, uint32_t uArrayNum,
                             uint32_t uArrayOffset)
{
    FIXED_REG *psFixedReg =
        AddFixedReg(psState, PROGRAM_SECONDARY, eLocation, QLU_REGTYPE_SHARED, uHwNum, 1);
    psFixedReg->uVRegType = QLU_REGTYPE_TEMP;
    psFixedReg->auVRegNum[0] = uTemp;
    if (bPartOfRange) {
        psFixedReg->uRegArrayIdx = uArrayNum;
        psFixedReg->uRegArrayOffset = uArrayOffset;
    }
    // An input register brings the value into the temporary, so it counts as a definition; an
    // output register reads the temporary, so it counts as a use. FreeResultFixedReg must undo the
    // same kind of entry.
    if (eLocation == FIXED_REG_LOCATION_INPUT)
        UseDefAddFixedRegDef(psState, psFixedReg, 0);
    else
        UseDefAddFixedRegUse(psState, psFixedReg, 0);
    return psFixedReg;
}

// A calculated result has no input register, so its output register answers. Where both exist,
// AddConstCalcResult made them with the same temporary, array position and requested number, so
// either one describes the result.
const FIXED_REG *ResultFixedReg(const SAPROG_RESULT *psResult)
{
    return psResult->psInFixedReg != NULL ? psResult->psInFixedReg : psResult->psOutFixedReg;
}

// Accepts NULL because a calculated result has no input register.
void FreeResultFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    if (psFixedReg == NULL)
        return;
    // The use-def entry refers to the fixed register, so it has to go before the register is
    // freed.
    if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT)
        UseDefDropFixedRegDef(psState, psFixedReg, 0);
    else
        UseDefDropFixedRegUse(psState, psFixedReg, 0);
    FreeFixedReg(psState, psFixedReg);
}

LINK_REFS<SAPROG_RESULT> RangeLinks(SAPROG_RESULT *psResult)
{
    return {psResult->sRangeEntry.psPrev, psResult->sRangeEntry.psNext};
}

LINK_REFS<CONST_RANGE> ConstRangeLinks(CONST_RANGE *psRange)
{
    return {psRange->sListEntry.psPrev, psRange->sListEntry.psNext};
}

// A result belongs to one range at most. It is appended at the tail, so the order of these calls
// becomes the order of the range's elements, which RangeHoldsValues compares against ascending
// offsets.
void LinkRangeResult(COMPILER_STATE *psState, CONST_RANGE *psRange, SAPROG_RESULT *psResult)
{
    QLU_ASSERT(psState, psResult->psRange == NULL);
    DListAppend(&psRange->psResultHead, &psRange->psResultTail, psResult, RangeLinks);
    psRange->uResultCount++;
    psResult->psRange = psRange;
}

// The result must be in a range: its psRange is followed without a test. The result itself lives
// on and can be linked to a range again.
void UnlinkRangeResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult)
{
    CONST_RANGE *psRange = psResult->psRange;
    QLU_ASSERT(psState, psRange->uResultCount > 0);
    DListRemove(&psRange->psResultHead, &psRange->psResultTail, psResult, RangeLinks);
    psRange->uResultCount--;
    psResult->psRange = NULL;
}

} // namespace

// Makes the record, binds it to uTemp through fixed registers and enters it in the lists, map and
// register groups that exist at this time. A driver-loaded result gets an input and an output
// register; a calculated one gets only the output, since instructions of the secondary program
// define it. Each result adds one to uConstSharedRegCount, and a calculated one also adds one to
// uNumInstResults. The budget is not tested here for results that take no number yet.
SAPROG_RESULT *AddConstCalcResult(COMPILER_STATE *psState, uint32_t uTemp, uint32_t eType,
                                  bool bPartOfRange, uint32_t uArrayNum, uint32_t uArrayOffset)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    QLU_ASSERT(psState,
               eType == SAPROG_RESULT_TYPE_CALC || eType == SAPROG_RESULT_TYPE_DRIVERLOADED);
    uint32_t uHwNum = ANY_REG_NUMBER;
    // After numbering, a driver-loaded value needs its final register at once. In the other cases
    // the number stays open as ANY_REG_NUMBER.
    if (SharedNumbersAssigned(psState) && eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
        // Asking to take the register, not just to test, means that a full window ends in
        // AbortInRegisterConstantLimit.
        bool bTaken = AllocSharedHwRegs(psState, 1, &uHwNum, NULL);
        QLU_ASSERT(psState, bTaken);
    }
    SAPROG_RESULT *psResult = (SAPROG_RESULT *)PoolAlloc(psState, sizeof(SAPROG_RESULT));
    memset(psResult, 0, sizeof(*psResult));
    if (eType != SAPROG_RESULT_TYPE_CALC)
        psResult->psInFixedReg = AddResultFixedReg(psState, FIXED_REG_LOCATION_INPUT, uHwNum, uTemp,
                                                   bPartOfRange, uArrayNum, uArrayOffset);
    psResult->psOutFixedReg = AddResultFixedReg(psState, FIXED_REG_LOCATION_OUTPUT, uHwNum, uTemp,
                                                bPartOfRange, uArrayNum, uArrayOffset);
    psResult->bPartOfRange = bPartOfRange ? 1 : 0;
    psResult->uNumHwRegisters = 1;
    psResult->eType = eType;
    if (eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
        DListAppend(&psProg->psDriverLoadedHead, &psProg->psDriverLoadedTail, psResult,
                    DriverLoadedLinks);
        // The map may not exist yet; then the result is reachable through the lists only.
        if (psProg->psInRegisterConstSharedRegister != NULL)
            IntermediateRegisterMapSet(psState, psProg->psInRegisterConstSharedRegister, uTemp,
                                       psResult);
    }
    /* A result made once the groups are set up is bound in its group as the
     * set-up binds the others. That holds for an element of a range too (a
     * switch's jump table is reserved while shared registers are numbered):
     * the allocator takes a group with a bound member to be bound at its head. */
    if (psState->psRegisterGroups != NULL) {
        REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, uTemp);
        // The output register is used for the binding because both types of result have one.
        psNode->psFixedReg = psResult->psOutFixedReg;
        psNode->uFixedRegOffset = 0;
        VREGISTER *psVReg = bPartOfRange ? GetVRegister(psState, QLU_REGTYPE_REGARRAY, uArrayNum)
                                         : GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
        // Leaves the shared bank as the single register type the allocator may choose. For an
        // element of a range the restriction is put on the whole array.
        if (psVReg != NULL)
            psVReg->sValidHwRegisterMask = 1u << QLU_REGTYPE_SHARED;
    }
    DListAppend(&psProg->psResultHead, &psProg->psResultTail, psResult, ResultLinks);
    psProg->uNumResults++;
    if (eType == SAPROG_RESULT_TYPE_CALC)
        psProg->uNumInstResults++;
    // The value is the same for every instance, so its register is marked uniform; an element of a
    // range marks the array that holds it.
    if (bPartOfRange)
        SetRegisterUniform(psState, QLU_REGTYPE_REGARRAY, uArrayNum);
    else
        SetRegisterUniform(psState, QLU_REGTYPE_TEMP, uTemp);
    psProg->uConstSharedRegCount++;
    return psResult;
}

// Detaches the whole list so that the caller can put the results back in another order with
// ReturnConstCalcResult. The counts are not touched, so each result must come back. The records
// remain chained through sListEntry.psNext, which the return clears, so a caller must read the
// next record before returning the current one.
SAPROG_RESULT *TakeConstCalcResultList(COMPILER_STATE *psState)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    SAPROG_RESULT *psHead = psProg->psResultHead;
    psProg->psResultHead = psProg->psResultTail = NULL;
    return psHead;
}

// Appends at the tail: the order of the calls becomes the new list order. No count changes, as the
// result was still counted while it was detached.
void ReturnConstCalcResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    psResult->sListEntry.psPrev = psResult->sListEntry.psNext = NULL;
    DListAppend(&psProg->psResultHead, &psProg->psResultTail, psResult, ResultLinks);
}

// Only the head and tail are cleared and nothing is returned, so the caller must already hold the
// constants it means to hand back through ReturnInRegisterConst. uInRegisterConstantCount keeps
// its value meanwhile.
void TakeInRegisterConstList(COMPILER_STATE *psState)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    psProg->psInRegisterConstHead = psProg->psInRegisterConstTail = NULL;
}

// The order in which constants come back matters beyond this list: RunMatches follows psNext to
// recognise values that sit in successive constants.
void ReturnInRegisterConst(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    psConst->psPrev = psConst->psNext = NULL;
    DListAppend(&psProg->psInRegisterConstHead, &psProg->psInRegisterConstTail, psConst,
                ConstLinks);
}

// The budget is not tested here; the SHADD_SET callers do that with SHAdd_CanAdd before they
// reserve.
uint32_t AddConstCalcResultTemp(COMPILER_STATE *psState)
{
    uint32_t uTemp = GetNextTempRegister(psState);
    AddConstCalcResult(psState, uTemp, SAPROG_RESULT_TYPE_CALC, false, QLU_UNDEF, 0);
    return uTemp;
}

// Searches by the identity of the fixed register, not by its number, and returns NULL if no result
// on the list has it as its output. The cost grows with the number of results.
SAPROG_RESULT *FindResultForOutput(COMPILER_STATE *psState, const FIXED_REG *psFixedReg)
{
    for (SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != NULL;
         psResult = psResult->sListEntry.psNext) {
        if (psResult->psOutFixedReg == psFixedReg)
            return psResult;
    }
    return NULL;
}

// Takes the result out of each structure that can point to it, then frees its fixed registers and
// the record. A driver constant bound to it survives with psResult cleared. The pointer must not
// be used afterwards.
void DropConstCalcResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    uint32_t uWindowStart = psState->psSAOffsets->uInRegisterConstantOffset;
    if (SharedNumbersAssigned(psState)) {
        const FIXED_REG *psFixedReg = ResultFixedReg(psResult);
        QLU_ASSERT(psState, psFixedReg->sPReg.uType == QLU_REGTYPE_SHARED);
        QLU_ASSERT(psState, psFixedReg->sPReg.uNumber >= uWindowStart);
        // Before numbering, the count simply falls. After it, a register in the middle leaves a
        // hole that stays counted. With a window starting at 20 and a count of 8, the result in
        // register 27 has offset 7 and 7 + 1 = 8, so it is topmost; the one in register 24 gives 5
        // and the count stays 8.
        uint32_t uOffset = psFixedReg->sPReg.uNumber - uWindowStart;
        QLU_ASSERT(psState, uOffset + psResult->uNumHwRegisters <= psProg->uConstSharedRegCount);
        /* Only the topmost registers can be given back. */
        if (uOffset + psResult->uNumHwRegisters == psProg->uConstSharedRegCount) {
            QLU_ASSERT(psState, psResult == psProg->psResultTail);
            // The count does not go below uMinConstSharedRegCount, even if the topmost registers
            // are no longer used.
            if (psProg->uConstSharedRegCount - psResult->uNumHwRegisters >=
                psProg->uMinConstSharedRegCount)
                psProg->uConstSharedRegCount -= psResult->uNumHwRegisters;
        }
    } else {
        QLU_ASSERT(psState, psProg->uConstSharedRegCount >= psResult->uNumHwRegisters);
        psProg->uConstSharedRegCount -= psResult->uNumHwRegisters;
    }

    DListRemove(&psProg->psResultHead, &psProg->psResultTail, psResult, ResultLinks);
    QLU_ASSERT(psState, psProg->uNumResults > 0);
    psProg->uNumResults--;

    if (psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
        // The range's list runs through this record, so the result has to leave it before the
        // record is freed.
        if (psResult->psRange != NULL)
            UnlinkRangeResult(psState, psResult);
        // The constant points back at the result. Clearing that pointer lets
        // DropInRegisterConstant go on using the constant after this call.
        if (psResult->psDriverConst != NULL) {
            QLU_ASSERT(psState, psResult->psDriverConst->psResult == psResult);
            psResult->psDriverConst->psResult = NULL;
        }
        DListRemove(&psProg->psDriverLoadedHead, &psProg->psDriverLoadedTail, psResult,
                    DriverLoadedLinks);
        const FIXED_REG *psFixedReg = ResultFixedReg(psResult);
        // Setting NULL makes FindConstCalcResult miss for this temporary from now on.
        if (psProg->psInRegisterConstSharedRegister != NULL &&
            psFixedReg->uVRegType == QLU_REGTYPE_TEMP && psFixedReg->uConsecutiveRegsCount == 1)
            IntermediateRegisterMapSet(psState, psProg->psInRegisterConstSharedRegister,
                                       psFixedReg->auVRegNum[0], NULL);
    } else {
        QLU_ASSERT(psState, psResult->eType == SAPROG_RESULT_TYPE_CALC);
        QLU_ASSERT(psState, psProg->uNumInstResults > 0);
        psProg->uNumInstResults--;
    }
    if (psState->psRegisterGroups != NULL) {
        // The binding is cleared only if it is one of this result's own fixed registers; a group
        // bound to something else keeps its binding. This must come before the registers are
        // freed, since the comparison and the lookup both need them.
        REGISTER_GROUP *psNode = FindRegisterGroup(psState, ResultFixedReg(psResult)->auVRegNum[0]);
        if (psNode != NULL && (psNode->psFixedReg == psResult->psOutFixedReg ||
                               psNode->psFixedReg == psResult->psInFixedReg)) {
            psNode->psFixedReg = NULL;
            psNode->uFixedRegOffset = QLU_UNDEF;
        }
    }
    FreeResultFixedReg(psState, psResult->psInFixedReg);
    FreeResultFixedReg(psState, psResult->psOutFixedReg);
    PoolFree(psState, &psResult, sizeof(SAPROG_RESULT));
}

// Adds a new constant and its driver-loaded result on every call; looking for an existing one is
// left to callers such as LookupInRegisterConstants. With uReg undefined a fresh temporary is
// made, and with uArray defined the constant becomes element uArrayOffset of that array. Once
// shared registers are numbered, a full window aborts the compilation.
IN_REGISTER_CONST *GetOrAddBufferConstant(COMPILER_STATE *psState, uint32_t uNum, uint32_t eFormat,
                                          uint32_t uBuffer, uint32_t uReg, uint32_t uArray,
                                          uint32_t uArrayOffset, uint32_t *puRegOut)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
    QLU_ASSERT(psState, uBuffer < QLU_CONSTBUFFERID_COUNT);
    // The first use of the undefined buffer, possible only after numbering, sets a flag. From then
    // on, static constants added after numbering are also recorded under that buffer instead of
    // the static one.
    if (uBuffer == UF_CONSTBUFFERID_QLU_UNDEF) {
        QLU_ASSERT(psState, SharedNumbersAssigned(psState));
        psState->bUndefConstsBufferInUse = 1;
    } else if (uBuffer == UF_CONSTBUFFERID_STATIC && SharedNumbersAssigned(psState) &&
               psState->bUndefConstsBufferInUse) {
        uBuffer = UF_CONSTBUFFERID_QLU_UNDEF;
    }
    if (uReg == QLU_UNDEF)
        uReg = GetNextTempRegister(psState);
    bool bPartOfRange = uArray != QLU_UNDEF;
    SAPROG_RESULT *psResult = AddConstCalcResult(psState, uReg, SAPROG_RESULT_TYPE_DRIVERLOADED,
                                                 bPartOfRange, uArray, uArrayOffset);
    IN_REGISTER_CONST *psConst = (IN_REGISTER_CONST *)PoolAlloc(psState, sizeof(IN_REGISTER_CONST));
    memset(psConst, 0, sizeof(*psConst));
    psConst->eFormat = eFormat;
    psConst->uNum = uNum;
    psConst->uSrcBuffer = uBuffer;
    psConst->psResult = psResult;
    // Constant and result point at each other; dropping either one relies on both links.
    psResult->psDriverConst = psConst;
    DListAppend(&psProg->psInRegisterConstHead, &psProg->psInRegisterConstTail, psConst,
                ConstLinks);
    psProg->uInRegisterConstantCount++;
    // Static constants are also indexed by value. The map holds the first constant with a value
    // and later ones hang off psNextSameValue, oldest first: adding 5 twice leaves the first in
    // the map and the second as its successor. Constants of other formats are not indexed here, as
    // their uNum is not the value itself.
    if (eFormat == INREGISTER_CONST_FORMAT_STATIC) {
        if (psProg->psValueMap == NULL)
            psProg->psValueMap = IntermediateRegisterMapCreate(psState);
        IN_REGISTER_CONST *psFirst =
            (IN_REGISTER_CONST *)IntermediateRegisterMapGet(psProg->psValueMap, uNum);
        if (psFirst == NULL) {
            IntermediateRegisterMapSet(psState, psProg->psValueMap, uNum, psConst);
        } else {
            while (psFirst->psNextSameValue != NULL)
                psFirst = psFirst->psNextSameValue;
            psFirst->psNextSameValue = psConst;
        }
    }
    if (puRegOut != NULL)
        *puRegOut = uReg;
    return psConst;
}

// Undoes GetOrAddBufferConstant: the constant leaves its buffer's range list, loses its result,
// leaves the value map and the main list, and is then freed. The result goes with it if it still
// has one.
void DropInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    // uSrcBuffer may be any number below QLU_CONSTBUFFERID_COUNT, but only those below
    // UF_CONSTBUFFERID_COUNT have an entry in asConstantBuffer, so the index is tested first.
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE &&
        psConst->uSrcBuffer < UF_CONSTBUFFERID_COUNT) {
        // Walking the address of each link lets the first element and a later one be unlinked by
        // the same assignment. A constant that is not on the list is simply not found.
        IN_REGISTER_CONST **ppsLink =
            &psState->asConstantBuffer[psConst->uSrcBuffer].psRangeConstList;
        while (*ppsLink != NULL && *ppsLink != psConst)
            ppsLink = &(*ppsLink)->psNextRangeConst;
        if (*ppsLink != NULL)
            *ppsLink = psConst->psNextRangeConst;
    }
    if (psConst->psResult != NULL)
        DropConstCalcResult(psState, psConst->psResult);
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_STATIC && psProg->psValueMap != NULL) {
        IN_REGISTER_CONST *psFirst =
            (IN_REGISTER_CONST *)IntermediateRegisterMapGet(psProg->psValueMap, psConst->uNum);
        // If the constant is the one in the map, its successor with the same value takes its
        // place. Without a successor the entry becomes NULL, which a lookup reads as no such
        // constant.
        if (psFirst == psConst) {
            IntermediateRegisterMapSet(psState, psProg->psValueMap, psConst->uNum,
                                       psConst->psNextSameValue);
        } else {
            while (psFirst != NULL && psFirst->psNextSameValue != psConst)
                psFirst = psFirst->psNextSameValue;
            if (psFirst != NULL)
                psFirst->psNextSameValue = psConst->psNextSameValue;
        }
    }
    DListRemove(&psProg->psInRegisterConstHead, &psProg->psInRegisterConstTail, psConst,
                ConstLinks);
    QLU_ASSERT(psState, psProg->uInRegisterConstantCount > 0);
    psProg->uInRegisterConstantCount--;
    PoolFree(psState, &psConst, sizeof(IN_REGISTER_CONST));
}

// Returns true only if the constant was dropped, and then psConst is no longer valid. A constant
// with live channels stays. The constant must be a single temporary with a result; the assertions
// do not allow other shapes.
bool DropUnusedInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst)
{
    const FIXED_REG *psFixedReg = ResultFixedReg(psConst->psResult);
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
    QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
    USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
    if (psChain != NULL && UseDefChainGetLiveChanMask(psState, psChain) != 0)
        return false;
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_KEEP)
        return false;
    // An unused constant in the pending state survives and settles into the KEEP format, so later
    // calls keep it as well.
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_KEEP_PENDING) {
        psConst->eFormat = INREGISTER_CONST_FORMAT_KEEP;
        return false;
    }
    DropInRegisterConstant(psState, psConst);
    return true;
}

// Names the constant in the form that fits the stage of compilation: the hardware register once
// secondary registers are assigned, before that the array element if it belongs to a range,
// otherwise the temporary. An operand made early is therefore not the same as one made late for
// the same constant.
void InitArgFromConst(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst, ARG *psArgOut)
{
    const FIXED_REG *psFixedReg = ResultFixedReg(psConst->psResult);
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
    InitArg(psArgOut);
    if (SecondaryRegistersAssigned(psState)) {
        psArgOut->uType = psFixedReg->sPReg.uType;
        psArgOut->uNumber = psFixedReg->sPReg.uNumber;
        return;
    }
    psArgOut->uType = psFixedReg->uVRegType;
    psArgOut->uNumber = psFixedReg->auVRegNum[0];
    // The range element replaces the temporary set just above, because the value must be addressed
    // through its array.
    if (psFixedReg->uRegArrayIdx != QLU_UNDEF) {
        psArgOut->uType = QLU_REGTYPE_REGARRAY;
        psArgOut->uNumber = psFixedReg->uRegArrayIdx;
        psArgOut->uArrayOffset = psFixedReg->uRegArrayOffset;
    }
}

void AbortInRegisterConstantLimit(COMPILER_STATE *psState)
{
    QLU_ABORT(psState, UF_ERR_GENERIC,
              "The program's constants need more shared registers than the in-register "
              "constant limit allows.");
}

// Answers whether uCount consecutive registers fit in the window. With puTest it reports the first
// number without reserving; with puTake it reserves, and aborts if they do not fit. For a window
// starting at 16 with limit 8 and next number 22, a count of 2 ends at 24 and fits, while a count
// of 3 does not.
bool AllocSharedHwRegs(COMPILER_STATE *psState, uint32_t uCount, uint32_t *puTake, uint32_t *puTest)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    uint32_t uWindowStart = psState->psSAOffsets->uInRegisterConstantOffset;
    // The counter may still lie below the window; numbering starts at the window's first register.
    if (psProg->uNextSharedRegisterHardwareNum < uWindowStart)
        psProg->uNextSharedRegisterHardwareNum = uWindowStart;
    uint32_t uNext = psProg->uNextSharedRegisterHardwareNum;
    // The sums are made in 64 bits so that a large count cannot wrap around and appear to fit.
    bool bFits =
        (uint64_t)uNext + uCount <= (uint64_t)uWindowStart + psProg->uInRegisterConstantLimit;
    if (puTest != NULL)
        *puTest = uNext;
    if (puTake != NULL) {
        if (!bFits)
            AbortInRegisterConstantLimit(psState);
        *puTake = uNext;
        psProg->uNextSharedRegisterHardwareNum = uNext + uCount;
    }
    return bFits;
}

// Only asks; nothing is reserved. *puFirstHwNum is the number the first register would get, or
// QLU_UNDEF while numbers are still open, and it is not written if the numbers have run out.
bool CanAddSharedRegs(COMPILER_STATE *psState, uint32_t uCount, uint32_t *puFirstHwNum)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    uint32_t uFirst = QLU_UNDEF;
    // After numbering both tests are needed: DropConstCalcResult can lower the register count, but
    // it does not move the next free number back.
    if (SharedNumbersAssigned(psState) && !AllocSharedHwRegs(psState, uCount, NULL, &uFirst))
        return false;
    if (puFirstHwNum != NULL)
        *puFirstHwNum = uFirst;
    return (uint64_t)psProg->uConstSharedRegCount + uCount <= psProg->uInRegisterConstantLimit;
}

/* The calculated-result budget is the shared-register window above the
 * in-register constant offset (uSharedRegisterLimit). */
bool SHAdd_CanAdd(COMPILER_STATE *psState, const SHADD_SET *psSet)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    // Asks for one result more than the set has already reserved but not yet created. With a limit
    // of 10, 7 registers counted and 2 reserved, 7 + 2 + 1 = 10 still passes; after one more
    // SHAdd_Add the answer is no. A calculated result must fit in both budgets.
    return (uint64_t)psProg->uConstSharedRegCount + psSet->uNewSHCount + 1 <=
               psProg->uInRegisterConstantLimit &&
           (uint64_t)psProg->uNumInstResults + psSet->uNewCCResultCount + 1 <=
               psProg->uSharedRegisterLimit;
}

// Reserves without testing, so SHAdd_CanAdd has to be asked before each call.
void SHAdd_Add(COMPILER_STATE *, SHADD_SET *psSet)
{
    psSet->uNewSHCount++;
    psSet->uNewCCResultCount++;
}

// The reservation is given up just before the result is created and counted in the program, so the
// sum that SHAdd_CanAdd tests does not change.
static void SHAdd_Consume(COMPILER_STATE *psState, SHADD_SET *psSet)
{
    QLU_ASSERT(psState, psSet->uNewSHCount > 0 && psSet->uNewCCResultCount > 0);
    psSet->uNewSHCount--;
    psSet->uNewCCResultCount--;
}

void SHAdd_NewSharedTemp(COMPILER_STATE *psState, SHADD_SET *psSet, ARG *psArgOut)
{
    SHAdd_Consume(psState, psSet);
    InitArg(psArgOut);
    psArgOut->uType = QLU_REGTYPE_TEMP;
    psArgOut->uNumber = AddConstCalcResultTemp(psState);
}

// For a temporary that exists already, where SHAdd_NewSharedTemp would make a new one. It uses up
// one reservation in the same way.
void SHAdd_AddResult(COMPILER_STATE *psState, SHADD_SET *psSet, const ARG *psTemp)
{
    SHAdd_Consume(psState, psSet);
    QLU_ASSERT(psState, psTemp->uType == QLU_REGTYPE_TEMP);
    AddConstCalcResult(psState, psTemp->uNumber, SAPROG_RESULT_TYPE_CALC, false, QLU_UNDEF, 0);
}

// Copies the model's number, format and buffer into a new constant with its own temporary, outside
// any range.
void SHAdd_NewBufferConstant(COMPILER_STATE *psState, SHADD_SET *psSet,
                             const IN_REGISTER_CONST *psModel, ARG *psArgOut)
{
    QLU_ASSERT(psState, psSet->uNewSHCount >= 1);
    // Only the shared-register reservation is used up. The constant is driver-loaded and does not
    // count among the calculated results, so uNewCCResultCount stays as it is.
    psSet->uNewSHCount--;
    IN_REGISTER_CONST *psConst =
        GetOrAddBufferConstant(psState, psModel->uNum, psModel->eFormat, psModel->uSrcBuffer,
                               QLU_UNDEF, QLU_UNDEF, 0, NULL);
    InitArgFromConst(psState, psConst, psArgOut);
}

// Reserves and uses a single register in one go, with a set of its own. If extraction of constant
// calculations is off or the budget is full, it returns false and leaves *psArgOut untouched.
bool TryAllocSharedTemp(COMPILER_STATE *psState, ARG *psArgOut)
{
    SHADD_SET sSet = {0, 0};
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 || !SHAdd_CanAdd(psState, &sSet))
        return false;
    SHAdd_Add(psState, &sSet);
    SHAdd_NewSharedTemp(psState, &sSet, psArgOut);
    return true;
}

namespace {

/* The k-th constant after psFirst in creation order holds value k of the run
 * and its temporary is the k-th group member after psFirst's. */
bool RunMatches(COMPILER_STATE *psState, const IN_REGISTER_CONST *psFirst, const uint32_t *auValues,
                uint32_t uCount)
{
    const REGISTER_GROUP *psNode =
        FindRegisterGroup(psState, ResultFixedReg(psFirst->psResult)->auVRegNum[0]);
    const IN_REGISTER_CONST *psConst = psFirst;
    // Starts at 1 because the caller found psFirst by value 0 in the value map.
    for (uint32_t uValue = 1; uValue < uCount; uValue++) {
        psConst = psConst->psNext;
        psNode = psNode != NULL ? psNode->psNext : NULL;
        if (psConst == NULL || psNode == NULL || psConst->psResult == NULL)
            return false;
        // The next constant created and the next member of the register group must be the same
        // temporary. If they differ, the values are not known to lie in successive registers and
        // the run is refused.
        if (ResultFixedReg(psConst->psResult)->auVRegNum[0] != psNode->uRegister)
            return false;
        uint32_t uHeld;
        // A static constant carries its value in uNum. An F32 constant of the static buffer
        // carries a position instead: uNum 10 is looked up as entry 10 / 4 = 2, component 10 % 4 =
        // 2. Any other constant has no value known here.
        if (psConst->eFormat == INREGISTER_CONST_FORMAT_STATIC)
            uHeld = psConst->uNum;
        else if (psConst->eFormat != INREGISTER_CONST_FORMAT_F32 ||
                 psConst->uSrcBuffer != UF_CONSTBUFFERID_STATIC ||
                 !GetStaticConstantValue(psState, psConst->uNum / 4, psConst->uNum % 4, &uHeld))
            return false;
        if (uHeld != auValues[uValue])
            return false;
    }
    return true;
}

} // namespace

// Finds uCount values in successive in-register constants, or adds them. It returns false only if
// they are neither present nor addable. A single value matches any static constant that holds it,
// while a longer run must also pass RunMatches.
bool LookupInRegisterConstants(COMPILER_STATE *psState, const uint32_t *auValues, uint32_t uCount,
                               uint32_t *puFirstRegNum, IN_REGISTER_CONST **apsConstsOut,
                               ARG *asArgsOut)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    QLU_ASSERT(psState, uCount >= 1);
    IN_REGISTER_CONST *psFound = NULL;
    if (psProg->psValueMap != NULL) {
        // Every constant with the first value is tried, since the value may be held several times
        // and perhaps only one copy is followed by the rest of the run.
        for (IN_REGISTER_CONST *psCandidate =
                 (IN_REGISTER_CONST *)IntermediateRegisterMapGet(psProg->psValueMap, auValues[0]);
             psCandidate != NULL && psFound == NULL; psCandidate = psCandidate->psNextSameValue)
            if (uCount == 1 || RunMatches(psState, psCandidate, auValues, uCount))
                psFound = psCandidate;
    }
    if (psFound != NULL) {
        // A reused constant has a register number to report only once shared registers are
        // numbered.
        if (puFirstRegNum != NULL)
            *puFirstRegNum = SharedNumbersAssigned(psState)
                                 ? ResultFixedReg(psFound->psResult)->sPReg.uNumber
                                 : QLU_UNDEF;
        const IN_REGISTER_CONST *psConst = psFound;
        for (uint32_t uValue = 0; uValue < uCount; uValue++, psConst = psConst->psNext) {
            if (asArgsOut != NULL)
                InitArgFromConst(psState, psConst, &asArgsOut[uValue]);
            // NULL tells the caller that this constant existed before, so there is no new one to
            // deal with.
            if (apsConstsOut != NULL)
                apsConstsOut[uValue] = NULL;
        }
        return true;
    }
    uint32_t uFirst = QLU_UNDEF;
    // No constant can be added once the secondary program's registers are assigned, nor when the
    // budget or the numbers do not suffice for the whole run. The test comes before the first
    // addition, so a refused run leaves nothing behind.
    if (SecondaryRegistersAssigned(psState) || !CanAddSharedRegs(psState, uCount, &uFirst))
        return false;
    if (puFirstRegNum != NULL)
        *puFirstRegNum = uFirst;
    // Without asArgsOut the call is only a question: it returns true if the values could be added,
    // but creates nothing and leaves apsConstsOut unwritten.
    if (asArgsOut != NULL) {
        for (uint32_t uValue = 0; uValue < uCount; uValue++) {
            // Adding the values one after the other makes them successive on the constant list, as
            // RunMatches needs to find them again.
            IN_REGISTER_CONST *psConst =
                GetOrAddBufferConstant(psState, auValues[uValue], INREGISTER_CONST_FORMAT_STATIC,
                                       UF_CONSTBUFFERID_STATIC, QLU_UNDEF, QLU_UNDEF, 0, NULL);
            InitArgFromConst(psState, psConst, &asArgsOut[uValue]);
            if (apsConstsOut != NULL)
                apsConstsOut[uValue] = psConst;
        }
    }
    return true;
}

bool LookupInRegisterConstant(COMPILER_STATE *psState, uint32_t uValue, uint32_t *puRegNum,
                              ARG *psArgOut)
{
    return LookupInRegisterConstants(psState, &uValue, 1, puRegNum, NULL, psArgOut);
}

/*
 * Constant buffers, constant ranges and constant loads.
 *
 * The constant-packing pass moves the words of constant buffers that every
 * instance reads alike into shared registers; a word read with a dynamic
 * index goes into a constant range, a register array of in-register
 * constants. What is not packed stays in memory: the load becomes a memory
 * load from the buffer's base address, and the dwords it reads are recorded
 * so that the driver lays out and sizes the buffer to match.
 */

/* The description record is shared with callers built separately: its
 * layout must not move when fields are renamed. */
static_assert(offsetof(UNIFLEX_CONST_BUFF_DESC, uSizeInDwords) == 4, "size after the access word");
static_assert(offsetof(UNIFLEX_CONST_BUFF_DESC, bExplicitBaseRange) == 32, "flag after the value");
static_assert(offsetof(UNIFLEX_CONST_BUFF_DESC, uExplicitBaseLayout) == 36, "three words");
static_assert(offsetof(UNIFLEX_CONST_BUFF_DESC, uExplicitSizeDword) == 44, "three words");
static_assert(offsetof(UNIFLEX_CONST_BUFF_DESC, bNoRemap) == 48, "flag last");
static_assert(sizeof(UNIFLEX_CONST_BUFF_DESC) == 56, "56 bytes per description");

namespace {

/* Uniflex constant formats the conversion table names. */
const uint32_t UNIFLEX_CONST_FORMAT_F32 = 0;
// ConvertConstFormat refuses the formats from this one to the hit-attribute stride, 11 to 15 with
// both ends included.
const uint32_t UNIFLEX_CONST_FORMAT_RAY_STATE_PAYLOAD_BASE = 11;
const uint32_t UNIFLEX_CONST_FORMAT_HIT_ATTRIBUTE_HEAP_STRIDE = 15;

/* Internal format of each Uniflex constant format. */
const uint32_t g_aeConstFormatToInternal[] = {1, 2, 3, 5, 6, 4, 7, 8, 12, 14, 13, 0, 0, 0, 0, 0, 0};

/* Buffer-index ranges of dynamically indexed buffers when the caller gives none. */
const UNIFLEX_RANGE g_sDefaultGLSLBufferRange = {0, 16};
// The end of a range is exclusive: this one covers buffers 0 to 13 and the GLSL one covers 0 to
// 15.
const UNIFLEX_RANGE g_sDefaultBufferRange = {0, 14};

bool IsExplicitConstBuffer(uint32_t uBuffer)
{
    return uBuffer >= UF_CONSTBUFFERID_EXPLICIT_FIRST && uBuffer <= UF_CONSTBUFFERID_EXPLICIT_LAST;
}

ARG ImmediateOf(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

bool IsImmediateZero(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE && psArg->uNumber == 0;
}

const UNIFLEX_CONST_BUFF_DESC *BufferDesc(COMPILER_STATE *psState, uint32_t uBuffer)
{
    QLU_ASSERT(psState, uBuffer < UF_CONSTBUFFERID_COUNT);
    return &psState->psSAOffsets->asConstBuffDesc[uBuffer];
}

CONSTANT_BUFFER *Buffer(COMPILER_STATE *psState, uint32_t uBuffer)
{
    QLU_ASSERT(psState, uBuffer < UF_CONSTBUFFERID_COUNT);
    return &psState->asConstantBuffer[uBuffer];
}

/*
 * A new temporary holding element psElement + index x stride of a register
 * array. A stride of 0 selects the element itself.
 */
ARG EmitIndexedElementCopy(COMPILER_STATE *psState, INST *psBefore, const ARG *psElement,
                           const ARG *psIndex, uint32_t uStrideInElements)
{
    QLU_ASSERT(psState, psElement->uType == QLU_REGTYPE_REGARRAY);
    // No distance between elements means the index cannot change the choice, so the element is
    // returned directly and no instruction is emitted.
    if (uStrideInElements == 0)
        return *psElement;
    CODEBLOCK *psBlock = psBefore->psBlock;
    ARG sIndex = *psIndex;
    // A stride of 1 needs no multiplication. With a stride of 3 the index i is first scaled to 3 x
    // i, and the indexed load then reads that many elements past psElement. Both instructions go
    // in front of psBefore, the multiplication first.
    if (uStrideInElements != 1) {
        ARG sStride = ImmediateOf(psState, uStrideInElements);
        ARG sScaled = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, psBefore, psBefore, IUMUL16, &sScaled, psIndex, &sStride);
        sIndex = sScaled;
    }
    ARG sCopy = MakeNewTempArg(psState);
    InsertIDXRWInst(psState, psBlock, psBefore, psBefore, IIDXLOAD, &sCopy, psElement, &sIndex);
    return sCopy;
}

/* Element distance between two constants held in one register array. */
uint32_t GetConstArrayStride(COMPILER_STATE *psState, const IN_REGISTER_CONST *psFirst,
                             const IN_REGISTER_CONST *psSecond)
{
    // For offsets 4 and 6 the stride is 2. Callers measure it between the first two buffers and
    // apply it to the whole range, so the constants of the later buffers must follow at the same
    // distance.
    ARG sFirst, sSecond;
    InitArgFromConst(psState, psFirst, &sFirst);
    InitArgFromConst(psState, psSecond, &sSecond);
    QLU_ASSERT(psState, sFirst.uType == QLU_REGTYPE_REGARRAY);
    QLU_ASSERT(psState, sSecond.uType == QLU_REGTYPE_REGARRAY);
    QLU_ASSERT(psState, sFirst.uNumber == sSecond.uNumber);
    QLU_ASSERT(psState, sFirst.uArrayOffset < sSecond.uArrayOffset);
    return sSecond.uArrayOffset - sFirst.uArrayOffset;
}

// The constant has to be an element of a range, because a value alone in a temporary cannot be
// indexed.
ARG EmitIndexedConstCopy(COMPILER_STATE *psState, INST *psBefore, const IN_REGISTER_CONST *psConst,
                         const ARG *psIndex, uint32_t uStride)
{
    QLU_ASSERT(psState, psConst != NULL && psConst->psResult != NULL);
    QLU_ASSERT(psState, psConst->psResult->bPartOfRange);
    ARG sElement;
    InitArgFromConst(psState, psConst, &sElement);
    return EmitIndexedElementCopy(psState, psBefore, &sElement, psIndex, uStride);
}

// Declared ahead because the two functions call each other: reading a buffer whose base is kept in
// an explicit-constant buffer first needs a load from that buffer. The recursion ends at a buffer
// whose bBaseFromExplicitRange is clear.
void EmitConstBufferLoad(COMPILER_STATE *psState, INST *psBefore, const ARG *psDest,
                         const ARG *psBufferSrc, uint32_t uStaticBuffer, const ARG *psDynOffset,
                         uint32_t uStride, uint32_t uByteOffset);

/*
 * The base address (and, with range checks, the size) of buffers whose
 * description places them in an explicit-constant buffer; psIndex selects
 * among uCount consecutive buffers from uBuffer (NULL: uBuffer alone).
 */
void LoadViaExplicitBaseRange(COMPILER_STATE *psState, INST *psBefore, ARG asAddr[2],
                              uint32_t uBuffer, uint32_t uCount, const ARG *psIndex,
                              bool bRangeCheck, ARG *psSize)
{
    const UNIFLEX_CONST_BUFF_DESC *psDesc = BufferDesc(psState, uBuffer);
    QLU_ASSERT(psState, psDesc->bExplicitBaseRange);
    QLU_ASSERT(psState, psDesc->uExplicitBaseLayout <=
                            UF_CONSTBUFFERID_EXPLICIT_LAST - UF_CONSTBUFFERID_EXPLICIT_FIRST);
    // The byte distance between the entries of neighbouring buffers is taken from the first two
    // descriptions, so the entries must be evenly spaced. Base dwords 8 and 12 give a stride of 4
    // dwords, or 16 bytes. A single buffer keeps strides of 0.
    uint32_t uBaseStride = 0, uSizeStride = 0;
    if (uCount >= 2) {
        QLU_ASSERT(psState, uBuffer + 1 < UF_CONSTBUFFERID_COUNT);
        const UNIFLEX_CONST_BUFF_DESC *psNext = BufferDesc(psState, uBuffer + 1);
        uBaseStride = LONG_SIZE * (psNext->uExplicitBaseDword - psDesc->uExplicitBaseDword);
        uSizeStride = LONG_SIZE * (psNext->uExplicitSizeDword - psDesc->uExplicitSizeDword);
    }
    ARG sExplicit =
        ImmediateOf(psState, UF_CONSTBUFFERID_EXPLICIT_FIRST + psDesc->uExplicitBaseLayout);
    ARG sNoIndex = ImmediateOf(psState, 0);
    // With no index, an immediate 0 is passed, which EmitConstBufferLoad treats as no dynamic
    // offset at all.
    const ARG *psOffset = psIndex != NULL ? psIndex : &sNoIndex;
    // The base address takes two words, kept in consecutive dwords, and each is loaded into a
    // temporary of its own.
    for (uint32_t uWord = 0; uWord < 2; uWord++) {
        asAddr[uWord] = MakeNewTempArg(psState);
        EmitConstBufferLoad(psState, psBefore, &asAddr[uWord], &sExplicit, 0, psOffset, uBaseStride,
                            LONG_SIZE * (psDesc->uExplicitBaseDword + uWord));
    }
    // *psSize is written only with range checks; without them it must not be read.
    if (bRangeCheck) {
        *psSize = MakeNewTempArg(psState);
        EmitConstBufferLoad(psState, psBefore, psSize, &sExplicit, 0, psOffset, uSizeStride,
                            LONG_SIZE * psDesc->uExplicitSizeDword);
    }
}

// For places where the constant cannot be done without: it is created if missing, and a full
// constant budget fails the assertion instead of being reported.
IN_REGISTER_CONST *RequiredRangeConstant(COMPILER_STATE *psState, uint32_t uBuffer)
{
    IN_REGISTER_CONST *psConst = NULL;
    bool bFound = GetBufferRangeConstant(psState, uBuffer, 0, &psConst);
    QLU_ASSERT(psState, bFound);
    return psConst;
}

/*
 * A memory load of one dword of a constant buffer into psDest, inserted
 * before psBefore: the buffer psBufferSrc (an immediate, or an index into
 * the buffer-index range holding uStaticBuffer) plus uStaticBuffer, at
 * uByteOffset plus psDynOffset x uStride bytes.
 */
void EmitConstBufferLoad(COMPILER_STATE *psState, INST *psBefore, const ARG *psDest,
                         const ARG *psBufferSrc, uint32_t uStaticBuffer, const ARG *psDynOffset,
                         uint32_t uStride, uint32_t uByteOffset)
{
    ARG asAddr[2], sSize;
    // Set to a defined state first, because the paths below fill the size only if range checks are
    // on.
    InitArg(&sSize);
    bool bRangeCheck;
    if (psBufferSrc->uType == QLU_REGTYPE_IMMEDIATE) {
        uint32_t uBuffer = psBufferSrc->uNumber + uStaticBuffer;
        CONSTANT_BUFFER *psBuffer = Buffer(psState, uBuffer);
        bRangeCheck = NeedsBufferRangeCheck(psState->uCompilerFlags, uBuffer);
        psBuffer->bLoadedFromMemory = 1;
        if (psBuffer->bBaseFromExplicitRange) {
            LoadViaExplicitBaseRange(psState, psBefore, asAddr, uBuffer, 1, NULL, bRangeCheck,
                                     &sSize);
        } else {
            for (uint32_t uWord = 0; uWord < 2; uWord++) {
                // The two base-address constants must have been set up before a load from this
                // buffer is emitted.
                QLU_ASSERT(psState, psBuffer->apsBaseConst[uWord] != NULL);
                InitArgFromConst(psState, psBuffer->apsBaseConst[uWord], &asAddr[uWord]);
            }
            if (bRangeCheck) {
                uint32_t uSize = GetConstBufferSize(psState, uBuffer);
                // A size known from the description becomes an immediate in bytes, so 64 dwords
                // give 256. An unknown size has to come from the buffer's range constant, which
                // takes a shared register.
                if (uSize != UF_CONST_BUFF_SIZE_UNKNOWN)
                    sSize = ImmediateOf(psState, LONG_SIZE * uSize);
                else
                    InitArgFromConst(psState, RequiredRangeConstant(psState, uBuffer), &sSize);
            }
        }
    } else {
        UNIFLEX_RANGE sRange;
        bool bFound = FindConstRangeForStaticIndex(psState, uStaticBuffer, &sRange);
        QLU_ASSERT(psState, bFound);
        uint32_t uFirst = sRange.uRangeStart, uCount = sRange.uRangeEnd - sRange.uRangeStart;
        QLU_ASSERT(psState, sRange.uRangeEnd <= UF_CONSTBUFFERID_COUNT);
        bRangeCheck = (psState->uCompilerFlags & UF_ENABLERANGECHECK) != 0;
        // The index is not known here, so any buffer in the range may be the one read and each of
        // them is marked.
        for (uint32_t uBuffer = uFirst; uBuffer < sRange.uRangeEnd; uBuffer++)
            Buffer(psState, uBuffer)->bLoadedFromMemory = 1;

        /* With range checks an index past the range must not reach another
         * buffer's address. */
        ARG sIndex = *psBufferSrc;
        if (bRangeCheck) {
            ARG sLength = ImmediateOf(psState, uCount);
            sIndex = MakeNewTempArg(psState);
            EmitInst2Src(psState, psBefore->psBlock, psBefore, psBefore, IUMIN32, &sIndex,
                         psBufferSrc, &sLength);
        }
        CONSTANT_BUFFER *psFirst = Buffer(psState, uFirst);
        if (psFirst->bBaseFromExplicitRange) {
            LoadViaExplicitBaseRange(psState, psBefore, asAddr, uFirst, uCount, &sIndex,
                                     bRangeCheck, &sSize);
        } else {
            CONSTANT_BUFFER *psSecond = uCount > 1 ? Buffer(psState, uFirst + 1) : NULL;
            // A range of one buffer has no second one to measure from; the stride of 0 then
            // selects the first buffer's constant without indexing.
            uint32_t uBaseStride = psSecond != NULL
                                       ? GetConstArrayStride(psState, psFirst->apsBaseConst[0],
                                                             psSecond->apsBaseConst[0])
                                       : 0;
            // Both address words are indexed with the stride measured on word 0, so the constants
            // of word 1 must have the same spacing in their array.
            for (uint32_t uWord = 0; uWord < 2; uWord++)
                asAddr[uWord] = EmitIndexedConstCopy(
                    psState, psBefore, psFirst->apsBaseConst[uWord], &sIndex, uBaseStride);
            if (bRangeCheck) {
                IN_REGISTER_CONST *psFirstSize = RequiredRangeConstant(psState, uFirst);
                // The size constants may be spaced differently from the addresses, so their stride
                // is measured separately.
                uint32_t uSizeStride =
                    psSecond != NULL
                        ? GetConstArrayStride(psState, psFirstSize,
                                              RequiredRangeConstant(psState, uFirst + 1))
                        : 0;
                sSize = EmitIndexedConstCopy(psState, psBefore, psFirstSize, &sIndex, uSizeStride);
            }
        }
    }

    // An immediate 0 means a static access and the stride is ignored, which is why it may then be
    // undefined. For a dynamic offset it must be a whole number of dwords.
    bool bDynamic = !IsImmediateZero(psDynOffset);
    QLU_ASSERT(psState, !bDynamic || (uStride != QLU_UNDEF && uStride % LONG_SIZE == 0));
    INST *psLoad = EmitLoadStoreInst(psState, psBefore->psBlock, psBefore, psBefore, true, false, 1,
                                     LONG_SIZE, asAddr, uByteOffset, QLU_SIGNEDNESS_UNSIGNED,
                                     bDynamic ? psDynOffset : NULL, bDynamic ? uStride : 0,
                                     QLU_SIGNEDNESS_UNSIGNED);
    SetDestFromArg(psState, psLoad, 0, psDest);
    if (bRangeCheck) {
        SetMemStartAddrArgs(psState, psLoad, asAddr);
        SetMemBufferSizeArg(psState, psLoad, &sSize);
    }
    /* Constant buffers are read-only to the program, but the memory they
     * live in is not: order the load like any other memory read. */
    AddInstMemDepWholeBuffer(psState, psLoad, LDST_BUFFER_TYPE_MEMORY);
}

/* The position of dword uDword among the dwords the buffer reads from
 * memory, or QLU_UNDEF when no used run holds it. */
uint32_t FindUsedDword(const CONST_USED_RANGE_LIST *psList, uint32_t uDword)
{
    // The buffer's memory holds the used runs one after the other, so a dword's position is the
    // length of the earlier runs plus its offset in its own. With runs of 4 from dword 10 and 3
    // from dword 2, dword 3 is at 4 + 1 = 5. If runs overlap, the first one that holds the dword
    // decides.
    uint32_t uBefore = 0;
    for (uint32_t uEntry = 0; uEntry < psList->uCount; uEntry++) {
        const CONST_USED_RANGE *psEntry = &psList->asEntries[uEntry];
        // Comparing the distance from the start, once the dword is known not to lie before it,
        // avoids adding start and count, which could wrap.
        if (uDword >= psEntry->uStart && uDword - psEntry->uStart < psEntry->uCount)
            return uBefore + (uDword - psEntry->uStart);
        uBefore += psEntry->uCount;
    }
    return QLU_UNDEF;
}

} // namespace

/*
 * FindUsedDword's answers for the loads of one packing pass. A buffer whose
 * loads are mostly left in memory gets a run for each dword, and asking the
 * list once per load cost the number of runs each time. Runs are only ever
 * appended, so the ones appended since the last question are taken in, in
 * order, before each answer: each as the pieces of it no earlier run covers,
 * since a dword lies where its first run puts it.
 */
struct USED_DWORD_INDEX {
    // A stretch of consecutive dwords whose positions are consecutive too; uPosition belongs to
    // the first of them.
    struct PIECE {
        uint32_t uEnd; /* one past the piece's last dword */
        uint32_t uPosition;
    };
    struct BUFFER {
        // How many entries of the buffer's run list are already in the pieces, and so the index of
        // the next one to take in.
        uint32_t uRunsTaken = 0;
        // The summed length of the runs taken in, which is the position at which the next run
        // begins. Dwords covered more than once are counted each time, as FindUsedDword does.
        uint32_t uDwordsBefore = 0;
        std::map<uint32_t, PIECE> sPieces; /* by first dword; disjoint */
    };
    std::map<uint32_t, BUFFER> sBuffers;
};

namespace {

// Walks the run from left to right and adds pieces for the gaps between the existing ones. Given a
// piece for dwords 4 and 5 and 10 dwords before, a run of 6 from dword 2 adds dwords 2 and 3 at
// position 10 and dwords 6 and 7 at position 14. The old piece keeps its position, and 16 dwords
// now lie before the next run.
void TakeRun(USED_DWORD_INDEX::BUFFER *psBuffer, const CONST_USED_RANGE *psRun)
{
    /* A dword numbered UINT32_MAX is past any buffer a load addresses. */
    uint64_t uEnd = std::min<uint64_t>((uint64_t)psRun->uStart + psRun->uCount, UINT32_MAX);
    uint32_t uAt = psRun->uStart;
    // This finds the first piece that starts after the run's start; the one before it may still
    // reach over that start, and then the walk has to begin there.
    auto it = psBuffer->sPieces.upper_bound(uAt);
    if (it != psBuffer->sPieces.begin() && std::prev(it)->second.uEnd > uAt)
        --it;
    while (uAt < uEnd) {
        // An earlier run already covers this stretch, so the walk jumps to its end.
        if (it != psBuffer->sPieces.end() && it->first <= uAt) {
            uAt = it->second.uEnd;
            ++it;
            continue;
        }
        // The gap ends where the next piece begins or where the run ends, whichever comes first.
        uint64_t uPieceEnd = it != psBuffer->sPieces.end() && it->first < uEnd ? it->first : uEnd;
        // Inserting into the map leaves the iterator valid, and it still names the next piece to
        // the right, so the walk can go on with it.
        psBuffer->sPieces.emplace_hint(
            it, uAt,
            USED_DWORD_INDEX::PIECE{(uint32_t)uPieceEnd,
                                    psBuffer->uDwordsBefore + (uAt - psRun->uStart)});
        uAt = (uint32_t)uPieceEnd;
    }
    // The full length is added, overlaps included, so that positions agree with those
    // FindUsedDword computes from the list.
    psBuffer->uDwordsBefore += psRun->uCount;
}

// Gives the same answer as FindUsedDword but keeps an index in the pack state, made on first use.
// Without a pack state it searches the list directly.
uint32_t FindUsedDwordOfPass(CONSTPACK_STATE *psPack, uint32_t uBuffer,
                             const CONST_USED_RANGE_LIST *psList, uint32_t uDword)
{
    if (psPack == NULL)
        return FindUsedDword(psList, uDword);
    if (psPack->psUsedDwords == NULL)
        psPack->psUsedDwords = new USED_DWORD_INDEX;
    USED_DWORD_INDEX::BUFFER *psBuffer = &psPack->psUsedDwords->sBuffers[uBuffer];
    // Catches up with the runs appended since the last question; none is taken in twice.
    for (; psBuffer->uRunsTaken < psList->uCount; psBuffer->uRunsTaken++)
        TakeRun(psBuffer, &psList->asEntries[psBuffer->uRunsTaken]);
    // The piece that could hold the dword is the last one starting at or before it. If there is
    // none, or if it ends too early, the dword has no position yet.
    auto it = psBuffer->sPieces.upper_bound(uDword);
    if (it == psBuffer->sPieces.begin())
        return QLU_UNDEF;
    --it;
    if (uDword >= it->second.uEnd)
        return QLU_UNDEF;
    return it->second.uPosition + (uDword - it->first);
}

} // namespace

// The index is allocated with new and not from the pool, so it must be deleted explicitly. A pack
// state that never built one is fine, and after this call a new lookup would build the index
// afresh. Only the index is freed here.
void FreeConstPackState(CONSTPACK_STATE *psPack)
{
    delete psPack->psUsedDwords;
    psPack->psUsedDwords = NULL;
}

namespace {

// The list grows to 4 entries and then doubles. Growing may move the array, so a pointer to an
// entry must not be kept across this call.
void AppendUsedRange(COMPILER_STATE *psState, CONST_USED_RANGE_LIST *psList, uint32_t uStart,
                     uint32_t eFormat, uint32_t uCount)
{
    if (psList->uCount == psList->uCapacity) {
        uint32_t uNewCapacity = psList->uCapacity == 0 ? 4 : 2 * psList->uCapacity;
        psList->asEntries = (CONST_USED_RANGE *)PoolRealloc(
            psState, psList->asEntries, psList->uCapacity * (uint32_t)sizeof(CONST_USED_RANGE),
            uNewCapacity * (uint32_t)sizeof(CONST_USED_RANGE));
        psList->uCapacity = uNewCapacity;
    }
    // The record's field order is start, count, format, which differs from the order of the
    // parameters.
    psList->asEntries[psList->uCount++] = {uStart, uCount, eFormat};
}

// uEnd is one past the last dword read. The mark only rises, so loads can be recorded in any
// order.
void RaiseMaxUsedDword(CONSTANT_BUFFER *psBuffer, uint32_t uEnd)
{
    if (uEnd > psBuffer->uMaxUsedDword)
        psBuffer->uMaxUsedDword = uEnd;
}

LOADCONST_PARAMS *LoadConstParams(COMPILER_STATE *psState, INST *psLoad)
{
    QLU_ASSERT(psState, psLoad->eOpcode == ILOADCONST);
    return psLoad->u.psLoadConst;
}

// Of a constant load's operands, the first selects the buffer, the second is the static dword
// offset and the third is the dynamic offset. The static one must be an immediate.
uint32_t ImmediateStaticOffset(COMPILER_STATE *psState, const INST *psLoad)
{
    const ARG *psStatic = &psLoad->asArg[1];
    QLU_ASSERT(psState, psStatic->uType == QLU_REGTYPE_IMMEDIATE);
    return psStatic->uNumber;
}

} // namespace

// Decides which layout a buffer has in memory. A packable buffer holds only its used runs, one
// after the other, whereas one excluded by the program-wide flag, by its description or as an
// explicit-constant buffer keeps its original dword numbers.
bool IsConstBufferPackable(COMPILER_STATE *psState, uint32_t uBuffer)
{
    if ((psState->uCompilerFlags & UF_NOCONSTREMAP) != 0)
        return false;
    return !BufferDesc(psState, uBuffer)->bNoRemap && !IsExplicitConstBuffer(uBuffer);
}

// Returns the first range that contains the index. Outside GLSL there is a single default range,
// so index 13 is found and 14 is not. For GLSL, ranges given by the caller replace the default
// altogether. *psRangeOut is not written if nothing is found.
bool FindConstRangeForStaticIndex(COMPILER_STATE *psState, uint32_t uStaticIndex,
                                  UNIFLEX_RANGE *psRangeOut)
{
    QLU_ASSERT(psState, uStaticIndex != QLU_UNDEF);
    const UNIFLEX_RANGE *asRanges = &g_sDefaultBufferRange;
    uint32_t uRangeCount = 1;
    if ((psState->uCompilerFlags & UF_GLSL) != 0) {
        const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
        asRanges = &g_sDefaultGLSLBufferRange;
        if (psSAOffsets->uConstRangeCount > 0) {
            QLU_ASSERT(psState, psSAOffsets->psConstRanges != NULL);
            asRanges = psSAOffsets->psConstRanges;
            uRangeCount = psSAOffsets->uConstRangeCount;
        }
    }
    for (uint32_t uRange = 0; uRange < uRangeCount; uRange++) {
        if (asRanges[uRange].uRangeStart <= uStaticIndex &&
            uStaticIndex < asRanges[uRange].uRangeEnd) {
            *psRangeOut = asRanges[uRange];
            return true;
        }
    }
    return false;
}

uint32_t GetConstBufferSize(COMPILER_STATE *psState, uint32_t uBuffer)
{
    QLU_ASSERT(psState, uBuffer != UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS);
    return BufferDesc(psState, uBuffer)->uSizeInDwords;
}

// Returns the range constant for a dword of the buffer and makes it if it does not exist yet. A
// false return means that no register was left or that an explicit buffer has no constant. If the
// budget is full, *ppsConstOut is not written.
bool GetBufferRangeConstant(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uDword,
                            IN_REGISTER_CONST **ppsConstOut)
{
    CONSTANT_BUFFER *psBuffer = Buffer(psState, uBuffer);
    IN_REGISTER_CONST *psFound = NULL;
    // Such a buffer has a single constant of its own, so only dword 0 can be asked for and nothing
    // is created.
    if (psBuffer->bExplicitConst) {
        QLU_ASSERT(psState, uDword == 0);
        psFound = psBuffer->psExplicitConst;
    } else {
        for (IN_REGISTER_CONST *psConst = psBuffer->psRangeConstList; psConst != NULL;
             psConst = psConst->psNextRangeConst) {
            QLU_ASSERT(psState, psConst->eFormat == INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE);
            QLU_ASSERT(psState, psConst->uSrcBuffer == uBuffer);
            if (psConst->uNum == uDword) {
                psFound = psConst;
                break;
            }
        }
        if (psFound == NULL) {
            CONST_CALC_PROG *psProg = CalcProg(psState);
            QLU_ASSERT(psState, psProg->uConstSharedRegCount <= psProg->uInRegisterConstantLimit);
            // The budget is tested before anything is added, so the caller gets a refusal that it
            // can handle.
            if (psProg->uConstSharedRegCount == psProg->uInRegisterConstantLimit)
                return false;
            psFound =
                GetOrAddBufferConstant(psState, uDword, INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE,
                                       uBuffer, QLU_UNDEF, QLU_UNDEF, 0, NULL);
            // Appending at the end keeps the list in the order of creation; the walk starts from
            // the list head, so an empty list needs no case of its own.
            IN_REGISTER_CONST **ppsTail = &psBuffer->psRangeConstList;
            while (*ppsTail != NULL)
                ppsTail = &(*ppsTail)->psNextRangeConst;
            *ppsTail = psFound;
        }
    }
    if (ppsConstOut != NULL)
        *ppsConstOut = psFound;
    return psFound != NULL;
}

// A plain table lookup: format 3 becomes internal format 5. The assertions keep the index inside
// the table and refuse formats 11 to 15, which have no internal counterpart here.
uint32_t ConvertConstFormat(COMPILER_STATE *psState, uint32_t eUniflexFormat)
{
    QLU_ASSERT(psState, eUniflexFormat < sizeof(g_aeConstFormatToInternal) /
                                             sizeof(g_aeConstFormatToInternal[0]));
    QLU_ASSERT(psState, eUniflexFormat < UNIFLEX_CONST_FORMAT_RAY_STATE_PAYLOAD_BASE ||
                            eUniflexFormat > UNIFLEX_CONST_FORMAT_HIT_ATTRIBUTE_HEAP_STRIDE);
    return g_aeConstFormatToInternal[eUniflexFormat];
}

// Makes the register array and its record, which point at each other, but no constants:
// FindArrayConstantReg adds those one element at a time. sBufferRange is left all zero, so a range
// over buffer words needs it set afterwards.
CONST_RANGE *CreateConstRange(COMPILER_STATE *psState, uint32_t uKind, uint32_t uBufferClass,
                              uint32_t uRegCount)
{
    CONST_RANGE *psRange = (CONST_RANGE *)PoolAlloc(psState, sizeof(CONST_RANGE));
    memset(psRange, 0, sizeof(*psRange));
    psRange->uKind = uKind;
    psRange->uBufferClass = uBufferClass;
    psRange->uRegArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_CONST_RANGE, -1, 0, uRegCount);
    psState->apsVecArrayReg[psRange->uRegArrayIdx]->psConstRange = psRange;
    DListAppend(&psState->psConstRangeHead, &psState->psConstRangeTail, psRange, ConstRangeLinks);
    return psRange;
}

// Frees only the record. Its results are unlinked but go on existing, and so does the register
// array, which merely loses its pointer to the range.
void FreeConstRangeRecord(COMPILER_STATE *psState, CONST_RANGE *psRange)
{
    while (psRange->psResultHead != NULL)
        UnlinkRangeResult(psState, psRange->psResultHead);
    // The array may already have been removed, so its slot is tested before it is touched.
    if (psRange->uRegArrayIdx < psState->uNumVecArrayRegs &&
        psState->apsVecArrayReg[psRange->uRegArrayIdx] != NULL)
        psState->apsVecArrayReg[psRange->uRegArrayIdx]->psConstRange = NULL;
    DListRemove(&psState->psConstRangeHead, &psState->psConstRangeTail, psRange, ConstRangeLinks);
    PoolFree(psState, &psRange, sizeof(CONST_RANGE));
}

// Adds a constant in the temporary uTemp, which for a range must be one of the registers of its
// array. The element offset follows from that: with base register 200, temporary 203 is element 3.
// Without a range it is an ordinary single constant.
IN_REGISTER_CONST *FindArrayConstantReg(COMPILER_STATE *psState, uint32_t uValue, uint32_t eFormat,
                                        uint32_t uBuffer, uint32_t uTemp, CONST_RANGE *psRange)
{
    uint32_t uArray = QLU_UNDEF, uOffset = 0;
    if (psRange != NULL) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRange->uRegArrayIdx];
        QLU_ASSERT(psState,
                   uTemp >= psArray->uBaseReg && uTemp - psArray->uBaseReg < psArray->uNumRegs);
        uArray = psRange->uRegArrayIdx;
        uOffset = uTemp - psArray->uBaseReg;
    }
    IN_REGISTER_CONST *psConst =
        GetOrAddBufferConstant(psState, uValue, eFormat, uBuffer, uTemp, uArray, uOffset, NULL);
    // Linking appends, so a range's elements should be added in ascending order of offset;
    // RangeHoldsValues asserts that order.
    if (psRange != NULL)
        LinkRangeResult(psState, psRange, psConst->psResult);
    return psConst;
}

namespace {

/* Whether a range's elements hold exactly the literal values, in order. */
bool RangeHoldsValues(COMPILER_STATE *psState, const CONST_RANGE *psRange, uint32_t uCount,
                      const uint32_t *auValues)
{
    QLU_ASSERT(psState, psRange->uRegArrayIdx < psState->uNumVecArrayRegs);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psRange->uRegArrayIdx];
    QLU_ASSERT(psState, psArray != NULL);
    // A range without results can equal only an empty list of values.
    if (psRange->psResultHead == NULL)
        return uCount == 0;
    if (psArray->uNumRegs != uCount)
        return false;
    // With the sizes equal, a range that has any results must have one for each of its registers;
    // a partly filled range fails here.
    QLU_ASSERT(psState, psRange->uResultCount == uCount);
    uint32_t uExpectedOffset = 0;
    for (const SAPROG_RESULT *psResult = psRange->psResultHead; psResult != NULL;
         psResult = psResult->sRangeEntry.psNext, uExpectedOffset++) {
        const IN_REGISTER_CONST *psConst = psResult->psDriverConst;
        // A calculated result or a word from a buffer has no value known at compile time, so a
        // range that contains one cannot match literals.
        if (psResult->eType != SAPROG_RESULT_TYPE_DRIVERLOADED || psConst == NULL ||
            psConst->eFormat != INREGISTER_CONST_FORMAT_STATIC)
            return false;
        const FIXED_REG *psFixedReg = ResultFixedReg(psResult);
        QLU_ASSERT(psState, psFixedReg->uRegArrayIdx == psRange->uRegArrayIdx);
        QLU_ASSERT(psState, psFixedReg->uRegArrayOffset == uExpectedOffset);
        if (psConst->uNum != auValues[uExpectedOffset])
            return false;
    }
    return true;
}

} // namespace

// Returns the index of a register array holding exactly these values, sharing an existing one if
// there is a match. Otherwise it makes a literal range and fills it in ascending order, at the
// cost of one shared register for each value.
uint32_t FindOrCreateConstRange(COMPILER_STATE *psState, uint32_t uCount, const uint32_t *auValues)
{
    for (const CONST_RANGE *psRange = psState->psConstRangeHead; psRange != NULL;
         psRange = psRange->sListEntry.psNext)
        if (RangeHoldsValues(psState, psRange, uCount, auValues))
            return psRange->uRegArrayIdx;
    CONST_RANGE *psRange =
        CreateConstRange(psState, CONST_RANGE_KIND_LITERALS, QLU_CONSTBUFFERID_LITERALS, uCount);
    uint32_t uBase = psState->apsVecArrayReg[psRange->uRegArrayIdx]->uBaseReg;
    for (uint32_t uValue = 0; uValue < uCount; uValue++)
        FindArrayConstantReg(psState, auValues[uValue], INREGISTER_CONST_FORMAT_STATIC,
                             UF_CONSTBUFFERID_STATIC, uBase + uValue, psRange);
    return psRange->uRegArrayIdx;
}

// Remembers by the load's global id which range its dynamic reads stay in. LowerLoadConstToMemory
// reads it back to learn how far the load can reach. The map is made on first use.
void SetLoadConstRange(COMPILER_STATE *psState, CONSTPACK_STATE *psPack, const INST *psLoad,
                       CONST_RANGE *psRange)
{
    if (psPack->psLoadRange == NULL)
        psPack->psLoadRange = IntermediateRegisterMapCreate(psState);
    IntermediateRegisterMapSet(psState, psPack->psLoadRange, psLoad->uGlobalId, psRange);
}

// NULL means that the load has no range, and also stands for a missing pack state or map.
static CONST_RANGE *LoadConstRange(const CONSTPACK_STATE *psPack, const INST *psLoad)
{
    if (psPack == NULL || psPack->psLoadRange == NULL)
        return NULL;
    return (CONST_RANGE *)IntermediateRegisterMapGet(psPack->psLoadRange, psLoad->uGlobalId);
}

// For a load whose value is now in a shared register: a move from that register, or from a copy of
// the indexed array element, takes over the load's destination. The load is freed, so psLoad must
// not be used afterwards.
void ReplaceLoadConstByMove(COMPILER_STATE *psState, CONSTPACK_STATE *psPack, INST *psLoad,
                            const CONST_PACKED_LOCATION *psLocation)
{
    LOADCONST_PARAMS *psParams = LoadConstParams(psState, psLoad);
    const ARG *psDynOffset = &psLoad->asArg[2];
    ARG sSource;
    if (psLocation->bArrayElement) {
        const CONST_RANGE *psRange = psLocation->psRange;
        QLU_ASSERT(psState, psRange != NULL);
        QLU_ASSERT(psState, psParams->eFormat == UNIFLEX_CONST_FORMAT_F32);
        uint32_t uStatic = ImmediateStaticOffset(psState, psLoad);
        QLU_ASSERT(psState, uStatic >= psRange->sBufferRange.uRangeStart);
        sSource = MakeArg(psState, QLU_REGTYPE_REGARRAY, psRange->uRegArrayIdx);
        // The array position is the distance from the range's first dword plus the place of this
        // range in the array: static offset 11 in a range starting at 8, with uOffset 2, gives 11
        // - 8 + 2 = 5.
        sSource.uArrayOffset = uStatic - psRange->sBufferRange.uRangeStart + psLocation->uOffset;
        if (!IsImmediateZero(psDynOffset)) {
            QLU_ASSERT(psState, psParams->uStride != QLU_UNDEF);
            QLU_ASSERT(psState, psParams->uStride % LONG_SIZE == 0);
            uint32_t uStrideInElements = psParams->uStride / LONG_SIZE;
            // An immediate dynamic offset is folded into the position. With a stride of 16 bytes,
            // or 4 elements, an offset of 3 adds 12. An offset known only at run time needs an
            // indexed copy in front of the load.
            if (psDynOffset->uType == QLU_REGTYPE_IMMEDIATE)
                sSource.uArrayOffset += psDynOffset->uNumber * uStrideInElements;
            else
                sSource = EmitIndexedElementCopy(psState, psLoad, &sSource, psDynOffset,
                                                 uStrideInElements);
        }
    } else {
        // A single temporary holds one word, so there is nothing for a dynamic offset to select.
        QLU_ASSERT(psState, IsImmediateZero(psDynOffset));
        sSource = MakeArg(psState, QLU_REGTYPE_TEMP, psLocation->uTemp);
    }
    // The destination is copied and then taken from the load, so that the move becomes its
    // definition without the load still defining it too.
    ARG sDest = psLoad->asDest[0];
    SetDestUnused(psState, psLoad, 0);
    INST *psMove = EmitInst1Src(psState, psLoad->psBlock, psLoad, psLoad, IMOV, &sDest, &sSource);
    if (psPack != NULL && psPack->psMoveList != NULL)
        WeakRefListAddInst(psState, psPack->psMoveList, psMove);
    // The load marks the place where the new instructions are inserted, so it is removed last.
    RemoveAndFreeInst(psState, psLoad);
}

// Both forms give the same positions and the same total. GLSL keeps the run as one entry, while
// otherwise 3 dwords from 8 become three entries of one dword each, at 8, 9 and 10.
void AddUsedConstRange(COMPILER_STATE *psState, uint32_t uBuffer, uint32_t uStart, uint32_t eFormat,
                       uint32_t uCount)
{
    CONST_USED_RANGE_LIST *psList = &Buffer(psState, uBuffer)->sUsedRangeList;
    psList->uTotalDwords += uCount;
    if ((psState->uCompilerFlags & UF_GLSL) != 0) {
        AppendUsedRange(psState, psList, uStart, eFormat, uCount);
        return;
    }
    for (uint32_t uDword = 0; uDword < uCount; uDword++)
        AppendUsedRange(psState, psList, uStart + uDword, eFormat, 1);
}

void LowerLoadConstToMemory(COMPILER_STATE *psState, CONSTPACK_STATE *psPack, INST *psLoad)
{
    if ((psState->uCompilerFlags2 & UF2_NEVER_SPILL_CONSTANT_BUFFERS) != 0)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG,
                  "This program isn't allowed to load constants from memory");
    LOADCONST_PARAMS *psParams = LoadConstParams(psState, psLoad);
    uint32_t uStatic = ImmediateStaticOffset(psState, psLoad);
    const ARG *psBufferSrc = &psLoad->asArg[0];
    const ARG *psDynOffset = &psLoad->asArg[2];
    UNIFLEX_RANGE sBuffers;
    // An immediate selects one buffer, expressed as a range with an exclusive end. Otherwise any
    // buffer in the range holding the static index may be read.
    bool bDynamicBuffer = psBufferSrc->uType != QLU_REGTYPE_IMMEDIATE;
    if (!bDynamicBuffer) {
        sBuffers.uRangeStart = psBufferSrc->uNumber + psParams->uBuffer;
        QLU_ASSERT(psState, sBuffers.uRangeStart < UF_CONSTBUFFERID_COUNT);
        sBuffers.uRangeEnd = sBuffers.uRangeStart + 1;
    } else {
        bool bFound = FindConstRangeForStaticIndex(psState, psParams->uBuffer, &sBuffers);
        QLU_ASSERT(psState, bFound);
        QLU_ASSERT(psState, sBuffers.uRangeEnd <= UF_CONSTBUFFERID_COUNT);
    }
    // With a dynamic buffer index the first buffer of the range stands for all of them: its
    // packing decision and its used runs determine the offset.
    uint32_t uBuffer = sBuffers.uRangeStart;
    const CONST_RANGE *psRange = LoadConstRange(psPack, psLoad);

    uint32_t uByteOffset;
    if (IsConstBufferPackable(psState, uBuffer)) {
        CONST_USED_RANGE_LIST *psUsed = &Buffer(psState, uBuffer)->sUsedRangeList;
        // A dword that an earlier load already recorded keeps its position and is not recorded
        // again.
        uint32_t uPosition = FindUsedDwordOfPass(psPack, uBuffer, psUsed, uStatic);
        if (uPosition == QLU_UNDEF) {
            // A dynamically indexed load needs its whole range in one run, since the offset is
            // added to an address in packed memory and the neighbouring dwords must follow in
            // order. The end of this range is inclusive, unlike that of a buffer-index range:
            // dwords 8 to 11 are 11 - 8 + 1 = 4.
            if (psRange != NULL) {
                QLU_ASSERT(psState, psParams->eFormat == UNIFLEX_CONST_FORMAT_F32);
                const UNIFLEX_RANGE *psSpan = &psRange->sBufferRange;
                QLU_ASSERT(psState, psSpan->uRangeStart <= uStatic && uStatic <= psSpan->uRangeEnd);
                AddUsedConstRange(psState, uBuffer, psSpan->uRangeStart, UNIFLEX_CONST_FORMAT_F32,
                                  psSpan->uRangeEnd - psSpan->uRangeStart + 1);
            } else {
                // Without a range only the single dword is recorded, so a dynamic offset would
                // lead to dwords that were never laid out.
                QLU_ASSERT(psState, IsImmediateZero(psDynOffset));
                AddUsedConstRange(psState, uBuffer, uStatic, psParams->eFormat, 1);
            }
            uPosition = FindUsedDwordOfPass(psPack, uBuffer, psUsed, uStatic);
            QLU_ASSERT(psState, uPosition != QLU_UNDEF);
        }
        // After a recorded run of 4 dwords, the first dword of the next run is at position 4 and
        // therefore at byte 16, whatever its number was in the original buffer.
        uByteOffset = LONG_SIZE * uPosition;
    } else {
        uByteOffset = LONG_SIZE * uStatic;
        /*
         * The driver sizes what it binds from uMaxUsedDword, so every buffer
         * the load may read, one addressed directly included, must cover
         * the last dword the load can reach.
         */
        uint32_t uEnd;
        // The end is one past the last dword reached. A range gives it directly; static offset 5
        // with an immediate dynamic offset of 3 and a stride of 16 bytes gives 5 + 3 x 4 + 1 = 18.
        // If the reach cannot be bounded, it is QLU_UNDEF.
        if (psRange != NULL)
            uEnd = psRange->sBufferRange.uRangeEnd + 1;
        else if (IsImmediateZero(psDynOffset))
            uEnd = uStatic + 1;
        else if (psDynOffset->uType == QLU_REGTYPE_IMMEDIATE && psParams->uStride != QLU_UNDEF)
            uEnd = uStatic + psDynOffset->uNumber * (psParams->uStride / LONG_SIZE) + 1;
        else
            uEnd = QLU_UNDEF;
        for (uint32_t uEach = sBuffers.uRangeStart; uEach < sBuffers.uRangeEnd; uEach++)
            RaiseMaxUsedDword(Buffer(psState, uEach), uEnd);
    }

    // As with the move, the destination is detached from the old load before the new one defines
    // it, and the old load stays until the end as the insertion point.
    ARG sDest = psLoad->asDest[0];
    SetDestUnused(psState, psLoad, 0);
    EmitConstBufferLoad(psState, psLoad, &sDest, psBufferSrc, psParams->uBuffer, psDynOffset,
                        psParams->uStride, uByteOffset);
    RemoveAndFreeInst(psState, psLoad);
}

static void SimplifyUnpackInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    SimplifyUnpack32To16(psState, psInst, NULL);
}

void SimplifyUnpack32To16Insts(COMPILER_STATE *psState)
{
    const uint32_t aeOpcodes[] = {IUNPCKU32U16, IUNPCKS32S16};
    ForEachInstWithOpcodes(psState, 2, aeOpcodes, SimplifyUnpackInst, NULL);
}

// The operands are swapped to sort the largest count first. The cast relies on the list entry
// being at the start of CONSTPACK_COUNT_ENTRY, as the casts in the comparisons below do for their
// records.
int32_t CompareCountsDesc(void *, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB)
{
    const CONSTPACK_COUNT_ENTRY *psEntryA = (const CONSTPACK_COUNT_ENTRY *)psA;
    const CONSTPACK_COUNT_ENTRY *psEntryB = (const CONSTPACK_COUNT_ENTRY *)psB;
    return CompareUnsigned(psEntryB->uCount, psEntryA->uCount);
}

// Each entry holds a pointer to its key; the keys themselves are compared, in ascending order.
int32_t CompareRangeKeys(void *, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB)
{
    const CONSTPACK_KEY_ENTRY *psEntryA = (const CONSTPACK_KEY_ENTRY *)psA;
    const CONSTPACK_KEY_ENTRY *psEntryB = (const CONSTPACK_KEY_ENTRY *)psB;
    return CompareUnsigned(*psEntryA->puKey, *psEntryB->puKey);
}

// Compares the pointed-to values as unsigned numbers. NULL sorts before any value, and two NULLs
// are equal.
int32_t CompareIntPtrs(void *, const void *pvA, const void *pvB)
{
    if (pvA == pvB)
        return 0;
    if (pvA == NULL)
        return -1;
    if (pvB == NULL)
        return 1;
    return CompareUnsigned(*(const uint32_t *)pvA, *(const uint32_t *)pvB);
}

// Sorts by falling weight. Loads of equal weight are ordered by their buffer operand and then by
// ascending static offset, so loads of neighbouring dwords of one buffer come next to each other.
int32_t CompareLoadConstInsts(void *, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB)
{
    const CONSTPACK_LOAD_ENTRY *psEntryA = (const CONSTPACK_LOAD_ENTRY *)psA;
    const CONSTPACK_LOAD_ENTRY *psEntryB = (const CONSTPACK_LOAD_ENTRY *)psB;
    if (psEntryA->uWeight != psEntryB->uWeight)
        return CompareUnsigned(psEntryB->uWeight, psEntryA->uWeight);
    int32_t iArgs = CompareArgs(&psEntryA->psLoad->asArg[0], &psEntryB->psLoad->asArg[0]);
    if (iArgs != 0)
        return iArgs < 0 ? -1 : 1;
    return CompareUnsigned(psEntryA->psLoad->asArg[1].uNumber, psEntryB->psLoad->asArg[1].uNumber);
}

// A callback whose data pointer is the compiler state. The pool is told a size of 2 bytes, so it
// fits only elements that were allocated with that size.
void FreeSmallElement(void *pvData, void *pvElement)
{
    PoolFree((COMPILER_STATE *)pvData, &pvElement, 2);
}
