/*
 * Integer division by a constant: a multiplication by a precomputed reciprocal and shifts, and a
 * multiply-add for the remainder. The multiplier is the smallest one that gives the exact
 * quotient for every dividend of the width; when an unsigned divisor's needs one bit more than
 * the word, the dividend is incremented instead (floor(g x (n + 1) / 2^(N + f)) with
 * g = floor(2^(N + f) / d)). Signed divides of 8 to 32 bits use the signed multiplier; signed
 * 64-bit divides become unsigned divides of the magnitudes with sign fix-ups.
 *
 * Narrow values live in 32-bit registers whose upper bits mean nothing: the multiply-high shifts
 * the value to the top of the register first, and the other steps mask where it matters.
 *
 * A zero divisor is declined: the divide is left for the expansion, which gives the values every
 * other road gives for it.
 */
#include "opt/intdiv.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "frontend/int64emit.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

// Lowers one integer divide at a time into multiplies, shifts and adds placed in front of it, then
// removes and frees the divide. A divide entry point takes the used destinations off the
// instruction, gets its constants from ChooseMultiplier, emits the quotient, and derives the
// remainder as n - q x d or, for unsigned powers of two, with a mask. New instructions are
// positioned relative to the divide, so it has to stay in its block until FinishDivide. The signed
// 64-bit road emits an unsigned divide of magnitudes and passes that to the unsigned 64-bit road.
typedef unsigned __int128 U128;

namespace {

/* floor((2^uExp + uAdd) / uDivisor) for uExp up to 128 and a small uAdd. */
U128 DividePowerOfTwo(uint32_t uExp, U128 uAdd, uint64_t uDivisor)
{
    // The shift is defined only below 128. An exponent of 128 comes up for a 64-bit width with a
    // divisor above 2^63, whose uLog2 is 64.
    if (uExp < 128)
        return (((U128)1 << uExp) + uAdd) / uDivisor;
    /* 2^128 = (2^128 - 1) + 1 */
    const U128 uAllOnes = ~(U128)0;
    // Quotient and remainder of 2^128 - 1 are taken first, and the missing 1 joins uAdd in the
    // second division, so no intermediate sum needs a 129th bit.
    return uAllOnes / uDivisor + (uAllOnes % uDivisor + 1 + uAdd) / uDivisor;
}

} // namespace

// Works from two bounds, floor(2^(N+l) / d) and floor((2^(N+l) + 2^(N+l-p)) / d) with l = uLog2
// and p = uPrecision; a multiplier above the first and up to the second is exact. For d = 3 at 8
// bits the bounds are 341 and 342 with l = 2. One halving gives 170 and 171, the next would give
// 85 twice, so the result is m = 171 with a post shift of 1: 255 x 171 >> 8 = 170, and 170 >> 1 =
// 85. The divisor must not be zero, as it is divided by here.
INTDIV_MULTIPLIER ChooseMultiplier(uint64_t uDivisor, uint32_t uWidth, uint32_t uPrecision)
{
    uint32_t uLog2 = 0;
    // Stops at uWidth, so uLog2 can equal the width; callers have to check for that before
    // shifting a word by it.
    while (uLog2 < uWidth && ((U128)1 << uLog2) < uDivisor)
        uLog2++;
    U128 uMLow = DividePowerOfTwo(uWidth + uLog2, 0, uDivisor);
    U128 uMHigh =
        DividePowerOfTwo(uWidth + uLog2, (U128)1 << (uWidth + uLog2 - uPrecision), uDivisor);
    uint32_t uPostShift = uLog2;
    // Halving both bounds takes one bit off the multiplier and one off the shift. It is allowed
    // while the halves still differ, because equal bounds would leave no valid multiplier between
    // them.
    while (uMLow / 2 < uMHigh / 2 && uPostShift > 0) {
        uMLow /= 2;
        uMHigh /= 2;
        uPostShift--;
    }
    return INTDIV_MULTIPLIER{(uint64_t)uMHigh, (uint64_t)(uMHigh >> 64), uPostShift, uLog2};
}

