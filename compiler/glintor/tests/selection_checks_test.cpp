/*
 * Checks how the compiler types, reports and folds selections, indexing, conditionals, struct
 * equality and assignments in GLSL expressions. A DeclarationRun first parses declarations into a
 * symbol table, then an ExpressionTree on the same run builds nodes from those variables and
 * constants, with the checks done as nodes are made. Messages gather in the run, so the table
 * tests use a new run for each row and compare the whole text. The last test calls the component
 * conversion directly, without a run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "expression_tree_builder.h"
#include "glsl/sema/constructors.h"
#include "glsl/sema/symbol_table.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;
const uint32_t V = GLSL_SHADER_VERTEX;

// Shared by the tests that need one operand of each shape: vectors, a scalar, an integer vector, a
// matrix and an array. The tables rely on these sizes, for example 3 as the first index out of
// range for a.
const char *kDeclarations = "vec4 v; vec2 w; float f; ivec2 iv; mat2 m; float a[3];";

} // namespace

// A swizzle may use up to four letters of a single set: xyzw, rgba or stpq. "xyzwx" is too long,
// "xk" has a letter of no set and "xg" mixes two sets. Swizzling a scalar is accepted at version
// 450 but not at 410.
TEST(SelectionChecks, SwizzlesAndTheirMessages)
{
	struct Case
	{
		uint32_t ui32Version;
		const char *pszBase;
		const char *pszField;
		// The type expected on the node even when a message is given. An illegal swizzle gives the
		// invalid type, while other mistakes keep a usable one: "iv.z" is still an int.
		uint32_t eType;
		const char *pszMessages;
	} asCases[] = {
		{450, "v", "xy", GLSL_TYPE_VEC2, ""},
		{450, "v", "bgr", GLSL_TYPE_VEC3, ""},
		{450, "v", "stpq", GLSL_TYPE_VEC4, ""},
		{450, "v", "xyzwx", GLSL_TYPE_INVALID, "ERROR: 0:1: 'xyzwx' : illegal vector field selection\n"},
		{450, "v", "xk", GLSL_TYPE_INVALID, "ERROR: 0:1: 'xk' : illegal vector field selection\n"},
		{450, "v", "xg", GLSL_TYPE_INVALID,
	     "ERROR: 0:1: 'xg' : vector field components do not come from the same set\n"},
		{450, "iv", "z", GLSL_TYPE_INT, "ERROR: 0:1: 'z' : vector field selection out of range\n"},
		{450, "f", "xx", GLSL_TYPE_VEC2, ""},
		{410, "f", "x", GLSL_TYPE_FLOAT,
	     "ERROR: 0:1: 'x' : field selection requires structure or vector on left hand side\n"},
		{450, "m", "x", GLSL_TYPE_MAT2X2,
	     "ERROR: 0:1: 'x' : field selection requires structure or vector on left hand side\n"},
		{450, "a", "x", GLSL_TYPE_FLOAT, "ERROR: 0:1: '.' : cannot apply dot operator to an array\n"},
	};
	for (const Case &sCase : asCases)
	{
		// A new run for each row keeps the messages of earlier rows out of the comparison.
		DeclarationRun sRun(D, sCase.ui32Version, V);
		sRun.Parse(kDeclarations);
		ExpressionTree t(sRun);
		GLSLSyntaxNode *psNode = t.Dot(t.Var(sCase.pszBase), sCase.pszField);
		const std::string sWhere = std::string(sCase.pszBase) + "." + sCase.pszField;
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sWhere;
		// A mistake in the shader has to end as a message to the user and must not count as an
		// internal error of the compiler.
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sWhere;
		EXPECT_EQ(t.Type(psNode), sCase.eType) << sWhere;
	}
}

// Different spellings of one selection share a symbol: "rgba" and "xyzw" get the same id. In the
// symbol's name the components are consecutive characters from 'x', so the fourth one appears as
// '{', the ASCII character after 'z'.
TEST(SelectionChecks, SwizzlesShareSymbolsAndRepeatsAreNotWritable)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse(kDeclarations);
	ExpressionTree t(sRun);
	GLSLSyntaxNode *psRgba = t.Dot(t.Var("v"), "rgba");
	GLSLSyntaxNode *psXyzw = t.Dot(t.Var("v"), "xyzw");
	EXPECT_EQ(psRgba->ppsChildren[1]->ui32SymbolId, psXyzw->ppsChildren[1]->ui32SymbolId);
	EXPECT_STREQ(GetSymbolNameById(sRun.psTable, psRgba->ppsChildren[1]->ui32SymbolId), "@xyz{_@swizzle");
	// Swapped components are still writable, because each is named once.
	EXPECT_EQ(t.Result(t.Dot(t.Var("w"), "yx"))->eLValueState, GLSL_LVALUE_WRITABLE);

	// Both sides are vec2, so the repeated component is the only thing left to report.
	t.Op(GLSL_NODE_ASSIGN, "=", {t.Dot(t.Var("w"), "xx"), t.Var("w")});
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: 'assign' : l-value of swizzle cannot have duplicate components\n");
	EXPECT_EQ(sRun.InternalErrors(), 0u);
}

// Indices run from 0 to the size less one: a[2] and v[3] are accepted, a[3] and v[4] are reported.
// Apart from the type of a matrix index, which is a column vector, the result is the element type,
// and it stays so after a message.
TEST(SelectionChecks, IndexTypesAndConstantIndexMessages)
{
	struct Case
	{
		const char *pszBase;
		int32_t i32Index;
		uint32_t eType;
		const char *pszMessages;
	} asCases[] = {
		{"a", 2, GLSL_TYPE_FLOAT, ""},
		{"a", 3, GLSL_TYPE_FLOAT, "ERROR: 0:1: Array index '3' out of bounds. Array size is 3\n"},
		{"a", -1, GLSL_TYPE_FLOAT, "ERROR: 0:1: Array index '-1' is negative\n"},
		{"v", 3, GLSL_TYPE_FLOAT, ""},
		{"v", 4, GLSL_TYPE_FLOAT, "ERROR: 0:1: '[' : field selection out of range '4'\n"},
		{"m", 1, GLSL_TYPE_VEC2, ""},
		{"f", 0, GLSL_TYPE_FLOAT, "ERROR: 0:1: 'float' : left of '[' is not of type array, matrix, or vector\n"},
	};
	for (const Case &sCase : asCases)
	{
		DeclarationRun sRun(D, 450, V);
		sRun.Parse(kDeclarations);
		ExpressionTree t(sRun);
		GLSLSyntaxNode *psNode = t.Op(GLSL_NODE_INDEX, "[", {t.Var(sCase.pszBase), t.Int(sCase.i32Index)});
		const std::string sWhere = std::string(sCase.pszBase) + "[" + std::to_string(sCase.i32Index) + "]";
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sWhere;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sWhere;
		EXPECT_EQ(t.Type(psNode), sCase.eType) << sWhere;
	}
}

TEST(SelectionChecks, VariableIndexRules)
{
	{
		/* An implicitly sized array grows with constant indices and refuses a variable one. */
		DeclarationRun sRun(D, 450, V);
		sRun.Parse("float u[]; int i;");
		ExpressionTree t(sRun);
		t.Op(GLSL_NODE_INDEX, "[", {t.Var("u"), t.Int(4)});
		// Constant index 4 raises the size to 5, the smallest that holds it. The size in the type
		// and the separate outer size must both follow.
		EXPECT_EQ(sRun.Variable("u")->sType.pi32ArraySizes[0], 5);
		EXPECT_EQ(sRun.Variable("u")->i32OuterArraySize, 5);
		// The array is refused here although indexing has already raised its size to 5: only a
		// declared size allows a variable index.
		t.Op(GLSL_NODE_INDEX, "[", {t.Var("u"), t.Var("i")});
		EXPECT_EQ(sRun.Messages(),
		          "ERROR: 0:1: '[' : array must be redeclared with a size before being indexed with a variable\n");
	}
	// Sampler arrays need a constant index in ES 300. Either the gpu_shader5 extension or version
	// 320 lifts the rule, so the same source then gives no message.
	struct Case
	{
		uint32_t eLanguage;
		uint32_t ui32Version;
		std::initializer_list<uint32_t> aui32Extensions;
		const char *pszMessages;
	} asCases[] = {
		{E, 300, {}, "ERROR: 0:1: '[i]' : arrays of samplers may only be indexed by a constant integer expression\n"},
		{E, 300, {GLSL_EXT_EXT_GPU_SHADER5}, ""},
		{E, 320, {}, ""},
	};
	for (const Case &sCase : asCases)
	{
		DeclarationRun sRun(sCase.eLanguage, sCase.ui32Version, V, sCase.aui32Extensions);
		sRun.Parse("uniform highp sampler2D s[2]; highp int i;");
		ExpressionTree t(sRun);
		t.Op(GLSL_NODE_INDEX, "[", {t.Var("s"), t.Var("i")});
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.ui32Version;
		EXPECT_EQ(sRun.InternalErrors(), 0u);
	}
}

