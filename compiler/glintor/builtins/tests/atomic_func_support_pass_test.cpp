/*
 * AtomicFuncSupportPass over small modules (the instruction, ordering,
 * scope and alignment each OpenCL 2.0 atomic call becomes, every rewritten
 * module verified) and over kernels compiled by the library's OpenCL C
 * front end, whose memory-scope values must reach the right scopes.
 */
#include <cstring>

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "builtins/atomic_func_support_pass.h"
#include "builtins/tests/writer_test_support.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "passes/api_info.h"

namespace
{

/* "<kind> <operation> <ordering[/failure]> <scope> <align>" of each atomic
 * instruction of the function, in order. */
std::vector<std::string> AtomicsOf(llvm::Function &function)
{
	// Scope IDs index this list of names. LLVM keeps the system scope under an empty name, so the
	// lambda spells it "system"; without that the expected strings would hold a gap where the
	// scope belongs.
	llvm::SmallVector<llvm::StringRef, 8> names;
	function.getContext().getSyncScopeNames(names);
	auto scope = [&](llvm::SyncScope::ID id)
	{ return id == llvm::SyncScope::System ? std::string("system") : names[id].str(); };
	std::vector<std::string> atomics;
	for (llvm::Instruction &instruction : llvm::instructions(function))
	{
		// An instruction is tested against four classes in turn and anything else falls through,
		// so the returned list keeps program order and a test can compare it whole.
		if (auto *rmw = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction))
		{
			atomics.push_back("rmw " + llvm::AtomicRMWInst::getOperationName(rmw->getOperation()).str() + " " +
			                  llvm::toIRString(rmw->getOrdering()) + " " + scope(rmw->getSyncScopeID()) + " " +
			                  std::to_string(rmw->getAlign().value()));
		}
		else if (auto *x = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(&instruction))
		{
			// A compare-exchange carries two orderings, printed as success then failure with a
			// slash between them, for example "cmpxchg weak monotonic/monotonic singlethread 4".
			atomics.push_back(std::string(x->isWeak() ? "cmpxchg weak " : "cmpxchg ") +
			                  llvm::toIRString(x->getSuccessOrdering()) + "/" +
			                  llvm::toIRString(x->getFailureOrdering()) + " " + scope(x->getSyncScopeID()) + " " +
			                  std::to_string(x->getAlign().value()));
		}
		else if (auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
		{
			// Plain loads are left out, unlike plain stores below. A kernel may read ordinary
			// memory without that being a result of the rewrite.
			if (load->isAtomic())
			{
				atomics.push_back("load " + std::string(llvm::toIRString(load->getOrdering())) + " " +
				                  scope(load->getSyncScopeID()) + " " + std::to_string(load->getAlign().value()));
			}
		}
		else if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
		{
			// Non-atomic stores are listed too, as "store not_atomic 4" with no scope, because
			// they are part of what is tested: atomic_init turns into one, and a compare-exchange
			// writes the old value back with one.
			atomics.push_back("store " + std::string(llvm::toIRString(store->getOrdering())) +
			                  (store->isAtomic() ? " " + scope(store->getSyncScopeID()) : "") + " " +
			                  std::to_string(store->getAlign().value()));
		}
	}
	return atomics;
}

class AtomicFuncSupportPassTest : public IRTest
{
  protected:
	// Calls the pass directly, outside any pass manager, with an analysis manager in which nothing
	// is registered. The module must already be filled in, by Parse or by the front end, since it
	// is dereferenced here.
	llvm::PreservedAnalyses Run()
	{
		llvm::ModuleAnalysisManager analyses;
		return AtomicFuncSupportPass().run(*module, analyses);
	}
};

// One kernel with a call for each declared atomic. In the operands, order 0 is relaxed, 1 acquire,
// 2 release and 3 acq_rel; scope 1 is the sub-group and 2 the work-group. Calls that name no order
// are expected as seq_cst, and calls that name no scope as system. IR integers have no sign, so
// only the mangled letters (jj against ii) tell an unsigned minimum from a signed one.
const char *const kAtomicCalls = R"(
target datalayout = "e-i64:64"
declare void @_Z11atomic_initPU3AS1VU7_Atomicii(i32 addrspace(1)*, i32)
declare i32 @_Z20atomic_load_explicitPU3AS1VU7_Atomici12memory_order12memory_scope(i32 addrspace(1)*, i32, i32)
declare i32 @_Z11atomic_loadPU3AS1VU7_Atomici(i32 addrspace(1)*)
declare void @_Z21atomic_store_explicitPU3AS1VU7_Atomicii12memory_order(i32 addrspace(1)*, i32, i32)
declare i32 @_Z25atomic_fetch_add_explicitPU3AS1VU7_Atomicii12memory_order12memory_scope(i32 addrspace(1)*, i32, i32, i32)
declare i32 @_Z16atomic_fetch_minPU3AS1VU7_Atomicjj(i32 addrspace(1)*, i32)
declare i32 @_Z16atomic_fetch_minPU3AS1VU7_Atomicii(i32 addrspace(1)*, i32)
declare i32 @_Z16atomic_fetch_maxPU3AS1Vjj(i32 addrspace(1)*, i32)
declare i32 @_Z16atomic_fetch_xorPU3AS1VU7_Atomicii(i32 addrspace(1)*, i32)
declare i64 @_Z24atomic_exchange_explicitPU3AS1VU7_Atomicll12memory_order12memory_scope(i64 addrspace(1)*, i64, i32, i32)
declare i1 @_Z24atomic_flag_test_and_setPU3AS1VU7_Atomici(i32 addrspace(1)*)
declare void @_Z26atomic_flag_clear_explicitPU3AS1VU7_Atomici12memory_order(i32 addrspace(1)*, i32)

define void @k(i32 addrspace(1)* %p, i64 addrspace(1)* %q, i32 %v) {
  call void @_Z11atomic_initPU3AS1VU7_Atomicii(i32 addrspace(1)* %p, i32 %v)
  %a = call i32 @_Z20atomic_load_explicitPU3AS1VU7_Atomici12memory_order12memory_scope(i32 addrspace(1)* %p, i32 2, i32 2)
  %b = call i32 @_Z11atomic_loadPU3AS1VU7_Atomici(i32 addrspace(1)* %p)
  call void @_Z21atomic_store_explicitPU3AS1VU7_Atomicii12memory_order(i32 addrspace(1)* %p, i32 %a, i32 1)
  %c = call i32 @_Z25atomic_fetch_add_explicitPU3AS1VU7_Atomicii12memory_order12memory_scope(i32 addrspace(1)* %p, i32 1, i32 0, i32 2)
  %d = call i32 @_Z16atomic_fetch_minPU3AS1VU7_Atomicjj(i32 addrspace(1)* %p, i32 %b)
  %e = call i32 @_Z16atomic_fetch_minPU3AS1VU7_Atomicii(i32 addrspace(1)* %p, i32 %c)
  %f = call i32 @_Z16atomic_fetch_maxPU3AS1Vjj(i32 addrspace(1)* %p, i32 %d)
  %g = call i32 @_Z16atomic_fetch_xorPU3AS1VU7_Atomicii(i32 addrspace(1)* %p, i32 %e)
  %h = call i64 @_Z24atomic_exchange_explicitPU3AS1VU7_Atomicll12memory_order12memory_scope(i64 addrspace(1)* %q, i64 7, i32 3, i32 1)
  %i = call i1 @_Z24atomic_flag_test_and_setPU3AS1VU7_Atomici(i32 addrspace(1)* %p)
  call void @_Z26atomic_flag_clear_explicitPU3AS1VU7_Atomici12memory_order(i32 addrspace(1)* %p, i32 3)
  ret void
}
)";

