/* Dead-code elimination, of whole instructions and of unused destination bytes. */
#ifndef QLU_OPT_DCE_H
#define QLU_OPT_DCE_H

#include "opt/liveness.h"

/* Removes dead instructions, branches, function outputs and inputs over the
 * whole program; hands the liveness it computed (kept valid for the
 * removals) to psLivenessOut, or frees it when that is NULL. */
void EliminateDeadCode(COMPILER_STATE *psState, LIVENESS_INFO *psLivenessOut);
void EliminateDeadCode(COMPILER_STATE *psState);
/* Deletes the block's dead instructions and clears its unread destinations. */
void RemoveDeadInstsInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, LIVENESS_INFO *psLiveness);
/* Turns a branch no live code depends on into a jump; true when it did. */
bool RemoveDeadBranch(COMPILER_STATE *psState, CODEBLOCK *psBlock, LIVENESS_INFO *psLiveness);
/* Reports (or zero-initialises) what is live at the main program's entry. */
void ReportUninitialisedRegisters(COMPILER_STATE *psState, const REGISTER_LIVESET *psEntryLiveIn);
void ReportRegisters(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, const char *pszMessage);
/* Drops the secondary program's results no other program reads (see
 * secresults.cpp); run by the liveness once the readers are computed. */
void DropUnusedSecondaryResults(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
/* Whether an instruction's destinations must not be dropped one by one. */
bool InstRequiresAllDests(COMPILER_STATE *psState, const INST *psInst);

#endif /* QLU_OPT_DCE_H */
