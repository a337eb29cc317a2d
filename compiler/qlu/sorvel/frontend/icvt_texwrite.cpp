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
void EmitFormatSwitch(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                      const ARG asAddr[2], CODEBLOCK *psJoin)
{
    ARG sSelector = MakeNewTempArg(psState);
    CODEBLOCK *psStore = EmitImageFormatSelector(
        psState, psBlock, &asAddr[1], psInst->asSrc[TEXWRITE_DATA_SRC].eFormat, &sSelector, psJoin);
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
        EmitFormatSwitch(psState, psStore, psInst, asAddr, psJoin);
        break;
    default: {
        ARG sAllOnes = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, TEXWRITE_SELECTOR_FROM_FORMAT);
        ARG sFromFormat;
        EmitTestToNewPredicate(psState, psStore, NULL, NULL, &sFromFormat, IICOMP32, TEST_TYPE_EQ,
                               &sSelector, &sAllOnes);
        CODEBLOCK *psByFormat = AllocateBlock(psState, psCfg);
        CODEBLOCK *psBySelector = AllocateBlock(psState, psCfg);
        SetBlockConditional(psState, psStore, &sFromFormat, psByFormat, psBySelector, false);
        EmitFormatSwitch(psState, psByFormat, psInst, asAddr, psJoin);
        PackAndStore(psState, psBySelector, psInst, &sSelector, asAddr);
        SetBlockUncond(psState, psBySelector, psJoin);
        break;
    }
    }
    psCtx->psBlock = psJoin;
}
