/*
 * Sampler and image classification. Graphics modules name their sampler and
 * image types with a stem (sampler, image, samplerImagePair ...) and a
 * suffix such as _s2d; this turns such a type into facts. OpenCL modules
 * are told apart by their "opencl.image" types instead.
 */
#ifndef GLINTOR_PASSES_SAMPLER_IMAGE_H
#define GLINTOR_PASSES_SAMPLER_IMAGE_H

#include <cstdint>
#include <map>
#include <string>

#include <llvm/ADT/StringRef.h>

namespace llvm
{
class Type;
class Value;
} // namespace llvm

enum SamplerComponentType : uint32_t
{
	SAMPLER_COMPONENT_UINT = 0,
	SAMPLER_COMPONENT_INT = 1,
	SAMPLER_COMPONENT_FLOAT = 2,
};

enum SamplerDimension : uint32_t
{
	SAMPLER_DIM_1D = 0,
	SAMPLER_DIM_2D = 1,
	SAMPLER_DIM_3D = 2,
	SAMPLER_DIM_CUBE = 3,
};

struct SamplerSuffixInfo
{
	uint32_t componentType = SAMPLER_COMPONENT_UINT;
	bool arrayed = false;
	bool multisample = false;
	bool shadow = false;
	bool buffer = false;
	bool cubeArray = false;
	uint32_t dimension = SAMPLER_DIM_1D;
	uint32_t sizeComponents = 0;
};

enum SamplerImageClass : uint32_t
{
	SAMPLER_IMAGE_CLASS_NONE = 0,
	SAMPLER_IMAGE_CLASS_SAMPLER = 1,
	SAMPLER_IMAGE_CLASS_IMAGE = 2,
	SAMPLER_IMAGE_CLASS_SAMPLER_STRUCT = 3,
	SAMPLER_IMAGE_CLASS_IMAGE_STRUCT = 4,
	SAMPLER_IMAGE_CLASS_SAMPLED_IMAGE_STRUCT = 5,
	SAMPLER_IMAGE_CLASS_PAIR = 6,
	SAMPLER_IMAGE_CLASS_SAMPLER_LOCAL = 7,
	SAMPLER_IMAGE_CLASS_IMAGE_LOCAL = 8,
	SAMPLER_IMAGE_CLASS_PAIR_LOCAL = 9,
};

using SamplerSuffixMap = std::map<std::string, SamplerSuffixInfo>;

/* The process-wide map; built once, on first use from any thread. */
const SamplerSuffixMap &GetSamplerSuffixMap();
void BuildSamplerSuffixMap(SamplerSuffixMap &map);
SamplerSuffixInfo &GetOrAddSamplerSuffixInfo(SamplerSuffixMap &map, llvm::StringRef suffix);

bool IsMatrixStructType(const llvm::Type *type);
llvm::Type *GetSamplerImageStructType(llvm::Type *type);
llvm::StringRef GetSamplerImageTypeName(llvm::Type *type);
uint32_t ClassifySamplerImageType(llvm::Type *type);
/* The descriptor of the type's suffix, or null when the suffix is unknown
 * (SPIR-V type names come from outside the library). */
const SamplerSuffixInfo *LookupSamplerSuffixInfo(llvm::Type *type);
uint32_t GetSamplerSuffixDimension(llvm::Type *type);
llvm::Type *GetSamplerResultType(llvm::Type *type, bool forceVector, bool use16BitIntegers);
bool DecodeSamplerImageFlags(llvm::Type *type, bool &multisample, bool &arrayed, bool &isSigned, bool &isInteger,
                             bool &shadow, bool &buffer);
bool DecodeSamplerTypeFlags(llvm::Type *type, bool &multisample, bool &arrayed, bool &isSigned, bool &isInteger,
                            bool &shadow, bool &buffer);
bool DecodeImageTypeInfo(llvm::Type *type, uint32_t &sizeComponents, bool &isSigned, bool &arrayed);
/* The arrayed flag: an image's from the short image query, any other
 * type's from the sampler-type flags (samplerTypesOnly) or the full ones. */
bool GetArrayedFlag(llvm::Type *type, bool samplerTypesOnly);

bool IsSamplerValue(uint32_t sourceKind, const llvm::Value *value);
uint32_t GetImageDimensionCount(uint32_t sourceKind, const llvm::Value *value);
bool IsArrayedImageValue(uint32_t sourceKind, const llvm::Value *value);
bool IsImageValue(uint32_t sourceKind, const llvm::Value *value);

#endif /* GLINTOR_PASSES_SAMPLER_IMAGE_H */
