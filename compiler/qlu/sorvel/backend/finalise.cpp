/*
 * Program finalisation: the last pass over the intermediate program. It turns what is still
 * abstract into what the encoder writes one to one: artificial exits and marker instructions go,
 * called functions learn where they keep their return address, programs get their end
 * instructions, the graphs are frozen in layout order and every block ends in the branches its
 * successors need, compute programs' flat accesses are split, every instruction gets its fences,
 * and register-array elements become the registers that hold them.
 */
#include "backend/finalise.h"

#include "backend/backend.h"
#include "backend/fence.h"
#include "backend/layout.h"
#include "backend/loadstore.h"
#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "execpred/emcoverflow.h"
#include "execpred/execpred.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/olchk.h"
#include "opt/optpasses.h"
#include "pool.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

/* IEMIT's operation at the end of a geometry program and of a vertex or domain program. */
const uint32_t EMIT_END_GEOMETRY = 4u;
const uint32_t EMIT_END_VERTEX = 5u;
/* The loop-count branch's parameters. */
const uint32_t LOOP_BRANCH_COND = 1u;
const uint32_t LOOP_BRANCH_SUCC = 0u;

/* An instruction appended at the end of psBlock, placed like the block's last one. */
INST *AppendNew(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode)
{
    // GetLastInst gives NULL for an empty block, so the new instruction then has no model to take
    // its placement from.
    INST *psInst = AllocInst(psState, GetLastInst(psBlock));
    SetOpcode(psState, psInst, eOpcode);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

void AppendEndInst(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    AppendNew(psState, psBlock, IEND);
}

void AppendEmitInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uOperation)
{
    AppendNew(psState, psBlock, IEMIT)->u.psEmit->eOperation = uOperation;
}

// Despite its name, bNegate does not invert the condition. It goes into the successor word: false
// means the branch leads to successor 0, true to successor 1. A negated test has to be chosen
// through eCond, as LowerCondTerminator does with BRANCH_COND_NO_P0.
void AppendBranchInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eCond, bool bNegate)
{
    INST *psBranch = AppendNew(psState, psBlock, IOPCODE_141);
    psBranch->u.psTwoWord->auWord[BRANCH_COND_WORD] = eCond;
    psBranch->u.psTwoWord->auWord[BRANCH_SUCC_WORD] = bNegate ? 1u : 0u;
}

/* A jump to the address in a slot register: the return of a subroutine, or a switch's
 * indirect branch. */
void AppendLoadPCInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSlot, bool bSwitch)
{
    INST *psJump = AppendNew(psState, psBlock, bSwitch ? IOPCODE_145 : IOPCODE_144);
    SetArgumentCount(psState, psJump, 1);
    SetSrcFromArg(psState, psJump, 0, psSlot);
}

// A function with a description is entered from outside. One without is a subroutine: it is
// summarised by its label in PlaceOverlapChecks and ends in a jump through its saved return
// address in LowerBlockTerminator.
bool IsEntryFunction(const FUNC *psFunc)
{
    return psFunc->pchDesc != NULL;
}

/* ---- Infinite loops ---- */

void MakeLoopExitsReal(COMPILER_STATE *psState)
{
    // The artificial exit predicate is treated as false everywhere. Successor 0 is the true side
    // of a conditional block, so the 1 passed here agrees with the immediate 0 that replaces the
    // predicate as an instruction source below.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            if (psBlock->eType == CBTYPE_COND &&
                psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_IFEXITPRED)
                ReduceToUnconditional(psState, psBlock, 1, NULL);
        }
    }
    // These opcodes can carry the exit predicate as a plain source: IMOVPRED in source 0, the
    // other three in source 1. A new opcode that reads it must be added here, or the artificial
    // register type would outlive this step.
    static const uint32_t aeOpcodes[] = {ICNDST, ICNDSM, ICNDLT, IMOVPRED};
    for (uint32_t eOpcode : aeOpcodes) {
        uint32_t uSrc = eOpcode == IMOVPRED ? 0u : 1u;
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            if (uSrc < GetArgumentCount(psInst) &&
                psInst->asArg[uSrc].uType == QLU_REGTYPE_IFEXITPRED)
                SetSrc(psState, psInst, uSrc, QLU_REGTYPE_IMMEDIATE, 0);
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
    // Runs once both walks are done, because reducing the conditional blocks changes the edges of
    // the graphs.
    CleanupAllCFGs(psState);
}

/* ---- Calls ---- */

