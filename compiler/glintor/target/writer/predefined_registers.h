/*
 * Operands that every module shares: the shader core's special registers,
 * the image-dimensionality operands, the gather component selectors and the
 * fixed operands of the control-point and ray operations. They are constant
 * tables, complete before first use, and never written.
 */
#ifndef GLINTOR_TARGET_WRITER_PREDEFINED_REGISTERS_H
#define GLINTOR_TARGET_WRITER_PREDEFINED_REGISTERS_H

#include <cstdint>

#include "target/writer/glintor_writer.h"

enum PredefinedRegister : uint32_t
{
#define PREDEFINED_REGISTER(name, type, number, format, components, swizzle, arrayTag, stride) PREDEFINED_##name,
#include "target/writer/predefined_registers.def"
#undef PREDEFINED_REGISTER
	PREDEFINED_REGISTER_COUNT
};

const UniflexRegisterDesc *GetPredefinedRegister(PredefinedRegister which);

/* Dimension codes of the dimensionality operands: 1D, 2D, 3D, cube. */
constexpr uint32_t IMAGE_DIMENSION_CODE_COUNT = 4;
/* The number of the two-dimensional buffer's operand, which only the size
 * query reads. */
constexpr uint32_t IMAGE_DIMENSIONALITY_2D_BUFFER = 17;

/* Number dimension + 4 x arrayed + 8 x multisample; null for a dimension
 * code outside 0 to 3, which callers refuse. */
const UniflexRegisterDesc *GetImageDimensionalityRegister(uint32_t dimension, bool arrayed, bool multisample);
const UniflexRegisterDesc *GetTwoDimensionalBufferDimensionality();
/* The gather component selector of a component 0 to 3; null for another. */
const UniflexRegisterDesc *GetComponentSelectorRegister(uint32_t component);

/* The fixed operands of the control-point operations: the temporary the
 * control-point index goes into (the index of every control-point data
 * register), the control-point data that index addresses, and the data
 * operand whose write mask names the words a store writes. */
const UniflexRegisterDesc *GetControlPointIndexRegister();
const UniflexRegisterDesc *GetControlPointDataRegister();
const UniflexRegisterDesc *GetControlPointStoreRegister();

#endif /* GLINTOR_TARGET_WRITER_PREDEFINED_REGISTERS_H */
