/*
 * The OpenCL kernel passes that run between the indirect-call lowering and
 * the built-in writer, and the per-kernel and by-value copies after it:
 * each on small modules, with what it reports preserved.
 */
#include <algorithm>

#include <llvm/Analysis/ScalarEvolution.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "passes/api_info.h"
#include "passes/byval_args.h"
#include "passes/call_graph_info.h"
#include "passes/enqueue_specialisation.h"
#include "passes/kernel_duplication.h"
#include "passes/ocl_lib_functions.h"
#include "passes/pipe_support.h"
#include "passes/tests/pass_test_support.h"
#include "passes/unique_function_calls.h"
#include "passes/used_ids_markup.h"

namespace
{

// This text is appended to each module and already takes metadata number 0, so a body with
// metadata of its own has to number it from 1.
const char *const kOpenCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

class OpenCLKernelPassTest : public PassTest
{
  protected:
	void ParseOpenCL(const std::string &body) { Parse((body + kOpenCL).c_str()); }

	/* The callee of the only call in the function. */
	llvm::Function *OnlyCallee(const char *function)
	{
		// Returns the callee of the last call found. A wrong number of calls is reported but does
		// not stop the test, and the result is null if there is no call or the call is indirect.
		llvm::Function *callee = nullptr;
		unsigned calls = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				callee = call->getCalledFunction();
				++calls;
			}
		EXPECT_EQ(calls, 1u) << function;
		return callee;
	}
};

// Compares what a pass reports with the expected set, in both directions: an analysis that is
// preserved unexpectedly fails as well. Scalar evolution stands for all analyses that a pass does
// not name. A result that preserves everything therefore fails whatever the arguments are, so a
// true result also shows that the pass reported a change.
bool PreservesOnly(const llvm::PreservedAnalyses &preserved, bool cfg, bool apiInfo, bool callGraph)
{
	return preserved.getChecker<llvm::DominatorTreeAnalysis>().preservedSet<llvm::CFGAnalyses>() == cfg &&
	       preserved.getChecker<APIInfoAnalysis>().preserved() == apiInfo &&
	       preserved.getChecker<CallGraphInfoAnalysis>().preserved() == callGraph &&
	       !preserved.getChecker<llvm::ScalarEvolutionAnalysis>().preserved();
}

/* Kernels called as functions. */

TEST_F(OpenCLKernelPassTest, KernelsCalledFromCodeGetDuplicates)
{
	// Here callee is both a kernel and the target of a call, while alone is only a kernel and must
	// not get a copy. The metadata node refers to callee and must go on doing so after the call
	// has been redirected.
	ParseOpenCL("define spir_kernel void @alone(i32 addrspace(1)* %p) {\n  ret void\n}\n"
	            "define spir_kernel void @callee(i32 addrspace(1)* %p) {\n"
	            "  store i32 1, i32 addrspace(1)* %p\n  ret void\n}\n"
	            "define spir_kernel void @caller(i32 addrspace(1)* %p) {\n"
	            "  call spir_func void @callee(i32 addrspace(1)* %p)\n  ret void\n}\n"
	            "!opencl.kernels = !{!1}\n!1 = !{void (i32 addrspace(1)*)* @callee}\n");
	const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(DuplicateKernelsPass());
	// The call graph is not kept because caller now calls another function. The control flow is
	// not reported as kept either, and the next test shows the pass removing blocks.
	EXPECT_TRUE(PreservesOnly(preserved, false, true, false));
	llvm::Function *copy = module->getFunction("callee_duplicate");
	ASSERT_NE(copy, nullptr);
	// The copy has the plain C convention in place of the kernel one, so code that recognises
	// kernels by their convention does not take it for a second entry point.
	EXPECT_EQ(copy->getCallingConv(), llvm::CallingConv::C);
	EXPECT_EQ(OnlyCallee("caller"), copy);
	// Metadata references do not count as uses in LLVM, so the kernel can be without uses while
	// the node still names it.
	EXPECT_TRUE(module->getFunction("callee")->use_empty());
	EXPECT_EQ(module->getFunction("alone_duplicate"), nullptr);
	EXPECT_NE(PrintIR(*module).find("= !{void (i32 addrspace(1)*)* @callee}"), std::string::npos)
		<< "metadata keeps naming the kernel";
}

