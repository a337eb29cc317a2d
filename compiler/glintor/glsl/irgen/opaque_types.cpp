/*
 * Sampler and image types. Each sampler or image variable becomes a named
 * pair of a sampler part and an image part; the names carry the GLSL type,
 * so later passes tell the kind from the type alone. Structs holding opaque
 * members get a separate "samplerImagePair_container" with just those,
 * because the ordinary struct conversion drops them.
 */
#include <string>
#include <vector>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/type_converter.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"

namespace
{

// A row's position is the specifier's distance from GLSL_TYPE_FIRST_SAMPLER, so lookups index the
// table directly. The specifier field serves the order check below; paired is the sampler of an
// image or the image of a sampler.
struct OpaqueTypeRow
{
	uint32_t specifier;
	const char *suffix;
	uint32_t paired;
};

constexpr OpaqueTypeRow kOpaqueTypes[] = {
#define GLINTOR_OPAQUE_TYPE(specifier, suffix, paired) {GLSL_TYPE_##specifier, suffix, GLSL_TYPE_##paired},
#include "glsl/irgen/opaque_types.def"
#undef GLINTOR_OPAQUE_TYPE
};

// Evaluated at compile time. Row 0 must hold the first sampler and row 3 the specifier three above
// it; a row moved or left out in the .def file would otherwise shift every later suffix and
// pairing.
constexpr bool RowsFollowSpecifiers()
{
	for (uint32_t i = 0; i < sizeof(kOpaqueTypes) / sizeof(kOpaqueTypes[0]); i++)
	{
		if (kOpaqueTypes[i].specifier != GLSL_TYPE_FIRST_SAMPLER + i)
		{
			return false;
		}
	}
	return true;
}
static_assert(RowsFollowSpecifiers(), "one row per specifier from sampler1D on, in order");
// Both ends count, hence the + 1. Together with the order check this makes each index from the
// first sampler to subroutine valid.
static_assert(sizeof(kOpaqueTypes) / sizeof(kOpaqueTypes[0]) == GLSL_TYPE_SUBROUTINE - GLSL_TYPE_FIRST_SAMPLER + 1,
              "rows up to subroutine");

// Indexed by the distance from GLSL_TYPE_FIRST_DMAT, so the order must be that of the specifiers,
// doubles before floats. The assertion below checks the count, not the order.
const char *const MATRIX_SUFFIXES[] = {
	"_dm2x2", "_dm2x3", "_dm2x4", "_dm3x2", "_dm3x3", "_dm3x4", "_dm4x2", "_dm4x3", "_dm4x4",
	"_m2x2",  "_m2x3",  "_m2x4",  "_m3x2",  "_m3x3",  "_m3x4",  "_m4x2",  "_m4x3",  "_m4x4",
};
static_assert(sizeof(MATRIX_SUFFIXES) / sizeof(MATRIX_SUFFIXES[0]) == GLSL_TYPE_LAST_MAT - GLSL_TYPE_FIRST_DMAT + 1,
              "one suffix per matrix");

// Finds or creates a struct by name. When the name exists, body and packed are ignored, so whoever
// creates the type first decides its shape. Creating it again would not replace it: LLVM would
// rename the new type with a numeric suffix.
llvm::StructType *NamedStruct(llvm::LLVMContext &context, const std::string &name, llvm::ArrayRef<llvm::Type *> body,
                              bool packed)
{
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(context, name))
	{
		return existing;
	}
	return llvm::StructType::create(context, body, name, packed);
}

} // namespace

bool IsOpaqueSpecifier(uint32_t specifier)
{
	return (specifier >= GLSL_TYPE_FIRST_SAMPLER && specifier <= GLSL_TYPE_LAST_SAMPLER) ||
	       (specifier >= GLSL_TYPE_FIRST_IMAGE && specifier <= GLSL_TYPE_LAST_IMAGE);
}

// Covers more than the opaque types: matrices and subroutine have suffixes too. The tenth matrix
// specifier, nine above the first, gives "_m2x2". Anything outside the two ranges gives an empty
// string, never null, so callers can append the result unchecked.
const char *GetOpaqueTypeSuffix(uint32_t specifier)
{
	if (specifier >= GLSL_TYPE_FIRST_DMAT && specifier <= GLSL_TYPE_LAST_MAT)
	{
		return MATRIX_SUFFIXES[specifier - GLSL_TYPE_FIRST_DMAT];
	}
	if (specifier >= GLSL_TYPE_FIRST_SAMPLER && specifier <= GLSL_TYPE_SUBROUTINE)
	{
		return kOpaqueTypes[specifier - GLSL_TYPE_FIRST_SAMPLER].suffix;
	}
	return "";
}

