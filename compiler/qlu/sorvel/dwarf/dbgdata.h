/*
 * Debug locations that name fixed registers. The source-variable sets that
 * instruction destinations, memory words and function inputs carry are in
 * dwarf/srcdef.h.
 */
#ifndef QLU_DWARF_DBGDATA_H
#define QLU_DWARF_DBGDATA_H

#include <stdint.h>

#include "dwarf/srcdef.h"

typedef struct _COMPILER_STATE COMPILER_STATE;

typedef struct _INST INST;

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
