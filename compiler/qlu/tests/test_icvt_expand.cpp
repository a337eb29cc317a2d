/*
 * Checks how an input program is turned into the working program that later conversion reads.
 * ScanInputProgram counts registers and refuses numbers out of range, then BuildWorkingProgram
 * copies or rewrites the instructions into a linked list held in prog. The tests look at that list
 * directly, through its operands and opcode names, or run it in an interpreter and compare the
 * resulting channels with known values. Expand() has to come before the list is inspected or run,
 * and each call replaces prog, so the helpers see only the latest program. The double-precision
 * tests reuse the same fixture and compare bit patterns with the host's results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "test_state.h"
#include "uniflex_builder.h"
#include "uniflex_interp.h"

using namespace uf;

namespace {

class ExpandTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no test goes on without the
    // pool.
    void SetUp() override { ASSERT_EQ(f.Run([&] { CreatePool(s()); }), UF_OK); }
    COMPILER_STATE *s() { return f.state.get(); }

    /* Scans and expands the program; the status of the compile so far. */
    UF_ERR Expand(const UfProgram &p)
    {
        // Starting from an empty list means that a scan which fails leaves nothing behind from the
        // previous program for the helpers to read.
        prog = UF_CONVERT_PROGRAM();
        return f.Run([&] {
            ScanInputProgram(s(), p.First());
            // The null stands for the array of accessed output ranges, which only the test of
            // indexed operands supplies.
            BuildWorkingProgram(s(), p.First(), &prog, nullptr);
        });
    }

    // Flattens the list in program order so that tests can index it. The pointers refer to the
    // instructions in prog and are good only until that list is freed.
    std::vector<const UNIFLEX_INPUT_INST *> Working() const
    {
        std::vector<const UNIFLEX_INPUT_INST *> v;
        for (const UNIFLEX_INPUT_INST *ps = prog.psFirstWorkingInst; ps != nullptr; ps = ps->psNext)
            v.push_back(ps);
        return v;
    }

    // Joins the names with single spaces, as in "RECIP MUL"; an empty list gives an empty string.
    std::string Opcodes() const
    {
        std::string s;
        for (const UNIFLEX_INPUT_INST *ps : Working())
            s += std::string(s.empty() ? "" : " ") + g_asInputInstDesc[ps->eOpCode].pszName;
        return s;
    }

    /* Runs the working program with temporary 1 holding the given channels;
     * the result is read from temporary 0. */
    UfInterpreter RunWith(std::initializer_list<uint32_t> auValues)
    {
        UfInterpreter sInterp;
        // Values fill four channels per register from temporary 1 upwards: the value at index 5
        // goes to temporary 1 + 5 / 4 = 2, channel 5 % 4 = 1, which is Y. Tests with two vector
        // sources rely on this to fill temporary 2 as well.
        uint32_t uChan = 0;
        for (uint32_t u : auValues)
            sInterp.SetTemp(1 + uChan / 4, uChan % 4, u), uChan++;
        sInterp.Run(prog.psFirstWorkingInst);
        return sInterp;
    }

    StateFixture f;
    UF_CONVERT_PROGRAM prog = UF_CONVERT_PROGRAM();
};

// Lets floats share the uint32_t channel list of RunWith() with plain integers; TempF() reads such
// a channel back as a float.
uint32_t Fl(float x) { return UfInterpreter::U(x); }

TEST_F(ExpandTest, RegisterCountsComeFromDestinationsSourcesAndPredicates)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_MOV, TD(9), {TS(2)});
    /* Source 1 of M4X4 covers four registers: 8 to 11. */
    p.Add(UFOP_M4X4, TD(3), {TS(1), TS(8)});
    // A count is the highest number used plus one: link register 5 gives 6, and vertex input 3
    // below gives 4.
    p.Add(UFOP_MOV, Dst(UFREG_TYPE_LINK_OUT, 5), {TS(0)});
    p.Add(UFOP_MOV, TD(0), {Src(UFREG_TYPE_VSINPUT, 3)});
    /* A predicate counts when written or used as a predicate, not when read. */
    p.Add(UFOP_MOV, TD(0), {TS(1)}, PredXYZW(2));
    // If this plain read of predicate 7 counted, the predicate total would be 8 and not 3.
    p.Add(UFOP_IFP, TD(0, ""), {PS(7)});
    p.Add(UFOP_RET);
    ASSERT_EQ(Expand(p), UF_OK);
    EXPECT_EQ(s()->uInputTempRegisterCount, 13u); /* 0-11 and the scratch 12 */
    EXPECT_EQ(s()->uInputScratchTemp, 12u);
    EXPECT_EQ(s()->uInputLinkInOutRegisterCount, 6u);
    EXPECT_EQ(s()->uInputVIRegisterCount, 4u);
    EXPECT_EQ(s()->uInputPredicateRegisterCount, 3u);
    EXPECT_EQ(s()->uTotalLines, 9u); /* the builder numbers lines 1 to 8 */
}

// Temporaries 0 to 9 are in use, so the scratch becomes number 10 and the count 11.
TEST_F(ExpandTest, TenTemporariesLeaveTheEleventhForTheScratch)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_ADD, TD(9), {TS(0), TS(1)});
    ASSERT_EQ(Expand(p), UF_OK);
    EXPECT_EQ(s()->uInputTempRegisterCount, 11u);
}

// The program touches no link register itself, so the count can come only from the ranges. The
// largest upper value, 13, decides it, and the gap between 6 and 8 is not subtracted.
TEST_F(ExpandTest, PixelProgramsSeedTheLinkCountFromOutputRanges)
{
    UNIFLEX_RANGE asRanges[2] = {{0, 6}, {8, 13}};
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    f.params.uShaderOutputRangeCount = 2;
    f.params.psShaderOutputRanges = asRanges;
    UfProgram p;
    p.Main();
    ASSERT_EQ(Expand(p), UF_OK);
    EXPECT_EQ(s()->uInputLinkInOutRegisterCount, 4u); /* ceil(13 / 4) */
}

