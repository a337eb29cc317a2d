/*
 * Instruction assembly of the bit-manipulation pipeline (ISA_BIT): logical
 * operations, shifts, rotations, bit-field operations, bit counts, element
 * moves and predicate combination. Each one routes its sources through the
 * pipeline's mask and shift stages into the truth table; a stage it does not
 * need passes its input B through or is bypassed, and a slot it does not
 * read holds the hardware constant 0.
 */
#include "backend/asm_emit.h"

#include "check.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/regpack.h"

/* Stage controls. */
#define BIT_MSK_INPUT_SLOT1 4u /* 4 x slot + second word */
#define BIT_MSK_INPUT_SLOT2 8u
#define BIT_MSK_OP_BYPASS 1u  /* the mask stage passes input B */
// CTRL4 counts two parts to a slot where CTRL0, CTRL1 and CTRL3 count four, so slot 1 is code 2
// here but code 4 in the mask stage. The two sets of codes are not interchangeable.
#define BIT_SH_INPUT_SLOT1 2u /* 2 x slot + second word */
// The shift stage hands the input named by CTRL4 to the table unshifted, so CTRL4 still has to
// name the right slot when the stage is bypassed.
#define BIT_SH_OP_BYPASS 3u
#define BIT_LUT_DIRECT_SLOT2 0u

/* Truth tables over the inputs: 0 the mask stage, 1 the shift stage. */
#define BIT_LUT_INPUT0 0xAAAAu

/* The final shifts by slot 0. */
#define BIT_FINAL_SHL 1u
#define BIT_FINAL_SHR 2u
#define BIT_FINAL_ASR 3u
#define BIT_FINAL_ASR16 4u
// The sign is taken from a bit position supplied through the mask stage, not from bit 31. IASR8
// supplies 7, the top bit of a byte, and IASRMLB supplies its argument 1.
#define BIT_FINAL_ASRMLB 5u
#define BIT_FINAL_ROL32 6u

/* The hardware constant register holding uValue, which must exist. */
static ISA_REGISTER HardwareConstant(COMPILER_STATE *psState, uint32_t uValue)
{
    // QLU_UNDEF means that no hardware constant has this value. The slot cannot hold an immediate
    // instead, so a caller may only ask for values the constant bank is known to contain.
    uint32_t uConst = FindHardwareConstant(psState, uValue);
    QLU_ASSERT(psState, uConst != QLU_UNDEF);
    ISA_REGISTER sReg;
    sReg.eBank = ISA_REGISTER_BANK_SPECIAL_CONST;
    sReg.uOffset = uConst;
    return sReg;
}

/* The common start: no second destination, every slot at constant 0, no final shift. */
static ISA_INST_BIT *BeginBit(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst,
                              bool bSelectCond)
{
    // CTRL0 to CTRL8 and the predicate fields are not written in this function. A caller that
    // leaves one alone gets whatever BeginRecord put there.
    BeginRecord(psState, psIn, psHwInst, ISA_BIT, bSelectCond);
    ISA_INST_BIT *psBit = &psHwInst->sInst.u.sBITInst;
    ISA_REGISTER sZero = HardwareConstant(psState, 0);
    psBit->DST1_REG = IsaNoRegister();
    psBit->SRC0_REG = sZero;
    psBit->SRC1_REG = sZero;
    psBit->SRC2_REG = sZero;
    psBit->SRC3_REG = sZero;
    psBit->FLAG0 = 0;
    psBit->CTRL9 = 0;
    // Destination 0 must be something EncodeDest accepts for DST0_REG. Instructions that write a
    // predicate, use DST1_REG or may lack this destination therefore call BeginRecord themselves
    // instead of BeginBit.
    EncodeDest(psState, psIn, 0, &psBit->DST0_REG);
    return psBit;
}

