/* Reducible control flow. */
#ifndef QLU_CFG_REDUCIBLE_H
#define QLU_CFG_REDUCIBLE_H

/* Declares the pass that copies blocks until a function's flow graph is reducible. */
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FUNC FUNC;

void MakeCFGReducible(COMPILER_STATE *psState, FUNC *psFunc);

#endif /* QLU_CFG_REDUCIBLE_H */
