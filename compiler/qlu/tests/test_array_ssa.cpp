/*
 * Register arrays to SSA form: PHIs where element writes meet, reads named
 * by the reaching write, undefined reads, neutralised out-of-range and
 * zero-sized accesses, and the SSA invariants afterwards.
 */
#include "opt/array_ssa.h"
#include "opt/optpasses.h"
#include "opt/ssa.h"

#include "ir/fixedreg.h"
#include "liveness_fixture.h"

#include <functional>
#include <map>

namespace {

class ArraySsaTest : public LivenessTest {
protected:
    /* A register array of temporaries. */
    uint32_t Array(uint32_t uRegs)
    {
        uint32_t uArray = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, uRegs);
        });
        uArrayNum = uArray;
        return uArray;
    }
    ARG Elem(uint32_t uElement) const
    {
        ARG sArg = Reg(QLU_REGTYPE_REGARRAY, uArrayNum);
        sArg.uArrayOffset = uElement;
        return sArg;
    }
    /* The program in SSA form for temporaries, then the array converted. */
    void Convert()
    {
        Do([&] {
            ComputeLiveness(psState, &sLiveness, false, false);
            ConvertToSSA(psState, &sLiveness);
        });
        bComputed = true;
        Do([&] { ConvertRegisterArrayToSSA(psState, uArrayNum); });
        CheckInvariants();
    }

    /* No element is named any more; each temporary has one definition and
     * every read of one is on its chain, which holds that definition. */
    void CheckInvariants()
    {
        std::map<uint32_t, int> aiDefs;
        for (INST *psInst : Insts()) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG &sDest = psInst->asDest[uDest];
                EXPECT_NE(sDest.uType, (uint32_t)QLU_REGTYPE_REGARRAY);
                if (sDest.uType == QLU_REGTYPE_TEMP) {
                    EXPECT_EQ(++aiDefs[sDest.uNumber], 1) << "temporary " << sDest.uNumber;
                }
            }
            for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
                const ARG &sArg = psInst->asArg[uArg];
                EXPECT_NE(sArg.uType, (uint32_t)QLU_REGTYPE_REGARRAY);
                if (sArg.uType != QLU_REGTYPE_TEMP)
                    continue;
                EXPECT_TRUE(SourceOnChain(psInst, uArg))
                    << "source " << uArg << " of opcode " << psInst->eOpcode;
                USEDEF_CHAIN *psChain = nullptr;
                Do([&] { psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, sArg.uNumber); });
                EXPECT_TRUE(psChain != nullptr && psChain->psDef != nullptr)
                    << "temporary " << sArg.uNumber << " read without a definition";
            }
        }
    }

    /* A subroutine called from the end of each listed block: one body block,
     * or, when bConditional, an entry that branches round a block. */
    struct SUBROUTINE {
        FUNC *psFunc;
        CODEBLOCK *psBody; /* the entry, or the block branched round */
        std::vector<INST *> apsCalls;
    };
    SUBROUTINE Subroutine(std::vector<CODEBLOCK *> apsCallers, bool bConditional)
    {
        SUBROUTINE sSub{};
        Do([&] {
            FUNC *psCallee = AllocFunction(psState, nullptr);
            psCallee->eProgram = PROGRAM_MAIN;
            CODEBLOCK *psEntry = AllocateBlock(psState, &psCallee->sCfg);
            psCallee->sCfg.psEntry = psEntry;
            sSub.psFunc = psCallee;
            sSub.psBody = psEntry;
            if (bConditional) {
                sSub.psBody = AllocateBlock(psState, &psCallee->sCfg);
                ARG sPred = MakeNewPredicateArg(psState);
                INST *psMovp = AllocInst(psState, nullptr);
                SetOpcode(psState, psMovp, IMOVPRED);
                SetDestFromArg(psState, psMovp, 0, &sPred);
                SetSrc(psState, psMovp, 0, QLU_REGTYPE_IMMEDIATE, 1);
                AppendInst(psState, psEntry, psMovp);
                SetBlockConditional(psState, psEntry, &sPred, sSub.psBody, psCallee->sCfg.psExit,
                                    false);
                SetBlockUncond(psState, sSub.psBody, psCallee->sCfg.psExit);
            } else {
                SetBlockUncond(psState, psEntry, psCallee->sCfg.psExit);
            }
            for (CODEBLOCK *psCaller : apsCallers) {
                INST *psCall = AllocInst(psState, nullptr);
                SetOpcodeAndDestCount(psState, psCall, ICALL, 0);
                SetArgumentCount(psState, psCall, 0);
                SetCallTarget(psState, psCall, psCallee);
                AppendInst(psState, psCaller, psCall);
                sSub.apsCalls.push_back(psCall);
            }
        });
        return sSub;
    }

    /* Element 0 written, then a subroutine called whose body psBody makes,
     * then element uReadElem read and passed on; after the conversion the
     * subroutine has one input and one output, and the call passes the
     * write and hands its result to the read. sIn and sResult: the
     * subroutine's input and output temporaries. */
    struct CALL_THROUGH {
        INST *psBody;
        ARG sIn, sResult;
    };
    CALL_THROUGH ConvertCallThrough(bool bConditional, uint32_t uReadElem,
                                    const std::function<INST *(CODEBLOCK *)> &fnBody)
    {
        Shape({{1}, {2}, {}});
        SUBROUTINE sSub = Subroutine({apsBlocks[1]}, bConditional);
        INST *psCall = sSub.apsCalls[0];
        INST *psWrite = Emit(psBlock, IMOV, Elem(0), {Imm(5)});
        CALL_THROUGH sResult{fnBody(sSub.psBody), {}, {}};
        ARG sOut = Temp();
        INST *psRead = Emit(psFunc->sCfg.psExit, IMOV, sOut, {Elem(uReadElem)});
        Output(sOut);
        Convert();

        EXPECT_EQ(sSub.psFunc->sIn.uCount, 1u);
        EXPECT_EQ(sSub.psFunc->sOut.uCount, 1u);
        EXPECT_EQ(psCall->uArgumentCount, 1u);
        EXPECT_EQ(psCall->uDestCount, 1u);
        if (sSub.psFunc->sIn.uCount != 1 || sSub.psFunc->sOut.uCount != 1 ||
            psCall->uArgumentCount != 1 || psCall->uDestCount != 1)
            return sResult;
        EXPECT_TRUE(EqualArgs(&psCall->asArg[0], &psWrite->asDest[0]));
        EXPECT_TRUE(EqualArgs(&psRead->asArg[0], &psCall->asDest[0]));
        sResult.sIn = InOutArg(sSub.psFunc->sIn, 0);
        sResult.sResult = InOutArg(sSub.psFunc->sOut, 0);
        return sResult;
    }

    /* The temporary entry uIdx of a function's inputs or outputs passes. */
    static ARG InOutArg(const FUNC_INOUT &sInOut, uint32_t uIdx)
    {
        EXPECT_LT(uIdx, sInOut.uCount);
        EXPECT_EQ(sInOut.asArray[uIdx].uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(sInOut.asArray[uIdx].uArrayOffset, 0u);
        return Reg(sInOut.asArray[uIdx].uType, sInOut.asArray[uIdx].uNumber);
    }

    uint32_t uArrayNum = 0;
};

