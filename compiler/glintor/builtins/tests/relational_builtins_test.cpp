/*
 * The relational, select, logic and shuffle built-ins as the system's
 * registry writes them, executed on the host and compared bit for bit
 * with the same functions computed in C++: scalar results 1 or 0, vector
 * lanes -1 or 0, over NaNs, infinities, signed zeros and denormals; and
 * the declarations a relational expansion refuses.
 */
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

#include "builtins/tests/host_jit_support.h"
#include "builtins/tests/wrapper_module.h"

namespace
{

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Five times the smallest denormal float, 5 * 2^-149: below the float's normal range yet well
// inside that of a double, which is what IsNormalPerFormat relies on.
const float kDenormal = std::numeric_limits<float>::denorm_min() * 5;
const float kMax = std::numeric_limits<float>::max();
// Each compare test runs all ordered pairs of these, so one more value adds a row and a column.
// The negated NaN and zero are there for signbit and for comparisons that must ignore the sign of
// a zero.
const float kValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, kInf, -kInf, kNaN, -kNaN, kDenormal, -kDenormal, kMax};

using FloatPredicate = std::function<bool(double, double)>;

struct CompareCase
{
	const char *name; /* the OpenCL name; its mangled forms are built here */
	// One reference serves both formats: a float converts to double exactly, so no comparison
	// changes its answer on the way.
	FloatPredicate reference;
};

// NaN separates the look-alikes: isnotequal(NaN, 1) is true because != is an unordered test, while
// islessgreater(NaN, 1) is false because neither side is less.
const CompareCase kOpenCLCompares[] = {
	{"isequal", [](double x, double y) { return x == y; }},
	{"isnotequal", [](double x, double y) { return x != y; }},
	{"isgreater", [](double x, double y) { return std::isgreater(x, y); }},
	{"isgreaterequal", [](double x, double y) { return std::isgreaterequal(x, y); }},
	{"isless", [](double x, double y) { return std::isless(x, y); }},
	{"islessequal", [](double x, double y) { return std::islessequal(x, y); }},
	{"islessgreater", [](double x, double y) { return std::islessgreater(x, y); }},
	{"isordered", [](double x, double y) { return !std::isunordered(x, y); }},
	{"isunordered", [](double x, double y) { return std::isunordered(x, y); }},
};

struct ClassCase
{
	const char *name;
	bool (*reference)(double);
};

// isnormal is left out because its answer changes when a float is widened to the double that these
// references take; it has a test of its own.
const ClassCase kOpenCLClasses[] = {
	{"isfinite", [](double x) { return std::isfinite(x); }},
	{"isinf", [](double x) { return std::isinf(x); }},
	{"isnan", [](double x) { return std::isnan(x); }},
	{"signbit", [](double x) { return std::signbit(x); }},
};

// Builds an Itanium-style name with its length prefix: "isequal" and "ff" give _Z7isequalff. For
// vectors the caller passes the substitution itself, as in Dv4_fS_, where S_ repeats the first
// vector type.
std::string Mangled(const char *name, const char *parameters)
{
	return "_Z" + std::to_string(std::strlen(name)) + name + parameters;
}

class RelationalBuiltinsTest : public HostTest
{
  protected:
	// Every wrapper entry takes three operand buffers whatever its arity, so the unused ones
	// default to empty lanes.
	void Run(WrapperEntry *entry, Lanes &out, const Lanes &a, const Lanes &b = {}, const Lanes &c = {})
	{
		// Cleared before each call, so that a lane the entry fails to write cannot pass on the
		// value of the call before.
		out = Lanes();
		entry(out.bytes, a.bytes, b.bytes, c.bytes);
	}
	WrapperEntry *Entry(const std::string &name) { return Lookup<WrapperEntry>(name.c_str()); }
	/* Parses, writes the built-ins, compiles; the module is dumped when a
	 * check of the test fails. */
	bool Build(const WrapperModule &wrappers, const char *api, const BuiltinsWriterOptions &options = {})
	{
		// The api text is appended to the wrappers and marks which language the module is in, so
		// one set of wrappers can be built for another language.
		ParseAndWriteBuiltins(wrappers.Text() + api, options);
		// HasFailure is asked first, so a module that failed to parse or expand is not compiled.
		return !HasFailure() && Compile();
	}
};

