/*
 * The working copy of a Uniflex program: the caller's instructions copied one
 * by one, with the composite opcodes rewritten into sequences of simpler
 * Uniflex instructions so that the converters never see them. The caller's
 * program is never changed.
 */
#include <initializer_list>
#include <string.h>

#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"

namespace {

// Turns each input instruction into records at the tail of a UF_CONVERT_PROGRAM's working list.
// ExpandInputInstruction picks a case by opcode, and an EXPANSION carries the program, the input
// instruction and the scratch temporary through the helper for that case. Intermediate values go
// to the scratch temporary or to new ones numbered from psState->uInputTempRegisterCount, without
// the input's predicate; writes to the input's destination carry it. Double-precision work goes
// through WORD_EXPANSION, which adds 32-bit word operations to the same machinery.
// AppendWorkingInst links a record before its opcode and operands are set, so the order of the
// calls is the order of the program.
const uint32_t FLOAT_MINUS_128 = 0xC3000000u;
const uint32_t FLOAT_128 = 0x43000000u;

/* Hardware constant numbers of UFREG_TYPE_HW_CONST. */
const uint32_t HWC_ZERO = 0;
const uint32_t HWC_ONE = 1;
const uint32_t HWC_HALF = 2;

/* Comparison codes of UFREG_TYPE_COMPOP. */
const uint32_t COMPOP_GT = 1;
const uint32_t COMPOP_NE = 5;
const uint32_t COMPOP_LE = 6;

} // namespace

// These are the six formats that ConvertInstDispatchedByOpcode sends to the integer converter.
// UF_REGFORMAT_U8 is not among them: TempFormat gives its values C10 temporaries.
bool IsIntegerFormat(UF_REGFORMAT eFormat)
{
    switch (eFormat) {
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        return true;
    default:
        return false;
    }
}

namespace {

// F64, U8 and untyped registers are neither float here nor integer in IsIntegerFormat, so a false
// answer from one test does not imply the other.
bool IsFloatFormat(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_F32 || eFormat == UF_REGFORMAT_F16 ||
           eFormat == UF_REGFORMAT_C10;
}

UNIFLEX_REGISTER Register(UFREG_TYPE eType, uint32_t uNum, UF_REGFORMAT eFormat)
{
    return MakeInputRegister(eType, uNum, eFormat);
}

// The default swizzle reads each channel from itself. Passing 0 instead makes every channel read
// X, which callers use to spread a value computed in channel X to whichever channel is written.
UNIFLEX_REGISTER TempSrc(uint32_t uNum, UF_REGFORMAT eFormat, uint16_t uSwiz = UFREG_SWIZ_NONE)
{
    UNIFLEX_REGISTER sReg = Register(UFREG_TYPE_TEMP, uNum, eFormat);
    sReg.u.uSwiz = uSwiz;
    return sReg;
}

UNIFLEX_REGISTER TempDest(uint32_t uNum, UF_REGFORMAT eFormat, uint8_t byMask)
{
    UNIFLEX_REGISTER sReg = Register(UFREG_TYPE_TEMP, uNum, eFormat);
    sReg.u.byMask = byMask;
    return sReg;
}

// The value is stored as raw bits with no conversion to eFormat, so a float immediate has to be
// passed as its bit pattern, as FLOAT_128 is.
UNIFLEX_REGISTER Imm(uint32_t uValue, UF_REGFORMAT eFormat)
{
    UNIFLEX_REGISTER sReg = Register(UFREG_TYPE_IMMEDIATE, uValue, eFormat);
    sReg.u.uSwiz = UFREG_SWIZ_NONE;
    return sReg;
}

// uNum is the constant's number, not its value: HWC_HALF is 2 and reads as one half. A negative
// constant is the same number with the negate modifier.
UNIFLEX_REGISTER HwConst(uint32_t uNum, bool bNegate = false)
{
    UNIFLEX_REGISTER sReg = Register(UFREG_TYPE_HW_CONST, uNum, UF_REGFORMAT_F32);
    sReg.u.uSwiz = UFREG_SWIZ_NONE;
    sReg.byMod = bNegate ? UFREG_SOURCE_NEGATE : 0;
    return sReg;
}

UNIFLEX_REGISTER CompOp(uint32_t uCode)
{
    return Register(UFREG_TYPE_COMPOP, uCode, UF_REGFORMAT_F32);
}

// The modifier is toggled rather than set, so negating an operand that is already negated gives
// back the plain one. The register is passed by value, which leaves the caller's operand alone.
UNIFLEX_REGISTER Negated(UNIFLEX_REGISTER sReg)
{
    sReg.byMod ^= UFREG_SOURCE_NEGATE;
    return sReg;
}

// A negation already on the operand is dropped, because it makes no difference to the magnitude.
// Negated may be applied to the result to get -|x|.
UNIFLEX_REGISTER Absolute(UNIFLEX_REGISTER sReg)
{
    sReg.byMod = (uint8_t)((sReg.byMod | UFREG_SOURCE_ABS) & ~UFREG_SOURCE_NEGATE);
    return sReg;
}

UNIFLEX_REGISTER WithFormat(UNIFLEX_REGISTER sReg, UF_REGFORMAT eFormat)
{
    sReg.eFormat = eFormat;
    return sReg;
}

/* The source reading, in every channel, what channel uChan of sReg reads. */
UNIFLEX_REGISTER Replicated(UNIFLEX_REGISTER sReg, uint32_t uChan)
{
    // A swizzle holds three bits per channel, X lowest. Selecting Y (1) in all four gives 1 | 8 |
    // 64 | 512 = 0x249.
    uint32_t uSel = UFREG_SWIZ_SELECT(sReg.u.uSwiz, uChan);
    sReg.u.uSwiz = (uint16_t)(uSel | (uSel << 3) | (uSel << 6) | (uSel << 9));
    return sReg;
}

/* The source whose channel i reads what channel auPerm[i] of sReg reads. */
UNIFLEX_REGISTER Permuted(UNIFLEX_REGISTER sReg, const uint32_t auPerm[4])
{
    uint16_t uSwiz = 0;
    // The permutation is composed with the swizzle already there. With auPerm {2, 0, 1, 3} and a
    // source swizzled yxzw, channels 0 to 2 read z, y and x.
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        uSwiz |= (uint16_t)(UFREG_SWIZ_SELECT(sReg.u.uSwiz, auPerm[uChan]) << (3 * uChan));
    sReg.u.uSwiz = uSwiz;
    return sReg;
}

UNIFLEX_REGISTER Masked(UNIFLEX_REGISTER sDest, uint8_t byMask)
{
    sDest.u.byMask = byMask;
    return sDest;
}

// Masks and swizzles are ignored, so two operands that use different channels of one register
// still count as the same. That can cost an extra move but does not miss an overlap.
bool SameRegister(const UNIFLEX_REGISTER &sA, const UNIFLEX_REGISTER &sB)
{
    return sA.eType == sB.eType && sA.uNum == sB.uNum;
}

/* One expansion in progress. */
struct EXPANSION {
    COMPILER_STATE *psState;
    UF_CONVERT_PROGRAM *psProg;
    // The input instruction is read throughout an expansion for its operands, mask, predicate and
    // source position, and is not written.
    const UNIFLEX_INPUT_INST *psOrig;
    // One temporary supplied by the caller and reused from one expansion to the next, so nothing
    // may be expected to survive in it. The double-precision expansions pass 0 here and do not use
    // it.
    uint32_t uScratch;

    /* The format of a temporary holding a value of the destination's format. */
    UF_REGFORMAT TempFormat(const UNIFLEX_REGISTER &sDest) const
    {
        return sDest.eFormat == UF_REGFORMAT_U8 ? UF_REGFORMAT_C10 : sDest.eFormat;
    }
    UF_REGFORMAT DestTempFormat() const { return TempFormat(psOrig->sDest); }

    // Numbers come from the compiler state's counter, so a temporary taken here cannot collide
    // with those of earlier expansions.
    uint32_t NewTemp() { return psState->uInputTempRegisterCount++; }

    UNIFLEX_INPUT_INST *Emit(UFOP eOpCode, const UNIFLEX_REGISTER &sDest,
                             std::initializer_list<UNIFLEX_REGISTER> asSrcs,
                             uint32_t uPredicate = UF_PRED_NONE)
    {
        // The new record is zeroed, so sources beyond those listed, the second destination and
        // both flag words stay zero. A case that must keep the input's flags starts from Copy
        // instead.
        UNIFLEX_INPUT_INST *psInst = AppendWorkingInst(psState, psProg, psOrig);
        psInst->eOpCode = eOpCode;
        psInst->sDest = sDest;
        psInst->uPredicate = uPredicate;
        uint32_t uSrc = 0;
        // The position in the list is the source index, so operands must be given in the order the
        // opcode reads them.
        for (const UNIFLEX_REGISTER &sSrc : asSrcs)
            psInst->asSrc[uSrc++] = sSrc;
        return psInst;
    }

    /* The instruction that writes (channels of) the input's destination. */
    UNIFLEX_INPUT_INST *EmitToDest(UFOP eOpCode, uint8_t byMask,
                                   std::initializer_list<UNIFLEX_REGISTER> asSrcs)
    {
        // The input's predicate belongs on the writes the program can see: where it is false, the
        // destination has to keep its old value. Temporaries made for the expansion can be
        // computed regardless.
        return Emit(eOpCode, Masked(psOrig->sDest, byMask), asSrcs, psOrig->uPredicate);
    }
    UNIFLEX_INPUT_INST *EmitToDest(UFOP eOpCode, std::initializer_list<UNIFLEX_REGISTER> asSrcs)
    {
        return EmitToDest(eOpCode, psOrig->sDest.u.byMask, asSrcs);
    }

