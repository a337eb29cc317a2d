/*
 * Vertex-output writes. Until here a vertex-producing program's outputs are
 * temporaries bound to the vertex-output registers at the program's end (or a
 * register array, when the program indexes them). The hardware writes
 * outputs with explicit instructions, and the sooner an output is written
 * the more the write overlaps the rest of the program: each output is
 * written right after the instruction that computes its final value, or,
 * where that value is a PHI of values from several paths, once on each
 * path. Values computed inside loops are written once, at the end. A
 * geometry program writes the outputs of each vertex just before its emit.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "frontend/icvt.h"
#include "instsupport.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

/* The hardware register type of the vertex outputs. */
const uint32_t QLU_REGTYPE_VERTEX_OUTPUT_HW = 7u;
/* Block states of the placement of one output's writes. */
const uint32_t UVSW_BLOCKSTATE_UNUSED = 0xFFFFFFFFu;
const uint32_t UVSW_BLOCKSTATE_NONTEMP = 0xFFFFFFFEu;

bool IsPredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_PREDICATE;
}

bool HasOldDest(const INST *psInst, uint32_t uDestIdx)
{
    return psInst->apsOldDest != NULL && psInst->apsOldDest[uDestIdx] != NULL;
}

ARG ArrayElement(COMPILER_STATE *psState, uint32_t uArray, uint32_t uOffset)
{
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = uOffset;
    return sElement;
}

/* The output state of the compile's vertex stage. */
struct UVSW_CONTEXT {
    COMPILER_STATE *psState;
    FUNC *psLast;
    uint32_t uOutArray;
    std::vector<uint32_t> auBlockState;
    /* Per block claimed by the output: the temporary whose value is the output there. Two
     * values of one output may be defined on one path, and a write placed for one does not
     * write the other. */
    std::vector<uint32_t> auBlockValue;
    // Set by the first PHI-valued output, so that a program without one keeps its blocks unsplit
    // and one with several splits them once.
    bool bCfgPrepared;
};

/* The defining instruction of a temporary and the destination it writes, or NULL;
 * *pbDefined says whether anything defines it. */
INST *TempDefInst(COMPILER_STATE *psState, uint32_t uTemp, bool *pbDefined, bool *pbByInst,
                  uint32_t *puDestIdx = NULL)
{
    // NULL comes back both for an undefined temporary and for one defined by something other than
    // an instruction, so callers must read the flags. *puDestIdx stays untouched unless an
    // instruction defines the temporary; callers preset it.
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
    USEDEF *psDef = psChain != NULL ? UseDefChainDefinition(psChain) : NULL;
    *pbDefined = psDef != NULL;
    *pbByInst = *pbDefined && psDef->eType == DEF_TYPE_INST;
    if (puDestIdx != NULL && *pbByInst)
        *puDestIdx = psDef->uLocation;
    return *pbByInst ? psDef->u.psInst : NULL;
}

// Splits edges until each predecessor of a merge block has that block as its only successor, the
// condition PlaceVertexOutputWritesForPhi asserts. Example: A branches to B and C, and B also runs
// into C. A write at the end of A for C's PHI would run on the way to B too, so the edge from A to
// C gets a block of its own.
void PrepareCfgForPhiPlacement(UVSW_CONTEXT *psCtx)
{
    COMPILER_STATE *psState = psCtx->psState;
    CFG *psCfg = &psCtx->psLast->sCfg;
    CleanupCFG(psState, psCfg, NULL, NULL);
    // SplitEdge adds blocks, so the walk uses a copy of the list taken beforehand.
    std::vector<CODEBLOCK *> apsBlocks(psCfg->apsAllBlocks,
                                       psCfg->apsAllBlocks + psCfg->uNumBlocks);
    for (CODEBLOCK *psBlock : apsBlocks) {
        // EmitVertexOutputWrite moves a write aimed at a call block into the block's successor.
        // Splitting the edge gives the call a successor no other path enters, so the moved write
        // runs after this call only.
        if (BlockIsCallOrSpecial(psState, psBlock)) {
            QLU_ASSERT(psState, psBlock->uNumSuccs == 1);
            SplitEdge(psState, psBlock->asSuccs[0].psDest, psBlock->asSuccs[0].uDestIdx);
            continue;
        }
        if (psBlock->uNumSuccs < 2)
            continue;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
            if (psSucc->uNumPreds > 1)
                SplitEdge(psState, psSucc, psBlock->asSuccs[uSucc].uDestIdx);
        }
    }
    UpdateDominators(psState, psCfg);
    ComputeLoopInfo(psState, psCfg);
    psCtx->bCfgPrepared = true;
}

