/*
 * Atomics on memory, atomic flags and barriers, translated from GLSL (and
 * from assembly where GLSL has no form) with the passes that give buffers
 * their addresses: the LLVM instruction, its ordering, sync scope and
 * alignment, and the barrier calls that make the memory of other storage
 * classes visible.
 */
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "spirv/passes/bil_buffer_blocks.h"
#include "spirv/passes/bil_extra_hw_symbols.h"
#include "translator_fixture.h"

namespace
{

// The tests translate small shaders and kernels to LLVM IR and then inspect the finished module
// `out`, or the error text when a translation is meant to fail. SetUp must run before Translate,
// because it hands over the pipeline layout and the hook that turns storage buffers into
// addresses. All, Calls and Sequence then walk `out` and reduce it to lists that can be compared
// with the expected ones. They need a translation that succeeded, so the tests assert that first.
class AtomicsTest : public SpirvTranslateTest
{
  protected:
	// These three are members rather than locals of SetUp because they point at one another and
	// args keeps a pointer to the layout: args to layout, layout to sets, sets to bindings. They
	// have to stay alive until Translate has run.
	BILBindingEntry bindings[1] = {};
	BILPipelineSet sets[1] = {};
	BILPipelineLayout layout{};

	void SetUp() override
	{
		// The base set-up goes first so that the values assigned to args and prepare below are the
		// last ones written.
		SpirvTranslateTest::SetUp();
		bindings[0].descriptorType = 7;
		// One set with one binding of one descriptor matches buffer B in Compute, which sits at
		// set 0, binding 0. A shader with a further buffer needs a further entry here and a larger
		// count in the set's layout.
		bindings[0].count = 1;
		sets[0].layout = {1, bindings, nullptr};
		layout.setCount = 1;
		layout.sets = sets;
		args.pipelineLayout = &layout;
		// Both passes change the module they are handed in place, so the hook captures nothing
		// from the fixture.
		prepare = [](BILModule *module)
		{
			addExtraHWSymbols(module);
			moveBufferBlocksToMemory(module);
		};
	}

	// Collects the instructions of LLVM class T, function by function and in instruction order
	// within each. Declarations have no instructions and add nothing. The pointers still belong to
	// `out` and must not be kept past it.
	template <typename T>
	std::vector<T *> All() const
	{
		std::vector<T *> found;
		for (llvm::Function &function : *out)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				if (auto *typed = llvm::dyn_cast<T>(&instruction))
				{
					found.push_back(typed);
				}
			}
		}
		return found;
	}

	/* The calls in order, each as its callee's name and its constant
	 * arguments. */
	std::vector<std::pair<std::string, std::vector<uint64_t>>> Calls(const std::string &text) const
	{
		std::vector<std::pair<std::string, std::vector<uint64_t>>> calls;
		for (llvm::CallInst *call : All<llvm::CallInst>())
		{
			llvm::Function *callee = call->getCalledFunction();
			// An indirect call has no callee and is skipped. The name is matched as a substring,
			// so a mangled name is found as well as a plain one; a test that cares about the exact
			// name compares it afterwards.
			if (callee == nullptr || !callee->getName().contains(text))
			{
				continue;
			}
			std::vector<uint64_t> constants;
			for (llvm::Value *argument : call->args())
			{
				// Arguments that are no integer constants are dropped without a placeholder, so
				// positions in the list can differ from those in the call: a flag pointer followed
				// by 4 and 2 gives {4, 2}.
				if (auto *constant = llvm::dyn_cast<llvm::ConstantInt>(argument))
				{
					constants.push_back(constant->getZExtValue());
				}
			}
			calls.emplace_back(callee->getName().str(), constants);
		}
		return calls;
	}

	/* The kinds of the atomics and barrier calls in program order: "rmw",
	 * "cmpxchg", "load", "store" or "barrier". */
	std::vector<std::string> Sequence() const
	{
		std::vector<std::string> sequence;
		for (llvm::Function &function : *out)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				// Null for anything but a call; the barrier branch at the end of the chain depends
				// on that test.
				auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
				if (llvm::isa<llvm::AtomicRMWInst>(instruction))
				{
					sequence.push_back("rmw");
				}
				else if (llvm::isa<llvm::AtomicCmpXchgInst>(instruction))
				{
					sequence.push_back("cmpxchg");
				}
				else if (instruction.isAtomic() && llvm::isa<llvm::LoadInst>(instruction))
				{
					// Plain loads and stores are left out by the isAtomic test. `b.r[0] =
					// atomicLoad(...)` also stores its result, yet the sequence holds just the
					// load and its barrier.
					sequence.push_back("load");
				}
				else if (instruction.isAtomic() && llvm::isa<llvm::StoreInst>(instruction))
				{
					sequence.push_back("store");
				}
				else if (call != nullptr && call->getCalledFunction() != nullptr &&
				         call->getCalledFunction()->getName().contains("SPVBarrier"))
				{
					sequence.push_back("barrier");
				}
			}
		}
		return sequence;
	}

	// Wraps statements in a whole compute shader. The array r gives results a place to be stored,
	// so that the value of an atomic has a use, and the extension provides the overloads taking
	// scope and semantics.
	static std::string Compute(const std::string &body, const std::string &declarations = "")
	{
		return "#version 450\n#extension GL_KHR_memory_scope_semantics : require\n"
		       "layout(local_size_x = 4) in;\n"
		       "layout(std430, set = 0, binding = 0) buffer B { uint u; int i; uint r[8]; } b;\n"
		       "shared uint s;\n" +
		       declarations + "void main() { " + body + " }\n";
	}
};

} // namespace

