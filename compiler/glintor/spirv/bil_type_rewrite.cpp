/*
 * Type construction from lists (function and struct types), substitution of
 * one type for another inside composites, and the classification of image
 * types for the translator's built-in naming.
 */
#include <atomic>

#include "bil_module.h"
#include "bil_types.h"

// Relaxed ordering is enough because readers use only this value; it does not publish any other
// memory written before the store.
static std::atomic<uint32_t> s_initSetting{0};

void BILSetInitSetting(uint32_t setting)
{
	s_initSetting.store(setting, std::memory_order_relaxed);
}

uint32_t BILInitSetting()
{
	return s_initSetting.load(std::memory_order_relaxed);
}

// The receiver becomes the return type, sub-type 0 of the prototype. The prototype is a temporary;
// the returned pointer is the module's own node, so equal signatures give the same pointer.
BILType *BILType::GetFunctionType(const std::vector<BILType *> &parameters)
{
	if (module == nullptr)
	{
		BILAbort("GetFunctionType on a type outside any module");
	}
	return module->GetUniqueType(BILFunctionType(this, parameters));
}

// Member names take no part in type equality: a request that differs from an existing struct in
// its names alone gets that struct, with the names it already has.
BILType *BILModule::CreateStructType(const std::vector<BILType *> &memberTypes,
                                     const std::vector<std::string> &memberNames,
                                     const std::vector<BILDecorationMap> &memberDecorations,
                                     const BILDecorationMap &decorations)
{
	BILStructType prototype;
	for (BILType *member : memberTypes)
	{
		prototype.AddMember(member);
	}
	// The name and decoration lists may be shorter than the member list. With three members and
	// one name, members 1 and 2 keep the empty name from AddMember; surplus entries are ignored.
	for (size_t i = 0; i < memberNames.size() && i < memberTypes.size(); i++)
	{
		prototype.memberNames[i] = memberNames[i];
	}
	for (size_t i = 0; i < memberDecorations.size() && i < memberTypes.size(); i++)
	{
		prototype.memberDecorations[i] = memberDecorations[i];
	}
	// Must come before the lookup, since decorations are part of equality.
	prototype.CopyDecorationsFrom(decorations);
	return GetUniqueType(prototype);
}

// The match is tested before the pointer check, so a pointer type can itself be replaced, but its
// pointee is not rewritten. Stopping there also ends the recursion for a struct that reaches
// itself through a pointer.
BILType *BILType::Substitute(BILType *oldType, BILType *newType)
{
	if (this == oldType)
	{
		return newType;
	}
	if (kind == BILKindPointerType)
	{
		return this;
	}
	return SubstituteInComposite(oldType, newType);
}

// Works bottom-up and leaves this node untouched, so its other users keep the old type. For struct
// {bool, float} with bool replaced by uint, the list becomes {uint, float} and a new struct is
// requested; without a match the receiver itself is returned.
BILType *BILType::SubstituteInComposite(BILType *oldType, BILType *newType)
{
	std::vector<BILType *> replaced;
	bool changed = false;
	for (BILType *sub : subTypes)
	{
		BILType *result = sub != nullptr ? sub->Substitute(oldType, newType) : nullptr;
		changed |= result != sub;
		replaced.push_back(result);
	}
	return changed ? RebuildWithSubTypes(replaced) : this;
}

// Takes the sub-types in the order of subTypes. An array keeps its length node, since only its
// element is a sub-type. Substitute and WidenBool return a pointer receiver early, so neither
// brings one here.
BILType *BILType::RebuildWithSubTypes(const std::vector<BILType *> &replaced)
{
	switch (kind)
	{
	case BILKindVectorType:
		return module->GetVectorType(static_cast<BILVectorType *>(this)->componentCount, replaced[0]);
	case BILKindMatrixType:
		return module->GetMatrixType(static_cast<BILMatrixType *>(this)->columnCount, replaced[0], decorations);
	case BILKindArrayType:
		return module->CreateArrayType(static_cast<BILArrayType *>(this)->length, replaced[0], decorations);
	case BILKindStructType:
	{
		BILStructType *structType = static_cast<BILStructType *>(this);
		return module->CreateStructType(replaced, structType->memberNames, structType->memberDecorations, decorations);
	}
	case BILKindPointerType:
		return replaced[0]->GetPointerType(static_cast<BILPointerType *>(this)->storageClass);
	default:
		BILAbort("a rebuild of a function, image or sampled-image type");
	}
}

