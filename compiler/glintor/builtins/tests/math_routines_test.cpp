/*
 * The logarithm and exponential routines' configuration, with every table
 * recomputed here from its definition, and the expansions built on the
 * exponential: the single-multiply form, OpenCL sinh and cosh (the routine
 * bound to a host function of the same meaning), and round.
 */
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>

#include "builtins/math_routines.h"
#include "builtins/tests/math_test_support.h"

namespace
{

using math_test::Rounded;
using math_test::UlpDistance;

// The nine points the log routine reduces its argument around; the input tables hold their
// reciprocals and the output tables their logarithms, index for index. The value 1 sits at both 4
// and 5, so arguments on either side of it reduce to themselves.
const long double kCentres[9] = {11.0L / 16, 3.0L / 4, 13.0L / 16, 7.0L / 8, 1, 1, 9.0L / 8, 5.0L / 4, 11.0L / 8};

// Returns an empty vector when the initializer is not a plain data array, so a malformed table
// shows up as a wrong length in ExpectConstantTable. The table must have an initializer, and its
// elements must be floats.
std::vector<float> TableValues(const llvm::GlobalVariable *table)
{
	std::vector<float> values;
	const auto *data = llvm::dyn_cast<llvm::ConstantDataArray>(table->getInitializer());
	for (unsigned i = 0; data != nullptr && i < data->getNumElements(); ++i)
	{
		values.push_back(data->getElementAsFloat(i));
	}
	return values;
}

class MathRoutinesTest : public math_test::MathHostTest
{
  protected:
	/* A call context for a fresh function of the routine's type. */
	BuiltinCallContext ContextFor(llvm::Function *function)
	{
		// Copying the fixture's context and replacing only the function lets several handlers
		// share one module, which is what makes the table-sharing counts below meaningful.
		BuiltinCallContext call = callContext;
		call.function = function;
		return call;
	}

	// Matches by prefix on purpose: LLVM gives a second global of the same name a suffix, so an
	// accidental duplicate table is still counted, and a shorter prefix counts a whole family of
	// tables.
	size_t GlobalsNamed(llvm::StringRef prefix)
	{
		size_t count = 0;
		for (const llvm::GlobalVariable &global : module->globals())
		{
			count += global.getName().startswith(prefix) ? 1 : 0;
		}
		return count;
	}

