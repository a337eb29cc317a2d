/*
 * HalfSupportPass over GLSL and SPIR-V modules: where the conversions go,
 * which values they take, and the medium-precision mark on half arithmetic,
 * inside a pipeline run and outside one.
 */
#include "passes/half_support.h"

#include <llvm/IR/Instructions.h>

#include "passes/tests/pass_test_support.h"
#include "target/medium_precision.h"

namespace
{

class HalfSupportTest : public PassTest
{
  protected:
	/* "name" when the value is a call of the named function with `of` as
	 * its argument; the callee's name (or the value's) otherwise. */
	static std::string ConversionOf(llvm::Value *value, llvm::Value *of)
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(value);
		if (call == nullptr || call->getCalledFunction() == nullptr)
			return "not a call: " + value->getName().str();
		if (call->getArgOperand(0) != of)
			return "converts another value";
		return call->getCalledFunction()->getName().str();
	}

	llvm::Value *Arg(const char *function, unsigned n) { return module->getFunction(function)->getArg(n); }
	llvm::Instruction *Operand(const char *function, const char *name, unsigned n)
	{
		return llvm::dyn_cast<llvm::Instruction>(Named(function, name)->getOperand(n));
	}
	llvm::StoreInst *StoreOf(const char *function, unsigned n)
	{
		unsigned seen = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
				if (seen++ == n)
					return store;
		return nullptr;
	}
};

TEST_F(HalfSupportTest, ArithmeticTakesFakeFormsAndMemoryTrueForms)
{
	for (bool inRun : {false, true})
	{
		SCOPED_TRACE(inRun ? "inside a pipeline run" : "outside a run");
		ParseFixture("half_forms.ll");
		if (inRun)
			CarryMediumPrecisionInFlags(*module);
		EXPECT_FALSE(RunWithTargetAnalyses(HalfSupportPass()).areAllPreserved());

		/* The entry point's argument and the load are true. */
		EXPECT_EQ(ConversionOf(Named("glsl_main", "sum")->getOperand(0), Arg("glsl_main", 0)), "__GetFakeHalf1");
		EXPECT_EQ(ConversionOf(Named("glsl_main", "sum")->getOperand(1), Named("glsl_main", "loaded")),
		          "__GetFakeHalf1");
		EXPECT_TRUE(HasMediumPrecision(*Named("glsl_main", "sum")));
		EXPECT_EQ(ConversionOf(StoreOf("glsl_main", 0)->getValueOperand(), Named("glsl_main", "sum")),
		          "__GetTrueHalf1");
		/* A fake value feeds arithmetic directly; conversions are shared. */
		EXPECT_EQ(Named("glsl_main", "product")->getOperand(0), Named("glsl_main", "sum"));
		EXPECT_EQ(Named("glsl_main", "product")->getOperand(1), Named("glsl_main", "sum")->getOperand(0));

		/* A non-entry function's argument is already fake. */
		EXPECT_EQ(Named("helper", "sum")->getOperand(0), Arg("helper", 0));
		EXPECT_EQ(ConversionOf(Named("helper", "sum")->getOperand(1), Named("helper", "loaded")), "__GetFakeHalf1");

		/* Built-in conversions: convert_float of a true form, convert_int of
		 * a fake one. */
		EXPECT_EQ(ConversionOf(Named("conversions", "wide")->getOperand(0), Named("conversions", "squared")),
		          "__GetTrueHalf2");
		EXPECT_EQ(ConversionOf(Named("conversions", "int")->getOperand(0), Named("conversions", "loaded")),
		          "__GetFakeHalf1");

		/* No conversion function for five elements: nothing is converted. */
		EXPECT_EQ(Named("odd_width", "doubled")->getOperand(0), Named("odd_width", "loaded"));
		EXPECT_EQ(StoreOf("odd_width", 0)->getValueOperand(), Named("odd_width", "doubled"));
		EXPECT_EQ(module->getFunction("__GetFakeHalf5"), nullptr);

		/* Declarations LLVM may delete when unused. */
		llvm::Function *fake = module->getFunction("__GetFakeHalf1");
		ASSERT_NE(fake, nullptr);
		EXPECT_TRUE(fake->doesNotAccessMemory());
		EXPECT_TRUE(fake->willReturn());
		EXPECT_TRUE(fake->doesNotThrow());
	}
}

TEST_F(HalfSupportTest, APhiJoiningBothFormsIsSplit)
{
	ParseFixture("half_forms.ll");
	RunWithTargetAnalyses(HalfSupportPass());
	auto *joined = llvm::cast<llvm::PHINode>(Named("joins", "joined"));
	auto *fake = llvm::dyn_cast<llvm::PHINode>(joined->getNextNode());
	ASSERT_NE(fake, nullptr);
	EXPECT_EQ(joined->getIncomingValue(0), Named("joins", "loaded"));
	EXPECT_EQ(ConversionOf(joined->getIncomingValue(1), Named("joins", "scaled")), "__GetTrueHalf1");
	EXPECT_EQ(ConversionOf(fake->getIncomingValue(0), Named("joins", "loaded")), "__GetFakeHalf1");
	EXPECT_EQ(fake->getIncomingValue(1), Named("joins", "scaled"));
	/* Arithmetic takes the fake PHI without a further conversion, memory
	 * the true one; the returned value is fake already. */
	EXPECT_EQ(Named("joins", "next")->getOperand(0), fake);
	EXPECT_EQ(StoreOf("joins", 0)->getValueOperand(), joined);
}

TEST_F(HalfSupportTest, SpirvResultsAreConvertedBackWhereTheyAreMade)
{
	ParseFixture("half_forms.ll");
	module->getOrInsertNamedMetadata("SPV.API.tholm");
	RunWithTargetAnalyses(HalfSupportPass());
	llvm::Instruction *sum = Named("glsl_main", "sum");
	auto *back = llvm::dyn_cast<llvm::CallInst>(sum->getNextNode());
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(ConversionOf(back, sum), "__GetTrueHalf1");
	/* The multiplication asks for the fake form of the conversion and gets
	 * the addition back; the store keeps the true form. */
	EXPECT_EQ(Named("glsl_main", "product")->getOperand(0), sum);
	EXPECT_EQ(StoreOf("glsl_main", 0)->getValueOperand(), back);
}

TEST_F(HalfSupportTest, AModuleWithoutHalfValuesIsUnchanged)
{
	Parse("define float @f(float %x) {\n  %y = fadd float %x, %x\n  ret float %y\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n");
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(HalfSupportPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

} // namespace
