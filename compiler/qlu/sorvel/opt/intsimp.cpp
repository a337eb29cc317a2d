/*
 * The simplifiers of the integer arithmetic opcodes: constants are folded in
 * the instruction's data type (with its saturation), identities with 0 and 1
 * reduce instructions to moves or adds, 64-bit operations whose high half
 * nobody reads become 32-bit ones, and narrow moves are forwarded into their
 * readers. Divides by constants are folded to the values the run-time
 * expansion of the divide gives, so results do not depend on the
 * optimisation level.
 */
#include "opt/intsimp.h"

#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/intdiv.h"
#include "opt/moveelim.h"
#include "opt/simplifiers.h"
#include "usedef.h"

namespace {

// The values index the data type's aeArithOpcodes table, and ArithKind walks them in order from
// ADD to MAD, so the numbering and the table's layout have to change together.
enum INT_ARITH_KIND { INT_ARITH_MOVE = 0, INT_ARITH_ADD = 1, INT_ARITH_MUL = 2, INT_ARITH_MAD = 3 };

// Word 0 is the low half. The high word is widened before the shift, so a sign-extended limit
// survives: {0xFFFFFF80, 0xFFFFFFFF} joins to -128.
int64_t Join(const uint32_t auWords[2])
{
    return (int64_t)(((uint64_t)auWords[1] << 32) | auWords[0]);
}

int64_t MinValue(const INTEGER_DATA_TYPE *psType)
{
    return Join(psType->auMinSignedValue);
}

int64_t MaxValue(const INTEGER_DATA_TYPE *psType)
{
    return Join(psType->auMaxSignedValue);
}

/* What a divide by zero gives in both results (8- and 16-bit quotients have no fixed value). */
uint32_t ZeroDivisorValue(const INTEGER_DATA_TYPE *psType)
{
    // Signed types give their largest signed value and unsigned types their largest unsigned one.
    // SimplifyIntDivideInst uses it for the quotient and the remainder alike.
    return psType->bSigned ? (uint32_t)MaxValue(psType) : psType->uMaxValueIfUnsigned;
}

const INTEGER_DATA_TYPE *DataTypeOf(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t eType = GetInstIntegerDataTypeIndex(psInst);
    QLU_ASSERT(psState, eType < INTEGER_DATA_TYPE_COUNT);
    return &g_asIntegerDataType[eType];
}

/* |x| of a signed 32-bit value, without overflow for the most negative one. */
uint32_t Magnitude(uint32_t uValue)
{
    // Subtracting from an unsigned zero wraps instead of overflowing: 0xFFFFFFFD gives 3, and
    // 0x80000000 stays 0x80000000, which is the right magnitude when read as unsigned.
    return (int32_t)uValue < 0 ? 0u - uValue : uValue;
}

// An index past the destination count counts as unused, so callers may ask about destination 1 of
// an instruction that has one destination.
bool DestIsUsed(const INST *psInst, uint32_t uDest)
{
    return uDest < psInst->uDestCount && psInst->abDestLive[uDest] &&
           psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

// A null work list is accepted and means that nothing is queued for another visit; the rewrite
// itself is the same.
void Queue(COMPILER_STATE *psState, WEAK_REF_LIST *psWorkList, INST *psInst)
{
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psInst);
}

/* The arithmetic kind of an add, multiply or multiply-add opcode of the data type. */
uint32_t ArithKind(COMPILER_STATE *psState, const INST *psInst, const INTEGER_DATA_TYPE *psType)
{
    // The search starts at ADD, so a move opcode is not accepted here and runs into the assertion
    // below.
    for (uint32_t eKind = INT_ARITH_ADD; eKind <= INT_ARITH_MAD; eKind++)
        if (psType->aeArithOpcodes[eKind] == psInst->eOpcode)
            return eKind;
    QLU_ASSERT(psState, !"not an integer add, multiply or multiply-add");
    return INT_ARITH_MOVE;
}

/* The instruction becomes the data type's move of source uSrc (with its modifier). */
void BecomeIntMove(COMPILER_STATE *psState, INST *psInst, const INTEGER_DATA_TYPE *psType,
                   uint32_t uSrc, WEAK_REF_LIST *psWorkList)
{
    // The move reads source 0, so the kept operand is brought there while the old sources are
    // still in place. Its modifier comes along because a negate or component select is part of the
    // value.
    if (uSrc != 0)
        CopySrcAndModifier(psState, psInst, 0, psInst, uSrc);
    ModifyOpcode(psState, psInst, psType->aeArithOpcodes[INT_ARITH_MOVE]);
    Queue(psState, psWorkList, psInst);
}

// Tells whether a 64-bit intermediate result would lose information in the data type. For signed
// types the bits are read as two's complement; for unsigned types a wrapped negative value shows
// up as a huge one and counts as outside.
bool OutsideRange(const INTEGER_DATA_TYPE *psType, uint64_t u64Value)
{
    if (psType->bSigned)
        return (int64_t)u64Value < MinValue(psType) || (int64_t)u64Value > MaxValue(psType);
    return u64Value > psType->uMaxValueIfUnsigned;
}

/* A byte or half-word taken from a register shifted right by a multiple of the width is read in
 * place. */
void ReadShiftedSourcesInPlace(COMPILER_STATE *psState, INST *psInst,
                               const INTEGER_DATA_TYPE *psType)
{
    // With an 8-bit type, a source that takes byte 0 of (r >> 16) becomes byte 2 of r. The shift
    // is left in place, since it may have other readers.
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
        uint32_t uDefDest;
        INST *psShift =
            GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[uSrc], &uDefDest);
        if (psShift == NULL || psShift->eOpcode != ISHR)
            continue;
        QLU_ASSERT(psState, uDefDest == 0);
        uint32_t uCount;
        // The count must move whole elements: 8, 16 or 24 for bytes, 16 for half-words. Another
        // count would leave the wanted bits straddling two elements, which a component select
        // cannot name.
        if (!IsImmediateSrc(psState, &psShift->asArg[1], &uCount) || uCount < 1 || uCount > 31 ||
            uCount % psType->uBitWidth != 0)
            continue;
        const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
        QLU_ASSERT(psState, psMod != NULL);
        // Components are counted in bytes for both widths, hence the division by 8 and not by the
        // type's width. The source may already select a component, so the shift is added to it.
        uint32_t uComponent = psMod->uComponent + uCount / 8;
        // The new component is checked together with the modifiers already on the source; if the
        // instruction cannot take the combination, this source keeps reading the shift's result.
        if (!IsValidSourceModifier(psState, psInst, uSrc, psMod->bNegate, psMod->bAbsolute,
                                   psMod->bFlr, uComponent))
            continue;
        SetComponentSelect(psState, psInst, uSrc, uComponent);
        // The register alone is copied, not the shift's own modifier, so the component selected
        // just above stays in force.
        CopySrc(psState, psInst, uSrc, psShift, 0);
    }
}

} // namespace

