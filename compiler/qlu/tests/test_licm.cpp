/* Loop-invariant code motion: invariant instructions move to the pre-header of their loop,
 * innermost loops first, and float induction variables are strength-reduced; the program
 * computes what it computed before. */
#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/licm.h"

namespace {

// Builds small looping control-flow graphs by hand, runs loop-invariant code motion over them and
// checks which block each instruction ends in. A test shapes the blocks, emits PHIs and body code,
// closes the loop with a counter, names its results and then runs the pass. RunPass also evaluates
// the program before and after and requires equal results, while Licm only transforms it, for
// cases that check placement alone. The order matters: the edges must exist before a PHI is made,
// and the closing compare comes after the body because it has to end the latch.
class LicmTest : public LivenessTest {
protected:
    static ARG F(float f) { return Imm(InstEvaluator::U(f)); }

    ARG Op(CODEBLOCK *psTo, uint32_t eOpcode, std::vector<ARG> asSrcs)
    {
        // The destination is a fresh temporary, so each call adds one definition. Destinations
        // from index 1 up are marked unused, as the caller gets only the first.
        ARG sDest = Temp();
        INST *psInst = Emit(psTo, eOpcode, sDest, asSrcs);
        Do([&] {
            for (uint32_t uDest = 1; uDest < psInst->uDestCount; uDest++)
                SetDestUnused(psState, psInst, uDest);
        });
        return sDest;
    }

    /* A PHI in the header: sEntry along the edge from psEntryPred, sLoop along the other. */
    INST *Phi(CODEBLOCK *psHeader, CODEBLOCK *psEntryPred, const ARG &sDest, const ARG &sEntry,
              const ARG &sLoop)
    {
        // JoinArgs puts the two values in the order of the header's predecessors, so both edges
        // into the header must exist before this call.
        INST *psPhi = Emit(psHeader, IPHI, sDest, JoinArgs(psHeader, psEntryPred, sEntry, sLoop));
        /* PHIs lead their block. */
        Do([&] {
            // Emit has put the PHI at the end of the block. The walk stops at the first
            // instruction that is not a PHI, or at the new PHI itself when only PHIs precede it,
            // and then nothing has to move.
            INST *psFirstOther = GetFirstInst(psHeader);
            while (psFirstOther != psPhi && psFirstOther->eOpcode == IPHI)
                psFirstOther = GetNextInst(psFirstOther);
            if (psFirstOther != psPhi) {
                RemoveInstFromBlock(psState, psHeader, psPhi);
                InsertInstBefore(psState, psHeader, psPhi, psFirstOther);
            }
        });
        return psPhi;
    }

    /*
     * A counted loop: the latch's branch (made by Shape) becomes "counter + 1 < uTimes", the
     * counter a PHI of the header. The compare goes to the end of the latch.
     */
    void CountLoop(CODEBLOCK *psHeader, CODEBLOCK *psPreHeader, CODEBLOCK *psLatch, INST *psBranch,
                   uint32_t uTimes)
    {
        // The PHI and the add refer to each other, so both temporaries are made first. With uTimes
        // 3 the counter is 0, 1, 2 and the compared value 1, 2, 3; 3 < 3 fails, which ends the
        // loop after three passes.
        ARG sCount = Temp(), sNext = Temp();
        Phi(psHeader, psPreHeader, sCount, Imm(0), sNext);
        Emit(psLatch, IUADD32, sNext, {sCount, Imm(1)});
        Do([&] {
            SetDestUnused(psState, GetLastInst(psLatch), 1);
            // Shape made this instruction before the body existed. It is taken out here and
            // appended last, so that it follows the add that defines the value it compares.
            RemoveInstFromBlock(psState, psLatch, psBranch);
            // The predicate is saved before the opcode and destination count are replaced, then
            // set again, so the block still branches on the same register.
            ARG sPred = psBranch->asDest[0];
            SetOpcodeAndDestCount(psState, psBranch, IUCOMP32, 1);
            SetDestFromArg(psState, psBranch, 0, &sPred);
            SetSrcFromArg(psState, psBranch, 0, &sNext);
            SetSrc(psState, psBranch, 1, QLU_REGTYPE_IMMEDIATE, uTimes);
            psBranch->u.psIntCompare->eTestType = TEST_TYPE_LT;
            AppendInst(psState, psLatch, psBranch);
        });
    }

