/* Common-subexpression elimination: repeats of a dominating instruction, copies computed by both
 * arms of an if, and 32-bit instructions that recompute the low half of a 64-bit add or
 * multiply-add. */
#include <cstring>

#include "inst_eval.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/cse.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"

namespace {

// Builds a single block by hand, runs one of the wide arithmetic passes on it, then looks at which
// instructions are left and what their readers read.
class WideLowHalfTest : public LivenessTest {
protected:
    /* dest0, dest1 = opcode(sources) */
    INST *EmitWide(uint32_t eOpcode, const ARG &sLow, const ARG &sHigh, std::vector<ARG> asSrcs)
    {
        // Emit sets one destination; the second, for the high word, needs the count raised before
        // it can be assigned.
        INST *psInst = Emit(psBlock, eOpcode, sLow, asSrcs);
        Do([&] {
            SetDestCount(psState, psInst, 2);
            SetDestFromArg(psState, psInst, 1, &sHigh);
        });
        return psInst;
    }

    /* A 32-bit add or multiply-add without its second (high) destination. */
    INST *EmitLow(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            // Where the opcode comes with two destinations, the high one is marked unused, so the
            // instruction yields just the low word.
            if (psInst->uDestCount == 2)
                SetDestUnused(psState, psInst, 1);
        });
        return psInst;
    }

    void Merge()
    {
        Do([&] { MergeWideArithmeticLowHalves(psState); });
    }

    static bool Same(const ARG &sA, const ARG &sB) { return EqualArgs(&sA, &sB); }
};

TEST_F(WideLowHalfTest, MultiplyAddReadersTakeTheWideLowResult)
{
    // Each inner list names the successors of one block: block 0 goes to block 1, which has none.
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sH = Temp(), sLow = Temp(), sHigh = Temp(),
        sMad = Temp();
    INST *psWide = EmitWide(IUMADD64, sLow, sHigh, {sA, sB, sC, sH});
    INST *psMad = EmitLow(IUMAD32, sMad, {sB, sA, sC}); /* multiplicands swapped */
    INST *psUser = EmitLow(IUADD32, Temp(), {sMad, sHigh});
    Output(psUser->asDest[0]);
    Merge();
    EXPECT_FALSE(Present(psMad));
    EXPECT_TRUE(Present(psWide));
    // The reader of the removed multiply-add now reads the low destination of the wide one.
    // Swapped multiplicands do not prevent the match, as the product is the same.
    EXPECT_TRUE(Same(psUser->asArg[0], sLow));
}

TEST_F(WideLowHalfTest, AddComputedFirstIsReplacedWhenTheWideAddCanMoveUp)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sAHigh = Temp(), sSum = Temp(), sLow = Temp(), sHigh = Temp();
    // This add and its reader both stand before the wide add, so the low result does not exist yet
    // where it is needed.
    INST *psAdd = EmitLow(IUADD32, sSum, {sB, sA});
    INST *psUser = EmitLow(IUADD32, Temp(), {sSum, sSum});
    // None of its sources is computed in this block, so nothing stops it from moving above the
    // reader.
    INST *psWide = EmitWide(IUADD6432, sLow, sHigh, {sA, sAHigh, sB});
    Output(psUser->asDest[0]);
    Output(sHigh);
    Merge();
    EXPECT_FALSE(Present(psAdd));
    EXPECT_TRUE(Same(psUser->asArg[0], sLow) && Same(psUser->asArg[1], sLow));
    // With the narrow add gone, the wide one must come first, ahead of psUser, which reads its low
    // result.
    EXPECT_EQ(GetFirstInst(psBlock), psWide);
}

