/*
 * The float-operation phase. The pipeline runs it once, after the phase
 * split and before scheduling: it turns the float arithmetic into IFOPs,
 * folds conversions, tests, saturations and old values into them, moves
 * values into F16 halves where every use allows, pairs F16 selects into
 * whole-register selects (when vectorisation is enabled) and ends with move
 * elimination. Each step decides for itself whether it applies; the order
 * matters, as later steps rely on the forms earlier ones produce.
 */
#include "opt/fopphase.h"

#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fop/f16pack.h"
#include "opt/fopform.h"
#include "opt/liveset.h"
#include "opt/lowp.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/test_combine.h"
#include "usedef.h"

/* The FMOV folding's evaluation list marks its members with the pass-local flag. */
#define INST_INEVALLIST INST_LOCAL0

namespace {

// Drives the IFOP rewrites as a fixed sequence in which each instruction of an opcode is handed to
// a callback. Steps communicate through the instructions they leave behind and through the
// low-precision record, which is built before IFOPs are formed, passed to the F16 steps and freed
// at the end. Dominators are updated first because compare reuse and the old-value fold ask for
// dominance. FoldFMOVs uses a work list instead of a single walk, with a program flag against
// nesting and an instruction bit for membership. VectoriseFOP wraps the sequence between a rewrite
// of packs and a final packing of halves.
const uint32_t g_aeSampleOpcodes[] = {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD};
const uint32_t g_aeIterationOpcodes[] = {IFITERATION, IFITERATIONP};

bool SrcHasModifier(const INST *psInst, uint32_t uSrc)
{
    return IsSourceModifierUsed(&psInst->u.psFOP->asSrcMod[uSrc].sMod.sMod);
}

void TryF16ReplaceDestCallback(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses)
{
    F16Replace_TryReplaceDest(psState, static_cast<LOWP_USES *>(pvLowpUses), psInst);
}

// An iteration with several destinations is kept even if some are unused; only a lone unused
// destination proves that nothing reads it.
void RemoveUnusedIteration(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST)
        RemoveAndFreeInst(psState, psInst);
}

bool FOPAnyMOVCPRED(COMPILER_STATE *psState)
{
    bool bFound = false;
    OPCODE_INST_ITERATOR sIter;
    // The search ends through the loop condition rather than a return, so the iterator is
    // finalised on both outcomes.
    for (OpcodeInstIterator_Init(psState, IFOP, &sIter);
         OpcodeInstIterator_Continue(&sIter) && !bFound; OpcodeInstIterator_Next(&sIter)) {
        const INST *psInst = OpcodeInstIterator_Current(&sIter);
        bFound = psInst != NULL && psInst->u.psFOP->eOp == FOP_OP_MOVC_PRED;
    }
    OpcodeInstIterator_Finalise(&sIter);
    return bFound;
}

/* One step of the FMOV folding: an F16 move that copies a half into the same half becomes a
 * whole-register move, which move forwarding removes. */
void FoldFMOV(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psEvalList)
{
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    // Saturation or a test makes the move more than a copy, and a whole-register move could not
    // express it.
    if (psParams->eOp != FOP_OP_FMOV || psParams->bSaturate ||
        psParams->eTestOp0 != FOP_TEST_UNUSED)
        return;
    if (psParams->eDestFormat != FLOAT_FMT_F16 ||
        psParams->asSrcMod[2].sMod.eFmt != FLOAT_FMT_F16 || SrcHasModifier(psInst, 2) ||
        FOP_WritesMaskDest(psState, psInst))
        return;
    const uint32_t uDest = psParams->uDestElement, uSrc = psParams->asSrcMod[2].uElement;
    // Copied by value, because the element replacement below may rewrite the arguments of this
    // very instruction.
    const ARG sSrc = psInst->asArg[2];
    const ARG sOld = psInst->asArg[FOP_MASKDEST_SOURCE_IDX];
    if (uDest >= F16_PER_REGISTER || uSrc >= F16_PER_REGISTER)
        return;
    // In these cases the other half of the result is either of no interest or comes from the same
    // register as the source, so the move is a whole-register copy once both elements agree.
    if (sOld.uType == QLU_REGTYPE_UNUSEDSOURCE || sOld.uType == QLU_REGTYPE_UNINITIALIZED ||
        EqualArgs(&sOld, &sSrc)) {
        // With differing elements, the source is first asked to deliver its value in the half the
        // move writes. Failing that, the result is asked to live in the half the source already
        // uses.
        if (uDest != uSrc) {
            const ARG *psDest = &psInst->asDest[FOP_DST0_DEST_IDX];
            if (!TryF16ElementReplacement(psState, &sSrc, uSrc, &sOld, 1 - uSrc, uDest) &&
                !TryF16ElementReplacement(psState, psDest, uDest, &sOld, 1 - uDest, uSrc))
                return;
        }
    } else {
        // Here the kept half comes from a different register. With equal elements the result
        // really mixes two registers, so no single register could be copied in its place.
        if (uDest == uSrc ||
            !TryF16ElementReplacement(psState, &sSrc, uSrc, &sOld, 1 - uDest, uDest))
            return;
    }
    // A successful replacement has to have updated this instruction as well. If the elements still
    // differed, the whole-register move below would put the value into the wrong half.
    QLU_ASSERT(psState, psInst->u.psFOP->asSrcMod[2].uElement == psInst->u.psFOP->uDestElement);
    // An IMOV reads source 0, while the IFOP move had its value in source 2, so the argument moves
    // before the opcode changes.
    MoveSrc(psState, psInst, 0, psInst, 2);
    SetOpcode(psState, psInst, IMOV);
    // The evaluation list is handed on with the IFOP opcode, so forwarding can queue IFOPs for
    // another look.
    ForwardMoveToUses(psState, IFOP, psEvalList, psInst);
}

} // namespace

