/*
 * The double-support pass on whole modules, and the emulated operations it
 * writes run on the host: the host's IEEE double arithmetic is an exact
 * oracle, so results are compared bit for bit (NaNs as NaNs, except where
 * the fused multiply-add gives its one pattern) over a table of edge values
 * and seeded random patterns.
 */
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <llvm/IR/InstIterator.h>

#include "builtins/double_support.h"
#include "builtins/tests/math_test_support.h"
#include "passes/pass_wrappers.h"

namespace
{

// Comparing these patterns tells 0.0 from -0.0 and one NaN from another, which == on doubles
// cannot do, so the tests below mostly compare bits.
uint64_t Bits(double value)
{
	return BitsOf<uint64_t>(value);
}

double FromBits(uint64_t bits)
{
	return BitsOf<double>(bits);
}

using math_test::UlpDistance;

// Answers the module's calls of the single-precision reciprocal, which SetUp renames to
// host_recip_f. The host's division rounds correctly and gives an infinity for a zero argument.
extern "C" float DoubleSupportHostRecipF(float x)
{
	return 1.0f / x;
}

// Indexed by LLVM's fcmp predicate number, so the order must not change. Bit 0 accepts equal, bit
// 1 greater, bit 2 less and bit 3 unordered: olt is 4, ole is 4 + 1 = 5, ult is 8 + 4 = 12.
const char *const kPredicateNames[16] = {"false", "oeq", "ogt", "oge", "olt", "ole", "one", "ord",
                                         "uno",   "ueq", "ugt", "uge", "ult", "ule", "une", "true"};

/* One function per operation, each on plain doubles or through pointers
 * for vectors, so the host calls them with C signatures. */
std::string ArithmeticModule()
{
	// Each wrapper holds one operation, so a wrong result points at one expansion. Halves and
	// packed words cross the call as plain integers, which spares the host a half or vector type.
	// fma_v2 computes a * b + a, and cmp_v3 returns lane i of the compare in bit i.
	std::string text = R"(
declare double @llvm.fma.f64(double, double, double)
declare double @llvm.fabs.f64(double)
declare double @llvm.copysign.f64(double, double)
declare double @llvm.round.f64(double)
declare double @llvm.roundeven.f64(double)
declare double @llvm.rint.f64(double)
declare double @llvm.nearbyint.f64(double)
declare double @llvm.qlu.frac.f64(double)
declare double @llvm.qlu.lrp.f64(double, double, double)
declare double @llvm.qlu.dot.v3f64(<3 x double>, <3 x double>)
declare <2 x i32> @llvm.qlu.unpackd(double)
declare double @llvm.qlu.packd(<2 x i32>)
declare <2 x double> @llvm.fma.v2f64(<2 x double>, <2 x double>, <2 x double>)
define double @add(double %a, double %b) {
  %r = fadd double %a, %b
  ret double %r
}
define double @sub(double %a, double %b) {
  %r = fsub double %a, %b
  ret double %r
}
define double @mul(double %a, double %b) {
  %r = fmul double %a, %b
  ret double %r
}
define double @div(double %a, double %b) {
  %r = fdiv double %a, %b
  ret double %r
}
define double @fma(double %a, double %b, double %c) {
  %r = call double @llvm.fma.f64(double %a, double %b, double %c)
  ret double %r
}
define double @neg(double %a) {
  %r = fneg double %a
  ret double %r
}
define double @fabs(double %a) {
  %r = call double @llvm.fabs.f64(double %a)
  ret double %r
}
define double @copysign(double %a, double %b) {
  %r = call double @llvm.copysign.f64(double %a, double %b)
  ret double %r
}
define double @round(double %a) {
  %r = call double @llvm.round.f64(double %a)
  ret double %r
}
define double @roundeven(double %a) {
  %r = call double @llvm.roundeven.f64(double %a)
  ret double %r
}
define double @rint(double %a) {
  %r = call double @llvm.rint.f64(double %a)
  ret double %r
}
define double @nearbyint(double %a) {
  %r = call double @llvm.nearbyint.f64(double %a)
  ret double %r
}
define double @frac(double %a) {
  %r = call double @llvm.qlu.frac.f64(double %a)
  ret double %r
}
define double @lrp(double %x, double %y, double %a) {
  %r = call double @llvm.qlu.lrp.f64(double %x, double %y, double %a)
  ret double %r
}
define double @dot3(<3 x double>* %p, <3 x double>* %q) {
  %a = load <3 x double>, <3 x double>* %p
  %b = load <3 x double>, <3 x double>* %q
  %r = call double @llvm.qlu.dot.v3f64(<3 x double> %a, <3 x double> %b)
  ret double %r
}
define i64 @unpack(double %a) {
  %v = call <2 x i32> @llvm.qlu.unpackd(double %a)
  %r = bitcast <2 x i32> %v to i64
  ret i64 %r
}
define double @pack(i64 %a) {
  %v = bitcast i64 %a to <2 x i32>
  %r = call double @llvm.qlu.packd(<2 x i32> %v)
  ret double %r
}
define void @add_v2(<2 x double>* %p, <2 x double>* %q) {
  %a = load <2 x double>, <2 x double>* %p
  %b = load <2 x double>, <2 x double>* %q
  %r = fadd <2 x double> %a, %b
  store <2 x double> %r, <2 x double>* %p
  ret void
}
define void @fma_v2(<2 x double>* %p, <2 x double>* %q) {
  %a = load <2 x double>, <2 x double>* %p
  %b = load <2 x double>, <2 x double>* %q
  %r = call <2 x double> @llvm.fma.v2f64(<2 x double> %a, <2 x double> %b, <2 x double> %a)
  store <2 x double> %r, <2 x double>* %p
  ret void
}
define void @div_v2(<2 x double>* %p, <2 x double>* %q) {
  %a = load <2 x double>, <2 x double>* %p
  %b = load <2 x double>, <2 x double>* %q
  %r = fdiv <2 x double> %a, %b
  store <2 x double> %r, <2 x double>* %p
  ret void
}
define i8 @cmp_v3(<3 x double>* %p, <3 x double>* %q) {
  %a = load <3 x double>, <3 x double>* %p
  %b = load <3 x double>, <3 x double>* %q
  %c = fcmp olt <3 x double> %a, %b
  %i = bitcast <3 x i1> %c to i3
  %r = zext i3 %i to i8
  ret i8 %r
}
define i32 @fptosi32(double %a) {
  %r = fptosi double %a to i32
  ret i32 %r
}
define i32 @fptoui32(double %a) {
  %r = fptoui double %a to i32
  ret i32 %r
}
define i64 @fptosi64(double %a) {
  %r = fptosi double %a to i64
  ret i64 %r
}
define i64 @fptoui64(double %a) {
  %r = fptoui double %a to i64
  ret i64 %r
}
define double @sitofp32(i32 %a) {
  %r = sitofp i32 %a to double
  ret double %r
}
define double @uitofp32(i32 %a) {
  %r = uitofp i32 %a to double
  ret double %r
}
define double @sitofp64(i64 %a) {
  %r = sitofp i64 %a to double
  ret double %r
}
define double @uitofp64(i64 %a) {
  %r = uitofp i64 %a to double
  ret double %r
}
define float @fptrunc(double %a) {
  %r = fptrunc double %a to float
  ret float %r
}
define double @fpext(float %a) {
  %r = fpext float %a to double
  ret double %r
}
define double @fpext_half(i16 %a) {
  %h = bitcast i16 %a to half
  %r = fpext half %h to double
  ret double %r
}
)";
	for (unsigned predicate = 0; predicate < 16; ++predicate)
	{
		// The functions are named by number, cmp0 to cmp15, so that the compare test can look them
		// up in a loop; number 4 becomes @cmp4 holding "fcmp olt".
		const std::string number = std::to_string(predicate);
		text += "define i1 @cmp" + number + "(double %a, double %b) {\n  %r = fcmp " + kPredicateNames[predicate] +
		        " double %a, %b\n  ret i1 %r\n}\n";
	}
	return text + kGLSL;
}

