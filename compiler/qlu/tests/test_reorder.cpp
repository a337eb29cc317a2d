/* The instruction scheduler on single blocks: latency first within the register budget, the
 * pressure rule past it, the throttle of asynchronous work, delayed sources kept alive, and the
 * old order back when a schedule needs far more registers than the budget. Every schedule keeps
 * every dependency of the block and computes what the block computed before. */
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dgraph.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "ir/vregister.h"
#include "liveness_fixture.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "opt/reorder.h"

namespace {

class ReorderTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        psState->uReorderWindow = QLU_UNDEF;
    }

    static ARG F(float f) { return Imm(InstEvaluator::U(f)); }

    INST *FAdd(const ARG &sDest, const ARG &sA, const ARG &sB)
    {
        return Emit(psBlock, IFADD, sDest, {sA, sB});
    }
    INST *IAdd(const ARG &sDest, const ARG &sA, const ARG &sB)
    {
        return Emit(psBlock, IIADD32, sDest, {sA, sB});
    }
    /* A value computed from constants that the next stage reads. */
    INST *OutputValue(bool bAsync, uint32_t uSeed)
    {
        ARG sDest = Temp();
        INST *psInst = bAsync ? IAdd(sDest, Imm(uSeed), Imm(1)) : FAdd(sDest, F(uSeed), F(1.0f));
        Output(sDest);
        return psInst;
    }

    std::vector<INST *> Order()
    {
        std::vector<INST *> apsOrder;
        for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst))
            apsOrder.push_back(psInst);
        return apsOrder;
    }

    /* Every register the block leaves, run on the evaluator with the inputs given. */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> Evaluate()
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.SetTemp(sInput.first, sInput.second);
        sEval.memory = mMemory;
        sEval.fnOther = [](INST *ps) { return ps->eOpcode == IKEEPALIVE; };
        try {
            sEval.RunBlock(psAt);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        return sEval.Registers();
    }

    /* Schedules the block with the budget given and checks the result against the block's
     * dependencies and its values before. */
    void Schedule(uint32_t uLimit, bool bManySamples = false)
    {
        INST *psFirst = GetFirstInst(psBlock);
        Compute();
        psAt = psFirst->psBlock;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> mBefore;
        if (bEvaluate)
            mBefore = Evaluate();
        std::vector<std::pair<INST *, INST *>> asEdges;
        Do([&] {
            DEP_STATE *psDeps = DGraph_Create(psState);
            DGraph_Build(psDeps, psAt, nullptr, false);
            std::vector<INST *> apsById;
            for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst))
                apsById.push_back(psInst);
            for (uint32_t uId = 0; uId < apsById.size(); uId++) {
                DAGRAPH_SUCCESSOR_ITERATOR sIter;
                for (uint32_t uSucc = DAGraph_FirstSuccessor(psState, psDeps->psGraph, uId, &sIter);
                     uSucc != DAGRAPH_NO_VERTEX; uSucc = DAGraph_NextSuccessor(&sIter))
                    asEdges.push_back({apsById[uId], apsById[uSucc]});
            }
            DGraph_Free(psState, &psDeps);
            for (INST *psInst : apsById)
                psInst->uId = QLU_UNDEF;
        });
        REORDER_BLOCK_ARGS sArgs = {uLimit, &sLiveness, nullptr, bManySamples,
                                    true,   nullptr,    nullptr, nullptr};
        Do([&] { ReorderBlock(psState, psAt, &sArgs); });

        std::map<INST *, size_t> mPosition;
        for (INST *psInst : Order())
            mPosition[psInst] = mPosition.size();
        for (const auto &sEdge : asEdges)
            EXPECT_LT(mPosition.at(sEdge.first), mPosition.at(sEdge.second))
                << "a dependency was reversed";
        if (bEvaluate) {
            EXPECT_EQ(Evaluate(), mBefore) << "the schedule changed what the block computes";
        }
    }

    /* An iteration of uRepeat coefficient sets (live-in temporaries) into one new temporary. */
    INST *Iteration(uint32_t uRepeat, ARG *psResult)
    {
        INST *psIter = Place(IFITERATION);
        Do([&] {
            SetArgumentCount(psState, psIter,
                             FITERATION_COEFF_ARG_START + uRepeat * COEFFICIENT_SET_SIZE);
            psIter->u.psIteration->uRepeat = uRepeat;
            psIter->u.psIteration->uIndexAlignment = QLU_UNDEF;
            for (uint32_t uArg = 0; uArg < FITERATION_COEFF_ARG_START; uArg++)
                SetSrcUnused(psState, psIter, uArg);
            for (uint32_t uCoeff = 0; uCoeff < uRepeat * COEFFICIENT_SET_SIZE; uCoeff++) {
                ARG sCoeff = Temp();
                SetSrcFromArg(psState, psIter, FITERATION_COEFF_ARG_START + uCoeff, &sCoeff);
            }
            *psResult = Temp();
            SetDestFromArg(psState, psIter, 0, psResult);
        });
        return psIter;
    }

    bool bEvaluate = true;

    std::vector<std::pair<uint32_t, uint32_t>> asInputs;
    std::map<uint64_t, uint32_t> mMemory;
    CODEBLOCK *psAt = nullptr;
};

