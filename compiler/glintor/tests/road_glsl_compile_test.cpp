/*
 * Whole shaders of every stage through the exported GLSLCompileToUniflex,
 * each also accepted by the reference validator, with where each one ends
 * today: the stand-in that stops it, or success.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/glsl_road_driver.h"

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
 * and the LLVM passes to a Uniflex program, and compiles to hardware code. */
const RoadShader kShaders[] = {
	{"Vertex", GLSL_SHADER_VERTEX,
     "#version 310 es\nin vec4 position;\nout vec4 colour;\n"
     "void main() { colour = position * 0.5; gl_Position = position; }\n",
     nullptr},
	{"Fragment", GLSL_SHADER_FRAGMENT,
     "#version 310 es\nprecision mediump float;\nin vec4 colour;\nout vec4 result;\n"
     "void main() { result = colour; }\n",
     nullptr},
	{"Compute", GLSL_SHADER_COMPUTE,
     "#version 310 es\nlayout(local_size_x = 16, local_size_y = 8) in;\n"
     "void main() { uint i = gl_GlobalInvocationID.x + gl_LocalInvocationIndex; }\n",
     nullptr},
	{"Geometry", GLSL_SHADER_GEOMETRY,
     "#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n",
     nullptr},
	{"TessellationControl", GLSL_SHADER_TESSELLATION_CONTROL,
     "#version 320 es\nlayout(vertices = 3) out;\n"
     "void main() { gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     nullptr},
	{"TessellationEvaluation", GLSL_SHADER_TESSELLATION_EVALUATION,
     "#version 320 es\nlayout(triangles) in;\n"
     "void main() { gl_Position = gl_in[0].gl_Position * gl_TessCoord.x; }\n",
     nullptr},
};

void PrintTo(const RoadShader &sShader, std::ostream *psOut)
{
	*psOut << sShader.pszName;
}

class RoadGLSLCompile : public ::testing::TestWithParam<RoadShader>
{
  protected:
	void SetUp() override { ASSERT_TRUE(sDriver.Ready()); }

	glsl_road::Driver sDriver;
};

TEST_P(RoadGLSLCompile, EndsWhereItsServicesEnd)
{
	const RoadShader &sCase = GetParam();
	GLSLCompiledUniflexProgram *psResult = sDriver.Compile(sCase.eStage, sCase.pszSource, 0);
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
	sDriver.Free(psResult);

	/* Parse only goes through the whole front end and succeeds. */
	psResult = sDriver.Compile(sCase.eStage, sCase.pszSource, 0, nullptr, true);
	ASSERT_NE(psResult, nullptr);
	EXPECT_EQ(psResult->bSuccess, 1) << sCase.pszSource << (psResult->pszInfoLog ? psResult->pszInfoLog : "");
	EXPECT_EQ(psResult->psProgram, nullptr);
	sDriver.Free(psResult);
}

INSTANTIATE_TEST_SUITE_P(EveryStage, RoadGLSLCompile, ::testing::ValuesIn(kShaders),
                         [](const ::testing::TestParamInfo<RoadShader> &sInfo) { return sInfo.param.pszName; });

} // namespace
