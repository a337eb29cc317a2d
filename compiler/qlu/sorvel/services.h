/*
 * The phases of a compile after its state is set up: the set-up of the
 * secondary-update function, the intermediate-code generation, and the
 * optimisation, allocation and finalisation pipeline it hands over to. The
 * hardware code generation that follows is the back end's
 * (backend/backend.h).
 */
#ifndef QLU_SERVICES_H
#define QLU_SERVICES_H

#include <stdint.h>

#include "compiler_state.h"

/* The secondary-update function "SECONDARY UPDATE" (program kind 1), with a
 * fixed input and a fixed output (register type 3, count 1) for every shared
 * register below uPassThroughCount, so that the secondary program passes the
 * driver's shared registers through. Stored in psSecAttrProg. */
void SetupSecondaryUpdateFunction(COMPILER_STATE *psState, uint32_t uPassThroughCount);

/* Converts the Uniflex program, runs the early passes up to SSA form and then
 * RunCompilePipeline. */
void GenerateIntermediateCode(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst);

/* Optimisation, register allocation and finalisation of every program. */
void RunCompilePipeline(COMPILER_STATE *psState);

/* Gives back every block of a compile that ended early, whatever state it
 * was left in; the state record itself is the caller's. */
void ReleaseAllAllocations(COMPILER_STATE *psState);

#endif /* QLU_SERVICES_H */
