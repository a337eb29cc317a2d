/*
 * Type entries from LLVM debug types. Besides the LLVM sizes, every type gets
 * the size it takes in Uniflex registers, where each member of a structure
 * and each element of an array starts on a 32-bit register: structure
 * members are packed again in register units, while their offsets in memory
 * are kept for the memory-layout copies that pointers to global and constant
 * memory refer to.
 *
 * Debug metadata reaches the writer unverified on the SPIR-V road, so node
 * operands are read raw and checked for their kind: a node of no known type
 * kind becomes a plain type entry, a missing operand reads as void, and the
 * links followed here stop where they would lead back.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/DerivedTypes.h>

#include "passes/api_info.h"
#include "target/debuginfo/debug_builder.h"

using namespace llvm;

namespace
{

constexpr uint32_t WORD_BITS = 32;
// Must equal the end of the last member in CreatePipeType: one 64-bit address and five 32-bit
// words, 64 + 5 * 32 = 224.
constexpr uint32_t PIPE_STRUCTURE_BITS = 224;
constexpr uint32_t POINTER_BITS = 64;
// These are compared with the addressClass of a pointer entry, which RefineDerived fills from the
// LLVM address space, so the two numberings have to agree.
constexpr uint32_t ADDRESS_CLASS_PRIVATE = 0;
constexpr uint32_t ADDRESS_CLASS_GLOBAL = 1;
constexpr uint32_t ADDRESS_CLASS_CONSTANT = 2;
constexpr uint32_t ADDRESS_CLASS_LOCAL = 3;

// 1 to 32 bits give 32, 33 give 64, and 0 stays 0. A result beyond 32 bits is capped at the
// largest uint32_t instead of wrapping to a small size.
uint32_t RoundUpTo32(uint64_t bits)
{
	const uint64_t rounded = (bits + WORD_BITS - 1) / WORD_BITS * WORD_BITS;
	return static_cast<uint32_t>(std::min<uint64_t>(rounded, std::numeric_limits<uint32_t>::max()));
}

// Array sizes are multiplied out in 64 bits; clamping here keeps a huge array from wrapping round
// to a small one.
uint32_t Saturate(int64_t bits)
{
	if (bits < 0)
	{
		return 0;
	}
	return static_cast<uint32_t>(std::min<int64_t>(bits, std::numeric_limits<uint32_t>::max()));
}

bool IsTypedefOrQualifier(uint32_t tag)
{
	return tag == dwarf::DW_TAG_typedef || tag == dwarf::DW_TAG_const_type || tag == dwarf::DW_TAG_volatile_type ||
	       tag == dwarf::DW_TAG_restrict_type;
}

/* Follows derived-from links while the predicate holds for the derived
 * entry; a missing link or one that leads back stops the walk there. */
template <typename Predicate>
DebugEntry *FollowDerived(DebugEntry *type, Predicate follow)
{
	std::set<const DebugEntry *> seen;
	while (DebugDerivedType *derived = AsDerivedType(type))
	{
		// The insert comes last in the test, so an entry counts as seen just when its link is
		// about to be followed. In a cycle the walk ends at the first entry met twice.
		if (!follow(derived) || derived->derivedFrom == nullptr || !seen.insert(derived).second)
		{
			break;
		}
		type = derived->derivedFrom;
	}
	return type;
}

/* Appends a copy beside its source, in the parent's children. */
void AppendToParent(DebugEntry *copy)
{
	if (copy->parent != nullptr)
	{
		copy->parent->children.push_back(copy);
	}
}

/* The same, but members stay out of the structure they were copied from. */
void AppendToParentUnlessType(DebugEntry *copy)
{
	if (copy->parent != nullptr && copy->parent->kind != DEBUG_ENTRY_TYPE)
	{
		copy->parent->children.push_back(copy);
	}
}

/* LLVM sizes: a basic type keeps its size and rounds only its register size;
 * every other type rounds both. */
void SetSizes(DebugType *type, const DIType *node, bool basic)
{
	const uint64_t bits = node->getSizeInBits();
	// These two keep the exact bit count. For an 8-bit basic type all but the register size are 8
	// and that one is 32; an 8-bit member or typedef gets 32 for its size as well.
	type->declaredSize = type->memorySize = static_cast<uint32_t>(bits);
	type->size = basic ? static_cast<uint32_t>(bits) : RoundUpTo32(bits);
	type->registerSize = RoundUpTo32(bits);
	// The three offsets start out equal. CreateCompositeType later replaces the plain and the
	// register offset of structure members, while the memory offset keeps LLVM's value for
	// GetMemoryLayoutType.
	type->memberOffset = type->memberOffsetInMemory = type->memberOffsetInRegisters =
		static_cast<uint32_t>(node->getOffsetInBits());
}

void SetSource(DebugType *type, const DIType *node)
{
	type->line = node->getLine();
	ReadDebugFile(node->getRawFile(), type->fileName, type->directory);
}

/* A subrange bound that is an integer constant; the accessors of the
 * subrange assume a well-formed node, so the operand is read raw. */
const ConstantInt *ConstantBound(const Metadata *bound)
{
	// Null for a missing bound and for one given by a variable or an expression; the caller then
	// falls back to a default bound.
	const auto *constant = dyn_cast_or_null<ConstantAsMetadata>(bound);
	return constant == nullptr ? nullptr : dyn_cast<ConstantInt>(constant->getValue());
}

