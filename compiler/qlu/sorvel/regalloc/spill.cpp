/*
 * Spilling. When colouring leaves a node without a register, the driver
 * frees one: a value whose single definition reads only constants is
 * computed again right before each reader (rematerialisation), which costs
 * no memory traffic; other values go to the per-instance scratch area, and
 * values that cannot live in temporaries at all are split into a long range
 * in a temporary with short copies where they are read. Temporaries made
 * here, but for the long range of a split (an ordinary value in a temporary
 * that a later round may spill to memory), enter psAllocatorTemps and are
 * never spilled again, so every spill round strictly shrinks what is left
 * to spill.
 */
#include "regalloc/spill.h"

#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

uint32_t NodeTemp(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    QLU_ASSERT(psRegState->psState, uNode >= psRegState->uTempStart);
    return uNode - psRegState->uTempStart;
}

bool IsAllocatorTemp(REGALLOC_STATE *psRegState, uint32_t uTemp)
{
    return VectorGet(psRegState->psState, &psRegState->sAllocatorTemps, uTemp) != 0;
}

/* The instruction a rematerialisable temporary is computed by. */
INST *RematerialisedDef(COMPILER_STATE *psState, uint32_t uTemp)
{
    const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
    if (psChain == nullptr)
        return nullptr;
    USEDEF *psOnlyDef = nullptr;
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef)) {
        if (!UseDefIsDef(psRef))
            continue;
        if (psOnlyDef != nullptr)
            return nullptr;
        psOnlyDef = psRef;
    }
    if (psOnlyDef == nullptr || psOnlyDef->eType != DEF_TYPE_INST)
        return nullptr;
    return psOnlyDef->u.psInst;
}

bool IsRematerialisableTemp(REGALLOC_STATE *psRegState, uint32_t uTemp)
{
    COMPILER_STATE *psState = psRegState->psState;
    INST *psDef = RematerialisedDef(psState, uTemp);
    if (psDef == nullptr || psDef->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return false;
    if ((g_psInstDesc[psDef->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0)
        return false;
    if (psDef->uDestCount != 1 || (psDef->apsOldDest != nullptr && psDef->apsOldDest[0] != nullptr))
        return false;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psDef); uArg++) {
        const ARG *psArg = &psDef->asArg[uArg];
        if (psDef->eOpcode == IMOVHW && (uArg == 1 || uArg == 2) &&
            psArg->uType == QLU_REGTYPE_UNUSEDSOURCE)
            continue;
        uint32_t eType = GetHWRegisterType(psState, psArg).eType;
        if (eType == QLU_REGTYPE_SPECIAL_CONSTANT || eType == QLU_REGTYPE_IMMEDIATE)
            continue;
        if (eType == QLU_REGTYPE_SHARED && psRegState->eProgram != PROGRAM_SECONDARY)
            continue;
        return false;
    }
    return true;
}

/* The temporary's group member after it, when the link to it is mandatory. */
REGISTER_GROUP *MandatoryNext(const REGISTER_GROUP *psGroup)
{
    if (psGroup == nullptr || psGroup->ePriority != REG_GROUP_PRI_MANDATORY)
        return nullptr;
    return psGroup->psNext;
}

} // namespace

namespace {

/* A temporary with uModelTemp's uniformity and slot validity. */
ARG NewTempLike(REGALLOC_STATE *psRegState, uint32_t uModelTemp)
{
    COMPILER_STATE *psState = psRegState->psState;
    ARG sModel{};
    InitArg(&sModel);
    sModel.uType = QLU_REGTYPE_TEMP;
    sModel.uNumber = uModelTemp;
    sModel.psRegister = GetVRegister(psState, QLU_REGTYPE_TEMP, uModelTemp);
    ARG sTemp{};
    MakeNewTempArgSameUniformity(psState, &sModel, &sTemp);
    /* An element of a register array has no record of its own: its copy may not take a slot. */
    if (sModel.psRegister != nullptr)
        CopyRegisterSlotValid(psState, sTemp.uNumber, uModelTemp);
    return sTemp;
}

} // namespace

ARG NewSpillTemp(REGALLOC_STATE *psRegState, uint32_t uModelTemp)
{
    ARG sTemp = NewTempLike(psRegState, uModelTemp);
    BitVectorTree_SetBit(psRegState->psState, &psRegState->sAllocatorTemps, sTemp.uNumber, 1);
    return sTemp;
}

