/*
 * The floating remainders: fmod (also GLSL "rem") by binary long division
 * of the significands, which is exact; frem, fmod with x's sign; and the
 * IEEE remainder through fmod by twice the divisor.
 *
 * Float follows the hardware's flushing: denormal divisors give NaN,
 * denormal dividends and remainders are zeros of x's sign. Double keeps
 * its denormals: they are normalised before the division and a remainder
 * below the normal range is shifted into the denormal field, exactly.
 * Half arguments run the float forms.
 */
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/double_float.h"

namespace
{

/* The significand layout of one format. */
struct RemainderFormat
{
	unsigned bits;         /* of the whole value */
	unsigned fractionBits; /* below the implicit one */
	uint64_t fraction;     /* the fraction field */
	bool keepsDenormals;
};

const RemainderFormat kFloatRemainder = {32, 23, 0x7FFFFFu, false};
const RemainderFormat kDoubleRemainder = {64, 52, 0x000FFFFFFFFFFFFFull, true};

class RemainderWriter : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;

  protected:
	/* Half runs the float form of `name` on the two arguments. */
	bool ForwardedAsFloat(const BuiltinExpr &x, const BuiltinExpr &y, llvm::StringRef name, const char *xName,
	                      const char *yName)
	{
		if (!x.Type()->isHalfTy())
		{
			return false;
		}
		BuiltinVariable floatX = DeclareFloatVariable(xName);
		BuiltinVariable floatY = DeclareFloatVariable(yName);
		floatX = x;
		floatY = y;
		const BuiltinValue operands[] = {floatX, floatY};
		Return(CallBuiltin(name, operands, builder.getFloatTy()));
		return true;
	}
	BuiltinExpr CopySign(const BuiltinExprBase &magnitude, const BuiltinExprBase &sign)
	{
		const BuiltinValue operands[] = {magnitude, sign};
		return CallIntrinsic(llvm::Intrinsic::copysign, operands, 2, magnitude.Type());
	}
	BuiltinExpr NaN(llvm::Type *type) { return BuiltinExpr(this, true, llvm::ConstantFP::getNaN(type)); }
	BuiltinExpr Fmod(const BuiltinExprBase &x, const BuiltinExprBase &y)
	{
		const BuiltinValue operands[] = {x, y};
		return CallBuiltin("fmod", operands, x.Type());
	}
};

class FmodBuiltin : public RemainderWriter
{
  public:
	using RemainderWriter::RemainderWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		if (ForwardedAsFloat(x, y, "fmod", "floatX", "floatY"))
		{
			return;
		}
		llvm::Type *type = x.Type();
		const RemainderFormat &format = type->isDoubleTy() ? kDoubleRemainder : kFloatRemainder;
		llvm::Type *word = builder.getIntNTy(format.bits);
		auto integer = [&](uint64_t value) { return BuiltinExpr(this, true, llvm::ConstantInt::get(word, value)); };
		const BuiltinExpr sz = CopySign(BuiltinExpr(this, true, llvm::ConstantFP::get(type, 0.0)), x);
		If(!IsFinite(x) || IsNaN(y));
		Return(NaN(type));
		EndIf();
		BuiltinVariable ey = DeclareInt32Variable("ey");
		BuiltinVariable ex = DeclareInt32Variable("ex");
		ey = BiasedExponent(y);
		ex = BiasedExponent(x);
		if (!format.keepsDenormals)
		{
			If(ey == int32_t(0));
			Return(NaN(type));
			EndIf();
		}
		else
		{
			If(y == BuiltinValue(0.0));
			Return(NaN(type));
			EndIf();
		}
		If(x == BuiltinValue(0.0) || IsInf(y) || Abs(y).BitcastToInt(false) > Abs(x).BitcastToInt(false));
		Return(x);
		EndIf();
		if (!format.keepsDenormals)
		{
			/* A denormal dividend is below every divisor the float path takes. */
			If(ex == int32_t(0));
			Return(sz);
			EndIf();
		}
		BuiltinVariable manX(*this, "manX", word, true);
		BuiltinVariable manY(*this, "manY", word, true);
		BuiltinVariable manZ(*this, "manZ", word, true);
		BuiltinVariable expDiff = DeclareInt32Variable("sExpDiff");
		Significand(x, ex, manX, format);
		Significand(y, ey, manY, format);
		expDiff = ex - ey;
		While([&]() { return PositiveCondition(expDiff); }, "WhileExpDiff");
		manZ = manX - manY;
		If(manZ == integer(0));
		Return(sz);
		EndIf();
		If(manZ >= integer(0));
		manX = manZ;
		EndIf();
		manX = manX << 1u;
		expDiff = expDiff - int32_t(1);
		EndLoop();
		manZ = manX - manY;
		If(manZ >= integer(0));
		manX = manZ;
		EndIf();
		If(manX == integer(0));
		Return(sz);
		EndIf();
		/* Renormalise: the leading one back at the implicit bit. */
		BuiltinVariable shift = DeclareInt32Variable("sh");
		shift = LeadingZeros(manX) - int32_t(format.bits - format.fractionBits - 1);
		BuiltinVariable exponent = DeclareInt32Variable("e");
		manX = manX << shift;
		exponent = ey - shift;
		If(exponent <= int32_t(0));
		if (!format.keepsDenormals)
		{
			Return(sz);
		}
		else
		{
			/* Exact: the remainder is a multiple of the divisor's unit. */
			manX = manX >> SubtractFromConstant(int32_t(1), exponent);
			Return((manX | sz.BitcastToInt(false)).BitcastToFloat());
		}
		EndIf();
		const BuiltinExpr field = BuiltinValue(exponent).ToExprLike(manX) << format.fractionBits;
		Return(((manX & integer(format.fraction)) | field | sz.BitcastToInt(false)).BitcastToFloat());
	}

  private:
	BuiltinExpr LeadingZeros(const BuiltinExprBase &value)
	{
		llvm::Function *ctlz =
			llvm::Intrinsic::getDeclaration(function->getParent(), llvm::Intrinsic::ctlz, {value.Type()});
		llvm::Value *count = builder.CreateCall(ctlz, {value.Value(), builder.getFalse()});
		return BuiltinExpr(this, true, count).CastTo(builder.getInt32Ty(), true);
	}

	/* The significand with its implicit one; a double denormal is
	 * normalised and its exponent made 1 - shift. */
	void Significand(const BuiltinExpr &v, BuiltinVariable &exponent, BuiltinVariable &man,
	                 const RemainderFormat &format)
	{
		const BuiltinExpr fraction = v.BitcastToInt(true) & BuiltinValue(format.fraction);
		const uint64_t hidden = uint64_t(1) << format.fractionBits;
		man = fraction | BuiltinValue(hidden);
		if (!format.keepsDenormals)
		{
			return;
		}
		If(exponent == int32_t(0));
		{
			BuiltinVariable shift = DeclareInt32Variable("");
			shift = LeadingZeros(fraction) - int32_t(format.bits - format.fractionBits - 1);
			man = fraction << shift;
			exponent = SubtractFromConstant(int32_t(1), shift);
		}
		EndIf();
	}
};

