/*
 * Front-library services that are declared but not built yet. Each fails
 * the compile with an internal error naming itself; the work that builds
 * them replaces their bodies here.
 */
#include "api/compiler_private_state.h"
#include "api/hardware_compile.h"
#include "api/program_finalisation.h"
#include "glsl/diagnostics.h"

namespace
{

bool FailMissing(GLSLCompilerPrivateState *psState, const char *pszService)
{
	ReportErrorNoLocation(CompileMessageList(psState), "internal error: %s is not built yet\n", pszService);
	return CountInternalError(psState);
}

} // namespace

UNIFLEX_RENDER_TARGET_SETUP *CreateRenderTargetSetup(GLSLCompilerPrivateState *psState, const UNIFLEX_MRT_DESC *,
                                                     uint32_t)
{
	FailMissing(psState, "the render-target set-up (QTSUniFlexCreateRenderTargetSetup)");
	return nullptr;
}

void DestroyRenderTargetSetup(GLSLCompilerPrivateState *, UNIFLEX_RENDER_TARGET_SETUP *psSetup)
{
	/* Nothing is ever created until the set-up exists. */
	(void)psSetup;
}
