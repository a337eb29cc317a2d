/*
 * Stage-interface operand kinds: special input values, link registers and
 * vertex inputs, through small Uniflex programs.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "case_name.h"
#include "convert_fixture.h"
#include "ir/fixedreg.h"

using namespace uf;

namespace {

// Reads an operand through one SWAPX, so source 0 of the converted instruction shows what the
// operand became: a temporary, an immediate or the result of code emitted before it.
template <uint32_t SHADER_TYPE> class ShaderIoTest : public ConvertTest<SHADER_TYPE> {
protected:
    /* A program that reads one source through SWAPX into r0.x. */
    UF_ERR ConvertRead(UNIFLEX_REGISTER sSource)
    {
        UfProgram p;
        p.Main();
        p.Add(UFOP_SWAPX, TD(0, "x"), {sSource});
        p.Add(UFOP_RET);
        // The base class depends on a template parameter, so its members are found only through
        // this.
        return this->Convert(p);
    }

    /* The SWAPX, as converted. */
    INST *Swap()
    {
        // SWAPX converts to IQUADXOR1. The programs here hold one, so the first match is the right
        // one; null means that none was emitted, and callers that follow the pointer assert on it
        // first.
        std::vector<INST *> v = this->Insts(IQUADXOR1);
        return v.empty() ? nullptr : v[0];
    }
};

class VertexIoTest : public ShaderIoTest<QLU_SHADERTYPE_VERTEX> {};
class PixelIoTest : public ShaderIoTest<QLU_SHADERTYPE_PIXEL> {};

struct RefusedInput {
    uint32_t uMisc;
    const char *pszMessage;
};

class RefusedInputTest : public VertexIoTest, public ::testing::WithParamInterface<RefusedInput> {};

TEST_P(RefusedInputTest, IsAnInputErrorWithItsMessage)
{
    // An input the configuration lacks is reported as a generic error with a readable message,
    // unlike a broken internal check, which returns UF_ERR_INTERNAL.
    EXPECT_EQ(ConvertRead(Src(UFREG_TYPE_MISC, GetParam().uMisc)), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find(GetParam().pszMessage), std::string::npos) << f.alloc.printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInputTest,
    ::testing::Values(
        RefusedInput{19, "Reading the protected tile flag isn't supported on this config"},
        RefusedInput{20, "Reading the FSR fragment size isn't supported on this config"}));

TEST_F(VertexIoTest, SpecialValuesReadTheirSpecialRegisters)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_MISC, 13)), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    // The visitor below is a lambda without captures that gets its data through a void pointer, so
    // the temporary to look for and the answer travel together in this struct.
    struct Probe {
        uint32_t uTemp;
        bool bBound;
    } s = {psSwap->asArg[0].uNumber, false};
    ForAllFixedRegs(
        psState,
        [](COMPILER_STATE *, FIXED_REG *ps, void *pv) {
            Probe *p = static_cast<Probe *>(pv);
            // The result is ORed in, so a match counts wherever it comes in the walk and later
            // bindings can't clear it.
            p->bBound |= ps->sPReg.uType == QLU_REGTYPE_SPECIAL_REGISTER &&
                         ps->sPReg.uNumber == 26 && ps->auVRegNum[0] == p->uTemp;
        },
        &s);
    // Special value 13 has to arrive through a binding of special register 26, in the very
    // temporary that SWAPX reads.
    EXPECT_TRUE(s.bBound);
}

/* Facing as an integer is 0 where the facing register is set, else all ones. */
TEST_F(VertexIoTest, FacingAsAnIntegerIsEvaluated)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_MISC, 2, "xxxx", UF_REGFORMAT_U32)), UF_OK)
        << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    // 5 is tried besides 0 because a set register need not hold 1: any nonzero value has to count
    // as set.
    for (uint32_t uFacing : {0u, 5u}) {
        std::map<uint32_t, uint32_t> aValue;
        std::map<uint32_t, bool> abPred;
        CODEBLOCK *psBlock = psSwap->psBlock;
        // Interprets the instructions from the start of the block up to the SWAPX, so the whole
        // conversion of the operand has to lie in that block.
        for (INST *ps = GetFirstInst(psBlock); ps != psSwap; ps = GetNextInst(ps)) {
            // A temporary that no earlier instruction wrote is taken to be the facing register,
            // the one outside value this sequence reads.
            auto V = [&](uint32_t uArg) {
                const ARG &s = ps->asArg[uArg];
                return s.uType == QLU_REGTYPE_IMMEDIATE ? s.uNumber
                       : aValue.count(s.uNumber)        ? aValue[s.uNumber]
                                                        : uFacing;
            };
            // The compare is modelled as "not equal", and the conditional move then picks source 1
            // where its predicate holds and source 2 where it doesn't. With facing 5 against 0 the
            // predicate is true and the move must yield 0.
            if (ps->eOpcode == IFCOMP)
                abPred[ps->asDest[0].uNumber] = V(0) != V(1);
            else if (ps->eOpcode == IMOVC_PRED)
                aValue[ps->asDest[0].uNumber] = abPred.at(ps->asArg[0].uNumber) ? V(1) : V(2);
            else
                FAIL() << "opcode " << ps->eOpcode;
        }
        EXPECT_EQ(aValue.at(psSwap->asArg[0].uNumber), uFacing != 0 ? 0u : 0xFFFFFFFFu) << uFacing;
    }
}

