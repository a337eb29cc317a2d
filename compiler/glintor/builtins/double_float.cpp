/*
 * The double-float helpers and the loop conditions of the iterative math
 * expansions.
 *
 * The error terms only mean something if every operation is rounded
 * exactly as written: reassociation would fold (a - t) + t back to a and
 * contraction would fuse the split's product into a subtraction, either
 * of which turns the low part into noise or zero. So each helper clears
 * those two fast-math flags for its own instructions and restores the
 * writer's flags afterwards.
 */
#include "builtins/double_float.h"

namespace
{

/* 2^12 + 1, which cuts a float into two halves of 12 significant bits. */
constexpr uint32_t kSplitter = 0x45800800u;

BuiltinExpr FloatInput(const BuiltinVariable &like, const BuiltinValue &input)
{
	if (input.IsConstant())
	{
		return input.ToExprLike(like);
	}
	return BuiltinExpr(like.writer, input.isSigned, input.value).BitcastToFloat();
}

struct DoubleFloatPair
{
	BuiltinExpr ah;
	BuiltinExpr al;
	BuiltinExpr bh;
	BuiltinExpr bl;
};

/* Every input is read before the helper's first store. */
DoubleFloatPair FloatInputs(const BuiltinVariable &like, const BuiltinValue &ah, const BuiltinValue &al,
                            const BuiltinValue &bh, const BuiltinValue &bl)
{
	return {FloatInput(like, ah), FloatInput(like, al), FloatInput(like, bh), FloatInput(like, bl)};
}

struct SplitFloat
{
	BuiltinExpr high;
	BuiltinExpr low;
};

SplitFloat Split(const BuiltinExpr &x)
{
	const BuiltinExpr t = x * kSplitter;
	const BuiltinExpr high = (x - t) + t;
	return {high, x - high};
}

/* Keeps the helpers' arithmetic exactly as written. */
class ExactArithmetic
{
  public:
	explicit ExactArithmetic(BuiltinWriter &writer) : writer(writer)
	{
		writer.SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
	}
	~ExactArithmetic() { writer.RestorePrecision(); }

  private:
	BuiltinWriter &writer;
};

} // namespace

void FastTwoSum(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &a, const BuiltinValue &b)
{
	ExactArithmetic exact(*hi.writer);
	const BuiltinExpr x = FloatInput(hi, a);
	const BuiltinExpr y = FloatInput(hi, b);
	hi = x + y;
	const BuiltinExpr d = hi - x;
	lo = y - d;
}

void TwoProduct(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &a, const BuiltinValue &b)
{
	ExactArithmetic exact(*hi.writer);
	const BuiltinExpr x = FloatInput(hi, a);
	const BuiltinExpr y = FloatInput(hi, b);
	const SplitFloat xs = Split(x);
	const SplitFloat ys = Split(y);
	hi = x * y;
	lo = xs.high * ys.high - hi;
	lo += xs.high * ys.low;
	lo += xs.low * ys.high;
	lo += xs.low * ys.low;
}

void DoubleFloatMul(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &ah, const BuiltinValue &al,
                    const BuiltinValue &bh, const BuiltinValue &bl)
{
	ExactArithmetic exact(*hi.writer);
	const auto [xh, xl, yh, yl] = FloatInputs(hi, ah, al, bh, bl);
	const SplitFloat xs = Split(xh);
	const SplitFloat ys = Split(yh);
	const BuiltinExpr p = xh * yh;
	const BuiltinExpr e = (((xs.high * ys.high - p) + xs.high * ys.low) + xs.low * ys.high) + xs.low * ys.low;
	const BuiltinExpr t = (e + xh * yl) + xl * yh;
	hi = p + t;
	lo = (p - hi) + t;
}

void DoubleFloatAddQuick(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &ah, const BuiltinValue &al,
                         const BuiltinValue &bh, const BuiltinValue &bl)
{
	ExactArithmetic exact(*hi.writer);
	const auto [xh, xl, yh, yl] = FloatInputs(hi, ah, al, bh, bl);
	const BuiltinExpr s = xh + yh;
	const BuiltinExpr t = (((xh - s) + yh) + yl) + xl;
	hi = s + t;
	lo = (s - hi) + t;
}

void DoubleFloatAdd(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &ah, const BuiltinValue &al,
                    const BuiltinValue &bh, const BuiltinValue &bl)
{
	ExactArithmetic exact(*hi.writer);
	BuiltinWriter &writer = *hi.writer;
	const auto [xh, xl, yh, yl] = FloatInputs(hi, ah, al, bh, bl);
	const BuiltinExpr s = xh + yh;
	const BuiltinCondition first = writer.Abs(xh) >= writer.Abs(yh);
	const BuiltinExpr big = BuildSelect(writer, first, xh, yh);
	const BuiltinExpr small = BuildSelect(writer, first, yh, xh);
	const BuiltinExpr smallTail = BuildSelect(writer, first, yl, xl);
	const BuiltinExpr bigTail = BuildSelect(writer, first, xl, yl);
	const BuiltinExpr e = (((big - s) + small) + smallTail) + bigTail;
	hi = s + e;
	lo = (s - hi) + e;
}

BuiltinCondition BitsAtLeastBit24Condition(const BuiltinExprBase &v)
{
	return v.BitcastToInt(false) >= 0x01000000u;
}

BuiltinCondition PositiveCondition(const BuiltinExprBase &v)
{
	return v > int32_t(0);
}

BuiltinCondition AtLeastTwoCondition(const BuiltinExprBase &v)
{
	return v >= int32_t(2);
}

BuiltinCondition PositiveInt32Condition(const BuiltinExprBase &v)
{
	return v > v.writer->Int32Constant(0);
}
