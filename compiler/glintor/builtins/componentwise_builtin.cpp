/*
 * The per-lane split of componentwise built-ins. The lanes are unrolled
 * while writing: each lane's operands are extracted right before its call,
 * in ascending lane order, and the results gather in a local.
 */
#include "builtins/componentwise_builtin.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"

namespace
{

/* Attributes the scalar form shares with the function being written. The
 * declaration replaces a function's attribute list, and for a scalar
 * built-in the declared function is the one being written: without these,
 * a convergent built-in would silently lose its convergence (and its
 * memory attributes) and could be moved across control flow. */
const llvm::Attribute::AttrKind kKeptAttributes[] = {
	llvm::Attribute::Convergent,
	llvm::Attribute::ReadNone,
	llvm::Attribute::ReadOnly,
	llvm::Attribute::WriteOnly,
	llvm::Attribute::ArgMemOnly,
	llvm::Attribute::InaccessibleMemOnly,
	llvm::Attribute::InaccessibleMemOrArgMemOnly,
};

llvm::AttributeList KeptAttributes(const llvm::Function &function)
{
	llvm::AttrBuilder kept(function.getContext());
	for (llvm::Attribute::AttrKind kind : kKeptAttributes)
	{
		if (function.hasFnAttribute(kind))
		{
			kept.addAttribute(kind);
		}
	}
	return llvm::AttributeList::get(function.getContext(), llvm::AttributeList::FunctionIndex, kept);
}

} // namespace

std::pair<llvm::Type *, bool> ScalarTypeOf(llvm::Type *type, bool isSigned)
{
	if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
	{
		return {vector->getElementType(), isSigned};
	}
	if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(type))
	{
		if (auto *vector = llvm::dyn_cast<llvm::VectorType>(pointer->getPointerElementType()))
		{
			return {llvm::PointerType::get(vector->getElementType(), pointer->getAddressSpace()), isSigned};
		}
	}
	return {type, isSigned};
}

void ComponentwiseBuiltin::Run()
{
	llvm::SmallVector<MangledParameter, 4> parameters;
	for (size_t i = 0; i < ArgumentCount(); ++i)
	{
		const auto scalar = ScalarTypeOf(Argument(i).Type(), Argument(i).isSigned);
		parameters.push_back({scalar.first, scalar.second});
	}
	llvm::Type *returnType = function->getReturnType();
	llvm::Type *scalarReturn = ScalarTypeOf(returnType, false).first;
	const llvm::StringRef baseName = nameRecord.baseName;
	llvm::Function *scalar =
		GetOrDeclareBuiltinFunction(function->getParent(), baseName.data(), baseName.size(), parameters.data(),
	                                parameters.size(), scalarReturn, KeptAttributes(*function));
	if (scalar->getFunctionType() == function->getFunctionType())
	{
		GenerateScalar();
		return;
	}

	auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(returnType);
	if (vectorType == nullptr)
	{
		ReportCompileFailure("internal error: componentwise built-in " + function->getName().str() +
		                     " has vector operands but no vector result");
		if (!returnType->isVoidTy())
		{
			Return(BuiltinExpr(this, true, llvm::UndefValue::get(returnType)));
		}
		else
		{
			ReturnVoid();
		}
		return;
	}
	BuiltinVariable result(*this, "returnVar", returnType, true);
	result = int32_t(0);
	for (uint32_t lane = 0; lane < vectorType->getNumElements(); ++lane)
	{
		BuiltinValueList operands;
		for (size_t i = 0; i < ArgumentCount(); ++i)
		{
			const BuiltinExpr &argument = Argument(i);
			llvm::Type *type = argument.Type();
			if (type->isVectorTy())
			{
				const BuiltinElement element = argument[Uint32Constant(lane)];
				operands.push_back(BuiltinExpr(this, argument.isSigned, element.Load()));
			}
			else if (type->isPointerTy())
			{
				const BuiltinExpr cast = argument.CastTo(parameters[i].type, argument.isSigned);
				operands.push_back(cast[Uint32Constant(lane)].Address());
			}
			else
			{
				operands.push_back(argument);
			}
		}
		const BuiltinExpr call = CallFunction(scalar, operands.data(), operands.size());
		result[Uint32Constant(lane)].Store(call);
	}
	Return(result);
}
