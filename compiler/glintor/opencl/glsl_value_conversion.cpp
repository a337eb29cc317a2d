/*
 * GLSL base-type conversions of constructor arguments. A number becomes a
 * boolean by a comparison with zero (ordered for floating point, so a NaN
 * is true) and a boolean becomes a number by a select of one or zero. An
 * integer made from a number under low precision goes through 16 bits, as
 * the operators do.
 */
#include "opencl/glsl_value_conversion.h"

#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/expressions.h"
#include "glsl/irgen/precision_builder.h"
#include "glsl/irgen/type_constructors.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/types.h"

namespace
{

bool IsFloating(uint32_t base)
{
	return base == GLSL_TYPE_FLOAT || base == GLSL_TYPE_DOUBLE;
}

// Booleans are left out although they share the 32-bit integer type with int and uint, so callers
// can tell a truth word from a number.
bool IsWholeNumber(uint32_t base)
{
	return base == GLSL_TYPE_INT || base == GLSL_TYPE_UINT;
}

/* The scalar type of a base type, as the translator holds it. */
llvm::Type *BaseLLVMType(PrecisionIRBuilder &builder, uint32_t base)
{
	switch (base)
	{
	case GLSL_TYPE_DOUBLE:
		return builder.getDoubleTy();
	case GLSL_TYPE_FLOAT:
		return builder.getFloatTy();
	// Int, uint and bool all become i32. The LLVM type therefore cannot tell them apart, and the
	// conversions must be chosen from the GLSL base types.
	default:
		return builder.getInt32Ty();
	}
}

/* The scalar type, or a vector of it as wide as `like`. */
llvm::Type *Shaped(llvm::Type *scalar, const llvm::Value *like)
{
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(like->getType()))
	{
		return llvm::FixedVectorType::get(scalar, vector->getNumElements());
	}
	return scalar;
}

// Zero stands for a scalar, which keeps it distinct from a one-lane vector.
uint32_t Lanes(const llvm::Value *value)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	return vector != nullptr ? vector->getNumElements() : 0;
}

// Converts a scalar, or a vector lane by lane, according to the two base types. Booleans are
// handled first, because as i32 words they would otherwise be converted as integers.
llvm::Value *ConvertBase(PrecisionIRBuilder &builder, uint32_t source, uint32_t target, llvm::Value *value)
{
	// Equal base types pass through untouched: a boolean keeps whatever non-zero word it holds,
	// and an int stays unreduced even under low precision.
	if (source == target)
	{
		return value;
	}
	llvm::Type *result = Shaped(BaseLLVMType(builder, target), value);
	llvm::Constant *zero = llvm::Constant::getNullValue(value->getType());
	if (source == GLSL_TYPE_BOOL)
	{
		// Testing the word and selecting gives exactly one for true. Converting the word itself
		// would turn an all-ones true into -1 as an int.
		llvm::Value *truth = builder.CreateICmpNE(value, zero);
		llvm::Constant *one =
			IsFloating(target) ? llvm::ConstantFP::get(result, 1.0) : llvm::ConstantInt::get(result, 1);
		return builder.CreateSelect(truth, one, llvm::Constant::getNullValue(result));
	}
	if (target == GLSL_TYPE_BOOL)
	{
		// The test is for equality, with zero selected when it holds, so -0.0 becomes false. An
		// ordered not-equal test would make a NaN false instead.
		llvm::Value *isZero =
			IsFloating(source) ? builder.CreateFCmpOEQ(value, zero) : builder.CreateICmpEQ(value, zero);
		return builder.CreateSelect(isZero, llvm::Constant::getNullValue(result),
		                            llvm::Constant::getAllOnesValue(result));
	}
	llvm::Value *converted = value;
	if (IsFloating(target))
	{
		if (IsFloating(source))
		{
			converted = builder.CreateFPCast(value, result);
		}
		else
		{
			// The sign comes from the source's base type: the word 0xFFFFFFFF becomes -1.0 from an
			// int but about 4.29e9 from a uint.
			converted =
				source == GLSL_TYPE_INT ? builder.CreateSIToFP(value, result) : builder.CreateUIToFP(value, result);
		}
		return converted;
	}
	if (IsFloating(source))
	{
		// Here the target decides the signedness. Between int and uint no instruction is needed,
		// as the bits are the same: -1 reads as 4294967295.
		converted = target == GLSL_TYPE_INT ? builder.CreateFPToSI(value, result) : builder.CreateFPToUI(value, result);
	}
	if (builder.LowPrecision() && IsWholeNumber(target))
	{
		converted = ReduceIntegerPrecision(builder, Lanes(converted), converted, target == GLSL_TYPE_INT);
	}
	return converted;
}

} // namespace

