/*
 * Function identities and the ndrange_t built-ins of the indirect-call
 * lowering.
 */
#include "passes/compile_failure.h"
#include "passes/indirect_calls.h"
#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

using IndirectCallsTest = PassTest;

// Type definition put in front of the modules that call the ndrange built-ins: eight arrays of
// three i32 followed by two i32 scalars. The expected default store further down spells out the
// same ten fields, so both have to change together.
const char *const kNDRange =
	"%struct.ndrange_t = type { [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], "
	"[3 x i32], i32, i32 }\n";

// The module does call an ndrange built-in, yet no function has its address taken. The pass must
// then leave even that call alone and report everything preserved.
TEST_F(IndirectCallsTest, WithoutAddressTakenFunctionsNothingChanges)
{
	Parse((std::string(kNDRange) +
	       "declare void @_Z10ndrange_1Dm(%struct.ndrange_t* sret(%struct.ndrange_t), i64)\n"
	       "define spir_kernel void @k(i64 %n) {\n"
	       "  %r = alloca %struct.ndrange_t\n"
	       "  call void @_Z10ndrange_1Dm(%struct.ndrange_t* sret(%struct.ndrange_t) %r, i64 %n)\n"
	       "  ret void\n}\n")
	          .c_str());
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(LowerIndirectCallsPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

/* Two casts of one function share its identity; the first function
 * registered is 1, and internal kernels become ordinary functions. */
TEST_F(IndirectCallsTest, AddressTakenFunctionsGetIdentities)
{
	// The table lists a, b, a, and the kernel takes b's address once more. Identities follow first
	// appearance, so a is 1 and b is 2 at every place, in a global initialiser as well as in an
	// instruction.
	Parse("@table = global [3 x i8*] [i8* bitcast (void ()* @a to i8*), i8* bitcast (void (i32)* @b to i8*), "
	      "i8* bitcast (void ()* @a to i8*)]\n"
	      "define void @a() {\n  ret void\n}\n"
	      "define void @b(i32 %x) {\n  ret void\n}\n"
	      "define internal spir_kernel void @inner() {\n  ret void\n}\n"
	      "define spir_kernel void @k(i8** %out) {\n"
	      "  %p = bitcast void (i32)* @b to i8*\n"
	      "  store i8* %p, i8** %out\n"
	      "  ret void\n}\n");
	EXPECT_FALSE(RunWithTargetAnalyses(LowerIndirectCallsPass()).areAllPreserved());
	const std::string text = PrintIR(*module);
	EXPECT_NE(text.find("@table = global [3 x i8*] [i8* inttoptr (i64 1 to i8*), i8* inttoptr (i64 2 to i8*), "
	                    "i8* inttoptr (i64 1 to i8*)]"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("store i8* inttoptr (i64 2 to i8*), i8** %out"), std::string::npos) << text;
	// Only the internal kernel loses its calling convention; k, which is visible outside the
	// module, stays a kernel.
	EXPECT_EQ(module->getFunction("inner")->getCallingConv(), llvm::CallingConv::C);
	EXPECT_EQ(module->getFunction("k")->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

/* The record gets its defaults, then the sizes the call passes; the
 * call is gone. */
TEST_F(IndirectCallsTest, NDRangeCallsFillTheRecord)
{
	// The store of f's address is what makes the pass act at all, as the test above shows. One
	// call passes its sizes through pointers in two dimensions, the other as plain values in one.
	Parse((std::string(kNDRange) +
	       "declare void @_Z10ndrange_2DPKmS0_S0_(%struct.ndrange_t* sret(%struct.ndrange_t), i64*, i64*, i64*)\n"
	       "declare void @_Z10ndrange_1Dmm(%struct.ndrange_t* sret(%struct.ndrange_t), i64, i64)\n"
	       "define void @f() {\n  ret void\n}\n"
	       "define spir_kernel void @k(%struct.ndrange_t* %r, %struct.ndrange_t* %s, i64* %o, i64* %g, i64* %l, "
	       "i8** %keep) {\n"
	       "  store i8* bitcast (void ()* @f to i8*), i8** %keep\n"
	       "  call void @_Z10ndrange_2DPKmS0_S0_(%struct.ndrange_t* sret(%struct.ndrange_t) %r, i64* %o, i64* %g, "
	       "i64* %l)\n"
	       "  call void @_Z10ndrange_1Dmm(%struct.ndrange_t* sret(%struct.ndrange_t) %s, i64 64, i64 8)\n"
	       "  ret void\n}\n")
	          .c_str());
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	const std::string text = PrintIR(*module);
	EXPECT_EQ(text.find("call void @_Z10ndrange"), std::string::npos) << text;
	/* Defaults: sizes and counts one, offsets and scalars zero. */
	EXPECT_NE(text.find("store %struct.ndrange_t { [3 x i32] [i32 1, i32 1, i32 1], [3 x i32] [i32 1, i32 1, "
	                    "i32 1], [3 x i32] zeroinitializer, [3 x i32] [i32 1, i32 1, i32 1], [3 x i32] [i32 1, "
	                    "i32 1, i32 1], [3 x i32] zeroinitializer, [3 x i32] [i32 1, i32 1, i32 1], [3 x i32] "
	                    "[i32 1, i32 1, i32 1], i32 0, i32 0 }, %struct.ndrange_t* %r"),
	          std::string::npos)
		<< text;
	/* Two elements of each array, cut to 32 bits: offset, local twice,
	 * global. */
	size_t loads = 0;
	// Moves on by one character after each hit, so every load of an i64 in the printed module is
	// counted once.
	for (size_t at = text.find("load i64, i64* "); at != std::string::npos; at = text.find("load i64, i64* ", at + 1))
		++loads;
	// Two dimensions times four array fields: 2 for the offset, 4 for the local size that is
	// stored twice, 2 for the global size. The scalar call adds none, as its sizes are constants.
	EXPECT_EQ(loads, 8u) << text;
	/* The scalar form: local size 8 into two fields, global 64. */
	EXPECT_NE(text.find("store i32 8, i32* "), std::string::npos) << text;
	// The i64 arguments arrive as i32 constants, 64 and 8, with no truncation left in the text.
	EXPECT_NE(text.find("store i32 64, i32* "), std::string::npos) << text;
}

/* The functions every call below reaches: two of one signature, one of
 * another, and tables of their addresses as blocks hold them. */
const char *const kCallees =
	"@constant_table = addrspace(2) constant [2 x i8*] [i8* bitcast (i32 (i32)* @inc to i8*), "
	"i8* bitcast (i32 (i32)* @dec to i8*)]\n"
	"@writable_table = global [2 x i8*] [i8* bitcast (i32 (i32)* @inc to i8*), i8* bitcast (i32 (i32)* @dec to i8*)]\n"
	"define i32 @inc(i32 %x) {\n  %r = add i32 %x, 1\n  ret i32 %r\n}\n"
	"define i32 @dec(i32 %x) {\n  %r = sub i32 %x, 1\n  ret i32 %r\n}\n"
	"define i32 @twice(float* %p, i32 %x) {\n  store float 2.0, float* %p\n"
	"  %r = shl i32 %x, 1\n  ret i32 %r\n}\n"
	"declare i32 @__get_kernel_work_group_size_impl(i8*, i8*)\n"
	"!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

int32_t HostWorkGroupSize(void *, void *)
{
	// The same 32 that the lowering puts in place of the query's result, so the runs before and
	// after it agree.
	return 32;
}

// Checks lowered calls both by shape and by behaviour. Lower rewrites the module in place, after
// which Callees and Dispatches describe who calls what.
class IndirectCallLoweringTest : public PassTest
{
  protected:
	/* Lowers the module, checks it verifies and that no call through a
	 * value is left. */
	void Lower()
	{
		RunWithTargetAnalyses(LowerIndirectCallsPass());
		for (llvm::Function &function : *module)
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
				if (call != nullptr)
				{
					// getCalledFunction is null for a call through a value, and also when the
					// call's type differs from the function's. A cast left around the callee is
					// therefore caught too.
					EXPECT_NE(call->getCalledFunction(), nullptr) << PrintIR(call);
				}
			}
	}
	/* The names of the functions the function calls, in order. */
	std::string Callees(const char *function)
	{
		// Gives the names separated by single spaces, such as "a b" for two calls. Every call must
		// have a direct callee here, because the result of getCalledFunction is used unchecked;
		// call it after Lower.
		std::string names;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				names += (names.empty() ? "" : " ") + call->getCalledFunction()->getName().str();
		return names;
	}
	// Collects dispatch functions in module order. It matches by prefix because a second dispatch
	// carries a suffix on its name.
	std::vector<llvm::Function *> Dispatches()
	{
		std::vector<llvm::Function *> found;
		for (llvm::Function &function : *module)
			if (function.getName().startswith("ZUL::IndirectCallDispatch"))
				found.push_back(&function);
		return found;
	}
};

// Each row is a body for the same function f, lowered and then run against its unlowered form.
// Where the target can be told from constants or from a local table slot written once, the call
// must become direct; where memory may have changed or the value comes from outside, it must go
// through a dispatch.
TEST_F(IndirectCallLoweringTest, EachCallGoesWhereItsValueLeads)
{
	struct Case
	{
		const char *name;
		const char *body; /* of @f(i32 %x, i8* %fn, i32 %k, float* %p) */
		// What Callees must return for f after lowering; the dispatch name is exact, as each row
		// needs at most one.
		const char *callees;
	} cases[] = {
		{"a constant identity",
	     "  %r = call i32 bitcast (i8* bitcast (i32 (i32)* @dec to i8*) to i32 (i32)*)(i32 %x)\n", "dec"},
		{"arguments cast back and adjusted",
	     "  %q = bitcast float* %p to i8*\n"
	     "  %r = call i32 bitcast (i8* bitcast (i32 (float*, i32)* @twice to i8*) to i32 (i8*, i64)*)(i8* %q, i64 7)\n",
	     "twice"},
		{"a constant table",
	     "  %e = getelementptr [2 x i8*], [2 x i8*] addrspace(2)* @constant_table, i32 0, i32 1\n"
	     "  %l = load i8*, i8* addrspace(2)* %e\n  %c = bitcast i8* %l to i32 (i32)*\n"
	     "  %r = call i32 %c(i32 %x)\n",
	     "dec"},
		{"a writable table",
	     "  %e = getelementptr [2 x i8*], [2 x i8*]* @writable_table, i32 0, i32 1\n"
	     "  store i8* %fn, i8** %e\n  %l = load i8*, i8** %e\n  %c = bitcast i8* %l to i32 (i32)*\n"
	     "  %r = call i32 %c(i32 %x)\n",
	     "ZUL::IndirectCallDispatch"},
		{"a local table written once",
	     "  %t = alloca [2 x i8*]\n  %e0 = getelementptr [2 x i8*], [2 x i8*]* %t, i32 0, i32 0\n"
	     "  store i8* bitcast (i32 (i32)* @inc to i8*), i8** %e0\n"
	     "  %e1 = getelementptr [2 x i8*], [2 x i8*]* %t, i32 0, i32 1\n"
	     "  store i8* bitcast (i32 (i32)* @dec to i8*), i8** %e1\n"
	     "  %l = load i8*, i8** %e1\n  %c = bitcast i8* %l to i32 (i32)*\n  %r = call i32 %c(i32 %x)\n",
	     "dec"},
		{"a local table written twice",
	     "  %t = alloca [2 x i8*]\n  %e1 = getelementptr [2 x i8*], [2 x i8*]* %t, i32 0, i32 1\n"
	     "  store i8* bitcast (i32 (i32)* @dec to i8*), i8** %e1\n  %again = icmp eq i32 %k, 0\n"
	     "  %which = select i1 %again, i8* bitcast (i32 (i32)* @inc to i8*), i8* bitcast (i32 (i32)* @dec to i8*)\n"
	     "  store i8* %which, i8** %e1\n"
	     "  %l = load i8*, i8** %e1\n  %c = bitcast i8* %l to i32 (i32)*\n  %r = call i32 %c(i32 %x)\n",
	     "ZUL::IndirectCallDispatch"},
		{"a value known at run time", "  %c = bitcast i8* %fn to i32 (i32)*\n  %r = call i32 %c(i32 %x)\n",
	     "ZUL::IndirectCallDispatch"},
		{"the work-group size query",
	     "  %r = call i32 @__get_kernel_work_group_size_impl(i8* bitcast (i32 (i32)* @inc to i8*), i8* null)\n",
	     "__get_kernel_work_group_size_impl"},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		// The body goes between a fixed header and a fixed return, so every row has to define %r
		// as an i32.
		Parse((std::string(kCallees) + "define i32 @f(i32 %x, i8* %fn, i32 %k, float* %p) {\n" + test.body +
		       "  ret i32 %r\n}\n")
		          .c_str());
		HostBindings bindings;
		bindings.Bind("__get_kernel_work_group_size_impl", HostWorkGroupSize);
		// Has to come before Lower, which changes the module in place; this first build is the
		// reference for the results.
		std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module, bindings);
		Lower();
		EXPECT_TRUE(GetCompileFailures(*module).empty());
		// In the constant table and in the local one written once, element 1 holds dec, so dec is
		// called directly. The writable table has an element 1 overwritten with %fn, and the
		// twice-written slot holds a select, so both need a dispatch.
		EXPECT_EQ(Callees("f"), test.callees);
		/* The query's result is the constant, wherever it was used. */
		if (test.callees == std::string("__get_kernel_work_group_size_impl"))
		{
			// The call itself stays in f, as the row's callee list says, but the return no longer
			// depends on it.
			EXPECT_EQ(PrintIR(module->getFunction("f")->back().getTerminator()), "  ret i32 32");
		}
		std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module, bindings);
		ASSERT_TRUE(before && after);
		/* The value a call site passes for a function is its address before
		 * and its identity after; inc is 1 and dec is 2 in both tables. */
		using Function = int32_t (*)(int32_t, void *, int32_t, float *);
		// Both builds export f under one name and one signature, so the same arguments can be
		// given to each.
		auto runBefore = LookupOnHost<Function>(*before, "f");
		auto runAfter = LookupOnHost<Function>(*after, "f");
		// Code before lowering jumps to %fn, so it needs the real address of dec in that very
		// build, not in the later one.
		void *decBefore = reinterpret_cast<void *>(LookupOnHost<int32_t (*)(int32_t)>(*before, "dec"));
		for (int32_t x : {-3, 0, 41})
		{
			// The row that calls twice stores a float through %p, so the pointer has to be valid
			// in both runs.
			float slot = 0;
			// k is 1, so the select in the twice-written row yields dec, the value also passed as
			// %fn. For x = 41, dec returns 40 and twice, which is given the constant 7, returns
			// 14.
			const int32_t expected = runBefore(x, decBefore, 1, &slot);
			// The lowered code takes the identity 2 in the pointer argument and finds dec by
			// comparing numbers; it never jumps to that value.
			EXPECT_EQ(runAfter(x, reinterpret_cast<void *>(uintptr_t(2)), 1, &slot), expected) << x;
		}
	}
}

TEST_F(IndirectCallLoweringTest, OneDispatchPerSignatureWithItsFunctionsAsCases)
{
	// Three calls of type i32 (i32), two in f and one in g, share one dispatch, and the void (i64)
	// call gets the second. The function use only takes the address of twice, so that it is a
	// candidate with a signature no call has.
	Parse((std::string(kCallees) +
	       "define i32 @f(i8* %fn, i32 %x) {\n  %c = bitcast i8* %fn to i32 (i32)*\n  %r = call i32 %c(i32 %x)\n"
	       "  %s = call i32 %c(i32 %r)\n  ret i32 %s\n}\n"
	       "define i32 @g(i8* %fn, i32 %x, i64 %y) {\n  %c = bitcast i8* %fn to i32 (i32)*\n"
	       "  %r = call i32 %c(i32 %x)\n  %d = bitcast i8* %fn to void (i64)*\n  call void %d(i64 %y)\n"
	       "  ret i32 %r\n}\n"
	       "define void @use() {\n  %t = bitcast i32 (float*, i32)* @twice to i8*\n  ret void\n}\n")
	          .c_str());
	Lower();
	std::vector<llvm::Function *> dispatches = Dispatches();
	ASSERT_EQ(dispatches.size(), 2u);
	auto *wide = llvm::cast<llvm::SwitchInst>(dispatches[0]->getEntryBlock().getTerminator());
	// The cases are inc and dec. twice also has an identity but takes a float* first, so it must
	// not appear.
	EXPECT_EQ(wide->getNumCases(), 2u);
	EXPECT_TRUE(dispatches[0]->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_TRUE(dispatches[0]->hasPrivateLinkage());
	/* No function takes an i64 and returns nothing: no case at all. */
	auto *none = llvm::cast<llvm::SwitchInst>(dispatches[1]->getEntryBlock().getTerminator());
	EXPECT_EQ(none->getNumCases(), 0u);
	// With no case, every value lands in the default block, which holds nothing but unreachable.
	EXPECT_TRUE(llvm::isa<llvm::UnreachableInst>(none->getDefaultDest()->front()));
	// Both calls in f name the same dispatch, so it is made once per signature and not once per
	// call.
	EXPECT_EQ(Callees("f"), dispatches[0]->getName().str() + " " + dispatches[0]->getName().str());
}

TEST_F(IndirectCallLoweringTest, ADispatchThatCallsBackIsClonedOnce)
{
	/* inc calls through a value of its own signature: inc -> dispatch ->
	 * inc. */
	Parse("define internal i32 @inc(i8* %fn, i32 %x) {\n  %c = bitcast i8* %fn to i32 (i8*, i32)*\n"
	      "  %r = call i32 %c(i8* %fn, i32 %x)\n  ret i32 %r\n}\n"
	      "define void @use() {\n  %t = bitcast i32 (i8*, i32)* @inc to i8*\n  ret void\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n");
	Lower();
	std::vector<llvm::Function *> dispatches = Dispatches();
	// The dispatch and its clone, and no third one: cloning stops after one level.
	ASSERT_EQ(dispatches.size(), 2u);
	EXPECT_EQ(dispatches[1]->getName(), dispatches[0]->getName().str() + "_clone");
	// inc now enters the clone instead of the original, which breaks the cycle in the call graph.
	EXPECT_EQ(Callees("inc"), dispatches[1]->getName().str());
	/* The clone's way back into inc ends in unreachable. */
	bool cut = false;
	for (llvm::BasicBlock &block : *dispatches[1])
		cut |= block.getName() == "inc" && llvm::isa<llvm::UnreachableInst>(block.front());
	EXPECT_TRUE(cut);
}

// Two calls that can be resolved but have no target that fits. kCallees takes the addresses of inc
// and dec alone, so identities 1 and 2 exist and 9 does not; the second row passes two arguments
// to a function of one.
TEST_F(IndirectCallLoweringTest, CallsWithoutASoundTargetFailTheCompile)
{
	struct Case
	{
		const char *name;
		const char *body; /* of @f(i32 %x) */
		const char *failure;
	} cases[] = {
		{"an identity outside the table", "  %r = call i32 inttoptr (i64 9 to i32 (i32)*)(i32 %x)\n",
	     "the call %r in f names function identity 9, which no function has"},
		{"an argument count that differs",
	     "  %r = call i32 bitcast (i8* bitcast (i32 (i32)* @inc to i8*) to i32 (i32, i32)*)(i32 %x, i32 %x)\n",
	     "the call %r in f passes 2 arguments to inc, which takes 1"},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		// Each row expects a list of exactly one message, so nothing recorded for an earlier row
		// may remain.
		ClearCompileFailures();
		Parse((std::string(kCallees) + "define i32 @f(i32 %x) {\n" + test.body + "  ret i32 %r\n}\n").c_str());
		// Runs the pass without Lower, whose demand for a direct callee has no place where a call
		// cannot be given one.
		RunWithTargetAnalyses(LowerIndirectCallsPass());
		// Moves on to the module's own list, which the next line reads; the order of the two
		// matters.
		FlushCompileFailures(*module);
		EXPECT_EQ(GetCompileFailures(*module), std::vector<std::string>({test.failure}));
	}
}

/* Kernel identities as the enqueue lowering leaves them: detached
 * "::ZUL:GetKernelID" functions called with the kernels. */
TEST_F(IndirectCallLoweringTest, KernelIdentitiesAreTheKernelsPositionsInTheEnqueuedList)
{
	Parse("define spir_kernel void @k0() {\n  ret void\n}\ndefine spir_kernel void @k1() {\n  ret void\n}\n"
	      "define spir_kernel void @k2() {\n  ret void\n}\n"
	      "define i32 @parent(i32 %which) {\n  ret i32 0\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n");
	llvm::LLVMContext &context = module->getContext();
	// All three kernels have the type void (), so one pointer type serves every call.
	llvm::Type *kernelPointer = llvm::PointerType::get(module->getFunction("k0")->getFunctionType(), 0);
	auto *type = llvm::FunctionType::get(llvm::Type::getInt32Ty(context), {kernelPointer}, false);
	// The state is filled by hand, so WriteKernelIdentityBodies is tested without the rest of the
	// lowering.
	IndirectCallLoweringState state(*module, nullptr);
	// Created without a module, so both functions can carry the same name; in a module LLVM would
	// rename the second.
	llvm::Function *used = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "::ZUL:GetKernelID");
	llvm::Function *unused = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "::ZUL:GetKernelID");
	state.kernelIdentityFunctions.push_back(used);
	state.kernelIdentityFunctions.push_back(unused);
	/* parent returns the identity of k2, k0 or k2 again, by its argument. */
	llvm::Function *parent = module->getFunction("parent");
	llvm::Instruction *ret = parent->getEntryBlock().getTerminator();
	llvm::Value *ids[3];
	const char *kernels[] = {"k2", "k0", "k2"};
	// Three calls in front of the return, naming k2, k0 and k2. The result of the first is not
	// used, but k2 is named twice and must still be listed once.
	for (int i = 0; i < 3; ++i)
		ids[i] = llvm::CallInst::Create(used, {module->getFunction(kernels[i])}, "KernelID", ret);
	auto *first = new llvm::ICmpInst(ret, llvm::CmpInst::ICMP_EQ, parent->getArg(0),
	                                 llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 1));
	// Argument 1 selects the identity of k0, and any other value that of k2.
	ret->setOperand(0, llvm::SelectInst::Create(first, ids[1], ids[2], "", ret));
	WriteKernelIdentityBodies(state, *module);
	ExpectValid();

	llvm::NamedMDNode *enqueued = module->getNamedMetadata("opencl.enqueued_kernels");
	ASSERT_NE(enqueued, nullptr);
	// k0 and k2 once each. k1 is never asked for, so it is not listed.
	ASSERT_EQ(enqueued->getNumOperands(), 2u);
	// The order is read back rather than assumed: the test demands that identity and position
	// agree, not which kernel comes first.
	std::vector<std::string> order;
	for (llvm::MDNode *node : enqueued->operands())
		order.push_back(llvm::mdconst::extract<llvm::Function>(node->getOperand(0))->getName().str());
	/* Never called: only unreachable. */
	ASSERT_EQ(unused->size(), 1u);
	EXPECT_TRUE(llvm::isa<llvm::UnreachableInst>(unused->getEntryBlock().front()));

	std::unique_ptr<llvm::orc::LLJIT> jit = CompileOnHost(*module);
	ASSERT_TRUE(jit);
	auto run = LookupOnHost<int32_t (*)(int32_t)>(*jit, "parent");
	// A name that is not in the list gives the list's size, 2. The two checks at the end rule that
	// out, so an absent kernel cannot pass as a position.
	const auto position = [&](const char *name)
	{ return static_cast<int32_t>(std::find(order.begin(), order.end(), name) - order.begin()); };
	EXPECT_EQ(run(1), position("k0"));
	EXPECT_EQ(run(0), position("k2"));
	EXPECT_LT(position("k0"), 2);
	EXPECT_LT(position("k2"), 2);
}

} // namespace
