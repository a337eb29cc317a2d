/* Move elimination. */
#ifndef QLU_OPT_MOVEELIM_H
#define QLU_OPT_MOVEELIM_H

typedef struct _COMPILER_STATE COMPILER_STATE;

/* Move elimination over every function, then clean-up of the CFGs. */
void EliminateMoves(COMPILER_STATE *psState);

#endif /* QLU_OPT_MOVEELIM_H */
