/*
 * The vertex stage lowering on real shaders (each checked with
 * glslangValidator): the driver's vertex-input description, the output
 * order the driver asks for, and the point size the hardware takes.
 */
#include "glsl/stages/tests/stage_lowering_fixture.h"

#include "api/compiler_private_state.h"

namespace
{

using namespace stage_lowering_fixture;

const char *const DESKTOP_VERTEX =
	"#version 150\n"
	"in vec4 p;\nin vec4 q;\nout vec4 a;\nout vec4 b;\n"
	"void main() { a = p; b = q; gl_PointSize = 2.0; gl_Position = p + float(gl_VertexID); }\n";

TEST_F(StageTest, TheDriversVertexInputsAreReadFromTheirSlots)
{
	static const char *const names[] = {"q", "p"};
	static const uint32_t locations[] = {0, 1};
	static const GLSLVertexInputDescription inputs = {2, names, locations, 3, {5, 6, 7}};
	Lowered lowered = Lower(DESKTOP_VERTEX, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_DESKTOP,
	                        [](GLSLCompilerPrivateState &state) { state.sStages.psVertexInputs = &inputs; });
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	/* Three input registers keep twelve temporaries; gl_VertexID is the
	 * driver's first slot; the attributes follow in location order. */
	EXPECT_TRUE(HasInOrder(lowered.module, {"!GLSL.VUP.RedirectInput", "call i32 @\"ZUL::GetVertexID\"(i32 5)"}));
	EXPECT_TRUE(HasInOrder(lowered.module, {"!Temporaries.reserved = !{", "!\"12\""}));
	EXPECT_EQ(lowered.module.find("load i32, i32 addrspace(12)*"), std::string::npos) << lowered.module;
	/* p is declared (and read) first, but q takes location 0. */
	EXPECT_TRUE(HasInOrder(lowered.module, {"@_I9v1000000a = external addrspace(12) constant <4 x float>",
	                                        "@_I9v10000009 = external addrspace(12) constant <4 x float>",
	                                        "load <4 x float>, <4 x float> addrspace(12)* @_I9v10000009"}));
}

TEST_F(StageTest, PackedDesktopOutputsFollowTheDriversOrder)
{
	static const char *const order[] = {"b", "a"};
	Lowered lowered = Lower(DESKTOP_VERTEX, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_DESKTOP,
	                        [](GLSLCompilerPrivateState &state)
	                        {
								state.sStages.ui8PackedVertexOutput = 1;
								state.sStages.ui32OutputOrderCount = 2;
								state.sStages.ppszOutputOrder = order;
							});
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_NE(lowered.stages.ui32ModuleFlags & GLSL_MODULE_FLAG_PACKED_VERTEX_OUTPUT, 0u);
	/* The locations are assigned here, so the writer's mark goes. */
	EXPECT_EQ(lowered.module.find("!GLSL.PackedVertexOutput"), std::string::npos) << lowered.module;
	/* a (v..0b, written from p) and b (v..0c): b first as the driver lists
	 * it, then the outputs it does not list, gl_Position first. */
	EXPECT_TRUE(HasInOrder(lowered.module, {"@_I9v1000000c = external addrspace(13) global <4 x float>",
	                                        "@_I9v1000000b = external addrspace(13) global <4 x float>",
	                                        "@_I9v08000000 = external addrspace(13) global <4 x float>",
	                                        "store <4 x float> %1, <4 x float> addrspace(13)* @_I9v1000000b"}));
}

TEST_F(StageTest, TheDriversPointSizeWinsUnlessTheShaderEnablesItsOwn)
{
	Lowered lowered = Lower(DESKTOP_VERTEX, GLSL_SHADER_VERTEX, GLSL_LANGUAGE_DESKTOP,
	                        [](GLSLCompilerPrivateState &state) { state.sStages.ui8DriverPointSize = 1; });
	EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
	EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	/* gl_PointSize = enable ? its own value : the driver's, before the
	 * return. */
	EXPECT_TRUE(HasInOrder(lowered.module, {"store float 2.000000e+00", "load i32", "load float", "load float",
	                                        "icmp ne i32", "select", "store float", "ret void"}))
		<< lowered.module;
}

} // namespace
