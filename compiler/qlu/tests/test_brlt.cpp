/*
 * Count-down loops: counted loops of every limit kind run on the evaluator
 * before and after the rewrite, for trip counts 0, 1 and small ones, and the
 * loops the rewrite must leave alone.
 */
#include "backend/brlt.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "ir/comparison.h"

namespace {

struct CountedLoop {
    const char *pszName;
    uint32_t eCompare;  /* IUCOMP32 or IICOMP32 */
    uint32_t eContinue; /* the test that goes round again, reading (i + 1, N) */
    bool bLimitInRegister;
    uint32_t uLimit;
    bool bConverts;
};

class CountdownTest : public CfgTest {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    INST *Emit(CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = NewInst(eOpcode);
        SetDestCount(psState, psInst, 1);
        SetDestFromArg(psState, psInst, 0, &sDest);
        SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
        for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
            SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
        AppendInst(psState, psBlock, psInst);
        return psInst;
    }
    static ARG Imm(uint32_t uValue) { return MakeRef(QLU_REGTYPE_IMMEDIATE, uValue); }

    /* entry -> header (a self loop) -> exit; sIterations counts the trips. */
    void BuildLoop(const CountedLoop &c)
    {
        Do([&] {
            std::vector<CODEBLOCK *> apsBlocks;
            psFunc = Build({"self_loop", {{1}, {1, 2}, {}}}, &apsBlocks);
            CODEBLOCK *psPre = apsBlocks[0];
            psHeader = apsBlocks[1];
            ARG sPred = MakeNewPredicateArg(psState);
            SetBlockConditional(psState, psHeader, &sPred, psHeader, psFunc->sCfg.psExit, true);
            uint32_t uFromPre = psHeader->asPreds[0].psDest == psPre ? 0 : 1;
            ARG sLimit = Imm(c.uLimit);
            if (c.bLimitInRegister) {
                sLimit = MakeNewUniformTempArg(psState);
                Emit(psPre, IMOV, sLimit, {Imm(c.uLimit)});
            }
            ARG sI = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
            ARG sTrips = MakeNewTempArg(psState);
            sIterations = MakeNewTempArg(psState);
            std::vector<ARG> asIArgs(2), asTripArgs(2);
            asIArgs[uFromPre] = Imm(0);
            asIArgs[1 - uFromPre] = sNext;
            asTripArgs[uFromPre] = Imm(0);
            asTripArgs[1 - uFromPre] = sIterations;
            Emit(psHeader, IPHI, sI, asIArgs);
            Emit(psHeader, IPHI, sTrips, asTripArgs);
            Emit(psHeader, IUADD32, sIterations, {sTrips, Imm(1)});
            Emit(psHeader, IUADD32, sNext, {sI, Imm(1)});
            psCompare = Emit(psHeader, c.eCompare, sPred, {sNext, sLimit});
            SetInstTestType(psState, psCompare, c.eContinue);
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
        });
    }

