/* The writer's debug entries: ids, clones, the pipe members, the text dump
 * and the release of exported records. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <llvm/BinaryFormat/Dwarf.h>

#include "qlu.h"
#include "target/debuginfo/debug_builder.h"
#include "target/writer/debug_entries.h"

namespace
{

// Renders a pointer the way the text dump prints an entry's id, so expected strings can be built
// at run time. Null is spelled "0" because the C library's %p may print a word such as "(nil)" for
// it.
std::string Address(const void *pointer)
{
	// A 64-bit address needs 2 + 16 characters and a terminator, so 32 bytes are enough.
	char text[32];
	std::snprintf(text, sizeof text, "%p", pointer);
	return pointer == nullptr ? "0" : text;
}

// Ids count from 1 in creation order, and clones draw from the same sequence. The numbers below
// depend on each earlier creation: inserting one shifts the later expectations.
TEST(DebugEntries, IdsFollowCreationAndOnlyCloneableKindsAreCloned)
{
	UniflexDebugBuilder builder(nullptr);
	DebugEntry *first = builder.CreateEntry(DEBUG_ENTRY_VARIABLE);
	DebugEntry *clone = builder.CloneEntry(first);
	EXPECT_EQ(builder.GetEntryId(first), 1u);
	EXPECT_EQ(builder.GetEntryId(clone), 2u);

	// Kinds for which CloneEntry must return null. Each still takes one id when it is created, so
	// these seven use ids 3 to 9.
	const uint32_t refused[] = {DEBUG_ENTRY_COMPILE_UNIT, DEBUG_ENTRY_FILE,     DEBUG_ENTRY_NAMESPACE,
	                            DEBUG_ENTRY_ENUMERATOR,   DEBUG_ENTRY_ARGUMENT, DEBUG_ENTRY_OPERAND,
	                            DEBUG_ENTRY_KERNEL};
	for (uint32_t kind : refused)
	{
		SCOPED_TRACE(kind);
		DebugEntry *entry = builder.CreateEntry(kind);
		EXPECT_EQ(entry->kind, kind);
		// Measured after the creation, so that only the clone attempt can change it.
		const size_t before = builder.Entries().size();
		EXPECT_EQ(builder.CloneEntry(entry), nullptr);
		EXPECT_EQ(builder.Entries().size(), before) << "a refused clone takes no id";
	}
	EXPECT_EQ(builder.CloneEntry(nullptr), nullptr);
	// An unknown kind falls back to a compile unit instead of failing. It takes id 10, which is
	// why the next entry gets 11.
	EXPECT_EQ(builder.CreateEntry(99)->kind, (uint32_t)DEBUG_ENTRY_COMPILE_UNIT);
	EXPECT_EQ(builder.GetEntryId(builder.CreateEntry(DEBUG_ENTRY_FILE)), 11u);
	// Lives on the stack and was never registered with the builder; 0 can mark that because real
	// ids start at 1.
	DebugEntry stranger(DEBUG_ENTRY_FILE);
	EXPECT_EQ(builder.GetEntryId(&stranger), 0u);

	// The second argument picks the class that is built, so this cast is valid only with the
	// derived form. An unknown form, such as 9 below, gives a plain type.
	auto *derived = static_cast<DebugDerivedType *>(builder.CreateEntry(DEBUG_ENTRY_TYPE, TYPE_FORM_DERIVED));
	EXPECT_EQ(derived->addressClass, DEBUG_ADDRESS_CLASS_UNKNOWN);
	EXPECT_EQ(derived->registerCount, 1u);
	EXPECT_EQ(static_cast<DebugType *>(builder.CreateEntry(DEBUG_ENTRY_TYPE, 9))->typeForm, (uint32_t)TYPE_FORM_PLAIN);
}

// A clone keeps the descriptive fields and the parent pointer but drops whatever ties the source
// to its children, its instances, its export or its cached dump.
TEST(DebugEntries, ClonesStartWithoutTheirPlaceInTheTree)
{
	UniflexDebugBuilder builder(nullptr);
	auto *unit = builder.Create<DebugCompileUnit>();
	auto *function = builder.Create<DebugSubprogram>();
	function->parent = unit;
	function->name = "f";
	function->inlinedInstances.push_back(builder.Create<DebugSubprogram>());
	function->children.push_back(builder.Create<DebugLexicalBlock>());
	// Any non-null value will do, as the test only checks that the clone's field is null; the
	// pointer is not a real record.
	function->exportedRecord = reinterpret_cast<UNIFLEX_DIE *>(function);
	// Called for its side effect: it fills the source's cached text, without which the empty text
	// expected of the clone would prove nothing.
	DumpTree(function, "");

	auto *copy = static_cast<DebugSubprogram *>(builder.CloneEntry(function));
	EXPECT_EQ(copy->name, "f");
	EXPECT_EQ(copy->parent, unit);
	EXPECT_TRUE(copy->inlinedInstances.empty());
	EXPECT_TRUE(copy->children.empty());
	EXPECT_EQ(copy->exportedRecord, nullptr);
	EXPECT_TRUE(copy->dumpText.empty());
	EXPECT_TRUE(unit->children.empty()) << "the caller links a clone";

	auto *variable = builder.Create<DebugVariable>();
	// Operands are a separate list from children, so their removal needs a check of its own.
	variable->operands.push_back(builder.Create<DebugOperand>());
	EXPECT_TRUE(static_cast<DebugVariable *>(builder.CloneEntry(variable))->operands.empty());
}

// A shallow type clone gets fresh copies of selected children: subranges for an array, members for
// a structure. The types they refer to stay shared with the source.
TEST(DebugEntries, ShallowTypeClonesCopySubrangesOrMembers)
{
	UniflexDebugBuilder builder(nullptr);
	auto *unit = builder.Create<DebugCompileUnit>();
	auto *element = builder.Create<DebugType>();
	// Create leaves an entry unattached, so both directions of the link have to be set by hand.
	auto link = [](DebugEntry *parent, DebugEntry *child)
	{
		child->parent = parent;
		parent->children.push_back(child);
	};

	auto *array = builder.Create<DebugDerivedType>();
	array->tag = llvm::dwarf::DW_TAG_array_type;
	array->derivedFrom = element;
	link(unit, array);
	auto *subrange = builder.Create<DebugSubrange>();
	subrange->upperBound = 7;
	link(array, subrange);
	// A child that is neither subrange nor member; the copy must end up with one child, not two.
	link(array, builder.Create<DebugEnumerator>());
	auto *arrayCopy = static_cast<DebugDerivedType *>(builder.CloneTypeShallow(array));
	ASSERT_NE(arrayCopy, array);
	EXPECT_EQ(arrayCopy->derivedFrom, element);
	ASSERT_EQ(arrayCopy->children.size(), 1u);
	EXPECT_EQ(static_cast<DebugSubrange *>(arrayCopy->children[0])->upperBound, 7);
	// The subrange is copied, not shared, so changing one array's bound leaves the other alone.
	EXPECT_NE(arrayCopy->children[0], subrange);
	EXPECT_EQ(arrayCopy->children[0]->parent, arrayCopy);
	EXPECT_EQ(unit->children.back(), arrayCopy) << "placed beside the source";

	auto *structure = builder.Create<DebugType>();
	structure->tag = llvm::dwarf::DW_TAG_structure_type;
	link(array, structure); /* a type inside a type is not placed */
	auto *member = builder.Create<DebugDerivedType>();
	member->tag = llvm::dwarf::DW_TAG_member;
	member->derivedFrom = element;
	link(structure, member);
	// A nested type is not a member and must be left out of the structure's copy.
	auto *nested = builder.Create<DebugType>();
	nested->tag = llvm::dwarf::DW_TAG_base_type;
	link(structure, nested);
	// Taken after the structure was linked: subrange, enumerator and structure make 3, and it must
	// still be 3 after the clone.
	const size_t arrayChildren = array->children.size();
	DebugEntry *structureCopy = builder.CloneTypeShallow(structure);
	EXPECT_EQ(array->children.size(), arrayChildren);
	ASSERT_EQ(structureCopy->children.size(), 1u);
	EXPECT_EQ(static_cast<DebugDerivedType *>(structureCopy->children[0])->derivedFrom, element);
	EXPECT_EQ(structureCopy->children[0]->parent, structureCopy);

	EXPECT_EQ(builder.CloneTypeShallow(subrange), subrange) << "not a type";
}

