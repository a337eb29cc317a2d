/* Whole sources through RunGLSLFrontEnd, the way the compile driver calls it. */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "api/compiler_private_state.h"
#include "api/glsl_intermediate.h"
#include "front_end_fixture.h"
#include "glsl/driver/front_end.h"
#include "glsl/sema/symbol_table.h"
#include "test_support.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t ES = GLSL_LANGUAGE_ES;

/* An initialised compiler context with small, round limits and high
 * default precisions; each Compile is one compile on it. */
struct DriverRun
{
	GLSLCompilerContext sContext{};
	GLSLMessageList sList{};

	explicit DriverRun(uint32_t eLanguage)
	{
		sContext.eLanguage = eLanguage;
		int32_t *pi32Limits = sContext.aiBuiltInLimits;
		const struct
		{
			uint32_t eEntry;
			int32_t i32Value;
		} kLimits[] = {{GLSL_LIMIT_MAX_TEXTURE_COORDS, 8},
		               {GLSL_LIMIT_MAX_CLIP_DISTANCES, 8},
		               {GLSL_LIMIT_MAX_DRAW_BUFFERS, 4},
		               {GLSL_LIMIT_MAX_LIGHTS, 8},
		               {GLSL_LIMIT_MAX_TEXTURE_UNITS, 8},
		               {GLSL_LIMIT_MAX_LOCATIONS, 16},
		               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE, 1024},
		               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 1, 1024},
		               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 2, 64},
		               {GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, 1024}};
		for (const auto &sLimit : kLimits)
		{
			pi32Limits[sLimit.eEntry] = sLimit.i32Value;
		}
		GLSLBuiltInPrecisions &sP = sContext.sBuiltInPrecisions;
		sP.eVertexFloat = sP.eVertexInt = sP.eVertexSampler = GLSL_PRECISION_HIGH;
		sP.eFragmentFloat = sP.eFragmentInt = sP.eFragmentSampler = GLSL_PRECISION_HIGH;
		sP.eAtomicUint = GLSL_PRECISION_HIGH;
		EXPECT_EQ(GLSLInitCompiler(&sContext), 1u);
	}
	~DriverRun()
	{
		ReleaseMessageListTexts(&sList);
		GLSLShutDownCompiler(&sContext);
	}
	DriverRun(const DriverRun &) = delete;
	DriverRun &operator=(const DriverRun &) = delete;

	/* One compile of the units (one string each); the built-in table and the
	 * messages of an earlier compile are dropped first, as the compile
	 * driver does between compiles. */
	bool Compile(uint32_t eStage, const std::vector<std::string> &asUnits, bool bParseOnly = true,
	             bool bKeepBuiltIns = false)
	{
		ReleaseMessageListTexts(&sList);
		sList = GLSLMessageList{};
		if (!bKeepBuiltIns)
		{
			DestroyBuiltInSymbolTable(&sContext);
		}
		std::vector<const char *> apszStrings;
		for (const std::string &sUnit : asUnits)
		{
			apszStrings.push_back(sUnit.c_str());
		}
		std::vector<const char *const *> appszUnits;
		std::vector<uint32_t> aui32Counts;
		for (const char *&pszString : apszStrings)
		{
			appszUnits.push_back(&pszString);
			aui32Counts.push_back(1);
		}
		GLSLShaderCompileInfo sInfo{};
		sInfo.psCompilerContext = &sContext;
		sInfo.ui32UnitCount = static_cast<uint32_t>(asUnits.size());
		sInfo.pui32StringCounts = aui32Counts.empty() ? nullptr : aui32Counts.data();
		sInfo.pppszStrings = appszUnits.empty() ? nullptr : appszUnits.data();
		sInfo.eShaderKind = eStage;
		sInfo.bProgramChecks = 1;
		sInfo.bParseOnly = bParseOnly ? 1 : 0;
		GLSLTranslationResult *psResult = nullptr;
		uint32_t ui32Flags = 0;
		const bool bResult = RunGLSLFrontEnd(&sInfo, &psResult, &ui32Flags, &sList);
		EXPECT_EQ(psResult, nullptr);
		return bResult;
	}

	/* One compile from a stored intermediate, with parse only. */
	bool CompileStored(uint32_t eStage, const GLSLIntermediate *psIntermediate)
	{
		ReleaseMessageListTexts(&sList);
		sList = GLSLMessageList{};
		DestroyBuiltInSymbolTable(&sContext);
		GLSLShaderCompileInfo sInfo{};
		sInfo.psCompilerContext = &sContext;
		sInfo.eShaderKind = eStage;
		sInfo.bProgramChecks = 1;
		sInfo.bParseOnly = 1;
		sInfo.bIntermediateSupplied = 1;
		sInfo.psIntermediate = psIntermediate;
		GLSLTranslationResult *psResult = nullptr;
		uint32_t ui32Flags = 0;
		return RunGLSLFrontEnd(&sInfo, &psResult, &ui32Flags, &sList);
	}

	std::string Messages() const { return AllMessages(sList); }
};

