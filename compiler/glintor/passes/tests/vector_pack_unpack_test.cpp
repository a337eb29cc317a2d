/*
 * Aggregate splitting, word-sized vector accesses and bit-cast re-typing:
 * the shapes the pass builds, the shortcuts through the hardware
 * conversions, what it leaves alone, and (run on the host) that the word
 * accesses read and write the same bytes as the accesses they replace.
 */
#include <cstring>
#include <random>
#include <regex>

#include "passes/tests/host_run_support.h"
#include "passes/tests/pass_test_support.h"
#include "passes/vector_pack_unpack.h"

namespace
{

// RunOn appends one of these texts to the function body to mark the module's API. Both define !0,
// so a body must not use that number itself.
const char *const kOpenCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
const char *const kGLSL = "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";

class VectorPackUnpackTest : public PassTest
{
  protected:
	// Parses the body, runs the pass on @f and returns the printed function. The function under
	// test must be called f, and lastPreserved describes the latest call only.
	std::string RunOn(const std::string &body, const char *api = kOpenCL)
	{
		Parse((body + api).c_str());
		// Cached results are keyed by the function's address, and a newly parsed function may get
		// the address of an old one. Without the clear, the pass could be handed results for a
		// function that no longer exists.
		analyses.functions.clear();
		lastPreserved = RunOnFunctionWithTargetAnalyses(VectorPackUnpackPass(), "f");
		return PrintIR(module->getFunction("f"));
	}

	/* Occurrences of the text; a bare name counts the values it defines. */
	static unsigned Count(const std::string &text, const std::string &what)
	{
		// Text with a space is searched for literally. Text without one is taken as a value name,
		// and its definitions are counted with any number LLVM appended: "RawLoad" matches both
		// "%RawLoad = " and "%RawLoad5 = ", but not their uses.
		if (what.find(' ') == std::string::npos)
		{
			const std::regex definition("%" + what + "[0-9]* = ");
			return static_cast<unsigned>(
				std::distance(std::sregex_iterator(text.begin(), text.end(), definition), std::sregex_iterator()));
		}
		unsigned count = 0;
		// Advances by one character, so overlapping occurrences count as well.
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			++count;
		return count;
	}

