/*
 * The OpenCL 1.x and GLSL atomic functions: the one atomic instruction of
 * each body (kind, operation, ordering, scope, alignment), and the bodies
 * executed on the host.
 */
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "builtins/tests/host_jit_support.h"

namespace
{

// Reduces a written body to one short string, so that a table row can check operation, ordering
// and alignment in a single comparison.
class AtomicBuiltinsTest : public HostTest
{
  protected:
	/* "<operation> <ordering> <align>" of the body's atomic instruction. */
	std::string AtomicOf(const char *name)
	{
		// A built-in that was left as a declaration yields a text of its own, so the failed
		// comparison shows that no body was written rather than that a wrong one was.
		llvm::Function *function = module->getFunction(name);
		if (function == nullptr || function->isDeclaration())
		{
			return "not written";
		}
		// Stops at the first read-modify-write or compare-exchange. Atomic loads and stores are
		// not looked for, so a body with nothing else reports "no atomic".
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			if (auto *rmw = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction))
			{
				// These functions take no scope operand, so the system scope is expected. A
				// mismatch is recorded with the function's name, and the summary is still
				// returned.
				EXPECT_EQ(rmw->getSyncScopeID(), llvm::SyncScope::System) << name;
				return llvm::AtomicRMWInst::getOperationName(rmw->getOperation()).str() + " " +
				       llvm::toIRString(rmw->getOrdering()) + " " + std::to_string(rmw->getAlign().value());
			}
			if (auto *x = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(&instruction))
			{
				EXPECT_EQ(x->getSyncScopeID(), llvm::SyncScope::System) << name;
				EXPECT_FALSE(x->isWeak()) << name;
				// Both orderings are printed, success first, as in "cmpxchg monotonic/monotonic
				// 4".
				return std::string("cmpxchg ") + llvm::toIRString(x->getSuccessOrdering()) + "/" +
				       llvm::toIRString(x->getFailureOrdering()) + " " + std::to_string(x->getAlign().value());
			}
		}
		return "no atomic";
	}
};

TEST_F(AtomicBuiltinsTest, OpenCLBodiesAreOneMonotonicInstruction)
{
	// The names are Itanium-mangled: "PU3AS1Vi" is a pointer to volatile int in address space 1.
	// The list mixes the "atom_" and "atomic_" spellings, 32-bit and 64-bit operands, a float
	// exchange and address space 3.
	ParseAndWriteBuiltins(CallingModule(
		{"i32 @_Z8atom_incPU3AS1Vi(i32 addrspace(1)*)", "i32 @_Z8atom_decPU3AS1Vi(i32 addrspace(1)*)",
	     "i32 @_Z10atomic_addPU3AS1Vii(i32 addrspace(1)*, i32)", "i64 @_Z8atom_subPU3AS1Vll(i64 addrspace(1)*, i64)",
	     "i32 @_Z10atomic_andPU3AS3Vjj(i32 addrspace(3)*, i32)", "i32 @_Z9atomic_orPU3AS1Vii(i32 addrspace(1)*, i32)",
	     "i32 @_Z10atomic_xorPU3AS1Vii(i32 addrspace(1)*, i32)",
	     "float @_Z11atomic_xchgPU3AS1Vff(float addrspace(1)*, float)",
	     "i32 @_Z10atomic_maxPU3AS1Vii(i32 addrspace(1)*, i32)", "i32 @_Z10atomic_maxPU3AS1Vjj(i32 addrspace(1)*, i32)",
	     "i32 @_Z10atomic_minPU3AS1Vii(i32 addrspace(1)*, i32)", "i32 @_Z10atomic_minPU3AS1Vjj(i32 addrspace(1)*, i32)",
	     "i64 @_Z8atom_maxPU3AS1Vmm(i64 addrspace(1)*, i64)",
	     "i32 @_Z14atomic_cmpxchgPU3AS1Vjjj(i32 addrspace(1)*, i32, i32)"},
		kOpenCL));
	// LLVM integers carry no sign, so only the last letters of the name tell the two 32-bit maxima
	// apart: "ii" must give max and "jj" umax, though both are declared with i32. The 64-bit rows
	// expect alignment 8, which shows that it follows the element type.
	const std::pair<const char *, const char *> rows[] = {
		{"_Z8atom_incPU3AS1Vi", "add monotonic 4"},
		{"_Z8atom_decPU3AS1Vi", "sub monotonic 4"},
		{"_Z10atomic_addPU3AS1Vii", "add monotonic 4"},
		{"_Z8atom_subPU3AS1Vll", "sub monotonic 8"},
		{"_Z10atomic_andPU3AS3Vjj", "and monotonic 4"},
		{"_Z9atomic_orPU3AS1Vii", "or monotonic 4"},
		{"_Z10atomic_xorPU3AS1Vii", "xor monotonic 4"},
		{"_Z11atomic_xchgPU3AS1Vff", "xchg monotonic 4"},
		{"_Z10atomic_maxPU3AS1Vii", "max monotonic 4"},
		{"_Z10atomic_maxPU3AS1Vjj", "umax monotonic 4"},
		{"_Z10atomic_minPU3AS1Vii", "min monotonic 4"},
		{"_Z10atomic_minPU3AS1Vjj", "umin monotonic 4"},
		{"_Z8atom_maxPU3AS1Vmm", "umax monotonic 8"},
		{"_Z14atomic_cmpxchgPU3AS1Vjjj", "cmpxchg monotonic/monotonic 4"},
	};
	for (const auto &row : rows)
	{
		EXPECT_EQ(AtomicOf(row.first), row.second) << row.first;
		EXPECT_TRUE(module->getFunction(row.first)->hasFnAttribute(llvm::Attribute::AlwaysInline)) << row.first;
		EXPECT_EQ(module->getFunction(row.first)->getArg(0)->getName(), "pointer") << row.first;
	}
	// The whole body is compared here, which the table does not do, so an extra instruction would
	// show. The increment has no value operand; the 1 is supplied by the expansion, and the old
	// value is returned.
	EXPECT_EQ(Body("_Z8atom_incPU3AS1Vi"), "entry:\n"
	                                       "  %0 = atomicrmw add i32 addrspace(1)* %pointer, i32 1 monotonic, align 4\n"
	                                       "  ret i32 %0\n");
	ExpectValid();
}

