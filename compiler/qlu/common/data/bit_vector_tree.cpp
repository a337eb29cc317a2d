/*
 * Sparse bit vector tree.
 *
 * Geometry: a leaf holds uWordsPerLeaf 64-bit words and covers 64 x that many
 * indices, starting at a multiple of its span. A level-1 node has 32 leaves
 * below it and every further level multiplies the span by 32, so every index
 * has exactly one possible leaf. The root grows upwards on demand.
 *
 * Invariant relied on throughout: a word whose bit in its leaf's valid mask is
 * clear holds the tree's fill word. A set bit does not promise a difference.
 */
#include "bit_vector_tree.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

// Interior nodes have 32 slots so that one bit per slot fits the 32-bit uValidMask, which the
// walks use to find the occupied slots.
const uint32_t FAN_OUT = 32;
const uint32_t FAN_OUT_LOG2 = 5;
const uint32_t LEAF_SHIFT = 6;
// One past the largest 32-bit index, so it compares greater than the start of any real leaf.
// FirstIndexOf returns it for a leaf chain that has run out, and the merge loops then turn to the
// other chain without a separate test.
const uint64_t NO_POSITION = 0x100000000ULL;

uint32_t PopCount32(uint32_t uValue)
{
    return static_cast<uint32_t>(__builtin_popcount(uValue));
}

uint32_t PopCount64(uint64_t uValue)
{
    return static_cast<uint32_t>(__builtin_popcountll(uValue));
}

// Valid for level 0 only: pvData holds words in a leaf and child pointers in an interior node, and
// nothing but uLevel tells the two apart.
uint64_t *LeafWords(BIT_VECTOR_TREE_NODE *psLeaf)
{
    return static_cast<uint64_t *>(psLeaf->pvData);
}

BIT_VECTOR_TREE_NODE **NodeChildren(BIT_VECTOR_TREE_NODE *psNode)
{
    return static_cast<BIT_VECTOR_TREE_NODE **>(psNode->pvData);
}

uint32_t LeafDataBytes(const BIT_VECTOR_TREE *psTree)
{
    return psTree->uWordsPerLeaf * static_cast<uint32_t>(sizeof(uint64_t));
}

// Rebuilds from the level the data size that AllocNode was given, because PoolFree has to be told
// the size again.
uint32_t NodeDataBytes(const BIT_VECTOR_TREE *psTree, const BIT_VECTOR_TREE_NODE *psNode)
{
    return psNode->uLevel == 0 ? LeafDataBytes(psTree)
                               : FAN_OUT * static_cast<uint32_t>(sizeof(BIT_VECTOR_TREE_NODE *));
}

bool NodeCovers(const BIT_VECTOR_TREE_NODE *psNode, uint32_t uIndex)
{
    return psNode->uFirstIndex <= uIndex && uIndex <= psNode->uLastIndex;
}

// The leaf must cover uIndex, or the unsigned subtraction wraps. In a leaf starting at 8960, index
// 9100 is 140 bits in, and 140 >> 6 gives word 2.
uint32_t WordInLeaf(const BIT_VECTOR_TREE_NODE *psLeaf, uint32_t uIndex)
{
    return (uIndex - psLeaf->uFirstIndex) >> LEAF_SHIFT;
}

/* The range [first, first + span) with the span wrapping to the whole space. */
void SetNodeRange(BIT_VECTOR_TREE_NODE *psNode, uint32_t uFirst, uint64_t uSpan)
{
    // Spans beyond 2^32 do occur: with 32-word leaves a node of shift 26 spans 2^31 indices and
    // its parent would span 2^36. Such a node covers every index and starts at 0.
    if (uSpan >= NO_POSITION)
    {
        psNode->uFirstIndex = 0;
        psNode->uLastIndex = 0xFFFFFFFFU;
    }
    else
    {
        // The span is a power of two, so the mask rounds down to a multiple of it. Index 9000 with
        // a span of 256 gives the range 8960 to 9215.
        psNode->uFirstIndex = uFirst & ~static_cast<uint32_t>(uSpan - 1);
        psNode->uLastIndex = psNode->uFirstIndex + static_cast<uint32_t>(uSpan - 1);
    }
}

/* A node whose data fits beside it in one pooled block gets it there: the walks over a set's
 * leaves then read the node and its words from one block, and making or freeing a leaf is one
 * pool operation instead of two. */
bool DataBesideNode(uint32_t uDataBytes)
{
    return sizeof(BIT_VECTOR_TREE_NODE) + uDataBytes <= POOL_MAX_POOLED_SIZE;
}

// Returns a node with header and data zeroed: no valid bits, no links, null children or zero
// words. A tree whose fill is not zero therefore has to fill a new leaf's words before anything
// reads them.
BIT_VECTOR_TREE_NODE *AllocNode(COMPILER_STATE *psState, uint32_t uDataBytes)
{
    BIT_VECTOR_TREE_NODE *psNode;
    if (DataBesideNode(uDataBytes))
    {
        uint32_t uBytes = static_cast<uint32_t>(sizeof(BIT_VECTOR_TREE_NODE)) + uDataBytes;
        psNode = static_cast<BIT_VECTOR_TREE_NODE *>(PoolAlloc(psState, uBytes));
        memset(psNode, 0, uBytes);
        // The data starts right after the header and belongs to the same block, so in this layout
        // pvData is never given to PoolFree by itself.
        psNode->pvData = psNode + 1;
        return psNode;
    }
    psNode = static_cast<BIT_VECTOR_TREE_NODE *>(PoolAlloc(psState, sizeof(BIT_VECTOR_TREE_NODE)));
    memset(psNode, 0, sizeof(*psNode));
    psNode->pvData = PoolAlloc(psState, uDataBytes);
    memset(psNode->pvData, 0, uDataBytes);
    return psNode;
}

// Repeats AllocNode's size test, so the node goes back to the pool in the layout it was made in;
// uLevel and uWordsPerLeaf must still be what they were then. It unlinks nothing: parent slot,
// leaf chain and cursor are the caller's business.
void ReleaseNode(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psNode)
{
    uint32_t uDataBytes = NodeDataBytes(psTree, psNode);
    if (DataBesideNode(uDataBytes))
    {
        PoolFree(psState, reinterpret_cast<void **>(&psNode),
                 static_cast<uint32_t>(sizeof(BIT_VECTOR_TREE_NODE)) + uDataBytes);
        return;
    }
    PoolFree(psState, &psNode->pvData, uDataBytes);
    PoolFree(psState, &psNode, sizeof(BIT_VECTOR_TREE_NODE));
}

// Writes every word and leaves the valid mask alone. On a new leaf, whose mask is empty, this is
// what makes the words with clear bits hold the fill.
void FillLeaf(const BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psLeaf, uint64_t uFill)
{
    uint64_t *puWords = LeafWords(psLeaf);
    for (uint32_t uWord = 0; uWord < psTree->uWordsPerLeaf; uWord++)
    {
        puWords[uWord] = uFill;
    }
}

