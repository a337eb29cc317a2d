/* Loop-invariant code motion and float induction-variable strength reduction. */
#ifndef QLU_OPT_LICM_H
#define QLU_OPT_LICM_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _ARG ARG;

void LoopInvariantCodeMotion(COMPILER_STATE *psState);
/* Whether the argument holds the same value on every iteration of the loop psLoopHeader heads. */
bool IsArgLoopInvariant(COMPILER_STATE *psState, CODEBLOCK *psLoopHeader, const ARG *psArg);
/* Whether every source, old destination and the predicate of the instruction are. */
bool AreInstArgsLoopInvariant(COMPILER_STATE *psState, CODEBLOCK *psLoopHeader,
                              const INST *psInst);

#endif /* QLU_OPT_LICM_H */
