/*
 * Type and pointer sizes per address space, and the flattening of constant
 * initialisers into bytes.
 */
#include "passes/address_space_info.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"
#include "passes/sampler_image.h"

// Measures types, pointers and member offsets in dwords, and writes constant initialisers out as
// bytes. InitAddressSpaceInfo has to run first, because the size queries read the data layout and
// the vec3 flag it stores. GetTypeSizeInDwords is the centre: element, index path and pair member
// offsets are sums or multiples of its results, so a change in how it counts moves them as well.
// Its sizes have no padding between struct members, while the allocation and store sizes follow
// the data layout, so the two kinds of size can differ for one type.
static const char *const UNKNOWN_ADDRESS_SPACE = "Unknown address space.";
static const char *const BAD_PAIR_PART = "internal error: a sampler-image pair has only parts 0 and 1";
static const char *const BAD_SCALAR_WIDTH = "internal error: a constant scalar of an unsupported width";

static const uint32_t DWORD_BYTES = 4;
static const uint32_t WIDE_POINTER_DWORDS = 2;

// The record points into the module's own data layout, so it is valid only while that module
// lives.
void InitAddressSpaceInfo(AddressSpaceInfo &info, const llvm::Module &module)
{
	info.dataLayout = &module.getDataLayout();
	llvm::LLVMContext &context = module.getContext();
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	// Where the layout aligns <3 x i32> to 16 bytes and i32 to 4, the flag is false and a
	// three-element vector takes four dwords; where both are aligned to 4 bytes, it takes three.
	info.vec3IsDwordAligned =
		info.dataLayout->getABITypeAlign(llvm::FixedVectorType::get(i32, 3)) == info.dataLayout->getABITypeAlign(i32);
}

uint32_t AddressSpaceInfo::GetPointerSizeInDwords(unsigned addressSpace) const
{
	if (addressSpace <= QLU_AS_LOCAL || (addressSpace >= QLU_AS_LAYOUT_FIRST && addressSpace <= QLU_AS_LAYOUT_LAST))
	{
		// The layout answers in bytes: a 64-bit pointer gives 8 / 4 = 2 dwords.
		return dataLayout->getPointerSize(addressSpace) / DWORD_BYTES;
	}
	if (addressSpace == QLU_AS_GENERIC || addressSpace == QLU_AS_WIDE_POINTER)
	{
		return WIDE_POINTER_DWORDS;
	}
	ReportCompileFailure(UNKNOWN_ADDRESS_SPACE);
	return 1;
}

/* Pointers into these spaces count as the object they point to. */
static bool CountsAsPointee(unsigned addressSpace)
{
	switch (addressSpace)
	{
	case 6:
	case 10:
	case 12:
	case 13:
	case 14:
	case 15:
	case 17:
	case 18:
	case 19:
		return true;
	default:
		return false;
	}
}

// Peels the type from the outside in and multiplies counts as it goes; only struct members
// recurse. `inner` gathers the array and vector counts of the current level, and `outer` takes
// them over once a scalar or a pointer is reached. With the vec3 flag false, [2 x <3 x double>]
// gives inner 2 * 4 = 8, then 2 * 8 = 16 dwords.
uint32_t AddressSpaceInfo::GetTypeSizeInDwords(llvm::Type *type) const
{
	uint32_t outer = 1;
	uint32_t inner = 1;
	for (;;)
	{
		while (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
		{
			inner *= static_cast<uint32_t>(array->getNumElements());
			type = array->getElementType();
		}
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
		{
			uint32_t count = vector->getNumElements();
			inner *= (count == 3 && !vec3IsDwordAligned) ? 4 : count;
			type = vector->getElementType();
			continue;
		}
		if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
		{
			uint32_t sum = 0;
			for (llvm::Type *member : structType->elements())
			{
				sum += GetTypeSizeInDwords(member);
			}
			return inner * outer * sum;
		}
		uint32_t typeClass = ClassifySamplerImageType(type);
		if (typeClass == SAMPLER_IMAGE_CLASS_SAMPLER || typeClass == SAMPLER_IMAGE_CLASS_IMAGE)
		{
			return inner * outer;
		}
		auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
		if (pointer == nullptr)
		{
			// A scalar of 32 bits or fewer takes a whole dword, so <4 x i8> counts four dwords
			// here although it fills only four bytes in memory.
			outer *= inner;
			if (type->isIntegerTy(64) || type->isDoubleTy())
			{
				return 2 * outer;
			}
			if (type->isIntegerTy(128) || type->isFP128Ty() || type->isPPC_FP128Ty())
			{
				return 4 * outer;
			}
			return outer;
		}
		llvm::Type *pointee = pointer->isOpaque() ? nullptr : pointer->getNonOpaquePointerElementType();
		if (auto *function = llvm::dyn_cast_or_null<llvm::FunctionType>(pointee))
		{
			// A pointer to a function is measured as the function's return type, with the counts
			// gathered so far still in `inner`.
			type = function->getReturnType();
			continue;
		}
		outer *= inner;
		unsigned addressSpace = pointer->getAddressSpace();
		// `inner` has already been folded into `outer`, so it restarts at 1 or the counts would be
		// multiplied in twice. An opaque pointer has no pointee to measure and goes on to the
		// pointer size below.
		if (CountsAsPointee(addressSpace) && pointee != nullptr)
		{
			inner = 1;
			type = pointee;
			continue;
		}
		// These two spaces must be caught here, since GetPointerSizeInDwords does not accept them.
		if (addressSpace == QLU_AS_DESCRIPTOR_FIRST || addressSpace == QLU_AS_DESCRIPTOR_LAST)
		{
			return outer;
		}
		return outer * GetPointerSizeInDwords(addressSpace);
	}
}

uint32_t AddressSpaceInfo::GetElementOffsetInDwords(llvm::Type *aggregate, uint32_t index) const
{
	if (index == 0)
	{
		return 0;
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(aggregate))
	{
		uint32_t offset = 0;
		// An index past the last member gives the size of the whole struct.
		for (uint32_t i = 0; i < index && i < structType->getNumElements(); ++i)
		{
			offset += GetTypeSizeInDwords(structType->getElementType(i));
		}
		return offset;
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(aggregate))
	{
		return index * GetTypeSizeInDwords(array->getElementType());
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(aggregate))
	{
		// Elements inside a vector are packed even where the vector as a whole is padded: element
		// 2 of a <3 x float> is at dword 2, while element 2 of an array of them is at 8 if the
		// vec3 flag is false.
		return index * GetTypeSizeInDwords(vector->getElementType());
	}
	return 0;
}

/* The member or element type at the index, or null. */
static llvm::Type *IndexedType(llvm::Type *aggregate, uint32_t index)
{
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(aggregate))
	{
		return index < structType->getNumElements() ? structType->getElementType(index) : nullptr;
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(aggregate))
	{
		return array->getElementType();
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(aggregate))
	{
		return vector->getElementType();
	}
	return nullptr;
}

