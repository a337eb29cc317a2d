/* Debug type entries from a module's debug metadata: register and memory
 * sizes, array chains, member packing, refinement by LLVM types, the
 * per-class and memory-layout copies, and metadata that does not fit. */
#include <gtest/gtest.h>

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/Function.h>

#include "passes/api_info.h"
#include "target/debuginfo/debug_builder.h"
#include "target/tests/ir_test_support.h"

using namespace llvm;

namespace
{

// The named list !test.types is how the tests reach the nodes: numbers such as !10 exist only in
// the text, so a node is looked up by its place in that list. The body of k is empty because only
// its parameter types matter; they supply the LLVM types that refinement compares with debug
// types. Some nodes are odd on purpose: !11 counts by a global variable, !27 points to a file, and
// !29 and !30 refer to each other.
const char *const g_typesModule = R"(
%struct.cf = type { i8, float }
%struct.one = type { i8 }
%opencl.pipe_ro_t = type opaque

define void @k(<4 x float> addrspace(1)* %v, i32 %i, %struct.cf* %s, %opencl.pipe_ro_t addrspace(1)* %pipe,
               %struct.cf addrspace(2)* %c, %struct.cf addrspace(3)* %l, %struct.one* %o, half %h) {
  ret void
}

!test.types = !{!10, !11, !12, !15, !19, !22, !23, !25, !26, !27, !28, !29, !42, !44, !45, !47, !49, !50, !51, !4, !3, !1}

!0 = !DIFile(filename: "k.cl", directory: "/src")
!1 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!2 = !DIBasicType(name: "char", size: 8, encoding: DW_ATE_signed_char)
!3 = !DIBasicType(name: "float", size: 32, encoding: DW_ATE_float)
!4 = !DIBasicType(name: "half", size: 16, encoding: DW_ATE_float)
!5 = !DIBasicType(name: "unsigned int", size: 32, encoding: DW_ATE_unsigned)
!10 = !DICompositeType(tag: DW_TAG_array_type, baseType: !1, size: 192, elements: !{!DISubrange(count: 2), !DISubrange(count: 3)})
!11 = !DICompositeType(tag: DW_TAG_array_type, baseType: !1, align: 32, elements: !{!DISubrange(count: !31)})
!31 = distinct !DIGlobalVariable(name: "n", scope: !0, file: !0, line: 1, type: !1, isLocal: false, isDefinition: true)
!12 = !DICompositeType(tag: DW_TAG_structure_type, name: "cf", file: !0, line: 3, size: 64, elements: !{!13, !14})
!13 = !DIDerivedType(tag: DW_TAG_member, name: "c", scope: !12, file: !0, line: 3, baseType: !2, size: 8)
!14 = !DIDerivedType(tag: DW_TAG_member, name: "f", scope: !12, file: !0, line: 3, baseType: !3, size: 32, offset: 32)
!15 = !DICompositeType(tag: DW_TAG_union_type, name: "u", file: !0, line: 4, size: 64, elements: !{!16, !17})
!16 = !DIDerivedType(tag: DW_TAG_member, name: "c", scope: !15, baseType: !2, size: 8)
!17 = !DIDerivedType(tag: DW_TAG_member, name: "a", scope: !15, baseType: !18, size: 64)
!18 = !DICompositeType(tag: DW_TAG_array_type, baseType: !1, size: 64, elements: !{!DISubrange(count: 2)})
!19 = !DICompositeType(tag: DW_TAG_enumeration_type, name: "e", baseType: !5, size: 32, elements: !{!DIEnumerator(name: "m", value: -1), !DIEnumerator(name: "big", value: 4294967296), !DIEnumerator(name: "two", value: 2, isUnsigned: true), !DIEnumerator(name: "wide", value: 36893488147419103232, isUnsigned: true)})
!22 = !DISubroutineType(types: !{!1, !1})
!23 = !DISubroutineType(types: !{!1, !1, !24})
!24 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !3, size: 64)
!25 = !DISubroutineType(types: !{null, !1, null})
!26 = !DISubroutineType(types: null)
!27 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !0, size: 64)
!28 = !DIStringType(name: "s", size: 64)
!29 = distinct !DIDerivedType(tag: DW_TAG_typedef, name: "loop", baseType: !30)
!30 = distinct !DIDerivedType(tag: DW_TAG_const_type, baseType: !29)
!40 = !DICompositeType(tag: DW_TAG_array_type, baseType: !3, size: 128, flags: DIFlagVector, elements: !{!DISubrange(count: 4)})
!41 = !DIDerivedType(tag: DW_TAG_typedef, name: "float4", baseType: !40)
!42 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !41, size: 64)
!44 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !12, size: 64)
!45 = !DIDerivedType(tag: DW_TAG_pointer_type, name: "other", baseType: !12, size: 64)
!46 = !DICompositeType(tag: DW_TAG_structure_type, name: "opencl_image2d_ro_t", file: !0, flags: DIFlagFwdDecl)
!47 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !46, size: 64)
!48 = !DICompositeType(tag: DW_TAG_structure_type, name: "opencl_event_t", file: !0, flags: DIFlagFwdDecl)
!49 = !DIDerivedType(tag: DW_TAG_pointer_type, baseType: !48, size: 64)
!50 = !DIDerivedType(tag: DW_TAG_typedef, name: "myint", baseType: !1)
!51 = !DICompositeType(tag: DW_TAG_structure_type, name: "odd", size: 32, elements: !{null, !0, !52})
!52 = !DIDerivedType(tag: DW_TAG_member, name: "x", scope: !51, baseType: !0, size: 32)
)";