TEST_F(AtomicFuncSupportPassTest, CallsBecomeAtomicInstructions)
{
	Parse(kAtomicCalls);
	// The pass has changed the module, so it may not claim that everything is preserved, but it
	// must still name APIInfoAnalysis as preserved so that this result outlives the rewrite.
	const llvm::PreservedAnalyses preserved = Run();
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	// The list follows the calls of the kernel one to one. LLVM rejects a release load and an
	// acquire store, hence the clamps: the load asked for order 2 and becomes acquire, the store
	// asked for order 1 and becomes release. The exchange works on an i64 and so has alignment 8
	// where the others have 4. Test-and-set becomes an exchange, and the flag clear a store.
	EXPECT_EQ(AtomicsOf(*module->getFunction("k")),
	          (std::vector<std::string>{
				  "store not_atomic 4", "load acquire work_group 4", /* release clamped */
				  "load seq_cst system 4", "store release system 4", /* acquire clamped */
				  "rmw add monotonic work_group 4", "rmw umin seq_cst system 4", "rmw min seq_cst system 4",
				  "rmw umax seq_cst system 4", /* no _Atomic: 'j' */
				  "rmw xor seq_cst system 4", "rmw xchg acq_rel sub_group 8", "rmw xchg seq_cst system 4",
				  "store release system 4", /* acq_rel clamped */
			  }));
	// No call may remain in the kernel. The message is built only when the expectation fails, so
	// ValueText is not reached with a null call.
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("k")))
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		EXPECT_EQ(call, nullptr) << ValueText(call);
	}
	EXPECT_NE(module->getFunction("_Z11atomic_loadPU3AS1VU7_Atomici"), nullptr); /* declarations stay */
	ExpectValid();
}

