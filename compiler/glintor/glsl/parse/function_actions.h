/*
 * Grammar actions of function prototypes and definition headers, their
 * parameters, and the subroutine type lists of subroutine qualifiers.
 */
#ifndef GLINTOR_GLSL_FUNCTION_ACTIONS_H
#define GLINTOR_GLSL_FUNCTION_ACTIONS_H

#include "glsl/parse/grammar_action.h"

/* function_prototype, function_header */
void FunctionPrototype(GrammarAction &sAction);
void FunctionHeader(GrammarAction &sAction);
void FunctionParameter(GrammarAction &sAction, GrammarListStep eStep);

/* parameter_declaration, parameter_declarator */
void ParameterDeclaration(GrammarAction &sAction, GrammarQualifierPart eQualifier);
void UnnamedParameterDeclaration(GrammarAction &sAction, GrammarQualifierPart eQualifier);
void ParameterDeclarator(GrammarAction &sAction, GrammarArrayPart eArray);

/* type_name_list of "subroutine(...)" */
bool SubroutineTypeName(GrammarAction &sAction, GrammarListStep eStep);

/* function_definition_header, function_definition */
bool FunctionDefinitionHeader(GrammarAction &sAction);
void FunctionDefinition(GrammarAction &sAction);

#endif /* GLINTOR_GLSL_FUNCTION_ACTIONS_H */
