/*
 * Grammar actions of expressions: literals, names, operators, assignments
 * and expression lists. Each finished node is typed by CheckSyntaxNode.
 */
#ifndef GLINTOR_GLSL_EXPRESSION_ACTIONS_H
#define GLINTOR_GLSL_EXPRESSION_ACTIONS_H

#include <cstdint>

#include "glsl/parse/grammar_action.h"

/* primary_expression */
bool IntegerConstant(GrammarAction &sAction);
bool UnsignedConstant(GrammarAction &sAction);
bool FloatConstant(GrammarAction &sAction);
bool DoubleConstant(GrammarAction &sAction);
bool BoolConstant(GrammarAction &sAction);
bool Identifier(GrammarAction &sAction);
bool Parenthesised(GrammarAction &sAction);

/* postfix_expression: indexing and '.'; unary_expression: a postfix
 * expression used as an operand (its selection resolved) */
bool IndexExpression(GrammarAction &sAction);
bool FieldSelection(GrammarAction &sAction);
bool UsePostfixExpression(GrammarAction &sAction);
/* conditional_question and the conditional expression */
bool ConditionalQuestion(GrammarAction &sAction);
bool ConditionalExpression(GrammarAction &sAction);

/* Postfix and prefix increments: the operand is the rule's symbol n. */
bool IncrementNode(GrammarAction &sAction, uint32_t eKind, uint32_t ui32Operand);
/* unary_operator and assignment_operator: a node of the kind, without
 * children yet; a nonzero row gates the operator with the feature text. */
bool OperatorNode(GrammarAction &sAction, uint32_t eKind, uint32_t ui32Row, const char *pszFeature);
bool UnaryExpression(GrammarAction &sAction);
bool BinaryExpression(GrammarAction &sAction, uint32_t eKind, uint32_t ui32Row, const char *pszFeature);
bool AssignmentExpression(GrammarAction &sAction);
bool ExpressionList(GrammarAction &sAction, GrammarListStep eStep);

#endif /* GLINTOR_GLSL_EXPRESSION_ACTIONS_H */
