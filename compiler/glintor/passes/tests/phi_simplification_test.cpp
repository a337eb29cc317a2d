/*
 * OptimisePhisPass: single-value phis replaced or hoisted, two-way
 * insertion phis merged into a select, and the select idioms turned into
 * the target's minimum and maximum, checked by shape and, for the idioms
 * and the merge, by running the function before and after on the host.
 */
#include "passes/phi_simplification.h"

#include <climits>
#include <cstdint>
#include <string>

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>

#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Feeds small textual IR functions to OptimisePhisPass and checks what is left. Most tests parse a
// module, run the pass through Run and look at the phi count, the names of surviving values or the
// preserved set. Those asking which analyses were computed call the pass directly, because Run
// empties the analysis caches before it returns. The merge and idiom tests also compile the module
// on the host before and after the pass and compare results, so the first compilation has to come
// before Run changes the module in place.
class PhiSimplificationTest : public PassTest
{
  protected:
	llvm::PreservedAnalyses Run(const char *function = "f")
	{
		return RunOnFunctionWithTargetAnalyses(OptimisePhisPass(), function);
	}
	size_t PhiCount(const char *function = "f")
	{
		size_t count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			count += llvm::isa<llvm::PHINode>(instruction);
		return count;
	}
};

// Opens the function and its left arm. A body appended to it must end the left block, supply right
// and join, and leave the closing brace to the caller. %s is computed in entry, so it is available
// in both arms and at the join.
const char *const DIAMOND_HEAD = "define i32 @f(i1 %c, i32 %a, i32 %b) {\nentry:\n  %s = add i32 %a, %b\n"
								 "  br i1 %c, label %left, label %right\nleft:\n";

TEST_F(PhiSimplificationTest, SingleValuePhisAreReplacedOrHoisted)
{
	// A row is one way to finish the diamond, with the phi count and the returned value expected
	// after the pass.
	struct Case
	{
		const char *name;
		const char *body; /* after the two diamond arms' labels */
		size_t phisLeft;
		const char *returned; /* name of the value returned, or "" */
	} cases[] = {
		{"same value from both sides",
	     "  br label %join\nright:\n  br label %join\n"
	     "join:\n  %p = phi i32 [ %s, %left ], [ %s, %right ]\n  ret i32 %p\n",
	     0, "s"},
		{"value of one arm with undef",
	     "  %x = mul i32 %a, 3\n  br label %join\nright:\n  br label %join\n"
	     "join:\n  %p = phi i32 [ %x, %left ], [ undef, %right ]\n  ret i32 %p\n",
	     0, "x"},
		{"two casts of one value",
	     "  %z0 = zext i32 %a to i64\n  br label %join\nright:\n  %z1 = zext i32 %a to i64\n"
	     "  br label %join\njoin:\n  %p = phi i64 [ %z0, %left ], [ %z1, %right ]\n"
	     "  %t = trunc i64 %p to i32\n  ret i32 %t\n",
	     0, ""},
		{"a division is not run on the other path",
	     "  %x = sdiv i32 %a, %b\n  br label %join\nright:\n  br label %join\n"
	     "join:\n  %p = phi i32 [ %x, %left ], [ undef, %right ]\n"
	     "  ret i32 %p\n",
	     1, "p"},
		{"different values stay",
	     "  br label %join\nright:\n  br label %join\n"
	     "join:\n  %p = phi i32 [ %a, %left ], [ %b, %right ]\n  ret i32 %p\n",
	     1, "p"},
		{"all undefined stays",
	     "  br label %join\nright:\n  br label %join\n"
	     "join:\n  %p = phi i32 [ undef, %left ], [ undef, %right ]\n  ret i32 %p\n",
	     1, "p"},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		Parse((std::string(DIAMOND_HEAD) + test.body + "}\n").c_str());
		Run();
		EXPECT_EQ(PhiCount(), test.phisLeft);
		// The join is last in the text of every row and ends in the return, so back() finds it and
		// the cast holds.
		auto *ret = llvm::cast<llvm::ReturnInst>(module->getFunction("f")->back().getTerminator());
		// The row with two casts returns a truncation of the merged value, so its phi count is the
		// whole check.
		if (*test.returned != '\0')
		{
			EXPECT_EQ(ret->getReturnValue()->getName(), test.returned);
		}
	}
	/* The hoisted value now lies in the block that decides. */
	Parse((std::string(DIAMOND_HEAD) + "  %x = mul i32 %a, 3\n  br label %join\nright:\n  br label %join\n"
	                                   "join:\n  %p = phi i32 [ %x, %left ], [ undef, %right ]\n  ret i32 %p\n}\n")
	          .c_str());
	Run();
	// The multiplication started in the left arm. The return in join uses it directly once the phi
	// is gone, so it must move to a block that dominates join, which the arm does not.
	EXPECT_EQ(Named("f", "x")->getParent()->getName(), "entry");
}