// Folds the operation on known values and replaces the destinations. The values must already be
// extended to 64 bits the way the data type asks (sign or zero) and have their modifiers applied,
// as GetIntegerSrcImmediates delivers them to the callers here. The instruction must not be used
// by the caller afterwards.
void FoldIntegerArith(COMPILER_STATE *psState, INST *psInst, const INTEGER_DATA_TYPE *psType,
                      uint32_t eKind, const uint64_t *au64Values, WEAK_REF_LIST *psWorkList)
{
    /* Wrapping unsigned arithmetic; every value that can arise fits 64 bits. */
    uint64_t u64Result;
    switch (eKind) {
    case INT_ARITH_MOVE:
        u64Result = au64Values[0];
        break;
    case INT_ARITH_ADD:
        u64Result = au64Values[0] + au64Values[1];
        break;
    case INT_ARITH_MUL:
        u64Result = au64Values[0] * au64Values[1];
        break;
    default:
        QLU_ASSERT(psState, eKind == INT_ARITH_MAD);
        u64Result = au64Values[0] * au64Values[1] + au64Values[2];
        break;
    }
    // Clamping has to look at the full result, before the mask below cuts it. For a signed 8-bit
    // type with maximum 127, 100 + 100 = 200 saturates to 127; without saturation the mask leaves
    // 0xC8.
    if (GetIntInstSaturate(psState, psInst)) {
        if (psType->bSigned) {
            if ((int64_t)u64Result < MinValue(psType))
                u64Result = (uint64_t)MinValue(psType);
            else if ((int64_t)u64Result > MaxValue(psType))
                u64Result = (uint64_t)MaxValue(psType);
        } else if (u64Result > psType->uMaxValueIfUnsigned) {
            u64Result = psType->uMaxValueIfUnsigned;
        }
    }
    // A narrow result is stored with zeros above the element, so -1 in 8 bits becomes 0xFF. A
    // 32-bit type keeps the upper word of the result, which an instruction with a second
    // destination needs.
    if (psType->uBitWidth < 32)
        u64Result &= psType->uMaxUnsignedValue;
    ReplaceDestsWithConstant(psState, psInst, u64Result, psWorkList);
}

namespace {

// Tries the strongest rewrite first: a full fold, then folding a known product into an add, then
// dropping a zero addend, then the identities with 0 and 1. eKind, abKnown and au64Value are
// updated along with the instruction so that the later steps see its new form.
void SimplifyIntAddMulMadInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    const INTEGER_DATA_TYPE *psType = DataTypeOf(psState, psInst);
    uint32_t eKind = ArithKind(psState, psInst, psType);
    bool abKnown[4] = {false, false, false, false};
    uint64_t au64Value[4] = {0, 0, 0, 0};
    GetIntegerSrcImmediates(psState, psInst, psType->bSigned != 0, psType->uBitWidth, abKnown,
                            au64Value);

    if (abKnown[0] && abKnown[1]) {
        if (eKind != INT_ARITH_MAD || abKnown[2]) {
            FoldIntegerArith(psState, psInst, psType, eKind, au64Value, psWorkList);
            return;
        }
        uint64_t u64Product = au64Value[0] * au64Value[1];
        // A product out of range may be cut to the type's width when the bits above are lost
        // anyway. In unsigned 8 bits, 20 * 20 + c can become 144 + c, as 400 and 144 agree modulo
        // 256. With saturation or a second destination the difference shows: 400 + 1 clamps to
        // 255, but 144 + 1 gives 145.
        if (!((psInst->uDestCount > 1 || GetIntInstSaturate(psState, psInst)) &&
              OutsideRange(psType, u64Product))) {
            uint32_t uProduct = (uint32_t)u64Product & psType->uMaxUnsignedValue;
            // The addend moves to source 0 and the product takes source 1. The modifier on source
            // 1 is cleared because the product was computed from values that already include it.
            CopySrcAndModifier(psState, psInst, 0, psInst, 2);
            ClearSourceModifier(psState, psInst, 1);
            SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uProduct);
            ModifyOpcode(psState, psInst, psType->aeArithOpcodes[INT_ARITH_ADD]);
            eKind = INT_ARITH_ADD;
            // The known flags follow the operands to their new places. The product is stored
            // without sign extension, which is enough here: from now on it is just compared with 0
            // and 1.
            abKnown[0] = abKnown[2];
            au64Value[0] = au64Value[2];
            abKnown[1] = true;
            au64Value[1] = uProduct;
        }
    }
    // Turning a * b + 0 into a multiply first lets the loop below use the simpler multiply rules
    // for a factor of 0 or 1.
    if (eKind == INT_ARITH_MAD && abKnown[2] && au64Value[2] == 0) {
        ModifyOpcode(psState, psInst, psType->aeArithOpcodes[INT_ARITH_MUL]);
        eKind = INT_ARITH_MUL;
    }

    // Looks at the two operands that add, multiply and multiply-add have in common; a
    // multiply-add's third source was dealt with above.
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        if (!abKnown[uSrc])
            continue;
        uint32_t uOther = 1 - uSrc;
        // A zero operand leaves 0 for a multiply, the addend (source 2) for a multiply-add and the
        // other operand for an add.
        if (au64Value[uSrc] == 0) {
            if (eKind == INT_ARITH_MUL) {
                uint64_t au64Zero[1] = {0};
                FoldIntegerArith(psState, psInst, psType, INT_ARITH_MOVE, au64Zero, psWorkList);
            } else {
                BecomeIntMove(psState, psInst, psType, eKind == INT_ARITH_MAD ? 2 : uOther,
                              psWorkList);
            }
            return;
        }
        if (au64Value[uSrc] == 1 && eKind == INT_ARITH_MUL) {
            BecomeIntMove(psState, psInst, psType, uOther, psWorkList);
            return;
        }
        if (au64Value[uSrc] == 1 && eKind == INT_ARITH_MAD) {
            /* a * 1 + c = c + a */
            CopySrcAndModifier(psState, psInst, uSrc, psInst, 2);
            ModifyOpcode(psState, psInst, psType->aeArithOpcodes[INT_ARITH_ADD]);
            Queue(psState, psWorkList, psInst);
            return;
        }
        if (eKind == INT_ARITH_MAD)
            break; /* only the first known multiplicand counts */
    }
    // Reached when no rewrite above has returned, so the instruction is still an arithmetic one
    // with its sources in place. A full 32-bit element leaves no shift count in 1 to 31 to absorb.
    if (psType->uBitWidth < 32)
        ReadShiftedSourcesInPlace(psState, psInst, psType);
}

