/*
 * The floating-point operation IFOP: conversion of the ordinary float
 * instructions into it, the moves other passes build from it, and the
 * queries of which of its three results it writes and which bytes of its
 * destination and sources the operation touches. Liveness and register
 * allocation ask the queries of every IFOP, so they read only the parameter
 * block and the operand slots.
 */
#include "opt/fop.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"

namespace {

// Fails the assertion for an instruction of another type, whose parameter union would hold some
// other record. Queries that need nothing from the block still call this for the check.
const FOP_PARAMS *FOPParams(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX &&
                            g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_FOP);
    return psInst->u.psFOP;
}

// The destination count alone does not tell, because a comparison converted to IFOP has slots up
// to the predicate while those before it are marked unused.
bool WritesDest(const INST *psInst, uint32_t uDest)
{
    return psInst->uDestCount > uDest && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

/* IEEE single-precision bit patterns the conversion recognises. */
const uint32_t F32_BITS_ONE = 0x3F800000u;
const uint32_t F32_BITS_POSITIVE_INFINITY = 0x7F800000u;

/* Whether two sources of an instruction read the same value: the same register through the same
 * modifier, a source without a modifier record reading plainly. */
bool SameSourceValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc1, uint32_t uSrc2)
{
    // Modifiers are compared after the registers, so x and -x count as different values although
    // they name the same register.
    if (!EqualArgs(&psInst->asArg[uSrc1], &psInst->asArg[uSrc2]))
        return false;
    SOURCE_MODIFIER sPlain;
    InitSourceModifier(&sPlain);
    const SOURCE_MODIFIER *psMod1 = GetSourceModifier(psState, psInst, uSrc1);
    const SOURCE_MODIFIER *psMod2 = GetSourceModifier(psState, psInst, uSrc2);
    psMod1 = psMod1 != NULL ? psMod1 : &sPlain;
    psMod2 = psMod2 != NULL ? psMod2 : &sPlain;
    return psMod1->bNegate == psMod2->bNegate && psMod1->bAbsolute == psMod2->bAbsolute &&
           psMod1->bFlr == psMod2->bFlr && psMod1->bClamp == psMod2->bClamp &&
           psMod1->uComponent == psMod2->uComponent;
}

/* No IFOP slot takes a source (the slot list's end). */
const uint32_t FOP_NO_SLOT = UINT32_MAX;

/* How one opcode converts: its operation and where each of its sources goes. */
struct FOP_CONVERSION {
    // Written to eOp of the new parameter block as it stands; tests and selects are filled in
    // separately by ConvertInstToFOP.
    uint32_t eOp;
    uint32_t auSlot[3]; /* the IFOP slot of each moved source, in source order */
};

// Chooses the conversion by opcode and aborts on an opcode that has none. bSpecialTest matters for
// IFCOMP alone. The records are static, so the returned pointer stays valid and must not be freed.
const FOP_CONVERSION *GetFOPConversion(COMPILER_STATE *psState, const INST *psInst,
                                       bool bSpecialTest)
{
    static const FOP_CONVERSION sFMAD = {FOP_OP_FMAD, {0, 1, 2}};
    static const FOP_CONVERSION sFMUL = {FOP_OP_FMUL, {0, 1, FOP_NO_SLOT}};
    // An addition takes slots 0 and 2 and leaves the multiplier slot 1 empty, so that its second
    // source sits where FMAD has its addend.
    static const FOP_CONVERSION sFADD = {FOP_OP_FADD, {0, 2, FOP_NO_SLOT}};
    static const FOP_CONVERSION sFRC = {FOP_OP_FRC, {0, FOP_NO_SLOT, FOP_NO_SLOT}};
    static const FOP_CONVERSION sFMOV = {FOP_OP_FMOV, {2, FOP_NO_SLOT, FOP_NO_SLOT}};
    // Source 0 of the pack is the register whose other half is kept, so it goes to the
    // mask-destination slot; source 1 is the value to pack and takes slot 2, as in any FMOV.
    static const FOP_CONVERSION sPCK = {FOP_OP_FMOV, {FOP_MASKDEST_SOURCE_IDX, 2, FOP_NO_SLOT}};
    static const FOP_CONVERSION sMOVCPRED = {FOP_OP_MOVC_PRED, {FOP_PREDICATE_SOURCE_IDX, 2, 0}};
    static const FOP_CONVERSION sFCOMP = {FOP_OP_FCOMP, {0, 2, FOP_NO_SLOT}};
    // Two sources move even for IMOVC, which has four. Its sources 2 and 3 are not carried over
    // but expressed by eMovc, which is why GetMOVCSelectKind must recognise them first.
    static const FOP_CONVERSION sMOVC = {FOP_OP_MOVC, {0, 2, FOP_NO_SLOT}};
    switch (psInst->eOpcode) {
    case IFMAD:
        return &sFMAD;
    case IFMUL:
    case IFMUL2:
        return &sFMUL;
    case IFADD:
        return &sFADD;
    case IFFRC:
        return &sFRC;
    case IFMOV:
    case IFSAT01:
        return &sFMOV;
    case IUNPCK:
        // The unpack becomes a move that reads a half-precision element, so no other source format
        // can be expressed here.
        QLU_ASSERT(psState, psInst->u.psUnpck->eSrcFormat == UF_PCK_FORMAT_F16F16);
        return &sFMOV;
    case IPCKF16F32:
        return &sPCK;
    case IMOVC_PRED:
        return &sMOVCPRED;
    case IFCOMP:
        // A NaN or infinity test looks at one value, so it becomes an FMOV with a test on it
        // instead of a comparison of two sources.
        return bSpecialTest ? &sFMOV : &sFCOMP;
    case IMOVC:
    case IFMIN:
    case IFMAX:
    case IFCOMPBOOL:
        return &sMOVC;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "ConvertInstToFOP: not a float instruction");
    }
}

