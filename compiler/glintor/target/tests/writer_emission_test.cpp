/*
 * The writer's shared emission sequences: the numeric ones run on the test
 * evaluator against values computed on the host over tables of edge inputs;
 * the others are compared as record text; the representation analyses are
 * asked about small functions.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include <llvm/IR/Instructions.h>

#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"

namespace
{

using EmissionTest = WriterTest;

/* The host's answer: the value rounded to a whole number by the mode. */
double RoundByMode(double value, uint32_t mode)
{
	// Ties show the difference between the modes: 2.5 gives 2 to nearest even, 2 toward negative,
	// 3 toward positive and 2 toward zero.
	switch (mode)
	{
	case ROUND_TO_NEAREST_EVEN:
		// nearbyint follows the host's current rounding mode, which is nearest even unless
		// something calls fesetround; changing it in this process would change the expected
		// values.
		return std::nearbyint(value);
	case ROUND_TOWARD_NEGATIVE:
		return std::floor(value);
	case ROUND_TOWARD_POSITIVE:
		return std::ceil(value);
	// ROUND_TOWARD_ZERO arrives here.
	default:
		return std::trunc(value);
	}
}

// The conversion is emitted once for each mix of sign, saturation and mode, and that one list is
// then run on all the inputs. The records therefore cannot depend on the value being converted.
TEST_F(EmissionTest, FloatToInt64InEveryModeWithSaturation)
{
	// The inputs sit at the edges of the word and pair ranges. 0.49999997 is the float just below
	// one half, which adding 0.5 and truncating would wrongly turn into 1. 2147483520 and
	// 4294967040 are the last floats below 2^31 and 2^32. 9.2233720e18f is exactly 2^63, too large
	// for signed but fine for unsigned, and 1.8446744e19f is exactly 2^64, too large for both.
	const float inputs[] = {0.0f,
	                        -0.0f,
	                        1.5f,
	                        -1.5f,
	                        2.5f,
	                        -2.5f,
	                        0.49999997f,
	                        2147483520.0f,
	                        2147483648.0f,
	                        -2147483648.0f,
	                        4294967040.0f,
	                        4294967296.0f,
	                        1099511627776.0f,
	                        -1099511627776.0f,
	                        9.2233720e18f,
	                        -9.2233720e18f,
	                        1.8446744e19f,
	                        1e30f,
	                        -1e30f,
	                        -1.0f,
	                        std::numeric_limits<float>::quiet_NaN(),
	                        123456789.0f,
	                        -7.75e12f};
	for (bool isSigned : {false, true})
	{
		for (bool saturate : {false, true})
		{
			for (uint32_t mode :
			     {ROUND_TOWARD_ZERO, ROUND_TO_NEAREST_EVEN, ROUND_TOWARD_NEGATIVE, ROUND_TOWARD_POSITIVE})
			{
				// A new writer starts with an empty list, so CurrentList holds this combination's
				// conversion and nothing from the previous one.
				GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
				const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
				const UniflexRegisterDesc *dest =
					w.NewTempRegister(isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 2, nullptr);
				w.EmitFloatToInt64(source, dest, isSigned, saturate, mode);
				for (float input : inputs)
				{
					double low = isSigned ? -9223372036854775808.0 : 0.0;
					double high = isSigned ? 9223372036854775807.0 : 18446744073709551615.0;
					// NaN is expected to become 0. Since 0 fits both ranges, this is checked
					// without saturation as well.
					double whole = std::isnan(input) ? 0.0 : RoundByMode(input, mode);
					// The upper bound is 2^63 or 2^64 with a strict comparison, because a double
					// cannot hold 2^63 - 1: that literal rounds up to 2^63, and comparing with it
					// by <= would let 2^63 through.
					bool fits = whole >= low && whole < (isSigned ? 9223372036854775808.0 : 18446744073709551616.0);
					if (!fits && !saturate)
					{
						continue; /* No defined answer. */
					}
					uint64_t expected;
					// This covers both the exact lower limit and everything below it: -1.0
					// saturates to 0 when unsigned, and -1e30 to the pattern of INT64_MIN when
					// signed.
					if (whole <= low)
					{
						expected = isSigned ? 0x8000000000000000ull : 0;
					}
					else if (!fits)
					{
						// Values below the range were taken by the branch above, so only values
						// that are too large get here.
						expected = isSigned ? 0x7FFFFFFFFFFFFFFFull : ~0ull;
					}
					else
					{
						// A negative value has to go through int64_t, since converting a negative
						// double straight to an unsigned type is undefined in C++.
						expected = isSigned ? (uint64_t)(int64_t)whole : (uint64_t)whole;
					}
					(void)high;
					// A fresh evaluator for each input keeps register values of one run from
					// reaching the next.
					UniflexEvaluator run;
					run.SetFloat(source, 0, input);
					ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
					EXPECT_EQ(run.GetPair(dest), expected)
						<< input << " signed " << isSigned << " saturate " << saturate << " mode " << mode;
					// The caller may still need the source register, so the sequence must not use
					// it as scratch space.
					EXPECT_EQ(run.Get(source, 0), UniflexEvaluator::FloatBits(input)) << "the source is kept";
				}
			}
		}
	}
}

