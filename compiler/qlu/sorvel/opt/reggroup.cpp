/*
 * The hardware register an argument is bound to.
 */
#include "opt/reggroup.h"

#include "cfg/cfg.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "usedef.h"

// The flag is derived from the number here, so the two fields of a result cannot disagree.
static HW_REGISTER MakeHwRegister(uint32_t eType, uint32_t uNumber)
{
    HW_REGISTER sHwReg;
    sHwReg.eType = eType;
    sHwReg.uNumber = uNumber;
    sHwReg.bAnyRegNumber = uNumber == ANY_REG_NUMBER;
    return sHwReg;
}

/* A temporary is bound to a hardware register only through the fixed
 * register of its group; before groups exist it has none. */
static HW_REGISTER TempHwRegister(COMPILER_STATE *psState, uint32_t uTempNum)
{
    // The flag is tested before the lookup, so a temporary reports no binding while groups are not
    // tracked, even if an index already exists.
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0) {
        const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTempNum);
        if (psGroup != NULL && psGroup->psFixedReg != NULL) {
            const ARG *psPReg = &psGroup->psFixedReg->sPReg;
            // A fixed register without a number still gives its type. The offset must not be added
            // to ANY_REG_NUMBER, or the sum would pass for a real number.
            if (psPReg->uNumber == ANY_REG_NUMBER)
                return MakeHwRegister(psPReg->uType, ANY_REG_NUMBER);
            // Members of one fixed register sit at consecutive numbers from its base: with base 4,
            // the temporary at offset 2 is register 6.
            return MakeHwRegister(psPReg->uType, psPReg->uNumber + psGroup->uFixedRegOffset);
        }
    }
    return MakeHwRegister(QLU_REGTYPE_TEMP, ANY_REG_NUMBER);
}

// Resolves an argument in up to two steps: an array element first becomes base plus offset, and if
// the array lives in temporaries, that sum is a temporary number which is looked up through its
// group. Other register types are returned with the number they carry.
HW_REGISTER GetHWRegisterType(COMPILER_STATE *psState, const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY: {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        // A reference to the whole array is answered for its first element, so uArrayOffset is
        // read only for a single element.
        uint32_t uOffset = psArg->uType == QLU_REGTYPE_REGARRAY ? psArg->uArrayOffset : 0;
        if (psArray->uRegType == QLU_REGTYPE_TEMP)
            return TempHwRegister(psState, psArray->uBaseReg + uOffset);
        if (psArray->uBaseReg == ANY_REG_NUMBER)
            return MakeHwRegister(psArray->uRegType, ANY_REG_NUMBER);
        return MakeHwRegister(psArray->uRegType, psArray->uBaseReg + uOffset);
    }
    case QLU_REGTYPE_TEMP:
        return TempHwRegister(psState, psArg->uNumber);
    default:
        return MakeHwRegister(psArg->uType, psArg->uNumber);
    }
}

/*
 * The group index: nodes by temporary number, and the list of group heads.
 *
 * A group is a chain of temporaries that must take consecutive hardware
 * registers. Every operation that tests a link changes nothing when it
 * refuses; every broken invariant is an internal error.
 */