/* ---- Moves ---- */

struct FORWARDED_USE {
    // One reader found by the checking pass, kept for the rewriting pass. uComponent is the byte
    // of the move's result that the reader selects, with 0 for the moved element itself.
    INST *psUser;
    USEDEF *psUse;
    uint32_t uComponent;
};

/* Forwards a narrow move's source into readers of the same data type; false when one cannot take
 * it. */
bool ForwardNarrowMove(COMPILER_STATE *psState, INST *psInst, const INTEGER_DATA_TYPE *psType,
                       WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    if (psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psInst->asDest[0].uNumber);
    QLU_ASSERT(psState, psChain != NULL);
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, 0);
    QLU_ASSERT(psState, psMod != NULL);
    uint32_t eType = GetInstIntegerDataTypeIndex(psInst);
    std::vector<FORWARDED_USE> asUses;
    for (USEDEF *psRecord = UseDefChainFirst(psChain); psRecord != NULL;
         psRecord = UseDefChainNext(psRecord)) {
        // The move must be the sole definition of the register, otherwise a reader might see
        // another instruction's value and could not be redirected.
        if (UseDefIsDef(psRecord)) {
            QLU_ASSERT(psState, psRecord->eType == DEF_TYPE_INST && psRecord->u.psInst == psInst &&
                                    psRecord->uLocation == 0);
            continue;
        }
        // A use that is not an instruction source has no operand slot to rewrite, so a single one
        // keeps the move alive.
        if (psRecord->eType != USE_TYPE_SRC)
            return false;
        INST *psUser = psRecord->u.psInst;
        // The reader may run only under conditions where the move ran too, or it would have seen
        // an older value of the register. The equal data type gives components and modifiers the
        // same meaning on both sides.
        if (!PredicateContains(psState, psInst, psUser) ||
            GetInstIntegerDataTypeIndex(psUser) != eType)
            return false;
        uint32_t uComponent = GetComponentSelect(psState, psUser, psRecord->uLocation);
        QLU_ASSERT(psState, uComponent % (psType->uBitWidth / 8) == 0);
        SOURCE_MODIFIER sComposed;
        // A reader of a higher element is going to get the constant 0, so the move's modifier need
        // not combine with its own. The composed modifier is not kept; just the yes or no answer
        // matters here.
        if (uComponent == 0 &&
            !CanApplySourceModifier(psState, psUser, psRecord->uLocation, psMod, &sComposed))
            return false;
        asUses.push_back({psUser, psRecord, uComponent});
    }
    // The move's source is copied out before its readers are rewritten, and every redirected
    // reader is given this same register.
    ARG sSource = psInst->asArg[0];
    uint32_t uSourceComponent = psMod->uComponent;
    for (const FORWARDED_USE &sUse : asUses) {
        uint32_t uLocation = sUse.psUse->uLocation;
        if (sUse.uComponent != 0) {
            /* an element above the moved value: the move wrote zeros there */
            SetSrc(psState, sUse.psUser, uLocation, QLU_REGTYPE_IMMEDIATE, 0);
        } else {
            ApplySourceModifier(psState, sUse.psUser, uLocation, psMod);
            // The reader takes over the move's component: if the move took byte 2 of r and the
            // reader byte 0 of the move's result, the reader now takes byte 2 of r.
            SetComponentSelect(psState, sUse.psUser, uLocation, uSourceComponent);
            // Redirecting a use alters the use records that the first pass walked, which is why
            // the readers were gathered in a vector first.
            UseDefReplaceRegister(psState, sUse.psUse, &sSource);
        }
        Queue(psState, psWorkList, sUse.psUser);
    }
    // The source definitions attached to the move are passed on while it still exists; freeing it
    // first would leave nothing to pass on.
    PropagateSrcDefSetToSourceDef(psState, psInst);
    RemoveAndFreeInst(psState, psInst);
    return true;
}

