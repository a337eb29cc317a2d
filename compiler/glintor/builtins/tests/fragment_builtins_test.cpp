/*
 * The fragment built-ins as the system's registry writes them, executed on
 * the host against long double references. The target's dot product is
 * bound to an exact host stub (the sum taken in long double, rounded
 * once); its derivatives to stubs that scale by 2 (x) and -3 (y), so that
 * a width shows which derivative went where.
 */
#include <cmath>
#include <limits>

#include "builtins/tests/host_jit_support.h"
#include "builtins/tests/wrapper_module.h"

namespace
{

// Calls the built-ins through wrapper entries that take a result buffer and up to three argument
// buffers of lanes. A test lists its wrappers in a WrapperModule, Build adds the GLSL
// declarations, binds the host stubs and compiles, and only then can Entry find a wrapper to call.
// Results are compared with references computed in the test, while some tests also read the
// generated body for the order or type of its operations. The sample number reaches its test
// through a global that the interpolation stub sets.
typedef float V2F __attribute__((vector_size(8)));
typedef float V4F __attribute__((vector_size(16)));
typedef double V2D __attribute__((vector_size(16)));

template <typename V, int N, typename T>
T ExactDot(V a, V b)
{
	long double sum = 0;
	for (int i = 0; i < N; ++i)
	{
		// The cast makes the product itself long double; a float product would already be rounded
		// before it entered the sum.
		sum += static_cast<long double>(a[i]) * b[i];
	}
	return static_cast<T>(sum);
}
float ScalarDot(float a, float b)
{
	return static_cast<float>(static_cast<long double>(a) * b);
}
float HostDx(float x)
{
	return 2.0f * x;
}
float HostDy(float x)
{
	// The negative factor exposes a missing absolute value: at x = 1 a width must be 2 + 3 = 5,
	// whereas the plain sum would be -1.
	return -3.0f * x;
}
V4F HostDx4(V4F x)
{
	return x * 2.0f;
}
V4F HostDy4(V4F x)
{
	return x * -3.0f;
}

// The sample number from the latest stub call. The stub is bound as a plain function pointer and
// has nowhere else to leave it.
int32_t lastSample = 0;
float HostInterpolateAtSample(float x, int32_t sample)
{
	lastSample = sample;
	// The added 1 proves that the stub's return value, and not the untouched input, reaches the
	// caller.
	return x + 1.0f;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

class FragmentBuiltinsTest : public HostTest
{
  protected:
	bool Build(const WrapperModule &wrappers)
	{
		ParseAndWriteBuiltins(wrappers.Text() + kGLSL);
		// Must come before the Bind calls, which use the new names. LLVM reserves the "llvm."
		// prefix for intrinsics, so the calls need ordinary names to resolve to host functions.
		Rename("@llvm.qlu.", "@host.qlu.");
		Bind("host.qlu.dot.f32.v2f32", &ExactDot<V2F, 2, float>);
		Bind("host.qlu.dot.f32.v4f32", &ExactDot<V4F, 4, float>);
		Bind("host.qlu.dot.f64.v2f64", &ExactDot<V2D, 2, double>);
		Bind("host.qlu.dot.f32.f32", &ScalarDot);
		Bind("host.qlu.dFdx.f32", &HostDx);
		Bind("host.qlu.dFdy.f32", &HostDy);
		Bind("host.qlu.dFdx.v4f32", &HostDx4);
		Bind("host.qlu.dFdy.v4f32", &HostDy4);
		Bind("_Z10::ZUL:DSXFf", &HostDx);
		Bind("_Z10::ZUL:DSYFf", &HostDy);
		// The coarse forms share the stubs of the others, so computed values can't show which form
		// a built-in chose; only its body can.
		Bind("_Z15::ZUL:DSXCOARSEf", &HostDx);
		Bind("_Z15::ZUL:DSYCOARSEf", &HostDy);
		Bind("_Z24ZUL::InterPolateAtSamplefi", &HostInterpolateAtSample);
		return !HasFailure() && Compile();
	}
	// Callers pass nullptr for the argument buffers that a wrapper doesn't take.
	WrapperEntry *Entry(const char *name) { return Lookup<WrapperEntry>(name); }
};

/* Within `ulps` float steps of the reference, measured at the scale of the
 * terms the result was computed from (a difference may cancel). */
void ExpectNear(float got, long double want, long double scale, int ulps, const char *what)
{
	// A float has 23 fraction bits, so the step is 2^-23 at scale 1 and 2^-21 at scale 5. The
	// scale must be nonzero for ilogb to give a usable exponent. A NaN result fails the check,
	// since no comparison with it holds.
	const long double step = std::ldexp(1.0L, std::ilogb(static_cast<float>(scale)) - 23);
	EXPECT_LE(std::fabs(got - want), ulps * step) << what << ": " << got << " against " << static_cast<double>(want);
}

TEST_F(FragmentBuiltinsTest, ReflectRefractAndFaceforward)
{
	WrapperModule wrappers;
	// A lane count of 0 denotes a scalar, as the mangled names below show.
	const IrType v2{"float", 2}, v4{"float", 4}, f{"float", 0}, d2{"double", 2};
	wrappers.Add("reflect2", v2, "_Z7reflectDv2_fDv2_f", {v2, v2});
	wrappers.Add("reflect4", v4, "_Z7reflectDv4_fDv4_f", {v4, v4});
	wrappers.Add("reflect1", f, "_Z7reflectff", {f, f});
	wrappers.Add("reflectd", d2, "_Z7reflectDv2_dDv2_d", {d2, d2});
	wrappers.Add("refract2", v2, "_Z7refractDv2_fDv2_ff", {v2, v2, f});
	wrappers.Add("refract1", f, "_Z7refractfff", {f, f, f});
	wrappers.Add("faceforward2", v2, "_Z11faceforwardDv2_fDv2_fDv2_f", {v2, v2, v2});
	ASSERT_TRUE(Build(wrappers));

	Lanes out;
	/* I = (1, -1) on N = (0, 1) is (1, 1). */
	Lanes i = Lanes::Of<float>({1.0f, -1.0f}), n = Lanes::Of<float>({0.0f, 1.0f});
	Entry("reflect2")(out.bytes, i.bytes, n.bytes, nullptr);
	EXPECT_EQ(out.At<float>(0), 1.0f);
	EXPECT_EQ(out.At<float>(1), 1.0f);

	const float vectors[][4] = {
		{0.3f, -0.8f, 0.52f, 0.1f}, {-2.5f, 1e-3f, 7.0f, -0.25f}, {1e10f, -3e9f, 0.5f, 2.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
	// All three normals have unit length. Against 1e10 and -3e9, the second makes a term near
	// 3.5e9, which swamps the lanes holding 0.5 and 2; this is why the error is measured at the
	// larger operand's scale.
	const float normals[][4] = {{0.0f, 0.6f, 0.8f, 0.0f}, {0.5f, 0.5f, 0.5f, 0.5f}, {-1.0f, 0.0f, 0.0f, 0.0f}};
	for (const auto &iv : vectors)
	{
		for (const auto &nv : normals)
		{
			Lanes a = Lanes::Of<float>({iv[0], iv[1], iv[2], iv[3]});
			Lanes b = Lanes::Of<float>({nv[0], nv[1], nv[2], nv[3]});
			Entry("reflect4")(out.bytes, a.bytes, b.bytes, nullptr);
			long double dot = 0;
			for (int k = 0; k < 4; ++k)
			{
				dot += static_cast<long double>(iv[k]) * nv[k];
			}
			for (int k = 0; k < 4; ++k)
			{
				const long double term = 2.0L * dot * nv[k];
				// The 1e-30 keeps the scale above zero when the lane and its term are both 0, as
				// with I = (0, 0, 1, 0) on N = (-1, 0, 0, 0). It vanishes in rounding for ordinary
				// values.
				ExpectNear(out.At<float>(k), iv[k] - term, std::fmax(std::fabs(iv[k]), std::fabs(term)) + 1e-30L, 2,
				           "reflect");
			}
		}
	}
	Lanes s1 = Lanes::Of<float>({3.0f}), s2 = Lanes::Of<float>({-1.0f});
	Entry("reflect1")(out.bytes, s1.bytes, s2.bytes, nullptr);
	// The dot product is -3, so the result is 3 - 2 * -3 * -1 = -3.
	EXPECT_EQ(out.At<float>(0), -3.0f);

	/* Doubles keep their precision: the factor 2 is an exact double. */
	Lanes di = Lanes::Of<double>({0.1, 0.7}), dn = Lanes::Of<double>({0.6, 0.8});
	Entry("reflectd")(out.bytes, di.bytes, dn.bytes, nullptr);
	const long double dd = 0.1L * 0.6L + 0.7L * 0.8L;
	// The dot product is 0.62, giving about -0.644 and -0.292. The tolerance of 1e-15 is far below
	// a float's precision, so a step through float would fail.
	EXPECT_NEAR(out.At<double>(0), static_cast<double>(0.1L - 2 * dd * 0.6L), 1e-15);
	EXPECT_NEAR(out.At<double>(1), static_cast<double>(0.7L - 2 * dd * 0.8L), 1e-15);

	/* refract: total internal reflection gives zero; eta = 1 leaves I. */
	const float eta2 = 2.0f, eta1 = 1.0f;
	// With d = -0.141, k = 1 - 4 * (1 - 0.0199) is about -2.92; a negative k has no real root and
	// means total reflection.
	Lanes grazing = Lanes::Of<float>({0.99f, -0.1410674f}), up = Lanes::Of<float>({0.0f, 1.0f});
	Lanes e = Lanes::Of<float>({eta2});
	Entry("refract2")(out.bytes, grazing.bytes, up.bytes, e.bytes);
	EXPECT_EQ(out.At<float>(0), 0.0f);
	EXPECT_EQ(out.At<float>(1), 0.0f);
	// Here d = -0.5 and eta = 1, so k = 0.25 and eta * d + sqrt(k) is exactly 0. Nothing is
	// subtracted from I, and exact equality can be asked for.
	Lanes straight = Lanes::Of<float>({0.8660254f, -0.5f});
	e = Lanes::Of<float>({eta1});
	Entry("refract2")(out.bytes, straight.bytes, up.bytes, e.bytes);
	EXPECT_EQ(out.At<float>(0), 0.8660254f);
	EXPECT_EQ(out.At<float>(1), -0.5f);
	// k stays positive for all three ratios, so the square root below is real; even 1.33 leaves
	// about 0.36. N has no x part, so x is only scaled by eta.
	for (float eta : {0.5f, 0.75f, 1.33f})
	{
		Lanes in = Lanes::Of<float>({0.6f, -0.8f});
		e = Lanes::Of<float>({eta});
		Entry("refract2")(out.bytes, in.bytes, up.bytes, e.bytes);
		const long double d = -0.8L;
		const long double k = 1.0L - static_cast<long double>(eta) * eta * (1.0L - d * d);
		const long double s = eta * d + std::sqrt(k);
		ExpectNear(out.At<float>(0), eta * 0.6L, 1.0L, 4, "refract x");
		ExpectNear(out.At<float>(1), eta * -0.8L - s, 1.0L, 4, "refract y");
	}
	Lanes r1 = Lanes::Of<float>({-1.0f}), r2 = Lanes::Of<float>({1.0f}), r3 = Lanes::Of<float>({0.5f});
	Entry("refract1")(out.bytes, r1.bytes, r2.bytes, r3.bytes);
	// d = -1 and k = 1, so s = -0.5 + 1 = 0.5 and the result is -0.5 - 0.5 = -1: a ray along the
	// normal goes straight on.
	EXPECT_EQ(out.At<float>(0), -1.0f);

	/* faceforward: N for a negative dot product; -N for zero and NaN. */
	struct Case
	{
		float i[2];
		float nref[2];
		float sign;
	};
	// The dot products are -1, 0, 1 and NaN in turn. Only a true "less than zero" keeps N, and a
	// comparison with NaN is false.
	const Case cases[] = {
		{{1.0f, 0.0f}, {-1.0f, 0.0f}, 1.0f},
		{{1.0f, 0.0f}, {0.0f, 1.0f}, -1.0f},
		{{1.0f, 0.0f}, {1.0f, 0.0f}, -1.0f},
		{{kNaN, 0.0f}, {1.0f, 0.0f}, -1.0f},
	};
	Lanes normal = Lanes::Of<float>({0.25f, -4.0f});
	for (const Case &c : cases)
	{
		Lanes incident = Lanes::Of<float>({c.i[0], c.i[1]});
		Lanes reference = Lanes::Of<float>({c.nref[0], c.nref[1]});
		Entry("faceforward2")(out.bytes, normal.bytes, incident.bytes, reference.bytes);
		EXPECT_EQ(out.At<float>(0), c.sign * 0.25f) << c.i[0] << " " << c.nref[0];
		EXPECT_EQ(out.At<float>(1), c.sign * -4.0f);
	}
}

/* A width is |d/dx| + |d/dy|, the y derivative taken first and the x
 * term on the left of the sum; never negative. */
TEST_F(FragmentBuiltinsTest, WidthsTakeTheirDerivativesInOrder)
{
	WrapperModule wrappers;
	const IrType f{"float", 0}, v4{"float", 4};
	wrappers.Add("fwidth", f, "_Z6fwidthf", {f});
	wrappers.Add("fwidth4", v4, "_Z6fwidthDv4_f", {v4});
	wrappers.Add("fine", f, "_Z10fwidthFinef", {f});
	wrappers.Add("coarse", f, "_Z12fwidthCoarsef", {f});
	wrappers.Add("dFdx", f, "_Z4dFdxf", {f});
	wrappers.Add("dFdy", f, "_Z4dFdyf", {f});
	ASSERT_TRUE(Build(wrappers));
	for (const char *name : {"_Z6fwidthf", "_Z10fwidthFinef", "_Z12fwidthCoarsef"})
	{
		const std::string body = Body(name);
		// The built-ins reach their derivatives under two naming schemes, so the search tries DSY
		// first and falls back to dFdy.
		const size_t y = body.find("DSY") != std::string::npos ? body.find("DSY") : body.find("dFdy");
		const size_t x = body.find("DSX") != std::string::npos ? body.find("DSX") : body.find("dFdx");
		EXPECT_LT(y, x) << body;
		/* The sum's left operand is the x term: the last fabs. */
		const size_t add = body.find("fadd");
		ASSERT_NE(add, std::string::npos) << body;
		const std::string sum = body.substr(add, body.find('\n', add) - add);
		// Unnamed LLVM values are numbered in order of creation, so the higher number on the left
		// is the later, x term. Changing the order of the derivatives or of the operands breaks
		// this match.
		EXPECT_NE(sum.find("%3, %1"), std::string::npos) << body;
	}
	Lanes out;
	for (float x : {1.5f, -2.0f, 0.0f})
	{
		Lanes in = Lanes::Of<float>({x});
		for (const char *name : {"fwidth", "fine", "coarse"})
		{
			Entry(name)(out.bytes, in.bytes, nullptr, nullptr);
			// For x = 1.5 the terms are 3 and 4.5, together 7.5; these small values add without
			// rounding.
			EXPECT_EQ(out.At<float>(0), 5.0f * std::fabs(x)) << name << " " << x;
		}
		Entry("dFdx")(out.bytes, in.bytes, nullptr, nullptr);
		EXPECT_EQ(out.At<float>(0), 2.0f * x);
		Entry("dFdy")(out.bytes, in.bytes, nullptr, nullptr);
		EXPECT_EQ(out.At<float>(0), -3.0f * x);
	}
	Lanes in4 = Lanes::Of<float>({1.0f, -1.0f, 0.5f, -0.0f});
	Entry("fwidth4")(out.bytes, in4.bytes, nullptr, nullptr);
	EXPECT_EQ(out.At<float>(2), 2.5f);
	EXPECT_EQ(out.At<float>(3), 0.0f);
}

/* interpolateAtSample limits the sample number to 7 and leaves negative
 * ones as they are. */
TEST_F(FragmentBuiltinsTest, InterpolateAtSampleClampsTheSample)
{
	WrapperModule wrappers;
	const IrType f{"float", 0}, i{"i32", 0};
	wrappers.Add("sample", f, "_Z19interpolateAtSamplefi", {f, i});
	ASSERT_TRUE(Build(wrappers));
	Lanes out;
	Lanes x = Lanes::Of<float>({2.0f});
	// Each pair is the sample passed and the one the stub must see. The -1 shows that the limit
	// compares as signed: read as unsigned, it would be a huge number and become 7.
	for (const auto &c : {std::make_pair(9, 7), std::make_pair(3, 3), std::make_pair(-1, -1), std::make_pair(7, 7)})
	{
		Lanes sample = Lanes::Of<int32_t>({c.first});
		Entry("sample")(out.bytes, x.bytes, sample.bytes, nullptr);
		EXPECT_EQ(lastSample, c.second) << c.first;
		EXPECT_EQ(out.At<float>(0), 3.0f);
	}
}

/* refract on half vectors computes in float and truncates its result. */
TEST_F(FragmentBuiltinsTest, HalfRefractComputesInFloat)
{
	// The body is only read, not run, so Build is skipped and the dot product keeps its llvm.qlu
	// name in the check below.
	ParseAndWriteBuiltins(CallingModule({"<2 x half> @_Z7refractDv2_DhDv2_DhDh(<2 x half>, <2 x half>, half)"}, kGLSL));
	const std::string body = Body("_Z7refractDv2_DhDv2_DhDh");
	EXPECT_NE(body.find("fpext <2 x half>"), std::string::npos) << body;
	EXPECT_NE(body.find("llvm.qlu.dot.f32.v2f32"), std::string::npos) << body;
	EXPECT_NE(body.find("fptrunc <2 x float>"), std::string::npos) << body;
	EXPECT_EQ(body.find("fmul half"), std::string::npos) << body;
}

} // namespace