/* The correctly rounded IEEE pattern of an integer, found by bisection
 * over the finite patterns of the format (exact in long double). */
uint32_t ReferencePattern(uint64_t bits, bool isSigned, uint32_t mode, bool half)
{
	bool negative = isSigned && (int64_t)bits < 0;
	// Subtracting from zero in unsigned arithmetic wraps, so INT64_MIN becomes 2^63 without signed
	// overflow. From here on only the magnitude is rounded and the sign is put back at the end.
	uint64_t magnitude = negative ? 0 - bits : bits;
	if (magnitude == 0)
	{
		return 0;
	}
	uint32_t mantissaBits = half ? 10 : 23;
	int bias = half ? 15 : 127;
	// The infinity pattern directly follows the largest finite one, so it can serve as the upper
	// end of the search and as the result of rounding up past the range.
	uint32_t infinity = half ? 0x7C00 : 0x7F800000;
	// Read as integers, non-negative patterns are in the same order as the values they stand for,
	// and this is what makes bisection over patterns work. For infinity the formula yields the
	// next power of two, 65536 for a half.
	auto valueOf = [&](uint32_t pattern) -> long double
	{
		uint32_t exponent = pattern >> mantissaBits;
		uint32_t mantissa = pattern & ((1u << mantissaBits) - 1);
		if (exponent == 0)
		{
			// A zero exponent field means no implied leading one, with the scale of exponent 1.
			return std::ldexp((long double)mantissa, 1 - bias - (int)mantissaBits);
		}
		// The implied leading one is added here. For the half pattern 0x3C00 the exponent is 15
		// and the mantissa 0, giving 1024 * 2^-10 = 1.
		return std::ldexp((long double)(mantissa | (1u << mantissaBits)), (int)exponent - bias - (int)mantissaBits);
	};
	// This needs a long double with 64 significant bits, as on x86 Linux. With a plain double,
	// 0x7FFFFFFFFFFFFFFF would already round to 2^63 here.
	long double target = (long double)magnitude;
	uint32_t lo = 0, hi = infinity; /* valueOf(lo) <= target < valueOf(hi) */
	// The loop ends with lo and hi as neighbouring patterns, so nothing representable lies between
	// them.
	while (hi - lo > 1)
	{
		uint32_t mid = lo + (hi - lo) / 2;
		(valueOf(mid) <= target ? lo : hi) = mid;
	}
	uint32_t pattern = lo;
	// An exactly representable integer is the same in all modes and skips the rounding.
	if (valueOf(lo) != target)
	{
		// A half target can lie beyond 65536, which makes above negative. For 70000, below is 4496
		// and above is -4464, so rounding to nearest goes up to infinity, while rounding toward
		// zero stays at 65504.
		long double below = target - valueOf(lo), above = valueOf(hi) - target;
		bool up = false;
		switch (mode)
		{
		case ROUND_TO_NEAREST_EVEN:
			// Neighbouring patterns differ in the lowest bit, so on a tie exactly one of them is
			// even. 2^24 + 1 lies midway between 0x4B800000 and 0x4B800001 and stays down; 2^24 +
			// 3 lies midway between 0x4B800001 and 0x4B800002 and goes up.
			up = above < below || (above == below && (hi & 1) == 0);
			break;
		case ROUND_TOWARD_NEGATIVE:
			// Rounding acts on the magnitude, so going toward negative infinity enlarges a
			// negative number and shortens a positive one.
			up = negative;
			break;
		case ROUND_TOWARD_POSITIVE:
			up = !negative;
			break;
		default:
			break;
		}
		pattern = up ? hi : lo;
	}
	// The sign goes to bit 15 for a half and bit 31 for a float; a half leaves the upper 16 bits
	// zero.
	return pattern | (negative ? (half ? 0x8000u : 0x80000000u) : 0);
}

TEST_F(EmissionTest, Int64ToFloatAndHalfRoundCorrectlyInEveryMode)
{
	// The list holds ties and range ends for both formats. 2^24 + 1 and 2^24 + 3 are ties for a
	// float, 2049 and 2051 for a half. 65504 is the largest half, 65519 still rounds to it to
	// nearest, and 65520 is the tie that goes to infinity. 0xFFFFFF8000000000 read as unsigned is
	// a tie whose rounding carries into the exponent and gives 2^64.
	const uint64_t inputs[] = {0,
	                           1,
	                           (uint64_t)-1,
	                           (1ull << 24) + 1,
	                           (1ull << 24) + 3,
	                           (1ull << 25) + 2,
	                           0x7FFFFFFFFFFFFFFFull,
	                           0x8000000000000000ull,
	                           0x8000000000000001ull,
	                           0xFFFFFF8000000000ull,
	                           2049,
	                           2051,
	                           (uint64_t)-2049,
	                           65504,
	                           65519,
	                           65520,
	                           65535,
	                           70000,
	                           (uint64_t)-70000,
	                           (uint64_t)-65520,
	                           0xFFFFFFFFull,
	                           12345678901ull,
	                           0x0000010000008001ull};
	for (bool half : {false, true})
	{
		for (bool isSigned : {false, true})
		{
			for (uint32_t mode :
			     {ROUND_TOWARD_ZERO, ROUND_TO_NEAREST_EVEN, ROUND_TOWARD_NEGATIVE, ROUND_TOWARD_POSITIVE})
			{
				GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
				const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
				const UniflexRegisterDesc *dest = w.NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
				llvm::Type *type = half ? llvm::Type::getHalfTy(context) : llvm::Type::getFloatTy(context);
				// The converter returns its last record with the destination left for the caller
				// to fill in, so dest must be set before the list is run.
				w.EmitInt64Convert(source, type, isSigned, false, false, mode, false)->dest = dest;
				for (uint64_t input : inputs)
				{
					UniflexEvaluator run;
					// Component 0 is the low word of a pair and component 1 the high word.
					run.Set(source, 0, (uint32_t)input);
					run.Set(source, 1, (uint32_t)(input >> 32));
					ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
					// All 32 bits of the register are compared, so a half result must come with
					// zeros above its 16 bits.
					EXPECT_EQ(run.Get(dest, 0), ReferencePattern(input, isSigned, mode, half))
						<< std::hex << input << " signed " << isSigned << " mode " << mode << " half " << half;
				}
			}
		}
	}
}

