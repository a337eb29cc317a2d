/*
 * One colouring attempt over the interference graphs, optimistic in the
 * Briggs style. Simplify removes entries (a lone node, or the head of a
 * register group coloured as one unit) that can certainly be coloured,
 * weighing neighbours by group size; when none is left the entry with the
 * lowest spill metric is removed too. Select pops the stack and gives each
 * node a colour among the five allocatable colour types, keeping the used
 * range of colours small and steering clear of bank clashes between
 * registers one instruction reads together. Nodes select cannot colour go on
 * the uncoloured list for the driver to spill.
 *
 * The simplify list is in priority order, and weights only drop: once an
 * entry becomes colourable it stays so until it is pushed. So the entries
 * that are colourable wait in a heap by list position, and the first of them
 * is the one a scan from the list head would find. Spill candidates wait in
 * a second heap by (metric, list position), updated as pushes change a
 * neighbour's metric, so that choosing one does not rescan the list: a
 * program where simplify blocks thousands of times would otherwise pay the
 * list's length for every choice.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <queue>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "data/adjacency_list.h"
#include "data/cache_line.h"
#include "data/intfgraph.h"
#include "data/rbtree.h"
#include "ir/fixedreg.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "regalloc/spill.h"
#include "usedef.h"

/* The largest loop depth whose cost scaling stays within 32 bits. */
#define SPILL_COST_MAX_SHIFT 31u
/* The spill metric of an entry that may be spilled never reaches the
 * reserved values. */
#define SPILL_METRIC_MAX (SPILL_METRIC_NO_BENEFIT - 1u)
#define SPILL_METRIC_COST_SCALE 100000u
#define SPILL_BENEFIT_SCALE 100u
#define NOT_AN_ENTRY QLU_UNDEF

namespace {

/* What a push reads and writes of each neighbour: half a cache line, the array on a line
 * boundary, so that a neighbour costs one line. The list links, read only when an entry is
 * pushed or the list is walked, are kept apart. */
typedef struct _SIMPLIFY_DATA {
    uint32_t uGroupSize;
    uint32_t uNeighboursWeight;
    uint32_t uColourability;
    uint32_t uSpillMetric;
    uint32_t uStaticSpillCost;
    uint32_t uBenefit;
    uint32_t uRank; /* position in the sorted list */
    uint8_t bOnList;
} SIMPLIFY_DATA;
static_assert(sizeof(SIMPLIFY_DATA) == 32, "a simplify record is half a cache line");

/* What collecting the entries' neighbour sets reads of each neighbour, in an order unrelated to
 * the node numbers, together: a lone node (nearly every node) is its own entry, so one scattered
 * read serves where three arrays cost three. Groups and pools stay as they are until select,
 * and reading them from the groups and the 48-byte nodes cost a call, two pointer hops and a
 * scattered read per edge. */
typedef struct _NEIGHBOUR_KEY {
    uint64_t ePools;
    /* The entry the node belongs to: its group's first member, or itself. */
    uint32_t uEntryOf;
    /* The collection that last met the node as an entry. */
    uint32_t uMark;
    /* The group size its neighbours' weights count, when it heads an entry and is used itself
     * (0 when it counts for nothing). */
    uint32_t uWeighedSize;
} NEIGHBOUR_KEY;

typedef struct _SIMPLIFY_LINKS {
    uint32_t uPrev;
    uint32_t uNext;
} SIMPLIFY_LINKS;

typedef struct _CLASH_PARTNER {
    uint32_t uNode;
    uint32_t uCount;
} CLASH_PARTNER;

/* The free positions of one colour type during one choice. A walk over a member's neighbours
 * only sets the bit of each colour it meets in auMet, by colour number, below uMetLimit (the
 * type's current colour count, by packed type in COLOUR_CHOICE_STATUS; 0 for types without
 * colours); folding the member's bits in at its offset
 * takes whole words at once, and the free counts are read off the taken positions when the
 * walks are done. Per edge, the walk is then a load, a compare and a bit set. auMet is all
 * zeros between folds. */
typedef struct _TYPE_CHOICE {
    uint32_t uShift;
    uint32_t uBankCount;
    uint32_t uFree;
    uint32_t uPositions;
    uint32_t auBankFree[MAXIMUM_REGISTER_BANK_SIZE];
    uint64_t *auTaken; /* by position */
    uint64_t *auMet;   /* by colour number */
    uint32_t uWords;   /* of each array */
} TYPE_CHOICE;

const uint32_t WORD_BITS = 64;

#define ALLOCATABLE_COLOUR_TYPES (COLOUR_TYPE_TEMP + 1)

/* A node's colours as select's walks over its neighbours' edges read them: its colour while it
 * is in the graphs (else none) and its tentative colour, each packed into one word, the type in
 * the top four bits. Select reads them for every edge in an order unrelated to the node numbers;
 * at half the size of two COLOURs a large graph's copy stays in the second-level cache.
 * SEEN_NUMBER_MASK stands for QLU_UNDEF; only colours of the allocatable types are read back by
 * number, so a larger number of another type is kept as it too. */
typedef struct _SEEN_COLOURS {
    uint32_t uPresent;
    uint32_t uTentative;
} SEEN_COLOURS;

const uint32_t SEEN_NUMBER_BITS = 28;
const uint32_t SEEN_NUMBER_MASK = (1u << SEEN_NUMBER_BITS) - 1;
static_assert(COLOUR_TYPE_NONE < (1u << (32 - SEEN_NUMBER_BITS)), "a colour type fits its bits");

uint32_t PackSeenColour(COMPILER_STATE *psState, COLOUR sColour)
{
    QLU_ASSERT(psState, sColour.eType <= COLOUR_TYPE_NONE);
    if (sColour.uNum >= SEEN_NUMBER_MASK) {
        QLU_ASSERT(psState, sColour.uNum == QLU_UNDEF || sColour.eType >= ALLOCATABLE_COLOUR_TYPES);
        return sColour.eType << SEEN_NUMBER_BITS | SEEN_NUMBER_MASK;
    }
    return sColour.eType << SEEN_NUMBER_BITS | sColour.uNum;
}

COLOUR UnpackSeenColour(uint32_t uSeen)
{
    uint32_t uNum = uSeen & SEEN_NUMBER_MASK;
    return {uSeen >> SEEN_NUMBER_BITS, uNum == SEEN_NUMBER_MASK ? QLU_UNDEF : uNum};
}

typedef struct _COLOUR_CHOICE_STATUS {
    uint64_t ePoolFlags;
    TYPE_CHOICE asTypes[ALLOCATABLE_COLOUR_TYPES];
    uint32_t auMetLimit[1u << (32 - SEEN_NUMBER_BITS)];
    uint32_t aauClashWeight[REGISTER_CLASS_COUNT][MAXIMUM_REGISTER_BANK_SIZE];
} COLOUR_CHOICE_STATUS;

typedef struct _FAILED_CHOICE {
    bool bValid;
    bool bMetReservation;
    uint32_t uHead;
    uint64_t uChanges;
} FAILED_CHOICE;

typedef struct _COLOUR_CONTEXT {
    COMPILER_STATE *psState;
    REGALLOC_STATE *psRegState;
    SIMPLIFY_DATA *asData;
    SIMPLIFY_LINKS *asLinks;
    uint32_t uListHead;
    uint32_t uListTail;
    uint32_t *auStack;
    uint32_t uStackSize;
    uint32_t uStackCapacity;
    uint32_t uStamp;
    /* Per node, what collecting an entry's neighbours reads of each of them. */
    NEIGHBOUR_KEY *asNeighbourKeys;
    /* Every entry's neighbour set as BuildSimplifyList collected it, one run per entry
     * (auCachedStart, uCachedCount) in auCached, uCachedUsed of them filled: the graphs'
     * adjacency, the groups and the pools stay as they are until select, so simplify reads the
     * runs instead of walking the adjacency lists again for the weights, the metrics and every
     * push. Sized to its bound at once, so appending is a store. */
    uint32_t *auCached;
    uint32_t uCachedUsed;
    uint32_t *auCachedStart;
    uint32_t *auCachedCount;
    /* The entry at each list position. */
    uint32_t *auByRank;
    /* The list positions of the entries that are colourable, smallest first. */
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> *psReady;
    /* The spill candidates, a binary heap by SpillKey, and each entry's place in it
     * (QLU_UNDEF: not in it); filled at the first spill choice. */
    std::vector<uint32_t> *pauSpillHeap;
    uint32_t *auSpillPos;
    bool bSpillHeapFilled;
    /* Per node during select, dense, kept beside every colour written to the nodes: the walks
     * over every neighbour of every node popped read these instead of the 48-byte nodes and
     * their presence byte. */
    SEEN_COLOURS *asSeen;
    /* Select: how many times a colour, a reserved colour, a run's upper bound or a group has
     * changed, and, with reservations avoided [1] or not [0], the last group whose colour
     * choice failed (its first member and the count then). A group is popped a member at a
     * time and each member asks for the whole group's colours again, avoiding reservations
     * and then not; with nothing changed since, the choice is the same, and in a dense graph
     * asking again walked every member's neighbours once per member. */
    uint64_t uSelectChanges;
    FAILED_CHOICE asFailed[2];
    /* Set when a choice avoiding reservations met a neighbour's reserved colour: only then can
     * the choice that does not avoid them mark other colours. */
    bool bMetReservation;
    bool bBankClash;
    bool bNeverSpill;
    COLOUR_CHOICE_STATUS sStatus;
} COLOUR_CONTEXT;

uint32_t WordsFor(uint32_t uBits)
{
    return (uBits + WORD_BITS - 1) / WORD_BITS;
}

/* Nearly every group is a lone node: a division for each edge walked is worth skipping. */
uint32_t CeilDiv(uint32_t uA, uint32_t uB)
{
    return uB == 1 ? uA : (uA + uB - 1) / uB;
}

bool IsColoured(const REGALLOC_NODE *psNode)
{
    return psNode->sColour.eType != COLOUR_TYPE_NONE;
}

/* Both graphs hold the same nodes at every moment. */
bool IsPresent(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    return psRegState->pbInGraphs[uNode] != 0;
}

/* The entry a node belongs to: its group's first member, or itself. */
uint32_t EntryOf(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    const REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
    if (psGroup == nullptr)
        return uNode;
    return psRegState->uTempStart + psGroup->psHead->uRegister;
}

/* A chunk at a time: colouring walks every edge several times a round, and the list's iterator
 * asks at every value whether its chunk is the last. */
template <typename F> void ForEachListedNeighbour(const INTFGRAPH *psGraph, uint32_t uNode, F fn)
{
    const ADJACENCY_LIST *psList = &psGraph->asVertices[uNode].sNeighbours;
    for (const ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk; psChunk != nullptr;
         psChunk = psChunk->psNext) {
        bool bLast = psChunk == psList->psLastChunk;
        uint32_t uUsed = bLast ? psList->uCountInLastChunk : ADJACENCY_LIST_CHUNK_SIZE;
        for (uint32_t uIdx = 0; uIdx < uUsed; uIdx++)
            fn(psChunk->auValues[uIdx]);
        if (bLast)
            break;
    }
}

template <typename F> void ForEachMember(const REGALLOC_STATE *psRegState, uint32_t uEntry, F fn)
{
    GROUP_NODE_ITERATOR sIter;
    uint32_t uOffset = 0;
    for (uint32_t uNode = GroupNodeIterator_Init(psRegState, uEntry, &sIter); uNode != QLU_UNDEF;
         uNode = GroupNodeIterator_Next(&sIter))
        fn(uNode, uOffset++);
}

/* Appends the entry's neighbour set to the cached runs, weighing the neighbours as it goes
 * (*puWeight), and returns its size. */
uint32_t CollectNeighbours(COLOUR_CONTEXT *psCtx, uint32_t uEntry, uint32_t uSize,
                           uint32_t *puWeight)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    NEIGHBOUR_KEY *asKeys = psCtx->asNeighbourKeys;
    uint32_t uStart = psCtx->uCachedUsed;
    uint32_t uWeight = 0;
    psCtx->uStamp++;
    asKeys[uEntry].uMark = psCtx->uStamp;
    ForEachMember(psRegState, uEntry, [&](uint32_t uMember, uint32_t) {
        uint64_t ePools = asKeys[uMember].ePools;
        auto Visit = [&](uint32_t uNeighbour, uint64_t eMatch) {
            uint32_t uHead = asKeys[uNeighbour].uEntryOf;
            NEIGHBOUR_KEY *psHead = &asKeys[uHead];
            if (psHead->uMark == psCtx->uStamp)
                return;
            if ((psHead->ePools & eMatch) == 0)
                return;
            psHead->uMark = psCtx->uStamp;
            psCtx->auCached[psCtx->uCachedUsed++] = uHead;
            if (psHead->uWeighedSize == 0)
                return;
            QLU_ASSERT(psCtx->psState, psHead->uWeighedSize != NOT_AN_ENTRY);
            uWeight += CeilDiv(psHead->uWeighedSize, uSize);
        };
        if ((ePools & ~REG_POOL_FLAG(SLOT)) != 0)
            ForEachListedNeighbour(psRegState->psIntfGraph, uMember,
                                   [&](uint32_t uN) { Visit(uN, ePools); });
        if ((ePools & REG_POOL_FLAG(SLOT)) != 0)
            ForEachListedNeighbour(psRegState->psSlotIntfGraph, uMember,
                                   [&](uint32_t uN) { Visit(uN, REG_POOL_FLAG(SLOT)); });
    });
    *puWeight = uWeight;
    return psCtx->uCachedUsed - uStart;
}

