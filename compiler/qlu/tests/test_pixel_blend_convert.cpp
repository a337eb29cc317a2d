/*
 * PIXEL_BLEND: the blend word's round trip through the exported encoder and
 * decoder, the arithmetic blend run in the evaluator against the same
 * arithmetic on the host, and the choice between the hardware blend, a plain
 * pack and the arithmetic.
 */
#include <cmath>
#include <string>
#include <vector>

#include "case_name.h"
#include "convert_fixture.h"
#include "frontend/pixel_blend.h"
#include "inst_eval.h"
#include "ir_fixture.h"
#include "qlu.h"

using namespace uf;

namespace {

// A factor is a type and a complement bit. One has no type of its own: ONE is the ZERO type
// complemented, 1 - 0, so code that looks at eType alone cannot tell ONE from ZERO.
const UNIFLEX_BLEND_FACTOR ZERO = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 0};
const UNIFLEX_BLEND_FACTOR ONE = {QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO, 1};
const UNIFLEX_BLEND_FACTOR SRCALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 0};
const UNIFLEX_BLEND_FACTOR INVSRCALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA, 1};
const UNIFLEX_BLEND_FACTOR SRCCOLOUR = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR, 0};
const UNIFLEX_BLEND_FACTOR DESTCOLOUR = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR, 0};
const UNIFLEX_BLEND_FACTOR INVDESTALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA, 1};
const UNIFLEX_BLEND_FACTOR CONSTCOLOUR = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR, 0};
const UNIFLEX_BLEND_FACTOR INVCONSTALPHA = {QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA, 1};
const UNIFLEX_BLEND_FACTOR SRCALPHASAT = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT, 0};

// The parameters go colour first, then alpha, but the braces fill the structure by position: both
// operations, both source factors, both destination factors, the mode. A change in the structure's
// field order would silently swap factors here.
UNIFLEX_PIXEL_BLEND Blend(uint32_t eColourOp, UNIFLEX_BLEND_FACTOR sSrcColour,
                          UNIFLEX_BLEND_FACTOR sDestColour, uint32_t eAlphaOp,
                          UNIFLEX_BLEND_FACTOR sSrcAlpha, UNIFLEX_BLEND_FACTOR sDestAlpha,
                          uint32_t uMode = 0)
{
    return {eColourOp, eAlphaOp, sSrcColour, sSrcAlpha, sDestColour, sDestAlpha, uMode};
}

// Compared member by member, not with memcmp: the decoded structure starts uninitialised, so
// padding bytes between the members could differ for equal blends.
bool SameBlend(const UNIFLEX_PIXEL_BLEND &a, const UNIFLEX_PIXEL_BLEND &b)
{
    auto Same = [](const UNIFLEX_BLEND_FACTOR &x, const UNIFLEX_BLEND_FACTOR &y) {
        return x.eType == y.eType && x.bComplement == y.bComplement;
    };
    return a.eColourOperation == b.eColourOperation && a.eAlphaOperation == b.eAlphaOperation &&
           Same(a.sSrcColourFactor, b.sSrcColourFactor) &&
           Same(a.sSrcAlphaFactor, b.sSrcAlphaFactor) &&
           Same(a.sDestColourFactor, b.sDestColourFactor) &&
           Same(a.sDestAlphaFactor, b.sDestAlphaFactor) && a.uBlendMode == b.uBlendMode;
}