/* The low 32 bits of a value that fits 64 bits, all ones for a wider one. */
uint32_t EnumeratorValue(const DIEnumerator *node)
{
	const APInt &value = node->getValue();
	// Counts the bits the value really needs, not the width it is stored in: -1 needs one signed
	// bit, is extended to 64 ones and yields 0xFFFFFFFF.
	const unsigned bits = node->isUnsigned() ? value.getActiveBits() : value.getMinSignedBits();
	if (bits > 64)
	{
		return std::numeric_limits<uint32_t>::max();
	}
	/* The parsed value may be narrower than its sign. */
	const APInt wide = node->isUnsigned() ? value.zextOrTrunc(64) : value.sextOrTrunc(64);
	return static_cast<uint32_t>(wide.getZExtValue());
}

/* The element type of an LLVM pointer, array or vector, or null. */
Type *ElementType(Type *type)
{
	if (auto *pointer = dyn_cast<PointerType>(type))
	{
		// An opaque pointer does not name its element type, so refinement cannot look behind it
		// and treats it as having none.
		return pointer->isOpaque() ? nullptr : pointer->getPointerElementType();
	}
	if (auto *array = dyn_cast<ArrayType>(type))
	{
		return array->getElementType();
	}
	if (auto *vector = dyn_cast<FixedVectorType>(type))
	{
		return vector->getElementType();
	}
	return nullptr;
}

// A missing list reads as an empty range, which spares the loops over members and enumerators a
// null test.
ArrayRef<MDOperand> Operands(const MDTuple *tuple)
{
	return tuple == nullptr ? ArrayRef<MDOperand>() : ArrayRef<MDOperand>(tuple->op_begin(), tuple->op_end());
}

// The subranges are cloned rather than shared because an entry has a single parent, and the bounds
// of the copied array must name the copy.
void CopySubranges(UniflexDebugBuilder &builder, const DebugEntry *from, DebugEntry *to)
{
	for (const DebugEntry *child : from->children)
	{
		if (child->kind == DEBUG_ENTRY_SUBRANGE)
		{
			DebugEntry *copy = builder.CloneEntry(child);
			copy->parent = to;
			to->children.push_back(copy);
		}
	}
}

} // namespace

// Without a file node both strings keep what they held, so a caller may set defaults beforehand.
void ReadDebugFile(const Metadata *file, std::string &name, std::string &directory)
{
	if (const auto *node = dyn_cast_or_null<DIFile>(file))
	{
		name = node->getFilename().str();
		directory = node->getDirectory().str();
	}
}

// The checked downcast from an entry to a type: it goes by the kind field and gives null for a
// null entry, so calls can be chained without tests in between.
DebugType *AsType(DebugEntry *entry)
{
	return entry != nullptr && entry->kind == DEBUG_ENTRY_TYPE ? static_cast<DebugType *>(entry) : nullptr;
}

// Null for plain types as well as for entries that are no types, so a non-null result is what
// permits reading derivedFrom and the pointer fields.
DebugDerivedType *AsDerivedType(DebugEntry *entry)
{
	DebugType *type = AsType(entry);
	return type != nullptr && type->typeForm == TYPE_FORM_DERIVED ? static_cast<DebugDerivedType *>(type) : nullptr;
}

// Looks through names and qualifiers but stops at pointers, arrays and members: a typedef of a
// const pointer to int gives the pointer entry, not int.
DebugEntry *StripTypedefsAndQualifiers(DebugEntry *type)
{
	return FollowDerived(type, [](const DebugDerivedType *derived) { return IsTypedefOrQualifier(derived->tag); });
}

bool IsOpenCLImageTypeName(const std::string &name)
{
	static const char *const names[] = {
		"opencl_image1d_t",        "opencl_image1d_ro_t", "opencl_image1d_array_t",
		"opencl_image1d_buffer_t", "opencl_image2d_t",    "opencl_image2d_ro_t",
		"opencl_image2d_array_t",  "opencl_image3d_t",    "opencl_image3d_ro_t",
	};
	// The whole name has to match; a prefix or a longer name does not count.
	return std::any_of(std::begin(names), std::end(names), [&](const char *image) { return name == image; });
}

// Links an entry into the tree in both directions. A null parent means the current compile unit,
// and without a unit the entry stays unlinked with a null parent. Nothing here looks for an
// earlier placement, so placing an entry twice would list it twice among the children.
void UniflexDebugBuilder::Place(DebugEntry *entry, DebugEntry *parent)
{
	/* Unverified scopes may name themselves or each other: an entry never
	 * goes under itself or under one of its own descendants. */
	std::set<const DebugEntry *> seen;
	// Climbs from the proposed parent towards the root. Meeting the entry itself means the link
	// would close a loop, and the parent is then dropped in favour of the unit; the seen set ends
	// the climb if the ancestors already form one.
	for (const DebugEntry *ancestor = parent; ancestor != nullptr && seen.insert(ancestor).second;
	     ancestor = ancestor->parent)
	{
		if (ancestor == entry)
		{
			parent = nullptr;
			break;
		}
	}
	DebugEntry *target = parent != nullptr ? parent : CurrentCompileUnit();
	// The compile unit may itself be the entry being placed, and it must not become its own child.
	if (target == entry)
	{
		target = nullptr;
	}
	if (target != nullptr)
	{
		target->children.push_back(entry);
	}
	entry->parent = target;
}

