/*
 * Instruction assembly of the move unit (ISA_CONV): moves between register
 * banks, coefficient elements and indexed register files, with a format
 * conversion on the way. A move names one side as indexed (CTRL0), may
 * update its index (CTRL1) and test it into predicate register 0 (OP, FLAG1);
 * SRC3 and SRC4 carry a format code and a register count.
 */
#include "backend/asm_emit.h"

#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/insttab.h"
#include "opt/movhw.h"
#include "regalloc/regalloc.h"

/* CTRL0: which side the index applies to. */
#define CONV_INDEX_NONE 0u
#define CONV_INDEX_SOURCE 1u
#define CONV_INDEX_DEST 2u

/* The index test of an indexed move that has none. */
#define ISA_MOV_TST_OP_NONE ISA_MOV_TST_OP_ECOUNT

/* Arguments of the indexed moves: the index register and the operand of its update or test. */
#define IDXRW_INDEX_ADDR_ARGINDEX 1u
#define IDXRW_INDEX_MOD_ARGINDEX 2u
#define MOVLOAD_INDEX_ADDR_ARGINDEX 1u
#define MOVLOAD_INDEX_MOD_ARGINDEX 2u
/* Destinations of the indexed moves: the updated index and the test's predicate. */
#define IDXRW_INDEX_DEST 1u
#define IDXRW_TEST_DEST 2u

/* Arguments of the register-array moves. */
#define REGARRAY_LOAD_INDEX_ARGINDEX 0u
#define REGARRAY_LOAD_SIZE_ARGINDEX 3u
#define REGARRAY_STORE_INDEX_ARGINDEX 2u

/* Arguments of IMOVHW. */
#define MOVHW_CONVERSION_ARGINDEX 0u
#define MOVHW_INDEX_ARGINDEX 1u
#define MOVHW_COUNT_ARGINDEX 2u
#define MOVHW_DATA_ARGINDEX 3u
/* eIndexType values: none, the source, the destination. */
#define MOVHW_INDEX_TYPE_COUNT 3u
/* The largest register count SRC4 takes as an immediate, plus one. */
#define CONV_IMM_COUNT_LIMIT 64u

#define ISA_CONV_FMT_ECOUNT 96u
#define PCK_DEST_FORMAT_COUNT 14u

/* SRC3's element-size code of an indexed register move, by the copy size in bytes. */
static bool IdxCopySizeCode(uint32_t uSizeInBytes, uint32_t *puCode)
{
    switch (uSizeInBytes) {
    case 4:
        *puCode = 0;
        return true;
    case 2:
        *puCode = 1;
        return true;
    case 1:
        *puCode = 2;
        return true;
    default:
        return false;
    }
}

static void EncodeConvOperands(COMPILER_STATE *psState, const ARG *psInDestArg,
                               const ARG *psInSrcArg, ISA_INST_CONV *psConv)
{
    QLU_ASSERT(psState, !(psInDestArg->uType == QLU_REGTYPE_COEFFICIENT &&
                          psInSrcArg->uType == QLU_REGTYPE_COEFFICIENT));
    EncodeRegisterOrCoeffElem(psState, psInDestArg, &psConv->COEFF_ELEM, &psConv->DST0_REG);
    EncodeRegisterOrCoeffElem(psState, psInSrcArg, &psConv->COEFF_ELEM, &psConv->SRC0_REG);
}

/* The record start every move shares: no index, no index update or test. */
static ISA_INST_CONV *BeginConv(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst,
                                bool bAlwaysExecuted = false)
{
    if (bAlwaysExecuted)
        BeginRecordAlwaysExecuted(psState, psIn, psHwInst, ISA_CONV);
    else
        BeginRecord(psState, psIn, psHwInst, ISA_CONV, false);
    ISA_INST_CONV *psConv = &psHwInst->sInst.u.sCONVInst;
    psConv->CTRL0 = CONV_INDEX_NONE;
    psConv->SRC1_REG = IsaNoRegister();
    psConv->CTRL1 = ISA_MOV_IDX_OP_NONE;
    psConv->SRC2_REG = IsaImmediate(0);
    psConv->FLAG1 = 0;
    return psConv;
}

static ISA_INST_CONV *EncodeConvMove(COMPILER_STATE *psState, const INST *psIn, const ARG *psSrcArg,
                                     HW_INST *psHwInst, bool bAlwaysExecuted = false)
{
    ISA_INST_CONV *psConv = BeginConv(psState, psIn, psHwInst, bAlwaysExecuted);
    QLU_ASSERT(psState, psIn->uDestCount > 0);
    EncodeConvOperands(psState, &psIn->asDest[0], psSrcArg, psConv);
    psConv->SRC3_REG = IsaImmediate(0);
    psConv->SRC4_REG = IsaImmediate(1);
    return psConv;
}

