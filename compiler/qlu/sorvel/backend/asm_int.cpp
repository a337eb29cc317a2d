/*
 * Instruction assembly of the integer unit (ISA_INT): the typed moves, adds,
 * multiplies and multiply-adds, the comparisons, comparison masks and typed
 * selects, the 64-bit adds and multiply-adds, IINTHW, and the two
 * conversions the unit also performs. The unit computes slot 0 x slot 2 +
 * slot 1; every slot an instruction leaves reads hardware constant 0.
 */
#include "backend/asm_emit.h"

#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/regpack.h"

/* OP */
#define ISA_INT_OP_ADD 0u
#define ISA_INT_OP_MUL 1u
#define ISA_INT_OP_MAD 2u
#define ISA_INT_OP_MOV 3u
#define ISA_INT_OP_254 4u
#define ISA_INT_OP_UNORM8_TO_F16 5u

/* The format codes of IINTHW's slots; a 64-bit signed source in slot 2 or 3 is coded unsigned. */
static const uint32_t aeResFmt[] = {0, 1, 2, 3, 4, 5, 6, 7};
// These tables are indexed by a source's eFormat, which EncodeIntHwSourceModifiers first checks
// against the table length. Format 7 stays 7 in slots 0 and 1 but becomes 6 in slots 2 and 3; the
// other formats keep their number.
static const uint32_t aeSrc0Fmt[] = {0, 1, 2, 3, 4, 5, 6, 7};
static const uint32_t aeSrc1Fmt[] = {0, 1, 2, 3, 4, 5, 6, 7};
static const uint32_t aeSrc2Fmt[] = {0, 1, 2, 3, 4, 5, 6, 6};
static const uint32_t aeSrc3Fmt[] = {0, 1, 2, 3, 4, 5, 6, 6};
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

static ISA_REGISTER HwConstant(uint32_t uIndex)
{
    return ISA_REGISTER{ISA_REGISTER_BANK_SPECIAL_CONST, uIndex};
}

// Sets only the register fields, not the formats, selects or modifiers. It overwrites all four
// slots, so it has to run before an instruction's own sources are encoded.
static void InitIntSources(ISA_INST_INT *psInt)
{
    psInt->SRC0_REG = HwConstant(0);
    psInt->SRC1_REG = HwConstant(0);
    psInt->SRC2_REG = HwConstant(0);
    psInt->SRC3_REG = HwConstant(0);
}

// Starts the record in the plain, not the select, form of the execution condition. The returned
// pointer refers to storage inside psHwInst, and the emitters call this first because it resets
// the source slots they then fill.
static ISA_INST_INT *BeginInt(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    BeginRecord(psState, psIn, psHwInst, ISA_INT, false);
    ISA_INST_INT *psInt = &psHwInst->sInst.u.sINTInst;
    InitIntSources(psInt);
    return psInt;
}

