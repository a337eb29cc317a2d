/*
 * The common functions of OpenCL C, GLSL and SPIR-V (min, max, clamp and
 * their NaN-aware n-forms, mix, step, smoothstep, sign, radians, degrees)
 * and the writer operations the math expansions share with them.
 *
 * Fast-math matters here: the n-forms must see a NaN even when the
 * module's option says there are none, the GLSL mix keeps its lerp exact
 * unless the module allows everything, and the OpenCL smoothstep is never
 * relaxed. Each change of flags covers exactly the instructions it wraps.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"

namespace
{

bool IsDouble(const BuiltinExprBase &x)
{
	return x.Type()->getScalarType()->isDoubleTy();
}

/* A wrapped operand as an expression; a typeless constant cannot be one. */
BuiltinExpr ExpressionOf(BuiltinWriter &writer, const BuiltinValue &value)
{
	if (value.IsConstant())
	{
		ReportCompileFailure("internal error: a built-in handler gave a constant where an expression was needed");
		return BuiltinExpr(&writer, value.isSigned, writer.builder.getInt32(0));
	}
	return BuiltinExpr(&writer, value.isSigned, value.value);
}

BuiltinExpr MinOrMax(BuiltinWriter &writer, const BuiltinValue &a, const BuiltinValue &b, bool max)
{
	const BuiltinExpr left = ExpressionOf(writer, a);
	const BuiltinValue operands[] = {left, b.ToExprLike(left)};
	if (left.IsFloatingPoint())
	{
		return writer.CallIntrinsic(max ? llvm::Intrinsic::maxnum : llvm::Intrinsic::minnum, operands, 2);
	}
	const BuiltinExpr call = writer.CallBuiltin(max ? "max" : "min", operands, left.Type());
	return BuiltinExpr(&writer, left.isSigned, call.Value());
}

template <bool IsMax>
class MinMaxBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr src0 = NamedArgument(0, "src0");
		const BuiltinExpr src1 = NamedArgument(1, "src1");
		if (src0.IsFloatingPoint())
		{
			Return(IsMax ? Max(src0, src1) : Min(src0, src1));
			return;
		}
		const BuiltinCondition less = src0 < src1;
		Return(IsMax ? BuildSelect(*this, less, src1, src0) : BuildSelect(*this, less, src0, src1));
	}
};

using MinBuiltin = MinMaxBuiltin<false>;
using MaxBuiltin = MinMaxBuiltin<true>;

/* nmin and nmax: minnum and maxnum with NaNs taken seriously. */
template <bool IsMax>
class NMinMaxBuiltin : public BuiltinWriter
{
  public:
	explicit NMinMaxBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr src0 = NamedArgument(0, "src0");
		const BuiltinExpr src1 = NamedArgument(1, "src1");
		SaveAndClearFastMath(kFastMathNoNaNs);
		Return(IsMax ? Max(src0, src1) : Min(src0, src1));
		RestorePrecision();
	}
};

using NMinBuiltin = NMinMaxBuiltin<false>;
using NMaxBuiltin = NMinMaxBuiltin<true>;

/* clamp, and nclamp (KeepNaNs), which sees NaNs whatever the options. */
template <bool KeepNaNs>
class ClampBuiltinOf : public BuiltinWriter
{
  public:
	explicit ClampBuiltinOf(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr value = NamedArgument(0, "value");
		const BuiltinExpr low = NamedArgument(1, "min");
		const BuiltinExpr high = NamedArgument(2, "max");
		if (KeepNaNs)
		{
			SaveAndClearFastMath(kFastMathNoNaNs);
		}
		Return(Min(Max(value, low), high));
		if (KeepNaNs)
		{
			RestorePrecision();
		}
	}
};

using ClampBuiltin = ClampBuiltinOf<false>;
using NClampBuiltin = ClampBuiltinOf<true>;

/* (y - x) * a + x: an fma for floating types. */
class MixBuiltin : public BuiltinWriter
{
  public:
	explicit MixBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr x = NamedArgument(0, "X");
		const BuiltinExpr y = NamedArgument(1, "Y");
		const BuiltinExpr a = NamedArgument(2, "A");
		if (x.IsFloatingPoint())
		{
			Return(Fma(y - x, a, x));
			return;
		}
		Return(((y - x) * a) + x);
	}
};

/* The GLSL mix keeps the target's exact lerp unless every flag is allowed
 * or the call is relaxed. */
class ShaderMixBuiltin : public BuiltinWriter
{
  public:
	explicit ShaderMixBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "X");
		const BuiltinExpr y = NamedArgument(1, "Y");
		const BuiltinExpr a = NamedArgument(2, "A");
		if (!x.IsFloatingPoint())
		{
			Return(((y - x) * a) + x);
			return;
		}
		if (a.Type()->getScalarType()->isIntegerTy(1))
		{
			/* The boolean form picks y where a is set. */
			Return(BuildSelect(*this, a, y, x));
			return;
		}
		if (CurrentFloatState().fastMathFlags == kFastMathAll || relaxed)
		{
			Return(Fma(y - x, a, x));
			return;
		}
		SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
		/* A scalar weight is splat: the intrinsic takes one type. */
		const BuiltinValue operands[] = {y, x, a.CastTo(y.Type(), a.isSigned)};
		Return(CallIntrinsic(QluIntrinsic::lrp, operands, 3));
		RestorePrecision();
	}
};

class StepBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr edge = NamedArgument(0, "X");
		const BuiltinExpr value = NamedArgument(1, "Y");
		/* Ordered: a NaN on either side gives 1.0. */
		Return(BuildSelect(*this, value < edge, BuiltinValue(0.0).ToExprLike(edge), 1.0));
	}
};

