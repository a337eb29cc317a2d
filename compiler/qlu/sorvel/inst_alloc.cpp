/* Support routines of allocation, folding and bank moves. */
#include "inst_alloc.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "ir/instbank.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"

/* The registers of the run that holds argument uArg, or 0 when it stands alone. */
static uint32_t RunLengthAt(const ARGUMENT_RUNS *psRuns, uint32_t uArg)
{
    for (uint32_t uRun = 0; uRun < psRuns->uCount; uRun++) {
        const ARGUMENT_RUN *psRun = &psRuns->asGroups[uRun];
        if (psRun->uCount > 1 && uArg >= psRun->uStart && uArg - psRun->uStart < psRun->uCount)
            return psRun->uCount;
    }
    return 0;
}

/*
 * The pool bits are the bank-set bits, so the masks are the bank sets of
 * the operand. The run length is that of the run of consecutive registers
 * the operand belongs to; an operand that reads or writes one register
 * alone reports 0, so that the allocator widens a mask only for a member of
 * a real run (widening by one would let a lone operand reach the next bank).
 */
uint64_t GetSrcHwRegMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrcIdx,
                         uint32_t *puRunLength)
{
    ARGUMENT_RUNS sRuns;
    GetSrcRegisterGroups(psState, psInst, &sRuns);
    *puRunLength = RunLengthAt(&sRuns, uSrcIdx);
    return GetSrcBankMask(psState, psInst, uSrcIdx, NULL);
}

uint64_t GetDestHwRegMask(COMPILER_STATE *psState, const INST *psInst, uint32_t uDestIdx,
                          uint32_t *puRunLength)
{
    ARGUMENT_RUNS sRuns;
    GetDestRegisterGroups(psState, psInst, &sRuns);
    *puRunLength = RunLengthAt(&sRuns, uDestIdx);
    return GetDestBankMask(psState, psInst, uDestIdx, NULL);
}

bool IsIRegCopySpecialSrc(const INST *psInst, uint32_t uSrcIdx)
{
    switch (psInst->eOpcode) {
    case IOPCODE_11:
    case IIDXLOAD:
    case IIDXSTORE:
        return uSrcIdx == 1;
    case IPCKF16F32:
        return uSrcIdx == 0;
    case IFOP:
        return uSrcIdx == 3;
    default:
        return false;
    }
}

uint32_t MoveUnitMaxInClass(uint32_t eClass)
{
    switch (eClass) {
    case 4: /* hardware temporaries */
        return 255;
    case 5: /* vertex inputs */
        return 127;
    case 6: /* coefficients: three per attribute and two more */
        return 3 * 131 + 2;
    case 7: /* shared */
        return 511;
    case 9: /* local memory */
        return 1023;
    case 11: /* execution-mask counter */
        return 0;
    default: /* hardware constants, special registers and the rest */
        return MOVE_UNIT_CLASS_REFUSED;
    }
}

INST_WALK InstWalkInit(INST *psInst1, INST *psInst2, bool bBackward)
{
    INST_WALK sWalk{};
    sWalk.bBackward = bBackward ? 1 : 0;
    sWalk.psLimit = bBackward ? psInst2 : psInst1;
    sWalk.psCurrent = bBackward ? GetPrevInst(psInst1) : GetNextInst(psInst2);
    if (sWalk.psCurrent != nullptr) {
        sWalk.psNext = GetNextInst(sWalk.psCurrent);
        sWalk.psPrev = GetPrevInst(sWalk.psCurrent);
        sWalk.psBlock = sWalk.psCurrent->psBlock;
    }
    return sWalk;
}

void AddLiveRegsToNodeSet(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                          const bool *pbAllNodes, LIVE_NODE_SET *psNodeSet,
                          REGISTER_LIVESET *psLiveSet, uint32_t eRegType, uint32_t uFirstNode,
                          uint32_t uLimit)
{
    LIVESET_ITERATOR sIter;
    for (LiveSetIterator_InitType(psState, psLiveSet, eRegType, &sIter);
         LiveSetIterator_Continue(&sIter); LiveSetIterator_Next(&sIter)) {
        uint32_t uReg = LiveSetIterator_CurrentNumber(&sIter);
        if (uLimit != NODE_SET_NO_LIMIT && uReg >= uLimit)
            break;
        uint32_t uNode = uFirstNode + uReg;
        QLU_ASSERT(psState, uNode < psRegState->uNrRegisters);
        const REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
        if (!*pbAllNodes && (psNode->ePoolFlags & REG_POOL_FLAG(SLOT)) == 0)
            continue;
        if ((psNode->auFlags & NODE_FLAG_NONALLOC) != 0)
            continue;
        LiveNodeSet_Add(psState, psNodeSet, uNode, LIVE_CHANS_ALL, 0);
    }
}

/* A member whose link from its predecessor the allocator may break: weaker
 * than mandatory. A group is cut at such a member by cutting after its
 * predecessor. */
static bool IsBreakableLinkInto(const REGISTER_GROUP *psMember)
{
    const REGISTER_GROUP *psPrev = psMember->psPrev;
    return psPrev != nullptr && psPrev->ePriority > REG_GROUP_PRI_NONE &&
           psPrev->ePriority < REG_GROUP_PRI_MANDATORY;
}

bool SplitGroupAfter(REGALLOC_STATE *psRegState, uint32_t uNode, uint32_t uOtherNode)
{
    REGISTER_GROUP *psOther = GetNodeGroup(psRegState, uOtherNode);
    if (psOther == nullptr)
        return false;
    const REGISTER_GROUP *psStop = GetNodeGroup(psRegState, uNode);
    for (REGISTER_GROUP *psMember = psOther->psNext; psMember != nullptr;
         psMember = psMember->psNext) {
        if (IsBreakableLinkInto(psMember)) {
            SplitRegisterGroup(psRegState->psState, psMember->psPrev);
            return true;
        }
        if (psMember == psStop)
            return false;
    }
    return false;
}

bool SplitGroupBefore(REGALLOC_STATE *psRegState, uint32_t uNode, uint32_t uOtherNode)
{
    const REGISTER_GROUP *psStop = GetNodeGroup(psRegState, uOtherNode);
    for (REGISTER_GROUP *psMember = GetNodeGroup(psRegState, uNode);
         psMember != nullptr && psMember != psStop; psMember = psMember->psPrev) {
        if (IsBreakableLinkInto(psMember)) {
            SplitRegisterGroup(psRegState->psState, psMember->psPrev);
            return true;
        }
    }
    return false;
}