/* The special tests an IFCOMP may be: a NaN test (x != x) or an infinity test (|x| == +inf). */
uint32_t GetFCOMPSpecialTest(COMPILER_STATE *psState, const INST *psInst)
{
    const uint32_t eTestType = GetInstTestType(psState, psInst);
    // NaN is the one value that differs from itself, so x != x holds exactly for NaN. Both sides
    // must have the same modifiers, or the comparison could be true for ordinary numbers.
    if (eTestType == TEST_TYPE_NEQ && SameSourceValue(psState, psInst, 0, 1))
        return FOP_TEST_NAN;
    if (eTestType == TEST_TYPE_EQ) {
        const SOURCE_MODIFIER *psMod0 = GetSourceModifier(psState, psInst, 0);
        const SOURCE_MODIFIER *psMod1 = GetSourceModifier(psState, psInst, 1);
        // A negation rules the match out, since -|x| cannot equal +inf, and so does a clamp, which
        // limits the value before the comparison. The immediate must be read without a modifier
        // for its bits to be the compared value.
        if (psMod0 != NULL && psMod0->bAbsolute && !psMod0->bNegate && !psMod0->bClamp &&
            (psMod1 == NULL || !IsSourceModifierUsed(psMod1)) &&
            IsImmediateSrcOfValue(psState, &psInst->asArg[1], F32_BITS_POSITIVE_INFINITY))
            return FOP_TEST_INF;
    }
    return FOP_TEST_UNUSED;
}

/* Applies a source modifier that its IFOP slot cannot take by an IFMOV into a new temporary
 * before psInst; the source then reads the temporary plainly. A clamp that comes with a negation
 * is split off the same way, so that the move itself converts to a saturating FMOV. */
void MoveUnsupportedModifierToTemp(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc,
                                   uint32_t uSlot)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
    if (psMod == NULL || !IsSourceModifierUsed(psMod))
        return;
    // On a plain move or saturate, a source clamp can become saturation of the result, so the slot
    // need not support it. The check below therefore asks about the modifier with the clamp taken
    // out.
    const bool bOwnClamp =
        (psInst->eOpcode == IFMOV || psInst->eOpcode == IFSAT01) && psMod->bClamp;
    FLOAT_SOURCE_MODIFIER sSlotMod = {FLOAT_FMT_F32, *psMod};
    if (bOwnClamp)
        sSlotMod.sMod.bClamp = 0;
    // A clamp with a negation cannot stay even if the slot takes the negation, because saturation
    // acts on the result, after the negation. For x = 0.5, -clamp(x) is -0.5, but saturating -x
    // gives 0.
    if (FOP_IsSourceModifierSupported(psState, IFOP, uSlot, &sSlotMod) &&
        (!bOwnClamp || !psMod->bNegate))
        return;
    const ARG sTemp = MakeNewTempArg(psState);
    INST *psMove =
        EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IFMOV, &sTemp, &psInst->asArg[uSrc]);
    SetBit(psMove->auFlag, INST_LOWP, GetBit(psInst->auFlag, INST_LOWP));
    CopyInstPreciseFlags(psState, psMove, psInst);
    SOURCE_MODIFIER sMoved = *psMod;
    SOURCE_MODIFIER sKept;
    InitSourceModifier(&sKept);
    // If the slot takes what is left, the move carries everything except the negation and the
    // instruction negates the temporary. Otherwise the whole modifier goes to the move and sKept
    // stays plain.
    if (bOwnClamp && psMod->bNegate &&
        FOP_IsSourceModifierSupported(psState, IFOP, uSlot, &sSlotMod)) {
        /* The clamp applies before the negation: keep only the negation here. */
        sMoved.bNegate = 0;
        sKept.bNegate = 1;
    }
    SetSourceModifier(psState, psMove, 0, &sMoved);
    // The source is redirected after the move has taken the old operand. psMod points at the
    // modifier record of psInst itself, so it is overwritten last, once sMoved holds its old
    // value.
    SetSrcFromArg(psState, psInst, uSrc, &sTemp);
    *psMod = sKept;
}

} // namespace

