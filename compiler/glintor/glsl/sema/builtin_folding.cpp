/*
 * FoldBuiltInCall: a call of a foldable built-in whose arguments are all
 * constants is computed here, in single precision with the C maths library
 * (called in double precision on the float value and rounded back), and
 * the call node then stands for a new constant. Integer results are bit
 * patterns; bool results are 1 or 0. Arguments of one component are reused
 * for every component.
 *
 * Where the plain formulas would lose values or hit undefined behaviour the
 * folds take the sound route: unsigned min, max and clamp compare as
 * unsigned integers; trunc, round and roundEven round in floating point so
 * large values, infinities and NaN survive; the snorm packs round half away
 * from zero for negative values too; packHalf2x16 rounds to nearest even,
 * with infinity for values beyond the half range and NaN kept NaN; the
 * bitfield operations build their masks in 64 bits so that 32 bits select
 * the whole value. Calls with double arguments are computed the same way
 * in double precision; the few double overloads without a folding rule
 * are left to run time.
 */
#include "glsl/sema/builtin_folding.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "api/yuv_coefficients.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/diagnostics.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/constant_determinant.h"
#include "glsl/sema/constant_folding.h"
#include "glsl/sema/expression_operands.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

/* One constant argument read as 32-bit components. */
struct Argument
{
	// Set by FoldBuiltInCall once the argument is known to be constant; the bytes stay owned by
	// the symbol's record and are only read here.
	const GLSLVariableSymbol *psSymbol;
	const uint8_t *pui8Value;
	uint32_t ui32Count;
	uint32_t eType;

	/* Component i of components of type T; ui32Count counts components of
	 * that size (64-bit ones for double arguments). */
	template <typename T>
	T Component(uint32_t i) const
	{
		T t = 0;
		// A scalar argument maps each index to component 0, so in max(vec3, float) the loops can
		// ask y for component 2 and still get the one value.
		const uint32_t k = ui32Count == 1 ? 0 : i;
		// An index past the end yields 0 instead of reading beyond the constant's bytes. The
		// unused entries of the argument array have a count of 0 and so read as 0 too.
		if (k < ui32Count)
		{
			memcpy(&t, pui8Value + sizeof(T) * k, sizeof(T));
		}
		return t;
	}
	uint32_t U(uint32_t i) const { return Component<uint32_t>(i); }
	int32_t I(uint32_t i) const { return static_cast<int32_t>(U(i)); }
	float F(uint32_t i) const
	{
		const uint32_t u = U(i);
		float f;
		memcpy(&f, &u, 4);
		return f;
	}
	double D(uint32_t i) const { return Component<double>(i); }
};

// Chooses how Less and the equality folds interpret a 32-bit word. One family serves the whole
// call and is taken from its first argument.
enum Family : uint32_t
{
	FAMILY_FLOAT,
	FAMILY_INT,
	FAMILY_UINT,
};

struct Result
{
	// The value as 32-bit words, sized and zeroed by FoldBuiltInCall before a fold runs. The
	// setters drop writes outside it, and a component that is never set stays 0.
	std::vector<uint32_t> aui32;
	void SetU(uint32_t i, uint32_t u)
	{
		if (i < aui32.size())
		{
			aui32[i] = u;
		}
	}
	void SetI(uint32_t i, int32_t v) { SetU(i, static_cast<uint32_t>(v)); }
	void SetF(uint32_t i, float f)
	{
		uint32_t u;
		memcpy(&u, &f, 4);
		SetU(i, u);
	}
	void SetD(uint32_t i, double d)
	{
		// A double takes words 2i and 2i+1, so the higher word is the one to test: with 4 words, i
		// = 1 needs word 3 and fits, while i = 2 is dropped.
		if (2u * i + 1u < aui32.size())
		{
			memcpy(&aui32[2u * i], &d, 8);
		}
	}
};

} // namespace

// The parameter type double (*)(double) also selects the double overload when a caller passes an
// overloaded name such as std::atan.
static float Library(double (*pfn)(double), float f)
{
	return static_cast<float>(pfn(static_cast<double>(f)));
}

// NaN fails both comparisons and is returned as it came.
template <typename T>
static T Clamp(T t, T tLow, T tHigh)
{
	return t < tLow ? tLow : (t > tHigh ? tHigh : t);
}

/* Component i of a float or double argument, and its store. */
template <typename T>
static T Get(const Argument &a, uint32_t i);
// Get is chosen by its explicit template argument and Set by overload on the value's type. That
// lets FoldReal be written once for both precisions, and it is why its literals are wrapped as
// T(0) or T(1): a bare 0.0 would pick the double store.
template <>
float Get<float>(const Argument &a, uint32_t i)
{
	return a.F(i);
}
template <>
double Get<double>(const Argument &a, uint32_t i)
{
	return a.D(i);
}

static void Set(Result &r, uint32_t i, float f)
{
	r.SetF(i, f);
}

static void Set(Result &r, uint32_t i, double d)
{
	r.SetD(i, d);
}

template <typename T>
static T Dot(const Argument &x, const Argument &y, uint32_t n)
{
	T t = 0;
	for (uint32_t i = 0; i < n; i++)
	{
		t += Get<T>(x, i) * Get<T>(y, i);
	}
	return t;
}

/* sqrt of the sum of squares of x - y (y NULL: of x), accumulated fused. */
template <typename T>
static T Length(const Argument &x, const Argument *y, uint32_t n)
{
	T t = 0;
	for (uint32_t i = 0; i < n; i++)
	{
		// With y the sum runs over the differences, which makes this distance; without it, plain
		// length. The fused step rounds each square and addition once.
		const T d = y != nullptr ? Get<T>(x, i) - Get<T>(*y, i) : Get<T>(x, i);
		t = std::fma(d, d, t);
	}
	return std::sqrt(t);
}

/* The folds whose rule is one formula in either precision, computed in the
 * precision T of the arguments; false for any other id. */