/* Varying 255 has the last interpolation word of the parameters; 256 has none. */
TEST_F(PixelIoTest, VaryingsPastTheInterpolationTableAreRefused)
{
    EXPECT_EQ(ConvertRead(Src(UFREG_TYPE_VARYING, 256, "xxxx")), UF_ERR_INVALID_SRC_REG);
    EXPECT_NE(f.alloc.printed.find("Register number out of range."), std::string::npos)
        << f.alloc.printed;
}

TEST_F(PixelIoTest, TheLastVaryingIsRead)
{
    EXPECT_EQ(ConvertRead(Src(UFREG_TYPE_VARYING, 255, "wwww")), UF_OK) << f.alloc.printed;
}

/* Only a varying held in a register array is indexed: a relative index on
 * one outside every declared input range reads it directly, as a flat read
 * does. */
TEST_F(PixelIoTest, RelativeIndexOnAVaryingOutsideEveryRangeReadsItDirectly)
{
    UNIFLEX_REGISTER sSource = Src(UFREG_TYPE_VARYING, 6, "xxxx");
    sSource.eRelativeIndex = UFREG_RELATIVEINDEX_A0X;
    ASSERT_EQ(ConvertRead(sSource), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsIters = Insts(IFITERATIONP);
    ASSERT_EQ(apsIters.size(), 1u) << Dump();
    // The relative index was given on the operand, so an unused index source shows that it was
    // dropped.
    EXPECT_EQ(apsIters[0]->asArg[FITERATION_INDEX_ARG].uType, QLU_REGTYPE_UNUSEDSOURCE) << Dump();
}

TEST_F(PixelIoTest, LinkRegistersAreTheirTemporaries)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_LINK_IN, 1, "wwww")), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    // Link registers have four temporaries each, in channel order: register 1, channel W is the
    // start plus 7.
    EXPECT_EQ(psSwap->asArg[0].uNumber, psState->sShader.psPS->uPSLinkVRegStartNum + 4 * 1 + 3);
}

TEST_F(VertexIoTest, VertexInputsAreTheirBindings)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_VSINPUT, 2, "zzzz")), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    // Input bindings are listed by scalar, four to a register: register 2, channel Z is entry 10,
    // and the primary register checked below has the same number.
    const FIXED_REG *psInput = psState->apsShaderInputFixedReg[4 * 2 + 2];
    ASSERT_NE(psInput, nullptr);
    EXPECT_EQ(psInput->sPReg.uNumber, 10u);
    EXPECT_EQ(psSwap->asArg[0].uNumber, psInput->auVRegNum[0]);
}

/* Coefficient register 5 is varying component 5; channel Y is its B plane. */
TEST_F(PixelIoTest, CoefficientRegistersReadThePlaneOfTheirVaryingComponent)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_COEFFICIENT, 5, "yyyy")), UF_OK) << f.alloc.printed;
    PIXELSHADER_INPUT *psInput = nullptr;
    Do([&] { psInput = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 5); });
    std::vector<INST *> apsMoves = Insts(IMOV_MOVUNIT);
    ASSERT_EQ(apsMoves.size(), 1u);
    // The bound temporaries of an input are its A, B and C coefficients in that order, so index 1
    // is B.
    EXPECT_EQ(apsMoves[0]->asArg[0].uNumber, psInput->psFixedReg->auVRegNum[1]);
    EXPECT_EQ(Swap()->asArg[0].uNumber, apsMoves[0]->asDest[0].uNumber);
}

