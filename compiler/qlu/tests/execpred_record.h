/*
 * The function record execution predication takes, made for a test the
 * way the driver makes it: the natural loops, innermost first, each linked
 * to the loop around it.
 */
#ifndef QLU_TESTS_EXECPRED_RECORD_H
#define QLU_TESTS_EXECPRED_RECORD_H

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "execpred/execpred.h"
#include "execpred/loopfind.h"

inline void MakeExecPredRecord(COMPILER_STATE *psState, FUNC *psFunc, EXECPRED_FUNC *psRecord)
{
    psRecord->psFunc = psFunc;
    UpdateDominators(psState, &psFunc->sCfg);
    ComputeLoopInfo(psState, &psFunc->sCfg);
    FindLoops(psState, psFunc->sCfg.psEntry, &psRecord->sLoops);
    for (QLU_LIST_ENTRY *psA = psRecord->sLoops.psHead; psA != nullptr; psA = psA->psNext)
        for (QLU_LIST_ENTRY *psB = psRecord->sLoops.psHead; psB != nullptr; psB = psB->psNext)
            if (LoopInfoFromEntry(psB)->psHeader == LoopInfoFromEntry(psA)->psHeader->psLoopHeader)
                LoopInfoFromEntry(psA)->psEnclosingLoopInfo = LoopInfoFromEntry(psB);
}

#endif /* QLU_TESTS_EXECPRED_RECORD_H */