    UNIFLEX_INPUT_INST *Copy()
    {
        // The record is linked first and filled afterwards. CopyInputInst leaves the list links
        // alone, so the order of the two calls is sound, and the caller may then adjust the copy.
        UNIFLEX_INPUT_INST *psInst = AppendWorkingInst(psState, psProg, psOrig);
        CopyInputInst(psState, psInst, psOrig);
        return psInst;
    }

    const UNIFLEX_REGISTER &Src(uint32_t uIdx) const { return psOrig->asSrc[uIdx]; }
    uint8_t Mask() const { return psOrig->sDest.u.byMask; }
};

/* f = |x| rounded to the nearest integer, ties to even, for channel X of
 * the temporary uX; returns the temporary that holds it (channel X). */
uint32_t EmitRoundNearestEven(EXPANSION &sExp, uint32_t uX, UF_REGFORMAT eFormat)
{
    // All the work happens in channel X of eight new temporaries, with the result in uK. For 2.5:
    // f = 2, r = 0.5, g = 3, h = 0, so r becomes 0 and f = 2 is chosen. For 3.5: f = 3, g = 4, h =
    // 0.5, so r stays 0.5 and g = 4 is chosen.
    const uint8_t byX = 1;
    UNIFLEX_REGISTER sAbsX = Absolute(TempSrc(uX, eFormat));
    uint32_t uF = sExp.NewTemp(), uR = sExp.NewTemp(), uG = sExp.NewTemp(), uM = sExp.NewTemp();
    uint32_t uH = sExp.NewTemp(), uE = sExp.NewTemp(), uL = sExp.NewTemp(), uK = sExp.NewTemp();

    sExp.Emit(UFOP_FLR, TempDest(uF, eFormat, byX), {sAbsX});
    sExp.Emit(UFOP_FRC, TempDest(uR, eFormat, byX), {sAbsX});
    sExp.Emit(UFOP_ADD, TempDest(uG, eFormat, byX), {TempSrc(uF, eFormat), HwConst(HWC_ONE)});
    // Half of f has fraction 0 when f is even and 0.5 when it is odd, which turns the parity into
    // a value that can stand in for r.
    sExp.Emit(UFOP_MUL, TempDest(uM, eFormat, byX), {TempSrc(uF, eFormat), HwConst(HWC_HALF)});
    sExp.Emit(UFOP_FRC, TempDest(uH, eFormat, byX), {TempSrc(uM, eFormat)});
    sExp.Emit(UFOP_SETBEQ, TempDest(uE, UF_REGFORMAT_U32, byX),
              {TempSrc(uR, eFormat), HwConst(HWC_HALF)});
    // Only an exact tie has its fraction replaced by h. An even f then looks as if it were below
    // one half and an odd f does not, so the one comparison that follows settles ties and ordinary
    // values alike.
    sExp.Emit(UFOP_MOVCBIT, TempDest(uR, eFormat, byX),
              {TempSrc(uE, UF_REGFORMAT_U32), TempSrc(uH, eFormat), TempSrc(uR, eFormat)});
    sExp.Emit(UFOP_SETBLT, TempDest(uL, UF_REGFORMAT_U32, byX),
              {TempSrc(uR, eFormat), HwConst(HWC_HALF)});
    // MOVCBIT takes source 1 where the mask is set and source 2 where it is not: f for a fraction
    // below one half, otherwise g = f + 1. For 2.7, r = 0.7 and the result is 3.
    sExp.Emit(UFOP_MOVCBIT, TempDest(uK, eFormat, byX),
              {TempSrc(uL, UF_REGFORMAT_U32), TempSrc(uF, eFormat), TempSrc(uG, eFormat)});
    return uK;
}

void ExpandRNE(EXPANSION &sExp)
{
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    // Channels are collected here and moved to the destination at the end, because the destination
    // may be the source register and a later channel may still read an earlier one through the
    // swizzle.
    uint32_t uResult = sExp.NewTemp();

    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((sExp.Mask() & (1u << uChan)) == 0)
            continue;
        uint32_t uX = sExp.NewTemp(), uS = sExp.NewTemp();
        // The move applies the source's modifiers and swizzle in the float format, leaving the
        // plain value in channel X, from where its bits can also be read under another format.
        sExp.Emit(UFOP_MOV, TempDest(uX, eFormat, 1), {Replicated(sExp.Src(0), uChan)});
        sExp.Emit(UFOP_SETBGE, TempDest(uS, UF_REGFORMAT_U32, 1),
                  {TempSrc(uX, UF_REGFORMAT_I32), Imm(0, UF_REGFORMAT_I32)});
        uint32_t uK = EmitRoundNearestEven(sExp, uX, eFormat);
        UNIFLEX_REGISTER sK = TempSrc(uK, eFormat, 0);
        sExp.Emit(UFOP_MOVCBIT, TempDest(uResult, eFormat, (uint8_t)(1u << uChan)),
                  {TempSrc(uS, UF_REGFORMAT_U32, 0), sK, Negated(sK)});
    }
    sExp.EmitToDest(UFOP_MOV, {TempSrc(uResult, eFormat)});
}

void ExpandTRC(EXPANSION &sExp)
{
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    uint32_t uT0 = sExp.NewTemp(), uT1 = sExp.NewTemp(), uT2 = sExp.NewTemp();
    uint8_t byMask = sExp.Mask();

    // The floor is taken of the magnitude because that is what truncation needs: |-2.7| gives 2,
    // where the floor of -2.7 itself would be -3.
    sExp.Emit(UFOP_FLR, TempDest(uT0, eFormat, byMask), {Absolute(sExp.Src(0))});
    // The copy resolves the source's modifiers as float operations before the same bits are read
    // as an integer. Relabelling the source directly would apply a negate or absolute modifier to
    // an integer.
    sExp.Emit(UFOP_MOV, TempDest(uT2, eFormat, byMask), {sExp.Src(0)});
    sExp.Emit(UFOP_SETBLT, TempDest(uT1, UF_REGFORMAT_U32, byMask),
              {TempSrc(uT2, UF_REGFORMAT_I32), Imm(0, UF_REGFORMAT_I32)});
    UNIFLEX_REGISTER sT0 = TempSrc(uT0, eFormat);
    sExp.EmitToDest(UFOP_MOVCBIT, {TempSrc(uT1, UF_REGFORMAT_U32), Negated(sT0), sT0});
}

void ExpandLRP(EXPANSION &sExp)
{
    const UNIFLEX_REGISTER &sA = sExp.Src(0), &sB = sExp.Src(1), &sC = sExp.Src(2);
    const UNIFLEX_REGISTER &sDest = sExp.psOrig->sDest;
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    uint32_t uT = sExp.NewTemp();
    UNIFLEX_REGISTER sTDest = TempDest(uT, eFormat, sExp.Mask()), sT = TempSrc(uT, eFormat);

    // Either precision mark on the destination, or strict floating-point mode for the whole
    // program, selects the longer form. Integer destinations take the short one.
    bool bPrecise = IsFloatFormat(sDest.eFormat) &&
                    (sDest.bPrecise || sDest.bPrecise2 ||
                     (sExp.psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0);
    if (bPrecise) {
        /* c·a + (1 − c)·b with no cancellation between the two products. */
        sExp.Emit(UFOP_ADD, sTDest, {HwConst(HWC_ONE), Negated(sC)});
        sExp.Emit(UFOP_MUL, sTDest, {sT, sB});
        sExp.EmitToDest(UFOP_MAD, {sC, sA, sT});
    } else {
        // t = a * c + b, then t - b * c. This saves an instruction, but b is added and partly
        // taken away again, so rounding can show when b is much larger than a.
        sExp.Emit(UFOP_MAD, sTDest, {sA, sC, sB});
        sExp.EmitToDest(UFOP_MAD, {Negated(sB), sC, sT});
    }
}

void ExpandCRS(EXPANSION &sExp)
{
    // Entry i names the channel that channel i reads, so {2, 0, 1, 3} reads z, x, y. The fourth
    // entry is a filler, as W is not written.
    static const uint32_t auZXY[4] = {2, 0, 1, 3};
    static const uint32_t auYZX[4] = {1, 2, 0, 3};
    const UNIFLEX_REGISTER &sA = sExp.Src(0), &sB = sExp.Src(1);
    UF_REGFORMAT eFormat = sExp.DestTempFormat();

    // Channel X gets a.z * b.y here, and the MAD then forms a.y * b.z minus it; Y and Z follow by
    // rotation. The destination may be either source, because both are read for the last time by
    // the instruction that writes it.
    sExp.Emit(UFOP_MUL, TempDest(sExp.uScratch, eFormat, 0x7),
              {Permuted(sA, auZXY), Permuted(sB, auYZX)});
    sExp.EmitToDest(UFOP_MAD, (uint8_t)(sExp.Mask() & 0x7),
                    {Permuted(sA, auYZX), Permuted(sB, auZXY),
                     Negated(TempSrc(sExp.uScratch, eFormat))});
}

/*
 * One DOT per written row. A row written to the register that a later row
 * still reads (the vector, or a matrix row) goes to the scratch temporary
 * first, so that every row reads the sources from before the instruction.
 */
void ExpandMatrix(EXPANSION &sExp, uint32_t uRows, UFOP eDot)
{
    const UNIFLEX_REGISTER &sDest = sExp.psOrig->sDest;
    const UNIFLEX_REGISTER &sA = sExp.Src(0), &sB = sExp.Src(1);
    // The vector is one register and the matrix several, so the destination is tested against the
    // matrix's whole range: with rows in 8 to 11, a destination of 10 overlaps. GetOperandExtent
    // recognises the matrix by its address inside the instruction, so it must be given the
    // reference sB and not a copy such as sRow.
    bool bOverlap = SameRegister(sDest, sA) ||
                    (sDest.eType == sB.eType && sDest.uNum >= sB.uNum &&
                     sDest.uNum < sB.uNum + GetOperandExtent(sExp.psState, sExp.psOrig, &sB));
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    uint8_t byWritten = 0;

    // Row r of the matrix is register uNum + r, and its dot product with the vector lands in
    // channel r. Channels at or beyond uRows are left unwritten even if the mask asks for them.
    for (uint32_t uRow = 0; uRow < uRows; uRow++) {
        uint8_t byChan = (uint8_t)(1u << uRow);
        if ((sExp.Mask() & byChan) == 0)
            continue;
        UNIFLEX_REGISTER sRow = sB;
        sRow.uNum += uRow;
        if (bOverlap)
            sExp.Emit(eDot, TempDest(sExp.uScratch, eFormat, byChan), {sA, sRow});
        else
            sExp.EmitToDest(eDot, byChan, {sA, sRow});
        byWritten |= byChan;
    }
    // The move covers the channels computed above and no others, since the rest of the scratch
    // temporary holds unrelated values.
    if (bOverlap && byWritten != 0)
        sExp.EmitToDest(UFOP_MOV, byWritten, {TempSrc(sExp.uScratch, eFormat)});
}

void ExpandDST(EXPANSION &sExp)
{
    const UNIFLEX_REGISTER &sDest = sExp.psOrig->sDest;
    const UNIFLEX_REGISTER &sA = sExp.Src(0), &sB = sExp.Src(1);
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    bool bSharesA = SameRegister(sDest, sA), bSharesB = SameRegister(sDest, sB);
    /* Whether a channel after this one still reads a, or b. */
    const bool abLaterReadsA[4] = {true, true, false, false};
    const bool abLaterReadsB[4] = {true, true, true, false};
    uint8_t byDeferred = 0;

    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        uint8_t byChan = (uint8_t)(1u << uChan);
        if ((sExp.Mask() & byChan) == 0)
            continue;
        // A channel is held back when writing it would destroy a source that a later channel
        // reads. With the destination equal to a, X and Y go to the scratch temporary, Z and W are
        // written directly, and the closing move brings X and Y over.
        bool bDefer = (bSharesA && abLaterReadsA[uChan]) || (bSharesB && abLaterReadsB[uChan]);
        UNIFLEX_REGISTER sTarget = bDefer ? TempDest(sExp.uScratch, eFormat, byChan)
                                          : Masked(sDest, byChan);
        // A direct write must carry the input's predicate itself. A deferred one gets it from the
        // closing move.
        uint32_t uPredicate = bDefer ? UF_PRED_NONE : sExp.psOrig->uPredicate;
        switch (uChan) {
        case 0:
            sExp.Emit(UFOP_MOV, sTarget, {HwConst(HWC_ONE)}, uPredicate);
            break;
        case 1:
            sExp.Emit(UFOP_MUL, sTarget, {sA, sB}, uPredicate);
            break;
        case 2:
            sExp.Emit(UFOP_MOV, sTarget, {sA}, uPredicate);
            break;
        default:
            sExp.Emit(UFOP_MOV, sTarget, {sB}, uPredicate);
            break;
        }
        if (bDefer)
            byDeferred |= byChan;
    }
    if (byDeferred != 0)
        sExp.EmitToDest(UFOP_MOV, byDeferred, {TempSrc(sExp.uScratch, eFormat)});
}

