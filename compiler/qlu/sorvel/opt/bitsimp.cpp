/*
 * The simplifiers of the shifts, bitwise logic, bit-field and bit-scan
 * operations, integer comparisons and conditional moves: constant operands
 * fold into an immediate move, identities reduce to a move of one operand,
 * and either finishes as a move. Also the choice of a source slot for a
 * value in a four-source bitwise instruction.
 */
#include "opt/bitsimp.h"

#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/regpack.h"
#include "opt/simplifiers.h"

namespace {

/* The instruction becomes IMOV of source uSrc. */
void BecomeMoveOfSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    // uSrc counts in the source layout of the old opcode, so the operand is brought down to source
    // 0 before the opcode changes. With uSrc 0 it is already in place.
    if (uSrc != 0)
        MoveSrc(psState, psInst, 0, psInst, uSrc);
    SetOpcode(psState, psInst, IMOV);
}

/* A constant operand, or an uninitialised one read as 0. */
bool GetKnownOperand(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puValue)
{
    // An uninitialised register may hold anything, so the fold is free to pick 0. FoldBitwise
    // reads its operands through here, which turns x & uninitialised into 0 and x | uninitialised
    // into x. The other folds ask IsImmediateSrc directly.
    if (psArg->uType == QLU_REGTYPE_UNINITIALIZED) {
        *puValue = 0;
        return true;
    }
    return IsImmediateSrc(psState, psArg, puValue);
}

// uBits must be from 1 to 32, as 0 would make the shift count invalid. Flipping the sign bit and
// then subtracting it spreads it upwards: for 8 bits, 0xFF becomes 0x7F, less 0x80 gives
// 0xFFFFFFFF, while 0x7F becomes 0xFF, less 0x80 gives 0x7F again.
uint32_t SignExtendFrom(uint32_t uValue, uint32_t uBits)
{
    uint32_t uSign = 1u << (uBits - 1);
    uValue &= (uSign << 1) - 1;
    return (uValue ^ uSign) - uSign;
}

/* Arithmetic shift right of a 32-bit pattern, without relying on the host's signed shift. */
uint32_t ShiftRightArithmetic(uint32_t uValue, uint32_t uShift)
{
    uint32_t uShifted = uValue >> uShift;
    // The vacated top bits are filled with the sign: 0x80000000 shifted by 4 is 0x08000000, and
    // ORing in 0xF0000000 gives 0xF8000000. uShift must stay below 32, which FoldShift ensures by
    // masking the count.
    if ((uValue & 0x80000000u) != 0 && uShift != 0)
        uShifted |= ~(0xFFFFFFFFu >> uShift);
    return uShifted;
}

bool FoldShift(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uValue, uCount;
    bool bValue = IsImmediateSrc(psState, &psInst->asArg[0], &uValue);
    bool bCount = IsImmediateSrc(psState, &psInst->asArg[1], &uCount);
    uint32_t uShift = uCount & 31u; /* the hardware reads five bits of the count */
    // With both operands constant the opcode is read before the instruction is turned into a move,
    // since that overwrites it.
    if (bValue && bCount) {
        uint32_t uResult;
        switch (psInst->eOpcode) {
        case ISHL:
            uResult = uValue << uShift;
            break;
        case ISHR:
            uResult = uValue >> uShift;
            break;
        case IASR:
            uResult = ShiftRightArithmetic(uValue, uShift);
            break;
        // The narrow forms shift the sign-extended low part, ignoring the bits above it: 0x8000
        // shifted by 4 is first widened to 0xFFFF8000 and gives 0xFFFFF800.
        case IASR16:
            uResult = ShiftRightArithmetic(SignExtendFrom(uValue, 16), uShift);
            break;
        default:
            QLU_ASSERT(psState, psInst->eOpcode == IASR8);
            uResult = ShiftRightArithmetic(SignExtendFrom(uValue, 8), uShift);
            break;
        }
        BecomeMoveOfImmediate(psState, psInst, uResult);
        return true;
    }
    // The count is not constant here. Zero stays zero under each of these shifts whatever the
    // count is, but another value depends on it.
    if (bValue) {
        if (uValue != 0)
            return false;
        BecomeMoveOfImmediate(psState, psInst, 0);
        return true;
    }
    // A count of 32 also gets here, because its low five bits are 0. IASR16 and IASR8 are left
    // out: with a zero count they still sign-extend the low part, so they are not plain moves.
    if (bCount && uShift == 0 &&
        (psInst->eOpcode == ISHL || psInst->eOpcode == ISHR || psInst->eOpcode == IASR)) {
        BecomeMoveOfSrc(psState, psInst, 0);
        return true;
    }
    return false;
}

