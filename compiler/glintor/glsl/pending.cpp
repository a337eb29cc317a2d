/*
 * Temporary bodies of services that other parts of the front end will
 * provide. Each fails loudly: it counts an internal error, so a compile that
 * reaches it fails.
 */
#include "diagnostics.h"
#include "pending_declarations.h"

uint32_t DeclareVariable(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *, GLSLSymbolTable *,
                         const GLSLToken *, const char *, const GLSLFullySpecifiedType *, bool, uint32_t, uint32_t,
                         uint32_t, const void *, uint32_t)
{
	CountInternalError(psPrivate);
	return 0;
}

uint32_t DeclareStructOrBlockType(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *, const GLSLToken *,
                                  const char *, GLSLStructSymbol *, uint32_t *pui32Id)
{
	*pui32Id = 0;
	CountInternalError(psPrivate);
	return 0;
}