/* smoothstep; the relaxed form (GLSL) keeps the call's precision. */
template <bool MayRelax>
class SmoothStepBuiltinOf : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr start = PromoteHalfToFloat(NamedArgument(0, "start"));
		const BuiltinExpr end = PromoteHalfToFloat(NamedArgument(1, "end"));
		const BuiltinExpr x = PromoteHalfToFloat(NamedArgument(2, "X"));
		if (!MayRelax)
		{
			SavePrecision();
			FloatState state = CurrentFloatState();
			state.relaxed = false;
			SetFloatState(state);
		}
		/* Operands are emitted in the order they are read. */
		const BuiltinExpr offset = x - start;
		const BuiltinExpr t0 = offset * Recip(end - start);
		const BuiltinValue bounds[] = {t0, BuiltinValue(0.0).ToExprLike(t0), BuiltinValue(1.0).ToExprLike(t0)};
		const BuiltinExpr t = CallBuiltin("clamp", bounds, t0.Type());
		const BuiltinExpr square = t * t;
		Return(square * Fma(t, -2.0, 3.0));
		if (!MayRelax)
		{
			RestorePrecision();
		}
	}
};

using SmoothStepBuiltin = SmoothStepBuiltinOf<false>;
using RelaxedSmoothStepBuiltin = SmoothStepBuiltinOf<true>;

class SignBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr src = NamedArgument(0, "src");
		const bool floating = src.IsFloatingPoint();
		BuiltinExpr one = Int32Constant(1);
		BuiltinExpr minusOne = Int32Constant(-1);
		if (IsDouble(src))
		{
			one = DoubleConstant(1.0);
			minusOne = DoubleConstant(-1.0);
		}
		else if (floating)
		{
			one = FloatConstant(1.0f);
			minusOne = FloatConstant(-1.0f);
		}
		BuiltinVariable v = DeclareVariableLike(src, "");
		if (floating && !builder.getFastMathFlags().noNaNs())
		{
			/* Keeps a signed zero, and turns a NaN into 0. */
			v = BuildSelect(*this, src == int32_t(0), src, int32_t(0));
		}
		else
		{
			v = src;
		}
		const BuiltinExpr r = BuildSelect(*this, src > int32_t(0), one, v);
		Return(BuildSelect(*this, src < int32_t(0), minusOne, r));
	}
};

/* The factor of an angle conversion: exact for double, rounded to float
 * for the other types. */
struct AngleFactor
{
	double exact;
	double rounded;
};

constexpr AngleFactor kRadiansPerDegree = {0.017453292519943295, 0.01745329238474369};
constexpr AngleFactor kDegreesPerRadian = {57.29577951308232, 57.295780181884766};

template <const AngleFactor *Factor>
class AngleBuiltin : public BuiltinWriter
{
  public:
	explicit AngleBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "X");
		if (IsDouble(x))
		{
			Return(x * DoubleConstant(Factor->exact));
			return;
		}
		Return(x * Factor->rounded);
	}
};

using RadiansBuiltin = AngleBuiltin<&kRadiansPerDegree>;
using DegreesBuiltin = AngleBuiltin<&kDegreesPerRadian>;

} // namespace

BuiltinExpr BuiltinWriter::Max(const BuiltinValue &a, const BuiltinValue &b)
{
	return MinOrMax(*this, a, b, true);
}

BuiltinExpr BuiltinWriter::Min(const BuiltinValue &a, const BuiltinValue &b)
{
	return MinOrMax(*this, a, b, false);
}

BuiltinExpr BuiltinWriter::Recip(const BuiltinExprBase &x)
{
	SavePrecision();
	FloatState state = CurrentFloatState();
	state.fastMathFlags |= kFastMathReciprocal;
	SetFloatState(state);
	const BuiltinValue operands[] = {x};
	const BuiltinExpr result = CallIntrinsic(QluIntrinsic::recip, operands, 1);
	RestorePrecision();
	return result;
}

BuiltinExpr BuiltinWriter::DivideAsFloat(const BuiltinExprBase &a, const BuiltinExprBase &b)
{
	auto floatLike = [this](llvm::Type *type) -> llvm::Type *
	{
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
		{
			return llvm::FixedVectorType::get(builder.getFloatTy(), vector->getNumElements());
		}
		return builder.getFloatTy();
	};
	const BuiltinExpr dividend = a.ConvertTo(floatLike(a.Type()), true);
	const BuiltinExpr quotient = dividend / b.ConvertTo(floatLike(b.Type()), true);
	return quotient.ConvertTo(a.Type(), a.isSigned);
}

BuiltinExpr BuiltinWriter::DoubleConstant(double value)
{
	return BuiltinExpr(this, true, llvm::ConstantFP::get(builder.getDoubleTy(), value));
}

void MinFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<MinBuiltin>(context);
}

void MaxFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<MaxBuiltin>(context);
}

void ClampFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<ClampBuiltin>(context);
}

void NMinFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<NMinBuiltin>(context);
}

void NMaxFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<NMaxBuiltin>(context);
}

void NClampFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<NClampBuiltin>(context);
}

void MixFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<MixBuiltin>(context);
}

void ShaderMixFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<ShaderMixBuiltin>(context);
}

void StepFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<StepBuiltin>(context);
}

void SmoothStepFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SmoothStepBuiltin>(context);
}

void RelaxedSmoothStepFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<RelaxedSmoothStepBuiltin>(context);
}

void SignFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SignBuiltin>(context);
}

void RadiansFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<RadiansBuiltin>(context);
}

void DegreesFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DegreesBuiltin>(context);
}
