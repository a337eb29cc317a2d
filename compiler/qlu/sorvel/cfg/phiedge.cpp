/*
 * PHI arguments for an edge added to a block that already has PHIs: a block
 * entered along a copy of an existing edge (a duplicated predecessor, a
 * redirected branch) takes over, on the new edge, the value each PHI
 * receives on the old one.
 */
#include "cfg/cfg.h"
#include "inst.h"

void CopyPHIArgsForNewEdge(COMPILER_STATE *psState, CODEBLOCK *psDupBlock,
                           const CODEBLOCK_EDGE *psOldSucc, const CODEBLOCK_EDGE *psNewSucc)
{
    QLU_ASSERT(psState, psOldSucc->psDest == psDupBlock);
    QLU_ASSERT(psState, psNewSucc->psDest == psDupBlock);
    uint32_t uOldIdx = psOldSucc->uDestIdx;
    uint32_t uNewIdx = psNewSucc->uDestIdx;
    for (INST *psPhi = GetFirstInst(psDupBlock); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi)) {
        /* The new slot is either past the list or a placeholder nobody has
         * filled: never overwrite a value of another edge. */
        if (GetArgumentCount(psPhi) < uNewIdx + 1)
            SetArgumentCount(psState, psPhi, uNewIdx + 1);
        else
            QLU_ASSERT(psState, psPhi->asArg[uNewIdx].uType == QLU_REGTYPE_DUMMY);
        if (GetArgumentCount(psPhi) < psDupBlock->uNumPreds)
            SetArgumentCount(psState, psPhi, psDupBlock->uNumPreds);
        QLU_ASSERT(psState, uOldIdx < GetArgumentCount(psPhi));
        SetSrcFromArg(psState, psPhi, uNewIdx, &psPhi->asArg[uOldIdx]);
    }
}
