/*
 * Built-in calls evaluated at compile time: a call of a foldable built-in
 * function whose arguments are all constants becomes a constant symbol.
 */
#ifndef GLINTOR_GLSL_BUILTIN_FOLDING_H
#define GLINTOR_GLSL_BUILTIN_FOLDING_H

struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLFunctionSymbol;

/* True when the call node now stands for the constant. */
bool FoldBuiltInCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, const GLSLFunctionSymbol *psFunction);

#endif /* GLINTOR_GLSL_BUILTIN_FOLDING_H */