void FoldFMOVs(COMPILER_STATE *psState)
{
    // Membership is recorded in a pass-local instruction bit, so two work lists at the same time
    // would misread each other's marks.
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    WEAK_REF_LIST sEvalList = {NULL, NULL};
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IFOP, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (psInst == NULL)
            continue;
        // The bit is set exactly while an instruction is queued: here on entry, and cleared again
        // when the instruction is popped.
        SetBit(psInst->auFlag, INST_INEVALLIST, true);
        WeakRefListAddInst(psState, &sEvalList, psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
    INST *psInst;
    CODEBLOCK *psBlock;
    // Runs until the list is empty rather than once over the initial IFOPs, since folding one move
    // can turn another into a candidate.
    while (WeakRefListPop(psState, &sEvalList, &psInst, &psBlock)) {
        QLU_ASSERT(psState, psInst != NULL && GetBit(psInst->auFlag, INST_INEVALLIST));
        SetBit(psInst->auFlag, INST_INEVALLIST, false);
        QLU_ASSERT(psState, psInst->eOpcode == IFOP);
        FoldFMOV(psState, psInst, &sEvalList);
    }
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
}

void CommuteFADDFloorSource(COMPILER_STATE *psState, INST *psInst, void *)
{
    // Source 0 must not have a floor of its own; the one looked for sits on the IFMOV that feeds
    // it, and that move must have no other reader.
    if (GetSourceFloor(psState, psInst, 0))
        return;
    INST *psDef = GetSrcSingleUseDefInst(psState, psInst, 0, NULL);
    if (psDef == NULL || psDef->eOpcode != IFMOV || !GetSourceFloor(psState, psDef, 0))
        return;
    /* Only the second source's slot of the IFOP takes a floor that the move may fold into. */
    if (!GetSourceFloor(psState, psInst, 1))
        CommuteSrc01(psState, psInst);
}

// Undoes the split of a select whose two values are the compared operands. With p = a < b, the
// select p ? a : b becomes IMOVC(a, b, a, b) with the test of the compare, which is a minimum. The
// swapped order p ? b : a is accepted as well.
void FoldCompareIntoMOVC(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState,
               psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_PREDICATE);
    // A guarded compare might not have run when the select reads the predicate, and the argument
    // checks below do not take modifiers on the compared sources into account.
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY || HasAnySourceModifier(psState, psInst, 0) ||
        HasAnySourceModifier(psState, psInst, 1))
        return;
    const ARG sPred = psInst->asDest[0];
    std::vector<INST *> apsSelects;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, sPred.uType, sPred.uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        // Only a select that reads the predicate as its condition, in source 0, qualifies. Other
        // uses are passed over and keep the compare alive.
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation != 0 ||
            psUse->u.psInst->eOpcode != IMOVC_PRED)
            continue;
        INST *psSelect = psUse->u.psInst;
        const bool bSame = EqualArgs(&psSelect->asArg[1], &psInst->asArg[0]) &&
                           EqualArgs(&psSelect->asArg[2], &psInst->asArg[1]);
        const bool bSwapped = EqualArgs(&psSelect->asArg[1], &psInst->asArg[1]) &&
                              EqualArgs(&psSelect->asArg[2], &psInst->asArg[0]);
        // Matches are collected first, because rewriting a select removes its use from the chain
        // being walked.
        if (bSame || bSwapped)
            apsSelects.push_back(psSelect);
    }
    for (INST *psSelect : apsSelects) {
        // The values shift from sources 1 and 2 to sources 2 and 3, and slot 1 is overwritten by a
        // compare operand, so they are saved before the rewrite. The low-precision flag is
        // likewise carried across the opcode change.
        const ARG sTrue = psSelect->asArg[1], sFalse = psSelect->asArg[2];
        const bool bLowp = GetBit(psSelect->auFlag, INST_LOWP);
        SetOpcode(psState, psSelect, IMOVC);
        SetBit(psSelect->auFlag, INST_LOWP, bLowp);
        CopySrc(psState, psSelect, 0, psInst, 0);
        CopySrc(psState, psSelect, 1, psInst, 1);
        SetSrcFromArg(psState, psSelect, 2, &sTrue);
        SetSrcFromArg(psState, psSelect, 3, &sFalse);
        SetInstTestType(psState, psSelect, GetInstTestType(psState, psInst));
    }
    // The compare may still serve other readers, so it goes only when its predicate has none left.
    if (!apsSelects.empty() && !RegisterHasUses(psState, &sPred))
        RemoveAndFreeInst(psState, psInst);
}