namespace {

// The key is held beside the node pointer, not read through it. RenumberGroupNode can therefore
// change a node's uRegister while the tree it was first filed in keeps its order.
typedef struct _GROUP_TREE_ENTRY {
    uint32_t uRegister;
    REGISTER_GROUP *psNode;
} GROUP_TREE_ENTRY;

// Only uRegister is compared, which lets FindRegisterGroup search with a key whose psNode is NULL.
int32_t CompareRegisterNumbers(void *, const void *pvA, const void *pvB)
{
    return CompareUnsigned(static_cast<const GROUP_TREE_ENTRY *>(pvA)->uRegister,
                           static_cast<const GROUP_TREE_ENTRY *>(pvB)->uRegister);
}

// The node must not be on a list already, since its list links are overwritten. Its group links
// and psHead are left to the caller.
void HeadListAppend(REGISTER_GROUPS *psGroups, REGISTER_GROUP *psNode)
{
    psNode->sHeadListEntry.psNext = NULL;
    psNode->sHeadListEntry.psPrev = psGroups->psHeadListTail;
    if (psGroups->psHeadListTail != NULL)
        psGroups->psHeadListTail->sHeadListEntry.psNext = psNode;
    else
        psGroups->psHeadListHead = psNode;
    psGroups->psHeadListTail = psNode;
}

// The node must be on this list. One with no list neighbours is taken for the sole element, and
// both ends of the list become NULL. The links are cleared at the end so that the node can be
// appended again, to this list or another.
void HeadListRemove(REGISTER_GROUPS *psGroups, REGISTER_GROUP *psNode)
{
    if (psNode->sHeadListEntry.psPrev != NULL)
        psNode->sHeadListEntry.psPrev->sHeadListEntry.psNext = psNode->sHeadListEntry.psNext;
    else
        psGroups->psHeadListHead = psNode->sHeadListEntry.psNext;
    if (psNode->sHeadListEntry.psNext != NULL)
        psNode->sHeadListEntry.psNext->sHeadListEntry.psPrev = psNode->sHeadListEntry.psPrev;
    else
        psGroups->psHeadListTail = psNode->sHeadListEntry.psPrev;
    psNode->sHeadListEntry.psPrev = psNode->sHeadListEntry.psNext = NULL;
}

void TreeInsert(COMPILER_STATE *psState, REGISTER_GROUPS *psGroups, REGISTER_GROUP *psNode)
{
    GROUP_TREE_ENTRY sEntry = {psNode->uRegister, psNode};
    // A temporary has at most one node in an index; a second insert under the same number is an
    // internal error.
    QLU_ASSERT(psState, RBTree_Find(psGroups->psNodeTree, &sEntry) == NULL);
    RBTree_Insert(psState, psGroups->psNodeTree, &sEntry);
}

REGISTER_GROUPS *Index(COMPILER_STATE *psState)
{
    // Operations that change groups need the index to exist, while FindRegisterGroup answers NULL
    // without one.
    QLU_ASSERT(psState, psState->psRegisterGroups != NULL);
    return psState->psRegisterGroups;
}

/* Number of nodes from psNode back to the start of its group, psNode included. */
uint32_t OffsetInGroup(const REGISTER_GROUP *psNode)
{
    // The count starts at 1 for the head, so it equals the zero-based offset a successor of psNode
    // would have. A NULL node gives 0.
    uint32_t uCount = 0;
    for (; psNode != NULL; psNode = psNode->psPrev)
        uCount++;
    return uCount;
}

/*
 * Whether N may follow P as far as the alignment and the existing links go;
 * *pbCutIncoming asks for N's link from another predecessor to be cut.
 */
bool CanAppendToGroup(const REGISTER_GROUP *psP, const REGISTER_GROUP *psN, uint32_t ePriority,
                      bool *pbCutIncoming)
{
    *pbCutIncoming = false;
    if (psN == NULL)
        return true;
    // A link's priority is stored on its first node, so the strength of N's incoming link is read
    // from N's predecessor. Only a strictly stronger request may displace it; on a tie the
    // existing link stays.
    if (psN->psPrev != NULL && psN->psPrev != psP) {
        if (psN->psPrev->ePriority >= ePriority)
            return false;
        *pbCutIncoming = true;
    }
    // If P can be reached from N, the new link would close the chain into a ring, and the walks
    // that stop at NULL would never end.
    for (const REGISTER_GROUP *psWalk = psN; psWalk != NULL; psWalk = psWalk->psNext)
        if (psWalk == psP)
            return false;
    if (psN->uSHAlignLog2 == 0 || psN->psPrev == psP || psP == NULL)
        return true;
    // N would land at the offset counted here. With uSHAlignLog2 of 1, a P that is second in its
    // group gives 2 % 2 = 0 and is accepted; a P that is third gives 3 % 2 = 1 and is refused.
    return OffsetInGroup(psP) % (1u << psN->uSHAlignLog2) == 0;
}

} // namespace

namespace {

/* Registers that stand for driver-loaded constants group only with others of
 * the same buffer class; *pbFound says whether the register is one. */
uint32_t DriverLoadedClass(COMPILER_STATE *psState, uint32_t uTempNum, bool *pbFound)
{
    SAPROG_RESULT *psResult = NULL;
    *pbFound = FindConstCalcResult(psState, uTempNum, &psResult);
    // The class means something only when *pbFound is true; the 0 returned otherwise is a filler,
    // so callers compare the found flags first.
    return *pbFound ? GetConstBufferClass(psState, psResult->psDriverConst) : 0;
}

bool FixedRegsAllowLink(COMPILER_STATE *psState, const REGISTER_GROUP *psP,
                        const REGISTER_GROUP *psN)
{
    bool bPBound = psP != NULL && psP->psFixedReg != NULL;
    bool bNBound = psN != NULL && psN->psFixedReg != NULL;
    // Two unbound registers may be linked freely, and a missing node counts as unbound. A bound
    // register is never linked to an unbound one.
    if (!bPBound || !bNBound)
        return bPBound == bNBound;
    const FIXED_REG *psPFixed = psP->psFixedReg;
    const FIXED_REG *psNFixed = psN->psFixedReg;
    if (psPFixed->sPReg.uType != psNFixed->sPReg.uType)
        return false;
    // The buffer class matters only until shared registers have their hardware numbers. Before
    // that, either both registers stand for driver-loaded constants of one class or neither stands
    // for any.
    if ((psState->uFlags & QLU_FLAGS_ASSIGNED_SHARED_REGNUMS) == 0) {
        bool bPFound, bNFound;
        uint32_t uPClass = DriverLoadedClass(psState, psP->uRegister, &bPFound);
        uint32_t uNClass = DriverLoadedClass(psState, psN->uRegister, &bNFound);
        if (bPFound != bNFound || (bPFound && uPClass != uNClass))
            return false;
    }
    bool bPAny = psPFixed->sPReg.uNumber == ANY_REG_NUMBER;
    bool bNAny = psNFixed->sPReg.uNumber == ANY_REG_NUMBER;
    // With no numbers chosen yet, adjacency is judged by offsets. Inside one fixed register N must
    // be the next offset. Across two, P must be the last of its register and N the first of its
    // own: with a count of 4, P at offset 3 and N at offset 0.
    if (bPAny && bNAny) {
        if (psPFixed == psNFixed)
            return psN->uFixedRegOffset == psP->uFixedRegOffset + 1;
        return psP->uFixedRegOffset == psPFixed->uConsecutiveRegsCount - 1 &&
               psN->uFixedRegOffset == 0;
    }
    // When only one side has a number, nothing shows that the two will be adjacent, so the link is
    // refused.
    if (bPAny != bNAny)
        return false;
    // Both numbers are known and must differ by exactly one: base 8 with offset 1 is register 9,
    // so N must resolve to 10.
    return psNFixed->sPReg.uNumber + psN->uFixedRegOffset ==
           psPFixed->sPReg.uNumber + psP->uFixedRegOffset + 1;
}

} // namespace

