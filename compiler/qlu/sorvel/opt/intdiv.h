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

/* intdiv.cpp */
typedef struct _ARG ARG;
/*
 * The last comparison of a rewritten remainder test, inserted before psCompInst (an equality or
 * inequality comparison of the remainder), which it replaces and frees: psValue compared with the
 * immediate uLimit under eTestType by the unsigned comparison of psCompInst's kind (eCompOpcode,
 * or eCompMaskOpcode for a mask result). The value tested is only right for a non-negative
 * dividend, so a signed psDataType adds the guard psX >= uF (equality) or psX < uF (inequality)
 * and combines the two.
 */
void EmitIntDivRangeTest(COMPILER_STATE *psState, INST *psCompInst, const ARG *psValue,
                         uint32_t uLimit, uint32_t eTestType, uint32_t eCompOpcode,
                         uint32_t eCompMaskOpcode, bool bMask, const INTEGER_DATA_TYPE *psDataType,
                         const ARG *psX, uint32_t uF);

#endif /* QLU_OPT_INTDIV_H */
