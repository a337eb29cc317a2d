/*
 * Source-variable definition tracking: the sets of source-variable fields
 * that instruction destinations define, and the operations the passes call
 * as they delete, copy and move destinations.
 *
 * Sets stay sorted by definition id with no definition twice, so a merge is
 * one walk over both lists. Entries come from the debug state's free list
 * before the pool and go back to the free list (to the pool only once the
 * debug state is gone, at the end of a compile); every entry holds one
 * reference on its definition, and a definition whose count would drop
 * below zero ends the compile, since the end-of-compile check that nothing
 * is still referenced relies on the counts.
 */
#include "dwarf/srcdef.h"

#include <string.h>

#include <algorithm>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "data/rbtree.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/liveset.h"
#include "pool.h"
#include "usedef.h"

// A NULL link gives a NULL entry, so the end of a list can be converted without a test at the
// call.
static SRC_DEF_SET_ENTRY *EntryOf(QLU_LIST_ENTRY *psLink)
{
    return psLink != NULL ? QLU_CONTAINER_OF(psLink, SRC_DEF_SET_ENTRY, sLink) : NULL;
}

// The const is cast away only to share the conversion above; the entry comes back const, so a set
// that is merely read stays read-only.
static const SRC_DEF_SET_ENTRY *ConstEntryOf(const QLU_LIST_ENTRY *psLink)
{
    return EntryOf(const_cast<QLU_LIST_ENTRY *>(psLink));
}

// The reference on the definition is taken here and given back in FreeSrcDefSetEntry, so code that
// adds or removes entries through this pair must not touch uNumRefs itself.
SRC_DEF_SET_ENTRY *AllocSrcDefSetEntry(COMPILER_STATE *psState, SRC_DEF *psSrcDef)
{
    DEBUG_STATE *psDebug = psState->psDwarfState;
    SRC_DEF_SET_ENTRY *psEntry;
    if (psDebug != NULL && psDebug->psFreeEntries != NULL) {
        psEntry = EntryOf(psDebug->psFreeEntries);
        psDebug->psFreeEntries = psEntry->sLink.psNext;
    } else {
        psEntry = (SRC_DEF_SET_ENTRY *)PoolAlloc(psState, (uint32_t)sizeof(SRC_DEF_SET_ENTRY));
    }
    // An entry from the free list still carries that list's next link, so both links are cleared
    // before the entry joins a set.
    psEntry->sLink.psPrev = NULL;
    psEntry->sLink.psNext = NULL;
    psEntry->psSrcDef = psSrcDef;
    psSrcDef->uNumRefs++;
    return psEntry;
}

// The entry must be out of its set already, or its next link must have been read by the caller:
// the link is overwritten here to chain the entry into the free list.
void FreeSrcDefSetEntry(COMPILER_STATE *psState, SRC_DEF_SET_ENTRY *psSrcDefSetEntry)
{
    // The count is unsigned, so a decrement at 0 would wrap to a huge value and make the
    // definition look referenced for good.
    QLU_ASSERT(psState, psSrcDefSetEntry->psSrcDef->uNumRefs > 0);
    psSrcDefSetEntry->psSrcDef->uNumRefs--;
    psSrcDefSetEntry->psSrcDef = NULL;
    DEBUG_STATE *psDebug = psState->psDwarfState;
    if (psDebug == NULL) {
        /* The debug state has gone already (the end of a compile): nothing will take entries again.
         */
        PoolFree(psState, &psSrcDefSetEntry, (uint32_t)sizeof(*psSrcDefSetEntry));
        return;
    }
    psSrcDefSetEntry->sLink.psPrev = NULL;
    psSrcDefSetEntry->sLink.psNext = psDebug->psFreeEntries;
    psDebug->psFreeEntries = &psSrcDefSetEntry->sLink;
}

/*
 * Inserts psSrcDef into psSet, searching forward from psFrom (the set's
 * head when NULL), which must not lie after the insertion point. Returns
 * the entry now holding psSrcDef, where a following insertion of a larger
 * id may start.
 */
static QLU_LIST_ENTRY *InsertSrcDefFrom(COMPILER_STATE *psState, SRC_DEF_SET *psSet,
                                        QLU_LIST_ENTRY *psFrom, SRC_DEF *psSrcDef)
{
    // With ids {2, 5, 9} in the set, 7 stops the walk at 9 and goes in before it, while 12 runs
    // off the end and is appended.
    QLU_LIST_ENTRY *psLink = psFrom != NULL ? psFrom : psSet->psHead;
    while (psLink != NULL && EntryOf(psLink)->psSrcDef->uId < psSrcDef->uId)
        psLink = psLink->psNext;
    // A definition already in the set gets no second entry and no second reference, so a set
    // accounts for at most one reference on each definition.
    if (psLink != NULL && EntryOf(psLink)->psSrcDef == psSrcDef)
        return psLink;
    /* Ids are unique over the compile: an equal id is the same definition. */
    QLU_ASSERT(psState, psLink == NULL || EntryOf(psLink)->psSrcDef->uId > psSrcDef->uId);
    SRC_DEF_SET_ENTRY *psEntry = AllocSrcDefSetEntry(psState, psSrcDef);
    if (psLink != NULL)
        ListInsertBefore(psSet, &psEntry->sLink, psLink);
    else
        ListAppend(psSet, &psEntry->sLink);
    return &psEntry->sLink;
}

void AddSrcDefToSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet, SRC_DEF *psSrcDef)
{
    InsertSrcDefFrom(psState, psSet, NULL, psSrcDef);
}

// The source is sorted, so each search resumes at the entry the last insertion returned. Merging
// {2, 4, 6} into {1, 4} gives {1, 2, 4, 6}. The source keeps its entries; the new entries in psTo
// hold references of their own.
void MergeSrcDefSets(COMPILER_STATE *psState, SRC_DEF_SET *psTo, const SRC_DEF_SET *psFrom)
{
    QLU_ASSERT(psState, psTo != psFrom);
    QLU_LIST_ENTRY *psInsertPoint = NULL;
    for (const QLU_LIST_ENTRY *psLink = psFrom->psHead; psLink != NULL; psLink = psLink->psNext)
        psInsertPoint =
            InsertSrcDefFrom(psState, psTo, psInsertPoint, ConstEntryOf(psLink)->psSrcDef);
}

// The set is ordered by id and not by field, and one field may have several definitions in it, so
// the walk goes through to the end instead of stopping at the first match.
void RemoveFieldDefsFromSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet,
                            const SRC_VARIABLE *psVariable, uint32_t uField)
{
    QLU_LIST_ENTRY *psNext;
    for (QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psNext) {
        // The next link is read first, because freeing the entry reuses that link for the free
        // list.
        psNext = psLink->psNext;
        SRC_DEF *psSrcDef = EntryOf(psLink)->psSrcDef;
        if (psSrcDef->psVariable == psVariable && psSrcDef->uField == uField) {
            ListRemove(psSet, psLink);
            FreeSrcDefSetEntry(psState, EntryOf(psLink));
        }
    }
}

void FreeSrcDefSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet)
{
    QLU_LIST_ENTRY *psNext;
    for (QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psNext) {
        psNext = psLink->psNext;
        FreeSrcDefSetEntry(psState, EntryOf(psLink));
    }
    // The entries were freed without being unlinked one by one, so head and tail still point at
    // them. Clearing both leaves a valid empty set that can be filled again.
    psSet->psHead = NULL;
    psSet->psTail = NULL;
}

// For a set that was allocated from the pool on its own, not for an element of an array. The
// entries go first, since the cell holds the only way to reach them.
void FreeSrcDefSetCell(COMPILER_STATE *psState, SRC_DEF_SET *psCell)
{
    FreeSrcDefSet(psState, psCell);
    PoolFree(psState, &psCell, (uint32_t)sizeof(*psCell));
}

// Only the contents are released; the array itself stays with its owner, its sets empty and
// usable.
void ClearSrcDefSetArray(COMPILER_STATE *psState, SRC_DEF_SET *asSets, uint32_t uCount)
{
    for (uint32_t i = 0; i < uCount; i++)
        FreeSrcDefSet(psState, &asSets[i]);
}

/* The set of a destination; an instruction without the array has no sets. */
static SRC_DEF_SET *DestSet(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
    // The index is checked even when the instruction has no array, so a wrong index does not pass
    // as a destination without variables.
    QLU_ASSERT(psState, uDestIdx < psInst->uDestCount);
    return psInst->apsDestDbgData != NULL ? &psInst->apsDestDbgData[uDestIdx] : NULL;
}

void ClearInstSrcDefSets(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->apsDestDbgData != NULL)
        ClearSrcDefSetArray(psState, psInst->apsDestDbgData, psInst->uDestCount);
}

void ClearDestSrcDefSet(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx)
{
    if (SRC_DEF_SET *psSet = DestSet(psState, psInst, uDestIdx))
        FreeSrcDefSet(psState, psSet);
}

// Replaces what the receiving destination held, whereas MoveDestSrcDefSet adds to it. The source
// keeps its set, and each copied definition gains one reference.
void CopyDestSrcDefSet(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx,
                       const INST *psFromInst, uint32_t uFromIdx)
{
    SRC_DEF_SET *psFrom = DestSet(psState, psFromInst, uFromIdx);
    // This test has to come before the clearing below, which would otherwise empty the very set
    // that is to be copied.
    if (psToInst == psFromInst && uToIdx == uFromIdx)
        return;
    // The old set goes even when the source has none, so the receiver ends up with an equal set in
    // that case too.
    ClearDestSrcDefSet(psState, psToInst, uToIdx);
    if (psFrom != NULL && !ListIsEmpty(psFrom)) {
        SRC_DEF_SET *psTo = DestSet(psState, psToInst, uToIdx);
        // A receiver without the array is accepted only as long as there is nothing to copy.
        QLU_ASSERT(psState, psTo != NULL);
        MergeSrcDefSets(psState, psTo, psFrom);
    }
}

