/*
 * Preparing the program for the register allocators: SSA form is left (each
 * PHI becomes copies at the ends of its predecessors), operands that must
 * share a register with a destination get a temporary of their own joined by
 * copies, and the diagonal quad swap goes through its swap register.
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "backend/brlt.h"
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "cfg/ifconvert.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_state.h"
#include "dgraph.h"
#include "dot/interleaved_dot_f16.h"
#include "dwarf/srcdef.h"
#include "execpred/execpred.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"
#include "opt/register_pressure.h"
#include "opt/subroutine_args.h"
#include "pool.h"
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"
#include "usedef.h"
#include "validate/validate.h"

/* The indexed move-load, the third linked indexed access. */
#define IDXRW_MOVE_LOAD IOPCODE_11

namespace {

std::vector<INST *> InstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    std::vector<INST *> apsInsts;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (psInst != NULL)
            apsInsts.push_back(psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
    return apsInsts;
}

/* A new register of the destination's kind: a predicate for a predicate, else a temporary. */
ARG NewRegisterLike(COMPILER_STATE *psState, const ARG *psLike)
{
    if (psLike->uType == QLU_REGTYPE_PREDICATE)
        return MakeNewPredicateArg(psState);
    ARG sNew;
    if (psLike->uType == QLU_REGTYPE_TEMP)
        MakeNewTempArgSameUniformity(psState, psLike, &sNew);
    else
        sNew = MakeNewTempArg(psState);
    return sNew;
}

/* psDest = psSrc: a predicate move for predicates, else a plain move. */
INST *CreateCopy(COMPILER_STATE *psState, const INST *psModel, const ARG *psDest, const ARG *psSrc)
{
    INST *psCopy = AllocInst(psState, psModel);
    SetOpcode(psState, psCopy, psDest->uType == QLU_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
    SetDestFromArg(psState, psCopy, 0, psDest);
    SetSrcFromArg(psState, psCopy, 0, psSrc);
    return psCopy;
}

/* The predecessor block that receives the copies for PHI argument uPred: the predecessor itself,
 * or a new block on the edge when the predecessor has other successors. */
CODEBLOCK *GetPhiMoveBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPred)
{
    CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
    if (psPred->uNumSuccs == 1)
        return psPred;
    CODEBLOCK *psMoves = SplitEdge(psState, psBlock, uPred);
    psMoves->uFlags |= QLU_CODEBLOCK_PHI_MOVES;
    return psMoves;
}

void CheckPhi(COMPILER_STATE *psState, const INST *psPhi)
{
    QLU_ASSERT(psState, GetArgumentCount(psPhi) == psPhi->psBlock->uNumPreds);
    const uint32_t uType = psPhi->asDest[0].uType;
    QLU_ASSERT(psState, uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE ||
                            uType == QLU_REGTYPE_SHARED);
}

} // namespace

/*
 * The PHI writes a register of its own, copied into its destination after
 * it, and each temporary or predicate argument is first copied into a new
 * register at the end of its predecessor: the copies that replace the PHIs
 * then never overwrite a value another PHI of the block still reads.
 */
void IsolatePhi(COMPILER_STATE *psState, INST *psPhi)
{
    CheckPhi(psState, psPhi);
    CODEBLOCK *psBlock = psPhi->psBlock;
    const ARG sDest = psPhi->asDest[0];
    ARG sNew = NewRegisterLike(psState, &sDest);
    INST *psCopy = CreateCopy(psState, psPhi, &sDest, &sNew);
    MoveDest(psState, psCopy, 0, psPhi, 0);
    SetDestFromArg(psState, psPhi, 0, &sNew);
    if (psCopy->eOpcode == IMOV)
        psCopy->u.psMov->uLiveBytes = psPhi->u.psPhi->uLiveBytes;
    InsertInstAfter(psState, psBlock, psCopy, psPhi);
    for (uint32_t uPred = 0; uPred < GetArgumentCount(psPhi); uPred++) {
        const ARG sArg = psPhi->asArg[uPred];
        if (sArg.uType != QLU_REGTYPE_TEMP && sArg.uType != QLU_REGTYPE_PREDICATE)
            continue;
        CODEBLOCK *psMoves = GetPhiMoveBlock(psState, psBlock, uPred);
        ARG sArgCopy = NewRegisterLike(psState, &sArg);
        AppendInst(psState, psMoves, CreateCopy(psState, psPhi, &sArgCopy, &sArg));
        SetSrcFromArg(psState, psPhi, uPred, &sArgCopy);
    }
}

/* Each predecessor ends by writing the PHI's destination with its argument. */
void EliminatePhi(COMPILER_STATE *psState, INST *psPhi)
{
    CheckPhi(psState, psPhi);
    QLU_ASSERT(psState, psPhi->asDest[0].uType != QLU_REGTYPE_SHARED);
    CODEBLOCK *psBlock = psPhi->psBlock;
    const ARG sDest = psPhi->asDest[0];
    for (uint32_t uPred = 0; uPred < GetArgumentCount(psPhi); uPred++) {
        CODEBLOCK *psMoves = GetPhiMoveBlock(psState, psBlock, uPred);
        const ARG *psArg = &psPhi->asArg[uPred];
        INST *psCopy;
        if (psArg->uType == QLU_REGTYPE_UNINITIALIZED) {
            psCopy = AllocInst(psState, psPhi);
            SetOpcode(psState, psCopy, IUNINIT);
            SetDestFromArg(psState, psCopy, 0, &sDest);
        } else {
            psCopy = CreateCopy(psState, psPhi, &sDest, psArg);
            if (psCopy->eOpcode == IMOV)
                psCopy->u.psMov->uLiveBytes = psPhi->u.psPhi->uLiveBytes;
        }
        CopyDestSrcDefSet(psState, psCopy, 0, psPhi, 0);
        AppendInst(psState, psMoves, psCopy);
        /* The source banks were fixed while the constant was still a PHI argument, which takes
         * anything; the move's slot takes no immediates. */
        if (psCopy->eOpcode == IMOV && psArg->uType == QLU_REGTYPE_IMMEDIATE)
            SetSrcImmediateValueKeepOpcode(psState, psCopy, 0, psArg->uNumber);
    }
    RemoveAndFreeInst(psState, psPhi);
}

