/*
 * Forming IFOPs. The float-operation phase converts the ordinary float
 * instructions into IFOPs and then improves them one instruction at a time:
 * an F32 result that is only converted to F16, only saturated or only tested
 * is better produced directly by the instruction that computes it, and a
 * general select, which the IFOP cannot express, is split into a compare and
 * a predicate select. Every rewrite leaves the code as it was when its
 * pattern does not match.
 */
#include "opt/fopform.h"

#include <initializer_list>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/optpasses.h"
#include "usedef.h"

// Rewrites one instruction per call, so a driver can run each callback over the instructions of an
// opcode. Selects are split while they are still ordinary instructions, ConvertInstToFOPCallback
// then gives the opcodes in this table their IFOP form, and the folds read and edit the parameter
// block of that form. A fold finds its partner through the use-def chains, asks GetFoldPosition
// where the merged instruction may stand, and edits once its checks have passed. The producer
// survives and takes over what the reader wrote, and the reader is freed.
const uint32_t g_auFOPConvertibleOpcodes[15] = {
    IFADD,  IFMUL,  IFMAD, IFMOV, IFSAT01, IFFRC,      IPCKF16F32, IMOVC_PRED,
    IFCOMP, IUNPCK, IMOVC, IFMIN, IFMAX,   IFCOMPBOOL, IFMUL2,
};

// These stay function instructions and are not converted; FoldAF32ConversionUser and TryF16FOPDest
// work on their result format instead.
const uint32_t g_auFOPFunctionOpcodes[11] = {
    IFRCP, IFRSQ, IFLOG, IFLOG_HP, IFEXP, IFSQRT, IFGCMP, IFGDCMP, IFSIN, IFCOS, IFATAN_HP,
};

namespace {

/* Bits of +0.0, -0.0, +infinity and the largest finite float. */
const uint32_t F32_BITS_NEGATIVE_ZERO = 0x80000000u;
// The absolute value of a number equals this pattern exactly when the number is infinite.
const uint32_t F32_BITS_POSITIVE_INFINITY = 0x7F800000u;
// The next pattern up is +infinity (0x7F7FFFFF + 1 = 0x7F800000), so an absolute value greater
// than this can only be infinite. A NaN fails the compare.
const uint32_t F32_BITS_LARGEST_FINITE = 0x7F7FFFFFu;

/* The float function that cannot write an F16 result. */
const uint32_t FOP_NO_F16_FUNCTION = IFSQRT;

bool IsFOP(const INST *psInst)
{
    return psInst->eOpcode == IFOP;
}

bool FOPSrcHasModifier(const INST *psInst, uint32_t uSrc)
{
    return IsSourceModifierUsed(&psInst->u.psFOP->asSrcMod[uSrc].sMod.sMod);
}

// Both zeros count because floats compare them as equal, so V > -0.0 and V > 0.0 are the same
// test. Source modifiers are not looked at here; the caller has to rule them out.
bool IsFloatZeroImmediate(COMPILER_STATE *psState, const ARG *psArg)
{
    uint32_t uValue;
    return IsImmediateSrc(psState, psArg, &uValue) &&
           (uValue == 0 || uValue == F32_BITS_NEGATIVE_ZERO);
}

/* Whether every use of psArg's register is a source use by psUser. */
bool OnlyReaderIs(COMPILER_STATE *psState, const ARG *psArg, const INST *psUser)
{
    // Without a valid chain a single reader cannot be proved, so the answer is no.
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        // The chain holds the definition along with the uses, and the definition is not a reader.
        if (psUse->eType == DEF_TYPE_INST)
            continue;
        // A use of any kind other than a source counts as another reader, even when it sits in
        // psUser itself.
        if (psUse->eType != USE_TYPE_SRC || psUse->u.psInst != psUser)
            return false;
    }
    return true;
}

