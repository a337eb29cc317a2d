/*
 * F16 replacement sets.
 *
 * A set grows from its candidates: each temporary gets one record saying
 * what it holds now (an F32 value, or an F16 half) and, once paired, the
 * packed register it goes to and the half it will occupy there. Registers
 * that must share a half without one being chosen yet form a linked set;
 * fixing one member's half fixes them all. Adding never changes the
 * program: a refusal only means the set cannot be replaced.
 */
#include "opt/f16replace.h"

#include <initializer_list>

#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "data/smallcontainers.h"
#include "dwarf/srcdef.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/packsimp.h"
#include "opt/reggroup.h"
#include "pool.h"
#include "usedef.h"

namespace {

// Callback for RBTree_DestroyWithCallback, so both parameters arrive as void pointers. It returns
// one record to the pool by its exact size. The register map is what owns the records; the work
// list, replacements and linked sets merely point at them.
void FreeReg(void *pvState, void *pvReg)
{
    COMPILER_STATE *psState = static_cast<COMPILER_STATE *>(pvState);
    PoolFree(psState, &pvReg, sizeof(F16_REPLACE_REG));
}

// Unlinks the set before freeing it, but leaves the psLinkedElement of any remaining member alone.
// Callers therefore either empty the set first or are tearing down the whole F16_REPLACE_SET.
void FreeLinkedSet(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, VF16_LINKED_SET *psLinked)
{
    IntrusiveListRemove(psSet->sLinkedSets.psHead, psSet->sLinkedSets.psTail, psLinked,
                        &VF16_LINKED_SET::sListEntry);
    PoolFree(psState, reinterpret_cast<void **>(&psLinked), sizeof(VF16_LINKED_SET));
}

// Puts the record in the next free slot and points it back at the replacement. Slots follow the
// order of joining, not the half: apsSourceRegs[0] may hold the register meant for the high half,
// so read uReplaceElement to learn that.
void JoinReplacement(COMPILER_STATE *psState, F16_REPLACEMENT *psReplace, F16_REPLACE_REG *psReg)
{
    QLU_ASSERT(psState, psReplace->uUsedCount < F16_PER_REGISTER);
    psReplace->apsSourceRegs[psReplace->uUsedCount++] = psReg;
    psReg->psReplace = psReplace;
}

// Members are not detached here. A record that outlives the replacement must be joined to another
// one straight away, or its psReplace dangles.
void FreeReplacement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, F16_REPLACEMENT *psReplace)
{
    IntrusiveListRemove(psSet->sReplacements.psHead, psSet->sReplacements.psTail, psReplace,
                        &F16_REPLACEMENT::sListEntry);
    PoolFree(psState, reinterpret_cast<void **>(&psReplace), sizeof(F16_REPLACEMENT));
}

// A record has a single sLinkedEntry, so it can be in one linked set at a time. The caller must
// have removed it from its former set before calling.
void AddToLinkedSet(VF16_LINKED_SET *psLinked, F16_REPLACE_REG *psReg)
{
    IntrusiveListAppend(psLinked->psHead, psLinked->psTail, psReg, &F16_REPLACE_REG::sLinkedEntry);
    psReg->psLinkedElement = psLinked;
}

} // namespace

// Fills a raw structure field by field and allocates the map and the containers, so running it
// twice without F16Replace_DeinitSet in between would leak them. Neither pvCallerData nor
// psLowpUses is owned by the set.
void F16Replace_InitSet(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, void *pvCallerData,
                        LOWP_USES *psLowpUses)
{
    psSet->sWorkList.psHead = psSet->sWorkList.psTail = NULL;
    psSet->psRegMap = IntermediateRegisterMapCreate(psState);
    psSet->sReplacements.psHead = psSet->sReplacements.psTail = NULL;
    psSet->sLinkedSets.psHead = psSet->sLinkedSets.psTail = NULL;
    psSet->pvCallerData = pvCallerData;
    psSet->psLowpUses = psLowpUses;
    psSet->sExtraSH.uNewSHCount = psSet->sExtraSH.uNewCCResultCount = 0;
    // These containers come from plain new rather than the pool, so each needs its matching delete
    // in F16Replace_DeinitSet.
    psSet->pasExamined = new std::vector<F16_REPLACE_REG *>();
    psSet->papsConvertInsts = new std::vector<INST *>();
    psSet->psConvertIds = new std::set<const INST *>();
    psSet->papsKilled = new std::vector<INST *>();
    psSet->psInsertPoints = new std::map<const INST *, INST *>();
}

