/*
 * RepeatedIfRewritePass: which edges into boolean-phi blocks are threaded
 * to the final false target, and that every threaded function returns what
 * it returned before for every combination of its conditions.
 */
#include "passes/repeated_if_rewrite.h"

#include <llvm/IR/CFG.h>

#include "passes/api_info.h"
#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks that RepeatedIfRewritePass sends an edge that brings a constant false into a block made
// of a boolean phi and a branch straight to the target that false would reach. Each case compares
// the entry block's successors with the expected names, then runs the function compiled before and
// after the pass on all eight inputs. A last test looks at the inner edges of a chained condition.
class RepeatedIfRewriteTest : public PassTest
{
  protected:
	/* The names of the block's successors, in order. */
	std::string Successors(const char *block)
	{
		// A conditional branch lists its true target first, so swapped edges give a different
		// string. A missing block and a block without successors both give an empty string.
		std::string names;
		for (llvm::BasicBlock &candidate : *module->getFunction("f"))
			if (candidate.getName() == block)
				for (llvm::BasicBlock *successor : llvm::successors(&candidate))
					names += (names.empty() ? "" : " ") + successor->getName().str();
		return names;
	}
};

// In the last refused case the entry already reaches %else directly with the value 1, while going
// through %join gives 2. Threading would need two values for the same predecessor in one phi, so
// the edge has to stay.
struct ThreadCase
{
	const char *name;
	const char *body;       /* of @f(i1 %a, i1 %b, i1 %c) returning i32 */
	const char *successors; /* of the entry block afterwards */
	bool changed;
};

/* "if (a && b) 1; else 2", and the longer and negative forms. */
const ThreadCase kCases[] = {
	{"a && b",
     "entry:\n  br i1 %a, label %rhs, label %join\nrhs:\n  br label %join\n"
     "join:\n  %p = phi i1 [ false, %entry ], [ %b, %rhs ]\n  br i1 %p, label %then, label %else\n"
     "then:\n  ret i32 1\nelse:\n  %r = phi i32 [ 2, %join ]\n  ret i32 %r\n",
     "rhs else", true},
	{"(a && b) && c",
     "entry:\n  br i1 %a, label %rhs1, label %p1\nrhs1:\n  br label %p1\n"
     "p1:\n  %x = phi i1 [ false, %entry ], [ %b, %rhs1 ]\n  br i1 %x, label %rhs2, label %p2\n"
     "rhs2:\n  br label %p2\n"
     "p2:\n  %y = phi i1 [ false, %p1 ], [ %c, %rhs2 ]\n  br i1 %y, label %then, label %else\n"
     "then:\n  ret i32 1\nelse:\n  ret i32 2\n",
     "rhs1 else", true},
	{"false on the head's true edge",
     "entry:\n  br i1 %a, label %join, label %rhs\nrhs:\n  br label %join\n"
     "join:\n  %p = phi i1 [ false, %entry ], [ %b, %rhs ]\n"
     "  br i1 %p, label %then, label %else\nthen:\n  ret i32 1\nelse:\n  ret i32 2\n",
     "else rhs", true},
	{"true from the head",
     "entry:\n  br i1 %a, label %rhs, label %join\nrhs:\n  br label %join\n"
     "join:\n  %p = phi i1 [ true, %entry ], [ %b, %rhs ]\n  br i1 %p, label %then, label %else\n"
     "then:\n  ret i32 1\nelse:\n  ret i32 2\n",
     "rhs join", false},
	{"another instruction in the block",
     "entry:\n  br i1 %a, label %rhs, label %join\nrhs:\n  br label %join\n"
     "join:\n  %p = phi i1 [ false, %entry ], [ %b, %rhs ]\n  %q = and i1 %p, %c\n"
     "  br i1 %q, label %then, label %else\nthen:\n  ret i32 1\nelse:\n  ret i32 2\n",
     "rhs join", false},
	{"the phi used elsewhere",
     "entry:\n  br i1 %a, label %rhs, label %join\nrhs:\n  br label %join\n"
     "join:\n  %p = phi i1 [ false, %entry ], [ %b, %rhs ]\n"
     "  br i1 %p, label %then, label %else\nthen:\n  ret i32 1\n"
     "else:\n  %z = zext i1 %p to i32\n  ret i32 %z\n",
     "rhs join", false},
	{"the target already reached with another value",
     "entry:\n  br i1 %a, label %join, label %else\njoin:\n  %p = phi i1 [ false, %entry ], [ %b, %rhs ]\n"
     "  br i1 %p, label %then, label %else\nrhs:\n  br label %join\nthen:\n  ret i32 1\n"
     "else:\n  %r = phi i32 [ 1, %entry ], [ 2, %join ]\n  ret i32 %r\n",
     "join else", false},
};

TEST_F(RepeatedIfRewriteTest, FalseEdgesAreThreadedAndResultsKept)
{
	for (const ThreadCase &test : kCases)
	{
		SCOPED_TRACE(test.name);
		Parse((std::string("define i32 @f(i1 %a, i1 %b, i1 %c) {\n") + test.body + "}\n").c_str());
		// Has to be compiled first, since the pass edits the module that it is built from.
		std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module);
		llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(RepeatedIfRewritePass(), "f");
		EXPECT_EQ(!preserved.areAllPreserved(), test.changed);
		// In "a && b" a false %a used to pass through %join, where the phi gave false and led to
		// %else; the entry now names %else itself. In the three-part case the jump skips both %p1
		// and %p2, as the false from the first makes the second false too.
		EXPECT_EQ(Successors("entry"), test.successors);
		std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module);
		ASSERT_TRUE(before && after);
		auto runBefore = LookupOnHost<int32_t (*)(bool, bool, bool)>(*before, "f");
		auto runAfter = LookupOnHost<int32_t (*)(bool, bool, bool)>(*after, "f");
		// Bit 0 is %a, bit 1 is %b and bit 2 is %c, and a nonzero mask result converts to true.
		// For example, 5 sets %a and %c but not %b, so "(a && b) && c" must return 2 in both
		// versions.
		for (unsigned bits = 0; bits < 8; ++bits)
			EXPECT_EQ(runBefore(bits & 1, bits & 2, bits & 4), runAfter(bits & 1, bits & 2, bits & 4)) << bits;
	}
}

TEST_F(RepeatedIfRewriteTest, ThreadedChainsKeepTheirOtherEdges)
{
	// Takes the "(a && b) && c" entry by its position, so inserting a case before it in the table
	// would change what is tested here.
	Parse((std::string("define i32 @f(i1 %a, i1 %b, i1 %c) {\n") + kCases[1].body + "}\n").c_str());
	llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(RepeatedIfRewritePass(), "f");
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	// Branch targets have moved, so the pass must not claim that the analyses of the control flow
	// still hold.
	EXPECT_FALSE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());
	/* The middle block jumps past the last one too; the edges that carry
	 * the tested values stay. */
	EXPECT_EQ(Successors("p1"), "rhs2 else");
	// The phi gets %b along this edge, which is not known until the function runs, so the test in
	// %p1 is still needed.
	EXPECT_EQ(Successors("rhs1"), "p1");
	EXPECT_EQ(Successors("rhs2"), "p2");
}

} // namespace
