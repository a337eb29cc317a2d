/*
 * Which hardware register banks each operand slot of an instruction may read
 * or write, and the largest register number the slot reaches.
 *
 * A bank set holds one or more bits per register type that lives in
 * hardware; where a type owns several bits, the highest bit present decides
 * the largest number (or immediate value) the slot can use.
 */
#ifndef QLU_IR_INSTBANK_H
#define QLU_IR_INSTBANK_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _ARG ARG;

/* Bank bits. */
#define BANK_VERTEX_INPUT (1ull << 0)
#define BANK_SPECIAL_CONSTANT_ZERO (1ull << 1)
#define BANK_SPECIAL_CONSTANT (1ull << 2)
#define BANK_COEFFICIENT (1ull << 3)
#define BANK_EMC (1ull << 6)
#define BANK_IMMEDIATE_0 (1ull << 7)
#define BANK_IMMEDIATE_63 (1ull << 8)
#define BANK_IMMEDIATE_255 (1ull << 9)
#define BANK_IMMEDIATE_1023 (1ull << 10)
#define BANK_IMMEDIATE_2047 (1ull << 11)
#define BANK_IMMEDIATE_28671 (1ull << 12)
#define BANK_IMMEDIATE_ANY (1ull << 13)
#define BANK_INTERNAL (1ull << 14)
#define BANK_LOCAL_MEM (1ull << 15)
#define BANK_PIXEL_OUTPUT_0 (1ull << 20)
#define BANK_PIXEL_OUTPUT (1ull << 21)
#define BANK_PREDICATE (1ull << 22)
#define BANK_SHARED_511 (1ull << 23)
#define BANK_SHARED (1ull << 24)
#define BANK_SLOT (1ull << 25)
#define BANK_SPECIAL_REGISTER (1ull << 26)
#define BANK_HWTEMP_127 (1ull << 27)
#define BANK_HWTEMP (1ull << 28)
#define BANK_UNUSEDDEST (1ull << 29)
#define BANK_UNUSEDSOURCE (1ull << 30)
#define BANK_REGTYPE_7 (1ull << 31)
#define BANK_REGTYPE_WCACHE (1ull << 32)
#define BANK_ALL 0x1FFFFFFFFull

/* uFlags: opcode 217 reads only shared register 0. */
#define QLU_FLAGS_SHARED_REG0_ONLY 0x00800000u

/* GetArgValidity */
#define ARG_STATUS_VALID 0u
#define ARG_STATUS_WRONG_NUMBER 1u
#define ARG_STATUS_INVALID 2u

/* The bank set of a source or destination slot, and the register number
 * that corresponds to the slot's first register (0 for ordinary slots). */
uint64_t GetSrcBankMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg,
                        uint32_t *puGroupOffset);
uint64_t GetDestBankMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest,
                         uint32_t *puGroupOffset);

/* Whether register (eHwType, uNumber) lies in the set; uNumber may be
 * ANY_REG_NUMBER. puMaxHwRegNumber, when given, gets the largest usable
 * number. */
bool IsRegInBankSet(COMPILER_STATE *psState, uint64_t uBankSet, uint32_t uGroupOffset,
                    uint32_t eHwType, uint32_t uNumber, uint32_t *puMaxHwRegNumber);

/* The finer check of the load, store and blend units: pfnMaxInClass gives
 * the largest register offset of a bank class in the slot, or -1 when the
 * slot refuses the class. */
typedef int64_t (*PFN_MAX_IN_CLASS)(uint32_t eClass);
bool IsRegInBankClass(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass,
                      uint32_t uGroupOffset, uint32_t eHwType, uint32_t uNumber,
                      uint32_t *puMaxHwRegNumber);
/* The same, for the first register of an aligned group of two or four. */
bool IsRegInPairGroup(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass, uint32_t uGroupOffset,
                      uint32_t eHwType, uint32_t uNumber, uint32_t *puMaxHwRegNumber);
bool IsRegInQuadGroup(COMPILER_STATE *psState, PFN_MAX_IN_CLASS pfnMaxInClass, uint32_t uGroupOffset,
                      uint32_t eHwType, uint32_t uNumber, uint32_t *puMaxHwRegNumber);

bool CanUseSrcRegister(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, uint32_t eHwType,
                       uint32_t uNumber, uint32_t *puMaxHwRegNumber);
bool CanUseSrc(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, uint32_t eType,
               uint32_t uNumber);
/* The check for the hardware register an argument is bound to. */
bool CanUseSrcArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg, const ARG *psArg);
bool CanUseDest(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest, uint32_t eArgType,
                uint32_t eHwType, uint32_t uNumber);
bool CanUseDestArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uDest, const ARG *psArg);
/* ARG_STATUS_VALID when the argument's current register is legal,
 * ARG_STATUS_WRONG_NUMBER when only its number is not, else ARG_STATUS_INVALID. */
uint32_t GetArgValidity(COMPILER_STATE *psState, const INST *psInst, uint32_t uIdx, bool bDest);

/* ---- Moves between banks (an operand whose register its slot cannot reach travels through one)
 * ---- */

typedef struct _CODEBLOCK CODEBLOCK;

/* Inserts before psBefore an instruction that copies psBaseSrc into psDest, chosen by psBaseSrc's
 * bank. */
INST *EmitSrcBankMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, const ARG *psDest, const ARG *psBaseSrc);
/* Inserts before psBefore an instruction that copies psSrc into psBaseDest, chosen by psBaseDest's
 * bank. */
INST *EmitDestBankMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                       INST *psBefore, const ARG *psBaseDest, const ARG *psSrc);

/* ---- Indexed accesses and the bank repair of one instruction (ir/instidx.cpp) ---- */

/* Rewrites an indexed access (IIDXLOAD, IIDXSTORE, ILD, IST, IMOVHW, ILMATOM, ILMATOM_BARRIER)
 * whose register run its slot cannot reach by number: the run names the bank's first register and
 * the index grows by the run's offset; a single register whose offset is not a whole number of
 * index units travels through a new temporary. Other opcodes and legal accesses are left alone. */
void LegaliseIndexedAccess(COMPILER_STATE *psState, INST *psInst);
/* Makes the indexed, memory-address and destination operands of an instruction in a block legal
 * for their banks, inserting moves; the sources of ordinary ALU instructions are not touched. */
void FixInstBanks(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_IR_INSTBANK_H */