TEST(SelectionChecks, ConstantIndexAndSelectionFold)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("struct S { float x; int n; vec2 p; };");
	ExpressionTree t(sRun);
	// Constants are held as 32-bit words, so the expected values are the bit patterns of the
	// floats.
	const uint32_t one = Bits(1.0f), two = Bits(2.0f), three = Bits(3.0f), four = Bits(4.0f);

	// Folding picks components in the order they are named: "zy" of (1, 2, 3, 4) gives (3, 2).
	GLSLSyntaxNode *psSwizzle = t.Dot(t.Const(GLSL_TYPE_VEC4, {one, two, three, four}), "zy");
	EXPECT_EQ(t.Type(psSwizzle), GLSL_TYPE_VEC2);
	EXPECT_EQ(t.Value(psSwizzle), (std::vector<uint32_t>{three, two}));

	// Matrix constants are stored column by column, so index 1 of a mat2 takes the words 2 and 3,
	// which hold 3.0 and 4.0.
	GLSLSyntaxNode *psColumn =
		t.Op(GLSL_NODE_INDEX, "[", {t.Const(GLSL_TYPE_MAT2X2, {one, two, three, four}), t.Int(1)});
	EXPECT_EQ(t.Type(psColumn), GLSL_TYPE_VEC2);
	EXPECT_EQ(t.Value(psColumn), (std::vector<uint32_t>{three, four}));

	// The last two arguments are the struct symbol, 0 for none, and the array sizes. The type is
	// that of one element, and the list holds the words of all three.
	GLSLSyntaxNode *psElement =
		t.Op(GLSL_NODE_INDEX, "[", {t.Const(GLSL_TYPE_FLOAT, {one, two, three}, 0, {3}), t.Int(2)});
	EXPECT_EQ(t.Type(psElement), GLSL_TYPE_FLOAT);
	EXPECT_EQ(t.Value(psElement), (std::vector<uint32_t>{three}));

	// A struct constant names its type by symbol id, and the definition is stored under the
	// struct's name with a suffix. Member p follows one float and one int, so it takes the words
	// from index 2 on.
	uint32_t ui32Struct = 0;
	ASSERT_NE(FindSymbolByName(sRun.psTable, "S@@struct_def", &ui32Struct, false), nullptr);
	GLSLSyntaxNode *psMember = t.Dot(t.Const(GLSL_TYPE_STRUCT, {one, 7u, three, four}, ui32Struct), "p");
	EXPECT_EQ(t.Type(psMember), GLSL_TYPE_VEC2);
	EXPECT_EQ(t.Value(psMember), (std::vector<uint32_t>{three, four}));

	/* Out of range: not folded, so the index check reports it. */
	GLSLSyntaxNode *psOutside = t.Op(GLSL_NODE_INDEX, "[", {t.Const(GLSL_TYPE_FLOAT, {one, two}, 0, {2}), t.Int(2)});
	EXPECT_TRUE(t.Value(psOutside).empty());
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: Array index '2' out of bounds. Array size is 2\n");
	EXPECT_EQ(sRun.InternalErrors(), 0u);
}