/* Merges psFrom into psTo and empties psFrom. */
static void MoveSrcDefSet(COMPILER_STATE *psState, SRC_DEF_SET *psTo, SRC_DEF_SET *psFrom)
{
    if (psTo == psFrom)
        return;
    // Merging before freeing takes the new references before the old ones are dropped: a
    // definition held only here goes from 1 to 2 and back to 1, never through 0.
    MergeSrcDefSets(psState, psTo, psFrom);
    FreeSrcDefSet(psState, psFrom);
}

// Definitions the receiver already has are kept, and one present in both sets ends with a single
// entry. The receiver needs its array only when the source set is not empty.
void MoveDestSrcDefSet(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx, INST *psFromInst,
                       uint32_t uFromIdx)
{
    SRC_DEF_SET *psFrom = DestSet(psState, psFromInst, uFromIdx);
    SRC_DEF_SET *psTo = DestSet(psState, psToInst, uToIdx);
    if (psFrom == NULL || ListIsEmpty(psFrom))
        return;
    QLU_ASSERT(psState, psTo != NULL);
    MoveSrcDefSet(psState, psTo, psFrom);
}

// asSets[i] belongs to asArgs[i], and each set that is not empty goes to the instruction
// destination defining that argument. An argument with such a set must therefore have a defining
// instruction.
void TransferSrcDefSetsToDefs(COMPILER_STATE *psState, const ARG *asArgs, SRC_DEF_SET *asSets,
                              uint32_t uCount)
{
    for (uint32_t i = 0; i < uCount; i++) {
        if (ListIsEmpty(&asSets[i]))
            continue;
        uint32_t uDestIdx = 0;
        INST *psDefInst = GetArgDefInst(psState, &asArgs[i], &uDestIdx);
        QLU_ASSERT(psState, psDefInst);
        SRC_DEF_SET *psTo = DestSet(psState, psDefInst, uDestIdx);
        /* The receiving destination was just made: a set there would be lost. */
        QLU_ASSERT(psState, psTo != NULL && ListIsEmpty(psTo));
        *psTo = asSets[i];
        // The list changed owner by copying head and tail, so no reference count moved. The source
        // must forget the entries, or a later clearing of asSets would free them a second time.
        asSets[i].psHead = NULL;
        asSets[i].psTail = NULL;
    }
}

/* Number of psVariable's definitions, of field uField or (uField = all ones) of any field, that are
 * still referenced; counting stops at uLimit. */
static uint32_t CountReferencedDefs(const SRC_VARIABLE *psVariable, uint32_t uField,
                                    uint32_t uLimit)
{
    // A definition stays on its variable's list when its last reference goes, hence the test of
    // uNumRefs. A definition held by three sets still counts once. A limit of 2 is enough to tell
    // a sole definition from several.
    uint32_t uCount = 0;
    for (const SRC_DEF *psDef = psVariable->psDefHead; psDef != NULL && uCount < uLimit;
         psDef = psDef->sVariableLink.psNext) {
        if (psDef->uNumRefs > 0 && (uField == UINT32_MAX || psDef->uField == uField))
            uCount++;
    }
    return uCount;
}

static void UntrackVariable(DEBUG_STATE *psDebug, SRC_VARIABLE *psVariable)
{
    // A NULL previous link is found both on the list's head and on a variable that is not listed;
    // the comparison with the head tells them apart, so a second call for the same variable does
    // nothing.
    if (psVariable->sTrackedLink.psPrev == NULL && psDebug->psTrackedHead != psVariable)
        return;
    IntrusiveListRemove(psDebug->psTrackedHead, psDebug->psTrackedTail, psVariable,
                        &SRC_VARIABLE::sTrackedLink);
}

/* A field defined once, by a fixed register at program entry, starts there. */
static void SetEntryLocationsFromFixedReg(COMPILER_STATE *psState, const SRC_DEF_SET *psSet,
                                          const USEDEF *psDef)
{
    // Runs while the set still holds its references, so the definition looked at is itself counted
    // and a result of 1 means no other definition of the field is in use.
    for (const QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psLink->psNext) {
        const SRC_DEF *psSrcDef = ConstEntryOf(psLink)->psSrcDef;
        SRC_VARIABLE *psVariable = psSrcDef->psVariable;
        if (CountReferencedDefs(psVariable, psSrcDef->uField, 2) != 1)
            continue;
        QLU_ASSERT(psState, psVariable->asEntryLocation);
        QLU_LOCATION *psLocation = &psVariable->asEntryLocation[psSrcDef->uField];
        // A location the field already has is kept; the constant case below overwrites instead.
        if (psLocation->eKind != QLU_LOC_NONE)
            continue;
        psLocation->eKind = QLU_LOC_FIXED_REG;
        psLocation->u.sFixedReg.psFixedReg = psDef->u.psFixedReg;
        psLocation->u.sFixedReg.uOffset = psDef->uLocation;
    }
}

