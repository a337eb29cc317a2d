/*
 * Implements a red-black search tree whose nodes carry left, right and parent links. Intrusive and
 * allocated trees share the linking, rotation and recolouring code; allocated ones also keep an
 * element behind each node and take their memory from the pool. An insert links a red leaf and
 * repairs upwards; a removal unlinks a node and repairs only if a black one was lost. Calls that
 * use the element size or the user compare need a tree made by RBTree_Create. The integer map is
 * such a tree, with key and pointer entries.
 */
#include "data/rbtree.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

/* An allocated tree: the header, then what its element compare needs. */
typedef struct _ALLOCATED_RBTREE
{
    // Has to stay first: Allocated casts the RBTREE pointer that callers hold back to this struct.
    RBTREE sTree;
    PFN_RBTREE_ELEMENT_COMPARE pfnUserCompare;
    void *pvUserData;
    uint32_t uElementSize;
} ALLOCATED_RBTREE;

ALLOCATED_RBTREE *Allocated(RBTREE *psTree)
{
    return reinterpret_cast<ALLOCATED_RBTREE *>(psTree);
}

typedef struct _REGISTER_MAP_ENTRY
{
    uint32_t uKey;
    uint64_t uValue;
} REGISTER_MAP_ENTRY;

// A missing child counts as black, so the repair code can ask about one without a null test.
bool IsRed(const RBTREE_NODE *psNode)
{
    return psNode != nullptr && psNode->bRed != 0;
}

uint32_t NodeBytes(RBTREE *psTree)
{
    return static_cast<uint32_t>(sizeof(RBTREE_NODE)) + Allocated(psTree)->uElementSize;
}

// Lifts psX's right child, which must exist, into psX's place. That child's left subtree lies
// between the two in order, so it becomes psX's right subtree. Colours are left to the caller.
void RotateLeft(RBTREE *psTree, RBTREE_NODE *psX)
{
    RBTREE_NODE *psY = psX->psRight;
    psX->psRight = psY->psLeft;
    if (psY->psLeft != nullptr)
    {
        psY->psLeft->psParent = psX;
    }
    psY->psParent = psX->psParent;
    if (psX->psParent == nullptr)
    {
        psTree->psBase = psY;
    }
    else if (psX == psX->psParent->psLeft)
    {
        psX->psParent->psLeft = psY;
    }
    else
    {
        psX->psParent->psRight = psY;
    }
    psY->psLeft = psX;
    psX->psParent = psY;
}

// Mirror of RotateLeft; psX must have a left child.
void RotateRight(RBTREE *psTree, RBTREE_NODE *psX)
{
    RBTREE_NODE *psY = psX->psLeft;
    psX->psLeft = psY->psRight;
    if (psY->psRight != nullptr)
    {
        psY->psRight->psParent = psX;
    }
    psY->psParent = psX->psParent;
    if (psX->psParent == nullptr)
    {
        psTree->psBase = psY;
    }
    else if (psX == psX->psParent->psRight)
    {
        psX->psParent->psRight = psY;
    }
    else
    {
        psX->psParent->psLeft = psY;
    }
    psY->psRight = psX;
    psX->psParent = psY;
}

/* Put psReplacement where psNodeToBeReplaced hangs. */
void Transplant(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE *psNodeToBeReplaced, RBTREE_NODE *psReplacement)
{
    if (psNodeToBeReplaced->psParent == nullptr)
    {
        psTree->psBase = psReplacement;
    }
    else if (psNodeToBeReplaced->psParent->psLeft == psNodeToBeReplaced)
    {
        psNodeToBeReplaced->psParent->psLeft = psReplacement;
    }
    else
    {
        QLU_ASSERT(psState, psNodeToBeReplaced->psParent->psRight == psNodeToBeReplaced);
        psNodeToBeReplaced->psParent->psRight = psReplacement;
    }
    // A null replacement has nowhere to record its parent, which is why RBTree_RemoveNode keeps
    // psXParent itself.
    if (psReplacement != nullptr)
    {
        psReplacement->psParent = psNodeToBeReplaced->psParent;
    }
}

