/*
 * Services of the register allocator that the instruction conversion and the
 * early passes use before allocation runs.
 */
#ifndef QLU_REGALLOC_REGALLOC_H
#define QLU_REGALLOC_REGALLOC_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "inst.h"

/* Index operation and test operation of a plain indexed register access. */
#define ISA_MOV_IDX_OP_NONE 0u
#define ISA_MOV_TST_OP_ECOUNT 12u

/*
 * An indexed register read (IIDXLOAD: destination psDest, element psSrc0,
 * index psSrc1) or write (IIDXSTORE: element psDest, value psSrc0, index
 * psSrc1), inserted before psBefore or at the block's end. Its second and
 * third destinations and its third source are unused.
 */
INST *InsertIDXRWInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                      const ARG *psSrc1);

/* IDOTF16_M2K4N4_ACCF32: sources loaded from consecutive register-array
 * elements read the elements directly. */
void FoldInterleavedDotSources(COMPILER_STATE *psState, INST *psInst);

/* Every instruction of the opcode replaced by its expansion into
 * instructions the hardware supports (IFPOW and opcode 259). */
void ExpandInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode);

/* regalloc/tempregs.cpp: the first of uCount new consecutive temporaries. */
uint32_t GetNextTempRegisters(COMPILER_STATE *psState, uint32_t uCount);

/* regalloc/inputreg.cpp: what GetArgInputRegisterNumber answers for an argument that reads no
 * special register. */
#define NO_INPUT_REGISTER 61u
/* The special register an argument reads, directly or through a fixed-register definition of a
 * temporary. */
uint32_t GetArgInputRegisterNumber(COMPILER_STATE *psState, const ARG *psArg);

/* Passes of the compile pipeline. */
/* Expands the operations that need strict floating point. */
void ExpandStrictFPOps(COMPILER_STATE *psState);
/* Hardware-erratum workaround for memory atomics. */
void ApplyMemAtomErratum(COMPILER_STATE *psState);
/* Prepares the constants of iterations. */
void PrepareIterationConstants(COMPILER_STATE *psState);
/* Hardware-erratum workaround for discards. */
void ApplyDiscardErratum(COMPILER_STATE *psState);
/* Pre-assigns predicate and fixed registers. */
void PreAllocateRegisters(COMPILER_STATE *psState);
/* regalloc/pregalloc.cpp: maps every virtual predicate onto the one hardware
 * predicate, keeping values in float temporaries where two would be live at
 * once or one crosses a call or a join. */
void AllocatePredicateRegisters(COMPILER_STATE *psState);
/* Predicate allocation's use of the float and integer hardware instructions
 * (regalloc/pending.cpp until they are part of the library): a predicated
 * one that reads a predicate computes unconditionally into new registers,
 * and one whose predicate result can be written as 1.0 or 0.0 into uTemp
 * instead is rewritten so (false: it cannot). */
void SplitPredicatedHWPredicateReader(COMPILER_STATE *psState, INST *psInst);
bool ConvertPredicateResultToFloat(COMPILER_STATE *psState, INST *psInst, uint32_t uTemp);
/* Colours the registers of program uIndex (PROGRAM_*), with spilling. */
void AllocateProgramRegisters(COMPILER_STATE *psState, uint32_t uIndex);
/* Drops constant-calculation results not needed in shared registers. */
void DropConstCalcResults(COMPILER_STATE *psState);
/* Initialises gradients for sample-rate fragments. */
void InitialiseGradients(COMPILER_STATE *psState);

#endif /* QLU_REGALLOC_REGALLOC_H */