// The index is returned but not stored in psState, so a second one can be built and filled through
// RenumberGroupNode while the current one stays in use.
REGISTER_GROUPS *CreateRegisterGroupIndex(COMPILER_STATE *psState)
{
    REGISTER_GROUPS *psGroups = (REGISTER_GROUPS *)PoolAlloc(psState, sizeof(REGISTER_GROUPS));
    psGroups->psNodeTree =
        RBTree_Create(psState, sizeof(GROUP_TREE_ENTRY), CompareRegisterNumbers, NULL);
    psGroups->psHeadListHead = psGroups->psHeadListTail = NULL;
    return psGroups;
}

namespace {
// A tree entry only points to its node, which was allocated separately, so destroying the tree
// without this callback would leave the nodes behind.
void FreeNodeOfEntry(void *pvState, void *pvElement)
{
    COMPILER_STATE *psState = static_cast<COMPILER_STATE *>(pvState);
    REGISTER_GROUP *psNode = static_cast<GROUP_TREE_ENTRY *>(pvElement)->psNode;
    PoolFree(psState, &psNode, sizeof(REGISTER_GROUP));
}
} // namespace

void DestroyRegisterGroupIndex(COMPILER_STATE *psState, REGISTER_GROUPS **ppsGroups)
{
    REGISTER_GROUPS *psGroups = *ppsGroups;
    if (psGroups == NULL)
        return;
    // Nodes are freed through the tree, which also reaches members that are not group heads. Node
    // pointers kept elsewhere are dangling after this.
    RBTree_DestroyEx(psState, psGroups->psNodeTree, FreeNodeOfEntry, psState);
    PoolFree(psState, ppsGroups, sizeof(REGISTER_GROUPS));
}

REGISTER_GROUP *FindRegisterGroup(COMPILER_STATE *psState, uint32_t uTempNum)
{
    // Having no index is a normal answer here, which lets the query functions run before groups
    // are created.
    if (psState->psRegisterGroups == NULL)
        return NULL;
    GROUP_TREE_ENTRY sKey = {uTempNum, NULL};
    const GROUP_TREE_ENTRY *psEntry = static_cast<const GROUP_TREE_ENTRY *>(
        RBTree_Find(psState->psRegisterGroups->psNodeTree, &sKey));
    return psEntry != NULL ? psEntry->psNode : NULL;
}

// A new node is a complete group of one: it is its own head, stands on the head list and has no
// fixed register. The linking code relies on this when it takes a second node off the head list.
REGISTER_GROUP *FindOrCreateRegisterGroup(COMPILER_STATE *psState, uint32_t uTempNum)
{
    REGISTER_GROUPS *psGroups = Index(psState);
    REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTempNum);
    if (psNode != NULL)
        return psNode;
    psNode = (REGISTER_GROUP *)PoolAlloc(psState, sizeof(REGISTER_GROUP));
    psNode->psPrev = psNode->psNext = NULL;
    psNode->psHead = psNode;
    psNode->uSHAlignLog2 = 0;
    psNode->psFixedReg = NULL;
    psNode->uFixedRegOffset = QLU_UNDEF;
    psNode->uRegister = uTempNum;
    psNode->ePriority = REG_GROUP_PRI_NONE;
    psNode->bOperandLink = 0;
    psNode->u.psCRegMove = NULL;
    HeadListAppend(psGroups, psNode);
    TreeInsert(psState, psGroups, psNode);
    return psNode;
}

