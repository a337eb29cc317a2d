/*
 * Move coalescing before the first colouring attempt of a program: a move
 * whose source and destination do not interfere and share a pool is removed
 * by merging the two registers into one node (aggressive coalescing: only
 * interference and pools are tested, not colourability).
 *
 * Merging keeps register groups intact: two members of one group are first
 * cut apart at a weak link between them, a lone register may join a group
 * member or a register-array element, which keeps its place, and two
 * groups merge member by member, the removed group's members beyond the
 * surviving group's ends joining it there.
 *
 * A register that is only partly used may share its hardware register with
 * another value live in the bytes it leaves alone, and the graph lets it.
 * Once two such registers are one, a floating-point operation writing part
 * of it while the other value is live would lose that value's bytes: it is
 * given the merged register as its preserve source (source 3), which keeps
 * every byte its ALU does not write. An operation whose preserve source
 * already names a third register, or any other write at such a point,
 * cannot keep them: the move then stays.
 */
#include <algorithm>
#include <deque>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "compiler_state.h"
#include "data/intfgraph.h"
#include "dwarf/rasupport.h"
#include "inst_alloc.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/livemaint.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"
#include "opt/renameindex.h"
#include "regalloc/regstate.h"
#include "usedef.h"

/* The most destinations a coalescing candidate has. */
#define COALESCE_MAX_DEST_COUNT 64u

/*
 * The block live sets of the allocation's liveness pair that hold each temporary, gathered when a
 * round of coalescing starts: a merge then renames the register it removes in the sets holding
 * it, not in every block's. Only the merges change the sets during the round, and they keep the
 * index up to date; a rename the index cannot follow (into anything but a plain temporary) ends
 * its use for the round.
 *
 * Each set has a number, and each temporary's sets are a run of numbers in one array, in the
 * order the walk met them; the few a merge adds to a surviving temporary follow in a list of its
 * own. One array of small numbers holds what a list per temporary of set pointers held, in half
 * the memory and without an allocation per temporary.
 */
struct COALESCE_LIVE_SETS {
    std::vector<REGISTER_LIVESET *> apsSets;
    /* Temporary t's sets are auSets[auFirst[t]] up to auSets[auFirst[t + 1]]. */
    std::vector<uint32_t> auFirst;
    std::vector<uint32_t> auSets;
    /* Set once a merge has taken a temporary's run: it then holds none of those sets. */
    std::vector<bool> abRunTaken;
    std::vector<std::vector<uint32_t>> aauAdded;
};

struct _COALESCE_LIVE_INDEX {
    COALESCE_LIVE_SETS asByTemp[REGALLOC_LIVENESS_COUNT];
    /* Temporaries whose lists leave out sets: what the secondary program hands over, when
     * another program is allocated (they cannot merge there). A merge that removes one renames
     * the sets block by block. */
    std::vector<bool> abUnlisted;
    bool bValid = true;
    /* Gathered at the round's first merge: until then nothing has changed the sets, and a round
     * that merges nothing, as every round of the driver's loop but the first few does, needs no
     * index at all. */
    bool bBuilt = false;
};

