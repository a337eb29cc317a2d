/*
 * Scalar, vector and matrix constructors from translated arguments, by the
 * GLSL rules: one scalar fills a vector or a matrix's diagonal, a matrix
 * resizes into a matrix with identity fill, and otherwise components are
 * consumed in order. Constants fold: an all-constant result is a constant,
 * identical components one splat, two vectors that fill the target one
 * shuffle.
 */
#include "glsl/irgen/type_constructors.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/precision_builder.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/sema/types.h"
#include "opencl/glsl_value_conversion.h"

namespace
{

/* Pads after an array element fill its block: two words below four, else
 * four; an element that already fills whole blocks gets none. */
uint32_t PadWordsAfter(uint32_t elementWords)
{
	// One word gets one pad, three words get one, six words get two; two and four words get none.
	const uint32_t block = elementWords < 4 ? 2 : 4;
	const uint32_t rest = elementWords % block;
	return rest == 0 ? 0 : block - rest;
}

bool IsScalarSpecifier(uint32_t specifier)
{
	// The bound comes first so that the table is read only up to GLSL_TYPE_BVEC4. The invalid and
	// void specifiers are ruled out by name, since shape zero alone does not tell them from
	// scalars.
	return specifier <= GLSL_TYPE_BVEC4 && TypeInfo(specifier).ui8Shape == 0 && specifier != GLSL_TYPE_INVALID &&
	       specifier != GLSL_TYPE_VOID;
}

bool IsVectorSpecifier(uint32_t specifier)
{
	return specifier <= GLSL_TYPE_BVEC4 && TypeInfo(specifier).ui8Shape == 1;
}

uint32_t ComponentCount(uint32_t specifier)
{
	return TypeInfo(specifier).ui8ComponentCount;
}

// Builds one constructor call. Build picks the cheapest form that fits the argument shapes, and
// BuildMatrix uses a nested builder to resize single columns.
class ConstructorBuilder
{
  public:
	ConstructorBuilder(GLSLTypeConverter &converter, uint32_t target, llvm::ArrayRef<uint32_t> types,
	                   llvm::Module &module, PrecisionIRBuilder &builder, llvm::ArrayRef<llvm::Value *> values)
		: operands(converter, target, types), module(module), builder(builder), values(values)
	{
	}

	llvm::Value *Build()
	{
		// Matrices go first, because the component counts compared below say nothing about
		// columns: a mat2 and a vec4 both have four.
		const uint32_t target = operands.targetType;
		if (IsMatrixSpecifier(target))
		{
			return BuildMatrix();
		}
		const uint32_t count = ComponentCount(target);
		if (values.size() == 1 && IsVectorSpecifier(target) && IsScalarSpecifier(Type(0)))
		{
			llvm::SmallVector<llvm::Value *, 4> components;
			for (uint32_t k = 0; k < count; k++)
			{
				components.push_back(Component(0, k));
			}
			return FromComponents(components, GetConstructedType(operands, module));
		}
		// A matrix argument is kept out even when the counts agree, as in a vec4 made from a mat2,
		// because its value is not a vector; its components are collected one by one instead.
		if (values.size() == 1 && ComponentCount(Type(0)) == count && !IsMatrixSpecifier(Type(0)))
		{
			return ConvertConstructorValue(operands, builder, Operand(0), values[0]);
		}
		if (values.size() == 2 && ComponentCount(Type(0)) + ComponentCount(Type(1)) == count &&
		    !IsMatrixSpecifier(Type(0)) && !IsMatrixSpecifier(Type(1)))
		{
			return Shuffle();
		}
		// The general case also shortens: a vec3 from a vec4 reads three components and never
		// converts the fourth.
		llvm::SmallVector<llvm::Value *, 16> components;
		CollectComponents(components, count);
		return FromComponents(components, GetConstructedType(operands, module));
	}

  private:
	uint32_t Type(size_t i) const { return operands.operands[i]->typeSpecifier; }
	const ConstructorOperand &Operand(size_t i) const { return *operands.operands[i]; }

	llvm::Value *Component(size_t i, uint32_t k)
	{
		return ConvertConstructorComponent(operands, builder, Operand(i), values[i], k, module);
	}