/* Marks the blocks on the dominator-tree path from psFrom up to psTo with uTemp, as holding
 * temporary uValue; false, with nothing marked, when one of them is claimed by another output
 * or by another value of this one. */
bool MarkDominatorPath(UVSW_CONTEXT *psCtx, CODEBLOCK *psFrom, CODEBLOCK *psTo, uint32_t uTemp,
                       uint32_t uValue)
{
    COMPILER_STATE *psState = psCtx->psState;
    // This first climb only checks, so a refusal leaves no half-marked path. psTo must dominate
    // psFrom, or the climb runs off the tree's root into the assert.
    for (CODEBLOCK *psBlock = psFrom;; psBlock = psBlock->sDom.psParent) {
        QLU_ASSERT(psState, psBlock != NULL);
        uint32_t uState = psCtx->auBlockState[psBlock->uIdx];
        // A block already held for the same value is accepted: two PHI arguments carrying one
        // temporary may share the upper part of their paths.
        if (uState != UVSW_BLOCKSTATE_UNUSED &&
            (uState != uTemp || psCtx->auBlockValue[psBlock->uIdx] != uValue))
            return false;
        if (psBlock == psTo)
            break;
    }
    for (CODEBLOCK *psBlock = psFrom;; psBlock = psBlock->sDom.psParent) {
        psCtx->auBlockState[psBlock->uIdx] = uTemp;
        psCtx->auBlockValue[psBlock->uIdx] = uValue;
        if (psBlock == psTo)
            break;
    }
    return true;
}

void PlaceVertexOutputWritesForPhi(UVSW_CONTEXT *psCtx, INST *psPhi, uint32_t uElement,
                                   uint32_t uTemp);

/* The write of a value computed by psDef, placed right after it. */
void PlaceWriteForDef(UVSW_CONTEXT *psCtx, INST *psDef, uint32_t uDestIdx, uint32_t uElement,
                      uint32_t uTemp)
{
    COMPILER_STATE *psState = psCtx->psState;
    // A PHI gets no write of its own; its arguments do, on their paths. uTemp stays that of the
    // output, so the claims of nested PHIs count as the same output's.
    if (psDef->eOpcode == IPHI) {
        PlaceVertexOutputWritesForPhi(psCtx, psDef, uElement, uTemp);
    } else if (psDef->eOpcode == ICALL) {
        CODEBLOCK *psDefInstBlock = psDef->psBlock;
        QLU_ASSERT(psState, psDefInstBlock->eType == CBTYPE_UNCOND);
        QLU_ASSERT(psState, psDefInstBlock->uNumSuccs == 1);
        // The write of a call's result goes into the call block's sole successor, after the first
        // instruction there, or at the head when that block is empty.
        CODEBLOCK *psSucc = psDefInstBlock->asSuccs[0].psDest;
        ARG sValue = psDef->asDest[uDestIdx];
        EmitVertexOutputWrite(psState, psSucc, GetFirstInst(psSucc), &sValue, psCtx->uOutArray,
                              uElement, NULL);
    } else {
        EmitVertexOutputWriteAfterDef(psState, psDef, uDestIdx, psCtx->uOutArray, uElement);
    }
}