// Removes a red node under a red parent, either moving the conflict two levels up by recolouring
// or ending it with one or two rotations. Inserting 1, 2, 3 puts red 3 under red 2 with no uncle:
// 2 turns black, 1 red, and rotating left at 1 makes 2 the root.
void InsertFixup(RBTREE *psTree, RBTREE_NODE *psNode)
{
    while (IsRed(psNode->psParent))
    {
        RBTREE_NODE *psParent = psNode->psParent;
        // A red parent is not the root, since the root is kept black, so psGrand exists.
        RBTREE_NODE *psGrand = psParent->psParent;
        if (psParent == psGrand->psLeft)
        {
            RBTREE_NODE *psUncle = psGrand->psRight;
            if (IsRed(psUncle))
            {
                // Handing psGrand's black down to both children keeps the black count of each
                // path; psGrand, now red, may clash with its own parent.
                psParent->bRed = 0;
                psUncle->bRed = 0;
                psGrand->bRed = 1;
                psNode = psGrand;
                continue;
            }
            // An inner child would still be in conflict after the rotation at psGrand, so it is
            // first turned into an outer one.
            if (psNode == psParent->psRight)
            {
                psNode = psParent;
                RotateLeft(psTree, psNode);
                psParent = psNode->psParent;
            }
            psParent->bRed = 0;
            psGrand->bRed = 1;
            RotateRight(psTree, psGrand);
        }
        else
        {
            RBTREE_NODE *psUncle = psGrand->psLeft;
            if (IsRed(psUncle))
            {
                psParent->bRed = 0;
                psUncle->bRed = 0;
                psGrand->bRed = 1;
                psNode = psGrand;
                continue;
            }
            if (psNode == psParent->psLeft)
            {
                psNode = psParent;
                RotateRight(psTree, psNode);
                psParent = psNode->psParent;
            }
            psParent->bRed = 0;
            psGrand->bRed = 1;
            RotateLeft(psTree, psGrand);
        }
    }
    // Recolouring may have reddened the root; making it black adds one to every path alike.
    psTree->psBase->bRed = 0;
}

// Repairs a tree in which paths through psX have one black node too few. psX may be null, so its
// parent comes separately. A red psX is simply painted black; otherwise the loop rotates a black
// over from the sibling's side or moves the shortage up, until at the root it affects all paths
// equally.
void RemoveFixup(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE *psX, RBTREE_NODE *psXParent)
{
    while (psX != psTree->psBase && !IsRed(psX))
    {
        // Works for a null psX too: the other side has at least one black node more, so the
        // sibling cannot be null and the sides cannot be confused.
        if (psX == psXParent->psLeft)
        {
            RBTREE_NODE *psW = psXParent->psRight;
            // A red sibling has black children; the rotation brings one of them next to psX, so
            // the cases below start from a black sibling.
            if (IsRed(psW))
            {
                psW->bRed = 0;
                psXParent->bRed = 1;
                RotateLeft(psTree, psXParent);
                psW = psXParent->psRight;
            }
            // No red to borrow: reddening the sibling evens out both sides and passes the shortage
            // to the parent. If that is red, the loop ends and it is painted black.
            if (!IsRed(psW->psLeft) && !IsRed(psW->psRight))
            {
                psW->bRed = 1;
                psX = psXParent;
                psXParent = psX->psParent;
                continue;
            }
            // Only the near child is red; the rotation moves the red to the far side, where the
            // last step needs it.
            if (!IsRed(psW->psRight))
            {
                psW->psLeft->bRed = 0;
                psW->bRed = 1;
                RotateRight(psTree, psW);
                psW = psXParent->psRight;
            }
            // The sibling takes the parent's place and colour, the parent goes black on psX's side
            // to supply the missing node, and the far child turns black to stand in for the
            // sibling. Setting psX to the root ends the loop.
            psW->bRed = psXParent->bRed;
            psXParent->bRed = 0;
            if (psW->psRight != nullptr)
            {
                psW->psRight->bRed = 0;
            }
            RotateLeft(psTree, psXParent);
            psX = psTree->psBase;
        }
        else
        {
            // Mirror of the branch above with left and right exchanged.
            QLU_ASSERT(psState, psX == psXParent->psRight);
            RBTREE_NODE *psW = psXParent->psLeft;
            if (IsRed(psW))
            {
                psW->bRed = 0;
                psXParent->bRed = 1;
                RotateRight(psTree, psXParent);
                psW = psXParent->psLeft;
            }
            if (!IsRed(psW->psLeft) && !IsRed(psW->psRight))
            {
                psW->bRed = 1;
                psX = psXParent;
                psXParent = psX->psParent;
                continue;
            }
            if (!IsRed(psW->psLeft))
            {
                psW->psRight->bRed = 0;
                psW->bRed = 1;
                RotateLeft(psTree, psW);
                psW = psXParent->psLeft;
            }
            psW->bRed = psXParent->bRed;
            psXParent->bRed = 0;
            if (psW->psLeft != nullptr)
            {
                psW->psLeft->bRed = 0;
            }
            RotateRight(psTree, psXParent);
            psX = psTree->psBase;
        }
    }
    if (psX != nullptr)
    {
        psX->bRed = 0;
    }
}

