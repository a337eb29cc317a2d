/*
 * Integer division: divides by constants (reciprocal multiplications and remainder tests) and
 * the expansion of the divides left, each run on dividends against host arithmetic through the
 * evaluator. Every case is one function holding one divide; a failing case prints its program.
 */
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir_fixture.h"
#include "opt/arithsimp.h"
#include "opt/intdiv.h"
#include "opt/intsimp.h"
#include "opt/regpack.h"

namespace {

// The divide opcodes that must be gone after lowering. A new divide opcode belongs here and in
// WidthOf, or the checks for leftover divides will not look for it.
const uint32_t g_aeDivideOpcodes[] = {IUDIV8,  IIDIV8,  IUDIV16, IIDIV16,
                                      IUDIV32, IIDIV32, IUDIV64, ISDIV64};

struct Width {
    uint32_t uBits;
    bool bSigned;
};
// ISDIV64 has no case of its own and is served by the default, so an opcode that is not a divide
// would also be taken for a signed 64-bit one.
Width WidthOf(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IUDIV8:
        return {8, false};
    case IIDIV8:
        return {8, true};
    case IUDIV16:
        return {16, false};
    case IIDIV16:
        return {16, true};
    case IUDIV32:
        return {32, false};
    case IIDIV32:
        return {32, true};
    case IUDIV64:
        return {64, false};
    default:
        return {64, true};
    }
}

// A shift by the full width of the type is undefined in C++, so 64 bits is answered apart.
uint64_t Mask(uint32_t uBits)
{
    return uBits >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << uBits) - 1;
}
// Moves the sign bit of the narrow value to bit 63 and shifts back arithmetically. For 8 bits 0xFD
// becomes -3; bits above the width are pushed out and do not matter.
int64_t SignExtend(uint64_t u, uint32_t uBits)
{
    return uBits >= 64 ? (int64_t)u : (int64_t)(u << (64 - uBits)) >> (64 - uBits);
}

/* What a divide gives: host arithmetic, with the values for a zero divisor that the constant
 * folds give (the type's largest value for 8 to 32 bits unsigned and 8 and 16 bits signed,
 * 0x7FFFFFFF or 0x80000001 by the dividend's sign for 32 bits signed, all ones or (1, 0) for 64
 * bits). A quotient that does not fit the type wraps, unless bSaturating (the narrow expansion
 * packs its float quotient, which saturates). */
void Reference(uint32_t eOpcode, uint64_t uN, uint64_t uD, bool bSaturating, uint64_t *puQ,
               uint64_t *puR)
{
    const Width w = WidthOf(eOpcode);
    const uint64_t uMask = Mask(w.uBits);
    // Callers pass whole 32-bit patterns even for 8-bit divides, so the bits above the width are
    // dropped first, as the narrow divide ignores them too.
    uN &= uMask;
    uD &= uMask;
    // Quotient and remainder get the same value here. For a signed 64-bit divide of a negative
    // dividend that value is 1, which the caller splits into the words (1, 0).
    if (uD == 0) {
        const int64_t iN = SignExtend(uN, w.uBits);
        if (w.uBits == 64)
            *puQ = *puR = w.bSigned && iN < 0 ? 1 : ~(uint64_t)0;
        else if (w.bSigned && w.uBits == 32)
            *puQ = *puR = iN < 0 ? 0x80000001u : 0x7FFFFFFFu;
        else
            *puQ = *puR = w.bSigned ? uMask >> 1 : uMask;
        return;
    }
    // Both operands are already masked, so plain 64-bit unsigned arithmetic gives results that fit
    // the width without another mask.
    if (!w.bSigned) {
        *puQ = uN / uD;
        *puR = uN % uD;
        return;
    }
    const int64_t iN = SignExtend(uN, w.uBits), iD = SignExtend(uD, w.uBits);
    const int64_t iMin = w.uBits == 64 ? INT64_MIN : -((int64_t)1 << (w.uBits - 1));
    // The one signed quotient that does not fit. For 64 bits the host division itself would be
    // undefined, so it must not reach the code below. At 8 bits, -128 by -1 wraps to 0x80 with
    // remainder 0; saturated, the quotient is 127 and the remainder -128 + 127 = -1, which is
    // 0xFF.
    if (iN == iMin && iD == -1) {
        *puQ = bSaturating ? uMask >> 1 : (uint64_t)iMin & uMask;
        *puR = bSaturating ? uMask : 0;
        return;
    }
    *puQ = (uint64_t)(iN / iD) & uMask;
    *puR = (uint64_t)(iN % iD) & uMask;
}