/* Every value of every field comes back, the others holding a pattern of their own. */
TEST(PixelBlendWord, EveryFieldInRangeComesBack)
{
    // The two operations differ from each other, and so do the four factors, so an encoder or
    // decoder that swaps two fields fails even while a third one is being varied.
    UNIFLEX_PIXEL_BLEND sBase = Blend(QLU_ALPHA_BLEND_OPERATION_RSUB, SRCALPHA, INVSRCALPHA,
                                      QLU_ALPHA_BLEND_OPERATION_MAX, CONSTCOLOUR, SRCALPHASAT, 1);
    // Fields 0 and 1 are the operations, 2 to 5 the factors in the order of apsFactor, and 6 the
    // mode.
    for (uint32_t uField = 0; uField < 7; uField++) {
        // Three bits for an operation, four for a factor (three of type, one of complement) and
        // two for the mode: 2 x 3 + 4 x 4 + 2 = 24 bits, which is why the word's top byte has to
        // be zero.
        uint32_t uLimit = uField < 2 ? 8 : uField < 6 ? 16 : 4;
        for (uint32_t uValue = 0; uValue < uLimit; uValue++) {
            UNIFLEX_PIXEL_BLEND s = sBase;
            // The pointers lead into this pass's copy, so the array has to be built after the copy
            // and inside the loop; sBase stays untouched for the next value.
            UNIFLEX_BLEND_FACTOR *apsFactor[] = {&s.sSrcColourFactor, &s.sSrcAlphaFactor,
                                                 &s.sDestColourFactor, &s.sDestAlphaFactor};
            // For a factor, the low three bits of the value are the type and bit 3 the complement:
            // 13 is type 5, complemented.
            if (uField == 0)
                s.eColourOperation = uValue;
            else if (uField == 1)
                s.eAlphaOperation = uValue;
            else if (uField < 6)
                *apsFactor[uField - 2] = {uValue & 7, (uint8_t)(uValue >> 3)};
            else
                s.uBlendMode = uValue;
            UNIFLEX_REGISTER sReg;
            // The encoder hands back its first argument and must fill in the whole operand, not
            // just the number, because ConvertBlend passes the register on as a source without
            // touching it.
            ASSERT_EQ(QTSUniFlexEncodePixelBlendParams(&sReg, &s), &sReg);
            EXPECT_EQ(sReg.eType, UFREG_TYPE_IMMEDIATE);
            EXPECT_EQ(sReg.eFormat, UF_REGFORMAT_F32);
            EXPECT_EQ(sReg.u.uSwiz, UFREG_SWIZ_NONE);
            EXPECT_EQ(sReg.uNum >> 24, 0u);
            UNIFLEX_PIXEL_BLEND sBack;
            QTSUniFlexDecodePixelBlend(sReg.uNum, &sBack);
            EXPECT_TRUE(SameBlend(sBack, s)) << "field " << uField << " value " << uValue;
        }
    }
}

/* A field too wide for its bits loses its high bits, never its neighbours'. */
TEST(PixelBlendWord, AnOutOfRangeFieldLeavesItsNeighbours)
{
    UNIFLEX_PIXEL_BLEND s = Blend(0xFF, SRCALPHA, INVSRCALPHA, QLU_ALPHA_BLEND_OPERATION_MIN, ONE,
                                  ZERO, UNIFLEX_PIXEL_BLEND_MODE_HARDWARE);
    // 0x1F also has bits 3 and 4 set. Bit 3 is where this factor's complement would sit if the
    // type were not masked, so the complement expected below is 0.
    s.sSrcColourFactor.eType = 0x1F;
    s.sDestColourFactor.bComplement = 7;
    s.uBlendMode = 0x6;
    UNIFLEX_REGISTER sReg;
    QTSUniFlexEncodePixelBlendParams(&sReg, &s);
    UNIFLEX_PIXEL_BLEND sBack;
    QTSUniFlexDecodePixelBlend(sReg.uNum, &sBack);
    // Each wide field keeps its low bits: 0xFF in three bits is 7, a complement of 7 in one bit is
    // 1, and a mode of 6 (binary 110) in two bits is 2.
    EXPECT_EQ(sBack.eColourOperation, 7u);
    EXPECT_EQ(sBack.eAlphaOperation, QLU_ALPHA_BLEND_OPERATION_MIN);
    EXPECT_EQ(sBack.sSrcColourFactor.eType, 7u);
    EXPECT_EQ(sBack.sSrcColourFactor.bComplement, 0u);
    EXPECT_EQ(sBack.sSrcAlphaFactor.eType, ONE.eType);
    EXPECT_EQ(sBack.sSrcAlphaFactor.bComplement, 1u);
    EXPECT_EQ(sBack.sDestColourFactor.eType, INVSRCALPHA.eType);
    EXPECT_EQ(sBack.sDestColourFactor.bComplement, 1u);
    EXPECT_EQ(sBack.sDestAlphaFactor.eType, 0u);
    EXPECT_EQ(sBack.uBlendMode, 2u);
    EXPECT_EQ(sReg.uNum >> 24, 0u);
}