/* LIT and OGLLIT, built in a new temporary t under a new predicate register. */
void ExpandLIT(EXPANSION &sExp, bool bOGL)
{
    // The result is (1, max(a.x, 0), z, 1), where z is a.y to the power a.w if a.x and a.y are
    // both above 0. Predicate channel X is narrowed step by step to say where that power applies.
    // Building it in a temporary lets the source be read to the end even when it is also the
    // destination.
    COMPILER_STATE *psState = sExp.psState;
    const UNIFLEX_REGISTER &sA = sExp.Src(0);
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    uint32_t uT = sExp.NewTemp();
    uint32_t uP = psState->uInputPredicateRegisterCount++;
    auto TDest = [&](uint8_t byMask) { return TempDest(uT, eFormat, byMask); };
    auto PDest = [&](uint8_t byMask) {
        UNIFLEX_REGISTER sReg = Register(UFREG_TYPE_PREDICATE, uP, UF_REGFORMAT_F32);
        sReg.u.byMask = byMask;
        return sReg;
    };
    // A predicate operand packs the register number and the component to test into one word, with
    // a flag for negation.
    const uint32_t uWhereX = (UF_PRED_X << UF_PRED_COMP_SHIFT) | uP;
    const uint32_t uWhereNotX = uWhereX | UF_PRED_NEGFLAG;
    const uint32_t uWhereY = (UF_PRED_Y << UF_PRED_COMP_SHIFT) | uP;
    UNIFLEX_REGISTER sAX = Replicated(sA, 0), sAY = Replicated(sA, 1), sAW = Replicated(sA, 3);
    const uint8_t byX = 1, byY = 2, byZ = 4, byW = 8;

    sExp.Emit(UFOP_MOV, TDest(byX), {HwConst(HWC_ONE)});
    sExp.Emit(UFOP_MOV, TDest(byW), {HwConst(HWC_ONE)});
    sExp.Emit(UFOP_SETP, PDest(byX), {sAX, CompOp(COMPOP_GT), HwConst(HWC_ZERO)});
    sExp.Emit(UFOP_MOV, TDest(byY), {sAX}, uWhereX);
    sExp.Emit(UFOP_MOV, TDest(byY), {HwConst(HWC_ZERO)}, uWhereNotX);
    // In this form z starts as 1 where a.x > 0 and 0 elsewhere. A zero a.w then clears predicate
    // X, so the power is skipped and the 1 stays, whatever a.y is.
    if (bOGL) {
        sExp.Emit(UFOP_MOV, TDest(byZ), {HwConst(HWC_ZERO)}, uWhereNotX);
        sExp.Emit(UFOP_MOV, TDest(byZ), {HwConst(HWC_ONE)}, uWhereX);
        sExp.Emit(UFOP_SETP, PDest(byX), {sAW, CompOp(COMPOP_NE), HwConst(HWC_ZERO)}, uWhereX);
        // Comparing 0 with 0 for inequality sets Y to false. The following SETP runs only where X
        // holds, so without this Y would be undefined elsewhere and the last move to z would
        // depend on it.
        sExp.Emit(UFOP_SETP, PDest(byY),
                  {HwConst(HWC_ZERO), CompOp(COMPOP_NE), HwConst(HWC_ZERO)});
        sExp.Emit(UFOP_SETP, PDest(byY), {sAY, CompOp(COMPOP_LE), HwConst(HWC_ZERO)}, uWhereX);
    }
    // The comparison is predicated on the channel it writes: where X is already false it stays
    // false, so the result is the AND of the earlier conditions with a.y > 0.
    sExp.Emit(UFOP_SETP, PDest(byX), {sAY, CompOp(COMPOP_GT), HwConst(HWC_ZERO)}, uWhereX);

    uint32_t uL = sExp.NewTemp(), uPw = sExp.NewTemp(), uQ = sExp.NewTemp(), uR = sExp.NewTemp();
    // The exponent is clamped to the range -128 to 128 before use, the lower bound first and the
    // upper bound on its result.
    sExp.Emit(UFOP_MAX, TempDest(uL, eFormat, byX), {sAW, Imm(FLOAT_MINUS_128, UF_REGFORMAT_F32)},
              uWhereX);
    sExp.Emit(UFOP_MIN, TempDest(uPw, eFormat, byX),
              {TempSrc(uL, eFormat), Imm(FLOAT_128, UF_REGFORMAT_F32)}, uWhereX);
    // exp(p * log(a.y)) is a.y to the power p. The logarithm is taken only where the predicate
    // holds, which is where a.y is positive.
    sExp.Emit(UFOP_LOG, TempDest(uQ, eFormat, byX), {sAY}, uWhereX);
    sExp.Emit(UFOP_MUL, TempDest(uR, eFormat, byX), {TempSrc(uPw, eFormat), TempSrc(uQ, eFormat)},
              uWhereX);
    sExp.Emit(UFOP_EXP, TDest(byZ), {TempSrc(uR, eFormat, 0)}, uWhereX);
    // The plain form clears z wherever the power was not computed. The other form clears it only
    // where Y holds, that is a.x > 0, a.w nonzero and a.y <= 0, because the 1 stored for a zero
    // a.w must survive.
    sExp.Emit(UFOP_MOV, TDest(byZ), {HwConst(HWC_ZERO)}, bOGL ? uWhereY : uWhereNotX);
    sExp.EmitToDest(UFOP_MOV, {TempSrc(uT, eFormat)});
}

void ExpandSGN(EXPANSION &sExp)
{
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    uint8_t byMask = sExp.Mask();

    if (IsIntegerFormat(sExp.psOrig->sDest.eFormat)) {
        UNIFLEX_REGISTER sA = sExp.Src(0);
        bool bNegated = (sA.byMod & UFREG_SOURCE_NEGATE) != 0;
        sA.byMod = (uint8_t)(sA.byMod & ~UFREG_SOURCE_NEGATE);
        uint32_t uT0 = sExp.NewTemp(), uT1 = sExp.NewTemp(), uT2 = sExp.NewTemp();
        sExp.Emit(bNegated ? UFOP_SETBGE : UFOP_SETBLT, TempDest(uT0, UF_REGFORMAT_U32, byMask),
                  {sA, Imm(0, sA.eFormat)});
        sExp.Emit(UFOP_MOVCBIT, TempDest(uT1, eFormat, byMask),
                  {TempSrc(uT0, UF_REGFORMAT_U32), Imm(0xFFFFFFFFu, eFormat), Imm(1, eFormat)});
        // The zero test is applied last and overrides the first selection, so it does not matter
        // which of -1 and 1 that selection gave a zero.
        sExp.Emit(UFOP_SETBEQ, TempDest(uT2, UF_REGFORMAT_U32, byMask), {sA, Imm(0, sA.eFormat)});
        sExp.EmitToDest(UFOP_MOVCBIT,
                        {TempSrc(uT2, UF_REGFORMAT_U32), Imm(0, eFormat), TempSrc(uT1, eFormat)});
    } else {
        uint32_t uT = sExp.NewTemp();
        // CMP gives source 1 where source 0 is at least 0, else source 2. For 3: t = 0, then -3
        // fails the test and gives 1. For -2: t = -1, then 2 passes and gives t. For 0 both tests
        // pass and give 0.
        sExp.Emit(UFOP_CMP, TempDest(uT, eFormat, byMask),
                  {sExp.Src(0), HwConst(HWC_ZERO), HwConst(HWC_ONE, true)});
        sExp.EmitToDest(UFOP_CMP, {Negated(sExp.Src(0)), TempSrc(uT, eFormat), HwConst(HWC_ONE)});
    }
}

