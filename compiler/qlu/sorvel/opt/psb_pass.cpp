/*
 * The pixel-output pass of pixel programs: after instruction selection, every IPSB_BLEND is made
 * readable by the blend unit (its source pairs are consecutive registers of banks the unit reads,
 * a pair whose first register is not needed still names the register before the second), each
 * pixel-output write is ordered after the blends that read the destination value it overwrites,
 * and the moves and F16 element merges left behind are folded away.
 *
 * The arithmetic that computes a blend in shader code is not turned into IPSB_BLEND
 * instructions here yet: such a program keeps its writes and its arithmetic, which compute the
 * same colours.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/psb.h"
#include "opt/reggroup.h"
#include "usedef.h"

namespace {

/* Registers a source pair of an IPSB_BLEND spans. */
const uint32_t BLEND_PAIR_SIZE = 2u;

/* The live bytes of one F16 element of a register. */
uint32_t ElementBytes(uint32_t uElement)
{
    return uElement == 0 ? 0x3u : 0xCu;
}

/* Makes the pair starting at uFirstSrc something the blend unit can read. */
void LegaliseBlendSourcePair(COMPILER_STATE *psState, INST *psInst, uint32_t uFirstSrc)
{
    ARG *psFirstSrc = &psInst->asArg[uFirstSrc];
    ARG *psLastSrc = &psInst->asArg[uFirstSrc + 1];
    if (psFirstSrc->uType == QLU_REGTYPE_UNUSEDSOURCE &&
        psLastSrc->uType == QLU_REGTYPE_UNUSEDSOURCE)
        return;

    for (uint32_t uSrc = uFirstSrc; uSrc < uFirstSrc + BLEND_PAIR_SIZE; uSrc++) {
        ARG sSrc = psInst->asArg[uSrc];
        if (sSrc.uType == QLU_REGTYPE_UNUSEDSOURCE || CanUseSrcArg(psState, psInst, uSrc, &sSrc))
            continue;
        /* The constant colour comes from registers the blend unit always reads. */
        QLU_ASSERT(psState, uFirstSrc != PSB_BLEND_ARG_CONST);
        ARG sTemp = MakeNewTempArg(psState);
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sTemp, &sSrc);
        SetSrcFromArg(psState, psInst, uSrc, &sTemp);
    }

    /* The unit reads a pair from its first register: a pair holding only its second register
     * must still name the one before it. */
    if (psFirstSrc->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        ARG sFirst = *psLastSrc;
        if (psLastSrc->uType != QLU_REGTYPE_TEMP) {
            QLU_ASSERT(psState, psLastSrc->uType == QLU_REGTYPE_REGARRAY);
            QLU_ASSERT(psState, psLastSrc->uArrayOffset > 0);
            sFirst.uArrayOffset--;
        } else {
            REGISTER_GROUP *psLastGroup = FindRegisterGroup(psState, psLastSrc->uNumber);
            if (psLastGroup != NULL && psLastGroup->psPrev != NULL) {
                sFirst = MakeArg(psState, QLU_REGTYPE_TEMP, psLastGroup->psPrev->uRegister);
            } else {
                QLU_ASSERT(psState, psLastGroup == NULL || psLastGroup->psFixedReg == NULL);
                sFirst = MakeNewTempArg(psState);
                EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IUNINIT, &sFirst);
            }
        }
        SetSrcFromArg(psState, psInst, uFirstSrc, &sFirst);
    }

    if (psLastSrc->uType != QLU_REGTYPE_UNUSEDSOURCE) {
        if (psFirstSrc->uType == QLU_REGTYPE_REGARRAY) {
            QLU_ASSERT(psState, psFirstSrc->uType == psLastSrc->uType);
            QLU_ASSERT(psState, psFirstSrc->uNumber == psLastSrc->uNumber);
            QLU_ASSERT(psState, (psFirstSrc->uArrayOffset + 1) == psLastSrc->uArrayOffset);
        } else {
            MakeRegisterGroupFromArgs(psState, psFirstSrc, BLEND_PAIR_SIZE, REG_GROUP_PRI_MANDATORY,
                                      0);
        }
    }

    for (uint32_t uSrc = uFirstSrc; uSrc < uFirstSrc + BLEND_PAIR_SIZE; uSrc++) {
        const ARG *psSrc = &psInst->asArg[uSrc];
        if (psSrc->uType == QLU_REGTYPE_TEMP)
            RestrictValidHwRegMask(psState, psSrc, GetValidSrcBankMask(psState, psInst, uSrc));
    }
}