/* The entry's neighbour set collected by BuildSimplifyList. */
const uint32_t *CachedNeighbours(const COLOUR_CONTEXT *psCtx, uint32_t uEntry, uint32_t *puCount)
{
    *puCount = psCtx->auCachedCount[uEntry];
    return psCtx->auCached + psCtx->auCachedStart[uEntry];
}

void Unlink(COLOUR_CONTEXT *psCtx, uint32_t uEntry)
{
    SIMPLIFY_DATA *psData = &psCtx->asData[uEntry];
    const SIMPLIFY_LINKS *psLinks = &psCtx->asLinks[uEntry];
    QLU_ASSERT(psCtx->psState, psData->bOnList);
    if (psLinks->uPrev != QLU_UNDEF)
        psCtx->asLinks[psLinks->uPrev].uNext = psLinks->uNext;
    else
        psCtx->uListHead = psLinks->uNext;
    if (psLinks->uNext != QLU_UNDEF)
        psCtx->asLinks[psLinks->uNext].uPrev = psLinks->uPrev;
    else
        psCtx->uListTail = psLinks->uPrev;
    psData->bOnList = 0;
}

void AddClashPartner(COMPILER_STATE *psState, REGALLOC_NODE *psNode, uint32_t uPartner)
{
    if (psNode->psClashPartners == nullptr)
        psNode->psClashPartners = RBTree_Create(
            psState, sizeof(CLASH_PARTNER),
            [](void *, const void *pvA, const void *pvB) -> int32_t {
                uint32_t uA = static_cast<const CLASH_PARTNER *>(pvA)->uNode;
                uint32_t uB = static_cast<const CLASH_PARTNER *>(pvB)->uNode;
                return uA < uB ? -1 : (uA > uB ? 1 : 0);
            },
            nullptr);
    CLASH_PARTNER sKey = {uPartner, 0};
    CLASH_PARTNER *psEntry =
        static_cast<CLASH_PARTNER *>(RBTree_Find(psNode->psClashPartners, &sKey));
    if (psEntry == nullptr)
        psEntry =
            static_cast<CLASH_PARTNER *>(RBTree_Insert(psState, psNode->psClashPartners, &sKey));
    psEntry->uCount++;
}

template <typename F> void ForEachClashPartner(const REGALLOC_NODE *psNode, F fn)
{
    if (psNode->psClashPartners == nullptr)
        return;
    RBTREE_ITERATOR sIter;
    for (RBTree_IteratorInitialize(psNode->psClashPartners, &sIter);
         RBTree_IteratorContinue(&sIter); RBTree_IteratorNext(&sIter)) {
        const CLASH_PARTNER *psPartner =
            static_cast<const CLASH_PARTNER *>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter)));
        fn(psPartner->uNode, psPartner->uCount);
    }
}

/* The node of a source that is read together with others, or QLU_UNDEF. */
uint32_t ClashNode(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
    uint32_t uNode;
    if (psArg->uType == QLU_REGTYPE_TEMP) {
        if (psArg->uNumber >= psRegState->psState->uNumRegisters)
            return QLU_UNDEF;
        uNode = psRegState->uTempStart + psArg->uNumber;
    } else if (psArg->uType == QLU_REGTYPE_VERTEX_INPUT &&
               psArg->uNumber < psRegState->sInputRegs.uCount) {
        uNode = psRegState->sInputRegs.uFirst + psArg->uNumber;
    } else {
        return QLU_UNDEF;
    }
    return (psRegState->asNodes[uNode].auFlags & NODE_FLAG_NONALLOC) != 0 ? QLU_UNDEF : uNode;
}

void RecordBankClashPartners(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvRegState)
{
    REGALLOC_STATE *psRegState = static_cast<REGALLOC_STATE *>(pvRegState);
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
        if (GetBit(psInst->auFlag, INST_NOEMIT))
            continue;
        uint32_t uArgs = GetArgumentCount(psInst);
        for (uint32_t uI = 0; uI < uArgs; uI++) {
            uint32_t uA = ClashNode(psRegState, &psInst->asArg[uI]);
            if (uA == QLU_UNDEF)
                continue;
            for (uint32_t uJ = uI + 1; uJ < uArgs; uJ++) {
                uint32_t uB = ClashNode(psRegState, &psInst->asArg[uJ]);
                if (uB == QLU_UNDEF || uB == uA || AreNodesInSameGroup(psRegState, uA, uB))
                    continue;
                AddClashPartner(psState, &psRegState->asNodes[uA], uB);
                AddClashPartner(psState, &psRegState->asNodes[uB], uA);
            }
        }
    }
}

bool CanBeEntry(const REGALLOC_STATE *psRegState, uint32_t uNode)
{
    const REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
    return psGroup == nullptr || psGroup->psPrev == nullptr;
}

typedef struct _ENTRY_KEY {
    uint32_t uNode;
    uint32_t uGroupSize;
    uint32_t uClashWeight;
    uint32_t uOrderKey;
    uint32_t uDegree;
} ENTRY_KEY;

/* Every key differs from every other (by node at the last), so any sort gives one order. */
bool EntryComesFirst(const ENTRY_KEY &sA, const ENTRY_KEY &sB)
{
    if (sA.uGroupSize != sB.uGroupSize)
        return sA.uGroupSize < sB.uGroupSize;
    if (sA.uClashWeight != sB.uClashWeight)
        return sA.uClashWeight < sB.uClashWeight;
    if (sA.uOrderKey != sB.uOrderKey)
        return sA.uOrderKey > sB.uOrderKey;
    if (sA.uDegree != sB.uDegree)
        return sA.uDegree > sB.uDegree;
    return sA.uNode < sB.uNode;
}

