/*
 * A desktop shader computing in double precision through the exported
 * GLSLCompileToUniflex: the front end marks the module for the double
 * emulation, the double-support pass leaves no double arithmetic, and the
 * compile goes on to the hardware compile, where it ends today.
 */
#include <gtest/gtest.h>

#include <string>

#include "glsl_compiler.h"
#include "qlu.h"

namespace
{

const char *const kDoubleShader = R"(#version 400
layout(location = 0) out vec4 result;
uniform dvec3 a;
uniform dvec3 b;
uniform dmat3 m;
uniform dmat2 n;
uniform double s;
uniform int k;
void main()
{
	dvec3 v = m * a + b * s;
	dvec2 w = n * v.xy - dvec2(k);
	double d = dot(v, b) / (s - 1.0lf) + w.x * w.y;
	if (d < s)
		v = -v;
	d = d + fract(d) + abs(v.z) + floor(w.y) + fma(s, d, s);
	result = vec4(vec3(v), float(d));
	if (uint(d) > 3u)
		result.x = float(k);
}
)";

TEST(RoadDoubleGLSL, DoubleShaderReachesTheHardwareCompile)
{
	GLSLCompilerContext sContext{};
	int32_t *pi32Limits = sContext.aiBuiltInLimits;
	pi32Limits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
	pi32Limits[GLSL_LIMIT_MAX_CLIP_DISTANCES] = 8;
	pi32Limits[GLSL_LIMIT_MAX_VERTEX_ATTRIBS] = 16;
	pi32Limits[GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS] = 16;
	GLSLBuiltInPrecisions &sP = sContext.sBuiltInPrecisions;
	sP.eVertexFloat = sP.eVertexInt = sP.eVertexSampler = GLSL_PRECISION_HIGH;
	sP.eFragmentInt = sP.eFragmentSampler = GLSL_PRECISION_HIGH;
	sP.eAtomicUint = GLSL_PRECISION_HIGH;
	sContext.eLanguage = GLSL_LANGUAGE_DESKTOP;
	ASSERT_EQ(GLSLInitCompiler(&sContext), 1u);

	const char *apszStrings[] = {kDoubleShader};
	const char *const *const appszUnits[] = {apszStrings};
	const uint32_t aui32Counts[] = {1};
	GLSLShaderCompileInfo sShader{};
	sShader.psCompilerContext = &sContext;
	sShader.ui32UnitCount = 1;
	sShader.pui32StringCounts = aui32Counts;
	sShader.pppszStrings = appszUnits;
	sShader.eShaderKind = GLSL_SHADER_FRAGMENT;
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
	EXPECT_EQ(sLog.find("DoubleSupportPass"), std::string::npos) << sLog;
	EXPECT_EQ(sLog.find("cannot be emulated"), std::string::npos) << sLog;
	EXPECT_EQ(sLog.find("double emulation"), std::string::npos) << sLog;
	EXPECT_NE(sLog.find("internal error: the hardware compile failed with UF_ERR_"), std::string::npos) << sLog;
	GLSLFreeCompiledUniflexProgram(&sContext, psResult);
	GLSLShutDownCompiler(&sContext);
}

} // namespace
