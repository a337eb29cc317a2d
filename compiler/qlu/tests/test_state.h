/*
 * A compile state outside QTSUniFlexCompileToHw, for calling internal
 * functions directly: aborts are caught and turned into their status.
 */
#ifndef QLU_TEST_STATE_H
#define QLU_TEST_STATE_H

#include <cstring>
#include <memory>

#include "compiler_state.h"
#include "test_alloc.h"

class StateFixture {
public:
    StateFixture()
    {
        context = alloc.CreateContext();
        state.reset(new COMPILER_STATE());
        state->psContext = context;
        state->bExceptionReturnValid = 1;
        std::memset(&params, 0, sizeof(params));
        state->psSAOffsets = &params;
    }
    ~StateFixture() { QTSUniFlexDestroyContext(context); }

    /* Runs f; returns UF_OK, or the status of the abort it raised. */
    template <typename F> UF_ERR Run(F f)
    {
        try {
            f();
            return UF_OK;
        } catch (const QLU_ABORT_EXCEPTION &sAbort) {
            return sAbort.eStatus;
        }
    }

    /* Raw blocks still on the state's allocation list. */
    size_t RawBlocks() const
    {
        size_t uCount = 0;
        for (ALLOCATION_HEADER *ps = state->psAllocationListHead; ps != nullptr; ps = ps->psNext)
            uCount++;
        return uCount;
    }

    TestAllocator alloc; /* destroyed last: frees whatever a test left */
    UNIFLEX_CONTEXT *context = nullptr;
    std::unique_ptr<COMPILER_STATE> state;
    UNIFLEX_SA_OFFSETS params;
};

#endif /* QLU_TEST_STATE_H */