/* Indexes into !test.types. */
enum
{
	// The order here must follow the operands of !test.types, not the node numbers. ARRAY_2X3 is 0
	// and gives !10, TYPEDEF_LOOP is 11 and gives !29. A node added in the middle of the list
	// shifts each later name.
	ARRAY_2X3,
	ARRAY_UNKNOWN,
	STRUCT_CF,
	UNION_U,
	ENUM_E,
	FN_INT_INT,
	FN_INT_POINTER,
	FN_VARIADIC,
	FN_NO_LIST,
	POINTER_TO_FILE,
	STRING_TYPE,
	TYPEDEF_LOOP,
	FLOAT4_POINTER,
	CF_POINTER,
	CF_OTHER_POINTER,
	IMAGE_POINTER,
	EVENT_POINTER,
	TYPEDEF_INT,
	STRUCT_ODD,
	// These last three stand for !4, !3 and !1, which close the list in that order although their
	// node numbers are the lowest.
	HALF,
	FLOAT,
	INT,
};

// Gives each test a freshly parsed module, a builder over it and one compile unit, so entries and
// caches made by one test cannot be seen by another.
class DebugTypes : public IRTest
{
  protected:
	void SetUp() override
	{
		Parse(g_typesModule);
		// A failure inside Parse only returns from Parse, so this stops SetUp before the builder
		// gets a null module.
		ASSERT_TRUE(module);
		builder = std::make_unique<UniflexDebugBuilder>(module.get());
		// The module text has no compile unit, so one is made and registered by hand. Tests below
		// expect it as the parent of new types.
		unit = builder->Create<DebugCompileUnit>();
		builder->compileUnits.push_back(unit);
	}
	void TearDown() override
	{
		// The entry tree is printed first, then the base class prints the module. The unit is
		// still null when SetUp stopped at its assertion.
		if (HasFailure() && unit != nullptr)
		{
			std::fprintf(stderr, "--- entries ---\n%s\n", DumpTree(unit, "").c_str());
		}
		IRTest::TearDown();
	}