llvm::Value *ConvertConstructorValue(const ConstructorOperandList &operands, PrecisionIRBuilder &builder,
                                     const ConstructorOperand &argument, llvm::Value *value)
{
	if (value == nullptr)
	{
		return nullptr;
	}
	return ConvertBase(builder, TypeInfo(argument.typeSpecifier).eBaseType, TypeInfo(operands.targetType).eBaseType,
	                   value);
}

// Arrays recurse per element, vectors are cut down to lane k, and struct-held matrices are indexed
// by column and row. A plain scalar ignores k, so it yields the same value for every component.
llvm::Value *ConvertConstructorComponent(const ConstructorOperandList &operands, PrecisionIRBuilder &builder,
                                         const ConstructorOperand &argument, llvm::Value *value, uint32_t k,
                                         llvm::Module &module)
{
	if (value == nullptr)
	{
		return nullptr;
	}
	if (operands.arraySize != 0 && value->getType()->isArrayTy())
	{
		ConstructorOperandList element(operands.converter, operands.targetType, {});
		llvm::Type *target = GetConstructedType(operands, module);
		llvm::Value *result = llvm::UndefValue::get(target);
		// The smaller count keeps both the extract and the insert indices in range. With two
		// source elements and a target size of three, the third element stays undefined.
		const uint64_t count = std::min<uint64_t>(value->getType()->getArrayNumElements(), operands.arraySize);
		for (uint32_t i = 0; i < count; i++)
		{
			llvm::Value *item = builder.CreateExtractValue(value, {i, 0});
			llvm::Value *converted = ConvertConstructorComponent(element, builder, argument, item, k, module);
			result = builder.CreateInsertValue(result, converted, {i, 0});
		}
		return result;
	}
	// From here on a vector argument is a single scalar, so the final conversion also yields a
	// scalar. k must be below the lane count, since extracting past the end gives poison.
	if (value->getType()->isVectorTy())
	{
		value = builder.CreateExtractElement(value, builder.getInt32(k));
	}
	const GLSLTypeSpecifierInfo &source = TypeInfo(argument.typeSpecifier);
	const uint32_t target = TypeInfo(operands.targetType).eBaseType;
	if (IsMatrixSpecifier(argument.typeSpecifier) && value->getType()->isStructTy())
	{
		// A shape of zero counts as one row, which keeps the division and remainder below defined.
		const uint32_t rows = source.ui8Shape != 0 ? source.ui8Shape : 1;
		// Components run down each column first: with 3 rows, k = 5 selects column 1 and then row
		// 2.
		llvm::Value *column = builder.CreateExtractValue(value, {0, k / rows, 0});
		llvm::Value *element = builder.CreateExtractElement(column, builder.getInt32(k % rows));
		llvm::Type *scalar = BaseLLVMType(builder, target);
		if (target == GLSL_TYPE_BOOL)
		{
			llvm::Value *isZero = builder.CreateFCmpOEQ(element, llvm::Constant::getNullValue(element->getType()));
			return builder.CreateSelect(isZero, builder.getInt32(0), builder.getInt32(0xFFFFFFFFu));
		}
		if (IsWholeNumber(target))
		{
			return builder.CreateFPToSI(element, scalar);
		}
		/* A double matrix read into a float (or the reverse) must still
		 * give the target's width. */
		return element->getType() == scalar ? element : builder.CreateFPCast(element, scalar);
	}
	return ConvertBase(builder, source.eBaseType, target, value);
}
