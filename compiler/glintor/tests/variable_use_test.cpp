/*
 * These tests drive the bookkeeping of a GLSL front end: which variables are read or written, the
 * errors that conflicting uses raise, and the recognition of simple ways to compute gl_Position. A
 * test builds a fixture, declares symbols in its table, wraps their ids in leaf nodes and passes
 * those to the function under test. It then checks the returned bool, the flags left in the
 * context or symbol, and the exact log text. Messages accumulate for the life of a fixture, so the
 * order of calls within a test matters and expected strings list errors in that order.
 * PositionFixture adds the symbols that the pattern tests share.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "glsl/literal_constants.h"
#include "glsl/mangled_names.h"
#include "glsl/position_pattern.h"
#include "glsl/variable_use.h"
#include "parse_fixture.h"

namespace
{

const uint32_t kBuiltIn = GLSL_USE_BUILT_IN;

/* Writes the variable through a fresh leaf named by the token text. */
bool Write(ParseFixture &sFixture, uint32_t ui32Id, GLSLToken *psToken)
{
	// The result is handed back unchanged, so a test can assert on it directly: false means the
	// write raised an error.
	return MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Id, psToken), GLSL_USE_MODE_WRITE);
}

// Written outputs are gathered as bits in ui32WriteFlags. Two writes of gl_FragColor set the same
// bit and pass; the write of gl_FragData adds a second kind and is refused.
TEST(VariableUse, OneKindOfFragmentOutput)
{
	ParseFixture sFixture(GLSL_SHADER_FRAGMENT);
	GLSLToken sColor = MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_FragColor");
	GLSLToken sData = MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_FragData");
	const uint32_t ui32Color = sFixture.Variable("gl_FragColor", GLSL_TYPE_VEC4, 12, 6, kBuiltIn);
	const uint32_t ui32Data = sFixture.Variable("gl_FragData", GLSL_TYPE_VEC4, 12, 7, kBuiltIn);
	EXPECT_TRUE(Write(sFixture, ui32Color, &sColor));
	EXPECT_TRUE(Write(sFixture, ui32Color, &sColor));
	EXPECT_EQ(sFixture.Messages(), "");
	EXPECT_FALSE(Write(sFixture, ui32Data, &sData));
	EXPECT_EQ(sFixture.Messages(),
	          "ERROR: 0:1: Fragment shader may not write to more than one of gl_FragColor, gl_FragData or custom fragment output variables\n");
	// The refused write is still recorded: its bit is set here, and it is the third entry in the
	// built-ins list, after the two gl_FragColor writes.
	EXPECT_EQ(sFixture.psContext->ui32WriteFlags, GLSL_WRITE_FRAG_COLOR | GLSL_WRITE_FRAG_DATA);
	/* The used built-ins list records each use. */
	EXPECT_EQ(sFixture.sState.sPrivate.sModifiedBuiltIns.ui32Count, 3u);
	// Masking with both bits before comparing keeps the check independent of other usage flags the
	// symbol may carry.
	EXPECT_EQ(sFixture.VariableData(ui32Color)->ui32UsageFlags & (GLSL_USE_WRITTEN | GLSL_USE_ANY),
	          GLSL_USE_WRITTEN | GLSL_USE_ANY);
}

// An array size of 4 is refused in an ES 1.00 fragment shader although the limit table is set to
// 8. The message reports 1 supported buffer, so in this setup the table entry is not what the size
// is held against.
TEST(VariableUse, FragDataBeyondTheDrawBuffers)
{
	ParseFixture sFixture(GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES, 100);
	GLSLToken sData = MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_FragData");
	const uint32_t ui32Data = sFixture.Variable("gl_FragData", GLSL_TYPE_VEC4, 12, 7, kBuiltIn);
	// The size is set straight on the symbol, as a declaration would have left it, because
	// Variable takes no array size.
	sFixture.VariableData(ui32Data)->i32OuterArraySize = 4;
	sFixture.sState.sContext.aiBuiltInLimits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 8;
	EXPECT_FALSE(Write(sFixture, ui32Data, &sData));
	EXPECT_EQ(sFixture.Messages(),
	          "ERROR: 0:1: Active array size for gl_FragData is 4, greater than number of draw buffers supported: 1\n");
}