// Maps the test of a float instruction to the IFOP test of the same meaning, minimum and maximum
// included, and aborts on any other type instead of returning a default.
uint32_t GetFOPTestForTestType(COMPILER_STATE *psState, uint32_t eTestType)
{
    switch (eTestType) {
    case TEST_TYPE_GT:
        return FOP_TEST_GT;
    case TEST_TYPE_GE:
        return FOP_TEST_GE;
    case TEST_TYPE_EQ:
        return FOP_TEST_EQ;
    case TEST_TYPE_LT:
        return FOP_TEST_LT;
    case TEST_TYPE_LE:
        return FOP_TEST_LE;
    case TEST_TYPE_NEQ:
        return FOP_TEST_NE;
    case TEST_TYPE_MIN:
        return FOP_TEST_MIN;
    case TEST_TYPE_MAX:
        return FOP_TEST_MAX;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an IFOP test of an unknown test type");
    }
}

// Names the select that gives an IMOVC's results without its sources 2 and 3. They must be the two
// tested values, in either order, or the constants one and zero. For sources (a, b, a, b) the
// result is FOP_MOVC_SELECT, for (a, b, b, a) FOP_MOVC_SELECT_SWAPPED. FOP_MOVC_UNDEF means that
// no form fits, and ConvertInstToFOP asserts that this does not happen, so such an IMOVC must be
// kept from it.
uint32_t GetMOVCSelectKind(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC);
    if (SameSourceValue(psState, psInst, 0, 2) && SameSourceValue(psState, psInst, 1, 3))
        return FOP_MOVC_SELECT;
    if (SameSourceValue(psState, psInst, 0, 3) && SameSourceValue(psState, psInst, 1, 2))
        return FOP_MOVC_SELECT_SWAPPED;
    if (IsImmediateSrcOfValue(psState, &psInst->asArg[2], F32_BITS_ONE) &&
        IsZeroImmediateSrc(psState, &psInst->asArg[3]))
        return FOP_MOVC_ONE_ZERO;
    if (IsZeroImmediateSrc(psState, &psInst->asArg[2]) &&
        IsImmediateSrcOfValue(psState, &psInst->asArg[3], F32_BITS_ONE))
        return FOP_MOVC_ZERO_ONE;
    return FOP_MOVC_UNDEF;
}