TEST_F(ReorderTest, AsynchronousWorkStartsFirstAndIsReadLate)
{
    ARG sT1 = Temp(), sT2 = Temp(), sU = Temp(), sV = Temp();
    INST *psT1 = FAdd(sT1, F(2.0f), F(3.0f));
    INST *psT2 = FAdd(sT2, sT1, F(1.0f));
    INST *psU = IAdd(sU, Imm(5), Imm(7));
    INST *psV = IAdd(sV, sU, Imm(1));
    Output(sT2);
    Output(sV);
    Schedule(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psU, psT1, psT2, psV}));
}

/* A hardware move into a register slot takes its place by its work only while the slots hold it:
 * with all four taken, an instruction that frees one goes first; with three, the move, which has
 * the least work before it, goes first. */
struct SLOT_CASE {
    uint32_t uSlotsTaken;
    bool bMoveFirst;
};

class ReorderSlotTest : public ReorderTest, public ::testing::WithParamInterface<SLOT_CASE> {};

TEST_P(ReorderSlotTest, HardwareMoveIntoASlotWaitsWhileTheSlotsAreFull)
{
    const SLOT_CASE sCase = GetParam();
    {
        std::vector<ARG> asSlots;
        for (uint32_t uSlot = 0; uSlot < sCase.uSlotsTaken; uSlot++) {
            ARG sSlot = Temp();
            Do([&] { SetArgRegisterSlotValid(&sSlot, true); });
            asSlots.push_back(sSlot);
            asInputs.push_back({sSlot.uNumber, InstEvaluator::U(1.0f + uSlot)});
        }
        ARG sSrc = Temp(), sMoved = Temp(), sSum = Temp();
        asInputs.push_back({sSrc.uNumber, 7});
        Do([&] { SetArgRegisterSlotValid(&sMoved, true); });
        INST *psMove = Place(IMOVHW);
        Do([&] {
            SetArgumentCount(psState, psMove, MOVHW_DATA_START_ARGINDEX + 1);
            SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, ISA_CONV_FMT_COPY_32BITS);
            SetSrcUnused(psState, psMove, MOVHW_INDEX_ARGINDEX);
            SetSrcUnused(psState, psMove, MOVHW_UNUSED_ARGINDEX);
            SetSrcFromArg(psState, psMove, MOVHW_DATA_START_ARGINDEX, &sSrc);
            SetDestFromArg(psState, psMove, 0, &sMoved);
            MOVHW_PARAMS *psMovHw = psMove->u.psMovHw;
            psMovHw->uRegCount = 1;
            psMovHw->eIndexType = MOVHW_INDEX_NONE;
            psMovHw->uCoeffOffset = 0;
            psMovHw->eConversion = ISA_CONV_FMT_COPY_32BITS;
            psMovHw->uSourceCopySizeInBytes = psMovHw->uDestCopySizeInBytes = 4;
        });
        Output(sMoved);
        /* The last read of the first slot's register. */
        INST *psFrees = FAdd(sSum, asSlots[0], F(1.0f));
        Output(sSum);
        for (uint32_t uSlot = 1; uSlot < sCase.uSlotsTaken; uSlot++)
            Output(asSlots[uSlot]);
        Schedule(40);
        EXPECT_EQ(Order(), sCase.bMoveFirst ? (std::vector<INST *>{psMove, psFrees})
                                            : (std::vector<INST *>{psFrees, psMove}));
    }
}

