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

// Builds small counted loops, lets ConvertLoopToCountdown or ConvertBlockToBRLT rewrite them, and
// compares the trips an evaluator counts before and after. CountdownTest makes an SSA loop with
// phis and a compare; CounterUpdateTest adds IINTHW updates to its header; LoopBranchTest clears
// the SSA flag and builds a header that steps and tests a counter in one instruction. A build sets
// the edges and instructions first and then updates dominators and loop information, in that
// order, before a rewrite may run. It also replaces the fixture's pointers, so instructions of an
// earlier loop must not be used through them.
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
        // Chains are tracked before the first loop is built, so the instructions added by the
        // tests are recorded on them.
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
        // Appended last, once its operands are set; the order of Emit calls is therefore the order
        // of execution within a block.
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
            // A true predicate returns to the header and a false one leaves, so the compare states
            // the condition for going on.
            SetBlockConditional(psState, psHeader, &sPred, psHeader, psFunc->sCfg.psExit, true);
            // Phi sources follow the order of the header's predecessors, which is not assumed
            // here: the entry edge is looked up and the back edge is the other one.
            uint32_t uFromPre = psHeader->asPreds[0].psDest == psPre ? 0 : 1;
            ARG sLimit = Imm(c.uLimit);
            if (c.bLimitInRegister) {
                sLimit = MakeNewUniformTempArg(psState);
                // The limit is defined ahead of the loop and does not change in it, but the
                // compare sees a register, so the rewrite must look at the definition or manage
                // without the value.
                Emit(psPre, IMOV, sLimit, {Imm(c.uLimit)});
            }
            ARG sI = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
            // A second count, separate from the tested counter. The rewrite may replace i, and the
            // trips can still be compared.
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
            // The test comes at the end and reads i + 1, so the body runs at least once. For i < 7
            // the tested values are 1 to 7 and the loop makes 7 trips; for i < 0 the first test, 1
            // < 0, fails after one trip.
            psCompare = Emit(psHeader, c.eCompare, sPred, {sNext, sLimit});
            SetInstTestType(psState, psCompare, c.eContinue);
            // Loops are recognised by dominance, so the dominators must match the new edges before
            // the loop information is computed.
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
        });
    }

    uint32_t Trips()
    {
        // A fresh evaluator for each run, so no register value from the run before the rewrite
        // carries over into the second.
        InstEvaluator sEval(psState);
        Do([&] { sEval.Run(psFunc); });
        return sEval.Temp(sIterations.uNumber);
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psHeader = nullptr;
    INST *psCompare = nullptr;
    // Holds the trip count after its increment, so its value on leaving includes the last trip.
    ARG sIterations{};
};

// Signed limits at or below 1 all give one trip, as the first tested value is already 1:
// 0xFFFFFFFD is -3, and 1 < -3 fails. An inclusive limit adds a trip, so i <= 10 makes 11.
// Unsigned limits convert when given as constants below 2^31; signed limits convert from a
// register as well, even without a constant in the compare.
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
        // Runs only for rows that convert. Among the others, i <= 0xFFFFFFFF holds for every
        // unsigned value, so evaluating that loop would not end.
        uint32_t uBefore = c.bConverts ? Trips() : 0;
        bool bConverted = false;
        Do([&] { bConverted = ConvertLoopToCountdown(psState, psHeader); });
        EXPECT_EQ(bConverted, c.bConverts);
        if (!bConverted) {
            // A refused loop must keep its compare opcode.
            EXPECT_EQ(psCompare->eOpcode, c.eCompare);
            continue;
        }
        // The compare is rewritten in place, so psCompare is still valid. Its new test is signed,
        // also where the original was unsigned, since the counter must be able to fall below zero
        // to end the loop.
        EXPECT_EQ(psCompare->eOpcode, IICOMP32);
        EXPECT_EQ(GetInstTestType(psState, psCompare), (uint32_t)TEST_TYPE_GE);
        EXPECT_EQ(Trips(), uBefore);
    }
}

TEST_F(CountdownTest, LoopsThatMayLeaveUnseenAreLeftAlone)
{
    BuildLoop({"i < 4", IUCOMP32, TEST_TYPE_LT, false, 4, true});
    // The same limit and test as a loop that would convert; the cleared flag is the only
    // difference, so it alone must cause the refusal.
    psHeader->bStatic = 0;
    // Starts true, so the call has to return false for the test to pass.
    bool bConverted = true;
    Do([&] { bConverted = ConvertLoopToCountdown(psState, psHeader); });
    EXPECT_FALSE(bConverted);
}

} // namespace

