/*
 * Tests the syntax tree and what works on it: linking and removing nodes, the search for side
 * effects, folding to a constant, hoisting of declaration lists, literals and the parse context
 * itself. Tree tests build their nodes bottom up through a fixture and free none of them, since
 * the context keeps nodes on an allocation list. Failures show up in two separate places, a count
 * of internal errors and the recorded messages, and the tests check which of the two is used.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "glsl/sema/literal_constants.h"
#include "parse_fixture.h"

namespace
{

TEST(SyntaxTree, NodesCarryTheirTokenLocation)
{
	ParseFixture sFixture;
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "x", 0, 7, 3);
	sToken.ui32PhysicalLine = 5;
	GLSLSyntaxNode *psWithToken = sFixture.Node(GLSL_NODE_SYMBOL, {}, &sToken);
	GLSLSyntaxNode *psBare = sFixture.Node(GLSL_NODE_SYMBOL);
	EXPECT_EQ(psWithToken->ui32Line, 5u);
	EXPECT_EQ(psWithToken->ui32Column, 3u);
	// A node made without a token has all bits set as its line, which no real line uses, and
	// column 0.
	EXPECT_EQ(psBare->ui32Line, 0xFFFFFFFFu);
	EXPECT_EQ(psBare->ui32Column, 0u);
	// New nodes go to the head of the allocation list, so it runs from the newest to the oldest,
	// whether or not a node is linked into a tree.
	EXPECT_EQ(sFixture.psContext->psAllocationList, psBare);
	EXPECT_EQ(psBare->psNextAllocated, psWithToken);
}

TEST(SyntaxTree, AddAndRemoveChildren)
{
	ParseFixture sFixture;
	GLSLSyntaxNode *psLeaf = sFixture.Node(GLSL_NODE_SYMBOL);
	GLSLSyntaxNode *psParent = sFixture.Node(GLSL_NODE_PARENTHESES, {psLeaf});
	EXPECT_EQ(psLeaf->psParent, psParent);
	// A node cannot become its own child. The refusal counts as an internal error and leaves the
	// tree as it was.
	EXPECT_FALSE(AddChildNode(&sFixture.sState.sPrivate, psParent, psParent));
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 1u);

	/* An index at the count fails and changes nothing. */
	EXPECT_FALSE(RemoveChildNode(sFixture.psContext, &psParent->ui32ChildCount, &psParent->ppsChildren, 1, false));
	EXPECT_EQ(psParent->ui32ChildCount, 1u);
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 2u);

	// Count and array are passed by address because removal changes both. When the last child
	// goes, the array pointer becomes null along with the count of 0, and the child's parent link
	// is cleared.
	EXPECT_TRUE(RemoveChildNode(sFixture.psContext, &psParent->ui32ChildCount, &psParent->ppsChildren, 0, false));
	EXPECT_EQ(psParent->ui32ChildCount, 0u);
	EXPECT_EQ(psParent->ppsChildren, nullptr);
	EXPECT_EQ(psLeaf->psParent, nullptr);
}

TEST(SyntaxTree, OnlyGroupingsGoWithTheirChildrenUnlessAsked)
{
	ParseFixture sFixture;
	GLSLSyntaxNode *psAdd = sFixture.Node(15, {sFixture.Node(GLSL_NODE_SYMBOL), sFixture.Node(GLSL_NODE_SYMBOL)});
	GLSLSyntaxNode *psRoot = sFixture.Node(GLSL_NODE_STATEMENT_LIST, {psAdd});
	// Without the last argument, a node of kind 15 that still has children is refused and the tree
	// stays whole. With it, the removed node also loses its own children.
	EXPECT_FALSE(RemoveChildNode(sFixture.psContext, &psRoot->ui32ChildCount, &psRoot->ppsChildren, 0, false));
	EXPECT_EQ(psRoot->ui32ChildCount, 1u);
	EXPECT_EQ(psAdd->ui32ChildCount, 2u);
	EXPECT_TRUE(RemoveChildNode(sFixture.psContext, &psRoot->ui32ChildCount, &psRoot->ppsChildren, 0, true));
	EXPECT_EQ(psAdd->ui32ChildCount, 0u);

	// Comma and parentheses nodes only group, so they may be removed together with what they hold
	// without asking for it.
	GLSLSyntaxNode *psComma =
		sFixture.Node(GLSL_NODE_COMMA, {sFixture.Node(GLSL_NODE_PARENTHESES, {sFixture.Node(GLSL_NODE_SYMBOL)})});
	GLSLSyntaxNode *psHolder = sFixture.Node(GLSL_NODE_STATEMENT_LIST, {psComma});
	EXPECT_TRUE(RemoveChildNode(sFixture.psContext, &psHolder->ui32ChildCount, &psHolder->ppsChildren, 0, false));
}

