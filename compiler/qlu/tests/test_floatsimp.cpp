/*
 * Floating-point simplifiers: one-instruction fixtures per family, the
 * result read as the opcode and the bits of source 0; the add fusion and
 * the power expansion as small programs.
 */
#include <cmath>
#include <cstring>

#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/floatsimp.h"

namespace {

// Turns table rows of opcode, constants and modifiers into single instructions, folds each with
// FoldFloatInst and compares the opcode and source 0 it is left with. One table serves a vertex
// and a compute fixture, and RunCases skips the rows meant for the other. Results that the table
// cannot express, such as modifiers on the result, multiplication counts or fusion across two
// additions, have tests of their own. Float operands travel as their bit patterns, which this
// helper produces.
uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

const uint32_t NEG = 1, ABS = 2, FLR = 4;
// These reuse the values of the source modifiers above (STRICT equals NEG), so the two sets must
// stay in their own fields, uFlags and auMods.
const uint32_t STRICT = 1, COMPUTE = 2, PRECISE = 4;

struct FoldCase {
    const char *pszName;
    uint32_t eOpcode;
    std::vector<ARG> asSrcs;
    // May be shorter than asSrcs, or empty: Make sets modifiers just for the entries present.
    std::vector<uint32_t> auMods; /* per source: NEG, ABS, FLR */
    uint32_t uFlags;              /* STRICT, COMPUTE, PRECISE */
    uint32_t eExpectedOpcode;
    ARG sExpectedSrc0; /* QLU_REGTYPE_UNDEF: not checked */
};

class FloatSimpTest : public LivenessTest {
protected:
    uint32_t ShaderType() const override
    {
        return bCompute ? QLU_SHADERTYPE_COMPUTE : QLU_SHADERTYPE_VERTEX;
    }

    INST *Make(uint32_t eOpcode, const std::vector<ARG> &asSrcs,
               const std::vector<uint32_t> &auMods)
    {
        INST *psInst = Emit(psBlock, eOpcode, Temp(), asSrcs);
        Do([&] {
            // The comparison rows give no test of their own, so each one is a less-than: 1 < 2
            // folds to 1, and 2 < 1 to 0.
            if (g_psInstDesc[eOpcode].eType == QLU_INST_TYPE_FLTCOMPARE)
                SetInstTestType(psState, psInst, TEST_TYPE_LT);
            if (g_psInstDesc[eOpcode].eType == QLU_INST_TYPE_AF32) {
                psInst->u.psAF32->auFormat[0] = FLOAT_FMT_F32;
                psInst->u.psAF32->auFormat[1] = FLOAT_FMT_F32;
            }
            for (uint32_t uSrc = 0; uSrc < auMods.size(); uSrc++) {
                SetSourceNegate(psState, psInst, uSrc, (auMods[uSrc] & NEG) != 0);
                SetSourceAbsolute(psState, psInst, uSrc, (auMods[uSrc] & ABS) != 0);
                SetSourceFloor(psState, psInst, uSrc, (auMods[uSrc] & FLR) != 0);
            }
        });
        return psInst;
    }

    // The instruction is rewritten in place, so callers keep their pointer and read the new opcode
    // from it. They ignore the returned flag.
    bool Fold(INST *psInst)
    {
        bool bMove = false;
        Do([&] { bMove = FoldFloatInst(psState, psInst, nullptr); });
        return bMove;
    }