	void ExpectConstantTable(const llvm::GlobalVariable *table, size_t length)
	{
		// The ASSERT leaves this helper only, which protects the dereferences below; the calling
		// test carries on.
		ASSERT_NE(table, nullptr);
		EXPECT_TRUE(table->isConstant()) << table->getName().str();
		EXPECT_EQ(table->getLinkage(), llvm::GlobalValue::InternalLinkage) << table->getName().str();
		EXPECT_EQ(table->getAddressSpace(), 2u) << table->getName().str();
		EXPECT_EQ(TableValues(table).size(), length) << table->getName().str();
	}
};

/* log_b(1 + z) by the body's evaluation order of the poly table. */
long double EvaluateLogPolynomial(const std::vector<float> &poly, long double z)
{
	// Coefficients run from the highest power down, and the last two entries are the two parts of
	// the z coefficient. With nine entries, poly[0] belongs to z^8 and poly[6] to z^2; there is no
	// constant term, so z = 0 gives exactly 0. At least three entries are needed.
	const size_t n = poly.size();
	long double h = poly[0];
	for (size_t i = 1; i + 2 < n; ++i)
	{
		h = h * z + poly[i];
	}
	// The cast makes the two parts add in long double; a float sum would round the small part away
	// and hide what it contributes.
	return (h * z + ((long double)poly[n - 2] + poly[n - 1])) * z;
}

TEST_F(MathRoutinesTest, LogTablesAreTheirDefinitionsAndExistOncePerModule)
{
	struct Base
	{
		LogBase base;
		long double logOfBase;
		const char *suffix;
		size_t polyCount;
		int polynomialBits; /* relative accuracy of the table's polynomial */
	};
	/* The base-10 table is shorter and has no low part for its z term:
	 * it is accurate to single precision only. */
	const Base bases[] = {
		{LogBase::E, 1.0L, "e", 9, 34},
		{LogBase::Two, std::log(2.0L), "2", 8, 31},
		{LogBase::Ten, std::log(10.0L), "10", 6, 23},
	};
	llvm::Type *pair = llvm::FixedVectorType::get(F32(), 2);
	for (const Base &b : bases)
	{
		SCOPED_TRACE(b.suffix);
		llvm::Function *function = Declare((std::string("routine_") + b.suffix).c_str(), pair, {F32(), F32()});
		// The handler is configured and finished first, and its fields are then compared with
		// values computed here in long double, so the expected numbers do not come from the tables
		// under test.
		LogLongBuiltin handler(ContextFor(function));
		ConfigureLogLong(handler, b.base);
		handler.Finish();
		for (const llvm::GlobalVariable *table : {handler.loIn, handler.hiIn, handler.loOut, handler.hiOut})
		{
			ExpectConstantTable(table, 9);
		}
		ExpectConstantTable(handler.poly, b.polyCount);
		EXPECT_EQ(handler.polyCount, b.polyCount);
		EXPECT_EQ(handler.loOut->getName(), std::string("::ZUL::LogConstants_Lo_out_") + b.suffix);
		EXPECT_EQ(handler.hiOut->getName(), std::string("::ZUL::LogConstants_Hi_out_") + b.suffix);
		EXPECT_EQ(handler.poly->getName(), std::string("::ZUL::LogConstants_Poly_") + b.suffix);

		const std::vector<float> loIn = TableValues(handler.loIn);
		const std::vector<float> hiIn = TableValues(handler.hiIn);
		const std::vector<float> loOut = TableValues(handler.loOut);
		const std::vector<float> hiOut = TableValues(handler.hiOut);
		for (size_t k = 0; k < 9; ++k)
		{
			const long double reciprocal = 1.0L / kCentres[k];
			EXPECT_EQ(hiIn[k], Rounded(reciprocal)) << k;
			// The high table holds the nearest float and the low table what that rounding lost.
			// For 3/4 the reciprocal 1.33333... gives a high part of about 1.33333337 and a low
			// part of about -3.97e-8.
			EXPECT_EQ(loIn[k], Rounded(reciprocal - hiIn[k])) << k;
			const long double logarithm = std::log(kCentres[k]) / b.logOfBase;
			EXPECT_EQ(hiOut[k], Rounded(logarithm)) << k;
			EXPECT_EQ(loOut[k], Rounded(logarithm - hiOut[k])) << k;
		}
		/* The centres below and above 1 are both 1: exact zeros out. */
		EXPECT_EQ(BitsOf<uint32_t>(hiOut[4]), 0u);
		// Compared as bits because a float comparison would also accept -0.0f.
		EXPECT_EQ(BitsOf<uint32_t>(loOut[5]), 0u);

		/* The exponent's multiplier is log_b(2) as a double-float; for
		 * base 2 it is exactly 1 with no low part. */
		const long double log2 = std::log(2.0L) / b.logOfBase;
		EXPECT_EQ(handler.log2Hi, Rounded(log2));
		EXPECT_EQ(handler.log2Lo, Rounded(log2 - handler.log2Hi));

		/* The polynomial is log_b(1 + z) over every reduced argument: z
		 * from -1/16 (just below 1) to 1/8 (just below 9/8). */
		const std::vector<float> poly = TableValues(handler.poly);
		long double worst = 0;
		// The step 1/4096 is exact in binary, so the sweep visits both ends and lands exactly on
		// 0. That point is skipped since its relative error would be 0/0.
		for (long double z = -0.0625L; z <= 0.125L; z += 1.0L / 4096)
		{
			if (z == 0)
			{
				continue;
			}
			const long double want = std::log1p(z) / b.logOfBase;
			worst = std::max(worst, std::fabs(EvaluateLogPolynomial(poly, z) - want) / std::fabs(want));
		}
		EXPECT_LT(worst, std::ldexp(1.0L, -b.polynomialBits)) << "relative error " << double(worst);
	}
	/* One table of reciprocals for all three bases. */
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Lo_in"), 1u);
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Hi_in"), 1u);
	// Two shared input tables plus a low output, a high output and a polynomial for each of three
	// bases: 11 in all.
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_"), 2u + 3u * 3u);
}

TEST_F(MathRoutinesTest, ExpConfigurationIsItsDefinition)
{
	struct Base
	{
		uint8_t base;
		long double logOfBase;
	};
	for (const Base &b : {Base{kExpBaseE, 1.0L}, Base{kExpBaseTen, std::log(10.0L)}})
	{
		SCOPED_TRACE(int(b.base));
		llvm::Function *function = Declare(b.base == kExpBaseE ? "exp_e" : "exp_10", F32(), {F32(), I32()});
		ExpCommonBuiltin handler(ContextFor(function));
		ConfigureExpCommon(handler, b.base);
		handler.Finish();
		EXPECT_EQ(handler.base, b.base);
		ExpectConstantTable(handler.constRange, 16);
		EXPECT_EQ(handler.constRange->getName(), "ZUL::ExpCommon::ConstRange");
		const std::vector<float> steps = TableValues(handler.constRange);
		for (int i = 0; i < 8; ++i)
		{
			EXPECT_EQ(steps[i], Rounded(std::exp2(i / 8.0L))) << i;
			// The first eight entries step by 1/8 of an octave and the next eight by 1/64, so a
			// product of one from each half gives any 2^(k/64) for k from 0 to 63. For k = 37 = 4
			// * 8 + 5, steps[4] * steps[13] is 2^(37/64).
			EXPECT_EQ(steps[8 + i], Rounded(std::exp2(i / 64.0L))) << i;
		}

		const long double log2 = std::log(2.0L) / b.logOfBase;
		// Scale counts how many 1/64 octave steps lie in x, and the two reduce constants are one
		// negated step as a double-float. For base e, x = 1 is about 92.33 steps; taking 93 leaves
		// r = 1 - 93 * 0.01083, about -0.0072, inside the range the cubic is checked over below.
		EXPECT_EQ(handler.scale, Rounded(64 / log2));
		EXPECT_EQ(handler.reduceHi, Rounded(-log2 / 64));
		EXPECT_EQ(handler.reduceLo, Rounded(-log2 / 64 - handler.reduceHi));
		/* The least float whose b^x is a normal float. */
		const float below = std::nextafter(handler.underflow, -INFINITY);
		// Checked from both sides: the limit itself must give a normal result and the next float
		// below it must not, so a constant one step off in either direction fails. For base e the
		// limit is near -87.34.
		EXPECT_GE(std::exp(handler.underflow * b.logOfBase), (long double)FLT_MIN);
		EXPECT_LT(std::exp(below * b.logOfBase), (long double)FLT_MIN);
		/* The cubic is b^r over the reduced range [-log_b(2)/64, 0]. */
		long double worst = 0;
		for (long double r = -log2 / 64; r <= 0; r += log2 / 64 / 256)
		{
			// Because r is long double, the whole evaluation is too, and the error measured is
			// that of the coefficients rather than of float arithmetic.
			const long double p = ((handler.c3 * r + handler.c2) * r + handler.c1) * r + handler.c0;
			const long double want = std::exp(r * b.logOfBase);
			worst = std::max(worst, std::fabs(p - want) / want);
		}
		EXPECT_LT(worst, std::ldexp(1.0L, -24)) << "relative error " << double(worst);
	}
	EXPECT_EQ(GlobalsNamed("ZUL::ExpCommon::ConstRange"), 1u);
}

TEST_F(MathRoutinesTest, RoutinesAreWrittenByTheirForwardersWithSharedTables)
{
	// The number in each mangled name counts the characters of the routine's name, 16 for
	// "::ZUL::LogLong_e", and the colons force the quotes. Calling all four from one function
	// gives each declaration a use.
	const std::string text("declare <2 x float> @\"_Z16::ZUL::LogLong_eff\"(float, float)\n"
	                       "declare <2 x float> @\"_Z17::ZUL::LogLong_10ff\"(float, float)\n"
	                       "declare float @\"_Z19::ZUL::Exp_common_efi\"(float, i32)\n"
	                       "declare float @\"_Z20::ZUL::Exp_common_10fi\"(float, i32)\n"
	                       "define void @user(float %x) {\n"
	                       "  call <2 x float> @\"_Z16::ZUL::LogLong_eff\"(float %x, float 0.0)\n"
	                       "  call <2 x float> @\"_Z17::ZUL::LogLong_10ff\"(float %x, float 0.0)\n"
	                       "  call float @\"_Z19::ZUL::Exp_common_efi\"(float %x, i32 0)\n"
	                       "  call float @\"_Z20::ZUL::Exp_common_10fi\"(float %x, i32 0)\n"
	                       "  ret void\n}\n");
	Parse((text + kOpenCL).c_str());
	TargetAnalysisManagers analyses;
	ASSERT_TRUE(analyses.target);
	BuiltinsWriterPass(BuiltinsWriterOptions()).run(*module, analyses.modules);
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Lo_in"), 1u);
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Hi_in"), 1u);
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Poly_e"), 1u);
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Poly_10"), 1u);
	// No base 2 routine is declared here, so its tables must not appear; the total is two input
	// tables plus three for each of the two bases, 8.
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_Poly_2"), 0u);
	EXPECT_EQ(GlobalsNamed("::ZUL::LogConstants_"), 2u + 2u * 3u);
	EXPECT_EQ(GlobalsNamed("ZUL::ExpCommon::ConstRange"), 1u);
	for (const char *name : {"_Z16::ZUL::LogLong_eff", "_Z17::ZUL::LogLong_10ff", "_Z19::ZUL::Exp_common_efi",
	                         "_Z20::ZUL::Exp_common_10fi"})
	{
		// The pass must have turned the declaration into a definition in place, under the same
		// name.
		EXPECT_FALSE(module->getFunction(name)->isDeclaration()) << name;
		ExpectVerifies(module->getFunction(name));
	}
}

/* The meaning of "::ZUL::Exp_common_e": e^x / 2^y, counted. */
int routineCalls = 0;
// Dividing in long double before the single rounding matters near overflow: e^89 exceeds the float
// range, yet with y = 1 the result, about 2.2e38, is finite.
float HostExpCommonE(float x, int32_t y)
{
	++routineCalls;
	return Rounded(std::exp((long double)x) / std::exp2((long double)y));
}

float HostFrac(float x)
{
	// The result is measured from the floor, so -2.5 gives 0.5, not -0.5. An infinity gives NaN,
	// which the round expansion has to cope with.
	return x - std::floor(x);
}

TEST_F(MathRoutinesTest, SinhAndCoshAroundTheirBranchesAndOverflow)
{
	// Dropping the group's last seven rows leaves the exponential routine a declaration for the
	// host function to be bound to. The count must follow any change to the rows at the end of
	// that group.
	const math_test::RegistryWithoutRoutines registry(7);
	ParseAndWriteBuiltins("declare float @_Z4sinhf(float)\ndeclare float @_Z4coshf(float)\n"
	                      "define float @sinh(float %x) {\n"
	                      "  %r = call float @_Z4sinhf(float %x)\n  ret float %r\n}\n"
	                      "define float @cosh(float %x) {\n"
	                      "  %r = call float @_Z4coshf(float %x)\n  ret float %r\n}\n" +
	                          std::string(kOpenCL),
	                      {}, registry.Get());
	Bind("_Z19::ZUL::Exp_common_efi", &HostExpCommonE);
	BindHostMath();
	ASSERT_TRUE(Compile());
	auto *sinh = Lookup<float(float)>("sinh");
	auto *cosh = Lookup<float(float)>("cosh");
	ASSERT_TRUE(sinh && cosh);

	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	/* Argument, routine calls of sinh, routine calls of cosh. */
	struct Case
	{
		float x;
		int sinhCalls;
		int coshCalls;
	};
	// Rows sit on both sides of each change of branch. Below 1.5 neither function calls the
	// routine; from 1.5 both need e^x and e^-x. The e^-x term is dropped by cosh between 7.97 and
	// 8 and by sinh between 8.472 and 8.5. The two adjacent bit patterns near 89.416 straddle
	// overflow, past which no call is made.
	const Case cases[] = {
		{1e-4f, 0, 0},
		{-1e-4f, 0, 0},
		{0.0f, 0, 0},
		{-0.0f, 0, 0},
		{0.25f, 0, 0},
		{1.0f, 0, 0},
		{-1.0f, 0, 0},
		{std::nextafter(1.5f, 0.0f), 0, 0},
		{1.5f, 2, 2},
		{-1.5f, 2, 2},
		{std::nextafter(1.5f, 2.0f), 2, 2},
		{3.0f, 2, 2},
		{7.97f, 2, 2},
		{8.0f, 2, 1},
		{-8.0f, 2, 1},
		{8.472f, 2, 1},
		{8.5f, 1, 1},
		{10.0f, 1, 1},
		{-10.0f, 1, 1},
		{50.0f, 1, 1},
		{88.7f, 1, 1},
		{BitsOf<float>(0x42B2D4FCu), 1, 1},
		{-BitsOf<float>(0x42B2D4FCu), 1, 1},
		{BitsOf<float>(0x42B2D4FDu), 0, 0},
		{-BitsOf<float>(0x42B2D4FDu), 0, 0},
		{90.0f, 0, 0},
		{-90.0f, 0, 0},
		{inf, 0, 0},
		{-inf, 0, 0},
		{nan, 0, 0},
	};
	for (const Case &c : cases)
	{
		// Reset before each evaluation, so the count belongs to one call of one function.
		routineCalls = 0;
		const float s = sinh(c.x);
		EXPECT_EQ(routineCalls, c.sinhCalls) << "sinh(" << c.x << ")";
		// The long double reference becomes an infinity when rounded past the float range, and
		// UlpDistance gives 0 for equal infinities and for two NaNs, so the special rows need no
		// separate path.
		EXPECT_LE(UlpDistance(s, Rounded(std::sinh((long double)c.x))), 4u) << "sinh(" << c.x << ") = " << s;
		routineCalls = 0;
		const float h = cosh(c.x);
		EXPECT_EQ(routineCalls, c.coshCalls) << "cosh(" << c.x << ")";
		EXPECT_LE(UlpDistance(h, Rounded(std::cosh((long double)c.x))), 4u) << "cosh(" << c.x << ") = " << h;
	}
	/* Exact where the expansion returns a constant or the argument. */
	EXPECT_EQ(BitsOf<uint32_t>(sinh(1e-4f)), BitsOf<uint32_t>(1e-4f));
	// UlpDistance puts both zeros at the same position, so only this bit comparison shows that
	// sinh keeps the sign of zero.
	EXPECT_EQ(BitsOf<uint32_t>(sinh(-0.0f)), BitsOf<uint32_t>(-0.0f));
	EXPECT_EQ(cosh(0.0f), 1.0f);
	EXPECT_EQ(cosh(-0.0f), 1.0f);
	// The literal rounds to the upper of the two adjacent patterns in the table, the first float
	// whose cosh overflows.
	EXPECT_EQ(cosh(89.41599f), inf);
	EXPECT_EQ(sinh(-90.0f), -inf);
}

TEST_F(MathRoutinesTest, RoundHalvesAwayFromZero)
{
	ParseAndWriteBuiltins("declare float @_Z5roundf(float)\n"
	                      "define float @round(float %x) {\n"
	                      "  %r = call float @_Z5roundf(float %x)\n  ret float %r\n}\n" +
	                      std::string(kOpenCL));
	EXPECT_TRUE(Inlined("_Z5roundf"));
	// The host cannot lower the target's intrinsic, so it becomes an ordinary external function
	// that Bind can resolve; this has to happen before Compile.
	Rename("@llvm.qlu.frac.f32", "@host_frac");
	Bind("host_frac", &HostFrac);
	BindHostMath();
	ASSERT_TRUE(Compile());
	auto *round = Lookup<float(float)>("round");
	ASSERT_NE(round, nullptr);
	const float inf = std::numeric_limits<float>::infinity();
	// Several values defeat a plain floor(x + 0.5). The largest float below 0.5 plus 0.5 rounds to
	// 1, giving 1 instead of 0, and 8388609 + 0.5 rounds to 8388610. From 2^23 upward floats have
	// no fraction, so the argument must come back unchanged.
	const float values[] = {2.5f,
	                        -2.5f,
	                        0.5f,
	                        -0.5f,
	                        1.5f,
	                        0.49999997f,
	                        -0.49999997f,
	                        std::nextafter(2.5f, 0.0f),
	                        std::nextafter(2.5f, 3.0f),
	                        -0.4f,
	                        0.0f,
	                        -0.0f,
	                        std::numeric_limits<float>::denorm_min(),
	                        8388607.5f,
	                        -8388607.5f,
	                        8388609.0f,
	                        1e30f,
	                        inf,
	                        -inf};
	for (float x : values)
	{
		// Bits are compared so that -0.4 must give -0.0 and not 0.0.
		EXPECT_EQ(BitsOf<uint32_t>(round(x)), BitsOf<uint32_t>(std::round(x))) << x;
	}
	/* A NaN comes back as it is. */
	const float payload = BitsOf<float>(0x7FC12345u);
	EXPECT_EQ(BitsOf<uint32_t>(round(payload)), 0x7FC12345u);
}

/* The single multiply: exp2(x * log2(e)). With an exact exp2 the error
 * is the rounding of log2(e) and of the product, amplified by x: at most
 * 2|x| + 1 ulp. OpenCL sets no bound on native_exp; half_exp's is 8192. */
TEST_F(MathRoutinesTest, SingleMultiplyExponential)
{
	ParseAndWriteBuiltins(CallingModule({"float @_Z10native_expf(float)", "float @_Z8half_expf(float)"}, kOpenCL));
	const std::string openCLBody = Body("_Z10native_expf");
	// The whole text is compared, so a change of flags, order or constant fails here. The
	// multiplier is a float, which LLVM prints as the hexadecimal bits of the equal double.
	EXPECT_EQ(openCLBody, "entry:\n"
	                      "  %1 = fmul contract float %0, 0x3FF7154760000000\n"
	                      "  %2 = call contract float @llvm.exp2.f32(float %1) #1\n"
	                      "  ret float %2\n");
	EXPECT_TRUE(Inlined("_Z10native_expf"));
	EXPECT_TRUE(Inlined("_Z8half_expf"));
	// Has to come before Compile, as Lookup finds the written bodies by their names.
	ExposeWrittenFunctions();
	BindHostMath();
	ASSERT_TRUE(Compile());
	auto *nativeExp = Lookup<float(float)>("_Z10native_expf");
	auto *halfExp = Lookup<float(float)>("_Z8half_expf");
	ASSERT_TRUE(nativeExp && halfExp);
	// The fixed values add the edges to the sweep: 88.7 is still finite and 89 overflows, -87.3 is
	// close to the smallest normal result, -103 gives a denormal and -104 rounds to 0.
	std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 1e-20f, 88.7f, -87.3f, -103.0f, 89.0f, -104.0f};
	for (float x = -87.0f; x <= 88.0f; x += 0.371f)
	{
		values.push_back(x);
	}
	for (float x : values)
	{
		const float want = Rounded(std::exp((long double)x));
		// The doubled magnitude is truncated before 1 is added: x = 88.7 allows 178 steps and x =
		// 0.25 allows 1.
		const uint64_t bound = uint64_t(2 * std::fabs(x)) + 1;
		EXPECT_LE(UlpDistance(nativeExp(x), want), bound) << x;
		// With |x| at most 104 the first bound stays at or below 209, so it is the one that
		// applies to these inputs.
		EXPECT_LE(UlpDistance(halfExp(x), want), std::min<uint64_t>(bound, 8192)) << x;
	}
	EXPECT_EQ(nativeExp(0.0f), 1.0f);
	// Infinities and NaN stay out of the loop because its bound converts |x| to an integer, which
	// is undefined for them.
	EXPECT_EQ(nativeExp(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
	EXPECT_EQ(nativeExp(-std::numeric_limits<float>::infinity()), 0.0f);
	EXPECT_TRUE(std::isnan(nativeExp(std::numeric_limits<float>::quiet_NaN())));

	/* GLSL exp is the same body; relaxed, only the exp2 is marked. */
	SetUp();
	// The fixture was set up again so the GLSL functions get a module of their own; the OpenCL
	// body survives as a string for the comparison.
	ParseAndWriteBuiltins(CallingModule({"float @_Z3expf(float)", "float @\"_Z5l:expf\"(float)"}, kGLSL));
	EXPECT_EQ(Body("_Z3expf"), openCLBody);
	EXPECT_TRUE(Inlined("_Z3expf"));
	llvm::Function *relaxed = module->getFunction("_Z5l:expf");
	ASSERT_NE(relaxed, nullptr);
	int marked = 0;
	for (llvm::Instruction &instruction : llvm::instructions(relaxed))
	{
		if (llvm::isa<llvm::BinaryOperator>(instruction))
		{
			EXPECT_EQ(instruction.getMetadata("mediumPrecision"), nullptr);
		}
		if (llvm::isa<llvm::CallInst>(instruction))
		{
			EXPECT_NE(instruction.getMetadata("mediumPrecision"), nullptr);
			++marked;
		}
	}
	// Without this count a body containing no call would pass the loop unchecked.
	EXPECT_EQ(marked, 1);
}

} // namespace