namespace {

/* A floating-point operation that must keep a merged register's other bytes,
 * and the register (before the merge) whose value they hold. */
struct PRESERVE_POINT {
    INST *psInst;
    uint32_t uKept;
};

bool IsTempArg(const ARG *psArg, uint32_t uTemp)
{
    return psArg->uType == QLU_REGTYPE_TEMP && psArg->uNumber == uTemp;
}

/* Destination uDest of psInst is written while uKept is live: whether
 * the write leaves uKept's bytes intact once the two are one register, and
 * the operation to give a preserve source when it needs one. */
bool KeepsLiveValue(COMPILER_STATE *psState, INST *psInst, uint32_t uDest, uint32_t uKept,
                    std::vector<PRESERVE_POINT> *pasPoints)
{
    /* A copy of the live value writes what is already there. */
    if (uDest == 0 && GetMoveSourceIndex(psState, psInst, 0) != QLU_UNDEF &&
        IsTempArg(&psInst->asArg[GetMoveSourceIndex(psState, psInst, 0)], uKept))
        return true;
    if (uDest != FOP_DST0_DEST_IDX || g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_FOP ||
        GetArgumentCount(psInst) <= FOP_MASKDEST_SOURCE_IDX)
        return false;
    /* A preserve source naming any other register would replace the live bytes. */
    if (!FOPPreserveSourceIsFree(psInst) &&
        !IsTempArg(&psInst->asArg[FOP_MASKDEST_SOURCE_IDX], uKept))
        return false;
    pasPoints->push_back({psInst, uKept});
    return true;
}

/*
 * Finds every instruction that writes one of two temporaries while the
 * other is live (first liveness result) and says whether each keeps the
 * live value once they are merged; the operations that need a preserve
 * source are listed. Writes that are not instructions (input bindings,
 * loop-counter updates) write every byte, so the graph already keeps the
 * two apart wherever one of them meets the other live.
 */
bool FindPreservePoints(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState, uint32_t uTempA,
                        uint32_t uTempB, std::vector<PRESERVE_POINT> *pasPoints)
{
    std::vector<CODEBLOCK *> apsBlocks;
    for (uint32_t uTemp : {uTempA, uTempB}) {
        const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
        if (psChain == nullptr)
            continue;
        for (USEDEF *ps = UseDefChainFirst(psChain); ps != nullptr; ps = UseDefChainNext(ps)) {
            if (ps->eType != DEF_TYPE_INST)
                continue;
            CODEBLOCK *psBlock = ps->u.psInst->psBlock;
            if (std::find(apsBlocks.begin(), apsBlocks.end(), psBlock) == apsBlocks.end())
                apsBlocks.push_back(psBlock);
        }
    }
    bool bKept = true;
    REGISTER_LIVESET sLive;
    LiveSet_Init(psState, &sLive);
    for (CODEBLOCK *psBlock : apsBlocks) {
        if (!bKept)
            break;
        GetBlockEndLiveSet(psState, &psRegState->psLiveness[0], psBlock, &sLive);
        for (INST *psInst = GetLastInst(psBlock); psInst != nullptr && bKept;
             psInst = GetPrevInst(psInst)) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount && bKept; uDest++) {
                const ARG *psDest = &psInst->asDest[uDest];
                if (psDest->uType != QLU_REGTYPE_TEMP ||
                    (psDest->uNumber != uTempA && psDest->uNumber != uTempB))
                    continue;
                uint32_t uOther = psDest->uNumber == uTempA ? uTempB : uTempA;
                if (LiveSet_CheckRegister(psState, &sLive, QLU_REGTYPE_TEMP, uOther, 0))
                    bKept = KeepsLiveValue(psState, psInst, uDest, uOther, pasPoints);
            }
            LiveSetStepBackOverInst(psState, psInst, &sLive);
        }
    }
    LiveSet_Deinit(psState, &sLive);
    return bKept;
}

bool EitherPartlyUsed(const REGALLOC_STATE *psRegState, uint32_t uNode1, uint32_t uNode2)
{
    return ((psRegState->asNodes[uNode1].auFlags | psRegState->asNodes[uNode2].auFlags) &
            NODE_FLAG_PARTIALUSE) != 0;
}

/* Whether two temporary nodes may become one without losing bytes of either. */
bool PartialUseAllowsMerge(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState,
                           uint32_t uNode1, uint32_t uNode2)
{
    if (!EitherPartlyUsed(psRegState, uNode1, uNode2))
        return true;
    std::vector<PRESERVE_POINT> asPoints;
    return FindPreservePoints(psState, psRegState, uNode1 - psRegState->uTempStart,
                              uNode2 - psRegState->uTempStart, &asPoints);
}

bool MayTakeSlot(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    return (psRegState->asNodes[uNode].ePoolFlags & REG_POOL_FLAG(SLOT)) != 0;
}

/* A group of more than its one register. */
bool InLargerGroup(const REGISTER_GROUP *psGroup)
{
    return psGroup != nullptr && (psGroup->psPrev != nullptr || psGroup->psNext != nullptr);
}

bool HasFixedRegRecord(COMPILER_STATE *psState, uint32_t uTemp)
{
    const USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
    if (psChain == nullptr)
        return false;
    for (USEDEF *ps = UseDefChainFirst(psChain); ps != nullptr; ps = UseDefChainNext(ps))
        if (ps->eType == USE_TYPE_FIXEDREG || ps->eType == DEF_TYPE_FIXEDREG)
            return true;
    return false;
}

/* How far a member sits from its group's first member. */
uint32_t GroupPosition(const REGISTER_GROUP *psGroup)
{
    uint32_t uPosition = 0;
    for (const REGISTER_GROUP *ps = psGroup->psPrev; ps != nullptr; ps = ps->psPrev)
        uPosition++;
    return uPosition;
}

uint32_t GroupLength(const REGISTER_GROUP *psGroup)
{
    uint32_t uLength = 0;
    for (const REGISTER_GROUP *ps = psGroup->psHead; ps != nullptr; ps = ps->psNext)
        uLength++;
    return uLength;
}