    /* The temporary is read by the next stage. */
    void Result(const ARG &sTemp)
    {
        // Each result takes the next output number, and the returned record is kept so that
        // Evaluate can find the temporary behind it.
        Do([&] {
            apsResults.push_back(AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                                 QLU_REGTYPE_PIXEL_OUTPUT, uNextOutput++, 1,
                                                 sTemp.uNumber, QLU_UNDEF, 0));
        });
    }

    std::vector<uint32_t> Evaluate()
    {
        std::vector<uint32_t> auResults;
        // y is x + 4, so the runs use (1, 5), (3, 7) and (-2, 2). The negative start matters where
        // a sign or an absolute value could change the result.
        for (float fX : {1.0f, 3.0f, -2.0f}) {
            // A new evaluator for each input keeps values from one run out of the next.
            InstEvaluator sEval(psState);
            sEval.SetTemp(sX.uNumber, InstEvaluator::U(fX));
            sEval.SetTemp(sY.uNumber, InstEvaluator::U(fX + 4.0f));
            sEval.Run(psFunc);
            // The temporary's number is read from the fixed register at this point, not remembered
            // from Result, so a result that the pass hands to another temporary is still found.
            for (FIXED_REG *psResult : apsResults)
                auResults.push_back(sEval.Temp(psResult->auVRegNum[0]));
        }
        return auResults;
    }

    /* The pipeline keeps dominators current; the pass works out the loops from them. */
    void Licm()
    {
        // Dominators are updated first because the tests have just built or changed the graph, and
        // the pass derives its loops from them.
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            LoopInvariantCodeMotion(psState);
        });
    }

    // Results are compared as 32-bit words, so a reduced float product must match exactly. The
    // tests use small values for which repeated adds give the same bits as the products.
    void RunPass()
    {
        std::vector<uint32_t> auBefore = Evaluate();
        Licm();
        EXPECT_EQ(Evaluate(), auBefore);
    }

    uint32_t CountIn(CODEBLOCK *psAt, uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *psInst = GetFirstInst(psAt); psInst != nullptr; psInst = GetNextInst(psInst))
            uCount += psInst->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        // Nothing in the program defines x or y. Evaluate supplies their values, and with no
        // definition inside a loop they serve as the invariant operands of the tests.
        sX = Temp();
        sY = Temp();
    }

    ARG sX, sY;
    // Results in the order of the Result calls. The records come from the current psState, so a
    // test that sets the fixture up again must clear this list first.
    std::vector<FIXED_REG *> apsResults;
};

/* 0 pre-header, 1 header and latch (loops to itself or leaves), 2 after, 3 exit. */
class OneLoopTest : public LicmTest {
protected:
    void SetUp() override
    {
        LicmTest::SetUp();
        // Block 1 is its own predecessor and successor. Its branch is the only two-way one, hence
        // entry 0 of apsBranchPred in Close, and its first target is the loop itself.
        Shape({{1}, {1, 2}, {3}, {}});
        psPre = apsBlocks[0];
        psHeader = apsBlocks[1];
        psAfter = apsBlocks[2];
    }
    /* Runs the loop three times once the body is built. */
    void Close() { CountLoop(psHeader, psPre, psHeader, apsBranchPred[0], 3); }

    CODEBLOCK *psPre = nullptr, *psHeader = nullptr, *psAfter = nullptr;
};

