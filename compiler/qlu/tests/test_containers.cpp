/* Sparse arrays, red-black trees, stacks, queues and the small containers. */
#include "sparse_array.h"
#include "data/queue.h"
#include "data/rbtree.h"
#include "data/smallcontainers.h"
#include "data/stack.h"

#include "compile_state_fixture.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace
{

using ContainersTest = CompileStateTest;

// CountElement gets no user data from ArrayForEachElement, so the count has to live outside it. A
// test must zero it before each walk.
uint32_t g_uCallbackCount;

void CountElement(COMPILER_STATE *psState, void *pvElement)
{
    (void)psState;
    (void)pvElement;
    g_uCallbackCount++;
}

TEST_F(ContainersTest, SparseArrayStoresOnlyNonDefaultChunks)
{
    // Compared again after ArrayFree, so a leaf or tree node left behind shows up as a higher
    // count.
    uint64_t uBefore = LiveBlocks();
    // The chunk size asked for is not taken as it stands: a request for 48 gives leaves of 32
    // words.
    SPARSE_ARRAY *psArray = ArrayCreate(psState, 48);
    EXPECT_EQ(psArray->sTree.uWordsPerLeaf, 32U);
    EXPECT_EQ(ArrayGet(psState, psArray, 0), 0U);
    // Reading accepts an index far above the storable range and gives the default 0; only the
    // write further down insists on the range.
    EXPECT_EQ(ArrayGet(psState, psArray, 0xFFFFFFFFU), 0U);

    int iMarker;
    ArraySetPointer(psState, psArray, 100, &iMarker);
    EXPECT_EQ(ArrayGetPointer(psState, psArray, 100), &iMarker);
    EXPECT_EQ(ArrayGet(psState, psArray, 101), 0U);
    // With 32 words per leaf, index 100 lies in leaf 3 and index 5000 in leaf 156. Nothing was
    // stored in the latter, so there is no address to hand out.
    EXPECT_EQ(ArrayGetElementAddress(psState, psArray, 5000, false), nullptr);
    // Element 100 was the only one set, so writing the default value over it empties its chunk,
    // and the tree loses its last node.
    ArraySet(psState, psArray, 100, 0);
    EXPECT_EQ(psArray->sTree.psRoot, nullptr);

    /* Elements far apart and the largest storable index keep their values apart. */
    ArraySet(psState, psArray, 7, 70);
    ArraySet(psState, psArray, (1U << 26) - 1, 71);
    EXPECT_EQ(ArrayGet(psState, psArray, 7), 70U);
    EXPECT_EQ(ArrayGet(psState, psArray, (1U << 26) - 1), 71U);
    // This index equals 7 in its low 26 bits. It must read as 0, not 70, which would fail if a
    // lookup dropped the upper bits.
    EXPECT_EQ(ArrayGet(psState, psArray, (1U << 26) + 7), 0U);
    // The first index that does not fit: (1U << 26) - 1 was stored just above, one more is an
    // internal error.
    ExpectInternalError([&] { ArraySet(psState, psArray, 1U << 26, 1); }, "uIndex < (1U << 26)");
    ArrayFree(psState, &psArray);
    // ArrayFree takes the address of the pointer and clears it, so the caller is not left with a
    // stale one.
    EXPECT_EQ(psArray, nullptr);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

TEST_F(ContainersTest, SparseArrayForEachVisitsSlotsByScanMode)
{
    struct
    {
        // One element is set in either case. With a request of 48 the callback runs for that
        // element alone; with 16 it runs 16 times, so the 15 slots of the chunk that still hold 0
        // are reported too.
        uint32_t uPerChunk, uExpectedCalls;
    } asCases[] = {{48, 1}, {16, 16}};
    for (const auto &sCase : asCases)
    {
        SPARSE_ARRAY *psArray = ArrayCreate(psState, sCase.uPerChunk);
        ArraySet(psState, psArray, 3, 33);
        // The counter is shared by the cases; without the reset the second one would start from
        // the first one's call.
        g_uCallbackCount = 0;
        ArrayForEachElement(psState, psArray, CountElement);
        EXPECT_EQ(g_uCallbackCount, sCase.uExpectedCalls);
        // The walk leaves the array without any chunk, so a caller cannot read the elements again
        // afterwards. The array itself still has to be freed.
        EXPECT_EQ(psArray->sTree.psRoot, nullptr);
        ArrayFree(psState, &psArray);
    }
}

/* Red-black properties: no red node with a red child, equal black height; returns that height. */
int CheckRedBlack(const RBTREE_NODE *psNode, const RBTREE_NODE *psParent)
{
    if (psNode == nullptr)
    {
        // A missing child counts as a black leaf, so a single black node returns 2.
        return 1;
    }
    // Rotations must keep the upward links in step with the child links; the root is checked
    // against a null parent.
    EXPECT_EQ(psNode->psParent, psParent);
    if (psNode->bRed)
    {
        EXPECT_FALSE(psNode->psLeft != nullptr && psNode->psLeft->bRed);
        EXPECT_FALSE(psNode->psRight != nullptr && psNode->psRight->bRed);
    }
    int iLeft = CheckRedBlack(psNode->psLeft, psNode);
    int iRight = CheckRedBlack(psNode->psRight, psNode);
    EXPECT_EQ(iLeft, iRight);
    // The left height stands for both sides, since a difference was already reported above. A red
    // node adds nothing: a black node with two red children still returns 2.
    return iLeft + (psNode->bRed ? 0 : 1);
}

// Counts the nodes on the longest path down, 0 for an empty tree.
int Height(const RBTREE_NODE *psNode)
{
    return psNode == nullptr ? 0 : 1 + std::max(Height(psNode->psLeft), Height(psNode->psRight));
}

std::vector<uint32_t> InOrderKeys(RBTREE *psTree)
{
    std::vector<uint32_t> auKeys;
    RBTREE_ITERATOR sIter;
    for (RBTree_IteratorInitialize(psTree, &sIter); RBTree_IteratorContinue(&sIter); RBTree_IteratorNext(&sIter))
    {
        // The key is the first word of the stored element; whatever follows it is ignored here.
        auKeys.push_back(*static_cast<uint32_t *>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter))));
    }
    return auKeys;
}