// Signedness has to survive into LLVM, where the integer types carry none: the same atomicMin
// gives Min on b.i and UMin on b.u, and atomicMax gives Max and UMax.
TEST_F(AtomicsTest, BufferAndSharedAtomicsBecomeLLVMAtomicsWithTheirOperations)
{
	ASSERT_TRUE(Translate(Glsl("comp", Compute("b.r[0] = atomicAdd(b.u, 3u); b.r[1] = atomicMin(b.i, -2);"
	                                           " b.r[2] = atomicMin(b.u, 2u); b.r[3] = atomicMax(b.i, 9);"
	                                           " b.r[4] = atomicMax(b.u, 9u); b.r[5] = atomicAnd(s, 6u);"
	                                           " b.r[6] = atomicOr(s, 1u) ^ atomicXor(s, 3u);"
	                                           " b.r[7] = atomicExchange(b.u, 4u);"))))
		<< error;
	std::vector<llvm::AtomicRMWInst::BinOp> operations;
	for (llvm::AtomicRMWInst *rmw : All<llvm::AtomicRMWInst>())
	{
		operations.push_back(rmw->getOperation());
		/* GLSL's plain atomics are relaxed at device scope. */
		EXPECT_EQ(rmw->getOrdering(), llvm::AtomicOrdering::Monotonic);
		// Device scope becomes LLVM's default system scope, unlike workgroup scope, which a later
		// test expects under a name of its own.
		EXPECT_EQ(rmw->getSyncScopeID(), llvm::SyncScope::System);
		// LLVM atomics carry an explicit alignment; for these 32-bit values it is their size, 4
		// bytes.
		EXPECT_EQ(rmw->getAlign().value(), 4u);
	}
	using Op = llvm::AtomicRMWInst;
	// The nine operations stand in source order. The line for r[6] contributes two of them, Or
	// before Xor, since its left operand is evaluated first.
	EXPECT_EQ(operations, (std::vector<Op::BinOp>{Op::Add, Op::Min, Op::UMin, Op::Max, Op::UMax, Op::And, Op::Or,
	                                              Op::Xor, Op::Xchg}));
	EXPECT_TRUE(Calls("SPVBarrier").empty()) << "no memory of another class to make visible";
	EXPECT_FALSE(translator->barrierUsed);
}

/* Semantics that order only the memory the atomic touches need no barrier;
 * those that also name shared memory get one on each side that applies. */
