/*
 * Predicate register allocation. The hardware has one predicate register;
 * every virtual predicate is mapped onto it. Straight-line code and simple
 * diamonds form regions in which the register holds one predicate at a time
 * (a one-entry cache); where another predicate is needed, or a call or a
 * region boundary comes, the value held goes to an ordinary temporary as 1.0
 * or 0.0 and is turned back into a predicate by a compare right before its
 * next reader.
 */
#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

/* Per-block states of the region forming. */
enum { BLOCK_UNPROCESSED = 0, BLOCK_IN_WORK_LIST = 1, BLOCK_REGION_HEAD = 2, BLOCK_IN_REGION = 3 };
// 1.0 as an IEEE single, written as an integer because the selects that use it take integer
// immediates. It fits what LoadPredicateFromTemp tests for: nonzero is true, zero is false.
const uint32_t FLOAT_ONE_BITS = 0x3F800000u;
/* The most blocks one conditional construct adds to a region. */
const uint32_t MAX_CONSTRUCT_BLOCKS = 6;

// A place where a predicate's value is read for the last time before it dies or is overwritten:
// either a block, whose branch reads it after the last instruction, or one instruction. IsLastUse
// matches on the address alone, as a block and an instruction are distinct objects.
typedef struct _PRED_POINT {
    bool bBlockEnd;
    const void *pvAt; /* the block (at its end) or the instruction */
} PRED_POINT;

// State of the one-entry cache. One context serves all functions, so a predicate keeps the same
// temporary throughout the program, while the last uses are filled in anew for each function and
// the held predicate is reset for each region.
struct PREG_CONTEXT {
    COMPILER_STATE *psState;
    uint32_t uNumPreds;
    // Home temporary of each predicate, QLU_UNDEF until one is needed. A predicate that stays in
    // the register from its write to its last read gets none.
    std::vector<uint32_t> auPredTemp;
    std::vector<std::vector<PRED_POINT>> aasLastUses;
    // The predicate the register holds at the current point of the rewrite, or QLU_UNDEF when its
    // content is no longer needed or not known.
    uint32_t uCurrentPred = QLU_UNDEF;
    // Set while the held value has not reached its temporary. Only a dirty value costs a move when
    // it leaves the register; one that was loaded from its temporary can simply be overwritten.
    bool bDirty = false;
};

// Makes the temporary on the first request and returns the same one from then on, so that a store
// in one region and a load in another meet in the same place.
uint32_t GetPredicateTemp(PREG_CONTEXT *psCtx, uint32_t uPred)
{
    QLU_ASSERT(psCtx->psState, uPred < psCtx->uNumPreds);
    if (psCtx->auPredTemp[uPred] == QLU_UNDEF)
        psCtx->auPredTemp[uPred] = GetNextTempRegister(psCtx->psState);
    return psCtx->auPredTemp[uPred];
}

/* Predicate uPred = (temporary uTemp != 0.0), before psBefore. The bank fix-up has run, so the
 * zero is the hardware constant: no slot of the float unit reads an immediate. */
void LoadPredicateFromTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           uint32_t uPred, uint32_t uTemp)
{
    INST *psCompare = AllocInst(psState, psBefore);
    SetOpcode(psState, psCompare, IFCOMP);
    SetDest(psState, psCompare, 0, QLU_REGTYPE_PREDICATE, uPred);
    SetSrc(psState, psCompare, 0, QLU_REGTYPE_TEMP, uTemp);
    /* The float ALU reads no immediates: 0.0 comes from the constant bank. */
    SetSrcSpecialConst(psState, psCompare, 1, 0);
    // True is stored as 1.0 and false as 0.0, so 1.0 != 0.0 gives true back and 0.0 != 0.0 gives
    // false.
    psCompare->u.psFltCompare->eTestType = TEST_TYPE_NEQ;
    InsertInstBefore(psState, psBlock, psCompare, psBefore);
    ConvertInstToFOP(psState, psCompare);
}

/* The one predicate an instruction reads (QLU_UNDEF: none). */
uint32_t PredicateReadByInst(COMPILER_STATE *psState, const INST *psInst)
{
    // Sources, old destinations and the guard all count as reads, since a conditional write needs
    // the earlier value to survive. Two different predicates in one instruction fail the
    // assertion, so the lowering steps have to run before the cache asks this question.
    uint32_t uPred = QLU_UNDEF;
    auto Note = [&](const ARG *psArg) {
        if (psArg == nullptr || psArg->uType != QLU_REGTYPE_PREDICATE)
            return;
        QLU_ASSERT(psState, uPred == QLU_UNDEF || uPred == psArg->uNumber);
        uPred = psArg->uNumber;
    };
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        Note(&psInst->asArg[uArg]);
    // Old destinations may be absent as a whole or for single destinations; Note passes over a
    // null entry.
    for (uint32_t uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++)
        Note(psInst->apsOldDest[uDest]);
    Note(&psInst->sPredSrc);
    return uPred;
}

uint32_t PredicateWrittenByInst(const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->asDest[uDest].uType == QLU_REGTYPE_PREDICATE)
            return psInst->asDest[uDest].uNumber;
    return QLU_UNDEF;
}

bool TouchesPredicate(COMPILER_STATE *psState, const INST *psInst)
{
    return PredicateReadByInst(psState, psInst) != QLU_UNDEF ||
           PredicateWrittenByInst(psInst) != QLU_UNDEF;
}

/* ---- Step 1: predicated instructions that read a predicate ---- */

/* The instruction computes unconditionally into new registers; only the
 * moves into its real destinations keep its predicate. */
void UnpredicatePredicateReader(COMPILER_STATE *psState, INST *psInst)
{
    // The instruction will now also execute where its predicate is false, which is only acceptable
    // if it does nothing beyond writing its destinations.
    QLU_ASSERT(psState, (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) == 0);
    // Taken before the loop, so that the moves line up behind the instruction in destination
    // order.
    INST *psAfter = GetNextInst(psInst);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        ARG sDest = psInst->asDest[uDest];
        // A destination without an old value has nothing to preserve where the predicate is false,
        // so it can be written unconditionally as it stands.
        if (psInst->apsOldDest == nullptr || psInst->apsOldDest[uDest] == nullptr ||
            sDest.uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        ARG sOld = *psInst->apsOldDest[uDest];
        ARG sNew = sDest.uType == QLU_REGTYPE_PREDICATE ? MakeNewPredicateArg(psState)
                                                        : MakeNewTempArg(psState);
        // With p as guard and q as source, "(p) a = op(q)" becomes "n = op(q)" followed by "(p) a
        // = n", so q and p are read by different instructions. When a is itself a predicate, the
        // move reads both n and p; ConvertPredicatedPredicateCopies resolves that case later.
        INST *psMove = AllocInst(psState, psInst);
        SetOpcode(psState, psMove, sDest.uType == QLU_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
        SetDestFromArg(psState, psMove, 0, &sDest);
        SetSrcFromArg(psState, psMove, 0, &sNew);
        CopyInstPredicate(psState, psMove, psInst);
        SetOldDest(psState, psMove, 0, &sOld);
        InsertInstBefore(psState, psInst->psBlock, psMove, psAfter);
        /* A float operation keeps the bytes its ALU leaves from a source linked to its result:
         * that source follows the result into the new register. */
        if (psInst->eOpcode == IFOP && uDest == FOP_DST0_DEST_IDX &&
            psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE) {
            QLU_ASSERT(psState, EqualArgs(&psInst->asArg[FOP_MASKDEST_SOURCE_IDX], &sDest));
            // The bytes the ALU leaves alone must now come from the new register, so it is first
            // filled with what the real destination holds.
            INST *psCopy = CreateMoveInst(psState, &sNew, &sDest, psInst);
            InsertInstBefore(psState, psInst->psBlock, psCopy, psInst);
            SetSrcFromArg(psState, psInst, FOP_MASKDEST_SOURCE_IDX, &sNew);
        }
        SetOldDest(psState, psInst, uDest, nullptr);
        SetDestFromArg(psState, psInst, uDest, &sNew);
    }
    // Done last, because each move above copied its guard from this instruction.
    ClearInstPredicate(psState, psInst);
}

} // namespace