uint32_t GetPairedOpaqueType(uint32_t specifier)
{
	// The check also guards the index. Subroutine has a row but is not opaque, so it gives
	// GLSL_TYPE_INVALID like a plain type. The cast gives both arms one type.
	return IsOpaqueSpecifier(specifier) ? kOpaqueTypes[specifier - GLSL_TYPE_FIRST_SAMPLER].paired
	                                    : static_cast<uint32_t>(GLSL_TYPE_INVALID);
}

// Accepts either half of a pair and looks up the other one. The name carries only the sampler's
// suffix, so an image reaches the same struct as the sampler it is paired with. The sampler part
// comes first.
llvm::StructType *GLSLTypeConverter::GetSamplerImagePairType(uint32_t specifier)
{
	const uint32_t paired = GetPairedOpaqueType(specifier);
	const bool isImage = specifier >= GLSL_TYPE_FIRST_IMAGE;
	const uint32_t sampler = isImage ? paired : specifier;
	const uint32_t image = isImage ? specifier : paired;
	const std::string pairName = std::string("samplerImagePair") + GetOpaqueTypeSuffix(sampler);
	if (llvm::StructType *pair = llvm::StructType::getTypeByName(context, pairName))
	{
		return pair;
	}
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::StructType *samplerPart =
		NamedStruct(context, std::string("sampler") + GetOpaqueTypeSuffix(sampler), {i32}, false);
	llvm::StructType *imagePart = NamedStruct(context, std::string("image") + GetOpaqueTypeSuffix(image), {i32}, false);
	return llvm::StructType::create(context, {samplerPart, imagePart}, pairName, true);
}

// Flattens all dimensions into one array whose elements are one-member structs around the pair:
// sizes {3, 4} give 12 elements. A size of zero or below counts as 1, so {-1, 4} gives 4. The
// product is kept in 64 bits.
llvm::Type *GLSLTypeConverter::WrapOpaqueArrayType(llvm::Type *pair, const int32_t *sizes, uint32_t dimensions)
{
	uint64_t count = 1;
	for (uint32_t d = 0; d < dimensions; d++)
	{
		count *= static_cast<uint64_t>(sizes[d] > 0 ? sizes[d] : 1);
	}
	return llvm::ArrayType::get(llvm::StructType::get(context, {pair}, false), count);
}

llvm::Type *GLSLTypeConverter::ConvertOpaqueType(GLSLFullySpecifiedType &type, int32_t outerSizeOverride)
{
	llvm::StructType *pair = GetSamplerImagePairType(type.eTypeSpecifier);
	if (type.ui32ArrayDimensionCount == 0)
	{
		return pair;
	}
	/* The record keeps the new size: later readers of the type see it. */
	if (outerSizeOverride != 0 && outerSizeOverride != -1)
	{
		type.pi32ArraySizes[0] = outerSizeOverride;
	}
	return WrapOpaqueArrayType(pair, type.pi32ArraySizes, type.ui32ArrayDimensionCount);
}