void RecordPCSaveReg(COMPILER_STATE *psState, INST *psInst, void *)
{
    // The asserts pin the save to the very first instruction of an entry block without
    // predecessors, so the return address is stored before anything else in the function runs.
    // RemoveMarkedInsts deletes the instruction later, and uPCSaveReg is then what still names the
    // register.
    CODEBLOCK *psBlock = psInst->psBlock;
    FUNC *psFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psBlock == psFunc->sCfg.psEntry && GetFirstInst(psBlock) == psInst);
    QLU_ASSERT(psState, psBlock->uNumPreds == 0);
    QLU_ASSERT(psState, psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_SLOT);
    // QLU_UNDEF means that nothing is recorded yet, so a second save in the same function stops
    // here instead of overwriting the first.
    QLU_ASSERT(psState, psFunc->uPCSaveReg == QLU_UNDEF);
    psFunc->uPCSaveReg = psInst->asDest[0].uNumber;
}

// The counterpart of RecordPCSaveReg: the restore must be the last instruction of the exit block
// and may occur once per function. LowerBlockTerminator builds the subroutine's return jump from
// the number kept here, after the instruction itself has been removed.
void RecordPCRestoreReg(COMPILER_STATE *psState, INST *psInst, void *)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    FUNC *psFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psBlock == psFunc->sCfg.psExit && GetLastInst(psBlock) == psInst);
    QLU_ASSERT(psState,
               GetArgumentCount(psInst) == 1 && psInst->asArg[0].uType == QLU_REGTYPE_SLOT);
    QLU_ASSERT(psState, psFunc->uPCRestoreReg == QLU_UNDEF);
    psFunc->uPCRestoreReg = psInst->asArg[0].uNumber;
}

} // namespace

/* Instructions marked as never emitted are markers for earlier passes: the save and restore of
 * the return address (the call and the return do the work), the counter markers of execution
 * predication and the keep-alives of register allocation. None has a hardware form. */
void RemoveMarkedInsts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvEmptied)
{
    INST *psNext;
    bool bRemoved = false;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        // Fetched first, since psInst may be freed below and could no longer lead to its
        // successor.
        psNext = GetNextInst(psInst);
        if (GetBit(psInst->auFlag, INST_NOEMIT) || psInst->eOpcode == IPCSAVE ||
            psInst->eOpcode == IPCRESTORE) {
            RemoveAndFreeInst(psState, psInst);
            bRemoved = true;
        }
    }
    // Only a block that lost its last instruction here counts; one that was empty before does not
    // ask for a cleanup. The flag is shared by the whole walk and is only ever set, so a single
    // emptied block is enough.
    if (bRemoved && GetFirstInst(psBlock) == NULL)
        *(bool *)pvEmptied = true;
}

namespace {

// All or nothing: one instruction that is not a barrier marker keeps the whole block as it is,
// markers included. The first loop therefore has to finish before the second removes anything.
void RemoveBarrierOnlyBlockInsts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
        if (!IsBarrierMarker(psState, psInst))
            return;
    while (GetFirstInst(psBlock) != NULL)
        RemoveAndFreeInst(psState, GetFirstInst(psBlock));
}

/* ---- End of program ---- */

void AppendProgramEnd(COMPILER_STATE *psState)
{
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    FUNC *psMain = psState->psMainFirstFragment;
    QLU_ASSERT(psState, psMain != NULL);
    CODEBLOCK *psMainExit = psMain->sCfg.psExit;
    INST *psLast = GetLastInst(psMainExit);
    // Taken before anything is appended. A predicated last instruction may not execute, so it
    // cannot be trusted to carry the end-of-program flag, and a separate instruction is appended
    // instead.
    bool bLastUnpredicated = psLast != NULL && GetInstPredicateMode(psState, psLast) == 0;
    switch (eShaderType) {
    case QLU_SHADERTYPE_GEOMETRY:
        AppendEmitInst(psState, psMainExit, EMIT_END_GEOMETRY);
        break;
    case QLU_SHADERTYPE_VERTEX:
    case QLU_SHADERTYPE_DOMAIN:
        // With redirected outputs no final emit is added, but the program still gets its IEND
        // below.
        if ((psState->uCompilerFlags & UF_REDIRECTVSOUTPUTS) != 0)
            break;
        // When the program already finishes with an output write, the flag on that write does the
        // work of the final emit and saves an instruction.
        if (bLastUnpredicated && psLast->eOpcode == IUVSW_WRITE)
            psLast->u.psFlagWord->bFlag = 1;
        else
            AppendEmitInst(psState, psMainExit, EMIT_END_VERTEX);
        break;
    case QLU_SHADERTYPE_HULL: {
        // The same idea for hull programs: a closing unpredicated ITESSW is reused. Otherwise an
        // empty one is made, with both sources unused and QLU_UNDEF in its word, just to carry the
        // flag.
        INST *psWrite = bLastUnpredicated && psLast->eOpcode == ITESSW ? psLast : NULL;
        if (psWrite == NULL) {
            psWrite = AppendNew(psState, psMainExit, ITESSW);
            psWrite->u.psDepFlag->uWord = QLU_UNDEF;
            SetSrcUnused(psState, psWrite, 0);
            SetSrcUnused(psState, psWrite, 1);
        }
        psWrite->u.psDepFlag->bFlag = 1;
        // Applies to a reused write as well as a new one: the write that ends the program depends
        // on the whole memory buffer, not on a single access.
        AddInstMemDepWholeBuffer(psState, psWrite, LDST_BUFFER_TYPE_MEMORY);
        break;
    }
    default:
        break;
    }

    // The emit went to the exit of the first main fragment, while IEND goes to the exit of the
    // last. Where both are the same function, this order puts IEND behind the emit.
    AppendEndInst(psState, psState->psMainLastFragment->sCfg.psExit);
    FUNC *psSecondary = psState->psSecAttrProg;
    // A secondary program that is a single block without instructions gets no IEND and so stays
    // empty. The coefficient update program below has no such exception.
    if (psSecondary != NULL &&
        !(psSecondary->sCfg.uNumBlocks == 1 && GetFirstInst(psSecondary->sCfg.psEntry) == NULL))
        AppendEndInst(psState, psSecondary->sCfg.psExit);
    if (psState->psCoeffUpdateProg != NULL)
        AppendEndInst(psState, psState->psCoeffUpdateProg->sCfg.psExit);
}