// Tries a constant, then a plain 32-bit move, then forwarding into the readers. If forwarding is
// refused as well, the narrow move stays as it was.
void SimplifyNarrowIntMoveInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    const INTEGER_DATA_TYPE *psType = DataTypeOf(psState, psInst);
    bool abKnown[1] = {false};
    uint64_t au64Value[1] = {0};
    GetIntegerSrcImmediates(psState, psInst, psType->bSigned != 0, psType->uBitWidth, abKnown,
                            au64Value);
    if (abKnown[0]) {
        FoldIntegerArith(psState, psInst, psType, INT_ARITH_MOVE, au64Value, psWorkList);
        return;
    }
    // A full 32-bit move differs from the narrow one just in the bytes above the element. It may
    // stand in when the element is at component 0, is unmodified, and no reader looks at those
    // upper bytes.
    if (GetComponentSelect(psState, psInst, 0) == 0 && !HasAnySourceModifier(psState, psInst, 0) &&
        (GetRegisterUsesChanMask(psState, &psInst->asDest[0]) & ~psType->uByteMask) == 0) {
        SetOpcode(psState, psInst, IMOV);
        FinishAsMove(psState, psInst, psWorkList);
        return;
    }
    ForwardNarrowMove(psState, psInst, psType, psWorkList);
}

void SimplifyIntMove32Inst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IUMOV32 || psInst->eOpcode == IIMOV32);
    // Without a modifier and without a written second destination, nothing is left to distinguish
    // this from an ordinary move, so the general move handling takes over.
    if (!HasAnySourceModifier(psState, psInst, 0) && !Int32ModWritesSecondDest(psState, psInst)) {
        SetOpcode(psState, psInst, IMOV);
        FinishAsMove(psState, psInst, psWorkList);
        return;
    }
    uint64_t u64Value;
    // The opcode chooses the extension to 64 bits, which shows in a second destination: 0xFFFFFFFF
    // gives a high word of 0xFFFFFFFF for IIMOV32 and 0 for IUMOV32.
    if (GetImmediateIntSrcValue(psState, psInst, 0, psInst->eOpcode == IIMOV32, 32, &u64Value)) {
        ReplaceDestsWithConstant(psState, psInst, u64Value, psWorkList);
        return;
    }
    // Propagation needs an unconditional move with a single result: a predicated one may leave the
    // old value in place, and a second result would still need the instruction.
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY && psInst->uDestCount == 1)
        PropagateMoveSource(psState, psInst, psWorkList);
}

void SimplifyMOV64Inst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    uint64_t u64Value;
    // Sources 0 and 1 are the low and high words of one 64-bit value, so they are folded together
    // and both must be known.
    if (GetImmediate64SrcValue(psState, psInst, 0, 1, &u64Value)) {
        ReplaceDestsWithConstant(psState, psInst, u64Value, psWorkList);
        return;
    }
    if (HasAnySourceModifier(psState, psInst, 0)) {
        if (psInst->uDestCount == 1 || psInst->asDest[1].uType == QLU_REGTYPE_UNUSEDDEST) {
            ModifyOpcode(psState, psInst, IIMOV32);
            SimplifyIntMove32Inst(psState, psInst, psWorkList);
        }
        return;
    }
    // With no modifier the two words are independent, so destination 0 takes source 0 and
    // destination 1 takes source 1. Unused destinations are skipped, and the instruction can go
    // afterwards.
    for (uint32_t uDest = 0; uDest < psInst->uDestCount && uDest < 2; uDest++)
        if (DestIsUsed(psInst, uDest))
            ReplaceDestWithSrc(psState, psInst, uDest, uDest, psWorkList);
    RemoveAndFreeInst(psState, psInst);
}

/* ---- Minimum, maximum and divides ---- */

struct MINMAX_ROW {
    uint32_t uBitWidth;
    bool bSigned;
    bool bMin;
};

// Decodes the opcode from its position: six minimums then six maximums, each half with three
// unsigned widths followed by three signed ones. Offset 4 gives 16 bits, signed, minimum (4 % 3 =
// 1, 4 / 3 = 1, 4 < 6). Reordering the opcodes between IUMIN8 and IIMAX32 breaks this.
MINMAX_ROW MinMaxRow(COMPILER_STATE *psState, uint32_t eOpcode)
{
    QLU_ASSERT(psState, eOpcode >= IUMIN8 && eOpcode <= IIMAX32);
    uint32_t uIndex = eOpcode - IUMIN8;
    static const uint32_t auWidth[3] = {8, 16, 32};
    return {auWidth[uIndex % 3], (uIndex / 3) % 2 == 1, uIndex < 6};
}

void SimplifyIntMinMaxInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    MINMAX_ROW sRow = MinMaxRow(psState, psInst->eOpcode);
    uint32_t auValue[2];
    bool abKnown[2];
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
        abKnown[uSrc] = GetImmediateSrcInDataType(psState, &psInst->asArg[uSrc], sRow.bSigned,
                                                  sRow.uBitWidth, &auValue[uSrc]);
    if (abKnown[0] && abKnown[1]) {
        bool bFirstLess = EvaluateIntegerTest(psState, TEST_TYPE_LT, sRow.uBitWidth, sRow.bSigned,
                                              auValue[0], auValue[1]);
        // The first value wins when it is less and a minimum is wanted, or when it is not less and
        // a maximum is wanted. For signed -2 and 3, the minimum takes -2 and the maximum takes 3;
        // equal values give the same result either way.
        uint32_t uResult = (bFirstLess == sRow.bMin) ? auValue[0] : auValue[1];
        // Clears the sign extension above a narrow element, so -2 in 8 bits is written as 0xFE.
        // The test also keeps the shift below 32, where it would be undefined.
        if (sRow.uBitWidth < 32)
            uResult &= (1u << sRow.uBitWidth) - 1;
        if (DestIsUsed(psInst, 0))
            ReplaceDestWithImmediate(psState, psInst, 0, uResult, psWorkList);
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    // From here exactly one operand is known. Zero is the lowest value of unsigned types alone, so
    // signed types have no identity with it.
    if (abKnown[0] == abKnown[1] || sRow.bSigned)
        return;
    uint32_t uConst = abKnown[0] ? 0 : 1;
    if (auValue[uConst] != 0)
        return;
    /* unsigned: min(x, 0) = 0, max(x, 0) = x */
    if (sRow.bMin)
        ReplaceDestWithImmediate(psState, psInst, 0, 0, psWorkList);
    else
        ReplaceDestWithSrc(psState, psInst, 0, 1 - uConst, psWorkList);
    RemoveAndFreeInst(psState, psInst);
}

