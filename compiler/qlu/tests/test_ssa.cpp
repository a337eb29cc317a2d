/* SSA construction: PHI placement, renaming and the SSA invariants afterwards. */
#include "opt/dce.h"
#include "opt/regpack.h"
#include "opt/ssa.h"
#include "opt/subroutine_args.h"

#include "cfg/dominators.h"
#include "liveness_fixture.h"
#include "small_stack.h"

#include <functional>
#include <map>

namespace {

class SsaTest : public LivenessTest {
protected:
    void Convert()
    {
        Do([&] {
            ComputeLiveness(psState, &sLiveness, false, false);
            ConvertToSSA(psState, &sLiveness);
        });
        bComputed = true;
        CheckInvariants();
    }

    static bool IsRenamed(uint32_t uType)
    {
        return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE;
    }

    /* One definition per register, every read on the chain of the register it
     * names with that register's definition on it, PHI arguments one per
     * predecessor. */
    void CheckInvariants()
    {
        std::map<std::pair<uint32_t, uint32_t>, int> aiDefs;
        for (INST *psInst : Insts()) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG &sDest = psInst->asDest[uDest];
                if (!IsRenamed(sDest.uType))
                    continue;
                int iCount = ++aiDefs[std::make_pair(sDest.uType, sDest.uNumber)];
                EXPECT_EQ(iCount, 1)
                    << "register " << sDest.uType << ':' << sDest.uNumber << " defined twice";
            }
            if (psInst->eOpcode == IPHI) {
                EXPECT_EQ(psInst->uArgumentCount, psInst->psBlock->uNumPreds);
            }
            for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
                const ARG &sArg = psInst->asArg[uArg];
                if (!IsRenamed(sArg.uType))
                    continue;
                EXPECT_TRUE(SourceOnChain(psInst, uArg))
                    << "source " << uArg << " of opcode " << psInst->eOpcode;
            }
        }
        EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_SSA_FORM, 0u);
    }
};

TEST_F(SsaTest, ValueWrittenInBothArmsMeetsInOnePhi)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sX = Temp(), sOut = Temp();
    Emit(apsBlocks[1], IMOV, sX, {Imm(1)});
    Emit(apsBlocks[2], IMOV, sX, {Imm(2)});
    INST *psRead = Emit(apsBlocks[3], IFADD, sOut, {sX, Imm(0)});
    Output(sOut);
    Convert();
    std::vector<INST *> apsPhis = Phis();
    ASSERT_EQ(apsPhis.size(), 1u);
    INST *psPhi = apsPhis[0];
    EXPECT_EQ(psPhi->psBlock, psRead->psBlock);
    EXPECT_TRUE(EqualArgs(&psRead->asArg[0], &psPhi->asDest[0]));
    EXPECT_FALSE(EqualArgs(&psPhi->asArg[0], &psPhi->asArg[1]));
    /* Each argument is the definition in the arm its edge comes from. */
    for (uint32_t uPred = 0; uPred < 2; uPred++) {
        INST *psArmDef = GetFirstInst(psPhi->psBlock->asPreds[uPred].psDest);
        ASSERT_NE(psArmDef, nullptr);
        EXPECT_TRUE(EqualArgs(&psArmDef->asDest[0], &psPhi->asArg[uPred]));
    }
}

TEST_F(SsaTest, ValueDeadAfterTheJoinGetsNoPhi)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sX = Temp(), sOut = Temp();
    Emit(apsBlocks[1], IMOV, sX, {Imm(1)});
    Emit(apsBlocks[2], IMOV, sX, {Imm(2)});
    Emit(apsBlocks[3], IMOV, sOut, {Imm(3)});
    Output(sOut);
    Convert();
    EXPECT_TRUE(Phis().empty());
}

TEST_F(SsaTest, LoopCarriedValueGetsAPhiAtTheHeader)
{
    /* 1 is the loop header, 2 the latch. */
    Shape({{1}, {2}, {1, 3}, {}});
    ARG sI = Temp();
    Emit(psBlock, IMOV, sI, {Imm(0)});
    INST *psStep = Emit(apsBlocks[1], IFADD, sI, {sI, Imm(1)});
    Output(sI);
    Convert();
    std::vector<INST *> apsPhis = Phis();
    ASSERT_EQ(apsPhis.size(), 1u);
    EXPECT_EQ(apsPhis[0]->psBlock, psStep->psBlock);
    EXPECT_TRUE(EqualArgs(&psStep->asArg[0], &apsPhis[0]->asDest[0]));
}

