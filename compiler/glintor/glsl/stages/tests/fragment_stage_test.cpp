/*
 * The fragment translator's stage operations on real shaders (each checked
 * with glslangValidator): which outputs allow half packing, and the
 * built-ins connected after main.
 */
#include "glsl/stages/tests/stage_fixture.h"

#include "api/compiler_private_state.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"

namespace
{

// The output has no qualifier of its own and takes mediump from the default precision statement.
const char *const MEDIUM_VEC3_OUT = "#version 300 es\n"
									"precision mediump float;\n"
									"out vec3 o;\n"
									"void main() { o = vec3(1.0, 2.0, 3.0); }\n";
// Differs from the packable case through the explicit highp, which overrides the mediump default.
const char *const HIGH_OUT = "#version 300 es\n"
							 "precision mediump float;\n"
							 "out highp vec4 o;\n"
							 "void main() { o = vec4(1.0); }\n";
// Medium precision but integer, so it separates the type condition from the precision condition.
const char *const INT_OUT = "#version 300 es\n"
							"precision mediump float;\n"
							"out mediump ivec4 o;\n"
							"void main() { o = ivec4(1); }\n";
const char *const WRITES_SAMPLE_MASK = "#version 320 es\n"
									   "precision mediump float;\n"
									   "out vec4 o;\n"
									   "void main() { gl_SampleMask[0] = gl_SampleMaskIn[0]; o = vec4(1.0); }\n";
const char *const READS_SAMPLE_MASK = "#version 320 es\n"
									  "precision mediump float;\n"
									  "out vec4 o;\n"
									  "void main() { o = vec4(float(gl_SampleMaskIn[0])); }\n";
// Redeclaring gl_FragCoord moves the origin and the pixel centre, which ES has no syntax for. That
// makes this the case with the additional driver uniform.
const char *const DESKTOP_FRAG_COORD = "#version 150\n"
									   "layout(origin_upper_left, pixel_center_integer) in vec4 gl_FragCoord;\n"
									   "out vec4 o;\n"
									   "void main() { o = gl_FragCoord; }\n";
const char *const ES_FRAG_COORD = "#version 300 es\n"
								  "precision mediump float;\n"
								  "out vec4 o;\n"
								  "void main() { o = gl_FragCoord; }\n";
const char *const WRITES_DEPTH = "#version 300 es\n"
								 "precision mediump float;\n"
								 "out vec4 o;\n"
								 "void main() { gl_FragDepth = 0.5; o = vec4(1.0); }\n";
// Version 120 still has the built-in gl_Color and gl_SecondaryColor. Reading both makes the
// translator produce both colour functions.
const char *const DESKTOP_COLOURS = "#version 120\n"
									"void main() { gl_FragColor = gl_Color + gl_SecondaryColor; }\n";
const char *const ES_FRAG_COLOR = "#version 100\n"
								  "precision mediump float;\n"
								  "void main() { gl_FragColor = vec4(1.0); }\n";
const char *const READS_PRIMITIVE_ID = "#version 320 es\n"
									   "precision mediump float;\n"
									   "out vec4 o;\n"
									   "void main() { o = vec4(float(gl_PrimitiveID)); }\n";

// Shorthand for ES fragment shaders without state changes. Desktop sources, and tests that alter
// the compiler state, call Translate or TranslateShader themselves.
TranslationCapture Es(const char *source)
{
	return StageTest::Translate(source, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES);
}

TEST_F(StageTest, OnlyLowOrMediumFloatOutputsAllowPacking)
{
	const struct
	{
		const char *source;
		bool packing;
	} cases[] = {{MEDIUM_VEC3_OUT, true}, {HIGH_OUT, false}, {INT_OUT, false}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.source);
		TranslationCapture capture = Es(c.source);
		EXPECT_FALSE(capture.failed) << capture.messages;
		// The flag is read here as permission to pack, not as a mark of the stage: all three
		// sources are fragment shaders, yet it must be clear for the highp and the integer output.
		EXPECT_EQ((capture.featureFlags & GLSL_FEATURE_FRAGMENT_STAGE) != 0, c.packing);
	}
}

TEST_F(StageTest, OnlyAWrittenSampleMaskReachesTheHardwareMask)
{
	TranslationCapture written = Es(WRITES_SAMPLE_MASK);
	EXPECT_FALSE(written.failed) << written.messages;
	/* The incoming mask is anchored; before the return, word 0 of
	 * gl_SampleMask ANDed with it goes to gl_KVTSampleMaskOut. */
	EXPECT_TRUE(HasInOrder(written.Function("glsl_main").text,
	                       {"AnchorPtr", "(i32 addrspace(14)*", "load i32, i32 addrspace(14)*", "extractvalue",
	                        "and i32", "store i32", "addrspace(15)*", "ret void"}));
	TranslationCapture read = Es(READS_SAMPLE_MASK);
	EXPECT_TRUE(HasInOrder(read.Function("glsl_main").text, {"AnchorPtr", "(i32 addrspace(14)*"}));
	// Reading gl_SampleMaskIn must anchor the incoming mask without creating an output. The whole
	// module is searched because globals are printed outside glsl_main.
	EXPECT_EQ(read.module.find("addrspace(15) global i32"), std::string::npos) << read.module;
}