// Handles a guarded IINTHW or IFOP. If no source reads a predicate, the guard is the only
// predicate to supply and the instruction stays as it is; otherwise guard and source would both
// need the one register, and the instruction is split.
void SplitPredicatedHWPredicateReader(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->eOpcode == IINTHW) {
        /* It reads its predicate source only to select or to combine its test with it. */
        const INTHW_PARAMS *psParams = psInst->u.psIntHw;
        bool bReads = psParams->eMOVC == ISA_INT_MOVC_PB1B0 ||
                      psParams->eMOVC == ISA_INT_MOVC_PRB || psParams->ePredCombine != 0;
        if (!bReads) {
            QLU_ASSERT(psState,
                       psInst->asArg[INTHW_PREDICATE_SRCIDX].uType == QLU_REGTYPE_UNUSEDSOURCE);
            return;
        }
    } else {
        QLU_ASSERT(psState, psInst->eOpcode == IFOP);
        const ARG &sPredSrc = psInst->asArg[FOP_PREDICATE_SOURCE_IDX];
        if (sPredSrc.uType == QLU_REGTYPE_UNUSEDSOURCE)
            return;
        QLU_ASSERT(psState, sPredSrc.uType == QLU_REGTYPE_PREDICATE);
    }
    UnpredicatePredicateReader(psState, psInst);
}

namespace {

void SplitPredicatedPredicateReaders(COMPILER_STATE *psState)
{
    // Gathered first and rewritten afterwards, so that inserting instructions cannot disturb the
    // opcode iteration.
    std::vector<INST *> apsInsts;
    for (uint32_t eOpcode : {IINTHW, IMOVC_PRED, IFOP}) {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            // An instruction without a guard needs the register for its predicate source only, so
            // it is left alone.
            if (psInst->sPredSrc.uType == QLU_REGTYPE_PREDICATE)
                apsInsts.push_back(psInst);
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
    for (INST *psInst : apsInsts) {
        if (psInst->eOpcode != IMOVC_PRED) {
            /* Which of their sources read a predicate is their own parameters' business. */
            SplitPredicatedHWPredicateReader(psState, psInst);
            continue;
        }
        QLU_ASSERT(psState, psInst->asArg[0].uType == QLU_REGTYPE_PREDICATE);
        UnpredicatePredicateReader(psState, psInst);
    }
}

/* ---- Step 2: predicated copies of a predicate ---- */

void ConvertPredicatedPredicateCopies(COMPILER_STATE *psState)
{
    // The second loop frees each copy it handles, so the copies are collected before the opcode
    // list changes.
    std::vector<INST *> apsInsts;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOVPRED, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        // Only a copy that reads two predicates, its guard and its source, needs work; a guarded
        // copy of a constant reads just the guard.
        if (psInst->sPredSrc.uType == QLU_REGTYPE_PREDICATE &&
            psInst->asArg[0].uType == QLU_REGTYPE_PREDICATE)
            apsInsts.push_back(psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
    for (INST *psInst : apsInsts) {
        bool bNegate = psInst->u.psMovp->bFlag != 0;
        uint32_t uTemp = GetNextTempRegister(psState);
        // The source is read here and the guard by the compare below, so no single instruction has
        // to read both.
        InsertPredicateToFloatMove(psState, psInst->psBlock, psInst, psInst,
                                   psInst->asArg[0].uNumber, uTemp);
        INST *psCompare = AllocInst(psState, psInst);
        SetOpcode(psState, psCompare, IFCOMP);
        // The compare takes over the copy's destinations and guard, after which the copy has no
        // work left and can be freed.
        MoveAllDestsAndPredicate(psState, psCompare, psInst);
        SetSrc(psState, psCompare, 0, QLU_REGTYPE_TEMP, uTemp);
        SetSrcSpecialConst(psState, psCompare, 1, 0);
        // For a negated copy of a true source the temporary holds 1.0, and 1.0 == 0.0 gives false;
        // for a false source 0.0 == 0.0 gives true.
        psCompare->u.psFltCompare->eTestType = bNegate ? TEST_TYPE_EQ : TEST_TYPE_NEQ;
        InsertInstBefore(psState, psInst->psBlock, psCompare, psInst);
        RemoveAndFreeInst(psState, psInst);
        ConvertInstToFOP(psState, psCompare);
    }
}

/* ---- Step 3: conditional writes of another predicate ---- */

/* A conditional write whose old value is held elsewhere (the guarding predicate itself, when
 * range checks chain their tests, or a constant) first copies that value into its destination,
 * so that the destination is the value kept where the write does not happen. */
void KeepOldValueInDest(COMPILER_STATE *psState, INST *psInst, uint32_t uDest)
{
    // Both are held by value, since the slot sOld comes from is rewritten at the end.
    const ARG sDest = psInst->asDest[uDest];
    const ARG sOld = *psInst->apsOldDest[uDest];
    if (EqualArgs(&sOld, &sDest))
        return;
    QLU_ASSERT(psState, sOld.uType == QLU_REGTYPE_PREDICATE || sOld.uType == QLU_REGTYPE_IMMEDIATE);
    INST *psCopy = AllocInst(psState, psInst);
    SetOpcode(psState, psCopy, IMOVPRED);
    SetDestFromArg(psState, psCopy, 0, &sDest);
    SetSrcFromArg(psState, psCopy, 0, &sOld);
    // Placed before the write and given no guard, so the destination holds the old value whether
    // or not the write then happens.
    InsertInstBefore(psState, psInst->psBlock, psCopy, psInst);
    SetOldDest(psState, psInst, uDest, &sDest);
}

void ConvertConditionalPredicateWrites(COMPILER_STATE *psState)
{
    // The bound is read again on each pass, because the body makes new predicates. Their
    // definitions carry no old value, so the test further down passes over them.
    for (uint32_t uPred = 0; uPred < psState->uNumPredicates; uPred++) {
        bool bRestart = true;
        // A rewrite changes the chain being walked, so the walk starts over after each one. This
        // comes to an end because a rewritten instruction writes a new predicate instead of uPred,
        // and the compare that writes uPred in its place has no guard.
        while (bRestart) {
            bRestart = false;
            USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, QLU_REGTYPE_PREDICATE, uPred);
            if (psChain == nullptr)
                break;
            for (USEDEF *psRef = UseDefChainFirst(psChain); psRef != nullptr;
                 psRef = UseDefChainNext(psRef)) {
                if (psRef->eType != DEF_TYPE_INST)
                    continue;
                INST *psInst = psRef->u.psInst;
                uint32_t uDest = psRef->uLocation;
                // Work is needed where the write must keep an old value under a guard other than
                // uPred, since old value and guard would then both have to be in the register. A
                // write guarded by uPred itself, or one that keeps nothing, is passed over.
                if (psInst->sPredSrc.uType != QLU_REGTYPE_PREDICATE ||
                    psInst->sPredSrc.uNumber == uPred || psInst->apsOldDest == nullptr ||
                    psInst->apsOldDest[uDest] == nullptr)
                    continue;
                CODEBLOCK *psBlock = psInst->psBlock;
                // Has to come first: the float copy that follows reads uPred and expects to find
                // the old value there.
                KeepOldValueInDest(psState, psInst, uDest);
                uint32_t uOld = GetNextTempRegister(psState);
                // Suppose uPred was true, so uOld becomes 1.0. With a false guard the guarded move
                // does nothing, uOld stays 1.0 and the reload gives true. With a true guard and a
                // false new result, uNewValue is 0.0, the move puts it into uOld and the reload
                // gives false.
                InsertPredicateToFloatMove(psState, psBlock, psInst, psInst, uPred, uOld);
                ARG sNew = MakeNewPredicateArg(psState);
                SetOldDest(psState, psInst, uDest, nullptr);
                SetDestFromArg(psState, psInst, uDest, &sNew);
                // Taken before anything is inserted behind the instruction. The float copy, the
                // guarded move and the reload all go in front of psAfter and therefore run in that
                // order; null means the block ends here and they are appended.
                INST *psAfter = GetNextInst(psInst);
                uint32_t uNewValue = GetNextTempRegister(psState);
                InsertPredicateToFloatMove(psState, psBlock, psAfter, psInst, sNew.uNumber,
                                           uNewValue);
                INST *psMove = AllocInst(psState, psInst);
                SetOpcode(psState, psMove, IMOV);
                SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, uOld);
                SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, uNewValue);
                CopyInstPredicate(psState, psMove, psInst);
                ARG sOld = psMove->asDest[0];
                // The move names its own destination as its old value, so that uOld keeps its
                // content where the guard is false.
                SetOldDest(psState, psMove, 0, &sOld);
                InsertInstBefore(psState, psBlock, psMove, psAfter);
                LoadPredicateFromTemp(psState, psBlock, psAfter, uPred, uOld);
                bRestart = true;
                break;
            }
        }
    }
}

