/*
 * Runs whole requests through the driver's compile, build and link entry points and checks the
 * result code, the kind of stored program, its flags and its log. Tests fill a Request, run it
 * once and read the outcome from its `program`; where the content matters, the stored bitcode is
 * loaded back as an LLVM module and inspected. Here 0 is success, 2 means kernels without a
 * program, 3 a failed compile or no usable input, 6 refused options and 7 refused or unlinkable
 * modules. The later tests feed damaged input and check that the process survives it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>

#include "opencl/clang_frontend.h"
#include "opencl/driver.h"
#include "opencl/tests/driver_fixture.h"

namespace
{

using ocltest::Entry;
using ocltest::Request;

// Several tests look this kernel up by its name in the stored module, so the name has to stay as
// it is.
const char *const VECTOR_ADD = R"(
__kernel void vector_add(__global const float *a, __global const float *b, __global float *c)
{
	size_t i = get_global_id(0);
	c[i] = a[i] + b[i];
}
)";

/* One row: what goes in and what must come out. */
struct DriverCase
{
	// Shown with the trace, so that a failed expectation names its row.
	const char *name;
	Entry entry;
	const char *source;
	const char *options;
	uint8_t flags0;
	uint8_t flags1;
	uint32_t diagnosticFlags;
	int result;
	// Also "" in the rows that expect a failure, since nothing is stored then.
	const char *kind;     /* "" when none is written */
	int32_t version;      /* 0: not checked */
	// For the set and clear masks alike, 0 checks nothing, so a row lists just the bits it cares
	// about.
	uint32_t flags1Set;   /* bits that must be set in compiler flags 1 */
	uint32_t flags1Clear; /* bits that must be clear */
	uint32_t flags2Set;
	uint32_t flags2Clear;
	// Compared as a whole, but only when the row expects success.
	uint8_t programFlags; /* exact */
	const char *logText;  /* must occur in the log ("" for none) */
};

// Rows are best read against "object", the plain compile. "opt disabled" turns two of its
// expectations round: 0x4000 is now set and 0x100 clear. "fast math" likewise wants 0x40000000
// clear, and both rows with non-zero diagnostic flags want 0x1 clear. "spir options left" passes
// OpenCL C text as SPIR and still expects 6, the code for options, and not the 7 that an
// unreadable module gets.
const DriverCase DRIVER_CASES[] = {
	{"object", Entry::Compile, VECTOR_ADD, "", 0, 0, 0, 0, "BOBJ", 120, 0x00200008 | 0x40000000 | 0x100 | 0x1, 0x4000,
     0x10 | 0x80, 0x40 | 0x01001000, 0, ""},
	{"library", Entry::Compile, VECTOR_ADD, "-create-library", 0, 0, 0, 0, "BLIB", 120, 0x00200008, 0, 0x10, 0, 0, ""},
	{"build library", Entry::Build, VECTOR_ADD, "-create-library -cl-std=CL2.0", 0, 0, 0, 0, "BLIB", 200, 0, 0, 0, 0, 0,
     ""},
	{"opt disabled", Entry::Compile, VECTOR_ADD, "-cl-opt-disable", 0, 0, 0, 0, "BOBJ", 120, 0x4000, 0x100, 0x01001000,
     0, OCL_PROGRAM_OPT_DISABLED, ""},
	{"fast math", Entry::Compile, VECTOR_ADD, "-cl-fast-relaxed-math", 0, 0, 0, 0, "BOBJ", 120, 0, 0x40000000, 0, 0x80,
     0, ""},
	{"diagnostics kept", Entry::Compile, VECTOR_ADD, "", 0, 0, 0x80, 0, "BOBJ", 120, 0, 0x1, 0, 0, 0, ""},
	{"request bits", Entry::Compile, VECTOR_ADD, "", 0x02 | 0x40 | 0x80, 0x80, 0x02, 0, "BOBJ", 120, 0x10 | 0x20, 0x1,
     0x800, 0, OCL_PROGRAM_DEBUG_INFO | OCL_PROGRAM_FLAG2, ""},
	{"version 3.0", Entry::Compile, VECTOR_ADD, "-cl-std=CL3.0", 0, 0, 0, 0, "BOBJ", 300, 0, 0, 0, 0, 0, ""},
	{"bad option", Entry::Compile, VECTOR_ADD, "-cl-std=CL9.9", 0, 0, 0, 6, "", 0, 0, 0, 0, 0, 0,
     "Invalid argument for -cl-std: 'CL9.9'."},
	{"hostile option", Entry::Build, VECTOR_ADD, "-o /tmp/owned", 0, 0, 0, 6, "", 0, 0, 0, 0, 0, 0, "-o"},
	{"syntax error", Entry::Build, "__kernel void k( { }", "", 0, 0, 0, 3, "", 0, 0, 0, 0, 0, 0, "error"},
	{"undeclared", Entry::Compile, "__kernel void k(__global int *p) { *p = nothing; }", "", 0, 0, 0, 3, "", 0, 0, 0, 0,
     0, 0, "nothing"},
	{"empty source", Entry::Compile, "", "", 0, 0, 0, 0, "BOBJ", 120, 0, 0, 0, 0, 0, ""},
	{"spir options left", Entry::Compile, VECTOR_ADD, "-x spir -DX=1", 0, 0, 0, 6, "", 0, 0, 0, 0, 0, 0,
     "Unhandled command line options:  -DX=1"},
};