/* Two members of one group are cut apart at a weak link between them. */
bool SeparateGroupMembers(REGALLOC_STATE *psRegState, uint32_t uNode1, uint32_t uNode2)
{
    const REGISTER_GROUP *psGroup1 = GetNodeGroup(psRegState, uNode1);
    const REGISTER_GROUP *psGroup2 = GetNodeGroup(psRegState, uNode2);
    if (psGroup1 == nullptr || psGroup2 == nullptr || psGroup1->psHead != psGroup2->psHead)
        return true;
    /* Order the pair: uFirst comes before uSecond in the group. */
    bool bFirstIs1 = GroupPosition(psGroup1) < GroupPosition(psGroup2);
    uint32_t uFirst = bFirstIs1 ? uNode1 : uNode2, uSecond = bFirstIs1 ? uNode2 : uNode1;
    return SplitGroupBefore(psRegState, uSecond, uFirst);
}

ARG TempArg(COMPILER_STATE *psState, uint32_t uTemp)
{
    ARG sArg;
    InitArg(&sArg);
    sArg.uType = QLU_REGTYPE_TEMP;
    sArg.uNumber = uTemp;
    sArg.psRegister = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
    return sArg;
}

/* The member iOffset places after (or, negative, before) psMember, or none. */
REGISTER_GROUP *MemberAt(REGISTER_GROUP *psMember, int32_t iOffset)
{
    for (; psMember != nullptr && iOffset > 0; iOffset--)
        psMember = psMember->psNext;
    for (; psMember != nullptr && iOffset < 0; iOffset++)
        psMember = psMember->psPrev;
    return psMember;
}

/* Where two groups joined at psTo and psFrom lie over each other, in
 * offsets from the joined pair: the removed group's first and one past its
 * last member, and the same for the surviving group. */
struct GROUP_OVERLAY {
    int32_t iFromStart, iFromEnd;
    int32_t iToStart, iToEnd;
};

GROUP_OVERLAY LayGroupsOver(const REGISTER_GROUP *psTo, const REGISTER_GROUP *psFrom)
{
    GROUP_OVERLAY sOverlay;
    sOverlay.iFromStart = -(int32_t)GroupPosition(psFrom);
    sOverlay.iFromEnd = sOverlay.iFromStart + (int32_t)GroupLength(psFrom);
    sOverlay.iToStart = -(int32_t)GroupPosition(psTo);
    sOverlay.iToEnd = sOverlay.iToStart + (int32_t)GroupLength(psTo);
    return sOverlay;
}

bool GroupHasBinding(COMPILER_STATE *psState, const REGISTER_GROUP *psGroup)
{
    for (const REGISTER_GROUP *ps = psGroup->psHead; ps != nullptr; ps = ps->psNext)
        if (ps->psFixedReg != nullptr || HasFixedRegRecord(psState, ps->uRegister))
            return true;
    return false;
}

/*
 * Two multi-member groups joined at psTo and psFrom: every member of the
 * removed group that lies over a member of the surviving one must be able
 * to share its node, and none may carry a binding. Where the removed group
 * reaches past the surviving one its members join the surviving group,
 * which then must not be bound (its registers could not move to make room)
 * and must stay within the longest group allowed. The joined members'
 * offsets must agree with both groups' alignments.
 */
bool CanOverlayGroups(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState,
                      REGISTER_GROUP *psTo, REGISTER_GROUP *psFrom)
{
    const GROUP_OVERLAY sOverlay = LayGroupsOver(psTo, psFrom);
    bool bReachesPast =
        sOverlay.iFromStart < sOverlay.iToStart || sOverlay.iFromEnd > sOverlay.iToEnd;
    if (bReachesPast) {
        int32_t iStart = std::min(sOverlay.iFromStart, sOverlay.iToStart);
        int32_t iEnd = std::max(sOverlay.iFromEnd, sOverlay.iToEnd);
        if ((uint32_t)(iEnd - iStart) > psRegState->uMaxGroupLength ||
            GroupHasBinding(psState, psTo))
            return false;
    }
    uint32_t uAlign =
        std::max(psFrom->psHead->uSHAlignLog2, bReachesPast ? psTo->psHead->uSHAlignLog2 : 0u);
    if (uAlign > 0 &&
        ((uint32_t)(sOverlay.iFromStart - sOverlay.iToStart) & ((1u << uAlign) - 1)) != 0)
        return false;
    for (int32_t iOffset = sOverlay.iFromStart; iOffset < sOverlay.iFromEnd; iOffset++) {
        const REGISTER_GROUP *psB = MemberAt(psFrom, iOffset);
        if (psB->psFixedReg != nullptr || HasFixedRegRecord(psState, psB->uRegister))
            return false;
        const REGISTER_GROUP *psA = MemberAt(psTo, iOffset);
        if (iOffset == 0 || psA == nullptr)
            continue;
        uint32_t uNodeA = psRegState->uTempStart + psA->uRegister;
        uint32_t uNodeB = psRegState->uTempStart + psB->uRegister;
        if (!CanCoalesceNodes(psRegState, uNodeA, uNodeB) ||
            !PartialUseAllowsMerge(psState, psRegState, uNodeA, uNodeB))
            return false;
    }
    return true;
}