// The count is tested before the array is read, so a caller may ask about a destination the
// instruction does not have.
static bool DestIsUsed(const INST *psIn, uint32_t uDest)
{
    return uDest < psIn->uDestCount && psIn->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

// An absent or unused destination is written as an explicit "no register". EncodeIntHwSelects
// later reads the bank to learn whether a destination is written, so the field must be set in both
// cases.
static void EncodeDestOrNone(COMPILER_STATE *psState, const INST *psIn, uint32_t uDest,
                             ISA_REGISTER *psOut)
{
    if (DestIsUsed(psIn, uDest))
        EncodeDest(psState, psIn, uDest, psOut);
    else
        *psOut = IsaNoRegister();
}

/* The register, part select and modifier fields of slot 0, 1 or 2. */
typedef struct {
    ISA_REGISTER *psReg;
    uint32_t *puSel;
    uint8_t *pbNeg;
    uint8_t *pbAbs;
} INT_SLOT_FIELDS;

// The pointers lead into psInt itself, so storing through them fills the record. Slot 3 is refused
// because this structure has no modifier fields for it; typed arithmetic leaves that slot at
// constant 0.
static INT_SLOT_FIELDS SlotFields(COMPILER_STATE *psState, ISA_INST_INT *psInt, uint32_t uSlot)
{
    switch (uSlot) {
    case 0:
        return {&psInt->SRC0_REG, &psInt->SRC0_SEL, &psInt->SRC0_NEG, &psInt->SRC0_ABS};
    case 1:
        return {&psInt->SRC1_REG, &psInt->SRC1_SEL, &psInt->SRC1_NEG, &psInt->SRC1_ABS};
    default:
        QLU_ASSERT(psState, uSlot == 2);
        return {&psInt->SRC2_REG, &psInt->SRC2_SEL, &psInt->SRC2_NEG, &psInt->SRC2_ABS};
    }
}

// uArg and uSlot are separate because argument order and slot order differ: the second factor of a
// multiply is argument 1 but belongs in slot 2. This also copies the argument's negate and
// absolute flags, unlike a bare EncodeArg.
static void EncodeIntSource(COMPILER_STATE *psState, ISA_INST_INT *psInt, const INST *psIn,
                            uint32_t uArg, uint32_t uSlot, uint32_t uWidth)
{
    INT_SLOT_FIELDS sFields = SlotFields(psState, psInt, uSlot);
    EncodeArg(psState, psIn, uArg, sFields.psReg);
    uint32_t uComponent = GetComponentSelect(psState, psIn, uArg);
    // The component counts bytes within the register, while the select counts parts of the
    // operand's width. A 16-bit source at component 2 therefore gets select 1, and one at
    // component 1 or 3 is refused because it would straddle the halves. An 8-bit source uses the
    // component as it is.
    if (uWidth == 16) {
        QLU_ASSERT(psState, uComponent == 0 || uComponent == 2);
        *sFields.puSel = uComponent / 2;
    } else if (uWidth == 8) {
        QLU_ASSERT(psState, uComponent <= 3);
        *sFields.puSel = uComponent;
    } else {
        // A 32-bit source takes the whole register, so no select is written.
        QLU_ASSERT(psState, uWidth == 32);
    }
    const SOURCE_MODIFIER *psInMod = GetSourceModifier(psState, psIn, uArg);
    QLU_ASSERT(psState, psInMod != NULL);
    *sFields.pbNeg = psInMod->bNegate ? 1 : 0;
    *sFields.pbAbs = psInMod->bAbsolute ? 1 : 0;
}

/* ---- Typed arithmetic ---- */

static void AssembleIntArith(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_INT *psInt = BeginInt(psState, psIn, psHwInst);
    EncodeDestOrNone(psState, psIn, 0, &psInt->DST0_REG);
    psInt->DST1_REG = IsaNoRegister();
    // The type test comes first, so Int32ModWritesSecondDest is asked only about instructions of
    // that type. For the rest, the "no register" written just above stands.
    if (g_psInstDesc[psIn->eOpcode].eType == QLU_INST_TYPE_INT32MOD &&
        Int32ModWritesSecondDest(psState, psIn))
        EncodeDestOrNone(psState, psIn, 1, &psInt->DST1_REG);
    psInt->CTRL3 = 1;
    psInt->CTRL0 = GetIntInstSaturate(psState, psIn) ? 1 : 0;
    psInt->SRC3_REG = HwConstant(0);
    psInt->D0_SEL = 3;
    psInt->MOVC = ISA_INT_MOVC_NONE;

    uint32_t uWidth, uSrcFmt, uResFmt, uFirst;
    // The opcode splits into a group, which gives width and format, and an offset from the group's
    // first opcode, which gives the operation. For example, IIMOV16 + 1 falls in group 3 with
    // width 16 and format 3, and its offset of 1 makes it an add.
    if (psIn->eOpcode >= IUMOV8 && psIn->eOpcode <= IIMAD16) {
        static const struct {
            uint32_t uFirst, uWidth, uFmt;
        } asGroups[] = {{IUMOV8, 8, 0}, {IIMOV8, 8, 1}, {IUMOV16, 16, 2}, {IIMOV16, 16, 3}};
        // Tested from the highest group down, since each test is only a lower bound. This relies
        // on the four groups being numbered in the order of the table; renumbering the opcodes
        // would pick a wrong width or format without any other sign.
        uint32_t uGroup = psIn->eOpcode >= IIMOV16   ? 3
                          : psIn->eOpcode >= IUMOV16 ? 2
                          : psIn->eOpcode >= IIMOV8  ? 1
                                                     : 0;
        uFirst = asGroups[uGroup].uFirst;
        uWidth = asGroups[uGroup].uWidth;
        uSrcFmt = uResFmt = asGroups[uGroup].uFmt;
    } else {
        // Here source and result formats differ: the sources use the 32-bit codes 4 and 5, the
        // result the codes 6 and 7 that CompareDataType gives to 64-bit values. The narrower
        // groups use one code for both.
        bool bSigned = psIn->eOpcode >= IIMOV32;
        uFirst = bSigned ? IIMOV32 : IUMOV32;
        uWidth = 32;
        uSrcFmt = bSigned ? 5 : 4;
        uResFmt = bSigned ? 7 : 6;
    }
    // Each group holds exactly four operations in the order move, add, multiply, multiply-add. An
    // opcode that lies in the outer range but past its group's four stops here instead of being
    // assembled as a multiply-add by the default case below.
    QLU_ASSERT(psState, psIn->eOpcode >= uFirst && psIn->eOpcode < uFirst + 4);
    psInt->SRC0_FMT = psInt->SRC1_FMT = psInt->SRC2_FMT = uSrcFmt;
    psInt->RES_FMT = uResFmt;

    switch (psIn->eOpcode - uFirst) {
    case 0: /* move */
        EncodeIntSource(psState, psInt, psIn, 0, 0, uWidth);
        psInt->OP = ISA_INT_OP_MOV;
        break;
    case 1: /* add */
        EncodeIntSource(psState, psInt, psIn, 0, 0, uWidth);
        EncodeIntSource(psState, psInt, psIn, 1, 1, uWidth);
        psInt->OP = ISA_INT_OP_ADD;
        break;
    // The second factor goes to slot 2, because slot 1 is the addend of the unit's formula.
    case 2: /* multiply */
        EncodeIntSource(psState, psInt, psIn, 0, 0, uWidth);
        EncodeIntSource(psState, psInt, psIn, 1, 2, uWidth);
        psInt->OP = ISA_INT_OP_MUL;
        break;
    // Arguments a, b, c mean a x b + c, so they land in slots 0, 2 and 1. For 3 x 4 + 5, slot 0
    // reads 3, slot 2 reads 4 and slot 1 reads 5; swapping the last two would compute 3 x 5 + 4.
    default: /* multiply-add */
        EncodeIntSource(psState, psInt, psIn, 0, 0, uWidth);
        EncodeIntSource(psState, psInt, psIn, 2, 1, uWidth);
        EncodeIntSource(psState, psInt, psIn, 1, 2, uWidth);
        psInt->OP = ISA_INT_OP_MAD;
        break;
    }
}

/* ---- Comparisons, masks and typed selects ---- */

static uint32_t CompareDataType(COMPILER_STATE *psState, uint32_t eOpcode)
{
    // Codes come in pairs by width, the even one unsigned and the odd one signed: 0 and 1 for 8
    // bits, 2 and 3 for 16, 4 and 5 for 32, 6 and 7 for 64. IIMIN16 thus gives 3. A new comparison
    // opcode must be added here or it aborts.
    switch (eOpcode) {
    case IUMIN8:
    case IUMAX8:
    case IMOVC_U8:
    case IUCOMPMASK8:
    case IUCOMP8:
        return 0;
    case IUMIN16:
    case IUMAX16:
    case IMOVC_U16:
    case IUCOMPMASK16:
    case IUCOMP16:
        return 2;
    case IUMIN32:
    case IUMAX32:
    case IMOVC_U32:
    case IUCOMPMASK32:
    case IUCOMP32:
        return 4;
    case IIMIN8:
    case IIMAX8:
    case IMOVC_I8:
    case IICOMPMASK8:
    case IICOMP8:
        return 1;
    case IIMIN16:
    case IIMAX16:
    case IMOVC_I16:
    case IICOMPMASK16:
    case IICOMP16:
        return 3;
    case IIMIN32:
    case IIMAX32:
    case IMOVC_I32:
    case IICOMPMASK32:
    case IICOMP32:
        return 5;
    case IUCOMP64:
    case IOPCODE_225:
    case IUCOMP64_PRED:
        return 6;
    case IICOMP64:
    case IOPCODE_230:
    case IICOMP64_PRED:
        return 7;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not an integer comparison");
    }
}

/* TST_OP of a comparison by its test type; the single-source tests of 225 and 230 compare
 * with zero. */
static uint32_t CompareTestOp(COMPILER_STATE *psState, const INST *psIn)
{
    uint32_t eTestType = GetInstTestType(psState, psIn);
    // Only three tests exist in the zero form. A less-than, less-or-equal or not-equal test on
    // these two opcodes aborts rather than falling through to the two-source tests below.
    if (psIn->eOpcode == IOPCODE_225 || psIn->eOpcode == IOPCODE_230) {
        switch (eTestType) {
        case TEST_TYPE_GT:
            return INTHW_TEST_GTZ;
        case TEST_TYPE_GE:
            return INTHW_TEST_GEZ;
        case TEST_TYPE_EQ:
            return INTHW_TEST_EQZ;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "no zero test of this comparison");
        }
    }
    switch (eTestType) {
    case TEST_TYPE_GT:
        return INTHW_TEST_GT;
    case TEST_TYPE_GE:
        return INTHW_TEST_GE;
    case TEST_TYPE_EQ:
        return INTHW_TEST_EQ;
    case TEST_TYPE_LT:
        return INTHW_TEST_LT;
    case TEST_TYPE_LE:
        return INTHW_TEST_LE;
    case TEST_TYPE_NEQ:
        return INTHW_TEST_NE;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no test of this comparison");
    }
}

