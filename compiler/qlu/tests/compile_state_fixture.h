/*
 * Tests of the intermediate-code records run inside a compile state made by
 * the compile entry's own set-up, and end with its normal-compile teardown,
 * which fails when the compile leaves a raw block behind.
 */
#ifndef QLU_TEST_COMPILE_STATE_FIXTURE_H
#define QLU_TEST_COMPILE_STATE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "compiler_state.h"
#include "inst.h"
#include "test_state.h"

class CompileStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.params.eShaderType = ShaderType();
        f.params.uNumAvailableTemporaries = 100;
        ASSERT_EQ(f.Run([&] { SetupCompileState(f.state.get(), nullptr, &f.params); }), UF_OK);
        psState = f.state.get();
    }

    /* The kind of program the state is set up for. */
    virtual uint32_t ShaderType() const { return QLU_SHADERTYPE_VERTEX; }

    void TearDown() override
    {
        UF_ERR eResult = f.Run([&] { TeardownCompileState(psState); });
        EXPECT_EQ(eResult, UF_OK) << f.alloc.printed;
    }

    /*
     * Blocks the compile holds: pool blocks handed out and not returned, and
     * raw blocks other than the pool's own chunks and class table.
     */
    uint64_t LiveBlocks() const
    {
        uint64_t uCarved = 0, uFree = 0, uChunks = 0;
        for (uint32_t uClass = 0; psState->asPoolClass != nullptr && uClass < POOL_CLASS_COUNT; uClass++) {
            const POOL_CLASS *psClass = &psState->asPoolClass[uClass];
            for (const POOL_CHUNK *psChunk = psClass->psChunkListHead; psChunk != nullptr; psChunk = psChunk->psNext) {
                uChunks++;
                uCarved += (uint64_t)(psChunk->puNextFree - psChunk->puBase) / psChunk->uElementSize;
            }
            for (void *pvBlock = psClass->pvFreeListHead; pvBlock != nullptr;) {
                uFree++;
                std::memcpy(&pvBlock, pvBlock, sizeof(void *));
            }
        }
        uint64_t uPoolRecords = psState->asPoolClass != nullptr ? 1 + 2 * uChunks : 0;
        return uCarved - uFree + (f.RawBlocks() - uPoolRecords);
    }

    /* Runs fn inside the compile; a failure there fails the test with the abort line. */
    template <typename F> void Do(F fn)
    {
        UF_ERR eResult = f.Run(fn);
        ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
    }

    /* Runs fn, which must end the compile with an internal error whose line contains text. */
    void ExpectInternalError(const std::function<void()> &fn, const std::string &text)
    {
        f.alloc.printed.clear();
        EXPECT_EQ(f.Run(fn), UF_ERR_INTERNAL);
        EXPECT_NE(f.alloc.printed.find(text), std::string::npos) << f.alloc.printed;
    }

    StateFixture f;
    COMPILER_STATE *psState = nullptr;
};

/* An argument naming a register (an array element with uArrayOffset). */
inline ARG MakeRef(uint32_t eType, uint32_t uNumber, uint32_t uArrayOffset = 0)
{
    ARG sArg{};
    sArg.uType = eType;
    sArg.uNumber = uNumber;
    sArg.uArrayOffset = uArrayOffset;
    return sArg;
}

#endif /* QLU_TEST_COMPILE_STATE_FIXTURE_H */
