/*
 * Checks compile-time folding of GLSL built-in calls, the constant determinant helper and the YUV
 * conversion matrices against values worked out in the tests. A folding test builds constant
 * argument nodes and hands them to the fixture, which picks the overload from their types, builds
 * the call and returns the folded words. These words are mostly compared as 32-bit patterns, so
 * the sign of a zero or a difference in the last bit counts. The determinant and YUV tests call
 * their functions directly and need no compile.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "api/yuv_coefficients.h"
#include "expression_tree_builder.h"
#include "glsl/sema/constant_determinant.h"

namespace
{

/* A compile with every built-in declared, for calls of built-ins by signature. */
struct BuiltInRun
{
	// Must stay above t: members are initialised in order of declaration, and t is constructed
	// from this run.
	DeclarationRun sRun{GLSL_LANGUAGE_DESKTOP, 450, GLSL_SHADER_VERTEX};
	ExpressionTree t{sRun};

	BuiltInRun()
	{
		sRun.Parse("int unused;");
		// The null token list means that no name filter applies, so Fold can look up overloads
		// that the parsed source never mentions.
		DeclareBuiltIns(&sRun.sState.sPrivate, sRun.psBuiltIns, nullptr, GLSL_SHADER_VERTEX,
		                &sRun.sState.sContext.sBuiltInPrecisions, sRun.sState.sContext.aiBuiltInLimits);
	}

	/* name(arguments), the overload chosen by the arguments' types. */
	std::vector<uint32_t> Fold(const char *pszName, std::initializer_list<GLSLSyntaxNode *> apsArguments)
	{
		// The mangled name is built from the argument types in call order: min on an ivec2 and an
		// int looks for min@fn@ivec2int.
		std::vector<GLSLFullySpecifiedType> asTypes;
		for (GLSLSyntaxNode *psArgument : apsArguments)
		{
			asTypes.push_back(t.Result(psArgument)->sType);
			// Cleared in the copy, so that the name is formed from the plain type while the
			// argument node keeps its own type.
			asTypes.back().ui32ArrayDimensionCount = 0;
		}
		char *pszMangled =
			MangleFunctionName(sRun.psTable, nullptr, pszName, static_cast<uint32_t>(asTypes.size()), asTypes.data());
		// Stays 0 when the lookup fails. EXPECT_NE reports the mangled name but does not stop, so
		// the call below is still built with that id.
		uint32_t ui32Id = 0;
		EXPECT_NE(FindSymbolByName(sRun.psTable, pszMangled, &ui32Id, false), nullptr) << pszMangled;
		// The mangled name belongs to the caller and may be released only after the failure
		// message above has used it.
		free(pszMangled);
		return t.Value(t.CallFunction(ui32Id, pszName, apsArguments));
	}

	// Takes raw 32-bit words: float components have to go through Bits(), integers are given as
	// they are.
	GLSLSyntaxNode *Vec(uint32_t eType, std::initializer_list<uint32_t> aui32Words)
	{
		return t.Const(eType, aui32Words);
	}
	GLSLSyntaxNode *F(float f) { return t.Float(f); }
	GLSLSyntaxNode *U(uint32_t u) { return t.Const(GLSL_TYPE_UINT, {u}); }
	GLSLSyntaxNode *I(int32_t i) { return t.Int(i); }
};

// A braced list cannot be an argument of EXPECT_EQ, because the macro would split it at its
// commas; this wraps it in a vector that compares with the result of Fold.
std::vector<uint32_t> W(std::initializer_list<uint32_t> a)
{
	return std::vector<uint32_t>(a);
}

} // namespace

