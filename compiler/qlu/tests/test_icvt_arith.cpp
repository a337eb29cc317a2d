/*
 * Conversion of the float, general and integer instruction families, of the
 * comparisons and of discard: small Uniflex programs converted and either
 * run on input tables by the intermediate-code evaluator or checked through
 * the dump.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/vregister.h"

using namespace uf;

namespace {

// Common ground for the arithmetic tests. A test builds a program from input instructions,
// converts it, then sets registers, runs the result and reads registers back, with the helpers
// translating Uniflex register and channel pairs into intermediate temporaries.
class ArithTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    /* The program LABEL -1, the instructions, RET. */
    UfProgram Program(std::initializer_list<UNIFLEX_INPUT_INST> asInsts)
    {
        UfProgram p;
        p.Main();
        for (const UNIFLEX_INPUT_INST &sInst : asInsts) {
            UNIFLEX_INPUT_INST &s = p.Add(sInst.eOpCode);
            // Add has already linked the new instruction and given it a source line. Copying the
            // caller's instruction over it would lose all three values, so they are saved here and
            // put back after the copy.
            UNIFLEX_INPUT_INST *psNext = s.psNext, *psPrev = s.psPrev;
            uint32_t uLine = s.uSrcLine;
            s = sInst;
            s.psNext = psNext;
            s.psPrev = psPrev;
            s.uSrcLine = uLine;
        }
        p.Add(UFOP_RET);
        return p;
    }

    // Gives the intermediate temporary that stands for one channel of a Uniflex register. It asks
    // the compiler's own mapping, so the tests do not depend on how the numbers are laid out.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
    // The same lookup for a predicate channel.
    uint32_t InputPred(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetPredicateRegisterNumber(psState, uReg, uChan); });
        return uNum;
    }

    /* Runs the converted main function with the Uniflex temporaries set. */
    struct Input {
        uint32_t uReg, uChan, uValue;
    };
    void Run(InstEvaluator &sEval, std::initializer_list<Input> asInputs)
    {
        // The inputs are set before running. A register that a test leaves out stays unset in the
        // evaluator.
        for (const Input &s : asInputs)
            sEval.SetTemp(InputTemp(s.uReg, s.uChan), s.uValue);
        try {
            sEval.Run(psState->psMainFirstFragment);
        } catch (const std::exception &e) {
            // An exception from the evaluator becomes an ordinary failure with the dump attached,
            // so a table-driven test goes on to its next case.
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
    uint32_t Out(InstEvaluator &sEval, uint32_t uReg, uint32_t uChan)
    {
        try {
            return sEval.Temp(InputTemp(uReg, uChan));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
            // A recognisable value for the caller's comparison; the failure itself has been
            // recorded just above.
            return 0xDEADBEEFu;
        }
    }

    // Bit pattern of a float, since registers are set and compared as 32-bit words.
    static uint32_t U(float f) { return InstEvaluator::U(f); }

    /* Converts and runs one 64-bit operation on pairs a and b, returning
     * the destination pair; the multiply-add reads (a low, b low, b). */
    uint64_t RunPairOp(UFOP eOp, UF_REGFORMAT eFmt, uint64_t a, uint64_t b)
    {
        // Converting needs a fresh compiler state, so the fixture is taken down and set up again
        // by hand. The tests that loop over cases do the same before each conversion.
        TearDown();
        SetUp();
        bool bMad = eOp == UFOP_MAD64;
        // Most operations read a as r0.x and r0.y, then b as r1.x and r1.y. The multiply-add reads
        // r0.x and r1.x as its factors and the whole r1 pair as the addend.
        UNIFLEX_INPUT_INST s = Inst(eOp, TD(2, "x", eFmt),
                                    {TS(0, "x", eFmt), bMad ? TS(1, "x", eFmt) : TS(0, "y", eFmt),
                                     TS(1, "x", eFmt), TS(1, "y", eFmt)});
        // The low word goes to r2.x and the high word to r3.x, so the two halves are read from
        // different registers at the end.
        s.sDest2 = TD(3, "x", eFmt);
        EXPECT_EQ(Convert(Program({s})), UF_OK) << f.alloc.printed;
        InstEvaluator sEval(psState);
        // Each 64-bit input is split with its low word in x and its high word in y.
        Run(sEval, {{0, 0, (uint32_t)a},
                    {0, 1, (uint32_t)(a >> 32)},
                    {1, 0, (uint32_t)b},
                    {1, 1, (uint32_t)(b >> 32)}});
        return ((uint64_t)Out(sEval, 3, 0) << 32) | Out(sEval, 2, 0);
    }
};

using F = InstEvaluator;
// The value a true comparison writes to a register.
const uint32_t ONES = 0xFFFFFFFFu;
const uint32_t QNAN = 0x7FC00000u, PINF = 0x7F800000u;

TEST_F(ArithTest, ConditionalMovesSelectByTheModifiedTest)
{
    // The source modifier is kept apart from the raw bits of the tested value, so that the
    // expected choice can be worked out from both.
    struct Case {
        UFOP eOp;
        uint8_t byMod;
        uint32_t uX;
    };
    const Case asCases[] = {
        {UFOP_CMP, 0, U(-2.0f)},
        {UFOP_CMP, 0, U(0.0f)},
        {UFOP_CMP, UFREG_SOURCE_NEGATE, U(3.0f)},
        {UFOP_CMP, UFREG_SOURCE_NEGATE, U(-3.0f)},
        {UFOP_CMP, UFREG_SOURCE_ABS, U(-5.0f)},
        {UFOP_CMP, UFREG_SOURCE_ABS | UFREG_SOURCE_NEGATE, U(-5.0f)},
        {UFOP_CMP, UFREG_SOURCE_ABS | UFREG_SOURCE_NEGATE, U(0.0f)},
        {UFOP_MOVCBIT, 0, 0},
        {UFOP_MOVCBIT, UFREG_SOURCE_NEGATE, 0x80000000u}, /* the modifier is not read */
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eOp << " mod " << (int)c.byMod << " x " << c.uX);
        TearDown();
        SetUp();
        UF_REGFORMAT eFmt = c.eOp == UFOP_CMP ? UF_REGFORMAT_F32 : UF_REGFORMAT_U32;
        ASSERT_EQ(Convert(Program({Inst(
                      c.eOp, TD(2, "x", eFmt),
                      {Mod(TS(0, "x", eFmt), c.byMod), TS(1, "x", eFmt), TS(1, "y", eFmt)})})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        // The two candidates, 111 and 222, differ from each other and from the tested values, so
        // the result shows which one was taken.
        Run(sEval, {{0, 0, c.uX}, {1, 0, 111}, {1, 1, 222}});
        float fX = F::F(c.uX);
        // The absolute value is applied before the negation, so both together mean -|x|. For -5
        // that is -5 and picks the second value; for 0 it is -0, which still compares as >= 0 and
        // picks the first.
        if (c.byMod & UFREG_SOURCE_ABS)
            fX = std::fabs(fX);
        if (c.byMod & UFREG_SOURCE_NEGATE)
            fX = -fX;
        // UFOP_CMP tests for >= 0, UFOP_MOVCBIT for any bit set in the raw word.
        bool bFirst = c.eOp == UFOP_CMP ? fX >= 0.0f : c.uX != 0;
        EXPECT_EQ(Out(sEval, 2, 0), bFirst ? 111u : 222u) << Dump();
        // As |x| >= 0 needs no test, the conversion is expected to emit a plain move and no
        // conditional one.
        if (c.eOp == UFOP_CMP && c.byMod == UFREG_SOURCE_ABS) {
            EXPECT_TRUE(Insts(IMOVC).empty()) << Dump();
        }
    }
}

TEST_F(ArithTest, ConditionalMoveIntoItsOwnSourceReadsBeforeWriting)
{
    /* r1.xy = r0.xy >= 0 ? r1.yx : r1.xy swaps X and Y of r1 where r0 >= 0. */
    ASSERT_EQ(Convert(Program({Inst(UFOP_CMP, TD(1, "xy"), {TS(0), TS(1, "yxzw"), TS(1)})})), UF_OK)
        << f.alloc.printed;
    InstEvaluator sEval(psState);
    // Writing X first and then reading it for Y would give 20 in both channels. Y must still see
    // the old 10.
    Run(sEval, {{0, 0, U(1.0f)}, {0, 1, U(1.0f)}, {1, 0, 10}, {1, 1, 20}});
    EXPECT_EQ(Out(sEval, 1, 0), 20u) << Dump();
    EXPECT_EQ(Out(sEval, 1, 1), 10u) << Dump();
}

TEST_F(ArithTest, FloatSetbGivesAMask)
{
    struct Case {
        UFOP eOp;
        uint32_t uA, uB, uExpected;
    };
    // The NaN and infinity tests look at their first source alone, so the second is 0 there.
    // Infinity is tried with its sign bit set, and 1e30 stands for a large but finite number.
    const Case asCases[] = {
        {UFOP_SETBLT, U(1.0f), U(2.0f), ONES},
        {UFOP_SETBLT, U(2.0f), U(1.0f), 0},
        {UFOP_SETBGE, U(2.0f), U(2.0f), ONES},
        {UFOP_SETBNE, U(2.0f), U(2.0f), 0},
        {UFOP_SETBNAN, QNAN, 0, ONES},
        {UFOP_SETBNAN, U(1.0f), 0, 0},
        {UFOP_SETBINF, PINF | 0x80000000u, 0, ONES},
        {UFOP_SETBINF, U(1e30f), 0, 0},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eOp << " " << c.uA << " " << c.uB);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program({Inst(c.eOp, TD(2, "x"), {TS(0, "x"), TS(1, "x")})})), UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.uA}, {1, 0, c.uB}});
        EXPECT_EQ(Out(sEval, 2, 0), c.uExpected) << Dump();
    }
}

