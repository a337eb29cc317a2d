/*
 * Precision upgrade: a few well-known formulas lose too much accuracy when
 * computed at half precision; the instructions that must stay exact lose
 * INST_LOWP. The pass only clears flags.
 */
#ifndef QLU_OPT_PRECISION_UPGRADE_H
#define QLU_OPT_PRECISION_UPGRADE_H

#include "dwarf/srcdef.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _ARG ARG;

/* The pass itself is the pipeline's LowerPrecision (opt/optpasses.h). */

/* Appends every instruction reading psArg's register (source, partial write or predicate) that is
 * not in a work list yet. */
void InstWorkList_AddRegisterUses(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList,
                                  const ARG *psArg);
/* Ends the active instruction work list, unmarking what is left on it. */
void InstWorkList_End(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList);

#endif /* QLU_OPT_PRECISION_UPGRADE_H */
