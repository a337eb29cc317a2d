/*
 * Keeping the execution-mask counter within its range: bounds of the
 * counter at every block, regions around the deepest nests that save the
 * counter, lower it and restore it afterwards, and the expansion of those
 * saves and restores into plain instructions after register allocation.
 */
#ifndef QLU_EXECPRED_EMCOVERFLOW_H
#define QLU_EXECPRED_EMCOVERFLOW_H

#include <stdint.h>

#include "compiler_state.h"
#include "inst.h"

/* The largest count the counter holds, and the count above which a block
 * is treated as overflowing. */
#define EMC_ABSOLUTE_LIMIT 2047u
#define EMC_LIMIT 2036u
/* What a discard adds over the bound of its block. */
#define EMC_OVERFLOW_DISCARD_EMC 5u
/* Reserved temporaries of each save and restore. */
#define QLU_EMCOVERFLOW_RESERVED_TEMP_COUNT 4u

/* Ends the compile: the nesting is past anything the counter can hold. */
[[noreturn]] void AbortTooDeep(COMPILER_STATE *psState);
/* Wraps the regions of one program kind whose counter may pass its range,
 * or that a jump leaves by more levels than one counter move covers, and
 * fills in the adjust values of its discards. */
void FixEMCOverflow(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psEMC);
/* Only the regions around breaks and returns that leave more levels than
 * one counter move covers, for compiles that leave overflow unchecked. */
void FixDeepEMCJumps(COMPILER_STATE *psState, uint32_t eProgram, const ARG *psEMC);
/* Pins every overflow temporary to a hardware temporary of its program. */
void AssignEMCOverflowTempRegisters(COMPILER_STATE *psState);
/* At the end of a compile. */
void FreeEMCOverflowTemps(COMPILER_STATE *psState);
/* After register allocation: one IRESETEMC or IRESTOREEMC as plain
 * instructions. */
void ExpandResetEMC(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
void ExpandRestoreEMC(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

#endif /* QLU_EXECPRED_EMCOVERFLOW_H */
