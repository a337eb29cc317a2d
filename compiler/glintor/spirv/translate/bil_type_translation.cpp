/*
 * Type translation. The LLVM types reproduce the byte layout the SPIR-V
 * decorations prescribe (Offset, ArrayStride, MatrixStride, RowMajor),
 * because buffers are addressed with getelementptr over them: structs get
 * explicit padding members, matrices and over-strided array elements are
 * wrapped in structs of our own, members holding images or samplers are
 * dropped, and each struct keeps the map from SPIR-V member to LLVM member.
 */
#include <numeric>
#include <sstream>

#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* The largest gap between members, in bytes, that padding members fill. */
const uint64_t s_largestPaddedGap = 1u << 20;

bool IsOrContainsOpaque(const BILType *type)
{
	return type->IsOpaqueOrArrayOfOpaque();
}

} // namespace

uint64_t BILToLLVMTranslator::AbiAlignment(llvm::Type *type) const
{
	return llvmModule->getDataLayout().getABITypeAlignment(type);
}

// The layout helper answers once it holds a data layout, and the module answers until then.
// AbiAlignment asks the module in both cases, so the two layouts have to agree for the offsets
// computed in GetStructType to hold.
uint64_t BILToLLVMTranslator::AllocSize(llvm::Type *type) const
{
	return layoutHelper.dataLayout != nullptr ? layoutHelper.GetTypeAllocSize(type)
	                                          : llvmModule->getDataLayout().getTypeAllocSize(type);
}

// Walks down through pointers, arrays, matrices and vectors to the scalar and reads the signedness
// there, so a pointer to an array of signed vectors counts as signed. A chain that ends in another
// kind, such as a float or a struct, gives false, and so does a null type.
bool BILTypeIsSigned(const BILType *type)
{
	while (type != nullptr)
	{
		switch (type->kind)
		{
		case BILKindIntType:
			return static_cast<const BILIntType *>(type)->signedness != 0;
		case BILKindVectorType:
		case BILKindMatrixType:
		case BILKindArrayType:
		case BILKindPointerType:
			type = type->SubType(0);
			break;
		default:
			return false;
		}
	}
	return false;
}