TEST_F(OneLoopTest, InvariantChainMovesToThePreHeaderAndTheRestStays)
{
    ARG sSum = Temp(), sNextSum = Temp();
    Phi(psHeader, psPre, sSum, F(0.0f), sNextSum);
    // The second product reads the first, so it can leave only once the first counts as defined
    // outside the loop. For x = 1 the chain gives 2 * 3 = 6, then 6 * 1 = 6, added on each pass.
    // The sum reads the PHI and has to stay.
    ARG sConst = Op(psHeader, IFMUL, {F(2.0f), F(3.0f)});
    ARG sScaled = Op(psHeader, IFMUL, {sConst, sX});
    Emit(psHeader, IFADD, sNextSum, {sSum, sScaled});
    /* Not a temporary destination: it stays. */
    Emit(psHeader, IFMOV, Reg(QLU_REGTYPE_OUTPUT, 0), {sX});
    Close();
    Result(sNextSum);
    RunPass();
    EXPECT_EQ(CountIn(psPre, IFMUL), 2u);
    EXPECT_EQ(CountIn(psHeader, IFMUL), 0u);
    EXPECT_EQ(CountIn(psHeader, IFADD), 1u);
    EXPECT_EQ(CountIn(psHeader, IFMOV), 1u);
}

TEST_F(OneLoopTest, OnlyLoadsFromConstantBuffersMove)
{
    /* A load from a buffer that may change (type 2) stays; one from a constant buffer moves. */
    INST *psLoadVar = Place(ILD, psHeader);
    INST *psLoadConst = Place(ILD, psHeader);
    Do([&] {
        // Both loads get new destinations and the same zero immediates for their arguments. No
        // operand varies in the loop, so only the memory dependence added below tells the two
        // apart.
        for (INST *psLoad : {psLoadVar, psLoadConst}) {
            ARG sDest = MakeNewTempArg(psState);
            SetDestFromArg(psState, psLoad, 0, &sDest);
            for (uint32_t uArg = 0; uArg < psLoad->uArgumentCount; uArg++)
                SetSrc(psState, psLoad, uArg, QLU_REGTYPE_IMMEDIATE, 0);
        }
        AddInstMemDep(psState, psLoadVar, 2, 0);
        AddInstMemDep(psState, psLoadConst, 1, 0);
    });
    // Both loaded values are made results, so each load has a reader beyond the loop.
    Result(psLoadVar->asDest[0]);
    Result(psLoadConst->asDest[0]);
    Close();
    Licm();
    EXPECT_EQ(psLoadVar->psBlock, psHeader);
    EXPECT_EQ(psLoadConst->psBlock, psPre);
}

TEST_F(OneLoopTest, InductionVariableProductBecomesItsOwnVariable)
{
    /* i = phi(x, i + 2); t = i * y; the result is the last t. */
    ARG sI = Temp(), sINext = Temp();
    // With x = 1 and y = 5, i runs 1, 3, 5. Then i * y is 5, 15, 25 with step 10, i + 0.5 is 1.5,
    // 3.5, 5.5 with step 2, and i * 3 + y is 8, 14, 20 with step 6. Each can therefore be carried
    // by a PHI and one add.
    Phi(psHeader, psPre, sI, sX, sINext);
    Emit(psHeader, IFADD, sINext, {sI, F(2.0f)});
    ARG sT = Op(psHeader, IFMUL, {sI, sY});
    ARG sU = Op(psHeader, IFADD, {sI, F(0.5f)});
    ARG sW = Op(psHeader, IFMAD, {sI, F(3.0f), sY});
    Close();
    Result(sT);
    Result(sU);
    Result(sW);
    RunPass();
    EXPECT_EQ(CountIn(psHeader, IFMUL), 0u);
    EXPECT_EQ(CountIn(psHeader, IFMAD), 0u);
    /* One add for each new variable; the old variable and its add are gone. */
    EXPECT_EQ(CountIn(psHeader, IFADD), 3u);
    EXPECT_EQ(CountIn(psHeader, IPHI), 4u) << "the counter and three new variables";
    // The last readers of i now use the new variables, so its PHI has no purpose and must have
    // been removed.
    EXPECT_EQ(DefOf(sI), nullptr);
}