/* ---- Block terminators ---- */

/* The loop around the block: its own when it heads one. */
const CODEBLOCK *LoopOf(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    return IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
}

// psNext is the block that follows in the layout, or NULL for the last block. The block ends in at
// most two branches, and one to a successor that simply follows is left out where the case allows
// it.
void LowerCondTerminator(COMPILER_STATE *psState, CODEBLOCK *psBlock, const CODEBLOCK *psNext)
{
    QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
    const CODEBLOCK *psS0 = psBlock->asSuccs[0].psDest, *psS1 = psBlock->asSuccs[1].psDest;
    const ARG *psPred = &psBlock->u.sCond.sPredSrc;
    uint32_t eGroupOp = psBlock->u.sCond.eGroupOp;
    bool bExecPred = psPred->uType == QLU_REGTYPE_EXECPRED;
    if (!bExecPred)
        QLU_ASSERT(psState, psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_HWPREDICATE);

    // The test sends the block to successor 0 only when all lanes are true. Its opposite is not
    // "no lane true", since mixed lanes satisfy neither, so the branch cannot be turned round to
    // let successor 0 fall through. When successor 0 follows, both branches are still written.
    if (eGroupOp == SHADER_GROUP_OP_ALL && !bExecPred) {
        AppendBranchInst(psState, psBlock, BRANCH_COND_ALL_P0, false);
        if (psS1 != psNext)
            AppendBranchInst(psState, psBlock, BRANCH_COND_ALWAYS, true);
        return;
    }
    if (bExecPred && (eGroupOp == SHADER_GROUP_OP_ALL || psBlock->bStatic)) {
        if (eGroupOp == SHADER_GROUP_OP_ALL)
            QLU_ASSERT(psState, psBlock->bStatic);
        if (psS1 != psNext)
            AppendBranchInst(psState, psBlock, BRANCH_COND_ALWAYS, true);
        return;
    }

    /* The conditional branch targets the successor that does not follow, preferring the one
     * inside the block's loop. */
    uint32_t uTarget;
    if (psS0 == psNext) {
        uTarget = 1;
    } else if (psS1 == psNext) {
        uTarget = 0;
    } else {
        // Neither successor follows, so two branches are needed and the conditional one comes
        // first. A successor inside the loop gets it; if both or neither are inside, successor 0
        // does.
        const CODEBLOCK *psLoop = LoopOf(psState, psBlock);
        if (psLoop != NULL && InLoop(psS0, psLoop))
            uTarget = 0;
        else if (psLoop != NULL && InLoop(psS1, psLoop))
            uTarget = 1;
        else
            uTarget = 0;
    }
    // QLU_UNDEF when neither successor follows. It then matches neither 0 nor 1, so the test at
    // the end adds the second branch.
    uint32_t uFallThrough = psS0 == psNext ? 0u : psS1 == psNext ? 1u : QLU_UNDEF;

    uint32_t eCond;
    if (bExecPred) {
        QLU_ASSERT(psState, eGroupOp == SHADER_GROUP_OP_NONE);
        eCond = uTarget == 0 ? BRANCH_COND_EXECPRED_SUCC0 : BRANCH_COND_EXECPRED_SUCC1;
    } else if (eGroupOp == SHADER_GROUP_OP_ANY) {
        eCond = uTarget == 0 ? BRANCH_COND_ANY_P0 : BRANCH_COND_NO_P0;
    } else {
        QLU_ASSERT(psState, eGroupOp == SHADER_GROUP_OP_NONE);
        uint32_t uPredicate = psPred->uNumber;
        if (uPredicate == QLU_PREDREG_NONE) {
            eCond = BRANCH_COND_ALWAYS;
        } else {
            // Predicate 0 is the one register the branch conditions used here can test, so any
            // other number stops compilation.
            QLU_ASSERT(psState, uPredicate == 0);
            eCond = uTarget == 0 ? BRANCH_COND_ALL_P0 : BRANCH_COND_NO_P0;
        }
    }
    AppendBranchInst(psState, psBlock, eCond, uTarget == 1);
    // 1 - uTarget is the successor the conditional branch does not reach. If successor 0 follows,
    // uTarget is 1 and uFallThrough is 0, which equals 1 - 1, so one branch is enough. If neither
    // follows and uTarget is 0, a second branch goes unconditionally to successor 1.
    if (uFallThrough != 1 - uTarget)
        AppendBranchInst(psState, psBlock, BRANCH_COND_ALWAYS, uTarget == 0);
}

