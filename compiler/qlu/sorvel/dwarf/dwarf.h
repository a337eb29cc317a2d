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

/* What the block layout and the hardware program generation report when debug tables are
 * enabled: the reaching definitions and per-variable location arrays before the layout, the
 * start of each placed block and each placed instruction (byte addresses), and, once the code is
 * written, the line-number program and the debug image. */
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _UNIFLEX_HW UNIFLEX_HW;
void PrepareLayoutDebugLocations(COMPILER_STATE *psState);
void LayoutBlockStart(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uAddressInBytes);
void LayoutInstDebugInfo(COMPILER_STATE *psState, const INST *psInst, uint32_t uAddressInBytes,
                         uint32_t uSizeInBytes);
void BuildDebugLineProgram(COMPILER_STATE *psState, UNIFLEX_HW *psHw);
void WriteDebugElfImage(COMPILER_STATE *psState, UNIFLEX_HW *psHw);
/* The image's own part, once the variable locations are finished and the last call-frame entry
 * is closed: the scope ranges, the out-of-line copies of inlined functions without code dropped,
 * the entry points' call-frame entries dropped, and the ELF file with a symbol per placed
 * function in the program's debug-image fields. */
void WriteDebugImageOfLayout(COMPILER_STATE *psState, UNIFLEX_HW *psHw);

#endif /* QLU_DWARF_DWARF_H */