// Destination 0 is the quotient and destination 1 the remainder. The instruction is freed at the
// end, so callers return straight after this.
void ReplaceUsedDestsWith(COMPILER_STATE *psState, INST *psInst, const uint32_t auValue[2],
                          WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->uDestCount == 2);
    for (uint32_t uDest = 0; uDest < 2; uDest++)
        if (DestIsUsed(psInst, uDest))
            ReplaceDestWithImmediate(psState, psInst, uDest, auValue[uDest], psWorkList);
    RemoveAndFreeInst(psState, psInst);
}

// Handles two constants, a zero dividend, a divisor of 1 or 0, and the remainder of an earlier
// divide. Other constant divisors are left as they are; SimplifyDivideByConstant expands those
// later.
void SimplifyIntDivideInst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    const INTEGER_DATA_TYPE *psType = DataTypeOf(psState, psInst);
    bool bSigned = psType->bSigned != 0;
    uint32_t uDividend, uDivisor;
    bool bDividend = GetImmediateSrcInDataType(psState, &psInst->asArg[0], bSigned,
                                               psType->uBitWidth, &uDividend);
    bool bDivisor = GetImmediateSrcInDataType(psState, &psInst->asArg[1], bSigned,
                                              psType->uBitWidth, &uDivisor);
    uint32_t uZero = ZeroDivisorValue(psType);

    if (bDividend && bDivisor) {
        uint32_t auResult[2];
        // Zero divisors are taken out before the divisions below, which are undefined in C++ for
        // them.
        if (uDivisor == 0) {
            /* As the run-time expansion: a negative 32-bit signed dividend gives -0x7FFFFFFF. */
            uint32_t uValue =
                psInst->eOpcode == IIDIV32 && (int32_t)uDividend < 0 ? 0x80000001u : uZero;
            auResult[0] = auResult[1] = uValue;
        } else if (!bSigned) {
            auResult[0] = uDividend / uDivisor;
            auResult[1] = uDividend % uDivisor;
        } else if (uDividend == 0x80000000u && uDivisor == 0xFFFFFFFFu) {
            auResult[0] = 0x80000000u;
            auResult[1] = 0;
        } else {
            // C++ division truncates towards zero and the remainder follows the dividend's sign:
            // -7 / 2 gives -3 and -1.
            auResult[0] = (uint32_t)((int32_t)uDividend / (int32_t)uDivisor);
            auResult[1] = (uint32_t)((int32_t)uDividend % (int32_t)uDivisor);
        }
        ReplaceUsedDestsWith(psState, psInst, auResult, psWorkList);
        return;
    }
    if (bDividend) {
        if (uDividend != 0)
            return;
        /* 0 / d is 0, except for d = 0 */
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            if (!DestIsUsed(psInst, uDest))
                continue;
            // Each used result becomes a select on the divisor: 0 when it differs from 0, uZero
            // otherwise. So 0 / 5 gives 0 and 0 / 0 gives uZero. That also fits IIDIV32, because a
            // zero dividend is not negative.
            INST *psSelect = AllocInst(psState, psInst);
            SetOpcode(psState, psSelect, IMOVC_U32);
            MoveDestWithOldDest(psState, psSelect, 0, psInst, uDest);
            // The select inherits the divide's predicate, so a skipped divide still leaves its
            // destinations untouched.
            CopyInstPredicate(psState, psSelect, psInst);
            SetSrcFromArg(psState, psSelect, 0, &psInst->asArg[1]);
            SetSrc(psState, psSelect, 1, QLU_REGTYPE_IMMEDIATE, 0);
            SetSrc(psState, psSelect, 2, QLU_REGTYPE_IMMEDIATE, 0);
            SetSrc(psState, psSelect, 3, QLU_REGTYPE_IMMEDIATE, uZero);
            SetInstTestType(psState, psSelect, TEST_TYPE_NEQ);
            InsertInstBefore(psState, psInst->psBlock, psSelect, psInst);
            Queue(psState, psWorkList, psSelect);
        }
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    if (!bDivisor)
        return;
    // x / 1 is x with remainder 0, whatever the sign or width.
    if (uDivisor == 1) {
        if (DestIsUsed(psInst, 0))
            ReplaceDestWithSrc(psState, psInst, 0, 0, psWorkList);
        if (DestIsUsed(psInst, 1))
            ReplaceDestWithImmediate(psState, psInst, 1, 0, psWorkList);
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    if (uDivisor == 0) {
        /* A signed 32-bit divide by zero gives a value that depends on the dividend's sign: the
         * run-time expansion decides it. */
        if (psInst->eOpcode == IIDIV32)
            return;
        const uint32_t auResult[2] = {uZero, uZero};
        ReplaceUsedDestsWith(psState, psInst, auResult, psWorkList);
        return;
    }
    /* (x % d) / f with |d| <= |f|: quotient 0, remainder the dividend. */
    uint32_t uRemDest;
    INST *psRemainder = GetArgDefInst(psState, &psInst->asArg[0], &uRemDest);
    uint32_t uInner;
    // The dividend must be the remainder output (destination 1) of a divide with the same opcode,
    // hence the same width and sign, and that divide must have run whenever this one does.
    if (psInst->asArg[0].uType != QLU_REGTYPE_TEMP || psRemainder == NULL || uRemDest != 1 ||
        psRemainder->eOpcode != psInst->eOpcode ||
        !PredicateContains(psState, psRemainder, psInst) ||
        !GetImmediateSrcInDataType(psState, &psRemainder->asArg[1], bSigned, psType->uBitWidth,
                                   &uInner))
        return;
    /* x % 0 is the zero-divisor value, which may exceed f. */
    if (uInner == 0)
        return;
    // A remainder is smaller in magnitude than its divisor, so x % 4 lies within -3 to 3 and
    // dividing it by 8 gives 0 and leaves it as the remainder. Signs are ignored because the
    // divisor's sign does not affect the remainder's size.
    bool bBelow = bSigned ? Magnitude(uInner) <= Magnitude(uDivisor) : uInner <= uDivisor;
    if (!bBelow)
        return;
    if (DestIsUsed(psInst, 0))
        ReplaceDestWithImmediate(psState, psInst, 0, 0, psWorkList);
    if (DestIsUsed(psInst, 1))
        ReplaceDestWithSrc(psState, psInst, 1, 0, psWorkList);
    RemoveAndFreeInst(psState, psInst);
}

} // namespace