TEST_F(AtomicFuncSupportPassTest, CompareExchangeWritesBackOnFailure)
{
	// The first call gives no orders or scope, so it gets the defaults; it also works on floats,
	// which cmpxchg does not accept. The second is the weak form with desired value 1, success
	// order 0, failure order 2 and scope 0.
	Parse(R"(
target datalayout = "e-i64:64"
declare i1 @_Z30atomic_compare_exchange_strongPU3AS1VU7_AtomicfPff(float addrspace(1)*, float*, float)
declare i1 @_Z37atomic_compare_exchange_weak_explicitPU3AS1VU7_AtomiciPii12memory_order12memory_orderS2_(i32 addrspace(1)*, i32*, i32, i32, i32, i32)
define i1 @k(float addrspace(1)* %o, float* %e, float %d, i32 addrspace(1)* %p, i32* %x) {
  %r = call i1 @_Z30atomic_compare_exchange_strongPU3AS1VU7_AtomicfPff(float addrspace(1)* %o, float* %e, float %d)
  %s = call i1 @_Z37atomic_compare_exchange_weak_explicitPU3AS1VU7_AtomiciPii12memory_order12memory_orderS2_(i32 addrspace(1)* %p, i32* %x, i32 1, i32 0, i32 2, i32 0)
  %t = and i1 %r, %s
  ret i1 %t
}
)");
	Run();
	ExpectValid();
	// A compare-exchange hands the value it found back through the expected pointer, which shows
	// up as a plain store after each cmpxchg. Failure order 2 is release, which LLVM does not
	// allow for a failed exchange, and it comes out as monotonic. Scope 0, the single work-item,
	// becomes singlethread.
	EXPECT_EQ(AtomicsOf(*module->getFunction("k")),
	          (std::vector<std::string>{"cmpxchg seq_cst/seq_cst system 4", "store not_atomic 4",
	                                    "cmpxchg weak monotonic/monotonic singlethread 4", "store not_atomic 4"}));
	// The float object, the expected pointer and the desired value are all recast to i32 before
	// the exchange. LLVM makes repeated value names unique, so the second pointer cast ends in 1.
	// The unchanged "and" of %r and %s shows that the new results took over the names of the calls
	// they replaced.
	const std::string body = PrintIR(module->getFunction("k"));
	for (const char *text :
	     {"%legaliseAtomPtrTy = bitcast float addrspace(1)* %o to i32 addrspace(1)*",
	      "%legaliseAtomPtrTy1 = bitcast float* %e to i32*", "%legaliseDesire = bitcast float %d to i32",
	      "%cmpxchg_oldVal = extractvalue", "%t = and i1 %r, %s"})
	{
		EXPECT_NE(body.find(text), std::string::npos) << text;
	}
}

