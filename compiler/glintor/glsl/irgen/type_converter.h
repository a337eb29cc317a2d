/*
 * GLSL types to LLVM types. The LLVM type is also the memory layout: every
 * padding word a layout rule asks for is an explicit "pd" (or "dpd") member,
 * so later passes read offsets, in 32-bit components, straight off the type.
 * Structs become packed literal structs, matrices named structs of padded
 * columns, arrays flat LLVM arrays of padded element wrappers; samplers and
 * images become named sampler-image pairs (opaque_types.cpp).
 *
 * Converted structs are cached per struct, layout, storage and per-vertex
 * flag: one struct used under two layouts, or as a plain local and as a
 * block member, has two LLVM forms and each use gets its own.
 */
#ifndef GLINTOR_GLSL_IRGEN_TYPE_CONVERTER_H
#define GLINTOR_GLSL_IRGEN_TYPE_CONVERTER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "passes/address_space_info.h"

namespace llvm
{
class ArrayType;
class LLVMContext;
class Module;
class StructType;
class Type;
} // namespace llvm

struct GLSLCompilerPrivateState;
struct GLSLFullySpecifiedType;
struct GLSLStructSymbol;
struct GLSLSymbolTable;
struct GLSLVariableSymbol;

/* The layout rules of a block, numbered as their layout qualifiers. */
enum LayoutKind : uint32_t
{
	LAYOUT_KIND_SHARED = 1,
	LAYOUT_KIND_PACKED = 2,
	LAYOUT_KIND_STD140 = 3,
	LAYOUT_KIND_STD430 = 4,
};

/* What one struct converted to under one layout and storage. */
struct StructLayoutInfo
{
	/* (member number, type specifier) in LLVM order, opaque members last. */
	std::vector<std::pair<uint32_t, uint32_t>> memberOrder;
	GLSLStructSymbol *structSymbol = nullptr;
	llvm::StructType *type = nullptr;
	bool sorted = false;
	bool hasOpaqueMembers = false;
};

/* The cache key: the storage is part of it because padding depends on it. */
struct StructLayoutKey
{
	uint32_t structId;
	uint32_t layout;
	uint32_t storage;
	bool perVertex;

	bool operator<(const StructLayoutKey &other) const;
};

uint32_t GetLayoutKind(const GLSLFullySpecifiedType &type);
/* The rank of a type specifier in the member order of packed and shared
 * structs (lower first; 0 for structs and unlisted types), and -1, 0 or 1
 * as the first specifier ranks before, with or after the second. */
uint32_t TypeSortRank(uint32_t specifier);
int CompareTypeRank(uint32_t first, uint32_t second);
bool StorageHasLayoutPadding(uint32_t storage);
bool IsPerVertexInputStorage(uint32_t storage);
/* Type specifiers 22 to 39. */
bool IsMatrixSpecifier(uint32_t specifier);
/* The matrix of swapped shape: CxR becomes RxC. */
uint32_t TransposedMatrixSpecifier(uint32_t specifier);
/* Type specifiers 2 to 5 and 22 to 30: an element counts two components. */
bool IsDoubleBasedSpecifier(uint32_t specifier);

bool IsPadTypeName(const char *name, size_t length);
bool IsDoublePadTypeName(const char *name, size_t length);
/* A named struct whose name begins with "pd" (so "pd" itself, not "dpd"). */
bool IsPadType(const llvm::Type *type);
/* "pd" or "dpd": padding that holds no data. */
bool IsPadOrDoublePadType(const llvm::Type *type);

/* Sampler and image types (opaque_types.cpp). */
const char *GetOpaqueTypeSuffix(uint32_t specifier);
/* 0 for a specifier that has no pair. */
uint32_t GetPairedOpaqueType(uint32_t specifier);
bool IsOpaqueSpecifier(uint32_t specifier);

class GLSLTypeConverter
{
  public:
	GLSLTypeConverter(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols, llvm::Module &module,
	                  const AddressSpaceInfo &info);

	/* The usual entry; outerSizeOverride 0 or -1 leaves the outer size. */
	llvm::Type *ConvertVariableType(GLSLFullySpecifiedType &type, int32_t outerSizeOverride, bool *hasOpaque = nullptr);
	/* Null after a failure, which is counted as an internal error. */
	llvm::Type *ConvertGLSLType(GLSLFullySpecifiedType &type, uint32_t structId, uint32_t storage, uint32_t layout,
	                            int32_t outerSizeOverride, bool perVertex, bool *hasOpaque);
	llvm::Type *WrapArrayType(const GLSLFullySpecifiedType &type, uint32_t storage, uint32_t layout,
	                          int32_t outerSizeOverride, llvm::Type *element);
	llvm::Type *ConvertStructType(GLSLFullySpecifiedType &type, uint32_t structId, uint32_t storage, uint32_t layout,
	                              int32_t outerSizeOverride, bool perVertex, bool *hasOpaque);

	llvm::StructType *GetMatrixType(uint32_t specifier, bool std140, bool packed);
	/* The same shape with neither suffix; null for a type that is no matrix. */
	llvm::StructType *GetPlainMatrixType(llvm::Type *matrix);
	/* Components of one padded column; *vectorComponents gets the vector's. */
	uint32_t GetMatrixColumnComponents(llvm::Type *matrix, uint32_t *vectorComponents);
	llvm::StructType *GetPadType();
	llvm::StructType *GetDoublePadType();

	/* The LLVM index of a logical member, skipping pads; -1 when absent.
	 * *offset (when given) grows by the components before it. */
	int32_t GetLLVMMemberIndex(llvm::Type *structType, uint32_t member, uint32_t *offset = nullptr,
	                           llvm::Type **memberType = nullptr);
	int32_t GetStructMemberIndex(llvm::Type *type, uint32_t structId, uint32_t member, uint32_t *offset = nullptr);
	/* The cache entry holding this LLVM struct, preferring the struct's own. */
	const StructLayoutInfo *FindStructLayout(llvm::Type *type, uint32_t structId) const;

	/* Sampler and image variables (opaque_types.cpp). */
	llvm::StructType *GetSamplerImagePairType(uint32_t specifier);
	llvm::Type *WrapOpaqueArrayType(llvm::Type *pair, const int32_t *sizes, uint32_t dimensions);
	llvm::Type *GetSamplerContainerType(uint32_t structId, GLSLVariableSymbol *variable);
	/* The by-value form of a pair, for parameters of user functions; either
	 * specifier may be 0. `extended` gives 2D kinds their 3D suffix too. */
	llvm::StructType *GetSamplerImagePairLocalType(uint32_t sampler, uint32_t image, bool extended);

	uint32_t SizeInComponents(llvm::Type *type) const;

	std::map<StructLayoutKey, StructLayoutInfo> structCache;
	std::map<llvm::StructType *, uint32_t> std430Alignment;
	GLSLCompilerPrivateState *privateState;
	GLSLSymbolTable *symbolTable;
	llvm::Module &module;
	llvm::LLVMContext &context;
	AddressSpaceInfo addressSpaceInfo;

  private:
	llvm::Type *ConvertOpaqueType(GLSLFullySpecifiedType &type, int32_t outerSizeOverride);
	/* The member's alignment in components under the layout. */
	uint32_t MemberAlignment(llvm::Type *member, const GLSLFullySpecifiedType &memberType, uint32_t layout,
	                         bool followsStruct);
	bool Fail();
};

#endif /* GLINTOR_GLSL_IRGEN_TYPE_CONVERTER_H */
