/*
 * What the expression checks know of an operand: the type of whatever a
 * node's symbol is (variable, call result, swizzle, structure member) with
 * the type text of messages; the call-result records; and the conversion of
 * one operand to another precision or type.
 */
#ifndef GLINTOR_GLSL_EXPRESSION_OPERANDS_H
#define GLINTOR_GLSL_EXPRESSION_OPERANDS_H

#include <cstdint>

#include "glsl/sema/symbol_records.h"

struct GLSLSymbolTable;
struct GLSLSyntaxNode;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;

/* Type texts of messages are cut to this many characters. */
#define GLSL_TYPE_TEXT_SIZE 256u

/* The out type is a shallow copy: its lists stay the symbol's. */
bool GetSymbolTypeInfo(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32SymbolId,
                       uint32_t eStage, GLSLFullySpecifiedType *psType, uint32_t *peLValueState,
                       uint32_t *pui32ColumnCount, uint32_t *peArrayState, char *pszText);
/* The type text of messages, at most GLSL_TYPE_TEXT_SIZE bytes. */
void WriteTypeText(const GLSLFullySpecifiedType &sType, char *pszText);
bool AddCallResultSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                         const GLSLCallResultSymbol *psRecord, uint32_t *pui32Id);
/* eType GLSL_TYPE_INVALID keeps the operand's type. */
bool InsertConversion(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, uint32_t ui32Operand, uint32_t ePrecision,
                      uint32_t eType);

#endif /* GLINTOR_GLSL_EXPRESSION_OPERANDS_H */
