/*
 * Pixel-shader inputs: their creation with coefficient bindings, the
 * dropping of inputs nothing reads, the coefficient assignment of a program
 * without inputs, and the remapping of a register's accesses into an array.
 */
#include <string>

#include "frontend/icvt.h"
#include "inst_fixture.h"
#include "ir/fixedreg.h"
#include "opt/optpasses.h"
#include "usedef.h"

namespace {

class PixelInputTest : public InstTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_PIXEL; }
};

TEST_F(PixelInputTest, InputsAreCreatedOnceWithThreeConsecutiveTemporaries)
{
    PIXELSHADER_INPUT *psFirst = nullptr, *psAgain = nullptr, *psOther = nullptr;
    Do([&] {
        psFirst = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 5);
        psOther = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 6);
        psAgain = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 5);
    });
    EXPECT_EQ(psAgain, psFirst);
    EXPECT_NE(psOther, psFirst);
    EXPECT_EQ(psState->sShader.psPS->uNrPixelShaderInputs, 2u);
    const FIXED_REG *psFixedReg = psFirst->psFixedReg;
    EXPECT_EQ(psFixedReg->sPReg.uType, (uint32_t)QLU_REGTYPE_COEFFICIENT);
    EXPECT_EQ(psFixedReg->sPReg.uNumber, QLU_UNDEF);
    ASSERT_EQ(psFixedReg->uConsecutiveRegsCount, COEFFICIENT_SET_SIZE);
    for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
        EXPECT_EQ(psFixedReg->auVRegNum[uReg], psFixedReg->auVRegNum[0] + uReg);
        USEDEF_CHAIN *psChain =
            UseDefGetChain(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
        ASSERT_NE(psChain, nullptr);
        const USEDEF *psRecord = UseDefChainFirst(psChain);
        ASSERT_NE(psRecord, nullptr);
        EXPECT_EQ(psRecord->eType, (uint32_t)DEF_TYPE_FIXEDREG);
        EXPECT_EQ(psRecord->u.psFixedReg, psFixedReg);
    }
    EXPECT_EQ(psFirst->uCoeffSetIdx, QLU_UNDEF);
    EXPECT_EQ(psFirst->uNumSets, 1u);
}

TEST_F(PixelInputTest, PointSpritesAreOneArrayOfFourSets)
{
    PIXELSHADER_INPUT *psSprite = nullptr, *psSprite3 = nullptr;
    Do([&] {
        psSprite = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 2);
        psSprite3 = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 3);
    });
    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    ASSERT_EQ(psPS->uTCArrayCount, 1u);
    const PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[0];
    EXPECT_EQ(psTCArray->uArrayLengthInCoeffSets, POINT_SPRITE_SET_COUNT);
    EXPECT_EQ(psTCArray->apsArrayElements[2], psSprite);
    EXPECT_EQ(psTCArray->apsArrayElements[3], psSprite3);
    EXPECT_EQ(psPS->uNrPixelShaderInputs, 4u);
    uint32_t uBase = psState->apsVecArrayReg[psTCArray->uRegArrayIdx]->uBaseReg;
    EXPECT_EQ(psSprite->psFixedReg->uRegArrayIdx, psTCArray->uRegArrayIdx);
    EXPECT_EQ(psSprite->psFixedReg->uRegArrayOffset, 2 * COEFFICIENT_SET_SIZE);
    EXPECT_EQ(psSprite->psFixedReg->auVRegNum[0], uBase + 2 * COEFFICIENT_SET_SIZE);
    EXPECT_NE(psSprite->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY, 0u);
}

TEST_F(PixelInputTest, InputsNothingReadsAreDropped)
{
    Do([&] {
        GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 0);
        GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, 1);
        CompactPixelShaderInputs(psState);
    });
    EXPECT_EQ(psState->sShader.psPS->uNrPixelShaderInputs, 0u);
    EXPECT_EQ(psState->sShader.psPS->psFirstInput, nullptr);
}

TEST_F(PixelInputTest, AProgramWithoutInputsGetsAnEmptyCoefficientArray)
{
    uint32_t uArraysBefore = psState->uNumVecArrayRegs;
    Do([&] { AssignCoefficientRegisters(psState); });
    EXPECT_EQ(psState->sShader.psPS->uCoeffRegs, 0u);
    ASSERT_EQ(psState->uNumVecArrayRegs, uArraysBefore + 1);
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArraysBefore];
    EXPECT_EQ(psArray->uRegType, (uint32_t)QLU_REGTYPE_COEFFICIENT);
    EXPECT_EQ(psArray->uNumRegs, 0u);
    EXPECT_NE(psState->uFlags & QLU_FLAGS_COEFFICIENTS_ASSIGNED, 0u);
}

TEST_F(PixelInputTest, RemappedRegisterIsReadAndWrittenAsTheArrayElement)
{
    ARG sT = Temp(), sOther = Temp();
    INST *psDef = NewInst(IMOV);
    INST *psUse = NewInst(IMOV);
    uint32_t uArray = 0;
    Do([&] {
        SetDestFromArg(psState, psDef, 0, &sT);
        SetSrcFromArg(psState, psDef, 0, &sOther);
        SetDestFromArg(psState, psUse, 0, &sOther);
        SetSrcFromArg(psState, psUse, 0, &sT);
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_COEFFICIENT, 12);
        RemapChainToRegArray(psState, UseDefGetChain(psState, QLU_REGTYPE_TEMP, sT.uNumber), uArray,
                             7);
    });
    for (const ARG *psArg : {&psDef->asDest[0], &psUse->asArg[0]}) {
        EXPECT_EQ(psArg->uType, (uint32_t)QLU_REGTYPE_REGARRAY);
        EXPECT_EQ(psArg->uNumber, uArray);
        EXPECT_EQ(psArg->uArrayOffset, 7u);
    }
    /* The other register is untouched. */
    EXPECT_EQ(psUse->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    Do([&] { RemapChainToRegArray(psState, nullptr, uArray, 0); });
}

} // namespace