bool ReadsOrWritesPredicate(const INST *psInst)
{
    // The guarding predicate is stored apart from the arguments, so the argument loop below would
    // miss it.
    if (psInst->sPredSrc.uType == QLU_REGTYPE_PREDICATE)
        return true;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++)
        if (psInst->asArg[uArg].uType == QLU_REGTYPE_PREDICATE)
            return true;
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (psInst->asDest[uDest].uType == QLU_REGTYPE_PREDICATE)
            return true;
    return false;
}

/* Whether an instruction strictly between psFirst and psLast (same block) touches a predicate. */
bool PredicateAccessBetween(const INST *psFirst, const INST *psLast)
{
    // The walk starts after psFirst and stops before psLast, so neither of them counts. psLast has
    // to come later in the block, or the walk runs on to the block's end.
    for (const INST *ps = GetNextInst(const_cast<INST *>(psFirst)); ps != NULL && ps != psLast;
         ps = GetNextInst(const_cast<INST *>(ps)))
        if (ReadsOrWritesPredicate(ps))
            return true;
    return false;
}

void EnsureDestCount(COMPILER_STATE *psState, INST *psInst, uint32_t uCount)
{
    if (psInst->uDestCount >= uCount)
        return;
    const uint32_t uOld = psInst->uDestCount;
    SetDestCount(psState, psInst, uCount);
    // Slots between the old count and the one the caller is about to fill get an explicit unused
    // marker. Growing from 1 to 3 destinations marks slots 1 and 2.
    for (uint32_t uDest = uOld; uDest < uCount; uDest++)
        SetDestUnused(psState, psInst, uDest);
}

/* The zero test that a compare of V with 0.0 amounts to, V in slot 0 (bValueFirst) or slot 2;
 * FOP_TEST_UNUSED when the compare has none. */
uint32_t ZeroTestOfCompare(COMPILER_STATE *psState, uint32_t eTest, bool bValueFirst)
{
    // With the value on the right the relation is mirrored: 0 > V is V < 0, so FOP_TEST_GT gives
    // FOP_TEST_LTZ. Equality is symmetric and ignores the side.
    switch (eTest) {
    case FOP_TEST_EQ:
        return FOP_TEST_ZERO;
    case FOP_TEST_GT:
        return bValueFirst ? FOP_TEST_GTZ : FOP_TEST_LTZ;
    case FOP_TEST_GE:
        return bValueFirst ? FOP_TEST_GEZ : FOP_TEST_LEZ;
    case FOP_TEST_LE:
        return bValueFirst ? FOP_TEST_LEZ : FOP_TEST_GEZ;
    case FOP_TEST_LT:
        return bValueFirst ? FOP_TEST_LTZ : FOP_TEST_GTZ;
    case FOP_TEST_NE:
    case FOP_TEST_MIN:
    case FOP_TEST_MAX:
        // These tests are legal in an IFOP but have no zero test here, so the caller merely drops
        // the fold. A test outside the list is an internal error and aborts.
        return FOP_TEST_UNUSED;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a compare with zero of an unknown IFOP test");
    }
}

/* The value C tests and the test its producer must apply instead. */
struct TESTED_VALUE {
    // Source slot of the tested value in the compare, either 0 or 2.
    uint32_t uSlot;
    uint32_t eTest;
    bool bAbsolute; /* the producer must be an absolute-value move, whose flag the test absorbs */
};