// Rounds the reciprocal down and makes up for it by multiplying n + 1 in place of n. For d = 7 at
// 8 bits, f = 0 fails since 256 mod 7 = 4 is above 1, and f = 1 succeeds since 512 mod 7 = 1 is at
// most 2, giving g = 73. Then 73 x 256 >> 9 = 36 = floor(255 / 7), while n = 6 gives 511 >> 9 = 0.
bool ChooseIncrementMultiplier(uint64_t uDivisor, uint32_t uWidth, uint32_t *puShift, uint64_t *puG)
{
    for (uint32_t uShift = 0; uShift < 64 && ((U128)1 << uShift) <= uDivisor; uShift++) {
        const U128 uPower = (U128)1 << (uWidth + uShift);
        if (uPower % uDivisor > ((U128)1 << uShift))
            continue;
        const U128 uG = uPower / uDivisor;
        // A divisor of 1 ends here: g would be 2^uWidth, one bit too wide.
        if (uG >> uWidth != 0)
            return false;
        *puShift = uShift;
        *puG = (uint64_t)uG;
        return true;
    }
    // Some divisors have no such f: for 25 at 8 bits the remainders 6, 12, 24, 23 and 21 exceed 1,
    // 2, 4, 8 and 16. The callers in this file ask only after ChooseMultiplier returned uWidth + 1
    // bits; rounding up has then failed at f = floor(log2 d), which forces the remainder there
    // below 2^f, so the search succeeds.
    return false;
}

/* ---- Wide integer builders ---- */

INST *EmitShr64ByConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                          INST *psBefore, const ARG *psDestLow, const ARG *psDestHigh,
                          const ARG *psSrcLow, const ARG *psSrcHigh, uint32_t uShift)
{
    QLU_ASSERT(psState, uShift < 64);
    const uint32_t WORD_BITS = 32;
    // The low result comes from the high source word alone. A shift of 40 clears the high word and
    // shifts the old high word right by 8.
    if (uShift >= WORD_BITS) {
        const ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        const ARG sAmount = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uShift - WORD_BITS);
        // The high destination is written before the high source is read, here and in the general
        // case below, which is why the two must be different registers.
        EmitInst1Src(psState, psBlock, psModel, psBefore, IIMOV32, psDestHigh, &sZero);
        return EmitInst2Src(psState, psBlock, psModel, psBefore, ISHR, psDestLow, psSrcHigh,
                            &sAmount);
    }
    // Handled apart because the general case would rotate by 32 - 0 = 32, outside the 0 to 31
    // range of a word rotate.
    if (uShift == 0) {
        EmitInst1Src(psState, psBlock, psModel, psBefore, IMOV, psDestLow, psSrcLow);
        return EmitInst1Src(psState, psBlock, psModel, psBefore, IMOV, psDestHigh, psSrcHigh);
    }
    /* The low word's upper bits and the high word's lower bits, put together and rotated right
     * into place. */
    const uint32_t uLowBits = (1u << uShift) - 1;
    const ARG sAmount = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uShift);
    const ARG sUpperMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, ~uLowBits);
    const ARG sLowerMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uLowBits);
    const ARG sRotate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, WORD_BITS - uShift);
    // With uShift = 4, T1 keeps bits 4 to 31 of the low word and T2 bits 0 to 3 of the high word.
    // Rotating their union left by 28 moves the first group to bits 0 to 27 and the second to bits
    // 28 to 31.
    const ARG sT1 = MakeNewTempArg(psState), sT2 = MakeNewTempArg(psState),
              sT3 = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, psModel, psBefore, ISHR, psDestHigh, psSrcHigh, &sAmount);
    EmitInst2Src(psState, psBlock, psModel, psBefore, IAND, &sT1, &sUpperMask, psSrcLow);
    EmitInst2Src(psState, psBlock, psModel, psBefore, IAND, &sT2, &sLowerMask, psSrcHigh);
    EmitInst2Src(psState, psBlock, psModel, psBefore, IOR, &sT3, &sT1, &sT2);
    return EmitInst2Src(psState, psBlock, psModel, psBefore, IROL32, psDestLow, &sT3, &sRotate);
}

// The sum cannot overflow its two words: (2^32 - 1)^2 + (2^32 - 1) is below 2^64. The multiword
// products further down depend on this when they feed one step's word into the next as the addend.
INST *EmitMad32Wide(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                    INST *psBefore, const ARG *psDestLow, const ARG *psDestHigh, const ARG *psA,
                    const ARG *psB, const ARG *psC)
{
    // Built without a destination, then widened to two: destination 0 is the low word and
    // destination 1 the high word.
    INST *psMad = EmitInst3Src(psState, psBlock, psModel, psBefore, IUMAD32, NULL, psA, psB, psC);
    SetDestCount(psState, psMad, 2);
    if (psDestLow != NULL)
        SetDestFromArg(psState, psMad, 0, psDestLow);
    else
        SetDestUnused(psState, psMad, 0);
    if (psDestHigh != NULL)
        SetDestFromArg(psState, psMad, 1, psDestHigh);
    else
        SetDestUnused(psState, psMad, 1);
    return psMad;
}