INSTANTIATE_TEST_SUITE_P(SlotsTaken, ReorderSlotTest,
                         ::testing::Values(SLOT_CASE{4, false}, SLOT_CASE{3, true}));

/* The set-up reads a stretch ahead of its walk over the block, and meets there an instruction
 * that has no arguments at all, and so no array of them. */
TEST_F(ReorderTest, AnInstructionWithoutArgumentsFarIntoTheBlockIsScheduled)
{
    bEvaluate = false; /* the evaluator does not run INOP */
    for (uint32_t uSeed = 0; uSeed < 12; uSeed++)
        OutputValue(false, uSeed);
    INST *psNop = Place(INOP);
    ASSERT_EQ(psNop->uArgumentCount, 0u);
    Schedule(40);
    std::vector<INST *> apsOrder = Order();
    EXPECT_EQ(apsOrder.size(), 13u);
    EXPECT_NE(std::find(apsOrder.begin(), apsOrder.end(), psNop), apsOrder.end());
}

/* Work that leads to coverage feedback goes ahead of earlier work that does not, however near the
 * feedback is to the block's end; what follows the feedback keeps its place. */
TEST_F(ReorderTest, WorkLeadingToFeedbackGoesFirst)
{
    bEvaluate = false; /* the evaluator does not run feedback */
    ARG sEarly = Temp(), sLate = Temp(), sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psEarly = FAdd(sEarly, F(2.0f), F(3.0f));
    INST *psPred = Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    INST *psFeedback = Place(IISPCFB, psBlock);
    Do([&] {
        SetArgumentCount(psState, psFeedback, 1);
        SetSrcFromArg(psState, psFeedback, 0, &sPred);
    });
    INST *psLate = FAdd(sLate, F(4.0f), F(5.0f));
    Output(sEarly);
    Output(sLate);
    Schedule(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psPred, psFeedback, psEarly, psLate}));
}

/* A register's first count comes from what the set-up gathered from the block; the checked run
 * compares it with a walk of the register's use chain. Here the branch's predicate is made in the
 * block, read by a predicated instruction and by the block's own ending, and an old destination
 * is read as well. */
TEST_F(ReorderTest, CountsGatheredFromTheBlockMatchTheUseChains)
{
    Shape({{1, 2}, {3}, {3}, {}});
    bEvaluate = false; /* the evaluator runs single blocks without their branch */
    ARG sPred = apsBranchPred[0]->asDest[0], sA = Temp(), sB = Temp(), sC = Temp(), sIn{};
    /* from a value the block does not know, so that the branch is not folded away */
    Do([&] {
        sIn = MakeNewPredicateArg(psState);
        SetSrcFromArg(psState, apsBranchPred[0], 0, &sIn);
    });
    FAdd(sA, F(1.0f), F(2.0f));
    INST *psGuarded = FAdd(sB, sA, F(3.0f));
    Do([&] {
        SetInstPredicate(psState, psGuarded, &sPred, false);
        SetOldDest(psState, psGuarded, 0, &sA);
    });
    IAdd(sC, Imm(4), Imm(5));
    /* an arm that does something, so that the branch stays */
    ARG sArm = Temp();
    Emit(apsBlocks[1], IFMUL, sArm, {sB, F(2.0f)});
    Output(sArm);
    Output(sC);
    Schedule(10);
    EXPECT_EQ(psAt->eType, CBTYPE_COND);
    EXPECT_EQ(Order().size(), 4u);
}

