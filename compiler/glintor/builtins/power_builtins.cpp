/*
 * The power built-ins: pow, powr and rootn settle every special case
 * inline, in a fixed order, and leave the finite non-zero case to the back
 * end's "::ZUL::PowCommon"; pown multiplies float pairs by binary
 * exponentiation; native_powr and half_powr go through log2 and exp2.
 * Constants follow the argument's format: a double's odd-integer test and
 * exponent fields use the double layout.
 */
#include <cmath>

#include <llvm/IR/Intrinsics.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/double_float.h"

namespace
{

const char kPowCommon[] = "::ZUL::PowCommon";

// Looks at the element type, so a vector of doubles counts too.
bool IsDouble(llvm::Type *type)
{
	return type->getScalarType()->isDoubleTy();
}

bool IsHalf(llvm::Type *type)
{
	return type->getScalarType()->isHalfTy();
}

// Constants and calls shared by the power classes below. In their GenerateScalar methods a C++
// `if` chooses while the IR is being generated, whereas If/EndIf emit a run-time branch. Return
// only emits IR, so generation goes on after it unless a C++ `return` follows.
class PowerWriter : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;

  protected:
	BuiltinExpr NaN(llvm::Type *type) { return BuiltinExpr(this, true, llvm::ConstantFP::getNaN(type)); }
	BuiltinExpr Infinity(llvm::Type *type, bool negative = false)
	{
		return BuiltinExpr(this, true, llvm::ConstantFP::getInfinity(type, negative));
	}
	BuiltinExpr Zero(llvm::Type *type, bool negative = false)
	{
		return BuiltinExpr(this, true,
		                   negative ? llvm::ConstantFP::getNegativeZero(type) : llvm::ConstantFP::get(type, 0.0));
	}
	BuiltinExpr Constant(llvm::Type *type, double value)
	{
		return BuiltinExpr(this, true, llvm::ConstantFP::get(type, value));
	}
	BuiltinExpr CopySign(const BuiltinExprBase &magnitude, const BuiltinExprBase &sign)
	{
		const BuiltinValue operands[] = {BuiltinValue(magnitude), BuiltinValue(sign)};
		return CallIntrinsic(llvm::Intrinsic::copysign, operands, 2, magnitude.Type());
	}
	// The call's result type is that of the function being expanded, not that of x. Callers must
	// have dealt with zero, infinite and NaN operands first.
	BuiltinExpr PowCommon(const BuiltinExprBase &x, const BuiltinExprBase &y)
	{
		const BuiltinValue operands[] = {BuiltinValue(x), BuiltinValue(y)};
		return CallBuiltin(kPowCommon, operands, function->getReturnType());
	}

	/* True for odd integers: adding 2^(p+1), p the fraction width, rounds
	 * |y| to an even integer, so the difference is 1 exactly for odd ones;
	 * every value of that magnitude or more counts as even. */
	BuiltinCondition IsOddInteger(const BuiltinExpr &y)
	{
		// For a float, p is 23 and the added constant 2^24, where neighbouring values are 2 apart.
		// With y = 3 the sum rounds to 2^24 + 4, leaving 4 - 3 = 1, so odd; with y = 2.5 it rounds
		// to 2^24 + 2, leaving a difference of 0.5, so not odd.
		const unsigned fractionBits = IsDouble(y.Type()) ? 52 : IsHalf(y.Type()) ? 10 : 23;
		const BuiltinExpr big(this, true, llvm::ConstantFP::get(y.Type(), std::ldexp(1.0, int(fractionBits) + 1)));
		const BuiltinExpr ay = Abs(y);
		return Abs(((ay + big) - big) - ay) == BuiltinValue(1.0);
	}

