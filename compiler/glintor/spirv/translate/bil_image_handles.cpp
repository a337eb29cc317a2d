/*
 * Samplers, images and sampled images in LLVM IR. In shaders a handle points
 * into an address space of its own (31 for samplers, 32 for images) at a
 * named struct whose name carries the GLSL type; a sampled image is the pair
 * of those pointers by value. Later passes and the built-in expansions know
 * the handles by these names only, so the spellings are shared with the GLSL
 * front end's table. Kernels use OpenCL's forms: an integer sampler and an
 * opaque "opencl.image…_t" pointer.
 */
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/types.h"
#include "spirv/bil_client.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

/* A runtime array has no length: LLVM arrays take the largest one. */
const uint64_t s_runtimeArrayLength = 4294967295u;

/* Buffers read as 2D images have no GLSL type; their codes follow the
 * table's last row. */
const uint32_t s_firstBufferAs2DCode = 0x88;
// Indexed by the type code minus 0x88, so the order here is part of the numbering: code 0x8A gives
// index 2, "_usb2d". ImageTypeSuffix bounds the index with a literal 6, which has to change
// together with the number of entries.
const char *const s_bufferAs2DSuffixes[] = {"_sb2d", "_isb2d", "_usb2d", "_Ib2d", "_iIb2d", "_uIb2d"};

/* The lengths of nested arrays from the outside in, and the innermost
 * element below them. */
BILType *InnermostElement(BILType *type, std::vector<uint64_t> &lengths)
{
	// Counts array levels. The check runs before the push, so 64 levels pass, the 65th aborts, and
	// lengths holds at most 64 entries.
	uint32_t depth = 0;
	while (type->kind == BILKindArrayType)
	{
		/* A hostile module can nest arrays without end. */
		if (++depth > 64)
		{
			BILAbort("an array of handles nested more than 64 deep");
		}
		BILArrayType *array = static_cast<BILArrayType *>(type);
		// Lengths are pushed as the walk goes inwards, so an array of 2 arrays of 3 gives {2, 3}.
		// A null length marks a runtime array.
		lengths.push_back(array->length != nullptr ? array->ElementCount() : s_runtimeArrayLength);
		type = array->ElementType();
	}
	return type;
}

// Inverse of InnermostElement: rebuilds the nesting around another element type. With no lengths
// the element comes back unchanged, so callers need no separate path for types that are not
// arrays.
llvm::Type *WrapInArrays(llvm::Type *element, const std::vector<uint64_t> &lengths)
{
	// Runs from the last length to the first because the innermost array must be built first: {2,
	// 3} makes [3 x T], then [2 x [3 x T]]. A forward walk would swap the dimensions.
	for (auto length = lengths.rbegin(); length != lengths.rend(); ++length)
	{
		element = llvm::ArrayType::get(element, *length);
	}
	return element;
}

// Aborts instead of returning null or a type of another kind, so callers use the result without
// checking it.
BILType *ImageOfSampledImage(BILType *type)
{
	BILType *image = static_cast<BILSampledImageType *>(type)->Image();
	if (image == nullptr || image->kind != BILKindImageType)
	{
		BILAbort("a sampled image whose image type is not an image");
	}
	return image;
}

} // namespace

// Maps an image type to the suffix its struct names share with the GLSL table. The 2D buffer codes
// are tested first because they have no row in that table. A code of 0, or one that is not an
// opaque specifier, aborts, since a made-up suffix would name a type that nothing else knows.
std::string ImageTypeSuffix(const BILType *image)
{
	uint32_t code = image->ImageTypeCode();
	if (code >= s_firstBufferAs2DCode && code < s_firstBufferAs2DCode + 6)
	{
		return s_bufferAs2DSuffixes[code - s_firstBufferAs2DCode];
	}
	if (code != 0 && IsOpaqueSpecifier(code))
	{
		return GetOpaqueTypeSuffix(code);
	}
	std::string text = "the image type " + image->name + " has no sampler or image type of its own";
	BILAbort(text.c_str());
}