namespace {

/* A copy of the defining instruction writing sTemp, placed before psBefore
 * (the end of psBlock when none), with the source position of psOwner. */
void EmitRematerialisedCopy(COMPILER_STATE *psState, INST *psDef, const ARG *psTemp,
                            CODEBLOCK *psBlock, INST *psBefore, const INST *psOwner)
{
    INST *psCopy = DuplicateInst(psState, psDef);
    SetDestFromArg(psState, psCopy, 0, psTemp);
    if (psOwner != nullptr)
        psCopy->sSrcPosition = psOwner->sSrcPosition;
    InsertInstBefore(psState, psBlock, psCopy, psBefore);
}

/* Every reader of the temporary reads a fresh copy of its value, computed
 * right before it; the definition itself stays until the whole group is
 * done. */
void RematerialiseReferences(REGALLOC_STATE *psRegState, uint32_t uTemp, INST *psDef)
{
    COMPILER_STATE *psState = psRegState->psState;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp);
    std::vector<USEDEF *> apsUses;
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef))
        if (UseDefIsUse(psRef))
            apsUses.push_back(psRef);
    /* One copy per owner: the references of one instruction share it. */
    void *pvOwner = nullptr;
    ARG sCopy{};
    for (USEDEF *psUse : apsUses) {
        uint32_t eType = psUse->eType, uLocation = psUse->uLocation;
        if (eType == USE_TYPE_SRC || eType == USE_TYPE_OLDDEST) {
            INST *psOwner = psUse->u.psInst;
            if (psOwner != pvOwner) {
                pvOwner = psOwner;
                sCopy = NewSpillTemp(psRegState, uTemp);
                EmitRematerialisedCopy(psState, psDef, &sCopy, psOwner->psBlock, psOwner, psOwner);
            }
            if (eType == USE_TYPE_SRC)
                SetSrcFromArg(psState, psOwner, uLocation, &sCopy);
            else
                SetOldDest(psState, psOwner, uLocation, &sCopy);
            continue;
        }
        QLU_ASSERT(psState, eType == USE_TYPE_FIXEDREG);
        FIXED_REG *psFixedReg = psUse->u.psFixedReg;
        QLU_ASSERT(psState, psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
        FUNC *psMain = GetProgramFunction(psState, psRegState->eProgram);
        QLU_ASSERT(psState, psMain != nullptr);
        pvOwner = nullptr;
        sCopy = NewSpillTemp(psRegState, uTemp);
        EmitRematerialisedCopy(psState, psDef, &sCopy, psMain->sCfg.psExit, nullptr, nullptr);
        UseDefDropFixedRegUse(psState, psFixedReg, uLocation);
        psFixedReg->auVRegNum[uLocation] = sCopy.uNumber;
        UseDefAddFixedRegUse(psState, psFixedReg, uLocation);
    }
}

} // namespace

void MarkSpilled(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
    QLU_ASSERT(psRegState->psState, (psNode->auFlags & NODE_FLAG_SPILL) == 0);
    if ((psNode->auFlags & NODE_FLAG_UNCOLOURED) != 0) {
        NodeList_Remove(psRegState, &psRegState->sUncoloured, uNode);
        psNode->auFlags &= ~NODE_FLAG_UNCOLOURED;
    }
    NodeList_Append(psRegState, &psRegState->sSpilled, uNode);
    psNode->auFlags |= NODE_FLAG_SPILL;
}

namespace {

/* Cuts the group after the first weak link at or after psNode. */
void SplitGroupAtWeakLink(COMPILER_STATE *psState, REGISTER_GROUP *psNode)
{
    for (REGISTER_GROUP *ps = psNode; ps != nullptr && ps->psNext != nullptr; ps = ps->psNext)
        if (ps->ePriority != REG_GROUP_PRI_MANDATORY) {
            SplitRegisterGroup(psState, ps);
            return;
        }
}

ARG TempArg(COMPILER_STATE *psState, uint32_t uTemp)
{
    ARG sArg{};
    InitArg(&sArg);
    sArg.uType = QLU_REGTYPE_TEMP;
    sArg.uNumber = uTemp;
    sArg.psRegister = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
    return sArg;
}

/* dest = src, before psBefore (the block's end when none), with psModel's
 * predicate when given. */
void EmitSplitMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *psDest,
                   const ARG *psSrc, const INST *psPredicateFrom)
{
    INST *psMove = CreateMoveInst(psState, psDest, psSrc, psPredicateFrom);
    if (psPredicateFrom != nullptr)
        CopyInstPredicate(psState, psMove, psPredicateFrom);
    InsertInstBefore(psState, psBlock, psMove, psBefore);
}

