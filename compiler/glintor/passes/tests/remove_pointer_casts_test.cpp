/*
 * Three-element vector locals accessed through four-element casts, as
 * OpenCL C compiles float3.
 */
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/remove_pointer_casts.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks that RemovePointerCastsPass rewrites four-element loads and stores of three-element
// vector locals to the slot's own type. One test compares the whole printed body after the pass,
// and the other lists slots and accesses that must be left untouched.
class RemovePointerCastsTest : public PassTest
{
  protected:
	// Prints instructions only, without block labels or the function header. Unnamed values are
	// numbered in order, so one added or missing instruction also shifts the numbers that follow.
	std::string Body(const char *function = "f")
	{
		std::string text;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			text += PrintIR(&instruction) + "\n";
		return text;
	}
};

TEST_F(RemovePointerCastsTest, WideAccessesBecomeThreeElementOnes)
{
	ParseFixture("float3_local.ll");
	llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(RemovePointerCastsPass(), "f");
	EXPECT_FALSE(preserved.areAllPreserved());
	// Accesses are replaced inside their blocks and no branch changes, so the analyses of the
	// control flow remain valid.
	EXPECT_TRUE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());
	/* Both slots are stored with three elements (the first from the
	 * argument, the second from the value its shuffle widened); the wide
	 * load is a three-element load widened with an undefined lane. */
	EXPECT_EQ(Body(), "  %2 = alloca <3 x float>, align 16\n"
	                  "  %3 = alloca <3 x float>, align 16\n"
	                  "  store <3 x float> %0, <3 x float>* %2, align 4\n"
	                  "  %4 = load <3 x float>, <3 x float>* %2, align 16\n"
	                  "  %5 = shufflevector <3 x float> %4, <3 x float> undef, <4 x i32> <i32 0, i32 1, i32 2, i32 3>\n"
	                  "  %6 = shufflevector <4 x float> %5, <4 x float> poison, <3 x i32> <i32 0, i32 1, i32 2>\n"
	                  "  store <3 x float> %6, <3 x float>* %3, align 4\n"
	                  "  %7 = load <3 x float>, <3 x float>* %3, align 16\n"
	                  "  %8 = extractelement <3 x float> %7, i64 2\n"
	                  "  %9 = fadd float %8, 1.000000e+00\n"
	                  "  ret float %9\n");
	// A second run must find nothing left to do, which shows that the shuffles the first run added
	// are not taken for new work.
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(RemovePointerCastsPass(), "f").areAllPreserved());
}

TEST_F(RemovePointerCastsTest, OtherSlotsAndAccessesStay)
{
	// Each slot fails a different condition. %two and %four do not have three elements, %array
	// allocates two vectors, %own has its address stored and is written by a volatile access, and
	// %l is allocated outside the entry block. One wrongly accepted slot is enough to make the
	// test fail.
	Parse("define void @f(<4 x float> %x, <3 x float>** %out) {\nentry:\n"
	      "  %two = alloca <2 x float>\n  %four = alloca <4 x float>\n"
	      "  %array = alloca <3 x float>, i32 2\n  %own = alloca <3 x float>\n"
	      "  %c = bitcast <3 x float>* %array to <4 x float>*\n  store <4 x float> %x, <4 x float>* %c\n"
	      "  store <3 x float>* %own, <3 x float>** %out\n"
	      "  %vc = bitcast <3 x float>* %own to <4 x float>*\n  store volatile <4 x float> %x, <4 x float>* %vc\n"
	      "  br label %late\nlate:\n  %l = alloca <3 x float>\n"
	      "  %lc = bitcast <3 x float>* %l to <4 x float>*\n  store <4 x float> %x, <4 x float>* %lc\n"
	      "  ret void\n}\n");
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(RemovePointerCastsPass(), "f").areAllPreserved());
}

} // namespace