TEST_F(ArraySsaTest, WritesInTheArmsMeetAtTheJoin)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    Array(4);
    ARG sOut = Temp();
    /* element 3 is written before the branch: its write reaches the join alone */
    INST *psEntryWrite = Emit(psBlock, IMOV, Elem(3), {Imm(9)});
    INST *psWrite1 = Emit(apsBlocks[1], IMOV, Elem(1), {Imm(7)});
    Emit(apsBlocks[1], IMOV, Elem(2), {Imm(8)}); /* never read */
    INST *psWrite0 = Emit(apsBlocks[2], IMOV, Elem(0), {Imm(3)});
    INST *psRead = Emit(apsBlocks[3], IFADD, sOut, {Elem(1), Elem(0)});
    ARG sOut2 = Temp();
    INST *psRead3 = Emit(apsBlocks[3], IMOV, sOut2, {Elem(3)});
    Output(sOut);
    Output(sOut2);
    Convert();

    EXPECT_EQ(psState->apsVecArrayReg[uArrayNum], nullptr) << "the array record is freed";
    EXPECT_TRUE(EqualArgs(&psRead3->asArg[0], &psEntryWrite->asDest[0]));
    /* PHIs are not pruned: the dead element 2 gets one too. */
    std::vector<INST *> apsPhis = Phis();
    ASSERT_EQ(apsPhis.size(), 3u);
    for (uint32_t uRead = 0; uRead < 2; uRead++) {
        INST *psWrite = uRead == 0 ? psWrite1 : psWrite0;
        INST *psPhi = nullptr;
        for (INST *psCandidate : apsPhis)
            if (EqualArgs(&psCandidate->asDest[0], &psRead->asArg[uRead]))
                psPhi = psCandidate;
        ASSERT_NE(psPhi, nullptr) << "source " << uRead << " reads through a PHI";
        EXPECT_EQ(psPhi->psBlock, psRead->psBlock);
        for (uint32_t uPred = 0; uPred < 2; uPred++) {
            if (psPhi->psBlock->asPreds[uPred].psDest == psWrite->psBlock) {
                EXPECT_TRUE(EqualArgs(&psPhi->asArg[uPred], &psWrite->asDest[0]));
            } else {
                EXPECT_EQ(psPhi->asArg[uPred].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
            }
        }
    }
}