TEST_F(PhiSimplificationTest, LoopsAndLoadsAreLeftAlone)
{
	// In @f, %k has the same value on both edges but sits in a loop header, and the select has the
	// minimum shape: when %k > %i it picks %i. Both must stay because they lie in the loop. In @g,
	// hoisting the load out of the left arm would read %q even when %c is false.
	Parse("define i32 @f(i32* %q, i32 %n) {\nentry:\n  %v = load i32, i32* %q\n  br label %loop\n"
	      "loop:\n  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]\n  %k = phi i32 [ %v, %entry ], [ %v, %loop ]\n"
	      "  %m = icmp sgt i32 %k, %i\n  %s = select i1 %m, i32 %i, i32 %k\n"
	      "  %i1 = add i32 %i, 1\n  %e = icmp slt i32 %i1, %n\n  br i1 %e, label %loop, label %exit\n"
	      "exit:\n  ret i32 %s\n}\n"
	      "define i32 @g(i1 %c, i32* %q) {\nentry:\n  br i1 %c, label %left, label %right\n"
	      "left:\n  %x = load i32, i32* %q\n  br label %join\nright:\n  br label %join\n"
	      "join:\n  %p = phi i32 [ %x, %left ], [ undef, %right ]\n  ret i32 %p\n}\n");
	EXPECT_TRUE(Run().areAllPreserved());
	// The two phis are the counter %i and the single-value %k.
	EXPECT_EQ(PhiCount(), 2u);
	EXPECT_TRUE(Run("g").areAllPreserved());
	EXPECT_EQ(PhiCount("g"), 1u);
}

/* Without a cycle no block lies in a loop, and a phi whose edges all come
 * from its value's block or from blocks only that block enters needs no
 * dominator tree: neither analysis is computed, and the results are the
 * analyses' own (a cycle the loop analysis does not count as a loop, one
 * with two ways in, is still simplified). */
