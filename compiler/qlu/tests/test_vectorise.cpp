/*
 * The float-operation vectoriser on blocks of F16 selects: which pairs become one select of
 * whole registers, which are refused, and that every reader computes, bit for bit, what it did
 * before (the block run in the evaluator before and after, for both values of the predicate).
 */
#include <cstring>
#include <functional>
#include <map>

#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"

namespace {

/* One source of a select: a register (or immediate) with its format and half. */
struct SRC {
    ARG sArg;
    uint32_t eFmt;
    uint32_t uElement;
};

class VectoriseTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape(Blocks());
        psAt = psBlock;
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        sPred = MakeNewPredicateArg(psState);
        sOtherPred = MakeNewPredicateArg(psState);
    }

    virtual std::vector<std::vector<uint32_t>> Blocks() { return {{1}, {}}; }

    static SRC Half(const ARG &sArg, uint32_t uElement) { return {sArg, FLOAT_FMT_F16, uElement}; }
    static SRC F32(const ARG &sArg) { return {sArg, FLOAT_FMT_F32, 0}; }

    /* sDest's half uDest = predicate ? sTrue : sFalse. */
    INST *Select(const ARG &sDest, uint32_t uDest, const SRC &sFalse, const SRC &sTrue,
                 const ARG *psPred = nullptr)
    {
        INST *psSelect = nullptr;
        Do([&] {
            psSelect = CreateFOPMove(psState, nullptr, &sDest, uDest, &sTrue.sArg, sTrue.eFmt,
                                     sTrue.uElement);
            FOP_PARAMS *psParams = psSelect->u.psFOP;
            psParams->eOp = FOP_OP_MOVC_PRED;
            psParams->asSrcMod[2].uElement = sTrue.uElement;
            SetSrcFromArg(psState, psSelect, 0, &sFalse.sArg);
            psParams->asSrcMod[0].sMod.eFmt = sFalse.eFmt;
            psParams->asSrcMod[0].uElement = sFalse.uElement;
            SetSrcFromArg(psState, psSelect, FOP_PREDICATE_SOURCE_IDX,
                          psPred != nullptr ? psPred : &sPred);
            SetLiveBytesInDest(psState, psSelect, FOP_DST0_DEST_IDX,
                               uDest == F16_ELEMENT_HIGH ? 0xCu : 0x3u);
            AppendInst(psState, psAt, psSelect);
        });
        return psSelect;
    }

    /* psSelect keeps sKept's other half as its own: its whole result is live. */
    void Keep(INST *psSelect, const ARG &sKept)
    {
        Do([&] {
            SetSrcFromArg(psState, psSelect, FOP_MASKDEST_SOURCE_IDX, &sKept);
            SetLiveBytesInDest(psState, psSelect, FOP_DST0_DEST_IDX, 0xFu);
        });
    }

    /* sDest's low half = sFrom: a value computed into a register of its own. */
    INST *Define(const ARG &sDest, const SRC &sFrom)
    {
        INST *psDef = nullptr;
        Do([&] {
            psDef = CreateFOPMove(psState, nullptr, &sDest, F16_ELEMENT_LOW, &sFrom.sArg,
                                  sFrom.eFmt, sFrom.uElement);
            SetLiveBytesInDest(psState, psDef, FOP_DST0_DEST_IDX, 0x3u);
            AppendInst(psState, psAt, psDef);
        });
        return psDef;
    }

    /* A reader of half uElement of sArg, written to the low half of a new output register. */
    ARG Read(const ARG &sArg, uint32_t uElement)
    {
        ARG sOut = Temp();
        Do([&] {
            INST *psMove = CreateFOPMove(psState, nullptr, &sOut, F16_ELEMENT_LOW, &sArg,
                                         FLOAT_FMT_F16, uElement);
            SetLiveBytesInDest(psState, psMove, FOP_DST0_DEST_IDX, 0x3u);
            AppendInst(psState, psAt, psMove);
        });
        asOutputs.push_back(sOut);
        return sOut;
    }

    /* The low halves of the outputs for each value of the predicate. */
    std::vector<uint32_t> Run(const std::map<uint32_t, uint32_t> &sInputs)
    {
        std::vector<uint32_t> auResults;
        for (uint32_t uPred = 0; uPred < 2; uPred++) {
            InstEvaluator sEval(psState);
            for (const auto &sInput : sInputs)
                sEval.Set(QLU_REGTYPE_TEMP, sInput.first, sInput.second);
            sEval.Set(QLU_REGTYPE_PREDICATE, sPred.uNumber, uPred);
            sEval.Set(QLU_REGTYPE_PREDICATE, sOtherPred.uNumber, 1 - uPred);
            if (psSecondaryEntry != nullptr)
                sEval.RunBlock(psSecondaryEntry);
            sEval.RunBlock(psBlock);
            for (const ARG &sOut : asOutputs)
                auResults.push_back(sEval.Temp(sOut.uNumber) & 0xFFFFu);
        }
        return auResults;
    }

    uint32_t CountSelects()
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == IFOP && ps->u.psFOP->eOp == FOP_OP_MOVC_PRED ? 1 : 0;
        return uCount;
    }

    INST *OnlySelect()
    {
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            if (ps->eOpcode == IFOP && ps->u.psFOP->eOp == FOP_OP_MOVC_PRED)
                return ps;
        return nullptr;
    }

    void Vectorise()
    {
        Do([&] { VectoriseProgram(psState); });
    }

    void Clear()
    {
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        asOutputs.clear();
    }

    CODEBLOCK *psAt = nullptr; /* where Select and Read place their instructions */
    CODEBLOCK *psSecondaryEntry = nullptr; /* run before the block, when there is one */
    ARG sPred, sOtherPred;
    std::vector<ARG> asOutputs;
};

uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

/* X holds 2.0 low and 1.0 high, Y holds 0.5 low and -2.0 high. */
const uint32_t X_VALUE = 0x3C004000u, Y_VALUE = 0xC0003800u;

