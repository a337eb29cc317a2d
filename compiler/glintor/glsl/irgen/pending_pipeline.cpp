/*
 * Services of code generation that no landed code builds yet. Each fails
 * loudly, counting an internal error, until its owner replaces it.
 */
#include "glsl/irgen/glsl_pipeline.h"

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"

GLSLTranslationResult *RunGLSLPipeline(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *, GLSLSymbolTable *)
{
	CountInternalError(psPrivate);
	return nullptr;
}