TEST_F(WideLowHalfTest, DifferentOperandsOrPredicatesAreNotMerged)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sH = Temp(), sLow = Temp(), sHigh = Temp();
    EmitWide(IUMADD64, sLow, sHigh, {sA, sB, sC, sH});
    // Each of the three differs from the wide instruction in one respect: the addend, the signed
    // opcode, or the predicate added below. One difference is enough to keep it.
    INST *psOtherAddend = EmitLow(IUMAD32, Temp(), {sA, sB, sH});
    INST *psSigned = EmitLow(IIMAD32, Temp(), {sA, sB, sC});
    INST *psPredicated = EmitLow(IUMAD32, Temp(), {sA, sB, sC});
    Do([&] {
        ARG sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, psPredicated, &sPred, false);
    });
    for (INST *psInst : {psOtherAddend, psSigned, psPredicated})
        Output(psInst->asDest[0]);
    Merge();
    EXPECT_TRUE(Present(psOtherAddend));
    EXPECT_TRUE(Present(psSigned));
    EXPECT_TRUE(Present(psPredicated));
}

TEST_F(WideLowHalfTest, WideAddOfAnOffsetReusesTheEarlierSumOnlyWhereTheOffsetCannotWrap)
{
    // How the base value is limited before the offset is added; this is all the pass can learn
    // about its range.
    enum Bound { MASK, SHIFT, UNKNOWN };
    const struct {
        const char *pszName;
        uint32_t eOpcode;
        Bound eBound;
        uint32_t uBoundValue; /* the mask, or the shift count */
        int32_t iOffset;
        int32_t iFactor; /* of a multiply-add */
        bool bRewritten;
    } asCases[] = {
        {"a 16-bit value plus 8", ISADD6432, MASK, 0xFFFF, 8, 1, true},
        {"a shifted value minus 5", ISADD6432, SHIFT, 4, -5, 1, true},
        {"the largest value that cannot wrap", ISADD6432, MASK, 0x7FFFFFF0, 15, 1, true},
        /* t + c can wrap: (pair + t) + c would differ from pair + (t + c) */
        {"an unknown value plus 8", ISADD6432, UNKNOWN, 0, 8, 1, false},
        {"one past the signed range", ISADD6432, MASK, 0x7FFFFFF0, 16, 1, false},
        {"a mask that lets the sign through", ISADD6432, MASK, 0x80000000, 1, 1, false},
        {"a multiply-add by 3 of a byte plus 8", ISMADD64, MASK, 0xFF, 8, 3, true},
        {"a factor times the offset that overflows", ISMADD64, MASK, 0xFF, 8, 0x40000000, false},
    };
    // Includes the values on both sides of the signed and unsigned limits, where a wrong rewrite
    // would change the high word.
    const uint32_t auValues[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678};
    Shape({{1}, {}});
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        Do([&] {
            // The cases share one block, so what the previous case left there has to go first.
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        ARG sX = Temp(), sLo = Temp(), sHi = Temp(), sBase = Temp(), sSum = Temp();
        switch (c.eBound) {
        case MASK:
            EmitLow(IAND, sBase, {sX, Imm(c.uBoundValue)});
            break;
        case SHIFT:
            EmitLow(ISHR, sBase, {sX, Imm(c.uBoundValue)});
            break;
        case UNKNOWN:
            EmitLow(IMOV, sBase, {sX});
            break;
        }
        // The constant comes first here, so the pass has to recognise the offset in either source.
        EmitLow(IIADD32, sSum, {Imm((uint32_t)c.iOffset), sBase});
        bool bMad = c.eOpcode == ISMADD64;
        auto Operands = [&](const ARG &sOperand) {
            // The multiply-add takes factor, operand and then the 64-bit pair, while the add takes
            // the pair first. uPair below follows the same layout.
            return bMad ? std::vector<ARG>{Imm((uint32_t)c.iFactor), sOperand, sLo, sHi}
                        : std::vector<ARG>{sLo, sHi, sOperand};
        };
        ARG asEarlier[2] = {Temp(), Temp()}, asLater[2] = {Temp(), Temp()};
        // Both wide instructions start from the same pair. They differ only in the operand, sBase
        // here and sBase plus the offset in the later one.
        INST *psEarlier = EmitWide(c.eOpcode, asEarlier[0], asEarlier[1], Operands(sBase));
        INST *psLater = EmitWide(c.eOpcode, asLater[0], asLater[1], Operands(sSum));
        for (const ARG &sDest : {asEarlier[0], asEarlier[1], asLater[0], asLater[1]})
            Output(sDest);

        auto Run = [&](uint32_t uX) {
            InstEvaluator sEval(psState);
            sEval.SetTemp(sX.uNumber, uX);
            // A low word this close to the top carries into the high word as soon as 16 is added,
            // so a lost or doubled carry shows in the result.
            sEval.SetTemp(sLo.uNumber, 0xFFFFFFF0);
            sEval.SetTemp(sHi.uNumber, 0x00000001);
            sEval.RunBlock(psBlock);
            return (uint64_t)sEval.Temp(asLater[1].uNumber) << 32 | sEval.Temp(asLater[0].uNumber);
        };
        std::vector<uint64_t> auBefore;
        // The results before the pass are the reference, so the test needs no model of the opcodes
        // of its own.
        for (uint32_t uX : auValues)
            auBefore.push_back(Run(uX));
        Do([&] { ReuseWideAddsWithConstantOffsets(psState); });
        uint32_t uPair = bMad ? 2 : 0;
        // A rewritten instruction has the earlier result as its pair in place of sLo and sHi.
        // Comparing with c.bRewritten also catches a rewrite that should not happen.
        EXPECT_EQ(Same(psLater->asArg[uPair], asEarlier[0]) &&
                      Same(psLater->asArg[uPair + 1], asEarlier[1]),
                  c.bRewritten);
        EXPECT_TRUE(Present(psEarlier));
        // Runs for the cases left alone too: whatever the pass decided, the later result must stay
        // the same for each input.
        for (size_t u = 0; u < auBefore.size(); u++)
            EXPECT_EQ(Run(auValues[u]), auBefore[u]) << std::hex << auValues[u];
    }
}

/* Programs of small CFGs through the whole pass; the dump prints on failure. */
class CseTest : public LivenessTest {
protected:
    void Run()
    {
        Do([&] { EliminateCommonSubexpressions(psState); });
    }

    /* dest = opcode(sources) under the predicate (negated when asked). */
    INST *EmitPredicated(CODEBLOCK *psTo, uint32_t eOpcode, const ARG &sPred, bool bNegate,
                         std::vector<ARG> asSrcs)
    {
        // Emit gives a fresh temporary as destination; a test that needs a predicate or an old
        // value there replaces it afterwards.
        INST *psInst = Emit(psTo, eOpcode, Temp(), asSrcs);
        Do([&] { SetInstPredicate(psState, psInst, &sPred, bNegate); });
        return psInst;
    }

    ARG Pred()
    {
        ARG sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        return sPred;
    }

    /* uCount temporaries from sFirst on bound to an output of the main program, then the
     * program's register groups set up as the pipeline does before the late passes. */
    FIXED_REG *BindOutputAndGroup(uint32_t eHwType, uint32_t uHwNumber, uint32_t uCount,
                                  const ARG &sFirst)
    {
        FIXED_REG *psFixedReg = nullptr;
        Do([&] {
            // The binding takes uCount consecutive register numbers from sFirst on. It has to
            // exist before SetupRegisterGroups, which could not group registers by a binding it
            // does not see.
            psFixedReg = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, eHwType,
                                         uHwNumber, uCount, sFirst.uNumber, QLU_UNDEF, 0);
            SetupRegisterGroups(psState);
        });
        return psFixedReg;
    }

    /* Canonical ordering may exchange a reader's commuted sources too. */
    static bool Reads(const INST *psInst, const ARG &sArg)
    {
        // Looks through all sources and not at a fixed position, so callers learn that a value is
        // read but not where.
        for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
            if (EqualArgs(&psInst->asArg[uArg], &sArg))
                return true;
        }
        return false;
    }
};