	// The index must be below the operand count of !test.types; use the enum names above.
	const MDNode *Node(unsigned index) { return module->getNamedMetadata("test.types")->getOperand(index); }
	// Goes through the builder's own lookup, so asking twice for one index gives the same entry.
	// Pointer comparisons in the tests rely on this.
	DebugType *Type(unsigned index) { return AsType(builder->GetOrCreateType(Node(index))); }
	// Parameters of k count from 0: 0 is the global vector pointer, 1 the i32, 3 the pipe, 4 and 5
	// the structure pointers in address spaces 2 and 3, 6 the pointer to the one-element
	// structure.
	llvm::Type *Argument(unsigned index) { return module->getFunction("k")->getArg(index)->getType(); }
	// Follows one derived-from link. The entry must be of a derived kind, since the cast result is
	// used without a check.
	static DebugType *From(DebugEntry *entry) { return AsType(AsDerivedType(entry)->derivedFrom); }
	// An index past the end gives null, so a test can assert on it. The cast itself checks
	// nothing: the caller has to name the class that the child really has.
	template <typename Entry>
	static Entry *Child(DebugEntry *entry, size_t index)
	{
		return index < entry->children.size() ? static_cast<Entry *>(entry->children[index]) : nullptr;
	}

	// Being a member of the derived class, the builder is destroyed before the module and context
	// that IRTest holds and that it was built over.
	std::unique_ptr<UniflexDebugBuilder> builder;
	DebugCompileUnit *unit = nullptr;
};

TEST_F(DebugTypes, ArraysBecomeOneEntryPerDimension)
{
	// The node is int[2][3] with 192 bits. The outer entry has count 2, hence bounds 0 to 1; it
	// derives from an inner entry with count 3, hence upper bound 2 and 3 * 32 = 96 bits, which in
	// turn derives from int.
	DebugType *outer = Type(ARRAY_2X3);
	DebugType *inner = From(outer);
	ASSERT_NE(inner, nullptr);
	EXPECT_EQ(inner->tag, (uint32_t)dwarf::DW_TAG_array_type);
	EXPECT_EQ(From(inner)->name, "int");
	auto *outerRange = Child<DebugSubrange>(outer, 0);
	auto *innerRange = Child<DebugSubrange>(inner, 0);
	ASSERT_NE(outerRange, nullptr);
	ASSERT_NE(innerRange, nullptr);
	EXPECT_EQ(outerRange->lowerBound, 0);
	EXPECT_EQ(outerRange->upperBound, 1);
	EXPECT_EQ(innerRange->upperBound, 2);
	EXPECT_EQ(AsType(innerRange->indexType)->name, "int");
	EXPECT_EQ(inner->size, 96u);
	EXPECT_EQ(inner->memorySize, 96u);
	EXPECT_EQ(outer->size, 192u);
	EXPECT_EQ(outer->registerSize, 192u);
	EXPECT_EQ(inner->parent, unit);
	EXPECT_EQ(builder->GetOrCreateType(Node(ARRAY_2X3)), outer) << "the node maps to the outer entry";

	/* A count that is not a constant: the bound marks it unknown, and the
	 * size falls back to the alignment instead of wrapping round. */
	DebugType *unknown = Type(ARRAY_UNKNOWN);
	auto *range = Child<DebugSubrange>(unknown, 0);
	ASSERT_NE(range, nullptr);
	EXPECT_EQ(range->upperBound, -2);
	EXPECT_EQ(unknown->size, 32u);
	EXPECT_EQ(unknown->memorySize, 32u);
}