/* One link of the removed group, kept while the group is taken apart. */
struct REMOVED_LINK {
    uint32_t ePriority;
    uint8_t bOperandLink;
};

/* Links psSecond after psFirst with a removed link's priority and mark. */
void RelinkRemovedMember(COMPILER_STATE *psState, REGISTER_GROUP *psFirst, REGISTER_GROUP *psSecond,
                         const REMOVED_LINK &sLink)
{
    bool bLinked = LinkRegisterGroupNodes(psState, psFirst->uRegister, psFirst, psSecond->uRegister,
                                          psSecond, sLink.bOperandLink != 0, sLink.ePriority);
    QLU_ASSERT(psState, bLinked);
}

/* Merges every member of the removed group into the member it lies over;
 * the surviving links take the removed links' operand marks and the higher
 * priorities. Removed members beyond either end of the surviving group are
 * linked on at that end with the links they had, and the removed group is
 * taken apart. */
void OverlayGroups(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, REGISTER_GROUP *psTo,
                   REGISTER_GROUP *psFrom)
{
    const GROUP_OVERLAY sOverlay = LayGroupsOver(psTo, psFrom);
    uint32_t uAlign = std::max(psFrom->psHead->uSHAlignLog2, psTo->psHead->uSHAlignLog2);
    std::vector<REGISTER_GROUP *> apsTo, apsFrom;
    std::vector<REMOVED_LINK> asLinks;
    for (int32_t iOffset = sOverlay.iFromStart; iOffset < sOverlay.iFromEnd; iOffset++) {
        REGISTER_GROUP *psFromMember = MemberAt(psFrom, iOffset);
        apsTo.push_back(MemberAt(psTo, iOffset));
        apsFrom.push_back(psFromMember);
        asLinks.push_back({psFromMember->ePriority, psFromMember->bOperandLink});
    }
    for (size_t uPair = 0; uPair + 1 < apsFrom.size(); uPair++) {
        REGISTER_GROUP *psLink = apsTo[uPair];
        if (psLink == nullptr || apsTo[uPair + 1] == nullptr)
            continue;
        if (asLinks[uPair].bOperandLink)
            psLink->bOperandLink = 1;
        if (asLinks[uPair].ePriority > psLink->ePriority)
            psLink->ePriority = asLinks[uPair].ePriority;
    }
    for (size_t uPair = 0; uPair + 1 < apsFrom.size(); uPair++)
        SplitRegisterGroup(psState, apsFrom[uPair]);
    /* The members that join keep no alignment of their own: the merged
     * group takes the larger one below. */
    for (REGISTER_GROUP *ps : apsFrom)
        ps->uSHAlignLog2 = 0;
    uint32_t uJoined = (uint32_t)-sOverlay.iFromStart;
    for (size_t uPair = 0; uPair < apsFrom.size(); uPair++) {
        if (apsTo[uPair] == nullptr)
            continue;
        uint32_t uTo = psRegState->uTempStart + apsTo[uPair]->uRegister;
        uint32_t uFrom = psRegState->uTempStart + apsFrom[uPair]->uRegister;
        const ARG sTo = TempArg(psState, apsTo[uPair]->uRegister);
        const ARG sFrom = TempArg(psState, apsFrom[uPair]->uRegister);
        CoalesceNodes(psState, psRegState, uTo, apsTo[uPair], &sTo, uFrom, apsFrom[uPair], &sFrom);
        AndPoolMaskIntoGroup(psRegState, apsTo[uPair], uFrom);
    }
    /* The leading part goes in front of the surviving group's first member,
     * the trailing part after its last, each link as it was. */
    size_t uLeading = (size_t)std::max(0, sOverlay.iToStart - sOverlay.iFromStart);
    size_t uTrailing = (size_t)(std::min(sOverlay.iFromEnd, sOverlay.iToEnd) - sOverlay.iFromStart);
    for (size_t uMember = uLeading; uMember-- > 0;)
        RelinkRemovedMember(psState, apsFrom[uMember],
                            uMember + 1 == uLeading ? apsTo[uMember + 1] : apsFrom[uMember + 1],
                            asLinks[uMember]);
    for (size_t uMember = uTrailing; uMember < apsFrom.size(); uMember++)
        RelinkRemovedMember(psState,
                            uMember == uTrailing ? apsTo[uMember - 1] : apsFrom[uMember - 1],
                            apsFrom[uMember], asLinks[uMember - 1]);
    REGISTER_GROUP *psJoined = apsTo[uJoined];
    if (psJoined->psHead->uSHAlignLog2 != uAlign)
        SetGroupAlignment(psState, psJoined->psHead, uAlign);
    /* Members that joined take the pools the whole group accepts. */
    AndPoolMaskIntoGroup(psRegState, psJoined, psRegState->uTempStart + psJoined->uRegister);
}