/* Each edge into a block with PHIs is split at most once for its moves: room for every split
 * at once rather than a copy of the block array for each. */
static void ReservePhiMoveBlocks(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        uint32_t uEdges = 0;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
            if (!ListIsEmpty(&psCfg->apsAllBlocks[uBlock]->sPHIInstList))
                uEdges += psCfg->apsAllBlocks[uBlock]->uNumPreds;
        ReserveBlockCapacity(psState, psCfg, uEdges);
    }
}

void LeaveSSAForm(COMPILER_STATE *psState)
{
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    ReservePhiMoveBlocks(psState);
    for (INST *psPhi : InstsWithOpcode(psState, IPHI))
        IsolatePhi(psState, psPhi);
    for (INST *psPhi : InstsWithOpcode(psState, IPHI))
        EliminatePhi(psState, psPhi);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        TrimBlockCapacity(psState, &psFunc->sCfg);
}

/*
 * Destination uDest of the instruction must be the register its source
 * uSrc reads: both become a new temporary, loaded from the source before the
 * instruction and copied to the destination after it.
 */
void SplitLinkedOperand(COMPILER_STATE *psState, INST *psInst, uint32_t uDest, uint32_t uSrc)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    const ARG sSrc = psInst->asArg[uSrc];
    const ARG *psOld = psInst->apsOldDest[uDest];
    const bool bOldIsSrc = psOld != NULL && EqualArgs(psOld, &sSrc);
    ARG sLinked = MakeNewTempArg(psState);

    if (sSrc.uType == QLU_REGTYPE_TEMP) {
        InsertInstBefore(psState, psBlock, CreateCopy(psState, psInst, &sLinked, &sSrc), psInst);
    } else {
        /* A value no temporary holds (an immediate, which the indexed stores of constants leave
         * here): a move its unit can read it with, or a load of it. */
        EmitSrcBankMove(psState, psBlock, psInst, psInst, &sLinked, &sSrc);
    }
    SetSrcFromArg(psState, psInst, uSrc, &sLinked);

    INST *psStore = CreateCopy(psState, psInst, &sLinked, &sLinked);
    MoveDestWithOldDest(psState, psStore, 0, psInst, uDest);
    SetDestFromArg(psState, psInst, uDest, &sLinked);
    if (bOldIsSrc) {
        /* The source was also the value kept in the bytes not written: it now lives in the new
         * temporary, which the instruction keeps. */
        SetOldDest(psState, psStore, 0, NULL);
        SetOldDest(psState, psInst, uDest, &sLinked);
    } else if (psStore->apsOldDest[0] != NULL || psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY) {
        /* Another kept value is kept by the copy, under the instruction's predicate. */
        CopyInstPredicate(psState, psStore, psInst);
    }
    InsertInstAfter(psState, psBlock, psStore, psInst);
}

/* The register-sharing operands of the instructions that have them. */
void SplitLinkedOperands(COMPILER_STATE *psState, uint32_t eOpcode)
{
    for (INST *psInst : InstsWithOpcode(psState, eOpcode)) {
        switch (eOpcode) {
        case IFOP:
            if (psInst->u.psFOP->eDestFormat == FLOAT_FMT_F16 &&
                psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE)
                SplitLinkedOperand(psState, psInst, 0, FOP_MASKDEST_SOURCE_IDX);
            break;
        case IPCKF16F32:
            if (psInst->asArg[0].uType != QLU_REGTYPE_UNUSEDSOURCE)
                SplitLinkedOperand(psState, psInst, 0, 0);
            break;
        default:
            QLU_ASSERT(psState, g_psInstDesc[eOpcode].eType == QLU_INST_TYPE_IDXRW);
            if (psInst->u.psIdxRW->eIdxOperation != ISA_MOV_IDX_OP_NONE) {
                QLU_ASSERT(psState, eOpcode == IIDXLOAD || eOpcode == IIDXSTORE ||
                                        eOpcode == IDXRW_MOVE_LOAD);
                SplitLinkedOperand(psState, psInst, 1, 1);
            }
            break;
        }
    }
}

/* The hardware temporary just above every one that program eProgram already binds. */
static uint32_t FirstFreeFixedHwTemp(COMPILER_STATE *psState, uint32_t eProgram)
{
    uint32_t uFirstFree = 0;
    ForEachFixedRegInTree(psState->apsProgram[eProgram], [&](FIXED_REG *psFixedReg) {
        if (psFixedReg->sPReg.uType != QLU_REGTYPE_HWTEMP)
            return;
        const uint32_t uEnd = psFixedReg->sPReg.uNumber + psFixedReg->uConsecutiveRegsCount;
        if (uEnd > uFirstFree)
            uFirstFree = uEnd;
    });
    return uFirstFree;
}

/* The register a diagonal quad swap passes its value through in blocks where the instances do not
 * run together: one per program, pinned to a hardware temporary nothing else is bound to. */
static ARG GetProgramSwapRegister(COMPILER_STATE *psState, uint32_t *auSwapReg, uint32_t eProgram)
{
    QLU_ASSERT(psState, eProgram < PROGRAM_MAX);
    uint32_t *puSwapReg = &auSwapReg[eProgram];
    if (*puSwapReg == QLU_UNDEF) {
        const uint32_t uHwTemp = FirstFreeFixedHwTemp(psState, eProgram);
        *puSwapReg = GetNextTempRegister(psState);
        AddTempFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_HWTEMP, uHwTemp, 1,
                        *puSwapReg, QLU_UNDEF, 0);
        AddTempFixedReg(psState, eProgram, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_HWTEMP, uHwTemp,
                        1, *puSwapReg, QLU_UNDEF, 0);
    }
    return MakeArg(psState, QLU_REGTYPE_TEMP, *puSwapReg);
}