TEST_F(RelationalBuiltinsTest, OpenCLComparesScalarOneAndLanesMinusOne)
{
	// All the forms go into a single module that is compiled once; the second loop finds them
	// again by the same name and suffix, so the two loops must agree on the suffixes.
	WrapperModule wrappers;
	for (const CompareCase &c : kOpenCLCompares)
	{
		const std::string name(c.name);
		wrappers.Add(name + "_f", {"i32", 0}, Mangled(c.name, "ff"), {{"float", 0}, {"float", 0}});
		wrappers.Add(name + "_f4", {"i32", 4}, Mangled(c.name, "Dv4_fS_"), {{"float", 4}, {"float", 4}});
		wrappers.Add(name + "_d", {"i32", 0}, Mangled(c.name, "dd"), {{"double", 0}, {"double", 0}});
		// A vector compare returns lanes as wide as its operands, hence i64 for double2, while the
		// scalar double form still returns an i32.
		wrappers.Add(name + "_d2", {"i64", 2}, Mangled(c.name, "Dv2_dS_"), {{"double", 2}, {"double", 2}});
	}
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	Lanes out;
	for (const CompareCase &c : kOpenCLCompares)
	{
		const std::string name(c.name);
		WrapperEntry *scalar = Entry(name + "_f");
		WrapperEntry *vector = Entry(name + "_f4");
		WrapperEntry *scalarDouble = Entry(name + "_d");
		WrapperEntry *vectorDouble = Entry(name + "_d2");
		ASSERT_TRUE(scalar && vector && scalarDouble && vectorDouble) << name;
		for (float x : kValues)
		{
			for (float y : kValues)
			{
				const bool want = c.reference(x, y);
				Run(scalar, out, Lanes::Of({x}), Lanes::Of({y}));
				EXPECT_EQ(out.At<int32_t>(0), want ? 1 : 0) << name << "(" << x << ", " << y << ")";
				Run(scalarDouble, out, Lanes::Of({double(x)}), Lanes::Of({double(y)}));
				EXPECT_EQ(out.At<int32_t>(0), want ? 1 : 0) << name << "(double " << x << ", " << y << ")";
				/* The pair in lane 2, its mirror in lane 1. */
				Run(vector, out, Lanes::Of({0.0f, y, x, 1.0f}), Lanes::Of({0.0f, x, y, 1.0f}));
				// A true vector lane has all bits set, -1, where the scalar form returns 1.
				EXPECT_EQ(out.At<int32_t>(2), want ? -1 : 0) << name << "(float4 " << x << ", " << y << ")";
				// Lane 1 holds the operands swapped: for isgreater with x = 2 and y = 1, lane 2 is
				// -1 and lane 1 is 0. An expansion that mixed up lanes or operands would show in
				// one of the two.
				EXPECT_EQ(out.At<int32_t>(1), c.reference(y, x) ? -1 : 0) << name << " lane 1";
				Run(vectorDouble, out, Lanes::Of({double(y), double(x)}), Lanes::Of({double(x), double(y)}));
				// The pair is in lane 1 here and its mirror in lane 0, and the result is read as
				// 64-bit lanes to match the i64 result type.
				EXPECT_EQ(out.At<int64_t>(1), want ? -1 : 0) << name << "(double2 " << x << ", " << y << ")";
			}
		}
	}
}

TEST_F(RelationalBuiltinsTest, OpenCLClassificationOverSpecialValues)
{
	WrapperModule wrappers;
	for (const ClassCase &c : kOpenCLClasses)
	{
		const std::string name(c.name);
		wrappers.Add(name + "_f", {"i32", 0}, Mangled(c.name, "f"), {{"float", 0}});
		wrappers.Add(name + "_f4", {"i32", 4}, Mangled(c.name, "Dv4_f"), {{"float", 4}});
		wrappers.Add(name + "_d", {"i32", 0}, Mangled(c.name, "d"), {{"double", 0}});
	}
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	Lanes out;
	for (const ClassCase &c : kOpenCLClasses)
	{
		const std::string name(c.name);
		WrapperEntry *scalar = Entry(name + "_f");
		WrapperEntry *vector = Entry(name + "_f4");
		WrapperEntry *scalarDouble = Entry(name + "_d");
		ASSERT_TRUE(scalar && vector && scalarDouble) << name;
		for (float x : kValues)
		{
			const bool want = c.reference(x);
			Run(scalar, out, Lanes::Of({x}));
			EXPECT_EQ(out.At<int32_t>(0), want ? 1 : 0) << name << "(" << x << ")";
			Run(scalarDouble, out, Lanes::Of({double(x)}));
			EXPECT_EQ(out.At<int32_t>(0), want ? 1 : 0) << name << "(double " << x << ")";
			// The value under test sits in the last lane, with ordinary numbers before it, so an
			// answer taken from lane 0 would be wrong for the special values.
			Run(vector, out, Lanes::Of({1.0f, 1.0f, 1.0f, x}));
			EXPECT_EQ(out.At<int32_t>(3), want ? -1 : 0) << name << "(float4 " << x << ")";
		}
	}
	/* The largest double is finite though it is no float. */
	Run(Entry("isinf_d"), out, Lanes::Of({std::numeric_limits<double>::max()}));
	// A classification that first narrowed its argument to float would overflow to infinity here
	// and answer 1.
	EXPECT_EQ(out.At<int32_t>(0), 0);
}