// Without a client the answer is no, and GetImageHandleType then describes an array of sampled
// images as one pair of pointers to arrays.
bool BILToLLVMTranslator::OpaqueArraysAsPointers() const
{
	return client != nullptr && client->OpaqueArraysAsPointers() != 0;
}

// Looks the name up before creating because struct names are unique within an LLVM context:
// creating a second "sampler" would make LLVM append a number, and lookups by name would miss it.
// When the name exists, body is ignored, so each caller must pass the same body for the same name.
llvm::StructType *BILToLLVMTranslator::NamedStruct(const std::string &name, llvm::ArrayRef<llvm::Type *> body)
{
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(*context, name))
	{
		return existing;
	}
	return llvm::StructType::create(*context, body, name);
}

// Builds the name recursively, the element's name first and this array's length after it. The
// innermost length therefore comes first: an array of 2 arrays of 3 samplers is "sampler[3][2]".
std::string BILToLLVMTranslator::GetImageHandleTypeName(BILType *type)
{
	switch (type->kind)
	{
	case BILKindSamplerType:
		return "sampler";
	case BILKindImageType:
		return "image" + ImageTypeSuffix(type);
	case BILKindSampledImageType:
		return "sampledImage" + ImageTypeSuffix(ImageOfSampledImage(type));
	case BILKindArrayType:
	{
		BILArrayType *array = static_cast<BILArrayType *>(type);
		// A runtime array is spelled "[0]" in the name, although its LLVM array type uses
		// s_runtimeArrayLength.
		uint32_t length = array->length != nullptr ? array->ElementCount() : 0;
		return GetImageHandleTypeName(array->ElementType()) + "[" + std::to_string(length) + "]";
	}
	default:
	{
		std::string text = "the type " + type->name + " is not a sampler, an image or an array of them";
		BILAbort(text.c_str());
	}
	}
}