TEST_F(ReorderTest, ASingleInstructionStaysAlone)
{
    INST *psOnly = OutputValue(true, 1);
    Schedule(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psOnly}));
}

TEST_F(ReorderTest, NoWindowNoSchedule)
{
    INST *psFloat = OutputValue(false, 2);
    INST *psAsync = OutputValue(true, 3);
    psState->uReorderWindow = 0;
    Schedule(10);
    EXPECT_EQ(Order(), (std::vector<INST *>{psFloat, psAsync}));
}

/* Two values each scaled by its own use: within the budget the latency rule keeps the order;
 * past it the pressure rule lets each use follow its value. */
class ReorderPressureTest : public ReorderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReorderPressureTest, LimitDecidesBetweenLatencyAndPressureRules)
{
    bool bTight = GetParam();
    ARG sT1 = Temp(), sT2 = Temp(), sU1 = Temp(), sU2 = Temp();
    INST *psT1 = FAdd(sT1, F(1.0f), F(2.0f));
    INST *psT2 = FAdd(sT2, F(5.0f), F(2.0f));
    INST *psU1 = Emit(psBlock, IFMUL, sU1, {sT1, F(3.0f)});
    INST *psU2 = Emit(psBlock, IFMUL, sU2, {sT2, F(3.0f)});
    Output(sU1);
    Output(sU2);
    Schedule(bTight ? 1 : 10);
    std::vector<INST *> apsInterleaved = {psT1, psU1, psT2, psU2};
    std::vector<INST *> apsKept = {psT1, psT2, psU1, psU2};
    EXPECT_EQ(Order(), bTight ? apsInterleaved : apsKept);
}

INSTANTIATE_TEST_SUITE_P(Budget, ReorderPressureTest, ::testing::Bool());

TEST_F(ReorderTest, FourteenAsynchronousInstructionsThrottleTheRest)
{
    std::vector<INST *> apsFloats, apsAsync;
    for (uint32_t uIdx = 0; uIdx < 4; uIdx++)
        apsFloats.push_back(OutputValue(false, uIdx));
    for (uint32_t uIdx = 0; uIdx < 16; uIdx++)
        apsAsync.push_back(OutputValue(true, uIdx));
    Schedule(100);
    std::vector<INST *> apsOrder = Order();
    ASSERT_EQ(apsOrder.size(), 20u);
    std::set<INST *> sAsync(apsAsync.begin(), apsAsync.end());
    for (uint32_t uPos = 0; uPos < REORDER_ASYNC_THROTTLE; uPos++)
        EXPECT_TRUE(sAsync.count(apsOrder[uPos]) != 0) << "position " << uPos;
    EXPECT_TRUE(sAsync.count(apsOrder[REORDER_ASYNC_THROTTLE]) == 0)
        << "the fifteenth waits for the outstanding latency";
}

/* 23 results live at the end: the pressure reaches 23 whatever the order. The latency rule moves
 * the asynchronous one first; past limit plus 21 the block gets its old order back. */
class ReorderRestoreTest : public ReorderTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReorderRestoreTest, ScheduleFarPastTheBudgetIsUndone)
{
    uint32_t uLimit = GetParam();
    std::vector<INST *> apsOriginal;
    for (uint32_t uIdx = 0; uIdx < 22; uIdx++)
        apsOriginal.push_back(OutputValue(false, uIdx));
    INST *psAsync = OutputValue(true, 99);
    apsOriginal.push_back(psAsync);
    Schedule(uLimit);
    std::vector<INST *> apsOrder = Order();
    ASSERT_EQ(apsOrder.size(), apsOriginal.size());
    if (23 > uLimit + REORDER_RESTORE_MARGIN)
        EXPECT_EQ(apsOrder, apsOriginal);
    else
        EXPECT_EQ(apsOrder.front(), psAsync);
}

INSTANTIATE_TEST_SUITE_P(Limit, ReorderRestoreTest, ::testing::Values(1u, 2u));