TEST(BuiltInFolding, FloatFunctionsMatchTheHost)
{
	BuiltInRun b;
	EXPECT_EQ(b.Fold("sin", {b.F(0.0f)}), W({Bits(0.0f)}));
	// The sine is taken in double and then narrowed. The float overload of std::sin may differ in
	// the last bit, which this comparison would notice.
	EXPECT_EQ(b.Fold("sin", {b.F(1.0f)}), W({Bits(static_cast<float>(std::sin(1.0)))}));
	EXPECT_EQ(b.Fold("pow", {b.F(2.0f), b.F(10.0f)}), W({Bits(1024.0f)}));
	EXPECT_EQ(b.Fold("inversesqrt", {b.F(4.0f)}), W({Bits(0.5f)}));
	// floor(7.5 / 2) is 3, so the result is 7.5 - 2 * 3 = 1.5, with the product and the
	// subtraction rounded once by fma.
	EXPECT_EQ(b.Fold("mod", {b.F(7.5f), b.F(2.0f)}), W({Bits(std::fma(-2.0f, std::floor(7.5f / 2.0f), 7.5f))}));
	EXPECT_EQ(b.Fold("length", {b.Vec(GLSL_TYPE_VEC2, {Bits(3.0f), Bits(4.0f)})}), W({Bits(5.0f)}));
	// A scalar edge is applied to both components: 0.25 lies below 0.5 and gives 0, 0.75 does not
	// and gives 1.
	EXPECT_EQ(b.Fold("step", {b.F(0.5f), b.Vec(GLSL_TYPE_VEC2, {Bits(0.25f), Bits(0.75f)})}),
	          W({Bits(0.0f), Bits(1.0f)}));
	EXPECT_EQ(b.sRun.Messages(), "");
	EXPECT_EQ(b.sRun.InternalErrors(), 0u);
}

/* trunc, round and roundEven round in floating point: large values,
 * infinities and NaN survive, and halves go the right way. */
TEST(BuiltInFolding, RoundingKeepsLargeValuesInfinitiesAndNaN)
{
	// 3e9 and 1e20 do not fit a 32-bit integer, so a fold that rounds by way of int would fail
	// here. For halves, round goes away from zero (-2.5 to -3), roundEven to the even neighbour
	// (2.5 to 2, 3.5 to 4).
	BuiltInRun b;
	const float fInf = std::numeric_limits<float>::infinity();
	struct Case
	{
		const char *pszName;
		float f;
		float fExpected;
	} asCases[] = {
		{"trunc", 3e9f, 3e9f},       {"trunc", -2.75f, -2.0f},    {"trunc", fInf, fInf},     {"round", -2.5f, -3.0f},
		{"round", 2.4f, 2.0f},       {"round", 1e20f, 1e20f},     {"roundEven", 2.5f, 2.0f}, {"roundEven", 3.5f, 4.0f},
		{"roundEven", -2.5f, -2.0f}, {"roundEven", -3.5f, -4.0f},
	};
	for (const Case &c : asCases)
	{
		EXPECT_EQ(b.Fold(c.pszName, {b.F(c.f)}), W({Bits(c.fExpected)})) << c.pszName << "(" << c.f << ")";
	}
	// The NaN is given as a word, so that its exact pattern reaches the fold.
	const std::vector<uint32_t> aui32NaN = b.Fold("round", {b.t.Const(GLSL_TYPE_FLOAT, {0x7FC00000u})});
	ASSERT_EQ(aui32NaN.size(), 1u);
	// NaN never equals itself, so the bits are tested: without the sign, a value above the pattern
	// of infinity has a full exponent and a non-zero mantissa. Sign and payload are left open.
	EXPECT_GT(aui32NaN[0] & 0x7FFFFFFFu, 0x7F800000u);
	EXPECT_EQ(b.sRun.InternalErrors(), 0u);
}