// Types without a metadata node of their own, shared by key. The name, tag and encoding count on
// the first request alone; later calls with the same key get the existing entry whatever they
// pass. Pipe pointers live in the same map, so their keys must not clash with these.
DebugEntry *UniflexDebugBuilder::NamedType(const std::string &key, const std::string &name, uint32_t tag,
                                           uint32_t encoding)
{
	auto found = namedTypes.find(key);
	if (found != namedTypes.end())
	{
		return found->second;
	}
	auto *type = Create<DebugType>();
	type->name = name;
	type->tag = tag;
	type->encoding = encoding;
	// The sizes are fixed at one register, for void too, so a missing type still takes 32 bits
	// wherever sizes are added up.
	type->size = type->declaredSize = type->memorySize = type->registerSize = WORD_BITS;
	Place(type, nullptr);
	namedTypes.emplace(key, type);
	return type;
}

DebugEntry *UniflexDebugBuilder::GetVoidType()
{
	return NamedType("void", "void", dwarf::DW_TAG_unspecified_type, 0);
}

DebugEntry *UniflexDebugBuilder::GetNamedUnsignedType(const std::string &name)
{
	// The key and the displayed name differ for "unsigned", which is shown as "unsigned int";
	// other names serve as both.
	return NamedType(name, name == "unsigned" ? "unsigned int" : name, dwarf::DW_TAG_base_type, dwarf::DW_ATE_unsigned);
}

// Maps a metadata node to one type entry and does not return null: whatever cannot be read as a
// type becomes the shared void type. The branches enter the node in the map before following other
// nodes, and the entry is placed at the very end, once its base, parameters or members exist.
DebugEntry *UniflexDebugBuilder::GetOrCreateType(const Metadata *node)
{
	const auto *md = dyn_cast_or_null<MDNode>(node);
	if (md == nullptr)
	{
		/* Nothing, or a value or string where a type node belongs. */
		return GetVoidType();
	}
	auto found = nodes.find(md);
	if (found != nodes.end())
	{
		/* A node mapped as a scope (a file) is no type. */
		return found->second->kind == DEBUG_ENTRY_TYPE ? found->second : GetVoidType();
	}

	DebugEntry *entry = nullptr;
	const auto *typeNode = dyn_cast<DIType>(md);
	if (const auto *basic = dyn_cast<DIBasicType>(md))
	{
		auto *type = Create<DebugType>();
		nodes[md] = type;
		type->name = basic->getName().str();
		type->tag = basic->getTag();
		type->encoding = basic->getEncoding();
		SetSizes(type, basic, true);
		entry = type;
	}
	else if (const auto *composite = dyn_cast<DICompositeType>(md))
	{
		// CreateCompositeType maps the node itself, early enough for members to refer back, and
		// leaves the placing to this method.
		entry = CreateCompositeType(composite);
		auto voidType = namedTypes.find("void");
		if (voidType != namedTypes.end() && entry == voidType->second)
		{
			/* A composite of no known tag shares the void type, which has
			 * its place already. */
			nodes[md] = entry;
			// Going on to Place would list the shared void entry a second time and move it to
			// another parent.
			return entry;
		}
	}
	else if (const auto *derivedNode = dyn_cast<DIDerivedType>(md))
	{
		auto *type = Create<DebugDerivedType>();
		/* Mapped before its base, so that a chain leading back to it ends. */
		nodes[md] = type;
		type->name = derivedNode->getName().str();
		type->tag = derivedNode->getTag();
		SetSizes(type, derivedNode, false);
		type->derivedFrom = GetOrCreateType(derivedNode->getRawBaseType());
		if (!derivedNode->isForwardDecl())
		{
			SetSource(type, derivedNode);
		}
		entry = type;
	}
	else if (const auto *subroutine = dyn_cast<DISubroutineType>(md))
	{
		auto *type = Create<DebugSubroutineType>();
		nodes[md] = type;
		type->name = subroutine->getName().str();
		type->tag = subroutine->getTag();
		SetSizes(type, subroutine, false);
		if (!subroutine->isForwardDecl())
		{
			SetSource(type, subroutine);
		}
		// Assumed until an unspecified parameter in the loop below clears it.
		type->prototyped = 1;
		/* A missing type list reads as a function returning void without
		 * parameters. */
		const auto *list = dyn_cast_or_null<MDTuple>(subroutine->getRawTypeArray());
		const unsigned count = list == nullptr ? 0 : list->getNumOperands();
		// Operand 0 is the return type and the parameters start at 1: a list of null and a pointer
		// type describes a function that returns void and takes that pointer.
		type->returnType = GetOrCreateType(count == 0 ? nullptr : list->getOperand(0).get());
		for (unsigned index = 1; index < count; ++index)
		{
			const Metadata *element = list->getOperand(index).get();
			auto *argument = Create<DebugArgument>();
			/* A null element is the variadic marker: unspecified parameters,
			 * like a basic-type element. */
			if (element == nullptr || isa<DIBasicType>(element))
			{
				argument->tag = dwarf::DW_TAG_unspecified_parameters;
				argument->specified = 0;
				type->prototyped = 0;
			}
			else
			{
				argument->tag = dwarf::DW_TAG_formal_parameter;
				argument->specified = 1;
				argument->type = GetOrCreateType(element);
			}
			Place(argument, type);
		}
		entry = type;
	}
	else if (typeNode != nullptr)
	{
		/* A type of another kind (a string type, or one added for another
		 * language): a plain entry with what every type node tells. */
		auto *type = Create<DebugType>();
		nodes[md] = type;
		type->tag = typeNode->getTag();
		type->name = typeNode->getName().str();
		SetSizes(type, typeNode, false);
		entry = type;
	}
	else
	{
		/* No type at all (a file, an expression): read as void. The node
		 * stays unmapped, for it may be a scope elsewhere. */
		return GetVoidType();
	}

	nodes[md] = entry;
	// Placing by scope is what puts members into their structure: a member's scope is the
	// structure node, already mapped, so the member lands in its children, where refinement and
	// memory layout look for it. The node type is non-null here, since the one branch without it
	// has returned.
	Place(entry, GetOrCreateScope(typeNode->getRawScope()));
	return entry;
}

