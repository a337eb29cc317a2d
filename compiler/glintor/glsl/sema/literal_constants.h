/*
 * Literal values become named constant symbols, one per distinct value and
 * precision, so that equal literals share one symbol.
 */
#ifndef GLINTOR_GLSL_LITERAL_CONSTANTS_H
#define GLINTOR_GLSL_LITERAL_CONSTANTS_H

#include <cstdint>

/* Each function spells a name from the value's text or bits plus a precision suffix, then adds a
   read-only constant under it, accepting a symbol that already has that name. An int 5 at
   precision 2 is named "5_med", the uint 5 "5u_med". */
struct GLSLSymbolTable;
struct GLSLCompilerPrivateState;

bool DeclareBoolConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, bool bValue,
                         uint32_t ePrecision, uint32_t *pui32Id);
bool DeclareIntConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, int32_t i32Value,
                        uint32_t ePrecision, uint32_t *pui32Id);
bool DeclareUintConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32Value,
                         uint32_t ePrecision, uint32_t *pui32Id);
/* Named by the bits of the value, so 0.0 and -0.0 get separate symbols; a precision above 3 fails. */
bool DeclareFloatConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ePrecision,
                          uint32_t *pui32Id, float fValue);
bool DeclareDoubleConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ePrecision,
                           uint32_t *pui32Id, double dValue);

#endif /* GLINTOR_GLSL_LITERAL_CONSTANTS_H */
