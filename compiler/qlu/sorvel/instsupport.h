/* Support routines of the later phases that the instruction services call. */
#ifndef QLU_INSTSUPPORT_H
#define QLU_INSTSUPPORT_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Whether psInst's predicate covers psOther's (psInst executes wherever psOther does). */
bool PredicateContains(COMPILER_STATE *psState, const INST *psInst, const INST *psOther);
/* Hands the debug entries of an unpredicated move's destination to its source's definition. */
void TransferDestSrcDefSetToSrcDef(COMPILER_STATE *psState, INST *psInst);
/* Frees the source-variable entries of every destination of an instruction. */
void ClearInstSrcDefSets(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_INSTSUPPORT_H */
