/*
 * Emits the IR that fills one field of a record, placing each instruction before one fixed
 * insertion point. The constructor prepares the constants; WriteField finds the field's first
 * element and picks an array copy or a scalar store, and both paths narrow 64-bit values before
 * storing. The base must be a typed pointer to the record, since the layout is read from its
 * element type.
 */
#include "builtins/ndrange_field_writer.h"

#include <llvm/IR/IRBuilder.h>

NDRangeFieldWriter::NDRangeFieldWriter(llvm::Value *base, llvm::Instruction *insertBefore)
	: base(base), insertBefore(insertBefore)
{
	int32Type = llvm::Type::getInt32Ty(base->getContext());
	zero = llvm::ConstantInt::get(llvm::cast<llvm::IntegerType>(int32Type), 0);
	one = llvm::ConstantInt::get(llvm::cast<llvm::IntegerType>(int32Type), 1);
	two = llvm::ConstantInt::get(llvm::cast<llvm::IntegerType>(int32Type), 2);
}

llvm::Value *NDRangeFieldWriter::ToRecordWidth(llvm::Value *value)
{
	if (!value->getType()->isIntegerTy(64))
	{
		return value;
	}
	llvm::IRBuilder<> builder(insertBefore);
	return builder.CreateTruncOrBitCast(value, int32Type);
}

llvm::StoreInst *NDRangeFieldWriter::WriteField(llvm::Value *value, uint32_t dimensions, uint32_t field)
{
	llvm::IRBuilder<> builder(insertBefore);
	llvm::Type *record = base->getType()->getPointerElementType();
	llvm::Value *first = builder.CreateGEP(record, base, {zero, builder.getInt32(field), zero});
	switch (dimensions)
	{
	// Only the elements the dimension count covers are written: with 2, element 2 keeps what it
	// had. Element 0 comes last, so its store is the one returned.
	case 3:
		CopyElement(value, first, two);
		CopyElement(value, first, one);
		return CopyElement(value, first, zero);
	case 2:
		CopyElement(value, first, one);
		return CopyElement(value, first, zero);
	default:
		value = ToRecordWidth(value);
		return builder.CreateStore(value, first);
	}
}

llvm::StoreInst *NDRangeFieldWriter::CopyElement(llvm::Value *source, llvm::Value *element, llvm::ConstantInt *index)
{
	llvm::IRBuilder<> builder(insertBefore);
	llvm::Type *sourceElement = source->getType()->getPointerElementType();
	llvm::Value *x = builder.CreateLoad(sourceElement, builder.CreateGEP(sourceElement, source, index));
	x = ToRecordWidth(x);
	llvm::Type *fieldElement = element->getType()->getPointerElementType();
	return builder.CreateStore(x, builder.CreateGEP(fieldElement, element, index));
}