void PlaceVertexOutputWritesForPhi(UVSW_CONTEXT *psCtx, INST *psPhi, uint32_t uElement,
                                   uint32_t uTemp)
{
    // Argument i is the value arriving from predecessor i. It is written after its definition when
    // the dominator path from the predecessor up to there can be claimed, and at the end of the
    // predecessor otherwise. Example: t5 and t6 are computed in A, which branches to B and C, and
    // the PHI takes t5 from B and t6 from C. B and A are claimed for t5, written after its
    // definition; t6 finds A taken and is written at the end of C, after t5's write, so each path
    // ends with its own value.
    COMPILER_STATE *psState = psCtx->psState;
    CODEBLOCK *psBlock = psPhi->psBlock;
    QLU_ASSERT(psState, GetArgumentCount(psPhi) == psBlock->uNumPreds);
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        CODEBLOCK *psPredBlock = psBlock->asPreds[uPred].psDest;
        QLU_ASSERT(psState, psPredBlock->uNumSuccs == 1);
        ARG sArg = psPhi->asArg[uPred];
        // An undefined value leaves the output unwritten on this path; so does a temporary without
        // a definition, below.
        if (sArg.uType == QLU_REGTYPE_UNINITIALIZED)
            continue;
        if (sArg.uType == QLU_REGTYPE_TEMP) {
            bool bDefined, bByInst;
            uint32_t uDestIdx = 0;
            INST *psDefInst = TempDefInst(psState, sArg.uNumber, &bDefined, &bByInst, &uDestIdx);
            if (!bDefined)
                continue;
            if (bByInst) {
                CODEBLOCK *psDefBlock = psDefInst->psBlock;
                if (psDefBlock->psOwner->psFunc == psCtx->psLast) {
                    // Read before MarkDominatorPath, which sets the very state tested. If the
                    // defining block is already held for this value, its write was placed for an
                    // earlier argument: for PHI(t5, t5) the second argument only claims its own
                    // path.
                    bool bWasMarked = psCtx->auBlockState[psDefBlock->uIdx] == uTemp &&
                                      psCtx->auBlockValue[psDefBlock->uIdx] == sArg.uNumber;
                    if (MarkDominatorPath(psCtx, psPredBlock, psDefBlock, uTemp, sArg.uNumber)) {
                        if (!bWasMarked) {
                            PlaceWriteForDef(psCtx, psDefInst,
                                             psDefInst->eOpcode == IPHI ? 0 : uDestIdx, uElement,
                                             uTemp);
                        }
                        continue;
                    }
                } else {
                    QLU_ASSERT(psState, psDefBlock->psOwner->psFunc == psState->psSecAttrProg);
                }
            }
        }
        /* Written at the end of the predecessor, which nothing else may claim. */
        QLU_ASSERT(psState, psCtx->auBlockState[psPredBlock->uIdx] == UVSW_BLOCKSTATE_UNUSED);
        psCtx->auBlockState[psPredBlock->uIdx] =
            sArg.uType == QLU_REGTYPE_TEMP ? uTemp : UVSW_BLOCKSTATE_NONTEMP;
        psCtx->auBlockValue[psPredBlock->uIdx] =
            sArg.uType == QLU_REGTYPE_TEMP ? sArg.uNumber : UVSW_BLOCKSTATE_NONTEMP;
        EmitVertexOutputWrite(psState, psPredBlock, GetLastInst(psPredBlock), &sArg,
                              psCtx->uOutArray, uElement, NULL);
    }
}

