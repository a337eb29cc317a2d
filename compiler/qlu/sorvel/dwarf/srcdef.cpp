/*
 * Source-variable definition tracking: the sets of source-variable fields
 * that instruction destinations define, and the operations the passes call
 * as they delete, copy and move destinations.
 *
 * Sets stay sorted by definition id with no definition twice, so a merge is
 * one walk over both lists. Entries come from the debug state's free list
 * before the pool and go back to the free list only; every entry holds one
 * reference on its definition, and a definition whose count would drop
 * below zero ends the compile, since the end-of-compile check that nothing
 * is still referenced relies on the counts.
 */
#include "dwarf/srcdef.h"

#include "cfg/cfg_access.h"
#include "check.h"
#include "inst.h"
#include "ir/insttab.h"
#include "pool.h"
#include "usedef.h"

static SRC_DEF_SET_ENTRY *EntryOf(QLU_LIST_ENTRY *psLink)
{
    return psLink != NULL ? QLU_CONTAINER_OF(psLink, SRC_DEF_SET_ENTRY, sLink) : NULL;
}

static const SRC_DEF_SET_ENTRY *ConstEntryOf(const QLU_LIST_ENTRY *psLink)
{
    return EntryOf(const_cast<QLU_LIST_ENTRY *>(psLink));
}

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
    psEntry->sLink.psPrev = NULL;
    psEntry->sLink.psNext = NULL;
    psEntry->psSrcDef = psSrcDef;
    psSrcDef->uNumRefs++;
    return psEntry;
}

