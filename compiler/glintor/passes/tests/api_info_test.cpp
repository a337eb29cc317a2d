/*
 * API information: kind, stage, entry points, kernels and work-group sizes
 * of the three kinds of module, the module-fact queries, the legacy pass,
 * slot grouping and the call-graph reachability queries.
 */
#include <llvm/IR/LegacyPassManager.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Feeds small textual modules to BuildAPIInfo and to the helper queries beside it, then compares
// the reported facts with values worked out by hand. A test parses its IR into the fixture's
// module first and builds the information afterwards, so functions and globals are looked up in
// the same module the result describes. Names turns a function set into strings in the set's own
// order, which makes the comparisons check order and duplicates as well as membership. Later tests
// turn to sampler and image queries, slot grouping, the legacy pass wrappers and call-graph
// reachability.
class APIInfoTest : public IRTest
{
  protected:
	std::vector<std::string> Names(const FunctionSet &functions)
	{
		std::vector<std::string> names;
		for (const llvm::Function *function : functions)
		{
			names.push_back(function->getName().str());
		}
		return names;
	}
};

// One row of the stage table: the execution model written into the first entry point's metadata,
// and the stage that must come out of it.
struct StageCase
{
	const char *executionModel; /* null: no "ExeModel" key */
	uint32_t stage;
};

TEST_F(APIInfoTest, SpirvStageFromTheFirstEntryPoint)
{
	// The KHR and NV endings are accepted after a known model name, while "Vertexish" shows that
	// merely starting with one is not enough. An unknown or absent model gives SHADER_STAGE_NONE
	// rather than an error.
	const StageCase cases[] = {{"GLCompute", SHADER_STAGE_COMPUTE},
	                           {"ClosestHitKHR", SHADER_STAGE_CLOSEST_HIT},
	                           {"MissNV", SHADER_STAGE_MISS},
	                           {"Vertexish", SHADER_STAGE_NONE},
	                           {nullptr, SHADER_STAGE_NONE}};
	for (const StageCase &row : cases)
	{
		SCOPED_TRACE(row.executionModel ? row.executionModel : "(none)");
		// The null row still holds the string GLCompute, but under the key "Other". Taking the
		// value without checking its key would report a compute stage and fail the row.
		std::string pair = row.executionModel ? std::string("!{!\"ExeModel\", !\"") + row.executionModel + "\"}"
		                                      : std::string("!{!\"Other\", !\"GLCompute\"}");
		// The module also carries a GLSL marker naming Fragment, so the expectations hold only if
		// the SPIR-V marker wins and the stage ignores glsl.shader_type. The entry point list
		// names @main twice, and @second has no model pair at all.
		std::string text = "define void @main() {\n ret void\n}\n"
		                   "define void @second() {\n ret void\n}\n"
		                   "!SPV.API.tholm = !{}\n!glsl.shader_type = !{!2}\n"
		                   "!SPV.EntryPoints = !{!0, !1, !0}\n"
		                   "!0 = !{void ()* @main, " +
		                   pair + "}\n!1 = !{void ()* @second}\n!2 = !{!\"Fragment\"}\n";
		Parse(text.c_str());
		std::unique_ptr<APIInfo> info = BuildAPIInfo(*module);
		EXPECT_EQ(info->ApiKind, API_KIND_SPIRV);
		EXPECT_EQ(info->Stage, row.stage);
		// The list main, second, main collapses to two names, and the missing pair does not keep
		// @second out.
		EXPECT_EQ(Names(info->EntryPoints), std::vector<std::string>({"main", "second"}));
		EXPECT_TRUE(IsEntryPoint(API_KIND_SPIRV, *module->getFunction("second")));
	}
}

