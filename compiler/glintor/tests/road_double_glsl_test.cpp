/*
 * Desktop shaders computing in double precision through the exported
 * GLSLCompileToUniflex: the front end marks the module for the double
 * emulation, and the double-support pass leaves no double arithmetic, so
 * the compile goes on as far as the other services go.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/glsl_road_driver.h"

namespace
{

/* Where a shader's compile ends: a text of its info log. */
struct RoadDoubleShader
{
	const char *pszName;
	const char *pszSource;
	const char *pszStop; /* none: it compiles to hardware code */
};

const RoadDoubleShader kShaders[] = {
	/* dvec and dmat arithmetic, compares, conversions and the emulated
	 * intrinsics, whose emulation switches on 64-bit values, compile to
	 * hardware code. */
	{"VectorsAndMatrixColumns", R"(#version 400
layout(location = 0) out vec4 result;
uniform dvec3 a;
uniform dvec3 b;
uniform dmat3 m;
uniform double s;
uniform int k;
void main()
{
	dmat3 p = m + m;
	dvec3 v = p[0] * a.x + p[1] * s - p[2] / b.z;
	double d = dot(v, b) / (s - 1.0lf) + double(k);
	if (d < s)
		v = -v;
	d = d + fract(d) + abs(v.z) + floor(v.y) + fma(s, d, s) + round(d) + roundEven(d);
	result = vec4(vec3(v), float(d));
	if (uint(d) > 3u || int(v.x) < k)
		result.x = float(k);
}
)",
     nullptr},
	/* A matrix product is a matrix built-in: its double body is written
	 * and emulated like the rest, and it compiles to hardware code. */
	{"MatrixProduct", R"(#version 400
layout(location = 0) out vec4 result;
uniform dvec3 a;
uniform dmat3 m;
void main()
{
	result = vec4(vec3(m * a), 1.0);
}
)",
     nullptr},
};

void PrintTo(const RoadDoubleShader &sShader, std::ostream *psOut)
{
	*psOut << sShader.pszName;
}

class RoadDoubleGLSL : public ::testing::TestWithParam<RoadDoubleShader>
{
};

TEST_P(RoadDoubleGLSL, EndsWhereItsServicesEnd)
{
	const RoadDoubleShader &sCase = GetParam();
	glsl_road::Driver sDriver;
	ASSERT_TRUE(sDriver.Ready());
	GLSLCompiledUniflexProgram *psResult = sDriver.Compile(GLSL_SHADER_FRAGMENT, sCase.pszSource, 0);
	ASSERT_NE(psResult, nullptr);
	const std::string sLog = psResult->pszInfoLog != nullptr ? psResult->pszInfoLog : "";
	EXPECT_EQ(sLog.find("DoubleSupportPass"), std::string::npos) << sLog;
	EXPECT_EQ(sLog.find("double emulation"), std::string::npos) << sLog;
	if (sCase.pszStop == nullptr)
	{
		EXPECT_EQ(psResult->bSuccess, 1) << sLog;
	}
	else
	{
		EXPECT_EQ(psResult->bSuccess, 0) << sLog;
		EXPECT_NE(sLog.find(sCase.pszStop), std::string::npos) << sLog;
	}
	sDriver.Free(psResult);
}

INSTANTIATE_TEST_SUITE_P(Doubles, RoadDoubleGLSL, ::testing::ValuesIn(kShaders),
                         [](const ::testing::TestParamInfo<RoadDoubleShader> &sInfo) { return sInfo.param.pszName; });

} // namespace