/* ---- Sampling with cached results ---- */

bool AnySampleIsCached(COMPILER_STATE *psState)
{
    static const uint32_t aeSamples[] = {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD};
    for (uint32_t eOpcode : aeSamples) {
        OPCODE_INST_ITERATOR sIter;
        bool bCached = false;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter);
             OpcodeInstIterator_Continue(&sIter) && !bCached; OpcodeInstIterator_Next(&sIter))
            bCached = GetMemAccessMode(psState, OpcodeInstIterator_Current(&sIter)) != 0;
        // Reached on both outcomes: a hit ends the loop through its condition, and the function
        // returns only after the iterator has been finalised.
        OpcodeInstIterator_Finalise(&sIter);
        if (bCached)
            return true;
    }
    return false;
}

// Each fence ends up directly behind a copy of itself, so a program with three fences leaves with
// six. FinaliseProgram calls this only when some sample has a non-zero memory access mode.
void DoubleMemoryBarriers(COMPILER_STATE *psState)
{
    /* From the list's end: each copy joins the end of the same list, where a walk forward would
     * meet it and copy it again, without end. */
    OPCODE_INST_ITERATOR sIter;
    SafeListIterator_InitializeAtEnd(&psState->sIR.asOpcodeInstList[IFENCE], &sIter.sIter);
    for (; OpcodeInstIterator_Continue(&sIter); SafeListIterator_Prev(&sIter.sIter)) {
        INST *psBarrier = OpcodeInstIterator_Current(&sIter);
        INST *psCopy = DuplicateInstWithDests(psState, psBarrier);
        InsertInstBefore(psState, psBarrier->psBlock, psCopy, psBarrier);
    }
    OpcodeInstIterator_Finalise(&sIter);
}

/* ---- Compute programs' flat accesses ---- */

void SplitFlatAccess(COMPILER_STATE *psState, INST *psFlat, void *)
{
    // Each flat access becomes a pair: the flat instruction itself and a copy with the matching
    // local opcode. The copy must lose the flat opcode, because this step is run on the
    // instructions with that opcode and would otherwise split the copy too.
    uint32_t eLocal = psFlat->eOpcode == ILDFLAT ? IOPCODE_86 : ISTFLATGLOBAL;
    INST *psLocal = DuplicateInstWithDests(psState, psFlat);
    ModifyOpcode(psState, psLocal, eLocal);
    const ARG *psX =
        &psFlat
             ->asArg[psFlat->eOpcode == ILDFLAT ? MEMLOAD_BURST_X_SOURCE : MEMSTORE_BURST_X_SOURCE];
    uint32_t uX;
    QLU_ASSERT(psState, IsImmediateSrc(psState, psX, &uX));
    // The X source has to be an immediate, as its value is folded into the instruction word in
    // units of four: 64 is stored as 16. The division drops any remainder.
    psLocal->u.psLdSt->uWord = uX / 4;
    // Inserting before the flat access's successor puts the copy immediately after the flat
    // access.
    InsertInstBefore(psState, psFlat->psBlock, psLocal, GetNextInst(psFlat));

    ARG sWhere = psFlat->asArg[MEM_FLAT_PREDICATE_SOURCE];
    if (sWhere.uType == QLU_REGTYPE_UNUSEDSOURCE)
        return;
    QLU_ASSERT(psState, sWhere.uType == QLU_REGTYPE_HWPREDICATE);
    // The flat access must still be unpredicated, because the lines below give it a predicate of
    // its own and an earlier one would be lost.
    QLU_ASSERT(psState, GetInstPredicateMode(psState, psFlat) == 0);
    // The two halves get opposite senses of the same predicate: where it is true the flat access
    // runs, where it is false the local one does. Each lane thus performs exactly one of them.
    SetInstPredicate(psState, psFlat, &sWhere, false);
    SetInstPredicate(psState, psLocal, &sWhere, true);
    if (psFlat->eOpcode == ILDFLAT && GetMemAccessMode(psState, psFlat) == 3) {
        INST *psBarrier =
            InsertMemoryBarrierBefore(psState, psFlat->psBlock, LDST_BUFFER_TYPE_MEMORY, psFlat);
        // The barrier serves the flat load alone, so it takes the same predicate and is skipped
        // where the local load runs.
        SetInstPredicate(psState, psBarrier, &sWhere, false);
    }
}