// Translates a type on first request and keeps the result in typeMap, recursing for component,
// element, pointee and parameter types. What cannot be expressed ends in BILAbort instead of a
// null result. Narrow integers and 16-bit floats also set BILPipelineSmallTypes in flags, as a
// side effect of their translation.
llvm::Type *BILToLLVMTranslator::GetLLVMType(BILType *type)
{
	if (type == nullptr)
	{
		BILAbort("a value without a type");
	}
	auto found = typeMap.find(type);
	if (found != typeMap.end())
	{
		return found->second;
	}
	llvm::Type *result = nullptr;
	switch (type->kind)
	{
	case BILKindVoidType:
		result = llvm::Type::getVoidTy(*context);
		break;
	case BILKindBoolType:
		// ToBool makes from this byte the i1 that a branch or select needs, and FromBool widens an
		// i1 back to it.
		result = llvm::Type::getInt8Ty(*context);
		break;
	case BILKindIntType:
	{
		uint32_t width = static_cast<BILIntType *>(type)->width;
		if (width == 0 || width > 64)
		{
			std::string text = "an integer of width " + std::to_string(width);
			BILAbort(text.c_str());
		}
		if (width < 32)
		{
			flags |= BILPipelineSmallTypes;
		}
		result = llvm::Type::getIntNTy(*context, width);
		break;
	}
	case BILKindFloatType:
	{
		uint32_t width = static_cast<BILFloatType *>(type)->width;
		result = LLVMFloatTypeOfWidth(*context, width);
		if (width == 16)
		{
			flags |= BILPipelineSmallTypes;
		}
		break;
	}
	case BILKindVectorType:
	{
		BILVectorType *vector = static_cast<BILVectorType *>(type);
		llvm::Type *element = GetLLVMType(vector->ComponentType());
		if (!llvm::VectorType::isValidElementType(element) || vector->componentCount == 0)
		{
			BILAbort("a vector of something that is not a scalar");
		}
		result = llvm::FixedVectorType::get(element, vector->componentCount);
		break;
	}
	case BILKindMatrixType:
	{
		BILMatrixType *matrix = static_cast<BILMatrixType *>(type);
		BILType *column = matrix->ColumnType();
		if (column->kind != BILKindVectorType)
		{
			BILAbort("a matrix whose columns are not vectors");
		}
		BILType *component = column->SubType(0);
		uint32_t columns = matrix->columnCount;
		uint32_t rows = static_cast<BILVectorType *>(column)->componentCount;
		// In a row-major matrix the stored vectors are the rows, so the counts trade places: four
		// columns of three floats become three vectors of four, and at a stride of 16 the type is
		// m3x4. The stride is then the distance between rows.
		if (type->IsRowMajor())
		{
			std::swap(columns, rows);
		}
		result = GetMatrixType(component, columns, rows, type->ArrayStride());
		break;
	}
	case BILKindArrayType:
	{
		BILArrayType *array = static_cast<BILArrayType *>(type);
		if (IsOrContainsOpaque(type))
		{
			result = GetHandleOrArrayType(type);
			break;
		}
		BILType *element = array->ElementType();
		// A runtime array has no length node and becomes an array of zero elements. getelementptr
		// may still index past that bound, while the array adds nothing to the size of the struct
		// that ends with it.
		uint32_t length = array->length != nullptr ? array->ElementCount() : 0;
		llvm::Type *elementType = GetLLVMType(element);
		if (!llvm::ArrayType::isValidElementType(elementType) || !elementType->isSized())
		{
			BILAbort("an array of something that has no size");
		}
		elementType = GetPaddedElementType(elementType, element->ByteSize(), type->ArrayStride(), element->Alignment());
		result = llvm::ArrayType::get(elementType, length);
		break;
	}
	case BILKindStructType:
		// Returns at once because GetStructType stores the struct in typeMap itself, before it
		// looks at the members.
		return GetStructType(type, false);
	case BILKindSamplerType:
	case BILKindImageType:
	case BILKindSampledImageType:
		result = GetHandleOrArrayType(type);
		break;
	case BILKindPointerType:
	{
		BILPointerType *pointer = static_cast<BILPointerType *>(type);
		uint32_t space = AddressSpaceOf(pointer->storageClass);
		llvm::Type *pointee = GetLLVMType(pointer->Pointee());
		// LLVM has no pointer to void, so such a pointer becomes a byte pointer; pointers to
		// functions are treated the same way.
		if (pointee->isVoidTy() || pointee->isFunctionTy())
		{
			pointee = llvm::Type::getInt8Ty(*context);
		}
		result = llvm::PointerType::get(pointee, space);
		break;
	}
	case BILKindFunctionType:
	{
		BILFunctionType *function = static_cast<BILFunctionType *>(type);
		llvm::Type *returnType = GetLLVMType(function->ReturnType());
		std::vector<llvm::Type *> parameters;
		for (uint32_t i = 0; i < function->ParameterCount(); i++)
		{
			BILType *parameter = function->ParameterType(i);
			llvm::Type *translated = nullptr;
			/* Handles are passed as themselves, not through the pointer
			 * SPIR-V gives them; arrays of handle pointers stay behind a
			 * pointer to their Function copy. */
			if (parameter->kind == BILKindPointerType &&
			    IsOrContainsOpaque(static_cast<BILPointerType *>(parameter)->Pointee()))
			{
				BILType *pointee = static_cast<BILPointerType *>(parameter)->Pointee();
				translated = GetLLVMType(pointee);
				if (OpaqueArraysAsPointers() && pointee->kind == BILKindArrayType)
				{
					translated = llvm::PointerType::get(translated, AddressSpaceOf(BILStorageFunction));
				}
			}
			else
			{
				translated = GetLLVMType(parameter);
			}
			if (translated->isVoidTy())
			{
				BILAbort("a parameter of type void");
			}
			parameters.push_back(translated);
		}
		result = llvm::FunctionType::get(returnType, parameters, false);
		break;
	}
	case BILKindAccelerationStructureType:
		result = llvm::PointerType::get(llvm::Type::getInt8Ty(*context), BILSpaceGlobal);
		break;
	case BILKindRayQueryType:
		// RayQueryInitializer fills these fields in order with a location, a running number and a
		// null pointer, so the two must change together. StructType::create makes a new type at
		// each call, and typeMap keeps it to one per SPIR-V type.
		result = llvm::StructType::create(*context,
		                                  {llvm::Type::getInt32Ty(*context), llvm::Type::getInt32Ty(*context),
		                                   llvm::PointerType::get(llvm::Type::getInt8Ty(*context), BILSpaceGlobal)},
		                                  "ZUL::RayQueryType");
		break;
	default:
	{
		std::string text = "the type " + type->name + " (kind " + std::to_string(type->kind) + ") cannot be translated";
		BILAbort(text.c_str());
	}
	}
	// A pointer that leads back to itself through a struct is translated a second time before the
	// first pass gets here. Both passes store the same value, since LLVM keeps one pointer type
	// per pointee and address space.
	typeMap[type] = result;
	return result;
}

