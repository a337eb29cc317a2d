/*
 * Symbol-table services that are declared but not built yet. Each fails the
 * compile with an internal error naming itself; the issue that builds one
 * replaces its body here.
 */
#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/sema/variable_symbols.h"

bool AddBuiltinSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *, const char *, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t *)
{
	ReportErrorNoLocation(CompileMessageList(psPrivate), "internal error: AddBuiltinSymbol is not built yet");
	CountInternalError(psPrivate);
	return false;
}