// Builds a function around one divide, lowers it and compares evaluated results with Reference. A
// check goes through Build, Lower, Eval for each dividend and then Drop, so one lowered program
// serves a whole list of dividends.
class IntDivTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] { psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; });
    }

    /* A function whose entry block holds one divide. A source with a value in abConst is an
     * immediate, the others temporaries; uUsedMask chooses the destinations written. */
    struct Program {
        // Keeps copies of the operands beside the instruction, because the evaluator is driven by
        // temporary numbers after the divide itself has been rewritten. The tests use psDivide up
        // to the lowering and not after it.
        FUNC *psFunc = nullptr;
        INST *psDivide = nullptr;
        uint32_t uSrcCount = 0, uDestCount = 0;
        ARG asSrc[4]{}, asDest[4]{};
        bool abUsed[4]{};
    };
    Program Build(uint32_t eOpcode, const bool *abConst, const uint64_t *auConst,
                  uint32_t uUsedMask, CODEBLOCK **ppsBlock = nullptr)
    {
        Program p;
        // A 64-bit divide works on pairs of words, low word first: the sources are dividend and
        // then divisor, the destinations quotient and then remainder. Narrower divides have one
        // source and one destination for each.
        const bool bWide = WidthOf(eOpcode).uBits == 64;
        p.uSrcCount = p.uDestCount = bWide ? 4 : 2;
        Do([&] {
            p.psFunc = AllocFunction(psState, "divide");
            p.psFunc->eProgram = PROGRAM_MAIN;
            CODEBLOCK *psEntry = AllocateBlock(psState, &p.psFunc->sCfg);
            CODEBLOCK *psExit = p.psFunc->sCfg.psExit;
            // The entry block leads straight to the exit block that the function already has,
            // which gives the evaluator a complete path to run and the expansion a successor to
            // keep when it splits the entry.
            p.psFunc->sCfg.psEntry = psEntry;
            SetBlockUncond(psState, psEntry, psExit);
            if (ppsBlock != nullptr)
                *ppsBlock = psEntry;
            p.psDivide = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, p.psDivide, eOpcode, p.uDestCount);
            for (uint32_t uSrc = 0; uSrc < p.uSrcCount; uSrc++) {
                p.asSrc[uSrc] =
                    abConst[uSrc] ? MakeArg(psState, QLU_REGTYPE_IMMEDIATE, (uint32_t)auConst[uSrc])
                                  : MakeNewTempArg(psState);
                SetSrcFromArg(psState, p.psDivide, uSrc, &p.asSrc[uSrc]);
            }
            for (uint32_t uDest = 0; uDest < p.uDestCount; uDest++) {
                // Bit n of uUsedMask stands for destination n. For a narrow divide 1 is the
                // quotient, 2 the remainder and 3 both; for a wide one 3 is the quotient pair and
                // 12 the remainder pair.
                p.abUsed[uDest] = (uUsedMask >> uDest) & 1;
                if (p.abUsed[uDest]) {
                    p.asDest[uDest] = MakeNewTempArg(psState);
                    SetDestFromArg(psState, p.psDivide, uDest, &p.asDest[uDest]);
                } else {
                    // An unwanted destination is marked unused rather than given a temporary that
                    // nobody reads, so the lowering can tell that it need not compute it.
                    SetDestUnused(psState, p.psDivide, uDest);
                }
            }
            AppendInst(psState, psEntry, p.psDivide);
        });
        return p;
    }

    /* The rewrites of the compile: by constants first (when the divisor is one), then the
     * expansion of whatever is left. No divide remains. */
    void Lower(const Program &p, bool bByConstant)
    {
        // The order matters: ExpandIntegerDivides takes whatever divides it finds, so running it
        // first would leave no constant divide for SimplifyDivideByConstant to work on.
        Do([&] {
            if (bByConstant)
                SimplifyDivideByConstant(psState, p.psDivide);
            ExpandIntegerDivides(psState);
        });
        // The search covers the whole program state and not just p, so functions of earlier cases
        // have to be dropped for it to speak of this one. A failed ASSERT leaves Lower alone; the
        // caller carries on.
        for (uint32_t eOpcode : g_aeDivideOpcodes)
            ASSERT_FALSE(ProgramHasOpcode(psState, eOpcode)) << Dump();
    }

    /* Runs the program with the temporary sources set; the used results come back. */
    bool Eval(const Program &p, const uint32_t *auSrc, uint32_t *auResult, std::string *psError)
    {
        // A new evaluator for each run, so no value from an earlier dividend can stand in for one
        // that the program failed to compute.
        InstEvaluator sEval(psState);
        // Immediate sources are part of the program already, so the matching entries of auSrc are
        // ignored and callers can pass the divisor in both forms.
        for (uint32_t uSrc = 0; uSrc < p.uSrcCount; uSrc++)
            if (p.asSrc[uSrc].uType == QLU_REGTYPE_TEMP)
                sEval.SetTemp(p.asSrc[uSrc].uNumber, auSrc[uSrc]);
        try {
            sEval.Run(p.psFunc);
            // An unused destination has no temporary to read, so its slot is set to 0 and the
            // callers skip it through abUsed.
            for (uint32_t uDest = 0; uDest < p.uDestCount; uDest++)
                auResult[uDest] = p.abUsed[uDest] ? sEval.Temp(p.asDest[uDest].uNumber) : 0;
        } catch (const std::exception &e) {
            *psError = e.what();
            return false;
        }
        return true;
    }

    // Removes the function from the state, so that the next Lower does not expand and search it
    // again and a later Dump shows just the failing case.
    void Drop(const Program &p)
    {
        Do([&] { FreeFunction(psState, p.psFunc); });
    }

    /* Checks a divide of 8 to 32 bits against the reference on the given dividends; the
     * divisor is an immediate (bConstDivisor) or a temporary. Stops at the first difference. */
    void CheckNarrow(uint32_t eOpcode, uint32_t uDivisor, bool bConstDivisor,
                     const std::vector<uint32_t> &auDividends, uint32_t uUsedMask = 3)
    {
        // Only the divisor can be an immediate; the dividend stays a temporary so that the program
        // is built and lowered once for the whole list.
        const bool abConst[2] = {false, bConstDivisor};
        const uint64_t auConst[2] = {0, uDivisor};
        Program p = Build(eOpcode, abConst, auConst, uUsedMask);
        Lower(p, bConstDivisor);
        const Width w = WidthOf(eOpcode);
        const uint64_t uMask = Mask(w.uBits);
        for (uint32_t uN : auDividends) {
            uint32_t auSrc[2] = {uN, uDivisor}, auGot[2];
            std::string sError;
            ASSERT_TRUE(Eval(p, auSrc, auGot, &sError)) << sError << "\n" << Dump();
            uint64_t uQ, uR;
            // Saturation is expected just for a variable divisor below 32 bits, where the quotient
            // is packed from a float. Constant divisors and 32-bit divides wrap, so -128 by -1 has
            // two right answers depending on the path.
            Reference(eOpcode, uN, uDivisor, !bConstDivisor && w.uBits < 32, &uQ, &uR);
            // Compares the low bits of the width and ignores what the lowering leaves above them.
            // A result that was not asked for counts as right.
            const bool bQOk = !p.abUsed[0] || (auGot[0] & uMask) == uQ;
            const bool bROk = !p.abUsed[1] || (auGot[1] & uMask) == uR;
            if (!bQOk || !bROk) {
                ADD_FAILURE() << (bConstDivisor ? "constant " : "variable ") << w.uBits
                              << (w.bSigned ? "-bit signed " : "-bit unsigned ") << uN << " / "
                              << uDivisor << ": got " << (auGot[0] & uMask) << ", "
                              << (auGot[1] & uMask) << ", expected " << uQ << ", " << uR << "\n"
                              << Dump();
                // Leaves the loop and not the function, so that Drop below still runs.
                break;
            }
        }
        Drop(p);
    }

    /* The same for 64 bits. */
    void CheckWide(uint32_t eOpcode, uint64_t uDivisor, bool bConstDivisor,
                   const std::vector<uint64_t> &auDividends, uint32_t uUsedMask = 15)
    {
        // The two divisor words are immediates together or temporaries together; a divisor with
        // one known word is not built here.
        const bool abConst[4] = {false, false, bConstDivisor, bConstDivisor};
        const uint64_t auConst[4] = {0, 0, uDivisor & 0xFFFFFFFFu, uDivisor >> 32};
        Program p = Build(eOpcode, abConst, auConst, uUsedMask);
        Lower(p, bConstDivisor);
        for (uint64_t uN : auDividends) {
            uint32_t auSrc[4] = {(uint32_t)uN, (uint32_t)(uN >> 32), (uint32_t)uDivisor,
                                 (uint32_t)(uDivisor >> 32)};
            uint32_t auGot[4];
            std::string sError;
            ASSERT_TRUE(Eval(p, auSrc, auGot, &sError)) << sError << "\n" << Dump();
            uint64_t uQ, uR;
            Reference(eOpcode, uN, uDivisor, false, &uQ, &uR);
            // The reference values cut into words in the order of the destinations, so they can be
            // compared index by index. The words fill their registers, so no mask is needed as in
            // the narrow check.
            const uint64_t auExpected[4] = {uQ & 0xFFFFFFFFu, uQ >> 32, uR & 0xFFFFFFFFu, uR >> 32};
            for (uint32_t uDest = 0; uDest < 4; uDest++) {
                if (p.abUsed[uDest] && auGot[uDest] != auExpected[uDest]) {
                    ADD_FAILURE() << (bConstDivisor ? "constant " : "variable ")
                                  << (eOpcode == ISDIV64 ? "signed " : "unsigned ") << uN << " / "
                                  << uDivisor << ": word " << uDest << " is " << auGot[uDest]
                                  << ", expected " << auExpected[uDest] << "\n"
                                  << Dump();
                    // This return skips the end of the function, so the program has to be dropped
                    // here as well.
                    Drop(p);
                    return;
                }
            }
        }
        Drop(p);
    }
};

std::vector<uint32_t> AllValues(uint32_t uBits)
{
    // The limit is formed by a 32-bit shift, so uBits has to stay below 32. The tests use 8 and
    // 16, which give 256 and 65536 values.
    std::vector<uint32_t> au;
    for (uint32_t u = 0; u < (1u << uBits); u++)
        au.push_back(u);
    return au;
}

/* The divisors of the narrow tables, as bit patterns of the width (negative ones for signed). */
std::vector<uint32_t> NarrowDivisors(uint32_t uBits, bool bSigned)
{
    // Holds the cases with a treatment of their own, namely 0, 1 and powers of two, among divisors
    // that need a multiplication. All of these fit a signed byte, so they are positive at both
    // widths.
    std::vector<uint32_t> au = {0, 1, 2, 3, 5, 6, 7, 10, 16, 100, 127};
    const uint32_t uMask = (uint32_t)Mask(uBits);
    if (uBits == 16)
        for (uint32_t u : {255u, 641u, 1000u, 32767u})
            au.push_back(u);
    if (bSigned) {
        // Negative divisors are stored as bit patterns of the width: -3 becomes 0xFD for 8 bits
        // and 0xFFFD for 16.
        for (int32_t i : {-1, -2, -3, -7, -8, -100})
            au.push_back((uint32_t)i & uMask);
        au.push_back(1u << (uBits - 1)); /* the most negative value */
    } else {
        // Divisors with the top bit of a byte set, which a lowering that treats 8-bit operands as
        // signed would get wrong. At 8 bits uMask is 255, the largest divisor.
        for (uint32_t u : {128u, 200u, uMask})
            au.push_back(u & uMask);
    }
    return au;
}