TEST_F(VectoriseTest, SelectPairsBecomeOneSelectOfWholeRegistersOrStayAsTheyWere)
{
    const struct {
        const char *pszName;
        /* Builds the selects (and their readers) from X and Y. */
        std::function<void(const ARG &, const ARG &)> pfnBuild;
        uint32_t uSelectsAfter;
        uint32_t uTrueImmediate; /* the packed select's source 2, when an immediate */
    } asCases[] = {
        {"the two halves of two registers",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
             Read(sA, 0);
             Read(sB, 0);
         },
         1, 0},
        {"a result already in the high half",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_HIGH, Half(sY, 1), Half(sX, 1));
             Select(sB, F16_ELEMENT_LOW, Half(sY, 0), Half(sX, 0));
             Read(sA, 1);
             Read(sB, 0);
         },
         1, 0},
        {"an F32 immediate 1.0 and an F16 immediate 2.0",
         [&](const ARG &sX, const ARG &) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), F32(Imm(F(1.0f))));
             Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(Imm(0x4000u), 0));
             Read(sA, 0);
             Read(sB, 0);
         },
         1, 0x40003C00u},
        {"immediates under a floor and a negate fold into the packed constant",
         [&](const ARG &sX, const ARG &) {
             ARG sA = Temp(), sB = Temp();
             INST *psA = Select(sA, F16_ELEMENT_LOW, Half(sX, 0), F32(Imm(F(2.5f))));
             INST *psB = Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(Imm(0x3C00u), 0));
             psA->u.psFOP->asSrcMod[2].sMod.sMod.bFlr = true;
             psB->u.psFOP->asSrcMod[2].sMod.sMod.bNegate = true;
             Read(sA, 0);
             Read(sB, 0);
         },
         1, 0xBC004000u},
        {"an F32 immediate 0.1 that no half holds",
         [&](const ARG &sX, const ARG &) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), F32(Imm(F(0.1f))));
             Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(Imm(0x4000u), 0));
             Read(sA, 0);
             Read(sB, 0);
         },
         2, 0},
        {"one half of one register in both (no splat)",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Select(sB, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 1));
             Read(sA, 0);
             Read(sB, 0);
         },
         2, 0},
        {"both in the high half, both free to move",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_HIGH, Half(sX, 0), Half(sY, 0));
             Select(sB, F16_ELEMENT_HIGH, Half(sX, 1), Half(sY, 1));
             Read(sA, 1);
             Read(sB, 1);
         },
         2, 0},
        {"a result read as a whole register",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
             Read(sA, 0);
             Read(sB, 0);
             Emit(psBlock, IMOV, Temp(), {sB});
         },
         2, 0},
        {"the second depends on the first through a third instruction",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             ARG sMid = Read(sA, 0);
             Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sMid, 0));
             Read(sB, 0);
         },
         2, 0},
        {"different predicates",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1), &sOtherPred);
             Read(sA, 0);
             Read(sB, 0);
         },
         2, 0},
        {"a source with a modifier",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             INST *psB = Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
             psB->u.psFOP->asSrcMod[2].sMod.sMod.bNegate = true;
             Read(sA, 0);
             Read(sB, 0);
         },
         2, 0},
        {"a select keeping the other's result as its other half",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Keep(Select(sB, F16_ELEMENT_HIGH, Half(sX, 1), Half(sY, 1)), sA);
             Read(sA, 0);
             Read(sB, 0);
             Read(sB, 1);
         },
         1, 0},
        {"a kept result in the high half, with immediates",
         [&](const ARG &sX, const ARG &) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_HIGH, Half(sX, 1), Half(Imm(0x4000u), 0));
             Keep(Select(sB, F16_ELEMENT_LOW, Half(sX, 0), F32(Imm(F(1.0f)))), sA);
             Read(sB, 0);
             Read(sB, 1);
             Read(sA, 1);
         },
         1, 0x40003C00u},
        {"a keeping select that also reads the kept result",
         [&](const ARG &sX, const ARG &) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sX, 1));
             Keep(Select(sB, F16_ELEMENT_HIGH, Half(sX, 1), Half(sA, 0)), sA);
             Read(sB, 0);
             Read(sB, 1);
         },
         2, 0},
        {"a reader of the half the kept result leaves unwritten",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Keep(Select(sB, F16_ELEMENT_HIGH, Half(sX, 1), Half(sY, 1)), sA);
             Read(sA, 1);
             Read(sB, 1);
         },
         2, 0},
        {"the keeping select depends on the kept result through a third instruction",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             ARG sMid = Read(sA, 0);
             Keep(Select(sB, F16_ELEMENT_HIGH, Half(sX, 1), Half(sMid, 0)), sA);
             Read(sB, 0);
             Read(sB, 1);
         },
         2, 0},
        {"a keeping select under another predicate",
         [&](const ARG &sX, const ARG &sY) {
             ARG sA = Temp(), sB = Temp();
             Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
             Keep(Select(sB, F16_ELEMENT_HIGH, Half(sX, 1), Half(sY, 1), &sOtherPred), sA);
             Read(sB, 0);
             Read(sB, 1);
         },
         2, 0},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        const ARG sX = Temp(), sY = Temp();
        sCase.pfnBuild(sX, sY);
        const std::map<uint32_t, uint32_t> sInputs = {{sX.uNumber, X_VALUE}, {sY.uNumber, Y_VALUE}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        Vectorise();
        EXPECT_EQ(CountSelects(), sCase.uSelectsAfter);
        EXPECT_EQ(Run(sInputs), auBefore);
        if (sCase.uSelectsAfter == 1) {
            /* The packed select reads and writes whole registers. */
            const INST *psSelect = OnlySelect();
            ASSERT_NE(psSelect, nullptr);
            EXPECT_EQ(psSelect->u.psFOP->eDestFormat, FLOAT_FMT_F32);
            EXPECT_EQ(psSelect->u.psFOP->asSrcMod[0].sMod.eFmt, FLOAT_FMT_F32);
            EXPECT_EQ(psSelect->u.psFOP->asSrcMod[2].sMod.eFmt, FLOAT_FMT_F32);
            if (sCase.uTrueImmediate != 0) {
                EXPECT_EQ(psSelect->asArg[2].uType, QLU_REGTYPE_IMMEDIATE);
                EXPECT_EQ(psSelect->asArg[2].uNumber, sCase.uTrueImmediate);
            }
        }
        Clear();
    }
}