TEST_F(SsaTest, ReadsBeforeAnyWrite)
{
    Shape({{1}, {}});
    ARG sUndef = Temp(), sOut = Temp();
    ARG sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psRead = Emit(psBlock, IFADD, sOut, {sUndef, Imm(1)});
    Do([&] { SetInstPredicate(psState, psRead, &sPred, false); });
    Output(sOut);
    Convert();
    /* A source reads an undefined value; a predicate gets a register of its own. */
    EXPECT_EQ(psRead->asArg[0].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
    EXPECT_EQ(psRead->sPredSrc.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
}

TEST_F(SsaTest, SampleRateMainFunctionRenamesTheMainProgramBindings)
{
    /* A pixel program compiled for sample rate: its one function is of that kind until the
     * phase split, while the input conversion bound its inputs and outputs in the main
     * program. */
    Shape({{1}, {}});
    psFunc->eProgram = PROGRAM_MAIN_SAMPLERATE;
    ARG sIn = Temp(), sOut = Temp();
    FIXED_REG *psInput = nullptr;
    Do([&] {
        psInput = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                                  QLU_REGTYPE_COEFFICIENT, 0, 1, sIn.uNumber, QLU_UNDEF, 0);
    });
    INST *psRead = Emit(psBlock, IFADD, sOut, {sIn, Imm(1)});
    Output(sOut);
    Convert();
    ASSERT_EQ(psRead->asArg[0].uType, (uint32_t)QLU_REGTYPE_TEMP) << "the input reaches its reader";
    EXPECT_EQ(psRead->asArg[0].uNumber, psInput->auVRegNum[0]);
    EXPECT_EQ(DefOf(psRead->asArg[0]), nullptr) << "no instruction shares the input's number";
}

TEST_F(SsaTest, MainReadsOfADriverLoadedConstantReachItsBinding)
{
    /* The input conversion asks for the texture-state table's base before SSA: a driver-loaded
     * constant, bound at the secondary program's edges, that only the main program reads. */
    Shape({{1}, {}});
    uint32_t uBase = 0;
    IN_REGISTER_CONST *psConst = nullptr;
    Do([&] {
        FUNC *psSecondary = AllocFunction(psState, "secondary");
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        psState->sConstCalcProg.uInRegisterConstantLimit = 16;
        psConst = GetOrAddBufferConstant(psState, 0, INREGISTER_CONST_FORMAT_ADDRESS64, 40,
                                         QLU_UNDEF, QLU_UNDEF, 0, &uBase);
    });
    ARG sOut = Temp();
    INST *psRead = Emit(psBlock, IMOV, sOut, {MakeArg(psState, QLU_REGTYPE_TEMP, uBase)});
    Output(sOut);
    Convert();
    const SAPROG_RESULT *psResult = psConst->psResult;
    ASSERT_EQ(psRead->asArg[0].uType, (uint32_t)QLU_REGTYPE_TEMP)
        << "the read became an undefined value";
    EXPECT_EQ(psRead->asArg[0].uNumber, psResult->psInFixedReg->auVRegNum[0]);
    EXPECT_EQ(psResult->psOutFixedReg->auVRegNum[0], psResult->psInFixedReg->auVRegNum[0])
        << "the driver loads the register the secondary program passes on";
}

TEST_F(SsaTest, DeepDominatorTreeIsRenamedOnASmallStack)
{
    /* A chain of diamonds makes a dominator tree as deep as the chain is
     * long; renaming it must not take stack in proportion. */
    const uint32_t uDiamonds = 10000;
    std::vector<std::vector<uint32_t>> aauSuccs;
    for (uint32_t uDiamond = 0; uDiamond < uDiamonds; uDiamond++) {
        uint32_t uHead = 3 * uDiamond;
        aauSuccs.push_back({uHead + 1, uHead + 2});
        aauSuccs.push_back({uHead + 3});
        aauSuccs.push_back({uHead + 3});
    }
    aauSuccs.push_back({});
    Shape(aauSuccs);
    ARG sX = Temp();
    Emit(psBlock, IMOV, sX, {Imm(0)});
    for (uint32_t uDiamond = 0; uDiamond < uDiamonds; uDiamond++)
        Emit(apsBlocks[3 * uDiamond + 1], IFADD, sX, {sX, Imm(1)});
    Output(sX);
    RunOnSmallStack(512 * 1024, [&] { Convert(); });
    EXPECT_EQ(Phis().size(), uDiamonds);
}

TEST_F(SsaTest, RegisterArraysTakeTheFirstTemporaries)
{
    Shape({{1}, {}});
    ARG sOut = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(3)});
    Output(sOut);
    uint32_t uFirst = 0, uSecond = 0;
    Do([&] {
        uFirst = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 3);
        uSecond = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 2);
    });
    Convert();
    EXPECT_EQ(psState->apsVecArrayReg[uFirst]->uBaseReg, 0u);
    EXPECT_EQ(psState->apsVecArrayReg[uSecond]->uBaseReg, 3u);
    EXPECT_GE(psState->uNumRegisters, 6u);
}