// The walk starts at the head, so any member may be passed. The value is overwritten, not raised;
// callers that must not lower an alignment compare first.
void SetGroupAlignment(COMPILER_STATE *, REGISTER_GROUP *psNode, uint32_t uAlignLog2)
{
    for (REGISTER_GROUP *psWalk = psNode->psHead; psWalk != NULL; psWalk = psWalk->psNext)
        psWalk->uSHAlignLog2 = uAlignLog2;
}

// psNode must have a successor. Splitting A-B-C at A leaves A alone and makes B the head of B-C.
// Both parts keep their alignment and fixed-register bindings.
void SplitRegisterGroup(COMPILER_STATE *psState, REGISTER_GROUP *psNode)
{
    REGISTER_GROUP *psSucc = psNode->psNext;
    QLU_ASSERT(psState, psSucc != NULL);
    QLU_ASSERT(psState, psSucc->psPrev == psNode);
    // Priority and operand flag describe the link to the successor, so they go with it. A leftover
    // priority would make LinkRegisterGroupNodes keep the old value when a weaker link is made
    // later.
    psNode->ePriority = REG_GROUP_PRI_NONE;
    psNode->bOperandLink = 0;
    psSucc->psPrev = NULL;
    for (REGISTER_GROUP *psWalk = psSucc; psWalk != NULL; psWalk = psWalk->psNext) {
        QLU_ASSERT(psState, psWalk->psHead == psNode->psHead);
        psWalk->psHead = psSucc;
    }
    // Only the cut-off part needs a new list entry, because the head of the front part has not
    // changed.
    HeadListAppend(Index(psState), psSucc);
    psNode->psNext = NULL;
}

// Runs all tests before the first change: fixed registers, P's outgoing link, then N's incoming
// link, ring and alignment. Only after that are missing nodes created, weaker links cut and the
// groups joined, which is how a refusal leaves everything as it was.
bool LinkRegisterGroupNodes(COMPILER_STATE *psState, uint32_t uFirst, REGISTER_GROUP *psP,
                            uint32_t uSecond, REGISTER_GROUP *psN, bool bOperandLink,
                            uint32_t ePriority)
{
    QLU_ASSERT(psState, ePriority > REG_GROUP_PRI_NONE);
    if (uFirst == uSecond)
        return false;
    if (!FixedRegsAllowLink(psState, psP, psN))
        return false;
    bool bCutOutgoing = false;
    // P can have one successor. A link to some other register is given up only for a strictly
    // higher priority, and the cut waits until the remaining tests have passed.
    if (psP != NULL && psP->psNext != NULL && psP->psNext != psN) {
        if (psP->ePriority >= ePriority)
            return false;
        bCutOutgoing = true;
    }
    bool bCutIncoming = false;
    if (!CanAppendToGroup(psP, psN, ePriority, &bCutIncoming))
        return false;

    if (psP == NULL)
        psP = FindOrCreateRegisterGroup(psState, uFirst);
    if (psN == NULL)
        psN = FindOrCreateRegisterGroup(psState, uSecond);
    // Both cuts can be needed at once. To link P to N in P-X-N, the first cut leaves P and X-N,
    // the second frees N from X, and N is then a group head as the join below expects.
    if (bCutOutgoing)
        SplitRegisterGroup(psState, psP);
    if (bCutIncoming)
        SplitRegisterGroup(psState, psN->psPrev);

    // Asking again for an existing link can strengthen it but not weaken it; the operand flag
    // below is likewise only ever set.
    if (psP->ePriority < ePriority)
        psP->ePriority = ePriority;
    if (bOperandLink)
        psP->bOperandLink = 1;
    // The stricter alignment spreads to the other group before the join. SetGroupAlignment starts
    // from psHead, so it must still see two separate groups when the link is new.
    if (psP->uSHAlignLog2 < psN->uSHAlignLog2)
        SetGroupAlignment(psState, psP, psN->uSHAlignLog2);
    else if (psN->uSHAlignLog2 < psP->uSHAlignLog2)
        SetGroupAlignment(psState, psN, psP->uSHAlignLog2);

    psP->psNext = psN;
    // The link already existed, so heads and head list are right; only priority, operand flag and
    // alignment could change.
    if (psN->psPrev == psP)
        return true;
    QLU_ASSERT(psState, psN->psPrev == NULL);
    // N stops being a head, so it leaves the head list, and it and its followers take over P's
    // head. Skipping either step would break the head checks in later splits and links.
    HeadListRemove(Index(psState), psN);
    psN->psPrev = psP;
    for (REGISTER_GROUP *psWalk = psN; psWalk != NULL; psWalk = psWalk->psNext) {
        QLU_ASSERT(psState, psWalk->psHead == psN);
        psWalk->psHead = psP->psHead;
    }
    return true;
}