TEST_F(EmissionTest, Int64ToNarrowIntegersSaturateOrWrap)
{
	// The expected value is the whole 32-bit register, not just the narrow bits: a saturated
	// signed result is sign-extended, so -300 clamped to 8 bits is 0xFFFFFF80. An input marked as
	// unsigned is the same 64 bits read as unsigned.
	struct Row
	{
		uint32_t bits;
		bool sourceSigned, destSigned, saturate;
		int64_t input;
		uint32_t expected;
	};
	// The clamp depends on both signs: -5 from a signed source becomes 0 in an unsigned byte,
	// while -1 from an unsigned source is a huge number and becomes 255. Without saturation only
	// the low bits are kept, with zeros above them even for a signed destination: 0x1FF gives
	// 0xFF, not 0xFFFFFFFF.
	const Row rows[] = {
		{8, true, true, true, 300, 127},
		{8, true, true, true, -300, 0xFFFFFF80u},
		{8, true, true, true, -5, 0xFFFFFFFBu},
		{8, true, false, true, -5, 0},
		{8, false, false, true, -1, 255}, /* 2^64 - 1 unsigned */
		{16, false, true, true, -1, 0x7FFF},
		{16, true, false, true, 70000, 0xFFFF},
		{32, true, true, true, INT64_MIN, 0x80000000u},
		{32, true, true, true, 0x100000000ll, 0x7FFFFFFFu},
		{32, false, false, true, 0x100000005ll, 0xFFFFFFFFu},
		{32, false, false, true, 12345, 12345},
		{8, true, true, false, 0x1FF, 0xFF},
		{16, false, false, false, 0x12345678, 0x5678},
	};
	for (const Row &row : rows)
	{
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
		const UniflexRegisterDesc *dest =
			w.NewTempRegister(row.destSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 1, nullptr);
		// The final record gets its destination here, as in the conversion to floats; the rounding
		// mode does not matter between integers.
		w.EmitInt64Convert(source, llvm::Type::getIntNTy(context, row.bits), row.sourceSigned, row.destSigned,
		                   row.saturate, ROUND_TOWARD_ZERO, false)
			->dest = dest;
		UniflexEvaluator run;
		run.Set(source, 0, (uint32_t)row.input);
		run.Set(source, 1, (uint32_t)((uint64_t)row.input >> 32));
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		EXPECT_EQ(run.Get(dest, 0), row.expected) << row.bits << " bits from " << row.input;
		// Clamping must work on copies, since the pair may be used again after the conversion.
		EXPECT_EQ(run.GetPair(source), (uint64_t)row.input) << "the source pair is kept";
	}
}

// The reciprocal of a divisor above 2^126, about 8.507e37, is subnormal, so multiplying by a
// reciprocal flushed to zero would give 0 for 1e38 / 3e38 instead of a third. The table has
// divisors on both sides of that limit, among them 8.5e37 just below it.
TEST_F(EmissionTest, ScaledDivisionSurvivesHugeDivisors)
{
	const float pairs[][2] = {{1.0f, 3.0f},      {6.0f, -2.0f},     {1e38f, 3e38f}, {2e38f, 1.7e38f},
	                          {-5e37f, 2.5e38f}, {1e-30f, 3.3e38f}, {0.0f, 1.0f},   {1.5e-38f, 8.5e37f}};
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *x = w.NewTempRegister(UF_REGFORMAT_F32, 2, nullptr);
	const UniflexRegisterDesc *y = w.NewTempRegister(UF_REGFORMAT_F32, 2, nullptr);
	const UniflexRegisterDesc *q = w.NewTempRegister(UF_REGFORMAT_F32, 2, nullptr);
	// The sequence is emitted once, for two components, and the same list serves all pairs.
	w.EmitScaledFloatDivide(q, x, y);
	for (const auto &pair : pairs)
	{
		UniflexEvaluator run;
		for (uint32_t c = 0; c < 2; ++c)
		{
			/* The second component divides the negated dividend. */
			run.SetFloat(x, c, c == 0 ? pair[0] : -pair[0]);
			run.SetFloat(y, c, pair[1]);
		}
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		for (uint32_t c = 0; c < 2; ++c)
		{
			float expected = (c == 0 ? pair[0] : -pair[0]) / pair[1];
			float got = UniflexEvaluator::BitsFloat(run.Get(q, c));
			// A quotient in the subnormal range is expected to come out as zero.
			if (std::fpclassify(expected) == FP_SUBNORMAL)
			{
				expected = 0.0f;
			}
			// The tolerance is relative, so an expected zero leaves none: 1e-30 / 3.3e38 must give
			// exactly zero, of either sign.
			EXPECT_NEAR(got, expected, std::fabs(expected) * 1e-6f) << pair[0] << " / " << pair[1];
		}
	}
}

