/*
 * The asynchronous-copy rewrite and the coefficient update tasks that take
 * the copies out of the kernels: which shapes qualify, what the copies and
 * tasks look like, and what the passes report preserved.
 */
#include "passes/api_info.h"
#include "passes/async_copy_lower.h"
#include "passes/coeff_opt.h"
#include "passes/ir_rewrite.h"
#include "passes/pass_wrappers.h"
#include "passes/tests/pass_test_support.h"
#include "target/qlu_intrinsics.h"

namespace
{

// Covers two passes that work on asynchronous copies. The first half checks that a loop-free load
// and store done by the work-items of a group becomes a single asynccopy call for the whole group,
// and that the lowering leaves such calls in place. The second half starts from modules that
// already contain the call and checks that CoeffOptPass moves it into a separate task function
// called at the start of the kernel. The tables build their IR from text fragments, and CountCalls
// shows in which function the copies ended up.
class AsyncCopyTest : public PassTest
{
  protected:
	// Matches by prefix because the intrinsic's full name also depends on its pointer types.
	// Indirect calls have no called function, so the null test must come before the name is read.
	unsigned CountCalls(const char *function, llvm::StringRef prefix)
	{
		unsigned count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				count +=
					call->getCalledFunction() != nullptr && call->getCalledFunction()->getName().startswith(prefix);
		return count;
	}
};

/* Placeholders: SIZE (the group size metadata), BODY_GUARD (code between
 * the local id and the copy), EXTRA_USE. */
const char *const kOpenCLCopy = "@lds = internal addrspace(3) global [128 x float] undef\n"
								"declare i32 @llvm.qlu.ugetlocalid(i32)\n"
								"define spir_kernel void @k(float addrspace(1)* %in, i32 %base, i32 %n, "
								"float addrspace(1)* %out) SIZE {\n"
								"entry:\n"
								"  %lid = call i32 @llvm.qlu.ugetlocalid(i32 0)\n"
								"  GUARD\n"
								"copy:\n"
								"  %gi = add nsw i32 %base, %lid\n"
								"  %src = getelementptr float, float addrspace(1)* %in, i32 %gi\n"
								"  %v = load float, float addrspace(1)* %src\n"
								"  %dst = getelementptr [128 x float], [128 x float] addrspace(3)* @lds, i32 0, "
								"i32 %lid\n"
								"  store float %v, float addrspace(3)* %dst\n"
								"  EXTRA\n"
								"  br label %done\n"
								"done:\n"
								"  ret void\n}\n"
								"!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n"
								"!1 = !{i32 64, i32 1, i32 1}\n!2 = !{i32 129, i32 1, i32 1}\n"
								"!3 = !{i32 32, i32 2, i32 1}\n";

// Fills in a template. Each key must occur in the text: a failed find gives npos, and replacing at
// that position throws. Only the first occurrence is filled in.
std::string Substitute(std::string text, const char *size, const char *guard, const char *extra)
{
	auto put = [&](const char *key, const char *value) { text.replace(text.find(key), strlen(key), value); };
	put("SIZE", size);
	put("GUARD", guard);
	put("EXTRA", extra);
	return text;
}

// One variation of the template with its three fragments, and whether the copy must be rewritten.
struct CopyCase
{
	const char *name;
	const char *size;
	const char *guard;
	const char *extra;
	bool rewritten;
};

TEST_F(AsyncCopyTest, WorkItemCopiesIntoLocalMemoryBecomeOneGroupCopy)
{
	const char *const straight = "br label %copy";
	// Group sizes of 64 and 129 bracket the accepted range, and 32 by 2 shows that 64 work-items
	// in two dimensions do not qualify. A guard on %lid may let some items skip the copy, which
	// one group copy cannot express, while a guard on %base and %n decides the same for the whole
	// group. A further use of %v needs the load to stay.
	const CopyCase cases[] = {
		{"group of 64", "!reqd_work_group_size !1", straight, "", true},
		{"group of 129", "!reqd_work_group_size !2", straight, "", false},
		{"two-dimensional group", "!reqd_work_group_size !3", straight, "", false},
		{"no fixed size", "", straight, "", false},
		{"divergent guard", "!reqd_work_group_size !1",
	     "%in.range = icmp ult i32 %lid, %n\n  br i1 %in.range, label %copy, label %done", "", false},
		{"uniform guard", "!reqd_work_group_size !1",
	     "%some = icmp ult i32 %base, %n\n  br i1 %some, label %copy, label %done", "", true},
		{"loaded value used again", "!reqd_work_group_size !1", straight, "store float %v, float addrspace(1)* %out",
	     false},
	};
	for (const CopyCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		Parse(Substitute(kOpenCLCopy, c.size, c.guard, c.extra).c_str());
		const llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(RewriteToAsyncCopyPass(), "k");
		// The cached analyses refer to this row's function, and the next row parses a new module.
		analyses.functions.clear();
		EXPECT_EQ(preserved.areAllPreserved(), !c.rewritten);
		EXPECT_EQ(CountCalls("k", "llvm.qlu.asynccopy"), c.rewritten ? 1u : 0u);
		if (!c.rewritten)
		{
			// In a refused row the original load must still be there, not merely the absence of a
			// group copy.
			EXPECT_NE(Named("k", "v"), nullptr);
			continue;
		}
		// Unlike the lowering tested below, the rewrite gives up the cached API information when
		// it changes something.
		EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved() == false);
		const std::string text = PrintIR(module->getFunction("k"));
		EXPECT_EQ(text.find("store float %v"), std::string::npos) << text;
		// The group copy starts where work-item 0 would: the local id becomes 0 in both addresses,
		// giving element 0 of @lds and %base + 0 in the source. The count of 64 then covers the
		// elements the items copied one by one.
		EXPECT_NE(text.find("getelementptr [128 x float], [128 x float] addrspace(3)* @lds, i32 0, i32 0"),
		          std::string::npos)
			<< text;
		EXPECT_NE(text.find("add nsw i32 %base, 0"), std::string::npos) << text;
		EXPECT_NE(text.find(", i32 64)"), std::string::npos) << text;
	}
}