// Releases what the set owns: linked sets and replacements through their lists, records through
// the map, and containers by delete. Pointers are nulled afterwards, so a stale use fails on NULL
// instead of reading freed memory.
void F16Replace_DeinitSet(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    while (psSet->sLinkedSets.psHead != NULL)
        FreeLinkedSet(psState, psSet, psSet->sLinkedSets.psHead);
    while (psSet->sReplacements.psHead != NULL)
        FreeReplacement(psState, psSet, psSet->sReplacements.psHead);
    // This frees the records themselves. The work list is threaded through those records, so its
    // ends are just reset below and must not be walked after this point.
    RBTree_DestroyWithCallback(psState, psSet->psRegMap, FreeReg, psState);
    psSet->psRegMap = NULL;
    psSet->sWorkList.psHead = psSet->sWorkList.psTail = NULL;
    delete psSet->pasExamined;
    delete psSet->papsConvertInsts;
    delete psSet->psConvertIds;
    delete psSet->papsKilled;
    delete psSet->psInsertPoints;
    psSet->psInsertPoints = NULL;
    psSet->pasExamined = NULL;
    psSet->papsConvertInsts = NULL;
    psSet->psConvertIds = NULL;
    psSet->papsKilled = NULL;
}

// The set filters out duplicates while the vector keeps the order of first insertion. Iterating
// the set instead would follow pointer addresses, which can differ from run to run.
void F16Replace_AddConvertInst(COMPILER_STATE *, F16_REPLACE_SET *psSet, INST *psInst)
{
    if (psSet->psConvertIds->insert(psInst).second)
        psSet->papsConvertInsts->push_back(psInst);
}

// Returns NULL both for an argument that is not a temporary and for a temporary that has no record
// yet.
F16_REPLACE_REG *F16Replace_LookupArg(F16_REPLACE_SET *psSet, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    return static_cast<F16_REPLACE_REG *>(
        IntermediateRegisterMapGet(psSet->psRegMap, psArg->uNumber));
}

// Either output pointer may be NULL. On a miss the element becomes -1 and psOutArg is left
// untouched. A hit does not promise a packed register: the returned argument still has type
// QLU_REGTYPE_DUMMY until one has been assigned.
bool F16Replace_LookupArg(F16_REPLACE_SET *psSet, const ARG *psArg, ARG *psOutArg,
                          int32_t *puOutElement)
{
    const F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, psArg);
    if (psReg == NULL) {
        if (puOutElement != NULL)
            *puOutElement = -1;
        return false;
    }
    if (psOutArg != NULL)
        *psOutArg = psReg->sReplaceArg;
    if (puOutElement != NULL)
        *puOutElement = psReg->uReplaceElement;
    return true;
}

// Rewrites one source in place to its packed register and reports which half to read. A source
// without a record is left as it was and yields false with element -1.
bool F16Replace_ReplaceSrc(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, INST *psInst,
                           uint32_t uSrc, int32_t *puOutElement)
{
    ARG sReplace;
    int32_t iElement;
    if (!F16Replace_LookupArg(psSet, &psInst->asArg[uSrc], &sReplace, &iElement)) {
        if (puOutElement != NULL)
            *puOutElement = -1;
        return false;
    }
    // Trips if the record still carries the dummy argument set by F16Replace_NewReg, so packed
    // registers must be assigned before sources are rewritten.
    QLU_ASSERT(psState, sReplace.uType == QLU_REGTYPE_TEMP);
    SetSrcFromArg(psState, psInst, uSrc, &sReplace);
    if (puOutElement != NULL)
        *puOutElement = iElement;
    return true;
}

