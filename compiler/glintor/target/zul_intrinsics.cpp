/*
 * The ZUL:: intrinsic table. The rows are a constant array indexed by id, so
 * the table exists before the first request and is never written: threads
 * that compile at the same time read it without a lock.
 */
#include "zul_intrinsics.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace
{

constexpr ZULIntrinsicEntry kZULIntrinsics[] = {
#define ZUL_INTRINSIC(id, enumerator, name, attributes) {ZUL_ID_##enumerator, name, attributes},
#include "zul_intrinsics.def"
};

constexpr bool RowsStandAtTheirIds()
{
	for (unsigned i = 0; i < ZUL_INTRINSIC_COUNT; ++i)
	{
		if (kZULIntrinsics[i].id != i)
		{
			return false;
		}
	}
	return true;
}
static_assert(RowsStandAtTheirIds(), "zul_intrinsics.def rows must stand in id order with no gap");
static_assert(ZUL_INTRINSIC_COUNT == 80, "the ZUL:: table has 80 intrinsics");

} // namespace

const ZULIntrinsicEntry *FindZULIntrinsic(unsigned id)
{
	return id < ZUL_INTRINSIC_COUNT ? &kZULIntrinsics[id] : nullptr;
}

std::string GetZULIntrinsicInfo(llvm::LLVMContext &context, unsigned id, llvm::AttributeList &attributes)
{
	const ZULIntrinsicEntry *entry = FindZULIntrinsic(id);
	if (!entry)
	{
		return std::string();
	}
	llvm::AttrBuilder builder(context);
	builder.addAttribute(llvm::Attribute::NoUnwind);
	if (entry->attributes & ZUL_READNONE)
	{
		builder.addAttribute(llvm::Attribute::ReadNone);
	}
	if (entry->attributes & ZUL_READONLY)
	{
		builder.addAttribute(llvm::Attribute::ReadOnly);
	}
	if (entry->attributes & (ZUL_READNONE | ZUL_READONLY))
	{
		/* LLVM 14 deletes an unused call that writes no memory only when it
		 * is known to return. */
		builder.addAttribute(llvm::Attribute::WillReturn);
	}
	if (entry->attributes & ZUL_ALWAYSINLINE)
	{
		builder.addAttribute(llvm::Attribute::AlwaysInline);
	}
	attributes = attributes.addFnAttributes(context, builder);
	return entry->baseName;
}

std::string GetZULIntrinsicName(llvm::LLVMContext &context, unsigned id)
{
	llvm::AttributeList scratch;
	return GetZULIntrinsicInfo(context, id, scratch);
}

llvm::FunctionCallee GetOrInsertZULIntrinsic(llvm::Module &module, unsigned id, llvm::FunctionType *type,
                                             llvm::StringRef suffix, bool createNew)
{
	if (!FindZULIntrinsic(id) || !type)
	{
		return llvm::FunctionCallee();
	}
	llvm::AttributeList attributes;
	const std::string name = GetZULIntrinsicInfo(module.getContext(), id, attributes) + suffix.str();
	if (createNew)
	{
		llvm::Function *function = llvm::Function::Create(
			type, llvm::GlobalValue::ExternalLinkage, module.getDataLayout().getProgramAddressSpace(), name, &module);
		function->setAttributes(attributes);
		return llvm::FunctionCallee(type, function);
	}
	return module.getOrInsertFunction(name, type, attributes);
}
