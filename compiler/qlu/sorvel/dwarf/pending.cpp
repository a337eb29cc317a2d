/*
 * Debug-information services whose code is not part of the library yet. Each
 * ends the compile with UF_ERR_INTERNAL and names itself in the abort line;
 * none pretends to succeed.
 */
#include "compiler_state.h"
#include "dwarf/dbgdata.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dwarf.h"

void BuildDebugLineProgram(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    QLU_SERVICE_NOT_BUILT(psState, "BuildDebugLineProgram");
}

void WriteDebugElfImage(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    QLU_SERVICE_NOT_BUILT(psState, "WriteDebugElfImage");
}