TEST_F(PixelIoTest, ChannelWOfACoefficientRegisterIsZero)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_COEFFICIENT, 5, "wwww")), UF_OK) << f.alloc.printed;
    // A plane has just three coefficients, so the fourth channel has none to read and becomes an
    // immediate.
    EXPECT_EQ(Swap()->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(Swap()->asArg[0].uNumber, 0u);
}

/*
 * Varyings and the values read through iterations: the interpolation word of
 * the varying register picks a flat coefficient read or an iteration, its
 * perspective division and its sample location.
 */
const uint32_t SAMPLE_INFO_REG = 49;

// One source operand, the interpolation word in force for varying 0, and the read both must
// produce. Operands that are not varyings get a word too, to show which of them take notice of it.
struct IteratedCase {
    const char *pszName;
    UNIFLEX_REGISTER sSource;
    uint16_t uInterpWord;
    // uVarying counts components and not registers: channel Z of varying 0 is component 2.
    uint32_t eInputKind, uVarying;
    uint32_t eOpcode;      /* IMOV_MOVUNIT: a flat read */
    uint32_t uCoeffOrMode; /* the coefficient read, or the iteration's mode */
};

// Adds lookups that tie a source of an emitted instruction back to the binding it comes from,
// whether that is a special register or the coefficients of an input.
class PixelReadTest : public PixelIoTest {
protected:
    /* The temporary bound to a special register of the main program. */
    uint32_t SpecialTemp(uint32_t uReg)
    {
        for (FIXED_REG *ps : FixedRegs(FIXED_REG_LOCATION_INPUT))
            if (ps->sPReg.uType == QLU_REGTYPE_SPECIAL_REGISTER && ps->sPReg.uNumber == uReg)
                return ps->auVRegNum[0];
        // QLU_UNDEF means that the program binds no such register.
        return QLU_UNDEF;
    }
    /* A program that uses temporaries 0 and 1, to host a conversion. */
    void ConvertHost()
    {
        UfProgram p;
        p.Main();
        p.Add(UFOP_SWAPX, TD(1, "x"), {TS(0, "x")});
        p.Add(UFOP_RET);
        // ASSERT_EQ leaves its function with a plain return, so this helper has to return void.
        ASSERT_EQ(Convert(p), UF_OK) << f.alloc.printed;
        // Instructions that a test adds from here on belong to no line of the host program, so the
        // position is set to the internal marker.
        psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    }

    PIXELSHADER_INPUT *Input(uint32_t eKind, uint32_t uVarying)
    {
        PIXELSHADER_INPUT *psInput = nullptr;
        Do([&] { psInput = GetPixelShaderInput(psState, eKind, uVarying); });
        return psInput;
    }
};

class IteratedInputTest : public PixelReadTest,
                          public ::testing::WithParamInterface<IteratedCase> {};