TEST_F(DebugTypes, MembersArePackedInRegisterUnits)
{
	// In the metadata c is 8 bits wide, but it takes a whole 32-bit register, so f starts at 32 in
	// registers. Its memory offset is 32 as well, which makes both sizes 64.
	DebugType *structure = Type(STRUCT_CF);
	ASSERT_EQ(structure->children.size(), 2u);
	auto *c = Child<DebugDerivedType>(structure, 0);
	auto *f = Child<DebugDerivedType>(structure, 1);
	EXPECT_EQ(c->parent, structure);
	EXPECT_EQ(c->memberOffsetInRegisters, 0u);
	EXPECT_EQ(f->memberOffsetInRegisters, 32u);
	EXPECT_EQ(f->memberOffset, 32u);
	EXPECT_EQ(c->memberOffsetInMemory, 0u);
	EXPECT_EQ(f->memberOffsetInMemory, 32u);
	EXPECT_EQ(c->registerSize, 32u);
	EXPECT_EQ(structure->size, 64u);
	EXPECT_EQ(structure->memorySize, 64u);
	EXPECT_EQ(structure->line, 3u);
	EXPECT_EQ(structure->fileName, "k.cl");

	// The members are a char of 8 bits and an int[2] of 64. They overlap, so the size is the
	// maximum and not the sum of 72, and each offset is 0.
	DebugType *onion = Type(UNION_U);
	EXPECT_EQ(onion->size, 64u) << "the largest member";
	for (DebugEntry *member : onion->children)
	{
		EXPECT_EQ(AsType(member)->memberOffset, 0u);
	}
}

TEST_F(DebugTypes, EnumeratorsKeepTheirLowWord)
{
	// The base type of the enumeration makes it a derived entry over "unsigned int" rather than a
	// plain one.
	DebugType *enumeration = Type(ENUM_E);
	EXPECT_EQ(enumeration->typeForm, (uint32_t)TYPE_FORM_DERIVED);
	EXPECT_EQ(From(enumeration)->name, "unsigned int");
	const struct
	{
		const char *name;
		// Values are expected as 32-bit words. -1 gives 0xFFFFFFFF, and 4294967296 is 2^32, whose
		// low word is 0. "wide" is 2^65, which does not fit in 64 bits: it comes out as all ones,
		// not as its own low word 0.
		uint64_t value;
	} expected[] = {{"m", 0xFFFFFFFF}, {"big", 0}, {"two", 2}, {"wide", 0xFFFFFFFF}};
	ASSERT_EQ(enumeration->children.size(), std::size(expected));
	for (size_t index = 0; index < std::size(expected); ++index)
	{
		auto *enumerator = Child<DebugEnumerator>(enumeration, index);
		EXPECT_EQ(enumerator->name, expected[index].name);
		EXPECT_EQ(enumerator->value, expected[index].value) << expected[index].name;
	}
}

TEST_F(DebugTypes, SubroutineParameters)
{
	// The first element of a node's type list is the return type, and each later one gives a child
	// entry. Here only the pointer argument becomes a formal parameter with a type; an int
	// argument gives an unspecified entry without one, just as null does. The node without a list
	// is the one expected to be prototyped.
	const struct
	{
		unsigned node;
		const char *returned;
		std::vector<uint32_t> tags;
		uint8_t prototyped;
	} cases[] = {
		{FN_INT_INT, "int", {dwarf::DW_TAG_unspecified_parameters}, 0},
		{FN_INT_POINTER, "int", {dwarf::DW_TAG_unspecified_parameters, dwarf::DW_TAG_formal_parameter}, 0},
		/* null: a void return, and the variadic marker */
		{FN_VARIADIC, "void", {dwarf::DW_TAG_unspecified_parameters, dwarf::DW_TAG_unspecified_parameters}, 0},
		{FN_NO_LIST, "void", {}, 1},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.node);
		auto *subroutine = static_cast<DebugSubroutineType *>(Type(c.node));
		// The cast above is unchecked, so the form is asserted before fields of the subroutine
		// class are read.
		ASSERT_EQ(subroutine->typeForm, (uint32_t)TYPE_FORM_SUBROUTINE);
		EXPECT_EQ(AsType(subroutine->returnType)->name, c.returned);
		EXPECT_EQ(subroutine->prototyped, c.prototyped);
		ASSERT_EQ(subroutine->children.size(), c.tags.size());
		for (size_t index = 0; index < c.tags.size(); ++index)
		{
			auto *argument = Child<DebugArgument>(subroutine, index);
			EXPECT_EQ(argument->tag, c.tags[index]);
			EXPECT_EQ(argument->specified, c.tags[index] == dwarf::DW_TAG_formal_parameter);
			EXPECT_EQ(argument->type != nullptr, c.tags[index] == dwarf::DW_TAG_formal_parameter);
		}
	}
}

