/*
 * Source pairs of pixel-shader blends. When two blends of neighbouring F16 registers become one
 * blend of both, the second blend's registers join the first blend's source pairs. A pair is read
 * as one group of two consecutive registers, so a register may only go into a slot that is empty
 * or already holds the same value, and a pair with both slots used must be allocatable as a group.
 */
#include "opt/psb.h"

#include "compiler_state.h"
#include "inst.h"
#include "instsupport.h"
#include "opt/reggroup.h"

/* The slots of one source pair. */
#define BLEND_PAIR_SLOTS 2u

bool EqualBlendSources(COMPILER_STATE *psState, const ARG *psPrevReg, const ARG *psReg)
{
    return IsUnpredicatedCopyOf(psState, psPrevReg, psReg);
}

/* Whether a used slot already holds psReg's value. */
static bool SlotHolds(COMPILER_STATE *psState, const ARG *psPrevReg, const ARG *psReg)
{
    return EqualArgs(psPrevReg, psReg) || EqualBlendSources(psState, psPrevReg, psReg);
}

bool CanMergeBlendSourcePair(COMPILER_STATE *psState, const ARG *asArgs, uint32_t uIndex,
                             const ARG asRegs[2], uint32_t uStart)
{
    QLU_ASSERT(psState, uStart < BLEND_PAIR_SLOTS);
    ARG asResult[BLEND_PAIR_SLOTS] = {asArgs[uIndex], asArgs[uIndex + 1]};
    for (uint32_t uReg = 0; uReg < BLEND_PAIR_SLOTS; uReg++) {
        const ARG *psReg = &asRegs[uReg];
        if (psReg->uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        const uint32_t uSlot = uStart + uReg;
        /* A register past the pair's end would be lost. */
        if (uSlot >= BLEND_PAIR_SLOTS)
            return false;
        if (asResult[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE)
            asResult[uSlot] = *psReg;
        else if (!SlotHolds(psState, &asResult[uSlot], psReg))
            return false;
    }
    if (asResult[0].uType == QLU_REGTYPE_UNUSEDSOURCE ||
        asResult[1].uType == QLU_REGTYPE_UNUSEDSOURCE)
        return true;
    return RegistersAreConsecutive(psState, &asResult[0], &asResult[1], REG_GROUP_PRI_MANDATORY);
}

void MergeBlendSourcePair(COMPILER_STATE *psState, INST *psInst, uint32_t uBase,
                          const ARG asRegs[2], uint32_t uStart)
{
    QLU_ASSERT(psState, uStart < BLEND_PAIR_SLOTS);
    QLU_ASSERT(psState, uBase + BLEND_PAIR_SLOTS <= GetArgumentCount(psInst));
    for (uint32_t uReg = 0; uReg < BLEND_PAIR_SLOTS; uReg++) {
        const ARG *psReg = &asRegs[uReg];
        if (psReg->uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        const uint32_t uSlot = uStart + uReg;
        QLU_ASSERT(psState, uSlot < BLEND_PAIR_SLOTS);
        const ARG *psPrevReg = &psInst->asArg[uBase + uSlot];
        if (psPrevReg->uType == QLU_REGTYPE_UNUSEDSOURCE) {
            SetSrcFromArg(psState, psInst, uBase + uSlot, psReg);
        } else if (!EqualArgs(psPrevReg, psReg)) {
            QLU_ASSERT(psState, psReg->uType == QLU_REGTYPE_UNUSEDSOURCE ||
                                    EqualBlendSources(psState, psPrevReg, psReg));
        }
    }
}