// Appends integer members that cover the bytes between two offsets and returns how many were
// added. Each step takes the widest of i32, i16 and i8 that suits the offset and the bytes left.
// From 1 to 8 with an alignment of 4 this gives i8 at 1, i16 at 2 and i32 at 4. A range that is
// empty or runs backwards adds nothing.
uint32_t BILToLLVMTranslator::AppendPaddingMembers(std::vector<llvm::Type *> &members, uint64_t from, uint64_t to,
                                                   uint64_t minimum)
{
	// Padding may be no wider than the strictest alignment among the members so far and the
	// minimum passed in. An i32 in a struct of bytes would raise the struct's alignment to 4 and
	// could change its size.
	uint64_t largest = minimum == 0 ? 1 : minimum;
	for (llvm::Type *member : members)
	{
		largest = std::max<uint64_t>(largest, AbiAlignment(member));
	}
	/* Padding is a member per word: a gap beyond any real layout (an offset
	 * or stride from a malformed module) would take more members than
	 * memory holds. */
	if (to > from && to - from > s_largestPaddedGap)
	{
		std::string text = "a gap of " + std::to_string(to - from) + " bytes in a layout, past the largest one padded";
		BILAbort(text.c_str());
	}
	uint32_t appended = 0;
	uint64_t offset = from;
	while (offset < to)
	{
		if (offset % 4 == 0 && to - offset >= 4 && largest > 3)
		{
			members.push_back(llvm::Type::getInt32Ty(*context));
			offset += 4;
		}
		else if (offset % 2 == 1 || to - offset == 1 || largest < 2)
		{
			members.push_back(llvm::Type::getInt8Ty(*context));
			offset += 1;
			flags |= BILPipelineSmallTypes;
		}
		else
		{
			members.push_back(llvm::Type::getInt16Ty(*context));
			offset += 2;
			flags |= BILPipelineSmallTypes;
		}
		appended++;
	}
	return appended;
}

// Brings an array element up to its stride by wrapping it in a struct with padding behind it. A
// float of 4 bytes at a stride of 16 becomes a struct of the float and three i32 members. A stride
// equal to the size or below it leaves the type bare, so callers cannot count on a wrapper.
llvm::Type *BILToLLVMTranslator::GetPaddedElementType(llvm::Type *type, uint32_t size, uint32_t stride,
                                                      uint32_t scalarAlignment)
{
	if (size == stride || stride < size)
	{
		return type;
	}
	std::vector<llvm::Type *> members{type};
	AppendPaddingMembers(members, size, stride, 0);
	// The wrapper is packed when the element is aligned more strictly than its scalars. A vector
	// of two floats aligned to 8, at a stride of 12, would otherwise be rounded up to 16 bytes.
	// StructType::get returns the same literal type for the same members, so equal elements share
	// a wrapper.
	llvm::StructType *wrapper =
		llvm::StructType::get(*context, members, scalarAlignment < static_cast<uint32_t>(AbiAlignment(type)));
	paddedElementWrappers.insert(wrapper);
	return wrapper;
}

