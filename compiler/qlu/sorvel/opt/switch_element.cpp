/*
 * Element switching and element-move chains: a value read where it already
 * sits inside another register instead of after a copy or a redundant insert.
 */
#include "opt/switch_element.h"

#include <vector>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/insttab.h"
#include "opt/liveset.h"
#include "opt/packsimp.h"
#include "opt/reggroup.h"
#include "usedef.h"

namespace {

const uint32_t WORD_SIZE = 2;
const uint32_t BYTES_PER_REGISTER = 4;

bool IsMaskedPack(const INST *psInst)
{
    return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MASKEDPACK) != 0;
}

/* An element move writes the bytes of its mask left outside M, or becomes a copy of source 1. */
void ShrinkElemMovToBytesOutside(COMPILER_STATE *psState, INST *psInst, uint32_t uMask)
{
    // With bytes 0 and 1 written (mask 0x3) and byte 0 taken away (0x1), 0x2 is kept, which gives
    // start 1 and size 1. Taking byte 1 out of 0x7 would leave 0x5, two separate runs that one
    // element move cannot describe, and the assertion below fires.
    uint32_t uKept = GetElemMovByteMask(psState, psInst) & ~uMask & 0xFu;
    if (uKept == 0) {
        // No byte of source 0 is written any more, so the result is simply source 1.
        MoveSrc(psState, psInst, 0, psInst, 1);
        SetOpcode(psState, psInst, IMOV);
        return;
    }
    uint32_t uStart = 0;
    while ((uKept & (1u << uStart)) == 0)
        uStart++;
    QLU_ASSERT(psState, uStart < BYTES_PER_REGISTER);
    uint32_t uSize = 0;
    while (uStart + uSize < BYTES_PER_REGISTER && (uKept & (1u << (uStart + uSize))) != 0)
        uSize++;
    /* The bytes kept must be one run. */
    QLU_ASSERT(psState, (uKept >> (uStart + uSize)) == 0);
    psInst->u.psElemMov->uElemStartInBytes = uStart;
    psInst->u.psElemMov->uElemSizeInBytes = uSize;
}

/* A link of the chain now also carries the element's bytes through to the end. */
void WidenLink(COMPILER_STATE *psState, INST *psLink, uint32_t uMask)
{
    // Bytes that a later write used to cover now reach the end of the chain, so they must be
    // marked live or later passes could treat them as unused.
    SetLiveBytesInDest(psState, psLink, 0, GetLiveBytesInDest(psState, psLink, 0) | uMask);
    if (psLink->eOpcode == IELEMMOV) {
        ShrinkElemMovToBytesOutside(psState, psLink, uMask);
        return;
    }
    QLU_ASSERT(psState, IsMaskedPack(psLink));
    // The walk already refused packs that write these bytes, so the pack passes them through from
    // its source 0 and needs no change of its own.
    QLU_ASSERT(psState, (GetPCKF16F32DestMask(psState, psLink) & uMask) == 0);
}

} // namespace

// Walks backwards from source 1 through element moves and masked packs until it meets the value
// that source 0 would insert. If it does, the links are changed to carry those bytes through, and
// readers of the destination use the end of the chain instead. An early return leaves the program
// untouched, because the only edits inside the loop are made at the moment the search succeeds.
void FoldElemMovChain(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IELEMMOV);
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psInst, &uPred, &bNegate);
    const ARG *psDest = &psInst->asDest[0];
    // The destination is about to be replaced by another register everywhere, which needs SSA
    // form, an unpredicated write and a temporary that is not tied to a register group.
    if (psDest->uType != QLU_REGTYPE_TEMP || FindRegisterGroup(psState, psDest->uNumber) != NULL ||
        uPred != QLU_UNDEF || (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) == 0)
        return;
    uint32_t uMask = GetElemMovByteMask(psState, psInst) & 0xFu;
    const ARG sValue = psInst->asArg[0];
    INST *psValueDef =
        sValue.uType == QLU_REGTYPE_TEMP ? GetArgDefInst(psState, &sValue, NULL) : NULL;

    std::vector<INST *> apsLinks;
    INST *psReader = psInst;
    uint32_t uSrc = 1;
    for (bool bFound = false; !bFound;) {
        const ARG sLinkSrc = psReader->asArg[uSrc];
        // Source 1 is already the value itself, so no link has to change and the move can just go.
        if (EqualArgs(&sLinkSrc, &sValue))
            break;
        if (sLinkSrc.uType != QLU_REGTYPE_TEMP)
            return;
        uint32_t uDefDest;
        INST *psDef = GetArgDefInstSamePredicate(psState, psReader, &sLinkSrc, &uDefDest);
        if (psDef == NULL)
            return;
        // Widening changes what the link leaves in the element's bytes. A link with other readers
        // is therefore acceptable only if those bytes are not live in its result.
        if (!IsSingleUseInSrc(psState, psReader, uSrc, &sLinkSrc) &&
            (GetLiveBytesInDest(psState, psDef, uDefDest) & uMask) != 0)
            return;
        // The link may come to read the value directly, so the value must be defined before it.
        if (psValueDef != NULL && !InstDominates(psState, psValueDef, psDef))
            return;
        apsLinks.push_back(psDef);
        if (IsMaskedPack(psDef)) {
            QLU_ASSERT(psState, uDefDest == 0);
            // A pack that writes any of the element's bytes would destroy the value on its way to
            // the end.
            if ((GetPCKF16F32DestMask(psState, psDef) & uMask) != 0)
                return;
            uint32_t uOld, uNew;
            if (EqualArgs(&psDef->asArg[0], &sValue)) {
                bFound = true;
            } else if (IsImmediateSrc(psState, &psDef->asArg[0], &uOld) &&
                       IsImmediateSrc(psState, &sValue, &uNew)) {
                /* The pack passes the element's bytes through once they are live. */
                uint32_t uRead = GetLiveChansInArg(psState, psDef, 0);
                // Two constants can be merged when the pack does not read the bytes in question.
                // With old 0x11223344, new 0xAABBCCDD, element mask 0xC and live bytes 0x3, the
                // upper two bytes are replaced and the result is 0xAABB3344.
                uint32_t uReplace = ByteMaskToBits(uMask & ~uRead);
                SetSrc(psState, psDef, 0, QLU_REGTYPE_IMMEDIATE,
                       (uOld & ~uReplace) | (uNew & uReplace));
                bFound = true;
            } else if (GetLiveChansInArg(psState, psDef, 0) != 0) {
                // Source 0 still supplies live bytes, so it cannot be overwritten and the search
                // goes on through its definition.
                psReader = psDef;
                uSrc = 0;
            } else {
                // Nothing of source 0 is live, so the slot is free to take the value.
                SetSrcFromArg(psState, psDef, 0, &sValue);
                bFound = true;
            }
        } else if (psDef->eOpcode == IELEMMOV) {
            // An element move passes the bytes it does not write through from source 1, so the
            // search follows that operand. If its own element overlaps the mask, the link is
            // shrunk later.
            bFound = EqualArgs(&psDef->asArg[1], &sValue);
            psReader = psDef;
            uSrc = 1;
        } else {
            return;
        }
    }

    // The value has been found and nothing below can give up. Links are handled from the one
    // nearest the value towards the removed move.
    while (!apsLinks.empty()) {
        WidenLink(psState, apsLinks.back(), uMask);
        apsLinks.pop_back();
    }
    // Both operands are copied because they are still needed while the instruction's uses are
    // rewritten.
    ARG sChainEnd = psInst->asArg[1];
    TransferDestSrcDefSetToArgDef(psState, psInst, 0, &sChainEnd);
    ARG sRemoved = psInst->asDest[0];
    ReplaceAllUsesOfTemp(psState, &sRemoved, &sChainEnd);
    RemoveAndFreeInst(psState, psInst);
}