TEST_F(EmissionTest, Int64MinMaxAndAdd)
{
	// The values probe how the two words work together. 0xFFFFFFFF + 1 must carry into the high
	// word. -1 and -0x100000000 share the high word 0xFFFFFFFF, so their low words decide and have
	// to be compared as unsigned, even though the pair is signed.
	const int64_t values[] = {0, 1, -1, INT64_MAX, INT64_MIN, 0x100000000ll, -0x100000000ll, 0xFFFFFFFFll};
	for (uint32_t op : {(uint32_t)UFOP_MIN, (uint32_t)UFOP_MAX, (uint32_t)UFOP_ADD})
	{
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		const UniflexRegisterDesc *a = w.NewTempRegister(UF_REGFORMAT_I32, 2, nullptr);
		const UniflexRegisterDesc *b = w.NewTempRegister(UF_REGFORMAT_I32, 2, nullptr);
		const UniflexRegisterDesc *d = w.NewTempRegister(UF_REGFORMAT_I32, 2, nullptr);
		auto c = [&](const UniflexRegisterDesc *r, uint32_t i) { return w.GetRegisterComponent(r, i); };
		// Each operand is passed as separate low and high components, in the order destination,
		// first source, second source.
		w.EmitInt64MinMaxOrAdd(op, c(d, 0), c(d, 1), c(a, 0), c(a, 1), c(b, 0), c(b, 1));
		for (int64_t va : values)
		{
			for (int64_t vb : values)
			{
				UniflexEvaluator run;
				run.Set(a, 0, (uint32_t)va);
				run.Set(a, 1, (uint32_t)((uint64_t)va >> 32));
				run.Set(b, 0, (uint32_t)vb);
				run.Set(b, 1, (uint32_t)((uint64_t)vb >> 32));
				ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
				// The host adds in unsigned arithmetic because INT64_MAX + 1 would be undefined as
				// a signed sum; the expected result wraps to INT64_MIN.
				int64_t expected = op == UFOP_MIN   ? std::min(va, vb)
				                   : op == UFOP_MAX ? std::max(va, vb)
				                                    : (int64_t)((uint64_t)va + (uint64_t)vb);
				EXPECT_EQ((int64_t)run.GetPair(d), expected) << OpcodeName(op) << " " << va << ", " << vb;
			}
		}
	}
}

/* Sub-dword members come out of the words they were packed into, each in
 * its own component, whatever their alignment. */
TEST_F(EmissionTest, UnpackingByteLaidOutAggregates)
{
	Parse("%s = type { i8, i16, i32, <3 x i8>, [2 x i16] }\n"
	      "declare void @use(%s)\n");
	// Bytes 1 and 11 fall in padding, with the values 0xEE and 0xBB, so an unpacking that reads a
	// wrong offset or too many bits shows up in the results.
	const uint8_t bytes[] = {0x11, 0xEE, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
	                         0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01, 0x02, 0x03, 0x04};
	struct Row
	{
		const char *type;
		std::vector<uint32_t> expected;
		uint32_t consumed;
	};
	const Row rows[] = {
		/* i8 at 0, i16 at 2, i32 at 4, <3 x i8> at 8, [2 x i16] at 12; the
		 * three-element vector takes four components, as in its register. */
		{"s", {0x11, 0x3322, 0x77665544, 0x88, 0x99, 0xAA, 0, 0xDDCC, 0xF0EE}, 16},
	};
	for (const Row &row : rows)
	{
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		llvm::Type *type = llvm::StructType::getTypeByName(context, row.type);
		ASSERT_NE(type, nullptr);
		// Both registers are larger than needed: the packed one holds 20 bytes of which the type
		// takes 16, and the elements fill 9 of 12 components.
		const UniflexRegisterDesc *packed = w.NewTempRegister(UF_REGFORMAT_U32, 5, nullptr);
		const UniflexRegisterDesc *elements = w.NewTempRegister(UF_REGFORMAT_U32, 12, nullptr);
		// The return value is the number of bytes the type took up in the packed words, padding
		// included.
		EXPECT_EQ(w.UnpackAggregate(packed, elements, type), row.consumed);
		UniflexEvaluator run;
		for (uint32_t i = 0; i < 5; ++i)
		{
			uint32_t word;
			// Copying the bytes gives words in host order. On a little-endian host the first word
			// is 0x3322EE11, so the i16 at byte 2 is its upper half, 0x3322.
			std::memcpy(&word, bytes + 4 * i, 4);
			run.Set(packed, i, word);
		}
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		for (uint32_t i = 0; i < row.expected.size(); ++i)
		{
			EXPECT_EQ(run.Get(elements, i), row.expected[i]) << row.type << " element " << i;
		}
	}
}