TEST(OCLDriver, RequestTable)
{
	for (const DriverCase &row : DRIVER_CASES)
	{
		// A new request for each row, so no flag or log carries over from the row before.
		Request request;
		request.Source(row.source).Options(row.options);
		request.request.flags0 = row.flags0;
		request.request.flags1 = row.flags1;
		request.request.diagnosticFlags = row.diagnosticFlags;
		request.Run(row.entry);
		SCOPED_TRACE(std::string(row.name) + "\n" + request.Trace());
		EXPECT_EQ(request.result, row.result);
		EXPECT_EQ(request.Kind(), row.kind);
		if (row.version != 0)
		{
			EXPECT_EQ(request.program.openclVersion, row.version);
		}
		// Each set mask must be fully present. With 0x30 expected, a value of 0x10 gives 0x10
		// after the AND and fails.
		EXPECT_EQ(request.program.compilerFlags1 & row.flags1Set, row.flags1Set);
		EXPECT_EQ(request.program.compilerFlags1 & row.flags1Clear, 0u);
		EXPECT_EQ(request.program.compilerFlags2 & row.flags2Set, row.flags2Set);
		EXPECT_EQ(request.program.compilerFlags2 & row.flags2Clear, 0u);
		if (row.result == 0)
		{
			EXPECT_EQ(request.program.programFlags, row.programFlags);
			EXPECT_NE(request.program.bitcode, nullptr);
			EXPECT_NE(request.program.bitcodeSize, 0u);
			EXPECT_EQ(request.program.diagnosticFlags, row.diagnosticFlags);
		}
		else
		{
			EXPECT_EQ(request.program.bitcode, nullptr);
		}
		// Searching for "" succeeds at position 0, so a row without log text accepts whatever the
		// log holds.
		EXPECT_NE(request.Log().find(row.logText), std::string::npos);
	}
}

// A null option string must give the same result as the empty one in the "object" row.
TEST(OCLDriver, NullOptionsAreEmpty)
{
	Request request;
	request.Source(VECTOR_ADD);
	request.nullOptions = true;
	EXPECT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	EXPECT_EQ(request.Kind(), "BOBJ");
}