/* A leaf in slot uSlot of a level-1 node (or the first leaf when there is no parent). */
BIT_VECTOR_TREE_NODE *NewLeaf(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psParent,
                              uint32_t uSlot, uint32_t uIndex)
{
    BIT_VECTOR_TREE_NODE *psLeaf = AllocNode(psState, LeafDataBytes(psTree));
    uint64_t uSpan = static_cast<uint64_t>(psTree->uWordsPerLeaf) << LEAF_SHIFT;

    psLeaf->uShift = LEAF_SHIFT;
    psLeaf->uOffsetMask = (1U << LEAF_SHIFT) - 1;
    psLeaf->uLevel = 0;
    if (psParent != nullptr)
    {
        // The parent's shift is the log2 of a leaf's span, so the slot number alone gives the
        // start. Slot 3 of a node at 8192 with shift 8 starts at 8192 + 768 = 8960.
        SetNodeRange(psLeaf, psParent->uFirstIndex + (uSlot << psParent->uShift), uSpan);
        psLeaf->psParentNode = psParent;
        psLeaf->uSlotInParent = uSlot;
        NodeChildren(psParent)[uSlot] = psLeaf;
        // Child pointer and mask bit have to change together: EdgeLeaf and FreeSubtree pick slots
        // from the mask and follow the child without a null test.
        psParent->uValidMask |= 1U << uSlot;
    }
    else
    {
        // Without a parent there is no slot to derive the start from, so it comes from uIndex,
        // rounded down to the leaf's span.
        SetNodeRange(psLeaf, uIndex, uSpan);
    }
    return psLeaf;
}

// Makes a child one level below psParent and hooks it in with an empty valid mask. The caller must
// carry the path on down to a leaf before a walk enters the node, since EdgeLeaf cannot handle an
// empty mask.
BIT_VECTOR_TREE_NODE *NewInteriorNode(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree,
                                      BIT_VECTOR_TREE_NODE *psParent, uint32_t uSlot)
{
    BIT_VECTOR_TREE_NODE *psNode = AllocNode(psState, FAN_OUT * sizeof(BIT_VECTOR_TREE_NODE *));
    (void)psTree;
    psNode->uShift = psParent->uShift - FAN_OUT_LOG2;
    psNode->uOffsetMask = (1U << psNode->uShift) - 1;
    psNode->uLevel = psParent->uLevel - 1;
    // The child's span is exactly one slot of the parent: under a parent with shift 13 the child
    // has shift 8, and 32 << 8 is 8192, or 1 << 13.
    SetNodeRange(psNode, psParent->uFirstIndex + (uSlot << psParent->uShift),
                 static_cast<uint64_t>(FAN_OUT) << psNode->uShift);
    psNode->psParentNode = psParent;
    psNode->uSlotInParent = uSlot;
    NodeChildren(psParent)[uSlot] = psNode;
    psParent->uValidMask |= 1U << uSlot;
    return psNode;
}

// Makes one leaf serve as root, cursor and both ends of the chain, so the tree must be empty. With
// a null puFill the words stay zero, which suits a caller that overwrites them all.
void CreateFirstLeaf(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex, const uint64_t *puFill)
{
    BIT_VECTOR_TREE_NODE *psLeaf = NewLeaf(psState, psTree, nullptr, 0, uIndex);
    if (puFill != nullptr)
    {
        FillLeaf(psTree, psLeaf, *puFill);
    }
    psTree->psRoot = psLeaf;
    psTree->psCursor = psLeaf;
    psTree->psFirstLeaf = psLeaf;
    psTree->psLastLeaf = psLeaf;
}

// Puts a new root over the old one, which keeps its contents and becomes a single child. With
// 4-word leaves, a root leaf at 8960 gets a parent covering 8192 to 16383 and sits in its slot
// (8960 - 8192) >> 8 = 3.
void GrowRoot(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree)
{
    BIT_VECTOR_TREE_NODE *psOld = psTree->psRoot;
    BIT_VECTOR_TREE_NODE *psNew = AllocNode(psState, FAN_OUT * sizeof(BIT_VECTOR_TREE_NODE *));
    uint32_t uSlot;

    // A node's shift is the log2 of what one slot covers. A leaf's own shift is 6, the log2 of a
    // word, so the first step adds the log2 of the words per leaf; each later step adds 5 for the
    // 32 slots below.
    psNew->uShift = psOld->uShift + (psOld->uLevel == 0 ? psTree->uWordsPerLeafLog2 : FAN_OUT_LOG2);
    psNew->uOffsetMask = (1U << psNew->uShift) - 1;
    psNew->uLevel = psOld->uLevel + 1;
    SetNodeRange(psNew, psOld->uFirstIndex, static_cast<uint64_t>(FAN_OUT) << psNew->uShift);

    uSlot = (psOld->uFirstIndex - psNew->uFirstIndex) >> psNew->uShift;
    NodeChildren(psNew)[uSlot] = psOld;
    psNew->uValidMask = 1U << uSlot;
    psOld->psParentNode = psNew;
    psOld->uSlotInParent = uSlot;
    psTree->psRoot = psNew;
}

/* Make the root cover uIndex, creating the first leaf of an empty tree. */
void EnsureRootCovers(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex, const uint64_t *puFill)
{
    if (psTree->psRoot == nullptr)
    {
        CreateFirstLeaf(psState, psTree, uIndex, puFill);
        return;
    }
    // Ends for any index: each step multiplies the span by 32 until SetNodeRange gives the root
    // the whole index space.
    while (!NodeCovers(psTree->psRoot, uIndex))
    {
        GrowRoot(psState, psTree);
    }
}

/* Highest (bLower) or lowest valid slot leaf under psNode. */
BIT_VECTOR_TREE_NODE *EdgeLeaf(BIT_VECTOR_TREE_NODE *psNode, bool bHighest)
{
    while (psNode->uLevel > 0)
    {
        uint32_t uMask = psNode->uValidMask;
        // The mask must not be zero, as clz and ctz are undefined there. FreeLeaf keeps this true
        // by removing interior nodes as soon as they become empty.
        uint32_t uSlot = bHighest ? 31U - static_cast<uint32_t>(__builtin_clz(uMask))
                                  : static_cast<uint32_t>(__builtin_ctz(uMask));
        psNode = NodeChildren(psNode)[uSlot];
    }
    return psNode;
}

/* The nearest leaf before (bLower) or after a slot of psParent. */
BIT_VECTOR_TREE_NODE *NeighbourLeaf(BIT_VECTOR_TREE_NODE *psParent, uint32_t uSlot, bool bLower)
{
    while (psParent != nullptr)
    {
        // Both masks leave out uSlot itself. For slot 3, uBelow is 0x7 and uAbove is 0xFFFFFFF0.
        // The shifts are done in 64 bits so that slot 31 gives 2ULL << 31 = 2^32 and an empty
        // uAbove.
        uint64_t uBelow = (1ULL << uSlot) - 1;
        uint64_t uAbove = ~((2ULL << uSlot) - 1) & 0xFFFFFFFFULL;
        uint32_t uMask = psParent->uValidMask & static_cast<uint32_t>(bLower ? uBelow : uAbove);
        if (uMask != 0)
        {
            uint32_t uFound = bLower ? 31U - static_cast<uint32_t>(__builtin_clz(uMask))
                                     : static_cast<uint32_t>(__builtin_ctz(uMask));
            // The nearest leaf lies on the near edge of the subtree found: the highest leaf when
            // looking down, the lowest when looking up.
            return EdgeLeaf(NodeChildren(psParent)[uFound], bLower);
        }
        // Nothing on that side within this node, so look again one level up, beside the slot this
        // node occupies. Running out of parents means the leaf is the first or last of the chain.
        uSlot = psParent->uSlotInParent;
        psParent = psParent->psParentNode;
    }
    return nullptr;
}