TEST_F(CseTest, DominatedRepeatIsMergedWhateverTheOrderOfCommutedSources)
{
    // A diamond: block 0 branches to 1 and 2, which meet in 3. Block 0 dominates block 3, so its
    // result is there on either path.
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sA = Temp(), sB = Temp();
    INST *psFirst = Emit(apsBlocks[0], IFADD, Temp(), {sA, sB});
    INST *psRepeat = Emit(apsBlocks[3], IFADD, Temp(), {sB, sA});
    INST *psUser = Emit(apsBlocks[3], IFMUL, Temp(), {psRepeat->asDest[0], sA});
    Output(psUser->asDest[0]);
    Run();
    EXPECT_FALSE(Present(psRepeat));
    EXPECT_TRUE(Present(psFirst));
    EXPECT_TRUE(Reads(psUser, psFirst->asDest[0]));
}

/* The kept multiply gives only the low word; its repeat also gives the high word, which the
 * kept one then takes over (its fresh destination is unused, not a register of another kind). */
TEST_F(CseTest, MultiplyWithoutHighWordAbsorbsARepeatThatGivesIt)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sImm = Imm(7), sHigh = Temp();
    INST *psFirst = Emit(apsBlocks[0], IIMUL32, Temp(), {sA, sImm});
    INST *psRepeat = Emit(apsBlocks[0], IIMUL32, Temp(), {sA, sImm});
    Do([&] {
        // The two multiplies now differ in their destination count alone; their sources are equal.
        SetDestCount(psState, psFirst, 1);
        SetDestCount(psState, psRepeat, 2);
        SetDestFromArg(psState, psRepeat, 1, &sHigh);
    });
    INST *psUser = Emit(apsBlocks[0], IIADD32, Temp(), {psRepeat->asDest[0], sHigh});
    Output(psUser->asDest[0]);
    Run();
    EXPECT_FALSE(Present(psRepeat));
    ASSERT_TRUE(Present(psFirst));
    ASSERT_EQ(psFirst->uDestCount, 2u);
    // The kept multiply writes the very register the repeat wrote, so readers of the high word
    // need no change.
    EXPECT_TRUE(EqualArgs(&psFirst->asDest[1], &sHigh));
    EXPECT_TRUE(Reads(psUser, psFirst->asDest[0]));
    EXPECT_TRUE(Reads(psUser, sHigh));
}

