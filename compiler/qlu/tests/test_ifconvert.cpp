/*
 * If-conversion and selects. Converted Uniflex programs in SSA form run on
 * random inputs before and after if-conversion (with the select pass of the
 * first round); their outputs must agree, and the branches the flatten
 * limit allows must be gone. The select pass runs on single blocks of
 * predicated moves, each shape checked for the select it makes and for the
 * values it computes.
 */
#include <gtest/gtest.h>

#include <string>

#include "cfg/cfgpasses.h"
#include "cfg/ifconvert.h"
#include "cfg_fixture.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "road_programs.h"
#include "ssa_program_fixture.h"
#include "test_state.h"

namespace {

using namespace road;

/* Two instructions under one condition, no else. */
void IfThenTwoInsts(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MUL, TD(2, "y"), {TS(2, "y"), ImmF(3.0f)});
    p.Add(UFOP_ADD, TD(2, "z"), {TS(2, "z"), ImmF(1.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* if (x < 0 && y < 0) written as two nested conditions. */
void NestedAnd(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_GE), ImmF(0.5f)});
    p.Add(UFOP_MOV, TD(2, "z"), {ImmF(1.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* The inner condition on the else path: or-ed with the outer one. */
void NestedOnElsePath(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.0f)});
    p.Add(UFOP_MOV, TD(2, "w"), {ImmF(4.0f)});
    p.Add(UFOP_ELSE);
    p.Add(UFOP_IFC, TD(0, ""), {TS(2, "y"), CompOp(COMPOP_LT), ImmF(0.25f)});
    p.Add(UFOP_MOV, TD(2, "z"), {ImmF(1.0f)});
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_ENDIF);
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

/* A condition inside a loop body: flattened, the loop stays. */
void IfInLoop(UfProgram &p)
{
    p.Add(UFOP_MOV, TD(2), {Src(UFREG_TYPE_VSINPUT, 0)});
    CountedLoop(p, 3, [&] {
        p.Add(UFOP_IFC, TD(0, ""), {TS(2, "x"), CompOp(COMPOP_LT), ImmF(0.5f)});
        p.Add(UFOP_ADD, TD(2, "x"), {TS(2, "x"), ImmF(0.75f)});
        p.Add(UFOP_ELSE);
        p.Add(UFOP_MUL, TD(2, "y"), {TS(2, "y"), ImmF(-1.0f)});
        p.Add(UFOP_ENDIF);
    });
    p.Add(UFOP_MOV, Out(0), {TS(2)});
    p.Add(UFOP_RET);
}

struct IFCONV_CASE {
    const char *pszName;
    void (*pfnBody)(UfProgram &p);
    uint32_t uLimit;
    uint32_t uCondsBefore; /* conditional blocks before the first round */
    uint32_t uCondsLeft;   /* ... after it */
    uint32_t uCondsAtEnd;  /* ... after a second round */
};

const IFCONV_CASE g_asIfConvCases[] = {
    {"IfThenTwoInsts", IfThenTwoInsts, 8, 1, 0, 0},
    /* two instructions in the arm are over a limit of 1 */
    {"IfThenOverLimit", IfThenTwoInsts, 1, 1, 1, 1},
    {"IfThenLimitZero", IfThenTwoInsts, 0, 1, 1, 1},
    /* the inner if flattens; the outer one's arm then holds instructions
     * under another predicate, and its other arm is too long to go alone */
    {"NestedIfElse", road::VertexNestedIfElse, 8, 2, 1, 1},
    /* merged into one condition, then flattened */
    {"NestedAnd", NestedAnd, 8, 2, 0, 0},
    /* the inner if flattens under its own predicate; the select pass takes
     * that predicate away, and the second round flattens the outer one */
    {"NestedOnElsePath", NestedOnElsePath, 8, 2, 1, 0},
    {"IfInLoop", IfInLoop, 8, 2, 1, 1},
};

void PrintTo(const IFCONV_CASE &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

uint32_t CountConditionals(COMPILER_STATE *psState)
{
    uint32_t uCount = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            uCount += psFunc->sCfg.apsAllBlocks[uBlock]->eType == CBTYPE_COND;
    return uCount;
}

/* Every seed's outputs are what they were before. */
void ExpectSameOutputs(COMPILER_STATE *psState, const FIXED_REG *psOutputs,
                       const std::vector<std::vector<uint32_t>> &aauBefore,
                       const std::string &sBefore, const std::string &sAfter)
{
    for (uint32_t uSeed = 0; uSeed < aauBefore.size(); uSeed++) {
        std::vector<uint32_t> auAfter;
        RunMain(psState, uSeed, psOutputs, &auAfter);
        EXPECT_EQ(auAfter, aauBefore[uSeed]) << "seed " << uSeed << "\nbefore:\n"
                                             << sBefore << "\nafter:\n"
                                             << sAfter;
    }
}

class IfConvertTest : public ::testing::TestWithParam<IFCONV_CASE> {};

TEST_P(IfConvertTest, FlattenedProgramComputesTheSameOutputs)
{
    const IFCONV_CASE &sCase = GetParam();
    ROAD_PROGRAM sRoad = {sCase.pszName, QLU_SHADERTYPE_VERTEX, sCase.pfnBody, nullptr, 0};
    UfProgram sProgram;
    StateFixture f;
    UNIFLEX_RENDER_TARGET_SETUP sSetup;
    UNIFLEX_MRT_RESOURCE asResources[UNIFLEX_MAX_OUT_SURFACES];
    BuildRoadProgram(sRoad, &sProgram, &f.params, &sSetup, asResources);
    COMPILER_STATE *psState = f.state.get();
    FIXED_REG *psOutputs = nullptr;
    ASSERT_EQ(f.Run([&] {
        psOutputs = ConvertProgram(psState, &f.params, sProgram.First());
        ConvertProgramToSSA(psState);
        psState->uMaxALUInstsToFlatten = sCase.uLimit;
    }),
              UF_OK)
        << f.alloc.printed;
    std::string sBefore = Dump(psState);
    ASSERT_NE(psOutputs, nullptr) << sBefore;
    ASSERT_EQ(CountConditionals(psState), sCase.uCondsBefore) << sBefore;
    std::vector<std::vector<uint32_t>> aauBefore(6);
    for (uint32_t uSeed = 0; uSeed < aauBefore.size(); uSeed++)
        RunMain(psState, uSeed, psOutputs, &aauBefore[uSeed]);

    /* The first round makes selects; the second only flattens. */
    for (uint32_t uRound = 0; uRound < 2; uRound++) {
        SCOPED_TRACE("round " + std::to_string(uRound));
        bool bChanged = false;
        ASSERT_EQ(f.Run([&] { bChanged = ConvertIfsToSelects(psState); }), UF_OK)
            << f.alloc.printed << "\nbefore:\n"
            << sBefore;
        std::string sAfter = Dump(psState);
        uint32_t uExpected = uRound == 0 ? sCase.uCondsLeft : sCase.uCondsAtEnd;
        uint32_t uBefore = uRound == 0 ? sCase.uCondsBefore : sCase.uCondsLeft;
        EXPECT_EQ(CountConditionals(psState), uExpected) << sAfter;
        /* a change is reported exactly when a branch went */
        EXPECT_EQ(bChanged, uExpected < uBefore) << sAfter;
        ExpectSameOutputs(psState, psOutputs, aauBefore, sBefore, sAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, IfConvertTest, ::testing::ValuesIn(g_asIfConvCases),
                         [](const ::testing::TestParamInfo<IFCONV_CASE> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

/* Every road program the evaluator runs: two rounds leave what it computes
 * and never add a branch. */
TEST(IfConvertRoadTest, RoadProgramsComputeTheSameOutputs)
{
    uint32_t uRun = 0;
    ForEachConvertedRoadProgram(
        [&](StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs) {
            ASSERT_EQ(f.Run([&] {
                ConvertProgramToSSA(psState);
                psState->uMaxALUInstsToFlatten = 8;
            }),
                      UF_OK)
                << f.alloc.printed;
            std::string sBefore = Dump(psState);
            std::vector<std::vector<uint32_t>> aauBefore(4);
            try {
                for (uint32_t uSeed = 0; uSeed < aauBefore.size(); uSeed++)
                    RunMain(psState, uSeed, psOutputs, &aauBefore[uSeed]);
            } catch (const std::exception &) {
                return; /* an instruction the evaluator does not run */
            }
            uint32_t uCondsBefore = CountConditionals(psState);
            for (uint32_t uRound = 0; uRound < 2; uRound++)
                ASSERT_EQ(f.Run([&] { ConvertIfsToSelects(psState); }), UF_OK)
                    << f.alloc.printed << "\nbefore:\n"
                    << sBefore;
            std::string sAfter = Dump(psState);
            EXPECT_LE(CountConditionals(psState), uCondsBefore) << sAfter;
            ExpectSameOutputs(psState, psOutputs, aauBefore, sBefore, sAfter);
            uRun++;
        });
    EXPECT_GE(uRun, 8u);
}

/* Select shapes on one block: what the pass makes, and that the consumer
 * of the moved value reads the same values. */
enum PRED_DEF { kPredIsInput, kPredIsComparison, kPredIsChain, kPredIsOrChain };
enum MOVES { kPair, kPairSamePredicate, kSingle, kUnpredicated, kNoOldDest, kOneOrZero };

struct SELECT_CASE {
    const char *pszName;
    MOVES eMoves;
    PRED_DEF ePred;
    uint32_t eExpected; /* the opcode that computes the result; IMOV: unchanged */
};

const SELECT_CASE g_asSelectCases[] = {
    {"PairOnInputPredicate", kPair, kPredIsInput, IMOVC_PRED},
    {"SingleOnInputPredicate", kSingle, kPredIsInput, IMOVC_PRED},
    {"SingleOnComparison", kSingle, kPredIsComparison, IMOVC_I32},
    {"PairOnComparison", kPair, kPredIsComparison, IMOVC_I32},
    {"SingleOnAndChain", kSingle, kPredIsChain, IMOVC_I32},
    {"SingleOnOrChain", kSingle, kPredIsOrChain, IMOVC_I32},
    /* 1.0 or 0 on one comparison is the compare mask itself */
    {"OneOrZeroIsTheMask", kOneOrZero, kPredIsComparison, IFCOMPBOOL},
    {"UnpredicatedMoveLeftAlone", kUnpredicated, kPredIsInput, IMOV},
    {"NoOldDestLeftAlone", kNoOldDest, kPredIsInput, IMOV},
    /* the first move keeps its own old value where neither writes: no pair */
    {"SamePredicateWithOldValue", kPairSamePredicate, kPredIsInput, IMOVC_PRED},
};

void PrintTo(const SELECT_CASE &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

class SelectTest : public CfgTest, public ::testing::WithParamInterface<SELECT_CASE> {
protected:
    uint32_t kA = 0, kB = 0, kOld = 0, kX = 0, kY = 0, kIn = 0, kIn2 = 0, kOut = 0;
    uint32_t kP = 0, kQ = 0, kInputPred = 0;

    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    ARG Temp(uint32_t uNum) { return MakeArg(psState, QLU_REGTYPE_TEMP, uNum); }

    INST *Emit(CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *ps = NewInst(eOpcode);
        SetDestFromArg(psState, ps, 0, &sDest);
        for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
            SetSrcFromArg(psState, ps, uSrc, &asSrcs[uSrc]);
        AppendInst(psState, psBlock, ps);
        return ps;
    }

    void Build(CODEBLOCK *psBlock)
    {
        const SELECT_CASE &sCase = GetParam();
        for (uint32_t *pu : {&kA, &kB, &kOld, &kX, &kY, &kIn, &kIn2, &kOut})
            *pu = MakeNewTempArg(psState).uNumber;
        for (uint32_t *pu : {&kP, &kQ, &kInputPred})
            *pu = MakeNewPredicateArg(psState).uNumber;
        ARG sZero, sHalf, sOne;
        MakeConstArg(psState, 0, &sZero);
        MakeConstArg(psState, InstEvaluator::U(0.5f), &sHalf);
        MakeConstArg(psState, InstEvaluator::U(1.0f), &sOne);
        uint32_t uPred = kInputPred;
        if (sCase.ePred != kPredIsInput) {
            INST *psComp = Emit(psBlock, IFCOMP, Pred(kP), {Temp(kIn), sHalf});
            SetInstTestType(psState, psComp, 4 /* less */);
            uPred = kP;
            if (sCase.ePred == kPredIsChain || sCase.ePred == kPredIsOrChain) {
                INST *psSecond = Emit(psBlock, IFCOMP, Pred(kQ), {Temp(kIn2), sZero});
                SetInstTestType(psState, psSecond, 1 /* greater */);
                ARG sP = Pred(kP);
                SetInstPredicate(psState, psSecond, &sP, sCase.ePred == kPredIsOrChain);
                SetOldDest(psState, psSecond, 0, &sP);
                uPred = kQ;
            }
        }
        ARG sPred = Pred(uPred);
        ARG sOld = Temp(kOld);
        switch (sCase.eMoves) {
        case kPair:
        case kPairSamePredicate: {
            INST *psFirst = Emit(psBlock, IMOV, Temp(kX), {Temp(kA)});
            if (sCase.eMoves == kPairSamePredicate) {
                SetInstPredicate(psState, psFirst, &sPred, false);
                SetOldDest(psState, psFirst, 0, &sOld);
            }
            INST *psSecond = Emit(psBlock, IMOV, Temp(kY), {Temp(kB)});
            SetInstPredicate(psState, psSecond, &sPred, sCase.eMoves == kPair);
            ARG sX = Temp(kX);
            SetOldDest(psState, psSecond, 0, &sX);
            break;
        }
        case kSingle:
        case kNoOldDest:
        case kOneOrZero: {
            ARG sSrc = sCase.eMoves == kOneOrZero ? sOne : Temp(kB);
            if (sCase.eMoves == kOneOrZero)
                sOld = sZero;
            INST *psMove = Emit(psBlock, IMOV, Temp(kY), {sSrc});
            SetInstPredicate(psState, psMove, &sPred, false);
            if (sCase.eMoves != kNoOldDest)
                SetOldDest(psState, psMove, 0, &sOld);
            break;
        }
        case kUnpredicated:
            Emit(psBlock, IMOV, Temp(kY), {Temp(kB)});
            break;
        }
        Emit(psBlock, IFADD, Temp(kOut), {Temp(kY), sZero});
        /* the result is an output, so that the dead-code clean-up keeps it */
        FIXED_REG *psOut =
            AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_OUTPUT, 0, 1);
        psOut->uVRegType = QLU_REGTYPE_TEMP;
        psOut->auVRegNum[0] = kOut;
        UseDefAddFixedRegUse(psState, psOut, 0);
    }

    uint32_t Run(CODEBLOCK *psBlock, uint32_t uSeed)
    {
        InstEvaluator sEval(psState);
        std::mt19937 sRandom(uSeed);
        std::uniform_real_distribution<float> sValue(-1.0f, 1.0f);
        for (uint32_t uTemp : {kA, kB, kOld, kIn, kIn2, kY})
            sEval.SetTemp(uTemp, InstEvaluator::U(sValue(sRandom)));
        sEval.Set(QLU_REGTYPE_PREDICATE, kInputPred, sRandom() & 1);
        sEval.RunBlock(psBlock);
        return sEval.Temp(kOut);
    }

    INST *ResultDefinition(CODEBLOCK *psBlock)
    {
        INST *psConsumer = GetLastInst(psBlock);
        uint32_t uDest = 0;
        return GetArgDefInst(psState, &psConsumer->asArg[0], &uDest);
    }

    std::string Printed(CODEBLOCK *psBlock)
    {
        std::string s;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            s += std::to_string(ps->eOpcode) +
                 (ps->sPredSrc.uType != QLU_REGTYPE_DUMMY ? "(p) " : " ");
        return s;
    }
};

TEST_P(SelectTest, SelectComputesWhatTheMovesDid)
{
    const SELECT_CASE &sCase = GetParam();
    std::vector<CODEBLOCK *> apsBlocks;
    CfgTest::Build({"one", {{1}, {}}}, &apsBlocks);
    CODEBLOCK *psBlock = apsBlocks[0];
    ASSERT_EQ(f.Run([&] { Build(psBlock); }), UF_OK) << f.alloc.printed;
    std::vector<uint32_t> auBefore;
    for (uint32_t uSeed = 0; uSeed < 16; uSeed++)
        auBefore.push_back(Run(psBlock, uSeed));
    std::string sBefore = Printed(psBlock);

    ASSERT_EQ(f.Run([&] { ConvertPredicatedMovesToSelects(psState); }), UF_OK) << f.alloc.printed;
    std::string sAfter = Printed(psBlock);
    INST *psResult = ResultDefinition(psBlock);
    ASSERT_NE(psResult, nullptr) << sAfter;
    EXPECT_EQ(psResult->eOpcode, sCase.eExpected) << sBefore << "-> " << sAfter;
    for (uint32_t uSeed = 0; uSeed < auBefore.size(); uSeed++)
        EXPECT_EQ(Run(psBlock, uSeed), auBefore[uSeed]) << "seed " << uSeed << ": " << sAfter;
    if (sCase.eExpected == IMOVC_I32 || sCase.eExpected == IFCOMPBOOL) {
        /* the predicate computation is gone */
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            EXPECT_NE(ps->eOpcode, (uint32_t)IFCOMP) << sAfter;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SelectTest, ::testing::ValuesIn(g_asSelectCases),
                         [](const ::testing::TestParamInfo<SELECT_CASE> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

} // namespace