/* Step 3: the entries, sorted into the simplify list. */
void BuildSimplifyList(COLOUR_CONTEXT *psCtx)
{
    COMPILER_STATE *psState = psCtx->psState;
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    uint32_t uNrRegisters = psRegState->uNrRegisters;
    ENTRY_KEY *asKeys = static_cast<ENTRY_KEY *>(
        PoolAlloc(psState, (uNrRegisters + 1) * (uint32_t)sizeof(ENTRY_KEY)));
    uint32_t uEntries = 0;
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++) {
        bool bNodeUsed = (psRegState->asNodes[uNode].auFlags & NODE_FLAG_USED) != 0;
        psCtx->asNeighbourKeys[uNode] = {psRegState->asNodes[uNode].ePoolFlags,
                                         EntryOf(psRegState, uNode), 0,
                                         bNodeUsed ? NOT_AN_ENTRY : 0};
    }
    /* Every entry's weighed size is known before any entry's neighbours are weighed. */
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++) {
        SIMPLIFY_DATA *psData = &psCtx->asData[uNode];
        psData->uGroupSize = NOT_AN_ENTRY;
        psData->bOnList = 0;
        bool bNodeUsed = (psRegState->asNodes[uNode].auFlags & NODE_FLAG_USED) != 0;
        if (!CanBeEntry(psRegState, uNode))
            continue;
        uint32_t uMembers = 0, uClash = 0;
        bool bUsed = false;
        ForEachMember(psRegState, uNode, [&](uint32_t uMember, uint32_t) {
            uMembers++;
            bUsed = bUsed || (psRegState->asNodes[uMember].auFlags & NODE_FLAG_USED) != 0;
            if (psCtx->bBankClash)
                ForEachClashPartner(
                    &psRegState->asNodes[uMember], [&](uint32_t uPartner, uint32_t uCount) {
                        QLU_ASSERT(psState, !AreNodesInSameGroup(psRegState, uNode, uPartner));
                        uClash += uCount;
                    });
        });
        if (!bUsed)
            continue;
        psData->uGroupSize = uMembers;
        if (bNodeUsed)
            psCtx->asNeighbourKeys[uNode].uWeighedSize = uMembers;
        psData->uSpillMetric = psData->uStaticSpillCost = psData->uBenefit = QLU_UNDEF;
        uint32_t uOrderKey = psRegState->bSingleBlockOrder
                                 ? (uint32_t)psRegState->asNodes[uNode].uFirstDefOrder
                                 : 0xFFFFFFFFu;
        QLU_ASSERT(psState, uEntries < psRegState->uNumUsedRegisters);
        asKeys[uEntries++] = {uNode, uMembers, uClash, uOrderKey, 0};
    }
    for (uint32_t uEntry = 0; uEntry < uEntries; uEntry++) {
        uint32_t uNode = asKeys[uEntry].uNode;
        SIMPLIFY_DATA *psData = &psCtx->asData[uNode];
        psCtx->auCachedStart[uNode] = psCtx->uCachedUsed;
        psCtx->auCachedCount[uNode] =
            CollectNeighbours(psCtx, uNode, psData->uGroupSize, &psData->uNeighboursWeight);
        asKeys[uEntry].uDegree = psCtx->auCachedCount[uNode];
    }
    std::sort(asKeys, asKeys + uEntries, EntryComesFirst);
    psCtx->uListHead = psCtx->uListTail = QLU_UNDEF;
    for (uint32_t uRank = 0; uRank < uEntries; uRank++) {
        uint32_t uNode = asKeys[uRank].uNode;
        SIMPLIFY_DATA *psData = &psCtx->asData[uNode];
        psData->uRank = uRank;
        psCtx->auByRank[uRank] = uNode;
        psCtx->asLinks[uNode] = {psCtx->uListTail, QLU_UNDEF};
        psData->bOnList = 1;
        if (psCtx->uListTail != QLU_UNDEF)
            psCtx->asLinks[psCtx->uListTail].uNext = uNode;
        else
            psCtx->uListHead = uNode;
        psCtx->uListTail = uNode;
    }
    PoolFree(psState, &asKeys, (uNrRegisters + 1) * (uint32_t)sizeof(ENTRY_KEY));
}

/* Step 4: a precoloured node leaves the graphs; a used one is counted and, when it is an
 * entry, leaves the list. A bound temporary behind the head of its group (neighbouring input
 * bindings form one group) is no entry: the group's head is bound as well, so the whole group
 * leaves the list with it and no member is ever pushed. */
uint32_t RemovePrecoloured(COLOUR_CONTEXT *psCtx, uint32_t uNode, bool bFixedTemp)
{
    COMPILER_STATE *psState = psCtx->psState;
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    if (IsNodeRemovedFromGraphs(psRegState, uNode))
        return 0;
    RemoveNodeFromGraphs(psRegState, uNode);
    if ((psRegState->asNodes[uNode].auFlags & NODE_FLAG_USED) == 0)
        return 0;
    if (bFixedTemp && !CanBeEntry(psRegState, uNode)) {
        QLU_ASSERT(psState, GetNodeGroup(psRegState, uNode)->psHead->psFixedReg != nullptr);
        return 1;
    }
    QLU_ASSERT(psState, psCtx->asData[uNode].bOnList);
    Unlink(psCtx, uNode);
    return 1;
}

template <typename F> void ForEachFixedTemp(REGALLOC_STATE *psRegState, F fn)
{
    for (RBTREE *psTree : psRegState->apsFixedRegTrees)
        ForEachFixedRegInTree(psTree, [&](FIXED_REG *psFixedReg) {
            if (psFixedReg->uVRegType == QLU_REGTYPE_TEMP)
                fn(psFixedReg);
        });
}

void ComputeWeights(COLOUR_CONTEXT *psCtx)
{
    COMPILER_STATE *psState = psCtx->psState;
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    for (uint32_t uEntry = psCtx->uListHead; uEntry != QLU_UNDEF;
         uEntry = psCtx->asLinks[uEntry].uNext) {
        SIMPLIFY_DATA *psData = &psCtx->asData[uEntry];
        uint32_t uSize = psData->uGroupSize;
        uint64_t ePools = REG_POOL_MASK_ALLOCATABLE;
        bool bFixed = false;
        ForEachMember(psRegState, uEntry, [&](uint32_t uMember, uint32_t) {
            const REGALLOC_NODE *psNode = &psRegState->asNodes[uMember];
            if (bFixed)
                return;
            if (IsColoured(psNode)) {
                uint64_t eColourPool = GetColourPool(psState, psNode->sColour);
                QLU_ASSERT(psState, (psNode->ePoolFlags & eColourPool) != 0);
                ePools = eColourPool;
                bFixed = true;
                return;
            }
            ePools &= psNode->ePoolFlags;
        });
        uint32_t uColourability = 0;
        for (uint32_t uPool = 0; uPool < psRegState->uRegPoolCount; uPool++) {
            const REG_POOL *psPool = &psRegState->asRegPool[uPool];
            if ((psPool->ePoolFlag & ePools) != 0 && psPool->uLimit >= uSize)
                uColourability += (psPool->uLimit + 2 * uSize - 2) / (2 * uSize - 1);
        }
        psData->uColourability = uColourability;
        /* The weight was summed as the neighbours were collected. */
        if (psData->uNeighboursWeight < uColourability)
            psCtx->psReady->push(psData->uRank);
    }
}

uint32_t BenefitTerm(uint32_t uOwnSize, uint32_t uOtherSize, uint32_t uOtherColourability)
{
    return CeilDiv(uOwnSize, uOtherSize) * SPILL_BENEFIT_SCALE / uOtherColourability;
}

void ComputeSpillMetric(COLOUR_CONTEXT *psCtx, uint32_t uEntry)
{
    COMPILER_STATE *psState = psCtx->psState;
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    SIMPLIFY_DATA *psData = &psCtx->asData[uEntry];
    QLU_ASSERT(psState, uEntry >= psRegState->uTempStart);
    uint32_t uTemp = uEntry - psRegState->uTempStart;
    uint32_t uCost = 0;
    psData->uBenefit = QLU_UNDEF;
    bool bArray = false;
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs && !bArray; uArray++) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == nullptr || psArray->uRegType != QLU_REGTYPE_TEMP ||
            uTemp < psArray->uBaseReg || uTemp >= psArray->uBaseReg + psArray->uNumRegs)
            continue;
        bArray = true;
        uint64_t uArrayCost =
            (uint64_t)psArray->uNumRegs *
            UseDefChainSpillCost(psState, &psArray->sVRegister.sUseDefChain, 5, 4);
        uCost = uArrayCost > SPILL_COST_UNSPILLABLE - 1 ? SPILL_COST_UNSPILLABLE - 1
                                                        : (uint32_t)uArrayCost;
    }
    if (!bArray) {
        bool bUnspillable = false;
        uint64_t uSum = 0;
        ForEachMember(psRegState, uEntry, [&](uint32_t uMember, uint32_t) {
            if (bUnspillable || (psRegState->asNodes[uMember].auFlags & NODE_FLAG_USED) == 0)
                return;
            if (!IsNodeSpillable(psRegState, uMember, false)) {
                bUnspillable = true;
                return;
            }
            const USEDEF_CHAIN *psChain =
                UseDefGetChain(psState, QLU_REGTYPE_TEMP, uMember - psRegState->uTempStart);
            bool bRemat = IsRematerialisable(psRegState, uMember);
            uSum += UseDefChainSpillCost(psState, psChain, bRemat ? 1 : 5, bRemat ? 0 : 4);
        });
        if (bUnspillable) {
            psData->uStaticSpillCost = SPILL_COST_UNSPILLABLE;
            psData->uBenefit = 1;
            psData->uSpillMetric = SPILL_COST_UNSPILLABLE;
            return;
        }
        uCost = uSum > SPILL_COST_UNSPILLABLE - 1 ? SPILL_COST_UNSPILLABLE - 1 : (uint32_t)uSum;
    }
    psData->uStaticSpillCost = uCost;
    uint32_t uCount = 0;
    const uint32_t *puNeighbours = CachedNeighbours(psCtx, uEntry, &uCount);
    uint32_t uBenefit = 0;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        uint32_t uNeighbour = puNeighbours[uIdx];
        const SIMPLIFY_DATA *psOther = &psCtx->asData[uNeighbour];
        if (!IsPresent(psRegState, uNeighbour) || psOther->uGroupSize == NOT_AN_ENTRY ||
            psOther->uColourability == 0)
            continue;
        uBenefit += BenefitTerm(psData->uGroupSize, psOther->uGroupSize, psOther->uColourability);
    }
    psData->uBenefit = uBenefit;
    psData->uSpillMetric = ComputeSpillMetricValue(uCost, uBenefit);
}

