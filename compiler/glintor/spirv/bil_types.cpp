/*
 * Type nodes: the shared reference store, structural equality and the
 * uniquing getters. The rewriting operations and image classification are
 * in bil_type_rewrite.cpp.
 */
#include "bil_types.h"

#include <algorithm>

#include "bil_constants.h"
#include "bil_module.h"

/* ---- the reference store ------------------------------------------------ */

BILType::BILType(const BILType &other) : BILNode(other)
{
	// Use records cannot be shared, because each names its owner and is deleted by it. The copy
	// gets new records with the same kind and index, so a clone stays valid after its prototype is
	// destroyed.
	for (size_t i = 0; i < other.subTypes.size(); i++)
	{
		const BILUse *use = other.subTypeUses[i];
		AddSubType(other.subTypes[i], use->kind, use->index);
	}
}

BILType::~BILType()
{
	for (BILUse *use : subTypeUses)
	{
		// During teardown the records are freed without unlinking them, which avoids touching the
		// referenced nodes.
		if (!inTeardown)
		{
			BILUnregisterUse(use);
		}
		delete use;
	}
	if (module != nullptr)
	{
		module->RemoveNode(this);
	}
}

// The two vectors grow together, so position i means the same reference in both. The record is
// allocated separately to keep its address when the vector reallocates. This does not call
// Changed; code that extends a type already in a module must do so, as AddMember does.
void BILType::AddSubType(BILType *type, uint32_t useKind, int32_t index)
{
	BILUse *use = new BILUse(useKind, this, index);
	subTypes.push_back(type);
	subTypeUses.push_back(use);
	BILRegisterUse(type, use);
}

// The uniquing hash covers own fields and sub-type addresses, so an in-place edit can change it.
// Call this after the edit is complete, or the module would index the old state.
void BILType::Changed()
{
	if (module != nullptr)
	{
		module->Reindex(this);
	}
}

// Fits the kinds with a single sub-type. Structs and function types override it to derive the
// position from the record's index.
uint32_t BILType::SubTypePosition(const BILUse *) const
{
	return 0;
}

BILType *BILType::GetType() const
{
	BILAbort("GetType on a type");
}

BILType *BILType::SubType(uint32_t i) const
{
	if (i >= subTypes.size())
	{
		BILAbort("sub-type of a type without it");
	}
	return subTypes[i];
}

// Edits the node in place, so every holder of this type sees the new sub-type, whereas Substitute
// leaves the node alone. Slot and use record must change together, before the reindex.
void BILType::SetSubType(uint32_t i, BILType *type)
{
	if (i >= subTypes.size())
	{
		BILAbort("SetSubType on a type without that sub-type");
	}
	subTypes[i] = type;
	BILMoveUse(subTypeUses[i], type);
	Changed();
}

// Decoration operands belong to the base class; every other use must be a sub-type reference.
void BILType::ReplaceUse(BILUse *use, BILNode *newNode)
{
	if (use->kind == BILUseDecorationOperand || subTypes.empty())
	{
		BILNode::ReplaceUse(use, newNode);
		return;
	}
	uint32_t i = SubTypePosition(use);
	// The bounds test comes first, since a bad index can wrap to a huge unsigned position. The
	// identity test then keeps a foreign record from overwriting an unrelated sub-type.
	if (i >= subTypeUses.size() || subTypeUses[i] != use)
	{
		BILAbort("a type's use record does not match its reference");
	}
	SetSubType(i, BILAsType(newNode));
}

void BILType::RelinkUses()
{
	for (size_t i = 0; i < subTypes.size(); i++)
	{
		BILMoveUse(subTypeUses[i], subTypes[i]);
	}
	BILNode::RelinkUses();
}

// Kinds with elements override this. Test HasElements before asking, because the default ends in
// an abort.
uint32_t BILType::ElementCount() const
{
	BILAbort("element count of a type without elements");
}

BILType *BILType::Element(uint32_t) const
{
	BILAbort("element of a type without elements");
}

/* ---- equality ----------------------------------------------------------- */