namespace {

// Adds counter updates to the loop BuildLoop made, which must therefore be built first. The
// destination is also source 0, so the counter has a definition outside SSA rules.
class CounterUpdateTest : public CountdownTest {
protected:
    /* counter = counter + step (an IINTHW add of two slots) in the loop header. */
    INST *Update(const ARG &sCounter, const ARG &sStep, bool bNegate)
    {
        INST *psInst = NewInst(IINTHW);
        SetDest(psState, psInst, 0, sCounter.uType, sCounter.uNumber);
        SetSrcFromArg(psState, psInst, 0, &sCounter);
        SetSrcFromArg(psState, psInst, 1, &sStep);
        // The add reads slots 0 and 1 only; the remaining ones are marked unused so that no
        // further operand is seen.
        for (uint32_t uSlot = 2; uSlot < INTHW_SOURCE_COUNT; uSlot++)
            SetSrcUnused(psState, psInst, uSlot);
        INTHW_PARAMS *p = psInst->u.psIntHw;
        p->eOp = INTHW_OPCODE_ADD;
        p->eResultFormat = INTHW_FORMAT_S32;
        p->asSrcMod[0].eFormat = p->asSrcMod[1].eFormat = INTHW_FORMAT_S32;
        // The sign is kept apart from the operand: an immediate 1 with this bit set is a step of
        // -1.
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
        // The search starts from the compare and is limited to the loop of psHeader; the step
        // comes back through the last argument.
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, psUpdate);
    EXPECT_EQ(iStep, -1);

    /* hardware constant 36 holds all ones */
    Do([&] {
        SetSrc(psState, psUpdate, 1, QLU_REGTYPE_SPECIAL_CONSTANT, 36);
        // All ones already means -1 as a signed number. With the negation left on, the step would
        // be +1.
        psUpdate->u.psIntHw->asSrcMod[1].bNegate = 0;
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, psUpdate);
    EXPECT_EQ(iStep, -1);

    /* a second update leaves no single one */
    Do([&] {
        // The counter now changes by -1 and by +2 in one trip, so neither instruction alone
        // describes its step.
        Update(sCounter, Imm(2), false);
        psFound = FindBrltCounterUpdate(psState, psCompare, &sCounter, psHeader, &iStep);
    });
    EXPECT_EQ(psFound, nullptr);
}

// The step is a temporary without a known value. There is one update in the loop, but no constant
// to report, so the search must return null.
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

namespace {

/* The loop branch: a header that steps a counter by -1 and tests it, branching back on itself. */
struct BranchCase {
    const char *pszName;
    uint32_t eTestOp;
    // Used for the result and for both sources of the step, so a row is signed or unsigned
    // throughout.
    uint32_t eFormat;
    bool bContinueOnFirst; /* the header's successor 0 is the header itself */
    bool bConverts;
};

class LoopBranchTest : public CountdownTest {
protected:
    void SetUp() override
    {
        CountdownTest::SetUp();
        // The counter is written both before the loop and in the header, with no phi between,
        // which the SSA flag would rule out.
        psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    }