// The seven opcodes share one routing and differ only in the truth table. INOT has a single
// argument, so slot 1 stays at constant 0 and its table ignores that input.
static void AssembleBitwise(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IAND || psIn->eOpcode == IOR || psIn->eOpcode == IXOR ||
                            psIn->eOpcode == INAND || psIn->eOpcode == INOR ||
                            psIn->eOpcode == IXNOR || psIn->eOpcode == INOT);
    ISA_INST_BIT *psBit = BeginBit(psState, psIn, psHwInst, false);
    EncodeArg(psState, psIn, 0, &psBit->SRC0_REG);
    if (psIn->eOpcode != INOT)
        EncodeArg(psState, psIn, 1, &psBit->SRC1_REG);
    /* The mask stage passes slot 0 and the shift stage slot 1 into the table. */
    psBit->CTRL1 = 0;
    psBit->CTRL2 = BIT_MSK_OP_BYPASS;
    psBit->CTRL4 = BIT_SH_INPUT_SLOT1;
    psBit->CTRL5 = BIT_SH_OP_BYPASS;
    psBit->CTRL6 = BIT_LUT_DIRECT_SLOT2;
    // Bit i of the table is the result for mask input (i & 1) and shift input (i >> 1 & 1). IAND
    // needs both set, which is i = 3, so each hex digit is 8; IXOR is true for i = 1 and 2, giving
    // 6. The digit repeats so that the higher table inputs have no effect.
    switch (psIn->eOpcode) {
    case IAND:
        psBit->LUT = 0x8888u;
        break;
    case IXOR:
        psBit->LUT = 0x6666u;
        break;
    case IOR:
        psBit->LUT = 0xEEEEu;
        break;
    case INAND:
        psBit->LUT = 0x7777u;
        break;
    case INOR:
        psBit->LUT = 0x1111u;
        break;
    case IXNOR:
        psBit->LUT = 0x9999u;
        break;
    default: /* INOT */
        psBit->LUT = 0x5555u;
        break;
    }
}

// The value passes unchanged through the mask stage and the table, and the work is done in the
// final stage. That stage takes its count from slot 0, so the count goes there and the value in
// slot 1.
static void AssembleShift(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_BIT *psBit = BeginBit(psState, psIn, psHwInst, false);
    uint32_t eOpcode = psIn->eOpcode;
    if (eOpcode == IASRMLB) {
        // IASRMLB has its count in argument 2, the value in argument 0 and the sign position in
        // argument 1, unlike the other shifts, which have the count in argument 1.
        EncodeArg(psState, psIn, 2, &psBit->SRC0_REG);
        EncodeArg(psState, psIn, 0, &psBit->SRC1_REG);
        EncodeArg(psState, psIn, 1, &psBit->SRC2_REG);
    } else {
        /* The count shifts the value in the final stage. */
        EncodeArg(psState, psIn, 1, &psBit->SRC0_REG);
        EncodeArg(psState, psIn, 0, &psBit->SRC1_REG);
        if (eOpcode == IASR8)
            psBit->SRC2_REG = HardwareConstant(psState, 7);
    }
    // Although the mask operation is bypassed, its input A still matters for these two opcodes: it
    // carries the sign position from slot 2 to the final shift. The other shifts do not use it and
    // name code 0.
    psBit->CTRL0 = eOpcode == IASR8 || eOpcode == IASRMLB ? BIT_MSK_INPUT_SLOT2 : 0;
    psBit->CTRL1 = BIT_MSK_INPUT_SLOT1;
    psBit->CTRL2 = BIT_MSK_OP_BYPASS;
    psBit->CTRL4 = 0;
    psBit->CTRL5 = BIT_SH_OP_BYPASS;
    psBit->CTRL6 = BIT_LUT_DIRECT_SLOT2;
    // The table returns the mask stage alone, so the bypassed shift stage, which names slot 0 and
    // thus the count, cannot disturb the value.
    psBit->LUT = BIT_LUT_INPUT0;
    switch (eOpcode) {
    case ISHL:
        psBit->CTRL9 = BIT_FINAL_SHL;
        break;
    case ISHR:
        psBit->CTRL9 = BIT_FINAL_SHR;
        break;
    case IASR:
        psBit->CTRL9 = BIT_FINAL_ASR;
        break;
    case IASR16:
        psBit->CTRL9 = BIT_FINAL_ASR16;
        break;
    case IASR8:
    case IASRMLB:
        psBit->CTRL9 = BIT_FINAL_ASRMLB;
        break;
    default: /* IROL32 */
        psBit->CTRL9 = BIT_FINAL_ROL32;
        break;
    }
}

