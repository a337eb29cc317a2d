/*
 * What the assembler's emitter families share: the record start every kind
 * but ISA_CTRL begins with, the operand conversions they all use, and one
 * entry per family that AssembleInst dispatches to. Private to the
 * assembler's files.
 */
#ifndef QLU_BACKEND_ASM_EMIT_H
#define QLU_BACKEND_ASM_EMIT_H

#include "backend/asm.h"
#include "inst.h"

/* asm.cpp */
/* The fence data every emitter copies ("bRet"). */
void EncodeSync(COMPILER_STATE *psState, const INST *psIn, ISA_INST *psIsa);
/* InitHwInst, the execution condition (the select form when bSelectCond), the fences. */
void BeginRecord(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst, uint32_t eKind,
                 bool bSelectCond);
/* The same for a record that executes whatever its predicate (EXEC_COND 0). */
void BeginRecordAlwaysExecuted(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst,
                               uint32_t eKind);
/* Destination uDest into a register field. */
void EncodeDest(COMPILER_STATE *psState, const INST *psIn, uint32_t uDest, ISA_REGISTER *psOut);
/* Argument uArg into a register field. */
void EncodeArg(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg, ISA_REGISTER *psOut);
/* An immediate operand of value uValue. */
ISA_REGISTER IsaImmediate(uint32_t uValue);
/* No operand. */
ISA_REGISTER IsaNoRegister(void);
/* Whether the instruction has no predicate. */
bool NoPredicate(COMPILER_STATE *psState, const INST *psIn);
/* Whether psIn has argument uArg and it is not an unused source. */
bool ArgIsUsed(const INST *psIn, uint32_t uArg);

/* asm_conv.cpp: the move unit (ISA_CONV). */
void AssembleConvInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

/* asm_ctrl.cpp: control flow (ISA_CTRL) and conditional execution (ISA_CND). */
void AssembleCtrlInst(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, INST *psIn,
                      HW_INST *psHwInst);
void AssembleCnd(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);
/* Every ISA_CND opcode: the ICND family through AssembleCnd, the others' fixed fields. */
void AssembleCndInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

/* asm_int.cpp: the integer unit (ISA_INT): typed arithmetic, comparisons, IINTHW. */
void AssembleIntInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

/* asm_mem.cpp: memory, sampling and atomics (ISA_DMA, ISA_SMP, ISA_GTA, ISA_LMATOM). */
void AssembleMemInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

/* asm_bit.cpp: the bit-manipulation pipeline (ISA_BIT), but for IGROUPBITWISE and bit moves. */
void AssembleBitInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

/* asm_vertex.cpp: vertex emits, vertex-output and tessellation writes (ISA_FEEDBACK). */
void AssembleVertexFeedbackInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

/* asm_pix.cpp: pixel-output writes, reads and blends (ISA_PSB_WR, ISA_PIXOUT), ISP feedback and
 * depth and stencil reads (ISA_FEEDBACK), coefficient iteration (ISA_ITR). */
void AssemblePixelInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst);

#endif /* QLU_BACKEND_ASM_EMIT_H */
