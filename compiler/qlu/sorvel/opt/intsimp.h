/* Integer arithmetic simplification services beyond the simplifier rows. */
#ifndef QLU_OPT_INTSIMP_H
#define QLU_OPT_INTSIMP_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Hands a divide whose divisor is a constant to the division-by-constant rewrites. */
void SimplifyDivideByConstant(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_OPT_INTSIMP_H */