TEST_F(CseTest, PredicatesSeparateOnlyLoadsAndInstructionsThatKeepAnOldValue)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sP = Pred(), sQ = Pred();
    /* Arithmetic without an old destination: the survivor computes for both predicates. */
    INST *psAddP = EmitPredicated(psBlock, IFADD, sP, false, {sA, sB});
    INST *psAddQ = EmitPredicated(psBlock, IFADD, sQ, true, {sA, sB});
    /* A load under another predicate might not have been allowed to run. */
    std::vector<ARG> asLoad = {Imm(0), Imm(16), Imm(4)};
    INST *psLoadP = EmitPredicated(psBlock, ILOADCONST, sP, false, asLoad);
    INST *psLoadQ = EmitPredicated(psBlock, ILOADCONST, sQ, false, asLoad);
    /* Old destinations that differ show through where the predicate fails. */
    INST *psOldA = EmitPredicated(psBlock, IFMUL, sP, false, {sA, sB});
    INST *psOldB = EmitPredicated(psBlock, IFMUL, sP, false, {sA, sB});
    Do([&] {
        SetOldDest(psState, psOldA, 0, &sA);
        // Where sP is false these two would yield sA and sB, so one cannot stand in for the other
        // although opcode, sources and predicate agree.
        SetOldDest(psState, psOldB, 0, &sB);
    });
    for (INST *psInst : {psAddP, psAddQ, psLoadP, psLoadQ, psOldA, psOldB})
        Output(psInst->asDest[0]);
    Run();
    EXPECT_TRUE(Present(psAddP));
    EXPECT_FALSE(Present(psAddQ));
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psAddP, &uPred, &bNegate);
    // The predicate is dropped altogether. Had sP stayed, readers would get no sum where sP fails
    // but the repeat's condition holds.
    EXPECT_EQ(uPred, QLU_UNDEF);
    // The loads have equal sources, so the differing predicates alone keep them apart.
    EXPECT_TRUE(Present(psLoadP) && Present(psLoadQ));
    EXPECT_TRUE(Present(psOldA) && Present(psOldB));
}