/* A slot of the table rows below: an argument, or a hardware constant of a value. */
struct BIT_SLOT {
    // Selects how AssembleBitRow reads uValue: true looks it up as a hardware constant, false
    // encodes the argument with that index.
    bool bConst;
    uint32_t uValue; /* the argument, or the constant's value */
};
#define ARG_SLOT(n)                                                                                \
    {                                                                                              \
        false, (n)                                                                                 \
    }
#define CONST_SLOT(v)                                                                              \
    {                                                                                              \
        true, (v)                                                                                  \
    }
#define KEEP 0xFFFFFFFFu /* the field keeps its initial value */

/* The opcodes of the group that need only their slots and stage controls. */
struct BIT_ROW {
    uint32_t eOpcode;
    BIT_SLOT asSlot[4];
    // These are raw field values, not slot numbers: entries 0, 1 and 3 are 4 x slot + part, entry
    // 4 is 2 x slot + part, entries 2 and 5 are stage operations, and entry 6 is the direct slot
    // minus 2.
    uint32_t auCtrl[7]; /* CTRL0 to CTRL6 */
    uint8_t bFlag0;
    // Must stay 32 bits wide: ICPS uses both halves, the low one returning the shift stage and the
    // high one the mask stage.
    uint32_t uLut;
    uint32_t uCtrl9;
};
// Table 0xD8D8 selects per bit: the shift stage where the mask is 1, the direct slot where it is
// 0. IBFI uses it to put argument 2, shifted by argument 1, into a field of argument 3 that is
// argument 0 bits wide. IUBFE masks in place, then shifts down: width 8 and start 4 on 0xABCD give
// 0xBC0, then 0xBC. IIBFE differs only in the final shift, which extends the sign.
static const BIT_ROW g_asBitRows[] = {
    {IROL8,
     {ARG_SLOT(1), CONST_SLOT(8), CONST_SLOT(24), ARG_SLOT(0)},
     {4, 8, 0, 8, 6, 2, 1},
     0,
     0xD8D8u,
     BIT_FINAL_ROL32},
    {IROL16,
     {ARG_SLOT(1), CONST_SLOT(16), CONST_SLOT(16), ARG_SLOT(0)},
     {4, 8, 0, 8, 6, 2, 1},
     0,
     0xD8D8u,
     BIT_FINAL_ROL32},
    {ICPS,
     {ARG_SLOT(0), ARG_SLOT(1), CONST_SLOT(0), CONST_SLOT(0)},
     {KEEP, 0, 1, KEEP, 2, 3, KEEP},
     1,
     0xAAAACCCCu,
     0},
    {IBITINTERLEAVE,
     {ARG_SLOT(0), ARG_SLOT(1), CONST_SLOT(0), CONST_SLOT(0)},
     {KEEP, 0, 1, 4, 0, 0, KEEP},
     0,
     0xCCCCu,
     0},
    {IREV,
     {ARG_SLOT(0), CONST_SLOT(0), CONST_SLOT(0), CONST_SLOT(0)},
     {KEEP, 0, 1, KEEP, 0, 1, KEEP},
     0,
     0xCCCCu,
     0},
    {IUBFE,
     {ARG_SLOT(1), ARG_SLOT(2), ARG_SLOT(0), CONST_SLOT(0)},
     {8, 0, 0, KEEP, 2, 3, KEEP},
     0,
     0x8888u,
     BIT_FINAL_SHR},
    {IIBFE,
     {ARG_SLOT(1), ARG_SLOT(2), ARG_SLOT(0), CONST_SLOT(0)},
     {8, 0, 0, KEEP, 2, 3, KEEP},
     0,
     0x8888u,
     BIT_FINAL_ASRMLB},
    {IBFI,
     {ARG_SLOT(2), ARG_SLOT(0), ARG_SLOT(1), ARG_SLOT(3)},
     {4, 8, 0, 8, 0, 2, 1},
     0,
     0xD8D8u,
     0},
    {IOPCODE_140,
     {ARG_SLOT(0), ARG_SLOT(1), CONST_SLOT(0), CONST_SLOT(0)},
     {0, 4, 0, KEEP, KEEP, KEEP, KEEP},
     0,
     0xAAAAu,
     0},
};