	void CollectComponents(llvm::SmallVectorImpl<llvm::Value *> &components, uint32_t count)
	{
		for (size_t i = 0; i < values.size() && components.size() < count; i++)
		{
			const uint32_t available = ComponentCount(Type(i));
			for (uint32_t k = 0; k < available && components.size() < count; k++)
			{
				components.push_back(Component(i, k));
			}
		}
	}

	/* Two arguments that fill the target: one shuffle of the two, each
	 * widened to the first vector's width. */
	llvm::Value *Shuffle()
	{
		llvm::Value *first = ConvertConstructorValue(operands, builder, Operand(0), values[0]);
		llvm::Value *second = ConvertConstructorValue(operands, builder, Operand(1), values[1]);
		// If both arguments are scalars the width stays one, and a vec2 from two floats becomes a
		// shuffle of two one-lane vectors with mask 0, 1. Two vectors that fill a target of at
		// most four lanes must both have two, so the first width found suits both.
		uint32_t width = 1;
		for (llvm::Value *value : {first, second})
		{
			if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType()))
			{
				width = vector->getNumElements();
				break;
			}
		}
		// For a vec3 from a float and a vec2 the width is 2, so the mask is 0, then 2 and 3. For a
		// vec4 from a vec3 and a float it is 0, 1, 2, then 3.
		llvm::SmallVector<int, 4> mask;
		uint32_t offset = 0;
		first = AppendShuffleOperand(builder, width, first, mask, offset);
		second = AppendShuffleOperand(builder, width, second, mask, offset);
		return builder.CreateShuffleVector(first, second, mask);
	}

	/* Components into a scalar or vector: one value splats; constants fold
	 * into one constant vector that the insertions start from. */
	llvm::Value *FromComponents(llvm::ArrayRef<llvm::Value *> components, llvm::Type *target)
	{
		if (components.empty())
		{
			return llvm::UndefValue::get(target);
		}
		auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(target);
		const uint32_t lanes = vectorType != nullptr ? vectorType->getNumElements() : 1;
		bool allSame = true;
		for (llvm::Value *component : components)
		{
			// Compares pointers, not contents. LLVM keeps one object per constant, so equal
			// constants of one type still count as the same.
			allSame = allSame && component == components.front();
		}
		if (components.size() == 1 || allSame)
		{
			return vectorType == nullptr ? components.front() : SplatScalar(builder, components.front(), lanes);
		}
		llvm::Type *element = vectorType != nullptr ? vectorType->getElementType() : target;
		// Lanes that no constant claims stay undefined here, either to be overwritten by an
		// insertion or left undefined.
		llvm::SmallVector<llvm::Constant *, 4> constants(lanes, llvm::UndefValue::get(element));
		llvm::Value *result = llvm::UndefValue::get(target);
		llvm::InsertElementInst *firstInsert = nullptr;
		bool anyConstant = false;
		for (uint32_t k = 0; k < components.size() && k < lanes; k++)
		{
			if (auto *constant = llvm::dyn_cast<llvm::Constant>(components[k]))
			{
				constants[k] = constant;
				anyConstant = true;
				continue;
			}
			/* Straight insertions; the folder must not see the constant
			 * start yet, or it would fold the chain away from the first. */
			auto *insert = llvm::InsertElementInst::Create(result, components[k], builder.getInt32(k));
			builder.Insert(insert);
			firstInsert = firstInsert != nullptr ? firstInsert : insert;
			result = insert;
		}
		// For components x, 1.0, y this is undefined, 1.0, undefined, and the chain inserts x into
		// lane 0 and y into lane 2.
		llvm::Constant *folded = llvm::ConstantVector::get(constants);
		if (firstInsert == nullptr)
		{
			return folded;
		}
		if (anyConstant)
		{
			// Only the first insertion is re-based; the later ones reach the constants through it.
			firstInsert->setOperand(0, folded);
		}
		return result;
	}

	// A column of the identity matrix. When oneAt is not below the row count, as in the extra
	// columns of a wide matrix, the column is all zero.
	llvm::Constant *ConstantColumn(llvm::VectorType *columnType, int64_t oneAt)
	{
		llvm::Type *element = columnType->getElementType();
		const auto rows = static_cast<uint32_t>(llvm::cast<llvm::FixedVectorType>(columnType)->getNumElements());
		llvm::SmallVector<llvm::Constant *, 4> lanes;
		for (uint32_t k = 0; k < rows; k++)
		{
			lanes.push_back(k == oneAt ? llvm::ConstantFP::get(element, 1.0) : llvm::Constant::getNullValue(element));
		}
		return llvm::ConstantVector::get(lanes);
	}

	// Returns null when the converted type does not have the expected nesting or a column could
	// not be built.
	llvm::Value *BuildMatrix()
	{
		llvm::Type *matrixType = GetConstructedType(operands, module);
		// A matrix value is nested: member 0 holds the array of columns, and each column is
		// wrapped once more. Hence the index path 0, column, 0 here and in the extractions and
		// insertions below.
		llvm::Type *columnIndexed = llvm::ExtractValueInst::getIndexedType(matrixType, {0, 0, 0});
		auto *columnType = llvm::dyn_cast_or_null<llvm::FixedVectorType>(columnIndexed);
		if (columnType == nullptr)
		{
			return nullptr;
		}
		const GLSLTypeSpecifierInfo &info = TypeInfo(operands.targetType);
		const uint32_t columns = info.ui8ColumnCount;
		const uint32_t rows = info.ui8Shape;
		llvm::Type *element = columnType->getElementType();
		llvm::Constant *zero = llvm::Constant::getNullValue(element);
		llvm::SmallVector<llvm::Value *, 4> built;
		if (values.size() == 1 && IsScalarSpecifier(Type(0)))
		{
			// Converted once and shared by all columns, so the conversion is not repeated.
			llvm::Value *diagonal = Component(0, 0);
			for (uint32_t i = 0; i < columns; i++)
			{
				llvm::SmallVector<llvm::Value *, 4> lanes(rows, zero);
				// A matrix with more columns than rows has no diagonal entry in the extra columns,
				// which stay zero.
				if (i < rows)
				{
					lanes[i] = diagonal;
				}
				built.push_back(FromComponents(lanes, columnType));
			}
		}
		else if (!values.empty() && IsMatrixSpecifier(Type(0)))
		{
			const GLSLTypeSpecifierInfo &source = TypeInfo(Type(0));
			const uint32_t sourceColumns = source.ui8ColumnCount;
			const uint32_t sourceRows = source.ui8Shape;
			// Computes the specifier of a vector with as many components as the matrix has rows,
			// so three rows give 4 for doubles and 8 otherwise. This depends on the numbering of
			// the vector specifiers.
			const uint32_t columnSpecifier = rows + (IsDoubleBasedSpecifier(operands.targetType) ? 1 : 5);
			const uint32_t sourceColumnSpecifier = sourceRows + (IsDoubleBasedSpecifier(Type(0)) ? 1 : 5);
			for (uint32_t i = 0; i < columns; i++)
			{
				// Columns the source does not have come from the identity matrix: a mat3 from a
				// mat2 gets 0, 0, 1 as its third column.
				if (i >= sourceColumns)
				{
					built.push_back(ConstantColumn(columnType, i));
					continue;
				}
				llvm::Value *column = builder.CreateExtractValue(values[0], {0, i, 0});
				// Build has to be called within this expression, because the nested builder only
				// refers to the temporary list that holds the column.
				llvm::Value *resized = ConstructorBuilder(operands.converter, columnSpecifier, {sourceColumnSpecifier},
				                                          module, builder, {column})
				                           .Build();
				// Rows beyond the source are overwritten with identity values. From three columns
				// of two rows to a mat3, row 2 gets 0, 0 and 1 in columns 0, 1 and 2.
				for (uint32_t k = sourceRows; k < rows && resized != nullptr; k++)
				{
					resized = builder.CreateInsertElement(resized, k == i ? llvm::ConstantFP::get(element, 1.0) : zero,
					                                      builder.getInt32(k));
				}
				built.push_back(resized);
			}
		}
		else
		{
			llvm::SmallVector<llvm::Value *, 16> components;
			CollectComponents(components, columns * rows);
			for (uint32_t i = 0; i < columns; i++)
			{
				llvm::SmallVector<llvm::Value *, 4> lanes;
				for (uint32_t k = 0; k < rows && i * rows + k < components.size(); k++)
				{
					// Components fill column after column: with two columns of three rows,
					// component 3 is the top of the second column.
					lanes.push_back(components[i * rows + k]);
				}
				built.push_back(FromComponents(lanes, columnType));
			}
		}
		llvm::Value *result = llvm::UndefValue::get(matrixType);
		for (uint32_t j = 0; j < built.size(); j++)
		{
			if (built[j] == nullptr)
			{
				return nullptr;
			}
			result = builder.CreateInsertValue(result, built[j], {0, j, 0});
		}
		return result;
	}

	ConstructorOperandList operands;
	llvm::Module &module;
	PrecisionIRBuilder &builder;
	// Refers to the caller's list without owning it, and runs parallel to the operand types.
	llvm::ArrayRef<llvm::Value *> values;
};

} // namespace

