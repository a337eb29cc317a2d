/* Move elimination. */
#ifndef QLU_OPT_MOVEELIM_H
#define QLU_OPT_MOVEELIM_H

typedef struct _COMPILER_STATE COMPILER_STATE;

/* Move elimination over every function, then clean-up of the CFGs. */
void EliminateMoves(COMPILER_STATE *psState);

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;
/* Every reader of an unpredicated move's destination reads its source with
 * the move's modifier folded in. */
void PropagateMoveSource(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList);
/* Loads of register-array elements read the value a store in the block wrote
 * there; apvArrayMaps holds one scratch map per register array. */
void ForwardRegArrayElementStores(COMPILER_STATE *psState, CODEBLOCK *psBlock, void **apvArrayMaps);

#endif /* QLU_OPT_MOVEELIM_H */