static void SplitDiagonalQuadSwap(COMPILER_STATE *psState, uint32_t *auSwapReg, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IQUADXOR3);
    CODEBLOCK *psBlock = psInst->psBlock;
    const bool bUniform = psBlock->bUniformPred != 0;
    ARG sSwap =
        bUniform ? MakeNewTempArg(psState)
                 : GetProgramSwapRegister(psState, auSwapReg,
                                          GetFuncProgram(psState, GetBlockFunc(psState, psBlock)));

    INST *psFirst = AllocInst(psState, psInst);
    SetOpcode(psState, psFirst, IQUADXOR1);
    SetArgumentCount(psState, psFirst, GetArgumentCount(psInst));
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        CopySrc(psState, psFirst, uArg, psInst, uArg);
    SetDestFromArg(psState, psFirst, 0, &sSwap);
    if (!bUniform) {
        /* Every instance must pass its value on, whether or not it runs this code. */
        SetOldDest(psState, psFirst, 0, &sSwap);
        SetBit(psFirst->auFlag, INST_ALWAYS_EXECUTE, true);
    }
    InsertInstBefore(psState, psBlock, psFirst, psInst);

    INST *psSecond = AllocInst(psState, psInst);
    SetOpcode(psState, psSecond, IQUADXOR2);
    SetSrcFromArg(psState, psSecond, 0, &sSwap);
    for (uint32_t uArg = 1; uArg < GetArgumentCount(psSecond); uArg++)
        SetSrcUnused(psState, psSecond, uArg);
    CopyInstPredicate(psState, psSecond, psInst);
    MoveDestWithOldDest(psState, psSecond, 0, psInst, 0);
    InsertInstBefore(psState, psBlock, psSecond, psInst);
    RemoveAndFreeInst(psState, psInst);
}

void SplitDiagonalQuadSwaps(COMPILER_STATE *psState)
{
    uint32_t auSwapReg[PROGRAM_MAX];
    for (uint32_t &uReg : auSwapReg)
        uReg = QLU_UNDEF;
    for (INST *psInst : InstsWithOpcode(psState, IQUADXOR3))
        SplitDiagonalQuadSwap(psState, auSwapReg, psInst);
}

/* Sources of IDOT_INTRIN: the local-memory index, the two accumulators, then A and the groups of
 * B elements (B_0[c], B_1[c], B_0[c + 1], B_1[c + 1]). */
#define DOT_INTRIN_INDEX_SRC 0u
#define DOT_INTRIN_ACC_SRC 1u
#define DOT_INTRIN_A_SRC 3u
#define DOT_INTRIN_GROUP_SIZE 4u
/* The compiler flag that asks for B to be loaded into the slot registers. */
#define DOT_INTRIN_SLOT_REGISTER_MODE UF_ONEKERNELPERTASK

/* The running sums of the two dot products, in internal registers 0 and 1. */
static void EmitDotMultiplyAdd(COMPILER_STATE *psState, INST *psDot, const ARG *psA, const ARG *psB,
                               const ARG *psAddend, const ARG *psDest, uint32_t uMoveDest)
{
    INST *psFop = AllocInst(psState, psDot);
    SetOpcode(psState, psFop, IFOP);
    psFop->u.psFOP->eOp = FOP_OP_FMAD;
    psFop->u.psFOP->eDestFormat = FLOAT_FMT_F32;
    const ARG *apsSrc[] = {psA, psB, psAddend};
    for (uint32_t uArg = 0; uArg < FOP_ALU_SOURCE_COUNT; uArg++) {
        SetSrcFromArg(psState, psFop, uArg, apsSrc[uArg]);
        psFop->u.psFOP->asSrcMod[uArg].sMod.eFmt = FLOAT_FMT_F32;
    }
    for (uint32_t uArg = FOP_ALU_SOURCE_COUNT; uArg < GetArgumentCount(psFop); uArg++)
        SetSrcUnused(psState, psFop, uArg);
    if (psDest != NULL)
        SetDestFromArg(psState, psFop, 0, psDest);
    else
        MoveDestWithOldDest(psState, psFop, 0, psDot, uMoveDest);
    InsertInstBefore(psState, psDot->psBlock, psFop, psDot);
}

