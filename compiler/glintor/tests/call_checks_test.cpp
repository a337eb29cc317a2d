/*
 * Checks how constructor and function calls are analysed, using expression trees built by hand
 * instead of parsed from source. A run first parses a few declarations, then a tree builder works
 * on that run, so variables and functions named in the tree are already in its symbol table.
 * Results are read back as folded constant words, as the exact message text collected by the run,
 * or as the constant known for a variable. Most runs must also end with no internal errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "expression_tree_builder.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t E = GLSL_LANGUAGE_ES;
const uint32_t V = GLSL_SHADER_VERTEX;

// Folded values are compared as raw 32-bit words, so 1.0f becomes 0x3F800000 and a mismatch in the
// sign of zero would count as a difference.
std::vector<uint32_t> Floats(std::initializer_list<float> af)
{
	std::vector<uint32_t> aui32;
	for (float f : af)
	{
		aui32.push_back(Bits(f));
	}
	return aui32;
}

// A double takes two words, in the order they have in the host's memory. On a little-endian
// machine 1.0 gives 0 and then 0x3FF00000.
std::vector<uint32_t> Doubles(std::initializer_list<double> ad)
{
	std::vector<uint32_t> aui32;
	for (double d : ad)
	{
		uint32_t au[2];
		memcpy(au, &d, 8);
		aui32.push_back(au[0]);
		aui32.push_back(au[1]);
	}
	return aui32;
}

} // namespace

TEST(CallChecks, ConstantConstructorsFold)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("int unused;");
	ExpressionTree t(sRun);
	// A single scalar is copied to all components of a vector, whereas for a matrix, next, it goes
	// on the diagonal with zeros elsewhere.
	EXPECT_EQ(t.Value(t.Construct(GLSL_TYPE_VEC4, {t.Float(1.5f)})), Floats({1.5f, 1.5f, 1.5f, 1.5f}));
	EXPECT_EQ(t.Value(t.Construct(GLSL_TYPE_MAT3X3, {t.Float(2.0f)})),
	          Floats({2.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 2.0f}));
	GLSLSyntaxNode *psMat2 =
		t.Construct(GLSL_TYPE_MAT2X2, {t.Float(1.0f), t.Float(2.0f), t.Float(3.0f), t.Float(4.0f)});
	// Matrices are stored by column. The columns (1, 2) and (3, 4) land in the upper left, and the
	// rest comes from the identity matrix, hence the final 1.
	EXPECT_EQ(t.Value(t.Construct(GLSL_TYPE_MAT3X3, {psMat2})),
	          Floats({1.0f, 2.0f, 0.0f, 3.0f, 4.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
	EXPECT_EQ(t.Value(t.Construct(GLSL_TYPE_VEC3, {t.Construct(GLSL_TYPE_VEC2, {t.Float(1.0f)}), t.Float(2.0f)})),
	          Floats({1.0f, 1.0f, 2.0f}));
	/* Float arguments of a double constructor are converted before their bytes count. */
	GLSLSyntaxNode *psDouble = t.Construct(GLSL_TYPE_DVEC2, {t.Float(1.0f), t.Float(2.0f)});
	EXPECT_EQ(t.Type(psDouble), GLSL_TYPE_DVEC2);
	// As floats the two arguments are 8 bytes, while a dvec2 needs 16; counting before the
	// conversion would find too little data.
	EXPECT_EQ(t.Value(psDouble), Doubles({1.0, 2.0}));
	EXPECT_EQ(t.Value(t.Construct(GLSL_TYPE_BOOL, {t.Int(5)})), (std::vector<uint32_t>{1u}));
	// Conversion to int drops the fraction, so -1.75 becomes -1, stored as 0xFFFFFFFF. Rounding
	// down would give -2.
	EXPECT_EQ(t.Value(t.Construct(GLSL_TYPE_INT, {t.Float(-1.75f)})), (std::vector<uint32_t>{0xFFFFFFFFu}));
	// The size -1 stands for empty brackets; the three arguments then settle the size as 3.
	GLSLSyntaxNode *psArray = t.Construct(GLSL_TYPE_FLOAT, {t.Float(1.0f), t.Float(2.0f), t.Float(3.0f)}, {-1});
	EXPECT_EQ(t.Value(psArray), Floats({1.0f, 2.0f, 3.0f}));
	EXPECT_EQ(t.Result(psArray)->sType.pi32ArraySizes[0], 3);
	EXPECT_EQ(sRun.Messages(), "");
	EXPECT_EQ(sRun.InternalErrors(), 0u);
}

