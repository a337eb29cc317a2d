/*
 * Integer division. The shader core has no divide instruction: divides by constants become
 * multiplications by precomputed reciprocals (intdiv_const.cpp), remainder tests by constants one
 * multiplication and a comparison (intdiv.cpp), and every divide left becomes a reciprocal
 * estimate with integer corrections or, for 64 bits, a shift-and-subtract loop
 * (intdiv_expand.cpp).
 */
#ifndef QLU_OPT_INTDIV_H
#define QLU_OPT_INTDIV_H

#include <stdint.h>

#include "dwarf/srcdef.h"
#include "inst.h"

/* intdiv.cpp */
/* A divide whose remainder is only tested against a constant: one multiply and one comparison;
 * false when nothing changed. */
bool ReplaceRemainderTest(COMPILER_STATE *psState, INST *psDivideInst, uint32_t uDivisor,
                          const INTEGER_DATA_TYPE *psDataType);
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

/* intdiv_const.cpp */
/*
 * The reciprocal of a divisor d (at least 1) for a uWidth-bit dividend (8, 16, 32 or 64) at
 * uPrecision bits (uWidth, or uWidth - 1 for a signed divide): the smallest multiplier m, at most
 * uWidth + 1 bits, with floor(n x m / 2^(uWidth + uPostShift)) = floor(n / d) for every n below
 * 2^uPrecision, and uLog2 = ceil(log2 d). Free of compiler state.
 */
typedef struct _INTDIV_MULTIPLIER {
    uint64_t uMLow;  /* m, low 64 bits */
    uint64_t uMHigh; /* m, bits 64 and up (0 or 1) */
    uint32_t uPostShift;
    uint32_t uLog2;
} INTDIV_MULTIPLIER;
INTDIV_MULTIPLIER ChooseMultiplier(uint64_t uDivisor, uint32_t uWidth, uint32_t uPrecision);
/*
 * For a divisor whose multiplier needs uWidth + 1 bits: the smallest f with
 * 2^(uWidth + f) mod d <= 2^f, and g = floor(2^(uWidth + f) / d), so that
 * floor(g x (n + 1) / 2^(uWidth + f)) = floor(n / d) for every uWidth-bit n. False when g does not
 * fit uWidth bits (never for a divisor above 1).
 */
bool ChooseIncrementMultiplier(uint64_t uDivisor, uint32_t uWidth, uint32_t *puShift,
                               uint64_t *puG);

/* Divides by a constant become multiplications by a reciprocal. A zero divisor is declined (the
 * divide is left for the expansion, which gives its values for a zero divisor). */
void DivideByConstantUnsigned(COMPILER_STATE *psState, INST *psDivideInst, uint32_t uDivisor);
void DivideByConstantSigned(COMPILER_STATE *psState, INST *psDivideInst, int32_t iDivisor);
void Divide64ByConstantUnsigned(COMPILER_STATE *psState, INST *psDivideInst, uint64_t u64Divisor);
void Divide64ByConstantSigned(COMPILER_STATE *psState, INST *psDivideInst, int64_t i64Divisor);

/* Wide integer builders: each inserts before psBefore (at psBlock's end when NULL) with
 * psModel's source position. A 64-bit value is a register pair, low word first. */
/* (psDestLow, psDestHigh) = (psSrcLow, psSrcHigh) >> uShift, logical, uShift from 0 to 63; the
 * destination high register must not be the source high register. Returns the last
 * instruction. */
INST *EmitShr64ByConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                          INST *psBefore, const ARG *psDestLow, const ARG *psDestHigh,
                          const ARG *psSrcLow, const ARG *psSrcHigh, uint32_t uShift);
/* (psDestLow, psDestHigh) = the 64-bit a x b + c; either destination may be NULL (unused). */
INST *EmitMad32Wide(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                    INST *psBefore, const ARG *psDestLow, const ARG *psDestHigh, const ARG *psA,
                    const ARG *psB, const ARG *psC);
/* psDest = floor(x x m / 2^uWidth) for the uWidth-bit (8, 16 or 32) x and the 32-bit constant m,
 * signed or unsigned. Returns the multiply. */
INST *EmitMulHiByConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                          INST *psBefore, const ARG *psDest, const ARG *psX, uint32_t uM,
                          uint32_t uWidth, bool bSigned);

/* intdiv_expand.cpp */
/* Replaces every divide left by integer arithmetic and, where needed, new blocks. */
void ExpandIntegerDivides(COMPILER_STATE *psState);

/* Shared by the division files: the used destinations of a divide, taken off it with their old
 * values and source-variable sets, for the instructions that will compute them. */
#define INTDIV_MAX_DESTS 4u
typedef struct _INTDIV_DESTS {
    uint32_t uCount;
    bool abUsed[INTDIV_MAX_DESTS];
    ARG asDest[INTDIV_MAX_DESTS];
    ARG asOld[INTDIV_MAX_DESTS]; /* QLU_REGTYPE_UNUSEDDEST: none */
    SRC_DEF_SET asSet[INTDIV_MAX_DESTS];
} INTDIV_DESTS;
void SaveDivideDests(COMPILER_STATE *psState, INST *psDivideInst, INTDIV_DESTS *psDests);
/* The instructions now defining the saved destinations take the divide's predicate and old
 * values and the saved sets. */
void FinishDivideDests(COMPILER_STATE *psState, const INST *psDivideInst, INTDIV_DESTS *psDests);

#endif /* QLU_OPT_INTDIV_H */
