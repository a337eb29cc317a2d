/*
 * The check of a call node (a call, a constructor or a subroutine call)
 * whose function the grammar action has resolved.
 */
#ifndef GLINTOR_GLSL_CALL_CHECKS_H
#define GLINTOR_GLSL_CALL_CHECKS_H

#include <cstdint>

struct GLSLSyntaxNode;
struct GLSLParseContext;

/* The answer of CheckSyntaxNode for the call node. */
uint32_t CheckCallNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode);

#endif /* GLINTOR_GLSL_CALL_CHECKS_H */