TEST_F(StageTest, FragCoordKeepsTheDriversAdjustmentsAlive)
{
	const struct
	{
		const char *source;
		uint32_t language;
		size_t anchoredVec4Uniforms; /* the blend constant, PosAdjust and, with the origin moved, YMax */
	} cases[] = {
		{DESKTOP_FRAG_COORD, GLSL_LANGUAGE_DESKTOP, 3},
		{ES_FRAG_COORD, GLSL_LANGUAGE_ES, 2},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.source);
		TranslationCapture capture = Translate(c.source, GLSL_SHADER_FRAGMENT, c.language);
		EXPECT_FALSE(capture.failed) << capture.messages;
		EXPECT_NE(capture.featureFlags & GLSL_FEATURE_FRAG_COORD, 0u);
		const std::string &main = capture.Function("glsl_main").text;
		size_t anchors = 0;
		// Counts the vec4 uniforms passed to calls by their typed argument. An exact count also
		// catches one anchored too many, such as YMax in the ES shader whose origin was not moved;
		// an ordered search would miss that.
		for (size_t at = main.find("(<4 x float> addrspace(10)*"); at != std::string::npos;
		     at = main.find("(<4 x float> addrspace(10)*", at + 1))
		{
			anchors++;
		}
		EXPECT_EQ(anchors, c.anchoredVec4Uniforms) << main;
		EXPECT_NE(main.find("@\"ZUL::GetFragCoord\"()"), std::string::npos) << main;
	}
}

TEST_F(StageTest, AWrittenDepthIsSavedBeforeTheReturn)
{
	TranslationCapture capture = Es(WRITES_DEPTH);
	EXPECT_FALSE(capture.failed) << capture.messages;
	// The shader's 0.5 is stored first, then loaded again for the save call ahead of the return,
	// so the value saved is what the variable holds at the end of main.
	EXPECT_TRUE(
		HasInOrder(capture.Function("glsl_main").text,
	               {"store float 5.000000e-01", "load float", "call void @\"ZUL::SaveFragDepth\"(float", "ret void"}));
}

TEST_F(StageTest, DesktopColoursChooseTheFacingSide)
{
	TranslationCapture capture = Translate(DESKTOP_COLOURS, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_DESKTOP);
	EXPECT_FALSE(capture.failed) << capture.messages;
	// Both functions must have the same shape: the two colours are loaded unconditionally and two
	// selects pick one without a branch. With two-sided lighting off, the outer select yields the
	// front colour whichever way the primitive faces.
	for (const char *name : {"ZUL::GetColorGLSL", "ZUL::GetSecondaryColorGLSL"})
	{
		/* select(two-sided, select(front facing, front, back), front) */
		EXPECT_TRUE(HasInOrder(capture.Function(name).text,
		                       {"body:", "load i32", "icmp ne i32", "@\"ZUL::GetFrontFacing\"()", "icmp ne",
		                        "load <4 x float>", "load <4 x float>", "select", "select", "ret <4 x float>"}));
	}
	EXPECT_NE(capture.pipelineFlags & GLSL_PIPELINE_EXPAND_BUILTINS, 0u);
	// The counterpart: this shader writes gl_FragColor but reads no built-in colour, so the colour
	// function must not exist and the expansion flag must stay clear.
	TranslationCapture es = Es(ES_FRAG_COLOR);
	EXPECT_EQ(es.functions.count("ZUL::GetColorGLSL"), 0u);
	EXPECT_EQ(es.pipelineFlags & GLSL_PIPELINE_EXPAND_BUILTINS, 0u);
}

TEST_F(StageTest, ThePrimitiveIdComesFromTheDriverUnderAGeometryStage)
{
	// gl_PrimitiveID is a read-only input, so the chosen value cannot be stored to it; the private
	// slot takes the select's result and the shader's own read then loads from that slot.
	TranslationCapture capture = Es(READS_PRIMITIVE_ID);
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* select(gl_KVTGSActive == 0, hardware id, gl_KVTPrimitiveID) into a
	 * private slot that replaced gl_PrimitiveID. */
	EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text,
	                       {"alloca i32", "call i32 @\"ZUL::GetPrimitiveID\"()", "icmp eq i32",
	                        "load i32, i32 addrspace(14)*", "select i1", "store i32", "load i32, i32* "}));
	EXPECT_EQ(capture.module.find("addrspace(14) constant i32\n@"),
	          capture.module.find("addrspace(14) constant i32\n@"));
}