// Lets node-based calls such as RBTree_FindNode work on an allocated tree: RBTree_Create passes
// the tree itself as pvData.
int32_t ElementCompare(void *pvData, const RBTREE_NODE *psA, const RBTREE_NODE *psB)
{
    ALLOCATED_RBTREE *psTree = static_cast<ALLOCATED_RBTREE *>(pvData);
    return psTree->pfnUserCompare(psTree->pvUserData, RBTree_NodeElement(const_cast<RBTREE_NODE *>(psA)),
                                  RBTree_NodeElement(const_cast<RBTREE_NODE *>(psB)));
}

/* psNode becomes psParent's child on the side iCmp says (the root without a parent), and the tree
 * is rebalanced. */
void LinkNewNode(RBTREE *psTree, RBTREE_NODE *psNode, RBTREE_NODE *psParent, int32_t iCmp)
{
    psNode->psLeft = nullptr;
    psNode->psRight = nullptr;
    psNode->psParent = psParent;
    // A black leaf would lengthen one path by a black node; a red one can at most clash with a red
    // parent, which InsertFixup settles.
    psNode->bRed = 1;
    if (psParent == nullptr)
    {
        psTree->psBase = psNode;
    }
    else if (iCmp < 0)
    {
        psParent->psLeft = psNode;
    }
    else
    {
        psParent->psRight = psNode;
    }
    InsertFixup(psTree, psNode);
}

RBTREE_NODE *FindElementNode(RBTREE *psTree, const void *pvKey)
{
    ALLOCATED_RBTREE *psAllocated = Allocated(psTree);
    RBTREE_NODE *psNode = psTree->psBase;
    while (psNode != nullptr)
    {
        int32_t iCmp = psAllocated->pfnUserCompare(psAllocated->pvUserData, pvKey, RBTree_NodeElement(psNode));
        if (iCmp == 0)
        {
            return psNode;
        }
        psNode = iCmp < 0 ? psNode->psLeft : psNode->psRight;
    }
    return nullptr;
}

// Recurses to the right and loops to the left, so the order is not that of the keys: 2 with
// children 1 and 3 gives 2, 3, 1. The links are read after the callback returns, so it must not
// free or unlink the node.
void ForEachNode(RBTREE_NODE *psNode, PFN_RBTREE_ELEMENT_CALLBACK pfn, void *pvData)
{
    while (psNode != nullptr)
    {
        pfn(pvData, RBTree_NodeElement(psNode));
        ForEachNode(psNode->psRight, pfn, pvData);
        psNode = psNode->psLeft;
    }
}

// Compares rather than subtracts: 0 minus 0xFFFFFFFF wraps to 1 in 32 bits and would sort the keys
// the wrong way round.
int32_t CompareMapKeys(void *pvUserData, const void *pvA, const void *pvB)
{
    (void)pvUserData;
    uint32_t uA = static_cast<const REGISTER_MAP_ENTRY *>(pvA)->uKey;
    uint32_t uB = static_cast<const REGISTER_MAP_ENTRY *>(pvB)->uKey;
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

struct MAP_DESTROY_CONTEXT
{
    PFN_REGISTER_MAP_VALUE pfn;
    void *pvData;
};

void CallMapValue(void *pvData, void *pvElement)
{
    MAP_DESTROY_CONTEXT *psContext = static_cast<MAP_DESTROY_CONTEXT *>(pvData);
    const REGISTER_MAP_ENTRY *psEntry = static_cast<const REGISTER_MAP_ENTRY *>(pvElement);
    psContext->pfn(psContext->pvData, reinterpret_cast<void *>(static_cast<uintptr_t>(psEntry->uValue)));
}

} // namespace

