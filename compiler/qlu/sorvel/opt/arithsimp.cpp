/*
 * The arithmetic simplifier's driver and work list. Simplifiers never rescan
 * the program: whatever a change may help is queued, at most once (the
 * INST_LOCAL0 mark), on a weak-reference list, so that an instruction freed
 * while queued simply drops out of the list.
 */
#include "opt/arithsimp.h"

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/phisimp.h"

void AddToArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    if (GetBit(psInst->auFlag, INST_LOCAL0) || g_psInstDesc[psInst->eOpcode].pfSimplify == NULL)
        return;
    SetBit(psInst->auFlag, INST_LOCAL0, true);
    WeakRefListAddInst(psState, psWorkList, psInst);
}

namespace {

void SubstituteCorrelatedPHIValuesInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                          void *pvWorkList)
{
    SubstituteCorrelatedPHIValues(psState, psBlock, (WEAK_REF_LIST *)pvWorkList);
}

} // namespace

void ProcessArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList,
                              bool bCorrelatedPhis)
{
    for (;;) {
        INST *psInst = NULL;
        CODEBLOCK *psBlock = NULL;
        if (!WeakRefListPop(psState, psWorkList, &psInst, &psBlock))
            break;
        if (psBlock != NULL) {
            QLU_ASSERT(psState, psInst == NULL);
            FoldConstantSwitch(psState, psBlock, psWorkList);
            CleanupAllCFGsEx(psState, psWorkList);
            continue;
        }
        QLU_ASSERT(psState, psInst != NULL);
        SetBit(psInst->auFlag, INST_LOCAL0, false);
        PFN_SIMPLIFY_INST pfSimplify = g_psInstDesc[psInst->eOpcode].pfSimplify;
        QLU_ASSERT(psState, pfSimplify != NULL);
        pfSimplify(psState, psInst, psWorkList);

        if (psWorkList->psHead == NULL && bCorrelatedPhis) {
            CleanupAllCFGsEx(psState, psWorkList);
            ForEachBlockInProgram(psState, NULL, SubstituteCorrelatedPHIValuesInBlock, false,
                                  psWorkList);
        }
    }
    ProcessUnusedDestWorkList(psState);
}