/* The spill metric a candidate is chosen by, with its list position breaking ties so that the
 * earlier entry wins, as a scan of the list would choose. */
uint64_t SpillKey(const COLOUR_CONTEXT *psCtx, uint32_t uEntry)
{
    const SIMPLIFY_DATA *psData = &psCtx->asData[uEntry];
    uint32_t uMetric;
    if (psCtx->bNeverSpill) {
        /* An entry that has become colourable leaves by simplify before the next choice. */
        uint64_t uProduct = psData->uNeighboursWeight < psData->uColourability
                                ? 0
                                : (uint64_t)psData->uGroupSize *
                                      (psData->uNeighboursWeight - psData->uColourability + 1);
        uMetric = uProduct > SPILL_METRIC_MAX ? SPILL_METRIC_MAX : (uint32_t)uProduct;
    } else {
        uMetric = psData->uSpillMetric;
    }
    return ((uint64_t)uMetric << 32) | psData->uRank;
}

void SpillHeapPlace(COLOUR_CONTEXT *psCtx, uint32_t uPos, uint32_t uEntry)
{
    (*psCtx->pauSpillHeap)[uPos] = uEntry;
    psCtx->auSpillPos[uEntry] = uPos;
}

void SpillHeapSiftDown(COLOUR_CONTEXT *psCtx, uint32_t uPos)
{
    std::vector<uint32_t> &auHeap = *psCtx->pauSpillHeap;
    uint32_t uEntry = auHeap[uPos];
    uint64_t uKey = SpillKey(psCtx, uEntry);
    for (;;) {
        uint32_t uChild = 2 * uPos + 1;
        if (uChild >= auHeap.size())
            break;
        if (uChild + 1 < auHeap.size() &&
            SpillKey(psCtx, auHeap[uChild + 1]) < SpillKey(psCtx, auHeap[uChild]))
            uChild++;
        if (SpillKey(psCtx, auHeap[uChild]) >= uKey)
            break;
        SpillHeapPlace(psCtx, uPos, auHeap[uChild]);
        uPos = uChild;
    }
    SpillHeapPlace(psCtx, uPos, uEntry);
}

/* Moves the candidate at uPos up or down to where its changed key now belongs. */
void SpillHeapFix(COLOUR_CONTEXT *psCtx, uint32_t uPos)
{
    std::vector<uint32_t> &auHeap = *psCtx->pauSpillHeap;
    uint32_t uEntry = auHeap[uPos];
    uint64_t uKey = SpillKey(psCtx, uEntry);
    while (uPos > 0 && SpillKey(psCtx, auHeap[(uPos - 1) / 2]) > uKey) {
        SpillHeapPlace(psCtx, uPos, auHeap[(uPos - 1) / 2]);
        uPos = (uPos - 1) / 2;
    }
    SpillHeapPlace(psCtx, uPos, uEntry);
    SpillHeapSiftDown(psCtx, uPos);
}

void SpillHeapRemove(COLOUR_CONTEXT *psCtx, uint32_t uEntry)
{
    std::vector<uint32_t> &auHeap = *psCtx->pauSpillHeap;
    uint32_t uPos = psCtx->auSpillPos[uEntry];
    uint32_t uLast = auHeap.back();
    auHeap.pop_back();
    psCtx->auSpillPos[uEntry] = QLU_UNDEF;
    if (uLast == uEntry)
        return;
    SpillHeapPlace(psCtx, uPos, uLast);
    SpillHeapFix(psCtx, uPos);
}

void PushSimplifyNode(COLOUR_CONTEXT *psCtx, uint32_t uEntry)
{
    COMPILER_STATE *psState = psCtx->psState;
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    SIMPLIFY_DATA *psData = &psCtx->asData[uEntry];
    uint32_t uSize = psData->uGroupSize;
    uint32_t uCount = 0;
    const uint32_t *puNeighbours = CachedNeighbours(psCtx, uEntry, &uCount);
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        uint32_t uNeighbour = puNeighbours[uIdx];
        SIMPLIFY_DATA *psOther = &psCtx->asData[uNeighbour];
        if (!IsPresent(psRegState, uNeighbour) || psOther->uGroupSize == NOT_AN_ENTRY)
            continue;
        uint32_t uLoss = CeilDiv(uSize, psOther->uGroupSize);
        QLU_ASSERT(psState, psOther->uNeighboursWeight >= uLoss);
        bool bWasBlocked = psOther->uNeighboursWeight >= psOther->uColourability;
        psOther->uNeighboursWeight -= uLoss;
        if (psOther->uSpillMetric != QLU_UNDEF &&
            psOther->uStaticSpillCost != SPILL_COST_UNSPILLABLE && psData->uColourability != 0 &&
            !psCtx->bNeverSpill) {
            uint32_t uBenefitLoss = BenefitTerm(psOther->uGroupSize, uSize, psData->uColourability);
            QLU_ASSERT(psState, psOther->uBenefit >= uBenefitLoss);
            psOther->uBenefit -= uBenefitLoss;
            psOther->uSpillMetric =
                ComputeSpillMetricValue(psOther->uStaticSpillCost, psOther->uBenefit);
        }
        if (psOther->bOnList && bWasBlocked && psOther->uNeighboursWeight < psOther->uColourability)
            psCtx->psReady->push(psOther->uRank);
        /* Until the first spill choice no entry is in the heap. */
        if (psCtx->bSpillHeapFilled && psCtx->auSpillPos[uNeighbour] != QLU_UNDEF)
            SpillHeapFix(psCtx, psCtx->auSpillPos[uNeighbour]);
    }
    if (psCtx->auSpillPos[uEntry] != QLU_UNDEF)
        SpillHeapRemove(psCtx, uEntry);
    uint32_t uFirstSlot = psCtx->uStackSize;
    ForEachMember(psRegState, uEntry, [&](uint32_t uMember, uint32_t) {
        QLU_ASSERT(psState, psCtx->uStackSize < psCtx->uStackCapacity);
        psCtx->auStack[psCtx->uStackSize++] = uMember;
        RemoveNodeFromGraphs(psRegState, uMember);
    });
    /* Members go on the stack from the last back to the first. */
    for (uint32_t uLow = uFirstSlot, uHigh = psCtx->uStackSize - 1; uLow < uHigh; uLow++, uHigh--) {
        uint32_t uSwap = psCtx->auStack[uLow];
        psCtx->auStack[uLow] = psCtx->auStack[uHigh];
        psCtx->auStack[uHigh] = uSwap;
    }
    Unlink(psCtx, uEntry);
}

void SimplifyGraph(COLOUR_CONTEXT *psCtx)
{
    COMPILER_STATE *psState = psCtx->psState;
    while (!psCtx->psReady->empty()) {
        uint32_t uEntry = psCtx->auByRank[psCtx->psReady->top()];
        psCtx->psReady->pop();
        QLU_ASSERT(psState, psCtx->asData[uEntry].bOnList);
        QLU_ASSERT(psState, uEntry >= psCtx->psRegState->uTempStart);
        if (psCtx->psRegState->pauPushOrder != nullptr)
            psCtx->psRegState->pauPushOrder->push_back(uEntry);
        PushSimplifyNode(psCtx, uEntry);
    }
}

void ChooseSpill(COLOUR_CONTEXT *psCtx)
{
    COMPILER_STATE *psState = psCtx->psState;
    std::vector<uint32_t> &auHeap = *psCtx->pauSpillHeap;
    if (!psCtx->bSpillHeapFilled) {
        /* Metrics are computed once, for the entries still on the list at the first choice;
         * pushes keep them up to date from then on. */
        psCtx->bSpillHeapFilled = true;
        for (uint32_t uEntry = psCtx->uListHead; uEntry != QLU_UNDEF;
             uEntry = psCtx->asLinks[uEntry].uNext) {
            if (!psCtx->bNeverSpill && psCtx->asData[uEntry].uSpillMetric == QLU_UNDEF)
                ComputeSpillMetric(psCtx, uEntry);
            auHeap.push_back(uEntry);
            psCtx->auSpillPos[uEntry] = (uint32_t)auHeap.size() - 1;
        }
        for (uint32_t uPos = (uint32_t)auHeap.size() / 2; uPos-- > 0;)
            SpillHeapSiftDown(psCtx, uPos);
    }
    QLU_ASSERT(psState, !auHeap.empty());
    uint32_t uBest = auHeap[0];
    const SIMPLIFY_DATA *psData = &psCtx->asData[uBest];
    QLU_ASSERT(psState, psData->bOnList && psData->uNeighboursWeight >= psData->uColourability);
    if (psCtx->psRegState->pauPushOrder != nullptr)
        psCtx->psRegState->pauPushOrder->push_back(uBest | REGALLOC_PUSHED_AS_SPILL);
    PushSimplifyNode(psCtx, uBest);
}

