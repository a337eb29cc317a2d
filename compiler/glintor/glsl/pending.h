/*
 * Checks of the GLSL front end that other parts of the declaration road call
 * but that are not written yet: the typing of expression and initialiser
 * nodes.
 * Until they exist each one counts an internal error, so a shader that needs
 * one fails to compile instead of passing unchecked.
 */
#ifndef GLINTOR_GLSL_PENDING_H
#define GLINTOR_GLSL_PENDING_H

#include <cstdint>

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLFullySpecifiedType;

/* 1 when the node may be used. */
uint32_t CheckSyntaxNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser);
bool CheckInitializerList(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const GLSLFullySpecifiedType *psType);

#endif /* GLINTOR_GLSL_PENDING_H */