// Walks the members recursively. Null means a symbol lookup or a member's conversion failed; an
// empty struct means there was nothing to collect. Members that are neither opaque nor structs
// leave no slot, so an index into the container is not the index in the GLSL struct.
llvm::Type *GLSLTypeConverter::GetSamplerContainerType(uint32_t structId, GLSLVariableSymbol *variable)
{
	auto *structSymbol =
		static_cast<GLSLStructSymbol *>(LookupSymbol(privateState, symbolTable, structId, true, GLSL_SYMBOL_STRUCT));
	if (structSymbol == nullptr)
	{
		return nullptr;
	}
	const bool inBlock = variable != nullptr && variable->ui32BlockId != 0;
	std::vector<llvm::Type *> contributions;
	for (uint32_t k = 0; k < structSymbol->ui32MemberCount; k++)
	{
		GLSLStructMember &member = structSymbol->psMembers[k];
		GLSLVariableSymbol *memberVariable = &member.sVariable;
		// Inside a block a member may refer to a variable symbol of its own, whose type then
		// replaces the one embedded in the member. An id of 0 means there is no such symbol.
		if (inBlock && member.ui32VariableId != 0)
		{
			auto *referenced = static_cast<GLSLVariableSymbol *>(
				LookupSymbol(privateState, symbolTable, member.ui32VariableId, true, GLSL_SYMBOL_VARIABLE));
			if (referenced == nullptr)
			{
				return nullptr;
			}
			memberVariable = referenced;
		}
		GLSLFullySpecifiedType &memberType = memberVariable->sType;
		llvm::Type *contribution = nullptr;
		if (IsOpaqueSpecifier(memberType.eTypeSpecifier))
		{
			contribution = ConvertVariableType(memberType, 0);
		}
		else if (memberType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			// The member's variable goes along so that an array of nested structs is wrapped by
			// the inner call. A nested struct without opaque members still adds an empty struct
			// here and keeps its slot.
			contribution = GetSamplerContainerType(memberType.ui32NamedTypeId, memberVariable);
		}
		else
		{
			continue;
		}
		if (contribution == nullptr)
		{
			return nullptr;
		}
		contributions.push_back(contribution);
	}
	if (contributions.empty())
	{
		return llvm::StructType::get(context);
	}
	// There is no lookup by name here, so each call makes a distinct type, and LLVM adds a suffix
	// once the name is taken.
	llvm::Type *container = llvm::StructType::create(context, contributions, "samplerImagePair_container", true);
	if (variable == nullptr || variable->sType.ui32ArrayDimensionCount == 0)
	{
		return container;
	}
	// Works on a copy: unlike ConvertOpaqueType, the outer size override does not reach the
	// variable's record.
	std::vector<int32_t> sizes(variable->sType.pi32ArraySizes,
	                           variable->sType.pi32ArraySizes + variable->sType.ui32ArrayDimensionCount);
	if (variable->i32OuterArraySize != 0 && variable->i32OuterArraySize != -1)
	{
		sizes[0] = variable->i32OuterArraySize;
	}
	return WrapOpaqueArrayType(container, sizes.data(), static_cast<uint32_t>(sizes.size()));
}

// Builds the pair type from a sampler, an image or both; a half passed as GLSL_TYPE_INVALID is
// derived from the other.
llvm::StructType *GLSLTypeConverter::GetSamplerImagePairLocalType(uint32_t sampler, uint32_t image, bool extended)
{
	std::string samplerExtra;
	std::string imageExtra;
	// Runs before the missing half is filled in, so a derived half never gets an extra suffix. An
	// extended sampler2D without an image therefore changes only the sampler's name.
	if (extended)
	{
		/* image2D, iimage2D and uimage2D sit three rows before their 3D kinds. */
		if (image == GLSL_TYPE_IMAGE2D || image == GLSL_TYPE_IIMAGE2D || image == GLSL_TYPE_UIMAGE2D)
		{
			imageExtra = GetOpaqueTypeSuffix(image + (GLSL_TYPE_IMAGE3D - GLSL_TYPE_IMAGE2D));
		}
		if (sampler == GLSL_TYPE_SAMPLER2D || sampler == GLSL_TYPE_ISAMPLER2D || sampler == GLSL_TYPE_USAMPLER2D)
		{
			samplerExtra = GetOpaqueTypeSuffix(sampler + 1);
		}
	}
	if (sampler == GLSL_TYPE_INVALID)
	{
		sampler = GetPairedOpaqueType(image);
	}
	if (image == GLSL_TYPE_INVALID)
	{
		image = GetPairedOpaqueType(sampler);
	}
	const std::string samplerSuffix = std::string(GetOpaqueTypeSuffix(sampler)) + samplerExtra;
	const std::string imageSuffix = std::string(GetOpaqueTypeSuffix(image)) + imageExtra;
	const std::string pairName = "samplerImagePairLocal" + samplerSuffix + imageExtra;
	if (llvm::StructType *pair = llvm::StructType::getTypeByName(context, pairName))
	{
		return pair;
	}
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::StructType *samplerLocal = llvm::StructType::getTypeByName(context, "samplerLocal" + samplerSuffix);
	if (samplerLocal == nullptr)
	{
		// The inner part is named without the extra suffix, so plain and extended locals share it.
		llvm::StructType *part =
			NamedStruct(context, std::string("sampler") + GetOpaqueTypeSuffix(sampler), {i32}, true);
		samplerLocal = llvm::StructType::create(context, {part}, "samplerLocal" + samplerSuffix, true);
	}
	llvm::StructType *imageLocal = llvm::StructType::getTypeByName(context, "imageLocal" + imageSuffix);
	if (imageLocal == nullptr)
	{
		llvm::StructType *part = NamedStruct(context, std::string("image") + GetOpaqueTypeSuffix(image), {i32}, true);
		imageLocal = llvm::StructType::create(context, {part, i32}, "imageLocal" + imageSuffix, true);
	}
	// The image comes first here, the reverse of GetSamplerImagePairType, so member indices cannot
	// be shared between the two layouts.
	return llvm::StructType::create(context, {imageLocal, samplerLocal, i32}, pairName, true);
}