TEST_F(ExpandTest, IndexedOperandsAreNotedAndMarkTheirOutputRange)
{
    UNIFLEX_RANGE asRanges[2] = {{0, 4}, {4, 8}};
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    f.params.uShaderOutputRangeCount = 2;
    f.params.psShaderOutputRanges = asRanges;
    UfProgram p;
    p.Main();
    // Register 5 lies in the second range, 4 to 8, so only that entry is marked below. The indexed
    // input sets its own flag but marks no output range.
    UNIFLEX_REGISTER sOut = Dst(UFREG_TYPE_OUTPUT, 5, "");
    sOut.eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
    p.Add(UFOP_MOV, sOut, {TS(0)});
    UNIFLEX_REGISTER sIn = Src(UFREG_TYPE_VSINPUT, 1);
    sIn.eRelativeIndex = UFREG_RELATIVEINDEX_A0Y;
    p.Add(UFOP_MOV, TD(0), {sIn});
    // Expand() passes no array for the accessed ranges, so this test makes the two calls itself.
    uint8_t abAccessed[2] = {0, 0};
    prog = UF_CONVERT_PROGRAM();
    ASSERT_EQ(f.Run([&] {
                  ScanInputProgram(s(), p.First());
                  BuildWorkingProgram(s(), p.First(), &prog, abAccessed);
              }),
              UF_OK);
    EXPECT_EQ(s()->uInputConvFlags,
              INPUT_CONV_FLAG_INDEXED_OUTPUTS | INPUT_CONV_FLAG_INDEXED_INPUTS);
    EXPECT_EQ(abAccessed[0], 0);
    EXPECT_EQ(abAccessed[1], 1);
}

/* Every counted register gets intermediate registers before conversion: a
 * number past the limit, or one whose extent wraps around, is refused rather
 * than allocated. */
TEST_F(ExpandTest, RegisterNumbersPastTheCountedLimitAreRefused)
{
    // The status names the side at fault: a destination gives the destination error, while
    // sources, link inputs, matrix rows and a guarding predicate give the source error. In the
    // matrix case the four rows starting at 0xFFFFFFFE end at 2 after wrapping, so a check of the
    // end alone would accept them.
    struct Case {
        const char *pszWhat;
        UNIFLEX_INPUT_INST sInst;
        UF_ERR eStatus;
    } asCases[] = {
        {"last temporary", Inst(UFOP_MOV, TD(0xFFFF), {TS(0xFFFF)}), UF_OK},
        {"source temporary", Inst(UFOP_MOV, TD(0), {TS(0x10000)}), UF_ERR_INVALID_SRC_REG},
        {"destination temporary", Inst(UFOP_MOV, TD(0xFFFFFFFF), {TS(0)}), UF_ERR_INVALID_DST_REG},
        {"link register", Inst(UFOP_MOV, TD(0), {Src(UFREG_TYPE_LINK_IN, 0x7FFFFFFF)}),
         UF_ERR_INVALID_SRC_REG},
        {"matrix rows wrapping around", Inst(UFOP_M4X4, TD(0), {TS(0), TS(0xFFFFFFFE)}),
         UF_ERR_INVALID_SRC_REG},
        {"guarding predicate",
         [] {
             UNIFLEX_INPUT_INST sInst = Inst(UFOP_MOV, TD(0), {TS(0)});
             // 0x10000 is the first number past the accepted 0xFFFF; the mask confines it to the
             // register bits of the predicate field.
             sInst.uPredicate = 0x10000u & UF_PRED_REG_MASK;
             return sInst;
         }(),
         UF_ERR_INVALID_SRC_REG},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszWhat);
        UfProgram p;
        // Add() makes room in the program, and the prepared instruction then overwrites the new
        // entry as a whole.
        p.Add(c.sInst.eOpCode) = c.sInst;
        // Cleared for each case so that the message found below cannot be left over from an
        // earlier one.
        f.alloc.printed.clear();
        // Only the scan is run, which shows that the refusal comes before any working instruction
        // is built.
        EXPECT_EQ(f.Run([&] { ScanInputProgram(s(), p.First()); }), c.eStatus);
        if (c.eStatus != UF_OK) {
            EXPECT_NE(f.alloc.printed.find("Register number out of range."), std::string::npos);
        }
    }
}

/* A writer that numbers a fresh temporary for every value passes 0x10000 once its program
 * is long enough; the bound grows with the program (16 registers per instruction), so such
 * a program is converted while the same number in a short one is still refused. */