TEST_F(PhiSimplificationTest, AnalysesAreComputedOnlyWhereTheyCanAnswer)
{
	struct Case
	{
		const char *name;
		const char *text;
		// Whether the dominator tree and the loop analysis are expected in the cache after the
		// run. In the diamond, %s is in entry and entry alone enters both arms, so no tree is
		// needed. With the value two blocks up, the arms are entered from %m instead, and the tree
		// has to answer.
		bool tree, loops;
		// The invoke row alone overrides the zero. Its phi stays, since hoisting cannot make %v
		// available on the unwind edge.
		size_t phisLeft = 0;
	} cases[] = {
		{"diamond",
	     "define i32 @f(i1 %c, i32 %a) {\nentry:\n  %s = add i32 %a, 1\n  br i1 %c, label %l, label %r\n"
	     "l:\n  br label %j\nr:\n  br label %j\nj:\n  %p = phi i32 [ %s, %l ], [ %s, %r ]\n  ret i32 %p\n}\n",
	     false, false},
		{"triangle",
	     "define i32 @f(i1 %c, i32 %a) {\nentry:\n  %s = add i32 %a, 1\n  br i1 %c, label %l, label %j\n"
	     "l:\n  br label %j\nj:\n  %p = phi i32 [ %s, %l ], [ %s, %entry ]\n  ret i32 %p\n}\n",
	     false, false},
		{"value two blocks up",
	     "define i32 @f(i1 %c, i32 %a) {\nentry:\n  %s = add i32 %a, 1\n  br label %m\n"
	     "m:\n  br i1 %c, label %l, label %r\nl:\n  br label %j\nr:\n  br label %j\n"
	     "j:\n  %p = phi i32 [ %s, %l ], [ %s, %r ]\n  ret i32 %p\n}\n",
	     true, false},
		{"cycle with two ways in",
	     "define i32 @f(i1 %c, i1 %d, i32 %a) {\nentry:\n  %s = add i32 %a, 1\n  br i1 %c, label %x, label %y\n"
	     "x:\n  %p = phi i32 [ %s, %entry ], [ %s, %y ]\n  br label %y\n"
	     "y:\n  br i1 %d, label %x, label %exit\nexit:\n  ret i32 %s\n}\n",
	     true, true},
		/* Both edges come from blocks only the invoke's block enters, but
		 * its value exists on the normal edge alone. */
		{"an invoke's value",
	     "declare i32 @g()\ndeclare i32 @personality(...)\n"
	     "define i32 @f() personality i32 (...)* @personality {\n"
	     "entry:\n  %v = invoke i32 @g() to label %n unwind label %u\nn:\n  br label %j\n"
	     "u:\n  %l = landingpad { i8*, i32 } cleanup\n  br label %j\n"
	     "j:\n  %p = phi i32 [ %v, %n ], [ undef, %u ]\n  ret i32 %p\n}\n",
	     true, false, 1},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		Parse(test.text);
		llvm::Function &function = *module->getFunction("f");
		// The pass is called directly because the fixture's Run clears the caches that are
		// inspected below. A row whose phi stays must report everything preserved, and a row whose
		// phi goes must not.
		EXPECT_EQ(OptimisePhisPass().run(function, analyses.functions).areAllPreserved(), test.phisLeft != 0);
		EXPECT_EQ(PhiCount(), test.phisLeft);
		// getCachedResult never computes an analysis, so a null result means that the pass did not
		// ask for it. Calling the pass outside a pass manager also means that its changes do not
		// invalidate what it cached.
		EXPECT_EQ(analyses.functions.getCachedResult<llvm::DominatorTreeAnalysis>(function) != nullptr, test.tree);
		EXPECT_EQ(analyses.functions.getCachedResult<llvm::LoopAnalysis>(function) != nullptr, test.loops);
		ExpectValid();
		analyses.Clear();
	}
}
/* The loop analysis is asked for exactly when a cycle runs through blocks
 * the entry reaches, however the blocks are laid out: the phi of one value
 * stays only inside a loop. */
