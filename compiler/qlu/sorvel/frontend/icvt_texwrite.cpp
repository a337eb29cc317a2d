/*
 * Image stores. A texel is stored in two steps: the address instruction
 * turns the image state and the coordinates into a texel address and an
 * out-of-bounds predicate, and the texel store writes the data there unless
 * the predicate is set. In between the data may be packed into the image's
 * format, with a packing selector the program gives or one chosen at run
 * time from the format code the address carries.
 */
#include <vector>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

/* TEXWRITE sources (the coordinates, source 0, are read by the address instruction). */
const uint32_t TEXWRITE_DATA_SRC = 1u;
const uint32_t TEXWRITE_STATE_SRC = 3u;
const uint32_t TEXWRITE_SAMPLE_SRC = 4u;
const uint32_t TEXWRITE_SELECTOR_SRC = 5u;
const uint32_t TEXWRITE_MODE_SRC = 6u;

/* Modes: as it is, with the program's selector, with the selector of the image's format, and
 * with the program's selector unless it is all ones. */
const uint32_t TEXWRITE_MODE_DIRECT = 0u;
const uint32_t TEXWRITE_MODE_SELECTOR = 1u;
const uint32_t TEXWRITE_MODE_FORMAT = 2u;
const uint32_t TEXWRITE_MODE_SELECTOR_OR_FORMAT = 3u;
const uint32_t TEXWRITE_SELECTOR_FROM_FORMAT = 0xFFFFFFFFu;

/* The image's format code: bits 18-25 of the address's second word. */
const uint32_t TEXEL_FORMAT_CODE_MASK = 0x3FC0000u;
const uint32_t TEXEL_FORMAT_CODE_SHIFT = 18u;

/* One format code and the selector its texels are packed with: pack format and, shifted by
 * 16, the channel order. A row that shares the next row's selector has bShared set. */
struct TEXEL_FORMAT_ROW {
    uint32_t uFormatCode;
    bool bShared;
    uint32_t uPackFormat;
    uint32_t uChannelOrder;
};

#define ROW(code, pack, order)                                                                     \
    {                                                                                              \
        code, false, pack, order                                                                   \
    }
#define SHARED(code)                                                                               \
    {                                                                                              \
        code, true, 0, 0                                                                           \
    }

const TEXEL_FORMAT_ROW g_asF32Formats[] = {
    SHARED(18),         SHARED(34),          ROW(47, 0, 0x3210),  SHARED(11),
    SHARED(17),         ROW(28, 15, 0x3210), ROW(61, 13, 0x3210), ROW(27, 13, 0x3210),
    ROW(46, 7, 0x3210), SHARED(24),          SHARED(35),          ROW(48, 49, 0x3210),
    SHARED(9),          SHARED(15),          ROW(29, 57, 0x3210), SHARED(0),
    SHARED(7),          ROW(12, 59, 0x3210), ROW(14, 55, 0x3210), ROW(58, 55, 0x3120),
    ROW(5, 58, 0x3012), SHARED(25),          SHARED(36),          ROW(49, 29, 0x3210),
    SHARED(10),         SHARED(16),          ROW(30, 39, 0x3210), SHARED(1),
    SHARED(8),          ROW(13, 41, 0x3210),
};
const TEXEL_FORMAT_ROW g_asU32Formats[] = {
    SHARED(24),          SHARED(35),          ROW(48, 0, 0x3210),  SHARED(9),
    SHARED(15),          ROW(29, 87, 0x3210), SHARED(0),           SHARED(7),
    ROW(12, 88, 0x3210), ROW(14, 86, 0x3210), ROW(58, 86, 0x3120),
};
const TEXEL_FORMAT_ROW g_asI32Formats[] = {
    SHARED(25),          SHARED(36), ROW(49, 0, 0x3210), SHARED(10),          SHARED(16),
    ROW(30, 68, 0x3210), SHARED(1),  SHARED(8),          ROW(13, 69, 0x3210),
};

