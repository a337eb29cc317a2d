/*
 * Queries over the loop information held in psLoopHeader.
 */
#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"

bool IsLoopHeader(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psBlock != NULL);
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (psSucc == psBlock || (psSucc != NULL && psSucc->psLoopHeader == psBlock))
            return true;
    }
    return false;
}

bool InLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    if (psBlock == psHeader)
        return true;
    for (const CODEBLOCK *psOuter = psBlock->psLoopHeader; psOuter != NULL;
         psOuter = psOuter->psLoopHeader)
        if (psOuter == psHeader)
            return true;
    return false;
}

bool BlockInLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    return InLoop(psBlock, psHeader);
}

uint32_t GetLoopNestingDepth(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    uint32_t uDepth = IsLoopHeader(psState, psBlock) ? 1 : 0;
    for (const CODEBLOCK *psOuter = psBlock->psLoopHeader; psOuter != NULL;
         psOuter = psOuter->psLoopHeader)
        uDepth++;
    return uDepth;
}
