/*
 * Checks how constant expressions are folded, reported and named. The first two tests parse
 * one-line declarations as desktop GLSL 450 vertex shader source and compare the folded bits or
 * the exact message text. The last test skips the parser and calls the constant declaration and
 * folding functions directly. Values are compared as 32-bit patterns, so one table can serve int,
 * uint, bool and float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "declaration_fixture.h"
#include "glsl/sema/constant_folding.h"
#include "glsl/sema/literal_constants.h"

namespace
{

const uint32_t D = GLSL_LANGUAGE_DESKTOP;
const uint32_t V = GLSL_SHADER_VERTEX;

/* The 32-bit value that a constant's initialiser folded into it. */
uint32_t FoldedBits(DeclarationRun &sRun, const char *pszName)
{
	const GLSLVariableSymbol *psVariable = sRun.Variable(pszName);
	// The marker is not an expected value in the table below, so a constant that was never folded
	// cannot pass for one of the rows that expect 0.
	uint32_t ui32Bits = 0xDEADBEEFu;
	if (psVariable != nullptr && psVariable->pvConstantValue != nullptr && psVariable->ui32DataSize >= 4)
	{
		memcpy(&ui32Bits, psVariable->pvConstantValue, 4);
	}
	return ui32Bits;
}

uint32_t Bits(float f)
{
	// Copying the bytes gives the exact bit pattern without breaking the aliasing rules, and the
	// comparison then needs no tolerance.
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

} // namespace

TEST(ExpressionChecks, IntegerFoldsAreDefinedForEveryOperand)
{
	// Results wrap to 32 bits: 65536 * 65536 is 2^32, whose low word is 0, and the lowest int
	// divided by -1 stays 0x80000000. 1 << 33 gives 2, as if shifted by 33 mod 32 = 1. Right shift
	// keeps the sign for int (-8 to -4) but brings in zeros for uint.
	struct Case
	{
		const char *pszSource;
		uint32_t ui32Bits;
		// The complete message text; an empty string demands silence, so overflow must fold
		// without a warning while division by zero warns and yields 0.
		const char *pszMessages;
	} asCases[] = {
		{"const int a = 7 / 0;", 0u, "WARNING: 0:1: Warning: Dividing by Zero detected!\n"},
		{"const int a = 7 % 0;", 0u, "WARNING: 0:1: Warning: Operation mod zero detected!\n"},
		{"const int a = (-2147483647 - 1) / -1;", 0x80000000u, ""},
		{"const int a = (-2147483647 - 1) % -1;", 0u, ""},
		{"const int a = 2147483647 + 1;", 0x80000000u, ""},
		{"const int a = 65536 * 65536;", 0u, ""},
		{"const int a = -(-2147483647 - 1);", 0x80000000u, ""},
		{"const int a = 1 << 33;", 2u, ""},
		{"const int a = -8 >> 1;", static_cast<uint32_t>(-4), ""},
		{"const uint a = 0xFFFFFFF8u >> 1u;", 0x7FFFFFFCu, ""},
		{"const int a = -7 / 2;", static_cast<uint32_t>(-3), ""},
		{"const int a = -7 % 2;", static_cast<uint32_t>(-1), ""},
		{"const uint a = 7u / 0u;", 0u, "WARNING: 0:1: Warning: Dividing by Zero detected!\n"},
		{"const bool a = 1 < 2 && 3 >= 4;", 0u, ""},
		{"const bool a = 2 == 2;", 1u, ""},
		{"const float a = 1.5 * 2.0 - 0.25;", Bits(1.5f * 2.0f - 0.25f), ""},
		{"const float a = 1.0 / 3.0;", Bits(1.0f / 3.0f), ""},
	};
	for (const Case &sCase : asCases)
	{
		// A new run for each row lets every source declare the same name, a, and keeps messages
		// from piling up.
		DeclarationRun sRun(D, 450, V);
		sRun.Parse(sCase.pszSource);
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
		EXPECT_EQ(sRun.InternalErrors(), 0u) << sCase.pszSource;
		EXPECT_EQ(FoldedBits(sRun, "a"), sCase.ui32Bits) << sCase.pszSource;
	}
}

