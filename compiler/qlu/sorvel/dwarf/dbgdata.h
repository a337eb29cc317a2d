/*
 * Symbolic-debug entries attached to instruction destinations, memory words
 * and function inputs. The instruction code keeps the lists sized and moves
 * them between slots; what an entry holds belongs to the debug information.
 */
#ifndef QLU_DWARF_DBGDATA_H
#define QLU_DWARF_DBGDATA_H

#include <stdint.h>

#include "data/smallcontainers.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FUNC FUNC;

/* Releases every entry of a list and leaves it empty. */
void FreeDbgEntryList(COMPILER_STATE *psState, QLU_LIST *psList);
/* Appends copies of the entries of psSrc to psDest. */
void CopyDbgEntryList(COMPILER_STATE *psState, QLU_LIST *psDest, const QLU_LIST *psSrc);
/* Frees the debug variables of a function input. */
void FreeFuncInputDbgVars(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uInputIdx);

typedef struct _INST INST;
/* Moves the debug source-variable entries of psFromInst's destination uFromDest onto psToInst's
 * destination uToDest. */
void MoveDestSrcDefSet(COMPILER_STATE *psState, INST *psToInst, uint32_t uToDest, INST *psFromInst,
                       uint32_t uFromDest);

typedef struct _FIXED_REG FIXED_REG;
/* Clears every variable location that names register uFirstReg or later of a
 * fixed register, which is about to lose them. */
void ClearFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                                 uint32_t uFirstReg);
/* Re-points the variable locations that name registers [uFirstReg, uFirstReg
 * + uCount) of psFrom to psTo, at offsets reduced by uFirstReg. */
void MoveFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *psFrom,
                                const FIXED_REG *psTo, uint32_t uFirstReg, uint32_t uCount);

#endif /* QLU_DWARF_DBGDATA_H */
