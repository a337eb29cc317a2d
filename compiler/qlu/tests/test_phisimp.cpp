/*
 * PHI and control-flow simplification: PHIs that carry one value, constants
 * substituted below a branch on the predicate that chose them, and switches
 * on constants; and the simplifier's driver over such programs.
 */
#include "cfg/dominators.h"
#include "liveness_fixture.h"
#include "opt/arithsimp.h"
#include "opt/phisimp.h"
#include "uniflex.h"

namespace {

// Builds small programs by hand and checks what the PHI and switch simplifications make of them. A
// case creates arguments and blocks through the helpers, emits PHIs and uses with Emit, runs one
// pass inside Do, and then compares opcodes, operands or the order of instructions. Blocks start
// out loose, so a case must link them before a pass that walks the control flow runs.
// CorrelatedPhiTest extends the helpers with a fixed double diamond shared by the tests on branch
// predicates. The last test goes through SimplifyArithmetic instead of calling a single pass.
class PhiSimpTest : public LivenessTest {
protected:
    // The block belongs to the function's graph, but the caller still has to give it its
    // successors with one of the SetBlock calls.
    CODEBLOCK *NewBlock()
    {
        CODEBLOCK *psNew = nullptr;
        Do([&] { psNew = AllocateBlock(psState, &psFunc->sCfg); });
        return psNew;
    }

    /* dest = PHI(sources) at the start of a block. */
    INST *Phi(CODEBLOCK *psTo, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        // Emit appends to the block, so a block's PHIs have to be emitted before its other
        // instructions.
        return Emit(psTo, IPHI, sDest, asSrcs);
    }

    ARG Predicate()
    {
        ARG sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        return sPred;
    }

    // Marks an incoming edge that brings no value. A PHI left with nothing but such sources and
    // itself ends as IUNINIT, not as a move.
    static ARG Uninit() { return Reg(QLU_REGTYPE_UNINITIALIZED, 0); }

