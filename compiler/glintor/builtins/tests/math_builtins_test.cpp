/*
 * The math groups of the system registry (order, names, which rows share a
 * factory, which are still pending) and the built-ins that are one
 * intrinsic call, with GLSL mod and OpenCL sincos: the bodies as written,
 * and the bodies executed on the host against long double references.
 */
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "builtins/tests/math_test_support.h"

namespace
{

using math_test::Rounded;
using math_test::UlpDistance;

/* Row of a math group: its name, and the row whose factory it shares (a
 * row number of the same group; a negative number is a row of the OpenCL
 * group), 0 when the factory is its own. */
struct MathRow
{
	const char *name;
	int sharesWith;
};

// Row numbers count from 1 in registry order, so {"mad", 42} points at fma. Inserting or removing
// a row shifts every later number, here and in the negative entries of kGLSLMath.
const MathRow kOpenCLMath[] = {
	{"native_exp", 0},
	{"native_exp2", 0},
	{"native_exp10", 0},
	{"native_powr", 0},
	{"native_rsqrt", 0},
	{"half_exp2", 2},
	{"half_exp10", 3},
	{"half_exp", 1},
	{"half_powr", 4},
	{"half_log2", 0},
	{"half_log10", 0},
	{"half_log", 0},
	{"half_rsqrt", 5},
	{"half_sqrt", 0},
	{"asin", 0},
	{"asinh", 0},
	{"asinpi", 0},
	{"acos", 0},
	{"acospi", 0},
	{"acosh", 0},
	{"atan", 0},
	{"atanh", 0},
	{"atanpi", 0},
	{"atan2", 0},
	{"atan2pi", 0},
	{"cbrt", 0},
	{"cos", 0},
	{"cosh", 0},
	{"cospi", 0},
	{"ceil", 0},
	{"copysign", 0},
	{"erf", 0},
	{"erfc", 0},
	{"exp", 0},
	{"exp2", 2},
	{"exp10", 3},
	{"expm1", 0},
	{"fabs", 0},
	{"fdim", 0},
	{"floor", 0},
	{"fmin", 0},
	{"fma", 0},
	{"fmax", 0},
	{"fmod", 0},
	{"fract", 0},
	{"frexp", 0},
	{"frem", 0},
	{"hypot", 0},
	{"ilogb", 0},
	{"lgamma_r", 0},
	{"lgamma", 0},
	{"tgamma", 0},
	{"ldexp", 0},
	{"log", 12},
	{"log2", 10},
	{"log10", 11},
	{"log1p", 0},
	{"logb", 0},
	{"mad", 42},
	{"maxmag", 0},
	{"minmag", 0},
	{"modf", 0},
	{"nan", 0},
	{"nextafter", 0},
	{"pow", 0},
	{"powr", 0},
	{"pown", 0},
	{"remainder", 0},
	{"remquo", 0},
	{"rint", 0},
	{"round", 0},
	{"rootn", 0},
	{"rsqrt", 5},
	{"sqrt", 14},
	{"sin", 0},
	{"sincos", 0},
	{"sinh", 0},
	{"sinpi", 0},
	{"tan", 0},
	{"tanh", 0},
	{"tanpi", 0},
	{"trunc", 0},
	{"::ZUL::Exp_common_e", 0},
	{"::ZUL::Exp_common_10", 0},
	{"::ZUL::LogLong_e", 0},
	{"::ZUL::LogLong_2", 0},
	{"::ZUL::LogLong_10", 0},
	{"::ZUL::PowCommon", 0},
	{"::ZUL::RangeReduction", 0},
};

// A negative entry may lead to an OpenCL row that itself shares. For example {"log", -54} goes to
// the OpenCL log, whose 12 leads on to half_log, the root. A positive entry stays in this table:
// {"normalise", 26} is normalize.
const MathRow kGLSLMath[] = {
	{"asinh", 0},     {"acosh", 0},        {"atanh", 0},         {"asin", -15},      {"acos", -18},
	{"atan2", -24},   {"atan", 0},         {"ceil", 0},          {"cosh", 0},        {"exp2", 0},
	{"exp", -1},      {"findLSB", 0},      {"findMSB", 0},       {"floor", 0},       {"fma", 0},
	{"fmod", -44},    {"frexp_struct", 0}, {"frexp", -46},       {"inversesqrt", 0}, {"ldexp", -53},
	{"log2", 0},      {"log", -54},        {"modf_struct", 0},   {"modf", -62},      {"mod", 0},
	{"normalize", 0}, {"normalise", 26},   {"quantizeToF16", 0}, {"rem", -44},       {"roundEven", 0},
	{"round", -71},   {"sinh", 0},         {"sqrt", 0},          {"tanh", 0},        {"trunc", -82},
};

/* The factory every row of the sharing chain ends at. */
const BuiltinRegistration &Root(const BuiltinGroup &openCL, const BuiltinGroup &group, const MathRow *rows, size_t at)
{
	const int shares = rows[at].sharesWith;
	if (shares < 0)
	{
		// Changes over to the OpenCL table for the rest of the chain. Rows are numbered from 1 and
		// indexed from 0, so -54 becomes index 53. The recursion ends only at a row with 0, so the
		// tables must not contain a cycle.
		return Root(openCL, openCL, kOpenCLMath, size_t(-shares - 1));
	}
	if (shares > 0)
	{
		return Root(openCL, group, rows, size_t(shares - 1));
	}
	return group.records[at];
}

TEST(MathRegistryTest, BothGroupsInOrderWithTheirFactorySharing)
{
	const BuiltinRegistry &registry = InitialiseBuiltinRegistry();
	const BuiltinGroup &openCL = *registry.lists[0].groups[0];
	const BuiltinGroup &glsl = *registry.lists[1].groups[6];
	// The counts are asserted first because the loops below run to the registry's count and use
	// the same index in the expected tables.
	ASSERT_EQ(openCL.count, std::size(kOpenCLMath));
	ASSERT_EQ(glsl.count, std::size(kGLSLMath));
	// The third list must hold the very same group object, not an equal copy, so checking the
	// group once covers both lists.
	EXPECT_EQ(registry.lists[2].groups[6], &glsl);

	// Both pointers refer to records inside the registry's groups, so comparing two root pointers
	// tells whether two rows belong to one chain, across the groups as well.
	struct Entry
	{
		const BuiltinRegistration *record;
		const BuiltinRegistration *root;
		std::string where;
	};
	std::vector<Entry> entries;
	const std::pair<const BuiltinGroup *, const MathRow *> groups[] = {{&openCL, kOpenCLMath}, {&glsl, kGLSLMath}};
	for (const auto &group : groups)
	{
		for (size_t i = 0; i < group.first->count; ++i)
		{
			const BuiltinRegistration &record = group.first->records[i];
			const std::string where = (group.first == &openCL ? "OpenCL " : "GLSL ") + std::to_string(i + 1);
			EXPECT_EQ(llvm::StringRef(record.name, record.length), group.second[i].name) << where;
			EXPECT_EQ(record.pattern, nullptr) << where;
			// The expected root comes from the tables alone; whether the registry agrees is
			// checked once all the rows are collected.
			entries.push_back({&record, &Root(openCL, *group.first, group.second, i), where});
		}
	}
	/* Rows of one chain share a factory; rows of different chains do not,
	 * pending rows apart (they all share the stand-in). */
	for (const Entry &a : entries)
	{
		EXPECT_EQ(a.record->factory, a.root->factory) << a.where;
		// Pending rows of different chains hold the same factory, so the inequality check below
		// would fail for them.
		if (a.record->factory == PendingBuiltinFactory)
		{
			continue;
		}
		// Every row is compared with all rows of both groups, so an unlisted share between an
		// OpenCL and a GLSL row is found too. The root test exempts a row from itself and from its
		// own chain.
		for (const Entry &b : entries)
		{
			if (a.root != b.root)
			{
				EXPECT_NE(a.record->factory, b.record->factory) << a.where << " and " << b.where;
			}
		}
	}
}

TEST(MathRegistryTest, NoRowIsPending)
{
	const BuiltinRegistry &registry = InitialiseBuiltinRegistry();
	// Returns the names and not a count, so that a failed comparison with the empty list prints
	// which rows have no handler.
	auto pending = [](const BuiltinGroup &group)
	{
		std::vector<std::string> names;
		for (size_t i = 0; i < group.count; ++i)
		{
			if (group.records[i].factory == PendingBuiltinFactory)
			{
				names.emplace_back(group.records[i].name, group.records[i].length);
			}
		}
		return names;
	};
	/* Every math row has its handler. */
	EXPECT_EQ(pending(*registry.lists[0].groups[0]), std::vector<std::string>());
	EXPECT_EQ(pending(*registry.lists[1].groups[6]), std::vector<std::string>());
}

using MathBuiltinsTest = math_test::MathHostTest;

struct BodyRow
{
	const char *api;
	const char *declaration;
	// The expected text of the whole body, or null to check only the inlining mark.
	const char *body;
	bool alwaysInline;
};

/* The whole body of each mapped built-in: the callee and its overload,
 * the operands in order, a scalar operand splat to the vector. */
TEST_F(MathBuiltinsTest, MappedBodiesAreOneIntrinsicCall)
{
	// The numbers #0 and #1 are given to attribute groups when the module is printed, so a change
	// of attributes can alter the expected texts even if the call stays the same. The findLSB rows
	// have no contract flag because it applies to floating-point operations only.
	const BodyRow rows[] = {
		{kOpenCL, "float @_Z10native_expf(float)", nullptr, true},
		{kOpenCL, "half @_Z4exp2Dh(half)",
	     "entry:\n  %1 = call contract half @llvm.exp2.f16(half %0) #0\n  ret half %1\n", false},
		{kOpenCL, "float @_Z9half_exp2f(float)",
	     "entry:\n  %1 = call contract float @llvm.exp2.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "float @_Z12native_rsqrtf(float)",
	     "entry:\n  %1 = call contract float @llvm.qlu.rsqrt.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "<2 x float> @_Z4log2Dv2_f(<2 x float>)",
	     "entry:\n  %1 = call contract <2 x float> @llvm.log2.v2f32(<2 x float> %0) #0\n  ret <2 x float> %1\n", false},
		{kOpenCL, "float @_Z9half_sqrtf(float)",
	     "entry:\n  %1 = call contract float @llvm.sqrt.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "float @_Z4atanf(float)",
	     "entry:\n  %1 = call contract float @llvm.qlu.atan.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "float @_Z3cosf(float)",
	     "entry:\n  %1 = call contract float @llvm.cos.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "float @_Z3sinf(float)",
	     "entry:\n  %1 = call contract float @llvm.sin.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "float @_Z8copysignff(float, float)",
	     "entry:\n  %2 = call contract float @llvm.copysign.f32(float %0, float %1) #0\n  ret float %2\n", false},
		{kOpenCL, "<4 x float> @_Z4fmaxDv4_ff(<4 x float>, float)",
	     "entry:\n"
	     "  %2 = insertelement <4 x float> undef, float %1, i32 0\n"
	     "  %3 = insertelement <4 x float> %2, float %1, i32 1\n"
	     "  %4 = insertelement <4 x float> %3, float %1, i32 2\n"
	     "  %5 = insertelement <4 x float> %4, float %1, i32 3\n"
	     "  %6 = call contract <4 x float> @llvm.maxnum.v4f32(<4 x float> %0, <4 x float> %5) #0\n"
	     "  ret <4 x float> %6\n",
	     false},
		{kOpenCL, "float @_Z4fminff(float, float)",
	     "entry:\n  %2 = call contract float @llvm.minnum.f32(float %0, float %1) #0\n  ret float %2\n", false},
		{kOpenCL, "float @_Z3madfff(float, float, float)",
	     "entry:\n  %3 = call contract float @llvm.fma.f32(float %0, float %1, float %2) #0\n  ret float %3\n", false},
		{kOpenCL, "float @_Z4rintf(float)",
	     "entry:\n  %1 = call contract float @llvm.roundeven.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "double @_Z4fabsd(double)",
	     "entry:\n  %1 = call contract double @llvm.fabs.f64(double %0) #0\n  ret double %1\n", false},
		{kOpenCL, "float @_Z4ceilf(float)",
	     "entry:\n  %1 = call contract float @llvm.ceil.f32(float %0) #0\n  ret float %1\n", false},
		{kOpenCL, "float @_Z5floorf(float)",
	     "entry:\n  %1 = call contract float @llvm.floor.f32(float %0) #0\n  ret float %1\n", false},
		{kGLSL, "float @_Z4sqrtf(float)",
	     "entry:\n  %1 = call contract float @llvm.sqrt.f32(float %0) #1\n  ret float %1\n", true},
		/* A relaxed call finds the same entry; the call is marked. */
		{kGLSL, "float @\"_Z6l:sqrtf\"(float)",
	     "entry:\n  %1 = call contract float @llvm.sqrt.f32(float %0) #1, !mediumPrecision !1\n  ret float %1\n", true},
		{kGLSL, "<2 x float> @_Z9roundEvenDv2_f(<2 x float>)",
	     "entry:\n  %1 = call contract <2 x float> @llvm.roundeven.v2f32(<2 x float> %0) #1\n  ret <2 x float> %1\n",
	     true},
		{kGLSL, "float @_Z11inversesqrtf(float)",
	     "entry:\n  %1 = call contract float @llvm.qlu.rsqrt.f32(float %0) #1\n  ret float %1\n", true},
		{kGLSL, "float @_Z3fmafff(float, float, float)",
	     "entry:\n  %3 = call contract float @llvm.fma.f32(float %0, float %1, float %2) #1\n  ret float %3\n", true},
		{kGLSL, "float @_Z4exp2f(float)",
	     "entry:\n  %1 = call contract float @llvm.exp2.f32(float %0) #1\n  ret float %1\n", true},
		{kGLSL, "float @_Z4log2f(float)",
	     "entry:\n  %1 = call contract float @llvm.log2.f32(float %0) #1\n  ret float %1\n", true},
		{kGLSL, "float @_Z4ceilf(float)",
	     "entry:\n  %1 = call contract float @llvm.ceil.f32(float %0) #1\n  ret float %1\n", true},
		{kGLSL, "float @_Z5floorf(float)",
	     "entry:\n  %1 = call contract float @llvm.floor.f32(float %0) #1\n  ret float %1\n", true},
		{kGLSL, "float @_Z4atanf(float)",
	     "entry:\n  %1 = call contract float @llvm.qlu.atan.f32(float %0) #1\n  ret float %1\n", true},
		{kGLSL, "i32 @_Z7findLSBi(i32)", "entry:\n  %1 = call i32 @llvm.qlu.flsb.i32(i32 %0) #1\n  ret i32 %1\n", true},
		{kGLSL, "<2 x i32> @_Z7findLSBDv2_j(<2 x i32>)",
	     "entry:\n  %1 = call <2 x i32> @llvm.qlu.flsb.v2i32(<2 x i32> %0) #1\n  ret <2 x i32> %1\n", true},
	};
	for (const BodyRow &row : rows)
	{
		SCOPED_TRACE(row.declaration);
		// Runs the fixture's set-up again for each row, so that every row is parsed and written on
		// its own.
		SetUp();
		ParseAndWriteBuiltins(CallingModule({row.declaration}, row.api));
		const std::string declaration(row.declaration);
		// The name lies between the @ and the first parenthesis: "float @_Z4sqrtf(float)" yields
		// _Z4sqrtf.
		const size_t at = declaration.find('@') + 1;
		std::string name = declaration.substr(at, declaration.find('(') - at);
		// IR text needs quotes around a name with a colon in it, but they are not part of the
		// function's name, so the lookup has to drop them.
		if (name.front() == '"')
		{
			name = name.substr(1, name.size() - 2);
		}
		if (row.body != nullptr)
		{
			EXPECT_EQ(Body(name.c_str()), row.body);
		}
		EXPECT_EQ(Inlined(name.c_str()), row.alwaysInline);
	}
}

TEST_F(MathBuiltinsTest, ModAndSincosExpandAndAWrittenBodyKeepsItsAttributes)
{
	ParseAndWriteBuiltins(CallingModule({"float @_Z3modff(float, float)", "float @_Z4sqrtf(float)"}, kGLSL));
	// This is x - y * floor(x / y), so a non-zero result takes the sign of y, unlike C's fmod.
	EXPECT_EQ(Body("_Z3modff"), "entry:\n"
	                            "  %2 = fdiv contract float %0, %1\n"
	                            "  %3 = call contract float @llvm.floor.f32(float %2) #2\n"
	                            "  %4 = fmul contract float %1, %3\n"
	                            "  %5 = fsub contract float %0, %4\n"
	                            "  ret float %5\n");
	EXPECT_TRUE(Inlined("_Z3modff"));
	/* A written GLSL body called again by name from another body. */
	ASSERT_TRUE(Inlined("_Z4sqrtf"));
	// Writes a further body that asks for sqrt by its source name, after the pass has already
	// written _Z4sqrtf. The two checks that follow make sure that this second use neither removes
	// the body nor clears its inlining mark.
	Write(Declare("caller", F32(), {F32()}),
	      [](ProbeWriter &w)
	      {
			  const BuiltinValue operand[] = {w.Argument(0)};
			  w.Return(w.CallBuiltin("sqrt", operand, w.builder.getFloatTy()));
		  });
	EXPECT_FALSE(module->getFunction("_Z4sqrtf")->isDeclaration());
	EXPECT_TRUE(Inlined("_Z4sqrtf"));

	SetUp();
	ParseAndWriteBuiltins(CallingModule({"float @_Z6sincosfPf(float, float*)"}, kOpenCL));
	// The cosine goes through the pointer and the sine is returned. Both come from calls of the
	// cos and sin built-ins, not directly from the intrinsics.
	EXPECT_EQ(Body("_Z6sincosfPf"), "entry:\n"
	                                "  %2 = call contract float @_Z3cosf(float %0) #0\n"
	                                "  store float %2, float* %1, align 4\n"
	                                "  %3 = call contract float @_Z3sinf(float %0) #0\n"
	                                "  ret float %3\n");
	EXPECT_FALSE(Inlined("_Z6sincosfPf"));
}

/* Host references of the mapped names, with the OpenCL bound in ulp. */
struct UnaryCase
{
	const char *name;
	long double (*reference)(long double);
	// Largest distance allowed from the rounded reference. Zero asks for the exact result and also
	// turns on the check of a zero's sign.
	uint64_t ulps;
};

long double ExactRoundEven(long double x)
{
	return std::nearbyint(x); /* the default rounding mode: halves to even */
}

TEST_F(MathBuiltinsTest, MappedNamesComputeTheirFunctionOnTheHost)
{
	// The half_ forms are allowed 8192 ulp where the full forms get 3. The rounding functions,
	// fabs and sqrt have to be exact.
	const UnaryCase unary[] = {
		{"_Z4exp2f", [](long double x) { return std::exp2(x); }, 3},
		{"_Z9half_exp2f", [](long double x) { return std::exp2(x); }, 8192},
		{"_Z4log2f", [](long double x) { return std::log2(x); }, 3},
		{"_Z9half_log2f", [](long double x) { return std::log2(x); }, 8192},
		{"_Z4sqrtf", [](long double x) { return std::sqrt(x); }, 0},
		{"_Z3cosf", [](long double x) { return std::cos(x); }, 4},
		{"_Z3sinf", [](long double x) { return std::sin(x); }, 4},
		{"_Z4ceilf", [](long double x) { return std::ceil(x); }, 0},
		{"_Z5floorf", [](long double x) { return std::floor(x); }, 0},
		{"_Z4fabsf", [](long double x) { return std::fabs(x); }, 0},
		{"_Z4rintf", ExactRoundEven, 0},
	};
	/* Each scalar form is used, so the pass writes it. */
	std::string text = "define void @user(float %x) {\n";
	for (const UnaryCase &c : unary)
	{
		text += std::string("  call float @") + c.name + "(float %x)\n";
	}
	text += "  call float @_Z8copysignff(float %x, float %x)\n  call float @_Z4fminff(float %x, float %x)\n"
			"  call float @_Z4fmaxff(float %x, float %x)\n  call float @_Z3madfff(float %x, float %x, float %x)\n"
			"  ret void\n}\n";
	for (const UnaryCase &c : unary)
	{
		text += std::string("declare float @") + c.name + "(float)\n";
	}
	// The vector wrappers take their operands through pointers, so the host can call them with
	// float arrays and does not depend on how a vector is passed by value.
	text += "declare float @_Z8copysignff(float, float)\ndeclare float @_Z4fminff(float, float)\n"
			"declare float @_Z4fmaxff(float, float)\ndeclare float @_Z3madfff(float, float, float)\n"
			"declare <4 x float> @_Z4fmaxDv4_ff(<4 x float>, float)\n"
			"declare <4 x float> @_Z4fminDv4_fS_(<4 x float>, <4 x float>)\n"
			"define void @fmax4(<4 x float>* %out, <4 x float>* %a, float %b) {\n"
			"  %x = load <4 x float>, <4 x float>* %a\n"
			"  %r = call <4 x float> @_Z4fmaxDv4_ff(<4 x float> %x, float %b)\n"
			"  store <4 x float> %r, <4 x float>* %out\n  ret void\n}\n"
			"define void @fmin4(<4 x float>* %out, <4 x float>* %a, <4 x float>* %b) {\n"
			"  %x = load <4 x float>, <4 x float>* %a\n  %y = load <4 x float>, <4 x float>* %b\n"
			"  %r = call <4 x float> @_Z4fminDv4_fS_(<4 x float> %x, <4 x float> %y)\n"
			"  store <4 x float> %r, <4 x float>* %out\n  ret void\n}\n";
	// The order matters: the bodies have to be written before they can be exposed and bound, and
	// everything has to be in place before Compile, since the scalar forms are looked up under
	// their mangled names.
	ParseAndWriteBuiltins(text + kOpenCL);
	ExposeWrittenFunctions();
	BindHostMath();
	ASSERT_TRUE(Compile());

	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float denormal = std::numeric_limits<float>::denorm_min() * 3;
	// Several entries aim at rounding: 2.5 and 3.5 are ties that go to the even numbers 2 and 4,
	// and 8388607.5 is the largest float with a fraction, a tie that rounds to 8388608. From there
	// on floats are whole numbers and must come back unchanged.
	const float values[] = {0.0f,      -0.0f, inf,        -inf,      nan,   denormal, -denormal,
	                        1e-30f,    0.5f,  -0.5f,      1.5f,      2.5f,  -2.5f,    3.5f,
	                        -3.49999f, 0.75f, 1.0f,       -1.0f,     10.0f, 100.0f,   -100.0f,
	                        7.25f,     1e6f,  8388607.5f, 8388609.f, 1e30f, -1e30f,   3.14159265f};
	for (const UnaryCase &c : unary)
	{
		auto *f = Lookup<float(float)>(c.name);
		ASSERT_NE(f, nullptr);
		for (float x : values)
		{
			const float want = Rounded(c.reference(x));
			const float got = f(x);
			// NaN is among the inputs, and the exact names have a bound of 0, so this relies on
			// UlpDistance treating two NaNs as equal.
			EXPECT_LE(UlpDistance(got, want), c.ulps) << c.name << "(" << x << ") = " << got << ", want " << want;
			// The sign of a zero gets a check of its own: ceil(-0.5), for example, has to be -0
			// and not +0. It is limited to the exact functions.
			if (c.ulps == 0 && want == 0.0f)
			{
				EXPECT_EQ(std::signbit(got), std::signbit(want)) << c.name << "(" << x << ")";
			}
		}
	}

	auto *copysign = Lookup<float(float, float)>("_Z8copysignff");
	auto *fmin = Lookup<float(float, float)>("_Z4fminff");
	auto *fmax = Lookup<float(float, float)>("_Z4fmaxff");
	auto *mad = Lookup<float(float, float, float)>("_Z3madfff");
	ASSERT_TRUE(copysign && fmin && fmax && mad);
	for (float x : values)
	{
		for (float y : {0.0f, -0.0f, 2.0f, -7.5f, inf, nan})
		{
			// Compared by bits, so that the sign is checked on zeros and NaNs too.
			EXPECT_EQ(BitsOf<uint32_t>(copysign(x, y)), BitsOf<uint32_t>(std::copysign(x, y))) << x << " " << y;
			// With one NaN operand the other operand is the result, as in fmin(nan, 2) = 2. The
			// distance is used here and not the bits because C leaves open which zero comes out of
			// fmin(0.0, -0.0).
			EXPECT_EQ(UlpDistance(fmin(x, y), std::fmin(x, y)), 0u) << x << " " << y;
			EXPECT_EQ(UlpDistance(fmax(x, y), std::fmax(x, y)), 0u) << x << " " << y;
		}
	}
	/* The fused result: 1 + 2^-23 squared minus its rounded square leaves
	 * 2^-46, which a separate multiply would round away. */
	const float e = 1.0f + std::ldexp(1.0f, -23);
	EXPECT_EQ(mad(e, e, -(e * e)), std::ldexp(1.0f, -46));

	auto *fmax4 = Lookup<void(float *, const float *, float)>("fmax4");
	auto *fmin4 = Lookup<void(float *, const float *, const float *)>("fmin4");
	ASSERT_TRUE(fmax4 && fmin4);
	// The IR loads and stores a <4 x float> with its natural alignment of 16 bytes, which a plain
	// float array does not promise.
	alignas(16) float out[4];
	alignas(16) const float a[4] = {-1.0f, 2.0f, nan, -inf};
	alignas(16) const float b[4] = {0.5f, nan, -3.0f, -0.0f};
	// Lane 2 holds a NaN in a, so the scalar 0.5 has to win there. No expected lane may be NaN, as
	// the vectors are compared with ==, which a NaN never satisfies.
	fmax4(out, a, 0.5f);
	EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.5f, 2.0f, 0.5f, 0.5f}));
	// Here the NaNs sit in lane 1 of b and in lane 2 of a, so each operand gets its turn at being
	// ignored.
	fmin4(out, a, b);
	EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-1.0f, 2.0f, -3.0f, -inf}));
}

