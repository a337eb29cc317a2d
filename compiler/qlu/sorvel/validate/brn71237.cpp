/*
 * The accumulation-buffer output erratum: when the output registers of a
 * pixel shader are written by different instructions, all of them are to be
 * written again together at one place. With a per-sample first phase and no
 * first-phase request the shader only records that its outputs are written
 * apart, for the driver to work around.
 */
#include "check.h"
#include "compiler_state.h"
#include "ir/fixedreg.h"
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
