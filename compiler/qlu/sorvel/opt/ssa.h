/* Use-def information over the whole program and the SSA form built from it. */
#ifndef QLU_OPT_SSA_H
#define QLU_OPT_SSA_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* Builds the use-def chains of every temporary and predicate and marks them
 * valid. */
void BuildUseDefInfo(COMPILER_STATE *psState);
/* Rewrites every function into SSA form and sets QLU_FLAGS2_SSA_FORM. */
void ConstructSSA(COMPILER_STATE *psState);

#endif /* QLU_OPT_SSA_H */
