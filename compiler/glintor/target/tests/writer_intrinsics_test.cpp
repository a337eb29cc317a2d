/* LLVM and llvm.qlu.* intrinsic calls: the records of the table-driven,
 * floating-point, vector, memory and work-item intrinsics, and the integer
 * and bit lowerings run on the test evaluator against host arithmetic over
 * edge inputs. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "target/tests/glintor_pass_fixture.h"
#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"

namespace
{

// Checks intrinsic lowering in two ways: by running the translated records on an evaluator, and by
// comparing their printed text. For the first, a test builds a one-call module with Call, hands it
// to Evaluate with rows of operand bits, and compares each returned word with a host lambda,
// masked to the width under test. For the second, the expected record listing is written out in
// full, or searched for in a whole kernel's program. Writer and module are fixture state that each
// translation works on, so tests looping over several modules reset the module after each case.
// Generated modules share the names @f and %r, by which the results are found.
class WriterIntrinsicTest : public WriterTest
{
  protected:
	/* Translates @f, whose arguments are the inputs and whose call %r is the
	 * result, then runs it once per input row; each value is up to 64 bits,
	 * one word per component (a vector of words takes consecutive rows'
	 * worth of components, low word first). */
	std::vector<uint64_t> Evaluate(const std::string &text, const std::vector<std::vector<uint64_t>> &rows,
	                               uint32_t apiKind = API_KIND_OPENCL)
	{
		std::vector<uint64_t> results;
		// The printed records are kept only to be attached to failure messages; the evaluator runs
		// the writer's own record list.
		std::string translated = Translate(apiKind, text.c_str());
		EXPECT_TRUE(writer->CanEmit()) << translated;
		// EXPECT does not leave the function, and ASSERT cannot be used where a value is returned,
		// so a failed translation returns here by hand. The caller gets an empty vector, and its
		// loop over the results then compares nothing; the failure is already recorded.
		if (!writer->CanEmit())
		{
			return results;
		}
		llvm::Function *function = module->getFunction("f");
		const UniflexRegisterDesc *result = writer->GetValueRegister(ValueNamed("f", "r"));
		for (const std::vector<uint64_t> &row : rows)
		{
			// A fresh evaluator per row keeps register values of one row from reaching the next.
			UniflexEvaluator evaluator;
			// Both limits matter: the integer test passes three values in every row, also for
			// functions with one or two parameters, and the surplus values are ignored.
			for (unsigned i = 0; i < function->arg_size() && i < row.size(); ++i)
			{
				llvm::Argument *argument = function->getArg(i);
				const UniflexRegisterDesc *desc = writer->GetValueRegister(argument);
				evaluator.Set(desc, 0, (uint32_t)row[i]);
				// A 64-bit operand occupies two components, low word first: 0x100000000 sets
				// component 0 to 0 and component 1 to 1. Narrower operands have one component, and
				// only the low word is set.
				if (desc->componentCount > 1)
				{
					evaluator.Set(desc, 1, (uint32_t)(row[i] >> 32));
				}
			}
			EXPECT_TRUE(evaluator.Run(writer->CurrentList())) << evaluator.error << "\n" << translated;
			uint64_t value = evaluator.Get(result, 0);
			// Besides 64-bit integers this also joins the { i32, i1 } results of the overflow
			// intrinsics: the sum or product lands in bits 0 to 31 and the flag from bit 32 up,
			// the layout the host lambdas build.
			if (result->componentCount > 1)
			{
				value |= (uint64_t)evaluator.Get(result, 1) << 32;
			}
			// Pushed even when the run failed, so that results[i] still belongs to rows[i].
			results.push_back(value);
		}
		return results;
	}

	/* @f calls `intrinsic` on its arguments of `types`, then on the
	 * constant operands ("i1 false"), as %r of type `result`. */
	static std::string Call(const std::string &intrinsic, const std::string &result,
	                        const std::vector<std::string> &types, const std::vector<std::string> &constants = {})
	{
		// Three lists grow side by side: types for the declaration, typed names for the definition
		// of @f, and the operands of the call. For llvm.ctlz.i32 with "i1 false" they end as "i32,
		// i1", "i32 %a0" and "i32 %a0, i1 false".
		std::string declared, parameters, arguments;
		for (size_t i = 0; i < types.size(); ++i)
		{
			std::string separator = i != 0 ? ", " : "";
			declared += separator + types[i];
			parameters += separator + types[i] + " %a" + std::to_string(i);
		}
		// A call operand is written as type and name, just like a parameter, so the parameter list
		// serves as the start of the call's operands. Constants are added to the call and the
		// declaration but not to @f, so rows need no value for them.
		arguments = parameters;
		for (const std::string &constant : constants)
		{
			std::string separator = declared.empty() ? "" : ", ";
			// The type is the text up to the first space, "i1" of "i1 false". A constant whose
			// type itself contains a space, such as a vector, would be cut short.
			declared += separator + constant.substr(0, constant.find(' '));
			arguments += separator + constant;
		}
		return "declare " + result + " @" + intrinsic + "(" + declared + ")\n" + "define void @f(" + parameters +
		       ") {\n  %r = call " + result + " @" + intrinsic + "(" + arguments + ")\n  ret void\n}\n";
	}
};