/* Outputs held in temporaries: one write per output where its value is final. */
void ConvertTempOutputs(UVSW_CONTEXT *psCtx, FIXED_REG *psVSOut, uint32_t uNumOutputs)
{
    COMPILER_STATE *psState = psCtx->psState;
    QLU_ASSERT(psState, psVSOut->uConsecutiveRegsCount == uNumOutputs);
    QLU_ASSERT(psState, psVSOut->uVRegType == QLU_REGTYPE_TEMP);
    CFG *psCfg = &psCtx->psLast->sCfg;
    for (uint32_t uOutput = 0; uOutput < uNumOutputs; uOutput++) {
        uint32_t uTemp = psVSOut->auVRegNum[uOutput];
        USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, uTemp);
        QLU_ASSERT(psState, psChain != NULL);
        USEDEF *psDef = UseDefChainDefinition(psChain);
        ARG sTemp = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
        if (psDef == NULL)
            continue;
        // A value defined by something other than an instruction is there from the start, so its
        // write goes to the head of the entry block: the NULL insertion point means prepend.
        if (psDef->eType != DEF_TYPE_INST) {
            CODEBLOCK *psEntry = psCfg->psEntry;
            EmitVertexOutputWrite(psState, psEntry, NULL, &sTemp, psCtx->uOutArray, uOutput, NULL);
            continue;
        }
        INST *psDefInst = psDef->u.psInst;
        if (psDefInst->eOpcode == IUNINIT)
            continue;
        // A write inside a loop would repeat on each iteration, and psSecAttrProg is another
        // function, so both kinds are written at the end of the exit block, reading the output's
        // own temporary.
        if (psDefInst->psBlock->psOwner->psFunc == psState->psSecAttrProg ||
            IsDefInLoop(psState, psDefInst)) {
            CODEBLOCK *psExit = psCfg->psExit;
            EmitVertexOutputWrite(psState, psExit, GetLastInst(psExit), &sTemp, psCtx->uOutArray,
                                  uOutput, NULL);
            continue;
        }
        QLU_ASSERT(psState, psDefInst->psBlock->psOwner->psFunc == psState->psMainLastFragment);
        if (psDefInst->eOpcode != IPHI) {
            EmitVertexOutputWriteAfterDef(psState, psDefInst, psDef->uLocation, psCtx->uOutArray,
                                          uOutput);
            continue;
        }
        if (!psCtx->bCfgPrepared)
            PrepareCfgForPhiPlacement(psCtx);
        // Counted after the splits, as the states are indexed by block uIdx. The assert at the end
        // checks that placement itself added no block, which would leave these vectors too short.
        uint32_t uNumBlocks = psCfg->uNumBlocks;
        psCtx->auBlockState.assign(uNumBlocks, UVSW_BLOCKSTATE_UNUSED);
        psCtx->auBlockValue.assign(uNumBlocks, UVSW_BLOCKSTATE_UNUSED);
        // The blocks from the PHI down to the exit already hold the finished output. Claiming them
        // first keeps any argument's path from running through them; it must succeed, as all
        // states were just reset.
        bool bRet = MarkDominatorPath(psCtx, psCfg->psExit, psDefInst->psBlock, uTemp, uTemp);
        QLU_ASSERT(psState, bRet);
        PlaceVertexOutputWritesForPhi(psCtx, psDefInst, uOutput, uTemp);
        QLU_ASSERT(psState, uNumBlocks == psState->psMainLastFragment->sCfg.uNumBlocks);
    }
}

/* Outputs held in a register array: each definition is followed by its write; reads go to a
 * shadow array when the program reads its outputs back. */
