/*
 * Checks the parts that nodes are built from: serial numbers, default names, operands, decorations
 * and the use records that tie a node to whatever names it. Operands and decorations are compared
 * by content, while copies must own their text and their records. The decoration tests follow one
 * rule through setting, replacing, cloning and deleting: a constant's use count equals the number
 * of live decorations naming it. Tests that need types or constants get them from the fixture's
 * module; the others make free-standing nodes.
 */
#include <thread>

#include "spirv_fixture.h"

TEST(BILNodeSerials, DistinctAndGrowingAcrossThreads)
{
	std::vector<uint32_t> a, b;
	// Each thread fills a vector of its own, so the serial numbering is the only thing the two
	// threads share.
	auto make = [](std::vector<uint32_t> &out)
	{
		for (int i = 0; i < 2000; i++)
		{
			// The node dies at the end of each pass, so the test also shows that a serial is not
			// handed out again after its node is gone.
			BILDecorationGroup node;
			out.push_back(node.serial);
		}
	};
	std::thread ta(make, std::ref(a)), tb(make, std::ref(b));
	ta.join();
	tb.join();
	EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
	std::vector<uint32_t> all(a);
	all.insert(all.end(), b.begin(), b.end());
	// After sorting the 4,000 serials, any two equal ones would be neighbours.
	std::sort(all.begin(), all.end());
	EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(BILNodeNames, DefaultPrefixPerKind)
{
	static const struct
	{
		uint32_t kind;
		const char *prefix;
	} rows[] = {
		{BILKindString, "String"},
		{BILKindVoidType, "Type"},
		{BILKindRayQueryType, "Type"},
		{BILKindForwardReference, "R"},
		{BILKindBoolConstant, "Const"},
		{BILKindSpecConstantOp, "Const"},
		{BILKindVariable, "Var"},
		{BILKindFunction, "Func"},
		{BILKindEntryPoint, "EntryPoint"},
		{BILKindParameter, "Arg"},
		{BILKindBlock, "L"},
		{BILKindInstruction, "R"},
		{BILKindExtInstSet, "ExtInstSet"},
		{BILKindDecorationGroup, "Unknown"},
		{38, "Unknown"},
	};
	for (const auto &row : rows)
	{
		EXPECT_STREQ(BILDefaultNamePrefix(row.kind), row.prefix) << "kind " << row.kind;
	}
	// The block was never added to a module, so its id is still 0 and the name becomes "L-0".
	BILBlock block;
	block.AssignDefaultName();
	EXPECT_EQ(block.name, "L-0");
}

TEST_F(SpirvModuleTest, StructMemberNamesAreFilledIn)
{
	BILStructType *s =
		static_cast<BILStructType *>(m.CreateStructType({Int(), Float(), Bool()}, {"", "", "keep"}, {}, {}));
	EXPECT_EQ(s->name, "Type-" + std::to_string(s->resultId));
	// Member names are built from the struct's own name, so that name has to be settled first.
	// Names already given, such as "keep", are left alone.
	EXPECT_EQ(s->memberNames[0], s->name + ".0");
	EXPECT_EQ(s->memberNames[2], "keep");
	BILStructType named;
	named.AddMember(Int());
	named.AddMember(Int());
	named.AddMember(Int());
	named.name = "S";
	// Leaves one empty name for three members. The missing entries must be added as well as the
	// empty one filled, and the struct's name "S" kept.
	named.memberNames.resize(1);
	named.AssignDefaultName();
	EXPECT_EQ(named.memberNames, (std::vector<std::string>{"S.0", "S.1", "S.2"}));
}

TEST(BILOperands, WordCountsEqualityAndPayloadCopies)
{
	EXPECT_EQ(BILOperand::Wide(1, 2, 64).WordCount(), 2u);
	// Any width above 32 bits needs a second word, so 33 bits take two.
	EXPECT_EQ(BILOperand::Wide(1, 2, 33).WordCount(), 2u);
	// The terminating zero counts: "abc" is 4 bytes and fits one word, while "abcd" is 5 and needs
	// two.
	EXPECT_EQ(BILOperand::String("abc").WordCount(), 1u);
	EXPECT_EQ(BILOperand::String("abcd").WordCount(), 2u);
	EXPECT_EQ(L(5).WordCount(), 1u);

	BILOperand text = BILOperand::String("hello");
	BILOperand copy(text);
	// A copy has its own text buffer, yet equality compares the characters and not the pointers.
	EXPECT_NE(copy.Text(), text.Text());
	EXPECT_EQ(copy, text);
	BILOperand &self = copy;
	copy = self; /* assignment to itself keeps the text */
	EXPECT_STREQ(copy.Text(), "hello");
	copy = BILOperand::Wide(7, 0, 64);
	EXPECT_EQ(copy, BILOperand::Wide(7, 0, 64));
	// The bit width is part of the value: the same two words at 64 and 48 bits are different
	// operands.
	EXPECT_NE(copy, BILOperand::Wide(7, 0, 48));
	EXPECT_NE(L(1), BILOperand::Node(nullptr));

	const char *name = "main";
	uint32_t words[2] = {EncodeLiteralStringWord(name, 0), EncodeLiteralStringWord(name, 1)};
	// The first character goes in the lowest byte: 'm' is 0x6d and 'n', the fourth, is 0x6e at the
	// top. Four characters fill the word, so the terminator needs the next one.
	EXPECT_EQ(words[0], 0x6e69616du);
	EXPECT_EQ(words[1], 0u);
	EXPECT_STREQ(BILOperand::FromLiteralString(words, 2).Text(), "main");
	/* No terminating zero inside the words: the string ends with them. */
	EXPECT_EQ(DecodeLiteralString(words, 1), "main");
}

TEST_F(SpirvModuleTest, DecorationsMoveTheirUseRecords)
{
	BILIntConstant *a = ReaderConstant(Uint(), 4);
	BILIntConstant *b = ReaderConstant(Uint(), 8);
	BILVariable *v = Variable(Float(), BILStoragePrivate);
	v->SetDecoration(BILDecorationAlignmentId, {N(a)});
	uint32_t alignment = 0;
	ASSERT_TRUE(v->GetAlignment(&alignment));
	EXPECT_EQ(alignment, 4u);
	EXPECT_EQ(a->UseCount(), 1u);

	v->SetDecoration(BILDecorationAlignmentId, {N(b)});
	// Setting a decoration again replaces it, and the record on the old constant must go with it.
	EXPECT_EQ(a->UseCount(), 0u);
	ASSERT_EQ(b->UseCount(), 1u);
	// For a use by a decoration, the record's index is the decoration's number.
	EXPECT_EQ(b->firstUse->index, static_cast<int32_t>(BILDecorationAlignmentId));

	/* Replacing by none drops the record and leaves an empty node operand. */
	b->ReplaceAllUsesWith(nullptr);
	EXPECT_EQ(b->UseCount(), 0u);
	const BILOperand *first = nullptr;
	ASSERT_TRUE(v->decorations.Find(BILDecorationAlignmentId, &first));
	EXPECT_TRUE(first->IsNode());
	EXPECT_EQ(first->GetNode(), nullptr);

	// The emptied AlignmentId entry is still present, and the literal alignment must be found in
	// spite of it.
	v->SetDecoration(BILDecorationAlignment, {L(16)});
	ASSERT_TRUE(v->GetAlignment(&alignment));
	EXPECT_EQ(alignment, 16u);
	v->SetDecoration(BILDecorationLinkageAttributes, {BILOperand::String("x"), L(BILLinkageExport)});
	EXPECT_TRUE(v->IsExported());
}

TEST(BILDecorationMaps, OrderOfInsertionDoesNotMatter)
{
	BILDecorationGroup x, y;
	x.SetDecoration(BILDecorationLocation, {L(1)});
	x.SetDecoration(BILDecorationBinding, {L(2)});
	y.SetDecoration(BILDecorationBinding, {L(2)});
	y.SetDecoration(BILDecorationLocation, {L(1)});
	EXPECT_TRUE(x.Equals(y));
	y.SetDecoration(BILDecorationOffset, {L(0)});
	EXPECT_FALSE(x.Equals(y));
	// Offset is a layout decoration and is left out, so 2 of the 3 are counted. It still matters
	// to equality, as the line above shows.
	EXPECT_EQ(y.decorations.CountWithoutLayout(), 2u);
}

TEST_F(SpirvModuleTest, CopiedNodesGetTheirOwnDecorationRecords)
{
	BILIntConstant *c = ReaderConstant(Uint(), 1);
	BILStructType *s = static_cast<BILStructType *>(m.CreateStructType({Int()}, {}, {}, {}));
	s->SetDecoration(BILDecorationAlignmentId, {N(c)});
	BILNode *clone = s->Clone();
	EXPECT_EQ(c->UseCount(), 2u);
	// A clone belongs to no module, so whoever makes it must delete it.
	EXPECT_EQ(clone->module, nullptr);
	EXPECT_GT(clone->serial, s->serial);
	delete clone;
	// Deleting the clone drops only its own record; the original's stays.
	EXPECT_EQ(c->UseCount(), 1u);
}