TEST(SelectionChecks, ConditionalOperator)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("float f; bool b; vec2 w; vec3 x;");
	ExpressionTree t(sRun);
	// The type comes from the two branches, but the condition is a variable, so there is no value
	// to fold.
	GLSLSyntaxNode *psTyped = t.Op(GLSL_NODE_SELECT, "?", {t.Var("b"), t.Var("w"), t.Var("w")});
	EXPECT_EQ(t.Type(psTyped), GLSL_TYPE_VEC2);
	EXPECT_TRUE(t.Value(psTyped).empty());
	EXPECT_EQ(sRun.Messages(), "");

	GLSLSyntaxNode *psSecond = t.Int(5);
	// With a constant false condition the third operand is chosen and the node takes its value, 5.
	GLSLSyntaxNode *psConstant = t.Op(GLSL_NODE_SELECT, "?", {t.Bool(false), t.Int(4), psSecond});
	EXPECT_EQ(t.Value(psConstant), (std::vector<uint32_t>{5u}));

	// The two mistakes are made one after the other on the same run, so their messages are
	// expected in this order: a float as condition, then branches of different sizes.
	t.Op(GLSL_NODE_SELECT, "?", {t.Var("f"), t.Var("f"), t.Var("f")});
	t.Op(GLSL_NODE_SELECT, "?", {t.Var("b"), t.Var("w"), t.Var("x")});
	EXPECT_EQ(sRun.Messages(),
	          "ERROR: 0:1: '' : boolean expression expected.\n"
	          "ERROR: 0:1: ':' : Wrong operand types. No operation ':' exists that takes a left-hand "
	          "operand of type '2-component vector of float' and a right operand of type '3-component vector of "
	          "float' (or there is no acceptable "
	          "conversion)\n");
	EXPECT_EQ(sRun.InternalErrors(), 0u);
}