TEST(DebugEntries, PipeMembersShareOneUnsignedBaseType)
{
	UniflexDebugBuilder builder(nullptr);
	auto *unit = builder.Create<DebugCompileUnit>();
	// The shared base type is placed under this unit, as the check after the loop shows.
	builder.compileUnits.push_back(unit);
	// Each end is the running sum of the sizes, and the offset counts back from the total of 224
	// bits: headIdx ends at 64 + 32 = 96, so its offset is 224 - 96 = 128.
	const struct
	{
		const char *name;
		int32_t bits, end;
		uint32_t offset;
	} members[] = {{"baseAddr", 64, 64, 160}, {"headIdx", 32, 96, 128},  {"tailIdx", 32, 128, 96},
	               {"freeElem", 32, 160, 64}, {"pipeSize", 32, 192, 32}, {"packetSize", 32, 224, 0}};
	const DebugEntry *base = nullptr;
	for (const auto &row : members)
	{
		SCOPED_TRACE(row.name);
		auto *member =
			static_cast<DebugDerivedType *>(CreatePipeMemberDebugEntry(builder, row.name, row.bits, row.end));
		EXPECT_EQ(member->tag, (uint32_t)llvm::dwarf::DW_TAG_member);
		EXPECT_EQ(member->name, row.name);
		EXPECT_EQ(member->size, 224u);
		EXPECT_EQ(member->memorySize, 32u);
		EXPECT_EQ(member->bitfieldSize, (uint32_t)row.bits);
		EXPECT_EQ(member->bitfieldOffset, row.offset);
		EXPECT_EQ(member->parent, nullptr) << "the caller places it";
		// The first member fixes the base type; the later ones must point to that same entry.
		base = base == nullptr ? member->derivedFrom : base;
		EXPECT_EQ(member->derivedFrom, base);
	}
	// One child after six calls shows both that the base type was made once and that no member was
	// attached.
	ASSERT_EQ(unit->children.size(), 1u);
	const auto *shared = static_cast<const DebugType *>(unit->children[0]);
	EXPECT_EQ(shared, base);
	EXPECT_EQ(shared->name, "unsigned int");
	EXPECT_EQ(shared->encoding, (uint32_t)llvm::dwarf::DW_ATE_unsigned);
	EXPECT_EQ(shared->registerSize, 32u);
}