TEST_F(VectoriseTest, ReadersOfAPairJoinItsVector)
{
    /* After the pair (first, B) and a nearer partner of the first, two selects read one result of
     * the pair and one half of X each: a second pair, or a select and one keeping its result as
     * its other half, which become one select like a mask chain. */
    for (bool bMaskChain : {false, true}) {
        SCOPED_TRACE(bMaskChain ? "a mask chain" : "a second pair");
        const ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp(),
                  sNear = Temp();
        INST *psFirst = Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
        /* A nearer partner whose result feeds no other select: a vector of one pair. */
        INST *psNear = Select(sNear, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
        Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
        INST *psThird = Select(sC, F16_ELEMENT_LOW, Half(sA, 0), Half(sX, 0));
        INST *psFourth =
            Select(sD, bMaskChain ? F16_ELEMENT_HIGH : F16_ELEMENT_LOW, Half(sB, 0), Half(sX, 1));
        Read(sNear, 0);
        if (bMaskChain) {
            Keep(psFourth, sC);
            Read(sD, 0);
            Read(sD, 1);
        } else {
            Read(sC, 0);
            Read(sD, 0);
        }
        const std::map<uint32_t, uint32_t> sInputs = {{sX.uNumber, X_VALUE}, {sY.uNumber, Y_VALUE}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        Vectorise();
        /* The vector of two pairs beats the nearer partner's vector of one. */
        EXPECT_EQ(CountSelects(), 3u);
        EXPECT_EQ(psNear->u.psFOP->eDestFormat, FLOAT_FMT_F16);
        EXPECT_EQ(Run(sInputs), auBefore);
        /* The second pair reads the first pair's packed result as a whole register; a mask
         * chain stands where its keeping select stood, writing the whole register. */
        const INST *psPacked = bMaskChain ? psFourth : psThird;
        EXPECT_EQ(psPacked->u.psFOP->eDestFormat, FLOAT_FMT_F32);
        EXPECT_EQ(psPacked->asArg[FOP_MASKDEST_SOURCE_IDX].uType, QLU_REGTYPE_UNUSEDSOURCE);
        EXPECT_TRUE(EqualArgs(&psPacked->asArg[0], &psFirst->asDest[0]));
        EXPECT_TRUE(EqualArgs(&psPacked->asArg[2], &sX));
        Clear();
    }
}

TEST_F(VectoriseTest, TwoValuesComputedInLowHalvesArePackedByTheLaterDefinition)
{
    /* The selects read A and B, each computed into the low half of its own register (A from Y,
     * B from Y or from A). */
    const struct {
        const char *pszName;
        bool bBFirst, bBFromA, bBReadWhole, bBKeepsA;
        uint32_t uSelectsAfter;
    } asCases[] = {
        {"A defined first", false, false, false, false, 1},
        {"B defined first", true, false, false, false, 1},
        {"B computed from A", false, true, false, false, 1},
        {"B also read as a whole register", false, false, true, false, 2},
        {"B written high, keeping A as its low half", false, false, false, true, 1},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        const ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sS = Temp(), sT = Temp();
        INST *psDefA = nullptr, *psDefB = nullptr;
        if (c.bBFirst)
            psDefB = Define(sB, Half(sY, 1));
        psDefA = Define(sA, Half(sY, 0));
        if (!c.bBFirst)
            psDefB = Define(sB, c.bBFromA ? Half(sA, 0) : Half(sY, 1));
        if (c.bBKeepsA) {
            psDefB->u.psFOP->uDestElement = F16_ELEMENT_HIGH;
            Keep(psDefB, sA);
        }
        Select(sS, F16_ELEMENT_LOW, Half(sX, 0), Half(sA, 0));
        Select(sT, F16_ELEMENT_LOW, Half(sX, 1), Half(sB, c.bBKeepsA ? 1 : 0));
        Read(sS, 0);
        Read(sT, 0);
        if (c.bBReadWhole)
            Emit(psBlock, IMOV, Temp(), {sB});
        const std::map<uint32_t, uint32_t> sInputs = {{sX.uNumber, X_VALUE}, {sY.uNumber, Y_VALUE}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        Vectorise();
        EXPECT_EQ(CountSelects(), c.uSelectsAfter);
        EXPECT_EQ(Run(sInputs), auBefore);
        if (c.uSelectsAfter == 1) {
            /* A stays in the low half and B moves to the high half; the later of the two keeps
             * the earlier's value as its other half, and the select reads it whole. */
            INST *psLater = c.bBFirst ? psDefA : psDefB;
            const ARG &sEarlier = c.bBFirst ? sB : sA;
            EXPECT_EQ(psDefA->u.psFOP->uDestElement, F16_ELEMENT_LOW);
            EXPECT_EQ(psDefB->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
            EXPECT_TRUE(EqualArgs(&psLater->asArg[FOP_MASKDEST_SOURCE_IDX], &sEarlier));
            const INST *psSelect = OnlySelect();
            ASSERT_NE(psSelect, nullptr);
            EXPECT_TRUE(EqualArgs(&psSelect->asArg[2], &psLater->asDest[0]));
            /* The block is laid out again with the earlier definition before the later one. */
            bool bEarlierSeen = false;
            for (INST *ps = GetFirstInst(psBlock); ps != psLater; ps = GetNextInst(ps))
                bEarlierSeen |= ps == (c.bBFirst ? psDefB : psDefA);
            EXPECT_TRUE(bEarlierSeen);
        }
        Clear();
    }
}

/* Block 0 falls through to block 1. */
class VectoriseTwoBlockTest : public VectoriseTest {
protected:
    std::vector<std::vector<uint32_t>> Blocks() override { return {{1}, {2}, {}}; }
};

TEST_F(VectoriseTwoBlockTest, TwoF16IterationsReadBySelectsBecomeOneIterationOfBothSets)
{
    /* The iterations are in block 0, the selects and readers in block 0 or in block 1. */
    const struct {
        const char *pszName;
        bool bBReadWhole;      /* B's result also read as a whole register */
        bool bOtherMode;       /* the two iterate in different modes */
        bool bBDefinedLast;    /* B's iteration comes after A's */
        bool bSelectsInBlock1; /* the iterations then lie in an earlier block */
        bool bReaderBetween;   /* block 0 reads the earlier result between the two */
        uint32_t uSelectsAfter;
    } asCases[] = {
        {"A iterated first", false, false, true, false, false, 1},
        {"B iterated first", false, false, false, false, false, 1},
        {"B also read whole", true, false, true, false, false, 2},
        {"iterations of two modes", false, true, true, false, false, 2},
        {"iterations of an earlier block", false, false, true, true, false, 1},
        {"B iterated first in an earlier block", false, false, false, true, false, 1},
        {"a reader between the iterations of an earlier block", false, false, true, true, true, 2},
        {"a reader between the iterations of the selects' block", false, false, true, false, true,
         1},
    };
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        const ARG sX = Temp(), sA = Temp(), sB = Temp(), sS = Temp(), sT = Temp();
        INST *psItrA = nullptr, *psItrB = nullptr;
        psAt = psBlock;
        if (!c.bBDefinedLast)
            psItrB = Iteration(sB, true);
        psItrA = Iteration(sA, true);
        if (c.bReaderBetween)
            Read(c.bBDefinedLast ? sA : sB, 0);
        if (c.bBDefinedLast)
            psItrB = Iteration(sB, true);
        if (c.bOtherMode)
            psItrB->u.psIteration->uMode = psItrA->u.psIteration->uMode + 1;
        psAt = c.bSelectsInBlock1 ? apsBlocks[1] : psBlock;
        Select(sS, F16_ELEMENT_LOW, Half(sX, 0), Half(sA, 0));
        Select(sT, F16_ELEMENT_LOW, Half(sX, 1), Half(sB, 0));
        Read(sS, 0);
        Read(sT, 0);
        Read(sA, 0);
        INST *psReadA = GetLastInst(psAt);
        Read(sB, 0);
        INST *psReadB = GetLastInst(psAt);
        if (c.bBReadWhole)
            Emit(psAt, IMOV, Temp(), {sB});
        const ARG sACoeff = psItrA->asArg[FITERATION_COEFF_ARG_START];
        const ARG sBCoeff = psItrB->asArg[FITERATION_COEFF_ARG_START];
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            VectoriseProgram(psState);
        });
        uint32_t uSelects = 0, uIterations = 0;
        const INST *psSelect = nullptr;
        for (CODEBLOCK *psIn : {apsBlocks[0], apsBlocks[1]})
            for (INST *ps = GetFirstInst(psIn); ps != nullptr; ps = GetNextInst(ps)) {
                if (ps->eOpcode == IFOP && ps->u.psFOP->eOp == FOP_OP_MOVC_PRED) {
                    uSelects++;
                    psSelect = ps;
                }
                uIterations += ps->eOpcode == IFITERATION ? 1 : 0;
            }
        EXPECT_EQ(uSelects, c.uSelectsAfter);
        EXPECT_EQ(uIterations, c.uSelectsAfter == 1 ? 1u : 2u);
        if (c.uSelectsAfter == 1) {
            /* The earlier iteration iterates A's set then B's, into the later one's register,
             * which the select and every reader of A or B read in the half that holds it. */
            INST *psItr = c.bBDefinedLast ? psItrA : psItrB;
            const ARG &sPacked = c.bBDefinedLast ? sB : sA;
            EXPECT_EQ(psItr->psBlock, psBlock);
            EXPECT_EQ(psItr->u.psIteration->uRepeat, 2u);
            EXPECT_TRUE(EqualArgs(&psItr->asArg[FITERATION_COEFF_ARG_START], &sACoeff));
            EXPECT_TRUE(EqualArgs(&psItr->asArg[FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE],
                                  &sBCoeff));
            EXPECT_TRUE(EqualArgs(&psItr->asDest[0], &sPacked));
            EXPECT_TRUE(EqualArgs(&psSelect->asArg[2], &sPacked));
            EXPECT_TRUE(EqualArgs(&psReadA->asArg[2], &sPacked));
            EXPECT_EQ(psReadA->u.psFOP->asSrcMod[2].uElement, F16_ELEMENT_LOW);
            EXPECT_TRUE(EqualArgs(&psReadB->asArg[2], &sPacked));
            EXPECT_EQ(psReadB->u.psFOP->asSrcMod[2].uElement, F16_ELEMENT_HIGH);
            /* Nothing reads the joined result before it is written. */
            for (INST *ps = GetFirstInst(psBlock); ps != psItr; ps = GetNextInst(ps))
                for (uint32_t uArg = 0; uArg < GetArgumentCount(ps); uArg++)
                    EXPECT_FALSE(EqualArgs(&ps->asArg[uArg], &sPacked));
        }
        Do([&] {
            for (CODEBLOCK *psIn : {apsBlocks[0], apsBlocks[1]})
                while (GetFirstInst(psIn) != nullptr)
                    RemoveAndFreeInst(psState, GetFirstInst(psIn));
        });
        asOutputs.clear();
    }
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

TEST_F(VectoriseTest, ValuesAlreadyPackedByTheVectorArePackedOnlyTheSameWayAgain)
{
    /* A first pair packs A (low) and B (high) through their definitions; the pair its results
     * feed reads S's and T's packed result and, in its source 2, two more computed values. */
    const struct {
        const char *pszName;
        char cLow, cHigh; /* the values the second pair's source 2 reads */
        uint32_t uSelectsAfter;
    } asCases[] = {
        {"the same two values in the same halves", 'A', 'B', 2},
        {"one of them with a third value", 'A', 'C', 2},
        {"the high one asked for the low half", 'B', 'C', 3},
        {"the two the other way round", 'B', 'A', 3},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        const ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sC = Temp();
        const ARG sS = Temp(), sT = Temp(), sU = Temp(), sV = Temp();
        Define(sA, Half(sY, 0));
        Define(sB, Half(sY, 1));
        Define(sC, Half(sX, 0));
        const std::map<char, ARG> sValues = {{'A', sA}, {'B', sB}, {'C', sC}};
        Select(sS, F16_ELEMENT_LOW, Half(sX, 0), Half(sA, 0));
        Select(sT, F16_ELEMENT_LOW, Half(sX, 1), Half(sB, 0));
        Select(sU, F16_ELEMENT_LOW, Half(sS, 0), Half(sValues.at(c.cLow), 0));
        Select(sV, F16_ELEMENT_LOW, Half(sT, 0), Half(sValues.at(c.cHigh), 0));
        Read(sU, 0);
        Read(sV, 0);
        const std::map<uint32_t, uint32_t> sInputs = {{sX.uNumber, X_VALUE}, {sY.uNumber, Y_VALUE}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        Vectorise();
        EXPECT_EQ(CountSelects(), c.uSelectsAfter);
        EXPECT_EQ(Run(sInputs), auBefore);
        Clear();
    }
}

TEST_F(VectoriseTest, PartnersAreSoughtWithinFiftyInstructionsAndTheNearerWinsATie)
{
    const struct {
        const char *pszName;
        uint32_t uFiller; /* instructions between the first select and its partner */
        bool bSecondPartner;
        uint32_t uSelectsAfter;
    } asCases[] = {
        {"partner 49 instructions on", 48, false, 1},
        {"partner 50 instructions on", 49, false, 2},
        {"two partners of equal worth", 0, true, 2},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        const ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sC = Temp();
        Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
        for (uint32_t uFill = 0; uFill < sCase.uFiller; uFill++)
            Emit(psBlock, IMOV, Temp(), {Imm(uFill)});
        Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
        INST *psFar = nullptr;
        if (sCase.bSecondPartner)
            psFar = Select(sC, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
        Read(sA, 0);
        Read(sB, 0);
        if (psFar != nullptr)
            Read(sC, 0);
        const std::map<uint32_t, uint32_t> sInputs = {{sX.uNumber, X_VALUE}, {sY.uNumber, Y_VALUE}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        Vectorise();
        EXPECT_EQ(CountSelects(), sCase.uSelectsAfter);
        EXPECT_EQ(Run(sInputs), auBefore);
        if (psFar != nullptr) {
            /* The nearer partner was taken (and freed); the farther one is still an F16
             * select. */
            EXPECT_EQ(psFar->u.psFOP->eDestFormat, FLOAT_FMT_F16);
        }
        Clear();
    }
}

TEST_F(VectoriseTest, LaterReadersOfTheKeptHalfReadTheWriteThatKeepsIt)
{
    enum Reader { LOW_HALF, HIGH_HALF, WHOLE_REGISTER, INTEGER_LOW_HALF };
    const struct {
        const char *pszName;
        Reader eReader;
        bool bPredicatedWithOtherOldValue;
        bool bFolded;
    } asCases[] = {
        {"a reader of the kept half", LOW_HALF, false, true},
        {"a reader of the written half", HIGH_HALF, false, false},
        {"a reader of the whole register", WHOLE_REGISTER, false, false},
        {"a predicated write whose old value is another register", LOW_HALF, true, false},
        {"an integer reader of the kept half's bytes", INTEGER_LOW_HALF, false, true},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        const ARG sX = Temp(), sY = Temp(), sR = Temp(), sD = Temp(), sOther = Temp();
        INST *psLow = nullptr, *psKeep = nullptr;
        Do([&] {
            psLow = CreateFOPMove(psState, nullptr, &sR, F16_ELEMENT_LOW, &sX, FLOAT_FMT_F16, 0);
            SetLiveBytesInDest(psState, psLow, FOP_DST0_DEST_IDX, 0x3u);
            AppendInst(psState, psBlock, psLow);
            /* D = R's low half and Y's low half above it. */
            psKeep = CreateFOPMove(psState, nullptr, &sD, F16_ELEMENT_HIGH, &sY, FLOAT_FMT_F16, 0);
            SetSrcFromArg(psState, psKeep, FOP_MASKDEST_SOURCE_IDX, &sR);
            if (sCase.bPredicatedWithOtherOldValue) {
                SetInstPredicate(psState, psKeep, &sPred, false);
                SetOldDest(psState, psKeep, FOP_DST0_DEST_IDX, &sOther);
            }
            AppendInst(psState, psBlock, psKeep);
        });
        Read(sD, 1);
        INST *psReader = nullptr;
        if (sCase.eReader == WHOLE_REGISTER) {
            psReader = Emit(psBlock, IMOV, Temp(), {sR});
        } else if (sCase.eReader == INTEGER_LOW_HALF) {
            asOutputs.push_back(Temp());
            psReader = Emit(psBlock, IUNPCKU32U16, asOutputs.back(), {sR});
        } else {
            Read(sR, sCase.eReader == HIGH_HALF ? 1 : 0);
            psReader = GetLastInst(psBlock);
        }
        const uint32_t uReadSrc =
            sCase.eReader == WHOLE_REGISTER || sCase.eReader == INTEGER_LOW_HALF ? 0 : 2;
        const std::map<uint32_t, uint32_t> sInputs = {
            {sX.uNumber, X_VALUE}, {sY.uNumber, Y_VALUE}, {sOther.uNumber, 0x12345678u}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            VectoriseProgram(psState);
        });
        EXPECT_EQ(Run(sInputs), auBefore);
        EXPECT_TRUE(EqualArgs(&psReader->asArg[uReadSrc], sCase.bFolded ? &sD : &sR));
        Clear();
    }
}

/* A secondary program whose entry block is run before the main one, loading two constants. */
class VectoriseSharedTest : public VectoriseTest {
protected:
    void SetUp() override
    {
        VectoriseTest::SetUp();
        Do([&] {
            psState->sConstCalcProg.uInRegisterConstantLimit = 16;
            psState->sConstCalcProg.uSharedRegisterLimit = 16;
            FUNC *psSecondary = AllocFunction(psState, "secondary");
            psSecondary->eProgram = PROGRAM_SECONDARY;
            psState->psSecAttrProg = psSecondary;
            psSecondaryEntry = AllocateBlock(psState, &psSecondary->sCfg);
            psSecondary->sCfg.psEntry = psSecondaryEntry;
            SetBlockUncond(psState, psSecondaryEntry, psSecondary->sCfg.psExit);
            for (uint32_t uConst = 0; uConst < 2; uConst++) {
                uint32_t uTemp = QLU_UNDEF;
                GetOrAddBufferConstant(psState, 4 + uConst, INREGISTER_CONST_FORMAT_BUFFER_WORD, 0,
                                       QLU_UNDEF, QLU_UNDEF, 0, &uTemp);
                asConsts.push_back(Reg(QLU_REGTYPE_TEMP, uTemp));
            }
        });
    }
    std::vector<ARG> asConsts;
};

/* Selects of two constants the secondary program loads, at half precision: the secondary program
 * packs the two into the halves of a new shared register, which the packed select reads; a
 * second pair of the same constants reads the same register. Without the secondary program's
 * constant calculations, or without room for one more shared register, the pair stays. */
TEST_F(VectoriseSharedTest, ConstantsOfTheSecondaryProgramPackIntoASharedRegister)
{
    const struct {
        const char *pszName;
        bool bExtract;
        uint32_t uSharedLimit;
        uint32_t uPairs;
        uint32_t uSelectsAfter;
        uint32_t uMovesAfter; /* in the secondary program */
    } asCases[] = {
        {"one pair", true, 16, 1, 1, 2},
        {"two pairs of the same constants", true, 16, 2, 2, 2},
        {"no constant calculations", false, 16, 1, 2, 0},
        {"no shared register left", true, 0, 1, 2, 0},
    };
    const std::map<uint32_t, uint32_t> sInputs = {{asConsts[0].uNumber, F(1.5f)},
                                                  {asConsts[1].uNumber, F(-2.0f)}};
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        if (sCase.bExtract)
            psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
        else
            psState->uCompilerFlags &= ~UF_EXTRACTCONSTANTCALCS;
        psState->sConstCalcProg.uSharedRegisterLimit = sCase.uSharedLimit;
        const ARG sX = Temp();
        std::map<uint32_t, uint32_t> sWithX = sInputs;
        sWithX[sX.uNumber] = X_VALUE;
        for (uint32_t uPair = 0; uPair < sCase.uPairs; uPair++) {
            ARG sA = Temp(), sB = Temp();
            INST *psA = Select(sA, F16_ELEMENT_LOW, Half(sX, 0), F32(asConsts[0]));
            INST *psB = Select(sB, F16_ELEMENT_LOW, Half(sX, 1), F32(asConsts[1]));
            for (INST *psSelect : {psA, psB})
                SetBit(psSelect->auFlag, INST_LOWP, true);
            Read(sA, 0);
            Read(sB, 0);
        }
        const std::vector<uint32_t> auBefore = Run(sWithX);
        Vectorise();
        EXPECT_EQ(CountSelects(), sCase.uSelectsAfter);
        EXPECT_EQ(psSecondaryEntry->uInstCount, sCase.uMovesAfter);
        EXPECT_EQ(Run(sWithX), auBefore);
        Clear();
        Do([&] {
            while (GetFirstInst(psSecondaryEntry) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psSecondaryEntry));
        });
    }
}

/* Blocks 1 and 2 join in block 3, which block 4 follows. */
class VectorisePhiTest : public VectoriseTest {
protected:
    std::vector<std::vector<uint32_t>> Blocks() override
    {
        return {{1, 2}, {3}, {3}, {4}, {5}, {}};
    }

    /* The outputs both ways into the join, through block 1 and through block 2, each for both
     * values of the select predicate. */
    std::vector<uint32_t> RunBothWays(const ARG &sX, const ARG &sY)
    {
        std::vector<uint32_t> auResults;
        for (uint32_t uWay = 0; uWay < 2; uWay++) {
            Do([&] { ChangeImmediateSrcValue(psState, apsBranchPred[0], 0, 1 - uWay); });
            for (uint32_t uPred = 0; uPred < 2; uPred++) {
                InstEvaluator sEval(psState);
                sEval.Set(QLU_REGTYPE_TEMP, sX.uNumber, X_VALUE);
                sEval.Set(QLU_REGTYPE_TEMP, sY.uNumber, Y_VALUE);
                sEval.Set(QLU_REGTYPE_PREDICATE, sPred.uNumber, uPred);
                sEval.Run(psFunc);
                for (const ARG &sOut : asOutputs)
                    auResults.push_back(sEval.Temp(sOut.uNumber) & 0xFFFFu);
            }
        }
        return auResults;
    }
};

/* Two PHIs of the join, each giving the low half of its result: from block 1 a value computed
 * there (or a third value), from block 2 a constant. The selects reading the two become one, and
 * the two PHIs one PHI of both halves whose arguments pack both values. */
TEST_F(VectorisePhiTest, SelectsOfTwoPhisPairThePhisToo)
{
    const struct {
        const char *pszName;
        bool bSameValueInBlock1; /* both PHIs take one register's low half from block 1 */
        bool bSecondPhiReadWhole;
        bool bSelectsInBlock4; /* in the block after the join */
        uint32_t uSelectsAfter, uPhisAfter;
    } asCases[] = {
        {"values computed in block 1 and constants", false, false, false, 1, 1},
        {"selects in the block after the join", false, false, true, 1, 1},
        {"one register from block 1", true, false, false, 2, 2},
        {"the second PHI also read whole", false, true, false, 2, 2},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.pszName);
        const ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sP = Temp(), sQ = Temp(),
                  sS = Temp(), sT = Temp();
        psAt = apsBlocks[1];
        Define(sA, Half(sY, 0));
        Define(sB, Half(sY, 1));
        INST *psP =
            Emit(apsBlocks[3], IPHI, sP, JoinArgs(apsBlocks[3], apsBlocks[1], sA, Imm(0x3C00u)));
        INST *psQ = Emit(
            apsBlocks[3], IPHI, sQ,
            JoinArgs(apsBlocks[3], apsBlocks[1], c.bSameValueInBlock1 ? sA : sB, Imm(0x4000u)));
        Do([&] {
            for (INST *psPhi : {psP, psQ})
                SetLiveBytesInDest(psState, psPhi, 0, 0x3u);
        });
        psAt = apsBlocks[c.bSelectsInBlock4 ? 4 : 3];
        Select(sS, F16_ELEMENT_LOW, Half(sX, 0), Half(sP, 0));
        Select(sT, F16_ELEMENT_LOW, Half(sX, 1), Half(sQ, 0));
        Read(sS, 0);
        Read(sT, 0);
        Read(sP, 0);
        Read(sQ, 0);
        if (c.bSecondPhiReadWhole)
            Emit(psAt, IMOV, Temp(), {sQ});
        const std::vector<uint32_t> auBefore = RunBothWays(sX, sY);
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            VectoriseProgram(psState);
        });
        EXPECT_EQ(RunBothWays(sX, sY), auBefore);
        uint32_t uSelects = 0, uPhis = 0;
        for (CODEBLOCK *psIn : {apsBlocks[3], apsBlocks[4]})
            for (INST *ps = GetFirstInst(psIn); ps != nullptr; ps = GetNextInst(ps)) {
                uSelects += ps->eOpcode == IFOP && ps->u.psFOP->eOp == FOP_OP_MOVC_PRED ? 1 : 0;
                uPhis += ps->eOpcode == IPHI ? 1 : 0;
            }
        EXPECT_EQ(uSelects, c.uSelectsAfter);
        EXPECT_EQ(uPhis, c.uPhisAfter);
        if (c.uPhisAfter == 1) {
            /* P gives both halves: block 2's constants in one, block 1's two values in one
             * register. */
            EXPECT_EQ(GetLiveBytesInDest(psState, psP, 0), 0xFu);
            const uint32_t uConstArg = psP->asArg[0].uType == QLU_REGTYPE_IMMEDIATE ? 0 : 1;
            EXPECT_EQ(psP->asArg[uConstArg].uNumber, 0x40003C00u);
        }
        Do([&] {
            for (CODEBLOCK *psIn : {apsBlocks[1], apsBlocks[3], apsBlocks[4]})
                while (GetFirstInst(psIn) != nullptr)
                    RemoveAndFreeInst(psState, GetFirstInst(psIn));
        });
        asOutputs.clear();
    }
}

