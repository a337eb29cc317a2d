/*
 * Sampler and image classification by struct names and suffixes.
 */
#include "passes/sampler_image.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Value.h>

#include "passes/api_info.h"
#include "passes/compile_failure.h"

// Turns an LLVM type into facts about the sampler or image it stands for, by reading the name of
// its struct. The type is first stripped of pointers, arrays and wrapper structs. The front of the
// remaining name then gives a class, and the part from the last underscore is the key into a table
// of descriptors built once. The decoders check the class before they read the descriptor, and
// leave their outputs untouched when they return false. The value tests at the end use this route
// for GLSL and SPIR-V and hand OpenCL values to separate helpers.
static const char *const UNSUFFIXED_SAMPLER_NAME = "sampler";
static const char *const UNSUFFIXED_SAMPLER_KEY = "_sE";

// Inserts a default entry when the suffix is new, so a repeated suffix gets the same entry back.
// The reference survives later insertions, because std::map does not move its nodes.
SamplerSuffixInfo &GetOrAddSamplerSuffixInfo(SamplerSuffixMap &map, llvm::StringRef suffix)
{
	return map[suffix.str()];
}

// Each use of the macro in the included list expands to a block that fills one entry. It assigns
// all the fields of the descriptor, so if a key occurs twice the later line wins entirely. A new
// field in SamplerSuffixInfo needs a parameter here and a value in each line of the list.
void BuildSamplerSuffixMap(SamplerSuffixMap &map)
{
#define GLINTOR_SAMPLER_SUFFIX(key, type, isArrayed, isMultisample, isShadow, isBuffer, isCubeArray, dim, size) \
	{                                                                                                           \
		SamplerSuffixInfo &info = GetOrAddSamplerSuffixInfo(map, key);                                          \
		info.componentType = type;                                                                              \
		info.arrayed = isArrayed;                                                                               \
		info.multisample = isMultisample;                                                                       \
		info.shadow = isShadow;                                                                                 \
		info.buffer = isBuffer;                                                                                 \
		info.cubeArray = isCubeArray;                                                                           \
		info.dimension = dim;                                                                                   \
		info.sizeComponents = size;                                                                             \
	}
#include "passes/sampler_suffixes.def"
}

const SamplerSuffixMap &GetSamplerSuffixMap()
{
	// The lambda lets the map be const although the builder needs a mutable one. Nothing changes
	// it after that, so lookups need no lock and pointers to its entries stay valid.
	static const SamplerSuffixMap map = []
	{
		SamplerSuffixMap built;
		BuildSamplerSuffixMap(built);
		return built;
	}();
	return map;
}

// Goes by the first letters of the name. Literal structs are turned away before getName, which
// must not be called on them, and a struct without fields does not count.
bool IsMatrixStructType(const llvm::Type *type)
{
	const auto *structType = llvm::dyn_cast<llvm::StructType>(type);
	if (structType == nullptr || structType->isLiteral() || !structType->hasName() || structType->getNumElements() == 0)
	{
		return false;
	}
	llvm::StringRef name = structType->getName();
	return name.startswith("m") || name.startswith("dm");
}

// A bare "sampler" passes too, as its 7 characters exceed 6. Literal structs have no name to ask
// for and are refused first.
static bool HasSamplerOrImageName(const llvm::StructType *structType)
{
	if (structType->isLiteral() || !structType->hasName())
	{
		return false;
	}
	llvm::StringRef name = structType->getName();
	return (name.size() > 6 && name.startswith("sampler")) || (name.size() > 4 && name.startswith("image")) ||
	       (name.size() > 11 && name.startswith("sampledImage"));
}

// Null means there is nothing to strip: either the type is no pointer or it is an opaque one,
// which records no pointee type.
static llvm::Type *PointeeOf(llvm::Type *type)
{
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
	if (pointer == nullptr || pointer->isOpaque())
	{
		return nullptr;
	}
	return pointer->getNonOpaquePointerElementType();
}