/* ---- Fences ---- */

void InsertFunctionFences(COMPILER_STATE *psState, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    // asPending has one entry per block, sized from this count. Adding or removing a block during
    // the two walks would leave the array out of step with the graph, hence the assert at the end.
    uint32_t uOrigNumBlocks = psCfg->uNumBlocks;
    uint32_t uBytes = uOrigNumBlocks * (uint32_t)sizeof(FENCE_PENDING_MASKS);
    FENCE_PENDING_MASKS *asPending = (FENCE_PENDING_MASKS *)PoolAlloc(psState, uBytes);
    for (uint32_t uIdx = 0; uIdx < uOrigNumBlocks; uIdx++)
        asPending[uIdx] = {0, 0};
    // Both walks share asPending. The first has to cover the whole function before the second
    // starts, so that the entry waits are worked out from the finished masks of all blocks.
    ForEachBlockInCFG(psState, psCfg, NULL, InsertBlockFences, true, asPending);
    ForEachBlockInCFG(psState, psCfg, NULL, InsertBlockEntryFenceWaits, true, asPending);
    PoolFree(psState, &asPending, uBytes);
    QLU_ASSERT(psState, psFunc->sCfg.uNumBlocks == uOrigNumBlocks);
}

void InsertSimpleFencesStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    InsertSimpleFences(psState, psBlock);
}

/* ---- Register arrays ---- */

void ReplaceRegisterArrayElements(COMPILER_STATE *psState)
{
    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == NULL)
            continue;
        USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_REGARRAY, uArray);
        if (psChain == NULL)
            continue;
        // Replacing a use changes the chain being walked, so the walk stops after each replacement
        // and starts again from the head. It ends with a full pass that replaces nothing.
        // Fixed-register bindings and whole-array uses stay on the chain and are merely skipped.
        for (bool bReplaced = true; bReplaced;) {
            bReplaced = false;
            for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
                 psUse = UseDefChainNext(psUse)) {
                uint32_t eOwner = UseDefOwnerKind(psUse->eType);
                if (eOwner == USEDEF_OWNER_FIXEDREG) {
                    /* A binding of an element must name the register that holds it. */
                    const FIXED_REG *psFixedReg = psUse->u.psFixedReg;
                    QLU_ASSERT(psState, psFixedReg->uRegArrayIdx == uArray);
                    QLU_ASSERT(psState, psArray->uRegType == psFixedReg->sPReg.uType);
                    // With a base register of 8, the element at offset 3 must be bound to register
                    // 11. The same sum is used for instruction operands below, so both kinds of
                    // use agree on the register.
                    QLU_ASSERT(psState, psArray->uBaseReg + psFixedReg->uRegArrayOffset ==
                                            psFixedReg->sPReg.uNumber);
                    continue;
                }
                if (eOwner != USEDEF_OWNER_INST)
                    continue;
                // An array still held in temporaries has no hardware register to name, so an
                // instruction using one stops compilation here, even if it refers to the array as
                // a whole.
                QLU_ASSERT(psState, psArray->uRegType != QLU_REGTYPE_TEMP);
                ARG *psArg = UseDefGetArg(psState, psUse);
                QLU_ASSERT(psState, psArg->uType == QLU_REGTYPE_REGARRAY ||
                                        psArg->uType == QLU_REGTYPE_WHOLEARRAY);
                // A reference to the whole array has no single element to turn into a register and
                // keeps its form.
                if (psArg->uType != QLU_REGTYPE_REGARRAY)
                    continue;
                ARG sPlain =
                    MakeArg(psState, psArray->uRegType, psArray->uBaseReg + psArg->uArrayOffset);
                UseDefReplaceRegister(psState, psUse, &sPlain);
                bReplaced = true;
                break;
            }
        }
    }
}

} // namespace

// Adds to the total behind pvCount and never resets it, so the caller must start it at zero.
void CountBlockInsts(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvCount)
{
    *(uint32_t *)pvCount += psBlock->uInstCount;
}