// Shifting x left by 32 - uWidth scales the product by the same power of two, so the high word of
// the 32-bit multiply is floor(x x m / 2^uWidth). For 8 bits, (x x 2^24 x m) >> 32 = (x x m) >> 8.
// The shift also pushes out the meaningless upper bits, so callers need not mask x. In the signed
// case uM is read as a signed 32-bit value.
INST *EmitMulHiByConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                          INST *psBefore, const ARG *psDest, const ARG *psX, uint32_t uM,
                          uint32_t uWidth, bool bSigned)
{
    const uint32_t WORD_BITS = 32;
    ARG sX = *psX;
    if (uWidth != WORD_BITS) {
        /* The value's sign bit becomes the register's. */
        const ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, WORD_BITS - uWidth);
        sX = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, psModel, psBefore, ISHL, &sX, psX, &sShift);
    }
    const ARG sM = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uM);
    return EmitMulHighInst(psState, psBlock, psModel, psBefore, bSigned, psDest, &sX, &sM);
}

/* ---- The divides ---- */

namespace {

const uint32_t WORD_BITS = 32;

/* The opcodes of one width. */
struct WIDTH_OPS {
    // The logical right shift, the masks and the plain moves are the same 32-bit opcodes for all
    // three widths, so they have no field here.
    uint32_t uWidth;
    uint32_t eUnsignedDivide, eUnsignedMad;
    uint32_t eSignedDivide, eArithShift, eSignedSelect, eSignedMad, eSignedAdd;
};
const WIDTH_OPS g_asWidthOps[] = {
    {8, IUDIV8, IUMAD8, IIDIV8, IASR8, IMOVC_I8, IIMAD8, IIADD8},
    {16, IUDIV16, IUMAD16, IIDIV16, IASR16, IMOVC_I16, IIMAD16, IIADD16},
    {32, IUDIV32, IUMAD32, IIDIV32, IASR, IMOVC_I32, IIMAD32, IIADD32},
};

// Doubles as a check of the caller: an opcode that does not match the requested signedness, or a
// 64-bit divide, finds no row and aborts.
const WIDTH_OPS *WidthOpsOf(COMPILER_STATE *psState, uint32_t eOpcode, bool bSigned)
{
    for (const WIDTH_OPS &sOps : g_asWidthOps)
        if ((bSigned ? sOps.eSignedDivide : sOps.eUnsignedDivide) == eOpcode)
            return &sOps;
    QLU_ABORT(psState, UF_ERR_INTERNAL, "a divide opcode of 8, 16 or 32 bits");
}

// The test avoids an undefined shift by 32. LowMask(0) is 0, which makes the remainder of a divide
// by 1 come out as 0.
uint32_t LowMask(uint32_t uBits)
{
    return uBits >= WORD_BITS ? 0xFFFFFFFFu : (1u << uBits) - 1;
}

/* Emits before the divide, with its source position, into a new temporary. */
struct DivideEmitter {
    COMPILER_STATE *psState;
    // Insertion point and source of the position. It must still be in its block when a method is
    // called, so FinishDivide comes after the last use of the emitter.
    INST *psDivide;

    ARG Imm(uint32_t uValue) const { return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue); }
    INST *Op1(uint32_t eOpcode, const ARG &sDest, const ARG &sA) const
    {
        return EmitInst1Src(psState, psDivide->psBlock, psDivide, psDivide, eOpcode, &sDest, &sA);
    }
    // Returns the fresh temporary that holds the result, whereas Op2To writes to a register the
    // caller chose.
    ARG Op2(uint32_t eOpcode, const ARG &sA, const ARG &sB) const
    {
        ARG sDest = MakeNewTempArg(psState);
        EmitInst2Src(psState, psDivide->psBlock, psDivide, psDivide, eOpcode, &sDest, &sA, &sB);
        return sDest;
    }
    INST *Op2To(uint32_t eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB) const
    {
        return EmitInst2Src(psState, psDivide->psBlock, psDivide, psDivide, eOpcode, &sDest, &sA,
                            &sB);
    }
    /* sDest = -sQ x sD + sN */
    void MulSub(uint32_t eMad, const ARG &sDest, const ARG &sQ, const ARG &sD, const ARG &sN) const
    {
        INST *psMad = EmitInst3Src(psState, psDivide->psBlock, psDivide, psDivide, eMad, &sDest,
                                   &sQ, &sD, &sN);
        // Negating the first factor turns the multiply-add into n - q x d in one instruction.
        SetSourceNegate(psState, psMad, 0, true);
    }
    ARG MulHi(const ARG &sX, uint32_t uM, uint32_t uWidth, bool bSigned) const
    {
        ARG sDest = MakeNewTempArg(psState);
        EmitMulHiByConstant(psState, psDivide->psBlock, psDivide, psDivide, &sDest, &sX, uM, uWidth,
                            bSigned);
        return sDest;
    }
};