/* Whether destination uDest's move may be coalesced; the surviving and the
 * removed register when so. */
bool TryCoalesceDest(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst,
                     uint32_t uDest)
{
    uint32_t uSrc = GetMoveSourceIndex(psState, psInst, uDest);
    if (uSrc == QLU_UNDEF)
        return false;
    /* A predicated copy leaves its destination alone where it does not run. */
    uint32_t uPredNum;
    bool bNegate;
    GetInstPredicate(psInst, &uPredNum, &bNegate);
    if (uPredNum != QLU_UNDEF)
        return false;
    const ARG *psDest = &psInst->asDest[uDest];
    const ARG *psSrc = &psInst->asArg[uSrc];
    /* Temporaries and register-array elements only: shared and hardware
     * registers stay as they are. */
    bool bDestElement = psDest->uType == QLU_REGTYPE_REGARRAY;
    bool bSrcElement = psSrc->uType == QLU_REGTYPE_REGARRAY;
    if ((psDest->uType != QLU_REGTYPE_TEMP && !bDestElement) ||
        (psSrc->uType != QLU_REGTYPE_TEMP && !bSrcElement))
        return false;
    if (!IsRegisterAllocatable(psRegState, psDest) || !IsRegisterAllocatable(psRegState, psSrc))
        return false;
    uint32_t uD = GetArgNode(psRegState, psDest), uS = GetArgNode(psRegState, psSrc);
    if (uD == uS)
        return false;
    /* An array element keeps its place in the array as a binding keeps its
     * register: such a side survives, and two of them never merge. */
    bool bDestFixed = bDestElement || HasFixedRegRecord(psState, psDest->uNumber);
    bool bSrcFixed = bSrcElement || HasFixedRegRecord(psState, psSrc->uNumber);
    if (bDestFixed && bSrcFixed)
        return false;
    /* The fixed side survives, else the source. */
    uint32_t uTo = bDestFixed ? uD : uS, uFrom = bDestFixed ? uS : uD;
    const ARG *psToArg = bDestFixed ? psDest : psSrc;
    const ARG sTo = psToArg->uType == QLU_REGTYPE_REGARRAY
                        ? *psToArg
                        : TempArg(psState, uTo - psRegState->uTempStart);
    const ARG sFrom = TempArg(psState, uFrom - psRegState->uTempStart);
    if (!CanCoalesceNodes(psRegState, uTo, uFrom))
        return false;
    const REGALLOC_NODE *psToNode = &psRegState->asNodes[uTo];
    const REGALLOC_NODE *psFromNode = &psRegState->asNodes[uFrom];
    /* An array element is written through its array, where the search for
     * partial writes does not look. */
    if (EitherPartlyUsed(psRegState, uTo, uFrom) && psToArg->uType == QLU_REGTYPE_REGARRAY)
        return false;
    if (!PartialUseAllowsMerge(psState, psRegState, uTo, uFrom))
        return false;
    if (!SeparateGroupMembers(psRegState, uTo, uFrom))
        return false;
    REGISTER_GROUP *psToGroup = GetNodeGroup(psRegState, uTo);
    REGISTER_GROUP *psFromGroup = GetNodeGroup(psRegState, uFrom);
    if (InLargerGroup(psFromGroup)) {
        if (!InLargerGroup(psToGroup) || psToArg->uType == QLU_REGTYPE_REGARRAY ||
            !CanOverlayGroups(psState, psRegState, psToGroup, psFromGroup))
            return false;
        OverlayGroups(psState, psRegState, psToGroup, psFromGroup);
        return true;
    }
    if (InLargerGroup(psToGroup)) {
        /* A lone register joins a member: the member's alignment must hold for it. */
        bool bShared = (psToNode->ePoolFlags & REG_POOL_MASK_SHARED) != 0 &&
                       (psFromNode->ePoolFlags & REG_POOL_MASK_SHARED) != 0;
        uint32_t uAlign = psToGroup->psHead->uSHAlignLog2;
        if (bShared && uAlign > 0 && (GroupPosition(psToGroup) & ((1u << uAlign) - 1)) != 0)
            return false;
        if (GroupLength(psToGroup) > psRegState->uMaxGroupLength)
            return false;
    }
    CoalesceNodes(psState, psRegState, uTo, psToGroup, &sTo, uFrom, psFromGroup, &sFrom);
    if (psToGroup != nullptr)
        AndPoolMaskIntoGroup(psRegState, psToGroup, uFrom);
    return true;
}