void AppendPrinted(void *pvText, const char *pszFormat, ...)
{
	char acText[256];
	va_list args;
	va_start(args, pszFormat);
	vsnprintf(acText, sizeof(acText), pszFormat, args);
	va_end(args);
	*static_cast<std::string *>(pvText) += acText;
}

} // namespace

/* Stage availability and the whole-program checks, each with the exact
 * messages; a case that passes its checks is compiled with parse only. */
TEST(FrontEndDriver, StageAndProgramChecks)
{
	struct Case
	{
		const char *pszName;
		uint32_t eLanguage;
		uint32_t eStage;
		bool bParseOnly;
		const char *pszSource;
		bool bResult;
		const char *pszMessages;
	};
	const char *const pszEmptyMain = "void main() {}\n";
	const Case kCases[] = {
		{"geometry needs 150 or an extension", D, GLSL_SHADER_GEOMETRY, true, "#version 140\nvoid main() {}\n", false,
	     "ERROR: Geometry shader is not present in 140, extension is required.\n"
	     "ERROR: Unsupported shader type for this profile.\n"},
		{"geometry with its layouts", D, GLSL_SHADER_GEOMETRY, true,
	     "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nvoid main() {}\n", true, ""},
		{"geometry without layouts", D, GLSL_SHADER_GEOMETRY, true, "#version 150\nvoid main() {}\n", false,
	     "ERROR: At least one geometry shader must declare input layout.\n"
	     "ERROR: At least one geometry shader must declare output layout.\n"},
		{"compute in ES 300", ES, GLSL_SHADER_COMPUTE, true, "#version 300 es\nvoid main() {}\n", false,
	     "ERROR: Compute shader is not present in 300, extension is required.\n"
	     "ERROR: Unsupported shader type for this profile.\n"},
		{"tessellation evaluation in 330", D, GLSL_SHADER_TESSELLATION_EVALUATION, true,
	     "#version 330\nvoid main() {}\n", false,
	     "ERROR: Tessellation evaluation shader is not present in 330, extension is required.\n"
	     "ERROR: Unsupported shader type for this profile.\n"},
		{"work group too large", D, GLSL_SHADER_COMPUTE, false,
	     "#version 430\nlayout(local_size_x = 32, local_size_y = 32, local_size_z = 2) in;\nvoid main() {}\n", false,
	     "ERROR: Work group size (32x32x2 = 2048) exceeds GL_MAX_COMPUTE_WORKGROUP_INVOCATIONS (1024).\n"},
		{"work group at the limit", D, GLSL_SHADER_COMPUTE, true,
	     "#version 430\nlayout(local_size_x = 32, local_size_y = 32) in;\nvoid main() {}\n", true, ""},
		{"gl_Position unwritten in 120", D, GLSL_SHADER_VERTEX, false, "#version 120\nvoid main() {}\n", false,
	     "ERROR: gl_Position must be written by all paths through a vertex shader.\n"},
		{"main missing", D, GLSL_SHADER_FRAGMENT, false, "#version 330\nvoid f() {}\n", false,
	     "ERROR: main() function is missing.\n"},
		{"called but never defined", D, GLSL_SHADER_FRAGMENT, false, "#version 330\nvoid f();\nvoid main() { f(); }\n",
	     false, "ERROR: Function 'f' has no body.\n"},
		{"declared, never called", D, GLSL_SHADER_FRAGMENT, true, "#version 330\nvoid f();\nvoid main() {}\n", true,
	     ""},
		{"syntax error alone", D, GLSL_SHADER_FRAGMENT, false, "#version 330\nvoid main() { x }\n", false,
	     "ERROR: 0:2: 'x' : undeclared identifier\nERROR: 0:2: Unexpected syntax error\n"},
		{"empty source", D, GLSL_SHADER_FRAGMENT, true, "", false, "ERROR: Unexpected end of source found\n"},
		{"plain fragment shader", D, GLSL_SHADER_FRAGMENT, true, pszEmptyMain, true, ""},
		{"ES vertex shader", ES, GLSL_SHADER_VERTEX, true,
	     "#version 300 es\nin vec4 p;\nvoid main() { gl_Position = p; }\n", true, ""},
	};
	for (const Case &sCase : kCases)
	{
		DriverRun sRun(sCase.eLanguage);
		const bool bResult = sRun.Compile(sCase.eStage, {sCase.pszSource}, sCase.bParseOnly);
		EXPECT_EQ(bResult, sCase.bResult) << sCase.pszName << "\n" << sRun.Messages();
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszName << "\n" << sCase.pszSource;
	}
}