// Edge values first, then uCount random ones. The seed is fixed by the caller, so a failing value
// comes back on the next run.
std::vector<uint32_t> EdgeAndRandom32(uint32_t uSeed, uint32_t uCount)
{
    std::vector<uint32_t> au = {0,          1,          2,          3,          6,
                                7,          0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                0xFFFFFFFE, 0xFFFFFFF9, 0x55555555, 0xAAAAAAAB, 12345678};
    std::mt19937 sRandom(uSeed);
    // Every second value is shifted right by 0 to 31 bits. Plain random words are nearly always
    // large, and the shift brings in short ones, for which quotients are small or zero.
    for (uint32_t u = 0; u < uCount; u++)
        au.push_back(u % 2 == 0 ? sRandom() : sRandom() >> (sRandom() % 32));
    return au;
}

// The 64-bit counterpart, with edges on both sides of the word boundary: 0xFFFFFFFF fills the low
// word and 0x100000000 leaves it empty. The value ~0 - 6 is -7 when read as signed.
std::vector<uint64_t> EdgeAndRandom64(uint32_t uSeed, uint32_t uCount)
{
    std::vector<uint64_t> au = {0,
                                1,
                                5,
                                1000,
                                0xFFFFFFFFull,
                                0x100000000ull,
                                0x100000005ull,
                                0x7FFFFFFFFFFFFFFFull,
                                0x8000000000000000ull,
                                0x8000000000000001ull,
                                ~0ull,
                                ~0ull - 6,
                                0x0123456789ABCDEFull};
    std::mt19937_64 sRandom(uSeed);
    for (uint32_t u = 0; u < uCount; u++)
        au.push_back(u % 2 == 0 ? sRandom() : sRandom() >> (sRandom() % 64));
    return au;
}

/* ---- The multiplier ---- */

TEST(IntDivMultiplier, ChosenMultipliersMatchTheTable)
{
    // A row gives the multiplier M as two 64-bit halves and the shifts that go with it. The
    // quotient is n * M shifted right by uWidth + uPostShift. For 10 at 32 bits, 2^35 / 10 rounded
    // up is 0xCCCCCCCD, with a post shift of 3.
    struct Row {
        const char *pszName;
        uint64_t uDivisor;
        // uPrecision is the number of dividend bits for which the multiplier has to be exact.
        // Signed rows ask for 31, the sign taking one bit, and for 7 this is enough to bring the
        // multiplier from 33 bits down to 32.
        uint32_t uWidth, uPrecision;
        uint64_t uMLow, uMHigh;
        // uLog2 is the base 2 logarithm of the divisor rounded up: 0 for 1, 2 for 3, 3 for 7 and 4
        // for 10. Powers of two give the exact exponent.
        uint32_t uPostShift, uLog2;
    } asRows[] = {
        {"32-bit unsigned by 3", 3, 32, 32, 0xAAAAAAABull, 0, 1, 2},
        {"32-bit unsigned by 10", 10, 32, 32, 0xCCCCCCCDull, 0, 3, 4},
        /* needs 33 bits: the incremented-dividend form takes over */
        {"32-bit unsigned by 7", 7, 32, 32, 0x124924925ull, 0, 3, 3},
        {"32-bit unsigned by 2^31", 0x80000000ull, 32, 32, 0x100000001ull, 0, 31, 31},
        {"32-bit unsigned by 2^32 - 1", 0xFFFFFFFFull, 32, 32, 0x80000001ull, 0, 31, 32},
        {"32-bit unsigned by 1", 1, 32, 32, 0x100000001ull, 0, 0, 0},
        {"32-bit signed by 7", 7, 32, 31, 0x92492493ull, 0, 2, 3},
        {"32-bit signed by 3", 3, 32, 31, 0x55555556ull, 0, 0, 2},
        {"8-bit unsigned by 7", 7, 8, 8, 0x125, 0, 3, 3},
        {"16-bit unsigned by 10", 10, 16, 16, 0xCCCD, 0, 3, 4},
        {"64-bit unsigned by 3", 3, 64, 64, 0xAAAAAAAAAAAAAAABull, 0, 1, 2},
        {"64-bit unsigned by 7", 7, 64, 64, 0x2492492492492493ull, 1, 3, 3},
        {"64-bit unsigned by 2^64 - 1", ~0ull, 64, 64, 0x8000000000000001ull, 0, 63, 64},
        {"64-bit unsigned by 2^40", 1ull << 40, 64, 64, 1, 1, 40, 40},
    };
    for (const Row &r : asRows) {
        const INTDIV_MULTIPLIER s = ChooseMultiplier(r.uDivisor, r.uWidth, r.uPrecision);
        EXPECT_EQ(s.uMLow, r.uMLow) << r.pszName;
        // The high half is 1 just where a 64-bit divide needs a multiplier of 65 bits, as for 7
        // and 2^40; at the narrower widths even an oversized multiplier fits the low half.
        EXPECT_EQ(s.uMHigh, r.uMHigh) << r.pszName;
        EXPECT_EQ(s.uPostShift, r.uPostShift) << r.pszName;
        EXPECT_EQ(s.uLog2, r.uLog2) << r.pszName;
    }

    /* The incremented-dividend multipliers of the worked examples. */
    struct Increment {
        const char *pszName;
        uint64_t uDivisor;
        uint32_t uWidth, uShift;
        uint64_t uG;
    } asIncrements[] = {
        {"32-bit by 7", 7, 32, 1, 0x49249249},
        {"8-bit by 7", 7, 8, 1, 73},
        {"64-bit by 7", 7, 64, 2, 0x9249249249249249ull},
    };
    for (const Increment &r : asIncrements) {
        uint32_t uShift = 0;
        uint64_t uG = 0;
        // ASSERT because uShift and uG mean something only when a multiplier was found; a false
        // return would leave the zeros set above.
        ASSERT_TRUE(ChooseIncrementMultiplier(r.uDivisor, r.uWidth, &uShift, &uG)) << r.pszName;
        EXPECT_EQ(uShift, r.uShift) << r.pszName;
        EXPECT_EQ(uG, r.uG) << r.pszName;
    }
}

/* The multiplier is exact for every 8- and 16-bit dividend, by every divisor. */
TEST(IntDivMultiplier, NarrowMultipliersAreExactForEveryDividend)
{
    for (uint32_t uWidth : {8u, 16u}) {
        // At 8 bits the loops visit all pairs of divisor and dividend. At 16 bits they step by 37
        // and 13, which keeps the run short and, both steps being odd, mixes even and odd values.
        for (uint32_t uD = 1; uD < (1u << uWidth); uD += uWidth == 8 ? 1 : 37) {
            const INTDIV_MULTIPLIER s = ChooseMultiplier(uD, uWidth, uWidth);
            // The low half is the whole multiplier here: it has at most uWidth + 1 bits, 17 at the
            // most, and its product with a 16-bit dividend stays far inside 64 bits.
            const uint64_t uM = s.uMLow;
            for (uint32_t uN = 0; uN < (1u << uWidth); uN += uWidth == 8 ? 1 : 13)
                ASSERT_EQ((uN * uM) >> (uWidth + s.uPostShift), uN / uD)
                    << uWidth << "-bit " << uN << " / " << uD;
        }
    }
}

/* ---- The wide integer builders ---- */

TEST_F(IntDivTest, SixtyFourBitShiftsByConstantsMoveTheWordsAcross)
{
    // The shifts cover the ways a word can be made: 0 moves nothing, below 32 the low word takes
    // bits from the high one, at 32 the high word becomes the low one, and above 32 it is shifted
    // as well. By 40, the high word 0x01234567 shifted by 8 gives the low word 0x00012345.
    const struct {
        uint64_t uValue;
        uint32_t uShift;
    } asCases[] = {{0x0123456789ABCDEFull, 4},  {0x0123456789ABCDEFull, 0},
                   {0x0123456789ABCDEFull, 32}, {0x0123456789ABCDEFull, 40},
                   {0xFFFFFFFFFFFFFFFFull, 63}, {0x8000000000000001ull, 1},
                   {0x8000000000000001ull, 31}};
    for (const auto &c : asCases) {
        ARG sLo = Temp(), sHi = Temp(), sDestLo = Temp(), sDestHi = Temp();
        Do([&] {
            // Empties the block, so the evaluator runs this case alone and the first instruction
            // looked at below belongs to it.
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
            EmitShr64ByConstant(psState, psBlock, nullptr, nullptr, &sDestLo, &sDestHi, &sLo, &sHi,
                                c.uShift);
        });
        InstEvaluator sEval(psState);
        sEval.SetTemp(sLo.uNumber, (uint32_t)c.uValue);
        sEval.SetTemp(sHi.uNumber, (uint32_t)(c.uValue >> 32));
        sEval.RunBlock(psBlock);
        const uint64_t uGot =
            ((uint64_t)sEval.Temp(sDestHi.uNumber) << 32) | sEval.Temp(sDestLo.uNumber);
        EXPECT_EQ(uGot, c.uValue >> c.uShift) << c.uValue << " >> " << c.uShift;
        // A shift by 0 has to be a plain move. The usual form would bring in the high word shifted
        // left by 32 - 0, a count that does not fit a 32-bit shift.
        if (c.uShift == 0) {
            EXPECT_EQ(GetFirstInst(psBlock)->eOpcode, (uint32_t)IMOV);
        }
    }
}