/* A saturated source alpha reads the destination alpha on either side of a colour blend. */
TEST(PixelBlendReads, SaturatedSourceAlphaReadsTheDestinationAlpha)
{
    // The source's factor is min(As, 1 - Ad), so writing three colour channels needs the
    // destination alpha and none of the destination colour: 0x8.
    UNIFLEX_PIXEL_BLEND sAsSource = Blend(0, SRCALPHASAT, ZERO, 0, ONE, ZERO);
    UNIFLEX_PIXEL_BLEND sAsDest = Blend(0, ONE, SRCALPHASAT, 0, ONE, ZERO);
    EXPECT_EQ(GetBlendDestReadMask(&sAsSource, 0x7), 0x8u);
    // Here the destination colour is itself multiplied by the factor, so its three channels, 0x7,
    // join the alpha bit 0x8. Writing alpha as well adds nothing, since its destination factor is
    // ZERO.
    EXPECT_EQ(GetBlendDestReadMask(&sAsDest, 0x7), 0xFu);
    EXPECT_EQ(GetBlendDestReadMask(&sAsDest, 0xF), 0xFu);
    // The control case: a destination weighted by ZERO on both sides is not read at all, even with
    // four channels written.
    UNIFLEX_PIXEL_BLEND sPlain = Blend(0, ONE, ZERO, 0, ONE, ZERO);
    EXPECT_EQ(GetBlendDestReadMask(&sPlain, 0xF), 0u);
}