class FremBuiltin : public RemainderWriter
{
  public:
	using RemainderWriter::RemainderWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		Return(CopySign(Fmod(x, y), x));
	}
};

class RemainderBuiltin : public RemainderWriter
{
  public:
	using RemainderWriter::RemainderWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr n = NamedArgument(0, "numerator");
		const BuiltinExpr d = NamedArgument(1, "divisor");
		if (ForwardedAsFloat(n, d, "remainder", "floatNumerator", "floatDivisor"))
		{
			return;
		}
		llvm::Type *type = n.Type();
		const bool isDouble = type->isDoubleTy();
		/* |d| below the top binade, so 2d is finite; and 2^-(bias - 2),
		 * below which half of |d| would leave the normal range. */
		const uint64_t belowTop = isDouble ? 0x7FE0000000000000ull : 0x7F000000u;
		const double smallDivisor = isDouble ? 0x1p-1021 : 0x1p-125;
		const BuiltinExpr zero(this, true, llvm::ConstantFP::get(type, 0.0));
		const BuiltinCondition divisorGone =
			isDouble ? BuiltinCondition(d == BuiltinValue(0.0)) : BuiltinCondition(ExponentIsZero(d));
		If(!IsFinite(n) || IsNaN(d) || divisorGone);
		Return(NaN(type));
		EndIf();
		if (!isDouble)
		{
			If(ExponentIsZero(n));
			Return(CopySign(zero, n));
			EndIf();
		}
		BuiltinVariable absNum(*this, "absNum", type, true);
		BuiltinVariable absDiv(*this, "absDiv", type, true);
		absNum = Abs(n);
		absDiv = Abs(d);
		If(absNum.BitcastToInt(false) == absDiv.BitcastToInt(false));
		Return(CopySign(zero, n));
		EndIf();
		If(absDiv.BitcastToInt(false) < BuiltinValue(belowTop) && absNum >= absDiv);
		absNum = Abs(Fmod(n, d * BuiltinValue(2.0)));
		EndIf();
		const BuiltinExpr small(this, true, llvm::ConstantFP::get(type, smallDivisor));
		If(absDiv < small);
		If(absDiv < absNum * BuiltinValue(2.0));
		absNum = absNum - absDiv;
		If(absNum * BuiltinValue(2.0) >= absDiv);
		absNum = absNum - absDiv;
		EndIf();
		EndIf();
		Else();
		{
			BuiltinVariable half(*this, "", type, true);
			half = absDiv * BuiltinValue(0.5);
			If(half < absNum);
			absNum = absNum - absDiv;
			If(absNum >= half);
			absNum = absNum - absDiv;
			EndIf();
			EndIf();
		}
		EndIf();
		Return((absNum.BitcastToInt(false) ^ SignBit(n)).BitcastToFloat());
	}
};

} // namespace

void FmodFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<FmodBuiltin>(context);
}

void FremFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<FremBuiltin>(context);
}

void RemainderFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<RemainderBuiltin>(context);
}
