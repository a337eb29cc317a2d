/*
 * Vector register groups. Whether a temporary may move from one F16 half to
 * the other is not a property of the temporary alone: temporaries joined
 * through partial writes (old values) or PHI arguments must end up in the
 * same half. The groups are built once when the vectoriser starts; a group's
 * half can only become fixed while it runs.
 */
#include "opt/fop/vecregs.h"

#include "check.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/insttab.h"
#include "opt/floathw.h"
#include "pool.h"
#include "usedef.h"

namespace {

// One bit per byte of a register: bytes 2 and 3, the upper 16 bits.
const uint32_t F16_HIGH_HALF_BYTES = 0xCu;

// Constants do not tie a group to a half, because their bits can be shifted when the group moves.
// A register outside the temporaries cannot be rewritten that way.
bool IsConstantArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

// These instructions hold their source half as a byte component in the AF32 parameters, not as an
// IFOP element, so the helpers below handle them separately.
bool IsFunction(const INST *psInst)
{
    const uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
    return eType == QLU_INST_TYPE_AF32 || eType == QLU_INST_TYPE_SINCOS;
}

// The table covers the temporaries that existed when it was built. A later one has no entry and
// trips this check.
VEC_REG *EntryOf(COMPILER_STATE *psState, const VEC_REGS *psVecRegs, uint32_t uTemp)
{
    QLU_ASSERT(psState, uTemp < psVecRegs->uNumRegisters);
    return &psVecRegs->asRegisters[uTemp];
}

const ARG *OldDest(const INST *psInst, uint32_t uDest)
{
    return psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
}

/* An immediate or hardware constant v read as v << 16 (its low half moved to the high half). */
ARG ShiftedImmediate(COMPILER_STATE *psState, const ARG *psArg)
{
    uint32_t uValue;
    QLU_ASSERT(psState, IsImmediateSrc(psState, psArg, &uValue));
    // The half 0x3C00 becomes 0x3C000000. The former upper half is shifted out, so only the low
    // half may carry meaning.
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue << 16);
}

} // namespace

// Both arguments must be group heads, and psDest remains the head. Whether the group can switch
// halves is not merged here, because BuildVecRegs works it out after all merging is done.
void VecRegsMergeGroups(COMPILER_STATE *psState, VEC_REG *psDest, VEC_REG *psSource)
{
    QLU_ASSERT(psState, psDest->psHead == psDest && psSource->psHead == psSource);
    // Merging a group with itself would move each member back onto the list being emptied, and the
    // loop below would not end.
    if (psDest == psSource)
        return;
    // Every member points straight at its head, so finding a group takes one step. The members are
    // redirected before their list entries move.
    for (QLU_LIST_ENTRY *psEntry = psSource->sMembers.psHead; psEntry != NULL;
         psEntry = psEntry->psNext)
        QLU_CONTAINER_OF(psEntry, VEC_REG, sMemberEntry)->psHead = psDest;
    psSource->psHead = psDest;
    // One fixed register fixes the group for good, whichever side it came from.
    psDest->bFixedElement = psDest->bFixedElement || psSource->bFixedElement;
    while (!ListIsEmpty(&psSource->sMembers)) {
        QLU_LIST_ENTRY *psEntry = psSource->sMembers.psHead;
        ListRemove(&psSource->sMembers, psEntry);
        ListAppend(&psDest->sMembers, psEntry);
    }
    // A head is not on its own member list, so the former head has to be added separately.
    ListAppend(&psDest->sMembers, &psSource->sMemberEntry);
}

// The reader must name one half explicitly. A whole-register read, another format or an element
// other than low or high cannot follow the value to the other half.
bool UseCanChangeElement(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    if (IsFunction(psInst))
        return uSrc == 0 && GetAF32SrcFormat(psState, psInst) == FLOAT_FMT_F16;
    if (psInst->eOpcode != IFOP || uSrc >= FOP_ALU_SOURCE_COUNT)
        return false;
    const FOP_SOURCE *psSrc = &psInst->u.psFOP->asSrcMod[uSrc];
    return psSrc->sMod.eFmt == FLOAT_FMT_F16 &&
           (psSrc->uElement == F16_ELEMENT_LOW || psSrc->uElement == F16_ELEMENT_HIGH);
}