// Works for opcodes whose whole encoding is fixed apart from the operands. Adding such an opcode
// takes just a table row, provided its constants exist in hardware and its result goes to
// destination 0.
static void AssembleBitRow(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst,
                           const BIT_ROW *psRow)
{
    ISA_INST_BIT *psBit = BeginBit(psState, psIn, psHwInst, false);
    ISA_REGISTER *apsSlot[4] = {&psBit->SRC0_REG, &psBit->SRC1_REG, &psBit->SRC2_REG,
                                &psBit->SRC3_REG};
    for (uint32_t uSlot = 0; uSlot < 4; uSlot++) {
        const BIT_SLOT &sSlot = psRow->asSlot[uSlot];
        if (sSlot.bConst)
            *apsSlot[uSlot] = HardwareConstant(psState, sSlot.uValue);
        else
            EncodeArg(psState, psIn, sSlot.uValue, apsSlot[uSlot]);
    }
    uint32_t *apuCtrl[7] = {&psBit->CTRL0, &psBit->CTRL1, &psBit->CTRL2, &psBit->CTRL3,
                            &psBit->CTRL4, &psBit->CTRL5, &psBit->CTRL6};
    // KEEP skips the write, which is different from writing 0: the field retains the value from
    // the start of the record.
    for (uint32_t uCtrl = 0; uCtrl < 7; uCtrl++)
        if (psRow->auCtrl[uCtrl] != KEEP)
            *apuCtrl[uCtrl] = psRow->auCtrl[uCtrl];
    psBit->FLAG0 = psRow->bFlag0;
    psBit->LUT = psRow->uLut;
    psBit->CTRL9 = psRow->uCtrl9;
}

/* The bit counts and searches: the count stage over slot 1, into the second destination. */
static void AssembleBitCount(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    // The record has room for one result here, since DST0_REG is given no register and DST1_REG
    // takes destination 0.
    QLU_ASSERT(psState, psIn->uDestCount == 1);
    BeginRecord(psState, psIn, psHwInst, ISA_BIT, false);
    ISA_INST_BIT *psBit = &psHwInst->sInst.u.sBITInst;
    ISA_REGISTER sZero = HardwareConstant(psState, 0);
    psBit->DST0_REG = IsaNoRegister();
    EncodeDest(psState, psIn, 0, &psBit->DST1_REG);
    psBit->SRC0_REG = sZero;
    EncodeArg(psState, psIn, 0, &psBit->SRC1_REG);
    psBit->SRC2_REG = sZero;
    psBit->SRC3_REG = sZero;
    // Code 2 names slot 1 in the shift stage's coding, where the argument was placed. Moving the
    // argument to another slot means changing this code too.
    psBit->CTRL4 = 2;
    psBit->CTRL5 = 1;
    psBit->FLAG0 = 0;
    psBit->LUT = 0;
    psBit->CTRL7 = 1;
    // CTRL8 alone tells the four opcodes apart; the routing above is common to them.
    switch (psIn->eOpcode) {
    case ILASTSETBIT_FROM_MSB:
        psBit->CTRL8 = 3;
        break;
    case ILASTSETBIT_S:
        psBit->CTRL8 = 2;
        break;
    case ILASTSETBIT:
        psBit->CTRL8 = 1;
        break;
    default: /* ICOUNTBITS */
        psBit->CTRL8 = 0;
        break;
    }
    psBit->CTRL9 = 0;
}

/* Element move: the mask of the element's bits chooses argument 0 there and argument 1
 * elsewhere. */
