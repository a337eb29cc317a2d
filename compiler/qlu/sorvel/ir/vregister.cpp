/*
 * Creates, looks up and frees the records behind virtual registers, and answers which hardware
 * banks a register or operand may use. Temporaries and predicates live in two sparse tables of
 * record pointers in psState->sIR, while register arrays carry their record inside their own
 * VEC_ARRAY_REG. CreateVRegister takes the next number and, if the table exists, fills a record
 * through InitVRegister; without tables, registers are only numbers and record pointers are NULL.
 * Bank permissions are kept as one mask with a bit per register type, and the slot permission
 * shares that mask.
 */
#include "ir/vregister.h"

#include <string.h>

#include "inst.h"
#include "ir/instbank.h"

namespace {

/* Chunks of 32 records per sparse-array leaf. */
const uint32_t VREG_TABLE_CHUNK = 48;

SPARSE_ARRAY *TableFor(COMPILER_STATE *psState, uint32_t eType)
{
    // Anything other than a temporary selects the predicate table, so callers must have ruled out
    // other register types first.
    return eType == QLU_REGTYPE_TEMP ? psState->sIR.psTemporaryVRegs : psState->sIR.psPredicateVRegs;
}

VREGISTER *TempRecord(COMPILER_STATE *psState, uint32_t uNumber)
{
    if (psState->sIR.psTemporaryVRegs == NULL)
        return NULL;
    return (VREGISTER *)ArrayGetPointer(psState, psState->sIR.psTemporaryVRegs, uNumber);
}

// The flag is one bit of the bank mask, so code that overwrites or narrows the whole mask changes
// this answer too.
void SetSlotValid(VREGISTER *psVReg, bool bValid)
{
    if (bValid)
        psVReg->sValidHwRegisterMask |= 1u << VREG_SLOT_VALID_BIT;
    else
        psVReg->sValidHwRegisterMask &= ~(1u << VREG_SLOT_VALID_BIT);
}

bool SlotValid(const VREGISTER *psVReg)
{
    return (psVReg->sValidHwRegisterMask & (1u << VREG_SLOT_VALID_BIT)) != 0;
}

void FreeVRegisterSlot(COMPILER_STATE *psState, void *pvElement)
{
    VREGISTER **ppsVReg = (VREGISTER **)pvElement;
    if (*ppsVReg != NULL) {
        // Detach the chain while the record still exists, so that nothing stays linked to memory
        // about to return to the pool.
        UseDefChainDetachAll(psState, &(*ppsVReg)->sUseDefChain);
        PoolFree(psState, ppsVReg, (uint32_t)sizeof(VREGISTER));
    }
}

void FreeTable(COMPILER_STATE *psState, SPARSE_ARRAY **ppsTable)
{
    if (*ppsTable == NULL)
        return;
    // Records go first: the array holds only pointers to them, and once it is freed they could no
    // longer be reached.
    ArrayForEachElement(psState, *ppsTable, FreeVRegisterSlot);
    ArrayFree(psState, ppsTable);
}

} // namespace

// Fills a record from scratch. The chain is wiped without being detached, so this is for new
// storage, not for a register that already has uses or definitions.
void InitVRegister(COMPILER_STATE *psState, VREGISTER *psVReg, uint32_t eType, uint32_t uNumber)
{
    memset(psVReg, 0, sizeof(*psVReg));
    psVReg->eType = eType;
    psVReg->uNumber = uNumber;
    UseDefInitChain(psState, &psVReg->sUseDefChain, psVReg);
    psVReg->bUniform = 0;
    psVReg->sValidHwRegisterMask = VREG_INITIAL_HW_REGISTER_MASK;
    // ANY_REG_NUMBER means that no particular hardware register is demanded yet.
    psVReg->uFixedHwRegNum = ANY_REG_NUMBER;
    /* A register with neither uses nor definitions is a candidate for removal from the start. */
    if (eType == QLU_REGTYPE_TEMP || eType == QLU_REGTYPE_PREDICATE)
        UseDefQueueUnusedCheck(psState, &psVReg->sUseDefChain);
}

VREGISTER *GetVecArrayRegUseDef(COMPILER_STATE *psState, uint32_t uNumber)
{
    QLU_ASSERT(psState, uNumber < psState->uNumVecArrayRegs);
    VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uNumber];
    // A number within range can still have no array behind it, which gives NULL instead of an
    // assertion.
    return psArray != NULL ? &psArray->sVRegister : NULL;
}