// Sets up the operands and the test in common, then finishes the record in one of four ways:
// minimum or maximum, typed select, register mask, or predicate. The branches choose by opcode
// range, so they depend on the order in which the opcodes are numbered.
static void AssembleIntCompare(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_INT *psInt = BeginInt(psState, psIn, psHwInst);
    uint32_t eOpcode = psIn->eOpcode;
    uint32_t uType = CompareDataType(psState, eOpcode);
    bool bOneSource = eOpcode == IOPCODE_225 || eOpcode == IOPCODE_230;
    psInt->SRC0_FMT = uType;
    if (!bOneSource)
        psInt->SRC1_FMT = uType;
    psInt->RES_FMT = uType;

    psInt->DST1_REG = IsaNoRegister();
    psInt->OP = ISA_INT_OP_MOV;
    EncodeArg(psState, psIn, 0, &psInt->SRC0_REG);
    bool b64 = eOpcode == IUCOMP64 || eOpcode == IICOMP64 || eOpcode == IUCOMP64_PRED ||
               eOpcode == IICOMP64_PRED;
    // A 64-bit value occupies two slots: the first operand uses slots 0 and 2, the second slots 1
    // and 3. A four-argument comparison therefore sends arguments 0, 1, 2, 3 to slots 0, 2, 1, 3.
    // The single-source tests fill only slots 0 and 2 here.
    if (b64 || bOneSource)
        EncodeArg(psState, psIn, 1, &psInt->SRC2_REG);
    if (b64) {
        EncodeArg(psState, psIn, 2, &psInt->SRC1_REG);
        EncodeArg(psState, psIn, 3, &psInt->SRC3_REG);
    } else if (!bOneSource) {
        EncodeArg(psState, psIn, 1, &psInt->SRC1_REG);
    }

    psInt->CTRL1 = 0;
    psInt->CTRL2 = 0;
    psInt->TST_TYPE = 0;
    // Minimum and maximum have no test type of their own, so the test follows from the opcode; the
    // other opcodes ask CompareTestOp.
    if (eOpcode >= IUMIN8 && eOpcode <= IIMIN32)
        psInt->TST_OP = INTHW_TEST_LT;
    else if (eOpcode >= IUMAX8 && eOpcode <= IIMAX32)
        psInt->TST_OP = INTHW_TEST_GT;
    else
        psInt->TST_OP = CompareTestOp(psState, psIn);

    // The move operation passes slot 0 on, and D0_SEL names slot 1 as the alternative. For a
    // minimum of 3 and 5 the test 3 < 5 holds and 3 is kept; for 7 and 5 it fails and slot 1
    // supplies 5. Equal inputs fail the test too, which gives the same value either way.
    if (eOpcode >= IUMIN8 && eOpcode <= IIMAX32) {
        EncodeDest(psState, psIn, 0, &psInt->DST0_REG);
        psInt->D0_SEL = 1;
        psInt->CTRL3 = 1;
        psInt->MOVC = ISA_INT_MOVC_TRB;
    } else if (eOpcode >= IMOVC_I8 && eOpcode <= IMOVC_U16) {
        EncodeDest(psState, psIn, 0, &psInt->DST0_REG);
        psInt->CTRL3 = 1;
        bool bSigned = eOpcode == IMOVC_I8 || eOpcode == IMOVC_I32 || eOpcode == IMOVC_I16;
        // Replaces the comparison's format set above, so it must come after it. IMOVC_I8 compares
        // its sources with format 1 but produces its result with format 5.
        psInt->RES_FMT = bSigned ? 5 : 4;
        psInt->MOVC = ISA_INT_MOVC_TB1B0;
        // Arguments 0 and 1 are compared; arguments 2 and 3 are the values chosen between, in
        // slots 2 and 3, which is why the selects below name 2 and 3.
        EncodeArg(psState, psIn, 2, &psInt->SRC2_REG);
        EncodeArg(psState, psIn, 3, &psInt->SRC3_REG);
        psInt->D0_SEL = 3;
        psInt->D1_SEL = 2;
    } else if (eOpcode >= IUCOMPMASK8 && eOpcode <= IOPCODE_230) {
        // These two opcodes are numbered inside the range but have no mask form here;
        // AssembleIntInst stops them before this point.
        QLU_ASSERT(psState, eOpcode != IUCOMP64 && eOpcode != IICOMP64);
        EncodeDest(psState, psIn, 0, &psInt->DST0_REG);
        psInt->CTRL3 = 1;
        // The first test relies on the unsigned masks being numbered before the signed ones. Masks
        // of 8 and 16 bits also get a 32-bit result format: IUCOMPMASK8 compares with format 0 and
        // writes with format 4.
        psInt->RES_FMT = eOpcode <= IUCOMPMASK32  ? 4
                         : eOpcode == IOPCODE_225 ? 6
                         : eOpcode == IOPCODE_230 ? 7
                                                  : 5;
        psInt->MOVC = ISA_INT_MOVC_TB1B0;
        /* all ones where the test holds, zero elsewhere */
        ISA_REGISTER sAllOnes = HwConstant(FindHardwareConstant(psState, 0xFFFFFFFFu));
        // The all-ones constant needs a slot the comparison leaves free. A single-source test
        // already holds argument 1 in slot 2, so the constant goes to slot 1; a two-source test
        // uses slot 1, so it goes to slot 2. D1_SEL has to follow that choice.
        if (bOneSource) {
            psInt->SRC1_REG = sAllOnes;
            psInt->D1_SEL = 1;
        } else {
            psInt->SRC2_REG = sAllOnes;
            psInt->D1_SEL = 2;
        }
        psInt->SRC3_REG = HwConstant(FindHardwareConstant(psState, 0));
        psInt->D0_SEL = 3;
    } else {
        QLU_ASSERT(psState, eOpcode >= IUCOMP8 && eOpcode <= IICOMP64_PRED);
        QLU_ASSERT(psState, psIn->uDestCount == 1);
        QLU_ASSERT(psState, psIn->asDest[0].uType == QLU_REGTYPE_HWPREDICATE);
        // The record only says that a predicate is written and carries no number for it, so
        // predicate 0 is the one destination accepted.
        QLU_ASSERT(psState, psIn->asDest[0].uNumber == 0);
        psInt->DST0_REG = IsaNoRegister();
        psInt->PRED_WRITE = 1;
    }
}