TEST(ExpressionChecks, OperatorMessages)
{
	// In the first two rows the rejected operator leaves a non-const result, so the initialiser
	// reports a second error. The third row has no operator and gives only the conversion error.
	RunCases({
		{D,
	     450,
	     V,
	     {},
	     "const int a = 1 + true;",
	     "ERROR: 0:1: '+' : Wrong operand types. No operation '+' exists that takes a left-hand operand of type 'const "
	     "int' and a right operand of type 'const bool' (and there is no acceptable conversion)\nERROR: 0:1: 'assign' : cannot initialize constant with non-const 'int'\n"},
		{D,
	     450,
	     V,
	     {},
	     "const bool a = !1;",
	     "ERROR: 0:1: '!' : Wrong operand type. No operation '!' exists that takes an operand of type 'const int' (and "
	     "there is no acceptable conversion)\nERROR: 0:1: 'assign' : cannot initialize constant with non-const 'bool'\n"},
		{D,
	     450,
	     V,
	     {},
	     "const int a = 1.0;",
	     "ERROR: 0:1: 'assign' : cannot convert from 'const float' to 'const int'\n"},
	});
}

/* Doubles that print alike under "%f" must not share one constant symbol. */
TEST(ExpressionChecks, DistinctDoublesGetDistinctSymbols)
{
	DeclarationRun sRun(D, 450, V);
	GLSLCompilerPrivateState *psPrivate = &sRun.sState.sPrivate;
	uint32_t ui32A = 0, ui32B = 0, ui32C = 0, ui32D = 0;
	// Both 1e-7 and 2e-7 print as 0.000000 under "%f", so a name made from that text would merge
	// them.
	ASSERT_TRUE(DeclareDoubleConstant(psPrivate, sRun.psTable, 0, &ui32A, 1e-7));
	ASSERT_TRUE(DeclareDoubleConstant(psPrivate, sRun.psTable, 0, &ui32B, 2e-7));
	ASSERT_TRUE(DeclareDoubleConstant(psPrivate, sRun.psTable, 0, &ui32C, 0.5));
	ASSERT_TRUE(DeclareDoubleConstant(psPrivate, sRun.psTable, 2, &ui32D, 0.5));
	EXPECT_NE(ui32A, ui32B);
	// 0.5 survives the six-decimal text and is named by it, whereas 1e-7 is named by its 64-bit
	// pattern in hex. Passing 2 as the third argument adds the _med suffix, which keeps equal
	// values of different precision apart.
	EXPECT_STREQ(GetSymbolNameById(sRun.psTable, ui32C), "0.500000lf");
	EXPECT_STREQ(GetSymbolNameById(sRun.psTable, ui32D), "0.500000lf_med");
	EXPECT_STREQ(GetSymbolNameById(sRun.psTable, ui32A), "3E7AD7F29ABCAF48lf");
	uint32_t ui32F = 0, ui32G = 0;
	// Floats use the hex pattern even for a value as simple as 1.0, whose bits are 3F800000.
	ASSERT_TRUE(DeclareFloatConstant(psPrivate, sRun.psTable, 0, &ui32F, 1.0f));
	ASSERT_TRUE(DeclareFloatConstant(psPrivate, sRun.psTable, 2, &ui32G, 1.0f));
	EXPECT_STREQ(GetSymbolNameById(sRun.psTable, ui32F), "3F800000");
	EXPECT_STREQ(GetSymbolNameById(sRun.psTable, ui32G), "3F800000_med");
	// The lowest int is written as a subtraction because 2147483648 does not fit in an int. Its
	// plain C++ quotient by -1 would overflow.
	EXPECT_EQ(FoldIntDivide(-2147483647 - 1, -1), -2147483647 - 1);
	EXPECT_EQ(FoldIntRemainder(-2147483647 - 1, -1), 0);
}