// The name doubles as the lookup key, so whatever shapes the type has to appear in it: vector
// count, lanes, padding bytes after the p, and a suffix for components other than 32-bit floats.
// Four vectors of three floats at a stride of 16 leave 16 - 12 = 4 bytes, hence m4x3p4. The result
// is a struct around one array, and index paths need an extra 0 to enter it.
llvm::StructType *BILToLLVMTranslator::GetMatrixType(BILType *component, uint32_t columns, uint32_t rows,
                                                     uint32_t stride)
{
	uint32_t componentSize = component->ByteSize();
	std::string name = "m" + std::to_string(columns) + "x" + std::to_string(rows);
	if (stride != rows * componentSize)
	{
		name += "p" + std::to_string(stride - rows * componentSize);
	}
	if (!(component->kind == BILKindFloatType && static_cast<BILFloatType *>(component)->width == 32))
	{
		name += TypeSuffixName(component);
	}
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(*context, name))
	{
		return existing;
	}
	llvm::Type *column = llvm::FixedVectorType::get(GetLLVMType(component), rows);
	llvm::Type *element = GetPaddedElementType(column, rows * componentSize, stride, component->Alignment());
	llvm::StructType *matrix = llvm::StructType::create(*context, {llvm::ArrayType::get(element, columns)}, name);
	matrixWrappers.insert(matrix);
	return matrix;
}