bool FoldBitwise(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    QLU_ASSERT(psState, eOpcode == IAND || eOpcode == IXOR || eOpcode == IOR);
    uint32_t auValue[2];
    bool abKnown[2] = {GetKnownOperand(psState, &psInst->asArg[0], &auValue[0]),
                       GetKnownOperand(psState, &psInst->asArg[1], &auValue[1])};
    // From here on at most one operand is known, which the identities in the loop rely on.
    if (abKnown[0] && abKnown[1]) {
        uint32_t uResult = eOpcode == IAND   ? auValue[0] & auValue[1]
                           : eOpcode == IXOR ? auValue[0] ^ auValue[1]
                                             : auValue[0] | auValue[1];
        BecomeMoveOfImmediate(psState, psInst, uResult);
        return true;
    }
    for (uint32_t uOperand = 0; uOperand < 2; uOperand++) {
        if (!abKnown[uOperand])
            continue;
        uint32_t uOther = 1 - uOperand;
        // x & 0 is 0, while x | 0 and x ^ 0 are both x, so the other operand is kept.
        if (auValue[uOperand] == 0) {
            if (eOpcode == IAND)
                BecomeMoveOfImmediate(psState, psInst, 0);
            else
                BecomeMoveOfSrc(psState, psInst, uOther);
            return true;
        }
        // x | ~0 is ~0 and x & ~0 is x. XOR with all ones is excluded because it inverts x, which
        // no move can express.
        if (auValue[uOperand] == 0xFFFFFFFFu && eOpcode != IXOR) {
            if (eOpcode == IOR)
                BecomeMoveOfImmediate(psState, psInst, 0xFFFFFFFFu);
            else
                BecomeMoveOfSrc(psState, psInst, uOther);
            return true;
        }
    }
    // Equal operands need not be constant: x ^ x is 0, and x & x and x | x are both x.
    if (EqualArgs(&psInst->asArg[0], &psInst->asArg[1])) {
        if (eOpcode == IXOR)
            BecomeMoveOfImmediate(psState, psInst, 0);
        else
            BecomeMoveOfSrc(psState, psInst, 0);
        return true;
    }
    return false;
}

bool FoldNOT(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == INOT);
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psInst->asArg[0], &uValue))
        return false;
    BecomeMoveOfImmediate(psState, psInst, ~uValue);
    return true;
}

// Source 0 is the width, source 1 the offset and source 2 the value. A false result does not mean
// the instruction is unchanged, as it may have become a shift.
bool FoldBitFieldExtract(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    QLU_ASSERT(psState, eOpcode == IUBFE || eOpcode == IIBFE);
    uint32_t uWidth, uOffset, uValue;
    bool bWidth = IsImmediateSrc(psState, &psInst->asArg[0], &uWidth);
    bool bOffset = IsImmediateSrc(psState, &psInst->asArg[1], &uOffset);
    bool bZeroValue = IsImmediateSrc(psState, &psInst->asArg[2], &uValue) && uValue == 0;
    // An empty field or a zero value gives 0 whether or not the remaining operands are known.
    if (bZeroValue || (bWidth && uWidth == 0)) {
        BecomeMoveOfImmediate(psState, psInst, 0);
        return true;
    }
    if (!bWidth || !bOffset)
        return false;
    // A field of 32 bits from bit 0 is the whole value, so signed and unsigned extraction agree
    // and a move is enough.
    if (uWidth == 32 && uOffset == 0) {
        BecomeMoveOfSrc(psState, psInst, 2);
        return true;
    }
    // The sum is taken in 64 bits so that large constants cannot wrap round to a small total. A
    // field that ends below bit 31, such as width 8 at offset 8, needs its upper bits cut off,
    // which one shift cannot do.
    if ((uint64_t)uWidth + uOffset < 32)
        return false;
    /* The field reaches bit 31: a shift right by the offset extracts it. */
    ARG sOffset = psInst->asArg[1];
    // The width is no longer needed, so the value takes its slot. The offset was copied out
    // beforehand and is put back as source 1 after the opcode has changed.
    MoveSrc(psState, psInst, 0, psInst, 2);
    // With width 8 and offset 24 the result is x >> 24. In the signed form bit 31 is the top bit
    // of the field, so the arithmetic shift extends the right sign.
    SetOpcode(psState, psInst, eOpcode == IUBFE ? ISHR : IASR);
    SetSrcFromArg(psState, psInst, 1, &sOffset);
    // The instruction is now a shift and not a move, so it must not be handed to FinishAsMove.
    return false;
}