void ExpandDotIntrinsic(COMPILER_STATE *psState, INST *psDot)
{
    QLU_ASSERT(psState, psDot->eOpcode == IDOT_INTRIN);
    const uint32_t uCount = psDot->u.psDot_Intrin->uWord;
    QLU_ASSERT(psState, uCount > 0 && GetArgumentCount(psDot) == DOT_INTRIN_A_SRC + 3 * uCount);
    const uint32_t uFirstB = DOT_INTRIN_A_SRC + uCount;
    const uint32_t uGroups = (uCount + 1) / 2;
    std::vector<ARG> asB(psDot->asArg + uFirstB, psDot->asArg + uFirstB + 2 * uCount);
    ARG asPair[2];
    BindNewTempsToHwRegs(psState, QLU_REGTYPE_INTERNAL, 2, asPair);

    const ARG *psIndex = &psDot->asArg[DOT_INTRIN_INDEX_SRC];
    if (GetHWRegisterType(psState, &asB[0]).eType == QLU_REGTYPE_LOCAL_MEM) {
        const bool bSlots =
            (psState->uCompilerFlags & DOT_INTRIN_SLOT_REGISTER_MODE) != 0 &&
            (psIndex->uType == QLU_REGTYPE_UNUSEDSOURCE || IsUniformRegister(psIndex));
        ARG asSlots[DOT_INTRIN_GROUP_SIZE];
        if (bSlots)
            BindNewTempsToHwRegs(psState, QLU_REGTYPE_SLOT, DOT_INTRIN_GROUP_SIZE, asSlots);
        for (uint32_t uGroup = 0; uGroup < uGroups; uGroup++) {
            const uint32_t uFirst = DOT_INTRIN_GROUP_SIZE * uGroup;
            const uint32_t uElems =
                uFirst + DOT_INTRIN_GROUP_SIZE <= asB.size() ? DOT_INTRIN_GROUP_SIZE : 2;
            InsertLocalMemoryLoad(psState, psDot, psIndex, uElems, &asB[uFirst],
                                  bSlots ? asSlots : NULL);
        }
    } else {
        QLU_ASSERT(psState, psIndex->uType == QLU_REGTYPE_UNUSEDSOURCE);
    }

    for (uint32_t uComp = 0; uComp < uCount; uComp++) {
        for (uint32_t uK = 0; uK < 2; uK++) {
            const ARG *psAddend = uComp == 0 ? &psDot->asArg[DOT_INTRIN_ACC_SRC + uK] : &asPair[uK];
            const bool bLast = uComp + 1 == uCount;
            EmitDotMultiplyAdd(psState, psDot, &psDot->asArg[DOT_INTRIN_A_SRC + uComp],
                               &asB[2 * uComp + uK], psAddend, bLast ? NULL : &asPair[uK], uK);
        }
        /* The loaded B of the previous group stays live until the next group is read. */
        const uint32_t uGroup = uComp / 2;
        if (uGroup > 0 && (uComp % 2 == 1 || uComp + 1 == uCount)) {
            for (uint32_t uElem = 0; uElem < DOT_INTRIN_GROUP_SIZE; uElem++) {
                INST *psKeep = AllocInst(psState, psDot);
                SetOpcodeAndDestCount(psState, psKeep, IKEEPALIVE, 0);
                SetSrcFromArg(psState, psKeep, 0,
                              &asB[DOT_INTRIN_GROUP_SIZE * (uGroup - 1) + uElem]);
                SetBit(psKeep->auFlag, INST_NOEMIT, true);
                InsertInstBefore(psState, psDot->psBlock, psKeep, psDot);
            }
        }
    }
    RemoveAndFreeInst(psState, psDot);
}

/* The most registers one group of destinations may hold. */
#define QLU_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH 64u

/*
 * Destinations uFirst to uFirst + uCount - 1 form one group of consecutive
 * registers. When one of them keeps an old value held in another register,
 * the group gets new registers, loaded with the old values before the
 * instruction and copied to the old destinations after it, so that the
 * allocator never has to place the group over the old values.
 */
