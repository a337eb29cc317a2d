/*
 * The shared range reduction "::ZUL::RangeReduction" and the OpenCL tan,
 * sinpi and cospi on it and on their own exact reduction.
 *
 * The reduction gives r = x - k * pi/2 with |r| <= pi/4 and the quadrant
 * k: below 2*pi by a four-part Cody-Waite subtraction, above by a
 * Payne-Hanek product of the significand with 192 bits of 2/pi in 32-bit
 * words. sinpi and cospi reduce x * pi by the integer part of x, which is
 * exact, and return the values OpenCL fixes exactly: zeros of the sign
 * OpenCL gives at integers and half-integers, and +-1.
 *
 * All three are float algorithms: half goes through the float built-in,
 * double fails the compile.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/math_generators.h"
#include "passes/compile_failure.h"

namespace
{

constexpr uint32_t kQuietNaN = 0x7FC00000u;
constexpr llvm::StringLiteral kRangeReduction("::ZUL::RangeReduction");

/* 2/pi to 192 bits, least significant word first. */
const uint32_t kTwoOverPi[6] = {0x3C439041u, 0xDB629599u, 0xF534DDC0u, 0xFC2757D1u, 0x4E441529u, 0xA2F9836Eu};

BuiltinExpr Umul(BuiltinWriter &w, QluIntrinsic which, const BuiltinValue &a, const BuiltinValue &b)
{
	const BuiltinValue operands[] = {a, b};
	const BuiltinExpr product = w.CallIntrinsic(which, operands);
	return BuiltinExpr(&w, false, product.Value());
}

/* Shifts the fraction HiI32:Lo left until bit 31 of HiI32 is set, one
 * exponent step per bit. A fraction whose high word is zero but whose
 * low word is not goes on shifting: its bits are not lost. */
void Normalise(BuiltinWriter &w, BuiltinVariable &hi, BuiltinVariable &lo, BuiltinVariable &exponent)
{
	w.While([&]() { return hi > int32_t(0) || (hi == int32_t(0) && lo != 0u); }, "Normalise");
	hi = (hi << int32_t(1)) | (lo >> 31u);
	lo <<= 1u;
	exponent -= int32_t(1);
	w.EndLoop();
}

BuiltinExpr Select(BuiltinWriter &w, const BuiltinCondition &c, const BuiltinValue &a, const BuiltinValue &b)
{
	return BuildSelect(w, c, a, b);
}

/* True when the body is written: a non-float argument. */
bool WriteNonFloat(ComponentwiseBuiltin &writer, const BuiltinExpr &src, llvm::StringRef name, bool halfThroughFloat)
{
	if (src.Type()->isDoubleTy() || (halfThroughFloat && src.Type()->isHalfTy()))
	{
		return WriteThroughFloat(writer, name, "floatSrc");
	}
	return false;
}

/* tan(Y0) = Y0 / (1 - (x2/3) / (1 - (x2/15) / (1 - ...))), bottom up;
 * an odd quadrant gives -cot(Y0). */
class TanBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteNonFloat(*this, src, "tan", true))
		{
			return;
		}
		llvm::Type *type = src.Type();
		If(!IsFinite(src));
		Return(kQuietNaN);
		EndIf();
		/* Below 2^-12, x^2/3 is under half a unit: tan(x) rounds to x,
		 * zeros keep their sign. */
		If(Abs(src) < 0x39800000u);
		Return(src);
		EndIf();
		llvm::Type *f32 = builder.getFloatTy();
		llvm::StructType *pair = llvm::StructType::get(f32, builder.getInt32Ty());
		const BuiltinValue operands[] = {src.ConvertTo(f32, true)};
		const BuiltinExpr rr = CallBuiltin(kRangeReduction, operands, pair);
		BuiltinVariable y0(*this, "Y0", type, true);
		BuiltinVariable dest(*this, "dest", type, true);
		BuiltinVariable j(*this, "j", type, true);
		y0 = BuiltinExpr(this, true, rr[int32_t(0)].Load()).ConvertTo(type, true);
		const BuiltinExpr quadrant(this, true, rr[int32_t(1)].Load());
		const BuiltinExpr x2 = y0 * y0;
		dest = Fma(x2, 0xBBE52598u, 1.0);
		for (uint32_t c : {0xBC257EB5u, 0xBC820821u, 0xBCEA0EA1u, 0xBD888889u, 0xBEAAAAABu})
		{
			j = x2 * c;
			dest = Recip(dest);
			dest = Fma(j, dest, 1.0);
		}
		If((quadrant & int32_t(1)) != int32_t(0));
		Return(-dest * Recip(y0));
		EndIf();
		Return(y0 * Recip(dest));
	}
};