    static bool Same(const ARG &sA, const ARG &sB) { return EqualArgs(&sA, &sB); }
};

// Sources equal to the PHI's own destination do not count as values. For {sX, sX, sB} into sX, the
// two sX drop out and sB is the one value left, so the PHI becomes a move of sB. For {sA, sB, sX},
// two values remain and the PHI must stay.
TEST_F(PhiSimpTest, PhisCarryingOneValueBecomeMoves)
{
    // The cases give PHIs of one to three sources to the same block, so the outcome depends on the
    // arguments alone and not on matching predecessors.
    ARG sA = Temp(), sB = Temp(), sX = Temp(), sP = Predicate(), sQ = Predicate();
    struct Case {
        const char *pszName;
        ARG sDest;
        std::vector<ARG> asSrcs;
        uint32_t eOpcode; /* IPHI: unchanged */
        ARG sSource;      /* source 0 of the move */
    } asCases[] = {
        {"one source", sX, {sA}, IMOV, sA},
        {"equal sources", sX, {sA, sA, sA}, IMOV, sA},
        {"two immediates of one value", sX, {Imm(3), Imm(3)}, IMOV, Imm(3)},
        {"loop header", sX, {sA, sX}, IMOV, sA},
        {"loop header, value second", sX, {sX, sX, sB}, IMOV, sB},
        {"two values and itself", sX, {sA, sB, sX}, IPHI, sA},
        {"predicate", sP, {sQ, sQ}, IMOVPRED, sQ},
        {"uninitialised predicate", sP, {sP, Uninit()}, IUNINIT, sP},
    };
    // Each case owns its PHI from creation to removal, so the order of the table does not matter.
    for (const Case &c : asCases) {
        INST *psPhi = Phi(psBlock, c.sDest, c.asSrcs);
        Do([&] { ReducePHIToMove(psState, psPhi); });
        EXPECT_EQ(psPhi->eOpcode, c.eOpcode) << c.pszName;
        // A move reads exactly one source, so the PHI's argument list must have shrunk as well.
        // The IPHI row skips this branch, and its sSource is not read.
        if (c.eOpcode == IMOV || c.eOpcode == IMOVPRED) {
            EXPECT_EQ(GetArgumentCount(psPhi), 1u) << c.pszName;
            EXPECT_TRUE(EqualArgs(&psPhi->asArg[0], &c.sSource)) << c.pszName;
        } else if (c.eOpcode == IUNINIT) {
            // IUNINIT only marks its destination as having no value, so no source may be left
            // over.
            EXPECT_EQ(GetArgumentCount(psPhi), 0u) << c.pszName;
        }
        EXPECT_TRUE(EqualArgs(&psPhi->asDest[0], &c.sDest)) << c.pszName;
        // Several cases define sX or sP; removing the instruction keeps the definitions from
        // piling up.
        Do([&] { RemoveAndFreeInst(psState, psPhi); });
    }
}

/* The passes that drop a PHI argument when an edge goes walk the PHIs that lead a block: a PHI
 * reduced to a move among them would hide the ones after it. */
TEST_F(PhiSimpTest, AReducedPhiGoesBehindTheBlocksOtherPhis)
{
    ARG sA = Temp(), sB = Temp();
    for (const bool bUninit : {false, true}) {
        // Both rounds reduce the first PHI, once to a move of sA and once to IUNINIT, because
        // either result stops being a PHI and has to leave the leading group.
        INST *psReduced = Phi(psBlock, Temp(), {bUninit ? Uninit() : sA, bUninit ? Uninit() : sA});
        INST *psSecond = Phi(psBlock, Temp(), {sA, sB});
        INST *psThird = Phi(psBlock, Temp(), {sB, sB});
        // Marks the end of the PHI group: the reduced instruction must land before it, not at the
        // end of the block.
        INST *psOther = Emit(psBlock, INAND, Temp(), {sA, sB});
        Do([&] { ReducePHIToMove(psState, psReduced); });
        EXPECT_EQ(psReduced->eOpcode, bUninit ? IUNINIT : IMOV);
        std::vector<INST *> apsOrder;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            apsOrder.push_back(ps);
        // The block began as reduced, second, third, other. The reduced one passes exactly the two
        // remaining PHIs, and those keep their order.
        EXPECT_EQ(apsOrder, (std::vector<INST *>{psSecond, psThird, psReduced, psOther}))
            << (bUninit ? "uninitialised" : "one value");
        /* The last PHI stays where it is. */
        Do([&] { ReducePHIToMove(psState, psThird); });
        EXPECT_EQ(psThird->eOpcode, IMOV);
        EXPECT_EQ(GetNextInst(psSecond), psThird);
        EXPECT_EQ(GetNextInst(psThird), psReduced);
        // Empties the block so that the second round again starts with its PHIs in front.
        for (INST *ps : apsOrder)
            Do([&] { RemoveAndFreeInst(psState, ps); });
    }
}

/*
 * if (p) {B1} else {B2}; J: x = PHI(1, 0); if (r) {B4: use} else {B5: use}; B6: use.
 * With r = p the uses in B4 and B5 read the constant of their branch.
 */
class CorrelatedPhiTest : public PhiSimpTest {
protected:
    // Builds the graph sketched above. The edges come first because the PHI's arguments are laid
    // out by the join's predecessors; the instructions follow.
    void Build(bool bSamePredicate)
    {
        // Sharing one predicate is what correlates the two branches; otherwise sR gets a number of
        // its own and its own definition below.
        ARG sP = Predicate(), sR = bSamePredicate ? sP : Predicate();
        psB1 = NewBlock();
        psB2 = NewBlock();
        psJoin = NewBlock();
        psB4 = NewBlock();
        psB5 = NewBlock();
        psB6 = NewBlock();
        sX = Temp();
        Do([&] {
            psFunc->sCfg.psEntry = psBlock;
            INST *psDefP = Place(IMOVPRED);
            SetDestFromArg(psState, psDefP, 0, &sP);
            SetSrc(psState, psDefP, 0, QLU_REGTYPE_TEMP, 90);
            if (!bSamePredicate) {
                INST *psDefR = Place(IMOVPRED);
                SetDestFromArg(psState, psDefR, 0, &sR);
                SetSrc(psState, psDefR, 0, QLU_REGTYPE_TEMP, 91);
            }
            // The first target is the one taken when the predicate holds, so psB1 goes with p true
            // and, at the second branch, psB4 with r true.
            SetBlockConditional(psState, psBlock, &sP, psB1, psB2, false);
            SetBlockUncond(psState, psB1, psJoin);
            SetBlockUncond(psState, psB2, psJoin);
            SetBlockConditional(psState, psJoin, &sR, psB4, psB5, false);
            SetBlockUncond(psState, psB4, psB6);
            SetBlockUncond(psState, psB5, psB6);
            SetBlockUncond(psState, psB6, psFunc->sCfg.psExit);
        });
        /* The arms are not empty, so nothing merges them away. */
        Emit(psB1, INAND, Temp(), {Imm(1), Imm(1)});
        Emit(psB2, INAND, Temp(), {Imm(2), Imm(2)});
        // The constant 1 belongs to the edge from psB1 and 0 to the edge from psB2.
        Phi(psJoin, sX, JoinArgs(psJoin, psB1, Imm(1), Imm(0)));
        psUse4 = Emit(psB4, INAND, Temp(), {sX, sX});
        psUse5 = Emit(psB5, INAND, Temp(), {sX, sX});
        psUse6 = Emit(psB6, INAND, Temp(), {sX, sX});
        for (INST *psUse : {psUse4, psUse5, psUse6})
            Output(psUse->asDest[0]);
    }

