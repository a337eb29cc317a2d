/*
 * Checks of the GLSL front end that the expression checks and the
 * declaration road call but that are not written yet: subroutine calls.
 * Until they exist each one counts an internal error, so a shader that needs
 * one fails to compile instead of passing unchecked.
 */
#ifndef GLINTOR_GLSL_PENDING_H
#define GLINTOR_GLSL_PENDING_H

#include <cstdint>

#include "glsl/sema/expression_checks.h"

struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLFullySpecifiedType;

/* Calls through a subroutine uniform: 1 when the node may be used. */
uint32_t CheckSubroutineCall(GLSLParseContext *psContext, GLSLSyntaxNode *psNode);

#endif /* GLINTOR_GLSL_PENDING_H */
