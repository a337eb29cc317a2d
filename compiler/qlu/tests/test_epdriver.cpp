/*
 * The execution-predication driver over converted road programs: each
 * program runs once per instance before the driver and on all instances
 * together after it (tests/execpred_eval.h), and every instance's outputs
 * must agree.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cfg/reducible.h"
#include "execpred/execpred.h"
#include "execpred_eval.h"
#include "road_programs.h"
#include "ssa_program_fixture.h"
#include "test_state.h"

namespace {

constexpr uint32_t kInstances = 6;

TEST(ExecPredDriverRoadTest, RoadProgramsComputeWhatTheyDidBefore)
{
    uint32_t uRun = 0;
    ForEachConvertedRoadProgram(
        [&](StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs) {
            /* as the early passes leave every function */
            ASSERT_EQ(f.Run([&] {
                for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr;
                     psFunc = psFunc->psNextFunc) {
                    MakeCFGReducible(psState, psFunc);
                    AddLoopPreHeaders(psState, psFunc);
                }
            }),
                      UF_OK)
                << f.alloc.printed;
            /* one function beside the update program: the runner follows no calls */
            if (psState->psFnListHead->psNextFunc != nullptr &&
                psState->psFnListHead->psNextFunc->psNextFunc != nullptr)
                return;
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
                return; /* an instruction the evaluator does not run */
            }
            ASSERT_EQ(f.Run([&] { ApplyExecutionPredication(psState); }), UF_OK)
                << f.alloc.printed << "\nbefore:\n"
                << sBefore;
            std::string sAfter = Dump(psState);
            ExecPredEvaluator sAfterEval(psState, kInstances);
            for (uint32_t u = 0; u < kInstances; u++)
                SeedRoadInstance(psState, sAfterEval.Instance(u), u);
            try {
                sAfterEval.Run(psState->psMainFirstFragment);
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what() << "\nbefore:\n" << sBefore << "\nafter:\n" << sAfter;
                return;
            }
            for (uint32_t u = 0; u < kInstances; u++) {
                EXPECT_EQ(RoadOutputs(sAfterEval.Instance(u), psOutputs), aauBefore[u])
                    << "instance " << u << "\nbefore:\n"
                    << sBefore << "\nafter:\n"
                    << sAfter;
                EXPECT_EQ(sAfterEval.Counter(u), 0u);
            }
            uRun++;
        });
    EXPECT_GE(uRun, 7u);
}

} // namespace