/* ---- Select ---- */

void InitColourChoice(COLOUR_CONTEXT *psCtx, uint32_t uRunLength, uint32_t uSharedAlignLog2,
                      uint64_t ePoolFlags)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    COLOUR_CHOICE_STATUS *psStatus = &psCtx->sStatus;
    psStatus->ePoolFlags = ePoolFlags;
    for (uint32_t eType = 0; eType < ALLOCATABLE_COLOUR_TYPES; eType++) {
        const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eType];
        TYPE_CHOICE *psType = &psStatus->asTypes[eType];
        psType->uShift = eType == COLOUR_TYPE_SHARED ? uSharedAlignLog2 : 0;
        uint32_t uBanks = GetRegisterClassBankCount(psConfig->eRegisterClass) >> psType->uShift;
        psType->uBankCount = uBanks > 0 ? uBanks : 1;
        uint32_t uEnd = 0;
        for (uint32_t uPool = 0; uPool < psConfig->uPoolCount; uPool++) {
            const REG_POOL *psPool = &psConfig->psFirstPool[uPool];
            if ((psPool->ePoolFlag & ePoolFlags) != 0) {
                /* Wraps to 0 for the unbounded shared pool: no shared colours. */
                uint32_t uPoolEnd = psPool->uFirst + psPool->uCount;
                uEnd = uPoolEnd < psConfig->uMaxAvailRegs ? uPoolEnd : psConfig->uMaxAvailRegs;
            }
        }
        uint32_t uPositions = 0;
        if (uEnd >= uRunLength)
            uPositions = ((1u << psType->uShift) + uEnd - uRunLength) >> psType->uShift;
        QLU_ASSERT(psCtx->psState, WordsFor(uPositions) <= psType->uWords);
        psType->uPositions = uPositions;
        psType->uFree = uPositions;
        for (uint32_t uBank = 0; uBank < MAXIMUM_REGISTER_BANK_SIZE; uBank++)
            psType->auBankFree[uBank] = uBank < psType->uBankCount
                                            ? uPositions / psType->uBankCount +
                                                  (uBank < uPositions % psType->uBankCount ? 1 : 0)
                                            : 0;
        if (uPositions > 0)
            memset(psType->auTaken, 0, WordsFor(uPositions) * sizeof(uint64_t));
        psStatus->auMetLimit[eType] = psConfig->uCurrentAvailRegs;
    }
    memset(psStatus->aauClashWeight, 0, sizeof(psStatus->aauClashWeight));
}

inline void NoteMetColour(COLOUR_CHOICE_STATUS *psStatus, uint32_t uSeen)
{
    uint32_t uNum = uSeen & SEEN_NUMBER_MASK;
    if (uNum < psStatus->auMetLimit[uSeen >> SEEN_NUMBER_BITS])
        psStatus->asTypes[uSeen >> SEEN_NUMBER_BITS].auMet[uNum / WORD_BITS] |=
            1ull << (uNum % WORD_BITS);
}

/* The 64 bits of auBits from bit uFirst on; auBits reaches a word past the last one asked for. */
uint64_t BitsFrom(const uint64_t *auBits, uint32_t uFirst)
{
    uint32_t uWord = uFirst / WORD_BITS, uBit = uFirst % WORD_BITS;
    if (uBit == 0)
        return auBits[uWord];
    return auBits[uWord] >> uBit | auBits[uWord + 1] << (WORD_BITS - uBit);
}

/* The colours a member at uGroupOffset met take the positions that would give it them; auMet is
 * left clear. */
void FoldMetColours(COLOUR_CONTEXT *psCtx, uint32_t uGroupOffset)
{
    COLOUR_CHOICE_STATUS *psStatus = &psCtx->sStatus;
    for (uint32_t eType = 0; eType < ALLOCATABLE_COLOUR_TYPES; eType++) {
        TYPE_CHOICE *psType = &psStatus->asTypes[eType];
        uint32_t uMetWords = WordsFor(psStatus->auMetLimit[eType]);
        if (uMetWords == 0)
            continue;
        if (psType->uShift == 0) {
            uint32_t uTakenWords = WordsFor(psType->uPositions);
            for (uint32_t uWord = 0; uWord < uTakenWords; uWord++) {
                uint64_t uBits = BitsFrom(psType->auMet, uWord * WORD_BITS + uGroupOffset);
                if (uWord == uTakenWords - 1 && psType->uPositions % WORD_BITS != 0)
                    uBits &= (1ull << (psType->uPositions % WORD_BITS)) - 1;
                psType->auTaken[uWord] |= uBits;
            }
        } else {
            uint32_t uAlign = (1u << psType->uShift) - 1;
            for (uint32_t uWord = 0; uWord < uMetWords; uWord++)
                for (uint64_t uBits = psType->auMet[uWord]; uBits != 0; uBits &= uBits - 1) {
                    uint32_t uNum = uWord * WORD_BITS + (uint32_t)__builtin_ctzll(uBits);
                    if (uNum < uGroupOffset || ((uNum - uGroupOffset) & uAlign) != 0)
                        continue;
                    uint32_t uPosition = (uNum - uGroupOffset) >> psType->uShift;
                    if (uPosition < psType->uPositions)
                        psType->auTaken[uPosition / WORD_BITS] |= 1ull << (uPosition % WORD_BITS);
                }
        }
        memset(psType->auMet, 0, uMetWords * sizeof(uint64_t));
    }
}

/* The free positions, in all and by bank, once every member's colours are folded in. Banks
 * divide a word, so each bank's positions are one mask repeated in every word. */
void CountFreePositions(COLOUR_CONTEXT *psCtx)
{
    for (TYPE_CHOICE &sType : psCtx->sStatus.asTypes) {
        QLU_ASSERT(psCtx->psState, WORD_BITS % sType.uBankCount == 0);
        uint32_t auTakenInBank[MAXIMUM_REGISTER_BANK_SIZE] = {};
        /* Bit 0 of every group of uBankCount bits. */
        uint64_t uBankMask = ~0ull / ((1ull << sType.uBankCount) - 1);
        uint32_t uTaken = 0;
        for (uint32_t uWord = 0; uWord < WordsFor(sType.uPositions); uWord++) {
            uint64_t uBits = sType.auTaken[uWord];
            uTaken += (uint32_t)__builtin_popcountll(uBits);
            for (uint32_t uBank = 0; uBank < sType.uBankCount; uBank++)
                auTakenInBank[uBank] +=
                    (uint32_t)__builtin_popcountll(uBits & (uBankMask << uBank));
        }
        sType.uFree -= uTaken;
        for (uint32_t uBank = 0; uBank < sType.uBankCount; uBank++) {
            QLU_ASSERT(psCtx->psState, sType.auBankFree[uBank] >= auTakenInBank[uBank]);
            sType.auBankFree[uBank] -= auTakenInBank[uBank];
        }
    }
}

bool IsTaken(const TYPE_CHOICE *psType, uint32_t uPosition)
{
    return (psType->auTaken[uPosition / WORD_BITS] >> (uPosition % WORD_BITS) & 1) != 0;
}

/* One walk for each way of reading the neighbours, so that the walk over every edge does not ask
 * at each neighbour which way it reads. */
template <bool bAvoidTentative, bool bSlotGraph>
void NoteNeighbourColours(COLOUR_CONTEXT *psCtx, const INTFGRAPH *psGraph, uint32_t uNode)
{
    COLOUR_CHOICE_STATUS *psStatus = &psCtx->sStatus;
    const SEEN_COLOURS *asSeen = psCtx->asSeen;
    bool bMetReservation = false;
    /* A node out of the graphs is seen as having no colour, which marks nothing; so does the
     * undefined number, past every colour count. */
    ForEachListedNeighbour(psGraph, uNode, [&](uint32_t uNeighbour) {
        const SEEN_COLOURS *psOther = &asSeen[uNeighbour];
        uint32_t uTentative = psOther->uTentative;
        if (bAvoidTentative && uTentative >> SEEN_NUMBER_BITS != COLOUR_TYPE_NONE) {
            bMetReservation = true;
            NoteMetColour(psStatus, uTentative);
        } else {
            uint32_t uPresent = psOther->uPresent;
            if (!bSlotGraph || uPresent >> SEEN_NUMBER_BITS == COLOUR_TYPE_SLOT)
                NoteMetColour(psStatus, uPresent);
        }
    });
    if (bMetReservation)
        psCtx->bMetReservation = true;
}