TEST_F(ArithTest, SetpComparesByTheSourceFormat)
{
    struct Case {
        UF_REGFORMAT eFmt;
        uint32_t uCode, uA, uB;
        bool bExpected;
    };
    // The same bits compare differently by format. Under code 4, less than, 0xFFFFFFFF against 1
    // is true as I32, where it is -1, and false as U32. Under code 1, greater than, 1 against
    // 0xFFFF is true as I16 and false as U16.
    const Case asCases[] = {
        {UF_REGFORMAT_F32, 1, U(2.0f), U(1.0f), true},
        {UF_REGFORMAT_F32, 4, U(2.0f), U(1.0f), false},
        {UF_REGFORMAT_F32, 6, U(1.0f), U(1.0f), true},
        {UF_REGFORMAT_F32, 5, U(1.0f), U(1.0f), false},
        {UF_REGFORMAT_I32, 4, 0xFFFFFFFFu, 1, true},
        {UF_REGFORMAT_U32, 4, 0xFFFFFFFFu, 1, false},
        {UF_REGFORMAT_I16, 1, 0x0001u, 0xFFFFu, true},
        {UF_REGFORMAT_U16, 1, 0x0001u, 0xFFFFu, false},
        {UF_REGFORMAT_I8_UN, 2, 0x80u, 0x80u, true},
        {UF_REGFORMAT_U32, 3, 7, 7, true},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.eFmt << " code " << c.uCode);
        TearDown();
        SetUp();
        ASSERT_EQ(
            Convert(Program({Inst(UFOP_SETP, PD(0, "x"),
                                  {TS(0, "x", c.eFmt), CompOp(c.uCode), TS(1, "x", c.eFmt)})})),
            UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.uA}, {1, 0, c.uB}});
        // The result is a predicate, so it is read through the predicate mapping and not as a
        // temporary.
        EXPECT_EQ(sEval.Pred(InputPred(0, 0)), c.bExpected) << Dump();
    }
}

TEST_F(ArithTest, FloatAndShortIfcBranchOnTheComparison)
{
    for (UF_REGFORMAT eFmt : {UF_REGFORMAT_F32, UF_REGFORMAT_I16}) {
        SCOPED_TRACE(eFmt);
        TearDown();
        SetUp();
        UfProgram p;
        p.Main();
        // Comparison code 4 is less than, so the first branch runs when r0.x is below r1.x, which
        // is set to zero.
        p.Add(UFOP_IFC, TD(0, ""), {TS(0, "x", eFmt), CompOp(4), TS(1, "x", eFmt)});
        p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(1)});
        p.Add(UFOP_ELSE);
        p.Add(UFOP_MOV, TD(2, "x", UF_REGFORMAT_U32), {Imm(2)});
        p.Add(UFOP_ENDIF);
        p.Add(UFOP_RET);
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        // As a 16-bit value 0xFFFF is -1, but the register word is 0x0000FFFF. Comparing all 32
        // bits would see 65535 and take the wrong branch.
        uint32_t uLess = eFmt == UF_REGFORMAT_F32 ? U(-1.0f) : 0xFFFFu;
        uint32_t uMore = eFmt == UF_REGFORMAT_F32 ? U(3.0f) : 3u;
        // One conversion serves both inputs; each run gets its own evaluator, so no register
        // carries over.
        for (uint32_t uA : {uLess, uMore}) {
            InstEvaluator sEval(psState);
            Run(sEval, {{0, 0, uA}, {1, 0, eFmt == UF_REGFORMAT_F32 ? U(0.0f) : 0u}});
            EXPECT_EQ(Out(sEval, 2, 0), uA == uLess ? 1u : 2u) << Dump();
        }
    }
}

TEST_F(ArithTest, IntegerArithmeticPicksTheOpcodeOfTheDestination)
{
    struct Case {
        UF_REGFORMAT eFmt;
        uint32_t eOpcode;
    };
    const Case asCases[] = {{UF_REGFORMAT_U16, IUADD16},
                            {UF_REGFORMAT_I16, IIADD16},
                            {UF_REGFORMAT_I32, IIADD32},
                            {UF_REGFORMAT_U8_UN, IUADD8}};
    for (const Case &c : asCases) {
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program({Inst(UFOP_ADD, TD(2, "x", c.eFmt),
                                        {TS(0, "x", c.eFmt), TS(1, "x", c.eFmt)})})),
                  UF_OK)
            << f.alloc.printed;
        // Checking for exactly one instruction of the expected opcode shows both the width and
        // that the addition was not widened or split.
        EXPECT_EQ(Insts(c.eOpcode).size(), 1u) << Dump();
    }
}