TEST_F(CseTest, TestRepeatedWhereItsOwnResultHoldsIsThatResult)
{
    /* q = p ? (a < b) : p is p whichever way p went. */
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sP = Pred(), sQ = Pred();
    INST *psFirst = Emit(psBlock, IFCOMP, sP, {sA, sB});
    INST *psRepeat = EmitPredicated(psBlock, IFCOMP, sP, false, {sA, sB});
    INST *psUser = EmitPredicated(psBlock, IFADD, sQ, false, {sA, sB});
    Do([&] {
        SetInstTestType(psState, psFirst, TEST_TYPE_LT);
        SetInstTestType(psState, psRepeat, TEST_TYPE_LT);
        SetDestFromArg(psState, psRepeat, 0, &sQ);
        // With the old value sP in place, a true p repeats the test that made it true, and a false
        // p is passed through. Either way the result equals p.
        SetOldDest(psState, psRepeat, 0, &sP);
    });
    Output(psUser->asDest[0]);
    Run();
    EXPECT_FALSE(Present(psRepeat));
    // The reader is predicated on sQ at first; once the repeat is gone it must test sP instead.
    EXPECT_TRUE(EqualArgs(&psUser->sPredSrc, &sP));
}

TEST_F(CseTest, InstructionsBothArmsComputeMoveUpInOrder)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    INST *psMul1 = Emit(apsBlocks[1], IFMUL, Temp(), {sA, sB});
    INST *psAdd1 = Emit(apsBlocks[1], IFADD, Temp(), {psMul1->asDest[0], sC});
    INST *psMul2 = Emit(apsBlocks[2], IFMUL, Temp(), {sB, sA});
    // Its source is the second arm's own product, so it matches psAdd1 only once the two
    // multiplies are known to be one value. The swapped sources must not matter either.
    INST *psAdd2 = Emit(apsBlocks[2], IFADD, Temp(), {sC, psMul2->asDest[0]});
    INST *psUser = Emit(apsBlocks[2], IFMUL, Temp(), {psAdd2->asDest[0], sC});
    Output(psAdd1->asDest[0]);
    Output(psUser->asDest[0]);
    Run();
    EXPECT_FALSE(Present(psMul2));
    EXPECT_FALSE(Present(psAdd2));
    // The surviving copy moves to the block that branches, where it is computed before either arm.
    EXPECT_EQ(psMul1->psBlock, apsBlocks[0]);
    // The add reads the product, so it must land after the multiply when both move up.
    EXPECT_EQ(GetNextInst(psMul1), psAdd1);
    EXPECT_TRUE(Reads(psUser, psAdd1->asDest[0]));
}

TEST_F(CseTest, CopiesInBlocksThatDoNotDominateEachOtherStay)
{
    /* Block 1 is also reached from block 2, so it is no arm of the if. */
    Shape({{1, 2}, {3}, {1}, {}});
    ARG sA = Temp(), sB = Temp();
    // The path 0, 2, 1 runs both copies, but the path 0, 1 skips block 2. So neither block
    // dominates the other.
    INST *psInArm = Emit(apsBlocks[1], IFMUL, Temp(), {sA, sB});
    INST *psInOther = Emit(apsBlocks[2], IFMUL, Temp(), {sA, sB});
    Output(psInArm->asDest[0]);
    Output(psInOther->asDest[0]);
    Run();
    EXPECT_TRUE(Present(psInArm));
    EXPECT_TRUE(Present(psInOther));
}

TEST_F(CseTest, PhiOfOneValueIsReplacedByThatValue)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sA = Temp(), sJoin = Temp();
    // One source for each predecessor of block 3. With sA on both edges the join chooses nothing.
    INST *psPhi = Emit(apsBlocks[3], IPHI, sJoin, {sA, sA});
    INST *psUser = Emit(apsBlocks[3], IFADD, Temp(), {sJoin, sA});
    Output(psUser->asDest[0]);
    Run();
    EXPECT_FALSE(Present(psPhi));
    EXPECT_TRUE(Reads(psUser, sA) && !Reads(psUser, sJoin));
}