void MarkNeighbourColours(COLOUR_CONTEXT *psCtx, uint32_t uNode, uint32_t uGroupOffset,
                          bool bAvoidTentative, bool bSlotGraph)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    const INTFGRAPH *psGraph = bSlotGraph ? psRegState->psSlotIntfGraph : psRegState->psIntfGraph;
    if (psRegState->puSelectNeighbourReads != nullptr)
        *psRegState->puSelectNeighbourReads +=
            AdjacencyList_Count(&psGraph->asVertices[uNode].sNeighbours);
    if (bAvoidTentative && bSlotGraph)
        NoteNeighbourColours<true, true>(psCtx, psGraph, uNode);
    else if (bAvoidTentative)
        NoteNeighbourColours<true, false>(psCtx, psGraph, uNode);
    else if (bSlotGraph)
        NoteNeighbourColours<false, true>(psCtx, psGraph, uNode);
    else
        NoteNeighbourColours<false, false>(psCtx, psGraph, uNode);
    FoldMetColours(psCtx, uGroupOffset);
    if (!psCtx->bBankClash)
        return;
    ForEachClashPartner(&psRegState->asNodes[uNode], [&](uint32_t uPartner, uint32_t uCount) {
        const COLOUR sPartner = UnpackSeenColour(psCtx->asSeen[uPartner].uPresent);
        const COLOUR *psPartner = &sPartner;
        uint32_t eType = psPartner->eType;
        if (eType >= ALLOCATABLE_COLOUR_TYPES)
            return;
        uint32_t eClass = psRegState->asColourConfig[eType].eRegisterClass;
        QLU_ASSERT(psCtx->psState, eClass < REGISTER_CLASS_COUNT);
        uint32_t uBanks = GetRegisterClassBankCount(eClass);
        if (uBanks <= 1)
            return;
        uint32_t uBank = (uBanks + psPartner->uNum % uBanks - uGroupOffset % uBanks) % uBanks;
        uint32_t uShift = psCtx->sStatus.asTypes[eType].uShift;
        if ((uBank & ((1u << uShift) - 1)) == 0)
            psCtx->sStatus.aauClashWeight[eClass][uBank >> uShift] += uCount;
    });
}

bool ChooseColour(COLOUR_CONTEXT *psCtx, uint32_t uRunLength, COLOUR *psColour)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    bool bHave = false, bBestInside = false;
    uint32_t eBestType = 0, uBestColour = 0, uBestWeight = 0;
    for (uint32_t eType = 0; eType < ALLOCATABLE_COLOUR_TYPES; eType++) {
        const TYPE_CHOICE *psType = &psCtx->sStatus.asTypes[eType];
        const COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eType];
        if (psType->uFree == 0)
            continue;
        for (uint32_t uBank = 0; uBank < psType->uBankCount; uBank++) {
            if (psType->auBankFree[uBank] == 0)
                continue;
            uint32_t uPosition = uBank;
            while (uPosition < psType->uPositions && IsTaken(psType, uPosition))
                uPosition += psType->uBankCount;
            if (uPosition >= psType->uPositions)
                continue;
            uint32_t uColour = uPosition << psType->uShift;
            uint32_t uWeight = psCtx->sStatus.aauClashWeight[psConfig->eRegisterClass][uBank];
            bool bInside = uRunLength + uColour <= psConfig->uCurrentAvailRegs;
            bool bTake;
            if (!bHave)
                bTake = true;
            else if (!bBestInside)
                bTake = bInside || uColour < uBestColour;
            else
                bTake = bInside &&
                        (uWeight < uBestWeight ||
                         (uWeight == uBestWeight && uColour < uBestColour && eType == eBestType));
            if (bTake) {
                bHave = true;
                bBestInside = bInside;
                eBestType = eType;
                uBestColour = uColour;
                uBestWeight = uWeight;
            }
        }
        if (bHave && bBestInside && uBestWeight == 0)
            break;
    }
    if (!bHave)
        return false;
    COLOUR_CONFIG *psConfig = &psRegState->asColourConfig[eBestType];
    if (psConfig->uCurrentAvailRegs < uRunLength + uBestColour) {
        psConfig->uCurrentAvailRegs = uRunLength + uBestColour;
        psCtx->uSelectChanges++;
    }
    QLU_ASSERT(psCtx->psState, psConfig->uCurrentAvailRegs <= psConfig->uMaxAvailRegs);
    *psColour = {eBestType, uBestColour};
    return true;
}

/* Colour writes during select: to the node and to what its neighbours see of it. */
void SetSeenColour(COLOUR_CONTEXT *psCtx, uint32_t uNode, COLOUR sColour)
{
    SetNodeColour(psCtx->psRegState, uNode, sColour);
    psCtx->asSeen[uNode].uPresent = PackSeenColour(psCtx->psState, sColour);
    psCtx->uSelectChanges++;
}

void SetTentativeColour(COLOUR_CONTEXT *psCtx, uint32_t uNode, COLOUR sColour)
{
    psCtx->psRegState->asNodes[uNode].sTentativeColour = sColour;
    psCtx->asSeen[uNode].uTentative = PackSeenColour(psCtx->psState, sColour);
    psCtx->uSelectChanges++;
}

void ClearTentativeColours(COLOUR_CONTEXT *psCtx, uint32_t uNode, COLOUR sColour)
{
    ForEachListedNeighbour(psCtx->psRegState->psIntfGraph, uNode, [&](uint32_t uNeighbour) {
        COLOUR sTentative = UnpackSeenColour(psCtx->asSeen[uNeighbour].uTentative);
        if (sTentative.eType == sColour.eType && sTentative.uNum == sColour.uNum)
            SetTentativeColour(psCtx, uNeighbour, {COLOUR_TYPE_NONE, QLU_UNDEF});
    });
}

void ColourMember(COLOUR_CONTEXT *psCtx, uint32_t uNode, COLOUR sColour, bool bAvoidTentative)
{
    if (IsColoured(&psCtx->psRegState->asNodes[uNode]))
        return;
    SetSeenColour(psCtx, uNode, sColour);
    if (!bAvoidTentative)
        ClearTentativeColours(psCtx, uNode, sColour);
}

} // namespace

bool SplitGroupForColouring(COMPILER_STATE *psState, REGISTER_GROUP *psNode)
{
    bool bSplit = false;
    for (REGISTER_GROUP *ps = psNode; ps != nullptr && ps->psNext != nullptr; ps = ps->psNext)
        if (ps->ePriority > REG_GROUP_PRI_NONE && ps->ePriority < REG_GROUP_PRI_MANDATORY) {
            SplitRegisterGroup(psState, ps);
            bSplit = true;
            break;
        }
    for (REGISTER_GROUP *ps = psNode->psPrev; ps != nullptr; ps = ps->psPrev) {
        QLU_ASSERT(psState, ps->ePriority != REG_GROUP_PRI_NONE);
        if (ps->ePriority < REG_GROUP_PRI_MANDATORY) {
            SplitRegisterGroup(psState, ps);
            bSplit = true;
            break;
        }
    }
    return bSplit;
}

namespace {

/* How many neighbours in the slot graph of a value that may live in a slot or elsewhere (pools
 * ePools) can live only in a slot and have no colour yet, such as the return address a subroutine
 * saves. Simplify may push such a neighbour before values a spill cannot remove either (a spill's
 * own reloads), so select meets it after them; the choice, which tries slots first, would hand
 * them every slot while they had another home, and the slot-only value would find none and
 * nothing left to spill. So the value takes another home where it has one, and a slot only while
 * one stays free for each such neighbour. */
uint32_t SlotOnlyNeighboursWaiting(const REGALLOC_STATE *psRegState, uint32_t uNode,
                                   uint64_t ePools)
{
    if ((ePools & REG_POOL_FLAG(SLOT)) == 0 ||
        (ePools & REG_POOL_MASK_ALLOCATABLE & ~REG_POOL_FLAG(SLOT)) == 0)
        return 0;
    uint32_t uWaiting = 0;
    ForEachListedNeighbour(psRegState->psSlotIntfGraph, uNode, [&](uint32_t uNeighbour) {
        const REGALLOC_NODE *psOther = &psRegState->asNodes[uNeighbour];
        if (uNeighbour >= psRegState->uTempStart && !IsColoured(psOther) &&
            psOther->sTentativeColour.eType == COLOUR_TYPE_NONE &&
            (psOther->ePoolFlags & REG_POOL_FLAG(SLOT)) != 0 &&
            (psOther->ePoolFlags & ~REG_POOL_FLAG(SLOT)) == 0)
            uWaiting++;
    });
    return uWaiting;
}

/* A colour of pools ePools for a run of uLength from the node uHead on (a lone node, or a group's
 * members), keeping clear of its neighbours' colours and of the slots its waiting slot-only
 * neighbours need. */
bool ChooseColourKeepingSlots(COLOUR_CONTEXT *psCtx, uint32_t uHead, uint32_t uLength,
                              uint32_t uSharedAlignLog2, uint64_t ePools, bool bAvoidTentative,
                              COLOUR *psColour)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    uint32_t uWaiting = 0;
    ForEachMember(psRegState, uHead, [&](uint32_t uMember, uint32_t) {
        uWaiting += SlotOnlyNeighboursWaiting(psRegState, uMember, ePools);
    });
    auto Choose = [&](uint64_t eChoice) {
        InitColourChoice(psCtx, uLength, uSharedAlignLog2, eChoice);
        ForEachMember(psRegState, uHead, [&](uint32_t uMember, uint32_t uOffset) {
            MarkNeighbourColours(psCtx, uMember, uOffset, bAvoidTentative, false);
            if ((eChoice & REG_POOL_FLAG(SLOT)) != 0)
                MarkNeighbourColours(psCtx, uMember, uOffset, bAvoidTentative, true);
        });
        CountFreePositions(psCtx);
        TYPE_CHOICE *psSlots = &psCtx->sStatus.asTypes[COLOUR_TYPE_SLOT];
        if (psSlots->uFree <= uWaiting)
            psSlots->uFree = 0;
        return ChooseColour(psCtx, uLength, psColour);
    };
    return (uWaiting != 0 && Choose(ePools & ~REG_POOL_FLAG(SLOT))) || Choose(ePools);
}

