/*
 * The allocator's set of live nodes: a dense member list and a per-node
 * position, so that the interference-graph build tests, adds and removes a
 * node in constant time and walks only the nodes that are live.
 */
#include <string.h>

#include "compiler_state.h"
#include "regalloc/regstate.h"

// Keeps a set of node numbers below a fixed capacity in two arrays that index each other: a node
// is in the set when its position lies below the count and the member at that position is the node
// itself. Adding appends, and removing fills the hole with the last member, so member order is not
// kept. Channel bits and a value are stored by node number and mean something only while the node
// is in the set.
void LiveNodeSet_Init(COMPILER_STATE *psState, LIVE_NODE_SET *psSet, uint32_t uCapacity)
{
    psSet->uCapacity = uCapacity;
    psSet->uCount = 0;
    uint32_t uWords = uCapacity > 0 ? uCapacity : 1;
    psSet->auMembers =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    psSet->auPosition =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    psSet->auValue =
        static_cast<uint32_t *>(PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t)));
    psSet->auChans = static_cast<uint8_t *>(PoolAlloc(psState, uWords));
    // Contains may read a position before an Add has written it, so positions need a defined
    // start; members do not, since entries at or above the count are not read.
    memset(psSet->auPosition, 0, uWords * sizeof(uint32_t));
}

void LiveNodeSet_Free(COMPILER_STATE *psState, LIVE_NODE_SET *psSet)
{
    uint32_t uWords = psSet->uCapacity > 0 ? psSet->uCapacity : 1;
    PoolFree(psState, &psSet->auMembers, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &psSet->auPosition, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &psSet->auValue, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &psSet->auChans, uWords);
    psSet->uCount = 0;
    // Reset last, because the sizes handed to PoolFree above are worked out from it.
    psSet->uCapacity = 0;
}

void LiveNodeSet_Clear(LIVE_NODE_SET *psSet)
{
    psSet->uCount = 0;
}

bool LiveNodeSet_Contains(const LIVE_NODE_SET *psSet, uint32_t uNode)
{
    if (uNode >= psSet->uCapacity)
        return false;
    uint32_t uPos = psSet->auPosition[uNode];
    return uPos < psSet->uCount && psSet->auMembers[uPos] == uNode;
}

void LiveNodeSet_Add(COMPILER_STATE *psState, LIVE_NODE_SET *psSet, uint32_t uNode, uint32_t uChans,
                     uint32_t uValue)
{
    QLU_ASSERT(psState, uNode < psSet->uCapacity);
    if (LiveNodeSet_Contains(psSet, uNode)) {
        psSet->auChans[uNode] |= (uint8_t)uChans;
        // Two different values cannot both be kept: adding a node with 5 and then with 7 leaves 0.
        if (psSet->auValue[uNode] != uValue)
            psSet->auValue[uNode] = 0;
        return;
    }
    psSet->auPosition[uNode] = psSet->uCount;
    psSet->auMembers[psSet->uCount++] = uNode;
    psSet->auChans[uNode] = (uint8_t)uChans;
    psSet->auValue[uNode] = uValue;
}

void LiveNodeSet_Remove(LIVE_NODE_SET *psSet, uint32_t uNode)
{
    if (!LiveNodeSet_Contains(psSet, uNode))
        return;
    uint32_t uPos = psSet->auPosition[uNode];
    // With members {4, 9, 2}, removing 4 gives {2, 9}; removing the last member just rewrites its
    // own entry.
    uint32_t uLast = psSet->auMembers[--psSet->uCount];
    psSet->auMembers[uPos] = uLast;
    psSet->auPosition[uLast] = uPos;
}

uint32_t LiveNodeSet_GetChans(const LIVE_NODE_SET *psSet, uint32_t uNode)
{
    return LiveNodeSet_Contains(psSet, uNode) ? psSet->auChans[uNode] : 0;
}

uint32_t LiveNodeSet_GetValue(const LIVE_NODE_SET *psSet, uint32_t uNode)
{
    return LiveNodeSet_Contains(psSet, uNode) ? psSet->auValue[uNode] : 0;
}