TEST_F(APIInfoTest, GlslFragmentShaderAndItsWorkGroupSize)
{
	Parse("define void @glsl_main() {\n ret void\n}\n"
	      "define void @helper() {\n ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n");
	std::unique_ptr<APIInfo> info = BuildAPIInfo(*module);
	EXPECT_EQ(info->ApiKind, API_KIND_GLSL);
	EXPECT_EQ(info->Stage, SHADER_STAGE_FRAGMENT);
	// @helper is defined in the same module yet appears in neither set; for this kind the function
	// glsl_main is the entry point, and it counts as a kernel even in a fragment shader.
	EXPECT_EQ(Names(info->EntryPoints), std::vector<std::string>({"glsl_main"}));
	EXPECT_EQ(Names(info->Kernels), std::vector<std::string>({"glsl_main"}));
	EXPECT_TRUE(info->WorkGroupSizes.empty());
	EXPECT_FALSE(IsEntryPoint(API_KIND_GLSL, *module->getFunction("helper")));

	/* 8, a string that is no number, and 2 to the power 32. */
	Parse("define void @glsl_main() {\n ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"GLCompute\"}\n"
	      "!GLSL.API.work_group_size = !{!1}\n!1 = !{!\"8\", !\"eight\", !\"4294967296\"}\n");
	// The information has to be rebuilt here, because the earlier result describes the module
	// parsed before.
	info = BuildAPIInfo(*module);
	ASSERT_EQ(info->WorkGroupSizes.size(), 1u);
	const WorkGroupSize &size = info->WorkGroupSizes.begin()->second;
	// The components are decoded separately: "8" gives 8, while "eight" and 4294967296, one more
	// than a uint32_t can hold, both give 0. A bad component does not discard the entry, which is
	// why the map still has size 1.
	EXPECT_EQ(std::vector<uint32_t>({size.x, size.y, size.z}), std::vector<uint32_t>({8, 0, 0}));
}

TEST_F(APIInfoTest, OpenCLKernelsSortedWithSizesEnqueuedKernelsAndGlobals)
{
	// The kernels are defined in the order b, a, ab so that definition order and name order
	// differ. @helper lacks the spir_kernel calling convention and becomes a kernel only through
	// the enqueued list, which also repeats @ab.
	Parse("@a1 = addrspace(1) global i32 0\n@c = addrspace(2) global i32 0\n@a2 = addrspace(1) global i32 0\n"
	      "define spir_kernel void @b() !reqd_work_group_size !1 {\n ret void\n}\n"
	      "define spir_kernel void @a() {\n ret void\n}\n"
	      "define spir_kernel void @ab() {\n ret void\n}\n"
	      "define void @helper() {\n ret void\n}\n"
	      "!opencl.ocl.version = !{!0}\n!opencl.enqueued_kernels = !{!2, !3, !2}\n"
	      "!0 = !{i32 2, i32 0}\n!1 = !{i32 4, i32 2, i32 1}\n"
	      "!2 = !{void ()* @ab}\n!3 = !{void ()* @helper}\n");
	std::unique_ptr<APIInfo> info = BuildAPIInfo(*module);
	EXPECT_EQ(info->ApiKind, API_KIND_OPENCL);
	EXPECT_EQ(info->Stage, SHADER_STAGE_COMPUTE);
	EXPECT_EQ(Names(info->EntryPoints), std::vector<std::string>({"a", "ab", "b"}));
	EXPECT_EQ(Names(info->EnqueuedKernels), std::vector<std::string>({"ab", "helper"}));
	// The union of both sets: @ab is an entry point and an enqueued kernel but is listed once, and
	// @helper joins although it is no entry point.
	EXPECT_EQ(Names(info->Kernels), std::vector<std::string>({"a", "ab", "b", "helper"}));
	// Kernels without reqd_work_group_size get no entry at all, not an entry of zeros, so @b is
	// alone in the map.
	ASSERT_EQ(info->WorkGroupSizes.size(), 1u);
	EXPECT_EQ(info->WorkGroupSizes.begin()->first->getName(), "b");
	EXPECT_EQ(info->WorkGroupSizes.begin()->second.y, 2u);
	// Indices count the globals of address space 1 and skip @c between them, giving a1 = 0 and a2
	// = 1. A lookup of an absent key also yields 0, so absence is tested with count below.
	EXPECT_EQ(info->GlobalMemoryIndices.lookup(module->getGlobalVariable("a2")), 1u);
	EXPECT_EQ(info->GlobalMemoryIndices.count(module->getGlobalVariable("c")), 0u);
	EXPECT_TRUE(IsEnqueuedKernel(*module->getFunction("helper")));
	EXPECT_FALSE(IsEnqueuedKernel(*module->getFunction("a")));
}