TEST_P(IteratedInputTest, ReadsTheInputAsItsInterpolationAsks)
{
    const IteratedCase &c = GetParam();
    // The word is read during conversion and so has to be in place before it.
    f.params.auOutputKind[0] = c.uInterpWord;
    ASSERT_EQ(ConvertRead(c.sSource), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    const FIXED_REG *psCoeffs = Input(c.eInputKind, c.uVarying)->psFixedReg;
    std::vector<INST *> apsReads = Insts(c.eOpcode);
    ASSERT_EQ(apsReads.size(), 1u) << Dump();
    INST *psRead = apsReads[0];
    EXPECT_EQ(psSwap->asArg[0].uNumber, psRead->asDest[0].uNumber);
    if (c.eOpcode == IMOV_MOVUNIT) {
        // A flat read is a plain move of one coefficient. For a varying that is index 2, the
        // constant C of the plane; for the primitive identity it is index 0.
        EXPECT_EQ(psRead->asArg[0].uNumber, psCoeffs->auVRegNum[c.uCoeffOrMode]);
        EXPECT_TRUE(Insts(IFITERATION).empty() && Insts(IFITERATIONP).empty()) << Dump();
        return;
    }
    EXPECT_EQ(psRead->u.psIteration->uMode, c.uCoeffOrMode);
    EXPECT_EQ(psRead->u.psIteration->uRepeat, 1u);
    /* The assembler takes a perspective iteration only with a W-cache mode. */
    if (c.eOpcode == IFITERATIONP || c.eOpcode == IFITERATION) {
        EXPECT_EQ(psRead->u.psIteration->uWord, c.eOpcode == IFITERATIONP ? 1u : 0u);
    }
    // The coefficients take consecutive sources in the order of their binding; a swap among them
    // would evaluate another plane.
    for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
        EXPECT_EQ(psRead->asArg[FITERATION_COEFF_ARG_START + uPart].uNumber,
                  psCoeffs->auVRegNum[uPart]);
    EXPECT_EQ(psRead->asArg[FITERATION_INDEX_ARG].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    // The sample information is passed in each iteration case, including those whose mode is 0.
    EXPECT_EQ(psRead->asArg[FITERATION_SAMPLE_INFO_ARG].uNumber, SpecialTemp(SAMPLE_INFO_REG));
    /* Only a perspective-correct iteration reads the W plane. */
    const FIXED_REG *psW = Input(PIXELSHADER_INPUT_KIND_POSITION_W, 0)->psFixedReg;
    for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
        const ARG &sW = psRead->asArg[FITERATION_WCOEFF_ARG_START + uPart];
        if (c.eOpcode == IFITERATIONP)
            EXPECT_EQ(sW.uNumber, psW->auVRegNum[uPart]);
        else
            EXPECT_EQ(sW.uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    }
}

// Some cases set a word that must lose. "linear centroid" also asks for the sample location, and
// centroid wins. The primitive identity stays a flat read under INTERP_SAMPLE, and the position
// depth is iterated linearly at the sample although its word is 0, which for a varying means
// perspective at the default location.
INSTANTIATE_TEST_SUITE_P(
    Cases, IteratedInputTest,
    ::testing::Values(
        IteratedCase{"flat", Src(UFREG_TYPE_VARYING, 0, "yyyy"), INTERP_FLAT,
                     PIXELSHADER_INPUT_KIND_VARYING, 1, IMOV_MOVUNIT, 2},
        IteratedCase{"perspective", Src(UFREG_TYPE_VARYING, 0, "zzzz"), 0,
                     PIXELSHADER_INPUT_KIND_VARYING, 2, IFITERATIONP, 0},
        IteratedCase{"sample", Src(UFREG_TYPE_VARYING, 0, "xxxx"), INTERP_SAMPLE,
                     PIXELSHADER_INPUT_KIND_VARYING, 0, IFITERATIONP, ITERATION_MODE_SAMPLE},
        IteratedCase{"linear centroid", Src(UFREG_TYPE_VARYING, 0, "wwww"),
                     INTERP_LINEAR | INTERP_CENTROID | INTERP_SAMPLE,
                     PIXELSHADER_INPUT_KIND_VARYING, 3, IFITERATION, ITERATION_MODE_CENTROID},
        IteratedCase{"primitive identity", Src(UFREG_TYPE_MISC, 3, "xxxx", UF_REGFORMAT_U32),
                     INTERP_SAMPLE, PIXELSHADER_INPUT_KIND_PRIMITIVE_ID, 0, IMOV_MOVUNIT, 0},
        IteratedCase{"iterated special", Src(UFREG_TYPE_MISC, 255, "xxxx"), INTERP_LINEAR,
                     PIXELSHADER_INPUT_KIND_ITERATED_SPECIAL, 0, IFITERATION, 0},
        IteratedCase{"position depth at the sample", Src(UFREG_TYPE_MISC, 15, "zzzz"), 0,
                     PIXELSHADER_INPUT_KIND_POSITION_Z, 0, IFITERATION, ITERATION_MODE_SAMPLE}),
    CaseName());

/* X and Y of the position are the centre or the sample registers: the
 * plain position takes the sample ones unless the program runs per pixel;
 * depth and stencil of the pixel are ISP reads of the covered samples. */
struct SpecialReadCase {
    const char *pszName;
    uint32_t uMisc;
    uint32_t eMSAAMode;
    const char *pszSwiz;
    // With opcode 0 the SWAPX must read the register directly; otherwise uSpecialReg is the
    // register that the ISP read takes as source 1.
    uint32_t eOpcode; /* 0: the special register itself */
    uint32_t uSpecialReg;
};

class SpecialReadTest : public PixelReadTest,
                        public ::testing::WithParamInterface<SpecialReadCase> {};

TEST_P(SpecialReadTest, ReadsItsRegisterOrTheISP)
{
    const SpecialReadCase &c = GetParam();
    // The mode decides between the centre and the sample registers during conversion, so it is set
    // first.
    f.params.eMSAAMode = c.eMSAAMode;
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_MISC, c.uMisc, c.pszSwiz)), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    if (c.eOpcode == 0) {
        EXPECT_EQ(psSwap->asArg[0].uNumber, SpecialTemp(c.uSpecialReg)) << Dump();
        return;
    }
    std::vector<INST *> apsReads = Insts(c.eOpcode);
    ASSERT_EQ(apsReads.size(), 1u) << Dump();
    EXPECT_EQ(apsReads[0]->asArg[0].uNumber, 1u);
    EXPECT_EQ(apsReads[0]->asArg[1].uNumber, SpecialTemp(c.uSpecialReg));
    // Ties the two together: the SWAPX must read what the ISP read wrote.
    EXPECT_EQ(psSwap->asArg[0].uNumber, apsReads[0]->asDest[0].uNumber);
}