    /* pre -> header (self loop) -> exit, or, with bTwoEntries, a second way into the header.
     * The header's IINTHW writes counter + (-1) and tests the new value. */
    void BuildBranch(const BranchCase &c, bool bTwoEntries = false)
    {
        Do([&] {
            std::vector<CODEBLOCK *> apsBlocks;
            // In the second graph block 0 reaches the header directly and also through block 1, so
            // no single block outside the loop leads into it.
            psFunc = bTwoEntries ? Build({"two_entries", {{1, 2}, {2}, {2, 3}, {}}}, &apsBlocks)
                                 : Build({"self_loop", {{1}, {1, 2}, {}}}, &apsBlocks);
            psHeader = apsBlocks[bTwoEntries ? 2 : 1];
            CODEBLOCK *psPre = apsBlocks[bTwoEntries ? 1 : 0];
            sCounter = MakeNewUniformTempArg(psState);
            // Marks the counter's register slot as valid; the conversion test later checks the
            // register mask for exactly this bit.
            SetArgRegisterSlotValid(&sCounter, true);
            // The start value is the last instruction of the entry block. The trip-count test
            // finds it there and replaces its constant.
            Emit(psPre, IMOV, sCounter, {Imm(5)});
            ARG sPred = MakeNewPredicateArg(psState);
            psStep = NewInst(IINTHW);
            SetDestCount(psState, psStep, 3);
            // The new value overwrites the counter it was computed from, and the predicate written
            // by the same instruction tests that new value.
            SetDestFromArg(psState, psStep, INTHW_D0_DESTIDX, &sCounter);
            SetDestUnused(psState, psStep, INTHW_D1_DESTIDX);
            SetDestFromArg(psState, psStep, INTHW_PREDICATE_DESTIDX, &sPred);
            SetSrcFromArg(psState, psStep, 0, &sCounter);
            ARG sOne = Imm(1);
            SetSrcFromArg(psState, psStep, 1, &sOne);
            for (uint32_t uSlot = 2; uSlot < INTHW_SOURCE_COUNT; uSlot++)
                SetSrcUnused(psState, psStep, uSlot);
            INTHW_PARAMS *p = psStep->u.psIntHw;
            p->eOp = INTHW_OPCODE_ADD;
            p->eResultFormat = c.eFormat;
            p->eTestOp = c.eTestOp;
            p->asSrcMod[0].eFormat = p->asSrcMod[1].eFormat = c.eFormat;
            // An add of a negated 1 is how the step of -1 is expressed; from 5 the first tested
            // value is 4.
            p->asSrcMod[1].bNegate = 1;
            AppendInst(psState, psHeader, psStep);
            CODEBLOCK *psExit = psFunc->sCfg.psExit;
            // Decides what a true predicate means: going round again, or leaving the loop.
            if (c.bContinueOnFirst)
                SetBlockConditional(psState, psHeader, &sPred, psHeader, psExit, true);
            else
                SetBlockConditional(psState, psHeader, &sPred, psExit, psHeader, true);
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
        });
    }

    // Looks for a chain entry of a given type. After the conversion the counter is read and
    // written by the block's branch and not by an instruction, so searching the instruction list
    // would not show it.
    bool ChainHas(const ARG &sArg, uint32_t eType)
    {
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, sArg.uType, sArg.uNumber), &sIter);
             sIter.psCurrent != nullptr; UseDefIteratorNext(&sIter))
            if (sIter.psCurrent->eType == eType)
                return true;
        return false;
    }

    ARG sCounter{};
    INST *psStep = nullptr;
};

TEST_F(LoopBranchTest, AStepAndTestOfTheCounterBecomesTheLoopBranch)
{
    // The loop branch goes on while the stepped counter is at least zero as a signed number. An
    // unsigned value meets that test whatever it is, and a loop that leaves on a true predicate
    // has the opposite sense, so both stay as they are.
    const BranchCase asCases[] = {
        {"stepped counter >= 0, signed", INTHW_TEST_GEZ, INTHW_FORMAT_S32, true, true},
        {"stepped counter >= 0, unsigned", INTHW_TEST_GEZ, INTHW_FORMAT_U32, true, false},
        {"stepped counter >= 0, leaving on the first successor", INTHW_TEST_GEZ, INTHW_FORMAT_S32,
         false, false},
        /* the test reads the counter after its step: only the >= 0 form fits */
        {"stepped counter > 0", INTHW_TEST_GTZ, INTHW_FORMAT_U32, true, false},
        {"counter equal to a second source", INTHW_TEST_EQ, INTHW_FORMAT_S32, true, false},
    };
    for (const BranchCase &c : asCases) {
        SCOPED_TRACE(c.pszName);
        BuildBranch(c);
        bool bChanged = false;
        Do([&] { ConvertBlockToBRLT(psState, psHeader, &bChanged); });
        EXPECT_EQ(bChanged, c.bConverts);
        if (!c.bConverts) {
            // A refusal must leave the block conditional and the step inside it, not half
            // converted.
            EXPECT_EQ(psHeader->eType, CBTYPE_COND);
            EXPECT_EQ(psStep->psBlock, psHeader);
            continue;
        }
        // The branch fields below belong to this block type, so the test stops here if the type is
        // another.
        ASSERT_EQ(psHeader->eType, CBTYPE_BRLT);
        EXPECT_EQ(psHeader->asSuccs[0].psDest, psHeader) << "the in-loop successor first";
        // Source and destination are one register: the branch steps the counter in place, as the
        // removed instruction did.
        EXPECT_TRUE(EqualArgs(&psHeader->u.sBRLT.sSource, &sCounter));
        EXPECT_TRUE(EqualArgs(&psHeader->u.sBRLT.sDest, &sCounter));
        EXPECT_EQ(GetFirstInst(psHeader), nullptr) << "the step and test went into the branch";
        EXPECT_EQ(psHeader->bStatic, 1u);
        EXPECT_EQ(GetVRegister(psState, QLU_REGTYPE_TEMP, sCounter.uNumber)->sValidHwRegisterMask,
                  1u << VREG_SLOT_VALID_BIT);
        EXPECT_TRUE(ChainHas(sCounter, USE_TYPE_BRLT)) << "the branch reads the counter";
        EXPECT_TRUE(ChainHas(sCounter, DEF_TYPE_BLOCK)) << "and writes it";
    }
}