TEST_F(CseTest, LoadsFromWritableMemoryAndSideEffectsAreNotMerged)
{
    Shape({{1}, {}});
    std::vector<ARG> asSrcs(12, Imm(0));
    // The loads agree in all twelve sources, so equal operands alone would make them a repeat.
    INST *psLoad1 = Emit(psBlock, ILD, Temp(), asSrcs);
    INST *psLoad2 = Emit(psBlock, ILD, Temp(), asSrcs);
    Do([&] {
        // The dependence on writable memory is what keeps the loads apart; there is not even a
        // store between them here.
        SetInstMemDep(psState, psLoad1, LDST_BUFFER_TYPE_MEMORY);
        SetInstMemDep(psState, psLoad2, LDST_BUFFER_TYPE_MEMORY);
    });
    Output(psLoad1->asDest[0]);
    Output(psLoad2->asDest[0]);
    Run();
    EXPECT_TRUE(Present(psLoad1) && Present(psLoad2));
}

TEST_F(CseTest, CoverageFeedbackThatAnEarlierOneAlwaysSendsGoes)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sMask = Temp(), sOtherMask = Temp();
    // Builds a feedback instruction with both destinations unused and the mask as its one real
    // source. It yields no value, so dropping one rests solely on the same feedback having been
    // sent already.
    auto Feedback = [&](CODEBLOCK *psTo, const ARG &sSurvive) {
        INST *psInst = Place(IISPCFB, psTo);
        Do([&] {
            SetOpcodeAndDestCount(psState, psInst, IISPCFB, 2);
            SetDestUnused(psState, psInst, 0);
            SetDestUnused(psState, psInst, 1);
            SetSrcFromArg(psState, psInst, 0, &sSurvive);
            SetSrcUnused(psState, psInst, 1);
            SetSrcUnused(psState, psInst, 2);
        });
        return psInst;
    };
    INST *psFirst = Feedback(apsBlocks[0], sMask);
    INST *psInArm = Feedback(apsBlocks[1], sMask);     /* only sometimes */
    INST *psAfterJoin = Feedback(apsBlocks[3], sMask); /* always after the first */
    INST *psOtherMask = Feedback(apsBlocks[3], sOtherMask);
    Run();
    EXPECT_TRUE(Present(psFirst));
    // Block 0 dominates this block too, yet the instruction stays. Only the one in block 3 goes,
    // which runs whenever block 0 does.
    EXPECT_TRUE(Present(psInArm));
    EXPECT_FALSE(Present(psAfterJoin));
    EXPECT_TRUE(Present(psOtherMask));
}

/* A subroutine with the given inputs and outputs, called from the main function's blocks. */
/* Once register groups are set up, a temporary bound to a place of a fixed output stays that
 * place's register: a repeat that must keep its own place stays, and a repeat merged into an
 * ungrouped earlier instruction hands its place on. */
TEST_F(CseTest, CopiesIntoTwoChannelsOfAnOutputStayApart)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp();
    INST *psSum = Emit(apsBlocks[0], IFADD, Temp(), {sA, sB});
    ARG sX = Temp(), sY = Temp();
    // BindOutputAndGroup binds consecutive numbers starting at sX, so sY has to be the very next
    // temporary.
    ASSERT_EQ(sY.uNumber, sX.uNumber + 1);
    INST *psCopyX = Emit(apsBlocks[0], IMOV, sX, {psSum->asDest[0]});
    // Both moves copy the same value and would otherwise count as repeats. Merging them would
    // leave one register for two places of the output.
    INST *psCopyY = Emit(apsBlocks[0], IMOV, sY, {psSum->asDest[0]});
    FIXED_REG *psOut = BindOutputAndGroup(QLU_REGTYPE_PIXEL_OUTPUT, 0, 2, sX);
    Run();
    EXPECT_TRUE(Present(psCopyX));
    EXPECT_TRUE(Present(psCopyY));
    EXPECT_EQ(psOut->auVRegNum[0], sX.uNumber);
    EXPECT_EQ(psOut->auVRegNum[1], sY.uNumber);
}