TEST_F(OneLoopTest, InductionVariablesThatMustStay)
{
    // One use of an induction variable, with a single obstacle to strength reduction switched on
    // per case.
    struct Case {
        const char *pszName;
        uint32_t eUseOpcode;
        uint32_t uUseSrc; /* where the use reads the variable */
        bool bNegateUse, bAbsoluteUse, bPreciseInc, bPredicatedInc, bStrict;
    };
    // Each row has its own obstacle. For the absolute use, x = -2 makes i run -2, 0, 2 and its
    // absolute value 2, 0, 2, which has no constant step. In the IFMAD row the variable is the
    // addend, source 2, not a factor.
    const Case asCases[] = {
        {"negated_use", IFADD, 0, true, false, false, false, false},
        {"absolute_use", IFMUL, 1, false, true, false, false, false},
        {"addend_of_fmad", IFMAD, 2, false, false, false, false, false},
        {"other_opcode", IFMIN, 0, false, false, false, false, false},
        {"precise_increment", IFMUL, 0, false, false, true, false, false},
        {"predicated_increment", IFMUL, 0, false, false, false, true, false},
        {"strict_float_math", IFMUL, 0, false, false, false, false, true},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        // Every case needs a fresh compiler state, so the fixture is torn down and set up by hand.
        // The framework's own SetUp and TearDown around the test still pair up. The lists and the
        // output counter are reset here because the SetUp methods shown do not clear them.
        TearDown();
        apsResults.clear();
        uNextOutput = 0;
        apsBranchPred.clear();
        SetUp();
        if (sCase.bStrict)
            psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
        ARG sI = Temp(), sINext = Temp();
        INST *psPhi = Phi(psHeader, psPre, sI, sX, sINext);
        INST *psInc = Emit(psHeader, IFADD, sINext, {sI, F(2.0f)});
        // All sources start as the constant 1.5, then the tested one is replaced by i. The other
        // operands are thus invariant and cannot be what holds the use back.
        std::vector<ARG> asSrcs(g_psInstDesc[sCase.eUseOpcode].uDefaultArgumentCount, F(1.5f));
        asSrcs[sCase.uUseSrc] = sI;
        ARG sT = Temp();
        INST *psUse = Emit(psHeader, sCase.eUseOpcode, sT, asSrcs);
        Do([&] {
            SOURCE_MODIFIER sMod;
            InitSourceModifier(&sMod);
            sMod.bNegate = sCase.bNegateUse;
            sMod.bAbsolute = sCase.bAbsoluteUse;
            if (sCase.bNegateUse || sCase.bAbsoluteUse)
                SetSourceModifier(psState, psUse, sCase.uUseSrc, &sMod);
            if (sCase.bPreciseInc)
                SetInstPreciseFlags(psState, psInc, true, false);
            if (sCase.bPredicatedInc) {
                ARG sPred = MakeNewPredicateArg(psState);
                SetInstPredicate(psState, psInc, &sPred, false);
            }
        });
        // The predicate on the increment is set nowhere in this test, so there is no defined
        // result to compare. This case keeps the branch Shape made and checks only where the
        // instructions end up.
        if (sCase.bPredicatedInc) {
            Result(sT);
            Licm();
        } else {
            Close();
            Result(sT);
            RunPass();
        }
        // Both the variable's PHI and its use must remain in the header, and the use must keep its
        // opcode rather than become a copy of a new variable.
        EXPECT_EQ(psPhi->psBlock, psHeader);
        EXPECT_EQ(psUse->psBlock, psHeader);
        EXPECT_EQ(psUse->eOpcode, sCase.eUseOpcode);
        if (HasFailure())
            std::cerr << Dump();
    }
}