TEST_F(AtomicsTest, SemanticsNamingOtherMemoryGetBarriersAroundTheAtomic)
{
	const struct
	{
		const char *what;
		const char *body;
		// The side of the barrier follows from the ordering: a release covers earlier accesses, so
		// its barrier precedes the atomic, and an acquire covers later ones, so its barrier
		// follows. Acquire-release needs both.
		std::vector<std::string> sequence;
		llvm::AtomicOrdering ordering;
		// Execution scope, memory scope and SPIR-V semantics of the barrier, or empty when none is
		// expected. 0x148 is acquire-release (8) with uniform (0x40) and workgroup (0x100) memory.
		// The store and load rows carry 0x40 too, though their shaders name shared memory alone.
		std::vector<uint64_t> barrier;
	} rows[] = {
		{"acquire-release on the buffer only",
	     "atomicAdd(b.u, 1u, gl_ScopeDevice, gl_StorageSemanticsBuffer, gl_SemanticsAcquireRelease);",
	     {"rmw"},
	     llvm::AtomicOrdering::AcquireRelease,
	     {}},
		{"acquire-release on the buffer and shared memory",
	     "atomicAdd(b.u, 1u, gl_ScopeDevice, gl_StorageSemanticsBuffer | gl_StorageSemanticsShared,"
	     " gl_SemanticsAcquireRelease);",
	     {"barrier", "rmw", "barrier"},
	     llvm::AtomicOrdering::AcquireRelease,
	     {4, 1, 0x148}},
		{"a releasing store",
	     "atomicStore(b.u, 1u, gl_ScopeDevice, gl_StorageSemanticsShared, gl_SemanticsRelease);",
	     {"barrier", "store"},
	     llvm::AtomicOrdering::Release,
	     {4, 1, 0x144}},
		{"an acquiring load",
	     "b.r[0] = atomicLoad(b.u, gl_ScopeWorkgroup, gl_StorageSemanticsShared, gl_SemanticsAcquire);",
	     {"load", "barrier"},
	     llvm::AtomicOrdering::Acquire,
	     {4, 2, 0x142}},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		// A failed assertion ends the whole test, so rows after a shader that does not translate
		// are not tried.
		ASSERT_TRUE(Translate(Glsl("comp", Compute(row.body)))) << error;
		EXPECT_EQ(Sequence(), row.sequence);
		// The number of barriers was settled by the sequence above; this compares their arguments.
		// Where there are two, both must carry the same values.
		for (const auto &call : Calls("SPVBarrier"))
		{
			EXPECT_EQ(call.second, row.barrier);
		}
		// The entry point is looked up under its mangled name, in which 4 is the length of "main".
		for (llvm::Instruction &instruction : llvm::instructions(*out->getFunction("_Z4main")))
		{
			if (instruction.isAtomic())
			{
				// LLVM has no getOrdering on the common Instruction class, so each kind is asked
				// through its own. The last cast takes whatever remains to be a read-modify-write;
				// a row with a compare-exchange would need a branch here.
				llvm::AtomicOrdering ordering = llvm::isa<llvm::LoadInst>(instruction)
				                                    ? llvm::cast<llvm::LoadInst>(instruction).getOrdering()
				                                : llvm::isa<llvm::StoreInst>(instruction)
				                                    ? llvm::cast<llvm::StoreInst>(instruction).getOrdering()
				                                    : llvm::cast<llvm::AtomicRMWInst>(instruction).getOrdering();
				EXPECT_EQ(ordering, row.ordering);
			}
		}
		EXPECT_EQ(translator->barrierUsed, !row.barrier.empty());
	}
}

TEST_F(AtomicsTest, CompareExchangeReturnsTheOldValue)
{
	// GLSL passes the comparand before the new value while SPIR-V's instruction takes them the
	// other way round. The differing numbers 5 and 6 reveal a mix-up.
	ASSERT_TRUE(Translate(Glsl("comp", Compute("b.r[0] = atomicCompSwap(b.u, 5u, 6u);")))) << error;
	std::vector<llvm::AtomicCmpXchgInst *> exchanges = All<llvm::AtomicCmpXchgInst>();
	ASSERT_EQ(exchanges.size(), 1u);
	llvm::AtomicCmpXchgInst *exchange = exchanges[0];
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(exchange->getCompareOperand())->getZExtValue(), 5u);
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(exchange->getNewValOperand())->getZExtValue(), 6u);
	EXPECT_EQ(exchange->getSuccessOrdering(), llvm::AtomicOrdering::Monotonic);
	EXPECT_EQ(exchange->getFailureOrdering(), llvm::AtomicOrdering::Monotonic);
	// A cmpxchg yields a pair of old value and success flag. The shader stores one result, so the
	// pair has a single user, which user_back can then return without ambiguity.
	ASSERT_TRUE(exchange->hasOneUse());
	auto *extract = llvm::dyn_cast<llvm::ExtractValueInst>(exchange->user_back());
	ASSERT_NE(extract, nullptr);
	EXPECT_EQ(extract->getIndices()[0], 0u) << "the old value, not the success flag";
}

/* LLVM refuses a releasing load and an acquiring store, and a failure
 * ordering that releases: they keep the half of the ordering that applies
 * to them. */