TEST_F(OpenCLKernelPassTest, UnreachableBlocksOfKernelsGoAndCountAsAChange)
{
	// The block dead only branches to itself and nothing branches to it from outside. No kernel is
	// called here, so removing this block is the only change the pass can report.
	ParseOpenCL("define spir_kernel void @k() {\n  ret void\ndead:\n  br label %dead\n}\n");
	EXPECT_FALSE(RunWithTargetAnalyses(DuplicateKernelsPass()).areAllPreserved());
	EXPECT_EQ(module->getFunction("k")->size(), 1u);
	EXPECT_EQ(module->getFunction("k_duplicate"), nullptr);
	// The second run finds neither dead blocks nor called kernels, so it must leave all analyses
	// valid.
	EXPECT_TRUE(RunWithTargetAnalyses(DuplicateKernelsPass()).areAllPreserved());
}

/* Pipes. */

const char *const kPipeModule =
	"%opencl.pipe_ro_t = type opaque\n"
	"%opencl.reserve_id_t = type opaque\n"
	"declare i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)*, i8 addrspace(4)*, i32, i32)\n"
	"declare %opencl.reserve_id_t* @__work_group_reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)*, i32, i32, "
	"i32)\n"
	"define i32 @__read_pipe_4(i32 %x) {\n  ret i32 %x\n}\n";