// Copies the bits instead of converting the number, so a register's content can be printed as the
// float it holds.
float F(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

// The opposite of F. Comparing these bits is stricter than comparing floats: 0.0 and -0.0 are
// equal as floats but differ here.
uint32_t U(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

// Channels in the order x, y, z, w; index 3 is the alpha that the alpha factors read.
struct HostColour {
    float af[4];
};

/* The blend of one channel as the arithmetic path computes it, in single precision. */
float HostFactor(const UNIFLEX_BLEND_FACTOR &sFactor, uint32_t uChan, const HostColour &sSrc,
                 const HostColour &sConst, const HostColour &sDest)
{
    // The switch picks the plain value and the last line complements it, so an alpha of 0.6
    // becomes 0.4. The ZERO type returns at once with its exact 0 or 1.
    float f = 0;
    switch (sFactor.eType) {
    case QLU_ALPHA_BLEND_FACTOR_TYPE_ZERO:
        return sFactor.bComplement ? 1.0f : 0.0f;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCCOLOUR:
        f = sSrc.af[uChan];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHA:
        f = sSrc.af[3];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_DESTCOLOUR:
        f = sDest.af[uChan];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_DESTALPHA:
        f = sDest.af[3];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTCOLOUR:
        f = sConst.af[uChan];
        break;
    case QLU_ALPHA_BLEND_FACTOR_TYPE_CONSTALPHA:
        f = sConst.af[3];
        break;
    default:
        // The saturated factor: 1 for the alpha channel, otherwise min(As, 1 - Ad). The test's two
        // colour sets take different sides of the minimum: alphas 0.6 and 0.7 give 1 - 0.7 = 0.3,
        // alphas 0.2 and 0.05 give 0.2.
        f = uChan == 3 ? 1.0f : std::fmin(sSrc.af[3], -sDest.af[3] + 1.0f);
        break;
    }
    return sFactor.bComplement ? -f + 1.0f : f;
}

// Channel 3 takes the alpha factors and operation, the others the colour ones. A ZERO or ONE
// factor skips the multiplication: the term is then a true 0 or the untouched value, whereas 0
// times a negative number would give -0 and break the bitwise comparison.
float HostBlend(const UNIFLEX_PIXEL_BLEND &s, uint32_t uChan, const HostColour &sSrc,
                const HostColour &sConst, const HostColour &sDest)
{
    bool bAlpha = uChan == 3;
    const UNIFLEX_BLEND_FACTOR &sSF = bAlpha ? s.sSrcAlphaFactor : s.sSrcColourFactor;
    const UNIFLEX_BLEND_FACTOR &sDF = bAlpha ? s.sDestAlphaFactor : s.sDestColourFactor;
    float fS = sSF.eType == 0 ? (sSF.bComplement ? sSrc.af[uChan] : 0.0f)
                              : HostFactor(sSF, uChan, sSrc, sConst, sDest) * sSrc.af[uChan];
    float fD = sDF.eType == 0 ? (sDF.bComplement ? sDest.af[uChan] : 0.0f)
                              : HostFactor(sDF, uChan, sSrc, sConst, sDest) * sDest.af[uChan];
    // The minimum and maximum work on the weighted terms, not on the bare colours. In the "min and
    // max" case, the first set's x is min(0.25 x 0.25, 0.1) = 0.0625.
    switch (bAlpha ? s.eAlphaOperation : s.eColourOperation) {
    case QLU_ALPHA_BLEND_OPERATION_ADD:
        return fS + fD;
    case QLU_ALPHA_BLEND_OPERATION_SUB:
        return fS + -fD;
    case QLU_ALPHA_BLEND_OPERATION_RSUB:
        return -fS + fD;
    case QLU_ALPHA_BLEND_OPERATION_MIN:
        return std::fmin(fS, fD);
    default:
        return std::fmax(fS, fD);
    }
}

// Builds a program holding a single blend, converts it, and finds the temporaries that stand for
// its registers, so that a test can load inputs and read the result in the evaluator.
class PixelBlendTest : public ConvertTest<QLU_SHADERTYPE_PIXEL> {
protected:
    /* r0 = PIXEL_BLEND(source r1, constant r2, destination r3) in format eFormat. */
    UF_ERR ConvertBlend(const UNIFLEX_PIXEL_BLEND &sBlend, uint32_t eFormat, const char *pszMask,
                        uint8_t bySat = 0)
    {
        UNIFLEX_REGISTER sWord;
        QTSUniFlexEncodePixelBlendParams(&sWord, &sBlend);
        UfProgram p;
        p.Main();
        // The result is declared F32 whatever the target format is. The destination colour, source
        // r3, is read as U32, so that packed bits such as 0x80FF0040 arrive unchanged.
        UNIFLEX_REGISTER sDest = TD(0, pszMask, UF_REGFORMAT_F32);
        sDest.byMod = bySat;
        p.Add(UFOP_PIXEL_BLEND, sDest,
              {TS(1), TS(2), TS(3, "xyzw", UF_REGFORMAT_U32), sWord, Imm(eFormat)});
        p.Add(UFOP_RET);
        return Convert(p);
    }
    // Conversion renumbers registers, so tests must look up the temporary behind a register's
    // channel. For a packed target the whole colour sits in channel 0.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
};

struct ArithCase {
    const char *pszName;
    UNIFLEX_PIXEL_BLEND sBlend;
    const char *pszMask;
};

class PixelBlendArithmetic : public PixelBlendTest,
                             public ::testing::WithParamInterface<ArithCase> {};

/* F32 targets take the arithmetic path and hold their channels unpacked, so the result must
 * equal the host's single-precision arithmetic bit for bit. */
TEST_P(PixelBlendArithmetic, MatchesTheHostOnAnF32Target)
{
    const ArithCase &c = GetParam();
    ASSERT_EQ(ConvertBlend(c.sBlend, UF_PCK_FORMAT_F32, c.pszMask), UF_OK) << f.alloc.printed;
    EXPECT_TRUE(Insts(IPSB_BLEND).empty()) << Dump();
    // The sets include a colour of 0, a colour of 1 and an alpha of 0, and their destination
    // alphas lie on both sides of what the saturated factor distinguishes.
    const HostColour asSrc[] = {{{0.25f, 0.5f, 0.75f, 0.6f}}, {{1.0f, 0.0f, 0.125f, 0.2f}}};
    const HostColour asConst[] = {{{0.5f, 0.25f, 0.125f, 0.9f}}, {{0.3f, 0.7f, 0.1f, 0.0f}}};
    const HostColour asDest[] = {{{0.1f, 0.2f, 0.3f, 0.7f}}, {{0.9f, 0.35f, 1.0f, 0.05f}}};
    uint32_t uMask = Mask(c.pszMask);
    for (uint32_t uSet = 0; uSet < 2; uSet++) {
        InstEvaluator sEval(psState);
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            sEval.SetTemp(InputTemp(1, uChan), U(asSrc[uSet].af[uChan]));
            sEval.SetTemp(InputTemp(2, uChan), U(asConst[uSet].af[uChan]));
            sEval.SetTemp(InputTemp(3, uChan), U(asDest[uSet].af[uChan]));
            // r0 starts with a recognisable pattern, so a channel outside the mask that gets
            // written anyway is noticed.
            sEval.SetTemp(InputTemp(0, uChan), 0xDEADBEEFu);
        }
        try {
            sEval.Run(psState->psMainFirstFragment);
        } catch (const std::exception &e) {
            FAIL() << e.what() << "\n" << Dump();
        }
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            uint32_t uGot = sEval.Temp(InputTemp(0, uChan));
            // For the mask "xz", uMask is binary 0101: channels 1 and 3 must still hold the
            // pattern, and 0 and 2 are compared with the host.
            if ((uMask & (1u << uChan)) == 0) {
                EXPECT_EQ(uGot, 0xDEADBEEFu) << "channel " << uChan << " is not written";
                continue;
            }
            float fWant = HostBlend(c.sBlend, uChan, asSrc[uSet], asConst[uSet], asDest[uSet]);
            EXPECT_EQ(uGot, U(fWant)) << "set " << uSet << " channel " << uChan << ": " << F(uGot)
                                      << " for " << fWant << "\n"
                                      << Dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelBlendArithmetic,
    ::testing::Values(
        ArithCase{"alpha blend", Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, INVSRCALPHA), "xyzw"},
        ArithCase{"subtract constant-weighted",
                  Blend(QLU_ALPHA_BLEND_OPERATION_SUB, CONSTCOLOUR, DESTCOLOUR,
                        QLU_ALPHA_BLEND_OPERATION_RSUB, INVCONSTALPHA, ONE),
                  "xyzw"},
        ArithCase{"min and max",
                  Blend(QLU_ALPHA_BLEND_OPERATION_MIN, SRCCOLOUR, ONE,
                        QLU_ALPHA_BLEND_OPERATION_MAX, INVDESTALPHA, SRCALPHA),
                  "xyzw"},
        ArithCase{"saturated source alpha", Blend(0, SRCALPHASAT, ONE, 0, SRCALPHASAT, ZERO),
                  "xyzw"},
        /* Every channel is written and the destination alpha is read only through the
         * saturated factor on the destination side. */
        ArithCase{"saturated source alpha on the destination side",
                  Blend(0, ONE, SRCALPHASAT, 0, ONE, ZERO), "xyzw"},
        ArithCase{"colour only", Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, ZERO), "xz"}),
    CaseName());