    void RunCases(const std::vector<FoldCase> &asCases)
    {
        for (const FoldCase &c : asCases) {
            // A row runs only where its COMPUTE bit matches the fixture, so a row without the bit
            // is skipped under compute, not run in both.
            if (((c.uFlags & COMPUTE) != 0) != bCompute)
                continue;
            INST *psInst = Make(c.eOpcode, c.asSrcs, c.auMods);
            Do([&] {
                // Strict math is a setting of the whole compiler state, while precise marks this
                // one instruction.
                if ((c.uFlags & STRICT) != 0)
                    psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
                if ((c.uFlags & PRECISE) != 0)
                    SetBit(psInst->auFlag, INST_PRECISE, true);
            });
            Fold(psInst);
            // Cleared before the next row, which would otherwise fold under strict math: "x + -x"
            // would stay an IFADD instead of becoming 0.
            psState->uCompilerFlags2 &= ~UF2_STRICT_FPMATH;
            EXPECT_EQ(psInst->eOpcode, c.eExpectedOpcode) << c.pszName;
            // Source 0 is compared only once the opcode matches, so that a wrong opcode is
            // reported once and not followed by a second, misleading failure.
            if (c.sExpectedSrc0.uType != QLU_REGTYPE_UNDEF &&
                psInst->eOpcode == c.eExpectedOpcode) {
                EXPECT_TRUE(EqualArgs(&psInst->asArg[0], &c.sExpectedSrc0))
                    << c.pszName << ": source 0 is " << psInst->asArg[0].uType << ":" << std::hex
                    << psInst->asArg[0].uNumber;
            }
        }
    }

    static ARG Any() { return Reg(QLU_REGTYPE_UNDEF, 0); }
    // Takes raw bits where the table's K takes a float: Const(1) is the integer one a comparison
    // yields, K(1.0f) the bits of a float. NaN, infinity and near-denormal operands are also
    // written this way.
    static ARG Const(uint32_t uBits) { return Imm(uBits); }