// Splices a leaf into the chain; a null neighbour makes it the tree's first or last leaf. Callers
// must pass adjacent neighbours in index order, because the merge walks rely on ascending leaves.
void LinkLeafBetween(BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psLeaf, BIT_VECTOR_TREE_NODE *psPrev,
                     BIT_VECTOR_TREE_NODE *psNext)
{
    psLeaf->psPrevLeaf = psPrev;
    psLeaf->psNextLeaf = psNext;
    if (psPrev != nullptr)
    {
        psPrev->psNextLeaf = psLeaf;
    }
    else
    {
        psTree->psFirstLeaf = psLeaf;
    }
    if (psNext != nullptr)
    {
        psNext->psPrevLeaf = psLeaf;
    }
    else
    {
        psTree->psLastLeaf = psLeaf;
    }
}

/*
 * Descend to the level-1 node over uIndex, creating interior nodes on the way.
 * Returns the leaf when it already exists; otherwise null with the parent and slot.
 */
BIT_VECTOR_TREE_NODE *DescendForWrite(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex,
                                      BIT_VECTOR_TREE_NODE **ppsParent, uint32_t *puSlot)
{
    // The root must exist and cover uIndex, which EnsureRootCovers sees to; otherwise the slot
    // computed below could lie outside the 32 children.
    BIT_VECTOR_TREE_NODE *psNode = psTree->psRoot;
    *ppsParent = nullptr;
    *puSlot = 0;
    while (psNode->uLevel > 0)
    {
        uint32_t uSlot = (uIndex - psNode->uFirstIndex) >> psNode->uShift;
        BIT_VECTOR_TREE_NODE *psChild = NodeChildren(psNode)[uSlot];
        if (psChild == nullptr)
        {
            // A gap at level 1 means only the leaf itself is missing. It is left to the caller,
            // which decides the fill and the place in the chain.
            if (psNode->uLevel == 1)
            {
                *ppsParent = psNode;
                *puSlot = uSlot;
                return nullptr;
            }
            psChild = NewInteriorNode(psState, psTree, psNode, uSlot);
        }
        psNode = psChild;
    }
    return psNode;
}

// Finds or makes the leaf over uIndex and makes it the cursor. A new leaf has no valid bits yet,
// so the caller has to mark a word; BitVectorTree_GetWordForWrite does so at once.
BIT_VECTOR_TREE_NODE *GetLeafForWrite(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex)
{
    BIT_VECTOR_TREE_NODE *psParent;
    BIT_VECTOR_TREE_NODE *psLeaf;
    uint32_t uSlot;

    // Writes tend to fall near each other, and a hit on the cursor skips the descent. The cursor
    // is a leaf or null, never an interior node.
    if (psTree->psCursor != nullptr && NodeCovers(psTree->psCursor, uIndex))
    {
        return psTree->psCursor;
    }
    if (psTree->psRoot == nullptr)
    {
        CreateFirstLeaf(psState, psTree, uIndex, &psTree->uFill);
        return psTree->psCursor;
    }
    EnsureRootCovers(psState, psTree, uIndex, &psTree->uFill);
    psLeaf = DescendForWrite(psState, psTree, uIndex, &psParent, &uSlot);
    if (psLeaf == nullptr)
    {
        // A write may land anywhere in the index space, so the neighbours are looked up through
        // the tree instead of by walking the chain. With leaves at 0 and 8960, a new leaf at 4096
        // is linked between those two.
        BIT_VECTOR_TREE_NODE *psPrev = NeighbourLeaf(psParent, uSlot, true);
        BIT_VECTOR_TREE_NODE *psNext = NeighbourLeaf(psParent, uSlot, false);
        psLeaf = NewLeaf(psState, psTree, psParent, uSlot, uIndex);
        FillLeaf(psTree, psLeaf, psTree->uFill);
        LinkLeafBetween(psTree, psLeaf, psPrev, psNext);
    }
    psTree->psCursor = psLeaf;
    return psLeaf;
}

/* A new leaf at uIndex linked right before psBefore (at the end when none); the cursor is kept. */
BIT_VECTOR_TREE_NODE *InsertLeaf(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex,
                                 const uint64_t *puFill, BIT_VECTOR_TREE_NODE *psBefore)
{
    BIT_VECTOR_TREE_NODE *psParent;
    BIT_VECTOR_TREE_NODE *psLeaf;
    uint32_t uSlot;
    BIT_VECTOR_TREE_NODE *psSavedCursor = psTree->psCursor;

    if (psTree->psRoot == nullptr)
    {
        CreateFirstLeaf(psState, psTree, uIndex, puFill);
        return psTree->psRoot;
    }
    EnsureRootCovers(psState, psTree, uIndex, puFill);
    psLeaf = DescendForWrite(psState, psTree, uIndex, &psParent, &uSlot);
    // The callers merge leaf chains and come here only after finding no destination leaf at this
    // position.
    QLU_ASSERT(psState, psLeaf == nullptr);
    psLeaf = NewLeaf(psState, psTree, psParent, uSlot, uIndex);
    if (puFill != nullptr)
    {
        FillLeaf(psTree, psLeaf, *puFill);
    }
    // With psBefore given, its predecessor becomes the new leaf's predecessor; with none, the
    // current last leaf does. This saves the two NeighbourLeaf searches, but the caller must name
    // the first leaf after uIndex.
    LinkLeafBetween(psTree, psLeaf, psBefore != nullptr ? psBefore->psPrevLeaf : psTree->psLastLeaf, psBefore);
    psTree->psCursor = psSavedCursor;
    return psLeaf;
}

// Takes a leaf off the cursor and the chain, then frees it along with each ancestor it leaves
// empty. The pointer is dead afterwards, so a caller walking the chain reads psNextLeaf first.
void FreeLeaf(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psNode)
{
    QLU_ASSERT(psState, psNode);

    // Without this, the next access would test its index against a leaf already returned to the
    // pool.
    if (psTree->psCursor == psNode)
    {
        psTree->psCursor = nullptr;
    }
    if (psNode->psPrevLeaf != nullptr)
    {
        psNode->psPrevLeaf->psNextLeaf = psNode->psNextLeaf;
    }
    else
    {
        psTree->psFirstLeaf = psNode->psNextLeaf;
    }
    if (psNode->psNextLeaf != nullptr)
    {
        psNode->psNextLeaf->psPrevLeaf = psNode->psPrevLeaf;
    }
    else
    {
        psTree->psLastLeaf = psNode->psPrevLeaf;
    }

    // Climb from the leaf, freeing nodes until one still has another child. The parent is read
    // first because ReleaseNode gives up the node that holds the link.
    for (;;)
    {
        BIT_VECTOR_TREE_NODE *psParent = psNode->psParentNode;
        // The root itself has become empty, so the tree is back to having no nodes. A root that
        // keeps any child stays at its height, even if a lower one would do.
        if (psParent == nullptr)
        {
            psTree->psRoot = nullptr;
            ReleaseNode(psState, psTree, psNode);
            return;
        }
        psParent->uValidMask &= ~(1U << psNode->uSlotInParent);
        NodeChildren(psParent)[psNode->uSlotInParent] = nullptr;
        ReleaseNode(psState, psTree, psNode);
        if (psParent->uValidMask != 0)
        {
            return;
        }
        psNode = psParent;
    }
}

