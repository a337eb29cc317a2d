/*
 * The geometry and tessellation translator on real shaders (each checked
 * with glslangValidator): inputs read through the control-point memory,
 * outputs written to it, vertex emission with the layer and viewport, and
 * the tessellation levels reset by invocation 0.
 */
#include <sstream>

#include "glsl/stages/tests/stage_lowering_fixture.h"

#include "api/compiler_private_state.h"

namespace
{

using namespace stage_lowering_fixture;

/* The limits and settings the geometry and tessellation front end and
 * translator read: gl_in's size and the input primitive. The output patch
 * size comes from the shader's own layout. */
std::function<void(GLSLCompilerPrivateState &)> StageSettings(uint32_t inputVertices)
{
	return [inputVertices](GLSLCompilerPrivateState &state)
	{
		int32_t *limits = state.psCompilerContext->aiBuiltInLimits;
		limits[GLSL_LIMIT_MAX_PATCH_VERTICES] = 32;
		limits[GLSL_LIMIT_GEOMETRY_INPUT_VERTICES] = static_cast<int32_t>(inputVertices);
		limits[GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_VERTICES] = 256;
		limits[GLSL_LIMIT_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS] = 1024;
		limits[GLSL_LIMIT_MAX_TESS_GEN_LEVEL] = 64;
		limits[GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS] = 32;
		state.sStages.ui32GeometryInputVertices = inputVertices;
		state.sStages.i32GeometryMaxVertices = -1;
	};
}

TranslationCapture Stage(const char *source, uint32_t stage, uint32_t inputVertices = 0)
{
	return StageTest::Translate(source, stage, GLSL_LANGUAGE_ES, StageSettings(inputVertices));
}

const char *const GEOMETRY = "#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
							 "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n";

const char *const TESS_CONTROL =
	"#version 320 es\nlayout(vertices = 3) out;\n"
	"void main() { gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
	"  gl_TessLevelOuter[0] = 1.0; }\n";
const char *const TESS_EVALUATION = "#version 320 es\nlayout(triangles) in;\n"
									"void main() { gl_Position = gl_in[0].gl_Position * gl_TessCoord.x; }\n";

using GeometryTessStage = StageTest;

const char *const GEOMETRY_TRIANGLES = "#version 320 es\nlayout(triangles) in;\n"
									   "layout(triangle_strip, max_vertices = 3) out;\n"
									   "in vec4 c[];\nout vec4 o;\n"
									   "void main() { gl_Layer = 9; o = c[2]; gl_Position = gl_in[2].gl_Position;\n"
									   "  EmitVertex(); EndPrimitive(); }\n";

TEST_F(GeometryTessStage, GeometryInputsAreReadPerVertexAtTheirMappedOffset)
{
	TranslationCapture capture = Stage(GEOMETRY, GLSL_SHADER_GEOMETRY, 1);
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* The dword offset comes from the input map at the input's slot; the
	 * member adds its own offset. */
	EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text,
	                       {"load i32, i32 addrspace(10)* getelementptr inbounds ([32 x { i32 }]", "add i32 %",
	                        "<4 x float> @\"ZUL::MOVVI.4xfloat\"(i32 0, i32 %", "store <4 x float>",
	                        "call void @\"ZUL::EmitVertex\"()", "call void @\"ZUL::EndPrimitive\"()", "ret void"}));
}

