/*
 * Operand pool constraints: before the interference graphs are built, each
 * register group (a lone temporary is a group of one) is narrowed to the
 * pools that every operand reading or writing a member accepts at that
 * member's offset, so that colouring never picks a bank some instruction
 * cannot reach. A group whose operands leave no common pool must be split
 * into copies before it can be coloured.
 */
#include "cfg/cfg.h"
#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

/* The pools of the hardware register a fixed binding gives its register at uLocation. */
uint64_t FixedRegPool(const REGALLOC_STATE *psRegState, const FIXED_REG *psFixedReg,
                      uint32_t uLocation)
{
    COMPILER_STATE *psState = psRegState->psState;
    QLU_ASSERT(psState, psFixedReg->sPReg.uNumber != QLU_UNDEF);
    COLOUR sColour = HwRegToColour(psState, &psRegState->asColourConfig[COLOUR_TYPE_COMMON_TEMP],
                                   psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber + uLocation);
    return GetColourPool(psState, sColour);
}

/* eMask narrowed by one reference of the member at group offset uOffset. */
uint64_t NarrowByReference(const REGALLOC_STATE *psRegState, const USEDEF *psRef, uint32_t uOffset,
                           uint64_t eMask)
{
    COMPILER_STATE *psState = psRegState->psState;
    switch (psRef->eType) {
    case USE_TYPE_SRC:
        return eMask & GetSrcPoolMask(psState, psRef->u.psInst, psRef->uLocation, uOffset);
    case DEF_TYPE_INST:
        return eMask & GetDestPoolMask(psState, psRef->u.psInst, psRef->uLocation, uOffset);
    case USE_TYPE_FIXEDREG:
    case DEF_TYPE_FIXEDREG:
        /* A binding fixes the group through its first member. */
        return uOffset == 0
                   ? eMask & FixedRegPool(psRegState, psRef->u.psFixedReg, psRef->uLocation)
                   : eMask;
    case USE_TYPE_SWITCH:
        return (psState->uFlags & QLU_FLAGS_EXECPRED) != 0 ? eMask & REG_POOL_FLAG(SLOT) : eMask;
    case USE_TYPE_BRLT:
    case DEF_TYPE_BLOCK:
        /* The counted branch steps its counter in a slot register. */
        return eMask & REG_POOL_FLAG(SLOT);
    default:
        return eMask;
    }
}

bool IsGroupHead(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    const REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
    return psGroup == nullptr || psGroup->psPrev == nullptr;
}

const USEDEF_CHAIN *MemberChain(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    uint32_t uType, uTemp;
    GetNodeRegister(psRegState, uNode, &uType, &uTemp);
    const USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psRegState->psState, QLU_REGTYPE_TEMP, uTemp);
    QLU_ASSERT(psRegState->psState, psChain != nullptr);
    return psChain;
}

/* The pools a group may start from: uniform values may live in slot
 * registers, others not; shared registers are the secondary program's. */
uint64_t GroupStartMask(const REGALLOC_STATE *psRegState, uint32_t uHeadNode)
{
    bool bAllUniform = true;
    GROUP_NODE_ITERATOR sIter;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, uHeadNode, &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter)) {
        const VREGISTER *psRegister = MemberChain(psRegState, uNode)->psRegister;
        if (psRegister == nullptr || !psRegister->bUniform)
            bAllUniform = false;
    }
    uint64_t eMask = psRegState->eDefaultTempPoolFlags;
    if (!bAllUniform)
        eMask &= ~REG_POOL_FLAG(SLOT);
    if (psRegState->eProgram != PROGRAM_SECONDARY)
        eMask &= ~REG_POOL_MASK_SHARED;
    return eMask;
}

/* The pools every reference of the group accepts; 0 when they conflict. */
uint64_t GroupPoolMask(const REGALLOC_STATE *psRegState, uint32_t uHeadNode)
{
    COMPILER_STATE *psState = psRegState->psState;
    uint64_t eStart = GroupStartMask(psRegState, uHeadNode);
    uint64_t eCommon = eStart;
    uint32_t uOffset = 0;
    GROUP_NODE_ITERATOR sIter;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, uHeadNode, &sIter);
         uNode != QLU_UNDEF && eCommon != 0; uNode = GroupNodeIterator_Next(&sIter), uOffset++) {
        uint64_t eMember = eStart;
        const USEDEF_CHAIN *psChain = MemberChain(psRegState, uNode);
        for (const USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
             psRef = UseDefChainNext(psRef))
            if (UseDefGetRefProgram(psState, psRef) == psRegState->eProgram)
                eMember = NarrowByReference(psRegState, psRef, uOffset, eMember);
        eCommon &= eMember;
    }
    return eCommon;
}

} // namespace

bool ApplyGroupPoolConstraints(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    bool bChanged = false;
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        uint32_t uNode = psRegState->uTempStart + uTemp;
        uint32_t uFlags = psRegState->asNodes[uNode].auFlags;
        if ((uFlags & NODE_FLAG_USED) == 0 || (uFlags & NODE_FLAG_NONALLOC) != 0 ||
            !IsGroupHead(psRegState, uNode))
            continue;
        const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
        if (psChain == nullptr || psChain->uUseDefCount == 0)
            continue;
        /* A member pinned to its binding's pool keeps that pool: it must
         * lie within the group's. */
        uint64_t ePools = GroupPoolMask(psRegState, uNode);
        GROUP_NODE_ITERATOR sIter;
        for (uint32_t uMember = GroupNodeIterator_Init(psRegState, uNode, &sIter);
             uMember != QLU_UNDEF && ePools != 0; uMember = GroupNodeIterator_Next(&sIter))
            if ((psRegState->asNodes[uMember].ePoolFlags & ePools) == 0)
                ePools = 0;
        if (ePools == 0) {
            RepairGroupPoolConflict(psState, psRegState, uNode);
            bChanged = true;
            continue;
        }
        for (uint32_t uMember = GroupNodeIterator_Init(psRegState, uNode, &sIter);
             uMember != QLU_UNDEF; uMember = GroupNodeIterator_Next(&sIter))
            psRegState->asNodes[uMember].ePoolFlags &= ePools;
    }
    return bChanged;
}
