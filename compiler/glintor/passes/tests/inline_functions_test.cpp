/*
 * Inline selection with per-caller duplicates, and inlining at calls with
 * constant arguments.
 */
#include <random>

#include <llvm/Analysis/LazyCallGraph.h>
#include <llvm/Analysis/MemorySSA.h>
#include <llvm/IR/Dominators.h>

#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/inline_functions.h"
#include "passes/ir_rewrite.h"
#include "passes/pass_wrappers.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs the inliner selection on small call graphs and reads back its two effects: functions marked
// always-inline, and calls redirected to a duplicate. Marked and Calls look these up by name. The
// selection only marks and redirects, so calls can still be counted after it; InlineAnalysisPass,
// tested at the end, really removes them.
class InlineFunctionsTest : public PassTest
{
  protected:
	bool Marked(const char *name)
	{
		// A missing function counts as not marked, so the name may belong to a duplicate that was
		// never made.
		llvm::Function *function = module->getFunction(name);
		return function != nullptr && function->hasFnAttribute(llvm::Attribute::AlwaysInline);
	}
	/* Calls of the named function inside the other one. */
	unsigned Calls(const char *caller, const char *callee)
	{
		unsigned count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(caller)))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				if (call->getCalledFunction() != nullptr && call->getCalledFunction()->getName() == callee)
					++count;
		return count;
	}
};

const char *const OPENCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

TEST_F(InlineFunctionsTest, SingleCallersGetOneSharedDuplicate)
{
	// f has two calls in a and one each in b and c, so a keeps the real function while b and c
	// move to the duplicate. Afterwards f has uses in a alone, two of them, which gives no reason
	// to mark it.
	Parse((std::string("define void @f(i32 %x) {\n  ret void\n}\n"
	                   "define void @twice(i32 %x) {\n  ret void\n}\n"
	                   "define spir_kernel void @a() {\n  call void @f(i32 1)\n  call void @f(i32 2)\n"
	                   "  call void @twice(i32 1)\n  call void @twice(i32 2)\n  ret void\n}\n"
	                   "define spir_kernel void @b() {\n  call void @f(i32 3)\n  ret void\n}\n"
	                   "define spir_kernel void @c() {\n  call void @f(i32 4)\n  ret void\n}\n") +
	       OPENCL)
	          .c_str());
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(InlineFunctionsPass());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_FALSE(Marked("f"));
	EXPECT_TRUE(Marked("f__inline_duplicate"));
	EXPECT_EQ(Calls("a", "f"), 2u);
	EXPECT_EQ(Calls("b", "f__inline_duplicate"), 1u);
	EXPECT_EQ(Calls("c", "f__inline_duplicate"), 1u);
	/* Called twice from one kernel and from nowhere else: left. */
	EXPECT_FALSE(Marked("twice"));
	// The duplicate is marked from the start and so is not considered again.
	EXPECT_EQ(module->getFunction("f__inline_duplicate__inline_duplicate"), nullptr);
}

TEST_F(InlineFunctionsTest, DecisionsGoTopDownThroughMarkedCallers)
{
	/* h is judged only once g is marked; g's two calls keep h real, while
	 * k, called once from g, goes on its single use at once. */
	Parse((std::string("define void @h() {\n  ret void\n}\n"
	                   "define void @k() {\n  ret void\n}\n"
	                   "define void @g() {\n  call void @h()\n  call void @h()\n  call void @k()\n  ret void\n}\n"
	                   "define spir_kernel void @a() {\n  call void @g()\n  ret void\n}\n") +
	       OPENCL)
	          .c_str());
	RunWithTargetAnalyses(InlineFunctionsPass());
	EXPECT_TRUE(Marked("g"));
	EXPECT_TRUE(Marked("k"));
	EXPECT_FALSE(Marked("h"));
	/* Nothing left to decide: a second run changes nothing. */
	EXPECT_TRUE(RunWithTargetAnalyses(InlineFunctionsPass()).areAllPreserved());
}

