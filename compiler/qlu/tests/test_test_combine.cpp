/*
 * Test combining on networks of two to five tests joined by AND and OR,
 * each block run in the evaluator before and after on a table of inputs:
 * the zero tests' results must not change, and the shape promises (no
 * bitwise instruction left, or the program untouched) are checked per case.
 */
#include <cstring>
#include <random>

#include "inst_eval.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/fop.h"
#include "opt/test_combine.h"

namespace {

using Regs = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

// Fixture for programs built by hand in one block, psBlock. A test emits instructions with Op,
// passes its inputs and observed registers to CombineAndCompare, then checks opcode counts. Counts
// cover the whole block, so a test that loops over cases has to empty the block before building
// the next one.
class TestCombineTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        // The flag marks the function as SSA before anything is emitted. The tests keep to that
        // form by giving each result its own fresh Temp or Pred register.
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    // Emits one instruction into psBlock and returns it so a caller can adjust it further. An
    // eTestType of 0 means the opcode takes no test, and the instruction's test type is then left
    // untouched.
    INST *Op(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs,
             uint32_t eTestType = 0)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        if (eTestType != 0)
            Do([&] { SetInstTestType(psState, psInst, eTestType); });
        return psInst;
    }
    ARG Pred()
    {
        ARG sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        return sPred;
    }
    // Evaluates psBlock alone on one row of inputs and returns the register values, keyed by
    // register type and number. A fresh evaluator per call keeps values from one row or from an
    // earlier program out of the next.
    Regs Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs)
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        sEval.RunBlock(psBlock);
        return sEval.Registers();
    }
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }
    // Lists the block's opcodes in program order, so comparing two lists detects added, removed
    // and reordered instructions, but not changed operands.
    std::vector<uint32_t> Opcodes()
    {
        std::vector<uint32_t> aeOpcodes;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            aeOpcodes.push_back(ps->eOpcode);
        return aeOpcodes;
    }

    /* Runs the pass and checks that every output keeps its value on every input. */
    void CombineAndCompare(const std::vector<std::vector<std::pair<ARG, uint32_t>>> &aasInputs,
                           const std::vector<ARG> &asOutputs)
    {
        // The pass rewrites the block in place, so the reference results for every input row have
        // to be collected before it runs.
        std::vector<Regs> asBefore;
        for (const auto &asIn : aasInputs)
            asBefore.push_back(Run(asIn));
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            CombineTests(psState);
        });
        /* The clean-up of the graph may merge the test block into the entry. */
        psBlock = psFunc->sCfg.psEntry;
        // Each row is run again on the rewritten block. Lookup uses at(), which throws if a
        // register is absent, so an output must still be written under its original type and
        // number, not merely computed somewhere else.
        for (size_t uIn = 0; uIn < aasInputs.size(); uIn++) {
            Regs sAfter = Run(aasInputs[uIn]);
            for (const ARG &sOut : asOutputs)
                EXPECT_EQ(sAfter.at({sOut.uType, sOut.uNumber}),
                          asBefore[uIn].at({sOut.uType, sOut.uNumber}))
                    << "input " << uIn << " output " << sOut.uNumber;
        }
    }

    /* A zero test of sValue whose result is an integer: value != 0 ? 7 : 9 (or through a
     * predicate comparison and a select). */
    ARG ZeroTest(const ARG &sValue, uint32_t eOpcode, uint32_t eTestType)
    {
        // The result is 7 when the given test against zero holds and 9 when it fails, so
        // TEST_TYPE_EQ yields 7 for a zero value. The two comparison opcodes write a predicate and
        // need the extra select; the others choose between 7 and 9 themselves.
        ARG sOut = Temp();
        if (eOpcode == IUCOMP32 || eOpcode == IICOMP32) {
            ARG sPred = Pred();
            Op(eOpcode, sPred, {sValue, Imm(0)}, eTestType);
            Op(IMOVC_PRED, sOut, {sPred, Imm(7), Imm(9)});
        } else {
            Op(eOpcode, sOut, {sValue, Imm(0), Imm(7), Imm(9)}, eTestType);
        }
        return sOut;
    }
};