	/* A half argument: the float form of the same built-in. */
	BuiltinExpr CallWidened(llvm::StringRef name, const BuiltinExpr &x, const BuiltinExpr &y, const char *xName,
	                        const char *yName)
	{
		// Assigning to a float variable does the widening. An integer exponent, as pown has, is
		// passed on unchanged, and the call's result is still a float.
		BuiltinVariable wideX(*this, xName, builder.getFloatTy(), true);
		wideX = x;
		llvm::SmallVector<BuiltinValue, 2> operands{BuiltinValue(wideX)};
		if (y.IsFloatingPoint())
		{
			BuiltinVariable wideY(*this, yName, builder.getFloatTy(), true);
			wideY = y;
			operands.push_back(BuiltinValue(wideY));
			return CallBuiltin(name, operands, builder.getFloatTy());
		}
		operands.push_back(y);
		return CallBuiltin(name, operands, builder.getFloatTy());
	}
};

// The order of the tests matters, as each one relies on the cases settled before it. What reaches
// PowCommon has finite, non-zero operands, but x may still be negative and keeps its sign.
class PowBuiltin : public PowerWriter
{
  public:
	using PowerWriter::PowerWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		llvm::Type *type = x.Type();
		const BuiltinExpr ax = Abs(x);
		const BuiltinCondition yOdd = IsOddInteger(y);
		// Must come before the NaN test: pow(1, NaN) and pow(NaN, 0) are both 1.
		If(x == BuiltinValue(1.0) || ExponentIsZero(y));
		Return(BuiltinValue(1.0));
		EndIf();
		If(IsNaN(x) || IsNaN(y));
		Return(NaN(type));
		EndIf();
		// The sign of a zero base survives only for odd y: pow(-0.0, -3) is -infinity, while
		// pow(-0.0, 2) is +0.
		If(ExponentIsZero(x));
		{
			const BuiltinExpr zero = BuildSelect(*this, yOdd, CopySign(Zero(type), x), Zero(type));
			const BuiltinExpr infinity = BuildSelect(*this, yOdd, CopySign(Infinity(type), x), Infinity(type));
			Return(BuildSelect(*this, y < BuiltinValue(0.0), infinity, zero));
		}
		EndIf();
		// NaN is gone by now, so y is infinite here. With |x| = 1 settled (1 at the top, -1 just
		// below), the select only has to tell |x| above 1 from |x| below 1: pow(-0.5, -infinity)
		// is infinity.
		If(!IsFinite(y));
		If(x == BuiltinValue(-1.0));
		Return(BuiltinValue(1.0));
		EndIf();
		Return(BuildSelect(*this,
		                   (ax > BuiltinValue(1.0) && y < BuiltinValue(0.0)) ||
		                       (ax < BuiltinValue(1.0) && y > BuiltinValue(0.0)),
		                   Zero(type), Infinity(type)));
		EndIf();
		If(!IsFinite(x));
		{
			// r is the result for +infinity and m the one for -infinity, negated for odd y:
			// pow(-infinity, -3) gives -0.
			const BuiltinExpr r = BuildSelect(*this, y > BuiltinValue(0.0), Infinity(type), Zero(type));
			const BuiltinExpr m = BuildSelect(*this, yOdd, -r, r);
			Return(BuildSelect(*this, x > BuiltinValue(0.0), r, m));
		}
		EndIf();
		Return(PowCommon(x, y));
	}
};