/* ---- IINTHW ---- */

static void EncodeIntHwDests(COMPILER_STATE *psState, const INST *psIn, ISA_INST_INT *psInt)
{
    const INTHW_PARAMS *psParams = psIn->u.psIntHw;
    EncodeDestOrNone(psState, psIn, INTHW_D0_DESTIDX, &psInt->DST0_REG);
    // A paired second destination is encoded as "the register after the first", so its own number
    // is not stored and has to be checked here: with D0 in register 4, D1 must be register 5 of
    // the same type. Since D1 may not be unused and the types must match, D0 is a real register as
    // well.
    if (psParams->bDestPair) {
        QLU_ASSERT(psState, psIn->uDestCount > INTHW_D1_DESTIDX);
        const ARG *psD0 = &psIn->asDest[INTHW_D0_DESTIDX];
        const ARG *psD1 = &psIn->asDest[INTHW_D1_DESTIDX];
        QLU_ASSERT(psState, psD1->uType != QLU_REGTYPE_UNUSEDDEST);
        QLU_ASSERT(psState, psD1->uType == psD0->uType);
        QLU_ASSERT(psState,
                   psD1->uType == QLU_REGTYPE_HWTEMP || psD1->uType == QLU_REGTYPE_VERTEX_INPUT);
        QLU_ASSERT(psState, psD1->uNumber == (psD0->uNumber + 1));
        psInt->DST1_REG = ISA_REGISTER{ISA_REGISTER_BANK_NEXT, 0};
    } else {
        EncodeDestOrNone(psState, psIn, INTHW_D1_DESTIDX, &psInt->DST1_REG);
    }
    if (psIn->uDestCount > INTHW_PREDICATE_DESTIDX &&
        psIn->asDest[INTHW_PREDICATE_DESTIDX].uType == QLU_REGTYPE_HWPREDICATE)
        psInt->PRED_WRITE = 1;
}

