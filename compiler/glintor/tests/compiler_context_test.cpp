/*
 * Takes compiler contexts through their life cycle: a zeroed context gets its flags and print
 * callbacks, goes through GLSLInitCompiler, is inspected through the private state that init hangs
 * on it, and ends in GLSLShutDownCompiler. Flags and callbacks are set before init, because the
 * tests then look for their effect in the back-end context that init builds. The version list test
 * at the end needs no context at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>

#include "api/compiler_private_state.h"
#include "glsl/symbol_table.h"
#include "glsl_compiler.h"

namespace {

void DefaultPrint(void *, const char *, ...) {}
void DriverPrint(void *, const char *, ...) {}

TEST(CompilerContext, InitSetsUpPrivateStateAndBackEndContext)
{
	GLSLCompilerContext sContext{};
	ASSERT_EQ(GLSLInitCompiler(&sContext), 1u);
	EXPECT_EQ(sContext.bInitialised, 1);

	GLSLCompilerPrivateState *psState = sContext.psPrivateState;
	ASSERT_NE(psState, nullptr);
	EXPECT_EQ(psState->psCompilerContext, &sContext);
	ASSERT_NE(psState->psSymbolTableList, nullptr);
	EXPECT_EQ(psState->psSymbolTableList->ui32Count, 0u);
	EXPECT_EQ(psState->psSymbolTableList->ppsSlots, nullptr);
	EXPECT_EQ(psState->sModifiedBuiltIns.pui32Ids, nullptr);
	EXPECT_EQ(psState->psBuiltInSymbolTable, nullptr);
	EXPECT_EQ(psState->psMessageList, nullptr);
	ASSERT_NE(psState->psUniflexContext, nullptr);
	EXPECT_EQ(psState->psUniflexContext->pvUserData, nullptr);

	/* The back end's allocator wraps the C allocator. */
	void *pvBlock = psState->psUniflexContext->pfnAlloc(nullptr, 64);
	ASSERT_NE(pvBlock, nullptr);
	psState->psUniflexContext->pfnFree(nullptr, pvBlock);

	EXPECT_EQ(GLSLShutDownCompiler(&sContext), 1u);
	// The flag stays 1 after shutdown, so it does not tell whether a private state still exists. A
	// null psPrivateState does.
	EXPECT_EQ(sContext.bInitialised, 1);
}

TEST(CompilerContext, FlagBitZeroSelectsTheOtherAllocatorPair)
{
	GLSLCompilerContext sFirst{};
	GLSLCompilerContext sSecond{};
	sSecond.ui32Flags = GLSL_CONTEXT_FLAG_ALTERNATE_ALLOCATOR;
	ASSERT_EQ(GLSLInitCompiler(&sFirst), 1u);
	ASSERT_EQ(GLSLInitCompiler(&sSecond), 1u);

	const UNIFLEX_CONTEXT *psA = sFirst.psPrivateState->psUniflexContext;
	const UNIFLEX_CONTEXT *psB = sSecond.psPrivateState->psUniflexContext;
	EXPECT_NE(psA->pfnAlloc, psB->pfnAlloc);
	EXPECT_NE(psA->pfnFree, psB->pfnFree);
	void *pvBlock = psB->pfnAlloc(nullptr, 16);
	ASSERT_NE(pvBlock, nullptr);
	// The block goes back through the same context that allocated it. The two contexts carry
	// different function pairs, so a block must not cross from one to the other.
	psB->pfnFree(nullptr, pvBlock);

	GLSLShutDownCompiler(&sFirst);
	GLSLShutDownCompiler(&sSecond);
}

TEST(CompilerContext, BackEndGetsThePrintCallbackOrTheDefault)
{
	int iUserData = 0;
	GLSLCompilerContext sWithPrint{};
	sWithPrint.pfnPrint = DriverPrint;
	sWithPrint.pvPrintUserData = &iUserData;
	sWithPrint.pfnDefaultPrint = DefaultPrint;
	GLSLCompilerContext sWithout{};
	// User data is set here without a print callback, to show that it is dropped: the default
	// print function is paired with null data, not with iUserData.
	sWithout.pvPrintUserData = &iUserData;
	sWithout.pfnDefaultPrint = DefaultPrint;
	ASSERT_EQ(GLSLInitCompiler(&sWithPrint), 1u);
	ASSERT_EQ(GLSLInitCompiler(&sWithout), 1u);

	EXPECT_EQ(sWithPrint.psPrivateState->psUniflexContext->pfnPrint, &DriverPrint);
	EXPECT_EQ(sWithPrint.psPrivateState->psUniflexContext->pvPrintData, &iUserData);
	EXPECT_EQ(sWithout.psPrivateState->psUniflexContext->pfnPrint, &DefaultPrint);
	EXPECT_EQ(sWithout.psPrivateState->psUniflexContext->pvPrintData, nullptr);

	GLSLShutDownCompiler(&sWithPrint);
	GLSLShutDownCompiler(&sWithout);
}

TEST(CompilerContext, ShutDownReleasesWhatACompileLeft)
{
	GLSLCompilerContext sContext{};
	ASSERT_EQ(GLSLInitCompiler(&sContext), 1u);
	GLSLCompilerPrivateState *psState = sContext.psPrivateState;
	psState->psBuiltInSymbolTable = CreateSymbolTable(psState->psSymbolTableList, "Built-in state", 200, nullptr);
	ASSERT_NE(psState->psBuiltInSymbolTable, nullptr);
	// Stands in for an array that a compile would have grown. The test frees neither this nor the
	// symbol table, as shutdown takes both over. The capacity below must match the four elements
	// allocated.
	psState->sModifiedBuiltIns.pui32Ids = static_cast<uint32_t *>(malloc(4 * sizeof(uint32_t)));
	psState->sModifiedBuiltIns.ui32Capacity = 4;

	EXPECT_EQ(GLSLShutDownCompiler(&sContext), 1u);
	/* A second shutdown of the same record finds nothing left to free. */
	EXPECT_EQ(sContext.psPrivateState, nullptr);
	EXPECT_EQ(GLSLShutDownCompiler(&sContext), 1u);
}

TEST(CompilerContext, SupportedLanguageVersions)
{
	const uint32_t *pui32Versions = nullptr;
	EXPECT_EQ(GLSLGetSupportedLanguageVersions(nullptr), 0u);
	ASSERT_EQ(GLSLGetSupportedLanguageVersions(&pui32Versions), 1u);
	// Eleven versions in descending order and a closing 0, which is compared as well, so callers
	// can walk the list without a count.
	const uint32_t aui32Expected[] = {430, 420, 410, 400, 330, 150, 140, 130, 120, 110, 100, 0};
	EXPECT_TRUE(std::equal(std::begin(aui32Expected), std::end(aui32Expected), pui32Versions));
	for (uint32_t ui32Es : {300u, 310u, 320u})
	{
		// The search covers all 12 entries, terminator included; getting the end pointer back
		// means the ES version is not listed.
		EXPECT_EQ(std::find(pui32Versions, pui32Versions + 12, ui32Es), pui32Versions + 12);
	}
	GLSLDisplayMetrics();
}

} // namespace
