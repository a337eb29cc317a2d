/*
 * OpenCL memory is aligned as the data layout says: pointer arguments get
 * an align attribute and loads and stores below the ABI alignment of their
 * type are raised to it. A kernel's pointer arguments are promised the
 * 128-byte alignment of the buffers the runtime binds to them.
 */
#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/pass_wrappers.h"

using namespace llvm;

namespace
{

/* What the runtime guarantees for the base address of a kernel argument. */
const uint64_t KERNEL_ARGUMENT_ALIGNMENT = 128;

bool Qualifies(Type *pointee)
{
	if (pointee->isArrayTy())
		pointee = pointee->getArrayElementType();
	if (pointee->isIntegerTy() || pointee->isFloatingPointTy() || pointee->isX86_MMXTy() || pointee->isPointerTy())
		return true;
	return (pointee->isStructTy() || pointee->isArrayTy() || pointee->isVectorTy()) && pointee->isSized();
}

} // namespace

bool RunEnforceOCLAlignment(Function &function)
{
	if (function.isDeclaration())
		return false;
	const DataLayout layout = function.getParent()->getDataLayout();
	for (Argument &argument : function.args())
	{
		auto *pointer = dyn_cast<PointerType>(argument.getType());
		if (pointer == nullptr || pointer->isOpaque() || argument.hasAttribute(Attribute::Alignment))
			continue;
		Type *pointee = pointer->getPointerElementType();
		if (!Qualifies(pointee))
			continue;
		Type *element = pointee->isArrayTy() ? pointee->getArrayElementType() : pointee;
		const uint64_t alignment = function.getCallingConv() == CallingConv::SPIR_KERNEL
		                               ? KERNEL_ARGUMENT_ALIGNMENT
		                               : layout.getABITypeAlign(element).value();
		if (alignment != 0)
			argument.addAttr(Attribute::getWithAlignment(function.getContext(), Align(alignment)));
	}
	for (BasicBlock &block : function)
	{
		for (Instruction &instruction : block)
		{
			if (auto *store = dyn_cast<StoreInst>(&instruction))
			{
				const Align abi = layout.getABITypeAlign(store->getValueOperand()->getType());
				if (store->getAlign() < abi)
					store->setAlignment(abi);
			}
			else if (auto *load = dyn_cast<LoadInst>(&instruction))
			{
				const Align abi = layout.getABITypeAlign(load->getType());
				if (load->getAlign() < abi)
					load->setAlignment(abi);
			}
		}
	}
	return true;
}
