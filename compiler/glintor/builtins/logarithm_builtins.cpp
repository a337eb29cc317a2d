/*
 * The natural and decimal logarithms (log2 times a constant, on the whole
 * argument) and the hypotenuse.
 *
 * The logarithms' factors are float patterns for half and float; a double
 * argument takes the factors to double precision, which a float pattern
 * widened would not give. The hypotenuse scales its operands away from
 * overflow and underflow with thresholds of the argument's own format.
 */
#include <llvm/IR/Function.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"

namespace
{

/* ln 2 and log10 2: float patterns, and the doubles. */
constexpr uint32_t kLnTwoBits = 0x3F317218u;
constexpr uint32_t kLogTenTwoBits = 0x3E9A209Bu;
constexpr double kLnTwo = 0.69314718055994530942;
constexpr double kLogTenTwo = 0.30102999566398119521;

template <bool Natural>
class LogarithmBuiltin : public BuiltinWriter
{
  public:
	explicit LogarithmBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinValue operands[] = {x};
		const BuiltinExpr log2 = CallIntrinsic(llvm::Intrinsic::log2, operands, 1);
		if (x.Type()->getScalarType()->isDoubleTy())
		{
			Return(log2 * DoubleConstant(Natural ? kLnTwo : kLogTenTwo));
			return;
		}
		Return(log2 * BuiltinValue(Natural ? kLnTwoBits : kLogTenTwoBits));
	}
};

/* The constants of the hypotenuse's scaling in one format. */
struct HypotFormat
{
	uint32_t apart;   /* exponents further apart than this: the larger wins */
	uint32_t large;   /* from this biased exponent of A on, scale down */
	uint32_t small;   /* below this biased exponent of B, scale up */
	double scaleDown; /* the factor for large operands */
	double scaleUp;   /* the factor for small operands */
};

/* Float: 2^-80 and 2^80 for A >= 2^60 and B < 2^-60. Double: 2^-600 and
 * 2^600 for A >= 2^510 and B < 2^-510, and 2^-27 as the ratio below
 * which B no longer changes the rounded result. */
const HypotFormat kHypotFloat = {12, 187, 67, 0x1p-80, 0x1p80};
const HypotFormat kHypotDouble = {28, 1533, 513, 0x1p-600, 0x1p600};

class HypotBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "X");
		const BuiltinExpr y = NamedArgument(1, "Y");
		llvm::Type *type = x.Type();
		const BuiltinExpr ax = Abs(x);
		const BuiltinExpr ay = Abs(y);
		if (type->isHalfTy())
		{
			BuiltinVariable floatX = DeclareFloatVariable("floatX");
			BuiltinVariable floatY = DeclareFloatVariable("floatY");
			floatX = ax;
			floatY = ay;
			const BuiltinValue operands[] = {floatX, floatY};
			Return(CallBuiltin("hypot", operands, builder.getFloatTy()));
			return;
		}
		const HypotFormat &format = type->isDoubleTy() ? kHypotDouble : kHypotFloat;
		auto constant = [&](double value) { return BuiltinExpr(this, true, llvm::ConstantFP::get(type, value)); };
		If(!IsFinite(ax) || !IsFinite(ay));
		Return(BuildSelect(*this, IsInf(ax) || IsInf(ay), BuiltinExpr(this, true, llvm::ConstantFP::getInfinity(type)),
		                   BuiltinExpr(this, true, llvm::ConstantFP::getNaN(type))));
		EndIf();
		BuiltinVariable scale(*this, "scale", type, true);
		BuiltinVariable a(*this, "A", type, true);
		BuiltinVariable b(*this, "B", type, true);
		scale = constant(1.0);
		a = Max(ax, ay);
		b = Min(ax, ay);
		BuiltinVariable exponentA(*this, "", BiasedExponent(a).Type(), false);
		BuiltinVariable exponentB(*this, "", BiasedExponent(a).Type(), false);
		exponentA = BiasedExponent(a);
		exponentB = BiasedExponent(b);
		If(exponentA > exponentB && exponentA - exponentB > BuiltinValue(format.apart));
		Return(a);
		EndIf();
		If(exponentA >= BuiltinValue(format.large));
		a *= constant(format.scaleDown);
		b *= constant(format.scaleDown);
		scale *= constant(format.scaleUp);
		EndIf();
		If(exponentB < BuiltinValue(format.small));
		a *= constant(format.scaleUp);
		b *= constant(format.scaleUp);
		scale *= constant(format.scaleDown);
		EndIf();
		const BuiltinValue root[] = {Fma(b, b, a * a)};
		Return(CallBuiltin("sqrt", root, type) * scale);
	}
};

} // namespace

void LogFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<LogarithmBuiltin<true>>(context);
	context->function->addFnAttr(llvm::Attribute::AlwaysInline);
}

void Log10Factory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<LogarithmBuiltin<false>>(context);
}

void HypotFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<HypotBuiltin>(context);
}