// The common start of arrays and enumerations, whose base type is the element type or the
// underlying integer type. The node is mapped before the base is followed, and the caller does the
// placing.
DebugEntry *UniflexDebugBuilder::CreateDerivedCompositeType(const DICompositeType *node)
{
	auto *type = Create<DebugDerivedType>();
	nodes[node] = type;
	type->name = node->getName().str();
	type->tag = node->getTag();
	SetSizes(type, node, false);
	type->derivedFrom = GetOrCreateType(node->getRawBaseType());
	if (!node->isForwardDecl())
	{
		SetSource(type, node);
	}
	return type;
}

// Builds arrays, records and enumerations together with their parts, and works out register sizes
// beside the memory sizes. Returns an entry that is not yet placed, or the shared void type for
// other tags.
DebugEntry *UniflexDebugBuilder::CreateCompositeType(const DICompositeType *node)
{
	const auto *elements = dyn_cast_or_null<MDTuple>(node->getRawElements());
	DebugType *entry = nullptr;
	switch (node->getTag())
	{
	case dwarf::DW_TAG_array_type:
	{
		/* One array entry per dimension, each with its one subrange, the
		 * outer deriving from the inner and the innermost from the element
		 * type. */
		auto *first = static_cast<DebugDerivedType *>(CreateDerivedCompositeType(node));
		std::vector<const DISubrange *> ranges;
		if (elements != nullptr)
		{
			// Operands that are no subranges are passed over, so they add no dimension.
			for (const MDOperand &element : elements->operands())
			{
				if (const auto *range = dyn_cast_or_null<DISubrange>(element.get()))
				{
					ranges.push_back(range);
				}
			}
		}
		std::vector<DebugDerivedType *> chain{first};
		DebugDerivedType *current = first;
		// For int a[2][3] the first entry gets the bounds 0 to 1 and derives from a clone with the
		// bounds 0 to 2, and the clone derives from int.
		for (size_t index = 0; index < ranges.size(); ++index)
		{
			auto *subrange = Create<DebugSubrange>();
			subrange->indexType = NamedType("int", "int", dwarf::DW_TAG_base_type, dwarf::DW_ATE_signed);
			const ConstantInt *lowerBound = ConstantBound(ranges[index]->getRawLowerBound());
			const int64_t lower = lowerBound != nullptr ? lowerBound->getSExtValue() : 0;
			const ConstantInt *count = ConstantBound(ranges[index]->getRawCountNode());
			subrange->lowerBound = static_cast<int32_t>(lower);
			// A count of 4 from lower bound 0 gives the upper bound 3, and a count of 0 gives -1.
			// An unknown count gives lower - 2, here -2, which keeps it apart from an empty array.
			subrange->upperBound =
				static_cast<int32_t>(count != nullptr ? lower + count->getSExtValue() - 1 : lower - 2);
			Place(subrange, current);
			if (index + 1 < ranges.size())
			{
				// The clone has to be taken before the link is overwritten, because it inherits
				// the element type from there.
				auto *inner = static_cast<DebugDerivedType *>(CloneEntry(current));
				current->derivedFrom = inner;
				// Inner dimensions go under the compile unit. The outermost one is not placed
				// here, since GetOrCreateType does that.
				Place(inner, nullptr);
				current = inner;
				chain.push_back(inner);
			}
		}
		const uint64_t alignment = node->getAlignInBits();
		// Runs from the innermost dimension outwards, since each size is built on the one below.
		// For char c[2][3] the inner array takes 3 * 32 = 96 register bits but 3 * 8 = 24 memory
		// bits, and the outer one 192 and 48. The alignment of the node acts as a minimum for
		// both.
		for (auto dimension = chain.rbegin(); dimension != chain.rend(); ++dimension)
		{
			auto range = std::find_if((*dimension)->children.begin(), (*dimension)->children.end(),
			                          [](const DebugEntry *child) { return child->kind == DEBUG_ENTRY_SUBRANGE; });
			DebugType *element = AsType(StripTypedefsAndQualifiers((*dimension)->derivedFrom));
			if (range == (*dimension)->children.end() || element == nullptr)
			{
				// Without bounds or a readable element type the sizes read from LLVM by SetSizes
				// stand.
				continue;
			}
			const auto *subrange = static_cast<const DebugSubrange *>(*range);
			/* An unknown count (upper bound below the lower one) gives no
			 * elements, not a size of almost four billion bits. */
			const int64_t count = std::max<int64_t>(int64_t{subrange->upperBound} - subrange->lowerBound + 1, 0);
			(*dimension)->size = (*dimension)->registerSize =
				std::max<uint32_t>(Saturate(count * element->registerSize), static_cast<uint32_t>(alignment));
			(*dimension)->declaredSize = (*dimension)->memorySize =
				std::max<uint32_t>(Saturate(count * element->memorySize), static_cast<uint32_t>(alignment));
		}
		entry = first;
		break;
	}
	case dwarf::DW_TAG_class_type:
	case dwarf::DW_TAG_structure_type:
	case dwarf::DW_TAG_union_type:
	{
		auto found = nodes.find(node);
		if (found != nodes.end())
		{
			return found->second;
		}
		auto *structure = Create<DebugType>();
		structure->name = node->getName().str();
		structure->tag = node->getTag();
		// SetSizes is not used because the register size is not the rounded memory size; it is
		// summed from the members below.
		structure->declaredSize = structure->memorySize = static_cast<uint32_t>(node->getSizeInBits());
		structure->memberOffset = structure->memberOffsetInMemory = structure->memberOffsetInRegisters =
			static_cast<uint32_t>(node->getOffsetInBits());
		/* Mapped at once: members refer back to it. */
		nodes[node] = structure;
		const bool isUnion = node->getTag() == dwarf::DW_TAG_union_type;
		uint32_t registerBits = 0;
		for (const MDOperand &operand : Operands(elements))
		{
			const Metadata *element = operand.get();
			if (isa_and_nonnull<DISubprogram>(element))
			{
				// Wanted for its side effect: the method places itself under its own scope, so the
				// result is not needed here.
				GetOrCreateSubprogram(element);
			}
			else if (isa_and_nonnull<DIGlobalVariable>(element) || isa_and_nonnull<DILocalVariable>(element))
			{
				if (::DebugVariable *variable = GetOrCreateVariable(element))
				{
					// A variable among the elements is a static data member: it is marked as an
					// external declaration and takes no room in the structure.
					variable->external = variable->declared = 1;
				}
			}
			else if (isa_and_nonnull<DIDerivedType>(element))
			{
				DebugDerivedType *member = AsDerivedType(GetOrCreateType(element));
				// The size is read from the type behind typedefs and qualifiers, whose entries
				// carry LLVM's rounded size instead of the register size worked out here.
				DebugType *memberType =
					member == nullptr ? nullptr : AsType(StripTypedefsAndQualifiers(member->derivedFrom));
				if (memberType == nullptr)
				{
					continue;
				}
				if (isUnion)
				{
					// Union members overlap, so the widest one decides the size and the offsets
					// stay as they are.
					registerBits = std::max(registerBits, memberType->registerSize);
				}
				else
				{
					// For two chars followed by an int the memory offsets are 0, 8 and 32, while
					// the register offsets become 0, 32 and 64. The structure then takes 96
					// register bits against 64 in memory.
					member->memberOffset = member->memberOffsetInRegisters = registerBits;
					registerBits += memberType->registerSize;
				}
				member->size = member->registerSize = memberType->registerSize;
			}
		}
		structure->size = structure->registerSize = registerBits;
		entry = structure;
		break;
	}
	case dwarf::DW_TAG_enumeration_type:
	{
		entry = static_cast<DebugType *>(CreateDerivedCompositeType(node));
		for (const MDOperand &operand : Operands(elements))
		{
			const auto *enumeratorNode = dyn_cast_or_null<DIEnumerator>(operand.get());
			if (enumeratorNode == nullptr)
			{
				continue;
			}
			auto *enumerator = Create<DebugEnumerator>();
			enumerator->name = enumeratorNode->getName().str();
			enumerator->value = EnumeratorValue(enumeratorNode);
			Place(enumerator, entry);
			// Enumerators have nodes of their own but are no types; the mapping lets later lookups
			// of the same node find this entry.
			nodes[enumeratorNode] = enumerator;
		}
		break;
	}
	default:
		// Returns before the name and source are written below, which would otherwise alter the
		// void type shared by others.
		return GetVoidType();
	}

	entry->name = node->getName().str();
	if (node->isForwardDecl())
	{
		entry->forwardDeclaration = 1;
	}
	else
	{
		SetSource(entry, node);
	}
	return entry;
}

