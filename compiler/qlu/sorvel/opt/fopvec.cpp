/*
 * Candidate lists of the float-operation vectoriser. The vectoriser pairs scalar IFOPs into vector
 * ones; while it pairs, it keeps two lists of instructions still to look at. Each list holds an
 * instruction once (a flag bit per list says so, so queuing stays cheap when a register has many
 * users) and in block order, so that pairs are tried in the order the program runs.
 */
#include "opt/fopvec.h"

#include "check.h"
#include "opt/floathw.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "ir/insttab.h"
#include "pool.h"
#include "usedef.h"

// Decides which IFOPs are fit for a vector pair, keeps the two lists of them, and tells which half
// of a pair an argument belongs to. QueueFopUsersOfArg walks the readers of a register, filters
// them through IsFopVectoriseCandidate and hands them to QueueInstSorted. An instruction's flag
// and its list entry are set and removed together, so a list has to be emptied through
// FreeFopCandidateList. The first flag is the shared INST_LOCAL0, which other code such as the
// gradient slice uses as its own mark, so it must not stay set once the list is done with.
static const uint32_t s_auListFlag[FOP_CANDIDATE_LIST_COUNT] = {INST_IN_FOP_CANDIDATES0,
                                                                INST_IN_FOP_CANDIDATES1};

/* Block order; instructions of different blocks go by block number. */
static int32_t CompareCandidates(void *, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB)
{
    const INST *psInstA = QLU_CONTAINER_OF(psA, FOP_CANDIDATE, sEntry)->psInst;
    const INST *psInstB = QLU_CONTAINER_OF(psB, FOP_CANDIDATE, sEntry)->psInst;
    if (psInstA->psBlock != psInstB->psBlock)
        return CompareUnsigned(psInstA->psBlock->uIdx, psInstB->psBlock->uIdx);
    return GetListEntryOrder(psInstA->psBlock->sInstList.uBaseOrder,
                             psInstA->sBlockListLink.uPosition, psInstB->sBlockListLink.uPosition);
}

void QueueInstSorted(COMPILER_STATE *psState, QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT],
                     bool bSecond, INST *psInst)
{
    const uint32_t uList = bSecond ? 1 : 0;
    // Sorting reads the block's number and base order, so an instruction outside any block cannot
    // be queued.
    QLU_ASSERT(psState, psInst->psBlock != NULL);
    if (GetBit(psInst->auFlag, s_auListFlag[uList]))
        return;
    SetBit(psInst->auFlag, s_auListFlag[uList], true);
    FOP_CANDIDATE *psCandidate =
        static_cast<FOP_CANDIDATE *>(PoolAlloc(psState, (uint32_t)sizeof(FOP_CANDIDATE)));
    psCandidate->psInst = psInst;
    InsertSortedListEntry(&aLists[uList], CompareCandidates, &psCandidate->sEntry);
}

void QueueFopUsersOfArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                        QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT], const ARG *psArg, bool bFirst,
                        bool bSecond)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return;
    USEDEF_ITERATOR sIter;
    // A use counts only when it is a source or old destination, and the type is tested before the
    // use is read as an instruction. The opcode is tested before the candidate check, which
    // asserts IFOP. A user met twice on the chain is queued once, because its flag is already set
    // the second time.
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType != USE_TYPE_SRC && psUse->eType != USE_TYPE_OLDDEST)
            continue;
        INST *psUser = psUse->u.psInst;
        if (psUser->eOpcode != IFOP || psUser->psBlock != psBlock ||
            !IsFopVectoriseCandidate(psState, psUser))
            continue;
        if (bFirst)
            QueueInstSorted(psState, aLists, false, psUser);
        if (bSecond)
            QueueInstSorted(psState, aLists, true, psUser);
    }
}

void FreeFopCandidateList(COMPILER_STATE *psState, QLU_LIST aLists[FOP_CANDIDATE_LIST_COUNT],
                          bool bSecond)
{
    const uint32_t uList = bSecond ? 1 : 0;
    while (!ListIsEmpty(&aLists[uList])) {
        QLU_LIST_ENTRY *psEntry = aLists[uList].psHead;
        ListRemove(&aLists[uList], psEntry);
        FOP_CANDIDATE *psCandidate = QLU_CONTAINER_OF(psEntry, FOP_CANDIDATE, sEntry);
        // The flag is reached through the entry, so it is cleared before the entry is freed.
        // Queued instructions must therefore still exist when the list is emptied.
        SetBit(psCandidate->psInst->auFlag, s_auListFlag[uList], false);
        PoolFree(psState, &psCandidate, (uint32_t)sizeof(FOP_CANDIDATE));
    }
}

// Compares sources only; an old destination equal to psArg does not count as a match.
bool MatchVectorCandidateArg(FOP_VECTORISE_STATE *, const INST *psCandidate, const ARG *psArg)
{
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psCandidate); uSrc++)
        if (EqualArgs(&psCandidate->asArg[uSrc], psArg))
            return true;
    return false;
}

int32_t FindVectorSourceHalf(FOP_VECTORISE_STATE *psVecState,
                             const FOP_CANDIDATE_PAIR *psCandidates, const ARG *psArg)
{
    // Results of both halves are tried before the sources of either. If half 0 reads a register
    // that half 1 writes, the answer is 1, although half 0 matches as a source. A half may be NULL
    // and is then passed over.
    for (int32_t iHalf = 0; iHalf < 2; iHalf++) {
        const INST *psHalf = psCandidates->apsHalf[iHalf];
        if (psHalf != NULL && psHalf->uDestCount > 0 && EqualArgs(&psHalf->asDest[0], psArg))
            return iHalf;
    }
    for (int32_t iHalf = 0; iHalf < 2; iHalf++) {
        const INST *psHalf = psCandidates->apsHalf[iHalf];
        if (psHalf != NULL && MatchVectorCandidateArg(psVecState, psHalf, psArg))
            return iHalf;
    }
    return -1;
}

bool IsVectorisableSelect(const INST *psInst)
{
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    if (psParams->eOp != FOP_OP_MOVC_PRED)
        return false;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (uDest != FOP_DST0_DEST_IDX && uDest != FOP_PREDICATE_DEST_IDX &&
            psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            return false;
    const uint32_t eDest0 =
        psInst->uDestCount > 0 ? psInst->asDest[0].uType : (uint32_t)QLU_REGTYPE_UNUSEDDEST;
    // A select that writes no temporary still qualifies when its predicate destination is really
    // written. The count is tested first because the instruction may have fewer destinations than
    // that index.
    const bool bPredicateOnly =
        eDest0 == QLU_REGTYPE_UNUSEDDEST && psInst->uDestCount > FOP_PREDICATE_DEST_IDX &&
        psInst->asDest[FOP_PREDICATE_DEST_IDX].uType == QLU_REGTYPE_PREDICATE;
    if (eDest0 != QLU_REGTYPE_TEMP && !bPredicateOnly)
        return false;
    // One ALU source with an undefined element is enough to reject the select.
    for (uint32_t uSrc = 0; uSrc < FOP_ALU_SOURCE_COUNT; uSrc++)
        if (psParams->asSrcMod[uSrc].uElement == QLU_UNDEF)
            return false;
    return true;
}

// Reads the IFOP parameters without checking the opcode, so the caller must pass an IFOP.
bool IsVectorisableFOP(const INST *psInst)
{
    return psInst->u.psFOP->eOp == FOP_OP_MOVC_PRED || GetBit(psInst->auFlag, INST_LOWP);
}

bool IsFopVectoriseCandidate(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFOP);
    return IsVectorisableSelect(psInst);
}
