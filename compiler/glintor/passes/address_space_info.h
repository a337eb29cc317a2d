/*
 * AddressSpaceInfo: how large a type or a pointer is in the Uniflex back
 * end's units, 32-bit words (dwords) for registers and constant data and
 * bytes for memory, per address space of the system's modules. A small value
 * object over the module's data layout; it owns nothing.
 */
#ifndef GLINTOR_PASSES_ADDRESS_SPACE_INFO_H
#define GLINTOR_PASSES_ADDRESS_SPACE_INFO_H

#include <cstdint>

namespace llvm
{
class Constant;
class DataLayout;
class Module;
class StructType;
class Type;
} // namespace llvm

/* The address spaces whose sizes are fixed here. */
enum QluAddressSpace : unsigned
{
	QLU_AS_PRIVATE = 0,
	QLU_AS_GLOBAL = 1,
	QLU_AS_CONSTANT = 2,
	QLU_AS_LOCAL = 3,
	QLU_AS_GENERIC = 4,
	QLU_AS_WIDE_POINTER = 5,
	QLU_AS_DESCRIPTOR_FIRST = 31, /* one dword each: 31 and 32 */
	QLU_AS_DESCRIPTOR_LAST = 32,
	QLU_AS_LAYOUT_FIRST = 33, /* 33 to 37 sized by the data layout */
	QLU_AS_LAYOUT_LAST = 37,
};

struct AddressSpaceInfo
{
	const llvm::DataLayout *dataLayout = nullptr;
	bool vec3IsDwordAligned = false;

	/* A space outside the table fails the compile (compile_failure.h) and
	 * counts one dword. */
	uint32_t GetPointerSizeInDwords(unsigned addressSpace) const;
	/* Products wrap at 32 bits. */
	uint32_t GetTypeSizeInDwords(llvm::Type *type) const;
	uint32_t GetElementOffsetInDwords(llvm::Type *aggregate, uint32_t index) const;
	uint32_t GetIndexPathOffsetInDwords(llvm::Type *type, const uint32_t *indices, uint32_t count) const;
	uint32_t GetPairMemberOffsetInDwords(llvm::StructType *pair, uint32_t part) const;
	uint32_t GetPairMemberTypeAndOffset(llvm::StructType *pair, uint32_t part, llvm::Type *&memberType) const;
	uint64_t GetTypeAllocSize(llvm::Type *type) const;
	uint64_t GetTypeStoreSize(llvm::Type *type) const;
};

void InitAddressSpaceInfo(AddressSpaceInfo &info, const llvm::Module &module);

/* Writes the constant's scalars one after another, without padding, from
 * `out` (a zero-filled buffer of the constant type's allocation size) and
 * returns the position after the last byte. Zero, undefined and null parts
 * are skipped over. Mixed aggregates therefore lay out unevenly: a zero
 * member advances by its allocation size, a non-zero one by its scalars'. */
uint8_t *FlattenConstantElements(const llvm::Constant *constant, uint8_t *out, const AddressSpaceInfo &info);

#endif /* GLINTOR_PASSES_ADDRESS_SPACE_INFO_H */
