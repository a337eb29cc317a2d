/*
 * The bodies of the shared exponential routine "::ZUL::Exp_common_<b>"
 * and of the double-float logarithm "::ZUL::LogLong_<b>", which their
 * routine writers configure per base, and the power routine
 * "::ZUL::PowCommon" built on the base-2 logarithm.
 */
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/double_float.h"
#include "builtins/math_generators.h"
#include "builtins/math_routines.h"
#include "passes/compile_failure.h"

namespace
{

BuiltinExpr TableEntry(BuiltinWriter &writer, llvm::GlobalVariable *table, const BuiltinValue &index)
{
	const BuiltinValue path[] = {BuiltinValue(int32_t(0)), index};
	return BuiltinExpr(&writer, true, BuildExprArray(BuiltinExpr(&writer, false, table), path, 2).Load());
}

constexpr uint32_t kQuietNaN = 0x7FC00000u;
constexpr uint32_t kInfinity = 0x7F800000u;
constexpr uint32_t kMinusInfinity = 0xFF800000u;

/* x^y = 2^(y * log2|x|) for finite non-zero x, the product a double-float
 * so that its tail corrects the head's exponential. Huge |y| settles by
 * |x| against 1 before the logarithm; a negative x takes the sign of an
 * odd integral y, and any other y gives NaN. The option byte splits a
 * head of exactly 128, which alone would overflow, as 2^127 * 2^(h-127). */
class PowCommonBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		if (x.Type()->isDoubleTy())
		{
			ReportCompileFailure("pow, powr, pown and rootn of double arguments are not supported");
			Return(kQuietNaN);
			return;
		}
		if (WriteThroughFloat(*this, "::ZUL::PowCommon", "srcFloat"))
		{
			return;
		}
		llvm::Type *type = x.Type();
		BuiltinVariable sign(*this, "", type, true);
		BuiltinVariable h(*this, "", type, true);
		BuiltinVariable t(*this, "", type, true);
		const BuiltinExpr ay = Abs(y);
		const BuiltinCondition odd = Abs(((ay + 0x4B800000u) - 0x4B800000u) - ay) == 1.0;
		const BuiltinCondition integral = ay >= 0x4B000000u || ((ay + 0x4B000000u) - 0x4B000000u) == ay;
		If(x < 0.0 && !integral);
		Return(kQuietNaN);
		EndIf();
		sign = 1.0;
		const BuiltinExpr ax = Abs(x);
		If(x < 0.0);
		If(odd);
		sign = -1.0;
		EndIf();
		EndIf();
		If(y > 0x4EC9244Au || y < 0xCE49244Bu);
		{
			If(ax == 1.0);
			Return(ax);
			EndIf();
			const BuiltinCondition up = y > 0x4EC9244Au;
			const BuiltinExpr infinity = BuiltinValue(kInfinity).ToExprLike(x);
			const BuiltinExpr zero = BuiltinValue(0.0).ToExprLike(x);
			If(ax >= 1.0);
			Return(BuildSelect(*this, up, infinity, zero));
			EndIf();
			Return(BuildSelect(*this, up, zero, infinity));
		}
		EndIf();
		const BuiltinValue operands[] = {ax, BuiltinValue(0.0).ToExprLike(x)};
		const BuiltinExpr pair = CallBuiltin("::ZUL::LogLong_2", operands, llvm::FixedVectorType::get(type, 2));
		const BuiltinExpr hi(this, true, pair[int32_t(0)].Load());
		const BuiltinExpr lo(this, true, pair[int32_t(1)].Load());
		DoubleFloatMul(h, t, hi, lo, y, 0.0);
		auto exponentials = [&]()
		{
			h = Exp2(h);
			t = Exp2(t);
			If(IsFinite(t) && t != 0.0);
			h *= t;
			EndIf();
		};
		if (highAccuracy)
		{
			BuiltinVariable u(*this, "", type, true);
			If(h == 128.0);
			u = h - 127.0;
			u = Exp2(u);
			t = Exp2(t);
			h = (BuiltinExpr(Int32Constant(0x7F000000)).BitcastToFloat() * t) * u;
			Else();
			exponentials();
			EndIf();
		}
		else
		{
			exponentials();
		}
		Return(h * sign);
	}

  private:
	BuiltinExpr Exp2(const BuiltinExprBase &v)
	{
		const BuiltinValue operands[] = {v};
		return CallIntrinsic(llvm::Intrinsic::exp2, operands);
	}
};

} // namespace

/* n counts sixty-fourths of a binary order: x = n/64 * log_b(2) + r with
 * r in (-log_b(2)/64, 0]; 2^(n/64) = 2^M * 2^(i1/8) * 2^(i2/64) from the
 * table, and b^r from the cubic. The power M - y goes straight into the
 * exponent field, so the caller keeps the sum of exponents in range. */
