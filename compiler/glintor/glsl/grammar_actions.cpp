#include "parser.h"

#include "declaration_actions.h"

/*
 * The actions of the grammar's rules. Rules whose actions do not exist yet
 * keep the default value (their first right-side value) and build nothing.
 */
bool RunGrammarAction(GLSLTokenStream *psStream, GLSLParseContext *psContext, uint32_t ui32Rule,
                      GLSLParserValue *psResult, GLSLParserValue *psValues, uint32_t ui32Length)
{
	(void)ui32Length;
	bool bContinue = true;
	if (RunDeclarationAction(psStream, psContext, ui32Rule, psResult, psValues, &bContinue))
	{
		return bContinue;
	}
	if (RunFunctionAction(psStream, psContext, ui32Rule, psResult, psValues, &bContinue))
	{
		return bContinue;
	}
	return true;
}