bool FoldBitField4(COMPILER_STATE *psState, INST *psInst)
{
    // A zero in source 0, or zeros in both sources 2 and 3, settles the result as 0 without
    // looking at source 1. Other constants are not folded.
    if (IsZeroImmediateSrc(psState, &psInst->asArg[0]) ||
        (IsZeroImmediateSrc(psState, &psInst->asArg[2]) &&
         IsZeroImmediateSrc(psState, &psInst->asArg[3]))) {
        BecomeMoveOfImmediate(psState, psInst, 0);
        return true;
    }
    return false;
}

bool FoldBitScan(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psInst->asArg[0], &uValue))
        return false;
    // A zero input has no set bit, and the result for it is all ones in the three scan opcodes.
    uint32_t uResult = 0xFFFFFFFFu;
    if (uValue != 0) {
        uint32_t uTop = 31;
        // For a negative value the signed scan looks for the highest clear bit, which inverting
        // turns into the highest set one: 0xFFFFFF00 becomes 0xFF and gives 7. Bit 31 is clear
        // after the inversion, so the search can start at 30.
        if (psInst->eOpcode == ILASTSETBIT_S && (uValue & 0x80000000u) != 0) {
            uValue = ~uValue;
            uTop = 30;
        }
        uint32_t uIndex = 0;
        // The loop can stop at bit 1 because uIndex already holds 0, the answer when bit 0 is the
        // highest one set.
        for (uint32_t uBit = uTop; uBit >= 1; uBit--) {
            if ((uValue & (1u << uBit)) != 0) {
                uIndex = uBit;
                break;
            }
        }
        // The same bit is counted from the other end for ILASTSETBIT_FROM_MSB: for 0x00010000 the
        // index is 16, or 15 from the top.
        uResult = psInst->eOpcode == ILASTSETBIT_FROM_MSB ? 31 - uIndex : uIndex;
    }
    BecomeMoveOfImmediate(psState, psInst, uResult);
    return true;
}

/* Width and signedness of an integer comparison or conditional move; false for the forms left
 * alone. */
bool IntCompareType(uint32_t eOpcode, uint32_t *puWidth, bool *pbSigned)
{
    switch (eOpcode) {
    case IUCOMPMASK8:
    case IUCOMP8:
    case IMOVC_U8:
        *puWidth = 8, *pbSigned = false;
        return true;
    case IUCOMPMASK16:
    case IUCOMP16:
    case IMOVC_U16:
        *puWidth = 16, *pbSigned = false;
        return true;
    case IUCOMPMASK32:
    case IUCOMP32:
    case IMOVC_U32:
        *puWidth = 32, *pbSigned = false;
        return true;
    case IICOMPMASK8:
    case IICOMP8:
    case IMOVC_I8:
        *puWidth = 8, *pbSigned = true;
        return true;
    case IICOMPMASK16:
    case IICOMP16:
    case IMOVC_I16:
        *puWidth = 16, *pbSigned = true;
        return true;
    case IICOMPMASK32:
    case IICOMP32:
    case IMOVC_I32:
        *puWidth = 32, *pbSigned = true;
        return true;
    // The outputs are left unset here, so they may be read only after a true result. IMOVC lands
    // here too, as it compares floats.
    default:
        return false;
    }
}