/* Moves one member's references: where a temporary register serves, to the
 * long range sLong; elsewhere to a short copy next to the reference. */
void SplitMemberReferences(
    REGALLOC_STATE *psRegState, uint32_t uTemp, const ARG &sLong,
    std::vector<std::pair<INST *, std::pair<std::vector<bool>, std::vector<bool>>>> *pasRegroup)
{
    COMPILER_STATE *psState = psRegState->psState;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp);
    bool bSlotValid = IsRegisterSlotValid(psState, uTemp);
    std::vector<USEDEF *> apsRefs;
    for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
         psRef = UseDefChainNext(psRef)) {
        /* An old destination of the temporary's own definition moves with it. */
        if (psRef->eType == USE_TYPE_OLDDEST) {
            const ARG *psDest = &psRef->u.psInst->asDest[psRef->uLocation];
            if (psDest->uType == QLU_REGTYPE_TEMP && psDest->uNumber == uTemp)
                continue;
        }
        apsRefs.push_back(psRef);
    }
    auto NewShort = [&](bool bUniformSlot) {
        ARG sShort = bUniformSlot ? MakeNewUniformTempArg(psState) : MakeNewTempArg(psState);
        SetArgRegisterSlotValid(&sShort, bUniformSlot);
        BitVectorTree_SetBit(psState, &psRegState->sAllocatorTemps, sShort.uNumber, 1);
        return sShort;
    };
    auto Regroup = [&](INST *psInst, bool bDest, uint32_t uIdx) {
        for (auto &sEntry : *pasRegroup)
            if (sEntry.first == psInst) {
                std::vector<bool> &ab = bDest ? sEntry.second.first : sEntry.second.second;
                ab[uIdx] = true;
                return;
            }
        pasRegroup->push_back({psInst,
                               {std::vector<bool>(psInst->uDestCount, false),
                                std::vector<bool>(GetArgumentCount(psInst), false)}});
        (bDest ? pasRegroup->back().second.first : pasRegroup->back().second.second)[uIdx] = true;
    };
    for (USEDEF *psRef : apsRefs) {
        switch (psRef->eType) {
        case USE_TYPE_SRC:
        case USE_TYPE_OLDDEST:
        case DEF_TYPE_INST: {
            INST *psInst = psRef->u.psInst;
            uint32_t uIdx = psRef->uLocation;
            bool bSource = psRef->eType == USE_TYPE_SRC;
            uint64_t eMask = bSource ? GetSrcPoolMask(psState, psInst, uIdx, 0)
                                     : GetDestPoolMask(psState, psInst, uIdx, 0);
            if ((eMask & REG_POOL_MASK_TEMP) != 0) {
                UseDefReplaceRegister(psState, psRef, &sLong);
                break;
            }
            CODEBLOCK *psBlock = psInst->psBlock;
            if (bSource) {
                ARG sShort = NewShort(bSlotValid);
                UseDefReplaceRegister(psState, psRef, &sShort);
                EmitSplitMove(psState, psBlock, psInst, &sShort, &sLong, psInst);
                Regroup(psInst, false, uIdx);
                break;
            }
            bool bImmediateLoad = psRef->eType == DEF_TYPE_INST && psInst->eOpcode == ILOADIMM &&
                                  psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
            ARG sShort = NewShort(bSlotValid || bImmediateLoad);
            const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uIdx] : nullptr;
            bool bOldToo =
                psOld != nullptr && psOld->uType == QLU_REGTYPE_TEMP && psOld->uNumber == uTemp;
            if (psRef->eType == DEF_TYPE_INST || bOldToo) {
                if (psRef->eType == DEF_TYPE_INST)
                    UseDefReplaceRegister(psState, psRef, &sShort);
                if (bOldToo) {
                    SetOldDest(psState, psInst, uIdx, &sShort);
                    EmitSplitMove(psState, psBlock, psInst, &sShort, &sLong, psInst);
                }
                if (psRef->eType == DEF_TYPE_INST)
                    EmitSplitMove(psState, psBlock, GetNextInst(psInst), &sLong, &sShort, nullptr);
            } else {
                UseDefReplaceRegister(psState, psRef, &sShort);
                EmitSplitMove(psState, psBlock, psInst, &sShort, &sLong, psInst);
            }
            Regroup(psInst, true, uIdx);
            break;
        }
        case USE_TYPE_FIXEDREG:
        case DEF_TYPE_FIXEDREG: {
            FIXED_REG *psFixedReg = psRef->u.psFixedReg;
            FUNC *psMain = GetProgramFunction(psState, psRegState->eProgram);
            QLU_ASSERT(psState, psMain != nullptr);
            ARG sShort = NewShort(bSlotValid);
            UseDefReplaceRegister(psState, psRef, &sShort);
            if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
                CODEBLOCK *psFirst = psMain->sCfg.psEntry;
                EmitSplitMove(psState, psFirst, GetFirstInst(psFirst), &sLong, &sShort, nullptr);
            } else {
                EmitSplitMove(psState, psMain->sCfg.psExit, nullptr, &sShort, &sLong, nullptr);
            }
            break;
        }
        case USE_TYPE_SWITCH: {
            CODEBLOCK *psBlock = psRef->u.psBlock;
            QLU_ASSERT(psState, bSlotValid);
            ARG sShort = NewShort(true);
            UseDefReplaceRegister(psState, psRef, &sShort);
            EmitSplitMove(psState, psBlock, nullptr, &sShort, &sLong, nullptr);
            break;
        }
        case USE_TYPE_BRLT:
        case DEF_TYPE_BLOCK:
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "splitting the counter of a branch-loop block is not supported");
        default:
            UseDefReplaceRegister(psState, psRef, &sLong);
            break;
        }
    }
}

} // namespace