// Finds the partner sharing the packed register. It fails for a register with no replacement or
// one that is alone in it, and then *ppsOtherReg is not written.
bool F16Replace_GetOtherReg(COMPILER_STATE *psState, const F16_REPLACE_REG *psReg,
                            F16_REPLACE_REG **ppsOtherReg)
{
    const F16_REPLACEMENT *psReplace = psReg->psReplace;
    if (psReplace == NULL || psReplace->uUsedCount != F16_PER_REGISTER)
        return false;
    // Slot order is arbitrary, so the partner is whichever slot does not hold psReg.
    F16_REPLACE_REG *psOtherReg = psReplace->apsSourceRegs[0] == psReg
                                      ? psReplace->apsSourceRegs[1]
                                      : psReplace->apsSourceRegs[0];
    QLU_ASSERT(psState, psOtherReg != psReg);
    // The partner must point back at the same replacement; a one-sided link counts as having no
    // partner.
    if (psOtherReg == NULL || psOtherReg->psReplace != psReplace)
        return false;
    *ppsOtherReg = psOtherReg;
    return true;
}

// Strips a single-destination instruction of its result, old destination and sources without
// removing it from the program, so it no longer defines or uses a register through them.
void F16Replace_RetireInst(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    SetDestUnused(psState, psInst, 0);
    ClearDestSrcDefSet(psState, psInst, 0);
    SetOldDest(psState, psInst, 0, NULL);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        SetSrcUnused(psState, psInst, uArg);
}

// Marks all four bytes of destination 0 live (mask 0xF) in two cases: the caller reports a full
// write, or the mask chain neighbour reached through psPrev is itself defined by a partial write.
// With a NULL psDestReg just the first case applies. Otherwise the existing live mask is kept.
void F16Replace_MarkDestFullyLive(COMPILER_STATE *psState, INST *psInst,
                                  const F16_REPLACE_REG *psDestReg, bool bFullWrite)
{
    bool bMark = bFullWrite;
    const F16_REPLACE_REG *psNextReg =
        psDestReg != NULL ? psDestReg->sMaskChainListEntry.psPrev : NULL;
    if (!bMark && psNextReg != NULL) {
        const INST *psNextDef = psNextReg->psDefInst;
        QLU_ASSERT(psState, psNextDef != NULL);
        QLU_ASSERT(psState, psNextReg->uDefDestIdx < psNextDef->uDestCount);
        bMark = F16Replace_PartialWriteSource(psNextDef, psNextReg->uDefDestIdx) != NULL;
    }
    if (bMark)
        SetLiveBytesInDest(psState, psInst, 0, 0xFu);
}

// Creates a record with no half, no replacement and no linked set. The map is keyed by register
// number, so the caller must first have checked that the temporary has no record, as
// F16Replace_GetOrAddReg does.
F16_REPLACE_REG *F16Replace_NewReg(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                   const ARG *psArg, uint32_t eFormat, uint32_t uElement)
{
    QLU_ASSERT(psState, psArg->uType == QLU_REGTYPE_TEMP);
    F16_REPLACE_REG *psReg =
        static_cast<F16_REPLACE_REG *>(PoolAlloc(psState, sizeof(F16_REPLACE_REG)));
    psReg->bIgnoreDef = false;
    psReg->sReg = *psArg;
    psReg->uDefDestIdx = 0;
    // Also fills uDefDestIdx, which says which destination of the defining instruction writes this
    // temporary.
    psReg->psDefInst = GetArgDefInst(psState, psArg, &psReg->uDefDestIdx);
    psReg->eOriginalFormat = eFormat;
    psReg->uOriginalElement = uElement;
    psReg->psReplace = NULL;
    psReg->uReplaceElement = VF16_ANY_ELEMENT;
    InitArg(&psReg->sReplaceArg);
    // The dummy type means that no packed register has been assigned; F16Replace_GetSrcReplacement
    // tests the type before using this argument.
    psReg->sReplaceArg.uType = QLU_REGTYPE_DUMMY;
    psReg->psLinkedElement = NULL;
    psReg->sLinkedEntry.psPrev = psReg->sLinkedEntry.psNext = NULL;
    psReg->bReservedSharedRegister = false;
    psReg->sMaskChainListEntry.psPrev = psReg->sMaskChainListEntry.psNext = NULL;
    psReg->sMaskChainListEntry.bInChain = false;
    psReg->sMaskChainListEntry.psPartialArg = NULL;
    InitArg(&psReg->sMaskChainListEntry.sPartialImmediate);
    // New records are queued on the work list at once, and bInWorkList has to agree with
    // membership of that list.
    IntrusiveListAppend(psSet->sWorkList.psHead, psSet->sWorkList.psTail, psReg,
                        &F16_REPLACE_REG::sWorkListEntry);
    psReg->bInWorkList = true;
    IntermediateRegisterMapSet(psState, psSet->psRegMap, psArg->uNumber, psReg);
    return psReg;
}