TEST_F(DebugTypes, MetadataThatDoesNotFitGivesPlainEntries)
{
	/* A pointer whose base is a file node points to void; the file stays a
	 * scope. */
	EXPECT_EQ(From(Type(POINTER_TO_FILE)), builder->GetVoidType());
	// Operand 3 of a derived type node is its base type, here the file node !0. The same node thus
	// gives void when used as a type and a file entry when used as a scope.
	EXPECT_EQ(builder->GetOrCreateScope(Node(POINTER_TO_FILE)->getOperand(3))->kind, (uint32_t)DEBUG_ENTRY_FILE);

	DebugType *string = Type(STRING_TYPE);
	EXPECT_EQ(string->typeForm, (uint32_t)TYPE_FORM_PLAIN);
	EXPECT_EQ(string->name, "s");
	EXPECT_EQ(string->size, 64u);

	/* A typedef and a qualifier that lead back to each other. */
	DebugType *loop = Type(TYPEDEF_LOOP);
	// The typedef !29 leads to the qualifier !30 and back, so a walk that followed derived-from
	// links without a stop would never return. Each of these four calls has to end, and the last
	// two have to hand back the entry they were given.
	EXPECT_NE(StripTypedefsAndQualifiers(loop), nullptr);
	EXPECT_NE(builder->NormalizeOpenCLType(loop), nullptr);
	EXPECT_EQ(builder->RefineTypeForLLVMType(loop, Argument(1)), loop);
	EXPECT_EQ(builder->GetMemoryLayoutType(loop), loop);

	/* Null and file elements in a structure, a member over a file node. */
	DebugType *odd = Type(STRUCT_ODD);
	// Of the elements null, file and member, only the member becomes a child. Its base is a file
	// node, so the 32 bits come from the metadata and not from a base type.
	ASSERT_EQ(odd->children.size(), 1u);
	EXPECT_EQ(odd->size, 32u);

	/* A derived type without a derived-from is where stripping stops. */
	auto *bare = builder->Create<DebugDerivedType>();
	bare->tag = dwarf::DW_TAG_typedef;
	EXPECT_EQ(StripTypedefsAndQualifiers(bare), bare);
	EXPECT_EQ(builder->NormalizeOpenCLType(bare), bare);
	EXPECT_EQ(builder->RefineTypeForLLVMType(bare, Argument(0)), bare);
	EXPECT_EQ(builder->GetOrCreateType(nullptr), builder->GetVoidType());

	/* LLVM and debug types that disagree keep the debug type. */
	DebugType *integer = Type(INT);
	EXPECT_EQ(builder->RefineTypeForLLVMType(integer, Argument(0)), integer);
	DebugType *pointer = Type(FLOAT4_POINTER);
	EXPECT_EQ(builder->RefineTypeForLLVMType(pointer, Argument(1)), pointer);
	/* A structure with more members than its LLVM type has elements. */
	DebugType *structure = Type(STRUCT_CF);
	// The structure has two members, while argument 6 points to a structure with a single element,
	// so there is no second element to pair with f.
	EXPECT_EQ(builder->RefineTypeForLLVMType(structure, Argument(6)), structure);
}

