/*
 * Sets up and tears down the private state behind a compiler context. Initialisation builds it in
 * steps: the zeroed state, an empty symbol table list, then the back-end context with the chosen
 * allocator pair and print callback. A step that fails frees what the earlier ones made, and
 * bInitialised becomes 1 only at the end. Shutdown releases the same pieces together with the
 * results left in the sub-records, so it must come after the last use of the context.
 */
#include "glsl_compiler.h"

#include <cstdlib>

#include "api/compiler_private_state.h"
#include "glsl/sema/symbol_table.h"

/* Desktop versions that may be compiled, newest first, 0-terminated. */
static const uint32_t GLSLSupportedLanguageVersions[] = {430, 420, 410, 400, 330, 150, 140, 130, 120, 110, 100, 0};

/*
 * The back end takes all its memory through these. Flags bit 0 selects the
 * second pair; both wrap the C allocator alike, but the driver may tell the
 * pairs apart by address.
 */
static void *BackEndAllocate(void *pvUserData, uint64_t ui64Size)
{
	(void)pvUserData;
	return malloc(ui64Size);
}

static void BackEndFree(void *pvUserData, void *pvBlock)
{
	(void)pvUserData;
	free(pvBlock);
}

static void *BackEndAllocateAlternate(void *pvUserData, uint64_t ui64Size)
{
	(void)pvUserData;
	return malloc(ui64Size);
}

static void BackEndFreeAlternate(void *pvUserData, void *pvBlock)
{
	(void)pvUserData;
	free(pvBlock);
}

uint32_t GLSLInitCompiler(GLSLCompilerContext *psContext)
{
	// Cleared first, so that each early return below leaves the context marked unusable.
	psContext->bInitialised = 0;

	GLSLCompilerPrivateState *psState = static_cast<GLSLCompilerPrivateState *>(calloc(1, sizeof(GLSLCompilerPrivateState)));
	if (psState == nullptr)
	{
		return 0;
	}
	psContext->psPrivateState = psState;
	psState->psCompilerContext = psContext;

	psState->sSymbols.psSymbolTableList = static_cast<GLSLSymbolTableList *>(malloc(sizeof(GLSLSymbolTableList)));
	if (psState->sSymbols.psSymbolTableList == nullptr)
	{
		free(psState);
		psContext->psPrivateState = nullptr;
		return 0;
	}
	// The list comes from malloc, not calloc, so its fields must be set before FreeSymbolTableList
	// can be given it on the failure path below.
	psState->sSymbols.psSymbolTableList->ui32Count = 0;
	psState->sSymbols.psSymbolTableList->ppsSlots = nullptr;

	const bool bAlternate = (psContext->ui32Flags & GLSL_CONTEXT_FLAG_ALTERNATE_ALLOCATOR) != 0;
	const PFN_UNIFLEX_ALLOC pfnAlloc = bAlternate ? BackEndAllocateAlternate : BackEndAllocate;
	const PFN_UNIFLEX_FREE pfnFree = bAlternate ? BackEndFreeAlternate : BackEndFree;

	void *pvPrintData = nullptr;
	PFN_UNIFLEX_PRINT pfnPrint = psContext->pfnDefaultPrint;
	// The caller's user data goes only with the caller's own print function; the default one gets
	// NULL.
	if (psContext->pfnPrint != nullptr)
	{
		pvPrintData = psContext->pvPrintUserData;
		pfnPrint = psContext->pfnPrint;
	}

	/* Without a back-end context no compile could succeed: fail now and leave
	 * nothing behind, rather than report a context that cannot work. */
	psState->psUniflexContext = QTSUniFlexCreateContext(nullptr, pfnAlloc, pfnFree, pvPrintData, pfnPrint,
	                                                    nullptr, nullptr, nullptr);
	if (psState->psUniflexContext == nullptr)
	{
		FreeSymbolTableList(psState->sSymbols.psSymbolTableList);
		free(psState);
		psContext->psPrivateState = nullptr;
		return 0;
	}

	psContext->bInitialised = 1;
	return 1;
}

uint32_t GLSLShutDownCompiler(GLSLCompilerContext *psContext)
{
	GLSLCompilerPrivateState *psState = psContext->psPrivateState;
	// Shutdown clears the pointer at its end, so a repeated call stops here and still reports
	// success.
	if (psState == nullptr)
	{
		return 1;
	}
	if (psState->psUniflexContext != nullptr)
	{
		QTSUniFlexDestroyContext(psState->psUniflexContext);
	}
	free(psState->sSymbols.sModifiedBuiltIns.pui32Ids);
	free(psState->sPreprocessor.pszModuleName);
	GLSLFreeIntermediate(&psState->sFrontEnd.psCaptured);
	// When the compile started from an intermediate, this pointer is not the state's to free.
	if (!psState->sPipeline.ui8CompileFromIntermediate)
	{
		GLSLFreeIntermediate(&psState->sPipeline.psIntermediate);
	}
	// Takes the context rather than the state, so it runs while psPrivateState is still set.
	DestroyBuiltInSymbolTable(psContext);
	FreeSymbolTableList(psState->sSymbols.psSymbolTableList);
	free(psState);
	psContext->psPrivateState = nullptr;
	return 1;
}

// Hands out the static table itself: the caller reads up to the 0 entry and must not free it.
uint32_t GLSLGetSupportedLanguageVersions(const uint32_t **ppui32Versions)
{
	if (ppui32Versions == nullptr)
	{
		return 0;
	}
	*ppui32Versions = GLSLSupportedLanguageVersions;
	return 1;
}

void GLSLDisplayMetrics(void)
{
}
