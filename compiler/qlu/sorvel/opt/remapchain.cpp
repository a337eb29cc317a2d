/*
 * Moving a register's uses and definitions into a register array: once the
 * registers of a value are given their place in an array (the hardware
 * coefficient array, or the array a result is redirected into), every
 * instruction that reads or writes the register reads or writes the array
 * element instead. Fixed-register bindings keep naming the register; their
 * owner rebinds them.
 */
#include "opt/optpasses.h"

#include "cfg/cfg.h"
#include "inst.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "opt/array_ssa.h"
#include "usedef.h"

namespace {

/* A function output is read by every caller after the call, which has no
 * element of its own to read: the output becomes a new temporary that a move
 * at the end of the function fills from the element. */
void MoveElementIntoFunctionOutput(COMPILER_STATE *psState, USEDEF *psUse, const ARG *psElement)
{
    CODEBLOCK *psExit = psUse->u.psFunc->sCfg.psExit;
    ARG sTemp = MakeNewTempArg(psState);
    UseDefReplaceRegister(psState, psUse, &sTemp);
    EmitDestBankMove(psState, psExit, NULL, NULL, &sTemp, psElement);
}

/* A function input stays a register of its own: the input gets a new
 * temporary, and a move at the function's start puts it into the element. */
void MoveFunctionInputIntoElement(COMPILER_STATE *psState, USEDEF *psDef, const ARG *psElement)
{
    FUNC *psFunc = psDef->u.psFunc;
    ARG sTemp = MakeNewTempArg(psState);
    CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
    UseDefReplaceRegister(psState, psDef, &sTemp);
    EmitInst1Src(psState, psEntry, NULL, GetFirstInst(psEntry), IMOV, psElement, &sTemp);
}

bool IsFixedRegRecord(const USEDEF *psRecord)
{
    return psRecord->eType == USE_TYPE_FIXEDREG || psRecord->eType == DEF_TYPE_FIXEDREG;
}

bool IsArrayChain(const USEDEF_CHAIN *psChain)
{
    return psChain->psRegister != NULL && psChain->psRegister->eType == QLU_REGTYPE_REGARRAY;
}

/* The element a record moves to: its own element of the chain's array, if
 * the chain is an array's, past the base offset. */
ARG TargetElement(COMPILER_STATE *psState, USEDEF *psRecord, uint32_t uRegArray,
                  uint32_t uBaseOffset)
{
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uRegArray);
    sElement.uArrayOffset = uBaseOffset;
    if (IsArrayChain(psRecord->psUseDefChain))
        sElement.uArrayOffset += GetUseDefArrayElement(psState, psRecord);
    return sElement;
}

} // namespace

void RedirectUsesToResultArray(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, uint32_t uRegArray,
                               uint32_t uBaseOffset)
{
    if (psChain == NULL)
        return;
    if (IsArrayChain(psChain)) {
        uint32_t uOldArray = psChain->psRegister->uNumber;
        const VEC_ARRAY_REG *psResultArray =
            uOldArray < psState->uNumVecArrayRegs ? psState->apsVecArrayReg[uOldArray] : NULL;
        QLU_ASSERT(psState, psResultArray != NULL);
    }

    /* Each replacement takes its record off this chain: take them in turn. */
    static const uint32_t BATCH = 64;
    USEDEF *apsRecords[BATCH];
    for (;;) {
        uint32_t uCount = 0;
        for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL && uCount < BATCH;
             psRecord = UseDefChainNext(psRecord))
            if (!IsFixedRegRecord(psRecord))
                apsRecords[uCount++] = psRecord;
        if (uCount == 0)
            return;
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
            USEDEF *psRecord = apsRecords[uIdx];
            ARG sElement = TargetElement(psState, psRecord, uRegArray, uBaseOffset);
            if (psRecord->eType == USE_TYPE_FUNCOUTPUT)
                MoveElementIntoFunctionOutput(psState, psRecord, &sElement);
            else
                UseDefReplaceRegister(psState, psRecord, &sElement);
        }
    }
}

void RemapChainToRegArray(COMPILER_STATE *psState, USEDEF_CHAIN *psChain, uint32_t uRegArray,
                          uint32_t uBaseOffset)
{
    if (psChain == NULL)
        return;
    /* Inputs first: each leaves the chain for its new temporary. */
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;) {
        USEDEF *psNext = UseDefChainNext(psRecord);
        if (psRecord->eType == DEF_TYPE_FUNCINPUT) {
            ARG sElement = TargetElement(psState, psRecord, uRegArray, uBaseOffset);
            MoveFunctionInputIntoElement(psState, psRecord, &sElement);
        }
        psRecord = psNext;
    }
    RedirectUsesToResultArray(psState, psChain, uRegArray, uBaseOffset);
}