/* The index update and the index test of IIDXLOAD, IIDXSTORE and IMOVLOAD. */
static void EncodeIndexUpdateAndTest(COMPILER_STATE *psState, const INST *psIn,
                                     uint32_t uIndexAddrArg, uint32_t uIndexModArg,
                                     ISA_INST_CONV *psConv)
{
    const IDXRW_PARAMS *psParams = psIn->u.psIdxRW;
    bool bIdxOp = psParams->eIdxOperation != ISA_MOV_IDX_OP_NONE;
    bool bTest = psParams->eTestOperation != ISA_MOV_TST_OP_NONE;
    QLU_ASSERT(psState, psIn->uDestCount > IDXRW_TEST_DEST);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > uIndexModArg);
    if (bIdxOp || bTest)
        EncodeArg(psState, psIn, uIndexModArg, &psConv->SRC2_REG);
    if (bIdxOp) {
        QLU_ASSERT(psState,
                   EqualArgs(&psIn->asDest[IDXRW_INDEX_DEST], &psIn->asArg[uIndexAddrArg]));
        psConv->CTRL1 = psParams->eIdxOperation;
    } else {
        QLU_ASSERT(psState, psIn->asDest[IDXRW_INDEX_DEST].uType == QLU_REGTYPE_UNUSEDDEST);
    }
    if (bTest) {
        psConv->OP = psParams->eTestOperation;
        QLU_ASSERT(psState, psIn->asDest[IDXRW_TEST_DEST].uType == QLU_REGTYPE_HWPREDICATE);
        QLU_ASSERT(psState, psIn->asDest[IDXRW_TEST_DEST].uNumber == 0);
        psConv->FLAG1 = 1;
    } else {
        QLU_ASSERT(psState, psIn->asDest[IDXRW_TEST_DEST].uType == QLU_REGTYPE_UNUSEDDEST);
    }
    if (!bIdxOp && !bTest)
        QLU_ASSERT(psState, psIn->asArg[uIndexModArg].uType == QLU_REGTYPE_UNUSEDSOURCE);
}

static void AssembleIdxRW(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, GetArgumentCount(psIn) > IDXRW_INDEX_ADDR_ARGINDEX);
    ISA_INST_CONV *psConv = EncodeConvMove(psState, psIn, &psIn->asArg[0], psHwInst);
    if (psIn->eOpcode == IIDXLOAD) {
        psConv->CTRL0 = CONV_INDEX_SOURCE;
    } else {
        QLU_ASSERT(psState, psIn->eOpcode == IIDXSTORE);
        psConv->CTRL0 = CONV_INDEX_DEST;
    }
    EncodeArg(psState, psIn, IDXRW_INDEX_ADDR_ARGINDEX, &psConv->SRC1_REG);
    uint32_t uSizeCode = 0;
    bool bKnownSize = IdxCopySizeCode(psIn->u.psIdxRW->uCopySizeInBytes, &uSizeCode);
    QLU_ASSERT(psState, bKnownSize);
    psConv->SRC3_REG = IsaImmediate(uSizeCode);
    EncodeIndexUpdateAndTest(psState, psIn, IDXRW_INDEX_ADDR_ARGINDEX, IDXRW_INDEX_MOD_ARGINDEX,
                             psConv);
}

/* An indexed read of a whole bank: the index counts from the bank's register 0. */
static void AssembleMovLoad(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MOVLOAD_INDEX_ADDR_ARGINDEX);
    ARG sBankBase = MakeArg(psState, psIn->asArg[0].uType, 0);
    ISA_INST_CONV *psConv = EncodeConvMove(psState, psIn, &sBankBase, psHwInst);
    psConv->CTRL0 = CONV_INDEX_SOURCE;
    EncodeArg(psState, psIn, MOVLOAD_INDEX_ADDR_ARGINDEX, &psConv->SRC1_REG);
    psConv->SRC3_REG = IsaImmediate(0);
    EncodeIndexUpdateAndTest(psState, psIn, MOVLOAD_INDEX_ADDR_ARGINDEX, MOVLOAD_INDEX_MOD_ARGINDEX,
                             psConv);
}

/* The register-array moves address the temporaries from temporary 0 by an index. */
static ISA_INST_CONV *BeginRegArrayMove(COMPILER_STATE *psState, const INST *psIn,
                                        HW_INST *psHwInst, uint32_t uIndexArg, uint32_t eSide)
{
    ISA_INST_CONV *psConv = BeginConv(psState, psIn, psHwInst);
    psConv->CTRL0 = eSide;
    psConv->FLAG0 = 1;
    EncodeArg(psState, psIn, uIndexArg, &psConv->SRC1_REG);
    return psConv;
}