static void AssembleElemMove(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    const ELEMMOV_PARAMS *psParams = psIn->u.psElemMov;
    // Start and size are byte counts below 4, so a move of a whole word is rejected here and has
    // to use another instruction.
    QLU_ASSERT(psState, psIn->u.psElemMov->uElemStartInBytes < sizeof(uint32_t));
    QLU_ASSERT(psState, psIn->u.psElemMov->uElemSizeInBytes < sizeof(uint32_t));
    ISA_INST_BIT *psBit = BeginBit(psState, psIn, psHwInst, false);
    // The mask stage works in bits, hence the factor 8. A two-byte element at byte 1 gives start 8
    // and size 16, so the mask covers bits 8 to 23.
    uint32_t eElemStartConst = FindHardwareConstant(psState, 8 * psParams->uElemStartInBytes);
    QLU_ASSERT(psState, eElemStartConst < ISA_C_ECOUNT);
    uint32_t eAParamConst = FindHardwareConstant(psState, 8 * psParams->uElemSizeInBytes);
    QLU_ASSERT(psState, eAParamConst < ISA_C_ECOUNT);
    EncodeArg(psState, psIn, 0, &psBit->SRC0_REG);
    psBit->SRC1_REG.eBank = ISA_REGISTER_BANK_SPECIAL_CONST;
    psBit->SRC1_REG.uOffset = eElemStartConst;
    psBit->SRC2_REG.eBank = ISA_REGISTER_BANK_SPECIAL_CONST;
    psBit->SRC2_REG.uOffset = eAParamConst;
    EncodeArg(psState, psIn, 1, &psBit->SRC3_REG);
    // Input A is the mask's width and input B its first bit, so the size is read from slot 2 and
    // the start from slot 1. Swapping them would still encode, but with the wrong mask.
    psBit->CTRL0 = BIT_MSK_INPUT_SLOT2;
    psBit->CTRL1 = BIT_MSK_INPUT_SLOT1;
    psBit->CTRL2 = 0;
    psBit->CTRL4 = 0;
    psBit->CTRL5 = BIT_SH_OP_BYPASS;
    // Code 1 feeds slot 3, argument 1, straight into the table, where 0xD8D8 picks it for the bits
    // outside the mask.
    psBit->CTRL6 = 1;
    psBit->LUT = 0xD8D8u;
}

/* Predicate combination: argument 0's test combined with predicate 0 into predicate 0. */
static void AssemblePredCombine(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IPREDCOMBINE);
    BeginRecord(psState, psIn, psHwInst, ISA_BIT, false);
    ISA_INST_BIT *psBit = &psHwInst->sInst.u.sBITInst;
    ISA_REGISTER sZero = HardwareConstant(psState, 0);
    psBit->DST0_REG = IsaNoRegister();
    psBit->DST1_REG = IsaNoRegister();
    EncodeArg(psState, psIn, 0, &psBit->SRC0_REG);
    psBit->SRC1_REG = sZero;
    psBit->SRC2_REG = sZero;
    psBit->SRC3_REG = sZero;
    // The record gets no predicate number, only the combine code and the write flag, so the
    // predicate read here and the one written below must both be number 0.
    QLU_ASSERT(psState, psIn->asArg[1].uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->asArg[1].uNumber == 0);
    psBit->CTRL1 = 0;
    psBit->CTRL2 = BIT_MSK_OP_BYPASS;
    psBit->FLAG0 = 0;
    // Argument 0 passes through unchanged, with no final shift, so the test applies to its plain
    // value.
    psBit->LUT = BIT_LUT_INPUT0;
    psBit->CTRL9 = 0;
    psBit->PRED_CTRL0 = 1;
    const PREDCOMBINE_PARAMS *psParams = psIn->u.psPredCombine;
    // The parameter counts the tests from 1 and the field from 0. Another value ends the compile
    // instead of encoding a wrong test.
    if (psParams->uWord2 == 1)
        psBit->PRED_CTRL1 = 0;
    else if (psParams->uWord2 == 2)
        psBit->PRED_CTRL1 = 1;
    else
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a predicate combination of an unknown test");
    // The codes come in pairs: 1 and 2 for AND, 3 and 4 for OR, with the second of each pair
    // chosen by bNegateSource1.
    if (psParams->eCombineOp == PREDCOMBINE_OP_AND)
        psBit->PRED_CTRL2 = psParams->bNegateSource1 ? 2 : 1;
    else if (psParams->eCombineOp == PREDCOMBINE_OP_OR)
        psBit->PRED_CTRL2 = psParams->bNegateSource1 ? 4 : 3;
    else
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a predicate combination of an unknown operation");
    QLU_ASSERT(psState, psIn->asDest[0].uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->asDest[0].uNumber == 0);
    psBit->PRED_WRITE = 1;
}

/* A move through the bit pipeline, for banks the plain move cannot reach: the mask stage passes
 * slot 0 into the table, which returns it unchanged. */
