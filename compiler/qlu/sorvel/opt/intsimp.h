/* Integer arithmetic simplification services beyond the simplifier rows. */
#ifndef QLU_OPT_INTSIMP_H
#define QLU_OPT_INTSIMP_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _INTEGER_DATA_TYPE INTEGER_DATA_TYPE;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* Writes the move (0), add (1), multiply (2) or multiply-add (3) of the
 * values, saturated and masked as the data type wants, to the used
 * destinations; the instruction is freed. */
void FoldIntegerArith(COMPILER_STATE *psState, INST *psInst, const INTEGER_DATA_TYPE *psType,
                      uint32_t eKind, const uint64_t *au64Values, WEAK_REF_LIST *psWorkList);
/* A 32-bit multiply-add (or a 64-bit add of sources 2, 3 and uSrc) takes over a 64-bit
 * multiply-add's destinations, before it; the old instruction is freed. */
INST *ReplaceWithMad32(COMPILER_STATE *psState, INST *psMadd64, bool bSigned);
INST *ReplaceWithAdd6432(COMPILER_STATE *psState, INST *psMadd64, bool bSigned, uint32_t uSrc);

/* Hands a divide whose divisor is a constant to the division-by-constant rewrites. */
void SimplifyDivideByConstant(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_OPT_INTSIMP_H */