/* ---- Step 4: predicate combinations ---- */

enum { PREDCOMBINE_AND = 1, PREDCOMBINE_XOR = 2, PREDCOMBINE_OR = 3 };
// Kept in uWord2, these say how source 0 is tested when it is an ordinary register and not a
// predicate. Source 1 has a negation flag of its own instead.
enum { PREDCOMBINE_TEST_EQ_ZERO = 1, PREDCOMBINE_TEST_NEQ_ZERO = 2 };

/* A temporary holding 0xFFFFFFFF where the source holds, else 0. */
ARG PredCombineSourceMask(COMPILER_STATE *psState, INST *psCombine, uint32_t uSrc)
{
    const PREDCOMBINE_PARAMS *psParams = psCombine->u.psPredCombine;
    ARG sMask = MakeNewTempArg(psState);
    const ARG *psSrc = &psCombine->asArg[uSrc];
    bool bNegate = uSrc == 1 && psParams->bNegateSource1 != 0;
    INST *psInst = AllocInst(psState, psCombine);
    if (psSrc->uType == QLU_REGTYPE_PREDICATE) {
        SetOpcode(psState, psInst, IMOVC_PRED);
        SetDestFromArg(psState, psInst, 0, &sMask);
        SetSrcFromArg(psState, psInst, 0, psSrc);
        // The select yields its first value where the predicate is true and its second where it is
        // false, so negation only exchanges the two constants.
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, bNegate ? 0 : 0xFFFFFFFFu);
        SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, bNegate ? 0xFFFFFFFFu : 0);
    } else {
        // The select compares the source with zero and picks one of two constants. A negated
        // source 1 holding 0 is tested for equality and gives 0xFFFFFFFF; holding 1.0 it gives 0.
        uint32_t eTest = TEST_TYPE_NEQ;
        if (uSrc == 0)
            eTest = psParams->uWord2 == PREDCOMBINE_TEST_EQ_ZERO ? TEST_TYPE_EQ : TEST_TYPE_NEQ;
        else if (bNegate)
            eTest = TEST_TYPE_EQ;
        SetOpcode(psState, psInst, IMOVC_U32);
        SetDestFromArg(psState, psInst, 0, &sMask);
        SetSrcFromArg(psState, psInst, 0, psSrc);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, 0xFFFFFFFFu);
        SetSrc(psState, psInst, 3, QLU_REGTYPE_IMMEDIATE, 0);
        psInst->u.psIntCompare->eTestType = eTest;
    }
    InsertInstBefore(psState, psCombine->psBlock, psInst, psCombine);
    return sMask;
}

// Each source becomes a mask through an instruction of its own, so two predicates are not read at
// once, and the masks are then combined as integers. A true and a false source give 0xFFFFFFFF |
// 0, which is nonzero and tests true; two false ones give 0 and test false. Sources that are
// already ordinary registers take the same way.
void ExpandPredicateOr(COMPILER_STATE *psState, INST *psCombine)
{
    ARG sMask0 = PredCombineSourceMask(psState, psCombine, 0);
    ARG sMask1 = PredCombineSourceMask(psState, psCombine, 1);
    ARG sBoth = MakeNewTempArg(psState);
    INST *psOr = AllocInst(psState, psCombine);
    SetOpcode(psState, psOr, IOR);
    SetDestFromArg(psState, psOr, 0, &sBoth);
    SetSrcFromArg(psState, psOr, 0, &sMask0);
    SetSrcFromArg(psState, psOr, 1, &sMask1);
    InsertInstBefore(psState, psCombine->psBlock, psOr, psCombine);
    INST *psTest = AllocInst(psState, psCombine);
    SetOpcode(psState, psTest, IUCOMP32);
    MoveDestWithOldDest(psState, psTest, 0, psCombine, 0);
    SetSrcFromArg(psState, psTest, 0, &sBoth);
    SetSrc(psState, psTest, 1, QLU_REGTYPE_IMMEDIATE, 0);
    psTest->u.psIntCompare->eTestType = TEST_TYPE_NEQ;
    // Only the final test writes a result that is visible outside, so only it needs the guard; the
    // masks and their OR go into new temporaries.
    CopyInstPredicate(psState, psTest, psCombine);
    InsertInstBefore(psState, psCombine->psBlock, psTest, psCombine);
    RemoveAndFreeInst(psState, psCombine);
}

/* Only one of the two sources may stay a predicate: the one defined later
 * keeps the register, the other goes through a temporary. */