TEST_F(AsyncCopyTest, TheLoweringKeepsTheCopiesAndOnlyTheAPIInformation)
{
	// The first size lets the rewrite create a copy and the empty one does not, so the lowering is
	// seen both with and without work.
	for (const char *size : {"!reqd_work_group_size !1", ""})
	{
		SCOPED_TRACE(size);
		Parse(Substitute(kOpenCLCopy, size, "br label %copy", "").c_str());
		RunOnFunctionWithTargetAnalyses(RewriteToAsyncCopyPass(), "k");
		const bool copies = CountCalls("k", "llvm.qlu.asynccopy") == 1;
		const std::string text = PrintIR(*module);
		const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(AsyncCopyLowerPass());
		// The printed module is identical in both rows, yet with a copy present the pass does not
		// report everything preserved, and the CFG analyses are among those given up. Without a
		// copy all analyses stay valid.
		EXPECT_EQ(PrintIR(*module), text);
		EXPECT_EQ(preserved.areAllPreserved(), !copies);
		EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
		EXPECT_EQ(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>(), !copies);
	}
}

TEST_F(AsyncCopyTest, ShaderModulesQualifyOnlyAsComputeShaders)
{
	// Both rows use the same body and the same 64 by 1 by 1 size, so the shader stage is the one
	// difference that can decide the outcome.
	for (const char *stage : {"GLCompute", "Fragment"})
	{
		SCOPED_TRACE(stage);
		Parse((std::string("@lds = internal addrspace(3) global [64 x i32] undef\n"
		                   "declare i32 @llvm.qlu.ugetlocalid(i32)\n"
		                   "define void @glsl_main() {\n"
		                   "  %lid = call i32 @llvm.qlu.ugetlocalid(i32 0)\n"
		                   "  %src = getelementptr [64 x i32], [64 x i32] addrspace(1)* @buffer, i32 0, i32 %lid\n"
		                   "  %v = load i32, i32 addrspace(1)* %src\n"
		                   "  %dst = getelementptr [64 x i32], [64 x i32] addrspace(3)* @lds, i32 0, i32 %lid\n"
		                   "  store i32 %v, i32 addrspace(3)* %dst\n"
		                   "  ret void\n}\n"
		                   "@buffer = external addrspace(1) global [64 x i32]\n"
		                   "!glsl.shader_type = !{!0}\n!0 = !{!\"") +
		       stage + "\"}\n!GLSL.API.work_group_size = !{!1}\n!1 = !{!\"64\", !\"1\", !\"1\"}\n")
		          .c_str());
		RunOnFunctionWithTargetAnalyses(RewriteToAsyncCopyPass(), "glsl_main");
		analyses.functions.clear();
		EXPECT_EQ(CountCalls("glsl_main", "llvm.qlu.asynccopy"), std::string(stage) == "GLCompute" ? 1u : 0u);
	}
}