/* The saved destination, or a new temporary when it is not used. */
ARG DestOrTemp(COMPILER_STATE *psState, const INTDIV_DESTS *psDests, uint32_t uDest)
{
    return psDests->abUsed[uDest] ? psDests->asDest[uDest] : MakeNewTempArg(psState);
}

bool NoPredicate(COMPILER_STATE *, const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

// The order matters: FinishDivideDests still reads the predicate and old values from the divide,
// which is freed right after.
void FinishDivide(COMPILER_STATE *psState, INST *psDivide, INTDIV_DESTS *psDests)
{
    FinishDivideDests(psState, psDivide, psDests);
    RemoveAndFreeInst(psState, psDivide);
}

/* Takes the results off a divide of 8 to 32 bits; false, with the divide gone, when neither is
 * used. */
bool TakeResults(COMPILER_STATE *psState, INST *psDivide, INTDIV_DESTS *psDests)
{
    SaveDivideDests(psState, psDivide, psDests);
    if (psDests->abUsed[0] || psDests->abUsed[1])
        return true;
    FinishDivide(psState, psDivide, psDests);
    return false;
}

} // namespace

void DivideByConstantUnsigned(COMPILER_STATE *psState, INST *psDivideInst, uint32_t uDivisor)
{
    const WIDTH_OPS *psOps = WidthOpsOf(psState, psDivideInst->eOpcode, false);
    // Returns before TakeResults, so a declined divide keeps its destinations untouched.
    if (uDivisor == 0)
        return;
    const uint32_t uWidth = psOps->uWidth;
    const DivideEmitter e{psState, psDivideInst};
    // Copied because the operand is needed after the destinations have been taken and up to the
    // last emitted instruction.
    const ARG sN = psDivideInst->asArg[0];
    INTDIV_DESTS sDests;
    if (!TakeResults(psState, psDivideInst, &sDests))
        return;
    const bool bQuotient = sDests.abUsed[0], bRemainder = sDests.abUsed[1];
    const INTDIV_MULTIPLIER sM = ChooseMultiplier(uDivisor, uWidth, uWidth);

    // The width test comes first because uLog2 is 32 for a 32-bit divisor above 2^31, and 1u << 32
    // is undefined. For d = 8 the quotient is n >> 3 and the remainder n & 7; d = 1 gives a shift
    // of 0 and a mask of 0.
    if (sM.uLog2 < uWidth && uDivisor == 1u << sM.uLog2) {
        if (bQuotient) {
            // A narrow dividend is masked so that the logical shift does not bring meaningless
            // upper bits down into the quotient. The remainder needs no such step, its own mask
            // being narrower than the value.
            const ARG sX = uWidth == WORD_BITS ? sN : e.Op2(IAND, sN, e.Imm(LowMask(uWidth)));
            e.Op2To(ISHR, sDests.asDest[0], sX, e.Imm(sM.uLog2));
        }
        if (bRemainder)
            e.Op2To(IAND, sDests.asDest[1], sN, e.Imm(LowMask(sM.uLog2)));
        FinishDivide(psState, psDivideInst, &sDests);
        return;
    }

    // The remainder is computed from the quotient, so a register is needed for it even when the
    // quotient itself is unused.
    const ARG sQ = DestOrTemp(psState, &sDests, 0);
    // The multiplier fits the word, so the high part of one multiply and the post shift suffice.
    if (sM.uMHigh == 0 && sM.uMLow >> uWidth == 0) {
        const ARG sT = e.MulHi(sN, (uint32_t)sM.uMLow, uWidth, false);
        if (sM.uPostShift != 0)
            e.Op2To(ISHR, sQ, sT, e.Imm(sM.uPostShift));
        else
            e.Op1(IMOV, sQ, sT);
    } else {
        uint32_t uShift = 0;
        uint64_t uG = 0;
        const bool bFound = ChooseIncrementMultiplier(uDivisor, uWidth, &uShift, &uG);
        QLU_ASSERT(psState, bFound);
        const ARG sG = e.Imm((uint32_t)uG);
        // g x n + g equals g x (n + 1) without forming n + 1, which would wrap to 0 for n =
        // 0xFFFFFFFF. The high word of the two-word result already is the shift by 32, leaving
        // uShift to do.
        if (uWidth == WORD_BITS) {
            const ARG sT = MakeNewTempArg(psState);
            EmitMad32Wide(psState, psDivideInst->psBlock, psDivideInst, psDivideInst, NULL, &sT,
                          &sG, &sN, &sG);
            e.Op2To(ISHR, sQ, sT, e.Imm(uShift));
        } else {
            // For narrow widths the whole product fits one register, at most 65535 x 65536 for 16
            // bits, so the low word of the multiply-add is enough and a single shift by uWidth +
            // uShift finishes. This holds only with the upper bits of n cleared first.
            const ARG sX = e.Op2(IAND, sN, e.Imm(LowMask(uWidth)));
            ARG sT = MakeNewTempArg(psState);
            EmitInst3Src(psState, psDivideInst->psBlock, psDivideInst, psDivideInst, IUMAD32, &sT,
                         &sG, &sX, &sG);
            if (uWidth == 8)
                sT = e.Op2(IAND, sT, e.Imm(0xFFFF));
            e.Op2To(ISHR, sQ, sT, e.Imm(uWidth + uShift));
        }
    }
    if (bRemainder)
        e.MulSub(psOps->eUnsignedMad, sDests.asDest[1], sQ, e.Imm(uDivisor), sN);
    FinishDivide(psState, psDivideInst, &sDests);
}

