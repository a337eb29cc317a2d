/* Arithmetic simplification: the pass, its work list and its helpers. */
#ifndef QLU_OPT_ARITHSIMP_H
#define QLU_OPT_ARITHSIMP_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/*
 * Whether source uArgIdx is an immediate representable in the integer data
 * type, and its value after the source's modifiers.
 */
bool GetImmediateIntSrcValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uArgIdx,
                             bool bSigned, uint32_t eDataType, uint64_t *pi64Value);

/* Queues an instruction whose opcode has a simplifier, once. */
void AddToArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList, INST *psInst);

/* Runs the per-opcode simplifiers of the instruction-description table over
 * every instruction until none changes anything. */
void SimplifyArithmetic(COMPILER_STATE *psState);
/* Per-instruction callback over IELEMMOV instructions after format folding. */
void SimplifyElemMov(COMPILER_STATE *psState, INST *psInst, void *pvData);

#endif /* QLU_OPT_ARITHSIMP_H */
