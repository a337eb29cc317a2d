/* Floating-point simplification: constant folding and identities of the single-precision opcodes.
 */
#ifndef QLU_OPT_FLOATSIMP_H
#define QLU_OPT_FLOATSIMP_H

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* An IFMOV of a constant or of an unmodified source becomes IMOV. */
void SimplifyFMOVCore(COMPILER_STATE *psState, INST *psInst);
/* Hands an IFMOV or IMOV to move elimination. */
void FinishFloatMove(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);
/* The IFADD rules without the add fusion and the finishing step; true when the instruction changed.
 */
bool SimplifyFADDCore(COMPILER_STATE *psState, INST *psInst);
/* The IFMUL and IFMAD rules without the finishing step. */
void SimplifyFMULCore(COMPILER_STATE *psState, INST *psInst);

/*
 * The rules of the float simplifier of the instruction's opcode, up to the
 * point where a move would be handed to move elimination; true when the
 * instruction has become such a move (IMOV, IFMOV or IMOVPRED).
 */
bool FoldFloatInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);

#endif /* QLU_OPT_FLOATSIMP_H */
