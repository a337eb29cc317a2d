/*
 * The two checks a hardware record passes before it is packed: every field in
 * its range and every register in a bank its slot takes (ValidateIsaInst),
 * then the rules that tie fields together (CheckIsaInstRules). Each returns
 * the first problem's code; neither repairs anything.
 */
#include "backend/isa_layout.h"

#include <stdio.h>

namespace {

// Decides one field from the limits in its table entry, so a new field needs a table row, not code
// here. The order of the tests within a case matters, because the later ones use the earlier value
// as an index. A field type with no case is refused.
bool FieldIsValid(const ISA_INST *psInst, const ISA_FIELD_DESC *psField)
{
    const uint32_t *puWord = IsaFieldWord(psInst, psField);
    switch (psField->eType) {
    // ISA_ANY as the maximum means that any 32-bit value is accepted. Otherwise the maximum itself
    // is still a legal value.
    case ISA_FIELD_WORD:
        return psField->uMax == ISA_ANY || *puWord <= psField->uMax;
    case ISA_FIELD_FLAG:
        return true;
    // The first word of the pair must be zero and only the second has a range.
    case ISA_FIELD_ZPAIR:
        return puWord[0] == 0 && puWord[1] <= psField->uMax;
    // The type is tested first because the limit on the set number is looked up by type, so
    // IsaSetFenceNumLimit is not asked about a type out of range.
    case ISA_FIELD_FENCE:
        return puWord[0] < ISA_SETFENCE_TYPE_COUNT && puWord[1] <= IsaSetFenceNumLimit(puWord[0]);
    case ISA_FIELD_REG: {
        const ISA_REGISTER *psReg = IsaFieldReg(psInst, psField);
        // The bank is compared with the bank count before it selects a rule. A bank the slot does
        // not take is marked by ISA_BANK_REFUSED in place of a maximum offset, and it needs its
        // own test since that marker would otherwise be read as a limit.
        return psReg->eBank < ISA_REGISTER_BANK_COUNT &&
               IsaBankRule(psField, psReg->eBank)->uMaxOffset != ISA_BANK_REFUSED &&
               psReg->uOffset <= IsaBankRule(psField, psReg->eBank)->uMaxOffset;
    }
    }
    return false;
}

bool InBank(const ISA_REGISTER &sReg, uint32_t eBank)
{
    return sReg.eBank == eBank;
}

bool IsTempOrVtxIn(const ISA_REGISTER &sReg)
{
    return InBank(sReg, ISA_REGISTER_BANK_TEMP) || InBank(sReg, ISA_REGISTER_BANK_VTXIN);
}

// An immediate keeps its value in uOffset, so this compares the value and not a register number.
bool IsImm(const ISA_REGISTER &sReg, uint32_t uValue)
{
    return InBank(sReg, ISA_REGISTER_BANK_IMM) && sReg.uOffset == uValue;
}

/* ISA_DMA operations with bursts of fixed shape, and those that may set a
 * stall counter. */
enum {
    ISA_DMA_OP_STALL_FENCE_A = 4,
    ISA_DMA_OP_BURST4 = 6,
    ISA_DMA_OP_BURST8 = 7,
    ISA_DMA_OP_BURST_ADDR1 = 9,
    ISA_DMA_OP_BURST_ADDR0 = 10,
    // With this CTRL1 the fixed X length doubles: 4 becomes 8 and 8 becomes 16. See CheckDmaBurst.
    ISA_DMA_CTRL1_DOUBLE_BURST = 3,
};

/* The other codes the rules look at. */
enum {
    ISA_FOP_OP_WHOLE_FIRST = 3, /* FOP operations 3 to 6 read and write whole registers */
    ISA_FOP_OP_WHOLE_LAST = 6,
    ISA_FOP_FMT_WHOLE = 2,
    /* Feedback operations 0 to 11 always execute; 2 to 11 may not set a stall
     * counter; 14 and 20 take a uniform SRC0_REG. */
    ISA_FEEDBACK_OP_UNPREDICATED_LAST = 11,
    // This range lies inside the unpredicated one, so operations 0 and 1 may set a stall counter
    // although they take no execution condition.
    ISA_FEEDBACK_OP_STALL_BARRED_FIRST = 2,
    ISA_FEEDBACK_OP_STALL_BARRED_LAST = 11,
    ISA_FEEDBACK_OP_SRC0_UNIFORM_A = 14,
    ISA_FEEDBACK_OP_SRC0_UNIFORM_B = 20,
    ISA_PSB_WR_CTRL0_UNIFORM_SRC0_A = 2, /* SRC0_REG from SHARED or SLOT */
    ISA_PSB_WR_CTRL0_UNIFORM_SRC0_B = 3,
    ISA_CTRL_OP_NO_FLAG0 = 2,
    ISA_CTRL_OP_DESCHED_WAIT = 10,   /* the only control that waits on DESCHED_MASK */
    ISA_CTRL_OP_NO_CONDITION_A = 11, /* controls 11 and 12 take no branch condition */
    ISA_CTRL_OP_NO_CONDITION_B = 12,
    /* The elements of a coefficient set (COEFF_ELEM 0 to 2). */
    ISA_COEFF_SET_ELEMENTS = 3,
};

/* What every fixed-shape burst needs after its X length: one row, no
 * offset. */
uint32_t CheckBurstRowAndOffset(const ISA_INST_DMA &sDma)
{
    // Only an immediate of exactly 1 passes. A register that happens to hold 1 at run time does
    // not.
    if (!IsImm(sDma.BL_Y, 1))
        return TARNIKASM_ERROR_RULE_DMA_BL_Y;
    // The offset slot has to be empty. An immediate 0 is refused as well, since it is in another
    // bank.
    if (!InBank(sDma.OFFSET_REG, ISA_REGISTER_BANK_NONE))
        return TARNIKASM_ERROR_RULE_DMA_OFFSET;
    return TARNIKASM_ERROR_SUCCESS;
}

// Tests a burst in a set order, X length, row, offset, then address, and returns the first code
// that applies. Operations without a fixed shape pass untouched.
uint32_t CheckDmaBurst(const ISA_INST_DMA &sDma)
{
    uint32_t uError = TARNIKASM_ERROR_SUCCESS;
    switch (sDma.OP) {
    case ISA_DMA_OP_BURST4:
    case ISA_DMA_OP_BURST8: {
        // The length must match exactly. ISA_DMA_OP_BURST8 with CTRL1 equal to 3 gives 8 * 2, so
        // only an immediate 16 in BL_X is accepted.
        uint32_t uLength = sDma.OP == ISA_DMA_OP_BURST4 ? 4 : 8;
        if (sDma.CTRL1 == ISA_DMA_CTRL1_DOUBLE_BURST)
            uLength *= 2;
        if (!IsImm(sDma.BL_X, uLength))
            return TARNIKASM_ERROR_RULE_DMA_BL_X;
        return CheckBurstRowAndOffset(sDma);
    }
    case ISA_DMA_OP_BURST_ADDR1:
        // Here either length will do and CTRL1 plays no part.
        if (!IsImm(sDma.BL_X, 4) && !IsImm(sDma.BL_X, 8))
            return TARNIKASM_ERROR_RULE_DMA_BL_X;
        uError = CheckBurstRowAndOffset(sDma);
        // The address is looked at only when the row and offset passed, so that an earlier error
        // code is not overwritten.
        if (uError == TARNIKASM_ERROR_SUCCESS && !IsTempOrVtxIn(sDma.ADDR1_REG))
            uError = TARNIKASM_ERROR_RULE_DMA_ADDR1;
        return uError;
    case ISA_DMA_OP_BURST_ADDR0:
        uError = CheckBurstRowAndOffset(sDma);
        if (uError == TARNIKASM_ERROR_SUCCESS && !IsTempOrVtxIn(sDma.ADDR0_REG))
            uError = TARNIKASM_ERROR_RULE_DMA_ADDR0;
        return uError;
    default:
        return TARNIKASM_ERROR_SUCCESS;
    }
}

/* ISA_CONV moving a coefficient with an immediate step in SRC4_REG. */
uint32_t CheckConvCoeff(const ISA_INST_CONV &sConv)
{
    bool bSrcCoeff = InBank(sConv.SRC0_REG, ISA_REGISTER_BANK_COEFF);
    bool bDstCoeff = InBank(sConv.DST0_REG, ISA_REGISTER_BANK_COEFF);
    // Two coefficient operands are refused whatever the step is, so this comes before the step is
    // examined.
    if (bSrcCoeff && bDstCoeff)
        return TARNIKASM_ERROR_RULE_CONV_TWO_COEFF;
    // The step rules apply to one coefficient operand and an immediate step. A step held in any
    // other bank is not known here and passes.
    if (!(bSrcCoeff || bDstCoeff) || !InBank(sConv.SRC4_REG, ISA_REGISTER_BANK_IMM))
        return TARNIKASM_ERROR_SUCCESS;
    uint32_t uStep = sConv.SRC4_REG.uOffset;
    bool bAllowed;
    // Starting at element 1 or 2 only a step of 1 is allowed. For other elements a coefficient
    // source takes 1 or any multiple of 3, including 0, while a coefficient destination takes just
    // 1 or 3. A step of 6 is therefore accepted for a source and refused for a destination.
    if (sConv.COEFF_ELEM == 1 || sConv.COEFF_ELEM == 2)
        bAllowed = uStep == 1;
    else if (bSrcCoeff)
        bAllowed = uStep == 1 || uStep % ISA_COEFF_SET_ELEMENTS == 0;
    else
        bAllowed = uStep == 1 || uStep == ISA_COEFF_SET_ELEMENTS;
    return bAllowed ? TARNIKASM_ERROR_SUCCESS : TARNIKASM_ERROR_RULE_CONV_COEFF_STEP;
}

// Applies the rules that belong to one instruction kind, stopping at the first one broken. The
// kind selects the member of the union u that is read, so uInstType must be right before this is
// called. Kinds with no case have no rules of their own.
uint32_t CheckKindRules(const ISA_INST *psInst)
{
    switch (psInst->uInstType) {
    case ISA_FOP: {
        const ISA_INST_FOP &sFop = psInst->u.sFOPInst;
        if (InBank(sFop.DST0_REG, ISA_REGISTER_BANK_INTERNAL) &&
            InBank(sFop.DST1_REG, ISA_REGISTER_BANK_INTERNAL))
            return TARNIKASM_ERROR_RULE_TWO_INTERNAL_DESTS;
        // For operations 3 to 6 both DST0_FMT and SRC0_FMT must be 2. One of them alone is not
        // enough.
        if (sFop.OP >= ISA_FOP_OP_WHOLE_FIRST && sFop.OP <= ISA_FOP_OP_WHOLE_LAST &&
            (sFop.DST0_FMT != ISA_FOP_FMT_WHOLE || sFop.SRC0_FMT != ISA_FOP_FMT_WHOLE))
            return TARNIKASM_ERROR_RULE_FOP_NOT_WHOLE_REGISTER;
        return TARNIKASM_ERROR_SUCCESS;
    }
    case ISA_DOT8:
        if (InBank(psInst->u.sDOT8Inst.DST0_REG, ISA_REGISTER_BANK_INTERNAL) &&
            InBank(psInst->u.sDOT8Inst.DST1_REG, ISA_REGISTER_BANK_INTERNAL))
            return TARNIKASM_ERROR_RULE_TWO_INTERNAL_DESTS;
        return TARNIKASM_ERROR_SUCCESS;
    case ISA_INT:
        // A second destination in the NEXT bank needs a first destination in TEMP or VTXIN.
        // ISA_BIT follows the same rule below.
        if (InBank(psInst->u.sINTInst.DST1_REG, ISA_REGISTER_BANK_NEXT) &&
            !IsTempOrVtxIn(psInst->u.sINTInst.DST0_REG))
            return TARNIKASM_ERROR_RULE_NEXT_DEST;
        return TARNIKASM_ERROR_SUCCESS;
    case ISA_BIT:
        if (InBank(psInst->u.sBITInst.DST1_REG, ISA_REGISTER_BANK_NEXT) &&
            !IsTempOrVtxIn(psInst->u.sBITInst.DST0_REG))
            return TARNIKASM_ERROR_RULE_NEXT_DEST;
        return TARNIKASM_ERROR_SUCCESS;
    case ISA_CONV:
        // Both conditions report the same code, so the code alone does not tell which of FLAG1 and
        // CTRL1 was at fault.
        if (psInst->u.sCONVInst.FLAG1 || psInst->u.sCONVInst.CTRL1 == 1)
            return TARNIKASM_ERROR_RULE_CONV_FLAG1;
        return CheckConvCoeff(psInst->u.sCONVInst);
    case ISA_DMA: {
        const ISA_INST_DMA &sDma = psInst->u.sDMAInst;
        // A SHARED address must start at an even offset: 6 passes and 7 is refused.
        if (InBank(sDma.ADDR0_REG, ISA_REGISTER_BANK_SHARED) && (sDma.ADDR0_REG.uOffset & 1))
            return TARNIKASM_ERROR_RULE_DMA_ADDR0_SHARED_ODD;
        uint32_t uError = CheckDmaBurst(sDma);
        if (uError != TARNIKASM_ERROR_SUCCESS)
            return uError;
        // In the SLOT bank only offsets 0 and 1 are accepted, and in the SHARED bank, tested next,
        // only multiples of 4.
        if (InBank(sDma.SRC1_REG, ISA_REGISTER_BANK_SLOT) && sDma.SRC1_REG.uOffset > 1)
            return TARNIKASM_ERROR_RULE_DMA_SRC1_SLOT;
        if (InBank(sDma.SRC1_REG, ISA_REGISTER_BANK_SHARED) && (sDma.SRC1_REG.uOffset % 4) != 0)
            return TARNIKASM_ERROR_RULE_DMA_SRC1_SHARED_ALIGN;
        return TARNIKASM_ERROR_SUCCESS;
    }
    case ISA_FEEDBACK: {
        const ISA_INST_FEEDBACK &sFb = psInst->u.sFEEDBACKInst;
        if (sFb.OP <= ISA_FEEDBACK_OP_UNPREDICATED_LAST && sFb.EXEC_COND != 0)
            return TARNIKASM_ERROR_RULE_FEEDBACK_EXEC_COND;
        // An operand from any bank but SLOT, SHARED or IMM is refused for these two operations.
        // The others put no rule on SRC0_REG here.
        if ((sFb.OP == ISA_FEEDBACK_OP_SRC0_UNIFORM_A ||
             sFb.OP == ISA_FEEDBACK_OP_SRC0_UNIFORM_B) &&
            !InBank(sFb.SRC0_REG, ISA_REGISTER_BANK_SLOT) &&
            !InBank(sFb.SRC0_REG, ISA_REGISTER_BANK_SHARED) &&
            !InBank(sFb.SRC0_REG, ISA_REGISTER_BANK_IMM))
            return TARNIKASM_ERROR_RULE_FEEDBACK_SRC0;
        return TARNIKASM_ERROR_SUCCESS;
    }
    case ISA_PSB_WR: {
        const ISA_INST_PSB_WR &sPsb = psInst->u.sPSBWRInst;
        bool bUniformSrc0 = sPsb.CTRL0 == ISA_PSB_WR_CTRL0_UNIFORM_SRC0_A ||
                            sPsb.CTRL0 == ISA_PSB_WR_CTRL0_UNIFORM_SRC0_B;
        // CTRL0 decides which banks are legal, and the two sets do not overlap: SHARED or SLOT for
        // the uniform forms, TEMP or VTXIN for the rest. Changing CTRL0 alone can thus make a
        // correct record fail.
        if (bUniformSrc0 ? !(InBank(sPsb.SRC0_REG, ISA_REGISTER_BANK_SHARED) ||
                             InBank(sPsb.SRC0_REG, ISA_REGISTER_BANK_SLOT))
                         : !IsTempOrVtxIn(sPsb.SRC0_REG))
            return TARNIKASM_ERROR_RULE_PSB_SRC0;
        // Bit 1 of the offset must be clear, so offsets 4 and 5 pass while 6 and 7 are refused.
        if (bUniformSrc0 && InBank(sPsb.SRC0_REG, ISA_REGISTER_BANK_SHARED) &&
            (sPsb.SRC0_REG.uOffset & 2))
            return TARNIKASM_ERROR_RULE_PSB_SRC0_ALIGN;
        // SRC1_REG is used only when CTRL0 is 0. With any other CTRL0 its slot must be empty.
        if (sPsb.CTRL0 != 0 && !InBank(sPsb.SRC1_REG, ISA_REGISTER_BANK_NONE))
            return TARNIKASM_ERROR_RULE_PSB_SRC1;
        // Only the last offset of each group of four is refused: 4, 5 and 6 pass, 7 does not.
        if (sPsb.CTRL0 == 0 && InBank(sPsb.SRC1_REG, ISA_REGISTER_BANK_SHARED) &&
            (sPsb.SRC1_REG.uOffset & 3) == 3)
            return TARNIKASM_ERROR_RULE_PSB_SRC1_ALIGN;
        return TARNIKASM_ERROR_SUCCESS;
    }
    case ISA_SMP:
        // At most one of the two sources may come from TEMP or VTXIN. SRC2_REG and SRC3_REG form a
        // second pair under the same rule, tested separately and with its own code.
        if (IsTempOrVtxIn(psInst->u.sSMPInst.SRC0_REG) &&
            IsTempOrVtxIn(psInst->u.sSMPInst.SRC1_REG))
            return TARNIKASM_ERROR_RULE_SMP_SRC01;
        if (IsTempOrVtxIn(psInst->u.sSMPInst.SRC2_REG) &&
            IsTempOrVtxIn(psInst->u.sSMPInst.SRC3_REG))
            return TARNIKASM_ERROR_RULE_SMP_SRC23;
        return TARNIKASM_ERROR_SUCCESS;
    case ISA_GTA:
        if (IsTempOrVtxIn(psInst->u.sGTAInst.SRC0_REG) &&
            IsTempOrVtxIn(psInst->u.sGTAInst.SRC1_REG))
            return TARNIKASM_ERROR_RULE_GTA_SRC01;
        return TARNIKASM_ERROR_SUCCESS;
    case ISA_LMATOM:
        // This compares by order, so it depends on the numbering of the ISA_EXEC_COND values: with
        // a nonzero CTRL0, ISA_EXEC_COND_PRED0_FALSE and everything numbered above it are refused.
        if (psInst->u.sLMATOMInst.CTRL0 != 0 &&
            psInst->u.sLMATOMInst.EXEC_COND >= ISA_EXEC_COND_PRED0_FALSE)
            return TARNIKASM_ERROR_RULE_LMATOM_PREDICATED;
        return TARNIKASM_ERROR_SUCCESS;
    case ISA_CTRL: {
        const ISA_INST_CTRL &sCtrl = psInst->u.sCTRLInst;
        // A nonzero mask is refused on any other control. The wait itself may have an empty mask
        // as far as this rule goes.
        if (sCtrl.DESCHED_MASK != 0 && sCtrl.OP != ISA_CTRL_OP_DESCHED_WAIT)
            return TARNIKASM_ERROR_RULE_CTRL_DESCHED_NOT_WAIT;
        if ((sCtrl.OP == ISA_CTRL_OP_NO_CONDITION_A || sCtrl.OP == ISA_CTRL_OP_NO_CONDITION_B) &&
            sCtrl.BCC != 0)
            return TARNIKASM_ERROR_RULE_CTRL_BCC;
        if (sCtrl.OP == ISA_CTRL_OP_NO_FLAG0 && sCtrl.FLAG0)
            return TARNIKASM_ERROR_RULE_CTRL_FLAG0;
        return TARNIKASM_ERROR_SUCCESS;
    }
    default:
        return TARNIKASM_ERROR_SUCCESS;
    }
}

/* Whether a kind may set a stall counter. */
bool MaySetStallCounter(const ISA_INST *psInst)
{
    switch (psInst->uInstType) {
    case ISA_FOP:
    case ISA_DOT8:
    case ISA_INT:
    case ISA_BIT:
    case ISA_CONV:
    case ISA_ITR:
    case ISA_CND:
        return true;
    case ISA_DMA:
        return psInst->u.sDMAInst.OP == ISA_DMA_OP_STALL_FENCE_A ||
               psInst->u.sDMAInst.OP == ISA_DMA_OP_BURST_ADDR1 ||
               psInst->u.sDMAInst.OP == ISA_DMA_OP_BURST_ADDR0;
    case ISA_FEEDBACK:
        // Operations 0 and 1 and those from 12 up may set a counter.
        return psInst->u.sFEEDBACKInst.OP < ISA_FEEDBACK_OP_STALL_BARRED_FIRST ||
               psInst->u.sFEEDBACKInst.OP > ISA_FEEDBACK_OP_STALL_BARRED_LAST;
    default:
        return false;
    }
}

} // namespace