TEST_F(CseTest, RepeatMergedIntoAnUngroupedValueHandsOnItsFixedPlace)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp();
    INST *psFirst = Emit(apsBlocks[0], IFADD, Temp(), {sA, sB});
    INST *psUser = Emit(apsBlocks[0], IFMUL, Temp(), {psFirst->asDest[0], sA});
    Output(psUser->asDest[0]);
    // The reader above uses the first sum, while the output is bound to this one, so the merge has
    // to carry the binding backwards.
    INST *psRepeat = Emit(apsBlocks[0], IFADD, Temp(), {sA, sB});
    ARG sRepeat = psRepeat->asDest[0];
    /* Bound to a hardware temporary, a type the earlier value may take too. */
    FIXED_REG *psOut = BindOutputAndGroup(QLU_REGTYPE_HWTEMP, 4, 1, sRepeat);
    Run();
    EXPECT_FALSE(Present(psRepeat));
    uint32_t uKept = psFirst->asDest[0].uNumber;
    // The fixed register must name the kept temporary, since nothing writes the repeat's register
    // any more.
    EXPECT_EQ(psOut->auVRegNum[0], uKept);
    const REGISTER_GROUP *psPlace = nullptr;
    Do([&] { psPlace = FindRegisterGroup(psState, uKept); });
    ASSERT_NE(psPlace, nullptr);
    EXPECT_EQ(psPlace->psFixedReg, psOut);
    // The repeat held the first and only place of the binding, so the kept value takes offset 0.
    EXPECT_EQ(psPlace->uFixedRegOffset, 0u);
    const REGISTER_GROUP *psOld = nullptr;
    Do([&] { psOld = FindRegisterGroup(psState, sRepeat.uNumber); });
    // The old register may lose its group or keep one without a fixed place. What it must not do
    // is claim the same place as its successor.
    EXPECT_TRUE(psOld == nullptr || psOld->psFixedReg == nullptr);
}

// Adds a callee whose inputs and outputs are lists of registers. Argument i of a call belongs to
// input i and destination i to output i, so a pass that drops an entry has to change the callee
// and all its calls together.
class CseSubroutineTest : public CseTest {
protected:
    FUNC *psCallee = nullptr;
    std::vector<INST *> apsCalls;

    void Subroutine(const std::vector<ARG> &asIns, const std::vector<ARG> &asOuts,
                    const std::vector<CODEBLOCK *> &apsCallers)
    {
        // The qualified name is needed because this overload hides the one in the base class,
        // which makes the callee and a call in each of the given blocks.
        psCallee = LivenessTest::Subroutine(apsCallers, &apsCalls);
        Do([&] {
            SetInOut(&psCallee->sIn, asIns, DEF_TYPE_FUNCINPUT);
            SetInOut(&psCallee->sOut, asOuts, USE_TYPE_FUNCOUTPUT);
            for (INST *psCall : apsCalls) {
                // The calls get their counts here, so a test can fill in destinations and
                // arguments by position afterwards.
                SetDestCount(psState, psCall, (uint32_t)asOuts.size());
                SetArgumentCount(psState, psCall, (uint32_t)asIns.size());
            }
        });
    }