TEST(SyntaxTree, SideEffects)
{
	ParseFixture sFixture;
	auto Leaf = [&]() { return sFixture.Node(GLSL_NODE_SYMBOL); };
	EXPECT_FALSE(HasSideEffects(sFixture.Node(15, {Leaf(), Leaf()})));
	// The assignment sits one level down, so the search must look into operands and not just at
	// the node it is given.
	EXPECT_TRUE(HasSideEffects(sFixture.Node(15, {Leaf(), sFixture.Node(GLSL_NODE_ASSIGN, {Leaf(), Leaf()})})));
	EXPECT_TRUE(HasSideEffects(sFixture.Node(GLSL_NODE_PARENTHESES, {sFixture.Node(GLSL_NODE_CALL)})));
	// Kind 30 counts as a side effect by itself, even without children.
	EXPECT_TRUE(HasSideEffects(sFixture.Node(30)));
	/* A symbol leaf has none, whatever hangs below it. */
	EXPECT_FALSE(HasSideEffects(sFixture.Node(GLSL_NODE_SYMBOL, {sFixture.Node(GLSL_NODE_CALL)})));

	/* A left-deep chain far deeper than any native stack allows. */
	GLSLSyntaxNode *psChain = Leaf();
	// The search must keep its pending nodes in memory of its own; one native call per level would
	// exhaust the stack at 200000 levels.
	for (int i = 0; i < 200000; i++)
	{
		psChain = sFixture.Node(15, {psChain, Leaf()});
	}
	EXPECT_FALSE(HasSideEffects(psChain));
}

TEST(SyntaxTree, ReplaceWithConstantKeepsSideEffectsOfSequences)
{
	ParseFixture sFixture;
	uint32_t ui32Five = 0;
	ASSERT_TRUE(DeclareIntConstant(&sFixture.sState.sPrivate, sFixture.psTable, 5, 0, &ui32Five));
	auto Leaf = [&]() { return sFixture.Node(GLSL_NODE_SYMBOL); };

	/* (a = 1, 2) + 3 folds to 5 and keeps the assignment. */
	GLSLSyntaxNode *psAssign = sFixture.Node(GLSL_NODE_ASSIGN, {Leaf(), Leaf()});
	GLSLSyntaxNode *psComma = sFixture.Node(GLSL_NODE_COMMA, {psAssign, Leaf()});
	GLSLSyntaxNode *psParen = sFixture.Node(GLSL_NODE_PARENTHESES, {psComma});
	GLSLSyntaxNode *psAdd = sFixture.Node(15, {psParen, Leaf()});
	// The node is changed in place, so a parent's pointer to it stays valid. The operand with the
	// assignment is kept as first child and the constant follows as last child, so the group still
	// has the value 5. Within the comma, the operand without side effects is dropped and the
	// assignment remains.
	ASSERT_TRUE(ReplaceWithConstant(sFixture.psContext, psAdd, ui32Five, false));
	EXPECT_EQ(psAdd->eKind, GLSL_NODE_PARENTHESES);
	EXPECT_EQ(psAdd->ui32SymbolId, ui32Five);
	ASSERT_EQ(psAdd->ui32ChildCount, 2u);
	EXPECT_EQ(psAdd->ppsChildren[0], psParen);
	ASSERT_EQ(psComma->ui32ChildCount, 1u);
	EXPECT_EQ(psComma->ppsChildren[0], psAssign);
	EXPECT_EQ(psAdd->ppsChildren[1]->eKind, GLSL_NODE_SYMBOL);
	EXPECT_EQ(psAdd->ppsChildren[1]->ui32SymbolId, ui32Five);

	/* 2 + 3 becomes the leaf itself. */
	GLSLSyntaxNode *psPlain = sFixture.Node(15, {Leaf(), Leaf()});
	// With no side effects to keep, the children go and the same node turns into a symbol leaf for
	// the constant.
	ASSERT_TRUE(ReplaceWithConstant(sFixture.psContext, psPlain, ui32Five, false));
	EXPECT_EQ(psPlain->eKind, GLSL_NODE_SYMBOL);
	EXPECT_EQ(psPlain->ui32ChildCount, 0u);
	EXPECT_EQ(psPlain->ui32SymbolId, ui32Five);
}