// Turns "all lanes agree" into two tests that branches can express. With four lanes, 1111 passes
// the ALL test and goes to successor 0; 0000 fails it, then fails ANY in the new block and also
// reaches successor 0; 1010 fails ALL but passes ANY and goes to the old successor 1. A visit to
// the new block changes nothing, as its group operation is ANY.
void SplitGroupOpCondBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    if (psBlock->eType != CBTYPE_COND)
        return;
    uint32_t eGroupOp = psBlock->u.sCond.eGroupOp;
    if (eGroupOp != SHADER_GROUP_OP_EQUAL && eGroupOp != SHADER_GROUP_OP_NOTEQUAL)
        return;
    QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
    if (eGroupOp == SHADER_GROUP_OP_NOTEQUAL) {
        /* A plain exchange of the two edges: the test itself is rebuilt below. */
        psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_NONE;
        SwapConditionalSuccessors(psState, psBlock);
    }
    // Read after the exchange, so psS0 is the destination for agreeing lanes whether the block
    // tested for equal or not equal.
    CODEBLOCK *psS0 = psBlock->asSuccs[0].psDest, *psS1 = psBlock->asSuccs[1].psDest;
    /* All lanes true goes to successor 0; otherwise any lane true means they differ. */
    CODEBLOCK *psAny = AllocateBlock(psState, psBlock->psOwner);
    // The loop header and the uniform mark are copied by hand because loop information is not
    // computed again until the layout step of FinaliseProgram.
    psAny->psLoopHeader = psBlock->psLoopHeader;
    psAny->bUniformPred = psBlock->bUniformPred;
    ARG sPred = psBlock->u.sCond.sPredSrc;
    bool bStatic = psBlock->bStatic != 0;
    RedirectEdge(psState, psBlock, 1, psAny);
    psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_ALL;
    // The successors are crossed on purpose: any lane true at this point means the lanes differ
    // and leads to psS1, while none true means they agree and leads to psS0.
    SetBlockConditional(psState, psAny, &sPred, psS1, psS0, bStatic);
    psAny->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
}

void LowerExecPredCondBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    if (psBlock->eType != CBTYPE_EXECPRED_COND)
        return;
    QLU_ASSERT(psState, psBlock->uNumSuccs == CFG_EXECPRED_COND_SUCC_COUNT);
    // The edges at index 0 and 2 become successors 0 and 1 of an ordinary conditional block; the
    // one at index 1 is dropped. LowerCondTerminator recognises the result by its
    // QLU_REGTYPE_EXECPRED predicate.
    CODEBLOCK *psTrue = psBlock->asSuccs[0].psDest, *psFalse = psBlock->asSuccs[2].psDest;
    ARG sPred = MakeArg(psState, QLU_REGTYPE_EXECPRED, 0);
    SetBlockConditional(psState, psBlock, &sPred, psTrue, psFalse, psBlock->bStatic != 0);
}

void LowerBlockTerminator(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    CFG *psCfg = psBlock->psOwner;
    // Falling through is judged by position in apsAllBlocks, so the layout must be settled before
    // this runs and must not change afterwards. For the last block psNext is NULL, which no
    // successor equals, so its branches are written out.
    const CODEBLOCK *psNext =
        psBlock->uIdx + 1 < psCfg->uNumBlocks ? psCfg->apsAllBlocks[psBlock->uIdx + 1] : NULL;
    FUNC *psFunc = psCfg->psFunc;
    switch (psBlock->eType) {
    case CBTYPE_EXIT:
        // An entry function needs no branch at its exit, since its end comes from
        // AppendProgramEnd. A subroutine returns through the slot recorded by RecordPCRestoreReg,
        // which must have run before the restore was removed.
        if (!IsEntryFunction(psFunc)) {
            QLU_ASSERT(psState, psFunc->uPCRestoreReg < KVT_FEATURE_QLU_SLOT_REGS);
            ARG sSlot = MakeArg(psState, QLU_REGTYPE_SLOT, psFunc->uPCRestoreReg);
            AppendLoadPCInst(psState, psBlock, &sSlot, false);
        }
        return;
    case CBTYPE_UNCOND:
        QLU_ASSERT(psState, psBlock->uNumSuccs == 1);
        if (psBlock->asSuccs[0].psDest != psNext)
            AppendBranchInst(psState, psBlock, BRANCH_COND_ALWAYS, false);
        return;
    case CBTYPE_SWITCH: {
        const ARG *psSwitchArg = &psBlock->u.sSwitch.sSwitchArg;
        QLU_ASSERT(psState, psSwitchArg->uType == QLU_REGTYPE_SLOT);
        // The slot already holds the address to jump to, so no case edge gets a branch of its own,
        // not even one whose block follows.
        AppendLoadPCInst(psState, psBlock, psSwitchArg, true);
        return;
    }
    case CBTYPE_BRLT: {
        QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
        const ARG *psCounter = &psBlock->u.sBRLT.sDest;
        // The loop branch reads and writes its counter in one register, so a block whose updated
        // counter lives elsewhere cannot be encoded this way.
        QLU_ASSERT(psState, EqualArgs(psCounter, &psBlock->u.sBRLT.sSource));
        ARG sCounter = *psCounter;
        INST *psLoop = AppendNew(psState, psBlock, IOPCODE_142);
        SetDestFromArg(psState, psLoop, 0, &sCounter);
        SetSrcFromArg(psState, psLoop, 0, &sCounter);
        psLoop->u.psTwoWord->auWord[BRANCH_COND_WORD] = LOOP_BRANCH_COND;
        psLoop->u.psTwoWord->auWord[BRANCH_SUCC_WORD] = LOOP_BRANCH_SUCC;
        // The loop branch covers successor 0, so only the way out through successor 1 may need a
        // jump, and none when that block comes next.
        if (psBlock->asSuccs[1].psDest != psNext)
            AppendBranchInst(psState, psBlock, BRANCH_COND_ALWAYS, true);
        return;
    }
    case CBTYPE_COND:
        LowerCondTerminator(psState, psBlock, psNext);
        return;
    default:
        // CBTYPE_EXECPRED_COND also ends up here if LowerExecPredCondBlock has not been run first.
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a block of a kind that cannot end in a branch");
    }
}