TEST_F(EmissionTest, RecordSequences)
{
	struct Row
	{
		const char *name;
		std::function<void(GlintorWriter &)> emit;
		const char *expected;
	};
	// Each row compares the full text, including the temporaries that the lambda requests, which
	// are numbered in the order of the requests. A record printed without an arrow is one whose
	// destination the caller has not set.
	const Row rows[] = {
		{"a byte at offset 6 is shifted by 16 and masked",
	     [](GlintorWriter &w)
	     {
			 const UniflexRegisterDesc *packed = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
			 // Byte 6 is byte 2 of word 1, hence the y component and a shift of 2 * 8 = 16 bits.
			 // Bits of byte 7 are still above the wanted byte and need the mask.
			 w.ExtractPackedElement(packed, w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr), 6, 0, 1, 1);
		 },
	     "SHR r1.U32.x <- r0.U32.y, #0x10.U32\n"
	     "AND r1.U32.x <- r1.U32.x, #0xff.U32\n"},
		{"a halfword ending at the top bit is not masked",
	     [](GlintorWriter &w)
	     {
			 const UniflexRegisterDesc *packed = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			 // The halfword at byte 2 fills bits 16 to 31, so the shift alone brings zeros in
			 // above it.
			 w.ExtractPackedElement(packed, w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr), 2, 0, 2, 1);
		 },
	     "SHR r1.U32.x <- r0.U32.x, #0x10.U32\n"},
		{"a scale of one adds; any other scale multiplies and adds",
	     [](GlintorWriter &w)
	     {
			 const UniflexRegisterDesc *base = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			 const UniflexRegisterDesc *offset = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			 w.EmitAddMulAdd(base, offset, w.GetImmediateRegister(1, UF_REGFORMAT_U32));
			 // With scale 4 the record computes offset * 4 + base, so the operands come in another
			 // order than in the plain add.
			 w.EmitAddMulAdd(base, offset, w.GetImmediateRegister(4, UF_REGFORMAT_U32));
		 },
	     "ADD r0.U32.x, r1.U32.x\n"
	     "MAD r1.U32.x, #0x4.U32, r0.U32.x\n"},
		{"a two-word base uses the 64-bit forms",
	     [](GlintorWriter &w)
	     {
			 const UniflexRegisterDesc *base = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
			 const UniflexRegisterDesc *offset = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			 // A null scale counts as one. Setting the destinations from base gives the record
			 // both result words, the low one in x and the high one in y.
			 w.SetDestinationsFromRegister(w.EmitAddMulAdd(base, offset, nullptr), base);
			 w.EmitAddMulAdd(base, offset, w.GetImmediateRegister(8, UF_REGFORMAT_U32));
		 },
	     "ADD6432 r0.U32.x, r0.U32.y <- r0.U32.x, r0.U32.y, r1.U32.x\n"
	     "MAD64 r1.U32.x, #0x8.U32, r0.U32.x, r0.U32.y\n"},
		{"half packing goes one component at a time",
	     [](GlintorWriter &w)
	     {
			 const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_F32, 2, nullptr);
			 // Each of the two components gets its own pair of temporaries and the same four
			 // records, so no record handles more than one half.
			 w.EmitPackHalfPerComponent(source, w.NewTempRegister(UF_REGFORMAT_F16, 2, nullptr), 2);
		 },
	     "MOV r2.F32.x <- r0.F32.x\n"
	     "UNINIT r3.F16.x\n"
	     "PACKF32 r3.F16.x <- r2.F32.x, #0x9.F32, #0x0.F32, #0x2.F32\n"
	     "MOV r1.F16.x <- r3.F16.x\n"
	     "MOV r4.F32.x <- r0.F32.y\n"
	     "UNINIT r5.F16.x\n"
	     "PACKF32 r5.F16.x <- r4.F32.x, #0x9.F32, #0x0.F32, #0x2.F32\n"
	     "MOV r1.F16.y <- r5.F16.x\n"},
	};
	for (const Row &row : rows)
	{
		// Register numbers start again at r0 only in a new writer, and the expected texts rely on
		// that.
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		row.emit(w);
		EXPECT_EQ(PrintRecords(w.CurrentList()), row.expected) << row.name;
	}
}