/* A subroutine reading a temporary its caller wrote, and writing one read
 * after the call, gains an input and an output, and the call an argument
 * and a destination naming the caller's values. */
TEST_F(SsaTest, ImplicitSubroutineRegistersBecomeInputsAndOutputs)
{
    Shape({{1}, {2}, {}});
    ARG sIn = Temp(), sResult = Temp(), sOut = Temp();
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({apsBlocks[1]}, &apsCalls);
    INST *psCall = apsCalls[0];
    INST *psWrite = Emit(psBlock, IMOV, sIn, {Imm(1)});
    INST *psBodyInst = Emit(psCallee->sCfg.psEntry, IFADD, sResult, {sIn, Imm(1)});
    INST *psRead = Emit(psFunc->sCfg.psExit, IFADD, sOut, {sResult, Imm(0)});
    Output(sOut);
    Convert();
    ASSERT_EQ(psCallee->sIn.uCount, 1u);
    ASSERT_EQ(psCallee->sOut.uCount, 1u);
    ASSERT_EQ(psCall->uArgumentCount, 1u);
    ASSERT_EQ(psCall->uDestCount, 1u);
    EXPECT_TRUE(EqualArgs(&psCall->asArg[0], &psWrite->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psRead->asArg[0], &psCall->asDest[0]));
    EXPECT_EQ(psBodyInst->asArg[0].uNumber, psCallee->sIn.asArray[0].uNumber);
    EXPECT_EQ(psBodyInst->asDest[0].uNumber, psCallee->sOut.asArray[0].uNumber);
}

/* Inputs every call passes the same readable value go; a predicate input,
 * and one the calls disagree on, stay. */
TEST_F(SsaTest, ConstantSubroutineInputsArePropagated)
{
    Shape({{1}, {2}, {3}, {}});
    ARG sConst = Temp(), sVaries = Temp(), sPred{}, sResult = Temp(), sOut = Temp();
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({apsBlocks[1], apsBlocks[2]}, &apsCalls);
    Emit(psBlock, IMOV, sConst, {Imm(2)});
    Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    Emit(psBlock, IMOV, sVaries, {Imm(5)});
    INST *psBody = Emit(psCallee->sCfg.psEntry, IFADD, sResult, {sConst, sVaries});
    Do([&] { SetInstPredicate(psState, psBody, &sPred, false); });
    Emit(psFunc->sCfg.psExit, IFADD, sOut, {sResult, Imm(0)});
    Output(sOut);
    Convert();
    ASSERT_EQ(psCallee->sIn.uCount, 3u);
    /* The calls disagree on the second temporary's value: an immediate at one. */
    uint32_t uVaries = QLU_UNDEF;
    for (uint32_t uIn = 0; uIn < 3; uIn++)
        if (psCallee->sIn.asArray[uIn].uNumber == psBody->asArg[1].uNumber)
            uVaries = uIn;
    ASSERT_NE(uVaries, QLU_UNDEF);
    Do([&] {
        SetSrc(psState, apsCalls[1], uVaries, QLU_REGTYPE_IMMEDIATE, 9);
        PropagateConstantFunctionInputs(psState);
    });
    ASSERT_EQ(psCallee->sIn.uCount, 2u);
    for (INST *psCall : apsCalls)
        EXPECT_EQ(psCall->uArgumentCount, 2u);
    EXPECT_EQ(psBody->sPredSrc.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    /* The body now reads the main function's value, or a move of it. */
    EXPECT_NE(psBody->asArg[0].uNumber, psBody->asArg[1].uNumber);
    CheckInvariants();
}

TEST_F(SsaTest, LoweredCallMovesItsOutputsAfterIt)
{
    Shape({{1}, {2}, {}});
    ARG sResult = Temp(), sOut = Temp();
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({apsBlocks[1]}, &apsCalls);
    Emit(psCallee->sCfg.psEntry, IMOV, sResult, {Imm(7)});
    Emit(psFunc->sCfg.psExit, IFADD, sOut, {sResult, Imm(0)});
    Output(sOut);
    Convert();
    INST *psCall = apsCalls[0];
    ASSERT_EQ(psCall->uDestCount, 1u);
    ASSERT_EQ(psCall->uArgumentCount, 0u);
    ARG sCallDest = psCall->asDest[0];
    CODEBLOCK *psOldBlock = psCall->psBlock;
    Do([&] { LowerCallToMoves(psState, psCall, nullptr); });
    EXPECT_EQ(psCall->uDestCount, 0u);
    EXPECT_NE(psCall->psBlock, psOldBlock);
    ASSERT_EQ(psCall->psBlock->uNumSuccs, 1u);
    EXPECT_EQ(psCall->psBlock->asSuccs[0].psDest, psOldBlock);
    INST *psMove = GetFirstInst(psOldBlock);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sCallDest));
    EXPECT_EQ(psMove->asArg[0].uNumber, psCallee->sOut.asArray[0].uNumber);
}