namespace {

/* Whether the register is defined in the secondary (constant-calculation) program. */
bool DefinedInSecondaryProgram(COMPILER_STATE *psState, uint32_t uTempNum)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTempNum);
    // A register without a known definition counts as not defined in the secondary program, and so
    // does one whose defining instruction is in no block.
    if (psChain == NULL || psChain->psDef == NULL)
        return false;
    const USEDEF *psDef = psChain->psDef;
    if (psDef->eType == DEF_TYPE_INST) {
        const CODEBLOCK *psBlock = psDef->u.psInst->psBlock;
        return psBlock != NULL && psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY;
    }
    if (psDef->eType == DEF_TYPE_FIXEDREG)
        return psDef->u.psFixedReg->eProgram == PROGRAM_SECONDARY;
    return false;
}

} // namespace

void MakeRegisterGroupFromArgs(COMPILER_STATE *psState, const ARG *asArgs, uint32_t uCount,
                               uint32_t ePriority, uint32_t uSHAlignLog2)
{
    if (uCount >= 1) {
        // Types are checked for the whole run before the first link, because the numbers of other
        // argument types are not temporary numbers.
        for (uint32_t uArg = 0; uArg < uCount; uArg++)
            QLU_ASSERT(psState, asArgs[uArg].uType == QLU_REGTYPE_TEMP);
        REGISTER_GROUP *psPrev = FindOrCreateRegisterGroup(psState, asArgs[0].uNumber);
        // Links follow operand order, not numbering: arguments 5, 9, 7 become the chain 5-9-7. A
        // refused link is an internal error, so callers need to know that the run can be grouped.
        for (uint32_t uArg = 1; uArg < uCount; uArg++) {
            REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, asArgs[uArg].uNumber);
            bool bLinked = LinkRegisterGroupNodes(psState, asArgs[uArg - 1].uNumber, psPrev,
                                                  asArgs[uArg].uNumber, psNode, true, ePriority);
            QLU_ASSERT(psState, bLinked);
            psPrev = psNode;
        }
    }
    if (uSHAlignLog2 > 0) {
        QLU_ASSERT(psState, uCount >= 1 && asArgs[0].uType == QLU_REGTYPE_TEMP);
        // The alignment is applied only when the first temporary is defined in the secondary
        // program; otherwise the request has no effect.
        if (DefinedInSecondaryProgram(psState, asArgs[0].uNumber)) {
            REGISTER_GROUP *psFirst = FindOrCreateRegisterGroup(psState, asArgs[0].uNumber);
            // OffsetInGroup counts from 1, hence the subtraction. For an alignment of 2 (four
            // registers) the first argument may sit at offset 0 or 4 of its group, while offset 2
            // is an internal error.
            QLU_ASSERT(psState, (OffsetInGroup(psFirst) - 1) % (1u << uSHAlignLog2) == 0);
            if (psFirst->uSHAlignLog2 < uSHAlignLog2)
                SetGroupAlignment(psState, psFirst, uSHAlignLog2);
        }
    }
}

void RequireConsecutiveRegisters(COMPILER_STATE *psState, const ARG *psA, const ARG *psB,
                                 uint32_t ePriority)
{
    QLU_ASSERT(psState, psA->uType == psB->uType);
    // Array elements and registers other than temporaries already have fixed neighbours, so their
    // order is only asserted. Only temporaries need a link, and either node may still be missing,
    // since LinkRegisterGroupNodes creates it.
    if (psA->uType == QLU_REGTYPE_REGARRAY) {
        QLU_ASSERT(psState, psA->uNumber == psB->uNumber);
        QLU_ASSERT(psState, psB->uArrayOffset == psA->uArrayOffset + 1);
        return;
    }
    if (psA->uType != QLU_REGTYPE_TEMP) {
        QLU_ASSERT(psState, psB->uNumber == psA->uNumber + 1);
        return;
    }
    bool bLinked = LinkRegisterGroupNodes(
        psState, psA->uNumber, FindRegisterGroup(psState, psA->uNumber), psB->uNumber,
        FindRegisterGroup(psState, psB->uNumber), true, ePriority);
    QLU_ASSERT(psState, bLinked);
}

// Asks without changing anything what RequireConsecutiveRegisters would enforce. For temporaries,
// true means that a link of this priority would be accepted, not that one exists. The tests must
// stay in step with those in LinkRegisterGroupNodes.
bool RegistersAreConsecutive(COMPILER_STATE *psState, const ARG *psA, const ARG *psB,
                             uint32_t ePriority)
{
    if (psA->uType != psB->uType)
        return false;
    if (psA->uType == QLU_REGTYPE_REGARRAY)
        return psA->uNumber == psB->uNumber && psB->uArrayOffset == psA->uArrayOffset + 1;
    if (psA->uType != QLU_REGTYPE_TEMP)
        return psB->uNumber == psA->uNumber + 1;
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
    if (psA->uNumber == psB->uNumber)
        return false;
    const REGISTER_GROUP *psP = FindRegisterGroup(psState, psA->uNumber);
    const REGISTER_GROUP *psN = FindRegisterGroup(psState, psB->uNumber);
    if (!FixedRegsAllowLink(psState, psP, psN))
        return false;
    if (psP != NULL && psP->psNext != NULL && psP->psNext != psN && psP->ePriority >= ePriority)
        return false;
    bool bCutIncoming;
    // The cut request is dropped: a weaker incoming link that would have to give way still counts
    // as a yes.
    return CanAppendToGroup(psP, psN, ePriority, &bCutIncoming);
}