// Replaces psInst by an equivalent IFOP at the same place and returns it. Everything needed from
// psInst is read or moved before it is freed at the end, so a caller must not use its old pointer
// afterwards. IMOVC, IUNPCK and unknown opcodes have preconditions that are asserted, not
// reported.
INST *ConvertInstToFOP(COMPILER_STATE *psState, INST *psInst)
{
    const uint32_t eSpecialTest =
        psInst->eOpcode == IFCOMP ? GetFCOMPSpecialTest(psState, psInst) : FOP_TEST_UNUSED;
    const FOP_CONVERSION *psConversion =
        GetFOPConversion(psState, psInst, eSpecialTest != FOP_TEST_UNUSED);
    // Counts the slots up to the end marker, for example 2 for FADD. A special test moves just
    // source 0, as its second operand is implied by the test.
    const uint32_t uMovedCount = eSpecialTest != FOP_TEST_UNUSED ? 1 : [&] {
        uint32_t uCount = 0;
        while (uCount < 3 && psConversion->auSlot[uCount] != FOP_NO_SLOT)
            uCount++;
        return uCount;
    }();

    INST *psFOP = AllocInst(psState, psInst);
    // A comparison writes its result to the predicate slot, so it needs the destinations up to
    // that index; the others have the ALU result alone.
    SetOpcodeAndDestCount(psState, psFOP, IFOP,
                          psInst->eOpcode == IFCOMP ? FOP_PREDICATE_DEST_IDX + 1 : 1);
    SetBit(psFOP->auFlag, INST_LOWP, GetBit(psInst->auFlag, INST_LOWP));
    CopyInstPreciseFlags(psState, psFOP, psInst);
    CopyInstPredicate(psState, psFOP, psInst);
    // Slots that receive nothing must read as unused, since WritesDest takes anything else for a
    // written result.
    for (uint32_t uDest = 0; uDest < psFOP->uDestCount; uDest++)
        SetDestUnused(psState, psFOP, uDest);

    FOP_PARAMS *psOutParams = psFOP->u.psFOP;
    psOutParams->eOp = psConversion->eOp;
    psOutParams->eDestFormat = FLOAT_FMT_F32;
    psOutParams->uDestElement = 0;
    psOutParams->eTestOp0 = FOP_TEST_UNUSED;
    psOutParams->eTestOp1 = ISA_FOP_TST_OP1_TST;
    psOutParams->eMovc = FOP_MOVC_UNDEF;
    switch (psInst->eOpcode) {
    case IPCKF16F32:
        psOutParams->eDestFormat = FLOAT_FMT_F16;
        psOutParams->uDestElement = psInst->u.psPckMask->uDestElem;
        // Taken while psInst still owns the destination, because the live bytes say which part of
        // the packed register is read later.
        psOutParams->auLiveBytesInDest[0] = GetLiveBytesInDest(psState, psInst, 0);
        break;
    case IFSAT01:
        psOutParams->bSaturate = 1;
        break;
    case IFCOMP:
        psOutParams->eTestOp0 =
            eSpecialTest != FOP_TEST_UNUSED
                ? eSpecialTest
                : GetFOPTestForTestType(psState, GetInstTestType(psState, psInst));
        break;
    case IFCOMPBOOL:
        psOutParams->eTestOp0 = GetFOPTestForTestType(psState, GetInstTestType(psState, psInst));
        // A boolean comparison gives 1.0 or 0.0, so the constants come from the select and need no
        // sources.
        psOutParams->eMovc = FOP_MOVC_ONE_ZERO;
        break;
    case IMOVC:
        psOutParams->eTestOp0 = GetFOPTestForTestType(psState, GetInstTestType(psState, psInst));
        psOutParams->eMovc = GetMOVCSelectKind(psState, psInst);
        QLU_ASSERT(psState, psOutParams->eMovc != FOP_MOVC_UNDEF);
        break;
    case IFMIN:
    case IFMAX:
        // Minimum and maximum are a test of the two sources followed by a select between those
        // same sources.
        psOutParams->eTestOp0 = psInst->eOpcode == IFMIN ? FOP_TEST_MIN : FOP_TEST_MAX;
        psOutParams->eMovc = FOP_MOVC_SELECT;
        break;
    default:
        break;
    }
    /* A saturating float instruction keeps its clamp on the result. */
    if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_MODIFIER &&
        psInst->u.psModifier->bSaturate)
        psOutParams->bSaturate = 1;

    // Runs before the sources are moved, because it may insert moves ahead of psInst and rewrite
    // its operands. An unpack is skipped, as it carries no source modifier, and so are the
    // mask-destination and predicate slots, which cannot hold one.
    for (uint32_t uSrc = 0; uSrc < uMovedCount; uSrc++) {
        const uint32_t uSlot = psConversion->auSlot[uSrc];
        if (uSlot < FOP_ALU_SOURCE_COUNT && psInst->eOpcode != IUNPCK)
            MoveUnsupportedModifierToTemp(psState, psInst, uSrc, uSlot);
    }

    // Must come before the moves below, which it would otherwise wipe out. Slots without a source
    // stay unused, and GetFOPLiveChansInArg reports nothing live for them.
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psFOP); uArg++)
        SetSrcUnused(psState, psFOP, uArg);
    for (uint32_t uSrc = 0; uSrc < uMovedCount; uSrc++) {
        const uint32_t uSlot = psConversion->auSlot[uSrc];
        const SOURCE_MODIFIER *psInMod = GetSourceModifier(psState, psInst, uSrc);
        if (uSlot < FOP_ALU_SOURCE_COUNT) {
            FOP_SOURCE *psOut = &psOutParams->asSrcMod[uSlot];
            if (psInst->eOpcode == IUNPCK) {
                QLU_ASSERT(psState, psInMod == NULL);
                // The conversion to single precision is expressed by the source format, with the
                // unpacked component selecting the half that is read.
                psOut->sMod.eFmt = FLOAT_FMT_F16;
                psOut->uElement = psInst->u.psUnpck->uComponent;
                InitSourceModifier(&psOut->sMod.sMod);
            } else {
                psOut->sMod.eFmt = FLOAT_FMT_F32;
                psOut->uElement = 0;
                if (psInMod != NULL)
                    psOut->sMod.sMod = *psInMod;
                else
                    InitSourceModifier(&psOut->sMod.sMod);
                // FOP_TEST_INF stands for the whole test |x| == +inf, so the absolute value is not
                // repeated on the source.
                if (eSpecialTest == FOP_TEST_INF)
                    psOut->sMod.sMod.bAbsolute = 0;
                // No negation can be left beside the clamp at this point, since
                // MoveUnsupportedModifierToTemp has split that pair; clamping the source and
                // saturating the result therefore agree.
                if ((psInst->eOpcode == IFMOV || psInst->eOpcode == IFSAT01) &&
                    psOut->sMod.sMod.bClamp) {
                    /* Clamping the only source is saturating the result. */
                    psOut->sMod.sMod.bClamp = 0;
                    psOutParams->bSaturate = 1;
                }
            }
        } else {
            QLU_ASSERT(psState, psInMod == NULL || !IsSourceModifierUsed(psInMod));
        }
        MoveSrc(psState, psFOP, uSlot, psInst, uSrc);
    }

    // The old destination travels with the new one, so a predicated or partial write keeps its
    // link to the earlier value.
    MoveDestWithOldDest(psState, psFOP,
                        psInst->eOpcode == IFCOMP ? FOP_PREDICATE_DEST_IDX : FOP_DST0_DEST_IDX,
                        psInst, 0);
    InsertInstBefore(psState, psInst->psBlock, psFOP, psInst);
    RemoveAndFreeInst(psState, psInst);
    return psFOP;
}