void DropUnneededFOPOldDest(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (!FOP_WritesALUDest(psState, psInst) || psInst->apsOldDest == NULL ||
        psInst->apsOldDest[FOP_DST0_DEST_IDX] == NULL)
        return;
    // The old value shows only where the predicate is false. If no use of the result lies outside
    // the predicate, nobody can see it and the dependency can go.
    if (!DestHasUseOutsidePredicate(psState, psInst, FOP_DST0_DEST_IDX))
        SetOldDest(psState, psInst, FOP_DST0_DEST_IDX, NULL);
}

void FoldFOPOldDestUses(COMPILER_STATE *psState, INST *psInst, void *)
{
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    // The same old value must serve twice: as the result when the predicate is false and as the
    // source of the kept half when it is true. The kept half then equals that of the old value
    // either way.
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY ||
        psInst->asDest[FOP_DST0_DEST_IDX].uType != QLU_REGTYPE_TEMP || psInst->apsOldDest == NULL ||
        psInst->apsOldDest[FOP_DST0_DEST_IDX] == NULL || psParams->eDestFormat != FLOAT_FMT_F16 ||
        psParams->uDestElement >= F16_PER_REGISTER)
        return;
    const ARG sOld = *psInst->apsOldDest[FOP_DST0_DEST_IDX];
    if (sOld.uType != QLU_REGTYPE_TEMP ||
        !EqualArgs(&sOld, &psInst->asArg[FOP_MASKDEST_SOURCE_IDX]))
        return;
    /* The dominated readers of the old value that read only the half this IFOP keeps read the
     * same bytes from its result. */
    const uint32_t uKept =
        FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, 1 - psParams->uDestElement);
    std::vector<USEDEF *> apsUses;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, sOld.uType, sOld.uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == DEF_TYPE_INST || psUse->eType < USE_TYPE_FIRSTINSTUSE ||
            psUse->eType > USE_TYPE_LASTINSTUSE)
            continue;
        INST *psUser = psUse->u.psInst;
        // A reader that this IFOP does not dominate could run without the result having been
        // written, so it keeps the old register.
        if (psUser == psInst || psUser->psBlock == NULL || !InstDominates(psState, psInst, psUser))
            continue;
        // One dominated reader that needs more than the kept half ends the attempt. Nothing has
        // been changed at this point, since uses are only collected.
        if (psUse->eType != USE_TYPE_SRC ||
            (GetLiveChansInArg(psState, psUser, psUse->uLocation) & ~uKept) != 0)
            return;
        apsUses.push_back(psUse);
    }
    const ARG sResult = psInst->asDest[FOP_DST0_DEST_IDX];
    // Replacing a register moves the use to another chain, so this has to wait until the walk over
    // the old chain is done.
    for (USEDEF *psUse : apsUses)
        UseDefReplaceRegister(psState, psUse, &sResult);
}