TEST(OCLDriver, StoredBitcodeCarriesProgramMetadata)
{
	Request request;
	request.Source(VECTOR_ADD).Options("-cl-std=CL2.0 -cl-uniform-work-group-size");
	ASSERT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	// Declared before the module so that it is destroyed after it; an LLVM module must not outlive
	// its context.
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module = request.Stored(context);
	ASSERT_NE(module, nullptr);
	EXPECT_EQ(module->getTargetTriple(), "qlu64");
	llvm::NamedMDNode *version = module->getNamedMetadata("opencl.ocl.version");
	ASSERT_NE(version, nullptr);
	llvm::Function *kernel = module->getFunction("vector_add");
	ASSERT_NE(kernel, nullptr);
	EXPECT_EQ(kernel->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	EXPECT_NE(kernel->getMetadata("kernel_arg_type"), nullptr);
	// Contraction is allowed unless the source turns it off, so the marker must be absent here;
	// the next test covers the opposite case.
	EXPECT_EQ(module->getNamedMetadata("gpu.disablefpcontract"), nullptr);
}

TEST(OCLDriver, ContractionOffIsStoredAndSet)
{
	Request request;
	request.Source(std::string("#pragma OPENCL FP_CONTRACT OFF\n") + VECTOR_ADD);
	ASSERT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	EXPECT_EQ(request.program.compilerFlags2 & 0x50u, 0x50u);
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module = request.Stored(context);
	ASSERT_NE(module, nullptr);
	EXPECT_NE(module->getNamedMetadata("gpu.disablefpcontract"), nullptr);
}

/* The copy of the bitcode can fail: no size may then point at nothing. */
void *NoMemory(size_t)
{
	return nullptr;
}

TEST(OCLDriver, FailedBitcodeCopyLeavesNoSize)
{
	SetBitcodeAllocatorForTesting(NoMemory);
	Request request;
	request.Source(VECTOR_ADD);
	const int result = request.Run(Entry::Compile);
	// The allocator hook outlives this test, so it is reset right after the run, before later
	// tests in the same process store their bitcode.
	SetBitcodeAllocatorForTesting(nullptr);
	EXPECT_EQ(result, 3);
	EXPECT_EQ(request.program.bitcode, nullptr);
	// Checked apart from the pointer: a size left over beside a null pointer would send a reader
	// into memory that is not there.
	EXPECT_EQ(request.program.bitcodeSize, 0u);
	EXPECT_NE(request.Log().find("out of memory"), std::string::npos) << request.Trace();
}

} // namespace

namespace
{

/* Stored programs compiled from sources, to link. */
struct Objects
{
	// Add hands out pointers into these requests. Holding each one by unique_ptr keeps its address
	// fixed when the vector grows, where a plain vector of requests would move them and leave the
	// pointers dangling.
	std::vector<std::unique_ptr<Request>> compiled;

	OCLProgram *Add(const char *source, const char *options = "", uint8_t flags1 = 0)
	{
		compiled.push_back(std::make_unique<Request>());
		Request &request = *compiled.back();
		request.Source(source).Options(options);
		request.request.flags1 = flags1;
		// EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
		// in a function that returns one. The pointer is therefore handed back after a failed
		// compile too.
		EXPECT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
		return &request.program;
	}
};

// `helper` is only declared, so compiling this alone leaves an unresolved call, which a link has
// to fill from HELPER.
const char *const HELPER_USER = R"(
int helper(int value);
__kernel void user(__global int *out) { out[0] = helper(3); }
)";
const char *const HELPER = "int helper(int value) { return value * 2; }";
// Shares no symbol with the other two sources; finding `third` in the result proves that the third
// program was linked in.
const char *const THIRD = "__kernel void third(__global int *out) { out[1] = 7; }";

