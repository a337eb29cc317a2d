/*
 * Math built-ins whose body is one intrinsic call (LLVM's or the target's
 * llvm.qlu.*), and three small expansions registered beside them: GLSL
 * mod and findLSB, and OpenCL sincos.
 *
 * A mapped body passes every argument, in order, to the intrinsic
 * overloaded on the first one; a scalar operand of a vector call is splat
 * by the call. rint and roundEven round halves to even, so they map to
 * llvm.roundeven: llvm.round would round them away from zero, and LLVM
 * folds constants by that meaning.
 */
#include "builtins/builtin_registry.h"
#include "builtins/componentwise_builtin.h"

#include <llvm/IR/Function.h>

namespace
{

template <auto Intrinsic>
class IntrinsicMappedBuiltin : public BuiltinWriter
{
  public:
	explicit IntrinsicMappedBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		BuiltinValueList operands;
		for (size_t i = 0; i < ArgumentCount(); ++i)
		{
			operands.push_back(Argument(i));
		}
		Return(CallIntrinsic(Intrinsic, operands.data(), operands.size()));
	}
};

/* The GLSL factories of mapped built-ins inline what they write. */
template <typename Handler>
void InlinedWholeFunctionFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<Handler>(context);
	context->function->addFnAttr(llvm::Attribute::AlwaysInline);
}

using Exp2Builtin = IntrinsicMappedBuiltin<llvm::Intrinsic::exp2>;
using RsqrtBuiltin = IntrinsicMappedBuiltin<QluIntrinsic::rsqrt>;
using Log2Builtin = IntrinsicMappedBuiltin<llvm::Intrinsic::log2>;
using SqrtBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::sqrt>;
using AtanBuiltin = IntrinsicMappedBuiltin<QluIntrinsic::atan>;
using CosBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::cos>;
using CeilBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::ceil>;
using CopysignBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::copysign>;
using FabsBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::fabs>;
using FloorBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::floor>;
using FminBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::minnum>;
using FmaBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::fma>;
using FmaxBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::maxnum>;
using RintBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::roundeven>;
using SinBuiltin = IntrinsicMappedBuiltin<llvm::Intrinsic::sin>;

/* The lowest set bit, as the target's instruction gives it (zero and
 * negative operands included). */
class FindLsbBuiltin : public BuiltinWriter
{
  public:
	explicit FindLsbBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinValue operand[] = {Argument(0)};
		Return(CallIntrinsic(QluIntrinsic::flsb, operand));
	}
};

/* x - y * floor(x / y): the result takes the sign of y. */
class ModBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const BuiltinExpr q = x / y;
		const BuiltinValue quotient[] = {q};
		const BuiltinExpr f = CallIntrinsic(llvm::Intrinsic::floor, quotient, q.Type());
		const BuiltinExpr p = y * f;
		Return(x - p);
	}
};

/* The cosine is stored through the pointer before the sine is computed;
 * both are the built-ins called by name. */
class SincosBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinValue operand[] = {x};
		const BuiltinExpr c = CallBuiltin("cos", operand, x.Type());
		StoreTo(Argument(1), c);
		Return(CallBuiltin("sin", operand, x.Type()));
	}
};

} // namespace

void Exp2Factory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<Exp2Builtin>(context);
}

void RsqrtFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<RsqrtBuiltin>(context);
}

void Log2Factory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<Log2Builtin>(context);
}

void SqrtFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SqrtBuiltin>(context);
}

void AtanFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<AtanBuiltin>(context);
}

void CosFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<CosBuiltin>(context);
}

void CeilFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<CeilBuiltin>(context);
}

void CopysignFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<CopysignBuiltin>(context);
}

void FabsFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FabsBuiltin>(context);
}

void FloorFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FloorBuiltin>(context);
}

void FminFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FminBuiltin>(context);
}

void FmaFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FmaBuiltin>(context);
}

void FmaxFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FmaxBuiltin>(context);
}

void RintFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<RintBuiltin>(context);
}

void SinFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SinBuiltin>(context);
}

void GlslAtanFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<AtanBuiltin>(context);
}

void GlslCeilFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<CeilBuiltin>(context);
}

void GlslExp2Factory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<Exp2Builtin>(context);
}

void GlslFloorFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<FloorBuiltin>(context);
}

void GlslFmaFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<FmaBuiltin>(context);
}

void GlslInverseSqrtFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<RsqrtBuiltin>(context);
}

void GlslLog2Factory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<Log2Builtin>(context);
}

void GlslRoundEvenFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<RintBuiltin>(context);
}

void GlslSqrtFactory(const BuiltinCallContext *context)
{
	InlinedWholeFunctionFactory<SqrtBuiltin>(context);
}

void FindLsbFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FindLsbBuiltin>(context);
}

void ModFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ModBuiltin>(context);
}

void SincosFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SincosBuiltin>(context);
}