/* Edge doubles: signed zeros, infinities, NaNs with payloads, the ends of
 * the denormal and normal ranges, 1 and 2^52, 2^53 with their neighbours,
 * halfway cases. */
std::vector<double> EdgeValues()
{
	// Several entries are chosen for what they do in pairs. 0x1p-53 is half the spacing above 1.0,
	// so 1.0 + 0x1p-53 is an exact tie that must go to the even 1.0. Above 0x1p53 the spacing is
	// 2, hence the neighbour 0x1p53 + 2. One NaN has the quiet bit set and the other does not.
	std::vector<double> values = {0.0,
	                              -0.0,
	                              INFINITY,
	                              -INFINITY,
	                              FromBits(0x7FF8000000000123ull),
	                              FromBits(0xFFF0000000000001ull),
	                              FromBits(1),
	                              -FromBits(1),
	                              FromBits(0x000FFFFFFFFFFFFFull),
	                              FromBits(0x0010000000000000ull),
	                              -FromBits(0x0010000000000000ull),
	                              FromBits(0x7FEFFFFFFFFFFFFFull),
	                              -FromBits(0x7FEFFFFFFFFFFFFFull),
	                              1.0,
	                              -1.0,
	                              std::nextafter(1.0, 2.0),
	                              std::nextafter(1.0, 0.0),
	                              0x1p52,
	                              std::nextafter(0x1p52, 0.0),
	                              0x1p52 + 1,
	                              0x1p53,
	                              0x1p53 + 2,
	                              std::nextafter(0x1p53, 0.0),
	                              0.5,
	                              -0.5,
	                              1.5,
	                              2.5,
	                              -2.5,
	                              3.0,
	                              0x1p-53,
	                              0x1p1023,
	                              0x1p-1022 * 0.75,
	                              0.1,
	                              -7.25};
	return values;
}

/* A seeded sample of patterns: uniform, near the denormals, and with
 * moderate exponents. */
std::vector<double> RandomValues(size_t count, uint64_t seed)
{
	// The standard fixes the sequence of this generator, so a seed gives the same values on every
	// run and a failure can be repeated.
	std::mt19937_64 generator(seed);
	std::vector<double> values;
	for (size_t i = 0; i < count; ++i)
	{
		uint64_t bits = generator();
		switch (i % 3)
		{
		case 1:
			// The mask keeps the sign, the fraction and the two lowest exponent bits, so the
			// exponent field is 0 to 3: denormals, where it is 0, and the smallest normal numbers.
			bits &= 0x803FFFFFFFFFFFFFull;
			break;
		case 2:
			// The exponent field becomes 1000 to 1047. With the bias of 1023 the magnitudes run
			// from 2^-23 to just below 2^25, where sums, products and conversions to integers stay
			// in range.
			bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(1000 + bits % 48) << 52);
			break;
		default:
			break;
		}
		values.push_back(FromBits(bits));
	}
	return values;
}

/* Pairs of edge values, then random pairs, a share of them with equal or
 * adjacent exponents (cancellation) and a share in the denormal range. */
std::vector<std::pair<double, double>> Pairs(size_t random, uint64_t seed)
{
	// All ordered pairs of edge values come first, since division, subtraction and copysign depend
	// on the order of operands. With 34 edge values, a call asking for 3000 random pairs returns
	// 34 * 34 + 3000 = 4156.
	std::vector<std::pair<double, double>> pairs;
	const std::vector<double> edges = EdgeValues();
	for (double a : edges)
	{
		for (double b : edges)
		{
			pairs.emplace_back(a, b);
		}
	}
	std::mt19937_64 generator(seed);
	const std::vector<double> sample = RandomValues(random, seed);
	for (size_t i = 0; i < random; ++i)
	{
		double a = sample[i];
		uint64_t other = generator();
		switch (i % 4)
		{
		case 1: /* equal exponent, either sign */
			other = (other & 0x800FFFFFFFFFFFFFull) | (Bits(a) & 0x7FF0000000000000ull);
			break;
		case 2: /* one exponent apart, few bits differ */
			// The exclusive or can change just the sign and the low 16 fraction bits; the addition
			// then raises the exponent field by one. A field of 2046 becomes 2047, which makes an
			// infinity or NaN, and from 2047 the carry runs into the sign bit.
			other = (Bits(a) ^ (other & 0x800000000000FFFFull)) + (uint64_t(1) << 52);
			break;
		case 3: /* denormals */
			// With the exponent field cleared the value is a denormal, or a signed zero if the
			// fraction is zero too.
			other &= 0x800FFFFFFFFFFFFFull;
			break;
		default:
			break;
		}
		pairs.emplace_back(a, FromBits(other));
	}
	return pairs;
}