TEST(DebugEntries, DumpPrintsTheTreeAndKeepsItsTextForOneIndentation)
{
	UniflexDebugBuilder builder(nullptr);
	auto *unit = builder.Create<DebugCompileUnit>();
	unit->language = 12;
	unit->producer = "p";
	unit->fileName = "a.cl";
	const std::string header = "id=" + Address(unit) + " parent_id=0 ";
	// This call also caches the unit's own text, before it has any children.
	EXPECT_EQ(DumpTree(unit, ""), header + "compile_unit lang=12 prod=p file=a.cl dir=");

	auto *subrange = builder.Create<DebugSubrange>();
	// The bound is signed but is printed as unsigned 32 bits: 2^32 - 2 = 4294967294.
	subrange->upperBound = -2;
	subrange->parent = unit;
	auto *pointer = builder.Create<DebugDerivedType>();
	pointer->addressClass = 0;
	pointer->parent = unit;
	auto *routine = builder.Create<DebugSubroutineType>();
	routine->parent = unit;
	// Added after the first dump, yet they appear in the next one: the cache holds an entry's own
	// text, not its subtree.
	unit->children = {subrange, pointer, routine};
	const std::string tree = DumpTree(unit, "");
	const std::string childHeader = "  id=";
	EXPECT_NE(tree.find("subrange l_bound=0 h_bound=4294967294\n\n"), std::string::npos) << tree;
	EXPECT_NE(tree.find("dir= derived_type \n"), std::string::npos) << tree;
	EXPECT_NE(tree.find("subroutine_ype\t definition \n"), std::string::npos) << tree;
	EXPECT_EQ(tree.rfind(header, 0), 0u) << "the cached text is reused";

	unit->producer = "changed";
	EXPECT_EQ(DumpTree(unit, ""), tree) << "the same indentation keeps the cached texts";
	// A new indentation rebuilds the text, so the changed producer shows up now. Children are
	// indented two further spaces, 4 + 2 = 6.
	const std::string indented = DumpTree(unit, "    ");
	EXPECT_NE(indented.find("prod=changed"), std::string::npos);
	EXPECT_NE(indented.find("\n      id=" + Address(subrange)), std::string::npos) << indented;

	auto *variable = builder.Create<DebugVariable>();
	variable->name = "v";
	variable->tag = llvm::dwarf::DW_TAG_variable;
	auto *operand = builder.Create<DebugOperand>();
	operand->name = "x";
	variable->operands.push_back(operand);
	// The prefix may be any string and is repeated on each line. The tag is printed in decimal,
	// 0x34 = 52, and operands are listed under the aliases heading.
	EXPECT_EQ(DumpTree(variable, "> "), "> id=" + Address(variable) +
	                                        " parent_id=0 variable name=v dwarf_tag=52 line=0 file=  dir= \n> "
	                                        "aliases: \n>   id=" +
	                                        Address(operand) + " parent_id=0 uf_operand name=x offset=0");
}