// Either built-in may be written alone; the error comes with the second of the pair. The distance
// is written first and passes silently, then the vertex write fails and names both.
TEST(VariableUse, ClipVertexAgainstClipDistance)
{
	ParseFixture sFixture;
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "x");
	const uint32_t ui32Distance = sFixture.Variable("gl_ClipDistance", GLSL_TYPE_FLOAT, 10, 113, kBuiltIn);
	const uint32_t ui32Vertex = sFixture.Variable("gl_ClipVertex", GLSL_TYPE_VEC4, 10, 3, kBuiltIn);
	EXPECT_TRUE(Write(sFixture, ui32Distance, &sToken));
	EXPECT_EQ(sFixture.Messages(), "");
	EXPECT_FALSE(Write(sFixture, ui32Vertex, &sToken));
	EXPECT_EQ(sFixture.Messages(), "ERROR: 0:1: Vertex shader may not write to both gl_ClipDistance and gl_ClipVertex\n");

	GLSLToken sSample = MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_SampleID");
	const uint32_t ui32Sample = sFixture.Variable("gl_SampleID", GLSL_TYPE_INT, 11, 157, kBuiltIn);
	EXPECT_FALSE(Write(sFixture, ui32Sample, &sSample));
	// The log still holds the clip error from above, so this looks for the new text inside it
	// instead of comparing the whole string.
	EXPECT_NE(sFixture.Messages().find("Shader may not write to input variable gl_SampleID\n"), std::string::npos);

	/* Reading the primitive id is noted for the compile. */
	const uint32_t ui32Primitive = sFixture.Variable("gl_PrimitiveID", GLSL_TYPE_INT, 11, 106, kBuiltIn);
	EXPECT_TRUE(MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Primitive), GLSL_USE_MODE_READ));
	EXPECT_EQ(sFixture.sState.sPrivate.ui8PrimitiveIdRead, 1u);
}

// In a tessellation control shader a per-vertex output is written as an INDEX node, output on the
// left and index on the right. The check accepts gl_InvocationID as the index and refuses a
// constant.
TEST(VariableUse, PerVertexOutputsNeedTheInvocationIndex)
{
	ParseFixture sFixture(GLSL_SHADER_TESSELLATION_CONTROL);
	const uint32_t ui32Output = sFixture.Variable("outs", GLSL_TYPE_VEC4, 16);
	const uint32_t ui32Invocation = sFixture.Variable("gl_InvocationID", GLSL_TYPE_INT, 15, 128, kBuiltIn);
	uint32_t ui32One = 0;
	// ASSERT stops the test here on failure, since the id is needed below to build the wrong
	// index.
	ASSERT_TRUE(DeclareIntConstant(&sFixture.sState.sPrivate, sFixture.psTable, 1, 0, &ui32One));

	GLSLSyntaxNode *psGood = sFixture.Node(GLSL_NODE_INDEX, {sFixture.Leaf(ui32Output), sFixture.Leaf(ui32Invocation)});
	EXPECT_TRUE(CheckPerVertexOutputWrite(sFixture.psContext, psGood, true));
	GLSLSyntaxNode *psBad = sFixture.Node(GLSL_NODE_INDEX, {sFixture.Leaf(ui32Output), sFixture.Leaf(ui32One)});
	EXPECT_FALSE(CheckPerVertexOutputWrite(sFixture.psContext, psBad, true));
	// The leaves were built without a token, and the expected text has no "0:1:" position, unlike
	// messages about nodes that carry one.
	EXPECT_EQ(sFixture.Messages(),
	          "ERROR: Per-vertex output variables can only be assigned to with the index gl_InvocationID.\n");
	// With the last argument false the very node refused above is accepted, so that argument
	// decides whether a wrong index counts as an error.
	EXPECT_TRUE(CheckPerVertexOutputWrite(sFixture.psContext, psBad, false));
}