// Clears wait marks on samples but never sets one. It reads the fence counters and wait masks of
// the instructions, so it has to follow fence insertion.
void UpdateSampleWaitMarks(COMPILER_STATE *, CODEBLOCK *psBlock, void *)
{
    bool bSecondary = psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_SMP)
            continue;
        if (bSecondary) {
            psInst->u.psSmp->bFenceWait = 0;
            continue;
        }
        uint32_t eKind = psInst->sSetFence.eKind, uBit = 1u << psInst->sSetFence.uNum;
        // A sample that sets no counter has nothing a later instruction could wait on, so its mark
        // stays as it is.
        if (eKind == INST_FENCE_NONE)
            continue;
        /* A later wait on the counter, before anything sets it again, covers the sample's own. */
        for (INST *psLater = GetNextInst(psInst); psLater != NULL; psLater = GetNextInst(psLater)) {
            // Stall and deschedule fences have separate masks, and only the one of the sample's
            // own kind counts. For counter 2 the bit is 4, so a later mask of 6 covers the sample
            // while a mask of 3 does not.
            uint32_t uWaits =
                eKind == INST_FENCE_STALL ? psLater->uStallFenceMask : psLater->uDeschedFenceMask;
            if ((uWaits & uBit) != 0) {
                psInst->u.psSmp->bFenceWait = 0;
                break;
            }
            // Tested after the wait, so an instruction that both waits on the counter and sets it
            // again still covers the sample. Without a covering wait before the next set or the
            // end of the block, the mark is kept.
            if (psLater->sSetFence.eKind == eKind && (1u << psLater->sSetFence.uNum) == uBit)
                break;
        }
    }
}

namespace {

/* The waits every subroutine's instructions need, by label, then the checks placed over the main
 * program: the ISP waits first, then the pixel-shader and user-mask waits. A call takes its
 * callee's waits, so the summaries are repeated until none grows. */
void PlaceOverlapChecks(COMPILER_STATE *psState)
{
    uint32_t uSize = psState->uMaxLabel * (uint32_t)sizeof(INST_OLCHK);
    INST_OLCHK *asLabelOLChk = static_cast<INST_OLCHK *>(PoolAlloc(psState, uSize));
    for (uint32_t uLabel = 0; uLabel < psState->uMaxLabel; uLabel++)
        asLabelOLChk[uLabel] = INST_OLCHK{};
    // Suppose A calls B and B comes later in the list. The first round gives A only its own waits,
    // the second adds B's, and the third finds no change and stops. Each sum starts from the
    // previous one and bits are only added, so the rounds must come to an end.
    for (bool bGrew = true; bGrew;) {
        bGrew = false;
        for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
            // Functions with a description are not summarised by label; the table exists to tell
            // what a call needs.
            if (psFunc->pchDesc != nullptr)
                continue;
            QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
            INST_OLCHK sSum = asLabelOLChk[psFunc->uLabel];
            for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
                for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]);
                     psInst != nullptr; psInst = GetNextInst(psInst)) {
                    INST_OLCHK sInst;
                    GetInstOLChk(psState, psInst, asLabelOLChk, &sInst);
                    sSum.bWaitISP |= sInst.bWaitISP;
                    sSum.bWaitPS |= sInst.bWaitPS;
                    sSum.bWaitPSUMask |= sInst.bWaitPSUMask;
                    sSum.uPSUMask |= sInst.uPSUMask;
                }
            }
            INST_OLCHK *psOld = &asLabelOLChk[psFunc->uLabel];
            if (sSum.bWaitISP != psOld->bWaitISP || sSum.bWaitPS != psOld->bWaitPS ||
                sSum.bWaitPSUMask != psOld->bWaitPSUMask || sSum.uPSUMask != psOld->uPSUMask) {
                *psOld = sSum;
                bGrew = true;
            }
        }
    }
    INST_OLCHK sISP{};
    sISP.bWaitISP = 1;
    PlaceMainProgramOverlapChecks(psState, &sISP, asLabelOLChk);
    INST_OLCHK sPS{};
    sPS.bWaitPS = 1;
    sPS.bWaitPSUMask = 1;
    PlaceMainProgramOverlapChecks(psState, &sPS, asLabelOLChk);
    PoolFree(psState, &asLabelOLChk, uSize);
}

} // namespace

