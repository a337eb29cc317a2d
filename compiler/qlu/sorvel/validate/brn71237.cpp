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

void ApplyBRN71237Workaround(COMPILER_STATE *psState)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL ||
        (psState->uCompilerFlags & UF_MSAA_RT) == 0)
        return;
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    const FIXED_REG *psAccBufOut = psPS != NULL ? psPS->psOutAccumBufferFixedReg : NULL;
    if (psAccBufOut == NULL)
        return;
    const INST *psFirstWriter = NULL;
    for (uint32_t uReg = 0; uReg < psAccBufOut->uConsecutiveRegsCount; uReg++) {
        uint32_t uDestIdx;
        const INST *psWriter = GetRegisterDefInst(psState, psAccBufOut->uVRegType,
                                                  psAccBufOut->auVRegNum[uReg], &uDestIdx);
        if (uReg == 0) {
            psFirstWriter = psWriter;
            continue;
        }
        if (psWriter == psFirstWriter)
            continue;
        if (psPS->eFirstPhaseMode != QLU_MSAA_MODE_PIXEL &&
            (psState->uCompilerFlags2 & UF2_FIRST_PHASE) == 0) {
            psState->uFlags |= QLU_FLAGS_OUTPUTS_WRITTEN_APART;
            return;
        }
        RewriteAccumBufferOutputsTogether(psState);
        return;
    }
}
