/*
 * Fragment built-ins that are not texture lookups: the size query, the
 * interpolation functions and the screen-space derivatives, each one call
 * of a target function or intrinsic that the later stages implement, and
 * faceforward, reflect and refract, written out in arithmetic.
 *
 * The widths take the y derivative first and add the x term to it on the
 * left, as the hardware's fine and coarse derivative pairs are issued. An
 * interpolation sample number is limited to the eight samples the
 * hardware has; a negative one is passed on as it is.
 */
#include "builtins/builtin_mangling.h"
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/texture_builtins.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

namespace
{

llvm::AttributeList FunctionAttributes(llvm::LLVMContext &context, llvm::Attribute::AttrKind memory)
{
	return llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, {memory, llvm::Attribute::NoUnwind});
}

class FragmentBuiltin : public BuiltinWriter
{
  public:
	explicit FragmentBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	/* The target's dot product: doth for half elements. */
	BuiltinExpr Dot(const BuiltinExprBase &a, const BuiltinExprBase &b)
	{
		const BuiltinValue operands[] = {a, b};
		if (a.Type()->getScalarType()->isHalfTy())
		{
			return CallIntrinsic(QluIntrinsic::doth, operands);
		}
		return CallIntrinsic(QluIntrinsic::dot, operands, a.Type());
	}
	BuiltinExpr CallInterpolation(const char *name, llvm::ArrayRef<BuiltinValue> operands)
	{
		return CallBuiltin(name, operands, function->getReturnType(),
		                   FunctionAttributes(builder.getContext(), llvm::Attribute::ReadNone));
	}
};

class TextureSizeBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr sampler = NamedArgument(0, "arg0");
		/* Samplers without levels (buffers, multisample) are measured at
		 * level 0. */
		const BuiltinExpr lod = ArgumentCount() >= 2 ? NamedArgument(1, "arg1") : Int32Constant(0);
		const BuiltinValue operands[] = {sampler, lod};
		Return(CallBuiltin("ZUL::SampleDim.", operands, function->getReturnType(),
		                   FunctionAttributes(builder.getContext(), llvm::Attribute::ReadOnly)));
	}
};

/* The number of levels of the sampler's image, which the target reads
 * from the image's descriptor. The writer knows the image queries by
 * their plain names, the sampler's type code after the dot, as the SPIR-V
 * translator calls them: the call is not mangled. */
class TextureQueryLevelsBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr sampler = NamedArgument(0, "arg0");
		std::string name = "ZUL::ImageLevels.";
		llvm::raw_string_ostream stream(name);
		MangleBuiltinParameterType(stream, {sampler.Type(), false});
		stream.flush();
		llvm::Module *module = function->getParent();
		llvm::Function *callee = module->getFunction(name);
		if (callee == nullptr)
		{
			callee = llvm::Function::Create(llvm::FunctionType::get(function->getReturnType(), {sampler.Type()}, false),
			                                llvm::GlobalValue::ExternalLinkage, name, module);
			callee->setAttributes(FunctionAttributes(builder.getContext(), llvm::Attribute::ReadOnly));
		}
		const BuiltinValue operands[] = {sampler};
		Return(CallFunction(callee, operands, 1));
	}
};

class InterpolateAtOffsetBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinValue operands[] = {NamedArgument(0, "arg0"), NamedArgument(1, "arg1")};
		Return(CallInterpolation("ZUL::InterPolateAtOffset", operands));
	}
};

class InterpolateAtSampleBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr interpolant = NamedArgument(0, "arg0");
		const BuiltinExpr sample = NamedArgument(1, "arg1");
		const BuiltinExpr s = Min(sample.ConvertTo(builder.getInt32Ty(), true), Int32Constant(7));
		const BuiltinValue operands[] = {interpolant, s};
		Return(CallInterpolation("ZUL::InterPolateAtSample", operands));
	}
};

class InterpolateAtCentroidBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinValue operands[] = {NamedArgument(0, "arg")};
		Return(CallInterpolation("ZUL::InterPolateAtCentroid", operands));
	}
};

template <QluIntrinsic derivative>
class DerivativeBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinValue operands[] = {NamedArgument(0, "x")};
		Return(CallIntrinsic(derivative, operands));
	}
};

/* |d/dx x| + |d/dy x|, the y term computed first. The plain width uses
 * the target's intrinsics; the fine and coarse ones its named functions. */
class WidthBuiltin : public FragmentBuiltin
{
  public:
	WidthBuiltin(const BuiltinCallContext &context, const char *dsx, const char *dsy)
		: FragmentBuiltin(context), dsx(dsx), dsy(dsy)
	{
	}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinValue operands[] = {x};
		const BuiltinExpr b = Abs(Derivative(dsy, QluIntrinsic::dFdy, operands));
		const BuiltinExpr a = Abs(Derivative(dsx, QluIntrinsic::dFdx, operands));
		Return(a + b);
	}

  private:
	BuiltinExpr Derivative(const char *name, QluIntrinsic intrinsic, llvm::ArrayRef<BuiltinValue> operands)
	{
		if (name == nullptr)
		{
			return CallIntrinsic(intrinsic, operands);
		}
		return CallBuiltin(name, operands, operands[0].value->getType());
	}

	const char *dsx;
	const char *dsy;
};

class FaceForwardBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr n = NamedArgument(0, "N");
		const BuiltinExpr i = NamedArgument(1, "I");
		const BuiltinExpr nref = NamedArgument(2, "Nref");
		const BuiltinExpr zero = FloatConstant(0.0f);
		const BuiltinExpr d = Dot(nref, i);
		/* Ordered: a NaN dot product turns N round. */
		Return(BuildSelect(*this, d < zero, n, -n));
	}
};

class ReflectBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr i = NamedArgument(0, "I");
		const BuiltinExpr n = NamedArgument(1, "N");
		const BuiltinExpr two = n.Type()->getScalarType()->isDoubleTy() ? DoubleConstant(2.0) : FloatConstant(2.0f);
		const BuiltinExpr d = Dot(n, i);
		BuiltinVariable result(*this, "Result", function->getReturnType(), true);
		const uint32_t lanes = LaneCount(i.Type());
		if (i.Type()->isVectorTy() && lanes > 1)
		{
			for (uint32_t lane = 0; lane < lanes; ++lane)
			{
				const BuiltinExpr scale = two * d;
				result[lane] = LaneOf(i, lane) - LaneOf(n, lane) * scale;
			}
		}
		else
		{
			result = i - n * (two * d);
		}
		Return(result);
	}
};

class RefractBuiltin : public FragmentBuiltin
{
  public:
	using FragmentBuiltin::FragmentBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr i = PromoteHalfToFloat(NamedArgument(0, "I"));
		const BuiltinExpr n = PromoteHalfToFloat(NamedArgument(1, "N"));
		const BuiltinExpr eta = PromoteHalfToFloat(NamedArgument(2, "eta"));
		const bool isDouble = i.Type()->getScalarType()->isDoubleTy();
		const BuiltinExpr one = isDouble ? DoubleConstant(1.0) : FloatConstant(1.0f);
		const BuiltinExpr zero = isDouble ? DoubleConstant(0.0) : FloatConstant(0.0f);
		const BuiltinExpr d = Dot(n, i);
		const BuiltinExpr e2 = eta * eta;
		const BuiltinExpr dd = d * d;
		const BuiltinExpr t = one - dd;
		const BuiltinExpr u = e2 * t;
		const BuiltinExpr k = one - u;
		BuiltinVariable result(*this, "Result", i.Type(), i.isSigned);
		const uint32_t lanes = LaneCount(i.Type());
		const bool vector = i.Type()->isVectorTy() && lanes > 1;
		If(k < zero);
		if (vector)
		{
			for (uint32_t lane = 0; lane < lanes; ++lane)
			{
				result[lane] = zero;
			}
		}
		else
		{
			result = zero;
		}
		Else();
		const BuiltinExpr product = eta * d;
		const BuiltinValue root[] = {k};
		const BuiltinExpr s = product + CallIntrinsic(llvm::Intrinsic::sqrt, root);
		if (vector)
		{
			for (uint32_t lane = 0; lane < lanes; ++lane)
			{
				const BuiltinExpr scaled = eta * LaneOf(i, lane);
				result[lane] = scaled - s * LaneOf(n, lane);
			}
		}
		else
		{
			const BuiltinExpr scaled = eta * i;
			result = scaled - s * n;
		}
		EndIf();
		Return(result);
	}
};

/* Each handler reads the arguments its form has; a declaration with fewer
 * fails the compile and stays unexpanded. */
template <typename Handler, size_t arguments>
void CheckedFactory(const BuiltinCallContext *context)
{
	if (CheckArgumentCount(*context, arguments))
	{
		WholeFunctionFactory<Handler>(context);
	}
}

void WidthFactory(const BuiltinCallContext *context, const char *dsx, const char *dsy)
{
	if (!CheckArgumentCount(*context, 1))
	{
		return;
	}
	WidthBuiltin handler(*context, dsx, dsy);
	handler.Run();
	handler.Finish();
}

} // namespace

void TextureSizeFactory(const BuiltinCallContext *context)
{
	CheckedFactory<TextureSizeBuiltin, 1>(context);
}
void TextureQueryLevelsFactory(const BuiltinCallContext *context)
{
	CheckedFactory<TextureQueryLevelsBuiltin, 1>(context);
}
void InterpolateAtOffsetFactory(const BuiltinCallContext *context)
{
	CheckedFactory<InterpolateAtOffsetBuiltin, 2>(context);
}
void InterpolateAtSampleFactory(const BuiltinCallContext *context)
{
	CheckedFactory<InterpolateAtSampleBuiltin, 2>(context);
}
void InterpolateAtCentroidFactory(const BuiltinCallContext *context)
{
	CheckedFactory<InterpolateAtCentroidBuiltin, 1>(context);
}
void DFdxFactory(const BuiltinCallContext *context)
{
	CheckedFactory<DerivativeBuiltin<QluIntrinsic::dFdx>, 1>(context);
}
void DFdyFactory(const BuiltinCallContext *context)
{
	CheckedFactory<DerivativeBuiltin<QluIntrinsic::dFdy>, 1>(context);
}
void FwidthFactory(const BuiltinCallContext *context)
{
	WidthFactory(context, nullptr, nullptr);
}
void FwidthFineFactory(const BuiltinCallContext *context)
{
	WidthFactory(context, "::ZUL:DSXF", "::ZUL:DSYF");
}
void FwidthCoarseFactory(const BuiltinCallContext *context)
{
	WidthFactory(context, "::ZUL:DSXCOARSE", "::ZUL:DSYCOARSE");
}
void FaceForwardFactory(const BuiltinCallContext *context)
{
	CheckedFactory<FaceForwardBuiltin, 3>(context);
}
void ReflectFactory(const BuiltinCallContext *context)
{
	CheckedFactory<ReflectBuiltin, 2>(context);
}
void RefractFactory(const BuiltinCallContext *context)
{
	CheckedFactory<RefractBuiltin, 3>(context);
}