void FreeSrcDefSetEntry(COMPILER_STATE *psState, SRC_DEF_SET_ENTRY *psSrcDefSetEntry)
{
    QLU_ASSERT(psState, psSrcDefSetEntry->psSrcDef->uNumRefs > 0);
    psSrcDefSetEntry->psSrcDef->uNumRefs--;
    psSrcDefSetEntry->psSrcDef = NULL;
    /* Sets exist only under a debug state, so an entry always has a free list to go to. */
    DEBUG_STATE *psDebug = psState->psDwarfState;
    QLU_ASSERT(psState, psDebug != NULL);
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
    QLU_LIST_ENTRY *psLink = psFrom != NULL ? psFrom : psSet->psHead;
    while (psLink != NULL && EntryOf(psLink)->psSrcDef->uId < psSrcDef->uId)
        psLink = psLink->psNext;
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

void MergeSrcDefSets(COMPILER_STATE *psState, SRC_DEF_SET *psTo, const SRC_DEF_SET *psFrom)
{
    QLU_ASSERT(psState, psTo != psFrom);
    QLU_LIST_ENTRY *psInsertPoint = NULL;
    for (const QLU_LIST_ENTRY *psLink = psFrom->psHead; psLink != NULL; psLink = psLink->psNext)
        psInsertPoint =
            InsertSrcDefFrom(psState, psTo, psInsertPoint, ConstEntryOf(psLink)->psSrcDef);
}

void RemoveFieldDefsFromSet(COMPILER_STATE *psState, SRC_DEF_SET *psSet,
                            const SRC_VARIABLE *psVariable, uint32_t uField)
{
    QLU_LIST_ENTRY *psNext;
    for (QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psNext) {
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
    psSet->psHead = NULL;
    psSet->psTail = NULL;
}

void FreeSrcDefSetCell(COMPILER_STATE *psState, SRC_DEF_SET *psCell)
{
    FreeSrcDefSet(psState, psCell);
    PoolFree(psState, &psCell, (uint32_t)sizeof(*psCell));
}

void ClearSrcDefSetArray(COMPILER_STATE *psState, SRC_DEF_SET *asSets, uint32_t uCount)
{
    for (uint32_t i = 0; i < uCount; i++)
        FreeSrcDefSet(psState, &asSets[i]);
}

/* The set of a destination; an instruction without the array has no sets. */
static SRC_DEF_SET *DestSet(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx)
{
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

void CopyDestSrcDefSet(COMPILER_STATE *psState, INST *psToInst, uint32_t uToIdx,
                       const INST *psFromInst, uint32_t uFromIdx)
{
    SRC_DEF_SET *psFrom = DestSet(psState, psFromInst, uFromIdx);
    if (psToInst == psFromInst && uToIdx == uFromIdx)
        return;
    ClearDestSrcDefSet(psState, psToInst, uToIdx);
    if (psFrom != NULL && !ListIsEmpty(psFrom)) {
        SRC_DEF_SET *psTo = DestSet(psState, psToInst, uToIdx);
        QLU_ASSERT(psState, psTo != NULL);
        MergeSrcDefSets(psState, psTo, psFrom);
    }
}

/* Merges psFrom into psTo and empties psFrom. */
static void MoveSrcDefSet(COMPILER_STATE *psState, SRC_DEF_SET *psTo, SRC_DEF_SET *psFrom)
{
    if (psTo == psFrom)
        return;
    MergeSrcDefSets(psState, psTo, psFrom);
    FreeSrcDefSet(psState, psFrom);
}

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
        asSets[i].psHead = NULL;
        asSets[i].psTail = NULL;
    }
}

/* Number of psVariable's definitions, of field uField or (uField = all ones) of any field, that are
 * still referenced; counting stops at uLimit. */
static uint32_t CountReferencedDefs(const SRC_VARIABLE *psVariable, uint32_t uField,
                                    uint32_t uLimit)
{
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
    if (psVariable->sTrackedLink.psPrev == NULL && psDebug->psTrackedHead != psVariable)
        return;
    IntrusiveListRemove(psDebug->psTrackedHead, psDebug->psTrackedTail, psVariable,
                        &SRC_VARIABLE::sTrackedLink);
}

/* A field defined once, by a fixed register at program entry, starts there. */
static void SetEntryLocationsFromFixedReg(COMPILER_STATE *psState, const SRC_DEF_SET *psSet,
                                          const USEDEF *psDef)
{
    for (const QLU_LIST_ENTRY *psLink = psSet->psHead; psLink != NULL; psLink = psLink->psNext) {
        const SRC_DEF *psSrcDef = ConstEntryOf(psLink)->psSrcDef;
        SRC_VARIABLE *psVariable = psSrcDef->psVariable;
        if (CountReferencedDefs(psVariable, psSrcDef->uField, 2) != 1)
            continue;
        QLU_ASSERT(psState, psVariable->asEntryLocation);
        QLU_LOCATION *psLocation = &psVariable->asEntryLocation[psSrcDef->uField];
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
    bool bSSA = (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0;
    if (bSSA && (psArg->uType == QLU_REGTYPE_TEMP || psArg->uType == QLU_REGTYPE_PREDICATE)) {
        USEDEF_CHAIN *psArgChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
        QLU_ASSERT(psState, psArgChain != NULL);
        const USEDEF *psDef = psArgChain->psDef;
        if (psDef != NULL) {
            switch (psDef->eType) {
            case DEF_TYPE_INST:
                MoveDestSrcDefSet(psState, psDef->u.psInst, psDef->uLocation, psInst, uDestIdx);
                return;
            case DEF_TYPE_FIXEDREG:
                SetEntryLocationsFromFixedReg(psState, psSet, psDef);
                break;
            case DEF_TYPE_FUNCINPUT:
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

void PropagateSrcDefSetFromArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg)
{
    PropagateDestSetFromArg(psState, psInst, 0, psArg);
}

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

uint32_t GetLdStWordSets(const LDST_PARAMS *psLdSt, SRC_DEF_SET **ppsSets, uint32_t *puFirstWord)
{
    *ppsSets = psLdSt->asWordDbgData;
    *puFirstWord = psLdSt->uWord;
    return psLdSt->asWordDbgData != NULL ? psLdSt->uBurstLengthInBytes / LONG_SIZE : 0;
}

void FreeInstDebugData(COMPILER_STATE *psState, INST *psInst)
{
    ClearInstSrcDefSets(psState, psInst);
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

SRC_DEF *NewSrcDef(COMPILER_STATE *psState, const SOURCE_POSITION *psSrcPosition,
                   SRC_VARIABLE *psVariable, uint32_t uField)
{
    DEBUG_STATE *psDebug = psState->psDwarfState;
    QLU_ASSERT(psState, psDebug != NULL);
    QLU_ASSERT(psState, uField < psVariable->uNumFields);
    SRC_DEF *psSrcDef = (SRC_DEF *)PoolAlloc(psState, (uint32_t)sizeof(SRC_DEF));
    psSrcDef->uId = psDebug->uNextSrcDefId++;
    psSrcDef->sSrcPosition = *psSrcPosition;
    psSrcDef->psVariable = psVariable;
    psSrcDef->uField = uField;
    psSrcDef->uNumRefs = 0;
    IntrusiveListAppend(psVariable->psDefHead, psVariable->psDefTail, psSrcDef,
                        &SRC_DEF::sVariableLink);
    return psSrcDef;
}