TEST_F(ArithTest, ChannelsWithTheSameSourcesShareOneInstruction)
{
    // Both written channels read r0.x and r1.x, so one addition is enough and its result must
    // reach X as well as Y.
    ASSERT_EQ(Convert(Program(
                  {Inst(UFOP_ADD, TD(2, "xy", UF_REGFORMAT_I32),
                        {TS(0, "xxxx", UF_REGFORMAT_I32), TS(1, "xxxx", UF_REGFORMAT_I32)})})),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Insts(IIADD32).size(), 1u) << Dump();
    InstEvaluator sEval(psState);
    Run(sEval, {{0, 0, 5}, {1, 0, 7}});
    EXPECT_EQ(Out(sEval, 2, 0), 12u);
    EXPECT_EQ(Out(sEval, 2, 1), 12u);
}

TEST_F(ArithTest, NegatedNarrowMinimumNegatesFirst)
{
    ASSERT_EQ(Convert(Program(
                  {Inst(UFOP_MIN, TD(2, "x", UF_REGFORMAT_I8_UN),
                        {Neg(TS(0, "x", UF_REGFORMAT_I8_UN)), TS(1, "x", UF_REGFORMAT_I8_UN)})})),
              UF_OK)
        << f.alloc.printed;
    // The negation is expected as its own 8-bit addition ahead of the minimum. Positions in the
    // dump text give the order of the two instructions.
    std::string s = Dump();
    size_t uNeg = s.find("IIADD8"), uMin = s.find("IIMIN8");
    ASSERT_NE(uNeg, std::string::npos) << s;
    ASSERT_NE(uMin, std::string::npos) << s;
    EXPECT_LT(uNeg, uMin) << s;
}

TEST_F(ArithTest, IntegerSetbAndMultiplyMatchHostArithmetic)
{
    struct Case {
        UFOP eOp;
        UF_REGFORMAT eFmt;
        uint32_t uA, uB, uExpected;
    };
    // The U32 and I32 rows share input bits to show that the sign is taken from the format:
    // 0xFFFFFFFF is below 0 only when signed. The addition checks wrapping, as 0xFFFFFFFF + 2
    // leaves 1.
    const Case asCases[] = {
        {UFOP_SETBLT, UF_REGFORMAT_I32, 0xFFFFFFFFu, 0, ONES},
        {UFOP_SETBLT, UF_REGFORMAT_U32, 0xFFFFFFFFu, 0, 0},
        {UFOP_SETBGE, UF_REGFORMAT_I32, 3, 3, ONES},
        {UFOP_SETBNE, UF_REGFORMAT_U32, 3, 3, 0},
        {UFOP_MIN, UF_REGFORMAT_I32, 0xFFFFFFFEu, 4, 0xFFFFFFFEu},
        {UFOP_MAX, UF_REGFORMAT_U32, 0xFFFFFFFEu, 4, 0xFFFFFFFEu},
        {UFOP_ADD, UF_REGFORMAT_U32, 0xFFFFFFFFu, 2, 1},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eOp << " format " << c.eFmt);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program(
                      {Inst(c.eOp, TD(2, "x", c.eFmt), {TS(0, "x", c.eFmt), TS(1, "x", c.eFmt)})})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.uA}, {1, 0, c.uB}});
        EXPECT_EQ(Out(sEval, 2, 0), c.uExpected) << Dump();
    }
}

TEST_F(ArithTest, SixtyFourBitMultiplyMatchesHost)
{
    // Host multiplication of unsigned 64-bit values keeps the low 64 bits, which is what the
    // operation should give. Squaring 2^32 yields 2^64, so that row expects 0: the product of the
    // two high words must not leak into the result.
    const uint64_t auValues[][2] = {{0xFFFFFFFFFFFFFFFFull, 3},
                                    {0x123456789ABCDEFull, 0xFEDCBA9876543210ull},
                                    {0x100000000ull, 0x100000000ull}};
    for (const auto &v : auValues)
        EXPECT_EQ(RunPairOp(UFOP_MUL64, UF_REGFORMAT_U32, v[0], v[1]), v[0] * v[1]) << Dump();
}

/* The high halves of 128-bit products and sums, and the 32 x 32 + 64
 * multiply-add, against host 128-bit arithmetic. */
TEST_F(ArithTest, SixtyFourBitHighHalvesAndMultiplyAddMatchHost)
{
    const uint64_t MIN64 = 0x8000000000000000ull, ALL = 0xFFFFFFFFFFFFFFFFull;
    // The pairs lie at the edges where carries and signs go wrong: zero, all ones, the most
    // negative and most positive numbers, and words that are all ones in one half only.
    const uint64_t auValues[][2] = {{0, 0},
                                    {ALL, ALL},
                                    {ALL, 1},
                                    {MIN64, MIN64},
                                    {MIN64, ALL},
                                    {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull},
                                    {0x123456789ABCDEFull, 0xFEDCBA9876543210ull},
                                    {0xFFFFFFFF00000000ull, 0x00000000FFFFFFFFull},
                                    {0x80000000FFFFFFFFull, 0xFFFFFFFF80000000ull}};
    using I128 = __int128;
    using U128 = unsigned __int128;
    // Works out the expected value on the host. For ALL and ALL, the high half of the sum is 1
    // when unsigned, the carry, but all ones when signed, since -1 + -1 is -2 and its sign fills
    // the upper word.
    auto Expected = [](UFOP eOp, bool bSigned, uint64_t a, uint64_t b) -> uint64_t {
        // Going through int64_t first makes the widening to 128 bits extend the sign.
        I128 sa = (int64_t)a, sb = (int64_t)b;
        switch (eOp) {
        case UFOP_MUL64HI:
            return bSigned ? (uint64_t)((U128)(sa * sb) >> 64) : (uint64_t)(((U128)a * b) >> 64);
        case UFOP_ADD64HI:
            return bSigned ? (uint64_t)((U128)(sa + sb) >> 64) : (uint64_t)(((U128)a + b) >> 64);
        default: /* MAD64: low word of a times low word of b, plus b */
            // The factors are cut to 32 bits before they are widened. With a all ones and b equal
            // to 1, the signed result is -1 * 1 + 1 = 0 and the unsigned one 0xFFFFFFFF + 1 =
            // 0x100000000.
            return bSigned ? (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b) + b
                           : (uint64_t)(uint32_t)a * (uint32_t)b + b;
        }
    };
    for (UFOP eOp : {UFOP_MUL64HI, UFOP_ADD64HI, UFOP_MAD64}) {
        for (UF_REGFORMAT eFmt : {UF_REGFORMAT_U32, UF_REGFORMAT_I32}) {
            for (const auto &v : auValues) {
                SCOPED_TRACE(testing::Message() << eOp << " format " << eFmt << std::hex << " a "
                                                << v[0] << " b " << v[1]);
                uint64_t uExpected = Expected(eOp, eFmt == UF_REGFORMAT_I32, v[0], v[1]);
                EXPECT_EQ(RunPairOp(eOp, eFmt, v[0], v[1]), uExpected) << Dump();
            }
        }
    }
}

/* Elements clamp to the field width; fields of a register that no written
 * element covers keep the old bits. */