// Goes through three shapes: a test that already has one operand, a value compared with itself,
// and a value compared with a constant. When it returns false, psOut may be partly written and
// must not be used.
bool FindTestedValue(COMPILER_STATE *psState, const INST *psC, TESTED_VALUE *psOut)
{
    const FOP_PARAMS *psParams = psC->u.psFOP;
    psOut->bAbsolute = false;
    switch (psParams->eTestOp0) {
    case FOP_TEST_INF:
    case FOP_TEST_NAN:
        psOut->uSlot = 2;
        psOut->eTest = psParams->eTestOp0;
        // The test will be applied to the producer's bare result, so a negate or absolute on this
        // source would be lost in the move.
        return !FOPSrcHasModifier(psC, 2);
    case FOP_TEST_ZERO:
    case FOP_TEST_GTZ:
    case FOP_TEST_GEZ:
    case FOP_TEST_LEZ:
    case FOP_TEST_LTZ:
        /* Already a test of a computed value. */
        return false;
    default:
        break;
    }
    if (psParams->eOp != FOP_OP_FCOMP && psParams->eOp != FOP_OP_FMOV)
        return false;
    const ARG *psS0 = &psC->asArg[0];
    const ARG *psS2 = &psC->asArg[2];
    // x != x holds only for a NaN, which makes it a NAN test. The modifiers have to match too,
    // since x != -x is also true for ordinary numbers such as 1.
    if (psParams->eTestOp0 == FOP_TEST_NE && EqualSrcArgsWithModifiers(psState, psC, 0, psC, 2)) {
        psOut->uSlot = 0;
        psOut->eTest = FOP_TEST_NAN;
        return !FOPSrcHasModifier(psC, 0);
    }
    const bool bImm0 = IsImmediateOrSpecialConstArg(psS0);
    const bool bImm2 = IsImmediateOrSpecialConstArg(psS2);
    // Exactly one side must be a constant: two constants leave no computed value to test, and two
    // values need a real compare.
    if (bImm0 == bImm2)
        return false;
    const uint32_t uImmSlot = bImm0 ? 0 : 2;
    psOut->uSlot = bImm0 ? 2 : 0;
    if (FOPSrcHasModifier(psC, 0) || FOPSrcHasModifier(psC, 2))
        return false;
    const ARG *psImm = &psC->asArg[uImmSlot];
    if (IsFloatZeroImmediate(psState, psImm)) {
        psOut->eTest = ZeroTestOfCompare(psState, psParams->eTestOp0, psOut->uSlot == 0);
        return psOut->eTest != FOP_TEST_UNUSED;
    }
    // Equality is symmetric, so the constant may stand on either side. x == +infinity is false for
    // minus infinity, while |x| == +infinity holds for both, which is why the producer has to be
    // an absolute-value move.
    if (psParams->eTestOp0 == FOP_TEST_EQ &&
        IsImmediateSrcOfValue(psState, psImm, F32_BITS_POSITIVE_INFINITY)) {
        psOut->eTest = FOP_TEST_INF;
        psOut->bAbsolute = true;
        return true;
    }
    // The side matters here: |x| > largest finite asks for infinity, but with the constant in slot
    // 0 the same test would ask whether the value lies below it.
    if (psParams->eTestOp0 == FOP_TEST_GT && uImmSlot == 2 &&
        IsImmediateSrcOfValue(psState, psImm, F32_BITS_LARGEST_FINITE)) {
        psOut->eTest = FOP_TEST_INF;
        psOut->bAbsolute = true;
        return true;
    }
    return false;
}

} // namespace

void CopySrcWithModifierToTemp(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, ARG *psOut)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
    // A missing modifier record and a record with nothing set both mean a plain source, which can
    // be read in place without a move.
    if (psMod == NULL || !IsSourceModifierUsed(psMod)) {
        *psOut = psInst->asArg[uSrc];
        return;
    }
    *psOut = MakeNewTempArg(psState);
    INST *psMove =
        EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IFMOV, psOut, &psInst->asArg[uSrc]);
    // The modifier goes onto the move, so the temporary already holds the modified value and its
    // reader needs no modifier. The source in psInst itself is left as it was.
    SetSourceModifier(psState, psMove, 0, psMod);
}

