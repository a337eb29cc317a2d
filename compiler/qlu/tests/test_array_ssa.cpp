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

TEST_F(ArraySsaTest, BadArraysAndReferencesAreInternalErrors)
{
    Shape({{1}, {}});
    Array(2);
    ExpectInternalError([&] { ConvertRegisterArrayToSSA(psState, uArrayNum + 1); },
                        "uArrayNum < psState->uNumVecArrayRegs");
}

} // namespace
