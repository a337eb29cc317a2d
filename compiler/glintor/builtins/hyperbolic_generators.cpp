/*
 * The hyperbolic and inverse hyperbolic built-ins and log1p.
 *
 * GLSL and SPIR-V (the second table): sinh, cosh, tanh, asinh, acosh and
 * atanh by their exponential and logarithm formulas, in the argument's
 * own format (log2(e) is an exact double for a double argument). OpenCL
 * (the first table): log1p, acosh and asinh pass their argument of the
 * logarithm as a double-float to "::ZUL::LogLong_e", tanh uses
 * "::ZUL::Exp_common_e", and atanh a cubic near zero and log1p above.
 * The OpenCL forms are float algorithms: half goes through float, double
 * fails the compile.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/double_float.h"
#include "builtins/math_generators.h"

namespace
{

// These are single-precision bit patterns, not integer values: beside a float expression
// 0x3FB8AA3B stands for 1.442695 and 0x3F317218 for 0.693147. The hexadecimal thresholds and
// coefficients further down are written the same way.
constexpr uint32_t kQuietNaN = 0x7FC00000u;
constexpr uint32_t kInfinity = 0x7F800000u;
constexpr uint32_t kMinusInfinity = 0xFF800000u;
constexpr uint32_t kLog2E = 0x3FB8AA3Bu;
constexpr uint32_t kLn2 = 0x3F317218u;
constexpr uint32_t kLogSwitch = 0x44DAC8E0u; /* from here ln(2|x|) */

BuiltinExpr Unary(BuiltinWriter &w, llvm::Intrinsic::ID id, const BuiltinExprBase &x)
{
	const BuiltinValue operands[] = {x};
	return w.CallIntrinsic(id, operands);
}

BuiltinExpr Named(BuiltinWriter &w, llvm::StringRef name, const BuiltinExprBase &x)
{
	const BuiltinValue operands[] = {x};
	return w.CallBuiltin(name, operands, x.Type());
}

/* log2(e) in the argument's format. */
BuiltinExpr Log2E(BuiltinWriter &w, const BuiltinExpr &x)
{
	if (x.Type()->isDoubleTy())
	{
		return w.DoubleConstant(1.4426950408889634074);
	}
	return BuiltinValue(kLog2E).ToExprLike(x);
}

/* a / b with the allow-reciprocal flag cleared. */
BuiltinExpr ExactQuotient(BuiltinWriter &w, const BuiltinExprBase &a, const BuiltinExprBase &b)
{
	// The flag state applies to operations as they are built, so the division has to be written
	// between the save and the restore. With the reciprocal flag left on, a / b could become a *
	// (1 / b), which rounds twice.
	w.SaveAndClearFastMath(kFastMathReciprocal);
	const BuiltinExpr q = a / b;
	w.RestorePrecision();
	return q;
}

// The enumerator values index kNames in GenerateScalar, so both lists must keep the same order.
enum class Hyperbolic
{
	Sinh,
	Cosh,
	Tanh,
	Asinh,
	Acosh,
	Atanh,
};