TEST_F(ArithTest, IntegerPackClampsAndKeepsUnwrittenFields)
{
    struct Case {
        UF_REGFORMAT eSrc, eDst;
        const char *pszMask;
        // auOld is what the destination registers hold before the instruction, which makes kept
        // bits visible in auExpected.
        uint32_t auIn[4], auOld[2], auExpected[2];
    };
    // In the first row 300 and all ones both clamp to 0xFF, giving bytes 01 FF FF 07 from the
    // lowest up. In the I8 row 200 becomes 0x7F and -200 becomes 0x80. In the I16 row X and Z fill
    // the low halves of the two registers, so the old 0xAAAA and 0x1234 stay above them. The row
    // with Y alone replaces the second byte, 0x33, with 0x42.
    const Case asCases[] = {
        {UF_REGFORMAT_U32, UF_REGFORMAT_U8_UN, "xyzw", {1, 300, ONES, 7}, {0, 0}, {0x07FFFF01u, 0}},
        {UF_REGFORMAT_I32,
         UF_REGFORMAT_I8_UN,
         "xyzw",
         {ONES, 200, 0xFFFFFF38u, 5},
         {0, 0},
         {0x05807FFFu, 0}},
        {UF_REGFORMAT_I32,
         UF_REGFORMAT_I16,
         "xz",
         {0xFFFFFFFEu, 9, 40000, 9},
         {0xAAAA5555u, 0x12345678u},
         {0xAAAAFFFEu, 0x12347FFFu}},
        {UF_REGFORMAT_U32,
         UF_REGFORMAT_U8_UN,
         "y",
         {9, 0x42, 9, 9},
         {0x11223344u, 0},
         {0x11224244u, 0}},
        {UF_REGFORMAT_U32,
         UF_REGFORMAT_U32,
         "xy",
         {0xDEADBEEFu, 3, 9, 9},
         {0, 0},
         {0xDEADBEEFu, 3}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eSrc << " to " << c.eDst << " mask " << c.pszMask);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program(
                      {Inst(UFOP_PACKINT, TD(2, c.pszMask, c.eDst), {TS(0, "xyzw", c.eSrc)})})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.auIn[0]},
                    {0, 1, c.auIn[1]},
                    {0, 2, c.auIn[2]},
                    {0, 3, c.auIn[3]},
                    {2, 0, c.auOld[0]},
                    {2, 1, c.auOld[1]}});
        // Both registers are checked in each case, including those where the second one should not
        // change.
        EXPECT_EQ(Out(sEval, 2, 0), c.auExpected[0]) << Dump();
        EXPECT_EQ(Out(sEval, 2, 1), c.auExpected[1]) << Dump();
    }
}

/* Each element is taken alone from its byte, even when the formats agree,
 * and the source modifiers apply to the element, not to the packed word. */
TEST_F(ArithTest, IntegerUnpackExtractsEachElement)
{
    struct Case {
        UF_REGFORMAT eSrc, eDst;
        uint8_t byMod;
        uint32_t auIn[2], auExpected[4];
    };
    // The word 0x80FF017F holds the elements 0x7F, 1, 0xFF and 0x80 from its lowest byte up. As I8
    // the last two are -1 and -128. Negation gives 1 and 128, and 128 does not fit in eight bits,
    // so the element must be widened before the modifier is applied.
    const Case asCases[] = {
        {UF_REGFORMAT_U8_UN, UF_REGFORMAT_U32, 0, {0x80FF017Fu, 0}, {0x7F, 1, 0xFF, 0x80}},
        {UF_REGFORMAT_I8_UN, UF_REGFORMAT_I32, 0, {0x80FF017Fu, 0}, {0x7F, 1, ONES, 0xFFFFFF80u}},
        {UF_REGFORMAT_I8_UN, UF_REGFORMAT_I8_UN, 0, {0x80FF017Fu, 0}, {0x7F, 1, 0xFF, 0x80}},
        {UF_REGFORMAT_I16,
         UF_REGFORMAT_I32,
         0,
         {0x8000FFFFu, 0x00017FFFu},
         {ONES, 0xFFFF8000u, 0x7FFF, 1}},
        {UF_REGFORMAT_I8_UN,
         UF_REGFORMAT_I32,
         UFREG_SOURCE_NEGATE,
         {0x80FF017Fu, 0},
         {0xFFFFFF81u, ONES, 1, 128}},
        {UF_REGFORMAT_I8_UN,
         UF_REGFORMAT_I32,
         UFREG_SOURCE_ABS,
         {0x80FF017Fu, 0},
         {0x7F, 1, 1, 128}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eSrc << " to " << c.eDst << " mod " << (int)c.byMod);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program({Inst(UFOP_UNPACKINT, TD(2, "xyzw", c.eDst),
                                        {Mod(TS(0, "xyzw", c.eSrc), c.byMod)})})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.auIn[0]}, {0, 1, c.auIn[1]}});
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            EXPECT_EQ(Out(sEval, 2, uChan), c.auExpected[uChan]) << "channel " << uChan << Dump();
    }
}

TEST_F(ArithTest, IntegerWidthChangesClampAndExtend)
{
    struct Case {
        UF_REGFORMAT eSrc, eDst;
        // With saturation the value is clamped to the range of the destination format; without it,
        // excess bits are cut off, as 0x1234 to U8 gives 0x34.
        bool bSaturate;
        uint32_t uIn, uExpected;
    };
    // Narrow results are expected with the upper bits of the register clear: -200 clamps to -128,
    // held as 0x80, and the I8 value 0x80 widened to I16 is 0xFF80. Widening to 32 bits fills the
    // whole word, so the I16 value 0xFFFF becomes all ones while the U16 value stays 0xFFFF.
    const Case asCases[] = {
        {UF_REGFORMAT_I32, UF_REGFORMAT_U8_UN, true, 0xFFFFFFFBu, 0},
        {UF_REGFORMAT_I32, UF_REGFORMAT_U8_UN, true, 300, 255},
        {UF_REGFORMAT_I32, UF_REGFORMAT_I8_UN, true, 200, 127},
        {UF_REGFORMAT_I32, UF_REGFORMAT_I8_UN, true, 0xFFFFFF38u /* -200 */, 0x80},
        {UF_REGFORMAT_U32, UF_REGFORMAT_U16, true, 0x12345u, 0xFFFF},
        {UF_REGFORMAT_I16, UF_REGFORMAT_I32, false, 0xFFFFu, 0xFFFFFFFFu},
        {UF_REGFORMAT_U16, UF_REGFORMAT_I32, false, 0xFFFFu, 0xFFFFu},
        {UF_REGFORMAT_I8_UN, UF_REGFORMAT_I16, false, 0x80u, 0xFF80u},
        {UF_REGFORMAT_U32, UF_REGFORMAT_U8_UN, false, 0x1234u, 0x34u},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eSrc << " -> " << c.eDst << " in " << c.uIn);
        TearDown();
        SetUp();
        UNIFLEX_REGISTER sDest = TD(2, "x", c.eDst);
        // The modifier is named for the range zero to one, but on an integer destination it
        // selects clamping to the format's limits.
        sDest.byMod = c.bSaturate ? UFREG_DMOD_SAT_ZEROONE : 0;
        ASSERT_EQ(Convert(Program({Inst(UFOP_MOV, sDest, {TS(0, "x", c.eSrc)})})), UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.uIn}});
        EXPECT_EQ(Out(sEval, 2, 0), c.uExpected) << Dump();
    }
}