/* The walk's findings: each live temporary with the number of the set it is live in. */
struct INDEX_BLOCK_CONTEXT {
    COMPILER_STATE *psState;
    LIVENESS_INFO *psLiveness;
    uint32_t uNumTemps;
    const REGISTER_LIVESET *psHandedOver; /* left out of the other programs' sets, or NULL */
    std::vector<REGISTER_LIVESET *> *papsSets;
    /* In blocks that never move: a vector doubling would hold its old and new arrays at once,
     * at the compile's peak. */
    std::deque<std::pair<uint32_t, uint32_t>> asFound;
};

void IndexLiveTemp(void *pvContext, uint32_t uTemp)
{
    INDEX_BLOCK_CONTEXT *psContext = static_cast<INDEX_BLOCK_CONTEXT *>(pvContext);
    if (uTemp < psContext->uNumTemps)
        psContext->asFound.emplace_back(uTemp, (uint32_t)psContext->papsSets->size() - 1);
}

void IndexBlockLiveSets(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    INDEX_BLOCK_CONTEXT *psContext = static_cast<INDEX_BLOCK_CONTEXT *>(pvContext);
    REGISTER_LIVESET *apsSets[2];
    uint32_t uCount = GetRenamedBlockLiveSets(psState, psContext->psLiveness, psBlock, apsSets);
    const REGISTER_LIVESET *psLeaveOut =
        ReadsHandOverWhole(GetBlockFunc(psState, psBlock)) ? psContext->psHandedOver : nullptr;
    for (uint32_t uSet = 0; uSet < uCount; uSet++) {
        psContext->papsSets->push_back(apsSets[uSet]);
        LiveSet_ForEachInDifference(psState, apsSets[uSet], psLeaveOut, QLU_REGTYPE_TEMP,
                                    IndexLiveTemp, psContext);
    }
}

void MarkUnlisted(void *pvContext, uint32_t uTemp)
{
    std::vector<bool> *pabUnlisted = static_cast<std::vector<bool> *>(pvContext);
    if (uTemp < pabUnlisted->size())
        (*pabUnlisted)[uTemp] = true;
}

/* Files the walk's findings by temporary, each temporary's in the order they were found. */
void FileByTemp(const std::deque<std::pair<uint32_t, uint32_t>> &asFound, uint32_t uNumTemps,
                COALESCE_LIVE_SETS *psByTemp)
{
    psByTemp->auFirst.assign(uNumTemps + 1, 0);
    for (const auto &sFound : asFound)
        psByTemp->auFirst[sFound.first + 1]++;
    for (uint32_t uTemp = 0; uTemp < uNumTemps; uTemp++)
        psByTemp->auFirst[uTemp + 1] += psByTemp->auFirst[uTemp];
    std::vector<uint32_t> auNext(psByTemp->auFirst.begin(), psByTemp->auFirst.end() - 1);
    psByTemp->auSets.resize(asFound.size());
    for (const auto &sFound : asFound)
        psByTemp->auSets[auNext[sFound.first]++] = sFound.second;
    psByTemp->abRunTaken.assign(uNumTemps, false);
    psByTemp->aauAdded.assign(uNumTemps, {});
}

/* The same blocks, and the same sets of each, as the rename walk visits. */
void BuildCoalesceLiveIndex(COMPILER_STATE *psState, REGALLOC_STATE *psRegState,
                            COALESCE_LIVE_INDEX *psIndex)
{
    psIndex->abUnlisted.assign(psState->uNumRegisters, false);
    for (uint32_t uPair = 0; uPair < REGALLOC_LIVENESS_COUNT; uPair++) {
        LIVENESS_INFO *psLiveness = &psRegState->psLiveness[uPair];
        const REGISTER_LIVESET *psHandedOver = psRegState->eProgram != PROGRAM_SECONDARY
                                                   ? LookupHandedOverSet(psState, psLiveness)
                                                   : nullptr;
        if (psHandedOver != nullptr)
            LiveSet_ForEachInDifference(psState, psHandedOver, nullptr, QLU_REGTYPE_TEMP,
                                        MarkUnlisted, &psIndex->abUnlisted);
        COALESCE_LIVE_SETS *psByTemp = &psIndex->asByTemp[uPair];
        INDEX_BLOCK_CONTEXT sContext = {psState,      psLiveness,         psState->uNumRegisters,
                                        psHandedOver, &psByTemp->apsSets, {}};
        ForEachBlockInProgram(psState, nullptr, IndexBlockLiveSets, true, &sContext);
        FileByTemp(sContext.asFound, psState->uNumRegisters, psByTemp);
    }
}