TEST_F(ArraySsaTest, ReadsWritesAndOldValuesInOneBlock)
{
    Shape({{1}, {}});
    Array(3);
    ARG sOut = Temp();
    /* a read before any write, a partial write whose old value is undefined,
     * then an instruction that reads and writes the same element */
    INST *psEarly = Emit(psBlock, IFADD, sOut, {Elem(2), Imm(1)});
    INST *psPartial = Emit(psBlock, IMOV, Elem(0), {Imm(5)});
    Do([&] {
        ARG sOld = Elem(0);
        SetOldDest(psState, psPartial, 0, &sOld);
    });
    INST *psWrite = Emit(psBlock, IMOV, Elem(1), {Imm(1)});
    INST *psStep = Emit(psBlock, IFADD, Elem(1), {Elem(1), Imm(1)});
    ARG sOut2 = Temp();
    INST *psLast = Emit(psBlock, IFADD, sOut2, {Elem(1), Elem(0)});
    Output(sOut);
    Output(sOut2);
    Convert();

    EXPECT_EQ(psEarly->asArg[0].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
    EXPECT_EQ(psPartial->apsOldDest[0], nullptr) << "an undefined old value is dropped";
    EXPECT_TRUE(EqualArgs(&psStep->asArg[0], &psWrite->asDest[0]))
        << "the read sees the value from before its own write";
    EXPECT_FALSE(EqualArgs(&psStep->asDest[0], &psWrite->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psLast->asArg[0], &psStep->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psLast->asArg[1], &psPartial->asDest[0]));
    EXPECT_TRUE(Phis().empty());
}

/* An output binding of the whole array names, after the conversion, the temporaries that hold its
 * elements, and its records are theirs: one made again later (as spilling does) goes on the
 * temporary's chain, not on the freed array's, where nothing would see the output read. */
TEST_F(ArraySsaTest, AnOutputBindingOfTheArrayNamesItsTemporaries)
{
    Shape({{1}, {}});
    uint32_t uArray = Array(2);
    INST *psFirst = Emit(psBlock, IMOV, Elem(0), {Imm(5)});
    INST *psSecond = Emit(psBlock, IMOV, Elem(1), {Imm(6)});
    FIXED_REG *psOut = nullptr;
    Do([&] {
        psOut =
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_LOCAL_MEM,
                            0, 2, psState->apsVecArrayReg[uArray]->uBaseReg, uArray, 0);
    });
    Convert();
    EXPECT_EQ(psOut->uRegArrayIdx, QLU_UNDEF);
    EXPECT_EQ(psOut->auVRegNum[0], psFirst->asDest[0].uNumber);
    EXPECT_EQ(psOut->auVRegNum[1], psSecond->asDest[0].uNumber);
    USEDEF_CHAIN *psChain = nullptr;
    Do([&] {
        UseDefDropFixedRegUse(psState, psOut, 1);
        UseDefAddFixedRegUse(psState, psOut, 1);
        psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psSecond->asDest[0].uNumber);
    });
    EXPECT_EQ(psOut->asVRegUseDef[1].psUseDefChain, psChain);
}