const uint32_t MSAA_SAMPLE_RATE = 2;

// Special value 0 follows the mode: register 27 for X per pixel, 30 for Y per sample. Values 14
// and 15 are fixed to the centre and to the sample, so each runs under the mode that would send
// value 0 the other way.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialReadTest,
    ::testing::Values(
        SpecialReadCase{"position x per pixel", 0, QLU_MSAA_MODE_PIXEL, "xxxx", 0, 27},
        SpecialReadCase{"position y per sample", 0, MSAA_SAMPLE_RATE, "yyyy", 0, 30},
        SpecialReadCase{"centre x", 14, MSAA_SAMPLE_RATE, "xxxx", 0, 27},
        SpecialReadCase{"sample y", 15, QLU_MSAA_MODE_PIXEL, "yyyy", 0, 30},
        SpecialReadCase{"depth", 17, QLU_MSAA_MODE_PIXEL, "xxxx", IISP_READ_DEPTH, SAMPLE_INFO_REG},
        SpecialReadCase{"stencil", 18, QLU_MSAA_MODE_PIXEL, "xxxx", IISP_READ_STENCIL,
                        SAMPLE_INFO_REG}),
    CaseName());

/*
 * A varying evaluated away from the pixel centre, evaluated on values: the
 * emitted arithmetic runs over given coefficients, centre and offsets, and
 * the destination must hold the plane at the moved position (divided by the
 * W plane there unless the varying is linear).
 */
struct EvalCase {
    // The operand sOffset is given as the program writes it, while fDX and fDY are the move it
    // must amount to after swizzle, table lookup or unpacking.
    const char *pszName;
    uint32_t eOpcode;
    uint16_t uInterpWord;
    UNIFLEX_REGISTER sOffset;
    float fDX, fDY; /* the offset the position must move by */
};

// The two offsets differ in size and sign, so exchanging X and Y changes the result.
const float EVAL_SAMPLE_DX = -0.25f, EVAL_SAMPLE_DY = 0.375f;
const uint32_t EVAL_SAMPLE = 3;
/* -1 and +7 sixteenths. */
const uint32_t EVAL_SNAPPED_X = 0xABCDEF0Fu, EVAL_SNAPPED_Y = 0x12345677u;

// Interprets the emitted instructions with floats as the register contents. Integer operations go
// through the bit patterns, so one map serves both kinds of value.
class EvalVaryingTest : public PixelReadTest, public ::testing::WithParamInterface<EvalCase> {
protected:
    // Copying the bytes keeps the bit pattern, where a cast would convert the value.
    static float Bits(uint32_t u)
    {
        float f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    }
    static uint32_t Word32(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    }