static bool IsLayoutDecoration(uint32_t decoration)
{
	return decoration == BILDecorationOffset || decoration == BILDecorationArrayStride ||
	       decoration == BILDecorationMatrixStride;
}

// Relaxed mode walks both maps in step, skipping layout entries on either side before each
// comparison. A map holding only Offset therefore equals an empty one when relaxed, but not when
// exact.
bool BILDecorationsEqual(const BILDecorationMap &a, const BILDecorationMap &b, bool relaxed)
{
	if (!relaxed)
	{
		return a.Equals(b);
	}
	/* The maps hold one entry per decoration and are ordered by number, so
	 * the remaining entries of each side are already sorted. */
	auto ia = a.entries.begin();
	auto ib = b.entries.begin();
	for (;;)
	{
		while (ia != a.entries.end() && IsLayoutDecoration(ia->first))
		{
			++ia;
		}
		while (ib != b.entries.end() && IsLayoutDecoration(ib->first))
		{
			++ib;
		}
		// If just one side has run out, the other still holds a decoration that counts, so the
		// maps differ.
		if (ia == a.entries.end() || ib == b.entries.end())
		{
			return ia == a.entries.end() && ib == b.entries.end();
		}
		if (!BILDecorationMap::EntryEquals(*ia, *ib))
		{
			return false;
		}
		++ia;
		++ib;
	}
}

// The kind test must stay first: OwnFieldsEqual casts to the concrete class without checking.
// Which sub-types are referenced is not compared here; Equals adds that.
bool BILType::StructurallyEquals(const BILType &other, bool relaxed) const
{
	return kind == other.kind && BILDecorationsEqual(decorations, other.decorations, relaxed) && OwnFieldsEqual(other);
}

bool BILType::Equals(const BILNode &other) const
{
	if (other.kind != kind)
	{
		return false;
	}
	const BILType &type = static_cast<const BILType &>(other);
	// Comparing sub-types by address is enough because types are unique in their module. Sub-types
	// must therefore come from the getters before a type is built over them.
	return StructurallyEquals(type, false) && subTypes == type.subTypes;
}

// Decorations are left out, which is allowed: types that differ only there share a hash and are
// told apart by Equals. The reverse would break uniquing, so nothing may be hashed that Equals
// ignores.
size_t BILType::UniqueHash() const
{
	size_t hash = BILHashMix(kind, OwnFieldsHash());
	for (const BILType *sub : subTypes)
	{
		hash = BILHashMix(hash, std::hash<const void *>()(sub));
	}
	return hash;
}

bool BILIntType::OwnFieldsEqual(const BILType &other) const
{
	const BILIntType &o = static_cast<const BILIntType &>(other);
	return width == o.width && signedness == o.signedness;
}

bool BILFloatType::OwnFieldsEqual(const BILType &other) const
{
	return width == static_cast<const BILFloatType &>(other).width;
}

bool BILVectorType::OwnFieldsEqual(const BILType &other) const
{
	return componentCount == static_cast<const BILVectorType &>(other).componentCount;
}

bool BILMatrixType::OwnFieldsEqual(const BILType &other) const
{
	return columnCount == static_cast<const BILMatrixType &>(other).columnCount;
}

bool BILPointerType::OwnFieldsEqual(const BILType &other) const
{
	return storageClass == static_cast<const BILPointerType &>(other).storageClass;
}

bool BILForwardPointerType::OwnFieldsEqual(const BILType &other) const
{
	return storageClass == static_cast<const BILForwardPointerType &>(other).storageClass;
}

bool BILPipeType::OwnFieldsEqual(const BILType &other) const
{
	return access == static_cast<const BILPipeType &>(other).access;
}

bool BILEventType::OwnFieldsEqual(const BILType &other) const
{
	return device == static_cast<const BILEventType &>(other).device;
}

bool BILImageType::OwnFieldsEqual(const BILType &other) const
{
	const BILImageType &o = static_cast<const BILImageType &>(other);
	return dim == o.dim && depth == o.depth && arrayed == o.arrayed && ms == o.ms && sampled == o.sampled &&
	       format == o.format && access == o.access;
}