// Sources 0 and 1 of the select are compared, and 2 and 3 are its true and false values. The new
// instructions go in front of psInst, which stays intact to supply operands, flags and destination
// until it is freed at the end.
void ExpandSelectToMOVCPRED(COMPILER_STATE *psState, INST *psInst, void *pvCompareSet)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC);
    if (GetMOVCSelectKind(psState, psInst) != FOP_MOVC_UNDEF)
        return;
    // The predicate select is given plain arguments, so modifiers on the two values are applied by
    // moves beforehand. Modifiers on the compared sources travel to the IFCOMP instead.
    ARG sTrue, sFalse;
    CopySrcWithModifierToTemp(psState, psInst, 2, &sTrue);
    CopySrcWithModifierToTemp(psState, psInst, 3, &sFalse);

    ARG sPred = MakeNewPredicateArg(psState);
    INST *psComp = EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IFCOMP, &sPred,
                                &psInst->asArg[0], &psInst->asArg[1]);
    SetInstTestType(psState, psComp, GetInstTestType(psState, psInst));
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
        if (psMod != NULL)
            SetSourceModifier(psState, psComp, uSrc, psMod);
    }
    // The compare runs under the select's predicate and with its precision flags. It must be
    // complete before the search below, which matches it as a whole against other compares.
    CopyInstPredicate(psState, psComp, psInst);
    CopyInstPreciseFlags(psState, psComp, psInst);
    SetBit(psComp->auFlag, INST_LOWP, GetBit(psInst->auFlag, INST_LOWP));

    /* An equal compare that dominates this one already has the predicate. */
    INST *psReused = NULL;
    // Dominance ensures the older compare comes first on each path to this point, and equal guards
    // ensure it ran whenever the new one would. The function test stands before the dominance
    // query, so that query is asked within one function only.
    auto Reusable = [&](INST *psOther) {
        return psOther != psComp && psOther->psBlock != NULL &&
               psOther->psBlock->psOwner->psFunc == psInst->psBlock->psOwner->psFunc &&
               EqualPredicates(psOther, psComp) && psOther->uDestCount == 1 &&
               CompareInsts(psState, psOther, psComp) == 0 &&
               InstDominates(psState, psOther, psComp);
    };
    FOP_COMPARE_SET *psSet = static_cast<FOP_COMPARE_SET *>(pvCompareSet);
    // Filled at the first split, from the IFCOMPs the program has then, leaving out the new one.
    // The set holds bare pointers ordered by value, so a compare in it must not be freed or
    // altered while the set is in use.
    if (psSet != NULL && !psSet->bFilled) {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, IFCOMP, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psOther = OpcodeInstIterator_Current(&sIter);
            if (psOther != NULL && psOther != psComp)
                psSet->sByValue[psOther].push_back(psOther);
        }
        OpcodeInstIterator_Finalise(&sIter);
        psSet->bFilled = true;
    }
    if (psSet != NULL) {
        // The new compare serves as the search key without being in the set. One value can have
        // several compares, for instance one in each arm of a branch, so the entries are tried
        // until one dominates.
        auto psEqual = psSet->sByValue.find(psComp);
        if (psEqual != psSet->sByValue.end())
            for (INST *psOther : psEqual->second)
                if (psReused == NULL && Reusable(psOther))
                    psReused = psOther;
    } else {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, IFCOMP, &sIter);
             OpcodeInstIterator_Continue(&sIter) && psReused == NULL;
             OpcodeInstIterator_Next(&sIter)) {
            INST *psOther = OpcodeInstIterator_Current(&sIter);
            if (psOther != NULL && Reusable(psOther))
                psReused = psOther;
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
    if (psReused != NULL) {
        sPred = psReused->asDest[0];
        // The new compare was not entered in the set yet, so freeing it leaves no dangling pointer
        // there.
        RemoveAndFreeInst(psState, psComp);
    } else if (psSet != NULL) {
        // A compare that stays is offered to the selects visited later; without this entry, equal
        // selects would each keep their own compare.
        psSet->sByValue[psComp].push_back(psComp);
    }

    INST *psSelect = EmitInst3Src(psState, psInst->psBlock, psInst, psInst, IMOVC_PRED, NULL,
                                  &sPred, &sTrue, &sFalse);
    // The old value moves along with the destination, so a predicated select still yields the
    // earlier value when its predicate is false.
    MoveDestWithOldDest(psState, psSelect, 0, psInst, 0);
    CopyInstPredicate(psState, psSelect, psInst);
    RemoveAndFreeInst(psState, psInst);
}

void ConvertInstToFOPCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (psInst->eOpcode == IUNPCK && psInst->u.psUnpck->eSrcFormat != UF_PCK_FORMAT_F16F16)
        return;
    ConvertInstToFOP(psState, psInst);
}

// An IFOP that writes one F16 half takes the other half from its mask source. When the select
// feeds just that slot, one half of its result is never read. Saturation or a source modifier
// would make the select more than a copy of bits, so either one rules the rewrite out.
void NarrowMOVCPREDToF16(COMPILER_STATE *psState, INST *psInst, void *)
{
    FOP_PARAMS *psParams = psInst->u.psFOP;
    if (psParams->eDestFormat != FLOAT_FMT_F32 || FOP_WritesMaskDest(psState, psInst) ||
        psParams->eOp != FOP_OP_MOVC_PRED || psParams->bSaturate ||
        psInst->asDest[FOP_DST0_DEST_IDX].uType == QLU_REGTYPE_UNUSEDDEST)
        return;
    for (uint32_t uSrc : {0u, 2u})
        if (psParams->asSrcMod[uSrc].sMod.eFmt != FLOAT_FMT_F32 || FOPSrcHasModifier(psInst, uSrc))
            return;
    uint32_t uUseSrc;
    INST *psUser = GetSingleUseSrcInstSamePredicate(psState, psInst,
                                                    &psInst->asDest[FOP_DST0_DEST_IDX], &uUseSrc);
    if (psUser == NULL || !IsFOP(psUser) || uUseSrc != FOP_MASKDEST_SOURCE_IDX ||
        psUser->u.psFOP->eDestFormat != FLOAT_FMT_F16 ||
        psUser->u.psFOP->uDestElement >= F16_ELEMENT_HIGH + 1)
        return;
    /* A select moves bits, so the half the user keeps is the select of that half. */
    const uint32_t uKept = 1 - psUser->u.psFOP->uDestElement;
    // If the user writes element 0 it keeps element 1, so uKept is 1 and the select writes element
    // 1 from element 1 of both its sources.
    psParams->eDestFormat = FLOAT_FMT_F16;
    psParams->uDestElement = uKept;
    for (uint32_t uSrc : {0u, 2u}) {
        psParams->asSrcMod[uSrc].sMod.eFmt = FLOAT_FMT_F16;
        psParams->asSrcMod[uSrc].uElement = uKept;
    }
    // The live mask has to follow the new format: just the bytes of the kept half are still
    // produced.
    psParams->auLiveBytesInDest[FOP_DST0_DEST_IDX] =
        FOP_GetFormatByteMask(psState, FLOAT_FMT_F16, uKept);
}

// Both conversion folds search through this function. The two flags say what the caller can take
// over from the move: its saturation, and a mask source that supplies the other half. psPoint has
// a usable position only when a move is returned.
INST *FindFoldableFMOVUser(COMPILER_STATE *psState, INST *psInst, bool bAllowSaturate,
                           bool bAllowMaskSource, CFG_POINT *psPoint)
{
    uint32_t uUseSrc;
    INST *psUser = GetSingleUseSrcInstSamePredicate(psState, psInst, &psInst->asDest[0], &uUseSrc);
    if (psUser == NULL || !IsFOP(psUser) || uUseSrc != 2)
        return NULL;
    // If the move also read another result of the producer, the merged instruction would need its
    // own output as an input.
    for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psUser); uArg++)
            if (EqualArgs(&psUser->asArg[uArg], psDest))
                return NULL;
    }
    const FOP_PARAMS *psUse = psUser->u.psFOP;
    // The callers take over format, half and, where allowed, saturation and mask source. A move
    // that also modifies its source, tests it or writes a mask destination does work that would be
    // lost.
    if (psUse->eOp != FOP_OP_FMOV || psUse->asSrcMod[2].sMod.eFmt != FLOAT_FMT_F32 ||
        FOPSrcHasModifier(psUser, 2) || FOP_WritesMaskDest(psState, psUser) ||
        psUse->eTestOp0 != FOP_TEST_UNUSED)
        return NULL;
    if (psUse->bSaturate && !bAllowSaturate)
        return NULL;
    if (psUser->asArg[FOP_MASKDEST_SOURCE_IDX].uType != QLU_REGTYPE_UNUSEDSOURCE &&
        !bAllowMaskSource)
        return NULL;
    if (psInst->eOpcode == FOP_NO_F16_FUNCTION && psUse->eDestFormat == FLOAT_FMT_F16)
        return NULL;
    QLU_ASSERT(psState, !FOP_WritesPredicate(psState, psUser));
    *psPoint = GetFoldPosition(psState, psInst, psUser);
    if (psPoint->eType == CFG_POINT_TYPE_NONE)
        return NULL;
    return psUser;
}