TEST(FrontEndDriver, SourceChecks)
{
	DriverRun sRun(D);
	EXPECT_FALSE(sRun.Compile(GLSL_SHADER_FRAGMENT, {}));
	EXPECT_EQ(sRun.Messages(), "ERROR: No source code supplied.\n");

	/* An uninitialised context counts an internal error and reads nothing. */
	GLSLCompilerContext sContext = sRun.sContext;
	sContext.bInitialised = 0;
	GLSLShaderCompileInfo sInfo{};
	sInfo.psCompilerContext = &sContext;
	GLSLMessageList sList{};
	GLSLTranslationResult *psResult = nullptr;
	EXPECT_FALSE(RunGLSLFrontEnd(&sInfo, &psResult, nullptr, &sList));
	EXPECT_EQ(sList.ui32InternalErrorCount, 1u);
	EXPECT_FALSE(RunGLSLFrontEnd(nullptr, &psResult, nullptr, &sList));
}

/* Several units: each keeps its own version, the second sees the first's
 * functions, and a unit without "#version" gets the default version. */
TEST(FrontEndDriver, UnitsAreJoined)
{
	DriverRun sRun(D);
	EXPECT_TRUE(
		sRun.Compile(GLSL_SHADER_FRAGMENT, {"#version 330\nfloat f() { return 1.0; }\n", "float g() { return 2.0; }\n",
	                                        "#version 330\nvoid main() { float x = f() + g(); }\n"}))
		<< sRun.Messages();

	/* Many units each with a macro table of its own: each is released once
	 * its unit is preprocessed, so the number of units has no bound. */
	std::vector<std::string> asUnits;
	for (int i = 0; i < 60; i++)
	{
		asUnits.push_back("#version 330\n#define V" + std::to_string(i) + " 1.0\nfloat a" + std::to_string(i) + " = V" +
		                  std::to_string(i) + ";\n");
	}
	asUnits.push_back("#version 330\nvoid main() {}\n");
	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_FRAGMENT, asUnits)) << sRun.Messages();
	EXPECT_EQ(sRun.Messages(), "");
}

/* "#version 100" turns a desktop compile into an ES one for that compile
 * only: the caller's context is desktop again afterwards. */
TEST(FrontEndDriver, ESVersionLastsForOneCompile)
{
	DriverRun sRun(D);
	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_FRAGMENT, {"#version 100\nprecision mediump float;\nvoid main() {}\n"}))
		<< sRun.Messages();
	EXPECT_EQ(sRun.sContext.eLanguage, D);
	/* The next compile is desktop: a desktop-only type is known again. */
	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_FRAGMENT, {"#version 130\nuniform sampler1D s;\nvoid main() {}\n"}))
		<< sRun.Messages();
}

/* Deep nesting through the whole front end ends in an error or an
 * accepted program, never in exhausted native stack. */