static void EncodeIntHwSelects(COMPILER_STATE *psState, const INTHW_PARAMS *psParams,
                               ISA_INST_INT *psOut)
{
    // Reads the destination banks, so EncodeIntHwDests must have run before. A select left
    // undefined in the parameters leaves its field untouched.
    bool bDst0 = psOut->DST0_REG.eBank != ISA_REGISTER_BANK_NONE;
    if (psParams->uBypass0 == QLU_UNDEF && bDst0) {
        // With D0 written and no source named for it, a conditional move would have no alternative
        // to choose, so none is allowed.
        QLU_ASSERT(psState, !(psOut->DST0_REG.eBank != ISA_REGISTER_BANK_NONE &&
                              psParams->eMOVC != ISA_INT_MOVC_NONE));
        if (psParams->uBypass1 != QLU_UNDEF) {
            QLU_ASSERT(psState, psParams->uBypass1 < INTHW_ALU_SOURCE_COUNT);
            psOut->D1_SEL = psParams->uBypass1;
        }
        return;
    }
    if (psParams->uBypass0 != QLU_UNDEF) {
        QLU_ASSERT(psState, psParams->uBypass0 < INTHW_ALU_SOURCE_COUNT);
        psOut->D0_SEL = psParams->uBypass0;
    }
    if (psParams->uBypass1 != QLU_UNDEF) {
        QLU_ASSERT(psState, psParams->uBypass1 < INTHW_ALU_SOURCE_COUNT);
        psOut->D1_SEL = psParams->uBypass1;
        return;
    }
    // Reached when no source is named for D1. A conditional move is then accepted only if one
    // destination is absent: D0 for the TB1B0 and PB1B0 forms, D1 for the TRB and PRB forms. TRB
    // with a D1 register and no uBypass1, for instance, stops here.
    QLU_ASSERT(psState, psParams->eMOVC == ISA_INT_MOVC_NONE ||
                            (psParams->eMOVC == ISA_INT_MOVC_TB1B0 &&
                             psOut->DST0_REG.eBank == ISA_REGISTER_BANK_NONE) ||
                            (psParams->eMOVC == ISA_INT_MOVC_TRB &&
                             psOut->DST1_REG.eBank == ISA_REGISTER_BANK_NONE) ||
                            (psParams->eMOVC == ISA_INT_MOVC_PB1B0 &&
                             psOut->DST0_REG.eBank == ISA_REGISTER_BANK_NONE) ||
                            (psParams->eMOVC == ISA_INT_MOVC_PRB &&
                             psOut->DST1_REG.eBank == ISA_REGISTER_BANK_NONE));
}