void RelinkGroupNode(COMPILER_STATE *psState, REGISTER_GROUP *psNode, REGISTER_GROUP *psNewFirst,
                     REGISTER_GROUP *psNewSecond)
{
    // Both values must be read before the split, which clears them on psNode.
    uint32_t ePriority = psNode->ePriority;
    bool bOperandLink = psNode->bOperandLink != 0;
    SplitRegisterGroup(psState, psNode);
    bool bLinked =
        LinkRegisterGroupNodes(psState, psNewFirst->uRegister, psNewFirst, psNewSecond->uRegister,
                               psNewSecond, bOperandLink, ePriority);
    QLU_ASSERT(psState, bLinked);
}

/* A node that links its register to another or to a fixed register: a lone node is no place. */
static bool HoldsGroupPlace(const REGISTER_GROUP *psNode)
{
    return psNode != NULL &&
           (psNode->psPrev != NULL || psNode->psNext != NULL || psNode->psFixedReg != NULL);
}

bool HoldsRegisterGroupPlace(COMPILER_STATE *psState, const ARG *psArg)
{
    // The type is tested before the lookup because a number of another register type could match
    // an unrelated temporary.
    return (psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0 &&
           psArg->uType == QLU_REGTYPE_TEMP &&
           HoldsGroupPlace(FindRegisterGroup(psState, psArg->uNumber));
}

bool CanTakeRegisterGroupPlace(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
    if (!HoldsRegisterGroupPlace(psState, psFrom))
        return true;
    // Even a lone node on the replacement is refused here, as ReplaceRegisterInGroup asserts that
    // the replacement has no node.
    return psTo->uType == QLU_REGTYPE_TEMP && FindRegisterGroup(psState, psTo->uNumber) == NULL;
}

void ReplaceRegisterInGroup(COMPILER_STATE *psState, const ARG *psFrom, const ARG *psTo)
{
    REGISTER_GROUP *psOld = FindRegisterGroup(psState, psFrom->uNumber);
    // Without a place there is nothing to hand over, and the replacement may then be of any type
    // or have a node of its own.
    if (!HoldsGroupPlace(psOld))
        return;
    QLU_ASSERT(psState, psTo->uType == QLU_REGTYPE_TEMP);
    QLU_ASSERT(psState, FindRegisterGroup(psState, psTo->uNumber) == NULL);
    REGISTER_GROUP *psNew = FindOrCreateRegisterGroup(psState, psTo->uNumber);
    // The fixed-register binding moves rather than being copied, so one offset of the fixed
    // register is not claimed by two nodes.
    psNew->psFixedReg = psOld->psFixedReg;
    psNew->uFixedRegOffset = psOld->uFixedRegOffset;
    psOld->psFixedReg = NULL;
    psOld->uFixedRegOffset = QLU_UNDEF;
    /* The new register takes the old one's place as it is: remade links would
     * be checked again, and a group whose alignment was set after its links
     * were made (a member at an offset its alignment would now refuse) could
     * not be remade. */
    REGISTER_GROUP *psPrev = psOld->psPrev;
    REGISTER_GROUP *psNext = psOld->psNext;
    psNew->ePriority = psOld->ePriority;
    psNew->bOperandLink = psOld->bOperandLink;
    psNew->uSHAlignLog2 = psOld->uSHAlignLog2;
    psOld->ePriority = REG_GROUP_PRI_NONE;
    psOld->bOperandLink = 0;
    psOld->uSHAlignLog2 = 0;
    psOld->psPrev = psOld->psNext = NULL;
    // Replacing B by D in A-B-C gives A-D-C: D was listed as a head when it was created and must
    // leave the list, while B becomes a lone head and joins it. When the old node was the head,
    // both are already listed correctly.
    if (psPrev != NULL) {
        HeadListRemove(Index(psState), psNew);
        psPrev->psNext = psNew;
        psNew->psPrev = psPrev;
        // This reads the old node's head, so it must come before the old node is made its own head
        // below.
        psNew->psHead = psOld->psHead;
        /* The old register is a group of its own now. */
        HeadListAppend(Index(psState), psOld);
    }
    psOld->psHead = psOld;
    if (psNext != NULL) {
        psNew->psNext = psNext;
        psNext->psPrev = psNew;
    }
    // With a new head, the followers still point to the old one and must be redirected. In the
    // other case the head is unchanged.
    if (psPrev == NULL)
        for (REGISTER_GROUP *psWalk = psNew; psWalk != NULL; psWalk = psWalk->psNext)
            psWalk->psHead = psNew;
}

// The old index must still be the one in psState, as the head is removed from that list. The old
// tree keeps its entry, so DestroyRegisterGroupIndex on it would free the node as well. A walk
// over the old head list must fetch the next head before calling this, because the node's list
// links are rewritten.
void RenumberGroupNode(COMPILER_STATE *psState, REGISTER_GROUPS *psNewGroups,
                       REGISTER_GROUP *psNode, uint32_t uNewNumber)
{
    psNode->uRegister = uNewNumber;
    if (psNode->psPrev == NULL) {
        HeadListRemove(Index(psState), psNode);
        HeadListAppend(psNewGroups, psNode);
    }
    TreeInsert(psState, psNewGroups, psNode);
}

// The mask replaces that of every member, whichever node is passed. Narrowing is up to the caller,
// which must intersect with the present masks first.
void SetGroupHwRegMask(COMPILER_STATE *psState, REGISTER_GROUP *psNode, uint32_t uMask)
{
    for (REGISTER_GROUP *psWalk = psNode->psHead; psWalk != NULL; psWalk = psWalk->psNext)
        GetVRegister(psState, QLU_REGTYPE_TEMP, psWalk->uRegister)->sValidHwRegisterMask = uMask;
}

uint32_t GetArgsHwRegMask(COMPILER_STATE *psState, uint32_t uCount, const ARG *asArgs,
                          uint32_t *puFirstHwNumOut)
{
    // Starting from all ones, the mask keeps only the register types that suit every argument. An
    // empty run returns all ones and ANY_REG_NUMBER.
    uint32_t uMask = ~0u;
    uint32_t uFirstNum = ANY_REG_NUMBER;
    for (uint32_t uArg = 0; uArg < uCount; uArg++) {
        uint32_t uNumber;
        uMask &= GetArgRegisterTypeMask(psState, &asArgs[uArg], &uNumber);
        // The first argument sets the pattern: if it has no number, none may have one; if it is
        // register 12, the third argument must be 14. A mixed run is an internal error.
        if (uArg == 0)
            uFirstNum = uNumber;
        else if (uFirstNum == ANY_REG_NUMBER)
            QLU_ASSERT(psState, uNumber == ANY_REG_NUMBER);
        else
            QLU_ASSERT(psState, uNumber == uFirstNum + uArg);
    }
    if (puFirstHwNumOut != NULL)
        *puFirstHwNumOut = uFirstNum;
    return uMask;
}

void RestrictOperandHwRegMask(COMPILER_STATE *psState, INST *psInst, bool bDest, uint32_t uFirst,
                              uint32_t uCount)
{
    uint32_t uMask = bDest ? GetValidDestBankMask(psState, psInst, uFirst)
                           : GetValidSrcBankMask(psState, psInst, uFirst);
    const ARG *asArgs = bDest ? &psInst->asDest[uFirst] : &psInst->asArg[uFirst];
    // For an array the mask is applied through the first element. Types other than arrays and
    // temporaries have nothing narrowed here.
    if (asArgs[0].uType == QLU_REGTYPE_REGARRAY) {
        RestrictValidHwRegMask(psState, &asArgs[0], uMask);
        return;
    }
    if (asArgs[0].uType != QLU_REGTYPE_TEMP)
        return;
    uMask &= GetArgsHwRegMask(psState, uCount, asArgs, NULL);
    // An empty mask would leave the run without a possible register type, so callers must have
    // settled beforehand that the run fits the slot.
    QLU_ASSERT(psState, !IsEmptyValidHwRegMask(uMask));
    REGISTER_GROUP *psNode = FindRegisterGroup(psState, asArgs[0].uNumber);
    // Linked temporaries are narrowed as a group, members outside this run included. A temporary
    // without a node is narrowed alone.
    if (psNode != NULL)
        SetGroupHwRegMask(psState, psNode, uMask);
    else
        GetVRegister(psState, QLU_REGTYPE_TEMP, asArgs[0].uNumber)->sValidHwRegisterMask = uMask;
}

void AddFixedRegGroups(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
    REGISTER_GROUP *psPrev = NULL;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, psFixedReg->auVRegNum[uReg]);
        QLU_ASSERT(psState, psNode->psFixedReg == NULL || psNode->psFixedReg == psFixedReg);
        // Binding and offset must be set before linking. FixedRegsAllowLink refuses a bound
        // register next to an unbound one and checks that the offsets follow each other, as 0 and
        // 1 do for the first pair.
        psNode->psFixedReg = psFixedReg;
        psNode->uFixedRegOffset = uReg;
        LinkMandatoryNodes(psState, psPrev, psNode);
        psPrev = psNode;
    }
}