/* Struct equality compares member by member by type: 0.0 equals -0.0 and
 * a NaN never equals itself. */
TEST(SelectionChecks, StructEqualityComparesMembersByType)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("struct S { float x; int n; };");
	ExpressionTree t(sRun);
	uint32_t ui32Struct = 0;
	ASSERT_NE(FindSymbolByName(sRun.psTable, "S@@struct_def", &ui32Struct, false), nullptr);
	const uint32_t uNaN = 0x7FC00000u;
	struct Case
	{
		// Two words for each struct, first the float x and then the int n, followed by the
		// expected result of ==.
		uint32_t a0, a1, b0, b1, ui32Equal;
	} asCases[] = {
		{Bits(0.0f), 1u, Bits(-0.0f), 1u, 1u},
		{uNaN, 1u, uNaN, 1u, 0u},
		{Bits(1.0f), 1u, Bits(1.0f), 2u, 0u},
		{Bits(1.0f), 2u, Bits(1.0f), 2u, 1u},
	};
	for (const Case &c : asCases)
	{
		GLSLSyntaxNode *psEqual = t.Op(
			GLSL_NODE_EQUAL, "==",
			{t.Const(GLSL_TYPE_STRUCT, {c.a0, c.a1}, ui32Struct), t.Const(GLSL_TYPE_STRUCT, {c.b0, c.b1}, ui32Struct)});
		EXPECT_EQ(t.Value(psEqual), (std::vector<uint32_t>{c.ui32Equal})) << c.a0 << " " << c.b0;
		GLSLSyntaxNode *psDiffer = t.Op(
			GLSL_NODE_NOT_EQUAL, "!=",
			{t.Const(GLSL_TYPE_STRUCT, {c.a0, c.a1}, ui32Struct), t.Const(GLSL_TYPE_STRUCT, {c.b0, c.b1}, ui32Struct)});
		// != has to be the exact opposite in each row, so the NaN row gives 1 here.
		EXPECT_EQ(t.Value(psDiffer), (std::vector<uint32_t>{1u - c.ui32Equal})) << c.a0 << " " << c.b0;
	}
	EXPECT_EQ(sRun.Messages(), "");
	EXPECT_EQ(sRun.InternalErrors(), 0u);
}

/* A local variable's known constant is forgotten on every write, so a read
 * after a write in a loop, a compound assignment or an increment never folds
 * to the value it held before. */
