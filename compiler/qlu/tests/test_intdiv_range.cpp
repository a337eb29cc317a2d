/* The last comparison of a remainder test by a constant, run on dividends against host
 * arithmetic: the value compared comes from the dividend as the rewrite makes it. */
#include "inst_eval.h"
#include "ir/comparison.h"
#include "ir_fixture.h"
#include "opt/intdiv.h"

namespace {

using IntDivRangeTest = IrTest;

/* The inverse of an odd number modulo 2^32 (Newton's iteration doubles the bits each step). */
uint32_t InverseOfOdd(uint32_t uOdd)
{
    // An odd number squared is 1 modulo 8, so the number itself is an inverse correct in its low 3
    // bits. The steps raise that to 6, 12, 24 and then 48 bits, past the 32 needed; a further step
    // leaves the value unchanged. An even argument has no inverse.
    uint32_t uInv = uOdd;
    for (int iStep = 0; iStep < 5; iStep++)
        uInv *= 2 - uOdd * uInv;
    return uInv;
}

// One comparison of x mod uDivisor with uF, where uF is below uDivisor. bEquality picks "equal"
// over "not equal", and bMask picks a mask result in a temporary over a predicate.
struct Case {
    bool bSigned, bMask, bEquality;
    uint32_t uDivisor, uF;
    bool bPow2Form; /* the value is x & (d - 1), compared with f under the comparison's own test */
};

/* The value the rewrite compares, its limit and its test. */
void RewriteOf(const Case &sCase, uint32_t uX, uint32_t *puValue, uint32_t *puLimit,
               uint32_t *peTest)
{
    // The and gives the unsigned remainder. For a negative x that is not the signed one: -5 & 7 is
    // 3, while -5 % 8 is -5.
    if (sCase.bPow2Form) {
        *puValue = uX & (sCase.uDivisor - 1);
        *puLimit = sCase.uF;
        *peTest = sCase.bEquality ? TEST_TYPE_EQ : TEST_TYPE_NEQ;
        return;
    }
    // Splits the divisor into a power of two and an odd part, as only the odd part has an inverse:
    // 12 gives shift 2 and 3. A zero divisor would never leave the loop.
    uint32_t uShift = 0;
    while (((sCase.uDivisor >> uShift) & 1) == 0)
        uShift++;
    const uint32_t uInv = InverseOfOdd(sCase.uDivisor >> uShift);
    // The bias makes uY equal to (x - f) times the inverse. Rotated right by the shift, it is the
    // exact quotient when d divides x - f, and above the limit otherwise. For d = 6, f = 5, the
    // limit is 0x2AAAAAA9: x = 11 gives 1 and passes, x = 12 gives 0xD5555556 and fails. x = 1
    // wraps below zero to 0x2AAAAAAA, one past the limit.
    const uint32_t uBias = 0u - sCase.uF * uInv;
    // An odd divisor has shift 0 and skips the rotation, since shifting left by 32 is undefined.
    const uint32_t uY = uX * uInv + uBias;
    *puValue = uShift > 0 ? (uY >> uShift) | (uY << (32 - uShift)) : uY;
    *puLimit = (UINT32_MAX - sCase.uF) / sCase.uDivisor;
    *peTest = sCase.bEquality ? TEST_TYPE_LE : TEST_TYPE_GT;
}

bool Expected(const Case &sCase, uint32_t uX)
{
    // Signed % takes the sign of the dividend, so a negative x never equals a positive f.
    bool bEqual = sCase.bSigned ? (int32_t)uX % (int32_t)sCase.uDivisor == (int32_t)sCase.uF
                                : uX % sCase.uDivisor == sCase.uF;
    return bEqual == sCase.bEquality;
}

TEST_F(IntDivRangeTest, RemainderTestsAgreeWithTheHost)
{
    // Divisors 6 and 12 rotate, 7 does not, and 8 and 16 use the and form. Each signed case has a
    // nonzero f.
    const Case asCases[] = {
        {false, false, true, 6, 5, false}, {false, true, false, 6, 0, false},
        {false, false, false, 8, 3, true}, {true, false, true, 6, 5, false},
        {true, false, false, 6, 1, false}, {true, true, true, 12, 7, false},
        {true, true, false, 7, 3, false},  {true, false, true, 8, 3, true},
        {true, true, false, 16, 15, true},
    };
    /* Small values, negative ones (as signed), and the ends of both ranges. */
    const uint32_t auX[] = {0,          1,          3,          5,          6,          7,
                            11,         12,         13,         19,         0xFFFFFFFF, 0xFFFFFFFD,
                            0xFFFFFFFB, 0xFFFFFFFA, 0xFFFFFFF3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFB};
    // The limit comparison is unsigned even for signed cases, because a rotated value such as
    // 0xD5555556 would count as negative and pass. The sign of x matters separately: -5 taken as
    // unsigned leaves 5 modulo 6 and lands exactly on the limit, yet -5 % 6 is -5.
    const INTEGER_DATA_TYPE *psUnsigned = &g_asIntegerDataType[INTEGER_DATA_TYPE_U32];
    for (const Case &sCase : asCases) {
        const INTEGER_DATA_TYPE *psType =
            &g_asIntegerDataType[sCase.bSigned ? INTEGER_DATA_TYPE_S32 : INTEGER_DATA_TYPE_U32];
        ARG sX = Temp(), sValue = Temp(), sRemainder = Temp();
        ARG sResult = sCase.bMask ? Temp() : Reg(QLU_REGTYPE_PREDICATE, 9);
        INST *psComp = Place(sCase.bMask ? psType->eCompareMaskOpcode : psType->eCompareOpcode);
        uint32_t uValue, uLimit, eTest;
        // The limit and the test do not depend on x, so any dividend serves here; the value is
        // worked out again for each x below.
        RewriteOf(sCase, 0, &uValue, &uLimit, &eTest);
        Do([&] {
            SetDestFromArg(psState, psComp, 0, &sResult);
            SetSrcFromArg(psState, psComp, 0, &sRemainder);
            ARG sF = Reg(QLU_REGTYPE_IMMEDIATE, sCase.uF);
            SetSrcFromArg(psState, psComp, 1, &sF);
            psComp->u.psIntCompare->eTestType = sCase.bEquality ? TEST_TYPE_EQ : TEST_TYPE_NEQ;
            EmitIntDivRangeTest(psState, psComp, &sValue, uLimit, eTest, psUnsigned->eCompareOpcode,
                                psUnsigned->eCompareMaskOpcode, sCase.bMask, psType, &sX, sCase.uF);
        });
        const std::string sLabel =
            std::string(sCase.bSigned ? "signed" : "unsigned") +
            (sCase.bMask ? " mask" : " predicate") + (sCase.bEquality ? " x mod " : " not x mod ") +
            std::to_string(sCase.uDivisor) + " = " + std::to_string(sCase.uF);
        for (uint32_t uX : auX) {
            InstEvaluator sEval(psState);
            RewriteOf(sCase, uX, &uValue, &uLimit, &eTest);
            sEval.SetTemp(sX.uNumber, uX);
            sEval.SetTemp(sValue.uNumber, uValue);
            sEval.RunBlock(psBlock);
            const uint32_t uGot = sEval.Get(sResult.uType, sResult.uNumber);
            const bool bExpected = Expected(sCase, uX);
            EXPECT_EQ(uGot, sCase.bMask ? (bExpected ? ~0u : 0u) : (bExpected ? 1u : 0u))
                << sLabel << ", x = " << (int32_t)uX;
        }
        // The block is shared by all the cases, so it is emptied to keep the next run to its own
        // instructions.
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(IntDivRangeTest, APredicatedSignedTestKeepsItsOldValueWhereItDoesNotRun)
{
    const Case sCase{true, false, true, 6, 5, false};
    const INTEGER_DATA_TYPE *psType = &g_asIntegerDataType[INTEGER_DATA_TYPE_S32];
    const INTEGER_DATA_TYPE *psUnsigned = &g_asIntegerDataType[INTEGER_DATA_TYPE_U32];
    ARG sX = Temp(), sValue = Temp(), sRemainder = Temp();
    ARG sResult = Reg(QLU_REGTYPE_PREDICATE, 9), sOld = Reg(QLU_REGTYPE_PREDICATE, 10),
        sRun = Reg(QLU_REGTYPE_PREDICATE, 11);
    INST *psComp = Place(psType->eCompareOpcode);
    uint32_t uValue, uLimit, eTest;
    RewriteOf(sCase, 0, &uValue, &uLimit, &eTest);
    Do([&] {
        SetDestFromArg(psState, psComp, 0, &sResult);
        // The result must equal this predicate whenever sRun is false.
        SetOldDest(psState, psComp, 0, &sOld);
        SetSrcFromArg(psState, psComp, 0, &sRemainder);
        ARG sF = Reg(QLU_REGTYPE_IMMEDIATE, sCase.uF);
        SetSrcFromArg(psState, psComp, 1, &sF);
        SetInstPredicate(psState, psComp, &sRun, false);
        psComp->u.psIntCompare->eTestType = TEST_TYPE_EQ;
        EmitIntDivRangeTest(psState, psComp, &sValue, uLimit, eTest, psUnsigned->eCompareOpcode,
                            psUnsigned->eCompareMaskOpcode, false, psType, &sX, sCase.uF);
    });
    // 11 leaves 5 and passes, 12 leaves 0 and fails, and -1 is a negative dividend.
    for (uint32_t uX : {11u, 12u, (uint32_t)-1}) {
        for (uint32_t uRun = 0; uRun < 2; uRun++) {
            for (uint32_t uOld = 0; uOld < 2; uOld++) {
                InstEvaluator sEval(psState);
                RewriteOf(sCase, uX, &uValue, &uLimit, &eTest);
                sEval.SetTemp(sX.uNumber, uX);
                sEval.SetTemp(sValue.uNumber, uValue);
                sEval.Set(QLU_REGTYPE_PREDICATE, sRun.uNumber, uRun);
                sEval.Set(QLU_REGTYPE_PREDICATE, sOld.uNumber, uOld);
                sEval.RunBlock(psBlock);
                const bool bExpected = uRun != 0 ? Expected(sCase, uX) : uOld != 0;
                EXPECT_EQ(sEval.Pred(sResult.uNumber), bExpected)
                    << "x = " << (int32_t)uX << ", runs " << uRun << ", old " << uOld;
            }
        }
    }

    // A compare that runs on the negated predicate is refused with an internal error, so a caller
    // must not pass one.
    INST *psNegated = Place(psType->eCompareOpcode);
    Do([&] {
        SetDestFromArg(psState, psNegated, 0, &sResult);
        SetSrcFromArg(psState, psNegated, 0, &sRemainder);
        SetInstPredicate(psState, psNegated, &sRun, true);
        psNegated->u.psIntCompare->eTestType = TEST_TYPE_NEQ;
    });
    ExpectInternalError(
        [&] {
            EmitIntDivRangeTest(psState, psNegated, &sValue, uLimit, TEST_TYPE_GT,
                                psUnsigned->eCompareOpcode, psUnsigned->eCompareMaskOpcode, false,
                                psType, &sX, sCase.uF);
        },
        "!IsPredicateNegate(psCompInst)");
}

} // namespace
