/*
 * Texture conversion: small Uniflex programs per family of sampling and
 * query opcodes, checked on the instruction they become (with the dump on
 * failure), and the state-word queries, the cube-gradient helper and the
 * filter emulation run by the intermediate-code evaluator against host
 * arithmetic on tables of state words.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "texture/buildgather4.h"
#include "texture/filteremu.h"
#include "texture/qlutexture.h"

using namespace uf;

namespace {

using E = InstEvaluator;

const uint32_t DIM_1D = UNIFLEX_DIMENSIONALITY_TYPE_1D;
const uint32_t DIM_2D = UNIFLEX_DIMENSIONALITY_TYPE_2D;
const uint32_t DIM_3D = UNIFLEX_DIMENSIONALITY_TYPE_3D;
const uint32_t DIM_CUBE = UNIFLEX_DIMENSIONALITY_TYPE_CUBE;
// This is a flag, not a dimensionality of its own. It is ORed onto one of the values above, as in
// DIM_2D | DIM_ARRAY, and the layer then follows the coordinates in the same source register.
const uint32_t DIM_ARRAY = UNIFLEX_DIMENSIONALITY_ARRAY;

/* The state table's base (above 4 GiB, so that its high word counts) and the texture or
 * sampler index the programs use. */
const uint64_t STATE_BASE = 0x100002000ull;
// The index goes into the programs as an immediate operand, and LoadState puts the words where
// that index leads. Both must use this constant, or a program would read memory that holds no
// state.
const uint32_t STATE_INDEX = 3;

/* State words built from fields numbered within 64-bit pairs, as the producer lays them. */
struct STATE_WORDS {
    // Four pairs make eight 32-bit words. They start at zero, so a field that a case doesn't set
    // reads as zero. For a field that holds a size less one, that means a size of 1.
    uint64_t auPair[4] = {0, 0, 0, 0};
    // Replaces the field's bits and leaves the others in the pair alone, so a later call can
    // override an earlier one. A value too wide for the field is cut by the mask and doesn't spill
    // into its neighbour. The reference returned lets calls be chained on a temporary.
    STATE_WORDS &Field(uint32_t uPair, uint32_t uFirstBit, uint32_t uBits, uint64_t uValue)
    {
        // A shift by 64 is undefined in C++, so a full-width field takes the all-ones mask
        // directly. Field(0, 27, 15, 255) gives the mask 0x7FFF << 27, bits 27 to 41, which lies
        // across the two 32-bit words of the pair.
        uint64_t uMask = (uBits >= 64 ? ~0ull : ((1ull << uBits) - 1)) << uFirstBit;
        auPair[uPair] = (auPair[uPair] & ~uMask) | ((uValue << uFirstBit) & uMask);
        return *this;
    }
    // The low half of a pair comes first. Word(5) is the high half of pair 2, because 5 / 2 = 2
    // and 5 % 2 = 1 shifts by 32.
    uint32_t Word(uint32_t u) const { return (uint32_t)(auPair[u / 2] >> (32 * (u % 2))); }
};

// Common ground of the tests below. It builds one-instruction programs, maps the program's
// registers to intermediate ones, places state words in the evaluator's memory and finds the
// converted sample. The template argument is just the starting shader type, which a test may
// change between TearDown and SetUp.
template <uint32_t SHADER_TYPE> class TextureTestBase : public ConvertTest<SHADER_TYPE> {
protected:
    using ConvertTest<SHADER_TYPE>::psState;

    /* The shader type of the next SetUp. */
    uint32_t uShaderType = SHADER_TYPE;
    // Returns the variable and not the template argument, so that one test can run some cases as
    // pixel programs and others as compute programs.
    uint32_t ShaderType() const override { return uShaderType; }

    // Builds a main program of one instruction and a return. The flags are written through the
    // reference before the next Add, so it doesn't matter whether adding an instruction moves the
    // earlier ones.
    static UfProgram Program(UFOP eOp, UNIFLEX_REGISTER sDest,
                             std::initializer_list<UNIFLEX_REGISTER> asSrcs, uint32_t uFlags = 0,
                             uint32_t uFlags2 = 0)
    {
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(eOp, sDest, asSrcs);
        s.uFlags = uFlags;
        s.uFlags2 = uFlags2;
        p.Add(UFOP_RET);
        return p;
    }

    // Gives the intermediate register that stands for one channel of a program temporary. Tests
    // use it on both sides of a run: to seed the sources before it, and to read the destination
    // after it. The lookup needs the compile state, so it goes through Do.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        this->Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }

    /* An evaluator whose memory holds the state words at STATE_INDEX. */
    void LoadState(InstEvaluator &sEval, const STATE_WORDS &sWords, uint32_t uWords)
    {
        // The conversion must have loaded the state base, otherwise the two register numbers below
        // mean nothing. A fatal assertion leaves this helper but not the calling test, which goes
        // on to its run with no state in memory.
        ASSERT_TRUE(psState->bTextureStateBaseLoaded);
        sEval.SetTemp(psState->auTextureStateBaseReg[0], (uint32_t)STATE_BASE);
        sEval.SetTemp(psState->auTextureStateBaseReg[1], (uint32_t)(STATE_BASE >> 32));
        // The index counts units of 16 bytes, however many words are written. With index 3, word 0
        // lands at 0x100002030 and word 7 at 0x10000204C, so an eight-word state covers two units.
        for (uint32_t u = 0; u < uWords; u++)
            sEval.memory[STATE_BASE + 16 * STATE_INDEX + 4 * u] = sWords.Word(u);
    }

    /* The one sampling instruction of the program. */
    INST *Sample()
    {
        // Looks for the four sampling opcodes together, so a test needn't know beforehand which
        // one the conversion picked. A count other than one is recorded as a failure without
        // stopping. With no sample at all the result is null, which callers must test before they
        // use it.
        std::vector<INST *> v;
        for (uint32_t eOp : {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD})
            for (INST *ps : this->Insts(eOp))
                v.push_back(ps);
        EXPECT_EQ(v.size(), 1u) << this->Dump();
        return v.empty() ? nullptr : v[0];
    }
};

// The shader type matters to the conversion: a plain LD keeps its implicit level in a pixel
// program but is forced to level 0 in a compute program. Tests that expect ISMP therefore use the
// pixel fixture.
class TextureTest : public TextureTestBase<QLU_SHADERTYPE_COMPUTE> {};
class PixelTextureTest : public TextureTestBase<QLU_SHADERTYPE_PIXEL> {
protected:
    /* A two-channel sample asking for its filter in shader code (linear, or the reduction),
     * converted and put through the emulation. */
    void EmulateFilterOf(UFOP eOp, const std::vector<UNIFLEX_REGISTER> &asSrcs, bool bReduction)
    {
        // The program is built by hand because the sources arrive in a vector, while Program takes
        // an initializer list. They are copied into the instruction's source slots one at a time,
        // in operand order.
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(eOp, TD(1, "xy"), {});
        for (size_t u = 0; u < asSrcs.size(); u++)
            s.asSrc[u] = asSrcs[u];
        // The two requests sit in different flag words: bit 1 of uFlags2 asks for the reduction,
        // and bit 26 of uFlags for linear filtering. Just one of them is set for a given program.
        if (bReduction)
            s.uFlags2 = 1u << 1;
        else
            s.uFlags = 1u << 26;
        p.Add(UFOP_RET);
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        /* The sample writes only the channels the destination takes. */
        INST *psSmp = Sample();
        ASSERT_NE(psSmp, nullptr);
        // The steps depend on their order. The sample is first cut to two results, with the count
        // in its parameters kept equal to its destinations. Predecessor lists are then built for
        // the whole program, before the emulation rewrites the flow around the sample.
        Do([&] {
            SetDestCount(psState, psSmp, 2);
            psSmp->u.psSmp->uChannelCount = 2;
            BuildAllPredecessorLists(psState);
            EmulateTextureFilters(psState);
        });
    }
};

/* ---- State words and queries ---- */

/* The 64-bit field extraction against host arithmetic, over fields in either word, across the
 * two, and at the top of a pair. */
TEST_F(TextureTest, BitfieldExtractionMatchesHostArithmetic)
{
    // The cases cover the ways a field can lie in its pair. Bits 27 to 41 take 5 bits from the low
    // word and 10 from the high one. In pair 0 these are 0x16 and 0x2C3, which join to 0x5876, and
    // adding one gives 0x5877. The 45-bit field is wider than the result, so just its low 32 bits
    // count.
    struct Case {
        uint32_t uPair, uFirstBit, uBits;
        bool bAddOne;
    } asCases[] = {
        {0, 0, 3, false},  {0, 15, 8, false},  {0, 27, 15, true},  {0, 42, 15, true},
        {1, 48, 11, true}, {2, 14, 45, false}, {2, 42, 22, true},  {0, 61, 1, false},
        {2, 6, 2, false},  {0, 31, 2, false},  {0, 32, 32, false},
    };
    // The halves of the three pairs all differ, so reading the wrong word or the wrong pair gives
    // a wrong field and not an accidental match.
    const uint64_t auPairs[3] = {0xF0E1D2C3B4A59687ull, 0x0123456789ABCDEFull,
                                 0xDEADBEEFCAFEF00Dull};
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message()
                     << "pair " << c.uPair << " bits " << c.uFirstBit << "+" << c.uBits);
        // The framework has already called SetUp once for this test. Ending that state and
        // starting another gives each case of the table its own compile, so registers and
        // functions from one case can't reach the next. The loops over tables below do the same.
        TearDown();
        SetUp();
        ARG asWords[6], sDest;
        FUNC *psFunc = nullptr;
        psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
        ASSERT_EQ(f.Run([&] {
            psFunc = AllocFunction(psState, "TEST");
            // The six state words are plain temporaries here, with no load from memory. This tests
            // the shifting and masking alone, and lets the evaluator be handed words for every
            // pair, including those the extraction must not touch.
            for (ARG &s : asWords)
                s = MakeNewTempArg(psState);
            sDest = MakeNewTempArg(psState);
            EmitBitfieldExtract64(psState, psFunc->sCfg.psEntry, nullptr, &sDest, asWords, c.uPair,
                                  c.uFirstBit, StateFieldMask(c.uFirstBit, c.uBits), c.bAddOne);
        }),
                  UF_OK);
        InstEvaluator sEval(psState);
        for (uint32_t u = 0; u < 6; u++)
            sEval.SetTemp(asWords[u].uNumber, (uint32_t)(auPairs[u / 2] >> (32 * (u % 2))));
        // The extraction is expected to be straight-line code in the entry block, so that block is
        // run by itself. The function has no return or exit of its own.
        sEval.RunBlock(psFunc->sCfg.psEntry);
        uint64_t uField =
            (auPairs[c.uPair] >> c.uFirstBit) & (c.uBits >= 64 ? ~0ull : ((1ull << c.uBits) - 1));
        // The cast keeps the low 32 bits, as a 32-bit destination does. For the 45-bit field of
        // pair 2 the host value is wider than that, and its upper 13 bits are dropped on both
        // sides of the comparison.
        EXPECT_EQ(sEval.Temp(sDest.uNumber), (uint32_t)(uField + (c.bAddOne ? 1 : 0)));
    }
}

/* A field from bit 0 that reaches the high word would need a shift by 32: refused. */
TEST_F(TextureTest, BitfieldExtractionFromBitZeroIntoTheHighWordIsRefused)
{
    ARG asWords[2], sDest;
    psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    EXPECT_EQ(f.Run([&] {
        FUNC *psFunc = AllocFunction(psState, "TEST");
        asWords[0] = MakeNewTempArg(psState);
        asWords[1] = MakeNewTempArg(psState);
        sDest = MakeNewTempArg(psState);
        EmitBitfieldExtract64(psState, psFunc->sCfg.psEntry, nullptr, &sDest, asWords, 0, 0,
                              StateFieldMask(0, 40), false);
    }),
              UF_ERR_INTERNAL);
    // The compile was ended by the error just checked, and f.Run was called directly, so the test
    // records the abort in the fixture itself.
    bAborted = true;
}