// NULL is a normal answer here: the type has no records, the table was not created, or predicate
// numbers are already assigned. Callers that need a record must check or assert.
VREGISTER *GetVRegister(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber)
{
    switch (eType) {
    case QLU_REGTYPE_TEMP:
        return TempRecord(psState, uNumber);
    case QLU_REGTYPE_PREDICATE:
        if ((psState->uFlags2 & QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS) != 0 ||
            psState->sIR.psPredicateVRegs == NULL)
            return NULL;
        return (VREGISTER *)ArrayGetPointer(psState, psState->sIR.psPredicateVRegs, uNumber);
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY:
        return GetVecArrayRegUseDef(psState, uNumber);
    default:
        return NULL;
    }
}

uint32_t CreateVRegister(COMPILER_STATE *psState, uint32_t eType, VREGISTER **ppsVRegOut)
{
    uint32_t uNumber;
    if (eType != QLU_REGTYPE_TEMP)
        QLU_ASSERT(psState, eType == QLU_REGTYPE_PREDICATE);

    // The counter is both the next free number and the count so far: with uNumRegisters at 40, the
    // new temporary is 40 and the counter becomes 41. It advances even when there is no table to
    // hold a record.
    if (eType == QLU_REGTYPE_TEMP)
        uNumber = psState->uNumRegisters++;
    else
        uNumber = psState->uNumPredicates++;

    SPARSE_ARRAY *psTable = TableFor(psState, eType);
    VREGISTER *psVReg = NULL;
    if (psTable != NULL) {
        psVReg = (VREGISTER *)PoolAlloc(psState, (uint32_t)sizeof(VREGISTER));
        InitVRegister(psState, psVReg, eType, uNumber);
        ArraySetPointer(psState, psTable, uNumber, psVReg);
    }
    if (ppsVRegOut != NULL)
        *ppsVRegOut = psVReg;
    return uNumber;
}

uint32_t GetNextTempRegister(COMPILER_STATE *psState)
{
    return CreateVRegister(psState, QLU_REGTYPE_TEMP, NULL);
}

uint32_t GetNextPredicateRegister(COMPILER_STATE *psState)
{
    return CreateVRegister(psState, QLU_REGTYPE_PREDICATE, NULL);
}

namespace {

ARG NewRegisterArg(COMPILER_STATE *psState, uint32_t eType)
{
    ARG sArg;
    VREGISTER *psVReg;
    InitArg(&sArg);
    sArg.uType = eType;
    sArg.uNumber = CreateVRegister(psState, eType, &psVReg);
    sArg.psRegister = psVReg;
    return sArg;
}

// Sets both the uniform flag and the slot permission, whereas SetArgUniform and SetRegisterUniform
// set the flag alone. Without a record there is nowhere to keep either, and the call does nothing.
void MarkUniform(VREGISTER *psVReg)
{
    if (psVReg != NULL) {
        psVReg->bUniform = 1;
        SetSlotValid(psVReg, true);
    }
}

} // namespace

ARG MakeNewTempArg(COMPILER_STATE *psState)
{
    return NewRegisterArg(psState, QLU_REGTYPE_TEMP);
}

ARG MakeNewPredicateArg(COMPILER_STATE *psState)
{
    return NewRegisterArg(psState, QLU_REGTYPE_PREDICATE);
}

// asOut needs room for two entries. The calls run in order, so the numbers are consecutive, for
// example 7 and then 8.
void MakeNewTempArgPair(COMPILER_STATE *psState, ARG *asOut)
{
    asOut[0] = MakeNewTempArg(psState);
    asOut[1] = MakeNewTempArg(psState);
}

ARG MakeNewUniformTempArg(COMPILER_STATE *psState)
{
    ARG sArg = MakeNewTempArg(psState);
    MarkUniform(sArg.psRegister);
    return sArg;
}