/* A variable whose only definition is a constant holds it everywhere and needs no tracking. */
static void SetEntryLocationsFromConstant(COMPILER_STATE *psState, const SRC_DEF_SET *psSet,
                                          uint32_t uValue)
{
    for (const QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psLink->psNext) {
        const SRC_DEF *psSrcDef = ConstEntryOf(psLink)->psSrcDef;
        SRC_VARIABLE *psVariable = psSrcDef->psVariable;
        // The second count covers all fields. If fields 0 and 1 have one referenced definition
        // each, the first count is 1 but the second is 2, and the variable stays tracked.
        if (CountReferencedDefs(psVariable, psSrcDef->uField, 2) != 1 ||
            CountReferencedDefs(psVariable, UINT32_MAX, 2) != 1)
            continue;
        QLU_ASSERT(psState, psVariable->asEntryLocation);
        QLU_LOCATION *psLocation = &psVariable->asEntryLocation[psSrcDef->uField];
        psLocation->eKind = QLU_LOC_CONSTANT;
        psLocation->u.uConstant = uValue;
        UntrackVariable(psState->psDwarfState, psVariable);
    }
}

/* The variables of destination uDestIdx pass to whatever defines psArg; the destination's set ends
 * empty. */
static void PropagateDestSetFromArg(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx,
                                    const ARG *psArg)
{
    SRC_DEF_SET *psSet = DestSet(psState, psInst, uDestIdx);
    if (psSet == NULL || ListIsEmpty(psSet))
        return;
    // Only in SSA form does a register have one definition that its chain can name. In any other
    // form a temporary or predicate source falls through to the final free, and the set's
    // references are simply dropped.
    bool bSSA = (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
    if (bSSA && (psArg->uType == QLU_REGTYPE_TEMP || psArg->uType == QLU_REGTYPE_PREDICATE)) {
        USEDEF_CHAIN *psArgChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
        QLU_ASSERT(psState, psArgChain != NULL);
        const USEDEF *psDef = psArgChain->psDef;
        if (psDef != NULL) {
            switch (psDef->eType) {
            case DEF_TYPE_INST:
                // Returns at once because the move has already dealt with the source set; the
                // other cases leave the set filled and rely on the free at the end.
                MoveDestSrcDefSet(psState, psDef->u.psInst, psDef->uLocation, psInst, uDestIdx);
                return;
            case DEF_TYPE_FIXEDREG:
                SetEntryLocationsFromFixedReg(psState, psSet, psDef);
                break;
            case DEF_TYPE_FUNCINPUT:
                // The function input receives its own entries and references by the merge, so the
                // destination's set can still be freed below.
                MergeSrcDefSets(
                    psState,
                    &GetFuncInOut(psState, psDef->u.psFunc, false, psDef->uLocation)->sDbgVars,
                    psSet);
                break;
            default:
                break;
            }
        }
    } else if (psArg->uType == QLU_REGTYPE_IMMEDIATE) {
        SetEntryLocationsFromConstant(psState, psSet, psArg->uNumber);
    }
    FreeSrcDefSet(psState, psSet);
}

// Covers destination 0 only; TransferDestSrcDefSetToArgDef does the same for a chosen destination.
void PropagateSrcDefSetFromArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg)
{
    PropagateDestSetFromArg(psState, psInst, 0, psArg);
}

// Treats argument 0 as the source of destination 0. The early return comes before the argument
// check, so an instruction without arguments is accepted when it has no variables to pass on.
void PropagateSrcDefSetToSourceDef(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->uDestCount == 0 || psInst->apsDestDbgData == NULL ||
        ListIsEmpty(&psInst->apsDestDbgData[0]))
        return;
    QLU_ASSERT(psState, psInst->uArgumentCount > 0);
    PropagateDestSetFromArg(psState, psInst, 0, &psInst->asArg[0]);
}

void TransferDestSrcDefSetToArgDef(COMPILER_STATE *psState, INST *psInst, uint32_t uDestIdx,
                                   const ARG *psArg)
{
    PropagateDestSetFromArg(psState, psInst, uDestIdx, psArg);
}

// There is one set for each whole word of the burst, and set i describes word *puFirstWord + i.
// Both outputs are written even when there is no array, in which case the result is 0 and *ppsSets
// is NULL.
uint32_t GetLdStWordSets(const LDST_PARAMS *psLdSt, SRC_DEF_SET **ppsSets, uint32_t *puFirstWord)
{
    *ppsSets = psLdSt->asWordDbgData;
    *puFirstWord = psLdSt->uWord;
    return psLdSt->asWordDbgData != NULL ? psLdSt->uBurstLengthInBytes / LONG_SIZE : 0;
}

