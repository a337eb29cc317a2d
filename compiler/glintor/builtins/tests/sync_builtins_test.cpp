/*
 * Barriers, fences and the atomic orders and scopes: the written bodies'
 * calls and constants, and the atomic instructions built from constant
 * order and scope operands, each module verified.
 */
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "builtins/memory_scopes.h"
#include "builtins/tests/host_jit_support.h"

namespace
{

// Checks how OpenCL synchronisation built-ins and atomic operands turn into LLVM IR. The first
// fixture parses a module that uses the built-ins, has their bodies written, and reads the calls
// or the body text back as strings to compare with a table. The second fixture starts from one
// hand-written call and inserts atomic instructions in front of it, with orderings and scopes that
// come from the mapping functions. The barrier table test and both atomic tests finish by
// verifying the module; for the atomics, that is what catches an ordering LLVM forbids.
class SyncBuiltinsTest : public HostTest
{
  protected:
	/* The written body's calls as "callee(operand, ...)", in order. */
	std::vector<std::string> Calls(const char *name)
	{
		std::vector<std::string> calls;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(name)))
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				// getCalledFunction() is null for an indirect call, so this helper needs bodies
				// whose calls are direct.
				std::string text = call->getCalledFunction()->getName().str() + "(";
				for (unsigned i = 0; i < call->arg_size(); ++i)
				{
					// The separator precedes each operand but the first, so two operands read "a,
					// b".
					text += (i ? ", " : "") + ValueText(call->getArgOperand(i));
				}
				calls.push_back(text + ")");
			}
		}
		return calls;
	}
};

TEST_F(SyncBuiltinsTest, BarriersCallTheBarrierOrTheFence)
{
	ParseAndWriteBuiltins(
		CallingModule({"void @_Z18work_group_barrierj(i32)", "void @_Z18work_group_barrierj12memory_scope(i32, i32)",
	                   "void @_Z17sub_group_barrierj(i32)", "void @_Z17sub_group_barrierj12memory_scope(i32, i32)",
	                   "void @_Z17wait_group_eventsiP9ocl_event(i32, i8*)"},
	                  kOpenCL));
	struct Row
	{
		const char *function;
		const char *argumentName;
		std::string call;
	};
	// The forms with a scope expect the same call as those without: the scope argument is not
	// passed on. Sub-group barriers become a fence, and waiting for events passes the constant 1
	// instead of either of its arguments.
	const Row rows[] = {
		{"_Z18work_group_barrierj", "barrierFenceTy", "_Z7barrierj(i32 %barrierFenceTy)"},
		{"_Z18work_group_barrierj12memory_scope", "barrierFenceTy", "_Z7barrierj(i32 %barrierFenceTy)"},
		{"_Z17sub_group_barrierj", "fenceTy", "_Z9mem_fencej(i32 %fenceTy)"},
		{"_Z17sub_group_barrierj12memory_scope", "fenceTy", "_Z9mem_fencej(i32 %fenceTy)"},
		{"_Z17wait_group_eventsiP9ocl_event", "", "_Z7barrieri(i32 1)"},
	};
	for (const Row &row : rows)
	{
		llvm::Function *function = module->getFunction(row.function);
		// A function without a body has no entry block, so the test must stop here before
		// getEntryBlock() is used below.
		ASSERT_FALSE(function->isDeclaration()) << row.function;
		EXPECT_EQ(function->getArg(0)->getName(), row.argumentName) << row.function;
		// Comparing the whole list also fails a body that makes an additional call.
		EXPECT_EQ(Calls(row.function), std::vector<std::string>{row.call}) << row.function;
		// The terminator of the entry block must be the return, so the body may not branch after
		// the call.
		auto *last = llvm::dyn_cast<llvm::ReturnInst>(function->getEntryBlock().getTerminator());
		ASSERT_NE(last, nullptr) << row.function;
		EXPECT_EQ(last->getReturnValue(), nullptr);
	}
	for (const char *callee : {"_Z7barrierj", "_Z9mem_fencej", "_Z7barrieri"})
	{
		llvm::Function *declaration = module->getFunction(callee);
		ASSERT_NE(declaration, nullptr) << callee;
		EXPECT_TRUE(declaration->isDeclaration()) << callee;
		// NoDuplicate keeps the optimiser from copying a call, which could leave work items
		// waiting at different copies of one barrier.
		EXPECT_TRUE(declaration->hasFnAttribute(llvm::Attribute::NoDuplicate)) << callee;
		EXPECT_TRUE(declaration->doesNotThrow()) << callee;
	}
	ExpectValid();
}

