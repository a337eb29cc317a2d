/*
 * The fragment translator's end of every function on real shaders: the
 * low-precision normalize, and the pixel-local storage moved between the
 * tile and its variables, with the descriptors the compile reports. The
 * normalize shaders are checked with glslangValidator; the reference
 * validator does not know the pixel-local-storage extension.
 */
#include "glsl/stages/tests/host_entry.h"
#include "glsl/stages/tests/stage_fixture.h"

#include "api/compiler_private_state.h"

namespace
{

const char *const NORMALIZE_ONLY = "#version 300 es\n"
								   "precision mediump float;\n"
								   "in vec3 v;\n"
								   "out vec4 o;\n"
								   "void main() { o = vec4(normalize(v), 1.0); }\n";
const char *const NORMALIZE_AND_CROSS = "#version 300 es\n"
										"precision mediump float;\n"
										"in vec3 v;\n"
										"out vec4 o;\n"
										"void main() { o = vec4(normalize(v) + cross(v, v), 1.0); }\n";
const char *const NORMALIZE_VEC4 = "#version 300 es\n"
								   "precision mediump float;\n"
								   "in vec4 v;\n"
								   "out vec4 o;\n"
								   "void main() { o = normalize(v); }\n";
/* The cross product in another function leaves main's normalize free. */
const char *const CROSS_ELSEWHERE = "#version 300 es\n"
									"precision mediump float;\n"
									"in vec3 v;\n"
									"out vec4 o;\n"
									"vec3 c(vec3 a) { return cross(a, v); }\n"
									"void main() { o = vec4(normalize(v) + c(v), 1.0); }\n";

struct PixelLocalResult
{
	TranslationCapture capture;
	GLSLStageSettings stages{};
};

/* Translates the fragment shader and keeps the descriptors it reported. */
PixelLocalResult TranslatePixelLocal(const std::string &declarations, const std::string &body)
{
	const std::string source = "#version 300 es\n"
	                           "#extension GL_EXT_shader_pixel_local_storage : require\n"
	                           "precision mediump float;\n" +
	                           declarations + "void main() { " + body + " }\n";
	PixelLocalResult result;
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_FRAGMENT;
	settings.language = GLSL_LANGUAGE_ES;
	settings.stageTranslator = true;
	settings.contextPipeline = [&result](GLSLCompileRun &, AST_Translator &translator)
	{
		result.stages = translator.privateState->sStages;
		return true;
	};
	result.capture = TranslateShader(source, settings);
	return result;
}

using PixelLocalStorage = StageTest;

TEST_F(PixelLocalStorage, Vec3NormalizeIsLowPrecisionUnlessTheFunctionCrosses)
{
	const struct
	{
		const char *source;
		bool lowPrecision;
	} cases[] = {
		{NORMALIZE_ONLY, true},
		{NORMALIZE_AND_CROSS, false},
		{NORMALIZE_VEC4, false},
		{CROSS_ELSEWHERE, true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.source);
		TranslationCapture capture = StageTest::Translate(c.source, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES);
		EXPECT_FALSE(capture.failed) << capture.messages;
		const std::string &main = capture.Function("glsl_main").text;
		EXPECT_EQ(main.find("@\"ZUL::Normalize.LowP\"(<3 x float>") != std::string::npos, c.lowPrecision) << main;
	}
}

TEST_F(PixelLocalStorage, WrittenWordsArePackedPerFormat)
{
	const struct
	{
		const char *declarations;
		const char *body;
		std::initializer_list<const char *> calls;
		uint32_t words;
	} cases[] = {
		/* Two half words: lanes 0-1 into word 0, lanes 2-3 into word 1. */
		{"__pixel_local_outEXT P { layout(rgba16f) vec4 c; } p;\n",
	     "p.c = vec4(1.0);",
	     {"shufflevector <4 x float>", "<i32 0, i32 1>",
	      "call void @\"ZUL::PixelPack\"(i32 0, i32 1, i32 9, i32 1, <2 x float>", "<i32 2, i32 3>",
	      "call void @\"ZUL::PixelPack.1\"(i32 1, i32 1, i32 9, i32 1, <2 x float>"},
	     2},
		{"__pixel_local_outEXT P { layout(r11f_g11f_b10f) vec3 n; } p;\n",
	     "p.n = vec3(0.5);",
	     {"call void @\"ZUL::PixelPack\"(i32 0, i32 1, i32 8, i32 0, <3 x float>"},
	     1},
		/* Members follow each other's words; 32-bit words one lane each. */
		{"__pixel_local_outEXT P { layout(r32ui) highp uint a; layout(rgba32f) highp vec4 b; } p;\n",
	     "p.a = 1u; p.b = vec4(2.0);",
	     {"call void @\"ZUL::PixelPackInt\"(i32 0, i32 5, i32 5, i32 1, i32", "extractelement <4 x float>", "i32 0\n",
	      "call void @\"ZUL::PixelPack\"(i32 1, i32 0, i32 10, i32 1, float",
	      "call void @\"ZUL::PixelPack.1\"(i32 2, i32 0, i32 10, i32 1, float",
	      "call void @\"ZUL::PixelPack.2\"(i32 3, i32 0, i32 10, i32 1, float",
	      "call void @\"ZUL::PixelPack.3\"(i32 4, i32 0, i32 10, i32 1, float"},
	     5},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.declarations);
		PixelLocalResult result = TranslatePixelLocal(c.declarations, c.body);
		EXPECT_FALSE(result.capture.failed) << result.capture.messages;
		EXPECT_TRUE(HasInOrder(result.capture.Function("glsl_main").text, c.calls));
		EXPECT_EQ(result.capture.module.find("PixelUnpack"), std::string::npos);
		ASSERT_EQ(result.stages.ui32PixelLocalOutputCount, c.words);
		EXPECT_EQ(result.stages.ui32PixelLocalInputCount, 0u);
		for (uint32_t d = 0; d < c.words; d++)
		{
			const GLSLPixelLocalStorageDescriptor &descriptor = result.stages.asPixelLocalOutputs[d];
			EXPECT_EQ(descriptor.ui32Kind, 4u);
			EXPECT_EQ(descriptor.ui64FirstWord, ~uint64_t{0});
			EXPECT_EQ(descriptor.ui64SecondWord, ~uint64_t{0});
			EXPECT_EQ(descriptor.ui32Slot, 16u - d);
		}
	}
}