// Strips one pointer, then walks down through arrays, then strips one more pointer. For a pointer
// to [4 x { [2 x %sampler_s2d] }] the walk passes the outer array, enters the wrapper's first
// member, and returns %sampler_s2d from the inner array. The result need not be a sampler or even
// a struct, and it is null when an array holds a struct without fields.
llvm::Type *GetSamplerImageStructType(llvm::Type *type)
{
	if (llvm::Type *pointee = PointeeOf(type))
	{
		type = pointee;
	}
	while (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		llvm::Type *element = array->getElementType();
		auto *structType = llvm::dyn_cast<llvm::StructType>(element);
		if (structType == nullptr)
		{
			type = element;
			continue;
		}
		if (HasSamplerOrImageName(structType))
		{
			return structType;
		}
		if (structType->getNumElements() == 0)
		{
			return nullptr;
		}
		// A wrapper is judged by its first member alone; later members are not looked at. If that
		// member is no array, the loop ends here.
		type = structType->getElementType(0);
	}
	if (llvm::Type *pointee = PointeeOf(type))
	{
		return pointee;
	}
	return type;
}

llvm::StringRef GetSamplerImageTypeName(llvm::Type *type)
{
	// The _or_null form is needed because the walk gives null for an array of empty structs. Types
	// without a usable name yield an empty string.
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(GetSamplerImageStructType(type));
	if (structType == nullptr || structType->isLiteral() || !structType->hasName())
	{
		return {};
	}
	return structType->getName();
}

/* The name cut at its last underscore and again at the one before that. */
static llvm::StringRef StemOf(llvm::StringRef name)
{
	size_t last = name.rfind('_');
	if (last == llvm::StringRef::npos)
	{
		return name;
	}
	// At most two parts are cut: "sampler_s2d" and "sampler_x_s2d" both give "sampler", while
	// "sampler_x_y_s2d" gives "sampler_x", which matches no class.
	llvm::StringRef stem = name.substr(0, last);
	size_t before = stem.rfind('_');
	return before == llvm::StringRef::npos ? stem : stem.substr(0, before);
}

// The stem must match a class name exactly. A class does not promise a known suffix, so callers
// still have to handle a failed descriptor lookup.
uint32_t ClassifySamplerImageType(llvm::Type *type)
{
	llvm::Type *candidate = GetSamplerImageStructType(type);
	if (candidate == nullptr)
	{
		return SAMPLER_IMAGE_CLASS_NONE;
	}
	// An array can remain when the walk's last step stripped a second pointer, as with a pointer
	// to a pointer to [3 x %image_s2d]. One more level is opened here.
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(candidate))
	{
		auto *element = llvm::dyn_cast<llvm::StructType>(array->getElementType());
		if (element == nullptr)
		{
			return SAMPLER_IMAGE_CLASS_NONE;
		}
		bool named = !element->isLiteral() && element->hasName();
		if (named && (element->getName().startswith("sampler") || element->getName().startswith("image")))
		{
			candidate = element;
		}
		else if (element->getNumElements() > 0)
		{
			candidate = element->getElementType(0);
		}
		else
		{
			return SAMPLER_IMAGE_CLASS_NONE;
		}
	}
	auto *structType = llvm::dyn_cast<llvm::StructType>(candidate);
	if (structType == nullptr || structType->isLiteral() || !structType->hasName())
	{
		return SAMPLER_IMAGE_CLASS_NONE;
	}
	// For the sampler, image and sampledImage stems, a struct without a body is the plain handle
	// and one with a body gets the separate struct class. The local and pair stems below ignore
	// the difference.
	const bool opaque = structType->isOpaque();
	llvm::StringRef stem = StemOf(structType->getName());
	if (stem == "sampler")
	{
		return opaque ? SAMPLER_IMAGE_CLASS_SAMPLER : SAMPLER_IMAGE_CLASS_SAMPLER_STRUCT;
	}
	if (stem == "image")
	{
		return opaque ? SAMPLER_IMAGE_CLASS_IMAGE : SAMPLER_IMAGE_CLASS_IMAGE_STRUCT;
	}
	if (stem == "sampledImage")
	{
		return opaque ? SAMPLER_IMAGE_CLASS_SAMPLER : SAMPLER_IMAGE_CLASS_SAMPLED_IMAGE_STRUCT;
	}
	if (stem == "samplerLocal")
	{
		return SAMPLER_IMAGE_CLASS_SAMPLER_LOCAL;
	}
	if (stem == "imageLocal")
	{
		return SAMPLER_IMAGE_CLASS_IMAGE_LOCAL;
	}
	if (stem == "samplerImagePairLocal")
	{
		return SAMPLER_IMAGE_CLASS_PAIR_LOCAL;
	}
	if (stem == "samplerImagePair")
	{
		return SAMPLER_IMAGE_CLASS_PAIR;
	}
	return SAMPLER_IMAGE_CLASS_NONE;
}