TEST_F(MathBuiltinsTest, ModAndSincosComputeOnTheHost)
{
	ParseAndWriteBuiltins("declare float @_Z3modff(float, float)\n"
	                      "define float @mod(float %x, float %y) {\n"
	                      "  %r = call float @_Z3modff(float %x, float %y)\n  ret float %r\n}\n" +
	                      std::string(kGLSL));
	BindHostMath();
	ASSERT_TRUE(Compile());
	auto *mod = Lookup<float(float, float)>("mod");
	ASSERT_NE(mod, nullptr);
	// Here -1 / 3 has the floor -1, so the result is -1 + 3 = 2; fmod would give -1. In the next
	// check 1 / -3 also has the floor -1, which gives 1 - 3 = -2.
	EXPECT_EQ(mod(-1.0f, 3.0f), 2.0f);
	EXPECT_EQ(mod(1.0f, -3.0f), -2.0f);
	EXPECT_EQ(mod(5.5f, 2.0f), 1.5f);
	EXPECT_EQ(mod(-5.5f, 2.0f), 0.5f);
	const float pairs[][2] = {{7.3f, 2.1f}, {-7.3f, 2.1f}, {100.25f, -3.5f}, {1e5f, 0.37f}, {0.001f, 3.0f}};
	for (const auto &p : pairs)
	{
		/* The floor definition in long double, within an ulp of y (the
		 * quotient is rounded to float before its floor). */
		const long double want = p[0] - p[1] * std::floor((long double)p[0] / p[1]);
		// For 100.25 and -3.5 the quotient is about -28.64 with the floor -29, so the wanted value
		// is 100.25 - 101.5 = -1.25, with a tolerance of 3.5e-6. The tolerance scales with y
		// because the error comes from the product with y.
		EXPECT_NEAR(mod(p[0], p[1]), want, std::fabs(p[1]) * 1e-6) << p[0] << " " << p[1];
	}

	// The second half needs a fresh module, because the built-ins are now written for OpenCL
	// instead of GLSL.
	SetUp();
	// The wrapper hands %c to the built-in as its pointer operand and stores the returned value in
	// %s. The host therefore passes the cosine array before the sine array.
	ParseAndWriteBuiltins("declare <2 x float> @_Z6sincosDv2_fPS_(<2 x float>, <2 x float>*)\n"
	                      "define void @sincos2(<2 x float>* %x, <2 x float>* %c, <2 x float>* %s) {\n"
	                      "  %v = load <2 x float>, <2 x float>* %x\n"
	                      "  %r = call <2 x float> @_Z6sincosDv2_fPS_(<2 x float> %v, <2 x float>* %c)\n"
	                      "  store <2 x float> %r, <2 x float>* %s\n  ret void\n}\n" +
	                      std::string(kOpenCL));
	BindHostMath();
	ASSERT_TRUE(Compile());
	auto *sincos2 = Lookup<void(const float *, float *, float *)>("sincos2");
	ASSERT_NE(sincos2, nullptr);
	// The two lanes of a pair differ, so a result written to the wrong lane shows up.
	const float inputs[][2] = {{0.0f, 1.0f}, {-2.5f, 100.0f}, {3.14159265f, -0.0f}};
	for (const auto &x : inputs)
	{
		alignas(8) float c[2] = {};
		alignas(8) float s[2] = {};
		sincos2(x, c, s);
		for (int lane = 0; lane < 2; ++lane)
		{
			// Each lane is held to the same 4 ulp as the scalar sin and cos above.
			EXPECT_LE(UlpDistance(c[lane], Rounded(std::cos((long double)x[lane]))), 4u) << x[lane];
			EXPECT_LE(UlpDistance(s[lane], Rounded(std::sin((long double)x[lane]))), 4u) << x[lane];
		}
	}
}

} // namespace
