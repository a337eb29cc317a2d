/*
 * Internal names: overloaded functions, methods, subroutine types, result
 * temporaries and default precisions are named with '@' separators, so that
 * they never clash with a source identifier and the base-name lookups find
 * every overload of a source name. Also the default-precision mechanism built
 * on them and the declarations of prepared function, variable and parameter
 * records.
 */
#ifndef GLINTOR_GLSL_MANGLED_NAMES_H
#define GLINTOR_GLSL_MANGLED_NAMES_H

#include <cstddef>
#include <cstdint>

#include "glsl/sema/symbol_records.h"

struct GLSLSymbolTable;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;

/* Newly allocated names (free with free()), or NULL when memory is exhausted. */
char *MangleFunctionName(GLSLSymbolTable *psTable, const char *pszOwner, const char *pszName,
                         uint32_t ui32ParameterCount, const GLSLFullySpecifiedType *psParameterTypes);
char *MangleSubroutineTypeName(const char *pszName);
/* The mangled name in the caller's buffer: its text, or NULL when memory is exhausted. */
class GLSLNameBuffer;
const char *MangleFunctionName(GLSLNameBuffer *psName, GLSLSymbolTable *psTable, const char *pszOwner,
                               const char *pszName, uint32_t ui32ParameterCount,
                               const GLSLFullySpecifiedType *psParameterTypes);

void ResultTempName(GLSLParseContext *psContext, char *pszBuffer, size_t uBufferSize, uint32_t eTypeSpecifier,
                    uint32_t ui32StructId);
uint32_t ResultTempNameLength(GLSLParseContext *psContext, uint32_t eTypeSpecifier, uint32_t ui32StructId);

bool SetDefaultPrecision(GLSLParseContext *psContext, uint32_t ePrecision, uint32_t eTypeSpecifier);
uint32_t GetDefaultPrecision(GLSLParseContext *psContext, uint32_t eTypeSpecifier);
bool RefreshDefaultPrecisions(GLSLParseContext *psContext);

bool DeclareFunctionSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                           const GLSLFunctionSymbol *psFunction, uint32_t *pui32Id);
bool DeclareVariableSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                           const GLSLVariableSymbol *psVariable, bool bAllowExisting, uint32_t *pui32Id);
bool DeclareParameterSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                            const GLSLVariableSymbol *psVariable, uint32_t *pui32Id);
/* Adds "gl_ClipDistance" to the members of a struct being built. */
bool AddClipDistanceMember(GLSLStructSymbol *psStruct, const int32_t *pi32Size);

#endif /* GLINTOR_GLSL_MANGLED_NAMES_H */
