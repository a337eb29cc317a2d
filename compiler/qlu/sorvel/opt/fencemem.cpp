/*
 * Fence and memory-access services.
 *
 * After fence placement a texture sample that sets a fence need not also
 * make the hardware wait for its own result when a later instruction of the
 * same block waits on that fence anyway; the secondary program waits for
 * nothing. Memory-burst combining collects the range-check values of the
 * accesses it merges and orders the factors of an address multiply so that
 * both operand orders describe the same address.
 */
#include "opt/fencemem.h"

#include "backend/hwfence.h"
#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/insttab.h"
#include "ir/opcodes.h"
#include "opt/dmaburst.h"

namespace {

/* The source of a load or store that holds its range-check value. */
const uint32_t kLdStRangeCheckArgIndex = 11;

bool IsTextureSample(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_SMP;
}

/* The sample that set a fence and still waits for its result. */
typedef struct _PENDING_SAMPLE {
    uint32_t eKind;
    uint32_t uSlot;
    INST *psSample;
} PENDING_SAMPLE;

/* A wait on the pending sample's fence makes the sample's own wait redundant. */
void ClearSampleWaitOnFence(PENDING_SAMPLE *psPending, uint32_t eKind, uint32_t uWaitMask)
{
    if (psPending->eKind != eKind || psPending->psSample == NULL ||
        (uWaitMask & (1u << psPending->uSlot)) == 0)
        return;
    psPending->psSample->u.psSmp->bFenceWait = 0;
    psPending->eKind = INST_FENCE_NONE;
    psPending->psSample = NULL;
}

} // namespace

void ClearSampleFenceWaits(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    if (psBlock->psOwner->psFunc == GetProgramFunction(psState, PROGRAM_SECONDARY)) {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            if (IsTextureSample(psInst))
                psInst->u.psSmp->bFenceWait = 0;
        return;
    }
    PENDING_SAMPLE sPending = {INST_FENCE_NONE, 0, NULL};
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        ClearSampleWaitOnFence(&sPending, INST_FENCE_STALL, psInst->uStallFenceMask);
        if (IsTextureSample(psInst) && !GetBit(psInst->auFlag, INST_NO_LATENCY)) {
            QLU_ASSERT(psState, psInst->sSetFence.uNum < 32);
            sPending.eKind = psInst->sSetFence.eKind;
            sPending.uSlot = psInst->sSetFence.uNum;
            sPending.psSample = sPending.eKind != INST_FENCE_NONE ? psInst : NULL;
        }
        ClearSampleWaitOnFence(&sPending, INST_FENCE_DESCHED, psInst->uDeschedFenceMask);
    }
}

uint32_t GetLdStRangeCheckValue(const INST *psInst)
{
    if (psInst->eOpcode != ILD && psInst->eOpcode != IST)
        return LDST_NO_RANGE_CHECK;
    if (GetArgumentCount(psInst) <= kLdStRangeCheckArgIndex)
        return LDST_NO_RANGE_CHECK;
    const ARG *psArg = &psInst->asArg[kLdStRangeCheckArgIndex];
    return psArg->uType == QLU_REGTYPE_IMMEDIATE ? psArg->uNumber : LDST_NO_RANGE_CHECK;
}

uint32_t AddRangeCheckValue(RANGE_CHECK_VALUES *psValues, const INST *psInst)
{
    uint32_t uValue = GetLdStRangeCheckValue(psInst);
    if (uValue == LDST_NO_RANGE_CHECK)
        return uValue;
    for (uint32_t uIdx = 0; uIdx < psValues->uCount; uIdx++)
        if (psValues->auValues[uIdx] == uValue)
            return uValue;
    if (psValues->uCount < RANGE_CHECK_VALUES_MAX)
        psValues->auValues[psValues->uCount++] = uValue;
    return uValue;
}

void OrderAddressPair(ADDRESS_PAIR *psPair, ARG *asMulSrcs)
{
    bool bFirstGreater = CompareArgs(&asMulSrcs[0], &asMulSrcs[1]) > 0;
    psPair->psFactor = bFirstGreater ? &asMulSrcs[0] : &asMulSrcs[1];
    psPair->psIndex = bFirstGreater ? &asMulSrcs[1] : &asMulSrcs[0];
}

bool MemAccessesIndependent(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst, INST *psA, uint32_t,
                            INST *psB)
{
    /* An atomic access keeps its place among the block's accesses of its buffer: letting a
     * later one pass earlier accesses of the same bytes would change what either sees. */
    if (GetMemOrderLevel(psState, psA) != LDST_C11ATOMIC_LEVEL_NONE ||
        GetMemOrderLevel(psState, psB) != LDST_C11ATOMIC_LEVEL_NONE)
        return false;
    const MEM_BURST_CANDIDATE *psCandA = FindMemBurstCandidate(psBurst, psA);
    const MEM_BURST_CANDIDATE *psCandB = FindMemBurstCandidate(psBurst, psB);
    if (psCandA == NULL || psCandB == NULL || CompareMemAddress(psCandA, psCandB) != 0)
        return false;
    /* The byte ranges [offset, offset + size), in unsigned 32-bit arithmetic. */
    const uint32_t uEndA = psCandA->uConstOffset + psCandA->uDataSize;
    const uint32_t uEndB = psCandB->uConstOffset + psCandB->uDataSize;
    return psCandB->uConstOffset >= uEndA || psCandA->uConstOffset >= uEndB;
}
