/*
 * Constant-calculation marking: the result budget, and which instructions
 * the secondary program could compute.
 */
#include "compiler_state.h"
#include "ir_fixture.h"
#include "opt/constcalc.h"
#include "opt/optpasses.h"

namespace {

// Checks how large a result budget the constant-calculation record starts with, and which
// instructions get the secondary-result flag while that budget lasts. InitConstCalcStateRecord
// fills the record and registers it in psState, so a record must be torn down before another can
// be set up. The budget lives in the record, the marks on the instructions themselves, and
// tear-down clears the marks.
class ConstCalcTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        // The budget these give is 40 - 10 = 30, below the shared register limit of 100, so by
        // default the in-register limit decides.
        psState->sConstCalcProg.uInRegisterConstantLimit = 40;
        psState->sConstCalcProg.uConstSharedRegCount = 10;
        psState->sConstCalcProg.uSharedRegisterLimit = 100;
    }

    INST *Op(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
        });
        return psInst;
    }
    static bool Marked(const INST *psInst) { return GetBit(psInst->auFlag, INST_SECONDARY_RESULT); }
};

TEST_F(ConstCalcTest, TheBudgetIsWhatTheSharedRegistersLeave)
{
    CONST_CALC_STATE sCState{};
    Do([&] { InitConstCalcStateRecord(psState, &sCState); });
    EXPECT_EQ(sCState.uResultRegisterLimit, 30u);
    CONST_CALC_STATE sSecond{};
    // While sCState is registered a second record is refused, and a record that is not the
    // registered one cannot be torn down.
    ExpectInternalError([&] { InitConstCalcStateRecord(psState, &sSecond); },
                        "psState->psConstCalcState == NULL");
    ExpectInternalError([&] { DeinitConstCalcStateRecord(psState, &sSecond); },
                        "psState->psConstCalcState == psCState");
    Do([&] { DeinitConstCalcStateRecord(psState, &sCState); });

    // The smaller bound wins: 40 - 10 would still leave 30, but the shared register limit is now
    // 7.
    psState->sConstCalcProg.uSharedRegisterLimit = 7;
    Do([&] { InitConstCalcStateRecord(psState, &sCState); });
    EXPECT_EQ(sCState.uResultRegisterLimit, 7u);
    Do([&] { DeinitConstCalcStateRecord(psState, &sCState); });

    /* A limit below the registers already taken is the caller's limit, not wrapped to a huge
     * budget; the limit the registers exactly fill leaves no results. */
    psState->sConstCalcProg.uInRegisterConstantLimit = 10;
    Do([&] { InitConstCalcStateRecord(psState, &sCState); });
    EXPECT_EQ(sCState.uResultRegisterLimit, 0u);
    Do([&] { DeinitConstCalcStateRecord(psState, &sCState); });
    // In 32 bits 4 - 10 would wrap to 4294967290, so set-up has to fail. It leaves no record
    // registered, which is why no tear-down follows.
    psState->sConstCalcProg.uInRegisterConstantLimit = 4;
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] { InitConstCalcStateRecord(psState, &sCState); }), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("in-register constant limit"), std::string::npos)
        << f.alloc.printed;
    EXPECT_EQ(psState->psConstCalcState, nullptr);
}

TEST_F(ConstCalcTest, UniformValuesAreMarkedWithinTheBudget)
{
    ARG sShared = Reg(QLU_REGTYPE_SHARED, 3), sImm = Reg(QLU_REGTYPE_IMMEDIATE, 0x3F800000);
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sPerThread = Temp(), sD = Temp();
    INST *psUniform = Op(IFADD, sA, {sShared, sImm});
    INST *psFromMarked = Op(IFMUL, sB, {sA, sShared});
    INST *psPerThread = Op(IFMUL, sC, {sB, sPerThread});
    INST *psCall = Op(IFMUL, sD, {sShared, sShared});
    CONST_CALC_STATE sCState{};
    Do([&] {
        InitConstCalcStateRecord(psState, &sCState);
        // Room for two results replaces the computed 30. The list order matters: psUniform must be
        // marked before psFromMarked can read its result, and those two spend the budget before
        // psCall, whose sources are both uniform, is tried.
        sCState.uResultRegisterLimit = 2;
        for (INST *psInst : {psUniform, psFromMarked, psPerThread, psCall})
            TryMarkConstCalcInst(psState, &sCState, psInst);
    });
    EXPECT_TRUE(Marked(psUniform));
    EXPECT_TRUE(Marked(psFromMarked)) << "reads a marked result";
    EXPECT_FALSE(Marked(psPerThread)) << "reads a per-thread input";
    EXPECT_FALSE(Marked(psCall)) << "the budget is spent";
    EXPECT_EQ(sCState.uResultRegisterLimit, 0u);

    bool bAvailable = true;
    Do([&] {
        // Starting from true, bAvailable proves the refusal came from this call.
        bAvailable = IsConstCalcArgAvailable(psState, nullptr, false, sA.uType, sA.uNumber);
    });
    EXPECT_FALSE(bAvailable) << "only with marked results accepted";
    Do([&] { DeinitConstCalcStateRecord(psState, &sCState); });
    EXPECT_FALSE(Marked(psUniform)) << "tear-down clears the marks";
}

} // namespace