// Registers an empty struct, translates the members, decides on packing, then places members and
// padding. One SPIR-V struct may be needed both packed and unpacked, so each form has its own map.
// The packed form has no tail padding, which lets the member that follows it start inside the
// tail.
llvm::StructType *BILToLLVMTranslator::GetStructType(BILType *type, bool packed)
{
	if (packed)
	{
		auto found = packedTypeMap.find(type);
		if (found != packedTypeMap.end())
		{
			return found->second;
		}
	}
	else
	{
		auto found = typeMap.find(type);
		if (found != typeMap.end())
		{
			return llvm::cast<llvm::StructType>(found->second);
		}
	}
	BILStructType *structType = static_cast<BILStructType *>(type);
	llvm::StructType *result = llvm::StructType::create(*context, type->linkName.empty() ? type->name : type->linkName);
	// The struct is registered while it still has no body, so a member that points back to it
	// finds this entry instead of recursing without end.
	structNodeMap[result] = type;
	if (packed)
	{
		packedTypeMap[type] = result;
	}
	else
	{
		typeMap[type] = result;
	}

	uint32_t count = structType->SubTypeCount();
	std::vector<llvm::Type *> memberTypes(count, nullptr);
	std::vector<uint32_t> offsets(count, 0);
	for (uint32_t i = 0; i < count; i++)
	{
		BILType *member = structType->MemberType(i);
		offsets[i] = type->MemberOffset(i);
		// The null entry left here marks a dropped member: the loops below skip it, and its slot
		// in the remap stays -1.
		if (IsOrContainsOpaque(member))
		{
			continue;
		}
		// True when the next member starts before this one's size is used up. A nested struct of
		// 16 bytes whose last member ends at 12, followed by a member at offset 12, gives 12 - 0 <
		// 16 and has to be built without its tail.
		bool tailOverlapped = i + 1 < count && type->MemberOffset(i + 1) >= offsets[i] &&
		                      type->MemberOffset(i + 1) - offsets[i] < member->ByteSize();
		if (member->kind == BILKindStructType)
		{
			memberTypes[i] = GetStructType(member, tailOverlapped);
		}
		else if (member->kind == BILKindArrayType && tailOverlapped && static_cast<BILArrayType *>(member)->length)
		{
			// The last element is left out of the type, and padding in front of the next member
			// covers its bytes. Four floats at a stride of 16 take 64 bytes; with the next member
			// at offset 52 the type holds three elements up to 48, and one i32 fills 48 to 52.
			BILType *element = member->SubType(0);
			uint32_t length = member->ElementCount();
			llvm::Type *elementType = GetPaddedElementType(GetLLVMType(element), element->ByteSize(),
			                                               member->ArrayStride(), element->Alignment());
			memberTypes[i] = llvm::ArrayType::get(elementType, length > 0 ? length - 1 : 0);
		}
		else
		{
			/* A matrix member carries its majorness and stride on the
			 * member; the matrix type of GetLLVMType reads them there. */
			memberTypes[i] = GetLLVMType(member);
		}
	}

	// A struct that is still without its body has no size, so one that holds itself by value is
	// stopped here.
	for (llvm::Type *member : memberTypes)
	{
		if (member != nullptr && (!llvm::StructType::isValidElementType(member) || !member->isSized()))
		{
			std::string text = "struct " + type->name + " has a member that has no size";
			BILAbort(text.c_str());
		}
	}
	bool isPacked = packed;
	// LLVM's own alignment serves only if each member lies on a multiple of it and none is aligned
	// more strictly than the SPIR-V struct. One member that breaks this makes the whole struct
	// packed, and every gap is then spelled out.
	if (!isPacked)
	{
		uint32_t scalarAlignment = type->Alignment();
		for (uint32_t i = 0; i < count; i++)
		{
			if (memberTypes[i] == nullptr)
			{
				continue;
			}
			uint64_t alignment = AbiAlignment(memberTypes[i]);
			if (alignment > scalarAlignment || offsets[i] % alignment != 0)
			{
				isPacked = true;
				break;
			}
		}
	}

	std::vector<llvm::Type *> elements;
	std::vector<int32_t> remap(count, -1);
	uint64_t end = 0;
	uint64_t largest = 1;
	for (uint32_t k = 0; k < count; k++)
	{
		if (memberTypes[k] == nullptr)
		{
			continue;
		}
		uint64_t offset = offsets[k];
		uint64_t alignment = AbiAlignment(memberTypes[k]);
		if (!isPacked)
		{
			largest = std::max(largest, alignment);
			// In an unpacked struct LLVM inserts the gap up to the next aligned offset itself.
			// With a byte at 0 and an i32 at 4, aligning 1 to 4 gives 4 and no padding member is
			// added. With the i32 at 8, three members fill bytes 1 to 8 and the remap sends member
			// 1 to index 4.
			if (offset == llvm::alignTo(end, alignment))
			{
				end = offset;
			}
		}
		// Members have to come in order of rising offsets, since one that starts before the end of
		// its predecessor aborts.
		if (offset < end)
		{
			std::string text = "struct " + type->name + " has overlapping members";
			BILAbort(text.c_str());
		}
		AppendPaddingMembers(elements, end, offset, alignment);
		remap[k] = static_cast<int32_t>(elements.size());
		elements.push_back(memberTypes[k]);
		end = offset + AllocSize(memberTypes[k]);
	}
	// LLVM rounds an unpacked struct up to its strictest member alignment. A larger SPIR-V size
	// needs explicit members: an end of 12, a size of 16 and an alignment of 4 add one i32.
	if (!isPacked && count > 0)
	{
		uint64_t size = type->ByteSize();
		if (size != llvm::alignTo(end, largest) && size > end)
		{
			AppendPaddingMembers(elements, end, size, 0);
		}
	}
	// Keyed by the LLVM struct, because the packed and unpacked forms can differ in padding and so
	// in member positions.
	memberRemap[result] = remap;
	result->setBody(elements, isPacked);
	return result;
}

