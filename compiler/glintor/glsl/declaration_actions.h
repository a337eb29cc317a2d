/*
 * Grammar actions of the declaration, qualifier and type rules (and of the
 * integer literals that size arrays).
 */
#ifndef GLINTOR_GLSL_DECLARATION_ACTIONS_H
#define GLINTOR_GLSL_DECLARATION_ACTIONS_H

#include <cstdint>

#include "parser.h"

/* Runs the action of the rule when it is one of these; false when it is not.
 * *pbContinue is false when the parser must give up. */
bool RunDeclarationAction(GLSLTokenStream *psStream, GLSLParseContext *psContext, uint32_t ui32Rule,
                          GLSLParserValue *psResult, GLSLParserValue *psValues, bool *pbContinue);

/* The same for the rules of function prototypes, definition headers,
 * parameters and subroutine type lists. */
bool RunFunctionAction(GLSLTokenStream *psStream, GLSLParseContext *psContext, uint32_t ui32Rule,
                       GLSLParserValue *psResult, GLSLParserValue *psValues, bool *pbContinue);

#endif /* GLINTOR_GLSL_DECLARATION_ACTIONS_H */
