/*
 * The preparation for register allocation over converted road programs put in
 * SSA form: each program runs once per instance before it and on all
 * instances together after it (its last step is execution predication), and
 * every instance's outputs must agree, with no PHI left.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cfg/reducible.h"
#include "execpred_eval.h"
#include "frontend/icvt.h"
#include "opt/optpasses.h"
#include "regalloc/regalloc.h"
#include "road_programs.h"
#include "ssa_program_fixture.h"
#include "test_state.h"

namespace {

constexpr uint32_t kInstances = 4;

TEST(RegPrepRoadTest, RoadProgramsComputeWhatTheyDidBeforeOutOfSSAForm)
{
    uint32_t uRun = 0, uWithPhis = 0;
    ForEachConvertedRoadProgram(
        [&](StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs) {
            ASSERT_EQ(f.Run([&] {
                ConvertProgramToSSA(psState);
                for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr;
                     psFunc = psFunc->psNextFunc)
                    MakeCFGReducible(psState, psFunc);
            }),
                      UF_OK)
                << f.alloc.printed;
            if (psState->psFnListHead->psNextFunc != nullptr &&
                psState->psFnListHead->psNextFunc->psNextFunc != nullptr)
                return; /* the runner follows no calls */
            std::string sBefore = Dump(psState);
            const bool bPhis = ProgramHasOpcode(psState, IPHI);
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
            ASSERT_EQ(f.Run([&] {
                /* The pipeline numbers a pixel program's coefficient bindings before the
                   preparation, whose coalescing places every binding of the program. */
                if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
                    SetupRegisterGroups(psState);
                    AssignCoefficientRegisters(psState);
                }
                PrepareForRegisterAllocation(psState);
            }),
                      UF_OK)
                << f.alloc.printed << "\nbefore:\n"
                << sBefore;
            EXPECT_FALSE(ProgramHasOpcode(psState, IPHI));
            EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_SSA_FORM, 0u);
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
            for (uint32_t u = 0; u < kInstances; u++)
                EXPECT_EQ(RoadOutputs(sAfterEval.Instance(u), psOutputs), aauBefore[u])
                    << "instance " << u << "\nbefore:\n"
                    << sBefore << "\nafter:\n"
                    << sAfter;
            uRun++;
            uWithPhis += bPhis ? 1 : 0;
        });
    EXPECT_GE(uRun, 5u);
    EXPECT_GE(uWithPhis, 1u) << "some program has a loop or a join";
}

} // namespace