/* sin(pi r) and cos(pi r) for 0 <= r <= 1/4. */
BuiltinExpr SinPiPolynomial(BuiltinWriter &w, const BuiltinExpr &r)
{
	const BuiltinValue coefficients[] = {0x40233590u, 0xC0A55DF6u, 0x40490FDBu};
	return r * w.EvaluatePolynomial(r * r, 0xBF17ACC9u, coefficients, 3);
}

BuiltinExpr CosPiPolynomial(BuiltinWriter &w, const BuiltinExpr &r)
{
	const BuiltinValue coefficients[] = {0x4081D666u, 0xC09DE9BFu, 0x3F7FFFFFu};
	return w.EvaluatePolynomial(r * r, 0xBFA6FE9Du, coefficients, 3);
}

template <bool Cosine>
class SinCosPiBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		if (WriteNonFloat(*this, src, Cosine ? "cospi" : "sinpi", true))
		{
			return;
		}
		If(!IsFinite(src));
		Return(kQuietNaN);
		EndIf();
		const BuiltinExpr a = Abs(src);
		const BuiltinExpr zero = BuiltinValue(0.0).ToExprLike(src);
		const BuiltinExpr one = BuiltinValue(1.0).ToExprLike(src);
		if (Cosine)
		{
			If(a >= 0x4B000000u);
			Return(Select(*this, a < 0x4B800000u && (src.BitcastToInt(false) & 1u) != 0u, -one, one));
			EndIf();
		}
		else
		{
			If(a >= 0x4B000000u);
			Return(CopySign(*this, zero, src));
			EndIf();
		}
		BuiltinVariable srcInt = DeclareInt32Variable("src_int");
		BuiltinVariable srcRem(*this, "src_rem", src.Type(), true);
		srcInt = a.ConvertTo(builder.getInt32Ty(), true);
		srcRem = a - srcInt.ConvertTo(src.Type(), true);
		const BuiltinExpr odd = (srcInt & int32_t(1)) != int32_t(0);
		if (Cosine)
		{
			/* cos(pi (n + 1/2)) is +0 for every integer n. */
			If(srcRem == 0.5);
			Return(zero);
			EndIf();
		}
		else
		{
			/* sin(pi n) is a zero of n's sign, -0 and +0 included. */
			If(srcRem == 0.0);
			Return(CopySign(*this, zero, src));
			EndIf();
		}
		const BuiltinCondition half = srcRem > 0.5;
		srcRem = Select(*this, half, 1.0 - srcRem, srcRem);
		const BuiltinCondition near = srcRem < 0.25;
		srcRem = Select(*this, near, srcRem, 0.5 - srcRem);
		const BuiltinExpr r(this, true, srcRem.Load());
		/* At r = 0 the cosine is 1 exactly, which the polynomial's constant
		 * term only approximates: the integers of cospi and the
		 * half-integers of sinpi. */
		const BuiltinExpr c = Select(*this, r == 0.0, one, CosPiPolynomial(*this, r));
		const BuiltinExpr s = SinPiPolynomial(*this, r);
		const BuiltinExpr v = Cosine ? Select(*this, near, c, s) : Select(*this, near, s, c);
		const BuiltinCondition flip = Cosine ? BuiltinCondition(half ^ odd) : BuiltinCondition((src < 0.0) ^ odd);
		Return(Select(*this, flip, v * -1.0, v));
	}
};

} // namespace