// Unlike pow, the base counts as non-negative, so no odd-integer test is needed and the zeros and
// infinities returned are positive. A base of -0.0 passes the first test, since it is not less
// than zero.
class PowrBuiltin : public PowerWriter
{
  public:
	using PowerWriter::PowerWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		llvm::Type *type = x.Type();
		/* A negative base has no real power: NaN, whatever the fast-math
		 * flags promise, never undefined behaviour. */
		If(x < BuiltinValue(0.0));
		Return(NaN(type));
		EndIf();
		If(IsNaN(x) || IsNaN(y));
		Return(NaN(type));
		EndIf();
		// The zeroth power is 1 only for a finite, non-zero base; powr(0, 0) and powr(infinity, 0)
		// are NaN.
		If(ExponentIsZero(y));
		Return(BuildSelect(*this, IsFinite(x) && !ExponentIsZero(x), Constant(type, 1.0), NaN(type)));
		EndIf();
		If(!IsFinite(y));
		If(x == BuiltinValue(1.0));
		Return(NaN(type));
		EndIf();
		// Not-equal on two one-bit conditions is an exclusive or. Both cannot hold at once, as y
		// has only one sign, so it acts as a plain or: x = 0.5 with y = +infinity makes the second
		// one true and gives zero.
		const BuiltinExpr toZero =
			BuiltinExpr(this, false,
		                builder.CreateICmpNE((x > BuiltinValue(1.0) && y == Infinity(type, true)).Value(),
		                                     (x < BuiltinValue(1.0) && y == Infinity(type)).Value()));
		If(toZero);
		Return(Zero(type));
		EndIf();
		Return(Infinity(type));
		EndIf();
		If(ExponentIsZero(x));
		Return(BuildSelect(*this, y < BuiltinValue(0.0), Infinity(type), Zero(type)));
		EndIf();
		If(!IsFinite(x));
		Return(BuildSelect(*this, y > BuiltinValue(0.0), x, Zero(type)));
		EndIf();
		Return(PowCommon(x, y));
	}
};

// y is an integer here. The root is taken of |x| as a power with exponent 1/y, and the sign is put
// back for odd y: rootn(-8, 3) computes 8^(1/3) and returns the negated result.
class RootnBuiltin : public PowerWriter
{
  public:
	using PowerWriter::PowerWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		llvm::Type *type = x.Type();
		const BuiltinCondition even = (y & BuiltinValue(1)) == BuiltinValue(0);
		const BuiltinCondition odd = !even;
		If(y == BuiltinValue(0) || IsNaN(x));
		Return(NaN(type));
		EndIf();
		If(!IsFinite(x));
		{
			// An infinite base turns to zero for a negative root. For -infinity an odd root
			// negates that, so rootn(-infinity, -3) is -0, and an even root has no real value.
			const BuiltinExpr r = BuildSelect(*this, y < BuiltinValue(0), Zero(type), Infinity(type));
			const BuiltinExpr m = BuildSelect(*this, (y & BuiltinValue(1)) != BuiltinValue(0), -r, NaN(type));
			Return(BuildSelect(*this, x > BuiltinValue(0.0), r, m));
		}
		EndIf();
		If(y == BuiltinValue(1));
		Return(x);
		EndIf();
		If(ExponentIsZero(x));
		{
			// An odd root keeps the sign of the zero, so rootn(-0.0, -3) is -infinity; an even
			// root drops it.
			const BuiltinExpr r = BuildSelect(*this, y < BuiltinValue(0), Infinity(type), Zero(type));
			Return(BuildSelect(*this, odd, CopySign(r, x), r));
		}
		EndIf();
		If(even && x < BuiltinValue(0.0));
		Return(NaN(type));
		EndIf();
		const BuiltinExpr ax = Abs(x);
		// A generation-time choice: 2^-126 is the smallest normal value of the float format only.
		// The general path would use 1/3 rounded to a float, which need not give the exact root.
		if (type->getScalarType()->isFloatTy())
		{
			/* The cube root of the smallest normal float is exact: 2^-42. */
			If(ax == BuiltinValue(std::ldexp(1.0, -126)) && y == BuiltinValue(3));
			Return(BuildSelect(*this, x < BuiltinValue(0.0), Constant(type, -std::ldexp(1.0, -42)),
			                   Constant(type, std::ldexp(1.0, -42))));
			EndIf();
		}
		const BuiltinExpr r = PowCommon(ax, Recip(y.ConvertTo(type, true)));
		If(odd);
		Return(CopySign(r, x));
		EndIf();
		Return(r);
	}
};