/* The second table's formulas. */
template <Hyperbolic Kind>
class GraphicsHyperbolicBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		if (Kind != Hyperbolic::Asinh)
		{
			function->addFnAttr(llvm::Attribute::AlwaysInline);
		}
		const BuiltinExpr x = NamedArgument(0, "src");
		static const char *const kNames[] = {"sinh", "cosh", "tanh", "asinh", "acosh", "atanh"};
		const char *name = kNames[int(Kind)];
		// Half is sent through float before any constant is made, so the formulas below and Log2E
		// only meet float or double.
		if (x.Type()->isHalfTy())
		{
			WriteThroughFloat(*this, name,
			                  Kind == Hyperbolic::Sinh || Kind == Hyperbolic::Cosh ? "floatX" : "floatSrc");
			return;
		}
		const BuiltinExpr one = BuiltinValue(1.0).ToExprLike(x);
		const BuiltinExpr a = Abs(x);
		// Kind is a template argument, so each instantiation writes just one of these formulas
		// into its function.
		switch (Kind)
		{
		case Hyperbolic::Sinh:
		case Hyperbolic::Cosh:
		{
			// e^x is written as 2^(x * log2(e)). For x = 1, t is 1.442695, p is 2.71828 and m is
			// 0.36788, which gives sinh 1.1752 and cosh 1.5431.
			const BuiltinExpr t = x * Log2E(*this, x);
			const BuiltinExpr p = Unary(*this, llvm::Intrinsic::exp2, t);
			const BuiltinExpr m = Unary(*this, llvm::Intrinsic::exp2, -t);
			if (Kind == Hyperbolic::Sinh)
			{
				// For x = -0 the difference p - m is +0; copying the sign of x restores the
				// negative zero.
				Return(CopySign(*this, (p - m) * 0.5, x));
			}
			else
			{
				Return((p + m) * 0.5);
			}
			return;
		}
		case Hyperbolic::Tanh:
		{
			// The quotient is formed from |x| and the sign is put back at the end, so a single
			// upper bound serves both directions. For |x| = 1 it is 2.3504 / 3.0862 = 0.7616.
			const BuiltinExpr p = Unary(*this, llvm::Intrinsic::exp2, a * Log2E(*this, x));
			const BuiltinExpr m = Unary(*this, llvm::Intrinsic::exp2, -a * Log2E(*this, x));
			/* Past 9.56 the quotient rounds to 1, and far past it the
			 * exponential overflows into inf / inf: 1 there. */
			const BuiltinExpr q = ExactQuotient(*this, p - m, p + m);
			Return(CopySign(*this, BuildSelect(*this, a > 0x4118E91Fu, one, q), x));
			return;
		}
		case Hyperbolic::Asinh:
		case Hyperbolic::Acosh:
		{
			// For acosh(1.25) the root is sqrt(0.5625) = 0.75, the sum is 2 and the result ln(2) =
			// 0.6931. Asinh works on |x| and regains its sign from x; for acosh the copied sign is
			// positive throughout its domain, x >= 1.
			const BuiltinExpr s =
				Unary(*this, llvm::Intrinsic::sqrt, Kind == Hyperbolic::Asinh ? a * a + one : a * a - one);
			Return(CopySign(*this, Named(*this, "log", s + a), x));
			return;
		}
		case Hyperbolic::Atanh:
		{
			// For |x| = 0.5 the quotient is 1.5 / 0.5 = 3 and half its logarithm is 0.5493. At |x|
			// = 1 it is 2 / 0, so the infinity passes through the logarithm; beyond 1 the quotient
			// is negative and has no real logarithm.
			const BuiltinExpr q = ExactQuotient(*this, a + one, one - a);
			Return(CopySign(*this, Named(*this, "log", q) * 0.5, x));
			return;
		}
		}
	}
};

/* Element 0 of "::ZUL::LogLong_e"(hi, lo). */
BuiltinExpr LogLongE(BuiltinWriter &w, const BuiltinExprBase &hi, const BuiltinExprBase &lo)
{
	const BuiltinValue operands[] = {hi, lo};
	const BuiltinExpr pair = w.CallBuiltin("::ZUL::LogLong_e", operands, llvm::FixedVectorType::get(hi.Type(), 2));
	return BuiltinExpr(&w, true, pair[int32_t(0)].Load());
}

// Forms 1 + x as an unevaluated sum hi + lo, so that the bits of x lost in rounding still reach
// the logarithm. The early returns take out the tiny, out-of-domain and huge arguments first.
class Log1pBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		if (WriteThroughFloat(*this, "log1p", "floatSrc"))
		{
			return;
		}
		// If and EndIf write a branch into the generated function, so a Return between them ends
		// only that path and generation continues. Below 2^-26 the next series term, x^2 / 2, is
		// too small to change a float x.
		If(Abs(x) < 0x32800000u);
		Return(x);
		EndIf();
		If(x <= -1.0);
		Return(BuildSelect(*this, x == -1.0, Uint32Constant(kMinusInfinity).BitcastToFloat(),
		                   Uint32Constant(kQuietNaN).BitcastToFloat()));
		EndIf();
		// From 1e8 on, neighbouring floats are 8 apart, so adding 1 would round back to x; x goes
		// to the logarithm alone.
		If(x >= 0x4CBEBC20u);
		Return(LogLongE(*this, x, FloatConstant(0.0)));
		EndIf();
		BuiltinVariable hi(*this, "src1p_hi", x.Type(), true);
		BuiltinVariable lo(*this, "src1p_lo", x.Type(), true);
		const BuiltinCondition larger = Abs(x) >= 1.0;
		const BuiltinExpr one = FloatConstant(1.0);
		hi = x + 1.0;
		const BuiltinExpr big = BuildSelect(*this, larger, x, one);
		const BuiltinExpr small = BuildSelect(*this, larger, one, x);
		// The rounding error of hi is recovered by subtracting the larger addend first, hence the
		// selection of big and small. For x = 2^-25, hi rounds to 1 and lo becomes 2^-25 - (1 - 1)
		// = 2^-25. Reassociation would simplify this expression algebraically to zero and lose the
		// correction.
		SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
		lo = small - (hi - big);
		RestorePrecision();
		Return(LogLongE(*this, hi, lo));
	}
};