TEST_F(OneLoopTest, APredicatedInvariantMovesOnlyWithAPredicateSetOutsideTheLoop)
{
    for (bool bPredicateInLoop : {false, true}) {
        SCOPED_TRACE(bPredicateInLoop ? "predicate set in the loop" : "predicate set before it");
        TearDown();
        apsResults.clear();
        uNextOutput = 0;
        apsBranchPred.clear();
        SetUp();
        ARG sI = Temp(), sINext = Temp();
        Phi(psHeader, psPre, sI, sX, sINext);
        Emit(psHeader, IUADD32, sINext, {sI, Imm(1)});
        ARG sPred = MakeNewPredicateArg(psState);
        // The guard is i < 7, which changes with the loop, or x < 7 computed before it.
        INST *psTest = Emit(bPredicateInLoop ? psHeader : psPre, IUCOMP32, sPred,
                            {bPredicateInLoop ? sI : sX, Imm(7)});
        ARG sT = Temp();
        // The product x * y has invariant sources in both runs, so its guard alone decides.
        // Hoisting it past a test inside the loop would make it read the predicate before it is
        // set.
        INST *psGuarded = Emit(psHeader, IFMUL, sT, {sX, sY});
        Do([&] {
            psTest->u.psIntCompare->eTestType = TEST_TYPE_LT;
            SetInstPredicate(psState, psGuarded, &sPred, false);
        });
        Close();
        Result(sT);
        Licm();
        EXPECT_EQ(psGuarded->psBlock, bPredicateInLoop ? psHeader : psPre);
        EXPECT_EQ(psTest->psBlock, bPredicateInLoop ? psHeader : psPre);
        if (HasFailure())
            std::cerr << Dump();
    }
}

TEST_F(LicmTest, NestedLoopHoistsInnerFirstThenOuter)
{
    /* 0 → 1 (outer header) → 2 (inner header and latch) → 3 (outer latch) → 4 → exit. */
    Shape({{1}, {2}, {2, 3}, {1, 4}, {5}, {}});
    // Block 1 is the outer header and also the inner loop's pre-header, so code hoisted out of
    // block 2 lands there first and may then go on to block 0.
    CODEBLOCK *psOuter = apsBlocks[1], *psInner = apsBlocks[2], *psOuterLatch = apsBlocks[3];
    ARG sOuterSum = Temp(), sOuterNext = Temp(), sInnerSum = Temp(), sInnerNext = Temp();
    Phi(psOuter, apsBlocks[0], sOuterSum, F(0.0f), sOuterNext);
    ARG sOuterVaries = Op(psOuter, IFADD, {sOuterSum, F(1.0f)});
    Phi(psInner, psOuter, sInnerSum, sOuterVaries, sInnerNext);
    // With x = 1 and y = 5 the first outer pass starts from 0: the varying value is 1, the
    // products are 5 and 1, and the term is 6. Two inner passes give 1 + 6 + 6 = 13, and the next
    // outer passes end at 52 and 169.
    ARG sFixed = Op(psInner, IFMUL, {sX, sY});
    ARG sPerOuter = Op(psInner, IFMUL, {sOuterVaries, sX});
    ARG sTerm = Op(psInner, IFADD, {sFixed, sPerOuter});
    Emit(psInner, IFADD, sInnerNext, {sInnerSum, sTerm});
    // Branch predicates follow the order of the two-way blocks in Shape: entry 0 belongs to the
    // inner latch, entry 1 to the outer one.
    CountLoop(psInner, psOuter, psInner, apsBranchPred[0], 2);
    Emit(psOuterLatch, IFMOV, sOuterNext, {sInnerNext});
    CountLoop(psOuter, apsBlocks[0], psOuterLatch, apsBranchPred[1], 3);
    Result(sOuterNext);
    RunPass();
    EXPECT_EQ(DefOf(sFixed)->psBlock, apsBlocks[0]) << "both loops leave it alone";
    EXPECT_EQ(DefOf(sPerOuter)->psBlock, psOuter) << "it varies with the outer loop";
    // The term reads the product that varies with the outer loop, so it can go no further than
    // that product does.
    EXPECT_EQ(DefOf(sTerm)->psBlock, psOuter);
}