TEST(FrontEndDriver, DeepNesting)
{
	DriverRun sRun(D);
	std::string sBlocks = "void main() ";
	std::string sParens = "void main() { float x = ";
	for (int i = 0; i < 2000; i++)
	{
		sBlocks += "{";
		sParens += "(";
	}
	sParens += "1.0";
	for (int i = 0; i < 2000; i++)
	{
		sBlocks += "}";
		sParens += ")";
	}
	sParens += "; }\n";
	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_FRAGMENT, {sBlocks})) << sRun.Messages();
	/* Expressions have a depth bound of their own. */
	EXPECT_FALSE(sRun.Compile(GLSL_SHADER_FRAGMENT, {sParens}));
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: '' : expression or statement nested too deeply\n");

	std::string sTooDeep = "void main() ";
	for (int i = 0; i < 20000; i++)
	{
		sTooDeep += "{";
	}
	EXPECT_FALSE(sRun.Compile(GLSL_SHADER_FRAGMENT, {sTooDeep}));
	EXPECT_NE(sRun.sList.ui32ErrorCount, 0u);
}

/* Built-ins are declared only when the shader names them: among thousands
 * of other names (many sharing the name index's probes) the named ones are
 * found. */
TEST(FrontEndDriver, BuiltInsNamedAmongManyNames)
{
	DriverRun sRun(D);
	std::string sSource = "#version 330\n";
	for (int i = 0; i < 3000; i++)
	{
		sSource += "const float v" + std::to_string(i) + " = " + std::to_string(i) + ".0;\n";
	}
	sSource += "void main() { gl_Position = vec4(clamp(v2999, 0.0, 1.0) + float(gl_VertexID)); }\n";
	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_VERTEX, {sSource})) << sRun.Messages();
}

TEST(FrontEndDriver, InvalidCharactersAndWarnedExtensions)
{
	DriverRun sRun(ES);
	EXPECT_FALSE(sRun.Compile(GLSL_SHADER_FRAGMENT, {"void main() { $ }\n"}));
	EXPECT_EQ(sRun.Messages().substr(0, 90),
	          "WARNING: 0:1:14 '$' is an invalid character.\nERROR: 0:1:14 '$' is an invalid character.\n");

	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_FRAGMENT, {"#version 100\n#extension GL_OES_texture_3D : warn\n"
	                                                "uniform highp sampler3D s;\nvoid main() {}\n"}))
		<< sRun.Messages();
	EXPECT_NE(sRun.Messages().find("WARNING: GL_OES_texture_3D extension is used! (#warn has been set for this "
	                               "extension)\n"),
	          std::string::npos)
		<< sRun.Messages();
}

/* The preprocessed-source callback gets each unit as it will be parsed. */
TEST(FrontEndDriver, PrintsPreprocessedUnits)
{
	DriverRun sRun(D);
	std::string sPrinted;
	sRun.sContext.pfnPreprocessedSourcePrint = AppendPrinted;
	sRun.sContext.pvPreprocessedSourceData = &sPrinted;
	EXPECT_TRUE(sRun.Compile(GLSL_SHADER_FRAGMENT, {"#version 330\n#define ONE 1.0\n\n\nvoid main()\n{\n"
	                                                "float x = ONE;\n}\n"}))
		<< sRun.Messages();
	EXPECT_EQ(sPrinted, "#version 330\nvoid main()\n{\n\t float x = 1.0;\n}\n") << sPrinted;
}

/* The capture keeps the surviving tokens with the extension snapshots they
 * refer to by index, and a later compile starts from them; an index beyond
 * the stored snapshots ends that compile with an error. */