TEST_F(PhiSimplificationTest, LoopAnalysisIsAskedForExactlyWhenTheEntryReachesACycle)
{
	// Blocks c1 to c99, each branching to the next. The last one written branches to c100, which
	// the row using the chain defines itself.
	std::string chain;
	for (int i = 1; i < 100; ++i)
		chain += "c" + std::to_string(i) + ":\n  br label %c" + std::to_string(i + 1) + "\n";
	struct Case
	{
		const char *name;
		std::string blocks;
		// Serves for two expectations: the loop analysis is cached, and the one phi stays.
		bool loops;
	} cases[] = {
		{"a branch past a hundred blocks",
	     "  br i1 %c, label %b, label %c1\n" + chain +
	         "c100:\n  br label %b\nb:\n  %p = phi i32 [ %s, %entry ], [ %s, %c100 ]\n  ret i32 %p\n",
	     false},
		{"switch cases laid out backwards",
	     "  switch i32 %k, label %x [ i32 1, label %d3\n i32 2, label %d2\n i32 3, label %d1 ]\n"
	     "x:\n  br label %d1\nd1:\n  br label %d2\nd2:\n  br label %d3\nd3:\n  br label %b\n"
	     "b:\n  %p = phi i32 [ %s, %d3 ]\n  ret i32 %p\n",
	     false},
		{"a block reached ahead, then branched back to",
	     "  br label %h\nh:\n  %p = phi i32 [ %s, %entry ], [ %s, %y ]\n  br i1 %c, label %y, label %z\n"
	     "y:\n  br label %h\nz:\n  ret i32 %p\n",
	     true},
		{"a block branching to itself",
	     "  br label %x\nx:\n  %p = phi i32 [ %s, %entry ], [ %s, %x ]\n  br i1 %c, label %x, label %b\n"
	     "b:\n  ret i32 %p\n",
	     true},
		{"a cycle the entry does not reach",
	     "  br label %b\nb:\n  %p = phi i32 [ %s, %entry ]\n  ret i32 %p\n"
	     "u:\n  br label %v\nv:\n  br label %u\n",
	     false},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		// The row's blocks start with the terminator of entry, so %s is defined ahead of whatever
		// branch or switch the row chooses.
		Parse(("define i32 @f(i1 %c, i32 %k, i32 %a) {\nentry:\n  %s = add i32 %a, 1\n" + test.blocks + "}\n").c_str());
		llvm::Function &function = *module->getFunction("f");
		OptimisePhisPass().run(function, analyses.functions);
		// Every phi here merges nothing but %s, so it would be replaced anywhere outside a loop.
		// In the unreachable-cycle row, %u and %v branch to each other but the phi in %b must
		// still go.
		EXPECT_EQ(PhiCount(), test.loops ? 1u : 0u);
		EXPECT_EQ(analyses.functions.getCachedResult<llvm::LoopAnalysis>(function) != nullptr, test.loops);
		ExpectValid();
		analyses.Clear();
	}
}

/* The vector comes in and goes out through %io. */
const char *const INSERTION_MERGE =
	"define void @f(i1 %c, <2 x i32>* %io, i32 %a, i32 %b) {\nentry:\n  %v = load <2 x i32>, <2 x i32>* %io\n"
	"  %e0 = add i32 %a, 1\n  %e1 = add i32 %b, 2\n  br i1 %c, label %left, label %right\n"
	"left:\n  %i0 = insertelement <2 x i32> %v, i32 %e0, i32 1\n  br label %join\n"
	"right:\n  %i1 = insertelement <2 x i32> %v, i32 %e1, i32 1\n  br label %join\n"
	"join:\n  %p = phi <2 x i32> [ %i1, %right ], [ %i0, %left ]\n  store <2 x i32> %p, <2 x i32>* %io\n"
	"  ret void\n}\n";