TEST_F(VectorisePhiTest, GeneratedJoinsOfPhisAndSelectsComputeWhatTheyDid)
{
    /* Joins of PHIs of values computed in block 1 (some shared) and F16 constants, read by
     * selects of the join or of the block after it over the PHIs, X's and Y's halves, constants
     * and earlier results, written to either half; every PHI and every result is read. */
    uint32_t uPhisBefore = 0, uPhisAfter = 0;
    auto CountPhis = [&]() {
        uint32_t uPhis = 0;
        for (INST *ps = GetFirstInst(apsBlocks[3]); ps != nullptr; ps = GetNextInst(ps))
            uPhis += ps->eOpcode == IPHI ? 1 : 0;
        return uPhis;
    };
    const uint32_t auConstants[] = {0x3C00u, 0xC000u, 0x3800u, 0x4400u};
    for (uint32_t uSeed = 1; uSeed <= 40; uSeed++) {
        SCOPED_TRACE("seed " + std::to_string(uSeed));
        uint32_t uState = uSeed * 2654435761u;
        auto Next = [&](uint32_t uRange) {
            uState = uState * 1664525u + 1013904223u;
            return (uState >> 8) % uRange;
        };
        const ARG sX = Temp(), sY = Temp();
        psAt = apsBlocks[1];
        std::vector<ARG> asComputed;
        for (uint32_t uValue = 0; uValue < 4; uValue++) {
            asComputed.push_back(Temp());
            Define(asComputed.back(), Half(Next(2) == 0 ? sX : sY, Next(2)));
        }
        std::vector<ARG> asPhis;
        for (uint32_t uPhi = 0; uPhi < 6; uPhi++) {
            asPhis.push_back(Temp());
            const ARG sFrom1 = Next(4) == 0 ? Imm(auConstants[Next(4)]) : asComputed[Next(4)];
            INST *psPhi =
                Emit(apsBlocks[3], IPHI, asPhis.back(),
                     JoinArgs(apsBlocks[3], apsBlocks[1], sFrom1, Imm(auConstants[Next(4)])));
            Do([&] { SetLiveBytesInDest(psState, psPhi, 0, 0x3u); });
        }
        psAt = apsBlocks[Next(3) == 0 ? 4 : 3];
        std::vector<std::pair<ARG, uint32_t>> asResults; /* register and the half it holds */
        auto Source = [&]() -> SRC {
            switch (Next(6)) {
            case 0:
                return Half(Imm(0x3C004000u), Next(2));
            case 1:
                return Half(Next(2) == 0 ? sX : sY, Next(2));
            case 2:
                if (!asResults.empty()) {
                    const auto &sResult = asResults[Next((uint32_t)asResults.size())];
                    return Half(sResult.first, sResult.second);
                }
                /* fall through */
            default:
                return Half(asPhis[Next(6)], 0);
            }
        };
        for (uint32_t uSelect = 0; uSelect < 12; uSelect++) {
            const ARG sDest = Temp();
            const uint32_t uHalf = Next(4) == 0 ? F16_ELEMENT_HIGH : F16_ELEMENT_LOW;
            const SRC sFalse = Source(), sTrue = Source();
            Select(sDest, uHalf, sFalse, sTrue);
            asResults.push_back({sDest, uHalf});
        }
        for (const auto &sResult : asResults)
            Read(sResult.first, sResult.second);
        for (const ARG &sPhi : asPhis)
            Read(sPhi, 0);
        const std::vector<uint32_t> auBefore = RunBothWays(sX, sY);
        uPhisBefore += CountPhis();
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            VectoriseProgram(psState);
        });
        uPhisAfter += CountPhis();
        EXPECT_EQ(RunBothWays(sX, sY), auBefore);
        Do([&] {
            for (CODEBLOCK *psIn : {apsBlocks[1], apsBlocks[3], apsBlocks[4]})
                while (GetFirstInst(psIn) != nullptr)
                    RemoveAndFreeInst(psState, GetFirstInst(psIn));
        });
        asOutputs.clear();
    }
    /* The joins hold PHIs to pair. */
    EXPECT_LT(uPhisAfter, uPhisBefore);
}