// The result has no members yet and belongs to the set's list. Callers here follow up with
// JoinReplacement, so a replacement in the list has at least one member.
F16_REPLACEMENT *F16Replace_NewReplacement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet)
{
    F16_REPLACEMENT *psReplace =
        static_cast<F16_REPLACEMENT *>(PoolAlloc(psState, sizeof(F16_REPLACEMENT)));
    psReplace->bNeedPartial = false;
    psReplace->uUsedCount = 0;
    psReplace->apsSourceRegs[0] = psReplace->apsSourceRegs[1] = NULL;
    psReplace->sMaskChainList.psHead = psReplace->sMaskChainList.psTail = NULL;
    psReplace->uLastDefIdx = 0;
    psReplace->psMaskChainHead = NULL;
    IntrusiveListAppend(psSet->sReplacements.psHead, psSet->sReplacements.psTail, psReplace,
                        &F16_REPLACEMENT::sListEntry);
    return psReplace;
}

// Returns the record for a temporary, creating it if needed, or NULL on a conflict. A record has
// one meaning: a temporary first added as an F32 value cannot be added again as an F16 half.
// Likewise, one already fixed to the low half is refused when the high half is asked for.
F16_REPLACE_REG *F16Replace_GetOrAddReg(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                        const ARG *psArg, uint32_t eFormat, uint32_t uElement,
                                        int32_t uReplaceElement)
{
    F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, psArg);
    if (psReg == NULL)
        psReg = F16Replace_NewReg(psState, psSet, psArg, eFormat, uElement);
    else if (psReg->eOriginalFormat != eFormat || psReg->uOriginalElement != uElement)
        return NULL;
    // The caller has no preference, so a half chosen earlier stands.
    if (uReplaceElement == VF16_ANY_ELEMENT)
        return psReg;
    // Goes through the linked set instead of writing the field directly, so that registers tied to
    // this one receive the same half.
    if (psReg->uReplaceElement == VF16_ANY_ELEMENT)
        VF16_LinkedSet_SetElement(psState, psSet, &psReg->uReplaceElement, &psReg->psLinkedElement,
                                  (uint32_t)uReplaceElement);
    else if (psReg->uReplaceElement != uReplaceElement)
        return NULL;
    return psReg;
}

// Constants succeed without a record, since they need no packed register. Any other argument that
// is not a temporary is refused.
bool F16Replace_AddArg(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psArg,
                       uint32_t eFormat, uint32_t uElement, int32_t uReplaceElement)
{
    if (F16Replace_IsConstantArg(psArg))
        return true;
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    F16_REPLACE_REG *psReg =
        F16Replace_GetOrAddReg(psState, psSet, psArg, eFormat, uElement, uReplaceElement);
    if (psReg == NULL)
        return false;
    // Even an unpaired register gets a replacement, with uUsedCount 1. F16Replace_AddRegisterPair
    // can later merge two such replacements into one.
    if (psReg->psReplace == NULL)
        JoinReplacement(psState, F16Replace_NewReplacement(psState, psSet), psReg);
    return true;
}