// Replaces OpenCL handle types by what a variable really holds. An image or sampler is recognised
// by the name one link behind the stripped type, as in a pointer to opencl_image2d_t, and becomes
// a 32-bit unsigned type of that name; an event becomes void.
DebugEntry *UniflexDebugBuilder::NormalizeOpenCLType(DebugEntry *type)
{
	if (AsDerivedType(type) != nullptr)
	{
		type = StripTypedefsAndQualifiers(type);
		DebugDerivedType *derived = AsDerivedType(type);
		DebugType *from = derived == nullptr ? nullptr : AsType(derived->derivedFrom);
		const std::string name = from == nullptr ? std::string() : from->name;
		if (name == "opencl_sampler_t" || IsOpenCLImageTypeName(name))
		{
			return GetNamedUnsignedType(name);
		}
		if (name == "opencl_event_t")
		{
			return GetVoidType();
		}
		// The stripped entry is returned, not the one passed in, so a variable declared through a
		// typedef of int is recorded as int.
		return type;
	}
	DebugType *plain = AsType(type);
	if (plain != nullptr && plain->name == "sampledimage")
	{
		return GetNamedUnsignedType("sampledimage");
	}
	return type;
}

// Builds the pipe's control structure and a global pointer to it, both named by the key. The
// pointer is the result and the cached entry, so a second request creates neither again.
DebugEntry *UniflexDebugBuilder::CreatePipeType(const std::string &key)
{
	auto found = namedTypes.find(key);
	if (found != namedTypes.end())
	{
		return found->second;
	}
	auto *structure = Create<DebugType>();
	structure->name = key;
	structure->tag = dwarf::DW_TAG_structure_type;
	structure->size = structure->memorySize = structure->registerSize = PIPE_STRUCTURE_BITS;
	static const struct
	{
		const char *name;
		uint32_t bits;
		uint32_t end;
	} members[] = {
		{.name = "baseAddr", .bits = 64, .end = 64},  {.name = "headIdx", .bits = 32, .end = 96},
		{.name = "tailIdx", .bits = 32, .end = 128},  {.name = "freeElem", .bits = 32, .end = 160},
		{.name = "pipeSize", .bits = 32, .end = 192}, {.name = "packetSize", .bits = 32, .end = 224},
	};
	for (const auto &member : members)
	{
		// Each member is given by its width and the bit where it ends: headIdx has 32 bits and
		// ends at 96, so it starts at 64, right after baseAddr.
		Place(MakeUnsignedBitfieldMember(member.name, member.bits, member.end), structure);
	}
	Place(structure, nullptr);
	auto *pointer = Create<DebugDerivedType>();
	pointer->name = key;
	pointer->tag = dwarf::DW_TAG_pointer_type;
	pointer->size = pointer->declaredSize = pointer->memorySize = pointer->registerSize = POINTER_BITS;
	pointer->derivedFrom = structure;
	pointer->addressClass = ADDRESS_CLASS_GLOBAL;
	Place(pointer, nullptr);
	namedTypes.emplace(key, pointer);
	return pointer;
}