/* GLSL names, executed: the counters, and atomicCompSwap with operands of
 * another type than the pointee (converted, so the cmpxchg is valid). */
const char *const kGlslAtomics = R"(
declare i32 @_Z13atomicCounterPj(i32*)
declare i32 @_Z22atomicCounterIncrementPj(i32*)
declare i32 @_Z22atomicCounterDecrementPj(i32*)
declare i32 @_Z10atomicUMaxPjj(i32*, i32)
declare i32 @_Z10atomicUMinPjj(i32*, i32)
declare i32 @_Z9atomicMaxPii(i32*, i32)
declare i32 @_Z14atomicCompSwapPiss(i32*, i16, i16)

define i32 @counter(i32* %p) {
  %r = call i32 @_Z13atomicCounterPj(i32* %p)
  ret i32 %r
}
define i32 @increment(i32* %p) {
  %r = call i32 @_Z22atomicCounterIncrementPj(i32* %p)
  ret i32 %r
}
define i32 @decrement(i32* %p) {
  %r = call i32 @_Z22atomicCounterDecrementPj(i32* %p)
  ret i32 %r
}
define i32 @umax(i32* %p, i32 %v) {
  %r = call i32 @_Z10atomicUMaxPjj(i32* %p, i32 %v)
  ret i32 %r
}
define i32 @umin(i32* %p, i32 %v) {
  %r = call i32 @_Z10atomicUMinPjj(i32* %p, i32 %v)
  ret i32 %r
}
define i32 @smax(i32* %p, i32 %v) {
  %r = call i32 @_Z9atomicMaxPii(i32* %p, i32 %v)
  ret i32 %r
}
define i32 @compswap(i32* %p, i16 %c, i16 %n) {
  %r = call i32 @_Z14atomicCompSwapPiss(i32* %p, i16 %c, i16 %n)
  ret i32 %r
}

!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
)";

// Runs the bodies on the host through the wrappers, whose plain names can be looked up. The checks
// on one variable build on each other, so their order matters.
TEST_F(AtomicBuiltinsTest, GlslAtomicsExecute)
{
	ParseAndWriteBuiltins(kGlslAtomics);
	ASSERT_TRUE(Compile());
	using Unary = uint32_t(uint32_t *);
	using Binary = uint32_t(uint32_t *, uint32_t);
	auto *counter = Lookup<Unary>("counter");
	auto *increment = Lookup<Unary>("increment");
	auto *decrement = Lookup<Unary>("decrement");
	auto *umax = Lookup<Binary>("umax");
	auto *umin = Lookup<Binary>("umin");
	auto *smax = Lookup<Binary>("smax");
	auto *compswap = Lookup<uint32_t(uint32_t *, int16_t, int16_t)>("compswap");
	// A failed lookup has to end the test here, because the calls below go straight through these
	// pointers.
	ASSERT_TRUE(counter && increment && decrement && umax && umin && smax && compswap);

	uint32_t c = 7;
	// Reading leaves 7 in place. The increment returns the old 7 and stores 8; the decrement then
	// returns 7, where the old value would have been 8.
	EXPECT_EQ(counter(&c), 7u);
	EXPECT_EQ(increment(&c), 7u);
	EXPECT_EQ(c, 8u);
	EXPECT_EQ(decrement(&c), 7u); /* the new value */
	EXPECT_EQ(c, 7u);
	uint32_t m = 5;
	// As unsigned, 0xFFFFFFFF is the largest value and replaces 5; a signed maximum would take it
	// for -1 and keep 5. Each call returns what was stored before it, so the minimum returns
	// 0xFFFFFFFF and leaves 3.
	EXPECT_EQ(umax(&m, 0xFFFFFFFFu), 5u);
	EXPECT_EQ(m, 0xFFFFFFFFu);
	EXPECT_EQ(umin(&m, 3), 0xFFFFFFFFu);
	EXPECT_EQ(m, 3u);
	EXPECT_EQ(smax(&m, 0xFFFFFFFFu), 3u); /* -1 < 3 */
	EXPECT_EQ(m, 3u);

	/* The 16-bit comparison -1 is sign-extended to the pointee's 32 bits:
	 * it matches 0xFFFFFFFF, and the result is the old value either way. */
	uint32_t s = 0xFFFFFFFFu;
	// Zero extension would turn the comparison into 0x0000FFFF, which does not match, and s would
	// keep its value instead of becoming 7.
	EXPECT_EQ(compswap(&s, -1, 7), 0xFFFFFFFFu);
	EXPECT_EQ(s, 7u);
	// The mismatch case: 7 is not 5, so the 9 is not stored.
	EXPECT_EQ(compswap(&s, 5, 9), 7u);
	EXPECT_EQ(s, 7u);
}

} // namespace