#undef ROW
#undef SHARED

[[noreturn]] void Refuse(COMPILER_STATE *psState, const char *pszMessage)
{
    QLU_ABORT(psState, UF_ERR_GENERIC, pszMessage);
}

void ReadTexelData(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                   ARG asData[4])
{
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[TEXWRITE_DATA_SRC], uChan,
                             &asData[uChan], false, NULL, false);
}

/* The data read and packed with the selector, then stored. */
void PackAndStore(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                  const ARG *psSelector, const ARG asAddr[2])
{
    ARG asData[4], asPacked[4];
    ReadTexelData(psState, psBlock, psInst, asData);
    for (ARG &sPacked : asPacked)
        sPacked = MakeNewTempArg(psState);
    EmitProgPack(psState, psBlock, 4, asData, psSelector, asPacked);
    EmitStoreTexel(psState, psBlock, psInst, asAddr, asPacked, NULL, false);
}

/* From psBlock: the selector chosen by the image's format code, then the packed store; a code of
 * no row stores nothing. Every path ends in psJoin. */
void EmitFormatSwitch(COMPILER_STATE *psState, CFG *psCfg, CODEBLOCK *psBlock,
                      const UNIFLEX_INPUT_INST *psInst, const ARG asAddr[2], CODEBLOCK *psJoin)
{
    const TEXEL_FORMAT_ROW *asRows;
    uint32_t uRowCount;
    switch (psInst->asSrc[TEXWRITE_DATA_SRC].eFormat) {
    case UF_REGFORMAT_F32:
        asRows = g_asF32Formats;
        uRowCount = (uint32_t)ARRAY_SIZE(g_asF32Formats);
        break;
    case UF_REGFORMAT_U32:
        asRows = g_asU32Formats;
        uRowCount = (uint32_t)ARRAY_SIZE(g_asU32Formats);
        break;
    case UF_REGFORMAT_I32:
        asRows = g_asI32Formats;
        uRowCount = (uint32_t)ARRAY_SIZE(g_asI32Formats);
        break;
    default:
        Refuse(psState, "Unhandled UF_REGFORMAT for eDataFormat");
    }
    ARG sCode = MakeNewTempArg(psState), sMasked = MakeNewTempArg(psState);
    ARG sMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, TEXEL_FORMAT_CODE_MASK);
    ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, TEXEL_FORMAT_CODE_SHIFT);
    EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sMasked, &asAddr[1], &sMask);
    EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &sCode, &sMasked, &sShift);

    /* Successor 0 is the join, where a format of no row goes; then one block per selector. */
    ARG sSelector = MakeNewTempArg(psState);
    CODEBLOCK *psStore = AllocateBlock(psState, psCfg);
    std::vector<CODEBLOCK *> apsSuccs = {psJoin};
    std::vector<uint32_t> auCaseValues, auCaseSuccIdx;
    for (uint32_t uRow = 0; uRow < uRowCount; uRow++) {
        auCaseValues.push_back(asRows[uRow].uFormatCode);
        auCaseSuccIdx.push_back((uint32_t)apsSuccs.size());
        if (asRows[uRow].bShared)
            continue;
        CODEBLOCK *psCase = AllocateBlock(psState, psCfg);
        ARG sValue = MakeArg(psState, QLU_REGTYPE_IMMEDIATE,
                             asRows[uRow].uPackFormat | (asRows[uRow].uChannelOrder << 16));
        EmitInst1Src(psState, psCase, NULL, NULL, IMOV, &sSelector, &sValue);
        SetBlockUncond(psState, psCase, psStore);
        apsSuccs.push_back(psCase);
    }
    SetBlockSwitch(psState, psBlock, (uint32_t)apsSuccs.size(), apsSuccs.data(), &sCode,
                   UF_REGFORMAT_U32, false, 0, (uint32_t)auCaseValues.size(), auCaseValues.data(),
                   auCaseSuccIdx.data());
    PackAndStore(psState, psStore, psInst, &sSelector, asAddr);
    SetBlockUncond(psState, psStore, psJoin);
}

} // namespace

