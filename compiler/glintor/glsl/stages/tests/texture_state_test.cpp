/*
 * Texture-state specialisation of real fragment shaders (each checked with
 * glslangValidator): the sampling calls rewritten to ask about their
 * sampler, and the query bodies written from the caller's tables. The
 * module is captured right after glslCompilerInitContextPass.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "glsl/stages/tests/stage_lowering_fixture.h"

namespace
{

using namespace stage_lowering_fixture;

// Three sampling calls in one main: two plain samplers and one element of a sampler array. The
// tests below count on this mix: three queries are expected, one for each call, while arr must
// never turn up as an index in a query body.
const char *const SAMPLES_TEXTURE = "#version 300 es\n"
									"precision mediump float;\n"
									"uniform sampler2D s;\n"
									"uniform sampler2D t;\n"
									"uniform sampler2D arr[2];\n"
									"in vec2 uv;\n"
									"out vec4 o;\n"
									"void main() { o = texture(s, uv) + texture(t, uv) + texture(arr[1], uv); }\n";
// One shadow sample and one shadow gather read the same sampler d, so a single table entry for d
// reaches both kinds of call and shows which of them is rewritten.
const char *const SAMPLES_SHADOW = "#version 310 es\n"
								   "precision mediump float;\n"
								   "uniform mediump sampler2DShadow d;\n"
								   "in vec3 uv;\n"
								   "out vec4 o;\n"
								   "void main() { o = vec4(texture(d, uv), textureGather(d, uv.xy, 0.5).xyz); }\n";

// Owns the three tables a test hands to the lowering. The stage settings receive raw pointers into
// these vectors, so a Tables object must stay alive and unchanged until Specialise returns.
// Sampler names are held as plain pointers; here they are string literals.
struct Tables
{
	std::vector<GLSLConstantTextureEntry> constants;
	std::vector<GLSLAutoPixelLocalMapping> mappings;
	std::vector<const char *> screenSpace;
};

// Builds one table entry whose first texel component is a float passed in by its bits and whose
// other three are fixed. The default 0.25f is stored as 0x3e800000, which the module prints as
// 1048576000; the second component prints as 1056964608.
GLSLConstantTextureEntry Constant(const char *name, uint8_t mask, uint32_t compare = 0, float texel = 0.25f,
                                  uint8_t clamp = 0)
{
	GLSLConstantTextureEntry entry{};
	entry.pszSamplerName = name;
	// Copies the bit pattern, not a converted value: the texel is an array of 32-bit integers.
	// This also keeps the sign of -0.0f, which one of the depth cases relies on.
	memcpy(&entry.aui32Texel[0], &texel, sizeof(texel));
	entry.aui32Texel[1] = 0x3f000000; /* 0.5 */
	// Small distinct integers, so a component that moved or was lost would show in the printed
	// vector.
	entry.aui32Texel[2] = 7;
	entry.aui32Texel[3] = 9;
	entry.ui8ComponentMask = mask;
	entry.ui32DepthCompare = compare;
	entry.ui8ClampReference = clamp;
	return entry;
}

// Lowers a fragment shader with all three tables installed through the state callback. Each count
// is taken from its vector, so count and table agree here; the tests that need them to disagree
// call Lower themselves.
Lowered Specialise(const char *source, const Tables &tables)
{
	return Lower(
		source, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES,
		[&tables](GLSLCompilerPrivateState &state)
		{
			GLSLStageSettings &stages = state.sStages;
			stages.ui32ConstantTextureCount = static_cast<uint32_t>(tables.constants.size());
			// An empty vector may return any pointer from data(), so an empty table is passed
			// explicitly as count 0 with a null pointer.
			stages.psConstantTextures = tables.constants.empty() ? nullptr : tables.constants.data();
			stages.ui32AutoPixelLocalCount = static_cast<uint32_t>(tables.mappings.size());
			stages.psAutoPixelLocal = tables.mappings.empty() ? nullptr : tables.mappings.data();
			stages.ui32ScreenSpaceSamplerCount = static_cast<uint32_t>(tables.screenSpace.size());
			stages.ppszScreenSpaceSamplers = tables.screenSpace.empty() ? nullptr : tables.screenSpace.data();
		},
		{}, true);
}