TEST_F(GeometryTessStage, InputsOfEachTypeAreReadThroughADeclarationOfThatType)
{
	/* A vec3 input and gl_Position: no call goes through a cast of the
	 * other one's declaration. */
	TranslationCapture capture = Stage("#version 320 es\nlayout(triangles) in;\n"
	                                   "layout(triangle_strip, max_vertices = 3) out;\n"
	                                   "in vec3 n[];\nout vec3 o;\n"
	                                   "void main() { o = n[1]; gl_Position = gl_in[1].gl_Position;\n"
	                                   "  EmitVertex(); }\n",
	                                   GLSL_SHADER_GEOMETRY, 3);
	EXPECT_FALSE(capture.failed) << capture.messages;
	EXPECT_TRUE(HasInOrder(capture.module, {"<3 x float> @\"ZUL::MOVVI.3xfloat\"(i32 1, i32 %",
	                                        "<4 x float> @\"ZUL::MOVVI.4xfloat\"(i32 1, i32 %"}))
		<< capture.module;
	EXPECT_EQ(capture.module.find("bitcast (<"), std::string::npos) << capture.module;
}

TEST_F(GeometryTessStage, AVertexBeyondTheInputPrimitiveFails)
{
	/* Triangles have vertices 0 to 2; with two input vertices gl_in[2] is
	 * outside the primitive. */
	TranslationCapture triangles = Stage(GEOMETRY_TRIANGLES, GLSL_SHADER_GEOMETRY, 3);
	EXPECT_FALSE(triangles.failed) << triangles.messages;
	TranslationCapture lines = Stage(GEOMETRY_TRIANGLES, GLSL_SHADER_GEOMETRY, 2);
	EXPECT_TRUE(lines.failed) << lines.module;
}

TEST_F(GeometryTessStage, TheEmittedLayerIsClampedToTheThreshold)
{
	TranslationCapture capture = Stage(GEOMETRY_TRIANGLES, GLSL_SHADER_GEOMETRY, 3);
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* max(layer, 0), then min(that, threshold), into the hardware layer just
	 * before the vertex is emitted. */
	EXPECT_TRUE(
		HasInOrder(capture.Function("glsl_main").text, {"store i32 9", "icmp sgt i32", "select i1", "icmp slt i32",
	                                                    "select i1", "store i32", "call void @\"ZUL::EmitVertex\"()"}));
}

TEST_F(GeometryTessStage, AStreamVertexCarriesTheViewportThenTheStream)
{
	TranslationCapture capture = StageTest::Translate(
		"#version 410\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
		"void main() { gl_ViewportIndex = 2; gl_Position = gl_in[0].gl_Position; EmitStreamVertex(1);\n"
		"  EndStreamPrimitive(1); }\n",
		GLSL_SHADER_GEOMETRY, GLSL_LANGUAGE_DESKTOP, StageSettings(1));
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* The hardware viewport gets the shader's before the vertex goes; the
	 * stream's primitive ends through the intrinsic the writer reads. */
	EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text,
	                       {"store i32 2, i32 addrspace(13)* @", "load i32, i32 addrspace(13)* @", "store i32",
	                        "call void @\"ZUL::EmitStreamVertexi\"(i32 addrspace(13)* @", ", i32 1)",
	                        "call void @\"ZUL::EndStreamPrimitivei\"(i32 1)"}));
}

TEST_F(GeometryTessStage, TessellationControlUsesControlPointMemory)
{
	TranslationCapture capture = Stage(TESS_CONTROL, GLSL_SHADER_TESSELLATION_CONTROL);
	EXPECT_FALSE(capture.failed) << capture.messages;
	const std::string &main = capture.Function("glsl_main").text;
	/* Invocation 0 starts with every level at zero, before the shader's own
	 * statements; the others keep theirs. */
	EXPECT_TRUE(HasInOrder(main, {"icmp eq i32", "select", "float 0.000000e+00", "store float", "store float",
	                              "store float", "store float", "store float", "store float", "GETICPBASE"}));
	/* The input is read through its control point's 68 dwords, the output
	 * written through the invocation's output control point, laid out as
	 * TessBase (gl_out of 3 vertices of 8 dwords). */
	EXPECT_TRUE(HasInOrder(main, {"[68 x i32] addrspace(5)* (...) @\"ZUL::GETICPBASE\"(i32", "load <4 x float>",
	                              "[24 x i32] addrspace(5)* (...) @\"ZUL::GETOCPBASE\"(i32", "store <4 x float>"}));
	EXPECT_NE(capture.module.find("@_I9xTessBase = external addrspace(18) constant"), std::string::npos)
		<< capture.module;
	EXPECT_NE(capture.pipelineFlags & 0x4810u, 0u);
}