void FoldFOPPredicateTest(COMPILER_STATE *psState, INST *psInst, void *)
{
    FOP_PARAMS *psParams = psInst->u.psFOP;
    // The second operator must still be the plain test, as it is the field that will hold the
    // combine.
    if (psParams->eTestOp1 != ISA_FOP_TST_OP1_TST || psParams->eOp == FOP_OP_MOVC ||
        psInst->uDestCount <= 2)
        return;
    PREDCOMBINE_FOLD sFold;
    if (!FindPredCombineUser(psState, psInst, &sFold))
        return;
    /* A predicate select reads its own predicate in source 4: the combine must use that one. */
    const ARG *psSelectPred = &psInst->asArg[FOP_PREDICATE_SOURCE_IDX];
    // With the test in operand 0 of the combine, the other predicate is operand 1, and the
    // reverse; 1 - uUseSrc picks it. Source 4 can hold only one predicate, so a different one
    // already there blocks the fold.
    if (sFold.psUseInst->eOpcode == IPREDCOMBINE && sFold.uUseSrc <= 1 &&
        psSelectPred->uType != QLU_REGTYPE_UNUSEDSOURCE &&
        !EqualArgs(psSelectPred, &sFold.psUseInst->asArg[1 - sFold.uUseSrc]))
        return;
    uint32_t eCombineOp;
    bool bNegate;
    if (!FoldPredCombineIntoTest(psState, &sFold, true, false, &eCombineOp, &bNegate))
        return;
    QLU_ASSERT(psState, !bNegate);
    // Only the operator is set here, so that the IFOP writes its test already combined with the
    // other predicate. The assertion above rejects a negated result, for which no case here has a
    // form.
    switch (eCombineOp) {
    case PREDCOMBINE_OP_AND:
        psParams->eTestOp1 = ISA_FOP_TST_OP1_AND_TST;
        break;
    case PREDCOMBINE_OP_OR:
        psParams->eTestOp1 = ISA_FOP_TST_OP1_OR_TST;
        break;
    case PREDCOMBINE_OP_XOR:
        psParams->eTestOp1 = ISA_FOP_TST_OP1_XOR_TST;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a predicate combine of an unknown operation");
    }
}

// Applies to a move that copies a half in place and fills the other half from a constant. With
// uDest 0, the result is the low half of t and the high half of the constant. After the swap the
// IFOP writes element 1 from the constant and keeps element 0 of t, which gives the same bits.
void SwapFMOVOldDest(COMPILER_STATE *psState, INST *psInst, void *)
{
    FOP_PARAMS *psParams = psInst->u.psFOP;
    const uint32_t uDest = psParams->uDestElement;
    if (psParams->eOp != FOP_OP_FMOV || psParams->eMovc != FOP_MOVC_UNDEF ||
        psParams->eTestOp0 != FOP_TEST_UNUSED || psParams->bSaturate ||
        psParams->eDestFormat != FLOAT_FMT_F16 || uDest >= F16_PER_REGISTER ||
        psParams->asSrcMod[2].sMod.eFmt != FLOAT_FMT_F16 ||
        psParams->asSrcMod[2].uElement != uDest || SrcHasModifier(psInst, 2) ||
        psInst->asArg[2].uType != QLU_REGTYPE_TEMP ||
        !IsImmediateOrSpecialConstArg(&psInst->asArg[FOP_MASKDEST_SOURCE_IDX]))
        return;
    /* Writing the immediate's half and keeping the temporary lets the result share its
     * register. */
    SwapArgsBetweenInsts(psState, psInst, 2, psInst, FOP_MASKDEST_SOURCE_IDX);
    psParams->uDestElement = 1 - uDest;
    psParams->asSrcMod[2].uElement = 1 - uDest;
}