void SimplifyIntAddMulMad(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyIntAddMulMadInst(psState, psInst, psWorkList);
}

void SimplifyNarrowIntMove(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyNarrowIntMoveInst(psState, psInst, psWorkList);
}

void SimplifyIntMove32(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyIntMove32Inst(psState, psInst, psWorkList);
}

void SimplifyMOV64(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyMOV64Inst(psState, psInst, psWorkList);
}

// Sources 0 and 1 are multiplied element by element and source 2 is added. A zero factor makes the
// products vanish, so the result is source 2. A second destination in use prevents the rewrite.
void SimplifyUDOT8(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    if (psInst->uDestCount > 1 && psInst->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST)
        return;
    uint32_t uValue;
    bool bZero = IsImmediateSrc(psState, &psInst->asArg[0], &uValue)
                     ? uValue == 0
                     : IsImmediateSrc(psState, &psInst->asArg[1], &uValue) && uValue == 0;
    if (!bZero)
        return;
    ReplaceDestWithSrc(psState, psInst, 0, 2, psWorkList);
    RemoveAndFreeInst(psState, psInst);
}

void SimplifyIntMinMax(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyIntMinMaxInst(psState, psInst, psWorkList);
}

void SimplifyIntDivide(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyIntDivideInst(psState, psInst, psWorkList);
}

/* ---- 64-bit adds and multiply-adds ---- */

namespace {

void SimplifyADD64Inst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);

/* The high half is not read: a 32-bit add of the low words. */
bool NarrowADD64(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    // The low word of a sum depends on the low words alone, and negation keeps that true. An
    // absolute value does not: a 64-bit operand's sign sits in its high word. Source 2 is a 64-bit
    // operand just for IADD64; in the other two opcodes it is one word holding its own sign.
    if (Int32ModWritesSecondDest(psState, psInst) || GetSourceAbsolute(psState, psInst, 0) ||
        (psInst->eOpcode == IADD64 && GetSourceAbsolute(psState, psInst, 2)))
        return false;
    uint32_t eNarrow = psInst->eOpcode == ISADD6432 ? IIADD32 : IUADD32;
    // Sources 0 and 1 hold the first addend's two words and source 2 starts the second addend. The
    // copy puts the second low word over the first high word, which a 32-bit add does not need.
    CopySrcAndModifier(psState, psInst, 1, psInst, 2);
    ModifyOpcode(psState, psInst, eNarrow);
    SimplifyIntAddMulMadInst(psState, psInst, psWorkList);
    // The 32-bit simplifier may have folded and freed the instruction, so a true result tells the
    // caller to stop using it.
    return true;
}

// Expects the form that adds a 32-bit source 2 to the 64-bit value in sources 0 and 1. When source
// 2 is zero the words pass through unchanged, but modifiers must be absent since they act on the
// 64-bit value as a whole.
bool MovesOfTheWords(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    if (!IsZeroImmediateSrc(psState, &psInst->asArg[2]) ||
        HasAnySourceModifier(psState, psInst, 0) || HasAnySourceModifier(psState, psInst, 1))
        return false;
    for (uint32_t uDest = 0; uDest < 2; uDest++)
        if (DestIsUsed(psInst, uDest))
            ReplaceDestWithSrc(psState, psInst, uDest, uDest, psWorkList);
    RemoveAndFreeInst(psState, psInst);
    return true;
}