void RBTree_InitIntrusive(RBTREE *psTree, PFN_RBTREE_COMPARE pfnCompare, void *pvCompareData)
{
    memset(psTree, 0, sizeof(*psTree));
    psTree->pfnCompare = pfnCompare;
    psTree->pvCompareData = pvCompareData;
}

// Takes no copy: psNode must stay in place while linked, and its order against the others must not
// change. No equal node may be present. The last comparison gives the side of psParent it goes on.
void RBTree_InsertNode(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE *psNode)
{
    QLU_ASSERT(psState, psTree != NULL);

    RBTREE_NODE *psParent = nullptr;
    RBTREE_NODE *psCurr = psTree->psBase;
    int32_t iCmp = 0;
    while (psCurr != nullptr)
    {
        iCmp = psTree->pfnCompare(psTree->pvCompareData, psNode, psCurr);
        QLU_ASSERT(psState, iCmp != 0);
        psParent = psCurr;
        psCurr = iCmp < 0 ? psCurr->psLeft : psCurr->psRight;
    }
    LinkNewNode(psTree, psNode, psParent, iCmp);
}

void RBTree_InsertNodeAfter(RBTREE *psTree, RBTREE_NODE *psNode, RBTREE_NODE *psPrev)
{
    /* A new key's leaf place is unique: the right child of its predecessor when that has none,
     * else the left child of its successor, which then has no left child. The tree comes out as
     * a descent from the root would have built it. */
    if (psPrev == nullptr)
    {
        RBTREE_NODE *psFirst = RBTree_First(psTree);
        LinkNewNode(psTree, psNode, psFirst, -1);
    }
    else if (psPrev->psRight == nullptr)
    {
        LinkNewNode(psTree, psNode, psPrev, 1);
    }
    else
    {
        LinkNewNode(psTree, psNode, RBTree_Successor(psPrev), -1);
    }
}

// Neither searches for the node nor frees it; it must be in this tree. Nodes are relinked rather
// than their contents copied, so pointers to the other nodes stay valid.
void RBTree_RemoveNode(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE *psNodeToRemove)
{
    RBTREE_NODE *psX;
    RBTREE_NODE *psXParent;
    bool bRemovedBlack;

    if (psNodeToRemove->psLeft != nullptr)
    {
        QLU_ASSERT(psState, psNodeToRemove->psLeft->psParent == psNodeToRemove);
    }
    if (psNodeToRemove->psRight != nullptr)
    {
        QLU_ASSERT(psState, psNodeToRemove->psRight->psParent == psNodeToRemove);
    }

    if (psNodeToRemove->psLeft == nullptr || psNodeToRemove->psRight == nullptr)
    {
        psX = psNodeToRemove->psLeft != nullptr ? psNodeToRemove->psLeft : psNodeToRemove->psRight;
        psXParent = psNodeToRemove->psParent;
        bRemovedBlack = psNodeToRemove->bRed == 0;
        Transplant(psState, psTree, psNodeToRemove, psX);
    }
    else
    {
        /* Two children: the in-order successor takes the node's place, links and colour. */
        RBTREE_NODE *psSucc = psNodeToRemove->psRight;
        while (psSucc->psLeft != nullptr)
        {
            psSucc = psSucc->psLeft;
        }
        // The successor takes over the removed node's colour, so any black that goes missing is
        // the one at the successor's old place.
        bRemovedBlack = psSucc->bRed == 0;
        psX = psSucc->psRight;
        // The successor keeps its right child here and moves up with it, so it stays that child's
        // parent.
        if (psSucc->psParent == psNodeToRemove)
        {
            psXParent = psSucc;
        }
        else
        {
            psXParent = psSucc->psParent;
            Transplant(psState, psTree, psSucc, psSucc->psRight);
            psSucc->psRight = psNodeToRemove->psRight;
            psSucc->psRight->psParent = psSucc;
        }
        Transplant(psState, psTree, psNodeToRemove, psSucc);
        psSucc->psLeft = psNodeToRemove->psLeft;
        psSucc->psLeft->psParent = psSucc;
        psSucc->bRed = psNodeToRemove->bRed;
    }
    if (bRemovedBlack)
    {
        RemoveFixup(psState, psTree, psX, psXParent);
    }
    psNodeToRemove->psLeft = nullptr;
    psNodeToRemove->psRight = nullptr;
    psNodeToRemove->psParent = nullptr;
    psNodeToRemove->bRed = 0;
}