// Looks at one register alone and takes for granted that its PHI and old-value partners move with
// it. The answer therefore holds only when every member of the group passes.
bool RegisterCanChangeElement(COMPILER_STATE *psState, uint32_t uTemp)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        switch (psUse->eType) {
        case USE_TYPE_SRC: {
            const INST *psInst = psUse->u.psInst;
            // A PHI has no half selector. Its result belongs to the same group and changes half
            // together with this register.
            if (psInst->eOpcode == IPHI) {
                QLU_ASSERT(psState, psInst->asDest[0].uType == QLU_REGTYPE_TEMP);
                break;
            }
            if (!UseCanChangeElement(psState, psInst, psUse->uLocation))
                return false;
            break;
        }
        case DEF_TYPE_INST: {
            const INST *psInst = psUse->u.psInst;
            if (psInst->eOpcode != IPHI) {
                const FOP_PARAMS *psParams = psInst->eOpcode == IFOP ? psInst->u.psFOP : NULL;
                // The definition must be an IFOP that writes one F16 half and takes nothing for
                // the other half from a mask source, since that source would occupy the half the
                // value moves to.
                if (psParams == NULL || psUse->uLocation != FOP_DST0_DEST_IDX ||
                    psParams->eDestFormat != FLOAT_FMT_F16 ||
                    (psParams->uDestElement != F16_ELEMENT_LOW &&
                     psParams->uDestElement != F16_ELEMENT_HIGH) ||
                    psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE)
                    return false;
            }
            const ARG *psOld = OldDest(psInst, psUse->uLocation);
            QLU_ASSERT(psState,
                       psOld == NULL || psOld->uType == QLU_REGTYPE_TEMP || IsConstantArg(psOld));
            break;
        }
        // The destination that keeps this value was joined to its group, so the kept half moves
        // along.
        case USE_TYPE_OLDDEST:
            QLU_ASSERT(psState,
                       psUse->u.psInst->asDest[psUse->uLocation].uType == QLU_REGTYPE_TEMP);
            break;
        // A use of another kind, such as one outside the instructions, has no selector to change.
        default:
            return false;
        }
    }
    return true;
}

// Checks the readers only, and is stricter about them than RegisterCanChangeElement: a PHI or
// old-value reader refuses, since a caller that moves a single register has no group to move with
// it.
bool AllUsesCanChangeElement(COMPILER_STATE *psState, const ARG *psArg)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC ||
            !UseCanChangeElement(psState, psUse->u.psInst, psUse->uLocation))
            return false;
    }
    return true;
}

void BuildVecRegs(COMPILER_STATE *psState, VEC_REGS *psVecRegs)
{
    const uint32_t uCount = psState->uNumRegisters;
    psVecRegs->uNumRegisters = uCount;
    psVecRegs->asRegisters = static_cast<VEC_REG *>(
        PoolAlloc(psState, (uint32_t)(sizeof(VEC_REG) * (uCount > 0 ? uCount : 1))));
    // Each temporary starts as the head of a group of one. All entries must be set up before
    // merging begins, because a definition can refer to a higher-numbered temporary.
    for (uint32_t uTemp = 0; uTemp < uCount; uTemp++) {
        VEC_REG *psEntry = &psVecRegs->asRegisters[uTemp];
        psEntry->psHead = psEntry;
        psEntry->bHasElementSelect = false;
        psEntry->bFixedElement = false;
        psEntry->sMembers = {NULL, NULL};
        psEntry->sMemberEntry = {NULL, NULL};
    }
    for (uint32_t uTemp = 0; uTemp < uCount; uTemp++) {
        uint32_t uDestIdx;
        INST *psDef = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uTemp, &uDestIdx);
        if (psDef == NULL)
            continue;
        QLU_ASSERT(psState, psDef->asDest[uDestIdx].uType == QLU_REGTYPE_TEMP &&
                                psDef->asDest[uDestIdx].uNumber == uTemp);
        VEC_REG *psEntry = &psVecRegs->asRegisters[uTemp];
        const ARG *psOld = OldDest(psDef, uDestIdx);
        // If r5 is written over the old value r3, the two share a register and must agree on the
        // half, so they join. A constant can be shifted instead; a source of another kind cannot,
        // and fixes the group.
        if (psOld != NULL) {
            if (psOld->uType == QLU_REGTYPE_TEMP)
                VecRegsMergeGroups(psState, psEntry->psHead,
                                   EntryOf(psState, psVecRegs, psOld->uNumber)->psHead);
            else if (!IsConstantArg(psOld))
                psEntry->psHead->bFixedElement = true;
        }
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            // The link is checked from the other side too: a value kept by a write to something
            // other than a temporary cannot leave its half.
            const USEDEF *psUse = sIter.psCurrent;
            if (psUse->eType == USE_TYPE_OLDDEST &&
                psUse->u.psInst->asDest[psUse->uLocation].uType != QLU_REGTYPE_TEMP)
                psEntry->psHead->bFixedElement = true;
        }
        if (psDef->eOpcode == IPHI) {
            QLU_ASSERT(psState, uDestIdx == 0);
            // A PHI copies its arguments without changing their half, so each temporary among them
            // joins the result. Constants can be shifted, and an uninitialised argument has no
            // value to preserve.
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psDef); uArg++) {
                const ARG *psArg = &psDef->asArg[uArg];
                if (psArg->uType == QLU_REGTYPE_TEMP)
                    VecRegsMergeGroups(psState, psEntry->psHead,
                                       EntryOf(psState, psVecRegs, psArg->uNumber)->psHead);
                else if (!IsConstantArg(psArg) && psArg->uType != QLU_REGTYPE_UNINITIALIZED)
                    psEntry->psHead->bFixedElement = true;
            }
        }
    }
    // Runs after all merging, when the groups are final. The verdict is stored in the head only,
    // so members are skipped.
    for (uint32_t uTemp = 0; uTemp < uCount; uTemp++) {
        VEC_REG *psHead = &psVecRegs->asRegisters[uTemp];
        if (psHead->psHead != psHead || psHead->bFixedElement)
            continue;
        bool bCan = RegisterCanChangeElement(psState, uTemp);
        // One member that cannot switch holds back the whole group. With r3 and r5 joined, a
        // whole-register read of r5 also pins r3.
        for (QLU_LIST_ENTRY *psMember = psHead->sMembers.psHead; psMember != NULL && bCan;
             psMember = psMember->psNext) {
            const VEC_REG *psEntry = QLU_CONTAINER_OF(psMember, VEC_REG, sMemberEntry);
            // The table is indexed by temporary number, so an entry's offset gives its register.
            bCan = RegisterCanChangeElement(psState, (uint32_t)(psEntry - psVecRegs->asRegisters));
        }
        psHead->bHasElementSelect = bCan;
    }
}

