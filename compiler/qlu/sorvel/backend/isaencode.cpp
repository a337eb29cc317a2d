/*
 * Packs a hardware record into the shader unit's 32-bit instruction words.
 * Every field's bits are placed one by one from the layout table of its kind
 * and form; trailing words equal to their kind's implicit values are left
 * for the hardware to supply, unless the minimum length keeps them. Pure
 * functions of the record: no state, no allocation.
 */
#include "backend/isa_layout.h"

namespace {

enum {
    ISA_LAST_WORD_BIT = 1u << 31,
    /* ISA_BIT's second form has no DST1_REG: the number must say "none". */
    ISA_BIT_ALT_DST1_NUMBER_MASK = 0x1F,
    ISA_BIT_ALT_DST1_NUMBER = 28,
    ISA_BIT_MAIN_LUT_MAX = 0xFFFF,
    /* The bits of IMM the compact ISA_CTRL form holds. */
    ISA_CTRL_COMPACT_IMM_MASK = 0x3FFFF,
    ISA_CTRL_COMPACT_SLOT_MASK = 0xF,
    ISA_CTRL_COMPACT_CTRL2_MASK = 0xF,
};

uint32_t RegisterNumber(const ISA_FIELD_DESC *psField, const ISA_REGISTER *psReg)
{
    /* Unvalidated banks place their bare offset rather than read past the
     * table. */
    uint32_t uBase =
        psReg->eBank < ISA_REGISTER_BANK_COUNT ? IsaBankRule(psField, psReg->eBank)->uBase : 0;
    return uBase + psReg->uOffset;
}

uint32_t FieldValue(const ISA_INST *psInst, const ISA_FIELD_DESC *psField)
{
    const uint32_t *puWord = IsaFieldWord(psInst, psField);
    switch (psField->eType) {
    case ISA_FIELD_WORD:
        return puWord[0];
    case ISA_FIELD_FLAG:
        return *(const uint8_t *)puWord;
    case ISA_FIELD_ZPAIR:
        return puWord[1];
    case ISA_FIELD_FENCE:
        return puWord[0] < ISA_SETFENCE_TYPE_COUNT && puWord[1] <= IsaSetFenceNumLimit(puWord[0])
                   ? IsaFenceCode(puWord[0], puWord[1])
                   : 0;
    case ISA_FIELD_REG:
        return RegisterNumber(psField, IsaFieldReg(psInst, psField));
    }
    return 0;
}

const ISA_FIELD_DESC *KindField(uint32_t uInstType, uint32_t uIndex)
{
    return IsaKindField(IsaKind(uInstType), uIndex);
}

/* The form an ISA_BIT or ISA_CTRL record packs in, or CANNOT_PACK. */
uint32_t ChooseForm(const ISA_INST *psInst, uint32_t *puForm)
{
    *puForm = ISA_FORM_MAIN;
    if (psInst->uInstType == ISA_BIT) {
        const ISA_INST_BIT &sBit = psInst->u.sBITInst;
        if (!sBit.FLAG0)
            return sBit.LUT <= ISA_BIT_MAIN_LUT_MAX ? TARNIKASM_ERROR_SUCCESS
                                                    : TARNIKASM_ERROR_CANNOT_PACK;
        /* DST1_REG is the second field after the synchronisation fields. */
        const ISA_FIELD_DESC *psDst1 = KindField(ISA_BIT, 5);
        uint32_t uDst1 = RegisterNumber(psDst1, &sBit.DST1_REG);
        if ((uDst1 & ISA_BIT_ALT_DST1_NUMBER_MASK) != ISA_BIT_ALT_DST1_NUMBER ||
            sBit.PRED_CTRL2 != 0)
            return TARNIKASM_ERROR_CANNOT_PACK;
        *puForm = ISA_FORM_ALT;
        return TARNIKASM_ERROR_SUCCESS;
    }
    if (psInst->uInstType == ISA_CTRL) {
        const ISA_INST_CTRL &sCtrl = psInst->u.sCTRLInst;
        if (sCtrl.BCC == 0 && sCtrl.OP == ISA_CTRL_OP_COMPACT && sCtrl.BRANCH_OFFSET == 0 &&
            (sCtrl.SLOT_REG.uOffset & ISA_CTRL_COMPACT_SLOT_MASK) == 0 && !sCtrl.FLAG0 &&
            (sCtrl.CTRL2 & ISA_CTRL_COMPACT_CTRL2_MASK) == 0 && sCtrl.CTRL3 == 1 &&
            sCtrl.CTRL4 == 0 && sCtrl.CTRL5 == 1 && !sCtrl.FLAG1 && !sCtrl.FLAG2) {
            *puForm = ISA_FORM_ALT;
            return TARNIKASM_ERROR_SUCCESS;
        }
        return (sCtrl.IMM & ISA_CTRL_COMPACT_IMM_MASK) == 0 ? TARNIKASM_ERROR_SUCCESS
                                                            : TARNIKASM_ERROR_CANNOT_PACK;
    }
    return TARNIKASM_ERROR_SUCCESS;
}

} // namespace

