/*
 * Checks how an option string becomes build settings in two steps: the parser takes out the
 * options it handles and leaves the rest in `remaining`, then the Clang check turns that rest into
 * separate words or refuses it. Parsed runs both steps in its constructor, so a test sees the
 * state after both, with errors from either one gathered in the same options object. The table
 * tests walk rows of input and expected values, the others look at single settings. Memory access
 * bits are read back from the request, because the parser writes them there and not into the
 * options.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opencl/build_options.h"

namespace
{

struct Parsed
{
	// Input and output at once: the parser reads the defaults and flags from it and writes
	// `memoryAccessFlags` back into it.
	OCLCompileRequest request = {};
	OCLBuildOptions options;
	std::vector<std::string> clangWords;

	explicit Parsed(const char *text, uint8_t flags1 = 0)
	{
		// Two different non-zero defaults, so that a test can tell which of them reached which
		// option field.
		request.defaultSharedRegs = 4;
		request.defaultTempRegs = 16;
		request.flags1 = flags1;
		request.options = text;
		// The check reads what the parser left behind, so it has to come second. With
		// "-cl-std=CL4.0" the parser logs the bad value but leaves the option in place, and the
		// check then logs it again as unsupported.
		ParseBuildOptions(request, options);
		clangWords = CheckClangOptions(options);
	}

	std::string Words() const
	{
		// The bar shows where one word ends and the next begins: "-D M" must come out as the
		// single word "-DM", which a join by spaces would not tell apart from two words.
		std::string joined;
		for (const std::string &word : clangWords)
		{
			joined += (joined.empty() ? "" : "|") + word;
		}
		return joined;
	}
};

/* One option string, what the parser leaves, what Clang is handed and the
 * log. */
struct OptionCase
{
	const char *options;
	// Compared exactly, blanks included. Taking the first option out of "-num-temp-regs  -w"
	// leaves "  -w ", with two blanks in front and one behind.
	const char *remaining;
	const char *clangWords;
	// True when either step found an error, not just the parser.
	bool error;
	const char *log;
};

// The rows also fix which step reports what. "-num-temp-regs x12" is taken out together with its
// bad value and logged once, while "-x c++" stays in the string and gets three messages: one for
// the value and one for each of the two words the check then meets.
const OptionCase OPTION_CASES[] = {
	{"", "", "", false, ""},
	{"-cl-std=CL2.0 -create-library -g", "", "", false, ""},
	{"-DN=4 -D M -UX -Iinc -I sub/dir -w -Werror", " -DN=4 -D M -UX -Iinc -I sub/dir -w -Werror ",
     "-DN=4|-DM|-UX|-Iinc|-Isub/dir|-w|-Werror", false, ""},
	{"-cl-std=CL1.2 -cl-uniform-work-group-size", " -cl-uniform-work-group-size ", "-cl-uniform-work-group-size", false,
     ""},
	{"-cl-fast-relaxed-math -cl-mad-enable", " -cl-fast-relaxed-math -cl-mad-enable ",
     "-cl-fast-relaxed-math|-cl-mad-enable", false, ""},
	{"-cl-denorms-are-zero", " -fdenormal-fp-math-f32=preserve-sign ", "-fdenormal-fp-math-f32=preserve-sign", false,
     ""},
	{"-cl-std=CL4.0", " -cl-std=CL4.0 ", "", true,
     "Invalid argument for -cl-std: 'CL4.0'.\nunsupported option '-cl-std=CL4.0'.\n"},
	{"-cl-std=", " -cl-std= ", "", true, "Argument required for -cl-std.\nunsupported option '-cl-std='.\n"},
	{"-spir-std=2.0", " -spir-std=2.0 ", "", true,
     "Invalid argument for -spir-std: '2.0'.\nunsupported option '-spir-std=2.0'.\n"},
	{"-x", " -x ", "", true, "Argument required for -x.\nunsupported option '-x'.\n"},
	{"-x c++", " -x c++ ", "", true,
     "Invalid argument for -x: 'c++'.\nunsupported option '-x'.\nunsupported option 'c++'.\n"},
	{"-num-temp-regs  -w", "  -w ", "-w", true, "Argument required for  -num-temp-regs  .\n"},
	{"-num-temp-regs x12", "", "", true, "Invalid argument for -num-temp-regs: 'x12'.\n"},
	{"-unroll-threshold 99999999999", "", "", true, "Invalid argument for -unroll-threshold: '99999999999'.\n"},
	{"-dma-coherence=", "", "", true,
     "Argument required for  -dma-coherence= .\nInvalid value of -dma-coherence=''. Usage: -dma-coherence=<slc/mcu>.\n"},
	{"-dma-target=ld,xx", "", "", true, "Invalid value of -dma-target='ld,xx'. Usage: -dma-target=<atomic,ld,st>.\n"},
	/* Hostile: options that would make Clang write or read host files. */
	{"-o /tmp/out.bc", " -o /tmp/out.bc ", "", true, "unsupported option '-o'.\nunsupported option '/tmp/out.bc'.\n"},
	{"-include /etc/passwd", " -include /etc/passwd ", "", true,
     "unsupported option '-include'.\nunsupported option '/etc/passwd'.\n"},
	{"-MD -MF deps.d", " -MD -MF deps.d ", "", true,
     "unsupported option '-MD'.\nunsupported option '-MF'.\nunsupported option 'deps.d'.\n"},
	{"-save-temps -Xclang -load", " -save-temps -Xclang -load ", "", true,
     "unsupported option '-save-temps'.\nunsupported option '-Xclang'.\nunsupported option '-load'.\n"},
	{"@/etc/options -fplugin=x.so", " @/etc/options -fplugin=x.so ", "", true,
     "unsupported option '@/etc/options'.\nunsupported option '-fplugin=x.so'.\n"},
	{"-I/etc", " -I/etc ", "", true, "unsupported option '-I/etc': include folders lie in the embedded headers.\n"},
	{"-I inc/../../etc", " -I inc/../../etc ", "", true,
     "unsupported option '-Iinc/../../etc': include folders lie in the embedded headers.\n"},
	{"-D", " -D ", "", true, "Argument required for -D.\n"},
	{"-Werror=foo -cl-ext=+all", " -Werror=foo -cl-ext=+all ", "", true,
     "unsupported option '-Werror=foo'.\nunsupported option '-cl-ext=+all'.\n"},
};

