/*
 * The compute stage lowering on real shaders (each checked with
 * glslangValidator): which shaders may be reshaped, the rewrite made and
 * reported, and the work-group size folded into the module. The module is
 * verified right after glslCompilerInitContextPass.
 */
#include "glsl/stages/tests/stage_lowering_fixture.h"

#include "api/compiler_private_state.h"

namespace
{

using namespace stage_lowering_fixture;

std::string Shader(const char *size, const char *body, const char *declarations = "")
{
	return std::string("#version 310 es\nlayout(") + size + ") in;\n" +
	       "layout(std430, binding = 0) buffer B { uint v[]; } b;\n" +
	       "layout(std430, binding = 1) buffer C { uint w[]; } c;\n" + declarations + "void main() { " + body + " }\n";
}

/* Lowered with the rewrites the caller allows; the shared pipeline runs
 * first, as in a compile, so that atomics are instructions and the query
 * bodies are inlined. (Passes of that pipeline not built yet keep the
 * compile from succeeding; the tests look at the lowering only.) */
Lowered LowerCompute(const std::string &source, uint32_t allowed)
{
	return Lower(
		source.c_str(), GLSL_SHADER_COMPUTE, GLSL_LANGUAGE_ES,
		[allowed](GLSLCompilerPrivateState &state)
		{
			state.sLayout.aui32WorkGroupSize[0] = state.sLayout.aui32WorkGroupSize[1] =
				state.sLayout.aui32WorkGroupSize[2] = 1;
			state.sStages.ui32ComputeRewriteRequest = allowed;
			state.sStages.ui32ComputeRewriteCapability = 0;
		},
		{}, true);
}

const uint32_t kBoth = GLSL_COMPUTE_REWRITE_RETILE_8X8 | GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP;
const char *const kSize10x10 = "local_size_x = 10, local_size_y = 10";

bool Has(const std::string &text, const char *part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(StageTest, TheRewriteDecisionFollowsWhatTheShaderObserves)
{
	const struct
	{
		const char *name;
		const char *size;
		const char *body;
		const char *declarations;
		uint32_t allowed;
		uint32_t applied;
	} cases[] = {
		{"rows of 32 gain nothing", "local_size_x = 64", "b.v[gl_GlobalInvocationID.x] = 1u;", "", kBoth, 0},
		{"global id only: retiled", kSize10x10, "b.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.y;", "", kBoth,
	     GLSL_COMPUTE_REWRITE_RETILE_8X8},
		{"retiling not allowed", kSize10x10, "b.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.y;", "",
	     GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP, 0},
		{"summing atomic by row: loop", kSize10x10, "atomicAdd(b.v[gl_GlobalInvocationID.y], 1u);", "", kBoth,
	     GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP},
		{"atomic result used", kSize10x10, "c.w[0] = atomicAdd(b.v[gl_GlobalInvocationID.y], 1u);", "",
	     GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP, 0},
		{"atomic by column", kSize10x10, "atomicAdd(b.v[gl_GlobalInvocationID.x], 1u);", "",
	     GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP, 0},
		{"compare and swap", kSize10x10,
	     "atomicAdd(b.v[gl_GlobalInvocationID.y], 1u); atomicCompSwap(c.w[gl_GlobalInvocationID.y], 0u, 1u);", "",
	     GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP, 0},
		{"barrier", kSize10x10, "b.v[gl_GlobalInvocationID.x] = 1u; barrier();", "", kBoth, 0},
		{"shared memory", kSize10x10, "s = gl_GlobalInvocationID.x; b.v[s] = 1u;", "shared uint s;\n", kBoth, 0},
		{"local id", kSize10x10, "b.v[gl_GlobalInvocationID.x] = gl_LocalInvocationID.x;", "", kBoth, 0},
		{"two-deep groups", "local_size_x = 10, local_size_y = 10, local_size_z = 2",
	     "b.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.y;", "", kBoth, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		Lowered lowered = LowerCompute(Shader(c.size, c.body, c.declarations), c.allowed);
		EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
		EXPECT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
		/* Exactly the rewrite made, never both bits. */
		EXPECT_EQ(lowered.stages.ui32ComputeRewriteRequest, c.applied) << lowered.module;
		EXPECT_EQ(Has(lowered.module, "main-loop-cond"), c.applied == GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP);
		EXPECT_FALSE(Has(lowered.module, "call void @\"ZUL::AnchorVal\"")) << lowered.module;
	}
}

TEST_F(StageTest, TheWorkGroupSizeFoldsIntoTheModule)
{
	const struct
	{
		const char *size;
		uint32_t allowed;
		const char *metadata;
	} cases[] = {
		{"local_size_x = 64", kBoth, "!{!\"64\", !\"1\", !\"1\"}"},
		{kSize10x10, 0, "!{!\"10\", !\"10\", !\"1\"}"},
		{kSize10x10, kBoth, "!{!\"8\", !\"8\", !\"1\"}"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.size);
		Lowered lowered =
			LowerCompute(Shader(c.size, "b.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.y;"), c.allowed);
		EXPECT_EQ(lowered.errors, 0u) << lowered.messages;
		EXPECT_TRUE(Has(lowered.module, "!GLSL.API.work_group_size = !{!")) << lowered.module;
		EXPECT_TRUE(Has(lowered.module, c.metadata)) << lowered.module;
		EXPECT_FALSE(Has(lowered.module, "ZUL::GetLocalWorkgroupSize")) << lowered.module;
	}
}

TEST_F(StageTest, TheWorkItemLoopEndsAtAnUnsignedMinimum)
{
	Lowered lowered = LowerCompute(Shader(kSize10x10, "atomicAdd(b.v[gl_GlobalInvocationID.y], 1u);"), kBoth);
	ASSERT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	EXPECT_FALSE(Has(lowered.module, "llvm.minnum")) << lowered.module;
	EXPECT_TRUE(HasInOrder(lowered.module, {"%accumlation = alloca i32",
	                                        "store i32 0, i32* %accumlation",
	                                        "%gidxID = alloca i32",
	                                        "@llvm.qlu.ugetgroupid(i32 0)",
	                                        "@llvm.qlu.ugetlocalid(i32 0)",
	                                        "mul i32",
	                                        ", 32",
	                                        "mul i32",
	                                        ", 256",
	                                        "add i32",
	                                        ", 256",
	                                        "call i32 @llvm.qlu.umin.i32(",
	                                        "main-loop-cond:",
	                                        "icmp uge i32",
	                                        "main-loop-body:",
	                                        "load i32, i32* %accumlation",
	                                        "add i32",
	                                        "store i32",
	                                        "%accumlation",
	                                        "new-exit:",
	                                        "atomicrmw add",
	                                        "ret void"}));
}

/* Atomics on different places keep their own addresses when they move
 * behind the loop. */
TEST_F(StageTest, EveryMovedAtomicKeepsItsOwnAddress)
{
	Lowered lowered = LowerCompute(
		Shader(kSize10x10, "atomicAdd(b.v[gl_GlobalInvocationID.y], 1u); atomicAdd(c.w[gl_GlobalInvocationID.y], 2u);"),
		GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP);
	ASSERT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
	ASSERT_EQ(lowered.stages.ui32ComputeRewriteRequest, GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP) << lowered.module;
	const std::string exit = lowered.module.substr(lowered.module.find("new-exit:"));
	const size_t first = exit.find("atomicrmw add");
	const size_t second = exit.find("atomicrmw add", first + 1);
	ASSERT_NE(second, std::string::npos) << exit;
	/* Each atomic's own buffer: B is binding 0, C binding 1. */
	const std::string firstAtomic = exit.substr(first, exit.find('\n', first) - first);
	const std::string secondAtomic = exit.substr(second, exit.find('\n', second) - second);
	EXPECT_NE(firstAtomic.substr(firstAtomic.find('%')), secondAtomic.substr(secondAtomic.find('%'))) << exit;
	const std::string beforeFirst = exit.substr(0, first);
	const std::string between = exit.substr(first, second - first);
	EXPECT_TRUE(Has(beforeFirst, "getelementptr")) << exit;
	EXPECT_TRUE(Has(between, "getelementptr")) << exit;
}

} // namespace