/* isnormal by the format of its argument: a float denormal is a normal
 * double. */
TEST_F(RelationalBuiltinsTest, IsNormalPerFormat)
{
	WrapperModule wrappers;
	wrappers.Add("isnormal_f", {"i32", 0}, Mangled("isnormal", "f"), {{"float", 0}});
	wrappers.Add("isnormal_f4", {"i32", 4}, Mangled("isnormal", "Dv4_f"), {{"float", 4}});
	wrappers.Add("isnormal_d", {"i32", 0}, Mangled("isnormal", "d"), {{"double", 0}});
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	WrapperEntry *scalar = Entry("isnormal_f");
	WrapperEntry *vector = Entry("isnormal_f4");
	WrapperEntry *scalarDouble = Entry("isnormal_d");
	ASSERT_TRUE(scalar && vector && scalarDouble);
	Lanes out;
	for (float x : kValues)
	{
		// The float overload of std::isnormal is wanted: kDenormal is not normal as a float, and
		// widening it first would turn the answer round.
		const bool want = std::isnormal(x);
		Run(scalar, out, Lanes::Of({x}));
		EXPECT_EQ(out.At<int32_t>(0), want ? 1 : 0) << "isnormal(" << x << ")";
		Run(vector, out, Lanes::Of({1.0f, 1.0f, 1.0f, x}));
		EXPECT_EQ(out.At<int32_t>(3), want ? -1 : 0) << "isnormal(float4 " << x << ")";
	}
	for (double x :
	     {0.0, -0.0, 1.0, double(kDenormal), 1e-310, std::numeric_limits<double>::max(), double(kInf), double(kNaN)})
	{
		Run(scalarDouble, out, Lanes::Of({x}));
		// In this list double(kDenormal) is normal, being 5 * 2^-149, while 1e-310 is not, since
		// the smallest normal double is about 2.2e-308.
		EXPECT_EQ(out.At<int32_t>(0), std::isnormal(x) ? 1 : 0) << "isnormal(double " << x << ")";
	}
}