template <typename T>
static bool FoldReal(uint32_t ui32Id, const Argument *asArgs, Result &r)
{
	// Binding y and z is valid even for a call with one argument, because the caller passes an
	// array of four zeroed entries.
	const Argument &x = asArgs[0], &y = asArgs[1], &z = asArgs[2];
	const uint32_t n = x.ui32Count;
	const auto X = [&](uint32_t i) { return Get<T>(x, i); };
	const auto Y = [&](uint32_t i) { return Get<T>(y, i); };
	const auto Z = [&](uint32_t i) { return Get<T>(z, i); };
	switch (ui32Id)
	{
	// x - y * floor(x / y), so the result takes the sign of y: for x = -1 and y = 3 the floor is
	// -1 and the result is 2.
	case 20:
		for (uint32_t i = 0; i < n; i++)
		{
			Set(r, i, std::fma(-Y(i), std::floor(X(i) / Y(i)), X(i)));
		}
		return true;
	// The edge x may be a scalar while y is a vector, so the count comes from y. A value equal to
	// the edge gives 1.
	case 25:
		for (uint32_t i = 0; i < y.ui32Count; i++)
		{
			Set(r, i, Y(i) < X(i) ? T(0) : T(1));
		}
		return true;
	// The count comes from z because both edges may be scalars. With edges 0 and 2 and z = 1, t is
	// 0.5 and the result 0.25 * (3 - 1) = 0.5.
	case 26:
		for (uint32_t i = 0; i < z.ui32Count; i++)
		{
			const T t = Clamp((Z(i) - X(i)) / (Y(i) - X(i)), T(0), T(1));
			Set(r, i, t * t * (T(3) - T(2) * t));
		}
		return true;
	case 27:
		Set(r, 0, Length<T>(x, nullptr, n));
		return true;
	case 28:
		Set(r, 0, Length<T>(x, &y, n));
		return true;
	case 29:
		Set(r, 0, Dot<T>(x, y, n));
		return true;
	case 30:
		Set(r, 0, X(1) * Y(2) - Y(1) * X(2));
		Set(r, 1, X(2) * Y(0) - Y(2) * X(0));
		Set(r, 2, X(0) * Y(1) - Y(0) * X(1));
		return true;
	case 31:
	{
		const T tInverse = T(1) / Length<T>(x, nullptr, n);
		for (uint32_t i = 0; i < n; i++)
		{
			Set(r, i, X(i) * tInverse);
		}
		return true;
	}
	// x is kept only when the dot product of y and z is strictly negative; a product of 0 gives
	// -x.
	case 33:
	{
		const bool bKeep = Dot<T>(y, z, n) < T(0);
		for (uint32_t i = 0; i < n; i++)
		{
			Set(r, i, bKeep ? X(i) : -X(i));
		}
		return true;
	}
	case 34:
	{
		const T d = Dot<T>(x, y, n);
		for (uint32_t i = 0; i < n; i++)
		{
			Set(r, i, X(i) - T(2) * d * Y(i));
		}
		return true;
	}
	case 35:
	{
		const T d = Dot<T>(x, y, n), eta = Z(0);
		// A negative k means total internal reflection, for which each component becomes 0. The
		// conditional below also keeps sqrt from being taken of a negative k.
		const T k = T(1) - eta * eta * (T(1) - d * d);
		for (uint32_t i = 0; i < n; i++)
		{
			Set(r, i, k < T(0) ? T(0) : eta * X(i) - (eta * d + std::sqrt(k)) * Y(i));
		}
		return true;
	}
	case 36:
		for (uint32_t i = 0; i < n; i++)
		{
			Set(r, i, X(i) * Y(i));
		}
		return true;
	case 37:
	{
		// Matrices are stored column by column. The source has C columns of R values and the
		// result R columns of C values, so in a matrix of 2 columns and 3 rows the element at
		// column 1, row 0 moves from index 3 to index 1.
		const uint32_t R = ShapeRows(x.eType), C = ShapeColumns(x.eType);
		for (uint32_t c = 0; c < C; c++)
		{
			for (uint32_t row = 0; row < R; row++)
			{
				Set(r, row * C + c, X(c * R + row));
			}
		}
		return true;
	}
	case 38:
		// Column j of the result is x scaled by component j of y, so the result has as many rows
		// as x has components.
		for (uint32_t j = 0; j < y.ui32Count; j++)
		{
			for (uint32_t i = 0; i < x.ui32Count; i++)
			{
				Set(r, j * x.ui32Count + i, X(i) * Y(j));
			}
		}
		return true;
	default:
		return false;
	}
}

static bool Less(Family eFamily, const Argument &a, uint32_t i, const Argument &b, uint32_t j)
{
	// The family matters for words with the top bit set: 0xFFFFFFFF is below 0 as int but the
	// largest value as unsigned. In the float case a NaN on either side gives false, which callers
	// that negate the result must allow for.
	switch (eFamily)
	{
	case FAMILY_INT:
		return a.I(i) < b.I(j);
	case FAMILY_UINT:
		return a.U(i) < b.U(j);
	default:
		return a.F(i) < b.F(j);
	}
}

static int32_t FindMsb(uint32_t u)
{
	// Bits are visited upwards and each set one overwrites the result, so the highest wins; 0
	// leaves -1.
	int32_t i32 = -1;
	for (int32_t b = 0; b < 32; b++)
	{
		if (u & (1u << b))
		{
			i32 = b;
		}
	}
	return i32;
}

