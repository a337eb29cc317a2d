/*
 * Small services the optimisation passes offer the rest of the back end.
 */
#include "opt/pass_services.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/bitdce.h"
#include "pool.h"
#include "usedef.h"

// Answers questions about uses, dominance, register writes and uniformity for optimisation passes,
// and keeps the lists that some of them work from. The queries walk use-def chains or the
// instruction order and lean towards the answer that blocks a change when a case is not
// understood. Bit-level liveness grows through AddLiveBits, which queues the defining instruction,
// with the INST_LOCAL0 flag of an instruction standing for its place in that queue. Both kinds of
// list are pool-allocated, share one append helper and have a matching free function that empties
// them and leaves them ready for reuse.
bool UseDefGetSingleUse(const USEDEF_CHAIN *psChain, INST **ppsInst, uint32_t *peUseType,
                        uint32_t *puLocation)
{
    if (psChain == NULL || psChain->psRegister == NULL)
        return false;
    uint32_t eRegType = psChain->psRegister->eType;
    if (eRegType != QLU_REGTYPE_TEMP && eRegType != QLU_REGTYPE_PREDICATE)
        return false;
    const USEDEF *psOnly = NULL;
    uint32_t uUses = 0;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        if (UseDefIsDef(sIter.psCurrent))
            continue;
        psOnly = sIter.psCurrent;
        uUses++;
    }
    // A register with no use fails just like one with several, and the output parameters are
    // written only on success.
    if (uUses != 1)
        return false;
    *ppsInst = UseDefGetInst(psOnly);
    *peUseType = psOnly->eType;
    *puLocation = psOnly->uLocation;
    return true;
}

// The position at which a value is read depends on the kind of use, so each kind has its own test.
// A kind not listed is reported as dominated without any check.
bool InstDominatesUse(COMPILER_STATE *psState, const USEDEF *psUse, const INST *psInst)
{
    switch (psUse->eType) {
    case USE_TYPE_SWITCH:
        return Dominates(psState, psInst->psBlock, psUse->u.psBlock);
    case USE_TYPE_OLDDEST:
    case USE_TYPE_SRC:
    case USE_TYPE_PREDICATE: {
        const INST *psUser = psUse->u.psInst;
        if (psUser->eOpcode == IPHI && psUse->eType == USE_TYPE_SRC) {
            /* A PHI reads each argument at the end of the matching predecessor. */
            const CODEBLOCK *psPhiBlock = psUser->psBlock;
            QLU_ASSERT(psState, psUse->uLocation < psPhiBlock->uNumPreds);
            // The definition has to reach only the edge its argument belongs to: a value defined
            // in one arm of a branch does not dominate the join block, yet it is valid as the PHI
            // argument for that arm. Argument 1 is therefore tested against predecessor 1.
            return Dominates(psState, psInst->psBlock,
                             psPhiBlock->asPreds[psUse->uLocation].psDest);
        }
        return InstDominates(psState, psInst, psUser);
    }
    default:
        return true;
    }
}

// The new move takes over the destination, its old value and the predicate, so a predicated write
// still keeps the same previous contents. It goes in front of psInst, and its source is left for
// the caller to set, which must be a value already available there.
INST *ReplaceDestWithMove(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx,
                          WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    INST *psMove = AllocInst(psState, psInst);
    SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
    MoveDestWithOldDest(psState, psMove, 0, psInst, uDestIdx);
    CopyInstPredicate(psState, psMove, psInst);
    InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psMove);
    return psMove;
}

// The range includes psFirst and excludes psLast. A missing start or one in another block counts
// as written, since the path between the two is not searched.
bool IsArgWrittenInRange(COMPILER_STATE *psState, const ARG *psArg, const INST *psFirst,
                         const INST *psLast)
{
    if (psFirst == NULL || psFirst->psBlock != psLast->psBlock)
        return true;
    /* Order numbers run round a circle from the block's base: only their
     * distances from it say which comes first. */
    QLU_ASSERT(psState, InstIsBeforeOrSame(psState, psFirst, psLast));
    INDEX_DETAILS sDetails = {psArg, NULL, 4, 1, 1};
    for (const INST *psInst = psFirst; psInst != psLast; psInst = GetNextInst(psInst)) {
        if (InstDestOverlapsArgRef(psState, psInst, &sDetails))
            return true;
    }
    return false;
}

uint32_t GetRegisterUniformity(COMPILER_STATE *psState, RBTREE *psTempMap, RBTREE *psPredMap,
                               uint32_t eType, uint32_t uNumber)
{
    switch (eType) {
    case QLU_REGTYPE_TEMP:
        // The map stores the state itself in the pointer-sized entry, not the address of one.
        return (uint32_t)(uintptr_t)IntermediateRegisterMapGet(psTempMap, uNumber);
    case QLU_REGTYPE_PREDICATE:
        return (uint32_t)(uintptr_t)IntermediateRegisterMapGet(psPredMap, uNumber);
    case QLU_REGTYPE_SHARED:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_UNUSEDSOURCE:
    case QLU_REGTYPE_NOINDEX:
        return REGISTER_STATE_UNIFORM;
    case QLU_REGTYPE_SPECIAL_REGISTER:
        return uNumber == SPECIAL_REGISTER_UNIFORM_NUMBER ? REGISTER_STATE_UNIFORM
                                                          : REGISTER_STATE_DIVERGENT;
    case QLU_REGTYPE_REGARRAY: {
        QLU_ASSERT(psState, uNumber < psState->uNumVecArrayRegs);
        uint32_t uArrayType = psState->apsVecArrayReg[uNumber]->uRegType;
        return uArrayType == QLU_REGTYPE_SPECIAL_CONSTANT ||
                       uArrayType == QLU_REGTYPE_SPECIAL_REGISTER
                   ? REGISTER_STATE_UNIFORM
                   : REGISTER_STATE_DIVERGENT;
    }
    default:
        return REGISTER_STATE_DIVERGENT;
    }
}