void DivideByConstantSigned(COMPILER_STATE *psState, INST *psDivideInst, int32_t iDivisor)
{
    const WIDTH_OPS *psOps = WidthOpsOf(psState, psDivideInst->eOpcode, true);
    if (iDivisor == 0)
        return;
    const uint32_t uWidth = psOps->uWidth;
    const DivideEmitter e{psState, psDivideInst};
    const ARG sN = psDivideInst->asArg[0];
    INTDIV_DESTS sDests;
    if (!TakeResults(psState, psDivideInst, &sDests))
        return;
    // Negating in unsigned arithmetic also covers the most negative divisor, whose magnitude
    // 0x80000000 has no int32_t form.
    const uint32_t uA = iDivisor < 0 ? 0u - (uint32_t)iDivisor : (uint32_t)iDivisor;

    /* T: the quotient of n by |d|, rounded towards zero. */
    ARG sT = MakeNewTempArg(psState);
    if (uA == 1) {
        e.Op1(IMOV, sT, sN);
    } else {
        // One bit less of precision than the width, since a signed dividend spends one bit on its
        // sign. That keeps the multiplier within uWidth bits, so the increment method is not
        // needed here.
        const INTDIV_MULTIPLIER sM = ChooseMultiplier(uA, uWidth, uWidth - 1);
        // uA is at least 2 and at most 2^31 here, so uLog2 lies between 1 and 31: neither this
        // shift nor the uLog2 - 1 below goes out of range. For n = -7 and d = 4 at 8 bits: -7 >> 1
        // = -4, or 0xFC; 0xFC >> 6 = 3; -7 + 3 = -4; -4 >> 2 = -1. A non-negative n gets 0 added
        // instead.
        if (uA == 1u << sM.uLog2) {
            /* A negative n gets |d| - 1 added first, so that the shift rounds towards zero. */
            ARG sT1 = e.Op2(psOps->eArithShift, sN, e.Imm(sM.uLog2 - 1));
            // The logical shift that follows works on the full register, so bits above the width
            // would otherwise end up in the correction.
            if (uWidth < WORD_BITS)
                sT1 = e.Op2(IAND, sT1, e.Imm(LowMask(uWidth)));
            const ARG sT2 = e.Op2(ISHR, sT1, e.Imm(uWidth - sM.uLog2));
            const ARG sT3 = e.Op2(psOps->eSignedAdd, sN, sT2);
            e.Op2To(psOps->eArithShift, sT, sT3, e.Imm(sM.uLog2));
        } else {
            const uint64_t uSignBit = (uint64_t)1 << (uWidth - 1);
            ARG sProduct;
            // Below 2^(N-1) the multiplier is positive as a signed constant and can be used
            // directly. For d = 3 at 8 bits m = 86 with no post shift, and n = 7 gives 602 >> 8 =
            // 2.
            if (sM.uMLow < uSignBit) {
                sProduct = e.MulHi(sN, (uint32_t)sM.uMLow, uWidth, true);
            } else {
                /* m - 2^N as a negative multiplier, the n x 2^N put back by an add. */
                const ARG sHigh =
                    e.MulHi(sN, (uint32_t)(sM.uMLow - ((uint64_t)1 << uWidth)), uWidth, true);
                // For d = 7 at 8 bits m = 147 becomes -109 with a post shift of 2. With n = 100
                // the high part is floor(-10900 / 256) = -43, adding n gives 57, and 57 >> 2 = 14.
                // The add stays in range because the two terms have opposite signs.
                sProduct = e.Op2(psOps->eSignedAdd, sHigh, sN);
            }
            const ARG sU = sM.uPostShift != 0
                               ? e.Op2(psOps->eArithShift, sProduct, e.Imm(sM.uPostShift))
                               : sProduct;
            /* The estimate rounds down: a negative one is one short. */
            const ARG sS = e.Op2(psOps->eSignedAdd, sU, e.Imm(1));
            // Picks U where U + 1 is positive, that is where U is 0 or more, and U + 1 otherwise.
            // For n = -100 and d = 7 the estimate is -15 and the result -14.
            EmitTestInst(psState, psDivideInst->psBlock, psDivideInst, psDivideInst,
                         psOps->eSignedSelect, &sT, &sS, &sU, &sS, TEST_TYPE_GT);
        }
    }
    ARG sTSigned = sT;
    // The work so far used |d|, so a negative divisor flips the sign of the quotient.
    if (iDivisor < 0) {
        sTSigned = MakeNewTempArg(psState);
        INST *psNeg = e.Op1(IIMOV32, sTSigned, sT);
        SetSourceNegate(psState, psNeg, 0, true);
    }
    if (sDests.abUsed[0])
        e.Op1(IMOV, sDests.asDest[0], sTSigned);
    // Uses the signed quotient with the signed divisor, which gives the remainder the sign of n:
    // for -7 divided by -4 the quotient is 1 and the remainder -7 + 4 = -3.
    if (sDests.abUsed[1])
        e.MulSub(psOps->eSignedMad, sDests.asDest[1], sTSigned, e.Imm((uint32_t)iDivisor), sN);
    FinishDivide(psState, psDivideInst, &sDests);
}