// Gives the low `bits` bits set, for widths up to 64: Mask(8) is 0xFF. Width 64 is handled apart
// because shifting a 64-bit value by 64 is undefined.
uint64_t Mask(unsigned bits)
{
	return bits == 64 ? ~0ull : (1ull << bits) - 1;
}

/* Bit counts over the edges of each width, zero included: a zero input
 * counts the width unless the call lets zero be poison. */
TEST_F(WriterIntrinsicTest, BitCountsMatchTheHost)
{
	// The host function takes the input already cut to the width, and the width itself, which only
	// the zero and leading-zero counts need. The lambdas below capture nothing, so they convert to
	// this plain function pointer.
	struct Case
	{
		const char *intrinsic;
		const char *type;
		unsigned bits;
		uint64_t (*host)(uint64_t, unsigned);
	};
	// The builtin counts in 64 bits, so the zeros above the width are subtracted: for 1 in 32 bits
	// it returns 63, less 32 gives 31. Zero is tested first because the builtin's result for it is
	// undefined.
	auto clz = [](uint64_t x, unsigned bits) -> uint64_t
	{ return x == 0 ? bits : (uint64_t)__builtin_clzll(x) - (64 - bits); };
	// Needs no correction for the width, since trailing zeros are counted from bit 0; only the
	// undefined zero input is replaced by the width.
	auto ctz = [](uint64_t x, unsigned bits) -> uint64_t { return x == 0 ? bits : (uint64_t)__builtin_ctzll(x); };
	auto pop = [](uint64_t x, unsigned) -> uint64_t { return (uint64_t)__builtin_popcountll(x); };
	const Case cases[] = {
		{"llvm.ctlz.i32", "i32", 32, clz},  {"llvm.ctlz.i64", "i64", 64, clz},  {"llvm.cttz.i32", "i32", 32, ctz},
		{"llvm.cttz.i16", "i16", 16, ctz},  {"llvm.cttz.i8", "i8", 8, ctz},     {"llvm.cttz.i64", "i64", 64, ctz},
		{"llvm.ctpop.i32", "i32", 32, pop}, {"llvm.ctpop.i16", "i16", 16, pop}, {"llvm.ctpop.i8", "i8", 8, pop},
		{"llvm.ctpop.i64", "i64", 64, pop},
	};
	// Values on either side of the 8, 16 and 32-bit boundaries. Cut to a narrower width some
	// become zero again, as 0x10000 does in i16. 1 << 40 has an empty low word, so a 64-bit
	// trailing count must go on into the high word: 32 + 8 = 40.
	const uint64_t edges[] = {0,
	                          1,
	                          2,
	                          0x80,
	                          0xFF,
	                          0x8000,
	                          0xFFFF,
	                          0x10000,
	                          0x80000000ull,
	                          0xFFFFFFFFull,
	                          0x100000000ull,
	                          1ull << 40,
	                          0x8000000000000000ull,
	                          ~0ull};
	for (const Case &c : cases)
	{
		// True for the leading and trailing zero counts, whose intrinsics take a second i1
		// operand; ctpop takes the value alone, and a call with the extra operand would not match
		// its signature.
		bool counts = std::strstr(c.intrinsic, "ctpop") == nullptr;
		std::vector<std::vector<uint64_t>> rows;
		for (uint64_t edge : edges)
		{
			rows.push_back({edge & Mask(c.bits)});
		}
		std::vector<std::string> constants;
		if (counts)
		{
			// False means that a zero input is not poison, so the result for it is defined as the
			// width and can be compared.
			constants.push_back("i1 false");
		}
		std::vector<uint64_t> results = Evaluate(Call(c.intrinsic, c.type, {c.type}, constants), rows);
		for (size_t i = 0; i < results.size(); ++i)
		{
			// The result is masked because for i8 and i16 only the low bits of the 32-bit
			// component are compared.
			EXPECT_EQ(results[i] & Mask(c.bits), c.host(rows[i][0], c.bits))
				<< c.intrinsic << " of 0x" << std::hex << rows[i][0];
		}
		// The next case builds another module with the same names @f and %r, so this one is
		// dropped first.
		module.reset();
	}
}

// Reads the low `bits` bits as a two's complement number: the left shift moves the sign bit to bit
// 63 and discards anything above the width, and the arithmetic right shift spreads it back.
// Signed(0x8000, 16) is -32768, and Signed(0x7FFF, 16) is 32767.
int64_t Signed(uint64_t value, unsigned bits)
{
	return bits == 64 ? (int64_t)value : (int64_t)(value << (64 - bits)) >> (64 - bits);
}

// One intrinsic with its host counterpart. The operand count, 1 to 3, decides how many arguments
// @f gets and which loops vary; the host function is always handed three values and ignores the
// surplus. Where the result is a { i32, i1 } pair, the host returns the flag in bit 32 above the
// value.
struct OperationCase
{
	const char *intrinsic;
	const char *type;
	unsigned bits;
	unsigned operands;
	uint64_t (*host)(uint64_t a, uint64_t b, uint64_t c, unsigned bits);
	const char *resultType; /* the operands' type when null */
};