void RBTree_ReplaceNode(RBTREE *psTree, RBTREE_NODE *psOld, RBTREE_NODE *psNew)
{
    *psNew = *psOld;
    // psNew has the links by now, but the parent or psBase and the children still point at psOld,
    // whose links are cleared last because they lead there.
    if (psOld->psParent == nullptr)
    {
        psTree->psBase = psNew;
    }
    else if (psOld->psParent->psLeft == psOld)
    {
        psOld->psParent->psLeft = psNew;
    }
    else
    {
        psOld->psParent->psRight = psNew;
    }
    if (psOld->psLeft != nullptr)
    {
        psOld->psLeft->psParent = psNew;
    }
    if (psOld->psRight != nullptr)
    {
        psOld->psRight->psParent = psNew;
    }
    psOld->psLeft = nullptr;
    psOld->psRight = nullptr;
    psOld->psParent = nullptr;
    psOld->bRed = 0;
}

RBTREE_NODE *RBTree_FindNode(RBTREE *psTree, const RBTREE_NODE *psKey)
{
    RBTREE_NODE *psNode = psTree->psBase;
    while (psNode != nullptr)
    {
        int32_t iCmp = psTree->pfnCompare(psTree->pvCompareData, psKey, psNode);
        if (iCmp == 0)
        {
            return psNode;
        }
        psNode = iCmp < 0 ? psNode->psLeft : psNode->psRight;
    }
    return nullptr;
}

// The header returned is the start of the larger allocation. pvUserData is passed to each user
// compare, so it has to stay usable as long as the tree is.
RBTREE *RBTree_Create(COMPILER_STATE *psState, uint32_t uElementSize, PFN_RBTREE_ELEMENT_COMPARE pfnCompare,
                      void *pvUserData)
{
    ALLOCATED_RBTREE *psTree = static_cast<ALLOCATED_RBTREE *>(PoolAlloc(psState, sizeof(ALLOCATED_RBTREE)));
    RBTree_InitIntrusive(&psTree->sTree, ElementCompare, psTree);
    psTree->pfnUserCompare = pfnCompare;
    psTree->pvUserData = pvUserData;
    psTree->uElementSize = uElementSize;
    return &psTree->sTree;
}

// Returns the element's address in the tree, which stays valid until it is removed, since
// rebalancing changes links and not places. An equal element is overwritten where it lies, so
// inserting key 5 twice leaves one node with the second bytes.
void *RBTree_Insert(COMPILER_STATE *psState, RBTREE *psTree, const void *pvElement)
{
    QLU_ASSERT(psState, psTree != NULL);
    /* One descent both finds an equal element and, failing that, the place for the new one: the
     * search for the place would make the same comparisons again, each with an element that
     * may lie anywhere in memory. */
    ALLOCATED_RBTREE *psAllocated = Allocated(psTree);
    RBTREE_NODE *psParent = nullptr;
    RBTREE_NODE *psNode = psTree->psBase;
    int32_t iCmp = 0;
    while (psNode != nullptr)
    {
        iCmp = psAllocated->pfnUserCompare(psAllocated->pvUserData, pvElement, RBTree_NodeElement(psNode));
        if (iCmp == 0)
        {
            memcpy(RBTree_NodeElement(psNode), pvElement, psAllocated->uElementSize);
            return RBTree_NodeElement(psNode);
        }
        psParent = psNode;
        psNode = iCmp < 0 ? psNode->psLeft : psNode->psRight;
    }
    psNode = static_cast<RBTREE_NODE *>(PoolAlloc(psState, NodeBytes(psTree)));
    memcpy(RBTree_NodeElement(psNode), pvElement, psAllocated->uElementSize);
    LinkNewNode(psTree, psNode, psParent, iCmp);
    return RBTree_NodeElement(psNode);
}