/* The blend's saturation clamps each channel to [0, 1]. */
TEST_F(PixelBlendTest, SaturationClampsTheResult)
{
    // Both factors are ONE, so the sums before clamping are 1.25, -1.5, 0.5 and 1.25: two channels
    // clamp at the top, one at the bottom and one passes. The constant colour r2 is not loaded
    // because no factor reads it.
    ASSERT_EQ(ConvertBlend(Blend(0, ONE, ONE, 0, ONE, ONE), UF_PCK_FORMAT_F32, "xyzw",
                           UFREG_DMOD_SAT_ZEROONE),
              UF_OK)
        << f.alloc.printed;
    InstEvaluator sEval(psState);
    const float afSrc[4] = {0.75f, -2.0f, 0.25f, 0.5f}, afDest[4] = {0.5f, 0.5f, 0.25f, 0.75f};
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        sEval.SetTemp(InputTemp(1, uChan), U(afSrc[uChan]));
        sEval.SetTemp(InputTemp(3, uChan), U(afDest[uChan]));
    }
    sEval.Run(psState->psMainFirstFragment);
    const float afWant[4] = {1.0f, 0.0f, 0.5f, 1.0f};
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        EXPECT_EQ(F(sEval.Temp(InputTemp(0, uChan))), afWant[uChan]) << uChan << "\n" << Dump();
}

