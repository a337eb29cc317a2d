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
#include "inst.h"
#include "inst_groups.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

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
                   ? eMask & FixedRegGroupPoolMask(psState, psRegState, psRef->u.psFixedReg,
                                                   psRef->uLocation, 0)
                   : eMask;
    case USE_TYPE_SWITCH:
        return eMask & BlockUsePoolMask(psState);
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

/* A member's chain, or null for a member nothing reads or writes any more (a group keeps the
 * place of a value that dead-code removal took from it). */
const USEDEF_CHAIN *MemberChain(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    uint32_t uType, uTemp;
    GetNodeRegister(psRegState, uNode, &uType, &uTemp);
    const USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psRegState->psState, QLU_REGTYPE_TEMP, uTemp);
    return psChain != nullptr && psChain->uUseDefCount != 0 ? psChain : nullptr;
}

/* Whether the group's pools are narrowed here: some member is allocated here and still read or
 * written. A group whose head lost its every reference (and so is not allocated itself) still
 * places the members that kept theirs, so it is judged by all its members; a head pinned to a
 * register of its own keeps the group as it is. */
bool GroupNeedsPools(const REGALLOC_STATE *psRegState, uint32_t uHeadNode)
{
    if ((psRegState->asNodes[uHeadNode].auFlags & NODE_FLAG_NONALLOC) != 0 &&
        MemberChain(psRegState, uHeadNode) != nullptr)
        return false;
    GROUP_NODE_ITERATOR sIter;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, uHeadNode, &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter)) {
        uint32_t uFlags = psRegState->asNodes[uNode].auFlags;
        if ((uFlags & NODE_FLAG_USED) != 0 && (uFlags & NODE_FLAG_NONALLOC) == 0 &&
            MemberChain(psRegState, uNode) != nullptr)
            return true;
    }
    return false;
}

/* The pools a group may start from: uniform values may live in slot
 * registers, others not; shared registers are the secondary program's. */
uint64_t GroupStartMask(const REGALLOC_STATE *psRegState, uint32_t uHeadNode)
{
    bool bAllUniform = true;
    GROUP_NODE_ITERATOR sIter;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, uHeadNode, &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter)) {
        const USEDEF_CHAIN *psChain = MemberChain(psRegState, uNode);
        if (psChain == nullptr)
            continue;
        const VREGISTER *psRegister = psChain->psRegister;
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
        for (const USEDEF *psRef = psChain != nullptr ? UseDefChainFirst(psChain) : nullptr;
             psRef != nullptr; psRef = UseDefChainNext(psRef))
            if (UseDefGetRefProgram(psState, psRef) == psRegState->eProgram)
                eMember = NarrowByReference(psRegState, psRef, uOffset, eMember);
        eCommon &= eMember;
    }
    return eCommon;
}

/* ---- Register arrays ---- */

bool IsFittedArray(const REGALLOC_STATE *psRegState, const VEC_ARRAY_REG *psArray)
{
    if (psArray == nullptr || psArray->uRegType != QLU_REGTYPE_TEMP || psArray->uNumRegs == 0 ||
        psArray->eArrayType == ARRAY_TYPE_CONST_RANGE ||
        psArray->eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR)
        return false;
    uint32_t uBaseNode = psRegState->uTempStart + psArray->uBaseReg;
    return (psRegState->asNodes[uBaseNode].auFlags & NODE_FLAG_NONALLOC) == 0;
}

/* The pools every indexed access and every fixed binding of the array accept for its base. */
uint64_t ArrayIndexedPools(REGALLOC_STATE *psRegState, uint32_t uArray, const USEDEF_CHAIN *psChain)
{
    COMPILER_STATE *psState = psRegState->psState;
    uint64_t ePools = psRegState->eDefaultTempPoolFlags;
    for (const USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef)) {
        switch (psRef->eType) {
        case USE_TYPE_SRC:
            if (IsSrcIndexed(psState, psRef->u.psInst, psRef->uLocation))
                ePools &= GetSrcPoolMask(psState, psRef->u.psInst, psRef->uLocation, 0);
            break;
        case DEF_TYPE_INST:
            if (IsDestIndexed(psState, psRef->u.psInst, psRef->uLocation))
                ePools &= GetDestPoolMask(psState, psRef->u.psInst, psRef->uLocation, 0);
            break;
        case USE_TYPE_FIXEDREG:
        case DEF_TYPE_FIXEDREG: {
            const FIXED_REG *psFixedReg = psRef->u.psFixedReg;
            QLU_ASSERT(psState, psFixedReg->uRegArrayIdx == uArray);
            ePools &= FixedRegGroupPoolMask(psState, psRegState, psFixedReg, psRef->uLocation,
                                            psRef->uLocation + psFixedReg->uRegArrayOffset);
            break;
        }
        default:
            break;
        }
    }
    return ePools;
}

/* The pools an instruction's operand accepts for the reference. */
uint64_t OperandPools(COMPILER_STATE *psState, const USEDEF *psRef)
{
    if (psRef->eType == USE_TYPE_SRC)
        return GetSrcPoolMask(psState, psRef->u.psInst, psRef->uLocation, 0);
    return GetDestPoolMask(psState, psRef->u.psInst, psRef->uLocation, 0);
}

