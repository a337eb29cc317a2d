/* The compile state the back end's benchmarks run in: set up as the tests make it, ready for
 * instructions. */
#ifndef QLU_BENCH_STATE_H
#define QLU_BENCH_STATE_H

#include "inst.h"
#include "ir/vregister.h"
#include "test_state.h"

namespace {

struct BenchState {
    StateFixture f;
    COMPILER_STATE *psState;
    BenchState()
    {
        f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
        f.params.uNumAvailableTemporaries = 100;
        psState = f.state.get();
        f.Run([&] {
            SetupCompileState(psState, nullptr, &f.params);
            psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
            CreateVRegisterTables(psState);
        });
    }
    INST *NewInst()
    {
        INST *psInst = AllocInst(psState, NULL);
        SetOpcode(psState, psInst, IMOV);
        return psInst;
    }
};

} // namespace

#endif /* QLU_BENCH_STATE_H */
