/*
 * Conversions between the GLSL base types double, float, int, uint and
 * bool, as constructors and implicit conversions make them. Booleans made
 * from numbers are all ones for true; any non-zero word reads as true.
 */
#ifndef GLINTOR_OPENCL_GLSL_VALUE_CONVERSION_H
#define GLINTOR_OPENCL_GLSL_VALUE_CONVERSION_H

#include <cstdint>

namespace llvm
{
class Module;
class Value;
} // namespace llvm

class ConstructorOperand;
class ConstructorOperandList;
class PrecisionIRBuilder;

/* A scalar or a whole vector of the argument in the target's base type. */
llvm::Value *ConvertConstructorValue(const ConstructorOperandList &operands, PrecisionIRBuilder &builder,
                                     const ConstructorOperand &argument, llvm::Value *value);
/* Component k of the argument (column-major for a matrix) in the target's
 * base type; with an array size, every element's component k. */
llvm::Value *ConvertConstructorComponent(const ConstructorOperandList &operands, PrecisionIRBuilder &builder,
                                         const ConstructorOperand &argument, llvm::Value *value, uint32_t k,
                                         llvm::Module &module);

#endif /* GLINTOR_OPENCL_GLSL_VALUE_CONVERSION_H */
