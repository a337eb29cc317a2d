/*
 * Makes and frees the state of one parse. Creation starts from zeroed memory, fills in the
 * caller's tables and the starting defaults, and returns null with an internal error counted when
 * memory runs out. The compiler context, program table and token stream are borrowed and must
 * outlive the parse context; freeing releases the syntax nodes, the two arrays and the context
 * itself.
 */
#include "parse_context.h"

#include <cstdlib>

#include "diagnostics.h"
#include "syntax_tree.h"
#include "version_gating.h"

GLSLParseContext *CreateParseContext(GLSLCompilerContext *psCompilerContext, uint32_t eShaderStage,
                                     GLSLSymbolTable *psProgramTable, GLSLTokenStream *psTokenStream,
                                     uint32_t ui32CompileOptions)
{
	GLSLCompilerPrivateState *psPrivate = psCompilerContext->psPrivateState;
	GLSLParseContext *psContext = static_cast<GLSLParseContext *>(calloc(1, sizeof(GLSLParseContext)));
	if (psContext == nullptr)
	{
		CountInternalError(psPrivate);
		return nullptr;
	}
	psContext->eShaderStage = eShaderStage;
	psContext->psCompilerContext = psCompilerContext;
	psContext->psTokenStream = psTokenStream;
	psContext->psProgramTable = psProgramTable;
	psContext->psUsedBuiltIns = &psPrivate->sModifiedBuiltIns;
	psContext->ui32CompileOptions = ui32CompileOptions;
	psContext->ui8VersionPending = 1;
	DefaultLanguageVersion(psCompilerContext->eLanguage, &psContext->ui32LanguageVersion);
	psContext->aui32BlockDefaults[0] = 1; /* shared */
	psContext->aui32BlockDefaults[1] = 6; /* column_major */
	psContext->aui32BlockDefaults[2] = 1;
	psContext->aui32BlockDefaults[3] = 6;
	psContext->ui32DefaultPixelLocalFormat = 42; /* r32ui */
	psContext->sPositionPattern.ui32Form = 3;

	const int32_t *pi32Limits = psCompilerContext->aiBuiltInLimits;
	if (pi32Limits[GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS] >= 1)
	{
		const int32_t i32Bindings = pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS];
		// A binding limit of zero or less still gets one entry: calloc of zero bytes may return
		// null, which the check below would take for running out of memory.
		psContext->pi32AtomicCounterOffsets =
			static_cast<int32_t *>(calloc(i32Bindings > 0 ? static_cast<size_t>(i32Bindings) : 1u, sizeof(int32_t)));
		if (psContext->pi32AtomicCounterOffsets == nullptr)
		{
			free(psContext);
			CountInternalError(psPrivate);
			return nullptr;
		}
	}
	return psContext;
}

void FreeParseContext(GLSLParseContext *psContext)
{
	if (psContext == nullptr)
	{
		return;
	}
	// Goes first, because the node list is reached through the context.
	FreeSyntaxNodes(psContext);
	free(psContext->pui32CalledBuiltInFunctions);
	free(psContext->pi32AtomicCounterOffsets);
	free(psContext);
}