    // Starts at psBlock, the first of the two branches. Dominators are updated first because a use
    // may only be rewritten where one side of the second branch dominates it.
    void Substitute()
    {
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            WEAK_REF_LIST sList = {nullptr, nullptr};
            SubstituteCorrelatedPHIValues(psState, psBlock, &sList);
            EXPECT_EQ(sList.psHead, nullptr); /* INAND has no simplifier */
        });
    }

    CODEBLOCK *psB1 = nullptr, *psB2 = nullptr, *psJoin = nullptr, *psB4 = nullptr, *psB5 = nullptr,
              *psB6 = nullptr;
    INST *psUse4 = nullptr, *psUse5 = nullptr, *psUse6 = nullptr;
    // The PHI's result; a use that still reads it was not substituted.
    ARG sX{};
};

// With p true, control runs through B1, so x is 1, and the second branch goes to B4: there x can
// only be 1. With p false, the path is B2 and B5, and x is 0. B6 is dominated by neither arm and
// must keep x.
TEST_F(CorrelatedPhiTest, UsesBelowABranchOnTheSamePredicateReadItsConstant)
{
    Build(true);
    Substitute();
    EXPECT_TRUE(Same(psUse4->asArg[0], Imm(1)) && Same(psUse4->asArg[1], Imm(1)));
    EXPECT_TRUE(Same(psUse5->asArg[0], Imm(0)) && Same(psUse5->asArg[1], Imm(0)));
    /* reachable from both directions */
    EXPECT_TRUE(Same(psUse6->asArg[0], sX));
}

// Reaching B4 says that r holds but nothing about p, so x may be 1 or 0 there and no constant is
// valid.
TEST_F(CorrelatedPhiTest, PredicateReadOnlyByTheFirstBranchIsLeftAlone)
{
    Build(false);
    Substitute();
    for (INST *psUse : {psUse4, psUse5, psUse6})
        EXPECT_TRUE(Same(psUse->asArg[0], sX));
}