void FreeVecRegs(COMPILER_STATE *psState, VEC_REGS *psVecRegs)
{
    // The size must match the allocation, including the single entry reserved when there are no
    // temporaries.
    PoolFree(psState, &psVecRegs->asRegisters,
             (uint32_t)(sizeof(VEC_REG) *
                        (psVecRegs->uNumRegisters > 0 ? psVecRegs->uNumRegisters : 1)));
    psVecRegs->uNumRegisters = 0;
}

// A temporary created after the table was built simply answers no, unlike the lookups through
// EntryOf, which assert.
bool CanChangeElement(const VEC_REGS *psVecRegs, uint32_t uTemp)
{
    return uTemp < psVecRegs->uNumRegisters &&
           psVecRegs->asRegisters[uTemp].psHead->bHasElementSelect;
}

void VecRegsFixElement(COMPILER_STATE *psState, VEC_REGS *psVecRegs, const ARG *psArg)
{
    QLU_ASSERT(psState, psArg->uType == QLU_REGTYPE_TEMP);
    // Clearing the flag in the head stops every member from moving. There is no way to set it
    // again short of a rebuild.
    EntryOf(psState, psVecRegs, psArg->uNumber)->psHead->bHasElementSelect = false;
}

bool IsSameVectorGroup(COMPILER_STATE *psState, const VEC_REGS *psVecRegs, const ARG *psArg1,
                       const ARG *psArg2)
{
    // Identical arguments match whatever their type; beyond that only temporaries have groups.
    if (EqualArgs(psArg1, psArg2))
        return true;
    if (psArg1->uType != QLU_REGTYPE_TEMP || psArg2->uType != QLU_REGTYPE_TEMP)
        return false;
    return EntryOf(psState, psVecRegs, psArg1->uNumber)->psHead ==
           EntryOf(psState, psVecRegs, psArg2->uNumber)->psHead;
}

void SwitchSourceToHighHalf(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    if (IsFunction(psInst)) {
        SOURCE_MODIFIER *psMod = &GetAF32Params(psState, psInst)->sSrcMod;
        QLU_ASSERT(psState, uSrc == 0 && psMod->uComponent == 0);
        // The component counts bytes, so the high half is 2. The check above requires the source
        // to start at the low half, which catches a second switch.
        psMod->uComponent = 2 * F16_ELEMENT_HIGH;
        return;
    }
    QLU_ASSERT(psState, psInst->eOpcode == IFOP && uSrc < FOP_ALU_SOURCE_COUNT &&
                            psInst->u.psFOP->asSrcMod[uSrc].uElement == F16_ELEMENT_LOW);
    psInst->u.psFOP->asSrcMod[uSrc].uElement = F16_ELEMENT_HIGH;
}

