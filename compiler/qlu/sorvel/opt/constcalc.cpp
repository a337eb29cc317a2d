/*
 * Constant-calculation extraction: the marking of instructions whose
 * results are the same for every thread. Other passes ask, through the
 * mark, whether a value could be computed once in the secondary update
 * program; the budget of result registers bounds how much may be marked.
 */
#include "opt/constcalc.h"

#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/iselect.h"
#include "opt/optpasses.h"
#include "opt/regpack.h"
#include "usedef.h"

/* The binding of a secondary-program fixed register that a moved destination may keep. */
#define CONST_CALC_MOVABLE_FIXED_REG_LOCATION 4u
/* The pack format whose result the secondary program cannot produce. */
#define CONST_CALC_REFUSED_PACK_FORMAT 11u

void InitConstCalcStateRecord(COMPILER_STATE *psState, CONST_CALC_STATE *psCState)
{
    const CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    /* Checked before the difference: a limit below the count would wrap to a huge budget. The
     * constants already taken are ones the program needs, so a smaller limit is the caller's. */
    if (psProg->uInRegisterConstantLimit < psProg->uConstSharedRegCount)
        AbortInRegisterConstantLimit(psState);
    QLU_ASSERT(psState, psState->psConstCalcState == NULL);
    psCState->uResultRegisterLimit =
        std::min(psProg->uInRegisterConstantLimit - psProg->uConstSharedRegCount,
                 psProg->uSharedRegisterLimit);
    psState->psConstCalcState = psCState;
}

static void ClearMarks(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    ClearConstCalcMarksInBlock(psState, psBlock);
}

void DeinitConstCalcStateRecord(COMPILER_STATE *psState, CONST_CALC_STATE *psCState)
{
    QLU_ASSERT(psState, psState->psConstCalcState == psCState);
    ForEachBlockInProgram(psState, NULL, ClearMarks, true, NULL);
    psState->psConstCalcState = NULL;
}

static bool DefinedInSecondaryProgram(COMPILER_STATE *psState, const INST *psDefInst)
{
    return psDefInst->psBlock != NULL && psState->psSecAttrProg != NULL &&
           GetBlockFunc(psState, psDefInst->psBlock) == psState->psSecAttrProg;
}

bool IsConstCalcArgAvailable(COMPILER_STATE *psState, const CODEBLOCK *psRegionEntry,
                             bool bAcceptMarked, uint32_t eType, uint32_t uNumber)
{
    switch (eType) {
    case QLU_REGTYPE_SHARED:
    case QLU_REGTYPE_SPECIAL_CONSTANT:
    case QLU_REGTYPE_IMMEDIATE:
    case QLU_REGTYPE_UNUSEDSOURCE:
        return true;
    case QLU_REGTYPE_REGARRAY: {
        if (uNumber >= psState->uNumVecArrayRegs)
            return false;
        uint32_t eArrayType = psState->apsVecArrayReg[uNumber]->eArrayType;
        return eArrayType == ARRAY_TYPE_CONST_RANGE || eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR;
    }
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_PREDICATE: {
        USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, eType, uNumber);
        if (psChain == NULL || psChain->psDef == NULL)
            return false;
        const USEDEF *psDef = psChain->psDef;
        if (psDef->eType == DEF_TYPE_FIXEDREG)
            return psDef->u.psFixedReg->eProgram == PROGRAM_SECONDARY;
        if (psDef->eType != DEF_TYPE_INST)
            return false;
        const INST *psDefInst = psDef->u.psInst;
        if (DefinedInSecondaryProgram(psState, psDefInst))
            return true;
        if (bAcceptMarked && GetBit(psDefInst->auFlag, INST_SECONDARY_RESULT))
            return true;
        /* Values of the region's other blocks move with it; the entry's own instructions stay
         * unless they moved on their own, so they do not count. */
        return psRegionEntry != NULL && psDefInst->psBlock != NULL &&
               psDefInst->psBlock != psRegionEntry &&
               Dominates(psState, psRegionEntry, psDefInst->psBlock);
    }
    default:
        return false;
    }
}

static bool OpcodeQualifies(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    if (eOpcode == ICALL || eOpcode == IUNINIT)
        return false;
    uint32_t uFlags = g_psInstDesc[eOpcode].uFlags;
    if ((uFlags & (DESC_FLAGS_NO_FOLD_INTO_USER | DESC_FLAGS_SIDEEFFECTS)) != 0)
        return false;
    if ((uFlags & DESC_FLAGS_QUAD_DEPENDENT) != 0 && eOpcode != ISMP)
        return false;
    if (eOpcode == IPCK && GetPCKToDestFormat(psState, psInst) == CONST_CALC_REFUSED_PACK_FORMAT)
        return false;
    /* Only the buffers that stay the same for the whole draw may be read. */
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
    for (uint32_t uDep = 0; psDeps != NULL && uDep < psDeps->uCount; uDep++) {
        uint32_t eBufferType = psDeps->asBuffers[uDep].eBufferType;
        if (eBufferType != 1 && eBufferType != 4 && eBufferType != 8 && eBufferType != 10)
            return false;
    }
    return true;
}

