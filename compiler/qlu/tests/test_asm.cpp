/*
 * Instruction assembly: the operand conversions every emitter shares, as
 * tables of operands and the hardware fields they give, and the checks that
 * refuse what register allocation should have replaced.
 */
#include "backend/asm.h"
#include "inst_fixture.h"

namespace {

class AsmTest : public InstTest {
protected:
    void TearDown() override
    {
        FreeAll();
        InstTest::TearDown();
    }
};

TEST_F(AsmTest, RegisterTypesMapToTheirBanks)
{
    const struct {
        uint32_t uType;
        uint32_t eBank;
    } asCases[] = {
        {QLU_REGTYPE_VERTEX_INPUT, ISA_REGISTER_BANK_VTXIN},
        {QLU_REGTYPE_COEFFICIENT, ISA_REGISTER_BANK_COEFF},
        {QLU_REGTYPE_SHARED, ISA_REGISTER_BANK_SHARED},
        {QLU_REGTYPE_PIXEL_OUTPUT, ISA_REGISTER_BANK_PIXOUT},
        {QLU_REGTYPE_SPECIAL_CONSTANT, ISA_REGISTER_BANK_SPECIAL_CONST},
        {QLU_REGTYPE_SPECIAL_REGISTER, ISA_REGISTER_BANK_SPECIAL_REG},
        {QLU_REGTYPE_INTERNAL, ISA_REGISTER_BANK_INTERNAL},
        {QLU_REGTYPE_SLOT, ISA_REGISTER_BANK_SLOT},
        {QLU_REGTYPE_HWTEMP, ISA_REGISTER_BANK_TEMP},
        {QLU_REGTYPE_LOCAL_MEM, ISA_REGISTER_BANK_LOCALMEM},
        {QLU_REGTYPE_IMMEDIATE, ISA_REGISTER_BANK_IMM},
        {QLU_REGTYPE_EMC, ISA_REGISTER_BANK_EMC},
    };
    for (const auto &sCase : asCases) {
        ISA_REGISTER sReg{};
        Do([&] { EncodeIsaRegister(psState, sCase.uType, 0x1234, &sReg); });
        EXPECT_EQ(sReg.eBank, sCase.eBank) << "type " << sCase.uType;
        EXPECT_EQ(sReg.uOffset, 0x1234u) << "type " << sCase.uType;
    }
    for (uint32_t uType :
         {QLU_REGTYPE_TEMP, QLU_REGTYPE_PREDICATE, QLU_REGTYPE_HWPREDICATE, QLU_REGTYPE_REGARRAY,
          QLU_REGTYPE_UNUSEDSOURCE, QLU_REGTYPE_UNUSEDDEST}) {
        ISA_REGISTER sReg{};
        ExpectInternalError([&] { EncodeIsaRegister(psState, uType, 1, &sReg); }, "bHasBank");
    }
}

TEST_F(AsmTest, CoefficientsAddressSetsOfThree)
{
    ISA_REGISTER sReg{};
    Do([&] { EncodeCoeffSet(psState, QLU_REGTYPE_COEFFICIENT, 9, &sReg); });
    EXPECT_EQ(sReg.eBank, (uint32_t)ISA_REGISTER_BANK_COEFF);
    EXPECT_EQ(sReg.uOffset, 3u);
    ExpectInternalError([&] { EncodeCoeffSet(psState, QLU_REGTYPE_COEFFICIENT, 10, &sReg); },
                        "(uNumber % KVT_QLU_COEFFICIENT_SET_SIZE) == 0");
    ExpectInternalError([&] { EncodeCoeffSet(psState, QLU_REGTYPE_SHARED, 9, &sReg); },
                        "uType == QLU_REGTYPE_COEFFICIENT");

    ARG sCoeff{};
    sCoeff.uType = QLU_REGTYPE_COEFFICIENT;
    sCoeff.uNumber = 10;
    uint32_t uElem = 7;
    Do([&] { EncodeRegisterOrCoeffElem(psState, &sCoeff, &uElem, &sReg); });
    EXPECT_EQ(sReg.eBank, (uint32_t)ISA_REGISTER_BANK_COEFF);
    EXPECT_EQ(sReg.uOffset, 3u);
    EXPECT_EQ(uElem, 1u);
    /* Any other register keeps the element field as it was. */
    ARG sShared{};
    sShared.uType = QLU_REGTYPE_SHARED;
    sShared.uNumber = 5;
    Do([&] { EncodeRegisterOrCoeffElem(psState, &sShared, &uElem, &sReg); });
    EXPECT_EQ(sReg.eBank, (uint32_t)ISA_REGISTER_BANK_SHARED);
    EXPECT_EQ(sReg.uOffset, 5u);
    EXPECT_EQ(uElem, 1u);
}

TEST_F(AsmTest, ExecutionConditionFollowsThePredicate)
{
    const struct {
        const char *pszName;
        bool bAlways;
        uint32_t uPredType;
        uint32_t uPredNum;
        bool bNegate;
        uint32_t eExpected; /* or a check's text */
        const char *pszCheck;
    } asCases[] = {
        {"always", true, QLU_REGTYPE_DUMMY, 0, false, ISA_EXEC_COND_ALWAYS, nullptr},
        {"unpredicated", false, QLU_REGTYPE_DUMMY, 0, false, ISA_EXEC_COND_UNPREDICATED, nullptr},
        {"p0 false", false, QLU_REGTYPE_HWPREDICATE, 0, true, ISA_EXEC_COND_PRED0_FALSE, nullptr},
        {"p0 true", false, QLU_REGTYPE_HWPREDICATE, 0, false, ISA_EXEC_COND_PRED0_TRUE, nullptr},
        {"p1", false, QLU_REGTYPE_HWPREDICATE, 1, false, 0, "psIn->sPredSrc.uNumber == 0"},
        {"virtual predicate", false, QLU_REGTYPE_PREDICATE, 0, false, 0,
         "psIn->sPredSrc.uType == QLU_REGTYPE_HWPREDICATE"},
        {"always but predicated", true, QLU_REGTYPE_HWPREDICATE, 0, false, 0,
         "NoPredicate(psState, psIn)"},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        INST *psInst = NewInst(IMOV);
        psInst->sPredSrc.uType = sCase.uPredType;
        psInst->sPredSrc.uNumber = sCase.uPredNum;
        SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, sCase.bAlways);
        SetBit(psInst->auFlag, INST_PRED_NEG, sCase.bNegate);
        uint32_t eCond = 99;
        if (sCase.pszCheck != nullptr) {
            ExpectInternalError([&] { EncodeExecCond(psState, psInst, &eCond); }, sCase.pszCheck);
        } else {
            Do([&] { EncodeExecCond(psState, psInst, &eCond); });
            EXPECT_EQ(eCond, sCase.eExpected);
        }
        psInst->sPredSrc.uType = QLU_REGTYPE_DUMMY;
    }
}