static void EncodeIntHwSourceModifiers(COMPILER_STATE *psState, const INTHW_PARAMS *psParams,
                                       ISA_INST_INT *psInt)
{
    QLU_ASSERT(psState, psParams->asSrcMod[0].eFormat < ARRAY_SIZE(aeSrc0Fmt));
    QLU_ASSERT(psState, psParams->asSrcMod[1].eFormat < ARRAY_SIZE(aeSrc1Fmt));
    const INTHW_SOURCE_MODIFIER *psSrc0Mod = &psParams->asSrcMod[0];
    const INTHW_SOURCE_MODIFIER *psSrc1Mod = &psParams->asSrcMod[1];
    psInt->SRC0_FMT = aeSrc0Fmt[psSrc0Mod->eFormat];
    psInt->SRC0_NEG = psSrc0Mod->bNegate;
    psInt->SRC0_ABS = psSrc0Mod->bAbsolute;
    psInt->SRC0_SEL = psSrc0Mod->uElement;
    psInt->SRC1_FMT = aeSrc1Fmt[psSrc1Mod->eFormat];
    psInt->SRC1_NEG = psSrc1Mod->bNegate;
    psInt->SRC1_ABS = psSrc1Mod->bAbsolute;
    psInt->SRC1_SEL = psSrc1Mod->uElement;

    /* Slot 2 carries source 0's high half when source 0 is 64-bit. */
    bool bSrc0Is64 =
        psSrc0Mod->eFormat == INTHW_FORMAT_U64 || psSrc0Mod->eFormat == INTHW_FORMAT_S64;
    // For a 64-bit source 0, its modifiers are repeated on slot 2 and asSrcMod[2] is ignored, so
    // both halves are treated alike. A negated S64 source 0 sets SRC0_NEG and SRC2_NEG, with
    // format code 7 in slot 0 and 0 in slot 2.
    const INTHW_SOURCE_MODIFIER *psSrc2Mod = bSrc0Is64 ? psSrc0Mod : &psParams->asSrcMod[2];
    QLU_ASSERT(psState, psSrc2Mod->eFormat < ARRAY_SIZE(aeSrc2Fmt));
    psInt->SRC2_FMT = bSrc0Is64 ? aeSrc2Fmt[0] : aeSrc2Fmt[psSrc2Mod->eFormat];
    psInt->SRC2_NEG = psSrc2Mod->bNegate;
    psInt->SRC2_ABS = psSrc2Mod->bAbsolute;
    psInt->SRC2_SEL = psSrc2Mod->uElement;

    // Slot 3 holds the other half of a 64-bit source 1. No negate or absolute flag is written for
    // slot 3, so its parameters must repeat those of source 1 here, and must have neither flag in
    // the other case.
    if (psSrc1Mod->eFormat == INTHW_FORMAT_U64 || psSrc1Mod->eFormat == INTHW_FORMAT_S64) {
        QLU_ASSERT(psState, psParams->asSrcMod[1].eFormat == psParams->asSrcMod[3].eFormat);
        QLU_ASSERT(psState, psParams->asSrcMod[1].bNegate == psParams->asSrcMod[3].bNegate);
        QLU_ASSERT(psState, psParams->asSrcMod[1].bAbsolute == psParams->asSrcMod[3].bAbsolute);
        psInt->SRC3_FMT = 0;
    } else {
        QLU_ASSERT(psState, psParams->asSrcMod[3].eFormat < ARRAY_SIZE(aeSrc3Fmt));
        psInt->SRC3_FMT = aeSrc3Fmt[psParams->asSrcMod[3].eFormat];
        QLU_ASSERT(psState, !psParams->asSrcMod[3].bAbsolute);
        QLU_ASSERT(psState, !psParams->asSrcMod[3].bNegate);
    }
}

static void AssembleIntHw(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_INT *psOut = BeginInt(psState, psIn, psHwInst);
    const INTHW_PARAMS *psParams = psIn->u.psIntHw;
    // The destinations come before the selects, whose checks depend on which destinations are
    // present.
    EncodeIntHwDests(psState, psIn, psOut);
    psOut->CTRL3 = psParams->uWriteMask;
    EncodeIntHwSelects(psState, psParams, psOut);

    psOut->CTRL0 = psParams->bSaturate ? 1 : 0;
    QLU_ASSERT(psState, psParams->eResultFormat < ARRAY_SIZE(aeResFmt));
    psOut->RES_FMT = aeResFmt[psParams->eResultFormat];
    switch (psParams->eOp) {
    case INTHW_OPCODE_MOV:
        psOut->OP = ISA_INT_OP_MOV;
        break;
    case INTHW_OPCODE_MUL:
        psOut->OP = ISA_INT_OP_MUL;
        break;
    case INTHW_OPCODE_ADD:
        psOut->OP = ISA_INT_OP_ADD;
        break;
    case INTHW_OPCODE_MAD:
        psOut->OP = ISA_INT_OP_MAD;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not an integer pipeline operation");
    }
    psOut->FLAG0 = psParams->bFlag;
    EncodeIntHwSourceModifiers(psState, psParams, psOut);

    // Argument n goes to slot n here, without the reordering that typed arithmetic needs: the
    // instruction is already laid out for the unit.
    ISA_REGISTER *apsSrcReg[INTHW_ALU_SOURCE_COUNT] = {&psOut->SRC0_REG, &psOut->SRC1_REG,
                                                       &psOut->SRC2_REG, &psOut->SRC3_REG};
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        // A skipped argument leaves its slot reading the constant set by BeginInt.
        if (ArgIsUsed(psIn, uSlot))
            EncodeArg(psState, psIn, uSlot, apsSrcReg[uSlot]);
    }
    // The predicate source is only checked, not encoded, in this function: it must be unused or be
    // predicate 0.
    if (GetArgumentCount(psIn) > INTHW_PREDICATE_SRCIDX) {
        const ARG *psPredSrc = &psIn->asArg[INTHW_PREDICATE_SRCIDX];
        QLU_ASSERT(psState,
                   psPredSrc->uType == QLU_REGTYPE_UNUSEDSOURCE ||
                       (psPredSrc->uType == QLU_REGTYPE_HWPREDICATE && psPredSrc->uNumber == 0));
    }

    psOut->MOVC = psParams->eMOVC;
    if (psParams->eTestOp != INTHW_TEST_NONE)
        psOut->TST_OP = psParams->eTestOp;
    psOut->TST_TYPE = psParams->ePredCombine;
    // The right-hand side of the test is source 1 or source 3. A value of 3 sets CTRL1 to 1 and
    // takes the element from asSrcMod[3]; a value of 1 sets CTRL1 to 0 and uses asSrcMod[1]. When
    // undefined, both fields keep what the record start gave them.
    if (psParams->uTestRHS != QLU_UNDEF) {
        QLU_ASSERT(psState, psParams->uTestRHS == 1 || psParams->uTestRHS == 3);
        psOut->CTRL1 = psParams->uTestRHS == 1 ? 0 : 1;
        psOut->CTRL2 = psParams->asSrcMod[psParams->uTestRHS].uElement;
    }
}

