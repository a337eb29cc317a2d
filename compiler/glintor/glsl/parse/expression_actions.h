/*
 * Grammar actions of expressions. Only the integer literals build nodes so
 * far (array sizes and layout values need them); the other expression rules
 * keep their first value.
 */
#ifndef GLINTOR_GLSL_EXPRESSION_ACTIONS_H
#define GLINTOR_GLSL_EXPRESSION_ACTIONS_H

#include "glsl/parse/grammar_action.h"

/* primary_expression */
bool IntegerConstant(GrammarAction &sAction);
bool UnsignedConstant(GrammarAction &sAction);

#endif /* GLINTOR_GLSL_EXPRESSION_ACTIONS_H */