TEST_F(AtomicsTest, OrderingsLLVMRefusesKeepTheHalfThatApplies)
{
	/* Not valid for spirv-val, which refuses these semantics too; the
	 * translation must still not hand them to LLVM. */
	ASSERT_TRUE(Translate(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%p = OpTypePointer Workgroup %uint
%w = OpVariable %p Workgroup
%wg = OpConstant %uint 2
%acqrel = OpConstant %uint 0x108
%rel = OpConstant %uint 0x104
%acq = OpConstant %uint 0x102
%one = OpConstant %uint 1
%main = OpFunction %void None %fn
%l = OpLabel
%x = OpAtomicLoad %uint %w %wg %acqrel
OpAtomicStore %w %wg %acqrel %one
%y = OpAtomicCompareExchange %uint %w %wg %acq %rel %one %x
OpReturn
OpFunctionEnd
)",
	                               false)))
		<< error;
	// The load and the store were both given 0x108, acquire-release on workgroup memory. The load
	// can keep the acquire half and the store the release half.
	std::vector<llvm::LoadInst *> loads;
	for (llvm::LoadInst *load : All<llvm::LoadInst>())
	{
		// Ordinary loads are filtered out here, whereas the stores below are counted unfiltered:
		// the module may contain no store besides the atomic one.
		if (load->isAtomic())
		{
			loads.push_back(load);
		}
	}
	ASSERT_EQ(loads.size(), 1u);
	EXPECT_EQ(loads[0]->getOrdering(), llvm::AtomicOrdering::Acquire);
	// Asking the context for a scope name a second time gives the same ID, so this compares with
	// the ID used in translation as long as both share the context.
	EXPECT_EQ(loads[0]->getSyncScopeID(), context.getOrInsertSyncScopeID("work_group"));
	std::vector<llvm::StoreInst *> stores = All<llvm::StoreInst>();
	ASSERT_EQ(stores.size(), 1u);
	EXPECT_EQ(stores[0]->getOrdering(), llvm::AtomicOrdering::Release);
	ASSERT_EQ(All<llvm::AtomicCmpXchgInst>().size(), 1u);
	EXPECT_EQ(All<llvm::AtomicCmpXchgInst>()[0]->getSuccessOrdering(), llvm::AtomicOrdering::Acquire);
	// The failure case was given 0x104, a release. A failed exchange writes nothing and so has
	// nothing to release, which leaves relaxed ordering.
	EXPECT_EQ(All<llvm::AtomicCmpXchgInst>()[0]->getFailureOrdering(), llvm::AtomicOrdering::Monotonic);
	EXPECT_EQ(All<llvm::AtomicCmpXchgInst>()[0]->getSyncScopeID(), context.getOrInsertSyncScopeID("work_group"));
}

TEST_F(AtomicsTest, BarriersCarryTheirScopesAndSemantics)
{
	ASSERT_TRUE(Translate(Glsl("comp", Compute("barrier(); memoryBarrierBuffer(); memoryBarrierShared();"
	                                           " groupMemoryBarrier();"))))
		<< error;
	std::vector<std::vector<uint64_t>> arguments;
	for (const auto &call : Calls("SPVBarrier"))
	{
		arguments.push_back(call.second);
	}
	// barrier() waits at workgroup scope (2), while the memory-only barriers have invocation scope
	// (4) and wait for no one. 0xD48 is acquire-release (8) on uniform (0x40), workgroup (0x100),
	// atomic counter (0x400) and image (0x800) memory.
	EXPECT_EQ(arguments,
	          (std::vector<std::vector<uint64_t>>{{2, 2, 0x108}, {4, 1, 0x48}, {4, 1, 0x108}, {4, 2, 0xD48}}));
	EXPECT_TRUE(translator->barrierUsed);
	llvm::Function *callee = out->getFunction(Calls("SPVBarrier")[0].first);
	ASSERT_NE(callee, nullptr);
	// Invocations have to meet at the same barrier call. These attributes keep LLVM from cloning
	// the call or making it depend on further control flow.
	EXPECT_TRUE(callee->hasFnAttribute(llvm::Attribute::NoDuplicate));
	EXPECT_TRUE(callee->hasFnAttribute(llvm::Attribute::Convergent));
}

TEST_F(AtomicsTest, ATessellationControlBarrierIsTheStageBarrier)
{
	ASSERT_TRUE(Translate(Glsl("tesc", "#version 450\nlayout(vertices = 3) out;\nvoid main() { barrier(); }\n"), "main",
	                      BILModelTessellationControl))
		<< error;
	EXPECT_TRUE(Calls("SPVBarrier").empty());
	ASSERT_EQ(Calls("TessBarrier").size(), 1u);
	// Calls accepts any name that contains the text, so the exact name needs this comparison.
	EXPECT_EQ(Calls("TessBarrier")[0].first, "ZUL::TessBarrier") << "not mangled";
}