void WriteRangeReduction(BuiltinWriter &w)
{
	const BuiltinExpr x = w.NamedArgument(0, "src");
	llvm::Type *i32 = w.builder.getInt32Ty();
	BuiltinVariable ret(w, "return", w.function->getReturnType(), true);
	w.If(w.Abs(x) < 0x40C90FDBu);
	{
		const BuiltinValue operands[] = {x * 0x3F22F983u};
		const BuiltinExpr k = w.CallBuiltin("rint", operands, x.Type());
		ret[int32_t(1)] = k.ConvertTo(i32, true);
		const BuiltinExpr n = -k;
		BuiltinExpr r = w.Fma(n, 0x3FC90000u, x);
		r = w.Fma(n, 0x39FD8000u, r);
		r = w.Fma(n, 0x34A88000u, r);
		r = w.Fma(n, 0x2E85A309u, r);
		ret[int32_t(0)] = r;
		w.Return(ret);
	}
	w.EndIf();
	BuiltinVariable hi = w.DeclareUint32Variable("Hi");
	BuiltinVariable lo = w.DeclareUint32Variable("Lo");
	BuiltinVariable veryLo = w.DeclareUint32Variable("VeryLo");
	BuiltinVariable qualVal = w.DeclareUint32Variable("qualVal");
	BuiltinVariable temp = w.DeclareUint32Variable("temp");
	BuiltinVariable sign = w.DeclareUint32Variable("sign");
	BuiltinVariable hiI32 = w.DeclareInt32Variable("HiI32");
	BuiltinVariable expPart = w.DeclareInt32Variable("ExpPart");
	BuiltinVariable retVal = w.DeclareUint32Variable("retVal");
	const BuiltinExpr e7 = w.BiasedExponent(x).CastTo(i32, false) & 0x7Fu;
	const BuiltinExpr m = (x.BitcastToInt(false) << 8u) | 0x80000000u;
	const BuiltinExpr idx = e7 >> 5u;
	/* The 192-bit product of m and 2/pi, least significant word first;
	 * the low half of m times word 0 is below every word kept. */
	BuiltinExpr words[6] = {m, m, m, m, m, m};
	hi = Umul(w, QluIntrinsic::umulh, m, w.Uint32Constant(kTwoOverPi[0]));
	for (uint32_t i = 1; i < 6; ++i)
	{
		const BuiltinExpr h = Umul(w, QluIntrinsic::umulh, m, w.Uint32Constant(kTwoOverPi[i]));
		const BuiltinExpr l = Umul(w, QluIntrinsic::umull, m, w.Uint32Constant(kTwoOverPi[i]));
		const BuiltinExpr s = hi + l;
		hi = Select(w, s < l, h + 1u, h);
		words[i - 1] = s;
	}
	words[5] = BuiltinExpr(&w, false, hi.Load());
	/* The three words around the binary point of x * 2/pi. */
	auto pick = [&](uint32_t offset)
	{
		return Select(
			w, idx == 3u, words[offset],
			Select(w, idx == 2u, words[offset + 1], Select(w, idx == 1u, words[offset + 2], words[offset + 3])));
	};
	hi = pick(2);
	lo = pick(1);
	veryLo = pick(0);
	const BuiltinExpr sh = e7 & 31u;
	w.If(sh != 0u);
	{
		const BuiltinExpr t = (32u - sh) & 0xFFFFu;
		hi = (hi << sh) | (lo >> t);
		lo = (lo << sh) | (veryLo >> t);
	}
	w.EndIf();
	qualVal = hi >> 30u;
	hi = (hi << 2u) | (lo >> 30u);
	lo <<= 2u;
	temp = Select(w, lo != 0u, hi + 1u, hi);
	temp &= 0x80000000u;
	temp = Select(w, temp != 0u, w.Uint32Constant(1), w.Uint32Constant(0));
	qualVal = qualVal + temp;
	sign = 0u;
	w.If(x < 0.0);
	qualVal = 0u - qualVal;
	sign = 0x80000000u;
	w.EndIf();
	ret[int32_t(1)] = qualVal.CastTo(i32, true);
	w.If(temp != 0u);
	hi = ~BuiltinExpr(&w, false, hi.Load());
	hi = Select(w, lo == 0u, hi + 1u, hi);
	lo = 0u - lo;
	sign = Select(w, sign != 0u, w.Uint32Constant(0), w.Uint32Constant(0x80000000u));
	w.EndIf();
	hiI32 = hi;
	expPart = int32_t(1);
	Normalise(w, hiI32, lo, expPart);
	lo = Umul(w, QluIntrinsic::umull, hiI32, w.Uint32Constant(0xC90FDAA2u));
	hiI32 = Umul(w, QluIntrinsic::umulh, hiI32, w.Uint32Constant(0xC90FDAA2u));
	Normalise(w, hiI32, lo, expPart);
	hiI32 = Select(w, lo != 0u, hiI32 + int32_t(1), hiI32);
	retVal = (expPart + int32_t(0x7E)).CastTo(i32, false) << 23u;
	retVal = retVal | ((hiI32 >> 8u) & 0x7FFFFFu);
	retVal = Select(w, (hiI32 & 0x80u) != 0u, retVal + 1u, retVal);
	retVal = retVal | sign;
	ret[int32_t(0)] = retVal.BitcastToFloat();
	w.Return(ret);
}

void RangeReductionFactory(const BuiltinCallContext *context)
{
	class Writer : public BuiltinWriter
	{
	  public:
		explicit Writer(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
		void Run() override { WriteRangeReduction(*this); }
	};
	WholeFunctionFactory<Writer>(context);
}

void TanFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<TanBuiltin>(context);
}

void SinpiFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SinCosPiBuiltin<false>>(context);
}

void CospiFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SinCosPiBuiltin<true>>(context);
}
