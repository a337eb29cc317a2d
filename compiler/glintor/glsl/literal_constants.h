/*
 * Literal values become named constant symbols, one per distinct value and
 * precision, so that equal literals share one symbol.
 */
#ifndef GLINTOR_GLSL_LITERAL_CONSTANTS_H
#define GLINTOR_GLSL_LITERAL_CONSTANTS_H

#include <cstdint>

struct GLSLSymbolTable;
struct GLSLCompilerPrivateState;

bool DeclareIntConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, int32_t i32Value,
                        uint32_t ePrecision, uint32_t *pui32Id);
bool DeclareUintConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32Value,
                         uint32_t ePrecision, uint32_t *pui32Id);

#endif /* GLINTOR_GLSL_LITERAL_CONSTANTS_H */