TEST_F(ArithTest, BitFieldExtraction)
{
    struct Case {
        bool bSigned;
        uint32_t uWidth, uByteOffset, uIn, uExpected;
    };
    // Offsets count bytes from the lowest. Byte 1 of 0x0000F000 is 0xF0, which as a signed field
    // extends to 0xFFFFFFF0; the width of 32 takes the word as it is.
    const Case asCases[] = {
        {true, 8, 1, 0x0000F000u, 0xFFFFFFF0u},   {false, 16, 0, 0xABCD1234u, 0x1234u},
        {false, 8, 2, 0x00AB0000u, 0xABu},        {true, 16, 2, 0x80000000u, 0xFFFF8000u},
        {false, 32, 0, 0xDEADBEEFu, 0xDEADBEEFu},
    };
    // An empty program is converted just to have a state with a main function. All the cases then
    // add to that one state, unlike the tests that start again each time.
    ASSERT_EQ(Convert(Program({})), UF_OK) << f.alloc.printed;
    // The code below is emitted directly and comes from no input instruction, so the current
    // position is set to the internal line.
    psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.uWidth << "@" << c.uByteOffset << " of " << c.uIn);
        CODEBLOCK *psBlock = nullptr;
        ARG sIn{}, sOut{};
        Do([&] {
            // The block is created in the graph of the main function, but nothing branches to it.
            // It is run by itself, with new temporaries as input and output.
            psBlock = AllocateBlock(psState, &psState->psMainFirstFragment->sCfg);
            sIn = MakeNewTempArg(psState);
            sOut = MakeNewTempArg(psState);
            EmitBitFieldExtract(psState, psBlock, nullptr, c.bSigned, c.uWidth, &sIn, c.uByteOffset,
                                &sOut);
        });
        InstEvaluator sEval(psState);
        sEval.SetTemp(sIn.uNumber, c.uIn);
        sEval.RunBlock(psBlock);
        EXPECT_EQ(sEval.Temp(sOut.uNumber), c.uExpected);
    }
}

TEST_F(ArithTest, FloatConversionsAndFloor)
{
    struct Case {
        UFOP eOp;
        // Carries its modifiers with it, so a row can ask for the floor of a negated value.
        UNIFLEX_REGISTER sSrc;
        UF_REGFORMAT eDst;
        uint32_t uIn, uExpected;
    };
    // The floats next to 16777219 are 16777218 and 16777220; plain conversion cuts to the lower,
    // and rounding to even takes the upper. In the other direction -2.75 is cut to -2 but rounds
    // to -3. The floor row shows that negation comes first: floor(-2.5) is -3, while negating
    // floor(2.5) would give -2.
    const Case asCases[] = {
        /* 16777219 lies between two floats: truncation and the nearest even differ. */
        {UFOP_MOV, TS(0, "x", UF_REGFORMAT_U32), UF_REGFORMAT_F32, 16777219u, U(16777218.0f)},
        {UFOP_MOV_RTE, TS(0, "x", UF_REGFORMAT_U32), UF_REGFORMAT_F32, 16777219u, U(16777220.0f)},
        {UFOP_MOV, TS(0, "x", UF_REGFORMAT_I32), UF_REGFORMAT_F32, 0xFFFFFFFDu, U(-3.0f)},
        {UFOP_MOV, TS(0, "x"), UF_REGFORMAT_I32, U(-2.75f), 0xFFFFFFFEu},
        {UFOP_MOV_RTE, TS(0, "x"), UF_REGFORMAT_I32, U(-2.75f), 0xFFFFFFFDu},
        {UFOP_FLR, Neg(TS(0, "x")), UF_REGFORMAT_F32, U(2.5f), U(-3.0f)},
        {UFOP_POW, TS(0, "x"), UF_REGFORMAT_F32, U(-2.0f), 0},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eOp << " of " << c.uIn);
        TearDown();
        SetUp();
        UNIFLEX_INPUT_INST s = Inst(c.eOp, TD(2, "x", c.eDst), {c.sSrc, TS(1, "x")});
        ASSERT_EQ(Convert(Program({s})), UF_OK) << f.alloc.printed;
        // The power row is checked on the instruction and not evaluated, so its expected value of
        // 0 is not used.
        if (c.eOp == UFOP_POW) {
            /* The base is read as its absolute value. */
            std::vector<INST *> v = Insts(IFPOW);
            ASSERT_EQ(v.size(), 1u) << Dump();
            EXPECT_TRUE(v[0]->u.psModifier->asSrcMod[0].bAbsolute) << Dump();
            continue;
        }
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c.uIn}});
        EXPECT_EQ(Out(sEval, 2, 0), c.uExpected) << Dump();
    }
}

TEST_F(ArithTest, DotProducts)
{
    /* All written channels are read: the sum builds in temporary 0 and is copied. */
    ASSERT_EQ(Convert(Program({Inst(UFOP_DOT3, TD(0, "xyz"), {TS(0), TS(1)})})), UF_OK)
        << f.alloc.printed;
    // The destination is also a source, so writing r0.x early would spoil a later product. One
    // copy per written channel moves the finished sum over.
    EXPECT_EQ(Insts(IMOV).size(), 3u) << Dump();
    InstEvaluator sEval(psState);
    Run(sEval, {{0, 0, U(1.0f)},
                {0, 1, U(2.0f)},
                {0, 2, U(3.0f)},
                {1, 0, U(4.0f)},
                {1, 1, U(5.0f)},
                {1, 2, U(6.0f)}});
    // The expected sum is 1*4 + 2*5 + 3*6 = 32, the same in each channel.
    for (uint32_t uChan = 0; uChan < 3; uChan++)
        EXPECT_EQ(F::F(Out(sEval, 0, uChan)), 32.0f) << Dump();

    /* A channel nothing reads takes the last product; saturation applies once. */
    TearDown();
    SetUp();
    // No source reads r2, so the sum can be finished in one of the written channels, and a single
    // move copies it to the other.
    UNIFLEX_REGISTER sDest = TD(2, "yw");
    sDest.byMod = UFREG_DMOD_SAT_ZEROONE;
    ASSERT_EQ(Convert(Program({Inst(UFOP_DOT4, sDest, {Neg(TS(0)), Neg(TS(1))})})), UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Insts(IMOV).size(), 1u) << Dump();
    // One minimum means one clamp, applied to the finished sum and not to each channel or partial
    // sum.
    EXPECT_EQ(Insts(IFMIN).size(), 1u) << Dump();
    InstEvaluator sDot4(psState);
    Run(sDot4, {{0, 0, U(0.1f)},
                {0, 1, U(0.1f)},
                {0, 2, U(0.1f)},
                {0, 3, U(0.1f)},
                {1, 0, U(1.0f)},
                {1, 1, U(1.0f)},
                {1, 2, U(1.0f)},
                {1, 3, U(1.0f)}});
    // Both sources are negated, so the signs cancel and four products of 0.1 add up to 0.4. The
    // comparison allows a small error because 0.1 has no exact float form; W must equal Y bit for
    // bit, being a copy of it.
    EXPECT_NEAR(F::F(Out(sDot4, 2, 1)), 0.4f, 1e-6) << Dump();
    EXPECT_EQ(Out(sDot4, 2, 3), Out(sDot4, 2, 1));
}

/* The logarithm of LOGP's z reads |w| through its own absolute-value
 * modifier, whatever the source's modifiers, and its other source is left
 * alone. */
