#include "parser.h"

/*
 * The actions of the grammar's rules. Until the expression, declaration,
 * qualifier and statement actions exist, a reduction keeps the default value
 * (its first right-side value) and builds nothing.
 */
bool RunGrammarAction(GLSLTokenStream *psStream, GLSLParseContext *psContext, uint32_t ui32Rule,
                      GLSLParserValue *psResult, GLSLParserValue *psValues, uint32_t ui32Length)
{
	(void)psStream;
	(void)psContext;
	(void)ui32Rule;
	(void)psResult;
	(void)psValues;
	(void)ui32Length;
	return true;
}