// The two flags are packed into one number: arrayed alone gives 2, multisampled alone 1, both 3.
size_t BILImageType::OwnFieldsHash() const
{
	size_t hash = BILHashMix(dim, depth);
	hash = BILHashMix(hash, arrayed * 2u + ms);
	hash = BILHashMix(hash, sampled);
	return BILHashMix(BILHashMix(hash, format), access);
}

// Compares the number of parts alone. The return and parameter types are sub-types, which Equals
// compares.
bool BILFunctionType::OwnFieldsEqual(const BILType &other) const
{
	return SubTypeCount() == static_cast<const BILType &>(other).SubTypeCount();
}

// Member decorations count towards equality; member names do not.
bool BILStructType::OwnFieldsEqual(const BILType &other) const
{
	const BILStructType &o = static_cast<const BILStructType &>(other);
	if (SubTypeCount() != o.SubTypeCount())
	{
		return false;
	}
	for (uint32_t i = 0; i < SubTypeCount(); i++)
	{
		// Stands in for a missing entry, so a short decoration list equals a longer one whose
		// extra maps are empty.
		static const BILDecorationMap s_empty;
		const BILDecorationMap &a = i < memberDecorations.size() ? memberDecorations[i] : s_empty;
		const BILDecorationMap &b = i < o.memberDecorations.size() ? o.memberDecorations[i] : s_empty;
		if (!a.Equals(b))
		{
			return false;
		}
	}
	return true;
}

/* ---- classes with references ------------------------------------------- */

BILVectorType::BILVectorType(uint32_t count, BILType *component) : BILType(BILKindVectorType), componentCount(count)
{
	AddSubType(component, BILUseVectorComponent, 0);
}

BILMatrixType::BILMatrixType(uint32_t count, BILType *column) : BILType(BILKindMatrixType), columnCount(count)
{
	AddSubType(column, BILUseMatrixColumn, 0);
}

BILImageType::BILImageType(BILType *sampledType, uint32_t dim, uint32_t depth, uint8_t arrayed, uint8_t ms,
                           uint32_t sampled, uint32_t format, uint32_t access)
	: BILType(BILKindImageType), dim(dim), depth(depth), arrayed(arrayed), ms(ms), sampled(sampled), format(format),
	  access(access)
{
	AddSubType(sampledType, BILUseImageSampledType, 0);
}

BILSampledImageType::BILSampledImageType(BILType *image) : BILType(BILKindSampledImageType)
{
	AddSubType(image, BILUseSampledImageImage, 0);
}

BILPointerType::BILPointerType(uint32_t storageClass, BILType *pointee)
	: BILType(BILKindPointerType), storageClass(storageClass)
{
	AddSubType(pointee, BILUsePointee, 0);
}

BILFunctionType::BILFunctionType(BILType *returnType, const std::vector<BILType *> &parameters)
	: BILType(BILKindFunctionType)
{
	// Index -1 marks the return type, and SubTypePosition adds 1 to every index. With two
	// parameters the records carry -1, 0 and 1 and map to positions 0, 1 and 2.
	AddSubType(returnType, BILUseFunctionTypePart, -1);
	for (size_t i = 0; i < parameters.size(); i++)
	{
		AddSubType(parameters[i], BILUseFunctionTypePart, static_cast<int32_t>(i));
	}
}

void BILStructType::AddMember(BILType *type, const std::string &memberName)
{
	// The index is computed before the member is appended, so the third member gets 2. The resizes
	// below run afterwards and use the new count, keeping names and decorations as long as the
	// member list.
	AddSubType(type, BILUseStructMember, static_cast<int32_t>(SubTypeCount()));
	memberNames.resize(SubTypeCount());
	memberNames.back() = memberName;
	memberDecorations.resize(SubTypeCount());
	Changed();
}

// The length is a constant, not a type, so it has its own record outside subTypes. Both records
// have kind BILUseArray and are told apart by their index.
BILArrayType::BILArrayType(BILNode *length, BILType *element)
	: BILType(BILKindArrayType), length(length), lengthUse(BILUseArray, this, BILArrayUseLength)
{
	AddSubType(element, BILUseArray, BILArrayUseElement);
	BILRegisterUse(length, &lengthUse);
}

