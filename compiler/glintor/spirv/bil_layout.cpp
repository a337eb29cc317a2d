/*
 * Type sizes and memory layout. One set of rules serves every storage
 * class: explicit layout decorations win (Offset on a member, ArrayStride,
 * MatrixStride); without them the layout is scalar, every type aligned to
 * its largest scalar component, vectors not to their own size. Only a
 * pointer to StorageBuffer (fat when the module checks buffer ranges) and
 * a 3-component vector in a kernel depend on the module.
 */
#include <algorithm>

#include "bil_constants.h"
#include "bil_module.h"
#include "bil_types.h"

// The alignment may be any number but 0, not just a power of two: 13 rounded to 4 gives 16.
static uint32_t RoundUp(uint32_t value, uint32_t alignment)
{
	return alignment * ((value + alignment - 1) / alignment);
}

// The flag separates an explicit 0, which is a valid Offset, from a missing decoration.
static uint32_t DecorationValue(const BILDecorationMap &decorations, uint32_t decoration, bool *present)
{
	uint32_t value = 0;
	*present = decorations.FindLiteral(decoration, &value);
	return value;
}

// The width is in bits. The type must be an integer or a float, since any kind other than an
// integer is read as a float.
static uint32_t ScalarWidth(const BILType *type)
{
	return type->kind == BILKindIntType ? static_cast<const BILIntType *>(type)->width
	                                    : static_cast<const BILFloatType *>(type)->width;
}

// A type without a module counts as a kernel type, so its 3-component vectors are sized as four.
static uint32_t ExecutionModelOf(const BILType *type)
{
	return type->module != nullptr ? type->module->ExecutionModel() : static_cast<uint32_t>(BILModelKernel);
}

// Size in bytes, padding included. Vectors are peeled in the loop while m collects their component
// counts: three 32-bit floats give 3 * 4 = 12, or 16 in a kernel.
uint32_t BILType::ByteSize() const
{
	uint32_t m = 1;
	const BILType *type = this;
	for (;;)
	{
		switch (type->kind)
		{
		case BILKindBoolType:
			return m;
		case BILKindIntType:
		case BILKindFloatType:
			return m * ((ScalarWidth(type) + 7) / 8);
		case BILKindVectorType:
		{
			uint32_t count = static_cast<const BILVectorType *>(type)->componentCount;
			if (count == 3 && ExecutionModelOf(type) == BILModelKernel)
			{
				count = 4;
			}
			m *= count;
			type = type->SubType(0);
			continue;
		}
		case BILKindMatrixType:
		{
			const BILMatrixType *matrix = static_cast<const BILMatrixType *>(type);
			// Counts the vectors as they lie in memory, rows for a row-major matrix. Four columns
			// of three 32-bit floats, row-major and undecorated, give 3 rows of stride 16, so 48
			// bytes.
			uint32_t n = matrix->IsRowMajor() ? static_cast<const BILVectorType *>(matrix->ColumnType())->componentCount
			                                  : matrix->columnCount;
			return m * n * matrix->ArrayStride();
		}
		case BILKindArrayType:
		{
			const BILArrayType *array = static_cast<const BILArrayType *>(type);
			// With 0 bytes here, a struct that ends in such an array ends at the array's offset,
			// before rounding.
			if (!array->HasElements())
			{
				return 0;
			}
			return m * array->ElementCount() * array->ArrayStride();
		}
		case BILKindStructType:
		{
			uint32_t count = type->SubTypeCount();
			// Has to come first, because count - 1 would wrap for an empty struct.
			if (count == 0)
			{
				return 0;
			}
			uint32_t a = type->Alignment();
			uint32_t end = type->MemberOffset(count - 1) + type->MemberSize(count - 1);
			// A 32-bit member at 0 and a 16-bit one at 4 end at byte 6, which rounds up to 8, so
			// that structs in an array stay aligned.
			return m * RoundUp(end, a);
		}
		case BILKindPointerType:
			if (static_cast<const BILPointerType *>(type)->storageClass == BILStorageStorageBuffer &&
			    type->module != nullptr && type->module->UsesFatBufferPointers())
			{
				return 20 * m;
			}
			return 8 * m;
		case BILKindAccelerationStructureType:
		case BILKindRayQueryType:
			return 8 * m;
		default:
			BILAbort("ByteSize of a type without a size");
		}
	}
}