TEST_F(RelationalBuiltinsTest, ShaderComparesFollowSignednessAndOrder)
{
	// Each row sets exactly one of the two references and leaves the other null; the null tells
	// the loop below which kind of operands to feed.
	struct Row
	{
		const char *name;
		const char *element;
		// IR integers carry no sign, so i32 serves both int and uint; only the mangled letter, i
		// or j, tells the expansion which comparison to write.
		const char *mangledElement;
		// The operands arrive sign-extended, so the unsigned rows cast back to uint32_t: for
		// lessThan(0, -1) the j row compares 0 with 4294967295 and is true, the i row is false.
		std::function<bool(int64_t, int64_t)> integer;
		FloatPredicate floating;
	};
	const Row rows[] = {
		{"lessThan", "i32", "i", [](int64_t x, int64_t y) { return x < y; }, nullptr},
		{"lessThan", "i32", "j", [](int64_t x, int64_t y) { return uint32_t(x) < uint32_t(y); }, nullptr},
		{"lessThanEqual", "i32", "j", [](int64_t x, int64_t y) { return uint32_t(x) <= uint32_t(y); }, nullptr},
		{"greaterThan", "i32", "i", [](int64_t x, int64_t y) { return x > y; }, nullptr},
		{"greaterThanEqual", "i32", "i", [](int64_t x, int64_t y) { return x >= y; }, nullptr},
		{"equal", "i32", "j", [](int64_t x, int64_t y) { return x == y; }, nullptr},
		{"notEqual", "i32", "i", [](int64_t x, int64_t y) { return x != y; }, nullptr},
		{"lessThan", "float", "f", nullptr, [](double x, double y) { return std::isless(x, y); }},
		{"greaterThanEqual", "float", "f", nullptr, [](double x, double y) { return std::isgreaterequal(x, y); }},
		{"equal", "float", "f", nullptr, [](double x, double y) { return x == y; }},
		/* Ordered: a NaN is equal to nothing and unequal to nothing. */
		{"notEqual", "float", "f", nullptr, [](double x, double y) { return std::islessgreater(x, y); }},
	};
	WrapperModule wrappers;
	for (size_t i = 0; i < std::size(rows); ++i)
	{
		// The wrappers are named by row number because lessThan, equal and others occur in more
		// than one row and would collide by name.
		const std::string parameters = std::string("Dv4_") + rows[i].mangledElement + "S_";
		wrappers.Add("row" + std::to_string(i), {"i1", 4}, Mangled(rows[i].name, parameters.c_str()),
		             {{rows[i].element, 4}, {rows[i].element, 4}});
	}
	ASSERT_TRUE(Build(wrappers, kGLSL));
	// The extremes and -1 are where signed and unsigned order differ: INT32_MIN is the least int
	// but 2^31 as a uint.
	const int32_t integers[] = {0, 1, -1, 2, INT32_MIN, INT32_MAX};
	Lanes out;
	for (size_t i = 0; i < std::size(rows); ++i)
	{
		const Row &row = rows[i];
		WrapperEntry *entry = Entry("row" + std::to_string(i));
		ASSERT_NE(entry, nullptr);
		EXPECT_TRUE(module->getFunction(Mangled(row.name, (std::string("Dv4_") + row.mangledElement + "S_").c_str()))
		                ->hasFnAttribute(llvm::Attribute::AlwaysInline));
		if (row.integer)
		{
			for (int32_t x : integers)
			{
				for (int32_t y : integers)
				{
					Run(entry, out, Lanes::Of({x, y, x, 7}), Lanes::Of({y, x, x, 7}));
					// Shader compares return boolean lanes, which the wrapper hands back as 32-bit
					// 1 or 0, not the -1 of the OpenCL vectors.
					EXPECT_EQ(out.At<int32_t>(0), row.integer(x, y) ? 1 : 0)
						<< row.name << row.mangledElement << x << " " << y;
					EXPECT_EQ(out.At<int32_t>(1), row.integer(y, x) ? 1 : 0)
						<< row.name << row.mangledElement << y << " " << x;
				}
			}
			// A row with an integer reference has an empty floating one, and calling that would
			// throw.
			continue;
		}
		for (float x : kValues)
		{
			for (float y : kValues)
			{
				Run(entry, out, Lanes::Of({x, 0.0f, 0.0f, 0.0f}), Lanes::Of({y, 0.0f, 0.0f, 0.0f}));
				EXPECT_EQ(out.At<int32_t>(0), row.floating(x, y) ? 1 : 0) << row.name << "(" << x << ", " << y << ")";
			}
		}
	}
}

TEST_F(RelationalBuiltinsTest, ShaderIsInfAndIsNaNTestUnderTheFastMathOptions)
{
	const char *const declarations[] = {"<4 x i1> @_Z5isinfDv4_f(<4 x float>)", "<4 x i1> @_Z5isnanDv4_f(<4 x float>)"};
	BuiltinsWriterOptions noNaNsOrInfs;
	// With these two flags an fcmp may assume that its operands are neither NaN nor infinite, so a
	// plain test for either can be folded away; the bodies below show which forms keep their test.
	noNaNsOrInfs.fastMathFlags = kFastMathNoNaNs | kFastMathNoInfs;
	/* The OpenCL forms fold to constants; the SPIR-V forms still test,
	 * without the flags. */
	ParseAndWriteBuiltins(CallingModule({"i32 @_Z5isinff(float)", "i32 @_Z5isnanf(float)"}, kOpenCL), noNaNsOrInfs);
	// The bodies are compared as text and nothing is compiled, since running the code could not
	// show which flags its instructions carry.
	EXPECT_EQ(Body("_Z5isinff"), "entry:\n  ret i32 0\n");
	EXPECT_EQ(Body("_Z5isnanf"), "entry:\n  ret i32 0\n");
	// The fixture is set up again by hand, so the next module starts afresh instead of on top of
	// the previous one.
	SetUp();
	ParseAndWriteBuiltins(CallingModule({declarations[0], declarations[1]}, kSPIRV), noNaNsOrInfs);
	// The test is an ordered greater-than on the magnitude: both infinities pass it and a NaN
	// fails it. Neither nnan nor ninf may appear on the compare, as ninf would make its result
	// meaningless for the very input it looks for.
	EXPECT_EQ(Body("_Z5isinfDv4_f"),
	          "entry:\n"
	          "  %0 = call contract <4 x float> @llvm.fabs.v4f32(<4 x float> %x) #1\n"
	          "  %1 = fcmp contract ogt <4 x float> %0, <float 0x47EFFFFFE0000000, float 0x47EFFFFFE0000000, "
	          "float 0x47EFFFFFE0000000, float 0x47EFFFFFE0000000>\n"
	          "  ret <4 x i1> %1\n");
	/* Only "no NaNs" is dropped: "no infinities" stays. */
	EXPECT_EQ(Body("_Z5isnanDv4_f"),
	          "entry:\n  %0 = fcmp ninf contract uno <4 x float> %src, %src\n  ret <4 x i1> %0\n");
	/* GLSL shares the OpenCL isinf, which follows the options. */
	SetUp();
	ParseAndWriteBuiltins(CallingModule({declarations[0]}, kGLSL), noNaNsOrInfs);
	EXPECT_EQ(Body("_Z5isinfDv4_f"), "entry:\n  ret <4 x i1> zeroinitializer\n");
}

