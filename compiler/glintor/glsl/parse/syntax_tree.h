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

/* Node kinds that the library's own code names. */
enum GLSLNodeKind : uint32_t
{
	GLSL_NODE_SYMBOL = 0,
	GLSL_NODE_FIELD_SELECTION = 1,
	GLSL_NODE_INDEX = 2,
	GLSL_NODE_POST_INCREMENT = 3,
	GLSL_NODE_PRE_DECREMENT = 7,
	GLSL_NODE_CALL = 5,
	GLSL_NODE_MULTIPLY = 12,
	GLSL_NODE_FIRST_OPERATOR_ASSIGN = 28,
	GLSL_NODE_LAST_OPERATOR_ASSIGN = 32,
	GLSL_NODE_ASSIGN = 37,
	GLSL_NODE_LAST_ASSIGN = 42,
	GLSL_NODE_PARENTHESES = 43,
	GLSL_NODE_COMMA = 44,
	GLSL_NODE_FOR = 49,
	GLSL_NODE_WHILE = 50,
	GLSL_NODE_DO_WHILE = 51,
	GLSL_NODE_IF = 52,
	GLSL_NODE_STATEMENT_LIST = 56,
	GLSL_NODE_FUNCTION = 57,
	GLSL_NODE_PARSER_SEQUENCE = 58,
	GLSL_NODE_INITIALISER_LIST = 59,
	GLSL_NODE_DECLARATION_LIST = 60,
	GLSL_NODE_TRANSLATION_UNIT = 61,
	GLSL_NODE_ERROR = 64,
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