void Divide64ByConstantUnsigned(COMPILER_STATE *psState, INST *psDivideInst, uint64_t u64Divisor)
{
    QLU_ASSERT(psState, psDivideInst->eOpcode == IUDIV64);
    if (u64Divisor == 0)
        return;
    const DivideEmitter e{psState, psDivideInst};
    CODEBLOCK *psBlock = psDivideInst->psBlock;
    const ARG asN[2] = {psDivideInst->asArg[0], psDivideInst->asArg[1]};
    INTDIV_DESTS sDests;
    SaveDivideDests(psState, psDivideInst, &sDests);
    // Destinations 0 and 1 are the quotient pair, 2 and 3 the remainder pair. Using one word of a
    // pair is enough to have the whole pair computed, with a temporary standing in for the unused
    // word.
    const bool bQuotient = sDests.abUsed[0] || sDests.abUsed[1];
    const bool bRemainder = sDests.abUsed[2] || sDests.abUsed[3];
    if (!bQuotient && !bRemainder) {
        FinishDivide(psState, psDivideInst, &sDests);
        return;
    }
    const ARG asQ[2] = {DestOrTemp(psState, &sDests, 0), DestOrTemp(psState, &sDests, 1)};
    const ARG asR[2] = {DestOrTemp(psState, &sDests, 2), DestOrTemp(psState, &sDests, 3)};
    const ARG asD[2] = {e.Imm((uint32_t)u64Divisor), e.Imm((uint32_t)(u64Divisor >> 32))};
    const INTDIV_MULTIPLIER sM = ChooseMultiplier(u64Divisor, 64, 64);

    // uLog2 is 64 for a divisor above 2^63, so it is tested before the shift. For d = 2^40 the
    // remainder masks are 0xFFFFFFFF for the low word and 0xFF for the high word.
    if (sM.uLog2 < 64 && u64Divisor == (uint64_t)1 << sM.uLog2) {
        EmitShr64ByConstant(psState, psBlock, psDivideInst, psDivideInst, &asQ[0], &asQ[1], &asN[0],
                            &asN[1], sM.uLog2);
        const uint64_t uMask = u64Divisor - 1;
        e.Op2To(IAND, asR[0], asN[0], e.Imm((uint32_t)uMask));
        e.Op2To(IAND, asR[1], asN[1], e.Imm((uint32_t)(uMask >> 32)));
        FinishDivide(psState, psDivideInst, &sDests);
        return;
    }

    // The high 64 bits of the product, before the final shift. Both branches below fill this pair
    // and set uShift.
    const ARG asF[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    uint32_t uShift;
    if (sM.uMHigh == 0) {
        /* The high 64 bits of the 128-bit m x n, from the four word products. */
        const ARG sMLo = e.Imm((uint32_t)sM.uMLow), sMHi = e.Imm((uint32_t)(sM.uMLow >> 32));
        // Schoolbook multiplication in words: A1 is the high word of mLo x nLo, B = mLo x nHi +
        // A1, C = mHi x nLo + low(B), and E = mHi x nHi + high(B). The low word of C belongs to
        // the lower half of the product and is dropped; its high word is the carry into E.
        const ARG sA1 = MakeNewTempArg(psState);
        EmitMulHighInst(psState, psBlock, psDivideInst, psDivideInst, false, &sA1, &sMLo, &asN[0]);
        const ARG asB[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        const ARG asC[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        const ARG asE[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, &asB[0], &asB[1], &sMLo,
                      &asN[1], &sA1);
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, NULL, &asC[1], &sMHi, &asN[0],
                      &asB[0]);
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, &asE[0], &asE[1], &sMHi,
                      &asN[1], &asB[1]);
        // No carry is lost, since the sum is the upper half of a product that fits 128 bits.
        InsertADD6432Inst(psState, psBlock, psDivideInst, asF, &asC[1], asE, false);
        uShift = sM.uPostShift;
    } else {
        uint64_t uG = 0;
        const bool bFound = ChooseIncrementMultiplier(u64Divisor, 64, &uShift, &uG);
        QLU_ASSERT(psState, bFound);
        /* floor((g x n + g) / 2^64): g_lo rides along in the first multiply-add, g_hi is added
         * to the middle word at the end, carrying into the high half. */
        const uint32_t uGHigh = (uint32_t)(uG >> 32);
        const ARG sGLo = e.Imm((uint32_t)uG), sGHi = e.Imm(uGHigh);
        const ARG asA[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        const ARG asB[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        const ARG asC[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        const ARG asD2[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        // Only the high word is kept: the low word of n_lo x g_lo + g_lo is final and lies below
        // the half wanted.
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, NULL, &asA[1], &asN[0], &sGLo,
                      &sGLo);
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, &asB[0], &asB[1], &asN[0],
                      &sGHi, &asA[1]);
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, &asC[0], &asC[1], &asN[1],
                      &sGLo, &asB[0]);
        EmitMad32Wide(psState, psBlock, psDivideInst, psDivideInst, &asD2[0], &asD2[1], &asN[1],
                      &sGHi, &asB[1]);
        const ARG asE[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        // Unlike in the other branch, the low word of C is still needed, because adding g_hi to it
        // may carry.
        InsertADD6432Inst(psState, psBlock, psDivideInst, asE, &asC[1], asD2, false);
        const ARG sCarry = MakeNewTempArg(psState);
        // The sum low(C) + g_hi overflows exactly when low(C) exceeds 0xFFFFFFFF - g_hi, so the
        // carry comes from a comparison without doing the add. For d = 7, g_hi is 0x92492492 and
        // the limit 0x6DB6DB6D: a low word of 0x6DB6DB6E carries.
        const ARG sOne = e.Imm(1), sZero = e.Imm(0), sRoom = e.Imm(0xFFFFFFFFu - uGHigh);
        INST *psCarry = EmitInst4Src(psState, psBlock, psDivideInst, psDivideInst, IMOVC_U32,
                                     &sCarry, &asC[0], &sRoom, &sOne, &sZero);
        SetInstTestType(psState, psCarry, TEST_TYPE_GT);
        InsertADD6432Inst(psState, psBlock, psDivideInst, asF, &sCarry, asE, false);
    }
    // asF holds fresh temporaries, which meets the builder's rule that the high destination
    // differs from the high source.
    EmitShr64ByConstant(psState, psBlock, psDivideInst, psDivideInst, &asQ[0], &asQ[1], &asF[0],
                        &asF[1], uShift);
    if (bRemainder) {
        const ARG asP[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        // The product and the difference are taken modulo 2^64, which is exact here since q x d is
        // at most n.
        EmitMul64(psState, psBlock, psDivideInst, asP, asQ, asD);
        EmitSub64(psState, psBlock, psDivideInst, asR, asN, asP);
    }
    FinishDivide(psState, psDivideInst, &sDests);
}

void Divide64ByConstantSigned(COMPILER_STATE *psState, INST *psDivideInst, int64_t i64Divisor)
{
    QLU_ASSERT(psState, psDivideInst->eOpcode == ISDIV64);
    if (i64Divisor == 0)
        return;
    // The sign fix-ups below are predicated instructions with predicates of their own, leaving no
    // room for a predicate on the divide.
    QLU_ASSERT(psState, NoPredicate(psState, psDivideInst));
    QLU_ASSERT(psState, psDivideInst->uDestCount <= 4);
    const DivideEmitter e{psState, psDivideInst};
    CODEBLOCK *psBlock = psDivideInst->psBlock;
    const ARG asN[2] = {psDivideInst->asArg[0], psDivideInst->asArg[1]};
    // The subtraction is unsigned, so the most negative divisor gives 2^63 without overflow.
    const uint64_t uAbsDivisor = i64Divisor < 0 ? 0 - (uint64_t)i64Divisor : (uint64_t)i64Divisor;
    INTDIV_DESTS sDests;
    SaveDivideDests(psState, psDivideInst, &sDests);

    /* |n| */
    const ARG asAbsN[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    const ARG asAbsSrc[4] = {asN[0], asN[1], e.Imm(0), e.Imm(0)};
    SOURCE_MODIFIER asAbs[4] = {};
    asAbs[0].bAbsolute = 1;
    INST *psAbs = EmitInt64ArithInst(psState, psBlock, IADD64, asAbsN, asAbsSrc, 4, asAbs);
    // EmitInt64ArithInst takes no insertion point, so the instruction is taken out of the block
    // and put back in front of the divide. The negations below are moved the same way.
    RemoveInstFromBlock(psState, psBlock, psAbs);
    InsertInstBefore(psState, psBlock, psAbs, psDivideInst);

    INST *psUnsigned = AllocInst(psState, psDivideInst);
    // The unsigned divide has all four destinations as new temporaries, apart from the original
    // ones, because the fix-ups need the plain magnitudes as inputs.
    SetOpcodeAndDestCount(psState, psUnsigned, IUDIV64, 4);
    ARG asUnsigned[4];
    for (uint32_t uDest = 0; uDest < 4; uDest++) {
        asUnsigned[uDest] = MakeNewTempArg(psState);
        SetDestFromArg(psState, psUnsigned, uDest, &asUnsigned[uDest]);
    }
    SetSrcFromArg(psState, psUnsigned, 0, &asAbsN[0]);
    SetSrcFromArg(psState, psUnsigned, 1, &asAbsN[1]);
    SetSrc(psState, psUnsigned, 2, QLU_REGTYPE_IMMEDIATE, (uint32_t)uAbsDivisor);
    SetSrc(psState, psUnsigned, 3, QLU_REGTYPE_IMMEDIATE, (uint32_t)(uAbsDivisor >> 32));
    InsertInstBefore(psState, psBlock, psUnsigned, psDivideInst);

    /* The quotient is negative where the signs differ, the remainder where n is. */
    for (uint32_t uPair = 0; uPair < 2; uPair++) {
        const uint32_t uFirst = 2 * uPair;
        if (!sDests.abUsed[uFirst] && !sDests.abUsed[uFirst + 1])
            continue;
        // The sign of n is read from its high word. A positive divisor negates the quotient for n
        // < 0, a negative one for n >= 0; the remainder goes by n < 0 alone. So -7 / 2 gives -3
        // and -1, 7 / -2 gives -3 and 1, and -7 / -2 gives 3 and -1, all from the magnitudes 3 and
        // 1.
        const bool bNegateOnNonNegative = uPair == 0 && i64Divisor < 0;
        ARG sPred;
        const ARG sZero = e.Imm(0);
        EmitTestToNewPredicate(psState, psBlock, psDivideInst, psDivideInst, &sPred, IICOMP32,
                               bNegateOnNonNegative ? TEST_TYPE_GE : TEST_TYPE_LT, &asN[1], &sZero);
        const ARG asResult[2] = {DestOrTemp(psState, &sDests, uFirst),
                                 DestOrTemp(psState, &sDests, uFirst + 1)};
        const ARG asSrc[4] = {asUnsigned[uFirst], asUnsigned[uFirst + 1], e.Imm(0), e.Imm(0)};
        SOURCE_MODIFIER asNeg[4] = {};
        asNeg[0].bNegate = 1;
        INST *psNeg = EmitInt64ArithInst(psState, psBlock, IADD64, asResult, asSrc, 4, asNeg);
        RemoveInstFromBlock(psState, psBlock, psNeg);
        InsertInstBefore(psState, psBlock, psNeg, psDivideInst);
        // Where the predicate is false the negation does not write, and the old values set below
        // supply the unnegated magnitude as the result.
        SetInstPredicate(psState, psNeg, &sPred, false);
        SetOldDest(psState, psNeg, 0, &asUnsigned[uFirst]);
        SetOldDest(psState, psNeg, 1, &asUnsigned[uFirst + 1]);
    }
    FinishDivide(psState, psDivideInst, &sDests);
    // The temporary unsigned divide is lowered here and does not outlive this call: its divisor is
    // nonzero, so it is not declined.
    Divide64ByConstantUnsigned(psState, psUnsigned, uAbsDivisor);
}
