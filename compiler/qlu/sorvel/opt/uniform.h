/* Uniformity analysis and the rewrites that depend on it. */
#ifndef QLU_OPT_UNIFORM_H
#define QLU_OPT_UNIFORM_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* uFlags bit: a geometry program emits or cuts where not every instance of the task runs. */
#define QLU_FLAGS_NONUNIFORM_EMIT 0x00000100u

/*
 * Works out which temporaries and predicates hold the same value in every instance and which
 * blocks every instance of a task runs or none does (bUniformPred), records the uniform
 * temporaries in their register records, and rewrites what that knowledge makes cheaper or
 * requires: derivatives of uniform values, gradients lifted out of divergent flow, iterations
 * whose coefficients differ between instances, per-instance level-of-detail sources and the
 * uniform results of the cross-instance operations. Runs in SSA form.
 */
void AnalyseUniformity(COMPILER_STATE *psState);

#endif /* QLU_OPT_UNIFORM_H */