TEST(FrontEndDriver, CapturedTokensCompileAgain)
{
	FrontEndRun sSource({"#version 100\n#extension GL_OES_texture_3D : enable\n#if 0\nfloat hidden;\n#endif\n"
	                     "#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\n"
	                     "uniform mediump sampler3D s;\nvoid main() {}\n"},
	                    ES);
	ASSERT_TRUE(sSource.bPreprocessed) << sSource.Messages();
	ASSERT_TRUE(ClassifyKeywords(&sSource.sState.sPrivate, sSource.asTokens.data(),
	                             static_cast<uint32_t>(sSource.asTokens.size())));
	const GLSLExtensionState *psUnit = &sSource.sState.sPrivate.sExtensions.sUnit;
	const GLSLCaptureSource sCapture{sSource.asTokens.data(), static_cast<uint32_t>(sSource.asTokens.size()), &psUnit,
	                                 1};
	GLSLCompilerPrivateState &sPrivate = sSource.sState.sPrivate;
	ASSERT_TRUE(CaptureGLSLIntermediate(&sPrivate, sCapture));
	GLSLIntermediate *psRecord = sPrivate.sFrontEnd.psCaptured;
	EXPECT_EQ(psRecord->ui32SnapshotCount, 2u);
	std::string sMarkers;
	for (uint32_t i = 0; i < psRecord->ui32TokenCount; i++)
	{
		const GLSLIntermediateToken &sToken = psRecord->psTokens[i];
		EXPECT_NE(std::string(sToken.pszText), "hidden");
		if (i > 0 && psRecord->psTokens[i - 1].eKind == GLSL_TOKEN_EXTENSION_STATE_MARKER)
		{
			sMarkers += std::string(sToken.pszText) + " ";
		}
	}
	EXPECT_EQ(sMarkers, "0 1 ");

	DriverRun sRun(ES);
	EXPECT_TRUE(sRun.CompileStored(GLSL_SHADER_FRAGMENT, psRecord)) << sRun.Messages();
	EXPECT_EQ(sRun.Messages(), "");

	for (uint32_t i = 1; i < psRecord->ui32TokenCount; i++)
	{
		if (psRecord->psTokens[i - 1].eKind == GLSL_TOKEN_EXTENSION_STATE_MARKER)
		{
			psRecord->psTokens[i].pszText = "7";
		}
	}
	EXPECT_FALSE(sRun.CompileStored(GLSL_SHADER_FRAGMENT, psRecord));
	EXPECT_EQ(sRun.Messages(), "ERROR: The stored shader refers to extension state 7 of 2.\n");
	GLSLFreeIntermediate(&sPrivate.sFrontEnd.psCaptured);
}

/* Constant expressions reach the checks folded: each array below has the
 * size of b only when the fold is right, and the assignment needs equal
 * sizes. */
TEST(FrontEndDriver, ArraySizesFromFoldedConstants)
{
	const struct
	{
		const char *pszSize;
		bool bAccepted;
	} kCases[] = {
		{"(7 / 2) * 3 - 1", true}, /* integer division */
		{"(1 << 4) >> 1", true},      {"-(-8)", true},     {"true ? 8 : 2", true},
		{"int(8.9)", true}, /* conversion truncates */
		{"0x8u == 8u ? 8 : 1", true}, {"7 % 4 + 5", true}, {"9", false},
	};
	for (const auto &sCase : kCases)
	{
		DriverRun sRun(D);
		const std::string sSource = std::string("#version 330\nconst int n = ") + sCase.pszSize +
		                            ";\nfloat a[n];\nfloat b[8];\nvoid main() { b = a; }\n";
		EXPECT_EQ(sRun.Compile(GLSL_SHADER_FRAGMENT, {sSource}), sCase.bAccepted) << sSource << sRun.Messages();
	}
}

/* A compile that keeps the built-in table of the one before sees its
 * built-ins as declared, not as the earlier shader redeclared them. */
TEST(FrontEndDriver, RedeclaredBuiltInsAreResetForTheNextCompile)
{
	DriverRun sRun(D);
	ASSERT_TRUE(sRun.Compile(GLSL_SHADER_VERTEX, {"#version 110\nvarying vec4 gl_TexCoord[2];\n"
	                                              "void main() { gl_TexCoord[1] = vec4(0.0); }\n"}))
		<< sRun.Messages();
	EXPECT_NE(sRun.sContext.psPrivateState->sSymbols.sModifiedBuiltIns.ui32Count, 0u);
	EXPECT_TRUE(
		sRun.Compile(GLSL_SHADER_VERTEX, {"#version 110\nvoid main() { gl_TexCoord[5] = vec4(0.0); }\n"}, true, true))
		<< sRun.Messages();
	/* Without the reset the earlier size 2 is still there. */
	EXPECT_FALSE(sRun.Compile(GLSL_SHADER_VERTEX,
	                          {"#version 110\nvarying vec4 gl_TexCoord[2];\n"
	                           "void main() { gl_TexCoord[5] = vec4(0.0); }\n"},
	                          true, true));
}