TEST(OCLDriver, LinksStoredPrograms)
{
	// Owns the programs that the rows point to, so it must live as long as the rows do.
	Objects objects;
	// Both failing rows expect 7 but differ in the log: the architecture row mixes a 32-bit
	// program with a 64-bit one, while the duplicate row defines `helper` twice and fails in the
	// linking itself.
	struct Row
	{
		const char *name;
		std::vector<OCLProgram *> programs;
		const char *options;
		int result;
		const char *kind;
		const char *log;
	} rows[] = {
		{"one program", {objects.Add(HELPER_USER)}, "-create-library", 0, "BLIB", ""},
		{"two programs", {objects.Add(HELPER_USER), objects.Add(HELPER)}, "-create-library", 0, "BLIB", ""},
		{"three programs",
	     {objects.Add(HELPER_USER), objects.Add(HELPER), objects.Add(THIRD)},
	     "-create-library",
	     0,
	     "BLIB",
	     ""},
		{"32 and 64 bits",
	     {objects.Add(HELPER_USER), objects.Add(HELPER, "", OCL_FLAGS1_TARGET_32BIT)},
	     "-create-library",
	     7,
	     "",
	     "Input programs target different architectures."},
		{"duplicate symbols",
	     {objects.Add(HELPER), objects.Add(HELPER)},
	     "-create-library",
	     7,
	     "",
	     "Error in linking input programs."},
		{"executable", {objects.Add(HELPER_USER), objects.Add(HELPER)}, "", 0, "BEXE", ""},
	};
	for (Row &row : rows)
	{
		Request link;
		link.description = row.name;
		link.Options(row.options);
		link.linked = row.programs;
		link.Run(Entry::Link);
		SCOPED_TRACE(link.Trace());
		EXPECT_EQ(link.result, row.result);
		EXPECT_EQ(link.Kind(), row.kind);
		EXPECT_NE(link.Log().find(row.log), std::string::npos);
		// Only successful library rows go on, since the checks below read the stored program as a
		// module.
		if (row.result != 0 || link.Kind() != "BLIB")
		{
			continue;
		}
		llvm::LLVMContext context;
		std::unique_ptr<llvm::Module> module = link.Stored(context);
		ASSERT_NE(module, nullptr);
		llvm::Function *helper = module->getFunction("helper");
		ASSERT_NE(helper, nullptr);
		// With one program `helper` stays a declaration, so a library may keep unresolved symbols;
		// with two or three programs it must have a body.
		EXPECT_EQ(helper->isDeclaration(), row.programs.size() == 1);
		EXPECT_EQ(module->getFunction("third") != nullptr, row.programs.size() == 3);
	}
}

// A link without inputs fails with 3 and writes neither a log nor bitcode, so a caller cannot
// count on finding a reason in the log.
TEST(OCLDriver, LinkWithoutProgramsLeavesTheProgram)
{
	Request link;
	link.Options("-create-library");
	EXPECT_EQ(link.Run(Entry::Link), 3);
	EXPECT_EQ(link.program.log, nullptr);
	EXPECT_EQ(link.program.bitcode, nullptr);
	EXPECT_EQ(link.Kind(), "");
}

// The kernel bears the same name as the one in VECTOR_ADD, so that SpirvInput can look up one name
// for both sources.
const char *const IMAGE_COPY = R"(
__constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
__kernel void vector_add(read_only image2d_t source, __global float4 *out)
{
	out[0] = read_imagef(source, nearest, (int2)(0, 0));
}
)";