void SplitGroupOldValues(COMPILER_STATE *psState, INST *psInst, uint32_t uFirst, uint32_t uCount)
{
    bool bAllUnused = true, bOtherOld = false;
    for (uint32_t uDest = uFirst; uDest < uFirst + uCount; uDest++) {
        const ARG *psOld = psInst->apsOldDest[uDest];
        bAllUnused &= psInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST;
        bOtherOld |= psOld != NULL && !EqualArgs(psOld, &psInst->asDest[uDest]);
    }
    if (bAllUnused) {
        for (uint32_t uDest = uFirst; uDest < uFirst + uCount; uDest++)
            SetOldDest(psState, psInst, uDest, NULL);
        return;
    }
    if (!bOtherOld)
        return;
    QLU_ASSERT(psState, psInst->eOpcode != IIDXSTORE && psInst->eOpcode != ILMWRITE);
    QLU_ASSERT(psState, uCount <= QLU_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH);
    CODEBLOCK *psBlock = psInst->psBlock;
    const bool bNoEmit = GetBit(psInst->auFlag, INST_NOEMIT);
    std::vector<ARG> asNew;
    INST *psAfter = psInst;
    for (uint32_t uDest = uFirst; uDest < uFirst + uCount; uDest++) {
        const ARG sDest = psInst->asDest[uDest];
        if (sDest.uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        const ARG *psOld = psInst->apsOldDest[uDest];
        if (sDest.uType == QLU_REGTYPE_PREDICATE && psOld != NULL)
            QLU_ASSERT(psState, psOld->uType == QLU_REGTYPE_PREDICATE ||
                                    psOld->uType == QLU_REGTYPE_IMMEDIATE);
        ARG sNew = NewRegisterLike(psState, &sDest);
        asNew.push_back(sNew);
        if (psOld != NULL) {
            INST *psLoad = CreateCopy(psState, psInst, &sNew, psOld);
            SetBit(psLoad->auFlag, INST_NOEMIT, bNoEmit);
            InsertInstBefore(psState, psBlock, psLoad, psInst);
        }
        INST *psStore = CreateCopy(psState, psInst, &sDest, &sNew);
        SetBit(psStore->auFlag, INST_NOEMIT, bNoEmit);
        MoveDest(psState, psStore, 0, psInst, uDest);
        if (psStore->eOpcode == IMOV)
            psStore->u.psMov->uLiveBytes = 0xFu;
        SetDestFromArg(psState, psInst, uDest, &sNew);
        if (psOld != NULL)
            SetOldDest(psState, psInst, uDest, &sNew);
        InsertInstAfter(psState, psBlock, psStore, psAfter);
        psAfter = psStore;
    }
    if (asNew.size() > 1 && (psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
        MakeRegisterGroupFromArgs(psState, asNew.data(), (uint32_t)asNew.size(),
                                  REG_GROUP_PRI_MANDATORY, 0);
}

/* Whether the iteration writes one temporary that follows the previous iteration's in a group. */
static bool IsIterationGroupMember(COMPILER_STATE *psState, const INST *psPrev, const INST *psInst)
{
    if (g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_ITERATION || psInst->uDestCount != 1 ||
        psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return false;
    if (psPrev == NULL)
        return true;
    const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psInst->asDest[0].uNumber);
    return psGroup != NULL && psGroup->psPrev != NULL &&
           psGroup->psPrev->uRegister == psPrev->asDest[0].uNumber &&
           CanAppendIteration(psState, psPrev, psInst);
}

/* Runs of adjacent iterations that a combined iteration could replace write a group of
 * consecutive registers: their old values are split off as for any destination group. */
void SplitIterationGroupOldValues(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;) {
        if (!IsIterationGroupMember(psState, NULL, psInst)) {
            psInst = GetNextInst(psInst);
            continue;
        }
        std::vector<INST *> apsRun{psInst};
        INST *psNext = GetNextInst(psInst);
        while (psNext != NULL && IsIterationGroupMember(psState, apsRun.back(), psNext)) {
            apsRun.push_back(psNext);
            psNext = GetNextInst(psNext);
        }
        if (apsRun.size() > 1)
            for (INST *psMember : apsRun)
                SplitGroupOldValues(psState, psMember, 0, psMember->uDestCount);
        psInst = psNext;
    }
}

/* ---- Loop-carried multiply-add chains ---- */

namespace {

/* An unpredicated multiply-add into a temporary. */
bool IsChainCandidate(const INST *psInst)
{
    return psInst->eOpcode == IFOP && psInst->u.psFOP->eOp == FOP_OP_FMAD &&
           psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
           psInst->asDest[0].uType == QLU_REGTYPE_TEMP;
}

/* The instructions reading the temporary (as a source or old value), each once. */
std::vector<INST *> InstReaders(COMPILER_STATE *psState, const ARG *psTemp)
{
    std::vector<INST *> apsReaders;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psTemp->uType, psTemp->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (!UseDefIsUse(psUse) || UseDefOwnerKind(psUse->eType) != UseDefOwnerKind(DEF_TYPE_INST))
            continue;
        INST *psReader = psUse->u.psInst;
        if (std::find(apsReaders.begin(), apsReaders.end(), psReader) == apsReaders.end())
            apsReaders.push_back(psReader);
    }
    return apsReaders;
}

/* Reschedules the block so that each chain member is followed by its user where the dependencies
 * allow; returns the chain in order and whether it feeds a PHI. */
std::vector<INST *> ScheduleChain(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount,
                                  bool *pbFeedsPhi)
{
    std::vector<INST *> apsChain;
    DEP_STATE *psDepState = DGraph_Create(psState);
    DGraph_Build(psDepState, psBlock, NULL, false);
    RemoveAllInstsFromBlock(psState, psBlock);
    *pbFeedsPhi = false;
    for (uint32_t uPlaced = 0; uPlaced < uCount; uPlaced++) {
        INST *psBestCandidate = NULL;
        if (!apsChain.empty()) {
            const std::vector<INST *> apsUsers = InstReaders(psState, &apsChain.back()->asDest[0]);
            DEP_AVAILABLE_ITERATOR sIter;
            for (DGraph_AvailableIterator_Initialize(psDepState, &sIter, false, true);
                 psBestCandidate == NULL && DGraph_AvailableIterator_Continue(&sIter);
                 DGraph_AvailableIterator_Next(&sIter)) {
                INST *psAvailable = DGraph_AvailableIterator_Current(&sIter);
                if (std::find(apsUsers.begin(), apsUsers.end(), psAvailable) != apsUsers.end())
                    psBestCandidate = psAvailable;
            }
        }
        if (psBestCandidate == NULL)
            psBestCandidate = DGraph_GetFirstAvailableInst(psDepState);
        QLU_ASSERT(psState, psBestCandidate != NULL);
        DGraph_RemoveInst(psState, psDepState, psBestCandidate);
        AppendInst(psState, psBlock, psBestCandidate);
        if (!IsChainCandidate(psBestCandidate))
            continue;
        const std::vector<INST *> apsUsers = InstReaders(psState, &psBestCandidate->asDest[0]);
        if (apsUsers.size() > 2)
            continue;
        SetBit(psBestCandidate->auFlag, INST_LOCAL0, true);
        apsChain.push_back(psBestCandidate);
        for (INST *psUser : apsUsers)
            *pbFeedsPhi |= psUser->eOpcode == IPHI;
    }
    DGraph_Free(psState, &psDepState);
    return apsChain;
}

/* Whether a member's result is read only by the next two members of the chain, in its block. */
bool StaysInChain(COMPILER_STATE *psState, const std::vector<INST *> &apsChain, size_t uMember)
{
    for (INST *psReader : InstReaders(psState, &apsChain[uMember]->asDest[0])) {
        if (psReader->eOpcode == IPHI || psReader->psBlock != apsChain[uMember]->psBlock)
            return false;
        auto it = std::find(apsChain.begin(), apsChain.end(), psReader);
        if (it == apsChain.end() || (size_t)(it - apsChain.begin()) <= uMember ||
            (size_t)(it - apsChain.begin()) > uMember + 2)
            return false;
    }
    return true;
}

/* Every read of the member's result, and the member itself, use the internal register. */
void MoveMemberToInternalRegister(COMPILER_STATE *psState, INST *psMember, const ARG *psInternal)
{
    const ARG sOld = psMember->asDest[0];
    for (INST *psReader : InstReaders(psState, &sOld))
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psReader); uArg++)
            if (EqualArgs(&psReader->asArg[uArg], &sOld))
                SetSrcFromArg(psState, psReader, uArg, psInternal);
    SetDestFromArg(psState, psMember, 0, psInternal);
}

} // namespace