/* The fold of a conversion move U into its producer X: X takes U's destination (with its old
 * value), predicate and live bytes and moves to the fold position; U goes. */
static void TakeOverMoveUser(COMPILER_STATE *psState, INST *psInst, INST *psUser,
                             const CFG_POINT *psPoint)
{
    // Everything the move owns is transferred before it is freed. The old value and the predicate
    // belong together: the old value is the result whenever the predicate is false.
    MoveDestWithOldDest(psState, psInst, 0, psUser, FOP_DST0_DEST_IDX);
    CopyInstPredicate(psState, psInst, psUser);
    SetLiveBytesInDest(psState, psInst, 0, GetLiveBytesInDest(psState, psUser, FOP_DST0_DEST_IDX));
    MoveInstToPoint(psState, psInst, psPoint);
    RemoveAndFreeInst(psState, psUser);
}

void FoldFOPConversionUsers(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (FOP_WritesMaskDest(psState, psInst))
        return;
    FOP_PARAMS *psParams = psInst->u.psFOP;
    // One round may not be enough. A saturating F32 move followed by an F16 conversion takes two:
    // the first sets bSaturate and leaves the format at F32, the second sets F16 and ends the
    // loop.
    while (psParams->eDestFormat == FLOAT_FMT_F32) {
        CFG_POINT sPoint;
        INST *psUser = FindFoldableFMOVUser(psState, psInst, true, true, &sPoint);
        if (psUser == NULL)
            return;
        /* A predicate result would start to depend on the move's predicate. */
        if (FOP_WritesPredicate(psState, psInst) && !EqualPredicates(psInst, psUser))
            return;
        const FOP_PARAMS *psUse = psUser->u.psFOP;
        if (psUse->bSaturate)
            psParams->bSaturate = 1;
        psParams->eDestFormat = psUse->eDestFormat;
        psParams->uDestElement = psUse->uDestElement;
        if (psParams->eDestFormat != FLOAT_FMT_F32) {
            // As long as the result was F32 it filled the whole register, so the mask slot is
            // still free to receive the source of the move's other half.
            QLU_ASSERT(psState,
                       psInst->asArg[FOP_MASKDEST_SOURCE_IDX].uType == QLU_REGTYPE_UNUSEDSOURCE);
            MoveSrc(psState, psInst, FOP_MASKDEST_SOURCE_IDX, psUser, FOP_MASKDEST_SOURCE_IDX);
        }
        TakeOverMoveUser(psState, psInst, psUser, &sPoint);
    }
}

void FoldAF32ConversionUser(COMPILER_STATE *psState, INST *psInst, void *)
{
    AF32_PARAMS *psParams = GetAF32Params(psState, psInst);
    if (psParams->auFormat[1] != FLOAT_FMT_F32)
        return;
    CFG_POINT sPoint;
    // This fold transfers only the result format and the half, so moves that saturate or merge
    // with another register are refused.
    INST *psUser = FindFoldableFMOVUser(psState, psInst, false, false, &sPoint);
    if (psUser == NULL)
        return;
    // Entry 1 holds the result format, and uWord selects the half that an F16 result is written
    // to.
    psParams->auFormat[1] = psUser->u.psFOP->eDestFormat;
    psParams->uWord = psUser->u.psFOP->uDestElement;
    TakeOverMoveUser(psState, psInst, psUser, &sPoint);
}