// Asks for two temporaries to share a packed register, psLowArg in the low half and psHighArg in
// the high; a NULL argument leaves its half open. There is no rollback: records and halves fixed
// before a refusal stay, so the set should be given up then. Passing the same temporary twice
// fails, because its half is already fixed low when high is requested.
bool F16Replace_AddRegisterPair(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                                const ARG *psLowArg, const ARG *psHighArg, uint32_t eLowFormat,
                                uint32_t uLowElement, uint32_t eHighFormat, uint32_t uHighElement,
                                bool bSingle)
{
    F16_REPLACE_REG *psLow = NULL, *psHigh = NULL;
    if (psLowArg != NULL) {
        if (psLowArg->uType != QLU_REGTYPE_TEMP)
            return false;
        psLow = F16Replace_GetOrAddReg(psState, psSet, psLowArg, eLowFormat, uLowElement,
                                       F16_ELEMENT_LOW);
        if (psLow == NULL)
            return false;
    }
    if (psHighArg != NULL) {
        if (psHighArg->uType != QLU_REGTYPE_TEMP)
            return false;
        psHigh = F16Replace_GetOrAddReg(psState, psSet, psHighArg, eHighFormat, uHighElement,
                                        F16_ELEMENT_HIGH);
        if (psHigh == NULL)
            return false;
    }
    if (psLow != NULL && psHigh != NULL) {
        F16_REPLACEMENT *psLowReplace = psLow->psReplace, *psHighReplace = psHigh->psReplace;
        // Asking again for an existing pair succeeds and changes nothing.
        if (psLowReplace != NULL && psLowReplace == psHighReplace) {
            QLU_ASSERT(psState, psLowReplace->uUsedCount == F16_PER_REGISTER);
            QLU_ASSERT(psState, (psLowReplace->apsSourceRegs[0] == psLow &&
                                 psLowReplace->apsSourceRegs[1] == psHigh) ||
                                    (psLowReplace->apsSourceRegs[0] == psHigh &&
                                     psLowReplace->apsSourceRegs[1] == psLow));
            return true;
        }
        // Two separate replacements can merge only if each has one member, giving 1 + 1 = 2. If
        // either is full, its register already has a different partner.
        if (psLowReplace != NULL && psHighReplace != NULL) {
            if (psLowReplace->uUsedCount == F16_PER_REGISTER ||
                psHighReplace->uUsedCount == F16_PER_REGISTER)
                return false;
            // psHigh is the sole member of this replacement, and the join on the next line
            // overwrites its pointer, so nothing keeps referring to the freed one.
            FreeReplacement(psState, psSet, psHighReplace);
            JoinReplacement(psState, psLowReplace, psHigh);
            return true;
        }
        // One side has a replacement and the other has none, so the newcomer takes the free slot
        // if there is one.
        if (psLowReplace != NULL || psHighReplace != NULL) {
            F16_REPLACEMENT *psExisting = psLowReplace != NULL ? psLowReplace : psHighReplace;
            if (psExisting->uUsedCount == F16_PER_REGISTER)
                return false;
            JoinReplacement(psState, psExisting, psLowReplace != NULL ? psHigh : psLow);
            return true;
        }
        F16_REPLACEMENT *psNew = F16Replace_NewReplacement(psState, psSet);
        JoinReplacement(psState, psNew, psLow);
        JoinReplacement(psState, psNew, psHigh);
        return true;
    }
    F16_REPLACE_REG *psOnly = psLow != NULL ? psLow : psHigh;
    // Two NULL arguments ask for nothing, which counts as success.
    if (psOnly == NULL)
        return true;
    if (psOnly->psReplace == NULL) {
        JoinReplacement(psState, F16Replace_NewReplacement(psState, psSet), psOnly);
        return true;
    }
    // With bSingle the register must have no partner at this moment. The demand is not recorded,
    // so a later call may still pair it.
    return !bSingle || psOnly->psReplace->uUsedCount == 1;
}

