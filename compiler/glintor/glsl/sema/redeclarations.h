/*
 * Redeclaration of built-in variables (to change their precision,
 * qualifiers, layout or array size) and, in desktop GLSL, of global user
 * variables declared again from another source string.
 */
#ifndef GLINTOR_GLSL_REDECLARATIONS_H
#define GLINTOR_GLSL_REDECLARATIONS_H

#include <cstdint>

struct GLSLToken;
struct GLSLParseContext;
struct GLSLFullySpecifiedType;

/* The id of the redeclared variable, or 0 after an error. */
uint32_t RedeclareBuiltInVariable(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                                  const GLSLFullySpecifiedType *psType, uint32_t ui32ExistingId);
uint32_t RedeclareUserVariable(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                               const GLSLFullySpecifiedType *psType, uint32_t ui32ExistingId);

#endif /* GLINTOR_GLSL_REDECLARATIONS_H */