    /* Runs the block; temporaries without a value read as NaN. */
    void Run(CODEBLOCK *psBlock, std::map<uint32_t, float> &aValue)
    {
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            auto V = [&](uint32_t uArg) {
                const ARG &sArg = ps->asArg[uArg];
                if (sArg.uType == QLU_REGTYPE_IMMEDIATE)
                    return Bits(sArg.uNumber);
                // NaN passes through the arithmetic to the destination, so code that depends on a
                // temporary nobody supplied fails the final comparison.
                return aValue.count(sArg.uNumber) != 0 ? aValue[sArg.uNumber] : NAN;
            };
            auto Word = [&](uint32_t uArg) { return Word32(V(uArg)); };
            float &fOut = aValue[ps->asDest[0].uNumber];
            switch (ps->eOpcode) {
            case IFADD:
                fOut = V(0) + V(1);
                break;
            case IFMAD:
                fOut = V(0) * V(1) + V(2);
                break;
            case IFMUL:
                fOut = V(0) * V(1);
                break;
            case IFRCP:
                fOut = 1.0f / V(0);
                break;
            case IMOV:
            case IMOV_MOVUNIT:
                fOut = V(0);
                break;
            case ISHL:
                fOut = Bits(Word(0) << Word(1));
                break;
            case IASR:
                // The shift is done on a signed value so that the sign bit fills in from the left,
                // which is what turns a 4-bit field of F into -1.
                fOut = Bits((uint32_t)((int32_t)Word(0) >> Word(1)));
                break;
            case IUNPCK:
                // The only unpack accepted is the one from a signed word, which turns the extended
                // field into a float.
                EXPECT_EQ(ps->u.psUnpck->eSrcFormat, (uint32_t)UF_PCK_FORMAT_S32);
                fOut = (float)(int32_t)Word(0);
                break;
            case ILOADCONST: {
                /* Two words a sample: X, then Y. */
                EXPECT_EQ(ps->asArg[0].uNumber, UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS);
                EXPECT_EQ(ps->asArg[2].uNumber, 0u);
                // Sample 3 has its X in word 3 * 2 = 6 and its Y in word 7, so the quotient by 2
                // names the sample and the remainder the axis.
                uint32_t uWord = ps->asArg[1].uNumber;
                EXPECT_EQ(uWord / 2, EVAL_SAMPLE);
                fOut = uWord % 2 == 0 ? EVAL_SAMPLE_DX : EVAL_SAMPLE_DY;
                break;
            }
            default:
                // An opcode without a rule here is reported instead of being skipped with a stale
                // result.
                ADD_FAILURE() << "opcode " << ps->eOpcode;
            }
        }
    }
};

TEST_P(EvalVaryingTest, EvaluatesThePlaneAtTheMovedPosition)
{
    const EvalCase &c = GetParam();
    f.params.auOutputKind[0] = c.uInterpWord;
    // The host program supplies the temporaries and input bindings that the conversion under test
    // refers to; its own code is not evaluated.
    ConvertHost();

    UNIFLEX_INPUT_INST sInst{};
    sInst.eOpCode = (UFOP)c.eOpcode;
    sInst.sDest = TD(0, "x");
    sInst.asSrc[0] = Src(UFREG_TYPE_VARYING, 0, "yyyy");
    sInst.asSrc[1] = c.sOffset;
    INPUT_CONV_CONTEXT sCtx{};
    Do([&] {
        sCtx.psFunc = psState->psMainFirstFragment;
        // A new block receives nothing but the code of this one instruction, so it can be run on
        // its own.
        sCtx.psBlock = AllocateBlock(psState, &sCtx.psFunc->sCfg);
        ConvertEvalVarying(psState, &sCtx, &sInst);
    });
    const float fCX = 10.5f, fCY = 20.5f, fA = 0.5f, fB = -2.0f, fC = 3.0f, fWA = 0.125f,
                fWB = 0.25f, fWC = 1.5f, fOffX = 0.0625f, fOffY = -0.4375f;
    std::map<uint32_t, float> aValue;
    // The position before the move comes from special registers 33 and 35.
    aValue[SpecialTemp(33)] = fCX;
    aValue[SpecialTemp(35)] = fCY;
    /* A snapped offset is two 4-bit fields below unrelated bits. */
    bool bSnapped = c.eOpcode == UFOP_EVALVARYING_SNAPPED;
    // The offset operand is Uniflex temporary 1, hence 4 * 1 plus the channel; temporary 0 is the
    // destination. For the snapped form only the low four bits count: the F of 0xABCDEF0F is -1
    // and the 7 of 0x12345677 is 7, each to be divided by 16.
    aValue[psState->uFirstInputTemp + 4 * 1 + 0] = bSnapped ? Bits(EVAL_SNAPPED_X) : fOffX;
    aValue[psState->uFirstInputTemp + 4 * 1 + 1] = bSnapped ? Bits(EVAL_SNAPPED_Y) : fOffY;
    const FIXED_REG *psVarying = Input(PIXELSHADER_INPUT_KIND_VARYING, 1)->psFixedReg;
    const FIXED_REG *psW = Input(PIXELSHADER_INPUT_KIND_POSITION_W, 0)->psFixedReg;
    const float afCoeff[3] = {fA, fB, fC}, afW[3] = {fWA, fWB, fWC};
    for (uint32_t uPart = 0; uPart < 3; uPart++) {
        aValue[psVarying->auVRegNum[uPart]] = afCoeff[uPart];
        aValue[psW->auVRegNum[uPart]] = afW[uPart];
    }
    Run(sCtx.psBlock, aValue);

    // For "at offset, perspective" the position is (10.5625, 20.0625). The plane gives 5.28125 -
    // 40.125 + 3 = -31.84375, W gives 1.3203125 + 5.015625 + 1.5 = 7.8359375, and the quotient is
    // about -4.064.
    float fX = fCX + c.fDX, fY = fCY + c.fDY;
    float fExpected = fA * fX + fB * fY + fC;
    // Flat is tested first: its word has no linear bit, yet the constant must not be divided by W.
    if ((c.uInterpWord & INTERP_FLAT) != 0)
        fExpected = fC;
    else if ((c.uInterpWord & INTERP_LINEAR) == 0)
        fExpected /= fWA * fX + fWB * fY + fWC;
    // The comparison allows a few units in the last place, because multiplying by a reciprocal can
    // round differently from the division above.
    EXPECT_FLOAT_EQ(aValue[psState->uFirstInputTemp + 0], fExpected) << Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvalVaryingTest,
    ::testing::Values(EvalCase{"at offset, perspective", UFOP_EVALVARYING_ATOFFSET, 0,
                               TS(1, "xyzw"), 0.0625f, -0.4375f},
                      EvalCase{"at offset, swizzled", UFOP_EVALVARYING_ATOFFSET, INTERP_LINEAR,
                               TS(1, "yxzw"), -0.4375f, 0.0625f},
                      EvalCase{"at sample, linear", UFOP_EVALVARYING_SAMPLE, INTERP_LINEAR,
                               Imm(EVAL_SAMPLE), EVAL_SAMPLE_DX, EVAL_SAMPLE_DY},
                      EvalCase{"snapped, perspective", UFOP_EVALVARYING_SNAPPED, 0,
                               TS(1, "xyzw", UF_REGFORMAT_I32), -1.0f / 16, 7.0f / 16},
                      EvalCase{"flat", UFOP_EVALVARYING_ATOFFSET, INTERP_FLAT, TS(1, "xyzw"), 0,
                               0}),
    CaseName());

