/*
 * The integer dot products: four byte lanes packed in a 32-bit integer or
 * an 8-bit vector, with each side signed or unsigned, and their forms
 * that add to an accumulator with saturation.
 *
 * The layers call each other by name: the public names and dot choose a
 * product by signedness, the accumulating forms call a product and then
 * "ZUL::AddSat", so each layer is its own function, written on a later
 * sweep of the pass and inlined afterwards. The product itself never
 * saturates; only the final addition does, by the accumulator's sign.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

namespace
{

/* The four products by the signedness of x and y. */
struct DotNames
{
	const char *product;
	const char *accumulating;
};

const DotNames &NamesFor(bool xSigned, bool ySigned)
{
	static const DotNames kNames[2][2] = {
		{{"ZUL::UDot", "ZUL::UDotAccSat"}, {"ZUL::USDot", "ZUL::USDotAccSat"}},
		{{"ZUL::SUDot", "ZUL::SUDotAccSat"}, {"ZUL::SDot", "ZUL::SDotAccSat"}},
	};
	return kNames[xSigned][ySigned];
}

template <bool XSigned, bool YSigned>
class DotProductBuiltin : public BuiltinWriter
{
  public:
	explicit DotProductBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		llvm::Type *result = function->getReturnType();
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const bool packed = !x.Type()->isVectorTy();
		if (!XSigned && !YSigned && packed && result->isIntegerTy(32))
		{
			/* The unit's own unsigned byte dot product with accumulator. */
			const BuiltinValue operands[] = {BuiltinExpr(this, false, x.Value()), BuiltinExpr(this, false, y.Value()),
			                                 Uint32Constant(0)};
			Return(CallBuiltin("ZUL::DotU8", operands, result));
			return;
		}
		const uint32_t lanes = packed ? 4 : llvm::cast<llvm::FixedVectorType>(x.Type())->getNumElements();
		BuiltinVariable res(*this, "res", result, true);
		res = int32_t(0);
		for (uint32_t lane = 0; lane < lanes; ++lane)
		{
			BuiltinVariable xVal(*this, "xVal", result, XSigned);
			LoadLane(xVal, x, "xByte", lane, XSigned);
			BuiltinVariable yVal(*this, "yVal", result, YSigned);
			LoadLane(yVal, y, "yByte", lane, YSigned);
			res += xVal * yVal;
		}
		Return(res);
	}

  private:
	/* Lane 0 is the least significant byte of a packed operand. */
	void LoadLane(BuiltinVariable &value, const BuiltinExpr &operand, const char *byteName, uint32_t lane,
	              bool isSigned)
	{
		if (!operand.Type()->isVectorTy())
		{
			BuiltinVariable byte(*this, byteName, builder.getInt8Ty(), isSigned);
			byte = operand >> Uint32Constant(8 * lane);
			value = byte;
			return;
		}
		const BuiltinExpr element(this, isSigned, operand[lane].Load());
		value = element.BitcastToInt(isSigned);
	}
};

/* The product in the accumulator's type, then a saturating add. */
template <bool XSigned, bool YSigned>
class DotAccSatBuiltin : public BuiltinWriter
{
  public:
	explicit DotAccSatBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr z = Argument(2);
		const BuiltinValue factors[] = {Argument(0), Argument(1)};
		const BuiltinExpr d = CallBuiltin(NamesFor(XSigned, YSigned).product, factors, z.Type());
		const BuiltinValue terms[] = {z, d.BitcastToInt(XSigned)};
		Return(CallBuiltin("ZUL::AddSat", terms, function->getReturnType()));
	}
};

/* dot_acc_sat: the accumulating form of the operands' signedness. */
class GenericDotAccSatBuiltin : public BuiltinWriter
{
  public:
	explicit GenericDotAccSatBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinValue operands[] = {Argument(0), Argument(1), Argument(2)};
		const char *name = NamesFor(Argument(0).isSigned, Argument(1).isSigned).accumulating;
		Return(CallBuiltin(name, operands, function->getReturnType()));
	}
};

/* dot: bytes go to the integer products, floating vectors to the unit's
 * dot-product instruction. */
class DotBuiltin : public BuiltinWriter
{
  public:
	explicit DotBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		llvm::Type *result = function->getReturnType();
		const uint32_t width = x.Type()->getScalarSizeInBits();
		const BuiltinValue operands[] = {x, y};
		if (width == 8)
		{
			Return(CallBuiltin(NamesFor(x.isSigned, y.isSigned).product, operands, result));
			return;
		}
		if (width == 32 || width == 64)
		{
			Return(CallIntrinsic(QluIntrinsic::dot, operands, result));
			return;
		}
		/* doth's result is always half; only its operands are overloaded. */
		Return(CallIntrinsic(QluIntrinsic::doth, operands));
	}
};

} // namespace

void SDotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotProductBuiltin<true, true>>(context);
}

void UDotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotProductBuiltin<false, false>>(context);
}

void SUDotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotProductBuiltin<true, false>>(context);
}

void USDotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotProductBuiltin<false, true>>(context);
}

void SDotAccSatFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotAccSatBuiltin<true, true>>(context);
}

void UDotAccSatFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotAccSatBuiltin<false, false>>(context);
}

void SUDotAccSatFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotAccSatBuiltin<true, false>>(context);
}

void USDotAccSatFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotAccSatBuiltin<false, true>>(context);
}

void DotAccSatFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GenericDotAccSatBuiltin>(context);
}

void DotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DotBuiltin>(context);
}