namespace {

void RenameInLiveSets(REGALLOC_STATE *psRegState, uint32_t uFrom, uint32_t uTo)
{
    COMPILER_STATE *psState = psRegState->psState;
    ARG sFrom = TempArg(psState, uFrom), sTo = TempArg(psState, uTo);
    for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++)
        RenameRegisterInAllLiveSets(psState, &psRegState->psLiveness[uPass], &sFrom, &sTo);
}

} // namespace

bool SplitNodeLiveRange(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                        REGISTER_GROUP *psGroup, uint32_t uTemp,
                        std::vector<std::pair<uint32_t, uint32_t>> *pasLong)
{
    std::vector<uint32_t> auMembers;
    if (psGroup == nullptr)
        auMembers.push_back(uTemp);
    for (REGISTER_GROUP *ps = psGroup; ps != nullptr; ps = ps->psNext)
        auMembers.push_back(ps->uRegister);
    std::vector<std::pair<INST *, std::pair<std::vector<bool>, std::vector<bool>>>> asRegroup;
    bool bChanged = false;
    uint32_t uPrevLong = QLU_UNDEF;
    REGISTER_GROUP *psFirstLong = nullptr;
    for (uint32_t uMember : auMembers) {
        /* The long range lives in temporaries like any other value, so a later round may
         * spill it to memory; were it held back, a program with many split values would crowd
         * the temporaries with ranges nothing can free but their neighbours, one per round.
         * Its short copies stay the allocator's own, so the rounds still end. */
        ARG sLong = NewTempLike(psRegState, uMember);
        if (uPrevLong != QLU_UNDEF)
            LinkRegisterGroupNodes(psState, uPrevLong, nullptr, sLong.uNumber, nullptr, false,
                                   REG_GROUP_PRI_MANDATORY);
        else if (psGroup != nullptr && psGroup->psHead != nullptr &&
                 psGroup->psHead->uSHAlignLog2 != 0)
            psFirstLong = FindOrCreateRegisterGroup(psState, sLong.uNumber);
        uPrevLong = sLong.uNumber;
        /* A caller that collects the long ranges renames the live sets itself. */
        if (pasLong != nullptr)
            pasLong->emplace_back(uMember, sLong.uNumber);
        else
            RenameInLiveSets(psRegState, uMember, sLong.uNumber);
        SplitMemberReferences(psRegState, uMember, sLong, &asRegroup);
        bChanged = true;
    }
    if (psFirstLong != nullptr)
        SetGroupAlignment(psState, psFirstLong, psGroup->psHead->uSHAlignLog2);
    for (auto &sEntry : asRegroup)
        RegroupInstArgs(psState, sEntry.first, sEntry.second.first, sEntry.second.second);
    return bChanged;
}