// The space depends on the execution model as well as the storage class, and for storage buffers
// on the pointer mode of the module. A class that is not listed aborts, so a new one needs a case
// here.
uint32_t BILToLLVMTranslator::AddressSpaceOf(uint32_t storageClass)
{
	uint32_t model = module->ExecutionModel();
	switch (storageClass)
	{
	case BILStorageUniformConstant:
		return model == BILModelKernel ? BILSpaceKernelConstant : BILSpaceUniform;
	case BILStorageInput:
		switch (model)
		{
		case BILModelVertex:
			return BILSpaceVertexInput;
		case BILModelTessellationControl:
			return BILSpaceTessControlInput;
		case BILModelTessellationEvaluation:
			return BILSpaceTessEvaluationInput;
		case BILModelGeometry:
			return BILSpaceGeometryInput;
		case BILModelFragment:
			return BILSpaceFragmentInput;
		case BILModelGLCompute:
			return BILSpaceComputeInput;
		default:
			return BILSpaceOtherInterface;
		}
	case BILStorageOutput:
		switch (model)
		{
		case BILModelVertex:
		case BILModelTessellationEvaluation:
		case BILModelGeometry:
			return BILSpaceStageOutput;
		case BILModelTessellationControl:
			// Outputs of the control stage use the space from which the evaluation stage reads its
			// inputs.
			return BILSpaceTessEvaluationInput;
		case BILModelFragment:
			return BILSpaceFragmentOutput;
		default:
			return BILSpaceOtherInterface;
		}
	case BILStorageUniform:
	case BILStoragePushConstant:
	case BILStorageShaderRecordBufferKHR:
		return BILSpaceUniform;
	case BILStorageWorkgroup:
		return BILSpaceWorkgroup;
	case BILStorageCrossWorkgroup:
	case BILStorageImage:
	case BILStoragePhysicalStorageBuffer:
		return BILSpaceGlobal;
	case BILStorageStorageBuffer:
		return module->UsesFatBufferPointers() ? BILSpaceCheckedBuffer : BILSpaceGlobal;
	case BILStoragePrivate:
	case BILStorageFunction:
	case BILStorageCallableDataKHR:
	case BILStorageIncomingCallableDataKHR:
	case BILStorageRayPayloadKHR:
	case BILStorageIncomingRayPayloadKHR:
		return BILSpacePrivate;
	case BILStorageHitAttributeKHR:
		return BILSpaceHitAttribute;
	case BILStorageTileImageEXT:
		return BILSpaceTileImage;
	default:
	{
		std::string text = "storage class " + std::to_string(storageClass) + " cannot be translated";
		BILAbort(text.c_str());
	}
	}
}

// Turns SPIR-V indices into an LLVM path, adding the steps our wrapper structs need. For m4x3p4
// the indices 2, 1 become 0, 2, 0, 1: into the matrix struct, vector 2, into the padding wrapper,
// lane 1. The path is appended to out without clearing it, and InsertIntoComposite relies on that
// to extend one.
void BILToLLVMTranslator::MapCompositeIndices(llvm::Type *type, const std::vector<uint32_t> &indices,
                                              std::vector<unsigned> &out)
{
	for (uint32_t index : indices)
	{
		// A matrix is entered only when a further index follows, so a path that ends at a matrix
		// names the whole wrapper.
		if (IsMatrixWrapper(type))
		{
			out.push_back(0);
			type = type->getStructElementType(0);
		}
		uint32_t value = index;
		if (llvm::StructType *structType = llvm::dyn_cast<llvm::StructType>(type))
		{
			auto remap = memberRemap.find(structType);
			if (remap != memberRemap.end())
			{
				if (index >= remap->second.size() || remap->second[index] < 0)
				{
					BILAbort("a composite index names a member that has no place");
				}
				value = static_cast<uint32_t>(remap->second[index]);
			}
		}
		out.push_back(value);
		if (llvm::StructType *structType = llvm::dyn_cast<llvm::StructType>(type))
		{
			if (value >= structType->getNumElements())
			{
				BILAbort("a composite index past the members");
			}
			type = structType->getElementType(value);
		}
		else if (type->isArrayTy())
		{
			type = type->getArrayElementType();
		}
		else if (llvm::VectorType *vector = llvm::dyn_cast<llvm::VectorType>(type))
		{
			type = vector->getElementType();
		}
		else
		{
			BILAbort("a composite index into a scalar");
		}
		// Stepping inside right away makes the path end on the element itself, not on the wrapper
		// with its padding.
		if (IsPaddedElementWrapper(type))
		{
			out.push_back(0);
			type = type->getStructElementType(0);
		}
	}
}