/* Whether the index can rename psFrom into psTo: plain temporaries it covers. A temporary beyond
 * it was made after the round started and may be live in sets it does not list. */
bool IndexFollows(const COALESCE_LIVE_INDEX *psIndex, const ARG *psFrom, const ARG *psTo)
{
    uint32_t uLimit = (uint32_t)psIndex->asByTemp[0].abRunTaken.size();
    return psFrom->uType == QLU_REGTYPE_TEMP && psTo->uType == QLU_REGTYPE_TEMP &&
           psFrom->uArrayOffset == 0 && psTo->uArrayOffset == 0 && psFrom->uNumber < uLimit &&
           psTo->uNumber < uLimit && psFrom->uNumber != psTo->uNumber &&
           !psIndex->abUnlisted[psFrom->uNumber];
}

/* Renames in the sets that may hold psFrom; they then hold psTo, and psFrom is in none. */
void RenameByIndex(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, COALESCE_LIVE_SETS *psByTemp,
                   const ARG *psFrom, const ARG *psTo)
{
    uint32_t uFrom = psFrom->uNumber;
    std::vector<uint32_t> auAdded;
    auAdded.swap(psByTemp->aauAdded[uFrom]);
    std::vector<uint32_t> &auTo = psByTemp->aauAdded[psTo->uNumber];
    auto fnRename = [&](uint32_t uSet) {
        REGISTER_LIVESET *psSet = psByTemp->apsSets[uSet];
        bool bToLive;
        if (!LiveSet_MoveLiveTemp(psState, psSet, uFrom, psTo->uNumber, &bToLive))
            return;
        if (!bToLive) {
            auTo.push_back(uSet);
            RenameIndexAdd(psState, psLiveness, psTo->uNumber, psSet);
        }
    };
    if (!psByTemp->abRunTaken[uFrom]) {
        psByTemp->abRunTaken[uFrom] = true;
        for (uint32_t uAt = psByTemp->auFirst[uFrom]; uAt < psByTemp->auFirst[uFrom + 1]; uAt++)
            fnRename(psByTemp->auSets[uAt]);
    }
    for (uint32_t uSet : auAdded)
        fnRename(uSet);
}

} // namespace

bool CanCoalesceNodes(const REGALLOC_STATE *psRegState, uint32_t uNode1, uint32_t uNode2)
{
    if (uNode1 == uNode2 || IntfGraph_IsEdge(psRegState->psIntfGraph, uNode1, uNode2))
        return false;
    if (MayTakeSlot(psRegState, uNode1) && MayTakeSlot(psRegState, uNode2) &&
        IntfGraph_IsEdge(psRegState->psSlotIntfGraph, uNode1, uNode2))
        return false;
    return (psRegState->asNodes[uNode1].ePoolFlags & psRegState->asNodes[uNode2].ePoolFlags) != 0;
}

void AndPoolMaskIntoGroup(REGALLOC_STATE *psRegState, REGISTER_GROUP *psGroup, uint32_t uNode)
{
    uint64_t ePools = psRegState->asNodes[uNode].ePoolFlags;
    for (REGISTER_GROUP *ps = psGroup->psHead; ps != nullptr; ps = ps->psNext)
        psRegState->asNodes[psRegState->uTempStart + ps->uRegister].ePoolFlags &= ePools;
}