TEST_F(AtomicsTest, AtomicFlagsCallTheFlagBuiltinsWithOrderAndScope)
{
	ASSERT_TRUE(Translate(Assembly(R"(
OpCapability Kernel
OpCapability Addresses
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %k "k"
%void = OpTypeVoid
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%p = OpTypePointer CrossWorkgroup %uint
%fn = OpTypeFunction %void %p
%wg = OpConstant %uint 2
%dev = OpConstant %uint 1
%seq = OpConstant %uint 0x210
%rel = OpConstant %uint 0x204
%k = OpFunction %void None %fn
%flag = OpFunctionParameter %p
%l = OpLabel
%t = OpAtomicFlagTestAndSet %bool %flag %wg %seq
OpAtomicFlagClear %flag %dev %rel
OpReturn
OpFunctionEnd
)",
	                               false)))
		<< error;
	auto sets = Calls("atomic_flag_test_and_set_explicit");
	ASSERT_EQ(sets.size(), 1u);
	// The order comes before the scope. Sequentially consistent arrives as 4 and workgroup scope
	// as 2; the clear below has release as 2 and device scope as 3. SPIR-V numbers device scope 1,
	// so scopes are mapped rather than passed through.
	EXPECT_EQ(sets[0].second, (std::vector<uint64_t>{4, 2}));
	auto clears = Calls("atomic_flag_clear_explicit");
	ASSERT_EQ(clears.size(), 1u);
	EXPECT_EQ(clears[0].second, (std::vector<uint64_t>{2, 3}));
	// The instruction's result type is a SPIR-V bool, which is a single bit in LLVM.
	EXPECT_TRUE(out->getFunction(sets[0].first)->getReturnType()->isIntegerTy(1));
}

TEST_F(AtomicsTest, AtomicsOutsideWhatIsHandledAreRefusedWithAMessage)
{
	// A row supplies the declarations and the body that differ. Its message is the fragment of the
	// error that shows the refusal had the intended cause.
	const struct
	{
		const char *what;
		const char *declarations;
		const char *body;
		const char *message;
	} rows[] = {
		{"an atomic on private memory", "%p = OpTypePointer Private %uint\n%v = OpVariable %p Private\n",
	     "%x = OpAtomicIAdd %uint %v %dev %none %one\n", "storage class 6 is outside what is handled"},
		{"a scope that is no constant",
	     "%p = OpTypePointer Workgroup %uint\n%v = OpVariable %p Workgroup\n"
	     "%pp = OpTypePointer Private %uint\n%q = OpVariable %pp Private\n",
	     "%s = OpLoad %uint %q\n%x = OpAtomicIAdd %uint %v %s %none %one\n", "scope is not a constant"},
		{"a scope outside the table", "%p = OpTypePointer Workgroup %uint\n%v = OpVariable %p Workgroup\n",
	     "%x = OpAtomicIAdd %uint %v %nine %none %one\n", "memory scope 9 is outside what is handled"},
		{"a texel pointer into an input attachment",
	     "%img = OpTypeImage %uint SubpassData 0 0 0 2 Unknown\n%pi = OpTypePointer UniformConstant %img\n"
	     "%i = OpVariable %pi UniformConstant\n%pt = OpTypePointer Image %uint\n"
	     "%v2 = OpTypeVector %uint 2\n%c = OpConstantComposite %v2 %one %one\n",
	     "%t = OpImageTexelPointer %pt %i %c %none\n%x = OpAtomicIAdd %uint %t %dev %none %one\n",
	     "of Dim 6 is not handled"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		// The row's declarations come after the shared types and constants because they refer to
		// %uint and %one, and SPIR-V wants such ids defined before their use.
		std::string text = std::string("OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
		                               "OpEntryPoint GLCompute %main \"main\"\nOpExecutionMode %main LocalSize 1 1 1\n"
		                               "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n"
		                               "%dev = OpConstant %uint 1\n%none = OpConstant %uint 0\n"
		                               "%one = OpConstant %uint 1\n%nine = OpConstant %uint 9\n") +
		                   row.declarations + "%main = OpFunction %void None %fn\n%l = OpLabel\n" + row.body +
		                   "OpReturn\nOpFunctionEnd\n";
		std::vector<uint32_t> words = Assembly(text, false);
		// Text that does not assemble gives no words. Stopping here keeps a mistake in a row from
		// looking like a refused translation.
		ASSERT_FALSE(words.empty());
		EXPECT_FALSE(Translate(words));
		EXPECT_NE(error.find(row.message), std::string::npos) << error;
	}
}
