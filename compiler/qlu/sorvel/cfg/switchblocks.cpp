/*
 * The pipeline's two walks over the switch blocks of the program: first a
 * switch that only chooses constants becomes a table lookup, later a dense
 * switch is marked for a jump table.
 */
#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "execpred/execpred.h"

namespace {

void LowerSwitchBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvChanged)
{
    ConvertSwitchToTableLookup(psState, psBlock, static_cast<bool *>(pvChanged));
}

} // namespace

void LowerSwitchBlocks(COMPILER_STATE *psState)
{
    bool bChanged = false;
    ForEachBlockInProgram(psState, NULL, LowerSwitchBlock, false, &bChanged);
}

void FinishSwitchBlocks(COMPILER_STATE *psState)
{
    ForEachBlockInProgram(psState, NULL, MarkJumpTableSwitch, false, NULL);
}
