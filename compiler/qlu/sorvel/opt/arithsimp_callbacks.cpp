/*
 * Simplifier callbacks of the packing, local-memory atomic, iteration and
 * 32-to-16-bit unpack instructions. Each rewrites its instruction in place
 * when a constant operand or the way the result is read makes a simpler form
 * exact, and otherwise leaves it alone.
 */
#include "check.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/simplifiers.h"

/* Sources of IFITERATION and IFITERATIONP: the coefficient-set index and the three coefficients
 * of the set, each an element of a register array; a set is three consecutive elements. */
#define ITERATION_COEFFSET_SRCIDX 2u
#define ITERATION_FIRST_COEFF_SRCIDX 8u
#define ITERATION_COEFF_COUNT 3u

void SimplifyProgPack(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPROGPACK);
}

void SimplifyLocalMemAtomic(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *)
{
    QLU_ASSERT(psState, psInst->eOpcode == ILMATOM);
    uint32_t eOperation = psInst->u.psLMAtom->uWord;
    if (eOperation != ATOMIC_OP_ADD && eOperation != ATOMIC_OP_SUB)
        return;
    uint32_t uValue;
    if (GetArgumentCount(psInst) <= LMATOM_PARAM_SRCIDX ||
        !IsImmediateSrc(psState, &psInst->asArg[LMATOM_PARAM_SRCIDX], &uValue))
        return;
    uint32_t uAddend = eOperation == ATOMIC_OP_ADD ? uValue : 0u - uValue;
    if (uAddend == 1)
        psInst->u.psLMAtom->uWord = ATOMIC_OP_INC_BARRIER;
    else if (uAddend == 0xFFFFFFFFu)
        psInst->u.psLMAtom->uWord = ATOMIC_OP_DEC;
    else
        return;
    SetSrcUnused(psState, psInst, LMATOM_PARAM_SRCIDX);
}

void SimplifyIterationCoeffSet(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP);
    uint32_t uSet;
    if (GetArgumentCount(psInst) <= ITERATION_COEFFSET_SRCIDX ||
        !IsImmediateSrc(psState, &psInst->asArg[ITERATION_COEFFSET_SRCIDX], &uSet))
        return;
    /* Check every coefficient before the first change. */
    for (uint32_t uCoeff = 0; uCoeff < ITERATION_COEFF_COUNT; uCoeff++) {
        uint32_t uSrcIdx = ITERATION_FIRST_COEFF_SRCIDX + uCoeff;
        QLU_ASSERT(psState, uSrcIdx < GetArgumentCount(psInst));
        const ARG *psCoeffSrc = &psInst->asArg[uSrcIdx];
        QLU_ASSERT(psState, psCoeffSrc->uType == QLU_REGTYPE_REGARRAY);
    }
    for (uint32_t uCoeff = 0; uCoeff < ITERATION_COEFF_COUNT; uCoeff++)
        psInst->asArg[ITERATION_FIRST_COEFF_SRCIDX + uCoeff].uArrayOffset +=
            ITERATION_COEFF_COUNT * uSet;
    SetSrcUnused(psState, psInst, ITERATION_COEFFSET_SRCIDX);
}

void SimplifyUnpack32To16(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    uint32_t uValue;
    if (IsImmediateSrc(psState, &psInst->asArg[0], &uValue)) {
        uint32_t uLow = uValue & 0xFFFFu;
        if (psInst->eOpcode != IUNPCKU32U16) {
            QLU_ASSERT(psState, psInst->eOpcode == IUNPCKS32S16);
            uLow = (uint32_t)(int32_t)(int16_t)uLow;
        }
        BecomeMoveOfImmediate(psState, psInst, uLow);
    } else if ((GetRegisterUsesChanMask(psState, &psInst->asDest[0]) & ~0x3u) == 0) {
        /* Nothing reads the extension. */
        SetOpcode(psState, psInst, IMOV);
    } else {
        return;
    }
    QLU_ASSERT(psState, psInst->eOpcode == IMOV);
    FinishAsMove(psState, psInst, psWorkList);
}