void LegaliseBlendSources(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND);
    QLU_ASSERT(psState, GetArgumentCount(psInst) >= PSB_BLEND_ARG_POUT);
    LegaliseBlendSourcePair(psState, psInst, PSB_BLEND_ARG_SRC);
    LegaliseBlendSourcePair(psState, psInst, PSB_BLEND_ARG_CONST);
}

/*
 * A write of pixel-output register r overwrites the value that a blend earlier in the block
 * reads as its destination colour; the write depends on that blend's result so that the two
 * are not reordered.
 */
void AddPixelOutputDependency(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPSB_BLEND || psInst->eOpcode == IPOUTWRITE);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        uint32_t uRegNum;
        bool bPixelOutput = GetPixelOutputDestRegNum(psState, psDest, &uRegNum);
        QLU_ASSERT(psState, bPixelOutput);
        ARG sInput;
        PixelOutputFixedRegArg(psState, psDest, true, &sInput);
        if (sInput.uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, sInput.uType, sInput.uNumber);
        if (psChain == NULL)
            continue;
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (psUse->eType != USE_TYPE_SRC)
                continue;
            INST *psUseInst = psUse->u.psInst;
            if (psUseInst->eOpcode != IPSB_BLEND ||
                (psUse->uLocation != PSB_BLEND_ARG_POUT &&
                 psUse->uLocation != PSB_BLEND_ARG_POUT + 1) ||
                psUseInst->psBlock != psInst->psBlock || !InstIsBefore(psState, psUseInst, psInst))
                continue;
            QLU_ASSERT(psState, psUseInst->uDestCount == 1);
            uint32_t uDepSrc;
            if (psInst->eOpcode == IPSB_BLEND) {
                uDepSrc = PSB_BLEND_ARG_POUT_OUTDEP;
                QLU_ASSERT(psState, GetArgumentCount(psInst) > uDepSrc);
            } else {
                uDepSrc = POUTWRITE_OUTDEP_ARGINDEX;
                uint32_t uOldCount = GetArgumentCount(psInst);
                if (uOldCount < uDepSrc + 1) {
                    SetArgumentCount(psState, psInst, uDepSrc + 1);
                    for (uint32_t uArg = uOldCount; uArg <= uDepSrc; uArg++)
                        SetSrcUnused(psState, psInst, uArg);
                }
            }
            QLU_ASSERT(psState, psInst->asArg[uDepSrc].uType == QLU_REGTYPE_UNUSEDSOURCE);
            SetSrcFromArg(psState, psInst, uDepSrc, &psUseInst->asDest[0]);
            break;
        }
    }
}

/* The F16 destination element an IFOP writes, or QLU_UNDEF. */
uint32_t FOPDestElement(const INST *psInst)
{
    return psInst->u.psFOP->uDestElement;
}

/*
 * M = FMOV(element a of X') into element a, merged with X, where X is the other element of an
 * IFOP D that writes nothing else: D can write its result straight into M's register with X'
 * as its merge source, and M becomes a plain copy of X.
 */
