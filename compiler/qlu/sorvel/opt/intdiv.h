/* Integer division: the rewrites of divides by constants and the remainder tests by constants. */
#ifndef QLU_OPT_INTDIV_H
#define QLU_OPT_INTDIV_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _INTEGER_DATA_TYPE INTEGER_DATA_TYPE;

/* A divide whose remainder is only tested against a constant: one multiply and one comparison;
 * false when nothing changed. */
bool ReplaceRemainderTest(COMPILER_STATE *psState, INST *psDivideInst, uint32_t uDivisor,
                          const INTEGER_DATA_TYPE *psDataType);
/* Divides by a constant become multiplications by a reciprocal. */
void DivideByConstantUnsigned(COMPILER_STATE *psState, INST *psDivideInst, uint32_t uDivisor);
void DivideByConstantSigned(COMPILER_STATE *psState, INST *psDivideInst, int32_t iDivisor);
void Divide64ByConstantUnsigned(COMPILER_STATE *psState, INST *psDivideInst, uint64_t u64Divisor);
void Divide64ByConstantSigned(COMPILER_STATE *psState, INST *psDivideInst, int64_t i64Divisor);

#endif /* QLU_OPT_INTDIV_H */
