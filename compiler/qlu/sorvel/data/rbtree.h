/*
 * Red-black tree, used intrusively (the node embedded in a record whose whole
 * record the compare function orders) or as an allocated map of fixed-size
 * elements stored right after the node links.
 */
#ifndef QLU_SORVEL_DATA_RBTREE_H
#define QLU_SORVEL_DATA_RBTREE_H

#include <cstdint>

typedef struct _COMPILER_STATE COMPILER_STATE;

typedef struct _RBTREE_NODE
{
    struct _RBTREE_NODE *psLeft;
    struct _RBTREE_NODE *psRight;
    struct _RBTREE_NODE *psParent;
    uint8_t bRed;
} RBTREE_NODE;

/* Compare two nodes: negative, 0 or positive. */
typedef int32_t (*PFN_RBTREE_COMPARE)(void *pvData, const RBTREE_NODE *psA, const RBTREE_NODE *psB);
/* Compare two elements of an allocated tree. */
typedef int32_t (*PFN_RBTREE_ELEMENT_COMPARE)(void *pvUserData, const void *pvA, const void *pvB);
typedef void (*PFN_RBTREE_ELEMENT_CALLBACK)(void *pvData, void *pvElement);

typedef struct _RBTREE
{
    RBTREE_NODE *psBase;
    PFN_RBTREE_COMPARE pfnCompare;
    void *pvCompareData;
} RBTREE;

typedef struct _RBTREE_ITERATOR
{
    RBTREE_NODE *psCurrent;
    RBTREE_NODE *psNext;
} RBTREE_ITERATOR;

/* Element bytes of a node of an allocated tree. */
inline void *RBTree_NodeElement(RBTREE_NODE *psNode)
{
    return reinterpret_cast<uint8_t *>(psNode) + sizeof(RBTREE_NODE);
}

/* Intrusive use: the caller owns the nodes. */
void RBTree_InitIntrusive(RBTREE *psTree, PFN_RBTREE_COMPARE pfnCompare, void *pvCompareData);
void RBTree_InsertNode(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE *psNode);
void RBTree_RemoveNode(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE *psNode);
/* Links psNode just after psPrev (first when none), which the caller knows to be its
 * predecessor in the order; no comparison is made. */
void RBTree_InsertNodeAfter(RBTREE *psTree, RBTREE_NODE *psNode, RBTREE_NODE *psPrev);
RBTREE_NODE *RBTree_FindNode(RBTREE *psTree, const RBTREE_NODE *psKey);
/* psNew, in no tree, takes psOld's place, links and colour; the caller knows it to sort between
 * psOld's neighbours. psOld leaves the tree. No comparison is made and nothing is rebalanced. */
void RBTree_ReplaceNode(RBTREE *psTree, RBTREE_NODE *psOld, RBTREE_NODE *psNew);

/* Allocated trees of elements. */
RBTREE *RBTree_Create(COMPILER_STATE *psState, uint32_t uElementSize, PFN_RBTREE_ELEMENT_COMPARE pfnCompare,
                      void *pvUserData);
void *RBTree_Insert(COMPILER_STATE *psState, RBTREE *psTree, const void *pvElement);
void *RBTree_Find(RBTREE *psTree, const void *pvKey);
void RBTree_Remove(COMPILER_STATE *psState, RBTREE *psTree, const void *pvKey, PFN_RBTREE_ELEMENT_CALLBACK pfnCallback,
                   void *pvData);
void RBTree_RemoveEntryNode(COMPILER_STATE *psState, RBTREE *psTree, RBTREE_NODE **ppsNode);
void RBTree_ForEach(RBTREE *psTree, PFN_RBTREE_ELEMENT_CALLBACK pfn, void *pvData);
void RBTree_DestroyEx(COMPILER_STATE *psState, RBTREE *psTree, PFN_RBTREE_ELEMENT_CALLBACK pfnCallback, void *pvData);
void RBTree_Destroy(COMPILER_STATE *psState, RBTREE *psTree);

/* In-order walk that survives removal of the current node. */
void RBTree_IteratorInitialize(RBTREE *psTree, RBTREE_ITERATOR *psIter);
void RBTree_IteratorNext(RBTREE_ITERATOR *psIter);
inline bool RBTree_IteratorContinue(const RBTREE_ITERATOR *psIter)
{
    return psIter->psCurrent != nullptr;
}
inline RBTREE_NODE *RBTree_IteratorCurrent(const RBTREE_ITERATOR *psIter)
{
    return psIter->psCurrent;
}
RBTREE_NODE *RBTree_First(RBTREE *psTree);
RBTREE_NODE *RBTree_Successor(RBTREE_NODE *psNode);
RBTREE_NODE *RBTree_Last(RBTREE *psTree);
RBTREE_NODE *RBTree_Predecessor(RBTREE_NODE *psNode);

/* Integer map: unsigned 32-bit key to a pointer value. */
RBTREE *IntermediateRegisterMapCreate(COMPILER_STATE *psState);
void IntermediateRegisterMapSet(COMPILER_STATE *psState, RBTREE *psMap, uint32_t uKey, void *pvValue);
void *IntermediateRegisterMapGet(RBTREE *psMap, uint32_t uKey);
typedef void (*PFN_REGISTER_MAP_VALUE)(void *pvData, void *pvValue);
void RBTree_DestroyWithCallback(COMPILER_STATE *psState, RBTREE *psMap, PFN_REGISTER_MAP_VALUE pfn, void *pvData);
/* Every key and value of the map, in ascending key order. */
typedef void (*PFN_REGISTER_MAP_ENTRY)(void *pvData, uint32_t uKey, void *pvValue);
void IntermediateRegisterMapForEach(RBTREE *psMap, PFN_REGISTER_MAP_ENTRY pfn, void *pvData);

#endif