/* A write becomes an unused destination and a read the immediate 0. */
/* An array of uRegs registers (none when 0) whose element uElement is
 * written and then read beside element 0: the write must become an unused
 * destination and the read the immediate 0. */
TEST_F(ArraySsaTest, OutOfRangeAccessesAreNeutralised)
{
    struct {
        const char *pszWhat;
        uint32_t uRegs, uElement;
    } asCases[] = {
        {"an element past the end", 2, 2},
        {"an array of no registers", 0, 0},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszWhat);
        TearDown();
        bComputed = false;
        SetUp();
        Shape({{1}, {}});
        Array(sCase.uRegs == 0 ? 1 : sCase.uRegs);
        psState->apsVecArrayReg[uArrayNum]->uNumRegs = sCase.uRegs;
        ARG sOut = Temp();
        INST *psWrite = Emit(psBlock, IMOV, Elem(sCase.uElement), {Imm(5)});
        INST *psRead = Emit(psBlock, IFADD, sOut, {Elem(sCase.uElement), Elem(0)});
        Output(sOut);
        Convert();
        EXPECT_EQ(psWrite->asDest[0].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
        EXPECT_EQ(psRead->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
        EXPECT_EQ(psRead->asArg[0].uNumber, 0u);
        if (sCase.uRegs == 0) {
            EXPECT_NE(psState->apsVecArrayReg[uArrayNum], nullptr) << "the array stays";
        } else {
            EXPECT_EQ(psRead->asArg[1].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
        }
    }
}

/* A subroutine reading an element its caller wrote and writing one the
 * caller reads after the call: the elements travel as an input and an
 * output, the call passes and receives the caller's temporaries. */
TEST_F(ArraySsaTest, SubroutineElementsBecomeInputsAndOutputs)
{
    Array(3);
    CALL_THROUGH sCall = ConvertCallThrough(false, 2, [&](CODEBLOCK *psBody) {
        return Emit(psBody, IFADD, Elem(2), {Elem(0), Imm(1)});
    });
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(EqualArgs(&sCall.psBody->asArg[0], &sCall.sIn));
    EXPECT_TRUE(EqualArgs(&sCall.psBody->asDest[0], &sCall.sResult));
}

/* A subroutine that writes an element on one path only: the element is an
 * input too, and the output joins the input with the write. */
TEST_F(ArraySsaTest, ConditionalSubroutineWritePassesTheOldValueThrough)
{
    Array(1);
    CALL_THROUGH sCall = ConvertCallThrough(
        true, 0, [&](CODEBLOCK *psBody) { return Emit(psBody, IMOV, Elem(0), {Imm(6)}); });
    ASSERT_FALSE(HasFailure());
    INST *psJoin = nullptr;
    Do([&] {
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, sCall.sResult.uType, sCall.sResult.uNumber);
        ASSERT_TRUE(psChain != nullptr && psChain->psDef != nullptr);
        psJoin = UseDefGetInst(psChain->psDef);
    });
    ASSERT_NE(psJoin, nullptr);
    ASSERT_EQ(psJoin->eOpcode, (uint32_t)IPHI);
    ASSERT_EQ(psJoin->uArgumentCount, 2u);
    for (uint32_t uPred = 0; uPred < 2; uPred++) {
        const ARG *psExpected = psJoin->psBlock->asPreds[uPred].psDest == sCall.psBody->psBlock
                                    ? &sCall.psBody->asDest[0]
                                    : &sCall.sIn;
        EXPECT_TRUE(EqualArgs(&psJoin->asArg[uPred], psExpected)) << "argument " << uPred;
    }
}

TEST_F(ArraySsaTest, BadArraysAndReferencesAreInternalErrors)
{
    Shape({{1}, {}});
    Array(2);
    ExpectInternalError([&] { ConvertRegisterArrayToSSA(psState, uArrayNum + 1); },
                        "uArrayNum < psState->uNumVecArrayRegs");
}

} // namespace