TEST(BuiltInFolding, IntegerFunctions)
{
	BuiltInRun b;
	// The most negative int has no positive counterpart in 32 bits, so abs gives back the same
	// word.
	EXPECT_EQ(b.Fold("abs", {b.I(-2147483647 - 1)}), W({0x80000000u}));
	EXPECT_EQ(b.Fold("min", {b.Vec(GLSL_TYPE_IVEC2, {1u, static_cast<uint32_t>(-5)}), b.I(0)}),
	          W({0u, static_cast<uint32_t>(-5)}));
	/* Unsigned comparisons: 0x80000000 read as a float would be -0.0. */
	EXPECT_EQ(b.Fold("max", {b.U(0x80000000u), b.U(1u)}), W({0x80000000u}));
	// Read as signed, 0xFFFFFFFF would be -1 and would win.
	EXPECT_EQ(b.Fold("min", {b.U(0xFFFFFFFFu), b.U(1u)}), W({1u}));
	EXPECT_EQ(b.Fold("clamp", {b.U(0xF0000000u), b.U(1u), b.U(0x80000000u)}), W({0x80000000u}));
	// For a negative int findMSB looks for the highest zero bit. -1 has none and 0 has no set bit,
	// so both give -1; the unsigned overload finds bit 31 of 0x80000000.
	EXPECT_EQ(b.Fold("findMSB", {b.I(-1)}), W({0xFFFFFFFFu}));
	EXPECT_EQ(b.Fold("findMSB", {b.I(0)}), W({0xFFFFFFFFu}));
	EXPECT_EQ(b.Fold("findMSB", {b.I(1)}), W({0u}));
	EXPECT_EQ(b.Fold("findMSB", {b.U(0x80000000u)}), W({31u}));
	EXPECT_EQ(b.Fold("findLSB", {b.I(8)}), W({3u}));
	EXPECT_EQ(b.Fold("bitfieldExtract", {b.U(0xF0u), b.I(4), b.I(4)}), W({15u}));
	// The same four bits 1111 as above, but the signed overload extends the top bit of the field,
	// which turns 15 into -1.
	EXPECT_EQ(b.Fold("bitfieldExtract", {b.I(0xF0), b.I(4), b.I(4)}), W({0xFFFFFFFFu}));
	// A field of full width is the edge case: a mask made by shifting 1 by 32 would be undefined
	// in C++.
	EXPECT_EQ(b.Fold("bitfieldExtract", {b.U(0x12345678u), b.I(0), b.I(32)}), W({0x12345678u}));
	// The low two bits of 3 land at offset 4: 3 << 4 is 48.
	EXPECT_EQ(b.Fold("bitfieldInsert", {b.I(0), b.I(3), b.I(4), b.I(2)}), W({48u}));
	EXPECT_EQ(b.Fold("bitfieldReverse", {b.U(1u)}), W({0x80000000u}));
	EXPECT_EQ(b.Fold("bitCount", {b.U(0xF0F0u)}), W({8u}));
	EXPECT_EQ(b.sRun.Messages(), "");
	EXPECT_EQ(b.sRun.InternalErrors(), 0u);
}

TEST(BuiltInFolding, PackAndUnpack)
{
	BuiltInRun b;
	// The first component takes the low half: 1.0 is 0x3C00 and -2.0 is 0xC000 as a half float.
	const std::vector<uint32_t> aui32Half = b.Fold("packHalf2x16", {b.Vec(GLSL_TYPE_VEC2, {Bits(1.0f), Bits(-2.0f)})});
	EXPECT_EQ(aui32Half, W({0xC0003C00u}));
	EXPECT_EQ(b.Fold("unpackHalf2x16", {b.U(0xC0003C00u)}), W({Bits(1.0f), Bits(-2.0f)}));
	/* Beyond the half range: infinity, never a NaN pattern; the smallest denormal survives. */
	EXPECT_EQ(b.Fold("packHalf2x16", {b.Vec(GLSL_TYPE_VEC2, {Bits(70000.0f), Bits(std::ldexp(1.0f, -24))})}),
	          W({0x00017C00u}));
	// -1.0 scales to -32767, which is 0x8001, and 0.5 scales to 16383.5, which rounds to 16384.
	EXPECT_EQ(b.Fold("packSnorm2x16", {b.Vec(GLSL_TYPE_VEC2, {Bits(-1.0f), Bits(0.5f)})}),
	          W({(16384u << 16) | 0x8001u}));
	// Bytes fill from the low end: 0, 255, 127.5 rounded to 128, and 2.0 clamped to 1 and so 255.
	// The way back therefore gives 128/255, not 0.5.
	EXPECT_EQ(b.Fold("packUnorm4x8", {b.Vec(GLSL_TYPE_VEC4, {Bits(0.0f), Bits(1.0f), Bits(0.5f), Bits(2.0f)})}),
	          W({0xFF80FF00u}));
	EXPECT_EQ(b.Fold("unpackUnorm4x8", {b.U(0xFF80FF00u)}),
	          W({Bits(0.0f), Bits(1.0f), Bits(128.0f / 255.0f), Bits(1.0f)}));
	EXPECT_EQ(b.sRun.InternalErrors(), 0u);
}

