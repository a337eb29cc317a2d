/*
 * ReplaceLoadsPass: loads through pointer phis split onto the incoming
 * edges, checked by shape and by running the function before and after
 * for every edge.
 */
#include "passes/pointer_phi_loads.h"

#include <llvm/IR/Instructions.h>

#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs ReplaceLoadsPass on a function @f that loads through a phi of global addresses. The main
// test compiles @f for the host, runs the pass, checks the numbers of loads and pointer phis, then
// compiles again and compares the results for inputs that take every edge. A second test looks at
// the new blocks on the edges and at how the remaining phi refers to them.
class PointerPhiLoadsTest : public PassTest
{
  protected:
	size_t Count(unsigned opcode)
	{
		size_t count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			count += instruction.getOpcode() == opcode;
		return count;
	}
};

// The three globals hold different values, so a load moved to the wrong edge changes the returned
// number.
const char *const GLOBALS = "@x = global i32 11\n@y = global i32 22\n@z = global i32 33\n"
							"!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

TEST_F(PointerPhiLoadsTest, LoadsMoveOntoEveryEdge)
{
	struct Case
	{
		const char *name;
		const char *function; /* @f(i32 %s) returning i32 */
		// Expected after the pass: one load for each edge block when the load was split, or the
		// single original load.
		size_t loads;
		// Doubles as the flag for a refused rewrite: 0 means the phi was replaced, 1 that the
		// function must be left as it was.
		size_t pointerPhis;
	} cases[] = {
		{"two globals",
	     "entry:\n  %c = icmp eq i32 %s, 0\n  br i1 %c, label %a, label %b\na:\n  br label %join\n"
	     "b:\n  br label %join\n"
	     "join:\n  %k = phi i32 [ 1, %a ], [ 2, %b ]\n  %p = phi i32* [ @x, %a ], [ @y, %b ]\n"
	     "  %v = load i32, i32* %p\n  %r = add i32 %v, %k\n  ret i32 %r\n",
	     2, 0},
		/* Two cases of one switch reach the join: one edge block for the
		 * switch, and the join's phis keep one entry for it. */
		{"a switch with two edges to the join",
	     "entry:\n  switch i32 %s, label %other [ i32 1, label %join\n    i32 2, label %join ]\n"
	     "other:\n  br label %join\n"
	     "join:\n  %k = phi i32 [ 5, %entry ], [ 5, %entry ], [ 7, %other ]\n"
	     "  %p = phi i32* [ @x, %entry ], [ @x, %entry ], [ @z, %other ]\n"
	     "  %v = load i32, i32* %p\n  %r = add i32 %v, %k\n  ret i32 %r\n",
	     2, 0},
		{"the phi has another use",
	     "entry:\n  %c = icmp eq i32 %s, 0\n  br i1 %c, label %a, label %b\na:\n  br label %join\n"
	     "b:\n  br label %join\n"
	     "join:\n  %p = phi i32* [ @x, %a ], [ @y, %b ]\n  %v = load i32, i32* %p\n"
	     "  store i32 0, i32* %p\n  ret i32 %v\n",
	     1, 1},
		{"a store before the load",
	     "entry:\n  %c = icmp eq i32 %s, 0\n  br i1 %c, label %a, label %b\na:\n  br label %join\n"
	     "b:\n  br label %join\n"
	     "join:\n  %p = phi i32* [ @x, %a ], [ @y, %b ]\n  store i32 4, i32* @x\n"
	     "  %v = load i32, i32* %p\n  ret i32 %v\n",
	     1, 1},
		{"one base object",
	     "entry:\n  %c = icmp eq i32 %s, 0\n  br i1 %c, label %a, label %b\na:\n  br label %join\n"
	     "b:\n  br label %join\n"
	     "join:\n  %p = phi i32* [ @x, %a ], [ @x, %b ]\n  %v = load i32, i32* %p\n  ret i32 %v\n",
	     1, 1},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		Parse((std::string(GLOBALS) + "define i32 @f(i32 %s) {\n" + test.function + "}\n").c_str());
		// Compiled before the pass runs, because the pass changes the module in place and the old
		// behaviour would be lost.
		std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module);
		llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(ReplaceLoadsPass(), "f");
		EXPECT_EQ(preserved.areAllPreserved(), test.pointerPhis == 1);
		EXPECT_EQ(Count(llvm::Instruction::Load), test.loads);
		size_t pointerPhis = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			pointerPhis += llvm::isa<llvm::PHINode>(instruction) && instruction.getType()->isPointerTy();
		EXPECT_EQ(pointerPhis, test.pointerPhis);
		std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module);
		ASSERT_TRUE(before && after);
		auto runBefore = LookupOnHost<int32_t (*)(int32_t)>(*before, "f");
		auto runAfter = LookupOnHost<int32_t (*)(int32_t)>(*after, "f");
		// In the two-way cases 0 goes through %a and the rest through %b; in the switch 1 and 2 go
		// straight to the join and 0 and 3 pass through %other. For the switch, s = 1 returns 11 +
		// 5 = 16 and s = 0 returns 33 + 7 = 40. Some functions store to the globals, but each
		// compiled copy has its own and both get the same calls in the same order, so they stay in
		// step.
		for (int32_t s : {0, 1, 2, 3})
			EXPECT_EQ(runBefore(s), runAfter(s)) << s;
	}
}

TEST_F(PointerPhiLoadsTest, JoinPhisNameTheEdgeBlocks)
{
	Parse((std::string(GLOBALS) +
	       "define i32 @f(i32 %s) {\nentry:\n  %c = icmp eq i32 %s, 0\n  br i1 %c, label %a, label %b\n"
	       "a:\n  br label %join\nb:\n  br label %join\n"
	       "join:\n  %k = phi i32 [ 1, %a ], [ 2, %b ]\n  %p = phi i32* [ @x, %a ], [ @y, %b ]\n"
	       "  %v = load i32, i32* %p\n  %r = add i32 %v, %k\n  ret i32 %r\n}\n")
	          .c_str());
	RunOnFunctionWithTargetAnalyses(ReplaceLoadsPass(), "f");
	auto *k = llvm::cast<llvm::PHINode>(Named("f", "k"));
	// %k is not a pointer phi and survives, but its incoming blocks must now be the new edge
	// blocks instead of %a and %b.
	for (llvm::BasicBlock *block : k->blocks())
	{
		// %a and %b have names, so a nameless block shows that a new one was put on the edge.
		EXPECT_FALSE(block->hasName());
		ASSERT_TRUE(llvm::isa<llvm::LoadInst>(block->front()));
		// Ties each value to its old edge: 1 must still arrive from %a and 2 from %b. Comparing
		// constants by pointer works because LLVM keeps one object for each integer constant in a
		// context.
		EXPECT_EQ(block->getSinglePredecessor()->getName(),
		          k->getIncomingValueForBlock(block) == llvm::ConstantInt::get(k->getType(), 1) ? "a" : "b");
	}
}

} // namespace