TEST_F(IntDivTest, MultiplyHighByConstantShiftsANarrowValueToTheTop)
{
    ARG sX = Temp(), sHigh = Temp(), sWide = Temp(), sSigned = Temp();
    Do([&] {
        // For a 16-bit value the builder first moves it to the top of the register, so the high
        // word of a 32-bit multiply is already the product shifted right by 16. This also lets a
        // 17-bit multiplier such as 0x10001 be used.
        EmitMulHiByConstant(psState, psBlock, nullptr, nullptr, &sHigh, &sX, 0x00010001u, 16,
                            false);
        EmitMulHiByConstant(psState, psBlock, nullptr, nullptr, &sWide, &sX, 0xAAAAAAABu, 32,
                            false);
        // At 8 bits signed the low byte 0xFF of x is -1 and the multiplier 0xFFFFFF93 is -109, so
        // the product is 109 and nothing is left of it after the shift by 8.
        EmitMulHiByConstant(psState, psBlock, nullptr, nullptr, &sSigned, &sX, 0xFFFFFF93u, 8,
                            true);
    });
    /* 16 bits: one shift, one multiply; 32 bits: the multiply alone. */
    EXPECT_EQ(GetFirstInst(psBlock)->eOpcode, (uint32_t)ISHL);
    InstEvaluator sEval(psState);
    sEval.SetTemp(sX.uNumber, 0xABCDFFFFu); /* the upper half means nothing at 16 bits */
    sEval.RunBlock(psBlock);
    // 0xFFFF * 0x10001 is 0xFFFFFFFF, so the expected value is 0xFFFF. Any influence of the 0xABCD
    // in the upper half would change it.
    EXPECT_EQ(sEval.Temp(sHigh.uNumber), (0xFFFFu * 0x10001u) >> 16);
    EXPECT_EQ(sEval.Temp(sWide.uNumber), (uint32_t)((0xABCDFFFFull * 0xAAAAAAABull) >> 32));
    /* -1 x -109 / 256, rounded down */
    EXPECT_EQ(sEval.Temp(sSigned.uNumber), 0u);

    ARG sLo = Temp(), sHi = Temp(), sA = Temp(), sB = Temp(), sC = Temp();
    Do([&] {
        while (GetFirstInst(psBlock) != nullptr)
            RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        EmitMad32Wide(psState, psBlock, nullptr, nullptr, &sLo, &sHi, &sA, &sB, &sC);
    });
    InstEvaluator sMad(psState);
    // The largest operands there are: (2^32 - 1)^2 + (2^32 - 1) = (2^32 - 1) * 2^32. The product
    // alone has the low word 1, so adding 0xFFFFFFFF makes it wrap to 0 and the carry must reach
    // the high word. The sum still fits 64 bits.
    sMad.SetTemp(sA.uNumber, 0xFFFFFFFF);
    sMad.SetTemp(sB.uNumber, 0xFFFFFFFF);
    sMad.SetTemp(sC.uNumber, 0xFFFFFFFF);
    sMad.RunBlock(psBlock);
    EXPECT_EQ(sMad.Temp(sLo.uNumber), 0u);
    EXPECT_EQ(sMad.Temp(sHi.uNumber), 0xFFFFFFFFu);
}

/* ---- Divides of 8 and 16 bits, every dividend ---- */

TEST_F(IntDivTest, EightBitDividesByConstantsAndVariablesMatchTheHost)
{
    // With just 256 dividends every one can be tried, so a multiplier that is off for a single
    // value cannot slip through for these divisors.
    const std::vector<uint32_t> auAll = AllValues(8);
    for (uint32_t eOpcode : {IUDIV8, IIDIV8}) {
        for (uint32_t uD : NarrowDivisors(8, eOpcode == IIDIV8)) {
            // The same divisor goes through both paths: as an immediate it takes the constant
            // rewrite, as a temporary the general expansion.
            CheckNarrow(eOpcode, uD, true, auAll);
            CheckNarrow(eOpcode, uD, false, auAll);
        }
    }
}

TEST_F(IntDivTest, SixteenBitUnsignedDividesMatchTheHost)
{
    const std::vector<uint32_t> auAll = AllValues(16);
    for (uint32_t uD : NarrowDivisors(16, false)) {
        // Lowering happens once for each call and the 65536 dividends then run through the same
        // program, which is what makes the full range affordable.
        CheckNarrow(IUDIV16, uD, true, auAll);
        CheckNarrow(IUDIV16, uD, false, auAll);
    }
}

TEST_F(IntDivTest, SixteenBitSignedDividesMatchTheHost)
{
    const std::vector<uint32_t> auAll = AllValues(16);
    // The signed list includes 0x8000, the most negative divisor. Its magnitude does not fit a
    // signed 16-bit value, so a lowering that works on magnitudes is put to the test by it.
    for (uint32_t uD : NarrowDivisors(16, true)) {
        CheckNarrow(IIDIV16, uD, true, auAll);
        CheckNarrow(IIDIV16, uD, false, auAll);
    }
}

/* Only one result used: the other is neither written nor needed. */
TEST_F(IntDivTest, ADivideWithOneResultUsedComputesThatOne)
{
    // The values are full 32-bit patterns and the 8- and 16-bit opcodes get them unchanged, so
    // this also checks that stray upper bits of the dividend have no effect.
    const std::vector<uint32_t> auSome = EdgeAndRandom32(5, 50);
    for (uint32_t eOpcode : {IUDIV8, IIDIV16, IUDIV32, IIDIV32})
        for (uint32_t uUsed : {1u, 2u})
            for (bool bConst : {true, false})
                CheckNarrow(eOpcode, 7, bConst, auSome, uUsed);
}

/* ---- 32 bits ---- */

TEST_F(IntDivTest, ThirtyTwoBitDividesMatchTheHostOnEdgeAndRandomValues)
{
    // The edge values serve as divisors too, which brings in 0, 1, 0x80000000 and 0xFFFFFFFF. With
    // the latter two the signed overflow case and the unsigned quotients of 0 and 1 are covered.
    std::vector<uint32_t> auDivisors = EdgeAndRandom32(11, 12);
    // Adds divisors close to a power of two and 0xFFFFFFF8, which is a negated power of two, -8,
    // for the signed opcode and a very large divisor for the unsigned one.
    for (uint32_t u : {5u, 10u, 641u, 0x10000u, 0x7FFFFFFEu, 0xFFFFFFF8u, 0x80000000u})
        auDivisors.push_back(u);
    const std::vector<uint32_t> auDividends = EdgeAndRandom32(12, 200);
    for (uint32_t eOpcode : {IUDIV32, IIDIV32}) {
        for (uint32_t uD : auDivisors) {
            CheckNarrow(eOpcode, uD, true, auDividends);
            CheckNarrow(eOpcode, uD, false, auDividends);
        }
    }
}