bool IsMaskCompare(uint32_t eOpcode)
{
    // This depends on the mask comparisons being contiguous in the opcode numbering, from
    // IUCOMPMASK8 to IICOMPMASK32.
    return eOpcode >= IUCOMPMASK8 && eOpcode <= IICOMPMASK32;
}

bool FoldIntCompare(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uWidth;
    bool bSigned, bResult;
    // The order matters: the width and signedness passed to the evaluation are set by
    // IntCompareType, and the short circuit skips the evaluation when they are not.
    if (!IntCompareType(psInst->eOpcode, &uWidth, &bSigned) ||
        !EvaluateIntegerComparison(psState, psInst, uWidth, bSigned, &bResult))
        return false;
    // A mask comparison writes a whole register, so true is all ones. The other forms write a
    // predicate, which takes an immediate 1 or 0 through IMOVPRED.
    if (IsMaskCompare(psInst->eOpcode)) {
        BecomeMoveOfImmediate(psState, psInst, bResult ? 0xFFFFFFFFu : 0);
    } else {
        SetOpcode(psState, psInst, IMOVPRED);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, bResult ? 1 : 0);
    }
    return true;
}

bool FoldMOVC(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode >= IMOVC && psInst->eOpcode <= IMOVC_U16);
    const ARG *psIf = &psInst->asArg[MOVC_IFRESULT_ARGINDEX],
              *psElse = &psInst->asArg[MOVC_ELSERESULT_ARGINDEX];
    // When both results are the same the condition does not matter, so this is tried before
    // evaluating it.
    if (EqualArgs(psIf, psElse) || EqualImmediateSrcs(psState, psIf, psElse)) {
        BecomeMoveOfSrc(psState, psInst, MOVC_IFRESULT_ARGINDEX);
        return true;
    }
    bool bResult;
    bool bDecided;
    if (psInst->eOpcode == IMOVC) {
        bDecided = EvaluateFloatComparison(psState, psInst, &bResult);
    } else {
        uint32_t uWidth;
        bool bSigned;
        // The return value is not looked at, so each opcode in the asserted range other than IMOVC
        // has to be listed in IntCompareType. One added to that range must be added there as well.
        IntCompareType(psInst->eOpcode, &uWidth, &bSigned);
        bDecided = EvaluateIntegerComparison(psState, psInst, uWidth, bSigned, &bResult);
    }
    if (!bDecided)
        return false;
    BecomeMoveOfSrc(psState, psInst, bResult ? MOVC_IFRESULT_ARGINDEX : MOVC_ELSERESULT_ARGINDEX);
    return true;
}

bool FoldMOVC_PRED(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC_PRED);
    uint32_t uCondition;
    // Source 0 is the condition: non-zero picks source 1 and zero picks source 2, unlike the
    // comparing forms, whose results are in sources 2 and 3.
    if (IsImmediateSrc(psState, &psInst->asArg[0], &uCondition)) {
        BecomeMoveOfSrc(psState, psInst, uCondition != 0 ? 1 : 2);
        return true;
    }
    if (EqualArgs(&psInst->asArg[1], &psInst->asArg[2])) {
        BecomeMoveOfSrc(psState, psInst, 1);
        return true;
    }
    return false;
}

void Finish(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList, bool bMove)
{
    // Without this test, an extract that has just become a shift would be finished as if it were a
    // move.
    if (bMove)
        FinishAsMove(psState, psInst, psWorkList);
}

} // namespace

