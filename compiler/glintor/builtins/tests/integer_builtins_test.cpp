/*
 * The integer built-ins and dot products as the system's registry writes
 * them, executed on the host at every width and signedness and compared
 * bit for bit with the same functions computed in C++ on 128-bit values.
 * The llvm.qlu intrinsics are bound to host functions with the meaning
 * the target gives them, and "::ZUL:abs" to a wrapping absolute value.
 */
#include <functional>
#include <iterator>
#include <limits>
#include <type_traits>

#include "builtins/tests/host_jit_support.h"
#include "builtins/tests/wrapper_module.h"

namespace
{

using Wide = __int128;

/* One integer type of the OpenCL built-ins. */
struct IntType
{
	unsigned bits;
	bool isSigned;

	// For 8 bits the range is -128 to 127 when signed and 0 to 255 when unsigned. Wide holds the
	// limits of every type in kTypes exactly.
	Wide Min() const { return isSigned ? -(Wide(1) << (bits - 1)) : 0; }
	Wide Max() const { return isSigned ? (Wide(1) << (bits - 1)) - 1 : (Wide(1) << bits) - 1; }
	/* The value of the low bits of v read as this type. */
	Wide Wrap(Wide v) const
	{
		// Masking keeps the low bits of a negative v too, as in two's complement. For signed 8
		// bits, 200 is above 127 and becomes 200 - 256 = -56; for unsigned 8 bits, -1 becomes 255.
		const Wide modulus = Wide(1) << bits;
		Wide low = v & (modulus - 1);
		return isSigned && low > Max() ? low - modulus : low;
	}
	// Expects the exact result: a value that was wrapped first can no longer be told from one in
	// range.
	Wide Saturate(Wide v) const { return v < Min() ? Min() : v > Max() ? Max() : v; }
	// LLVM integer types carry no sign, so a signed and an unsigned type share this name and
	// differ only in the letter from Mangled().
	const char *Element() const { return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64"; }
	char Mangled() const
	{
		const char *letters = bits == 8 ? "ch" : bits == 16 ? "st" : bits == 32 ? "ij" : "lm";
		return letters[isSigned ? 0 : 1];
	}
	std::string Name() const { return std::string(isSigned ? "i" : "u") + std::to_string(bits); }
	// For widths up to 32 only. Doubling 64 would make Wrap shift a 128-bit value by 128, which is
	// undefined; the tests skip that case.
	IntType Doubled() const { return {bits * 2, isSigned}; }
	IntType Unsigned() const { return {bits, false}; }
};

const IntType kTypes[] = {{8, true},  {8, false},  {16, true}, {16, false},
                          {32, true}, {32, false}, {64, true}, {64, false}};

/* Edge values of a type: its limits, both sides of 0 and a bit pattern. */
std::vector<Wide> EdgeValues(const IntType &type)
{
	// Each entry is wrapped to the type, so the list has 13 values at every width but may repeat
	// some: for an unsigned type Min() is 0 again and -1 is Max() again. For signed 8 bits the
	// last pattern ends as 0xEF, which is -17.
	const Wide raw[] = {0,
	                    1,
	                    2,
	                    3,
	                    -1,
	                    -2,
	                    type.Min(),
	                    type.Min() + 1,
	                    type.Max(),
	                    type.Max() - 1,
	                    type.Max() / 2,
	                    Wide(0x5A5A5A5A5A5A5A5Aull),
	                    Wide(0x0123456789ABCDEFull)};
	std::vector<Wide> values;
	for (Wide v : raw)
	{
		values.push_back(type.Wrap(v));
	}
	return values;
}

// The mask drops the sign extension of a negative x, which would otherwise count as bits above the
// type. A 16-bit 1 gives 15, and 0 gives the full width.
int Clz(const IntType &t, Wide x)
{
	const Wide bits = x & ((Wide(1) << t.bits) - 1);
	int n = 0;
	for (int bit = int(t.bits) - 1; bit >= 0 && ((bits >> bit) & 1) == 0; --bit)
	{
		++n;
	}
	return n;
}

// No mask is needed, since the loop stops at the type's width; that bound also makes 0 give the
// full width.
int Ctz(const IntType &t, Wide x)
{
	int n = 0;
	while (n < int(t.bits) && ((x >> n) & 1) == 0)
	{
		++n;
	}
	return n;
}

// C++ division rounds toward zero, while the halving adds round down. For -3 this gives -((3 + 1)
// / 2) = -2, where -3 / 2 would give -1.
Wide FloorHalf(Wide v)
{
	return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

/* x * y modulo 2^128: the product of two unsigned 64-bit values passes
 * the signed 128-bit range. */
Wide Product(Wide x, Wide y)
{
	return Wide((unsigned __int128)x * (unsigned __int128)y);
}

/* The high half of the double-width product, exact. */
Wide HighHalf(const IntType &t, Wide x, Wide y)
{
	if (t.isSigned)
	{
		// The largest signed product, 2^126, fits Wide, and the arithmetic shift rounds down: -1 *
		// 1 at 8 bits gives -1, not 0.
		return (x * y) >> t.bits;
	}
	// Unsigned arithmetic is needed at 64 bits, where the product can pass 2^127. At 8 bits, 255 *
	// 255 = 65025 gives 254.
	return Wide(((unsigned __int128)x * (unsigned __int128)y) >> t.bits);
}

using Reference = std::function<Wide(const IntType &, Wide, Wide, Wide)>;

// Ties an OpenCL function to its exact model. The model takes three operands whatever the arity,
// and the ones beyond it are ignored.
struct IntRow
{
	const char *name;
	unsigned arity;
	// May return a value outside the result type; the tests wrap it before comparing, so they
	// compare bits and not signedness.
	Reference reference;
	bool unsignedSecond = false; /* upsample: the low part is unsigned */
	// The result has twice the width. With signed 8-bit x = -1 and y = 2, the model computes -256
	// | 2 = -254, which is 0xFF02 as 16 bits.
	bool doubledResult = false;  /* upsample */
};

const IntRow kRows[] = {
	{"abs", 1, [](const IntType &t, Wide x, Wide, Wide) { return t.Unsigned().Wrap(x < 0 ? -x : x); }},
	{"abs_diff", 2, [](const IntType &t, Wide x, Wide y, Wide) { return t.Unsigned().Wrap(x > y ? x - y : y - x); }},
	{"add_sat", 2, [](const IntType &t, Wide x, Wide y, Wide) { return t.Saturate(x + y); }},
	{"sub_sat", 2, [](const IntType &t, Wide x, Wide y, Wide) { return t.Saturate(x - y); }},
	{"hadd", 2, [](const IntType &, Wide x, Wide y, Wide) { return FloorHalf(x + y); }},
	{"rhadd", 2, [](const IntType &, Wide x, Wide y, Wide) { return FloorHalf(x + y + 1); }},
	{"clz", 1, [](const IntType &t, Wide x, Wide, Wide) { return Wide(Clz(t, x)); }},
	{"ctz", 1, [](const IntType &t, Wide x, Wide, Wide) { return Wide(Ctz(t, x)); }},
	{"popcount", 1,
     [](const IntType &t, Wide x, Wide, Wide)
     {
		 Wide n = 0;
		 for (unsigned bit = 0; bit < t.bits; ++bit)
		 {
			 n += (x >> bit) & 1;
		 }
		 return n;
	 }},
	/* No 24-bit truncation: the full product, wrapped. */
	{"mul24", 2, [](const IntType &t, Wide x, Wide y, Wide) { return t.Wrap(Product(x, y)); }},
	{"mad24", 3, [](const IntType &t, Wide x, Wide y, Wide z) { return t.Wrap(Product(x, y) + z); }},
	{"mul_hi", 2, [](const IntType &t, Wide x, Wide y, Wide) { return t.Wrap(HighHalf(t, x, y)); }},
	{"mad_hi", 3, [](const IntType &t, Wide x, Wide y, Wide z) { return t.Wrap(HighHalf(t, x, y) + z); }},
	{"mad_sat", 3,
     [](const IntType &t, Wide x, Wide y, Wide z)
     {
		 // Here the exact sum fits the signed range: at most about 2^126 + 2^63 for signed 64-bit
		 // operands.
		 if (t.isSigned || t.bits < 64)
		 {
			 return t.Saturate(x * y + z);
		 }
		 /* Past the signed 128-bit range: the unsigned sum decides. */
		 const unsigned __int128 sum = (unsigned __int128)x * (unsigned __int128)y + (unsigned __int128)z;
		 // The unsigned sum cannot wrap either: with m = 2^64 - 1, m * m + m is m * 2^64, still
		 // below 2^128.
		 return sum > (unsigned __int128)t.Max() ? t.Max() : Wide(sum);
	 }},
	{"rotate", 2,
     [](const IntType &t, Wide x, Wide y, Wide)
     {
		 // The width is a power of two, so the mask is the count modulo the width, for negative
		 // counts as well: -1 at 8 bits rotates by 7.
		 const unsigned n = unsigned(y & (t.bits - 1));
		 const Wide bits = x & ((Wide(1) << t.bits) - 1);
		 // With 8 bits, 0x81 rotated by 1 gives 0x102 | 1 = 0x103, and Wrap cuts that to 3.
		 return t.Wrap((bits << n) | (n == 0 ? 0 : bits >> (t.bits - n)));
	 }},
	{"upsample", 2,
     [](const IntType &t, Wide x, Wide y, Wide)
     { return t.Doubled().Wrap(Product(x, Wide(1) << t.bits) | t.Unsigned().Wrap(y)); },
     true, true},
};

/* The target's intrinsics, as the hardware computes them. */
template <typename T>
struct Double;
// The doubled type has to hold a * b + c for all operands of its key without loss; for uint8_t the
// extreme is 255 * 255 + 255 = 65280. The primary template has no definition, so an unlisted type
// fails to compile.
template <>
struct Double<int8_t>
{
	using type = int16_t;
};
template <>
struct Double<uint8_t>
{
	using type = uint16_t;
};
template <>
struct Double<int16_t>
{
	using type = int32_t;
};
template <>
struct Double<uint16_t>
{
	using type = uint32_t;
};
template <>
struct Double<int32_t>
{
	using type = int64_t;
};
template <>
struct Double<uint32_t>
{
	using type = uint64_t;
};
template <>
struct Double<int64_t>
{
	using type = __int128;
};
template <>
struct Double<uint64_t>
{
	using type = unsigned __int128;
};

/* Narrow operands arrive in 32-bit registers whose upper bits the
 * caller need not set: the host functions take the register and cut it. */
template <typename T>
using Arg = std::conditional_t<(sizeof(T) < 4), uint32_t, T>;

constexpr unsigned BitsOfType(unsigned size)
{
	return size * 8;
}

// The casts to T come first: they drop the unspecified upper register bits and restore the sign
// before widening.
template <typename T>
T HostMulH(Arg<T> a0, Arg<T> b0)
{
	const T a = T(a0);
	const T b = T(b0);
	using W = typename Double<T>::type;
	return T((W(a) * W(b)) >> BitsOfType(sizeof(T)));
}
// Adds c to the full product before taking the high half, so a carry out of the low half counts.
// This differs from the mad_hi reference, which adds z to the high half: for 255, 255, 255 at 8
// bits this gives 65280 >> 8 = 255, while mad_hi gives 254 + 255, wrapped to 253.
template <typename T>
T HostMadH(Arg<T> a0, Arg<T> b0, Arg<T> c0)
{
	const T a = T(a0);
	const T b = T(b0);
	const T c = T(c0);
	using W = typename Double<T>::type;
	return T((W(a) * W(b) + W(c)) >> BitsOfType(sizeof(T)));
}
template <typename T>
T HostMadL(Arg<T> a0, Arg<T> b0, Arg<T> c0)
{
	const T a = T(a0);
	const T b = T(b0);
	const T c = T(c0);
	using W = typename Double<T>::type;
	return T(W(a) * W(b) + W(c));
}
// Clamps in the doubled type, before narrowing: 100 * 2 + 0 at signed 8 bits is 200 and becomes
// 127. The lower limit has an effect only for signed types.
template <typename T>
T HostMadSat(Arg<T> a0, Arg<T> b0, Arg<T> c0)
{
	const T a = T(a0);
	const T b = T(b0);
	const T c = T(c0);
	using W = typename Double<T>::type;
	const W v = W(a) * W(b) + W(c);
	const W low = W(std::numeric_limits<T>::min());
	const W high = W(std::numeric_limits<T>::max());
	return T(v < low ? low : v > high ? high : v);
}
template <typename T>
T HostAddL(Arg<T> a0, Arg<T> b0)
{
	const T a = T(a0);
	const T b = T(b0);
	using W = typename Double<T>::type;
	return T(W(a) + W(b));
}
// Yields what the low half loses: for unsigned 8 bits, 200 + 100 = 300 gives the carry 1, and for
// signed -1 + -1 the result is -1, the sign extension of the sum.
template <typename T>
T HostAddH(Arg<T> a0, Arg<T> b0)
{
	const T a = T(a0);
	const T b = T(b0);
	using W = typename Double<T>::type;
	return T((W(a) + W(b)) >> BitsOfType(sizeof(T)));
}
template <typename T>
T HostMax(Arg<T> a0, Arg<T> b0)
{
	const T a = T(a0);
	const T b = T(b0);
	return a > b ? a : b;
}
template <typename T>
T HostMin(Arg<T> a0, Arg<T> b0)
{
	const T a = T(a0);
	const T b = T(b0);
	return a < b ? a : b;
}
// Bound below for the unsigned types alone, whose difference wraps: 3 - 5 at 8 bits gives 254.
template <typename T>
T HostSubL(Arg<T> a0, Arg<T> b0)
{
	const T a = T(a0);
	const T b = T(b0);
	return T(a - b);
}
template <typename T>
T HostRotate(Arg<T> x0, Arg<T> n0)
{
	const T x = T(x0);
	const T n = T(n0);
	using U = std::make_unsigned_t<T>;
	const unsigned width = BitsOfType(sizeof(T));
	const unsigned by = unsigned(U(n) % width);
	const U bits = U(x);
	// A count of 0 is handled apart because the right shift would then be by the full width,
	// undefined for 32 and 64 bits. The inner casts cut the bits that promotion to int keeps for
	// narrow types.
	return T(by == 0 ? bits : U(bits << by) | U(bits >> (width - by)));
}
template <typename T>
T HostFindTopBit(Arg<T> x0)
{
	const T x = T(x0);
	using U = std::make_unsigned_t<T>;
	U bits = U(x);
	if (bits == 0)
	{
		// Zero has no top bit and gives all ones. Otherwise the result is an index from bit 0, so
		// 1 gives 0 and 0x80 gives 7.
		return T(~U(0));
	}
	T top = 0;
	while (bits >>= 1)
	{
		++top;
	}
	return top;
}
template <typename T>
T HostWrappingAbs(Arg<T> x0)
{
	const T x = T(x0);
	using U = std::make_unsigned_t<T>;
	// Negating in the unsigned type avoids signed overflow; the minimum, such as -128, comes back
	// unchanged.
	return x < 0 ? T(U(0) - U(x)) : x;
}

// A compiler vector type of the same shape as <4 x i32>, so compiled IR can pass and receive such
// operands by value.
typedef int32_t V4I32 __attribute__((vector_size(16)));
V4I32 HostMulH4(V4I32 a, V4I32 b)
{
	V4I32 r;
	for (int i = 0; i < 4; ++i)
	{
		r[i] = HostMulH<int32_t>(a[i], b[i]);
	}
	return r;
}
V4I32 HostAbs4(V4I32 a)
{
	V4I32 r;
	for (int i = 0; i < 4; ++i)
	{
		r[i] = HostWrappingAbs<int32_t>(a[i]);
	}
	return r;
}

class IntegerBuiltinsTest : public HostTest
{
  protected:
	// S and U must be the signed and unsigned type of the width that the suffix names. The host
	// symbols are looked up by name alone, so a mismatch would not show up at compile time.
	template <typename S, typename U>
	void BindWidth(const char *suffix)
	{
		const std::string s(suffix);
		Bind("host.qlu.mulh." + s, &HostMulH<S>);
		Bind("host.qlu.umulh." + s, &HostMulH<U>);
		Bind("host.qlu.madh." + s, &HostMadH<S>);
		Bind("host.qlu.umadh." + s, &HostMadH<U>);
		Bind("host.qlu.madl." + s, &HostMadL<S>);
		Bind("host.qlu.umadl." + s, &HostMadL<U>);
		Bind("host.qlu.madsat." + s, &HostMadSat<S>);
		Bind("host.qlu.umadsat." + s, &HostMadSat<U>);
		Bind("host.qlu.addl." + s, &HostAddL<S>);
		Bind("host.qlu.addh." + s, &HostAddH<S>);
		Bind("host.qlu.uaddl." + s, &HostAddL<U>);
		Bind("host.qlu.uaddh." + s, &HostAddH<U>);
		Bind("host.qlu.usubl." + s, &HostSubL<U>);
		Bind("host.qlu.umax." + s, &HostMax<U>);
		Bind("host.qlu.umin." + s, &HostMin<U>);
		Bind("host.qlu.rotate." + s, &HostRotate<U>);
		Bind("host.qlu.ftb." + s, &HostFindTopBit<U>);
	}
	void BindTarget()
	{
		// LLVM reserves names that begin with "llvm." for intrinsics, so the calls are moved to
		// ordinary names that a host function can carry.
		Rename("@llvm.qlu.", "@host.qlu.");
		BindWidth<int8_t, uint8_t>("i8");
		BindWidth<int16_t, uint16_t>("i16");
		BindWidth<int32_t, uint32_t>("i32");
		BindWidth<int64_t, uint64_t>("i64");
		// Vector operands need bindings of their own, as the suffix is part of the name. A vector
		// row whose body calls another vector intrinsic needs one added here.
		Bind("host.qlu.mulh.v4i32", &HostMulH4);
		// The 9 is the length of "::ZUL:abs" in the mangled name, and the last letter is the
		// operand type.
		Bind("_Z9::ZUL:absc", &HostWrappingAbs<int8_t>);
		Bind("_Z9::ZUL:abss", &HostWrappingAbs<int16_t>);
		Bind("_Z9::ZUL:absi", &HostWrappingAbs<int32_t>);
		Bind("_Z9::ZUL:absl", &HostWrappingAbs<int64_t>);
		Bind("_Z9::ZUL:absDv4_i", &HostAbs4);
	}
	bool Build(const WrapperModule &wrappers, const char *api)
	{
		// The bodies are written first and bound afterwards, and both have to precede Compile(). A
		// failure recorded on the way makes this return false, so the caller's assertion stops
		// before any lookup.
		ParseAndWriteBuiltins(wrappers.Text() + api);
		BindTarget();
		return !HasFailure() && Compile();
	}
};

// Follows the Itanium scheme of length, name and parameter letters: "mul_hi" with "ii" gives
// "_Z6mul_hiii".
std::string Mangled(const std::string &name, const std::string &parameters)
{
	return "_Z" + std::to_string(name.size()) + name + parameters;
}

Wide Read(const Lanes &lanes, const IntType &type, size_t lane)
{
	Wide raw = 0;
	// Copies into the low bytes, which relies on a little-endian host; Wrap then supplies the
	// sign.
	std::memcpy(&raw, lanes.bytes + lane * type.bits / 8, type.bits / 8);
	return type.Wrap(raw);
}

Lanes Written(const IntType &type, std::initializer_list<Wide> values)
{
	Lanes lanes;
	size_t at = 0;
	for (Wide value : values)
	{
		std::memcpy(lanes.bytes + at, &value, type.bits / 8);
		at += type.bits / 8;
	}
	return lanes;
}

std::string Text(Wide v)
{
	const bool negative = v < 0;
	// Negating as unsigned keeps the most negative 128-bit value in range.
	unsigned __int128 magnitude = negative ? -(unsigned __int128)v : (unsigned __int128)v;
	std::string digits;
	// The body runs once before the test, so that 0 prints as one digit.
	do
	{
		digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
		magnitude /= 10;
	} while (magnitude != 0);
	return negative ? "-" + digits : digits;
}

// Puts one wrapper for each function and type into a single module, compiles it once and then runs
// every combination of edge values. Both loops must build the same names and skip the same cases,
// or a lookup finds nothing.
TEST_F(IntegerBuiltinsTest, EveryWidthAndSignednessAgainstExactArithmetic)
{
	WrapperModule wrappers;
	for (const IntRow &row : kRows)
	{
		for (const IntType &type : kTypes)
		{
			if (row.doubledResult && type.bits == 64)
			{
				continue;
			}
			std::string parameters(1, type.Mangled());
			std::vector<IrType> operands{{type.Element(), 0}};
			for (unsigned i = 1; i < row.arity; ++i)
			{
				// Only the mangled letter changes with the sign: a signed 8-bit upsample has the
				// parameters "ch", while both IR operands stay i8.
				const IntType other = i == 1 && row.unsignedSecond ? type.Unsigned() : type;
				parameters += other.Mangled();
				operands.push_back({type.Element(), 0});
			}
			const IntType result = row.doubledResult ? type.Doubled() : type;
			wrappers.Add(std::string(row.name) + "_" + type.Name(), {result.Element(), 0},
			             Mangled(row.name, parameters), operands);
		}
	}
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	for (const IntRow &row : kRows)
	{
		for (const IntType &type : kTypes)
		{
			if (row.doubledResult && type.bits == 64)
			{
				continue;
			}
			const std::string entryName = std::string(row.name) + "_" + type.Name();
			auto *entry = Lookup<WrapperEntry>(entryName.c_str());
			ASSERT_NE(entry, nullptr) << entryName;
			const IntType result = row.doubledResult ? type.Doubled() : type;
			const IntType second = row.unsignedSecond ? type.Unsigned() : type;
			const std::vector<Wide> values = EdgeValues(type);
			// An operand the function does not have gets the single value 0, so its loop runs
			// once. Three operands give 13 * 13 * 13 = 2197 calls.
			const std::vector<Wide> seconds = row.arity > 1 ? EdgeValues(second) : std::vector<Wide>{0};
			const std::vector<Wide> thirds = row.arity > 2 ? values : std::vector<Wide>{0};
			int failures = 0;
			for (Wide x : values)
			{
				for (Wide y : seconds)
				{
					for (Wide z : thirds)
					{
						Lanes out;
						// The temporaries live until the end of the full expression, so their
						// bytes stay valid during the call.
						entry(out.bytes, Written(type, {x}).bytes, Written(second, {y}).bytes,
						      Written(type, {z}).bytes);
						// Wraps to the type that Read uses below. For abs of a signed -128 the
						// model says 128, which becomes -128 here, the same bits as the result.
						const Wide want = result.Wrap(row.reference(type, x, y, z));
						const Wide got = Read(out, result, 0);
						// Counts every mismatch but reports the first three for each entry, so one
						// broken body does not flood the log.
						if (got != want && ++failures <= 3)
						{
							ADD_FAILURE() << entryName << "(" << Text(x) << ", " << Text(y) << ", " << Text(z)
										  << ") = " << Text(got) << ", want " << Text(want);
						}
					}
				}
			}
		}
	}
}

/* Vector forms: componentwise ones split into their scalar forms, whole
 * value ones pass vectors to the intrinsics or widen lane by lane. */
TEST_F(IntegerBuiltinsTest, VectorFormsMatchTheScalarReferencePerLane)
{
	struct VectorRow
	{
		const char *name;
		// S_ repeats the vector type already named, so "Dv2_lS_S_" means three operands of two
		// 64-bit lanes. Type, lanes and arity must agree with this string.
		const char *parameters;
		IntType type;
		unsigned lanes;
		unsigned arity;
		const IntRow *row;
	};
	// Finds the scalar model by name; an unknown name gives null, which is asserted before use.
	auto row = [](const char *name)
	{
		for (const IntRow &r : kRows)
		{
			if (std::string(r.name) == name)
			{
				return &r;
			}
		}
		return static_cast<const IntRow *>(nullptr);
	};
	const VectorRow rows[] = {
		{"clz", "Dv4_j", {32, false}, 4, 1, row("clz")},
		{"add_sat", "Dv8_sS_", {16, true}, 8, 2, row("add_sat")},
		{"hadd", "Dv8_sS_", {16, true}, 8, 2, row("hadd")},
		{"rhadd", "Dv16_hS_", {8, false}, 16, 2, row("rhadd")},
		{"abs_diff", "Dv4_iS_", {32, true}, 4, 2, row("abs_diff")},
		{"abs_diff", "Dv4_sS_", {16, true}, 4, 2, row("abs_diff")},
		{"mul_hi", "Dv4_iS_", {32, true}, 4, 2, row("mul_hi")},
		{"mad_sat", "Dv2_lS_S_", {64, true}, 2, 3, row("mad_sat")},
	};
	WrapperModule wrappers;
	for (size_t i = 0; i < std::size(rows); ++i)
	{
		const VectorRow &r = rows[i];
		std::vector<IrType> operands(r.arity, IrType{r.type.Element(), r.lanes});
		wrappers.Add("vector" + std::to_string(i), {r.type.Element(), r.lanes}, Mangled(r.name, r.parameters),
		             operands);
	}
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	for (size_t i = 0; i < std::size(rows); ++i)
	{
		const VectorRow &r = rows[i];
		ASSERT_NE(r.row, nullptr);
		auto *entry = Lookup<WrapperEntry>(("vector" + std::to_string(i)).c_str());
		ASSERT_NE(entry, nullptr);
		const std::vector<Wide> values = EdgeValues(r.type);
		Lanes a;
		Lanes b;
		Lanes c;
		for (size_t start = 0; start < values.size(); ++start)
		{
			for (unsigned lane = 0; lane < r.lanes; ++lane)
			{
				// Over the 13 starts each lane sees every edge value of x. The y index runs ahead
				// of the x index by 2 * lane + 1, so neighbouring lanes test different pairs and a
				// mixed-up lane is likely to show.
				const Wide x = values[(start + lane) % values.size()];
				const Wide y = values[(start + 3 * lane + 1) % values.size()];
				const Wide z = values[(start + lane + 5) % values.size()];
				std::memcpy(a.bytes + lane * r.type.bits / 8, &x, r.type.bits / 8);
				std::memcpy(b.bytes + lane * r.type.bits / 8, &y, r.type.bits / 8);
				std::memcpy(c.bytes + lane * r.type.bits / 8, &z, r.type.bits / 8);
			}
			Lanes out;
			entry(out.bytes, a.bytes, b.bytes, c.bytes);
			for (unsigned lane = 0; lane < r.lanes; ++lane)
			{
				const Wide x = Read(a, r.type, lane);
				const Wide y = Read(b, r.type, lane);
				const Wide z = Read(c, r.type, lane);
				// Compared as text so that a failure prints the numbers; streams have no output
				// for 128-bit integers.
				EXPECT_EQ(Text(Read(out, r.type, lane)), Text(r.type.Wrap(r.row->reference(r.type, x, y, z))))
					<< r.name << r.parameters << " lane " << lane << " (" << Text(x) << ", " << Text(y) << ", "
					<< Text(z) << ")";
			}
		}
	}
}

TEST_F(IntegerBuiltinsTest, VecStepUsubBorrowAndTheSaturatingAddByName)
{
	WrapperModule wrappers;
	wrappers.Add("step4", {"i32", 0}, "_Z8vec_stepDv4_f", {{"float", 4}});
	wrappers.Add("step3", {"i32", 0}, "_Z8vec_stepDv3_f", {{"float", 3}});
	wrappers.Add("step1", {"i32", 0}, "_Z8vec_stepi", {{"i32", 0}});
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	Lanes out;
	// The step depends on the operand's type alone, so the output buffer serves as input too.
	Lookup<WrapperEntry>("step4")(out.bytes, out.bytes, nullptr, nullptr);
	EXPECT_EQ(out.At<int32_t>(0), 4);
	/* A three-lane vector strides like four. */
	Lookup<WrapperEntry>("step3")(out.bytes, out.bytes, nullptr, nullptr);
	EXPECT_EQ(out.At<int32_t>(0), 4);
	Lookup<WrapperEntry>("step1")(out.bytes, out.bytes, nullptr, nullptr);
	EXPECT_EQ(out.At<int32_t>(0), 1);

	// The next part needs a module of its own, so the setup is repeated by hand and the renames
	// and host bindings of the first part are dropped.
	SetUp();
	renames.clear();
	hostSymbols.clear();
	ParseAndWriteBuiltins("declare <2 x i32> @_Z10usubBorrowDv2_jS_PS_(<2 x i32>, <2 x i32>, <2 x i32>*)\n"
	                      "define void @borrow(<2 x i32>* %x, <2 x i32>* %y, <2 x i32>* %b, <2 x i32>* %r) {\n"
	                      "  %a0 = load <2 x i32>, <2 x i32>* %x\n  %a1 = load <2 x i32>, <2 x i32>* %y\n"
	                      "  %v = call <2 x i32> @_Z10usubBorrowDv2_jS_PS_(<2 x i32> %a0, <2 x i32> %a1, "
	                      "<2 x i32>* %b)\n"
	                      "  store <2 x i32> %v, <2 x i32>* %r\n  ret void\n}\n" +
	                      std::string(kGLSL));
	// The text declares only the two-lane form; the scalar form is brought in by writing it.
	EXPECT_TRUE(module->getFunction("_Z10usubBorrowjjPj")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	ASSERT_TRUE(Compile());
	auto *borrow = Lookup<void(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *)>("borrow");
	ASSERT_NE(borrow, nullptr);
	// A load of <2 x i32> without a stated alignment assumes 8 bytes, more than a uint32_t array
	// guarantees.
	alignas(8) const uint32_t x[2] = {3, 5};
	alignas(8) const uint32_t y[2] = {5, 3};
	// Starts at 7 so that a borrow of 0 has to be written to pass. 3 - 5 wraps to 0xFFFFFFFE with
	// borrow 1, and 5 - 3 gives 2 with borrow 0.
	alignas(8) uint32_t b[2] = {7, 7};
	alignas(8) uint32_t r[2] = {};
	borrow(x, y, b, r);
	EXPECT_EQ(r[0], 0xFFFFFFFEu);
	EXPECT_EQ(b[0], 1u);
	EXPECT_EQ(r[1], 2u);
	EXPECT_EQ(b[1], 0u);

	/* The signedness of the mangled name picks the saturation; an
	 * unmangled name counts its operands as signed. */
	SetUp();
	ParseAndWriteBuiltins(
		CallingModule({"i32 @\"_Z11ZUL::AddSatjj\"(i32, i32)", "i32 @\"ZUL::AddSat\"(i32, i32)"}, kSPIRV));
	EXPECT_NE(Body("_Z11ZUL::AddSatjj").find("@llvm.uadd.sat.i32"), std::string::npos);
	EXPECT_NE(Body("ZUL::AddSat").find("@llvm.sadd.sat.i32"), std::string::npos);
	EXPECT_TRUE(module->getFunction("ZUL::AddSat")->hasFnAttribute(llvm::Attribute::AlwaysInline));
}

/* Packed and vector byte dot products against a byte loop, and the
 * saturating accumulations at both limits. */
TEST_F(IntegerBuiltinsTest, DotProductsAgainstAByteLoop)
{
	WrapperModule wrappers;
	const char *const packed[] = {"ss_int", "uu_uint", "su_int", "us_int"};
	for (const char *form : packed)
	{
		const std::string name = std::string("dot_4x8packed_") + form;
		const std::string accumulating = std::string("dot_acc_sat_4x8packed_") + form;
		// Only the form with both sides unsigned uses the unsigned letter; the mixed forms are
		// declared with signed ones.
		const char letter = form[1] == 'u' && form[0] == 'u' ? 'j' : 'i';
		const std::string two = std::string(1, letter) + letter;
		wrappers.Add(name, {"i32", 0}, Mangled(name, two), {{"i32", 0}, {"i32", 0}});
		wrappers.Add(accumulating, {"i32", 0}, Mangled(accumulating, two + letter),
		             {{"i32", 0}, {"i32", 0}, {"i32", 0}});
	}
	wrappers.Add("dot_c4", {"i32", 0}, "_Z3dotDv4_cS_", {{"i8", 4}, {"i8", 4}});
	wrappers.Add("dot_hc4", {"i32", 0}, "_Z3dotDv4_hDv4_c", {{"i8", 4}, {"i8", 4}});
	wrappers.Add("dot_acc_sat_hh", {"i32", 0}, "_Z11dot_acc_satDv4_hS_j", {{"i8", 4}, {"i8", 4}, {"i32", 0}});
	// Build() is not used here because the bodies are inspected between writing and binding, while
	// they still hold the original calls.
	ParseAndWriteBuiltins(wrappers.Text() + kOpenCL);
	/* The unsigned packed product is the unit's instruction. */
	EXPECT_EQ(Body("_Z21dot_4x8packed_uu_uintjj"),
	          "entry:\n  %2 = call i32 @\"_Z10ZUL::DotU8jjj\"(i32 %0, i32 %1, i32 0) #3\n  ret i32 %2\n");
	EXPECT_NE(Body("_Z3dotDv4_cS_").find("@\"_Z9ZUL::SDotDv4_cDv4_c\""), std::string::npos);
	EXPECT_NE(Body("_Z3dotDv4_hDv4_c").find("@\"_Z10ZUL::USDotDv4_hDv4_c\""), std::string::npos);
	BindTarget();
	// The unary plus turns the lambda into a plain function pointer. Its sum wraps at 32 bits and
	// does not saturate.
	Bind(
		"_Z10ZUL::DotU8jjj",
		+[](uint32_t x, uint32_t y, uint32_t acc)
		{
			for (int i = 0; i < 4; ++i)
			{
				acc += ((x >> (8 * i)) & 0xFF) * ((y >> (8 * i)) & 0xFF);
			}
			return acc;
		});
	ASSERT_TRUE(Compile());

	// Sums in 64 bits, so the reference is exact; four products of 255 * 255 come to 260100.
	auto byteDot = [](uint32_t x, uint32_t y, bool xSigned, bool ySigned)
	{
		int64_t sum = 0;
		for (int i = 0; i < 4; ++i)
		{
			const uint8_t xb = uint8_t(x >> (8 * i));
			const uint8_t yb = uint8_t(y >> (8 * i));
			sum += (xSigned ? int64_t(int8_t(xb)) : int64_t(xb)) * (ySigned ? int64_t(int8_t(yb)) : int64_t(yb));
		}
		return sum;
	};
	const uint32_t operands[] = {0, 0xFFFFFFFFu, 0x01010101u, 0x7F7F7F7Fu, 0x80808080u, 0x80FF7F01u, 0x12345678u};
	// Wrapped to the result type before use, so 0xFFFFFFFF stands for -1 in the signed forms and
	// for the upper limit in the unsigned one.
	const int64_t accumulators[] = {0, 1, -1, INT32_MAX, INT32_MIN, 0xFFFFFFFFll, 0x7FFFFF00ll};
	for (const char *form : packed)
	{
		const bool xSigned = form[0] == 's';
		const bool ySigned = form[1] == 's';
		// One signed side is enough to make the result signed, since the sum can then be negative.
		const bool resultSigned = form[0] == 's' || form[1] == 's';
		auto *product = Lookup<WrapperEntry>((std::string("dot_4x8packed_") + form).c_str());
		auto *accumulate = Lookup<WrapperEntry>((std::string("dot_acc_sat_4x8packed_") + form).c_str());
		ASSERT_TRUE(product && accumulate) << form;
		for (uint32_t x : operands)
		{
			for (uint32_t y : operands)
			{
				Lanes out;
				const int64_t want = byteDot(x, y, xSigned, ySigned);
				product(out.bytes, Lanes::Of({x}).bytes, Lanes::Of({y}).bytes, nullptr);
				EXPECT_EQ(out.At<uint32_t>(0), uint32_t(want)) << form << " " << x << " " << y;
				for (int64_t z : accumulators)
				{
					const IntType type{32, resultSigned};
					const Wide accumulator = type.Wrap(z);
					// Saturates once, after the exact sum. In the ss form, four products of -1 *
					// -1 added to INT32_MAX stay at INT32_MAX.
					const Wide sum = type.Saturate(accumulator + want);
					accumulate(out.bytes, Lanes::Of({x}).bytes, Lanes::Of({y}).bytes,
					           Lanes::Of({uint32_t(accumulator)}).bytes);
					EXPECT_EQ(Text(Read(out, type, 0)), Text(sum))
						<< form << " " << x << " " << y << " " << Text(accumulator);
				}
			}
		}
	}
	Lanes out;
	Lookup<WrapperEntry>("dot_c4")(out.bytes, Lanes::Of<int8_t>({-128, 127, -1, 5}).bytes,
	                               Lanes::Of<int8_t>({-128, 127, 3, -7}).bytes, nullptr);
	EXPECT_EQ(out.At<int32_t>(0), 16384 + 16129 - 3 - 35);
	// The first operand is unsigned and the second signed: 255 * -1 = -255 and 128 * -128 =
	// -16384. Reading the first as signed would flip both signs.
	Lookup<WrapperEntry>("dot_hc4")(out.bytes, Lanes::Of<uint8_t>({255, 128, 1, 0}).bytes,
	                                Lanes::Of<int8_t>({-1, -128, 127, 9}).bytes, nullptr);
	EXPECT_EQ(out.At<int32_t>(0), -255 - 16384 + 127);
	// The accumulator is 255 below the upper limit and the products add 260100, so the result has
	// to stop at 0xFFFFFFFF.
	Lookup<WrapperEntry>("dot_acc_sat_hh")(out.bytes, Lanes::Of<uint8_t>({255, 255, 255, 255}).bytes,
	                                       Lanes::Of<uint8_t>({255, 255, 255, 255}).bytes,
	                                       Lanes::Of({0xFFFFFF00u}).bytes);
	EXPECT_EQ(out.At<uint32_t>(0), 0xFFFFFFFFu);
}

} // namespace