TEST_F(ArithTest, PartialLogarithmReadsTheAbsoluteW)
{
    ASSERT_EQ(Convert(Program({Inst(UFOP_LOGP, TD(0, "z"), {Neg(TS(1))})})), UF_OK)
        << f.alloc.printed;
    // Z of this operation is the channel that needs the logarithm, so exactly one such instruction
    // is expected.
    std::vector<INST *> v = Insts(IFLOG);
    ASSERT_EQ(v.size(), 1u) << Dump();
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, v[0], 0);
    ASSERT_NE(psMod, nullptr);
    EXPECT_TRUE(psMod->bAbsolute) << Dump();
    // The source was given with a negation, which must be replaced by the absolute value and not
    // combined with it.
    EXPECT_FALSE(psMod->bNegate) << Dump();
    // Channel 3 is W, read although the destination mask names Z.
    EXPECT_EQ(v[0]->asArg[0].uNumber, InputTemp(1, 3)) << Dump();
    for (uint32_t uArg = 1; uArg < v[0]->uArgumentCount; uArg++) {
        psMod = GetSourceModifier(psState, v[0], uArg);
        // Having no modifier record and having one with both flags clear mean the same.
        EXPECT_TRUE(psMod == nullptr || (!psMod->bAbsolute && !psMod->bNegate)) << uArg;
    }
}

TEST_F(ArithTest, SquareRootIsFastOnlyWhenAllowed)
{
    struct Case {
        uint32_t uFlags, uFlags2;
        bool bPrecise;
        bool bFast;
    };
    // The fast form needs all three conditions: the GLSL flag set, strict maths not asked for, and
    // a destination not marked precise. Each further row breaks one of them.
    const Case asCases[] = {{UF_GLSL, 0, false, true},
                            {UF_GLSL, UF2_STRICT_FPMATH, false, false},
                            {UF_GLSL, 0, true, false},
                            {0, 0, false, false}};
    for (const Case &c : asCases) {
        TearDown();
        SetUp();
        // The flags go in after SetUp, which makes a new state, and before the conversion that
        // reads them.
        psState->uCompilerFlags |= c.uFlags;
        psState->uCompilerFlags2 |= c.uFlags2;
        UNIFLEX_REGISTER sDest = TD(2, "x");
        sDest.bPrecise = c.bPrecise;
        ASSERT_EQ(Convert(Program({Inst(UFOP_SQRT, sDest, {TS(0, "x")})})), UF_OK)
            << f.alloc.printed;
        // The reciprocal instruction marks the fast form and the square root instruction the
        // precise one; exactly one of the two may appear.
        EXPECT_EQ(Insts(IFRCP).size(), c.bFast ? 1u : 0u) << Dump();
        EXPECT_EQ(Insts(IFSQRT).size(), c.bFast ? 0u : 1u) << Dump();
    }
}

TEST_F(ArithTest, DoubleFloorConvertsAndRunsOnWords)
{
    /* The expansion's integer records pass through the converters whole. */
    for (double d : {-1.5, 2.25, -(1099511627776.0 + 0.5), -0.0}) {
        // The third value is -(2^40 + 0.5). Its fraction lies in the low word of the double, so
        // the expansion has to handle both words. The last value, -0.0, must keep its sign, which
        // a comparison of numbers would miss.
        SCOPED_TRACE(d);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program({Inst(UFOP_FLR, TD(0, "xy", UF_REGFORMAT_F64),
                                        {TS(1, "xyzw", UF_REGFORMAT_F64)})})),
                  UF_OK)
            << f.alloc.printed;
        uint64_t uIn, uExpected;
        double dFloor = std::floor(d);
        // The bytes are copied so that the comparison is made on bits, word by word.
        std::memcpy(&uIn, &d, 8);
        std::memcpy(&uExpected, &dFloor, 8);
        InstEvaluator sEval(psState);
        Run(sEval, {{1, 0, (uint32_t)uIn}, {1, 1, (uint32_t)(uIn >> 32)}});
        EXPECT_EQ(Out(sEval, 0, 0), (uint32_t)uExpected) << Dump();
        EXPECT_EQ(Out(sEval, 0, 1), (uint32_t)(uExpected >> 32)) << Dump();
    }
}

TEST_F(ArithTest, SixtyFourBitShiftsAndRotateMatchHost)
{
    const uint64_t auValues[] = {0x80000000ull, 0x8000000000000000ull | 0xFFFFFFF0ull,
                                 0x0123456789ABCDEFull, 0xFFFFFFFF00000001ull};
    // The amounts lie on both sides of 32, where bits start to move from one word wholly into the
    // other, and include 0 and the largest, 63.
    const uint32_t auAmounts[] = {0, 1, 4, 31, 32, 33, 40, 63};
    for (UFOP eOp : {UFOP_SHL64, UFOP_SHR64, UFOP_ASR64, UFOP_ROL64}) {
        TearDown();
        SetUp();
        // The destinations are Z of r2 for the low word and W of r3 for the high word, so a result
        // written to the wrong channel shows up.
        UNIFLEX_INPUT_INST s = Inst(eOp, TD(2, "z", UF_REGFORMAT_U32),
                                    {TS(0, "x", UF_REGFORMAT_U32), TS(0, "y", UF_REGFORMAT_U32),
                                     TS(1, "x", UF_REGFORMAT_U32)});
        s.sDest2 = TD(3, "w", UF_REGFORMAT_U32);
        ASSERT_EQ(Convert(Program({s})), UF_OK) << f.alloc.printed;
        // The shift amount is a register, so one converted program per operation serves the 32
        // pairs of value and amount.
        for (uint64_t uValue : auValues) {
            for (uint32_t uAmount : auAmounts) {
                SCOPED_TRACE(testing::Message() << eOp << " of " << std::hex << uValue << " by "
                                                << std::dec << uAmount);
                uint64_t uExpected;
                switch (eOp) {
                case UFOP_SHL64:
                    uExpected = uValue << uAmount;
                    break;
                case UFOP_SHR64:
                    uExpected = uValue >> uAmount;
                    break;
                case UFOP_ASR64:
                    uExpected = (uint64_t)((int64_t)uValue >> uAmount);
                    break;
                default:
                    uExpected =
                        uAmount == 0 ? uValue : (uValue << uAmount) | (uValue >> (64 - uAmount));
                    break;
                }
                InstEvaluator sEval(psState);
                Run(sEval,
                    {{0, 0, (uint32_t)uValue}, {0, 1, (uint32_t)(uValue >> 32)}, {1, 0, uAmount}});
                EXPECT_EQ(Out(sEval, 2, 2), (uint32_t)uExpected) << Dump();
                EXPECT_EQ(Out(sEval, 3, 3), (uint32_t)(uExpected >> 32)) << Dump();
            }
        }
    }
}

TEST_F(ArithTest, SixtyFourBitTopBit)
{
    ASSERT_EQ(
        Convert(Program({Inst(UFOP_FTB64, TD(2, "y", UF_REGFORMAT_U32),
                              {TS(0, "x", UF_REGFORMAT_U32), TS(0, "y", UF_REGFORMAT_U32)})})),
        UF_OK)
        << f.alloc.printed;
    // The result is the number of the highest set bit. A 1 in the high word gives 32, and when
    // both words have bits set the high word decides: 0x80000000 there gives 63 whatever the low
    // word holds.
    const uint32_t auCases[][3] = {{1, 0, 0}, {0, 1, 32}, {0xFFFF, 0x80000000u, 63}, {0x10, 0, 4}};
    for (const auto &c : auCases) {
        InstEvaluator sEval(psState);
        Run(sEval, {{0, 0, c[0]}, {0, 1, c[1]}});
        EXPECT_EQ(Out(sEval, 2, 1), c[2]) << Dump();
    }
}