void *RBTree_Find(RBTREE *psTree, const void *pvKey)
{
    RBTREE_NODE *psNode = FindElementNode(psTree, pvKey);
    return psNode != nullptr ? RBTree_NodeElement(psNode) : nullptr;
}

void RBTree_Remove(COMPILER_STATE *psState, RBTREE *psTree, const void *pvKey, PFN_RBTREE_ELEMENT_CALLBACK pfnCallback,
                   void *pvData)
{
    RBTREE_NODE *psNode = FindElementNode(psTree, pvKey);
    if (psNode == nullptr)
    {
        return;
    }
    // The node is out of the tree before the callback sees it and is freed after, so the callback
    // must not keep the element's address.
    RBTree_RemoveNode(psState, psTree, psNode);
    if (pfnCallback != nullptr)
    {
        pfnCallback(pvData, RBTree_NodeElement(psNode));
    }
    PoolFree(psState, &psNode, NodeBytes(psTree));
}

// Saves the search when the node is known. The caller's pointer is cleared because the node is
// gone on return.
void RBTree_RemoveEntryNode(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE **ppsNode)
{
    RBTREE_NODE *psNode = *ppsNode;
    *ppsNode = nullptr;
    RBTree_RemoveNode(psState, psTree, psNode);
    PoolFree(psState, &psNode, NodeBytes(psTree));
}

namespace
{

RBTREE_NODE *Leftmost(RBTREE_NODE *psNode)
{
    while (psNode != nullptr && psNode->psLeft != nullptr)
    {
        psNode = psNode->psLeft;
    }
    return psNode;
}

RBTREE_NODE *Rightmost(RBTREE_NODE *psNode)
{
    while (psNode != nullptr && psNode->psRight != nullptr)
    {
        psNode = psNode->psRight;
    }
    return psNode;
}

} // namespace

RBTREE_NODE *RBTree_First(RBTREE *psTree)
{
    return Leftmost(psTree->psBase);
}

RBTREE_NODE *RBTree_Last(RBTREE *psTree)
{
    return Rightmost(psTree->psBase);
}

RBTREE_NODE *RBTree_Predecessor(RBTREE_NODE *psNode)
{
    if (psNode->psLeft != nullptr)
    {
        return Rightmost(psNode->psLeft);
    }
    while (psNode->psParent != nullptr && psNode == psNode->psParent->psLeft)
    {
        psNode = psNode->psParent;
    }
    return psNode->psParent;
}

// The next node is the leftmost of the right subtree or, without one, the first ancestor reached
// from its left side. With 2 above 1 and 3, 1 leads to 2, while 3 climbs to 2 and gives null.
RBTREE_NODE *RBTree_Successor(RBTREE_NODE *psNode)
{
    if (psNode->psRight != nullptr)
    {
        return Leftmost(psNode->psRight);
    }
    while (psNode->psParent != nullptr && psNode == psNode->psParent->psRight)
    {
        psNode = psNode->psParent;
    }
    return psNode->psParent;
}

void RBTree_IteratorInitialize(RBTREE *psTree, RBTREE_ITERATOR *psIter)
{
    psIter->psCurrent = RBTree_First(psTree);
    // Worked out ahead, so psCurrent may be freed meanwhile; the node in psNext must stay in the
    // tree until the next step.
    psIter->psNext = psIter->psCurrent != nullptr ? RBTree_Successor(psIter->psCurrent) : nullptr;
}

void RBTree_IteratorNext(RBTREE_ITERATOR *psIter)
{
    psIter->psCurrent = psIter->psNext;
    psIter->psNext = psIter->psCurrent != nullptr ? RBTree_Successor(psIter->psCurrent) : nullptr;
}

void RBTree_ForEach(RBTREE *psTree, PFN_RBTREE_ELEMENT_CALLBACK pfn, void *pvData)
{
    ForEachNode(psTree->psBase, pfn, pvData);
}

