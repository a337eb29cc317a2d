/*
 * SimplifyGLSLLibFunctionsPass over a GLSL module: which fetches sample at
 * float coordinates, under which name, and where a possibly negative
 * coordinate is truncated first (nearest sampling floors, the conversion
 * truncated).
 */
#include "passes/float_coord_fetches.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include "passes/tests/pass_test_support.h"

namespace
{

// Runs the pass on parsed GLSL modules and reads the outcome from the fetch each fixture function
// returns: its callee name, its coordinate operand, and the truncations and conversions left in
// the body. A second test guards the walk through the instructions that build a coordinate against
// never ending.
class FloatCoordFetchesTest : public PassTest
{
  protected:
	/* The call the function returns. */
	llvm::CallInst *Returned(const char *function)
	{
		// Looks only at the last block, which has to end in a return of a value; the result is
		// null when that value is not a call.
		auto *ret = llvm::cast<llvm::ReturnInst>(module->getFunction(function)->back().getTerminator());
		return llvm::dyn_cast<llvm::CallInst>(ret->getReturnValue());
	}
};

TEST_F(FloatCoordFetchesTest, FetchesAtConvertedCoordinatesSampleTheFloatCoordinates)
{
	ParseFixture("texel_fetches.ll");
	EXPECT_FALSE(RunWithTargetAnalyses(SimplifyGLSLLibFunctionsPass()).areAllPreserved());
	struct Case
	{
		const char *function;
		const char *callee;
		unsigned truncated; /* components passed through llvm.trunc */
	} cases[] = {
		{"scaled", "ZUL::Sample.fCoord.NN.LOD.texelFetch", 2},
		{"non_negative", "ZUL::Sample.fCoord.NN.LOD.ImageLoad_s1d", 0},
		{"constant_component", "ZUL::Sample.LOD.texelFetch", 0},
		{"from_double", "ZUL::Sample.LOD.texelFetch", 0},
		{"buffer", "ZUL::Sample.NN.texelFetch", 0},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.function);
		llvm::CallInst *call = Returned(test.function);
		ASSERT_NE(call, nullptr);
		EXPECT_EQ(call->getCalledFunction()->getName(), test.callee);
		unsigned truncated = 0;
		bool converted = false;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(test.function)))
		{
			// Each intrinsic call adds one whatever its width, so the 2 expected for scaled stands
			// for two separate calls, one per component.
			if (auto *intrinsic = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction))
				truncated += intrinsic->getIntrinsicID() == llvm::Intrinsic::trunc;
			converted |= llvm::isa<llvm::FPToSIInst>(instruction) || llvm::isa<llvm::FPToUIInst>(instruction);
		}
		EXPECT_EQ(truncated, test.truncated);
		/* A rewritten fetch leaves no conversion behind. */
		EXPECT_EQ(converted, llvm::StringRef(test.callee).contains(".fCoord") == false);
	}
	llvm::CallInst *scaled = Returned("scaled");
	EXPECT_TRUE(scaled->getArgOperand(1)->getType()->isVectorTy());
	// No truncation is expected here, so the coordinate must be the original value %a itself.
	EXPECT_EQ(Returned("non_negative")->getArgOperand(1), Named("non_negative", "a"));
}

TEST_F(FloatCoordFetchesTest, ACoordinateInsertedIntoItselfInDeadCodeEndsTheTrace)
{
	// LLVM accepts an insertelement that uses its own result only in unreachable code. A trace
	// following operand 0 of %loop comes back to %loop forever, so the pass has to stop there and
	// leave the module unchanged.
	Parse(R"(
%samplerImagePair_s2d = type opaque
declare <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d*, <2 x i32>, i32)
define <4 x float> @dead(%samplerImagePair_s2d* %s) {
entry:
  ret <4 x float> zeroinitializer
unreachable:
  %loop = insertelement <2 x i32> %loop, i32 1, i64 1
  %fetch = call <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d* %s, <2 x i32> %loop, i32 0)
  ret <4 x float> %fetch
}
!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
)");
	EXPECT_TRUE(RunWithTargetAnalyses(SimplifyGLSLLibFunctionsPass()).areAllPreserved());
}

} // namespace