    uint32_t Trips()
    {
        InstEvaluator sEval(psState);
        Do([&] { sEval.Run(psFunc); });
        return sEval.Temp(sIterations.uNumber);
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psHeader = nullptr;
    INST *psCompare = nullptr;
    ARG sIterations{};
};

TEST_F(CountdownTest, CountedLoopsRunAsOftenAfterTheRewrite)
{
    const CountedLoop asCases[] = {
        {"unsigned i < 0", IUCOMP32, TEST_TYPE_LT, false, 0, true},
        {"unsigned i < 1", IUCOMP32, TEST_TYPE_LT, false, 1, true},
        {"unsigned i < 7", IUCOMP32, TEST_TYPE_LT, false, 7, true},
        {"unsigned i <= 10", IUCOMP32, TEST_TYPE_LE, false, 10, true},
        {"unsigned i != 5", IUCOMP32, TEST_TYPE_NEQ, false, 5, true},
        {"signed i < 6 in a register", IICOMP32, TEST_TYPE_LT, true, 6, true},
        {"signed i < 1 in a register", IICOMP32, TEST_TYPE_LT, true, 1, true},
        {"signed i < 0 in a register", IICOMP32, TEST_TYPE_LT, true, 0, true},
        {"signed i < -3 in a register", IICOMP32, TEST_TYPE_LT, true, 0xFFFFFFFD, true},
        {"signed i != 4 in a register", IICOMP32, TEST_TYPE_NEQ, true, 4, true},
        {"signed i <= -2", IICOMP32, TEST_TYPE_LE, false, 0xFFFFFFFE, true},
        /* A limit not known to lie below 2^31 cannot be counted down as a signed value. */
        {"unsigned i < 2^31 + 5", IUCOMP32, TEST_TYPE_LT, false, 0x80000005, false},
        {"unsigned i < 3 in a register", IUCOMP32, TEST_TYPE_LT, true, 3, false},
        /* no start value for these exit tests */
        {"signed i > 3", IICOMP32, TEST_TYPE_GT, false, 3, false},
        {"unsigned i <= all ones", IUCOMP32, TEST_TYPE_LE, false, 0xFFFFFFFF, false},
    };
    for (const CountedLoop &c : asCases) {
        SCOPED_TRACE(c.pszName);
        BuildLoop(c);
        uint32_t uBefore = c.bConverts ? Trips() : 0;
        bool bConverted = false;
        Do([&] { bConverted = ConvertLoopToCountdown(psState, psHeader); });
        EXPECT_EQ(bConverted, c.bConverts);
        if (!bConverted) {
            EXPECT_EQ(psCompare->eOpcode, c.eCompare);
            continue;
        }
        EXPECT_EQ(psCompare->eOpcode, IICOMP32);
        EXPECT_EQ(GetInstTestType(psState, psCompare), (uint32_t)TEST_TYPE_GE);
        EXPECT_EQ(Trips(), uBefore);
    }
}

TEST_F(CountdownTest, LoopsThatMayLeaveUnseenAreLeftAlone)
{
    BuildLoop({"i < 4", IUCOMP32, TEST_TYPE_LT, false, 4, true});
    psHeader->bStatic = 0;
    bool bConverted = true;
    Do([&] { bConverted = ConvertLoopToCountdown(psState, psHeader); });
    EXPECT_FALSE(bConverted);
}

} // namespace

namespace {

class CounterUpdateTest : public CountdownTest {
protected:
    /* counter = counter + step (an IINTHW add of two slots) in the loop header. */
    INST *Update(const ARG &sCounter, const ARG &sStep, bool bNegate)
    {
        INST *psInst = NewInst(IINTHW);
        SetDest(psState, psInst, 0, sCounter.uType, sCounter.uNumber);
        SetSrcFromArg(psState, psInst, 0, &sCounter);
        SetSrcFromArg(psState, psInst, 1, &sStep);
        for (uint32_t uSlot = 2; uSlot < INTHW_SOURCE_COUNT; uSlot++)
            SetSrcUnused(psState, psInst, uSlot);
        INTHW_PARAMS *p = psInst->u.psIntHw;
        p->eOp = INTHW_OPCODE_ADD;
        p->eResultFormat = INTHW_FORMAT_S32;
        p->asSrcMod[0].eFormat = p->asSrcMod[1].eFormat = INTHW_FORMAT_S32;
        p->asSrcMod[1].bNegate = bNegate;
        AppendInst(psState, psHeader, psInst);
        return psInst;
    }
};

TEST_F(CounterUpdateTest, TheSingleUpdateInTheLoopGivesTheStep)
{
    BuildLoop({"i < 4", IUCOMP32, TEST_TYPE_LT, false, 4, true});
    /* after register allocation a counter has several definitions */
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    ARG sCounter{};
    INST *psUpdate = nullptr, *psFound = nullptr;
    int32_t iStep = 0;
    Do([&] {
        sCounter = MakeNewTempArg(psState);
        psUpdate = Update(sCounter, Imm(1), true);
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, psUpdate);
    EXPECT_EQ(iStep, -1);

    /* hardware constant 36 holds all ones */
    Do([&] {
        SetSrc(psState, psUpdate, 1, QLU_REGTYPE_SPECIAL_CONSTANT, 36);
        psUpdate->u.psIntHw->asSrcMod[1].bNegate = 0;
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, psUpdate);
    EXPECT_EQ(iStep, -1);

    /* a second update leaves no single one */
    Do([&] {
        Update(sCounter, Imm(2), false);
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, nullptr);
}

TEST_F(CounterUpdateTest, AnUpdateByAVaryingAmountIsNoStep)
{
    BuildLoop({"i < 4", IUCOMP32, TEST_TYPE_LT, false, 4, true});
    INST *psFound = nullptr;
    int32_t iStep = 0;
    Do([&] {
        ARG sCounter = MakeNewTempArg(psState);
        Update(sCounter, MakeNewTempArg(psState), false);
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, nullptr);
}

} // namespace