ConstructorOperandList::ConstructorOperandList(GLSLTypeConverter &converter, uint32_t targetType,
                                               llvm::ArrayRef<uint32_t> argumentTypes)
	: targetType(targetType), converter(converter)
{
	for (uint32_t type : argumentTypes)
	{
		operands.push_back(std::make_unique<ConstructorOperand>(type));
	}
}

llvm::Type *GetConstructedType(const ConstructorOperandList &operands, llvm::Module &module)
{
	GLSLFullySpecifiedType type{};
	type.eTypeSpecifier = operands.targetType;
	type.eStorageQualifier = GLSL_STORAGE_NONE;
	llvm::Type *element = operands.converter.ConvertVariableType(type, 0);
	// An array size of zero means the target is not an array, and the plain type is returned.
	if (element == nullptr || operands.arraySize == 0)
	{
		return element;
	}
	// The size is counted in 32-bit words, the unit PadWordsAfter works in. A one-word element is
	// followed by one pad member in the struct that the array repeats.
	const uint32_t words = static_cast<uint32_t>(module.getDataLayout().getTypeAllocSize(element).getFixedSize() / 4);
	llvm::SmallVector<llvm::Type *, 4> members{element};
	members.append(PadWordsAfter(words), operands.converter.GetPadType());
	return llvm::ArrayType::get(llvm::StructType::get(module.getContext(), members), operands.arraySize);
}

