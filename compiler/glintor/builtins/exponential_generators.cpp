/*
 * OpenCL exp, exp10 (and native_exp10, half_exp10), expm1 and cbrt: the
 * range tests around the shared exponential routine, and the cube root
 * from exp2(log2(a) / 3) with one Newton step.
 *
 * The exponentials are float routines: a half argument is computed by the
 * float built-in, and a double argument fails the compile rather than
 * give a float-accurate result typed double. The cube root of a double is
 * written in double, its constants exact doubles, so that the Newton step
 * reaches double precision; a half one goes through float too.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/math_generators.h"
#include "passes/compile_failure.h"

namespace
{

constexpr uint32_t kQuietNaN = 0x7FC00000u;
constexpr uint32_t kInfinity = 0x7F800000u;

bool FlagSet(BuiltinWriter &writer, uint32_t flag)
{
	return (writer.CurrentFloatState().fastMathFlags & flag) != 0;
}

/* The limits of one exponential and the routine it calls. */
struct ExpLimits
{
	const char *name;
	llvm::StringLiteral routine;
	uint32_t nanTestUnless; /* the flag that removes the NaN test */
	uint32_t overflow;      /* from here on +infinity */
	uint32_t underflow;     /* below it 0 */
};

const ExpLimits kExp = {"exp", "::ZUL::Exp_common_e", kFastMathNoInfs, 0x42B17218u, 0xC2CE8F49u};
const ExpLimits kExp10 = {"exp10", "::ZUL::Exp_common_10", kFastMathNoNaNs, 0x421A209Bu, 0xC23369F3u};

BuiltinExpr CallRoutine(BuiltinWriter &writer, llvm::StringRef routine, const BuiltinExpr &x)
{
	const BuiltinValue operands[] = {x, writer.Int32Constant(0)};
	return writer.CallBuiltin(routine, operands, x.Type());
}

template <const ExpLimits &Limits>
class ExponentialBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (WriteThroughFloat(*this, Limits.name, "srcFloat"))
		{
			return;
		}
		if (!FlagSet(*this, Limits.nanTestUnless))
		{
			If(IsNaN(x));
			Return(kQuietNaN);
			EndIf();
		}
		If(x >= Limits.overflow);
		Return(kInfinity);
		EndIf();
		If(x < Limits.underflow);
		Return(0.0);
		EndIf();
		Return(CallRoutine(*this, Limits.routine, x));
	}
};

/* A polynomial below 1.62 in magnitude, where e^x - 1 would cancel. */
class Expm1Builtin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (WriteThroughFloat(*this, "expm1", "srcFloat"))
		{
			return;
		}
		if (!FlagSet(*this, kFastMathNoNaNs))
		{
			If(IsNaN(x));
			Return(kQuietNaN);
			EndIf();
		}
		If(x >= 0x42B17218u);
		Return(kInfinity);
		EndIf();
		If(x <= 0xC173FCE1u);
		Return(-1.0);
		EndIf();
		If(Abs(x) < 0x3FCF5C29u);
		{
			const BuiltinValue coefficients[] = {0x37DDAC60u, 0x39509369u, 0x3AB5A394u, 0x3C088404u,
			                                     0x3D2AACE8u, 0x3E2AAAD5u, 0x3EFFFFF3u, 0x3F7FFFFFu};
			BuiltinVariable p(*this, "", x.Type(), true);
			p = EvaluatePolynomial(x, 0x3638BEDEu, coefficients, 8);
			Return(p * x);
		}
		EndIf();
		BuiltinVariable t(*this, "", x.Type(), true);
		t = CallRoutine(*this, "::ZUL::Exp_common_e", x);
		t -= 1.0;
		Return(t);
	}
};

/* y = 2^(log2(a) / 3), then q = y - (y - a / y^2) / 3. A zero keeps its
 * sign (y * y is zero only for a zero or a flushed denormal). */
class CbrtBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		/* Half through float, whose result rounds to within half's step. */
		if (x.Type()->isHalfTy())
		{
			WriteThroughFloat(*this, "cbrt", "srcFloat");
			return;
		}
		llvm::Type *type = x.Type();
		const bool isDouble = type->isDoubleTy();
		auto third = [&](double sign) {
			return isDouble ? DoubleConstant(sign / 3.0)
			                : BuiltinValue(sign < 0 ? 0xBEAAAAABu : 0x3EAAAAABu).ToExprLike(x);
		};
		if (!FlagSet(*this, kFastMathNoInfs))
		{
			If(!IsFinite(x));
			Return(x);
			EndIf();
		}
		const BuiltinExpr a = Abs(x);
		const BuiltinValue logOperand[] = {a};
		const BuiltinValue expOperand[] = {CallBuiltin("log2", logOperand, type) * third(1.0)};
		const BuiltinExpr y = CallBuiltin("exp2", expOperand, type);
		BuiltinVariable r(*this, "", type, true);
		r = y * y;
		If(r == 0.0);
		Return(CopySign(*this, BuiltinValue(0.0).ToExprLike(x), x));
		EndIf();
		/* Double has no reciprocal estimate to lean on: a division. */
		r = isDouble ? DoubleConstant(1.0) / r : Recip(r);
		r = r * -a;
		r = r + y;
		const BuiltinExpr q = Fma(r, third(-1.0), y);
		Return(CopySign(*this, q, x));
	}
};

} // namespace

bool WriteThroughFloat(BuiltinWriter &writer, llvm::StringRef name, const char *localName)
{
	const BuiltinExpr &x = writer.Argument(0);
	llvm::Type *scalar = x.Type()->getScalarType();
	if (scalar->isDoubleTy())
	{
		ReportCompileFailure((name + " of double arguments is not supported").str());
		writer.Return(BuiltinExpr(&writer, true, llvm::ConstantFP::getNaN(writer.function->getReturnType())));
		return true;
	}
	if (!scalar->isHalfTy())
	{
		return false;
	}
	llvm::SmallVector<BuiltinValue, 2> operands;
	for (size_t k = 0; k < writer.ArgumentCount(); ++k)
	{
		const std::string local = writer.ArgumentCount() == 1 ? localName : localName + std::to_string(k);
		BuiltinVariable wide(writer, local, writer.builder.getFloatTy(), true);
		wide = writer.Argument(uint32_t(k));
		operands.push_back(BuiltinExpr(&writer, true, wide.Load()));
	}
	writer.Return(writer.CallBuiltin(name, operands, writer.builder.getFloatTy()));
	return true;
}

BuiltinExpr CopySign(BuiltinWriter &writer, const BuiltinExprBase &magnitude, const BuiltinExprBase &sign)
{
	const BuiltinValue operands[] = {BuiltinValue(magnitude), BuiltinValue(sign)};
	return writer.CallIntrinsic(llvm::Intrinsic::copysign, operands, 2, magnitude.Type());
}

void ExpFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ExponentialBuiltin<kExp>>(context);
}

void Exp10Factory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ExponentialBuiltin<kExp10>>(context);
}

void Expm1Factory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<Expm1Builtin>(context);
}

void CbrtFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<CbrtBuiltin>(context);
}
