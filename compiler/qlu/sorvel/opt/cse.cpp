/*
 * Common-subexpression elimination: the services that merge one instruction
 * into another that computes the same values, and the pairing of 64-bit adds
 * and multiply-adds with the 32-bit instructions that compute their low
 * halves again (a 64-bit operation's low destination is that 32-bit result,
 * so the 32-bit instruction is redundant wherever the 64-bit one reaches).
 */
#include "opt/cse.h"

#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "ir/instfold.h"
#include "opt/regpack.h"
#include "usedef.h"

namespace {

/* The constant-calculation result that a secondary-program output binding carries, if any. */
SAPROG_RESULT *FindResultForOutput(COMPILER_STATE *psState, const FIXED_REG *psFixedReg)
{
    for (SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != NULL;
         psResult = psResult->sListEntry.psNext) {
        if (psResult->psOutFixedReg == psFixedReg)
            return psResult;
    }
    return NULL;
}

} // namespace

void ReplaceRegisterUses(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber,
                         const ARG *psReplacement)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, eType, uNumber);
    if (psChain == NULL)
        return;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (!UseDefIsUse(psUse))
            continue;
        if (psUse->eType == USE_TYPE_FIXEDREG &&
            psUse->u.psFixedReg->eProgram == PROGRAM_SECONDARY) {
            /* The secondary program's result is computed again by the kept instruction. */
            SAPROG_RESULT *psResult = FindResultForOutput(psState, psUse->u.psFixedReg);
            bool bFound = psResult != NULL;
            QLU_ASSERT(psState, bFound);
            DropConstCalcResult(psState, psResult);
            continue;
        }
        UseDefReplaceRegister(psState, psUse, psReplacement);
    }
}

void ReplaceInstDests(COMPILER_STATE *psState, INST *psInstToRemove, INST *psInstToRetain)
{
    if (psInstToRetain->uDestCount < psInstToRemove->uDestCount)
        SetDestCount(psState, psInstToRetain, psInstToRemove->uDestCount);
    for (uint32_t uDest = 0; uDest < psInstToRemove->uDestCount; uDest++) {
        const ARG *psDestToRemove = &psInstToRemove->asDest[uDest];
        const ARG *psDestToRetain = &psInstToRetain->asDest[uDest];
        if (psDestToRemove->uType != QLU_REGTYPE_TEMP &&
            psDestToRemove->uType != QLU_REGTYPE_PREDICATE) {
            QLU_ASSERT(psState, psDestToRemove->uType == QLU_REGTYPE_UNUSEDDEST);
            continue;
        }
        if (psDestToRetain->uType == QLU_REGTYPE_UNUSEDDEST) {
            MoveDest(psState, psInstToRetain, uDest, psInstToRemove, uDest);
            psInstToRetain->abDestLive[uDest] = psInstToRemove->abDestLive[uDest];
            continue;
        }
        QLU_ASSERT(psState, psDestToRemove->uType == psDestToRetain->uType);
        psInstToRetain->abDestLive[uDest] |= psInstToRemove->abDestLive[uDest];
        MoveDestSrcDefSet(psState, psInstToRetain, uDest, psInstToRemove, uDest);
        ARG sRetained = *psDestToRetain;
        ReplaceRegisterUses(psState, psDestToRemove->uType, psDestToRemove->uNumber, &sRetained);
    }
}