// Walks the debug type and the LLVM type side by side to learn address spaces, which the debug
// type may lack. The result is a copy where a pointer or something behind it needs one, otherwise
// the entry without its outer typedefs and qualifiers. Results are remembered per pair of types,
// and SpecializePointerPointees later works from that map.
DebugEntry *UniflexDebugBuilder::RefineTypeForLLVMType(DebugEntry *type, Type *llvmType)
{
	DebugType *plain = AsType(type);
	if (plain == nullptr || llvmType == nullptr)
	{
		return type;
	}
	DebugEntry *stripped = AsDerivedType(type) != nullptr ? StripTypedefsAndQualifiers(type) : type;
	DebugType *strippedType = AsType(stripped);
	// Follows derived links of whatever kind to the end, so a pointer to void counts as void here
	// and is returned unrefined, as are images and samplers.
	DebugType *innermost = AsType(FollowDerived(stripped, [](const DebugDerivedType *) { return true; }));
	if ((innermost != nullptr && innermost->tag == dwarf::DW_TAG_unspecified_type) ||
	    strippedType->name == "opencl_sampler_t" || strippedType->name == "sampledimage" ||
	    IsOpenCLImageTypeName(strippedType->name))
	{
		return type;
	}
	// The LLVM value is the address of something the debug type describes directly, such as an int
	// behind an i32 pointer; one pointer level is taken off so that both sides describe the same
	// thing.
	if (llvmType->isPointerTy() && strippedType->tag != dwarf::DW_TAG_pointer_type)
	{
		llvmType = ElementType(llvmType);
		if (llvmType == nullptr)
		{
			return type;
		}
	}
	if (auto *structure = dyn_cast<StructType>(llvmType); structure != nullptr && structure->hasName() &&
	                                                      !structure->isLiteral() &&
	                                                      structure->getName().startswith("opencl.pipe_"))
	{
		// The key joins the LLVM name and the element name, so pipes of different packet types
		// stay apart: opencl.pipe_ro_t with int gives opencl.pipe_ro_t<int>. The result is also
		// recorded in refinedTypes so that the global pointer gets its memory-layout pointee.
		DebugEntry *pipe = CreatePipeType(structure->getName().str() + "<" + plain->name + ">");
		refinedTypes[{llvmType, stripped}] = pipe;
		return pipe;
	}

	// Both types form the key because one debug pointer may be used with several LLVM address
	// spaces, each needing its own copy.
	const auto key = std::make_pair(static_cast<const Type *>(llvmType), static_cast<const DebugEntry *>(stripped));
	auto found = refinedTypes.find(key);
	if (found != refinedTypes.end())
	{
		/* Null while it is worked on: a type that contains a pointer to
		 * itself keeps its entry there. */
		return found->second != nullptr ? found->second : stripped;
	}
	refinedTypes[key] = nullptr;

	DebugEntry *result = stripped;
	DebugDerivedType *derived = AsDerivedType(stripped);
	if (derived != nullptr && ElementType(llvmType) != nullptr)
	{
		result = RefineDerived(derived, llvmType);
	}
	else if (llvmType->isStructTy())
	{
		// LLVM lowers a union to a structure that does not list the members one by one, so pairing
		// them in order would match the wrong types. For OpenCL and SPIR-V, basic and array types
		// that LLVM wraps in a structure are kept too.
		const bool keep =
			strippedType->tag == dwarf::DW_TAG_union_type ||
			((strippedType->tag == dwarf::DW_TAG_base_type || strippedType->tag == dwarf::DW_TAG_array_type) &&
		     (apiKind == API_KIND_OPENCL || apiKind == API_KIND_SPIRV));
		if (!keep)
		{
			/* Members and LLVM elements pair in order; where the two types
			 * disagree in length the shorter one ends the pairing. */
			unsigned element = 0;
			for (DebugEntry *child : stripped->children)
			{
				DebugDerivedType *member = AsDerivedType(child);
				if (member == nullptr || member->tag != dwarf::DW_TAG_member)
				{
					continue;
				}
				if (element == llvmType->getStructNumElements())
				{
					break;
				}
				// Members are changed in place, so the structure entry itself stays the result;
				// the null entered above ends a walk that returns to it through a pointer.
				member->derivedFrom =
					RefineTypeForLLVMType(member->derivedFrom, llvmType->getStructElementType(element++));
			}
		}
	}
	refinedTypes[key] = result;
	return result;
}