    // The table is built on the first call and keeps that call's sX and sY; later arguments have
    // no effect. This works because every fixture uses the same two registers.
    static const std::vector<FoldCase> &Cases(const ARG &sX, const ARG &sY)
    {
        const ARG sAny = Reg(QLU_REGTYPE_UNDEF, 0);
        auto K = [](float f) { return Reg(QLU_REGTYPE_IMMEDIATE, F(f)); };
        // Some results need a word. 0x00800001 plus 0x80800000 is 2^-149, a denormal, so +0 is
        // expected. |x| + -x must stay, being 2 for x = -1. x + -x stays under strict math, since
        // infinity or NaN would not give 0. frc(-1.25) is -1.25 - (-2) = 0.75, and round(-2.5)
        // goes away from zero to -3. Under strict math rcp(4) folds because 0.25 is exact, while
        // rcp(3) does not.
        static const std::vector<FoldCase> asCases = {
            /* IFADD */
            {"1.5 + 2.25", IFADD, {K(1.5f), K(2.25f)}, {}, 0, IMOV, K(3.75f)},
            {"constants, strict, vertex", IFADD, {K(1.5f), K(2.25f)}, {}, STRICT, IMOV, K(3.75f)},
            {"constants, strict, compute",
             IFADD,
             {K(1.5f), K(2.25f)},
             {},
             STRICT | COMPUTE,
             IFADD,
             sAny},
            {"x + 0", IFADD, {sX, K(0.0f)}, {}, 0, IMOV, sX},
            {"-0 + -x", IFADD, {K(-0.0f), sX}, {0, NEG}, 0, IFMOV, sX},
            {"x + -x", IFADD, {sX, sX}, {0, NEG}, 0, IMOV, K(0.0f)},
            {"x + -x, strict", IFADD, {sX, sX}, {0, NEG}, STRICT, IFADD, sX},
            {"x + -x, precise", IFADD, {sX, sX}, {0, NEG}, PRECISE, IFADD, sX},
            {"|x| + -x", IFADD, {sX, sX}, {ABS, NEG}, 0, IFADD, sX},
            {"x + x", IFADD, {sX, sX}, {}, 0, IFMUL, sX},
            {"denormal sum flushed",
             IFADD,
             {Const(0x00800001), Const(0x80800000)},
             {},
             0,
             IMOV,
             K(0.0f)},
            /* IFMUL and IFMAD */
            {"3 * 0.5", IFMUL, {K(3.0f), K(0.5f)}, {}, STRICT | COMPUTE, IMOV, K(1.5f)},
            {"-3 * -0.5", IFMUL, {K(3.0f), K(0.5f)}, {NEG, NEG}, 0, IMOV, K(1.5f)},
            {"x * 0", IFMUL, {sX, K(0.0f)}, {}, 0, IMOV, K(0.0f)},
            {"x * 0, strict, compute", IFMUL, {sX, K(0.0f)}, {}, STRICT | COMPUTE, IFMUL, sX},
            {"x * 0, strict, vertex", IFMUL, {sX, K(0.0f)}, {}, STRICT, IMOV, K(0.0f)},
            {"1 * x", IFMUL, {K(1.0f), sX}, {}, 0, IMOV, sX},
            {"x * -1", IFMUL, {sX, K(-1.0f)}, {}, 0, IFMOV, sX},
            {"floor(x) * -1", IFMUL, {sX, K(-1.0f)}, {FLR}, 0, IFMUL, sX},
            {"2 * 3 + y", IFMAD, {K(2.0f), K(3.0f), sY}, {}, 0, IFADD, K(6.0f)},
            {"2 * 3 + 1", IFMAD, {K(2.0f), K(3.0f), K(1.0f)}, {}, 0, IMOV, K(7.0f)},
            {"x * y + 0", IFMAD, {sX, sY, K(-0.0f)}, {}, 0, IFMUL, sX},
            {"0 * y + x", IFMAD, {K(0.0f), sY, sX}, {}, 0, IMOV, sX},
            {"x * 1 + y", IFMAD, {sX, K(1.0f), sY}, {}, 0, IFADD, sX},
            /* IFMIN and IFMAX */
            {"min(1, 2)", IFMIN, {K(1.0f), K(2.0f)}, {}, 0, IMOV, K(1.0f)},
            {"max(NaN, 2)", IFMAX, {Const(0x7FC00000), K(2.0f)}, {}, 0, IMOV, K(2.0f)},
            {"max(x, -x)", IFMAX, {sX, sX}, {0, NEG}, 0, IFMOV, sX},
            /* unary */
            {"frc(-1.25)", IFFRC, {K(-1.25f)}, {}, 0, IMOV, K(0.75f)},
            {"ceil(1.5)", IFCEIL, {K(1.5f)}, {}, 0, IMOV, K(2.0f)},
            {"round(-2.5)", IFROUND, {K(-2.5f)}, {}, 0, IMOV, K(-3.0f)},
            {"sat(2)", IFSAT01, {K(2.0f)}, {}, 0, IMOV, K(1.0f)},
            {"sat(NaN)", IFSAT01, {Const(0x7FC00000)}, {}, 0, IMOV, Const(0x7FC00000)},
            /* AF32 functions */
            {"rcp(3)", IFRCP, {K(3.0f), sY}, {}, 0, IMOV, K(1.0f / 3.0f)},
            {"rcp(3), strict", IFRCP, {K(3.0f), sY}, {}, STRICT, IFRCP, sAny},
            {"rcp(4), strict", IFRCP, {K(4.0f), sY}, {}, STRICT, IMOV, K(0.25f)},
            {"rcp(-0)", IFRCP, {K(-0.0f), sY}, {}, 0, IMOV, Const(0xFF800000)},
            {"exp(+0)", IFEXP, {K(0.0f), sY}, {}, STRICT, IMOV, K(1.0f)},
            {"exp(-0)", IFEXP, {K(-0.0f), sY}, {}, 0, IMOV, K(1.0f)},
            {"exp(3)", IFEXP, {K(3.0f), sY}, {}, 0, IMOV, K(8.0f)},
            {"log(8)", IFLOG, {K(8.0f), sY}, {}, 0, IMOV, K(3.0f)},
            {"log(8), strict", IFLOG, {K(8.0f), sY}, {}, STRICT, IFLOG, sAny},
            {"log(1)", IFLOG, {K(1.0f), sY}, {}, STRICT, IFMOV, sAny},
            /* comparisons */
            {"1 < 2", IFCOMP, {K(1.0f), K(2.0f)}, {}, 0, IMOVPRED, Const(1)},
            {"bool 2 < 1", IFCOMPBOOL, {K(2.0f), K(1.0f)}, {}, 0, IMOV, Const(0)},
            /* powers */
            {"pow(x, 0)", IFPOW, {sX, K(0.0f)}, {}, STRICT, IMOV, K(1.0f)},
            {"pow(x, 1)", IFPOW, {sX, K(1.0f)}, {}, 0, IMOV, sX},
            {"pow(1, y)", IFPOW, {K(1.0f), sY}, {}, STRICT, IMOV, K(1.0f)},
            {"pow(2, 3)", IFPOW, {K(2.0f), K(3.0f)}, {}, 0, IMOV, K(8.0f)},
            {"pow(2, y)", IFPOW, {K(2.0f), sY}, {}, 0, IFEXP, sY},
            {"pow(x, 0.5)", IFPOW, {sX, K(0.5f)}, {}, 0, IFSQRT, sX},
            {"pow(x, 2.5)", IFPOW, {sX, K(2.5f)}, {}, 0, IFPOW, sX},
            {"pow(x, 16)", IFPOW, {sX, K(16.0f)}, {}, 0, IFPOW, sX},
            {"pow(x, 3), strict", IFPOW, {sX, K(3.0f)}, {}, STRICT, IFPOW, sX},
            {"pow(3, y), strict", IFPOW, {K(3.0f), sY}, {}, STRICT, IFPOW, sAny},
        };
        return asCases;
    }

