/* The compile state the back end's benchmarks run in: set up as the tests make it, ready for
 * instructions. */
#ifndef QLU_BENCH_STATE_H
#define QLU_BENCH_STATE_H

#include <cstdio>
#include <cstdlib>

#include "cfg/cfg.h"
#include "inst.h"
#include "ir/vregister.h"
#include "pool.h"
#include "test_state.h"

namespace {

/*
 * The compile allocates through plain malloc and free, as the library's callers' callbacks do,
 * not through the tests' allocator: that one files every block in a search tree to find leaks,
 * a cost that grows with the program and is no part of the passes timed here. The blocks the
 * compile still holds at the end are on its allocation list, freed from there.
 */
inline void *BenchAlloc(void *, uint64_t uSize)
{
    return malloc(uSize);
}
inline void BenchFree(void *, void *pvBlock)
{
    free(pvBlock);
}

struct BenchState {
    StateFixture f;
    UNIFLEX_CONTEXT *psPlainContext;
    COMPILER_STATE *psState;
    BenchState()
        : psPlainContext(QTSUniFlexCreateContext(nullptr, BenchAlloc, BenchFree, &f.alloc,
                                                 TestAllocator::Print, nullptr, nullptr, nullptr))
    {
        f.state->psContext = psPlainContext;
        f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
        f.params.uNumAvailableTemporaries = 100;
        psState = f.state.get();
        f.Run([&] {
            SetupCompileState(psState, nullptr, &f.params);
            psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
            CreateVRegisterTables(psState);
        });
    }
    ~BenchState()
    {
        while (psState->psAllocationListHead != nullptr) {
            ALLOCATION_HEADER *psHeader = psState->psAllocationListHead;
            psState->psAllocationListHead = psHeader->psNext;
            free(psHeader);
        }
        QTSUniFlexDestroyContext(psPlainContext);
        psState->psContext = f.context;
    }
    BenchState(const BenchState &) = delete;
    BenchState &operator=(const BenchState &) = delete;
    INST *NewInst()
    {
        INST *psInst = AllocInst(psState, NULL);
        SetOpcode(psState, psInst, IMOV);
        return psInst;
    }
};

/* The main program's function, made the program's only fragment. */
inline FUNC *NewBenchMainFunction(COMPILER_STATE *psState)
{
    FUNC *psMain = AllocFunction(psState, NULL);
    psMain->eProgram = PROGRAM_MAIN;
    psState->psMainFirstFragment = psState->psMainLastFragment = psMain;
    return psMain;
}

/* With QLU_BENCH_SHOW set, a refused run prints what the compile said. */
inline void ShowRefusedRun(const StateFixture &f, bool bAccepted)
{
    if (!bAccepted && getenv("QLU_BENCH_SHOW") != NULL)
        fprintf(stderr, "%s\n", f.alloc.printed.c_str());
}

/* dest = opcode(src0[, src1]) at the end of a block. */
inline INST *EmitBenchInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                           const ARG &sDest, const ARG &sSrc0, const ARG &sSrc1)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetDestFromArg(psState, psInst, 0, &sDest);
    SetSrcFromArg(psState, psInst, 0, &sSrc0);
    if (psInst->uArgumentCount > 1)
        SetSrcFromArg(psState, psInst, 1, &sSrc1);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

/* After psFrom, which branches on a new predicate, two arms that meet again. */
struct BenchDiamond {
    CODEBLOCK *psLeft;
    CODEBLOCK *psRight;
    CODEBLOCK *psJoin;
};
inline BenchDiamond AddBenchDiamond(COMPILER_STATE *psState, FUNC *psFunc, CODEBLOCK *psFrom)
{
    BenchDiamond sDiamond = {AllocateBlock(psState, &psFunc->sCfg),
                             AllocateBlock(psState, &psFunc->sCfg),
                             AllocateBlock(psState, &psFunc->sCfg)};
    ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    ARG sPred = MakeNewPredicateArg(psState);
    EmitBenchInst(psState, psFrom, IMOVPRED, sPred, sImm, sImm);
    SetBlockConditional(psState, psFrom, &sPred, sDiamond.psLeft, sDiamond.psRight, false);
    SetBlockUncond(psState, sDiamond.psLeft, sDiamond.psJoin);
    SetBlockUncond(psState, sDiamond.psRight, sDiamond.psJoin);
    return sDiamond;
}

} // namespace

#endif /* QLU_BENCH_STATE_H */
