/*
 * What the front end's benchmark and the suite agreement measure share: a
 * compiler context with round limits and high default precisions, the stage
 * of a shader file from its extension, and one parse-only compile of a
 * single source string through RunGLSLFrontEnd.
 */
#ifndef GLINTOR_BENCH_GLSL_BENCH_COMPILE_H
#define GLINTOR_BENCH_GLSL_BENCH_COMPILE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "glsl/diagnostics.h"
#include "glsl/driver/front_end.h"
#include "glsl_compiler.h"

/* Sets the language, round limits and high default precisions on a context
 * not yet initialised. */
inline void SetBenchContext(GLSLCompilerContext *psContext, uint32_t eLanguage)
{
	psContext->eLanguage = eLanguage;
	const struct
	{
		uint32_t eEntry;
		int32_t i32Value;
	} kLimits[] = {{GLSL_LIMIT_MAX_VERTEX_ATTRIBS, 16},
	               {GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS, 16},
	               {GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 48},
	               {GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16},
	               {GLSL_LIMIT_MAX_TEXTURE_COORDS, 8},
	               {GLSL_LIMIT_MAX_CLIP_DISTANCES, 8},
	               {GLSL_LIMIT_MAX_DRAW_BUFFERS, 8},
	               {GLSL_LIMIT_MAX_LIGHTS, 8},
	               {GLSL_LIMIT_MAX_TEXTURE_UNITS, 8},
	               {GLSL_LIMIT_MAX_LOCATIONS, 16},
	               {GLSL_LIMIT_MAX_VARYING_COMPONENTS, 64},
	               {GLSL_LIMIT_MAX_VARYING_VECTORS, 16},
	               {GLSL_LIMIT_MAX_VERTEX_UNIFORM_VECTORS, 1024},
	               {GLSL_LIMIT_MAX_FRAGMENT_UNIFORM_VECTORS, 1024},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE, 1024},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 1, 1024},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 2, 64},
	               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, 1024}};
	for (const auto &sLimit : kLimits)
	{
		psContext->aiBuiltInLimits[sLimit.eEntry] = sLimit.i32Value;
	}
	GLSLBuiltInPrecisions &sP = psContext->sBuiltInPrecisions;
	sP.eVertexFloat = sP.eVertexInt = sP.eVertexSampler = GLSL_PRECISION_HIGH;
	sP.eFragmentFloat = sP.eFragmentInt = sP.eFragmentSampler = GLSL_PRECISION_HIGH;
	sP.eAtomicUint = GLSL_PRECISION_HIGH;
}

inline bool StageOfFile(const std::string &sName, uint32_t *peStage)
{
	static const struct
	{
		const char *pszExtension;
		uint32_t eStage;
	} kStages[] = {{".vert", GLSL_SHADER_VERTEX},
	               {".frag", GLSL_SHADER_FRAGMENT},
	               {".geom", GLSL_SHADER_GEOMETRY},
	               {".tesc", GLSL_SHADER_TESSELLATION_CONTROL},
	               {".tese", GLSL_SHADER_TESSELLATION_EVALUATION},
	               {".comp", GLSL_SHADER_COMPUTE}};
	for (const auto &sStage : kStages)
	{
		const size_t uLength = strlen(sStage.pszExtension);
		if (sName.size() > uLength && sName.compare(sName.size() - uLength, uLength, sStage.pszExtension) == 0)
		{
			*peStage = sStage.eStage;
			return true;
		}
	}
	return false;
}

/* One parse-only compile of sSource on an initialised context; the messages
 * go to *psList, whose texts the caller releases. */
inline bool RunParseOnly(GLSLCompilerContext *psContext, uint32_t eStage, const std::string &sSource,
                         bool bProgramChecks, GLSLMessageList *psList)
{
	const char *pszSource = sSource.c_str();
	const char *const *ppszStrings = &pszSource;
	const uint32_t ui32Strings = 1;
	GLSLShaderCompileInfo sInfo{};
	sInfo.psCompilerContext = psContext;
	sInfo.ui32UnitCount = 1;
	sInfo.pui32StringCounts = &ui32Strings;
	sInfo.pppszStrings = &ppszStrings;
	sInfo.eShaderKind = eStage;
	sInfo.bProgramChecks = bProgramChecks ? 1 : 0;
	sInfo.bParseOnly = 1;
	GLSLTranslationResult *psResult = nullptr;
	uint32_t ui32Flags = 0;
	return RunGLSLFrontEnd(&sInfo, &psResult, &ui32Flags, psList);
}

#endif