void ExpandBFI(EXPANSION &sExp)
{
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    uint8_t byMask = sExp.Mask();
    uint32_t uA = sExp.NewTemp(), uB = sExp.NewTemp(), uM = sExp.NewTemp(), uE = sExp.NewTemp();
    uint32_t uN = sExp.NewTemp(), uU = sExp.NewTemp(), uV = sExp.NewTemp();
    auto D = [&](uint32_t uTemp) { return TempDest(uTemp, eFormat, byMask); };
    auto S = [&](uint32_t uTemp) { return TempSrc(uTemp, eFormat); };

    sExp.Emit(UFOP_MOV, D(uA), {sExp.Src(0)});
    sExp.Emit(UFOP_MOV, D(uB), {sExp.Src(1)});
    // The mask is ((1 << count) - 1) << offset, with the count in source 0 and the offset in
    // source 1. Count 8 and offset 4 give 256, 0xFF and finally 0xFF0.
    sExp.Emit(UFOP_SHL, D(uM), {Imm(1, eFormat), S(uA)});
    sExp.Emit(UFOP_ADD, D(uM), {S(uM), Imm(0xFFFFFFFFu, eFormat)});
    // A count of 32 would need a shift by the full word width, which does not give the 0 that the
    // subtraction relies on. The full mask is selected for it instead.
    sExp.Emit(UFOP_SETBEQ, TempDest(uE, UF_REGFORMAT_U32, byMask), {S(uA), Imm(32, eFormat)});
    sExp.Emit(UFOP_MOVCBIT, D(uM),
              {TempSrc(uE, UF_REGFORMAT_U32), Imm(0xFFFFFFFFu, eFormat), S(uM)});
    sExp.Emit(UFOP_SHL, D(uM), {S(uM), S(uB)});
    sExp.Emit(UFOP_NOT, D(uN), {S(uM)});
    // Source 3 keeps its bits outside the mask, while source 2, shifted up to the offset, supplies
    // those inside. The two parts share no bit, so the OR joins them without interference.
    sExp.Emit(UFOP_AND, D(uU), {sExp.Src(3), S(uN)});
    sExp.Emit(UFOP_SHL, D(uV), {sExp.Src(2), S(uB)});
    sExp.Emit(UFOP_AND, D(uV), {S(uV), S(uM)});
    sExp.EmitToDest(UFOP_OR, {S(uV), S(uU)});
}

void ExpandBFE(EXPANSION &sExp, bool bSigned)
{
    const UNIFLEX_REGISTER &sCount = sExp.Src(0), &sOffset = sExp.Src(1);
    // With constant count and offset the instruction stays as it is, unless they add up to exactly
    // 32: 8 bits at offset 8 are copied, 8 bits at offset 24 take the expansion below.
    if (sCount.eType == UFREG_TYPE_IMMEDIATE && sOffset.eType == UFREG_TYPE_IMMEDIATE &&
        sCount.uNum + sOffset.uNum != 32) {
        sExp.Copy();
        return;
    }

    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    UFOP eShiftRight = bSigned ? UFOP_ASR : UFOP_SHR;
    uint32_t uA = sExp.NewTemp(), uB = sExp.NewTemp();
    // Count and offset are read once, before the first write to the destination, so they stay
    // intact even if the destination is one of them.
    sExp.Emit(UFOP_MOV, TempDest(uA, UF_REGFORMAT_U32, sExp.Mask()), {sCount});
    sExp.Emit(UFOP_MOV, TempDest(uB, UF_REGFORMAT_U32, sExp.Mask()), {sOffset});
    UNIFLEX_REGISTER sNone = Register(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32);

    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        uint8_t byChan = (uint8_t)(1u << uChan);
        if ((sExp.Mask() & byChan) == 0)
            continue;
        UNIFLEX_REGISTER sAn = Replicated(TempSrc(uA, UF_REGFORMAT_U32), uChan);
        UNIFLEX_REGISTER sBn = Replicated(TempSrc(uB, UF_REGFORMAT_U32), uChan);
        UNIFLEX_REGISTER sCn = sExp.Src(2);
        uint32_t uO = sExp.NewTemp(), uT = sExp.NewTemp(), uW = sExp.NewTemp();
        uint32_t uV = sExp.NewTemp(), uS = sExp.NewTemp();
        auto D = [&](uint32_t uTemp) { return TempDest(uTemp, UF_REGFORMAT_U32, 1); };
        auto S = [&](uint32_t uTemp) { return TempSrc(uTemp, UF_REGFORMAT_U32, 0); };

        // Control flow takes one condition at a time, so each written channel gets its own nest of
        // branches. A count of 0 needs the outer one: the shift by 32 - count would be a shift by
        // the whole word.
        sExp.Emit(UFOP_IFNZBIT, sNone, {sAn});
        sExp.Emit(UFOP_ADD, D(uO), {sAn, sBn});
        sExp.Emit(UFOP_SETBLT, D(uT), {S(uO), Imm(32, UF_REGFORMAT_U32)});
        sExp.Emit(UFOP_IFNZBIT, sNone, {S(uT)});
        // A field that ends below bit 32 is moved to the top of the word and back down, which
        // drops the bits on both sides. For 8 bits at offset 4 of 0xABC: shifting left by 20 gives
        // 0xABC00000, and right by 24 gives 0xAB. The arithmetic right shift of the signed form
        // extends the field's top bit.
        sExp.Emit(UFOP_ADD, D(uW), {Imm(32, UF_REGFORMAT_U32), Negated(S(uO))});
        sExp.Emit(UFOP_SHL, D(uV), {sCn, S(uW)});
        sExp.Emit(UFOP_ADD, D(uS), {Imm(32, UF_REGFORMAT_U32), Negated(sAn)});
        sExp.EmitToDest(eShiftRight, byChan, {S(uV), S(uS)});
        sExp.Emit(UFOP_ELSE, sNone, {});
        // A field that reaches bit 31 has nothing above it to remove, so one right shift by the
        // offset is enough. Sums above 32 also come here and yield the bits that exist.
        sExp.EmitToDest(eShiftRight, byChan, {sCn, sBn});
        sExp.Emit(UFOP_ENDIF, sNone, {});
        sExp.Emit(UFOP_ELSE, sNone, {});
        sExp.EmitToDest(UFOP_MOV, byChan, {Imm(0, eFormat)});
        sExp.Emit(UFOP_ENDIF, sNone, {});
    }
}

/* The texel-offset source of a sample opcode. */
} // namespace

// The result is an index into asSrc. Opcodes that take more operands ahead of the offset have it
// further back; an opcode not listed gets 3 with no check that it samples at all, so the caller
// has to know that it does.
uint32_t GetTexelOffsetSource(UFOP eOpCode)
{
    switch (eOpCode) {
    case UFOP_LDD:
    case UFOP_LDCB:
    case UFOP_LDCL:
    case UFOP_LD2DMS:
    case UFOP_LDCB_MIN_LOD:
    case UFOP_LDD_MIN_LOD:
        return 5;
    case UFOP_LDB:
    case UFOP_LDL:
    case UFOP_LDC:
    case UFOP_LDCLZ:
    case UFOP_LDGATHER4_C:
    case UFOP_LDGATHER4_C_PO:
    case UFOP_LDB_MIN_LOD:
    case UFOP_LDC_MIN_LOD:
        return 4;
    default:
        return 3;
    }
}