// Frees children before their parent and leaves chain, cursor and parent links untouched, so it
// suits only the discarding of a whole tree. Recursion is shallow: even one-word leaves need no
// more than six interior levels to cover 32-bit indices.
void FreeSubtree(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psNode)
{
    if (psNode->uLevel > 0)
    {
        uint32_t uMask = psNode->uValidMask;
        while (uMask != 0)
        {
            uint32_t uSlot = static_cast<uint32_t>(__builtin_ctz(uMask));
            uMask &= uMask - 1;
            FreeSubtree(psState, psTree, NodeChildren(psNode)[uSlot]);
        }
    }
    ReleaseNode(psState, psTree, psNode);
}

/* After a write to word uWord of the cursor leaf: drop its valid bit when it holds the fill again. */
void SettleWord(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psLeaf, uint32_t uWord)
{
    if (LeafWords(psLeaf)[uWord] == psTree->uFill)
    {
        psLeaf->uValidMask &= ~(1U << uWord);
        if (psLeaf->uValidMask == 0)
        {
            // When the last stored word goes, so does the leaf, and psLeaf may not be used after
            // this call.
            FreeLeaf(psState, psTree, psLeaf);
        }
    }
}

// The case for 32 is separate because shifting a 32-bit value by 32 is undefined. Four words give
// 0xF.
uint32_t FullMaskFor(uint32_t uWords)
{
    return uWords >= 32 ? 0xFFFFFFFFU : ((1U << uWords) - 1);
}

/* The words a loop over one or two leaves has to look at. */
uint32_t ScanMask(const BIT_VECTOR_TREE *psTree, uint32_t uMask)
{
    // Gives either just the marked words or all of them. Words outside the mask hold the fill, so
    // callers must get the same result from both; only the cost differs.
    return BitVectorTree_UseMaskScan(psTree, uMask) ? uMask : psTree->uFullValidMask;
}

/* Word w of a leaf, or the fill of its tree where there is no leaf. */
uint64_t WordOrFill(BIT_VECTOR_TREE_NODE *psLeaf, uint32_t uWord, uint64_t uFill)
{
    return psLeaf != nullptr ? LeafWords(psLeaf)[uWord] : uFill;
}

// A missing leaf stores nothing, so it adds no words to a scan.
uint32_t LeafMask(const BIT_VECTOR_TREE_NODE *psLeaf)
{
    return psLeaf != nullptr ? psLeaf->uValidMask : 0;
}

uint64_t ApplyOp(uint32_t uOp, uint64_t uA, uint64_t uB)
{
    switch (uOp)
    {
    case BVT_OP_OR:
        return uA | uB;
    case BVT_OP_AND_NOT:
        return uA & ~uB;
    default:
        return uA & uB;
    }
}

// The operation is chosen once, outside the loops, which keeps each loop body free of branches. It
// has to agree with ApplyOp, since the walk uses either one depending on the leaves it meets.
void ApplyOpToLeaves(uint32_t uOp, const uint64_t *puA, const uint64_t *puB, uint64_t *puResult, uint32_t uWords)
{
    switch (uOp)
    {
    case BVT_OP_OR:
        for (uint32_t uWord = 0; uWord < uWords; uWord++)
        {
            puResult[uWord] = puA[uWord] | puB[uWord];
        }
        break;
    case BVT_OP_AND_NOT:
        for (uint32_t uWord = 0; uWord < uWords; uWord++)
        {
            puResult[uWord] = puA[uWord] & ~puB[uWord];
        }
        break;
    default:
        for (uint32_t uWord = 0; uWord < uWords; uWord++)
        {
            puResult[uWord] = puA[uWord] & puB[uWord];
        }
        break;
    }
}

// Any code other than OR and AND NOT becomes AND. ApplyOp treats unknown codes as AND by default,
// and the shortcuts that compare with BVT_OP_AND then see the same operation.
uint32_t NormaliseOp(uint32_t uOp)
{
    return (uOp == BVT_OP_OR || uOp == BVT_OP_AND_NOT) ? uOp : static_cast<uint32_t>(BVT_OP_AND);
}

// The walks pair leaves by first index and words by position within the leaf, which is meaningful
// only when the leaves of both trees have the same width.
void CheckSameGeometry(COMPILER_STATE *psState, const BIT_VECTOR_TREE *psA, const BIT_VECTOR_TREE *psB)
{
    QLU_ASSERT(psState, psA->uWordsPerLeaf == psB->uWordsPerLeaf);
}

uint64_t FirstIndexOf(const BIT_VECTOR_TREE_NODE *psLeaf);

/*
 * Whether fnHolds(word of A, word of B) is true at every word position that
 * either tree stores, reading the fill where a tree has no leaf. Positions
 * neither stores hold the two fills, which the callers settle first.
 */
template <typename F>
bool AllWordPairs(COMPILER_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB, F fnHolds)
{
    CheckSameGeometry(psState, psA, psB);
    BIT_VECTOR_TREE_NODE *psSrcNode1 = psA->psFirstLeaf;
    BIT_VECTOR_TREE_NODE *psSrcNode2 = psB->psFirstLeaf;
    while (psSrcNode1 != nullptr || psSrcNode2 != nullptr)
    {
        uint64_t uPos1 = FirstIndexOf(psSrcNode1);
        uint64_t uPos2 = FirstIndexOf(psSrcNode2);
        // The chain with the lower position takes part, and both do on a tie. With leaves at 0 and
        // 256 in A and at 256 in B, the first round pairs A's leaf with B's fill and the second
        // pairs the two leaves at 256.
        BIT_VECTOR_TREE_NODE *psLeaf1 = uPos1 <= uPos2 ? psSrcNode1 : nullptr;
        BIT_VECTOR_TREE_NODE *psLeaf2 = uPos2 <= uPos1 ? psSrcNode2 : nullptr;
        /* Words outside both masks hold the fills. */
        uint32_t uScan = ScanMask(psA, LeafMask(psLeaf1) | LeafMask(psLeaf2));
        while (uScan != 0)
        {
            uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uScan));
            uScan &= uScan - 1;
            if (!fnHolds(WordOrFill(psLeaf1, uWord, psA->uFill), WordOrFill(psLeaf2, uWord, psB->uFill)))
            {
                return false;
            }
        }
        if (psLeaf1 != nullptr)
        {
            psSrcNode1 = psSrcNode1->psNextLeaf;
        }
        if (psLeaf2 != nullptr)
        {
            psSrcNode2 = psSrcNode2->psNextLeaf;
        }
    }
    return true;
}

uint64_t FirstIndexOf(const BIT_VECTOR_TREE_NODE *psLeaf)
{
    return psLeaf != nullptr ? psLeaf->uFirstIndex : NO_POSITION;
}

/*
 * Store one leaf position of a set operation's result: the words are given in
 * auResult for the positions in uVisit, every other word equals the result fill.
 */