// The model's uniformity is worked out before *psOut is written, so both pointers may name the
// same operand. Unlike IsUniformRegister, an uninitialized model counts as uniform here.
void MakeNewTempArgSameUniformity(COMPILER_STATE *psState, const ARG *psModel, ARG *psOut)
{
    bool bUniform;
    switch (psModel->uType) {
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_UNUSEDSOURCE:
    case QLU_REGTYPE_UNINITIALIZED:
        bUniform = true;
        break;
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_REGARRAY:
        bUniform = psModel->psRegister != NULL && psModel->psRegister->bUniform;
        break;
    default:
        bUniform = false;
        break;
    }
    *psOut = MakeNewTempArg(psState);
    if (bUniform)
        MarkUniform(psOut->psRegister);
}

bool IsUniformRegister(const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_REGARRAY:
        // A register without a record is reported as not uniform, the cautious answer.
        return psArg->psRegister != NULL && psArg->psRegister->bUniform;
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_UNUSEDSOURCE:
        return true;
    default:
        return false;
    }
}

void SetArgUniform(const ARG *psArg)
{
    if (psArg->psRegister != NULL)
        psArg->psRegister->bUniform = 1;
}

void SetRegisterUniform(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber)
{
    VREGISTER *psVReg = GetVRegister(psState, eType, uNumber);
    if (psVReg != NULL)
        psVReg->bUniform = 1;
}

// Works on temporaries only, and both must have records. The flag is copied in either direction,
// so a non-uniform source clears it on the target; the slot permission is left as it was.
void CopyRegisterUniform(COMPILER_STATE *psState, uint32_t uTo, uint32_t uFrom)
{
    VREGISTER *psToRegister = TempRecord(psState, uTo);
    VREGISTER *psFromRegister = TempRecord(psState, uFrom);
    QLU_ASSERT(psState, psToRegister && psFromRegister);
    psToRegister->bUniform = psFromRegister->bUniform;
}

bool IsRegisterSlotValid(COMPILER_STATE *psState, uint32_t uNumber)
{
    VREGISTER *psVReg = TempRecord(psState, uNumber);
    return psVReg != NULL && SlotValid(psVReg);
}

bool IsArgRegisterSlotValid(const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP || psArg->psRegister == NULL)
        return false;
    return SlotValid(psArg->psRegister);
}

void SetArgRegisterSlotValid(const ARG *psArg, bool bValid)
{
    if (psArg->psRegister != NULL)
        SetSlotValid(psArg->psRegister, bValid);
}

void CopyRegisterSlotValid(COMPILER_STATE *psState, uint32_t uTo, uint32_t uFrom)
{
    VREGISTER *psToRegister = TempRecord(psState, uTo);
    VREGISTER *psFromRegister = TempRecord(psState, uFrom);
    QLU_ASSERT(psState, psToRegister && psFromRegister);
    SetSlotValid(psToRegister, SlotValid(psFromRegister));
}

// Withdraws the uniform flag and the slot permission only. The other bank bits, the fixed register
// number and the use-def chain survive.
void ResetVRegisterState(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber)
{
    VREGISTER *psVRegister = GetVRegister(psState, eType, uNumber);
    QLU_ASSERT(psState, psVRegister);
    psVRegister->bUniform = 0;
    SetSlotValid(psVRegister, false);
}

VREGISTER *RestrictValidHwRegMask(COMPILER_STATE *psState, const ARG *psReg, uint32_t uMask)
{
    QLU_ASSERT(psState, psReg->uType == QLU_REGTYPE_TEMP);
    VREGISTER *psVReg = psReg->psRegister != NULL ? psReg->psRegister : TempRecord(psState, psReg->uNumber);
    QLU_ASSERT(psState, psVReg);
    // Restrictions only accumulate: banks 0110 narrowed by 0011 leave 0010, and a later call
    // cannot bring a bank back. The slot permission lies in the same mask, so it is lost unless
    // uMask includes its bit.
    psVReg->sValidHwRegisterMask &= uMask;
    QLU_ASSERT(psState, !IsEmptyValidHwRegMask(psVReg->sValidHwRegisterMask));
    return psVReg;
}