// Storage 6 is pixel local and storage 12 a fragment output. Writing the first sets two flags in
// the private state, and those make the later output write fail even though the variables are
// unrelated.
TEST(VariableUse, PixelLocalStorageAgainstOutputs)
{
	ParseFixture sFixture(GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES, 300);
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "x");
	const uint32_t ui32Local = sFixture.Variable("pls", GLSL_TYPE_VEC4, 6);
	const uint32_t ui32Output = sFixture.Variable("colour", GLSL_TYPE_VEC4, 12);
	EXPECT_TRUE(Write(sFixture, ui32Local, &sToken));
	EXPECT_EQ(sFixture.sState.sPrivate.ui8PixelLocalStorageWritten, 1u);
	EXPECT_EQ(sFixture.sState.sPrivate.ui8PixelLocalWrittenBeforeOutputs, 1u);
	EXPECT_FALSE(Write(sFixture, ui32Output, &sToken));
	EXPECT_NE(sFixture.Messages().find("as well as pixel local storage variables."), std::string::npos);

	/* The second extension allows it, and clears the written-before flag. */
	ParseFixture sRelaxed(GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES, 300);
	// Flags and messages from the failed case must not leak into this one, so it uses a new
	// fixture. Symbol ids belong to a table, which is why both variables are declared again.
	const uint32_t ui32Local2 = sRelaxed.Variable("pls", GLSL_TYPE_VEC4, 6);
	const uint32_t ui32Output2 = sRelaxed.Variable("colour", GLSL_TYPE_VEC4, 12);
	// Enabled extensions are a bit set with 32 to a word: the number divided by 32 picks the word
	// and the remainder picks the bit. Number 37, for example, would be bit 5 of word 1.
	sRelaxed.psContext->sExtensions.aui32Enabled[GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 / 32] |=
		1u << (GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 % 32);
	EXPECT_TRUE(Write(sRelaxed, ui32Local2, &sToken));
	EXPECT_TRUE(Write(sRelaxed, ui32Output2, &sToken));
	EXPECT_EQ(sRelaxed.Messages(), "");
	EXPECT_EQ(sRelaxed.sState.sPrivate.ui8PixelLocalWrittenBeforeOutputs, 0u);
}

// The warning depends on three things shown here: the compile option, the variable being local,
// and no earlier write to it.
TEST(VariableUse, UninitialisedLocalsWarnOnceWhenAsked)
{
	ParseFixture sFixture;
	const uint32_t ui32Global = sFixture.Variable("g", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	// "g" is declared before this push and "l" after it. That makes one global and the other
	// local, and the reads of "g" below must stay silent.
	PushScope(sFixture.psTable);
	const uint32_t ui32Local = sFixture.Variable("l", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	GLSLToken sLocal = MakeToken(GLSL_TOKEN_IDENTIFIER, "l");
	GLSLToken sGlobal = MakeToken(GLSL_TOKEN_IDENTIFIER, "g");

	/* Not asked for: nothing. */
	EXPECT_TRUE(MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Local, &sLocal), GLSL_USE_MODE_READ));
	EXPECT_EQ(sFixture.Messages(), "");

	// This value turns the warning on. The silent read above did not use up the single warning for
	// "l", which still appears once below.
	sFixture.psContext->ui32CompileOptions = 2;
	// Four reads are made in two rounds, two of each variable, and they must yield one warning
	// line in total.
	for (int i = 0; i < 2; i++)
	{
		EXPECT_TRUE(MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Local, &sLocal), GLSL_USE_MODE_READ));
		EXPECT_TRUE(MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Global, &sGlobal), GLSL_USE_MODE_READ));
	}
	EXPECT_EQ(sFixture.Messages(), "WARNING: 0:1: 'l' : used without being initialised\n");

	/* Once written, a read is fine. */
	const uint32_t ui32Written = sFixture.Variable("w", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	EXPECT_TRUE(MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Written), GLSL_USE_MODE_WRITE));
	EXPECT_TRUE(MarkVariableUse(sFixture.psContext, sFixture.Leaf(ui32Written), GLSL_USE_MODE_READ));
	// The count stays at 1, the warning for "l", so the write to "w" kept its read silent with the
	// option still on.
	EXPECT_EQ(sFixture.List().ui32WarningCount, 1u);
}