TEST_F(AtomicFuncSupportPassTest, ModuleWithoutAtomicsIsLeftAlone)
{
	// atomic_add is the older OpenCL 1.x built-in, not one of the 2.0 calls. Its name also begins
	// with "atomic_", so a match on that prefix alone would wrongly pick it up.
	Parse("declare i32 @_Z10atomic_addPU3AS1Vii(i32 addrspace(1)*, i32)\n"
	      "define i32 @k(i32 addrspace(1)* %p) {\n"
	      "  %r = call i32 @_Z10atomic_addPU3AS1Vii(i32 addrspace(1)* %p, i32 1)\n"
	      "  ret i32 %r\n"
	      "}\n");
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(Run().areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

/* The scopes of the library's own header, from source to instruction. */
TEST_F(AtomicFuncSupportPassTest, RoadAtomicScopesFromOpenCLSource)
{
	// Order and scope change together from line to line, so an operand read from the wrong
	// position would show up in the expected list.
	const std::string source =
		"__kernel void k(volatile __global atomic_int *a) {\n"
		"  atomic_fetch_add_explicit(a, 1, memory_order_relaxed, memory_scope_work_item);\n"
		"  atomic_fetch_add_explicit(a, 1, memory_order_acquire, memory_scope_sub_group);\n"
		"  atomic_fetch_add_explicit(a, 1, memory_order_release, memory_scope_work_group);\n"
		"  atomic_fetch_add_explicit(a, 1, memory_order_acq_rel, memory_scope_device);\n"
		"  atomic_fetch_add_explicit(a, 1, memory_order_seq_cst, memory_scope_all_svm_devices);\n"
		"  atomic_fetch_add_explicit(a, 1, memory_order_relaxed, memory_scope_all_devices);\n"
		"  atomic_store_explicit(a, 2, memory_order_relaxed, memory_scope_device);\n"
		"}\n";
	OCLCompileRequest request = {};
	OCLProgram program = {};
	OCLBuildOptions options;
	request.options = "-cl-std=CL2.0";
	// The request only points at the text, so the string has to stay alive until the compilation
	// below is done.
	request.input = source.c_str();
	request.inputSize = static_cast<uint32_t>(source.size());
	request.program = &program;
	ParseBuildOptions(request, options);
	int result = -1;
	module = CompileOpenCLSource(request, options, context, &program, &result);
	// The log is copied before its buffer is freed, because both the assertion on the module and
	// the final comparison print it.
	const std::string log = program.log != nullptr ? program.log : "";
	free(program.log);
	ASSERT_TRUE(module) << log;
	Run();
	ExpectValid();
	std::vector<std::string> atomics;
	// The atomics are gathered from the whole module and not from k alone, so the check does not
	// depend on which function holds them after the front end has run.
	for (llvm::Function &function : *module)
	{
		for (const std::string &atomic : AtomicsOf(function))
		{
			// Keeps the read-modify-writes and the relaxed atomic store. Plain stores and other
			// atomics that the compiled module may contain are dropped, since they are not what
			// the source above asks for.
			if (atomic.compare(0, 3, "rmw") == 0 || atomic.find("store monotonic") == 0)
			{
				atomics.push_back(atomic);
			}
		}
	}
	// Relaxed is called monotonic in LLVM. The work-item scope becomes singlethread and the device
	// scope becomes system, while all_svm_devices and all_devices stay two separate named scopes.
	EXPECT_EQ(atomics, (std::vector<std::string>{
						   "rmw add monotonic singlethread 4",
						   "rmw add acquire sub_group 4",
						   "rmw add release work_group 4",
						   "rmw add acq_rel system 4",
						   "rmw add seq_cst all_svm_devices 4",
						   "rmw add monotonic all_devices 4",
						   "store monotonic system 4",
					   }))
		<< log;
}

} // namespace