TEST_F(AsmTest, SelectMovesTakeTheirConditionFromArgumentOne)
{
    INST *psInst = NewInst(IBROADCAST);
    psInst->asArg[1].uType = QLU_REGTYPE_HWPREDICATE;
    psInst->asArg[1].uNumber = 0;
    uint32_t eCond = 99;
    Do([&] { EncodeSelectExecCond(psState, psInst, &eCond); });
    EXPECT_EQ(eCond, (uint32_t)ISA_EXEC_COND_PRED0_TRUE);
    SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, true);
    ExpectInternalError([&] { EncodeSelectExecCond(psState, psInst, &eCond); },
                        "GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE) == 0");
    SetBit(psInst->auFlag, INST_ALWAYS_EXECUTE, false);
    psInst->asArg[1].uNumber = 1;
    ExpectInternalError([&] { EncodeSelectExecCond(psState, psInst, &eCond); },
                        "psIn->asArg[1].uNumber == 0");
    psInst->asArg[1].uType = QLU_REGTYPE_DUMMY;

    /* Every other opcode takes its own predicate. */
    INST *psMove = NewInst(IMOV);
    Do([&] { EncodeSelectExecCond(psState, psMove, &eCond); });
    EXPECT_EQ(eCond, (uint32_t)ISA_EXEC_COND_UNPREDICATED);
}

TEST_F(AsmTest, NoLiveBytesFromAByteIndex)
{
    ARG sT = Temp(), sU = Temp();
    /* A main-program output reads bytes 0 and 1 of T and byte 2 of U. */
    TwoRegBinding sOut(USE_TYPE_FIXEDREG, PROGRAM_MAIN, 1, sT.uNumber, sU.uNumber);
    sOut.auValidBytes[0] = 0x43;
    Do([&] {
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefAddFixedRegUse(psState, &sOut.sFixedReg, 1);
    });
    ARG sImm{};
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    const struct {
        const ARG *psArg;
        uint32_t uByte;
        bool bExpected;
    } asCases[] = {
        {&sT, 2, true}, {&sT, 1, false}, {&sU, 2, false},   {&sU, 3, true},
        {&sU, 4, true}, {&sU, 40, true}, {&sImm, 2, false}, /* no chain */
    };
    for (const auto &sCase : asCases) {
        bool bResult = !sCase.bExpected;
        Do([&] { bResult = RegisterHasNoLiveBytesFrom(psState, sCase.psArg, sCase.uByte); });
        EXPECT_EQ(bResult, sCase.bExpected)
            << "register " << sCase.psArg->uNumber << " from byte " << sCase.uByte;
    }
    Do([&] {
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 0);
        UseDefDropFixedRegUse(psState, &sOut.sFixedReg, 1);
    });
}

} // namespace
