/* Marking of the instructions that feed precise results. */
#ifndef QLU_OPT_PRECISE_H
#define QLU_OPT_PRECISE_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _FUNC FUNC;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;

/* Gives the second precise flag to every instruction whose result reaches a
 * precise instruction through registers. */
void PropagatePreciseFlags(COMPILER_STATE *psState);
/* The same within one function, from the registers already in psNeeded
 * (which grows by everything the marked instructions read). */
void PropagatePreciseInFunction(COMPILER_STATE *psState, FUNC *psFunc, REGISTER_LIVESET *psNeeded);

#endif /* QLU_OPT_PRECISE_H */
