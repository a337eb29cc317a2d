/* Saturation removal: clamps to 0.0..1.0 that cannot change their operand. */
#ifndef QLU_OPT_REMOVE_SAT_H
#define QLU_OPT_REMOVE_SAT_H

typedef struct _COMPILER_STATE COMPILER_STATE;

/* remove_sat.cpp */
void RemoveRedundantSaturation(COMPILER_STATE *psState);

#endif /* QLU_OPT_REMOVE_SAT_H */
