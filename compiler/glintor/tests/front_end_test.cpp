/*
 * Checks the front end on small shaders, through FrontEndRun. The classification test calls
 * ClassifyKeywords directly and reads the token kinds it writes; the other tests go on to Parse
 * and look at its result, the messages or the syntax tree. Values of constant expressions are
 * observed through array sizes of the form "condition ? 1 : -1": a true condition gives a legal
 * size, a false one a size that is refused with an error. ExpectShortShader serves the table of
 * short shaders as well as the tests that generate their sources, and a new FrontEndRun is made
 * for each shader.
 */
#include <gtest/gtest.h>

#include <string>

#include "front_end_fixture.h"
#include "glsl/parse/syntax_tree.h"

namespace
{

// ClassifyKeywords rewrites eKind in asTokens, so the kinds are read from the same array after the
// call. Index 0 is the marker left by "#version", which puts the first word of the shader at index
// 1. Columns in the messages count from 0: in "float row_major" the second word starts at column
// 6.
TEST(KeywordClassification, KeywordsAndReservedWordsByVersion)
{
	{
		/* row_major is reserved in a version-150 shader outside a layout qualifier. */
		FrontEndRun sRun({"#version 150\nfloat row_major;\nlayout(row_major) uniform B { float f; };\n"});
		// The reserved word at index 2 makes the call fail, but the rest of the array is still
		// classified: "layout" at index 4 has its keyword code. The row_major at index 6 stands
		// inside the layout qualifier, so it stays an identifier and adds no second message.
		EXPECT_FALSE(ClassifyKeywords(&sRun.sState.sPrivate, sRun.asTokens.data(),
		                              static_cast<uint32_t>(sRun.asTokens.size())));
		EXPECT_EQ(sRun.Messages(), "ERROR: 0:2:6 reserved keyword 'row_major'.\n");
		EXPECT_EQ(sRun.asTokens[1].eKind, 309u);        /* float */
		EXPECT_EQ(sRun.asTokens[4].eKind, 294u);        /* layout */
		EXPECT_EQ(sRun.asTokens[6].eKind, GLSL_TOKEN_IDENTIFIER);
	}
	{
		// Without the extension the word is reserved in this version. The next block differs only
		// in its #extension line, so the two together show that the extension state decides the
		// outcome.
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
		// The markers shift the index: 0 is the version marker, 1 and 2 belong to the extension
		// directive, 3 is "uniform" and 4 is "sampler3D".
		EXPECT_EQ(sRun.asTokens[4].eKind, 283u);
		// Classifying the word also records that the shader used the extension, which is a
		// separate set from the one that enables it.
		EXPECT_TRUE(IsExtensionBitSet(sRun.sState.sPrivate.sExtensions.sUnit.sSets.aui32Used, GLSL_EXT_OES_TEXTURE_3D));
	}
	{
		/* Shared codes, words of later versions and words of no version. */
		FrontEndRun sRun({"#version 330\nmat2x2 true false uint double\n"});
		// The result is not checked here because "double" raises an error on purpose; the kinds
		// and the one message are what count.
		ClassifyKeywords(&sRun.sState.sPrivate, sRun.asTokens.data(), static_cast<uint32_t>(sRun.asTokens.size()));
		EXPECT_EQ(sRun.asTokens[1].eKind, 317u);
		// "true" and "false" share one kind, so the kind alone does not tell them apart; the text
		// of the token has to.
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
	// The ES vertex source has no "#version" line, so it is compiled with the version 100 that
	// FrontEndRun starts an ES run with. The other sources name their version themselves.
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
		// bPreprocessed is also false after a failed scan, so this one check covers both steps.
		// ASSERT_TRUE leaves the whole test, while the EXPECT checks below report a failure and
		// let the remaining cases run.
		ASSERT_TRUE(sRun.bPreprocessed) << sCase.pszName << "\n" << sRun.Messages();
		EXPECT_EQ(sRun.Parse(sCase.eStage), GLSL_PARSE_ACCEPTED) << sCase.pszName << "\n" << sRun.Messages();
		// An empty text rules out warnings too, not just errors. Internal errors have their own
		// counter, which is checked separately.
		EXPECT_EQ(sRun.Messages(), "") << sCase.pszName;
		EXPECT_EQ(sRun.sState.sList.ui32InternalErrorCount, 0u) << sCase.pszName;
	}
}

/* A short shader of the kind public test suites hold, with whether it
 * compiles and the first message it gives ("" for none). */
struct ShortShader
{
	uint32_t eLanguage;
	uint32_t eStage;
	// A std::string and not a literal, because some cases and the generating tests build their
	// source at run time.
	std::string sSource;
	bool bAccepted;
	// Compared with message 0 only. Messages that follow from the first one are not checked, so a
	// change in them does not fail a case.
	std::string sFirstMessage;
};

/* Runs the driver's steps (scan, preprocess, classify, declare the
 * built-ins, parse) and checks the result and the first message. */
void ExpectShortShader(const ShortShader &sCase)
{
	FrontEndRun sRun({sCase.sSource.c_str()}, sCase.eLanguage);
	// A failure in either step is a legitimate outcome here, as for a bad number literal or a
	// macro redefinition. Parse is then not called, and the message already in the list is
	// compared below.
	bool bAccepted = sRun.bScanned && sRun.bPreprocessed;
	if (bAccepted)
	{
		bAccepted = sRun.Parse(sCase.eStage, true) == GLSL_PARSE_ACCEPTED;
	}
	const GLSLMessageList &sList = sRun.sState.sList;
	// A parse that returns accepted while errors were counted is still a refusal. Warnings do not
	// count: the "#version 150 compatibility" case is accepted and has a warning as its first
	// message.
	bAccepted = bAccepted && sList.ui32ErrorCount == 0 && sList.ui32InternalErrorCount == 0;
	EXPECT_EQ(bAccepted, sCase.bAccepted) << sCase.sSource << "\n" << sRun.Messages();
	// MessageText is asked for message 0 even when the list may be empty, and an accepted shader
	// without warnings expects "" from it.
	EXPECT_EQ(MessageText(sList, 0), sCase.sFirstMessage) << sCase.sSource;
}

// Many rows come in pairs that differ in one detail, so that the accepted row shows the refused
// one fails for that detail alone. When adding a refused row, keep such a partner beside it. Line
// numbers in the expected messages count the lines of the source string, its "#version" line
// included.
TEST(FrontEnd, ShortShadersGiveTheirResultAndFirstMessage)
{
	using Case = ShortShader;
	const uint32_t D = GLSL_LANGUAGE_DESKTOP;
	const uint32_t V = GLSL_SHADER_VERTEX;
	const uint32_t F = GLSL_SHADER_FRAGMENT;
	// Three chunks long, so the word cannot fit in one pool chunk whatever the chunk size is. Its
	// length also sets the number of zeros in the long float literal.
	const std::string sLongWord(3 * GLSL_STRING_POOL_CHUNK_SIZE, 'w');
	// Some rows depend on worked values. The literal of GLSL_MAX_TOKEN_TEXT_SIZE digits is
	// 16777216 characters, one more than allowed, and starts at column 10, after "float f = ".
	// dmat2(1, 2, 3, 4) has the columns (1, 2) and (3, 4), so times (1, 2) it gives (1*1 + 3*2,
	// 2*1 + 4*2) = (7, 10); the row that compares with 11 must get size -1. The distance from
	// abs(-1.5) to 1.5 is 0, within the bound, while to 2.5 it is 1 and the size is -1.
	const Case kCases[] = {
		/* Where a void parameter stands, not how many came before it. */
		{D, V, "float a(void);\nvoid main() {}\n", true, ""},
		{D, V, "float a(void, void);\nvoid main() {}\n", false,
	     "ERROR: 0:1: 'void' : cannot be an argument type except for '(void)'\n"},
		{D, V, "float a(int i, void);\nvoid main() {}\n", false,
	     "ERROR: 0:1: 'void' : cannot be an argument type except for '(void)'\n"},
		{D, V, "float a(void, int i);\nvoid main() {}\n", false,
	     "ERROR: 0:1: 'void' : cannot be an argument type except for '(void)'\n"},
		/* The fixed-function struct types exist whether or not their variable is named. */
		{D, F, "#version 120\nuniform gl_FogParameters f;\nvoid main() {}\n", true, ""},
		{D, V,
	     "#version 110\nuniform gl_LightSourceParameters l[2];\nuniform gl_MaterialParameters m;\nvoid main() {}\n",
	     true, ""},
		{D, F, "#version 150 compatibility\nuniform gl_FogParameters f;\nvoid main() {}\n", true,
	     "WARNING: 0:1: Enabling compatibility-profile for tess testing\n"},
		{D, F, "#version 150\nuniform gl_FogParameters f;\nvoid main() {}\n", false,
	     "ERROR: 0:2: 'f' : syntax error\n"},
		/* Words longer than a pool chunk, as names and in excluded groups. */
		{D, V, "float f = 0." + std::string(sLongWord.size(), '0') + "1;\nvoid main() {}\n", true, ""},
		{D, V, "#define LONG " + sLongWord + "\n#if 0\n" + sLongWord + "\n#endif\nvoid main() {}\n", true, ""},
		{D, V, "float f = " + std::string(GLSL_MAX_TOKEN_TEXT_SIZE, '1') + ";\nvoid main() {}\n", false,
	     "ERROR: 0:1:10 '1111111111111111...' is 16777216 characters long; at most 16777215 are allowed.\n"},
		/* Only the separation between replacement tokens counts in a redefinition. */
		{D, V, "#define A 1\n#define A 1 \n#define A\t1\n#define F(x)  x + 1\t\n#define F(x) x + 1\nvoid main() {}\n",
	     true, ""},
		{D, V, "#define A 1 + 2\n#define A 1 +2\nvoid main() {}\n", false,
	     "ERROR: 0:2: Syntax error, 'A' macro redefinition\n"},
		{D, V, "#define E\n#define E \nfloat f = 1.0 E;\nvoid main() {}\n", true, ""},
		/* "##" forms one token when the joined text is one. */
		{D, V,
	     "#version 130\n#define T(a, b) a ## b\nT(uvec, 2) u;\nfloat f = T(1, .5) + T(1.0, f) + float(T(2, u));\n"
	     "void main() {}\n",
	     true, ""},
		{D, V, "#version 130\n#define T(a, b) a ## b\nint i = T(1, x);\nvoid main() {}\n", false,
	     "ERROR: 0:3: '##' : pasting '1' and 'x' does not give a valid token\n"},
		/* One-dimensional arrays are implicitly sized in GLSL 1.10 as in later versions. */
		{D, V, "#version 110\nvarying vec4 gl_TexCoord[];\nuniform vec4 a[];\nvoid main() {}\n", true, ""},
		{D, F, "#version 110\nvarying vec4 gl_TexCoord[];\nvoid main() {}\n", true, ""},
		{D, V, "#version 430\nuniform vec4 b[2][];\nvoid main() {}\n", false,
	     "ERROR: 0:2: '[]' : only outermost dimension of an array of arrays can be implicitly sized\n"},
		{GLSL_LANGUAGE_ES, V, "#version 300 es\nuniform vec4 e[];\nvoid main() {}\n", false,
	     "ERROR: 0:2: '[]' : only outermost dimension of an array of arrays can be implicitly sized\n"},
		/* Interface blocks are not bound by the shape rule of structure varyings. */
		{D, V,
	     "#version 150\nstruct S { float f; };\nout B { S s; vec4 v; } b[2];\nout C { vec4 c; } c[3];\nvoid main() {}\n",
	     true, ""},
		{D, F, "#version 330\nstruct S { float f; };\nin B { S s; } b;\nvoid main() {}\n", true, ""},
		{D, V, "#version 330\nstruct S { float f; };\nstruct T { S s; };\nout T t;\nvoid main() {}\n", false,
	     "ERROR: 0:4: 'vertex out/varying' : not allowed varying type, may only be floating-point scalars, floating-point "
	     "vectors, matrices, signed or unsigned integers or integer vectors or arrays or structures of any these\n"},
		/* Excluded groups and comments hold no lexical errors. */
		{D, V, "#if 0\nfloat f = 08 + 1f + 0x;\n#endif\nvoid main() {}\n", true, ""},
		{D, V, "#if 0\nfloat f = 1.0 \\\n + 2.0;\n#else\nfloat f;\n#endif\nvoid main() {}\n", true, ""},
		{D, V, "#ifdef X\n#if 08\n#endif\n#define Y 0x\n#endif\nvoid main() {}\n", true, ""},
		{D, V, "/* 08 0x 1f \\\n */\nvoid main() {}\n", true, ""},
		{D, V, "// 08 \\\nvoid main() {}\n", true, ""},
		{D, V, "#if 1\nfloat f = 08;\n#endif\nvoid main() {}\n", false, "ERROR: 0:2:10 invalid number literal '08'.\n"},
		{D, V, "#if 0\n#else\nfloat f = 1.0 \\\n + 2.0;\n#endif\nvoid main() {}\n", false,
	     "ERROR: 0:3:14 line continuation is not supported for this shader.\n"},
		{D, V, "#if 0\n#elif 08\n#endif\nvoid main() {}\n", false, "ERROR: 0:2: invalid integer constant expression\n"},
		{D, V, "int i = 0x/* 1f */;\nvoid main() {}\n", false, "ERROR: 0:1:8 invalid number literal '0x'.\n"},
		/* A scalar value takes only a scalar count; a vector count has the value's size. */
		{D, V, "#version 130\nconst int e = 1 << uvec2(1u, 2u);\nvoid main() {}\n", false,
	     "ERROR: 0:2: '<<' : Wrong operand types. No operation '<<' exists that takes a left-hand operand of type "
	     "'const int' and a right operand of type 'const 2-component vector of uint' (and there is no acceptable "
	     "conversion)\n"},
		{D, V, "#version 130\nuniform ivec3 v;\nvoid main() { ivec3 e = v >> uvec2(1u, 2u); }\n", false,
	     "ERROR: 0:3: '>>' : Wrong operand types. No operation '>>' exists that takes a left-hand operand of type "
	     "'uniform 3-component vector of int' and a right operand of type 'const 2-component vector of uint' (and "
	     "there is no acceptable conversion)\n"},
		/* Arrays of the same type and size compare to one bool, constant or not; other sizes stay refused. */
		{D, V, "#version 120\nuniform float x[2];\nuniform float y[2];\nvoid main() { bool e = (x == y); }\n", true,
	     ""},
		{D, F,
	     "#version 400\nstruct S { float f; dvec3 d; };\nuniform S a[2], b[2];\nuniform vec4 v[3], w[3];\n"
	     "void main() { if (a == b || v != w) discard; bool e = !(a != b); }\n",
	     true, ""},
		{D, V,
	     "#version 120\nstruct S { float f; vec2 v; };\nconst S c[2] = S[2](S(1.0, vec2(2.0)), S(3.0, vec2(4.0)));\n"
	     "const S d[2] = S[2](S(1.0, vec2(2.0)), S(3.0, vec2(4.0)));\nint k[c == d ? 1 : -1];\nvoid main() {}\n",
	     true, ""},
		{D, V,
	     "#version 120\nstruct S { float f; vec2 v; };\nconst S c[2] = S[2](S(1.0, vec2(2.0)), S(3.0, vec2(4.0)));\n"
	     "const S d[2] = S[2](S(1.0, vec2(2.0)), S(3.0, vec2(5.0)));\nint k[c == d ? 1 : -1];\nvoid main() {}\n",
	     false, "ERROR: 0:5: 'k' : array size must be a positive integer\n"},
		{D, V, "#version 120\nuniform float x[2];\nuniform float z[3];\nvoid main() { bool e = x == z; }\n", false,
	     "ERROR: 0:4: '==' : Wrong operand types. Array size mismatch at dimension 1 (2 vs 3)\n"},
		{D, V,
	     "#version 120\nuniform vec4 a[2];\nvoid main() { vec4 c[];\n c[0] = a[0];\n c[1] = a[1];\n bool e = a == c; }\n",
	     false, "ERROR: 0:6: '==' : Wrong operand types. Array sizes must be explicitly declared before use\n"},
		{D, V, "#version 110\nvoid f() {}\nvoid main() { if (f() == f()) f(); }\n", false,
	     "ERROR: 0:3: '==' : Wrong operand types. No operation '==' exists that takes a left-hand operand of type "
	     "'void' and a right operand of type 'void' (and there is no acceptable conversion)\n"},
		{D, V, "#version 110\nuniform float x[2];\nvoid main() { bool e = x == x; }\n", false,
	     "ERROR: 0:3: '==' : Wrong operand types. No operation '==' exists that takes a left-hand operand of type "
	     "'arrays of uniform float' and a right operand of type 'arrays of uniform float' (and there is no acceptable "
	     "conversion)\n"},
		{D, V, "#version 120\nuniform float x[2];\nvoid main() { float b[3] = x; }\n", false,
	     "ERROR: 0:3: '=' : Wrong operand types. Array size mismatch at dimension 1 (3 vs 2)\n"},
		/* A fragment input that holds a double in a structure or block member is flat, as a double input is. */
		{D, F, "#version 400\nstruct S { float f; dvec3 d; };\nin S s;\nvoid main() {}\n", false,
	     "ERROR: 0:3: varyings declared as struct which contains double type members must have flat interpolation "
	     "qualifier\n"},
		{D, F, "#version 400\nstruct S { dmat2 m; };\nstruct T { S s; };\nin B { T t; } b;\nvoid main() {}\n", false,
	     "ERROR: 0:4: double varyings must have flat interpolation qualifier\n"},
		{D, F, "#version 400\nin B { vec2 v; double d[2]; };\nvoid main() {}\n", false,
	     "ERROR: 0:2: double varyings must have flat interpolation qualifier\n"},
		{D, F,
	     "#version 400\nstruct S { float f; dvec3 d; };\nflat in S s;\nin B { flat S t; flat dvec4 v; vec2 w; } b;\n"
	     "in double d;\nvoid main() {}\n",
	     false, "ERROR: 0:5: double varyings must have flat interpolation qualifier\n"},
		{D, V, "#version 400\nstruct S { float f; dvec3 d; };\nout S s;\nout B { dmat3 m; } b;\nvoid main() {}\n", true,
	     ""},
		/* An array constructor's arguments have the element type or convert to it implicitly. */
		{D, V, "#version 120\nfloat f[2] = float[2](true, false);\nvoid main() {}\n", false,
	     "ERROR: 0:2: 'constructor' : Cannot convert parameter 1 from 'const bool' to 'float'\n"},
		{D, V, "#version 120\nuniform float u;\nvoid main() { bool b[2] = bool[2](true, u); }\n", false,
	     "ERROR: 0:3: 'constructor' : Cannot convert parameter 2 from 'uniform float' to 'bool'\n"},
		{D, V, "#version 120\nfloat f[2] = float[2](vec2(1.0));\nvoid main() {}\n", false,
	     "ERROR: 0:2: 'constructor' : Cannot convert parameter 1 from 'const 2-component vector of float' to "
	     "'float'\n"},
		{D, V, "#version 400\nuniform double u;\nvoid main() { float f[2] = float[2](1.0, u); }\n", false,
	     "ERROR: 0:3: 'constructor' : Cannot convert parameter 2 from 'uniform double' to 'float'\n"},
		{GLSL_LANGUAGE_ES, V, "#version 300 es\nvoid main() { float f[2] = float[2](1.0, 2); }\n", false,
	     "ERROR: 0:2: 'constructor' : Cannot convert parameter 2 from 'const int' to 'float'\n"},
		{D, V,
	     "#version 400\nuniform int i;\nconst double d[2] = double[2](1.0, 2);\nconst float f[2] = float[2](1, 2u);\n"
	     "void main() { vec2 v[2] = vec2[2](ivec2(i), vec2(1.0)); dvec2 w[1] = dvec2[1](v[0]); }\n",
	     true, ""},
		/* Memory qualifiers belong to images and buffer blocks only. */
		{D, F, "#version 430\ncoherent uniform sampler2D s;\nvoid main() {}\n", false,
	     "ERROR: 0:2: 's' : memory qualifiers can only be used on images and buffer blocks\n"},
		{D, F, "#version 430\nstruct S { float f; };\nvolatile uniform S s;\nvoid main() {}\n", false,
	     "ERROR: 0:3: 's' : memory qualifiers can only be used on images and buffer blocks\n"},
		{D, F, "#version 430\nvoid main() { readonly float x = 1.0; }\n", false,
	     "ERROR: 0:2: 'x' : memory qualifiers can only be used on images and buffer blocks\n"},
		{D, F,
	     "#version 430\nlayout(rgba8) coherent volatile restrict readonly uniform image2D i;\n"
	     "writeonly uniform image2D w[2];\ncoherent buffer B { readonly float f; restrict vec4 v[]; } b;\n"
	     "buffer C { volatile int k; };\nvoid main() { float x = b.f + float(k); }\n",
	     true, ""},
		/* Double built-in calls fold, so they are constant expressions; with run-time arguments they are typed alone. */
		{D, V, "#version 400\ndouble[distance(abs(-1.5lf), 1.5lf) <= 1.5e-05lf ? 1 : -1] a;\nvoid main() {}\n", true,
	     ""},
		{D, V, "#version 400\ndouble[distance(abs(-1.5lf), 2.5lf) <= 1.5e-05lf ? 1 : -1] a;\nvoid main() {}\n", false,
	     "ERROR: 0:2: 'double' : array size must be a positive integer\n"},
		{D, V,
	     "#version 400\nuniform dvec3 u;\nuniform dmat3 m;\n"
	     "void main() { double d = distance(u, abs(u)) + determinant(inverse(m)) + length(clamp(u, 0.0lf, 1.0lf)); }\n",
	     true, ""},
		/* Double matrices multiply vectors as float ones do; the folded value shows in an array size. */
		{D, V, "#version 400\nuniform dmat2 m;\nuniform dvec2 v;\nvoid main() { dvec2 a = m * v, b = v * m; }\n", true,
	     ""},
		{D, V,
	     "#version 400\nconst dvec2 v = dmat2(1.0lf, 2.0lf, 3.0lf, 4.0lf) * dvec2(1.0lf, 2.0lf);\n"
	     "float a[v == dvec2(7.0lf, 10.0lf) ? 1 : -1];\nvoid main() {}\n",
	     true, ""},
		{D, V,
	     "#version 400\nconst dvec2 v = dmat2(1.0lf, 2.0lf, 3.0lf, 4.0lf) * dvec2(1.0lf, 2.0lf);\n"
	     "float a[v == dvec2(7.0lf, 11.0lf) ? 1 : -1];\nvoid main() {}\n",
	     false, "ERROR: 0:3: 'a' : array size must be a positive integer\n"},
		{D, V, "#version 400\nuniform dmat3x2 m;\nuniform dvec2 v;\nvoid main() { dvec2 a = m * v; }\n", false,
	     "ERROR: 0:4: '*' : Wrong operand types. No operation '*' exists that takes a left-hand operand of type "
	     "'uniform 3X2 matrix of double' and a right operand of type 'uniform 2-component vector of double' (and there "
	     "is no acceptable conversion)\n"},
	};
	// Each case gets a run of its own, so macros, extensions and messages do not carry over from
	// one to the next.
	for (const Case &sCase : kCases)
	{
		ExpectShortShader(sCase);
	}
}

/* The values 1, 2, ... of a constructor's n arguments, with a literal suffix. */
std::string Counting(uint32_t ui32Count, const std::string &sSuffix)
{
	// Counting(3, "lf") gives "1.0lf, 2.0lf, 3.0lf". A count of 0 gives an empty string. The ".0"
	// is needed to make the values floating-point literals.
	std::string sText;
	for (uint32_t i = 1; i <= ui32Count; i++)
	{
		sText += (i != 1 ? ", " : "") + std::to_string(i) + ".0" + sSuffix;
	}
	return sText;
}

/* Matrix times vector, vector times matrix and matrix times matrix, for
 * every matrix shape of both precisions: folded when the operands are
 * constant (each product checked for its value through an array size) and
 * typed the same way when they are not. */
TEST(FrontEnd, MatrixProductsOfEveryShapeInBothPrecisions)
{
	for (const char *pszPrefix : {"", "d"})
	{
		// The prefix names the double types and the suffix makes double literals, so the two must
		// change together. An empty prefix gives the float types and plain literals.
		const std::string sP = pszPrefix, sSuffix = sP.empty() ? "" : "lf";
		for (uint32_t C = 2; C <= 4; C++)
		{
			// In matCxR the first number is the count of columns and the second the count of rows.
			// Two precisions and nine shapes make 18 shaders.
			for (uint32_t R = 2; R <= 4; R++)
			{
				/* m holds 1 .. C*R column by column, c holds 1 .. C, r holds 1 .. R. */
				const std::string sMat = sP + "mat" + std::to_string(C) + "x" + std::to_string(R);
				const std::string sVecC = sP + "vec" + std::to_string(C), sVecR = sP + "vec" + std::to_string(R);
				const std::string sMat2xC = sP + "mat2x" + std::to_string(C),
								  sMat2xR = sP + "mat2x" + std::to_string(R);
				// The expected components as literal text: m * c, then r * m, then m times a
				// two-column matrix. They are computed in integers, and the largest, 280 for the
				// 4x4 shape, is exact in float, so comparing with == is sound in both precisions.
				std::string sMc, sRm, sMM;
				for (uint32_t i = 0; i < R; i++)
				{
					uint32_t v = 0;
					for (uint32_t t = 0; t < C; t++)
					{
						// Column t, row i of m holds t * R + i + 1, and component t of c holds t +
						// 1. For C = 2 and R = 3 the columns of m are (1, 2, 3) and (4, 5, 6) and
						// c is (1, 2), which gives 1*1 + 4*2 = 9, then 12 and 15.
						v += (t * R + i + 1) * (t + 1);
					}
					sMc += (i != 0 ? ", " : "") + std::to_string(v) + ".0" + sSuffix;
				}
				for (uint32_t j = 0; j < C; j++)
				{
					uint32_t v = 0;
					for (uint32_t t = 0; t < R; t++)
					{
						// Here r is a row vector, so each component is r dotted with column j of
						// m. With C = 2 and R = 3 that is 1*1 + 2*2 + 3*3 = 14 and 1*4 + 2*5 + 3*6
						// = 32.
						v += (t + 1) * (j * R + t + 1);
					}
					sRm += (j != 0 ? ", " : "") + std::to_string(v) + ".0" + sSuffix;
				}
				for (uint32_t j = 0; j < 2; j++)
				{
					for (uint32_t i = 0; i < R; i++)
					{
						uint32_t v = 0;
						for (uint32_t t = 0; t < C; t++)
						{
							// The right-hand matrix has 2 columns of C rows and holds 1 .. 2*C, so
							// its column j, row t is j * C + t + 1. For C = 2 and R = 3 its
							// columns are (1, 2) and (3, 4), and the product has the columns (9,
							// 12, 15) and (19, 26, 33).
							v += (t * R + i + 1) * (j * C + t + 1);
						}
						// j + i is 0 only for the very first component, the one that takes no
						// comma. The outer loop runs over columns because a matrix constructor
						// takes its values column by column.
						sMM += (j + i != 0 ? ", " : "") + std::to_string(v) + ".0" + sSuffix;
					}
				}
				std::string sSource = "#version 400\n";
				sSource += "const " + sMat + " m = " + sMat + "(" + Counting(C * R, sSuffix) + ");\n";
				sSource += "const " + sVecC + " c = " + sVecC + "(" + Counting(C, sSuffix) + ");\n";
				sSource += "const " + sVecR + " r = " + sVecR + "(" + Counting(R, sSuffix) + ");\n";
				// A wrong product makes the comparison false and the size -1, so the shader is
				// refused. A product that is not folded would not be a constant expression and
				// could not size an array either.
				sSource += "float a[m * c == " + sVecR + "(" + sMc + ") ? 1 : -1];\n";
				sSource += "float b[r * m == " + sVecC + "(" + sRm + ") ? 1 : -1];\n";
				sSource += "float p[m * " + sMat2xC + "(" + Counting(2 * C, sSuffix) + ") == " + sMat2xR + "(" + sMM;
				sSource += ") ? 1 : -1];\n";
				// Uniforms have no value at compile time, so these products cannot be folded and
				// only their types are checked, by the variables that main initialises with them.
				sSource += "uniform " + sMat + " um;\nuniform " + sVecC + " uc;\nuniform " + sVecR + " ur;\n";
				sSource += "uniform " + sMat2xC + " un;\n";
				sSource += "void main() {\n    " + sVecR + " x = um * uc;\n    " + sVecC + " y = ur * um;\n";
				sSource += "    " + sMat2xR + " z = um * un;\n}\n";
				ExpectShortShader({GLSL_LANGUAGE_DESKTOP, GLSL_SHADER_VERTEX, sSource, true, ""});
			}
		}
	}
}

/* Shifts whose value and count differ in signedness, for scalars and every
 * vector size: the result has the value's type, and constant shifts fold. */
TEST(FrontEnd, ShiftsOfMixedSignednessKeepTheValueType)
{
	// With n = 1 the scalar names are used, since GLSL has no one-component vector types.
	for (uint32_t n = 1; n <= 4; n++)
	{
		const std::string sSize = std::to_string(n);
		const std::string sInt = n == 1 ? "int" : "ivec" + sSize, sUint = n == 1 ? "uint" : "uvec" + sSize;
		/* Values -8, -16, ... and 64, 128, ... shifted by 1, 2, ... */
		std::string sNegative, sPositive, sCounts, sUCounts, sLeft, sRight;
		for (uint32_t i = 0; i < n; i++)
		{
			const std::string sComma = i != 0 ? ", " : "";
			// The cast comes before the multiplication; with an unsigned i the product would wrap
			// instead of being negative.
			const int32_t i32Value = -8 * static_cast<int32_t>(i + 1);
			// For n = 4 the values are 64, 128, 256 and 512. Shifted right by 1, 2, 3 and 4 they
			// all give 32, so a count applied to the wrong component shows up as another value.
			const uint32_t ui32Value = 64u << i;
			sNegative += sComma + std::to_string(i32Value);
			sPositive += sComma + std::to_string(ui32Value) + "u";
			sCounts += sComma + std::to_string(i + 1);
			sUCounts += sComma + std::to_string(i + 1) + "u";
			// Multiplies by a power of two because shifting a negative number left is undefined in
			// C++ before C++20. The results are -8 * 2 = -16, -16 * 4 = -64, -24 * 8 = -192 and
			// -32 * 16 = -512.
			sLeft += sComma + std::to_string(i32Value * (1 << (i + 1)));
			sRight += sComma + std::to_string(ui32Value >> (i + 1)) + "u";
		}
		std::string sSource = "#version 130\n";
		// The declared type is part of the test: version 1.30 has no implicit conversion between
		// int and uint, so a shift that took the type of its count would be refused here.
		sSource += "const " + sInt + " a = " + sInt + "(" + sNegative + ") << " + sUint + "(" + sUCounts + ");\n";
		sSource += "int ka[a == " + sInt + "(" + sLeft + ") ? 1 : -1];\n";
		sSource += "const " + sUint + " b = " + sUint + "(" + sPositive + ") >> " + sInt + "(" + sCounts + ");\n";
		sSource += "int kb[b == " + sUint + "(" + sRight + ") ? 1 : -1];\n";
		// A scalar count applies to all components of the value.
		sSource += "const " + sInt + " c = " + sInt + "(" + sNegative + ") >> 1u;\n";
		// The values are multiples of 8, so halving leaves no remainder and the division agrees
		// with a sign-extending shift: -8 gives -4 both ways. A shift that filled with zeros would
		// give a large positive number.
		sSource += "int kc[c == " + sInt + "(" + sNegative + ") / 2 ? 1 : -1];\n";
		sSource += "uniform " + sInt + " ui;\nuniform " + sUint + " uu;\n";
		// The same mixes with uniform operands, which cannot be folded. The statements that follow
		// add the compound assignments and scalar literal counts of the other signedness.
		sSource += "void main() {\n    " + sInt + " x = ui << uu;\n    " + sUint + " y = uu >> ui;\n";
		sSource += "    x <<= uu;\n    y >>= ui;\n    x = ui >> 2u;\n    y = uu << 2;\n}\n";
		ExpectShortShader({GLSL_LANGUAGE_DESKTOP, GLSL_SHADER_VERTEX, sSource, true, ""});
	}
}

/* Built-in calls with double arguments fold in double precision: each
 * folded value is compared with its expected value in an array size, which
 * is positive for == and refused for !=. */
TEST(FrontEnd, DoubleBuiltInCallsFoldInDoublePrecision)
{
	const struct
	{
		const char *pszCall;
		// Values compared with == must be exact, so the arguments are picked to give results such
		// as 0.5 or 3.0. sqrt(2.0lf) is the row that shows the precision: a result rounded to
		// float would be about 1.41421354 and differ from the literal. As worked rows, mod(-1, 4)
		// is -1 - 4 * floor(-0.25) = 3, and dmat2(1, 2, 3, 4) has the determinant 1*4 - 3*2 = -2,
		// so its inverse is (4, -2, -3, 1) / -2 = (-2, 1, 1.5, -0.5).
		const char *pszValue;
	} kCases[] = {
		{"abs(-1.5lf)", "1.5lf"},
		{"distance(abs(-1.5lf), 1.5lf) <= 1.5e-05lf", "true"},
		{"sign(dvec3(-2.0lf, 0.0lf, 3.0lf))", "dvec3(-1.0lf, 0.0lf, 1.0lf)"},
		{"floor(dvec2(1.5lf, -1.5lf))", "dvec2(1.0lf, -2.0lf)"},
		{"ceil(dvec3(1.5lf))", "dvec3(2.0lf)"},
		{"fract(2.75lf)", "0.75lf"},
		{"trunc(dvec2(-2.5lf, 2.5lf))", "dvec2(-2.0lf, 2.0lf)"},
		{"round(dvec2(2.5lf, -2.5lf))", "dvec2(3.0lf, -3.0lf)"},
		{"roundEven(dvec3(2.5lf, 3.5lf, -2.5lf))", "dvec3(2.0lf, 4.0lf, -2.0lf)"},
		{"mod(dvec4(7.0lf, -1.0lf, 8.0lf, 9.5lf), 4.0lf)", "dvec4(3.0lf, 3.0lf, 0.0lf, 1.5lf)"},
		{"min(dvec2(1.0lf, 5.0lf), 2.0lf)", "dvec2(1.0lf, 2.0lf)"},
		{"max(dvec2(1.0lf, 5.0lf), dvec2(2.0lf))", "dvec2(2.0lf, 5.0lf)"},
		{"clamp(dvec3(-1.0lf, 0.5lf, 2.0lf), 0.0lf, 1.0lf)", "dvec3(0.0lf, 0.5lf, 1.0lf)"},
		{"mix(1.0lf, 3.0lf, 0.25lf)", "1.5lf"},
		{"mix(dvec2(1.0lf), dvec2(3.0lf), bvec2(false, true))", "dvec2(1.0lf, 3.0lf)"},
		{"step(1.0lf, dvec2(0.5lf, 1.5lf))", "dvec2(0.0lf, 1.0lf)"},
		{"smoothstep(0.0lf, 2.0lf, dvec2(1.0lf, 3.0lf))", "dvec2(0.5lf, 1.0lf)"},
		{"sqrt(2.0lf)", "1.4142135623730951lf"},
		{"inversesqrt(dvec2(4.0lf, 0.25lf))", "dvec2(0.5lf, 2.0lf)"},
		{"length(dvec2(3.0lf, 4.0lf))", "5.0lf"},
		{"dot(dvec3(1.0lf, 2.0lf, 3.0lf), dvec3(4.0lf, 5.0lf, 6.0lf))", "32.0lf"},
		{"cross(dvec3(1.0lf, 0.0lf, 0.0lf), dvec3(0.0lf, 1.0lf, 0.0lf))", "dvec3(0.0lf, 0.0lf, 1.0lf)"},
		{"normalize(dvec4(2.0lf))", "dvec4(0.5lf)"},
		{"faceforward(dvec2(1.0lf), dvec2(1.0lf), dvec2(1.0lf))", "dvec2(-1.0lf)"},
		{"reflect(dvec2(1.0lf, -1.0lf), dvec2(0.0lf, 1.0lf))", "dvec2(1.0lf)"},
		{"refract(dvec2(0.0lf, -1.0lf), dvec2(0.0lf, 1.0lf), 1.0lf)", "dvec2(0.0lf, -1.0lf)"},
		{"matrixCompMult(dmat2(2.0lf), dmat2(3.0lf))", "dmat2(6.0lf)"},
		{"transpose(dmat2x3(1.0lf, 2.0lf, 3.0lf, 4.0lf, 5.0lf, 6.0lf))",
	     "dmat3x2(1.0lf, 4.0lf, 2.0lf, 5.0lf, 3.0lf, 6.0lf)"},
		{"outerProduct(dvec2(1.0lf, 2.0lf), dvec3(3.0lf, 4.0lf, 5.0lf))",
	     "dmat3x2(3.0lf, 6.0lf, 4.0lf, 8.0lf, 5.0lf, 10.0lf)"},
		{"determinant(dmat2(1.0lf, 2.0lf, 3.0lf, 4.0lf))", "-2.0lf"},
		{"determinant(dmat3(2.0lf))", "8.0lf"},
		{"determinant(dmat4(2.0lf))", "16.0lf"},
		{"inverse(dmat2(1.0lf, 2.0lf, 3.0lf, 4.0lf))", "dmat2(-2.0lf, 1.0lf, 1.5lf, -0.5lf)"},
		{"inverse(dmat3(4.0lf))", "dmat3(0.25lf)"},
		{"inverse(dmat4(2.0lf))", "dmat4(0.5lf)"},
		{"lessThan(dvec2(1.0lf, 2.0lf), dvec2(2.0lf))", "bvec2(true, false)"},
		{"lessThanEqual(dvec2(1.0lf, 2.0lf), dvec2(2.0lf))", "bvec2(true)"},
		{"greaterThan(dvec3(1.0lf, 2.0lf, 3.0lf), dvec3(2.0lf))", "bvec3(false, false, true)"},
		{"greaterThanEqual(dvec3(1.0lf, 2.0lf, 3.0lf), dvec3(2.0lf))", "bvec3(false, true, true)"},
		{"equal(dvec4(1.0lf, 2.0lf, 3.0lf, 2.0lf), dvec4(2.0lf))", "bvec4(false, true, false, true)"},
		{"notEqual(dvec4(1.0lf, 2.0lf, 3.0lf, 2.0lf), dvec4(2.0lf))", "bvec4(true, false, true, false)"},
		{"isnan(dvec2(1.0lf))", "bvec2(false)"},
		{"isinf(1.0lf)", "false"},
	};
	for (const auto &sCase : kCases)
	{
		// The second operator guards the first. For abs(-1.5lf) the == form gives size 1 and is
		// accepted, while the != form gives -1 and must be refused with the size message; a
		// comparison that was true whatever its operands would fail there.
		for (const char *pszOperator : {" == ", " != "})
		{
			// Both strings begin with a blank, so the character at index 1 tells "==" from "!=".
			const bool bEqual = pszOperator[1] == '=';
			// The parentheses keep a row that holds a comparison itself, such as the distance one,
			// together as a single operand.
			const std::string sSource = std::string("#version 400\nint k[(") + sCase.pszCall + ")" + pszOperator +
			                            sCase.pszValue + " ? 1 : -1];\nvoid main() {}\n";
			ExpectShortShader({GLSL_LANGUAGE_DESKTOP, GLSL_SHADER_VERTEX, sSource, bEqual,
			                   bEqual ? "" : "ERROR: 0:2: 'k' : array size must be a positive integer\n"});
		}
	}
}

/* The outline of a tree: each node's kind with its children in brackets
 * ("-" for an empty slot); small trees only. */
std::string Outline(const GLSLSyntaxNode *psNode)
{
	// Empty slots are printed and not left out, so the position of a child stays visible: an if
	// without an else still shows its third slot.
	if (psNode == nullptr)
	{
		return "-";
	}
	std::string sText = std::to_string(psNode->eKind);
	// A node without children gets no brackets, and its ppsChildren is not read.
	if (psNode->ui32ChildCount != 0)
	{
		sText += "(";
		for (uint32_t i = 0; i < psNode->ui32ChildCount; i++)
		{
			// Recurses once per tree level, with nothing to bound the depth.
			sText += (i != 0 ? " " : "") + Outline(psNode->ppsChildren[i]);
		}
		sText += ")";
	}
	return sText;
}

/* The translation unit collects every top-level declaration and definition
 * under its root; markers and empty declarations add nothing, and each
 * definition carries its body. */
TEST(FrontEnd, TranslationUnitTree)
{
	// In the first row the lone ";" leaves no trace, g is a function (57) whose statement list
	// (56) holds a return (48) of a leaf, and main has an empty list, so it ends as 57(56). In the
	// last row the prototype of f adds nothing, and the if (52) has its condition followed by two
	// empty slots, one for the empty "{}" and one for the absent else.
	const struct
	{
		const char *pszSource;
		const char *pszOutline;
	} kCases[] = {
		/* 61 translation unit, 57 function, 56 statement list, 58 parser
		 * sequence, 52 if, 48 return, 44 expression sequence, 0 leaf. */
		{"#version 330\n;\nfloat g() { return 1.0; }\nvoid main() {}\n", "61(57(56(48(0))) 57(56))"},
		{"#version 330\nuniform float u;\nvoid main() { }\n", "61(58(0) 57(56))"},
		{"#version 330\n;\n", "61"},
		{"#version 330\nfloat f();\nvoid main() { if (true) {} }\n", "61(57(56(52(44(0) - -))))"},
	};
	for (const auto &sCase : kCases)
	{
		FrontEndRun sRun({sCase.pszSource});
		// No outline has this value, so a failure that shows "none" means that Parse returned
		// before it reached fnInspect.
		std::string sOutline = "none";
		// Has to be set before Parse. The outline is turned into a string inside the callback
		// because Parse frees the context before it returns; sOutline is captured by reference and
		// outlives the call.
		sRun.fnInspect = [&](GLSLParseContext *psContext) { sOutline = Outline(psContext->psRoot); };
		// Parse is called with its default, so the built-in table is the parent of the program
		// table, yet the expected outlines hold only nodes that come from the shader's own text.
		EXPECT_EQ(sRun.Parse(GLSL_SHADER_FRAGMENT), GLSL_PARSE_ACCEPTED) << sRun.Messages();
		EXPECT_EQ(sOutline, sCase.pszOutline) << sCase.pszSource;
	}
}

} /* namespace */