int32_t GetUNPCKElementForByteOffset(COMPILER_STATE *psState, const INST *psUnpckInst,
                                     uint32_t uByteOffset)
{
    uint32_t eFormat = psUnpckInst->u.psUnpck->eSrcFormat;
    QLU_ASSERT(psState, eFormat < UF_PCK_FORMAT_COUNT);
    if (uByteOffset == 0)
        return 0;
    const PACK_FORMAT_DESC *psDesc = &g_asPackFormatDesc[eFormat];
    uint32_t uStartBit = 0;
    // Channel starts are running sums of the channel widths. With 8-bit channels, byte offset 2
    // matches at 16 bits and gives channel 2; with 16-bit channels it gives channel 1, while
    // offset 1 matches no start and gives -1.
    for (int32_t iChan = 1; iChan < 4; iChan++) {
        uStartBit += psDesc->auChanBits[iChan - 1];
        if (uStartBit == 8 * uByteOffset)
            return iChan;
    }
    return -1;
}

namespace {

/* Whether one use may read the original register at the offset; with bApply it then does. */
bool SwitchUse(COMPILER_STATE *psState, const USEDEF *psUse, uint32_t uByteOffset, bool bApply)
{
    // Only instruction sources have a component select to adjust, so any other kind of use blocks
    // the switch.
    if (psUse->eType != USE_TYPE_SRC)
        return false;
    INST *psUser = psUse->u.psInst;
    uint32_t uSrc = psUse->uLocation;
    switch (g_psInstDesc[psUser->eOpcode].eType) {
    case QLU_INST_TYPE_INT8ALU:
        if (bApply)
            SetComponentSelect(psState, psUser, uSrc, uByteOffset);
        return true;
    case QLU_INST_TYPE_INT16ALU:
        // A 16-bit operand must start on a word boundary, so offsets 1 and 3 are refused while 0
        // and 2 pass.
        if ((uByteOffset % WORD_SIZE) != 0)
            return false;
        if (bApply)
            SetComponentSelect(psState, psUser, uSrc, uByteOffset);
        return true;
    case QLU_INST_TYPE_UNPCK: {
        QLU_ASSERT(psState, uSrc == 0);
        int32_t iElement = GetUNPCKElementForByteOffset(psState, psUser, uByteOffset);
        // Only an unpack that reads component 0 can be redirected, and only if its source format
        // has a channel starting exactly at the offset.
        if (psUser->u.psUnpck->uComponent != 0 || iElement < 0)
            return false;
        if (bApply)
            psUser->u.psUnpck->uComponent = (uint32_t)iElement;
        return true;
    }
    default:
        return false;
    }
}

// Checking and applying share this walk so that both judge a use by the same rules. A check stops
// at the first use that refuses, and a register without uses passes.
bool WalkElementUses(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByteOffset, bool bApply)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psArg->uType, psArg->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        if (!UseDefIsUse(sIter.psCurrent))
            continue;
        bool bSwitched = SwitchUse(psState, sIter.psCurrent, uByteOffset, bApply);
        // Applying expects an earlier successful check with the same register and offset. A
        // refusal at this point could come after some readers have already been switched.
        if (bApply)
            QLU_ASSERT(psState, bSwitched);
        else if (!bSwitched)
            return false;
    }
    return true;
}

} // namespace

bool CanSwitchElementUses(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByteOffset)
{
    return WalkElementUses(psState, psArg, uByteOffset, false);
}

void SwitchElementUses(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByteOffset)
{
    WalkElementUses(psState, psArg, uByteOffset, true);
}