// Walks the kind's field table and returns the code of the first field that fails, so the table
// order decides which of several problems is reported. The record is only read.
uint32_t ValidateIsaInst(const ISA_INST *psInst)
{
    // The type must be checked first because it picks the table entry.
    if (psInst->uInstType >= ISA_INST_TYPE_COUNT)
        return TARNIKASM_ERROR_BAD_INST_TYPE;
    const ISA_KIND_DESC *psKind = IsaKind(psInst->uInstType);
    for (uint32_t i = 0; i < psKind->uFieldCount; i++) {
        const ISA_FIELD_DESC *psField = IsaKindField(psKind, i);
        if (!FieldIsValid(psInst, psField))
            return IsaFieldCode(psField);
    }
    return TARNIKASM_ERROR_SUCCESS;
}

// Runs the rules of the kind first and then the fence rules shared by the other kinds. Field
// ranges are not tested here; that is the work of ValidateIsaInst.
uint32_t CheckIsaInstRules(const ISA_INST *psInst)
{
    if (psInst->uInstType >= ISA_INST_TYPE_COUNT)
        return TARNIKASM_ERROR_RULE_BAD_INST_TYPE;
    uint32_t uError = CheckKindRules(psInst);
    // ISA_CTRL leaves here even when its own rules hold, so the fence rules below are not applied
    // to it.
    if (uError != TARNIKASM_ERROR_SUCCESS || psInst->uInstType == ISA_CTRL)
        return uError;

    // The sync fields are read through one union member for every kind left, which relies on them
    // lying at the same place in each of those kinds.
    const ISA_INST_SYNC &sSync = psInst->u.sSync;
    if (sSync.SETFENCE_TYPE == ISA_SETFENCE_STALL) {
        /* A set number beyond the mask's bits is validation's to report. */
        if (sSync.SETFENCE_NUM < 32 && ((sSync.STALL_MASK >> sSync.SETFENCE_NUM) & 1))
            return TARNIKASM_ERROR_RULE_WAITS_FOR_OWN_FENCE;
        if (!MaySetStallCounter(psInst))
            return TARNIKASM_ERROR_RULE_STALL_FENCE_NOT_ALLOWED;
    }
    // Any type but ISA_SETFENCE_NONE satisfies this. A kind such as ISA_SMP must therefore use a
    // type other than STALL, since the test above has already refused that one.
    if (sSync.SETFENCE_TYPE == ISA_SETFENCE_NONE && IsaInstMustSetFence(psInst->uInstType))
        return TARNIKASM_ERROR_RULE_MUST_SET_FENCE;
    return TARNIKASM_ERROR_SUCCESS;
}