TEST(DebugEntries, DestroyingTheBuilderFreesAnEntryNamedTwiceOnce)
{
	// Allocated on the heap so that destruction happens at a chosen point inside the test.
	auto *builder = new UniflexDebugBuilder(nullptr);
	DebugEntry *unit = builder->CreateEntry(DEBUG_ENTRY_COMPILE_UNIT);
	DebugEntry *twice = builder->CreateEntry(DEBUG_ENTRY_SUBPROGRAM);
	// Deleting through child links would free this entry twice; the builder has to free by entry.
	unit->children = {twice, twice};
	DebugEntry *dropped = builder->CreateEntry(DEBUG_ENTRY_OPERAND);
	builder->DestroyEntry(dropped);
	// The entry is gone, so the lookup may compare the address but must not read through it.
	EXPECT_EQ(builder->GetEntryId(dropped), 0u);
	delete builder; /* the sanitizer build catches a second delete or a leak */
}

/* A list as an export leaves it: strings only in string attributes. */
TEST(DebugEntries, ReleasedRecordsTakeTheirAttributesAndStrings)
{
	// Records are put in front of the list, with indices falling from 3, so the finished list
	// reads 1, 2, 3.
	UNIFLEX_DIE *first = nullptr;
	for (uint32_t i = 0; i < 3; i++)
	{
		// Zeroed C allocations, to match a release that uses free; the zeroes also end both lists.
		auto *record = static_cast<UNIFLEX_DIE *>(std::calloc(1, sizeof(UNIFLEX_DIE)));
		record->uIndex = 3 - i;
		record->psNext = first;
		for (uint32_t form : {UNIFLEX_DIE_ATTR_FORM_STRING, UNIFLEX_DIE_ATTR_FORM_UDATA, UNIFLEX_DIE_ATTR_FORM_MEMORY})
		{
			auto *attribute = static_cast<UNIFLEX_DIE_ATTR *>(std::calloc(1, sizeof(UNIFLEX_DIE_ATTR)));
			attribute->eForm = form;
			if (form == UNIFLEX_DIE_ATTR_FORM_STRING)
			{
				attribute->u.pszString = DuplicateCString("name");
			}
			else
			{
				// The value shares a union with the string pointer. A release that ignored the
				// form would pass 0x1234 to free.
				attribute->u.uValue = 0x1234;
			}
			attribute->psNext = record->psAttributes;
			record->psAttributes = attribute;
		}
		first = record;
	}
	// The explicit length keeps the inner zero in the string. All three bytes and a terminator
	// must be copied, where a copy that stops at the first zero would lose the "b".
	char *copy = DuplicateCString(std::string("a\0b", 3));
	EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
	std::free(copy);
	FreeUniflexDebugEntries(first); /* the sanitizer build finds what is left */
	// An empty list is valid input and does nothing.
	FreeUniflexDebugEntries(nullptr);
}

} // namespace
