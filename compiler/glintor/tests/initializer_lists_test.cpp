/*
 * Compiles one-line declarations with brace initializers and checks the constant they fold to, or
 * the message they are refused with. ListRun declares the built-ins and parses the source in its
 * constructor, so a test can read messages, symbols and values as soon as the object exists.
 * Constants are compared as raw 32-bit words, which lets float and int members share one expected
 * list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "expression_tree_builder.h"
#include "glsl/builtin_decls/builtin_declarations.h"

namespace
{

/* A declaration compile with the built-in constructors declared. */
struct ListRun
{
	DeclarationRun sRun{GLSL_LANGUAGE_DESKTOP, 450, GLSL_SHADER_VERTEX};

	explicit ListRun(const char *pszSource)
	{
		// The built-ins have to be in the table before the parse, since a list is turned into a
		// constructor call.
		DeclareBuiltIns(&sRun.sState.sPrivate, sRun.psBuiltIns, nullptr, GLSL_SHADER_VERTEX,
		                &sRun.sState.sContext.sBuiltInPrecisions, sRun.sState.sContext.aiBuiltInLimits);
		sRun.Parse(pszSource);
	}

	// Gives the folded constant of a variable as 32-bit words. An unknown name or a variable
	// without a constant gives an empty vector, so a failed fold shows up as a mismatch and not as
	// a crash.
	std::vector<uint32_t> Value(const char *pszName)
	{
		const GLSLVariableSymbol *psVariable = sRun.Variable(pszName);
		std::vector<uint32_t> aui32;
		if (psVariable != nullptr && psVariable->pvConstantValue != nullptr)
		{
			// ui32DataSize counts bytes: a vec2 holds 8, which makes 2 words.
			aui32.resize(psVariable->ui32DataSize / 4);
			memcpy(aui32.data(), psVariable->pvConstantValue, aui32.size() * 4);
		}
		return aui32;
	}
};

} // namespace

TEST(InitializerLists, ListsBecomeConstructorsAndFold)
{
	struct Case
	{
		const char *pszSource;
		std::vector<uint32_t> aui32Value;
	} asCases[] = {
		{"const vec2 a = {1.0, 2.0};", {Bits(1.0f), Bits(2.0f)}},
		{"const float a[] = {1.0, 2.0, 3.0};", {Bits(1.0f), Bits(2.0f), Bits(3.0f)}},
		{"const mat2 a = {{1.0, 2.0}, {3.0, 4.0}};", {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)}},
		{"const vec2 a[2] = {{1.0, 2.0}, vec2(3.0)};", {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(3.0f)}},
		{"struct S { float x; int n; }; const S a = {1.0, 2};", {Bits(1.0f), 2u}},
		/* The int element converts to the float of the vector. */
		{"const vec2 a = {1, 2.0};", {Bits(1.0f), Bits(2.0f)}},
	};
	for (const Case &sCase : asCases)
	{
		ListRun r(sCase.pszSource);
		EXPECT_EQ(r.sRun.Messages(), "") << sCase.pszSource;
		EXPECT_EQ(r.sRun.InternalErrors(), 0u) << sCase.pszSource;
		EXPECT_EQ(r.Value("a"), sCase.aui32Value) << sCase.pszSource;
	}
	// The unsized array takes its length from the list, here 3.
	ListRun r("const float a[] = {1.0, 2.0, 3.0};");
	ASSERT_NE(r.sRun.Variable("a"), nullptr);
	EXPECT_EQ(r.sRun.Variable("a")->sType.pi32ArraySizes[0], 3);
}

TEST(InitializerLists, Messages)
{
	// Element and member numbers in the messages count from 0: in {1.0, {2.0}, 3.0} the nested
	// list is element 1. A wrong count is reported with both numbers.
	struct Case
	{
		const char *pszSource;
		const char *pszMessages;
	} asCases[] = {
		{"vec2 a = {1.0, 2.0, 3.0};", "ERROR: 0:1: 'initializer list' : expected 2 elements but given 3\n"},
		{"float a = {1.0};", "ERROR: 0:1: 'initializer list' : cannot be used for type 'float'.\n"},
		{"float a[2] = {1.0};", "ERROR: 0:1: 'initializer list' : expected 2 elements but given 1\n"},
		{"vec3 a = {1.0, {2.0}, 3.0};",
	     "ERROR: 0:1: 'initializer list' : element 1 must be convertible to type 'float'\n"},
		{"struct S { float x; bool b; }; S a = {1.0, 2.0};",
	     "ERROR: 0:1: 'initializer list' : member 1 must be convertible to type 'bool'\n"},
	};
	for (const Case &sCase : asCases)
	{
		ListRun r(sCase.pszSource);
		EXPECT_EQ(r.sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
		EXPECT_EQ(r.sRun.InternalErrors(), 0u) << sCase.pszSource;
	}
}
