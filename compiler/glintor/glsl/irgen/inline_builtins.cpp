/*
 * Built-ins that map straight onto one LLVM or ZUL:: operation (pow, abs,
 * min, max, clamp, bit casts, packing, carries and extended multiplies),
 * and the coordinate adjustment of texture and image accesses: a 2D access
 * to a layered resource addresses the slice the driver bound, and narrow
 * integer coordinates are widened.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/stages/operation_intrinsics.h"
#include "glsl_compiler.h"
#include "passes/sampler_image.h"
#include "target/zul_intrinsics.h"

namespace
{

/* The pack functions take their field width as one more operand. */
constexpr uint32_t kPackWidth2x16 = 16;
constexpr uint32_t kPackWidth4x8 = 8;

// Looks up the operation's declaration and emits the call only when the argument count and each
// argument type match it exactly. A mismatch gives null, not a conversion, so operands must
// already have the declared types when they get here.
llvm::Value *CallOperation(AST_Translator &translator, uint32_t id, llvm::Type *returnType,
                           llvm::ArrayRef<llvm::Value *> values, llvm::ArrayRef<llvm::Type *> types, bool isSigned,
                           uint32_t kind)
{
	llvm::Function *operation = GetIntrinsicForOperation(translator.module, id, returnType, types, isSigned, kind);
	if (operation == nullptr || operation->getFunctionType()->getNumParams() != values.size())
	{
		return nullptr;
	}
	for (unsigned i = 0; i < values.size(); i++)
	{
		if (operation->getFunctionType()->getParamType(i) != values[i]->getType())
		{
			return nullptr;
		}
	}
	return translator.builder.CreateCall(operation, values);
}

llvm::SmallVector<llvm::Type *, 4> TypesOf(llvm::ArrayRef<llvm::Value *> values)
{
	llvm::SmallVector<llvm::Type *, 4> types;
	for (llvm::Value *value : values)
	{
		types.push_back(value->getType());
	}
	return types;
}

/* uaddCarry: the sum, with the carry stored through the last argument. */
llvm::Value *EmitAddWithCarry(AST_Translator &translator, llvm::ArrayRef<llvm::Value *> values, llvm::Type *returnType)
{
	PrecisionIRBuilder &builder = translator.builder;
	if (values.size() != 3 || !values[2]->getType()->isPointerTy())
	{
		return nullptr;
	}
	llvm::Value *carryOut = values[2];
	llvm::Type *carryType = carryOut->getType()->getPointerElementType();
	auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(returnType);
	const uint32_t lanes = vectorType != nullptr ? vectorType->getNumElements() : 1;
	llvm::Type *scalar = returnType->getScalarType();
	llvm::Value *sums = llvm::UndefValue::get(returnType);
	llvm::Value *carries = llvm::UndefValue::get(carryType);
	// The operation is called on scalars, so a vector is split, added lane by lane and put
	// together again. A lane holding 0xFFFFFFFF and 2 gives the sum 1 and the carry 1.
	for (uint32_t lane = 0; lane < lanes; lane++)
	{
		llvm::Value *x = values[0];
		llvm::Value *y = values[1];
		if (vectorType != nullptr)
		{
			x = builder.CreateExtractElement(x, builder.getInt32(lane));
			y = builder.CreateExtractElement(y, builder.getInt32(lane));
		}
		llvm::Value *pair = CallOperation(translator, GLSL_BUILTIN_UADD_CARRY, scalar, {x, y}, {scalar, scalar}, false,
		                                  OPERATION_KIND_DEFAULT);
		if (pair == nullptr)
		{
			return nullptr;
		}
		llvm::Value *sum = builder.CreateExtractValue(pair, {0});
		// Zero extension keeps a one-bit carry at 1; sign extension would turn it into all ones.
		llvm::Value *carry = builder.CreateZExt(builder.CreateExtractValue(pair, {1}), carryType->getScalarType());
		if (vectorType == nullptr)
		{
			sums = sum;
			carries = carry;
			continue;
		}
		sums = builder.CreateInsertElement(sums, sum, builder.getInt32(lane));
		carries = builder.CreateInsertElement(carries, carry, builder.getInt32(lane));
	}
	// Stored once, after the loop, so a lane that fails leaves no partly filled carry in the
	// output.
	builder.StoreValue(carries, carryOut);
	return sums;
}

/* umulExtended and imulExtended: the high half, then the low half, each
 * stored through its output. */