TEST_F(PhiSimplificationTest, TwoInsertionsBecomeASelectOnTheDecidingBranch)
{
	Parse(INSERTION_MERGE);
	HostBindings none;
	// Compiled first, so that this copy keeps the behaviour of the two insertions and the phi.
	std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module, none);
	llvm::PreservedAnalyses preserved = Run();
	EXPECT_FALSE(preserved.areAllPreserved());
	// Merging the insertions changes instructions but no blocks or edges, so loop information
	// stays valid although the function changed.
	EXPECT_TRUE(preserved.getChecker<llvm::LoopAnalysis>().preserved());
	// Named gives null when no instruction has the name, hence the cast that accepts null. The
	// assertion after it stops the test before the arms are read.
	auto *select = llvm::dyn_cast_or_null<llvm::SelectInst>(Named("f", "PhiOptSelect"));
	ASSERT_NE(select, nullptr);
	/* The incoming entries are listed false side first: the arms follow
	 * the edges, not the entry order. */
	EXPECT_EQ(select->getTrueValue()->getName(), "e0");
	EXPECT_EQ(select->getFalseValue()->getName(), "e1");
	EXPECT_NE(Named("f", "PhiOptInsert"), nullptr);
	EXPECT_EQ(PhiCount(), 0u);
	// With the phi gone, the old insertion has no user left and must have been removed too.
	EXPECT_EQ(Named("f", "i0"), nullptr);
	std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module, none);
	// Both compilations have to succeed before either is dereferenced for a lookup.
	ASSERT_TRUE(before && after);
	auto runBefore = LookupOnHost<void (*)(bool, int32_t *, int32_t, int32_t)>(*before, "f");
	auto runAfter = LookupOnHost<void (*)(bool, int32_t *, int32_t, int32_t)>(*after, "f");
	for (bool c : {false, true})
	{
		// The IR loads and stores the vector without stating an alignment, so the array is aligned
		// to the vector's full eight bytes.
		alignas(8) int32_t expected[2] = {7, 8}, got[2] = {7, 8};
		// With a = 5 and b = 9, %e0 is 6 and %e1 is 11. Element 1 therefore becomes 6 when c is
		// true and 11 when it is false, while element 0 keeps its 7.
		runBefore(c, expected, 5, 9);
		runAfter(c, got, 5, 9);
		EXPECT_EQ(expected[0], got[0]);
		EXPECT_EQ(expected[1], got[1]) << c;
	}

	/* An element computed inside one arm cannot be selected at the join. */
	Parse("define <2 x i32> @f(i1 %c, <2 x i32> %v, i32 %a, i32 %b) {\nentry:\n"
	      "  br i1 %c, label %left, label %right\n"
	      "left:\n  %e0 = add i32 %a, 1\n  %i0 = insertelement <2 x i32> %v, i32 %e0, i32 1\n  br label %join\n"
	      "right:\n  %i1 = insertelement <2 x i32> %v, i32 %b, i32 1\n  br label %join\n"
	      "join:\n  %p = phi <2 x i32> [ %i0, %left ], [ %i1, %right ]\n  ret <2 x i32> %p\n}\n");
	Run();
	// %e0 is computed in the left arm and does not reach the join from the right, so the phi
	// stays.
	EXPECT_EQ(PhiCount(), 1u);
	/* A switch decides: there is no condition to select on. */
	Parse("define <2 x i32> @f(i32 %c, <2 x i32> %v, i32 %a, i32 %b) {\nentry:\n"
	      "  switch i32 %c, label %left [ i32 1, label %right ]\n"
	      "left:\n  %i0 = insertelement <2 x i32> %v, i32 %a, i32 1\n  br label %join\n"
	      "right:\n  %i1 = insertelement <2 x i32> %v, i32 %b, i32 1\n  br label %join\n"
	      "join:\n  %p = phi <2 x i32> [ %i0, %left ], [ %i1, %right ]\n  ret <2 x i32> %p\n}\n");
	Run();
	EXPECT_EQ(PhiCount(), 1u);
}

// Host bodies for the target's minimum and maximum, which let the transformed functions run on the
// host.
int32_t HostMin(int32_t a, int32_t b)
{
	return a < b ? a : b;
}
int32_t HostMax(int32_t a, int32_t b)
{
	return a > b ? a : b;
}
// The unsigned versions need their own bodies because the sign bit changes the order: for the bits
// of -1 and 1, the signed minimum is -1 but the unsigned one is 1.
uint32_t HostUMin(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}
uint32_t HostUMax(uint32_t a, uint32_t b)
{
	return a > b ? a : b;
}