// MarkSubtreeReads visits a whole tree and marks the variables it reads. The target of an
// assignment is skipped while its source is marked, so "t" stays unread and "s" becomes read.
TEST(VariableUse, SubtreeReads)
{
	ParseFixture sFixture(GLSL_SHADER_COMPUTE);
	const uint32_t ui32Target = sFixture.Variable("t", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	const uint32_t ui32Source = sFixture.Variable("s", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	GLSLSyntaxNode *psAssign = sFixture.Node(GLSL_NODE_ASSIGN, {sFixture.Leaf(ui32Target), sFixture.Leaf(ui32Source)});
	// The null second child is deliberate: a statement list may have empty entries, and the walk
	// has to step over them and still succeed.
	EXPECT_TRUE(MarkSubtreeReads(sFixture.psContext, sFixture.Node(GLSL_NODE_STATEMENT_LIST, {psAssign, nullptr})));
	EXPECT_EQ(sFixture.VariableData(ui32Target)->ui32UsageFlags & GLSL_USE_READ, 0u);
	EXPECT_EQ(sFixture.VariableData(ui32Source)->ui32UsageFlags & GLSL_USE_READ, GLSL_USE_READ);

	/* A missing child is an internal error outside the statements that allow it. */
	EXPECT_FALSE(MarkSubtreeReads(sFixture.psContext, sFixture.Node(15, {nullptr})));
	// Internal errors are counted apart from the message text, so the exact comparison further
	// down sees nothing of this one.
	EXPECT_EQ(sFixture.List().ui32InternalErrorCount, 1u);

	/* gl_WorkGroupSize before any work-group size is declared. */
	const uint32_t ui32Size = sFixture.Variable("gl_WorkGroupSize", 17, GLSL_STORAGE_CONST, 0, kBuiltIn);
	// The walk recognises gl_WorkGroupSize by this stored symbol id, so it must be set before the
	// leaf is visited.
	sFixture.sState.sPrivate.ui32WorkGroupSizeSymbolId = ui32Size;
	EXPECT_FALSE(MarkSubtreeReads(sFixture.psContext, sFixture.Node(15, {sFixture.Leaf(ui32Size)})));
	EXPECT_EQ(sFixture.Messages(), "ERROR: It is an error to use gl_WorkGroupSize before declaring a workgroup size.\n");
	// Marking one component as declared is enough for the same read to pass.
	sFixture.sState.sPrivate.aui8WorkGroupSizeDeclared[0] = 1;
	EXPECT_TRUE(MarkSubtreeReads(sFixture.psContext, sFixture.Node(15, {sFixture.Leaf(ui32Size)})));

	/* A long chain is walked without recursion. */
	GLSLSyntaxNode *psChain = sFixture.Leaf(ui32Source);
	// Each round puts the previous chain in as the left child, giving 100000 nested nodes and
	// 100001 leaves. A recursive walk would need a stack frame per level and could overflow the
	// stack.
	for (int i = 0; i < 100000; i++)
	{
		psChain = sFixture.Node(15, {psChain, sFixture.Leaf(ui32Source)});
	}
	EXPECT_TRUE(MarkSubtreeReads(sFixture.psContext, psChain));
}

// The reporters are called directly, so no shader rule is involved, just the choice and wording of
// the text. The operator comes from the node's token, here "+", and the l-value name from the last
// argument.
TEST(VariableUse, LvalueAndOperandMessages)
{
	ParseFixture sFixture;
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "+");
	GLSLSyntaxNode *psNode = sFixture.Node(15, {}, &sToken);
	// The third argument selects the message: 1 for a missing l-value, 2 for repeated swizzle
	// components. The storage qualifier adds the "can't modify" part for a uniform, and
	// GLSL_STORAGE_NONE leaves it out.
	ReportLvalueError(&sFixture.List(), psNode, 1, GLSL_STORAGE_UNIFORM, "u");
	ReportLvalueError(&sFixture.List(), psNode, 1, GLSL_STORAGE_NONE, "v");
	ReportLvalueError(&sFixture.List(), psNode, 2, GLSL_STORAGE_NONE, "v.xx");
	const int32_t ai32Three[] = {3, 2};
	const int32_t ai32Four[] = {4, 5};
	// A size of -1 stands for a dimension that has not been given a size.
	const int32_t ai32Unsized[] = {-1};
	// Both dimensions differ, 3 against 4 and 2 against 5, so this one call produces two lines,
	// numbered from 1.
	ReportOperandTypeError(&sFixture.List(), psNode, "a", "b", 2, ai32Three, 2, ai32Four);
	ReportOperandTypeError(&sFixture.List(), psNode, "a", "b", 1, ai32Unsized, 1, ai32Three);
	// One dimension against two: the differing counts are reported and the sizes 3 and 4 are not
	// compared. With no dimensions on either side, as in the next call, the message falls back to
	// the type names.
	ReportOperandTypeError(&sFixture.List(), psNode, "a", "b", 1, ai32Three, 2, ai32Four);
	ReportOperandTypeError(&sFixture.List(), psNode, "float", "int", 0, nullptr, 0, nullptr);
	// The qualifier's wording is read from the description table, so a change of text there does
	// not break this expectation.
	const std::string sExpected = std::string("ERROR: 0:1: 'u' : l-value required (can't modify a ") +
	                              apszGLSLStorageQualifierFullDescTable[GLSL_STORAGE_UNIFORM] + " variable)\n" +
	                              "ERROR: 0:1: 'v' : l-value required\n"
	                              "ERROR: 0:1: 'v.xx' : l-value of swizzle cannot have duplicate components\n"
	                              "ERROR: 0:1: '+' : Wrong operand types. Array size mismatch at dimension 1 (3 vs 4)\n"
	                              "ERROR: 0:1: '+' : Wrong operand types. Array size mismatch at dimension 2 (2 vs 5)\n"
	                              "ERROR: 0:1: '+' : Wrong operand types. Array sizes must be explicitly declared before use\n"
	                              "ERROR: 0:1: '+' : Wrong operand types. Array dimension mismatch (1 vs 2)\n"
	                              "ERROR: 0:1: '+' : Wrong operand types. No operation '+' exists that takes a left-hand "
	                              "operand of type 'float' and a right operand of type 'int' (and there is no acceptable "
	                              "conversion)\n";
	EXPECT_EQ(sFixture.Messages(), sExpected);
}

TEST(VariableUse, InvariantAndRequalification)
{
	ParseFixture sFixture(GLSL_SHADER_VERTEX, GLSL_LANGUAGE_ES, 300);
	const uint32_t ui32Out = sFixture.Variable("o", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT);
	// The ids of "u" and "i" are not kept, because MakeInvariant finds its variable by the token's
	// text.
	sFixture.Variable("u", GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM);
	sFixture.Variable("i", GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN);
	GLSLToken sOut = MakeToken(GLSL_TOKEN_IDENTIFIER, "o");
	GLSLToken sUniform = MakeToken(GLSL_TOKEN_IDENTIFIER, "u");
	GLSLToken sInput = MakeToken(GLSL_TOKEN_IDENTIFIER, "i");
	GLSLToken sMissing = MakeToken(GLSL_TOKEN_IDENTIFIER, "nowhere");
	EXPECT_TRUE(MakeInvariant(sFixture.psContext, &sOut));
	// Bit 0 of the auxiliary flags is the mark that MakeInvariant leaves on the type.
	EXPECT_EQ(sFixture.VariableData(ui32Out)->sType.ui32AuxiliaryFlags & 1u, 1u);
	EXPECT_FALSE(MakeInvariant(sFixture.psContext, &sUniform));
	EXPECT_FALSE(MakeInvariant(sFixture.psContext, &sInput));   /* inputs only before ES 3.00 */
	EXPECT_FALSE(MakeInvariant(sFixture.psContext, &sMissing));
	PushScope(sFixture.psTable);
	// The same output was accepted at global level, so it is the pushed scope that causes this
	// refusal. RequalifyIdentifier has no such limit: it still finds "o" from the inner scope and
	// sets its precise flag.
	EXPECT_FALSE(MakeInvariant(sFixture.psContext, &sOut));
	EXPECT_TRUE(RequalifyIdentifier(sFixture.psContext, &sOut));
	EXPECT_EQ(sFixture.VariableData(ui32Out)->sType.ui32Precise, 1u);
	EXPECT_EQ(sFixture.Messages(), "ERROR: 0:1: 'u' : only shader outputs can be made invariant\n"
	                               "ERROR: 0:1: 'i' : only shader outputs can be made invariant\n"
	                               "ERROR: 0:1: 'nowhere' : undeclared identifier\n"
	                               "ERROR: 0:1: 'o' : invariant can only be used at the global level\n");
}

// An array without a declared size can be given one later, provided it covers the indices already
// used. For an implicit array the stored size is the highest used index plus one.
TEST(VariableUse, ArrayRedeclaration)
{
	ParseFixture sFixture;
	GLSLCompilerPrivateState *psPrivate = &sFixture.sState.sPrivate;
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "a");
	const uint32_t ui32Array = sFixture.Variable("a", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	GLSLVariableSymbol *psArray = sFixture.VariableData(ui32Array);
	int32_t *pi32Sizes = static_cast<int32_t *>(malloc(sizeof(int32_t)));
	pi32Sizes[0] = 5; /* highest index used: 4 */
	psArray->sType.ui32ArrayDimensionCount = 1;
	psArray->sType.pi32ArraySizes = pi32Sizes;
	psArray->eArrayState = GLSL_ARRAY_STATE_IMPLICIT;

	GLSLFullySpecifiedType sNew{};
	sNew.eTypeSpecifier = GLSL_TYPE_FLOAT;
	// Index 4 needs at least 5 elements, so 3 is refused and 8 is accepted below. The refusal must
	// leave the array implicit, or the second attempt could not succeed.
	int32_t ai32NewSize[] = {3};
	sNew.ui32ArrayDimensionCount = 1;
	sNew.pi32ArraySizes = ai32NewSize;
	EXPECT_FALSE(RedeclareArrayVariable(psPrivate, sFixture.psTable, true, &sToken, "a", &sNew, ui32Array));
	ai32NewSize[0] = 8;
	EXPECT_TRUE(RedeclareArrayVariable(psPrivate, sFixture.psTable, true, &sToken, "a", &sNew, ui32Array));
	EXPECT_EQ(psArray->eArrayState, GLSL_ARRAY_STATE_SIZED);
	EXPECT_EQ(psArray->sType.pi32ArraySizes[0], 8);
	/* Now sized, in the same unit: refused. */
	EXPECT_FALSE(RedeclareArrayVariable(psPrivate, sFixture.psTable, true, &sToken, "a", &sNew, ui32Array));

	const uint32_t ui32Scalar = sFixture.Variable("s", GLSL_TYPE_FLOAT, GLSL_STORAGE_NONE);
	// The token still reads "a" while the message names "s", so the name in the text comes from
	// the string argument.
	EXPECT_FALSE(RedeclareArrayVariable(psPrivate, sFixture.psTable, true, &sToken, "s", &sNew, ui32Scalar));
	EXPECT_EQ(sFixture.Messages(), "ERROR: 0:1: 'a' : higher index value already used for the array\n"
	                               "ERROR: 0:1: 'a' : redeclaration of array with size\n"
	                               "ERROR: 0:1: 's' : declaring non-array as array\n");
}

// No search for cycles is made: the call graph is followed with a depth counter, and passing 1024
// is reported as probable recursion.
TEST(VariableUse, CallDepthStandsForRecursion)
{
	ParseFixture sFixture;
	GLSLFunctionSymbol sFunction{};
	sFunction.eKind = GLSL_SYMBOL_FUNCTION;
	sFunction.eClass = GLSL_FUNCTION_USER;
	uint32_t ui32Recursive = 0;
	ASSERT_TRUE(DeclareFunctionSymbol(&sFixture.sState.sPrivate, sFixture.psTable, "r@fn@", &sFunction, &ui32Recursive));
	uint32_t ui32Leaf = 0;
	ASSERT_TRUE(DeclareFunctionSymbol(&sFixture.sState.sPrivate, sFixture.psTable, "l@fn@", &sFunction, &ui32Leaf));
	uint32_t ui32Caller = 0;
	ASSERT_TRUE(DeclareFunctionSymbol(&sFixture.sState.sPrivate, sFixture.psTable, "c@fn@", &sFunction, &ui32Caller));

	// Gives a function exactly one callee by editing its symbol in the table. The list and count
	// are overwritten, so use it once per function.
	auto Calls = [&](uint32_t ui32From, uint32_t ui32To) {
		GLSLFunctionSymbol *psFrom = static_cast<GLSLFunctionSymbol *>(GetSymbolDataById(sFixture.psTable, ui32From));
		psFrom->pui32CalledIds = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
		psFrom->pui32CalledIds[0] = ui32To;
		psFrom->ui32CallCount = 1;
	};
	Calls(ui32Caller, ui32Leaf);
	uint32_t ui32Depth = 0;
	EXPECT_TRUE(CheckCallDepth(sFixture.psContext, ui32Caller, false, &ui32Depth));
	// The counter is back at 0 once the walk returns, while the callee keeps the greatest depth at
	// which it was reached: the caller is at 0, the leaf at 1.
	EXPECT_EQ(ui32Depth, 0u);
	EXPECT_EQ(static_cast<GLSLFunctionSymbol *>(GetSymbolDataById(sFixture.psTable, ui32Leaf))->ui32GreatestDepth, 1u);

	// A function that calls itself has no end to its chain, so the depth limit is what stops the
	// walk.
	Calls(ui32Recursive, ui32Recursive);
	EXPECT_FALSE(CheckCallDepth(sFixture.psContext, ui32Recursive, false, &ui32Depth));
	EXPECT_EQ(sFixture.Messages(), "ERROR: Function call depth > 1024 detected, probable recursion.\n");
}

/* A vertex shader's main, gl_Position, inputs, a uniform matrix and vec4 constructor calls. */
struct PositionFixture : ParseFixture
{
	// Symbol ids, filled in by the constructor and valid for this fixture's own table.
	uint32_t ui32Position;
	uint32_t ui32Input4;
	uint32_t ui32Input3;
	uint32_t ui32Matrix;
	uint32_t ui32One;
	uint32_t ui32Vec4Constructor;

	// Sets up the state the recogniser relies on: main as the current function, the stored id of
	// gl_Position, and global inputs, matrix and constant. The scope is pushed last so that these
	// symbols stay outside the body of main.
	PositionFixture()
	{
		GLSLFunctionSymbol sFunction{};
		sFunction.eKind = GLSL_SYMBOL_FUNCTION;
		sFunction.eClass = GLSL_FUNCTION_USER;
		// A writable array is used because pszName is not a pointer to const, and a string literal
		// could not be assigned to it.
		char acMain[] = "main";
		sFunction.pszName = acMain;
		DeclareFunctionSymbol(&sState.sPrivate, psTable, "main@fn@", &sFunction, &psContext->ui32CurrentFunction);
		// The same struct is changed into a vec4 constructor, so the fields left over from main,
		// such as the name, have to be reset before it is declared.
		sFunction.eClass = GLSL_FUNCTION_CONSTRUCTOR;
		sFunction.pszName = nullptr;
		sFunction.sReturnType.eTypeSpecifier = GLSL_TYPE_VEC4;
		DeclareFunctionSymbol(&sState.sPrivate, psTable, "@constructor@vec4", &sFunction, &ui32Vec4Constructor);

		ui32Position = Variable("gl_Position", GLSL_TYPE_VEC4, 10, 1, GLSL_USE_BUILT_IN);
		sState.sPrivate.ui32PositionSymbolId = ui32Position;
		ui32Input4 = Variable("in4", GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_IN);
		ui32Input3 = Variable("in3", 8, GLSL_STORAGE_VERTEX_IN);
		ui32Matrix = Variable("mvp", GLSL_TYPE_LAST_MAT, GLSL_STORAGE_UNIFORM);
		GLSLVariableSymbol sOne;
		InitFullySpecifiedType(&sOne);
		sOne.sType.eTypeSpecifier = GLSL_TYPE_FLOAT;
		sOne.sType.eStorageQualifier = GLSL_STORAGE_CONST;
		float fOne = 1.0f;
		sOne.ui32DataSize = sizeof(fOne);
		sOne.pvConstantValue = &fOne;
		// The constant is filed under the hexadecimal bit pattern of 1.0f instead of a source
		// name.
		AddVariableSymbol(&sState.sList, psTable, "3F800000", &sOne, false, &ui32One);
		PushScope(psTable); /* the body of main */
	}

	// Builds a call node as the parser would leave it: the node refers to a call result symbol,
	// and that symbol refers to the vec4 constructor. The recogniser can follow these ids to see
	// what was called.
	GLSLSyntaxNode *Vec4(std::initializer_list<GLSLSyntaxNode *> apsArguments)
	{
		GLSLCallResultSymbol *psResult = static_cast<GLSLCallResultSymbol *>(calloc(1, sizeof(GLSLCallResultSymbol)));
		psResult->eKind = GLSL_SYMBOL_CALL_RESULT;
		psResult->ui32FunctionId = ui32Vec4Constructor;
		uint32_t ui32Id = 0;
		// The entry count grows as symbols are added, which gives each call result a name of its
		// own.
		const std::string sName = "@call@" + std::to_string(psTable->ui32EntryCount);
		AddSymbol(psTable, sName.c_str(), psResult, sizeof(*psResult), false, &ui32Id, ReleaseCallResultSymbol);
		GLSLSyntaxNode *psCall = Node(GLSL_NODE_CALL, apsArguments);
		psCall->ui32SymbolId = ui32Id;
		return psCall;
	}

	// Feeds the recogniser one assignment to gl_Position; repeated use on one fixture acts as
	// several assignments in the same shader.
	void Assign(GLSLSyntaxNode *psSource)
	{
		RecordPositionPattern(&sState.sPrivate, psContext, Leaf(ui32Position), psSource);
	}
};

TEST(PositionPattern, InputCopiedToPosition)
{
	PositionFixture sFixture;
	sFixture.Assign(sFixture.Leaf(sFixture.ui32Input4));
	EXPECT_EQ(sFixture.psContext->ui8PositionFormDecided, 1u);
	EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32Form, GLSL_POSITION_INPUT);
	EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32InputId, sFixture.ui32Input4);
	/* A second assignment undecides it. */
	sFixture.Assign(sFixture.Leaf(sFixture.ui32Input4));
	// Even an identical source does not help: the form holds for a single assignment to
	// gl_Position.
	EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32Form, GLSL_POSITION_NONE);
}