// Compares the first word only, so elements with the same key and different payloads count as
// equal, and a pointer to a bare key works for a lookup. The two comparisons avoid a subtraction,
// which would wrap: 1 - 0xFFFFFFFF gives 2 and would order the two the wrong way round.
int32_t CompareU32(void *pvUserData, const void *pvA, const void *pvB)
{
    (void)pvUserData;
    uint32_t uA = *static_cast<const uint32_t *>(pvA), uB = *static_cast<const uint32_t *>(pvB);
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

TEST_F(ContainersTest, RedBlackTreeStaysBalancedThroughInsertAndRemove)
{
    uint64_t uBefore = LiveBlocks();
    // The element size of 8 bytes covers two words, the key and a payload.
    RBTREE *psTree = RBTree_Create(psState, 8, CompareU32, nullptr);
    std::vector<uint32_t> auExpected;
    // Ascending keys are the hard case: without rebalancing, the tree would become a chain 1000
    // nodes deep.
    for (uint32_t uKey = 1; uKey <= 1000; uKey++)
    {
        uint32_t auElement[2] = {uKey, uKey * 3};
        RBTree_Insert(psState, psTree, auElement);
        auExpected.push_back(uKey);
    }
    int iBlackHeight = CheckRedBlack(psTree->psBase, nullptr);
    EXPECT_FALSE(psTree->psBase->bRed);
    // No red node has a red child, so at most every second node on a path is red. iBlackHeight
    // also counts the missing leaf as 1, which leaves the bound a little slack.
    EXPECT_LE(Height(psTree->psBase), 2 * iBlackHeight);
    EXPECT_EQ(InOrderKeys(psTree), auExpected);

    /* Overwriting an existing key allocates nothing. */
    uint64_t uFull = LiveBlocks();
    uint32_t auReplace[2] = {500, 42};
    // Insert returns the stored element, here the one that already had key 500. Its payload
    // changes from 1500 to 42.
    uint32_t *puStored = static_cast<uint32_t *>(RBTree_Insert(psState, psTree, auReplace));
    EXPECT_EQ(puStored[1], 42U);
    EXPECT_EQ(LiveBlocks(), uFull);

    /* Remove in a random order, checking the shape as we go; iteration survives removing the current node. */
    std::mt19937 sRng(11);
    // The fixed seed makes the order the same from run to run, so a failure can be repeated.
    std::shuffle(auExpected.begin(), auExpected.end(), sRng);
    for (size_t i = 0; i < 600; i++)
    {
        // A bare key is enough here, because CompareU32 reads just the first word of what it is
        // given.
        RBTree_Remove(psState, psTree, &auExpected[i], nullptr, nullptr);
        // The whole tree is checked after 12 of the 600 removals, at i = 0, 50 and so on up to
        // 550.
        if (i % 50 == 0)
        {
            CheckRedBlack(psTree->psBase, nullptr);
        }
    }
    RBTREE_ITERATOR sIter;
    uint32_t uVisited = 0;
    for (RBTree_IteratorInitialize(psTree, &sIter); RBTree_IteratorContinue(&sIter); RBTree_IteratorNext(&sIter))
    {
        RBTREE_NODE *psNode = RBTree_IteratorCurrent(&sIter);
        uVisited++;
        // The current node goes away before RBTree_IteratorNext runs, so the iterator must not
        // need that node to find its successor. A local copy of the pointer is passed, not the
        // iterator's own state.
        RBTree_RemoveEntryNode(psState, psTree, &psNode);
    }
    // 1000 inserted less 600 removed; a node skipped or met twice because of the removals would
    // change this count.
    EXPECT_EQ(uVisited, 400U);
    EXPECT_EQ(psTree->psBase, nullptr);
    RBTree_Destroy(psState, psTree);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

/* The shape of a tree, node by node in pre-order: each node's key and whether it is red. */
void CollectShape(const RBTREE_NODE *psNode,
                  const std::function<uint32_t(const RBTREE_NODE *)> &fnKey,
                  std::vector<std::pair<uint32_t, bool>> *pasShape)
{
    if (psNode == nullptr) {
        // The marker for a missing child makes the list unambiguous. Without it a node with only a
        // left child and one with only a right child would give the same list. The key ~0U does
        // not occur in the trees compared here.
        pasShape->push_back({~0U, false});
        return;
    }
    pasShape->push_back({fnKey(psNode), psNode->bRed != 0});
    CollectShape(psNode->psLeft, fnKey, pasShape);
    CollectShape(psNode->psRight, fnKey, pasShape);
}

struct KEYED_NODE {
    // Must stay the first member: the comparators and key readers cast a pointer to the tree node
    // straight to KEYED_NODE.
    RBTREE_NODE sNode;
    uint32_t uKey;
};

// The counterpart of CompareU32 for intrusive trees, where the tree passes its nodes and not
// element data. Both must order keys alike, or the shapes compared below would differ for that
// reason alone.
int32_t CompareKeyedNodes(void *, const RBTREE_NODE *psA, const RBTREE_NODE *psB)
{
    uint32_t uA = reinterpret_cast<const KEYED_NODE *>(psA)->uKey,
             uB = reinterpret_cast<const KEYED_NODE *>(psB)->uKey;
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

/* Inserting an element makes the tree a search for its place and a node inserted there would: the
 * same shape and colours, whatever the order of the keys, so that a walk in tree order (not key
 * order) meets the elements as it did. */
TEST_F(ContainersTest, RedBlackTreeInsertShapesTheTreeAsNodeInsertionDoes)
{
    std::mt19937 sRng(7);
    std::vector<uint32_t> auKeys;
    for (uint32_t uKey = 0; uKey < 300; uKey++) {
        // The 300 entries cover 120 keys: 0 to 59 occur three times, 60 to 119 twice. The repeats
        // exercise overwriting between real insertions.
        auKeys.push_back(uKey % 120);
    }
    std::shuffle(auKeys.begin(), auKeys.end(), sRng);
    RBTREE *psTree = RBTree_Create(psState, 8, CompareU32, nullptr);
    RBTREE sNodes;
    RBTree_InitIntrusive(&sNodes, CompareKeyedNodes, nullptr);
    // Sized once, before any node is linked. The tree holds addresses into this vector, so growing
    // it later would leave the links dangling.
    std::vector<KEYED_NODE> asNodes(auKeys.size());
    RBTREE_NODE *psFound = nullptr;
    for (size_t uIdx = 0; uIdx < auKeys.size(); uIdx++) {
        uint32_t auElement[2] = {auKeys[uIdx], (uint32_t)uIdx};
        RBTree_Insert(psState, psTree, auElement);
        asNodes[uIdx].uKey = auKeys[uIdx];
        /* A key already present is only overwritten. */
        psFound = RBTree_FindNode(&sNodes, &asNodes[uIdx].sNode);
        // The nodes of repeated keys stay unlinked, so each tree ends up with 120 entries.
        if (psFound == nullptr) {
            RBTree_InsertNode(psState, &sNodes, &asNodes[uIdx].sNode);
        }
    }
    std::vector<std::pair<uint32_t, bool>> asInserted, asNodeInserted;
    CollectShape(
        psTree->psBase,
        [](const RBTREE_NODE *psNode) {
            return *static_cast<const uint32_t *>(
                RBTree_NodeElement(const_cast<RBTREE_NODE *>(psNode)));
        },
        &asInserted);
    CollectShape(
        sNodes.psBase,
        [](const RBTREE_NODE *psNode) {
            return reinterpret_cast<const KEYED_NODE *>(psNode)->uKey;
        },
        &asNodeInserted);
    // Colours are compared as well as keys, so two trees of equal outline that were balanced
    // differently still fail.
    EXPECT_EQ(asInserted, asNodeInserted);
    // Only this tree is destroyed; the nodes of the intrusive one belong to asNodes and go with
    // it.
    RBTree_Destroy(psState, psTree);
}

/* Linking a node after its known predecessor builds the tree a descent from the root builds, at
 * every kind of place: first, last, after a node with a right subtree and after one without; and
 * the walk from the last node backwards meets the keys in descending order. */
TEST_F(ContainersTest, RedBlackTreeLinkAfterPredecessorShapesTheTreeAsDescentDoes)
{
    std::mt19937 sRng(11);
    std::vector<uint32_t> auKeys(400);
    for (uint32_t uKey = 0; uKey < auKeys.size(); uKey++) {
        // The keys are distinct, so each one can be inserted without first looking for it.
        auKeys[uKey] = uKey * 2;
    }
    std::shuffle(auKeys.begin(), auKeys.end(), sRng);
    RBTREE sDescended, sLinked;
    RBTree_InitIntrusive(&sDescended, CompareKeyedNodes, nullptr);
    RBTree_InitIntrusive(&sLinked, CompareKeyedNodes, nullptr);
    std::vector<KEYED_NODE> asDescended(auKeys.size()), asLinked(auKeys.size());
    std::map<uint32_t, KEYED_NODE *> apsLinkedByKey;
    for (size_t uIdx = 0; uIdx < auKeys.size(); uIdx++) {
        asDescended[uIdx].uKey = asLinked[uIdx].uKey = auKeys[uIdx];
        RBTree_InsertNode(psState, &sDescended, &asDescended[uIdx].sNode);
        // Finds the first linked key above the new one, so the entry before it is the predecessor.
        // With 2 and 10 linked and 6 arriving, it finds 10 and steps back to 2. When nothing
        // smaller is linked it returns begin(), and a null predecessor asks for the first place.
        auto itNext = apsLinkedByKey.lower_bound(auKeys[uIdx]);
        RBTREE_NODE *psPrev =
            itNext == apsLinkedByKey.begin() ? nullptr : &std::prev(itNext)->second->sNode;
        // Only the predecessor says where the node goes; a wrong one would break the key order
        // rather than be corrected by a search.
        RBTree_InsertNodeAfter(&sLinked, &asLinked[uIdx].sNode, psPrev);
        apsLinkedByKey[auKeys[uIdx]] = &asLinked[uIdx];
    }
    auto fnKey = [](const RBTREE_NODE *psNode) {
        return reinterpret_cast<const KEYED_NODE *>(psNode)->uKey;
    };
    std::vector<std::pair<uint32_t, bool>> asDescendedShape, asLinkedShape;
    CollectShape(sDescended.psBase, fnKey, &asDescendedShape);
    CollectShape(sLinked.psBase, fnKey, &asLinkedShape);
    EXPECT_EQ(asLinkedShape, asDescendedShape);

    std::vector<uint32_t> auBackwards;
    // The walk ends when the smallest node has no predecessor and null comes back.
    for (RBTREE_NODE *psNode = RBTree_Last(&sLinked); psNode != nullptr;
         psNode = RBTree_Predecessor(psNode)) {
        auBackwards.push_back(fnKey(psNode));
    }
    ASSERT_EQ(auBackwards.size(), auKeys.size());
    // Seen through reverse iterators the descending list must be ascending. The size check above
    // rules out a walk that stopped early.
    EXPECT_TRUE(std::is_sorted(auBackwards.rbegin(), auBackwards.rend()));
    EXPECT_EQ(RBTree_Last(&sLinked), &apsLinkedByKey.rbegin()->second->sNode);
}

// pvData is the vector that the test passes along with the callback.
void CollectValue(void *pvData, void *pvValue)
{
    static_cast<std::vector<void *> *>(pvData)->push_back(pvValue);
}

TEST_F(ContainersTest, IntegerMapAndItsDestruction)
{
    uint64_t uBefore = LiveBlocks();
    RBTREE *psMap = IntermediateRegisterMapCreate(psState);
    int aiValues[3];
    // The largest 32-bit number is an ordinary key and not a reserved value.
    IntermediateRegisterMapSet(psState, psMap, 0xFFFFFFFFU, &aiValues[0]);
    IntermediateRegisterMapSet(psState, psMap, 5, &aiValues[1]);
    IntermediateRegisterMapSet(psState, psMap, 5, &aiValues[2]);
    EXPECT_EQ(IntermediateRegisterMapGet(psMap, 5), &aiValues[2]);
    EXPECT_EQ(IntermediateRegisterMapGet(psMap, 0xFFFFFFFFU), &aiValues[0]);
    EXPECT_EQ(IntermediateRegisterMapGet(psMap, 6), nullptr);

    std::vector<void *> apvSeen;
    RBTree_DestroyWithCallback(psState, psMap, CollectValue, &apvSeen);
    // Three values were set but two keys exist, so the callback runs twice: the value replaced
    // under key 5 is not reported.
    EXPECT_EQ(apvSeen.size(), 2U);
    EXPECT_EQ(LiveBlocks(), uBefore);

    RBTREE sIntrusive;
    RBTree_InitIntrusive(&sIntrusive, nullptr, nullptr);
    // The missing tree is what must be reported; sIntrusive merely supplies the node argument.
    ExpectInternalError([&] { RBTree_InsertNode(psState, nullptr, sIntrusive.psBase); }, "psTree != NULL");
}

TEST_F(ContainersTest, StackKeepsItsFirstChunk)
{
    uint64_t uBefore = LiveBlocks();
    QLU_STACK *psStack = QluStackCreate(psState, sizeof(uint32_t));
    uint64_t uOneChunk = LiveBlocks();
    for (uint32_t i = 1; i <= 9; i++)
    {
        QluStackPush(psState, psStack, &i);
    }
    // Eight elements fit in the first chunk, so the ninth push adds exactly one block.
    EXPECT_EQ(LiveBlocks(), uOneChunk + 1);
    EXPECT_TRUE(QluStackPop(psState, psStack));
    // The pop took the only element of the second chunk, which is freed at once.
    EXPECT_EQ(LiveBlocks(), uOneChunk);
    EXPECT_EQ(*static_cast<uint32_t *>(QluStackTop(psStack)), 8U);
    // Pop returns false once nothing is left, which ends the loop.
    while (QluStackPop(psState, psStack))
    {
    }
    EXPECT_TRUE(QluStackEmpty(psStack));
    EXPECT_EQ(QluStackTop(psStack), nullptr);
    // The first chunk outlives its last element, so a stack that keeps going empty does not
    // allocate again each time.
    EXPECT_EQ(LiveBlocks(), uOneChunk);
    QluStackDelete(psState, psStack);
    EXPECT_EQ(LiveBlocks(), uBefore);
    ExpectInternalError([&] { QluStackPush(psState, nullptr, nullptr); }, "psStack != NULL");
}

TEST_F(ContainersTest, QueueFreesDrainedChunks)
{
    uint64_t uBefore = LiveBlocks();
    QUEUE *psQueue = Queue_Create(psState, sizeof(uint32_t));
    uint64_t uEmpty = LiveBlocks();
    // One round fills a chunk exactly, one fills it partly and one runs into a second chunk.
    for (uint32_t uCount : {8U, 3U, 13U})
    {
        for (uint32_t i = 0; i < uCount; i++)
        {
            // The return value is the fill of the chunk written to: 1 to 8, then 1 again for the
            // ninth element. The last of the 13 gives 5.
            EXPECT_EQ(Queue_Enqueue(psState, psQueue, &i), i % 8 + 1);
        }
        for (uint32_t i = 0; i < uCount; i++)
        {
            // A preset that no queued value equals, so a Dequeue that wrote nothing would be
            // noticed.
            uint32_t uOut = 0xDEAD;
            Queue_Dequeue(psState, psQueue, &uOut);
            EXPECT_EQ(uOut, i);
        }
        EXPECT_TRUE(Queue_IsEmpty(psQueue));
        // Unlike the stack, a drained queue keeps no chunk, and the next round starts counting
        // from 1 again.
        EXPECT_EQ(LiveBlocks(), uEmpty);
    }
    uint32_t uOut;
    ExpectInternalError([&] { Queue_Dequeue(psState, psQueue, &uOut); }, "!Queue_IsEmpty(psQueue)");
    Queue_Delete(psState, psQueue);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

// The link sits inside the item, so the lists allocate nothing and the items must outlive them. It
// is not the first member, hence QLU_CONTAINER_OF to get from a link back to its item. The tag
// identifies an item whatever its key.
struct ListItem
{
    uint32_t uKey;
    uint32_t uTag;
    QLU_LIST_ENTRY sLink;
};

std::vector<uint32_t> Tags(const QLU_LIST_ENTRY *psHead)
{
    std::vector<uint32_t> auTags;
    for (; psHead != nullptr; psHead = psHead->psNext)
    {
        auTags.push_back(QLU_CONTAINER_OF(const_cast<QLU_LIST_ENTRY *>(psHead), ListItem, sLink)->uTag);
    }
    return auTags;
}

TEST_F(ContainersTest, SafeListIteratorsSurviveRemovalAndAppend)
{
    // Four items are linked at first; the fifth is kept for the append after the walk.
    ListItem asItems[5];
    SAFE_LIST sList = {};
    for (uint32_t i = 0; i < 4; i++)
    {
        asItems[i].uTag = i;
        SafeList_Append(&sList, &asItems[i].sLink);
    }

    std::vector<uint32_t> auVisited;
    SAFE_LIST_ITERATOR sIter, sOther;
    SafeListIterator_Initialize(&sList, &sIter);
    // This iterator stands on item 3 while the loop below removes that item.
    SafeListIterator_InitializeAtEnd(&sList, &sOther);
    for (; SafeListIterator_Continue(&sIter); SafeListIterator_Next(&sIter))
    {
        ListItem *psItem = QLU_CONTAINER_OF(SafeListIterator_Current(&sIter), ListItem, sLink);
        auVisited.push_back(psItem->uTag);
        if (psItem->uTag == 1 || psItem->uTag == 3)
        {
            // Removes the entry the iterator stands on. The list must move its iterators off it,
            // or the next step would follow the links of an unlinked entry.
            SafeList_Remove(&sList, &psItem->sLink);
        }
    }
    EXPECT_EQ(auVisited, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Tags(sList.psHead), (std::vector<uint32_t>{0, 2}));

    /* The finished forward iterator picks up an appended entry; the backward one skipped the removed tail. */
    asItems[4].uTag = 4;
    SafeList_Append(&sList, &asItems[4].sLink);
    SafeListIterator_Next(&sIter);
    ASSERT_TRUE(SafeListIterator_Continue(&sIter));
    EXPECT_EQ(QLU_CONTAINER_OF(SafeListIterator_Current(&sIter), ListItem, sLink)->uTag, 4U);
    // Losing item 3 left this iterator past the end. By now item 4 is the tail, so stepping back
    // lands on 4 and not on 2.
    SafeListIterator_Prev(&sOther);
    ASSERT_TRUE(SafeListIterator_Continue(&sOther));
    EXPECT_EQ(QLU_CONTAINER_OF(SafeListIterator_Current(&sOther), ListItem, sLink)->uTag, 4U);
    SafeListIterator_Finalise(&sIter);
    SafeListIterator_Finalise(&sOther);
    // The list keeps a chain of its live iterators, which is how a removal reaches them.
    // Finalising both must empty that chain, or the list would go on pointing at local variables.
    EXPECT_EQ(sList.psFirstIter, nullptr);
    EXPECT_EQ(sList.psLastIter, nullptr);
}

int32_t CompareItems(void *pvData, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB)
{
    (void)pvData;
    // The difference gives the right sign only while it fits in 32 signed bits; the keys here are
    // 1 to 3.
    return static_cast<int32_t>(QLU_CONTAINER_OF(psA, ListItem, sLink)->uKey) -
           static_cast<int32_t>(QLU_CONTAINER_OF(psB, ListItem, sLink)->uKey);
}

TEST_F(ContainersTest, SortingKeepsEqualEntriesInOrder)
{
    const uint32_t auKeys[] = {3, 1, 3, 2, 1, 3};
    ListItem asItems[6];
    QLU_LIST sList = {};
    for (uint32_t i = 0; i < 6; i++)
    {
        asItems[i].uKey = auKeys[i];
        asItems[i].uTag = i;
        ListAppend(&sList, &asItems[i].sLink);
    }
    SortListWithCallback(&sList, CompareItems);
    // Key 1 has tags 1 and 4, key 2 has tag 3, key 3 has tags 0, 2 and 5, each group in the order
    // it was appended.
    EXPECT_EQ(Tags(sList.psHead), (std::vector<uint32_t>{1, 4, 3, 0, 2, 5}));
    // The sort must also set the tail anew; a stale one would make a later append cut the list.
    EXPECT_EQ(QLU_CONTAINER_OF(sList.psTail, ListItem, sLink)->uTag, 5U);
}

TEST_F(ContainersTest, SparseSetAndSmallHelpers)
{
    uint64_t uBefore = LiveBlocks();
    SPARSE_SET *psSet = SparseSetCreate(psState, 100);
    for (uint32_t uIndex : {10U, 20U, 30U, 20U})
    {
        SparseSetInsert(psState, psSet, uIndex);
    }
    // The second insertion of 20 changes nothing.
    EXPECT_EQ(psSet->uCount, 3U);
    SparseSetRemove(psState, psSet, 10);
    // Removing an index that is no longer a member is allowed and leaves the count alone.
    SparseSetRemove(psState, psSet, 10);
    EXPECT_EQ(psSet->uCount, 2U);
    // The last member fills the gap: 10, 20, 30 becomes 30, 20. The order of the members is
    // therefore not stable across a removal.
    EXPECT_EQ(psSet->puMembers[0], 30U);
    EXPECT_FALSE(SparseSetIsMember(psSet, 10));
    EXPECT_TRUE(SparseSetIsMember(psSet, 20));
    // A universe of 100 takes the indices 0 to 99.
    ExpectInternalError([&] { SparseSetInsert(psState, psSet, 100); }, "uIndex < psSet->uUniverse");
    SparseSetFree(psState, psSet);
    EXPECT_EQ(LiveBlocks(), uBefore);

    const uint32_t auBits[] = {0x80000001U, 0, 0x10};
    BIT_ARRAY_ITERATOR sIter = {auBits, 70, 0};
    std::vector<uint32_t> auSeen;
    // Next stops at the first set bit at or after uPos, so uPos has to be raised before each
    // further call or the same bit would be found again.
    for (BitArrayIterator_Next(&sIter); sIter.uPos < sIter.uNumBits; sIter.uPos++, BitArrayIterator_Next(&sIter))
    {
        auSeen.push_back(sIter.uPos);
    }
    // Bit 4 of the third word is position 2 * 32 + 4 = 68, just inside the 70 bits; the empty
    // middle word is passed over.
    EXPECT_EQ(auSeen, (std::vector<uint32_t>{0, 31, 68}));

    EXPECT_EQ(ChanMaskToByteMask(0xF), 0xFFFFFFFFU);
    // Each channel bit widens to one byte: channels 0 and 2 become bytes 0 and 2.
    EXPECT_EQ(ChanMaskToByteMask(0x5), 0x00FF00FFU);
    EXPECT_EQ(ByteMaskToChanMask(0x00FF0000U), 4U);
    // A single bit set in a byte is enough for its channel: bytes 1 and 3 give 2 + 8 = 0xA.
    EXPECT_EQ(ByteMaskToChanMask(0x01000100U), 0xAU);

    // The results fit a signed comparison of the second and third arguments: the second one here
    // is -8 as a signed number, which is below 3.
    EXPECT_EQ(GetListEntryOrder(0xFFFFFFFFFFFFFFF0ULL, 0xFFFFFFFFFFFFFFF8ULL, 3), -1);
    EXPECT_EQ(GetListEntryOrder(0, 9, 3), 1);
    EXPECT_EQ(GetListEntryOrder(5, 9, 9), 0);
}

TEST_F(ContainersTest, AttributeTreeChildren)
{
    TREE_NODE sParent = {};
    TREE_NODE asChildren[4] = {};
    const uint32_t auKeys[] = {5, 2, 5, 9};
    for (uint32_t i = 0; i < 4; i++)
    {
        asChildren[i].uKey = auKeys[i];
        TreeNode_InsertChildSorted(&sParent, &asChildren[i]);
    }
    std::vector<TREE_NODE *> apsOrder;
    for (TREE_NODE *psChild = sParent.psFirstChild; psChild != nullptr; psChild = psChild->psNextSibling)
    {
        apsOrder.push_back(psChild);
        EXPECT_EQ(psChild->psParent, &sParent);
    }
    // Among equal keys the newcomer goes in front: asChildren[2] precedes asChildren[0], both with
    // key 5. This is the opposite of the list sort above.
    EXPECT_EQ(apsOrder, (std::vector<TREE_NODE *>{&asChildren[1], &asChildren[2], &asChildren[0], &asChildren[3]}));

    TREE_NODE sOther = {};
    TREE_NODE asMore[2] = {};
    asMore[0].psNextSibling = &asMore[1];
    // The argument is the head of a sibling chain. asChildren[3] ends its chain, so it is appended
    // alone, while asMore[0] brings asMore[1] along.
    TreeNode_AppendChildren(&sOther, &asChildren[3]);
    TreeNode_AppendChildren(&sOther, &asMore[0]);
    EXPECT_EQ(asChildren[3].psNextSibling, &asMore[0]);
    // The parent is set on each entry of an appended chain, not just on its head.
    EXPECT_EQ(asMore[1].psParent, &sOther);
}

} // namespace