TEST_F(APIInfoTest, KindMarkersInOrderAndStageNames)
{
	// All three markers are present with no operands. The mere existence of the named metadata
	// decides the kind, and SPIR-V is preferred over the other two.
	Parse("!SPV.API.tholm = !{}\n!glsl.shader_type = !{}\n!opencl.ocl.version = !{}\n");
	EXPECT_EQ(GetModuleSourceKind(*module), API_KIND_SPIRV);
	Parse("define void @glsl_main() {\n ret void\n}\n");
	// A function called glsl_main is not enough without a marker: the kind stays NONE and no entry
	// points are collected.
	EXPECT_EQ(GetModuleSourceKind(*module), API_KIND_NONE);
	EXPECT_TRUE(BuildAPIInfo(*module)->EntryPoints.empty());
	EXPECT_EQ(StageFromName("TessellationEvaluation"), SHADER_STAGE_TESS_EVALUATION);
	EXPECT_EQ(StageFromName("VertexX"), SHADER_STAGE_NONE);
	EXPECT_EQ(StageFromName("RayGenerationKHR"), SHADER_STAGE_RAY_GENERATION);
}

TEST_F(APIInfoTest, OpenCLSamplersAndImages)
{
	// The three integer parameters have the same type and the same sampler_t annotation and differ
	// only in their uses, so the expectations below isolate how uses and metadata are weighed. For
	// an argument that has uses, the annotation alone does not make it a sampler.
	Parse("%opencl.image2d_array_t = type opaque\n%opencl.image1d_buffer_t = type opaque\n"
	      "declare <4 x float> @_Z11read_imagef14ocl_image2d_array11ocl_samplerDv2_f(%opencl.image2d_array_t "
	      "addrspace(1)*, i32, <2 x float>)\n"
	      "declare i32 @__DuplicateSampler(i32)\n"
	      "define spir_kernel void @k(i32 %unused, i32 %s, i32 %other, %opencl.image2d_array_t addrspace(1)* %img, "
	      "%opencl.image1d_buffer_t addrspace(1)* %buf) !kernel_arg_type !1 {\n"
	      "  %r = call <4 x float> @_Z11read_imagef14ocl_image2d_array11ocl_samplerDv2_f(%opencl.image2d_array_t "
	      "addrspace(1)* %img, i32 %s, <2 x float> zeroinitializer)\n"
	      "  %d = call i32 @__DuplicateSampler(i32 %other)\n"
	      "  ret void\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n"
	      "!1 = !{!\"sampler_t\", !\"sampler_t\", !\"sampler_t\", !\"image2d_array_t\", !\"image1d_buffer_t\"}\n");
	llvm::Function *kernel = module->getFunction("k");
	EXPECT_TRUE(IsOpenCLSamplerValue(kernel->getArg(0)));  /* no uses, typed sampler_t */
	EXPECT_TRUE(IsOpenCLSamplerValue(kernel->getArg(1)));  /* second argument of read_image */
	EXPECT_FALSE(IsOpenCLSamplerValue(kernel->getArg(2))); /* used, but not by read_image */
	// The block ends with the duplicate call followed by the return, so stepping back two from the
	// end lands on %d. The call's result is a sampler even though its operand %other was just
	// rejected.
	llvm::Instruction *duplicate = &*std::prev(kernel->getEntryBlock().end(), 2);
	EXPECT_TRUE(IsOpenCLSamplerValue(duplicate));
	EXPECT_TRUE(IsOpenCLImageType(kernel->getArg(3)));
	// The array layer is not counted as a dimension: a 2D array image reports 2 here, and its
	// array property is a separate query.
	EXPECT_EQ(GetOpenCLImageDimension(kernel->getArg(3)), 2u);
	EXPECT_TRUE(IsOpenCLImageArray(kernel->getArg(3)));
	EXPECT_TRUE(IsOpenCLImageBuffer(kernel->getArg(4)));
	EXPECT_EQ(GetOpenCLImageDimension(kernel->getArg(4)), 1u);
	EXPECT_TRUE(IsOpenCLTypeName(kernel->getArg(4)));
	EXPECT_FALSE(IsOpenCLImageType(kernel->getArg(1)));
}