TEST(BuildOptions, OptionTable)
{
	for (const OptionCase &c : OPTION_CASES)
	{
		Parsed p(c.options);
		SCOPED_TRACE(std::string("options: \"") + c.options + "\"");
		EXPECT_EQ(p.options.remaining, c.remaining);
		EXPECT_EQ(p.Words(), c.clangWords);
		EXPECT_EQ(p.options.error, c.error);
		// The whole log is compared, so the order counts too: the parser's messages come before
		// those of the check.
		EXPECT_EQ(p.options.messages.str(), c.log);
	}
}

TEST(BuildOptions, NullOptionsAndRequestDefaults)
{
	Parsed p(nullptr, OCL_FLAGS1_NON_UNIFORM_GROUPS | OCL_FLAGS1_OPT_DISABLE);
	EXPECT_EQ(p.options.remaining, "");
	EXPECT_FALSE(p.options.error);
	EXPECT_EQ(p.options.openclVersion.Number(), 120u);
	EXPECT_EQ(p.options.builtinHeaderMode, OCL_BUILTIN_HEADER_PRECOMPILED);
	// Version 1.2 has uniform work groups by default, as the next test shows, so the false here
	// comes from the request flag.
	EXPECT_FALSE(p.options.uniformWorkGroups);
	EXPECT_TRUE(p.options.optDisabled);
	EXPECT_EQ(p.options.tempRegs, 16);
	EXPECT_EQ(p.options.sharedRegs, 4);
	EXPECT_TRUE(p.options.contractionAllowed);
}

// Versions 1.0 and 1.1 select the textual header, the later ones the precompiled header. Work
// groups are uniform without asking up to 1.2; the 3.0 row needs the option to get them.
TEST(BuildOptions, VersionsSelectHeaderAndWorkGroups)
{
	const struct
	{
		const char *options;
		uint32_t version;
		uint32_t headerMode;
		bool uniform;
	} cases[] = {
		{"-cl-std=CL1.0", 100, OCL_BUILTIN_HEADER_TEXTUAL, true},
		{"-cl-std=CL1.1", 110, OCL_BUILTIN_HEADER_TEXTUAL, true},
		{"-cl-std=CL1.2", 120, OCL_BUILTIN_HEADER_PRECOMPILED, true},
		{"-cl-std=CL2.0", 200, OCL_BUILTIN_HEADER_PRECOMPILED, false},
		{"-cl-std=CL3.0 -cl-uniform-work-group-size", 300, OCL_BUILTIN_HEADER_PRECOMPILED, true},
		/* Every occurrence is handled; the last value wins. */
		{"-cl-std=CL2.0 -cl-std=CL1.1", 110, OCL_BUILTIN_HEADER_TEXTUAL, true},
	};
	for (const auto &c : cases)
	{
		Parsed p(c.options);
		SCOPED_TRACE(c.options);
		EXPECT_EQ(p.options.openclVersion.Number(), c.version);
		EXPECT_EQ(p.options.builtinHeaderMode, c.headerMode);
		EXPECT_EQ(p.options.uniformWorkGroups, c.uniform);
		// The parser uses up -cl-uniform-work-group-size at version 3.0, whereas at 1.2 the option
		// table expects it to be left over for Clang.
		EXPECT_EQ(p.options.remaining, "");
	}
}

