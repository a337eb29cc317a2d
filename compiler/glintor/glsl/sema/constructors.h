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
struct GLSLFunctionSymbol;
struct GLSLFullySpecifiedType;

/* What a constructor call has been given so far, argument by argument. */
struct GLSLConstructorState
{
	uint32_t ui32BytesSupplied;
	uint32_t ui32ComponentsSupplied;
	bool bMatrixFromMatrix;
	uint32_t ui32FirstDimensionCount; /* the first argument's array shape */
	const int32_t *pi32FirstSizes;
	bool bError; /* a message that stops the fold was reported */
};

/* The constructor rules the call checks apply to argument i of n of a
 * constructor call (function kind 2 or 3): the array shape and, for basic
 * types, the argument's conversion to the constructed base type. 0 when the
 * call check stops. ePrecision: the precision arguments convert to. */
uint32_t CheckConstructorArgument(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, GLSLCallResultSymbol *psResult,
                                  const GLSLFunctionSymbol *psFunction, uint32_t ui32Argument, uint32_t ePrecision,
                                  GLSLConstructorState *psState);
/* Counts argument i's bytes after its conversion; 0 for one too many. */
uint32_t CountConstructorArgument(GLSLParseContext *psContext, GLSLSyntaxNode *psCall,
                                  const GLSLCallResultSymbol *psResult, uint32_t ui32Argument,
                                  GLSLConstructorState *psState);
/* After the last argument: sizes an unsized array constructor, decides a
 * broadcast and reports missing data, then folds when every argument is
 * constant. The answer of the call check. */
uint32_t FinishConstructorCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, GLSLCallResultSymbol *psResult,
                               const GLSLFunctionSymbol *psFunction, bool bAllConstant, GLSLConstructorState *psState);

/* pui32FunctionKind: GLSL_FUNCTION_CONSTRUCTOR for basic types and arrays, 3
 * for structs. True when the node now stands for a constant. */
bool FoldConstructorCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, const GLSLCallResultSymbol *psResult,
                         const uint32_t *pui32FunctionKind, uint32_t ui32BytesSupplied, bool bBroadcast,
                         uint32_t ePrecision);

/* A brace initialiser list checked against the declared type and turned
 * into a constructor call; false when the list became an error node. */
bool CheckInitializerList(GLSLParseContext *psContext, GLSLSyntaxNode *psList, const GLSLFullySpecifiedType *psType);

/* One 32- or 64-bit component read as the source base type and written as
 * the target base type (float, double, int, uint or bool). Float to integer
 * conversions truncate toward zero; NaN gives 0 and values out of range
 * saturate at the target's limits, so no host behaviour leaks in. False for
 * a base type outside these five. */
bool ConvertComponent(uint32_t eSourceBase, const void *pvSource, uint32_t eTargetBase, void *pvTarget);

#endif /* GLINTOR_GLSL_CONSTRUCTORS_H */