static void AssembleBitMove(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    // This is the one caller that passes true for bSelectCond; the other encoders in the bit
    // pipeline pass false.
    ISA_INST_BIT *psBit = BeginBit(psState, psIn, psHwInst, true);
    EncodeArg(psState, psIn, 0, &psBit->SRC0_REG);
    psBit->CTRL1 = 0;
    psBit->CTRL2 = BIT_MSK_OP_BYPASS;
    psBit->CTRL4 = 0;
    psBit->CTRL5 = BIT_SH_OP_BYPASS;
    psBit->CTRL6 = BIT_LUT_DIRECT_SLOT2;
    psBit->LUT = BIT_LUT_INPUT0;
}

/* A stage input naming a slot and a part of it, coded uScale x slot + part. */
static uint32_t StageInputCode(COMPILER_STATE *psState, const BITWISE_STAGE_SOURCE &sSource,
                               uint32_t uScale)
{
    // A part at or above the scale would spill into the next slot's codes: with scale 2, slot 1
    // part 2 would read as slot 2 part 0. Within range, slot 2 part 1 at scale 4 becomes 9.
    if (sSource.uSrc >= PIP_ALU_SOURCE_COUNT || sSource.iByte < 0 ||
        (uint32_t)sSource.iByte >= uScale)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a bitwise stage input outside the pipeline's slots");
    return uScale * sSource.uSrc + (uint32_t)sSource.iByte;
}

/* A stage input the stage may leave unnamed reads as code 0. */
static uint32_t OptionalStageInputCode(COMPILER_STATE *psState, const BITWISE_STAGE_SOURCE &sSource,
                                       uint32_t uScale)
{
    // Code 0 is also slot 0, part 0, so this is only for inputs the chosen operation does not
    // need. Inputs B and E go through StageInputCode, which insists on a real slot.
    return sSource.uSrc == QLU_UNDEF ? 0 : StageInputCode(psState, sSource, uScale);
}