void ConvertArrayOutputs(UVSW_CONTEXT *psCtx, uint32_t uArray, uint32_t uNumOutputs)
{
    COMPILER_STATE *psState = psCtx->psState;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_REGARRAY, uArray);
    // The loop below edits the array's chain while converting, so the records are gathered before
    // any change.
    std::vector<USEDEF *> apsRecords;
    bool bWriteOnly = true;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        apsRecords.push_back(psUse);
        bool bEmitSource = psUse->eType == USE_TYPE_SRC && UseDefGetInst(psUse)->eOpcode == IEMIT;
        // Fixed-register uses, definitions and emit sources do not read the output back. Anything
        // else does, an old destination included, and calls for the shadow array.
        if (!bEmitSource && psUse->eType != USE_TYPE_FIXEDREG && psUse->eType != DEF_TYPE_INST)
            bWriteOnly = false;
    }
    uint32_t uShadow =
        bWriteOnly ? QLU_UNDEF
                   : AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, uNumOutputs);
    for (USEDEF *psUse : apsRecords) {
        if (psUse->eType == USE_TYPE_FIXEDREG)
            continue;
        QLU_ASSERT(psState, UseDefOwnerKind(psUse->eType) == USEDEF_OWNER_INST);
        INST *psInst = UseDefGetInst(psUse);
        if (psInst->eOpcode == IUVSW_WRITE || psInst->eOpcode == IEMIT)
            continue;
        if (psUse->eType == DEF_TYPE_INST) {
            ARG *psOrigDest = &psInst->asDest[psUse->uLocation];
            QLU_ASSERT(psState, psOrigDest->uType == QLU_REGTYPE_REGARRAY);
            QLU_ASSERT(psState, psOrigDest->uNumber == uArray);
            uint32_t uOffset = psOrigDest->uArrayOffset;
            // Such an indexed store becomes an indexed output write: source 0 is the value, source
            // 1 the index, and the destination's offset the constant part, so offset 2 with index
            // t7 writes element t7 + 2. The store itself is dropped, or redirected to the shadow
            // when outputs are read back.
            if (psInst->eOpcode == IIDXSTORE &&
                psInst->u.psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_NONE &&
                psInst->u.psIdxRW->eTestOperation == ISA_MOV_TST_OP_ECOUNT &&
                psUse->uLocation == 0) {
                ARG sValue = psInst->asArg[0], sIndex = psInst->asArg[1];
                EmitVertexOutputWrite(psState, psInst->psBlock, psInst, &sValue, psCtx->uOutArray,
                                      uOffset, &sIndex);
                if (bWriteOnly) {
                    RemoveAndFreeInst(psState, psInst);
                } else {
                    ARG sShadow = ArrayElement(psState, uShadow, uOffset);
                    SetDestFromArg(psState, psInst, 0, &sShadow);
                }
                continue;
            }
            ARG sNew =
                bWriteOnly ? MakeNewTempArg(psState) : ArrayElement(psState, uShadow, uOffset);
            SetDestFromArg(psState, psInst, psUse->uLocation, &sNew);
            EmitVertexOutputWrite(psState, psInst->psBlock, psInst, &sNew, psCtx->uOutArray,
                                  uOffset, NULL);
            continue;
        }
        QLU_ASSERT(psState, psUse->eType >= USE_TYPE_FIRST && psUse->eType <= USE_TYPE_LAST);
        ARG *psArg = UseDefGetArg(psState, psUse);
        // Only a use that made bWriteOnly false gets this far, so uShadow is a real array here,
        // not QLU_UNDEF.
        ARG sShadow = ArrayElement(psState, uShadow, psArg->uArrayOffset);
        if (psUse->eType == USE_TYPE_SRC)
            SetSrcFromArg(psState, psInst, psUse->uLocation, &sShadow);
        else if (psUse->eType == USE_TYPE_OLDDEST)
            SetOldDest(psState, psInst, psUse->uLocation, &sShadow);
    }
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY)
        SetEmitOutputArray(psState, psCtx->uOutArray);
    // uOutArray is this same array, so the writes already name it; retyping it with base 0 makes
    // element n output register n.
    VEC_ARRAY_REG *psOld = psState->apsVecArrayReg[uArray];
    psOld->uRegType = QLU_REGTYPE_VERTEX_OUTPUT_HW;
    psOld->uBaseReg = 0;
}

} // namespace