/* An input whose parts are aggregates (a matrix's columns) is read part by
 * part; an index into a matrix input picks its column's dwords. */
TEST_F(GeometryTessStage, MatrixInputsAreReadWholeOrByColumn)
{
	const char *const source = "#version 320 es\nlayout(vertices = 3) out;\n"
							   "in mat3 m[];\nout vec4 o[];\n"
							   "void main() { mat3 w = m[0];\n"
							   "  o[gl_InvocationID] = vec4(w[1] + m[gl_InvocationID][2], 1.0);\n"
							   "  gl_TessLevelOuter[0] = 1.0; }\n";
	TranslationCapture capture = Stage(source, GLSL_SHADER_TESSELLATION_CONTROL);
	ASSERT_FALSE(capture.failed) << capture.messages;
	const std::string &main = capture.Function("glsl_main").text;
	EXPECT_TRUE(HasInOrder(main, {"GETICPBASE\"(i32 0)", "load <3 x float>", "load <3 x float>", "load <3 x float>",
	                              ", 6\n", "GETICPBASE", "load <3 x float>", "fadd"}))
		<< main;
}

TEST_F(GeometryTessStage, TessellationEvaluationReadsTheInputPatch)
{
	TranslationCapture capture = Stage(TESS_EVALUATION, GLSL_SHADER_TESSELLATION_EVALUATION);
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* Vertex v's input sits v control points into TessInBse. */
	EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text,
	                       {"load i32, i32 addrspace(10)* @", "mul i32 0, %", "add i32",
	                        "getelementptr i32, i32 addrspace(19)* @_I9TessInBse", "load <4 x float>", "fmul"}));
}

/* A patch array used whole (compared, passed to a function) is read whole from the patch
 * constants at its mapped offset, not taken for the offset itself; an element still reads
 * only its own words. */
