/*
 * The stage lowering on real shaders (each checked with glslangValidator):
 * the compile-context pipeline runs the shader kind's own stage-lowering
 * object, and the module is captured right after
 * glslCompilerInitContextPass.
 */
#include <llvm/IR/Instructions.h>

#include "glsl/stages/tests/stage_lowering_fixture.h"
#include "qlu.h"

namespace
{

using namespace stage_lowering_fixture;

// Checks what the stage lowering does to small shaders by searching the captured IR text and by
// reading the error count and the link marks. A test changes driver state through a StateSetup, or
// edits the translated module through a RunSetup that runs just before the compile-context
// pipeline. Both go through Lower, which this wrapper fixes to ES fragment shaders. Lower compiles
// before it returns, so state may point at a test's locals. The built-in tables of StageTest last
// for the whole test and are shared by its Lower calls.
Lowered LowerFragment(const char *source, StateSetup prepare = {}, RunSetup before = {}, bool shared = false)
{
	return Lower(source, GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES, std::move(prepare), std::move(before), shared);
}

// Mediump by the default precision, with an odd component count so that packing leaves one
// component over.
const char *const MEDIUM_VEC3_OUT = "#version 300 es\n"
									"precision mediump float;\n"
									"out vec3 o;\n"
									"void main() { o = vec3(1.0, 2.0, 3.0); }\n";
// The same default precision, overridden on the output itself: the qualifier is what turns packing
// off.
const char *const HIGH_OUT = "#version 300 es\n"
							 "precision mediump float;\n"
							 "out highp vec4 o;\n"
							 "void main() { o = vec4(1.0); }\n";
const char *const TWO_OUTPUTS = "#version 300 es\n"
								"precision mediump float;\n"
								"layout(location = 0) out vec4 a;\n"
								"layout(location = 1) out vec4 b;\n"
								"void main() { a = vec4(1.0); b = vec4(2.0); }\n";
// Buffer blocks need ES 3.10. The write to b is the global memory write under test.
const char *const WRITES_BUFFER = "#version 310 es\n"
								  "precision mediump float;\n"
								  "layout(std430, binding = 0) buffer B { float v[]; } b;\n"
								  "out vec4 o;\n"
								  "void main() { b.v[0] = 1.0; o = vec4(1.0); }\n";
// Differs from WRITES_BUFFER in the early_fragment_tests line alone, so a difference in the result
// comes from that qualifier.
const char *const WRITES_BUFFER_EARLY = "#version 310 es\n"
										"precision mediump float;\n"
										"layout(early_fragment_tests) in;\n"
										"layout(std430, binding = 0) buffer B { float v[]; } b;\n"
										"out vec4 o;\n"
										"void main() { b.v[0] = 1.0; o = vec4(1.0); }\n";
// The uniforms all feed the output, so tint and m are there to be replaced. driverTint is declared
// because a uniform substitute is looked up by its name in the shader.
const char *const SUBSTITUTED = "#version 300 es\n"
								"precision mediump float;\n"
								"uniform vec4 tint;\n"
								"uniform mat4 m;\n"
								"uniform vec4 driverTint;\n"
								"out vec4 o;\n"
								"void main() { o = m * tint + driverTint; }\n";
const char *const SAMPLES_TEXTURE = "#version 300 es\n"
									"precision mediump float;\n"
									"uniform sampler2D s;\n"
									"in vec2 uv;\n"
									"out vec4 o;\n"
									"void main() { o = texture(s, uv); }\n";
// The redeclaration selects the upper-left origin and integer pixel centres, which the desktop
// case turns into arithmetic.
const char *const DESKTOP_FRAG_COORD = "#version 150\n"
									   "layout(origin_upper_left, pixel_center_integer) in vec4 gl_FragCoord;\n"
									   "out vec4 o;\n"
									   "void main() { o = gl_FragCoord; }\n";
const char *const ES_FRAG_COORD = "#version 300 es\n"
								  "precision mediump float;\n"
								  "out vec4 o;\n"
								  "void main() { o = gl_FragCoord; }\n";
// ES requires an integer vertex output to be flat.
const char *const VERTEX_SHADER = "#version 300 es\n"
								  "in vec4 p;\n"
								  "flat out int id;\n"
								  "void main() { id = gl_InstanceID; gl_Position = p; }\n";

bool Has(const std::string &text, const char *part)
{
	return text.find(part) != std::string::npos;
}

// Two results are checked separately: succeeded is what the pipeline returned, while program says
// that the writer's first output record holds a program.
TEST_F(StageTest, RoadAFragmentShaderReachesTheWriterThroughItsStageLowering)
{
	Lowered lowered = LowerFragment(TWO_OUTPUTS);
	EXPECT_TRUE(lowered.succeeded) << lowered.messages;
	EXPECT_TRUE(lowered.program) << lowered.module;
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
}

// Besides reaching the writer, a vertex shader must carry the packed-output metadata at the point
// of capture.
TEST_F(StageTest, RoadAVertexShaderReachesTheWriterThroughItsStageLowering)
{
	Lowered lowered = Lower(VERTEX_SHADER, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES);
	EXPECT_TRUE(lowered.succeeded) << lowered.messages;
	EXPECT_TRUE(lowered.program) << lowered.module;
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(Has(lowered.module, "!GLSL.PackedVertexOutput")) << lowered.module;
}

/* A blend description the tests fill; `mode` null leaves the mode out. */
struct Blend
{
	// The description receives the address of this word, not its value.
	uint32_t modeWord = 0;
	// False passes a null mode pointer, which is different from a mode word of 0.
	bool withMode = true;
	// True gives the description a non-null blend state.
	bool integrated = true;
	uint32_t targets = 0;
	bool keepConstant = false;
	uint32_t offsetLimit = 0;
};

TEST_F(StageTest, BlendDescriptionsChooseHowOutputsReachBlending)
{
	// Static storage, so its address can serve as the blend state in all cases.
	static const uint32_t blendState = 1;
	const struct
	{
		const char *name;
		bool withBlend;
		Blend blend;
		uint32_t settingsFlags;
		std::initializer_list<const char *> present;
		std::initializer_list<const char *> absent;
		// Compared with whether errors were counted at all, not with how many.
		bool callerError;
	} cases[] = {
		/* No blending, packing supported: outputs are packed, and the two
		 * vec4 outputs reserve 8 temporaries. */
		{"packed",
	     false,
	     {},
	     GLSL_STAGE_SETTING_PACKED_OUTPUTS,
	     {"!GLSL.PackOutput", "!{!\"8\"}"},
	     {"GLSL.Blend.RedirectOuput"},
	     false},
		/* No blending, no packing: no metadata and nothing reserved. */
		{"plain", false, {}, 0, {}, {"GLSL.PackOutput", "GLSL.Blend", "Temporaries.reserved"}, false},
		/* Blending into two targets: outputs redirected, 8 temporaries. */
		{"redirected",
	     true,
	     {0, true, true, 2},
	     GLSL_STAGE_SETTING_PACKED_OUTPUTS,
	     {"!GLSL.Blend.RedirectOuput", "!Temporaries.reserved = !{", "!{!\"8\"}"},
	     {"GLSL.PackOutput"},
	     false},
		/* Mode 140: outputs written once lose their stores. */
		{"dropped",
	     true,
	     {GLSL_BLEND_MODE_DROP_UNREAD_OUTPUTS, true, true, 0},
	     0,
	     {"!GLSL.Blend.RedirectOuput"},
	     {"store <4 x float> <float 1.000000e+00"},
	     false},
		/* A description without its blend mode is the caller's error. */
		{"no mode", true, {0, false, true, 0}, 0, {}, {}, true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// Value-initialised, so the fields not set below are zero or null.
		GLSLBlendDescription description{};
		// Points into the cases array, which outlives the compile.
		description.pui32BlendMode = c.blend.withMode ? &c.blend.modeWord : nullptr;
		description.pvBlendState = c.blend.integrated ? &blendState : nullptr;
		description.ui32RenderTargetCount = c.blend.targets;
		// A null pointer means no blending; it is not the same as a description with zero targets.
		const GLSLBlendDescription *pointer = c.withBlend ? &description : nullptr;
		const uint32_t flags = c.settingsFlags;
		// The lambda copies the pointer, not the description. That works because the description
		// lives until the end of this iteration and the compile finishes inside the call.
		Lowered lowered = LowerFragment(TWO_OUTPUTS,
		                                [pointer, flags](GLSLCompilerPrivateState &state)
		                                {
											state.sStages.psBlend = pointer;
											state.sStages.ui32SettingsFlags = flags;
										});
		for (const char *part : c.present)
		{
			EXPECT_TRUE(Has(lowered.module, part)) << part << "\n" << lowered.module;
		}
		for (const char *part : c.absent)
		{
			EXPECT_FALSE(Has(lowered.module, part)) << part << "\n" << lowered.module;
		}
		EXPECT_EQ(lowered.errors != 0, c.callerError) << lowered.messages;
	}
}

/* The anchor of the blend constant is dropped without a description that
 * keeps it, and only when it is dead: a user that still has users stays. */
TEST_F(StageTest, TheBlendConstantLosesOnlyADeadFirstUser)
{
	// No blend description is set here, so nothing asks for the constant to be kept and its anchor
	// call has to be gone.
	Lowered plain = LowerFragment(TWO_OUTPUTS);
	EXPECT_FALSE(Has(plain.module, "call void @\"ZUL::AnchorPtr")) << plain.module;

	// The second run gives the blend constant a live user before the lowering sees it. LLVM puts a
	// new use at the head of a value's use list, so the load created last is the first user found.
	Lowered used = LowerFragment(TWO_OUTPUTS, {},
	                             [](GLSLCompileRun &run)
	                             {
									 /* The blend constant is the first global; a
		                              * load of it feeding an output becomes its
		                              * first user. */
									 llvm::GlobalVariable &constant = *run.module->global_begin();
									 // Depends on the translator creating the blend constant
									 // before other globals; if that order changes, the load below
									 // reads something else.
									 llvm::Function *main = run.module->getFunction("glsl_main");
									 llvm::ReturnInst *ret = nullptr;
									 for (llvm::BasicBlock &block : *main)
									 {
										 // Overwritten for every block, so it ends as the last
										 // block's return, or null if that block ends otherwise.
										 // The straight-line main of TWO_OUTPUTS suits this.
										 ret = llvm::dyn_cast<llvm::ReturnInst>(block.getTerminator());
									 }
									 // Inserted before the return so that the store after it is
									 // still inside the block. The name "kept" is what the check
									 // below searches for.
									 auto *load = new llvm::LoadInst(constant.getValueType(), &constant, "kept", ret);
									 // The second argument lets the lookup find globals with
									 // internal linkage as well.
									 llvm::GlobalVariable *output = run.module->getGlobalVariable("_I9v10000007", true);
									 // This store is the load's user; without it the load would be
									 // dead and could be dropped.
									 new llvm::StoreInst(load, output, ret);
								 });
	EXPECT_TRUE(Has(used.module, "%kept = load <4 x float>")) << used.module;
	EXPECT_TRUE(used.succeeded) << used.messages;
}

TEST_F(StageTest, OutputPackingByPrecision)
{
	// Shared by both runs, so the precision of the output is what differs between them.
	const auto packingSupported = [](GLSLCompilerPrivateState &state)
	{ state.sStages.ui32SettingsFlags = GLSL_STAGE_SETTING_PACKED_OUTPUTS; };
	/* A mediump vec3 is packed: components 0 and 1 as one word, 2 alone. */
	Lowered medium = LowerFragment(MEDIUM_VEC3_OUT, packingSupported);
	EXPECT_EQ(medium.packOutput, 1u);
	// Three half floats at two to a 32-bit word need two words, hence [2 x i32]. The parts follow
	// the code's order: the vec2 pack and its store, then the single component and its store.
	EXPECT_TRUE(HasInOrder(medium.module,
	                       {"addrspace(15) global [2 x i32]", "define void @glsl_main()", "alloca <3 x float>",
	                        "shufflevector <3 x float>", "call i32 @packHalf2x16vec2(<2 x float>", "store i32",
	                        "extractelement <3 x float>", "call i32 @packHalf2x16flt(float", "store i32", "ret void"}));
	EXPECT_TRUE(medium.succeeded) << medium.messages;
	/* A highp output keeps every output as it is. */
	Lowered high = LowerFragment(HIGH_OUT, packingSupported);
	// Packing is allowed here too, yet the flag stays 0 and the output global keeps its vec4 type.
	EXPECT_EQ(high.packOutput, 0u);
	EXPECT_FALSE(Has(high.module, "packHalf2x16")) << high.module;
	EXPECT_TRUE(Has(high.module, "addrspace(15) global <4 x float>")) << high.module;
}

TEST_F(StageTest, GlobalMemoryWritesGenerateDepthUnlessTestedEarly)
{
	// The buffer write makes the lowering add a depth-output call, which must stand ahead of a
	// return. Declaring early tests removes the call although the write is still there.
	Lowered late = LowerFragment(WRITES_BUFFER);
	EXPECT_TRUE(HasInOrder(late.module, {"call void @\"ZUL::GenerateZOutput\"()", "ret void"}));
	Lowered early = LowerFragment(WRITES_BUFFER_EARLY);
	EXPECT_FALSE(Has(early.module, "GenerateZOutput")) << early.module;
}

TEST_F(StageTest, FragCoordByConvention)
{
	const struct
	{
		const char *name;
		const char *source;
		uint32_t language;
		// Zero is not "no adjustment": it moves both x and y. GLSL_ES_FRAG_COORD_ADJUST_Y moves y
		// alone, and a non-zero value with neither adjust bit, such as 1, moves nothing.
		uint32_t esFlags;
		// Matched in order. The four desktop fsub parts are PosAdjust.y - y, the subtraction from
		// YMax.y, and the two halves taken off. With PosAdjust.y = 0, YMax.y = 1080 and y = 10.5,
		// the result is 1080 - 10.5 - 0.5 = 1069.
		std::initializer_list<const char *> expected;
		std::initializer_list<const char *> absent;
	} cases[] = {
		/* Desktop, upper-left origin and integer centres:
		 * y = YMax.y - |PosAdjust.y - y| - 0.5, x = |x| - 0.5. */
		{"desktop",
	     DESKTOP_FRAG_COORD,
	     GLSL_LANGUAGE_DESKTOP,
	     0,
	     {"@\"ZUL::GetFragCoord\"()", "fsub", "insertelement", "@llvm.fabs.v4f32", "fsub", "insertelement", "fsub",
	      "5.000000e-01", "fsub", "5.000000e-01"},
	     {"AnchorPtr"}},
		/* ES, flags 0: both x and y move by PosAdjust. */
		{"es both",
	     ES_FRAG_COORD,
	     GLSL_LANGUAGE_ES,
	     0,
	     {"extractelement <4 x float>", "i64 0", "fsub", "i64 1", "fsub", "insertelement"},
	     {"fabs", "AnchorPtr"}},
		/* ES, flags 0x10: only y. */
		{"es y", ES_FRAG_COORD, GLSL_LANGUAGE_ES, GLSL_ES_FRAG_COORD_ADJUST_Y, {"i64 1", "fsub"}, {"i64 0", "fabs"}},
		/* ES, flags without either bit: untouched, the anchor still goes. */
		{"es none", ES_FRAG_COORD, GLSL_LANGUAGE_ES, 1, {"@\"ZUL::GetFragCoord\"()"}, {"fsub", "AnchorPtr"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		const uint32_t flags = c.esFlags;
		// Calls Lower directly because the language changes from case to case, which LowerFragment
		// does not allow.
		Lowered lowered =
			Lower(c.source, GLSL_SHADER_FRAGMENT, c.language,
		          [flags](GLSLCompilerPrivateState &state) { state.sStages.ui32ESFragCoordFlags = flags; });
		const size_t main = lowered.module.find("define void @glsl_main()");
		// Fatal on purpose: the substr below would throw if it started at npos.
		ASSERT_NE(main, std::string::npos) << lowered.module;
		// Cuts out the text of glsl_main up to its closing brace. Otherwise a declaration
		// elsewhere in the module, such as that of llvm.fabs, could satisfy an expected part or
		// trip an absent one.
		const std::string body = lowered.module.substr(main, lowered.module.find("\n}\n", main) - main);
		EXPECT_TRUE(HasInOrder(body, c.expected));
		for (const char *part : c.absent)
		{
			EXPECT_FALSE(Has(body, part)) << part << "\n" << body;
		}
		EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	}
}

TEST_F(StageTest, SubstitutionsByKind)
{
	// Sixteen values, so the same array serves both the case that passes the full count and the
	// one that passes 4.
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// Four distinct values, exact in binary, so the printed constant is predictable and shows
	// their order.
	static const float colour[4] = {0.25F, 0.5F, 0.75F, 1.0F};
	const struct
	{
		const char *name;
		// The swizzle holds three bits per lane, lane 0 lowest: 3 | 2 << 3 | 1 << 6 | 0 << 9 is 3
		// + 16 + 64 = 83, which must come out as the shuffle mask 3, 2, 1, 0.
		GLSLInputSubstitution entry;
		// Empty for the error cases; an empty list passes HasInOrder, so those are judged by the
		// error count alone.
		std::initializer_list<const char *> expected;
		bool callerError;
	} cases[] = {
		/* A constant vec4: an alloca holding the values replaces the uniform. */
		{"constant",
	     {"tint", GLSL_SUBSTITUTE_CONSTANT, nullptr, 0, 4, colour},
	     {"alloca <4 x float>", "store <4 x float> <float 2.500000e-01, float 5.000000e-01"},
	     false},
		/* A constant mat4 needs all 16 values: 4 (its columns) is too few. */
		{"short matrix", {"m", GLSL_SUBSTITUTE_CONSTANT, nullptr, 0, 4, identity}, {}, true},
		{"matrix",
	     {"m", GLSL_SUBSTITUTE_CONSTANT, nullptr, 0, 16, identity},
	     {"alloca %m4x4", "store %m4x4 { [4 x { <4 x float> }]"},
	     false},
		/* The identity swizzle and the same type: the substitute itself. */
		{"uniform",
	     {"tint", GLSL_SUBSTITUTE_UNIFORM, "driverTint", GLSL_SWIZZLE_IDENTITY, 0, nullptr},
	     {"load <4 x float>, <4 x float> addrspace(10)* @_I9v"},
	     false},
		/* Another swizzle: the substitute loaded and shuffled into a slot. */
		{"swizzled",
	     {"tint", GLSL_SUBSTITUTE_UNIFORM, "driverTint", 3 | 2 << 3 | 1 << 6 | 0 << 9, 0, nullptr},
	     {"alloca <4 x float>", "shufflevector <4 x float>", "<i32 3, i32 2, i32 1, i32 0>", "store <4 x float>"},
	     false},
		/* A substitute the shader does not declare. */
		{"unknown", {"tint", GLSL_SUBSTITUTE_UNIFORM, "noSuchUniform", GLSL_SWIZZLE_IDENTITY, 0, nullptr}, {}, true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The state keeps a pointer to the entry, which stays valid because cases outlives the
		// loop.
		const GLSLInputSubstitution *entry = &c.entry;
		Lowered lowered = LowerFragment(SUBSTITUTED,
		                                [entry](GLSLCompilerPrivateState &state)
		                                {
											// Count and table go together: one entry, so the
											// address of a single object is a valid table.
											state.sStages.ui32SubstitutionCount = 1;
											state.sStages.psSubstitutions = entry;
										});
		EXPECT_TRUE(HasInOrder(lowered.module, c.expected));
		EXPECT_EQ(lowered.errors != 0, c.callerError) << lowered.messages << lowered.module;
	}
}

TEST_F(StageTest, ACountWithoutItsTableIsTheCallersError)
{
	Lowered lowered =
		LowerFragment(SUBSTITUTED, [](GLSLCompilerPrivateState &state) { state.sStages.ui32SubstitutionCount = 2; });
	// Exactly one error for a count of 2: the missing table is reported once, not per entry.
	EXPECT_EQ(lowered.errors, 1u) << lowered.messages;
}

TEST_F(StageTest, TheSamplerIdQueryMapsIndicesToSamplers)
{
	// The shader never calls the query, so the test declares it as i32(i32) before the pipeline
	// runs. The lowering then has a declaration to give a body to.
	const auto declareQuery = [](GLSLCompileRun &run)
	{
		llvm::Type *i32 = llvm::Type::getInt32Ty(*run.context);
		run.module->getOrInsertFunction("ZUL::GetSamplerIDFromIndex", i32, i32);
	};
	Lowered lowered = LowerFragment(SAMPLES_TEXTURE, {}, declareQuery);
	/* One sampler: its index compared with the argument selects its id. */
	EXPECT_TRUE(HasInOrder(lowered.module, {"define i32 @\"ZUL::GetSamplerIDFromIndex\"(i32", "body:",
	                                        "call i32 @\"ZUL::GetSamplerIndex\"(%samplerImagePair_s2d addrspace(10)* @",
	                                        "i32 0, i32 ", "icmp eq i32", "select i1", "ret i32"}));
	/* Without the texture-state switch the declaration keeps no body. */
	Lowered off = LowerFragment(SAMPLES_TEXTURE, {},
	                            [declareQuery](GLSLCompileRun &run)
	                            {
									// Declared in this run too, so the cleared feature bit is the
									// one difference from the first run.
									declareQuery(run);
									run.options.featureFlags &= ~GLSL_FEATURE_TEXTURE_CALL;
								});
	// A declare line, not a define, shows that the function was left without a body.
	EXPECT_TRUE(Has(off.module, "declare i32 @\"ZUL::GetSamplerIDFromIndex\"(i32)")) << off.module;
}

TEST_F(StageTest, PerSampleIterationMarksTheEntryFunction)
{
	// The mark needs both fields. The second run sets the iteration flag but leaves the sample
	// value alone, and no metadata may appear.
	Lowered lowered = LowerFragment(TWO_OUTPUTS,
	                                [](GLSLCompilerPrivateState &state)
	                                {
										state.sStages.ui8PerSampleIteration = 1;
										state.sStages.ui32PerSampleValue = 4;
									});
	EXPECT_TRUE(Has(lowered.module, "!Fragment.Iteration.SampleRate")) << lowered.module;
	Lowered off =
		LowerFragment(TWO_OUTPUTS, [](GLSLCompilerPrivateState &state) { state.sStages.ui8PerSampleIteration = 1; });
	EXPECT_FALSE(Has(off.module, "Fragment.Iteration.SampleRate")) << off.module;
}

// Turns on the analysis that links symbols; the tests below that look for marks depend on it.
const auto PROPAGATE = [](GLSLCompilerPrivateState &state) { state.sPipeline.ui8SamplerIndexPropagation = 1; };

// Formats the marks for failure messages, one per line and sorted by name because links is a
// std::map; an entry reads "v: 7 u 83".
std::string Marks(const Lowered &lowered)
{
	std::string text;
	for (const auto &entry : lowered.links)
	{
		text += entry.first + ": " + entry.second + "\n";
	}
	return text;
}

TEST_F(StageTest, VertexOutputsThatAreConstantsOrUniformCopiesAreLinked)
{
	const char *const source = "#version 300 es\n"
							   "uniform vec4 u;\n"
							   "in vec4 p;\n"
							   "out vec2 c;\n"
							   "out vec4 v;\n"
							   "void main() { c = vec2(0.25, 0.5); v = u.wzyx; gl_Position = p; }\n";
	// The two outputs cover both sources of a link: c is a constant, v a reordered copy of a
	// uniform.
	Lowered lowered = Lower(source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES, PROPAGATE);
	/* c holds vec2(0.25, 0.5): a new constant symbol "<id>_data" holds it. */
	ASSERT_EQ(lowered.links.count("c"), 1u) << Marks(lowered);
	// Only the kind and the "_data 0" ending are compared, since the start of the constant's name
	// is a symbol id that can change with the shader.
	EXPECT_EQ(lowered.links["c"].substr(0, 2), "6 ") << Marks(lowered);
	EXPECT_NE(lowered.links["c"].find("_data 0"), std::string::npos) << Marks(lowered);
	// Reading links with [] adds an empty string for a missing name, so a lost mark fails as a
	// plain mismatch.
	EXPECT_EQ(lowered.links["input c"], "4");
	/* v = u.wzyx: lanes 3, 2, 1, 0 at three bits each. */
	EXPECT_EQ(lowered.links["v"], "7 u " + std::to_string(3 | 2 << 3 | 1 << 6)) << Marks(lowered);
	EXPECT_EQ(lowered.links["input v"], "4");
	/* Without the switch nothing is marked. */
	Lowered off = Lower(source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES);
	// Same source, no switch: this ties the marks above to the propagation setting.
	EXPECT_TRUE(off.links.empty()) << Marks(off);
}

TEST_F(StageTest, PositionCopiesAndScreenPositionsAreLinked)
{
	// copy receives the same value q as gl_Position. screen is the position's xy scaled and
	// shifted, which takes -1..1 to 0..1: -0.5 becomes 0.25. The two must get different input
	// kinds.
	const char *const source =
		"#version 300 es\n"
		"in vec4 p;\n"
		"out vec2 screen;\n"
		"out vec4 copy;\n"
		"void main() { vec3 x = p.xyz; vec4 q = vec4(x, 1.0); gl_Position = q; copy = q; screen = x.xy * 0.5 + 0.5; }\n";
	Lowered lowered = Lower(source, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES, PROPAGATE);
	EXPECT_EQ(lowered.links["input copy"], "1") << Marks(lowered) << lowered.module;
	EXPECT_EQ(lowered.links["input screen"], "2") << Marks(lowered) << lowered.module;
	/* A position written twice is not analysed. */
	const char *const twice = "#version 300 es\n"
							  "in vec4 p;\n"
							  "out vec4 copy;\n"
							  "void main() { gl_Position = p; copy = p; gl_Position = p * 2.0; }\n";
	// copy equals the first value written to gl_Position, but the second write means that is not
	// the final position, so no mark may be left.
	Lowered written = Lower(twice, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES, PROPAGATE);
	// Uses count rather than [], which would insert the very entry being tested for.
	EXPECT_EQ(written.links.count("input copy"), 0u) << Marks(written);
}

TEST_F(StageTest, SamplersAreLinkedToTheirCoordinates)
{
	const struct
	{
		const char *name;
		const char *source;
		// Written as "kind name extra", with "-" where no name is linked: "2 a 0" ties s to the
		// varying a, while "1 - 0" names nothing.
		const char *mark; /* of the sampler s; null for none */
	} cases[] = {
		{"varying",
	     "#version 300 es\n"
	     "precision mediump float;\n"
	     "uniform sampler2D s;\n"
	     "in vec2 a;\n"
	     "in vec2 b;\n"
	     "in vec4 w;\n"
	     "out vec4 o;\n"
	     "void main() { o = texture(s, a); }\n",
	     "2 a 0"},
		{"projective sample elsewhere",
	     "#version 300 es\n"
	     "precision mediump float;\n"
	     "uniform sampler2D s;\n"
	     "in vec2 a;\n"
	     "in vec3 w;\n"
	     "out vec4 o;\n"
	     "void main() { o = texture(s, a) + textureProj(s, w); }\n",
	     nullptr},
		/* Two samples of one sampler: the conflict mark, without a name. */
		{"two samples",
	     "#version 300 es\n"
	     "precision mediump float;\n"
	     "uniform sampler2D s;\n"
	     "in vec2 a;\n"
	     "in vec2 b;\n"
	     "out vec4 o;\n"
	     "void main() { o = texture(s, a) + texture(s, b); }\n",
	     "1 - 0"},
		/* Written (w.xy / w.ww) * 0.5 + 0.5; the shared pipeline leaves it in
		 * the scale-first form. */
		{"screen mapping",
	     "#version 300 es\n"
	     "precision mediump float;\n"
	     "uniform sampler2D s;\n"
	     "in vec4 w;\n"
	     "out vec4 o;\n"
	     "void main() { o = texture(s, (w.xy / w.ww) * 0.5 + 0.5); }\n",
	     "4 w 0"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The last argument runs the shared shader pipeline first, so the texture calls are in
		// their ZUL:: form when the lowering looks for samplers.
		Lowered lowered = LowerFragment(c.source, PROPAGATE, {}, true);
		if (c.mark == nullptr)
		{
			// Checks that the entry is missing altogether; the conflict mark "1 - 0" would fail
			// here.
			EXPECT_EQ(lowered.links.count("s"), 0u) << Marks(lowered);
		}
		else
		{
			EXPECT_EQ(lowered.links["s"], c.mark) << Marks(lowered) << lowered.module;
		}
	}
}

TEST_F(StageTest, ASamplerReadAtTheFragmentPositionIsLinked)
{
	/* gl_FragCoord as a plain input the query stands behind. */
	StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT)->erase(GLSL_BUILTIN_VAR_FRAG_COORD);
	// The coordinate is gl_FragCoord.xy, not a varying, so there is no user-declared input to name
	// in the mark.
	const char *const source = "#version 300 es\n"
							   "precision mediump float;\n"
							   "uniform sampler2D s;\n"
							   "out vec4 o;\n"
							   "void main() { o = texture(s, gl_FragCoord.xy); }\n";
	// Erasing the intrinsic removed the usual mapping to the query, so the RunSetup declares the
	// function by hand, with no arguments and a <4 x float> result. TearDown restores the erased
	// entry for later tests.
	Lowered lowered = LowerFragment(
		source, PROPAGATE,
		[](GLSLCompileRun &run)
		{
			llvm::Type *vec4 = llvm::FixedVectorType::get(llvm::Type::getFloatTy(*run.context), 4);
			run.module->getOrInsertFunction("ZUL::GetFragCoord", vec4);
		},
		true);
	// Kind 5 with "-" for the name: the sampler is linked to the fragment position itself, not to
	// a symbol.
	EXPECT_EQ(lowered.links["s"], "5 - 0") << Marks(lowered) << lowered.module;
}

} // namespace