TEST(SelectionChecks, KnownConstantValueIsForgottenOnEveryWrite)
{
	struct Write
	{
		uint32_t eKind;
		const char *pszOperator;
		// The loop depth that is in force while the write is made.
		uint32_t ui32LoopDepth;
	} asWrites[] = {
		{GLSL_NODE_ASSIGN, "=", 1},
		{GLSL_NODE_ADD_ASSIGN, "+=", 0},
		{GLSL_NODE_PRE_INCREMENT, "++", 0},
		{GLSL_NODE_POST_DECREMENT, "--", 1},
	};
	for (const Write &sWrite : asWrites)
	{
		DeclarationRun sRun(D, 450, V);
		sRun.Parse("int unused;");
		ExpressionTree t(sRun);
		t.LocalInt("x");

		// Shows first that the constant is known at all: x is 3, so x + 1 folds to 4. Without this
		// the check after the write would pass even if nothing was ever folded.
		t.Op(GLSL_NODE_ASSIGN, "=", {t.Var("x"), t.Int(3)});
		EXPECT_EQ(t.Value(t.Op(GLSL_NODE_ADD, "+", {t.Var("x"), t.Int(1)})), (std::vector<uint32_t>{4u}));

		// The depth is raised for the write alone and put back to 0 before the read. An unfolded
		// read therefore comes from the write and not from the read being inside a loop.
		sRun.psContext->ui32LoopDepth = sWrite.ui32LoopDepth;
		// Increment and decrement take one operand, the assignments two.
		if (sWrite.eKind == GLSL_NODE_PRE_INCREMENT || sWrite.eKind == GLSL_NODE_POST_DECREMENT)
		{
			t.Op(sWrite.eKind, sWrite.pszOperator, {t.Var("x")});
		}
		else
		{
			t.Op(sWrite.eKind, sWrite.pszOperator, {t.Var("x"), t.Int(5)});
		}
		sRun.psContext->ui32LoopDepth = 0;
		// The value stays empty even where it could be worked out, such as 3 += 5 outside a loop.
		// Forgetting is the rule; the new value is not tracked.
		EXPECT_TRUE(t.Value(t.Op(GLSL_NODE_ADD, "+", {t.Var("x"), t.Int(1)})).empty()) << sWrite.pszOperator;
		EXPECT_EQ(sRun.Messages(), "") << sWrite.pszOperator;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sWrite.pszOperator;
	}
}

/* Float to integer conversions of folded constructors: truncation toward
 * zero, NaN gives 0 and out-of-range values saturate. */
TEST(SelectionChecks, FloatToIntegerConversionIsDefinedForEveryValue)
{
	const float fNaN = std::numeric_limits<float>::quiet_NaN();
	const float fInf = std::numeric_limits<float>::infinity();
	struct Case
	{
		float f;
		int32_t i32Int;
		uint32_t ui32Uint;
	} asCases[] = {
		{-1.75f, -1, 0u},
		{2.99f, 2, 2u},
		{fNaN, 0, 0u},
		{1e10f, 2147483647, 4294967295u},
		{-1e10f, -2147483647 - 1, 0u},
		{fInf, 2147483647, 4294967295u},
		{-fInf, -2147483647 - 1, 0u},
		{4294967040.0f, 2147483647, 4294967040u},
	};
	for (const Case &c : asCases)
	{
		// No row expects 7, so a conversion that left its target untouched would show in the
		// comparison.
		int32_t i32 = 7;
		uint32_t ui32 = 7;
		EXPECT_TRUE(ConvertComponent(GLSL_TYPE_FLOAT, &c.f, GLSL_TYPE_INT, &i32));
		EXPECT_TRUE(ConvertComponent(GLSL_TYPE_FLOAT, &c.f, GLSL_TYPE_UINT, &ui32));
		EXPECT_EQ(i32, c.i32Int) << c.f;
		EXPECT_EQ(ui32, c.ui32Uint) << c.f;
		const double d = c.f;
		EXPECT_TRUE(ConvertComponent(GLSL_TYPE_DOUBLE, &d, GLSL_TYPE_INT, &i32));
		EXPECT_EQ(i32, c.i32Int) << d;
	}
}