// Returns the struct a handle points at, or an array of such structs, for a plain image or
// sampler. The pointer into the handle address space is added around it further down, for the
// members of a sampled image. Arrays take one of two shapes, depending on OpaqueArraysAsPointers.
llvm::Type *BILToLLVMTranslator::GetImageHandleType(BILType *type)
{
	llvm::Type *i32 = llvm::Type::getInt32Ty(*context);
	if (module->ExecutionModel() == BILModelKernel)
	{
		switch (type->kind)
		{
		case BILKindSamplerType:
			return i32;
		case BILKindImageType:
		{
			BILImageType *image = static_cast<BILImageType *>(type);
			// The name is put together from the dimension and the arrayed flag: an arrayed 1D
			// image becomes "opencl.image1d_array_t".
			std::string name = "opencl.image";
			name += image->dim == BILDim1D ? "1d" : image->dim == BILDimBuffer ? "1d_buffer" : "2d";
			name += image->arrayed ? "_array" : "";
			name += "_t";
			// Reuses the context's struct of that name, for the same reason as NamedStruct. That
			// helper does not fit here because it gives the struct a body, and this one must stay
			// opaque.
			llvm::StructType *opaque = llvm::StructType::getTypeByName(*context, name);
			if (opaque == nullptr)
			{
				opaque = llvm::StructType::create(*context, name);
			}
			return llvm::PointerType::get(opaque, BILSpaceGlobal);
		}
		case BILKindSampledImageType:
			return llvm::StructType::create(*context, {GetImageHandleType(ImageOfSampledImage(type)), i32});
		default:
			BILAbort("an array of samplers or images in a kernel");
		}
	}

	// Holds for arrays alone. The recursive calls below pass a single image or sampler, so they
	// get the bare struct even when the client wants pointers.
	bool asPointers = OpaqueArraysAsPointers() && type->kind == BILKindArrayType;
	std::vector<uint64_t> lengths;
	BILType *element = InnermostElement(type, lengths);
	if (element->kind == BILKindSamplerType || element->kind == BILKindImageType)
	{
		bool sampler = element->kind == BILKindSamplerType;
		llvm::Type *handle =
			sampler ? NamedStruct("sampler", {i32}) : NamedStruct(GetImageHandleTypeName(element), {i32, i32});
		if (asPointers)
		{
			// Puts the pointer on the element before the arrays are wrapped around it, which gives
			// an array of handles and not a handle to an array.
			handle = llvm::PointerType::get(handle, sampler ? BILSpaceSamplerHandle : BILSpaceImageHandle);
		}
		return WrapInArrays(handle, lengths);
	}
	if (element->kind != BILKindSampledImageType)
	{
		std::string text = "the type " + type->name + " is not a sampler, an image or an array of them";
		BILAbort(text.c_str());
	}
	BILType *image = ImageOfSampledImage(element);
	BILType *sampler = module->GetSamplerType();
	if (asPointers)
	{
		// An array of pairs. The struct takes the element's name without lengths, and its body
		// equals the one a single sampled image gets below, so both can share the type in either
		// order of creation.
		llvm::StructType *pair =
			NamedStruct(GetImageHandleTypeName(element),
		                {llvm::PointerType::get(GetImageHandleType(image), BILSpaceImageHandle),
		                 llvm::PointerType::get(GetImageHandleType(sampler), BILSpaceSamplerHandle)});
		return WrapInArrays(pair, lengths);
	}
	// Uses the name of the whole type, lengths included, because the body depends on them. Four
	// sampled images become one struct "sampledImage…[4]" holding a pointer to [4 x image] and a
	// pointer to [4 x sampler].
	std::string name = GetImageHandleTypeName(type);
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(*context, name))
	{
		return existing;
	}
	llvm::Type *images = WrapInArrays(GetImageHandleType(image), lengths);
	llvm::Type *samplers = WrapInArrays(GetImageHandleType(sampler), lengths);
	return llvm::StructType::create(
		*context,
		{llvm::PointerType::get(images, BILSpaceImageHandle), llvm::PointerType::get(samplers, BILSpaceSamplerHandle)},
		name);
}

// An image's local form is its handle plus an i32. A sampled image's is the image's local form
// followed by the sampler's, so its two handles sit at index paths {0, 0} and {1, 0}, which
// MakeLocalImage fills.
llvm::StructType *BILToLLVMTranslator::GetLocalImageType(BILType *type)
{
	if (type->kind == BILKindImageType)
	{
		return NamedStruct("imageLocal" + ImageTypeSuffix(type), {GetLLVMType(type), llvm::Type::getInt32Ty(*context)});
	}
	if (type->kind != BILKindSampledImageType)
	{
		BILAbort("a local image form of something that is not an image or a sampled image");
	}
	BILType *image = ImageOfSampledImage(type);
	return NamedStruct("samplerImagePairLocal" + ImageTypeSuffix(image),
	                   {GetLocalImageType(image), GetSamplerLocalType()});
}