// The path starts inside `type`, with no leading pointer index. For { i32, [2 x <3 x float>] } and
// the path 1, 1, 2 the offset is 1 + 4 + 2 = 7 dwords with the vec3 flag false. The walk ends
// early at a scalar or at a member index out of range.
uint32_t AddressSpaceInfo::GetIndexPathOffsetInDwords(llvm::Type *type, const uint32_t *indices, uint32_t count) const
{
	uint32_t offset = 0;
	for (uint32_t i = 0; i < count && type != nullptr; ++i)
	{
		offset += GetElementOffsetInDwords(type, indices[i]);
		type = IndexedType(type, indices[i]);
	}
	return offset;
}

/* Part 0 of a sampler-image pair is member 0, part 1 member 1. */
static const uint32_t g_pairPartMembers[2] = {0, 1};

uint32_t AddressSpaceInfo::GetPairMemberTypeAndOffset(llvm::StructType *pair, uint32_t part,
                                                      llvm::Type *&memberType) const
{
	// Cleared first so that a caller sees null, not a stale type, when the part is refused.
	memberType = nullptr;
	if (part >= 2 || pair->getNumElements() < 2)
	{
		ReportCompileFailure(BAD_PAIR_PART);
		return 0;
	}
	uint32_t member = g_pairPartMembers[part];
	memberType = pair->getElementType(member);
	return GetElementOffsetInDwords(pair, member);
}

uint32_t AddressSpaceInfo::GetPairMemberOffsetInDwords(llvm::StructType *pair, uint32_t part) const
{
	llvm::Type *memberType = nullptr;
	return GetPairMemberTypeAndOffset(pair, part, memberType);
}

uint64_t AddressSpaceInfo::GetTypeAllocSize(llvm::Type *type) const
{
	return dataLayout->getTypeAllocSize(type).getFixedSize();
}

uint64_t AddressSpaceInfo::GetTypeStoreSize(llvm::Type *type) const
{
	// Rounds bits up to bytes without tail padding: <3 x i32> stores 96 / 8 = 12 bytes even where
	// its allocation size is 16.
	return (dataLayout->getTypeSizeInBits(type).getFixedSize() + 7) / 8;
}

static uint8_t *WriteLittleEndian(uint8_t *out, uint64_t bits, uint64_t size)
{
	// A refused width, such as the 16 bytes of an i128, still moves the position on, so later
	// elements keep their places.
	if (size != 1 && size != 2 && size != 4 && size != 8)
	{
		ReportCompileFailure(BAD_SCALAR_WIDTH);
		return out + size;
	}
	for (uint64_t i = 0; i < size; ++i)
	{
		out[i] = static_cast<uint8_t>(bits >> (8 * i));
	}
	return out + size;
}

uint8_t *FlattenConstantElements(const llvm::Constant *constant, uint8_t *out, const AddressSpaceInfo &info)
{
	if (llvm::isa<llvm::ConstantAggregate>(constant) || llvm::isa<llvm::ConstantExpr>(constant))
	{
		for (const llvm::Use &operand : constant->operands())
		{
			out = FlattenConstantElements(llvm::cast<llvm::Constant>(operand.get()), out, info);
		}
		return out;
	}
	// Packed arrays and vectors of simple scalars hold raw data instead of operands, so the
	// operand loop above would find nothing in them.
	if (const auto *data = llvm::dyn_cast<llvm::ConstantDataSequential>(constant))
	{
		for (unsigned i = 0; i < data->getNumElements(); ++i)
		{
			out = FlattenConstantElements(data->getElementAsConstant(i), out, info);
		}
		return out;
	}
	// The allocation size sets both the bytes written and the step: an i1 takes one byte. A
	// non-zero <3 x i32> goes through its elements and advances 12 bytes, but a zero one ends here
	// and advances 16 if so aligned.
	uint64_t size = info.GetTypeAllocSize(constant->getType());
	if (const auto *integer = llvm::dyn_cast<llvm::ConstantInt>(constant))
	{
		return WriteLittleEndian(out, integer->getValue().getLoBits(64).getZExtValue(), size);
	}
	if (const auto *floating = llvm::dyn_cast<llvm::ConstantFP>(constant))
	{
		return WriteLittleEndian(out, floating->getValueAPF().bitcastToAPInt().getLoBits(64).getZExtValue(), size);
	}
	/* Undefined, zero and null parts, and addresses (globals), which the
	 * writer fills in by other means, take their room and write nothing. */
	return out + size;
}