void MovePredCombineSourceToTemp(COMPILER_STATE *psState, INST *psCombine)
{
    PREDCOMBINE_PARAMS *psParams = psCombine->u.psPredCombine;
    INST *psDef0 = GetSrcDefInst(psState, psCombine, 0, nullptr);
    INST *psDef1 = GetSrcDefInst(psState, psCombine, 1, nullptr);
    // The order of the two definitions is compared only when both sit in the same block; in other
    // cases source 0 is the one moved.
    bool bSwap = psDef0 != nullptr && psDef1 != nullptr && psDef0->psBlock == psDef1->psBlock &&
                 InstIsBefore(psState, psDef1, psDef0);
    uint32_t uTest = PREDCOMBINE_TEST_NEQ_ZERO;
    if (bSwap) {
        // The source defined earlier has to become source 0, the one that goes to the temporary. A
        // negation on the old source 1 travels with it as a test for zero: "p0 and not p1" turns
        // into "(temporary of p1 == 0) and p0".
        SwapArgsBetweenInsts(psState, psCombine, 0, psCombine, 1);
        if (psParams->bNegateSource1 != 0) {
            psParams->bNegateSource1 = 0;
            uTest = PREDCOMBINE_TEST_EQ_ZERO;
        }
        // From here on psDef0 must again describe source 0, since it decides where the move is
        // placed.
        psDef0 = psDef1;
    }
    uint32_t uTemp = GetNextTempRegister(psState);
    bool bAfterDef = psDef0 != nullptr && psDef0->psBlock == psCombine->psBlock;
    CODEBLOCK *psBlock = psCombine->psBlock;
    // Right behind its definition the value is still in the register, and the later-defined
    // predicate can then stay there up to the combination. If source 0 has no definition in this
    // block, the move goes directly in front of the combination.
    InsertPredicateToFloatMove(psState, psBlock, bAfterDef ? GetNextInst(psDef0) : psCombine,
                               psCombine, psCombine->asArg[0].uNumber, uTemp);
    SetSrc(psState, psCombine, 0, QLU_REGTYPE_TEMP, uTemp);
    psParams->uWord2 = uTest;
}

void LowerPredicateCombinations(COMPILER_STATE *psState)
{
    std::vector<INST *> apsInsts;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IPREDCOMBINE, &sIter);
         OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
        apsInsts.push_back(OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    for (INST *psInst : apsInsts) {
        // An OR is expanded whatever its sources are. The other operations need work only when
        // both sources are predicates, because a single one can be read straight from the
        // register.
        if (psInst->u.psPredCombine->eCombineOp == PREDCOMBINE_OR)
            ExpandPredicateOr(psState, psInst);
        else if (psInst->asArg[0].uType == QLU_REGTYPE_PREDICATE &&
                 psInst->asArg[1].uType == QLU_REGTYPE_PREDICATE)
            MovePredCombineSourceToTemp(psState, psInst);
    }
}

/* ---- Step 6: regions and the one-entry cache ---- */

bool IsLastUse(const PREG_CONTEXT *psCtx, uint32_t uPred, const void *pvAt)
{
    for (const PRED_POINT &sPoint : psCtx->aasLastUses[uPred])
        if (sPoint.pvAt == pvAt)
            return true;
    return false;
}

// Walks the block backwards, starting from the predicates live at its end; a read of a predicate
// that is not live at that point is its last use. If p is written, read by A, then by B and not
// live out, B is recorded, A finds p already live and is not, and the write ends its life again.
void RecordLastUses(PREG_CONTEXT *psCtx, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock)
{
    COMPILER_STATE *psState = psCtx->psState;
    std::vector<bool> abLive(psCtx->uNumPreds, false);
    const REGISTER_LIVESET *psOut =
        LookupBlockLiveSet(psState, psLiveness, psBlock, BLOCK_LIVE_OUT);
    /* Read a word at a time: a program of many blocks has many predicates, few live at once. */
    if (psOut != nullptr)
        LiveSet_ReadTypeBits(psState, psOut, QLU_REGTYPE_PREDICATE, psCtx->uNumPreds, &abLive);
    // The branch reads its predicate after all the instructions, so it comes first in a backward
    // walk.
    if (psBlock->eType == CBTYPE_COND && psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_PREDICATE) {
        uint32_t uPred = psBlock->u.sCond.sPredSrc.uNumber;
        if (!abLive[uPred]) {
            psCtx->aasLastUses[uPred].push_back({true, psBlock});
            abLive[uPred] = true;
        }
    }
    for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
        // Writes are handled before reads. An instruction that writes a predicate and also keeps
        // its old value thus ends the life of the new value first and is then seen as a reader of
        // the old one.
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            if (psInst->asDest[uDest].uType == QLU_REGTYPE_PREDICATE)
                abLive[psInst->asDest[uDest].uNumber] = false;
        uint32_t uPred = PredicateReadByInst(psState, psInst);
        if (uPred != QLU_UNDEF && !abLive[uPred]) {
            psCtx->aasLastUses[uPred].push_back({false, psInst});
            abLive[uPred] = true;
        }
    }
}

/* Edges from an execution-predicated block's third successor do not count. */
uint32_t CountedPreds(const CODEBLOCK *psBlock)
{
    uint32_t uCount = 0;
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        // On a predecessor edge, psDest is the block the edge comes from and uDestIdx is the
        // successor slot by which it leaves that block.
        const CODEBLOCK_EDGE *psEdge = &psBlock->asPreds[uPred];
        if (!(psEdge->psDest->eType == CBTYPE_EXECPRED_COND && psEdge->uDestIdx == 2))
            uCount++;
    }
    return uCount;
}

bool StartsWith(const CODEBLOCK *psBlock, uint32_t eOpcode)
{
    const INST *psFirst = GetFirstInst(psBlock);
    return psFirst != nullptr && psFirst->eOpcode == eOpcode;
}

// An arm may belong to a region only if it leaves the predicate register as it found it: a single
// way in, an unconditional exit straight to the join, and no call or use of a predicate inside.
// The join then finds the same predicate held whichever way was taken, which lets RewriteRegion
// walk the blocks as one straight line.
bool IsQuietArm(COMPILER_STATE *psState, const CODEBLOCK *psArm, const CODEBLOCK *psJoin)
{
    if (psArm->uNumPreds != 1 || psArm->eType != CBTYPE_UNCOND || psArm->uNumSuccs != 1 ||
        psArm->asSuccs[0].psDest != psJoin)
        return false;
    for (INST *psInst = GetFirstInst(psArm); psInst != nullptr; psInst = GetNextInst(psInst))
        if (psInst->eOpcode == ICALL || TouchesPredicate(psState, psInst))
            return false;
    return true;
}

/* The arms and join of a simple diamond at psCond (its blocks in order), or
 * false. */
bool SimpleDiamond(COMPILER_STATE *psState, CODEBLOCK *psCond, std::vector<CODEBLOCK *> *papsAdd)
{
    // The join is the immediate post-dominator, so the dominator data must be up to date. With
    // exactly two counted predecessors, both of them belonging to the diamond, nothing else enters
    // the join.
    CODEBLOCK *psJoin = psCond->sPostDom.psParent;
    if (psCond->eType != CBTYPE_COND || psJoin == nullptr || CountedPreds(psJoin) != 2)
        return false;
    for (uint32_t uSucc = 0; uSucc < psCond->uNumSuccs; uSucc++) {
        CODEBLOCK *psArm = psCond->asSuccs[uSucc].psDest;
        // An if without an else has the join itself as a successor. Successors A and J add A, J to
        // the list; successors A and B that meet in J add A, B, J.
        if (psArm == psJoin)
            continue;
        // The list may already hold the first arm at this point, so its content is of no use to a
        // caller that gets false.
        if (!IsQuietArm(psState, psArm, psJoin))
            return false;
        papsAdd->push_back(psArm);
    }
    papsAdd->push_back(psJoin);
    return true;
}