void FinaliseProgram(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_SSA_FORM) == 0);
    /* 1 */
    MakeLoopExitsReal(psState);
    /* 2 */
    if (ProgramHasOpcode(psState, IRESETEMC) || ProgramHasOpcode(psState, IRESTOREEMC)) {
        ForEachInstWithOpcode(psState, IRESETEMC, ExpandResetEMC, NULL);
        ForEachInstWithOpcode(psState, IRESTOREEMC, ExpandRestoreEMC, NULL);
    }
    /* 3 */
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
        CleanupAllCFGs(psState);
        PlaceOverlapChecks(psState);
    }
    /* 4 */
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IBROADCAST_SAFE, &sIter);
         OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
        LowerBroadcastSafe(psState, OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    /* 5 */
    ForEachBlockInProgram(psState, NULL, SplitGroupOpCondBlock, true, NULL);
    /* 6 */
    ForEachInstWithOpcode(psState, IPCSAVE, RecordPCSaveReg, NULL);
    // Save and restore registers are recorded before RemoveMarkedInsts deletes the instructions
    // that name them.
    ForEachInstWithOpcode(psState, IPCRESTORE, RecordPCRestoreReg, NULL);
    /* 7 */
    bool bEmptied = false;
    ForEachBlockInProgram(psState, NULL, RemoveMarkedInsts, true, &bEmptied);
    if (bEmptied)
        CleanupAllCFGs(psState);
    /* 8, 9 */
    ForEachBlockInProgram(psState, NULL, RemoveBarrierOnlyBlockInsts, true, NULL);
    ForEachBlockInProgram(psState, NULL, LowerExecPredCondBlock, true, NULL);
    /* 10 */
    const CFG *psLastMain = &psState->psMainLastFragment->sCfg;
    // Must be decided before the end instructions are appended, as an IEND would make an empty
    // program look used. By now the markers and barrier-only blocks have been cleared, so a
    // program that held nothing else counts as empty too.
    if (psLastMain->uNumBlocks == 1 && GetFirstInst(psLastMain->psEntry) == NULL)
        psState->uFlags2 |= QLU_FLAGS2_EMPTY_MAIN_PROGRAM;
    /* 11 */
    if ((psState->uCompilerFlags & UF_NOENDFLAG) == 0)
        AppendProgramEnd(psState);
    /* 12 */
    psState->uFlags2 |= QLU_FLAGS2_CALL_BLOCKS_RELEASED;
    CleanupAllCFGs(psState);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        psFunc->sCfg.pfnBlockOrder = NULL;
        /* Recorded, so that the layout keeps this order: the block ends lowered below fall
         * through by it, and ordering again would match the chains afresh and put another
         * block where one falls through. */
        ForEachBlockInCFG(psState, &psFunc->sCfg, LayoutOrder, NULL, true, NULL);
        // LowerCondTerminator asks for loop headers and loop membership when it picks a branch
        // target, so these must match the graph after the last cleanup.
        ComputeLoopInfo(psState, &psFunc->sCfg);
    }
    /* 13 */
    if (AnySampleIsCached(psState))
        DoubleMemoryBarriers(psState);
    /* 14 */
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        ForEachBlockInCFG(psState, &psFunc->sCfg, NULL, LowerBlockTerminator, true, NULL);
    // From here on the written branches depend on which block follows which, so the graph has to
    // keep its blocks and their order.
    psState->uFlags2 |= QLU_FLAGS2_CFG_FROZEN;
    /* 15 */
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE) {
        static const uint32_t aeFlat[] = {ISTFLAT, ILDFLAT};
        // Comes before the fences so that the flat and the local half, and any barrier added
        // between accesses, are all present when fences are worked out.
        ForEachInstWithOpcodes(psState, 2, aeFlat, SplitFlatAccess, NULL);
    }
    /* 16 */
    if ((psState->uCompilerFlags2 & UF2_SYNCMEMOPS) != 0) {
        // The two ways of fencing are alternatives: this one handles each block by itself, while
        // the other carries pending masks between two walks over each function.
        ForEachBlockInProgram(psState, NULL, InsertSimpleFencesStep, true, NULL);
    } else {
        for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
            InsertFunctionFences(psState, psFunc);
    }
    /* 17 */
    ForEachBlockInProgram(psState, NULL, UpdateSampleWaitMarks, true, NULL);
    /* 18 */
    ReplaceRegisterArrayElements(psState);
}