// The destination sets are emptied but their array stays with the instruction; the word sets of a
// load or store are emptied and their array is freed as well.
void FreeInstDebugData(COMPILER_STATE *psState, INST *psInst)
{
    ClearInstSrcDefSets(psState, psInst);
    // The opcode's type is tested first, since u.psLdSt has meaning only for instructions of that
    // type.
    if (g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_LDST || psInst->u.psLdSt == NULL)
        return;
    LDST_PARAMS *psLdSt = psInst->u.psLdSt;
    SRC_DEF_SET *asSets;
    uint32_t uFirstWord;
    uint32_t uWords = GetLdStWordSets(psLdSt, &asSets, &uFirstWord);
    if (asSets == NULL)
        return;
    /* The array was sized by whole words; a partial word would leave a set behind. */
    QLU_ASSERT(psState, (psLdSt->uBurstLengthInBytes % LONG_SIZE) == 0);
    ClearSrcDefSetArray(psState, asSets, uWords);
    PoolFree(psState, &psLdSt->asWordDbgData, uWords * (uint32_t)sizeof(SRC_DEF_SET));
}

// The definition starts with no references and gets its first one when it enters a set. Until then
// CountReferencedDefs passes over it.
SRC_DEF *NewSrcDef(COMPILER_STATE *psState, const SOURCE_POSITION *psSrcPosition,
                   SRC_VARIABLE *psVariable, uint32_t uField)
{
    DEBUG_STATE *psDebug = psState->psDwarfState;
    QLU_ASSERT(psState, psDebug != NULL);
    QLU_ASSERT(psState, uField < psVariable->uNumFields);
    SRC_DEF *psSrcDef = (SRC_DEF *)PoolAlloc(psState, (uint32_t)sizeof(SRC_DEF));
    // Ids only grow, so a new definition sorts after every older one in a set.
    psSrcDef->uId = psDebug->uNextSrcDefId++;
    psSrcDef->sSrcPosition = *psSrcPosition;
    psSrcDef->psVariable = psVariable;
    psSrcDef->uField = uField;
    psSrcDef->uNumRefs = 0;
    IntrusiveListAppend(psVariable->psDefHead, psVariable->psDefTail, psSrcDef,
                        &SRC_DEF::sVariableLink);
    return psSrcDef;
}

// The link lies inside the instruction, so an instruction can be on one work list at a time. The
// flag records that membership and has to change together with the link.
void AppendToInstWorkList(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList, INST *psInst)
{
    (void)psState;
    IntrusiveListAppend(psWorkList->psHead, psWorkList->psTail, psInst, &INST::sWorkListLink);
    SetBit(psInst->auFlag, INST_INWORKLIST, true);
}

// Takes from the head while additions go to the tail, so instructions come out in the order they
// were queued. The list must not be empty. Clearing the flag lets the instruction be queued again
// while it is being worked on.
INST *PopFromInstWorkList(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList)
{
    INST *psInst = psWorkList->psHead;
    QLU_ASSERT(psState, psInst != NULL);
    IntrusiveListRemove(psWorkList->psHead, psWorkList->psTail, psInst, &INST::sWorkListLink);
    QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_INWORKLIST));
    SetBit(psInst->auFlag, INST_INWORKLIST, false);
    return psInst;
}

static void QueueInst(COMPILER_STATE *psState, INST *psInst, void *pvWorkList)
{
    // Appending an instruction that is already listed would overwrite its link and damage the list
    // it is on.
    QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_INWORKLIST) == 0);
    AppendToInstWorkList(psState, (INST_WORK_LIST *)pvWorkList, psInst);
}

void QueueInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode, INST_WORK_LIST *psWorkList)
{
    ForEachInstWithOpcode(psState, eOpcode, QueueInst, psWorkList);
}

/* ------------------------------------------------------------------------------------------ */
/* The backward search for the definitions that reach a removed move. */

/* Definitions collected into the local array before one of the exact size is allocated. */
#define SEARCH_LOCAL_DEFS 10u