// Whether a comparison may be kept as a mask depends on how its result is used. A branch or the
// condition of a select allows it; a zext, an xor or being the value operand of a select does not.
TEST_F(EmissionTest, MaskFormBooleans)
{
	Parse(R"(
define i32 @f(i32 %a, i32 %b, <2 x i32> %v) {
entry:
  %branch = icmp eq i32 %a, %b
  br i1 %branch, label %then, label %join
then:
  %chosen = icmp ult i32 %a, %b
  %picked = select i1 %chosen, i32 1, i32 2
  %widened = icmp sgt i32 %a, %b
  %w = zext i1 %widened to i32
  %inverted = icmp ne i32 %a, 7
  %not = xor i1 %inverted, true
  %value = icmp eq i32 %b, 0
  %as.value = select i1 %branch, i1 %value, i1 false
  %looped = icmp slt i32 %a, 0
  br label %join
join:
  %phi = phi i1 [ %looped, %then ], [ %phi, %join ], [ false, %entry ]
  %extended = sext i1 %phi to i32
  br i1 %phi, label %join, label %exit
exit:
  ret i32 %picked
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	struct Row
	{
		const char *name;
		bool mask;
	};
	// The value named branch has two uses, a br and a select condition, and both allow a mask. The
	// value named looped is used by the phi alone, so the answer comes from the uses of the phi:
	// itself, a sext and a branch. A sign-extended true is all ones, unlike the 1 that zext must
	// give.
	const Row rows[] = {{"branch", true},    {"chosen", true}, {"widened", false},
	                    {"inverted", false}, {"value", false}, {"looped", true}};
	for (const Row &row : rows)
	{
		// The phi is one of its own operands, so following the uses runs in a circle and needs the
		// visited set to end. The set is new for each row, so that values seen for one question do
		// not affect the next.
		llvm::SmallPtrSet<llvm::Value *, 8> visited;
		EXPECT_EQ(w.CanUseMaskForBoolean(ValueNamed("f", row.name), false, visited), row.mask) << row.name;
	}
}

TEST_F(EmissionTest, DwordAlignedPointersAreRemembered)
{
	// The struct is packed, so its fields lie at bytes 0, 2, 6 and 8. The objects s and t are
	// separate to keep the unaligned field of one from affecting the aligned field of the other.
	Parse(R"(
%pair = type <{ i16, i32, i16, i32 }>
define i32 @f(i1 %c) {
  %s = alloca %pair
  %t = alloca %pair
  %at6 = getelementptr %pair, %pair* %s, i32 0, i32 2
  %field = getelementptr %pair, %pair* %t, i32 0, i32 3
  %cast = bitcast i32* %field to i8*
  %other = alloca [4 x i32]
  %element = getelementptr [4 x i32], [4 x i32]* %other, i32 0, i32 1
  %either = select i1 %c, i32* %element, i32* null
  %read = load i32, i32* %either
  %half = load i16, i16* %at6
  ret i32 %read
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	// Byte 6 is not a multiple of 4. This question must come before the one about s, because the
	// answer is also recorded for the alloca that the address is based on.
	EXPECT_FALSE(w.IsDwordAlignedPointer(ValueNamed("f", "at6")));
	/* The alloca that the unaligned field comes from is not aligned now. */
	EXPECT_FALSE(w.IsDwordAlignedPointer(ValueNamed("f", "s")));
	/* A cast of a field at byte 8 of another object. */
	EXPECT_TRUE(w.IsDwordAlignedPointer(ValueNamed("f", "cast")));
	// A select is aligned when both choices are; element lies at byte 4 of its array, and the null
	// pointer does not spoil the result.
	EXPECT_TRUE(w.IsDwordAlignedPointer(ValueNamed("f", "either")));
	EXPECT_TRUE(w.IsDwordAlignedPointer(ValueNamed("f", "other")));
}

TEST_F(EmissionTest, SizesAndTypeQueries)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	llvm::Type *i8 = llvm::Type::getInt8Ty(context);
	llvm::Type *i16 = llvm::Type::getInt16Ty(context);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	struct Row
	{
		llvm::Type *type;
		uint32_t alignment;
		uint32_t bytes;
	};
	// An array size is rounded up to the alignment: 5 bytes stay 5 at alignment 1, become 6 at 2
	// and 8 at 8. The three-element vectors show the exception: <3 x i16> takes 8 bytes instead of
	// 6, but <3 x i32> stays at 12 although its alignment is 16.
	const Row rows[] = {
		{llvm::FixedVectorType::get(i32, 3), 16, 12}, {llvm::FixedVectorType::get(i16, 3), 8, 8},
		{llvm::FixedVectorType::get(i8, 3), 4, 4},    {i16, 2, 2},
		{llvm::ArrayType::get(i8, 5), 1, 5},          {llvm::ArrayType::get(i8, 5), 2, 6},
		{llvm::ArrayType::get(i8, 5), 8, 8},
	};
	for (const Row &row : rows)
	{
		EXPECT_EQ(w.GetAccessSizeInBytes(row.type, row.alignment), row.bytes) << "row " << (&row - rows);
	}
	// The search goes through nested types and finds the i16 in the array inside the struct.
	EXPECT_TRUE(TypeHasSubDwordScalars(llvm::StructType::get(i32, llvm::ArrayType::get(i16, 2))));
	// A pointer counts by its own size, so what it points to, here an i8, does not matter.
	EXPECT_FALSE(TypeHasSubDwordScalars(llvm::StructType::get(i32, llvm::PointerType::get(i8, 1))));
	EXPECT_FALSE(TypeHasSubDwordScalars(llvm::FixedVectorType::get(llvm::Type::getDoubleTy(context), 2)));

	// Checked before the report as well, so that the failure below can only come from the report
	// itself.
	EXPECT_TRUE(w.CanEmit());
	w.ReportUnknownBuiltin("unknown built-in ", "frobnicate");
	EXPECT_FALSE(w.CanEmit());
	// Reporting an unknown built-in stops emission and leaves no record behind.
	EXPECT_EQ(PrintRecords(w.CurrentList()), "");
}

TEST_F(EmissionTest, ShuffleOperandAndBuffers)
{
	// The operands have four elements, so mask indices 0 to 3 select from the first and 4 to 7
	// from the second. Undefined entries say nothing: <undef, 3> is decided by 3 and <4, undef> by
	// 4.
	Parse(R"(
define void @f(<4 x float> %a, <2 x float> %b) {
  %first = shufflevector <4 x float> %a, <4 x float> undef, <2 x i32> <i32 undef, i32 3>
  %second = shufflevector <4 x float> %a, <4 x float> undef, <2 x i32> <i32 4, i32 undef>
  ret void
}
)");
	EXPECT_TRUE(ShuffleSelectsFirstOperand(*llvm::cast<llvm::ShuffleVectorInst>(ValueNamed("f", "first"))));
	EXPECT_FALSE(ShuffleSelectsFirstOperand(*llvm::cast<llvm::ShuffleVectorInst>(ValueNamed("f", "second"))));

	/* Growth is by whole blocks past the request, and the new bytes are zero. */
	uint8_t *data = nullptr;
	ZeroFilledBuffer buffer;
	buffer.blockSize = 16;
	// The buffer works on the caller's pointer, which it updates when growing, so the caller frees
	// the memory through data.
	buffer.data = &data;
	// A request of 5 bytes is rounded up to one block of 16, and the result points to the first
	// new byte.
	uint8_t *first = buffer.Grow(5);
	EXPECT_EQ(buffer.capacity, 16u);
	// The whole block is filled, so the checks below can tell old bytes from the zeros of the next
	// growth.
	std::memset(first, 0xAB, 16);
	// Growth starts at the old capacity and not at the 5 bytes asked for: 40 is rounded up to 48
	// and the new part begins at byte 16. Growing may move the block, so the old pointer is not
	// used after this.
	uint8_t *second = buffer.Grow(40);
	EXPECT_EQ(buffer.capacity, 16u + 48u);
	EXPECT_EQ(second, data + 16);
	EXPECT_EQ(data[0], 0xAB);
	for (uint32_t i = 16; i < buffer.capacity; ++i)
	{
		ASSERT_EQ(data[i], 0) << i;
	}
	std::free(data);

	// The words come zeroed, and the caller owns them and releases them with free.
	uint64_t *words = CallocWordsOrDie(3);
	EXPECT_EQ(words[0] | words[1] | words[2], 0u);
	std::free(words);
}

/* Packed words against the host's bytes; element registers carry junk
 * above their bits, which the packing must mask off. */
TEST_F(EmissionTest, SubDwordPackingAndPackedSizes)
{
	struct Row
	{
		llvm::Type *type;
		std::vector<uint32_t> elements;
		std::vector<uint32_t> words;
	};
	llvm::Type *i8 = llvm::Type::getInt8Ty(context);
	llvm::Type *i16 = llvm::Type::getInt16Ty(context);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	// The first row's 0xF11 and 0xA33 must count as 0x11 and 0x33, or their extra bits would end
	// up in the neighbouring bytes. When the elements do not fill the last word, its upper bits
	// are zero: the third i16 gives 0x3333 alone.
	const Row rows[] = {
		{llvm::FixedVectorType::get(i8, 4), {0xF11, 0x22, 0xA33, 0x44}, {0x44332211}},
		{llvm::FixedVectorType::get(i16, 3), {0x1111, 0xF2222, 0x3333}, {0x22221111, 0x3333}},
		{llvm::FixedVectorType::get(i8, 2), {0x1AB, 0x2CD}, {0xCDAB}},
		{llvm::FixedVectorType::get(i32, 2), {0xDEADBEEF, 7}, {0xDEADBEEF, 7}},
	};
	for (const Row &row : rows)
	{
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_U32, (uint32_t)row.elements.size(), nullptr);
		const UniflexRegisterDesc *dest = w.NewTempRegister(UF_REGFORMAT_U32, (uint32_t)row.words.size(), nullptr);
		// The destination comes first here, unlike in UnpackAggregate, where the first register is
		// the one read.
		w.PackSmallVectorIntoDwords(dest, source, row.type);
		UniflexEvaluator run;
		for (uint32_t i = 0; i < row.elements.size(); ++i)
		{
			run.Set(source, i, row.elements[i]);
		}
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		for (uint32_t i = 0; i < row.words.size(); ++i)
		{
			EXPECT_EQ(run.Get(dest, i), row.words[i]) << "row " << (&row - rows) << " word " << i;
		}
	}

	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_U32, 4, nullptr);
	// The first element is masked straight into the destination and the others are masked, shifted
	// and ORed in through one scratch register, r2. The shift is the element index times 8.
	w.PackSmallVectorIntoDwords(w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr), source,
	                            llvm::FixedVectorType::get(i8, 4));
	EXPECT_EQ(PrintRecords(w.CurrentList()), "AND r1.U32.x <- r0.U32.x, #0xff.U32\n"
	                                         "AND r2.U32.x <- r0.U32.y, #0xff.U32\n"
	                                         "SHL r2.U32.x <- r2.U32.x, #0x8.I32\n"
	                                         "OR r1.U32.x <- r1.U32.x, r2.U32.x\n"
	                                         "AND r2.U32.x <- r0.U32.z, #0xff.U32\n"
	                                         "SHL r2.U32.x <- r2.U32.x, #0x10.I32\n"
	                                         "OR r1.U32.x <- r1.U32.x, r2.U32.x\n"
	                                         "AND r2.U32.x <- r0.U32.w, #0xff.U32\n"
	                                         "SHL r2.U32.x <- r2.U32.x, #0x18.I32\n"
	                                         "OR r1.U32.x <- r1.U32.x, r2.U32.x\n");
	// This must come after the text comparison, as the refusal leaves the writer unable to emit.
	// The size queries below do not depend on that state.
	w.PackSmallVectorIntoDwords(source, source, llvm::FixedVectorType::get(llvm::Type::getInt64Ty(context), 2));
	EXPECT_FALSE(w.CanEmit()) << "elements wider than a word are not packed";

	// Three words stay at 12 bytes and are not padded to 16, while three halfwords go from 6 to 8.
	EXPECT_EQ(GetPackedVectorAllocSize(llvm::FixedVectorType::get(i32, 3), w.SpaceInfo()), 12u);
	EXPECT_EQ(GetPackedVectorAllocSize(llvm::FixedVectorType::get(i16, 3), w.SpaceInfo()), 8u);
	EXPECT_EQ(GetPackedVectorAllocSize(llvm::FixedVectorType::get(i32, 4), w.SpaceInfo()), 16u);
}