namespace {

void ExpandSample(EXPANSION &sExp)
{
    UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
    UFOP eOpCode = sExp.psOrig->eOpCode;
    // Unless the program declares that it uses immediate coordinate offsets, the operand is
    // replaced with zero, so later code need not ask whether its contents mean anything. The two
    // PO gathers keep theirs regardless of the flag.
    if ((sExp.psState->uCompilerFlags & UF_SMPIMMCOORDOFFSETS) != 0 ||
        eOpCode == UFOP_LDGATHER4_PO || eOpCode == UFOP_LDGATHER4_C_PO)
        return;
    psCopy->asSrc[GetTexelOffsetSource(eOpCode)] = Imm(0, UF_REGFORMAT_U32);
}

void ExpandEXPP(EXPANSION &sExp)
{
    UF_REGFORMAT eFormat = sExp.DestTempFormat();
    // All the channels derive from the source's W: exp(floor(w)), the fraction of w, exp(w) and 1.
    // For w = 2.5 the first two come from 2 and 0.5. They are gathered in a temporary, so writing
    // one channel cannot disturb the W the others read.
    UNIFLEX_REGISTER sAW = Replicated(sExp.Src(0), 3);
    uint32_t uS = sExp.NewTemp();
    uint8_t byMask = sExp.Mask();

    if (byMask & 1) {
        uint32_t uF = sExp.NewTemp();
        sExp.Emit(UFOP_FLR, TempDest(uF, eFormat, 1), {sAW});
        sExp.Emit(UFOP_EXP, TempDest(uS, eFormat, 1), {TempSrc(uF, eFormat)});
    }
    if (byMask & 2)
        sExp.Emit(UFOP_FRC, TempDest(uS, eFormat, 2), {sAW});
    if (byMask & 4)
        sExp.Emit(UFOP_EXP, TempDest(uS, eFormat, 4), {sAW});
    if (byMask & 8)
        sExp.Emit(UFOP_MOV, TempDest(uS, eFormat, 8), {HwConst(HWC_ONE)});
    sExp.EmitToDest(UFOP_MOV, {TempSrc(uS, eFormat)});
}

void ExpandReinterp(EXPANSION &sExp)
{
    COMPILER_STATE *psState = sExp.psState;
    UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
    psCopy->eOpCode = UFOP_MOV;
    UF_REGFORMAT eDestFormat = psCopy->sDest.eFormat;
    UF_REGFORMAT eSourceFormat = psCopy->asSrc[0].eFormat;

    // A move between an integer and a float format would convert the value. Calling the integer
    // side F32 makes it a float move that keeps the bits: 1.0 arrives as 0x3F800000 and not as 1.
    // The assertions require one side to be integer and the other float.
    if (eDestFormat == UF_REGFORMAT_I32 || eDestFormat == UF_REGFORMAT_U32) {
        QLU_ASSERT(psState, IsFloatFormat(eSourceFormat));
        psCopy->sDest.eFormat = UF_REGFORMAT_F32;
    } else {
        QLU_ASSERT(psState, (eDestFormat == UF_REGFORMAT_F32) || (eDestFormat == UF_REGFORMAT_F16) ||
                                (eDestFormat == UF_REGFORMAT_C10));
        QLU_ASSERT(psState,
                   (eSourceFormat == UF_REGFORMAT_U32) || (eSourceFormat == UF_REGFORMAT_I32));
        psCopy->asSrc[0].eFormat = UF_REGFORMAT_F32;
    }
}

void ExpandSWAPC(EXPANSION &sExp)
{
    const UNIFLEX_INPUT_INST *psOrig = sExp.psOrig;
    const UNIFLEX_REGISTER &sA = sExp.Src(0), &sB = sExp.Src(1), &sC = sExp.Src(2);
    UF_REGFORMAT eFormat0 = sExp.TempFormat(psOrig->sDest);
    UF_REGFORMAT eFormat1 = sExp.TempFormat(psOrig->sDest2);
    uint32_t uT0 = sExp.NewTemp(), uT1 = sExp.NewTemp();

    // Where source 0 is nonzero, the first destination gets source 2 and the second gets source 1;
    // otherwise the other way round. Both selections finish before either destination is written,
    // since a destination is often one of the swapped registers.
    sExp.Emit(UFOP_MOVCBIT, TempDest(uT0, eFormat0, psOrig->sDest.u.byMask), {sA, sC, sB});
    sExp.Emit(UFOP_MOVCBIT, TempDest(uT1, eFormat1, psOrig->sDest2.u.byMask), {sA, sB, sC});
    sExp.EmitToDest(UFOP_MOV, {TempSrc(uT0, eFormat0)});
    // EmitToDest addresses the first destination only, so the second is written through Emit with
    // the input's predicate passed by hand.
    sExp.Emit(UFOP_MOV, psOrig->sDest2, {TempSrc(uT1, eFormat1)}, psOrig->uPredicate);
}

/*
 * Double-precision floor and the float-to-double unpack, built from 32-bit
 * integer records on the two words of the double (low word in X, high word
 * in Y): the back end has no double arithmetic, so signs, exponents and the
 * carry of the rounding step are worked on the bit patterns.
 */
struct WORD_EXPANSION {
    EXPANSION sExp;
    // The destination for IF, ELSE and ENDIF records, which write nothing: its mask is zero.
    UNIFLEX_REGISTER sNone;

    static UNIFLEX_REGISTER X(uint32_t uTemp)
    {
        return TempSrc(uTemp, UF_REGFORMAT_U32, 0); /* XXXX */
    }
    // Both word readers repeat their channel in all four, so an operation may combine the low word
    // of one temporary with the high word of another and write either channel.
    static UNIFLEX_REGISTER Y(uint32_t uTemp)
    {
        return Replicated(TempSrc(uTemp, UF_REGFORMAT_U32), 1);
    }
    static UNIFLEX_REGISTER DX(uint32_t uTemp) { return TempDest(uTemp, UF_REGFORMAT_U32, 1); }
    static UNIFLEX_REGISTER DY(uint32_t uTemp) { return TempDest(uTemp, UF_REGFORMAT_U32, 2); }
    static UNIFLEX_REGISTER K(uint32_t uValue) { return Imm(uValue, UF_REGFORMAT_U32); }

    uint32_t Temp() { return sExp.NewTemp(); }
    UNIFLEX_INPUT_INST *Op(UFOP eOp, const UNIFLEX_REGISTER &sDest,
                           std::initializer_list<UNIFLEX_REGISTER> asSrcs)
    {
        // No predicate is passed, so the word arithmetic runs unconditionally and WriteResult
        // applies the input's predicate to the two final moves.
        return sExp.Emit(eOp, sDest, asSrcs);
    }
    void If(const UNIFLEX_REGISTER &sMask) { Op(UFOP_IFNZBIT, sNone, {sMask}); }
    void Else() { Op(UFOP_ELSE, sNone, {}); }
    void EndIf() { Op(UFOP_ENDIF, sNone, {}); }
    /* A new temporary's X = all ones where a unsigned-compares to b by eSetb. */
    uint32_t Mask(UFOP eSetb, const UNIFLEX_REGISTER &sA, const UNIFLEX_REGISTER &sB)
    {
        uint32_t uT = Temp();
        Op(eSetb, DX(uT), {sA, sB});
        return uT;
    }
    /* The destination's X and Y = the low and high words of temporary uResult. */
    UNIFLEX_INPUT_INST *WriteResult(const UNIFLEX_REGISTER *psDest, uint32_t uResult)
    {
        UNIFLEX_REGISTER sDest = *psDest;
        // Labelling the destination as an integer makes the moves copy the words of the double as
        // they are.
        sDest.eFormat = UF_REGFORMAT_U32;
        // A double occupies XY or ZW. Mask 0xC has no bit in XY, so uFirst is 2 and the two writes
        // use masks 4 and 8.
        uint32_t uFirst = (sDest.u.byMask & 0x3) != 0 ? 0 : 2;
        sDest.u.byMask = (uint8_t)(1u << uFirst);
        sExp.Emit(UFOP_MOV, sDest, {X(uResult)}, sExp.psOrig->uPredicate);
        sDest.u.byMask = (uint8_t)(2u << uFirst);
        return sExp.Emit(UFOP_MOV, sDest, {Y(uResult)}, sExp.psOrig->uPredicate);
    }
};

const uint32_t DOUBLE_SIGN = 0x80000000u, DOUBLE_MAGNITUDE_HIGH = 0x7FFFFFFFu;
const uint32_t DOUBLE_EXPONENT_SHIFT = 20u, DOUBLE_EXPONENT_MASK = 0x7FFu;
const uint32_t DOUBLE_EXPONENT_BIAS = 1023u, DOUBLE_EXPONENT_INF = 0x7FFu;
/* The biased exponent from which a double has no fraction bits (1023 + 52). */
const uint32_t DOUBLE_INTEGRAL_EXPONENT = 1075u;
// The high word of -1.0: the sign bit and the biased exponent 1023 in bits 20 to 30. The low word
// is zero.
const uint32_t DOUBLE_MINUS_ONE_HIGH = 0xBFF00000u;
const uint32_t FLOAT_EXPONENT_SHIFT = 23u, FLOAT_EXPONENT_MASK = 0xFFu, FLOAT_EXPONENT_INF = 0xFFu;
const uint32_t FLOAT_MANTISSA_MASK = 0x7FFFFFu, FLOAT_MAGNITUDE = 0x7FFFFFFFu;
/* The double exponent bias less the float one, and where the float mantissa's
 * low three bits land in the low word. */
const uint32_t FLOAT_TO_DOUBLE_BIAS = 896u, MANTISSA_HIGH_SHIFT = 3u, MANTISSA_LOW_SHIFT = 29u;
const uint32_t BITS_PER_WORD = 32u;

} // namespace