/* The blocks a conditional construct at psCond adds to a region. */
bool ConditionalConstruct(COMPILER_STATE *psState, CODEBLOCK *psCond,
                          std::vector<CODEBLOCK *> *papsAdd)
{
    if (!SimpleDiamond(psState, psCond, papsAdd))
        return false;
    // Has to be read before the second diamond is appended to the same list.
    CODEBLOCK *psJoin = papsAdd->back();
    // A block that starts with ICNDST is accepted only together with its matching ends: ICNDEND at
    // the first join, or ICNDEF there and ICNDEND at the join of a second diamond. A join starting
    // with ICNDEF behind a block without ICNDST is refused.
    bool bExecPred = StartsWith(psCond, ICNDST);
    if (StartsWith(psJoin, ICNDEF)) {
        if (!bExecPred || !SimpleDiamond(psState, psJoin, papsAdd))
            return false;
        CODEBLOCK *psEnd = papsAdd->back();
        return StartsWith(psEnd, ICNDEND) && psEnd->eType == CBTYPE_UNCOND;
    }
    if (bExecPred)
        return StartsWith(psJoin, ICNDEND) && psJoin->eType == CBTYPE_UNCOND;
    return true;
}

// Grows regions from the entry on. A region extends through blocks entered only from its last
// block and through whole conditional constructs; when neither fits, the successors of its last
// block become candidates for heads of their own. If A leads to B, and B branches to C and D which
// meet in E, the region is A, B, C, D, E, with the blocks in the order in which RewriteRegion has
// to walk them.
std::vector<std::vector<CODEBLOCK *>> FormRegions(COMPILER_STATE *psState, CFG *psCfg)
{
    std::vector<uint32_t> aeState(psCfg->uNumBlocks, BLOCK_UNPROCESSED);
    std::vector<CODEBLOCK *> apsWork;
    auto Push = [&](CODEBLOCK *psBlock) {
        QLU_ASSERT(psState, psBlock->uIdx < psCfg->uNumBlocks);
        QLU_ASSERT(psState, aeState[psBlock->uIdx] == BLOCK_UNPROCESSED);
        aeState[psBlock->uIdx] = BLOCK_IN_WORK_LIST;
        apsWork.push_back(psBlock);
    };
    auto Join = [&](CODEBLOCK *psBlock, std::vector<CODEBLOCK *> *psRegion) {
        // A block already waiting as a possible head leaves the work list here; otherwise it would
        // later start a second region.
        if (aeState[psBlock->uIdx] == BLOCK_IN_WORK_LIST)
            apsWork.erase(std::find(apsWork.begin(), apsWork.end(), psBlock));
        aeState[psBlock->uIdx] = BLOCK_IN_REGION;
        psRegion->push_back(psBlock);
    };
    auto Free = [&](const CODEBLOCK *psBlock) {
        return aeState[psBlock->uIdx] == BLOCK_UNPROCESSED ||
               aeState[psBlock->uIdx] == BLOCK_IN_WORK_LIST;
    };
    std::vector<std::vector<CODEBLOCK *>> aapsRegions;
    Push(psCfg->psEntry);
    while (!apsWork.empty()) {
        CODEBLOCK *psHead = apsWork.front();
        apsWork.erase(apsWork.begin());
        QLU_ASSERT(psState, aeState[psHead->uIdx] == BLOCK_IN_WORK_LIST);
        aeState[psHead->uIdx] = BLOCK_REGION_HEAD;
        std::vector<CODEBLOCK *> apsRegion{psHead};
        for (;;) {
            CODEBLOCK *psLast = apsRegion.back();
            if (psLast->eType == CBTYPE_UNCOND) {
                QLU_ASSERT(psState, psLast->uNumSuccs == 1);
                CODEBLOCK *psNext = psLast->asSuccs[0].psDest;
                // With one counted predecessor, the register arrives just as psLast left it. The
                // test for a free block also stops the growth when the edge leads back into a
                // region that is already formed or still growing.
                if (CountedPreds(psNext) == 1 && Free(psNext)) {
                    Join(psNext, &apsRegion);
                    continue;
                }
                break;
            }
            std::vector<CODEBLOCK *> apsAdd;
            if (psLast->eType != CBTYPE_COND || !ConditionalConstruct(psState, psLast, &apsAdd))
                break;
            // The largest construct is two diamonds of two arms and a join each: 3 + 3 = 6 blocks.
            QLU_ASSERT(psState, apsAdd.size() <= MAX_CONSTRUCT_BLOCKS);
            bool bAllFree = true;
            // A construct is taken whole or not at all, so its blocks are checked together before
            // the first one is joined.
            for (CODEBLOCK *psBlock : apsAdd)
                bAllFree = bAllFree && Free(psBlock);
            if (!bAllFree)
                break;
            for (CODEBLOCK *psBlock : apsAdd)
                Join(psBlock, &apsRegion);
        }
        CODEBLOCK *psLast = apsRegion.back();
        // Only the last block can lead out of the region, since the successors of the blocks
        // before it were joined along with them.
        for (uint32_t uSucc = 0; uSucc < psLast->uNumSuccs; uSucc++) {
            if (psLast->eType == CBTYPE_EXECPRED_COND && uSucc == 2)
                continue;
            if (aeState[psLast->asSuccs[uSucc].psDest->uIdx] == BLOCK_UNPROCESSED)
                Push(psLast->asSuccs[uSucc].psDest);
        }
        aapsRegions.push_back(apsRegion);
    }
    return aapsRegions;
}

/* The definition of uPred that a write-back may turn into a write of its
 * temporary: the closest one before psBefore in the block, if nothing in
 * between refers to the predicate. */
INST *FindConvertibleDef(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                         uint32_t uPred)
{
    // The write test comes before the read test, so a definition that also reads uPred is still
    // found. A reader met first ends the search, because it needs the predicate itself, which a
    // converted definition no longer produces. Earlier blocks are not searched.
    for (INST *psInst = psBefore != nullptr ? GetPrevInst(psBefore) : GetLastInst(psBlock);
         psInst != nullptr; psInst = GetPrevInst(psInst)) {
        if (PredicateWrittenByInst(psInst) == uPred)
            return psInst;
        if (PredicateReadByInst(psState, psInst) == uPred)
            return nullptr;
    }
    return nullptr;
}

/* An IUCOMP32 testing its source against 0 for inequality becomes a select
 * of 1.0 or 0.0 into the temporary. */
/* psInst becomes the select uTemp = (sValue != 0) ? 1.0 : 0. */
void MakeOneZeroSelect(COMPILER_STATE *psState, INST *psInst, const ARG &sValue, uint32_t uTemp)
{
    ModifyOpcode(psState, psInst, IMOVC_U32);
    SetArgumentCount(psState, psInst, 4);
    SetSrcFromArg(psState, psInst, 0, &sValue);
    SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 0);
    SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, FLOAT_ONE_BITS);
    SetSrc(psState, psInst, 3, QLU_REGTYPE_IMMEDIATE, 0);
    psInst->u.psIntCompare->eTestType = TEST_TYPE_NEQ;
    SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uTemp);
    // If the select cannot read the value from where it is, the value first goes through a new
    // temporary that it can read.
    if (!CanUseSrcArg(psState, psInst, 0, &sValue)) {
        ARG sCopy = MakeNewTempArg(psState);
        INST *psMove = CreateMoveInst(psState, &sCopy, &sValue, psInst);
        InsertInstBefore(psState, psInst->psBlock, psMove, psInst);
        SetSrcFromArg(psState, psInst, 0, &sCopy);
    }
}