// Frees nodes from the leaves up, without recursion or rebalancing: 2 with children 1 and 3 goes
// 1, 3, 2. The callback runs just before each node is freed. The header goes too, so psTree must
// not be used afterwards.
void RBTree_DestroyEx(COMPILER_STATE *psState, RBTREE *psTree, PFN_RBTREE_ELEMENT_CALLBACK pfnCallback, void *pvData)
{
    RBTREE_NODE *psCurr = psTree->psBase;
    while (psCurr != nullptr)
    {
        if (psCurr->psLeft != nullptr)
        {
            psCurr = psCurr->psLeft;
            continue;
        }
        if (psCurr->psRight != nullptr)
        {
            psCurr = psCurr->psRight;
            continue;
        }
        RBTREE_NODE *psParent = psCurr->psParent;
        if (psParent != nullptr)
        {
            // Without clearing the link, the return to the parent would go down into freed memory
            // again.
            if (psParent->psLeft == psCurr)
            {
                psParent->psLeft = nullptr;
            }
            else
            {
                QLU_ASSERT(psState, psCurr == psCurr->psParent->psRight);
                psParent->psRight = nullptr;
            }
        }
        if (pfnCallback != nullptr)
        {
            pfnCallback(pvData, RBTree_NodeElement(psCurr));
        }
        PoolFree(psState, &psCurr, NodeBytes(psTree));
        psCurr = psParent;
    }
    psTree->psBase = nullptr;
    ALLOCATED_RBTREE *psAllocated = Allocated(psTree);
    PoolFree(psState, &psAllocated, sizeof(ALLOCATED_RBTREE));
}

void RBTree_Destroy(COMPILER_STATE *psState, RBTREE *psTree)
{
    RBTree_DestroyEx(psState, psTree, nullptr, nullptr);
}

RBTREE *IntermediateRegisterMapCreate(COMPILER_STATE *psState)
{
    return RBTree_Create(psState, sizeof(REGISTER_MAP_ENTRY), CompareMapKeys, nullptr);
}

// An existing key gets the new pointer; the old one is dropped without being released.
void IntermediateRegisterMapSet(COMPILER_STATE *psState, RBTREE *psMap, uint32_t uKey, void *pvValue)
{
    REGISTER_MAP_ENTRY sEntry;
    memset(&sEntry, 0, sizeof(sEntry));
    sEntry.uKey = uKey;
    sEntry.uValue = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pvValue));
    RBTree_Insert(psState, psMap, &sEntry);
}

// Null means either an absent key or a stored null pointer.
void *IntermediateRegisterMapGet(RBTREE *psMap, uint32_t uKey)
{
    REGISTER_MAP_ENTRY sKey;
    memset(&sKey, 0, sizeof(sKey));
    sKey.uKey = uKey;
    const REGISTER_MAP_ENTRY *psEntry = static_cast<const REGISTER_MAP_ENTRY *>(RBTree_Find(psMap, &sKey));
    return psEntry != nullptr ? reinterpret_cast<void *>(static_cast<uintptr_t>(psEntry->uValue)) : nullptr;
}

// Hands pfn the values without their keys. sContext can live on the stack, as it is used only
// until RBTree_DestroyEx returns.
void RBTree_DestroyWithCallback(COMPILER_STATE *psState, RBTREE *psMap, PFN_REGISTER_MAP_VALUE pfn, void *pvData)
{
    MAP_DESTROY_CONTEXT sContext = {pfn, pvData};
    RBTree_DestroyEx(psState, psMap, pfn != nullptr ? CallMapValue : nullptr, &sContext);
}

// Walks with the iterator because RBTree_ForEach does not keep key order; pfn may therefore remove
// the entry it is given, but not the one after it.
void IntermediateRegisterMapForEach(RBTREE *psMap, PFN_REGISTER_MAP_ENTRY pfn, void *pvData)
{
    RBTREE_ITERATOR sIter;
    for (RBTree_IteratorInitialize(psMap, &sIter); RBTree_IteratorContinue(&sIter); RBTree_IteratorNext(&sIter))
    {
        const REGISTER_MAP_ENTRY *psEntry =
            static_cast<const REGISTER_MAP_ENTRY *>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter)));
        pfn(pvData, psEntry->uKey, reinterpret_cast<void *>(static_cast<uintptr_t>(psEntry->uValue)));
    }
}