TEST(OCLDriver, SpirvInput)
{
	// Covers both ways of marking SPIR-V input: first the option "-x spirv" with the image kernel,
	// then the request flag with no option and the plain kernel.
	for (bool byFlag : {false, true})
	{
		/* The sampler constant makes the translator seek in its input. */
		const std::vector<char> words = ocltest::MakeSpirv(byFlag ? VECTOR_ADD : IMAGE_COPY);
		ASSERT_FALSE(words.empty()) << "llvm-spirv-14 made nothing";
		OCLSpecConstInfo *info = nullptr;
		// Starts at 1 so that the 0 expected below must have been written by the call.
		uint32_t count = 1;
		EXPECT_EQ(OCLGetSPIRVSpecConstInfo(words.data(), static_cast<uint32_t>(words.size()), &info, &count), 0);
		EXPECT_EQ(count, 0u);
		OCLFreeSPIRVSpecConstInfo(info);
		Request request;
		request.Bytes(words, byFlag ? VECTOR_ADD : IMAGE_COPY).Options(byFlag ? "" : "-x spirv");
		request.request.flags0 = byFlag ? OCL_FLAGS0_SPIRV_INPUT : 0;
		ASSERT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
		EXPECT_EQ(request.Kind(), "BOBJ");
		llvm::LLVMContext context;
		std::unique_ptr<llvm::Module> module = request.Stored(context);
		ASSERT_NE(module, nullptr);
		llvm::Function *kernel = module->getFunction("vector_add");
		ASSERT_NE(kernel, nullptr);
		EXPECT_EQ(kernel->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
		/* The translator kept the argument type names. */
		EXPECT_NE(kernel->getMetadata("kernel_arg_type"), nullptr);
	}
}

/* Corrupt and truncated inputs of every kind come back as 7, never as the
 * end of the process. */
TEST(OCLDriver, CorruptInputsAreRefused)
{
	const std::vector<char> spir = ocltest::MakeSpir(VECTOR_ADD, false);
	const std::vector<char> spirv = ocltest::MakeSpirv(VECTOR_ADD);
	ASSERT_FALSE(spir.empty());
	ASSERT_FALSE(spirv.empty());
	// Takes the bytes by value, so the original stays whole for the other rows. The minimum keeps
	// resize from padding a short input with zeros.
	auto cut = [](std::vector<char> bytes, size_t size)
	{
		bytes.resize(std::min(size, bytes.size()));
		return bytes;
	};
	// XOR with a non-zero value is sure to change the byte. `at` must lie inside the vector, since
	// the index is not checked.
	auto flip = [](std::vector<char> bytes, size_t at)
	{
		bytes[at] ^= 0x55;
		return bytes;
	};
	/* The first instruction claims more words than the module has. */
	std::vector<char> oversized = spirv;
	// The SPIR-V header takes five words, 20 bytes, so the first instruction begins at byte 20.
	// Its word count is the upper half of that word, bytes 22 and 23 in little-endian order, and
	// 0xffff makes it claim 65535 words.
	oversized[22] = oversized[23] = '\xff';
	// LLVM text is accepted under "-x spir" as well as bitcode, as later tests do, so it needs bad
	// samples of its own. This one returns a value from a void function; the next is no LLVM text
	// at all.
	const std::string invalidText = "define void @f() {\n  ret i32 0\n}\n";
	const std::string badText = "this is no module";
	// The expected code is 7 for each row, so a row holds just the input and how to read it. "odd
	// spirv" drops one byte, which leaves a length that is no multiple of the four-byte word.
	struct Row
	{
		const char *name;
		std::vector<char> input;
		const char *options;
	} rows[] = {
		{"empty spir", {}, "-x spir"},
		{"truncated spir", cut(spir, spir.size() / 2), "-x spir"},
		{"spir magic flipped", flip(spir, 0), "-x spir"},
		{"spir magic only", cut(spir, 4), "-x spir"},
		{"invalid text", std::vector<char>(invalidText.begin(), invalidText.end()), "-x spir"},
		{"no module", std::vector<char>(badText.begin(), badText.end()), "-x spir"},
		{"empty spirv", {}, "-x spirv"},
		{"truncated spirv", cut(spirv, spirv.size() / 2), "-x spirv"},
		{"odd spirv", cut(spirv, spirv.size() - 1), "-x spirv"},
		{"spirv magic flipped", flip(spirv, 1), "-x spirv"},
		{"oversized spirv instruction", oversized, "-x spirv"},
	};
	for (const Row &row : rows)
	{
		Request request;
		request.Bytes(row.input, row.name).Options(row.options);
		EXPECT_EQ(request.Run(Entry::Compile), 7) << request.Trace();
		EXPECT_EQ(request.program.bitcode, nullptr);
	}
	/* Stored programs to link are read the same way. */
	Request good;
	good.Source(VECTOR_ADD);
	ASSERT_EQ(good.Run(Entry::Compile), 0);
	OCLProgram corrupt = good.program;
	// Holds the first half of a good program. `corrupt.bitcode` is a bare pointer into this
	// vector, so the vector has to stay alive until the link has run.
	std::vector<uint8_t> bytes(good.program.bitcode, good.program.bitcode + good.program.bitcodeSize / 2);
	corrupt.bitcode = bytes.data();
	corrupt.bitcodeSize = static_cast<uint32_t>(bytes.size());
	Request link;
	// The sound program comes first, so the refusal has to come from reading the second one.
	link.linked = {&good.program, &corrupt};
	link.Options("-create-library");
	EXPECT_EQ(link.Run(Entry::Link), 7) << link.Trace();
}

/* Inputs that ended the process inside LLVM or the SPIR-V translator
 * before the driver screened them; the first byte is the fuzz target's
 * road (bit 0: SPIR-V). */
TEST(OCLDriver, MalformedInputsFoundByFuzzing)
{
	for (const char *name : {"spirv_access_qualifier", "spirv_alignment", "spir_typeless_attribute"})
	{
		const std::vector<char> bytes =
			ocltest::ReadFile(std::string(KT4N_TEST_SOURCE_DIR) + "/opencl/tests/kernels/malformed/" + name + ".bin");
		// One byte selects the input kind and at least one more must follow as input; this also
		// catches a file that could not be read.
		ASSERT_GT(bytes.size(), 1u) << name;
		Request request;
		// The selecting byte is cut off before the driver sees the input. If it is 1, bit 0 is set
		// and the rest is read as SPIR-V; if it is 0, the rest is read as SPIR.
		request.Bytes(std::vector<char>(bytes.begin() + 1, bytes.end()), name)
			.Options((bytes[0] & 1) != 0 ? "-x spirv" : "-x spir");
		EXPECT_EQ(request.Run(Entry::Compile), 7) << request.Trace();
	}
}

/* Clang 14 itself crashes (a segmentation fault in its semantic analysis)
 * on this source, found by fuzzing. The compile must fail with code 3 and
 * say so in the log, in the precompiled and the textual built-in modes, and
 * the process must go on building. Run in a child, which ends with _exit:
 * the memory Clang held when it crashed is given up on purpose, and leak
 * checking at the end of this process would count it. */
TEST(OCLDriver, SourceThatCrashesClangFailsTheCompile)
{
	// Expectations that fail in the child would not reach this process, so the child sends its
	// results through this pipe as text and the parent judges them.
	int channel[2];
	ASSERT_EQ(pipe(channel), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		close(channel[0]);
		std::string report;
		// The order fixes the meaning of the parts read later: Build with CL2.0, Build with CL1.1,
		// then Compile with the same two. Even indices are therefore the precompiled mode and odd
		// ones the textual mode.
		for (const Entry entry : {Entry::Build, Entry::Compile})
		{
			for (const char *options : {"-cl-std=CL2.0", "-cl-std=CL1.1"})
			{
				Request crash;
				crash.Source("l[&3]float l[&3").Options(options);
				const int result = crash.Run(entry);
				report += std::to_string(result) + " " + crash.Log() + "|";
			}
		}
		// An ordinary compile in the same process after four crashes shows that the driver is
		// still usable.
		Request after;
		after.Source(VECTOR_ADD);
		report += std::to_string(after.Run(Entry::Compile));
		const ssize_t written = write(channel[1], report.data(), report.size());
		_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
	}
	// The parent must give up its own copy of the write end; otherwise read would wait for more
	// data even after the child has ended.
	close(channel[1]);
	std::string report;
	char buffer[512];
	ssize_t got;
	// Reads to the end before waiting for the child. Waiting first could hang both sides if the
	// report were larger than the pipe can hold.
	while ((got = read(channel[0], buffer, sizeof(buffer))) > 0)
	{
		report.append(buffer, static_cast<size_t>(got));
	}
	close(channel[0]);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 0);
	std::vector<std::string> parts;
	// Splits at the bars and keeps the last piece, which has none after it. For "3 a|0" the first
	// round takes "3 a" and moves to 4; there find gives npos, the minimum makes it 5, and "0" is
	// taken before start reaches 6 and ends the loop.
	for (size_t start = 0, end; start <= report.size(); start = end + 1)
	{
		end = std::min(report.find('|', start), report.size());
		parts.push_back(report.substr(start, end - start));
	}
	// Four crash reports and the result of the compile after them.
	ASSERT_EQ(parts.size(), 5u) << report;
	for (size_t i = 0; i < 4; ++i)
	{
		SCOPED_TRACE(parts[i]);
		EXPECT_EQ(parts[i].substr(0, 2), "3 ");
		const std::string log = parts[i].substr(2);
		/* The line saying why the compile stopped ends the log. In the
		 * precompiled mode Clang's own diagnostics come first; in the
		 * textual mode Clang crashes already in the parse that looks for
		 * the called built-ins, whose diagnostics are dropped. */
		const std::string line = OCL_FRONT_END_CRASH_LINE;
		// Without this check the unsigned subtraction below would wrap round for a log shorter
		// than the line.
		ASSERT_GE(log.size(), line.size());
		EXPECT_EQ(log.substr(log.size() - line.size()), line);
		if (i % 2 == 0)
		{
			// Position 0 means that the diagnostic opens the log. Column 3 is the '&' in "l[&3]".
			EXPECT_EQ(log.find("BuildGroup_0:1:3: error: cannot take the address of an rvalue"), 0u);
			EXPECT_EQ(log[log.size() - line.size() - 1], '\n');
		}
	}
	EXPECT_EQ(parts[4], "0");
}

