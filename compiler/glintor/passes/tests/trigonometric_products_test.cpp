/*
 * SimplifyTrigonometricExpressionsPass over a GLSL module: which products
 * become one sine of the doubled argument, inside a pipeline run (where
 * afn is the precision mark) and outside one.
 */
#include "passes/trigonometric_products.h"

#include <cmath>
#include <random>

#include <llvm/IR/Instructions.h>

#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"
#include "target/medium_precision.h"

namespace
{

class TrigonometricProductsTest : public PassTest
{
  protected:
	/* Whether the function returns sin(2x) / 2 (times the factor). */
	bool ReturnsHalvedDoubleSine(const char *function)
	{
		// Walks backwards from the return in the last block: optional factor, division, sine call,
		// doubled argument. Any other shape gives false, so the same check serves the functions
		// that must stay as they were.
		auto *ret = llvm::cast<llvm::ReturnInst>(module->getFunction(function)->back().getTerminator());
		llvm::Value *value = ret->getReturnValue();
		// For a product with a factor, the halved sine is taken from the right-hand operand.
		// Without an outer multiplication the value is examined as it is.
		if (auto *product = llvm::dyn_cast<llvm::BinaryOperator>(value))
			if (product->getOpcode() == llvm::Instruction::FMul)
				value = product->getOperand(1);
		auto *half = llvm::dyn_cast<llvm::BinaryOperator>(value);
		if (half == nullptr || half->getOpcode() != llvm::Instruction::FDiv)
			return false;
		auto *sine = llvm::dyn_cast<llvm::CallInst>(half->getOperand(0));
		if (sine == nullptr || sine->getCalledFunction()->getName() != "_Z10native_sinf")
			return false;
		auto *doubled = llvm::dyn_cast<llvm::BinaryOperator>(sine->getArgOperand(0));
		// Operand 0 is the same for x + x and for x times a constant, so either way of doubling
		// matches.
		return doubled != nullptr && doubled->getOperand(0) == Named(function, "x");
	}
};

TEST_F(TrigonometricProductsTest, FastProductsOfOneArgumentBecomeOneSine)
{
	struct Case
	{
		const char *function;
		bool rewritten;
	} cases[] = {
		{"plain", true},
		{"with_factor", true},
		{"slow_cosine", false},
		{"other_arguments", false},
	};
	// The fixture is parsed again for each mode, since the pass has already rewritten the module
	// of the previous one.
	for (bool inRun : {false, true})
	{
		SCOPED_TRACE(inRun ? "inside a pipeline run" : "outside a run");
		ParseFixture("trig_products.ll");
		if (inRun)
			CarryMediumPrecisionInFlags(*module);
		// Two of the four functions are rewritten in either mode, so the pass must report a change
		// both times.
		EXPECT_FALSE(RunWithTargetAnalyses(SimplifyTrigonometricExpressionsPass()).areAllPreserved());
		for (const Case &test : cases)
			EXPECT_EQ(ReturnsHalvedDoubleSine(test.function), test.rewritten) << test.function;
	}
}

TEST_F(TrigonometricProductsTest, AProductWithoutASineOfItsTypeStays)
{
	ParseFixture("trig_products.ll");
	// Renaming the function carries its calls along, so the module stays valid but no longer has a
	// sine under the name the pass would call.
	module->getFunction("_Z10native_sinf")->setName("_Z9other_sinf");
	EXPECT_TRUE(RunWithTargetAnalyses(SimplifyTrigonometricExpressionsPass()).areAllPreserved());
}

// std::sin is a set of overloads; a plain function gives Bind one signature to take the address
// of.
float HostSine(float x)
{
	return std::sin(x);
}
float HostCosine(float x)
{
	return std::cos(x);
}

/* sin(2x) / 2 against sin(x) cos(x) in long double, over random x: the
 * rewrite may only differ by rounding. */
TEST_F(TrigonometricProductsTest, TheHalvedDoubleSineMatchesTheProductOnTheHost)
{
	ParseFixture("trig_products.ll");
	RunWithTargetAnalyses(SimplifyTrigonometricExpressionsPass());
	// Makes sure that the rewritten form is what gets measured; the original product would pass
	// the comparison as well.
	ASSERT_TRUE(ReturnsHalvedDoubleSine("plain"));
	HostBindings bindings;
	bindings.Bind("_Z10native_sinf", HostSine).Bind("_Z10native_cosf", HostCosine);
	std::unique_ptr<llvm::orc::LLJIT> jit = CompileOnHost(*module, bindings);
	ASSERT_NE(jit, nullptr);
	auto plain = LookupOnHost<float (*)(float)>(*jit, "plain");
	auto withFactor = LookupOnHost<float (*)(float, float)>(*jit, "with_factor");
	// A fixed seed gives the same angles on every run.
	std::mt19937 random(102);
	std::uniform_real_distribution<float> angles(-8.0f, 8.0f);
	for (int i = 0; i < 1000; ++i)
	{
		const float a = angles(random);
		// The addition is done in float and widened afterwards, so its rounding is part of the
		// reference argument and does not count as an error of the rewrite.
		const long double x = (long double)(a + 1.0f);
		const long double exact = std::sin(x) * std::cos(x);
		EXPECT_NEAR(plain(a), exact, 1e-6) << a;
		// The tolerance grows with the factor: three times the value, three times 1e-6.
		EXPECT_NEAR(withFactor(a, 3.0f), 3.0L * exact, 3e-6) << a;
	}
}

} // namespace
