/*
 * Symbolic-debug entries attached to instruction destinations, memory words
 * and function inputs. The instruction code keeps the lists sized and moves
 * them between slots; what an entry holds belongs to the debug information.
 */
#ifndef QLU_DWARF_DBGDATA_H
#define QLU_DWARF_DBGDATA_H

#include "data/smallcontainers.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FUNC FUNC;

/* Releases every entry of a list and leaves it empty. */
void FreeDbgEntryList(COMPILER_STATE *psState, QLU_LIST *psList);
/* Appends copies of the entries of psSrc to psDest. */
void CopyDbgEntryList(COMPILER_STATE *psState, QLU_LIST *psDest, const QLU_LIST *psSrc);
/* Frees the debug variables of a function input. */
void FreeFuncInputDbgVars(COMPILER_STATE *psState, FUNC *psFunc, uint32_t uInputIdx);

#endif /* QLU_DWARF_DBGDATA_H */