bool IsRematerialisable(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    return IsRematerialisableTemp(psRegState, NodeTemp(psRegState, uNode));
}

namespace {

/* Whether the node and every member its mandatory links reach are computed again rather than
 * kept: spilling them then writes no memory access and leaves no long range. */
bool IsRunRematerialisable(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    if (!IsRematerialisableTemp(psRegState, NodeTemp(psRegState, uNode)))
        return false;
    for (REGISTER_GROUP *ps = MandatoryNext(GetNodeGroup(psRegState, uNode)); ps != nullptr;
         ps = MandatoryNext(ps))
        if (!IsRematerialisableTemp(psRegState, ps->uRegister))
            return false;
    return true;
}

} // namespace

bool IsNodeSpillable(REGALLOC_STATE *psRegState, uint32_t uNode, bool bSplit)
{
    COMPILER_STATE *psState = psRegState->psState;
    uint32_t uTemp = NodeTemp(psRegState, uNode);
    if (IsAllocatorTemp(psRegState, uTemp))
        return false;
    /* Without memory spills only values computed again can go. */
    if (!bSplit && (psState->uCompilerFlags2 & UF2_NEVER_SPILL) != 0 &&
        !IsRunRematerialisable(psRegState, uNode))
        return false;
    return (psRegState->asNodes[uNode].auFlags & NODE_FLAG_NOSPILL) == 0;
}

uint32_t AllocateArraySpillArea(COMPILER_STATE *psState, uint32_t uCount, uint32_t eLayout)
{
    QLU_ASSERT(psState, eLayout == SPILL_LAYOUT_BLOCK || eLayout == SPILL_LAYOUT_DWORD);
    uint32_t uSize = psState->uPrivateScratchAreaSizeInDwords;
    if (eLayout == SPILL_LAYOUT_BLOCK) {
        psState->uPrivateScratchAreaSizeInDwords = uSize + uCount;
        return uSize;
    }
    /* Whole blocks of four dwords from a block boundary, so that nothing
     * placed later lands inside the array's last block. */
    uint32_t uAddress = (uSize + 3u) & ~3u;
    psState->uPrivateScratchAreaSizeInDwords = uAddress + ((uCount + 3u) & ~3u);
    return uAddress;
}

/* The node's group, which starts at the node, cut from what follows its first weak link: what
 * goes to memory with the node is the node and its mandatory links. */
static REGISTER_GROUP *CutNodeGroup(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                                    uint32_t uNode)
{
    REGISTER_GROUP *psBase = GetNodeGroup(psRegState, uNode);
    if (psBase != nullptr) {
        QLU_ASSERT(psState, !(psBase->psPrev != NULL &&
                              psBase->psPrev->ePriority == REG_GROUP_PRI_MANDATORY));
        SplitGroupAtWeakLink(psState, psBase);
    }
    return psBase;
}

bool SpillNode(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uNode, bool bSplit)
{
    uint32_t uTemp = NodeTemp(psRegState, uNode);
    REGISTER_GROUP *psBase = CutNodeGroup(psState, psRegState, uNode);

    uint32_t uArray = FindTempRegisterArray(psState, uTemp);
    if (uArray != QLU_UNDEF) {
        SpillRegisterArray(psState, psRegState, uArray);
        return true;
    }
    /* A value that cannot live in temporaries but is computed again at each reader needs no
     * long range: each copy lives only from just before its reader, in the register kind the
     * original had. */
    if (bSplit && !IsRunRematerialisable(psRegState, uNode))
        return SplitNodeLiveRange(psState, psRegState, psBase, uTemp, nullptr);

    /* The temporary (with the uncoloured values its spill code would join to it) and the
     * members its mandatory links reach. */
    std::vector<uint32_t> auMembers = UncolouredRunMembers(psRegState, uTemp);
    for (REGISTER_GROUP *ps = MandatoryNext(psBase); ps != nullptr; ps = MandatoryNext(ps))
        auMembers.push_back(ps->uRegister);
    std::vector<uint32_t> auAddress(auMembers.size(), QLU_UNDEF);
    bool bMemory = false;
    for (size_t u = 0; u < auMembers.size(); u++) {
        if (IsRematerialisableTemp(psRegState, auMembers[u]))
            continue;
        auAddress[u] = psState->uPrivateScratchAreaSizeInDwords++;
        bMemory = true;
    }
    if (bMemory)
        SpillGroupReferences(psState, psRegState, (uint32_t)auMembers.size(), auMembers.data(),
                             auAddress.data());
    std::vector<INST *> apsDefs;
    for (size_t u = 0; u < auMembers.size(); u++)
        if (auAddress[u] == QLU_UNDEF) {
            INST *psDef = RematerialisedDef(psState, auMembers[u]);
            RematerialiseReferences(psRegState, auMembers[u], psDef);
            apsDefs.push_back(psDef);
        }
    for (uint32_t uMember : auMembers)
        MarkSpilled(psRegState, psRegState->uTempStart + uMember);
    for (INST *psDef : apsDefs)
        RemoveAndFreeInst(psState, psDef);
    return true;
}