// Builds a move into one half-precision half but does not insert it. The caller places it and sets
// the live bytes, any predicate and, when the other half must survive, the mask-destination
// source, which is left unused here.
INST *CreateFOPMove(COMPILER_STATE *psState, const INST *psModel, const ARG *psDest,
                    uint32_t uDestElement, const ARG *psSrc, uint32_t eSrcFormat,
                    uint32_t uSrcElement)
{
    INST *psMove = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psMove, IFOP, 1);
    FOP_PARAMS *psParams = psMove->u.psFOP;
    psParams->eOp = FOP_OP_FMOV;
    psParams->eDestFormat = FLOAT_FMT_F16;
    psParams->uDestElement = uDestElement;
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psMove); uArg++)
        SetSrcUnused(psState, psMove, uArg);
    SetSrcFromArg(psState, psMove, 2, psSrc);
    psParams->asSrcMod[2].sMod.eFmt = eSrcFormat;
    // A single-precision source fills the register, so uSrcElement is ignored for it.
    if (eSrcFormat != FLOAT_FMT_F32) {
        QLU_ASSERT(psState, uSrcElement < F16_PER_REGISTER);
        psParams->asSrcMod[2].uElement = uSrcElement;
    }
    SetDestFromArg(psState, psMove, FOP_DST0_DEST_IDX, psDest);
    return psMove;
}