// Runs the pass over the arithmetic module and compiles the result for the host, so that tests
// call the emulated operations as C functions. GoogleTest makes a new fixture for each test, so
// the module is parsed, rewritten and compiled afresh every time.
class DoubleSupportHostTest : public math_test::MathHostTest
{
  protected:
	void SetUp() override
	{
		// Calls HostTest directly and so passes over any SetUp that MathHostTest has; the steps
		// below do the module's preparation instead.
		HostTest::SetUp();
		Parse(ArithmeticModule().c_str());
		// A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
		// module and look up functions without checking again that it parsed and compiled.
		ASSERT_TRUE(module);
		TargetAnalysisManagers analyses;
		// The pass has to run before the compile, or the host would execute its own double
		// instructions and the comparison with the oracle would prove nothing.
		const llvm::PreservedAnalyses preserved = DoubleSupportPass().run(*module, analyses.modules);
		EXPECT_FALSE(preserved.areAllPreserved());
		// The streamed message is evaluated only when the check fails, so front() is not reached
		// when no failure was recorded.
		EXPECT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
		ExposeWrittenFunctions();
		// The name after the @ must be the one bound below, as that is how the renamed call finds
		// its host function.
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		BindHostMath();
		Bind("sqrtf", &::sqrtf);
		Bind("host_recip_f", &DoubleSupportHostRecipF);
		ASSERT_TRUE(Compile()) << printed;
	}

	/* Bit for bit; any NaN matches any NaN unless a pattern is asked. */
	static bool Same(double got, double want)
	{
		// Only the wanted value needs the NaN test: if it is a number and the result is a NaN, the
		// patterns differ and the comparison below fails. Zeros of opposite sign also count as
		// different.
		if (std::isnan(want))
		{
			return std::isnan(got);
		}
		return Bits(got) == Bits(want);
	}
};

