/* Move elimination. */
#ifndef QLU_OPT_MOVEELIM_H
#define QLU_OPT_MOVEELIM_H

#include <stddef.h>
#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* Move elimination over every function, then clean-up of the CFGs. */
void EliminateMoves(COMPILER_STATE *psState);
/* Eliminates the moves queued on psMoveList (block entries are skipped); readers of constants
 * go on psArithList. */
void EliminateMovesFromWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psMoveList,
                                WEAK_REF_LIST *psArithList);
/* The same, then arithmetic simplification of the readers. */
void EliminateMovesAndSimplify(COMPILER_STATE *psState, WEAK_REF_LIST *psMoveList);
/* The same over the instructions of apsMoves, in order, each marked with INST_LOCAL0 as the
 * arithmetic work list marks them; none may be freed before its turn except by this. */
void EliminateQueuedMovesAndSimplify(COMPILER_STATE *psState, INST *const *apsMoves, size_t uCount);

/* An IMOV with one destination: true when it was removed or rewritten. */
bool EliminateMove(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList);
/* IUNINIT: its readers read the uninitialised register instead. */
void EliminateUninitInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);

/* Every reader of an unpredicated move's destination reads its source with
 * the move's modifier folded in; true when the move is gone. */
bool PropagateMoveSource(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList);
/* The instructions computing an unpredicated move's source write its destination instead:
 * whether that is possible (bCheckOnly) or done. */
bool RenameSourceDefsToMoveDest(COMPILER_STATE *psState, INST *psMove, bool bCheckOnly);

/* Callbacks of the walk over a move destination's uses: one per reading instruction, with the
 * sources that read it (abReads, one per source) and whether it reads it as an old value; one per
 * block (switch) use. */
typedef bool (*PFN_MOVE_USE_INST)(COMPILER_STATE *psState, INST *psUser, const uint8_t *abReads,
                                  bool bOldDest, bool bCheckOnly, void *pvCtx);
typedef bool (*PFN_MOVE_USE_BLOCK)(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bCheckOnly,
                                   void *pvCtx);
bool ReplaceMoveDestUses(COMPILER_STATE *psState, INST *psMove, const ARG *psReplacement,
                         PFN_MOVE_USE_INST pfnInst, PFN_MOVE_USE_BLOCK pfnBlock, void *pvCtx,
                         bool bCheckOnly);
/* Every use of the move's destination reads psReplacement when the callbacks agree to each
 * (checked first, then applied); the move is then removed. Its destination must have no other
 * definition. */
bool EliminateMoveByReplacingUses(COMPILER_STATE *psState, INST *psMove, const ARG *psReplacement,
                                  PFN_MOVE_USE_INST pfnInst, PFN_MOVE_USE_BLOCK pfnBlock,
                                  void *pvCtx);

/* Loads of register-array elements read the value a store in the block wrote
 * there; apvArrayMaps holds one scratch map per register array. */
void ForwardRegArrayElementStores(COMPILER_STATE *psState, CODEBLOCK *psBlock, void **apvArrayMaps);

/* Predicate services of the predicate-move handler. With psReplacement: P's uses read it
 * (inverted when bNegate); without: P's uses see the constant bValue. False when some use cannot
 * take the replacement, and then nothing changed. */
bool ReplacePredicate(COMPILER_STATE *psState, const ARG *psPred, const ARG *psReplacement,
                      bool bNegate, bool bValue, WEAK_REF_LIST *psWorkList);
/* Whether every use of the predicate can read it inverted (bCheckOnly), or inverts them all. */
bool InvertPredicateUses(COMPILER_STATE *psState, const ARG *psPred, bool bCheckOnly);

/* The handlers of predicate moves, constant PHIs, shader-group tests and half packs. */
void TryFoldPHIOfConstants(COMPILER_STATE *psState, INST *psInst);
void FoldShaderGroupTest(COMPILER_STATE *psState, INST *psInst);
void FoldPCKF16F32Unpacks(COMPILER_STATE *psState, INST *psInst);

#endif /* QLU_OPT_MOVEELIM_H */