/* Half-precision bits of a float, rounded to nearest even. */
static uint32_t FloatToHalf(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	const uint32_t ui32Sign = (u >> 16) & 0x8000u;
	const uint32_t ui32Magnitude = u & 0x7FFFFFFFu;
	// Above the bit pattern of infinity lie only NaNs. The sign is kept and the payload replaced
	// by one quiet NaN pattern.
	if (ui32Magnitude > 0x7F800000u)
	{
		return ui32Sign | 0x7E00u;
	}
	// The largest finite half is 65504 and the next step would be 65536. Their midpoint 65520 is a
	// tie that goes to the even side, which is infinity.
	if (ui32Magnitude >= 0x477FF000u) /* 65520 and above round to infinity */
	{
		return ui32Sign | 0x7C00u;
	}
	// 2^-25 itself lies halfway between 0 and the smallest half, 2^-24, and the tie goes to 0.
	// This test also bounds the shift below at 24.
	if (ui32Magnitude < 0x33000001u) /* at most 2^-25: zero */
	{
		return ui32Sign;
	}
	const int32_t i32Exponent = static_cast<int32_t>(ui32Magnitude >> 23) - 127;
	uint32_t ui32Mantissa = (ui32Magnitude & 0x7FFFFFu) | 0x800000u;
	uint32_t ui32Shift;
	uint32_t ui32Half;
	// Below 2^-14 the half is subnormal: the implicit leading one stays in the mantissa and is
	// shifted down with it. For 2^-24 the shift is 23, which leaves 1, the smallest half.
	if (i32Exponent < -14)
	{
		ui32Shift = static_cast<uint32_t>(13 + (-14 - i32Exponent));
		ui32Half = 0;
	}
	else
	{
		ui32Shift = 13;
		// Rebias the exponent from 127 to 15 and drop the implicit one, which a normal half does
		// not store either. 1.0 has exponent 0 and becomes 0x3C00.
		ui32Half = static_cast<uint32_t>(i32Exponent + 15) << 10;
		ui32Mantissa &= 0x7FFFFFu;
	}
	const uint32_t ui32Kept = ui32Mantissa >> ui32Shift;
	const uint32_t ui32Rest = ui32Mantissa & ((1u << ui32Shift) - 1u);
	const uint32_t ui32Halfway = 1u << (ui32Shift - 1u);
	uint32_t ui32Bits = ui32Half + ui32Kept;
	// Above the midpoint the value goes up, and on a tie only if the kept part is odd. 1 + 2^-11
	// is a tie with an even kept part and stays 0x3C00.
	if (ui32Rest > ui32Halfway || (ui32Rest == ui32Halfway && (ui32Kept & 1u)))
	{
		ui32Bits++; /* a carry moves into the exponent, as it should */
	}
	return ui32Sign | ui32Bits;
}

static float HalfToFloat(uint32_t h)
{
	const uint32_t ui32Sign = (h & 0x8000u) << 16;
	uint32_t ui32Exponent = (h >> 10) & 0x1Fu;
	uint32_t ui32Mantissa = h & 0x3FFu;
	uint32_t u;
	if (ui32Exponent == 0)
	{
		if (ui32Mantissa == 0)
		{
			u = ui32Sign;
		}
		else
		{
			// A subnormal half is normal as a float, so its leading one is shifted up to bit 10
			// while the exponent drops. 113 is the biased exponent of 2^-14; for h = 1 ten shifts
			// leave 103, which is 2^-24. The loop ends because the mantissa is not 0 here.
			ui32Exponent = 113;
			while ((ui32Mantissa & 0x400u) == 0)
			{
				ui32Mantissa <<= 1;
				ui32Exponent--;
			}
			u = ui32Sign | (ui32Exponent << 23) | ((ui32Mantissa & 0x3FFu) << 13);
		}
	}
	else if (ui32Exponent == 31)
	{
		// Infinity and NaN share the all-ones exponent, and the moved mantissa tells them apart.
		u = ui32Sign | 0x7F800000u | (ui32Mantissa << 13);
	}
	else
	{
		// 112 is the difference of the two biases, 127 - 15: 0x3C00 has exponent 15, becomes 127
		// and reads as 1.0.
		u = ui32Sign | ((ui32Exponent + 112) << 23) | (ui32Mantissa << 13);
	}
	float f;
	memcpy(&f, &u, 4);
	return f;
}

/* Round half away from zero, the rounding of the snorm and unorm packs. */
static int32_t RoundToInt(double d)
{
	return static_cast<int32_t>(std::round(d));
}

static float RoundHalfAway(float f)
{
	// Zero and NaN fail both comparisons and come back as they are, so negative zero keeps its
	// sign.
	return f > 0.0f ? std::trunc(f + 0.5f) : (f < 0.0f ? std::trunc(f - 0.5f) : f);
}

/* The inverse of an n x n matrix of the base type, column by column:
 * inverse(c, r) = cofactor(r, c) / det, the minor without column r and row c. */
template <typename T, typename Store>
static void Inverse(const T *m, uint32_t N, uint32_t eBase, Store fnStore)
{
	// m holds N columns of N values. N must be from 2 to 4, because the minor buffer has room for
	// 3 x 3.
	const T tDeterminant = ConstantDeterminant(m, TypeOfShape(eBase, N, N));
	T atMinor[9];
	for (uint32_t c = 0; c < N; c++)
	{
		for (uint32_t row = 0; row < N; row++)
		{
			T tCofactor;
			if (N == 2)
			{
				// Without one column and one row a 2 x 2 matrix has a single element left. For the
				// result at column 1, row 0 that is m[2], negated below by the checkerboard sign.
				tCofactor = m[(1 - row) * 2 + (1 - c)];
			}
			else
			{
				// The remaining elements are packed in the same column order as m, which is the
				// layout ConstantDeterminant is given for the full matrix as well.
				uint32_t k = 0;
				for (uint32_t mc = 0; mc < N; mc++)
				{
					for (uint32_t mr = 0; mr < N; mr++)
					{
						if (mc != row && mr != c)
						{
							atMinor[k++] = m[mc * N + mr];
						}
					}
				}
				tCofactor = ConstantDeterminant(atMinor, TypeOfShape(eBase, N - 1, N - 1));
			}
			if ((c + row) & 1u)
			{
				tCofactor = -tCofactor;
			}
			fnStore(c * N + row, tCofactor / tDeterminant);
		}
	}
}