TEST_F(DoubleSupportHostTest, NoDoubleArithmeticIsLeft)
{
	for (llvm::Function &function : *module)
	{
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			// Both ends are inspected because either may be the only double: fptosi and fcmp take
			// doubles but return integers, while sitofp returns a double from an integer.
			// Instructions with no operands, such as a void return, must be kept away from
			// getOperand(0).
			const bool doubles = instruction.getType()->getScalarType()->isDoubleTy() ||
			                     (instruction.getNumOperands() > 0 &&
			                      instruction.getOperand(0)->getType()->getScalarType()->isDoubleTy());
			const bool arithmetic = instruction.isBinaryOp() || instruction.isUnaryOp() || instruction.isCast() ||
			                        llvm::isa<llvm::FCmpInst>(instruction);
			// A bitcast only reinterprets the pattern and computes nothing, so it may stay. Loads,
			// stores, selects and returns of doubles are not counted as arithmetic and may stay as
			// well.
			if (doubles && arithmetic && !llvm::isa<llvm::BitCastInst>(instruction))
			{
				ADD_FAILURE() << function.getName().str() << ": " << ValueText(&instruction);
			}
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				// An indirect call has no called function. The assertion stops the test there,
				// before the callee is dereferenced.
				const llvm::Function *callee = call->getCalledFunction();
				ASSERT_NE(callee, nullptr);
				// Intrinsics are declarations, so a call of one that returns a double or takes one
				// first is an operation the pass did not serve. Calls of functions with a body are
				// the expansions themselves.
				EXPECT_FALSE(
					callee->isDeclaration() &&
					(call->getType()->getScalarType()->isDoubleTy() ||
				     (call->arg_size() > 0 && call->getArgOperand(0)->getType()->getScalarType()->isDoubleTy())))
					<< callee->getName().str() << " left unwritten";
			}
		}
	}
	/* The renamed intrinsics and their inlining marks. */
	llvm::Function *fma = module->getFunction("llvm_fma_f64");
	ASSERT_NE(fma, nullptr);
	// The fused multiply-add stays a real call while the small expansions that use it are inlined
	// into their callers, so its body exists once.
	EXPECT_TRUE(fma->hasFnAttribute(llvm::Attribute::NoInline));
	EXPECT_FALSE(fma->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_EQ(module->getFunction("llvm.fma.f64"), nullptr);
	llvm::Function *negate = module->getFunction("_Z10expandFNegd");
	ASSERT_NE(negate, nullptr);
	EXPECT_TRUE(negate->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_TRUE(Inlined("llvm_qlu_recip_f64"));
	// These are Itanium-mangled names: the length, the name, then one letter per parameter.
	// _Z10expandDAdddd is the ten letters expandDAdd followed by dd for two doubles.
	for (const char *name : {"_Z10expandDAdddd", "_Z10expandDDivdd", "_Z12expandFPToUId"})
	{
		llvm::Function *function = module->getFunction(name);
		ASSERT_NE(function, nullptr) << name;
		EXPECT_TRUE(function->hasFnAttribute(llvm::Attribute::ReadOnly)) << name;
		EXPECT_TRUE(function->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
	}
}

TEST_F(DoubleSupportHostTest, AddSubtractMultiplyBitForBit)
{
	auto *add = Lookup<double(double, double)>("add");
	auto *sub = Lookup<double(double, double)>("sub");
	auto *mul = Lookup<double(double, double)>("mul");
	ASSERT_TRUE(add && sub && mul);
	size_t failures = 0;
	for (const auto &[a, b] : Pairs(3000, 216))
	{
		// Each row pairs the emulated result with the host's own operator, which rounds to nearest
		// with ties to even.
		const double results[3][2] = {{add(a, b), a + b}, {sub(a, b), a - b}, {mul(a, b), a * b}};
		for (const auto &result : results)
		{
			// The counter rises only on a mismatch, since && stops at a match. The first ten are
			// printed and the rest just counted, so a broken operation does not flood the log; the
			// total is checked after the loop.
			if (!Same(result[0], result[1]) && ++failures <= 10)
			{
				ADD_FAILURE() << std::hexfloat << a << " " << b << ": " << result[0] << " want " << result[1];
			}
		}
	}
	EXPECT_EQ(failures, 0u);
	/* The signs the Part names. */
	EXPECT_EQ(Bits(add(0.0, -0.0)), Bits(0.0));
	// Bits are compared because 0.0 == -0.0 holds. When rounding to nearest, a sum of zeros is
	// negative only if both are; 0.0 + -0.0 is therefore positive.
	EXPECT_EQ(Bits(add(-0.0, -0.0)), Bits(-0.0));
	EXPECT_EQ(Bits(sub(-0.0, 0.0)), Bits(-0.0));
	EXPECT_EQ(Bits(mul(-3.0, 0.0)), Bits(-0.0));
	// Stricter than Same: an invalid product must give exactly this NaN, not just any NaN.
	EXPECT_EQ(Bits(mul(INFINITY, 0.0)), 0xFFF8000000000000ull);
}

TEST_F(DoubleSupportHostTest, FusedMultiplyAddBitForBit)
{
	auto *fma = Lookup<double(double, double, double)>("fma");
	ASSERT_NE(fma, nullptr);
	size_t failures = 0;
	auto check = [&](double a, double b, double c)
	{
		const double got = fma(a, b, c);
		const double want = std::fma(a, b, c);
		// The fused multiply-add must return one fixed NaN whatever payloads went in, so Same is
		// too lenient here.
		const bool same = std::isnan(want) ? Bits(got) == 0xFFF8000000000000ull : Bits(got) == Bits(want);
		if (!same && ++failures <= 10)
		{
			ADD_FAILURE() << std::hexfloat << a << " " << b << " " << c << ": " << got << " want " << want;
		}
	};
	const std::vector<double> edges = EdgeValues();
	// The strides keep the run short: 17 values of a, all 34 of b and 12 of c make 6936 triples in
	// place of 39304.
	for (size_t i = 0; i < edges.size(); i += 2)
	{
		for (double b : edges)
		{
			for (size_t k = 0; k < edges.size(); k += 3)
			{
				check(edges[i], b, edges[k]);
			}
		}
	}
	std::mt19937_64 generator(218);
	const std::vector<double> sample = RandomValues(4000, 2180);
	// Each value serves first as b and then as a of the next triple, so 4000 samples give 3999
	// triples.
	for (size_t i = 0; i + 1 < sample.size(); ++i)
	{
		const double a = sample[i];
		const double b = sample[i + 1];
		double c = FromBits(generator());
		// The factor is 1 + k * 2^-52 with k from -2 to 2. With k = 0 the addend is the negated
		// rounded product, so unless the range is left the exact answer is the product's rounding
		// error, which only a product kept at full width can give.
		if (i % 2 == 0)
		{
			/* An addend near minus the product: deep cancellation. */
			c = -(a * b) * (1.0 + double(int(generator() % 5) - 2) * 0x1p-52);
		}
		check(a, b, c);
	}
	EXPECT_EQ(failures, 0u);
	/* The Part's table. */
	EXPECT_EQ(Bits(fma(INFINITY, 0.0, 1.0)), 0xFFF8000000000000ull);
	// The product is infinite and the addend is the opposite infinity, so the operation is
	// invalid.
	EXPECT_EQ(Bits(fma(INFINITY, 2.0, -INFINITY)), 0xFFF8000000000000ull);
	EXPECT_EQ(Bits(fma(0.0, 7.0, 3.5)), Bits(3.5));
	EXPECT_EQ(Bits(fma(1.0, 1.0, -1.0)), Bits(0.0));
	// The exact product is 1 - 2^-104. Rounding it before the addition would give 1 and then 0, so
	// this case shows that the rounding happens once.
	EXPECT_EQ(fma(1.0 + 0x1p-52, 1.0 - 0x1p-52, -1.0), -0x1p-104);
	// 1 + 2^-53 lies halfway between 1 and the next double, and the tie goes to the even 1.
	EXPECT_EQ(fma(1.0, 1.0, 0x1p-53), 1.0);
	EXPECT_EQ(Bits(fma(0x1p-1074, 0.5, 0.0)), Bits(0.0));
	// With 2^-1074 as the unit of the denormals, 1.5 units is a tie between 1 and 2 and goes to
	// the even 2, which is 2^-1073. The case before it is half a unit, a tie between 0 and 1 that
	// goes to 0.
	EXPECT_EQ(fma(0x1p-1074, 1.5, 0.0), 0x1p-1073);
	// A denormal factor with a normal result: the input has to be normalised first, or its leading
	// bit would be misplaced.
	EXPECT_EQ(fma(0x1p-1060, 0x1p50, 0.0), 0x1p-1010);
	/* A finite product past the range meets an infinity: the infinity,
	 * as IEEE 754 has it. */
	EXPECT_EQ(fma(FromBits(0x7FEFFFFFFFFFFFFFull), 2.0, -INFINITY), -INFINITY);
	// The product 2^1024 is past the range, but subtracting the largest double, 2^1024 - 2^971,
	// brings it back to 2^971. Overflow may thus be decided only after the addition.
	EXPECT_EQ(fma(0x1p1023, 2.0, -FromBits(0x7FEFFFFFFFFFFFFFull)), 0x1p971);
}

// Unlike the other basic operations, division is not held to correct rounding: a result may be one
// unit in the last place away from the host's.
TEST_F(DoubleSupportHostTest, DivisionWithinOneUlp)
{
	auto *div = Lookup<double(double, double)>("div");
	ASSERT_NE(div, nullptr);
	size_t inexact = 0;
	uint64_t worst = 0;
	size_t count = 0;
	for (const auto &[a, b] : Pairs(3000, 219))
	{
		const double got = div(a, b);
		const double want = a / b;
		++count;
		if (Same(got, want))
		{
			continue;
		}
		// A quotient that differs from the host's is counted here even when it is within the
		// bound; the figures are printed to show the accuracy and do not decide the test.
		++inexact;
		worst = std::max(worst, UlpDistance(got, want));
		EXPECT_LE(UlpDistance(got, want), 1u) << std::hexfloat << a << " / " << b << ": " << got << " want " << want;
	}
	std::printf("division: %zu of %zu quotients not correctly rounded, worst %llu ulp\n", inexact, count,
	            static_cast<unsigned long long>(worst));
	/* Signed zeros of the exact quotient; the Part's table. */
	EXPECT_EQ(Bits(div(-0.0, 3.0)), Bits(-0.0));
	// The sign of the quotient is the exclusive or of the operands' signs, even when the result is
	// zero. Comparing the values alone would accept either zero.
	EXPECT_EQ(Bits(div(0.0, -3.0)), Bits(-0.0));
	EXPECT_EQ(Bits(div(-5.0, INFINITY)), Bits(-0.0));
	EXPECT_EQ(Bits(div(5.0, INFINITY)), Bits(0.0));
	EXPECT_EQ(div(6.0, 3.0), 2.0);
	EXPECT_EQ(div(1.0, 0.0), INFINITY);
	EXPECT_TRUE(std::isnan(div(0.0, 0.0)));
	EXPECT_TRUE(std::isnan(div(INFINITY, -INFINITY)));
}

TEST_F(DoubleSupportHostTest, SignOperationsAndPacking)
{
	auto *neg = Lookup<double(double)>("neg");
	auto *fabs = Lookup<double(double)>("fabs");
	auto *copysign = Lookup<double(double, double)>("copysign");
	auto *unpack = Lookup<uint64_t(double)>("unpack");
	auto *pack = Lookup<double(uint64_t)>("pack");
	ASSERT_TRUE(neg && fabs && copysign && unpack && pack);
	for (const auto &[a, b] : Pairs(500, 220))
	{
		// These are pure bit operations, so NaNs must keep their payload and quiet bit as well.
		// That is why the loop compares patterns throughout and does not use Same.
		EXPECT_EQ(Bits(neg(a)), Bits(a) ^ 0x8000000000000000ull);
		EXPECT_EQ(Bits(fabs(a)), Bits(a) & 0x7FFFFFFFFFFFFFFFull);
		EXPECT_EQ(Bits(copysign(a, b)), Bits(std::copysign(a, b))) << std::hexfloat << a << " " << b;
		// Packing and unpacking are each checked against the pattern itself. A round trip alone
		// would not notice both of them swapping the two words.
		EXPECT_EQ(unpack(a), Bits(a));
		EXPECT_EQ(Bits(pack(Bits(a))), Bits(a));
	}
	EXPECT_EQ(Bits(copysign(3.0, -0.0)), Bits(-3.0));
	EXPECT_EQ(Bits(copysign(3.0, FromBits(0xFFF8000000000000ull))), Bits(-3.0));
	EXPECT_EQ(unpack(1.0), 0x3FF0000000000000ull);
}

TEST_F(DoubleSupportHostTest, RoundingToNearestAndFraction)
{
	auto *round = Lookup<double(double)>("round");
	auto *roundeven = Lookup<double(double)>("roundeven");
	auto *rint = Lookup<double(double)>("rint");
	auto *nearbyint = Lookup<double(double)>("nearbyint");
	auto *frac = Lookup<double(double)>("frac");
	ASSERT_TRUE(round && roundeven && rint && nearbyint && frac);
	std::vector<double> values = EdgeValues();
	for (double value : RandomValues(3000, 221))
	{
		values.push_back(value);
	}
	// Halves exist only below 2^52, so the last two are near the limit. 2^51 + 0.5 goes to 2^51 +
	// 1 under round but to the even 2^51 under roundeven; 2^52 - 0.5 goes to 2^52 under both.
	for (double halfway : {0.5, 1.5, 2.5, 3.5, -2.5, -0.5, 0x1p51 + 0.5, 0x1p52 - 0.5})
	{
		values.push_back(halfway);
	}
	// std::nearbyint follows the host's current rounding mode, and it stands for ties-to-even
	// below only while that mode is to nearest.
	ASSERT_EQ(std::fegetround(), FE_TONEAREST);
	for (double x : values)
	{
		EXPECT_TRUE(Same(round(x), std::round(x))) << std::hexfloat << x << ": " << round(x);
		EXPECT_TRUE(Same(roundeven(x), std::nearbyint(x))) << std::hexfloat << x << ": " << roundeven(x);
		EXPECT_TRUE(Same(rint(x), std::nearbyint(x))) << std::hexfloat << x;
		EXPECT_TRUE(Same(nearbyint(x), std::nearbyint(x))) << std::hexfloat << x;
		// The subtraction rounds too, so a tiny negative x gives 1.0 and not something below it:
		// -2^-1074 has the floor -1, and 1 - 2^-1074 rounds to 1. An infinity gives a NaN.
		EXPECT_TRUE(Same(frac(x), x - std::floor(x))) << std::hexfloat << x << ": " << frac(x);
	}
	EXPECT_EQ(round(2.5), 3.0);
	EXPECT_EQ(roundeven(2.5), 2.0);
	EXPECT_EQ(Bits(round(-0.4)), Bits(-0.0));
	// The fraction bits are all ones here, so rounding up has to carry into the exponent.
	EXPECT_EQ(roundeven(std::nextafter(2.0, 0.0)), 2.0);
	EXPECT_EQ(Bits(frac(INFINITY)), 0xFFF8000000000000ull);
	EXPECT_EQ(frac(-2.25), 0.75);
}

TEST_F(DoubleSupportHostTest, ComparesEveryPredicate)
{
	using Compare = bool(double, double);
	Compare *compares[16];
	for (unsigned predicate = 0; predicate < 16; ++predicate)
	{
		compares[predicate] = Lookup<Compare>(("cmp" + std::to_string(predicate)).c_str());
		ASSERT_NE(compares[predicate], nullptr);
	}
	// Computes a predicate from the host's relational operators. Numbers 1 to 6 index the table
	// and need both operands ordered; 9 to 14 use the same entries less 8 and also accept
	// unordered ones. With a NaN, a != b is true, yet predicate 6 (one) is false and 14 (une) is
	// true.
	auto reference = [](unsigned predicate, double a, double b)
	{
		const bool unordered = std::isnan(a) || std::isnan(b);
		const bool results[7] = {false, a == b, a > b, a >= b, a < b, a <= b, a != b};
		switch (predicate)
		{
		case 0:
			return false;
		case 7:
			return !unordered;
		case 8:
			return unordered;
		case 15:
			return true;
		default:
			return predicate < 7 ? !unordered && results[predicate] : unordered || results[predicate - 8];
		}
	};
	for (const auto &[a, b] : Pairs(1000, 222))
	{
		for (unsigned predicate = 0; predicate < 16; ++predicate)
		{
			EXPECT_EQ(compares[predicate](a, b), reference(predicate, a, b))
				<< kPredicateNames[predicate] << " " << std::hexfloat << a << " " << b;
		}
	}
	/* The predicate reaches the function as metadata. */
	llvm::Function *less = module->getFunction("_Z12expandDCmp_4dd");
	// The predicate number is part of the function's name too, so each predicate has a function of
	// its own; 4 is olt.
	ASSERT_NE(less, nullptr);
	llvm::MDNode *node = less->getMetadata("FP64.Predicate");
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(llvm::cast<llvm::MDString>(node->getOperand(0))->getString(), "4");
}

TEST_F(DoubleSupportHostTest, Conversions)
{
	auto *toInt32 = Lookup<int32_t(double)>("fptosi32");
	auto *toUint32 = Lookup<uint32_t(double)>("fptoui32");
	auto *toInt64 = Lookup<int64_t(double)>("fptosi64");
	auto *toUint64 = Lookup<uint64_t(double)>("fptoui64");
	auto *fromInt32 = Lookup<double(int32_t)>("sitofp32");
	auto *fromUint32 = Lookup<double(uint32_t)>("uitofp32");
	auto *fromInt64 = Lookup<double(int64_t)>("sitofp64");
	auto *fromUint64 = Lookup<double(uint64_t)>("uitofp64");
	auto *toFloat = Lookup<float(double)>("fptrunc");
	auto *fromFloat = Lookup<double(float)>("fpext");
	auto *fromHalf = Lookup<double(uint16_t)>("fpext_half");
	ASSERT_TRUE(toInt32 && toUint32 && toInt64 && toUint64 && fromInt32 && fromUint32 && fromInt64 && fromUint64 &&
	            toFloat && fromFloat && fromHalf);
	std::vector<double> values = EdgeValues();
	// The values sit on both sides of the integer limits. 4294967295.5 still fits 32 unsigned bits
	// after truncation and 4294967296.0 does not; 0x1p64 - 2048 is the largest double below 2^64.
	for (double extra : {-0.7, 1.9999, -2147483648.0, 2147483647.9, 2147483648.0, 3e9, 4294967295.5, 4294967296.0, 5e9,
	                     -5e9, 0x1p62, 0x1p63, -0x1p63, 0x1p64 - 2048, 0x1p64, 1e300})
	{
		values.push_back(extra);
	}
	for (double value : RandomValues(2000, 223))
	{
		values.push_back(value);
	}
	std::mt19937_64 generator(224);
	for (int i = 0; i < 1000; ++i)
	{
		// A 53-bit integer is scaled by 2^-53 to 2^26, so the magnitudes range from below 1 to
		// just under 2^79, past every integer limit tested.
		values.push_back(std::ldexp(double(generator() >> 11), int(generator() % 80) - 53) * ((i & 1) ? -1.0 : 1.0));
	}
	for (double x : values)
	{
		// The range checks use the truncated value, since 2147483647.9 is a valid input that gives
		// 2147483647.
		const double t = std::trunc(x);
		const bool finite = std::isfinite(x);
		// The range is checked before the cast because an out-of-range conversion is undefined in
		// C++. NaNs, infinities and values out of range are all expected to give INT32_MIN.
		EXPECT_EQ(toInt32(x), finite && t >= -0x1p31 && t < 0x1p31 ? int32_t(t) : INT32_MIN) << std::hexfloat << x;
		// Values of -1 and below are left out for the unsigned conversions. NaNs pass the first
		// test and are checked, and -0.7 passes the second because it truncates to zero.
		if (!(x < 0) || t == 0)
		{
			EXPECT_EQ(toUint32(x), finite && t < 0x1p32 ? uint32_t(t) : 0x80000000u) << std::hexfloat << x;
			EXPECT_EQ(toUint64(x), finite && t < 0x1p64 ? uint64_t(t) : 0x8000000000000000ull) << std::hexfloat << x;
		}
		EXPECT_EQ(toInt64(x), finite && t >= -0x1p63 && t < 0x1p63 ? int64_t(t) : INT64_MIN) << std::hexfloat << x;
		/* Truncation toward zero, finite values from 2^128 up to the
		 * infinity, NaNs to the pattern with fraction 1. */
		float want;
		if (std::isnan(x))
		{
			// The sign survives but the payload does not: 0xFFF0000000000001 becomes 0xFF800001.
			want = BitsOf<float>(uint32_t(Bits(x) >> 32 & 0x80000000u) | 0x7F800001u);
		}
		else if (std::fabs(x) >= 0x1p128)
		{
			want = std::copysign(INFINITY, x);
		}
		else
		{
			want = static_cast<float>(x);
			// The host's cast rounds to nearest, so a result larger in magnitude than x is moved
			// one float toward zero. The float nearest 0.1 is about 0.1000000015, so the next
			// lower one is wanted. Just below 2^128 the cast gives an infinity, and the step turns
			// it into the largest float.
			if (std::fabs(double(want)) > std::fabs(x))
			{
				want = std::nextafter(want, 0.0f);
			}
		}
		EXPECT_EQ(BitsOf<uint32_t>(toFloat(x)), BitsOf<uint32_t>(want)) << std::hexfloat << x;
		const float single = static_cast<float>(x);
		// NaNs are kept out because the emulated extension builds a different pattern from the
		// host's; the line after the loop checks it.
		if (!std::isnan(single))
		{
			EXPECT_EQ(Bits(fromFloat(single)), Bits(double(single))) << std::hexfloat << single;
		}
	}
	// The fraction 0x400000 lands unshifted in the low bits of the double, below an exponent of
	// all ones.
	EXPECT_EQ(Bits(fromFloat(BitsOf<float>(0x7FC00000u))), 0x7FF0000000400000ull);
	EXPECT_EQ(fromFloat(BitsOf<float>(1u)), 0x1p-149);
	// All 65536 half patterns are tried, so no sampling is needed.
	for (uint32_t half = 0; half < 0x10000; ++half)
	{
		const uint32_t exponent = (half >> 10) & 31;
		const uint32_t fraction = half & 1023;
		// The significand is taken as an integer, which is why the scale is 2^(exponent - 25). For
		// 0x3C00 the exponent is 15 and the fraction 0: 1024 * 2^-10 = 1. Denormals have no
		// implied 1024 and use the fixed scale 2^-24.
		const double magnitude =
			exponent == 0 ? std::ldexp(double(fraction), -24) : std::ldexp(double(fraction | 1024), int(exponent) - 25);
		const double want = (half & 0x8000) ? -magnitude : magnitude;
		if (exponent == 31)
		{
			// Infinities and NaNs: the sign moves from bit 15 to bit 63 and the fraction is placed
			// unshifted, so 0x7E00 gives 0x7FF0000000000200.
			EXPECT_EQ(Bits(fromHalf(uint16_t(half))),
			          (uint64_t(half & 0x8000) << 48) | 0x7FF0000000000000ull | fraction);
		}
		else
		{
			EXPECT_EQ(Bits(fromHalf(uint16_t(half))), Bits(want)) << half;
		}
	}
	// The entries near 2^53 and 2^54 are ties. Above 2^54 the spacing is 4, so 2^54 + 2 goes down
	// to 2^54 and 2^54 + 6 goes up to 2^54 + 8, each time to the even significand.
	std::vector<int64_t> integers = {0,
	                                 1,
	                                 -1,
	                                 INT32_MIN,
	                                 INT32_MAX,
	                                 INT64_MIN,
	                                 INT64_MAX,
	                                 0xFFFFFFFF,
	                                 (int64_t(1) << 53) + 1,
	                                 (int64_t(1) << 54) + 2,
	                                 (int64_t(1) << 54) + 6,
	                                 -(int64_t(1) << 53) - 1};
	for (int i = 0; i < 2000; ++i)
	{
		integers.push_back(int64_t(generator()) >> (generator() % 64));
	}
	for (int64_t value : integers)
	{
		// The low 32 bits feed both 32-bit conversions: -1 becomes the word 0xFFFFFFFF, read as -1
		// by one and as 4294967295 by the other.
		const auto word = static_cast<uint32_t>(value);
		EXPECT_EQ(Bits(fromInt32(int32_t(word))), Bits(double(int32_t(word)))) << value;
		EXPECT_EQ(Bits(fromUint32(word)), Bits(double(word))) << value;
		EXPECT_EQ(Bits(fromInt64(value)), Bits(double(value))) << value;
		EXPECT_EQ(Bits(fromUint64(uint64_t(value))), Bits(double(uint64_t(value)))) << value;
	}
}

TEST_F(DoubleSupportHostTest, InterpolationDotAndVectors)
{
	auto *lrp = Lookup<double(double, double, double)>("lrp");
	auto *dot3 = Lookup<double(const double *, const double *)>("dot3");
	auto *addV2 = Lookup<void(double *, const double *)>("add_v2");
	auto *fmaV2 = Lookup<void(double *, const double *)>("fma_v2");
	auto *divV2 = Lookup<void(double *, const double *)>("div_v2");
	auto *cmpV3 = Lookup<uint8_t(const double *, const double *)>("cmp_v3");
	ASSERT_TRUE(lrp && dot3 && addV2 && fmaV2 && divV2 && cmpV3);
	const std::vector<std::pair<double, double>> pairs = Pairs(600, 225);
	for (size_t i = 0; i + 2 < pairs.size(); i += 3)
	{
		const double x = pairs[i].first;
		const double y = pairs[i].second;
		const double a = pairs[i + 1].first;
		// The difference is rounded first and then enters one fused multiply-add, so the weight a
		// is the last argument and a = 0 selects y.
		EXPECT_TRUE(Same(lrp(x, y, a), std::fma(x - y, a, y))) << std::hexfloat << x << " " << y << " " << a;
		/* A vector's lanes hold 4 doubles for the 3-lane loads. */
		alignas(32) double p[4] = {x, y, a, 0};
		// The loads in the module name no alignment and so assume the natural one of the vector
		// type, which these arrays have to provide.
		alignas(32) double q[4] = {pairs[i + 1].second, pairs[i + 2].first, pairs[i + 2].second, 0};
		// The lanes are accumulated from 0 to 2, starting from an addend of +0.0. Each step
		// rounds, so another order could give other bits.
		const double chain = std::fma(p[2], q[2], std::fma(p[1], q[1], std::fma(p[0], q[0], 0.0)));
		EXPECT_TRUE(Same(dot3(p, q), chain)) << std::hexfloat << x;
		const uint8_t less = uint8_t((p[0] < q[0]) | ((p[1] < q[1]) << 1) | ((p[2] < q[2]) << 2));
		EXPECT_EQ(cmpV3(p, q), less);
		// The vector functions write their result over the first argument, so each call gets its
		// own copy of x and y.
		alignas(16) double sum[2] = {x, y};
		addV2(sum, q);
		EXPECT_TRUE(Same(sum[0], x + q[0]) && Same(sum[1], y + q[1])) << std::hexfloat << x << " " << y;
		alignas(16) double fused[2] = {x, y};
		fmaV2(fused, q);
		EXPECT_TRUE(std::isnan(std::fma(x, q[0], x)) ? std::isnan(fused[0]) : Same(fused[0], std::fma(x, q[0], x)));
		EXPECT_TRUE(std::isnan(std::fma(y, q[1], y)) ? std::isnan(fused[1]) : Same(fused[1], std::fma(y, q[1], y)));
		alignas(16) double quotient[2] = {x, y};
		divV2(quotient, q);
		EXPECT_LE(UlpDistance(quotient[0], x / q[0]), 1u);
		EXPECT_LE(UlpDistance(quotient[1], y / q[1]), 1u);
	}
	EXPECT_EQ(Bits(lrp(5.0, 3.0, 0.0)), Bits(3.0));
	alignas(32) double zeros[4] = {-0.0, -0.0, -0.0, 0};
	alignas(32) double ones[4] = {1.0, 1.0, 1.0, 0};
	// Each product is -0.0, but the chain starts from +0.0, which makes the sum positive; starting
	// from the first product instead would give -0.0.
	EXPECT_EQ(Bits(dot3(zeros, ones)), Bits(0.0));
}

} // namespace

namespace
{

// Checks the rewritten IR itself: which functions are called, how they are named and what failures
// are recorded. Nothing is compiled for the host or executed.
class DoubleSupportPassTest : public HostTest
{
  protected:
	/* Runs the pass through its wrapper on the text; the failures it
	 * recorded, and whether it kept every analysis. */
	std::vector<std::string> RunPass(const std::string &text, bool *allPreserved = nullptr)
	{
		Parse(text.c_str());
		if (!module)
		{
			ADD_FAILURE() << "module does not parse";
			return {};
		}
		TargetAnalysisManagers analyses;
		const llvm::PreservedAnalyses preserved = DoubleSupportPass().run(*module, analyses.modules);
		if (allPreserved != nullptr)
		{
			*allPreserved = preserved.areAllPreserved();
		}
		// Failures are flushed before they are read below, the same order as in the host fixture.
		FlushCompileFailures(*module);
		for (llvm::Function &function : *module)
		{
			// Every function must pass the verifier, even when the pass recorded failures and left
			// some operations in place.
			ExpectVerifies(&function);
		}
		return GetCompileFailures(*module);
	}

	/* The callees of the function's calls, in order. */
	std::vector<std::string> Callees(const char *name)
	{
		std::vector<std::string> names;
		// The function has to exist in the module, and its calls must all be direct, since the
		// called function is dereferenced.
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(name)))
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				names.push_back(call->getCalledFunction()->getName().str());
			}
		}
		return names;
	}
};