TEST_F(EmissionTest, MemoryAccessSequences)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// The two address components change places between the forms: LOCALCOPY reads them as r0.xy,
	// whereas MEMLD takes y before x.
	const UniflexRegisterDesc *address = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	const UniflexRegisterDesc *first = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	const UniflexRegisterDesc *second = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	const UniflexRegisterDesc *third = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	w.EmitMemoryAccessSequence(address, 3, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE, false, first, nullptr, nullptr,
	                           0);
	// The LOCALCOPY form does not count as a memory access sequence, so the flag is still clear
	// here and is set only by the calls that follow.
	EXPECT_FALSE(w.UsedMemoryAccessSequence());
	// Operands passed as null appear in the record as zero immediates.
	w.EmitMemoryAccessSequence(address, 2, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE, true, nullptr, nullptr,
	                           nullptr, 0);
	// The second and third registers and the final 4 become the last operands of the record.
	w.EmitMemoryAccessSequence(address, 5, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE, false, first, second, third,
	                           4);
	EXPECT_TRUE(w.UsedMemoryAccessSequence());
	EXPECT_EQ(PrintRecords(w.CurrentList()),
	          "LOCALCOPY r1.U32.x, r0.U32.xy, #0x1.U32\n"
	          "MEMLD r0.U32.y, r0.U32.x, #0x0.U32, #0x1.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x1\n"
	          "MEMLD r0.U32.y, r0.U32.x, #0x0.U32, #0x3.U32, #0x1.U32, r2.U32.x, r3.U32.x, #0x4.U32 flags=0x2000000\n");
}