/* TEXDIM r1, texture, level, flat cube, dimensionality, and IMAGEDIM, on tables of state. */
TEST_F(TextureTest, SizeQueriesMatchTheStateWords)
{
    // Sizes are stored less one, so 256 goes in as 255. The base level sits in the low four bits
    // of pair 2 and is added to the level asked for by TEXDIM but not by IMAGEDIM.
    auto Size2D = [](uint32_t uWidth, uint32_t uHeight, uint32_t uBase) {
        return STATE_WORDS()
            .Field(0, 27, 15, uWidth - 1)
            .Field(0, 42, 15, uHeight - 1)
            .Field(2, 0, 4, uBase);
    };
    // Expected sizes follow from the fields. Level 12 from base 1 shifts 256 by 13 to nothing, and
    // the result is held at 1. A depth field of 11 means 12 faces, reported as 12, or as 12 / 6 =
    // 2 cubes when the flat cube operand is 1. The one-dimensional width of another type gives
    // 1000 >> (1 + 1) = 250.
    struct Case {
        const char *pszName;
        UFOP eOp;
        uint32_t uDim, uLevel, uFlatCube;
        STATE_WORDS sState;
        // In the order x, y, z, w. Channels that the dimensionality has no size for are expected
        // to be zero, not left unwritten.
        uint32_t auExpected[4];
    } asCases[] = {
        /* 256 >> (2 + 1) and 64 >> 3. */
        {"2D at level 2 from base 1", UFOP_TEXDIM, DIM_2D, 2, 0, Size2D(256, 64, 1), {32, 8, 0, 0}},
        {"a level past the last", UFOP_TEXDIM, DIM_2D, 12, 0, Size2D(256, 64, 1), {1, 1, 0, 0}},
        {"IMAGEDIM ignores the base",
         UFOP_IMAGEDIM,
         DIM_2D,
         1,
         0,
         Size2D(256, 64, 1),
         {128, 32, 0, 0}},
        {"flat cube array",
         UFOP_IMAGEDIM,
         DIM_CUBE | DIM_ARRAY,
         0,
         1,
         STATE_WORDS().Field(0, 27, 15, 15).Field(1, 48, 11, 11),
         {16, 16, 2, 0}},
        {"cube array by faces",
         UFOP_IMAGEDIM,
         DIM_CUBE | DIM_ARRAY,
         0,
         0,
         STATE_WORDS().Field(0, 27, 15, 15).Field(1, 48, 11, 11),
         {16, 16, 12, 0}},
        {"3D", UFOP_TEXDIM, DIM_3D, 1, 0, Size2D(64, 32, 0).Field(1, 48, 11, 15), {32, 16, 8, 0}},
        {"2D array",
         UFOP_IMAGEDIM,
         DIM_2D | DIM_ARRAY,
         0,
         0,
         Size2D(8, 4, 0).Field(1, 48, 11, 5),
         {8, 4, 6, 0}},
        {"1D of type 5",
         UFOP_TEXDIM,
         DIM_1D,
         0,
         0,
         STATE_WORDS().Field(0, 0, 3, 5).Field(2, 42, 22, 99999).Field(2, 0, 4, 3),
         {100000, 0, 0, 0}},
        {"1D of another type",
         UFOP_TEXDIM,
         DIM_1D,
         1,
         0,
         STATE_WORDS().Field(0, 0, 3, 1).Field(0, 27, 15, 999).Field(2, 0, 4, 1),
         {250, 0, 0, 0}},
        {"buffer",
         UFOP_IMAGEDIM,
         DIM_1D | UNIFLEX_DIMENSIONALITY_BUFFER,
         0,
         0,
         STATE_WORDS().Field(2, 14, 45, 0xABCDE123u),
         {0xABCDE123u, 0, 0, 0}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        // The operands are the texture index, the level, the flat cube switch and the
        // dimensionality. The destination takes all four channels, so the zeros in the unused ones
        // can be checked as well.
        ASSERT_EQ(Convert(Program(c.eOp, TD(1, "xyzw", UF_REGFORMAT_U32),
                                  {Imm(STATE_INDEX), Imm(c.uLevel, UF_REGFORMAT_I32),
                                   Imm(c.uFlatCube), Dim(c.uDim)})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        LoadState(sEval, c.sState, TEXSTATE_WORD_COUNT);
        // The evaluator reports what it can't run by an exception. Catching it per case turns it
        // into a failure with the dump attached, and the remaining cases still run.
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

// Each query decodes one field. The sample count is stored as a power of two, so 2 reads as 4 and
// 0 as 1, and the level count is stored less one, so 9 reads as 10. Neighbouring bits are set on
// purpose: the format 0x5A must come out without the 0xF above it, and bit 61 must not be confused
// with bits 60 and 62.
TEST_F(TextureTest, StateQueriesMatchTheStateWords)
{
    struct Case {
        UFOP eOp;
        STATE_WORDS sState;
        // The number of words placed in memory: eight for the texture queries and four for the
        // sampler ones. LoadState writes just these words.
        uint32_t uWords, uExpected;
    } asCases[] = {
        {UFOP_IMAGESAMPLES, STATE_WORDS().Field(2, 6, 2, 2), 8, 4},
        {UFOP_IMAGESAMPLES, STATE_WORDS().Field(2, 6, 2, 0), 8, 1},
        {UFOP_IMAGELEVELS, STATE_WORDS().Field(2, 10, 4, 9).Field(2, 6, 2, 3), 8, 10},
        {UFOP_IMAGEFMT, STATE_WORDS().Field(0, 15, 8, 0x5A).Field(0, 23, 4, 0xF), 8, 0x5A},
        {UFOP_SAMPLERMINMAXEN, STATE_WORDS().Field(0, 61, 1, 1).Field(0, 62, 1, 1), 4, 1},
        {UFOP_SAMPLERMINMAXEN, STATE_WORDS().Field(0, 60, 1, 1).Field(0, 62, 1, 1), 4, 0},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "opcode " << c.eOp << " expecting " << c.uExpected);
        TearDown();
        SetUp();
        ASSERT_EQ(Convert(Program(c.eOp, TD(1, "xyzw", UF_REGFORMAT_U32), {Imm(STATE_INDEX)})),
                  UF_OK)
            << f.alloc.printed;
        InstEvaluator sEval(psState);
        LoadState(sEval, c.sState, c.uWords);
        try {
            sEval.Run(psState->psMainFirstFragment);
            EXPECT_EQ(sEval.Temp(InputTemp(1, 0)), c.uExpected) << Dump();
            // The query yields one value, yet the destination names four channels. The other three
            // must be written as zero.
            for (uint32_t uChan = 1; uChan < 4; uChan++)
                EXPECT_EQ(sEval.Temp(InputTemp(1, uChan)), 0u) << Dump();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
}

// The flat cube operand selects how the layers are counted while the program is being converted,
// so its value has to be known then. A register in its place must end the compile with the
// source-register error and a message naming the operand.
TEST_F(TextureTest, FlatCubeMustBeAnImmediate)
{
    EXPECT_EQ(Convert(Program(UFOP_TEXDIM, TD(1, "xyzw", UF_REGFORMAT_U32),
                              {Imm(STATE_INDEX), Imm(0, UF_REGFORMAT_I32), TS(2), Dim(DIM_CUBE)})),
              UF_ERR_INVALID_SRC_REG);
    EXPECT_NE(
        f.alloc.printed.find("The 'flat cube' argument to TEXDIM/IMAGEDIM must be an immediate."),
        std::string::npos)
        << f.alloc.printed;
}

/* ---- Sampling conversion ---- */

struct SAMPLE_CASE {
    const char *pszName;
    // Chooses the shader type for the case. It has to be put in uShaderType before SetUp, since
    // the compile state is made for one type.
    bool bPixel;
    UFOP eOp;
    std::vector<UNIFLEX_REGISTER> asSrcs;
    uint32_t uFlags;
    /* What the sample must be. */
    uint32_t eOpcode, uDataSize, uDestCount, eReturnData;
    // bLOD says that the level argument is in use. That holds for a bias as well as for a replaced
    // level, so an ISMPBIAS case expects it too. bLookup says that the data include a word of
    // lookup options, which carries texel offsets or a sample index.
    bool bLOD, bArray, bPCF, bProjected, bLookup, bMinLOD;
    // Two derivatives per coordinate: 4 for a 2D texture, 6 for a 3D one, and 0 where the program
    // supplies no gradients.
    uint32_t uGradArgCount;
};

// The coordinates are register 2 of the program throughout, so tests seed them through
// InputTemp(2, channel). The format decides between filtered sampling by floats and fetching by
// integers.
UNIFLEX_REGISTER Coords(UF_REGFORMAT eFormat = UF_REGFORMAT_F32)
{
    return TS(2, "xyzw", eFormat);
}

// The sampler and texture indices differ, so that swapping the two operands would show in the
// checks on the sample's arguments.
const UNIFLEX_REGISTER SAMPLER = Imm(1), TEXTURE = Imm(2), NOOFFSETS = Imm(0);

/* The ISMP family instruction each sampling opcode becomes. */
TEST_F(TextureTest, SampleOpcodesBecomeTheirSamplingInstruction)
{
    // Bit 3 of the instruction's flags turns a plain sample into a comparison whose reference is
    // taken from the coordinate register.
    const uint32_t FORCE_PCF = 1u << 3;
    // The data size is a sum: the coordinates, then one each for a layer, a divisor, a comparison
    // reference, lookup options and a minimum level, plus the gradients. LDC on a 2D array has 2 +
    // 1 + 1 = 4, and LDD of a volume 3 + 6 = 9. The level has an argument of its own and is not
    // counted, so LDL of a cube has 3.
    SAMPLE_CASE asCases[] = {
        {"LD in a pixel program",
         true,
         UFOP_LD,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMP,
         2,
         4,
         0,
         false,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LD elsewhere takes level 0",
         false,
         UFOP_LD,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMPREPLACE,
         2,
         4,
         0,
         true,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LDB elsewhere drops the bias",
         false,
         UFOP_LDB,
         {Coords(), SAMPLER, TEXTURE, TS(3), NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMPREPLACE,
         2,
         4,
         0,
         true,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LDB",
         true,
         UFOP_LDB,
         {Coords(), SAMPLER, TEXTURE, TS(3), NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMPBIAS,
         2,
         4,
         0,
         true,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LDC on an array",
         true,
         UFOP_LDC,
         {Coords(), SAMPLER, TEXTURE, TS(3), NOOFFSETS, Dim(DIM_2D | DIM_ARRAY), Imm(0)},
         0,
         ISMP,
         4,
         4,
         0,
         false,
         true,
         true,
         false,
         false,
         false,
         0},
        {"forced comparison",
         true,
         UFOP_LD,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D | DIM_ARRAY), Imm(0)},
         FORCE_PCF,
         ISMP,
         4,
         4,
         0,
         false,
         true,
         true,
         false,
         false,
         false,
         0},
        {"LDL of a cube",
         false,
         UFOP_LDL,
         {Coords(), SAMPLER, TEXTURE, TS(3), NOOFFSETS, Dim(DIM_CUBE), Imm(0)},
         0,
         ISMPREPLACE,
         3,
         4,
         0,
         true,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LDCLZ",
         true,
         UFOP_LDCLZ,
         {Coords(), SAMPLER, TEXTURE, TS(3), NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMPREPLACE,
         3,
         4,
         0,
         true,
         false,
         true,
         false,
         false,
         false,
         0},
        {"LDP",
         true,
         UFOP_LDP,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMP,
         3,
         4,
         0,
         false,
         false,
         false,
         true,
         false,
         false,
         0},
        {"immediate offsets",
         true,
         UFOP_LD,
         {Coords(), SAMPLER, TEXTURE, Imm(0x41), Dim(DIM_2D), Imm(0)},
         0,
         ISMP,
         3,
         4,
         0,
         false,
         false,
         false,
         false,
         true,
         false,
         0},
        {"LD2DMS",
         true,
         UFOP_LD2DMS,
         {Coords(UF_REGFORMAT_I32), SAMPLER, TEXTURE, TS(3, "xxxx", UF_REGFORMAT_I32),
          TS(4, "xxxx", UF_REGFORMAT_I32), NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMPREPLACE,
         3,
         4,
         0,
         true,
         false,
         false,
         false,
         true,
         false,
         0},
        {"LDD",
         true,
         UFOP_LDD,
         {Coords(), SAMPLER, TEXTURE, TS(3), TS(4), NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMPGRAD,
         6,
         4,
         0,
         false,
         false,
         false,
         false,
         false,
         false,
         4},
        {"LDD of a 3D texture",
         true,
         UFOP_LDD,
         {Coords(), SAMPLER, TEXTURE, TS(3), TS(4), NOOFFSETS, Dim(DIM_3D), Imm(0)},
         0,
         ISMPGRAD,
         9,
         4,
         0,
         false,
         false,
         false,
         false,
         false,
         false,
         6},
        {"LDLOD",
         true,
         UFOP_LDLOD,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(0)},
         0,
         ISMP,
         2,
         14,
         1,
         false,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LD_MIN_LOD",
         true,
         UFOP_LD_MIN_LOD,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, TS(3), Dim(DIM_2D), Imm(0)},
         0,
         ISMP,
         3,
         4,
         0,
         false,
         false,
         false,
         false,
         false,
         true,
         0},
        {"LD_MIN_LOD of -0.0 clamps nothing",
         true,
         UFOP_LD_MIN_LOD,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Imm(0x80000000u), Dim(DIM_2D), Imm(0)},
         0,
         ISMP,
         2,
         4,
         0,
         false,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LDGATHER4",
         true,
         UFOP_LDGATHER4,
         {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), ChannelSelect(2), Imm(0)},
         0,
         ISMPREPLACE,
         2,
         16,
         4,
         true,
         false,
         false,
         false,
         false,
         false,
         0},
        {"LDGATHER4_C_PO",
         true,
         UFOP_LDGATHER4_C_PO,
         {Coords(), SAMPLER, TEXTURE, TS(3), TS(4, "xyzw", UF_REGFORMAT_I32), Dim(DIM_2D),
          ChannelSelect(0), Imm(0)},
         0,
         ISMPREPLACE,
         4,
         16,
         4,
         true,
         false,
         true,
         false,
         true,
         false,
         0},
    };
    // The order inside the loop matters. The old state is torn down, the shader type set, and then
    // SetUp makes the new state from it. Compiler flags can be changed only after that, as they
    // live in the new state, but before the conversion reads them.
    for (const SAMPLE_CASE &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        uShaderType = c.bPixel ? QLU_SHADERTYPE_PIXEL : QLU_SHADERTYPE_COMPUTE;
        SetUp();
        /* Immediate offsets reach the conversion only when the compile keeps them. */
        psState->uCompilerFlags |= UF_SMPIMMCOORDOFFSETS;
        UfProgram p;
        p.Main();
        // The instruction is added without sources and its slots are filled afterwards, because
        // the number of operands varies with the opcode and the table holds them in a vector.
        UNIFLEX_INPUT_INST &s = p.Add(c.eOp, TD(1), {});
        for (size_t u = 0; u < c.asSrcs.size(); u++)
            s.asSrc[u] = c.asSrcs[u];
        s.uFlags = c.uFlags;
        p.Add(UFOP_RET);
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        INST *psSmp = Sample();
        ASSERT_NE(psSmp, nullptr);
        // The record's counts are checked against the arguments too. The position reported for a
        // minimum level is the last one, uDataSize - 1, when there is such a level. It is
        // uDataSize when there is none, so the position plus the flag equals the size in both
        // cases.
        const SMP_PARAMS *ps = psSmp->u.psSmp;
        std::string sDump = Dump();
        EXPECT_EQ(psSmp->eOpcode, c.eOpcode) << sDump;
        EXPECT_EQ(ps->uDataSize, c.uDataSize) << sDump;
        EXPECT_EQ(psSmp->uDestCount, c.uDestCount) << sDump;
        EXPECT_EQ(ps->eReturnData, c.eReturnData) << sDump;
        EXPECT_EQ(psSmp->asArg[SMP_LOD_ARGINDEX].uType != QLU_REGTYPE_UNUSEDSOURCE, c.bLOD)
            << sDump;
        EXPECT_EQ(ps->bArrayIndex != 0, c.bArray) << sDump;
        EXPECT_EQ(ps->bPCF != 0, c.bPCF) << sDump;
        EXPECT_EQ(ps->bProjected != 0, c.bProjected) << sDump;
        EXPECT_EQ(GetLookupOptionsCount(psState, psSmp) != 0, c.bLookup) << sDump;
        EXPECT_EQ(ps->bMinLOD != 0, c.bMinLOD) << sDump;
        EXPECT_EQ(ps->uGradArgCount, c.uGradArgCount) << sDump;
        // The indices of TEXTURE and SAMPLER, each expected in its own fixed argument, apart from
        // the data arguments counted above.
        EXPECT_EQ(psSmp->asArg[SMP_TEXTURE_ARGINDEX].uNumber, 2u) << sDump;
        EXPECT_EQ(psSmp->asArg[SMP_SAMPLER_ARGINDEX].uNumber, 1u) << sDump;
        /* Every data argument is in use, none after them. */
        for (uint32_t uArg = 0; uArg < SMP_MAX_DATA_ARGS; uArg++)
            EXPECT_EQ(psSmp->asArg[uArg].uType != QLU_REGTYPE_UNUSEDSOURCE, uArg < ps->uDataSize)
                << "argument " << uArg << "\n"
                << sDump;
        /* Each kind of datum sits where the sample services look for it. */
        EXPECT_EQ(GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_MINLOD) + ps->bMinLOD,
                  ps->uDataSize)
            << sDump;
    }
}

/* The reference of a forced comparison is the channel after the coordinates and the layer. */
TEST_F(PixelTextureTest, ForcedComparisonReadsThePCFReferenceAfterTheArrayIndex)
{
    ASSERT_EQ(
        Convert(Program(UFOP_LD, TD(1),
                        {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D | DIM_ARRAY), Imm(0)},
                        1u << 3)),
        UF_OK)
        << f.alloc.printed;
    INST *psSmp = Sample();
    ASSERT_NE(psSmp, nullptr);
    // The positions are asked for after conversion, from the service that later passes use. With
    // two coordinates and a layer the reference is at 2 + 1 = 3.
    uint32_t uPCF = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_PCF);
    uint32_t uArray = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_ARRAYINDEX);
    EXPECT_EQ(uPCF, 3u);
    InstEvaluator sEval(psState);
    // Each channel gets a recognisable number, so the argument's value tells which channel it was
    // copied from: 102 is z, the layer, and 103 is w, the reference. They are plain bit patterns,
    // which the moves must pass on unchanged.
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        sEval.SetTemp(InputTemp(2, uChan), 100 + uChan);
    // The hook takes the place of the sample. It writes zeros to the results so that the
    // instructions after it find defined registers, and returns true to say the instruction is
    // dealt with. The sample's arguments keep the values they had on entry and can be read after
    // the run.
    sEval.fnOther = [&](INST *ps) {
        for (uint32_t u = 0; u < ps->uDestCount; u++)
            sEval.SetTemp(ps->asDest[u].uNumber, 0);
        return true;
    };
    sEval.Run(psState->psMainFirstFragment);
    EXPECT_EQ(sEval.Temp(psSmp->asArg[uArray].uNumber), 102u) << Dump();
    EXPECT_EQ(sEval.Temp(psSmp->asArg[uPCF].uNumber), 103u) << Dump();
}

// A layer and a divisor both come before the comparison reference. With two coordinates the
// reference is argument 2 + 1 + 1 = 4. Code that counted just one of the two would compare against
// the wrong datum.
TEST_F(PixelTextureTest, DataArgumentOfTheComparisonOnAProjectedArrayFollowsBoth)
{
    ASSERT_EQ(
        Convert(Program(UFOP_LDP, TD(1),
                        {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D | DIM_ARRAY), Imm(0)},
                        1u << 3)),
        UF_OK)
        << f.alloc.printed;
    INST *psSmp = Sample();
    ASSERT_NE(psSmp, nullptr);
    EXPECT_EQ(GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_PCF), 2u + 2u) << Dump();
}