TEST_F(RelationalBuiltinsTest, SelectBitselectAnyAllNotAndShuffles)
{
	WrapperModule wrappers;
	wrappers.Add("select_s", {"i32", 0}, "_Z6selectiii", {{"i32", 0}, {"i32", 0}, {"i32", 0}});
	wrappers.Add("select_f4", {"float", 4}, "_Z6selectDv4_fS_Dv4_i", {{"float", 4}, {"float", 4}, {"i32", 4}});
	wrappers.Add("bitselect_f", {"float", 0}, "_Z9bitselectfff", {{"float", 0}, {"float", 0}, {"float", 0}});
	wrappers.Add("bitselect_c4", {"i8", 4}, "_Z9bitselectDv4_hS_S_", {{"i8", 4}, {"i8", 4}, {"i8", 4}});
	wrappers.Add("any_i4", {"i32", 0}, "_Z3anyDv4_i", {{"i32", 4}});
	wrappers.Add("all_i4", {"i32", 0}, "_Z3allDv4_i", {{"i32", 4}});
	wrappers.Add("any_s", {"i32", 0}, "_Z3anys", {{"i16", 0}});
	wrappers.Add("all_i", {"i32", 0}, "_Z3alli", {{"i32", 0}});
	wrappers.Add("all_l2", {"i32", 0}, "_Z3allDv2_l", {{"i64", 2}});
	// The result has as many lanes as the mask, not as the source: eight lanes picked from four.
	wrappers.Add("shuffle_4", {"i32", 8}, "_Z7shuffleDv4_iDv8_j", {{"i32", 4}, {"i32", 8}});
	wrappers.Add("shuffle2_4", {"float", 4}, "_Z8shuffle2Dv4_fS_Dv4_j", {{"float", 4}, {"float", 4}, {"i32", 4}});
	ASSERT_TRUE(Build(wrappers, kOpenCL));
	Lanes out;
	auto run = [&](const char *name, const Lanes &a, const Lanes &b = {}, const Lanes &c = {})
	{
		WrapperEntry *entry = Entry(name);
		// The ASSERT returns from the lambda alone, and the checks after the call still run, on
		// whatever out held before.
		ASSERT_NE(entry, nullptr) << name;
		Run(entry, out, a, b, c);
	};

	run("select_s", Lanes::Of({10}), Lanes::Of({20}), Lanes::Of({2}));
	// A scalar select tests for any nonzero value, so 2 picks the second operand although its top
	// bit is clear.
	EXPECT_EQ(out.At<int32_t>(0), 20);
	run("select_s", Lanes::Of({10}), Lanes::Of({20}), Lanes::Of({0}));
	EXPECT_EQ(out.At<int32_t>(0), 10);
	/* A lane selects y by its top bit alone; the bits pass untouched. */
	run("select_f4", Lanes::Of({-kNaN, 1.0f, -0.0f, 4.0f}), Lanes::Of({kNaN, -2.0f, 0.0f, kDenormal}),
	    Lanes::Of({-1, 1, INT32_MIN, 0x7FFFFFFF}));
	// Mask -1 has its top bit set and takes y. Mask 1 and mask 0x7FFFFFFF are nonzero but have it
	// clear, so lanes 1 and 3 keep x, and INT32_MIN has nothing but the top bit and takes y. Lanes
	// 0 and 2 are compared as bits because a NaN equals nothing and -0.0 equals 0.0.
	EXPECT_EQ(out.At<uint32_t>(0), BitsOf<uint32_t>(kNaN));
	EXPECT_EQ(out.At<float>(1), 1.0f);
	EXPECT_EQ(out.At<uint32_t>(2), 0u);
	EXPECT_EQ(out.At<float>(3), 4.0f);

	/* The sign bit alone from b: a with b's sign. */
	run("bitselect_f", Lanes::Of({3.5f}), Lanes::Of({-1.0f}), Lanes::Of({BitsOf<float>(0x80000000u)}));
	EXPECT_EQ(out.At<float>(0), -3.5f);
	run("bitselect_c4", Lanes::Of<uint8_t>({0x0F, 0xFF, 0x00, 0xAA}), Lanes::Of<uint8_t>({0xF0, 0x00, 0xFF, 0x55}),
	    Lanes::Of<uint8_t>({0xFF, 0x0F, 0x3C, 0xFF}));
	for (int lane = 0; lane < 4; ++lane)
	{
		const uint8_t a[] = {0x0F, 0xFF, 0x00, 0xAA};
		const uint8_t b[] = {0xF0, 0x00, 0xFF, 0x55};
		const uint8_t s[] = {0xFF, 0x0F, 0x3C, 0xFF};
		// A set bit of s takes the bit of b, a clear one that of a: in lane 1, (0x00 & 0x0F) |
		// (0xFF & 0xF0) is 0xF0. The operators work on ints, so the cast drops the high bits that
		// ~ sets.
		EXPECT_EQ(out.At<uint8_t>(lane), uint8_t((b[lane] & s[lane]) | (a[lane] & ~s[lane]))) << lane;
	}

	struct Reduction
	{
		const char *entry;
		Lanes operand;
		int32_t want;
	};
	// any and all on integers look at the top bit of each lane, not at zero or nonzero. Thus {1,
	// 1, 1, 0x7FFFFFFF} has no true lane for any, and the single 3 among negative numbers makes
	// all false.
	const Reduction reductions[] = {
		{"any_i4", Lanes::Of({0, 0, 0, -1}), 1},
		{"any_i4", Lanes::Of({1, 1, 1, 0x7FFFFFFF}), 0},
		{"all_i4", Lanes::Of({-1, -2, -3, -4}), 1},
		{"all_i4", Lanes::Of({-1, -2, 3, -4}), 0},
		{"any_s", Lanes::Of<int16_t>({-32768}), 1},
		{"any_s", Lanes::Of<int16_t>({32767}), 0},
		{"all_i", Lanes::Of({-5}), 1},
		{"all_i", Lanes::Of({5}), 0},
		{"all_l2", Lanes::Of<int64_t>({INT64_MIN, -1}), 1},
		{"all_l2", Lanes::Of<int64_t>({INT64_MIN, 0x7FFFFFFFFFFFFFFF}), 0},
	};
	for (const Reduction &r : reductions)
	{
		run(r.entry, r.operand);
		EXPECT_EQ(out.At<int32_t>(0), r.want) << r.entry;
	}

	/* Only the low bits of a mask lane count: 5 is lane 1 of four. */
	run("shuffle_4", Lanes::Of({10, 11, 12, 13}), Lanes::Of<uint32_t>({3, 2, 1, 0, 5, 0xFFFFFFFF, 8, 6}));
	// The source has four lanes, so two mask bits count: 5 & 3 is 1 and gives 11, 0xFFFFFFFF & 3
	// is 3 and gives 13, 8 & 3 is 0 and gives 10, 6 & 3 is 2 and gives 12.
	const int32_t shuffled[] = {13, 12, 11, 10, 11, 13, 10, 12};
	for (int lane = 0; lane < 8; ++lane)
	{
		EXPECT_EQ(out.At<int32_t>(lane), shuffled[lane]) << lane;
	}
	/* 4 is y's lane 0, 9 is x's lane 1 (9 & 7). */
	run("shuffle2_4", Lanes::Of({1.0f, 2.0f, 3.0f, 4.0f}), Lanes::Of({5.0f, 6.0f, 7.0f, 8.0f}),
	    Lanes::Of<uint32_t>({4, 9, 7, 0}));
	// Two sources of four lanes make eight, so three mask bits count: 0 to 3 index x and 4 to 7
	// index y, which makes 7 the last lane of y, 8.0.
	EXPECT_EQ(out.At<float>(0), 5.0f);
	EXPECT_EQ(out.At<float>(1), 2.0f);
	EXPECT_EQ(out.At<float>(2), 8.0f);
	EXPECT_EQ(out.At<float>(3), 1.0f);
}