TEST_F(DebugTypes, RefinementByLLVMTypes)
{
	/* A global pointer to four floats: a copy in address class 1 that
	 * counts four registers, over the vector rather than its typedef. */
	DebugType *pointer = Type(FLOAT4_POINTER);
	// The count of four comes from <4 x float> and the class from addrspace(1). The unrefined
	// pointer must stay a separate entry, as it can be refined again with another LLVM type.
	auto *refined = AsDerivedType(builder->RefineTypeForLLVMType(pointer, Argument(0)));
	ASSERT_NE(refined, nullptr);
	EXPECT_NE(refined, pointer);
	EXPECT_EQ(refined->addressClass, 1u);
	EXPECT_EQ(refined->registerCount, 4u);
	EXPECT_EQ(From(refined)->tag, (uint32_t)dwarf::DW_TAG_array_type);
	EXPECT_EQ(builder->RefineTypeForLLVMType(pointer, Argument(0)), refined) << "cached";

	/* One LLVM type holds variables of different debug types. */
	DebugType *integer = Type(INT);
	DebugEntry *unsignedType = builder->GetNamedUnsignedType("unsigned");
	// Both int and unsigned are i32 in LLVM. A cache keyed by the LLVM type alone would return int
	// for the unsigned variable.
	EXPECT_EQ(builder->RefineTypeForLLVMType(integer, Argument(1)), integer);
	EXPECT_EQ(builder->RefineTypeForLLVMType(unsignedType, Argument(1)), unsignedType);
	EXPECT_EQ(builder->RefineTypeForLLVMType(Type(TYPEDEF_INT), Argument(1)), integer) << "typedefs are stripped";

	/* A pipe: a pointer named by the key over the 224-bit structure. */
	auto *pipe = AsDerivedType(builder->RefineTypeForLLVMType(integer, Argument(3)));
	ASSERT_NE(pipe, nullptr);
	EXPECT_EQ(pipe->name, "opencl.pipe_ro_t<int>");
	EXPECT_EQ(pipe->addressClass, 1u);
	EXPECT_EQ(pipe->size, 64u);
	DebugType *structure = From(pipe);
	EXPECT_EQ(structure->size, 224u);
	std::string members;
	for (DebugEntry *member : structure->children)
	{
		members += AsType(member)->name + " ";
	}
	// Joining the names checks their number and order in one comparison. The loop adds a space
	// after each name, hence the one at the end.
	EXPECT_EQ(members, "baseAddr headIdx tailIdx freeElem pipeSize packetSize ");
	EXPECT_EQ(builder->RefineTypeForLLVMType(integer, Argument(3)), pipe);
}

TEST_F(DebugTypes, OpenCLOpaqueTypesBecomeNamedTypes)
{
	// The metadata describes an image as a pointer to a forward-declared structure. Normalizing
	// replaces the pair by one base type that carries the structure's name, while an event pointer
	// becomes void.
	DebugType *image = AsType(builder->NormalizeOpenCLType(Type(IMAGE_POINTER)));
	EXPECT_EQ(image->name, "opencl_image2d_ro_t");
	EXPECT_EQ(image->tag, (uint32_t)dwarf::DW_TAG_base_type);
	EXPECT_EQ(image->encoding, (uint32_t)dwarf::DW_ATE_unsigned);
	EXPECT_EQ(image->parent, unit);
	EXPECT_EQ(builder->NormalizeOpenCLType(Type(EVENT_POINTER)), builder->GetVoidType());
	EXPECT_EQ(builder->NormalizeOpenCLType(Type(TYPEDEF_INT)), Type(INT));
	EXPECT_EQ(AsType(builder->GetVoidType())->tag, (uint32_t)dwarf::DW_TAG_unspecified_type);
	// Normalizing leaves the source pointer and its forward-declared structure as they were.
	EXPECT_TRUE(From(Type(IMAGE_POINTER))->forwardDeclaration);
	EXPECT_TRUE(IsOpenCLImageTypeName("opencl_image3d_ro_t"));
	EXPECT_FALSE(IsOpenCLImageTypeName("opencl_image3d_wo_t"));
}