TEST_F(APIInfoTest, NarrowScalars)
{
	// The half in %s sits inside a vector inside an array inside a struct, behind an i32 that is
	// not narrow, so the search must descend through all three and go on past the first member. %e
	// has no members and gives false.
	Parse("%s = type { i32, [2 x <2 x half>] }\n%e = type {}\n@s = external global %s\n@e = external global %e\n");
	EXPECT_TRUE(HoldsNarrowScalar(module->getGlobalVariable("s")->getValueType()));
	EXPECT_FALSE(HoldsNarrowScalar(module->getGlobalVariable("e")->getValueType()));
	EXPECT_TRUE(HoldsNarrowScalar(llvm::Type::getInt1Ty(context)));
	EXPECT_FALSE(HoldsNarrowScalar(llvm::Type::getFloatTy(context)));
	// A pointer is judged as a pointer, so the narrow i8 it points to does not count.
	EXPECT_FALSE(HoldsNarrowScalar(llvm::Type::getInt8PtrTy(context)));
}

TEST_F(APIInfoTest, GlobalsGroupedBySlot)
{
	/* _I4texc and _I4texb share slot 3; _I4none has no named metadata and is
	 * skipped, not the end of the walk; slot 5 has no use and is emptied. */
	Parse("@_I4texc = addrspace(10) global i32 0\n@_I4none = addrspace(10) global i32 0\n"
	      "@_I4texb = addrspace(10) global i32 0\n@_I4lone = addrspace(10) global i32 0\n"
	      "@_I4zero = addrspace(10) global i32 0\n@_I4texd = addrspace(1) global i32 0\n"
	      "define void @f() {\n  %v = load i32, i32 addrspace(10)* @_I4texc\n  ret void\n}\n"
	      "!texc = !{!0}\n!texb = !{!0}\n!lone = !{!1}\n!zero = !{!2}\n!texd = !{!0}\n"
	      "!0 = !{!\"x\", !\"3\"}\n!1 = !{!\"x\", !\"5\"}\n!2 = !{!\"x\", !\"none\"}\n");
	GlobalSlotMap slots;
	// Each global's number comes from the named metadata matching its name without the _I4 prefix.
	// _I4texd shares the tuple for slot 3 but lives in address space 1, so it is left out.
	GroupGlobalsBySlot(*module, 10, 10, slots);
	// The size is checked before the subscripts below, since subscripting a map can add the
	// missing key. Slots 3 and 5 make up the two; _I4zero, whose number does not parse, adds none.
	ASSERT_EQ(slots.size(), 2u);
	ASSERT_EQ(slots[3].size(), 2u);
	// The group is ordered by name, the reverse of the definition order here. The single load of
	// _I4texc also keeps the unused _I4texb, so use is decided for the slot as a whole.
	EXPECT_EQ(slots[3][0]->getName(), "_I4texb");
	EXPECT_EQ(slots[3][1]->getName(), "_I4texc");
	EXPECT_TRUE(slots[5].empty());
	EXPECT_EQ(GetMetadataNumber(module->getNamedMetadata("zero")), 0u);
}

