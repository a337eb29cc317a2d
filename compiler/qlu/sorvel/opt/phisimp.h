/* PHI and control-flow simplification: PHIs that carry one value, values that
 * a branch on the same predicate already decided, and switches on constants. */
#ifndef QLU_OPT_PHISIMP_H
#define QLU_OPT_PHISIMP_H

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _CODEBLOCK_EDGE CODEBLOCK_EDGE;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* The only incoming edge of the block that is not a back edge (whose source
 * the block does not dominate); none when there are several or none. */
const CODEBLOCK_EDGE *GetSingleEntryEdge(COMPILER_STATE *psState, const CODEBLOCK *psBlock);

/* Rewrites an IPHI that carries a single value into a move (IUNINIT for an
 * uninitialised value), placed behind the block's other PHIs; any other PHI
 * is left unchanged. */
void ReducePHIToMove(COMPILER_STATE *psState, INST *psInst);
/* Gives the uses of a two-constant join PHI that only a branch on the same
 * predicate reaches the constant of that branch's direction. */
void SubstituteCorrelatedPHIValues(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                   WEAK_REF_LIST *psWorkList);
/* Turns a switch on a constant into a jump to the matching case. */
void FoldConstantSwitch(COMPILER_STATE *psState, CODEBLOCK *psBlock, WEAK_REF_LIST *psWorkList);

#endif /* QLU_OPT_PHISIMP_H */