// Pairs neighbouring F32 arguments, even index low and odd index high. With uCount 3 the calls are
// (0, 1) and (2, none), so bSingle matters just for an odd last argument. Pairs added before a
// failure remain.
bool F16Replace_AddRegisterPairs(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *asArgs,
                                 uint32_t uCount, bool bSingle)
{
    for (uint32_t uPair = 0; 2 * uPair < uCount; uPair++) {
        const ARG *psHigh = 2 * uPair + 1 < uCount ? &asArgs[2 * uPair + 1] : NULL;
        if (!F16Replace_AddRegisterPair(psState, psSet, &asArgs[2 * uPair], psHigh, FLOAT_FMT_F32,
                                        F32_ELEMENT_SELECT, FLOAT_FMT_F32, F32_ELEMENT_SELECT,
                                        bSingle))
            return false;
    }
    return true;
}

// Fixes a half that was still open. Without a linked set just the given field changes; otherwise
// the half goes to each member and the set is dissolved, as fixed registers need no link.
void VF16_LinkedSet_SetElement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet,
                               int32_t *puReplaceElement, VF16_LINKED_SET **ppsLinkedSet,
                               uint32_t uElement)
{
    QLU_ASSERT(psState, (int32_t)uElement != VF16_ANY_ELEMENT);
    // Kept in a local because ppsLinkedSet may point at a member's own psLinkedElement, which the
    // loop clears before the set is freed.
    VF16_LINKED_SET *psLinked = *ppsLinkedSet;
    if (psLinked == NULL) {
        QLU_ASSERT(psState, *puReplaceElement == VF16_ANY_ELEMENT);
        *puReplaceElement = (int32_t)uElement;
        return;
    }
    while (psLinked->psHead != NULL) {
        F16_REPLACE_REG *psMember = psLinked->psHead;
        QLU_ASSERT(psState, psMember->psLinkedElement == psLinked);
        QLU_ASSERT(psState, psMember->uReplaceElement == VF16_ANY_ELEMENT);
        IntrusiveListRemove(psLinked->psHead, psLinked->psTail, psMember,
                            &F16_REPLACE_REG::sLinkedEntry);
        psMember->uReplaceElement = (int32_t)uElement;
        psMember->psLinkedElement = NULL;
    }
    FreeLinkedSet(psState, psSet, psLinked);
}

