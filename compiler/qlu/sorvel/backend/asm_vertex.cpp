/*
 * Instruction assembly of the vertex-producing stages' fixed-function writes
 * (ISA_FEEDBACK): vertex emits and program ends, vertex-output writes and
 * tessellation-factor writes. None of them has a register source of its own
 * in the emit form, so the source fields start out empty.
 */
#include "backend/asm_emit.h"

#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/insttab.h"

/* OP values of the unit. */
#define FEEDBACK_OP_EMIT_BASE 14u /* plus the emit operation, 1 to 4 */
#define FEEDBACK_OP_END_VERTEX 19u
#define FEEDBACK_OP_WRITE 14u
#define FEEDBACK_OP_WRITE_LAST 20u
#define FEEDBACK_OP_TESS_END 18u

/* The emit operations past the three a geometry program writes itself. */
#define EMIT_OPERATION_END_GEOMETRY 4u
#define EMIT_OPERATION_END_VERTEX 5u

/* A vertex or domain program: each instance writes one vertex of its own. */
static bool IsSingleVertexUVSWShader(COMPILER_STATE *psState)
{
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    return eShaderType == QLU_SHADERTYPE_VERTEX || eShaderType == QLU_SHADERTYPE_DOMAIN;
}

/* The record with every source empty, its condition from the predicate, and its fences. */
static ISA_INST_FEEDBACK *BeginFeedback(COMPILER_STATE *psState, const INST *psIn,
                                        HW_INST *psHwInst)
{
    BeginRecord(psState, psIn, psHwInst, ISA_FEEDBACK, false);
    ISA_INST_FEEDBACK *psFb = &psHwInst->sInst.u.sFEEDBACKInst;
    psFb->SRC0_REG = IsaNoRegister();
    psFb->SRC1_REG = IsaNoRegister();
    psFb->SRC2_REG = IsaNoRegister();
    return psFb;
}

static void AssembleEmit(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IEMIT);
    ISA_INST_FEEDBACK *psFb = BeginFeedback(psState, psIn, psHwInst);
    const EMIT_PARAMS *psEmit = psIn->u.psEmit;
    if (psEmit->uStream != QLU_UNDEF) {
        QLU_ASSERT(psState, psIn->u.psEmit->eOperation == EMIT_OPERATION_EMIT ||
                                psIn->u.psEmit->eOperation == EMIT_OPERATION_EMIT_THEN_CUT ||
                                psIn->u.psEmit->eOperation == EMIT_OPERATION_CUT);
        psFb->CTRL0 = 0;
        psFb->CTRL1 = psEmit->uStream;
    }
    if (psEmit->eOperation >= EMIT_OPERATION_EMIT &&
        psEmit->eOperation <= EMIT_OPERATION_END_GEOMETRY) {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY);
        psFb->OP = FEEDBACK_OP_EMIT_BASE + psEmit->eOperation;
    } else if (psEmit->eOperation == EMIT_OPERATION_END_VERTEX) {
        QLU_ASSERT(psState, (psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) == 0);
        QLU_ASSERT(psState, IsSingleVertexUVSWShader(psState));
        psFb->OP = FEEDBACK_OP_END_VERTEX;
    } else {
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an emit of an unknown operation");
    }
}

/* A write's value (argument 0) and its offset or address (argument 1). */
static void EncodeWriteSources(COMPILER_STATE *psState, const INST *psIn, ISA_INST_FEEDBACK *psFb)
{
    EncodeArg(psState, psIn, 0, &psFb->SRC1_REG);
    EncodeArg(psState, psIn, 1, &psFb->SRC0_REG);
}

static void AssembleVertexOutputWrite(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FEEDBACK *psFb = BeginFeedback(psState, psIn, psHwInst);
    const FLAG_WORD_PARAMS *psParams = psIn->u.psFlagWord;
    if (psParams->bFlag) {
        /* The program's last write ends it: it must run for every instance. */
        QLU_ASSERT(psState, NoPredicate(psState, psIn));
        psFb->OP = FEEDBACK_OP_WRITE_LAST;
    } else {
        psFb->OP = FEEDBACK_OP_WRITE;
    }
    if (psParams->uWord != QLU_UNDEF)
        psFb->CTRL1 = psParams->uWord;
    EncodeWriteSources(psState, psIn, psFb);
}

static void AssembleTessellationWrite(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FEEDBACK *psFb = BeginFeedback(psState, psIn, psHwInst);
    const DEPFLAG_PARAMS *psTessW = psIn->u.psDepFlag;
    if (psTessW->bFlag) {
        if (psTessW->uWord == QLU_UNDEF) {
            /* Nothing more is written: the program just ends. */
            psFb->OP = FEEDBACK_OP_TESS_END;
            return;
        }
        psFb->OP = FEEDBACK_OP_WRITE_LAST;
    } else {
        QLU_ASSERT(psState, psIn->u.psDepFlag->uWord != QLU_UNDEF);
        psFb->OP = FEEDBACK_OP_WRITE;
    }
    EncodeWriteSources(psState, psIn, psFb);
}

void AssembleVertexFeedbackInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    switch (psIn->eOpcode) {
    case IEMIT:
        AssembleEmit(psState, psIn, psHwInst);
        break;
    case IUVSW_WRITE:
        AssembleVertexOutputWrite(psState, psIn, psHwInst);
        break;
    case ITESSW:
        AssembleTessellationWrite(psState, psIn, psHwInst);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not a vertex-stage write");
    }
}
