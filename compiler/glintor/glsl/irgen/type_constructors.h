/*
 * The operand record of a scalar, vector or matrix constructor, shared by
 * the constructor builder and the base-type conversions that read one
 * argument's components (opencl/glsl_value_conversion.h).
 */
#ifndef GLINTOR_GLSL_IRGEN_TYPE_CONSTRUCTORS_H
#define GLINTOR_GLSL_IRGEN_TYPE_CONSTRUCTORS_H

#include <cstdint>
#include <memory>
#include <vector>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

namespace llvm
{
class Module;
class Type;
class Value;
} // namespace llvm

class GLSLTypeConverter;
class PrecisionIRBuilder;

/* One argument of a constructor. */
class ConstructorOperand
{
  public:
	explicit ConstructorOperand(uint32_t specifier) : typeSpecifier(specifier) {}
	virtual ~ConstructorOperand() = default;

	uint32_t typeSpecifier;
	uint32_t word = 0;
};

class ConstructorOperandList
{
  public:
	ConstructorOperandList(GLSLTypeConverter &converter, uint32_t targetType, llvm::ArrayRef<uint32_t> argumentTypes);
	virtual ~ConstructorOperandList() = default;

	uint32_t targetType;
	/* Elements of an array target; 0 for everything a constructor builds. */
	uint32_t arraySize = 0;
	std::vector<std::unique_ptr<ConstructorOperand>> operands;
	GLSLTypeConverter &converter;
};

/* The LLVM type the target fills: its local form, or with an array size an
 * array of literal structs whose member 0 is the element, padded up to the
 * element's block of two (below four words) or four words. */
llvm::Type *GetConstructedType(const ConstructorOperandList &operands, llvm::Module &module);

/* Widens a scalar into lane 0 of a `count`-lane vector; appends the lanes
 * the value contributes to the mask, from `offset`, which then grows by
 * `count`. */
llvm::Value *AppendShuffleOperand(PrecisionIRBuilder &builder, uint32_t count, llvm::Value *value,
                                  llvm::SmallVectorImpl<int> &mask, uint32_t &offset);

#endif /* GLINTOR_GLSL_IRGEN_TYPE_CONSTRUCTORS_H */