uint32_t BILType::Alignment() const
{
	switch (kind)
	{
	case BILKindBoolType:
		// ByteSize gives a boolean 1 byte, so this alignment is what makes the default stride of a
		// boolean array 4.
		return 4;
	case BILKindIntType:
	case BILKindFloatType:
	case BILKindPointerType:
	case BILKindAccelerationStructureType:
		return ByteSize();
	case BILKindVectorType:
	case BILKindArrayType:
		// The element decides: a vector of three 32-bit floats is aligned to 4, not to 12 or 16.
		return SubType(0)->Alignment();
	case BILKindMatrixType:
		return SubType(0)->SubType(0)->Alignment();
	case BILKindStructType:
	{
		if (decorations.Find(BILDecorationCPacked))
		{
			return 1;
		}
		// Starting at 1 gives an empty struct a valid alignment, which RoundUp can divide by.
		uint32_t alignment = 1;
		for (uint32_t i = 0; i < SubTypeCount(); i++)
		{
			alignment = std::max(alignment, MemberAlignment(i));
		}
		return alignment;
	}
	case BILKindRayQueryType:
		return 4;
	default:
		BILAbort("Alignment of a type without a layout");
	}
}

uint32_t BILType::MemberSize(uint32_t member) const
{
	const BILType *type = SubType(member);
	// Opaque members occupy no bytes. They are tested first because ByteSize aborts on kinds
	// without a size.
	return type->IsOpaqueOrArrayOfOpaque() ? 0 : type->ByteSize();
}

uint32_t BILType::MemberAlignment(uint32_t member) const
{
	// A packed struct places its members end to end, whatever their types.
	if (decorations.Find(BILDecorationCPacked))
	{
		return 1;
	}
	const BILType *type = SubType(member);
	return type->IsOpaqueOrArrayOfOpaque() ? 4 : type->Alignment();
}

static const BILDecorationMap &MemberDecorations(const BILType *structType, uint32_t member)
{
	return static_cast<const BILStructType *>(structType)->memberDecorations[member];
}

uint32_t BILType::MemberOffset(uint32_t member) const
{
	bool explicitOffset;
	uint32_t offset = DecorationValue(MemberDecorations(this, member), BILDecorationOffset, &explicitOffset);
	if (explicitOffset)
	{
		return offset;
	}
	/* A member without Offset follows the one before it: where that member
	 * has an explicit Offset, the running offset restarts there, so a
	 * partly decorated struct does not place a member over an earlier one. */
	uint32_t sum = 0;
	for (uint32_t i = 0; i < member; i++)
	{
		uint32_t start = DecorationValue(MemberDecorations(this, i), BILDecorationOffset, &explicitOffset);
		sum = (explicitOffset ? start : RoundUp(sum, MemberAlignment(i))) + MemberSize(i);
	}
	// For undecorated 32-bit, 16-bit and 32-bit integers the sum runs 4, then 6, and the third
	// member lands on 8.
	return RoundUp(sum, MemberAlignment(member));
}

bool BILType::IsRowMajor() const
{
	return decorations.Find(BILDecorationRowMajor);
}

// Bytes from one element, or one matrix row or column, to the next. A decorated stride is returned
// as it stands, without rounding.
uint32_t BILType::ArrayStride() const
{
	bool present;
	switch (kind)
	{
	case BILKindArrayType:
	{
		uint32_t stride = DecorationValue(decorations, BILDecorationArrayStride, &present);
		return present ? stride : RoundUp(SubType(0)->ByteSize(), Alignment());
	}
	case BILKindMatrixType:
	{
		uint32_t stride = DecorationValue(decorations, BILDecorationMatrixStride, &present);
		if (present)
		{
			return stride;
		}
		const BILMatrixType *matrix = static_cast<const BILMatrixType *>(this);
		const BILVectorType *column = static_cast<const BILVectorType *>(matrix->ColumnType());
		// Components in one stored vector: a row has as many as the matrix has columns. Two
		// columns of three 32-bit floats, column-major, give a stride of 12.
		uint32_t k = IsRowMajor() ? matrix->columnCount : column->componentCount;
		return RoundUp(k * column->ComponentType()->ByteSize(), Alignment());
	}
	case BILKindVectorType:
		return SubType(0)->ByteSize();
	default:
		BILAbort("ArrayStride of a type without a stride");
	}
}

// Size up to the end of the last member's data, without trailing padding. The loop goes down
// through last members and adds up their offsets until it meets something other than a struct.
uint32_t BILType::UsedSize() const
{
	uint32_t sum = 0;
	const BILType *type = this;
	while (type->kind == BILKindStructType)
	{
		uint32_t count = type->SubTypeCount();
		if (count == 0)
		{
			return sum;
		}
		sum += type->MemberOffset(count - 1);
		type = type->SubType(count - 1);
		if (type->IsOpaqueOrArrayOfOpaque())
		{
			return sum;
		}
	}
	if (type->kind != BILKindArrayType)
	{
		return sum + type->ByteSize();
	}
	/* The last element's offset plus its used size. A runtime array counts
	 * no elements; its used size is its own offset, never less, even when
	 * the element has trailing padding (a vec3 with stride 16). */
	uint32_t size = type->ByteSize();
	uint32_t stride = type->ArrayStride();
	uint32_t element = type->SubType(0)->UsedSize();
	if (size == 0)
	{
		return sum;
	}
	// Four 32-bit vec3 with stride 16 give 64 - 16 + 12 = 60.
	return sum + size - stride + element;
}