class PownBuiltin : public PowerWriter
{
  public:
	using PowerWriter::PowerWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		llvm::Type *type = x.Type();
		if (IsHalf(type))
		{
			Return(CallWidened("pown", x, y, "srcXFloat", ""));
			return;
		}
		// Zero comes first so that even a NaN base gives 1. Once 0, 1 and -1 are out of the way,
		// |y| is at least 2, which FloatPairPower relies on.
		If(y == BuiltinValue(0));
		Return(BuiltinValue(1.0));
		EndIf();
		If(y == BuiltinValue(1));
		Return(x);
		EndIf();
		If(y == BuiltinValue(2));
		Return(x * x);
		EndIf();
		If(y == BuiltinValue(-1));
		Return(Recip(x));
		EndIf();
		BuiltinVariable index(*this, "index", builder.getInt32Ty(), true);
		// The magnitude of the lowest 32-bit integer does not fit in 32 bits, so the largest
		// positive one stands in for it. Parity is therefore taken from y and not from index:
		// -2147483648 is even, but 0x7FFFFFFF is odd.
		index = BuildSelect(*this, y == BuiltinValue(int32_t(0x80000000u)), Int32Constant(0x7FFFFFFF), Abs(y));
		const BuiltinCondition odd = (y & BuiltinValue(1)) != BuiltinValue(0);
		If(IsInf(x));
		If(x > BuiltinValue(0.0));
		Return(BuildSelect(*this, y > BuiltinValue(0), x, Zero(type)));
		Else();
		If(y > BuiltinValue(0));
		Return(BuildSelect(*this, odd, x, -x));
		EndIf();
		Return(BuildSelect(*this, odd, Zero(type, true), Zero(type)));
		EndIf();
		EndIf();
		If(IsNaN(x));
		Return(NaN(type));
		EndIf();
		If(x == BuiltinValue(0.0));
		If(y < BuiltinValue(0));
		// The reciprocal of a signed zero is an infinity of the same sign, which is what an odd
		// negative power needs.
		Return(BuildSelect(*this, odd, Recip(x), Infinity(type)));
		EndIf();
		Return(BuildSelect(*this, odd, CopySign(Zero(type), x), Zero(type)));
		EndIf();
		BuiltinVariable sign(*this, "sign", type, true);
		sign = BuildSelect(*this, x < BuiltinValue(0.0) && odd, Constant(type, -1.0), Constant(type, 1.0));
		if (IsDouble(type))
		{
			/* The float pairs below carry single-precision values; a double
			 * power goes to the back end's routine with its exact integer
			 * exponent. */
			Return(sign * PowCommon(Abs(x), y.ConvertTo(type, true)));
			return;
		}
		FloatPairPower(x, y, index, sign, odd);
	}

  private:
	// Binary exponentiation on |x| with |y| in index; the sign of y is applied only at the end. H
	// and HL_exp gather the factors for the set bits, while U, V and UV_exp hold the current
	// repeated square. Keeping the binary exponents in integers stops intermediate products from
	// leaving the float range.
	void FloatPairPower(const BuiltinExpr &x, const BuiltinExpr &y, BuiltinVariable &index, BuiltinVariable &sign,
	                    const BuiltinCondition &odd)
	{
		llvm::Type *type = x.Type();
		BuiltinVariable h(*this, "H", builder.getFloatTy(), true);
		BuiltinVariable l(*this, "L", builder.getFloatTy(), true);
		BuiltinVariable u(*this, "U", builder.getFloatTy(), true);
		BuiltinVariable v(*this, "V", builder.getFloatTy(), true);
		BuiltinVariable hlExp(*this, "HL_exp", builder.getInt32Ty(), true);
		BuiltinVariable uvExp(*this, "UV_exp", builder.getInt32Ty(), true);
		h = BuiltinValue(1.0);
		l = BuiltinValue(0.0);
		hlExp = BuiltinValue(0);
		u = Abs(x);
		v = BuiltinValue(0.0);
		uvExp = BuiltinValue(0);
		// Stops at index 1, leaving the top bit's factor to the multiplication after the loop. For
		// y = 5: index 5 is odd, so H = x, then U = x^2; index 2 only squares, so U = x^4; index 1
		// ends the loop, and H * U = x^5.
		While([&] { return AtLeastTwoCondition(index); }, "While");
		If((index & BuiltinValue(1)) != BuiltinValue(0));
		RescaleDoubleFloat(h, l, hlExp);
		RescaleDoubleFloat(u, v, uvExp);
		h = h * u;
		hlExp = hlExp + uvExp;
		EndIf();
		RescaleDoubleFloat(u, v, uvExp);
		DoubleFloatMul(u, v, u, v, u, v);
		// Squaring the pair doubles its separate exponent as well.
		uvExp = uvExp * BuiltinValue(2);
		const BuiltinExpr total = hlExp + uvExp;
		// Finite non-zero floats have exponents from -149 to 127, so 512 is far outside, and at
		// least one more factor of U is still to come. Stopping here also keeps the repeated
		// doubling of the exponent from overflowing its integer.
		If(Abs(total) >= BuiltinValue(512));
		/* The power is out of range either way: settle it and end the
		 * loop. */
		h = BuildSelect(*this, total > BuiltinValue(0), Infinity(builder.getFloatTy()), Zero(builder.getFloatTy()));
		l = BuiltinValue(0.0);
		index = BuiltinValue(0);
		EndIf();
		index = AShr(index, BuiltinValue(1));
		EndLoop();
		// An infinite H has exponent field 255, which with a U of at least 1.0 gives 255 + 127 =
		// 382 or more. The answer is then read off |x| and the sign of y: a base above 1 with
		// negative y gives zero. An H of zero does not pass this test and takes the path below.
		If(BiasedExponent(h) + BiasedExponent(u) > BuiltinValue(381));
		{
			const BuiltinExpr ax = Abs(x);
			const BuiltinExpr b = BuildSelect(*this,
			                                  (y < BuiltinValue(0) && ax > BuiltinValue(1.0)) ||
			                                      (y > BuiltinValue(0) && ax < BuiltinValue(1.0)),
			                                  Zero(builder.getFloatTy()), Infinity(builder.getFloatTy()));
			Return(BuildSelect(*this, odd, b * sign, b));
		}
		EndIf();
		RescaleDoubleFloat(h, l, hlExp);
		h = h * u;
		hlExp = hlExp + uvExp;
		BuiltinVariable dest(*this, "dest", builder.getFloatTy(), true);
		dest = h;
		// The reciprocal of H * 2^HL_exp is (1/H) * 2^-HL_exp, so both parts change.
		If(y < BuiltinValue(0));
		dest = Recip(dest);
		hlExp = -hlExp;
		EndIf();
		// e is the result's biased exponent less 1, so it is negative when the result would fall
		// below the normal range, and zero is returned. With dest = 1.0 (field 127), an exponent
		// of -126 gives e = 0 and is kept, while -127 gives -1.
		const BuiltinExpr e = (hlExp - BuiltinValue(1)) + BiasedExponent(dest).CastTo(builder.getInt32Ty(), true);
		BuiltinVariable exp2E(*this, "exp2E", builder.getFloatTy(), true);
		exp2E = ScaleByExponent(dest, hlExp);
		// NaN bases have returned already, so a NaN after scaling is taken as overflow and becomes
		// a signed infinity.
		const BuiltinExpr inRange = BuildSelect(*this, IsNaN(exp2E), sign * Infinity(type), sign * exp2E);
		Return(BuildSelect(*this, e >= BuiltinValue(0), inRange, Zero(type)));
	}
};