static bool GroupDestUsed(const INST *psIn, uint32_t uDest)
{
    // The count is tested first so that asDest is not read past its end; a missing destination and
    // one marked unused are treated alike.
    return uDest < psIn->uDestCount && psIn->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

/* The grouping pass's pipeline description, copied field by field. */
static void AssembleGroupBitwise(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IGROUPBITWISE);
    BeginRecord(psState, psIn, psHwInst, ISA_BIT, false);
    ISA_INST_BIT *psBit = &psHwInst->sInst.u.sBITInst;
    const BITWISE_GROUP_PARAMS *psParams = psIn->u.psGroupBitwise;

    // Both register destinations start out empty because a group may produce either, both or just
    // the predicate of destination 2.
    psBit->DST0_REG = IsaNoRegister();
    psBit->DST1_REG = IsaNoRegister();
    if (GroupDestUsed(psIn, 0))
        EncodeDest(psState, psIn, 0, &psBit->DST0_REG);
    if (GroupDestUsed(psIn, 1))
        EncodeDest(psState, psIn, 1, &psBit->DST1_REG);
    psBit->PRED_WRITE = 0;
    // Destination 2 is the predicate result. Without it the test fields are left alone and
    // PRED_WRITE stays 0, so the parameters' test settings have no effect.
    if (GroupDestUsed(psIn, 2)) {
        if (psParams->uTestEnable > 1 || psParams->uTestKind > 1)
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a bitwise group's test outside its range");
        psBit->PRED_CTRL0 = psParams->uTestEnable;
        psBit->PRED_CTRL1 = psParams->uTestKind;
        psBit->PRED_CTRL2 = psParams->ePredCombine;
        psBit->PRED_WRITE = 1;
    }

    ISA_REGISTER *apsSlots[] = {&psBit->SRC0_REG, &psBit->SRC1_REG, &psBit->SRC2_REG,
                                &psBit->SRC3_REG};
    // All four arguments are read, so a group must have that many, with the spare ones marked
    // QLU_REGTYPE_UNUSEDSOURCE. Argument n goes to slot n, which is what the stage inputs' slot
    // numbers rely on.
    for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
        if (psIn->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE)
            *apsSlots[uSlot] = HardwareConstant(psState, 0);
        else
            EncodeArg(psState, psIn, uSlot, apsSlots[uSlot]);
    }

    // The count value itself marks an idle mask stage, and only larger values are errors. An idle
    // stage leaves CTRL0 to CTRL2 as the record start set them.
    if (psParams->eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_ECOUNT) {
        if (psParams->eMSK_MLB_OP > ISA_BIT_MSK_MLB_OP_ECOUNT)
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "a bitwise group's mask operation outside its range");
        psBit->CTRL0 = OptionalStageInputCode(psState, psParams->sMSK_MLB_A, 4);
        psBit->CTRL1 = StageInputCode(psState, psParams->sMSK_MLB_B, 4);
        psBit->CTRL2 = psParams->eMSK_MLB_OP;
    }
    if (psParams->eSH_OP != ISA_BIT_SH_OP_ECOUNT) {
        if (psParams->eSH_OP > ISA_BIT_SH_OP_ECOUNT)
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "a bitwise group's shift operation outside its range");
        psBit->CTRL3 = OptionalStageInputCode(psState, psParams->sSH_C, 4);
        psBit->CTRL4 = StageInputCode(psState, psParams->sSH_E, 2);
        psBit->CTRL5 = psParams->eSH_OP;
    } else {
        // An idle shift stage is put into bypass explicitly, since operation code 0 is a real
        // operation, as the IBITINTERLEAVE row shows.
        psBit->CTRL5 = BIT_SH_OP_BYPASS;
    }
    if (psParams->uLUT_F != QLU_UNDEF) {
        if (psParams->uLUT_F != 2 && psParams->uLUT_F != 3)
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "a bitwise group's direct input is not slot 2 or 3");
        // The field has one choice, slot 2 as 0 or slot 3 as 1, so slots 0 and 1 can reach the
        // table only through the mask and shift stages.
        psBit->CTRL6 = psParams->uLUT_F - 2;
    }
    psBit->FLAG0 = psParams->uFlags & 0xFFu;
    psBit->LUT = psParams->uLUT;
    // With the count stage idle, CTRL7 and CTRL8 are not touched. Otherwise both its input choice
    // and its operation are checked before being copied.
    if (psParams->eCountOp != BITWISE_COUNT_IDLE) {
        if (psParams->eCountOp > BITWISE_COUNT_IDLE || psParams->eCNT_G > ISA_BIT_CNT_G_E)
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a bitwise group's count stage outside its range");
        psBit->CTRL7 = psParams->eCNT_G;
        psBit->CTRL8 = psParams->eCountOp;
    }
    if (psParams->eShiftOp > BITWISE_FINAL_SHIFT_LAST)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a bitwise group's final shift outside its range");
    psBit->CTRL9 = psParams->eShiftOp;
}

// The row table is searched before the switch, so an opcode given a row would never reach its own
// case below. An opcode found in neither ends the compile.
void AssembleBitInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    for (const BIT_ROW &sRow : g_asBitRows) {
        if (sRow.eOpcode == psIn->eOpcode) {
            AssembleBitRow(psState, psIn, psHwInst, &sRow);
            return;
        }
    }
    switch (psIn->eOpcode) {
    case IAND:
    case IXOR:
    case IOR:
    case INAND:
    case INOR:
    case IXNOR:
    case INOT:
        AssembleBitwise(psState, psIn, psHwInst);
        break;
    case ISHL:
    case ISHR:
    case IASR:
    case IASR16:
    case IASR8:
    case IASRMLB:
    case IROL32:
        AssembleShift(psState, psIn, psHwInst);
        break;
    case ILASTSETBIT_FROM_MSB:
    case ILASTSETBIT_S:
    case ILASTSETBIT:
    case ICOUNTBITS:
        AssembleBitCount(psState, psIn, psHwInst);
        break;
    case IELEMMOV:
        AssembleElemMove(psState, psIn, psHwInst);
        break;
    case IPREDCOMBINE:
        AssemblePredCombine(psState, psIn, psHwInst);
        break;
    case IMOV_BIT:
    case IOPCODE_24:
        AssembleBitMove(psState, psIn, psHwInst);
        break;
    case IGROUPBITWISE:
        AssembleGroupBitwise(psState, psIn, psHwInst);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not a bit-pipeline opcode this assembler builds");
    }
}