UNIFLEX_INPUT_INST *ExpandF64Floor(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg,
                                   const UNIFLEX_INPUT_INST *psInst, const UNIFLEX_REGISTER *psDest,
                                   const UNIFLEX_REGISTER *psSrc)
{
    const uint8_t MASK_XY = 0x3, MASK_ZW = 0xC;
    // The result is two whole words, so a mask that covers half a double, or both doubles at once,
    // is refused.
    QLU_ASSERT(psState, psDest->u.byMask == MASK_XY || psDest->u.byMask == MASK_ZW);
    WORD_EXPANSION w = {{psState, psProg, psInst, 0},
                        MakeInputRegister(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32)};
    using W = WORD_EXPANSION;
    UNIFLEX_REGISTER sSrc = WithFormat(*psSrc, UF_REGFORMAT_U32);
    if (psDest->u.byMask == MASK_ZW) {
        // For a destination in ZW the source is read through its own Z and W and brought down to
        // XY, where all the arithmetic below expects its words.
        const uint32_t auPerm[4] = {2, 3, 2, 3};
        sSrc = Permuted(sSrc, auPerm);
    }
    /* v = the value, r = the result, starting as the value itself. */
    uint32_t uV = w.Temp(), uR = w.Temp();
    w.Op(UFOP_MOV, TempDest(uV, UF_REGFORMAT_U32, MASK_XY), {sSrc});
    w.Op(UFOP_MOV, TempDest(uR, UF_REGFORMAT_U32, MASK_XY), {TempSrc(uV, UF_REGFORMAT_U32)});

    /* e = the biased exponent; z = the magnitude's bits, zero for either zero. */
    uint32_t uE = w.Temp(), uZ = w.Temp();
    w.Op(UFOP_SHR, W::DX(uE), {W::Y(uV), W::K(DOUBLE_EXPONENT_SHIFT)});
    w.Op(UFOP_AND, W::DX(uE), {W::X(uE), W::K(DOUBLE_EXPONENT_MASK)});
    w.Op(UFOP_AND, W::DX(uZ), {W::Y(uV), W::K(DOUBLE_MAGNITUDE_HIGH)});
    // OR-ing the low word in makes the value zero only if all 63 magnitude bits are. The zero test
    // matters because a zero also has a small exponent: -0.0 would otherwise pass for a small
    // negative value and become -1.0.
    w.Op(UFOP_OR, W::DX(uZ), {W::X(uZ), W::X(uV)});
    uint32_t uIsZero = w.Mask(UFOP_SETBEQ, W::X(uZ), W::K(0));
    uint32_t uHasFraction = w.Mask(UFOP_SETBLT, W::X(uE), W::K(DOUBLE_INTEGRAL_EXPONENT));
    uint32_t uNeg = w.Temp();
    // The arithmetic shift spreads the sign over the word, giving all ones or zero, so that it can
    // be ANDed with constants and other masks.
    w.Op(UFOP_ASR, W::DX(uNeg), {W::Y(uV), W::K(BITS_PER_WORD - 1)});
    /* Zeros, integers, infinities and NaNs keep r = v. */
    w.Op(UFOP_NOT, W::DX(uIsZero), {W::X(uIsZero)});
    // The exponent test already excludes integers from 2^52 up, infinities and NaNs, as their
    // exponents are 1075 or more; this removes the zeros. Smaller integers still enter the branch
    // and find no fraction bits set.
    w.Op(UFOP_AND, W::DX(uHasFraction), {W::X(uHasFraction), W::X(uIsZero)});
    w.If(W::X(uHasFraction));
    uint32_t uSmall = w.Mask(UFOP_SETBLT, W::X(uE), W::K(DOUBLE_EXPONENT_BIAS));
    w.If(W::X(uSmall));
    {
        /* 0 < |v| < 1: +0.0 for positive values, -1.0 for negative ones. */
        w.Op(UFOP_MOV, W::DX(uR), {W::K(0)});
        // The sign mask selects the high word without a branch: -0.25 gives 0xBFF00000, which is
        // -1.0, and 0.25 gives 0.
        w.Op(UFOP_AND, W::DY(uR), {W::X(uNeg), W::K(DOUBLE_MINUS_ONE_HIGH)});
    }
    w.Else();
    {
        /* f = the number of fraction bits (1 to 52); m = their mask. */
        uint32_t uF = w.Temp(), uM = w.Temp(), uShift = w.Temp();
        // An exponent of 1023 leaves 52 fraction bits and 1074 leaves 1. For -2.5, the words
        // 0xC0040000 and 0, the exponent is 1024 and f is 51.
        w.Op(UFOP_ADD, W::DX(uF), {W::K(DOUBLE_INTEGRAL_EXPONENT), Negated(W::X(uE))});
        // The mask spans two words but a shift handles one, so there are two cases. From 32
        // fraction bits up, the low word is all fraction and the high word has f - 32 such bits:
        // 51 gives 19, so a high mask of 0x7FFFF. Exactly 32 gives (1 << 0) - 1 = 0 there.
        uint32_t uWide = w.Mask(UFOP_SETBGE, W::X(uF), W::K(BITS_PER_WORD));
        w.If(W::X(uWide));
        w.Op(UFOP_MOV, W::DX(uM), {W::K(0xFFFFFFFFu)});
        w.Op(UFOP_ADD, W::DX(uShift), {W::X(uF), Negated(W::K(BITS_PER_WORD))});
        w.Op(UFOP_SHL, W::DY(uM), {W::K(1), W::X(uShift)});
        w.Op(UFOP_ADD, W::DY(uM), {W::Y(uM), Negated(W::K(1))});
        w.Else();
        w.Op(UFOP_MOV, W::DY(uM), {W::K(0)});
        w.Op(UFOP_SHL, W::DX(uM), {W::K(1), W::X(uF)});
        w.Op(UFOP_ADD, W::DX(uM), {W::X(uM), Negated(W::K(1))});
        w.EndIf();
        /* r = v truncated toward zero. */
        uint32_t uNotM = w.Temp();
        w.Op(UFOP_NOT, TempDest(uNotM, UF_REGFORMAT_U32, MASK_XY), {TempSrc(uM, UF_REGFORMAT_U32)});
        // Clearing the fraction bits shrinks the magnitude and leaves the sign: -2.5 becomes
        // 0xC0000000, which is -2.0. For a positive value this is already the floor.
        w.Op(UFOP_AND, TempDest(uR, UF_REGFORMAT_U32, MASK_XY),
             {TempSrc(uV, UF_REGFORMAT_U32), TempSrc(uNotM, UF_REGFORMAT_U32)});
        /* A negative value with a fraction goes one further from zero: one unit
         * (m + 1) added at the lowest integer bit, the low word's carry into
         * the high word, and a carry out of the mantissa into the exponent. */
        uint32_t uFrac = w.Temp();
        w.Op(UFOP_AND, TempDest(uFrac, UF_REGFORMAT_U32, MASK_XY),
             {TempSrc(uV, UF_REGFORMAT_U32), TempSrc(uM, UF_REGFORMAT_U32)});
        // The fraction bits of both words are merged, so that one comparison finds whether any is
        // set. An exact integer such as -3.0 has none and must not be moved to -4.0.
        w.Op(UFOP_OR, W::DX(uFrac), {W::X(uFrac), W::Y(uFrac)});
        uint32_t uRound = w.Mask(UFOP_SETBEQ, W::X(uFrac), W::K(0));
        w.Op(UFOP_NOT, W::DX(uRound), {W::X(uRound)});
        w.Op(UFOP_AND, W::DX(uRound), {W::X(uRound), W::X(uNeg)});
        w.If(W::X(uRound));
        uint32_t uUnit = w.Temp(), uLow = w.Temp();
        w.Op(UFOP_ADD, W::DX(uUnit), {W::X(uM), W::K(1)});
        // The low word of m + 1 wraps to 0 exactly when the low mask is all ones, which is the
        // case of 32 or more fraction bits. The carry then belongs in the high word of the unit.
        uint32_t uUnitCarry = w.Mask(UFOP_SETBEQ, W::X(uUnit), W::K(0));
        w.Op(UFOP_AND, W::DX(uUnitCarry), {W::X(uUnitCarry), W::K(1)});
        w.Op(UFOP_ADD, W::DY(uUnit), {W::Y(uM), W::X(uUnitCarry)});
        // The sum goes to its own temporary because the carry test needs the old low word of r: an
        // unsigned sum smaller than one of its terms has wrapped.
        w.Op(UFOP_ADD, W::DX(uLow), {W::X(uR), W::X(uUnit)});
        uint32_t uCarry = w.Mask(UFOP_SETBLT, W::X(uLow), W::X(uR));
        w.Op(UFOP_AND, W::DX(uCarry), {W::X(uCarry), W::K(1)});
        // For -2.5 the unit is 0x80000 in the high word, and 0xC0000000 + 0x80000 = 0xC0080000,
        // which is -3.0. For -1.5 the unit is 0x100000, the exponent's lowest bit, and 0xBFF00000
        // becomes 0xC0000000, which is -2.0.
        w.Op(UFOP_ADD, W::DY(uR), {W::Y(uR), W::Y(uUnit)});
        w.Op(UFOP_ADD, W::DY(uR), {W::Y(uR), W::X(uCarry)});
        w.Op(UFOP_MOV, W::DX(uR), {W::X(uLow)});
        w.EndIf();
    }
    w.EndIf();
    w.EndIf();
    return w.WriteResult(psDest, uR);
}

