/*
 * Marking the slice of a program that an instruction depends on. A register
 * is marked once; what defines it goes on the slice's work list, flagged so
 * that it goes there once. The caller drains the list and clears the flags.
 */
#include "opt/gradslice.h"

#include "cfg/cfg.h"
#include "inst.h"
#include "ir/insttab.h"
#include "ir/opcodes.h"
#include "usedef.h"

static void QueueInst(GRADIENT_SLICE *psSlice, INST *psInst)
{
    if (GetBit(psInst->auFlag, INST_IN_WORK_LIST))
        return;
    SetBit(psInst->auFlag, INST_IN_WORK_LIST, true);
    psSlice->apsWorkList.push_back(psInst);
}

void MarkArgDefForGradientSlice(COMPILER_STATE *psState, GRADIENT_SLICE *psSlice, uint32_t eType,
                                uint32_t uNumber)
{
    std::vector<bool> *pabMarks;
    if (eType == QLU_REGTYPE_TEMP)
        pabMarks = &psSlice->abTemps;
    else if (eType == QLU_REGTYPE_PREDICATE)
        pabMarks = &psSlice->abPredicates;
    else
        return;
    if (uNumber >= pabMarks->size())
        pabMarks->resize(uNumber + 1, false);
    if ((*pabMarks)[uNumber])
        return;
    (*pabMarks)[uNumber] = true;

    USEDEF_CHAIN *psArgUses = UseDefGetChain(psState, eType, uNumber);
    QLU_ASSERT(psState, psArgUses != NULL);
    USEDEF *psDef = psArgUses->psDef;
    if (psDef == NULL)
        return;
    if (psDef->eType == DEF_TYPE_INST) {
        QueueInst(psSlice, psDef->u.psInst);
    } else if (psDef->eType == DEF_TYPE_FUNCINPUT) {
        for (INST *psCall = psDef->u.psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite)
            QueueInst(psSlice, psCall);
    }
}

void MarkBlockConditionForGradientSlice(COMPILER_STATE *psState, GRADIENT_SLICE *psSlice,
                                        CODEBLOCK *psBlock)
{
    if (psBlock->eType == CBTYPE_COND) {
        const ARG *psCond = &psBlock->u.sCond.sPredSrc;
        MarkArgDefForGradientSlice(psState, psSlice, psCond->uType, psCond->uNumber);
    } else if (psBlock->eType == CBTYPE_SWITCH) {
        const ARG *psCond = &psBlock->u.sSwitch.sSwitchArg;
        MarkArgDefForGradientSlice(psState, psSlice, psCond->uType, psCond->uNumber);
    }
}