TEST_F(TestCombineTest, SignExtractionBecomesOneSelect)
{
    // Shifting by 31 leaves just the sign, so the pair equals a select on x < 0. Shifting by 30
    // does not: 0x40000000 becomes 1 and then 0 although its sign is clear, while a shift by 31
    // gives 0 and then 1. That pair must stay as written.
    for (uint32_t uShift : {31u, 30u}) {
        SCOPED_TRACE(uShift);
        ARG sX = Temp(), sShifted = Temp(), sOut = Temp();
        Op(ISHR, sShifted, {sX, Imm(uShift)});
        Op(IXOR, sOut, {sShifted, Imm(1)});
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
        for (uint32_t uX : {0u, 5u, 0x80000000u, 0xFFFFFFFFu, 0x40000000u})
            aasIn.push_back({{sX, uX}});
        CombineAndCompare(aasIn, {sOut});
        const std::vector<uint32_t> aeExpected =
            uShift == 31 ? std::vector<uint32_t>{IMOVC_I32} : std::vector<uint32_t>{ISHR, IXOR};
        EXPECT_EQ(Opcodes(), aeExpected);
        // Empties the block so that the next shift amount starts from nothing and its opcode list
        // holds only its own instructions.
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(TestCombineTest, OrOfASelectAndAMaskBecomesAPredicateChain)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    ARG sSel = Temp(), sMask = Temp(), sOr = Temp();
    Op(IMOVC_U32, sSel, {sA, sB, Imm(1), Imm(0)}, TEST_TYPE_GE);
    Op(IUCOMPMASK32, sMask, {sC, sD}, TEST_TYPE_EQ);
    Op(IOR, sOr, {sSel, sMask});
    ARG sOut = ZeroTest(sOr, IUCOMP32, TEST_TYPE_NEQ);
    // With sB and sD fixed at 3, sA of 1 or 5 makes the first leaf false or true, and sC of 2 or 3
    // does the same for the second. The four rows cover the full truth table of the OR.
    std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
    for (uint32_t uA : {1u, 5u})
        for (uint32_t uC : {2u, 3u})
            aasIn.push_back({{sA, uA}, {sB, 3}, {sC, uC}, {sD, 3}});
    CombineAndCompare(aasIn, {sOut});
    EXPECT_EQ(Count(IOR), 0u);
    EXPECT_EQ(Count(IUCOMPMASK32), 0u);
    EXPECT_EQ(Count(IMOVC_U32), 0u);
    // One comparison per leaf remains, now writing predicates. The zero test, which was the only
    // IUCOMP32 at the start, is gone.
    EXPECT_EQ(Count(IUCOMP32), 2u);
}

TEST_F(TestCombineTest, TrueValuesDecideWhetherANetworkIsCombined)
{
    // Each leaf yields its true value or 0. Treating leaves as booleans is only right if the bits
    // agree: 1 & 2 is 0 although both leaves hold, while 3 & 1 is 1. For a sign test the shared
    // bit must be bit 31: 1 | 1 is never negative, but 0x80000000 & 0xFFFFFFFF is.
    const struct {
        const char *pszName;
        uint32_t uTrue0, uTrue1;
        uint32_t eBitwise;
        uint32_t eZeroOpcode, eZeroTest;
        bool bCombined;
    } asCases[] = {
        {"and of 1 and 2 can be false when both hold", 1, 2, IAND, IMOVC_U32, TEST_TYPE_NEQ, false},
        {"and of 3 and 1", 3, 1, IAND, IMOVC_U32, TEST_TYPE_EQ, true},
        {"or of 1 and 2: the check asks for a common bit", 1, 2, IOR, IUCOMP32, TEST_TYPE_EQ,
         false},
        {"or of 1 and 3", 1, 3, IOR, IUCOMP32, TEST_TYPE_EQ, true},
        {"sign test of leaves producing 1", 1, 1, IOR, IICOMP32, TEST_TYPE_LT, false},
        {"sign test of leaves producing the sign bit", 0x80000000u, 0xFFFFFFFFu, IAND, IMOVC_I32,
         TEST_TYPE_GE, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        ARG sA = Temp(), sB = Temp(), sL0 = Temp(), sL1 = Temp(), sNet = Temp();
        Op(IMOVC_U32, sL0, {sA, Imm(4), Imm(sCase.uTrue0), Imm(0)}, TEST_TYPE_LT);
        Op(IMOVC_U32, sL1, {sB, Imm(4), Imm(sCase.uTrue1), Imm(0)}, TEST_TYPE_GE);
        Op(sCase.eBitwise, sNet, {sL0, sL1});
        ARG sOut = ZeroTest(sNet, sCase.eZeroOpcode, sCase.eZeroTest);
        // Values on both sides of the limit 4 make each leaf true and false. The pair 1 and 9
        // makes both hold, which is the row where 1 & 2 differs from a logical AND.
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
        for (uint32_t uA : {1u, 6u})
            for (uint32_t uB : {2u, 9u})
                aasIn.push_back({{sA, uA}, {sB, uB}});
        CombineAndCompare(aasIn, {sOut});
        // Disappearance of the bitwise opcode is the sign that the network was combined. The
        // results are compared in every case, including those expected to stay as they are.
        EXPECT_EQ(Count(sCase.eBitwise) == 0, sCase.bCombined);
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(TestCombineTest, ALeafWithAnotherReaderIsCopiedAndAnXorLeavesTheNetworkAlone)
{
    // The loop value does not choose the network's own operation, which is IAND both times. It
    // decides whether an IXOR that inverts the second leaf is placed between that leaf and the
    // network.
    for (uint32_t eBitwise : {IAND, IXOR}) {
        SCOPED_TRACE(eBitwise);
        ARG sA = Temp(), sB = Temp(), sL0 = Temp(), sL1 = Temp(), sNet = Temp(), sOther = Temp();
        Op(IUCOMPMASK32, sL0, {sA, Imm(4)}, TEST_TYPE_LT);
        Op(IUCOMPMASK32, sL1, {sB, Imm(4)}, TEST_TYPE_GE);
        // This second reader needs the full mask of sL0, not just its truth, so the leaf cannot
        // simply be turned into a predicate. sOther is compared as an output too, to show that its
        // value survives.
        Op(IAND, sOther, {sL0, Imm(0xF0)});
        ARG sNetIn = sL1;
        if (eBitwise == IXOR) {
            sNetIn = Temp();
            Op(IXOR, sNetIn, {sL1, Imm(0xFFFFFFFFu)});
        }
        Op(IAND, sNet, {sL0, sNetIn});
        ARG sOut = ZeroTest(sNet, IMOVC, TEST_TYPE_NEQ);
        const std::vector<uint32_t> aeBefore = Opcodes();
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
        for (uint32_t uA : {1u, 6u})
            for (uint32_t uB : {2u, 9u})
                aasIn.push_back({{sA, uA}, {sB, uB}});
        CombineAndCompare(aasIn, {sOut, sOther});
        if (eBitwise == IXOR) {
            EXPECT_EQ(Opcodes(), aeBefore);
        } else {
            /* The leaf read by the other IAND keeps its mask; a copy writes the predicate. */
            EXPECT_EQ(Count(IUCOMPMASK32), 1u);
            EXPECT_EQ(Count(IUCOMP32), 2u);
        }
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(TestCombineTest, ANegatedLaterLeafGoesThroughACombineOrANegatedGuard)
{
    for (uint32_t eLater : {IMOVC_U32, IMOVC}) {
        SCOPED_TRACE(eLater);
        ARG sA = Temp(), sB = Temp(), sL0 = Temp(), sL1 = Temp(), sNet = Temp();
        Op(IUCOMPMASK32, sL0, {sA, Imm(4)}, TEST_TYPE_LT);
        // IMOVC compares floats, so its limit and true value are the bit patterns of 4.0 and 1.0,
        // where IMOVC_U32 uses the integers 4 and 1.
        const uint32_t uOne = eLater == IMOVC ? 0x3F800000u : 1u;
        /* 0 when its test holds, else 1. */
        Op(eLater, sL1, {sB, Imm(eLater == IMOVC ? 0x40800000u : 4u), Imm(0), Imm(uOne)},
           TEST_TYPE_GE);
        Op(IAND, sNet, {sL0, sL1});
        ARG sOut = ZeroTest(sNet, IUCOMP32, TEST_TYPE_NEQ);
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
        for (uint32_t uA : {1u, 6u})
            for (float fB : {2.0f, 9.0f}) {
                uint32_t uB;
                std::memcpy(&uB, &fB, 4);
                // Both variants see the values 2 and 9, as raw float bits for IMOVC and as
                // integers otherwise. The row 1 and 2 is the one where the AND is nonzero: the
                // first test holds and the second, negated one fails.
                aasIn.push_back({{sA, uA}, {sB, eLater == IMOVC ? uB : (uint32_t)fB}});
            }
        CombineAndCompare(aasIn, {sOut});
        EXPECT_EQ(Count(IAND), 0u);
        EXPECT_EQ(Count(IPREDCOMBINE), eLater == IMOVC ? 0u : 1u);
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

/* Networks of two to five leaves of every kind under random AND/OR trees, tested by every kind
 * of zero test: whatever the pass does, the results stay. */
TEST_F(TestCombineTest, RandomNetworksKeepTheirResults)
{
    // The fixed seed makes each run build the same networks, so a failing round number can be
    // reproduced. Adding, removing or reordering a draw changes every network after it.
    std::mt19937 sRandom(74);
    uint32_t uCombined = 0;
    for (uint32_t uRound = 0; uRound < 60; uRound++) {
        SCOPED_TRACE(uRound);
        const uint32_t uLeaves = 2 + uRound % 4;
        std::vector<ARG> asInputs, asValues;
        for (uint32_t uLeaf = 0; uLeaf < uLeaves; uLeaf++) {
            ARG sIn = Temp(), sLeaf = Temp();
            asInputs.push_back(sIn);
            switch (sRandom() % 4) {
            case 0:
                Op(IUCOMPMASK32, sLeaf, {sIn, Imm(4)}, TEST_TYPE_LT);
                break;
            case 1: {
                const bool bNeg = sRandom() % 2 != 0;
                // Both possible true values contain bit 31 and bit 0, as do the all-ones masks, so
                // any AND of true leaves stays nonzero and negative. For example, 0x80000001 &
                // 0x80000003 is 0x80000001.
                Op(IMOVC_U32, sLeaf,
                   {sIn, Imm(4), Imm(bNeg ? 0 : 0x80000001u), Imm(bNeg ? 0x80000003u : 0)},
                   TEST_TYPE_GE);
                break;
            }
            case 2: {
                ARG sPred = Pred();
                Op(IUCOMP32, sPred, {sIn, Imm(2)}, TEST_TYPE_GT);
                Op(IMOVC_PRED, sLeaf, {sPred, Imm(0xFFFFFFFFu), Imm(0)});
                break;
            }
            default:
                Op(IICOMPMASK32, sLeaf, {sIn, Imm(6)}, TEST_TYPE_NEQ);
                break;
            }
            asValues.push_back(sLeaf);
        }
        // Joins two random values and puts the result back, so the list shrinks by one per step
        // and n leaves take n - 1 operations. Removing the first pick before drawing the second
        // keeps a value from being joined with itself. The root is left in asValues[0].
        while (asValues.size() > 1) {
            size_t uA = sRandom() % asValues.size();
            ARG sA = asValues[uA];
            asValues.erase(asValues.begin() + (ptrdiff_t)uA);
            size_t uB = sRandom() % asValues.size();
            ARG sB = asValues[uB], sNet = Temp();
            asValues.erase(asValues.begin() + (ptrdiff_t)uB);
            Op(sRandom() % 2 != 0 ? IAND : IOR, sNet, {sA, sB});
            asValues.push_back(sNet);
        }
        static const std::pair<uint32_t, uint32_t> asZeroTests[] = {
            {IUCOMP32, TEST_TYPE_EQ},  {IUCOMP32, TEST_TYPE_NEQ}, {IMOVC_U32, TEST_TYPE_EQ},
            {IMOVC_I32, TEST_TYPE_LT}, {IICOMP32, TEST_TYPE_GE},
        };
        const auto &sZero = asZeroTests[sRandom() % 5];
        ARG sOut = ZeroTest(asValues[0], sZero.first, sZero.second);
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
        for (uint32_t uIn = 0; uIn < 12; uIn++) {
            std::vector<std::pair<ARG, uint32_t>> asIn;
            for (const ARG &sIn : asInputs)
                asIn.push_back({sIn, sRandom() % 9});
            aasIn.push_back(asIn);
        }
        CombineAndCompare(aasIn, {sOut});
        uCombined += Count(IAND) + Count(IOR) == 0 ? 1 : 0;
        // Stops at the first failing round, since later rounds would only bury its message.
        if (HasFailure())
            return;
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
    // Unchanged results alone would also pass if the pass did nothing, so more than 10 of the 60
    // rounds must lose all their IAND and IOR instructions.
    EXPECT_GT(uCombined, 10u);
}

TEST_F(TestCombineTest, FloatBooleansWithoutAChainTakeTheFloatFallback)
{
    /* (b0 | b1) & (b2 | b3): neither side is a chain of ANDs. */
    ARG asIn[4], asBool[4];
    for (uint32_t uLeaf = 0; uLeaf < 4; uLeaf++) {
        asIn[uLeaf] = Temp();
        asBool[uLeaf] = Temp();
        Op(IFCOMPBOOL, asBool[uLeaf], {asIn[uLeaf], Imm(0x40000000u)}, TEST_TYPE_LT);
    }
    ARG sOr0 = Temp(), sOr1 = Temp(), sAnd = Temp();
    Op(IOR, sOr0, {asBool[0], asBool[1]});
    Op(IOR, sOr1, {asBool[2], asBool[3]});
    Op(IAND, sAnd, {sOr0, sOr1});
    ARG sOut = ZeroTest(sAnd, IUCOMP32, TEST_TYPE_NEQ);
    std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn;
    // Each bit of uBits drives one leaf: a set bit supplies 1.0, which is below the limit 2.0, and
    // a clear bit supplies 3.0, which is not. The 16 rows cover every combination of the four
    // booleans.
    for (uint32_t uBits = 0; uBits < 16; uBits++) {
        std::vector<std::pair<ARG, uint32_t>> asInputs;
        for (uint32_t uLeaf = 0; uLeaf < 4; uLeaf++)
            asInputs.push_back({asIn[uLeaf], (uBits >> uLeaf) & 1 ? 0x3F800000u : 0x40400000u});
        aasIn.push_back(asInputs);
    }
    CombineAndCompare(aasIn, {sOut});
    EXPECT_EQ(Count(IOR) + Count(IAND), 0u);
    EXPECT_EQ(Count(IMOVC_PRED), 3u); /* the two ORs and the output select */
    EXPECT_EQ(Count(IMOVC), 1u);
    // The zero test started out as an IUCOMP32, so a count of zero shows that it was replaced by a
    // float comparison, the final one counted below.
    EXPECT_EQ(Count(IUCOMP32), 0u);
    EXPECT_EQ(Count(IFCOMP), 3u); /* a leaf of each OR and the final test */
}

TEST_F(TestCombineTest, PredicateCombineFoldsIntoAnIFOPTest)
{
    // The same program is folded with XOR allowed and then refused. This test checks the fold's
    // return value and operands only; the block is not evaluated.
    for (bool bAllowXor : {true, false}) {
        ARG sA = Temp(), sTestPred = Pred(), sOther = Pred(), sResult = Pred();
        INST *psComp = Op(IFCOMP, sTestPred, {sA, Imm(0)}, TEST_TYPE_GT);
        Op(IMOVPRED, sOther, {Imm(1)});
        INST *psCombine = Op(IPREDCOMBINE, sResult, {sTestPred, sOther});
        psCombine->u.psPredCombine->eCombineOp = PREDCOMBINE_OP_XOR;
        INST *psFop = nullptr;
        bool bFolded = false;
        uint32_t eOp = 0;
        // Starts as true so that the later check for false proves the fold wrote it.
        bool bNegate = true;
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            psFop = ConvertInstToFOP(psState, psComp);
            PREDCOMBINE_FOLD sFold;
            // A failed ASSERT here returns from the lambda only, so the expectations after it
            // still run.
            ASSERT_TRUE(FindPredCombineUser(psState, psFop, &sFold));
            bFolded = FoldPredCombineIntoTest(psState, &sFold, bAllowXor, false, &eOp, &bNegate);
        });
        EXPECT_EQ(bFolded, bAllowXor);
        if (bFolded) {
            EXPECT_EQ(eOp, PREDCOMBINE_OP_XOR);
            EXPECT_FALSE(bNegate);
            // After the fold the test itself takes the other predicate as a source and writes the
            // combine's result, so the separate IPREDCOMBINE has to be gone.
            EXPECT_TRUE(EqualArgs(&psFop->asArg[FOP_PREDICATE_SOURCE_IDX], &sOther));
            EXPECT_TRUE(EqualArgs(&psFop->asDest[FOP_PREDICATE_DEST_IDX], &sResult));
            EXPECT_EQ(Count(IPREDCOMBINE), 0u);
        }
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

} // namespace