llvm::Value *EmitExtendedMultiply(AST_Translator &translator, uint32_t id, llvm::ArrayRef<llvm::Value *> values,
                                  bool isSigned)
{
	if (values.size() != 4 || !values[2]->getType()->isPointerTy() || !values[3]->getType()->isPointerTy())
	{
		return nullptr;
	}
	PrecisionIRBuilder &builder = translator.builder;
	// The pointee type of the high output serves as the result type of both halves.
	llvm::Type *type = values[2]->getType()->getPointerElementType();
	const llvm::SmallVector<llvm::Value *, 2> operands{values[0], values[1]};
	const llvm::SmallVector<llvm::Type *, 2> types = TypesOf(operands);
	// The kind argument tells the two halves apart here and says nothing about floats: with the
	// same id, OPERATION_KIND_FLOATING asks for the high half and OPERATION_KIND_DEFAULT for the
	// low one. Unsigned 0x80000000 times 4 gives the halves 2 and 0.
	auto *high = llvm::dyn_cast_or_null<llvm::CallInst>(
		CallOperation(translator, id, type, operands, types, isSigned, OPERATION_KIND_FLOATING));
	if (high == nullptr)
	{
		return nullptr;
	}
	high->setTailCall();
	builder.StoreValue(high, values[2]);
	auto *low = llvm::dyn_cast_or_null<llvm::CallInst>(
		CallOperation(translator, id, type, operands, types, isSigned, OPERATION_KIND_DEFAULT));
	if (low == nullptr)
	{
		return nullptr;
	}
	low->setTailCall();
	// Both products leave through the pointers; the return value is what the second StoreValue
	// gives, not a product.
	return builder.StoreValue(low, values[3]);
}

/* The opaque unit a sampler or image descriptor was built for. */
llvm::Value *OpaqueUnit(llvm::Value *resource)
{
	// Walks back from the resource along first operands until it meets the insertion that put the
	// unit into a local pair. The walk ends with null at the first value that is not an
	// instruction, such as a function argument or a constant.
	for (llvm::Value *value = resource; value != nullptr;)
	{
		if (ClassifySamplerImageType(value->getType()) == SAMPLER_IMAGE_CLASS_PAIR_LOCAL)
		{
			// The unit is the element at the single index 2. An insertion at another index falls
			// through to its operand 0, the aggregate it extends, so earlier insertions of the
			// same descriptor are still searched.
			if (auto *insert = llvm::dyn_cast<llvm::InsertValueInst>(value);
			    insert != nullptr && insert->getNumIndices() == 1 && insert->getIndices()[0] == 2)
			{
				return insert->getInsertedValueOperand();
			}
		}
		if (auto *extract = llvm::dyn_cast<llvm::ExtractValueInst>(value))
		{
			value = extract->getAggregateOperand();
		}
		else if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(value);
		         instruction != nullptr && instruction->getNumOperands() >= 1)
		{
			value = instruction->getOperand(0);
		}
		else
		{
			value = nullptr;
		}
	}
	return nullptr;
}

/* The type-name test of layered 2D access: names with two suffixes are
 * tested without the last; names with one only for images outside
 * compute. */
bool IsLayeredTwoDimensional(AST_Translator &translator, llvm::StringRef name, bool image)
{
	// With the made-up names "a_2d_x" and "a_2d": the first has two marks, loses "_x" and passes
	// as "a_2d"; the second has one mark and is tested whole, but only for an image outside
	// compute. "a_2d_array_x" becomes "a_2d_array" and fails.
	const size_t marks = static_cast<size_t>(std::count(name.begin(), name.end(), '_'));
	llvm::StringRef tested = name;
	if (marks >= 2)
	{
		tested = name.substr(0, name.rfind('_'));
	}
	else if (!image || translator.stage == GLSL_SHADER_COMPUTE)
	{
		return false;
	}
	return tested.endswith("2d");
}

} // namespace