void StoreResultLeaf(COMPILER_STATE *psState, BIT_VECTOR_TREE *psDst, uint32_t uPosition,
                     BIT_VECTOR_TREE_NODE *psTarget, BIT_VECTOR_TREE_NODE *psBefore, const uint64_t *auResult,
                     uint32_t uVisit, uint64_t uResultFill)
{
    // A full uVisit means auResult is completely filled in, so the leaf can be compared and copied
    // as a whole. Otherwise the entries outside uVisit are unset and must not be read.
    const bool bWholeLeaf = uVisit == psDst->uFullValidMask;
    uint32_t uNewMask = 0;
    if (bWholeLeaf)
    {
        for (uint32_t uWord = 0; uWord < psDst->uWordsPerLeaf; uWord++)
        {
            uNewMask |= static_cast<uint32_t>(auResult[uWord] != uResultFill) << uWord;
        }
    }
    else
    {
        uint32_t uScan = uVisit;
        while (uScan != 0)
        {
            uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uScan));
            uScan &= uScan - 1;
            if (auResult[uWord] != uResultFill)
            {
                uNewMask |= 1U << uWord;
            }
        }
    }

    // Every word equals the result fill, so no leaf is kept here; an existing one is freed to
    // avoid storing an empty leaf.
    if (uNewMask == 0)
    {
        if (psTarget != nullptr)
        {
            FreeLeaf(psState, psDst, psTarget);
        }
        return;
    }
    if (psTarget == nullptr)
    {
        // The new leaf starts out with the result fill, so the words that uVisit leaves out are
        // already right.
        psTarget = InsertLeaf(psState, psDst, uPosition, &uResultFill, psBefore);
    }
    uint64_t *puWords = LeafWords(psTarget);
    if (bWholeLeaf)
    {
        memcpy(puWords, auResult, psDst->uWordsPerLeaf * sizeof(uint64_t));
    }
    else
    {
        uint32_t uScan = uVisit;
        while (uScan != 0)
        {
            uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uScan));
            uScan &= uScan - 1;
            puWords[uWord] = auResult[uWord];
        }
    }
    // The mask is replaced, not merged: bits from the previous contents may belong to words that
    // now equal the fill. With fill 0 and results only in words 1 and 4, the mask becomes 0x12.
    psTarget->uValidMask = uNewMask;
}

/* dst and src2 may not be the same tree here (unless src1 is too, handled by the caller). */
void SetOperationWalk(COMPILER_STATE *psState, uint32_t uOp, BIT_VECTOR_TREE *psDst, BIT_VECTOR_TREE *psSrc1,
                      BIT_VECTOR_TREE *psSrc2)
{
    uint64_t uF1 = psSrc1->uFill;
    uint64_t uF2 = psSrc2->uFill;
    uint64_t uDstFill = psDst->uFill;
    // What the operation gives wherever neither source stores a word. OR of a zero-filled and a
    // one-filled tree gives a one-filled result, for example.
    uint64_t uResultFill = ApplyOp(uOp, uF1, uF2);
    BIT_VECTOR_TREE_NODE *psD = psDst->psFirstLeaf;
    BIT_VECTOR_TREE_NODE *psA = psSrc1->psFirstLeaf;
    BIT_VECTOR_TREE_NODE *psB = psSrc2->psFirstLeaf;
    // Large enough for any leaf, as BitVectorTree_Init allows at most 32 words.
    uint64_t auResult[32];

    for (;;)
    {
        uint64_t uPosA = FirstIndexOf(psA);
        uint64_t uPosB = FirstIndexOf(psB);
        uint64_t uPosD = FirstIndexOf(psD);
        uint64_t uPos = uPosA < uPosB ? uPosA : uPosB;

        // The destination has a leaf where neither source does. This test comes before the end
        // test, so destination leaves past the last source leaf are freed as well.
        if (uPosD < uPos)
        {
            /* Both sources are at their fills here, which the result fill already gives. */
            BIT_VECTOR_TREE_NODE *psNextD = psD->psNextLeaf;
            FreeLeaf(psState, psDst, psD);
            psD = psNextD;
            continue;
        }
        if (uPos == NO_POSITION)
        {
            break;
        }

        BIT_VECTOR_TREE_NODE *psLeafA = uPosA == uPos ? psA : nullptr;
        BIT_VECTOR_TREE_NODE *psLeafB = uPosB == uPos ? psB : nullptr;
        BIT_VECTOR_TREE_NODE *psTarget = uPosD == uPos ? psD : nullptr;
        // All three successors are read before anything is stored. StoreResultLeaf may free the
        // target, and when the destination is also the first source, that target is psLeafA
        // itself.
        BIT_VECTOR_TREE_NODE *psNextA = psLeafA != nullptr ? psLeafA->psNextLeaf : psA;
        BIT_VECTOR_TREE_NODE *psNextB = psLeafB != nullptr ? psLeafB->psNextLeaf : psB;
        BIT_VECTOR_TREE_NODE *psNextD = psTarget != nullptr ? psTarget->psNextLeaf : psD;

        uint32_t uVisit;
        // Words with clear bits in the target still hold the old fill. When the result's fill
        // differs, all of them have to be rewritten, not just the marked ones.
        if (psTarget != nullptr && uDstFill != uResultFill)
        {
            uVisit = psDst->uFullValidMask;
        }
        else
        {
            // The target's own mask is included so that words stored there before are overwritten
            // even where both sources are at their fills.
            uVisit = ScanMask(psDst, LeafMask(psTarget) | LeafMask(psLeafA) | LeafMask(psLeafB));
        }

        if (psLeafA != nullptr && psLeafB != nullptr && uVisit == psDst->uFullValidMask)
        {
            /* Both leaves stored and every word visited: one straight loop per operation, which the
             * compiler turns into whole-vector instructions, in place of a bit scan per word. */
            ApplyOpToLeaves(uOp, LeafWords(psLeafA), LeafWords(psLeafB), auResult, psDst->uWordsPerLeaf);
        }
        else
        {
            uint32_t uScan = uVisit;
            while (uScan != 0)
            {
                uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uScan));
                uScan &= uScan - 1;
                auResult[uWord] = ApplyOp(uOp, WordOrFill(psLeafA, uWord, uF1), WordOrFill(psLeafB, uWord, uF2));
            }
        }
        // If there is no target, psNextD is still psD, the first destination leaf past this
        // position, which is where InsertLeaf needs to link the new one.
        StoreResultLeaf(psState, psDst, static_cast<uint32_t>(uPos), psTarget, psNextD, auResult, uVisit,
                        uResultFill);

        psA = psNextA;
        psB = psNextB;
        psD = psNextD;
    }
    // The stored leaves are now all expressed against the result fill, so the tree's fill has to
    // follow them.
    psDst->uFill = uResultFill;
}

// Copies unmarked words too. They hold the source tree's fill, so the destination tree must carry
// that same fill.
void CopyLeafInto(BIT_VECTOR_TREE *psDstTree, BIT_VECTOR_TREE_NODE *psDestNode, BIT_VECTOR_TREE_NODE *psSrcNode)
{
    memcpy(psDestNode->pvData, psSrcNode->pvData, LeafDataBytes(psDstTree));
    psDestNode->uValidMask = psSrcNode->uValidMask;
}

} // namespace

// Tells whether scanning by mask is preferred to visiting every word. Of the thresholds
// BitVectorTree_Init sets, 0 always means all words and 32, used with 32-word leaves, always means
// the mask; the bit count matters only for a threshold in between.
bool BitVectorTree_UseMaskScan(const BIT_VECTOR_TREE *psTree, uint32_t uMask)
{
    if (psTree->uSparseScanThreshold == 0)
    {
        return false;
    }
    return psTree->uSparseScanThreshold >= psTree->uWordsPerLeaf || PopCount32(uMask) < psTree->uSparseScanThreshold;
}

