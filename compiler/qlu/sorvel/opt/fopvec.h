/* The vectoriser of float operations: its candidate lists and the questions it asks of them. */
#ifndef QLU_OPT_FOPVEC_H
#define QLU_OPT_FOPVEC_H

#include <stdint.h>

#include "data/smallcontainers.h"
#include "inst.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;

/* The instruction flag that marks membership of each candidate list; one instruction is queued
 * on a list at most once. */
#define INST_IN_FOP_CANDIDATES0 INST_LOCAL0
#define INST_IN_FOP_CANDIDATES1 INST_IN_CONVERT_LIST
#define FOP_CANDIDATE_LIST_COUNT 2u

/* One entry of a candidate list (pool memory, freed by FreeFopCandidateList). */
typedef struct _FOP_CANDIDATE {
    QLU_LIST_ENTRY sEntry;
    INST *psInst;
} FOP_CANDIDATE;

/* The vectoriser's working state. Nothing but the compile is needed by the routines built so far;
 * the pass adds what it keeps between pairings. */
typedef struct _FOP_VECTORISE_STATE {
    COMPILER_STATE *psState;
} FOP_VECTORISE_STATE;

/* Two scalar instructions that may become the two halves of one vector instruction. */
typedef struct _FOP_CANDIDATE_PAIR {
    INST *apsHalf[2];
} FOP_CANDIDATE_PAIR;

/* The vectoriser's test whether an IFOP may join a vector pair: a vectorisable select. */
bool IsFopVectoriseCandidate(COMPILER_STATE *psState, INST *psInst);
/* An IFOP predicate select whose results are destination 0 (a temporary) and optionally the
 * predicate, reading its ALU sources as defined halves. */
bool IsVectorisableSelect(const INST *psInst);
/* Whether an IFOP may compute at half precision in a pair: a select always, else with
 * INST_LOWP. */
bool IsVectorisableFOP(const INST *psInst);
/* Whether psArg equals a source of psCandidate. */
bool MatchVectorCandidateArg(FOP_VECTORISE_STATE *psVecState, const INST *psCandidate,
                             const ARG *psArg);

/* Queues psInst on list 0, or list 1 with bSecond, in block order, unless it is there already. */
void QueueInstSorted(COMPILER_STATE *psState, QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT],
                     bool bSecond, INST *psInst);
/* Queues each IFOP of psBlock that reads psArg's register (as a source or old destination) and
 * passes the vectoriser's test: on list 0 with bFirst, on list 1 with bSecond. */
void QueueFopUsersOfArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                        QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT], const ARG *psArg, bool bFirst,
                        bool bSecond);
/* Empties a candidate list, clearing the membership flags. */
void FreeFopCandidateList(COMPILER_STATE *psState, QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT],
                          bool bSecond);

/* The half (0 or 1) of the pair that psArg is the result of or, failing that, a source of; -1
 * when it is neither. */
int32_t FindVectorSourceHalf(FOP_VECTORISE_STATE *psVecState,
                             const FOP_CANDIDATE_PAIR *psCandidates, const ARG *psArg);

#endif /* QLU_OPT_FOPVEC_H */