bool FoldBitwiseFamilyInst(COMPILER_STATE *psState, INST *psInst)
{
    switch (psInst->eOpcode) {
    case ISHL:
    case ISHR:
    case IASR:
    case IASR16:
    case IASR8:
        return FoldShift(psState, psInst);
    case IAND:
    case IXOR:
    case IOR:
        return FoldBitwise(psState, psInst);
    case INOT:
        return FoldNOT(psState, psInst);
    case IUBFE:
    case IIBFE:
        return FoldBitFieldExtract(psState, psInst);
    case ILASTSETBIT_FROM_MSB:
    case ILASTSETBIT_S:
    case ILASTSETBIT:
        return FoldBitScan(psState, psInst);
    case IBFI:
        return FoldBitField4(psState, psInst);
    case IMOVC_PRED:
        return FoldMOVC_PRED(psState, psInst);
    default:
        // The conditional moves are recognised by opcode range, so this test has to come before
        // the assertion, which admits comparisons alone.
        if (psInst->eOpcode >= IMOVC && psInst->eOpcode <= IMOVC_U16)
            return FoldMOVC(psState, psInst);
        QLU_ASSERT(psState, (psInst->eOpcode >= IUCOMPMASK8 && psInst->eOpcode <= IOPCODE_230) ||
                                (psInst->eOpcode >= IUCOMP8 && psInst->eOpcode <= IICOMP64_PRED));
        // The asserted ranges are wider than the list in IntCompareType. A comparison not listed
        // there comes back false and unchanged.
        return FoldIntCompare(psState, psInst);
    }
}

void SimplifyShift(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    // Each simplifier runs the same fold as FoldBitwiseFamilyInst and adds the finishing step, so
    // a rule added to a fold takes effect on both paths.
    Finish(psState, psInst, psWorkList, FoldShift(psState, psInst));
}

void SimplifyBitwise(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldBitwise(psState, psInst));
}

void SimplifyNOT(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldNOT(psState, psInst));
}

void SimplifyBitFieldExtract(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldBitFieldExtract(psState, psInst));
}

void SimplifyBitScan(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldBitScan(psState, psInst));
}

void SimplifyBitField4(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldBitField4(psState, psInst));
}

void SimplifyIntCompare(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldIntCompare(psState, psInst));
}

void SimplifyMOVC(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldMOVC(psState, psInst));
}

void SimplifyMOVC_PRED(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    Finish(psState, psInst, psWorkList, FoldMOVC_PRED(psState, psInst));
}

int32_t ChooseBitwiseSourceSlot(COMPILER_STATE *psState, const INST *psInst, const ARG *psArg)
{
    const uint32_t uSlots = 4;
    // A slot that already holds the same argument is shared before a free one is used up. The
    // instruction itself is not modified; the caller gets just the slot number.
    for (uint32_t uSlot = 0; uSlot < uSlots; uSlot++)
        if (EqualArgs(&psInst->asArg[uSlot], psArg))
            return (int32_t)uSlot;
    auto IsUnused = [&](uint32_t uSlot) {
        return psInst->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE;
    };
    uint32_t uValue;
    if (IsImmediateSrc(psState, psArg, &uValue)) {
        if (FindHardwareConstant(psState, uValue) == QLU_UNDEF) {
            /* only an immediate slot can take it */
            if (IsUnused(1))
                return 1;
            if (IsUnused(0))
                return 0;
        } else {
            // A value the hardware has as a constant goes to slot 2 first, which leaves slots 0
            // and 1 for values that need an immediate.
            if (IsUnused(2))
                return 2;
            // Going down, each step first looks for the value in the slot and then for a free slot
            // just below. With slot 2 holding something else and slot 1 free, the answer is 1 even
            // if slot 0 holds an equal constant.
            for (int32_t iSlot = 2; iSlot >= 0; iSlot--) {
                if (IsImmediateSrcOfValue(psState, &psInst->asArg[iSlot], uValue))
                    return iSlot;
                if (iSlot > 0 && IsUnused((uint32_t)iSlot - 1))
                    return iSlot - 1;
            }
        }
    }
    // Non-constant arguments start here, as do constants not placed above. Slot 3 is tried last.
    const uint32_t auOrder[] = {2, 1, 0, 3};
    for (uint32_t uSlot : auOrder) {
        const ARG *psAt = &psInst->asArg[uSlot];
        if (IsUnused(uSlot)) {
            if (psArg->uType == QLU_REGTYPE_IMMEDIATE ||
                CanUseSrcArg(psState, psInst, uSlot, psArg))
                return (int32_t)uSlot;
        } else if (EqualArgs(psAt, psArg) || EqualImmediateSrcs(psState, psAt, psArg)) {
            return (int32_t)uSlot;
        }
    }
    // Each slot is either taken by a different value or cannot accept this one, so the caller must
    // be ready for a negative result.
    return -1;
}