TEST_F(ArithTest, MemoryStoresGoInBurstsOfSixtyFourBytes)
{
    struct Case {
        UF_REGFORMAT eFmt;
        uint32_t uCount;
        std::vector<uint32_t> auBurstBytes;
        std::vector<uint32_t> auWords;
    };
    // Twenty F32 elements are 80 bytes, which split into bursts of 64 and 16 bytes, or 16 and 4
    // words. Three F16 elements are 6 bytes; they fit one burst, and the odd element still takes a
    // second word.
    const Case asCases[] = {{UF_REGFORMAT_F32, 20, {64, 16}, {16, 4}},
                            {UF_REGFORMAT_F16, 3, {6}, {2}}};
    for (const Case &c : asCases) {
        TearDown();
        SetUp();
        UfProgram p;
        p.Main();
        p.Add(UFOP_MEMST, TD(0, ""),
              {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32), Imm(c.uCount),
               Imm(0), TS(4, "xyzw", c.eFmt)});
        p.Add(UFOP_RET);
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        std::vector<INST *> v = Insts(IST);
        ASSERT_EQ(v.size(), c.auBurstBytes.size()) << Dump();
        for (size_t u = 0; u < v.size(); u++) {
            EXPECT_EQ(v[u]->u.psLdSt->uBurstLengthInBytes, c.auBurstBytes[u]) << Dump();
            uint32_t uData = GetMemStoreDataArgIndex(v[u]);
            // The data arguments run from the index returned above to the end of the argument
            // list, so the difference is the number of words stored.
            EXPECT_EQ(v[u]->uArgumentCount - uData, c.auWords[u]) << Dump();
            /* Word k of burst u is word 16u + k of the data registers. */
            uint32_t uLast = 16 * (uint32_t)u + c.auWords[u] - 1;
            EXPECT_EQ(v[u]->asArg[uData + c.auWords[u] - 1].uNumber,
                      InputTemp(4 + uLast / 4, uLast % 4))
                << Dump();
        }
        if (v.size() == 2) {
            // The second burst starts where the first ended, 64 bytes on.
            EXPECT_EQ(v[1]->asArg[GetMemOffsetArgIndex(v[1])].uNumber, 64u) << Dump();
        }
    }
}

TEST_F(ArithTest, MemoryStoreBeyondTheLargestSizeFails)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_MEMST, TD(0, ""),
          {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32), Imm(0x40000000u),
           Imm(0), TS(4, "xyzw", UF_REGFORMAT_F32)});
    p.Add(UFOP_RET);
    /* Its data would be 2^30 temporaries, which the register scan refuses
     * before the store is looked at. */
    EXPECT_EQ(Convert(p), UF_ERR_INVALID_SRC_REG);
    // The message is checked as well as the code, so that a different refusal does not pass for
    // this one.
    EXPECT_NE(f.alloc.printed.find("Register number out of range."), std::string::npos)
        << f.alloc.printed;
}

struct FaultCase {
    UNIFLEX_INPUT_INST sInst;
    UF_ERR eErr;
    // Text to look for in the printed output. For internal errors it is the wording of the failed
    // condition, so rewording such a condition means changing its row here.
    const char *pszMessage;
};

class ArithFaultTest : public ArithTest, public testing::WithParamInterface<FaultCase> {};

/* Each fault ends its compile, so each gets a fresh state. */
TEST_P(ArithFaultTest, EndsWithItsMessage)
{
    EXPECT_EQ(Convert(Program({GetParam().sInst})), GetParam().eErr);
    EXPECT_NE(f.alloc.printed.find(GetParam().pszMessage), std::string::npos) << f.alloc.printed;
}

// The two SETP rows mix formats in different ways and stop at different checks: with an I16 first
// source the formats of the operands are compared in one place, with an F32 first source in
// another.
std::vector<FaultCase> FaultCases()
{
    UNIFLEX_REGISTER sI32 = TS(0, "x", UF_REGFORMAT_I32);
    return {
        {Inst(UFOP_SETBLT, TD(2, "x", UF_REGFORMAT_I32), {Neg(sI32), sI32}), UF_ERR_INTERNAL,
         "!asArgMod[0].bNegate"},
        {Inst(UFOP_SAVEMASK, TD(2, "x", UF_REGFORMAT_U32), {Imm(3)}), UF_ERR_GENERIC,
         "SAVEMASK dest should be .xy"},
        {Inst(UFOP_SAVEMASK, TD(2, "x", UF_REGFORMAT_U32), {Imm(6)}), UF_ERR_GENERIC,
         "Invalid savemask mode"},
        {Inst(UFOP_MOV, TD(2, "x"), {Abs(TS(0, "x", UF_REGFORMAT_U32))}), UF_ERR_INTERNAL,
         "!sSrcMod.bAbsolute"},
        {Inst(UFOP_SETP, PD(0, "x"),
              {TS(0, "x", UF_REGFORMAT_I16), CompOp(1), TS(1, "x", UF_REGFORMAT_F32)}),
         UF_ERR_INTERNAL, "psSrc->asSrc[2].eFormat == psSrc->asSrc[0].eFormat"},
        {Inst(UFOP_SETP, PD(0, "x"),
              {TS(0, "x", UF_REGFORMAT_F32), CompOp(1), TS(1, "x", UF_REGFORMAT_F16)}),
         UF_ERR_INTERNAL, "psSrc1->eFormat == psSrc2->eFormat"},
        {Inst(UFOP_FTB64, TD(2, "xy", UF_REGFORMAT_U32),
              {TS(0, "x", UF_REGFORMAT_U32), TS(0, "y", UF_REGFORMAT_U32)}),
         UF_ERR_INTERNAL, "a write mask of one channel"},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, ArithFaultTest, testing::ValuesIn(FaultCases()));

class DiscardTest : public ConvertTest<QLU_SHADERTYPE_PIXEL> {
protected:
    // Converts a program with a single discard. Such an instruction writes no register, hence the
    // empty destination mask.
    UF_ERR ConvertOne(UFOP eOp, std::initializer_list<UNIFLEX_REGISTER> asSrcs,
                      uint32_t uPredicate = UF_PRED_NONE)
    {
        UfProgram p;
        p.Main();
        p.Add(eOp, TD(0, ""), asSrcs, uPredicate);
        p.Add(UFOP_RET);
        return Convert(p);
    }
};

TEST_F(DiscardTest, OneTestPerDistinctSelector)
{
    struct Case {
        UFOP eOp;
        UNIFLEX_REGISTER sSrc;
        // Expected numbers of discard instructions, of float comparisons and of predicates set to
        // a constant.
        size_t uDiscards, uTests, uConstPreds;
    };
    // KPLT discards below zero and KPLE at or below zero. Equal selectors share a test, so "xxxx"
    // needs one and "xyxy" two. Where the sign or the modifiers settle the answer, no comparison
    // is made: either one discard with a constant predicate remains, or nothing at all.
    const Case asCases[] = {
        {UFOP_KPLT, TS(0, "xxxx"), 1, 1, 0},   {UFOP_KPLT, TS(0, "xyxy"), 2, 2, 0},
        {UFOP_KPLT, Neg(HwConst(1)), 1, 0, 1}, /* -1 < 0 always */
        {UFOP_KPLT, HwConst(1), 4, 4, 0},      /* 1.0 >= 0 is still tested, per channel */
        {UFOP_KPLT, Abs(TS(0)), 0, 0, 0},      /* |x| < 0 never */
        {UFOP_KPLE, Neg(Abs(TS(0))), 1, 0, 1}, /* -|x| <= 0 always */
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << c.eOp << " " << c.sSrc.eType << " " << c.sSrc.u.uSwiz);
        TearDown();
        SetUp();
        ASSERT_EQ(ConvertOne(c.eOp, {c.sSrc}), UF_OK) << f.alloc.printed;
        EXPECT_EQ(Insts(IISPCFB).size(), c.uDiscards) << Dump();
        EXPECT_EQ(Insts(IFCOMP).size(), c.uTests) << Dump();
        EXPECT_EQ(Insts(IMOVPRED).size(), c.uConstPreds) << Dump();
    }
}

