/*
 * The debug description of a compile: its functions, the entry tree, the
 * scopes of the code and the source variables with their entry locations.
 */
#ifndef QLU_DWARF_DBGINFO_H
#define QLU_DWARF_DBGINFO_H

#include <stdint.h>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _DWARF_DIE DWARF_DIE;
typedef struct _UNIFLEX_DIE UNIFLEX_DIE;
typedef struct _UNIFLEX_DIE_ATTR UNIFLEX_DIE_ATTR;
typedef struct _UNIFLEX_INPUT_INST UNIFLEX_INPUT_INST;

/* The compile's debug state, which the debug steps run only with. */
inline DEBUG_STATE *DebugState(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psDwarfState != NULL);
    return psState->psDwarfState;
}

/* A function of the program met by the conversion at its label (the main program's is
 * UF_LABEL_MAIN). */
void AddSrcFunction(COMPILER_STATE *psState, uint32_t uLabel, const UNIFLEX_INPUT_INST *psLabel,
                    FUNC *psFunc);
/* The source function of a function; the main program's last fragment gives its first's. */
SRC_FUNCTION *FindSrcFunction(COMPILER_STATE *psState, const FUNC *psFunc);

/* The tree of the Uniflex debug records; gives the compile unit. */
DWARF_DIE *BuildDIETree(COMPILER_STATE *psState, const UNIFLEX_DIE *psRecords);
/* The file number of an entry: its unit's name, or the nearest declared file; 0 for none. */
uint32_t GetDIEFileIndex(COMPILER_STATE *psState, const DWARF_DIE *psDIE);
/* In a Uniflex-language unit: the block and its instructions are in the scope of the block's
 * function, in the unit's file. */
void SetBlockDebugScope(COMPILER_STATE *psState, CODEBLOCK *psBlock);

/* A variable of uNumFields 32-bit fields, untracked, without a location yet. */
SRC_VARIABLE *NewSrcVariable(COMPILER_STATE *psState, void *psDIE, uint32_t uNumFields);
/* The variable joins the tracked list (once). */
void TrackSrcVariable(DEBUG_STATE *psDebug, SRC_VARIABLE *psVariable);
void ResizeSrcVariableFields(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                             uint32_t uNumFields);

/* Ties field uField of the variable to an intermediate register, until the first definition
 * sets are seeded. */
void AddRegisterMapEntry(COMPILER_STATE *psState, SRC_VARIABLE *psVariable, uint32_t uField,
                         uint32_t uType, uint32_t uNumber);
void FreeDebugRegisterMaps(COMPILER_STATE *psState);

/* A record's location of a variable, and the base register of an indexed one. */
void AddRecordVariableLocation(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                               const UNIFLEX_DIE_ATTR *psAttr);
void AddRecordBaseAttribute(COMPILER_STATE *psState, DWARF_DIE *psDIE,
                            const UNIFLEX_DIE_ATTR *psAttr);

#endif /* QLU_DWARF_DBGINFO_H */