// A vector of four bools becomes a vector of four 32-bit unsigned integers. A struct member that
// is a pointer to bool stays as it is, because substitution does not pass through pointers.
BILType *BILType::WidenBool()
{
	BILType *boolType = module->GetBoolType();
	BILType *uintType = module->GetIntType(32, 0);
	if (this == boolType)
	{
		return uintType;
	}
	if (kind == BILKindPointerType)
	{
		return this;
	}
	return SubstituteInComposite(boolType, uintType);
}

/* ---- image classification ----------------------------------------------- */

enum
{
	// The class values are row numbers of the tables below, so their order must match the rows.
	ClassFloat = 0,
	ClassSigned = 1,
	ClassUnsigned = 2,
	DimIndexCount = 7,
};

/* Codes by [component class][dimension index], for the shapes whose code
 * depends on both. Dimension index: 1D, 2D, 3D, Cube, Rect, Buffer, Buffer
 * read as 2D. */
static const uint8_t s_sampledPlain[3][DimIndexCount] = {
	/* Float */ {0x28, 0x29, 0x2a, 0x2b, 0x4a, 0x4d, 0x88},
	/* Signed */ {0x42, 0x43, 0x44, 0x45, 0x4b, 0x4e, 0x89},
	/* Unsigned */ {0x42, 0x43, 0x44, 0x45, 0x4b, 0x4f, 0x8a},
};
// A zero entry is a shape without a code, such as an arrayed 3D image. It is returned as it
// stands, with no error reported.
static const uint8_t s_sampledArrayed[3][DimIndexCount] = {
	/* Float */ {0x33, 0x34, 0, 0x3f, 0, 0, 0},
	/* Signed */ {0x35, 0x36, 0, 0x40, 0, 0, 0},
	/* Unsigned */ {0x37, 0x38, 0, 0x41, 0, 0, 0},
};
// Depth codes do not depend on the component class, so these tables have the dimension index
// alone.
static const uint8_t s_sampledDepth[DimIndexCount] = {0x2c, 0x2d, 0, 0x2e, 0x2f, 0, 0};
static const uint8_t s_sampledDepthArrayed[DimIndexCount] = {0x30, 0x31, 0, 0x32, 0, 0, 0};
// Multisampled codes depend on the component class alone; the dimension is not consulted.
static const uint8_t s_sampledMS[3] = {0x50, 0x51, 0x52};
static const uint8_t s_sampledMSArrayed[3] = {0x39, 0x3a, 0x3b};

static const uint8_t s_storagePlain[3][DimIndexCount] = {
	/* Float */ {0x5c, 0x56, 0x59, 0x65, 0x5f, 0x62, 0x8b},
	/* Signed */ {0x5d, 0x57, 0x5a, 0x66, 0x60, 0x63, 0x8c},
	/* Unsigned */ {0x5e, 0x58, 0x5b, 0x67, 0x61, 0x64, 0x8d},
};
static const uint8_t s_storageArrayed[3][DimIndexCount] = {
	/* Float */ {0x68, 0x6e, 0, 0x6b, 0, 0, 0},
	/* Signed */ {0x69, 0x6f, 0, 0x6c, 0, 0, 0},
	/* Unsigned */ {0x6a, 0x70, 0, 0x6d, 0, 0, 0},
};
static const uint8_t s_storageMS[3] = {0x74, 0x75, 0x76};
static const uint8_t s_storageMSArrayed[3] = {0x71, 0x72, 0x73};

// Single bits, so a combination such as ShapeDepth | ShapeArrayed (3) can be one case label.
enum
{
	ShapeArrayed = 1,
	ShapeDepth = 2,
	ShapeMS = 4,
};

