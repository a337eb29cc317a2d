/*
 * The as_type reinterpretations. OpenCL gives a three-element vector the
 * size of four, so a reinterpretation that involves one goes through the
 * four-element form: LLVM's bitcast needs equal bit sizes.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/DerivedTypes.h>

#include "passes/compile_failure.h"

namespace
{

bool IsVector3(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr && vector->getNumElements() == 3;
}

bool IsVectorOf(llvm::Type *type, unsigned count)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr && vector->getNumElements() == count;
}

class AsTypeBuiltin : public BuiltinWriter
{
  public:
	explicit AsTypeBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr source = Argument(0);
		llvm::Type *result = function->getReturnType();
		llvm::Type *from = source.Type();
		if ((IsVectorOf(from, 3) && IsVectorOf(result, 4)) || (IsVectorOf(from, 4) && IsVectorOf(result, 3)))
		{
			ElementwiseThreeFour(source, result);
			return;
		}
		Return(BuiltinExpr(this, false, Reinterpret(source.Value(), result)));
	}

  private:
	/* Three elements each way; a fourth is a copy of the first. */
	void ElementwiseThreeFour(const BuiltinExpr &source, llvm::Type *result)
	{
		BuiltinVariable v(*this, "", result, false);
		const bool floating = result->getScalarType()->isFloatingPointTy();
		for (uint32_t i = 0; i < 3; ++i)
		{
			const BuiltinElement x = source[Uint32Constant(i)];
			v[Uint32Constant(i)] = floating ? x.BitcastToFloat() : x.BitcastToInt(false);
		}
		if (IsVectorOf(result, 4))
		{
			v[Uint32Constant(3)] = v[Uint32Constant(0)];
		}
		Return(v);
	}

	llvm::Value *Reinterpret(llvm::Value *source, llvm::Type *result)
	{
		const llvm::DataLayout &layout = function->getParent()->getDataLayout();
		if (layout.getTypeSizeInBits(source->getType()) == layout.getTypeSizeInBits(result))
		{
			return builder.CreateBitCast(source, result);
		}
		/* Widen a three-element source by an undefined fourth element and
		 * narrow a three-element result from its four-element form. */
		if (IsVector3(source->getType()))
		{
			source = builder.CreateShuffleVector(source, {0, 1, 2, 3});
		}
		llvm::Type *wide = result;
		if (IsVector3(result))
		{
			wide = llvm::FixedVectorType::get(result->getScalarType(), 4);
		}
		if (layout.getTypeSizeInBits(source->getType()) != layout.getTypeSizeInBits(wide))
		{
			ReportCompileFailure("reinterpretation " + function->getName().str() + " between types of different sizes");
			return llvm::UndefValue::get(result);
		}
		llvm::Value *cast = builder.CreateBitCast(source, wide);
		return wide == result ? cast : builder.CreateShuffleVector(cast, {0, 1, 2});
	}
};

} // namespace

void AsTypeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<AsTypeBuiltin>(context);
}