TEST_F(PixelLocalStorage, ReadWordsAreUnpackedInThePrologue)
{
	const struct
	{
		const char *declarations;
		const char *body;
		std::initializer_list<const char *> calls;
	} cases[] = {
		{"__pixel_local_inEXT P { layout(rgb10_a2ui) mediump uvec4 a; } p;\nout vec4 o;\n",
	     "o = vec4(p.a);",
	     {"call <4 x i32> @\"ZUL::PixelUnpackA2UI\"(i32 0, i32 1, i32 6, i32 0, i32 4)", "store <4 x i32>"}},
		{"__pixel_local_inEXT P { layout(rgba8i) mediump ivec4 a; } p;\nout vec4 o;\n",
	     "o = vec4(p.a);",
	     {"call <4 x i32> @\"ZUL::PixelUnpackInt\"(i32 0, i32 9, i32 4, i32 1, i32 4)", "store <4 x i32>"}},
		/* Two words of two halves each, gathered into one vector. */
		{"__pixel_local_inEXT P { layout(rgba16f) vec4 c; } p;\nout vec4 o;\n",
	     "o = p.c;",
	     {"<2 x float> @\"ZUL::PixelUnpack\"(i32 0, i32 1, i32 9, i32 1, i32 2)",
	      "<2 x float> @\"ZUL::PixelUnpack.1\"(i32 1, i32 1, i32 9, i32 1, i32 2)", "insertelement", "insertelement",
	      "insertelement", "insertelement", "store <4 x float>"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.declarations);
		PixelLocalResult result = TranslatePixelLocal(c.declarations, c.body);
		EXPECT_FALSE(result.capture.failed) << result.capture.messages;
		const std::string &main = result.capture.Function("glsl_main").text;
		EXPECT_TRUE(HasInOrder(main, c.calls));
		/* Everything unpacked is in place before the shader reads it. */
		EXPECT_LT(main.find("PixelUnpack"), main.find("store <4 x float>"));
		EXPECT_EQ(result.capture.module.find("PixelPack"), std::string::npos);
		EXPECT_GT(result.stages.ui32PixelLocalInputCount, 0u);
		EXPECT_EQ(result.stages.asPixelLocalInputs[0].ui32Slot, 16u);
	}
}

TEST_F(PixelLocalStorage, ReadAndWrittenStorageTransfersBothWays)
{
	PixelLocalResult result =
		TranslatePixelLocal("__pixel_localEXT P { layout(rgba8) vec4 c; } p;\n", "p.c = p.c * 0.5;");
	EXPECT_FALSE(result.capture.failed) << result.capture.messages;
	EXPECT_TRUE(HasInOrder(result.capture.Function("glsl_main").text,
	                       {"<4 x float> @\"ZUL::PixelUnpack\"(i32 0, i32 1, i32 0, i32 1, i32 4)", "fmul",
	                        "call void @\"ZUL::PixelPack\"(i32 0, i32 1, i32 0, i32 1, <4 x float>", "ret void"}));
	EXPECT_EQ(result.stages.ui32PixelLocalInputCount, 1u);
	EXPECT_EQ(result.stages.ui32PixelLocalOutputCount, 1u);
}

/* A format the tile calls do not know reserves its word when written, but
 * cannot be read back. */
TEST_F(PixelLocalStorage, AFormatWithoutTileCallsIsReservedButNotRead)
{
	PixelLocalResult written =
		TranslatePixelLocal("__pixel_local_outEXT P { layout(r16f) float a; } p;\n", "p.a = 1.0;");
	EXPECT_FALSE(written.capture.failed) << written.capture.messages;
	EXPECT_EQ(written.capture.module.find("PixelPack"), std::string::npos) << written.capture.module;
	EXPECT_EQ(written.stages.ui32PixelLocalOutputCount, 1u);

	PixelLocalResult read =
		TranslatePixelLocal("__pixel_local_inEXT P { layout(r16f) float a; } p;\nout vec4 o;\n", "o = vec4(p.a);");
	EXPECT_TRUE(read.capture.failed);
	EXPECT_NE(read.capture.messages.find("pixel local storage format r16f cannot be read"), std::string::npos)
		<< read.capture.messages;
}

/* The driver has sixteen descriptor records a direction: more words refuse
 * the shader instead of writing past them. */
TEST_F(PixelLocalStorage, MoreThanSixteenWordsAreRefused)
{
	PixelLocalResult within =
		TranslatePixelLocal("__pixel_local_outEXT P { layout(rgba32f) highp vec4 a; layout(rgba32f) highp vec4 b;\n"
	                        "  layout(rgba32f) highp vec4 c; layout(rgba32f) highp vec4 d; } p;\n",
	                        "p.a = vec4(1.0);");
	EXPECT_FALSE(within.capture.failed) << within.capture.messages;
	EXPECT_EQ(within.stages.ui32PixelLocalOutputCount, 16u);

	PixelLocalResult over = TranslatePixelLocal(
		"__pixel_local_outEXT P { layout(rgba32f) highp vec4 a; layout(rgba32f) highp vec4 b;\n"
		"  layout(rgba32f) highp vec4 c; layout(rgba32f) highp vec4 d; layout(r32f) highp float e; } p;\n",
		"p.a = vec4(1.0);");
	EXPECT_TRUE(over.capture.failed);
	EXPECT_NE(over.capture.messages.find("pixel local storage output needs more than 16 words"), std::string::npos)
		<< over.capture.messages;
	EXPECT_LE(over.stages.ui32PixelLocalOutputCount, 16u);
}

} // namespace