// The selector is first cut to the width of its format and then compared with the cases in order.
// For example, 0x403 as C10 keeps its low ten bits, giving 3 and target 0; 0x105 as U8_UN gives 5,
// matches no case and takes the default, target 3.
TEST_F(PhiSimpTest, SwitchOnAConstantJumpsToTheFirstMatchingCase)
{
    struct Case {
        uint32_t eFormat, uValue, uExpected;
    } asCases[] = {
        {UF_REGFORMAT_U32, 7, 1}, /* cases 3, 7, 7: the first 7 */
        {UF_REGFORMAT_I32, 5, 3}, /* no case: the default */
        {UF_REGFORMAT_F32, 3, 0},
        {UF_REGFORMAT_U16, 0x10003, 0}, /* the low 16 bits */
        {UF_REGFORMAT_I16, 0xFFFF0007, 1},
        /* the narrow selectors the conversion accepts compare in their own bits */
        {UF_REGFORMAT_F16, 0x10007, 1},
        {UF_REGFORMAT_C10, 0x403, 0},
        {UF_REGFORMAT_U8, 0x107, 1},
        {UF_REGFORMAT_U8_UN, 0x105, 3},
    };
    for (const Case &c : asCases) {
        CODEBLOCK *psSwitch = NewBlock();
        std::vector<CODEBLOCK *> apsTargets;
        for (int i = 0; i < 4; i++)
            apsTargets.push_back(NewBlock());
        Do([&] {
            for (CODEBLOCK *psTarget : apsTargets)
                SetBlockUncond(psState, psTarget, psFunc->sCfg.psExit);
            uint32_t *auValues = (uint32_t *)PoolAlloc(psState, 3 * sizeof(uint32_t));
            uint32_t *auSuccs = (uint32_t *)PoolAlloc(psState, 3 * sizeof(uint32_t));
            const uint32_t auCaseValues[] = {3, 7, 7};
            for (uint32_t uCase = 0; uCase < 3; uCase++) {
                auValues[uCase] = auCaseValues[uCase];
                // Case n jumps to successor n, so the two equal values 7 have different targets
                // and the result shows which one was chosen. Successor 3 is reached only as the
                // default.
                auSuccs[uCase] = uCase;
            }
            ARG sValue = Imm(c.uValue);
            SetBlockSwitch(psState, psSwitch, 4, apsTargets.data(), &sValue, c.eFormat, false, 3, 3,
                           auValues, auSuccs);
            FoldConstantSwitch(psState, psSwitch, nullptr);
        });
        // The folded block must have become a plain jump before its one successor is compared.
        ASSERT_EQ(psSwitch->eType, CBTYPE_UNCOND) << "value " << c.uValue;
        EXPECT_EQ(psSwitch->asSuccs[0].psDest, apsTargets[c.uExpected]) << "value " << c.uValue;
    }
}

// Building the switch has to succeed; only the folding refuses the 64-bit format. With no cases
// there are no value or successor arrays to pass.
TEST_F(PhiSimpTest, SwitchOnAFormatThatCannotSelectIsAnInternalError)
{
    CODEBLOCK *psSwitch = NewBlock(), *psTarget = NewBlock();
    Do([&] {
        SetBlockUncond(psState, psTarget, psFunc->sCfg.psExit);
        ARG sValue = Imm(0);
        SetBlockSwitch(psState, psSwitch, 1, &psTarget, &sValue, UF_REGFORMAT_F64, false, 0, 0,
                       nullptr, nullptr);
    });
    ExpectInternalError([&] { FoldConstantSwitch(psState, psSwitch, nullptr); }, "uMax != 0");
}

TEST_F(PhiSimpTest, SimplifierFoldsAConstantSwitchAndLeavesOpcodesWithoutSimplifiers)
{
    ARG sOut = Temp();
    CODEBLOCK *psTaken = NewBlock(), *psOther = NewBlock();
    INST *psKept = Emit(psTaken, INAND, sOut, {Imm(1), Imm(2)});
    INST *psDropped = Emit(psOther, INAND, sOut, {Imm(3), Imm(4)});
    Output(sOut);
    Do([&] {
        // The driver works on the whole program, so the function needs an entry block and has to
        // be the main fragment before the call.
        psFunc->sCfg.psEntry = psBlock;
        psState->psMainFirstFragment = psFunc;
        SetBlockUncond(psState, psTaken, psFunc->sCfg.psExit);
        SetBlockUncond(psState, psOther, psFunc->sCfg.psExit);
        uint32_t *auValues = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
        uint32_t *auSuccs = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
        auValues[0] = 9;
        auSuccs[0] = 1;
        // The default is successor 0 and the case for 9 is successor 1, so picking psTaken proves
        // a match and not a fall to the default.
        CODEBLOCK *apsTargets[] = {psOther, psTaken};
        ARG sValue = Imm(9);
        SetBlockSwitch(psState, psBlock, 2, apsTargets, &sValue, UF_REGFORMAT_U32, false, 0, 1,
                       auValues, auSuccs);
        SimplifyArithmetic(psState);
    });
    EXPECT_TRUE(Present(psKept));
    // Once the switch is a jump to psTaken, nothing reaches psOther, and its instruction has to go
    // with it.
    EXPECT_FALSE(Present(psDropped));
    EXPECT_TRUE(Same(psKept->asArg[0], Imm(1)));
}

} // namespace