void LinkMandatoryNodes(COMPILER_STATE *psState, REGISTER_GROUP *psPrev, REGISTER_GROUP *psNode)
{
    if (psPrev == NULL)
        return;
    // This displaces weaker links on either side, but an existing mandatory link to another
    // register causes a refusal, which is an internal error here.
    bool bLinked = LinkRegisterGroupNodes(psState, psPrev->uRegister, psPrev, psNode->uRegister,
                                          psNode, false, REG_GROUP_PRI_MANDATORY);
    QLU_ASSERT(psState, bLinked);
}

/*
 * Whether a run of operands may sit in a slot as a group: the bank rules of
 * the slot for the hardware registers the run is, or may become.
 */

namespace {

/* The bank test of one operand slot for one hardware register. */
bool SlotAcceptsRegister(COMPILER_STATE *psState, const INST *psInst, bool bDest, uint32_t uIndex,
                         uint32_t eArgType, uint32_t eHwType, uint32_t uNumber)
{
    // The argument's own type is passed on for destinations only; the source test takes just the
    // hardware type and number.
    if (bDest)
        return CanUseDest(psState, psInst, uIndex, eArgType, eHwType, uNumber);
    return CanUseSrc(psState, psInst, uIndex, eHwType, uNumber);
}

/* The highest register type a valid-register mask can name. */
const uint32_t kMaxMaskRegisterType = 28;

} // namespace