// A program that must be refused, with the error it returns and a piece of the text it prints.
// Checking both matters, since several faults share one error code.
struct FAULT_CASE {
    // Also becomes the name of the test, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char *pszName;
    UFOP eOp;
    std::vector<UNIFLEX_REGISTER> asSrcs;
    UF_ERR eError;
    // Searched for inside the printed text, not compared with the whole. For the internal errors
    // it is the text of the condition that failed, so rewording such a condition in the compiler
    // means changing it here.
    const char *pszMessage;
};

// Joins the compute fixture with the parameter interface, so every row of the table becomes a test
// of its own.
class SampleFaultTest : public TextureTest, public testing::WithParamInterface<FAULT_CASE> {};

/* Each fault ends its compile, so each gets a fresh state. */
TEST_P(SampleFaultTest, EndsWithItsMessage)
{
    const FAULT_CASE &c = GetParam();
    UfProgram p;
    p.Main();
    UNIFLEX_INPUT_INST &s = p.Add(c.eOp, TD(1), {});
    for (size_t u = 0; u < c.asSrcs.size(); u++)
        s.asSrc[u] = c.asSrcs[u];
    p.Add(UFOP_RET);
    EXPECT_EQ(Convert(p), c.eError);
    EXPECT_NE(f.alloc.printed.find(c.pszMessage), std::string::npos) << f.alloc.printed;
}

// Each row spoils one operand of a program that is otherwise in order. ChannelSelect(4) is the
// first number past the channels 0 to 3, and UF_MAX_SAMPLERS is the first index past the last
// sampler, so the limits are tested at their edge.
const FAULT_CASE g_asFaultCases[] = {
    {"ArrayOfVolumes",
     UFOP_LD,
     {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_3D | DIM_ARRAY), Imm(0)},
     UF_ERR_INVALID_PROG,
     "Image arrays of volumes aren't supported"},
    {"GatherWithoutAChannelSelect",
     UFOP_LDGATHER4,
     {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(2), Imm(0)},
     UF_ERR_INVALID_SRC_REG,
     "In bindless mode the last gather4 source must be a channel select."},
    {"GatherOfChannel4",
     UFOP_LDGATHER4,
     {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), ChannelSelect(4), Imm(0)},
     UF_ERR_INVALID_SRC_REG,
     "Invalid channel number."},
    {"TextureIndexPastTheSamplers",
     UFOP_LD,
     {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(UF_MAX_SAMPLERS)},
     UF_ERR_INVALID_SRC_REG,
     "Texture index out of range."},
    {"NoDimensionalityOperand",
     UFOP_LD,
     {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Imm(1), Imm(0)},
     UF_ERR_INTERNAL,
     "psDimSource->eType == UFREG_TYPE_IMAGE_DIMENSIONALITY"},
    {"GradientsInIntegers",
     UFOP_LDD,
     {Coords(), SAMPLER, TEXTURE, TS(3, "xyzw", UF_REGFORMAT_I32), TS(4), NOOFFSETS, Dim(DIM_2D),
      Imm(0)},
     UF_ERR_INTERNAL,
     "eFormat == UF_REGFORMAT_F32 || eFormat == UF_REGFORMAT_F16"},
};

// Names each test by its row and not by its position, so inserting a row doesn't rename the
// others.
INSTANTIATE_TEST_SUITE_P(Faults, SampleFaultTest, testing::ValuesIn(g_asFaultCases),
                         [](const testing::TestParamInfo<FAULT_CASE> &s) {
                             return std::string(s.param.pszName);
                         });

/* The 16 results of a gather hold four texels of four channels; the destination gets the
 * selected channel of texels 2, 3, 1 and 0. */