TEST_F(VectorisePhiTest, PhisOfAPairsResultsMergeIntoOnePhiOfBothHalves)
{
    const ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sP = Temp(), sQ = Temp();
    Select(sA, F16_ELEMENT_LOW, Half(sX, 0), Half(sY, 0));
    Select(sB, F16_ELEMENT_LOW, Half(sX, 1), Half(sY, 1));
    INST *psP =
        Emit(apsBlocks[3], IPHI, sP, JoinArgs(apsBlocks[3], apsBlocks[1], sA, Imm(0x3C00u)));
    INST *psQ =
        Emit(apsBlocks[3], IPHI, sQ, JoinArgs(apsBlocks[3], apsBlocks[1], sB, Imm(0x4000u)));
    Do([&] {
        for (INST *psPhi : {psP, psQ})
            SetLiveBytesInDest(psState, psPhi, 0, 0x3u);
    });
    psAt = apsBlocks[3];
    Read(sP, 0);
    Read(sQ, 0);
    /* Through block 1 the PHIs take the selects' results, through block 2 the constants. */
    const std::vector<uint32_t> auBefore = RunBothWays(sX, sY);
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        VectoriseProgram(psState);
    });
    EXPECT_EQ(RunBothWays(sX, sY), auBefore);
    std::vector<INST *> apsPhis;
    for (INST *ps = GetFirstInst(apsBlocks[3]); ps != nullptr; ps = GetNextInst(ps))
        if (ps->eOpcode == IPHI)
            apsPhis.push_back(ps);
    ASSERT_EQ(apsPhis.size(), 1u);
    /* The PHI left reads the packed result, or both constants in one. */
    const INST *psLeft = apsPhis[0];
    const uint32_t uConstArg = psLeft->asArg[0].uType == QLU_REGTYPE_IMMEDIATE ? 0 : 1;
    EXPECT_EQ(psLeft->asArg[uConstArg].uNumber, 0x40003C00u);
    EXPECT_EQ(GetLiveBytesInDest(psState, psLeft, 0), 0xFu);
}

