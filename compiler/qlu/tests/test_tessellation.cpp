/*
 * Tessellation state: where the factors live, and the domain location a
 * domain program computes at its start, evaluated on input values.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "inst_srcmod.h"
#include "ir/fixedreg.h"
#include "uniflex_builder.h"

using namespace uf;

namespace {

UNIFLEX_TESS_DESC Desc(uint32_t eDomain)
{
    UNIFLEX_TESS_DESC s{};
    s.eDomain = eDomain;
    for (uint32_t u = 0; u < 4; u++)
        s.auOuterFactorLocation[u] = 4 + u; /* o1.xyzw */
    s.auInnerFactorLocation[0] = 8;
    s.auInnerFactorLocation[1] = 9; /* o2.xy */
    return s;
}

class HullTessTest : public InstTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_HULL; }
};

TEST_F(HullTessTest, FactorsAreFoundByTheirComponentLocation)
{
    UNIFLEX_TESS_DESC sDesc = Desc(UNIFLEX_TESS_DOMAIN_QUAD);
    f.params.psTessDesc = &sDesc;
    Do([&] { InitTessState(psState); });
    const TESS_STATE *psTess = psState->sShader.psTess;
    uint32_t uFirst = psTess->auTessFactorTemp[0];
    ASSERT_NE(uFirst, QLU_UNDEF);
    const struct {
        uint32_t uReg, uChan, uExpected;
    } asCases[] = {{1, 0, uFirst},
                   {1, 3, uFirst + 3},
                   {2, 1, uFirst + 5},
                   {2, 2, QLU_UNDEF},
                   {0, 0, QLU_UNDEF}};
    for (const auto &c : asCases) {
        uint32_t uTemp = 0;
        Do([&] { uTemp = FindTessFactorTemp(psState, c.uReg, c.uChan); });
        EXPECT_EQ(uTemp, c.uExpected) << c.uReg << "." << c.uChan;
    }
    /* A factor read converts to a move from its temporary. */
    UNIFLEX_REGISTER sInner1 = Src(UFREG_TYPE_OUTPUT, 2, "yyyy");
    ARG sArg;
    Do([&] {
        FUNC *psFunc = AllocFunction(psState, "TEST");
        CODEBLOCK *psBlock = AllocateBlock(psState, &psFunc->sCfg);
        psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
        AccessTessFactorTemp(psState, psBlock, &sArg, &sInner1, 1, true);
        INST *psMove = GetLastInst(psBlock);
        EXPECT_EQ(psMove->eOpcode, IFMOV);
        EXPECT_EQ(psMove->asArg[0].uNumber, uFirst + 5);
        EXPECT_EQ(psMove->asDest[0].uNumber, sArg.uNumber);
    });
}

TEST_F(HullTessTest, FactorsInPatchMemoryHaveNoTemporaries)
{
    UNIFLEX_TESS_DESC sDesc = Desc(UNIFLEX_TESS_DOMAIN_TRIANGLE);
    f.params.psTessDesc = &sDesc;
    psState->uFlags |= QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY;
    uint32_t uTemp = 0;
    Do([&] {
        InitTessState(psState);
        uTemp = FindTessFactorTemp(psState, 1, 0);
    });
    EXPECT_EQ(uTemp, QLU_UNDEF);
}

class DomainTessTest : public InstTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_DOMAIN; }
};

/* u and v come from the domain inputs; w is 1 - u - v for triangles, else 0. */
TEST_P(DomainTessTest, DomainLocationIsComputedAtTheStart)
{
    UNIFLEX_TESS_DESC sDesc = Desc(GetParam());
    f.params.psTessDesc = &sDesc;
    psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    psState->uTotalLines = QLU_UNDEF;
    UfProgram p;
    p.Main();
    p.Add(UFOP_RET);
    ASSERT_EQ(f.Run([&] { ConvertUniflexProgram(p.First(), psState); }), UF_OK) << f.alloc.printed;
    const TESS_STATE *psTess = psState->sShader.psVS->psTess;
    EXPECT_NE(psState->uFlags & QLU_FLAGS_TESS_FACTORS_IN_PATCH_MEMORY, 0u);
    std::map<uint32_t, float> aValue;
    const float fU = 0.25f, fV = 0.5f;
    aValue[psTess->apsDomainLocationInput[0]->auVRegNum[0]] = fU;
    aValue[psTess->apsDomainLocationInput[1]->auVRegNum[0]] = fV;
    CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
    for (INST *ps = GetFirstInst(psEntry); ps != nullptr; ps = GetNextInst(ps)) {
        auto V = [&](uint32_t uArg) {
            const ARG &s = ps->asArg[uArg];
            float fValue;
            if (s.uType == QLU_REGTYPE_IMMEDIATE)
                std::memcpy(&fValue, &s.uNumber, sizeof(fValue));
            else
                fValue = aValue.count(s.uNumber) != 0 ? aValue[s.uNumber] : NAN;
            SOURCE_MODIFIER *psMod =
                ps->eOpcode == IFADD ? GetSourceModifier(psState, ps, uArg) : nullptr;
            return psMod != nullptr && psMod->bNegate ? -fValue : fValue;
        };
        if (ps->eOpcode == IMOV)
            aValue[ps->asDest[0].uNumber] = V(0);
        else if (ps->eOpcode == IFADD)
            aValue[ps->asDest[0].uNumber] = V(0) + V(1);
    }
    EXPECT_FLOAT_EQ(aValue[psTess->auDomainLocationTemp[0]], fU);
    EXPECT_FLOAT_EQ(aValue[psTess->auDomainLocationTemp[1]], fV);
    EXPECT_FLOAT_EQ(aValue[psTess->auDomainLocationTemp[2]],
                    GetParam() == UNIFLEX_TESS_DOMAIN_TRIANGLE ? 1.0f - fU - fV : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Domains, DomainTessTest,
                         ::testing::Values(UNIFLEX_TESS_DOMAIN_TRIANGLE, UNIFLEX_TESS_DOMAIN_QUAD,
                                           UNIFLEX_TESS_DOMAIN_ISOLINE));

} // namespace