bool SplitNodeLiveRangeToMemory(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uNode)
{
    uint32_t uTemp = NodeTemp(psRegState, uNode);
    if (FindTempRegisterArray(psState, uTemp) != QLU_UNDEF ||
        IsRunRematerialisable(psRegState, uNode))
        return SpillNode(psState, psRegState, uNode, true);
    REGISTER_GROUP *psBase = CutNodeGroup(psState, psRegState, uNode);
    std::vector<std::pair<uint32_t, uint32_t>> asSplit; /* each member and its long range */
    if (!SplitNodeLiveRange(psState, psRegState, psBase, uTemp, &asSplit))
        return false;
    /* The long range's references are the split's own copies; each gets a load or a store.
     * A range that took over a reference of another kind stays in a temporary. */
    for (const auto &sSplit : asSplit) {
        const USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, sSplit.second);
        for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
             psRef = UseDefChainNext(psRef))
            if (UseDefOwnerKind(psRef->eType) != USEDEF_OWNER_INST) {
                for (const auto &sRename : asSplit)
                    RenameInLiveSets(psRegState, sRename.first, sRename.second);
                return true;
            }
    }
    std::vector<uint32_t> auLong, auAddress;
    for (const auto &sSplit : asSplit) {
        auLong.push_back(sSplit.second);
        auAddress.push_back(psState->uPrivateScratchAreaSizeInDwords++);
    }
    SpillGroupReferences(psState, psRegState, (uint32_t)auLong.size(), auLong.data(),
                         auAddress.data());
    /* The members leave the live sets with the round's other spilled values, in one walk. */
    for (const auto &sSplit : asSplit)
        MarkSpilled(psRegState, psRegState->uTempStart + sSplit.first);
    return true;
}

void CollectSpilledTemps(REGALLOC_STATE *psRegState, SPILLED_TEMPS *psSpilled)
{
    psSpilled->psRegState = psRegState;
    psSpilled->auTemps.clear();
    for (uint32_t uNode = psRegState->sSpilled.uFirst; uNode != QLU_UNDEF;
         uNode = psRegState->asNodes[uNode].uNextNode)
        psSpilled->auTemps.push_back(NodeTemp(psRegState, uNode));
    std::sort(psSpilled->auTemps.begin(), psSpilled->auTemps.end());
    psSpilled->auTemps.erase(std::unique(psSpilled->auTemps.begin(), psSpilled->auTemps.end()),
                             psSpilled->auTemps.end());
}

/* A round spills values of many blocks while each block's set holds few of them: the sets are
 * cleared word by word rather than asked about every spilled value. */
void RemoveSpilledTempsFromLiveSets(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvSpilled)
{
    const SPILLED_TEMPS *psSpilled = static_cast<const SPILLED_TEMPS *>(pvSpilled);
    REGALLOC_STATE *psRegState = psSpilled->psRegState;
    for (uint32_t uPass = 0; uPass < REGALLOC_LIVENESS_COUNT; uPass++) {
        BLOCK_LIVE_INOUT *psLive = FindBlockLiveInOut(&psRegState->psLiveness[uPass], psBlock);
        if (psLive == nullptr)
            continue;
        LiveSet_ClearSortedRegisters(psState, &psLive->sLiveOut, QLU_REGTYPE_TEMP,
                                     psSpilled->auTemps);
    }
}
