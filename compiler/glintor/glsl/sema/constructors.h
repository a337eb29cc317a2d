/*
 * Constructors evaluated at compile time: a constructor call whose arguments
 * are all constants becomes a constant symbol, and so does a conversion that
 * wraps a constant operand.
 */
#ifndef GLINTOR_GLSL_CONSTRUCTORS_H
#define GLINTOR_GLSL_CONSTRUCTORS_H

#include <cstdint>

struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLCallResultSymbol;

/* pui32FunctionKind: GLSL_FUNCTION_CONSTRUCTOR for basic types and arrays, 3
 * for structs. True when the node now stands for a constant. */
bool FoldConstructorCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, const GLSLCallResultSymbol *psResult,
                         const uint32_t *pui32FunctionKind, uint32_t ui32BytesSupplied, bool bBroadcast,
                         uint32_t ePrecision);

/* One 32- or 64-bit component read as the source base type and written as
 * the target base type (float, double, int, uint or bool). Float to integer
 * conversions truncate toward zero; NaN gives 0 and values out of range
 * saturate at the target's limits, so no host behaviour leaks in. False for
 * a base type outside these five. */
bool ConvertComponent(uint32_t eSourceBase, const void *pvSource, uint32_t eTargetBase, void *pvTarget);

#endif /* GLINTOR_GLSL_CONSTRUCTORS_H */