const SamplerSuffixInfo *LookupSamplerSuffixInfo(llvm::Type *type)
{
	llvm::StringRef name = GetSamplerImageTypeName(type);
	llvm::StringRef key;
	if (name == UNSUFFIXED_SAMPLER_NAME)
	{
		// The bare name has no underscore to cut at, so it borrows a fixed key. Other names
		// without an underscore, the empty one included, have no descriptor.
		key = UNSUFFIXED_SAMPLER_KEY;
	}
	else
	{
		size_t last = name.rfind('_');
		if (last == llvm::StringRef::npos)
		{
			return nullptr;
		}
		// The key keeps its underscore: "sampler_s2d" is looked up as "_s2d".
		key = name.substr(last);
	}
	const SamplerSuffixMap &map = GetSamplerSuffixMap();
	auto found = map.find(key.str());
	return found == map.end() ? nullptr : &found->second;
}

// An unknown suffix also answers 1D, so the caller cannot tell it from a real 1D type.
uint32_t GetSamplerSuffixDimension(llvm::Type *type)
{
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
	return info != nullptr ? info->dimension : SAMPLER_DIM_1D;
}

llvm::Type *GetSamplerResultType(llvm::Type *type, bool forceVector, bool use16BitIntegers)
{
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
	if (info == nullptr)
	{
		return nullptr;
	}
	llvm::LLVMContext &context = type->getContext();
	// Signed and unsigned components share one type, since LLVM integers carry no sign. The 16-bit
	// choice affects integers alone; floats stay at 32 bits.
	llvm::Type *element = info->componentType == SAMPLER_COMPONENT_FLOAT ? llvm::Type::getFloatTy(context)
	                      : use16BitIntegers                             ? llvm::Type::getInt16Ty(context)
	                                                                     : llvm::Type::getInt32Ty(context);
	// A shadow lookup yields a single comparison result, so it is a scalar unless the caller asks
	// for the four-component form.
	if (info->shadow && !forceVector)
	{
		return element;
	}
	return llvm::FixedVectorType::get(element, 4);
}

static bool DecodeFlags(llvm::Type *type, bool &multisample, bool &arrayed, bool &isSigned, bool &isInteger,
                        bool &shadow, bool &buffer)
{
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
	if (info == nullptr)
	{
		return false;
	}
	multisample = info->multisample;
	arrayed = info->arrayed;
	isSigned = info->componentType == SAMPLER_COMPONENT_INT;
	// Relies on the enum order: UINT (0) and INT (1) lie below FLOAT (2).
	isInteger = info->componentType < SAMPLER_COMPONENT_FLOAT;
	shadow = info->shadow;
	buffer = info->buffer;
	return true;
}

// Accepts plain handles and the local image and pair forms. Struct forms, samplerLocal and
// samplerImagePair return false.
bool DecodeSamplerImageFlags(llvm::Type *type, bool &multisample, bool &arrayed, bool &isSigned, bool &isInteger,
                             bool &shadow, bool &buffer)
{
	switch (ClassifySamplerImageType(type))
	{
	case SAMPLER_IMAGE_CLASS_SAMPLER:
	case SAMPLER_IMAGE_CLASS_IMAGE:
	case SAMPLER_IMAGE_CLASS_IMAGE_LOCAL:
	case SAMPLER_IMAGE_CLASS_PAIR_LOCAL:
		return DecodeFlags(type, multisample, arrayed, isSigned, isInteger, shadow, buffer);
	default:
		return false;
	}
}

// Narrower than the decoder above: both image classes are refused. An opaque sampledImage passes,
// since it classifies as a sampler.
bool DecodeSamplerTypeFlags(llvm::Type *type, bool &multisample, bool &arrayed, bool &isSigned, bool &isInteger,
                            bool &shadow, bool &buffer)
{
	uint32_t typeClass = ClassifySamplerImageType(type);
	if (typeClass != SAMPLER_IMAGE_CLASS_SAMPLER && typeClass != SAMPLER_IMAGE_CLASS_PAIR_LOCAL)
	{
		return false;
	}
	return DecodeFlags(type, multisample, arrayed, isSigned, isInteger, shadow, buffer);
}