// The input gives three components and the constant the fourth, so the vec4 is complete. The
// pattern keeps the ids of the matrix and the input, plus the one constant that filled the gap.
TEST(PositionPattern, MatrixTimesCompletedInput)
{
	PositionFixture sFixture;
	GLSLSyntaxNode *psVec4 = sFixture.Vec4({sFixture.Leaf(sFixture.ui32Input3), sFixture.Leaf(sFixture.ui32One)});
	sFixture.Assign(sFixture.Node(GLSL_NODE_MULTIPLY, {sFixture.Leaf(sFixture.ui32Matrix), psVec4}));
	const GLSLPositionPattern &sPattern = sFixture.psContext->sPositionPattern;
	EXPECT_EQ(sPattern.ui32Form, GLSL_POSITION_MATRIX_TIMES_INPUT);
	EXPECT_EQ(sPattern.ui32MatrixId, sFixture.ui32Matrix);
	EXPECT_EQ(sPattern.ui32InputId, sFixture.ui32Input3);
	ASSERT_EQ(sPattern.ui32ConstantCount, 1u);
	EXPECT_FLOAT_EQ(sPattern.afConstants[0], 1.0f);
}

TEST(PositionPattern, FormsThroughALocalAndUnrecognisedForms)
{
	{
		/* local = vec4(in3, 1.0); gl_Position = local; */
		PositionFixture sFixture;
		const uint32_t ui32Local = sFixture.Variable("p", GLSL_TYPE_VEC4, GLSL_STORAGE_NONE);
		RecordPositionPattern(&sFixture.sState.sPrivate, sFixture.psContext, sFixture.Leaf(ui32Local),
		                      sFixture.Vec4({sFixture.Leaf(sFixture.ui32Input3), sFixture.Leaf(sFixture.ui32One)}));
		// Assigning to a local decides nothing yet, but its form is remembered. Copying the local
		// to gl_Position then yields the input form with its one constant.
		EXPECT_EQ(sFixture.psContext->ui8PositionFormDecided, 0u);
		sFixture.Assign(sFixture.Leaf(ui32Local));
		EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32Form, GLSL_POSITION_INPUT);
		EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32ConstantCount, 1u);
	}
	{
		/* A swizzle of the input is not a plain leaf. */
		PositionFixture sFixture;
		GLSLSyntaxNode *psSwizzle = sFixture.Node(GLSL_NODE_FIELD_SELECTION, {sFixture.Leaf(sFixture.ui32Input4)});
		sFixture.Assign(sFixture.Vec4({psSwizzle}));
		EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32Form, GLSL_POSITION_NONE);
	}
	{
		/* Inside an if-block. */
		PositionFixture sFixture;
		// One scope deeper than the body of main, the assignment might not run, so even a plain
		// input copy is not accepted.
		PushScope(sFixture.psTable);
		sFixture.Assign(sFixture.Leaf(sFixture.ui32Input4));
		EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32Form, GLSL_POSITION_NONE);
		// Decided with no form is a final answer, unlike the undecided state after the assignment
		// to a local.
		EXPECT_EQ(sFixture.psContext->ui8PositionFormDecided, 1u);
	}
	{
		/* Five components do not make a vec4. */
		PositionFixture sFixture;
		// Four components from the input plus one constant make five, so no form is recorded
		// although both arguments are plain leaves.
		sFixture.Assign(sFixture.Vec4({sFixture.Leaf(sFixture.ui32Input4), sFixture.Leaf(sFixture.ui32One)}));
		EXPECT_EQ(sFixture.psContext->sPositionPattern.ui32Form, GLSL_POSITION_NONE);
	}
}

} /* namespace */