bool ConvertDefToTempWrite(COMPILER_STATE *psState, INST *psDef, uint32_t uTemp)
{
    if (psDef->apsOldDest != nullptr && psDef->apsOldDest[0] != nullptr)
        return false;
    if (psDef->eOpcode == IINTHW || psDef->eOpcode == IFOP)
        return ConvertPredicateResultToFloat(psState, psDef, uTemp);
    // Only "source != 0" qualifies, since the select that replaces the compare applies that same
    // test to the same source.
    if (psDef->eOpcode != IUCOMP32 || psDef->u.psIntCompare->eTestType != TEST_TYPE_NEQ ||
        !IsZeroImmediateSrc(psState, &psDef->asArg[1]))
        return false;
    // Held by value, as the select rewrites the argument it comes from.
    ARG sValue = psDef->asArg[0];
    MakeOneZeroSelect(psState, psDef, sValue, uTemp);
    return true;
}

/* The predicate held in the register goes to its temporary before psBefore
 * (the block's end when none); bConvertDef allows turning its definition
 * into the temporary's write instead. */
void WriteBack(PREG_CONTEXT *psCtx, CODEBLOCK *psBlock, INST *psBefore, bool bConvertDef)
{
    COMPILER_STATE *psState = psCtx->psState;
    // With nothing held, or with the value already in its temporary, there is nothing to store.
    if (psCtx->uCurrentPred == QLU_UNDEF || !psCtx->bDirty)
        return;
    uint32_t uPred = psCtx->uCurrentPred;
    uint32_t uTemp = GetPredicateTemp(psCtx, uPred);
    // Cleared ahead of both ways of storing the value, since either one leaves the register free
    // for the next predicate.
    psCtx->uCurrentPred = QLU_UNDEF;
    psCtx->bDirty = false;
    if (bConvertDef) {
        // If the definition can write the temporary itself, the value does not pass through the
        // predicate register at all and no separate move is needed.
        INST *psDef = FindConvertibleDef(psState, psBlock, psBefore, uPred);
        if (psDef != nullptr && ConvertDefToTempWrite(psState, psDef, uTemp))
            return;
    }
    INST *psPrev = psBefore != nullptr ? GetPrevInst(psBefore) : GetLastInst(psBlock);
    // An instruction pinned to the block's exit has to stay last, and nothing is put behind the
    // instruction of a call or special block, so the move goes in front of the previous
    // instruction instead.
    if (psPrev != nullptr &&
        (BlockIsCallOrSpecial(psState, psBlock) ||
         (g_psInstDesc[psPrev->eOpcode].uFlags & DESC_FLAGS_PINNEDTOEXIT) != 0)) {
        QLU_ASSERT(psState, psPrev->eOpcode != ICNDEF && psPrev->eOpcode != ICNDEND);
        psBefore = psPrev;
    }
    InsertPredicateToFloatMove(psState, psBlock, psBefore, psBefore, uPred, uTemp);
}

/* The register must hold uPred from psBefore on (the block's end when none). */
void MakeCurrent(PREG_CONTEXT *psCtx, CODEBLOCK *psBlock, INST *psBefore, uint32_t uPred,
                 const void *pvPoint)
{
    // Code is needed only when another predicate, or none, is held. The value leaving the register
    // is stored first, as the load then overwrites it. The loaded value counts as not dirty,
    // because its temporary still has it.
    if (psCtx->uCurrentPred != uPred) {
        WriteBack(psCtx, psBlock, psBefore, false);
        LoadPredicateFromTemp(psCtx->psState, psBlock, psBefore, uPred,
                              GetPredicateTemp(psCtx, uPred));
        psCtx->uCurrentPred = uPred;
        psCtx->bDirty = false;
    }
    // After its last read the value is dead, so it is dropped without a store even if it is dirty.
    // A predicate that is written and then read once for the last time, with no other in between,
    // therefore costs no extra code.
    if (IsLastUse(psCtx, uPred, pvPoint)) {
        psCtx->uCurrentPred = QLU_UNDEF;
        psCtx->bDirty = false;
    }
}

// Take "write p, write q, read p, read q" with both reads the last ones. The write of q sends p to
// its temporary. The read of p stores q, loads p and then drops it as dead. The read of q finds
// the register empty and loads q.
void RewriteRegion(PREG_CONTEXT *psCtx, const std::vector<CODEBLOCK *> &apsRegion)
{
    COMPILER_STATE *psState = psCtx->psState;
    // A region can be entered from several places, so nothing is assumed about the register at its
    // start; a value that is still needed is fetched from its temporary.
    psCtx->uCurrentPred = QLU_UNDEF;
    psCtx->bDirty = false;
    for (CODEBLOCK *psBlock : apsRegion) {
        INST *psNext;
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
            // Fetched before psInst is handled, because a copy may be removed below.
            psNext = GetNextInst(psInst);
            if (psInst->eOpcode == ICALL) {
                WriteBack(psCtx, psBlock, psInst, true);
                continue;
            }
            // Loading the source of such a copy would push the held predicate out for nothing. The
            // copy must be neither guarded nor negating, as a plain IMOV does neither; if one of
            // its sides is held, the general path below keeps the cache state right.
            if (psInst->eOpcode == IMOVPRED && psInst->u.psMovp->bFlag == 0 &&
                psInst->asDest[0].uType == QLU_REGTYPE_PREDICATE &&
                psInst->asArg[0].uType == QLU_REGTYPE_PREDICATE &&
                psInst->asDest[0].uNumber != psCtx->uCurrentPred &&
                psInst->asArg[0].uNumber != psCtx->uCurrentPred &&
                psInst->sPredSrc.uType != QLU_REGTYPE_PREDICATE) {
                /* A copy between two predicates not held is a copy of their temporaries. */
                uint32_t uTo = GetPredicateTemp(psCtx, psInst->asDest[0].uNumber);
                uint32_t uFrom = GetPredicateTemp(psCtx, psInst->asArg[0].uNumber);
                INST *psCopy = AllocInst(psState, psInst);
                SetOpcode(psState, psCopy, IMOV);
                SetDest(psState, psCopy, 0, QLU_REGTYPE_TEMP, uTo);
                SetSrc(psState, psCopy, 0, QLU_REGTYPE_TEMP, uFrom);
                InsertInstBefore(psState, psBlock, psCopy, psInst);
                RemoveAndFreeInst(psState, psInst);
                continue;
            }
            // The read is served before the write, since the instruction needs its input in the
            // register before its result replaces it.
            uint32_t uRead = PredicateReadByInst(psState, psInst);
            if (uRead != QLU_UNDEF)
                MakeCurrent(psCtx, psBlock, psInst, uRead, psInst);
            uint32_t uWritten = PredicateWrittenByInst(psInst);
            if (uWritten != QLU_UNDEF) {
                // Overwriting the held predicate needs no store. When another one is pushed out,
                // its definition may be turned into a write of the temporary only if psInst reads
                // no predicate: FindConvertibleDef looks only at instructions before psInst and
                // would miss a read made by psInst itself.
                if (uWritten != psCtx->uCurrentPred)
                    WriteBack(psCtx, psBlock, psInst, uRead == QLU_UNDEF);
                /* A new value is not in the temporary yet, whatever was held before. */
                psCtx->uCurrentPred = uWritten;
                psCtx->bDirty = true;
            }
        }
        // The branch comes after the last instruction, so a load for it is appended at the end of
        // the block.
        if (psBlock->eType == CBTYPE_COND &&
            psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_PREDICATE)
            MakeCurrent(psCtx, psBlock, nullptr, psBlock->u.sCond.sPredSrc.uNumber, psBlock);
    }
    CODEBLOCK *psLast = apsRegion.back();
    // FindConvertibleDef looks at instructions only and does not see the branch's read. If the
    // branch uses a predicate, the definition therefore has to go on writing the register.
    bool bBranchesOnPredicate =
        psLast->eType == CBTYPE_COND && psLast->u.sCond.sPredSrc.uType == QLU_REGTYPE_PREDICATE;
    // From one region to the next, predicates travel in their temporaries, so a value that is
    // still dirty has to be stored now.
    WriteBack(psCtx, psLast, nullptr, !bBranchesOnPredicate);
}