/* The definitions of the searched register, in function psFunc, that can stand for it. */
static uint32_t CollectRegisterDefs(const SRC_DEF_SEARCH *psSearch, const FUNC *psFunc,
                                    USEDEF **apsDefs, uint32_t uMax)
{
    // Counts every match but stores no more than uMax. With 13 matches and room for 10 it stores
    // 10 and returns 13, which tells SearchFunction the size to allocate for a second pass.
    uint32_t uCount = 0;
    for (USEDEF *psRecord = UseDefChainFirst(psSearch->psChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        if (psRecord->eType != DEF_TYPE_INST)
            continue;
        const INST *psInst = psRecord->u.psInst;
        // Instructions outside any block and those of other functions are passed over;
        // SearchFunction collects again for each function it enters.
        if (psInst->psBlock == NULL || psInst->psBlock->psOwner != &psFunc->sCfg)
            continue;
        const ARG *psDest = &psInst->asDest[psRecord->uLocation];
        // All elements of a register array share one chain, so a write to another element has to
        // be told apart by its offset.
        if (psDest->uType == QLU_REGTYPE_REGARRAY && psDest->uArrayOffset != psSearch->uArrayOffset)
            continue;
        if (uCount < uMax)
            apsDefs[uCount] = psRecord;
        uCount++;
    }
    return uCount;
}

/* Block index first, then place within the block. */
static bool DefComesBefore(const USEDEF *psA, const USEDEF *psB)
{
    // Gives std::sort a strict order, down to the destination index for two definitions of one
    // instruction. TakeBlockDefs depends on it to find a block's definitions side by side.
    const INST *psInstA = psA->u.psInst, *psInstB = psB->u.psInst;
    if (psInstA->psBlock != psInstB->psBlock)
        return psInstA->psBlock->uIdx < psInstB->psBlock->uIdx;
    if (psInstA == psInstB)
        return psA->uLocation < psB->uLocation;
    return GetListEntryOrder(psInstA->psBlock->sInstList.uBaseOrder,
                             psInstA->sBlockListLink.uPosition,
                             psInstB->sBlockListLink.uPosition) < 0;
}

// Both instructions must be in the same block, as positions are compared from that block's base.
// An instruction does not come before itself, so a definition made by the start instruction is not
// taken as reaching it.
static bool InstComesBefore(const INST *psA, const INST *psB)
{
    return GetListEntryOrder(psA->psBlock->sInstList.uBaseOrder, psA->sBlockListLink.uPosition,
                             psB->sBlockListLink.uPosition) < 0;
}

// Declared ahead because SearchCallee and SearchFunction call each other.
static uint32_t SearchFunction(COMPILER_STATE *psState, const SRC_DEF_SEARCH *psSearch,
                               SRC_DEF_SEARCH_CACHE *asCache, FUNC *psFunc, INST *psStart,
                               bool *pbReachedEntry);

/* What a callee contributes, searched from its exit once per search. */
static const SRC_DEF_SEARCH_CACHE *SearchCallee(COMPILER_STATE *psState,
                                                const SRC_DEF_SEARCH *psSearch,
                                                SRC_DEF_SEARCH_CACHE *asCache, FUNC *psCallee)
{
    uint32_t uLabel = GetFuncLabel(psState, psCallee);
    QLU_ASSERT(psState, uLabel < psState->uMaxLabel);
    SRC_DEF_SEARCH_CACHE *psEntry = &asCache[uLabel];
    // The first search already gave the set to the callee's definitions, so later calls need only
    // the stored count and entry flag. The NULL start makes the search begin at the callee's exit
    // and keeps it from going on into the callee's callers.
    if (!psEntry->bDone) {
        bool bReached = false;
        psEntry->uCount = SearchFunction(psState, psSearch, asCache, psCallee, NULL, &bReached);
        psEntry->bReachedEntry = bReached;
        psEntry->bDone = 1;
    }
    return psEntry;
}

/*
 * Gives the set to the collected definitions of psBlock that come before
 * *ppsStart (all of them when it is NULL), latest first; each is counted
 * once and taken out of the array. Returns whether an unpredicated one
 * ended the path.
 */
static bool TakeBlockDefs(COMPILER_STATE *psState, const SRC_DEF_SEARCH *psSearch, USEDEF **apsDefs,
                          uint32_t uNumDefs, const CODEBLOCK *psBlock, const INST *psStart,
                          uint32_t *puCount)
{
    // The two loops find the block's range and step over entries already taken. For definitions in
    // blocks 1, 1, 3, 3, 5 and a block of index 3, uFirst is 2 and uEnd is 4, and the walk below
    // visits 3, then 2.
    uint32_t uFirst = 0;
    while (uFirst < uNumDefs &&
           (apsDefs[uFirst] == NULL || apsDefs[uFirst]->u.psInst->psBlock->uIdx < psBlock->uIdx))
        uFirst++;
    uint32_t uEnd = uFirst;
    while (uEnd < uNumDefs &&
           (apsDefs[uEnd] == NULL || apsDefs[uEnd]->u.psInst->psBlock == psBlock))
        uEnd++;
    for (uint32_t i = uEnd; i-- > uFirst;) {
        USEDEF *psDef = apsDefs[i];
        if (psDef == NULL)
            continue;
        INST *psInst = psDef->u.psInst;
        // A definition at or after the start stays in the array, since a loop may lead back to
        // this block, and the second visit can then take it.
        if (psStart != NULL && !InstComesBefore(psInst, psStart))
            continue;
        // Emptying the slot keeps a second visit to the start block from counting the definition
        // again.
        apsDefs[i] = NULL;
        MergeSrcDefSets(psState, &psInst->apsDestDbgData[psDef->uLocation], psSearch->psSet);
        (*puCount)++;
        // An unpredicated write always replaces the value, so nothing earlier can reach past it. A
        // predicated one may leave the old value in place, and the search has to go on behind it.
        if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
            return true;
    }
    return false;
}

static uint32_t SearchFunction(COMPILER_STATE *psState, const SRC_DEF_SEARCH *psSearch,
                               SRC_DEF_SEARCH_CACHE *asCache, FUNC *psFunc, INST *psStart,
                               bool *pbReachedEntry)
{
    // Saved now because psStart is cleared once the start block has been handled, and the entry
    // case still needs to know how the search began.
    const bool bFromExit = psStart == NULL;
    CFG *psCfg = &psFunc->sCfg;

    USEDEF *apsLocal[SEARCH_LOCAL_DEFS];
    USEDEF **apsDefs = apsLocal;
    uint32_t uNumDefs = CollectRegisterDefs(psSearch, psFunc, apsLocal, SEARCH_LOCAL_DEFS);
    uint32_t uDefsAllocatedSize = 0;
    if (uNumDefs > SEARCH_LOCAL_DEFS) {
        uDefsAllocatedSize = uNumDefs;
        apsDefs = (USEDEF **)PoolAlloc(psState, uDefsAllocatedSize * (uint32_t)sizeof(USEDEF *));
        uint32_t uCount = CollectRegisterDefs(psSearch, psFunc, apsDefs, uDefsAllocatedSize);
        QLU_ASSERT(psState, uCount == uDefsAllocatedSize);
    }
    std::sort(apsDefs, apsDefs + uNumDefs, DefComesBefore);

    uint32_t *auVisited = AllocBitArray(psState, psCfg->uNumBlocks);
    /* Every block is pushed once when first seen, the start block once more. */
    uint32_t uStackSize = psCfg->uNumBlocks + 1, uDepth = 0;
    CODEBLOCK **apsStack =
        (CODEBLOCK **)PoolAlloc(psState, uStackSize * (uint32_t)sizeof(CODEBLOCK *));
    // The start block is not marked as visited, so a loop can push it once more to search the part
    // behind the start. With 4 blocks the stack therefore has room for 5.
    apsStack[uDepth++] = bFromExit ? psCfg->psExit : psStart->psBlock;

    const bool bPredicate = psSearch->uRegType == QLU_REGTYPE_PREDICATE;
    uint32_t uCount = 0;
    while (uDepth > 0) {
        CODEBLOCK *psBlock = apsStack[--uDepth];
        INST *psCall = NULL;
        // A call block is answered by its callee. When the search begins at the call itself,
        // having come up from the callee's entry, the callee must not be searched again, so the
        // block is handled as an ordinary one.
        if (IsCall(psState, psBlock, &psCall) && psCall != psStart) {
            const SRC_DEF_SEARCH_CACHE *psCallee =
                SearchCallee(psState, psSearch, asCache, psCall->u.psCall->psTarget);
            uCount += psCallee->uCount;
            // No path through the callee leaves the old value intact, so nothing before the call
            // can reach.
            if (!psCallee->bReachedEntry)
                continue;
        } else {
            const INST *psStartHere =
                psStart != NULL && psStart->psBlock == psBlock ? psStart : NULL;
            if (TakeBlockDefs(psState, psSearch, apsDefs, uNumDefs, psBlock, psStartHere, &uCount))
                continue;
        }
        // From here on the block counts as a whole: a later visit takes the definitions behind the
        // start, or enters the callee if the start was a call.
        if (psStart != NULL && psStart->psBlock == psBlock)
            psStart = NULL;

        if (psBlock != psCfg->psEntry) {
            for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
                CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
                if (GetBit(auVisited, psPred->uIdx))
                    continue;
                // Predicates and call blocks are followed without asking the live sets. Any other
                // predecessor is followed only if the register is live at its end, as otherwise no
                // definition there can reach.
                bool bPush = bPredicate || IsCall(psState, psPred, NULL);
                if (!bPush) {
                    REGISTER_LIVESET *psLiveIn = NULL, *psLiveOut = NULL;
                    GetBlockLiveInOut(psState, psSearch->psLiveness, psPred, false, &psLiveIn,
                                      &psLiveOut);
                    bPush = psLiveOut != NULL &&
                            LiveSet_CheckRegister(psState, psLiveOut, psSearch->uRegType,
                                                  psSearch->uRegNumber, psSearch->uArrayOffset);
                }
                if (bPush) {
                    // Marked when pushed and not when popped, so a block that precedes several
                    // others is not stacked twice, and the stack size holds.
                    SetBit(auVisited, psPred->uIdx, true);
                    QLU_ASSERT(psState, uDepth < uStackSize);
                    apsStack[uDepth++] = psPred;
                }
            }
            continue;
        }

        *pbReachedEntry = true;
        // A search from the exit serves a call, and the caller carries on before its own call
        // block by way of the entry flag. Only a search that began at an instruction moves on to
        // the call sites.
        if (bFromExit)
            continue;
        INST **ppsCallSites = GetFuncCallSiteList(psState, psFunc);
        if (*ppsCallSites == NULL) {
            /* The program's own entry: the value comes from outside. */
            uCount++;
            continue;
        }
        // Each caller is searched backwards from its call. Whether that search reached the
        // caller's entry is not needed here, since it has already followed or counted what lies
        // beyond.
        for (INST *psSite = *ppsCallSites; psSite != NULL;
             psSite = psSite->u.psCall->psNextCallSite) {
            bool bCallerEntry = false;
            uCount += SearchFunction(psState, psSearch, asCache, psSite->psBlock->psOwner->psFunc,
                                     psSite, &bCallerEntry);
        }
    }

    PoolFree(psState, &apsStack, uStackSize * (uint32_t)sizeof(CODEBLOCK *));
    // The size must match the bit array's whole words: 33 blocks give (33 + 31) / 32 = 2 words.
    PoolFree(psState, &auVisited, ((psCfg->uNumBlocks + 31) / 32) * (uint32_t)sizeof(uint32_t));
    if (uDefsAllocatedSize > 0)
        PoolFree(psState, &apsDefs, uDefsAllocatedSize * (uint32_t)sizeof(USEDEF *));
    return uCount;
}