    bool bCompute = false;
    // Both registers must have the same numbers in every fixture object, because Cases keeps those
    // of its first caller.
    ARG sX = Reg(QLU_REGTYPE_TEMP, 70), sY = Reg(QLU_REGTYPE_TEMP, 71);
};

TEST_F(FloatSimpTest, FoldsAndIdentities)
{
    RunCases(Cases(sX, sY));
}

class FloatSimpComputeTest : public FloatSimpTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, so that a ShaderType() call made during it already answers
        // compute.
        bCompute = true;
        FloatSimpTest::SetUp();
    }
};

TEST_F(FloatSimpComputeTest, StrictComputeGates)
{
    // Three rows carry COMPUTE, all strict. 1.5 + 2.25 and x * 0 must stay here though they fold
    // under strict math in a vertex shader, while 3 * 0.5 still folds to 1.5.
    RunCases(Cases(sX, sY));
}

TEST_F(FloatSimpTest, MinimumOfANumberAndItsNegationIsMinusItsMagnitude)
{
    // For x = 3 this is min(-3, 3) = -3 and for x = -3 it is min(3, -3) = -3, so the move needs
    // both modifiers: absolute value, then negation. The table checks neither, as EqualArgs does
    // not see them.
    INST *psMin = Make(IFMIN, {sX, sX}, {NEG, 0});
    Fold(psMin);
    ASSERT_EQ(psMin->eOpcode, IFMOV);
    EXPECT_TRUE(GetSourceNegate(psState, psMin, 0));
    EXPECT_TRUE(GetSourceAbsolute(psState, psMin, 0));
}

TEST_F(FloatSimpTest, PowerOfHalfIsExpOfTheNegatedExponent)
{
    // 0.5^y equals 2^-y: for y = 3 both are 0.125. IFEXP has base two, as the row exp(3) = 8
    // shows.
    INST *psPow = Make(IFPOW, {Imm(F(0.5f)), sY}, {});
    Fold(psPow);
    ASSERT_EQ(psPow->eOpcode, IFEXP);
    EXPECT_TRUE(EqualArgs(&psPow->asArg[0], &sY));
    EXPECT_TRUE(GetSourceNegate(psState, psPow, 0));
}