void FoldF16ElementMove(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFOP);
    const FOP_PARAMS *psMove = psInst->u.psFOP;
    const FOP_SOURCE *psSrc2 = &psMove->asSrcMod[2];
    if (psMove->eOp != FOP_OP_FMOV || psMove->bSaturate || psMove->eTestOp0 != 0 ||
        psMove->eDestFormat != FLOAT_FMT_F16 || psSrc2->sMod.eFmt != FLOAT_FMT_F16 ||
        IsSourceModifierUsed(&psSrc2->sMod.sMod) || FOP_WritesMaskDest(psState, psInst))
        return;
    uint32_t uElement = psMove->uDestElement;
    if (uElement >= F16_PER_REGISTER || uElement != psSrc2->uElement)
        return;
    const ARG *psMerge = &psInst->asArg[FOP_MASKDEST_SOURCE_IDX];
    if (psMerge->uType != QLU_REGTYPE_TEMP)
        return;
    uint32_t uDefDest;
    INST *psDef = GetArgDefInstSamePredicate(psState, psInst, psMerge, &uDefDest);
    if (psDef == NULL || psDef->eOpcode != IFOP || uDefDest != FOP_DST0_DEST_IDX ||
        psDef->psBlock != psInst->psBlock)
        return;
    uint32_t uOther = 1u - uElement;
    if (FOPDestElement(psDef) != uOther ||
        psDef->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE ||
        GetLiveBytesInDest(psState, psDef, FOP_DST0_DEST_IDX) != ElementBytes(uOther))
        return;
    CFG_POINT sPoint = GetFoldPosition(psState, psDef, psInst);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return;
    ARG sX = psDef->asDest[FOP_DST0_DEST_IDX];
    ARG sSrc2 = psInst->asArg[2];
    SetSrcFromArg(psState, psDef, FOP_MASKDEST_SOURCE_IDX, &sSrc2);
    SetLiveBytesInDest(psState, psDef, FOP_DST0_DEST_IDX, 0xFu);
    MoveInstToPoint(psState, psDef, &sPoint);
    MoveInstToPoint(psState, psInst, &sPoint);
    SetOpcode(psState, psInst, IMOV);
    SetSrcFromArg(psState, psInst, 0, &sX);
}

void OfferMove(COMPILER_STATE *psState, INST *psInst, void *)
{
    PropagateMoveSource(psState, psInst, NULL);
}

} // namespace

bool GetPixelOutputDestRegNum(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puRegNum)
{
    if (psArg->uType == QLU_REGTYPE_PIXEL_OUTPUT) {
        *puRegNum = psArg->uNumber;
        return true;
    }
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psArg);
    if (sHwReg.eType == QLU_REGTYPE_PIXEL_OUTPUT) {
        QLU_ASSERT(psState, !sHwReg.bAnyRegNumber);
        *puRegNum = sHwReg.uNumber;
        return true;
    }
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return false;
    /* Before register groups carry the bindings, the binding's own use names the register. */
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != USE_TYPE_FIXEDREG && psUse->eType != DEF_TYPE_FIXEDREG)
            continue;
        const FIXED_REG *psFixedReg = psUse->u.psFixedReg;
        if (psFixedReg->sPReg.uType != QLU_REGTYPE_PIXEL_OUTPUT ||
            psFixedReg->sPReg.uNumber == QLU_UNDEF)
            continue;
        *puRegNum = psFixedReg->sPReg.uNumber + psUse->uLocation;
        return true;
    }
    return false;
}

void PixelOutputFixedRegArg(COMPILER_STATE *psState, const ARG *psPOutArg, bool bInput, ARG *psOut)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    uint32_t uRegNum = 0;
    bool bPixelOutput = GetPixelOutputDestRegNum(psState, psPOutArg, &uRegNum);
    QLU_ASSERT(psState, bPixelOutput);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    FIXED_REG *psPOutReg = bInput ? psPS->psInAccumBufferFixedReg : psPS->psOutAccumBufferFixedReg;
    QLU_ASSERT(psState, psPOutReg != NULL);
    QLU_ASSERT(psState, psPOutReg->sPReg.uType == QLU_REGTYPE_PIXEL_OUTPUT);
    QLU_ASSERT(psState, uRegNum >= psPOutReg->sPReg.uNumber);
    uint32_t uRegOffset = uRegNum - psPOutReg->sPReg.uNumber;
    /* An offset equal to the count would name the register past the binding's end. */
    QLU_ASSERT(psState, uRegOffset < psPOutReg->uConsecutiveRegsCount);
    MakeFixedRegArg(psState, psPOutReg, uRegOffset, psOut);
}

void GeneratePixelOutput(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    if (psPS == NULL || psPS->psOutAccumBufferFixedReg == NULL)
        return;
    ForEachInstWithOpcode(psState, IPSB_BLEND, LegaliseBlendSources, NULL);
    if (psPS->psInAccumBufferFixedReg != NULL) {
        ForEachInstWithOpcode(psState, IPSB_BLEND, AddPixelOutputDependency, NULL);
        ForEachInstWithOpcode(psState, IPOUTWRITE, AddPixelOutputDependency, NULL);
    }
    ForEachInstWithOpcode(psState, IMOV, OfferMove, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldF16ElementMove, NULL);
}
