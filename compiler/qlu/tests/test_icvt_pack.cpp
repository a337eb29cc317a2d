/*
 * Packing to and unpacking from the pack formats: small Uniflex programs
 * converted and run by the intermediate-code evaluator on input tables
 * against host arithmetic, with the shape of the code checked where the
 * shape is the point (fields kept by masking, one pack per register).
 */
#include <cstdint>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_eval.h"
#include "ir/insttab.h"

using namespace uf;

namespace {

// Builds programs around a single conversion instruction and finds the temporaries the converter
// gave their registers, so that the compute and pixel suites differ only in shader type.
template <uint32_t SHADER_TYPE> class PackTestBase : public ConvertTest<SHADER_TYPE> {
protected:
    using ConvertTest<SHADER_TYPE>::psState;

    /* LABEL -1, the one instruction, RET. */
    static UfProgram Program(UFOP eOp, UNIFLEX_REGISTER sDest,
                             std::initializer_list<UNIFLEX_REGISTER> asSrcs)
    {
        UfProgram p;
        p.Main();
        p.Add(eOp, sDest, asSrcs);
        p.Add(UFOP_RET);
        return p;
    }

    // Asks the converter which temporary stands for one channel of a Uniflex temporary register,
    // so that no test has to assume a numbering when it seeds or reads the evaluator.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        this->Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
};

// TEST_F builds names from its fixture argument, so each template instantiation needs a plain
// class name of its own.
class PackTest : public PackTestBase<QLU_SHADERTYPE_COMPUTE> {};
class PixelPackTest : public PackTestBase<QLU_SHADERTYPE_PIXEL> {};

using E = InstEvaluator;
// Inputs and expectations are register words, so float values in the tables go through this.
uint32_t U(float f)
{
    return E::U(f);
}

/* PACKF32 r1.<mask>, r0, format, scale, rounding. Register r1 starts as OLD in every channel. */
TEST_F(PackTest, PackedFieldsMatchHostArithmeticAndKeepTheUnwrittenBits)
{
    // The four bytes differ from each other, so a field that is cleared, moved or kept from the
    // wrong place shows in the comparison.
    const uint32_t OLD = 0x12345678u;
    // A mask letter names a packed component, not a whole destination word. With U8888 all four
    // land in the word of X, with U1616 and F16F16 x and y land in X and z and w in Y, and with
    // the 32-bit formats each letter has its own word.
    struct Case {
        UF_PCK_FORMAT eFormat;
        uint32_t uScale, uRound;
        const char *pszMask;
        float afIn[4];
        uint32_t auExpected[4];
    };
    // Unscaled S8888 with round 1 truncates and clamps: -1.7, 2.9, -200 and 127.5 become FF, 02,
    // 80 and 7F, which is 0x7F8002FF. Scaled S8888 limits the input to -1..1 and multiplies by
    // 127, so -3 gives 81 and 0.5 gives 63.5, rounded to 0x40. For S32 with round 0, -3.7 goes to
    // -4, while U32 with round 1 takes 3.7 to 3.
    const Case asCases[] = {
        /* X and Z only: Y and W keep the old bits (0xFF00FF00 of the old X). */
        {UF_PCK_FORMAT_U8888,
         1,
         0,
         "xz",
         {1.0f, 0.25f, 0.5f, 0.0f},
         {(OLD & 0xFF00FF00u) | 0x008000FFu, OLD, OLD, OLD}},
        {UF_PCK_FORMAT_S8888,
         0,
         1,
         "xyzw",
         {-1.7f, 2.9f, -200.0f, 127.5f},
         {0x7F8002FFu, OLD, OLD, OLD}},
        {UF_PCK_FORMAT_S8888,
         1,
         0,
         "xyzw",
         {-1.0f, 1.0f, -3.0f, 0.5f},
         {0x40817F81u, OLD, OLD, OLD}},
        {UF_PCK_FORMAT_U1616,
         0,
         0,
         "xyzw",
         {1.0f, 2.0f, 3.0f, 70000.0f},
         {0x00020001u, 0xFFFF0003u, OLD, OLD}},
        {UF_PCK_FORMAT_U1616,
         0,
         0,
         "w",
         {9.0f, 9.0f, 9.0f, 7.0f},
         {OLD, (OLD & 0x0000FFFFu) | 0x00070000u, OLD, OLD}},
        {UF_PCK_FORMAT_F16F16, 0, 0, "xy", {1.0f, -2.5f, 0.0f, 0.0f}, {0xC1003C00u, OLD, OLD, OLD}},
        {UF_PCK_FORMAT_F16F16,
         0,
         0,
         "w",
         {0.0f, 0.0f, 0.0f, 0.5f},
         {OLD, (OLD & 0x0000FFFFu) | 0x38000000u, OLD, OLD}},
        /* Rounding toward zero packs a register at a time. */
        {UF_PCK_FORMAT_F16F16, 0, 1, "zw", {0.0f, 0.0f, 0.5f, 2.0f}, {OLD, 0x40003800u, OLD, OLD}},
        {UF_PCK_FORMAT_U32, 0, 1, "xz", {3.7f, 0.0f, 4e9f, 0.0f}, {3u, OLD, 4000000000u, OLD}},
        {UF_PCK_FORMAT_S32, 0, 0, "y", {0.0f, -3.7f, 0.0f, 0.0f}, {OLD, 0xFFFFFFFCu, OLD, OLD}},
        {UF_PCK_FORMAT_F32, 1, 0, "yw", {0.0f, -2.5f, 0.0f, 8.0f}, {OLD, U(-2.5f), OLD, U(8.0f)}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.eFormat << " scale " << c.uScale
                                        << " round " << c.uRound << " mask " << c.pszMask);
        // Every case converts into a compiler state of its own. The test framework calls these
        // hooks just once a test, so the loop calls them by hand, and the last state is left for
        // the framework to tear down.
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program(UFOP_PACKF32, TD(1, c.pszMask, UF_REGFORMAT_U32),
                                  {TS(0), Imm(c.eFormat), Imm(c.uScale), Imm(c.uRound)})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        // The destination needs a value before the run because a partial pack reads it back to
        // keep the bits outside its fields.
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            sEval.SetTemp(InputTemp(0, uChan), U(c.afIn[uChan]));
            sEval.SetTemp(InputTemp(1, uChan), OLD);
        }
        // An exception from the evaluator becomes a failure with the code attached, and the loop
        // goes on to the next case.
        try {
            sEval.Run(psState->psMainFirstFragment);
            for (uint32_t uChan = 0; uChan < 4; uChan++)
                EXPECT_EQ(sEval.Temp(InputTemp(1, uChan)), c.auExpected[uChan])
                    << "channel " << uChan << "\n"
                    << Dump();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
}

// Evaluation can't tell two sequences with the same result apart, so this test looks at the
// instructions themselves.
TEST_F(PackTest, PartialRegistersAreMaskedAndWholeOnesMoved)
{
    /* U8888 to X and Z: one pack of three channels, Y packed as 0 and masked away. */
    ASSERT_EQ(Convert(Program(UFOP_PACKF32, TD(1, "xz", UF_REGFORMAT_U32),
                              {TS(0), Imm(UF_PCK_FORMAT_U8888), Imm(0), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsPack = Insts(IPCK);
    ASSERT_EQ(apsPack.size(), 1u) << Dump();
    // The pack reaches up to the last written component: z is component 2, so three channels are
    // packed and w is left out.
    EXPECT_EQ(apsPack[0]->u.psPckTo->uChanCount, 3u);
    EXPECT_EQ(GetArgumentCount(apsPack[0]), 3u);
    EXPECT_EQ(apsPack[0]->asArg[1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    std::vector<INST *> apsAnd = Insts(IAND);
    ASSERT_EQ(apsAnd.size(), 1u) << Dump();
    // Bytes 0 and 2 are replaced, so the old word keeps the complement of 0x00FF00FF. One AND is
    // enough, since the pack already has a zero in the byte of y and needs no mask of its own.
    EXPECT_EQ(apsAnd[0]->asArg[1].uNumber, 0xFF00FF00u);

    /* U1616 to all four channels: two packs of two channels, moved in whole. */
    TearDown();
    // The instruction pointers gathered so far belong to the first program; apsPack is filled
    // again from the new state before it is used.
    SetUp();
    ASSERT_EQ(Convert(Program(UFOP_PACKF32, TD(1, "xyzw", UF_REGFORMAT_U32),
                              {TS(0), Imm(UF_PCK_FORMAT_U1616), Imm(1), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    apsPack = Insts(IPCK);
    ASSERT_EQ(apsPack.size(), 2u) << Dump();
    for (INST *ps : apsPack) {
        EXPECT_EQ(ps->u.psPckTo->uChanCount, 2u);
        EXPECT_EQ(ps->u.psPckTo->bScale, 1u);
    }
    // Two 16-bit components fill a 32-bit word, so no old bits have to be kept.
    EXPECT_TRUE(Insts(IAND).empty()) << Dump();
}

TEST_F(PackTest, ScaledHalfPackWarnsAndPacksUnscaled)
{
    psState->uCompilerFlags2 |= UF2_ERRORCHECK_UNINITIALISED_TEMPS; /* warnings are printed */
    ASSERT_EQ(Convert(Program(UFOP_PACKF32, TD(1, "xy", UF_REGFORMAT_U32),
                              {TS(0), Imm(UF_PCK_FORMAT_F16F16), Imm(1), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    EXPECT_NE(f.alloc.printed.find("scale has no meaning for pack format UF_PCK_FORMAT_F16F16"),
              std::string::npos)
        << f.alloc.printed;
    // With round 0 each half is packed by its own instruction, so x and y give two even though
    // they share one destination word.
    EXPECT_EQ(Insts(IPCKF16F32).size(), 2u) << Dump();
}

struct PackFault {
    UFOP eOp;
    // The format is a whole operand and not an enumerator, so that a case can pass a temporary
    // where the converter demands an immediate.
    UNIFLEX_REGISTER sFormat;
    // For UNPACKF32 the last operand is the number of elements per channel, so uRound carries that
    // count in those cases.
    uint32_t uScale, uRound;
    const char *pszMessage;
};

// PackTest already derives from the framework's test class, so only the parameter interface is
// added; a second test base would make the class ambiguous.
class PackFaultTest : public PackTest, public testing::WithParamInterface<PackFault> {};

/* Each fault ends its compile, so each gets a fresh state. */
TEST_P(PackFaultTest, IsAnInternalErrorNamingItsCheck)
{
    const PackFault &c = GetParam();
    EXPECT_EQ(Convert(Program(c.eOp, TD(1, "x"), {TS(0), c.sFormat, Imm(c.uScale), Imm(c.uRound)})),
              UF_ERR_INTERNAL);
    // The return code is the same for every internal error, so the text of the check is what
    // proves that the intended one stopped the conversion.
    EXPECT_NE(f.alloc.printed.find(c.pszMessage), std::string::npos) << f.alloc.printed;
}

// The format cases cover both ends of the range as well as its inside: INVALID and COUNT fail the
// range checks, while RESERVED and COVMASK pass them on unpacking and are stopped for having no
// channels.
INSTANTIATE_TEST_SUITE_P(
    Faults, PackFaultTest,
    testing::Values(
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_U32), 1, 0, "!bScale"},
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_S32), 1, 0, "!bScale"},
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_COVMASK), 1, 0, "!bScale"},
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_COVMASK), 0, UF_PCK_ARG3_RND_TO_ZERO,
                  "eRoundMode != UF_PCK_ARG3_RND_TO_ZERO"},
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_F32), 0, UF_PCK_ARG3_RND_TO_ZERO,
                  "eRoundMode != UF_PCK_ARG3_RND_TO_ZERO"},
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_RESERVED), 0, 0, "piWidths != NULL"},
        PackFault{UFOP_PACKF32, Imm(UF_PCK_FORMAT_COUNT), 0, 0, "UF_PCK_FORMAT_COUNT"},
        PackFault{UFOP_PACKF32, TS(2), 0, 0, "asSrc[1].eType == UFREG_TYPE_IMMEDIATE"},
        PackFault{UFOP_UNPACKF32, Imm(UF_PCK_FORMAT_COVMASK), 0, 1, "without channels"},
        PackFault{UFOP_UNPACKF32, Imm(UF_PCK_FORMAT_RESERVED), 0, 1, "without channels"},
        PackFault{UFOP_UNPACKF32, Imm(UF_PCK_FORMAT_COUNT), 0, 1,
                  "eSrcFormat < UF_PCK_FORMAT_COUNT"},
        PackFault{UFOP_UNPACKF32, Imm((uint32_t)UF_PCK_FORMAT_INVALID), 0, 1,
                  "eSrcFormat > UF_PCK_FORMAT_INVALID"},
        PackFault{UFOP_UNPACKF32, TS(2), 0, 1, "asSrc[1].eType == UFREG_TYPE_IMMEDIATE"}));

/* UNPACKF32 r1, r0.<swizzle>, format, scale, elements per channel. */
TEST_F(PackTest, UnpackedChannelsMatchHostArithmetic)
{
    // A swizzle letter picks an element. Element n lies in register channel n / uPerChannel at
    // component n % uPerChannel: with two per channel, z is element 2, which is component 0 of
    // channel 1.
    struct Case {
        UF_PCK_FORMAT eFormat;
        uint32_t uScale, uPerChannel;
        const char *pszSwiz;
        uint32_t auIn[4];
        float afExpected[4];
    };
    // Scaling divides a U32 by 2^32 and an S32 by 2^31, so 0x80000000 gives 0.5 in the first and
    // -1.0 in the second. 0xFFFFFF80 has 25 significant bits, one more than a float holds; the tie
    // rounds up to 2^32 and the result is 1.0. The digits in "zw10" are constants and read no
    // register.
    const Case asCases[] = {
        /* Channel X reads component 3 of register channel 0, W component 0. */
        {UF_PCK_FORMAT_U8888, 0, 4, "wzyx", {0x40302010u, 0, 0, 0}, {64.0f, 48.0f, 32.0f, 16.0f}},
        {UF_PCK_FORMAT_U8888, 1, 4, "xxxx", {0x000000FFu, 0, 0, 0}, {1.0f, 1.0f, 1.0f, 1.0f}},
        {UF_PCK_FORMAT_S8888,
         0,
         1,
         "xyzw",
         {0x80u, 0x7Fu, 0xFFu, 0x01u},
         {-128.0f, 127.0f, -1.0f, 1.0f}},
        {UF_PCK_FORMAT_U32,
         1,
         1,
         "xyzw",
         {0x80000000u, 0x40000000u, 0, 0xFFFFFF80u},
         {0.5f, 0.25f, 0.0f, 0xFFFFFF80u / 4294967296.0f}},
        {UF_PCK_FORMAT_S32,
         1,
         1,
         "xyzw",
         {0xC0000000u, 0x40000000u, 0x80000000u, 0},
         {-0.5f, 0.5f, -1.0f, 0.0f}},
        {UF_PCK_FORMAT_S32, 0, 1, "yxzw", {7, 0xFFFFFFF9u, 0, 0}, {-7.0f, 7.0f, 0.0f, 0.0f}},
        {UF_PCK_FORMAT_F16F16,
         0,
         2,
         "xyzw",
         {0xC1003C00u, 0x40003800u, 0, 0},
         {1.0f, -2.5f, 0.5f, 2.0f}},
        {UF_PCK_FORMAT_F32, 0, 1, "zw10", {0, 0, U(3.5f), U(-1.0f)}, {3.5f, -1.0f, 1.0f, 0.0f}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.eFormat << " scale " << c.uScale
                                        << " per channel " << c.uPerChannel << " " << c.pszSwiz);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program(UFOP_UNPACKF32, TD(1),
                                  {TS(0, c.pszSwiz, UF_REGFORMAT_U32), Imm(c.eFormat),
                                   Imm(c.uScale), Imm(c.uPerChannel)})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        // Only the source is seeded, as all four channels of r1 are written by the unpack.
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            sEval.SetTemp(InputTemp(0, uChan), c.auIn[uChan]);
        try {
            sEval.Run(psState->psMainFirstFragment);
            // Comparing words makes the match exact: a last-bit error or a zero of the wrong sign
            // fails.
            for (uint32_t uChan = 0; uChan < 4; uChan++)
                EXPECT_EQ(sEval.Temp(InputTemp(1, uChan)), U(c.afExpected[uChan]))
                    << "channel " << uChan << "\n"
                    << Dump();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
}

TEST_F(PackTest, UnpackScaleOfWholeWordsIsAMultiplyAfterTheUnpack)
{
    ASSERT_EQ(Convert(Program(UFOP_UNPACKF32, TD(1, "x"),
                              {TS(0), Imm(UF_PCK_FORMAT_U32), Imm(1), Imm(1)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsUnpack = Insts(IUNPCK), apsMul = Insts(IFMUL);
    ASSERT_EQ(apsUnpack.size(), 1u) << Dump();
    ASSERT_EQ(apsMul.size(), 1u) << Dump();
    // The unpack must stay unscaled, or the value would be scaled a second time by the multiply.
    EXPECT_EQ(apsUnpack[0]->u.psUnpck->bScale, 0u);
    // 0x2F800000 is the float 2^-32: its exponent field is 95, and 95 - 127 = -32.
    EXPECT_EQ(apsMul[0]->asArg[1].uNumber, 0x2F800000u) << Dump();
    EXPECT_EQ(apsMul[0]->asArg[0].uNumber, apsUnpack[0]->asDest[0].uNumber);
}

/* A pixel program counts link registers holding half pairs by half: link
 * register 3 is the upper half of register 1, so channel X reads channel Z. */
TEST_F(PixelPackTest, HalfPairLinkRegistersAreAddressedByElement)
{
    ASSERT_EQ(Convert(Program(UFOP_UNPACKF32, TD(1, "x"),
                              {Src(UFREG_TYPE_LINK_IN, 3, "xyzw", UF_REGFORMAT_U32),
                               Imm(UF_PCK_FORMAT_F16F16), Imm(0), Imm(2)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsUnpack = Insts(IUNPCK);
    ASSERT_EQ(apsUnpack.size(), 1u) << Dump();
    // Half-pair register 3 splits into register 3 / 2 = 1 and half 3 % 2 = 1. Each half spans two
    // channels, so the temporary is the start plus 4 * 1 + 2, or start + 6.
    EXPECT_EQ(apsUnpack[0]->asArg[0].uNumber,
              psState->sShader.psPS->uPSLinkVRegStartNum + 4 * 1 + 2)
        << Dump();
    // Element x is the low half of that word.
    EXPECT_EQ(apsUnpack[0]->u.psUnpck->uComponent, 0u);
}

} // namespace