void AllocateFunctionPredicates(PREG_CONTEXT *psCtx, LIVENESS_INFO *psLiveness, FUNC *psFunc)
{
    COMPILER_STATE *psState = psCtx->psState;
    CFG *psCfg = &psFunc->sCfg;
    // SimpleDiamond finds joins through the post-dominator links, so these have to be current
    // before the regions are formed.
    UpdateDominators(psState, psCfg);
    // The lists belong to the shared context and still hold the points of the function handled
    // before.
    for (std::vector<PRED_POINT> &asPoints : psCtx->aasLastUses)
        asPoints.clear();
    // The last uses of the whole function are recorded before any region is rewritten, since the
    // stores and loads added then are not reflected in the liveness.
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        RecordLastUses(psCtx, psLiveness, psCfg->apsAllBlocks[uBlock]);
    for (const std::vector<CODEBLOCK *> &apsRegion : FormRegions(psState, psCfg))
        RewriteRegion(psCtx, apsRegion);
}

/* ---- Step 7: the hardware predicate ---- */

void UseHardwarePredicate(ARG *psArg)
{
    // Null stands for a destination without an old value; arguments of other types pass through
    // unchanged.
    if (psArg == nullptr || psArg->uType != QLU_REGTYPE_PREDICATE)
        return;
    psArg->uType = QLU_REGTYPE_HWPREDICATE;
    psArg->uNumber = 0;
    psArg->psRegister = nullptr;
}

void MapOntoHardwarePredicate(COMPILER_STATE *psState)
{
    // UseHardwarePredicate changes arguments in place without updating any chain, so the chains of
    // the virtual predicates are discarded before the first argument changes its type.
    UseDefDiscardAll(psState, QLU_REGTYPE_PREDICATE);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            if (psBlock->eType == CBTYPE_COND)
                UseHardwarePredicate(&psBlock->u.sCond.sPredSrc);
            INST *psNext;
            for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = psNext) {
                psNext = GetNextInst(psInst);
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                    UseHardwarePredicate(&psInst->asDest[uDest]);
                    if (psInst->apsOldDest != nullptr)
                        UseHardwarePredicate(psInst->apsOldDest[uDest]);
                }
                for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
                    UseHardwarePredicate(&psInst->asArg[uArg]);
                UseHardwarePredicate(&psInst->sPredSrc);
                // Checked only after the arguments have been mapped. A negating copy, or one whose
                // source is a constant, still does work and stays.
                if (psInst->eOpcode == IMOVPRED && psInst->u.psMovp->bFlag == 0 &&
                    psInst->asArg[0].uType == QLU_REGTYPE_HWPREDICATE) {
                    /* Every predicate is the one register now: the copy is a self-move. */
                    QLU_ASSERT(psState, EqualArgs(&psInst->asDest[0], &psInst->asArg[0]));
                    QLU_ASSERT(psState, psInst->apsOldDest == nullptr ||
                                            psInst->apsOldDest[0] == nullptr ||
                                            EqualArgs(psInst->apsOldDest[0], &psInst->asDest[0]));
                    RemoveAndFreeInst(psState, psInst);
                }
            }
        }
    }
    // Outputs of the main program that are bound to a predicate record its number outside the
    // instructions, so they are set to register 0 separately.
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
        if (psFixedReg->eLocation != FIXED_REG_LOCATION_OUTPUT ||
            psFixedReg->uVRegType != QLU_REGTYPE_PREDICATE)
            return;
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
            psFixedReg->auVRegNum[uReg] = 0;
    });
}

} // namespace

void AllocatePredicateRegisters(COMPILER_STATE *psState)
{
    // The order matters. Splitting readers can leave guarded predicate copies, which the second
    // step turns into compares; such a compare may still keep an old value under another guard,
    // which the third step resolves. The combinations come last, so those the third step gave a
    // new destination are lowered in their final form.
    SplitPredicatedPredicateReaders(psState);
    ConvertPredicatedPredicateCopies(psState);
    ConvertConditionalPredicateWrites(psState);
    LowerPredicateCombinations(psState);

    LIVENESS_INFO sLiveness{};
    // Computed after the lowering steps, which add instructions and predicates, and before the
    // cache rewrite, which works from its live-out sets.
    ComputeLiveness(psState, &sLiveness, false, false);
    PREG_CONTEXT sCtx;
    sCtx.psState = psState;
    // Read after the lowering steps as well, so that both per-predicate arrays also cover the
    // predicates made there.
    sCtx.uNumPreds = psState->uNumPredicates;
    sCtx.auPredTemp.assign(sCtx.uNumPreds, QLU_UNDEF);
    sCtx.aasLastUses.resize(sCtx.uNumPreds);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
        /* A load in front of a block that must stay alone puts a block before it: room for
         * half as many again as the graph has, rather than a copy of its array for each. */
        ReserveBlockCapacity(psState, &psFunc->sCfg, psFunc->sCfg.uNumBlocks / 2);
        AllocateFunctionPredicates(&sCtx, &sLiveness, psFunc);
        // For a graph of 40 blocks, room for 20 more was reserved; what the rewriting did not use
        // is given back here.
        TrimBlockCapacity(psState, &psFunc->sCfg);
    }

    // Once all functions are rewritten, the register holds the right predicate at each read, so
    // the virtual numbers can collapse into one.
    MapOntoHardwarePredicate(psState);
    FreeLiveness(psState, &sLiveness);
    psState->uFlags2 |= QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
}

void PreAllocateRegisters(COMPILER_STATE *psState)
{
    AllocatePredicateRegisters(psState);
}