// Rewrites the definition and readers of one register. Calling it for part of a group would leave
// PHIs and old values joining different halves, so MoveGroupToHighElement applies it to all
// members.
void MoveRegisterToHighElement(COMPILER_STATE *psState, VEC_REGS *psVecRegs, VEC_REG *psEntry)
{
    QLU_ASSERT(psState, psEntry >= psVecRegs->asRegisters &&
                            psEntry < psVecRegs->asRegisters + psVecRegs->uNumRegisters);
    const uint32_t uTemp = (uint32_t)(psEntry - psVecRegs->asRegisters);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        INST *psInst = psUse->eType == DEF_TYPE_INST || psUse->eType == USE_TYPE_SRC ||
                               psUse->eType == USE_TYPE_OLDDEST
                           ? psUse->u.psInst
                           : NULL;
        QLU_ASSERT(psState, psInst != NULL);
        const uint32_t uLocation = psUse->uLocation;
        if (psUse->eType == USE_TYPE_SRC) {
            // Nothing in the PHI itself names a half; its result is handled when that register's
            // own turn comes.
            if (psInst->eOpcode == IPHI)
                continue;
            SwitchSourceToHighHalf(psState, psInst, uLocation);
            continue;
        }
        // The write that keeps this value needs no change here, but it must belong to the same
        // group, or it would go on keeping the wrong half.
        if (psUse->eType == USE_TYPE_OLDDEST) {
            const ARG *psUsing = &psInst->asDest[uLocation];
            QLU_ASSERT(psState, psUsing->uType == QLU_REGTYPE_TEMP);
            QLU_ASSERT(psState,
                       EntryOf(psState, psVecRegs, psUsing->uNumber)->psHead == psEntry->psHead);
            continue;
        }
        QLU_ASSERT(psState, uLocation == 0);
        if (psInst->eOpcode == IPHI) {
            // Temporary arguments are moved through their own definitions. A constant has none, so
            // its bits are shifted here to where readers of the PHI now look.
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
                const ARG *psArg = &psInst->asArg[uArg];
                if (IsConstantArg(psArg)) {
                    const ARG sShifted = ShiftedImmediate(psState, psArg);
                    SetSrcFromArg(psState, psInst, uArg, &sShifted);
                } else {
                    QLU_ASSERT(psState, psArg->uType == QLU_REGTYPE_TEMP ||
                                            psArg->uType == QLU_REGTYPE_UNINITIALIZED);
                }
            }
        } else {
            QLU_ASSERT(psState,
                       psInst->eOpcode == IFOP && psInst->u.psFOP->uDestElement == F16_ELEMENT_LOW);
            psInst->u.psFOP->uDestElement = F16_ELEMENT_HIGH;
        }
        // The live bytes must follow the value, or later passes would take the low half as used
        // and the high half as free.
        SetLiveBytesInDest(psState, psInst, 0, F16_HIGH_HALF_BYTES);
        const ARG *psOld = OldDest(psInst, 0);
        // A constant old value shifts just as a PHI constant does; a temporary one is a member of
        // the group and moves by itself.
        if (psOld != NULL && IsConstantArg(psOld)) {
            const ARG sShifted = ShiftedImmediate(psState, psOld);
            SetOldDest(psState, psInst, 0, &sShifted);
        } else {
            QLU_ASSERT(psState, psOld == NULL || psOld->uType == QLU_REGTYPE_TEMP);
        }
    }
}

void MoveGroupToHighElement(COMPILER_STATE *psState, VEC_REGS *psVecRegs, const ARG *psArg)
{
    QLU_ASSERT(psState, psArg->uType == QLU_REGTYPE_TEMP);
    VEC_REG *psHead = EntryOf(psState, psVecRegs, psArg->uNumber)->psHead;
    // The group must still be free to choose. This fails for a group that was fixed or has already
    // been moved.
    QLU_ASSERT(psState, psHead->bHasElementSelect);
    // The head is absent from its own member list, so it is moved on its own before the members.
    MoveRegisterToHighElement(psState, psVecRegs, psHead);
    for (QLU_LIST_ENTRY *psMember = psHead->sMembers.psHead; psMember != NULL;
         psMember = psMember->psNext) {
        VEC_REG *psEntry = QLU_CONTAINER_OF(psMember, VEC_REG, sMemberEntry);
        QLU_ASSERT(psState, psEntry->psHead == psHead);
        MoveRegisterToHighElement(psState, psVecRegs, psEntry);
    }
    // The switches above accept only registers in the low half, so a second move of this group
    // must be ruled out.
    psHead->bHasElementSelect = false;
}