void EmitProgPack(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount, const ARG *asIn,
                  const ARG *psSelector, ARG *asOut)
{
    INST *psPack = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psPack, IPROGPACK, uCount);
    SetArgumentCount(psState, psPack, uCount + 1);
    SetSrcFromArg(psState, psPack, 0, psSelector);
    for (uint32_t u = 0; u < uCount; u++) {
        SetSrcFromArg(psState, psPack, u + 1, &asIn[u]);
        SetDestFromArg(psState, psPack, u, &asOut[u]);
    }
    psPack->u.psWord->uWord = uCount;
    AppendInst(psState, psBlock, psPack);
}

void ConvertTexWrite(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        Refuse(psState, "TEXWRITE cannot be predicated");
    const UNIFLEX_REGISTER *psMode = &psInst->asSrc[TEXWRITE_MODE_SRC];
    if (psMode->eType != UFREG_TYPE_IMMEDIATE)
        Refuse(psState, "TEXWRITE MODE source must be immediate");
    uint32_t uMode = psMode->uNum;
    if (uMode > TEXWRITE_MODE_SELECTOR_OR_FORMAT)
        Refuse(psState, "Invalid TEXWRITE MODE source");

    CFG *psCfg = &psCtx->psFunc->sCfg;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asData[4], sSelector;
    if (uMode == TEXWRITE_MODE_DIRECT) {
        ReadTexelData(psState, psBlock, psInst, asData);
    } else if (uMode != TEXWRITE_MODE_FORMAT) {
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[TEXWRITE_SELECTOR_SRC], 0, &sSelector,
                             false, NULL, false);
        if (uMode == TEXWRITE_MODE_SELECTOR) {
            ARG asIn[4];
            ReadTexelData(psState, psBlock, psInst, asIn);
            for (ARG &sData : asData)
                sData = MakeNewTempArg(psState);
            EmitProgPack(psState, psBlock, 4, asIn, &sSelector, asData);
        }
    }

    ARG asAddr[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    ARG sOutside = MakeNewPredicateArg(psState);
    EmitTexelAddress(psState, psBlock, psInst, &psInst->asSrc[TEXWRITE_STATE_SRC],
                     &psInst->asSrc[TEXWRITE_SAMPLE_SRC], asAddr, &sOutside);

    /* Texels outside the image are not stored. */
    CODEBLOCK *psStore = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    SetBlockConditional(psState, psBlock, &sOutside, psJoin, psStore, false);
    switch (uMode) {
    case TEXWRITE_MODE_DIRECT:
    case TEXWRITE_MODE_SELECTOR:
        EmitStoreTexel(psState, psStore, psInst, asAddr, asData, NULL, false);
        SetBlockUncond(psState, psStore, psJoin);
        break;
    case TEXWRITE_MODE_FORMAT:
        EmitFormatSwitch(psState, psCfg, psStore, psInst, asAddr, psJoin);
        break;
    default: {
        ARG sAllOnes = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, TEXWRITE_SELECTOR_FROM_FORMAT);
        ARG sFromFormat;
        EmitTestToNewPredicate(psState, psStore, NULL, NULL, &sFromFormat, IICOMP32, TEST_TYPE_EQ,
                               &sSelector, &sAllOnes);
        CODEBLOCK *psByFormat = AllocateBlock(psState, psCfg);
        CODEBLOCK *psBySelector = AllocateBlock(psState, psCfg);
        SetBlockConditional(psState, psStore, &sFromFormat, psByFormat, psBySelector, false);
        EmitFormatSwitch(psState, psCfg, psByFormat, psInst, asAddr, psJoin);
        PackAndStore(psState, psBySelector, psInst, &sSelector, asAddr);
        SetBlockUncond(psState, psBySelector, psJoin);
        break;
    }
    }
    psCtx->psBlock = psJoin;
}
