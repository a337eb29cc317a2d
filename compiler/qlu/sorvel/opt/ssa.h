/* Use-def information over the whole program and the SSA form built from it. */
#ifndef QLU_OPT_SSA_H
#define QLU_OPT_SSA_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
typedef struct _FUNC FUNC;
typedef struct _ARG ARG;
typedef struct _DOMINANCE_FRONTIER DOMINANCE_FRONTIER;
typedef struct _SSA_CONTEXT SSA_CONTEXT;

/* Builds the use-def chains of every temporary and predicate and marks them
 * valid. */
void BuildUseDefInfo(COMPILER_STATE *psState);
/* Rewrites every function into SSA form and sets QLU_FLAGS2_SSA_FORM; the
 * liveness (block sets and used destinations) must be current. */
void ConvertToSSA(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
/* ConvertToSSA on a liveness of its own. */
void ConstructSSA(COMPILER_STATE *psState);
/* Places the PHIs of one function; with bPrune only where the value is live. */
void InsertPHIs(COMPILER_STATE *psState, FUNC *psFunc, const DOMINANCE_FRONTIER *asFrontiers,
                SSA_CONTEXT *psContext, bool bPrune);

/* The argument of SSA variable uVar: temporaries first, then predicates. */
void GetSSAVarArg(void *pvUnused, const SSA_CONTEXT *psContext, uint32_t uVar, ARG *psArg);

/* One bit per temporary and per predicate. */
typedef struct _REGISTER_USE_BITS {
    uint32_t *puTemps;
    uint32_t *puPredicates;
} REGISTER_USE_BITS;

/* Sets the register's bit; registers of other types are ignored. */
void MarkRegisterUsed(REGISTER_USE_BITS *psBits, uint32_t uType, uint32_t uNumber);

#endif /* QLU_OPT_SSA_H */