TEST(BuiltInFolding, MatrixFunctions)
{
	BuiltInRun b;
	const uint32_t one = Bits(1.0f), zero = Bits(0.0f);
	// Words are listed column by column. This is the identity with its last two columns swapped,
	// hence -1.
	EXPECT_EQ(b.Fold("determinant", {b.Vec(GLSL_TYPE_MAT3X3, {one, zero, zero, zero, zero, one, zero, one, zero})}),
	          W({Bits(-1.0f)}));
	/* The adjugate's negated zero cofactors stay -0.0. */
	EXPECT_EQ(b.Fold("inverse", {b.Vec(GLSL_TYPE_MAT2X2, {Bits(2.0f), zero, zero, Bits(4.0f)})}),
	          W({Bits(0.5f), Bits(-0.0f), Bits(-0.0f), Bits(0.25f)}));
	// The small integers are raw words, which works because transpose just moves them. Three
	// columns of two, (1,2) (3,4) (5,6), become two columns of three.
	EXPECT_EQ(b.Fold("transpose", {b.Vec(GLSL_TYPE_MAT3X2, {1, 2, 3, 4, 5, 6})}), W({1, 3, 5, 2, 4, 6}));
	EXPECT_EQ(b.sRun.InternalErrors(), 0u);
}

TEST(ConstantDeterminant, IdentitiesPermutationsAndOtherTypes)
{
	const float afIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	const float afIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	const float afIdentity2[4] = {1, 0, 0, 1};
	// The first two columns are the same, so the determinant is zero.
	const float afEqualColumns[9] = {1, 2, 3, 1, 2, 3, 4, 5, 6};
	const float afSwap[9] = {1, 0, 0, 0, 0, 1, 0, 1, 0};
	EXPECT_EQ(ConstantDeterminant(afIdentity4, GLSL_TYPE_MAT4X4), 1.0f);
	EXPECT_EQ(ConstantDeterminant(afIdentity3, GLSL_TYPE_MAT3X3), 1.0f);
	EXPECT_EQ(ConstantDeterminant(afIdentity2, GLSL_TYPE_MAT2X2), 1.0f);
	EXPECT_EQ(ConstantDeterminant(afEqualColumns, GLSL_TYPE_MAT3X3), 0.0f);
	EXPECT_EQ(ConstantDeterminant(afSwap, GLSL_TYPE_MAT3X3), -1.0f);
	// A matrix that is not square gives 0, and so does a double matrix type, even for identity
	// data. A result of 0 therefore does not prove a singular matrix.
	EXPECT_EQ(ConstantDeterminant(afIdentity4, GLSL_TYPE_MAT3X4), 0.0f);
	EXPECT_EQ(ConstantDeterminant(afIdentity4, GLSL_TYPE_DMAT4X4), 0.0f);
}

