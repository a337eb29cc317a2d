/*
 * The float-operation phase and the per-instruction rewrites it runs that
 * have no pass of their own; each rewrite takes the form of a
 * PFN_INST_CALLBACK.
 */
#ifndef QLU_OPT_FOPPHASE_H
#define QLU_OPT_FOPPHASE_H

#include "inst.h"

/* The phase: IFOP formation, folding, half precision, vectorisation and move elimination. */
void OptimiseFOPs(COMPILER_STATE *psState);

/* The F16 moves that copy a half into the same half (after an F16 replacement that lines the
 * halves up, when needed) become whole-register moves and are forwarded to their readers. */
void FoldFMOVs(COMPILER_STATE *psState);

/* IFADD: a floored move feeding source 0 goes to source 1, whose IFOP slot takes a floor. */
void CommuteFADDFloorSource(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFCOMP: predicate selects between the compare's own operands become IMOVCs. */
void FoldCompareIntoMOVC(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFOP: drops an old value of the ALU destination that no reader can observe. */
void DropUnneededFOPOldDest(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFOP: readers it dominates of the half a predicated F16 IFOP keeps read its result. */
void FoldFOPOldDestUses(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFOP: a predicate combine reading the test result is folded into the test. */
void FoldFOPPredicateTest(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFOP: an F16 move of a temporary's half with an immediate other half writes the immediate's
 * half instead, keeping the temporary as the other half. */
void SwapFMOVOldDest(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

#endif /* QLU_OPT_FOPPHASE_H */