void OptimiseFOPs(COMPILER_STATE *psState)
{
    // ExpandSelectToMOVCPRED and FoldFOPOldDestUses query dominance, so the information has to be
    // current before any rewrite.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        UpdateDominators(psState, &psFunc->sCfg);
    // Has to run while additions are still IFADD, because the conversion to IFOP fixes which
    // source takes which slot.
    ForEachInstWithOpcode(psState, IFADD, CommuteFADDFloorSource, NULL);
    if (ProgramHasOpcode(psState, IMOVC))
        MovcLowPrecision(psState);
    LOWP_USES *psLowpUses = BuildLowpUses(psState);
    // Rejoining compares and selects comes before the split below, so a select that has a direct
    // IFOP form can use it. One that has none is simply split again.
    ForEachInstWithOpcode(psState, IFCOMP, FoldCompareIntoMOVC, NULL);

    /* Forming IFOPs and folding their users into them. */
    {
        // The set points at IFCOMP instructions, and the conversion that follows works on IFCOMP
        // too. The scope ends the set's life before those pointers can go stale.
        FOP_COMPARE_SET sCompares(psState);
        ForEachInstWithOpcode(psState, IMOVC, ExpandSelectToMOVCPRED, &sCompares);
    }
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_auFOPConvertibleOpcodes),
                           g_auFOPConvertibleOpcodes, ConvertInstToFOPCallback, NULL);
    ForEachInstWithOpcode(psState, IFOP, NarrowMOVCPREDToF16, NULL);
    // Tests are folded before conversions because FoldFOPTestIntoDef refuses a producer that
    // saturates, and folding a saturating move first would create just that.
    ForEachInstWithOpcode(psState, IFOP, FoldFOPTestIntoDef, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPConversionUsers, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFloatSourceMoves, NULL);
    /* Source moves folded away can leave a conversion as the only reader. */
    ForEachInstWithOpcode(psState, IFOP, FoldFOPConversionUsers, NULL);
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_auFOPFunctionOpcodes), g_auFOPFunctionOpcodes,
                           FoldAF32ConversionUser, NULL);

    /* Half precision. */
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_aeSampleOpcodes), g_aeSampleOpcodes,
                           TryF16ReplaceDestCallback, psLowpUses);
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_aeIterationOpcodes), g_aeIterationOpcodes,
                           TryF16ReplaceDestCallback, psLowpUses);
    PackSampleCoordinatesF16(psState);
    // When F16 arithmetic is disabled, the IFOPs and float functions are not offered F16 results;
    // only packs and conversion moves are looked at.
    if ((psState->uCompilerFlags2 & UF2_DISABLE_F16_ALU) != 0) {
        ForEachInstWithOpcode(psState, IPCK, F16ReplacePack, psLowpUses);
        ForEachInstWithOpcode(psState, IFOP, F16ReplaceFOPConversion, psLowpUses);
    } else {
        ForEachInstWithOpcode(psState, IFOP, TryF16FOPDest, psLowpUses);
        ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_auFOPFunctionOpcodes), g_auFOPFunctionOpcodes,
                               TryF16FOPDest, psLowpUses);
    }
    ForEachInstWithOpcode(psState, IUNPCK, TryF16UnpackDest, psLowpUses);
    ForEachInstWithOpcode(psState, IUNORM8_TO_F16, MergeDuplicateUNORM8ToF16, NULL);

    // Needs the IFOPs that now write their predicate themselves, so it has to follow the test
    // folding above.
    ForEachInstWithOpcode(psState, IFOP, FoldFOPPredicateTest, NULL);
    // Placed after the F16 steps, whose replaced results can leave moves between halves for it to
    // remove.
    FoldFMOVs(psState);
    // An old value dropped here no longer ties its register to the IFOP, and FoldFOPOldDestUses
    // then passes over that instruction.
    ForEachInstWithOpcode(psState, IFOP, DropUnneededFOPOldDest, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPOldDestUses, NULL);

    // The search for a predicate select walks the IFOP list, so it stands last and is skipped when
    // the level or the flag already rules vectorisation out.
    if (psState->uOptimisationLevel != 0 &&
        (psState->uCompilerFlags3 & UF3_DISABLE_FOP_VECTORISATION) == 0 && FOPAnyMOVCPRED(psState))
        VectoriseProgram(psState);

    // The earlier rewrites can leave an iteration without readers. Clearing these away first keeps
    // them out of the pairing below.
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_aeIterationOpcodes), g_aeIterationOpcodes,
                           RemoveUnusedIteration, NULL);
    CleanupAllCFGs(psState);
    PairLowpIterations(psState, psLowpUses);
    ForEachInstWithOpcode(psState, IUNORM8_TO_F16, GroupUNORM8ToF16Dests, NULL);
    // Runs after the FMOV folding has had its chance and right before move elimination, which can
    // then profit from the result sharing the temporary's register.
    ForEachInstWithOpcode(psState, IFOP, SwapFMOVOldDest, NULL);
    EliminateMoves(psState);
    // PairLowpIterations is the last reader of the record, so it can be released here.
    FreeLowpUses(psState, psLowpUses);
}

void VectoriseFOP(COMPILER_STATE *psState)
{
    // The table of convertible opcodes lists IPCKF16F32 but not IPCK, so packs have to be
    // rewritten first to be turned into IFOPs.
    ForEachInstWithOpcode(psState, IPCK, ConvertPCKToPCKF16F32, NULL);
    OptimiseFOPs(psState);
    // Comes last, so that it sees the halves as the whole sequence, including move elimination,
    // has left them.
    ForEachBlockInProgram(psState, NULL, PackF16HalvesInBlock, true, NULL);
}
