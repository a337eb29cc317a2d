/*
 * The instruction selection steps, saturation removal, boolean value
 * conversion and the bit-pattern rewrites on small blocks: each rewrite is
 * run on the evaluator before and after on a table of inputs (floats
 * compared as bits), and the shape promises (the clamp gone, the network
 * converted, the fold refused) are checked per case.
 */
#include <cstring>

#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/bitpattern.h"
#include "opt/boolconv.h"
#include "opt/floathw.h"
#include "opt/isel.h"
#include "opt/optpasses.h"
#include "opt/reassociate.h"
#include "opt/remove_sat.h"
#include "regalloc/regalloc.h"
#include "ssa_block_fixture.h"

namespace {

using Inputs = std::vector<std::pair<ARG, uint32_t>>;

// Copies the bytes instead of casting the pointer, which would break the aliasing rules.
// Bits(1.0f) is 0x3F800000.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The tests build code in psBlock with Op and OpT, then hand the pass to CompareAround, which
// shows that the value did not change. Checks on opcodes and counts show that the rewrite did or
// did not happen. Both are needed: a pass that does nothing keeps the values too.
class IselTest : public SsaBlockTest {
protected:
    void SetUp() override
    {
        SsaBlockTest::SetUp();
        // Two blocks, the first leading to the second, which has no successor.
        Shape({{1}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    // Op for opcodes that also need a test type, such as compares and the IMOVC selects. A select
    // tests source 0 against source 1, then takes source 2 if the test holds and source 3
    // otherwise.
    INST *OpT(uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs, uint32_t eTest)
    {
        INST *psInst = Op(eOpcode, sDest, std::move(asSrcs));
        Do([&] { SetInstTestType(psState, psInst, eTest); });
        return psInst;
    }
    static ARG F(float f) { return Imm(Bits(f)); }
    ARG Pred()
    {
        ARG sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        return sPred;
    }

    // Counts in psBlock only; instructions of other blocks are not seen.
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    /* Runs fnPass and checks that sValue keeps its bits on every input. A temporary is read
     * through an output copy, which move elimination cannot rename. */
    template <typename P>
    void CompareAround(const std::vector<Inputs> &aasIn, const ARG &sValue, P fnPass)
    {
        ARG sOut = sValue;
        if (sValue.uType == QLU_REGTYPE_TEMP) {
            sOut = Temp();
            // Adding 0 keeps the bits. It leaves one more instruction in the block, so the tests
            // that check uInstCount must count it.
            Op(IUADD32, sOut, {sValue, Imm(0)});
            Output(sOut);
        }
        std::vector<uint32_t> auBefore;
        // The results are taken before the pass runs, because the pass changes the block itself
        // and the first version cannot be run afterwards.
        for (const Inputs &asIn : aasIn)
            auBefore.push_back(RunTyped(asIn, sOut));
        Do([&] { fnPass(); });
        for (size_t uIn = 0; uIn < aasIn.size(); uIn++)
            EXPECT_EQ(RunTyped(aasIn[uIn], sOut), auBefore[uIn]) << "input " << uIn;
    }

    /* Runs the block with the inputs set in their own register types. */
    uint32_t RunTyped(const Inputs &asInputs, const ARG &sOut)
    {
        // A new evaluator for each run, so no register value is left over from the previous input.
        InstEvaluator sEval(psState);
        for (const auto &sIn : asInputs)
            sEval.Set(sIn.first.uType, sIn.first.uNumber, sIn.second);
        Do([&] { sEval.RunBlock(psBlock); });
        return sEval.Get(sOut.uType, sOut.uNumber);
    }
};

/* ---- Saturation removal ---- */

TEST_F(IselTest, ClampsOfNormalisedUnpacksAndNonNegativeProductsGo)
{
    ARG sPacked = Temp(), sX = Temp(), sLo = Temp(), sHi = Temp();
    INST *psUnpack = Op(IUNPCK, sX, {sPacked});
    // Component 1 of a scaled unpack lies between 0 and 1: for 0x12345678 it is 0x56 / 255, and
    // for 0xFF00 exactly 1. Both clamps below therefore change nothing and may go.
    Do([&] {
        SetUNPCKSrcFormat(psState, psUnpack, 0);
        SetUNPCKScale(psState, psUnpack, true);
        SetUNPCKComponent(psState, psUnpack, 1);
    });
    Op(IFMAX, sLo, {sX, F(0.0f)});
    // The constant comes first here and second in the IFMAX above, so both operand orders are
    // covered.
    Op(IFMIN, sHi, {F(1.0f), sLo});
    std::vector<Inputs> aasIn;
    for (uint32_t u : {0u, 0xFF00u, 0x12345678u, 0xFFFFFFFFu})
        aasIn.push_back({{sPacked, u}});
    CompareAround(aasIn, sHi, [&] { RemoveRedundantSaturation(psState); });
    EXPECT_EQ(Count(IFMAX) + Count(IFMIN), 0u);
}

// min(-2, 1) is still -2, and two such factors multiply to 4, so the upper clamp of the product
// has to stay. With the factors also clamped at 0 the product lies between 0 and 1 and the clamp
// is redundant.
TEST_F(IselTest, AProductIsAtMostOneOnlyForNonNegativeFactors)
{
    const struct {
        const char *pszName;
        bool bFactorsClampedBelow;
        bool bClampGoes;
    } asCases[] = {
        {"factors only clamped above: (-2) x (-2) is 4", false, false},
        {"factors clamped to 0..1", true, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        // Each row needs an empty block; what the previous row left behind would be seen by the
        // pass and the checks.
        Clear();
        ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sP = Temp(), sOut = Temp();
        Op(IFMIN, sA, {sX, F(1.0f)});
        Op(IFMIN, sB, {sY, F(1.0f)});
        ARG sFa = sA, sFb = sB;
        if (sCase.bFactorsClampedBelow) {
            sFa = Temp();
            sFb = Temp();
            Op(IFMAX, sFa, {sA, F(0.0f)});
            Op(IFMAX, sFb, {sB, F(0.0f)});
        }
        Op(IFMUL, sP, {sFa, sFb});
        INST *psClamp = Op(IFMIN, sOut, {sP, F(1.0f)});
        std::vector<Inputs> aasIn;
        for (float fX : {-2.0f, -0.5f, 0.0f, 0.25f, 3.0f})
            for (float fY : {-2.0f, 0.5f, 7.0f})
                aasIn.push_back({{sX, Bits(fX)}, {sY, Bits(fY)}});
        CompareAround(aasIn, sOut, [&] { RemoveRedundantSaturation(psState); });
        bool bPresent = false;
        // The pass may have removed psClamp, so it is searched for in the block and its opcode
        // read only when found. The opcode test also counts a clamp that was turned into something
        // else as gone.
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bPresent |= ps == psClamp && ps->eOpcode == IFMIN;
        EXPECT_EQ(!bPresent, sCase.bClampGoes);
    }
}

TEST_F(IselTest, PredicatedClampsStayAndCarryNoFacts)
{
    ARG sX = Temp(), sLo = Temp(), sPred = Pred(), sOld = Temp(), sLo2 = Temp();
    Op(IFMAX, sOld, {sX, F(0.0f)});
    INST *psPredicated = Op(IFMAX, sLo, {sX, F(0.0f)});
    // Where the predicate does not hold, sLo takes the value of sOld and not the maximum. The pass
    // records no range for such a result, even though sOld happens to be clamped as well, so the
    // third IFMAX stays. The predicated one is not removed either.
    Do([&] {
        SetInstPredicate(psState, psPredicated, &sPred, false);
        SetOldDest(psState, psPredicated, 0, &sOld);
    });
    Op(IFMAX, sLo2, {sLo, F(0.0f)});
    Do([&] { RemoveRedundantSaturation(psState); });
    EXPECT_EQ(psPredicated->eOpcode, IFMAX);
    EXPECT_EQ(Count(IFMAX), 3u) << "the clamp of the predicated result is not known redundant";
}

// For v >= 0, the tests 0 <= v and v >= 0 are true and 0 > v and v < 0 are false. v > 0 and v == 0
// depend on whether v is 0, so those comparisons stay.
TEST_F(IselTest, ComparisonsOfNonNegativeValuesWithZeroAreDecided)
{
    const struct {
        uint32_t eTest;
        bool bZeroFirst;
        int iResult; /* -1: the comparison stays */
    } asCases[] = {
        {TEST_TYPE_LE, true, 1},  {TEST_TYPE_GE, false, 1},  {TEST_TYPE_GT, true, 0},
        {TEST_TYPE_LT, false, 0}, {TEST_TYPE_GT, false, -1}, {TEST_TYPE_EQ, false, -1},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.eTest);
        Clear();
        // sAbs is max(x, 0): -1 becomes 0 and 2 stays 2.
        ARG sX = Temp(), sAbs = Temp(), sPred = Pred();
        Op(IFMAX, sAbs, {sX, F(0.0f)});
        INST *psComp = OpT(IFCOMP, sPred,
                           sCase.bZeroFirst ? std::vector<ARG>{F(0.0f), sAbs}
                                            : std::vector<ARG>{sAbs, F(0.0f)},
                           sCase.eTest);
        std::vector<Inputs> aasIn;
        for (float fX : {-1.0f, 0.0f, 2.0f})
            aasIn.push_back({{sX, Bits(fX)}});
        CompareAround(aasIn, sPred, [&] { RemoveRedundantSaturation(psState); });
        if (sCase.iResult < 0) {
            EXPECT_EQ(psComp->eOpcode, IFCOMP);
        } else {
            EXPECT_EQ(psComp->eOpcode, IMOVPRED);
            // A decided comparison becomes a predicate move whose source number is the result, 0
            // or 1.
            EXPECT_EQ(psComp->asArg[0].uNumber, (uint32_t)sCase.iResult);
        }
    }
}

/* ---- Boolean value conversion ---- */

TEST_F(IselTest, FloatCompareSelectsBecomeFloatTruthValues)
{
    // m is 5 where a < b and 0 elsewhere, and it is read only by a test against zero, so its exact
    // value is free to change. With b = 2, a = 1 gives 7 and a = 3 gives 9, before and after.
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sM = Temp(), sOut = Temp();
    OpT(IFCOMPBOOL, sC, {sA, sB}, TEST_TYPE_LT);
    OpT(IMOVC_I32, sM, {sC, Imm(0), Imm(5), Imm(0)}, TEST_TYPE_NEQ);
    OpT(IMOVC_U32, sOut, {sM, Imm(0), Imm(7), Imm(9)}, TEST_TYPE_NEQ);
    std::vector<Inputs> aasIn;
    for (float fA : {1.0f, 3.0f})
        aasIn.push_back({{sA, Bits(fA)}, {sB, Bits(2.0f)}});
    CompareAround(aasIn, sOut, [&] { ConvertBoolValuesToFloat(psState); });
    // The last select is an IMOVC_U32 and is not counted here; it is the IMOVC_I32 producing 5 or
    // 0 that has to go.
    EXPECT_EQ(Count(IMOVC_I32), 0u);
}

/* m = c ? 0 : 5 sets the inversion; x = (m != 0) ? m : n is discovered before m, and must see
 * its test inverted by m's conversion before it is folded into an AND or OR. */
TEST_F(IselTest, InvertedNetworksConvertProducersFirst)
{
    ARG sA = Temp(), sB = Temp(), sD = Temp(), sE = Temp();
    ARG sC = Temp(), sC2 = Temp(), sM = Temp(), sN = Temp(), sX = Temp(), sOut = Temp();
    OpT(IFCOMPBOOL, sC, {sA, sB}, TEST_TYPE_LT);
    OpT(IFCOMPBOOL, sC2, {sD, sE}, TEST_TYPE_LT);
    INST *psX = OpT(IMOVC_I32, sX, {sM, Imm(0), sM, sN}, TEST_TYPE_NEQ);
    INST *psM = OpT(IMOVC_I32, sM, {sC, Imm(0), Imm(0), Imm(5)}, TEST_TYPE_NEQ);
    INST *psN = OpT(IMOVC_I32, sN, {sC2, Imm(0), Imm(0), Imm(5)}, TEST_TYPE_NEQ);
    // x was emitted first, so its producers are moved above it; otherwise the block would read m
    // and n before they are defined.
    Do([&] {
        MoveInstBefore(psState, psM, psX);
        MoveInstBefore(psState, psN, psX);
    });
    OpT(IMOVC_U32, sOut, {sX, Imm(0), Imm(7), Imm(9)}, TEST_TYPE_NEQ);
    std::vector<Inputs> aasIn;
    // x is non-zero if m or n is. With a = 1 and d = 1 both are 0 and the result is 9; the other
    // three combinations give 7.
    for (float fA : {1.0f, 3.0f})
        for (float fD : {1.0f, 3.0f})
            aasIn.push_back({{sA, Bits(fA)}, {sB, Bits(2.0f)}, {sD, Bits(fD)}, {sE, Bits(2.0f)}});
    CompareAround(aasIn, sOut, [&] { ConvertBoolValuesToFloat(psState); });
    // The block began with three IMOVC_I32. One instruction is to be left in their place, the one
    // that joins the two truth values.
    EXPECT_EQ(Count(IMOVC_I32) + Count(IOR) + Count(IAND) + Count(IMOVC), 1u)
        << "the network converted";
}

// A sign test equals a test against zero only if the true value has bit 31 set. 0x80000000 < 0
// holds, but 5 < 0 does not: there the result is 9 for both inputs, and turning the test into "not
// zero" would change it. NOT inverts the truth for 0xFFFFFFFF, as its complement is 0.
TEST_F(IselTest, SignTestsAndNegationsOfNetworkValues)
{
    const struct {
        const char *pszName;
        uint32_t uTrue;
        bool bNot;
        uint32_t eUserTest;
        bool bConverts;
    } asCases[] = {
        {"sign test of a true value with bit 31", 0x80000000u, false, TEST_TYPE_LT, true},
        {"sign test of a true value without bit 31", 5, false, TEST_TYPE_LT, false},
        {"GE sign test", 0xFFFFFFFFu, false, TEST_TYPE_GE, true},
        {"NOT of a network value", 0xFFFFFFFFu, true, TEST_TYPE_NEQ, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sA = Temp(), sB = Temp(), sC = Temp(), sM = Temp(), sN = Temp(), sOut = Temp();
        OpT(IFCOMPBOOL, sC, {sA, sB}, TEST_TYPE_LT);
        INST *psSeed = OpT(IMOVC_I32, sM, {sC, Imm(0), Imm(sCase.uTrue), Imm(0)}, TEST_TYPE_NEQ);
        ARG sTested = sM;
        if (sCase.bNot) {
            Op(INOT, sN, {sM});
            sTested = sN;
        }
        INST *psUser = OpT(IMOVC_I32, sOut, {sTested, Imm(0), Imm(7), Imm(9)}, sCase.eUserTest);
        std::vector<Inputs> aasIn;
        for (float fA : {1.0f, 3.0f})
            aasIn.push_back({{sA, Bits(fA)}, {sB, Bits(2.0f)}});
        CompareAround(aasIn, sOut, [&] { ConvertBoolValuesToFloat(psState); });
        // The seed is looked for by its address in the block, since a converted network no longer
        // contains it.
        bool bSeedLeft = false;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bSeedLeft |= ps == psSeed;
        EXPECT_EQ(!bSeedLeft, sCase.bConverts);
        // A converted value is told apart by being zero or not, so the user's LT or GE has to have
        // become EQ or NEQ.
        if (sCase.bConverts && !sCase.bNot) {
            uint32_t eTest = GetInstTestType(psState, psUser);
            EXPECT_TRUE(eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ);
        }
        if (sCase.bNot) {
            // There was no IXOR in the block before, so this one stands for the NOT.
            EXPECT_EQ(Count(IXOR), 1u);
        }
    }
}

// 5 ^ 7 is 2, which is not zero, while true XOR true is false. 1 & 2 is 0, while true AND true is
// true. In the third row an addition reads the joined number itself. In none of them can the
// numbers be replaced by truth values without changing a result.
TEST_F(IselTest, NetworksThatCannotHoldFloatTruthValuesAreLeftAlone)
{
    const struct {
        const char *pszName;
        uint32_t uTrue0, uTrue1, eJoin;
        bool bStore;
    } asCases[] = {
        {"true values 5 and 7 joined by XOR", 5, 7, IXOR, false},
        {"true values 1 and 2 joined by AND", 1, 2, IAND, false},
        {"a value read by arithmetic", 5, 5, IOR, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sA = Temp(), sB = Temp(), sC = Temp(), sM0 = Temp(), sM1 = Temp(), sJ = Temp();
        ARG sOut = Temp(), sSum = Temp();
        OpT(IFCOMPBOOL, sC, {sA, sB}, TEST_TYPE_LT);
        OpT(IMOVC_I32, sM0, {sC, Imm(0), Imm(sCase.uTrue0), Imm(0)}, TEST_TYPE_NEQ);
        OpT(IMOVC_I32, sM1, {sA, Imm(0), Imm(sCase.uTrue1), Imm(0)}, TEST_TYPE_NEQ);
        Op(sCase.eJoin, sJ, {sM0, sM1});
        // bStore adds a reader that needs the number and not just whether it is zero.
        if (sCase.bStore)
            Op(IUADD32, sSum, {sJ, Imm(1)});
        OpT(IMOVC_U32, sOut, {sJ, Imm(0), Imm(7), Imm(9)}, TEST_TYPE_NEQ);
        // CompareAround is not used here, so the outputs are declared by hand; the checks are on
        // the shape alone.
        Output(sOut);
        if (sCase.bStore)
            Output(sSum);
        Do([&] { ConvertBoolValuesToFloat(psState); });
        EXPECT_EQ(Count(IMOVC_I32), 2u);
        EXPECT_EQ(Count(sCase.eJoin), 1u);
    }
}

// x is a mask telling whether a equals b, and y picks p when x is not zero. The fold lets y
// compare a and b itself, with the test changed from NEQ to EQ. a = 1 still gives 20 and a = 2
// gives 10.
TEST_F(IselTest, ChainedZeroTestsFold)
{
    ARG sA = Temp(), sB = Temp(), sP = Temp(), sQ = Temp(), sX = Temp(), sY = Temp();
    OpT(IICOMPMASK32, sX, {sA, sB}, TEST_TYPE_EQ);
    INST *psY = OpT(IMOVC_I32, sY, {sX, Imm(0), sP, sQ}, TEST_TYPE_NEQ);
    std::vector<Inputs> aasIn;
    for (uint32_t uA : {1u, 2u})
        aasIn.push_back({{sA, uA}, {sB, 2}, {sP, 10}, {sQ, 20}});
    CompareAround(aasIn, sY, [&] { FoldChainedZeroTests(psState, psY); });
    EXPECT_TRUE(EqualArgs(&psY->asArg[0], &sA));
    EXPECT_EQ(GetInstTestType(psState, psY), (uint32_t)TEST_TYPE_EQ);
}

/* ---- Sub-dword index rescaling ---- */

TEST_F(IselTest, IndexRescalingIsCachedPerIndexAndElementSize)
{
    // The index is j * 12 in units of the element size. As a dword load the byte case needs j * 12
    // * 1 / 4 = j * 3, and the half-word case j * 12 * 2 / 4 = j * 6. Two byte loads with the same
    // index must share one rescaled index, while the half-word load needs its own.
    ARG sJ = Temp(), sI = Temp(), sBase = Temp();
    Op(IIMUL32, sI, {sJ, Imm(12)});
    // Captures sI by reference, so assigning a new register to sI later changes the index of the
    // loads made after that.
    auto Load = [&](uint32_t uSize) {
        ARG sDest = Temp();
        INST *psLoad = Op(IIDXLOAD, sDest, {sBase, sI});
        psLoad->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
        psLoad->u.psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
        psLoad->u.psIdxRW->uCopySizeInBytes = uSize;
        // Element count times element size is 4 bytes, so the whole access can become one dword.
        psLoad->u.psIdxRW->uElementCount = 4 / uSize;
        return psLoad;
    };
    INST *psBytes = Load(1), *psHalves = Load(2), *psBytes2 = Load(1);
    Do([&] { RescaleSubDwordIndexes(psState); });
    // Checks that the load now moves one dword and returns the constant its index is multiplied
    // by. EXPECT_NE does not stop the lambda, hence the null test on return.
    auto Factor = [&](INST *psLoad) -> uint32_t {
        INST *psDef = DefOf(psLoad->asArg[1]);
        EXPECT_NE(psDef, nullptr);
        EXPECT_EQ(psLoad->u.psIdxRW->uCopySizeInBytes, 4u);
        EXPECT_EQ(psLoad->u.psIdxRW->uElementCount, 1u);
        return psDef == nullptr ? 0 : psDef->asArg[1].uNumber;
    };
    EXPECT_EQ(Factor(psBytes), 3u);
    EXPECT_EQ(Factor(psHalves), 6u);
    EXPECT_TRUE(EqualArgs(&psBytes->asArg[1], &psBytes2->asArg[1])) << "the cache is reused";
    EXPECT_FALSE(EqualArgs(&psBytes->asArg[1], &psHalves->asArg[1]));

    Clear();
    ARG sI6 = Temp();
    Op(IIMUL32, sI6, {sJ, Imm(6)});
    // From here Load indexes with j * 6. For bytes that would need j * 6 / 4, which is not a whole
    // factor, so the load keeps its size of 1.
    sI = sI6;
    INST *psRefused = Load(1);
    Do([&] { RescaleSubDwordIndexes(psState); });
    EXPECT_EQ(psRefused->u.psIdxRW->uCopySizeInBytes, 1u) << "6 is not divisible by 4";
}

/* ---- Bit-pattern rewrites ---- */

TEST_F(IselTest, HalvesOfOneRegisterRecombineIntoIt)
{
    // The upper half of x joined with the lower half of x is x. (x >> 16) << 16 is another way to
    // write the upper mask. With y in the lower half, 0x12345678 and 0xABCD give 0x1234ABCD, so
    // the OR has to stay.
    const struct {
        const char *pszName;
        bool bShiftForm, bSameRegister;
    } asCases[] = {
        {"masks", false, true},
        {"shifts", true, true},
        {"different registers", false, false},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sX = Temp(), sY = Temp(), sHi = Temp(), sLo = Temp(), sT = Temp(), sOut = Temp();
        ARG sOutUser = Temp();
        if (sCase.bShiftForm) {
            Op(ISHR, sT, {sX, Imm(16)});
            Op(ISHL, sHi, {sT, Imm(16)});
        } else {
            Op(IAND, sHi, {sX, Imm(0xFFFF0000u)});
        }
        Op(IAND, sLo, {sCase.bSameRegister ? sX : sY, Imm(0xFFFF)});
        Op(IOR, sOut, {sHi, sLo});
        // Gives the OR a reader whose source can be replaced by x; once nothing reads the OR it
        // can disappear.
        Op(IUADD32, sOutUser, {sOut, Imm(1)});
        std::vector<Inputs> aasIn;
        for (uint32_t u : {0x12345678u, 0xFFFF0001u})
            aasIn.push_back({{sX, u}, {sY, 0xABCDu}});
        CompareAround(aasIn, sOutUser, [&] { FoldHalfRecombination(psState); });
        EXPECT_EQ(Count(IOR), sCase.bSameRegister ? 0u : 1u);
    }
}

// x << 24 == 0x7F000000 asks whether the low byte of x is 0x7F, so the shift can go when the
// constant has zeros in the bits the shift clears. 0x7F000001 does not. Byte 1 of x >> 8 is byte 2
// of x, but byte 2 of x >> 16 would be byte 4, which a 32-bit register does not have.
TEST_F(IselTest, ShiftsFoldIntoComparisonsAndUnpacks)
{
    const struct {
        const char *pszName;
        uint32_t eShift, uCount, uConst;
        bool bUnpack;
        uint32_t uComponent;
        bool bFolds;
    } asCases[] = {
        {"x << 24 == 0x7F000000", ISHL, 24, 0x7F000000u, false, 0, true},
        {"x << 16 == 0x00010000", ISHL, 16, 0x00010000u, false, 0, true},
        {"low bits not zero", ISHL, 24, 0x7F000001u, false, 0, false},
        {"x >> 8, unpack of byte 1", ISHR, 8, 0, true, 1, true},
        {"x >> 16, unpack of byte 2: past the register", ISHR, 16, 0, true, 2, false},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sX = Temp(), sT = Temp(), sOut = Temp();
        Op(sCase.eShift, sT, {sX, Imm(sCase.uCount)});
        if (sCase.bUnpack) {
            INST *psUnpack = Op(IUNPCK, sOut, {sT});
            Do([&] {
                SetUNPCKSrcFormat(psState, psUnpack, 0);
                SetUNPCKScale(psState, psUnpack, false);
                SetUNPCKComponent(psState, psUnpack, sCase.uComponent);
            });
        } else {
            OpT(IICOMPMASK32, sOut, {sT, Imm(sCase.uConst)}, TEST_TYPE_EQ);
        }
        std::vector<Inputs> aasIn;
        // 0x7F and 0x1017F both satisfy the first row, the second with high bits that the shift
        // throws away; 0x1 satisfies the second row. So both outcomes of the comparison occur.
        for (uint32_t u : {0x7Fu, 0x1u, 0x1017Fu, 0xAABBCCDDu})
            aasIn.push_back({{sX, u}});
        CompareAround(aasIn, sOut, [&] { FoldShiftsIntoUses(psState); });
        EXPECT_EQ(Count(sCase.eShift), sCase.bFolds ? 0u : 1u);
    }
}

// x * 8 as a 64-bit pair, shifted right by 3, is x again: the low word gives the lower 29 bits and
// hi << 29 the upper three. For a factor of 6 the same shifts do not undo the product, so the OR
// stays as the user's source.
TEST_F(IselTest, WideProductsByPowersOfTwoShiftBackToTheirFactor)
{
    for (uint32_t uFactor : {8u, 6u}) {
        SCOPED_TRACE(uFactor);
        Clear();
        ARG sX = Temp(), sLo = Temp(), sHi = Temp(), sA = Temp(), sB = Temp(), sOr = Temp();
        ARG sOut = Temp();
        INST *psMul = Op(IUMUL32, sLo, {sX, Imm(uFactor)});
        // The second destination receives the high word. Op creates just one, so the count is
        // raised first.
        Do([&] {
            SetDestCount(psState, psMul, 2);
            SetDestFromArg(psState, psMul, 1, &sHi);
        });
        Op(ISHR, sA, {sLo, Imm(3)});
        Op(ISHL, sB, {sHi, Imm(29)});
        Op(IOR, sOr, {sA, sB});
        INST *psUser = Op(IUADD32, sOut, {sOr, Imm(0)});
        Do([&] { FoldPowerOfTwoWideMultiply(psState); });
        EXPECT_EQ(EqualArgs(&psUser->asArg[0], &sX), uFactor == 8);
    }
}

// x*y + (1-x)*z equals x*(y-z) + z, which needs two instructions instead of three. When 1-x has
// another reader it has to be kept, so nothing is gained and the five instructions stay.
TEST_F(IselTest, LinearInterpolationLosesAnInstruction)
{
    const struct {
        const char *pszName;
        bool bNegateMadSource, bOneMinusUsedElsewhere;
        uint32_t uExpectedInsts;
    } asCases[] = {
        /* Each count includes the fixture's output copy. */
        {"x*y + (1-x)*z", false, false, 3},
        {"a negated source", true, false, 4},
        {"1-x used elsewhere", false, true, 5},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sX = Temp(), sY = Temp(), sZ = Temp(), sOneMinus = Temp(), sP = Temp(), sOut = Temp();
        ARG sOther = Temp();
        INST *psAdd = Op(IFADD, sOneMinus, {F(1.0f), sX});
        // Negating source 1 makes the addition 1 + (-x).
        Do([&] { SetSourceNegate(psState, psAdd, 1, true); });
        Op(IFMUL, sP, {sOneMinus, sZ});
        INST *psMad = Op(IFMAD, sOut, {sX, sY, sP});
        if (sCase.bNegateMadSource)
            Do([&] { SetSourceNegate(psState, psMad, 1, true); });
        if (sCase.bOneMinusUsedElsewhere)
            Op(IFMUL, sOther, {sOneMinus, sOneMinus});
        std::vector<Inputs> aasIn;
        // These inputs give exact results, so both ways of computing agree in their bits: x =
        // 0.25, y = 8 and z = 2 give 3.5.
        for (float fX : {0.0f, 0.25f, 1.0f})
            aasIn.push_back({{sX, Bits(fX)}, {sY, Bits(8.0f)}, {sZ, Bits(2.0f)}});
        CompareAround(aasIn, sOut, [&] {
            bool bChanged = false;
            RewriteLinearInterpolation(psState, psBlock, &bChanged);
        });
        EXPECT_EQ(psBlock->uInstCount, sCase.uExpectedInsts);
    }
}

// 1 / (1 / a) can differ from a in its last bits, so INST_PRECISE on the inner reciprocal blocks
// the fold. For the same reason the test looks at the user's source and does not compare values.
TEST_F(IselTest, ReciprocalOfReciprocalIsItsOperand)
{
    for (bool bPrecise : {false, true}) {
        SCOPED_TRACE(bPrecise);
        Clear();
        ARG sA = Temp(), sR1 = Temp(), sR2 = Temp(), sOut = Temp();
        INST *psR1 = Op(IFRCP, sR1, {sA});
        INST *psR2 = Op(IFRCP, sR2, {sR1});
        INST *psUser = Op(IFADD, sOut, {sR2, F(0.0f)});
        Do([&] {
            for (INST *ps : {psR1, psR2})
                GetAF32Params(psState, ps)->auFormat[1] = FLOAT_FMT_F32;
            if (bPrecise)
                SetBit(psR1->auFlag, INST_PRECISE, true);
            // The fold is entered at the inner reciprocal and finds the outer one as its user.
            FoldReciprocalOfReciprocal(psState, psR1);
        });
        EXPECT_EQ(EqualArgs(&psUser->asArg[0], &sA), !bPrecise);
    }
}

// Each pack converts one float to a byte, and the shifts by 8, 16 and 24 put the bytes side by
// side. For 17, 3, 200 and 17 the word is 0x11C80311, which one pack of four channels gives
// directly.
TEST_F(IselTest, ShiftedSingleChannelPacksMergeIntoOnePack)
{
    ARG asIn[4], asPack[4], asShl[4], asOr[4];
    for (auto &s : asIn)
        s = Temp();
    auto Pack = [&](const ARG &sDest, const ARG &sSrc) {
        INST *ps = Op(IPCK, sDest, {sSrc});
        Do([&] {
            SetPCKToDestFormat(psState, ps, 0);
            SetPCKToChanCount(psState, ps, 1);
            SetPCKToScale(psState, ps, false);
        });
    };
    asPack[0] = Temp();
    Pack(asPack[0], asIn[0]);
    // Holds the OR of the channels so far, so the tree leans to the left and its last value is the
    // full word.
    ARG sAcc = asPack[0];
    for (uint32_t u = 1; u < 4; u++) {
        asPack[u] = Temp();
        asShl[u] = Temp();
        asOr[u] = Temp();
        Pack(asPack[u], asIn[u]);
        Op(ISHL, asShl[u], {asPack[u], Imm(8 * u)});
        Op(IOR, asOr[u], {sAcc, asShl[u]});
        sAcc = asOr[u];
    }
    std::vector<Inputs> aasIn;
    // Whole numbers from 0 to 255, which an unscaled byte channel can hold exactly.
    for (float f : {0.0f, 17.0f, 255.0f})
        aasIn.push_back({{asIn[0], Bits(f)},
                         {asIn[1], Bits(3.0f)},
                         {asIn[2], Bits(200.0f)},
                         {asIn[3], Bits(f)}});
    CompareAround(aasIn, sAcc, [&] { CombineSingleChannelPacks(psState); });
    EXPECT_EQ(Count(IPCK), 1u);
    EXPECT_EQ(Count(IOR), 0u);
}

/* ---- Selection steps ---- */

TEST_F(IselTest, InstructionsCombineWithTheirOnlyUser)
{
    // x + 3 + 4 becomes x + 7. Three instructions plus the copy made by CompareAround are four, so
    // fewer than four means that a pair was combined. 0xFFFFFFFE checks the wrap: the sum is 5 and
    // the product 10.
    ARG sX = Temp(), sT = Temp(), sU = Temp(), sV = Temp();
    Op(IUADD32, sT, {sX, Imm(3)});
    Op(IUADD32, sU, {sT, Imm(4)});
    Op(IUMUL32, sV, {sU, Imm(2)});
    std::vector<Inputs> aasIn;
    for (uint32_t u : {0u, 5u, 0xFFFFFFFEu})
        aasIn.push_back({{sX, u}});
    bool bChanged = false;
    CompareAround(aasIn, sV, [&] {
        // The context is zeroed for this one call and carries nothing over from another block.
        SELECT_CONTEXT sContext = {};
        bChanged = CombineWithSingleUser(psState, psBlock, &sContext);
    });
    EXPECT_TRUE(bChanged);
    EXPECT_LT(psBlock->uInstCount, 4u);
}

/* A 32-bit step feeding a 16-bit one is composed in the narrower type, and the walk goes on
 * from the composed instruction to what it feeds next. */
TEST_F(IselTest, AStepFeedingANarrowerOneComposesInItsType)
{
    // The low 16 bits of a sum depend only on the low 16 bits of its terms, so the first add may
    // be done in 16 bits as well. 0xFFFE + 7 wraps to 5 there, and 0x1FFFF starts as 0xFFFF and
    // gives 6.
    ARG sX = Temp(), sT = Temp(), sU = Temp(), sV = Temp();
    Op(IUADD32, sT, {sX, Imm(3)});
    Op(IUADD16, sU, {sT, Imm(4)});
    Op(IUMUL16, sV, {sU, Imm(2)});
    std::vector<Inputs> aasIn;
    for (uint32_t u : {0u, 5u, 0xFFFEu, 0x1FFFFu})
        aasIn.push_back({{sX, u}});
    CompareAround(aasIn, sV, [&] {
        SELECT_CONTEXT sContext = {};
        EXPECT_TRUE(CombineWithSingleUser(psState, psBlock, &sContext));
    });
    /* x + 3 + 4 is one 16-bit step. */
    EXPECT_EQ(GetFirstInst(psBlock)->eOpcode, (uint32_t)IUADD16);
    EXPECT_EQ(Count(IUADD16), 1u);
}

// s is p where m is zero and q otherwise, so with m a mask of a < b it can select on a < b
// directly. If m can hold a computed value, that value may itself be zero: a = 0xFFFFFFFF makes a
// + 1 zero and s must be p. That row therefore needs a second select that tests the sum.
TEST_F(IselTest, SelectsOfComparisonResultsSelectTheFinalValues)
{
    const struct {
        const char *pszName;
        bool bArithmeticValue;
    } asCases[] = {{"a mask comparison", false}, {"a selected value computed by arithmetic", true}};
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sA = Temp(), sB = Temp(), sP = Temp(), sQ = Temp(), sM = Temp(), sS = Temp();
        ARG sT = Temp();
        if (sCase.bArithmeticValue) {
            Op(IUADD32, sT, {sA, Imm(1)});
            OpT(IMOVC_I32, sM, {sB, Imm(0), sT, Imm(0)}, TEST_TYPE_NEQ);
        } else {
            OpT(IICOMPMASK32, sM, {sA, sB}, TEST_TYPE_LT);
        }
        OpT(IMOVC_I32, sS, {sM, Imm(0), sP, sQ}, TEST_TYPE_EQ);
        std::vector<Inputs> aasIn;
        // 0xFFFFFFFF is below 2 in the signed mask comparison, and it is the input for which a + 1
        // is 0.
        for (uint32_t uA : {1u, 3u, 0xFFFFFFFFu})
            aasIn.push_back({{sA, uA}, {sB, 2}, {sP, 10}, {sQ, 20}});
        CompareAround(aasIn, sS, [&] { PushSelectIntoSelectChain(psState); });
        EXPECT_EQ(Count(IMOVC_I32), sCase.bArithmeticValue ? 2u : 1u);
        EXPECT_EQ(Count(IICOMPMASK32), 0u);
    }
}

// The second compare runs under the first predicate and otherwise keeps its value, which makes p2
// an AND of both tests, or an OR when the predicate is negated. Each integer test becomes one
// IMOVC_I32, hence two. The chain stays if p2 has another reader, or if it contains a float test,
// which an integer select cannot make.
TEST_F(IselTest, PredicatedSelectsOnTestChainsBecomeSelectChains)
{
    const struct {
        const char *pszName;
        bool bOr, bSecondUser, bFloatTest;
        uint32_t uSelects; /* IMOVC_I32 after the pass */
    } asCases[] = {
        {"and chain", false, false, false, 2},
        {"or chain", true, false, false, 2},
        {"predicate with a second user", false, true, false, 0},
        {"a float test in the chain", false, false, true, 0},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp(), sX = Temp(), sY = Temp();
        ARG sR = Temp(), sR2 = Temp(), sP1 = Pred(), sP2 = Pred();
        OpT(IICOMP32, sP1, {sA, sB}, TEST_TYPE_LT);
        INST *psSecond = OpT(sCase.bFloatTest ? IFCOMP : IICOMP32, sP2, {sC, sD}, TEST_TYPE_LT);
        Do([&] {
            // With bOr the compare runs only where p1 is false, so a true p1 is kept as the old
            // value.
            SetInstPredicate(psState, psSecond, &sP1, sCase.bOr);
            SetOldDest(psState, psSecond, 0, &sP1);
        });
        Op(IMOVC_PRED, sR, {sP2, sX, sY});
        if (sCase.bSecondUser) {
            Op(IMOVC_PRED, sR2, {sP2, sY, sX});
            Output(sR2);
        }
        // The inputs cover the four combinations of both tests. a = 1 and c = 7 separate the two
        // chains: AND gives 20, OR gives 10.
        std::vector<Inputs> aasIn;
        for (uint32_t uA : {1u, 3u, 0xFFFFFFFFu})
            for (uint32_t uC : {0u, 7u})
                aasIn.push_back({{sA, uA}, {sB, 2}, {sC, uC}, {sD, 5}, {sX, 10}, {sY, 20}});
        CompareAround(aasIn, sR, [&] { ExpandPredicatedSelectChains(psState); });
        EXPECT_EQ(Count(IMOVC_I32), sCase.uSelects);
        EXPECT_EQ(Count(IMOVC_PRED), sCase.uSelects == 0 ? (sCase.bSecondUser ? 2u : 1u) : 0u);
    }
}

// One call runs folds for several opcodes. Strict float math must stop the reciprocal fold, but
// not the integer one, in which the select takes over the comparison behind its mask.
TEST_F(IselTest, TheLatePerOpcodeFoldsRunRowByRow)
{
    for (bool bStrict : {false, true}) {
        SCOPED_TRACE(bStrict);
        Clear();
        // Assigned and not or-ed, so each round has just the one setting under test.
        psState->uCompilerFlags2 = bStrict ? (uint32_t)UF2_STRICT_FPMATH : 0u;
        ARG sA = Temp(), sR1 = Temp(), sR2 = Temp(), sOut = Temp();
        ARG sB = Temp(), sC = Temp(), sMask = Temp(), sSel = Temp();
        INST *psR1 = Op(IFRCP, sR1, {sA});
        INST *psR2 = Op(IFRCP, sR2, {sR1});
        INST *psUser = Op(IFADD, sOut, {sR2, F(0.0f)});
        OpT(IICOMPMASK32, sMask, {sB, sC}, TEST_TYPE_LT);
        INST *psSel = OpT(IMOVC_I32, sSel, {sMask, Imm(0), Imm(1), Imm(2)}, TEST_TYPE_NEQ);
        Do([&] {
            for (INST *ps : {psR1, psR2})
                GetAF32Params(psState, ps)->auFormat[1] = FLOAT_FMT_F32;
            SelectInstructionsByOpcode(psState);
        });
        EXPECT_EQ(EqualArgs(&psUser->asArg[0], &sA), !bStrict);
        EXPECT_TRUE(EqualArgs(&psSel->asArg[0], &sB)) << "the zero test reads the comparison";
    }
}

class IselCfgTest : public SsaBlockTest {
protected:
    void SetUp() override
    {
        SsaBlockTest::SetUp();
        // A diamond: block 0 branches to 1 and 2, and both lead to 3.
        Shape({{1, 2}, {3}, {3}, {}});
    }
};

// A move whose reader is in block 1 goes there, so the path through block 2 no longer executes it.
// With the reader in block 0 it has to stay. The rounds share the blocks but use new temporaries.
TEST_F(IselCfgTest, MoveUnitMovesSinkToTheirUses)
{
    for (bool bUseInOwnBlock : {false, true}) {
        SCOPED_TRACE(bUseInOwnBlock);
        ARG sX = Temp(), sM = Temp(), sU = Temp();
        INST *psMove = Emit(apsBlocks[0], IMOV_MOVUNIT, sM, {sX});
        Emit(bUseInOwnBlock ? apsBlocks[0] : apsBlocks[1], IUADD32, sU, {sM, Imm(1)});
        Output(sU);
        Do([&] {
            // The dominators are computed before the pass, so that it sees the current graph.
            UpdateDominators(psState, &psFunc->sCfg);
            SinkMoveUnitMoves(psState);
        });
        EXPECT_EQ(psMove->psBlock, bUseInOwnBlock ? apsBlocks[0] : apsBlocks[1]);
    }
}

// Shifting right and then left by 4 clears the low four bits, which is an AND with 0xFFFFFFF0.
// Multiplying by 16 is the same left shift, and the sign copies that IASR brings in are pushed out
// again: 0x80000001 becomes 0xF8000000 and then 0x80000000. A left shift by 3 leaves the bits
// displaced, and 12 is not a power of two.
TEST_F(IselTest, ShiftPairsBecomeMasks)
{
    const struct {
        const char *pszName;
        uint32_t eShift, eNext, uNextImm;
        bool bFolds;
    } asCases[] = {
        {"(x >> 4) << 4", ISHR, ISHL, 4, true},
        {"(x >>> 4) * 16", IASR, IUMUL32, 16, true},
        {"(x >> 4) << 3", ISHR, ISHL, 3, false},
        {"(x >> 4) * 12", ISHR, IIMUL32, 12, false},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        ARG sX = Temp(), sT = Temp(), sOut = Temp();
        INST *psShift = Op(sCase.eShift, sT, {sX, Imm(4)});
        INST *psNext = Op(sCase.eNext, sOut, {sT, Imm(sCase.uNextImm)});
        std::vector<Inputs> aasIn;
        for (uint32_t u : {0u, 0x1234567Fu, 0x80000001u})
            aasIn.push_back({{sX, u}});
        bool bFolded = false;
        CompareAround(aasIn, sOut,
                      [&] { bFolded = FoldShiftPairToMask(psState, psShift, psNext); });
        EXPECT_EQ(bFolded, sCase.bFolds);
        if (sCase.bFolds) {
            // The first shift itself becomes the AND, so the constant is read from its source 1.
            EXPECT_EQ(psShift->eOpcode, IAND);
            EXPECT_EQ(psShift->asArg[1].uNumber, 0xFFFFFFF0u);
        }
    }
}

TEST_F(IselTest, ClampedConversionsAndTenBitPacksFollowTheirFormats)
{
    /* A U32 pack of min(max(x, 0), 255) is a one-channel U8888 pack of x. */
    ARG sX = Temp(), sLo = Temp(), sHi = Temp(), sPacked = Temp();
    // Both clamps are redundant once the pack is to unsigned bytes, so the pack has to end up
    // reading x directly.
    Op(IFMAX, sLo, {sX, F(0.0f)});
    Op(IFMIN, sHi, {sLo, F(255.0f)});
    INST *psPack = Op(IPCK, sPacked, {sHi});
    Do([&] {
        SetPCKToDestFormat(psState, psPack, 4);
        SetPCKToChanCount(psState, psPack, 1);
        SetPCKToScale(psState, psPack, false);
        CombineSingleChannelPacks(psState);
    });
    EXPECT_EQ(GetPCKToDestFormat(psState, psPack), 0u);
    EXPECT_TRUE(EqualArgs(&psPack->asArg[0], &sX));

    /* Four U1010102 channels: the fourth is 2 bits wide and stops the merge after three. */
    Clear();
    // The shifts are 0, 10, 20 and 30, which leaves two bits for the last channel.
    ARG asIn[4], sAcc{};
    INST *apsPacks[4];
    for (uint32_t u = 0; u < 4; u++) {
        asIn[u] = Temp();
        ARG sPack = Temp();
        apsPacks[u] = Op(IPCK, sPack, {asIn[u]});
        Do([&] {
            SetPCKToDestFormat(psState, apsPacks[u], 6);
            SetPCKToChanCount(psState, apsPacks[u], 1);
            SetPCKToScale(psState, apsPacks[u], false);
        });
        if (u == 0) {
            sAcc = sPack;
            continue;
        }
        ARG sShl = Temp(), sOr = Temp();
        Op(ISHL, sShl, {sPack, Imm(10 * u)});
        Op(IOR, sOr, {sAcc, sShl});
        sAcc = sOr;
    }
    Output(sAcc);
    Do([&] { CombineSingleChannelPacks(psState); });
    // The first pack grows to three channels in place. The fourth pack stays separate, and the
    // remaining OR joins it to the others.
    EXPECT_EQ(GetPCKToChanCount(psState, apsPacks[0]), 3u);
    EXPECT_EQ(Count(IOR), 1u);
}

// The walk starts at the last write and follows source 0, the value whose other bytes are kept,
// back to a constant base. Here the halves cover bytes 0-1 and 2-3, giving the byte mask 0xF, and
// the base is reported although none of its bytes survives.
TEST_F(IselTest, PartialWriteChainsFollowTheirMaskSources)
{
    /* Two half packs, the second keeping what the first wrote, over the base 0xABCD0000. */
    ARG sF0 = Temp(), sF1 = Temp(), sLow = Temp(), sBoth = Temp();
    INST *psLow = Op(IPCKF16F32, sLow, {Imm(0xABCD0000u), sF0});
    INST *psHigh = Op(IPCKF16F32, sBoth, {sLow, sF1});
    psLow->u.psPckMask->uDestElem = 0;
    psHigh->u.psPckMask->uDestElem = 1;
    PARTIAL_WRITE_CHAIN sChain = {};
    bool bFound = false;
    Do([&] { bFound = CollectPartialWriteChain(psState, psHigh, &sChain); });
    EXPECT_TRUE(bFound);
    EXPECT_EQ(sChain.uInstCount, 2u);
    EXPECT_EQ(sChain.apsInsts[0], psHigh);
    EXPECT_EQ(sChain.uWrittenBytes, 0xFu);
    EXPECT_TRUE(sChain.bBaseKnown);
    EXPECT_EQ(sChain.uBaseValue, 0xABCD0000u);

    const struct {
        uint32_t uShift;
        bool bFound;
        uint32_t uBytes;
    } asShifts[] = {{8, true, 0xE}, {24, true, 0x8}, {0, false, 0}, {4, false, 0}};
    // A left shift by whole bytes counts as a partial write: by 8 it fills bytes 1 to 3 (0xE), by
    // 24 byte 3 alone (0x8). A shift by 4 does not end on a byte boundary, and a shift by 0 is
    // refused as well.
    for (const auto &sCase : asShifts) {
        SCOPED_TRACE(sCase.uShift);
        ARG sX = Temp(), sT = Temp();
        INST *psShl = Op(ISHL, sT, {sX, Imm(sCase.uShift)});
        PARTIAL_WRITE_CHAIN sShlChain = {};
        Do([&] { bFound = CollectPartialWriteChain(psState, psShl, &sShlChain); });
        EXPECT_EQ(bFound, sCase.bFound);
        if (sCase.bFound) {
            EXPECT_EQ(sShlChain.uWrittenBytes, sCase.uBytes);
        }
    }
}

/* ---- Multiply reassociation ---- */

TEST_F(IselTest, MultiplyTreesAreRebuiltConstantsFirst)
{
    // The rows set when a multiply tree is rebuilt: three leaves stay and four are paired. Two
    // constants fold when their product fits, such as 3 x 5 = 15, but 65536 x 65536 is 2^32 and
    // does not fit in 32 bits, so that tree is rebuilt without a folded constant.
    const struct {
        const char *pszName;
        uint32_t eOpcode;
        std::vector<int> aiLeaves; /* >= 0: the input of that index; < 0: the constant -v */
        uint32_t uNegatedLeaves;   /* bit i: leaf i is negated */
        bool bRebuilt;
        int iFoldedConstant; /* the constant the root reads after the rebuild, or 0 */
    } asCases[] = {
        {"three leaves stay", IFMUL, {0, 1, 2}, 0, false, 0},
        {"four leaves pair up", IFMUL, {0, 1, 2, 3}, 0, true, 0},
        {"2.0 x 3.0 fold into 6.0", IFMUL, {-2, 0, -3, 1}, 0, true, 6},
        {"an odd number of negations", IFMUL, {0, 1, 2, 3}, 0xE, true, 0},
        {"65536 x 65536 does not fit", IIMUL32, {-65536, 0, -65536, 1}, 0, true, 0},
        {"integer constants that fit fold", IIMUL32, {-3, 0, -5, 1}, 0, true, 15},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Clear();
        bool bFloat = sCase.eOpcode == IFMUL;
        ARG asIn[4] = {Temp(), Temp(), Temp(), Temp()};
        std::vector<ARG> asLeaves;
        for (int iLeaf : sCase.aiLeaves)
            asLeaves.push_back(iLeaf >= 0 ? asIn[iLeaf]
                                          : (bFloat ? F((float)-iLeaf) : Imm((uint32_t)-iLeaf)));
        ARG sAcc = asLeaves[0];
        INST *psRoot = nullptr;
        // Builds ((l0 * l1) * l2) * l3, with psRoot as the last product. A leaf is negated through
        // source 1 of the multiply that takes it in, so bit 0 of uNegatedLeaves is not looked at.
        for (size_t uLeaf = 1; uLeaf < asLeaves.size(); uLeaf++) {
            ARG sNext = Temp();
            psRoot = Op(sCase.eOpcode, sNext, {sAcc, asLeaves[uLeaf]});
            if (bFloat && (sCase.uNegatedLeaves >> uLeaf & 1) != 0)
                Do([&] { SetSourceNegate(psState, psRoot, 1, true); });
            sAcc = sNext;
        }
        std::vector<Inputs> aasIn;
        // The factors have few significant bits, so the products are exact in any grouping and the
        // bits can be compared after the rebuild.
        for (float f : {1.5f, -2.0f, 0.25f})
            aasIn.push_back({{asIn[0], bFloat ? Bits(f) : 7u},
                             {asIn[1], bFloat ? Bits(-f) : 0xFFFFFFF0u},
                             {asIn[2], bFloat ? Bits(4.0f) : 3u},
                             {asIn[3], bFloat ? Bits(0.5f * f) : 11u}});
        // Taken before the pass, because the root's sources change. A rebuild replaces this inner
        // product but keeps the root instruction.
        INST *psOldInterior = DefOf(psRoot->asArg[0]);
        CompareAround(aasIn, sAcc, [&] { ReassociateMultiplies(psState, psBlock); });
        bool bInteriorLeft = false;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bInteriorLeft |= ps == psOldInterior;
        EXPECT_EQ(!bInteriorLeft, sCase.bRebuilt);
        if (sCase.iFoldedConstant != 0) {
            uint32_t uExpected =
                bFloat ? Bits((float)sCase.iFoldedConstant) : (uint32_t)sCase.iFoldedConstant;
            // The constant may end up in either source of the root.
            EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psRoot->asArg[0], uExpected) ||
                        IsImmediateSrcOfValue(psState, &psRoot->asArg[1], uExpected));
        }
        if (bFloat && sCase.bRebuilt) {
            // The signs of the leaves are gathered at the root: mask 0xE negates three leaves, an
            // odd number, so exactly one root source is negated. With an even number none is.
            EXPECT_EQ(GetSourceNegate(psState, psRoot, 0) + GetSourceNegate(psState, psRoot, 1),
                      (__builtin_popcount(sCase.uNegatedLeaves) & 1) != 0 ? 1 : 0);
        }
    }
}

// The constant and the shared registers are uniform, v0 and v1 are not. Two shared registers make
// three uniform leaves of five and the tree is rebuilt; one makes two of four and it stays,
// although four leaves are enough without this flag.
TEST_F(IselTest, WithConstantCalculationsUniformFactorsDecideTheRebuild)
{
    for (uint32_t uShared : {2u, 1u}) {
        SCOPED_TRACE(uShared);
        Clear();
        psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
        ARG sIn0 = Temp(), sIn1 = Temp(), sV0 = Temp(), sV1 = Temp();
        Op(IFMOV, sV0, {sIn0});
        Op(IFMOV, sV1, {sIn1});
        std::vector<ARG> asLeaves = {F(2.0f), sV0};
        for (uint32_t u = 0; u < uShared; u++)
            asLeaves.push_back(Reg(QLU_REGTYPE_SHARED, u));
        asLeaves.push_back(sV1);
        ARG sAcc = asLeaves[0];
        INST *psFirst = nullptr;
        for (size_t u = 1; u < asLeaves.size(); u++) {
            ARG sNext = Temp();
            INST *ps = Op(IFMUL, sNext, {sAcc, asLeaves[u]});
            // The first product multiplies 2.0 by v0, so it mixes a uniform factor with a varying
            // one and has to be gone after a rebuild that groups the uniform ones.
            psFirst = psFirst == nullptr ? ps : psFirst;
            sAcc = sNext;
        }
        std::vector<Inputs> aasIn;
        for (float f : {1.5f, -4.0f})
            aasIn.push_back({{sIn0, Bits(f)},
                             {sIn1, Bits(0.5f)},
                             {Reg(QLU_REGTYPE_SHARED, 0), Bits(3.0f)},
                             {Reg(QLU_REGTYPE_SHARED, 1), Bits(-0.25f)}});
        CompareAround(aasIn, sAcc, [&] { ReassociateMultiplies(psState, psBlock); });
        bool bFirstLeft = false;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bFirstLeft |= ps == psFirst;
        EXPECT_EQ(!bFirstLeft, uShared == 2) << "three uniform leaves of five are worth it";
    }
}

/* Leaves defined in the block pair in the order of their definitions, the first two first. The
 * block's order numbers pass the top of their range after its first instruction, so the first
 * definition has the largest number. */
TEST_F(IselTest, MultiplyLeavesPairInBlockOrderWhereTheBlocksNumbersWrap)
{
    Clear();
    // Set while the block is still empty, so that the instructions emitted below are numbered from
    // here.
    Do([&] { psBlock->sInstList.uBaseOrder = (UINT64_C(1) << 63) - (UINT64_C(1) << 61); });
    ARG asIn[4] = {Temp(), Temp(), Temp(), Temp()};
    ARG asLeaves[4] = {Temp(), Temp(), Temp(), Temp()};
    INST *apsDefs[4] = {};
    for (uint32_t u = 0; u < 4; u++)
        apsDefs[u] = Op(IFMOV, asLeaves[u], {asIn[u]});
    // Confirms the set-up: without the wrap the first definition would have the smaller number and
    // the test would prove nothing.
    ASSERT_GT(apsDefs[0]->sBlockListLink.uPosition, apsDefs[1]->sBlockListLink.uPosition);
    /* The tree reads the leaves last-defined first. */
    ARG sAcc = asLeaves[3];
    for (int i = 2; i >= 0; i--) {
        ARG sNext = Temp();
        Op(IFMUL, sNext, {sAcc, asLeaves[i]});
        sAcc = sNext;
    }
    std::vector<Inputs> aasIn = {{{asIn[0], Bits(1.5f)},
                                  {asIn[1], Bits(-2.0f)},
                                  {asIn[2], Bits(0.25f)},
                                  {asIn[3], Bits(3.0f)}}};
    CompareAround(aasIn, sAcc, [&] { ReassociateMultiplies(psState, psBlock); });
    const INST *psFirstProduct = nullptr;
    // Finds the first product that reads leaf 0; its other source must be leaf 1. Ordering by the
    // bare numbers would put leaf 0 last and pair leaf 1 with leaf 2.
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr && psFirstProduct == nullptr;
         ps = GetNextInst(ps))
        if (ps->eOpcode == IFMUL &&
            (EqualArgs(&ps->asArg[0], &asLeaves[0]) || EqualArgs(&ps->asArg[1], &asLeaves[0])))
            psFirstProduct = ps;
    ASSERT_NE(psFirstProduct, nullptr);
    EXPECT_TRUE(EqualArgs(&psFirstProduct->asArg[0], &asLeaves[1]) ||
                EqualArgs(&psFirstProduct->asArg[1], &asLeaves[1]));
}

// m2 is also read by the IFADD, so its value has to exist and it cannot be taken apart. The root's
// tree then has only the leaves m2 and d, and the three factors below m2 are too few for a
// rebuild.
TEST_F(IselTest, AnInteriorProductWithAnotherUserStopsTheTree)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    ARG sM1 = Temp(), sM2 = Temp(), sR = Temp(), sOther = Temp();
    Op(IFMUL, sM1, {sA, sB});
    INST *psShared = Op(IFMUL, sM2, {sM1, sC});
    INST *psRoot = Op(IFMUL, sR, {sM2, sD});
    Op(IFADD, sOther, {sM2, F(1.0f)});
    Output(sOther);
    Do([&] { ReassociateMultiplies(psState, psBlock); });
    EXPECT_TRUE(EqualArgs(&psRoot->asArg[0], &psShared->asDest[0]));
}

} // namespace