void SimplifyADD64Inst(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IADD64 || psInst->eOpcode == IUADD6432 ||
                            psInst->eOpcode == ISADD6432);
    // Narrowing comes first, so a 64-bit add is not reshaped below when a 32-bit one would do.
    if (NarrowADD64(psState, psInst, psWorkList))
        return;
    bool bAdd64 = psInst->eOpcode == IADD64;
    // Two zero low words give a zero low result and no carry, so the high word is the sum of the
    // high words. For example, 0x500000000 + 0x200000000 has low word 0 and high word 5 + 2 = 7.
    if (bAdd64 && IsZeroImmediateSrc(psState, &psInst->asArg[0]) &&
        IsZeroImmediateSrc(psState, &psInst->asArg[2])) {
        if (DestIsUsed(psInst, 0))
            ReplaceDestWithImmediate(psState, psInst, 0, 0, psWorkList);
        INST *psHigh = AllocInst(psState, psInst);
        /* The high words' sum alone: no carry out is written, so no second destination is left
         * without a register. */
        SetOpcodeAndDestCount(psState, psHigh, IIADD32, 1);
        CopyInstPredicate(psState, psHigh, psInst);
        MoveDestWithOldDest(psState, psHigh, 0, psInst, 1);
        SetSrcFromArg(psState, psHigh, 0, &psInst->asArg[1]);
        // The modifiers of the 64-bit operands sit on sources 0 and 2. With a low word of 0,
        // negating or taking the absolute value of the whole operand is the same as doing it to
        // the high word, so they carry over.
        SetSourceModifier(psState, psHigh, 0, GetSourceModifier(psState, psInst, 0));
        SetSrcFromArg(psState, psHigh, 1, &psInst->asArg[3]);
        SetSourceModifier(psState, psHigh, 1, GetSourceModifier(psState, psInst, 2));
        InsertInstBefore(psState, psInst->psBlock, psHigh, psInst);
        Queue(psState, psWorkList, psHigh);
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    uint64_t u64A, u64B;
    // The second addend is either a pair of words or one word extended by the opcode's sign; in
    // both cases it arrives as 64 bits, so the sum below is the same for the three opcodes.
    bool bB = bAdd64 ? GetImmediate64SrcValue(psState, psInst, 2, 3, &u64B)
                     : GetImmediateIntSrcValue(psState, psInst, 2, psInst->eOpcode == ISADD6432, 32,
                                               &u64B);
    if (bB && GetImmediate64SrcValue(psState, psInst, 0, 1, &u64A)) {
        ReplaceDestsWithConstant(psState, psInst, u64A + u64B, psWorkList);
        return;
    }
    if (!bAdd64) {
        MovesOfTheWords(psState, psInst, psWorkList);
        return;
    }
    if (!GetSourceAbsolute(psState, psInst, 0) && !GetSourceAbsolute(psState, psInst, 2)) {
        bool bZeroHigh1 = IsZeroImmediateSrc(psState, &psInst->asArg[1]);
        // IUADD6432 takes its 32-bit addend in source 2, so an addend with a zero high word is
        // swapped there if it comes first. Both words are swapped, to keep the low and high halves
        // paired.
        if (bZeroHigh1) {
            SwapInstSources(psState, psInst, 0, 2);
            SwapInstSources(psState, psInst, 1, 3);
        }
        if (bZeroHigh1 || IsZeroImmediateSrc(psState, &psInst->asArg[3])) {
            ModifyOpcode(psState, psInst, IUADD6432);
            MovesOfTheWords(psState, psInst, psWorkList);
            return;
        }
    }
    /* (lo, hi) of one 32 x 32 multiply plus a 64-bit value: a multiply-add. */
    uint32_t uLowDest, uHighDest;
    INST *psMul = GetSrcDefInst(psState, psInst, 0, &uLowDest);
    // Both words must come from the same multiply, low from destination 0 and high from
    // destination 1. A modifier in between would change the value, and the multiply must have run
    // whenever the add does.
    if (psMul == NULL || psMul->eOpcode != IUMUL32 || uLowDest != 0 ||
        GetSrcDefInst(psState, psInst, 1, &uHighDest) != psMul || uHighDest != 1 ||
        HasAnySourceModifier(psState, psInst, 0) || HasAnySourceModifier(psState, psInst, 1) ||
        HasAnySourceModifier(psState, psMul, 0) || HasAnySourceModifier(psState, psMul, 1) ||
        !PredicateContains(psState, psMul, psInst))
        return;
    // The 64-bit addend already sits in sources 2 and 3, where the multiply-add wants it, so just
    // the factors are filled in. The multiply stays for its other readers, and the new form is
    // queued to meet the multiply-add rules.
    ModifyOpcode(psState, psInst, IUMADD64);
    SetSrcFromArg(psState, psInst, 0, &psMul->asArg[0]);
    SetSrcFromArg(psState, psInst, 1, &psMul->asArg[1]);
    Queue(psState, psWorkList, psInst);
}

/* A new instruction of the opcode with the destinations and predicate of psOld, before it. */
INST *ReplaceKeepingDests(COMPILER_STATE *psState, INST *psOld, uint32_t eOpcode)
{
    INST *psNew = AllocInst(psState, psOld);
    SetOpcodeAndDestCount(psState, psNew, eOpcode, psOld->uDestCount);
    for (uint32_t uDest = 0; uDest < psOld->uDestCount; uDest++) {
        MoveDestWithOldDest(psState, psNew, uDest, psOld, uDest);
        psNew->abDestLive[uDest] = psOld->abDestLive[uDest];
    }
    CopyInstPredicate(psState, psNew, psOld);
    InsertInstBefore(psState, psOld->psBlock, psNew, psOld);
    return psNew;
}

} // namespace

// Copies the two factors and the addend's low word, dropping source 3. Callers must know that the
// high word does not matter or, as for a small constant, replace source 2 afterwards. psMadd64 is
// freed, so the returned instruction is the one to go on with.
INST *ReplaceWithMad32(COMPILER_STATE *psState, INST *psMadd64, bool bSigned)
{
    INST *psNew = ReplaceKeepingDests(psState, psMadd64, bSigned ? IIMAD32 : IUMAD32);
    for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
        CopySrcAndModifier(psState, psNew, uSrc, psMadd64, uSrc);
    RemoveAndFreeInst(psState, psMadd64);
    return psNew;
}

// Builds c + source uSrc, with the 64-bit c in sources 0 and 1. Callers that want a constant as
// the addend pass 0 and overwrite source 2 of the result. psMadd64 is freed here too.
INST *ReplaceWithAdd6432(COMPILER_STATE *psState, INST *psMadd64, bool bSigned, uint32_t uSrc)
{
    INST *psNew = ReplaceKeepingDests(psState, psMadd64, bSigned ? ISADD6432 : IUADD6432);
    CopySrcAndModifier(psState, psNew, 0, psMadd64, 2);
    CopySrcAndModifier(psState, psNew, 1, psMadd64, 3);
    CopySrcAndModifier(psState, psNew, 2, psMadd64, uSrc);
    RemoveAndFreeInst(psState, psMadd64);
    return psNew;
}

void SimplifyADD64(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    SimplifyADD64Inst(psState, psInst, psWorkList);
}