TEST_F(DiscardTest, KillWithARegisterCodeSwitchesOnIt)
{
    ASSERT_EQ(
        ConvertOne(UFOP_KILLP, {TS(0, "xxxx"), TS(1, "xxxx"), TS(2, "xxxx", UF_REGFORMAT_U32)}),
        UF_OK)
        << f.alloc.printed;
    std::string s = Dump();
    // The comparison code is in a register, so its meaning is unknown while converting and the
    // program has to branch on it. The dump must show the labels 1 and 8.
    EXPECT_NE(s.find("switch 1->"), std::string::npos) << s;
    EXPECT_NE(s.find(" 8->"), std::string::npos) << s;
    // Six comparisons and two constant predicates account for eight outcomes, and all of them lead
    // to one shared discard.
    EXPECT_EQ(Insts(IFCOMP).size(), 6u) << s;
    EXPECT_EQ(Insts(IMOVPRED).size(), 2u) << s;
    EXPECT_EQ(Insts(IISPCFB).size(), 1u) << s;
}

TEST_F(DiscardTest, DiscardAsProgramExitBranchesToAnExitBlock)
{
    psState->uCompilerFlags |= UF_DISCARD_IS_PROGRAM_EXIT;
    ASSERT_EQ(ConvertOne(UFOP_KPNZBIT, {TS(0, "xxxx", UF_REGFORMAT_U32)}), UF_OK)
        << f.alloc.printed;
    std::vector<INST *> v = Insts(IISPCFB);
    ASSERT_EQ(v.size(), 1u) << Dump();
    // The discard's block must end in a branch on the predicate that the discard itself writes,
    // with the second successor being the block that leaves the program.
    CODEBLOCK *psBlock = v[0]->psBlock;
    ASSERT_EQ(psBlock->eType, CBTYPE_COND) << Dump();
    EXPECT_EQ(psBlock->u.sCond.sPredSrc.uNumber, v[0]->asDest[0].uNumber) << Dump();
    EXPECT_EQ(psBlock->asSuccs[1].psDest->eType, CBTYPE_NORETURN) << Dump();
}

TEST_F(DiscardTest, PredicatedDiscardIsAnInternalError)
{
    // The converter takes discards without a predicate only, and reports anything else as an
    // internal error, not as bad input.
    EXPECT_EQ(ConvertOne(UFOP_KPLT, {TS(0)}, PredChan(0, 0)), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("psInputInst->uPredicate == UF_PRED_NONE"), std::string::npos);
}

} // namespace

namespace {

// Each entry is a tag and a size. An instruction names an array by its tag, while the converter
// works with the position in this table, so tag 7 means array 1 with its 40 elements.
const UNIFLEX_INDEXABLE_TEMP_SIZE g_asArrays[] = {{3, 8}, {7, 40}};

class TempArrayTest : public ArithTest {
protected:
    void SetUp() override
    {
        // The array table has to be in the parameters before the base class sets up the compiler.
        f.params.uIndexableTempArrayCount = 2;
        f.params.psIndexableTempArraySize = g_asArrays;
        ArithTest::SetUp();
    }
    // A source operand for one element of the array with tag 7.
    static UNIFLEX_REGISTER Element(uint32_t uNum, const char *pszSwiz)
    {
        UNIFLEX_REGISTER s = Src(UFREG_TYPE_INDEXABLETEMP, uNum, pszSwiz);
        s.uArrayTag = 7;
        return s;
    }
};

TEST_F(TempArrayTest, AccessesBecomeArrayLoadsAndStores)
{
    UNIFLEX_REGISTER sStore = Dst(UFREG_TYPE_INDEXABLETEMP, 1, "z");
    sStore.uArrayTag = 7;
    UNIFLEX_REGISTER sIndexed = Element(0, "yyyy");
    // Makes the element index relative to a run-time index register, with 0 as its constant part.
    sIndexed.eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
    ASSERT_EQ(Convert(Program({Inst(UFOP_MOV, TD(2, "xy"), {Element(2, "xyzw")}),
                               Inst(UFOP_MOV, sStore, {TS(0, "x")}),
                               Inst(UFOP_MOV, TD(3, "x"), {sIndexed})})),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> vLoads = Insts(ILDARR), vStores = Insts(ISTARR);
    // The first move writes two channels and so needs two loads; the indexed move adds the third.
    ASSERT_EQ(vLoads.size(), 3u) << Dump();
    ASSERT_EQ(vStores.size(), 1u) << Dump();
    // Offsets count components, four to an element. Element 2 starts at 8, so X and Y are 8 and 9;
    // the indexed load reads Y of element 0, which is 1; the store to Z of element 1 goes to 4 + 2
    // = 6.
    EXPECT_EQ(vLoads[0]->u.psLdStArray->uStaticOffset, 8u);
    EXPECT_EQ(vLoads[1]->u.psLdStArray->uStaticOffset, 9u);
    EXPECT_EQ(vLoads[0]->u.psLdStArray->uRelativeStrideInComponents, 0u);
    EXPECT_EQ(vLoads[2]->u.psLdStArray->uStaticOffset, 1u);
    // The index moves by whole elements, hence a stride of four components. Accesses with a
    // constant index have a stride of 0.
    EXPECT_EQ(vLoads[2]->u.psLdStArray->uRelativeStrideInComponents, 4u);
    EXPECT_EQ(vStores[0]->u.psLdStArray->uStaticOffset, 6u);
    EXPECT_EQ(vStores[0]->u.psLdStArray->uArrayNum, 1u);
    const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[1];
    ASSERT_NE(psArray, nullptr);
    EXPECT_EQ(psArray->uSize, 40u);
    EXPECT_EQ(psArray->uLoads, 3u);
    EXPECT_EQ(psArray->uStores, 1u);
    // A single indexed access is enough to clear this for the whole array, although the other
    // accesses have constant indices.
    EXPECT_FALSE(psArray->bStaticIndex);
    // An array that the program does not touch gets no record, even though it was declared.
    EXPECT_EQ(psState->apsTempVecArray[0], nullptr);
}

TEST_F(TempArrayTest, UnknownTagIsAnInternalError)
{
    UNIFLEX_REGISTER sElement = Element(0, "xxxx");
    // Neither array has tag 9, so the lookup runs past the end of the table and the check on the
    // array number fails.
    sElement.uArrayTag = 9;
    EXPECT_EQ(Convert(Program({Inst(UFOP_MOV, TD(2, "x"), {sElement})})), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("uArrayNum < psState->uIndexableTempArrayCount"),
              std::string::npos)
        << f.alloc.printed;
}

} // namespace