bool IsaInstMustSetFence(uint32_t uInstType)
{
    switch (uInstType) {
    case ISA_CONV:
    case ISA_DMA:
    case ISA_FEEDBACK:
    case ISA_SMP:
    case ISA_TRANS:
    case ISA_GTA:
        return true;
    default:
        return false;
    }
}

namespace {

// The names come from the ISA_KIND entries of the definition file and are indexed by uInstType, so
// the entries must stand in the order of the type numbers.
const char *const g_apszKindName[] = {
#define ISA_KIND(K, ...) #K,
#include "backend/isa_fields.def"
};

/* Per field code, "<kind>.<field>". */
const char *const g_apszFieldName[] = {
#define ISA_EXEC(K, ...) #K ".EXEC_COND",
#define ISA_FENCE(K, ...) #K ".SETFENCE",
#define ISA_WORD(K, NAME, ...) #K "." #NAME,
#define ISA_FLAG(K, NAME, ...) #K "." #NAME,
#define ISA_REG(K, NAME, ...) #K "." #NAME,
#define ISA_ZPAIR(K, ZERO, ...) #K "." #ZERO,
#include "backend/isa_fields.def"
};
// A field macro left undefined in the table above would shift the later names. This catches a
// difference in count, though not in order.
static_assert(sizeof(g_apszFieldName) / sizeof(g_apszFieldName[0]) == ISA_FIELD_COUNT,
              "one name per field code");

} // namespace