TEST(SyntaxTree, CollectDeclarationListsHoistsFromLeaves)
{
	ParseFixture sFixture;
	GLSLSyntaxNode *psDeclarations = sFixture.Node(GLSL_NODE_DECLARATION_LIST);
	GLSLSyntaxNode *psOther = sFixture.Node(15);
	GLSLSyntaxNode *psLeaf = sFixture.Node(GLSL_NODE_SYMBOL, {psOther, psDeclarations});
	GLSLSyntaxNode *psStatement = sFixture.Node(GLSL_NODE_PARENTHESES, {psLeaf});
	GLSLSyntaxNode *psRoot = sFixture.Node(GLSL_NODE_STATEMENT_LIST, {psStatement});

	// The result has two levels: a new declaration list, below it one node, and below that the
	// list that was found. The list is moved, not shared: it leaves the symbol leaf, whose other
	// child stays, and so a second pass finds nothing and returns null.
	GLSLSyntaxNode *psCollected = CollectDeclarationLists(sFixture.psContext, &psRoot->ui32ChildCount, &psRoot->ppsChildren);
	ASSERT_NE(psCollected, nullptr);
	EXPECT_EQ(psCollected->eKind, GLSL_NODE_DECLARATION_LIST);
	ASSERT_EQ(psCollected->ui32ChildCount, 1u);
	ASSERT_EQ(psCollected->ppsChildren[0]->ui32ChildCount, 1u);
	EXPECT_EQ(psCollected->ppsChildren[0]->ppsChildren[0], psDeclarations);
	ASSERT_EQ(psLeaf->ui32ChildCount, 1u);
	EXPECT_EQ(psLeaf->ppsChildren[0], psOther);
	EXPECT_EQ(CollectDeclarationLists(sFixture.psContext, &psRoot->ui32ChildCount, &psRoot->ppsChildren), nullptr);
}

TEST(SyntaxTree, DeepTreesStopTheRecursiveWalkWithAnError)
{
	ParseFixture sFixture;
	GLSLSyntaxNode *psChain = sFixture.Node(GLSL_NODE_SYMBOL, {sFixture.Node(GLSL_NODE_DECLARATION_LIST)});
	// Puts the declaration list ten levels beyond the limit. This walk recurses, so it gives up
	// with a message to the user and returns null before it gets that deep.
	for (uint32_t i = 0; i < GLSL_MAX_TREE_WALK_DEPTH + 10; i++)
	{
		psChain = sFixture.Node(15, {psChain});
	}
	GLSLSyntaxNode *psRoot = sFixture.Node(GLSL_NODE_STATEMENT_LIST, {psChain});
	EXPECT_EQ(CollectDeclarationLists(sFixture.psContext, &psRoot->ui32ChildCount, &psRoot->ppsChildren), nullptr);
	EXPECT_EQ(sFixture.Messages(), "ERROR: '' : expression or statement nested too deeply\n");
}

TEST(SyntaxTree, IntegerConstantNodes)
{
	ParseFixture sFixture;
	struct Case
	{
		uint32_t eKind;
		const char *pszText;
		const char *pszName;   /* NULL: out of range */
	};
	// Integer constants are named by their value in 32 bits. A signed 2147483648 is 2^31 and wraps
	// to -2147483648, and 4294967295 wraps to -1. 0x10 is 16, and 017 is octal, 8 + 7 = 15.
	// Unsigned names keep the u suffix. 2^32 does not fit either kind and yields no node.
	const Case kCases[] = {
		{GLSL_TOKEN_INTCONSTANT, "2147483648", "-2147483648"},
		{GLSL_TOKEN_INTCONSTANT, "4294967295", "-1"},
		{GLSL_TOKEN_INTCONSTANT, "0x10", "16"},
		{GLSL_TOKEN_INTCONSTANT, "017", "15"},
		{GLSL_TOKEN_UINTCONSTANT, "4294967295u", "4294967295u"},
		{GLSL_TOKEN_INTCONSTANT, "4294967296", nullptr},
		{GLSL_TOKEN_UINTCONSTANT, "4294967296u", nullptr},
	};
	// Each text out of range must add exactly one internal error, and none may leave a message for
	// the user.
	uint32_t ui32Errors = 0;
	for (const Case &sCase : kCases)
	{
		GLSLToken sToken = MakeToken(sCase.eKind, sCase.pszText);
		GLSLSyntaxNode *psNode = MakeIntegerConstantNode(sFixture.psContext, &sToken);
		if (sCase.pszName == nullptr)
		{
			EXPECT_EQ(psNode, nullptr) << sCase.pszText;
			EXPECT_EQ(sFixture.List().ui32InternalErrorCount, ++ui32Errors);
			continue;
		}
		ASSERT_NE(psNode, nullptr) << sCase.pszText;
		EXPECT_STREQ(GetSymbolNameById(sFixture.psTable, psNode->ui32SymbolId), sCase.pszName);
	}
	EXPECT_EQ(sFixture.Messages(), "");
}

