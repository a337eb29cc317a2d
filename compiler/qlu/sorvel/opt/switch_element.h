/* Element switching and format-conversion folding: values read where they already sit inside
 * another register. */
#ifndef QLU_OPT_SWITCH_ELEMENT_H
#define QLU_OPT_SWITCH_ELEMENT_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Removes an IELEMMOV whose element its source 1 already holds through a chain of partial
 * writes; psContext may be none. */
void FoldElemMovChain(COMPILER_STATE *psState, INST *psInst, void *psContext);

#endif /* QLU_OPT_SWITCH_ELEMENT_H */