/* Computes the value; false for an id without a folding rule. */
static bool Compute(uint32_t ui32Id, const Argument *asArgs, uint32_t ui32ArgCount, const Argument &sObject,
                    int32_t i32ObjectOuterSize, Family eFamily, uint32_t eResultType, Result &r)
{
	const Argument &x = asArgs[0], &y = asArgs[1], &z = asArgs[2];
	const uint32_t n = x.ui32Count;
	switch (ui32Id)
	{
	case 0:
	case 1:
		for (uint32_t i = 0; i < n; i++)
		{
			// The factors are pi / 180 and its inverse, so 180 becomes about 3.14159 under id 0.
			r.SetF(i, x.F(i) * (ui32Id == 0 ? 0.017453292f : 57.295776f));
		}
		return true;
	case 2:
	case 3:
	case 4:
	case 5:
	case 6:
	case 9:
	case 10:
	case 71:
	case 72:
	case 73:
	case 74:
	case 75:
	case 76:
	{
		// The pointer type selects the double overload of each library function; the loop after
		// the switch is then shared by all these ids.
		double (*pfn)(double) = nullptr;
		switch (ui32Id)
		{
		case 2:
			pfn = std::sin;
			break;
		case 3:
			pfn = std::cos;
			break;
		case 4:
			pfn = std::tan;
			break;
		case 5:
			pfn = std::asin;
			break;
		case 6:
			pfn = std::acos;
			break;
		case 9:
			pfn = std::exp;
			break;
		case 10:
			pfn = std::log;
			break;
		case 71:
			pfn = std::sinh;
			break;
		case 72:
			pfn = std::cosh;
			break;
		case 73:
			pfn = std::tanh;
			break;
		case 74:
			pfn = std::asinh;
			break;
		case 75:
			pfn = std::acosh;
			break;
		default:
			pfn = std::atanh;
			break;
		}
		for (uint32_t i = 0; i < n; i++)
		{
			r.SetF(i, Library(pfn, x.F(i)));
		}
		return true;
	}
	case 7:
		for (uint32_t i = 0; i < n; i++)
		{
			// The same id serves both forms. With two arguments the first is the numerator, so
			// atan2 can use both signs to find the quadrant.
			r.SetF(i, ui32ArgCount == 2 ? static_cast<float>(std::atan2(static_cast<double>(x.F(i)), y.F(i)))
			                            : Library(std::atan, x.F(i)));
		}
		return true;
	case 8:
	case 11:
		for (uint32_t i = 0; i < n; i++)
		{
			r.SetF(i, static_cast<float>(ui32Id == 8 ? std::pow(static_cast<double>(x.F(i)), y.F(i))
			                                         : std::pow(2.0, static_cast<double>(x.F(i)))));
		}
		return true;
	case 12:
		for (uint32_t i = 0; i < n; i++)
		{
			// The logarithm to base 2 is the natural one divided by ln 2.
			r.SetF(i, static_cast<float>(std::log(static_cast<double>(x.F(i))) / 0.6931471805599453));
		}
		return true;
	case 13:
	case 14:
		for (uint32_t i = 0; i < n; i++)
		{
			r.SetF(i, ui32Id == 13 ? std::sqrt(x.F(i)) : 1.0f / std::sqrt(x.F(i)));
		}
		return true;
	case 15:
	case 16:
		for (uint32_t i = 0; i < n; i++)
		{
			if (eFamily == FAMILY_INT)
			{
				const int32_t v = x.I(i);
				// The negation is done on the unsigned value, where it wraps. The smallest int,
				// 0x80000000, therefore gives itself instead of overflowing a signed type.
				r.SetU(i, ui32Id == 15 ? (v < 0 ? 0u - x.U(i) : x.U(i))
				                       : static_cast<uint32_t>(v > 0 ? 1 : (v < 0 ? -1 : 0)));
			}
			else
			{
				const float f = x.F(i);
				// For sign, NaN and both zeros fail the two comparisons and give 0.
				r.SetF(i, ui32Id == 15 ? std::fabs(f) : (f > 0.0f ? 1.0f : (f < 0.0f ? -1.0f : 0.0f)));
			}
		}
		return true;
	case 17:
	case 18:
	case 19:
		for (uint32_t i = 0; i < n; i++)
		{
			const float f = x.F(i);
			// The fraction is taken from the floor, not by truncation, so it is not negative for
			// negative input: -0.25 gives 0.75.
			r.SetF(i, ui32Id == 17 ? std::floor(f) : (ui32Id == 18 ? std::ceil(f) : f - std::floor(f)));
		}
		return true;
	case 21:
	case 22:
		for (uint32_t i = 0; i < n; i++)
		{
			// y is taken only when it is strictly smaller (id 21) or larger (id 22), so ties and
			// comparisons with NaN keep x. The chosen word is copied as bits, which suits all
			// three families.
			const bool bTakeY = ui32Id == 21 ? Less(eFamily, y, i, x, i) : Less(eFamily, x, i, y, i);
			r.SetU(i, bTakeY ? y.U(i) : x.U(i));
		}
		return true;
	case 23:
		for (uint32_t i = 0; i < n; i++)
		{
			// The upper bound z applies only when x is not below y; otherwise the lower bound
			// decides. If y is greater than z, an x below y therefore gives y.
			if (!Less(eFamily, x, i, y, i) && Less(eFamily, z, i, x, i))
			{
				r.SetU(i, z.U(i));
			}
			else
			{
				r.SetU(i, Less(eFamily, x, i, y, i) ? y.U(i) : x.U(i));
			}
		}
		return true;
	case 24:
	{
		const uint32_t eThird = TypeInfo(z.eType).eBaseType;
		for (uint32_t i = 0; i < n; i++)
		{
			// A bool third argument selects instead of blending. Copying the word leaves integer
			// and NaN values intact and keeps the component that was not chosen out of the
			// arithmetic.
			if (eThird == GLSL_TYPE_BOOL)
			{
				r.SetU(i, z.U(i) != 0 ? y.U(i) : x.U(i));
			}
			else
			{
				r.SetF(i, x.F(i) * (1.0f - z.F(i)) + z.F(i) * y.F(i));
			}
		}
		return true;
	}
	case 39:
	case 40:
	case 41:
	case 42:
	case 43:
	case 44:
		for (uint32_t i = 0; i < n; i++)
		{
			bool b;
			switch (ui32Id)
			{
			case 39:
				b = Less(eFamily, x, i, y, i);
				break;
			case 40:
				// "Not greater" means "less or equal" for integers, but NaN would pass it as well,
				// so floats must also satisfy the direct comparison.
				b = !Less(eFamily, y, i, x, i) && (eFamily != FAMILY_FLOAT || (x.F(i) <= y.F(i)));
				break;
			case 41:
				b = Less(eFamily, y, i, x, i);
				break;
			case 42:
				b = !Less(eFamily, x, i, y, i) && (eFamily != FAMILY_FLOAT || (x.F(i) >= y.F(i)));
				break;
			case 43:
				// Floats are compared as values, so 0.0 equals -0.0 and NaN differs from itself;
				// integers are compared as bits.
				b = eFamily == FAMILY_FLOAT ? x.F(i) == y.F(i) : x.U(i) == y.U(i);
				break;
			default:
				b = eFamily == FAMILY_FLOAT ? x.F(i) != y.F(i) : x.U(i) != y.U(i);
				break;
			}
			r.SetU(i, b ? 1u : 0u);
		}
		return true;
	case 45:
	case 46:
	{
		// The starting values are the neutral ones for "or" and "and", and any nonzero word counts
		// as true.
		bool bAny = false, bAll = true;
		for (uint32_t i = 0; i < n; i++)
		{
			bAny = bAny || x.U(i) != 0;
			bAll = bAll && x.U(i) != 0;
		}
		r.SetU(0, (ui32Id == 45 ? bAny : bAll) ? 1u : 0u);
		return true;
	}
	case 47:
		for (uint32_t i = 0; i < n; i++)
		{
			r.SetU(i, x.U(i) == 0 ? 1u : 0u);
		}
		return true;
	case 58:
	case 59:
	case 60:
		// Nothing is stored, so the result keeps the zeros it was created with.
		return true;
	case 65:
	case 66:
		for (uint32_t i = 0; i < n; i++)
		{
			// Both tests work on bits. NaN lies above the pattern of infinity once the sign is
			// masked off; for infinity the left shift discards the sign, turning 0x7F800000 and
			// 0xFF800000 alike into 0xFF000000.
			r.SetU(i, (ui32Id == 65 ? (x.U(i) & 0x7FFFFFFFu) > 0x7F800000u : (x.U(i) << 1) == 0xFF000000u) ? 1u : 0u);
		}
		return true;
	case 67:
	case 68:
	case 69:
		for (uint32_t i = 0; i < n; i++)
		{
			const float f = x.F(i);
			const float t = std::trunc(f);
			float fResult = ui32Id == 67 ? t : RoundHalfAway(f);
			// On an exact half the truncated value t moves away from zero only if it is odd: 2.5
			// has t = 2 and gives 2, while 3.5 has t = 3 and gives 3 + 1 = 4. fmod takes the sign
			// of t, so -3.5 gives -4.
			if (ui32Id == 69 && std::fabs(f - t) == 0.5f)
			{
				fResult = t + std::fmod(t, 2.0f);
			}
			r.SetF(i, fResult);
		}
		return true;
	case GLSL_BUILTIN_ARRAY_LENGTH:
		r.SetI(0, i32ObjectOuterSize);
		return true;
	case GLSL_BUILTIN_VECTOR_LENGTH:
	case GLSL_BUILTIN_MATRIX_LENGTH:
		// One table field answers both the vector and the matrix form; the object's value is not
		// needed.
		r.SetI(0, TypeInfo(sObject.eType).ui8ColumnCount);
		return true;
	case 89:
	{
		const uint32_t N = TypeInfo(x.eType).ui8ColumnCount;
		if (x.eType != GLSL_TYPE_MAT2X2 && x.eType != GLSL_TYPE_MAT3X3 && x.eType != GLSL_TYPE_MAT4X4)
		{
			return false;
		}
		float afM[16];
		for (uint32_t i = 0; i < N * N; i++)
		{
			afM[i] = x.F(i);
		}
		Inverse(afM, N, GLSL_TYPE_FLOAT, [&](uint32_t i, float f) { r.SetF(i, f); });
		return true;
	}
	case 90:
	{
		float afM[16] = {};
		for (uint32_t i = 0; i < 16 && i < x.ui32Count; i++)
		{
			afM[i] = x.F(i);
		}
		r.SetF(0, ConstantDeterminant(afM, x.eType));
		return true;
	}
	case 91:
	case 92:
	case 93:
	case 94:
		for (uint32_t i = 0; i < n; i++)
		{
			// The words are copied unchanged; only the type of the resulting constant differs.
			r.SetU(i, x.U(i));
		}
		return true;
	case 95:
	case 96:
		// Two plain words are moved. For a double argument the caller has set the count to 2, so U
		// reads its two halves in memory order.
		r.SetU(0, x.U(0));
		r.SetU(1, x.ui32Count > 1 ? x.U(1) : x.U(0));
		return true;
	case 97:
	case 99:
	{
		uint32_t u = 0;
		for (uint32_t i = 0; i < 2; i++)
		{
			const float f = x.F(i);
			// Component i lands in bits 16i and up. The mask is needed for negative values: -1.0
			// becomes -32767, whose upper 16 bits are all ones and would overwrite the second
			// component; masked it is 0x8001.
			const uint32_t ui32Part = ui32Id == 97
			                              ? static_cast<uint32_t>(RoundToInt(Clamp(f, -1.0f, 1.0f) * 32767.0)) & 0xFFFFu
			                              : static_cast<uint32_t>(RoundToInt(Clamp(f, 0.0f, 1.0f) * 65535.0)) & 0xFFFFu;
			u |= ui32Part << (16 * i);
		}
		r.SetU(0, u);
		return true;
	}
	case 98:
	case 100:
		for (uint32_t i = 0; i < 2; i++)
		{
			const uint32_t ui32Part = (x.U(0) >> (16 * i)) & 0xFFFFu;
			// The cast to int16_t restores the sign. 0x8000 is -32768, which divided by 32767
			// falls just below -1, hence the clamp.
			r.SetF(i, ui32Id == 98 ? Clamp(static_cast<float>(static_cast<int16_t>(ui32Part)) / 32767.0f, -1.0f, 1.0f)
			                       : Clamp(static_cast<float>(ui32Part) / 65535.0f, 0.0f, 1.0f));
		}
		return true;
	case 101:
		r.SetU(0, FloatToHalf(x.F(0)) | (FloatToHalf(x.F(1)) << 16));
		return true;
	case 102:
		r.SetF(0, HalfToFloat(x.U(0) & 0xFFFFu));
		r.SetF(1, HalfToFloat(x.U(0) >> 16));
		return true;
	case 107:
	case 108:
		for (uint32_t i = 0; i < n; i++)
		{
			const float c = x.F(i);
			// The sRGB curve applies to the first three components; a fourth one passes through
			// unchanged.
			if (i == 3)
			{
				r.SetF(i, c);
			}
			else if (ui32Id == 107)
			{
				r.SetF(i, c > 0.0031308f
				              ? 1.055f * static_cast<float>(std::pow(static_cast<double>(c), 0.41666666)) - 0.055f
				              : c * 12.92f);
			}
			else
			{
				r.SetF(i, c > 0.04045f ? static_cast<float>(std::pow(static_cast<double>((c + 0.055f) / 1.055f), 2.4))
				                       : c / 12.92f);
			}
		}
		return true;
	case 145:
		for (uint32_t i = 0; i < n; i++)
		{
			// The offset is reduced to 0..31 and the width capped at 32, which keeps the shifts
			// below within the range C++ defines. Offset and width are scalars shared by all
			// components of x.
			const uint32_t ui32Offset = y.U(0) & 31u, ui32Bits = z.U(0) > 32u ? 32u : z.U(0);
			const uint32_t ui32Mask = static_cast<uint32_t>((1ull << ui32Bits) - 1ull);
			// A width of 0 goes this way for signed values too, because the other branch would
			// then shift by 32. The mask is 0 and so is the result.
			if (eFamily == FAMILY_UINT || ui32Bits == 0)
			{
				r.SetU(i, (x.U(i) >> ui32Offset) & ui32Mask);
			}
			else
			{
				// The field is moved to the top of the word and shifted back arithmetically to
				// extend its sign. For x = 0xF0, offset 4 and 4 bits, the left shift is 24 and the
				// right shift 28, giving -1.
				const uint32_t ui32Top = ui32Offset + ui32Bits > 32u ? 0u : 32u - ui32Offset - ui32Bits;
				const int32_t i32Shifted = static_cast<int32_t>(x.U(i) << ui32Top);
				r.SetI(i, i32Shifted >> (32u - ui32Bits));
			}
		}
		return true;
	case 146:
		for (uint32_t i = 0; i < n; i++)
		{
			const uint32_t ui32Offset = z.U(0) & 31u, ui32Bits = asArgs[3].U(0) > 32u ? 32u : asArgs[3].U(0);
			// Mask bits moved past bit 31 are cut off by the cast. Offset 8 and 8 bits give
			// 0xFF00: those bits come from y, the others from x.
			const uint32_t ui32Mask = static_cast<uint32_t>(((1ull << ui32Bits) - 1ull) << ui32Offset);
			r.SetU(i, (x.U(i) & ~ui32Mask) | ((y.U(i) << ui32Offset) & ui32Mask));
		}
		return true;
	case 147:
		for (uint32_t i = 0; i < n; i++)
		{
			uint32_t u = x.U(i), v = 0;
			for (uint32_t b = 0; b < 32; b++)
			{
				// The lowest bit is taken first and pushed up by the 31 that follow, so 1 becomes
				// 0x80000000.
				v = (v << 1) | ((u >> b) & 1u);
			}
			r.SetU(i, v);
		}
		return true;
	case 148:
	case 149:
	case 150:
	case 151:
		for (uint32_t i = 0; i < n; i++)
		{
			const uint32_t u = x.U(i);
			int32_t v;
			switch (ui32Id)
			{
			case 148:
				v = 0;
				for (uint32_t b = 0; b < 32; b++)
				{
					v += (u >> b) & 1u;
				}
				break;
			case 149:
				v = -1;
				// Walking down lets the lowest set bit be the last one recorded; 0 keeps -1.
				for (int32_t b = 31; b >= 0; b--)
				{
					if (u & (1u << b))
					{
						v = b;
					}
				}
				break;
			case 150:
				// For a negative number the highest 0 bit is wanted, which is the highest 1 of the
				// complement: -2 gives 0, and -1 has none and gives -1.
				v = FindMsb(static_cast<int32_t>(u) < 0 ? ~u : u);
				break;
			default:
				v = FindMsb(u);
				break;
			}
			r.SetI(i, v);
		}
		return true;
	case 161:
	case 163:
	{
		uint32_t u = 0;
		for (uint32_t i = 0; i < 4; i++)
		{
			const float f = x.F(i);
			// The same scheme as the 16-bit packs with four bytes: component i goes to bits 8i and
			// up, and the mask removes the sign extension of negative parts.
			const uint32_t ui32Part = ui32Id == 161
			                              ? static_cast<uint32_t>(RoundToInt(Clamp(f, -1.0f, 1.0f) * 127.0)) & 0xFFu
			                              : static_cast<uint32_t>(RoundToInt(Clamp(f, 0.0f, 1.0f) * 255.0)) & 0xFFu;
			u |= ui32Part << (8 * i);
		}
		r.SetU(0, u);
		return true;
	}
	case 162:
	case 164:
		for (uint32_t i = 0; i < 4; i++)
		{
			const uint32_t ui32Part = (x.U(0) >> (8 * i)) & 0xFFu;
			r.SetF(i, ui32Id == 162 ? Clamp(static_cast<float>(static_cast<int8_t>(ui32Part)) / 127.0f, -1.0f, 1.0f)
			                        : Clamp(static_cast<float>(ui32Part) / 255.0f, 0.0f, 1.0f));
		}
		return true;
	case GLSL_BUILTIN_RGB_2_YUV:
	case GLSL_BUILTIN_YUV_2_RGB:
	{
		const uint32_t ui32Standard = y.U(0);
		// Only 0, 1 and 2 name a standard; for other values the result stays all zeros. The sum
		// passed below relies on the three ids of each direction being consecutive, starting with
		// the 601 one.
		if (ui32Standard > 2)
		{
			return true;
		}
		float afM[12];
		GetYUVConversionCoefficients(
			afM, (ui32Id == GLSL_BUILTIN_RGB_2_YUV ? GLSL_RGB_TO_YUV_601 : GLSL_YUV_TO_RGB_601) + ui32Standard);
		const uint32_t ui32Out = TypeInfo(eResultType).ui8ComponentCount;
		for (uint32_t i = 0; i < ui32Out && i < 3; i++)
		{
			// The coefficients are three columns of three followed by an offset at index 9, so
			// output i is the offset plus row i times the input.
			r.SetF(i, afM[9 + i] + afM[i] * x.F(0) + afM[3 + i] * x.F(1) + afM[6 + i] * x.F(2));
		}
		if (ui32Out == 4)
		{
			r.SetF(3, x.F(3));
		}
		return true;
	}
	default:
		return false;
	}
}