bool ColourGroup(COLOUR_CONTEXT *psCtx, uint32_t uNode, bool bAvoidTentative)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    REGISTER_GROUP *psBase = GetNodeGroup(psRegState, uNode);
    QLU_ASSERT(psCtx->psState, psBase != NULL);
    uint32_t uHead = psRegState->uTempStart + psBase->psHead->uRegister;
    uint32_t uLength = 0;
    uint64_t ePools = REG_POOL_MASK_ALLOCATABLE;
    ForEachMember(psRegState, uHead, [&](uint32_t uMember, uint32_t) {
        uLength++;
        ePools &= psRegState->asNodes[uMember].ePoolFlags;
    });
    COLOUR sBase;
    FAILED_CHOICE *psFailed = &psCtx->asFailed[bAvoidTentative ? 1 : 0];
    bool bFailedBefore =
        psFailed->bValid && psFailed->uHead == uHead && psFailed->uChanges == psCtx->uSelectChanges;
    if (bFailedBefore)
        psCtx->bMetReservation = psCtx->bMetReservation || psFailed->bMetReservation;
    if (bFailedBefore ||
        !ChooseColourKeepingSlots(psCtx, uHead, uLength, psBase->psHead->uSHAlignLog2, ePools,
                                  bAvoidTentative, &sBase)) {
        *psFailed = {true, psCtx->bMetReservation, uHead, psCtx->uSelectChanges};
        if (!SplitGroupForColouring(psCtx->psState, psBase))
            return false;
        psCtx->uSelectChanges++;
        return ColourGroup(psCtx, uNode, bAvoidTentative);
    }
    bool bColourNext = false;
    ForEachMember(psRegState, uHead, [&](uint32_t uMember, uint32_t uOffset) {
        COLOUR sColour = {sBase.eType, sBase.uNum + uOffset};
        const REGISTER_GROUP *psMember = GetNodeGroup(psRegState, uMember);
        bool bMandatory =
            psMember->psNext != nullptr && psMember->ePriority == REG_GROUP_PRI_MANDATORY;
        if (bMandatory || bColourNext || uMember == uNode)
            ColourMember(psCtx, uMember, sColour, bAvoidTentative);
        else if (!IsColoured(&psRegState->asNodes[uMember]))
            SetTentativeColour(psCtx, uMember, sColour);
        bColourNext = bMandatory;
    });
    return true;
}

bool ColourNode(COLOUR_CONTEXT *psCtx, uint32_t uNode, bool bAvoidTentative)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
    if (IsColoured(psNode))
        return true;
    if (psNode->sTentativeColour.eType != COLOUR_TYPE_NONE) {
        COLOUR sColour = psNode->sTentativeColour;
        SetSeenColour(psCtx, uNode, sColour);
        ClearTentativeColours(psCtx, uNode, sColour);
        return true;
    }
    if (GetNodeGroup(psRegState, uNode) != nullptr)
        return ColourGroup(psCtx, uNode, bAvoidTentative);
    COLOUR sColour;
    if (!ChooseColourKeepingSlots(psCtx, uNode, 1, 0, psNode->ePoolFlags, bAvoidTentative,
                                  &sColour))
        return false;
    ColourMember(psCtx, uNode, sColour, bAvoidTentative);
    return true;
}

void ColourRegisterRange(COLOUR_CONTEXT *psCtx, uint32_t uRegType, const NODE_RANGE &sRange)
{
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    for (uint32_t uReg = 0; uReg < sRange.uCount; uReg++)
        SetSeenColour(psCtx, sRange.uFirst + uReg,
                      HwRegToColour(psCtx->psState,
                                    &psRegState->asColourConfig[COLOUR_TYPE_COMMON_TEMP], uRegType,
                                    uReg));
}

bool IsPrecolouredBindingType(uint32_t uRegType)
{
    switch (uRegType) {
    case QLU_REGTYPE_COEFFICIENT:
    case QLU_REGTYPE_SPECIAL_REGISTER:
    case QLU_REGTYPE_PIXEL_OUTPUT:
    case QLU_REGTYPE_LOCAL_MEM:
    case QLU_REGTYPE_EMC:
        return false;
    default:
        return true;
    }
}

void PrecolourFixedTemps(COLOUR_CONTEXT *psCtx, FIXED_REG *psFixedReg, bool *pbRestart)
{
    COMPILER_STATE *psState = psCtx->psState;
    REGALLOC_STATE *psRegState = psCtx->psRegState;
    if (!IsPrecolouredBindingType(psFixedReg->sPReg.uType) ||
        psFixedReg->uConsecutiveRegsCount == 0)
        return;
    COLOUR sFirst = HwRegToColour(psState, &psRegState->asColourConfig[COLOUR_TYPE_COMMON_TEMP],
                                  psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber);
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        uint32_t uNode = psRegState->uTempStart + psFixedReg->auVRegNum[uReg];
        if (uNode >= psRegState->uNrRegisters) {
            QLU_ASSERT(psState, *pbRestart);
            return;
        }
        COLOUR sColour = {sFirst.eType, sFirst.uNum + uReg};
        const REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
        if (!IsNodeRemovedFromGraphs(psRegState, uNode)) {
            QLU_ASSERT(psState, psNode->sColour.eType == sColour.eType &&
                                    psNode->sColour.uNum == sColour.uNum);
            continue;
        }
        const INTFGRAPH *psGraph = sColour.eType == COLOUR_TYPE_SLOT ? psRegState->psSlotIntfGraph
                                                                     : psRegState->psIntfGraph;
        bool bConflict = psNode->ePoolFlags == 0;
        ForEachListedNeighbour(psGraph, uNode, [&](uint32_t uNeighbour) {
            const COLOUR *psOther = &psRegState->asNodes[uNeighbour].sColour;
            if (IsPresent(psRegState, uNeighbour) && psOther->eType == sColour.eType &&
                psOther->uNum == sColour.uNum)
                bConflict = true;
        });
        if (bConflict)
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "moving a conflicting fixed binding onto new temporaries is not available "
                      "in this build");
    }
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        uint32_t uNode = psRegState->uTempStart + psFixedReg->auVRegNum[uReg];
        if (IsNodeRemovedFromGraphs(psRegState, uNode))
            SetSeenColour(psCtx, uNode, {sFirst.eType, sFirst.uNum + uReg});
    }
    if (psFixedReg->sPReg.uType == QLU_REGTYPE_HWTEMP) {
        uint32_t uEnd = psFixedReg->sPReg.uNumber + psFixedReg->uConsecutiveRegsCount;
        if (psRegState->uNumTempsUsed < uEnd)
            psRegState->uNumTempsUsed = uEnd;
    }
}

void AppendUncoloured(REGALLOC_STATE *psRegState, uint32_t uNode)
{
    REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
    psNode->auFlags |= NODE_FLAG_UNCOLOURED;
    psNode->uPrevNode = psRegState->sUncoloured.uLast;
    psNode->uNextNode = QLU_UNDEF;
    if (psRegState->sUncoloured.uLast != QLU_UNDEF)
        psRegState->asNodes[psRegState->sUncoloured.uLast].uNextNode = uNode;
    else
        psRegState->sUncoloured.uFirst = uNode;
    psRegState->sUncoloured.uLast = uNode;
}

void AllocChoiceStatus(COLOUR_CONTEXT *psCtx)
{
    for (uint32_t eType = 0; eType < ALLOCATABLE_COLOUR_TYPES; eType++) {
        TYPE_CHOICE *psType = &psCtx->sStatus.asTypes[eType];
        /* A word past the last colour, for BitsFrom. */
        psType->uWords = WordsFor(psCtx->psRegState->asColourConfig[eType].uMaxAvailRegs + 1) + 1;
        uint32_t uBytes = psType->uWords * (uint32_t)sizeof(uint64_t);
        psType->auTaken = static_cast<uint64_t *>(PoolAlloc(psCtx->psState, uBytes));
        psType->auMet = static_cast<uint64_t *>(PoolAlloc(psCtx->psState, uBytes));
        memset(psType->auMet, 0, uBytes);
    }
}

void FreeChoiceStatus(COLOUR_CONTEXT *psCtx)
{
    for (TYPE_CHOICE &sType : psCtx->sStatus.asTypes) {
        uint32_t uBytes = sType.uWords * (uint32_t)sizeof(uint64_t);
        PoolFree(psCtx->psState, &sType.auTaken, uBytes);
        PoolFree(psCtx->psState, &sType.auMet, uBytes);
    }
}

} // namespace

uint32_t ScaleSpillCostByLoopDepth(uint32_t uCost, uint32_t uLoopDepth)
{
    if (uCost == 0)
        return 0;
    /* 3 bits per loop level; deep nests saturate instead of shifting past 32 bits. */
    uint64_t uShift = 3ull * uLoopDepth;
    if (uShift > SPILL_COST_MAX_SHIFT)
        return 0xFFFFFFFFu;
    uint64_t uScaled = (uint64_t)uCost << uShift;
    return uScaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)uScaled;
}

uint32_t UseDefChainSpillCost(COMPILER_STATE *psState, const USEDEF_CHAIN *psChain,
                              uint32_t uUseCost, uint32_t uDefCost)
{
    uint64_t uSum = 0;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != nullptr;
         psRecord = UseDefChainNext(psRecord)) {
        uint32_t uCost;
        if (psRecord->eType == DEF_TYPE_INST)
            uCost = uDefCost;
        else if (psRecord->eType >= USE_TYPE_FIRSTINSTUSE &&
                 psRecord->eType <= USE_TYPE_LASTINSTUSE) {
            const INST *psInst = psRecord->u.psInst;
            bool bFreeMove = (psInst->eOpcode == IMOV || psInst->eOpcode == IKEEPALIVE) &&
                             GetBit(psInst->auFlag, INST_NOEMIT);
            uCost = bFreeMove ? 0 : uUseCost;
        } else {
            continue;
        }
        uSum += ScaleSpillCostByLoopDepth(
            uCost, GetLoopNestingDepth(psState, psRecord->u.psInst->psBlock));
    }
    return uSum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)uSum;
}