// Computes x^y as 2^(y * log2 x) once the special operands are settled: for x = 8 and y = 2, log2
// gives 3, the product is 6 and exp2 gives 64. How many special cases are emitted depends on the
// builder's fast-math flags.
class NativePowrBuiltin : public PowerWriter
{
  public:
	using PowerWriter::PowerWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		llvm::Type *type = x.Type();
		if (IsHalf(type) || IsHalf(y.Type()))
		{
			Return(CallWidened("native_powr", x, y, "srcXFloat", "srcYFloat"));
			return;
		}
		const bool isDouble = IsDouble(type);
		const uint64_t exponentMask = isDouble ? 0x7FF0000000000000ull : 0x7F800000u;
		const uint64_t shift = isDouble ? 52 : 23;
		const uint64_t evenMask = isDouble ? 0xFFEu : 0xFEu;
		// The sign bit alone would also catch -0.0, which must go on to be handled as a zero base.
		If(SignBit(x) != BuiltinValue(0u) && x != BuiltinValue(0.0));
		Return(NaN(type));
		EndIf();
		If(x == BuiltinValue(1.0));
		Return(BuildSelect(*this, IsFinite(y), Constant(type, 1.0), NaN(type)));
		EndIf();
		const BuiltinExpr ax = Abs(x);
		const llvm::FastMathFlags flags = builder.getFastMathFlags();
		// With NaNs and infinities ruled out by the flags, only zero exponent fields need tests.
		// That field is also zero for subnormals, so they count as zero here.
		if (flags.noNaNs() && flags.noInfs())
		{
			If((y.BitcastToInt(false) & BuiltinValue(exponentMask)) == BuiltinValue(0u));
			Return(BuildSelect(*this, (ax.BitcastToInt(false) & BuiltinValue(exponentMask)) == BuiltinValue(0u),
			                   NaN(type), Constant(type, 1.0)));
			EndIf();
			If((ax.BitcastToInt(false) & BuiltinValue(exponentMask)) == BuiltinValue(0u));
			Return(BuildSelect(*this, y < BuiltinValue(0.0), Infinity(type), Zero(type)));
			EndIf();
		}
		else
		{
			/* Zero exactly when the exponent field is all zeros or all ones. */
			const BuiltinExpr ex =
				((ax.BitcastToInt(false) >> BuiltinValue(shift)) + BuiltinValue(1u)) & BuiltinValue(evenMask);
			const BuiltinExpr ey =
				((y.BitcastToInt(false) >> BuiltinValue(shift)) + BuiltinValue(1u)) & BuiltinValue(evenMask);
			// One test lets operands with ordinary exponent fields skip the whole chain of special
			// cases. Inside, NaN goes first because the later comparisons assume ordered operands.
			If(ex == BuiltinValue(0u) || ey == BuiltinValue(0u));
			If(IsNaN(y) || IsNaN(x));
			Return(NaN(type));
			EndIf();
			If(BiasedExponent(y) == BuiltinValue(0u));
			Return(BuildSelect(*this, ex == BuiltinValue(0u), NaN(type), Constant(type, 1.0)));
			EndIf();
			If(!IsFinite(y));
			const BuiltinExpr toZero =
				BuiltinExpr(this, false,
			                builder.CreateICmpNE((ax > BuiltinValue(1.0) && y == Infinity(type, true)).Value(),
			                                     (ax < BuiltinValue(1.0) && y == Infinity(type)).Value()));
			If(toZero);
			Return(Zero(type));
			Else();
			Return(Infinity(type));
			EndIf();
			EndIf();
			If((x.BitcastToInt(false) & BuiltinValue(exponentMask)) == BuiltinValue(0u));
			Return(BuildSelect(*this, y < BuiltinValue(0.0), Infinity(type), Zero(type)));
			EndIf();
			If(!IsFinite(ax));
			Return(BuildSelect(*this, y > BuiltinValue(0.0), ax, Zero(type)));
			EndIf();
			EndIf();
		}
		const BuiltinValue logOperands[] = {ax};
		const BuiltinExpr logarithm = CallBuiltin("log2", logOperands, type);
		const BuiltinValue expOperands[] = {logarithm * y};
		Return(CallBuiltin("exp2", expOperands, type));
	}
};

} // namespace

// The factories keep no state; the class given as template argument decides which expansion the
// call gets.
void PowFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<PowBuiltin>(context);
}

void PowrFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<PowrBuiltin>(context);
}

void RootnFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<RootnBuiltin>(context);
}

void PownFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<PownBuiltin>(context);
}

void NativePowrFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<NativePowrBuiltin>(context);
}
