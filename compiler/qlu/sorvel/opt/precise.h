/* Marking of the instructions that feed precise results. */
#ifndef QLU_OPT_PRECISE_H
#define QLU_OPT_PRECISE_H

typedef struct _COMPILER_STATE COMPILER_STATE;

void PropagatePrecise(COMPILER_STATE *psState);

#endif /* QLU_OPT_PRECISE_H */
