#include "pending.h"

#include "diagnostics.h"
#include "parse_context.h"

/* Each body counts an internal error in the compile's message list. */
static void CountMissingCheck(GLSLParseContext *psContext)
{
	if (psContext != nullptr)
	{
		CountInternalError(ParsePrivateState(psContext));
	}
}

uint32_t CheckSyntaxNode(GLSLParseContext *psContext, GLSLSyntaxNode *, bool)
{
	CountMissingCheck(psContext);
	return 0;
}

bool CheckInitializerList(GLSLParseContext *psContext, GLSLSyntaxNode *, const GLSLFullySpecifiedType *)
{
	CountMissingCheck(psContext);
	return false;
}