/* A destination bound to a fixed register of the secondary program stays there. */
static bool BoundToSecondaryFixedReg(COMPILER_STATE *psState, const ARG *psDest)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psDest->uType, psDest->uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUseDef = sIter.psCurrent;
        if (psUseDef->eType != USE_TYPE_FIXEDREG && psUseDef->eType != DEF_TYPE_FIXEDREG)
            continue;
        const FIXED_REG *psFixedReg = psUseDef->u.psFixedReg;
        if (psFixedReg->eProgram == PROGRAM_SECONDARY &&
            psFixedReg->eLocation != CONST_CALC_MOVABLE_FIXED_REG_LOCATION)
            return true;
    }
    return false;
}

bool CanComputeInConstCalc(COMPILER_STATE *psState, const INST *psInst,
                           const CODEBLOCK *psRegionEntry, bool bAcceptMarked,
                           uint32_t *puResultCount, uint32_t uSkipArg)
{
    if (!OpcodeQualifies(psState, psInst))
        return false;
    uint32_t uResultCount = 0;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        if (psDest->uType != QLU_REGTYPE_TEMP && psDest->uType != QLU_REGTYPE_PREDICATE)
            return false;
        if (BoundToSecondaryFixedReg(psState, psDest))
            return false;
        uResultCount++;
        const ARG *psOldDest = psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
        if (psOldDest != NULL && !IsConstCalcArgAvailable(psState, psRegionEntry, bAcceptMarked,
                                                          psOldDest->uType, psOldDest->uNumber))
            return false;
    }
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (uArg != uSkipArg && !IsConstCalcArgAvailable(psState, psRegionEntry, bAcceptMarked,
                                                         psArg->uType, psArg->uNumber))
            return false;
    }
    if (IsEffectivePredicate(psInst) &&
        !IsConstCalcArgAvailable(psState, psRegionEntry, bAcceptMarked, psInst->sPredSrc.uType,
                                 psInst->sPredSrc.uNumber))
        return false;
    *puResultCount = uResultCount;
    return true;
}

void TryMarkConstCalcInst(COMPILER_STATE *psState, CONST_CALC_STATE *psCState, INST *psInst)
{
    if (psInst->eOpcode == IPHI || GetBit(psInst->auFlag, INST_SECONDARY_RESULT))
        return;
    uint32_t uResultCount = 0;
    if (!CanComputeInConstCalc(psState, psInst, NULL, true, &uResultCount, QLU_UNDEF) ||
        uResultCount > psCState->uResultRegisterLimit)
        return;
    psCState->uResultRegisterLimit -= uResultCount;
    SetBit(psInst->auFlag, INST_SECONDARY_RESULT, true);
}

/* ---- The marking walk of the pass pipeline ---- */

static void CollectBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvBlocks)
{
    ((std::vector<CODEBLOCK *> *)pvBlocks)->push_back(psBlock);
}

void InitConstCalcState(COMPILER_STATE *psState)
{
    CONST_CALC_STATE *psCState = (CONST_CALC_STATE *)PoolAlloc(psState, sizeof(CONST_CALC_STATE));
    InitConstCalcStateRecord(psState, psCState);
}

void MarkConstCalcInsts(COMPILER_STATE *psState)
{
    CONST_CALC_STATE *psCState = psState->psConstCalcState;
    QLU_ASSERT(psState, psCState != NULL);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc == psState->psSecAttrProg)
            continue;
        /* Dominators first, so that a value's definition is marked before its readers. */
        std::vector<CODEBLOCK *> apsBlocks;
        ForEachBlockInCFG(psState, &psFunc->sCfg, DomTreePostOrder, CollectBlock, false,
                          &apsBlocks);
        for (auto it = apsBlocks.rbegin(); it != apsBlocks.rend(); ++it) {
            for (INST *psInst = GetFirstInst(*it); psInst != NULL; psInst = GetNextInst(psInst))
                TryMarkConstCalcInst(psState, psCState, psInst);
        }
    }
}

void DeinitConstCalcState(COMPILER_STATE *psState)
{
    CONST_CALC_STATE *psCState = psState->psConstCalcState;
    /* The pipeline releases the state after instruction selection whether or not it made one:
     * without optimisation there is none. */
    if (psCState == NULL)
        return;
    DeinitConstCalcStateRecord(psState, psCState);
    PoolFree(psState, (void **)&psCState, sizeof(CONST_CALC_STATE));
}
