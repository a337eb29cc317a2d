/*
 * Moving a register's uses and definitions into a register array: once the
 * registers of a value are given their place in an array (the hardware
 * coefficient array, for one), every instruction that reads or writes the
 * register reads or writes the array element instead. Fixed-register
 * bindings keep naming the register; their owner rebinds them.
 */
#include "opt/optpasses.h"

#include "cfg/cfg.h"
#include "inst.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "usedef.h"

namespace {

/* A function input cannot name an array element: the input gets a new
 * temporary, and a move at the function's start puts it into the element. */
void MoveFunctionInputIntoElement(COMPILER_STATE *psState, USEDEF *psDef, const ARG *psElement)
{
    FUNC *psFunc = psDef->u.psFunc;
    ARG sTemp = MakeNewTempArg(psState);
    CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
    UseDefReplaceRegister(psState, psDef, &sTemp);
    EmitInst1Src(psState, psEntry, NULL, GetFirstInst(psEntry), IMOV, psElement, &sTemp);
}

} // namespace

void RemapChainToRegArray(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, uint32_t uRegArray,
                          uint32_t uBaseOffset)
{
    if (psChain == NULL)
        return;
    bool bArrayChain =
        psChain->psRegister != NULL && psChain->psRegister->eType == QLU_REGTYPE_REGARRAY;
    if (bArrayChain) {
        uint32_t uOldArray = psChain->psRegister->uNumber;
        const VEC_ARRAY_REG *psResultArray =
            uOldArray < psState->uNumVecArrayRegs ? psState->apsVecArrayReg[uOldArray] : NULL;
        QLU_ASSERT(psState, psResultArray != NULL);
    }

    /* Each replacement takes its record off this chain: take them in turn. */
    USEDEF *apsRecords[64];
    for (;;) {
        uint32_t uCount = 0;
        for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL && uCount < 64;
             psRecord = UseDefChainNext(psRecord))
            if (psRecord->eType != USE_TYPE_FIXEDREG && psRecord->eType != DEF_TYPE_FIXEDREG)
                apsRecords[uCount++] = psRecord;
        if (uCount == 0)
            return;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
            USEDEF *psRecord = apsRecords[uIdx];
            uint32_t uOffset = uBaseOffset;
            if (bArrayChain && psRecord->eType != DEF_TYPE_FUNCINPUT)
                uOffset += UseDefGetArg(psState, psRecord)->uArrayOffset;
            ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uRegArray);
            sElement.uArrayOffset = uOffset;
            if (psRecord->eType == DEF_TYPE_FUNCINPUT)
                MoveFunctionInputIntoElement(psState, psRecord, &sElement);
            else
                UseDefReplaceRegister(psState, psRecord, &sElement);
        }
    }
}
