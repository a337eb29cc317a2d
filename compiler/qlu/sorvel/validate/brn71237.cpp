/*
 * The accumulation-buffer output erratum: when the output registers of a
 * pixel shader are written by different instructions, all of them are to be
 * written again together at one place. With a per-sample first phase and no
 * first-phase request the shader only records that its outputs are written
 * apart, for the driver to work around.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/optpasses.h"
#include "opt/psb.h"
#include "opt/reggroup.h"
#include "usedef.h"
#include "validate/validate.h"

/* The instruction that defines the register (NULL when none does, an input binding being its
 * definition); false when several do, as they may out of SSA form. */
static bool SingleWriter(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber,
                         const INST **ppsWriter)
{
    *ppsWriter = NULL;
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, eType, uNumber);
    if (psChain == NULL)
        return true;
    const USEDEF *psDef = NULL;
    for (const USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        if (!UseDefIsDef(psRecord))
            continue;
        if (psDef != NULL)
            return false;
        psDef = psRecord;
    }
    if (psDef != NULL && psDef->eType == DEF_TYPE_INST)
        *ppsWriter = psDef->u.psInst;
    return true;
}

/*
 * Where the outputs are written again: the start of the pixel-rate program when the last phase
 * runs per pixel; otherwise the end of the block that leads into the sample-rate phase (the
 * phase split is made first when the program is still in one piece).
 */
static void FindRewritePlace(COMPILER_STATE *psState, CODEBLOCK **ppsBlock, INST **ppsBefore)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    FUNC *psPixelMain = GetProgramFunction(psState, PROGRAM_MAIN);
    if (psPS->eLastPhaseMode == QLU_MSAA_MODE_PIXEL) {
        QLU_ASSERT(psState, psState->psMainLastFragment == psPixelMain);
        QLU_ASSERT(psState, psPixelMain != NULL && psPixelMain->eProgram == PROGRAM_MAIN);
        *ppsBlock = psPixelMain->sCfg.psEntry;
        *ppsBefore = GetFirstInst(*ppsBlock);
        return;
    }
    if ((psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) == 0) {
        QLU_ASSERT(psState, psState->psMainFirstFragment == psState->psMainLastFragment);
        CFG *psCfg = &psState->psMainFirstFragment->sCfg;
        CODEBLOCK *psOldEntry = psCfg->psEntry;
        CODEBLOCK *psNewEntry = AllocateBlock(psState, psCfg);
        SetBlockUncond(psState, psNewEntry, psOldEntry);
        psCfg->psEntry = psNewEntry;
        InsertPhaseSplit(psState, psOldEntry, psPS->eLastPhaseMode);
        psPixelMain = GetProgramFunction(psState, PROGRAM_MAIN);
    }
    QLU_ASSERT(psState, psPixelMain != NULL && psPixelMain->eProgram == PROGRAM_MAIN);
    CODEBLOCK *psPixelExit = psPixelMain->sCfg.psExit;
    GetPhaseChangeInst(psState, psPixelExit);
    QLU_ASSERT(psState, psPixelExit->uNumPreds == 1);
    QLU_ASSERT(psState, psPixelExit != psPixelMain->sCfg.psEntry);
    CODEBLOCK *psPred = psPixelExit->asPreds[0].psDest;
    QLU_ASSERT(psState, psPred->uNumSuccs == 1);
    *ppsBlock = psPred;
    *ppsBefore = NULL;
}

/*
 * A blend that writes the output register with the value it already holds: no source colour,
 * all of the destination's. Every channel keeps the destination's value, alpha included; taking
 * the source's alpha would write the undefined value the blend's source holds.
 */
static void SetKeepDestinationBlend(PSB_BLEND_PARAMS *psParams)
{
    psParams->uMode = PSB_BLEND_MODE_REWRITE;
    psParams->ePOutFmt = FLOAT_FMT_UNORM8;
    PIXEL_BLEND *psBlend = &psParams->sBlend;
    psBlend->eColourOperation = QLU_ALPHA_BLEND_OPERATION_ADD;
    psBlend->eAlphaOperation = QLU_ALPHA_BLEND_OPERATION_ADD;
    psBlend->sSrcColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    psBlend->sSrcAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
    psBlend->sDestColourFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    psBlend->sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
    psBlend->uBlendMode = 0;
    psParams->uChanCount = 4;
    psParams->bFlag = 0;
    psParams->bLast = 0;
    psParams->bUnreadSrcChans = 0;
}

void RewriteAccumBufferOutputsTogether(COMPILER_STATE *psState)
{
    const FIXED_REG *psAccBufOut = psState->sShader.psPS->psOutAccumBufferFixedReg;
    CODEBLOCK *psBlock;
    INST *psBefore;
    FindRewritePlace(psState, &psBlock, &psBefore);
    ARG sUndefined = MakeNewTempArg(psState);
    EmitInst0Src(psState, psBlock, NULL, psBefore, IUNINIT, &sUndefined);
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount; uReg++) {
        ARG sOut;
        InitArg(&sOut);
        sOut.uType = psAccBufOut->uVRegType;
        sOut.uNumber = psAccBufOut->auVRegNum[uReg];
        INST *psBlend = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psBlend, IPSB_BLEND, 3);
        SetDestFromArg(psState, psBlend, 0, &sOut);
        SetDestUnused(psState, psBlend, 1);
        SetDest(psState, psBlend, 2, QLU_REGTYPE_DUMMY, 0);
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psBlend); uArg++)
            SetSrcUnused(psState, psBlend, uArg);
        SetSrcFromArg(psState, psBlend, PSB_BLEND_ARG_SRC, &sUndefined);
        SetSrcFromArg(psState, psBlend, PSB_BLEND_ARG_POUT, &sOut);
        SetKeepDestinationBlend(psBlend->u.psPsbBlend);
        InsertInstBefore(psState, psBlock, psBlend, psBefore);
        RestrictOperandHwRegMask(psState, psBlend, true, 0, 1);
    }
}

void ApplyBRN71237Workaround(COMPILER_STATE *psState)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL ||
        (psState->uCompilerFlags & UF_MSAA_RT) == 0)
        return;
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    const FIXED_REG *psAccBufOut = psPS != NULL ? psPS->psOutAccumBufferFixedReg : NULL;
    if (psAccBufOut == NULL)
        return;
    bool bApart = false;
    const INST *psFirstWriter = NULL;
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount && !bApart; uReg++) {
        const INST *psWriter;
        if (!SingleWriter(psState, psAccBufOut->uVRegType, psAccBufOut->auVRegNum[uReg], &psWriter))
            bApart = true;
        else if (uReg == 0)
            psFirstWriter = psWriter;
        else
            bApart = psWriter != psFirstWriter;
    }
    if (!bApart)
        return;
    if (psPS->eFirstPhaseMode != QLU_MSAA_MODE_PIXEL &&
        (psState->uCompilerFlags2 & UF2_FIRST_PHASE) == 0) {
        psState->uFlags |= QLU_FLAGS_OUTPUTS_WRITTEN_APART;
        return;
    }
    RewriteAccumBufferOutputsTogether(psState);
}