TEST_F(ExpandTest, TheRegisterBoundGrowsWithTheProgramsLength)
{
    // 16 * 0x1100 is 0x11000, just above the 0x10000 that short programs get. A length of 0x1000
    // or less would not raise the bound, and the long cases would then test nothing new.
    const uint32_t uLength = 0x1100;
    const uint32_t uBound = 16 * uLength;
    struct Case {
        const char *pszWhat;
        uint32_t uLength;
        UNIFLEX_INPUT_INST sLast;
        UF_ERR eStatus;
    } asCases[] = {
        {"last temporary of a long program", uLength, Inst(UFOP_MOV, TD(uBound - 1), {TS(0)}),
         UF_OK},
        {"past the bound as a destination", uLength, Inst(UFOP_MOV, TD(uBound), {TS(0)}),
         UF_ERR_INVALID_DST_REG},
        {"past the bound as a source", uLength, Inst(UFOP_MOV, TD(0), {TS(uBound)}),
         UF_ERR_INVALID_SRC_REG},
        {"the same temporary in a short program", 2, Inst(UFOP_MOV, TD(uBound - 1), {TS(0)}),
         UF_ERR_INVALID_DST_REG},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(c.pszWhat);
        UfProgram p;
        // Adds one instruction fewer than the wanted length, because the case's own instruction
        // follows as the last. For a length of 2 that is a single filler.
        for (uint32_t uInst = 1; uInst < c.uLength; uInst++)
            p.Add(UFOP_MOV, TD(uInst), {TS(uInst - 1)});
        p.Add(c.sLast.eOpCode) = c.sLast;
        f.alloc.printed.clear();
        EXPECT_EQ(f.Run([&] { ScanInputProgram(s(), p.First()); }), c.eStatus);
        if (c.eStatus == UF_OK) {
            // The highest temporary is uBound - 1, which makes uBound registers, and the scratch
            // adds one more.
            EXPECT_EQ(s()->uInputTempRegisterCount, uBound + 1);
        } else {
            EXPECT_NE(f.alloc.printed.find("Register number out of range."), std::string::npos);
        }
    }
}

/* A pixel program records each link channel it uses in a fixed table: more
 * link registers than the table holds are refused. */
TEST_F(ExpandTest, PixelLinkRegistersPastTheChannelTableAreRefused)
{
    f.params.eShaderType = QLU_SHADERTYPE_PIXEL;
    // Each link register takes four channels, so this is the last register whose channels all fit
    // in the table; the next one must be refused.
    const uint32_t uLastRegister = PIXEL_LINK_CHAN_MAX / 4 - 1;
    for (uint32_t uExtra : {0u, 1u}) {
        SCOPED_TRACE(uExtra);
        UfProgram p;
        p.Add(UFOP_MOV, TD(0), {Src(UFREG_TYPE_LINK_IN, uLastRegister + uExtra)});
        f.alloc.printed.clear();
        // The number itself is far below the general register limit, so the refusal carries the
        // program-structure status instead of the source-register one.
        EXPECT_EQ(f.Run([&] { ScanInputProgram(s(), p.First()); }),
                  uExtra == 0 ? UF_OK : UF_ERR_INVALID_PROG_STRUCT);
        if (uExtra != 0) {
            EXPECT_NE(f.alloc.printed.find("Too many link registers."), std::string::npos);
        }
    }
}

TEST_F(ExpandTest, CopiesKeepTheInputAndItsPosition)
{
    UfProgram p;
    p.Main();
    // Partial mask, replicated swizzle, negation, constant and a negated single-channel predicate
    // are combined so that a field dropped by the copy is likely to show.
    UNIFLEX_INPUT_INST &sMad = p.Add(UFOP_MAD, TD(0, "xz"), {TS(1, "yyyy"), Neg(TS(2)), HwConst(1)},
                                     PredChan(0, 2, true));
    sMad.uFlags = 0x12345;
    sMad.uSrcPos2 = 7;
    ASSERT_EQ(Expand(p), UF_OK);
    auto v = Working();
    ASSERT_EQ(v.size(), 2u);
    // Entry 0 is the label that Main() added, so the MAD is entry 1.
    const UNIFLEX_INPUT_INST *ps = v[1];
    // The working instruction has to be separate storage, since later rewriting must not reach the
    // caller's program.
    EXPECT_NE(ps, &sMad);
    EXPECT_EQ(ps->eOpCode, UFOP_MAD);
    // Comparing the whole operand covers mask, modifiers and format at once. The source comparison
    // stops at three because MAD has three sources.
    EXPECT_EQ(std::memcmp(&ps->sDest, &sMad.sDest, sizeof(UNIFLEX_REGISTER)), 0);
    EXPECT_EQ(std::memcmp(ps->asSrc, sMad.asSrc, 3 * sizeof(UNIFLEX_REGISTER)), 0);
    EXPECT_EQ(ps->uPredicate, sMad.uPredicate);
    EXPECT_EQ(ps->uFlags, 0x12345u);
    EXPECT_EQ(ps->uSrcLine, sMad.uSrcLine);
    EXPECT_EQ(ps->uSrcPos2, 7u);
    EXPECT_EQ(ps->psPrev, v[0]);
}