/* Dead-code elimination after the conversion: an output no call reads goes,
 * then the input only the dead computation read. */
TEST_F(SsaTest, UnreadSubroutineOutputsAndInputsAreRemoved)
{
    Shape({{1}, {2}, {}});
    ARG sIn = Temp(), sResult = Temp(), sOut = Temp();
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({apsBlocks[1]}, &apsCalls);
    Emit(psBlock, IMOV, sIn, {Imm(1)});
    Emit(psCallee->sCfg.psEntry, IFADD, sResult, {sIn, Imm(1)});
    INST *psRead = Emit(psFunc->sCfg.psExit, IFADD, sOut, {sResult, Imm(0)});
    Output(sOut);
    Convert();
    ASSERT_EQ(psCallee->sIn.uCount, 1u);
    ASSERT_EQ(psCallee->sOut.uCount, 1u);
    /* Nothing reads the call's result any more. */
    Do([&] { SetSrc(psState, psRead, 0, QLU_REGTYPE_IMMEDIATE, 3); });
    /* The call, whose only result is unread, goes, and so do the outputs no
     * call reads; the next run finds the input dead at the entry. */
    Do([&] { EliminateDeadCode(psState); });
    EXPECT_EQ(psCallee->sOut.uCount, 0u);
    EXPECT_EQ(psCallee->psCallSiteHead, nullptr);
    Do([&] { EliminateDeadCode(psState); });
    EXPECT_EQ(psCallee->sIn.uCount, 0u);
    for (INST *psCall = psCallee->psCallSiteHead; psCall != nullptr;
         psCall = psCall->u.psCall->psNextCallSite)
        EXPECT_EQ(psCall->uArgumentCount, 0u);
}

TEST_F(SsaTest, DominanceFrontierOfALoopBodyHoldsItsHeader)
{
    Shape({{1}, {2}, {3, 1}, {4}, {}});
    for (uint32_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++)
        Emit(apsBlocks[uBlock], IMOV, Temp(), {Imm(uBlock)});
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        DOMINANCE_FRONTIER *asFrontiers = ComputeDominanceFrontiers(psState, &psFunc->sCfg);
        const DOMINANCE_FRONTIER &sLatch = asFrontiers[apsBlocks[2]->uIdx];
        ASSERT_EQ(sLatch.uCount, 1u);
        EXPECT_EQ(sLatch.apsBlocks[0], apsBlocks[1]);
        EXPECT_EQ(asFrontiers[apsBlocks[1]->uIdx].uCount, 1u);
        EXPECT_EQ(asFrontiers[psBlock->uIdx].uCount, 0u);
        FreeDominanceFrontiers(psState, &psFunc->sCfg, asFrontiers);
    });
}

} // namespace