TEST_F(ReorderTest, AddressOfALoadIsKeptAliveUntilTheUnitHasReadIt)
{
    ARG sLow = Temp(), sHigh = Temp(), sData = Temp();
    asInputs = {{sLow.uNumber, 0x100}, {sHigh.uNumber, 0}};
    mMemory[0x108] = 42;
    INST *psLoad = PlaceMemory(ILD, 0);
    Do([&] {
        SetDestFromArg(psState, psLoad, 0, &sData);
        SetSrcFromArg(psState, psLoad, 0, &sLow);
        SetSrcFromArg(psState, psLoad, 1, &sHigh);
        SetSrc(psState, psLoad, 2, QLU_REGTYPE_IMMEDIATE, 8);
        /* One row of one word, as the evaluator's transfer unit reads it. */
        SetSrc(psState, psLoad, 3, QLU_REGTYPE_IMMEDIATE, 4);
        SetSrc(psState, psLoad, 4, QLU_REGTYPE_IMMEDIATE, 1);
    });
    Output(sData);
    for (uint32_t uIdx = 0; uIdx < 3; uIdx++)
        OutputValue(false, uIdx);
    Schedule(10);
    std::vector<INST *> apsOrder = Order();
    ASSERT_FALSE(apsOrder.empty());
    EXPECT_EQ(apsOrder.front(), psLoad);
    std::set<uint32_t> sKept;
    for (INST *psInst : apsOrder) {
        if (psInst->eOpcode != IKEEPALIVE)
            continue;
        EXPECT_TRUE(GetBit(psInst->auFlag, INST_NO_LATENCY));
        EXPECT_EQ(psInst->u.psWord->uWord, ClassifyInstPipe(psState, psLoad));
        sKept.insert(psInst->asArg[0].uNumber);
    }
    EXPECT_EQ(sKept, (std::set<uint32_t>{sLow.uNumber, sHigh.uNumber}));
}

/* Random blocks of arithmetic, integer steps and loads, scheduled under budgets from tight to
 * ample. Each step's choice is made from the priority-ordered ready sets and compared with the
 * full comparison chain over every ready instruction (bCheckSelection); the schedule must also keep
 * the dependencies and the values. The last seeds build blocks long enough that what a load
 * depends on spans several words of its closure row, none of them the first. */
class ReorderRandomTest : public ReorderTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReorderRandomTest, OrderedChoiceMatchesTheFullComparison)
{
    std::mt19937 sRandom(GetParam());
    ARG sLow = Temp(), sHigh = Temp();
    asInputs = {{sLow.uNumber, 0x100}, {sHigh.uNumber, 0}};
    for (uint32_t uWord = 0; uWord < 8; uWord++)
        mMemory[0x100 + 4 * uWord] = 0x3F800000u + uWord;
    std::vector<ARG> asValues;
    auto fnOperand = [&](bool bFloat) {
        if (asValues.empty() || sRandom() % 4 == 0)
            return bFloat ? F((float)(sRandom() % 9)) : Imm(sRandom() % 9);
        return asValues[asValues.size() - 1 - sRandom() % std::min<size_t>(asValues.size(), 6)];
    };
    const uint32_t uLength = GetParam() < 24 ? 48 : 300;
    for (uint32_t uInst = 0; uInst < uLength; uInst++) {
        ARG sDest = Temp();
        uint32_t uKind = sRandom() % 8;
        if (uKind == 0) {
            /* In the long blocks a load's address waits on an earlier value (masked to
             * nothing), so that the load depends on much of what came before. */
            ARG sAddress = sLow;
            if (uLength > 48 && !asValues.empty()) {
                ARG sNothing = Temp();
                sAddress = Temp();
                Emit(psBlock, IAND, sNothing, {fnOperand(false), Imm(0)});
                IAdd(sAddress, sLow, sNothing);
            }
            INST *psLoad = PlaceMemory(ILD, 0);
            Do([&] {
                SetDestFromArg(psState, psLoad, 0, &sDest);
                SetSrcFromArg(psState, psLoad, 0, &sAddress);
                SetSrcFromArg(psState, psLoad, 1, &sHigh);
                SetSrc(psState, psLoad, 2, QLU_REGTYPE_IMMEDIATE, 4 * (sRandom() % 8));
                SetSrc(psState, psLoad, 3, QLU_REGTYPE_IMMEDIATE, 4);
                SetSrc(psState, psLoad, 4, QLU_REGTYPE_IMMEDIATE, 1);
            });
        } else if (uKind < 4) {
            IAdd(sDest, fnOperand(false), fnOperand(false));
        } else {
            FAdd(sDest, fnOperand(true), fnOperand(true));
        }
        asValues.push_back(sDest);
        if (sRandom() % 5 == 0 || uInst == uLength - 1)
            Output(sDest);
    }
    const uint32_t auBudgets[] = {3, 6, 12, 40};
    Schedule(auBudgets[GetParam() % 4]);
}