/* Edge values of a width: 0, 1, the signed extremes, all ones, and a few
 * patterns. */
std::vector<uint64_t> Edges(unsigned bits)
{
	// Written for 64 bits and cut to the width below, so narrow widths see repeats: in 8 bits
	// 0x1234 becomes 0x34 and 0x8000 becomes 0. The repeats do no harm. With the two signed
	// extremes there are 13 values, hence 169 pairs.
	std::vector<uint64_t> values = {
		0, 1, 2, 0x1234, 0x7F, 0x80, 0x8000, 0x12345678, 0x80000000ull, 0x0123456789ABCDEFull, ~0ull};
	values.push_back(Mask(bits) >> 1);       /* the signed maximum */
	values.push_back((Mask(bits) >> 1) + 1); /* the signed minimum */
	for (uint64_t &value : values)
	{
		value &= Mask(bits);
	}
	return values;
}

/* Every operation over every pair (and, for three operands, a few third
 * operands) of the width's edges, compared in the width with the host. */
TEST_F(WriterIntrinsicTest, IntegerOperationsMatchTheHost)
{
	static const OperationCase cases[] = {
		{"llvm.bswap.i16", "i16", 16, 1,
	     [](uint64_t a, uint64_t, uint64_t, unsigned) -> uint64_t { return (uint64_t)__builtin_bswap16((uint16_t)a); },
	     nullptr},
		{"llvm.bswap.i32", "i32", 32, 1,
	     [](uint64_t a, uint64_t, uint64_t, unsigned) -> uint64_t { return __builtin_bswap32((uint32_t)a); }, nullptr},
		{"llvm.bswap.i64", "i64", 64, 1,
	     [](uint64_t a, uint64_t, uint64_t, unsigned) -> uint64_t { return __builtin_bswap64(a); }, nullptr},
		{"llvm.fshl.i32", "i32", 32, 3,
	     [](uint64_t a, uint64_t b, uint64_t s, unsigned) -> uint64_t
	     {
			 // A funnel shift takes its amount modulo the width, so the third operand 33 acts as
			 // 1: a moves up one bit and the top bit of b comes in at the bottom.
			 s &= 31;
			 return s == 0 ? a : (uint32_t)((a << s) | (b >> (32 - s)));
		 },
	     nullptr},
		{"llvm.fshr.i32", "i32", 32, 3,
	     [](uint64_t a, uint64_t b, uint64_t s, unsigned) -> uint64_t
	     {
			 // The right funnel shift returns the low half of the pair a:b, so an amount of zero
			 // gives b, where the left one gives a.
			 s &= 31;
			 return s == 0 ? b : (uint32_t)((b >> s) | (a << (32 - s)));
		 },
	     nullptr},
		{"llvm.fshl.i16", "i16", 16, 3,
	     [](uint64_t a, uint64_t b, uint64_t s, unsigned) -> uint64_t
	     {
			 // An amount of 20 becomes 4: for a = 0x1234 and b = 0x8000, a << 4 is 0x12340 and b
			 // >> 12 is 8, which the cast cuts to 0x2348.
			 s &= 15;
			 return s == 0 ? a : (uint16_t)((a << s) | (b >> (16 - s)));
		 },
	     nullptr},
		{"llvm.fshr.i8", "i8", 8, 3,
	     [](uint64_t a, uint64_t b, uint64_t s, unsigned) -> uint64_t
	     {
			 // With an amount of 20, again 4 after the mask, a = 0x34 and b = 0x80 give 0x08 from
			 // b and 0x40 from a, together 0x48.
			 s &= 7;
			 return s == 0 ? b : (uint8_t)((b >> s) | (a << (8 - s)));
		 },
	     nullptr},
		{"llvm.fshl.i64", "i64", 64, 3,
	     [](uint64_t a, uint64_t b, uint64_t s, unsigned) -> uint64_t
	     {
			 s &= 63;
			 // Unlike the narrower cases, whose operands sit in a 64-bit word with room to spare,
			 // this one depends on the zero test: b >> 64 would be undefined.
			 return s == 0 ? a : (a << s) | (b >> (64 - s));
		 },
	     nullptr},
		{"llvm.fshr.i64", "i64", 64, 3,
	     [](uint64_t a, uint64_t b, uint64_t s, unsigned) -> uint64_t
	     {
			 s &= 63;
			 // Zero must be split off here as well, since a << 64 is undefined.
			 return s == 0 ? b : (b >> s) | (a << (64 - s));
		 },
	     nullptr},
		{"llvm.sadd.sat.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 // The sum of two 32-bit values cannot overflow 64 bits, so it is computed exactly and
			 // then clamped: 0x7FFFFFFF + 1 comes back as 0x7FFFFFFF. A negative result carries
			 // sign bits above bit 31, which the caller's mask removes.
			 int64_t r = Signed(a, 32) + Signed(b, 32);
			 return (uint64_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, r));
		 },
	     nullptr},
		{"llvm.uadd.sat.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return a + b < a ? ~0ull : a + b; }, nullptr},
		{"llvm.usub.sat.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return a < b ? 0 : a - b; }, nullptr},
		{"llvm.sadd.sat.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 int64_t r;
			 // No wider type is used, so the overflow is detected instead. A signed sum overflows
			 // only when both operands have the same sign, so the sign of a alone tells which
			 // bound applies.
			 return __builtin_add_overflow((int64_t)a, (int64_t)b, &r)
		                ? ((int64_t)a < 0 ? (uint64_t)INT64_MIN : (uint64_t)INT64_MAX)
		                : (uint64_t)r;
		 },
	     nullptr},
		{"llvm.ssub.sat.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 int64_t r;
			 // A signed difference overflows only when the signs differ, so b decides: a negative
			 // b pushes the result past the maximum. 0 minus the minimum, for instance, saturates
			 // to INT64_MAX.
			 return __builtin_sub_overflow((int64_t)a, (int64_t)b, &r)
		                ? ((int64_t)b < 0 ? (uint64_t)INT64_MAX : (uint64_t)INT64_MIN)
		                : (uint64_t)r;
		 },
	     nullptr},
		{"llvm.smin.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return (int64_t)a < (int64_t)b ? a : b; },
	     nullptr},
		{"llvm.umax.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return a > b ? a : b; }, nullptr},
		{"llvm.smax.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return Signed(a, 32) > Signed(b, 32) ? a : b; },
	     nullptr},
		{"llvm.abs.i32", "i32", 32, 1,
	     [](uint64_t a, uint64_t, uint64_t, unsigned) -> uint64_t { return (uint32_t)std::abs(Signed(a, 32)); },
	     nullptr},
		{"llvm.abs.i64", "i64", 64, 1,
	     [](uint64_t a, uint64_t, uint64_t, unsigned) -> uint64_t { return (int64_t)a < 0 ? 0 - a : a; }, nullptr},
		{"llvm.qlu.rotate.i8", "i8", 8, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 b &= 7;
			 // Masking the second count keeps it at 0 for a rotation by 0, where a | a is still a.
			 // Rotating 0x34 by 4 gives 0x40 | 0x03 = 0x43.
			 return (uint8_t)((a << b) | (a >> ((8 - b) & 7)));
		 },
	     nullptr},
		{"llvm.qlu.rotate.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 b &= 31;
			 return (uint32_t)((a << b) | (a >> ((32 - b) & 31)));
		 },
	     nullptr},
		{"llvm.qlu.rotate.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 b &= 63;
			 // Rotation by zero is returned directly, since a >> 64 is undefined.
			 return b == 0 ? a : (a << b) | (a >> (64 - b));
		 },
	     nullptr},
		{"llvm.qlu.mulh.i16", "i16", 16, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     { return (uint64_t)((Signed(a, 16) * Signed(b, 16)) >> 16); },
	     nullptr},
		{"llvm.qlu.umulh.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return (a * b) >> 32; }, nullptr},
		{"llvm.qlu.mulh.i64", "i64", 64, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     { return (uint64_t)(((__int128)(int64_t)a * (int64_t)b) >> 64); },
	     nullptr},
		{"llvm.qlu.madh.i64", "i64", 64, 3,
	     [](uint64_t a, uint64_t b, uint64_t c, unsigned) -> uint64_t
	     { return (uint64_t)(((__int128)(int64_t)a * (int64_t)b + (int64_t)c) >> 64); },
	     nullptr},
		{"llvm.qlu.umadh.i64", "i64", 64, 3,
	     [](uint64_t a, uint64_t b, uint64_t c, unsigned) -> uint64_t
	     { return (uint64_t)(((unsigned __int128)a * b + c) >> 64); },
	     nullptr},
		{"llvm.qlu.umadl.i64", "i64", 64, 3,
	     [](uint64_t a, uint64_t b, uint64_t c, unsigned) -> uint64_t { return a * b + c; }, nullptr},
		{"llvm.qlu.uaddh.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return (a + b) >> 32; }, nullptr},
		{"llvm.qlu.usubl.i16", "i16", 16, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t { return (uint16_t)(a - b); }, nullptr},
		{"llvm.sadd.with.overflow.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 int32_t r;
			 // The builtin stores the wrapped result even when it reports overflow, which is the
			 // value part the intrinsic returns. 0x7FFFFFFF + 1 gives 0x80000000 with the flag,
			 // packed as 0x180000000. The cast of r to unsigned keeps its sign from spreading into
			 // the flag's bit.
			 bool o = __builtin_add_overflow((int32_t)a, (int32_t)b, &r);
			 return (uint32_t)r | (uint64_t)o << 32;
		 },
	     "{ i32, i1 }"},
		{"llvm.ssub.with.overflow.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 int32_t r;
			 bool o = __builtin_sub_overflow((int32_t)a, (int32_t)b, &r);
			 return (uint32_t)r | (uint64_t)o << 32;
		 },
	     "{ i32, i1 }"},
		{"llvm.smul.with.overflow.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 int32_t r;
			 // The minimum times -1 is the corner case: the product 2^31 does not fit, r wraps to
			 // 0x80000000 and the flag is set.
			 bool o = __builtin_mul_overflow((int32_t)a, (int32_t)b, &r);
			 return (uint32_t)r | (uint64_t)o << 32;
		 },
	     "{ i32, i1 }"},
		{"llvm.usub.with.overflow.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 uint32_t r;
			 // The flag is the borrow: 0 - 1 wraps to 0xFFFFFFFF with the flag set, packed as
			 // 0x1FFFFFFFF.
			 bool o = __builtin_sub_overflow((uint32_t)a, (uint32_t)b, &r);
			 return r | (uint64_t)o << 32;
		 },
	     "{ i32, i1 }"},
		{"llvm.umul.with.overflow.i32", "i32", 32, 2,
	     [](uint64_t a, uint64_t b, uint64_t, unsigned) -> uint64_t
	     {
			 uint32_t r;
			 // The flag tells that the product needs more than 32 bits: 0x80000000 * 2 leaves 0 in
			 // r and sets it, packed as 0x100000000.
			 bool o = __builtin_mul_overflow((uint32_t)a, (uint32_t)b, &r);
			 return r | (uint64_t)o << 32;
		 },
	     "{ i32, i1 }"},
	};
	for (const OperationCase &c : cases)
	{
		std::vector<uint64_t> edges = Edges(c.bits);
		// For the funnel shifts these are amounts below, at and beyond the widths, to exercise the
		// wrap-around; for the multiply-add cases they are addends, with all ones as -1 or the
		// unsigned maximum. Fewer operands get a single zero, so that the innermost loop runs once
		// per pair.
		std::vector<uint64_t> thirds =
			c.operands == 3 ? std::vector<uint64_t>{0, 1, 4, 20, 31, 32, 33, 63, 64, ~0ull} : std::vector<uint64_t>{0};
		std::vector<std::vector<uint64_t>> rows;
		for (uint64_t a : edges)
		{
			for (uint64_t b : c.operands >= 2 ? edges : std::vector<uint64_t>{0})
			{
				for (uint64_t third : thirds)
				{
					// Three operands make 13 * 13 * 10 = 1690 rows, two make 169 and one makes 13.
					// The translation happens once for all of them.
					rows.push_back({a, b, third & Mask(c.bits)});
				}
			}
		}
		std::string result = c.resultType != nullptr ? c.resultType : c.type;
		std::vector<std::string> types(c.operands, c.type);
		std::vector<uint64_t> results = Evaluate(Call(c.intrinsic, result, types), rows);
		// A plain result is compared in its width, an overflow pair in 33 bits: the 32-bit value
		// and the flag above it.
		uint64_t mask = c.resultType != nullptr ? 0x1FFFFFFFFull : Mask(c.bits);
		for (size_t i = 0; i < results.size(); ++i)
		{
			// The mask also trims host results that were sign-extended to 64 bits: the i16 high
			// product of 0x8000 and 1 is -1 on the host and is compared as 0xFFFF.
			uint64_t expected = c.host(rows[i][0], rows[i][1], rows[i][2], c.bits) & mask;
			EXPECT_EQ(results[i] & mask, expected)
				<< c.intrinsic << std::hex << " of 0x" << rows[i][0] << ", 0x" << rows[i][1] << ", 0x" << rows[i][2];
			if ((results[i] & mask) != expected)
			{
				// One mismatch per intrinsic is reported; a wrong lowering would otherwise print
				// up to 1690 failures.
				break;
			}
		}
		module.reset();
	}
}

