/*
 * Memory atomics on the memory whose 64-bit addresses may point into either
 * of two regions (bit 26 of the high word tells them apart) must be issued
 * with the region known: unless the address comes straight from a uniform
 * address computation, the atomic is duplicated under a branch on that bit.
 */
#include "validate/validate.h"

#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "inst.h"
#include "inst_mem.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "usedef.h"

/* The memory whose atomics the erratum concerns, as their memory dependencies name it. */
#define MEMATOM_ERRATUM_BUFFER_TYPE 7u
/* The bit of the address's high word that selects the region. */
#define MEMATOM_REGION_BIT 26u
/* The address computation whose uniform operands make the region uniform too. */
#define MEMATOM_SAFE_ADDRESS_OPCODE ITEXELADDR
#define MEMATOM_SAFE_ADDRESS_SRC_A 4u
#define MEMATOM_SAFE_ADDRESS_SRC_B 5u

static bool HasErratumBuffer(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
    if (psDeps == NULL)
        return false;
    for (uint32_t uIdx = 0; uIdx < psDeps->uCount; uIdx++)
        if (psDeps->asBuffers[uIdx].eBufferType == MEMATOM_ERRATUM_BUFFER_TYPE)
            return true;
    return false;
}

/* Whether both address words come from one unpredicated (or equally predicated) address
 * computation over uniform operands. */
static bool HasUniformAddress(COMPILER_STATE *psState, INST *psAtom)
{
    uint32_t uLowDest, uHighDest;
    INST *psLow = GetArgDefInstSamePredicate(psState, psAtom, &psAtom->asArg[0], &uLowDest);
    INST *psHigh = GetArgDefInstSamePredicate(psState, psAtom, &psAtom->asArg[1], &uHighDest);
    if (psLow == NULL || psLow != psHigh || uLowDest != 0 || uHighDest != 1)
        return false;
    if (psLow->eOpcode != MEMATOM_SAFE_ADDRESS_OPCODE)
        return false;
    if (psLow->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
        !(EqualArgs(&psLow->sPredSrc, &psAtom->sPredSrc) &&
          GetBit(psLow->auFlag, INST_PRED_NEG) == GetBit(psAtom->auFlag, INST_PRED_NEG)))
        return false;
    return IsUniformRegister(&psLow->asArg[MEMATOM_SAFE_ADDRESS_SRC_A]) &&
           IsUniformRegister(&psLow->asArg[MEMATOM_SAFE_ADDRESS_SRC_B]);
}

/* A copy of the atomic at the end of psBlock, writing psDest (or nothing). */
static void PlaceAtomicCopy(COMPILER_STATE *psState, INST *psAtom, CODEBLOCK *psBlock,
                            const ARG *psDest)
{
    INST *psCopy = DuplicateInst(psState, psAtom);
    if (psDest != NULL)
        SetDestFromArg(psState, psCopy, 0, psDest);
    else
        SetDestUnused(psState, psCopy, 0);
    AppendInst(psState, psBlock, psCopy);
}

static void SplitAtomicByRegion(COMPILER_STATE *psState, INST *psAtom)
{
    QLU_ASSERT(psState, psAtom->uDestCount == 1);
    CODEBLOCK *psRest = psAtom->psBlock;
    CODEBLOCK *psBefore = InsertPredecessorBlock(psState, psRest, INSERT_PRED_MOVE_BEFORE, psAtom);

    ARG sShifted = MakeNewTempArg(psState), sBit = MakeNewTempArg(psState), sRegion;
    ARG sShift, sOne;
    MakeConstArg(psState, MEMATOM_REGION_BIT, &sShift);
    MakeConstArg(psState, 1, &sOne);
    EmitInst2Src(psState, psBefore, psAtom, NULL, ISHR, &sShifted, &psAtom->asArg[1], &sShift);
    EmitInst2Src(psState, psBefore, psAtom, NULL, IAND, &sBit, &sShifted, &sOne);
    EmitTestToNewPredicate(psState, psBefore, psAtom, NULL, &sRegion, IUCOMP32, TEST_TYPE_EQ, &sBit,
                           &sOne);

    CFG *psCfg = psRest->psOwner;
    CODEBLOCK *psSet = AllocateBlock(psState, psCfg);
    CODEBLOCK *psClear = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    SetBlockConditional(psState, psBefore, &sRegion, psSet, psClear, false);
    SetBlockUncond(psState, psSet, psJoin);
    SetBlockUncond(psState, psClear, psJoin);
    SetBlockUncond(psState, psJoin, psRest);

    if (psAtom->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST) {
        PlaceAtomicCopy(psState, psAtom, psSet, NULL);
        PlaceAtomicCopy(psState, psAtom, psClear, NULL);
    } else {
        ARG sSetResult = MakeNewTempArg(psState), sClearResult = MakeNewTempArg(psState);
        PlaceAtomicCopy(psState, psAtom, psSet, &sSetResult);
        PlaceAtomicCopy(psState, psAtom, psClear, &sClearResult);
        INST *psPhi = AllocInst(psState, psAtom);
        SetOpcodeAndDestCount(psState, psPhi, IPHI, 1);
        MoveDest(psState, psPhi, 0, psAtom, 0);
        PrependInst(psState, psJoin, psPhi);
        SetPhiSourceForEdge(psState, psPhi, psSet, 0, &sSetResult);
        SetPhiSourceForEdge(psState, psPhi, psClear, 0, &sClearResult);
    }
    RemoveAndFreeInst(psState, psAtom);
}

/* The pipeline's memory-atomic erratum step. */
void ApplyMemAtomErratum(COMPILER_STATE *psState)
{
    std::vector<INST *> apsAtoms;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMEMATOM, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (psInst != NULL)
            apsAtoms.push_back(psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
    for (auto it = apsAtoms.rbegin(); it != apsAtoms.rend(); ++it) {
        INST *psMemAtom = *it;
        if (!HasErratumBuffer(psState, psMemAtom))
            continue;
        QLU_ASSERT(psState, psMemAtom->eOpcode == IMEMATOM);
        if (!HasUniformAddress(psState, psMemAtom))
            SplitAtomicByRegion(psState, psMemAtom);
    }
}
