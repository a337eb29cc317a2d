#include "glsl/sema/pending.h"

#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"

/* Each body counts an internal error in the compile's message list. */
static void CountMissingCheck(GLSLParseContext *psContext)
{
	if (psContext != nullptr)
	{
		CountInternalError(ParsePrivateState(psContext));
	}
}

uint32_t CheckSubroutineCall(GLSLParseContext *psContext, GLSLSyntaxNode *)
{
	CountMissingCheck(psContext);
	return 0;
}