// LLVM's verifier rejects alwaysinline together with noinline, and optnone without noinline, so
// marking apply has to remove both attributes at once.
TEST_F(InlineFunctionsTest, ForcedInliningDropsNoInlineAndOptNone)
{
	Parse((std::string("define void @apply(void (i32)* %callback) noinline optnone {\n"
	                   "  call void %callback(i32 1)\n  ret void\n}\n"
	                   "define void @cb(i32 %x) {\n  ret void\n}\n"
	                   "define spir_kernel void @a() {\n  call void @apply(void (i32)* @cb)\n  ret void\n}\n") +
	       OPENCL)
	          .c_str());
	RunWithTargetAnalyses(InlineFunctionsPass()); /* verifies the module */
	llvm::Function *apply = module->getFunction("apply");
	EXPECT_TRUE(apply->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_FALSE(apply->hasFnAttribute(llvm::Attribute::NoInline));
	EXPECT_FALSE(apply->hasFnAttribute(llvm::Attribute::OptimizeNone));
}

TEST_F(InlineFunctionsTest, ShaderRulesMarkAtOnce)
{
	// Every helper is called twice from the one entry point, so the single-call rules cannot mark
	// it and a mark must come from its parameter type. The array behind large has 20 floats of 4
	// bytes, 80 in all, which is over the limit of 64.
	Parse("%\"ZUL::RayQueryType\" = type { i32 }\n"
	      "define void @buffer(float addrspace(1)* %p) {\n  ret void\n}\n"
	      "define void @query(%\"ZUL::RayQueryType\"* %q) {\n  ret void\n}\n"
	      "define void @large([20 x float]* %p) {\n  ret void\n}\n"
	      "define void @glsl_main() {\n"
	      "  call void @buffer(float addrspace(1)* null)\n  call void @buffer(float addrspace(1)* null)\n"
	      "  call void @query(%\"ZUL::RayQueryType\"* null)\n  call void @query(%\"ZUL::RayQueryType\"* null)\n"
	      "  call void @large([20 x float]* null)\n  call void @large([20 x float]* null)\n"
	      "  ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n");
	RunWithTargetAnalyses(InlineFunctionsPass());
	EXPECT_TRUE(Marked("buffer"));
	/* The ray-query rule is SPIR-V's. */
	EXPECT_FALSE(Marked("query"));
	/* Called twice, but its pointer reaches more than 64 bytes. */
	EXPECT_TRUE(Marked("large"));
}

TEST_F(InlineFunctionsTest, OnlyRedirectedCallersLoseCachedAnalysesAndTheCallGraphGoes)
{
	/* f goes to a duplicate for b, g is marked: no control flow changes,
	 * the call edges do, and only b's instructions. Every function's
	 * control-flow results must outlive the pass and still describe it,
	 * and so must every other result but b's; the call graph must not. */
	Parse((std::string("define void @f(i32 %x) {\n  ret void\n}\n"
	                   "define void @g(i1 %c) {\nentry:\n  br i1 %c, label %t, label %e\n"
	                   "t:\n  br label %e\ne:\n  ret void\n}\n"
	                   "define spir_kernel void @a() {\n  call void @f(i32 1)\n  call void @f(i32 2)\n"
	                   "  call void @g(i1 true)\n  ret void\n}\n"
	                   "define spir_kernel void @b() {\n  call void @f(i32 3)\n  ret void\n}\n") +
	       OPENCL)
	          .c_str());
	llvm::FunctionAnalysisManager &functions =
		analyses.modules.getResult<llvm::FunctionAnalysisManagerModuleProxy>(*module).getManager();
	analyses.modules.getResult<llvm::LazyCallGraphAnalysis>(*module);
	const char *const names[] = {"f", "g", "a", "b"};
	for (const char *name : names)
	{
		// All results are computed ahead of the pass; one that was never cached could not be told
		// from one that was dropped.
		functions.getResult<llvm::DominatorTreeAnalysis>(*module->getFunction(name));
		functions.getResult<llvm::MemorySSAAnalysis>(*module->getFunction(name));
	}

	llvm::PreservedAnalyses preserved = InlineFunctionsPass().run(*module, analyses.modules);
	// Done by hand, as a pass manager would after the run, so that the caches can be inspected
	// with the pass's own report applied.
	analyses.modules.invalidate(*module, preserved);
	ASSERT_TRUE(Marked("g"));
	ASSERT_EQ(Calls("b", "f__inline_duplicate"), 1u);
	EXPECT_EQ(analyses.modules.getCachedResult<llvm::LazyCallGraphAnalysis>(*module), nullptr);
	for (const char *name : names)
	{
		llvm::Function &function = *module->getFunction(name);
		auto *tree = functions.getCachedResult<llvm::DominatorTreeAnalysis>(function);
		ASSERT_NE(tree, nullptr) << name;
		// compare returns true when two trees differ, so false means the cached tree still fits a
		// newly built one.
		EXPECT_FALSE(tree->compare(llvm::DominatorTree(function))) << name;
		// Only b had the operand of a call replaced. a still calls f and g as before; g merely
		// gained an attribute.
		bool redirected = std::string(name) == "b";
		EXPECT_EQ(functions.getCachedResult<llvm::MemorySSAAnalysis>(function) == nullptr, redirected) << name;
	}
	// The duplicate did not exist when the results were computed, so a tree for it could only be a
	// stale one.
	EXPECT_EQ(functions.getCachedResult<llvm::DominatorTreeAnalysis>(*module->getFunction("f__inline_duplicate")),
	          nullptr);
	ExpectValid();
}

/*
 * The selection restarted from the first function after every mark, as
 * first described; the worklist must reach the same marks and duplicates.
 */
class RestartingSelector
{
  public:
	// Keeps references only; the APIInfo must be built from this same module, since roots are
	// found by function address.
	RestartingSelector(llvm::Module &module, const APIInfo &api) : module(module), api(api) {}

	// Scans from the first function until one can be marked, applies the waiting redirections and
	// starts over. When a scan marks nothing, the redirections alone are applied, and the loop
	// ends once there are none. Each round adds a mark or moves a use away, so on a call graph
	// without recursion it comes to an end.
	void Run()
	{
		for (;;)
		{
			bool marked = false;
			for (llvm::Function &function : module)
			{
				if (Examine(function))
				{
					// The verifier does not allow noinline beside alwaysinline.
					function.removeFnAttr(llvm::Attribute::NoInline);
					function.addFnAttr(llvm::Attribute::AlwaysInline);
					marked = true;
					Apply();
					// The scan cannot simply go on: Apply may have added functions, and the new
					// mark can make earlier functions decidable.
					break;
				}
			}
			if (marked)
				continue;
			if (pending.empty())
				return;
			// Redirected uses change the counts, and a duplicate brings copies of the calls in its
			// body, so everything is judged again.
			Apply();
		}
	}

  private:
	// Entry points and enqueued kernels are never marked and count as settled callers.
	bool Root(llvm::Function *function)
	{
		return api.EntryPoints.count(function) != 0 || api.EnqueuedKernels.count(function) != 0;
	}
	// Returns true if the function is to be marked. On false it may have queued the uses of its
	// single callers in pending, so a caller has to run Apply before it examines the function
	// again.
	bool Examine(llvm::Function &function)
	{
		if (function.use_empty() || function.isDeclaration() || Root(&function) ||
		    function.hasFnAttribute(llvm::Attribute::AlwaysInline))
			return false;
		// A single use needs no look at the caller, which may itself still be undecided.
		if (function.hasOneUse())
			return true;
		// For each caller, the number of uses and the first one. The map is sorted by address,
		// which differs from run to run, so order keeps the callers as they were met.
		std::map<llvm::Function *, std::pair<unsigned, llvm::Use *>> census;
		std::vector<llvm::Function *> order;
		for (llvm::Use &use : function.uses())
		{
			auto *user = llvm::cast<llvm::Instruction>(use.getUser());
			llvm::Function *caller = user->getFunction();
			// A caller that is neither root nor marked might still be inlined or not, so the
			// decision waits for a later scan.
			if (!Root(caller) && !caller->hasFnAttribute(llvm::Attribute::AlwaysInline))
				return false;
			if (census[caller].first++ == 0)
			{
				census[caller].second = &use;
				order.push_back(caller);
			}
		}
		unsigned single = 0;
		// Counts callers with exactly one call. With b: 1 and c: 1 this is 2 of 2 and the function
		// itself is marked; with a: 2 and b: 1 only the use in b is queued; with a: 2 alone
		// nothing happens.
		for (auto &entry : census)
			single += entry.second.first == 1;
		if (single == census.size())
			return true;
		if (single != 0)
			for (llvm::Function *caller : order)
				if (census[caller].first == 1)
					pending.emplace_back(&function, census[caller].second);
		return false;
	}
	void Apply()
	{
		for (auto &[function, use] : pending)
		{
			// A reference into the map, so a clone made here is found again for the next use of
			// the same function, in this call or a later one.
			llvm::Function *&duplicate = duplicates[function];
			if (duplicate == nullptr)
			{
				duplicate = CloneFunctionWithSuffix(*function, INLINE_DUPLICATE_SUFFIX);
				duplicate->addFnAttr(llvm::Attribute::AlwaysInline);
			}
			// Only the operand of that one call changes; the other callers keep the original.
			use->set(duplicate);
		}
		pending.clear();
	}

	llvm::Module &module;
	const APIInfo &api;
	// Original to duplicate, kept for the whole run so that there is never more than one for each
	// function.
	std::map<llvm::Function *, llvm::Function *> duplicates;
	// Functions with the use to be redirected. Apply empties the list before the next scan.
	std::vector<std::pair<llvm::Function *, llvm::Use *>> pending;
};

/* A module of kernels and helpers calling one another without recursion:
 * function i calls only functions after it. */
std::string RandomCallModule(std::mt19937 &random, unsigned functions, unsigned kernels)
{
	std::string text;
	for (unsigned i = 0; i < functions; ++i)
	{
		bool kernel = i < kernels;
		text += std::string("define ") + (kernel ? "spir_kernel " : "") + "void @f" + std::to_string(i) + "() {\n";
		for (unsigned j = i + 1; j < functions; ++j)
		{
			// Draws 0 to 4 and maps 0, 1 and 2 to no call, 3 to one and 4 to two, so single and
			// double callers are about equally common.
			unsigned calls = random() % 5;
			calls = calls < 3 ? 0 : calls - 2;
			for (unsigned c = 0; c < calls; ++c)
				text += "  call void @f" + std::to_string(j) + "()\n";
		}
		text += "  ret void\n}\n";
	}
	return text + OPENCL;
}

// One line for each function in module order: its name, a plus if marked, then its callees, as in
// "f2+: f4 f4". Equal summaries therefore mean equal marks, duplicates, redirected calls and
// function order. Every call has to be direct.
std::string Summary(llvm::Module &module)
{
	std::string text;
	for (llvm::Function &function : module)
	{
		text += function.getName().str() + (function.hasFnAttribute(llvm::Attribute::AlwaysInline) ? "+" : "") + ":";
		for (llvm::Instruction &instruction : llvm::instructions(function))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				text += " " + call->getCalledFunction()->getName().str();
		text += "\n";
	}
	return text;
}

TEST_F(InlineFunctionsTest, WorklistGivesTheMarksOfTheRestartingScan)
{
	// A fixed seed gives the same 60 modules on each run, so a failure can be repeated.
	std::mt19937 random(99);
	for (unsigned round = 0; round < 60; ++round)
	{
		// Between 4 and 12 functions, of which 1 to 3 are kernels; round 10 has 5 functions and 2
		// kernels.
		std::string text = RandomCallModule(random, 4 + round % 9, 1 + round % 3);
		Parse(text.c_str());
		// Results are cached by module address, and a new module may be placed where the last one
		// was.
		analyses.modules.clear();
		RunWithTargetAnalyses(InlineFunctionsPass());
		std::string worklist = Summary(*module);

		// The text is parsed a second time because both selections change their module in place.
		// The context comes first so that it outlives the module.
		llvm::LLVMContext otherContext;
		llvm::SMDiagnostic error;
		std::unique_ptr<llvm::Module> other = llvm::parseAssemblyString(text, error, otherContext);
		ASSERT_TRUE(other);
		std::unique_ptr<APIInfo> api = BuildAPIInfo(*other);
		RestartingSelector(*other, *api).Run();
		ASSERT_EQ(worklist, Summary(*other)) << text;
	}
}

/* --- Constant-argument inlining ----------------------------------------- */

TEST_F(InlineFunctionsTest, CallsWhoseConstantsFoldAnOperatorAreInlined)
{
	// Only two calls qualify: sum with both arguments constant, and twice, whose other operand is
	// already the constant 2. compare holds an icmp rather than an arithmetic operator, and eight
	// has eight parameters; both stay although all their arguments are constant.
	Parse("define i32 @sum(i32 %a, i32 %b) {\n  %s = add i32 %a, %b\n  ret i32 %s\n}\n"
	      "define i32 @twice(i32 %a) {\n  %s = mul i32 %a, 2\n  ret i32 %s\n}\n"
	      "define i1 @compare(i32 %a, i32 %b) {\n  %c = icmp eq i32 %a, %b\n  ret i1 %c\n}\n"
	      "define i32 @eight(i32 %a, i32 %b, i32 %c, i32 %d, i32 %e, i32 %f, i32 %g, i32 %h) {\n"
	      "  %s = add i32 %a, %b\n  ret i32 %s\n}\n"
	      "define i32 @user(i32 %x) {\n"
	      "  %1 = call i32 @sum(i32 1, i32 2)\n"
	      "  %2 = call i32 @sum(i32 1, i32 %x)\n"
	      "  %3 = call i32 @twice(i32 5)\n"
	      "  %4 = call i1 @compare(i32 1, i32 2)\n"
	      "  %5 = call i32 @eight(i32 1, i32 2, i32 3, i32 4, i32 5, i32 6, i32 7, i32 8)\n"
	      "  ret i32 %1\n}\n");
	EXPECT_FALSE(RunWithTargetAnalyses(InlineAnalysisPass()).areAllPreserved());
	// Two calls of sum before the pass, one after.
	EXPECT_EQ(Calls("user", "sum"), 1u); /* the call with %x stays */
	EXPECT_EQ(Calls("user", "twice"), 0u);
	EXPECT_EQ(Calls("user", "compare"), 1u);
	EXPECT_EQ(Calls("user", "eight"), 1u);
	/* The remaining calls select nothing. */
	EXPECT_TRUE(RunWithTargetAnalyses(InlineAnalysisPass()).areAllPreserved());
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

} // namespace