// Builds one IUVSW_WRITE with the value as source 0 and the offset as source 1. A NULL
// psInsertAfterInst means the head of psInsertBlock. The write is returned so that callers can add
// a predicate or set its flag word.
INST *EmitVertexOutputWrite(COMPILER_STATE *psState, CODEBLOCK *psInsertBlock,
                            INST *psInsertAfterInst, const ARG *psValue, uint32_t uOutArray,
                            uint32_t uConstOffset, const ARG *psComputedOffset)
{
    if (psInsertAfterInst != NULL)
        QLU_ASSERT(psState, psInsertAfterInst->psBlock == psInsertBlock);
    if (BlockIsCallOrSpecial(psState, psInsertBlock)) {
        QLU_ASSERT(psState, psInsertBlock->eType == CBTYPE_UNCOND);
        QLU_ASSERT(psState, psInsertBlock->uNumSuccs == 1);
        psInsertBlock = psInsertBlock->asSuccs[0].psDest;
        psInsertAfterInst = NULL;
    }
    INST *psWrite = AllocInst(psState, psInsertAfterInst);
    SetOpcodeAndDestCount(psState, psWrite, IUVSW_WRITE, 1);
    SetSrcFromArg(psState, psWrite, 0, psValue);
    if (psComputedOffset == NULL) {
        ARG sElement = ArrayElement(psState, uOutArray, uConstOffset);
        SetDestFromArg(psState, psWrite, 0, &sElement);
        SetSrc(psState, psWrite, 1, QLU_REGTYPE_IMMEDIATE, uConstOffset);
    } else {
        // With a computed offset the element is unknown here, so the destination names element 0
        // whatever the offset; source 1 alone selects the element.
        ARG sWhole = ArrayElement(psState, uOutArray, 0);
        SetDestFromArg(psState, psWrite, 0, &sWhole);
        if (uConstOffset == 0) {
            SetSrcFromArg(psState, psWrite, 1, psComputedOffset);
        } else {
            // Both offsets are added first: constant 3 and index t7 give t9 = t7 + 3, and t9
            // becomes source 1.
            ARG sOffset = MakeNewTempArg(psState),
                sConst = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uConstOffset);
            INST *psAdd = AllocInst(psState, psInsertAfterInst);
            SetOpcodeAndDestCount(psState, psAdd, IUADD16, 1);
            SetDestFromArg(psState, psAdd, 0, &sOffset);
            SetSrcFromArg(psState, psAdd, 0, psComputedOffset);
            SetSrcFromArg(psState, psAdd, 1, &sConst);
            if (psInsertAfterInst != NULL)
                InsertInstAfter(psState, psInsertBlock, psAdd, psInsertAfterInst);
            else
                PrependInst(psState, psInsertBlock, psAdd);
            // The write must follow the addition it reads, so the addition becomes the insertion
            // point; a NULL point would prepend the write ahead of it.
            psInsertAfterInst = psAdd;
            SetSrcFromArg(psState, psWrite, 1, &sOffset);
        }
    }
    psWrite->u.psFlagWord->uWord = 0;
    if (psInsertAfterInst != NULL)
        InsertInstAfter(psState, psInsertBlock, psWrite, psInsertAfterInst);
    else
        PrependInst(psState, psInsertBlock, psWrite);
    return psWrite;
}

INST *EmitVertexOutputWriteAfterDef(COMPILER_STATE *psState, INST *psDefInst, uint32_t uDefDestIdx,
                                    uint32_t uOutArray, uint32_t uElement)
{
    QLU_ASSERT(psState, psDefInst->eOpcode != IIDXSTORE);
    QLU_ASSERT(psState, uDefDestIdx < psDefInst->uDestCount);
    ARG sValue = psDefInst->asDest[uDefDestIdx];
    // A move's source can be written directly, which leaves the move itself free to die. A
    // predicated move with an old destination yields either its source or the old value, so there
    // the destination has to be read.
    if (psDefInst->eOpcode == IMOV &&
        (!IsPredicated(psDefInst) || !HasOldDest(psDefInst, uDefDestIdx))) {
        QLU_ASSERT(psState, uDefDestIdx == 0);
        sValue = psDefInst->asArg[0];
    }
    INST *psWrite = EmitVertexOutputWrite(psState, psDefInst->psBlock, psDefInst, &sValue,
                                          uOutArray, uElement, NULL);
    // Example: a move of t3 to t8 under p with no old destination becomes a write of t3 under p.
    // With an old destination, t8 is defined either way and the write runs unconditionally.
    if (IsPredicated(psDefInst) && !HasOldDest(psDefInst, uDefDestIdx))
        CopyInstPredicate(psState, psWrite, psDefInst);
    return psWrite;
}

