/*
 * Constant folding of operator nodes: when every operand of a typed operator
 * node is a constant, the node is evaluated here and stands for a constant
 * symbol from then on. Integer arithmetic wraps and every division, shift
 * and remainder has a defined result, so a fold gives the same bits on every
 * host.
 */
#ifndef GLINTOR_GLSL_CONSTANT_FOLDING_H
#define GLINTOR_GLSL_CONSTANT_FOLDING_H

#include <cstdint>

struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLVariableSymbol;
struct GLSLFullySpecifiedType;

/* A folded constant's record: the type (without layout or subroutine
 * lists) with storage const, read-only, and the usage flags of a new result;
 * the caller sets the array state, the value and its size. */
void InitConstantRecord(GLSLVariableSymbol *psConstant, const GLSLFullySpecifiedType &sType);

/* 1 with the constant's symbol id in *pui32Id; 0 when the node is not folded. */
uint32_t FoldOperatorNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t ePrecision, uint32_t *pui32Id);
/* An index or field selection of a constant with a value: its element,
 * column, component, member or swizzle becomes a new constant. An index
 * outside the operand is not folded, so the index checks report it. */
uint32_t FoldAccessNode(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t *pui32Id);

/* The scalar operations on 32-bit integers, defined for every operand. */
int32_t FoldIntDivide(int32_t i32A, int32_t i32B);
int32_t FoldIntRemainder(int32_t i32A, int32_t i32B);
int32_t FoldIntShiftRight(int32_t i32A, uint32_t ui32Count);

#endif /* GLINTOR_GLSL_CONSTANT_FOLDING_H */