/* U8888 unpacks the destination bytes, blends and packs the bytes back. */
TEST_F(PixelBlendTest, U8888ArithmeticPacksTheBlendedBytes)
{
    ASSERT_EQ(
        ConvertBlend(Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, ZERO), UF_PCK_FORMAT_U8888, "xyzw"),
        UF_OK)
        << f.alloc.printed;
    EXPECT_TRUE(Insts(IPSB_BLEND).empty()) << "mode 0 never uses the blend unit";
    InstEvaluator sEval(psState);
    const float afSrc[4] = {1.0f, 0.0f, 0.5f, 0.25f};
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        sEval.SetTemp(InputTemp(1, uChan), U(afSrc[uChan]));
    sEval.SetTemp(InputTemp(3, 0), 0x80FF0040u); /* bytes r 0x40, g 0x00, b 0xFF, a 0x80 */
    sEval.Run(psState->psMainFirstFragment);
    uint32_t uGot = sEval.Temp(InputTemp(0, 0));
    const float afDest[4] = {64 / 255.0f, 0.0f, 1.0f, 128 / 255.0f};
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        // Red is 1.0 x 0.25 + 64/255 x 0.75, or 111.75 out of 255, which rounds to 112. Alpha has
        // the factors ONE and ZERO and stays 0.25, byte 64. One step of difference is allowed for
        // rounding inside the converted program.
        float fWant = uChan == 3 ? afSrc[3] : afSrc[uChan] * 0.25f + afDest[uChan] * 0.75f;
        int iWant = (int)std::lround(fWant * 255.0f);
        int iGot = (int)((uGot >> (8 * uChan)) & 0xFF);
        EXPECT_LE(std::abs(iGot - iWant), 1) << "channel " << uChan << "\n" << Dump();
    }
}

struct PathCase {
    const char *pszName;
    UNIFLEX_PIXEL_BLEND sBlend;
    uint32_t eFormat;
    const char *pszMask;
    size_t uBlendInsts; /* IPSB_BLEND */
    size_t uPacks;      /* IPCK or IPCKF16F32 */
};

class PixelBlendPaths : public PixelBlendTest, public ::testing::WithParamInterface<PathCase> {};

// Counts instructions in place of running them: a blend of the unit, packs without it, or neither,
// tells which of the paths was taken.
TEST_P(PixelBlendPaths, TakeTheHardwareBlendOnlyWhereItFits)
{
    const PathCase &c = GetParam();
    ASSERT_EQ(ConvertBlend(c.sBlend, c.eFormat, c.pszMask), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Insts(IPSB_BLEND).size(), c.uBlendInsts) << Dump();
    EXPECT_EQ(Insts(IPCK).size() + Insts(IPCKF16F32).size(), c.uPacks) << Dump();
}

// This mode permits the hardware blend but does not force it; four of the six cases below set it
// and fall back for different reasons or need no blend.
const uint32_t HW = UNIFLEX_PIXEL_BLEND_MODE_HARDWARE;

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelBlendPaths,
    ::testing::Values(PathCase{"source passed to U8888", Blend(0, ONE, ZERO, 0, ONE, ZERO, HW),
                               UF_PCK_FORMAT_U8888, "xyzw", 0, 1},
                      PathCase{"destination kept", Blend(0, ZERO, ONE, 0, ZERO, ONE, HW),
                               UF_PCK_FORMAT_U8888, "xyzw", 0, 0},
                      /* The source colour as two half pairs: four IPCKF16F32. */
                      PathCase{"alpha blend on U8888",
                               Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, ZERO, HW),
                               UF_PCK_FORMAT_U8888, "xyzw", 1, 4},
                      PathCase{"x and z only", Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, ZERO, HW),
                               UF_PCK_FORMAT_U8888, "xz", 0, 1},
                      PathCase{"saturated source alpha",
                               Blend(0, SRCALPHASAT, ONE, 0, ONE, ZERO, HW), UF_PCK_FORMAT_U8888,
                               "xyzw", 0, 1},
                      PathCase{"F32 target", Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, ZERO, HW),
                               UF_PCK_FORMAT_F32, "xyzw", 0, 0}),
    CaseName());