/* The stored matrices against a recomputation from the luma weights. */
TEST(YUVCoefficients, MatricesFollowTheLumaWeights)
{
	// One row per pair of luma weight set and range; the green weight follows from the other two.
	struct Standard
	{
		uint32_t eToRgb;
		uint32_t eToYuv; /* 0: none */
		double dKr, dKb;
		bool bNarrow;
	} asStandards[] = {
		{GLSL_YUV_TO_RGB_601, GLSL_RGB_TO_YUV_601, 0.299, 0.114, true},
		{GLSL_YUV_TO_RGB_601_FULL, GLSL_RGB_TO_YUV_601_FULL, 0.299, 0.114, false},
		{GLSL_YUV_TO_RGB_709, GLSL_RGB_TO_YUV_709, 0.2126, 0.0722, true},
		{GLSL_YUV_TO_RGB_709_FULL, 0, 0.2126, 0.0722, false},
		{GLSL_YUV_TO_RGB_2020, 0, 0.2627, 0.0593, true},
		{GLSL_YUV_TO_RGB_2020_FULL, 0, 0.2627, 0.0593, false},
	};
	for (const Standard &s : asStandards)
	{
		const double dKg = 1.0 - s.dKr - s.dKb;
		// Narrow range is worked out in 10-bit codes: luma spans 876 of 1023 steps and chroma 896,
		// so decoding stretches them by about 1.168 and 1.142. Luma starts at code 64, while the
		// chroma centre 512 holds for both ranges.
		const double dY = s.bNarrow ? 1023.0 / 876.0 : 1.0, dC = s.bNarrow ? 1023.0 / 896.0 : 1.0;
		const double dYOffset = s.bNarrow ? 64.0 / 1023.0 : 0.0, dCOffset = 512.0 / 1023.0;
		/* R = Y' + 2(1-Kr) Cr', B = Y' + 2(1-Kb) Cb', G = (Y' - Kr R - Kb B) / Kg. */
		const double dRCr = 2.0 * (1.0 - s.dKr) * dC, dBCb = 2.0 * (1.0 - s.dKb) * dC;
		// Green is what remains of luma once red and blue are taken out. For the full-range 601
		// row this gives about -0.344 for Cb and -0.714 for Cr.
		const double dGCb = -s.dKb * dBCb / dKg, dGCr = -s.dKr * dRCr / dKg;
		// Four groups of three values for R, G and B: the factors of Y, Cb and Cr, then the
		// constant that takes the offsets back out.
		const double adExpected[12] = {dY,
		                               dY,
		                               dY,
		                               0.0,
		                               dGCb,
		                               dBCb,
		                               dRCr,
		                               dGCr,
		                               0.0,
		                               -dY * dYOffset - dRCr * dCOffset,
		                               -dY * dYOffset - (dGCb + dGCr) * dCOffset,
		                               -dY * dYOffset - dBCb * dCOffset};
		float afMatrix[12];
		// The function fills the caller's array and returns that same pointer.
		EXPECT_EQ(GetYUVConversionCoefficients(afMatrix, s.eToRgb), afMatrix);
		for (uint32_t i = 0; i < 12; i++)
		{
			EXPECT_NEAR(afMatrix[i], adExpected[i], 2e-6) << s.eToRgb << " m" << i;
		}
		if (s.eToYuv == 0)
		{
			continue;
		}
		/* The inverse direction: Y = Kr R + Kg G + Kb B scaled into range. */
		const double adToYuv[12] = {s.dKr / dY,
		                            -s.dKr / (2.0 * (1.0 - s.dKb)) / dC,
		                            0.5 / dC,
		                            dKg / dY,
		                            -dKg / (2.0 * (1.0 - s.dKb)) / dC,
		                            -dKg / (2.0 * (1.0 - s.dKr)) / dC,
		                            s.dKb / dY,
		                            0.5 / dC,
		                            -s.dKb / (2.0 * (1.0 - s.dKr)) / dC,
		                            dYOffset,
		                            dCOffset,
		                            dCOffset};
		// The array is filled again for the reverse direction. Its chroma factors add up to zero
		// over R, G and B, so a grey input lands on the chroma centre.
		GetYUVConversionCoefficients(afMatrix, s.eToYuv);
		for (uint32_t i = 0; i < 12; i++)
		{
			EXPECT_NEAR(afMatrix[i], adToYuv[i], 2e-6) << s.eToYuv << " m" << i;
		}
	}
	// Kinds 0 and 10 must give the matrix of kind 1 byte for byte.
	float afKind1[12], afKind0[12], afKind10[12];
	GetYUVConversionCoefficients(afKind1, 1);
	GetYUVConversionCoefficients(afKind0, 0);
	GetYUVConversionCoefficients(afKind10, 10);
	EXPECT_EQ(memcmp(afKind1, afKind0, sizeof(afKind1)), 0);
	EXPECT_EQ(memcmp(afKind1, afKind10, sizeof(afKind1)), 0);
}
