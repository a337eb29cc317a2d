/*
 * Fills the fields of one NDRange record for the device-side enqueue
 * lowering: each field is a three-element array of 32-bit values, read from
 * scalars or from arrays of 32- or 64-bit sizes.
 */
#ifndef GLINTOR_BUILTINS_NDRANGE_FIELD_WRITER_H
#define GLINTOR_BUILTINS_NDRANGE_FIELD_WRITER_H

#include <cstdint>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

struct NDRangeFieldWriter
{
	/* Constants and the insertion point filled in for a record. */
	NDRangeFieldWriter(llvm::Value *base, llvm::Instruction *insertBefore);

	/* Field `field` from `value`: for two and three dimensions an array
	 * copied element by element (highest first), otherwise one scalar
	 * stored to the field's first element. Returns the last store. */
	llvm::StoreInst *WriteField(llvm::Value *value, uint32_t dimensions, uint32_t field);
	/* Element `index` of the array at `source` into that of `element`. */
	llvm::StoreInst *CopyElement(llvm::Value *source, llvm::Value *element, llvm::ConstantInt *index);

	llvm::Value *base;
	llvm::Instruction *insertBefore;
	llvm::ConstantInt *zero;
	llvm::ConstantInt *one;
	llvm::ConstantInt *two;
	llvm::Type *int32Type;

  private:
	/* Sizes are 32-bit in the record; a 64-bit one is cut. */
	llvm::Value *ToRecordWidth(llvm::Value *value);
};

#endif /* GLINTOR_BUILTINS_NDRANGE_FIELD_WRITER_H */