// Merges a compare with the IFOP that computes its operand. For r = a * b and p = r > 0, the
// multiply gets FOP_TEST_GTZ and writes p itself; if nothing else reads r, its ALU destination is
// marked unused.
void FoldFOPTestIntoDef(COMPILER_STATE *psState, INST *psInst, void *)
{
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    if (psParams->eTestOp0 == FOP_TEST_UNUSED ||
        (psParams->eOp != FOP_OP_FCOMP && psParams->eOp != FOP_OP_FMOV) ||
        psParams->eTestOp1 != ISA_FOP_TST_OP1_TST || !FOP_WritesPredicate(psState, psInst))
        return;
    TESTED_VALUE sTested;
    if (!FindTestedValue(psState, psInst, &sTested))
        return;
    const ARG sValue = psInst->asArg[sTested.uSlot];

    uint32_t uDefDest;
    INST *psDef = GetArgDefInstSamePredicate(psState, psInst, &sValue, &uDefDest);
    // The producer must not test anything yet, as it has room for one test. Both have to be in the
    // same block because PredicateAccessBetween walks from one to the other inside a block.
    if (psDef == NULL || psDef->psBlock != psInst->psBlock || !IsFOP(psDef) || uDefDest != 0 ||
        psDef->u.psFOP->eTestOp0 != FOP_TEST_UNUSED || psDef->u.psFOP->bSaturate ||
        FOP_WritesPredicate(psState, psDef))
        return;
    if (sTested.bAbsolute) {
        const FOP_PARAMS *psDefParams = psDef->u.psFOP;
        const SOURCE_MODIFIER *psMod = &psDefParams->asSrcMod[2].sMod.sMod;
        if (psDefParams->eOp != FOP_OP_FMOV || !psMod->bAbsolute || psMod->bNegate || psMod->bFlr ||
            psMod->bClamp)
            return;
    }

    CFG_POINT sPoint = GetFoldPosition(psState, psDef, psInst);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return;
    /* A predicate written earlier must not cross another predicate access. */
    if (PredicateAccessBetween(psDef, psInst) && sPoint.psInst != psInst)
        return;

    // The merged IFOP has a single ALU destination. If others still read the producer's value
    // while the compare writes a result of its own, both would need it, so the fold is given up.
    const bool bOtherReaders = !OnlyReaderIs(psState, &sValue, psInst);
    const bool bWritesALU = FOP_WritesALUDest(psState, psInst);
    if (bOtherReaders && bWritesALU)
        return;
    /* The move would lose its own saturation. */
    if (bWritesALU && psParams->bSaturate)
        return;

    uint32_t eTestOp1 = ISA_FOP_TST_OP1_TST;
    if (!EqualPredicates(psInst, psDef)) {
        // The one mismatch that can be handled is an unpredicated producer under a predicated
        // test. A producer with a different guard runs under other conditions than the test.
        if (psDef->sPredSrc.uType != QLU_REGTYPE_DUMMY)
            return;
        if (bOtherReaders) {
            /* The producer stays unpredicated: it combines its test with the predicate. */
            const ARG *psPredSrc = &psDef->asArg[FOP_PREDICATE_SOURCE_IDX];
            // The predicate source has to be unused or already hold the guard. A predicate select
            // reads its condition there, so for that operation an empty slot is not treated as
            // free.
            const bool bFree = psPredSrc->uType == QLU_REGTYPE_UNUSEDSOURCE &&
                               psDef->u.psFOP->eOp != FOP_OP_MOVC_PRED;
            if (!bFree && !EqualArgs(psPredSrc, &psInst->sPredSrc))
                return;
            const ARG *psOld =
                psInst->apsOldDest != NULL ? psInst->apsOldDest[FOP_PREDICATE_DEST_IDX] : NULL;
            if (psOld != NULL && !EqualArgs(psOld, &psInst->sPredSrc))
                return;
            // Under guard p the test writes t when p is true and otherwise leaves the old value p,
            // which is p AND t. Under the negated guard it writes t when p is false and otherwise
            // leaves p, which is p OR t. That is why an old value, if present, has to be p itself.
            eTestOp1 = IsPredicateNegate(psInst) ? ISA_FOP_TST_OP1_OR_TST : ISA_FOP_TST_OP1_AND_TST;
            if (bFree)
                SetSrcFromArg(psState, psDef, FOP_PREDICATE_SOURCE_IDX, &psInst->sPredSrc);
        }
    }

    FOP_PARAMS *psDefParams = psDef->u.psFOP;
    psDefParams->eTestOp0 = sTested.eTest;
    psDefParams->eTestOp1 = eTestOp1;
    EnsureDestCount(psState, psDef, FOP_PREDICATE_DEST_IDX + 1);
    MoveDestWithOldDest(psState, psDef, FOP_PREDICATE_DEST_IDX, psInst, FOP_PREDICATE_DEST_IDX);
    // With no other reader the producer can take on the guard and the ALU destination of the test.
    // With other readers it keeps its own, since they need the value on each path.
    if (!bOtherReaders) {
        CopyInstPredicate(psState, psDef, psInst);
        if (bWritesALU) {
            MoveDestWithOldDest(psState, psDef, FOP_DST0_DEST_IDX, psInst, FOP_DST0_DEST_IDX);
            // Format, half and live bytes describe the destination just taken over, so they have
            // to change together with it.
            psDefParams->eDestFormat = psParams->eDestFormat;
            psDefParams->uDestElement = psParams->uDestElement;
            psDefParams->auLiveBytesInDest[FOP_DST0_DEST_IDX] =
                psParams->auLiveBytesInDest[FOP_DST0_DEST_IDX];
        } else {
            SetDestUnused(psState, psDef, FOP_DST0_DEST_IDX);
        }
    }
    // The fold position may be given relative to psInst, so the producer moves before psInst is
    // freed.
    MoveInstToPoint(psState, psDef, &sPoint);
    RemoveAndFreeInst(psState, psInst);
    if (sTested.bAbsolute) {
        psDefParams->asSrcMod[2].sMod.sMod.bAbsolute = 0;
        FoldFOPTestIntoDef(psState, psDef, NULL);
    }
}