// A PHI outside every loop still counts when an argument, followed through further PHIs, is
// defined inside one, because ConvertTempOutputs could otherwise place a write in that loop.
bool IsDefInLoop(COMPILER_STATE *psState, INST *psInst)
{
    if (GetLoopNestingDepth(psState, psInst->psBlock) > 0)
        return true;
    if (psInst->eOpcode != IPHI)
        return false;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_CHAIN *psTempUseDefChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psArg->uNumber);
        QLU_ASSERT(psState, psTempUseDefChain != NULL);
        USEDEF *psDef = UseDefChainDefinition(psTempUseDefChain);
        if (psDef != NULL && psDef->eType == DEF_TYPE_INST && psDef->u.psInst != psInst &&
            IsDefInLoop(psState, psDef->u.psInst))
            return true;
    }
    return false;
}

/* The program's emits, gathered first since converting them changes the blocks. */
static std::vector<INST *> CollectEmits(COMPILER_STATE *psState)
{
    std::vector<INST *> apsEmits;
    ForEachInstInProgram(
        psState,
        [](COMPILER_STATE *, INST *psInst, void *pv) {
            if (psInst->eOpcode == IEMIT)
                static_cast<std::vector<INST *> *>(pv)->push_back(psInst);
        },
        &apsEmits);
    return apsEmits;
}

// Gives each emit all output elements as sources and as destinations. As sources they make the
// writes before the emit used; as destinations they make the emit a redefinition, separating one
// vertex's writes from the next's. The old sources are overwritten, so
// ConvertGeometryShaderOutputs reads them before calling this.
void SetEmitOutputArray(COMPILER_STATE *psState, uint32_t uOutArray)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY);
    uint32_t uNumOutputs = psState->sShader.psVS->uVertexShaderOutputRegCount;
    std::vector<INST *> apsEmits = CollectEmits(psState);
    for (INST *psEmit : apsEmits) {
        SetArgumentCount(psState, psEmit, uNumOutputs);
        SetDestCount(psState, psEmit, uNumOutputs);
        for (uint32_t uOutput = 0; uOutput < uNumOutputs; uOutput++) {
            ARG sElement = ArrayElement(psState, uOutArray, uOutput);
            SetSrcFromArg(psState, psEmit, uOutput, &sElement);
            SetDestFromArg(psState, psEmit, uOutput, &sElement);
        }
    }
}

void ConvertVertexShaderOutputs(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    FIXED_REG *psVSOut = psVS->psVSOut;
    // Nothing to convert without outputs bound to the hardware output type. The pointer is also
    // cleared at the end, so a repeated call stops here.
    if (psVSOut == NULL || psVSOut->sPReg.uType != QLU_REGTYPE_VERTEX_OUTPUT_HW)
        return;
    uint32_t uNumOutputs = psVS->uVertexShaderOutputRegCount;
    UVSW_CONTEXT sCtx;
    sCtx.psState = psState;
    sCtx.psLast = psState->psMainLastFragment;
    sCtx.bCfgPrepared = false;
    if (psVS->uOutputRegArrayIdx == QLU_UNDEF) {
        sCtx.uOutArray = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_OUTPUT, 0,
                                        QLU_REGTYPE_VERTEX_OUTPUT_HW, uNumOutputs);
        ConvertTempOutputs(&sCtx, psVSOut, uNumOutputs);
    } else {
        QLU_ASSERT(psState, psVSOut->uRegArrayIdx == psVS->uOutputRegArrayIdx);
        sCtx.uOutArray = psVS->uOutputRegArrayIdx;
        ConvertArrayOutputs(&sCtx, psVS->uOutputRegArrayIdx, uNumOutputs);
    }
    CleanupCFG(psState, &psState->psMainLastFragment->sCfg, NULL, NULL);
    // The fixed register is a use of the output temporaries, so it has to go before the work list
    // runs: only then can moves whose source was written directly be found unused and removed.
    FreeFixedReg(psState, psVSOut);
    psVS->psVSOut = NULL;
    ProcessUnusedDestWorkList(psState);
}

