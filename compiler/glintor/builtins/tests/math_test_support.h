/*
 * Shared pieces of the math built-in tests: distances in units in the
 * last place, and a registry that leaves the internal routines as
 * declarations so tests can bind them to host functions with the
 * routine's meaning.
 */
#ifndef GLINTOR_BUILTINS_TESTS_MATH_TEST_SUPPORT_H
#define GLINTOR_BUILTINS_TESTS_MATH_TEST_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <math.h>
#include <random>
#include <string>
#include <vector>

#include "builtins/builtin_registry.h"
#include "builtins/tests/host_jit_support.h"
#include "llvm/ADT/APFloat.h"

namespace math_test
{

/* The distance between two floats in representable steps; NaN against
 * NaN is 0, NaN against a number is the largest distance. */
inline uint64_t UlpDistance(float got, float want)
{
	if (std::isnan(got) || std::isnan(want))
	{
		return std::isnan(got) && std::isnan(want) ? 0 : std::numeric_limits<uint64_t>::max();
	}
	auto ordered = [](float value) -> int64_t
	{
		const int32_t bits = BitsOf<int32_t>(value);
		return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
	};
	const int64_t distance = ordered(got) - ordered(want);
	return uint64_t(distance < 0 ? -distance : distance);
}

/* The same in doubles. */
inline uint64_t UlpDistance(double got, double want)
{
	if (std::isnan(got) || std::isnan(want))
	{
		return std::isnan(got) && std::isnan(want) ? 0 : std::numeric_limits<uint64_t>::max();
	}
	auto ordered = [](double value) -> __int128
	{
		const int64_t bits = BitsOf<int64_t>(value);
		return bits < 0 ? __int128(INT64_MIN) - bits : __int128(bits);
	};
	const __int128 distance = ordered(got) - ordered(want);
	return uint64_t(distance < 0 ? -distance : distance);
}

/* The reference value rounded to float, for a long double reference. */
inline float Rounded(long double value)
{
	return static_cast<float>(value);
}

/* The host stand-in of the target's reciprocal. */
/* A float rounded to half precision, nearest even; not every host compiler
 * has a half type. */
inline llvm::APFloat HalfOf(float value)
{
	llvm::APFloat half(value);
	bool lost = false;
	half.convert(llvm::APFloat::IEEEhalf(), llvm::APFloat::rmNearestTiesToEven, &lost);
	return half;
}

inline uint16_t HalfBitsOf(float value)
{
	return uint16_t(HalfOf(value).bitcastToAPInt().getZExtValue());
}

/* A float rounded to half precision and widened back. */
inline float RoundedToHalf(float value)
{
	llvm::APFloat half = HalfOf(value);
	bool lost = false;
	half.convert(llvm::APFloat::IEEEsingle(), llvm::APFloat::rmNearestTiesToEven, &lost);
	return half.convertToFloat();
}

inline float HostRecip(float x)
{
	return 1.0f / x;
}

/* Seeded uniform values of [low, high] and a dense sweep of it, count of
 * each. */
inline std::vector<float> SampleInterval(float low, float high, unsigned seed, size_t count = 3000)
{
	std::vector<float> inputs;
	std::mt19937 random(seed);
	std::uniform_real_distribution<float> uniform(low, high);
	for (size_t k = 0; k < count; ++k)
	{
		inputs.push_back(uniform(random));
	}
	for (size_t k = 0; k <= count; ++k)
	{
		inputs.push_back(low + (high - low) * float(k) / float(count));
	}
	return inputs;
}

/* Seeded bit patterns of every float, NaNs and infinities included. */
inline std::vector<float> SampleBits(unsigned seed, size_t count = 3000)
{
	std::vector<float> inputs;
	std::mt19937 random(seed);
	for (size_t k = 0; k < count; ++k)
	{
		inputs.push_back(BitsOf<float>(uint32_t(random())));
	}
	return inputs;
}

/* The OpenCL math group of the system registry, without its internal
 * routines (its last rows): a module's routine calls stay declarations. */
class RegistryWithoutRoutines
{
  public:
	explicit RegistryWithoutRoutines(size_t routines)
	{
		const BuiltinRegistry &system = InitialiseBuiltinRegistry();
		registry = system;
		openCL = *system.lists[0].groups[0];
		openCL.count -= routines;
		openCLList = &openCL;
		registry.lists[0] = {&openCLList, 1};
	}
	const BuiltinRegistry *Get() const { return &registry; }