// The base copies the element reference. The length record is built anew, because a copied one
// would name the other array as its owner.
BILArrayType::BILArrayType(const BILArrayType &other)
	: BILType(other), length(other.length), lengthUse(BILUseArray, this, BILArrayUseLength)
{
	BILRegisterUse(length, &lengthUse);
}

// Runs before the base destructor, which knows only the sub-type records. The length record is a
// member of the array, so it is unlinked but not deleted.
BILArrayType::~BILArrayType()
{
	if (!inTeardown)
	{
		BILUnregisterUse(&lengthUse);
	}
}

void BILArrayType::ReplaceUse(BILUse *use, BILNode *newNode)
{
	// Must be tested before the base call, which would map the length record to position 0, find
	// the element's record there and abort.
	if (use == &lengthUse)
	{
		SetArrayLength(newNode);
		return;
	}
	BILType::ReplaceUse(use, newNode);
}

void BILArrayType::RelinkUses()
{
	BILRegisterUse(length, &lengthUse);
	BILType::RelinkUses();
}

// The length is part of the hash, so the reindex comes last.
void BILArrayType::SetArrayLength(BILNode *newLength)
{
	length = newLength;
	BILMoveUse(&lengthUse, newLength);
	Changed();
}

bool BILArrayType::Equals(const BILNode &other) const
{
	return BILType::Equals(other) && length == static_cast<const BILArrayType &>(other).length;
}

size_t BILArrayType::UniqueHash() const
{
	return BILHashMix(BILType::UniqueHash(), std::hash<const void *>()(length));
}

// Stricter than IsComposite, which accepts any length node. An array whose length is not an
// integer constant is composite but has no known count, and a runtime array is neither.
bool BILArrayType::HasElements() const
{
	return length != nullptr && length->kind == BILKindIntConstant;
}

uint32_t BILArrayType::ElementCount() const
{
	if (!HasElements())
	{
		BILAbort("element count of an array without an integer length");
	}
	// Keeps the low 32 bits of the constant.
	return static_cast<uint32_t>(static_cast<const BILIntConstant *>(length)->bits);
}

/* ---- getters ------------------------------------------------------------ */

BILType *BILModule::GetVoidType()
{
	return GetUniqueType(BILVoidType());
}

BILType *BILModule::GetBoolType()
{
	return GetUniqueType(BILBoolType());
}

BILType *BILModule::GetIntType(uint32_t width, uint8_t signedness)
{
	return GetUniqueType(BILIntType(width, signedness));
}

BILType *BILModule::GetFloatType(uint32_t width)
{
	return GetUniqueType(BILFloatType(width));
}

BILType *BILModule::GetVectorType(uint32_t count, BILType *component)
{
	return GetUniqueType(BILVectorType(count, component));
}

BILType *BILModule::GetMatrixType(uint32_t count, BILType *column, const BILDecorationMap &decorations)
{
	// Decorations are set on the prototype before the lookup, so matrices that differ in stride or
	// other decorations remain separate types.
	BILMatrixType prototype(count, column);
	prototype.CopyDecorationsFrom(decorations);
	return GetUniqueType(prototype);
}

BILType *BILModule::CreateArrayType(BILNode *length, BILType *element, const BILDecorationMap &decorations)
{
	BILArrayType prototype(length, element);
	prototype.CopyDecorationsFrom(decorations);
	return GetUniqueType(prototype);
}

BILType *BILModule::GetSamplerType()
{
	return GetUniqueType(BILSamplerType());
}

BILType *BILModule::GetSampledImageType(BILType *image)
{
	return GetUniqueType(BILSampledImageType(image));
}

BILType *BILModule::GetRayQueryType()
{
	return GetUniqueType(BILRayQueryType());
}

static BILModule *ModuleOf(const BILType *type)
{
	if (type->module == nullptr)
	{
		BILAbort("a type getter on a type outside any module");
	}
	return type->module;
}

BILType *BILType::GetPointerType(uint32_t storageClass)
{
	return ModuleOf(this)->GetUniqueType(BILPointerType(storageClass, this));
}

