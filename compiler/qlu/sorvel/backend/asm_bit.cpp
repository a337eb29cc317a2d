/*
 * Instruction assembly of the bit-manipulation pipeline (ISA_BIT): logical
 * operations and shifts. Each one routes its sources through the
 * pipeline's mask and shift stages into the truth table; a stage it does not
 * need passes its input B through or is bypassed, and a slot it does not
 * read holds the hardware constant 0.
 */
#include "backend/asm_emit.h"

#include "check.h"
#include "inst.h"
#include "opt/regpack.h"

/* Stage controls. */
#define BIT_MSK_INPUT_SLOT1 4u /* 4 x slot + second word */
#define BIT_MSK_INPUT_SLOT2 8u
#define BIT_MSK_OP_BYPASS 1u  /* the mask stage passes input B */
#define BIT_SH_INPUT_SLOT1 2u /* 2 x slot + second word */
#define BIT_SH_OP_BYPASS 3u
#define BIT_LUT_DIRECT_SLOT2 0u

/* Truth tables over the inputs: 0 the mask stage, 1 the shift stage. */
#define BIT_LUT_INPUT0 0xAAAAu

/* The final shifts by slot 0. */
#define BIT_FINAL_SHL 1u
#define BIT_FINAL_SHR 2u
#define BIT_FINAL_ASR 3u
#define BIT_FINAL_ASR16 4u
#define BIT_FINAL_ASRMLB 5u
#define BIT_FINAL_ROL32 6u

/* The hardware constant register holding uValue, which must exist. */
static ISA_REGISTER HardwareConstant(COMPILER_STATE *psState, uint32_t uValue)
{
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
    EncodeDest(psState, psIn, 0, &psBit->DST0_REG);
    return psBit;
}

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

static void AssembleShift(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_BIT *psBit = BeginBit(psState, psIn, psHwInst, false);
    uint32_t eOpcode = psIn->eOpcode;
    if (eOpcode == IASRMLB) {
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
    psBit->CTRL0 = eOpcode == IASR8 || eOpcode == IASRMLB ? BIT_MSK_INPUT_SLOT2 : 0;
    psBit->CTRL1 = BIT_MSK_INPUT_SLOT1;
    psBit->CTRL2 = BIT_MSK_OP_BYPASS;
    psBit->CTRL4 = 0;
    psBit->CTRL5 = BIT_SH_OP_BYPASS;
    psBit->CTRL6 = BIT_LUT_DIRECT_SLOT2;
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

void AssembleBitInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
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
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not a bit-pipeline opcode this assembler builds");
    }
}
