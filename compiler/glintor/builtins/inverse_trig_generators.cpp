/*
 * acos and asin (OpenCL and GLSL), acospi, asinpi, atanpi, atan2 (OpenCL
 * and GLSL), atan2pi and tanpi.
 *
 * acos and asin are piecewise: polynomials in x^2 on ranges of |x|, and
 * sqrt(1 - x^2) times a polynomial in |x| near 1. The others are built on
 * them, on the target's arc tangent and on sinpi and cospi.
 *
 * Every one is a float algorithm with float constants: half arguments go
 * through the float built-in, and double arguments fail the compile
 * rather than return float accuracy typed double. asin keeps the sign of
 * a zero argument, as OpenCL requires.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/math_generators.h"
#include "passes/api_info.h"

namespace
{

// These are float bit patterns, not integers: a uint32_t operand given to the writer is taken as
// the float with those bits, so kHalfPi reads as about 1.5708. A numeric integer would have to be
// passed as a signed value, as acos does with its zero.
constexpr uint32_t kQuietNaN = 0x7FC00000u;
constexpr uint32_t kHalfPi = 0x3FC90FDBu;
constexpr uint32_t kPi = 0x40490FDBu;
constexpr uint32_t kThreeQuartersPi = 0x4016CBE4u;
constexpr uint32_t kQuarterPi = 0x3F490FDBu;
constexpr uint32_t kOneOverPi = 0x3EA2F983u;

/* The range limits: the floats nearest the decimals. */
constexpr double kLimit022 = 0.22f;
// Converting from the float literal, rather than writing 0.26, makes the limit exactly a float
// value, so a comparison with a float |x| splits the range at a representable number.
constexpr double kLimit026 = 0.26f;
constexpr double kLimit036 = 0.36f;
constexpr double kLimit062 = 0.62f;
constexpr double kLimit0815 = 0.815f;

// The coefficients run from the highest degree down to the constant term, so N of them give degree
// N - 1. Deducing N from the array keeps the count in step with the table. The set needs at least
// one entry, because set[0] is read unconditionally.
template <size_t N>
BuiltinExpr Polynomial(BuiltinWriter &w, const BuiltinExprBase &t, const uint32_t (&set)[N])
{
	BuiltinValueList rest;
	for (size_t i = 1; i < N; ++i)
	{
		rest.push_back(BuiltinValue(set[i]));
	}
	return w.EvaluatePolynomial(t, BuiltinValue(set[0]), rest.data(), rest.size());
}

BuiltinExpr Sqrt(BuiltinWriter &w, const BuiltinExprBase &x)
{
	const BuiltinValue operands[] = {x};
	return w.CallIntrinsic(llvm::Intrinsic::sqrt, operands);
}

BuiltinExpr CallNamed(BuiltinWriter &w, llvm::StringRef name, llvm::ArrayRef<BuiltinValue> operands, llvm::Type *type)
{
	return w.CallBuiltin(name, operands, type);
}

bool NoNaNs(BuiltinWriter &w)
{
	return (w.CurrentFloatState().fastMathFlags & kFastMathNoNaNs) != 0;
}

/* x is the argument, NaN outside [-1, 1]; or, under no-NaNs, clamped. */
void TakeArgument(BuiltinWriter &w, BuiltinVariable &x, const BuiltinExpr &src)
{
	x = src;
	// NoNaNs is asked while the code is being generated, so the written function holds only one of
	// the two treatments. For an argument of 1.5, acos then returns either NaN or, after clamping
	// to 1, zero.
	if (!NoNaNs(w))
	{
		w.If(w.Abs(x) > 1.0);
		w.Return(kQuietNaN);
		w.EndIf();
		// Ends the generation here only; the NaN return written above lies inside its If, and the
		// caller goes on to write the code for arguments in range.
		return;
	}
	x = w.Min(x, BuiltinValue(1.0).ToExprLike(src));
	x = w.Max(x, BuiltinValue(-1.0).ToExprLike(src));
}