/* A build whose kernels get no Uniflex program says so: the writer names
 * the arithmetic it cannot translate (here the double precision of a SPIR
 * module built for a device without it, which nothing emulates), and the
 * driver counts the kernels left without a program (it used to return 2
 * with an empty log). */
TEST(OCLDriver, KernelsWithoutProgramAreNamedInTheLog)
{
	// Writes one kernel as LLVM text: it loads a value through its pointer argument, applies the
	// operation to the value and itself, and stores the result back. Type and operation are
	// parameters, so the kernels differ in nothing else.
	auto kernel = [](const char *name, const char *type, const char *operation)
	{
		return std::string("define spir_kernel void @") + name + "(" + type + " addrspace(1)* %d) {\n  %a = load " +
		       type + ", " + type + " addrspace(1)* %d\n  %r = " + operation + " " + type + " %a, %a\n  store " + type +
		       " %r, " + type + " addrspace(1)* %d\n  ret void\n}\n";
	};
	// Two kernels use double and one uses float, so the count in the log must be 2 of 3. All three
	// share the one version node, which says 1.2.
	const std::string text = "target triple = \"spir64-unknown-unknown\"\n" + kernel("scale", "double", "fmul") +
	                         kernel("sum", "double", "fadd") + kernel("fine", "float", "fmul") +
	                         "!opencl.ocl.version = !{!0}\n!opencl.spir.version = !{!0}\n!0 = !{i32 1, i32 2}\n";
	Request build;
	build.Bytes(std::vector<char>(text.begin(), text.end()), text).Options("-x spir");
	EXPECT_EQ(build.Run(Entry::Build), 2) << build.Trace();
	const std::string log = build.Log();
	EXPECT_NE(log.find("error: the double-precision fmul in scale has no translation\n"), std::string::npos) << log;
	EXPECT_NE(log.find("error: the double-precision fadd in sum has no translation\n"), std::string::npos) << log;
	EXPECT_NE(log.find("error: 2 of the 3 kernels got no Uniflex program\n"), std::string::npos) << log;
	// Counts the kernels found and not those that got a program, so it stays 3 although two of
	// them failed.
	EXPECT_EQ(build.program.kernelCount, 3u);
}

