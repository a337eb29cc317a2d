/*
 * Stage-interface operand kinds: special input values, link registers and
 * vertex inputs, through small Uniflex programs.
 */
#include <map>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "ir/fixedreg.h"

using namespace uf;

namespace {

template <uint32_t SHADER_TYPE> class ShaderIoTest : public ConvertTest<SHADER_TYPE> {
protected:
    /* A program that reads one source through SWAPX into r0.x. */
    UF_ERR ConvertRead(UNIFLEX_REGISTER sSource)
    {
        UfProgram p;
        p.Main();
        p.Add(UFOP_SWAPX, TD(0, "x"), {sSource});
        p.Add(UFOP_RET);
        return this->Convert(p);
    }

    /* The SWAPX, as converted. */
    INST *Swap()
    {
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
    struct Probe {
        uint32_t uTemp;
        bool bBound;
    } s = {psSwap->asArg[0].uNumber, false};
    ForAllFixedRegs(
        psState,
        [](COMPILER_STATE *, FIXED_REG *ps, void *pv) {
            Probe *p = static_cast<Probe *>(pv);
            p->bBound |= ps->sPReg.uType == QLU_REGTYPE_SPECIAL_REGISTER &&
                         ps->sPReg.uNumber == 26 && ps->auVRegNum[0] == p->uTemp;
        },
        &s);
    EXPECT_TRUE(s.bBound);
}

/* Facing as an integer is 0 where the facing register is set, else all ones. */
TEST_F(VertexIoTest, FacingAsAnIntegerIsEvaluated)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_MISC, 2, "xxxx", UF_REGFORMAT_U32)), UF_OK)
        << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    for (uint32_t uFacing : {0u, 5u}) {
        std::map<uint32_t, uint32_t> aValue;
        std::map<uint32_t, bool> abPred;
        CODEBLOCK *psBlock = psSwap->psBlock;
        for (INST *ps = GetFirstInst(psBlock); ps != psSwap; ps = GetNextInst(ps)) {
            auto V = [&](uint32_t uArg) {
                const ARG &s = ps->asArg[uArg];
                return s.uType == QLU_REGTYPE_IMMEDIATE ? s.uNumber
                       : aValue.count(s.uNumber)        ? aValue[s.uNumber]
                                                        : uFacing;
            };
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

TEST_F(PixelIoTest, LinkRegistersAreTheirTemporaries)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_LINK_IN, 1, "wwww")), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
    EXPECT_EQ(psSwap->asArg[0].uNumber, psState->sShader.psPS->uPSLinkVRegStartNum + 4 * 1 + 3);
}

TEST_F(VertexIoTest, VertexInputsAreTheirBindings)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_VSINPUT, 2, "zzzz")), UF_OK) << f.alloc.printed;
    INST *psSwap = Swap();
    ASSERT_NE(psSwap, nullptr);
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
    EXPECT_EQ(apsMoves[0]->asArg[0].uNumber, psInput->psFixedReg->auVRegNum[1]);
    EXPECT_EQ(Swap()->asArg[0].uNumber, apsMoves[0]->asDest[0].uNumber);
}

TEST_F(PixelIoTest, ChannelWOfACoefficientRegisterIsZero)
{
    ASSERT_EQ(ConvertRead(Src(UFREG_TYPE_COEFFICIENT, 5, "wwww")), UF_OK) << f.alloc.printed;
    EXPECT_EQ(Swap()->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(Swap()->asArg[0].uNumber, 0u);
}

} // namespace
