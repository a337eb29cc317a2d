/*
 * Debug-information services whose code is not part of the library yet. Each
 * ends the compile with UF_ERR_INTERNAL and names itself in the abort line;
 * none pretends to succeed.
 */
#include "compiler_state.h"
#include "dwarf/dbgdata.h"
#include "dwarf/dwarf.h"

QLU_STATE_SERVICE_NOT_BUILT(DescribeVariablesForDebugger)

void CreateDebugInfoState(COMPILER_STATE *psState)
{
    QLU_SERVICE_NOT_BUILT(psState, "CreateDebugInfoState");
}

void FreeDebugInfoState(COMPILER_STATE *psState)
{
    QLU_SERVICE_NOT_BUILT(psState, "FreeDebugInfoState");
}

void DescribeProgramForDebugger(COMPILER_STATE *psState)
{
    QLU_SERVICE_NOT_BUILT(psState, "DescribeProgramForDebugger");
}

void DebugStateMarkBufferWritten(COMPILER_STATE *psState, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "DebugStateMarkBufferWritten");
}

void ClearFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "ClearFixedRegDebugLocations");
}

void MoveFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *, const FIXED_REG *,
                                uint32_t, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "MoveFixedRegDebugLocations");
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

void BuildDebugLineProgram(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    QLU_SERVICE_NOT_BUILT(psState, "BuildDebugLineProgram");
}

void WriteDebugElfImage(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    QLU_SERVICE_NOT_BUILT(psState, "WriteDebugElfImage");
}