TEST_F(LicmTest, EveryLoopNestsSetUpIsSimplified)
{
    /* 0 → 1 (a loop) → 2 → 3 (a loop) → 4 → exit. In each, t = i * 1 with i stepped by 2: the
     * step's set-up product is of two immediates and folds. */
    Shape({{1}, {1, 2}, {3}, {3, 4}, {5}, {}});
    for (uint32_t uLoop = 0; uLoop < 2; uLoop++) {
        // Loop 0 uses blocks 0 and 1, loop 1 uses blocks 2 and 3. A clean-up that reached just one
        // loop would leave a multiply in the other's pre-header.
        CODEBLOCK *psPre = apsBlocks[2 * uLoop], *psHeader = apsBlocks[2 * uLoop + 1];
        ARG sI = Temp(), sINext = Temp();
        Phi(psHeader, psPre, sI, uLoop == 0 ? sX : sY, sINext);
        Emit(psHeader, IFADD, sINext, {sI, F(2.0f)});
        Result(Op(psHeader, IFMUL, {sI, F(1.0f)}));
        CountLoop(psHeader, psPre, psHeader, apsBranchPred[uLoop], 3);
    }
    RunPass();
    for (uint32_t uLoop = 0; uLoop < 2; uLoop++) {
        SCOPED_TRACE(uLoop);
        EXPECT_EQ(CountIn(apsBlocks[2 * uLoop + 1], IFMUL), 0u);
        EXPECT_EQ(CountIn(apsBlocks[2 * uLoop], IFMUL), 0u) << "the set-up is simplified";
    }
    if (HasFailure())
        std::cerr << Dump();
}

TEST_F(LicmTest, SpecialConstantArrayElementIsInvariantOutsideTheSecondaryProgram)
{
    Shape({{1}, {1, 2}, {}});
    uint32_t uArray = 0;
    Do([&] { uArray = AddVecArrayReg(psState, 0, 0, QLU_REGTYPE_SPECIAL_CONSTANT, 4); });
    ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uArray);
    // Both flags start at the opposite of the expected answer, so a query that never stored its
    // result would fail the test.
    bool bMain = false, bSecondary = true;
    Do([&] { bMain = IsArgLoopInvariant(psState, apsBlocks[1], &sElement); });
    // The same element in the same block is asked about again, with only the function's program
    // changed. It is set back to the main program afterwards, before the checks.
    psFunc->eProgram = PROGRAM_SECONDARY;
    Do([&] { bSecondary = IsArgLoopInvariant(psState, apsBlocks[1], &sElement); });
    psFunc->eProgram = PROGRAM_MAIN;
    EXPECT_TRUE(bMain);
    EXPECT_FALSE(bSecondary);
    // One array was added, so an index ten past it names no array and must raise the internal
    // error whose text mentions the array count.
    ARG sBad = Reg(QLU_REGTYPE_REGARRAY, uArray + 10);
    ExpectInternalError([&] { IsArgLoopInvariant(psState, apsBlocks[1], &sBad); },
                        "uNumVecArrayRegs");
}

} // namespace

namespace {

/* A hull shader: stores of patch constants at one base address. */
class HullLicmTest : public OneLoopTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_HULL; }

    void SetUp() override
    {
        OneLoopTest::SetUp();
        // The two halves of the base address are shared by each patch access and defined nowhere
        // in the loop, so accesses differ only in offset, direction and data.
        sBaseLow = Temp();
        sBaseHigh = Temp();
    }

    // Appends one patch-constant access to a block. For IST, sData is the value stored; for other
    // opcodes it is the destination that receives the loaded value.
    INST *PatchAccess(CODEBLOCK *psTo, uint32_t eOpcode, uint32_t uOffset, const ARG &sData)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = CreateMemoryInst(psState, nullptr, eOpcode);
            AppendInst(psState, psTo, psInst);
            ARG asBase[2] = {sBaseLow, sBaseHigh};
            SetMemBaseAddrArgs(psState, psInst, asBase);
            SetSrc(psState, psInst, GetMemOffsetArgIndex(psInst), QLU_REGTYPE_IMMEDIATE, uOffset);
            if (eOpcode == IST)
                SetSrcFromArg(psState, psInst, MEMSTORE_SOURCE_INDEX, &sData);
            else
                SetDestFromArg(psState, psInst, 0, &sData);
            SetMemBurstLength(psState, psInst, LONG_SIZE);
            // The dependence covers the whole patch-constant buffer, so the offset operand is what
            // distinguishes one access from another.
            AddInstMemDepWholeBuffer(psState, psInst, LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT);
        });
        return psInst;
    }
    INST *Store(CODEBLOCK *psTo, uint32_t uOffset, const ARG &sValue)
    {
        return PatchAccess(psTo, IST, uOffset, sValue);
    }

    ARG sBaseLow, sBaseHigh;
};