// The settings share one word: ld is 0x8 and st is 0x10, so "ld,st" gives 0x18, and the
// persistence value is shifted left by 5, so 3 gives 0x60. Repeats are combined by OR instead of
// replacing each other: persistence 1 and then 2 gives 3. A bad name in a target list sets the
// error, but the names before it keep their bits.
TEST(BuildOptions, MemoryAccessBits)
{
	const struct
	{
		const char *options;
		uint32_t bits;
		bool error;
	} cases[] = {
		{"-dma-coherence=slc -dma-policy=bypass", 0x3, false},
		{"-dma-coherence=mcu -dma-policy=new_alloc", 0x0, false},
		{"-dma-target=ld,st", 0x18, false},
		{"-dma-target=atomic", 0x4, false},
		{"-dma-target=ld,xx", 0x8, true},
		{"-dma-target=ld,", 0x8, true},
		{"-dma-persistence=3", 3u << 5, false},
		{"-dma-persistence=0", 0, false},
		/* Repeats are all handled, never passed on. */
		{"-dma-target=ld -dma-target=st -dma-persistence=1 -dma-persistence=2", 0x18 | (3u << 5), false},
	};
	for (const auto &c : cases)
	{
		Parsed p(c.options);
		SCOPED_TRACE(c.options);
		EXPECT_EQ(p.request.memoryAccessFlags, c.bits);
		EXPECT_EQ(p.options.error, c.error);
		EXPECT_EQ(p.options.remaining, "");
	}
}

// A repeated number takes the last value, here 40 and not 48. Negative numbers are accepted, and
// digits followed by other characters count up to the first non-digit, so "7z" is 7, while "x12"
// in the option table is an error because it starts with no digit.
TEST(BuildOptions, NumericAndFlagOptions)
{
	Parsed p("-num-temp-regs 48 -num-shared-regs -2 -unroll-threshold 7z -lm-alignment-dwords=4 -cl-opt-disable "
	         "-debug-lines-only -num-temp-regs 40");
	EXPECT_FALSE(p.options.error) << p.options.messages.str();
	EXPECT_EQ(p.options.tempRegs, 40);
	EXPECT_EQ(p.options.sharedRegs, -2);
	EXPECT_EQ(p.options.unrollThreshold, 7);
	EXPECT_EQ(p.options.localMemoryAlignment, 4);
	EXPECT_TRUE(p.options.optDisabled);
	EXPECT_TRUE(p.options.lineTablesOnly);
	EXPECT_EQ(p.options.remaining, "");
}

// For source input the math options both set the flags and stay in the string for Clang. For SPIR
// input they set the same flags but are taken out, repeats included, because anything left over
// makes the driver refuse a SPIR build.
TEST(BuildOptions, FloatOptionsStayForClangButLeaveSpir)
{
	Parsed source("-cl-finite-math-only -cl-unsafe-math-optimizations");
	EXPECT_TRUE(source.options.noInfinities && source.options.noNaNs && source.options.unsafeMath);
	EXPECT_EQ(source.Words(), "-cl-finite-math-only|-cl-unsafe-math-optimizations");

	Parsed spir("-x spir -cl-fast-relaxed-math -cl-fast-relaxed-math -cl-mad-enable");
	EXPECT_EQ(spir.options.inputKind, OCL_INPUT_SPIR);
	EXPECT_TRUE(spir.options.noInfinities && spir.options.noNaNs && spir.options.unsafeMath);
	EXPECT_EQ(spir.options.remaining, "");

	/* The denormal option becomes a Clang option, which a SPIR build then
	 * finds left over. */
	Parsed spirDenormals("-x spir -cl-denorms-are-zero");
	EXPECT_EQ(spirDenormals.options.remaining, " -fdenormal-fp-math-f32=preserve-sign ");
}

// The last -x decides the input kind, and both the earlier one and the doubled flags must vanish
// from the string without an error.
TEST(BuildOptions, RepeatedFlagsAreAllTakenOut)
{
	Parsed p("-g -create-library -g -cl-kernel-arg-info -create-library -x spirv -x cl");
	EXPECT_TRUE(p.options.createLibrary);
	EXPECT_EQ(p.options.inputKind, OCL_INPUT_OPENCL_C);
	EXPECT_EQ(p.options.remaining, "");
	EXPECT_FALSE(p.options.error);
}

} // namespace