/* A test of the counter before its step, the counter also read after the loop: the branch gets a
 * counter of its own, started from the preheader's value, and the program's counter keeps its
 * step. */
TEST_F(LoopBranchTest, ACounterReadAfterTheLoopGivesTheBranchACopy)
{
    BuildBranch({"step", INTHW_TEST_NONE, INTHW_FORMAT_U32, true, true});
    INST *psTest = nullptr, *psAfter = nullptr;
    Do([&] {
        /* the step only steps; a move of the counter before it tests counter > 0 */
        ARG sPred = psStep->asDest[INTHW_PREDICATE_DESTIDX];
        // The predicate moves from the step to the new test. The step gives it up first, so that
        // it has one definition in the header.
        SetDestUnused(psState, psStep, INTHW_PREDICATE_DESTIDX);
        psTest = NewInst(IINTHW);
        SetDestCount(psState, psTest, 3);
        SetDestUnused(psState, psTest, INTHW_D0_DESTIDX);
        SetDestUnused(psState, psTest, INTHW_D1_DESTIDX);
        SetDestFromArg(psState, psTest, INTHW_PREDICATE_DESTIDX, &sPred);
        SetSrcFromArg(psState, psTest, 0, &sCounter);
        // A move reads slot 0 only.
        for (uint32_t uSlot = 1; uSlot < INTHW_SOURCE_COUNT; uSlot++)
            SetSrcUnused(psState, psTest, uSlot);
        INTHW_PARAMS *p = psTest->u.psIntHw;
        p->eOp = INTHW_OPCODE_MOV;
        p->eResultFormat = p->asSrcMod[0].eFormat = INTHW_FORMAT_U32;
        // Testing before the step for > 0 is the same as testing after it for >= 0: a counter of 1
        // goes on and becomes 0, a counter of 0 leaves and becomes -1.
        p->eTestOp = INTHW_TEST_GTZ;
        // The position matters: after the step, the test would read the new value and the loop
        // would make one trip fewer.
        InsertInstBefore(psState, psHeader, psTest, psStep);
        // This read after the loop is what keeps the branch from taking over the counter.
        psAfter = Emit(psFunc->sCfg.psExit, IMOV, MakeNewTempArg(psState), {sCounter});
    });
    bool bChanged = false;
    Do([&] { ConvertBlockToBRLT(psState, psHeader, &bChanged); });
    ASSERT_TRUE(bChanged);
    ASSERT_EQ(psHeader->eType, CBTYPE_BRLT);
    const ARG sBranch = psHeader->u.sBRLT.sSource;
    // The branch steps its own register. Sharing the counter while the step stays would lower it
    // twice in each trip.
    EXPECT_FALSE(EqualArgs(&sBranch, &sCounter));
    EXPECT_EQ(psStep->psBlock, psHeader) << "the program's counter keeps its step";
    EXPECT_EQ(GetFirstInst(psHeader), psStep) << "the test went into the branch";
    EXPECT_TRUE(EqualArgs(&psAfter->asArg[0], &sCounter));
    // The block before the loop is whichever predecessor is not the header itself; the copy's
    // start value must be its last instruction.
    INST *psInit =
        GetLastInst(psHeader->asPreds[0].psDest == psHeader ? psHeader->asPreds[1].psDest
                                                            : psHeader->asPreds[0].psDest);
    ASSERT_NE(psInit, nullptr);
    EXPECT_EQ(psInit->eOpcode, IMOV);
    EXPECT_TRUE(EqualArgs(&psInit->asDest[0], &sBranch));
    // The copy starts from the constant 5 itself, not from a move of the counter.
    EXPECT_EQ(psInit->asArg[0].uType, QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psInit->asArg[0].uNumber, 5u);
}