void KeepAccumulatorChainsInInternalRegisters(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                              ARG *asPair, bool *pbPairMade)
{
    uint32_t uTotal = 0, uMads = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (psInst->eOpcode == IPHI)
            continue;
        uTotal++;
        if (psInst->eOpcode == IFOP && psInst->u.psFOP->eOp == FOP_OP_FMAD)
            uMads++;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            if (GetHWRegisterType(psState, &psInst->asDest[uDest]).eType == QLU_REGTYPE_INTERNAL)
                return;
    }
    /* Only blocks of at least four instructions, four in five of them multiply-adds. */
    if (uTotal < 4 || (uTotal != uMads && uTotal / (uTotal - uMads) < 5))
        return;

    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    uint32_t uCount;
    INST **apsSaved = GetBlockInstArray(psState, psBlock, &uCount);
    bool bFeedsPhi;
    std::vector<INST *> apsChain = ScheduleChain(psState, psBlock, uCount, &bFeedsPhi);
    for (INST *psMember : apsChain)
        SetBit(psMember->auFlag, INST_LOCAL0, false);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;

    std::vector<INST *> apsKept;
    if (apsChain.size() >= 4 && bFeedsPhi)
        for (size_t uMember = 0; uMember < apsChain.size(); uMember++)
            if (StaysInChain(psState, apsChain, uMember))
                apsKept.push_back(apsChain[uMember]);
    if (apsKept.size() < 4) {
        /* Without a chain the new order has nothing to offer: the block keeps its own. */
        RestoreBlockOrder(psState, psBlock, apsSaved, uCount);
        PoolFree(psState, (void **)&apsSaved, (uCount > 0 ? uCount : 1) * (uint32_t)sizeof(INST *));
        return;
    }
    PoolFree(psState, (void **)&apsSaved, (uCount > 0 ? uCount : 1) * (uint32_t)sizeof(INST *));

    if (!*pbPairMade) {
        BindNewTempsToHwRegs(psState, QLU_REGTYPE_INTERNAL, 2, asPair);
        *pbPairMade = true;
    }
    /* The current register starts as internal register 1 with both halves free. */
    uint32_t uCurrent = 1;
    bool abHalfFree[2] = {true, true};
    for (INST *psMember : apsKept) {
        const FOP_PARAMS *psFop = psMember->u.psFOP;
        bool bTakeOther = true;
        if (psFop->eDestFormat == FLOAT_FMT_F16) {
            QLU_ASSERT(psState, psFop->uDestElement < 2);
            const ARG *psKept = &psMember->asArg[FOP_MASKDEST_SOURCE_IDX];
            if (psKept->uType != QLU_REGTYPE_UNUSEDSOURCE && EqualArgs(psKept, &asPair[uCurrent]) &&
                abHalfFree[psFop->uDestElement]) {
                bTakeOther = false;
                abHalfFree[0] = abHalfFree[1] = false;
            }
        } else {
            QLU_ASSERT(psState, psFop->eDestFormat == FLOAT_FMT_F32);
        }
        if (bTakeOther) {
            uCurrent ^= 1;
            const bool bF16 = psFop->eDestFormat == FLOAT_FMT_F16;
            abHalfFree[0] = bF16 && psFop->uDestElement == 1;
            abHalfFree[1] = bF16 && psFop->uDestElement == 0;
        }
        MoveMemberToInternalRegister(psState, psMember, &asPair[uCurrent]);
    }
}

/* ---- The preparation pass ---- */

namespace {

void CollectBlockInto(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvBlocks)
{
    ((std::vector<CODEBLOCK *> *)pvBlocks)->push_back(psBlock);
}

std::vector<CODEBLOCK *> ProgramBlocks(COMPILER_STATE *psState)
{
    std::vector<CODEBLOCK *> apsBlocks;
    ForEachBlockInProgram(psState, NULL, CollectBlockInto, false, &apsBlocks);
    return apsBlocks;
}

/* Functions pass their inputs and outputs in plain registers from here on. */
void DropFunctionArgumentLists(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (bool bInputs : {true, false}) {
            const uint32_t uCount = bInputs ? psFunc->sIn.uCount : psFunc->sOut.uCount;
            if (uCount == 0)
                continue;
            std::vector<uint8_t> abRemove(uCount, 1);
            RemoveFunctionArgs(psState, psFunc, bInputs, abRemove.data());
        }
    }
}

/* The first coalescing of the main programs, on a liveness pair of its own. */
void CoalesceMainPrograms(COMPILER_STATE *psState)
{
    LIVENESS_INFO asPair[2];
    memset(asPair, 0, sizeof(asPair));
    /* the first record in the view of converted code, as allocation's own pair */
    for (LIVENESS_INFO &sLiveness : asPair)
        ComputeLiveness(psState, &sLiveness, &sLiveness == &asPair[0], true);
    uint32_t aePrograms[2] = {PROGRAM_MAIN, PROGRAM_MAIN_SAMPLERATE};
    uint32_t uPrograms = (psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0 ? 2 : 1;
    for (uint32_t uIdx = 0; uIdx < uPrograms; uIdx++) {
        if (GetProgramFunction(psState, aePrograms[uIdx]) == NULL)
            continue;
        REGALLOC_STATE *psRegState = NULL;
        InitRegState(psState, &psRegState, aePrograms[uIdx], asPair);
        CoalesceProgramRegisters(psState, psRegState);
        FreeRegState(psState, &psRegState, true);
    }
    CleanupAllCFGs(psState);
    /* The arm flattening reads the same liveness; it is freed after it. */
    if (psState->uMaxALUInstsToFlatten != 0)
        FlattenShortArms(psState, &asPair[0]);
    for (LIVENESS_INFO &sLiveness : asPair)
        FreeLiveness(psState, &sLiveness);
}

} // namespace