// Refines what lies behind a pointer or array, then copies the entry when that changed or when a
// known address space must be recorded. The original is left as it is because other uses of the
// same debug type may need another address space.
DebugEntry *UniflexDebugBuilder::RefineDerived(DebugDerivedType *type, Type *llvmType)
{
	DebugEntry *from = type->derivedFrom;
	DebugEntry *refined = RefineTypeForLLVMType(from, ElementType(llvmType));
	const bool changed = refined != from;
	auto *pointer = dyn_cast<PointerType>(llvmType);
	DebugDerivedType *copy = nullptr;
	if (pointer != nullptr && (pointer->getAddressSpace() != DEBUG_ADDRESS_CLASS_UNKNOWN || changed))
	{
		copy = static_cast<DebugDerivedType *>(CloneEntry(type));
		copy->derivedFrom = refined;
		copy->addressClass = pointer->getAddressSpace();
		Type *pointee = ElementType(pointer);
		// Arrays are peeled off to find a vector underneath. A pointer to a vector of four floats
		// gets 128 / 32 = 4 registers.
		while (pointee != nullptr && pointee->isArrayTy())
		{
			pointee = pointee->getArrayElementType();
		}
		DebugType *refinedType = AsType(refined);
		if (pointee != nullptr && pointee->isVectorTy() && refinedType != nullptr)
		{
			copy->registerCount = refinedType->registerSize / WORD_BITS;
		}
	}
	else
	{
		if (!changed)
		{
			return type;
		}
		copy = static_cast<DebugDerivedType *>(CloneEntry(type));
		copy->derivedFrom = refined;
		copy->addressClass = DEBUG_ADDRESS_CLASS_UNKNOWN;
	}
	// The copy goes beside its source under the same parent, and then receives the source's
	// bounds, without which a copied array would lose its length.
	AppendToParent(copy);
	CopySubranges(*this, type, copy);
	return copy;
}

// One copy of the pointee per address class, kept in a map of its own, so pointers of the same
// class share it and those of different classes do not. Constant memory uses the memory layout,
// whereas local and private pointees keep the register layout. Just these three classes may be
// passed, since another value would land in the constant map.
DebugEntry *UniflexDebugBuilder::PointeeForClass(DebugEntry *pointee, uint32_t addressClass)
{
	std::map<const DebugEntry *, DebugEntry *> &copies = addressClass == ADDRESS_CLASS_LOCAL     ? localPointees
	                                                     : addressClass == ADDRESS_CLASS_PRIVATE ? privatePointees
	                                                                                             : constantPointees;
	auto found = copies.find(pointee);
	if (found != copies.end())
	{
		return found->second;
	}
	DebugEntry *copy =
		CloneTypeShallow(addressClass == ADDRESS_CLASS_CONSTANT ? GetMemoryLayoutType(pointee) : pointee);
	copies.emplace(pointee, copy);
	return copy;
}

// Switches the pointees of refined pointers to the layout of the memory they point into. It reads
// refinedTypes, so it has to follow the refinement: a pointer refined afterwards would keep its
// register-layout pointee.
void UniflexDebugBuilder::SpecializePointerPointees()
{
	/* Several refinements may share one pointer entry: it is specialised
	 * once. */
	std::set<const DebugEntry *> done;
	for (auto &[key, entry] : refinedTypes)
	{
		DebugDerivedType *pointer = AsDerivedType(entry);
		if (pointer == nullptr || pointer->tag != dwarf::DW_TAG_pointer_type || pointer->derivedFrom == nullptr ||
		    !done.insert(pointer).second)
		{
			continue;
		}
		switch (pointer->addressClass)
		{
		case ADDRESS_CLASS_GLOBAL:
			pointer->derivedFrom = GetMemoryLayoutType(pointer->derivedFrom);
			break;
		case ADDRESS_CLASS_CONSTANT:
		case ADDRESS_CLASS_LOCAL:
		case ADDRESS_CLASS_PRIVATE:
			pointer->derivedFrom = PointeeForClass(pointer->derivedFrom, pointer->addressClass);
			break;
		// Pointers of an unknown or other class keep their pointee.
		default:
			break;
		}
	}
}

