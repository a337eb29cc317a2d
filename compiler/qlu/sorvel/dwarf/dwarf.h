/* The debug-information producer state (psDwarfState) and the passes that
 * describe the program for a debugger. */
#ifndef QLU_DWARF_DWARF_H
#define QLU_DWARF_DWARF_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* The producer state, whose allocations go through the pool, and its
 * release at the end of a normal compile. */
void CreateDebugInfoState(COMPILER_STATE *psState);
void FreeDebugInfoState(COMPILER_STATE *psState);

/* The debug description of the converted program. */
void DescribeProgramForDebugger(COMPILER_STATE *psState);
/* The variables of the converted program: register arrays, local memory and
 * the registers of the debug register maps. */
void DescribeVariablesForDebugger(COMPILER_STATE *psState);

/* Notes in the debug-information state that the program writes memory
 * buffer uBuffer. */
void DebugStateMarkBufferWritten(COMPILER_STATE *psState, uint32_t uBuffer);

#endif /* QLU_DWARF_DWARF_H */