// Writes one or two half-precision values into psDest, before psBefore or at the end of psBlock
// when that is NULL. A NULL psSecond means that just the low half is written and read. psPredModel
// may be NULL; otherwise each emitted move gets its predicate.
void EmitFOPF16PairMoves(COMPILER_STATE *psState, const INST *psPredModel, CODEBLOCK *psBlock,
                         const INST *psModel, INST *psBefore, const ARG *psDest,
                         const FOP_F16_ELEMENT *psFirst, const FOP_F16_ELEMENT *psSecond)
{
    auto Emit = [&](const ARG *psTo, uint32_t uHalf, const FOP_F16_ELEMENT *psFrom,
                    uint32_t uLiveBytes) {
        INST *psMove = CreateFOPMove(psState, psModel, psTo, uHalf, &psFrom->sArg, psFrom->eFormat,
                                     psFrom->uElement);
        SetLiveBytesInDest(psState, psMove, FOP_DST0_DEST_IDX, uLiveBytes);
        if (psPredModel != NULL)
            CopyInstPredicate(psState, psMove, psPredModel);
        if (psBefore != NULL)
            InsertInstBefore(psState, psBlock, psMove, psBefore);
        else
            AppendInst(psState, psBlock, psMove);
        return psMove;
    };
    if (psSecond == NULL) {
        Emit(psDest, F16_ELEMENT_LOW, psFirst, 0x3u);
        return;
    }
    // The pair is built in two steps: the low move defines bytes 0 and 1 of a temporary (live mask
    // 0x3), then the high move writes bytes 2 and 3 of psDest and takes the low ones from the
    // temporary, so all four are live (0xF).
    const ARG sLow = MakeNewTempArg(psState);
    Emit(&sLow, F16_ELEMENT_LOW, psFirst, 0x3u);
    INST *psHigh = Emit(psDest, F16_ELEMENT_HIGH, psSecond, 0xFu);
    // Without this source the high move would lose the first value. It is set after Emit, because
    // CreateFOPMove marks every source unused.
    SetSrcFromArg(psState, psHigh, FOP_MASKDEST_SOURCE_IDX, &sLow);
}

// Changes the parameter block alone: an FMOV of a full register, with uMaskSource choosing what
// the mask destination receives. Operands, destinations, source modifiers and tests stay as they
// are, so the caller must have them fit a move.
void SetFOPTwoDestMove(COMPILER_STATE *psState, INST *psInst, uint32_t uMaskSource)
{
    FOP_PARAMS *psParams = const_cast<FOP_PARAMS *>(FOPParams(psState, psInst));
    QLU_ASSERT(psState, uMaskSource <= FOP_MASK_FROM_ALU_RESULT);
    psParams->eOp = FOP_OP_FMOV;
    psParams->eDestFormat = FLOAT_FMT_F32;
    psParams->uDestElement = 0;
    psParams->eMaskMode = uMaskSource;
}

bool FOP_WritesALUDest(COMPILER_STATE *psState, const INST *psInst)
{
    // FCOMP yields a predicate and no ALU result, so it is excluded even if its first destination
    // slot is in use.
    return FOPParams(psState, psInst)->eOp != FOP_OP_FCOMP && WritesDest(psInst, FOP_DST0_DEST_IDX);
}

bool FOP_WritesMaskDest(COMPILER_STATE *psState, const INST *psInst)
{
    // Called for its opcode assertion; the answer comes from the destination slot alone.
    FOPParams(psState, psInst);
    return WritesDest(psInst, FOP_MASK_DEST_IDX);
}

bool FOP_WritesPredicate(COMPILER_STATE *psState, const INST *psInst)
{
    FOPParams(psState, psInst);
    return WritesDest(psInst, FOP_PREDICATE_DEST_IDX);
}

// Follows from the format and element alone and does not check whether the destination is in use;
// FOP_WritesALUDest answers that.
uint32_t GetFOPALUBytesWritten(COMPILER_STATE *psState, const INST *psInst)
{
    const FOP_PARAMS *psParams = FOPParams(psState, psInst);
    return FOP_GetFormatByteMask(psState, psParams->eDestFormat, psParams->uDestElement);
}

// Gives the bytes of a source that the operation reads, as a four-bit mask. The unused check comes
// first, since an empty slot may still have a format in its parameters.
uint32_t GetFOPLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    const FOP_PARAMS *psParams = FOPParams(psState, psInst);
    QLU_ASSERT(psState, uArg < GetArgumentCount(psInst));
    if (psInst->asArg[uArg].uType == QLU_REGTYPE_UNUSEDSOURCE)
        return 0;
    if (uArg == FOP_PREDICATE_SOURCE_IDX)
        return 0xFu;
    // The mask-destination source supplies the bytes that the ALU result does not write. A move
    // into the low half writes 0x3, so 0xC is read here; a single-precision result writes 0xF and
    // leaves nothing to read.
    if (uArg == FOP_MASKDEST_SOURCE_IDX)
        return ~GetFOPALUBytesWritten(psState, psInst) & 0xFu;
    QLU_ASSERT(psState, uArg < FOP_ALU_SOURCE_COUNT);
    const FOP_SOURCE *psSrc = &psParams->asSrcMod[uArg];
    // A half-precision source keeps just its selected half live, which leaves the other half free
    // for an unrelated value.
    return FOP_GetFormatByteMask(psState, psSrc->sMod.eFmt, psSrc->uElement);
}