TEST(CallChecks, ConstructorMessages)
{
	struct Case
	{
		const char *pszWhat;
		std::function<void(ExpressionTree &)> fnBuild;
		const char *pszMessages;
	} asCases[] = {
		{"vec3(vec2, float, float)",
	     [](ExpressionTree &t) {
			 // The vec2 and the first float already fill the three components, so the last float
			 // has no place to go.
			 t.Construct(GLSL_TYPE_VEC3, {t.Construct(GLSL_TYPE_VEC2, {t.Float(1.0f)}), t.Float(2.0f), t.Float(3.0f)});
		 },
	     "ERROR: 0:1: 'constructor' : too many arguments\n"},
		{"vec3(float, float)",
	     [](ExpressionTree &t) {
			 t.Construct(GLSL_TYPE_VEC3, {t.Float(1.0f), t.Float(2.0f)});
		 },
	     "ERROR: 0:1: 'constructor' : not enough data provided for construction\n"},
		{"float[]()", [](ExpressionTree &t) { t.Construct(GLSL_TYPE_FLOAT, {}, {-1}); },
	     "ERROR: 0:1: 'constructor' : no arguments supplied for array\n"},
		{"float[2](float[2])", [](ExpressionTree &t) { t.Construct(GLSL_TYPE_FLOAT, {t.Var("a")}, {2}); },
	     "ERROR: 0:1: 'constructor' : parameter cannot be an array\n"},
		{"vec4(sampler2D)", [](ExpressionTree &t) { t.Construct(GLSL_TYPE_VEC4, {t.Var("s")}); },
	     "ERROR: 0:1: 'constructor' : cannot convert a sampler\n"},
		{"mat2(mat2, float)",
	     [](ExpressionTree &t) {
			 // A matrix argument must stand alone, even where, as here, it already supplies enough
			 // components.
			 t.Construct(GLSL_TYPE_MAT2X2, {t.Var("m"), t.Float(1.0f)});
		 },
	     "ERROR: 0:1: 'constructor' : only a single matrix should be supplied when constructing matrix from matrix\n"},
	};
	for (const Case &sCase : asCases)
	{
		// A fresh run per case keeps messages from piling up, so the comparison sees this case's
		// text alone.
		DeclarationRun sRun(D, 450, V);
		sRun.Parse("float a[2]; uniform sampler2D s; mat2 m;");
		ExpressionTree t(sRun);
		sCase.fnBuild(t);
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszWhat;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sCase.pszWhat;
	}
}

TEST(CallChecks, ArgumentsAgainstParameters)
{
	struct Case
	{
		uint32_t eLanguage;
		uint32_t ui32Version;
		const char *pszFunction;
		// The table covers implicit conversion by language and direction. Passing int to an in
		// float works on desktop 450 but not in ES 100, and an inout float refuses an int even on
		// desktop, since the result would have to be converted back.
		const char *pszArgument; /* a variable, or "1" for an int constant */
		const char *pszMessages;
	} asCases[] = {
		{D, 450, "f", "x", ""},
		{E, 100, "f", "i", "ERROR: 0:1: 'f' : Cannot convert parameter 1 from 'int' to 'in float'\n"},
		{D, 450, "g", "x", ""},
		{D, 450, "g", "c", "ERROR: 0:1: 'Error' : Constant value cannot be passed for 'out' or 'inout' parameters.\n"},
		{D, 450, "h", "i", "ERROR: 0:1: 'h' : Cannot convert parameter 1 from 'int' to 'inout float'\n"},
	};
	for (const Case &sCase : asCases)
	{
		DeclarationRun sRun(sCase.eLanguage, sCase.ui32Version, V);
		sRun.Parse(
			"float f(float p); void g(out float p); void h(inout float p); float x; int i; const float c = 1.0;");
		ExpressionTree t(sRun);
		uint32_t ui32Function = 0;
		// The lookup goes by bare name and fills in the id that the call needs. Each function here
		// has one overload, so the name alone is enough.
		ASSERT_NE(FindSymbolByBaseName(sRun.psTable, sCase.pszFunction, &ui32Function, 0, false), nullptr);
		t.CallFunction(ui32Function, sCase.pszFunction, {t.Var(sCase.pszArgument)});
		const std::string sWhere = std::string(sCase.pszFunction) + "(" + sCase.pszArgument + ")";
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sWhere;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sWhere;
	}
}

/* A variable passed to an out parameter is written by the call: its known
 * constant is forgotten. */
TEST(CallChecks, OutArgumentForgetsTheKnownConstant)
{
	DeclarationRun sRun(D, 450, V);
	sRun.Parse("void g(out int p);");
	ExpressionTree t(sRun);
	t.LocalInt("x");
	t.Op(GLSL_NODE_ASSIGN, "=", {t.Var("x"), t.Int(3)});
	// An id of 0 means no known constant. Without this check the test could pass even if the
	// assignment had never recorded the 3.
	EXPECT_NE(sRun.Variable("x")->ui32KnownConstantId, 0u);
	uint32_t ui32Function = 0;
	ASSERT_NE(FindSymbolByBaseName(sRun.psTable, "g", &ui32Function, 0, false), nullptr);
	t.CallFunction(ui32Function, "g", {t.Var("x")});
	// The call may have stored anything in x, so keeping the 3 would let later reads fold to a
	// stale value.
	EXPECT_EQ(sRun.Variable("x")->ui32KnownConstantId, 0u);
	EXPECT_EQ(sRun.Messages(), "");
}