TEST_F(DoubleSupportPassTest, ModuleWithoutDoublesIsUntouched)
{
	const std::string text = std::string(R"(
declare float @llvm.fma.f32(float, float, float)
define float @f(float %a, float %b) {
  %s = fadd float %a, %b
  %r = call float @llvm.fma.f32(float %s, float %b, float %a)
  ret float %r
}
)") + kGLSL;
	bool preserved = false;
	EXPECT_TRUE(RunPass(text, &preserved).empty());
	EXPECT_TRUE(preserved);
	EXPECT_NE(module->getFunction("llvm.fma.f32"), nullptr);
	EXPECT_EQ(Callees("f"), std::vector<std::string>{"llvm.fma.f32"});
	// Only f and the declaration remain, so the pass brought no helper functions into a module
	// that needs none.
	EXPECT_EQ(module->size(), 2u);
}

TEST_F(DoubleSupportPassTest, CallersShareOneFunctionPerNameOnOpenCL)
{
	const std::string text = std::string(R"(
declare i32 @_Z12expandFPToUId(double)
define double @f(double %a, double %b) {
  %s = fadd double %a, %b
  %c = fcmp olt double %s, %a
  %r = select i1 %c, double %s, double %b
  ret double %r
}
define <2 x double> @g(<2 x double> %a, double %b) {
  %s = fadd double %b, %b
  %v = fadd <2 x double> %a, %a
  ret <2 x double> %v
}
)") + kOpenCL;
	const std::vector<std::string> failures = RunPass(text);
	EXPECT_TRUE(failures.empty()) << failures.front();
	EXPECT_EQ(Callees("f"), (std::vector<std::string>{"_Z10expandDAdddd", "_Z12expandDCmp_4dd"}));
	// Dv2_d is the mangling of a vector of two doubles, so the scalar and the vector addition get
	// separate functions. The unused scalar sum in g is rewritten as well and shares the function
	// that f calls.
	EXPECT_EQ(Callees("g"), (std::vector<std::string>{"_Z10expandDAdddd", "_Z10expandDAddDv2_dDv2_d"}));
	/* One body per name and signature; the vector fused multiply-add
	 * splits into calls of a scalar one, no "llvm." definition is left. */
	EXPECT_EQ(Callees("_Z10expandDAddDv2_dDv2_d").front(), "llvm_fma_v2f64");
	const std::vector<std::string> lanes = Callees("llvm_fma_v2f64");
	EXPECT_EQ(std::count(lanes.begin(), lanes.end(), "llvm_fma_f64"), 2);
	EXPECT_EQ(Callees("_Z10expandDAdddd"), std::vector<std::string>{"llvm_fma_f64"});
	for (llvm::Function &function : *module)
	{
		EXPECT_FALSE(!function.isDeclaration() && function.getName().startswith("llvm.")) << function.getName().str();
		// LLVM adds a dot and a number when a function name is already taken, so such a name would
		// reveal a second copy of the scalar body.
		EXPECT_FALSE(function.getName().contains("llvm_fma_f64.")) << function.getName().str();
	}
	llvm::Function *compare = module->getFunction("_Z12expandDCmp_4dd");
	ASSERT_NE(compare, nullptr);
	EXPECT_TRUE(compare->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_TRUE(compare->hasFnAttribute(llvm::Attribute::ReadOnly));
	/* A declaration named like a row is written even when nothing calls
	 * it; the unsigned conversion takes the signed row's handler. */
	EXPECT_FALSE(module->getFunction("_Z12expandFPToUId")->isDeclaration());
}

TEST_F(DoubleSupportPassTest, UnservedDoubleComputationFailsTheCompile)
{
	// Of the three operations only the addition can be served; it comes last, to show that the
	// pass goes on after a failure.
	const std::string text = std::string(R"(
declare double @llvm.sin.f64(double)
define double @f(double %a, double %b) {
  %r = frem double %a, %b
  %s = call double @llvm.sin.f64(double %r)
  %m = fadd double %s, 1.0
  ret double %m
}
)") + kGLSL;
	const std::vector<std::string> failures = RunPass(text);
	// Fatal on a mismatch, because the lines below index the list. The failures are expected in
	// the order of the instructions, frem first.
	ASSERT_EQ(failures.size(), 2u);
	EXPECT_NE(failures[0].find("frem"), std::string::npos) << failures[0];
	EXPECT_NE(failures[1].find("llvm.sin.f64"), std::string::npos) << failures[1];
	/* What can be served still is. */
	EXPECT_EQ(Callees("f"), (std::vector<std::string>{"llvm.sin.f64", "_Z10expandDAdddd"}));
}

} // namespace
