/*
 * Debug-information services whose code is not part of the library yet. Each
 * ends the compile with UF_ERR_INTERNAL and names itself in the abort line;
 * none pretends to succeed.
 */
#include "compiler_state.h"
#include "dwarf/dbgdata.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dwarf.h"

void AddRecordVariableLocation(COMPILER_STATE *psState, SRC_VARIABLE *, const UNIFLEX_DIE_ATTR *)
{
    QLU_SERVICE_NOT_BUILT(psState, "AddVariableLocationFromRegister");
}

void AddRecordBaseAttribute(COMPILER_STATE *psState, DWARF_DIE *, const UNIFLEX_DIE_ATTR *)
{
    QLU_SERVICE_NOT_BUILT(psState, "AddVariableLocationFromRegister");
}

/* Debug steps of the block layout and the hardware program generation. */
QLU_STATE_SERVICE_NOT_BUILT(PrepareLayoutDebugLocations)

void LayoutBlockStart(COMPILER_STATE *psState, CODEBLOCK *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "LayoutBlockStart");
}

void LayoutInstDebugInfo(COMPILER_STATE *psState, const INST *, uint32_t, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "LayoutInstDebugInfo");
}

/* The image's use of the variable locations. */
void FinishDebugLocations(COMPILER_STATE *psState, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "FinishDebugLocations");
}

void CloseLastFDE(COMPILER_STATE *psState, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "CloseLastFDE");
}