/* With double precision on, the device's doubles are emulated: the same
 * arithmetic gives every kernel a program. */
TEST(OCLDriver, DoublePrecisionIsEmulated)
{
	Request build;
	build.Source("#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
	             "__kernel void scale(__global double *d) { d[0] = d[1] * d[2]; }\n"
	             "__kernel void sum(__global double *d) { d[0] = d[1] + d[2]; }\n");
	build.request.flags2 = OCL_FLAGS2_FP64;
	EXPECT_EQ(build.Run(Entry::Build), 0) << build.Log();
	EXPECT_EQ(build.program.kernelCount, 2u);
}

/* What the verifier refuses never reaches the rewriting: its first message
 * is the log. */
TEST(OCLDriver, VerifierRefusesBeforeRewriting)
{
	// The text parses, because LLVM text may name a value before its definition, but %u uses
	// %later ahead of the line that computes it, which the verifier refuses. The frem gives the
	// rewriting something to work on, had the module got that far.
	const std::string text = "target triple = \"spir64-unknown-unknown\"\n"
							 "define spir_kernel void @k(float %x) {\n"
							 "  %r = frem float %x, %x\n"
							 "  br label %missing\n"
							 "missing:\n"
							 "  %u = fadd float %later, 1.0\n"
							 "  %later = fadd float %u, 1.0\n"
							 "  ret void\n"
							 "}\n"
							 "!opencl.ocl.version = !{!0}\n!opencl.spir.version = !{!0}\n!0 = !{i32 1, i32 2}\n";
	Request request;
	request.Bytes(std::vector<char>(text.begin(), text.end()), text).Options("-x spir");
	EXPECT_EQ(request.Run(Entry::Compile), 7);
	EXPECT_NE(request.Log().find("Instruction does not dominate all uses!"), std::string::npos) << request.Trace();
}

} // namespace