// Gives the variant of a type as it lies in memory, with memory sizes and offsets in place of
// register ones, or the entry itself where the two do not differ. Work goes from the inside out: a
// container is copied when one of its parts is, and results are cached per entry.
DebugEntry *UniflexDebugBuilder::GetMemoryLayoutType(DebugEntry *entry)
{
	DebugType *type = AsType(entry);
	if (type == nullptr)
	{
		return entry;
	}
	auto found = memoryLayoutVariants.find(entry);
	if (found != memoryLayoutVariants.end())
	{
		return found->second;
	}
	/* The entry stands for itself while its parts are worked on, so that a
	 * type that leads back to itself ends. */
	memoryLayoutVariants[entry] = entry;
	DebugEntry *result = entry;
	DebugDerivedType *derived = AsDerivedType(entry);
	switch (type->tag)
	{
	case dwarf::DW_TAG_array_type:
	{
		if (derived == nullptr)
		{
			break;
		}
		DebugEntry *element = derived->derivedFrom;
		DebugEntry *layout = GetMemoryLayoutType(element);
		DebugType *elementType = AsType(StripTypedefsAndQualifiers(element));
		// An int element has the same size in both layouts and needs no copy. A char element, 8
		// bits against 32 in a register, does: the copy of char[3] shrinks from 96 to 24 bits.
		if (layout == element && (elementType == nullptr || elementType->size >= elementType->registerSize))
		{
			break;
		}
		auto *copy = static_cast<DebugDerivedType *>(CloneEntry(entry));
		copy->size = copy->memorySize;
		copy->derivedFrom = layout;
		CopySubranges(*this, entry, copy);
		AppendToParent(copy);
		result = copy;
		break;
	}
	// Pointers are not followed: they are as wide in memory as in registers, and their pointee is
	// chosen by address class in SpecializePointerPointees.
	case dwarf::DW_TAG_pointer_type:
		break;
	case dwarf::DW_TAG_structure_type:
	case dwarf::DW_TAG_union_type:
	{
		std::vector<DebugDerivedType *> members;
		bool differs = false;
		for (DebugEntry *child : entry->children)
		{
			DebugDerivedType *member = AsDerivedType(child);
			if (member == nullptr || member->tag != dwarf::DW_TAG_member)
			{
				continue;
			}
			members.push_back(member);
			DebugType *memberType = AsType(member->derivedFrom);
			DebugType *stripped = AsType(StripTypedefsAndQualifiers(member->derivedFrom));
			// A member calls for a copy of the structure if its type has a variant of its own or
			// is narrower than its register, as a char is.
			differs = differs || (memberType != nullptr && GetMemoryLayoutType(memberType) != memberType) ||
			          (stripped != nullptr && stripped->size < stripped->registerSize);
		}
		if (!differs)
		{
			break;
		}
		DebugEntry *copy = CloneEntry(entry);
		AsType(copy)->size = AsType(copy)->memorySize;
		AppendToParentUnlessType(copy);
		// Replaces the provisional self-mapping before the members are visited, so a member that
		// leads back to this structure finds the copy and not the register version.
		memoryLayoutVariants[entry] = copy;
		for (DebugDerivedType *member : members)
		{
			auto cached = memoryLayoutVariants.find(member);
			DebugEntry *memberCopy = nullptr;
			// A member mapped to itself is merely marked as visited or unchanged; it still needs a
			// clone, since the copied structure must own its members.
			if (cached != memoryLayoutVariants.end() && cached->second != member)
			{
				memberCopy = cached->second;
			}
			else
			{
				auto *clone = static_cast<DebugDerivedType *>(CloneEntry(member));
				clone->derivedFrom = GetMemoryLayoutType(member->derivedFrom);
				clone->size = clone->memorySize;
				// Takes back the offset that LLVM gave: in the structure of two chars and an int,
				// the second char moves from 32 to 8 and the int from 64 to 32.
				clone->memberOffset = clone->memberOffsetInMemory;
				memoryLayoutVariants[member] = clone;
				memberCopy = clone;
			}
			memberCopy->parent = copy;
			copy->children.push_back(memberCopy);
		}
		result = copy;
		break;
	}
	case dwarf::DW_TAG_base_type:
		// A float narrower than a register, such as a 16-bit one, gets a separate entry for
		// memory, which makes an array or structure holding it take a copy as well.
		if (type->encoding == dwarf::DW_ATE_float && type->memorySize < WORD_BITS)
		{
			DebugEntry *copy = CloneEntry(entry);
			AsType(copy)->size = type->memorySize;
			AppendToParentUnlessType(copy);
			result = copy;
		}
		break;
	default:
		// Typedefs, qualifiers, members and other derived types have no layout of their own; they
		// are copied just when the type behind them changed, to carry the new link.
		if (derived != nullptr && derived->derivedFrom != nullptr)
		{
			DebugEntry *layout = GetMemoryLayoutType(derived->derivedFrom);
			if (layout != derived->derivedFrom)
			{
				auto *copy = static_cast<DebugDerivedType *>(CloneEntry(entry));
				copy->derivedFrom = layout;
				AppendToParentUnlessType(copy);
				result = copy;
			}
		}
		break;
	}
	memoryLayoutVariants[entry] = result;
	return result;
}

// Gives a pointer or other derived type a copy tied to one memory object. Repeated requests with
// the same type and index return the same copy, and plain types come back unchanged because they
// carry no such index.
DebugEntry *UniflexDebugBuilder::GetAddressSpaceVariant(DebugEntry *type, uint32_t memoryObjectIndex)
{
	if (AsDerivedType(type) == nullptr)
	{
		return type;
	}
	for (const auto &[index, copy] : addressSpaceVariants[type])
	{
		if (index == memoryObjectIndex)
		{
			return copy;
		}
	}
	auto *copy = static_cast<DebugDerivedType *>(CloneEntry(type));
	// The type behind the link is cloned too, so that variants for different memory objects do not
	// share it.
	copy->derivedFrom = CloneTypeShallow(copy->derivedFrom);
	AppendToParentUnlessType(copy);
	copy->memoryObjectIndex = memoryObjectIndex;
	addressSpaceVariants[type].emplace_back(memoryObjectIndex, copy);
	return copy;
}