static void AssembleRegArrayLoad(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_CONV *psConv =
        BeginRegArrayMove(psState, psIn, psHwInst, REGARRAY_LOAD_INDEX_ARGINDEX, CONV_INDEX_SOURCE);
    EncodeDest(psState, psIn, 0, &psConv->DST0_REG);
    psConv->SRC0_REG = ISA_REGISTER{ISA_REGISTER_BANK_TEMP, 0};
    if (psIn->eOpcode == IOPCODE_87) {
        psConv->SRC4_REG = IsaImmediate(psIn->u.psWord->uWord);
        psConv->SRC3_REG = IsaImmediate(0);
        return;
    }
    /* A partial last register is still read whole. */
    psConv->SRC4_REG = IsaImmediate((psIn->u.psLdSt->uBurstLengthInBytes + 3) / 4);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > REGARRAY_LOAD_SIZE_ARGINDEX);
    switch (psIn->asArg[REGARRAY_LOAD_SIZE_ARGINDEX].uNumber) {
    case 1:
        psConv->SRC3_REG = IsaImmediate(2);
        break;
    case 2:
        psConv->SRC3_REG = IsaImmediate(1);
        break;
    default:
        psConv->SRC3_REG = IsaImmediate(0);
        break;
    }
}

static void AssembleRegArrayStore(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_CONV *psConv =
        BeginRegArrayMove(psState, psIn, psHwInst, REGARRAY_STORE_INDEX_ARGINDEX, CONV_INDEX_DEST);
    EncodeArg(psState, psIn, MEMSTORE_SOURCE_INDEX, &psConv->SRC0_REG);
    psConv->DST0_REG = ISA_REGISTER{ISA_REGISTER_BANK_TEMP, 0};
    if (psIn->eOpcode == IOPCODE_93) {
        psConv->SRC4_REG = IsaImmediate(psIn->u.psWord->uWord);
    } else {
        /* The store moves whole registers: a partial last register would be dropped. */
        uint32_t uSizeInBytes = psIn->u.psLdSt->uBurstLengthInBytes;
        QLU_ASSERT(psState, (uSizeInBytes % 4) == 0);
        psConv->SRC4_REG = IsaImmediate(uSizeInBytes / 4);
    }
    psConv->SRC3_REG = IsaImmediate(0);
}

static void AssembleMovHw(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    const MOVHW_PARAMS *psInParams = psIn->u.psMovHw;
    ISA_INST_CONV *psConv = BeginConv(psState, psIn, psHwInst);
    QLU_ASSERT(psState, psIn->uDestCount > 0);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > MOVHW_DATA_ARGINDEX);
    EncodeRegisterOrCoeffElem(psState, &psIn->asDest[0], &psConv->COEFF_ELEM, &psConv->DST0_REG);

    const ARG *psDataSrc = &psIn->asArg[MOVHW_DATA_ARGINDEX];
    if (psDataSrc->uType == QLU_REGTYPE_COEFFICIENT) {
        QLU_ASSERT(psState, (psDataSrc->uNumber % KVT_QLU_COEFFICIENT_SET_SIZE) == 0);
        /* The element the move starts at is a parameter, not part of the register number. */
        QLU_ASSERT(psState, psInParams->uCoeffOffset < KVT_QLU_COEFFICIENT_SET_SIZE);
        psConv->SRC0_REG = ISA_REGISTER{ISA_REGISTER_BANK_COEFF,
                                        psDataSrc->uNumber / KVT_QLU_COEFFICIENT_SET_SIZE};
        psConv->COEFF_ELEM = psInParams->uCoeffOffset;
    } else {
        EncodeArg(psState, psIn, MOVHW_DATA_ARGINDEX, &psConv->SRC0_REG);
    }

    QLU_ASSERT(psState, psInParams->eIndexType < MOVHW_INDEX_TYPE_COUNT);
    psConv->CTRL0 = psInParams->eIndexType;
    if (psInParams->eIndexType != CONV_INDEX_NONE)
        EncodeArg(psState, psIn, MOVHW_INDEX_ARGINDEX, &psConv->SRC1_REG);

    const ARG *psConversion = &psIn->asArg[MOVHW_CONVERSION_ARGINDEX];
    if (psConversion->uType == QLU_REGTYPE_IMMEDIATE) {
        uint32_t uCode = 0;
        bool bRet = DecodeMovConvFormat(psState, psIn, psConversion->uNumber, &uCode);
        QLU_ASSERT(psState, bRet);
        psConv->SRC3_REG = IsaImmediate(uCode);
    } else {
        EncodeArg(psState, psIn, MOVHW_CONVERSION_ARGINDEX, &psConv->SRC3_REG);
    }

    if (ArgIsUsed(psIn, MOVHW_COUNT_ARGINDEX)) {
        EncodeArg(psState, psIn, MOVHW_COUNT_ARGINDEX, &psConv->SRC4_REG);
    } else {
        bool bRet = psInParams->uRegCount < CONV_IMM_COUNT_LIMIT;
        QLU_ASSERT(psState, bRet == true);
        psConv->SRC4_REG = IsaImmediate(psInParams->uRegCount);
    }
}