// Prepares one side of a two-operand shuffle and appends its lanes to the mask. A vector passed in
// must already have count lanes, since both sides of a shuffle need the same type.
llvm::Value *AppendShuffleOperand(PrecisionIRBuilder &builder, uint32_t count, llvm::Value *value,
                                  llvm::SmallVectorImpl<int> &mask, uint32_t &offset)
{
	if (!value->getType()->isVectorTy())
	{
		llvm::Type *widened = llvm::FixedVectorType::get(value->getType(), count);
		value = builder.CreateInsertElement(llvm::UndefValue::get(widened), value, builder.getInt32(0));
		mask.push_back(static_cast<int>(offset));
	}
	else
	{
		const auto lanes = llvm::cast<llvm::FixedVectorType>(value->getType())->getNumElements();
		for (uint32_t k = 0; k < lanes; k++)
		{
			mask.push_back(static_cast<int>(offset + k));
		}
	}
	// Advances by the full width, not by the lanes used, because shuffle indices of the second
	// operand start after all lanes of the first.
	offset += count;
	return value;
}

llvm::Value *BuildTypeConstructor(GLSLTypeConverter &converter, uint32_t targetType,
                                  llvm::ArrayRef<uint32_t> argumentTypes, llvm::Module &module,
                                  PrecisionIRBuilder &builder, llvm::ArrayRef<llvm::Value *> argumentValues)
{
	// Checked before any instruction is built, because the builder looks up the type of each value
	// by the same index and uses the values without testing for null.
	bool complete = argumentTypes.size() == argumentValues.size();
	for (llvm::Value *value : argumentValues)
	{
		complete = complete && value != nullptr;
	}
	llvm::Value *result = nullptr;
	if (complete)
	{
		result = ConstructorBuilder(converter, targetType, argumentTypes, module, builder, argumentValues).Build();
	}
	if (result == nullptr)
	{
		/* An argument the front end should not have let through. */
		CountInternalError(converter.privateState);
	}
	return result;
}