/* The worked examples: each divisor's form, and the values the edges give. */
TEST_F(IntDivTest, WorkedExamplesOfThirtyTwoBits)
{
    // Signed quotients are cut towards zero and the remainder takes the sign of the dividend: -7
    // by 2 is -3 with -1 left, and 7 by -2 is -3 with 1 left.
    const struct {
        const char *pszName;
        uint32_t eOpcode;
        uint32_t uN, uD;
        // Expected results as bit patterns of the divide's width. For -100 by 7 at 16 bits they
        // are -14 & 0xFFFF and 0xFFFE, the latter being -2.
        uint32_t uQ, uR;
    } asCases[] = {
        {"unsigned 0xFFFFFFFF by 7", IUDIV32, 0xFFFFFFFF, 7, 0xFFFFFFFFu / 7, 0xFFFFFFFFu % 7},
        {"unsigned 0xFFFFFFFF by 1", IUDIV32, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0},
        {"unsigned 0xFFFFFFFF by itself", IUDIV32, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0},
        {"unsigned by 0", IUDIV32, 1234, 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {"signed -7 by 2", IIDIV32, (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},
        {"signed 7 by -2", IIDIV32, 7, (uint32_t)-2, (uint32_t)-3, 1},
        {"signed INT_MIN by -1", IIDIV32, 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
        {"signed -9 by -8", IIDIV32, (uint32_t)-9, (uint32_t)-8, 1, (uint32_t)-1},
        {"signed -7 by 7", IIDIV32, (uint32_t)-7, 7, (uint32_t)-1, 0},
        {"signed -6 by 7", IIDIV32, (uint32_t)-6, 7, 0, (uint32_t)-6},
        {"signed 5 by 0", IIDIV32, 5, 0, 0x7FFFFFFF, 0x7FFFFFFF},
        {"signed -5 by 0", IIDIV32, (uint32_t)-5, 0, 0x80000001, 0x80000001},
        {"unsigned 8-bit 200 by 3", IUDIV8, 200, 3, 66, 2},
        {"unsigned 8-bit 255 by 7", IUDIV8, 255, 7, 36, 3},
        {"unsigned 8-bit by 0", IUDIV8, 9, 0, 255, 255},
        {"signed 8-bit -128 by -1", IIDIV8, 0x80, 0xFF, 0x80, 0},
        {"signed 16-bit -100 by 7", IIDIV16, 0xFF9C, 7, (uint32_t)-14 & 0xFFFF, 0xFFFE},
        {"unsigned 16-bit by 16", IUDIV16, 0x1234, 16, 0x123, 4},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        const Width w = WidthOf(c.eOpcode);
        // Both forms must give the same row, apart from -128 by -1 at 8 bits, where the table
        // holds the wrapped quotient of the constant form.
        for (bool bConst : {true, false}) {
            /* the narrow expansion saturates the one quotient that does not fit */
            if (!bConst && c.eOpcode == IIDIV8 && c.uN == 0x80)
                continue;
            const bool abConst[2] = {false, bConst};
            const uint64_t auConst[2] = {0, c.uD};
            Program p = Build(c.eOpcode, abConst, auConst, 3);
            Lower(p, bConst);
            uint32_t auSrc[2] = {c.uN, c.uD}, auGot[2];
            std::string sError;
            ASSERT_TRUE(Eval(p, auSrc, auGot, &sError)) << sError << "\n" << Dump();
            // The table holds values of the width alone, so the bits above it are masked off
            // before the comparison.
            const uint32_t uMask = (uint32_t)Mask(w.uBits);
            EXPECT_EQ(auGot[0] & uMask, c.uQ) << (bConst ? "constant" : "variable") << Dump();
            EXPECT_EQ(auGot[1] & uMask, c.uR) << (bConst ? "constant" : "variable") << Dump();
            Drop(p);
        }
    }
}

/* A divide by the constant 0 that no fold removes is left to the expansion: the compile goes
 * on and gives the zero-divisor values. */
TEST_F(IntDivTest, DivisionsByTheConstantZeroAreExpandedNotRefused)
{
    // The constant rewrite is still called first on these and has to leave the divide in place;
    // Lower then checks that the expansion removed it.
    CheckNarrow(IIDIV32, 0, true, EdgeAndRandom32(3, 20));
    CheckWide(IUDIV64, 0, true, EdgeAndRandom64(3, 20));
    CheckWide(ISDIV64, 0, true, EdgeAndRandom64(4, 20));
}

/* ---- 64 bits ---- */

TEST_F(IntDivTest, SixtyFourBitDividesMatchTheHost)
{
    // Chosen around the word boundary: 2^32 and 2^40 have an empty low word, 0xFFFFFFFF an empty
    // high word, and 0x100000001 needs both. The values near ~0 are huge when unsigned and small
    // negative numbers when signed.
    std::vector<uint64_t> auDivisors = {1,
                                        2,
                                        3,
                                        7,
                                        10,
                                        1000,
                                        1ull << 32,
                                        1ull << 40,
                                        ~0ull,
                                        ~0ull - 1,
                                        0x7FFFFFFFFFFFFFFFull,
                                        0x8000000000000000ull,
                                        0xFFFFFFFF,
                                        0x100000001ull,
                                        (uint64_t)-7,
                                        (uint64_t)-2};
    // The edge list begins with 0, so the divisor zero is covered in both forms as well.
    for (uint64_t u : EdgeAndRandom64(21, 6))
        auDivisors.push_back(u);
    const std::vector<uint64_t> auDividends = EdgeAndRandom64(22, 60);
    for (uint32_t eOpcode : {IUDIV64, ISDIV64}) {
        for (uint64_t uD : auDivisors) {
            CheckWide(eOpcode, uD, true, auDividends);
            CheckWide(eOpcode, uD, false, auDividends);
        }
    }
}

TEST_F(IntDivTest, SixtyFourBitDividesWithSomeWordsUsed)
{
    const std::vector<uint64_t> auDividends = EdgeAndRandom64(31, 30);
    /* the high quotient word alone, the low quotient word alone, the remainder alone */
    for (uint32_t uUsed : {2u, 1u, 12u, 4u, 3u}) {
        for (uint32_t eOpcode : {IUDIV64, ISDIV64}) {
            CheckWide(eOpcode, 1000, false, auDividends, uUsed);
            // As an unsigned divisor this is 2^64 - 7, so the quotient can only be 0 or 1; for the
            // signed opcode it is a plain -7.
            CheckWide(eOpcode, (uint64_t)-7, false, auDividends, uUsed);
            CheckWide(eOpcode, 7, true, auDividends, uUsed);
        }
    }
}

/* A divide that needs blocks, in a block that branches to a PHI, and one in the exit block: the
 * PHI keeps its arguments, the exit moves on, and the block array is left at its exact size. */
TEST_F(IntDivTest, ExpansionsKeepTheGraphAroundThem)
{
    ARG asN[2] = {Temp(), Temp()}, asD[2] = {Temp(), Temp()}, asQ[2] = {Temp(), Temp()};
    ARG asR[2] = {Temp(), Temp()}, sX = Temp(), sE = Temp(), asY[2] = {Temp(), Temp()};
    ARG sP{};
    FUNC *psGraph = nullptr;
    Do([&] {
        sP = MakeNewPredicateArg(psState);
        psGraph = AllocFunction(psState, "graph");
        psGraph->eProgram = PROGRAM_MAIN;
        CFG *psCfg = &psGraph->sCfg;
        // The graph is a triangle: B0 goes to B1 when the predicate holds and straight to the exit
        // block B3 otherwise, and B1 goes on to B3.
        CODEBLOCK *psB0 = AllocateBlock(psState, psCfg), *psB1 = AllocateBlock(psState, psCfg);
        CODEBLOCK *psB3 = psCfg->psExit;
        psCfg->psEntry = psB0;
        SetBlockConditional(psState, psB0, &sP, psB1, psB3, false);
        SetBlockUncond(psState, psB1, psB3);
        INST *psFirst = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psFirst, IUDIV64, 4);
        const ARG asSrc[4] = {asN[0], asN[1], asD[0], asD[1]};
        const ARG asDest[4] = {asQ[0], asQ[1], asR[0], asR[1]};
        for (uint32_t u = 0; u < 4; u++) {
            SetSrcFromArg(psState, psFirst, u, &asSrc[u]);
            SetDestFromArg(psState, psFirst, u, &asDest[u]);
        }
        AppendInst(psState, psB0, psFirst);
        // In B3, x is the low quotient word when control comes straight from B0 and the low
        // remainder word when it comes through B1. The edge numbers are successor positions, so B3
        // is successor 1 of B0.
        INST *psPhi = InsertPhiInst(psState, psB3, nullptr, &sX);
        SetPhiSourceForEdge(psState, psPhi, psB0, 1, &asQ[0]);
        SetPhiSourceForEdge(psState, psPhi, psB1, 0, &asR[0]);
        INST *psSecond = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psSecond, ISDIV64, 4);
        // Zero high words make both operands of the second divide non-negative, so the signed
        // 64-bit divide must agree with an unsigned divide of the low words.
        const ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrcFromArg(psState, psSecond, 0, &sX);
        SetSrcFromArg(psState, psSecond, 1, &sZero);
        SetSrcFromArg(psState, psSecond, 2, &sE);
        SetSrcFromArg(psState, psSecond, 3, &sZero);
        SetDestFromArg(psState, psSecond, 0, &asY[0]);
        SetDestFromArg(psState, psSecond, 1, &asY[1]);
        SetDestUnused(psState, psSecond, 2);
        SetDestUnused(psState, psSecond, 3);
        AppendInst(psState, psB3, psSecond);
        // Both divides are expanded in one call. Splitting B0 changes which block the edge into B3
        // starts from, and splitting B3 leaves code behind the divide that has to end up in a new
        // exit block.
        ExpandIntegerDivides(psState);
    });
    EXPECT_EQ(psGraph->sCfg.uNumBlocksAllocated, psGraph->sCfg.uNumBlocks);
    // The second divide stood in the exit block, so this checks that psExit has been moved to the
    // block where the function now ends.
    EXPECT_EQ(psGraph->sCfg.psExit->eType, (uint32_t)CBTYPE_EXIT);
    for (uint64_t uN : EdgeAndRandom64(61, 20)) {
        // One divisor that fits a word, one with bits in the high word alone, and zero, to send
        // the expansion down different paths.
        for (uint64_t uD : {(uint64_t)7, (uint64_t)1 << 33, (uint64_t)0}) {
            for (bool bP : {true, false}) {
                InstEvaluator sEval(psState);
                sEval.SetTemp(asN[0].uNumber, (uint32_t)uN);
                sEval.SetTemp(asN[1].uNumber, (uint32_t)(uN >> 32));
                sEval.SetTemp(asD[0].uNumber, (uint32_t)uD);
                sEval.SetTemp(asD[1].uNumber, (uint32_t)(uD >> 32));
                sEval.SetTemp(sE.uNumber, 3);
                sEval.Set(QLU_REGTYPE_PREDICATE, sP.uNumber, bP ? 1 : 0);
                ASSERT_NO_THROW(sEval.Run(psGraph)) << Dump();
                uint64_t uQ, uR;
                Reference(IUDIV64, uN, uD, false, &uQ, &uR);
                // With the predicate true, control goes through B1 and the PHI yields the
                // remainder, otherwise the quotient. Wrongly attached PHI arguments would swap the
                // two or take a stale value.
                const uint32_t uX = (uint32_t)(bP ? uR : uQ);
                ASSERT_EQ(sEval.Temp(sX.uNumber), uX) << uN << " / " << uD << Dump();
                // The divisor temporary sE is 3 and x is below 2^32, so the quotient fits the low
                // word and the high word has to be 0.
                const uint64_t uY = (uint64_t)uX / 3;
                ASSERT_EQ(sEval.Temp(asY[0].uNumber), (uint32_t)uY) << Dump();
                ASSERT_EQ(sEval.Temp(asY[1].uNumber), (uint32_t)(uY >> 32)) << Dump();
            }
        }
    }
}

/* ---- Remainder tests ---- */

class IntDivRemainderTest : public IntDivTest {
protected:
    /* x mod d == f (or !=) compared by a mask or predicate comparison; true when the divide was
     * replaced by the test. */
    bool CheckTest(uint32_t eOpcode, uint32_t uD, uint32_t uF, bool bEquality, bool bMask,
                   const std::vector<uint32_t> &auX)
    {
        const bool abConst[2] = {false, true};
        const uint64_t auConst[2] = {0, uD};
        CODEBLOCK *psEntry = nullptr;
        // The mask 2 leaves the quotient unused. The rewrite needs that, since it removes the
        // divide and would have nothing to give a reader of the quotient.
        Program p = Build(eOpcode, abConst, auConst, 2, &psEntry);
        const INTEGER_DATA_TYPE *psType = nullptr;
        const ARG sResult = bMask ? Temp() : Reg(QLU_REGTYPE_PREDICATE, 0);
        ARG sPred{};
        if (!bMask)
            Do([&] { sPred = MakeNewPredicateArg(psState); });
        // The comparison writes either a temporary, as a mask, or a new predicate. The evaluator
        // is later asked for this same register, by type and number.
        const ARG sOut = bMask ? sResult : sPred;
        INST *psComp = nullptr;
        Do([&] {
            // The data type is taken from the divide while it still exists. It supplies comparison
            // opcodes of the same width and sign, which the rewrite looks for.
            psType = GetInstIntegerDataType(psState, p.psDivide);
            psComp = AllocInst(psState, nullptr);
            SetOpcode(psState, psComp, bMask ? psType->eCompareMaskOpcode : psType->eCompareOpcode);
            SetDestFromArg(psState, psComp, 0, &sOut);
            SetSrcFromArg(psState, psComp, 0, &p.asDest[1]);
            SetSrc(psState, psComp, 1, QLU_REGTYPE_IMMEDIATE, uF);
            SetInstTestType(psState, psComp, bEquality ? TEST_TYPE_EQ : TEST_TYPE_NEQ);
            AppendInst(psState, psEntry, psComp);
        });
        bool bReplaced = false;
        Do([&] {
            // When the rewrite declines, the divide goes through the normal lowering instead, so
            // the answers below are checked either way and the return value tells which path was
            // taken.
            bReplaced = ReplaceRemainderTest(psState, p.psDivide, uD, psType);
            if (!bReplaced)
                SimplifyDivideByConstant(psState, p.psDivide);
            ExpandIntegerDivides(psState);
        });
        const Width w = WidthOf(eOpcode);
        for (uint32_t uX : auX) {
            InstEvaluator sEval(psState);
            sEval.SetTemp(p.asSrc[0].uNumber, uX);
            std::string sError;
            try {
                sEval.Run(p.psFunc);
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what() << "\n" << Dump();
                break;
            }
            uint64_t uQ, uR;
            Reference(eOpcode, uX, uD, false, &uQ, &uR);
            // uF is masked because the reference remainder is a pattern of the width. The
            // comparison with bEquality turns the test round for the not-equal form.
            const bool bHolds = (uR == (uF & Mask(w.uBits))) == bEquality;
            const uint32_t uGot = sEval.Get(sOut.uType, sOut.uNumber);
            // A mask is all ones or zero, while a predicate is 1 or 0.
            const uint32_t uExpected = bMask ? (bHolds ? ~0u : 0u) : (bHolds ? 1u : 0u);
            if (uGot != uExpected) {
                ADD_FAILURE() << w.uBits << (w.bSigned ? "-bit signed " : "-bit unsigned ")
                              << SignExtend(uX, w.uBits) << " mod " << SignExtend(uD, w.uBits)
                              << (bEquality ? " == " : " != ") << SignExtend(uF, w.uBits)
                              << ": got " << uGot << "\n"
                              << Dump();
                break;
            }
        }
        Drop(p);
        return bReplaced;
    }
};

TEST_F(IntDivRemainderTest, NarrowRemainderTestsMatchTheHostForEveryDividend)
{
    for (uint32_t eOpcode : {IUDIV8, IIDIV8, IUDIV16, IIDIV16}) {
        const Width w = WidthOf(eOpcode);
        const std::vector<uint32_t> auAll = AllValues(w.uBits);
        // The pairs cover odd, even and power-of-two divisors, zero and nonzero remainders, and 7
        // for the divisor 5, which no dividend can leave. The return value is not looked at,
        // because the signed tests against 0 stay divides; here just the answers count.
        const struct {
            uint32_t uD, uF;
        } asTests[] = {{3, 0}, {3, 2}, {10, 5}, {6, 1}, {8, 3}, {7, 6}, {12, 7}, {5, 7}};
        for (const auto &t : asTests)
            for (bool bEquality : {true, false})
                for (bool bMask : {true, false})
                    CheckTest(eOpcode, t.uD, t.uF, bEquality, bMask, auAll);
    }
}

TEST_F(IntDivRemainderTest, ThirtyTwoBitRemainderTestsAndTheirForms)
{
    const std::vector<uint32_t> auX = EdgeAndRandom32(41, 300);
    // Adds small values of both signs, many of them multiples of the divisors below, because
    // random words rarely hit a given remainder.
    std::vector<uint32_t> auMultiples = auX;
    for (int32_t i : {-12, -6, -3, 0, 3, 6, 12, 8, -8, -9})
        auMultiples.push_back((uint32_t)i);
    EXPECT_TRUE(CheckTest(IUDIV32, 3, 0, true, true, auMultiples));
    EXPECT_TRUE(CheckTest(IUDIV32, 10, 5, true, false, auMultiples));
    EXPECT_TRUE(CheckTest(IUDIV32, 10, 5, false, true, auMultiples));
    EXPECT_TRUE(CheckTest(IUDIV32, 8, 3, true, false, auMultiples));
    EXPECT_TRUE(CheckTest(IUDIV32, 5, 7, true, true, auMultiples)); /* never: a constant */
    // A remainder of 2 can come only from a dividend that is not negative: 8 gives 2, but -8 gives
    // -2. A guard on the sign is therefore enough for a nonzero remainder.
    EXPECT_TRUE(CheckTest(IIDIV32, 6, 2, true, false, auMultiples));
    EXPECT_TRUE(CheckTest(IIDIV32, 6, 2, false, true, auMultiples));
    /* The guard x >= 0 cannot see that -6 is a multiple of 6: these stay divides. */
    EXPECT_FALSE(CheckTest(IIDIV32, 6, 0, true, true, auMultiples));
    EXPECT_FALSE(CheckTest(IIDIV32, 3, 0, false, false, auMultiples));
    // Even a power of two is left as a divide when the type is signed and the remainder is 0.
    EXPECT_FALSE(CheckTest(IIDIV16, 8, 0, true, true, AllValues(16)));
}

TEST_F(IntDivRemainderTest, TestsTheRewriteDoesNotTakeAreLeftAlone)
{
    /* The quotient is used as well. */
    const bool abConst[2] = {false, true};
    // The mask passed to Build below is 3, so both results start out used and the first call has
    // to be refused for that reason alone.
    const uint64_t auConst[2] = {0, 6};
    CODEBLOCK *psEntry = nullptr;
    Program p = Build(IUDIV32, abConst, auConst, 3, &psEntry);
    const ARG sOut = Temp();
    Do([&] {
        INST *psComp = AllocInst(psState, nullptr);
        SetOpcode(psState, psComp, IUCOMPMASK32);
        SetDestFromArg(psState, psComp, 0, &sOut);
        SetSrcFromArg(psState, psComp, 0, &p.asDest[1]);
        SetSrc(psState, psComp, 1, QLU_REGTYPE_IMMEDIATE, 1);
        SetInstTestType(psState, psComp, TEST_TYPE_EQ);
        AppendInst(psState, psEntry, psComp);
        EXPECT_FALSE(ReplaceRemainderTest(psState, p.psDivide, 6,
                                          &g_asIntegerDataType[INTEGER_DATA_TYPE_U32]));
        /* Nor a less-than, nor a negative divisor. */
        SetDestUnused(psState, p.psDivide, 0);
        // With the quotient now unused, the less-than is the one thing left that stands against
        // the rewrite.
        SetInstTestType(psState, psComp, TEST_TYPE_LT);
        EXPECT_FALSE(ReplaceRemainderTest(psState, p.psDivide, 6,
                                          &g_asIntegerDataType[INTEGER_DATA_TYPE_U32]));
        // The test goes back to equality so that the next refusal can come only from the divisor
        // that is passed in.
        SetInstTestType(psState, psComp, TEST_TYPE_EQ);
        EXPECT_FALSE(ReplaceRemainderTest(psState, p.psDivide, (uint32_t)-6,
                                          &g_asIntegerDataType[INTEGER_DATA_TYPE_S32]));
    });
    // The refused calls must leave the block as it was, with the divide still its first
    // instruction.
    EXPECT_EQ(GetFirstInst(psEntry), p.psDivide);
}

/* ---- Predicates ---- */

/* A predicated narrow divide by a constant writes its results only where the predicate holds. */
TEST_F(IntDivTest, PredicatedNarrowDividesKeepTheirOldValues)
{
    for (uint32_t eOpcode : {IUDIV8, IIDIV16}) {
        // One divisor for each kind of lowering: 3 and 7 need a multiplication and 4 is a power of
        // two.
        for (uint32_t uD : {3u, 4u, 7u}) {
            for (bool bConst : {true, false}) {
                const bool abConst[2] = {false, bConst};
                const uint64_t auConst[2] = {0, uD};
                Program p = Build(eOpcode, abConst, auConst, 3);
                // In SSA form a predicated instruction cannot leave an earlier value in its
                // destination. It names the value to take when the predicate fails, and the
                // lowering has to pass these on to whatever finally writes the results.
                ARG asOld[2] = {Temp(), Temp()};
                ARG sP{};
                Do([&] {
                    sP = MakeNewPredicateArg(psState);
                    SetInstPredicate(psState, p.psDivide, &sP, false);
                    SetOldDest(psState, p.psDivide, 0, &asOld[0]);
                    SetOldDest(psState, p.psDivide, 1, &asOld[1]);
                });
                Lower(p, bConst);
                for (bool bHolds : {true, false}) {
                    InstEvaluator sEval(psState);
                    // 100 gives 33 and 1 for the divisor 3, 25 and 0 for 4, and 14 and 2 for 7, so
                    // the results are told apart easily from the old values.
                    sEval.SetTemp(p.asSrc[0].uNumber, 100);
                    if (!bConst)
                        sEval.SetTemp(p.asSrc[1].uNumber, uD);
                    sEval.SetTemp(asOld[0].uNumber, 0xDEAD);
                    sEval.SetTemp(asOld[1].uNumber, 0xBEEF);
                    sEval.Set(QLU_REGTYPE_PREDICATE, sP.uNumber, bHolds ? 1 : 0);
                    ASSERT_NO_THROW(sEval.Run(p.psFunc)) << Dump();
                    const uint32_t uMask = (uint32_t)Mask(WidthOf(eOpcode).uBits);
                    // Where the predicate holds, just the bits of the width count. Where it fails,
                    // the whole register is compared: 0xDEAD does not fit 8 bits, so an old value
                    // cut to the width of the divide would show.
                    EXPECT_EQ(sEval.Temp(p.asDest[0].uNumber) & (bHolds ? uMask : ~0u),
                              bHolds ? 100 / uD : 0xDEADu)
                        << Dump();
                    EXPECT_EQ(sEval.Temp(p.asDest[1].uNumber) & (bHolds ? uMask : ~0u),
                              bHolds ? 100 % uD : 0xBEEFu)
                        << Dump();
                }
                Drop(p);
            }
        }
    }
}

/* ---- The shared reciprocal ---- */

class IntDivSharedTest : public IntDivTest {
protected:
    // Prepares a secondary program that the main one can take values from. The flag and the two
    // limits have to be in place before the expansion runs, as they are the state it finds when it
    // decides where a reciprocal may go.
    void SetUp() override
    {
        IntDivTest::SetUp();
        Do([&] {
            psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
            psState->sConstCalcProg.uInRegisterConstantLimit = 16;
            psState->sConstCalcProg.uSharedRegisterLimit = 16;
            psSecondary = AllocFunction(psState, "secondary");
            psSecondary->eProgram = PROGRAM_SECONDARY;
            psState->psSecAttrProg = psSecondary;
            /* the uniform divisor, computed by the secondary program */
            sUniform = MakeNewTempArg(psState);
            sUniformSource = MakeNewTempArg(psState);
            EmitInst1Src(psState, psSecondary->sCfg.psExit, nullptr, nullptr, IMOV, &sUniform,
                         &sUniformSource);
        });
    }
    // Counts the exit block alone. The secondary program is made without further blocks, so this
    // is where its move stands and where a shared reciprocal has to appear.
    uint32_t SecondaryInstCount()
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psSecondary->sCfg.psExit); ps != nullptr; ps = GetNextInst(ps))
            uCount++;
        return uCount;
    }
    /* n1 / u and n2 / u in the main program, u from the secondary program: the results against
     * the host for divisors of both signs; returns the instructions the secondary program
     * gained. */
    uint32_t RunTwoUniformDivides(uint32_t eFirst, uint32_t eSecond)
    {
        const bool abConst[2] = {false, false};
        const uint64_t auConst[2] = {0, 0};
        CODEBLOCK *psEntry = nullptr;
        Program p = Build(eFirst, abConst, auConst, 3, &psEntry);
        ARG sN2 = Temp(), sQ2 = Temp(), sR2 = Temp();
        Do([&] {
            // Build made a temporary divisor of its own, and the uniform one replaces it here.
            // From then on p.asSrc[1] is not part of the program and is given no value.
            SetSrcFromArg(psState, p.psDivide, 1, &sUniform);
            INST *psSecond = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, psSecond, eSecond, 2);
            SetSrcFromArg(psState, psSecond, 0, &sN2);
            SetSrcFromArg(psState, psSecond, 1, &sUniform);
            SetDestFromArg(psState, psSecond, 0, &sQ2);
            SetDestFromArg(psState, psSecond, 1, &sR2);
            AppendInst(psState, psEntry, psSecond);
        });
        // Taken before the lowering, so that the move from SetUp does not count towards what was
        // added.
        const uint32_t uBefore = SecondaryInstCount();
        Lower(p, false);
        const uint32_t uAdded = SecondaryInstCount() - uBefore;

        const std::vector<uint32_t> auDivisors = {
            0, 1, 2, 3, 7, 10, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF9, 65537};
        const std::vector<uint32_t> auValues = EdgeAndRandom32(51, 80);
        for (uint32_t uD : auDivisors) {
            for (uint32_t uN : auValues) {
                // Flipping a fixed pattern of bits gives the second divide a different dividend
                // from the first, so results mixed up between the two would be noticed.
                const uint32_t uN2 = uN ^ 0x5A5A5A5A;
                InstEvaluator sEval(psState);
                sEval.SetTemp(sUniformSource.uNumber, uD);
                sEval.SetTemp(p.asSrc[0].uNumber, uN);
                sEval.SetTemp(sN2.uNumber, uN2);
                // The secondary program runs first and in the same evaluator, because the main
                // program reads the divisor and the reciprocal from the temporaries it leaves.
                EXPECT_NO_THROW(sEval.Run(psSecondary)) << Dump();
                EXPECT_NO_THROW(sEval.Run(p.psFunc)) << Dump();
                uint64_t uQ, uR, uQ2, uR2;
                Reference(eFirst, uN, uD, false, &uQ, &uR);
                Reference(eSecond, uN2, uD, false, &uQ2, &uR2);
                // The results are compared without a mask, so both opcodes have to be 32-bit
                // divides.
                if (sEval.Temp(p.asDest[0].uNumber) != uQ ||
                    sEval.Temp(p.asDest[1].uNumber) != uR || sEval.Temp(sQ2.uNumber) != uQ2 ||
                    sEval.Temp(sR2.uNumber) != uR2) {
                    ADD_FAILURE() << uN << ", " << uN2 << " by " << uD << ": got "
                                  << sEval.Temp(p.asDest[0].uNumber) << ", "
                                  << sEval.Temp(p.asDest[1].uNumber) << " and "
                                  << sEval.Temp(sQ2.uNumber) << ", " << sEval.Temp(sR2.uNumber)
                                  << "\n"
                                  << Dump();
                    return uAdded;
                }
            }
        }
        Drop(p);
        return uAdded;
    }

