#include <gtest/gtest.h>

#include <string>

#include "front_end_fixture.h"

namespace
{

TEST(KeywordClassification, KeywordsAndReservedWordsByVersion)
{
	{
		/* row_major is reserved in a version-150 shader outside a layout qualifier. */
		FrontEndRun sRun({"#version 150\nfloat row_major;\nlayout(row_major) uniform B { float f; };\n"});
		EXPECT_FALSE(ClassifyKeywords(&sRun.sState.sPrivate, sRun.asTokens.data(),
		                              static_cast<uint32_t>(sRun.asTokens.size())));
		EXPECT_EQ(sRun.Messages(), "ERROR: 0:2:6 reserved keyword 'row_major'.\n");
		EXPECT_EQ(sRun.asTokens[1].eKind, 309u);        /* float */
		EXPECT_EQ(sRun.asTokens[4].eKind, 294u);        /* layout */
		EXPECT_EQ(sRun.asTokens[6].eKind, GLSL_TOKEN_IDENTIFIER);
	}
	{
		FrontEndRun sRun({"#version 100\nuniform sampler3D s;\n"}, GLSL_LANGUAGE_ES);
		EXPECT_FALSE(ClassifyKeywords(&sRun.sState.sPrivate, sRun.asTokens.data(),
		                              static_cast<uint32_t>(sRun.asTokens.size())));
		EXPECT_EQ(sRun.Messages(), "ERROR: 0:2:8 reserved keyword 'sampler3D'.\n");
	}
	{
		FrontEndRun sRun({"#version 100\n#extension GL_OES_texture_3D : enable\nuniform sampler3D s;\n"},
		                 GLSL_LANGUAGE_ES);
		EXPECT_TRUE(ClassifyKeywords(&sRun.sState.sPrivate, sRun.asTokens.data(),
		                             static_cast<uint32_t>(sRun.asTokens.size())));
		EXPECT_EQ(sRun.asTokens[4].eKind, 283u);
		EXPECT_TRUE(IsExtensionBitSet(sRun.sState.sPrivate.sExtensions.sUnit.sSets.aui32Used, GLSL_EXT_OES_TEXTURE_3D));
	}
	{
		/* Shared codes, words of later versions and words of no version. */
		FrontEndRun sRun({"#version 330\nmat2x2 true false uint double\n"});
		ClassifyKeywords(&sRun.sState.sPrivate, sRun.asTokens.data(), static_cast<uint32_t>(sRun.asTokens.size()));
		EXPECT_EQ(sRun.asTokens[1].eKind, 317u);
		EXPECT_EQ(sRun.asTokens[2].eKind, 437u);
		EXPECT_EQ(sRun.asTokens[3].eKind, 437u);
		EXPECT_EQ(sRun.asTokens[4].eKind, 486u);
		EXPECT_EQ(sRun.asTokens[5].eKind, GLSL_TOKEN_IDENTIFIER);   /* double is reserved only up to 330: an error */
		EXPECT_EQ(sRun.Messages(), "ERROR: 0:2:23 reserved keyword 'double'.\n");
	}
}

/* Whole shaders of each language family must scan, preprocess, classify and parse. */
TEST(FrontEnd, WholeShadersParse)
{
	struct Case
	{
		const char *pszName;
		uint32_t eLanguage;
		uint32_t eStage;
		const char *pszSource;
	};
	const Case kCases[] = {
		{"desktop vertex", GLSL_LANGUAGE_DESKTOP, GLSL_SHADER_VERTEX,
		 "#version 330 core\n"
		 "#define SCALE 2.0\n"
		 "layout(location = 0) in vec3 position;\n"
		 "layout(location = 1) in vec2 uv;\n"
		 "uniform mat4 mvp;\n"
		 "out vec2 vUv;\n"
		 "void main()\n"
		 "{\n"
		 "    vUv = uv * SCALE;\n"
		 "    gl_Position = mvp * vec4(position, 1.0);\n"
		 "}\n"},
		{"desktop fragment", GLSL_LANGUAGE_DESKTOP, GLSL_SHADER_FRAGMENT,
		 "#version 330\n"
		 "in vec2 vUv;\n"
		 "uniform sampler2D tex;\n"
		 "uniform float gain[4];\n"
		 "out vec4 colour;\n"
		 "float weight(int i) { return i < 2 ? gain[i] : 0.5; }\n"
		 "void main() {\n"
		 "    vec4 sum = vec4(0.0);\n"
		 "    for (int i = 0; i < 4; ++i) {\n"
		 "        if (i == 3) break;\n"
		 "        sum += texture(tex, vUv) * weight(i);\n"
		 "    }\n"
		 "    switch (int(sum.x)) { case 0: sum.y = 1.0; break; default: discard; }\n"
		 "    colour = sum;\n"
		 "}\n"},
		{"ES vertex", GLSL_LANGUAGE_ES, GLSL_SHADER_VERTEX,
		 "attribute highp vec4 aPosition;\n"
		 "attribute mediump vec2 aCoord;\n"
		 "varying mediump vec2 vCoord;\n"
		 "uniform mat4 uMatrix;\n"
		 "void main(void) {\n"
		 "    vCoord = aCoord;\n"
		 "    gl_Position = uMatrix * aPosition;\n"
		 "}\n"},
		{"ES fragment", GLSL_LANGUAGE_ES, GLSL_SHADER_FRAGMENT,
		 "#version 300 es\n"
		 "precision mediump float;\n"
		 "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
		 "precision highp int;\n"
		 "#endif\n"
		 "in vec2 vCoord;\n"
		 "uniform sampler2D uTexture;\n"
		 "layout(location = 0) out vec4 fragColor;\n"
		 "void main() {\n"
		 "    vec4 c = texture(uTexture, vCoord);\n"
		 "    fragColor = vec4(c.rgb * c.a, c.a);\n"
		 "}\n"},
	};
	for (const Case &sCase : kCases)
	{
		FrontEndRun sRun({sCase.pszSource}, sCase.eLanguage);
		ASSERT_TRUE(sRun.bPreprocessed) << sCase.pszName << "\n" << sRun.Messages();
		EXPECT_EQ(sRun.Parse(sCase.eStage), GLSL_PARSE_ACCEPTED) << sCase.pszName << "\n" << sRun.Messages();
		EXPECT_EQ(sRun.Messages(), "") << sCase.pszName;
		EXPECT_EQ(sRun.sState.sList.ui32InternalErrorCount, 0u) << sCase.pszName;
	}
}

} /* namespace */