void ResetVRegisterStateCallback(COMPILER_STATE *psState, VREGISTER *psRegister, bool bReset,
                                 uint32_t uNumber)
{
    if (bReset)
        ResetVRegisterState(psState, psRegister->eType, uNumber);
}

// Comparing instead of subtracting keeps the order right over the full range: 0 minus 0xFFFFFFFF
// wraps to 1, which would sort 0 after the largest value.
int CompareU32(const void *pvA, const void *pvB)
{
    uint32_t uA = *(const uint32_t *)pvA, uB = *(const uint32_t *)pvB;
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

namespace {

/* Appends a pool-allocated item to a list held as head and tail. */
template <typename ITEM> void AppendToList(ITEM **ppsHead, ITEM **ppsTail, ITEM *psItem)
{
    psItem->psNext = NULL;
    psItem->psPrev = *ppsTail;
    if (*ppsTail != NULL)
        (*ppsTail)->psNext = psItem;
    else
        *ppsHead = psItem;
    *ppsTail = psItem;
}

} // namespace

// Merges uLiveBits into the live mask of a temporary and queues its definition when the mask
// grows. With 0x00FF live, adding 0x0F00 stores 0x0FFF and queues the definition, while adding
// 0x000F changes nothing and returns early.
void AddLiveBits(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState, uint32_t uTempNum,
                 uint32_t uLiveBits)
{
    /* Only a temporary with a tracked definition ever has bits, so bits already live settle
     * the call before its definition is looked for. */
    uint32_t uOld = psBitDCEState->sLiveBits.Get(uTempNum);
    uint32_t uNew = uOld | uLiveBits;
    if (uNew == uOld)
        return;
    INST *psDef = psBitDCEState->bDefsMapped
                      ? psBitDCEState->sTrackedDefs.Get(uTempNum)
                      : GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTempNum, NULL);
    if (psDef == NULL || !IsBitDCETrackedOpcode(psDef->eOpcode))
        return;
    // The flag keeps an instruction from being queued twice. The mask is still updated below when
    // it is already waiting, so whoever takes it from the list sees the bits gathered so far.
    if (!GetBit(psDef->auFlag, INST_LOCAL0)) {
        SetBit(psDef->auFlag, INST_LOCAL0, true);
        BITDCE_WORK_ITEM *psItem = (BITDCE_WORK_ITEM *)PoolAlloc(psState, sizeof(*psItem));
        psItem->psInst = psDef;
        AppendToList(&psBitDCEState->psWorkListHead, &psBitDCEState->psWorkListTail, psItem);
    }
    psBitDCEState->sLiveBits.Set(uTempNum, uNew);
}

void FreeBitDCEWorkList(COMPILER_STATE *psState, BITDCE_STATE *psBitDCEState)
{
    while (psBitDCEState->psWorkListHead != NULL) {
        BITDCE_WORK_ITEM *psItem = psBitDCEState->psWorkListHead;
        psBitDCEState->psWorkListHead = psItem->psNext;
        QLU_ASSERT(psState, GetBit(psItem->psInst->auFlag, INST_LOCAL0));
        // The flag must be cleared with the item, or a later AddLiveBits would take the
        // instruction as queued and never add it.
        SetBit(psItem->psInst->auFlag, INST_LOCAL0, false);
        PoolFree(psState, (void **)&psItem, sizeof(*psItem));
    }
    // AppendToList tells an empty list by its tail, so a stale tail would make the next append
    // write into a freed item.
    psBitDCEState->psWorkListTail = NULL;
}

// Succeeds only if each use of destination 0 is a plain source whose user passes the predicate
// test; a result without uses succeeds and adds nothing. On failure the users found so far stay in
// the list, so it needs FreeCoveredSrcUsers in either case.
bool CollectCoveredSrcUsers(COMPILER_STATE *psState, COVERED_SRC_USER_LIST *psUserList,
                            INST *psInst)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, &psInst->asDest[0], &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC)
            return false;
        INST *psUser = psUse->u.psInst;
        if (!PredicateContains(psState, psInst, psUser))
            return false;
        bool bListed = false;
        for (const COVERED_SRC_USER *psItem = psUserList->psHead; psItem != NULL;
             psItem = psItem->psNext)
            bListed = bListed || psItem->psInst == psUser;
        if (bListed)
            continue;
        COVERED_SRC_USER *psItem = (COVERED_SRC_USER *)PoolAlloc(psState, sizeof(*psItem));
        psItem->psInst = psUser;
        psItem->uSrcIdx = psUse->uLocation;
        AppendToList(&psUserList->psHead, &psUserList->psTail, psItem);
    }
    return true;
}

void FreeCoveredSrcUsers(COMPILER_STATE *psState, COVERED_SRC_USER_LIST *psUserList)
{
    while (psUserList->psHead != NULL) {
        COVERED_SRC_USER *psItem = psUserList->psHead;
        psUserList->psHead = psItem->psNext;
        PoolFree(psState, (void **)&psItem, sizeof(*psItem));
    }
    psUserList->psTail = NULL;
}

// Back edges come from blocks inside the loop, so the first predecessor outside it is an entry.
// With several entries the lowest-numbered one is returned, and with none the result is NULL.
CODEBLOCK *GetLoopEntryPredecessor(CODEBLOCK *psHeader)
{
    for (uint32_t uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psHeader->asPreds[uPred].psDest;
        if (!InLoop(psPred, psHeader))
            return psPred;
    }
    return NULL;
}
