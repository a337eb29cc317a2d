/*
 * Whole shaders of every stage through the exported GLSLCompileToUniflex,
 * each also accepted by the reference validator, with where each one ends
 * today: the stand-in that stops it, or success.
 */
#include <gtest/gtest.h>

#include <string>

#include "glsl_compiler.h"
#include "qlu.h"

namespace
{

struct RoadShader
{
	const char *pszName;
	uint32_t eStage;
	const char *pszSource;
	/* Where the compile ends: a text of its info log; null when it
	 * compiles. */
	const char *pszStop;
};

/* Every stage gets through the translation, its saving, its stage lowering
 * and the LLVM passes to a Uniflex program, and ends in the hardware
 * compile, which does not take it yet; the log names the back end's
 * result. */
const char *const kHardwareCompile = "internal error: the hardware compile failed with UF_ERR_";

const RoadShader kShaders[] = {
	{"Vertex", GLSL_SHADER_VERTEX,
     "#version 310 es\nin vec4 position;\nout vec4 colour;\n"
     "void main() { colour = position * 0.5; gl_Position = position; }\n",
     kHardwareCompile},
	{"Fragment", GLSL_SHADER_FRAGMENT,
     "#version 310 es\nprecision mediump float;\nin vec4 colour;\nout vec4 result;\n"
     "void main() { result = colour; }\n",
     kHardwareCompile},
	{"Compute", GLSL_SHADER_COMPUTE,
     "#version 310 es\nlayout(local_size_x = 16, local_size_y = 8) in;\n"
     "void main() { uint i = gl_GlobalInvocationID.x + gl_LocalInvocationIndex; }\n",
     kHardwareCompile},
	{"Geometry", GLSL_SHADER_GEOMETRY,
     "#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n",
     kHardwareCompile},
	{"TessellationControl", GLSL_SHADER_TESSELLATION_CONTROL,
     "#version 320 es\nlayout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     kHardwareCompile},
	{"TessellationEvaluation", GLSL_SHADER_TESSELLATION_EVALUATION,
     "#version 320 es\nlayout(triangles) in;\n"
     "void main() { gl_Position = gl_in[0].gl_Position * gl_TessCoord.x; }\n",
     kHardwareCompile},
};

void PrintTo(const RoadShader &sShader, std::ostream *psOut)
{
	*psOut << sShader.pszName;
}

class RoadGLSLCompile : public ::testing::TestWithParam<RoadShader>
{
  protected:
	void SetUp() override
	{
		int32_t *pi32Limits = sContext.aiBuiltInLimits;
		pi32Limits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
		pi32Limits[GLSL_LIMIT_MAX_CLIP_DISTANCES] = 8;
		pi32Limits[GLSL_LIMIT_MAX_VERTEX_ATTRIBS] = 16;
		pi32Limits[GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS] = 16;
		pi32Limits[GLSL_LIMIT_MAX_PATCH_VERTICES] = 32;
		pi32Limits[GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_VERTICES] = 256;
		pi32Limits[GLSL_LIMIT_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS] = 1024;
		pi32Limits[GLSL_LIMIT_MAX_TESS_GEN_LEVEL] = 64;
		pi32Limits[GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS] = 32;
		for (uint32_t i = 0; i < 3; i++)
		{
			pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + i] = 1024;
			pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT + i] = 65535;
		}
		pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS] = 1024;
		GLSLBuiltInPrecisions &sP = sContext.sBuiltInPrecisions;
		sP.eVertexFloat = sP.eVertexInt = sP.eVertexSampler = GLSL_PRECISION_HIGH;
		sP.eFragmentInt = sP.eFragmentSampler = GLSL_PRECISION_MEDIUM;
		sP.eAtomicUint = GLSL_PRECISION_HIGH;
		sContext.eLanguage = GLSL_LANGUAGE_ES;
		ASSERT_EQ(GLSLInitCompiler(&sContext), 1u);
	}
	void TearDown() override { GLSLShutDownCompiler(&sContext); }

	GLSLCompilerContext sContext{};
};

TEST_P(RoadGLSLCompile, EndsWhereItsServicesEnd)
{
	const RoadShader &sCase = GetParam();
	const char *apszStrings[] = {sCase.pszSource};
	const char *const *const appszUnits[] = {apszStrings};
	const uint32_t aui32Counts[] = {1};
	GLSLShaderCompileInfo sShader{};
	sShader.psCompilerContext = &sContext;
	sShader.ui32UnitCount = 1;
	sShader.pui32StringCounts = aui32Counts;
	sShader.pppszStrings = appszUnits;
	sShader.eShaderKind = sCase.eStage;
	sShader.bProgramChecks = 1;
	UNIFLEX_SA_OFFSETS sParameters{};
	UNIFLEX_SA_OFFSETS *apsParameters[] = {&sParameters};
	GLSLCompileRequest sRequest{};
	sRequest.psShader = &sShader;
	sRequest.ppsHardwareParameters = apsParameters;
	sRequest.ui32OutputOptions = GLSL_OUTPUT_MESSAGES;

	GLSLCompiledUniflexProgram *psResult = GLSLCompileToUniflex(&sRequest);
	ASSERT_NE(psResult, nullptr);
	const std::string sLog = psResult->pszInfoLog != nullptr ? psResult->pszInfoLog : "";
	if (sCase.pszStop == nullptr)
	{
		EXPECT_EQ(psResult->bSuccess, 1) << sCase.pszSource << sLog;
	}
	else
	{
		EXPECT_EQ(psResult->bSuccess, 0) << sCase.pszSource << sLog;
		EXPECT_EQ(sLog.rfind("Compile failed.\n", 0), 0u) << sLog;
		EXPECT_NE(sLog.find(sCase.pszStop), std::string::npos) << sCase.pszSource << sLog;
		/* A failed compile hands back no program. */
		EXPECT_EQ(psResult->psProgram, nullptr) << sLog;
		EXPECT_EQ(psResult->psInfo, nullptr) << sLog;
	}
	EXPECT_EQ(psResult->eShaderKind, sCase.eStage);
	/* Whatever the outcome, the parsed shader's intermediate is kept. */
	GLSLFreeCompiledUniflexProgram(&sContext, psResult);

	/* Parse only goes through the whole front end and succeeds. */
	sShader.bParseOnly = 1;
	psResult = GLSLCompileToUniflex(&sRequest);
	ASSERT_NE(psResult, nullptr);
	EXPECT_EQ(psResult->bSuccess, 1) << sCase.pszSource << (psResult->pszInfoLog ? psResult->pszInfoLog : "");
	EXPECT_EQ(psResult->psProgram, nullptr);
	GLSLFreeCompiledUniflexProgram(&sContext, psResult);
}

INSTANTIATE_TEST_SUITE_P(EveryStage, RoadGLSLCompile, ::testing::ValuesIn(kShaders),
                         [](const ::testing::TestParamInfo<RoadShader> &sInfo) { return sInfo.param.pszName; });

} // namespace