void ConvertGeometryShaderOutputs(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    uint32_t uNumOutputs = psVS->uVertexShaderOutputRegCount;
    uint32_t uVSOutRegArray = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_OUTPUT, 0,
                                             QLU_REGTYPE_VERTEX_OUTPUT_HW, uNumOutputs);
    QLU_ASSERT(psState, uVSOutRegArray < psState->uNumVecArrayRegs);
    std::vector<INST *> apsEmits = CollectEmits(psState);
    for (INST *psEmit : apsEmits) {
        uint32_t eOperation = psEmit->u.psEmit->eOperation;
        if (eOperation == EMIT_OPERATION_CUT)
            continue;
        QLU_ASSERT(psState,
                   eOperation == EMIT_OPERATION_EMIT || eOperation == EMIT_OPERATION_EMIT_THEN_CUT);
        uint32_t uArgCount = GetArgumentCount(psEmit);
        QLU_ASSERT(psState, uArgCount >= 1);
        QLU_ASSERT(psState, uArgCount <= uNumOutputs + 1);
        /* The emit before this one in its block: outputs defined before it belong to the
         * vertex it emitted as well. */
        INST *psEarlierEmit = NULL;
        for (INST *ps = GetPrevInst(psEmit); ps != NULL && psEarlierEmit == NULL;
             ps = GetPrevInst(ps))
            if (ps->eOpcode == IEMIT)
                psEarlierEmit = ps;
        // Source 0 is not an output: source n carries output n - 1, hence the limit of uNumOutputs
        // + 1 sources.
        for (uint32_t uArg = 1; uArg < uArgCount; uArg++) {
            ARG sArg = psEmit->asArg[uArg];
            if (sArg.uType == QLU_REGTYPE_UNINITIALIZED)
                continue;
            // By default the write stands directly before the emit. Looking the predecessor up for
            // each source puts it after the writes already placed there; NULL, for an emit that
            // starts its block, means the head.
            INST *psInsertAfter = GetPrevInst(psEmit);
            if (sArg.uType == QLU_REGTYPE_TEMP) {
                bool bDefined, bByInst;
                INST *psDefInst = TempDefInst(psState, sArg.uNumber, &bDefined, &bByInst);
                if (!bDefined)
                    continue;
                // The write may move up to the definition only within this block and after the
                // earlier emit. Example: t4 is defined, then come emit 1 and emit 2, and t4 is an
                // output of emit 2. A write right after t4 would precede emit 1, so it goes just
                // before emit 2.
                if (psDefInst != NULL && psDefInst->psBlock == psEmit->psBlock &&
                    (psEarlierEmit == NULL || InstIsBefore(psState, psEarlierEmit, psDefInst)))
                    psInsertAfter = psDefInst;
            }
            INST *psWrite = EmitVertexOutputWrite(psState, psEmit->psBlock, psInsertAfter, &sArg,
                                                  uVSOutRegArray, uArg - 1, NULL);
            psWrite->u.psFlagWord->uWord = psEmit->u.psEmit->uStream;
        }
    }
    SetEmitOutputArray(psState, uVSOutRegArray);
    // The program's own output array becomes plain storage, since the hardware outputs now live in
    // the new array.
    if (psVS->uOutputRegArrayIdx != QLU_UNDEF) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psVS->uOutputRegArrayIdx];
        QLU_ASSERT(psState, psArray->eArrayType == ARRAY_TYPE_VERTEX_OUTPUT);
        QLU_ASSERT(psState, psArray->uRegType == QLU_REGTYPE_TEMP);
        psArray->eArrayType = ARRAY_TYPE_NORMAL;
    }
}