TEST_F(HullLicmTest, InvariantPatchConstantStoresLeaveTheLoop)
{
    struct Case {
        const char *pszName;
        bool bSecondStoreSameOffset, bCall, bLoad, bVariantValue;
        bool bMoves, bOtherMoves; /* the store to offset 8, the one to offset 12 */
    };
    // A second store to offset 8 holds the first one back, since the last write must win, yet
    // leaves offset 12 free to move. A call, or a load even at the unrelated offset 16, keeps both
    // stores in the loop.
    const Case asCases[] = {
        {"one_store", false, false, false, false, true, true},
        {"same_offset_twice", true, false, false, false, false, true},
        {"loop_calls", false, true, false, false, false, false},
        {"loop_loads_a_patch_constant", false, false, true, false, false, false},
        {"value_changes_in_the_loop", false, false, false, true, false, true},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        TearDown();
        apsResults.clear();
        uNextOutput = 0;
        apsBranchPred.clear();
        SetUp();
        ARG sValue = sX;
        // The stored value becomes a PHI that starts at x and grows by y on each pass, so a single
        // store ahead of the loop could not stand for it.
        if (sCase.bVariantValue) {
            sValue = Temp();
            ARG sNextValue = Temp();
            Phi(psHeader, psPre, sValue, sX, sNextValue);
            Emit(psHeader, IFADD, sNextValue, {sValue, sY});
        }
        INST *psStore = Store(psHeader, 8, sValue);
        INST *psOther = Store(psHeader, 12, sY);
        if (sCase.bSecondStoreSameOffset)
            Store(psHeader, 8, sY);
        if (sCase.bLoad)
            PatchAccess(psHeader, ILD, 16, Temp());
        std::vector<INST *> apsCalls;
        if (sCase.bCall)
            Subroutine({psHeader}, &apsCalls);
        Close();
        Licm();
        EXPECT_EQ(psStore->psBlock, sCase.bMoves ? psPre : psHeader);
        EXPECT_EQ(psOther->psBlock, sCase.bOtherMoves ? psPre : psHeader);
        if (HasFailure())
            std::cerr << Dump();
    }
}

TEST_F(HullLicmTest, TessellationFactorReadsTheValueStored)
{
    /* The entry block stores twice to offset 8: the later store replaces the earlier. */
    Store(psPre, 8, sX);
    Store(psPre, 8, sY);
    Store(psPre, 12, sX);
    Close();
    CODEBLOCK *psExit = psFunc->sCfg.psExit;
    ARG sFactor = Temp(), sOther = Temp();
    INST *psLoad = PatchAccess(psExit, ILD, 8, sFactor);
    INST *psLoadElsewhere = PatchAccess(psExit, ILD, 20, sOther);
    // Each loaded value feeds an ITESSW, so both loads have a reader and differ only in whether
    // something stored to their offset.
    for (const ARG &sRead : {sFactor, sOther}) {
        INST *psWrite = Place(ITESSW, psExit);
        Do([&] {
            SetDestCount(psState, psWrite, 0);
            SetSrcFromArg(psState, psWrite, 0, &sRead);
            SetSrc(psState, psWrite, 1, QLU_REGTYPE_IMMEDIATE, 1);
        });
    }
    Licm();
    // The load from offset 8 turns into a move of y, the value of the later store, and needs no
    // memory access.
    ASSERT_EQ(psLoad->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&psLoad->asArg[0], &sY));
    EXPECT_EQ(psLoadElsewhere->eOpcode, (uint32_t)ILD) << "nothing stores offset 20";
    uint32_t uStores = 0;
    for (INST *psInst : Insts())
        uStores += psInst->eOpcode == IST ? 1 : 0;
    // Three stores were made. The first one to offset 8 is overwritten before it is read, which
    // leaves the second one and the store to offset 12.
    EXPECT_EQ(uStores, 2u);
}

} // namespace