/* The conversion codes of IPCK, by destination format: unscaled (round mode 1, other), scaled
 * (round mode 1, other); ISA_CONV_FMT_ECOUNT where the move unit has no such conversion. */
#define NO_FMT ISA_CONV_FMT_ECOUNT
static const struct {
    uint32_t aauCode[2][2]; /* [bScale][eRoundMode != 1] */
} asPackFormats[PCK_DEST_FORMAT_COUNT] = {
    /* clang-format off */
    {{{54, 53}, {NO_FMT, 59}}},
    {{{32, 31}, {NO_FMT, 41}}},
    {{{48, 47}, {NO_FMT, 57}}},
    {{{26, 25}, {NO_FMT, 39}}},
    {{{50, 49}, {NO_FMT, NO_FMT}}},
    {{{30, 29}, {NO_FMT, NO_FMT}}},
    {{{44, 43}, {NO_FMT, 55}}},
    {{{22, 21}, {NO_FMT, 37}}},
    {{{13, 12}, {NO_FMT, NO_FMT}}},
    {{{15, 14}, {NO_FMT, NO_FMT}}},
    {{{0, 0}, {NO_FMT, NO_FMT}}},
    {{{9, 9}, {NO_FMT, NO_FMT}}},
    {{{11, 10}, {NO_FMT, NO_FMT}}},
    {{{36, 35}, {NO_FMT, NO_FMT}}},
    /* clang-format on */
};
#undef NO_FMT

static void AssemblePack(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    uint32_t uSrcArg = psIn->eOpcode == IPCK ? 0 : 1;
    QLU_ASSERT(psState, psIn->uDestCount > 0);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > uSrcArg);
    ISA_INST_CONV *psConv = BeginConv(psState, psIn, psHwInst);
    EncodeConvOperands(psState, &psIn->asDest[0], &psIn->asArg[uSrcArg], psConv);
    if (psIn->eOpcode == IPCK) {
        const PCKTO_PARAMS *psPck = psIn->u.psPckTo;
        uint32_t eFormat = psPck->eDestFormat;
        QLU_ASSERT(psState, eFormat < PCK_DEST_FORMAT_COUNT);
        uint32_t eOutFormat =
            asPackFormats[eFormat].aauCode[psPck->bScale ? 1 : 0][psPck->eRoundMode == 1 ? 0 : 1];
        QLU_ASSERT(psState, eOutFormat < ISA_CONV_FMT_ECOUNT);
        psConv->SRC3_REG = IsaImmediate(eOutFormat);
        psConv->SRC4_REG = IsaImmediate(psPck->uChanCount);
    } else {
        EncodeArg(psState, psIn, 0, &psConv->SRC3_REG);
        psConv->SRC4_REG = IsaImmediate(psIn->u.psWord->uWord);
    }
}

void AssembleConvInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    switch (psIn->eOpcode) {
    case IMOV_MOVUNIT:
    case ILMREAD:
    case ILMWRITE: {
        QLU_ASSERT(psState, GetArgumentCount(psIn) > 0);
        EncodeConvMove(psState, psIn, &psIn->asArg[0], psHwInst);
        break;
    }
    case IMOVTOEMC:
    case IMOVFROMEMC: {
        QLU_ASSERT(psState, GetArgumentCount(psIn) > 0);
        EncodeConvMove(psState, psIn, &psIn->asArg[0], psHwInst, true);
        break;
    }
    case IIDXLOAD:
    case IIDXSTORE:
        AssembleIdxRW(psState, psIn, psHwInst);
        break;
    case IOPCODE_11:
        AssembleMovLoad(psState, psIn, psHwInst);
        break;
    case IOPCODE_87:
    case IOPCODE_88:
    case IOPCODE_89:
        AssembleRegArrayLoad(psState, psIn, psHwInst);
        break;
    case IOPCODE_93:
    case IOPCODE_94:
    case IOPCODE_95:
        AssembleRegArrayStore(psState, psIn, psHwInst);
        break;
    case IMOVHW:
        AssembleMovHw(psState, psIn, psHwInst);
        break;
    case IPCK:
    case IPROGPACK:
        AssemblePack(psState, psIn, psHwInst);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no move-unit operation for this opcode");
    }
}