bool InstsMergeCompatible(COMPILER_STATE *psState, const INST *psInstA, const INST *psInstB)
{
    if (!EqualPredicates(psInstA, psInstB) || psInstA->psBlock != psInstB->psBlock)
        return false;
    if (GetIntInstSaturate(psState, psInstA) || GetIntInstSaturate(psState, psInstB))
        return false;
    uint32_t uCommon =
        psInstA->uDestCount < psInstB->uDestCount ? psInstA->uDestCount : psInstB->uDestCount;
    for (uint32_t uDest = 0; uDest < uCommon; uDest++) {
        if (psInstA->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST ||
            psInstB->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        const ARG *psOldA = psInstA->apsOldDest[uDest], *psOldB = psInstB->apsOldDest[uDest];
        if ((psOldA == NULL) != (psOldB == NULL))
            return false;
        if (psOldA != NULL && !EqualArgs(psOldA, psOldB))
            return false;
    }
    return !IsInstReferencingNonSSAData(psState, psInstA) &&
           !IsInstReferencingNonSSAData(psState, psInstB);
}

bool EqualSrcAndModifier(COMPILER_STATE *psState, const INST *psInstA, uint32_t uSrcA,
                         const INST *psInstB, uint32_t uSrcB)
{
    return EqualSrcArgsWithModifiers(psState, psInstA, uSrcA, psInstB, uSrcB);
}

namespace {

/* The 64-bit opcode, then the 32-bit opcode that computes its low half. */
const struct {
    uint32_t eWideOpcode;
    uint32_t eLowOpcode;
} g_asWideLowPairs[] = {
    {IADD64, IUADD32},   {IUADD6432, IUADD32}, {ISADD6432, IIADD32},
    {ISMADD64, IIMAD32}, {IUMADD64, IUMAD32},
};

bool IsMultiplyAdd64(uint32_t eOpcode)
{
    return eOpcode == IUMADD64 || eOpcode == ISMADD64;
}

bool SourcesMatchLowHalf(COMPILER_STATE *psState, const INST *psHigh, const INST *psLow)
{
    if (!IsMultiplyAdd64(psHigh->eOpcode)) {
        QLU_ASSERT(psState, psHigh->eOpcode == IADD64 || psHigh->eOpcode == IUADD6432 ||
                                psHigh->eOpcode == ISADD6432);
        return (EqualSrcAndModifier(psState, psHigh, 0, psLow, 0) &&
                EqualSrcAndModifier(psState, psHigh, 2, psLow, 1)) ||
               (EqualSrcAndModifier(psState, psHigh, 0, psLow, 1) &&
                EqualSrcAndModifier(psState, psHigh, 2, psLow, 0));
    }
    QLU_ASSERT(psState, (psHigh->eOpcode == IUMADD64 && psLow->eOpcode == IUMAD32) ||
                            (psHigh->eOpcode == ISMADD64 && psLow->eOpcode == IIMAD32));
    bool bProduct = (EqualSrcAndModifier(psState, psHigh, 0, psLow, 0) &&
                     EqualSrcAndModifier(psState, psHigh, 1, psLow, 1)) ||
                    (EqualSrcAndModifier(psState, psHigh, 0, psLow, 1) &&
                     EqualSrcAndModifier(psState, psHigh, 1, psLow, 0));
    return bProduct && EqualSrcAndModifier(psState, psHigh, 2, psLow, 2);
}

/* The readers of H's temporary sources that have the low-half opcode. */
std::vector<INST *> FindLowHalfCandidates(COMPILER_STATE *psState, INST *psHigh,
                                          uint32_t eLowOpcode)
{
    std::vector<INST *> apsCandidates;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psHigh); uSrc++) {
        bool bHighWord = IsMultiplyAdd64(psHigh->eOpcode) ? uSrc == 3 : (uSrc == 1 || uSrc == 3);
        const ARG *psSrc = &psHigh->asArg[uSrc];
        if (bHighWord || psSrc->uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, psSrc->uType, psSrc->uNumber), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            const USEDEF *psUse = sIter.psCurrent;
            if (psUse->eType != USE_TYPE_SRC)
                continue;
            INST *psLow = psUse->u.psInst;
            if (psLow != psHigh && psLow->eOpcode == eLowOpcode &&
                std::find(apsCandidates.begin(), apsCandidates.end(), psLow) == apsCandidates.end())
                apsCandidates.push_back(psLow);
        }
    }
    return apsCandidates;
}

void MergeLowHalvesInto(COMPILER_STATE *psState, INST *psHigh, uint32_t eLowOpcode)
{
    for (INST *psLow : FindLowHalfCandidates(psState, psHigh, eLowOpcode)) {
        if (!InstsMergeCompatible(psState, psHigh, psLow) ||
            Int32ModWritesSecondDest(psState, psLow) ||
            !SourcesMatchLowHalf(psState, psHigh, psLow))
            continue;
        if (!InstDominates(psState, psHigh, psLow)) {
            CFG_POINT sPoint = GetFoldPosition(psState, psHigh, psLow);
            if (sPoint.eType == CFG_POINT_TYPE_NONE)
                continue;
            MoveInstToPoint(psState, psHigh, &sPoint);
        }
        ReplaceInstDests(psState, psLow, psHigh);
        RemoveAndFreeInst(psState, psLow);
    }
}

} // namespace

void MergeWideArithmeticLowHalves(COMPILER_STATE *psState)
{
    for (const auto &sPair : g_asWideLowPairs) {
        std::vector<INST *> apsWide;
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, sPair.eWideOpcode, &sIter);
             OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
            apsWide.push_back(OpcodeInstIterator_Current(&sIter));
        OpcodeInstIterator_Finalise(&sIter);
        for (INST *psHigh : apsWide) {
            if (!IsInstReferencingNonSSAData(psState, psHigh))
                MergeLowHalvesInto(psState, psHigh, sPair.eLowOpcode);
        }
    }
}