/* ---- 64-bit adds and multiply-adds ---- */

static void Assemble64BitArith(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_INT *psInt = BeginInt(psState, psIn, psHwInst);
    EncodeDestOrNone(psState, psIn, 0, &psInt->DST0_REG);
    if (psIn->uDestCount >= 2)
        EncodeDestOrNone(psState, psIn, 1, &psInt->DST1_REG);
    else
        psInt->DST1_REG = IsaNoRegister();
    psInt->CTRL3 = 1;

    bool bAddOf32 = psIn->eOpcode == IUADD6432 || psIn->eOpcode == ISADD6432;
    // One mapping serves all the forms: arguments 0, 1, 2, 3 go to slots 0, 2, 1, 3. In an add,
    // slots 0 and 2 hold the first value and slots 1 and 3 the second; in a multiply-add, slots 0
    // and 2 are the two factors and slots 1 and 3 the 64-bit addend. A fifth argument aborts.
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psIn); uArg++) {
        const SOURCE_MODIFIER *psInMod = GetSourceModifier(psState, psIn, uArg);
        QLU_ASSERT(psState, psInMod != NULL);
        switch (uArg) {
        case 0:
            EncodeArg(psState, psIn, 0, &psInt->SRC0_REG);
            psInt->SRC0_NEG = psInMod->bNegate;
            psInt->SRC0_ABS = psInMod->bAbsolute;
            break;
        case 1: {
            EncodeArg(psState, psIn, 1, &psInt->SRC2_REG);
            /* a 64-bit plus 32-bit add reads source 0's high half here */
            const SOURCE_MODIFIER *psFlags =
                bAddOf32 ? GetSourceModifier(psState, psIn, 0) : psInMod;
            // Argument 0's flags are used for the 64-bit plus 32-bit adds so that negating source
            // 0 reaches both of its halves. The other forms use the flags of argument 1 itself.
            psInt->SRC2_NEG = psFlags->bNegate;
            psInt->SRC2_ABS = psFlags->bAbsolute;
            break;
        }
        case 2:
            EncodeArg(psState, psIn, 2, &psInt->SRC1_REG);
            psInt->SRC1_NEG = psInMod->bNegate;
            psInt->SRC1_ABS = psInMod->bAbsolute;
            break;
        case 3:
            EncodeArg(psState, psIn, 3, &psInt->SRC3_REG);
            // No modifier is written for slot 3, so a flag on this argument would be lost; it
            // stops assembly instead.
            QLU_ASSERT(psState, !psInMod->bNegate);
            QLU_ASSERT(psState, !psInMod->bAbsolute);
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a 64-bit integer operation has four sources");
        }
    }

    // Formats are listed by slot, not by argument. ISADD6432 reads a 64-bit signed value (7) in
    // slot 0 and a 32-bit signed one (5) in slot 1, with result format 7. IUMADD64 has 32-bit
    // factors (4) in slots 0 and 2, and a 64-bit addend and result (6).
    static const struct {
        uint32_t eOpcode, uSrc0Fmt, uSrc1Fmt, uSrc2Fmt, uOp, uResFmt;
    } asForms[] = {
        {IADD64, 7, 7, 0, ISA_INT_OP_ADD, 6},    {IUADD6432, 6, 4, 0, ISA_INT_OP_ADD, 6},
        {ISADD6432, 7, 5, 0, ISA_INT_OP_ADD, 7}, {IMOV64, 7, 0, 0, ISA_INT_OP_MOV, 7},
        {IUMADD64, 4, 6, 4, ISA_INT_OP_MAD, 6},  {ISMADD64, 5, 7, 5, ISA_INT_OP_MAD, 7},
    };
    bool bFound = false;
    for (const auto &sForm : asForms) {
        if (sForm.eOpcode != psIn->eOpcode)
            continue;
        psInt->SRC0_FMT = sForm.uSrc0Fmt;
        psInt->SRC1_FMT = sForm.uSrc1Fmt;
        psInt->SRC2_FMT = sForm.uSrc2Fmt;
        psInt->OP = sForm.uOp;
        psInt->RES_FMT = sForm.uResFmt;
        bFound = true;
    }
    // The dispatcher sends whole opcode ranges here, so an opcode added to a range without a row
    // in the table is caught at this point.
    QLU_ASSERT(psState, bFound);
    psInt->FLAG0 = 0;
    psInt->CTRL0 = 0;
    psInt->MOVC = ISA_INT_MOVC_NONE;
}

