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

bool PlaceProgramValues(GLSLCompilerPrivateState *psState, const GLSLFinalisationSource &sSource,
                        GLSLUniflexProgramDesc *, GLSLProgramInterfaceInfo *)
{
	const bool bWorkGroupId = sSource.shaderKind == GLSL_SHADER_COMPUTE &&
	                          (sSource.workGroupRegisters[0] != 0xFFFF || sSource.workGroupRegisters[1] != 0xFFFF ||
	                           sSource.workGroupRegisters[2] != 0xFFFF);
	/* A program without global values has nothing to place. */
	if (sSource.referencedValueCount == 0 && !bWorkGroupId)
	{
		return true;
	}
	return FailMissing(psState, "variable placement and the program-interface information");
}
