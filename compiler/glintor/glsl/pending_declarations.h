/*
 * Declaration services that the built-in declarations call and that the
 * declaration checks and structure handling will provide.
 */
#ifndef GLINTOR_GLSL_PENDING_DECLARATIONS_H
#define GLINTOR_GLSL_PENDING_DECLARATIONS_H

#include <cstdint>

struct GLSLToken;
struct GLSLSymbolTable;
struct GLSLParseContext;
struct GLSLStructSymbol;
struct GLSLFullySpecifiedType;
struct GLSLCompilerPrivateState;

/* Declares a variable; the symbol id, or 0 after an error. */
uint32_t DeclareVariable(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext, GLSLSymbolTable *psTable,
                         const GLSLToken *psToken, const char *pszName, const GLSLFullySpecifiedType *psType,
                         bool bBuiltIn, uint32_t ui32BuiltInId, uint32_t ui32SymbolFlags, uint32_t ui32ValueSize,
                         const void *pvValue, uint32_t eStage);

/* Declares a struct or block type from its definition record: 1 with the id, or 0. */
uint32_t DeclareStructOrBlockType(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                  const GLSLToken *psToken, const char *pszName, GLSLStructSymbol *psStruct,
                                  uint32_t *pui32Id);

#endif /* GLINTOR_GLSL_PENDING_DECLARATIONS_H */