/* llvm.round rounds halves away from zero, as LLVM 14 folds constants;
 * llvm.roundeven, llvm.rint and llvm.nearbyint keep the even row. */
TEST_F(WriterIntrinsicTest, RoundTakesHalvesAwayFromZero)
{
	// 0.49999997 is the float just below a half: adding 0.5 to it rounds up to 1, so a lowering by
	// floor(x + 0.5) would give 1 instead of 0. 8388607.5 lies just below 2^23, from where floats
	// have no fraction bits left.
	const float inputs[] = {2.5f, -2.5f, 1.5f, 0.5f, -0.5f, 0.49999997f, -0.49999997f, 3.0f, -7.75f, 8388607.5f, 0.0f};
	std::vector<std::vector<uint64_t>> rows;
	for (float input : inputs)
	{
		rows.push_back({UniflexEvaluator::FloatBits(input)});
	}
	std::vector<uint64_t> results = Evaluate(Call("llvm.round.f32", "float", {"float"}), rows);
	ASSERT_EQ(results.size(), rows.size());
	for (size_t i = 0; i < results.size(); ++i)
	{
		// Compared as floats, so a zero of either sign passes for the input -0.49999997.
		EXPECT_EQ(UniflexEvaluator::BitsFloat((uint32_t)results[i]), std::round(inputs[i])) << inputs[i];
	}
	module.reset();
	for (const char *even : {"llvm.roundeven.f32", "llvm.rint.f32", "llvm.nearbyint.f32"})
	{
		// These are checked by their text and not run: each of the three must become exactly one
		// RNE record.
		EXPECT_EQ(Translate(API_KIND_OPENCL, Call(even, "float", {"float"}).c_str()),
		          "BLOCK L0\nRNE r0.F32.x <- t2:c0[0].F32.x\nRET\n")
			<< even;
		module.reset();
	}
}