TEST_F(GeometryTessStage, WholePatchArraysAreReadAsValues)
{
	const struct
	{
		const char *what;
		const char *declarations;
		const char *value;
		std::initializer_list<const char *> patterns;
	} cases[] = {
		{"an array of matrices compared whole",
	     "patch in mat2x3 f[2];\nuniform mat2x3 e[2];\n",
	     "f != e",
	     {"getelementptr i32, i32 addrspace(21)* @_I9CnstInBse", "load [2 x { %m2x3packed }]",
	      "@_Z10compareneq10m2x3packed4m2x3", "@_Z10compareneq10m2x3packed4m2x3"}},
		{"an array passed whole",
	     "patch in vec3 f[2];\nfloat second(vec3 a[2]) { return a[1].x; }\n",
	     "second(f) > 0.0",
	     {"getelementptr i32, i32 addrspace(21)* @_I9CnstInBse", "load [2 x "}},
		{"one element",
	     "patch in vec3 f[2];\n",
	     "f[1].x > 0.0",
	     {"getelementptr i32, i32 addrspace(21)* @_I9CnstInBse", "load <3 x float>"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::string source = std::string("#version 400\nlayout(quads) in;\n") + c.declarations +
		                           "out vec4 colour;\nvoid main() { colour = " + c.value +
		                           " ? vec4(1.0) : vec4(0.0); gl_Position = colour; }\n";
		TranslationCapture capture = StageTest::Translate(source.c_str(), GLSL_SHADER_TESSELLATION_EVALUATION,
		                                                  GLSL_LANGUAGE_DESKTOP, StageSettings(0));
		ASSERT_FALSE(capture.failed) << capture.messages;
		EXPECT_TRUE(HasInOrder(capture.Function("glsl_main").text, c.patterns));
	}
}

/* A patch struct's member is read from its own words, whether the struct stands alone or is
 * an element of a patch array, and the struct read whole keeps every member. */
TEST_F(GeometryTessStage, PatchStructMembersReadTheirOwnWords)
{
	const struct
	{
		const char *what;
		const char *declaration;
		const char *value;
		std::initializer_list<const char *> patterns;
	} cases[] = {
		{"the second member", "patch in S p;", "vec4(p.b)", {"load <{ <4 x float>, float,", ", 4\n", "load float"}},
		{"a nested member",
	     "patch in S p;",
	     "vec4(p.t.y, 0.0, 0.0)",
	     {"load <{ <4 x float>, float,", ", 5\n", ", 1\n", "load <2 x float>"}},
		/* The element's whole size steps between elements, not the selected member's. */
		{"a member of an element",
	     "patch in S p[2];",
	     "vec4(p[1].b)",
	     {"load <{ <4 x float>, float,", ", 4\n", "add i32 12, %", "load float"}},
		{"the whole struct", "patch in S p;", "q.a * q.b", {"load <{ <4 x float>, float,", "fmul"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::string source = std::string("#version 400\nlayout(quads) in;\nstruct T { float x; vec2 y; };\n"
		                                       "struct S { vec4 a; float b; T t; };\n") +
		                           c.declaration + "\nvoid main() { S q = " +
		                           (std::string(c.declaration).find("[2]") != std::string::npos ? "p[0]" : "p") +
		                           "; gl_Position = " + c.value + "; }\n";
		TranslationCapture capture = StageTest::Translate(source.c_str(), GLSL_SHADER_TESSELLATION_EVALUATION,
		                                                  GLSL_LANGUAGE_DESKTOP, StageSettings(0));
		ASSERT_FALSE(capture.failed) << capture.messages;
		const std::string &main = capture.Function("glsl_main").text;
		EXPECT_TRUE(HasInOrder(main, c.patterns)) << main;
	}
}

TEST_F(GeometryTessStage, ThePrimitiveIdIsForwardedFromThePreviousStage)
{
	const struct
	{
		const char *source;
		uint32_t stage;
		const char *read; /* where the previous stage's id is read */
	} cases[] = {
		{"#version 320 es\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(float(gl_PrimitiveID)); }\n",
	     GLSL_SHADER_TESSELLATION_EVALUATION, "@_I9CnstInBse"},
		{"#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
	     "void main() { gl_Position = vec4(float(gl_PrimitiveIDIn)); EmitVertex(); }\n",
	     GLSL_SHADER_GEOMETRY, "call i32 @\"ZUL::MOVVI.i32\"(i32 0, i32 %"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.source);
		TranslationCapture capture = Stage(c.source, c.stage, 1);
		EXPECT_FALSE(capture.failed) << capture.messages;
		/* The query becomes a private function of its name that returns the
		 * id the previous stage wrote. */
		EXPECT_TRUE(
			HasInOrder(capture.module, {"define void @glsl_main()", c.read, "call i32 @\"ZUL::GetPrimitiveID\"(i32 %",
		                                "define private i32 @\"ZUL::GetPrimitiveID\"(i32 %0)", "ret i32 %0"}));
		EXPECT_NE(capture.pipelineFlags & GLSL_PIPELINE_EXPAND_BUILTINS, 0u);
	}
}

TEST_F(GeometryTessStage, IndirectInputsAreListedInOrderOfDeclaration)
{
	std::ostringstream dump;
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_GEOMETRY;
	settings.language = GLSL_LANGUAGE_ES;
	settings.stageTranslator = true;
	settings.prepareState = StageSettings(1);
	settings.contextPipeline = [&dump](GLSLCompileRun &, AST_Translator &translator)
	{
		translator.DumpIndirectInputMap(dump);
		return true;
	};
	TranslationCapture capture = TranslateShader("#version 320 es\nlayout(points) in;\n"
	                                             "layout(points, max_vertices = 1) out;\nin vec4 c[];\nin vec4 d[];\n"
	                                             "out vec4 o;\nvoid main() { o = c[0] + d[0]; EmitVertex(); }\n",
	                                             settings);
	EXPECT_FALSE(capture.failed) << capture.messages;
	const std::string line = "===" + std::string(73, '-') + "===\n";
	EXPECT_TRUE(HasInOrder(dump.str(), {"\n", line.c_str(), "                       ... Indirect Input Map ...\n",
	                                    line.c_str(), "      ", " : 1\n", "      ", " : 2\n"}));
}

Lowered LowerStage(const char *source, uint32_t stage, uint32_t inputVertices = 0)
{
	return Lower(source, stage, GLSL_LANGUAGE_ES, StageSettings(inputVertices));
}

/* Tessellation shaders reach the writer through their stage lowering. */
TEST_F(StageTest, RoadTessellationLoweringMarksTheModule)
{
	Lowered control = LowerStage(TESS_CONTROL, GLSL_SHADER_TESSELLATION_CONTROL);
	EXPECT_EQ(control.errors, 0u) << control.messages;
	EXPECT_TRUE(control.verified) << control.verifierProblems << control.module;
	EXPECT_TRUE(HasInOrder(control.module, {"!Temporaries.reserved = !{", "!\"12\""}));
	EXPECT_EQ(control.module.find("GLSL.PackedVertexOutput"), std::string::npos) << control.module;
	EXPECT_TRUE(HasInOrder(control.module, {"!SPV.API.output_patch_size = !{", "!\"3\""}));
	EXPECT_TRUE(control.program) << control.messages;

	Lowered evaluation = LowerStage(TESS_EVALUATION, GLSL_SHADER_TESSELLATION_EVALUATION);
	EXPECT_EQ(evaluation.errors, 0u) << evaluation.messages;
	EXPECT_TRUE(evaluation.verified) << evaluation.verifierProblems << evaluation.module;
	EXPECT_TRUE(HasInOrder(evaluation.module,
	                       {"!Temporaries.reserved", "!GLSL.PackedVertexOutput", "!GLSL.ReserveAllocateGLPosition"}));
	EXPECT_TRUE(evaluation.program) << evaluation.messages;
}

/* The patch size is the layout's, whatever count the shader declares, and
 * the shared passes cut the control shader into loops over that many
 * invocations. */
TEST_F(StageTest, TheDeclaredPatchSizeReachesTheInvocationLoop)
{
	const char *const control = "#version 320 es\nlayout(vertices = 4) out;\nout vec4 colour[];\n"
								"void main() { colour[gl_InvocationID] = gl_in[gl_InvocationID].gl_Position;\n"
								"  barrier();\n"
								"  gl_out[gl_InvocationID].gl_Position = colour[(gl_InvocationID + 1) % 4];\n"
								"  gl_TessLevelOuter[0] = 1.0; }\n";
	Lowered lowered = Lower(control, GLSL_SHADER_TESSELLATION_CONTROL, GLSL_LANGUAGE_ES, StageSettings(0), {}, true);
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(lowered.succeeded) << lowered.messages;
	EXPECT_EQ(lowered.stages.ui32OutputPatchSize, 4u);
	EXPECT_TRUE(HasInOrder(lowered.module, {"!SPV.API.output_patch_size = !{", "!\"4\""})) << lowered.module;
	/* One loop of four invocations on each side of the barrier. */
	EXPECT_TRUE(HasInOrder(lowered.module, {"BarrierPartitionHeader:", "icmp ne i32 %", ", 4\n",
	                                        "BarrierPartitionHeader1:", "icmp ne i32 %", ", 4\n"}))
		<< lowered.module;
	EXPECT_EQ(lowered.messages.find("output patch size"), std::string::npos) << lowered.messages;
	EXPECT_TRUE(lowered.program) << lowered.messages;
}

} // namespace