// Sets up an empty tree with every index reading as uFillBit. It frees nothing, so a tree that
// still has nodes must be cleared first.
void BitVectorTree_Init(BIT_VECTOR_TREE *psTree, uint32_t uLeafBits, uint32_t uFillBit)
{
    uint32_t uWords = uLeafBits / 64;
    uint32_t uLog2 = 0;

    if (uWords < 1)
    {
        uWords = 1;
    }
    // Rounds down to a power of two, at most 32, because shifts and masks depend on it. Asking for
    // 320 bits gives 5 words, which become 4, so a leaf covers 256 indices.
    while (uLog2 < 5 && (2U << uLog2) <= uWords)
    {
        uLog2++;
    }
    memset(psTree, 0, sizeof(*psTree));
    psTree->uWordsPerLeaf = 1U << uLog2;
    psTree->uWordsPerLeafLog2 = uLog2;
    psTree->uSparseScanThreshold = psTree->uWordsPerLeaf == 32 ? 32 : 0;
    psTree->uFanOut = FAN_OUT;
    psTree->uFanOutLog2 = FAN_OUT_LOG2;
    // A whole word of the fill bit, so that stored words can be compared with it directly.
    psTree->uFill = uFillBit != 0 ? ~0ULL : 0ULL;
    psTree->uFullValidMask = FullMaskFor(psTree->uWordsPerLeaf);
}

// Drops all nodes but keeps geometry and fill, so the tree can be used again at once and every
// index reads as the fill.
void BitVectorTree_Clear(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree)
{
    if (psTree->psRoot != nullptr)
    {
        FreeSubtree(psState, psTree, psTree->psRoot);
    }
    psTree->psRoot = nullptr;
    psTree->psCursor = nullptr;
    psTree->psFirstLeaf = nullptr;
    psTree->psLastLeaf = nullptr;
}

// The fill may change freely here because no leaf remains whose unmarked words would still hold
// the old one.
void BitVectorTree_ClearWithFill(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint64_t uNewFill)
{
    BitVectorTree_Clear(psState, psTree);
    psTree->uFill = uNewFill;
}

// Accepts a null pointer or an already null tree. The nodes go first, since they are reachable
// only through the tree.
void BitVectorTree_Free(COMPILER_STATE *psState, BIT_VECTOR_TREE **ppsTree)
{
    if (ppsTree == nullptr || *ppsTree == nullptr)
    {
        return;
    }
    BitVectorTree_Clear(psState, *ppsTree);
    PoolFree(psState, ppsTree, sizeof(BIT_VECTOR_TREE));
    *ppsTree = nullptr;
}

// Returns the stored word for uIndex, or null when it reads as the fill; it never allocates. On
// reaching a leaf it moves the cursor there, even if the word turns out to be unstored. A non-null
// result therefore means the cursor is the word's leaf, which SetBit and SetRange rely on.
uint64_t *BitVectorTree_FindWord(BIT_VECTOR_TREE_NODE **ppsCursor, BIT_VECTOR_TREE_NODE **ppsRoot, uint32_t uIndex)
{
    BIT_VECTOR_TREE_NODE *psLeaf = *ppsCursor;

    if (psLeaf == nullptr || !NodeCovers(psLeaf, uIndex))
    {
        psLeaf = *ppsRoot;
        if (psLeaf == nullptr || !NodeCovers(psLeaf, uIndex))
        {
            return nullptr;
        }
        while (psLeaf->uLevel > 0)
        {
            // The range check at the root holds for every level below, so the slot stays within 0
            // to 31. Under a root at 0 with shift 13, index 9000 goes to slot 1, then in the node
            // at 8192 with shift 8 to slot 808 >> 8 = 3.
            psLeaf = NodeChildren(psLeaf)[(uIndex - psLeaf->uFirstIndex) >> psLeaf->uShift];
            if (psLeaf == nullptr)
            {
                return nullptr;
            }
        }
        *ppsCursor = psLeaf;
    }
    uint32_t uWord = WordInLeaf(psLeaf, uIndex);
    if ((psLeaf->uValidMask & (1U << uWord)) == 0)
    {
        return nullptr;
    }
    return &LeafWords(psLeaf)[uWord];
}

// Marks the word as stored before the caller changes it. Should the word end up equal to the fill,
// the mark is still allowed but keeps the leaf alive, which is why the writers here call
// SettleWord afterwards.
uint64_t *BitVectorTree_GetWordForWrite(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex)
{
    BIT_VECTOR_TREE_NODE *psLeaf = GetLeafForWrite(psState, psTree, uIndex);
    uint32_t uWord = WordInLeaf(psLeaf, uIndex);
    psLeaf->uValidMask |= 1U << uWord;
    return &LeafWords(psLeaf)[uWord];
}

uint32_t VectorGet(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex)
{
    (void)psState;
    const uint64_t *puWord = BitVectorTree_FindWord(&psTree->psCursor, &psTree->psRoot, uIndex);
    if (puWord == nullptr)
    {
        // Bit 0 can stand for any position, as BitVectorTree_Init makes the fill all zeros or all
        // ones.
        return static_cast<uint32_t>(psTree->uFill & 1);
    }
    return static_cast<uint32_t>((*puWord >> (uIndex & 63)) & 1);
}

// Does nothing for a null tree. Afterwards the word is compared with the fill, so clearing the
// last set bit of a zero-filled tree also frees its leaf.
void BitVectorTree_SetBit(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex, uint32_t uValue)
{
    uint64_t *puWord;
    uint64_t uBit = 1ULL << (uIndex & 63);
    uint32_t uBitValue = uValue != 0 ? 1 : 0;

    if (psTree == nullptr)
    {
        return;
    }
    // Only a value that differs from the fill may need new storage. Writing the fill's value to an
    // unstored word changes nothing, so a lookup is enough there.
    if (uBitValue != (psTree->uFill & 1))
    {
        puWord = BitVectorTree_GetWordForWrite(psState, psTree, uIndex);
    }
    else
    {
        puWord = BitVectorTree_FindWord(&psTree->psCursor, &psTree->psRoot, uIndex);
        if (puWord == nullptr)
        {
            return;
        }
    }
    if (uBitValue != 0)
    {
        *puWord |= uBit;
    }
    else
    {
        *puWord &= ~uBit;
    }
    /* Either path leaves the word's leaf as the cursor. */
    BIT_VECTOR_TREE_NODE *psLeaf = psTree->psCursor;
    SettleWord(psState, psTree, psLeaf, WordInLeaf(psLeaf, uIndex));
}

// Sets the bits from uFirst to uLast, both included; note that the last index comes first in the
// parameters. Nothing happens when uFirst is greater than uLast.
void BitVectorTree_SetRange(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uLast, uint32_t uFirst)
{
    // 64 bits wide so that the loop can end: with uLast at 0xFFFFFFFF the next index is 2^32,
    // which a 32-bit counter would wrap to 0.
    uint64_t uIndex = uFirst;
    bool bFillIsOne = (psTree->uFill & 1) != 0;

    while (uIndex <= uLast)
    {
        uint32_t uLow = static_cast<uint32_t>(uIndex & 63);
        uint64_t uWordEnd = (uIndex | 63);
        uint32_t uHigh = uWordEnd <= uLast ? 63 : (uLast & 63);
        // Bits uLow to uHigh of the current word. For 60 to 130 the rounds set bits 60 to 63 of
        // the first word, all of the second, and bits 0 to 2 (mask 0x7) of the third.
        uint64_t uBits = (uHigh == 63 ? ~0ULL : ((2ULL << uHigh) - 1)) & ~((1ULL << uLow) - 1);
        uint32_t uIdx32 = static_cast<uint32_t>(uIndex);
        uint64_t *puWord;

        if (bFillIsOne)
        {
            /* Unstored words already read as ones. */
            puWord = BitVectorTree_FindWord(&psTree->psCursor, &psTree->psRoot, uIdx32);
        }
        else
        {
            puWord = BitVectorTree_GetWordForWrite(psState, psTree, uIdx32);
        }
        if (puWord != nullptr)
        {
            *puWord |= uBits;
            BIT_VECTOR_TREE_NODE *psLeaf = psTree->psCursor;
            // Completing a word in a one-filled tree makes it equal the fill, and its leaf may go
            // with it. The next round then looks its leaf up afresh.
            SettleWord(psState, psTree, psLeaf, WordInLeaf(psLeaf, uIdx32));
        }
        uIndex = uWordEnd + 1;
    }
}