/* The double overloads, by the rules of the float ones in double
 * precision; false for an id whose double overload is left to run time. */
static bool ComputeDouble(uint32_t ui32Id, const Argument *asArgs, Result &r)
{
	const Argument &x = asArgs[0], &y = asArgs[1], &z = asArgs[2];
	const uint32_t n = x.ui32Count;
	switch (ui32Id)
	{
	case 13:
	case 14:
	case 15:
	case 16:
	case 17:
	case 18:
	case 19:
	case 67:
	case 68:
	case 69:
		for (uint32_t i = 0; i < n; i++)
		{
			const double d = x.D(i), t = std::trunc(d);
			double dResult;
			switch (ui32Id)
			{
			case 13:
				dResult = std::sqrt(d);
				break;
			case 14:
				dResult = 1.0 / std::sqrt(d);
				break;
			case 15:
				dResult = std::fabs(d);
				break;
			case 16:
				dResult = d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0);
				break;
			case 17:
				dResult = std::floor(d);
				break;
			case 18:
				dResult = std::ceil(d);
				break;
			case 19:
				dResult = d - std::floor(d);
				break;
			case 67:
				dResult = t;
				break;
			default:
				// The same rule as RoundHalfAway, with the tie correction for id 69 applied
				// afterwards.
				dResult = d > 0.0 ? std::trunc(d + 0.5) : (d < 0.0 ? std::trunc(d - 0.5) : d);
				if (ui32Id == 69 && std::fabs(d - t) == 0.5)
				{
					dResult = t + std::fmod(t, 2.0);
				}
				break;
			}
			r.SetD(i, dResult);
		}
		return true;
	case 21:
	case 22:
		for (uint32_t i = 0; i < n; i++)
		{
			const bool bTakeY = ui32Id == 21 ? y.D(i) < x.D(i) : x.D(i) < y.D(i);
			r.SetD(i, bTakeY ? y.D(i) : x.D(i));
		}
		return true;
	case 23:
		for (uint32_t i = 0; i < n; i++)
		{
			const double d = x.D(i);
			// The bounds are tested in the same order as in the float clamp, so both precisions
			// agree when the bounds are crossed.
			r.SetD(i, !(d < y.D(i)) && z.D(i) < d ? z.D(i) : (d < y.D(i) ? y.D(i) : d));
		}
		return true;
	case 24:
	{
		const bool bSelect = TypeInfo(z.eType).eBaseType == GLSL_TYPE_BOOL;
		for (uint32_t i = 0; i < n; i++)
		{
			// A bool selector has 4-byte components beside the 8-byte ones of x and y, so it is
			// read with U and not D.
			r.SetD(i, bSelect ? (z.U(i) != 0 ? y.D(i) : x.D(i)) : x.D(i) * (1.0 - z.D(i)) + z.D(i) * y.D(i));
		}
		return true;
	}
	case 39:
	case 40:
	case 41:
	case 42:
	case 43:
	case 44:
	case 65:
	case 66:
		for (uint32_t i = 0; i < n; i++)
		{
			const double a = x.D(i), b = ui32Id < 65 ? y.D(i) : 0.0;
			// The order must follow ids 39 to 44, since the id minus 39 is the index: id 43 picks
			// a == b. The results are bools of one word each and so are stored with SetU.
			const bool abHolds[] = {a<b, a <= b, a> b, a >= b, a == b, a != b};
			r.SetU(i, (ui32Id == 65 ? std::isnan(a) : (ui32Id == 66 ? std::isinf(a) : abHolds[ui32Id - 39])) ? 1u : 0u);
		}
		return true;
	case 89:
	case 90:
	{
		const uint32_t N = ShapeColumns(x.eType);
		// Only square matrices of at least two columns go on, which keeps the copy within the 16
		// elements of adM.
		if (N < 2 || ShapeRows(x.eType) != N)
		{
			return false;
		}
		double adM[16];
		for (uint32_t i = 0; i < N * N; i++)
		{
			adM[i] = x.D(i);
		}
		if (ui32Id == 90)
		{
			r.SetD(0, ConstantDeterminant(adM, x.eType));
		}
		else
		{
			Inverse(adM, N, GLSL_TYPE_DOUBLE, [&](uint32_t i, double d) { r.SetD(i, d); });
		}
		return true;
	}
	default:
		return false;
	}
}