TEST_F(APIInfoTest, LegacyPassesGiveTheSameFacts)
{
	Parse("define void @glsl_main() {\n  call void @a()\n  ret void\n}\n"
	      "define void @a() {\n  call void @b()\n  call void @b()\n  ret void\n}\n"
	      "define void @b() {\n  ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Vertex\"}\n");
	// The passes must be registered before the registry can find them by argument string in the
	// lookups that follow.
	RegisterGlintorLegacyPasses();
	const llvm::PassInfo *apiInfo = llvm::PassRegistry::getPassRegistry()->getPassInfo(llvm::StringRef("APIInfo"));
	ASSERT_NE(apiInfo, nullptr);
	EXPECT_EQ(llvm::StringRef(apiInfo->getPassName()), "API Info Pass");
	ASSERT_NE(llvm::PassRegistry::getPassRegistry()->getPassInfo(llvm::StringRef("CallGraphInfoWrapper")), nullptr);

	APIInfoWrapperPass wrapper;
	EXPECT_FALSE(wrapper.runOnModule(*module));
	ASSERT_NE(wrapper.GetAPIInfo(), nullptr);
	EXPECT_EQ(wrapper.GetAPIInfo()->Stage, SHADER_STAGE_VERTEX);
	// The wrapper owns its result only until releaseMemory; a pointer taken from GetAPIInfo must
	// not be used after this call.
	wrapper.releaseMemory();
	EXPECT_EQ(wrapper.GetAPIInfo(), nullptr);

	std::unique_ptr<llvm::ModulePass> graphPass(CreateCallGraphInfoWrapperPass());
	// The factory returns a plain ModulePass, so the cast is what gives access to GetCallGraph,
	// which is null until runOnModule has built the graph.
	auto &graphWrapper = static_cast<CallGraphInfoWrapper &>(*graphPass);
	EXPECT_EQ(graphWrapper.GetCallGraph(), nullptr);
	EXPECT_FALSE(graphWrapper.runOnModule(*module));
	const llvm::CallGraph &graph = *graphWrapper.GetCallGraph();
	std::vector<std::string> reachable;
	for (const llvm::Function *function : CollectReachableFunctions(graph, *module->getFunction("glsl_main")))
	{
		reachable.push_back(function->getName().str());
	}
	// The starting function is not part of its own result, and @b appears once although @a calls
	// it twice.
	EXPECT_EQ(reachable, std::vector<std::string>({"a", "b"}));
	EXPECT_TRUE(IsFunctionReachable(graph, *module->getFunction("glsl_main"), *module->getFunction("b")));
	EXPECT_FALSE(IsFunctionReachable(graph, *module->getFunction("b"), *module->getFunction("a")));
	// The argument order differs between the two queries: IsFunctionReachable takes the starting
	// function first, while IsCalledFrom takes the callee first and its caller second.
	EXPECT_TRUE(IsCalledFrom(graph, *module->getFunction("b"), *module->getFunction("a")));
}

TEST_F(APIInfoTest, RecursiveFunctionIsNotItsOwnReachable)
{
	// The self-call puts @r on a cycle through itself, yet the start is still left out of the
	// result. @ext has no body and is reported all the same.
	Parse("define void @r() {\n  call void @r()\n  call void @ext()\n  ret void\n}\ndeclare void @ext()\n");
	CallGraphInfo info;
	BuildCallGraph(info, *module);
	llvm::SmallVector<llvm::Function *, 16> reachable =
		CollectReachableFunctions(*info.graph, *module->getFunction("r"));
	ASSERT_EQ(reachable.size(), 1u);
	EXPECT_EQ(reachable[0]->getName(), "ext");
}

} // namespace
