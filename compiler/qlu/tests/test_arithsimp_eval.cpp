/*
 * The arithmetic simplifier's shared services: reading constants through
 * data types and modifiers, deciding tests, and the work list.
 */
#include <cmath>
#include <cstring>

#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir_fixture.h"
#include "opt/arithsimp.h"

namespace {

// Checks how the arithmetic simplifier evaluates constants and queues its work. The table tests
// call one service per row inside Do, starting from a result that differs from the expected one,
// so a call that writes nothing fails. Input outside a service's domain goes through
// ExpectInternalError with part of the message it must give. Floats are compared as bit patterns,
// because == takes -0.0 and +0.0 as equal and would hide a lost sign.
uint32_t Bits(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

class ArithSimpEvalTest : public IrTest {
protected:
    /* An instruction of the opcode whose source 0 is the immediate uValue. */
    INST *WithImmediate(uint32_t eOpcode, uint32_t uValue)
    {
        INST *psInst = Place(eOpcode);
        Do([&] { SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uValue); });
        return psInst;
    }
};

// EvaluateIntegerTest first cuts both operands to uWidth bits and then extends them by bSigned.
// With width 8, 0x80 against 0x01 is -128 < 1 when signed and 128 < 1 when unsigned, so the same
// bits give opposite answers.
TEST_F(ArithSimpEvalTest, IntegerTestsCompareInTheirWidthAndSignedness)
{
    struct Case {
        uint32_t eTest, uWidth;
        bool bSigned;
        uint32_t uA, uB;
        bool bResult;
    } asCases[] = {
        {TEST_TYPE_LT, 8, true, 0x80, 0x01, true},          /* -128 < 1 */
        {TEST_TYPE_LT, 8, false, 0x80, 0x01, false},        /* 128 < 1 */
        {TEST_TYPE_EQ, 8, false, 0x1FF, 0xFF, true},        /* bits above the width are ignored */
        {TEST_TYPE_EQ, 16, true, 0xFFFF, 0xFFFFFFFF, true}, /* both -1 */
        {TEST_TYPE_GT, 16, true, 0x7FFF, 0x8000, true},     /* 32767 > -32768 */
        {TEST_TYPE_GE, 32, true, 0x80000000, 0x7FFFFFFF, false},
        {TEST_TYPE_GE, 32, false, 0x80000000, 0x7FFFFFFF, true},
        {TEST_TYPE_LE, 32, false, 5, 5, true},
        {TEST_TYPE_NEQ, 32, false, 5, 5, false},
    };
    for (const Case &c : asCases) {
        bool bResult = !c.bResult;
        Do([&] {
            bResult = EvaluateIntegerTest(psState, c.eTest, c.uWidth, c.bSigned, c.uA, c.uB);
        });
        EXPECT_EQ(bResult, c.bResult) << "test " << c.eTest << " width " << c.uWidth << " signed "
                                      << c.bSigned << " " << std::hex << c.uA << " " << c.uB;
    }
    // MIN is a test type for floats; the integer evaluator has no answer for it and must stop the
    // compile.
    ExpectInternalError([&] { EvaluateIntegerTest(psState, TEST_TYPE_MIN, 32, false, 0, 0); },
                        "integer test");
}

TEST_F(ArithSimpEvalTest, FloatTestsWithNaNAreFalseExceptNotEqual)
{
    const float fNaN = std::nanf("");
    // The loop relies on the test types from GT to MAX being consecutive values.
    for (uint32_t eTest = TEST_TYPE_GT; eTest <= TEST_TYPE_MAX; eTest++) {
        bool bLeft = false, bRight = false;
        Do([&] {
            bLeft = EvaluateFloatTest(psState, eTest, fNaN, 1.0f);
            bRight = EvaluateFloatTest(psState, eTest, 1.0f, fNaN);
        });
        EXPECT_EQ(bLeft, eTest == TEST_TYPE_NEQ) << "test " << eTest;
        EXPECT_EQ(bRight, eTest == TEST_TYPE_NEQ) << "test " << eTest;
    }
    bool bMin = false, bMax = true;
    Do([&] {
        // MIN holds for 1 against 2, and MAX holds on the tie of 2 against 2.
        bMin = EvaluateFloatTest(psState, TEST_TYPE_MIN, 1.0f, 2.0f);
        bMax = EvaluateFloatTest(psState, TEST_TYPE_MAX, 2.0f, 2.0f);
    });
    EXPECT_TRUE(bMin);
    EXPECT_TRUE(bMax);
    ExpectInternalError([&] { EvaluateFloatTest(psState, TEST_TYPE_INVALID, 0.0f, 0.0f); },
                        "float test");
}

TEST_F(ArithSimpEvalTest, FloatConstantsReadThroughModifiersWithDenormalsFlushed)
{
    struct Case {
        uint32_t uBits;
        bool bNegate, bAbsolute;
        uint32_t uExpected;
    } asCases[] = {
        {0x00000001, false, false, 0x00000000}, /* smallest denormal */
        {0x807FFFFF, false, false, 0x80000000}, /* largest negative denormal keeps its sign */
        {0x00000000, true, false, 0x80000000},  /* -(+0.0) */
        {Bits(-2.5f), false, true, Bits(2.5f)},
        {Bits(-2.5f), true, true, Bits(-2.5f)}, /* absolute first, then negate */
        {0x00800000, false, false, 0x00800000}, /* smallest normal stays */
    };
    for (const Case &c : asCases) {
        INST *psInst = WithImmediate(IFADD, c.uBits);
        float fValue = 0.0f;
        bool bKnown = false;
        Do([&] {
            // The setters only mark the source; the value is formed on reading, absolute before
            // negate. For -2.5 with both set, the absolute value is 2.5 and the negation gives
            // -2.5 again. In the other order the result would be +2.5.
            SetSourceNegate(psState, psInst, 0, c.bNegate);
            SetSourceAbsolute(psState, psInst, 0, c.bAbsolute);
            bKnown = GetImmediateFloatSrcValue(psState, psInst, 0, &fValue);
        });
        EXPECT_TRUE(bKnown);
        EXPECT_EQ(Bits(fValue), c.uExpected) << std::hex << c.uBits;
    }
    // A register has no value known at compile time, so the reader must report false.
    INST *psReg = Place(IFADD);
    Do([&] { SetSrc(psState, psReg, 0, QLU_REGTYPE_TEMP, 1); });
    float fValue = 0.0f;
    bool bKnown = true;
    Do([&] { bKnown = GetImmediateFloatSrcValue(psState, psReg, 0, &fValue); });
    EXPECT_FALSE(bKnown);
}

// The value is cut to uWidth, extended to 64 bits by bSigned, and only then modified. Signed
// 0x80000000 becomes 0xFFFFFFFF80000000 and negates to 0x80000000; negating in 32 bits first and
// extending afterwards would give 0xFFFFFFFF80000000 instead.
TEST_F(ArithSimpEvalTest, IntegerConstantsReadInTheirDataType)
{
    struct Case {
        uint32_t uValue;
        bool bSigned;
        uint32_t uWidth;
        bool bNegate, bAbsolute;
        uint64_t u64Expected;
    } asCases[] = {
        {0xFF, true, 8, false, false, ~(uint64_t)0},       /* -1 */
        {0x1FF, false, 8, false, false, 0xFF},             /* truncated */
        {0x8000, true, 16, false, true, 0x8000},           /* |-32768| */
        {0x80000000, false, 32, false, false, 0x80000000}, /* zero-extended */
        {0x80000000, true, 32, true, false, 0x80000000},   /* -(-2^31) widened */
        {5, false, 32, true, false, (uint64_t)0 - 5},      /* negated after widening */
    };
    for (const Case &c : asCases) {
        INST *psInst = WithImmediate(IUADD32, c.uValue);
        uint64_t u64Value = 0;
        bool bKnown = false;
        Do([&] {
            SetSourceNegate(psState, psInst, 0, c.bNegate);
            SetSourceAbsolute(psState, psInst, 0, c.bAbsolute);
            bKnown = GetImmediateIntSrcValue(psState, psInst, 0, c.bSigned, c.uWidth, &u64Value);
        });
        EXPECT_TRUE(bKnown);
        EXPECT_EQ(u64Value, c.u64Expected)
            << std::hex << c.uValue << " width " << std::dec << c.uWidth;
    }
    // Floor belongs to float sources. On an integer read it must stop the compile, not be dropped
    // silently.
    INST *psFloor = WithImmediate(IUADD32, 1);
    Do([&] { SetSourceFloor(psState, psFloor, 0, true); });
    ExpectInternalError(
        [&] {
            uint64_t u64Value;
            GetImmediateIntSrcValue(psState, psFloor, 0, false, 32, &u64Value);
        },
        "bFlr");
}

// The value of temporary 7 is unknown, but both operands are the same register, so the test type
// alone decides. LE and EQ count as true although a NaN would make them false at run time; that
// shortcut is allowed only without strict math.
TEST_F(ArithSimpEvalTest, ComparisonsOfARegisterWithItselfAreDecided)
{
    INST *psCompare = Place(IFCOMP);
    Do([&] {
        SetSrc(psState, psCompare, 0, QLU_REGTYPE_TEMP, 7);
        SetSrc(psState, psCompare, 1, QLU_REGTYPE_TEMP, 7);
    });
    const struct {
        uint32_t eTest;
        bool bResult;
    } asCases[] = {
        {TEST_TYPE_LT, false}, {TEST_TYPE_LE, true}, {TEST_TYPE_EQ, true}, {TEST_TYPE_NEQ, false}};
    for (const auto &c : asCases) {
        bool bDecided = false, bResult = !c.bResult;
        Do([&] {
            SetInstTestType(psState, psCompare, c.eTest);
            bDecided = EvaluateFloatComparison(psState, psCompare, &bResult);
        });
        EXPECT_TRUE(bDecided);
        EXPECT_EQ(bResult, c.bResult) << "test " << c.eTest;
    }
    /* Strict math keeps x < x undecided: x may be a NaN only at run time. */
    bool bDecided = true, bResult = false;
    Do([&] {
        psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
        bDecided = EvaluateFloatComparison(psState, psCompare, &bResult);
        // The flag is cleared in the same step, so it affects this one evaluation.
        psState->uCompilerFlags2 &= ~UF2_STRICT_FPMATH;
    });
    EXPECT_FALSE(bDecided);
}

TEST_F(ArithSimpEvalTest, WorkListQueuesOnceAndDropsFreedInstructions)
{
    INST *psAdd = Place(IFADD);
    INST *psNand = Place(INAND); /* no simplifier */
    WEAK_REF_LIST sList = {nullptr, nullptr};
    // INST_LOCAL0 marks an instruction as queued, so the second add changes nothing. INAND has no
    // simplifier and is neither marked nor queued. Head and tail being the same entry proves that
    // one entry was made.
    Do([&] {
        AddToArithSimpWorkList(psState, &sList, psAdd);
        AddToArithSimpWorkList(psState, &sList, psAdd);
        AddToArithSimpWorkList(psState, &sList, psNand);
    });
    EXPECT_TRUE(GetBit(psAdd->auFlag, INST_LOCAL0));
    EXPECT_FALSE(GetBit(psNand->auFlag, INST_LOCAL0));
    ASSERT_NE(sList.psHead, nullptr);
    EXPECT_EQ(sList.psHead, sList.psTail); /* one entry */

    /* Freeing a queued instruction empties its entry: processing calls no simplifier. */
    Do([&] {
        RemoveAndFreeInst(psState, psAdd);
        ProcessArithSimpWorkList(psState, &sList, false);
    });
    EXPECT_EQ(sList.psHead, nullptr);

    INST *psBad = Place(IFADD);
    psBad->eOpcode = IOPCODE_MAX;
    ExpectInternalError([&] { AddToArithSimpWorkList(psState, &sList, psBad); }, "IOPCODE_MAX");
    // The instruction still exists after the refusal, so it gets a valid opcode back.
    psBad->eOpcode = IFADD;
}

} // namespace
