/*
 * The check of every finished expression and statement node: it types the
 * node from its children, inserts the implicit conversions, enforces the
 * l-value and operand rules, folds constant operands and gives the node its
 * result temporary, through which later nodes see the node's type.
 */
#ifndef GLINTOR_GLSL_EXPRESSION_CHECKS_H
#define GLINTOR_GLSL_EXPRESSION_CHECKS_H

#include <cstdint>

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLFullySpecifiedType;

/* 1 when the node may be used. */
uint32_t CheckSyntaxNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser);
GLSLSyntaxNode *MakeIdentifierNode(GLSLParseContext *psContext, const GLSLToken *psToken, bool bDeclare,
                                   const GLSLFullySpecifiedType *psType);

#endif /* GLINTOR_GLSL_EXPRESSION_CHECKS_H */
