/*
 * The interleaved half-precision dot product IDOTF16_M2K4N4_ACCF32:
 * C (2 x 4, F32) = A (2 x 4, F16) x B (4 x 4, F16) + C_in.
 */
#ifndef QLU_DOT_INTERLEAVED_DOT_F16_H
#define QLU_DOT_INTERLEAVED_DOT_F16_H

#include "inst.h"

/* Replaces the instruction by two interleaved chains of multiply-adds in the internal registers
 * (with loads of B when it lies in local memory). */
void ExpandInterleavedDotF16(COMPILER_STATE *psState, INST *psDotInst);
/* The opcode's simplifier: a transposed B loaded from consecutive elements of one register array
 * reads the elements directly, in the slot-register mode. */
void FoldInterleavedDotSources(COMPILER_STATE *psState, INST *psDotInst);

/* uCount new temporaries bound in order by one output binding of the main program to hardware
 * registers 0 to uCount - 1 of type ePRegType (internal or slot registers), in asOut. */
void BindNewTempsToHwRegs(COMPILER_STATE *psState, uint32_t ePRegType, uint32_t uCount, ARG *asOut);
/* Before psBefore: one IMOVHW loading the uCount (at most 4) local-memory registers of asElems
 * at the index into consecutive registers (asSlots when given, else new temporaries), which then
 * replace them in asElems. */
void InsertLocalMemoryLoad(COMPILER_STATE *psState, INST *psBefore, const ARG *psIndex,
                           uint32_t uCount, ARG *asElems, const ARG *asSlots);

#endif /* QLU_DOT_INTERLEAVED_DOT_F16_H */