/* Coefficient update tasks. */

std::string AsyncCopyName(llvm::LLVMContext &context)
{
	return GetQluIntrinsicName(QluIntrinsic::asynccopy,
	                           {llvm::Type::getFloatPtrTy(context, 3), llvm::Type::getFloatPtrTy(context, 1)}, nullptr);
}

// One row of the task table. Moving the copy and creating the task are separate expectations,
// because a forced run creates a task even when no copy can go into it.
struct TaskCase
{
	const char *name;
	const char *size;
	const char *before; /* code ahead of the copy */
	const char *destination;
	bool force;
	bool moved;
	bool task;
};

TEST_F(AsyncCopyTest, UniformCopiesBeforeTheFirstBarrierMoveIntoTheTask)
{
	const std::string copy = AsyncCopyName(context);
	// With the same copy, a group of 256 gets a task and a group of 64 does not unless forced. The
	// remaining rows change the destination or put a store ahead of the copy. %mine differs for
	// each work-item, so that copy is not uniform across the group and stays in the kernel even
	// when forced.
	const TaskCase cases[] = {
		{"uniform copy, group of 256", "!reqd_work_group_size !1", "", "%dst", false, true, true},
		{"group of 64", "!reqd_work_group_size !2", "", "%dst", false, false, false},
		{"group of 64, forced", "!reqd_work_group_size !2", "", "%dst", true, true, true},
		{"copy at the local id", "", "", "%mine", false, false, false},
		{"memory written first", "", "store float 0.0, float addrspace(1)* %in\n  ", "%dst", false, false, false},
		{"local-memory argument", "", "", "%scratch", false, false, false},
		{"nothing to move, forced", "", "", "%mine", true, false, true},
	};
	for (const TaskCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		Parse((std::string("@lds = internal addrspace(3) global [256 x float] undef\n"
		                   "declare i32 @llvm.qlu.ugetlocalid(i32)\n"
		                   "declare i32 @\"") +
		       copy +
		       "\"(float addrspace(3)*, float addrspace(1)*, i32)\n"
		       "declare void @_Z7barrierj(i32)\n"
		       "define spir_kernel void @k(float addrspace(1)* %in, i32 %offset, float addrspace(3)* %scratch) " +
		       c.size +
		       " {\n"
		       "entry:\n"
		       "  %lid = call i32 @llvm.qlu.ugetlocalid(i32 0)\n"
		       "  %src = getelementptr float, float addrspace(1)* %in, i32 %offset\n"
		       "  %dst = getelementptr [256 x float], [256 x float] addrspace(3)* @lds, i32 0, i32 0\n"
		       "  %mine = getelementptr [256 x float], [256 x float] addrspace(3)* @lds, i32 0, i32 %lid\n  " +
		       c.before + "%c = call i32 @\"" + copy + "\"(float addrspace(3)* " + c.destination +
		       ", float addrspace(1)* %src, i32 256)\n"
		       "  call void @_Z7barrierj(i32 1)\n"
		       "  ret void\n}\n"
		       "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n"
		       "!1 = !{i32 256, i32 1, i32 1}\n!2 = !{i32 64, i32 1, i32 1}\n")
		          .c_str());
		// The declarations in the text carry no attributes, and LLVM must assume that such a call
		// may touch any memory. The attributes therefore have to be in place before the pass looks
		// at the copies.
		ApplyQluIntrinsicAttributes(*module);
		// Module analyses cached for the previous row would describe a module that is no longer
		// current.
		analyses.modules.clear();
		const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(CoeffOptPass(c.force));
		EXPECT_EQ(preserved.areAllPreserved(), !c.task);
		llvm::Function *task = module->getFunction("__ZUL_CoefficientUpdateTask_k");
		ASSERT_EQ(task != nullptr, c.task);
		EXPECT_EQ(CountCalls("k", "llvm.qlu.asynccopy"), c.moved ? 0u : 1u);
		if (!c.task)
			continue;
		EXPECT_TRUE(task->hasFnAttribute(llvm::Attribute::NoInline));
		// The task takes its parameters in the kernel's order, so the moved address computation
		// can refer to %offset as argument 1.
		EXPECT_EQ(task->getArg(1)->getName(), "offset");
		// The forced row with nothing to move still has a task, but one that holds no copy.
		EXPECT_EQ(CountCalls("__ZUL_CoefficientUpdateTask_k", "llvm.qlu.asynccopy"), c.moved ? 1u : 0u);
		EXPECT_EQ(CountCalls("k", "_Z7barrierj"), 1u) << "the barrier stays";
		// The task must run before anything else in the kernel, so its call is expected ahead of
		// even the local id query.
		auto *first = llvm::dyn_cast<llvm::CallInst>(&module->getFunction("k")->getEntryBlock().front());
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first->getCalledFunction(), task);
		EXPECT_EQ(GetCoefficientUpdateTask(*module->getFunction("k")), task);
		if (c.moved)
		{
			const std::string text = PrintIR(task);
			EXPECT_NE(text.find("getelementptr float, float addrspace(1)* %in, i32 %offset"), std::string::npos)
				<< text;
			// The moved code reads %in and %offset but not %scratch, so the third operand is
			// passed as undef instead of keeping the kernel's argument in use.
			EXPECT_TRUE(llvm::isa<llvm::UndefValue>(first->getArgOperand(2))) << "the unused argument";
			// Nothing left in the kernel uses %src once the copy is gone, so its address
			// computation must not stay behind.
			EXPECT_EQ(Named("k", "src"), nullptr) << "the address moved along";
		}
		/* A second run finds the task and adds nothing. */
		analyses.modules.clear();
		RunWithTargetAnalyses(CoeffOptPass(c.force));
		// One operand after two runs means the existing task was recognised; a second registration
		// would raise the count to 2.
		EXPECT_EQ(module->getNamedMetadata("__ZUL_CoefficientUpdateTasks")->getNumOperands(), 1u);
	}
}

TEST_F(AsyncCopyTest, OnlyComputeModulesGetTasks)
{
	// Forcing lifts the group-size condition but not the stage: a vertex shader gets no task, and
	// the module is reported as fully preserved.
	Parse("define void @glsl_main() {\n  ret void\n}\n!glsl.shader_type = !{!0}\n!0 = !{!\"Vertex\"}\n");
	EXPECT_TRUE(RunWithTargetAnalyses(CoeffOptPass(true)).areAllPreserved());
	EXPECT_EQ(module->getFunction("__ZUL_CoefficientUpdateTask_glsl_main"), nullptr);
}

} // namespace