// Wraps a handle value in the local struct of the given type. It starts from undef and inserts
// just the handles, so the i32 beside the image handle stays undefined and must not be read.
llvm::Value *BILToLLVMTranslator::MakeLocalImage(BILType *type, llvm::Value *value)
{
	llvm::StructType *local = GetLocalImageType(type);
	llvm::Value *result = llvm::UndefValue::get(local);
	/* The value comes from the module's own operands: one that is not the
	 * handle its type says must not reach LLVM's builders. */
	if (type->kind == BILKindImageType)
	{
		llvm::Type *member = local->getElementType(0);
		if (!value->getType()->isPointerTy())
		{
			BILAbort("an image operand that is not an image");
		}
		// The pointer types can differ without an error: EmitImageSample may pass a type rebuilt
		// with another depth, whose struct has another name than the one the value was made with.
		if (value->getType() != member)
		{
			value = builder.CreatePointerCast(value, member);
		}
		return builder.CreateInsertValue(result, value, {0});
	}
	auto *pair = llvm::dyn_cast<llvm::StructType>(value->getType());
	llvm::Type *imageMember = llvm::cast<llvm::StructType>(local->getElementType(0))->getElementType(0);
	llvm::Type *samplerMember = llvm::cast<llvm::StructType>(local->getElementType(1))->getElementType(0);
	// The null test must come first, since the others read the pair. The image may be any pointer,
	// as it is cast below, but the sampler's type has to match exactly.
	if (pair == nullptr || pair->getNumElements() != 2 || !pair->getElementType(0)->isPointerTy() ||
	    pair->getElementType(1) != samplerMember)
	{
		BILAbort("a sampled-image operand that is not a sampled image");
	}
	llvm::Value *image = builder.CreateExtractValue(value, {0});
	if (image->getType() != imageMember)
	{
		image = builder.CreatePointerCast(image, imageMember);
	}
	result = builder.CreateInsertValue(result, image, {0, 0});
	return builder.CreateInsertValue(result, builder.CreateExtractValue(value, {1}), {1, 0});
}

// Joins the mangled parameter types in the order given. Signedness is passed beside the LLVM type
// because LLVM integers do not carry it.
std::string BILToLLVMTranslator::ParameterTypeSuffix(const std::vector<BILType *> &types)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	for (BILType *type : types)
	{
		MangledParameter parameter;
		parameter.type = GetLLVMType(type);
		parameter.isSigned = BILTypeIsSigned(type);
		MangleBuiltinParameterType(stream, parameter);
	}
	return stream.str();
}

// Builds the pair by value: image in member 0, sampler in member 1. TranslateImage and
// MakeLocalImage read the members by these positions.
llvm::Value *BILToLLVMTranslator::TranslateSampledImage(BILInstruction &instruction)
{
	llvm::Type *result = GetLLVMType(instruction.resultType);
	auto *pair = llvm::dyn_cast<llvm::StructType>(result);
	if (pair == nullptr || pair->getNumElements() != 2)
	{
		BILAbort("OpSampledImage whose result is not a sampled image");
	}
	llvm::Value *image = OperandValue(instruction, 0);
	llvm::Value *sampler = OperandValue(instruction, 1);
	if (image == nullptr || sampler == nullptr)
	{
		BILAbort("OpSampledImage of an image or sampler that has no value");
	}
	llvm::Type *imageMember = pair->getElementType(0);
	// A differing image pointer is cast to the member's type, while a differing sampler aborts
	// below. Inserting a value of the wrong type would produce invalid IR.
	if (image->getType() != imageMember)
	{
		if (!image->getType()->isPointerTy() || !imageMember->isPointerTy())
		{
			BILAbort("OpSampledImage of something that is not an image");
		}
		image = builder.CreatePointerCast(image, imageMember);
	}
	if (sampler->getType() != pair->getElementType(1))
	{
		BILAbort("OpSampledImage of something that is not a sampler");
	}
	llvm::Value *value = builder.CreateInsertValue(llvm::UndefValue::get(pair), image, {0});
	return builder.CreateInsertValue(value, sampler, {1});
}

// Takes the image back out of member 0. A struct without members is refused first, as there would
// be nothing to extract.
llvm::Value *BILToLLVMTranslator::TranslateImage(BILInstruction &instruction)
{
	llvm::Value *sampledImage = OperandValue(instruction, 0);
	if (sampledImage == nullptr || !sampledImage->getType()->isStructTy() ||
	    sampledImage->getType()->getStructNumElements() == 0)
	{
		BILAbort("OpImage of something that is not a sampled image");
	}
	return builder.CreateExtractValue(sampledImage, {0});
}