    // Fills one side of the function's interface. Each entry has a use or definition record at the
    // same index, and both arrays are sized by asRegs.
    void SetInOut(FUNC_INOUT *psInOut, const std::vector<ARG> &asRegs, uint32_t eRecordType)
    {
        uint32_t uCount = (uint32_t)asRegs.size();
        psInOut->asArray = static_cast<FUNC_INOUT_ENTRY *>(
            PoolAlloc(psState, uCount * (uint32_t)sizeof(FUNC_INOUT_ENTRY)));
        psInOut->asUseDef = ReallocUseDefArray(psState, nullptr, 0, uCount);
        for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
            FUNC_INOUT_ENTRY *psEntry = &psInOut->asArray[uIdx];
            // Clears the fields that the lines below do not set.
            memset(psEntry, 0, sizeof(*psEntry));
            psEntry->uType = asRegs[uIdx].uType;
            psEntry->uNumber = asRegs[uIdx].uNumber;
            // All four channels.
            psEntry->uChanMask = 15;
            UseDefInitRecord(&psInOut->asUseDef[uIdx], psCallee, eRecordType, uIdx);
            // Links the record to its register, so that a search over the register's uses and
            // definitions also finds the function's interface. Without it a pass could replace or
            // drop the register unaware that the interface names it.
            UseDefAddToRegister(psState, psEntry->uType, psEntry->uNumber,
                                &psInOut->asUseDef[uIdx]);
        }
        psInOut->uCount = uCount;
    }

    // Needs the argument count set by Subroutine; asArgs must not be longer than the list of
    // inputs given there.
    void Pass(INST *psCall, const std::vector<ARG> &asArgs)
    {
        Do([&] {
            for (uint32_t uArg = 0; uArg < asArgs.size(); uArg++)
                SetSrcFromArg(psState, psCall, uArg, &asArgs[uArg]);
        });
    }
};

TEST_F(CseSubroutineTest, InputThatEveryCallPassesTwiceIsDropped)
{
    Shape({{1}, {}});
    ARG sIn0 = Temp(), sIn1 = Temp(), sIn2 = Temp(), sX = Temp(), sY = Temp(), sSum = Temp();
    Subroutine({sIn0, sIn1, sIn2}, {sSum}, {psBlock, psBlock});
    Pass(apsCalls[0], {sX, sY, sX});
    // Inputs 0 and 2 agree within each call, though the value differs between the calls: sX in the
    // first, sY in the second. That is enough for the callee to use one register for both.
    Pass(apsCalls[1], {sY, sX, sY});
    for (INST *psCall : apsCalls) {
        ARG sResult = Temp();
        Do([&] { SetDestFromArg(psState, psCall, 0, &sResult); });
        Output(sResult);
    }
    INST *psUser = Emit(psCallee->sCfg.psEntry, IFADD, sSum, {sIn2, sIn1});
    Run();
    ASSERT_EQ(psCallee->sIn.uCount, 2u);
    // Input 2 is the one that goes, so sIn1 keeps its index and the remaining arguments still line
    // up.
    EXPECT_EQ(psCallee->sIn.asArray[1].uNumber, sIn1.uNumber);
    // The read of sIn2 becomes a read of sIn0, the equal input that stays.
    EXPECT_TRUE(Reads(psUser, sIn0) && Reads(psUser, sIn1));
    for (INST *psCall : apsCalls)
        EXPECT_EQ(GetArgumentCount(psCall), 2u);
}

TEST_F(CseSubroutineTest, OutputsOfOneRegisterBecomeOne)
{
    Shape({{1}, {}});
    ARG sOut = Temp(), sFirst = Temp(), sSecond = Temp();
    // The callee returns one register twice, so the two results of a call are always the same
    // value.
    Subroutine({}, {sOut, sOut}, {psBlock});
    Emit(psCallee->sCfg.psEntry, IMOV, sOut, {Imm(7)});
    INST *psCall = apsCalls[0];
    Do([&] {
        SetDestFromArg(psState, psCall, 0, &sFirst);
        SetDestFromArg(psState, psCall, 1, &sSecond);
    });
    INST *psUser = Emit(psBlock, IFADD, Temp(), {sSecond, sSecond});
    Output(psUser->asDest[0]);
    Output(sFirst);
    Run();
    ASSERT_EQ(psCallee->sOut.uCount, 1u);
    ASSERT_EQ(psCall->uDestCount, 1u);
    // The call no longer writes sSecond, so its reader has to move over to the first result.
    EXPECT_TRUE(Reads(psUser, sFirst) && !Reads(psUser, sSecond));
}

} // namespace
