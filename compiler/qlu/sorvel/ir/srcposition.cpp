/*
 * Per-line cycle costs for the source-line cost report: each block adds the
 * cycles of its instructions, weighted by how often its function runs, to
 * the totals of the lines they came from. The constant-calculation program
 * runs outside the shader's own invocations and is not counted.
 */
#include "ir/srcposition.h"

#include "cfg/cfg.h"
#include "inst_props.h"

namespace {

uint32_t FunctionIndex(const COMPILER_STATE *psState, const FUNC *psFunc)
{
    uint32_t uIdx = 0;
    for (const FUNC *psIter = psState->psFnListHead; psIter != NULL;
         psIter = psIter->psNextFunc, uIdx++)
        if (psIter == psFunc)
            return uIdx;
    return 0xFFFFFFFFU;
}

uint32_t CallCountOf(COMPILER_STATE *psState, const FUNC_CALL_COUNTS *psCallCounts,
                     const FUNC *psFunc)
{
    if (psCallCounts == NULL || psCallCounts->uFuncCount == 0)
        return 1;
    uint32_t uFuncIdx = FunctionIndex(psState, psFunc);
    QLU_ASSERT(psState, uFuncIdx != 0xFFFFFFFFU);
    QLU_ASSERT(psState, uFuncIdx < psCallCounts->uFuncCount);
    uint32_t uCallCount = psCallCounts->puCallCounts[uFuncIdx];
    QLU_ASSERT(psState, uCallCount != 0xFFFFFFFFU);
    return uCallCount;
}

} // namespace

void AccumulateSourceLineCosts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvVisitorState)
{
    SOURCE_LINE_COSTS *psCosts = static_cast<SOURCE_LINE_COSTS *>(pvVisitorState);
    const FUNC *psFunc = psBlock->psOwner != NULL ? psBlock->psOwner->psFunc : NULL;
    if (psFunc != NULL && psFunc->eProgram == PROGRAM_SECONDARY)
        return;
    uint32_t uCallCount = CallCountOf(psState, psCosts->psCallCounts, psFunc);

    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        uint32_t uSrcLine = psInst->sSrcPosition.uLine;
        /* Instructions the compiler made itself carry no line, or a line never set: both go to the
         * no-line entry rather than stopping the report. */
        if (IsInternalSrcPosition(&psInst->sSrcPosition) ||
            IsUndefinedSrcPosition(&psInst->sSrcPosition))
            uSrcLine = psState->uTotalLines;
        QLU_ASSERT(psState, uSrcLine <= psState->uTotalLines);
        psCosts->puLineCosts[uSrcLine] += GetInstCycleCount(psState, psInst) * uCallCount;
    }
}