TEST(SyntaxTree, ParseFloatLiteral)
{
	struct Case
	{
		const char *pszText;
		double dValue;
	};
	// The suffixes f and lf do not affect the value. A text with neither point nor exponent, such
	// as "7", and an exponent without digits, such as "1e", give 0.
	const Case kCases[] = {
		{"0.000", 0.0}, {"0e5", 0.0}, {"1.5e2", 150.0}, {".25", 0.25}, {"2.5f", 2.5},
		{"12.75", 12.75}, {"3e-2", 0.03}, {"7", 0.0}, {"1e", 0.0}, {"100.0lf", 100.0},
	};
	for (const Case &sCase : kCases)
	{
		EXPECT_DOUBLE_EQ(ParseFloatLiteral(sCase.pszText), sCase.dValue) << sCase.pszText;
	}
	/* Texts of up to 2^53 with a power of ten of at most 22 are rounded
	 * correctly: equal to the C++ literal, not only within a few ulps. */
	const Case kExact[] = {
		{"0.75lf", 0.75},
		{"0.1", 0.1},
		{"1.5e-05lf", 1.5e-05},
		{"1.4142135623730951", 1.4142135623730951},
		{"9007199254740992e-22", 9007199254740992e-22},
		{"123.456e3", 123456.0},
		{"0.000000000000000000003", 3e-21},
		{"4.9e+22", 4.9e22},
	};
	for (const Case &sCase : kExact)
	{
		// Exact comparison, where the first table allows a few units in the last place. 2^53 and
		// 10^22 are both exact as doubles, so digits and power of ten can be combined with a
		// single rounding: 1.5e-05 is 15 / 10^6 and 4.9e+22 is 49 * 10^21.
		EXPECT_EQ(ParseFloatLiteral(sCase.pszText), sCase.dValue) << sCase.pszText;
	}
}

TEST(ParseContext, InitialValuesAndAtomicCounterOffsets)
{
	CompileState sState(GLSL_LANGUAGE_ES, 300);
	sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS] = 8;
	sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS] = 4;
	GLSLParseContext *psContext = CreateParseContext(&sState.sContext, GLSL_SHADER_FRAGMENT, nullptr, nullptr, 2);
	ASSERT_NE(psContext, nullptr);
	// The 300 given to the fixture went to its extension state and its own parse context. A newly
	// created ES context starts at 100 and marks the version as pending.
	EXPECT_EQ(psContext->ui32LanguageVersion, 100u);
	EXPECT_EQ(psContext->ui8VersionPending, 1u);
	EXPECT_EQ(psContext->aui32BlockDefaults[0], 1u);
	EXPECT_EQ(psContext->aui32BlockDefaults[1], 6u);
	EXPECT_EQ(psContext->ui32DefaultPixelLocalFormat, 42u);
	EXPECT_EQ(psContext->sPositionPattern.ui32Form, 3u);
	EXPECT_EQ(psContext->psUsedBuiltIns, &sState.sPrivate.sSymbols.sModifiedBuiltIns);
	ASSERT_NE(psContext->pi32AtomicCounterOffsets, nullptr);
	// With 4 bindings, index 3 is the last one; the offsets start at zero.
	EXPECT_EQ(psContext->pi32AtomicCounterOffsets[3], 0);
	// Leaves a node on the allocation list, so FreeParseContext has one to deal with.
	CreateSyntaxNode(psContext, GLSL_NODE_SYMBOL, nullptr);
	FreeParseContext(psContext);

	// Without combined counters no offset array is made, although 4 bindings are still set.
	sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS] = 0;
	psContext = CreateParseContext(&sState.sContext, GLSL_SHADER_FRAGMENT, nullptr, nullptr, 0);
	EXPECT_EQ(psContext->pi32AtomicCounterOffsets, nullptr);
	FreeParseContext(psContext);
}

} /* namespace */
