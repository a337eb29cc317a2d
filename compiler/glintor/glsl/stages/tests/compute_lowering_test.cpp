/*
 * The compute stage lowering on real shaders (each checked with
 * glslangValidator): which shaders may be reshaped, the rewrite made and
 * reported, and the work-group size folded into the module. The module is
 * verified right after glslCompilerInitContextPass; a reshaped module runs
 * on the host over its new dispatch and writes the buffers the declared
 * one writes.
 */
#include <cstring>
#include <vector>

#include "glsl/stages/tests/host_entry.h"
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
Lowered LowerCompute(const std::string &source, uint32_t allowed, std::string *declared = nullptr)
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
		[declared](GLSLCompileRun &run)
		{
			if (declared != nullptr)
			{
				*declared = PrintIR(*run.module);
			}
		},
		true);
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

/* The work-item ids and sizes the host gives the shader while it runs. */
uint32_t g_group[3];
uint32_t g_local[3];
uint32_t g_localSize[3];

uint32_t HostGroupId(uint32_t dimension)
{
	return g_group[dimension % 3];
}
uint32_t HostLocalId(uint32_t dimension)
{
	return g_local[dimension % 3];
}
uint32_t HostLocalSize(uint32_t dimension)
{
	return g_localSize[dimension % 3];
}
uint32_t HostUnsignedMinimum(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}
void HostAnchor(void *, void *)
{
}

/* One dispatch: every group and every invocation of a group, in order;
 * the work-items the caller asked for, which a reshaped dispatch covers. */
struct Dispatch
{
	uint32_t groups[3];
	uint32_t localSize[3];
	uint32_t workItems[3];
};

/* Runs the module's entry over the dispatch on the host, its buffers
 * (address space 1, in declaration order) in `buffers` and the global
 * size in the one uniform (address space 10) it reads. */
bool RunOnHost(const std::string &text, const Dispatch &dispatch, std::vector<std::vector<uint32_t>> &buffers)
{
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
	if (!module)
	{
		ADD_FAILURE() << error.getMessage().str() << "\n" << text;
		return false;
	}
	uint32_t globalSize[4] = {dispatch.workItems[0], dispatch.workItems[1], dispatch.workItems[2], 0};
	HostBindings bindings;
	bindings.Bind("host.qlu.ugetgroupid", HostGroupId)
		.Bind("host.qlu.ugetlocalid", HostLocalId)
		.Bind("host.qlu.umin.i32", HostUnsignedMinimum)
		.Bind("ZUL::GetLocalWorkgroupSize", HostLocalSize)
		.Bind("ZUL::AnchorVal", HostAnchor);
	size_t buffer = 0;
	for (llvm::GlobalVariable &global : module->globals())
	{
		if (!global.isDeclaration())
			continue;
		if (global.isConstant())
			bindings.symbols[global.getName().str()] = globalSize;
		else if (buffer < buffers.size())
			bindings.symbols[global.getName().str()] = buffers[buffer++].data();
	}
	HostEntry entry = CompileEntryOnHost(*module, bindings);
	if (entry.main == nullptr)
		return false;
	void (*main)() = entry.main;
	memcpy(g_localSize, dispatch.localSize, sizeof(g_localSize));
	for (g_group[2] = 0; g_group[2] < dispatch.groups[2]; g_group[2]++)
		for (g_group[1] = 0; g_group[1] < dispatch.groups[1]; g_group[1]++)
			for (g_group[0] = 0; g_group[0] < dispatch.groups[0]; g_group[0]++)
				for (g_local[2] = 0; g_local[2] < dispatch.localSize[2]; g_local[2]++)
					for (g_local[1] = 0; g_local[1] < dispatch.localSize[1]; g_local[1]++)
						for (g_local[0] = 0; g_local[0] < dispatch.localSize[0]; g_local[0]++)
							main();
	return true;
}

TEST_F(StageTest, AReshapedDispatchWritesWhatTheDeclaredDispatchWrites)
{
	const struct
	{
		const char *body;
		uint32_t rewrite;
		Dispatch declared;
		Dispatch reshaped;
		size_t buffers;
		size_t words;
	} cases[] = {
		/* 3 by 2 groups of 10 by 10: 30 by 20 work-items. Looped, each of
		 * 32 invocations of a group covers 256 work-items of one row; two
		 * atomics on different buffers keep their places. */
		{"atomicAdd(b.v[gl_GlobalInvocationID.y], gl_GlobalInvocationID.x);"
	     " atomicAdd(c.w[gl_GlobalInvocationID.y], 3u);",
	     GLSL_COMPUTE_REWRITE_WORK_ITEM_LOOP,
	     {{3, 2, 1}, {10, 10, 1}, {30, 20, 1}},
	     {{1, 20, 1}, {32, 1, 1}, {30, 20, 1}},
	     2,
	     20},
		/* 40 by 40 work-items: 4 by 4 groups of 10 by 10, retiled 5 by 5
		 * groups of 8 by 8; every work-item writes its own word. */
		{"b.v[gl_GlobalInvocationID.y * 40u + gl_GlobalInvocationID.x] = "
	     "gl_GlobalInvocationID.x + 1000u * gl_GlobalInvocationID.y;",
	     GLSL_COMPUTE_REWRITE_RETILE_8X8,
	     {{4, 4, 1}, {10, 10, 1}, {40, 40, 1}},
	     {{5, 5, 1}, {8, 8, 1}, {40, 40, 1}},
	     1,
	     40 * 40},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.body);
		std::string declared;
		Lowered lowered = LowerCompute(Shader(kSize10x10, c.body), c.rewrite, &declared);
		ASSERT_TRUE(lowered.verified) << lowered.verifierProblems << lowered.module;
		ASSERT_EQ(lowered.stages.ui32ComputeRewriteRequest, c.rewrite) << lowered.module;
		const std::vector<std::vector<uint32_t>> untouched(c.buffers, std::vector<uint32_t>(c.words));
		std::vector<std::vector<uint32_t>> before = untouched, after = untouched;
		ASSERT_TRUE(RunOnHost(declared, c.declared, before));
		for (size_t i = 0; i < c.buffers; i++)
		{
			EXPECT_NE(before[i], untouched[i]) << "buffer " << i << " is written";
		}
		ASSERT_TRUE(RunOnHost(lowered.module, c.reshaped, after)) << lowered.module;
		EXPECT_EQ(after, before) << lowered.module;
	}
}

} // namespace