/* The records of the table-driven and floating-point intrinsics: the
 * opcode by API kind, the precise flag from the fast-math flags, dot
 * products by length, and the calls that produce nothing. */
TEST_F(WriterIntrinsicTest, TableAndFloatingPointRecords)
{
	// A case holds a name, the IR, the full expected listing and, where given, the API kind. Under
	// OpenCL the arguments are read from constant buffer t2:c0; in the GLSL case the argument is
	// in r0, so the result moves on to r1. The listings also fix the order of helper records:
	// copysign isolates the magnitude of %x and the sign of %y before the OR, powi converts its
	// integer exponent before POW, and cross clears w before CRS writes xyz.
	static const WriterTranslationCase cases[] = {
		{"cos under OpenCL", R"(
declare float @llvm.cos.f32(float)
define void @f(float %x) {
  %r = call float @llvm.cos.f32(float %x)
  ret void
})",
	     "BLOCK L0\n"
	     "COSHP r0.F32.x <- t2:c0[0].F32.x\n"
	     "RET\n"},
		{"cos under GLSL", R"(
declare float @llvm.cos.f32(float)
define void @f(float %x) {
  %r = call float @llvm.cos.f32(float %x)
  ret void
})",
	     "BLOCK L0\n"
	     "COS r1.F32.x <- r0.F32.x\n"
	     "RET\n",
	     API_KIND_GLSL},
		{"minnum without and with nnan", R"(
declare float @llvm.minnum.f32(float, float)
define void @f(float %x, float %y) {
  %r = call float @llvm.minnum.f32(float %x, float %y)
  %s = call nnan float @llvm.minnum.f32(float %x, float %y)
  ret void
})",
	     "BLOCK L0\n"
	     "MIN r0.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x !precise\n"
	     "MIN r1.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x\n"
	     "RET\n"},
		{"fma with one and both of reassoc and contract", R"(
declare float @llvm.fma.f32(float, float, float)
define void @f(float %x, float %y) {
  %r = call contract float @llvm.fma.f32(float %x, float %y, float %x)
  %s = call reassoc contract float @llvm.fma.f32(float %x, float %y, float %x)
  ret void
})",
	     "BLOCK L0\n"
	     "MAD r0.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x, t2:c0[0].F32.x !precise\n"
	     "MAD r1.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x, t2:c0[0].F32.x\n"
	     "RET\n"},
		{"dot products by length", R"(
declare float @llvm.qlu.dot.f32.v3f32(<3 x float>, <3 x float>)
declare float @llvm.qlu.dot.f32.f32(float, float)
define void @f(<3 x float> %a, float %b) {
  %r = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %a, <3 x float> %a)
  %s = call float @llvm.qlu.dot.f32.f32(float %b, float %b)
  ret void
})",
	     "BLOCK L0\n"
	     "DOT3 r0.F32.x <- t2:c0[0].F32.xyzw, t2:c0[0].F32.xyzw\n"
	     "MUL r1.F32.x <- t2:c0[1].F32.x, t2:c0[1].F32.x\n"
	     "RET\n"},
		{"nothing for assumptions, lifetimes and scope declarations", R"(
declare void @llvm.assume(i1)
declare void @llvm.experimental.noalias.scope.decl(metadata)
declare i32 @llvm.expect.i32(i32, i32)
define void @f(i1 %c, i32 %v) {
  call void @llvm.assume(i1 %c)
  call void @llvm.experimental.noalias.scope.decl(metadata !0)
  %r = call i32 @llvm.expect.i32(i32 %v, i32 1)
  ret void
}
!0 = !{!1}
!1 = distinct !{!1, !2}
!2 = distinct !{!2})",
	     "BLOCK L0\n"
	     "MOV r0.I32.x <- t2:c0[0].I32.x\n"
	     "RET\n"},
		{"copysign and powi", R"(
declare float @llvm.copysign.f32(float, float)
declare float @llvm.powi.f32.i32(float, i32)
define void @f(float %x, float %y, i32 %n) {
  %r = call float @llvm.copysign.f32(float %x, float %y)
  %s = call float @llvm.powi.f32.i32(float %x, i32 %n)
  ret void
})",
	     "BLOCK L0\n"
	     "AND r1.U32.x <- t2:c0[0].F32.x, #0x7fffffff.U32\n"
	     "AND r0.F32.x <- t2:c0[1].F32.x, #0x80000000.U32\n"
	     "OR r0.F32.x <- r1.U32.x, r0.F32.x\n"
	     "MOV r2.F32.x <- t2:c0[2].I32.x\n"
	     "POW r3.F32.x <- t2:c0[0].F32.x, r2.F32.x\n"
	     "RET\n"},
		{"cross", R"(
declare <4 x float> @llvm.qlu.cross.v4f32(<4 x float>, <4 x float>)
define void @f(<4 x float> %a, <4 x float> %b) {
  %r = call <4 x float> @llvm.qlu.cross.v4f32(<4 x float> %a, <4 x float> %b)
  ret void
})",
	     "BLOCK L0\n"
	     "MOV r0.F32.w <- #0x0.F32\n"
	     "CRS r0.F32.xyz <- t2:c0[0].F32.xyzw, t2:c0[1].F32.xyzw\n"
	     "RET\n"},
		{"reductions element by element", R"(
declare i32 @llvm.vector.reduce.add.v3i32(<3 x i32>)
declare i32 @llvm.vector.reduce.umax.v2i32(<2 x i32>)
define void @f(<3 x i32> %v, <2 x i32> %w) {
  %r = call i32 @llvm.vector.reduce.add.v3i32(<3 x i32> %v)
  %s = call i32 @llvm.vector.reduce.umax.v2i32(<2 x i32> %w)
  ret void
})",
	     "BLOCK L0\n"
	     "ADD r0.U32.x <- t2:c0[0].U32.x, t2:c0[0].U32.y\n"
	     "ADD r0.U32.x <- r0.U32.x, t2:c0[0].U32.z\n"
	     "MAX r1.U32.x <- t2:c0[1].U32.x, t2:c0[1].U32.y\n"
	     "RET\n"},
		{"pack and unpack of bytes", R"(
declare i32 @llvm.qlu.packu.i32.v4f32(<4 x float>, i32)
declare <4 x float> @llvm.qlu.unpackscale.v4f32.i32(i32, i32)
define void @f(<4 x float> %v, i32 %p) {
  %r = call i32 @llvm.qlu.packu.i32.v4f32(<4 x float> %v, i32 8)
  %s = call <4 x float> @llvm.qlu.unpackscale.v4f32.i32(i32 %p, i32 8)
  ret void
})",
	     "BLOCK L0\n"
	     "PACKF32 r1.U32.xyzw <- t2:c0[0].F32.xyzw, #0x0.F32, #0x0.F32, #0x0.F32\n"
	     "MOV r0.U32.x <- r1.U32.x\n"
	     "MOV r3.I32.xyzw <- t2:c0[1].I32.x\n"
	     "UNPACKF32 r2.F32.xyzw <- r3.I32.xyzw, #0x1.F32, #0x1.F32, #0x0.F32\n"
	     "RET\n"},
	};
	CheckTranslations(cases);
}