namespace
{

/* The tile's pixel-local words on the host: two halves of a word, held as
 * floats, so that a test sees which lanes went to which word. */
typedef float HostPair __attribute__((vector_size(8)));
HostPair g_tile[16];

HostPair HostUnpack(uint32_t word, uint32_t, uint32_t, uint32_t, uint32_t)
{
	return g_tile[word % 16];
}
void HostPack(uint32_t word, uint32_t, uint32_t, uint32_t, HostPair value)
{
	g_tile[word % 16] = value;
}

void HostAnchor(void *)
{
}

/* Runs the translated entry on the host over the tile words; false (with a
 * failure) when it does not compile. Every tile call of the module, each
 * declared under a name of its own, reaches the host's. */
bool RunOnTile(const llvm::Module &module)
{
	HostBindings bindings;
	static float anchored[4];
	bindings.Bind("ZUL::AnchorPtr", HostAnchor);
	for (const llvm::GlobalVariable &global : module.globals())
	{
		if (global.isDeclaration())
			bindings.symbols[global.getName().str()] = anchored;
	}
	for (const llvm::Function &function : module)
	{
		if (function.getName().startswith("ZUL::PixelUnpack"))
			bindings.Bind(function.getName().str(), HostUnpack);
		else if (function.getName().startswith("ZUL::PixelPack"))
			bindings.Bind(function.getName().str(), HostPack);
	}
	HostEntry entry = CompileEntryOnHost(module, bindings);
	if (entry.main == nullptr)
		return false;
	entry.main();
	return true;
}

/* Half-float storage of four lanes takes two words of two lanes each: what
 * the shader reads from the tile and what it writes back land in the lanes
 * and words the format gives them. */
TEST_F(PixelLocalStorage, HalfFloatWordsRunOnTheHost)
{
	const std::string source = "#version 300 es\n"
							   "#extension GL_EXT_shader_pixel_local_storage : require\n"
							   "precision mediump float;\n"
							   "__pixel_localEXT P { layout(rgba16f) vec4 c; } p;\n"
							   "void main() { p.c = p.c.wzyx * 2.0; }\n";
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_FRAGMENT;
	settings.language = GLSL_LANGUAGE_ES;
	settings.stageTranslator = true;
	settings.contextPipeline = [](GLSLCompileRun &run, AST_Translator &)
	{
		EXPECT_TRUE(RunOnTile(*run.module));
		return true;
	};
	g_tile[0] = HostPair{1.0f, 2.0f};
	g_tile[1] = HostPair{3.0f, 4.0f};
	TranslationCapture capture = TranslateShader(source, settings);
	ASSERT_FALSE(capture.failed) << capture.messages;
	EXPECT_EQ(g_tile[0][0], 8.0f);
	EXPECT_EQ(g_tile[0][1], 6.0f);
	EXPECT_EQ(g_tile[1][0], 4.0f);
	EXPECT_EQ(g_tile[1][1], 2.0f);
}

} // namespace