UNIFLEX_INPUT_INST *ExpandUnpackF64(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg,
                                    const UNIFLEX_INPUT_INST *psInst,
                                    const UNIFLEX_REGISTER *psDest, const UNIFLEX_REGISTER *psSrc)
{
    WORD_EXPANSION w = {{psState, psProg, psInst, 0},
                        MakeInputRegister(UFREG_TYPE_TEMP, 0, UF_REGFORMAT_F32)};
    using W = WORD_EXPANSION;
    // The float is taken as raw bits from the first channel the source names, whichever pair the
    // destination uses.
    UNIFLEX_REGISTER sSrc = Replicated(WithFormat(*psSrc, UF_REGFORMAT_U32), 0);
    /* x = the float's bits; s, e and m its sign, exponent and mantissa; r the double. */
    uint32_t uX = w.Temp(), uS = w.Temp(), uE = w.Temp(), uM = w.Temp(), uR = w.Temp();
    w.Op(UFOP_MOV, W::DX(uX), {sSrc});
    w.Op(UFOP_AND, W::DX(uS), {W::X(uX), W::K(DOUBLE_SIGN)});
    w.Op(UFOP_SHR, W::DX(uE), {W::X(uX), W::K(FLOAT_EXPONENT_SHIFT)});
    w.Op(UFOP_AND, W::DX(uE), {W::X(uE), W::K(FLOAT_EXPONENT_MASK)});
    w.Op(UFOP_AND, W::DX(uM), {W::X(uX), W::K(FLOAT_MANTISSA_MASK)});

    uint32_t uMagnitude = w.Temp();
    w.Op(UFOP_AND, W::DX(uMagnitude), {W::X(uX), W::K(FLOAT_MAGNITUDE)});
    uint32_t uIsZero = w.Mask(UFOP_SETBEQ, W::X(uMagnitude), W::K(0));
    // Zero is handled apart because it has no leading bit for the normalising steps to find. The
    // sign is kept, so -0.0 becomes a high word of 0x80000000.
    w.If(W::X(uIsZero));
    w.Op(UFOP_MOV, W::DX(uR), {W::K(0)});
    w.Op(UFOP_MOV, W::DY(uR), {W::X(uS)});
    w.Else();
    {
        /* A denormal float is a normal double: shift its mantissa up to the
         * implicit bit in five halving steps, lowering the exponent by each. */
        uint32_t uIsDenormal = w.Mask(UFOP_SETBEQ, W::X(uE), W::K(0));
        w.If(W::X(uIsDenormal));
        uint32_t uK = w.Temp();
        w.Op(UFOP_MOV, W::DX(uK), {W::K(0)});
        // Each step shifts by its own amount if the leading bit stays within bit 23. A mantissa of
        // 1 is shifted by 16, not by 8, then by 4, 2 and 1, so it ends at bit 23 with k = 23. The
        // steps must run from large to small for this to reach every position.
        for (uint32_t uStep : {16u, 8u, 4u, 2u, 1u}) {
            uint32_t uBelow =
                w.Mask(UFOP_SETBLT, W::X(uM), W::K(1u << (FLOAT_EXPONENT_SHIFT + 1 - uStep)));
            w.Op(UFOP_AND, W::DX(uBelow), {W::X(uBelow), W::K(uStep)});
            w.Op(UFOP_SHL, W::DX(uM), {W::X(uM), W::X(uBelow)});
            w.Op(UFOP_ADD, W::DX(uK), {W::X(uK), W::X(uBelow)});
        }
        w.Op(UFOP_AND, W::DX(uM), {W::X(uM), W::K(FLOAT_MANTISSA_MASK)});
        // The exponent 1 - k may wrap below zero; for k = 23 it stands for -22. Adding the bias
        // below brings it back to 874, and 874 - 1023 = -149, the exponent of the smallest float
        // denormal. A wrapped value is far from 255, so the special case does not catch it.
        w.Op(UFOP_ADD, W::DX(uE), {W::K(1), Negated(W::X(uK))});
        w.EndIf();
        /* The double exponent: rebiased, or all ones for infinities and NaNs. */
        uint32_t uIsSpecial = w.Mask(UFOP_SETBEQ, W::X(uE), W::K(FLOAT_EXPONENT_INF));
        w.If(W::X(uIsSpecial));
        w.Op(UFOP_MOV, W::DX(uE), {W::K(DOUBLE_EXPONENT_INF)});
        w.Else();
        // The biases differ by 1023 - 127, so the exponent of 1.0 goes from 127 to 1023.
        // Infinities and NaNs skip this, as the sum would give them an ordinary finite exponent.
        w.Op(UFOP_ADD, W::DX(uE), {W::X(uE), W::K(FLOAT_TO_DOUBLE_BIAS)});
        w.EndIf();
        uint32_t uHigh = w.Temp();
        // The 23 mantissa bits are split: the upper 20 go to the high word and the lowest 3 to the
        // top of the low word. 1.5 has exponent 127 and mantissa 0x400000, giving 0x3FF00000 |
        // 0x80000 = 0x3FF80000 and a low word of 0. A NaN's mantissa bits all survive, so it stays
        // a NaN.
        w.Op(UFOP_SHL, W::DY(uR), {W::X(uE), W::K(DOUBLE_EXPONENT_SHIFT)});
        w.Op(UFOP_OR, W::DY(uR), {W::Y(uR), W::X(uS)});
        w.Op(UFOP_SHR, W::DX(uHigh), {W::X(uM), W::K(MANTISSA_HIGH_SHIFT)});
        w.Op(UFOP_OR, W::DY(uR), {W::Y(uR), W::X(uHigh)});
        w.Op(UFOP_SHL, W::DX(uR), {W::X(uM), W::K(MANTISSA_LOW_SHIFT)});
    }
    w.EndIf();
    return w.WriteResult(psDest, uR);
}

namespace {

} // namespace

int32_t GetLocalCopyElementSize(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst)
{
    // Exactly one side may be local memory: both abort, and neither fails the assertion. The
    // element size is taken from the format of the other side, since that register decides how the
    // data is divided.
    bool bDestLocal = psInputInst->sDest.eType == UFREG_TYPE_LOCAL;
    bool bSrcLocal = psInputInst->asSrc[0].eType == UFREG_TYPE_LOCAL;
    if (bDestLocal && bSrcLocal)
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "UFOP_LOCALCOPY: either dest or src0 must be UFREG_TYPE_LOCAL, but not both");
    if (!bDestLocal && !bSrcLocal)
        QLU_ASSERT(psState, psInputInst->sDest.eType == UFREG_TYPE_LOCAL);
    UF_REGFORMAT eFormat = bSrcLocal ? psInputInst->sDest.eFormat : psInputInst->asSrc[0].eFormat;
    switch (eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
    case UF_REGFORMAT_UNTYPED:
        return 4;
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        return 2;
    case UF_REGFORMAT_U8:
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        return 1;
    // Formats without a size here, C10 and F64 among them, return -1. Callers must test for this
    // before dividing by the result.
    default:
        return -1;
    }
}

uint32_t GetOperandExtent(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                          const UNIFLEX_REGISTER *psOperand)
{
    // The answer is the number of consecutive registers an operand covers. Operands are told apart
    // by address, so psOperand must point into psInst itself; a pointer to a copy falls through to
    // 1.
    const bool bSrc1 = psOperand == &psInst->asSrc[1];
    switch (psInst->eOpCode) {
    // The second digit of the opcode is the number of matrix rows, one register each; the vector
    // and the destination are single registers.
    case UFOP_M4X4:
    case UFOP_M3X4:
        return bSrc1 ? 4 : 1;
    case UFOP_M4X3:
    case UFOP_M3X3:
        return bSrc1 ? 3 : 1;
    case UFOP_M3X2:
        return bSrc1 ? 2 : 1;
    case UFOP_MEMLD:
        // The count in source 4 is spread four to a register and rounded up: 5 gives 2 registers.
        // A count of 0 means a plain load into one.
        if (psOperand == &psInst->sDest && psInst->asSrc[4].uNum != 0)
            return (psInst->asSrc[4].uNum + 3) / 4;
        return 1;
    case UFOP_MEMST:
        // A count that is not an immediate cannot be known here, so the operand is then taken as
        // one register.
        if (psOperand == &psInst->asSrc[4] && psInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE &&
            psInst->asSrc[2].uNum != 0)
            return psInst->asSrc[2].uNum;
        return 1;
    case UFOP_LOCALCOPY:
        if (psOperand == &psInst->sDest || psOperand == &psInst->asSrc[0]) {
            int32_t iElementSize = GetLocalCopyElementSize(psState, psInst);
            if (iElementSize <= 0)
                return 1;
            // Source 2 gives the bytes to copy, which are rounded up to whole elements: 10 bytes
            // of 4-byte elements make 3. A copy of 0 bytes still reports one register.
            uint32_t uCount = (psInst->asSrc[2].uNum + (uint32_t)iElementSize - 1) / (uint32_t)iElementSize;
            return uCount == 0 ? 1 : uCount;
        }
        return 1;
    default:
        return 1;
    }
}

UNIFLEX_INPUT_INST *AppendWorkingInst(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg,
                                      const UNIFLEX_INPUT_INST *psPosition)
{
    UNIFLEX_INPUT_INST *psInst =
        (UNIFLEX_INPUT_INST *)PoolAlloc(psState, (uint32_t)sizeof(UNIFLEX_INPUT_INST));
    memset(psInst, 0, sizeof(*psInst));
    // The opcode is deliberately out of range until the caller sets one, so a record left
    // unfinished fails the opcode assertions here and in the dispatcher.
    psInst->eOpCode = (UFOP)-1;
    psInst->psPrev = psProg->psLastWorkingInst;
    // Expanded records inherit the position of the instruction they came from. Without one the
    // line is all ones, to tell it from a real line number.
    if (psPosition != NULL) {
        psInst->uSrcLine = psPosition->uSrcLine;
        psInst->uSrcPos2 = psPosition->uSrcPos2;
        psInst->uSrcPos3 = psPosition->uSrcPos3;
    } else {
        psInst->uSrcLine = 0xFFFFFFFFu;
    }
    // An empty list has no last record, so the new one also becomes the first. Its psNext is
    // already null from the memset.
    if (psProg->psLastWorkingInst != NULL)
        psProg->psLastWorkingInst->psNext = psInst;
    else
        psProg->psFirstWorkingInst = psInst;
    psProg->psLastWorkingInst = psInst;
    return psInst;
}

void CopyInputInst(COMPILER_STATE *psState, UNIFLEX_INPUT_INST *psTarget,
                   const UNIFLEX_INPUT_INST *psSrc)
{
    QLU_ASSERT(psState, psSrc->eOpCode >= 0 && psSrc->eOpCode < UFOP_MAXIMUM);
    // The fields are copied one by one, since assigning the whole record would overwrite the
    // target's list links with the source's.
    psTarget->eOpCode = psSrc->eOpCode;
    psTarget->sDest = psSrc->sDest;
    psTarget->sDest2 = psSrc->sDest2;
    psTarget->uPredicate = psSrc->uPredicate;
    psTarget->uFlags = psSrc->uFlags;
    psTarget->uFlags2 = psSrc->uFlags2;
    psTarget->uSrcLine = psSrc->uSrcLine;
    psTarget->uSrcPos2 = psSrc->uSrcPos2;
    psTarget->uSrcPos3 = psSrc->uSrcPos3;
    // Only as many sources as the opcode's table entry declares are copied; the others keep what
    // the target had, which is zero after AppendWorkingInst.
    uint32_t uNumSrcs = g_asInputInstDesc[psSrc->eOpCode].uNumSrcArgs;
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++)
        psTarget->asSrc[uSrc] = psSrc->asSrc[uSrc];
}

