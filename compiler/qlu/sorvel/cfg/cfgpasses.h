/*
 * The control-flow passes that the compile pipeline (qlu_pipeline.cpp) runs
 * over the whole program.
 */
#ifndef QLU_CFG_CFGPASSES_H
#define QLU_CFG_CFGPASSES_H

#include <stdint.h>

#include "cfg/loopanalysis.h"
#include "compiler_state.h"

/* The first switch-block callback over every block. */
void LowerSwitchBlocks(COMPILER_STATE *psState);
/* If-conversion (followed, in its first round, by select formation); true
 * when it changed the program. */
bool ConvertIfsToSelects(COMPILER_STATE *psState);
/* Combines the tests of nested conditionals (CombineRangeTests). */
void CombineIfTests(COMPILER_STATE *psState);
/* Two chained comparisons of x against 0 and 1.0 become one comparison of x
 * with x * x (open interval) or with x clamped to [0, 1] (closed). */
void CombineRangeTests(COMPILER_STATE *psState);
/* The second switch-block callback over every block. */
void FinishSwitchBlocks(COMPILER_STATE *psState);

#endif /* QLU_CFG_CFGPASSES_H */