protected:
    FUNC *psSecondary = nullptr;
    ARG sUniform{}, sUniformSource{};
};

/* One IIMOV32 of the divisor, the bit search, the first step, the Newton rounds, the last add. */
const uint32_t RECIPROCAL_INSTS = 1 + 1 + 1 + 1 + 2 + 3 * 4 + 1;

TEST_F(IntDivSharedTest, TwoDividesByOneUniformDivisorShareOneReciprocal)
{
    // One reciprocal and no more: the second divide finds the one made for the first and adds
    // nothing to the secondary program.
    EXPECT_EQ(RunTwoUniformDivides(IUDIV32, IUDIV32), RECIPROCAL_INSTS);
}

/* The reciprocal of a signed divide is that of the divisor's magnitude: the unsigned one of the
 * same argument does not serve it. */
TEST_F(IntDivSharedTest, SignedAndUnsignedDividesByOneArgumentKeepTheirOwnReciprocals)
{
    // Two sequences of 19, so 38 instructions. For the divisor 0xFFFFFFF9 the signed divide needs
    // the reciprocal of 7 and the unsigned one that of 4294967289.
    EXPECT_EQ(RunTwoUniformDivides(IUDIV32, IIDIV32), 2 * RECIPROCAL_INSTS);
}

TEST_F(IntDivSharedTest, ADivideInTheSecondaryProgramTakesTheDefaultForm)
{
    ARG sN = Temp(), sQ = Temp();
    Do([&] {
        INST *psDivide = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psDivide, IUDIV32, 2);
        SetSrcFromArg(psState, psDivide, 0, &sN);
        SetSrcFromArg(psState, psDivide, 1, &sUniform);
        SetDestFromArg(psState, psDivide, 0, &sQ);
        SetDestUnused(psState, psDivide, 1);
        // The divide is placed behind the move that defines sUniform, in the very program that
        // would otherwise hold the shared reciprocal.
        AppendInst(psState, psSecondary->sCfg.psExit, psDivide);
        ExpandIntegerDivides(psState);
    });
    // Still a single block: the expansion used here is straight-line code built on a float
    // reciprocal, which the IFRCP below confirms.
    EXPECT_EQ(psSecondary->sCfg.uNumBlocks, 1u) << Dump();
    EXPECT_FALSE(ProgramHasOpcode(psState, IUDIV32));
    EXPECT_TRUE(ProgramHasOpcode(psState, IFRCP));
}