BILType *BILType::GetImageType(uint32_t dim, uint32_t depth, uint8_t arrayed, uint8_t ms, uint32_t sampled,
                               uint32_t format, uint32_t access)
{
	return ModuleOf(this)->GetUniqueType(BILImageType(this, dim, depth, arrayed, ms, sampled, format, access));
}

// Narrows only a 32-bit float scalar: a vector of floats or a 64-bit float comes back at its own
// precision even when relaxed is set.
BILType *BILType::GetHalfPrecisionType(uint8_t relaxed)
{
	if (relaxed && kind == BILKindFloatType && static_cast<const BILFloatType *>(this)->width == 32)
	{
		return ModuleOf(this)->GetFloatType(16);
	}
	// Uses this type as its own prototype, which yields the module's unique equal of it.
	return ModuleOf(this)->GetUniqueType(*this);
}

/* ---- small queries ------------------------------------------------------ */

static bool IsOpaqueKind(uint32_t kind)
{
	return kind == BILKindSamplerType || kind == BILKindImageType || kind == BILKindSampledImageType;
}

bool BILType::IsOpaqueType() const
{
	return IsOpaqueKind(kind);
}

// Unwraps arrays of any depth but not pointers; FindImageOrSamplerType unwraps both.
bool BILType::IsOpaqueOrArrayOfOpaque() const
{
	const BILType *type = this;
	while (type->kind == BILKindArrayType)
	{
		type = type->subTypes[0];
	}
	return type->IsOpaqueType();
}

// For a variable that points to an array of samplers, this steps through pointer and array and
// returns the sampler type. Sampled images count too, and anything else gives null. The node must
// be a value, since GetType aborts on a type.
BILType *BILType::FindImageOrSamplerType(const BILNode *node)
{
	BILType *type = node->GetType();
	while (type != nullptr && (type->kind == BILKindPointerType || type->kind == BILKindArrayType))
	{
		type = type->subTypes[0];
	}
	return type != nullptr && type->IsOpaqueType() ? type : nullptr;
}

// Looks through a sampled image but not through pointers or arrays, which the caller must strip
// first.
BILImageType *BILType::ImageType()
{
	if (kind == BILKindImageType)
	{
		return static_cast<BILImageType *>(this);
	}
	if (kind == BILKindSampledImageType && subTypes[0] != nullptr && subTypes[0]->kind == BILKindImageType)
	{
		return static_cast<BILImageType *>(subTypes[0]);
	}
	BILAbort("ImageType on a type that is no image");
}

// The receiver itself is not counted: a matrix of float vectors gives false, while a struct
// holding that matrix gives true.
bool BILType::ContainsMatrixOrArray() const
{
	for (const BILType *sub : subTypes)
	{
		if (sub != nullptr &&
		    (sub->kind == BILKindMatrixType || sub->kind == BILKindArrayType || sub->ContainsMatrixOrArray()))
		{
			return true;
		}
	}
	return false;
}

// A pointer's own decorations are checked only when it is the receiver. Pointer sub-types are
// skipped, which keeps the recursion finite for a struct that points to itself.
bool BILType::HasDecorationDeep(uint32_t decoration) const
{
	if (decorations.Find(decoration))
	{
		return true;
	}
	if (kind == BILKindPointerType)
	{
		return false;
	}
	if (kind == BILKindStructType)
	{
		// Member decorations are stored on the struct, not on the member types, so the recursion
		// below would miss them.
		for (const BILDecorationMap &member : static_cast<const BILStructType *>(this)->memberDecorations)
		{
			if (member.Find(decoration))
			{
				return true;
			}
		}
	}
	for (const BILType *sub : subTypes)
	{
		if (sub != nullptr && sub->kind != BILKindPointerType && sub->HasDecorationDeep(decoration))
		{
			return true;
		}
	}
	return false;
}