bool CanUseArgGroupInSlot(COMPILER_STATE *psState, INST *psInst, bool bDest, uint32_t uIndex,
                          uint32_t uCount, const ARG *psFirst)
{
    // The argument names its register directly, so no masks are needed and the first register is
    // tested as it stands.
    if (psFirst->uType != QLU_REGTYPE_TEMP && psFirst->uType != QLU_REGTYPE_REGARRAY)
        return SlotAcceptsRegister(psState, psInst, bDest, uIndex, psFirst->uType, psFirst->uType,
                                   psFirst->uNumber);
    if (psFirst->uType == QLU_REGTYPE_REGARRAY && psInst->eOpcode == IPHI)
        return false;

    uint32_t uSlotMask = bDest ? GetValidDestBankMask(psState, psInst, uIndex)
                               : GetValidSrcBankMask(psState, psInst, uIndex);
    uint32_t uFirstHwNum;
    uint32_t uRunMask = GetArgsHwRegMask(psState, uCount, psFirst, &uFirstHwNum);
    // No number is chosen yet, so it is enough that one register type is allowed by both the slot
    // and the whole run.
    if (uFirstHwNum == ANY_REG_NUMBER)
        return (uSlotMask & uRunMask) != 0;

    /* A run bound to a hardware number is bound to one register type. */
    QLU_ASSERT(psState, uRunMask != 0 && (uRunMask & (uRunMask - 1)) == 0);
    // The position of the single set bit is the register type: a mask of 0x10 passes the one-bit
    // check, as 0x10 & 0x0F is 0, and gives type 4.
    uint32_t eHwType = (uint32_t)__builtin_ctz(uRunMask);
    QLU_ASSERT(psState, eHwType <= kMaxMaskRegisterType);
    return SlotAcceptsRegister(psState, psInst, bDest, uIndex, psFirst->uType, eHwType,
                               uFirstHwNum);
}

bool CanUseArrayRangeInSlot(COMPILER_STATE *psState, INST *psInst, uint32_t uIndex, uint32_t uCount,
                            bool bSource)
{
    const ARG *asRun = bSource ? &psInst->asArg[uIndex] : &psInst->asDest[uIndex];
    if (uCount > 0) {
        for (uint32_t uArg = 0; uArg < uCount; uArg++) {
            // The elements must come from one array at rising offsets: after offset 3 come 4 and
            // 5. A gap, a repeat or another array means the run cannot be used as it is.
            if (asRun[uArg].uType != QLU_REGTYPE_REGARRAY ||
                asRun[uArg].uNumber != asRun[0].uNumber ||
                asRun[uArg].uArrayOffset != asRun[0].uArrayOffset + uArg)
                return false;
        }
    }
    HW_REGISTER sHwReg = GetHWRegisterType(psState, &asRun[0]);
    // An array with no hardware number yet is refused, since the slot tests below need a number to
    // start from.
    if (sHwReg.bAnyRegNumber)
        return false;
    /* Only the number out of the slot's reach: the type still decides. */
    return SlotAcceptsRegister(psState, psInst, !bSource, uIndex, asRun[0].uType, sHwReg.eType,
                               sHwReg.uNumber) ||
           SlotAcceptsRegister(psState, psInst, !bSource, uIndex, asRun[0].uType, sHwReg.eType, 0);
}