// Makes psDst equal to psSrc by walking both leaf chains in order. Leaves at matching positions
// are reused, surplus ones freed and missing ones inserted, so copying between similar sets
// allocates little.
void BitVectorTree_Copy(COMPILER_STATE *psState, BIT_VECTOR_TREE *psSrc, BIT_VECTOR_TREE *psDst)
{
    BIT_VECTOR_TREE_NODE *psS;
    BIT_VECTOR_TREE_NODE *psD;

    if (psSrc == psDst)
    {
        return;
    }
    CheckSameGeometry(psState, psSrc, psDst);
    // The copied leaves bring words holding the source's fill; leaves not yet reached are
    // overwritten or freed below, so none keeps the old one.
    psDst->uFill = psSrc->uFill;
    psS = psSrc->psFirstLeaf;
    psD = psDst->psFirstLeaf;
    while (psS != nullptr)
    {
        if (psD != nullptr && psD->uFirstIndex < psS->uFirstIndex)
        {
            BIT_VECTOR_TREE_NODE *psNext = psD->psNextLeaf;
            FreeLeaf(psState, psDst, psD);
            psD = psNext;
            continue;
        }
        if (psD != nullptr && psD->uFirstIndex == psS->uFirstIndex)
        {
            QLU_ASSERT(psState, psD != NULL);
            CopyLeafInto(psDst, psD, psS);
            psD = psD->psNextLeaf;
        }
        else
        {
            // psD is now the first destination leaf past this position, or null for the end. No
            // fill is passed because CopyLeafInto overwrites every word.
            BIT_VECTOR_TREE_NODE *psNew = InsertLeaf(psState, psDst, psS->uFirstIndex, nullptr, psD);
            CopyLeafInto(psDst, psNew, psS);
        }
        psS = psS->psNextLeaf;
    }
    // Leaves beyond the source's last one have no counterpart and must not survive.
    while (psD != nullptr)
    {
        BIT_VECTOR_TREE_NODE *psNext = psD->psNextLeaf;
        FreeLeaf(psState, psDst, psD);
        psD = psNext;
    }
}

bool BitVectorTree_Equal(COMPILER_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB)
{
    if (psA->uFill != psB->uFill)
    {
        /* Indices that neither tree stores read differently. */
        return false;
    }
    if (psA == psB)
    {
        return true;
    }
    // The fills are equal by now, so positions stored by neither tree agree already. Comparing
    // contents is necessary because equal sets can differ in valid masks or leaves.
    return AllWordPairs(psState, psA, psB, [](uint64_t uA, uint64_t uB) { return uA == uB; });
}

// Stores psSrc1 op psSrc2 in psDst, which may be either source. Cases whose result is one operand
// or an empty set are settled by a copy or a clear; the rest goes to SetOperationWalk.
void BitVectorTree_SetOperation(COMPILER_STATE *psState, uint32_t uOp, BIT_VECTOR_TREE *psDst,
                                BIT_VECTOR_TREE *psSrc1, BIT_VECTOR_TREE *psSrc2)
{
    uOp = NormaliseOp(uOp);
    CheckSameGeometry(psState, psDst, psSrc1);
    CheckSameGeometry(psState, psDst, psSrc2);

    if (psSrc1 == psSrc2)
    {
        /* x AND x = x OR x = x; x AND NOT x is empty. */
        if (uOp == BVT_OP_AND_NOT)
        {
            BitVectorTree_ClearWithFill(psState, psDst, 0);
        }
        else
        {
            BitVectorTree_Copy(psState, psSrc1, psDst);
        }
        return;
    }

    // With no word position stored in both trees, each stored word meets only the other tree's
    // fill, so for some fills the result is known without a walk. OR and the combinations not
    // listed still take the walk.
    if (!BitVectorTree_NodesOverlap(psSrc1->psRoot, psSrc2->psRoot))
    {
        bool bF1 = psSrc1->uFill != 0;
        bool bF2 = psSrc2->uFill != 0;
        if (uOp == BVT_OP_AND)
        {
            // Words stored in the first tree meet all ones and stay as they are; elsewhere the
            // first tree's zeros decide. The result is the first operand.
            if (!bF1 && bF2)
            {
                BitVectorTree_Copy(psState, psSrc1, psDst);
                return;
            }
            if (!bF1 && !bF2)
            {
                BitVectorTree_ClearWithFill(psState, psDst, 0);
                return;
            }
            if (bF1 && !bF2)
            {
                BitVectorTree_Copy(psState, psSrc2, psDst);
                return;
            }
        }
        else if (uOp == BVT_OP_AND_NOT && !bF1)
        {
            // The first tree is zero wherever the second stores a word, so only the second's fill
            // matters: zeros remove nothing, ones remove everything.
            if (!bF2)
            {
                BitVectorTree_Copy(psState, psSrc1, psDst);
            }
            else
            {
                BitVectorTree_ClearWithFill(psState, psDst, 0);
            }
            return;
        }
    }

    if (psDst == psSrc2)
    {
        /* The walk rewrites the destination in place; read the second operand from a copy. */
        BIT_VECTOR_TREE sCopy;
        // The same word count gives the copy the same geometry, which BitVectorTree_Copy insists
        // on. The fill passed here is irrelevant, as the copy brings its own.
        BitVectorTree_Init(&sCopy, psSrc2->uWordsPerLeaf * 64, 0);
        BitVectorTree_Copy(psState, psSrc2, &sCopy);
        SetOperationWalk(psState, uOp, psDst, psSrc1, &sCopy);
        // Only the header is on the stack; the nodes came from the pool and have to be given back.
        BitVectorTree_Clear(psState, &sCopy);
        return;
    }
    SetOperationWalk(psState, uOp, psDst, psSrc1, psSrc2);
}

bool BitVectorTree_IsDisjoint(COMPILER_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB)
{
    if ((psA->uFill & psB->uFill) != 0)
    {
        /* Some index is stored by neither tree and reads as one in both. */
        return false;
    }
    // A quick yes for two zero-filled trees that share no stored word. Sharing one proves nothing,
    // because the bits within it may still differ, so the full comparison follows.
    if (psA->uFill == 0 && psB->uFill == 0 && !BitVectorTree_NodesOverlap(psA->psRoot, psB->psRoot))
    {
        return true;
    }
    // At least one fill is zero here, so positions stored by neither tree cannot have a common
    // bit.
    return AllWordPairs(psState, psA, psB, [](uint64_t uA, uint64_t uB) { return (uA & uB) == 0; });
}

// Counts the ones in the words of a single leaf. In a zero-filled tree the unmarked words are
// zero, so both kinds of scan give the same number.
uint32_t BitVectorTree_LeafBitCount(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psNode)
{
    QLU_ASSERT(psState, psNode != NULL);
    uint32_t uScan = ScanMask(psTree, psNode->uValidMask);
    uint32_t uCount = 0;
    const uint64_t *puWords = LeafWords(psNode);
    while (uScan != 0)
    {
        uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uScan));
        uScan &= uScan - 1;
        uCount += PopCount64(puWords[uWord]);
    }
    return uCount;
}