void ExpCommonBody(ExpCommonBuiltin &h)
{
	const bool exact = h.base == kExpBaseE;
	if (exact)
	{
		h.SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
	}
	const BuiltinExpr x = h.NamedArgument(0, "x");
	const BuiltinExpr y = h.NamedArgument(1, "y");
	llvm::Type *i32 = h.builder.getInt32Ty();
	BuiltinVariable m(h, "M", y.Type(), true);
	BuiltinVariable expZ = h.DeclareFloatVariable("expZ");
	BuiltinVariable i2i1 = h.DeclareFloatVariable("i2i1Result");
	BuiltinVariable result = h.DeclareFloatVariable("result");
	h.If(x < BuiltinValue(h.underflow));
	h.Return(0.0);
	h.EndIf();
	const BuiltinExpr s = BuildSelect(h, x < 0.0, h.FloatConstant(0.0), h.FloatConstant(1.0));
	const BuiltinExpr n = h.Fma(x, BuiltinValue(h.scale), s).ConvertTo(i32, true);
	const BuiltinExpr nf = n.ConvertTo(x.Type(), true);
	const BuiltinExpr r = h.Fma(nf, BuiltinValue(h.reduceLo), h.Fma(nf, BuiltinValue(h.reduceHi), x));
	const BuiltinExpr t = BuildSelect(h, nf < 0.0, h.FloatConstant(-1.0), h.FloatConstant(0.0));
	m = h.Fma(nf, 0x3C800000u, t).ConvertTo(i32, true);
	const BuiltinExpr j = n - m * int32_t(64);
	/* Only a negative multiple of 64 gives j = 64: one order more, and
	 * entries 8 and 8 of the table, both 1.0. */
	h.If(j >= int32_t(64));
	m += int32_t(1);
	h.EndIf();
	const BuiltinExpr i1 = j >> int32_t(3);
	const BuiltinExpr i2 = j - (i1 << int32_t(3));
	expZ = h.Fma(r, BuiltinValue(h.c3), BuiltinValue(h.c2));
	expZ = h.Fma(r, expZ, BuiltinValue(h.c1));
	expZ = h.Fma(r, expZ, BuiltinValue(h.c0));
	i2i1 = TableEntry(h, h.constRange, i1);
	i2i1 *= TableEntry(h, h.constRange, i2 + int32_t(8));
	result = i2i1 * expZ;
	m -= y;
	result = (result.BitcastToInt(true) + (m << int32_t(23))).BitcastToFloat();
	h.Return(result);
	if (exact)
	{
		h.RestorePrecision();
	}
}

/* log_b(src + src_lo) as a double-float: src = 2^E * m with m in
 * (sqrt(2)/2, sqrt(2)], m/c - 1 = z small for the table's centre c of m's
 * interval, log_b(1 + z) by the polynomial, and E * log_b(2) + log_b(c)
 * added as double-floats. */
void LogLongBody(LogLongBuiltin &h)
{
	const BuiltinExpr src = h.NamedArgument(0, "src");
	const BuiltinExpr srcLo = h.NamedArgument(1, "src_lo");
	llvm::Type *type = src.Type();
	h.If(src > h.MaxValueOf(type, true));
	h.Return(kInfinity);
	h.EndIf();
	h.If(h.ExponentIsZero(src));
	h.Return(kMinusInfinity);
	h.EndIf();
	h.If(src < 0.0 || h.IsNaN(src));
	h.Return(kQuietNaN);
	h.EndIf();
	BuiltinVariable e = h.DeclareInt32Variable("E");
	auto local = [&](const char *name) { return BuiltinVariable(h, name, type, true); };
	BuiltinVariable sfmHi = local("sfM_hi");
	BuiltinVariable sfmLo = local("sfM_lo");
	BuiltinVariable mrHi = local("MR_hi");
	BuiltinVariable mrLo = local("MR_lo");
	BuiltinVariable zHi = local("Z_hi");
	BuiltinVariable zLo = local("Z_lo");
	BuiltinVariable destHi = local("Dest_hi");
	BuiltinVariable destLo = local("Dest_lo");
	BuiltinVariable abHi = local("ab_hi");
	BuiltinVariable abLo = local("ab_lo");
	BuiltinVariable result(h, "return", h.function->getReturnType(), true);
	e = h.BiasedExponent(src).CastTo(h.builder.getInt32Ty(), true) - int32_t(127);
	sfmHi = (h.ReplaceExponentField(src, 0) | 0x3F800000u).BitcastToFloat();
	h.If(sfmHi > 0x3FB504F3u);
	e += int32_t(1);
	sfmHi *= 0.5;
	h.EndIf();
	h.If(srcLo != 0.0);
	sfmLo = h.ScaleByExponent(srcLo, -e);
	h.Else();
	sfmLo = 0.0;
	h.EndIf();
	const BuiltinExpr i = ((sfmHi.BitcastToInt(false) & 0xF00000u) >> int32_t(20)) - int32_t(3);
	DoubleFloatMul(mrHi, mrLo, sfmHi, sfmLo, TableEntry(h, h.hiIn, i), TableEntry(h, h.loIn, i));
	DoubleFloatAddQuick(zHi, zLo, mrHi, mrLo, -1.0, 0.0);
	const uint32_t n = h.polyCount;
	auto p = [&](uint32_t k) { return TableEntry(h, h.poly, BuiltinValue(k)); };
	destHi = zHi * p(0) + p(1);
	destLo = 0.0;
	for (uint32_t k = 2; n > 4 && k < n - 2; ++k)
	{
		destHi = zHi * destHi + p(k);
	}
	destHi = destHi * zHi;
	DoubleFloatAdd(destHi, destLo, destHi, destLo, p(n - 2), p(n - 1));
	DoubleFloatMul(destHi, destLo, destHi, destLo, zHi, zLo);
	const BuiltinExpr ef = e.ConvertTo(type, true);
	TwoProduct(abHi, abLo, ef, BuiltinValue(h.log2Hi));
	const BuiltinExpr tail = abLo + ef * BuiltinValue(h.log2Lo);
	FastTwoSum(zHi, zLo, abHi, tail);
	DoubleFloatAddQuick(destHi, destLo, zHi, zLo, destHi, destLo);
	DoubleFloatAdd(destHi, destLo, TableEntry(h, h.hiOut, i), TableEntry(h, h.loOut, i), destHi, destLo);
	result[int32_t(0)] = destHi;
	result[int32_t(1)] = destLo;
	h.Return(result);
}

void PowCommonFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<PowCommonBuiltin>(context);
}