bool BILType::IsPlainDataType() const
{
	switch (kind)
	{
	case BILKindBoolType:
	case BILKindIntType:
	case BILKindFloatType:
	case BILKindVectorType:
	case BILKindMatrixType:
		return true;
	// A pointer counts as data only under a physical addressing model, where it has a numeric
	// address.
	case BILKindPointerType:
		return module != nullptr && (module->addressingModel == BILAddressingPhysical32 ||
		                             module->addressingModel == BILAddressingPhysical64);
	case BILKindArrayType:
		return subTypes[0] != nullptr && subTypes[0]->IsPlainDataType();
	case BILKindStructType:
		// One unsuitable member disqualifies the struct; a struct without members passes.
		for (const BILType *member : subTypes)
		{
			if (member == nullptr || !member->IsPlainDataType())
			{
				return false;
			}
		}
		return true;
	default:
		return false;
	}
}

// Only a struct needs the constant's value, since its members differ in type; an out-of-range
// member gives null. The other kinds have one element type, so their index is neither read nor
// checked.
BILType *BILType::ElementAtIndex(const BILNode *constant) const
{
	switch (kind)
	{
	case BILKindStructType:
	{
		uint32_t member = BILOperand::Node(constant).LiteralValue();
		return member < subTypes.size() ? subTypes[member] : nullptr;
	}
	case BILKindVectorType:
	case BILKindMatrixType:
	case BILKindArrayType:
	case BILKindPointerType:
		return subTypes[0];
	default:
		return nullptr;
	}
}

// Each slot moves one level down, and a pointer uses up a slot to reach its pointee. From a
// pointer to struct {float, vec4}, indices 0, 1, 2 lead to the struct, the vec4 and then float. An
// empty range returns the receiver.
BILType *BILType::TypeAfterIndices(const BILOperandSlot *first, const BILOperandSlot *last) const
{
	const BILType *type = this;
	for (const BILOperandSlot *slot = first; slot != last && type != nullptr; ++slot)
	{
		if (type->kind == BILKindPointerType)
		{
			type = type->subTypes[0];
		}
		else if (type->kind >= BILKindVectorType && type->kind <= BILKindStructType)
		{
			uint32_t i = slot->operand.LiteralValue();
			type = type->kind == BILKindStructType ? (i < type->subTypes.size() ? type->subTypes[i] : nullptr)
			                                       : type->subTypes[0];
		}
		else
		{
			return nullptr;
		}
	}
	return const_cast<BILType *>(type);
}

// Arrays and structs also match by exact Equals, decorations included. For other kinds only the
// same node matches, and a null argument gives false.
bool BILType::SameOrEqualAggregate(const BILType *other) const
{
	if (this == other)
	{
		return true;
	}
	if ((kind == BILKindArrayType || kind == BILKindStructType) && other != nullptr)
	{
		return Equals(*other);
	}
	return false;
}

// For a pointer to a four-component vector this is 4. It aborts if there is no sub-type or the
// sub-type has no element count.
uint32_t BILType::ReferencedElementCount() const
{
	return SubType(0)->ElementCount();
}

// Goes down two levels: from a matrix through its column vector to the scalar.
BILType *BILType::ColumnComponentType() const
{
	return SubType(0)->Element(0);
}

// Climbs the use lists from a type to the composites that hold it, and on to pointers to any of
// them. From float it can pass through a vector and a struct to a pointer to that struct. It stops
// at each pointer, so pointers to pointers are not gathered.
void BILType::CollectPointerTypesTo(std::vector<BILType *> &pointers)
{
	for (BILUse *use = firstUse; use != nullptr; use = use->next)
	{
		BILType *owner = static_cast<BILType *>(use->owner);
		switch (use->kind)
		{
		case BILUsePointee:
			// A struct with two float members is reached twice from float, so its pointer would be
			// added twice without this search.
			if (std::find(pointers.begin(), pointers.end(), owner) == pointers.end())
			{
				pointers.push_back(owner);
			}
			break;
		case BILUseArray:
			// Only the element reference leads up to a type that contains this one; a length
			// reference does not.
			if (use->index != BILArrayUseElement)
			{
				break;
			}
			/* fall through */
		case BILUseVectorComponent:
		case BILUseMatrixColumn:
		case BILUseStructMember:
			owner->CollectPointerTypesTo(pointers);
			break;
		default:
			break;
		}
	}
}