/*
 * A conditional block's arm that holds at most one copy, and leads straight
 * on, is cheaper run under the condition's predicate than branched around.
 */
void FlattenShortArms(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        UpdateDominators(psState, psCfg);
        std::vector<CODEBLOCK *> apsBlocks;
        ForEachBlockInCFG(psState, psCfg, DomTreePostOrder, CollectBlockInto, false, &apsBlocks);
        std::reverse(apsBlocks.begin(), apsBlocks.end());
        bool bChanged = false;
        for (CODEBLOCK *psBlock : apsBlocks) {
            /* A group operation's branch goes the way the whole group's answer says, which
             * each instance's own predicate does not: its arms must stay branched to. */
            if (psBlock->eType != CBTYPE_COND ||
                psBlock->u.sCond.sPredSrc.uType != QLU_REGTYPE_PREDICATE ||
                psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE)
                continue;
            const ARG sPred = psBlock->u.sCond.sPredSrc;
            CODEBLOCK *psJoin = psBlock->sPostDom.psParent;
            for (uint32_t uSucc = 0; uSucc < 2; uSucc++) {
                CODEBLOCK *psArm = psBlock->asSuccs[uSucc].psDest;
                if (psArm == psCfg->psExit || psArm == psCfg->psEntry || psArm == psJoin ||
                    psArm->uNumPreds != 1 || psArm->eType != CBTYPE_UNCOND ||
                    (psBlock->bStatic && psArm->asSuccs[0].psDest != psJoin) ||
                    psArm->uInstCount >= 2)
                    continue;
                bool bMovable = true;
                for (INST *psInst = GetFirstInst(psArm); psInst != NULL;
                     psInst = GetNextInst(psInst))
                    bMovable = bMovable && psInst->eOpcode == IMOV && psInst->uDestCount == 1 &&
                               psInst->asDest[0].uType == QLU_REGTYPE_TEMP &&
                               psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
                               CanPredicate(psState, psInst->eOpcode);
                if (!bMovable || GetFirstInst(psArm) == NULL)
                    continue;
                INST *psNext;
                for (INST *psInst = GetFirstInst(psArm); psInst != NULL; psInst = psNext) {
                    psNext = GetNextInst(psInst);
                    const ARG sDest = psInst->asDest[0];
                    /* A value still live after the block keeps what it had when the arm is
                     * not taken. */
                    const BLOCK_LIVE_INOUT *psSets = FindBlockLiveInOut(psLiveness, psBlock);
                    if (psSets == NULL || LiveSet_CheckRegister(psState, &psSets->sLiveOut,
                                                                sDest.uType, sDest.uNumber, 0))
                        SetOldDest(psState, psInst, 0, &sDest);
                    RemoveInstFromBlock(psState, psArm, psInst);
                    SetInstPredicate(psState, psInst, &sPred, uSucc == 1);
                    AppendInst(psState, psBlock, psInst);
                }
                bChanged = true;
            }
        }
        if (bChanged)
            psCfg->bStructureChanged = true;
    }
}

/*
 * A coverage feedback in a block whose instances may diverge reads its
 * survival as a plain predicate. The discard sense (the flag the feedback
 * inhibition sets) is folded into a 1-or-0 value of the old predicate and
 * tested back into a new one, so the feedback itself no longer inverts
 * anything: the instance-disabling code that execution predication puts after
 * it reads the same condition with the plain sense.
 *
 * The new predicate takes the place of the feedback's predicate source rather
 * than predicating the instruction: a feedback cannot be encoded with an
 * execution predicate, only with its predicate source. The value is tested
 * back with an ordinary comparison against zero.
 */
/* The feedback reads no constant condition: a known one goes through a predicate move. */
void ReadKnownConditionFromPredicate(COMPILER_STATE *psState, INST *psFeedback, bool bValue)
{
    ARG sKnown;
    InitArg(&sKnown);
    sKnown.uType = QLU_REGTYPE_IMMEDIATE;
    sKnown.uNumber = bValue ? 1u : 0u;
    ARG sCond = MakeNewPredicateArg(psState);
    EmitInst1Src(psState, psFeedback->psBlock, psFeedback, psFeedback, IMOVPRED, &sCond, &sKnown);
    SetSrcFromArg(psState, psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, &sCond);
}

void PredicateFeedbackByDiscard(COMPILER_STATE *psState, INST *psFeedback)
{
    QLU_ASSERT(psState, g_psInstDesc[psFeedback->eOpcode].eType == QLU_INST_TYPE_ISPFEEDBACK);
    ISPFEEDBACK_PARAMS *psParams = psFeedback->u.psISPFeedback;
    QLU_ASSERT(psState, !psParams->bCoverage && !psParams->bDepth && !psParams->bStencil);
    const bool bInverted = psParams->bFlag5 != 0;
    psParams->bFlag5 = 0;

    const ARG sCond = psFeedback->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX];
    CODEBLOCK *psBlock = psFeedback->psBlock;
    ARG sSurvives;
    uint32_t uValue = 0;
    if (IsImmediateSrc(psState, &sCond, &uValue)) {
        ReadKnownConditionFromPredicate(psState, psFeedback, (uValue != 0) != bInverted);
        return;
    }
    QLU_ASSERT(psState, sCond.uType == QLU_REGTYPE_PREDICATE);
    ARG sOne, sZero;
    MakeSpecialConstArg(psState, 1, &sOne);
    MakeSpecialConstArg(psState, 0, &sZero);
    ARG sValue = MakeNewTempArg(psState);
    EmitInst3Src(psState, psBlock, psFeedback, psFeedback, ICPS, &sValue,
                 bInverted ? &sZero : &sOne, bInverted ? &sOne : &sZero, &sCond);
    EmitTestToNewPredicate(psState, psBlock, psFeedback, psFeedback, &sSurvives, IUCOMP32,
                           TEST_TYPE_NEQ, &sValue, &sZero);
    SetSrcFromArg(psState, psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, &sSurvives);
}