  private:
	BuiltinRegistry registry;
	BuiltinGroup openCL;
	const BuiltinGroup *openCLList = nullptr;
};

/* Math tests on written bodies: a function's inlining mark, and the
 * host's math library bound for the calls LLVM lowers the math
 * intrinsics to (the JIT does not search the process). */
class MathHostTest : public HostTest
{
  protected:
	bool Inlined(const char *name)
	{
		llvm::Function *function = module->getFunction(name);
		return function != nullptr && function->hasFnAttribute(llvm::Attribute::AlwaysInline);
	}
	void BindHostMath()
	{
		Bind("exp2f", &::exp2f);
		Bind("log2f", &::log2f);
		Bind("cosf", &::cosf);
		Bind("sinf", &::sinf);
		Bind("ceilf", &::ceilf);
		Bind("floorf", &::floorf);
		Bind("roundevenf", &::roundevenf);
		Bind("fmaf", &::fmaf);
		Bind("exp2", static_cast<double (*)(double)>(&::exp2));
		Bind("log2", static_cast<double (*)(double)>(&::log2));
	}
	/* The worst distance of f from the long double reference over the
	 * inputs, recorded with its input and expected within the bound. */
	uint64_t ExpectWorstWithin(const std::string &name, float (*f)(float),
	                           const std::function<long double(long double)> &reference,
	                           const std::vector<float> &inputs, uint64_t bound)
	{
		uint64_t worst = 0;
		float worstInput = 0.0f;
		for (float x : inputs)
		{
			const uint64_t d = UlpDistance(f(x), Rounded(reference(x)));
			if (d > worst)
			{
				worst = d;
				worstInput = x;
			}
		}
		RecordProperty(name + "_worst_ulp", std::to_string(worst));
		RecordProperty(name + "_worst_input", std::to_string(worstInput));
		EXPECT_LE(worst, bound) << name << " at " << worstInput << " (bits 0x" << std::hex
								<< BitsOf<uint32_t>(worstInput) << ")";
		return worst;
	}
	/* The OpenCL built-in of one double argument fails the compile with
	 * a message naming it. */
	void ExpectDoubleArgumentFailsTheCompile(const std::string &name)
	{
		WriterTest::SetUp();
		const std::string mangled = "_Z" + std::to_string(name.size()) + name + "d";
		Parse(("declare double @" + mangled + "(double)\n" + "define double @k(double %x) {\n" +
		       "  %r = call double @" + mangled + "(double %x)\n" + "  ret double %r\n}\n" + kOpenCL)
		          .c_str());
		ASSERT_TRUE(module);
		TargetAnalysisManagers analyses;
		BuiltinsWriterPass(BuiltinsWriterOptions(), nullptr).run(*module, analyses.modules);
		EXPECT_TRUE(FlushCompileFailures(*module)) << name;
		const std::vector<std::string> failures = GetCompileFailures(*module);
		ASSERT_FALSE(failures.empty()) << name;
		EXPECT_NE(failures.front().find(name + " of double"), std::string::npos) << failures.front();
	}
	/* Written bodies are private; tests call them by name. */
	void ExposeWrittenFunctions()
	{
		for (llvm::Function &function : *module)
		{
			if (!function.isDeclaration())
			{
				function.setLinkage(llvm::GlobalValue::ExternalLinkage);
			}
		}
	}
};

} // namespace math_test

#endif /* GLINTOR_BUILTINS_TESTS_MATH_TEST_SUPPORT_H */