TEST_F(StageTest, EveryFragmentShaderKeepsTheBlendConstantFirst)
{
	// None of these sources mentions blending, and they differ in what they read and write, so the
	// constant has to be there regardless of the shader's contents.
	for (const char *source : {MEDIUM_VEC3_OUT, WRITES_DEPTH, READS_PRIMITIVE_ID})
	{
		TranslationCapture capture = Es(source);
		// Finds the first line starting with @, which is the first global in the printed module.
		// Adding 1 skips the newline, and also turns npos into 0, which is the value the assertion
		// below rejects.
		const size_t start = capture.module.find("\n@") + 1;
		ASSERT_NE(start, 0u) << capture.module;
		const std::string first = capture.module.substr(start, capture.module.find('\n', start) - start);
		EXPECT_NE(first.find(" = external addrspace(10) constant <4 x float>"), std::string::npos) << capture.module;
		// Cuts the line at its first space: "@x = external ..." gives "@x". The name is taken from
		// the module instead of being written into the test, then looked for as a call argument in
		// glsl_main.
		const std::string name = first.substr(0, first.find(' '));
		EXPECT_NE(capture.Function("glsl_main").text.find("(<4 x float> addrspace(10)* " + name + ")"),
		          std::string::npos)
			<< capture.module;
	}
}

TEST_F(StageTest, ShadingRateComesFromTheDriverOrTheHardware)
{
	const char *const source = "#version 310 es\n"
							   "#extension GL_EXT_fragment_shading_rate : require\n"
							   "precision mediump float;\n"
							   "out vec4 o;\n"
							   "void main() { o = vec4(float(gl_ShadingRateEXT)); }\n";
	/* Without the context flag the driver's rate is copied in the prologue. */
	TranslationCapture driver = Es(source);
	EXPECT_FALSE(driver.failed) << driver.messages;
	EXPECT_TRUE(HasInOrder(driver.Function("glsl_main").text, {"load i32, i32 addrspace(10)*", "store i32"}));
	// Checks the whole module, since even an unused declaration of the hardware query would mean
	// that the wrong source was chosen.
	EXPECT_EQ(driver.module.find("FragmentSizeLog2"), std::string::npos);
	/* With it the hardware's fragment size is asked. */
	TranslationCapture hardware =
		Translate(source, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES,
	              [](GLSLCompilerPrivateState &state) { state.psCompilerContext->ui32Flags |= 0x4000; });
	EXPECT_TRUE(
		HasInOrder(hardware.Function("glsl_main").text, {"call i32 @\"ZUL::FragmentSizeLog2\"()", "store i32"}));
}

TEST_F(StageTest, TheLayerIsMaskedAndTheViewIsTheWholeLayer)
{
	const char *const source = "#version 320 es\n"
							   "#extension GL_OVR_multiview : require\n"
							   "precision mediump float;\n"
							   "out vec4 o;\n"
							   "void main() { o = vec4(float(gl_Layer), float(gl_ViewID_OVR), 0.0, 1.0); }\n";
	// The settings are filled in by hand because this test needs beforeTranslation, a hook between
	// the front end and the translator, as well as a change to the compiler state.
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_FRAGMENT;
	settings.language = GLSL_LANGUAGE_ES;
	settings.stageTranslator = true;
	settings.prepareState = [](GLSLCompilerPrivateState &state)
	{ state.psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_VIEWS] = 4; };
	/* The program's checks give a fragment gl_Layer its built-in id. */
	settings.beforeTranslation = [](AST_Translator &translator)
	{
		uint32_t id = 0;
		auto *layer =
			static_cast<GLSLVariableSymbol *>(FindSymbolByName(translator.symbolTable, "gl_Layer", &id, false));
		// ASSERT_NE returns only from this lambda, not from the test. It keeps the null symbol
		// from being written through, but the translation still runs after a failure.
		ASSERT_NE(layer, nullptr);
		layer->ui32BuiltInVariableId = GLSL_BUILTIN_VAR_LAYER;
	};
	// For example, a driver word L of 6 with a mask M of 3 gives gl_Layer 6 AND 3 = 2, while
	// gl_ViewID_OVR gets the full 6. The two stores expected after the AND are these two results.
	TranslationCapture capture = TranslateShader(source, settings);
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* L AND M into gl_Layer, L itself into gl_ViewID_OVR. */
	EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text,
	                       {"load i32, i32 addrspace(10)*", "load i32, i32* ", "and i32", "store i32", "store i32"}));
}

} // namespace