TEST_F(PixelTextureTest, GatherMovesTheSelectedChannelOfEachTexel)
{
    ASSERT_EQ(Convert(Program(
                  UFOP_LDGATHER4, TD(1),
                  {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), ChannelSelect(2), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    // The sample's own argument registers aren't needed later, but the assertion makes sure that
    // there is one gather and not several samples, which the numbering in the hook relies on.
    INST *psSmp = Sample();
    ASSERT_NE(psSmp, nullptr);
    InstEvaluator sEval(psState);
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        sEval.SetTemp(InputTemp(2, uChan), 0);
    // Result u is given the value 1000 + u. A destination channel then shows directly which of the
    // 16 results it was moved from.
    sEval.fnOther = [&](INST *ps) {
        for (uint32_t u = 0; u < ps->uDestCount; u++)
            sEval.SetTemp(ps->asDest[u].uNumber, 1000 + u);
        return true;
    };
    sEval.Run(psState->psMainFirstFragment);
    // Texel t holds its channel c at result 4 * t + c. With channel 2 selected, texels 2, 3, 1 and
    // 0 are at results 10, 14, 6 and 2, so the destination reads 1010, 1014, 1006 and 1002.
    const uint32_t auExpected[4] = {1000 + 2 + 8, 1000 + 2 + 12, 1000 + 2 + 4, 1000 + 2};
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        EXPECT_EQ(sEval.Temp(InputTemp(1, uChan)), auExpected[uChan]) << Dump();
}

/* With the precision workaround a gather is four point samples at the texel centres around
 * the coordinate. */
TEST_F(PixelTextureTest, GatherByPointSamplesSamplesTheFourTexelCentres)
{
    // Must be set before the conversion, which decides there between one gather and four samples.
    psState->uCompilerFlags3 |= UF3_GATHER4_PRECISION_WORKAROUND;
    ASSERT_EQ(Convert(Program(UFOP_LDGATHER4, TD(1),
                              {Coords(), SAMPLER, Imm(STATE_INDEX), NOOFFSETS, Dim(DIM_2D),
                               ChannelSelect(1), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    // Four separate samples with an explicit level take the place of the single gather, which is
    // why this test doesn't use Sample.
    ASSERT_EQ(Insts(ISMPREPLACE).size(), 4u) << Dump();
    InstEvaluator sEval(psState);
    /* 8 x 4 texels, base level 0; coordinate (0.3, 0.6): texel space (2.4, 2.4), t = 1.9. */
    LoadState(sEval, STATE_WORDS().Field(0, 27, 15, 7).Field(0, 42, 15, 3), TEXSTATE_WORD_COUNT);
    sEval.SetTemp(InputTemp(2, 0), E::U(0.3f));
    sEval.SetTemp(InputTemp(2, 1), E::U(0.6f));
    for (uint32_t uChan = 2; uChan < 4; uChan++)
        sEval.SetTemp(InputTemp(2, uChan), 0);
    // Filled by the hook in the order in which the samples run. The checks below depend on that
    // order.
    std::vector<std::pair<float, float>> asAt;
    sEval.fnOther = [&](INST *ps) {
        float fX = E::F(sEval.Get(ps->asArg[0].uType, ps->asArg[0].uNumber));
        float fY = E::F(sEval.Get(ps->asArg[1].uType, ps->asArg[1].uNumber));
        asAt.push_back({fX, fY});
        // The coordinates were pushed first, so the size is already the sample's number counted
        // from 1. The first sample returns 10 to 13 and the fourth 40 to 43.
        for (uint32_t u = 0; u < ps->uDestCount; u++)
            sEval.SetTemp(ps->asDest[u].uNumber, (uint32_t)asAt.size() * 10 + u);
        return true;
    };
    sEval.Run(psState->psMainFirstFragment);
    ASSERT_EQ(asAt.size(), 4u);
    /* floor(0.3 x 8 - 0.5) = 1 and floor(0.6 x 4 - 0.5) = 1: centres 1.5 and 2.5 texels. */
    const float afX[2] = {1.5f / 8, 2.5f / 8}, afY[2] = {1.5f / 4, 2.5f / 4};
    // Bit 0 of the sample's number steps right and bit 1 steps down. Sample 1 is therefore at (2.5
    // / 8, 1.5 / 4) and sample 2 at (1.5 / 8, 2.5 / 4).
    for (uint32_t uTexel = 0; uTexel < 4; uTexel++) {
        EXPECT_FLOAT_EQ(asAt[uTexel].first, afX[uTexel & 1]) << uTexel;
        EXPECT_FLOAT_EQ(asAt[uTexel].second, afY[uTexel >> 1]) << uTexel;
    }
    /* Channel 1 of texels 2, 3, 1 and 0: samples 3, 4, 2 and 1. */
    const uint32_t auExpected[4] = {31, 41, 21, 11};
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        EXPECT_EQ(sEval.Temp(InputTemp(1, uChan)), auExpected[uChan]) << Dump();
}

/* A level query rescales its 8-bit results in place. */
TEST_F(PixelTextureTest, LevelQueryRescalesBothGroupsOfResults)
{
    ASSERT_EQ(Convert(Program(UFOP_LDLOD, TD(1),
                              {Coords(), SAMPLER, TEXTURE, NOOFFSETS, Dim(DIM_2D), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    INST *psSmp = Sample();
    ASSERT_NE(psSmp, nullptr);
    // Two groups of seven results, one for each of two mip levels. The checks below use the
    // position within a group, u % 7.
    ASSERT_EQ(psSmp->uDestCount, 14u);
    InstEvaluator sEval(psState);
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        sEval.SetTemp(InputTemp(2, uChan), 0);
    // The raw results are 0.5, 1.5 and so on up to 13.5, all different, so a scale applied to the
    // wrong result or a result moved elsewhere gives a mismatch.
    const float fRaw = 0.5f;
    sEval.fnOther = [&](INST *ps) {
        for (uint32_t u = 0; u < ps->uDestCount; u++)
            sEval.SetTemp(ps->asDest[u].uNumber, E::U(fRaw + (float)u));
        return true;
    };
    sEval.Run(psState->psMainFirstFragment);
    for (uint32_t u = 0; u < 14; u++) {
        float fIn = fRaw + (float)u, fExpected;
        // Position 3 of a group is scaled back to 0 to 255, and position 4 likewise but less 128,
        // which makes it signed. For result 4 this is 4.5 * 255 - 128 = 1019.5. The others are
        // multiplied by 255 / 256, which is 0.99609375.
        if (u % 7 == 3)
            fExpected = fIn * 255.0f;
        else if (u % 7 == 4)
            fExpected = fIn * 255.0f - 128.0f;
        else
            fExpected = fIn * 0.99609375f;
        // Read from the sample's own destination registers, since the rescaled values replace the
        // raw ones there.
        EXPECT_FLOAT_EQ(E::F(sEval.Temp(psSmp->asDest[u].uNumber)), fExpected) << "result " << u;
    }
}

/* The cube-gradient helper against the face-space derivative rule on the host. */
TEST_F(PixelTextureTest, CubeGradientHelperComputesFaceSpaceDerivatives)
{
    ASSERT_EQ(Convert(Program(
                  UFOP_LDD, TD(1),
                  {Coords(), SAMPLER, TEXTURE, TS(3), TS(4), NOOFFSETS, Dim(DIM_CUBE), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    // The helper is a function of the compiled program, made when the conversion meets gradients
    // of a cube. The state keeps its input and output registers, through which it can be run
    // without the main program.
    CUBE_GRADIENT_HELPER *psHelper = psState->psCubeGradientHelper;
    ASSERT_NE(psHelper, nullptr);
    // One LDD makes one call. The main program reaches the helper in this way, while the cases
    // below run it directly.
    ASSERT_EQ(Insts(ICALL).size(), 1u) << Dump();
    // Faces 0 to 2 are the positive x, y and z axes and 3 to 5 the negative ones. The coordinate
    // of greatest magnitude chooses the axis and its sign the side: (-3, 1, 2) is face 3. The
    // table covers each of the six faces once.
    struct Case {
        float afCoord[3];
        uint32_t uFace;
    } asCases[] = {
        {{1, 1, 1}, 2}, /* ties go to the later axis: +Z */
        {{-3, 1, 2}, 3},    {{2, 1, -1}, 0},    {{0.5f, -4, 1}, 4},
        {{0.2f, 3, -1}, 1}, {{1, 0.5f, -2}, 5},
    };
    /* ma, sc, tc per face: component and sign. */
    const int aiComp[6][3] = {{0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}};
    const float afSign[6][3] = {{1, -1, -1}, {1, 1, 1},   {1, 1, -1},
                                {-1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "face " << c.uFace);
        InstEvaluator sEval(psState);
        float afIn[9];
        // The inputs come in threes: a coordinate, its derivative in the first direction, then its
        // derivative in the second. The first derivatives are 0.25, 0.5 and 0.75, the second -0.5,
        // 0.5 and 1.5.
        for (uint32_t k = 0; k < 3; k++) {
            afIn[3 * k] = c.afCoord[k];
            afIn[3 * k + 1] = 0.25f * (float)(k + 1);
            afIn[3 * k + 2] = -0.5f + (float)k;
        }
        for (uint32_t u = 0; u < 9; u++)
            sEval.SetTemp(psHelper->asIn[u].uNumber, E::U(afIn[u]));
        sEval.Run(psHelper->psFunc);
        // Fetches a signed input by its role on the face: role 0 is the major axis, 1 and 2 the
        // face coordinates. The part is 0 for the value and 1 or 2 for a derivative. The sign
        // makes the major axis positive on negative faces too.
        auto In = [&](uint32_t uRole, uint32_t uPart) {
            return afSign[c.uFace][uRole] * afIn[3 * aiComp[c.uFace][uRole] + uPart];
        };
        // A face coordinate is (sc / ma + 1) / 2, so by the quotient rule its derivative is (ma *
        // dsc - sc * dma) * 0.5 / ma^2. For (1, 1, 1) on face 2 the first output is (1 * 0.25 - 1
        // * 0.75) * 0.5 = -0.25.
        float fMa = In(0, 0), fH = 0.5f / (fMa * fMa);
        // The outputs run through both face coordinates for the first direction, then both for the
        // second, as the two loops do.
        uint32_t uOut = 0;
        for (uint32_t uDeriv = 1; uDeriv <= 2; uDeriv++)
            for (uint32_t uRole = 1; uRole <= 2; uRole++) {
                float fExpected = (fMa * In(uRole, uDeriv) - In(uRole, 0) * In(0, uDeriv)) * fH;
                EXPECT_NEAR(E::F(sEval.Temp(psHelper->asOut[uOut].uNumber)), fExpected, 1e-5f)
                    << "output " << uOut;
                uOut++;
            }
    }
}

/* ---- Sample services and passes ---- */

/* A sample of two coordinates built by hand in a new function, with its parameter record. */
struct HAND_SAMPLE {
    // Filled in stages: BeginHandSample makes the function, the defaults and the destinations, the
    // test then sets coordinates and options, and the sample is emitted last. psSmp stays null
    // until then.
    FUNC *psFunc = nullptr;
    CODEBLOCK *psBlock = nullptr;
    SAMPLE_PARAMS sParams;
    ARG asDest[4];
    INST *psSmp = nullptr;
};

// Sets up a plain 2D sample with float results and no level. It leaves the coordinates unset, so
// the caller has to fill asCoord before the sample is emitted. It must run inside Do, as it
// allocates in the compile state.
void BeginHandSample(COMPILER_STATE *psState, HAND_SAMPLE *ps)
{
    psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    ps->psFunc = AllocFunction(psState, "TEST");
    ps->psBlock = ps->psFunc->sCfg.psEntry;
    std::memset(&ps->sParams, 0, sizeof(ps->sParams));
    ps->sParams.eLODMode = LOD_MODE_NONE;
    ps->sParams.uCoordCount = 2;
    ps->sParams.uDimensionality = DIM_2D;
    ps->sParams.bFloatResult = 1;
    // Zero would name channel 0 as the one to gather, so after the memset this field needs its own
    // value for no gather.
    ps->sParams.iGatherChannel = -1;
    ps->sParams.sTextureState = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 2);
    ps->sParams.sSamplerState = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    for (ARG &s : ps->asDest)
        s = MakeNewTempArg(psState);
}

// Emits the sample at the end of the block with the record as it stands. Whatever computes its
// coordinates must be emitted before this, and later changes to sParams have no effect on the
// sample.
void EndHandSample(COMPILER_STATE *psState, HAND_SAMPLE *ps)
{
    ps->psSmp =
        EmitSampleInst(psState, ps->psBlock, 4, ps->asDest, 4, SMP_RETURNDATA_NORMAL, &ps->sParams);
}

/* x = t0 x r and y = r x t1 with r = 1 / w: the sample becomes a projected one of (t0, t1). */
TEST_F(PixelTextureTest, ProjectionFoldsAReciprocalSharedByEveryCoordinate)
{
    for (bool bSameReciprocal : {true, false}) {
        SCOPED_TRACE(bSameReciprocal ? "one reciprocal" : "two reciprocals");
        TearDown();
        SetUp();
        HAND_SAMPLE h;
        ARG sT0, sT1, sW, sRcp, sRcp2;
        /* The pipeline folds in SSA form, where each temporary's definition is known. */
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        // Flags are set on the fresh state before the instructions are made. Building and folding
        // share one Do, so a failure in either ends the case's compile.
        Do([&] {
            BeginHandSample(psState, &h);
            sT0 = MakeNewTempArg(psState);
            sT1 = MakeNewTempArg(psState);
            sW = MakeNewTempArg(psState);
            sRcp = MakeNewTempArg(psState);
            sRcp2 = MakeNewTempArg(psState);
            EmitInst1Src(psState, h.psBlock, nullptr, nullptr, IFRCP, &sRcp, &sW);
            // The second reciprocal is of t0, not of w. In the second round the coordinates then
            // have different divisors, and no single projection can stand for both.
            EmitInst1Src(psState, h.psBlock, nullptr, nullptr, IFRCP, &sRcp2, &sT0);
            h.sParams.asCoord[0] = MakeNewTempArg(psState);
            h.sParams.asCoord[1] = MakeNewTempArg(psState);
            EmitInst2Src(psState, h.psBlock, nullptr, nullptr, IFMUL, &h.sParams.asCoord[0], &sT0,
                         &sRcp);
            // The reciprocal is the second factor for x and the first for y, so the fold has to
            // recognise it on either side of a multiplication.
            EmitInst2Src(psState, h.psBlock, nullptr, nullptr, IFMUL, &h.sParams.asCoord[1],
                         bSameReciprocal ? &sRcp : &sRcp2, &sT1);
            /* A comparison reference that must move up behind the divisor. */
            h.sParams.bPCF = 1;
            h.sParams.sPCFReference = sW;
            EndHandSample(psState, &h);
            FoldProjectionIntoSamples(psState);
        });
        const SMP_PARAMS *ps = h.psSmp->u.psSmp;
        // Nothing may change when the divisors differ. The data are still the two coordinates and
        // the reference, 3 in all.
        if (!bSameReciprocal) {
            EXPECT_FALSE(ps->bProjected);
            EXPECT_EQ(ps->uDataSize, 3u);
            continue;
        }
        EXPECT_TRUE(ps->bProjected);
        EXPECT_EQ(ps->uDataSize, 4u);
        // The folded sample takes the numerators, then the divisor w, then the reference. The
        // reference happens to be w as well, so arguments 2 and 3 are equal, and the last check
        // tells that the reference is the one at 3.
        EXPECT_TRUE(EqualArgs(&h.psSmp->asArg[0], &sT0));
        EXPECT_TRUE(EqualArgs(&h.psSmp->asArg[1], &sT1));
        EXPECT_TRUE(EqualArgs(&h.psSmp->asArg[2], &sW));
        EXPECT_TRUE(EqualArgs(&h.psSmp->asArg[3], &sW));
        EXPECT_EQ(GetSampleDataArgument(psState, h.psSmp, SAMPLE_DATA_TYPE_PCF), 3u);
    }
}

/* A sample keeps the results up to the last channel read; one nothing reads disappears. */
TEST_F(PixelTextureTest, ShrinkingKeepsTheChannelsUpToTheLastOneRead)
{
    struct Case {
        const char *pszName;
        // Destinations that are copied to another register. Those copies are the sample's sole
        // readers, and index 4 stands for the extra result after the four channels.
        std::vector<uint32_t> auRead;
        bool bExtra;
        // One more than the last channel read, since channels are cut from the end: reading just Y
        // keeps X too. If the extra result alone is read, one channel must remain with it.
        int32_t iExpectedChannels; /* -1: removed */
    } asCases[] = {
        {"only Y", {1}, false, 2},
        {"X and Z", {0, 2}, false, 3},
        {"all", {3}, false, 4},
        {"nothing", {}, false, -1},
        {"nothing but the extra result", {4}, true, 1},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        HAND_SAMPLE h;
        ARG sExtra;
        Do([&] {
            BeginHandSample(psState, &h);
            h.sParams.asCoord[0] = MakeNewTempArg(psState);
            h.sParams.asCoord[1] = MakeNewTempArg(psState);
            h.sParams.bExtraResult = c.bExtra;
            sExtra = MakeNewTempArg(psState);
            // The extra result always follows the four channels when emitted, and the array has
            // room for it. A case without it passes a count of 4, and the fifth entry is not used.
            ARG asDest[5] = {h.asDest[0], h.asDest[1], h.asDest[2], h.asDest[3], sExtra};
            h.psSmp = EmitSampleInst(psState, h.psBlock, c.bExtra ? 5 : 4, asDest, 4,
                                     SMP_RETURNDATA_NORMAL, &h.sParams);
            for (uint32_t uRead : c.auRead) {
                ARG sCopy = MakeNewTempArg(psState);
                EmitInst1Src(psState, h.psBlock, nullptr, nullptr, IMOV, &sCopy, &asDest[uRead]);
            }
        });
        Do([&] { FinishSampleInstructions(psState); });
        // The function is searched again because the pass may have removed the sample, after which
        // h.psSmp can't be relied on.
        std::vector<INST *> v;
        for (uint32_t uBlock = 0; uBlock < h.psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(h.psFunc->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                if (ps->eOpcode == ISMP)
                    v.push_back(ps);
        if (c.iExpectedChannels < 0) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->u.psSmp->uChannelCount, (uint32_t)c.iExpectedChannels);
        // The extra result moves down behind the channels that remain. In the last case it goes
        // from destination 4 to destination 1, and the checks below look for it in the last place.
        uint32_t uDests = (uint32_t)c.iExpectedChannels + (c.bExtra ? 1u : 0u);
        ASSERT_EQ(v[0]->uDestCount, uDests);
        for (uint32_t u = 0; u < (uint32_t)c.iExpectedChannels; u++)
            EXPECT_TRUE(EqualArgs(&v[0]->asDest[u], &h.asDest[u])) << u;
        if (c.bExtra) {
            EXPECT_TRUE(EqualArgs(&v[0]->asDest[uDests - 1], &sExtra));
        }
    }
}

/* ---- Gathers from point samples ---- */

/* Four level-0 point samples of one block of texels, in the order given by slot (0 top-left, 1
 * right, 2 below, 3 diagonal), by integer coordinates or by texel offsets. */
struct POINT_GROUP {
    // apsSamples and aasDests run in parallel in the order of emission, not of slot. sX and sY are
    // the top-left texel's coordinates, left undefined for a test to seed.
    HAND_SAMPLE h;
    ARG sX, sY;
    std::vector<INST *> apsSamples;
    std::vector<std::vector<ARG>> aasDests;
};

// Lists one function's instructions of an opcode, block by block in the order of the block table.
// After a pass has added blocks, that order need not be the order in which they run.
std::vector<INST *> FuncInsts(FUNC *psFunc, uint32_t eOpcode)
{
    std::vector<INST *> v;
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
             ps = GetNextInst(ps))
            if (ps->eOpcode == eOpcode)
                v.push_back(ps);
    return v;
}

void BuildPointGroup(COMPILER_STATE *psState, POINT_GROUP *psGroup,
                     std::initializer_list<uint32_t> auSlots, bool bOffsets, bool bStoreBetween)
{
    // Emits one sample per listed slot, at level 0 with an explicit level so that they can be
    // merged. A slot may be listed twice or left out, which is how the tests make groups with a
    // duplicate or with a texel lacking.
    HAND_SAMPLE &h = psGroup->h;
    BeginHandSample(psState, &h);
    h.sParams.eLODMode = LOD_MODE_REPLACE;
    h.sParams.bLOD = 1;
    h.sParams.sLOD = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    h.sParams.bIntCoord = bOffsets ? 0 : 1;
    psGroup->sX = MakeNewTempArg(psState);
    psGroup->sY = MakeNewTempArg(psState);
    ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    ARG sX1 = MakeNewTempArg(psState), sY1 = MakeNewTempArg(psState);
    // The integer form reaches the other texels by adding 1 to x or y. The constant is the second
    // operand in one addition and the first in the other, so the matching has to accept both
    // orders.
    if (!bOffsets) {
        EmitInst2Src(psState, h.psBlock, nullptr, nullptr, IIADD32, &sX1, &psGroup->sX, &sOne);
        EmitInst2Src(psState, h.psBlock, nullptr, nullptr, IIADD32, &sY1, &sOne, &psGroup->sY);
    }
    for (uint32_t uSlot : auSlots) {
        // A copy for each sample, as the coordinates and offsets of one slot must not carry over
        // into the next.
        SAMPLE_PARAMS sParams = h.sParams;
        // Slot bit 0 steps right and bit 1 steps down, so slot 3 is the diagonal texel.
        bool bRight = (uSlot & 1) != 0, bBelow = (uSlot & 2) != 0;
        if (bOffsets) {
            sParams.asCoord[0] = psGroup->sX;
            sParams.asCoord[1] = psGroup->sY;
            // The offsets are packed with x from bit 0 and y from bit 6: slot 1 gives 1, slot 2
            // gives 64 and slot 3 gives 65. Slot 0 gives 0, has no offsets, and so gets no lookup
            // options argument.
            sParams.uImmediateOffsets = (bRight ? 1u : 0u) | ((bBelow ? 1u : 0u) << 6);
            sParams.bOffsets = sParams.uImmediateOffsets != 0;
        } else {
            sParams.asCoord[0] = bRight ? sX1 : psGroup->sX;
            sParams.asCoord[1] = bBelow ? sY1 : psGroup->sY;
        }
        std::vector<ARG> asDests(4);
        for (ARG &sDest : asDests)
            sDest = MakeNewTempArg(psState);
        INST *psSmp = EmitSampleInst(psState, h.psBlock, 4, asDests.data(), 4,
                                     SMP_RETURNDATA_NORMAL, &sParams);
        /* Arithmetic simplification folds the lookup options to their immediate first. */
        if (sParams.bOffsets) {
            ARG sOptions = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, sParams.uImmediateOffsets);
            SetSrcFromArg(psState, psSmp,
                          GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_LOOKUP_OPTIONS),
                          &sOptions);
        }
        psGroup->apsSamples.push_back(psSmp);
        psGroup->aasDests.push_back(asDests);
        // Places a store that may touch any image between the second and third samples. Moving the
        // later reads up past it could change what they return.
        if (bStoreBetween && psGroup->apsSamples.size() == 2) {
            INST *psStore = CreateMemoryInst(psState, nullptr, IST_TEXEL);
            AddInstMemDepWholeBuffer(psState, psStore, LDST_BUFFER_TYPE_IMAGE);
            AppendInst(psState, h.psBlock, psStore);
        }
    }
}

// Covers which groups may merge and what the merged gather returns. Order doesn't matter and a
// duplicate does no harm, but a group short of a texel, or split by an image store, must be left
// as it was.
TEST_F(PixelTextureTest, FourIntegerPointSamplesBecomeOneGather)
{
    struct Case {
        const char *pszName;
        std::initializer_list<uint32_t> auSlots;
        bool bStoreBetween;
        bool bGather;
    } asCases[] = {
        {"in order", {0, 1, 2, 3}, false, true},
        {"in another order", {0, 3, 2, 1}, false, true},
        {"with a second sample at one offset", {0, 1, 1, 2, 3}, false, true},
        {"three of them", {0, 1, 3}, false, false},
        {"a store between", {0, 1, 2, 3}, true, false},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        POINT_GROUP g;
        bool bChanged = false;
        Do([&] {
            BuildPointGroup(psState, &g, c.auSlots, false, c.bStoreBetween);
            bChanged = BuildGather4s(psState);
        });
        EXPECT_EQ(bChanged, c.bGather);
        // The first sample listed is slot 0 in every case. It is turned into the gather in place,
        // so the same pointer serves to check both the merged and the untouched groups.
        INST *psTop = g.apsSamples[0];
        std::vector<INST *> asLeft = FuncInsts(g.h.psFunc, ISMPREPLACE);
        if (!c.bGather) {
            EXPECT_EQ(psTop->u.psSmp->eReturnData, SMP_RETURNDATA_NORMAL);
            continue;
        }
        /* The gather and, passed over, a second sample at an offset already taken. */
        size_t uExtra = c.auSlots.size() - 4;
        EXPECT_EQ(asLeft.size(), 1 + uExtra);
        EXPECT_EQ(psTop->u.psSmp->eReturnData, SMP_RETURNDATA_GATHER);
        EXPECT_EQ(psTop->uDestCount, 16u);
        EXPECT_FALSE(psTop->u.psSmp->bIntCoord);
        EXPECT_TRUE(psTop->u.psSmp->bUnnormalisedCoords);
        /* The coordinates are the first texel's centre. */
        InstEvaluator sEval(psState);
        // The gather samples at float texel centres, so 0.5 is added after conversion: 7 becomes
        // 7.5. The y of -3 must give -2.5, which fails if the integer is converted as unsigned.
        sEval.SetTemp(g.sX.uNumber, 7);
        sEval.SetTemp(g.sY.uNumber, (uint32_t)-3);
        // Numbers the results of whatever sample runs from 1000. The gather yields 1000 to 1015,
        // while a duplicate left in place yields 1000 to 1003 again.
        sEval.fnOther = [&](INST *ps) {
            for (uint32_t u = 0; u < ps->uDestCount; u++)
                sEval.SetTemp(ps->asDest[u].uNumber, 1000 + u);
            return true;
        };
        sEval.Run(g.h.psFunc);
        EXPECT_FLOAT_EQ(E::F(sEval.Temp(psTop->asArg[0].uNumber)), 7.5f);
        EXPECT_FLOAT_EQ(E::F(sEval.Temp(psTop->asArg[1].uNumber)), -2.5f);
        /* Each slot's results are its texel's run of the gather. */
        uint32_t auSlotOf[5];
        // An initializer list can't be indexed, so the slots are copied to an array. It has room
        // for five, the longest list in the table.
        uint32_t uAt = 0;
        for (uint32_t uSlot : c.auSlots)
            auSlotOf[uAt++] = uSlot;
        bool abSeen[4] = {};
        for (uint32_t u = 0; u < c.auSlots.size(); u++) {
            uint32_t uSlot = auSlotOf[u];
            // The second sample of a slot keeps its own instruction, and its results come from
            // that and not from the gather, so it is not compared.
            if (abSeen[uSlot])
                continue;
            abSeen[uSlot] = true;
            // Slot s gets results 4 * s to 4 * s + 3. Slot 2, for example, reads 1008 to 1011
            // whatever its place in the list.
            for (uint32_t uChan = 0; uChan < 4; uChan++)
                EXPECT_EQ(sEval.Temp(g.aasDests[u][uChan].uNumber), 1000 + 4 * uSlot + uChan)
                    << "slot " << uSlot << " channel " << uChan;
        }
    }
}

/* With offsets the gather stands behind the sampler's filters: point filtering takes the gather
 * at the texel centre, any other the four samples; PHIs join the two. */
TEST_F(PixelTextureTest, FourOffsetPointSamplesBranchOnTheSamplerFilters)
{
    // Nothing is evaluated here. The test looks at the shape the pass leaves: a gather on one
    // side, the samples on the other, and their results joined.
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    POINT_GROUP g;
    bool bChanged = false;
    Do([&] {
        BuildPointGroup(psState, &g, {0, 1, 2, 3}, true, false);
        bChanged = BuildGather4s(psState);
    });
    ASSERT_TRUE(bChanged);
    std::vector<INST *> asGathers;
    for (INST *ps : FuncInsts(g.h.psFunc, ISMPREPLACE))
        if (ps->u.psSmp->eReturnData == SMP_RETURNDATA_GATHER)
            asGathers.push_back(ps);
    ASSERT_EQ(asGathers.size(), 1u);
    EXPECT_EQ(asGathers[0]->uDestCount, 16u);
    /* Every former result is a PHI of the two sides, in the block both reach. */
    for (uint32_t uSlot = 0; uSlot < 4; uSlot++) {
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            // In SSA form a register has a single definition, so the old name must now be defined
            // by the PHI. Code that read a sample's result then reads the joined value without
            // being changed.
            INST *psDef = GetArgDefInst(psState, &g.aasDests[uSlot][uChan], nullptr);
            ASSERT_NE(psDef, nullptr);
            EXPECT_EQ(psDef->eOpcode, IPHI);
            ASSERT_EQ(GetArgumentCount(psDef), 2u);
            bool bFromGather = false;
            for (uint32_t uArg = 0; uArg < 2; uArg++)
                bFromGather |=
                    EqualArgs(&psDef->asArg[uArg], &asGathers[0]->asDest[4 * uSlot + uChan]);
            EXPECT_TRUE(bFromGather) << "slot " << uSlot << " channel " << uChan;
        }
    }
    // The samples stay together in a block of their own, apart from the gather, so just one of the
    // two sides runs.
    EXPECT_EQ(g.apsSamples[1]->psBlock, g.apsSamples[0]->psBlock);
    EXPECT_NE(asGathers[0]->psBlock, g.apsSamples[0]->psBlock);
}

/* ---- Texel addresses and stores ---- */

/* TEXELADDR r1.xy, p0, coordinates, -, image, sample index, dimensionality: a sample index at or
 * past the image's sample count is out of bounds. */
TEST_F(TextureTest, TexelAddressOfAMultisampledImageChecksTheSampleIndex)
{
    const uint32_t DIM_MS_2D = DIM_2D | UNIFLEX_DIMENSIONALITY_MULTISAMPLE;
    // The state below gives 4 samples (the field holds 2, as a power of two). Indices 3 and 4 test
    // both sides of the limit, and 0 and 9 lie well within and beyond it.
    for (uint32_t uSample : {0u, 3u, 4u, 9u}) {
        SCOPED_TRACE(testing::Message() << "sample " << uSample);
        TearDown();
        SetUp();
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(UFOP_TEXELADDR, TD(1, "xy", UF_REGFORMAT_U32),
                                      {Coords(UF_REGFORMAT_I32), Imm(0), Imm(STATE_INDEX),
                                       Imm(uSample, UF_REGFORMAT_I32), Dim(DIM_MS_2D)});
        // The second destination is the out-of-bounds predicate, written alongside the address in
        // the first.
        s.sDest2 = PD(0, "x");
        p.Add(UFOP_RET);
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        std::vector<INST *> v = Insts(ITEXELADDR);
        ASSERT_EQ(v.size(), 1u) << Dump();
        INST *psAddr = v[0];
        /* Two coordinates and the sample index above bit 16. */
        EXPECT_EQ(psAddr->u.psPairFlags->auWord[0], 3u) << Dump();
        EXPECT_EQ(psAddr->u.psPairFlags->abFlags[1], 1u) << Dump();
        EXPECT_EQ(psAddr->asArg[4].uNumber, STATE_INDEX) << Dump();

        InstEvaluator sEval(psState);
        LoadState(sEval, STATE_WORDS().Field(2, 6, 2, 2), TEXSTATE_WORD_COUNT);
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            sEval.SetTemp(InputTemp(2, uChan), uChan);
        // Stands in for the address instruction and checks its third argument on the way: sample 3
        // must arrive as 3 << 16. It returns an address of 0x1000 and reports the coordinates as
        // in bounds, so a true predicate at the end can come only from the check of the sample
        // index.
        sEval.fnOther = [&](INST *ps) {
            EXPECT_EQ(sEval.Get(ps->asArg[2].uType, ps->asArg[2].uNumber), uSample << 16);
            sEval.SetTemp(ps->asDest[0].uNumber, 0x1000);
            sEval.SetTemp(ps->asDest[1].uNumber, 0);
            sEval.Set(ps->asDest[2].uType, ps->asDest[2].uNumber, 0);
            return true;
        };
        try {
            sEval.Run(psState->psMainFirstFragment);
            uint32_t uPred = 0;
            // The program's predicate has an intermediate number of its own, looked up through the
            // state as InputTemp does for temporaries.
            Do([&] { uPred = GetPredicateRegisterNumber(psState, 0, 0); });
            EXPECT_EQ(sEval.Pred(uPred), uSample >= 4) << Dump();
            EXPECT_EQ(sEval.Temp(InputTemp(1, 0)), 0x1000u) << Dump();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
}

/* TEXELST address.x, address.y, data: one 16-byte store of the four words, under the order the
 * instruction asks for. */
TEST_F(TextureTest, TexelStoreWritesFourWordsAtTheAddress)
{
    // Bits of the instruction's flags. The second case sets all three, and the level and access
    // mode it expects in the store are 1 and 3, against 0 and 0 with no flags.
    const uint32_t ORDER_LEVEL1 = 1u << 4, ORDER_SCOPE1 = 1u << 9, ACCESS_MODE3 = 1u << 2;
    struct Case {
        uint32_t uFlags;
        uint32_t eLevel, uAccessMode;
        bool bOrdered;
    } asCases[] = {{0, 0, 0, false}, {ORDER_LEVEL1 | ORDER_SCOPE1 | ACCESS_MODE3, 1, 3, true}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.uFlags);
        TearDown();
        SetUp();
        // The destination has an empty mask, as a store returns nothing. The address comes in two
        // 32-bit halves, from x and y of register 1.
        ASSERT_EQ(Convert(Program(UFOP_TEXELST, TD(0, ""),
                                  {TS(1, "xxxx", UF_REGFORMAT_U32), TS(1, "yyyy", UF_REGFORMAT_U32),
                                   TS(2, "xyzw", UF_REGFORMAT_U32)},
                                  c.uFlags)),
                  UF_OK)
            << f.alloc.printed;
        std::vector<INST *> v = Insts(IST_TEXEL);
        ASSERT_EQ(v.size(), 1u) << Dump();
        INST *psSt = v[0];
        EXPECT_EQ(psSt->asArg[MEMSTORE_BASE_ADDR_SOURCE].uNumber, InputTemp(1, 0)) << Dump();
        EXPECT_EQ(psSt->asArg[MEMSTORE_BASE_ADDR_SOURCE + 1].uNumber, InputTemp(1, 1)) << Dump();
        for (uint32_t uWord = 0; uWord < 4; uWord++)
            EXPECT_EQ(psSt->asArg[MEMSTORE_SOURCE_INDEX + uWord].uNumber, InputTemp(2, uWord))
                << Dump();
        EXPECT_EQ(psSt->u.psLdSt->uBurstLengthInBytes, 16u);
        EXPECT_EQ(psSt->u.psLdSt->sDetails.eLevel, c.eLevel);
        EXPECT_EQ(psSt->u.psLdSt->sDetails.eAccessMode, c.uAccessMode);
        const MEM_DEPS &sDeps = psSt->u.psLdSt->sMemDeps;
        // An ordered store carries two memory dependencies more than a plain one, which keep other
        // accesses from being moved across it.
        EXPECT_EQ(sDeps.uCount, c.bOrdered ? 3u : 1u);
    }
}

/* The packing selector a texel store takes from the image's format code; a code of no format
 * stores nothing (the switch's default goes past the store). */
TEST_F(TextureTest, ImageFormatCodeChoosesThePackingSelectorOrNoStore)
{
    // A mark for the table, equal to none of the selectors expected in it.
    const uint32_t NO_STORE = ~0u;
    struct Case {
        UF_REGFORMAT eData;
        // The expected selector has two parts: a number in the low 16 bits and four hexadecimal
        // digits from 0 to 3 above them. Both must match, so a right number with the wrong digits
        // still fails.
        uint32_t uCode, uExpected;
    } asCases[] = {
        {UF_REGFORMAT_F32, 35, 49 | (0x3210u << 16)},
        {UF_REGFORMAT_F32, 18, 0 | (0x3210u << 16)},
        {UF_REGFORMAT_F32, 5, 58 | (0x3012u << 16)},
        {UF_REGFORMAT_F32, 27, 13 | (0x3210u << 16)},
        {UF_REGFORMAT_U32, 58, 86 | (0x3120u << 16)},
        {UF_REGFORMAT_U32, 12, 88 | (0x3210u << 16)},
        {UF_REGFORMAT_I32, 1, 69 | (0x3210u << 16)},
        {UF_REGFORMAT_I32, 36, 0 | (0x3210u << 16)},
        {UF_REGFORMAT_F32, 2, NO_STORE},
        {UF_REGFORMAT_U32, 61, NO_STORE},
        {UF_REGFORMAT_I32, 255, NO_STORE},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.eData << " code " << c.uCode);
        TearDown();
        SetUp();
        FUNC *psFunc = nullptr;
        ARG sHigh, sSelector, sStored;
        psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
        Do([&] {
            psFunc = AllocFunction(psState, "TEST");
            // The function begins with one block. That block is made the exit and a new one the
            // entry, so both the storing and the non-storing path have a place to meet.
            CODEBLOCK *psExit = psFunc->sCfg.psEntry;
            CODEBLOCK *psEntry = AllocateBlock(psState, &psFunc->sCfg);
            psFunc->sCfg.psEntry = psEntry;
            CODEBLOCK *psNoStore = AllocateBlock(psState, &psFunc->sCfg);
            sHigh = MakeNewTempArg(psState);
            sSelector = MakeNewTempArg(psState);
            sStored = MakeNewTempArg(psState);
            ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
            ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
            // Gives the selector a value on the path where no format matches, which would
            // otherwise reach the exit with the register undefined.
            EmitInst1Src(psState, psEntry, nullptr, nullptr, IMOV, &sSelector, &sZero);
            // Emits the choice by format code and returns the block in which the selector is
            // ready. Codes without a format go to psNoStore. Neither block has an end yet, so both
            // are linked to the exit below.
            CODEBLOCK *psPack =
                EmitImageFormatSelector(psState, psEntry, &sHigh, c.eData, &sSelector, psNoStore);
            // In place of a real store, each path leaves a mark: 1 where the store would be and 0
            // where it is passed over.
            EmitInst1Src(psState, psPack, nullptr, nullptr, IMOV, &sStored, &sOne);
            EmitInst1Src(psState, psNoStore, nullptr, nullptr, IMOV, &sStored, &sZero);
            SetBlockUncond(psState, psPack, psExit);
            SetBlockUncond(psState, psNoStore, psExit);
        });
        InstEvaluator sEval(psState);
        /* The code sits in bits 18 to 25 among unrelated address bits. */
        sEval.SetTemp(sHigh.uNumber, (c.uCode << 18) | 0xFC03FFFFu);
        // The whole function is run, since the choice spans several blocks. The register already
        // holds the code with every other bit set: code 35 gives 0xFC8FFFFF, so an extraction that
        // forgets to mask finds no such format.
        sEval.Run(psFunc);
        if (c.uExpected == NO_STORE) {
            EXPECT_EQ(sEval.Temp(sStored.uNumber), 0u);
        } else {
            EXPECT_EQ(sEval.Temp(sStored.uNumber), 1u);
            EXPECT_EQ(sEval.Temp(sSelector.uNumber), c.uExpected);
        }
    }
}

// F32, U32 and I32 are the data formats a selector exists for. Another one, here F16, must end the
// compile with a message, because there is no table of codes to fall back on.
TEST_F(TextureTest, ImageFormatSelectorRefusesOtherDataFormats)
{
    psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    EXPECT_EQ(f.Run([&] {
        FUNC *psFunc = AllocFunction(psState, "TEST");
        ARG sHigh = MakeNewTempArg(psState), sSelector = MakeNewTempArg(psState);
        EmitImageFormatSelector(psState, psFunc->sCfg.psEntry, &sHigh, UF_REGFORMAT_F16, &sSelector,
                                psFunc->sCfg.psEntry);
    }),
              UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("Unhandled UF_REGFORMAT for eDataFormat"), std::string::npos)
        << f.alloc.printed;
    // As above, f.Run was called directly and ended in an error, so the abort is recorded by hand.
    bAborted = true;
}

/* ---- Filter emulation ---- */

/* Sampler words of the filter fields the emulation reads. */
STATE_WORDS SamplerWords(uint32_t uMin, uint32_t uMag, uint32_t uMip, uint32_t uMinLOD,
                         uint32_t uMaxLOD, bool bMax)
{
    // The level limits are in units of 1/256: 256 is level 1.0 and 0xFFF just under 16. The upper
    // limit, bits 25 to 36, lies across two words. Bit 62 chooses the maximum over the minimum and
    // matters when a reduction is asked for.
    return STATE_WORDS()
        .Field(0, 42, 2, uMin)
        .Field(0, 40, 2, uMag)
        .Field(0, 44, 1, uMip)
        .Field(0, 13, 12, uMinLOD)
        .Field(0, 25, 12, uMaxLOD)
        .Field(0, 62, 1, bMax ? 1 : 0);
}

struct FILTER_CASE {
    const char *pszName;
    bool bReduction;
    UFOP eOp;
    float fLOD;                /* of LDL */
    uint32_t uMin, uMag, uMip; /* sampler fields */
    uint32_t uMinLOD, uMaxLOD; /* in 1/256 */
    bool bMax;
    // By level, then by texel. The second level counts when the sampler also filters between mip
    // levels, and its weights already include that level's share.
    float afWeight[2][4];
    float afTexel[2][4][2]; /* level, texel, channel */
    float afExpected[2];    /* NAN: the sample kept as it was */
};

/* Samples with a filter to emulate, run against sampler words and the texels and weights the
 * hardware would return. */
TEST_F(PixelTextureTest, FilterEmulationCombinesTexelsAsTheSamplerAsks)
{
    // NAN marks a case whose result must be the ordinary sample's. It equals nothing, itself
    // included, so it has to be recognised with isnan and never compared.
    const float K = NAN;
    // With the mip level the sum runs over both levels: 0.5 * 1 + 0.5 * 3 = 2 and four times 0.25
    // * 2 = 2 make 4. A level of 0 raised to a minimum of 1 counts as minification. In the
    // maximum, the texel of 100 has weight 0 and is passed over, leaving 3.
    FILTER_CASE asCases[] = {
        {"linear, both filters",
         false,
         UFOP_LD,
         0,
         1,
         1,
         0,
         0,
         0xFFF,
         false,
         {{0.5f, 0.25f, 0.125f, 0.125f}, {0, 0, 0, 0}},
         {{{1, 10}, {2, 20}, {4, 40}, {8, 80}}, {}},
         {0.5f + 0.5f + 0.5f + 1.0f, 5 + 5 + 5 + 10}},
        {"linear with the mip level",
         false,
         UFOP_LD,
         0,
         1,
         1,
         1,
         0,
         0xFFF,
         false,
         {{0.5f, 0.5f, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}},
         {{{1, 1}, {3, 3}, {5, 5}, {7, 7}}, {{2, 2}, {2, 2}, {2, 2}, {2, 2}}},
         {2 + 2, 2 + 2}},
        {"point minification at level 0.3 keeps the sample",
         false,
         UFOP_LDL,
         0.3f,
         0,
         1,
         0,
         0,
         0xFFF,
         false,
         {},
         {},
         {K, K}},
        {"a minimum level of 1 picks minification",
         false,
         UFOP_LDL,
         0.0f,
         1,
         0,
         0,
         256,
         0xFFF,
         false,
         {{1, 0, 0, 0}, {}},
         {{{6, 7}, {}, {}, {}}, {}},
         {6, 7}},
        {"maximum over the texels of non-zero weight",
         true,
         UFOP_LD,
         0,
         1,
         1,
         0,
         0,
         0xFFF,
         true,
         {{0.5f, 0, 0.25f, 0.25f}, {}},
         {{{1, -5}, {100, 100}, {3, -2}, {2, -9}}, {}},
         {3, -2}},
        {"minimum",
         true,
         UFOP_LD,
         0,
         1,
         1,
         0,
         0,
         0xFFF,
         false,
         {{0.5f, 0.5f, 0, 0.25f}, {}},
         {{{1, -5}, {4, 7}, {-100, -100}, {2, -9}}, {}},
         {1, -9}},
    };
    for (const FILTER_CASE &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        // The sampler operand is STATE_INDEX here and not SAMPLER, as the emulation reads the
        // sampler's words from the state table while the program runs.
        std::vector<UNIFLEX_REGISTER> asSrcs = {Coords(), Imm(STATE_INDEX), TEXTURE};
        // LDL takes a level from register 3, which LD has no operand for. The remaining operands
        // follow in the same order for both.
        if (c.eOp == UFOP_LDL)
            asSrcs.push_back(TS(3));
        for (const UNIFLEX_REGISTER &r : {NOOFFSETS, Dim(DIM_2D), Imm(0)})
            asSrcs.push_back(r);
        EmulateFilterOf(c.eOp, asSrcs, c.bReduction);
        ASSERT_FALSE(bAborted) << f.alloc.printed;
        InstEvaluator sEval(psState);
        LoadState(sEval, SamplerWords(c.uMin, c.uMag, c.uMip, c.uMinLOD, c.uMaxLOD, c.bMax),
                  SAMPLERSTATE_WORD_COUNT);
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            sEval.SetTemp(InputTemp(2, uChan), 0);
            sEval.SetTemp(InputTemp(3, uChan), E::U(c.fLOD));
        }
        // The value returned for an ordinary sample. It is unlike any texel in the table, so
        // finding it in the destination proves that the result was not recombined.
        const uint32_t KEPT = 0xC0FFEE00u;
        sEval.fnOther = [&](INST *ps) {
            const SMP_PARAMS *psParams = ps->u.psSmp;
            for (uint32_t u = 0; u < ps->uDestCount; u++) {
                uint32_t uValue = KEPT + u;
                // The raw form returns 12 values per level: four texels of two channels, then four
                // weights in reverse order of texel. Value 8 is the weight of texel 3 and value 11
                // that of texel 0, and value 12 starts the second level.
                if (psParams->eReturnData == SMP_RETURNDATA_BOTH) {
                    uint32_t uLevelSize = 4 * 2 + 4, uLevel = u / uLevelSize, uAt = u % uLevelSize;
                    uValue = uAt < 8 ? E::U(c.afTexel[uLevel][uAt / 2][uAt % 2])
                                     : E::U(c.afWeight[uLevel][3 - (uAt - 8)]);
                }
                sEval.SetTemp(ps->asDest[u].uNumber, uValue);
            }
            return true;
        };
        try {
            sEval.Run(psState->psMainFirstFragment);
            for (uint32_t uChan = 0; uChan < 2; uChan++) {
                uint32_t uGot = sEval.Temp(InputTemp(1, uChan));
                // The kept result is compared as bits, because it is a pattern and not a
                // meaningful float.
                if (std::isnan(c.afExpected[uChan]))
                    EXPECT_EQ(uGot, KEPT + uChan) << "channel " << uChan << "\n" << Dump();
                else
                    EXPECT_FLOAT_EQ(E::F(uGot), c.afExpected[uChan]) << "channel " << uChan << "\n"
                                                                     << Dump();
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
}

/* The footprint forms: a three-dimensional texture's eight texels, and the mip level alone
 * under point filters, weighed by the fractions of the level query against host arithmetic. */
TEST_F(PixelTextureTest, FilterEmulationWeighsTheFootprintByTheLevelFractions)
{
    // Volumes and footprints that cover just a mip blend can't use the four weights of the raw
    // form, so here the weights are computed from fractions. Both the weighted sum and the
    // reduction are covered for each.
    struct Case {
        const char *pszName;
        uint32_t uDim;
        uint32_t uMin, uMag, uMip;
        bool bReduction, bMax;
    } asCases[] = {
        {"3D, linear", DIM_3D, 1, 1, 0, false, false},
        {"3D, linear with the mip level", DIM_3D, 1, 1, 1, false, false},
        {"2D, point filters with a linear mip", DIM_2D, 0, 0, 1, false, false},
        {"3D reduction to the maximum", DIM_3D, 1, 1, 0, true, true},
        {"2D point filters, mip reduction to the minimum", DIM_2D, 0, 0, 1, true, false},
    };
    /* Raw 8-bit fractions per level: x, y, z, -, -, level fraction. */
    const float afRaw[2][6] = {{0.25f, 0.5f, 0.75f, 0, 0, 0.125f}, {0.5f, 0.25f, 0.5f, 0, 0, 0}};
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        EmulateFilterOf(UFOP_LD,
                        {Coords(), Imm(STATE_INDEX), TEXTURE, NOOFFSETS, Dim(c.uDim), Imm(0)},
                        c.bReduction);
        ASSERT_FALSE(bAborted) << f.alloc.printed;
        InstEvaluator sEval(psState);
        LoadState(sEval, SamplerWords(c.uMin, c.uMag, c.uMip, 0, 0xFFF, c.bMax),
                  SAMPLERSTATE_WORD_COUNT);
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            sEval.SetTemp(InputTemp(2, uChan), 0);
        /* Texel t of level l, channel ch: a value of its own. */
        auto Texel = [](uint32_t uLevel, uint32_t uTexel, uint32_t uChan) {
            // Texel 2 of level 1, channel 1, is 121 - 35 = 86. Taking 35 away makes some values
            // negative, so a reduction that started from zero would be noticed.
            return (float)(uLevel * 100 + uTexel * 10 + uChan) - 35.0f;
        };
        // Held by reference in the hook below and set after it, but before the program runs. The
        // hook needs it to tell where one level's texels end.
        uint32_t uAsked = 0;
        sEval.fnOther = [&](INST *ps) {
            const SMP_PARAMS *psParams = ps->u.psSmp;
            for (uint32_t u = 0; u < ps->uDestCount; u++) {
                float fValue = 0;
                // The emulation makes two kinds of request. The level query is answered with seven
                // values per level, the seventh being zero. The texel request is answered with
                // uAsked texels of two channels for each level in turn.
                if (psParams->eReturnData == SMP_RETURNDATA_SAMPLEINFO)
                    fValue = (u % 7) < 6 ? afRaw[u / 7][u % 7] : 0;
                else if (psParams->eReturnData == SMP_RETURNDATA_SAMPLES)
                    fValue = Texel(u / (2 * uAsked), (u / 2) % uAsked, u % 2);
                sEval.SetTemp(ps->asDest[u].uNumber, E::U(fValue));
            }
            return true;
        };
        /* The texels the raw form asks for per level: 8 for a trilinear 3D footprint, 2 or 1 for
         * a point one. */
        bool b3D = c.uDim == DIM_3D, bBilinear = c.uMin == 1;
        // This has to agree with what the emulation requests, or the hook would hand out texels of
        // the wrong level.
        uAsked = bBilinear ? (b3D ? 8u : 4u) : (b3D && !c.bReduction ? 2u : 1u);
        uint32_t uTexels = bBilinear ? (b3D ? 8u : 4u) : 1u, uLevels = c.uMip ? 2u : 1u;
        float afExpected[2];
        // The fractions come as 8-bit values over 255, and the factor turns them into steps of
        // 1/256, as in the rescaling of a level query. A raw 0.5 becomes 0.498046875.
        const float fScale = 255.0f / 256.0f;
        for (uint32_t uChan = 0; uChan < 2; uChan++) {
            // A reduction starts from the far end of the float range, so that the first texel
            // taken always replaces it. A sum starts from zero.
            float fAcc = c.bReduction ? (c.bMax ? -3.4028235e38f : 3.4028235e38f) : 0.0f;
            for (uint32_t uLevel = 0; uLevel < uLevels; uLevel++) {
                // The blend between levels uses the fraction in the first level's group for both.
                // With 0.125 it is about 0.1245, and with point filters channel 0 of the two
                // levels, -35 and 65, blends to about -22.55.
                float fLevelFrac = afRaw[0][5] * fScale;
                float fLevelWeight = !c.uMip ? 1.0f : uLevel == 0 ? 1.0f - fLevelFrac : fLevelFrac;
                for (uint32_t uTexel = 0; uTexel < uTexels; uTexel++) {
                    float fWeight = fLevelWeight;
                    uint32_t uAxes = bBilinear ? (b3D ? 3u : 2u) : 0u;
                    // Bit n of the texel number says whether it is the far one on axis n. Texel 5
                    // of a volume is far in x and z and near in y, so its weight is fx * (1 - fy)
                    // * fz.
                    for (uint32_t uAxis = 0; uAxis < uAxes; uAxis++) {
                        float fFrac = afRaw[uLevel][uAxis] * fScale;
                        fWeight *= ((uTexel >> uAxis) & 1) ? fFrac : 1.0f - fFrac;
                    }
                    float fTexel = Texel(uLevel, uTexel, uChan);
                    // A reduction uses the weight just to decide whether a texel takes part. Those
                    // of zero weight are left out, and the others count in full.
                    if (!c.bReduction)
                        fAcc += fWeight * fTexel;
                    else if (fWeight != 0.0f)
                        fAcc = c.bMax ? std::fmax(fAcc, fTexel) : std::fmin(fAcc, fTexel);
                }
            }
            afExpected[uChan] = fAcc;
        }
        try {
            sEval.Run(psState->psMainFirstFragment);
            for (uint32_t uChan = 0; uChan < 2; uChan++)
                EXPECT_NEAR(E::F(sEval.Temp(InputTemp(1, uChan))), afExpected[uChan], 1e-3f)
                    << "channel " << uChan << "\n"
                    << Dump();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
    }
}

} // namespace

/* ---- Range checks of texel fetches ---- */

/* A fetch by integer coordinates, and the image it fetches from. */
struct RANGE_CASE {
    // The coordinates are integers, the level may be negative, and the state describes the image.
    // A sample index matters just to LD2DMS.
    const char *pszName;
    UFOP eOp;
    uint32_t uDim;
    int32_t aiCoord[3]; /* the third is the layer of an array */
    int32_t iLevel;
    uint32_t uSample;
    STATE_WORDS sState;
    // Whether the fetch should go through as named. If not, all its parts are expected to be zero
    // together, not just the one that was out of range.
    bool bInside;
};

/* 8 x 4 texels in 3 levels, 4 layers, 4 samples, from base level 0 (fields hold size - 1). */
STATE_WORDS RangeImage(uint32_t uBaseLevel = 0, uint32_t uType = 0)
{
    // The levels measure 8 x 4, 4 x 2 and 2 x 1. With a base level of 1, level 0 of a fetch is the
    // 4 x 2 one, so x = 4 is outside there. The separate width of 99 + 1 = 100 is used for
    // one-dimensional images of the type that keeps it in pair 2.
    return STATE_WORDS()
        .Field(0, TEXSTATE_TYPE_FIRST_BIT, TEXSTATE_TYPE_BITS, uType)
        .Field(0, TEXSTATE_WIDTH_FIRST_BIT, TEXSTATE_WIDTH_BITS, 7)
        .Field(0, TEXSTATE_HEIGHT_FIRST_BIT, TEXSTATE_HEIGHT_BITS, 3)
        .Field(1, TEXSTATE_DEPTH_FIRST_BIT, TEXSTATE_DEPTH_BITS, 3)
        .Field(2, TEXSTATE_BASE_LEVEL_FIRST_BIT, TEXSTATE_BASE_LEVEL_BITS, uBaseLevel)
        .Field(2, TEXSTATE_LOG2_SAMPLES_FIRST_BIT, TEXSTATE_LOG2_SAMPLES_BITS, 2)
        .Field(2, TEXSTATE_LEVEL_COUNT_FIRST_BIT, TEXSTATE_LEVEL_COUNT_BITS, 2)
        .Field(2, TEXSTATE_TYPE5_WIDTH_FIRST_BIT, TEXSTATE_TYPE5_WIDTH_BITS, 99);
}

/* Every fetch reads what it names when that lies inside the image at its level, else texel 0
 * of the base level, layer 0, sample 0; the sample itself is left for the hardware. */
TEST_F(TextureTest, OutOfRangeFetchesReadTexelZeroOfTheBaseLevel)
{
    const uint32_t DIM_2D_ARRAY = DIM_2D | DIM_ARRAY;
    const uint32_t DIM_MS_2D = DIM_2D | UNIFLEX_DIMENSIONALITY_MULTISAMPLE;
    // Most limits are tried from both sides: x = 7 and 8, layer 3 and 4, sample 3 and 4. The cases
    // at the origin with level 3 or -1 show that the level alone can put a fetch outside. Level 2
    // keeps a row because 4 >> 2 is 1.
    const RANGE_CASE asCases[] = {
        {"the last texel of level 0", UFOP_LDL, DIM_2D, {7, 3, 0}, 0, 0, RangeImage(), true},
        {"x at the width", UFOP_LDL, DIM_2D, {8, 0, 0}, 0, 0, RangeImage(), false},
        {"a negative y", UFOP_LDL, DIM_2D, {0, -1, 0}, 0, 0, RangeImage(), false},
        {"inside level 1 (4 x 2)", UFOP_LDL, DIM_2D, {3, 1, 0}, 1, 0, RangeImage(), true},
        {"y outside level 1", UFOP_LDL, DIM_2D, {3, 2, 0}, 1, 0, RangeImage(), false},
        {"the last level keeps one texel row",
         UFOP_LDL,
         DIM_2D,
         {1, 0, 0},
         2,
         0,
         RangeImage(),
         true},
        {"a level past the count", UFOP_LDL, DIM_2D, {0, 0, 0}, 3, 0, RangeImage(), false},
        {"a negative level", UFOP_LDL, DIM_2D, {0, 0, 0}, -1, 0, RangeImage(), false},
        {"levels count from the base level",
         UFOP_LDL,
         DIM_2D,
         {4, 0, 0},
         0,
         0,
         RangeImage(1),
         false},
        {"inside from the base level", UFOP_LDL, DIM_2D, {3, 1, 0}, 0, 0, RangeImage(1), true},
        {"the last layer", UFOP_LDL, DIM_2D_ARRAY, {7, 3, 3}, 0, 0, RangeImage(), true},
        {"a layer at the count", UFOP_LDL, DIM_2D_ARRAY, {0, 0, 4}, 0, 0, RangeImage(), false},
        {"a one-dimensional width of its own",
         UFOP_LDL,
         DIM_1D,
         {50, 0, 0},
         0,
         0,
         RangeImage(0, TEXSTATE_TYPE_WIDTH_IN_PAIR2),
         true},
        {"past that width",
         UFOP_LDL,
         DIM_1D,
         {100, 0, 0},
         0,
         0,
         RangeImage(0, TEXSTATE_TYPE_WIDTH_IN_PAIR2),
         false},
        {"another type's one-dimensional width",
         UFOP_LDL,
         DIM_1D,
         {50, 0, 0},
         0,
         0,
         RangeImage(),
         false},
        {"the last sample", UFOP_LD2DMS, DIM_MS_2D, {7, 3, 0}, 0, 3, RangeImage(), true},
        {"a sample at the count", UFOP_LD2DMS, DIM_MS_2D, {7, 3, 0}, 0, 4, RangeImage(), false},
    };
    for (const RANGE_CASE &c : asCases) {
        SCOPED_TRACE(c.pszName);
        TearDown();
        SetUp();
        // The order of operands is coordinates, sampler, texture, the sample index where the
        // opcode has one, the level, then offsets, dimensionality and a last zero. The sample
        // index from register 4 must go in before the level from register 3.
        std::vector<UNIFLEX_REGISTER> asSrcs = {Coords(UF_REGFORMAT_I32), SAMPLER,
                                                Imm(STATE_INDEX)};
        if (c.eOp == UFOP_LD2DMS)
            asSrcs.push_back(TS(4, "xxxx", UF_REGFORMAT_I32));
        asSrcs.push_back(TS(3, "xxxx", UF_REGFORMAT_I32));
        for (const UNIFLEX_REGISTER &s : {NOOFFSETS, Dim(c.uDim), Imm(0)})
            asSrcs.push_back(s);
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(c.eOp, TD(1), {});
        for (size_t u = 0; u < asSrcs.size(); u++)
            s.asSrc[u] = asSrcs[u];
        p.Add(UFOP_RET);
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        INST *psSmp = Sample();
        ASSERT_NE(psSmp, nullptr);
        ASSERT_EQ(psSmp->eOpcode, ISMPREPLACE);
        // The pass checks fetches by integer coordinates and passes over the rest, so a conversion
        // that lost this flag would make the cases below meaningless.
        ASSERT_TRUE(psSmp->u.psSmp->bIntCoord);
        // The pass splits the flow around a fetch, so the predecessor lists must be up to date
        // before it starts.
        Do([&] {
            BuildAllPredecessorLists(psState);
            InsertSampleRangeChecks(psState);
        });
        // The positions are looked up after the pass, from the sample as it now stands. QLU_UNDEF
        // means that the fetch has no such part, and it is then left out of both lists compared
        // below.
        uint32_t uCoords = psSmp->u.psSmp->uCoordCount, uLayer = QLU_UNDEF, uOptions = QLU_UNDEF;
        Do([&] {
            if (psSmp->u.psSmp->bArrayIndex)
                uLayer = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_ARRAYINDEX);
            if (psSmp->u.psSmp->bLookupOptionsFromSampleIdx)
                uOptions = GetSampleDataArgument(psState, psSmp, SAMPLE_DATA_TYPE_LOOKUP_OPTIONS);
        });

        InstEvaluator sEval(psState);
        LoadState(sEval, c.sState, TEXSTATE_WORD_COUNT);
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            // Channel 2 carries the layer for an array. The table has just three coordinates, so
            // channel 3 repeats x to stay inside the array.
            sEval.SetTemp(InputTemp(2, uChan), (uint32_t)c.aiCoord[uChan < 3 ? uChan : 0]);
            sEval.SetTemp(InputTemp(3, uChan), (uint32_t)c.iLevel);
            sEval.SetTemp(InputTemp(4, uChan), c.uSample);
        }
        std::vector<uint32_t> auFetched;
        sEval.fnOther = [&](INST *ps) {
            // Returning false leaves other instructions the evaluator doesn't know to be reported
            // by it, not silently accepted as fetches.
            if (ps->eOpcode != ISMPREPLACE)
                return false;
            auto Arg = [&](uint32_t uArg) {
                return sEval.Get(ps->asArg[uArg].uType, ps->asArg[uArg].uNumber);
            };
            // Records the arguments as they are when the fetch runs, after the checks have had
            // their say: coordinates, level, then layer and sample index where present.
            for (uint32_t u = 0; u < uCoords; u++)
                auFetched.push_back(Arg(u));
            auFetched.push_back(Arg(SMP_LOD_ARGINDEX));
            if (uLayer != QLU_UNDEF)
                auFetched.push_back(Arg(uLayer));
            // The sample index travels in the lookup options above bit 16, so it is shifted down
            // to compare with the plain number of the case.
            if (uOptions != QLU_UNDEF)
                auFetched.push_back(Arg(uOptions) >> 16);
            for (uint32_t u = 0; u < ps->uDestCount; u++)
                sEval.SetTemp(ps->asDest[u].uNumber, 0);
            return true;
        };
        try {
            sEval.Run(psState->psMainFirstFragment);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
            // Without a finished run there may be no fetch recorded, and comparing the lists would
            // just add a second, misleading failure.
            continue;
        }
        // Must be built in the same order as the hook's list. Negative values are kept as their
        // unsigned bit patterns, as the registers hold them.
        std::vector<uint32_t> auNamed;
        for (uint32_t u = 0; u < uCoords; u++)
            auNamed.push_back((uint32_t)c.aiCoord[u]);
        auNamed.push_back((uint32_t)c.iLevel);
        if (uLayer != QLU_UNDEF)
            auNamed.push_back((uint32_t)c.aiCoord[2]);
        if (uOptions != QLU_UNDEF)
            auNamed.push_back(c.uSample);
        // The level becomes 0 as well, which is the base level, because levels are counted from
        // it. For the fetch at x = 8 the list expected is 0, 0 for the coordinates and 0 for the
        // level.
        std::vector<uint32_t> auExpected =
            c.bInside ? auNamed : std::vector<uint32_t>(auNamed.size(), 0);
        EXPECT_EQ(auFetched, auExpected) << Dump();
    }
}

/* Samples by float coordinates go through the sampler's addressing and stay as they are; a
 * fetch is checked once. */
TEST_F(TextureTest, RangeChecksTouchOnlyUncheckedFetches)
{
    // Two samples of one texture that differ in the format of their coordinates and level. The
    // float one comes first, so the pass has to go past it to reach the fetch.
    UfProgram p;
    p.Main();
    p.Add(UFOP_LDL, TD(1),
          {Coords(), SAMPLER, Imm(STATE_INDEX), TS(3), NOOFFSETS, Dim(DIM_2D), Imm(0)});
    p.Add(UFOP_LDL, TD(5),
          {Coords(UF_REGFORMAT_I32), SAMPLER, Imm(STATE_INDEX), TS(3, "xxxx", UF_REGFORMAT_I32),
           NOOFFSETS, Dim(DIM_2D), Imm(0)});
    p.Add(UFOP_RET);
    ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
    // The conversion may emit comparisons of its own, so the number before the pass is taken off.
    size_t uBefore = Insts(IUCOMP32).size();
    Do([&] {
        BuildAllPredecessorLists(psState);
        InsertSampleRangeChecks(psState);
    });
    size_t uChecks = Insts(IUCOMP32).size() - uBefore;
    /* the level and two coordinates of the one fetch */
    EXPECT_EQ(uChecks, 3u) << Dump();
    // Running the pass again must add nothing. Were the fetch not recognised as checked, three
    // more comparisons would appear.
    Do([&] { InsertSampleRangeChecks(psState); });
    EXPECT_EQ(Insts(IUCOMP32).size() - uBefore, uChecks) << Dump();
}
