/*
 * Operations on the syntax tree: making nodes (each is threaded on the parse
 * context's allocation list and freed with it), linking and unlinking
 * children, and the rewrites that constant folding and declaration hoisting
 * need.
 */
#ifndef GLINTOR_GLSL_SYNTAX_TREE_H
#define GLINTOR_GLSL_SYNTAX_TREE_H

#include <cstdint>

#include "glsl/parse/syntax_node.h"

struct GLSLToken;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;

/* Node kinds. The operator kinds keep the parser's operator order, so the
 * checks and the folder test ranges of them (the FIRST/LAST names). */
enum GLSLNodeKind : uint32_t
{
	GLSL_NODE_SYMBOL = 0,
	GLSL_NODE_FIELD_SELECTION = 1,
	GLSL_NODE_INDEX = 2,
	GLSL_NODE_POST_INCREMENT = 3,
	GLSL_NODE_POST_DECREMENT = 4,
	GLSL_NODE_CALL = 5,
	GLSL_NODE_PRE_INCREMENT = 6,
	GLSL_NODE_PRE_DECREMENT = 7,
	GLSL_NODE_NEGATE = 8,
	GLSL_NODE_UNARY_PLUS = 9,
	GLSL_NODE_LOGICAL_NOT = 10,
	GLSL_NODE_BITWISE_NOT = 11,
	GLSL_NODE_MULTIPLY = 12,
	GLSL_NODE_DIVIDE = 13,
	GLSL_NODE_MODULUS = 14,
	GLSL_NODE_ADD = 15,
	GLSL_NODE_SUBTRACT = 16,
	GLSL_NODE_LESS = 17,
	GLSL_NODE_GREATER = 18,
	GLSL_NODE_LESS_EQUAL = 19,
	GLSL_NODE_GREATER_EQUAL = 20,
	GLSL_NODE_EQUAL = 21,
	GLSL_NODE_NOT_EQUAL = 22,
	GLSL_NODE_BITWISE_AND = 23,
	GLSL_NODE_BITWISE_OR = 24,
	GLSL_NODE_BITWISE_XOR = 25,
	GLSL_NODE_SHIFT_LEFT = 26,
	GLSL_NODE_SHIFT_RIGHT = 27,
	GLSL_NODE_AND_ASSIGN = 28,
	GLSL_NODE_OR_ASSIGN = 29,
	GLSL_NODE_XOR_ASSIGN = 30,
	GLSL_NODE_SHIFT_LEFT_ASSIGN = 31,
	GLSL_NODE_SHIFT_RIGHT_ASSIGN = 32,
	GLSL_NODE_LOGICAL_OR = 33,
	GLSL_NODE_LOGICAL_XOR = 34,
	GLSL_NODE_LOGICAL_AND = 35,
	GLSL_NODE_SELECT = 36,
	GLSL_NODE_ASSIGN = 37,
	GLSL_NODE_MULTIPLY_ASSIGN = 38,
	GLSL_NODE_DIVIDE_ASSIGN = 39,
	GLSL_NODE_MODULUS_ASSIGN = 40,
	GLSL_NODE_ADD_ASSIGN = 41,
	GLSL_NODE_SUBTRACT_ASSIGN = 42,
	GLSL_NODE_PARENTHESES = 43,
	GLSL_NODE_COMMA = 44,
	GLSL_NODE_CONTINUE = 45,
	GLSL_NODE_BREAK = 46,
	GLSL_NODE_DISCARD = 47,
	GLSL_NODE_RETURN = 48,
	GLSL_NODE_FOR = 49,
	GLSL_NODE_WHILE = 50,
	GLSL_NODE_DO_WHILE = 51,
	GLSL_NODE_IF = 52,
	GLSL_NODE_SWITCH = 53,
	GLSL_NODE_CASE = 54,
	GLSL_NODE_DEFAULT = 55,
	GLSL_NODE_STATEMENT_LIST = 56,
	GLSL_NODE_FUNCTION = 57,
	GLSL_NODE_PARSER_SEQUENCE = 58,
	GLSL_NODE_INITIALISER_LIST = 59,
	GLSL_NODE_DECLARATION_LIST = 60,
	GLSL_NODE_TRANSLATION_UNIT = 61,
	GLSL_NODE_SUBROUTINE_CALL = 62,
	GLSL_NODE_SUBROUTINE_CALLEE = 63,
	GLSL_NODE_ERROR = 64,

	/* Ranges of the operator kinds. */
	GLSL_NODE_FIRST_OPERATOR_ASSIGN = GLSL_NODE_AND_ASSIGN,
	GLSL_NODE_LAST_OPERATOR_ASSIGN = GLSL_NODE_SHIFT_RIGHT_ASSIGN,
	GLSL_NODE_LAST_ASSIGN = GLSL_NODE_SUBTRACT_ASSIGN,
};

/* Tree walks that recurse stop at this depth with an error, so that a deeply
 * nested shader cannot exhaust the native stack. */
#define GLSL_MAX_TREE_WALK_DEPTH 1000u

inline bool IsGroupingNode(const GLSLSyntaxNode *psNode)
{
	return psNode != nullptr && (psNode->eKind == GLSL_NODE_PARENTHESES || psNode->eKind == GLSL_NODE_COMMA);
}

GLSLSyntaxNode *CreateSyntaxNode(GLSLParseContext *psContext, int32_t i32Kind, const GLSLToken *psToken);
bool AddChildNode(GLSLCompilerPrivateState *psPrivate, GLSLSyntaxNode *psParent, GLSLSyntaxNode *psChild);
bool RemoveChildNode(GLSLParseContext *psContext, uint32_t *pui32ChildCount, GLSLSyntaxNode ***pppsChildren,
                     uint32_t ui32Index, bool bRemoveAny);
bool HasSideEffects(const GLSLSyntaxNode *psNode);
GLSLSyntaxNode *CollectDeclarationLists(GLSLParseContext *psContext, uint32_t *pui32ChildCount,
                                        GLSLSyntaxNode ***pppsChildren);
bool ReplaceWithConstant(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t ui32ConstantId, bool bRemoveAny);
GLSLSyntaxNode *MakeIntegerConstantNode(GLSLParseContext *psContext, const GLSLToken *psToken);
double ParseFloatLiteral(const char *pszText);

/* Frees every node of the allocation list with its children array. */
void FreeSyntaxNodes(GLSLParseContext *psContext);

#endif /* GLINTOR_GLSL_SYNTAX_TREE_H */