namespace {

/* An integer operation whose predicate is its result tested against zero for inequality: the
 * result goes to a new temporary, which a select turns into 1.0 or 0.0. */
bool ConvertINTHWPredicateResult(COMPILER_STATE *psState, INST *psInst, uint32_t uTemp)
{
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    // The predicate must be a plain "result != 0" with no select or predicate combination in the
    // same instruction, and destination 0 must be unused because it will take the result. These
    // checks, and the one for zero below, come before the first change, so a false return leaves
    // the instruction as it was.
    if (psParams->eTestOp != INTHW_TEST_NE || psParams->uTestRHS == QLU_UNDEF ||
        psParams->eMOVC != ISA_INT_MOVC_NONE || psParams->ePredCombine != 0 ||
        psInst->asDest[INTHW_D0_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST)
        return false;
    const ARG *psRHS = &psInst->asArg[psParams->uTestRHS];
    // The zero may be an immediate or a hardware constant whose value is 0.
    bool bZero = IsZeroImmediateSrc(psState, psRHS) ||
                 (psRHS->uType == QLU_REGTYPE_SPECIAL_CONSTANT &&
                  GetHardwareConstantValue(psState, psRHS->uNumber) == 0);
    if (!bZero)
        return false;
    ARG sValue = MakeNewTempArg(psState);
    // The operation now delivers its result instead of testing it: a result of 4 lands in sValue
    // and the select makes 1.0 of it, while a result of 0 stays 0.
    psInst->u.psIntHw->eTestOp = INTHW_TEST_NONE;
    SetDestFromArg(psState, psInst, INTHW_D0_DESTIDX, &sValue);
    SetDestUnused(psState, psInst, INTHW_PREDICATE_DESTIDX);
    INST *psSelect = AllocInst(psState, psInst);
    // A provisional opcode, which MakeOneZeroSelect changes to IMOVC_U32. The instruction is
    // inserted before that call because a copy of the value may have to go in front of it in the
    // same block.
    SetOpcode(psState, psSelect, IUCOMP32);
    InsertInstAfter(psState, psInst->psBlock, psSelect, psInst);
    MakeOneZeroSelect(psState, psSelect, sValue, uTemp);
    return true;
}

/* Tests of the ALU result that become comparisons of the moved source with a constant. */
struct FMOV_TEST_REWRITE {
    uint32_t eTestBefore;
    uint32_t eTestAfter;
    bool bAbsolute;     /* source 0 takes the old source 2's absolute value */
    bool bSameSource;   /* source 2 stays the old source 2 */
    uint32_t uConstant; /* otherwise source 2 */
};
// Each row restates a test of x against an implied value as a comparison with an explicit second
// source. For infinity that is |x| == 0x7F800000, the single-precision infinity, and the absolute
// value lets one comparison catch both signs.
const FMOV_TEST_REWRITE g_asFMovTests[] = {
    {.eTestBefore = FOP_TEST_ZERO,
     .eTestAfter = FOP_TEST_EQ,
     .bAbsolute = false,
     .bSameSource = false,
     .uConstant = 0},
    /* NaN is the one value unequal to itself. */
    {.eTestBefore = FOP_TEST_NAN,
     .eTestAfter = FOP_TEST_NE,
     .bAbsolute = false,
     .bSameSource = true,
     .uConstant = 0},
    {.eTestBefore = FOP_TEST_INF,
     .eTestAfter = FOP_TEST_EQ,
     .bAbsolute = true,
     .bSameSource = false,
     .uConstant = 0x7F800000u},
    {.eTestBefore = FOP_TEST_GTZ,
     .eTestAfter = FOP_TEST_GT,
     .bAbsolute = false,
     .bSameSource = false,
     .uConstant = 0},
    {.eTestBefore = FOP_TEST_GEZ,
     .eTestAfter = FOP_TEST_GE,
     .bAbsolute = false,
     .bSameSource = false,
     .uConstant = 0},
    {.eTestBefore = FOP_TEST_LEZ,
     .eTestAfter = FOP_TEST_LE,
     .bAbsolute = false,
     .bSameSource = false,
     .uConstant = 0},
    {.eTestBefore = FOP_TEST_LTZ,
     .eTestAfter = FOP_TEST_LT,
     .bAbsolute = false,
     .bSameSource = false,
     .uConstant = 0},
};

/* A float test whose result can be the ALU's 1.0 or 0.0 instead: a comparison keeps its
 * sources; a test of a moved value compares the value itself. */
bool ConvertFOPPredicateResult(COMPILER_STATE *psState, INST *psInst, uint32_t uTemp)
{
    FOP_PARAMS *psParams = psInst->u.psFOP;
    uint32_t eTest = psParams->eTestOp0;
    // Destination 0 has to be unused, because it will receive the 1.0 or 0.0.
    if (eTest == FOP_TEST_UNUSED || psParams->eTestOp1 != ISA_FOP_TST_OP1_TST ||
        psInst->asDest[FOP_DST0_DEST_IDX].uType != QLU_REGTYPE_UNUSEDDEST)
        return false;
    if (psParams->eOp == FOP_OP_FMOV) {
        const FMOV_TEST_REWRITE *psRow = nullptr;
        for (const FMOV_TEST_REWRITE &sCandidate : g_asFMovTests)
            if (sCandidate.eTestBefore == eTest)
                psRow = &sCandidate;
        // The moved value sits in source 2 and the comparison needs it in source 0, so that slot
        // must be empty. A test without a row in the table cannot be restated and is refused.
        if (psRow == nullptr || psInst->asArg[0].uType != QLU_REGTYPE_UNUSEDSOURCE)
            return false;
        const FMOV_TEST_REWRITE &sRow = *psRow;
        FLOAT_SOURCE_MODIFIER sMod = psParams->asSrcMod[2].sMod;
        // Negation makes no difference under an absolute value, since x and -x give the same |x|,
        // so it is dropped. A source with bFlr set is refused.
        if (sRow.bAbsolute) {
            if (sMod.sMod.bFlr)
                return false;
            sMod.sMod.bNegate = 0;
            sMod.sMod.bAbsolute = 1;
        }
        ARG sValue = psInst->asArg[2];
        // The last point at which the conversion can be refused. So far only local copies have
        // changed, so the instruction is still intact.
        if (!FOP_IsSourceModifierSupported(psState, IFOP, 0, &sMod) ||
            !CanUseSrcArg(psState, psInst, 0, &sValue))
            return false;
        uint32_t uElement = psParams->asSrcMod[2].uElement;
        SetSrcFromArg(psState, psInst, 0, &sValue);
        psParams->asSrcMod[0].sMod = sMod;
        psParams->asSrcMod[0].uElement = uElement;
        // The constant takes the place of x in source 2, so the modifiers that were meant for x
        // must go, or they would apply to the constant. The NaN row keeps source 2 with its
        // modifiers, because x != x singles out NaN only if both sides are the same value.
        if (!sRow.bSameSource) {
            psParams->asSrcMod[2] = FOP_SOURCE{};
            psParams->asSrcMod[2].sMod.eFmt = FLOAT_FMT_F32;
            SetSrcImmediateValue(psState, psInst, 2, sRow.uConstant);
        }
        if (psParams->eMaskMode == 2)
            psParams->eMaskMode = 0;
        psParams->eTestOp0 = sRow.eTestAfter;
    } else if (psParams->eOp != FOP_OP_FCOMP || eTest <= FOP_TEST_LTZ) {
        return false;
    }
    // The test now selects between 1.0 where it holds and 0.0 where it does not, the form
    // LoadPredicateFromTemp turns back into a predicate. A moved value of 3 tested with
    // FOP_TEST_GTZ is compared as 3 > 0 and gives 1.0.
    psParams->eOp = FOP_OP_MOVC;
    psParams->eMovc = FOP_MOVC_ONE_ZERO;
    psParams->eDestFormat = FLOAT_FMT_F32;
    psParams->uDestElement = 0;
    SetDestUnused(psState, psInst, FOP_PREDICATE_DEST_IDX);
    SetDest(psState, psInst, FOP_DST0_DEST_IDX, QLU_REGTYPE_TEMP, uTemp);
    return true;
}

} // namespace

// On true, uTemp receives 1.0 or 0.0 and the instruction no longer writes its predicate, so the
// caller must know that nothing reads that predicate directly any more. On false the instruction
// is unchanged. Opcodes other than IINTHW and IFOP fail the assertion.
bool ConvertPredicateResultToFloat(COMPILER_STATE *psState, INST *psInst, uint32_t uTemp)
{
    if (psInst->eOpcode == IINTHW)
        return ConvertINTHWPredicateResult(psState, psInst, uTemp);
    QLU_ASSERT(psState, psInst->eOpcode == IFOP);
    return ConvertFOPPredicateResult(psState, psInst, uTemp);
}
