/*
 * Geometric built-ins: cross, distance, length and normalize of OpenCL C
 * (the native_ and fast_ names are the same code) and of GLSL.
 *
 * The GLSL forms are short: a length is the square root of the unit's dot
 * product, half vectors are measured in float. OpenCL asks for a length
 * that neither overflows nor underflows, so its length scales vectors
 * whose largest component would square past the float range, either way,
 * and refines the square root taken from the unit's reciprocal square
 * root. Its distance and normalize call it by name.
 *
 * The unit's reciprocal square root of 0 is +infinity and its reciprocal
 * of infinity is 0; the refinement step is skipped where those would
 * meet in 0 * infinity, so the zero vector has length 0 and normalize
 * returns it unchanged. normalize divides by the length through its
 * reciprocal, so vectors whose length is tiny are scaled up first.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

namespace
{

/* Squares of components of at least 2^63 overflow a float, and of less
 * than 2^-63 underflow it. Large vectors are scaled down by 2^-65, so
 * that even the largest float (below 2^128) squares below 2^126; small
 * ones up by 2^126, which brings even the smallest denormal to 2^-23. */
constexpr double kLargeComponent = 9.223372036854775808e18; /* 2^63 */
constexpr double kLargeScale = 2.710505431213761e-20;       /* 2^-65 */
constexpr double kLargeUnscale = 3.6893488147419103e19;     /* 2^65 */
constexpr double kSmallComponent = 1.0842021724855044e-19;  /* 2^-63 */
constexpr double kSmallScale = 8.507059173023462e37;        /* 2^126 */
constexpr double kSmallUnscale = 1.1754943508222875e-38;    /* 2^-126 */

/* normalize scales vectors shorter than 2^-64 up by 2^64. */
constexpr double kTinyLength = 5.421010862427522e-20; /* 2^-64 */
constexpr double kTinyScale = 1.8446744073709552e19;  /* 2^64 */

uint32_t LanesOf(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr ? vector->getNumElements() : 0;
}

class GeometricBuiltin : public BuiltinWriter
{
  public:
	explicit GeometricBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	BuiltinExpr Lane(const BuiltinExprBase &vector, uint32_t lane)
	{
		return BuiltinExpr(this, vector.isSigned, BuiltinElement(vector, BuiltinValueList{BuiltinValue(lane)}).Load());
	}
	BuiltinExpr CallLength(const char *name, const BuiltinExprBase &operand)
	{
		const BuiltinValue operands[] = {operand};
		return CallBuiltin(name, operands, operand.Type()->getScalarType());
	}
};

class CrossBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override
	{
		BuiltinValueList operands;
		for (size_t i = 0; i < ArgumentCount(); ++i)
		{
			operands.push_back(Argument(i));
		}
		Return(CallIntrinsic(QluIntrinsic::cross, operands.data(), operands.size()));
	}
};

/* The cross product written out, two products and a difference per lane;
 * half input is computed in float. */
class GlslCrossBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = PromoteHalfToFloat(Argument(0));
		const BuiltinExpr y = PromoteHalfToFloat(Argument(1));
		llvm::Type *element = x.Type()->getScalarType()->isDoubleTy() ? builder.getDoubleTy() : builder.getFloatTy();
		BuiltinVariable r(*this, "", llvm::FixedVectorType::get(element, 3), true);
		static const uint32_t kTerms[3][2] = {{1, 2}, {2, 0}, {0, 1}};
		for (uint32_t lane = 0; lane < 3; ++lane)
		{
			const uint32_t a = kTerms[lane][0];
			const uint32_t b = kTerms[lane][1];
			const BuiltinExpr first = Lane(x, a) * Lane(y, b);
			const BuiltinExpr second = Lane(x, b) * Lane(y, a);
			r[lane] = first - second;
		}
		Return(r);
	}
};

class GlslDistanceBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr d = Argument(0) - Argument(1);
		Return(CallLength(relaxed ? "l:length_native" : "length_native", d));
	}
};

/* GLSL length and length_native: no guard against overflow. */
class GlslLengthBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		llvm::Type *element = x.Type()->getScalarType();
		const uint32_t lanes = LanesOf(x.Type());
		if (!element->isHalfTy())
		{
			if (lanes <= 1)
			{
				Return(Abs(x));
				return;
			}
			const BuiltinValue operands[] = {x, x};
			const BuiltinExpr square = element->getScalarSizeInBits() >= 32
			                               ? CallIntrinsic(QluIntrinsic::dot, operands, element)
			                               : CallIntrinsic(QluIntrinsic::doth, operands);
			const BuiltinValue root[] = {square};
			Return(CallIntrinsic(llvm::Intrinsic::sqrt, root));
			return;
		}
		llvm::Type *single = builder.getFloatTy();
		if (lanes != 0)
		{
			single = llvm::FixedVectorType::get(single, lanes);
		}
		BuiltinVariable floatXSrc(*this, "floatXSrc", single, true);
		floatXSrc = x;
		Return(CallLength("length_native", floatXSrc));
	}
};

class DistanceBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override { Return(CallLength("length", Argument(0) - Argument(1))); }
};

class NormalizeBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override
	{
		const BuiltinExpr x = Argument(0);
		if (!x.Type()->isVectorTy())
		{
			/* Both compares are ordered: a NaN gives 1.0. */
			const BuiltinCondition negative = x < int32_t(0);
			const BuiltinExpr minusOne = FloatConstant(-1.0);
			const BuiltinCondition zero = x == int32_t(0);
			const BuiltinExpr inner = BuildSelect(*this, zero, FloatConstant(0.0), FloatConstant(1.0));
			Return(BuildSelect(*this, negative, minusOne, inner));
			return;
		}
		/* The reciprocal of a length below the smallest normal float is
		 * infinite: such a vector is scaled up first, which changes no
		 * direction. */
		BuiltinVariable v = DeclareVariableLike(x, "");
		BuiltinVariable length(*this, "", x.Type()->getScalarType(), true);
		v = x;
		length = CallLength("length", x);
		If((length < kTinyLength) && (length != int32_t(0)));
		v = x * kTinyScale;
		length = CallLength("length", v);
		EndIf();
		const BuiltinCondition nonZero = length != int32_t(0);
		const BuiltinExpr inverse = Recip(length);
		const BuiltinExpr scaled = v * inverse;
		Return(BuildSelect(*this, nonZero, scaled, v));
	}
};

/* OpenCL length; the sum of squares is kept in the argument's element
 * type, so a double vector keeps a double's precision and range. */
class LengthBuiltin : public GeometricBuiltin
{
  public:
	using GeometricBuiltin::GeometricBuiltin;
	void Run() override
	{
		const BuiltinExpr x = Argument(0);
		if (!x.Type()->isVectorTy())
		{
			Return(Abs(x));
			return;
		}
		llvm::Type *element = x.Type()->getScalarType();
		const uint32_t lanes = LanesOf(x.Type());
		BuiltinVariable sq = DeclareVariableLike(x, "");
		BuiltinVariable sum(*this, "", element, true);
		if (CurrentFloatState().fastMathFlags == kFastMathAll)
		{
			sq = x * x;
			SumLanes(sum, sq, lanes);
			sum = Rsqrt(sum);
			sum = Recip(sum);
			Return(sum);
			return;
		}
		BuiltinVariable m(*this, "", element, true);
		m = Max(Abs(Lane(x, 0)), Abs(Lane(x, 1)));
		for (uint32_t lane = 2; lane < lanes && lane < 4; ++lane)
		{
			m = Max(m, Abs(Lane(x, lane)));
		}
		If(m >= kLargeComponent);
		sq = x * kLargeScale;
		sq = sq * sq;
		Else();
		If(m < kSmallComponent);
		sq = x * kSmallScale;
		sq = sq * sq;
		Else();
		sq = x * x;
		EndIf();
		EndIf();
		SumLanes(sum, sq, lanes);
		const BuiltinExpr t = Rsqrt(sum);
		/* sum * t and 1 / t both estimate the root; their mean is taken.
		 * A zero sum (t infinite) and an infinite one (t zero) keep the
		 * sum as it is. */
		If((t != int32_t(0)) && (sum != int32_t(0)));
		const BuiltinExpr e = Recip(t);
		sum = (sum * t) + e;
		sum = sum * 0.5;
		EndIf();
		If(m >= kLargeComponent);
		sum = sum * kLargeUnscale;
		Else();
		If(m < kSmallComponent);
		sum = sum * kSmallUnscale;
		EndIf();
		EndIf();
		Return(sum);
	}

  private:
	BuiltinExpr Rsqrt(const BuiltinExprBase &x)
	{
		const BuiltinValue operand[] = {x};
		return CallIntrinsic(QluIntrinsic::rsqrt, operand);
	}
	/* Lanes past the fourth are not read. */
	void SumLanes(BuiltinVariable &sum, BuiltinVariable &sq, uint32_t lanes)
	{
		sum = Lane(sq, 0) + Lane(sq, 1);
		for (uint32_t lane = 2; lane < lanes && lane < 4; ++lane)
		{
			sum = sum + Lane(sq, lane);
		}
	}
};

} // namespace

void CrossFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<CrossBuiltin>(context);
}

void GlslCrossFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GlslCrossBuiltin>(context);
}

void DistanceFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DistanceBuiltin>(context);
}

void GlslDistanceFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GlslDistanceBuiltin>(context);
}

void LengthFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<LengthBuiltin>(context);
}

void GlslLengthFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GlslLengthBuiltin>(context);
}

void NormalizeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<NormalizeBuiltin>(context);
}
