/*
 * The geometric built-ins as the system's registry writes them, executed
 * on the host against long double references. The target's reciprocal
 * square root and reciprocal are bound to host functions that return what
 * the hardware returns, infinities included: rsqrt(+0) = +inf,
 * rsqrt(+inf) = +0, recip(+inf) = +0 (the IEEE values, which the unit
 * gives); its dot and cross products to their definitions.
 */
#include <cmath>
#include <limits>

#include "builtins/tests/host_jit_support.h"
#include "builtins/tests/wrapper_module.h"

namespace
{

// Each type must have the lane count and width named in the symbol it is bound to, such as v4f32
// for V4F. Bind casts the function to void *, so no compiler checks that they agree.
typedef float V4F __attribute__((vector_size(16)));
typedef float V2F __attribute__((vector_size(8)));
typedef double V2D __attribute__((vector_size(16)));

// Square root and division round separately, so the result may miss the correctly rounded value by
// a last bit; the length checks allow a few steps for this.
float HostRsqrtF(float x)
{
	return 1.0f / std::sqrt(x);
}
double HostRsqrtD(double x)
{
	return 1.0 / std::sqrt(x);
}
float HostRecipF(float x)
{
	return 1.0f / x;
}
double HostRecipD(double x)
{
	return 1.0 / x;
}
// N and T cannot be deduced from the arguments, so every binding spells them out. The sum runs
// from lane 0 upward in T itself, without a wider intermediate type.
template <typename V, int N, typename T>
T HostDot(V a, V b)
{
	T sum = 0;
	for (int i = 0; i < N; ++i)
	{
		sum += a[i] * b[i];
	}
	return sum;
}
// Lane 3 of the result is a constant 0, whatever lane 3 of the operands holds.
V4F HostCross(V4F a, V4F b)
{
	V4F r = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
	return r;
}

/* Distance in float steps; NaN against NaN is 0. */
uint64_t Ulps(float got, long double want)
{
	// The reference is rounded to float first, so one past the float range becomes infinity and
	// matches an infinite result: lanes 3e38 and 3e38 have length 4.2e38, above the largest float,
	// 3.4e38.
	const float rounded = static_cast<float>(want);
	if (std::isnan(got) || std::isnan(rounded))
	{
		// NaN on one side only gives the largest distance, which fails whatever bound the caller
		// sets.
		return std::isnan(got) && std::isnan(rounded) ? 0 : UINT64_MAX;
	}
	// Covers equal infinities and zeros of opposite sign.
	if (got == rounded)
	{
		return 0;
	}
	auto ordered = [](float value) -> int64_t
	{
		const int32_t bits = BitsOf<int32_t>(value);
		// Maps float bits to integers that rise with the value. Negative floats read as negative
		// int32 with their order reversed, and subtracting from INT32_MIN turns it round: -0.0f
		// becomes 0 and the smallest negative denormal -1, two steps from the smallest positive
		// one. The range spans more than 32 bits, hence int64_t.
		return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
	};
	const int64_t d = ordered(got) - ordered(rounded);
	return uint64_t(d < 0 ? -d : d);
}

// Needs no scaling: the square of 3e38 is 9e76, past float but well inside even double, and the
// squares of the smallest test values do not underflow there either.
long double Length(std::initializer_list<long double> lanes)
{
	long double sum = 0;
	for (long double v : lanes)
	{
		sum += v * v;
	}
	return std::sqrt(sum);
}

class GeometricBuiltinsTest : public HostTest
{
  protected:
	// Writes the built-ins into the wrappers' module, then compiles it for the host. The writer
	// has to run on the target's own names; Rename only queues a replacement that Compile applies
	// to the printed text, which is why the bindings use the host spelling.
	bool Build(const WrapperModule &wrappers, const char *api, const BuiltinsWriterOptions &options = {})
	{
		ParseAndWriteBuiltins(wrappers.Text() + api, options);
		Rename("@llvm.qlu.", "@host.qlu.");
		Bind("host.qlu.rsqrt.f32", &HostRsqrtF);
		Bind("host.qlu.rsqrt.f64", &HostRsqrtD);
		Bind("host.qlu.recip.f32", &HostRecipF);
		Bind("host.qlu.recip.f64", &HostRecipD);
		Bind("host.qlu.dot.f32.v4f32", &HostDot<V4F, 4, float>);
		Bind("host.qlu.dot.f32.v2f32", &HostDot<V2F, 2, float>);
		Bind("host.qlu.dot.f64.v2f64", &HostDot<V2D, 2, double>);
		Bind("host.qlu.cross.v4f32", &HostCross);
		// An ASSERT inside ParseAndWriteBuiltins returns from that helper alone, so its failure
		// must be looked for here; otherwise Compile could go on to dereference a null module.
		return !HasFailure() && Compile();
	}
	// Usable only after Compile has set the JIT. An unknown name records a test failure and
	// returns null.
	WrapperEntry *Entry(const char *name) { return Lookup<WrapperEntry>(name); }
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(GeometricBuiltinsTest, OpenCLLengthDistanceAndNormalizeAcrossTheRange)
{
	WrapperModule wrappers;
	// A lane count of 0 stands for a scalar, as the mangled names show: length1 below takes a
	// plain f.
	wrappers.Add("length4", {"float", 0}, "_Z6lengthDv4_f", {{"float", 4}});
	wrappers.Add("length3", {"float", 0}, "_Z6lengthDv3_f", {{"float", 3}});
	wrappers.Add("fast_length2", {"float", 0}, "_Z11fast_lengthDv2_f", {{"float", 2}});
	wrappers.Add("length1", {"float", 0}, "_Z6lengthf", {{"float", 0}});
	wrappers.Add("length_d2", {"double", 0}, "_Z6lengthDv2_d", {{"double", 2}});
	wrappers.Add("distance4", {"float", 0}, "_Z8distanceDv4_fS_", {{"float", 4}, {"float", 4}});
	wrappers.Add("normalize4", {"float", 4}, "_Z9normalizeDv4_f", {{"float", 4}});
	wrappers.Add("native_normalize1", {"float", 0}, "_Z16native_normalizef", {{"float", 0}});
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	WrapperEntry *length4 = Entry("length4");
	WrapperEntry *length3 = Entry("length3");
	WrapperEntry *length2 = Entry("fast_length2");
	WrapperEntry *length1 = Entry("length1");
	WrapperEntry *lengthD2 = Entry("length_d2");
	WrapperEntry *distance4 = Entry("distance4");
	WrapperEntry *normalize4 = Entry("normalize4");
	WrapperEntry *normalize1 = Entry("native_normalize1");
	// The entries are called through raw pointers in the loop, so a missing one has to end the
	// test here.
	ASSERT_TRUE(length4 && length3 && length2 && length1 && lengthD2 && distance4 && normalize4 && normalize1);

	struct Case
	{
		float lanes[4];
		const char *why;
	};
	// About 9.8e-45. Its square is 0 in float, so a length without scaling would come out as 0.
	const float denormal = std::numeric_limits<float>::denorm_min() * 7;
	// Chosen by what the squares do in float: 1e30 squared overflows, 1e-30 squared vanishes, and
	// two lanes of 9e18 sum to 1.62e38, which still fits. Each row is also used cut down to its
	// first three and first two lanes.
	const Case cases[] = {
		{{3.0f, 4.0f, 0.0f, 0.0f}, "plain"},
		{{-3.0f, 0.0f, -4.0f, 0.0f}, "signs"},
		{{1.0f, 2.0f, 3.0f, 4.0f}, "four lanes"},
		{{1e30f, 0.0f, 0.0f, 0.0f}, "scaled down"},
		{{1e30f, -1e30f, 1e30f, 1e30f}, "scaled down, every lane"},
		{{3e38f, 0.0f, 0.0f, 0.0f}, "largest components"},
		{{-3e38f, 1e38f, 1e38f, 0.0f}, "largest components, three lanes"},
		{{3e38f, 3e38f, 0.0f, 0.0f}, "length beyond the float range"},
		{{9e18f, 9e18f, 0.0f, 0.0f}, "just below the scaling"},
		{{1e-30f, 0.0f, 0.0f, 0.0f}, "scaled up"},
		{{1e-30f, 1e-30f, -1e-30f, 1e-30f}, "scaled up, every lane"},
		{{denormal, 0.0f, 0.0f, 0.0f}, "denormal"},
		{{1e-20f, 1e-19f, 0.0f, 0.0f}, "across the small threshold"},
		{{0.0f, 0.0f, 0.0f, 0.0f}, "zero vector"},
		{{kInf, 1.0f, 0.0f, 0.0f}, "infinite lane"},
	};
	Lanes out;
	for (const Case &c : cases)
	{
		const float *v = c.lanes;
		// An entry takes the result and three operand pointers; operands the function lacks are
		// passed as null.
		length4(out.bytes, Lanes::Of({v[0], v[1], v[2], v[3]}).bytes, nullptr, nullptr);
		const long double want = Length({v[0], v[1], v[2], v[3]});
		EXPECT_LE(Ulps(out.At<float>(0), want), 2u) << c.why << ": " << out.At<float>(0) << " want " << (double)want;
		/* Lane 3 of a three-lane vector is never read. */
		length3(out.bytes, Lanes::Of({v[0], v[1], v[2], kNaN}).bytes, nullptr, nullptr);
		// The NaN put in lane 3 would spread to the result if it were read, and Ulps would then
		// report the largest distance.
		EXPECT_LE(Ulps(out.At<float>(0), Length({v[0], v[1], v[2]})), 2u) << c.why;
		length2(out.bytes, Lanes::Of({v[0], v[1]}).bytes, nullptr, nullptr);
		EXPECT_LE(Ulps(out.At<float>(0), Length({v[0], v[1]})), 2u) << c.why;
		// Lane 0 is moved by 1 and the second point sits at 1, so the difference is close to the
		// original vector.
		distance4(out.bytes, Lanes::Of({v[0] + 1.0f, v[1], v[2], v[3]}).bytes,
		          Lanes::Of({1.0f, 0.0f, 0.0f, 0.0f}).bytes, nullptr);
		// The reference starts from the sum already rounded to float, as the function receives it:
		// 1e-30 + 1 is 1, so lane 0 contributes 0 and not 1e-30.
		EXPECT_LE(Ulps(out.At<float>(0), Length({(long double)(v[0] + 1.0f) - 1.0L, v[1], v[2], v[3]})), 2u) << c.why;
		normalize4(out.bytes, Lanes::Of({v[0], v[1], v[2], v[3]}).bytes, nullptr, nullptr);
		/* A length past the float range is not guarded: its reciprocal
		 * is 0. */
		const float length = static_cast<float>(want);
		// A zero length is skipped too, because the reference would be 0 / 0.
		for (int lane = 0; lane < 4 && length != 0 && std::isfinite(length); ++lane)
		{
			EXPECT_LE(Ulps(out.At<float>(lane), v[lane] / want), 4u) << c.why << " lane " << lane;
		}
	}
	/* The zero vector normalizes to itself, bits and all. */
	normalize4(out.bytes, Lanes::Of({0.0f, -0.0f, 0.0f, 0.0f}).bytes, nullptr, nullptr);
	// Compared as bits because 0.0f == -0.0f would hide a lost sign. Multiplying by the infinite
	// reciprocal square root of 0 would give NaN instead.
	EXPECT_EQ(out.At<uint32_t>(0), 0u);
	EXPECT_EQ(out.At<uint32_t>(1), 0x80000000u);

	// Pairs of input and expected normalize result: the sign of the input, 0 for 0, and 1 for NaN.
	const float scalars[][2] = {{-3.0f, -1.0f}, {0.0f, 0.0f}, {2.0f, 1.0f}, {kNaN, 1.0f}, {-kInf, -1.0f}};
	for (const auto &s : scalars)
	{
		normalize1(out.bytes, Lanes::Of({s[0]}).bytes, nullptr, nullptr);
		EXPECT_EQ(out.At<float>(0), s[1]) << s[0];
		length1(out.bytes, Lanes::Of({s[0]}).bytes, nullptr, nullptr);
		// Bits again, since NaN never compares equal to itself.
		EXPECT_EQ(BitsOf<uint32_t>(out.At<float>(0)), BitsOf<uint32_t>(std::fabs(s[0]))) << s[0];
	}

	/* Double vectors keep double precision and range in the sum. */
	const double doubles[][2] = {{0.3, 0.4}, {1e-30, 1e-30}, {1e30, -1e30}, {1e100, 1e100}, {1.0 + 1e-12, 1e-8}};
	for (const auto &d : doubles)
	{
		lengthD2(out.bytes, Lanes::Of({d[0], d[1]}).bytes, nullptr, nullptr);
		const long double want = Length({d[0], d[1]});
		// The quotient makes the tolerance relative; an absolute one of 1e-15 would accept almost
		// anything for the 1e-30 lanes.
		EXPECT_NEAR(out.At<double>(0) / (double)want, 1.0, 1e-15) << d[0] << " " << d[1];
	}
}

// Nothing is executed here: the written bodies are searched as text, so the target's names appear
// unrenamed.
TEST_F(GeometricBuiltinsTest, LengthFastPathAndTheSharedNames)
{
	BuiltinsWriterOptions all;
	all.fastMathFlags = kFastMathAll;
	ParseAndWriteBuiltins(CallingModule({"float @_Z6lengthDv2_f(<2 x float>)"}, kOpenCL), all);
	/* Every flag allowed: the reciprocal of the reciprocal square root,
	 * without scaling or refinement. */
	const std::string fast = Body("_Z6lengthDv2_f");
	EXPECT_EQ(fast.find("IfBranch"), std::string::npos) << fast;
	EXPECT_NE(fast.find("@llvm.qlu.rsqrt.f32"), std::string::npos) << fast;
	EXPECT_NE(fast.find("@llvm.qlu.recip.f32"), std::string::npos) << fast;

	// Starts a second module within the same test. The flags above are not passed on, so these
	// bodies are written with the default options.
	SetUp();
	ParseAndWriteBuiltins(
		CallingModule({"float @_Z6lengthDv4_f(<4 x float>)", "float @_Z11fast_lengthDv4_f(<4 x float>)",
	                   "float @_Z13native_lengthDv4_f(<4 x float>)"},
	                  kOpenCL));
	const std::string body = Body("_Z6lengthDv4_f");
	EXPECT_EQ(Body("_Z11fast_lengthDv4_f"), body);
	EXPECT_EQ(Body("_Z13native_lengthDv4_f"), body);
}

TEST_F(GeometricBuiltinsTest, CrossAndDotInBothLanguages)
{
	WrapperModule openCL;
	openCL.Add("cross4", {"float", 4}, "_Z5crossDv4_fS_", {{"float", 4}, {"float", 4}});
	openCL.Add("dot4", {"float", 0}, "_Z3dotDv4_fS_", {{"float", 4}, {"float", 4}});
	openCL.Add("dot_d2", {"double", 0}, "_Z3dotDv2_dS_", {{"double", 2}, {"double", 2}});
	ASSERT_TRUE(Build(openCL, kOpenCL));
	Lanes out;
	Entry("cross4")(out.bytes, Lanes::Of({1.0f, 0.0f, 0.0f, 9.0f}).bytes, Lanes::Of({0.0f, 1.0f, 0.0f, 9.0f}).bytes,
	                nullptr);
	// The x axis crossed with the y axis gives z; the 9s in lane 3 must not reach these lanes.
	EXPECT_EQ(out.At<float>(0), 0.0f);
	EXPECT_EQ(out.At<float>(1), 0.0f);
	EXPECT_EQ(out.At<float>(2), 1.0f);
	Entry("dot4")(out.bytes, Lanes::Of({1.0f, 2.0f, 3.0f, 4.0f}).bytes, Lanes::Of({5.0f, -6.0f, 7.0f, 0.5f}).bytes,
	              nullptr);
	// The sum is 16, and every partial sum is exact in float, so equality holds in any order of
	// addition.
	EXPECT_EQ(out.At<float>(0), 5.0f - 12.0f + 21.0f + 2.0f);
	Entry("dot_d2")(out.bytes, Lanes::Of({1e200, 3.0}).bytes, Lanes::Of({1e-200, 4.0}).bytes, nullptr);
	// 1 + 12. In float 1e200 would be infinite and 1e-200 zero.
	EXPECT_EQ(out.At<double>(0), 13.0);

	// The renames and bindings belong to HostTest and outlive the first module. Rename appends, so
	// without clearing, the same replacement would be queued twice.
	SetUp();
	renames.clear();
	hostSymbols.clear();
	WrapperModule glsl;
	glsl.Add("cross3", {"float", 3}, "_Z5crossDv3_fS_", {{"float", 3}, {"float", 3}});
	glsl.Add("cross_d3", {"double", 3}, "_Z5crossDv3_dS_", {{"double", 3}, {"double", 3}});
	glsl.Add("length4", {"float", 0}, "_Z6lengthDv4_f", {{"float", 4}});
	// A vector of one lane, mangled Dv1_f, and not the scalar that a count of 0 gives.
	glsl.Add("length1", {"float", 0}, "_Z6lengthDv1_f", {{"float", 1}});
	glsl.Add("distance2", {"float", 0}, "_Z8distanceDv2_fS_", {{"float", 2}, {"float", 2}});
	glsl.Add("dot_h4", {"half", 0}, "_Z3dotDv4_DhS_", {{"half", 4}, {"half", 4}});
	glsl.Add("length_h", {"half", 0}, "_Z6lengthDv2_Dh", {{"half", 2}});
	// Build is not used because it compiles at once, while here the bodies are inspected and the
	// half functions removed first.
	ParseAndWriteBuiltins(glsl.Text() + kGLSL);
	EXPECT_NE(Body("_Z3dotDv4_DhS_").find("@llvm.qlu.doth.v4f16"), std::string::npos);
	/* A half vector is measured in float. */
	EXPECT_NE(Body("_Z6lengthDv2_Dh").find("fpext <2 x half> %0 to <2 x float>"), std::string::npos);
	EXPECT_NE(Body("_Z6lengthDv2_Dh").find("float @_Z13length_nativeDv2_f(<2 x float>"), std::string::npos);
	for (const char *name : {"_Z5crossDv3_fS_", "_Z6lengthDv4_f", "_Z8distanceDv2_fS_"})
	{
		EXPECT_TRUE(module->getFunction(name)->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
	}
	/* The half paths stay declarations the host cannot call. */
	for (const char *name : {"dot_h4", "length_h", "_Z3dotDv4_DhS_", "_Z6lengthDv2_Dh"})
	{
		// The wrappers go before the built-ins they call: LLVM requires a function to have no uses
		// left when it is erased.
		module->getFunction(name)->eraseFromParent();
	}
	Rename("@llvm.qlu.", "@host.qlu.");
	// A body that came to call another target function would need its host function bound here
	// too.
	Bind("host.qlu.dot.f32.v4f32", &HostDot<V4F, 4, float>);
	Bind("host.qlu.dot.f32.v2f32", &HostDot<V2F, 2, float>);
	ASSERT_TRUE(Compile());
	Entry("cross3")(out.bytes, Lanes::Of({1.0f, 0.0f, 0.0f}).bytes, Lanes::Of({0.0f, 1.0f, 0.0f}).bytes, nullptr);
	EXPECT_EQ(out.At<float>(0), 0.0f);
	EXPECT_EQ(out.At<float>(1), 0.0f);
	EXPECT_EQ(out.At<float>(2), 1.0f);
	Entry("cross3")(out.bytes, Lanes::Of({1.0f, 2.0f, 3.0f}).bytes, Lanes::Of({-4.0f, 5.0f, 0.5f}).bytes, nullptr);
	// The lanes are -14, -12.5 and 13, all exact in float.
	EXPECT_EQ(out.At<float>(0), 2.0f * 0.5f - 3.0f * 5.0f);
	EXPECT_EQ(out.At<float>(1), 3.0f * -4.0f - 1.0f * 0.5f);
	EXPECT_EQ(out.At<float>(2), 1.0f * 5.0f - 2.0f * -4.0f);
	/* Computed in double: float products would lose the 1e-20. */
	Entry("cross_d3")(out.bytes, Lanes::Of({1.0, 1e-20, 0.0}).bytes, Lanes::Of({1.0, 1.0, 0.0}).bytes, nullptr);
	EXPECT_EQ(out.At<double>(2), 1.0 - 1e-20);
	Entry("length4")(out.bytes, Lanes::Of({1.0f, 2.0f, 2.0f, 4.0f}).bytes, nullptr, nullptr);
	// 1 + 4 + 4 + 16 is 25, a perfect square, so the root is expected exactly.
	EXPECT_EQ(out.At<float>(0), 5.0f);
	Entry("length1")(out.bytes, Lanes::Of({-7.5f}).bytes, nullptr, nullptr);
	EXPECT_EQ(out.At<float>(0), 7.5f);
	Entry("distance2")(out.bytes, Lanes::Of({4.0f, 6.0f}).bytes, Lanes::Of({1.0f, 2.0f}).bytes, nullptr);
	// The differences are 3 and 4.
	EXPECT_EQ(out.At<float>(0), 5.0f);
}

TEST_F(GeometricBuiltinsTest, RelaxedGlslDistanceCallsTheRelaxedLength)
{
	// The l: prefix counts towards the mangled length, so l:distance is 10 characters long. The
	// colon is why LLVM needs the name in quotes.
	ParseAndWriteBuiltins(CallingModule({"float @\"_Z10l:distanceDv3_fS_\"(<3 x float>, <3 x float>)",
	                                     "float @_Z8distanceDv3_fS_(<3 x float>, <3 x float>)"},
	                                    kGLSL));
	// Both precisions sit in one module, so each distance must pick its own length function and
	// not share one.
	EXPECT_NE(Body("_Z10l:distanceDv3_fS_").find("@\"_Z15l:length_nativeDv3_f\""), std::string::npos);
	EXPECT_NE(Body("_Z8distanceDv3_fS_").find("@_Z13length_nativeDv3_f("), std::string::npos);
	/* Each length is written with its caller's precision. */
	EXPECT_NE(Body("_Z15l:length_nativeDv3_f").find("!mediumPrecision"), std::string::npos);
	EXPECT_EQ(Body("_Z13length_nativeDv3_f").find("!mediumPrecision"), std::string::npos);
}

} // namespace