uint32_t ComputeSpillMetricValue(uint32_t uStaticSpillCost, uint32_t uBenefit)
{
    if (uStaticSpillCost == SPILL_COST_UNSPILLABLE)
        return SPILL_COST_UNSPILLABLE;
    if (uBenefit == 0)
        return SPILL_METRIC_NO_BENEFIT;
    /* In 64 bits: a costly entry must not wrap round to a cheap one. */
    uint64_t uMetric = (uint64_t)uStaticSpillCost * SPILL_METRIC_COST_SCALE / uBenefit;
    return uMetric > SPILL_METRIC_MAX ? SPILL_METRIC_MAX : (uint32_t)uMetric;
}

void ColourGraph(COMPILER_STATE *psState, REGALLOC_STATE *psRegState, bool *pbRestart)
{
    uint32_t uNrRegisters = psRegState->uNrRegisters;
    COLOUR_CONTEXT sCtx;
    memset(&sCtx, 0, sizeof(sCtx));
    sCtx.psState = psState;
    sCtx.psRegState = psRegState;
    sCtx.bBankClash = (psState->uCompilerFlags2 & UF2_NO_BANKCLASH_HANDLING) == 0;
    sCtx.bNeverSpill = (psState->uCompilerFlags2 & UF2_NEVER_SPILL) != 0;
    /* Select's packed colours stand for every colour number below the counts. */
    for (uint32_t eType = 0; eType < ALLOCATABLE_COLOUR_TYPES; eType++)
        QLU_ASSERT(psState, psRegState->asColourConfig[eType].uMaxAvailRegs < SEEN_NUMBER_MASK);

    /* 1. */
    if (sCtx.bBankClash && psRegState->eProgram != PROGRAM_SECONDARY)
        ForEachBlockInSubProgram(psState, nullptr, RecordBankClashPartners, psRegState,
                                 psRegState->eProgram);
    /* 2. */
    *pbRestart = false;
    psRegState->uNumUsedRegisters = 0;
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++)
        if ((psRegState->asNodes[uNode].auFlags & NODE_FLAG_USED) != 0)
            psRegState->uNumUsedRegisters++;

    uint32_t uWords = uNrRegisters > 0 ? uNrRegisters : 1;
    /* On a line boundary: each record then lies within one line. */
    const uint32_t uDataBytes = LineAlignedBlockBytes(uWords * (uint32_t)sizeof(SIMPLIFY_DATA));
    void *pvDataBlock = PoolAlloc(psState, uDataBytes);
    sCtx.asData = static_cast<SIMPLIFY_DATA *>(FirstLineIn(pvDataBlock));
    sCtx.asLinks = static_cast<SIMPLIFY_LINKS *>(
        PoolAlloc(psState, uWords * (uint32_t)sizeof(SIMPLIFY_LINKS)));
    sCtx.asNeighbourKeys =
        static_cast<NEIGHBOUR_KEY *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(NEIGHBOUR_KEY)));
    sCtx.auCachedStart =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    sCtx.auCachedCount =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    memset(sCtx.auCachedCount, 0, uWords * sizeof(uint32_t));
    memset(sCtx.auCachedStart, 0, uWords * sizeof(uint32_t));
    sCtx.auByRank =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    sCtx.auSpillPos =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    memset(sCtx.auSpillPos, 0xFF, uWords * sizeof(uint32_t));
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> sReady;
    std::vector<uint32_t> auSpillHeap;
    sCtx.psReady = &sReady;
    sCtx.pauSpillHeap = &auSpillHeap;
    psRegState->asSimplifyData = sCtx.asData;

    /* 3. Every entry's neighbour set lies within its members' adjacency lists: sized at once,
     * the copy never grows by doubling, which in a dense graph held twice its size; left
     * uninitialised, it takes memory only as far as it is filled. */
    uint64_t uNeighbourBound = 0;
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++)
        uNeighbourBound +=
            AdjacencyList_Count(&psRegState->psIntfGraph->asVertices[uNode].sNeighbours) +
            AdjacencyList_Count(&psRegState->psSlotIntfGraph->asVertices[uNode].sNeighbours);
    QLU_ASSERT(psState, uNeighbourBound < 0xFFFFFFFFu);
    std::unique_ptr<uint32_t[]> auCached(new uint32_t[uNeighbourBound > 0 ? uNeighbourBound : 1]);
    sCtx.auCached = auCached.get();
    BuildSimplifyList(&sCtx);

    /* 4. */
    uint32_t uRemoved = 0;
    ForEachFixedTemp(psRegState, [&](FIXED_REG *psFixedReg) {
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
            if (psFixedReg->auVRegNum[uReg] < psState->uNumRegisters)
                uRemoved += RemovePrecoloured(
                    &sCtx, psRegState->uTempStart + psFixedReg->auVRegNum[uReg], true);
    });
    for (const NODE_RANGE *psRange : {&psRegState->sSharedRegs, &psRegState->sInputRegs,
                                      &psRegState->sInternalRegs, &psRegState->sSlotRegs})
        for (uint32_t uReg = 0; uReg < psRange->uCount; uReg++)
            uRemoved += RemovePrecoloured(&sCtx, psRange->uFirst + uReg, false);
    QLU_ASSERT(psState, uRemoved <= psRegState->uNumUsedRegisters);
    sCtx.uStackCapacity = psRegState->uNumUsedRegisters - uRemoved;
    uint32_t uStackWords = sCtx.uStackCapacity > 0 ? sCtx.uStackCapacity : 1;
    sCtx.auStack =
        static_cast<uint32_t *>(PoolAlloc(psState, uStackWords * (uint32_t)sizeof(uint32_t)));

    /* 5. - 7. */
    ComputeWeights(&sCtx);
    SimplifyGraph(&sCtx);
    while (sCtx.uListHead != QLU_UNDEF) {
        ChooseSpill(&sCtx);
        SimplifyGraph(&sCtx);
    }
    /* 9. */
    QLU_ASSERT(psState, sCtx.uStackSize == sCtx.uStackCapacity);
    psRegState->asSimplifyData = nullptr;
    PoolFree(psState, &pvDataBlock, uDataBytes);
    sCtx.asData = nullptr;
    PoolFree(psState, &sCtx.asLinks, uWords * (uint32_t)sizeof(SIMPLIFY_LINKS));
    PoolFree(psState, &sCtx.asNeighbourKeys, uWords * (uint32_t)sizeof(NEIGHBOUR_KEY));
    PoolFree(psState, &sCtx.auCachedStart, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sCtx.auCachedCount, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sCtx.auByRank, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sCtx.auSpillPos, uWords * (uint32_t)sizeof(uint32_t));
    auCached.reset();
    sCtx.auCached = nullptr;
    auSpillHeap = std::vector<uint32_t>();

    /* 10. - 13. */
    sCtx.asSeen =
        static_cast<SEEN_COLOURS *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(SEEN_COLOURS)));
    for (uint32_t uNode = 0; uNode < uNrRegisters; uNode++) {
        const REGALLOC_NODE *psNode = &psRegState->asNodes[uNode];
        sCtx.asSeen[uNode].uPresent = PackSeenColour(
            psState,
            IsPresent(psRegState, uNode) ? psNode->sColour : COLOUR{COLOUR_TYPE_NONE, QLU_UNDEF});
        sCtx.asSeen[uNode].uTentative = PackSeenColour(psState, psNode->sTentativeColour);
    }
    ColourRegisterRange(&sCtx, QLU_REGTYPE_SHARED, psRegState->sSharedRegs);
    ColourRegisterRange(&sCtx, QLU_REGTYPE_VERTEX_INPUT, psRegState->sInputRegs);
    ColourRegisterRange(&sCtx, QLU_REGTYPE_INTERNAL, psRegState->sInternalRegs);
    ColourRegisterRange(&sCtx, QLU_REGTYPE_SLOT, psRegState->sSlotRegs);
    AllocChoiceStatus(&sCtx);
    psRegState->uNumTempsUsed = psRegState->eProgram == PROGRAM_MAIN_SAMPLERATE
                                    ? psState->sHWRegs.uNumCommonTemporaryRegisters
                                    : 0;
    psRegState->uNumInputsUsed = 0;
    ForEachFixedTemp(psRegState, [&](FIXED_REG *psFixedReg) {
        PrecolourFixedTemps(&sCtx, psFixedReg, pbRestart);
    });

    /* 14. Select. */
    psRegState->sUncoloured = {QLU_UNDEF, QLU_UNDEF};
    while (sCtx.uStackSize > 0) {
        uint32_t uNode = sCtx.auStack[--sCtx.uStackSize];
        sCtx.bMetReservation = false;
        if (ColourNode(&sCtx, uNode, true))
            continue;
        /* Where no neighbour's colour was reserved, not avoiding reservations marks the same
         * colours and fails the same way. */
        if (sCtx.bMetReservation && ColourNode(&sCtx, uNode, false))
            continue;
        const REGISTER_GROUP *psGroup = GetNodeGroup(psRegState, uNode);
        bool bMandatoryMember = psGroup != nullptr && psGroup->psPrev != nullptr &&
                                psGroup->psPrev->ePriority == REG_GROUP_PRI_MANDATORY;
        if (!bMandatoryMember)
            AppendUncoloured(psRegState, uNode);
    }
    FreeChoiceStatus(&sCtx);
    PoolFree(psState, &sCtx.asSeen, uWords * (uint32_t)sizeof(SEEN_COLOURS));
    PoolFree(psState, &sCtx.auStack, uStackWords * (uint32_t)sizeof(uint32_t));
}