void ExpandInputInstruction(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                            UF_CONVERT_PROGRAM *psProg, uint32_t uScratchTemp)
{
    QLU_ASSERT(psState, psInputInst->eOpCode >= 0 && psInputInst->eOpCode < UFOP_MAXIMUM);
    EXPANSION sExp = {psState, psProg, psInputInst, uScratchTemp};
    const UNIFLEX_REGISTER &sA = psInputInst->asSrc[0];
    UF_REGFORMAT eTemp = sExp.DestTempFormat();
    uint8_t byMask = sExp.Mask();

    switch (psInputInst->eOpCode) {
    case UFOP_ADD: {
        UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
        const UNIFLEX_REGISTER &sB = psInputInst->asSrc[1];
        // Adding an unmodified zero constant becomes a move. The second source stays in the
        // record, but a MOV reads just the first.
        if (sB.eType == UFREG_TYPE_HW_CONST && sB.uNum == HWC_ZERO && sB.byMod == 0)
            psCopy->eOpCode = UFOP_MOV;
        break;
    }
    case UFOP_SUB: {
        UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
        psCopy->eOpCode = UFOP_ADD;
        // Toggling the modifier also covers a second operand that is already negated: a - (-b)
        // becomes a + b.
        psCopy->asSrc[1].byMod ^= UFREG_SOURCE_NEGATE;
        break;
    }
    case UFOP_MUL:
    case UFOP_DIV:
        // Integer multiply and divide become the two-result opcodes. The second destination's mask
        // is cleared because the input opcode has no second result, and a leftover mask would
        // count as a write in the dispatcher.
        if (IsIntegerFormat(sA.eFormat)) {
            UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
            psCopy->eOpCode = psInputInst->eOpCode == UFOP_MUL ? UFOP_MUL2 : UFOP_DIV2;
            psCopy->sDest2.u.byMask = 0;
        } else if (psInputInst->eOpCode == UFOP_MUL) {
            sExp.Copy();
        } else {
            uint32_t uT = sExp.NewTemp();
            // A float division is a multiplication by the reciprocal. The reciprocal goes to a
            // temporary, so the destination may be either operand.
            sExp.Emit(UFOP_RECIP, TempDest(uT, eTemp, byMask), {psInputInst->asSrc[1]});
            sExp.EmitToDest(UFOP_MUL, {sA, TempSrc(uT, eTemp)});
        }
        break;
    case UFOP_CND:
        /* a > 0.5 ? b : c */
        sExp.Emit(UFOP_ADD, TempDest(uScratchTemp, eTemp, byMask), {HwConst(HWC_HALF), Negated(sA)});
        sExp.EmitToDest(UFOP_CMP,
                        {TempSrc(uScratchTemp, eTemp), psInputInst->asSrc[2], psInputInst->asSrc[1]});
        break;
    case UFOP_FLR:
        if (psInputInst->sDest.eFormat == UF_REGFORMAT_F64) {
            QLU_ASSERT(psState, psInputInst->asSrc[0].eFormat == UF_REGFORMAT_F64);
            ExpandF64Floor(psState, psProg, psInputInst, &psInputInst->sDest, &sA);
        } else {
            sExp.Copy();
        }
        break;
    case UFOP_TRC:
        ExpandTRC(sExp);
        break;
    case UFOP_RNE:
        ExpandRNE(sExp);
        break;
    case UFOP_LRP:
        ExpandLRP(sExp);
        break;
    case UFOP_CRS:
        ExpandCRS(sExp);
        break;
    case UFOP_ABS: {
        UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
        psCopy->eOpCode = UFOP_MOV;
        psCopy->asSrc[0] = Absolute(psCopy->asSrc[0]);
        break;
    }
    case UFOP_M4X4:
        ExpandMatrix(sExp, 4, UFOP_DOT4);
        break;
    case UFOP_M4X3:
        ExpandMatrix(sExp, 3, UFOP_DOT4);
        break;
    case UFOP_M3X4:
        ExpandMatrix(sExp, 4, UFOP_DOT3);
        break;
    case UFOP_M3X3:
        ExpandMatrix(sExp, 3, UFOP_DOT3);
        break;
    case UFOP_M3X2:
        ExpandMatrix(sExp, 2, UFOP_DOT3);
        break;
    case UFOP_DST:
        ExpandDST(sExp);
        break;
    case UFOP_LIT:
    case UFOP_OGLLIT:
        ExpandLIT(sExp, psInputInst->eOpCode == UFOP_OGLLIT);
        break;
    case UFOP_SLT:
    case UFOP_SGE: {
        bool bLess = psInputInst->eOpCode == UFOP_SLT;
        // The difference is compared with 0, so equal operands pass: SGE then gives 1 and SLT
        // gives 0. For 1 and 2 the difference is -1, and the results are 0 and 1.
        sExp.Emit(UFOP_ADD, TempDest(uScratchTemp, eTemp, byMask),
                  {sA, Negated(psInputInst->asSrc[1])});
        sExp.EmitToDest(UFOP_CMP, {TempSrc(uScratchTemp, eTemp), HwConst(bLess ? HWC_ZERO : HWC_ONE),
                                   HwConst(bLess ? HWC_ONE : HWC_ZERO)});
        break;
    }
    case UFOP_SGN:
        ExpandSGN(sExp);
        break;
    case UFOP_SWAPC:
        ExpandSWAPC(sExp);
        break;
    case UFOP_FIRSTSETBIT: {
        /* The leading zeros of the reversed value are 32 for 0, where the lowest set bit is
         * all ones. */
        uint32_t uT = sExp.NewTemp(), uCount = sExp.NewTemp(), uZero = sExp.NewTemp();
        // Reversal turns the lowest set bit into the highest, so the count of zeros above it is
        // its position: 8 has bit 3 set, the reversed value has bit 28, and 3 zeros lie above.
        sExp.Emit(UFOP_BITREV, TempDest(uT, eTemp, byMask), {sA});
        sExp.Emit(UFOP_LASTSETBIT_D3D, TempDest(uCount, eTemp, byMask), {TempSrc(uT, eTemp)});
        sExp.Emit(UFOP_SETBEQ, TempDest(uZero, UF_REGFORMAT_U32, byMask),
                  {WithFormat(sA, UF_REGFORMAT_U32), Imm(0, UF_REGFORMAT_U32)});
        sExp.EmitToDest(UFOP_MOVCBIT, {TempSrc(uZero, UF_REGFORMAT_U32),
                                       Imm(0xFFFFFFFFu, UF_REGFORMAT_U32), TempSrc(uCount, eTemp)});
        break;
    }
    case UFOP_LASTSETBIT_S_D3D: {
        /* The comparison takes its signedness from its destination: a U32 one compared
         * unsigned, so no value was below 0 and negative values counted their own zeros. */
        uint32_t uT0 = sExp.NewTemp(), uT1 = sExp.NewTemp(), uT2 = sExp.NewTemp();
        sExp.Emit(UFOP_SETBLT, TempDest(uT0, UF_REGFORMAT_I32, byMask),
                  {WithFormat(sA, UF_REGFORMAT_I32), Imm(0, UF_REGFORMAT_I32)});
        // Inverting a negative value turns its leading ones into zeros, so the highest bit that
        // differs from the sign becomes the highest set bit: 0xFFFFFFF0 becomes 0xF. One unsigned
        // count then serves both signs.
        sExp.Emit(UFOP_NOT, TempDest(uT1, eTemp, byMask), {sA});
        sExp.Emit(UFOP_MOVCBIT, TempDest(uT2, eTemp, byMask),
                  {TempSrc(uT0, UF_REGFORMAT_I32), TempSrc(uT1, eTemp), sA});
        sExp.EmitToDest(UFOP_LASTSETBIT_D3D, {TempSrc(uT2, eTemp)});
        break;
    }
    case UFOP_BFI_GLSL:
        ExpandBFI(sExp);
        break;
    case UFOP_UBFE_GLSL:
    case UFOP_IBFE_GLSL:
        ExpandBFE(sExp, psInputInst->eOpCode == UFOP_IBFE_GLSL);
        break;
    case UFOP_MOVA_TRC: {
        uint32_t uT = sExp.NewTemp();
        // The temporary takes its format from the source, since the destination is an address
        // register. U8 becomes C10 by the same rule as in TempFormat.
        UF_REGFORMAT eFormat = sA.eFormat == UF_REGFORMAT_U8 ? UF_REGFORMAT_C10 : sA.eFormat;
        // The value is floored first, so the rounding of the address move has no fraction left to
        // act on: 2.7 gives 2, where rounding alone would give 3.
        sExp.Emit(UFOP_FLR, TempDest(uT, eFormat, byMask), {sA});
        sExp.EmitToDest(UFOP_MOVA_RNE, {TempSrc(uT, eFormat)});
        break;
    }
    case UFOP_EXPP:
        ExpandEXPP(sExp);
        break;
    case UFOP_UNPACKF32FXD: {
        UNIFLEX_INPUT_INST *psCopy = sExp.Copy();
        psCopy->sDest.eFormat = UF_REGFORMAT_F32;
        psCopy->asSrc[0].eFormat = UF_REGFORMAT_UNTYPED;
        break;
    }
    case UFOP_UNPACKF64:
        ExpandUnpackF64(psState, psProg, psInputInst, &psInputInst->sDest, &sA);
        break;
    case UFOP_PACKF64:
        break;
    case UFOP_REINTERP:
        ExpandReinterp(sExp);
        break;
    default:
        // The range test relies on the sample opcodes being contiguous in the enumeration. A
        // sample opcode placed outside it would be copied with its offset operand untouched.
        if (psInputInst->eOpCode >= UFOP_LD && psInputInst->eOpCode <= UFOP_LDC_MIN_LOD)
            ExpandSample(sExp);
        else
            sExp.Copy();
        break;
    }
}

UNIFLEX_REGISTER MakeInputRegister(UFREG_TYPE eType, uint32_t uNum, UF_REGFORMAT eFormat)
{
    UNIFLEX_REGISTER sReg;
    // Everything not set here is zero: no modifiers, a swizzle that reads X in every channel and a
    // mask that writes nothing. A caller that needs another swizzle or a real destination must set
    // it afterwards.
    memset(&sReg, 0, sizeof(sReg));
    sReg.eType = eType;
    sReg.uNum = uNum;
    sReg.eFormat = eFormat;
    return sReg;
}