/* The reference moves to a fresh temporary joined to the element by a
 * copy: before the instruction, or at the end of the block whose branch
 * reads it, for what is read; after the instruction for what it writes. */
void MoveReferenceToCopy(COMPILER_STATE *psState, USEDEF *psRef, uint64_t eOperandPools)
{
    ARG sElement = *UseDefGetArg(psState, psRef);
    ARG sTemp = eOperandPools == REG_POOL_FLAG(SLOT) ? MakeNewUniformTempArg(psState)
                                                     : MakeNewTempArg(psState);
    if (UseDefOwnerKind(psRef->eType) == USEDEF_OWNER_BLOCK) {
        CODEBLOCK *psBlock = psRef->u.psBlock;
        EmitSrcBankMove(psState, psBlock, NULL, NULL, &sTemp, &sElement);
        UseDefReplaceRegister(psState, psRef, &sTemp);
        return;
    }
    INST *psInst = psRef->u.psInst;
    uint32_t uLocation = psRef->uLocation;
    switch (psRef->eType) {
    case USE_TYPE_SRC:
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sTemp, &sElement);
        SetSrcFromArg(psState, psInst, uLocation, &sTemp);
        break;
    case USE_TYPE_OLDDEST:
        EmitSrcBankMove(psState, psInst->psBlock, psInst, psInst, &sTemp, &sElement);
        SetOldDest(psState, psInst, uLocation, &sTemp);
        break;
    default:
        QLU_ASSERT(psState, psRef->eType == DEF_TYPE_INST);
        SetDestFromArg(psState, psInst, uLocation, &sTemp);
        EmitDestBankMove(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sElement, &sTemp);
        break;
    }
}

/* Fits one array: true when a reference had to move to a copy. */
bool FitRegisterArray(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uArray)
{
    VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
    const USEDEF_CHAIN *psChain = &GetVecArrayRegUseDef(psState, uArray)->sUseDefChain;
    uint64_t eArrayValidPoolMask = ArrayIndexedPools(psRegState, uArray, psChain);
    QLU_ASSERT(psState, eArrayValidPoolMask != 0);

    bool bMoved = false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
         UseDefIteratorNext(&sIter)) {
        USEDEF *psRef = sIter.psCurrent;
        uint64_t eOperandPools;
        switch (psRef->eType) {
        case USE_TYPE_SWITCH:
        case USE_TYPE_COND:
            eOperandPools = BlockUsePoolMask(psState);
            break;
        case USE_TYPE_SRC:
        case USE_TYPE_OLDDEST:
        case DEF_TYPE_INST:
            eOperandPools = OperandPools(psState, psRef);
            break;
        default:
            continue;
        }
        if ((eArrayValidPoolMask & eOperandPools) != 0) {
            eArrayValidPoolMask &= eOperandPools;
            continue;
        }
        MoveReferenceToCopy(psState, psRef, eOperandPools);
        bMoved = true;
    }
    if (psArray->eArrayType == ARRAY_TYPE_NORMAL)
        for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++)
            RestrictGroupPoolMask(psRegState, psRegState->uTempStart + psArray->uBaseReg + uReg,
                                  ~eArrayValidPoolMask);
    return bMoved;
}

} // namespace

uint64_t BlockUsePoolMask(const COMPILER_STATE *psState)
{
    return (psState->uFlags & QLU_FLAGS_EXECPRED) != 0 ? REG_POOL_FLAG(SLOT)
                                                       : REG_POOL_MASK_ALLOCATABLE;
}

uint64_t FixedRegGroupPoolMask(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState,
                               const FIXED_REG *psFixedReg, uint32_t uLocation,
                               uint32_t uGroupOffset)
{
    QLU_ASSERT(psState, psFixedReg->sPReg.uNumber != QLU_UNDEF);
    COLOUR sColour = HwRegToColour(psState, &psRegState->asColourConfig[COLOUR_TYPE_COMMON_TEMP],
                                   psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber + uLocation);
    QLU_ASSERT(psState, sColour.uNum >= uGroupOffset);
    sColour.uNum -= uGroupOffset;
    return GetColourPool(psState, sColour);
}

bool FitRegisterArrays(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    bool bMoved = false;
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++)
        if (IsFittedArray(psRegState, psState->apsVecArrayReg[uArray]))
            bMoved = FitRegisterArray(psState, psRegState, uArray) || bMoved;
    return bMoved;
}

bool ApplyGroupPoolConstraints(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    bool bChanged = false;
    /* Temporaries a repair creates have no node until the state is rebuilt. */
    uint32_t uNumTemps = psRegState->uNrRegisters - psRegState->uTempStart;
    for (uint32_t uTemp = 0; uTemp < uNumTemps; uTemp++) {
        uint32_t uNode = psRegState->uTempStart + uTemp;
        if (!IsGroupHead(psRegState, uNode) || !GroupNeedsPools(psRegState, uNode))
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