// Requires two arguments to end up in the same half. It returns false only when both are already
// fixed to different halves. Constants and uninitialized arguments set no constraint and may lack
// a record, but two temporaries must both have been added beforehand.
bool VF16_LinkedSet_Link(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psFirstArg,
                         const ARG *psSecondArg)
{
    for (const ARG *psArg : {psFirstArg, psSecondArg}) {
        if (F16Replace_IsConstantArg(psArg) || psArg->uType == QLU_REGTYPE_UNINITIALIZED)
            return true;
    }
    F16_REPLACE_REG *psFirst = F16Replace_LookupArg(psSet, psFirstArg);
    F16_REPLACE_REG *psSecond = F16Replace_LookupArg(psSet, psSecondArg);
    QLU_ASSERT(psState, psFirst != NULL && psSecond != NULL);
    if (psFirst == psSecond)
        return true;
    const bool bFirstFixed = psFirst->uReplaceElement != VF16_ANY_ELEMENT;
    const bool bSecondFixed = psSecond->uReplaceElement != VF16_ANY_ELEMENT;
    if (bFirstFixed && bSecondFixed)
        return psFirst->uReplaceElement == psSecond->uReplaceElement;
    // The fixed half spreads to the free register and to whatever is linked with it, so no link
    // has to be stored.
    if (bFirstFixed || bSecondFixed) {
        F16_REPLACE_REG *psFixed = bFirstFixed ? psFirst : psSecond;
        F16_REPLACE_REG *psFree = bFirstFixed ? psSecond : psFirst;
        VF16_LinkedSet_SetElement(psState, psSet, &psFree->uReplaceElement,
                                  &psFree->psLinkedElement, (uint32_t)psFixed->uReplaceElement);
        return true;
    }
    // Both halves are open, so the two linked sets are united. If the registers are already in the
    // same set, none of the branches applies and nothing changes.
    VF16_LINKED_SET *psA = psFirst->psLinkedElement, *psB = psSecond->psLinkedElement;
    if (psA == NULL && psB == NULL) {
        VF16_LINKED_SET *psNew =
            static_cast<VF16_LINKED_SET *>(PoolAlloc(psState, sizeof(VF16_LINKED_SET)));
        psNew->psHead = psNew->psTail = NULL;
        IntrusiveListAppend(psSet->sLinkedSets.psHead, psSet->sLinkedSets.psTail, psNew,
                            &VF16_LINKED_SET::sListEntry);
        AddToLinkedSet(psNew, psFirst);
        AddToLinkedSet(psNew, psSecond);
    } else if (psA == NULL || psB == NULL) {
        AddToLinkedSet(psA != NULL ? psA : psB, psA != NULL ? psSecond : psFirst);
    } else if (psA != psB) {
        // Members move one at a time because each needs its back pointer changed to psA. Linking b
        // and c from {a, b} and {c, d} leaves one set of four, and the emptied psB is freed.
        while (psB->psHead != NULL) {
            F16_REPLACE_REG *psMember = psB->psHead;
            QLU_ASSERT(psState, psMember->psLinkedElement == psB);
            IntrusiveListRemove(psB->psHead, psB->psTail, psMember, &F16_REPLACE_REG::sLinkedEntry);
            AddToLinkedSet(psA, psMember);
        }
        FreeLinkedSet(psState, psSet, psB);
    }
    return true;
}

// Yields the 16 bits an immediate supplies as an F16 value. F32 input is converted, while packed
// input has its half cut out: 0x40003C00 with uElement 1 gives 0x4000. A NULL or non-immediate
// argument returns false with the value 0.
bool F16Replace_GetImmediateF16(COMPILER_STATE *psState, const ARG *psArg, uint32_t eFormat,
                                uint32_t uElement, uint32_t *puValue)
{
    uint32_t uValue;
    *puValue = 0;
    if (psArg == NULL || !IsImmediateSrc(psState, psArg, &uValue))
        return false;
    if (eFormat == FLOAT_FMT_F32) {
        QLU_ASSERT(psState, uElement == F32_ELEMENT_SELECT);
        *puValue = ConvertF32ToF16Bits(uValue);
    } else {
        QLU_ASSERT(psState, eFormat == FLOAT_FMT_F16 && uElement < F16_PER_REGISTER);
        *puValue = (uValue >> (16 * uElement)) & 0xFFFFu;
    }
    return true;
}

// Works out what a source should become and which half to read. Temporaries need a record.
// Constants become a new immediate, with an F32 constant accepted only under bAllowF32Immediate.
// On failure psOutArg holds a copy of the input and *puOutElement is not written.
bool F16Replace_GetSrcReplacement(COMPILER_STATE *psState, F16_REPLACE_SET *psSet, const ARG *psArg,
                                  uint32_t eFormat, uint32_t uElement, bool bAllowF32Immediate,
                                  bool bDuplicate, uint32_t uShiftElement, ARG *psOutArg,
                                  int32_t *puOutElement)
{
    *psOutArg = *psArg;
    if (psArg->uType == QLU_REGTYPE_TEMP) {
        F16_REPLACE_REG *psReg = F16Replace_LookupArg(psSet, psArg);
        if (psReg == NULL)
            return false;
        // Before a packed register is assigned, the original temporary is returned with whatever
        // half is planned so far, and the call still succeeds.
        if (psReg->sReplaceArg.uType == QLU_REGTYPE_TEMP)
            *psOutArg = psReg->sReplaceArg;
        *puOutElement = psReg->uReplaceElement;
        return true;
    }
    if (!F16Replace_IsConstantArg(psArg) || (eFormat == FLOAT_FMT_F32 && !bAllowF32Immediate))
        return false;
    uint32_t uHalf;
    F16Replace_GetImmediateF16(psState, psArg, eFormat, uElement, &uHalf);
    InitArg(psOutArg);
    psOutArg->uType = QLU_REGTYPE_IMMEDIATE;
    // With the value in both halves it no longer matters which is read: 0x3C00 becomes 0x3C003C00,
    // hence VF16_ANY_ELEMENT.
    if (bDuplicate) {
        psOutArg->uNumber = uHalf | (uHalf << 16);
        *puOutElement = VF16_ANY_ELEMENT;
    } else {
        QLU_ASSERT(psState, uShiftElement < F16_PER_REGISTER);
        // Places the value in the requested half and leaves the other zero: 0x3C00 with
        // uShiftElement 1 becomes 0x3C000000.
        psOutArg->uNumber = uHalf << (16 * uShiftElement);
        *puOutElement = (int32_t)uShiftElement;
    }
    return true;
}