/* sqrt(1 - x^2) from fma(x, x, -1), exact for |x| near 1. */
BuiltinExpr RootOfOneMinusSquare(BuiltinWriter &w, const BuiltinExprBase &x)
{
	// The fused operation rounds once, after the subtraction. Rounding x * x first would lose the
	// low bits that make up most of the small difference when |x| is near 1. The result is at most
	// zero for |x| <= 1, hence the negation before the root; a larger |x| gives the root of a
	// negative number, which is NaN.
	const BuiltinExpr t = w.Fma(x, x, -1.0);
	return Sqrt(w, -t);
}

class AcosBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		// A true result means the whole body has been written already, so generation must stop.
		// Everything below can then assume a float argument, which the float bit patterns and
		// range limits depend on.
		if (WriteThroughFloat(*this, "acos", "floatSrc"))
		{
			return;
		}
		BuiltinVariable x(*this, "", src.Type(), true);
		TakeArgument(*this, x, src);
		// At exactly 1 the last range would take the root of a negated zero, which can come out as
		// -0. Returning early gives a plain zero.
		If(x == 1.0);
		Return(int32_t(0));
		EndIf();
		const BuiltinExpr a = Abs(x);
		const BuiltinExpr x2 = x * x;
		static const uint32_t kP1[] = {0xBD6244DBu, 0xBD974F6Au, 0xBE2AB609u, 0xBF7FFFF9u};
		static const uint32_t kP2[] = {0xBDC35FBFu, 0xBB627366u, 0xBDB0CA4Bu, 0xBE293190u, 0xBF800242u};
		static const uint32_t kP3[] = {0xBFA96739u, 0x4059B43Eu, 0xC07A6AF0u, 0x4015F074u,
		                               0xBF68825Du, 0xBC315965u, 0xBF818EDAu};
		static const uint32_t kNearOne[] = {0x3D0189D6u, 0xBE3AF607u, 0x3EFB9783u, 0xBF6516ABu, 0x3FC6F7E7u};
		// The tests run in ascending order and each returns, so a later range begins where the
		// previous one ended. In these three, acos(x) is pi/2 plus x times an even polynomial; the
		// odd factor x makes negative arguments work without a separate case.
		If(a < kLimit036);
		Return(Fma(Polynomial(*this, x2, kP1), x, kHalfPi));
		EndIf();
		If(a < kLimit062);
		Return(Fma(Polynomial(*this, x2, kP2), x, kHalfPi));
		EndIf();
		If(a < kLimit0815);
		Return(Fma(Polynomial(*this, x2, kP3), x, kHalfPi));
		EndIf();
		const BuiltinExpr r = Polynomial(*this, a, kNearOne) * RootOfOneMinusSquare(*this, x);
		// The polynomial was evaluated at |x|, so r is acos(|x|), and a negative x needs the
		// reflection acos(-a) = pi - acos(a). For x = -0.9, r is about 0.4510 and the result about
		// 2.6906.
		Return(BuildSelect(*this, x < 0.0, SubtractFromConstant(BuiltinValue(kPi), r), r));
	}
};

class AsinBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, "asin", "floatSrc"))
		{
			return;
		}
		BuiltinVariable x(*this, "", src.Type(), true);
		TakeArgument(*this, x, src);
		/* A zero keeps its sign. */
		If(x == 0.0);
		// Without this return, the final + 0.0 of the fused operations below would turn -0 into
		// +0.
		Return(x);
		EndIf();
		const BuiltinExpr a = Abs(x);
		const BuiltinExpr x2 = x * x;
		static const uint32_t kP0[] = {0x3D578572u, 0x3D981DFAu, 0x3E2AB227u, 0x3F7FFFF9u};
		static const uint32_t kP1[] = {0x3D1F169Cu, 0x3D32D694u, 0x3D99B090u, 0x3E2AAA82u, 0x3F800000u};
		static const uint32_t kP2[] = {0x3DBC499Fu, 0xBCD13BD9u, 0x3D85A0DDu, 0x3D9180ACu, 0x3E2B0F18u, 0x3F7FFF08u};
		static const uint32_t kP3[] = {0x400B119Eu, 0xC0D71546u, 0x41149DBCu, 0xC0E48AB0u,
		                               0x40599B07u, 0xBF5EE8EDu, 0x3EA14FA1u, 0x3F7D7197u};
		static const uint32_t kNearOne[] = {0xBD0189D6u, 0x3E3AF607u, 0xBEFB9783u, 0x3F6516ABu, 0xBFC6F7E7u};
		// The narrow band between 0.22 and 0.26 has its own coefficients and must be tested before
		// the wider range below 0.36, which would otherwise take it. So 0.24 uses kP0, while 0.1
		// and 0.3 both use kP1, as do the two limits themselves.
		If(a > kLimit022);
		If(a < kLimit026);
		Return(Fma(Polynomial(*this, x2, kP0), x, 0.0));
		EndIf();
		EndIf();
		If(a < kLimit036);
		Return(Fma(Polynomial(*this, x2, kP1), x, 0.0));
		EndIf();
		If(a < kLimit062);
		Return(Fma(Polynomial(*this, x2, kP2), x, 0.0));
		EndIf();
		If(a < kLimit0815);
		Return(Fma(Polynomial(*this, x2, kP3), x, 0.0));
		EndIf();
		// This is pi/2 - acos(|x|): the coefficients are those of acos near 1 with their signs
		// flipped, so the fused operation subtracts the product from pi/2.
		const BuiltinExpr r = Fma(RootOfOneMinusSquare(*this, x), Polynomial(*this, a, kNearOne), kHalfPi);
		// r is positive here, so its sign bit is clear and OR-ing in the sign of x is enough to
		// make the result odd.
		Return((r.BitcastToInt(false) | SignBit(x)).BitcastToFloat());
	}
};

class AcospiBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, "acospi", "floatSrc"))
		{
			return;
		}
		const BuiltinExpr a = Abs(src);
		// Below this limit acos never reaches its own near-1 branch, so only the polynomial ranges
		// of acos are used through this call.
		If(a < kLimit0815);
		{
			const BuiltinValue operands[] = {src};
			Return(CallNamed(*this, "acos", operands, src.Type()) * kOneOverPi);
		}
		EndIf();
		// These coefficients already include the factor 1/pi, so r is acospi(|x|) with no further
		// multiplication, and the reflection subtracts from 1 instead of pi. For -0.9, r is about
		// 0.1436 and the result about 0.8564. There is no explicit range check: beyond 1 the root
		// yields NaN.
		static const uint32_t kNearOne[] = {0x3C24D69Cu, 0xBD6DF613u, 0x3E2023D2u, 0xBE91D578u, 0x3EFD5520u};
		const BuiltinExpr r = Polynomial(*this, a, kNearOne) * RootOfOneMinusSquare(*this, src);
		Return(BuildSelect(*this, src < 0.0, 1.0 - r, r));
	}
};

class AsinpiBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, "asinpi", "floatSrc"))
		{
			return;
		}
		const BuiltinValue operands[] = {src};
		// The range handling and the sign of a zero both come from asin; multiplying by a positive
		// constant preserves them.
		Return(CallNamed(*this, "asin", operands, src.Type()) * kOneOverPi);
	}
};

class AtanpiBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, "atanpi", "floatSrc"))
		{
			return;
		}
		BuiltinVariable t = DeclareFloatVariable("");
		const BuiltinValue operands[] = {src};
		t = CallIntrinsic(QluIntrinsic::atan, operands);
		Return(t * kOneOverPi);
	}
};

/* The angle of (x, y): atan(|y| / |x|) placed in its quadrant, with the
 * signed zeros and infinities of C's atan2. */