TEST_F(DebugTypes, MemoryLayoutAndPerClassCopies)
{
	DebugType *half = Type(HALF);
	// A half needs a copy of its own for memory, 16 bits wide. For float the same entry serves
	// both, so no copy is made.
	DebugType *halfLayout = AsType(builder->GetMemoryLayoutType(half));
	EXPECT_NE(halfLayout, half);
	EXPECT_EQ(halfLayout->size, 16u);
	EXPECT_EQ(builder->GetMemoryLayoutType(Type(FLOAT)), Type(FLOAT));

	/* { char; float } in memory: members at their LLVM offsets and sizes. */
	DebugType *structure = Type(STRUCT_CF);
	DebugType *layout = AsType(builder->GetMemoryLayoutType(structure));
	ASSERT_NE(layout, structure);
	EXPECT_EQ(layout->size, 64u);
	ASSERT_EQ(layout->children.size(), 2u);
	// In this copy the char has its memory size of 8 bits, unlike the 32-bit register it takes in
	// the source structure. The float still starts at 32 because of its alignment.
	EXPECT_EQ(Child<DebugType>(layout, 0)->size, 8u);
	EXPECT_EQ(Child<DebugType>(layout, 1)->memberOffset, 32u);
	// The members are copied along with the structure. Sharing them would leave their parent
	// pointing at the source.
	EXPECT_EQ(Child<DebugType>(layout, 1)->parent, layout);
	EXPECT_EQ(structure->children.size(), 2u) << "the source keeps its members";

	/* Constant and local pointers get copies of their pointee per class;
	 * two local pointers share one. */
	auto *constant = AsDerivedType(builder->RefineTypeForLLVMType(Type(CF_POINTER), Argument(4)));
	auto *local = AsDerivedType(builder->RefineTypeForLLVMType(Type(CF_POINTER), Argument(5)));
	// This pointer node differs from CF_POINTER only by its name, so it gives a separate entry
	// over the same structure. That lets the test see two local pointers share one pointee copy.
	auto *otherLocal = AsDerivedType(builder->RefineTypeForLLVMType(Type(CF_OTHER_POINTER), Argument(5)));
	ASSERT_TRUE(constant && local && otherLocal);
	EXPECT_EQ(constant->addressClass, 2u);
	EXPECT_EQ(local->addressClass, 3u);
	// The pointee copies are checked only after this call, which works on pointers already
	// refined; refinement therefore has to come first.
	builder->SpecializePointerPointees();
	EXPECT_NE(constant->derivedFrom, structure);
	// The class copy is also distinct from the memory-layout copy made earlier for the same
	// structure, though both are 64 bits with two members.
	EXPECT_NE(constant->derivedFrom, layout);
	EXPECT_EQ(From(constant)->size, 64u);
	EXPECT_EQ(From(constant)->children.size(), 2u);
	EXPECT_NE(local->derivedFrom, structure);
	EXPECT_NE(local->derivedFrom, constant->derivedFrom);
	EXPECT_EQ(local->derivedFrom, otherLocal->derivedFrom);

	/* One copy of a pointer per memory object. */
	DebugType *pointer = Type(CF_POINTER);
	// The number is a memory object index, not an address class. Asking again with 3 returns the
	// same copy, while 4 gives a new one, and each copy records its index.
	auto *first = AsDerivedType(builder->GetAddressSpaceVariant(pointer, 3));
	EXPECT_EQ(builder->GetAddressSpaceVariant(pointer, 3), first);
	auto *second = AsDerivedType(builder->GetAddressSpaceVariant(pointer, 4));
	ASSERT_TRUE(first && second);
	EXPECT_NE(first, second);
	EXPECT_EQ(first->memoryObjectIndex, 3u);
	EXPECT_EQ(second->memoryObjectIndex, 4u);
	EXPECT_NE(first->derivedFrom, structure);
	EXPECT_EQ(From(first)->children.size(), 2u);
}

} // namespace