bool DecodeImageTypeInfo(llvm::Type *type, uint32_t &sizeComponents, bool &isSigned, bool &arrayed)
{
	uint32_t typeClass = ClassifySamplerImageType(type);
	if (typeClass != SAMPLER_IMAGE_CLASS_IMAGE && typeClass != SAMPLER_IMAGE_CLASS_IMAGE_LOCAL)
	{
		return false;
	}
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
	if (info == nullptr)
	{
		return false;
	}
	sizeComponents = info->sizeComponents;
	isSigned = info->componentType == SAMPLER_COMPONENT_INT;
	arrayed = info->arrayed;
	return true;
}

bool GetArrayedFlag(llvm::Type *type, bool samplerTypesOnly)
{
	// Must start as false: the decoders' results are ignored below, and a decoder that fails does
	// not write it.
	bool arrayed = false;
	// Plain images are answered here, so samplerTypesOnly does not affect them. It does matter for
	// imageLocal, which the sampler-only decoder refuses.
	if (ClassifySamplerImageType(type) == SAMPLER_IMAGE_CLASS_IMAGE)
	{
		uint32_t sizeComponents = 0;
		bool isSigned = false;
		DecodeImageTypeInfo(type, sizeComponents, isSigned, arrayed);
		return arrayed;
	}
	bool multisample = false, isSigned = false, isInteger = false, shadow = false, buffer = false;
	if (samplerTypesOnly)
	{
		DecodeSamplerTypeFlags(type, multisample, arrayed, isSigned, isInteger, shadow, buffer);
	}
	else
	{
		DecodeSamplerImageFlags(type, multisample, arrayed, isSigned, isInteger, shadow, buffer);
	}
	return arrayed;
}

/* Value tests by source kind ------------------------------------------------ */

static bool IsGraphicsKind(uint32_t sourceKind)
{
	return sourceKind == API_KIND_GLSL || sourceKind == API_KIND_SPIRV;
}

/* A source kind outside the three fails the compile; the answer is "no". */
static bool CheckSourceKind(uint32_t sourceKind)
{
	if (sourceKind == API_KIND_OPENCL || IsGraphicsKind(sourceKind))
	{
		return true;
	}
	ReportCompileFailure("internal error: sampler or image query for a module of unknown source kind");
	return false;
}

bool IsSamplerValue(uint32_t sourceKind, const llvm::Value *value)
{
	if (!CheckSourceKind(sourceKind))
	{
		return false;
	}
	if (sourceKind == API_KIND_OPENCL)
	{
		return IsOpenCLSamplerValue(value);
	}
	// Exactly the plain class counts; struct, local and pair forms answer no.
	return ClassifySamplerImageType(value->getType()) == SAMPLER_IMAGE_CLASS_SAMPLER;
}

bool IsImageValue(uint32_t sourceKind, const llvm::Value *value)
{
	if (!CheckSourceKind(sourceKind))
	{
		return false;
	}
	if (sourceKind == API_KIND_OPENCL)
	{
		return IsOpenCLImageType(value);
	}
	return ClassifySamplerImageType(value->getType()) == SAMPLER_IMAGE_CLASS_IMAGE;
}

// For graphics modules this is the descriptor's sizeComponents, not its dimension field. It is 0
// for a type that is no image or has an unknown suffix, and unlike IsImageValue it also accepts
// imageLocal types.
uint32_t GetImageDimensionCount(uint32_t sourceKind, const llvm::Value *value)
{
	if (!CheckSourceKind(sourceKind))
	{
		return 0;
	}
	if (sourceKind == API_KIND_OPENCL)
	{
		return GetOpenCLImageDimension(value);
	}
	uint32_t sizeComponents = 0;
	bool isSigned = false, arrayed = false;
	DecodeImageTypeInfo(value->getType(), sizeComponents, isSigned, arrayed);
	return sizeComponents;
}

bool IsArrayedImageValue(uint32_t sourceKind, const llvm::Value *value)
{
	if (!CheckSourceKind(sourceKind))
	{
		return false;
	}
	if (sourceKind == API_KIND_OPENCL)
	{
		return IsOpenCLImageArray(value);
	}
	// The sampler types are decoded as well, so for graphics modules an arrayed sampler also
	// answers yes.
	return GetArrayedFlag(value->getType(), true);
}