/* Work-groups that fit one block of 128 need only the local fence; the
 * global fence follows when the flags ask for it. */
TEST_F(EmissionTest, BarriersAndSlotCountsOfSmallWorkGroups)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// 8 * 8 * 1 is 64 work-items, which fits in one block of 128.
	w.SetRequiredWorkGroupSize(8, 8, 1);
	// The flags value 3 contains bit 2, which asks for the global fence. The test on it is emitted
	// as records even though the flags are an immediate here, so the FENCE sits inside the
	// IFNZBIT.
	w.EmitBarrier(w.GetImmediateRegister(3, UF_REGFORMAT_U32));
	EXPECT_EQ(PrintRecords(w.CurrentList()), "FENCE_L\n"
	                                         "AND r0.U32.x <- #0x3.U32, #0x2.U32\n"
	                                         "IFNZBIT r0.U32.x\n"
	                                         "FENCE flags=0x200840\n"
	                                         "ENDIF\n");
	EXPECT_TRUE(w.CanEmit());

	struct Row
	{
		uint32_t x, y, z;
		uint32_t blocks;
	};
	// The count is the number of work-items divided by 128 and rounded up: 8 * 8 * 3 = 192 needs 2
	// blocks, 128 fits in 1 and 129 needs 2.
	const Row rows[] = {{8, 8, 3, 2}, {128, 1, 1, 1}, {129, 1, 1, 2}, {1, 1, 1, 1}};
	for (const Row &row : rows)
	{
		w.SetRequiredWorkGroupSize(row.x, row.y, row.z);
		// Comparing the printed operands also shows that the count is an immediate, known from the
		// required size, and not a register computed at run time.
		EXPECT_EQ(PrintOperand(w.GetWorkGroupSlotCount()),
		          PrintOperand(w.GetImmediateRegister(row.blocks, UF_REGFORMAT_U32)))
			<< row.x << " x " << row.y << " x " << row.z;
	}
	/* Uniform work-groups: never the last one of a smaller size. */
	EXPECT_EQ(PrintOperand(w.GetIsLastWorkGroup(1)), "#0x0.U32");
	EXPECT_TRUE(w.CanEmit());
}

} // namespace