// Replaces the coordinates of a sample instruction with packed pairs and closes the gap. With 3
// coordinates in 5 data sources, 2 pairs go into sources 0 and 1, old sources 3 and 4 move to 2
// and 3, source 4 is cleared and uDataSize becomes 4. asPairArgs must hold (uCount + 1) / 2
// entries.
void F16Replace_PackSmpCoordinates(COMPILER_STATE *psState, INST *psInst, const ARG *asPairArgs)
{
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_SMP);
    SMP_PARAMS *psSmp = psInst->u.psSmp;
    const uint32_t uCount = GetSmpCoordinateCount(psState, psInst);
    QLU_ASSERT(psState, psSmp->uDataSize >= uCount);
    const uint32_t uPairs = (uCount + 1) / 2;
    const uint32_t uFreed = uCount - uPairs;
    const uint32_t uDataSize = psSmp->uDataSize;
    for (uint32_t uPair = 0; uPair < uPairs; uPair++)
        SetSrcFromArg(psState, psInst, uPair, &asPairArgs[uPair]);
    // Runs upwards because sources move down: each target slot is either a leftover coordinate or
    // a source that has already been moved.
    for (uint32_t uSrc = uCount; uSrc < uDataSize; uSrc++)
        MoveSrc(psState, psInst, uSrc - uFreed, psInst, uSrc);
    for (uint32_t uSrc = uDataSize - uFreed; uSrc < uDataSize; uSrc++)
        SetSrcUnused(psState, psInst, uSrc);
    psSmp->uDataSize = uDataSize - uFreed;
    psSmp->bPackedCoords = 1;

    // Sources have changed position, so the register grouping must be rebuilt to match. This is
    // needed only while groups are being tracked.
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0 && uPairs > 0) {
        MakeRegisterGroupFromArgs(psState, psInst->asArg, uPairs, REG_GROUP_PRI_MANDATORY, 0);
        if (psSmp->uDataSize > uPairs) {
            /* The data after the coordinates was grouped behind the last unpacked coordinate;
             * it now has to follow the last pair instead. */
            const ARG *psNext = &psInst->asArg[uPairs];
            QLU_ASSERT(psState, psNext->uType == QLU_REGTYPE_TEMP);
            // Relies on the first data register still being grouped behind a predecessor from
            // before packing. That link has to be cut before the register can be tied to the last
            // pair.
            REGISTER_GROUP *psNode = FindRegisterGroup(psState, psNext->uNumber);
            QLU_ASSERT(psState, psNode != NULL && psNode->psPrev != NULL);
            SplitRegisterGroup(psState, psNode->psPrev);
            RequireConsecutiveRegisters(psState, &psInst->asArg[uPairs - 1], psNext,
                                        REG_GROUP_PRI_MANDATORY);
        }
    }
    // Comes last because it covers the shortened source list, after the moves and the new
    // uDataSize.
    if (psSmp->uDataSize > 0)
        RestrictOperandHwRegMask(psState, psInst, false, 0, psSmp->uDataSize);
}