/* ---- The unit's conversions ---- */

static void AssembleUnorm8ToF16(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_INT *psInt = BeginInt(psState, psIn, psHwInst);
    psInt->OP = ISA_INT_OP_UNORM8_TO_F16;
    QLU_ASSERT(psState, psIn->uDestCount == 2);
    EncodeDestOrNone(psState, psIn, 0, &psInt->DST0_REG);
    const ARG *psDest0 = &psIn->asDest[0];
    const ARG *psDest1 = &psIn->asDest[1];
    // Grouped destinations follow the consecutive-register rule of an IINTHW pair, except that the
    // second may be unused. With the first in register 2, the second must be register 3 of the
    // same type and is encoded as "next".
    if (psIn->u.psUNorm8_To_F16->bGroupDests) {
        if (psDest1->uType == QLU_REGTYPE_UNUSEDDEST) {
            psInt->DST1_REG = IsaNoRegister();
        } else {
            QLU_ASSERT(psState, psDest1->uType == psDest0->uType);
            QLU_ASSERT(psState, psDest1->uType == QLU_REGTYPE_HWTEMP ||
                                    psDest1->uType == QLU_REGTYPE_VERTEX_INPUT);
            QLU_ASSERT(psState, psDest1->uNumber == (psDest0->uNumber + 1));
            psInt->DST1_REG = ISA_REGISTER{ISA_REGISTER_BANK_NEXT, 0};
        }
    } else {
        EncodeDestOrNone(psState, psIn, 1, &psInt->DST1_REG);
    }
    EncodeArg(psState, psIn, 0, &psInt->SRC0_REG);
}

static void AssembleOpcode254(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_INT *psInt = BeginInt(psState, psIn, psHwInst);
    psInt->OP = ISA_INT_OP_254;
    EncodeDest(psState, psIn, 0, &psInt->DST0_REG);
    psInt->DST1_REG = IsaNoRegister();
    EncodeArg(psState, psIn, 0, &psInt->SRC0_REG);
    // Both arguments go to the slots of their own number; slots 2 and 3 keep reading constant 0.
    EncodeArg(psState, psIn, 1, &psInt->SRC1_REG);
}

void AssembleIntInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    // Selects the emitter by opcode ranges, so the numbering of the opcodes is part of this
    // function's contract: one inserted inside a range is sent to that range's emitter.
    uint32_t eOpcode = psIn->eOpcode;
    // IUDOT8 is numbered among the narrow arithmetic opcodes but belongs to none of their
    // four-operation groups, so it is kept out.
    if ((eOpcode >= IUMOV8 && eOpcode <= IIMAD16 && eOpcode != IUDOT8) ||
        (eOpcode >= IUMOV32 && eOpcode <= IIMAD32)) {
        AssembleIntArith(psState, psIn, psHwInst);
    } else if ((eOpcode >= IUMIN8 && eOpcode <= IIMAX32) ||
               (eOpcode >= IMOVC_I8 && eOpcode <= IMOVC_U16) ||
               (eOpcode >= IUCOMPMASK8 && eOpcode <= IOPCODE_230 && eOpcode != IUCOMP64 &&
                eOpcode != IICOMP64) ||
               (eOpcode >= IUCOMP8 && eOpcode <= IICOMP64_PRED)) {
        AssembleIntCompare(psState, psIn, psHwInst);
    } else if (eOpcode == IUCOMP64 || eOpcode == IICOMP64) {
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a 64-bit comparison mask has no integer-unit form");
    } else if (eOpcode == IINTHW) {
        AssembleIntHw(psState, psIn, psHwInst);
    } else if ((eOpcode >= IADD64 && eOpcode <= ISADD6432) ||
               (eOpcode >= IMOV64 && eOpcode <= ISMADD64)) {
        Assemble64BitArith(psState, psIn, psHwInst);
    } else if (eOpcode == IUNORM8_TO_F16) {
        AssembleUnorm8ToF16(psState, psIn, psHwInst);
    } else {
        // The last opcode is asserted rather than tested, so an opcode that no branch above claims
        // stops here.
        QLU_ASSERT(psState, eOpcode == IPCKU8F16);
        AssembleOpcode254(psState, psIn, psHwInst);
    }
}