// Prepares the operands as the built-in needs and hands them to CallOperation, or leaves early for
// those that need a different sequence. Null means that no call could be made for these operands.
// Work is done on copies of the two lists, so the caller's arrays stay as they were.
llvm::Value *EmitBuiltinById(AST_Translator &translator, uint32_t builtinId, llvm::ArrayRef<llvm::Value *> values,
                             llvm::ArrayRef<llvm::Type *> types, bool firstSigned, llvm::Type *returnType)
{
	PrecisionIRBuilder &builder = translator.builder;
	// A null operand makes the whole result null, so a failed inner expression passes outwards
	// through nested calls.
	for (llvm::Value *value : values)
	{
		if (value == nullptr)
		{
			return nullptr;
		}
	}
	uint32_t kind = OPERATION_KIND_DEFAULT;
	llvm::SmallVector<llvm::Value *, 4> operands(values.begin(), values.end());
	llvm::SmallVector<llvm::Type *, 4> operandTypes(types.begin(), types.end());
	switch (builtinId)
	{
	// Built as min(max(x, low), high) by two calls back into this function, which also convert the
	// operands. For x = 7, low = 0 and high = 5, max gives 7 and min gives 5. The upper bound is
	// applied last, so it wins if the bounds are crossed.
	case GLSL_BUILTIN_CLAMP:
	{
		if (values.size() != 3)
		{
			return nullptr;
		}
		llvm::Value *lower = EmitBuiltinById(translator, GLSL_BUILTIN_MAX, {values[0], values[1]},
		                                     {returnType, returnType}, firstSigned, returnType);
		return lower != nullptr ? EmitBuiltinById(translator, GLSL_BUILTIN_MIN, {lower, values[2]},
		                                          {returnType, returnType}, firstSigned, returnType)
		                        : nullptr;
	}
	case GLSL_BUILTIN_FLOAT_BITS_TO_INT:
	case GLSL_BUILTIN_FLOAT_BITS_TO_UINT:
	case GLSL_BUILTIN_INT_BITS_TO_FLOAT:
	case GLSL_BUILTIN_UINT_BITS_TO_FLOAT:
	{
		// castIsValid refuses a bit cast between types of different sizes; without the test,
		// CreateBitCast would be asked for an invalid instruction.
		if (values.empty() || !llvm::CastInst::castIsValid(llvm::Instruction::BitCast, values[0], returnType))
		{
			return nullptr;
		}
		llvm::Value *cast = builder.CreateBitCast(values[0], returnType);
		// The cast is a new value, so the information kept for the source has to be copied onto
		// it.
		return builder.CopyValueInfo(values[0], cast);
	}
	case GLSL_BUILTIN_PACK_HALF_2X16:
	case GLSL_BUILTIN_UNPACK_HALF_2X16:
		return CallZULIntrinsic(builder,
		                        builtinId == GLSL_BUILTIN_PACK_HALF_2X16 ? ZUL_ID_packHalf2x16 : ZUL_ID_unpackHalf2x16,
		                        returnType, values, "", false);
	case GLSL_BUILTIN_ABS:
		// Only the floating-point form is handled here; an integer operand gives null.
		if (values.empty() || !values[0]->getType()->getScalarType()->isFloatingPointTy())
		{
			return nullptr;
		}
		break;
	case GLSL_BUILTIN_MIN:
	case GLSL_BUILTIN_MAX:
		// CallOperation does not convert, so operands of another type are brought to the result
		// type first. The type list must follow, because the declaration is looked up by it; it
		// may be shorter than the operand list, hence the bound check.
		for (size_t i = 0; i < operands.size(); i++)
		{
			if (operands[i]->getType() != returnType)
			{
				operands[i] = ConvertValueToType(translator, returnType, operands[i], 0, 0);
			}
			if (i < operandTypes.size())
			{
				operandTypes[i] = returnType;
			}
		}
		kind = returnType->getScalarType()->isFloatingPointTy() ? OPERATION_KIND_FLOATING : OPERATION_KIND_DEFAULT;
		break;
	case GLSL_BUILTIN_PACK_SNORM_2X16:
	case GLSL_BUILTIN_UNPACK_SNORM_2X16:
	case GLSL_BUILTIN_PACK_UNORM_2X16:
	case GLSL_BUILTIN_UNPACK_UNORM_2X16:
	case GLSL_BUILTIN_PACK_SNORM_4X8:
	case GLSL_BUILTIN_UNPACK_SNORM_4X8:
	case GLSL_BUILTIN_PACK_UNORM_4X8:
	case GLSL_BUILTIN_UNPACK_UNORM_4X8:
	{
		// Relies on the numbering of the ids: within these cases the 2x16 built-ins must come no
		// later than GLSL_BUILTIN_UNPACK_UNORM_2X16 and the 4x8 ones after it. A new id placed out
		// of order would get the wrong field width.
		const bool wide = builtinId <= GLSL_BUILTIN_UNPACK_UNORM_2X16;
		// The width goes into both lists, as the types select the declaration and the operands are
		// checked against it.
		operands.push_back(builder.getInt32(wide ? kPackWidth2x16 : kPackWidth4x8));
		operandTypes.push_back(builder.getInt32Ty());
		break;
	}
	case GLSL_BUILTIN_UADD_CARRY:
		return EmitAddWithCarry(translator, values, returnType);
	case GLSL_BUILTIN_UMUL_EXTENDED:
	case GLSL_BUILTIN_IMUL_EXTENDED:
		return EmitExtendedMultiply(translator, builtinId, values, firstSigned);
	default:
		break;
	}
	return CallOperation(translator, builtinId, returnType, operands, operandTypes, firstSigned, kind);
}

