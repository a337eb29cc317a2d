/*
 * Checks of the GLSL front end that the expression checks and the
 * declaration road call but that are not written yet: initialiser lists,
 * calls and constructors, selections, indexing and statements.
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

bool CheckInitializerList(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const GLSLFullySpecifiedType *psType);
/* Calls, constructors, selections, indexing, the conditional operator and
 * statement nodes: 1 when the node may be used. */
uint32_t CheckPendingNodeKind(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser);

#endif /* GLINTOR_GLSL_PENDING_H */