// Returns the definitions found plus one for each arrival at an entry without callers. A cache
// passed in must start zeroed and serve one register and set only, because its entries are told
// apart by function label alone.
uint32_t PropagateSrcDefSetToReachingDefs(COMPILER_STATE *psState, SRC_DEF_SEARCH *psSearch,
                                          bool *pbReachedEntry)
{
    bool bOwnCache = psSearch->asFuncCache == NULL;
    uint32_t uCacheSize = psState->uMaxLabel * (uint32_t)sizeof(SRC_DEF_SEARCH_CACHE);
    // With no labels there is nothing to allocate, and the cache pointer stays NULL.
    if (bOwnCache && uCacheSize > 0) {
        psSearch->asFuncCache = (SRC_DEF_SEARCH_CACHE *)PoolAlloc(psState, uCacheSize);
        memset(psSearch->asFuncCache, 0, uCacheSize);
    }
    *pbReachedEntry = false;
    uint32_t uCount = SearchFunction(psState, psSearch, psSearch->asFuncCache, psSearch->psFunc,
                                     psSearch->psStart, pbReachedEntry);
    if (bOwnCache && psSearch->asFuncCache != NULL)
        PoolFree(psState, &psSearch->asFuncCache, uCacheSize);
    return uCount;
}

/* ------------------------------------------------------------------------------------------ */
/* The maps of inlining. */