void PredicateDivergentFeedbacks(COMPILER_STATE *psState)
{
    for (INST *psFeedback : InstsWithOpcode(psState, IISPCFB)) {
        QLU_ASSERT(psState, psFeedback->sPredSrc.uType == QLU_REGTYPE_DUMMY);
        uint32_t uValue = 0;
        if (!psFeedback->psBlock->bUniformPred)
            PredicateFeedbackByDiscard(psState, psFeedback);
        else if (IsImmediateSrc(psState, &psFeedback->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX],
                                &uValue))
            /* A discard on a known condition (an unconditional demote) where all instances run
             * together: its inversion flag stays with the feedback. */
            ReadKnownConditionFromPredicate(psState, psFeedback, uValue != 0);
    }
}

/*
 * A destination that keeps the bytes it does not write (a predicated or partial write) must be
 * allocated the register of its old value, and nothing in the allocator joins the two: out of
 * SSA form the old value is copied into the destination's own register first, and the
 * instruction keeps that register. Where the old value dies at the write, coalescing removes the
 * copy again. An old value that no temporary holds (an immediate, a hardware constant or a shared
 * register, which constant folding leaves there) is copied the same way, since no colour can make
 * the destination that value. A destination bound to a hardware register is left as it is.
 */
static bool IsCopiedOldValueType(uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_IMMEDIATE ||
           uType == QLU_REGTYPE_SPECIAL_CONSTANT || uType == QLU_REGTYPE_SHARED;
}

void TieOldValuesToDestinations(COMPILER_STATE *psState)
{
    for (CODEBLOCK *psBlock : ProgramBlocks(psState))
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            if (psInst->apsOldDest == NULL)
                continue;
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG *psOld = psInst->apsOldDest[uDest];
                const ARG sDest = psInst->asDest[uDest];
                if (psOld == NULL || !IsCopiedOldValueType(psOld->uType) ||
                    sDest.uType != QLU_REGTYPE_TEMP || EqualArgs(psOld, &sDest) ||
                    GetHWRegisterType(psState, &sDest).eType != QLU_REGTYPE_TEMP)
                    continue;
                const ARG sOld = *psOld;
                if (sOld.uType == QLU_REGTYPE_TEMP) {
                    INST *psCopy = CreateCopy(psState, psInst, &sDest, &sOld);
                    psCopy->u.psMov->uLiveBytes = GetLiveBytesInDest(psState, psInst, uDest);
                    InsertInstBefore(psState, psBlock, psCopy, psInst);
                } else {
                    /* A move its unit can read the value with (an immediate no slot takes is
                     * loaded). */
                    EmitSrcBankMove(psState, psBlock, psInst, psInst, &sDest, &sOld);
                }
                SetOldDest(psState, psInst, uDest, &sDest);
            }
        }
}

void PrepareForRegisterAllocation(COMPILER_STATE *psState)
{
    /* 1. Feedbacks no longer chain through a register. */
    for (INST *psFeedback : InstsWithOpcode(psState, IISPCFB)) {
        SetSrcUnused(psState, psFeedback, ISPFEEDBACK_CFBORDER_ARGINDEX);
        SetDestUnused(psState, psFeedback, ISPFEEDBACK_CFBORDER_DESTINDEX);
    }
    ProcessUnusedDestWorkList(psState);

    /* 2, 3. Loop-carried multiply-add chains in the internal registers. */
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    ARG asPair[2];
    bool bPairMade = false;
    for (CODEBLOCK *psBlock : ProgramBlocks(psState))
        KeepAccumulatorChainsInInternalRegisters(psState, psBlock, asPair, &bPairMade);

    /* 4, 5. Calls pass their arguments in registers. */
    for (INST *psCall : InstsWithOpcode(psState, ICALL))
        LowerCallToMoves(psState, psCall, NULL);
    CleanupAllCFGs(psState);
    DropFunctionArgumentLists(psState);

    /* 6 to 10. Operands tied to special or shared registers. */
    SplitLinkedOperands(psState, IFOP);
    SplitLinkedOperands(psState, IPCKF16F32);
    for (INST *psDot : InstsWithOpcode(psState, IDOT_INTRIN))
        ExpandDotIntrinsic(psState, psDot);
    for (INST *psDot : InstsWithOpcode(psState, IDOTF16_M2K4N4_ACCF32))
        ExpandInterleavedDotF16(psState, psDot);
    SplitDiagonalQuadSwaps(psState);
    for (CODEBLOCK *psBlock : ProgramBlocks(psState))
        SplitIterationGroupOldValues(psState, psBlock);
    SplitLinkedOperands(psState, IIDXLOAD);
    SplitLinkedOperands(psState, IIDXSTORE);
    SplitLinkedOperands(psState, IDXRW_MOVE_LOAD);

    /* 11 to 17. Out of SSA form, and the first coalescing. */
    LeaveSSAForm(psState);
    TieOldValuesToDestinations(psState);
    CleanupAllCFGs(psState);
    CoalesceMainPrograms(psState);

    /* 18, 19. */
    PredicateDivergentFeedbacks(psState);
    ApplyBRN71237Workaround(psState);

    /* 20. */
    ApplyExecutionPredication(psState);
    CleanupAllCFGs(psState);
    ComputeLoopInfoForAllFunctions(psState);
    ConvertLoopBranches(psState);
}

/*
 * The pipeline keeps a step for the constants of iterations after the memory
 * atomics' workaround, but no part of the back end has anything to prepare
 * there: iterations read their coefficient registers directly, and those
 * whose sources are not plane coefficients become plane arithmetic in the
 * instruction-selection table. The step changes nothing.
 */
void PrepareIterationConstants(COMPILER_STATE *)
{
}