TEST_F(VectoriseTest, GeneratedBlocksOfSelectsComputeWhatTheyDid)
{
    /* Blocks of selects over four input registers, F16 and F32 immediates, earlier results and
     * values computed into the low halves of registers of their own (some read by more than one
     * select), written to either half, under one of two predicates, some keeping an earlier
     * result as their other half; every result is read in its half, and in the half it keeps. */
    uint32_t uSelectsBefore = 0, uSelectsAfter = 0;
    for (uint32_t uSeed = 1; uSeed <= 40; uSeed++) {
        SCOPED_TRACE("seed " + std::to_string(uSeed));
        uint32_t uState = uSeed * 2654435761u;
        auto Next = [&](uint32_t uRange) {
            uState = uState * 1664525u + 1013904223u;
            return (uState >> 8) % uRange;
        };
        std::vector<ARG> asInputs = {Temp(), Temp(), Temp(), Temp()};
        std::vector<std::pair<ARG, uint32_t>> asResults; /* register and the half it holds */
        std::vector<std::pair<ARG, uint32_t>> asKeeping; /* a result and the half it keeps */
        std::vector<ARG> asComputed;
        auto Source = [&]() -> SRC {
            switch (Next(5)) {
            case 3: {
                if (!asComputed.empty() && Next(3) == 0)
                    return Half(asComputed[Next((uint32_t)asComputed.size())], 0);
                const ARG sValue = Temp(), sFrom = asInputs[Next(4)];
                const uint32_t uFromHalf = Next(2);
                Do([&] {
                    INST *psValue = CreateFOPMove(psState, nullptr, &sValue, F16_ELEMENT_LOW,
                                                  &sFrom, FLOAT_FMT_F16, uFromHalf);
                    SetLiveBytesInDest(psState, psValue, FOP_DST0_DEST_IDX, 0x3u);
                    AppendInst(psState, psAt, psValue);
                });
                asComputed.push_back(sValue);
                return Half(sValue, 0);
            }
            case 0:
                return F32(Imm(Next(2) == 0 ? F(1.0f) : F(-0.5f)));
            case 1:
                return Half(Imm(0x3C004000u), Next(2));
            case 2:
                if (!asResults.empty()) {
                    const auto &sResult = asResults[Next((uint32_t)asResults.size())];
                    return Half(sResult.first, sResult.second);
                }
                /* fall through */
            default:
                return Half(asInputs[Next(4)], Next(2));
            }
        };
        for (uint32_t uSelect = 0; uSelect < 24; uSelect++) {
            const ARG sDest = Temp();
            const uint32_t uHalf = Next(3) == 0 ? F16_ELEMENT_HIGH : F16_ELEMENT_LOW;
            const SRC sFalse = Source(), sTrue = Source();
            INST *psSelect =
                Select(sDest, uHalf, sFalse, sTrue, Next(4) == 0 ? &sOtherPred : nullptr);
            /* Some constants are read negated or through a floor. */
            for (uint32_t uSrc : {0u, 2u})
                if (psSelect->asArg[uSrc].uType == QLU_REGTYPE_IMMEDIATE && Next(3) == 0) {
                    SOURCE_MODIFIER &sMod = psSelect->u.psFOP->asSrcMod[uSrc].sMod.sMod;
                    (Next(2) == 0 ? sMod.bNegate : sMod.bFlr) = true;
                }
            /* Some keep an earlier result of the other half as their own other half. */
            std::vector<size_t> auOther;
            for (size_t uResult = 0; uResult < asResults.size(); uResult++)
                if (asResults[uResult].second == 1 - uHalf)
                    auOther.push_back(uResult);
            if (!auOther.empty() && Next(4) == 0) {
                Keep(psSelect, asResults[auOther[Next((uint32_t)auOther.size())]].first);
                asKeeping.push_back({sDest, 1 - uHalf});
            }
            asResults.push_back({sDest, uHalf});
        }
        for (const auto &sResult : asResults)
            Read(sResult.first, sResult.second);
        for (const auto &sKeeping : asKeeping)
            Read(sKeeping.first, sKeeping.second);
        const std::map<uint32_t, uint32_t> sInputs = {{asInputs[0].uNumber, X_VALUE},
                                                      {asInputs[1].uNumber, Y_VALUE},
                                                      {asInputs[2].uNumber, 0x3800B800u},
                                                      {asInputs[3].uNumber, 0x00017BFFu}};
        const std::vector<uint32_t> auBefore = Run(sInputs);
        uSelectsBefore += CountSelects();
        Vectorise();
        uSelectsAfter += CountSelects();
        EXPECT_EQ(Run(sInputs), auBefore);
        Clear();
    }
    /* The blocks hold pairs to find. */
    EXPECT_LT(uSelectsAfter, uSelectsBefore);
}

} // namespace