uint32_t PackIsaInst(const ISA_INST *psInst, uint32_t uMinLength,
                     uint32_t auWords[ISA_MAX_INST_WORDS], uint32_t *puError)
{
    if (psInst->uInstType >= ISA_INST_TYPE_COUNT) {
        *puError = TARNIKASM_ERROR_PACK_BAD_TYPE;
        return 0;
    }
    uint32_t uForm;
    *puError = ChooseForm(psInst, &uForm);
    if (*puError != TARNIKASM_ERROR_SUCCESS)
        return 0;

    const ISA_KIND_DESC *psKind = IsaKind(psInst->uInstType);
    const ISA_FORM_DESC *psForm = &psKind->asForm[uForm];
    uint32_t auAll[ISA_MAX_INST_WORDS] = {psForm->uCode, 0, 0, 0};
    for (uint32_t i = 0; i < psKind->uFieldCount; i++) {
        const ISA_FIELD_DESC *psField = IsaKindField(psKind, i);
        const ISA_PLACEMENT *psPlace = &psField->asPlace[uForm];
        uint64_t uValue = FieldValue(psInst, psField);
        const ISA_BIT_RUN *psRun = &g_sIsaTables.asRun[psPlace->uFirstRun];
        for (uint32_t i = 0; i < psPlace->uRunCount && uValue != 0; i++, psRun++) {
            uint64_t uBits = (uValue >> psRun->uFirst) & ((1ull << psRun->uLength) - 1);
            auAll[psRun->uPos / 32] |= (uint32_t)(uBits << (psRun->uPos % 32));
        }
    }

    uint32_t uLength = uMinLength == 0 ? 1 : uMinLength;
    if (uLength > ISA_MAX_INST_WORDS)
        uLength = ISA_MAX_INST_WORDS;
    for (uint32_t uWord = ISA_MAX_INST_WORDS - 1; uWord >= uLength; uWord--) {
        if (auAll[uWord] != psForm->auImplicit[uWord]) {
            uLength = uWord + 1;
            break;
        }
    }
    auAll[uLength - 1] |= ISA_LAST_WORD_BIT;
    for (uint32_t uWord = 0; uWord < uLength; uWord++)
        auWords[uWord] = auAll[uWord];
    return uLength;
}

uint32_t EncodeHwInst(const HW_INST *psHwInst, uint32_t auWords[ISA_MAX_INST_WORDS],
                      uint32_t *puError)
{
    *puError = ValidateIsaInst(&psHwInst->sInst);
    if (*puError == TARNIKASM_ERROR_SUCCESS)
        *puError = CheckIsaInstRules(&psHwInst->sInst);
    if (*puError != TARNIKASM_ERROR_SUCCESS)
        return ISA_ENCODE_FAILED;
    uint32_t uCount = PackIsaInst(&psHwInst->sInst, psHwInst->uMinLength, auWords, puError);
    return uCount != 0 ? uCount : ISA_ENCODE_FAILED;
}

uint32_t EncodeIsaInst(const ISA_INST *psInst, uint32_t uMinLength,
                       uint32_t auWords[ISA_MAX_INST_WORDS], uint32_t *puWordCount)
{
    uint32_t uError = CheckIsaInstRules(psInst);
    if (uError == TARNIKASM_ERROR_SUCCESS)
        uError = ValidateIsaInst(psInst);
    if (uError != TARNIKASM_ERROR_SUCCESS)
        return uError;
    uint32_t uCount = PackIsaInst(psInst, uMinLength, auWords, &uError);
    if (uCount != 0)
        *puWordCount = uCount;
    return uError;
}