/* ---- Through arithmetic simplification ---- */

TEST_F(IntDivTest, ArithmeticSimplificationLeavesNoDivideByAConstant)
{
    ARG sX = Temp();
    std::vector<ARG> asResults;
    Do([&] {
        // The fixture's block becomes the entry and is joined to the exit, so that the pass
        // reaches the divides in it.
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
    });
    // The signed 8-bit divisor 0xFD is -3. The last row divides by 0, for which there is no
    // reciprocal, so it is the one that must outlast the simplification.
    const struct {
        uint32_t eOpcode;
        uint32_t uD;
    } asDivides[] = {{IUDIV8, 7},  {IIDIV8, 0xFD}, {IUDIV16, 10}, {IIDIV16, 16},
                     {IUDIV32, 3}, {IIDIV32, 7},   {IIDIV32, 0}};
    for (const auto &c : asDivides) {
        ARG sQ = Temp(), sR = Temp();
        Do([&] {
            INST *ps = AllocInst(psState, nullptr);
            SetOpcodeAndDestCount(psState, ps, c.eOpcode, 2);
            SetSrcFromArg(psState, ps, 0, &sX);
            SetSrc(psState, ps, 1, QLU_REGTYPE_IMMEDIATE, c.uD);
            SetDestFromArg(psState, ps, 0, &sQ);
            SetDestFromArg(psState, ps, 1, &sR);
            AppendInst(psState, psBlock, ps);
        });
    }
    Do([&] { SimplifyArithmetic(psState); });
    // IIDIV32 is left out as a whole opcode because the divide by 0 still uses it. That the divide
    // by 7 is gone too is not told apart here.
    for (uint32_t eOpcode : g_aeDivideOpcodes)
        if (eOpcode != IIDIV32) {
            EXPECT_FALSE(ProgramHasOpcode(psState, eOpcode)) << Dump();
        }
    /* the divide by 0 is the expansion's */
    Do([&] { ExpandIntegerDivides(psState); });
    for (uint32_t eOpcode : g_aeDivideOpcodes)
        EXPECT_FALSE(ProgramHasOpcode(psState, eOpcode)) << Dump();
}

} // namespace