TEST_F(OpenCLKernelPassTest, PipeCallsTakeTheMemoryBehindGenericPointers)
{
	// Both reads pass the same generic pointer, which was cast from %out. The first rewrite needs
	// a new declaration with the real pointer type, and the second has to find that one again. The
	// reservation has no generic pointer but takes two extra arguments, and __read_pipe_4 has a
	// body.
	ParseOpenCL(std::string(kPipeModule) +
	            "define spir_kernel void @k(%opencl.pipe_ro_t addrspace(1)* %pipe, i32 addrspace(1)* %out) {\n"
	            "  %g = addrspacecast i32 addrspace(1)* %out to i8 addrspace(4)*\n"
	            "  %a = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i8 addrspace(4)* %g, "
	            "i32 4, i32 4)\n"
	            "  %b = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i8 addrspace(4)* %g, "
	            "i32 4, i32 4)\n"
	            "  %r = call %opencl.reserve_id_t* @__work_group_reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)* "
	            "%pipe, i32 2, i32 4, i32 4)\n"
	            "  %d = call i32 @__read_pipe_4(i32 %a)\n"
	            "  ret void\n}\n");
	EXPECT_TRUE(PreservesOnly(RunWithTargetAnalyses(PipeSupportPass()), true, true, false));
	const std::string text = PrintIR(*module);
	EXPECT_NE(text.find("%opencl.pipe_ro_t = type { i64, i32, i32, i32, i32, i32 }"), std::string::npos) << text;
	// Only the read-only pipe type occurs in this module, and the pass must not create the other
	// one beside it.
	EXPECT_EQ(llvm::StructType::getTypeByName(context, "opencl.pipe_wo_t"), nullptr);
	// The two variables behind a reservation: an array in local memory and an index in the default
	// address space. The call below passes both after its original arguments.
	EXPECT_NE(text.find("@\"::ZUL::LOCAL::WG_RESERVE\" = internal addrspace(3) global [2 x i32] undef"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("@\"::ZUL::WG_RESERVE_INDEX\" = internal global i32 0"), std::string::npos) << text;
	EXPECT_NE(text.find("%a = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i32 addrspace(1)* "
	                    "%out, i32 4, i32 4)"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("%b = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i32 addrspace(1)* "
	                    "%out, i32 4, i32 4)"),
	          std::string::npos)
		<< "the second call reuses the first one's declaration\n"
		<< text;
	EXPECT_NE(text.find("call %opencl.reserve_id_t* @__work_group_reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)* "
	                    "%pipe, i32 2, i32 4, i32 4, [2 x i32] addrspace(3)* @\"::ZUL::LOCAL::WG_RESERVE\", i32* "
	                    "@\"::ZUL::WG_RESERVE_INDEX\")"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("call i32 @__read_pipe_4(i32 %a)"), std::string::npos) << "a defined function stays";
	// The new declaration has taken over the original name, so a lookup by name finds the form
	// with an i32 pointer in space 1.
	EXPECT_EQ(module->getFunction("__read_pipe_2")->getFunctionType()->getParamType(1),
	          llvm::Type::getInt32PtrTy(context, 1));
}

/* A generic pointer that may point at either of two buffers cannot be
 * rewritten; no call is, so the lowering never sees half the module done. */
TEST_F(OpenCLKernelPassTest, PipeCallsStayAllUnchangedWhenOneHasNoUniqueBase)
{
	// The pointer of the first call leads to %x alone, that of the second to %x or %y through the
	// select. The first could be rewritten by itself, which is what makes this a test of all or
	// nothing.
	ParseOpenCL(std::string(kPipeModule) +
	            "define spir_kernel void @k(%opencl.pipe_ro_t addrspace(1)* %pipe, i32 addrspace(1)* %x, "
	            "i32 addrspace(1)* %y, i1 %c) {\n"
	            "  %gx = addrspacecast i32 addrspace(1)* %x to i8 addrspace(4)*\n"
	            "  %gy = addrspacecast i32 addrspace(1)* %y to i8 addrspace(4)*\n"
	            "  %a = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i8 addrspace(4)* %gx, "
	            "i32 4, i32 4)\n"
	            "  %s = select i1 %c, i8 addrspace(4)* %gx, i8 addrspace(4)* %gy\n"
	            "  %b = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i8 addrspace(4)* %s, "
	            "i32 4, i32 4)\n"
	            "  ret void\n}\n");
	// The pass still reports a change here, although neither of the two calls was rewritten.
	EXPECT_TRUE(PreservesOnly(RunWithTargetAnalyses(PipeSupportPass()), true, true, false));
	const std::string text = PrintIR(*module);
	EXPECT_NE(text.find("%a = call i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)* %pipe, i8 addrspace(4)* %gx"),
	          std::string::npos)
		<< text;
	// This is how the end of the parameter list of a rewritten declaration would print. Its
	// absence shows that no such declaration was left behind either.
	EXPECT_EQ(text.find("i32 addrspace(1)*, i32, i32)"), std::string::npos) << text;
}

TEST_F(OpenCLKernelPassTest, ModulesWithoutPipesAreNotTouched)
{
	// The function has the name of a pipe built-in, but no pipe type occurs in the module. The
	// name alone must not make the pass act.
	ParseOpenCL("declare i32 @__read_pipe_2(i8*, i8 addrspace(4)*, i32, i32)\n"
	            "define spir_kernel void @k(i8* %p, i8 addrspace(4)* %q) {\n"
	            "  %a = call i32 @__read_pipe_2(i8* %p, i8 addrspace(4)* %q, i32 4, i32 4)\n  ret void\n}\n");
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(PipeSupportPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

/* Work-item query markup. */

struct MarkupCase
{
	const char *name;
	const char *declarations;
	// Placed in the body of helper, so it may hold several calls or none. Value names must not
	// repeat within one case.
	const char *call;
	// The metadata kinds expected on the kernel k. Kinds missing from this list must be absent
	// from it.
	std::vector<std::string> attachments;
	// Listed separately because it does not follow from the attachments: the enqueued size case
	// attaches a kind and still reports everything preserved, while a query that is declared but
	// never reached attaches nothing and reports a change.
	bool allPreserved;
};

TEST_F(OpenCLKernelPassTest, EntryFunctionsNameTheQueriesTheyReach)
{
	const MarkupCase cases[] = {
		{"local id through a helper",
	     "declare i64 @_Z12get_local_idj(i32)\n",
	     "  %v = call i64 @_Z12get_local_idj(i32 0)\n",
	     {"uses_local_id"},
	     false},
		{"enqueued local size only",
	     "declare i64 @_Z23get_enqueued_local_sizej(i32)\n",
	     "  %v = call i64 @_Z23get_enqueued_local_sizej(i32 0)\n",
	     {"uses_local_size"},
	     true},
		{"sub-group built-in and work dimension",
	     "declare i32 @_Z22get_sub_group_local_idv()\ndeclare i32 @_Z12get_work_dimv()\n",
	     "  %v = call i32 @_Z22get_sub_group_local_idv()\n  %w = call i32 @_Z12get_work_dimv()\n",
	     {"uses_subgroup_functions", "uses_work_dim"},
	     false},
		{"declared, never reached", "declare i64 @_Z13get_global_idj(i32)\n", "", {}, false},
		{"a defined sub-group look-alike",
	     "define i32 @my_sub_group_thing() {\n  ret i32 0\n}\n",
	     "  %v = call i32 @my_sub_group_thing()\n",
	     {},
	     true},
	};
	// The full list is tested for each case, so a kind attached by mistake is noticed as well as a
	// missing one.
	static const char *const kAll[] = {"uses_local_id",   "uses_global_id",   "uses_work_id",
	                                   "uses_local_size", "uses_global_size", "uses_global_offset",
	                                   "uses_work_dim",   "uses_linear_id",   "uses_subgroup_functions"};
	for (const MarkupCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The kernel k reaches the queries only through helper, so the pass has to follow calls.
		// The kernel other reaches nothing and must stay without attachments in the same module.
		ParseOpenCL(std::string(c.declarations) + "define void @helper() {\n" + c.call +
		            "  ret void\n}\n"
		            "define spir_kernel void @k() {\n  call void @helper()\n  ret void\n}\n"
		            "define spir_kernel void @other() {\n  ret void\n}\n");
		// Cached results belong to the module of the previous round. The manager finds them by the
		// address of the module, which a new module may happen to reuse, so they have to go before
		// the pass runs again.
		analyses.modules.clear();
		const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(MarkupUsedIdsPass());
		EXPECT_EQ(preserved.areAllPreserved(), c.allPreserved);
		// PreservesOnly fails for a result that preserves everything, so it can be asked only in
		// the cases that report a change.
		if (!c.allPreserved)
		{
			EXPECT_TRUE(PreservesOnly(preserved, true, true, true));
		}
		for (const char *kind : kAll)
		{
			const bool expected = std::find(c.attachments.begin(), c.attachments.end(), kind) != c.attachments.end();
			llvm::MDNode *node = module->getFunction("k")->getMetadata(kind);
			EXPECT_EQ(node != nullptr, expected) << kind;
			// The expectation above does not stop the test, so a missing node must not be printed.
			if (node != nullptr)
			{
				EXPECT_NE(PrintIR(node).find(" = !{i32 1}"), std::string::npos);
			}
			EXPECT_EQ(module->getFunction("other")->getMetadata(kind), nullptr) << kind;
		}
	}
}

/* Narrow vload and vstore calls on global memory. */

TEST_F(OpenCLKernelPassTest, NarrowGlobalVectorLoadsAndStoresTakeBurstForms)
{
	// The calls differ from the accepted form in one respect at a time. Four i8 and two i16 are 4
	// bytes each and take the burst form; four floats are 16 bytes and do not. The others have a
	// run-time offset, a pointer to local memory, a body in the module, or are half stores.
	ParseOpenCL(
		"declare <4 x i8> @_Z6vload4mPU3AS1Kh(i64, i8 addrspace(1)*)\n"
		"declare <4 x float> @_Z6vload4mPU3AS1Kf(i64, float addrspace(1)*)\n"
		"declare <4 x i8> @_Z6vload4mPU3AS3Kh(i64, i8 addrspace(3)*)\n"
		"declare void @_Z7vstore2Dv2_tmPU3AS1t(<2 x i16>, i64, i16 addrspace(1)*)\n"
		"declare void @_Z15vstore_half_rtzfmPU3AS1Dh(float, i64, half addrspace(1)*)\n"
		"define <4 x i8> @_Z6vload4mPU3AS1Kc(i64 %o, i8 addrspace(1)* %p) {\n  ret <4 x i8> zeroinitializer\n}\n"
		"define spir_kernel void @k(i8 addrspace(1)* %b, float addrspace(1)* %f, i8 addrspace(3)* %l, "
		"i16 addrspace(1)* %s, half addrspace(1)* %h, i64 %n) {\n"
		"  %bytes = call <4 x i8> @_Z6vload4mPU3AS1Kh(i64 0, i8 addrspace(1)* %b)\n"
		"  %late = call <4 x i8> @_Z6vload4mPU3AS1Kh(i64 %n, i8 addrspace(1)* %b)\n"
		"  %floats = call <4 x float> @_Z6vload4mPU3AS1Kf(i64 0, float addrspace(1)* %f)\n"
		"  %local = call <4 x i8> @_Z6vload4mPU3AS3Kh(i64 0, i8 addrspace(3)* %l)\n"
		"  %own = call <4 x i8> @_Z6vload4mPU3AS1Kc(i64 0, i8 addrspace(1)* %b)\n"
		"  call void @_Z7vstore2Dv2_tmPU3AS1t(<2 x i16> zeroinitializer, i64 0, i16 addrspace(1)* %s)\n"
		"  call void @_Z15vstore_half_rtzfmPU3AS1Dh(float 0.0, i64 0, half addrspace(1)* %h)\n"
		"  ret void\n}\n");
	EXPECT_TRUE(PreservesOnly(RunWithTargetAnalyses(SimplifyOCLLibFunctionsPass()), true, true, false));
	// Reads the demangled name of the function that a named call now refers to. The result names
	// in k survive the rewrite, so they can be used to find the calls afterwards.
	auto base = [&](const char *name) {
		return GetDemangledBaseName(llvm::cast<llvm::CallInst>(Named("k", name))->getCalledFunction()->getName(),
		                            false);
	};
	EXPECT_EQ(base("bytes"), "vload_burst4");
	EXPECT_EQ(base("late"), "vload4") << "a run-time offset keeps the plain form";
	EXPECT_EQ(base("floats"), "vload4");
	EXPECT_EQ(base("local"), "vload4");
	EXPECT_EQ(base("own"), "vload4");
	const std::string text = PrintIR(*module);
	// The stores return nothing and have no name to look up, so they are searched for in the
	// printed text.
	EXPECT_NE(text.find("vstore_burst2"), std::string::npos) << text;
	EXPECT_NE(text.find("call void @_Z15vstore_half_rtzfmPU3AS1Dh"), std::string::npos) << text;

	ParseOpenCL("define spir_kernel void @k() {\n  ret void\n}\n");
	// Without any vload or vstore call there is nothing to replace, and the pass has to say so.
	EXPECT_TRUE(RunWithTargetAnalyses(SimplifyOCLLibFunctionsPass()).areAllPreserved());
}

/* Per-kernel function copies. */

TEST_F(OpenCLKernelPassTest, FunctionsSharedByKernelsAreCopiedPerKernel)
{
	// Both kernels reach g and, through it, h. The function only is called from k2 alone, so it is
	// not shared and needs no copy.
	ParseOpenCL("define void @h(i32 addrspace(1)* %p) {\n  store i32 1, i32 addrspace(1)* %p\n  ret void\n}\n"
	            "define void @g(i32 addrspace(1)* %p) {\n  call void @h(i32 addrspace(1)* %p)\n  ret void\n}\n"
	            "define void @only(i32 addrspace(1)* %p) {\n  ret void\n}\n"
	            "define spir_kernel void @k1(i32 addrspace(1)* %p) {\n"
	            "  call void @g(i32 addrspace(1)* %p)\n  ret void\n}\n"
	            "define spir_kernel void @k2(i32 addrspace(1)* %p) {\n"
	            "  call void @g(i32 addrspace(1)* %p)\n  call void @only(i32 addrspace(1)* %p)\n  ret void\n}\n");
	EXPECT_TRUE(PreservesOnly(RunWithTargetAnalyses(UniqueFunctionCallsPass()), true, true, false));
	llvm::Function *g = module->getFunction("g");
	// The name of a copy is the function name followed by the kernel name. The first kernel goes
	// on using the originals, so copies exist for k2 but not for k1.
	llvm::Function *gk2 = module->getFunction("gk2");
	llvm::Function *hk2 = module->getFunction("hk2");
	ASSERT_NE(gk2, nullptr);
	ASSERT_NE(hk2, nullptr);
	EXPECT_EQ(OnlyCallee("k1"), g);
	EXPECT_EQ(OnlyCallee("g"), module->getFunction("h"));
	// The copy of g has to call the copy of h. If it still called h itself, the two kernels would
	// share that function again.
	EXPECT_EQ(OnlyCallee("gk2"), hk2);
	EXPECT_EQ(module->getFunction("onlyk2"), nullptr);
	EXPECT_EQ(module->getFunction("hk1"), nullptr);
	// This kernel calls two functions, so OnlyCallee does not fit. The loop counts just the calls
	// that go to the copy of g.
	unsigned callsOfCopy = 0;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("k2")))
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			callsOfCopy += call->getCalledFunction() == gk2;
	EXPECT_EQ(callsOfCopy, 1u);
}

TEST_F(OpenCLKernelPassTest, OneKernelKeepsItsFunctions)
{
	// Two calls from the same kernel do not make a function shared, so even the printed module
	// must stay the same.
	ParseOpenCL("define void @g() {\n  ret void\n}\n"
	            "define spir_kernel void @k() {\n  call void @g()\n  call void @g()\n  ret void\n}\n");
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(UniqueFunctionCallsPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

/* By-value arguments. */

TEST_F(OpenCLKernelPassTest, ByValueArgumentsAreCopiedAtEntry)
{
	// The kernel takes two by-value structs through private pointers and one in global memory. It
	// writes to its first argument, and that write must go to the copy. The function helper has
	// the same kind of argument but is no kernel.
	ParseOpenCL("%pair = type { i32, float }\n"
	            "define spir_kernel void @k(%pair* byval(%pair) %a, %pair* byval(%pair) %b, "
	            "%pair addrspace(1)* byval(%pair) %global, i32 addrspace(1)* %out) {\n"
	            "entry:\n"
	            "  %f = getelementptr %pair, %pair* %a, i32 0, i32 0\n"
	            "  store i32 7, i32* %f\n"
	            "  %g = getelementptr %pair, %pair* %b, i32 0, i32 0\n"
	            "  %v = load i32, i32* %g\n"
	            "  store i32 %v, i32 addrspace(1)* %out\n"
	            "  ret void\n}\n"
	            "define void @helper(%pair* byval(%pair) %a) {\n"
	            "  %f = getelementptr %pair, %pair* %a, i32 0, i32 0\n  store i32 7, i32* %f\n  ret void\n}\n");
	EXPECT_TRUE(PreservesOnly(RunOnFunctionWithTargetAnalyses(ReplaceByValArgsPass(), "k"), true, true, true));
	// By-value arguments of ordinary functions are left alone, so this run must change nothing.
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ReplaceByValArgsPass(), "helper").areAllPreserved());
	const std::string text = PrintIR(module->getFunction("k"));
	// The copy of %b stands before that of %a, although the numbered names show that %a was
	// handled first: each new copy goes to the very start of the block. Both stand before the
	// first original instruction, so every use already sees the copy.
	EXPECT_NE(text.find("entry:\n"
	                    "  %ByValArgAlloca1 = alloca %pair, align 8\n"
	                    "  %ArgLoad2 = load %pair, %pair* %b, align 4\n"
	                    "  store %pair %ArgLoad2, %pair* %ByValArgAlloca1, align 4\n"
	                    "  %ByValArgAlloca = alloca %pair, align 8\n"
	                    "  %ArgLoad = load %pair, %pair* %a, align 4\n"
	                    "  store %pair %ArgLoad, %pair* %ByValArgAlloca, align 4\n"
	                    "  %f = getelementptr %pair, %pair* %ByValArgAlloca, i32 0, i32 0\n"),
	          std::string::npos)
		<< text;
	// A copy would have to load from the pointer. The kernel never uses this argument, so zero
	// uses means the pass made no copy of the struct in global memory.
	EXPECT_TRUE(module->getFunction("k")->getArg(2)->hasNUses(0));
}

/* Enqueue function specialisation. */

TEST_F(OpenCLKernelPassTest, EnqueueCallsGetOneCopyPerKernelIdentity)
{
	// The identity is the last argument. The calls pass 1, 2, 1 and a computed value to the first
	// function, and 3 to a function that ignores it. This covers a new copy, a reused copy and the
	// two reasons for making none.
	ParseOpenCL("@ids = global i32 0\n"
	            "define internal i32 @\"::ZUL:KernelEnqueueA\"(i32 %flags, i32 %kernelID) {\n"
	            "  %s = add i32 %flags, %kernelID\n  ret i32 %s\n}\n"
	            "define internal i32 @\"::ZUL:KernelEnqueueUnused\"(i32 %kernelID) {\n  ret i32 0\n}\n"
	            "define spir_kernel void @k(i32 %f, i32 %computed) {\n"
	            "  %a = call i32 @\"::ZUL:KernelEnqueueA\"(i32 %f, i32 1)\n"
	            "  %b = call i32 @\"::ZUL:KernelEnqueueA\"(i32 %f, i32 2)\n"
	            "  %c = call i32 @\"::ZUL:KernelEnqueueA\"(i32 %f, i32 1)\n"
	            "  %d = call i32 @\"::ZUL:KernelEnqueueA\"(i32 %f, i32 %computed)\n"
	            "  %e = call i32 @\"::ZUL:KernelEnqueueUnused\"(i32 3)\n"
	            "  ret void\n}\n");
	const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(DuplicateEnqueuersPass());
	// The calls go to new functions, so neither the call graph nor the API information is kept,
	// but no block of an existing function changes.
	EXPECT_TRUE(PreservesOnly(preserved, true, false, false));
	auto callee = [&](const char *name) { return llvm::cast<llvm::CallInst>(Named("k", name))->getCalledFunction(); };
	llvm::Function *one = callee("a");
	llvm::Function *two = callee("b");
	EXPECT_EQ(one->getName(), "::ZUL:KernelEnqueueAConstProp");
	EXPECT_NE(one, two);
	// The calls %a and %c both pass 1 and share one copy, so the number of copies depends on the
	// different identities and not on the number of calls.
	EXPECT_EQ(callee("c"), one);
	EXPECT_EQ(callee("d")->getName(), "::ZUL:KernelEnqueueA") << "a computed identity keeps the general call";
	// The parameter has no use inside this function, so a copy with the constant filled in would
	// be the same code again.
	EXPECT_EQ(callee("e")->getName(), "::ZUL:KernelEnqueueUnused");
	// The copy has the constant built in and no longer reads the parameter, so the call passes
	// undef in its place.
	for (const char *name : {"a", "b", "c"})
		EXPECT_TRUE(llvm::isa<llvm::UndefValue>(llvm::cast<llvm::CallInst>(Named("k", name))->getArgOperand(1)));
	EXPECT_NE(PrintIR(two).find("add i32 %flags, 2"), std::string::npos) << PrintIR(two);
	EXPECT_TRUE(two->getArg(1)->use_empty());
	// The unused parameter stays in the signature, so the calls keep their argument positions and
	// only the callee and one value change.
	EXPECT_EQ(two->arg_size(), 2u) << "the parameter list stays";

	ParseOpenCL("define spir_kernel void @k() {\n  ret void\n}\n");
	EXPECT_TRUE(RunWithTargetAnalyses(DuplicateEnqueuersPass()).areAllPreserved());
}

/* Pipes as the front end writes them: every pipe call ends up on a
 * declaration without generic pointers, reservations with their two
 * variables. */
TEST_F(OpenCLKernelPassTest, PipesFromOpenCLSource)
{
	// The consumer reads once into a private variable and once, with a reservation, into global
	// memory, so the pointers that the front end makes generic come from different address spaces.
	const std::string source = "__kernel void producer(__write_only pipe int p, __global const int *in)\n"
							   "{ write_pipe(p, &in[get_global_id(0)]); }\n"
							   "__kernel void consumer(__read_only pipe int p, __global int *out)\n"
							   "{\n"
							   "  int local_copy;\n"
							   "  read_pipe(p, &local_copy);\n"
							   "  reserve_id_t id = work_group_reserve_read_pipe(p, get_local_size(0));\n"
							   "  read_pipe(p, id, get_local_id(0), &out[get_global_id(0)]);\n"
							   "  work_group_commit_read_pipe(p, id);\n"
							   "  out[0] += local_copy;\n"
							   "}\n";
	OCLCompileRequest request = {};
	OCLProgram program = {};
	OCLBuildOptions options;
	// Pipes and the generic address space belong to OpenCL C 2.0, so the source would not compile
	// under an earlier language version.
	request.options = "-cl-std=CL2.0";
	// The request only points at the text and the program object, so both have to stay alive until
	// the compile call returns.
	request.input = source.c_str();
	request.inputSize = static_cast<uint32_t>(source.size());
	request.program = &program;
	// The options have to be parsed before compiling, because the front end takes the parsed form
	// next to the request.
	ParseBuildOptions(request, options);
	int result = -1;
	module = CompileOpenCLSource(request, options, context, &program, &result);
	// The log is copied first, so its buffer can be freed before the assertion below, which leaves
	// the test when compilation fails. Freeing a null log does nothing.
	const std::string log = program.log != nullptr ? program.log : "";
	free(program.log);
	ASSERT_TRUE(module) << log;
	EXPECT_TRUE(PreservesOnly(RunWithTargetAnalyses(PipeSupportPass()), true, true, false));
	// The producer brings in the write-only type and the consumer the read-only one. Both must
	// have a body now.
	for (const char *name : {"opencl.pipe_ro_t", "opencl.pipe_wo_t"})
	{
		llvm::StructType *pipe = llvm::StructType::getTypeByName(context, name);
		ASSERT_NE(pipe, nullptr) << name;
		EXPECT_FALSE(pipe->isOpaque()) << name;
	}
	EXPECT_NE(module->getNamedGlobal("::ZUL::LOCAL::WG_RESERVE"), nullptr);
	unsigned pipeCalls = 0;
	for (llvm::Function &function : *module)
		for (llvm::Instruction &instruction : llvm::instructions(function))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				llvm::Function *callee = call->getCalledFunction();
				// Indirect calls have no callee whose name could be read, so the null test has to
				// come first. All calls without a pipe name are skipped.
				if (callee == nullptr || !GetDemangledBaseName(callee->getName(), false).contains("_pipe"))
					continue;
				++pipeCalls;
				for (llvm::Value *argument : call->args())
					EXPECT_FALSE(argument->getType()->isPointerTy() &&
					             argument->getType()->getPointerAddressSpace() == 4)
						<< PrintIR(call);
			}
	// The source contains five pipe operations. The lower bound makes sure that the loop above has
	// examined real calls and did not pass because it found none.
	EXPECT_GE(pipeCalls, 4u) << PrintIR(*module);
}

} // namespace