TEST_F(RelationalBuiltinsTest, ShaderAnyAllAndNot)
{
	WrapperModule wrappers;
	wrappers.Add("any", {"i1", 0}, "_Z3anyDv4_b", {{"i1", 4}});
	wrappers.Add("all", {"i1", 0}, "_Z3allDv4_b", {{"i1", 4}});
	wrappers.Add("not", {"i1", 2}, "_Z3notDv2_b", {{"i1", 2}});
	ASSERT_TRUE(Build(wrappers, kGLSL));
	EXPECT_TRUE(module->getFunction("_Z3notDv2_b")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	WrapperEntry *any = Entry("any");
	WrapperEntry *all = Entry("all");
	// The variable cannot be called not, which C++ reserves as another spelling of the operator !.
	WrapperEntry *negate = Entry("not");
	ASSERT_TRUE(any && all && negate);
	Lanes out;
	/* Boolean vectors in memory: one bit per lane, lane 0 lowest. */
	for (uint8_t bits = 0; bits < 16; ++bits)
	{
		// The sixteen values cover every combination of four lanes: any is false only for 0, all
		// is true only for 15.
		Run(any, out, Lanes::Of<uint8_t>({bits}));
		EXPECT_EQ(out.At<int32_t>(0), bits != 0 ? 1 : 0) << int(bits);
		Run(all, out, Lanes::Of<uint8_t>({bits}));
		EXPECT_EQ(out.At<int32_t>(0), bits == 15 ? 1 : 0) << int(bits);
	}
	Run(negate, out, Lanes::Of<uint8_t>({0x1}));
	// Input 0x1 sets lane 0 alone, so the negation clears lane 0 and sets lane 1. The operand is
	// packed into bits, but the result is read as one 32-bit value per lane.
	EXPECT_EQ(out.At<int32_t>(0), 0);
	EXPECT_EQ(out.At<int32_t>(1), 1);
}

/* A declaration no front end makes: the expansion leaves it alone and
 * fails the compile instead of converting between shapes. */
TEST_F(RelationalBuiltinsTest, DeclarationsOfOtherShapesAreRefused)
{
	// Each row breaks one thing the name promises: a scalar or too short result for vector
	// operands, integer operands of isequal, a float result of a shader compare, any on a float, a
	// shuffle whose mask and result differ in length, and the shader any on a single bool.
	const char *const refused[][2] = {
		{"i32 @_Z7isequalDv4_fS_(<4 x float>, <4 x float>)", kOpenCL},
		{"<2 x i32> @_Z5isnanDv4_f(<4 x float>)", kOpenCL},
		{"i32 @_Z7isequalii(i32, i32)", kOpenCL},
		{"float @_Z8lessThanDv2_fS_(<2 x float>, <2 x float>)", kGLSL},
		{"i32 @_Z3anyf(float)", kOpenCL},
		{"<4 x i32> @_Z7shuffleDv4_iDv2_j(<4 x i32>, <2 x i32>)", kOpenCL},
		{"i1 @_Z3anyb(i1)", kGLSL},
	};
	for (const auto &row : refused)
	{
		SCOPED_TRACE(row[0]);
		SetUp();
		// Parse alone is used and the pass run by hand, because here the failure is the expected
		// outcome and has to be inspected.
		Parse(CallingModule({row[0]}, row[1]).c_str());
		ASSERT_TRUE(module);
		TargetAnalysisManagers analyses;
		BuiltinsWriterPass(BuiltinsWriterOptions()).run(*module, analyses.modules);
		// Asserted before the next check, whose front() needs at least one recorded failure.
		ASSERT_TRUE(FlushCompileFailures(*module));
		EXPECT_NE(GetCompileFailures(*module).front().find("does not take"), std::string::npos);
		for (llvm::Function &function : *module)
		{
			// The calling function, user, has a body from the start; any other function with a
			// body would mean that the expansion was written despite the refusal.
			if (function.getName() != "user")
			{
				EXPECT_TRUE(function.isDeclaration()) << function.getName().str();
			}
		}
	}
}

} // namespace

