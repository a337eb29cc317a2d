/*
 * Setting a hardware record up: initialisation with its kind's initial
 * values, and the wait masks and fence taken from the intermediate
 * instruction.
 */
#include "backend/hwinst.h"

#include <string.h>

#include "backend/isa_layout.h"

// Fills the record from the kind's field table, so a kind's starting values live in that table and
// not here. The links and layout words are reset too, so a record already in a list must be
// unlinked first.
void InitHwInst(HW_INST *psHwInst, uint32_t uInstType)
{
    psHwInst->uEntryType = HW_INST_ENTRY_INST;
    psHwInst->psNext = nullptr;
    psHwInst->psPrev = nullptr;
    psHwInst->uLayoutWord = 0;
    psHwInst->uLayoutWord64 = 0;
    psHwInst->uMinLength = 0;

    ISA_INST *psInst = &psHwInst->sInst;
    // Clears the whole union, not just the chosen kind's structure; the loop below relies on this
    // for the words it doesn't write, such as SETFENCE_NUM.
    memset(&psInst->u, 0, sizeof(psInst->u));
    psInst->uInstType = uInstType;

    // Only the table lookup falls back to ISA_FOP: uInstType keeps the unknown value, so
    // SetIsaInstSync still refuses the record.
    const ISA_KIND_DESC *psKind =
        IsaKind(uInstType < ISA_INST_TYPE_COUNT ? uInstType : (uint32_t)ISA_FOP);
    for (uint32_t i = 0; i < psKind->uFieldCount; i++) {
        const ISA_FIELD_DESC *psField = IsaKindField(psKind, i);
        // Field offsets count from the start of ISA_INST, not from its union.
        uint8_t *pbField = (uint8_t *)psInst + psField->uOffset;
        switch (psField->eType) {
        case ISA_FIELD_WORD:
        case ISA_FIELD_ZPAIR:
            *(uint32_t *)pbField = psField->uInit;
            break;
        case ISA_FIELD_FLAG:
            *pbField = 0;
            break;
        case ISA_FIELD_FENCE:
            /* SETFENCE_TYPE, then SETFENCE_NUM 0. */
            *(uint32_t *)pbField = psField->uInit;
            break;
        case ISA_FIELD_REG: {
            ISA_REGISTER *psReg = (ISA_REGISTER *)pbField;
            psReg->eBank = psField->eInitBank;
            psReg->uOffset = psField->uInit;
            break;
        }
        }
    }
}

bool SetIsaInstSync(ISA_INST *psInst, uint32_t uStallMask, uint32_t uDeschedMask,
                    uint32_t eInstFenceKind, uint32_t uFenceNum)
{
    if (psInst->uInstType >= ISA_INST_TYPE_COUNT)
        return false;
    bool bCtrl = psInst->uInstType == ISA_CTRL;
    // ISA_CTRL doesn't start with ISA_INST_SYNC, so its masks must be reached through its own
    // structure.
    uint32_t *puStallMask = bCtrl ? &psInst->u.sCTRLInst.STALL_MASK : &psInst->u.sSync.STALL_MASK;
    uint32_t *puDeschedMask =
        bCtrl ? &psInst->u.sCTRLInst.DESCHED_MASK : &psInst->u.sSync.DESCHED_MASK;

    // Two stall counters allow masks 0 to 3; three deschedule counters allow 0 to 7 below.
    if (uStallMask >= ISA_STALL_MASK_LIMIT)
        return false;
    *puStallMask = uStallMask;
    if (uDeschedMask >= ISA_DESCHED_MASK_LIMIT)
        return false;
    *puDeschedMask = uDeschedMask;

    uint32_t uSetFenceType = IsaSetFenceTypeFromInst(eInstFenceKind);
    if (uSetFenceType == ISA_SETFENCE_TYPE_COUNT)
        return false;
    if (uSetFenceType == ISA_SETFENCE_NONE) {
        /* The control kind has no fence fields to clear. */
        if (bCtrl)
            return true;
        psInst->u.sSync.SETFENCE_TYPE = ISA_SETFENCE_NONE;
        // Without a fence the caller's number is ignored, whatever it is.
        uFenceNum = 0;
    } else {
        if (bCtrl)
            return false;
        /* A stall fence's type is written before its number is checked. */
        if (uSetFenceType == ISA_SETFENCE_STALL)
            psInst->u.sSync.SETFENCE_TYPE = ISA_SETFENCE_STALL;
        // Deschedule number 2 passes, but stall number 2 is refused, as its limit is 1.
        if (uFenceNum > IsaSetFenceNumLimit(uSetFenceType))
            return false;
        psInst->u.sSync.SETFENCE_TYPE = uSetFenceType;
    }
    psInst->u.sSync.SETFENCE_NUM = uFenceNum;
    return true;
}