// Tells whether some word position is marked as stored in both trees. That is weaker than sharing
// a set bit: the two words may have no bit in common, or may just hold the fill. An empty tree
// overlaps nothing.
bool BitVectorTree_NodesOverlap(BIT_VECTOR_TREE_NODE *psRootA, BIT_VECTOR_TREE_NODE *psRootB)
{
    if (psRootA == nullptr || psRootB == nullptr)
    {
        return false;
    }
    if (psRootA->uLastIndex < psRootB->uFirstIndex || psRootB->uLastIndex < psRootA->uFirstIndex)
    {
        return false;
    }

    /* Walk both leaf chains in index order, comparing stored word positions. */
    BIT_VECTOR_TREE_NODE *psA = EdgeLeaf(psRootA, false);
    // The chain is entered at the lowest leaf under the root, because the function is given only
    // roots and cannot read psFirstLeaf.
    BIT_VECTOR_TREE_NODE *psB = EdgeLeaf(psRootB, false);
    while (psA != nullptr && psB != nullptr)
    {
        if (psA->uLastIndex < psB->uFirstIndex)
        {
            psA = psA->psNextLeaf;
            continue;
        }
        if (psB->uLastIndex < psA->uFirstIndex)
        {
            psB = psB->psNextLeaf;
            continue;
        }
        if (psA->uFirstIndex == psB->uFirstIndex && psA->uLastIndex == psB->uLastIndex)
        {
            if ((psA->uValidMask & psB->uValidMask) != 0)
            {
                return true;
            }
        }
        else
        {
            /* Leaves of different widths: map every stored word of one onto the other. */
            uint32_t uMask = psA->uValidMask;
            while (uMask != 0)
            {
                uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uMask));
                uMask &= uMask - 1;
                // The first index of the word identifies it in the other leaf, whatever that
                // leaf's width. Word 5 of a leaf at 0 is index 320, which is word 1 of a leaf
                // starting at 256.
                uint32_t uIndex = psA->uFirstIndex + (uWord << LEAF_SHIFT);
                if (NodeCovers(psB, uIndex) && (psB->uValidMask & (1U << WordInLeaf(psB, uIndex))) != 0)
                {
                    return true;
                }
            }
        }
        // Advance the leaf that ends first. The other may be wider and still overlap the next leaf
        // of that chain.
        if (psA->uLastIndex <= psB->uLastIndex)
        {
            psA = psA->psNextLeaf;
        }
        else
        {
            psB = psB->psNextLeaf;
        }
    }
    return false;
}

namespace
{

/* Position the iterator on the first non-fill word at or after psLeaf. */
void IteratorSeekLeaf(BIT_VECTOR_ITERATOR *psIter, BIT_VECTOR_TREE_NODE *psLeaf)
{
    BIT_VECTOR_TREE *psTree = psIter->psIterTree;
    for (; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf)
    {
        uint32_t uScan = ScanMask(psTree, psLeaf->uValidMask);
        const uint64_t *puWords = LeafWords(psLeaf);
        if (psLeaf->uValidMask == 0)
        {
            continue;
        }
        while (uScan != 0)
        {
            uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uScan));
            uScan &= uScan - 1;
            // A zero word has no bit to report and ctz is undefined for it. A word equal to the
            // fill is passed over too, so in a one-filled tree the ones of unstored words are not
            // listed.
            if (puWords[uWord] != psTree->uFill && puWords[uWord] != 0)
            {
                uint32_t uBit = static_cast<uint32_t>(__builtin_ctzll(puWords[uWord]));
                psIter->psIterLeaf = psLeaf;
                psIter->uIterWord = uWord;
                psIter->uIterBit = uBit;
                // Both rests are shifted so that bit 0 is the current word or bit. For a word of
                // 0x28, uBit is 3 and uIterWordRest becomes 0x5.
                psIter->uIterValidRest = psLeaf->uValidMask >> uWord;
                psIter->uIterWordRest = puWords[uWord] >> uBit;
                return;
            }
        }
    }
    // No leaf is left. The null leaf is the end mark that BitVectorTree_IteratorNext and
    // BitVectorTree_IteratorCurrent test for.
    psIter->psIterLeaf = nullptr;
    psIter->uIterWord = 0;
    psIter->uIterBit = 0;
    psIter->uIterValidRest = 0;
    psIter->uIterWordRest = 0;
}

} // namespace

// Puts the iterator on the first set bit of the stored words, or at the end. The iterator keeps a
// leaf pointer and copies of the current word and mask, so the tree should not be changed while it
// is in use.
void BitVectorTree_IteratorInit(BIT_VECTOR_TREE *psTree, BIT_VECTOR_ITERATOR *psIter)
{
    psIter->psIterTree = psTree;
    IteratorSeekLeaf(psIter, psTree->psFirstLeaf);
}

// Moves on in ascending order, trying the rest of the word, then the rest of the leaf, then the
// following leaves. At the end it stays there.
void BitVectorTree_IteratorNext(BIT_VECTOR_ITERATOR *psIter)
{
    BIT_VECTOR_TREE_NODE *psLeaf = psIter->psIterLeaf;
    if (psLeaf == nullptr)
    {
        return;
    }

    // Drops the current bit and skips to the next one. From bit 3 with a rest of 0x5, uRest is 0x2
    // and uSkip is 1, so the new bit is 3 + 1 + 1 = 5 and the rest is 0x1.
    uint64_t uRest = psIter->uIterWordRest >> 1;
    if (uRest != 0)
    {
        uint32_t uSkip = static_cast<uint32_t>(__builtin_ctzll(uRest));
        psIter->uIterBit += 1 + uSkip;
        psIter->uIterWordRest = uRest >> uSkip;
        return;
    }

    const uint64_t *puWords = LeafWords(psLeaf);
    // The same scheme one level up, over the leaf's valid mask: bit 0 of uValidRest always belongs
    // to uWord, so the two have to advance together.
    uint32_t uValidRest = psIter->uIterValidRest >> 1;
    uint32_t uWord = psIter->uIterWord + 1;
    while (uValidRest != 0)
    {
        uint32_t uSkip = static_cast<uint32_t>(__builtin_ctz(uValidRest));
        uWord += uSkip;
        uValidRest >>= uSkip;
        // A marked word can be zero, as a stored word may hold any value, and then offers no bit
        // to stop at.
        if (puWords[uWord] != 0)
        {
            uint32_t uBit = static_cast<uint32_t>(__builtin_ctzll(puWords[uWord]));
            psIter->uIterWord = uWord;
            psIter->uIterBit = uBit;
            psIter->uIterValidRest = uValidRest;
            psIter->uIterWordRest = puWords[uWord] >> uBit;
            return;
        }
        uValidRest >>= 1;
        uWord++;
    }
    IteratorSeekLeaf(psIter, psLeaf->psNextLeaf);
}

// Rebuilds the index from leaf, word and bit: a leaf at 2048 with word 3 and bit 5 gives 2048 +
// 192 + 5 = 2245. Past the last bit it returns BVT_ITERATOR_END, which loops test for.
uint32_t BitVectorTree_IteratorCurrent(const BIT_VECTOR_ITERATOR *psIter)
{
    if (psIter->psIterLeaf == nullptr)
    {
        return BVT_ITERATOR_END;
    }
    return psIter->psIterLeaf->uFirstIndex + (psIter->uIterWord << LEAF_SHIFT) + psIter->uIterBit;
}