// Multiplies the lengths of all nested array levels and returns the type inside them: lengths 3
// and 4 give 12. The length is 0 when the type is no array and -1 when a level has no length.
const BILType *BILType::TotalArrayLength(int32_t *length) const
{
	const BILType *type = this;
	/* Nested lengths of a hostile module multiply past 32 bits: the product
	 * stops at the largest length, which no caller can lay out. */
	int64_t product = 0;
	while (type->kind == BILKindArrayType)
	{
		const BILArrayType *array = static_cast<const BILArrayType *>(type);
		if (!array->HasElements())
		{
			product = -1;
		}
		else if (product != -1)
		{
			// A product of 0 stands for no level counted yet. The cap after each step keeps the
			// next 64-bit multiplication from overflowing.
			product = std::min<int64_t>((product == 0 ? 1 : product) * static_cast<int64_t>(array->ElementCount()),
			                            INT32_MAX);
		}
		type = array->ElementType();
	}
	*length = static_cast<int32_t>(product);
	return type;
}

// Looks through one array level only. For an array of arrays of structs it returns false, with
// *structType set to the inner array.
bool BILType::AsStructOrArrayOfStruct(bool *isArray, BILNode **length, const BILType **structType) const
{
	*isArray = kind == BILKindArrayType;
	*length = *isArray ? static_cast<const BILArrayType *>(this)->length : nullptr;
	const BILType *inner = *isArray ? SubType(0) : this;
	*structType = inner;
	return inner->kind == BILKindStructType;
}

uint32_t BILType::LocationCount() const
{
	uint32_t m = 1;
	const BILType *type = this;
	for (;;)
	{
		if (type->kind == BILKindMatrixType || (type->kind == BILKindArrayType && type->HasElements()))
		{
			m *= type->ElementCount();
			type = type->SubType(0);
			continue;
		}
		if (type->kind == BILKindArrayType)
		{
			/* A runtime array takes the locations of one element. */
			type = type->SubType(0);
			continue;
		}
		if (type->kind == BILKindVectorType)
		{
			const BILVectorType *vector = static_cast<const BILVectorType *>(type);
			// Each component takes whole 32-bit words, four to a location: three 64-bit components
			// need 6 words and so 2 locations, three 32-bit ones need 1.
			uint32_t words = (vector->ComponentType()->ByteSize() + 3) / 4;
			return m * ((vector->componentCount * words + 3) / 4);
		}
		if (type->kind == BILKindStructType)
		{
			uint32_t sum = 0;
			for (uint32_t i = 0; i < type->SubTypeCount(); i++)
			{
				sum += type->SubType(i)->LocationCount();
			}
			return m * sum;
		}
		return m;
	}
}

// Takes the bytes packed so far and returns the total with this type added, so calls can be
// chained over a list of types.
uint32_t BILType::AddPackedSize(bool relaxed, uint32_t count)
{
	if (kind != BILKindVectorType && kind != BILKindMatrixType && kind != BILKindArrayType && kind != BILKindStructType)
	{
		uint32_t b = GetHalfPrecisionType(relaxed)->ByteSize();
		// Sizes of four bytes and more start at a multiple of 4, smaller ones follow directly: a
		// 4-byte scalar after 2 bytes gives 4 + 4 = 8.
		return b + (b > 3 ? RoundUp(count, 4) : count);
	}
	if (!HasElements())
	{
		return count;
	}
	for (uint32_t i = 0; i < ElementCount(); i++)
	{
		bool elementRelaxed = relaxed;
		if (kind == BILKindStructType)
		{
			// A struct member's own decoration replaces the inherited setting, in both directions.
			elementRelaxed = MemberDecorations(this, i).Find(BILDecorationRelaxedPrecision);
		}
		count = Element(i)->AddPackedSize(elementRelaxed, count);
	}
	return count;
}

// Replaces integers and floats under 32 bits at any depth. A type with nothing to widen returns
// itself, and the recursion relies on that: it compares pointers to see whether a part changed.
BILType *BILType::WidenSmallScalars()
{
	BILModule *owner = module;
	if (kind == BILKindIntType && static_cast<BILIntType *>(this)->width < 32)
	{
		return owner->GetIntType(32, static_cast<BILIntType *>(this)->signedness);
	}
	if (kind == BILKindFloatType && static_cast<BILFloatType *>(this)->width < 32)
	{
		return owner->GetFloatType(32);
	}
	std::vector<BILType *> widened;
	bool changed = false;
	for (uint32_t i = 0; i < SubTypeCount(); i++)
	{
		widened.push_back(SubType(i)->WidenSmallScalars());
		changed = changed || widened.back() != SubType(i);
	}
	return changed ? RebuildWithSubTypes(widened) : this;
}