INSTANTIATE_TEST_SUITE_P(Seed, ReorderRandomTest, ::testing::Range(0u, 28u));

} // namespace

/* The pass over the program: the pressure reduction runs first unless switched off, and the
 * scheduler then keeps what it found. */
class ReorderPassTest : public ReorderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReorderPassTest, PressureReductionRunsUnlessSwitchedOff)
{
    bool bNoPressure = GetParam();
    ARG sT1 = Temp(), sT2 = Temp(), sU1 = Temp(), sU2 = Temp();
    INST *psT1 = FAdd(sT1, F(1.0f), F(2.0f));
    INST *psT2 = FAdd(sT2, F(5.0f), F(2.0f));
    INST *psU1 = Emit(psBlock, IFMUL, sU1, {sT1, F(3.0f)});
    INST *psU2 = Emit(psBlock, IFMUL, sU2, {sT2, F(3.0f)});
    Output(sU1);
    Output(sU2);
    if (bNoPressure)
        psState->uCompilerFlags2 |= UF2_NO_PRESSURE_REORDER;
    Do([&] { ReorderInstructions(psState); });
    psAt = psT1->psBlock;
    std::vector<INST *> apsReduced = {psT1, psU1, psT2, psU2};
    std::vector<INST *> apsKept = {psT1, psT2, psU1, psU2};
    EXPECT_EQ(Order(), bNoPressure ? apsKept : apsReduced);
}

INSTANTIATE_TEST_SUITE_P(Flag, ReorderPassTest, ::testing::Bool());

/* Five iterations of four sets each: the first four fill a group of 16 and take consecutive
 * results; the fifth starts a group of its own. */