/* The loop branch runs the loop as often as the step and test it replaces, for trip counts 0
 * (a start below zero), 1, small, and a counter that starts at -1 or at the lowest value. */
TEST_F(LoopBranchTest, TheLoopBranchRunsAsOftenAsTheTestItReplaces)
{
    // Starting at 0 steps to -1 and leaves after one trip; 5 makes 6 trips. The last start,
    // 0x80000001, steps to the lowest signed value. One lower would wrap to 0x7FFFFFFF, which
    // passes the test and would keep the loop running.
    for (uint32_t uStart : {0u, 1u, 2u, 5u, 0xFFFFFFFFu, 0x80000000u + 1u}) {
        SCOPED_TRACE(testing::Message() << "counter from " << uStart);
        BuildBranch({"stepped counter >= 0, signed", INTHW_TEST_GEZ, INTHW_FORMAT_S32, true, true});
        ARG sTrips{};
        Do([&] {
            sTrips = MakeNewTempArg(psState);
            CODEBLOCK *psPre = GetLoopPreheader(psHeader);
            ASSERT_NE(psPre, nullptr);
            // Fetched before the trip count's own start is appended below, because afterwards the
            // last instruction would be that move.
            INST *psStart = GetLastInst(psPre);
            ASSERT_EQ(psStart->eOpcode, IMOV);
            SetSrc(psState, psStart, 0, QLU_REGTYPE_IMMEDIATE, uStart);
            Emit(psPre, IMOV, sTrips, {Imm(0)});
            // Inserted empty and filled in afterwards. It goes before the step, the header's only
            // instruction so far, so it is the first one found on the next line.
            InsertInstBefore(psState, psHeader, NewInst(IUADD32), psStep);
            INST *psCount = GetFirstInst(psHeader);
            SetArgumentCount(psState, psCount, 2);
            SetDestFromArg(psState, psCount, 0, &sTrips);
            SetSrcFromArg(psState, psCount, 0, &sTrips);
            ARG sOne = Imm(1);
            SetSrcFromArg(psState, psCount, 1, &sOne);
        });
        auto Run = [&](uint32_t *puTrips, uint32_t *puCounter) {
            InstEvaluator sEval(psState);
            // An evaluator exception becomes a test failure and leaves both outputs as the caller
            // set them.
            try {
                Do([&] { sEval.Run(psFunc); });
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
                return;
            }
            *puTrips = sEval.Temp(sTrips.uNumber);
            *puCounter = sEval.Temp(sCounter.uNumber);
        };
        uint32_t uTrips = 0, uCounter = 0;
        Run(&uTrips, &uCounter);
        bool bChanged = false;
        Do([&] { ConvertBlockToBRLT(psState, psHeader, &bChanged); });
        ASSERT_TRUE(bChanged);
        ASSERT_EQ(psHeader->eType, CBTYPE_BRLT);
        // These start at all ones while the earlier pair starts at 0, so two runs that both failed
        // to report would not compare equal.
        uint32_t uTripsAfter = ~0u, uCounterAfter = ~0u;
        Run(&uTripsAfter, &uCounterAfter);
        EXPECT_EQ(uTripsAfter, uTrips);
        // The final counter must agree as well: the branch has to write the last stepped value,
        // such as -1 after a start of 5, on the way out too.
        EXPECT_EQ(uCounterAfter, uCounter);
        // A start of zero or more gives one trip more than its value; a negative one leaves at the
        // first test, after one trip.
        EXPECT_EQ(uTrips, (int32_t)uStart >= 0 ? uStart + 1 : 1u);
    }
}

TEST_F(LoopBranchTest, ALoopEnteredFromTwoPlacesKeepsItsTest)
{
    // The test, format and successor order are those of the row that converts, so the second way
    // in is the reason for the refusal.
    BuildBranch({"two entries", INTHW_TEST_GEZ, INTHW_FORMAT_S32, true, false}, true);
    bool bChanged = false;
    Do([&] { ConvertBlockToBRLT(psState, psHeader, &bChanged); });
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(psHeader->eType, CBTYPE_COND);
}

} // namespace