class Atan2Builtin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr y = Argument(0);
		const BuiltinExpr x = Argument(1);
		if (WriteThroughFloat(*this, "atan2", "floatSrc"))
		{
			return;
		}
		const BuiltinExpr ax = Abs(x);
		const BuiltinExpr ay = Abs(y);
		const bool keepReciprocal = apiInfo != nullptr && apiInfo->ApiKind == API_KIND_GLSL;
		// Clearing the reciprocal flag keeps the quotient a true division, since ay * (1 / ax)
		// would round twice. For GLSL nothing is cleared, but the state is still saved so that the
		// RestorePrecision below has its match.
		SaveAndClearFastMath(keepReciprocal ? 0u : kFastMathReciprocal);
		const BuiltinExpr q = ay / ax;
		RestorePrecision();
		BuiltinVariable atanRet = DeclareFloatVariable("atanRet");
		BuiltinVariable tempRet = DeclareFloatVariable("tempRet");
		const BuiltinValue operands[] = {q};
		atanRet = CallNamed(*this, "atan", operands, q.Type());
		tempRet = SubtractFromConstant(BuiltinValue(kPi), atanRet);
		// With absolute values the arc tangent lies in [0, pi/2]; a negative x mirrors it into the
		// second quadrant. For y = 1 and x = -1 the quotient is 1, and pi/4 becomes 3pi/4.
		atanRet = BuildSelect(*this, x < 0.0, tempRet, atanRet);
		const BuiltinExpr pi = Uint32Constant(kPi).BitcastToFloat();
		// Testing the sign bit through a signed integer tells -0 from +0, which x < 0.0 cannot. A
		// zero y thus gives pi for x = -0 and 0 for x = +0, replacing the NaN of 0 / 0.
		tempRet = BuildSelect(*this, x.BitcastToInt(true) < int32_t(0), pi, FloatConstant(0.0));
		atanRet = BuildSelect(*this, y == 0.0, tempRet, atanRet);
		if ((CurrentFloatState().fastMathFlags & kFastMathNoInfs) == 0)
		{
			tempRet = BuildSelect(*this, x < 0.0, Uint32Constant(kThreeQuartersPi).BitcastToFloat(),
			                      Uint32Constant(kQuarterPi).BitcastToFloat());
			// Two infinities make the quotient NaN, so the diagonal angle is put in its place. A
			// NaN is not finite either and can match this test, which is why the NaN selection has
			// to follow it.
			atanRet = BuildSelect(*this, !IsFinite(x) && !IsFinite(y), tempRet, atanRet);
			atanRet = BuildSelect(*this, IsNaN(x) || IsNaN(y), Uint32Constant(kQuietNaN).BitcastToFloat(), atanRet);
		}
		// Every angle so far was formed from |y| and is not negative; the sign of y, including
		// that of a zero, selects the lower half plane.
		Return(CopySign(*this, atanRet, y));
	}
};

class Atan2piBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		if (WriteThroughFloat(*this, "atan2pi", "floatSrc"))
		{
			return;
		}
		// The order is y, then x, as atan2 expects; its quadrants, signed zeros and special cases
		// carry over, scaled by 1/pi.
		const BuiltinValue operands[] = {Argument(0), Argument(1)};
		Return(CallNamed(*this, "atan2", operands, Argument(0).Type()) * kOneOverPi);
	}
};

/* sinpi over cospi; every zero cosine is +0, so the poles are infinities
 * of the sine's sign. */
class TanpiBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (WriteThroughFloat(*this, "tanpi", "floatSrc"))
		{
			return;
		}
		If(!IsFinite(x));
		Return(kQuietNaN);
		EndIf();
		// The pattern is 2^24, from which on every float is an even integer. The tangent is then
		// zero, and the sign bit of x alone is the zero with the sign of x.
		If(Abs(x) >= 0x4B800000u);
		Return(SignBit(x).BitcastToFloat());
		EndIf();
		const BuiltinValue operands[] = {x};
		const BuiltinExpr s = CallNamed(*this, "sinpi", operands, x.Type());
		BuiltinVariable c(*this, "", x.Type(), true);
		c = CallNamed(*this, "cospi", operands, x.Type());
		// The comparison holds for both zeros, so either becomes +0 and the division takes its
		// sign from the sine. At 0.5 the sine is 1 and the result +infinity; at 1.5 it is -1 and
		// the result -infinity.
		c = BuildSelect(*this, c == -0.0, BuiltinValue(0.0).ToExprLike(x), c);
		Return(s / c);
	}
};

} // namespace

// The factories have external linkage, while the generator classes they instantiate stay local to
// this translation unit.
void AcosFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<AcosBuiltin>(context);
}

void AsinFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<AsinBuiltin>(context);
}

void AcospiFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<AcospiBuiltin>(context);
}

void AsinpiFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<AsinpiBuiltin>(context);
}

void AtanpiFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<AtanpiBuiltin>(context);
}

void Atan2Factory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<Atan2Builtin>(context);
}

void Atan2piFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<Atan2piBuiltin>(context);
}

void TanpiFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<TanpiBuiltin>(context);
}