/* Work-item queries: a dimension whose required size is 1 and a constant
 * dimension outside 0 to 2 give 0; a run-time dimension switches over x, y
 * and z with 0 as its default. */
TEST_F(WriterIntrinsicTest, WorkItemQueriesOutsideThreeDimensionsAnswerZero)
{
	// The two adds use up the constant queries, so their answers show as operands: %y and %w
	// appear as two zeros, %g as a zero beside the local ID register of %x, the one fixed query
	// that is not zero.
	Parse(R"(
declare i32 @llvm.qlu.ugetlocalid(i32)
declare i32 @llvm.qlu.ugetgroupid(i32)
define spir_kernel void @f(i32 %d) !reqd_work_group_size !1 {
  %y = call i32 @llvm.qlu.ugetlocalid(i32 1)
  %w = call i32 @llvm.qlu.ugetlocalid(i32 3)
  %g = call i32 @llvm.qlu.ugetgroupid(i32 5)
  %x = call i32 @llvm.qlu.ugetlocalid(i32 0)
  %r = call i32 @llvm.qlu.ugetgroupid(i32 %d)
  %s = add i32 %y, %w
  %t = add i32 %g, %x
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
!1 = !{i32 64, i32 1, i32 1}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	w.SetAPIInfo(api.get());
	llvm::Function *function = module->getFunction("f");
	// The sizes are the ones in !1. They are set before the work-item registers are made and the
	// body is translated, since a required size of 1 turns the query of dimension 1 into a
	// constant.
	w.SetRequiredWorkGroupSize(64, 1, 1);
	w.SetUpWorkItemRegisters(*function, false);
	// Setting up the work-item registers may already have added records; remembering the count
	// here leaves them out of the compared text.
	size_t first = w.CurrentList().Records().size();
	w.TranslateFunctionInstructions(*function);
	EXPECT_TRUE(w.CanEmit());
	std::string text;
	for (size_t i = first; i < w.CurrentList().Records().size(); ++i)
	{
		text += PrintRecord(*w.CurrentList().Records()[i]) + "\n";
	}
	std::string group[3];
	// Register numbers of the work-item slots and of %r are asked from the writer, so the expected
	// text holds whatever numbers the set-up assigns.
	for (uint32_t i = 0; i < 3; ++i)
	{
		group[i] = PrintOperand(w.WorkItemSlotRegister(WORK_ITEM_SLOT_GROUP_ID + i));
	}
	std::string result = PrintOperand(w.GetValueRegister(ValueNamed("f", "r")));
	// Every branch of the switch, the default included, writes the same result register, so %r has
	// a value whatever %d is. The constant queries leave no records of their own between the
	// switch and the adds.
	EXPECT_EQ(text, "BLOCK L0\n"
	                "SWITCH t2:c0[0].I32.x\n"
	                "CASE #0x0.U32\nMOV " +
	                    result + " <- " + group[0] +
	                    "\nBREAK\n"
	                    "CASE #0x1.U32\nMOV " +
	                    result + " <- " + group[1] +
	                    "\nBREAK\n"
	                    "CASE #0x2.U32\nMOV " +
	                    result + " <- " + group[2] +
	                    "\nBREAK\n"
	                    "DEFAULT\nMOV " +
	                    result +
	                    " <- #0x0.U32\nBREAK\nENDSWITCH\n"
	                    "ADD r2.I32.x <- #0x0.U32, #0x0.U32\n"
	                    "ADD r3.I32.x <- #0x0.U32, " +
	                    PrintOperand(w.WorkItemSlotRegister(WORK_ITEM_SLOT_LOCAL_ID)) +
	                    "\n"
	                    "RET\n");
}

/* Burst loads and stores and asynchronous copies in whole kernels: a
 * local burst load advances its address by the word offset in bytes and
 * copies the count; a store at offset 0 stores at the pointer; a copy in a
 * work-group of at most 128 work-items runs in every work-item, one in a
 * larger or unknown work-group only in work-item (0, 0, 0), and its event
 * is 0. */
using RoadWriterIntrinsicTest = GlintorPassTest;

TEST_F(RoadWriterIntrinsicTest, BurstsAndAsynchronousCopies)
{
	// The required size of @small, 8 * 8 * 1 = 64 work-items, is within the limit of 128; @large
	// states no size and so takes the guarded path.
	Run(R"(
@tile = internal addrspace(3) global [64 x i32] undef, align 4
declare <4 x i32> @llvm.qlu.burstload.v4i32.p3i32(i32 addrspace(3)*, i32, i32)
declare void @llvm.qlu.burststore.p1i32.v4i32(i32 addrspace(1)*, i32, i32, <4 x i32>)
declare i32 @llvm.qlu.asynccopy.p3i32.p1i32(i32 addrspace(3)*, i32 addrspace(1)*, i32)
define spir_kernel void @small(i32 addrspace(1)* %in, i32 addrspace(1)* %out) !reqd_work_group_size !1 {
  %base = getelementptr [64 x i32], [64 x i32] addrspace(3)* @tile, i32 0, i32 0
  %event = call i32 @llvm.qlu.asynccopy.p3i32.p1i32(i32 addrspace(3)* %base, i32 addrspace(1)* %in, i32 64)
  %v = call <4 x i32> @llvm.qlu.burstload.v4i32.p3i32(i32 addrspace(3)* %base, i32 4, i32 2)
  call void @llvm.qlu.burststore.p1i32.v4i32(i32 addrspace(1)* %out, i32 4, i32 0, <4 x i32> %v)
  store i32 %event, i32 addrspace(1)* %out, align 4
  ret void
}
define spir_kernel void @large(i32 addrspace(1)* %in) {
  %base = getelementptr [64 x i32], [64 x i32] addrspace(3)* @tile, i32 0, i32 0
  %event = call i32 @llvm.qlu.asynccopy.p3i32.p1i32(i32 addrspace(3)* %base, i32 addrspace(1)* %in, i32 64)
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
!1 = !{i32 8, i32 8, i32 1}
)");
	const ComputeKernelRecord *small = RecordNamed("small");
	const ComputeKernelRecord *large = RecordNamed("large");
	ASSERT_NE(small, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	ASSERT_NE(large, nullptr);
	std::string smallProgram = PrintProgram(small->psProgram);
	std::string largeProgram = PrintProgram(large->psProgram);
	// With no guard in the program, the copy runs in each work-item.
	EXPECT_EQ(smallProgram.find("IFNZBIT"), std::string::npos) << smallProgram;
	// The searched text spans a line break, so the byte offset must be the last operand of the
	// record directly before the copy: 2 words * 4 bytes = 8.
	EXPECT_NE(smallProgram.find("t15:8.xxxx\nLOCALCOPY"), std::string::npos) << "offset 2 words is 8 bytes";
	EXPECT_NE(smallProgram.find("t15:4.xxxx\nMEMST"), std::string::npos) << "a count of 4 words";
	EXPECT_NE(smallProgram.find("CSLOAD"), std::string::npos) << smallProgram;
	EXPECT_NE(smallProgram.find("MEMST"), std::string::npos) << smallProgram;
	EXPECT_NE(largeProgram.find("IFNZBIT"), std::string::npos) << largeProgram;
	// The copy's load must lie between ELSE and ENDIF, in the branch taken when the tested bits
	// are zero. find returns npos for missing text, the largest value, so a missing ELSE fails
	// this check and a missing CSLOAD the next one.
	EXPECT_LT(largeProgram.find("ELSE"), largeProgram.find("CSLOAD")) << largeProgram;
	EXPECT_LT(largeProgram.find("CSLOAD"), largeProgram.find("ENDIF")) << largeProgram;
}

} // namespace