// Asks CanUseSrcRegister about each listed bank with no particular register number, and sets bit
// eBank for each one accepted. Banks outside the list are never reported, even if the instruction
// could read them.
uint32_t GetValidSrcBankMask(COMPILER_STATE *psState, INST *psInst, uint32_t uArg)
{
    static const uint32_t aeBanks[] = {
        QLU_REGTYPE_INTERNAL,  QLU_REGTYPE_SLOT,   QLU_REGTYPE_PIXEL_OUTPUT,     QLU_REGTYPE_HWTEMP,
        QLU_REGTYPE_VERTEX_INPUT, QLU_REGTYPE_SHARED, QLU_REGTYPE_SPECIAL_CONSTANT, QLU_REGTYPE_SPECIAL_REGISTER,
        QLU_REGTYPE_IMMEDIATE, QLU_REGTYPE_COEFFICIENT, QLU_REGTYPE_EMC,         QLU_REGTYPE_LOCAL_MEM,
    };
    uint32_t uMask = 0;
    for (uint32_t eBank : aeBanks) {
        if (CanUseSrcRegister(psState, psInst, uArg, eBank, ANY_REG_NUMBER, NULL))
            uMask |= 1u << eBank;
    }
    return uMask;
}

uint32_t GetValidDestBankMask(COMPILER_STATE *psState, INST *psInst, uint32_t uDest)
{
    uint32_t uMask = 0;
    // Tries the bank numbers directly instead of a list; the highest shift, 28, still fits the
    // 32-bit mask.
    for (uint32_t eBank = 1; eBank <= 28; eBank++) {
        if (eBank != QLU_REGTYPE_UNINITIALIZED && CanUseDest(psState, psInst, uDest, psInst->asDest[uDest].uType, eBank, ANY_REG_NUMBER))
            uMask |= 1u << eBank;
    }
    return uMask;
}

// Returns the banks an operand may occupy and, through puNumberOut, its register number there, or
// ANY_REG_NUMBER if not fixed. Operands already in a concrete bank give a single bit; temporaries
// and arrays of temporaries give the mask kept in their record.
uint32_t GetArgRegisterTypeMask(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puNumberOut)
{
    uint32_t eType = psArg->uType;
    uint32_t uNumber = psArg->uNumber;
    uint32_t uOffset = 0;
    uint32_t uMask;

    if (eType == QLU_REGTYPE_REGARRAY || eType == QLU_REGTYPE_WHOLEARRAY) {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        // An array placed outside the temporaries is treated as its real bank and base register.
        // With base 8 and element offset 3, the result is that bank's bit and number 11.
        if (psArray->uRegType != QLU_REGTYPE_TEMP) {
            eType = psArray->uRegType;
            uNumber = psArray->uBaseReg;
        }
        if (psArg->uType == QLU_REGTYPE_REGARRAY)
            uOffset = psArg->uArrayOffset;
    }

    if (eType != QLU_REGTYPE_TEMP && eType != QLU_REGTYPE_REGARRAY) {
        uMask = 1u << eType;
    } else if (eType == QLU_REGTYPE_REGARRAY) {
        uint32_t uArgNumber = uNumber;
        QLU_ASSERT(psState, uArgNumber < psState->uNumVecArrayRegs);
        VREGISTER *psArrayReg = &psState->apsVecArrayReg[uArgNumber]->sVRegister;
        uMask = psArrayReg->sValidHwRegisterMask;
        uNumber = psArrayReg->uFixedHwRegNum;
    } else {
        VREGISTER *psRegister = TempRecord(psState, uNumber);
        QLU_ASSERT(psState, psRegister);
        uMask = psRegister->sValidHwRegisterMask;
        uNumber = psRegister->uFixedHwRegNum;
    }

    // The offset is added only to a real number; adding it to ANY_REG_NUMBER would turn the marker
    // into a seemingly fixed register.
    if (uNumber != ANY_REG_NUMBER)
        uNumber += uOffset;
    if (puNumberOut != NULL)
        *puNumberOut = uNumber;
    return uMask;
}

// Starts with empty tables, dropping any earlier ones, so record pointers held in operands from
// before are no longer usable. The register counters are not reset, and registers numbered earlier
// get no record here.
void CreateVRegisterTables(COMPILER_STATE *psState)
{
    FreeVRegisterTables(psState);
    psState->sIR.psTemporaryVRegs = ArrayCreate(psState, VREG_TABLE_CHUNK);
    psState->sIR.psPredicateVRegs = ArrayCreate(psState, VREG_TABLE_CHUNK);
}

void FreeVRegisterTables(COMPILER_STATE *psState)
{
    FreeTable(psState, &psState->sIR.psTemporaryVRegs);
    FreeTable(psState, &psState->sIR.psPredicateVRegs);
}
