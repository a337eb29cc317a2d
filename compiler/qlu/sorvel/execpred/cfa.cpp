/*
 * Loop collapse for execution predication: the loop-level tests on
 * psLoopHeader that the loop finder classifies exits with.
 */
#include "cfg/dominators.h"
#include "execpred/loopfind.h"

namespace {

bool InsideOrAt(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    if (psBlock->psLoopHeader == psHeader->psLoopHeader)
        return true;
    for (const CODEBLOCK *psOuter = psBlock->psLoopHeader; psOuter != nullptr;
         psOuter = psOuter->psLoopHeader)
        if (psOuter == psHeader)
            return true;
    return false;
}

} // namespace

bool LeavesLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    if (!InsideOrAt(psBlock, psHeader))
        return true;
    bool bAtLevel = psBlock->psLoopHeader == psHeader->psLoopHeader;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (InsideOrAt(psSucc, psHeader))
            continue;
        /* A successor that heads a loop of its own inside the block's. */
        if (psSucc->psLoopHeader == psBlock && bAtLevel)
            continue;
        return true;
    }
    return false;
}

bool IsAnyPostDominatedBy(COMPILER_STATE *psState, const CODEBLOCK *psBlock,
                          const QLU_LIST *psExitGroups, const QLU_LIST *psEdges)
{
    for (QLU_LIST_ENTRY *psEntry = psExitGroups->psHead; psEntry != nullptr;
         psEntry = psEntry->psNext)
        if (PostDominated(psState, ExitGroupFromEntry(psEntry)->psTarget, psBlock))
            return true;
    for (QLU_LIST_ENTRY *psEntry = psEdges->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
        const LOOP_EDGE *psEdge = LoopEdgeFromEntry(psEntry);
        if (PostDominated(psState, psEdge->psBlock->asSuccs[psEdge->uSuccIdx].psDest, psBlock))
            return true;
    }
    return false;
}