// Nine instructions go in, counting the label, and eight come out because PACKF64 leaves nothing.
// The indices below therefore match the input only up to the MUL; the unpack is entry 6 and the
// reinterpret entry 7.
TEST_F(ExpandTest, SimpleRewrites)
{
    UfProgram p;
    p.Main();
    p.Add(UFOP_ADD, TD(0), {TS(1), HwConst(0)});                 /* + 0.0: MOV */
    p.Add(UFOP_ADD, TD(0), {TS(1), Neg(HwConst(0))});            /* modified: kept */
    p.Add(UFOP_SUB, TD(0), {TS(1), Neg(TS(2))});                 /* ADD, negate dropped */
    p.Add(UFOP_ABS, TD(0), {Neg(TS(1))});                        /* MOV |x| */
    p.Add(UFOP_MUL, TD(0, "x", UF_REGFORMAT_I32), {TS(1, "x", UF_REGFORMAT_I32), TS(2)});
    p.Add(UFOP_PACKF64, TD(0), {TS(1), TS(2)});                  /* nothing */
    p.Add(UFOP_UNPACKF32FXD, TD(0, "x", UF_REGFORMAT_F16), {TS(1, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_REINTERP, TD(0, "x", UF_REGFORMAT_U32), {TS(1)});
    ASSERT_EQ(Expand(p), UF_OK);
    EXPECT_EQ(Opcodes(), "LABEL MOV ADD ADD MOV MUL2 UNPACKF32FXD MOV");
    auto v = Working();
    // a - (-b) equals a + b, so the negation on the second source cancels out.
    EXPECT_EQ(v[3]->asSrc[1].byMod, 0);
    // The modifier must be exactly ABS: |-x| equals |x|, so the source's negation is dropped.
    EXPECT_EQ(v[4]->asSrc[0].byMod, UFREG_SOURCE_ABS);
    // MUL2 has a second destination, and its empty mask says that this result is not wanted.
    EXPECT_EQ(v[5]->sDest2.u.byMask, 0);
    EXPECT_EQ(v[6]->sDest.eFormat, UF_REGFORMAT_F32);
    EXPECT_EQ(v[6]->asSrc[0].eFormat, UF_REGFORMAT_UNTYPED);
    EXPECT_EQ(v[7]->sDest.eFormat, UF_REGFORMAT_F32);
}

// Reinterpreting is accepted between a float and an integer format, as in the rewrites above; with
// F32 and F16 both sides are floats, and the expansion stops.
TEST_F(ExpandTest, ReinterpretOfTwoFloatsIsAnInternalError)
{
    UfProgram p;
    p.Add(UFOP_REINTERP, TD(0, "x", UF_REGFORMAT_F32), {TS(1, "x", UF_REGFORMAT_F16)});
    EXPECT_EQ(Expand(p), UF_ERR_INTERNAL);
}

TEST_F(ExpandTest, SampleOffsetsBecomeZeroUnlessImmediateOffsetsAreKept)
{
    // Both halves of the test build the same program, so a difference in the result comes from the
    // compiler flags.
    auto Build = [](UfProgram &p) {
        p.Add(UFOP_LD, TD(0), {TS(1), TS(2), TS(3), TS(4), TS(5), TS(6)});
        p.Add(UFOP_LDC, TD(0), {TS(1), TS(2), TS(3), TS(4), TS(5), TS(6), TS(7)});
        p.Add(UFOP_LDGATHER4_PO, TD(0), {TS(1), TS(2), TS(3), TS(4), TS(5), TS(6), TS(7)});
    };
    UfProgram p;
    Build(p);
    ASSERT_EQ(Expand(p), UF_OK);
    auto v = Working();
    // The offset is source 3 of LD but source 4 of LDC, whose source 3 must stay untouched. The
    // replacement is a complete operand, with type, number, format and swizzle all set.
    EXPECT_EQ(v[0]->asSrc[3].eType, UFREG_TYPE_IMMEDIATE);
    EXPECT_EQ(v[0]->asSrc[3].uNum, 0u);
    EXPECT_EQ(v[0]->asSrc[3].eFormat, UF_REGFORMAT_U32);
    EXPECT_EQ(v[0]->asSrc[3].u.uSwiz, UFREG_SWIZ_NONE);
    EXPECT_EQ(v[1]->asSrc[3].eType, UFREG_TYPE_TEMP);
    EXPECT_EQ(v[1]->asSrc[4].eType, UFREG_TYPE_IMMEDIATE);
    // LDGATHER4_PO keeps its source 3 even though the flag is not set.
    EXPECT_EQ(v[2]->asSrc[3].eType, UFREG_TYPE_TEMP);

    // The other flags are cleared first, so that UF_SMPIMMCOORDOFFSETS alone accounts for the
    // offset being kept.
    s()->uCompilerFlags = 0;
    f.params.uCompilerFlags = 0;
    s()->uCompilerFlags |= UF_SMPIMMCOORDOFFSETS;
    UfProgram q;
    Build(q);
    ASSERT_EQ(Expand(q), UF_OK);
    EXPECT_EQ(Working()[0]->asSrc[3].eType, UFREG_TYPE_TEMP);
}

// One input and the result expected for it, shared by the truncation and rounding tables.
struct ValueCase {
    float fIn;
    float fOut;
};

TEST_F(ExpandTest, TruncateAndRoundToNearestEven)
{
    // -0.25 truncates to a zero whose sign is not checked, because 0.0f and -0.0f compare equal.
    const ValueCase asTrc[] = {{-1.5f, -1.0f}, {2.7f, 2.0f}, {-0.25f, 0.0f}, {3.0f, 3.0f}};
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. The other rows
    // round to the nearest integer.
    const ValueCase asRne[] = {{2.5f, 2.0f}, {3.5f, 4.0f}, {-2.5f, -2.0f}, {1.4f, 1.0f},
                               {-1.6f, -2.0f}, {0.5f, 0.0f}};
    for (UFOP eOp : {UFOP_TRC, UFOP_RNE}) {
        const ValueCase *psCases = eOp == UFOP_TRC ? asTrc : asRne;
        // These counts must follow the lengths of the two tables above, since the pointer chosen
        // here no longer knows them.
        size_t uCount = eOp == UFOP_TRC ? 4 : 6;
        for (size_t u = 0; u < uCount; u++) {
            UfProgram p;
            // With a replicated source Y and W must agree, and X is left out of the mask so that a
            // write beyond it can be detected.
            p.Add(eOp, TD(0, "yw"), {TS(1, "xxxx")});
            ASSERT_EQ(Expand(p), UF_OK);
            UfInterpreter r = RunWith({Fl(psCases[u].fIn)});
            EXPECT_EQ(r.TempF(0, 1), psCases[u].fOut) << eOp << " of " << psCases[u].fIn;
            EXPECT_EQ(r.TempF(0, 3), psCases[u].fOut);
            EXPECT_EQ(r.temps.count(0), 0u) << "unwritten channel X";
        }
    }
}

TEST_F(ExpandTest, LerpBothForms)
{
    for (bool bPrecise : {false, true}) {
        UfProgram p;
        UNIFLEX_REGISTER sDest = TD(0, "x");
        sDest.bPrecise = bPrecise;
        p.Add(UFOP_LRP, sDest, {TS(1, "xxxx"), TS(1, "yyyy"), TS(1, "zzzz")});
        ASSERT_EQ(Expand(p), UF_OK);
        // The precise form takes one instruction more, yet both must give the same value. The
        // third source weights the first: 0.25 * 10 + 0.75 * 2 = 4.
        EXPECT_EQ(Opcodes(), bPrecise ? "ADD MUL MAD" : "MAD MAD");
        UfInterpreter r = RunWith({Fl(10.0f), Fl(2.0f), Fl(0.25f)});
        EXPECT_FLOAT_EQ(r.TempF(0, 0), 0.25f * 10.0f + 0.75f * 2.0f);
    }
}

TEST_F(ExpandTest, ConditionalSelectsAndSetOnCompare)
{
    struct Case {
        // The rows sit on the boundaries: CND takes its second source only above 0.5, so 0.5
        // itself selects 9; for equal operands SLT gives 0 and SGE gives 1.
        UFOP eOp;
        float fA, fB, fC, fOut;
    } asCases[] = {
        {UFOP_CND, 0.6f, 7.0f, 9.0f, 7.0f}, {UFOP_CND, 0.5f, 7.0f, 9.0f, 9.0f},
        {UFOP_SLT, 1.0f, 2.0f, 0.0f, 1.0f}, {UFOP_SLT, 2.0f, 2.0f, 0.0f, 0.0f},
        {UFOP_SGE, 2.0f, 2.0f, 0.0f, 1.0f}, {UFOP_SGE, 1.0f, 2.0f, 0.0f, 0.0f},
        {UFOP_SGN, -3.0f, 0, 0, -1.0f},     {UFOP_SGN, 0.0f, 0, 0, 0.0f},
        {UFOP_SGN, 5.0f, 0, 0, 1.0f},
    };
    for (const Case &c : asCases) {
        UfProgram p;
        p.Add(c.eOp, TD(0, "x"), {TS(1, "xxxx"), TS(1, "yyyy"), TS(1, "zzzz")});
        ASSERT_EQ(Expand(p), UF_OK);
        UfInterpreter r = RunWith({Fl(c.fA), Fl(c.fB), Fl(c.fC)});
        EXPECT_EQ(r.TempF(0, 0), c.fOut) << c.eOp << " " << c.fA;
    }
}

TEST_F(ExpandTest, IntegerSign)
{
    for (int32_t i : {-7, 0, 9}) {
        // The negation must take effect before the sign is tested: -7 with the modifier counts as
        // 7 and gives 1.
        for (bool bNeg : {false, true}) {
            UfProgram p;
            UNIFLEX_REGISTER sA = TS(1, "xxxx", UF_REGFORMAT_I32);
            p.Add(UFOP_SGN, TD(0, "x", UF_REGFORMAT_I32), {bNeg ? Neg(sA) : sA});
            ASSERT_EQ(Expand(p), UF_OK);
            UfInterpreter r = RunWith({(uint32_t)i});
            int32_t iValue = bNeg ? -i : i;
            EXPECT_EQ((int32_t)r.Temp(0, 0), iValue < 0 ? -1 : iValue > 0 ? 1 : 0) << i << bNeg;
        }
    }
}

TEST_F(ExpandTest, CrossProductAndDivide)
{
    UfProgram p;
    p.Add(UFOP_CRS, TD(0, "xyzw"), {TS(1), TS(2)});
    ASSERT_EQ(Expand(p), UF_OK);
    // A cross product has no W, so the final write drops it from the requested mask.
    EXPECT_EQ(Working()[1]->sDest.u.byMask, 0x7);
    // The zeros fill the W channels so that the second vector starts at X of temporary 2. (1, 2,
    // 3) x (4, 5, 6) is (-3, 6, -3).
    UfInterpreter r = RunWith({Fl(1), Fl(2), Fl(3), 0, Fl(4), Fl(5), Fl(6), 0});
    EXPECT_EQ(r.TempF(0, 0), 2 * 6 - 3 * 5);
    EXPECT_EQ(r.TempF(0, 1), 3 * 4 - 1 * 6);
    EXPECT_EQ(r.TempF(0, 2), 1 * 5 - 2 * 4);

    UfProgram q;
    q.Add(UFOP_DIV, TD(0, "x"), {TS(1, "xxxx"), TS(1, "yyyy")});
    ASSERT_EQ(Expand(q), UF_OK);
    EXPECT_EQ(Opcodes(), "RECIP MUL");
    // 3 times the reciprocal of 4. The comparison allows a small rounding difference because the
    // quotient is formed in two steps.
    EXPECT_FLOAT_EQ(RunWith({Fl(3), Fl(4)}).TempF(0, 0), 0.75f);
}

TEST_F(ExpandTest, MatrixRowsAndDistanceReadTheSourcesFromBeforeTheInstruction)
{
    /* r1 = M4X4(r1, r2..r5): every row must read the old r1. */
    UfProgram p;
    p.Add(UFOP_M4X4, TD(1, "xyzw"), {TS(1), TS(2)});
    ASSERT_EQ(Expand(p), UF_OK);
    // This sets r1 = (1, 2, 3, 4) and the rows r2 = (1, 0, 0, 0), r3 = (1, 1, 0, 0), r4 = (0, 0,
    // 0, 1) and r5 = (0, 1, 1, 1).
    UfInterpreter r = RunWith({Fl(1), Fl(2), Fl(3), Fl(4),  Fl(1), 0, 0, 0,
                               Fl(1), Fl(1), 0, 0,          0, 0, 0, Fl(1),
                               0, Fl(1), Fl(1), Fl(1)});
    EXPECT_EQ(r.TempF(1, 0), 1.0f);
    EXPECT_EQ(r.TempF(1, 1), 3.0f);
    EXPECT_EQ(r.TempF(1, 2), 4.0f);
    // 2 + 3 + 4 from the old r1. If the rows were written in place, Y and Z would already be 3 and
    // 4 and the sum would be 11.
    EXPECT_EQ(r.TempF(1, 3), 9.0f);

    /* M3X2 writes only the rows it has, and only where the mask asks. */
    UfProgram m;
    m.Add(UFOP_M3X2, TD(0, "yzw"), {TS(1), TS(2)});
    ASSERT_EQ(Expand(m), UF_OK);
    EXPECT_EQ(Opcodes(), "DOT3");
    // Of the two rows, X and Y, the mask asks only for Y; Z and W are requested but have no row,
    // so one dot product remains.
    EXPECT_EQ(Working()[0]->sDest.u.byMask, 2);

    /* DST whose destination is its first source. */
    UfProgram d;
    d.Add(UFOP_DST, TD(1, "xyzw"), {TS(1), TS(2)});
    ASSERT_EQ(Expand(d), UF_OK);
    // The result is (1, 2 * 5, 3, 7): Y multiplies both sources, Z comes from the first and W from
    // the second. The 9 and 8 in X must not appear anywhere.
    r = RunWith({Fl(9), Fl(2), Fl(3), Fl(4), Fl(8), Fl(5), Fl(6), Fl(7)});
    EXPECT_EQ(r.TempF(1, 0), 1.0f);
    EXPECT_EQ(r.TempF(1, 1), 10.0f);
    EXPECT_EQ(r.TempF(1, 2), 3.0f);
    EXPECT_EQ(r.TempF(1, 3), 7.0f);
}

// Input X is the diffuse term, Y the base and W the power; Z is not used. The result is 1, X
// clamped at 0, the power term and 1. For (0.5, 4, 0, 2) the third channel is 4 * 4 = 16, and a
// negative X turns it into 0. The OGLLIT rows add the zero powers, where the term is 1 even for a
// negative base.
TEST_F(ExpandTest, Lighting)
{
    struct Case {
        bool bOGL;
        float afIn[4];
        float afOut[4];
    } asCases[] = {
        {false, {0.5f, 4.0f, 0, 2.0f}, {1, 0.5f, 16.0f, 1}},
        {false, {-0.5f, 4.0f, 0, 2.0f}, {1, 0, 0, 1}},
        {false, {0.5f, -1.0f, 0, 2.0f}, {1, 0.5f, 0, 1}},
        {true, {0.5f, 4.0f, 0, 2.0f}, {1, 0.5f, 16.0f, 1}},
        {true, {0.5f, 4.0f, 0, 0.0f}, {1, 0.5f, 1.0f, 1}},  /* power 0: 1 */
        {true, {0.5f, -1.0f, 0, 0.0f}, {1, 0.5f, 1.0f, 1}}, /* 0 to the power 0 */
        {true, {0.5f, -1.0f, 0, 2.0f}, {1, 0.5f, 0.0f, 1}}, /* y <= 0: 0 */
        {true, {-0.5f, 4.0f, 0, 2.0f}, {1, 0, 0, 1}},
    };
    for (const Case &c : asCases) {
        UfProgram p;
        p.Add(c.bOGL ? UFOP_OGLLIT : UFOP_LIT, TD(0), {TS(1)});
        ASSERT_EQ(Expand(p), UF_OK);
        // The program names no predicate of its own, yet one is counted once the instruction has
        // been expanded.
        EXPECT_EQ(s()->uInputPredicateRegisterCount, 1u);
        UfInterpreter r = RunWith({Fl(c.afIn[0]), Fl(c.afIn[1]), Fl(c.afIn[2]), Fl(c.afIn[3])});
        for (uint32_t u = 0; u < 4; u++)
            EXPECT_FLOAT_EQ(r.TempF(0, u), c.afOut[u]) << c.bOGL << " chan " << u;
    }
}

TEST_F(ExpandTest, BitFieldInsertAndExtract)
{
    struct Case {
        UFOP eOp;
        uint32_t auIn[4];
        uint32_t uOut;
    } asCases[] = {
        /* count, offset, insert, base */
        {UFOP_BFI_GLSL, {8, 4, 0xAB, 0xFFFFFFFF}, 0xFFFFFABF},
        {UFOP_BFI_GLSL, {32, 0, 0x12345678, 0xFFFFFFFF}, 0x12345678},
        {UFOP_BFI_GLSL, {0, 4, 0xFF, 0x1}, 0x1},
        /* count, offset, value */
        {UFOP_UBFE_GLSL, {8, 4, 0xABCD, 0}, 0xBC},
        {UFOP_UBFE_GLSL, {8, 24, 0xABCDEF01, 0}, 0xAB},
        {UFOP_UBFE_GLSL, {0, 4, 0xABCD, 0}, 0},
        {UFOP_IBFE_GLSL, {8, 24, 0xABCDEF01, 0}, 0xFFFFFFAB},
        {UFOP_IBFE_GLSL, {4, 4, 0x80, 0}, 0xFFFFFFF8},
    };
    for (const Case &c : asCases) {
        UfProgram p;
        // The extracts get the fourth source too, although their rows use only three values.
        // Writing Z checks that the result follows the destination mask and not the source
        // channel.
        p.Add(c.eOp, TD(0, "z", UF_REGFORMAT_U32),
              {TS(1, "xxxx", UF_REGFORMAT_U32), TS(1, "yyyy", UF_REGFORMAT_U32),
               TS(1, "zzzz", UF_REGFORMAT_U32), TS(1, "wwww", UF_REGFORMAT_U32)});
        ASSERT_EQ(Expand(p), UF_OK);
        UfInterpreter r = RunWith({c.auIn[0], c.auIn[1], c.auIn[2], c.auIn[3]});
        EXPECT_EQ(r.Temp(0, 2), c.uOut) << c.eOp << " " << c.auIn[0] << "," << c.auIn[1];
    }
}

// 8 bits at offset 4 end at bit 12, so the instruction is copied as it stands. 8 bits at offset 24
// end exactly at 32, which takes the expanded sequence; only its result is fixed here, not its
// opcodes.
TEST_F(ExpandTest, ExtractWithImmediatesIsCopiedUnlessTheFieldEndsAtBit32)
{
    UfProgram p;
    p.Add(UFOP_UBFE_GLSL, TD(0, "x", UF_REGFORMAT_U32), {Imm(8), Imm(4), TS(1)});
    ASSERT_EQ(Expand(p), UF_OK);
    EXPECT_EQ(Opcodes(), "UBFE_GLSL");
    UfProgram q;
    q.Add(UFOP_UBFE_GLSL, TD(0, "x", UF_REGFORMAT_U32), {Imm(8), Imm(24), TS(1)});
    ASSERT_EQ(Expand(q), UF_OK);
    EXPECT_NE(Opcodes(), "UBFE_GLSL");
    EXPECT_EQ(RunWith({0xABCDEF01}).Temp(0, 0), 0xABu);
}

TEST_F(ExpandTest, BitSearchesSwapsAndPartialPowers)
{
    UfProgram p;
    p.Add(UFOP_FIRSTSETBIT, TD(0, "x", UF_REGFORMAT_U32), {TS(1, "x", UF_REGFORMAT_U32)});
    p.Add(UFOP_LASTSETBIT_S_D3D, TD(0, "x", UF_REGFORMAT_I32), {TS(1, "x", UF_REGFORMAT_I32)});
    p.Add(UFOP_MOVA_TRC, Dst(UFREG_TYPE_ADDRESS, 0, "x"), {TS(1)});
    ASSERT_EQ(Expand(p), UF_OK);
    // The first four opcodes belong to FIRSTSETBIT, which reverses the bits so that the lowest
    // becomes the highest and then handles 0 separately. The next four complement a negative value
    // before the signed search, and the last two replace MOVA_TRC.
    EXPECT_EQ(Opcodes(),
              "BITREV LASTSETBIT_D3D SETBEQ MOVCBIT SETBLT NOT MOVCBIT LASTSETBIT_D3D FLR "
              "MOVA_RNE");
    /* The lowest set bit: all ones for 0, where the reversed value's leading zeros are 32. */
    UfProgram b;
    b.Add(UFOP_FIRSTSETBIT, TD(0, "xyz", UF_REGFORMAT_U32), {TS(1, "xyzw", UF_REGFORMAT_U32)});
    ASSERT_EQ(Expand(b), UF_OK);
    UfInterpreter sFound = RunWith({0, 8, 0x80000000u});
    EXPECT_EQ(sFound.Temp(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(sFound.Temp(0, 1), 3u);
    EXPECT_EQ(sFound.Temp(0, 2), 31u);

    UfProgram q;
    UNIFLEX_INPUT_INST &sSwap = q.Add(UFOP_SWAPC, TD(0, "x"), {TS(1, "xxxx"), TS(1, "yyyy"), TS(1, "zzzz")});
    // The second destination is set by hand, as Add() takes only one. An all-ones condition swaps
    // the values: temporary 0 gets 6 and temporary 2 gets 5.
    sSwap.sDest2 = TD(2, "x");
    ASSERT_EQ(Expand(q), UF_OK);
    UfInterpreter r = RunWith({0xFFFFFFFF, 5, 6});
    EXPECT_EQ(r.Temp(0, 0), 6u);
    EXPECT_EQ(r.Temp(2, 0), 5u);

    UfProgram e;
    e.Add(UFOP_EXPP, TD(0), {TS(1)});
    ASSERT_EQ(Expand(e), UF_OK);
    // The operand is taken from W. 2.5 splits into 2 to the power 2 = 4 in X and the fraction 0.5
    // in Y, Z holds the full power and W is 1.
    r = RunWith({0, 0, 0, Fl(2.5f)});
    EXPECT_FLOAT_EQ(r.TempF(0, 0), 4.0f);
    EXPECT_FLOAT_EQ(r.TempF(0, 1), 0.5f);
    EXPECT_FLOAT_EQ(r.TempF(0, 2), std::exp2(2.5f));
    EXPECT_FLOAT_EQ(r.TempF(0, 3), 1.0f);
}

TEST_F(ExpandTest, ExpandedSequencesCarryThePredicateOnlyOnTheirFinalWrite)
{
    UfProgram p;
    p.Add(UFOP_TRC, TD(0, "x"), {TS(1)}, PredXYZW(0));
    ASSERT_EQ(Expand(p), UF_OK);
    auto v = Working();
    // The bound is written as u + 1 < size because size() - 1 would wrap around on an empty list.
    for (size_t u = 0; u + 1 < v.size(); u++) {
        // A predicated intermediate could leave its temporary unwritten in some channels, so these
        // writes are unconditional. They go to number 2 or above because the program itself uses 0
        // and 1.
        EXPECT_EQ(v[u]->uPredicate, UF_PRED_NONE);
        EXPECT_GE(v[u]->sDest.uNum, 2u) << "writes a new temporary";
    }
    // The program's own register is written only here, so channels whose predicate is false keep
    // their old value.
    EXPECT_EQ(v.back()->uPredicate, PredXYZW(0));
    EXPECT_EQ(v.back()->sDest.uNum, 0u);
}

// SUB and LD are both rewritten during expansion, so a change made in place would show up in the
// comparison with the copy taken beforehand.
TEST_F(ExpandTest, CallerProgramIsNotChanged)
{
    UfProgram p;
    p.Add(UFOP_SUB, TD(0), {TS(1), TS(2)});
    p.Add(UFOP_LD, TD(0), {TS(1), TS(2), TS(3), TS(4), TS(5), TS(6)});
    std::deque<UNIFLEX_INPUT_INST> before = p.insts;
    ASSERT_EQ(Expand(p), UF_OK);
    for (size_t u = 0; u < before.size(); u++)
        EXPECT_EQ(std::memcmp(&before[u], &p.insts[u], sizeof(UNIFLEX_INPUT_INST)), 0);
    ASSERT_EQ(f.Run([&] { FreeWorkingProgram(s(), &prog); }), UF_OK);
    // Freeing also clears the head of the list, so nothing is left pointing at released
    // instructions.
    EXPECT_EQ(prog.psFirstWorkingInst, nullptr);
}

} // namespace

namespace {

// Comparing bits tells -0.0 from 0.0 and lets a NaN match itself, neither of which == on doubles
// does. memcpy reads the representation without breaking the aliasing rules.
uint64_t DoubleBits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

/* Runs the expansion of one double operation on temporary 1 into temporary 0. */
class DoubleExpandTest : public ExpandTest {
protected:
    // The low word of the double goes in the first channel of the pair and the high word in the
    // second. Only "zw" selects the upper pair; other masks are read back from X and Y.
    uint64_t RunDouble(UFOP eOp, const char *pszMask, uint32_t uLow, uint32_t uHigh)
    {
        UfProgram p;
        bool bZW = std::string(pszMask) == "zw";
        p.Add(eOp, TD(0, pszMask, UF_REGFORMAT_F64), {TS(1, "xyzw", UF_REGFORMAT_F64)});
        // EXPECT is used because ASSERT returns without a value and cannot appear in a function
        // that returns one.
        EXPECT_EQ(Expand(p), UF_OK);
        // The 0xBAD words in X and Y spoil the result if a ZW operation reads the wrong pair.
        UfInterpreter r = bZW ? RunWith({0xBADu, 0xBADu, uLow, uHigh}) : RunWith({uLow, uHigh});
        uint32_t uFirst = bZW ? 2 : 0;
        return (uint64_t)r.Temp(0, uFirst) | ((uint64_t)r.Temp(0, uFirst + 1) << 32);
    }
};

TEST_F(DoubleExpandTest, FloorFollowsTheHost)
{
    // The values put the fraction in different places: in -(2^40 + 0.5) it lies in the low word,
    // and 2^53 + 2 has no fraction bits at all. -(2^52 - 0.5) must become -2^52, so rounding
    // carries from the lowest bit up into the exponent. Tiny negatives go to -1, while zeros,
    // infinities and NaN are expected to come out as the host's floor gives them.
    const double adValues[] = {-1.5,
                               -(1099511627776.0 + 0.5),
                               -0.0,
                               0.0,
                               -0.25,
                               0.25,
                               3.0,
                               9007199254740994.0,
                               -2.5,
                               2.75,
                               -4503599627370495.5,
                               -0.9999999999999999,
                               1e300,
                               -1e-300,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    for (double d : adValues) {
        SCOPED_TRACE(d);
        uint64_t u = DoubleBits(d);
        EXPECT_EQ(RunDouble(UFOP_FLR, "xy", (uint32_t)u, (uint32_t)(u >> 32)),
                  DoubleBits(std::floor(d)));
    }
    /* A ZW destination reads the source's Z and W. */
    uint64_t u = DoubleBits(-1.5);
    EXPECT_EQ(RunDouble(UFOP_FLR, "zw", (uint32_t)u, (uint32_t)(u >> 32)), DoubleBits(-2.0));
}

// A double needs two channels, XY or ZW, so a mask of X alone cannot hold the result.
TEST_F(DoubleExpandTest, FloorOfOtherMasksIsAnInternalError)
{
    UfProgram p;
    p.Add(UFOP_FLR, TD(0, "x", UF_REGFORMAT_F64), {TS(1, "xyzw", UF_REGFORMAT_F64)});
    EXPECT_EQ(Expand(p), UF_ERR_INTERNAL);
}

TEST_F(DoubleExpandTest, UnpackGivesTheExactDouble)
{
    // 1e-45f and 5.8774718e-39f are denormal as floats but normal as doubles, so the expansion has
    // to renormalise them. -1.17549435e-38f is the smallest normal magnitude, right at that
    // border, and 3.4028235e38f is the largest finite one.
    const float afValues[] = {1.0f,
                              -2.5f,
                              0.0f,
                              -0.0f,
                              1e-45f,
                              -1.17549435e-38f,
                              5.8774718e-39f,
                              3.4028235e38f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              0.1f};
    for (float f : afValues) {
        SCOPED_TRACE(f);
        UfProgram p;
        p.Add(UFOP_UNPACKF64, TD(0, "xy", UF_REGFORMAT_F64), {TS(1, "xxxx", UF_REGFORMAT_F32)});
        ASSERT_EQ(Expand(p), UF_OK);
        UfInterpreter r = RunWith({Fl(f)});
        uint64_t uResult = (uint64_t)r.Temp(0, 0) | ((uint64_t)r.Temp(0, 1) << 32);
        // Every finite float is exactly representable as a double, so the bits can be compared
        // without a tolerance.
        EXPECT_EQ(uResult, DoubleBits((double)f));
    }
}

} // namespace
