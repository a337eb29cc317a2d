/* Shift, bitwise, bit-field, comparison and conditional-move simplification. */
#ifndef QLU_OPT_BITSIMP_H
#define QLU_OPT_BITSIMP_H

#include <stdint.h>

typedef struct _ARG ARG;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* The sources of a conditional move that hold its two results. */
const uint32_t MOVC_IFRESULT_ARGINDEX = 2;
const uint32_t MOVC_ELSERESULT_ARGINDEX = 3;

/*
 * The rules of the instruction's simplifier up to the point where a move
 * would be handed to move elimination; true when the instruction has become
 * such a move (IMOV or IMOVPRED).
 */
bool FoldBitwiseFamilyInst(COMPILER_STATE *psState, INST *psInst);

/* The source slot (0 to 3) of a four-source bitwise instruction that should
 * take the value, or -1 when none can. */
int32_t ChooseBitwiseSourceSlot(COMPILER_STATE *psState, const INST *psInst, const ARG *psArg);

#endif /* QLU_OPT_BITSIMP_H */