// Reduces a * b + c, with the factors in sources 0 and 1 and c in sources 2 and 3, to the cheapest
// form the known values allow. Replacements are new instructions, so psInst must not be touched
// once one has been made.
void SimplifyMADD64(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IUMADD64 || psInst->eOpcode == ISMADD64);
    bool bSigned = psInst->eOpcode == ISMADD64;
    if (psInst->uDestCount == 1 || psInst->asDest[1].uType == QLU_REGTYPE_UNUSEDDEST) {
        SimplifyIntAddMulMadInst(psState, ReplaceWithMad32(psState, psInst, bSigned), psWorkList);
        return;
    }
    uint64_t u64A, u64B, u64C;
    // The factors are extended to 64 bits by the opcode's sign, so the plain unsigned product is
    // right for both opcodes: -2 * 3 wraps to the bit pattern of -6.
    bool bA = GetImmediateIntSrcValue(psState, psInst, 0, bSigned, 32, &u64A);
    bool bB = GetImmediateIntSrcValue(psState, psInst, 1, bSigned, 32, &u64B);
    bool bC = GetImmediate64SrcValue(psState, psInst, 2, 3, &u64C);
    if (bA && bB && bC) {
        ReplaceDestsWithConstant(psState, psInst, u64C + u64A * u64B, psWorkList);
        return;
    }
    if ((bA && u64A == 0) || (bB && u64B == 0)) {
        // A modifier applies to the 64-bit addend as a whole and cannot be split into two word
        // moves. Adding a zero keeps an instruction that can carry it.
        if (HasAnySourceModifier(psState, psInst, 2)) {
            INST *psAdd = ReplaceWithAdd6432(psState, psInst, bSigned, 0);
            ClearSourceModifier(psState, psAdd, 2);
            SetSrc(psState, psAdd, 2, QLU_REGTYPE_IMMEDIATE, 0);
            SimplifyADD64Inst(psState, psAdd, psWorkList);
            return;
        }
        // With the product gone, the result is c itself: destination 0 takes source 2 and
        // destination 1 takes source 3.
        for (uint32_t uDest = 0; uDest < 2; uDest++)
            if (DestIsUsed(psInst, uDest))
                ReplaceDestWithSrc(psState, psInst, uDest, uDest + 2, psWorkList);
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    // The 32-bit multiply-add has room for one addend word, extended by its sign. A signed -5
    // fits, while 0x100000000 fits neither form and is passed on to the checks below.
    if (bC &&
        (bSigned ? (int64_t)u64C >= INT32_MIN && (int64_t)u64C <= INT32_MAX : u64C <= UINT32_MAX)) {
        INST *psMad = ReplaceWithMad32(psState, psInst, bSigned);
        // u64C already includes the effect of the modifier, so leaving it on the source would
        // apply it twice.
        ClearSourceModifier(psState, psMad, 2);
        SetSrc(psState, psMad, 2, QLU_REGTYPE_IMMEDIATE, (uint32_t)u64C);
        Queue(psState, psWorkList, psMad);
        return;
    }
    // Exactly one factor is known here, which picks the value that was actually read. If it is 1,
    // the other factor is added to c directly.
    if (bA != bB && (bA ? u64A : u64B) == 1) {
        INST *psAdd = ReplaceWithAdd6432(psState, psInst, bSigned, bA ? 1 : 0);
        SimplifyADD64Inst(psState, psAdd, psWorkList);
        return;
    }
    if (bA && bB) {
        uint64_t u64Product = u64A * u64B;
        // The product becomes a 32-bit addend, so it must survive the extension back to 64 bits.
        // Unsigned 70000 * 70000 = 4900000000 exceeds 4294967295, so that multiply-add is left
        // alone.
        if (bSigned ? (int64_t)u64Product < INT32_MIN || (int64_t)u64Product > INT32_MAX
                    : u64Product > UINT32_MAX)
            return;
        // Source 0 is passed just to fill the slot; the next two statements replace it and its
        // modifier with the product.
        INST *psAdd = ReplaceWithAdd6432(psState, psInst, bSigned, 0);
        ClearSourceModifier(psState, psAdd, 2);
        SetSrc(psState, psAdd, 2, QLU_REGTYPE_IMMEDIATE, (uint32_t)u64Product);
        SimplifyADD64Inst(psState, psAdd, psWorkList);
    }
}

/* ---- Division by constants, after the rounds ---- */

void SimplifyDivideByConstant(COMPILER_STATE *psState, INST *psInst)
{
    // The 64-bit divides hold the dividend in sources 0 and 1 and the divisor in 2 and 3. Both
    // divisor words must be immediates before an expansion can be chosen.
    if (psInst->eOpcode == IUDIV64 || psInst->eOpcode == ISDIV64) {
        uint64_t u64Divisor;
        uint32_t uLow, uHigh;
        if (!IsImmediateSrc(psState, &psInst->asArg[2], &uLow) ||
            !IsImmediateSrc(psState, &psInst->asArg[3], &uHigh))
            return;
        u64Divisor = ((uint64_t)uHigh << 32) | uLow;
        if (psInst->eOpcode == ISDIV64)
            Divide64ByConstantSigned(psState, psInst, (int64_t)u64Divisor);
        else
            Divide64ByConstantUnsigned(psState, psInst, u64Divisor);
        return;
    }
    const INTEGER_DATA_TYPE *psType = DataTypeOf(psState, psInst);
    uint32_t uDivisor;
    // The divisor comes back extended to 32 bits by the data type's sign, so the cast to int32_t
    // below is right for narrow signed types as well.
    if (!GetImmediateSrcInDataType(psState, &psInst->asArg[1], psType->bSigned != 0,
                                   psType->uBitWidth, &uDivisor))
        return;
    // The remainder test is tried before the general expansion, which would otherwise replace the
    // divide it looks for. When it succeeds there is nothing left to expand.
    if (ReplaceRemainderTest(psState, psInst, uDivisor, psType))
        return;
    if (psType->bSigned)
        DivideByConstantSigned(psState, psInst, (int32_t)uDivisor);
    else
        DivideByConstantUnsigned(psState, psInst, uDivisor);
}