// An out-of-range type gives "?", so a record that failed on its type can still be described.
const char *IsaKindName(uint32_t uInstType)
{
    return uInstType < ISA_INST_TYPE_COUNT ? g_apszKindName[uInstType] : "?";
}

// Writes a one-line message and returns what snprintf returns: the length the full text needs,
// which may exceed uSize when the text was cut. psInst must be the record that gave uError,
// because the field's value is read from it.
int DescribeIsaError(const ISA_INST *psInst, uint32_t uError, char *pszText, size_t uSize)
{
    const char *pszKind = IsaKindName(psInst->uInstType);
    // Codes outside the field range, such as those of the rules, belong to no single field, so
    // only the number and the kind are printed.
    if (uError < TARNIKASM_ERROR_FIELD_FIRST || uError >= TARNIKASM_ERROR_FIELD_END)
        return snprintf(pszText, uSize, "error %u on %s", uError, pszKind);
    // The same index serves the descriptor and the name, so both tables must follow the numbering
    // of the field codes.
    const ISA_FIELD_DESC *psField = &g_sIsaTables.asField[uError - TARNIKASM_ERROR_FIELD_FIRST];
    const char *pszField = g_apszFieldName[uError - TARNIKASM_ERROR_FIELD_FIRST];
    const uint32_t *puWord = IsaFieldWord(psInst, psField);
    switch (psField->eType) {
    case ISA_FIELD_REG:
        return snprintf(pszText, uSize, "error %u on %s: bank %u offset %u", uError, pszField,
                        puWord[0], puWord[1]);
    case ISA_FIELD_FENCE:
    case ISA_FIELD_ZPAIR:
        return snprintf(pszText, uSize, "error %u on %s: %u, %u", uError, pszField, puWord[0],
                        puWord[1]);
    // A flag is stored as a single byte. Reading the whole word would mix in its neighbours.
    case ISA_FIELD_FLAG:
        return snprintf(pszText, uSize, "error %u on %s: %u", uError, pszField,
                        *(const uint8_t *)puWord);
    default:
        return snprintf(pszText, uSize, "error %u on %s: %u", uError, pszField, puWord[0]);
    }
}