void CoalesceNodes(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, uint32_t uTo,
                   REGISTER_GROUP *psToGroup, const ARG *psTo, uint32_t uFrom,
                   REGISTER_GROUP *psFromGroup, const ARG *psFrom)
{
    if (psRegState->psCoalesceLive != nullptr && !psRegState->psCoalesceLive->bBuilt) {
        BuildCoalesceLiveIndex(psState, psRegState, psRegState->psCoalesceLive);
        psRegState->psCoalesceLive->bBuilt = true;
    }
    if (psFromGroup != nullptr && psFromGroup->bOperandLink) {
        QLU_ASSERT(psState, psToGroup != nullptr);
        psToGroup->bOperandLink = 1;
    }
    bool bPartial = EitherPartlyUsed(psRegState, uTo, uFrom);
    REGALLOC_NODE *psToNode = &psRegState->asNodes[uTo];
    const REGALLOC_NODE *psFromNode = &psRegState->asNodes[uFrom];
    /* A later merge with the node must still look for partial writes. */
    psToNode->auFlags |= psFromNode->auFlags & (NODE_FLAG_USED | NODE_FLAG_PARTIALUSE);
    psToNode->ePoolFlags &= psFromNode->ePoolFlags;
    IntfGraph_MergeVertices(psState, psRegState->psIntfGraph, uTo, uFrom);
    IntfGraph_MergeVertices(psState, psRegState->psSlotIntfGraph, uTo, uFrom);
    if (psFrom->uType == QLU_REGTYPE_TEMP) {
        if (!IsArgRegisterSlotValid(psFrom))
            SetArgRegisterSlotValid(psTo, false);
        if (!IsUniformRegister(psFrom) && psTo->psRegister != nullptr)
            psTo->psRegister->bUniform = 0;
    }
    if (bPartial) {
        QLU_ASSERT(psState, psTo->uType == QLU_REGTYPE_TEMP && psFrom->uType == QLU_REGTYPE_TEMP);
        std::vector<PRESERVE_POINT> asPoints;
        bool bKept =
            FindPreservePoints(psState, psRegState, psTo->uNumber, psFrom->uNumber, &asPoints);
        QLU_ASSERT(psState, bKept);
        /* Renamed below, the preserve source becomes the destination itself. */
        for (const PRESERVE_POINT &sPoint : asPoints) {
            SetSrc(psState, sPoint.psInst, FOP_MASKDEST_SOURCE_IDX, QLU_REGTYPE_TEMP, sPoint.uKept);
            SetLiveBytesInDest(psState, sPoint.psInst, FOP_DST0_DEST_IDX, LIVE_CHANS_ALL);
        }
    }
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psFrom->uType, psFrom->uNumber);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != nullptr;
         UseDefIteratorNext(&sIter))
        if (sIter.psCurrent->eType != USE_TYPE_FIXEDREG)
            UseDefReplaceRegister(psState, sIter.psCurrent, psTo);
    COALESCE_LIVE_INDEX *psIndex = psRegState->psCoalesceLive;
    if (psIndex != nullptr && psIndex->bValid && IndexFollows(psIndex, psFrom, psTo)) {
        for (uint32_t uPair = 0; uPair < REGALLOC_LIVENESS_COUNT; uPair++)
            RenameByIndex(psState, &psRegState->psLiveness[uPair], &psIndex->asByTemp[uPair],
                          psFrom, psTo);
        return;
    }
    if (psIndex != nullptr)
        psIndex->bValid = false;
    for (uint32_t uPair = 0; uPair < REGALLOC_LIVENESS_COUNT; uPair++) {
        RENAME_LIVE_CONTEXT sRename = {&psRegState->psLiveness[uPair], psFrom, psTo};
        ForEachBlockInProgram(psState, nullptr, RenameInBlockLiveSets, true, &sRename);
    }
}

void CoalesceBlockMoves(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    COALESCE_CONTEXT *psContext = static_cast<COALESCE_CONTEXT *>(pvContext);
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (GetMoveSourceIndex(psState, psInst, 0) == QLU_UNDEF)
            continue;
        QLU_ASSERT(psState, psInst->uDestCount <= COALESCE_MAX_DEST_COUNT);
        /* Only the first destination of a move copies a source. */
        if (!TryCoalesceDest(psState, psContext->psRegState, psInst, 0))
            continue;
        QLU_ASSERT(psState, psInst->uDestCount == 1);
        PropagateSrcDefSetToSourceDef(psState, psInst);
        ClearInstSrcDefSets(psState, psInst);
        RemoveAndFreeInst(psState, psInst);
        psContext->bChanged = true;
    }
}

bool CoalesceProgramRegisters(COMPILER_STATE *psState, REGALLOC_STATE *psRegState)
{
    COALESCE_LIVE_INDEX sIndex;
    struct INDEX_IN_USE {
        REGALLOC_STATE *psRegState;
        ~INDEX_IN_USE() { psRegState->psCoalesceLive = nullptr; }
    } sInUse = {psRegState};
    psRegState->psCoalesceLive = &sIndex;
    COALESCE_CONTEXT sContext = {psRegState, false};
    ForEachBlockInSubProgram(psState, OrderBlocksByLoopDepth, CoalesceBlockMoves, &sContext,
                             psRegState->eProgram);
    return sContext.bChanged;
}