/* The text of one function of the printed module, from its definition to
 * its closing brace; empty when it is not defined. */
std::string Body(const std::string &module, const std::string &name)
{
	for (size_t at = module.find("define "); at != std::string::npos; at = module.find("define ", at + 1))
	{
		const size_t line = module.find('\n', at);
		const std::string head = module.substr(at, line - at);
		// LLVM quotes names holding characters such as ':' and prints plain ones like glsl_main
		// bare, so both spellings are tried. The opening parenthesis ends the name: without it,
		// ZUL::HasConstantTexData would also match ZUL::HasConstantTexDataGather.
		if (head.find("@\"" + name + "\"(") != std::string::npos || head.find("@" + name + "(") != std::string::npos)
		{
			// Only a function's closing brace stands alone at the start of a line. The returned
			// text stops just before it.
			return module.substr(at, module.find("\n}\n", at) - at);
		}
	}
	return "";
}

// Counts occurrences by restarting one character after each match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
size_t Count(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
	{
		count++;
	}
	return count;
}

bool Has(const std::string &text, const char *part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(StageTest, ConstantTexelsReplaceTheirComponents)
{
	Tables tables;
	// Mask 0x7 sets bits 0 to 2: the first three components come from the table and the fourth is
	// still sampled, hence the expected mask true, true, true, false.
	tables.constants = {Constant("s", 0x7)};
	Lowered lowered = Specialise(SAMPLES_TEXTURE, tables);
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	/* Every sample asks; the components the mask names take the texel. */
	EXPECT_EQ(Count(lowered.module, "call i1 @\"ZUL::HasConstantTexData\"(i32"), 3u) << lowered.module;
	// The queries come before the sample and the final select after it. For a sampler without
	// constant data the mask becomes all zero, so that select passes the sampled value through
	// whole.
	EXPECT_TRUE(HasInOrder(lowered.module, {"call i1 @\"ZUL::HasConstantTexData\"(i32 ",
	                                        "call <4 x i32> @\"ZUL::GetConstantTexData\"(i32 ", "bitcast <4 x i32> ",
	                                        "call <4 x i1> @\"ZUL::GetConstantTexMask\"(i32 ", "select i1 %",
	                                        "<4 x i1> zeroinitializer", "ZUL::Sample.", "select fast <4 x i1> %"}));
	const std::string has = Body(lowered.module, "ZUL::HasConstantTexData");
	EXPECT_TRUE(HasInOrder(has, {"icmp eq i32 %0, ", "or i1 false, ", "ret i1"})) << has;
	/* The sampler array takes no part, and t is not listed. */
	EXPECT_EQ(Count(has, "icmp eq"), 1u) << has;
	// When no listed index matches, the selects fall through to undef. The data therefore means
	// something only where ZUL::HasConstantTexData answers true.
	EXPECT_TRUE(HasInOrder(Body(lowered.module, "ZUL::GetConstantTexData"),
	                       {"select i1 ", "<4 x i32> <i32 1048576000, i32 1056964608, i32 7, i32 9>", "undef"}));
	EXPECT_TRUE(HasInOrder(Body(lowered.module, "ZUL::GetConstantTexMask"),
	                       {"<4 x i1> <i1 true, i1 true, i1 true, i1 false>"}));

	/* A table that lists only an array of samplers changes no sample. */
	tables.constants = {Constant("arr", 0xF)};
	Lowered arrays = Specialise(SAMPLES_TEXTURE, tables);
	EXPECT_EQ(arrays.errors, 0u) << arrays.messages;
	// Searches for the bare name, so neither a call nor a definition or declaration of the query
	// may remain.
	EXPECT_EQ(Count(arrays.module, "ZUL::HasConstantTexData"), 0u) << arrays.module;

	/* Without the texture-state switch nothing is asked. */
	tables.constants = {Constant("s", 0x7)};
	// Calls Lower directly because Specialise gives no access to the pipeline settings. The table
	// is valid and names a sampled texture, so the missing queries can't be put down to an empty
	// table.
	Lowered off = Lower(
		SAMPLES_TEXTURE, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES,
		[&tables](GLSLCompilerPrivateState &state)
		{
			state.sStages.ui32ConstantTextureCount = 1;
			state.sStages.psConstantTextures = tables.constants.data();
			state.sPipeline.ui8SamplerIndexPropagation = 1;
		},
		{}, true);
	EXPECT_EQ(Count(off.module, "call i1 @\"ZUL::HasConstantTexData\""), 0u) << off.module;
}

// Each case lowers the shadow shader with one entry for d and looks at the query that replaces the
// depth compare. The reference is the left operand: with GREATER and a texel of 0.5, a reference
// of 0.75 passes and the sample yields 1.0.
TEST_F(StageTest, ConstantDepthComparesByFunctionAndClamp)
{
	// Clamping holds the reference within 0 to 1, which settles some compares in advance: it can't
	// be below 0 or above 1, and it is at least -0, so those cases expect a constant instead of an
	// fcmp. A compare function needs the whole texel: mask 0x7 is an error with LESS_EQUAL but
	// accepted with no compare function.
	const struct
	{
		const char *name;
		uint8_t mask;
		uint32_t compare;
		uint8_t clamp;
		float texel;
		uint32_t errors;
		std::vector<const char *> body; /* of ZUL::TexDataDepthComp, in order */
	} cases[] = {
		{"greater", 0xF, GLSL_DEPTH_COMPARE_GREATER, 0, 0.5f, 0, {"fcmp ogt float %1, 5.000000e-01", "select i1"}},
		{"clamped less-equal",
	     0xF,
	     GLSL_DEPTH_COMPARE_LESS_EQUAL,
	     1,
	     0.5f,
	     0,
	     {"@llvm.maxnum.f32(float %1, float 0.0", "@llvm.minnum.f32(", "fcmp ole float"}},
		{"clamped less than 0 is never", 0xF, GLSL_DEPTH_COMPARE_LESS, 1, 0.0f, 0, {"i1 false, i1 undef"}},
		{"clamped at least -0 is always", 0xF, GLSL_DEPTH_COMPARE_GREATER_EQUAL, 1, -0.0f, 0, {"i1 true, i1 undef"}},
		{"clamped above 1 is never", 0xF, GLSL_DEPTH_COMPARE_GREATER, 1, 1.0f, 0, {"i1 false, i1 undef"}},
		{"always", 0xF, GLSL_DEPTH_COMPARE_ALWAYS, 0, 0.5f, 0, {"i1 true, i1 undef"}},
		{"no compare function", 0x7, GLSL_DEPTH_COMPARE_NONE, 0, 0.5f, 0, {"ret i1 undef"}},
		{"part of the texel", 0x7, GLSL_DEPTH_COMPARE_LESS_EQUAL, 0, 0.5f, 1, {"ret i1 undef"}},
		{"unknown function", 0xF, 9, 0, 0.5f, 1, {"ret i1 undef"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		Tables tables;
		// Constant takes the texel before the clamp, while the case struct lists the clamp first.
		// Both convert implicitly, so swapped arguments would still compile.
		tables.constants = {Constant("d", c.mask, c.compare, c.texel, c.clamp)};
		Lowered lowered = Specialise(SAMPLES_SHADOW, tables);
		EXPECT_EQ(lowered.errors, c.errors) << lowered.messages;
		EXPECT_EQ(Has(lowered.module, "!GLSL.HasCompilerError"), c.errors != 0) << lowered.module;
		// Holds for the failing cases as well: a reported error must still leave a module that
		// passes the verifier.
		EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
		const std::string body = Body(lowered.module, "ZUL::TexDataDepthComp");
		for (const char *part : c.body)
		{
			EXPECT_TRUE(Has(body, part)) << part << "\n" << body;
		}
		/* The shadow sample compares; the shadow gather keeps its texels. */
		EXPECT_TRUE(HasInOrder(lowered.module, {"call i1 @\"ZUL::TexDataDepthComp\"(i32 ", "select fast i1 ",
		                                        "float 1.000000e+00, float 0.000000e+00"}));
		EXPECT_FALSE(Has(lowered.module, "ZUL::HasConstantTexDataGather")) << lowered.module;
	}
}

TEST_F(StageTest, PixelLocalMappingsUnpackTheirStorageWord)
{
	Tables tables;
	// The second field of an entry becomes the first argument of ZUL::PixelUnpack, and the third
	// is the format from which the class and sign are taken. Format 99 is unknown, yet reports no
	// error.
	tables.mappings = {{"s", 3, 15}, {"t", 5, 99}};
	Lowered lowered = Specialise(SAMPLES_TEXTURE, tables);
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	EXPECT_TRUE(HasInOrder(lowered.module,
	                       {"call i1 @\"ZUL::HasAutoPLSMapping\"(i32 ",
	                        "call <4 x i32> @\"ZUL::GetAutoPLSMapping\"(i32 ", "ZUL::Sample.", "select fast i1 %"}));
	/* Format 15: class 6, signed; an unknown format: class 0, unsigned. A
	 * float texture not read directly unpacks in mode 1. */
	const std::string get = Body(lowered.module, "ZUL::GetAutoPLSMapping");
	EXPECT_TRUE(HasInOrder(get, {"@\"ZUL::PixelUnpack\"(i32 3, i32 1, i32 6, i32 1)", "select i1",
	                             "@\"ZUL::PixelUnpack\"(i32 5, i32 1, i32 0, i32 0)", "select i1"}))
		<< get;
	EXPECT_EQ(Count(Body(lowered.module, "ZUL::HasAutoPLSMapping"), "icmp eq"), 2u);

	/* Integer textures unpack in modes 7 (unsigned) and 6 (signed). */
	const char *const integerTextures = "#version 300 es\n"
										"precision mediump float;\n"
										"uniform highp usampler2D u;\n"
										"uniform highp isampler2D i;\n"
										"in vec2 uv;\n"
										"out vec4 o;\n"
										"void main() { o = vec4(texture(u, uv)) + vec4(texture(i, uv)); }\n";
	// The mode follows the sampler type, not the format: u gets mode 7 because it is unsigned, and
	// that its format is also 7 is a coincidence. The entry for i has format 1 and gets mode 6.
	tables.mappings = {{"u", 0, 7}, {"i", 1, 1}};
	Lowered integers = Specialise(integerTextures, tables);
	EXPECT_EQ(integers.errors, 0u) << integers.messages;
	EXPECT_TRUE(integers.verified) << integers.verifierProblems << integers.module;
	EXPECT_TRUE(HasInOrder(
		Body(integers.module, "ZUL::GetAutoPLSMapping"),
		{"@\"ZUL::PixelUnpack\"(i32 0, i32 7, i32 0, i32 0)", "@\"ZUL::PixelUnpack\"(i32 1, i32 6, i32 0, i32 1)"}))
		<< integers.module;
	// Puts back the names SAMPLES_TEXTURE declares, since the next lowering uses that shader
	// again.
	tables.mappings = {{"s", 3, 15}, {"t", 5, 99}};

	/* Constant data wins over the mapping: the mapping asks for it, and
	 * the constant select takes the mapping select as its sampled side. */
	tables.constants = {Constant("s", 0xF)};
	Lowered both = Specialise(SAMPLES_TEXTURE, tables);
	EXPECT_EQ(both.errors, 0u) << both.messages;
	EXPECT_TRUE(both.verified) << both.verifierProblems << both.module;
	// The mapping query inverts the constant-data answer and combines it with its own. For s,
	// listed in both tables, it answers false; for t, which has only a mapping, it answers true.
	EXPECT_TRUE(HasInOrder(Body(both.module, "ZUL::HasAutoPLSMapping"),
	                       {"call i1 @\"ZUL::HasConstantTexData\"(i32 %0, i32 0)", "xor i1", "select i1"}));
	const std::string entry = Body(both.module, "glsl_main");
	// Both selects are searched for from the first sample on. The mapping select has to come first
	// because its result is an operand of the constant select.
	const size_t sample = entry.find("ZUL::Sample.");
	const size_t mapped = entry.find("select fast i1 %", sample);
	const size_t constant = entry.find("select fast <4 x i1>", sample);
	EXPECT_LT(mapped, constant) << entry;
}

TEST_F(StageTest, ScreenSpaceSamplersSampleAtTheFragment)
{
	Tables tables;
	tables.screenSpace = {"t"};
	Lowered lowered = Specialise(SAMPLES_TEXTURE, tables);
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	// The sample at the fragment position comes before the query and the ordinary sample after it.
	// One i1 then picks between the two whole results, with no mask by component as constant data
	// has.
	EXPECT_TRUE(HasInOrder(lowered.module,
	                       {"call <2 x float> @\"ZUL::GetSampleFragCoord\"()", ".NN.LOD.",
	                        "call i1 @\"ZUL::HasScreenSpaceCoords\"(i32 ", "ZUL::Sample.", "select fast i1 %"}));
	EXPECT_EQ(Count(Body(lowered.module, "ZUL::HasScreenSpaceCoords"), "icmp eq"), 1u) << lowered.module;

	/* Listed in all three tables, the screen position loses to both. */
	tables.constants = {Constant("t", 0xF)};
	tables.mappings = {{"t", 1, 1}};
	// With t in every table, constant data comes first, then the mapping, then the screen
	// position. The screen-space query must therefore ask both of the others before it can answer
	// true.
	Lowered all = Specialise(SAMPLES_TEXTURE, tables);
	EXPECT_EQ(all.errors, 0u) << all.messages;
	EXPECT_TRUE(all.verified) << all.verifierProblems << all.module;
	EXPECT_TRUE(HasInOrder(Body(all.module, "ZUL::HasScreenSpaceCoords"),
	                       {"call i1 @\"ZUL::HasConstantTexData\"(i32 %0, i32 0)",
	                        "call i1 @\"ZUL::HasAutoPLSMapping\"(i32 %0)", "ret i1"}));
}

// Feeds the lowering counts without tables and tables with unusable names. Each must end in a
// reported error and a marked module that still verifies, not in a read through a bad pointer.
TEST_F(StageTest, TextureStateTablesAreCheckedBeforeTheyAreRead)
{
	// One character more than the 1024 that GLSL ES 3.00 allows in an identifier. The string and
	// the array pointing at it live in the test body, so they outlast every lowering in the loop.
	const std::string longName(1025, 's');
	const char *longNames[] = {longName.c_str()};
	const struct
	{
		const char *name;
		std::function<void(GLSLStageSettings &)> set;
	} cases[] = {
		{"constant count without table", [](GLSLStageSettings &s) { s.ui32ConstantTextureCount = 2; }},
		{"mapping count without table", [](GLSLStageSettings &s) { s.ui32AutoPixelLocalCount = 1; }},
		{"screen-space count without table", [](GLSLStageSettings &s) { s.ui32ScreenSpaceSamplerCount = 3; }},
		{"undeclared name",
	     [](GLSLStageSettings &s)
	     {
			 // Static because the setter only stores the pointer and returns before the lowering
			 // reads the table; an automatic array would be gone by then.
			 static const char *const names[] = {"nothing"};
			 s.ui32ScreenSpaceSamplerCount = 1;
			 s.ppszScreenSpaceSamplers = names;
		 }},
		{"null name",
	     [](GLSLStageSettings &s)
	     {
			 static const GLSLAutoPixelLocalMapping mapping[] = {{nullptr, 1, 1}};
			 s.ui32AutoPixelLocalCount = 1;
			 s.psAutoPixelLocal = mapping;
		 }},
		{"name longer than an identifier",
	     [&longNames](GLSLStageSettings &s)
	     {
			 s.ui32ScreenSpaceSamplerCount = 1;
			 s.ppszScreenSpaceSamplers = longNames;
		 }},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		Lowered lowered = Lower(
			SAMPLES_TEXTURE, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES,
			[&c](GLSLCompilerPrivateState &state) { c.set(state.sStages); }, {}, true);
		// A lower bound, because how many messages a bad table produces is not fixed by this test.
		EXPECT_GE(lowered.errors, 1u) << lowered.messages;
		EXPECT_TRUE(Has(lowered.module, "!GLSL.HasCompilerError")) << lowered.module;
		EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	}
}

} // namespace
