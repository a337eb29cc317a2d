/*
 * 64-bit integer services on register pairs (low word first) for the passes that expand
 * wide arithmetic after conversion: a multiply, a subtract and an ordered comparison into a
 * mask. Each inserts before psBefore, or at psBlock's end when it is NULL. The shifts and the
 * highest set bit are EmitShift64 and EmitFindTopBit64 (icvt.h); the 64-bit add is
 * EmitInt64ArithInst.
 */
#ifndef QLU_FRONTEND_INT64EMIT_H
#define QLU_FRONTEND_INT64EMIT_H

#include "inst.h"

/* asDest = the low 64 bits of asA x asB. */
void EmitMul64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG asDest[2],
               const ARG asA[2], const ARG asB[2]);
/* asDest = asA - asB, modulo 2^64. */
void EmitSub64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG asDest[2],
               const ARG asA[2], const ARG asB[2]);
/* psDest = 0xFFFFFFFF where asA eTestType asB holds, else 0; eTestType GT, GE, LT or LE. */
void EmitCompare64Mask(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                       const ARG *psDest, const ARG asA[2], const ARG asB[2], uint32_t eTestType,
                       bool bSigned);

#endif /* QLU_FRONTEND_INT64EMIT_H */