/* The square root of the double-float (hi, lo) as a double-float: the
 * rounded root of hi corrected by (hi + lo - s^2) / 2s. */
void DoubleFloatSqrt(BuiltinWriter &w, BuiltinVariable &hi, BuiltinVariable &lo)
{
	BuiltinVariable s(w, "", hi.Type(), true);
	BuiltinVariable p(w, "", hi.Type(), true);
	BuiltinVariable pl(w, "", hi.Type(), true);
	s = Unary(w, llvm::Intrinsic::sqrt, hi);
	// p + pl holds s * s without its rounding error, so the difference from hi below is the true
	// residual of the root. For hi = 2 and lo = 0, s is 1.41421354 and the correction about
	// 2.4e-8.
	TwoProduct(p, pl, s, s);
	w.SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
	const BuiltinExpr quotient = (((hi - p) - pl) + lo) / (s * 2.0);
	w.RestorePrecision();
	/* A zero root (acosh(1)) has no correction. */
	const BuiltinExpr correction = BuildSelect(w, s == 0.0, BuiltinValue(0.0).ToExprLike(s), quotient);
	// hi and lo are both input and output, so they may be overwritten only now that the quotient
	// has read them. The fast sum relies on s being the larger addend.
	FastTwoSum(hi, lo, s, correction);
}

/* acosh(x) = ln(x + sqrt(x^2 - 1)), asinh(x) = ln(|x| + sqrt(x^2 + 1)),
 * the argument of the logarithm a double-float; ln(2|x|) from 1750 on,
 * where the square root's addend no longer counts. */
template <bool Asinh>
class OpenCLInverseHyperbolicBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, Asinh ? "asinh" : "acosh", "floatSrc"))
		{
			return;
		}
		llvm::Type *type = src.Type();
		const BuiltinExpr a = Abs(src);
		// Asinh is fixed at generation time, so only one set of range tests is written. Asinh
		// accepts every real argument, while acosh has to reject those below 1.
		if (Asinh)
		{
			// Below about 0.0011 the cubic term x^3 / 6 is at most some 2e-7 of x, so the argument
			// is its own result; returning src also keeps the sign of a zero.
			If(src == 0.0 || a < 0x3A8F950Bu);
			Return(src);
			EndIf();
			// Below 0.35 an odd polynomial is used, with coefficients close to the series 1 -
			// x^2/6 + 3x^4/40, highest power first. The final factor src supplies the sign.
			If(a < 0x3EB33333u);
			{
				const BuiltinValue coefficients[] = {0x3D989340u, 0xBE2AA75Cu, 0x3F7FFFFFu};
				Return(EvaluatePolynomial(src * src, 0xBD1B89C2u, coefficients, 3) * src);
			}
			EndIf();
		}
		else
		{
			If(src < 1.0 || IsNaN(src));
			Return(kQuietNaN);
			EndIf();
			// 0x7F7FFFFF is the largest finite float, so this catches only +infinity.
			If(src > 0x7F7FFFFFu);
			Return(kInfinity);
			EndIf();
		}
		BuiltinVariable dest(*this, "dest", type, true);
		BuiltinVariable hi(*this, "dest_hi", type, true);
		BuiltinVariable lo(*this, "dest_lo", type, true);
		// ln(2) is added after the logarithm because 2 * a could overflow for the largest floats.
		// For a = 2000 this gives 7.6009 + 0.6931 = 8.2940. The branch also keeps a * a in the
		// other path far from overflow.
		If(a >= kLogSwitch);
		dest = Named(*this, "log", a) + kLn2;
		Else();
		// Each step rewrites hi and lo in place, so the order is fixed: square, add or subtract 1,
		// take the root, add a. For asinh(0.75) hi runs through 0.5625, 1.5625, 1.25 and 2, and
		// the logarithm is 0.6931.
		TwoProduct(hi, lo, a, a);
		DoubleFloatAdd(hi, lo, hi, lo, Asinh ? 1.0 : -1.0, 0.0);
		DoubleFloatSqrt(*this, hi, lo);
		DoubleFloatAdd(hi, lo, hi, lo, a, 0.0);
		dest = LogLongE(*this, hi, lo);
		EndIf();
		if (Asinh)
		{
			Return(CopySign(*this, dest, src));
		}
		else
		{
			Return(dest);
		}
	}
};

class OpenCLTanhBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, "tanh", "floatSrc"))
		{
			return;
		}
		BuiltinVariable x(*this, "", src.Type(), true);
		x = src;
		if ((CurrentFloatState().fastMathFlags & kFastMathNoInfs) == 0)
		{
			If(IsNaN(x));
			Return(kQuietNaN);
			EndIf();
		}
		// Both saturation tests must precede the exponential: for x = 50, e^100 exceeds the float
		// range and the quotient below would become infinity times zero.
		If(x >= 0x4118E91Fu);
		Return(1.0);
		EndIf();
		If(x <= 0xC118E91Fu);
		Return(-1.0);
		EndIf();
		If(Abs(x) < 0x3A6057C7u);
		Return(x);
		EndIf();
		// For small |x| the exponential is close to 1 and e - 1 would cancel leading digits, so up
		// to 0.5 an odd polynomial in x is evaluated instead.
		If(Abs(x) < 0.5);
		{
			const BuiltinValue coefficients[] = {0x3CAE4B48u, 0xBD5CC01Fu, 0x3E088771u, 0xBEAAAAA8u, 0x3F800000u};
			Return(CopySign(*this, EvaluatePolynomial(x * x, 0xBBD8BA0Au, coefficients, 5) * x, x));
		}
		EndIf();
		BuiltinVariable e(*this, "", src.Type(), true);
		// tanh(x) = (e^2x - 1) / (e^2x + 1). For x = -1, e is 0.1353 and the quotient -0.8647 /
		// 1.1353 = -0.7616.
		e = x * 2.0;
		const BuiltinValue operands[] = {e, Int32Constant(0)};
		e = CallBuiltin("::ZUL::Exp_common_e", operands, src.Type());
		e = (e - 1.0) * Recip(e + 1.0);
		// Subtracting 1 from the bit pattern moves a nonzero float one step toward zero. Only
		// negative arguments use it, and there |x| is at least 0.5, so the quotient is well away
		// from zero.
		const BuiltinExpr towardZero = (e.BitcastToInt(false) - 1u).BitcastToFloat();
		Return(BuildSelect(*this, x < 0.0, towardZero, e));
	}
};

/* atanh(x) = x + x^3/3 near zero, (log1p(a) - log1p(-a)) / 2 above. */
class OpenCLAtanhBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteThroughFloat(*this, "atanh", "floatSrc"))
		{
			return;
		}
		BuiltinVariable v = DeclareVariableLike(src, "");
		v = src;
		const BuiltinExpr a = Abs(v);
		// The tests on a leave 0 < a < 1 for ordinary numbers, which keeps -a inside the domain of
		// log1p. A zero returns as v so that -0 keeps its sign.
		If(a == 1.0);
		Return(CopySign(*this, Uint32Constant(kInfinity).BitcastToFloat(), v));
		EndIf();
		If(a > 1.0);
		Return(kQuietNaN);
		EndIf();
		If(v == 0.0);
		Return(v);
		EndIf();
		BuiltinVariable r = DeclareVariableLike(a, "");
		// Below about 0.0347 the first omitted term, a^5 / 5, is at most some 3e-7 of a;
		// 0x3EAAAAAB is 1/3.
		If(a < 0x3D0DEE85u);
		r = Fma((a * a) * a, 0x3EAAAAABu, a);
		Else();
		// For a = 0.5 this is (0.405465 + 0.693147) * 0.5 = 0.549306.
		r = (Named(*this, "log1p", a) - Named(*this, "log1p", -a)) * 0.5;
		EndIf();
		// Setting the sign bit with OR is enough because r was computed from |x| and is positive.
		Return((r.BitcastToInt(false) | SignBit(v)).BitcastToFloat());
	}
};

} // namespace

void GraphicsSinhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<GraphicsHyperbolicBuiltin<Hyperbolic::Sinh>>(context);
}

void GraphicsCoshFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<GraphicsHyperbolicBuiltin<Hyperbolic::Cosh>>(context);
}

void GraphicsTanhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<GraphicsHyperbolicBuiltin<Hyperbolic::Tanh>>(context);
}

void GraphicsAsinhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<GraphicsHyperbolicBuiltin<Hyperbolic::Asinh>>(context);
}

void GraphicsAcoshFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<GraphicsHyperbolicBuiltin<Hyperbolic::Acosh>>(context);
}

void GraphicsAtanhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<GraphicsHyperbolicBuiltin<Hyperbolic::Atanh>>(context);
}

void Log1pFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<Log1pBuiltin>(context);
}

// The template argument selects the function: false is acosh, true is asinh.
void AcoshFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<OpenCLInverseHyperbolicBuiltin<false>>(context);
}

void AsinhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<OpenCLInverseHyperbolicBuiltin<true>>(context);
}

void TanhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<OpenCLTanhBuiltin>(context);
}

void AtanhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<OpenCLAtanhBuiltin>(context);
}