TEST_F(SyncBuiltinsTest, ConvergentBarrierMakesItsCalleeConvergent)
{
	// The attribute stands on both the declaration and the call, which is why this module is
	// spelled out here. The adjacent literals join first, and the std::string then makes the +
	// possible.
	ParseAndWriteBuiltins("declare void @_Z18work_group_barrierj(i32) convergent\n"
	                      "define void @k() {\n"
	                      "  call void @_Z18work_group_barrierj(i32 2) convergent\n"
	                      "  ret void\n"
	                      "}\n" +
	                      std::string(kOpenCL));
	EXPECT_TRUE(module->getFunction("_Z7barrierj")->hasFnAttribute(llvm::Attribute::Convergent));
}

TEST_F(SyncBuiltinsTest, GetFenceFollowsTheAddressSpace)
{
	ParseAndWriteBuiltins(
		CallingModule({"i32 @_Z9get_fencePv(i8*)", "i32 @_Z9get_fencePU3AS1v(i8 addrspace(1)*)",
	                   "i32 @_Z9get_fencePU3AS2v(i8 addrspace(2)*)", "i32 @_Z9get_fencePU3AS3v(i8 addrspace(3)*)",
	                   "i32 @_Z9get_fencePU3AS4v(i8 addrspace(4)*)", "i32 @_Z9get_fencePU3AS7v(i8 addrspace(7)*)"},
	                  kOpenCL));
	// Space 1 gives 3, space 3 gives 1, and space 2 or no space gives 0. Space 7 gives 3 just as 1
	// and 4 do.
	const std::pair<const char *, const char *> rows[] = {
		{"_Z9get_fencePv", "ret i32 0"},      {"_Z9get_fencePU3AS1v", "ret i32 3"},
		{"_Z9get_fencePU3AS2v", "ret i32 0"}, {"_Z9get_fencePU3AS3v", "ret i32 1"},
		{"_Z9get_fencePU3AS4v", "ret i32 3"}, {"_Z9get_fencePU3AS7v", "ret i32 3"},
	};
	for (const auto &row : rows)
	{
		// The text is the complete body, so one more instruction or block before the return is a
		// failure.
		EXPECT_EQ(Body(row.first), "entry:\n  " + std::string(row.second) + "\n") << row.first;
	}
}

/* One atomic add and one atomic store per (order, scope) operand pair. */
class AtomicOperandsTest : public IRTest
{
  protected:
	void SetUp() override
	{
		// The layout string gives i64 an ABI alignment of eight bytes, in line with the alignment
		// of 8 expected from the atomics; LLVM's default for i64 is four.
		Parse("target datalayout = \"e-i64:64\"\n"
		      "declare void @atomic_call(i64 addrspace(1)*, i64)\n"
		      "define void @k(i64 addrspace(1)* %p, i64 %v) {\n"
		      "  call void @atomic_call(i64 addrspace(1)* %p, i64 %v)\n"
		      "  ret void\n"
		      "}\n");
		// The call is the first instruction of k. It is never removed, so it can serve as the
		// insertion point for any number of atomics.
		call = llvm::cast<llvm::CallInst>(&*llvm::inst_begin(module->getFunction("k")));
	}

	llvm::ConstantInt *Constant(int64_t value, unsigned bits = 32)
	{
		// The last argument marks the value as signed, so negative orders and scopes such as -7
		// keep their sign at the chosen width.
		return llvm::ConstantInt::get(llvm::IntegerType::get(context, bits), value, true);
	}

	std::string ScopeName(llvm::SyncScope::ID id)
	{
		llvm::SmallVector<llvm::StringRef, 8> names;
		context.getSyncScopeNames(names);
		// The names are indexed by scope id. LLVM registers the system scope under an empty name,
		// so it gets a readable one here.
		return id == llvm::SyncScope::System ? "system" : names[id].str();
	}

	llvm::CallInst *call = nullptr;
};