// Returns the invalid code so that callers can report and return in one statement. An image
// outside any module gives 0 with no message.
static uint32_t ImageCodeError(const BILType *image, const char *what)
{
	if (image->module != nullptr)
	{
		image->module->ReportError(std::string("image type ") + image->name + ": " + what);
	}
	return 0;
}

// Reduces the image to a component class, a dimension index and a shape, then reads one table. A
// sampled, non-arrayed float 2D image has class 0, index 1 and shape 0, giving
// s_sampledPlain[0][1], which is 0x29.
uint32_t BILType::ImageTypeCode() const
{
	if (kind != BILKindImageType)
	{
		return ImageCodeError(this, "not an image type");
	}
	const BILImageType *image = static_cast<const BILImageType *>(this);
	const BILType *sampledType = image->SampledType();
	uint32_t componentClass;
	if (sampledType != nullptr && sampledType->kind == BILKindFloatType)
	{
		componentClass = ClassFloat;
	}
	else if (sampledType != nullptr && sampledType->kind == BILKindIntType)
	{
		componentClass = static_cast<const BILIntType *>(sampledType)->signedness ? ClassSigned : ClassUnsigned;
	}
	else
	{
		return ImageCodeError(this, "sampled type is neither a float nor an integer type");
	}

	uint32_t dimIndex;
	switch (image->dim)
	{
	case BILDim1D:
		dimIndex = 0;
		break;
	case BILDim2D:
		dimIndex = 1;
		break;
	case BILDim3D:
		dimIndex = 2;
		break;
	case BILDimCube:
		dimIndex = 3;
		break;
	case BILDimRect:
		dimIndex = 4;
		break;
	case BILDimBuffer:
		// Only the low byte counts: a setting of 0x100 still selects column 5, while 0x101 selects
		// column 6.
		dimIndex = (BILInitSetting() & 0xff) != 0 ? 6 : 5;
		break;
	case BILDimSubpassData:
		// Subpass data shares the 2D column and is treated as sampled below, whatever its sampled
		// field says. Tile image data shares the column too, but follows that field.
		dimIndex = 1;
		break;
	case BILDimTileImageDataEXT:
		dimIndex = 1;
		break;
	default:
		return ImageCodeError(this, "unknown image dimension");
	}

	// Only a depth value of exactly 1 sets the depth bit; SPIR-V's 2, meaning no indication,
	// counts as not depth.
	uint32_t shape =
		(image->arrayed ? ShapeArrayed : 0) | (image->depth == 1 ? ShapeDepth : 0) | (image->ms ? ShapeMS : 0);
	bool sampled = image->sampled == 1 || image->dim == BILDimSubpassData;
	if (sampled)
	{
		switch (shape)
		{
		case 0:
			return s_sampledPlain[componentClass][dimIndex];
		case ShapeArrayed:
			return s_sampledArrayed[componentClass][dimIndex];
		case ShapeDepth:
			return s_sampledDepth[dimIndex];
		case ShapeDepth | ShapeArrayed:
			return s_sampledDepthArrayed[dimIndex];
		case ShapeMS:
			return s_sampledMS[componentClass];
		case ShapeMS | ShapeArrayed:
			return s_sampledMSArrayed[componentClass];
		default:
			return ImageCodeError(this, "multisampled depth image");
		}
	}
	// Depth has no storage codes of its own, so the bit is masked off: shape 3 (arrayed and depth)
	// uses the arrayed table. The multisampled cases test the unmasked shape to reject depth.
	switch (shape & ~ShapeDepth)
	{
	case 0:
		return s_storagePlain[componentClass][dimIndex];
	case ShapeArrayed:
		return s_storageArrayed[componentClass][dimIndex];
	case ShapeMS:
		return (shape & ShapeDepth) ? ImageCodeError(this, "multisampled depth image") : s_storageMS[componentClass];
	default:
		return (shape & ShapeDepth) ? ImageCodeError(this, "multisampled depth image")
		                            : s_storageMSArrayed[componentClass];
	}
}