// Works in three stages: the arguments are read, the value is computed into a Result, and a new
// constant symbol is declared for it. The call node is rewritten only after the declaration
// succeeded.
bool FoldBuiltInCall(GLSLParseContext *psContext, GLSLSyntaxNode *psCall, const GLSLFunctionSymbol *psFunction)
{
	GLSLCompilerPrivateState *psPrivate = ParsePrivateState(psContext);
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	// asArgs has four slots, so more children must be refused before the loop fills them.
	if (psCall->ui32ChildCount > 4)
	{
		return CountInternalError(psPrivate);
	}
	if (LookupSymbol(psPrivate, psTable, psCall->ui32SymbolId, true, GLSL_SYMBOL_CALL_RESULT) == nullptr)
	{
		return false;
	}
	const uint32_t ui32Id = psFunction->ui32BuiltInFunctionId;
	const bool bMethod = psFunction->eMethodKind != GLSL_METHOD_NONE;
	Argument asArgs[4] = {};
	Argument sObject{};
	int32_t i32ObjectOuterSize = 0;
	uint32_t ui32ArgCount = 0;
	bool bDouble = false;
	for (uint32_t i = 0; i < psCall->ui32ChildCount; i++)
	{
		const GLSLSyntaxNode *psChild = psCall->ppsChildren[i];
		// The first child of a method call is its object. Only its type and outer array size are
		// read, so it need not be constant, and it takes no slot in asArgs.
		if (bMethod && i == 0)
		{
			GLSLFullySpecifiedType sType{};
			uint32_t eArray = 0;
			if (psChild == nullptr ||
			    !GetSymbolTypeInfo(psPrivate, psTable, psChild->ui32SymbolId, psContext->eShaderStage, &sType, nullptr,
			                       nullptr, &eArray, nullptr))
			{
				return CountInternalError(psPrivate);
			}
			sObject.eType = sType.eTypeSpecifier;
			i32ObjectOuterSize =
				sType.ui32ArrayDimensionCount != 0 && sType.pi32ArraySizes != nullptr ? sType.pi32ArraySizes[0] : 0;
			continue;
		}
		const GLSLVariableSymbol *psArgument =
			psChild != nullptr ? static_cast<const GLSLVariableSymbol *>(LookupSymbol(
									 psPrivate, psTable, psChild->ui32SymbolId, true, GLSL_SYMBOL_VARIABLE))
							   : nullptr;
		if (psArgument == nullptr)
		{
			return false;
		}
		// A variable symbol without a value is counted as an internal error, so callers must check
		// that the arguments are constant beforehand.
		if (psArgument->pvConstantValue == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		const uint32_t eType = psArgument->sType.eTypeSpecifier;
		const uint32_t eBase = TypeInfo(eType).eBaseType;
		/* unpackDouble2x32 reads its double as two words. */
		const bool bDoubleArgument = eBase == GLSL_TYPE_DOUBLE && ui32Id != 95 && ui32Id != 96;
		bDouble = bDouble || bDoubleArgument;
		Argument &sArg = asArgs[ui32ArgCount++];
		sArg.psSymbol = psArgument;
		sArg.pui8Value = static_cast<const uint8_t *>(psArgument->pvConstantValue);
		sArg.eType = eType;
		// The count depends on the component size: a dvec3 of 24 bytes has 3 components, as does a
		// vec3 of 12.
		sArg.ui32Count = psArgument->ui32DataSize / (bDoubleArgument ? 8u : 4u);
		if (sArg.ui32Count == 0)
		{
			return CountInternalError(psPrivate);
		}
		if (eBase == GLSL_TYPE_DOUBLE && !bDoubleArgument)
		{
			sArg.ui32Count = 2;
		}
	}
	const uint32_t eFirst = ui32ArgCount != 0 ? TypeInfo(asArgs[0].eType).eBaseType : GLSL_TYPE_FLOAT;
	// Base types other than int and uint, bool among them, fall under the float family.
	const Family eFamily =
		eFirst == GLSL_TYPE_INT ? FAMILY_INT : (eFirst == GLSL_TYPE_UINT ? FAMILY_UINT : FAMILY_FLOAT);
	const GLSLFullySpecifiedType &sReturn = psFunction->sReturnType;
	GLSLFullySpecifiedType sResultType = sReturn;
	sResultType.ui32ArrayDimensionCount = 0;
	sResultType.pi32ArraySizes = nullptr;
	const uint32_t ui32Bytes = TypeSizeInBytes(psContext, &sResultType, false);
	Result r;
	// The size is rounded up to whole words, and the zero fill matters: some folds return true
	// without storing anything.
	r.aui32.assign((ui32Bytes + 3u) / 4u, 0u);
	// One double argument is enough to choose double precision. FoldReal is asked first in both
	// branches and handles the ids whose formula is shared; the second function handles the rest.
	if (bDouble)
	{
		if (!FoldReal<double>(ui32Id, asArgs, r) && !ComputeDouble(ui32Id, asArgs, r))
		{
			return false;
		}
	}
	else if (!FoldReal<float>(ui32Id, asArgs, r) &&
	         !Compute(ui32Id, asArgs, ui32ArgCount, sObject, i32ObjectOuterSize, eFamily, sReturn.eTypeSpecifier, r))
	{
		CountInternalError(psPrivate);
	}
	GLSLVariableSymbol sConstant;
	InitConstantRecord(&sConstant, sResultType);
	sConstant.eArrayState = GLSL_ARRAY_STATE_NONE;
	sConstant.ui32DataSize = ui32Bytes;
	sConstant.pvConstantValue = r.aui32.data();
	char acName[256];
	ResultTempName(psContext, acName, sizeof(acName), sReturn.eTypeSpecifier, sReturn.ui32NamedTypeId);
	uint32_t ui32ConstantId = 0;
	if (!DeclareVariableSymbol(psPrivate, psTable, acName, &sConstant, false, &ui32ConstantId))
	{
		return CountInternalError(psPrivate);
	}
	const bool bLengthMethod = ui32Id == GLSL_BUILTIN_ARRAY_LENGTH || ui32Id == GLSL_BUILTIN_VECTOR_LENGTH ||
	                           ui32Id == GLSL_BUILTIN_MATRIX_LENGTH;
	// An object without side effects can simply be dropped, because its length is known from the
	// type.
	if (bLengthMethod && bMethod && psCall->ui32ChildCount != 0 && HasSideEffects(psCall->ppsChildren[0]))
	{
		/* The object is still evaluated for its side effects. */
		GLSLSyntaxNode *psObject = psCall->ppsChildren[0];
		GLSLSyntaxNode *psList = CreateSyntaxNode(psContext, GLSL_NODE_DECLARATION_LIST, psCall->psToken);
		if (psList == nullptr || !AddChildNode(psPrivate, psList, psObject))
		{
			return CountInternalError(psPrivate);
		}
		psCall->ppsChildren[0] = psList;
		psList->psParent = psCall;
		psCall->ui32ChildCount = 1;
		// The node now stands for the length constant, while the list below it keeps the object
		// expression in the tree. Dropping the child would lose, for example, an assignment inside
		// it.
		psCall->eKind = GLSL_NODE_SYMBOL;
		psCall->ui32SymbolId = ui32ConstantId;
		return true;
	}
	return ReplaceWithConstant(psContext, psCall, ui32ConstantId, bLengthMethod) || CountInternalError(psPrivate);
}
