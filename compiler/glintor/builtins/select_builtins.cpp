/*
 * Component selection, logic and permutation built-ins: OpenCL select,
 * bitselect, any, all, shuffle and shuffle2, and GLSL not, any and all.
 *
 * OpenCL decides a vector lane by its most significant bit and a scalar by
 * being non-zero; the shader forms work on boolean vectors. The lane loops
 * are unrolled while writing, so every body is straight-line code except
 * shuffle2's, which tests each mask lane for the vector it picks from.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"

namespace
{

uint32_t LanesOf(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr ? vector->getNumElements() : 0;
}

/* The shapes each handler relies on; anything else is left unwritten and
 * fails the compile. */
enum class Shape
{
	SameAsFirst,     /* select, bitselect, not: operands and result alike */
	Reduction,       /* any, all of OpenCL: a scalar or vector to a scalar */
	VectorReduction, /* any, all of the shaders: a vector to a scalar */
	Permutation,     /* shuffle, shuffle2: vector sources, the mask's lanes */
};

bool ShapeFits(const llvm::Function &function, Shape shape)
{
	if (function.arg_size() == 0)
	{
		return false;
	}
	llvm::Type *first = function.getArg(0)->getType();
	llvm::Type *result = function.getReturnType();
	const unsigned count = function.arg_size();
	switch (shape)
	{
	case Shape::SameAsFirst:
		for (const llvm::Argument &argument : function.args())
		{
			if (argument.getType()->getPrimitiveSizeInBits() != first->getPrimitiveSizeInBits() ||
			    LanesOf(argument.getType()) != LanesOf(first))
			{
				return false;
			}
		}
		return first->getPrimitiveSizeInBits() != 0 && result == first;
	case Shape::Reduction:
		return count == 1 && first->getScalarType()->isIntegerTy() && result->isIntegerTy();
	case Shape::VectorReduction:
		return count == 1 && first->isVectorTy() && first->getScalarType()->isIntegerTy() && result->isIntegerTy();
	case Shape::Permutation:
	{
		llvm::Type *mask = function.getArg(count - 1)->getType();
		const bool sourcesFit = count == 2 || (count == 3 && function.getArg(1)->getType() == first);
		return sourcesFit && first->isVectorTy() && mask->isVectorTy() && mask->getScalarType()->isIntegerTy() &&
		       result->isVectorTy() && LanesOf(result) == LanesOf(mask) &&
		       result->getScalarType() == first->getScalarType();
	}
	}
	return false;
}

template <typename Handler>
void SelectFactory(const BuiltinCallContext *context)
{
	if (!ShapeFits(*context->function, Handler::kShape))
	{
		ReportCompileFailure("built-in " + context->function->getName().str() +
		                     " is declared with types its expansion does not take");
		return;
	}
	WholeFunctionFactory<Handler>(context);
}

class SelectingBuiltin : public BuiltinWriter
{
  public:
	explicit SelectingBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	BuiltinExpr Lane(const BuiltinExpr &vector, uint32_t lane)
	{
		return BuiltinExpr(this, vector.isSigned, vector[lane].Load());
	}
	/* 1 when the local holds anything but zero, else 0, as an int. */
	BuiltinExpr NonZeroAsInt(const BuiltinVariable &local)
	{
		return BuildSelect(*this, local != int32_t(0), Int32Constant(1), int32_t(0));
	}
};

/* y where c selects, x elsewhere; one select, so the bits pass unchanged. */
class SelectBuiltin : public SelectingBuiltin
{
  public:
	static constexpr Shape kShape = Shape::SameAsFirst;
	using SelectingBuiltin::SelectingBuiltin;
	void Run() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		const BuiltinExpr c = NamedArgument(2, "c").BitcastToInt(false);
		if (!c.Type()->isVectorTy())
		{
			Return(BuildSelect(*this, BuiltinCondition(c), y, x));
			return;
		}
		const BuiltinCondition lanes = (c & SignMask(c.Type())) != int32_t(0);
		Return(BuildSelect(*this, lanes, y, x));
	}
};

class BitSelectBuiltin : public SelectingBuiltin
{
  public:
	static constexpr Shape kShape = Shape::SameAsFirst;
	using SelectingBuiltin::SelectingBuiltin;
	void Run() override
	{
		const BuiltinExpr a = NamedArgument(0, "a").BitcastToInt(false);
		const BuiltinExpr b = NamedArgument(1, "b").BitcastToInt(false);
		const BuiltinExpr selector = NamedArgument(2, "selector").BitcastToInt(false);
		const BuiltinExpr fromB = b & selector;
		const BuiltinExpr fromA = a & ~selector;
		const BuiltinExpr r = fromB | fromA;
		if (function->getReturnType()->getScalarType()->isFloatingPointTy())
		{
			Return(r.BitcastToFloat());
			return;
		}
		Return(r);
	}
};

/* GLSL not: all ones where x is zero. */
class NotBuiltin : public SelectingBuiltin
{
  public:
	static constexpr Shape kShape = Shape::SameAsFirst;
	using SelectingBuiltin::SelectingBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		BuiltinVariable ones = DeclareVariableLike(x, "");
		ones = int32_t(-1);
		const BuiltinCondition zero = x == int32_t(0);
		Return(BuildSelect(*this, zero, ones, int32_t(0)));
	}
};