	llvm::PreservedAnalyses lastPreserved;
};

struct ShapeCase
{
	const char *name;
	const char *type; /* of %p and %q */
	const char *body;
	// Pairs of a text and how often Count must find it in the printed function; 0 demands that it
	// is absent.
	std::vector<std::pair<const char *, unsigned>> counts;
};

TEST_F(VectorPackUnpackTest, NarrowVectorsAreAccessedAsWords)
{
	// The counts follow from the sizes. <4 x half> has 8 bytes and is read as two words; <3 x i16>
	// has 6 and is written as a word and a half word. <3 x i8> is written as three single bytes,
	// since a word would also overwrite the byte behind them. In the load and store cases the
	// volatile access at the other end gives the value a user or a source that may not be dropped.
	const ShapeCase cases[] = {
		{"<4 x i8> load",
	     "<4 x i8>",
	     "  %v = load <4 x i8>, <4 x i8> addrspace(1)* %p, align 4\n"
	     "  store volatile <4 x i8> %v, <4 x i8> addrspace(1)* %q, align 4\n",
	     {{"RawLoad", 1},
	      {"lshr i32 %RawLoad, 8", 1},
	      {"lshr i32 %RawLoad, 16", 1},
	      {"lshr i32 %RawLoad, 24", 1},
	      {"= trunc i32", 4},
	      {"UnpackedResult", 4}}},
		{"<3 x i8> store",
	     "<3 x i8>",
	     "  %v = load volatile <3 x i8>, <3 x i8> addrspace(1)* %p, align 4\n"
	     "  store <3 x i8> %v, <3 x i8> addrspace(1)* %q, align 4\n",
	     {{"store i8", 3}, {"store i32", 0}}},
		{"<3 x i16> store",
	     "<3 x i16>",
	     "  %v = load volatile <3 x i16>, <3 x i16> addrspace(1)* %p, align 8\n"
	     "  store <3 x i16> %v, <3 x i16> addrspace(1)* %q, align 8\n",
	     {{"store i32", 1}, {"store i16", 1}}},
		{"<4 x half> load",
	     "<4 x i8>",
	     "  %v = load <4 x half>, <4 x half> addrspace(3)* %l, align 8\n"
	     "  store volatile <4 x half> %v, <4 x half> addrspace(1)* %h, align 8\n",
	     {{"RawLoad", 2}, {"VecUnpackI16ToHalf", 4}, {"= bitcast i16", 4}}},
		{"words bit-cast to halves",
	     "<4 x i8>",
	     "  %w = load volatile i32, i32 addrspace(1)* %i\n"
	     "  %v = bitcast i32 %w to <2 x i16>\n"
	     "  store <2 x i16> %v, <2 x i16> addrspace(1)* %s, align 4\n",
	     {{"store i32 %w", 1}}},
		{"elements narrower than a byte",
	     "<4 x i8>",
	     "  %v = load <8 x i4>, <8 x i4> addrspace(1)* %n, align 4\n"
	     "  store <8 x i4> %v, <8 x i4> addrspace(1)* %n, align 4\n",
	     {{"load <8 x i4>", 1}, {"store <8 x i4>", 1}}},
		{"private memory",
	     "<4 x i8>",
	     "  %v = load <4 x i8>, <4 x i8>* %private, align 4\n  store <4 x i8> %v, <4 x i8>* %private, align 4\n",
	     {{"load <4 x i8>", 1}, {"store <4 x i8>", 1}}},
	};
	for (const ShapeCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string type = c.type;
		// All cases share one signature. %p and %q are cast to the type of the case, while bodies
		// that need another element type or address space use the remaining parameters directly.
		const std::string text =
			RunOn("define void @f(<4 x i8> addrspace(1)* %p0, <4 x i8> addrspace(1)* %q0, "
		          "<4 x half> addrspace(3)* %l, <4 x half> addrspace(1)* %h, i32 addrspace(1)* %i, "
		          "<2 x i16> addrspace(1)* %s, <8 x i4> addrspace(1)* %n, <4 x i8>* %private) {\n"
		          "  %p = bitcast <4 x i8> addrspace(1)* %p0 to " +
		          type + " addrspace(1)*\n  %q = bitcast <4 x i8> addrspace(1)* %q0 to " + type + " addrspace(1)*\n" +
		          c.body + "  ret void\n}\n");
		// The printed function goes into the message, because a wrong count alone does not show
		// which shape was built.
		for (const auto &count : c.counts)
			EXPECT_EQ(Count(text, count.first), count.second) << count.first << "\n" << text;
	}
}

TEST_F(VectorPackUnpackTest, ConversionsGoThroughTheHardwareUnpackAndPack)
{
	// IR cannot call an undeclared function, so each text starts with all the declarations,
	// including those its body does not use.
	const std::string declarations = "declare <4 x float> @_Z14convert_float4Dv4_h(<4 x i8>)\n"
									 "declare <4 x float> @_Z14convert_float4Dv4_c(<4 x i8>)\n"
									 "declare <3 x float> @_Z14convert_float3Dv3_h(<3 x i8>)\n"
									 "declare <4 x i8> @_Z14convert_uchar4Dv4_f(<4 x float>)\n"
									 "declare <4 x i8> @_Z18convert_uchar4_rteDv4_f(<4 x float>)\n";
	std::string text = RunOn(declarations + "define <4 x float> @f(<4 x i8> addrspace(1)* %p) {\n"
	                                        "  %v = load <4 x i8>, <4 x i8> addrspace(1)* %p, align 4\n"
	                                        "  %c = call <4 x float> @_Z14convert_float4Dv4_h(<4 x i8> %v)\n"
	                                        "  ret <4 x float> %c\n}\n");
	// The four bytes are read as one word, which is then the input of the unpack.
	EXPECT_EQ(Count(text, "RawLoad = load i32"), 1u) << text;
	// The h in the mangled name is unsigned char, so the unsigned unpack is expected; the next
	// text uses c, plain char, and expects the signed one.
	EXPECT_EQ(Count(text, "call <4 x float> @llvm.qlu.unpacku"), 1u) << text;
	EXPECT_EQ(Count(text, "convert_float4"), 0u) << text;

	text = RunOn(declarations + "define <4 x float> @f(<4 x i8> addrspace(1)* %p) {\n"
	                            "  %v = load <4 x i8>, <4 x i8> addrspace(1)* %p, align 4\n"
	                            "  %c = call <4 x float> @_Z14convert_float4Dv4_c(<4 x i8> %v)\n"
	                            "  ret <4 x float> %c\n}\n");
	// The dot behind "unpack" keeps this from matching the unsigned "unpacku".
	EXPECT_EQ(Count(text, "call <4 x float> @llvm.qlu.unpack."), 1u) << text;

	text = RunOn(declarations + "define void @f(<4 x float> %x, <4 x i8> addrspace(1)* %p) {\n"
	                            "  %c = call <4 x i8> @_Z14convert_uchar4Dv4_f(<4 x float> %x)\n"
	                            "  store <4 x i8> %c, <4 x i8> addrspace(1)* %p, align 4\n"
	                            "  %r = call <4 x i8> @_Z18convert_uchar4_rteDv4_f(<4 x float> %x)\n"
	                            "  store <4 x i8> %r, <4 x i8> addrspace(1)* %p, align 4\n"
	                            "  ret void\n}\n");
	// Only the conversion without a rounding suffix may use the hardware pack, hence one call for
	// two conversions.
	EXPECT_EQ(Count(text, "call i32 @llvm.qlu.packu"), 1u) << text;
	// Both results are stored as a single word, whichever way they were packed.
	EXPECT_EQ(Count(text, "store i32"), 2u) << text;
	EXPECT_EQ(Count(text, "PackShr"), 3u) << "the rounding conversion takes the general path\n" << text;

	/* An integer word bit-cast to bytes only for a conversion. */
	text = RunOn(declarations + "define <4 x float> @f(i32 %w) {\n"
	                            "  %b = bitcast i32 %w to <4 x i8>\n"
	                            "  %c = call <4 x float> @_Z14convert_float4Dv4_h(<4 x i8> %b)\n"
	                            "  ret <4 x float> %c\n}\n");
	// There is no load in this function: %w itself must become the operand of the unpack, so the
	// whole call is compared.
	EXPECT_NE(text.find("%VectorUnpck = call <4 x float> @llvm.qlu.unpacku.v4f32.i32(i32 %w, i32 8)"),
	          std::string::npos)
		<< text;
	EXPECT_EQ(Count(text, "bitcast"), 0u) << text;
}

TEST_F(VectorPackUnpackTest, AggregatesAreSplitWhereTheWriterNeedsIt)
{
	// One body for both APIs: a nested structure, an array that is stored, and an array whose
	// loaded value goes only into a volatile store.
	const std::string body = "%inner = type { i32, float }\n%outer = type { %inner, i32 }\n"
							 "define void @f(%outer addrspace(1)* %p, %outer addrspace(1)* %q, [4 x i8]* %b, "
							 "[2 x i32]* %w) {\n"
							 "  %v = load %outer, %outer addrspace(1)* %p\n"
							 "  store %outer %v, %outer addrspace(1)* %q\n"
							 "  store [4 x i8] zeroinitializer, [4 x i8]* %b\n"
							 "  %x = load [2 x i32], [2 x i32]* %w\n"
							 "  store volatile [2 x i32] %x, [2 x i32]* %w\n"
							 "  ret void\n}\n";
	std::string text = RunOn(body, kOpenCL);
	// Checked before the second RunOn, which overwrites lastPreserved.
	EXPECT_FALSE(lastPreserved.areAllPreserved());
	EXPECT_EQ(Count(text, "load %outer"), 1u) << "OpenCL keeps structure loads\n" << text;
	// Four addresses fit the two levels of the structure: two members of %outer and, for the
	// nested one, two of %inner.
	EXPECT_EQ(Count(text, "ExpandStPtr"), 4u) << text;
	// One address for each byte of the [4 x i8] store. The volatile [2 x i32] store would add two
	// more if it were split.
	EXPECT_EQ(Count(text, "ExpandArrayStPtr"), 4u) << text;
	EXPECT_EQ(Count(text, "load [2 x i32]"), 1u) << text;
	// The same body as GLSL: now the structure load is split as well, again with two addresses per
	// level.
	text = RunOn(body, kGLSL);
	EXPECT_EQ(Count(text, "load %outer"), 0u) << text;
	EXPECT_EQ(Count(text, "ExplodeLdPtr"), 4u) << text;
}

TEST_F(VectorPackUnpackTest, BitCastsBetweenElementWidthsAreRetyped)
{
	// Two of the four casts change the element width between vector elements and words, %a and %s;
	// %b and %c must stay. The extracts and additions lead each result to the return value, so
	// none of the casts is dead.
	std::string text = RunOn("define i32 @f(<4 x i8> %v, <4 x float> %x, i64 %l, <2 x i32> %d) {\n"
	                         "  %a = bitcast <4 x i8> %v to i32\n"
	                         "  %b = bitcast <4 x float> %x to <4 x i32>\n"
	                         "  %c = bitcast i64 %l to <2 x i32>\n"
	                         "  %s = bitcast <2 x i32> %d to <4 x i16>\n"
	                         "  %e = extractelement <4 x i32> %b, i32 0\n"
	                         "  %g = extractelement <2 x i32> %c, i32 0\n"
	                         "  %h = extractelement <4 x i16> %s, i32 3\n"
	                         "  %hw = zext i16 %h to i32\n"
	                         "  %r1 = add i32 %a, %e\n  %r2 = add i32 %r1, %g\n  %r3 = add i32 %r2, %hw\n"
	                         "  ret i32 %r3\n}\n");
	// %a joins four bytes into a word: four zero extensions but only three shifts, as the lowest
	// byte is already in place. The extension of %h is from i16 and does not match.
	EXPECT_EQ(Count(text, "zext i8"), 4u) << text;
	EXPECT_EQ(Count(text, "shl i32"), 3u) << text;
	EXPECT_NE(text.find("%b = bitcast <4 x float> %x to <4 x i32>"), std::string::npos) << text;
	EXPECT_NE(text.find("%c = bitcast i64 %l to <2 x i32>"), std::string::npos) << text;
	// %s takes four halves out of two words: four truncations, and a right shift only for the
	// upper half of each word, which makes two.
	EXPECT_EQ(Count(text, "trunc i32"), 4u) << text;
	EXPECT_EQ(Count(text, "lshr i32"), 2u) << text;

	// With nothing to rewrite, the pass must report that everything is preserved.
	RunOn("define void @f() {\n  ret void\n}\n");
	EXPECT_TRUE(lastPreserved.areAllPreserved());
}

class VectorPackUnpackHostTest : public VectorPackUnpackTest
{
  protected:
	using Copy = void(uint8_t *, uint8_t *);
	// A member of the fixture, so the compiled functions can still be called for as long as the
	// test runs.
	HostRunner host;
};

/* The words the rewritten accesses read and write are the bytes of the
 * original accesses: both versions run on the host over random bytes. */
TEST_F(VectorPackUnpackHostTest, WordAccessesMoveTheSameBytes)
{
	// Covers sizes from 3 to 12 bytes, among them the three-element vectors, which do not fill a
	// whole number of words or a power of two.
	const char *const types[] = {"<4 x i8>",   "<3 x i8>", "<3 x i16>", "<2 x i16>",
	                             "<4 x half>", "<8 x i8>", "<4 x i16>", "<3 x i32>"};
	std::mt19937 random(104);
	for (const char *type : types)
	{
		SCOPED_TRACE(type);
		const std::string t = type;
		const std::string body = "define void @f(i8 addrspace(1)* %in, i8 addrspace(1)* %out) {\n"
		                         "  %p = bitcast i8 addrspace(1)* %in to " +
		                         t + " addrspace(1)*\n  %q = bitcast i8 addrspace(1)* %out to " + t +
		                         " addrspace(1)*\n  %v = load " + t + ", " + t +
		                         " addrspace(1)* %p, align 8\n  store " + t + " %v, " + t +
		                         " addrspace(1)* %q, align 8\n  ret void\n}\n";
		Parse((body + kOpenCL).c_str());
		// The original has to be compiled from its printed text now, because the pass rewrites
		// this very module.
		Copy *before = host.Compile<Copy>(PrintIR(*module), "f");
		RunOnFunctionWithTargetAnalyses(VectorPackUnpackPass(), "f");
		// Drops what was cached for this function before the next type's Parse replaces the
		// module.
		analyses.functions.clear();
		Copy *after = host.Compile<Copy>(PrintIR(*module), "f");
		ASSERT_NE(before, nullptr);
		ASSERT_NE(after, nullptr);
		for (int round = 0; round < 16; ++round)
		{
			// The IR promises 8-byte alignment for both pointers, and these buffers satisfy it.
			// Their 32 bytes exceed the largest type, so there is room to notice a write past its
			// end.
			alignas(16) uint8_t input[32];
			alignas(16) uint8_t expected[32];
			alignas(16) uint8_t actual[32];
			for (int i = 0; i < 32; ++i)
				input[i] = expected[i] = actual[i] = static_cast<uint8_t>(random());
			// Both destinations start with the same bytes, drawn anew so that they differ from the
			// input. A store that is missing then shows up, as does one that is too wide, such as
			// a word written for <3 x i8>.
			for (int i = 0; i < 32; ++i)
				expected[i] = actual[i] = static_cast<uint8_t>(random());
			before(input, expected);
			after(input, actual);
			// Compares the whole buffers and not just the bytes of the type, so the bytes behind
			// the value must be untouched too.
			EXPECT_EQ(std::memcmp(expected, actual, sizeof(actual)), 0) << PrintIR(*module);
		}
	}
}

} // namespace
