/*
 * The execution-predication driver over converted road programs: each
 * program runs once per instance before the driver and on all instances
 * together after it (tests/execpred_eval.h), and every instance's outputs
 * must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "cfg/cfgpasses.h"
#include "cfg/loopanalysis.h"
#include "cfg/reducible.h"
#include "execpred/execpred.h"
#include "execpred_eval.h"
#include "road_programs.h"
#include "ssa_program_fixture.h"
#include "test_state.h"

namespace {

constexpr uint32_t kInstances = 6;
/* shared registers the jump tables may take */
constexpr uint32_t kTableRoom = 64;

/* The early passes' shape, then the driver; every instance must compute what it did before.
 * False when the program is not run: it calls a function, or the evaluator cannot run it. */
bool DriverKeepsOutputs(StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs,
                        bool *pbHeaderSwitch = nullptr)
{
    /* as the early passes leave every function */
    EXPECT_EQ(f.Run([&] {
        for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc) {
            MakeCFGReducible(psState, psFunc);
            AddLoopPreHeaders(psState, psFunc);
        }
        /* the jump-table choice and, at shared-register numbering, its reservation */
        FinishSwitchBlocks(psState);
        psState->sConstCalcProg.uInRegisterConstantLimit =
            psState->sConstCalcProg.uConstSharedRegCount + kTableRoom;
        ForEachBlockInProgram(psState, NULL, ReserveSwitchJumpTable, false, NULL);
    }),
              UF_OK)
        << f.alloc.printed;
    /* one function beside the update program: the runner follows no calls */
    if (psState->psFnListHead->psNextFunc != nullptr &&
        psState->psFnListHead->psNextFunc->psNextFunc != nullptr)
        return false;
    if (pbHeaderSwitch != nullptr) {
        *pbHeaderSwitch = false;
        EXPECT_EQ(f.Run([&] {
            CFG *psCfg = &psState->psMainFirstFragment->sCfg;
            ComputeLoopInfo(psState, psCfg);
            for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
                CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
                if (psBlock->eType == CBTYPE_SWITCH && IsLoopHeader(psState, psBlock))
                    *pbHeaderSwitch = true;
            }
        }),
                  UF_OK);
    }
    std::string sBefore = Dump(psState);
    std::vector<std::vector<uint32_t>> aauBefore(kInstances);
    try {
        for (uint32_t u = 0; u < kInstances; u++) {
            InstEvaluator sEval(psState);
            SeedRoadInstance(psState, sEval, u);
            sEval.Run(psState->psMainFirstFragment);
            aauBefore[u] = RoadOutputs(sEval, psOutputs);
        }
    } catch (const std::exception &) {
        return false; /* an instruction the evaluator does not run */
    }
    EXPECT_EQ(f.Run([&] { ApplyExecutionPredication(psState); }), UF_OK)
        << f.alloc.printed << "\nbefore:\n"
        << sBefore;
    std::string sAfter = Dump(psState);
    ExecPredEvaluator sAfterEval(psState, kInstances);
    for (uint32_t u = 0; u < kInstances; u++)
        SeedRoadInstance(psState, sAfterEval.Instance(u), u);
    /* after the instances: the tables sit in temporaries too */
    sAfterEval.SeedJumpTables(psState->psMainFirstFragment);
    try {
        sAfterEval.Run(psState->psMainFirstFragment);
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what() << "\nbefore:\n" << sBefore << "\nafter:\n" << sAfter;
        return true;
    }
    for (uint32_t u = 0; u < kInstances; u++) {
        EXPECT_EQ(RoadOutputs(sAfterEval.Instance(u), psOutputs), aauBefore[u])
            << "instance " << u << "\nbefore:\n"
            << sBefore << "\nafter:\n"
            << sAfter;
        EXPECT_EQ(sAfterEval.Counter(u), 0u);
    }
    return true;
}

TEST(ExecPredDriverRoadTest, RoadProgramsComputeWhatTheyDidBefore)
{
    uint32_t uRun = 0;
    ForEachConvertedRoadProgram(
        [&](StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs) {
            uRun += DriverKeepsOutputs(f, psState, psOutputs) ? 1 : 0;
        });
    EXPECT_GE(uRun, 7u);
}

/* A break out of five ifs that differ between instances leaves more levels than one counter move
 * covers: the innermost if around it is saved and restored, and the instances that break still
 * leave the loop, while the others go on. */
TEST(ExecPredDriverRoadTest, BreakDeeperThanOneCounterMove)
{
    const ROAD_PROGRAM *psRoad = nullptr;
    for (const ROAD_PROGRAM &sRoad : g_asRoadPrograms)
        if (std::string(sRoad.pszName) == "VertexDeepBreak")
            psRoad = &sRoad;
    ASSERT_NE(psRoad, nullptr);
    bool bRun = false;
    uint32_t uPairs = 0, uLargestJump = 0;
    EXPECT_TRUE(ConvertRoadProgram(*psRoad, [&](StateFixture &f, COMPILER_STATE *psState,
                                                FIXED_REG *psOutputs) {
        bRun = DriverKeepsOutputs(f, psState, psOutputs);
        const CFG *psCfg = &psState->psMainFirstFragment->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
            for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uIdx]); psInst != nullptr;
                 psInst = GetNextInst(psInst)) {
                uPairs += psInst->eOpcode == IRESETEMC ? 1 : 0;
                if (psInst->eOpcode == ICNDSM)
                    uLargestJump = std::max(uLargestJump, psInst->asArg[CND_SRC_ADJUST].uNumber);
            }
    }));
    EXPECT_TRUE(bRun);
    EXPECT_EQ(uPairs, 1u);
    EXPECT_LE(uLargestJump, KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE);
}

/* The switch moves out of the loop's header before the loop is framed; its cases break out of
 * the switch and continue the loop. */
TEST(ExecPredDriverRoadTest, LoopWhoseHeaderIsASwitch)
{
    const ROAD_PROGRAM *psRoad = nullptr;
    for (const ROAD_PROGRAM &sRoad : g_asRoadPrograms)
        if (std::string(sRoad.pszName) == "VertexSwitchLoopHeader")
            psRoad = &sRoad;
    ASSERT_NE(psRoad, nullptr);
    bool bRun = false, bHeaderSwitch = false;
    EXPECT_TRUE(ConvertRoadProgram(
        *psRoad, [&](StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs) {
            bRun = DriverKeepsOutputs(f, psState, psOutputs, &bHeaderSwitch);
        }));
    EXPECT_TRUE(bHeaderSwitch);
    EXPECT_TRUE(bRun);
}

} // namespace