/* any and all of the shaders, over the lanes of a boolean vector. */
template <bool All>
class ShaderReductionBuiltin : public SelectingBuiltin
{
  public:
	static constexpr Shape kShape = Shape::VectorReduction;
	using SelectingBuiltin::SelectingBuiltin;
	void Run() override
	{
		const BuiltinExpr named = NamedArgument(0, "x");
		const BuiltinExpr x = All ? named : named.BitcastToInt(true);
		const BuiltinExpr one = Int32Constant(1);
		BuiltinVariable seen = DeclareInt32Variable("");
		seen = All ? one : Int32Constant(0);
		const uint32_t lanes = LanesOf(x.Type());
		for (uint32_t lane = 0; lane < lanes; ++lane)
		{
			const BuiltinExpr bit = Lane(x, lane) & one;
			if (All)
			{
				seen &= bit;
			}
			else
			{
				seen |= bit;
			}
		}
		Return(NonZeroAsInt(seen));
	}
};

/* any and all of OpenCL: the most significant bit of the lanes. */
template <bool All>
class OpenCLReductionBuiltin : public SelectingBuiltin
{
  public:
	static constexpr Shape kShape = Shape::Reduction;
	using SelectingBuiltin::SelectingBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr named = NamedArgument(0, "x");
		const BuiltinExpr x = All ? named : named.BitcastToInt(true);
		const BuiltinExpr mask = SignMask(x.Type());
		if (!x.Type()->isVectorTy())
		{
			if (All)
			{
				const uint32_t width = x.Type()->getScalarSizeInBits();
				Return((x & mask) >> (width - 1));
				return;
			}
			Return(BuildSelect(*this, (x & mask) != int32_t(0), Int32Constant(1), int32_t(0)));
			return;
		}
		BuiltinVariable seen(*this, "", mask.Type(), mask.isSigned);
		if (All)
		{
			seen = mask;
		}
		else
		{
			seen = int32_t(0);
		}
		const uint32_t lanes = LanesOf(x.Type());
		for (uint32_t lane = 0; lane < lanes; ++lane)
		{
			const BuiltinExpr top = Lane(x, lane) & mask;
			if (All)
			{
				seen &= top;
			}
			else
			{
				seen |= top;
			}
		}
		Return(NonZeroAsInt(seen));
	}
};

/* shuffle and shuffle2: each result lane takes the source lane its mask
 * lane names, counting only the mask bits the sources' lanes need (the
 * OpenCL lane counts are powers of two). */
template <bool TwoSources>
class ShuffleBuiltin : public SelectingBuiltin
{
  public:
	static constexpr Shape kShape = Shape::Permutation;
	using SelectingBuiltin::SelectingBuiltin;
	void Run() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = TwoSources ? NamedArgument(1, "y") : x;
		const BuiltinExpr mask = NamedArgument(TwoSources ? 2 : 1, "mask");
		const uint32_t xLanes = LanesOf(x.Type());
		const uint32_t sourceLanes = TwoSources ? xLanes + LanesOf(y.Type()) : xLanes;
		const BuiltinExpr picks = mask.BitcastToInt(false) & (sourceLanes - 1);
		BuiltinVariable ret(*this, "ret", function->getReturnType(), true);
		const uint32_t lanes = LanesOf(mask.Type());
		for (uint32_t lane = 0; lane < lanes; ++lane)
		{
			const BuiltinExpr pick = Lane(picks, lane);
			if (!TwoSources)
			{
				ret[lane] = x[pick];
				continue;
			}
			If(pick < xLanes);
			ret[lane] = x[pick];
			Else();
			ret[lane] = y[pick - xLanes];
			EndIf();
		}
		Return(ret);
	}
};

} // namespace

void SelectBuiltinFactory(const BuiltinCallContext *context)
{
	SelectFactory<SelectBuiltin>(context);
}

void BitSelectFactory(const BuiltinCallContext *context)
{
	SelectFactory<BitSelectBuiltin>(context);
}

void NotFactory(const BuiltinCallContext *context)
{
	SelectFactory<NotBuiltin>(context);
}

void ShaderAnyFactory(const BuiltinCallContext *context)
{
	SelectFactory<ShaderReductionBuiltin<false>>(context);
}

void ShaderAllFactory(const BuiltinCallContext *context)
{
	SelectFactory<ShaderReductionBuiltin<true>>(context);
}

void AnyFactory(const BuiltinCallContext *context)
{
	SelectFactory<OpenCLReductionBuiltin<false>>(context);
}

void AllFactory(const BuiltinCallContext *context)
{
	SelectFactory<OpenCLReductionBuiltin<true>>(context);
}

void ShuffleFactory(const BuiltinCallContext *context)
{
	SelectFactory<ShuffleBuiltin<false>>(context);
}

void Shuffle2Factory(const BuiltinCallContext *context)
{
	SelectFactory<ShuffleBuiltin<true>>(context);
}