namespace
{

/* Every row of the relational, integer, geometric and matrix groups has
 * its handler, but the matrix rows the math generators will write. */
TEST(ExpansionRegistryTest, RowsOfTheseGroupsNameRealFactories)
{
	const BuiltinRegistry &registry = InitialiseBuiltinRegistry();
	struct Api
	{
		// The index into registry.lists: the rows below use 0 for the OpenCL names, 1 for the GLSL
		// ones and 2 for the SPIR-V ones.
		size_t list;
		// Names in this list must have a factory other than PendingBuiltinFactory, those in
		// pending exactly that one, so a name moves from one list to the other when its handler is
		// registered.
		std::vector<const char *> written;
		std::vector<const char *> pending;
	};
	const Api apis[] = {
		{0,
	     {"isequal",
	      "isnotequal",
	      "isgreaterequal",
	      "isgreater",
	      "islessequal",
	      "isless",
	      "islessgreater",
	      "isordered",
	      "isunordered",
	      "isfinite",
	      "isinf",
	      "isnan",
	      "shuffle",
	      "shuffle2",
	      "select",
	      "bitselect",
	      "all",
	      "any",
	      "signbit",
	      "abs",
	      "abs_diff",
	      "add_sat",
	      "ZUL::AddSat",
	      "ZUL::SDotAccSat",
	      "ZUL::UDotAccSat",
	      "ZUL::SUDotAccSat",
	      "ZUL::USDotAccSat",
	      "ZUL::SDot",
	      "ZUL::UDot",
	      "ZUL::SUDot",
	      "ZUL::USDot",
	      "dot_acc_sat",
	      "dot_4x8packed_uu_uint",
	      "dot_4x8packed_ss_int",
	      "dot_4x8packed_us_int",
	      "dot_4x8packed_su_int",
	      "dot_acc_sat_4x8packed_uu_uint",
	      "dot_acc_sat_4x8packed_ss_int",
	      "dot_acc_sat_4x8packed_us_int",
	      "dot_acc_sat_4x8packed_su_int",
	      "hadd",
	      "rhadd",
	      "clz",
	      "ctz",
	      "mad24",
	      "mul24",
	      "mad_hi",
	      "mul_hi",
	      "mad_sat",
	      "rotate",
	      "sub_sat",
	      "popcount",
	      "upsample",
	      "native_distance",
	      "native_length",
	      "native_normalize",
	      "cross",
	      "dot",
	      "distance",
	      "length",
	      "normalize",
	      "vec_step",
	      "fast_distance",
	      "fast_length",
	      "fast_normalize",
	      "isnormal"},
	     {}},
		{1,
	     {"any",
	      "all",
	      "not",
	      "greaterThanEqual",
	      "greaterThan",
	      "lessThanEqual",
	      "lessThan",
	      "notEqual",
	      "equal",
	      "isinf",
	      "usubBorrow",
	      "ZUL::AddSat",
	      "ZUL::SDotAccSat",
	      "ZUL::UDotAccSat",
	      "ZUL::SUDotAccSat",
	      "ZUL::SDot",
	      "ZUL::UDot",
	      "ZUL::SUDot",
	      "cross",
	      "dot",
	      "distance",
	      "length",
	      "length_native",
	      "layoutStd430",
	      "layoutStd140",
	      "layoutPacked",
	      "compareneq",
	      "compare",
	      "fadd",
	      "fsub",
	      "fmul",
	      "fdiv",
	      "transpose",
	      "determinant",
	      "inverse",
	      "outerProduct",
	      "matrixCompMult"},
	     {}},
		{2, {"any", "all", "isinf", "isnan", "ZUL::SDot", "fadd", "compare"}, {}},
	};
	for (const Api &api : apis)
	{
		for (const char *name : api.written)
		{
			const BuiltinRegistration *record = FindBuiltin(registry.lists[api.list], name);
			// An ASSERT, since record is dereferenced on the next line; a name absent from its
			// list therefore ends the test at once.
			ASSERT_NE(record, nullptr) << name;
			EXPECT_NE(record->factory, PendingBuiltinFactory) << api.list << " " << name;
		}
		for (const char *name : api.pending)
		{
			const BuiltinRegistration *record = FindBuiltin(registry.lists[api.list], name);
			ASSERT_NE(record, nullptr) << name;
			EXPECT_EQ(record->factory, PendingBuiltinFactory) << api.list << " " << name;
		}
	}
	/* The SPIR-V forms of isinf and isnan are their own. */
	EXPECT_NE(FindBuiltin(registry.lists[2], "isinf")->factory, FindBuiltin(registry.lists[0], "isinf")->factory);
	// The factories must differ because the SPIR-V forms keep their test under the fast-math
	// options where the OpenCL forms fold to a constant.
	EXPECT_NE(FindBuiltin(registry.lists[2], "isnan")->factory, FindBuiltin(registry.lists[0], "isnan")->factory);
}

} // namespace