int32_t CompareMapKeys(void *, const void *pvA, const void *pvB)
{
    // Keys are ordered by address. They are compared and not subtracted, because a 64-bit
    // difference does not fit the 32-bit result.
    uint64_t uA = (uint64_t)(uintptr_t) static_cast<const DEBUG_MAP_ELEMENT *>(pvA)->pvKey;
    uint64_t uB = (uint64_t)(uintptr_t) static_cast<const DEBUG_MAP_ELEMENT *>(pvB)->pvKey;
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

RBTREE *CreateDebugMap(COMPILER_STATE *psState)
{
    return RBTree_Create(psState, (uint32_t)sizeof(DEBUG_MAP_ELEMENT), CompareMapKeys, NULL);
}

// Only the key of the probe matters to the comparison. The result is the element in the tree, so
// ResolveMapChain can change its value in place; the key must stay as it is, since the tree is
// ordered by it.
DEBUG_MAP_ELEMENT *FindMapElement(RBTREE *psMap, const void *pvKey)
{
    DEBUG_MAP_ELEMENT sKey = {pvKey, NULL};
    return static_cast<DEBUG_MAP_ELEMENT *>(RBTree_Find(psMap, &sKey));
}

void ResolveMapChain(RBTREE *psMap, DEBUG_MAP_ELEMENT *psElement)
{
    DEBUG_MAP_ELEMENT *psNext = FindMapElement(psMap, psElement->pvValue);
    /* A value mapped to itself would never end the chain. */
    if (psNext == NULL || psNext == psElement)
        return;
    // The rest of the chain is resolved first, so one step is enough afterwards. With A to B, B to
    // C and C to D, C keeps D, then B and A both become D. The map must hold no cycle of several
    // elements, for only a self-mapping is caught above.
    ResolveMapChain(psMap, psNext);
    psElement->pvValue = psNext->pvValue;
}

// With the set {3, 5} and a map from 3 to 12, the result is {5, 12}, or {3, 5, 12} when bAdding is
// true. Definitions without an image stay in either case.
void RemapSrcDefSet(COMPILER_STATE *psState, RBTREE *psDefMap, SRC_DEF_SET *psSet, bool bAdding)
{
    /* Images are new definitions with larger ids, so re-pointing an entry could break the order:
     * the images are gathered into a set of their own and merged back. */
    SRC_DEF_SET sImages = {NULL, NULL};
    QLU_LIST_ENTRY *psNext;
    for (QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psNext) {
        psNext = psLink->psNext;
        SRC_DEF_SET_ENTRY *psEntry = EntryOf(psLink);
        const DEBUG_MAP_ELEMENT *psElement = FindMapElement(psDefMap, psEntry->psSrcDef);
        if (psElement == NULL)
            continue;
        // The images are put in order by id here, whatever order their originals had, and two
        // originals with the same image yield one entry.
        AddSrcDefToSet(psState, &sImages, static_cast<SRC_DEF *>(psElement->pvValue));
        if (!bAdding) {
            ListRemove(psSet, psLink);
            FreeSrcDefSetEntry(psState, psEntry);
        }
    }
    // The local set must be empty on return, or its entries and their references would be lost;
    // the move sees to that.
    MoveSrcDefSet(psState, psSet, &sImages);
}