TEST_F(AtomicOperandsTest, OrdersAndScopesMapToInstructions)
{
	using llvm::AtomicOrdering;
	// The smallest int64_t is free to mean "absent" because no row uses it as a real order or
	// scope.
	const int64_t kNone = INT64_MIN; /* no operand */
	struct Row
	{
		int64_t order;
		int64_t scope;
		AtomicOrdering rmw;
		AtomicOrdering store;
		const char *scopeName;
	};
	// An order can differ between the two instructions: 1 gives an Acquire add but a Release
	// store, as a store cannot acquire. Values outside the known range, such as 99 or -7, fall
	// back to SequentiallyConsistent, and scopes 6 and -3 to "system".
	const Row rows[] = {
		{kNone, kNone, AtomicOrdering::SequentiallyConsistent, AtomicOrdering::SequentiallyConsistent, "system"},
		{0, 0, AtomicOrdering::Monotonic, AtomicOrdering::Monotonic, "singlethread"},
		{1, 1, AtomicOrdering::Acquire, AtomicOrdering::Release, "sub_group"},
		{2, 2, AtomicOrdering::Release, AtomicOrdering::Release, "work_group"},
		{3, 3, AtomicOrdering::AcquireRelease, AtomicOrdering::Release, "system"},
		{4, 4, AtomicOrdering::SequentiallyConsistent, AtomicOrdering::SequentiallyConsistent, "all_svm_devices"},
		{5, 5, AtomicOrdering::SequentiallyConsistent, AtomicOrdering::SequentiallyConsistent, "all_devices"},
		{99, 6, AtomicOrdering::SequentiallyConsistent, AtomicOrdering::SequentiallyConsistent, "system"},
		{-7, -3, AtomicOrdering::SequentiallyConsistent, AtomicOrdering::SequentiallyConsistent, "system"},
	};
	llvm::Value *pointer = call->getArgOperand(0);
	llvm::Value *value = call->getArgOperand(1);
	for (const Row &row : rows)
	{
		// Order is built with 64 bits and scope with 8, so the mapping must read the value
		// whatever the integer's width.
		llvm::ConstantInt *order = row.order == kNone ? nullptr : Constant(row.order, 64);
		llvm::ConstantInt *scope = row.scope == kNone ? nullptr : Constant(row.scope, 8);
		llvm::AtomicRMWInst *rmw = CreateAtomicRMWForCall(call, llvm::AtomicRMWInst::Add, pointer, value, order, scope);
		EXPECT_EQ(rmw->getOrdering(), row.rmw) << row.order;
		EXPECT_EQ(ScopeName(rmw->getSyncScopeID()), row.scopeName) << row.scope;
		EXPECT_EQ(rmw->getAlign().value(), 8u);
		// The new add must sit directly before the call. This holds in later rows too, since their
		// adds go in after the stores of earlier rows.
		EXPECT_EQ(rmw->getNextNode(), call);
		llvm::StoreInst *store = CreateAtomicStoreForCall(call, pointer, value, order, scope);
		EXPECT_EQ(store->getOrdering(), row.store) << row.order;
		EXPECT_EQ(ScopeName(store->getSyncScopeID()), row.scopeName) << row.scope;
		EXPECT_FALSE(store->isVolatile());
		EXPECT_EQ(store->getAlign().value(), 8u);
	}
	ExpectValid();
	/* Two uses of one scope share its id. */
	EXPECT_EQ(MemoryScopeToSyncScope(context, Constant(2)), MemoryScopeToSyncScope(context, Constant(2, 64)));
}

TEST_F(AtomicOperandsTest, ClampedOrderingsVerify)
{
	using llvm::AtomicOrdering;
	const AtomicOrdering all[] = {AtomicOrdering::Monotonic, AtomicOrdering::Acquire, AtomicOrdering::Release,
	                              AtomicOrdering::AcquireRelease, AtomicOrdering::SequentiallyConsistent};
	llvm::Value *pointer = call->getArgOperand(0);
	llvm::Value *value = call->getArgOperand(1);
	for (AtomicOrdering success : all)
	{
		for (AtomicOrdering failure : all)
		{
			// Success and failure are combined in all 25 ways. A Monotonic success with a
			// SequentiallyConsistent failure must keep the stronger failure ordering.
			const AtomicOrdering clamped = CompareExchangeFailureOrdering(success, failure);
			/* Not weaker than asked unless the verifier forbids it. */
			if (failure != AtomicOrdering::Release && failure != AtomicOrdering::AcquireRelease)
			{
				EXPECT_EQ(clamped, failure);
			}
			// The instruction is built so that the verifier judges the clamped pair; Release and
			// AcquireRelease are not legal on failure.
			new llvm::AtomicCmpXchgInst(pointer, value, value, llvm::Align(8), success, clamped,
			                            llvm::SyncScope::System, call);
		}
		// A load may not carry a release ordering and a store may not carry an acquire one, so
		// both go through their clamps before they are built.
		new llvm::LoadInst(value->getType(), pointer, "", false, llvm::Align(8), LoadOrdering(success),
		                   llvm::SyncScope::System, call);
		new llvm::StoreInst(value, pointer, false, llvm::Align(8), StoreOrdering(success), llvm::SyncScope::System,
		                    call);
	}
	EXPECT_EQ(LoadOrdering(AtomicOrdering::Release), AtomicOrdering::Acquire);
	EXPECT_EQ(LoadOrdering(AtomicOrdering::AcquireRelease), AtomicOrdering::Acquire);
	EXPECT_EQ(StoreOrdering(AtomicOrdering::Acquire), AtomicOrdering::Release);
	// A failed exchange stores nothing, so the release half is dropped: Release leaves Monotonic,
	// and AcquireRelease leaves Acquire.
	EXPECT_EQ(CompareExchangeFailureOrdering(AtomicOrdering::SequentiallyConsistent, AtomicOrdering::Release),
	          AtomicOrdering::Monotonic);
	EXPECT_EQ(CompareExchangeFailureOrdering(AtomicOrdering::Monotonic, AtomicOrdering::AcquireRelease),
	          AtomicOrdering::Acquire);
	ExpectValid();
}

} // namespace