namespace {

TEST_F(OneLoopTest, MultiplyAddOfAnInvariantAddendIsRepairedAndHoisted)
{
    /* v varies; first = v * 3 + (y, 0); second = x * 5 + first. After the exchange the first
     * multiplies invariants and leaves the loop; the sum is unchanged. */
    ARG sV = Temp(), sVNext = Temp();
    Phi(psHeader, psPre, sV, sX, sVNext);
    Emit(psHeader, IUADD32, sVNext, {sV, Imm(7)});
    Do([&] { SetDestUnused(psState, GetLastInst(psHeader), 1); });
    // Emit sets only the first destination, so the high halves are attached afterwards. The second
    // instruction adds both halves of the first as one 64-bit addend.
    ARG sFirstLo = Temp(), sFirstHi = Temp(), sSecondLo = Temp(), sSecondHi = Temp();
    INST *psFirst = Emit(psHeader, IUMADD64, sFirstLo, {sV, Imm(3), sY, Imm(0)});
    INST *psSecond = Emit(psHeader, IUMADD64, sSecondLo, {sX, Imm(5), sFirstLo, sFirstHi});
    Do([&] {
        SetDestFromArg(psState, psFirst, 1, &sFirstHi);
        SetDestFromArg(psState, psSecond, 1, &sSecondHi);
    });
    Close();
    Result(sSecondLo);
    Result(sSecondHi);
    RunPass();
    // The factor pairs have changed places. With v = 2, x = 4 and y = 1 the original is 2 * 3 + 1
    // = 7, then 4 * 5 + 7 = 27; exchanged, it is 4 * 5 + 1 = 21, then 2 * 3 + 21 = 27. The first
    // now reads nothing that varies.
    EXPECT_EQ(psFirst->psBlock, psPre);
    EXPECT_EQ(psSecond->psBlock, psHeader);
    EXPECT_TRUE(EqualArgs(&psSecond->asArg[0], &sV));
}

TEST_F(OneLoopTest, AddendOfADerivedVariableChainsTheSteps)
{
    /* i = phi(x, i + 2); j = phi(y, j + 1); a = i * 3; b = j * 4 + a: a becomes a variable, then
     * b, whose addend is a's variable, too. */
    ARG sI = Temp(), sINext = Temp(), sJ = Temp(), sJNext = Temp();
    Phi(psHeader, psPre, sI, sX, sINext);
    Phi(psHeader, psPre, sJ, sY, sJNext);
    Emit(psHeader, IFADD, sINext, {sI, F(2.0f)});
    Emit(psHeader, IFADD, sJNext, {sJ, F(1.0f)});
    // With x = 1 and y = 5, a is 3, 9, 15 with step 6. As j runs 5, 6, 7, b is 23, 33, 43: its
    // step of 10 is 1 * 4 from j plus the 6 from a, so a must be reduced before b can be.
    ARG sA = Op(psHeader, IFMUL, {sI, F(3.0f)});
    ARG sB = Op(psHeader, IFMAD, {sJ, F(4.0f), sA});
    Close();
    Result(sB);
    RunPass();
    EXPECT_EQ(CountIn(psHeader, IFMUL), 0u);
    EXPECT_EQ(CountIn(psHeader, IFMAD), 0u);
}

} // namespace
