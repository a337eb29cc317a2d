/*
 * The compute translator's built-in lowering on real shaders (each checked
 * with glslangValidator): the bodies of the work-item and subgroup queries
 * by work-group size and subgroup size, and the driver built-ins anchored.
 */
#include "glsl/stages/tests/stage_fixture.h"

namespace
{

// Runs one source through the compute stage translator as an ES shader. A test that leaves out
// subgroupSize passes 0, which stands for a target that gives no subgroup size.
TranslationCapture Compute(const std::string &source, uint32_t subgroupSize = 0)
{
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_COMPUTE;
	settings.language = GLSL_LANGUAGE_ES;
	settings.stageTranslator = true;
	settings.subgroupSize = subgroupSize;
	return TranslateShader(source, settings);
}

// Builds a whole shader around one statement. extra goes straight after #version because GLSL
// wants #version first and #extension ahead of any declaration. The body writes to the storage
// buffer, so the queried built-in feeds a visible store.
std::string Shader(const char *size, const char *body, const char *extra = "")
{
	return std::string("#version 310 es\n") + extra + "layout(" + size + ") in;\n" +
	       "layout(std430, binding = 0) buffer B { uint v[]; } b;\n" + "void main() { " + body + " }\n";
}

const char *const SUBGROUP_EXTENSIONS = "#extension GL_KHR_shader_subgroup_basic : require\n";

using ComputeStage = StageTest;

TEST_F(ComputeStage, GlobalIdIsGroupTimesSizePlusLocalId)
{
	TranslationCapture capture =
		Compute(Shader("local_size_x = 16, local_size_y = 4", "b.v[gl_GlobalInvocationID.x] = 1u;"));
	EXPECT_FALSE(capture.failed) << capture.messages;
	// The two vector loads are the group id and the local id. With sizes 16, 4 and 1, group (2, 1,
	// 0) and local id (3, 2, 0) give (2 * 16 + 3, 1 * 4 + 2, 0) = (35, 6, 0).
	EXPECT_TRUE(HasInOrder(capture.Function("ZUL::ComputeGlobalInvocationID").text,
	                       {"load <3 x i32>", "load <3 x i32>", "@\"ZUL::GetLocalWorkgroupSize\"(i32 0)", "mul i32",
	                        "@\"ZUL::GetLocalWorkgroupSize\"(i32 1)", "@\"ZUL::GetLocalWorkgroupSize\"(i32 2)",
	                        "add <3 x i32>", "ret <3 x i32>"}));
	EXPECT_TRUE(HasInOrder(capture.Function("ZUL::ComputeWorkGroupID").text,
	                       {"@llvm.qlu.ugetgroupid(i32 0)", "@llvm.qlu.ugetgroupid(i32 1)",
	                        "@llvm.qlu.ugetgroupid(i32 2)", "ret <3 x i32>"}));
	/* The dispatch size is tied to the global id for the stage lowering. */
	EXPECT_TRUE(
		HasInOrder(capture.Function("glsl_main").text, {"call void @\"ZUL::AnchorVal\"(<3 x i32> addrspace(10)*"}));
	EXPECT_NE(capture.pipelineFlags & GLSL_PIPELINE_EXPAND_BUILTINS, 0u);
}

TEST_F(ComputeStage, LocalIdQueriesOnlyDimensionsLargerThanOne)
{
	// A dimension of size 1 can only have local id 0, so for 64 x 1 x 1 the y and z elements are
	// inserted as the constant 0 and only x asks the hardware. The second row has all three sizes
	// above 1 and needs all three queries.
	const struct
	{
		const char *size;
		std::initializer_list<const char *> body;
	} cases[] = {
		{"local_size_x = 64",
	     {"tail call i32 @llvm.qlu.ugetlocalid(i32 0)", "insertelement <3 x i32> undef, i32 %", "i32 0, i32 1",
	      "i32 0, i32 2", "ret <3 x i32>"}},
		{"local_size_x = 8, local_size_y = 8, local_size_z = 2",
	     {"ugetlocalid(i32 0)", "ugetlocalid(i32 1)", "ugetlocalid(i32 2)", "ret <3 x i32>"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.size);
		TranslationCapture capture = Compute(Shader(c.size, "b.v[gl_LocalInvocationID.x] = 1u;"));
		EXPECT_FALSE(capture.failed) << capture.messages;
		const std::string &body = capture.Function("ZUL::ComputeLocalInvocationID").text;
		EXPECT_TRUE(HasInOrder(body, c.body));
	}
	// HasInOrder shows that patterns are present, not that something is absent, so the missing y
	// query is looked for separately.
	TranslationCapture one = Compute(Shader("local_size_x = 64", "b.v[gl_LocalInvocationID.x] = 1u;"));
	EXPECT_EQ(one.Function("ZUL::ComputeLocalInvocationID").text.find("ugetlocalid(i32 1)"), std::string::npos);
}

TEST_F(ComputeStage, LocalIndexFoldsTheSizes)
{
	// One z step skips 10 * 3 = 30 invocations and one y step skips 10. Local id (4, 2, 1) gives 4
	// + (30 + 20) = 54, and the last one, (9, 2, 1), gives 59 of 60.
	TranslationCapture capture =
		Compute(Shader("local_size_x = 10, local_size_y = 3, local_size_z = 2", "b.v[gl_LocalInvocationIndex] = 1u;"));
	EXPECT_FALSE(capture.failed) << capture.messages;
	/* x + (z * 30 + y * 10) */
	EXPECT_TRUE(
		HasInOrder(capture.Function("ZUL::ComputeLocalInvocationIndex").text,
	               {"load <3 x i32>", "mul i32 %", ", 30", "mul i32 %", ", 10", "add i32", "add i32", "ret i32"}));
}

TEST_F(ComputeStage, SubgroupQueriesFollowTheSubgroupSize)
{
	const std::string source =
		Shader("local_size_x = 10, local_size_y = 10", "b.v[gl_SubgroupID] = gl_NumSubgroups;", SUBGROUP_EXTENSIONS);
	// The group has 10 * 10 = 100 invocations. The count rounds up, so 100 / 32 gives 4 and 100 /
	// 16 gives 7, while the id rounds down: the last index, 99, lands in subgroup 3 or 6.
	const struct
	{
		uint32_t subgroupSize;
		const char *count;
		std::initializer_list<const char *> id;
	} cases[] = {
		{32, "ret i32 4", {"call i32 @\"ZUL::ComputeLocalInvocationIndex\"()", "udiv i32 %", ", 32", "ret i32"}},
		{16, "ret i32 7", {"udiv i32 %", ", 16"}},
		/* No subgroup size from the target: one subgroup, and no division. */
		{0, "ret i32 0", {"ret i32 0"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.subgroupSize);
		TranslationCapture capture = Compute(source, c.subgroupSize);
		EXPECT_FALSE(capture.failed) << capture.messages;
		EXPECT_NE(capture.Function("ZUL::GetNumSubGroups").text.find(c.count), std::string::npos)
			<< capture.Function("ZUL::GetNumSubGroups").text;
		const std::string &id = capture.Function("ZUL::GetSubgroupID").text;
		EXPECT_TRUE(HasInOrder(id, c.id));
		// Compared in both directions: a division must appear for a nonzero size and must not for
		// 0, where the row's own pattern would not notice a stray one.
		EXPECT_EQ(id.find("udiv") != std::string::npos, c.subgroupSize != 0) << id;
		EXPECT_FALSE(capture.Function("ZUL::ComputeLocalInvocationIndex").text.empty());
	}
}

TEST_F(ComputeStage, OnlyLargeGroupsWithABarrierGetTheCoefficient)
{
	// Both conditions are needed. 16 * 16 = 256 invocations qualify only with a barrier, and 8 * 8
	// * 2 = 128 do not qualify even with one.
	const struct
	{
		const char *size;
		const char *body;
		bool coefficient;
	} cases[] = {
		{"local_size_x = 16, local_size_y = 16", "barrier(); b.v[0] = 1u;", true},
		{"local_size_x = 16, local_size_y = 16", "b.v[0] = 1u;", false},
		{"local_size_x = 8, local_size_y = 8, local_size_z = 2", "barrier(); b.v[0] = 1u;", false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.size) + c.body);
		TranslationCapture capture = Compute(Shader(c.size, c.body));
		EXPECT_FALSE(capture.failed) << capture.messages;
		EXPECT_EQ(capture.Function("glsl_main").text.find("@\"ZUL::AnchorPtr\"(i32 addrspace(10)*") !=
		              std::string::npos,
		          c.coefficient)
			<< capture.module;
	}
}

} // namespace
