/*
 * Virtual registers: the record of every temporary, predicate and register
 * array (its use-def chain, the hardware register types it may still take,
 * its fixed hardware number and its uniform flag), and the creation of new
 * temporaries and predicates.
 */
#ifndef QLU_IR_VREGISTER_H
#define QLU_IR_VREGISTER_H

#include <stdint.h>

#include "usedef.h"

/* Every register type from 1 to 28 except special constants (5) and slots (9). */
#define VREG_INITIAL_HW_REGISTER_MASK 0x1FFFFDDEu
#define VREG_SLOT_VALID_BIT 9u
#define ANY_REG_NUMBER 0xFFFFFFFFu

struct _VREGISTER {
    USEDEF_CHAIN sUseDefChain;
    uint32_t sValidHwRegisterMask;
    uint32_t uFixedHwRegNum;
    uint8_t bUniform;
    uint32_t eType;
    uint32_t uNumber;
};

inline bool IsEmptyValidHwRegMask(uint32_t uMask)
{
    return uMask == 0;
}

/* Sets up a record in place; the chain goes on the unused-register list. */
void InitVRegister(COMPILER_STATE *psState, VREGISTER *psVReg, uint32_t eType, uint32_t uNumber);

VREGISTER *GetVRegister(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber);
VREGISTER *GetVecArrayRegUseDef(COMPILER_STATE *psState, uint32_t uNumber);

uint32_t CreateVRegister(COMPILER_STATE *psState, uint32_t eType, VREGISTER **ppsVRegOut);
uint32_t GetNextTempRegister(COMPILER_STATE *psState);
uint32_t GetNextPredicateRegister(COMPILER_STATE *psState);
ARG MakeNewTempArg(COMPILER_STATE *psState);
ARG MakeNewPredicateArg(COMPILER_STATE *psState);
void MakeNewTempArgPair(COMPILER_STATE *psState, ARG *asOut);
ARG MakeNewUniformTempArg(COMPILER_STATE *psState);
void MakeNewTempArgSameUniformity(COMPILER_STATE *psState, const ARG *psModel, ARG *psOut);

bool IsUniformRegister(const ARG *psArg);
void SetArgUniform(const ARG *psArg);
void SetRegisterUniform(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber);
void CopyRegisterUniform(COMPILER_STATE *psState, uint32_t uTo, uint32_t uFrom);
bool IsRegisterSlotValid(COMPILER_STATE *psState, uint32_t uNumber);
bool IsArgRegisterSlotValid(const ARG *psArg);
void SetArgRegisterSlotValid(const ARG *psArg, bool bValid);
void CopyRegisterSlotValid(COMPILER_STATE *psState, uint32_t uTo, uint32_t uFrom);
void ResetVRegisterState(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber);

VREGISTER *RestrictValidHwRegMask(COMPILER_STATE *psState, const ARG *psReg, uint32_t uMask);
uint32_t GetValidSrcBankMask(COMPILER_STATE *psState, INST *psInst, uint32_t uArg);
uint32_t GetValidDestBankMask(COMPILER_STATE *psState, INST *psInst, uint32_t uDest);
uint32_t GetArgRegisterTypeMask(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puNumberOut);

/* Register tables: created when use-def information is built, dropped with it. */
void CreateVRegisterTables(COMPILER_STATE *psState);
void FreeVRegisterTables(COMPILER_STATE *psState);

#endif /* QLU_IR_VREGISTER_H */