TEST_F(FloatSimpTest, IntegerPowersExpandIntoMultiplications)
{
    const struct {
        float fExponent;
        // The counts match repeated squaring: 8 takes three squares, and 15 takes three squares
        // (x^2, x^4, x^8) plus three products to join them with x. An exponent of 16 is not
        // expanded, as the table's row for it shows.
        uint32_t uMultiplies;
    } asCases[] = {{2.0f, 1}, {3.0f, 2}, {8.0f, 3}, {15.0f, 6}};
    for (const auto &c : asCases) {
        // The base is negated to check where the sign ends up: an even power loses it, an odd one
        // must keep it.
        INST *psPow = Make(IFPOW, {sX, Imm(F(c.fExponent))}, {NEG, 0});
        Fold(psPow);
        EXPECT_EQ(psPow->eOpcode, IMOV) << c.fExponent;
        uint32_t uMultiplies = 0;
        for (INST *psAt = GetFirstInst(psBlock); psAt != nullptr; psAt = GetNextInst(psAt)) {
            if (psAt->eOpcode != IFMUL)
                continue;
            uMultiplies++;
            /* the squares of -x read x */
            if (EqualArgs(&psAt->asArg[0], &sX) && EqualArgs(&psAt->asArg[1], &sX)) {
                // Only products with x on both sides are checked. One with x on a single side, as
                // in x^2 * -x, may carry the sign.
                EXPECT_FALSE(GetSourceNegate(psState, psAt, 0) ||
                             GetSourceNegate(psState, psAt, 1));
            }
        }
        EXPECT_EQ(uMultiplies, c.uMultiplies) << c.fExponent;
        // Empties the block, since the count above takes in every IFMUL there: the exponent 3
        // would otherwise find 1 + 2 multiplications.
        Do([&] {
            for (INST *psAt = GetFirstInst(psBlock), *psNext; psAt != nullptr; psAt = psNext) {
                // The successor is fetched first because psAt is freed next.
                psNext = GetNextInst(psAt);
                RemoveAndFreeInst(psState, psAt);
            }
        });
    }
}

TEST_F(FloatSimpTest, AddRepeatingAnOperandOfItsSourceBecomesAMultiplyAdd)
{
    Shape({{1}, {}});
    ARG sT = Temp(), sU = Temp();
    INST *psT = Emit(psBlock, IFADD, sT, {sX, sY});
    // With t = x + y, u = t + x equals x * 2 + y: for x = 3 and y = 4, t is 7 and both forms of u
    // give 10.
    INST *psU = Emit(psBlock, IFADD, sU, {sT, sX});
    INST *psRead = Emit(psBlock, IFMUL, Temp(), {sU, sU});
    Output(psRead->asDest[0]);
    // The fold is started on the first addition, not on the one that repeats x; it has to find psU
    // through the uses of t.
    Fold(psT);
    // The IFMAD is expected directly before psU, which is still in the block; it is the reader
    // that moves over to the new result.
    INST *psMad = GetPrevInst(psU);
    ASSERT_NE(psMad, nullptr);
    ASSERT_EQ(psMad->eOpcode, IFMAD);
    EXPECT_TRUE(EqualArgs(&psMad->asArg[0], &sX));
    uint32_t uTwo = 0;
    EXPECT_TRUE(IsImmediateSrc(psState, &psMad->asArg[1], &uTwo));
    EXPECT_EQ(uTwo, F(2.0f));
    EXPECT_TRUE(EqualArgs(&psMad->asArg[2], &sY));
    EXPECT_TRUE(EqualArgs(&psRead->asArg[0], &psMad->asDest[0]));

    /* not under strict math */
    ARG sV = Temp();
    INST *psV = Emit(psBlock, IFADD, sV, {sT, sY});
    Output(sV);
    psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
    Fold(psT);
    psState->uCompilerFlags2 &= ~UF2_STRICT_FPMATH;
    // psV was emitted after psRead, so its predecessor is that IFMUL as long as nothing was
    // inserted. A fusion would have put an IFMAD between them.
    EXPECT_EQ(GetPrevInst(psV)->eOpcode, IFMUL);
}

} // namespace