void TryF16FOPDest(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses)
{
    LOWP_USES *psLowpUses = static_cast<LOWP_USES *>(pvLowpUses);
    // The parameter block depends on the opcode, so IFOPs are told apart before the function
    // parameters are read. What passes these filters is still only a candidate:
    // F16Replace_TryReplaceDest makes the attempt with the low-precision record.
    if (IsFOP(psInst)) {
        if (psInst->u.psFOP->eDestFormat == FLOAT_FMT_F16)
            return;
    } else if (GetAF32Params(psState, psInst)->auFormat[1] != FLOAT_FMT_F32 ||
               psInst->eOpcode == FOP_NO_F16_FUNCTION) {
        return;
    }
    F16Replace_TryReplaceDest(psState, psLowpUses, psInst);
}

void TryF16UnpackDest(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses)
{
    const UNPCK_PARAMS *psParams = psInst->u.psUnpck;
    // Only 8-bit data that is scaled, and not rounded to zero, is a candidate; other unpacks keep
    // their result as it is.
    if (psParams->eSrcFormat != UF_PCK_FORMAT_U8888 || !psParams->bScale || psParams->bRoundToZero)
        return;
    F16Replace_TryReplaceDest(psState, static_cast<LOWP_USES *>(pvLowpUses), psInst);
}
