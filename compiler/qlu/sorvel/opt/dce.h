/* Dead-code elimination, of whole instructions and of unused destination bytes. */
#ifndef QLU_OPT_DCE_H
#define QLU_OPT_DCE_H

#include "opt/liveness.h"

/* Removes dead instructions, function outputs and inputs over the whole
 * program. */
void EliminateDeadCode(COMPILER_STATE *psState);
/* Removes unused bytes of destinations. */
void BitLevelDeadCodeElimination(COMPILER_STATE *psState);

#endif /* QLU_OPT_DCE_H */
