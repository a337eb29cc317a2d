/*
 * Instruction assembly: the operand conversions every emitter shares.
 * Nothing here repairs an operand: one that register allocation or an
 * earlier pass should have replaced ends the compile with its check.
 */
#include "backend/asm.h"

#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"
#include "usedef.h"

/* Hardware bank of each intermediate register type that has one. */
static bool BankOfRegisterType(uint32_t uType, uint32_t *peBank)
{
    switch (uType) {
    case QLU_REGTYPE_VERTEX_INPUT:
        *peBank = ISA_REGISTER_BANK_VTXIN;
        return true;
    case QLU_REGTYPE_COEFFICIENT:
        *peBank = ISA_REGISTER_BANK_COEFF;
        return true;
    case QLU_REGTYPE_SHARED:
        *peBank = ISA_REGISTER_BANK_SHARED;
        return true;
    case QLU_REGTYPE_PIXEL_OUTPUT:
        *peBank = ISA_REGISTER_BANK_PIXOUT;
        return true;
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        *peBank = ISA_REGISTER_BANK_SPECIAL_CONST;
        return true;
    case QLU_REGTYPE_SPECIAL_REGISTER:
        *peBank = ISA_REGISTER_BANK_SPECIAL_REG;
        return true;
    case QLU_REGTYPE_INTERNAL:
        *peBank = ISA_REGISTER_BANK_INTERNAL;
        return true;
    case QLU_REGTYPE_SLOT:
        *peBank = ISA_REGISTER_BANK_SLOT;
        return true;
    case QLU_REGTYPE_HWTEMP:
        *peBank = ISA_REGISTER_BANK_TEMP;
        return true;
    case QLU_REGTYPE_LOCAL_MEM:
        *peBank = ISA_REGISTER_BANK_LOCALMEM;
        return true;
    case QLU_REGTYPE_IMMEDIATE:
        *peBank = ISA_REGISTER_BANK_IMM;
        return true;
    case QLU_REGTYPE_EMC:
        *peBank = ISA_REGISTER_BANK_EMC;
        return true;
    default:
        return false;
    }
}

void EncodeIsaRegister(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber,
                       ISA_REGISTER *psOut)
{
    uint32_t eBank = ISA_REGISTER_BANK_NONE;
    bool bHasBank = BankOfRegisterType(uType, &eBank);
    QLU_ASSERT(psState, bHasBank);
    psOut->eBank = eBank;
    psOut->uOffset = uNumber;
}

void EncodeCoeffSet(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber, ISA_REGISTER *psOut)
{
    QLU_ASSERT(psState, uType == QLU_REGTYPE_COEFFICIENT);
    QLU_ASSERT(psState, (uNumber % KVT_QLU_COEFFICIENT_SET_SIZE) == 0);
    psOut->eBank = ISA_REGISTER_BANK_COEFF;
    psOut->uOffset = uNumber / KVT_QLU_COEFFICIENT_SET_SIZE;
}

void EncodeRegisterOrCoeffElem(COMPILER_STATE *psState, const ARG *psIn, uint32_t *puElem,
                               ISA_REGISTER *psOut)
{
    if (psIn->uType != QLU_REGTYPE_COEFFICIENT) {
        EncodeIsaRegister(psState, psIn->uType, psIn->uNumber, psOut);
        return;
    }
    psOut->eBank = ISA_REGISTER_BANK_COEFF;
    psOut->uOffset = psIn->uNumber / KVT_QLU_COEFFICIENT_SET_SIZE;
    *puElem = psIn->uNumber % KVT_QLU_COEFFICIENT_SET_SIZE;
}

static bool NoPredicate(COMPILER_STATE *, const INST *psIn)
{
    return psIn->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

void EncodeExecCond(COMPILER_STATE *psState, const INST *psIn, uint32_t *peExecCond)
{
    if (GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE)) {
        QLU_ASSERT(psState, NoPredicate(psState, psIn));
        *peExecCond = ISA_EXEC_COND_ALWAYS;
        return;
    }
    if (NoPredicate(psState, psIn)) {
        *peExecCond = ISA_EXEC_COND_UNPREDICATED;
        return;
    }
    QLU_ASSERT(psState, psIn->sPredSrc.uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->sPredSrc.uNumber == 0);
    *peExecCond =
        GetBit(psIn->auFlag, INST_PRED_NEG) ? ISA_EXEC_COND_PRED0_FALSE : ISA_EXEC_COND_PRED0_TRUE;
}

void EncodeSelectExecCond(COMPILER_STATE *psState, const INST *psIn, uint32_t *peExecCond)
{
    if (psIn->eOpcode != IBROADCAST) {
        EncodeExecCond(psState, psIn, peExecCond);
        return;
    }
    QLU_ASSERT(psState, psIn->uArgumentCount > 1);
    QLU_ASSERT(psState, psIn->asArg[1].uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->asArg[1].uNumber == 0);
    QLU_ASSERT(psState, NoPredicate(psState, psIn));
    QLU_ASSERT(psState, GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE) == 0);
    *peExecCond = ISA_EXEC_COND_PRED0_TRUE;
}

bool RegisterHasNoLiveBytesFrom(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByte)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    /* Bytes from 4 up do not exist: nothing of them can be live. */
    uint32_t uFromMask = uByte < 4 ? (0xFu << uByte) & 0xFu : 0u;
    return (UseDefChainGetLiveChanMask(psState, psChain) & uFromMask) == 0;
}

ARG EmitStateFieldNonZeroTest(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                              const ARG asStateWords[2], const ARG *psPred, uint32_t uFieldPos,
                              uint32_t uFieldMask)
{
    ARG sField = MakeNewTempArg(psState);
    EmitExtractStateField(psState, psBlock, NULL, &sField, asStateWords, uFieldPos, uFieldMask);

    ARG sResult = MakeNewPredicateArg(psState);
    ARG sZero;
    InitArg(&sZero);
    sZero.uType = QLU_REGTYPE_IMMEDIATE;
    sZero.uNumber = 0;
    INST *psTest =
        EmitInst2Src(psState, psBlock, NULL, psBefore, IUCOMP32, &sResult, &sField, &sZero);
    SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
    if (psPred->uType != QLU_REGTYPE_DUMMY) {
        /* Where the old predicate already holds, the comparison keeps it. */
        SetInstPredicate(psState, psTest, psPred, true);
        SetOldDest(psState, psTest, 0, psPred);
    }
    return sResult;
}
