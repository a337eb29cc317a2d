/*
 * Grammar actions of function calls and constructors: the call header, the
 * arguments, and the resolution of the call to one function symbol by
 * exact signature or by overload scoring, with the call's result symbol.
 */
#ifndef GLINTOR_GLSL_CALL_ACTIONS_H
#define GLINTOR_GLSL_CALL_ACTIONS_H

#include "glsl/parse/grammar_action.h"

/* function_identifier */
bool ConstructorIdentifier(GrammarAction &sAction);
bool FunctionIdentifier(GrammarAction &sAction);
/* function_call_header_with_parameters */
bool CallArgument(GrammarAction &sAction, GrammarListStep eStep);
/* function_call_or_method */
bool ResolveCall(GrammarAction &sAction);

#endif /* GLINTOR_GLSL_CALL_ACTIONS_H */
