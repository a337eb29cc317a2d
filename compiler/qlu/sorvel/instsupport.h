/* Support routines of the later phases that the instruction services call. */
#ifndef QLU_INSTSUPPORT_H
#define QLU_INSTSUPPORT_H

#include <stdint.h>

/* The source-variable set operations (ClearInstSrcDefSets and the rest). */
#include "dwarf/srcdef.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

/* Whether psInst's predicate covers psOther's (psInst executes wherever psOther does). */
bool PredicateContains(COMPILER_STATE *psState, const INST *psInst, const INST *psOther);

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* Removes argument uArg of a PHI (later ones move down); a PHI left with one
 * argument becomes a move, queued on psWorkList (or NULL) for arithmetic
 * simplification. */
void RemovePHIArgument(COMPILER_STATE *psState, INST *psPhi, uint32_t uArg,
                       WEAK_REF_LIST *psWorkList);

/* What InsertPredecessorBlock moves into the new block. */
#define INSERT_PRED_MOVE_PHIS 0u    /* the PHIs */
#define INSERT_PRED_MOVE_BEFORE 1u  /* the instructions before the given one */
#define INSERT_PRED_MOVE_THROUGH 2u /* the instructions up to and including the given one */
#define INSERT_PRED_MOVE_ALL 3u     /* every instruction */

/* A new block that takes over psBlock's predecessors (and its place as the
 * entry and as a loop header) and, by eMode, its leading instructions. The
 * caller links it to psBlock. */
CODEBLOCK *InsertPredecessorBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eMode,
                                  INST *psInst);

/* Removes, from every PHI of psBlock, the argument of predecessor entry
 * uPred; psWorkList (or NULL) collects PHIs left with one argument for
 * simplification. */
void RemovePHIPredecessorArgs(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPred,
                              WEAK_REF_LIST *psWorkList);

/* The order of the fixed-register maps (elements are FIXED_REG pointers);
 * pvState is the compile state the map was made with. */
int32_t CompareFixedRegs(void *pvState, const void *pvKey1, const void *pvKey2);

#endif /* QLU_INSTSUPPORT_H */