// Expects a path already mapped by MapCompositeIndices, with the wrapper steps spelled out; it
// adds none itself.
static llvm::Type *TypeAtIndices(llvm::Type *type, llvm::ArrayRef<unsigned> path)
{
	for (unsigned index : path)
	{
		if (llvm::StructType *structType = llvm::dyn_cast<llvm::StructType>(type))
		{
			type = structType->getElementType(index);
		}
		else if (type->isArrayTy())
		{
			type = type->getArrayElementType();
		}
		else
		{
			type = llvm::cast<llvm::VectorType>(type)->getElementType();
		}
	}
	return type;
}

// insertvalue cannot reach into a vector, so the last index is kept apart. If the others lead to a
// vector, that vector is extracted, changed with insertelement and put back. For m4x3p4 and the
// indices 2, 1 the path is 0, 2, 0 and the lane is 1. Without indices the value replaces the whole
// aggregate.
llvm::Value *BILToLLVMTranslator::InsertIntoComposite(llvm::Value *value, llvm::Value *aggregate,
                                                      const std::vector<uint32_t> &indices)
{
	if (indices.empty())
	{
		return value;
	}
	std::vector<unsigned> path;
	MapCompositeIndices(aggregate->getType(), std::vector<uint32_t>(indices.begin(), indices.end() - 1), path);
	llvm::Type *reached = TypeAtIndices(aggregate->getType(), path);
	if (!reached->isVectorTy())
	{
		MapCompositeIndices(reached, {indices.back()}, path);
		return builder.CreateInsertValue(aggregate, value, path);
	}
	llvm::Value *lane = builder.getInt32(indices.back());
	llvm::Value *vector = path.empty() ? aggregate : builder.CreateExtractValue(aggregate, path);
	llvm::Value *updated = builder.CreateInsertElement(vector, value, lane);
	return path.empty() ? updated : builder.CreateInsertValue(aggregate, updated, path);
}

/* A handle, or an array of them, as values hold it: in shaders a single
 * sampler or image, and an array of them unless the client keeps arrays of
 * handle pointers, is a pointer into the handle's own address space. */
llvm::Type *BILToLLVMTranslator::GetHandleOrArrayType(BILType *type)
{
	llvm::Type *handle = GetImageHandleType(type);
	if (module->ExecutionModel() == BILModelKernel || (type->kind == BILKindArrayType && OpaqueArraysAsPointers()))
	{
		return handle;
	}
	BILType *element = type;
	while (element->kind == BILKindArrayType)
	{
		element = static_cast<BILArrayType *>(element)->ElementType();
	}
	// A sampled image falls to the default and stays the bare handle.
	switch (element->kind)
	{
	case BILKindSamplerType:
		return llvm::PointerType::get(handle, BILSpaceSamplerHandle);
	case BILKindImageType:
		return llvm::PointerType::get(handle, BILSpaceImageHandle);
	default:
		return handle;
	}
}

// Both names are looked up first, because LLVM renames a struct created under a taken name and the
// result would be a different type.
llvm::StructType *BILToLLVMTranslator::GetSamplerLocalType()
{
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(*context, "samplerLocal"))
	{
		return existing;
	}
	llvm::StructType *sampler = llvm::StructType::getTypeByName(*context, "sampler");
	if (sampler == nullptr)
	{
		sampler = llvm::StructType::create(*context, {llvm::Type::getInt32Ty(*context)}, "sampler");
	}
	return llvm::StructType::create(*context, {llvm::PointerType::get(sampler, BILSpaceSamplerHandle)}, "samplerLocal");
}

// Signedness is passed beside the LLVM type because int and uint are both i32 there. Without it,
// matrix names built from this suffix could not tell the two apart.
std::string BILToLLVMTranslator::TypeSuffixName(BILType *type)
{
	if (type->kind == BILKindImageType)
	{
		return ImageTypeSuffix(type);
	}
	std::string text;
	llvm::raw_string_ostream stream(text);
	MangledParameter parameter;
	parameter.type = GetLLVMType(type);
	parameter.isSigned = BILTypeIsSigned(type);
	MangleBuiltinParameterType(stream, parameter);
	return stream.str();
}