TEST_F(ReorderTest, IterationGroupsHoldSixteenIterations)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    bEvaluate = false;
    std::vector<ARG> asResults(5);
    std::vector<INST *> apsIters;
    for (uint32_t uIter = 0; uIter < 5; uIter++) {
        apsIters.push_back(Iteration(4, &asResults[uIter]));
        Output(asResults[uIter]);
    }
    Schedule(100);
    EXPECT_EQ(Order(), apsIters);
    Do([&] {
        for (uint32_t uIter = 0; uIter + 1 < 4; uIter++) {
            const REGISTER_GROUP *psNode = FindRegisterGroup(psState, asResults[uIter].uNumber);
            ASSERT_NE(psNode, nullptr) << uIter;
            ASSERT_NE(psNode->psNext, nullptr) << uIter;
            EXPECT_EQ(psNode->psNext->uRegister, asResults[uIter + 1].uNumber) << uIter;
        }
        const REGISTER_GROUP *psFourth = FindRegisterGroup(psState, asResults[3].uNumber);
        EXPECT_TRUE(psFourth == nullptr || psFourth->psNext == nullptr)
            << "the fifth is not in the first group";
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

/* Results that cannot all be tied in place still end in one run of registers: the first is
 * already followed by another register at a higher priority (no copy can follow it), or the
 * third is already tied ahead of the first (tying it after the second would close a ring). */
class ReorderIterTiesTest : public ReorderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReorderIterTiesTest, IterationResultsTiedElsewhereStillFormOneGroup)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    bEvaluate = false;
    std::vector<ARG> asResults(3);
    std::vector<INST *> apsIters;
    for (uint32_t uIter = 0; uIter < 3; uIter++) {
        apsIters.push_back(Iteration(1, &asResults[uIter]));
        Output(asResults[uIter]);
    }
    ARG asTie[2] = {asResults[0], Temp()};
    if (!GetParam()) {
        asTie[0] = asResults[2];
        asTie[1] = asResults[0];
    }
    Do([&] { MakeRegisterGroupFromArgs(psState, asTie, 2, 3, 0); });
    Schedule(100);
    Do([&] {
        for (uint32_t uIter = 0; uIter + 1 < 3; uIter++) {
            const REGISTER_GROUP *psNode =
                FindRegisterGroup(psState, apsIters[uIter]->asDest[0].uNumber);
            ASSERT_NE(psNode, nullptr) << uIter;
            ASSERT_NE(psNode->psNext, nullptr) << uIter;
            EXPECT_EQ(psNode->psNext->uRegister, apsIters[uIter + 1]->asDest[0].uNumber) << uIter;
        }
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

INSTANTIATE_TEST_SUITE_P(Ties, ReorderIterTiesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &sInfo) {
                             return sInfo.param ? "FirstFollowedElsewhere" : "ThirdAheadOfFirst";
                         });

/* A schedule given up takes its IKEEPALIVEs with it: the load issues first within the budget of
 * three, its address then dies behind an IKEEPALIVE, and the 25 results live at the end push the
 * pressure past 3 + 21 (but not past 4 + 21). */
class ReorderKeepAliveTest : public ReorderTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReorderKeepAliveTest, RestoredBlockDropsItsKeepAlives)
{
    uint32_t uLimit = GetParam();
    ARG sLow = Temp(), sHigh = Temp(), sData = Temp();
    asInputs = {{sLow.uNumber, 0x100}, {sHigh.uNumber, 0}};
    mMemory[0x100] = 7;
    std::vector<INST *> apsOriginal;
    for (uint32_t uIdx = 0; uIdx < 24; uIdx++)
        apsOriginal.push_back(OutputValue(false, uIdx));
    INST *psLoad = PlaceMemory(ILD, 0);
    Do([&] {
        SetDestFromArg(psState, psLoad, 0, &sData);
        SetSrcFromArg(psState, psLoad, 0, &sLow);
        SetSrcFromArg(psState, psLoad, 1, &sHigh);
        SetSrc(psState, psLoad, 2, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrc(psState, psLoad, 3, QLU_REGTYPE_IMMEDIATE, 4);
        SetSrc(psState, psLoad, 4, QLU_REGTYPE_IMMEDIATE, 1);
    });
    Output(sData);
    apsOriginal.push_back(psLoad);
    Schedule(uLimit);
    std::vector<INST *> apsOrder = Order();
    uint32_t uKeepAlives = 0;
    for (INST *psInst : apsOrder)
        uKeepAlives += psInst->eOpcode == IKEEPALIVE ? 1 : 0;
    if (uLimit == 3) {
        EXPECT_EQ(apsOrder, apsOriginal);
    } else {
        EXPECT_EQ(apsOrder.front(), psLoad) << "within the limit plus 21 the schedule stays";
        EXPECT_EQ(uKeepAlives, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Limit, ReorderKeepAliveTest, ::testing::Values(3u, 4u));

/* The main program is one block of more than six samples of one state, with fewer than eight
 * instructions per sample. */
TEST_F(ReorderTest, ManySamplesOfOneStateInOneBlock)
{
    struct {
        uint32_t uSamples;
        bool bOtherState;
        uint32_t uExtra;
        bool bMany;
    } asCases[] = {
        {7, false, 0, true},   {6, false, 0, false}, {7, true, 0, false},
        {7, false, 49, false}, {7, false, 48, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.uSamples * 1000 + sCase.uExtra);
        CODEBLOCK *psAt = psBlock;
        std::vector<INST *> apsMade;
        for (uint32_t uIdx = 0; uIdx < sCase.uSamples; uIdx++) {
            INST *psSample = Place(ISMP);
            uint32_t uState = sCase.bOtherState && uIdx == 3 ? 2 : 1;
            Do([&] {
                SetSrc(psState, psSample, 14, QLU_REGTYPE_IMMEDIATE, uState);
                SetSrc(psState, psSample, 15, QLU_REGTYPE_IMMEDIATE, 0);
            });
            apsMade.push_back(psSample);
        }
        for (uint32_t uIdx = 0; uIdx < sCase.uExtra; uIdx++)
            apsMade.push_back(FAdd(Temp(), F(1.0f), F(2.0f)));
        bool bMany = !sCase.bMany;
        Do([&] { bMany = ProgramHasManySamples(psState); });
        EXPECT_EQ(bMany, sCase.bMany);
        Do([&] {
            for (INST *psInst : apsMade)
                RemoveAndFreeInst(psState, psInst);
        });
        ASSERT_EQ(GetFirstInst(psAt), nullptr);
    }
}

/* The pass over a program of several blocks: each block is scheduled on its own and the program
 * computes what it computed before. */
TEST_F(ReorderTest, EveryBlockOfADiamondIsScheduledAndKeepsItsValues)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp(), sE = Temp();
    Emit(apsBlocks[0], IFADD, sA, {F(1.0f), F(2.0f)});
    Emit(apsBlocks[0], IIADD32, sB, {Imm(3), Imm(4)});
    Emit(apsBlocks[1], IFMUL, sC, {sA, F(3.0f)});
    Emit(apsBlocks[1], IIADD32, sD, {sB, Imm(1)});
    Emit(apsBlocks[1], IFADD, sE, {sC, F(1.0f)});
    Output(sD);
    Output(sE);
    auto fnRun = [&] {
        InstEvaluator sEval(psState);
        try {
            sEval.Run(psFunc);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        return std::make_pair(sEval.Temp(sD.uNumber), sEval.Temp(sE.uNumber));
    };
    auto sBefore = fnRun();
    Do([&] { ReorderInstructions(psState); });
    EXPECT_EQ(fnRun(), sBefore);
    /* The asynchronous addition of the first arm starts before the float work. */
    INST *psFirst = GetFirstInst(apsBlocks[1]);
    ASSERT_NE(psFirst, nullptr);
    EXPECT_EQ(psFirst->eOpcode, IIADD32) << "the block holds " << apsBlocks[1]->uInstCount;
}

/* A join's PHIs stay at its head even where asynchronous work that does not read them would
 * start first: later passes find a block's PHIs by walking from its first instruction. */
TEST_F(ReorderTest, PhisStayAtTheHeadOfTheirJoin)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sA = Temp(), sB = Temp(), sJoin = Temp(), sU = Temp(), sV = Temp();
    Emit(apsBlocks[1], IFADD, sA, {F(1.0f), F(2.0f)});
    Emit(apsBlocks[2], IFADD, sB, {F(3.0f), F(4.0f)});
    INST *psPhi = Emit(apsBlocks[3], IPHI, sJoin, JoinArgs(apsBlocks[3], apsBlocks[1], sA, sB));
    Emit(apsBlocks[3], IFADD, sV, {sJoin, F(1.0f)});
    Emit(apsBlocks[3], IIADD32, sU, {Imm(5), Imm(7)});
    Output(sU);
    Output(sV);
    Do([&] { ReorderInstructions(psState); });
    CODEBLOCK *psJoin = psPhi->psBlock;
    ASSERT_EQ(psJoin->uInstCount, 3u);
    EXPECT_EQ(GetFirstInst(psJoin), psPhi);
    EXPECT_EQ(GetNextInst(psPhi)->eOpcode, IIADD32) << "the asynchronous work still starts first";
}