/* At the centroid the varying is an iteration with the centroid location. */
TEST_F(PixelReadTest, CentroidEvaluationIteratesAtTheCentroid)
{
    ConvertHost();
    UNIFLEX_INPUT_INST sInst{};
    sInst.eOpCode = UFOP_EVALVARYING_CENTROID;
    sInst.sDest = TD(0, "xy");
    // With this swizzle the written channels x and y take components 2 and 3, so code that
    // mistakes the destination channel for the source channel is caught.
    sInst.asSrc[0] = Src(UFREG_TYPE_VARYING, 0, "zwzw");
    INPUT_CONV_CONTEXT sCtx{};
    Do([&] {
        sCtx.psFunc = psState->psMainFirstFragment;
        sCtx.psBlock = AllocateBlock(psState, &sCtx.psFunc->sCfg);
        ConvertEvalVaryingCentroid(psState, &sCtx, &sInst);
    });
    std::vector<INST *> apsIters;
    for (INST *ps = GetFirstInst(sCtx.psBlock); ps != nullptr; ps = GetNextInst(ps))
        if (ps->eOpcode == IFITERATIONP)
            apsIters.push_back(ps);
    // One iteration is emitted for each written channel.
    ASSERT_EQ(apsIters.size(), 2u) << Dump();
    for (uint32_t uChan = 0; uChan < 2; uChan++) {
        EXPECT_EQ(apsIters[uChan]->u.psIteration->uMode, ITERATION_MODE_CENTROID);
        EXPECT_EQ(apsIters[uChan]->asArg[FITERATION_COEFF_ARG_START].uNumber,
                  Input(PIXELSHADER_INPUT_KIND_VARYING, 2 + uChan)->psFixedReg->auVRegNum[0]);
        // Each iteration writes a temporary of its own, and the move right behind it carries the
        // value to the channel of the destination register.
        INST *psMove = GetNextInst(apsIters[uChan]);
        ASSERT_NE(psMove, nullptr);
        EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV);
        EXPECT_EQ(psMove->asDest[0].uNumber, psState->uFirstInputTemp + uChan);
    }
}

} // namespace