TEST_F(PixelBlendTest, ComplementedSaturatedFactorIsAnInternalError)
{
    // The constants above hold no complemented saturated factor, so it is put in by hand. The
    // conversion must refuse it with an error whose text names the offending field.
    UNIFLEX_PIXEL_BLEND s = Blend(0, ONE, ZERO, 0, ONE, ZERO);
    s.sDestAlphaFactor = {QLU_ALPHA_BLEND_FACTOR_TYPE_SRCALPHASAT, 1};
    EXPECT_EQ(ConvertBlend(s, UF_PCK_FORMAT_F32, "xyzw"), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("sBlend.sDestAlphaFactor.bComplement"), std::string::npos)
        << f.alloc.printed;
}

/* A hardware blend that cannot keep its register groups becomes the same blend as arithmetic:
 * an alpha blend of half-float pairs, checked against values exact in half precision. */
class PsbBlendExpansionTest : public IrTest {};

TEST_F(PsbBlendExpansionTest, HalfFloatBlendBecomesArithmeticWithTheSameResult)
{
    // Pairs because four half-float channels fill two registers. The blend's arguments are 0 and 1
    // for the source, 2 and 3 for the constant, 4 and 5 for the old destination.
    ARG asSrc[2] = {Temp(), Temp()}, asConst[2] = {Temp(), Temp()}, asOld[2] = {Temp(), Temp()};
    ARG asDest[2] = {Temp(), Temp()};
    INST *psBlend = Place(IPSB_BLEND);
    Do([&] {
        SetDestCount(psState, psBlend, 2);
        SetArgumentCount(psState, psBlend, 6);
        for (uint32_t u = 0; u < 2; u++) {
            SetDestFromArg(psState, psBlend, u, &asDest[u]);
            SetSrcFromArg(psState, psBlend, u, &asSrc[u]);
            SetSrcFromArg(psState, psBlend, 2 + u, &asConst[u]);
            SetSrcFromArg(psState, psBlend, 4 + u, &asOld[u]);
        }
        PSB_BLEND_PARAMS *psParams = psBlend->u.psPsbBlend;
        psParams->uMode = PSB_BLEND_MODE_SIMPLE;
        psParams->ePOutFmt = 1; /* F16F16 */
        psParams->sBlend =
            Blend(0, SRCALPHA, INVSRCALPHA, 0, ONE, ZERO, UNIFLEX_PIXEL_BLEND_MODE_HARDWARE);
        psParams->uChanCount = 4;
        psParams->bFlag = 0;
        ExpandPixelBlendInst(psState, psBlend);
    });
    // The expansion has to replace the instruction, not add arithmetic beside it.
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        EXPECT_NE(ps->eOpcode, (uint32_t)IPSB_BLEND);
    /* Halves: 0.5 0x3800, 0.25 0x3400, 1.0 0x3C00, 0.0 0x0000. */
    InstEvaluator sEval(psState);
    // The first channel is in the low half. Source alpha is therefore the high half of the second
    // source register, 0.5. The constant pair stays unset, as no factor reads it.
    sEval.SetTemp(asSrc[0].uNumber, 0x34003800u); /* 0.5, 0.25 */
    sEval.SetTemp(asSrc[1].uNumber, 0x38003C00u); /* 1.0, 0.5 */
    sEval.SetTemp(asOld[0].uNumber, 0x38003400u); /* 0.25, 0.5 */
    sEval.SetTemp(asOld[1].uNumber, 0x3C000000u); /* 0.0, 1.0 */
    try {
        sEval.RunBlock(psBlock);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    /* x: 0.5*0.5 + 0.25*0.5 = 0.375 (0x3600); y: 0.25*0.5 + 0.5*0.5 = 0.375; z: 0.5; w: 0.5. */
    EXPECT_EQ(sEval.Temp(asDest[0].uNumber), 0x36003600u);
    // The old alpha is 1.0 but is weighted by ZERO, so w stays at the source's 0.5. Had the colour
    // factors been used for alpha, w would be 0.5 x 0.5 + 1.0 x 0.5 = 0.75.
    EXPECT_EQ(sEval.Temp(asDest[1].uNumber), 0x38003800u);
}

} // namespace