TEST_F(PhiSimplificationTest, SelectIdiomsBecomeMinimumAndMaximum)
{
	// Parallel to the expected names below. The order matters: the checks take indexes 0 and 1 as
	// minimums, 2 and 3 as maximums, and the last two as left alone.
	const char *predicates[] = {"sgt", "ugt", "slt", "ult", "sge", "eq"};
	// The select returns %b when the comparison holds. If a > b gives b, the result is the
	// minimum; if a < b gives b, it is the maximum. An empty name means that no call is expected.
	const char *expected[] = {"llvm.qlu.min.i32", "llvm.qlu.umin.i32", "llvm.qlu.max.i32", "llvm.qlu.umax.i32", "", ""};
	std::string text;
	// Each function is named after its predicate, so the same string later serves to run the pass
	// and to look up the compiled code.
	for (const char *predicate : predicates)
		text += std::string("define i32 @") + predicate + "(i32 %a, i32 %b) {\n  %c = icmp " + predicate +
		        " i32 %a, %b\n  %s = select i1 %c, i32 %b, i32 %a\n  ret i32 %s\n}\n";
	// Picks %a when a > b, which is a maximum with the arms the other way round. The pass is
	// expected to leave this form untouched.
	text += "define i32 @swapped(i32 %a, i32 %b) {\n  %c = icmp sgt i32 %a, %b\n"
			"  %s = select i1 %c, i32 %a, i32 %b\n  ret i32 %s\n}\n";
	Parse(text.c_str());
	HostBindings bindings;
	// Binds the host functions under plain names, then maps the intrinsic names to them. The
	// module compiled after the pass calls the intrinsics, so it needs these mappings.
	bindings.Bind("host_min", HostMin)
		.Bind("host_max", HostMax)
		.Bind("host_umin", HostUMin)
		.Bind("host_umax", HostUMax)
		.Rename("llvm.qlu.umin.i32", "host_umin")
		.Rename("llvm.qlu.umax.i32", "host_umax")
		.Rename("llvm.qlu.min.i32", "host_min")
		.Rename("llvm.qlu.max.i32", "host_max");
	std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module, bindings);
	for (size_t i = 0; i < 6; ++i)
	{
		SCOPED_TRACE(predicates[i]);
		Run(predicates[i]);
		auto *ret = llvm::cast<llvm::ReturnInst>(module->getFunction(predicates[i])->back().getTerminator());
		// Null when the function still returns its select, which is what the sge and eq rows
		// expect.
		auto *call = llvm::dyn_cast<llvm::CallInst>(ret->getReturnValue());
		if (*expected[i] == '\0')
		{
			EXPECT_EQ(call, nullptr);
			continue;
		}
		ASSERT_NE(call, nullptr);
		EXPECT_EQ(call->getCalledFunction()->getName(), expected[i]);
		EXPECT_EQ(call->getName(), i < 2 ? "Min" : "Max");
		// %b is the select's true arm and must come first in the call.
		EXPECT_EQ(call->getArgOperand(0)->getName(), "b");
	}
	EXPECT_TRUE(Run("swapped").areAllPreserved());
	std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module, bindings);
	ASSERT_TRUE(before && after);
	// Negative values and both extremes separate signed from unsigned order. For ult with a = -1
	// and b = 1, the comparison fails and the result is -1, the unsigned maximum, where a signed
	// maximum would give 1.
	const int32_t values[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
	// Stops at four because sge and eq were not transformed.
	for (size_t i = 0; i < 4; ++i)
	{
		// The unsigned functions are called through signed types too. The 32 bits are the same,
		// and equality is all that is compared.
		auto runBefore = LookupOnHost<int32_t (*)(int32_t, int32_t)>(*before, predicates[i]);
		auto runAfter = LookupOnHost<int32_t (*)(int32_t, int32_t)>(*after, predicates[i]);
		for (int32_t a : values)
			for (int32_t b : values)
				EXPECT_EQ(runBefore(a, b), runAfter(a, b)) << predicates[i] << " " << a << " " << b;
	}
}

} // namespace