// Gives back one of three things: a three-component coordinate with the bound slice as its layer,
// a widened integer coordinate, or the coordinate as it came.
llvm::Value *AdjustTextureCoordinate(AST_Translator &translator, llvm::Value *resource, llvm::Value *coordinate,
                                     bool image)
{
	PrecisionIRBuilder &builder = translator.builder;
	if (resource == nullptr || coordinate == nullptr)
	{
		return coordinate;
	}
	const llvm::StringRef name = GetSamplerImageTypeName(resource->getType());
	auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
	llvm::Type *element = coordinate->getType()->getScalarType();
	// Without a traceable unit there is no index into the slice array, so the access is treated as
	// an ordinary one below.
	llvm::Value *unit = IsLayeredTwoDimensional(translator, name, image) ? OpaqueUnit(resource) : nullptr;
	if (unit != nullptr && vectorType != nullptr && vectorType->getNumElements() >= 2)
	{
		// An existing slice variable is reused; it is asked for anew only when the lookup finds
		// none.
		llvm::Value *slices = FindBuiltinVariableValue(translator, GLSL_BUILTIN_VAR_IMAGE_SLICE, nullptr);
		if (slices == nullptr)
		{
			slices = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_IMAGE_SLICE, translator.opaqueUnitCount);
		}
		if (slices == nullptr || !slices->getType()->isPointerTy())
		{
			return coordinate;
		}
		llvm::Type *sliceArray = slices->getType()->getPointerElementType();
		// The first 0 steps through the pointer and the unit picks the array element. When the
		// elements are structs, one more 0 reaches the slice in their first member.
		llvm::SmallVector<llvm::Value *, 3> indices{builder.getInt32(0), unit};
		if (sliceArray->isArrayTy() && sliceArray->getArrayElementType()->isStructTy())
		{
			indices.push_back(builder.getInt32(0));
		}
		llvm::Value *slice = builder.LoadValue(builder.CreateGEP(sliceArray, slices, indices), false);
		// The result has three components whatever the input had: x and y are copied and the layer
		// is put in the third.
		auto *layered = llvm::FixedVectorType::get(element, 3);
		llvm::Value *result = llvm::UndefValue::get(layered);
		for (uint32_t k = 0; k < 2; k++)
		{
			result = builder.CreateInsertElement(result, builder.CreateExtractElement(coordinate, builder.getInt32(k)),
			                                     builder.getInt32(k));
		}
		llvm::Value *layer = slice;
		if (!image && element->isFloatTy())
		{
			/* The slice's centre, over the resource's depth. */
			const uint32_t k = vectorType->getNumElements();
			// With k coordinate components the size is asked for as k + 1 integers and its last
			// lane is read as the depth: a two-component coordinate reads lane 2 of three.
			llvm::Type *dimensions = llvm::FixedVectorType::get(builder.getInt32Ty(), k + 1);
			llvm::Value *size =
				CallZULIntrinsic(builder, ZUL_ID_SampleDim, dimensions, {resource, builder.getInt32(0)}, "", false);
			translator.options->featureFlags |= GLSL_FEATURE_SAMPLE_DIM;
			llvm::Value *depth =
				builder.CreateUIToFP(builder.CreateExtractElement(size, builder.getInt32(k)), builder.getFloatTy());
			// The half moves the layer from the slice's edge to its middle: slice 2 of 8 gives 2.5
			// / 8 = 0.3125.
			llvm::Value *centre = builder.CreateFAdd(builder.CreateUIToFP(slice, builder.getFloatTy()),
			                                         llvm::ConstantFP::get(builder.getFloatTy(), 0.5));
			layer = builder.CreateFDiv(centre, depth);
		}
		else if (layer->getType() != element)
		{
			// An integer layer has to match the coordinate's element type before it can be
			// inserted, so with 16-bit coordinates a 32-bit slice is truncated.
			layer = builder.CreateZExtOrTrunc(layer, element);
		}
		return builder.CreateInsertElement(result, layer, builder.getInt32(2));
	}
	if (element->isIntegerTy() && element->getIntegerBitWidth() < 32)
	{
		// The width doubles once, so 16-bit coordinates become 32-bit and 8-bit ones 16-bit. The
		// extension is signed to keep negative coordinates negative. Layered accesses have
		// returned above and keep their element type.
		llvm::Type *wider = llvm::IntegerType::get(translator.context, element->getIntegerBitWidth() * 2);
		if (vectorType != nullptr)
		{
			wider = llvm::FixedVectorType::get(wider, vectorType->getNumElements());
		}
		return builder.CreateSExt(coordinate, wider);
	}
	return coordinate;
}
