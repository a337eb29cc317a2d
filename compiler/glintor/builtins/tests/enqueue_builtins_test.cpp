/*
 * Device-side enqueue writers, run on the host: the support functions are
 * host functions over a model of the device buffers, so a test can read
 * every word the launch wrote.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/enqueue_builtins.h"
#include "builtins/tests/host_jit_support.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"

namespace
{

/* The header's ndrange_t. */
struct NDRange
{
	// The fields must keep the order and width of kNDRangeType below, because compiled code
	// receives the address of this struct and indexes it by that type: eight arrays of three
	// words, then two single words, 26 words in all.
	uint32_t globalSize[3];
	uint32_t localSize[3];
	uint32_t globalOffset[3];
	uint32_t nonUniformLocalSize[3];
	uint32_t numWGs[3];
	uint32_t workGroupOffset[3];
	uint32_t enqueuedNumWorkGroups[3];
	uint32_t enqueuedLocalWorkSize[3];
	uint32_t cdmSlotSize;
	// Holds 0 or 1. ExpectedStream adds it directly to word counts and positions, so it doubles as
	// the number of extra control words.
	uint32_t nonUniform;
};

// Only the local size comes from the arguments. The global size, the last group's size and the
// group counts stay 1 and the rest 0, so a test that depends on those sets them itself after the
// call.
NDRange Range(uint32_t x, uint32_t y, uint32_t z)
{
	NDRange range = {};
	for (uint32_t d = 0; d < 3; ++d)
	{
		range.globalSize[d] = 1;
		range.localSize[d] = 1;
		range.nonUniformLocalSize[d] = 1;
		range.numWGs[d] = 1;
	}
	range.localSize[0] = x;
	range.localSize[1] = y;
	range.localSize[2] = z;
	return range;
}

// Put in front of each module's text that names %struct.ndrange_t. A change here has to be made in
// NDRange as well, or the compiled code reads the wrong words.
const char *const kNDRangeType = "%struct.ndrange_t = type { [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], "
								 "[3 x i32], [3 x i32], [3 x i32], i32, i32 }\n";

/* The device side of one test. */
struct Device
{
	// The number of slots per buffer. An allocation whose end would pass the slot size times this
	// count is refused.
	uint32_t maxChildren = 4;
	uint32_t ctrlSize = 20;
	// In words, but slots start at multiples of 16. That is why pds has 64 words: four children at
	// 16 words each, not four at 4.
	uint32_t pdsSize = 4;
	uint32_t sharedSize = 24;
	// Index into the finished control stream of the word that takes the PDS address. It counts
	// after any extra word has been inserted.
	uint32_t pdsWord = 18;
	// Word within the child's PDS data where the shareds address begins: low half there, high half
	// in the next word.
	uint32_t pdsSharedOffset = 1;
	uint32_t ctrlRead = 0, ctrlWrite = 0, pdsWrite = 0, sharedsWrite = 0;
	uint32_t ctrl[256] = {}, pre[32] = {}, pds[64] = {}, origPDS[8] = {}, shareds[128] = {}, origShareds[32] = {};
	// Word offsets into the child's shareds, by argument and component; ~0u means not placed.
	// Device() zeroes both offset tables, and 0 is a valid offset, so each reset must be followed
	// by filling them with 0xFF.
	uint32_t argOffsets[8][4];
	uint32_t wgOffsets[24];
	std::vector<uint32_t> calls; /* the kernel id of every query, in order */
};
// The support functions are plain C functions with no context parameter, so the state they answer
// from has to be global. EnqueueTest::SetUp resets it to keep one test's writes out of the next.
Device g_device;

extern "C" uint32_t HostMaxChildren()
{
	return g_device.maxChildren;
}
// The kernel id is ignored here and in the functions below, so every child sees the same sizes and
// source data.
extern "C" uint32_t HostCtrlSize(uint32_t)
{
	return g_device.ctrlSize;
}
extern "C" uint32_t *HostCtrlBase()
{
	return g_device.ctrl;
}
extern "C" uint32_t *HostPreGenerated(uint32_t)
{
	return g_device.pre;
}
extern "C" uint32_t *HostPDSBase(uint32_t)
{
	return g_device.pds;
}
extern "C" uint32_t HostPDSWord()
{
	return g_device.pdsWord;
}
extern "C" uint32_t HostPDSSize(uint32_t)
{
	return g_device.pdsSize;
}
extern "C" uint32_t *HostOrigShareds(uint32_t)
{
	return g_device.origShareds;
}
extern "C" uint32_t *HostOrigPDS(uint32_t)
{
	return g_device.origPDS;
}
extern "C" uint32_t *HostSharedsBase()
{
	return g_device.shareds;
}
extern "C" uint32_t HostSharedSize(uint32_t)
{
	return g_device.sharedSize;
}
extern "C" uint32_t HostPDSSharedOffset(uint32_t)
{
	return g_device.pdsSharedOffset;
}
// The offsets are handed out by address, since the compiled allocator advances them in place.
extern "C" uint32_t *HostCtrlRead()
{
	return &g_device.ctrlRead;
}
extern "C" uint32_t *HostCtrlWrite()
{
	return &g_device.ctrlWrite;
}
extern "C" uint32_t *HostPDSWrite()
{
	return &g_device.pdsWrite;
}
extern "C" uint32_t *HostSharedsWrite()
{
	return &g_device.sharedsWrite;
}
extern "C" uint32_t HostArgOffset(uint32_t, uint32_t argument, uint32_t component)
{
	// Out-of-range questions get the same ~0u as an unplaced component, so the compiled code can
	// ask about arguments or components the tables do not cover.
	return argument < 8 && component < 4 ? g_device.argOffsets[argument][component] : ~0u;
}
extern "C" uint32_t HostWGConstOffset(uint32_t, uint32_t index)
{
	return index < 24 ? g_device.wgOffsets[index] : ~0u;
}
extern "C" uint32_t HostLow(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
extern "C" uint32_t HostHigh(const void *p)
{
	// Widened to 64 bits before the shift, because shifting a 32-bit uintptr_t by 32 would be
	// undefined.
	return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) >> 32);
}

/* The control stream as the hardware expects it, with every packed
 * component masked to its 10 bits. */
std::vector<uint32_t> ExpectedStream(const uint32_t *pre, uint32_t n, const NDRange &range, uint32_t pdsWord,
                                     uint32_t pdsLow, uint32_t coefficients)
{
	// Each size is stored less one in 10 bits, first dimension highest. 8x4x1 gives 7 << 20 | 3 <<
	// 10 | 0 = 0x700C00, and 1024 becomes 0x3FF, the largest value a component can hold.
	auto pack = [](const uint32_t *v)
	{ return (((v[0] - 1) & 0x3FF) << 20) | (((v[1] - 1) & 0x3FF) << 10) | ((v[2] - 1) & 0x3FF); };
	const uint32_t f9 = range.nonUniform;
	// The vector may need to be longer than the stream: with n = 16 and pdsWord = 17 the address
	// lands at index 17, so 18 entries are needed. The 17 leaves room for word 16.
	std::vector<uint32_t> out(std::max({n + f9, 17u, pdsWord + 1}), 0);
	for (uint32_t w = 0; w < 16; ++w)
		out[w] = pre[w];
	// Words from 16 on move up by one in a non-uniform launch, which frees word 16 for the packed
	// size of the last group.
	for (uint32_t w = 16; w < n; ++w)
		out[w + f9] = pre[w];
	if (f9 != 0)
	{
		out[8] |= 0x200000;
		out[16] = pack(range.nonUniformLocalSize);
	}
	// This bit of word 8 is set for every launch, the 0x200000 above only for non-uniform ones.
	out[8] |= 0x100000;
	// Must follow the copy, since it replaces whatever precompiled word landed there. The low four
	// address bits give way to the value 2, so 0x12345678 is stored as 0x12345672.
	out[pdsWord] = (pdsLow & ~0xFu) | 2;
	// Group counts are stored less one as well, so a single group is 0.
	for (uint32_t d = 0; d < 3; ++d)
		out[11 + d] = range.numWGs[d] - 1;
	const uint32_t l = pack(range.localSize);
	// Word 14 is put together from three parts: the coefficient count in the low 11 bits, bits 11
	// to 15 kept from the precompiled word, and the packed local size in the top 7 bits. A packed
	// size of 128 or more does not fit there and leaves 0; word 15 carries it in full either way.
	out[14] = (coefficients & 0x7FF) | (l < 128 ? l << 25 : 0) | (pre[14] & 0xF800);
	out[15] = l;
	return out;
}

class EnqueueTest : public HostTest
{
  protected:
	// Leaves every argument and work-group constant unplaced, so a test states just the placements
	// it needs.
	void SetUp() override
	{
		HostTest::SetUp();
		g_device = Device();
		std::memset(g_device.argOffsets, 0xFF, sizeof(g_device.argOffsets));
		std::memset(g_device.wgOffsets, 0xFF, sizeof(g_device.wgOffsets));
	}

	/* The module holding `text`, with the support functions declared and
	 * the two buffer functions given their default bodies. */
	void Declare(const std::string &text)
	{
		// The type definition has to come before the text that may use it. kOpenCL closes the
		// module.
		Parse((std::string(kNDRangeType) + text + kOpenCL).c_str());
		ASSERT_TRUE(module);
		// The declarations fill `runtime`, which the next call uses to find the two functions it
		// gives bodies. Tests call Declare before BindDevice, and both before Compile.
		DeclareEnqueueRuntimeFunctions(runtime, *module);
		WriteDefaultBufferBodies(runtime, nullptr);
	}

	// Connects the declared support functions to the model. The two CBUF functions are absent
	// because Declare gave them bodies in the module, and those bodies are what the tests
	// exercise.
	void BindDevice()
	{
		Bind("::ZUL:GetMaxNumChildKernels", &HostMaxChildren);
		Bind("::ZUL:GetCtrlStreamSize", &HostCtrlSize);
		Bind("::ZUL:GetCtrlStreamBase", &HostCtrlBase);
		Bind("::ZUL:GetPreGeneratedStream", &HostPreGenerated);
		Bind("::ZUL:GetPDSDataSegmentBase", &HostPDSBase);
		Bind("::ZUL:GetPDSDataOffset", &HostPDSWord);
		Bind("::ZUL:GetPDSDataSize", &HostPDSSize);
		Bind("::ZUL:GetOriginalSharedsFor", &HostOrigShareds);
		Bind("::ZUL:GetOriginalPDSDataAddress", &HostOrigPDS);
		Bind("::ZUL:GetSharedsBase", &HostSharedsBase);
		Bind("::ZUL:GetChildSharedSize", &HostSharedSize);
		Bind("::ZUL:GetChildPDSSharedOffset", &HostPDSSharedOffset);
		Bind("::ZUL:GetCtrlStreamCBUFReadOffset", &HostCtrlRead);
		Bind("::ZUL:GetCtrlStreamCBUFWriteOffset", &HostCtrlWrite);
		Bind("::ZUL:GetPDSDataCBUFWriteOffset", &HostPDSWrite);
		Bind("::ZUL:GetSharedsCBUFWriteOffset", &HostSharedsWrite);
		Bind("::ZUL:GetArgSharedOffset", &HostArgOffset);
		Bind("::ZUL:GetWGConstSharedOffset", &HostWGConstOffset);
		// The suffixed variants can share one host function, since on the host all of these
		// pointers are ordinary addresses.
		for (const char *suffix : {"", "G", "C"})
		{
			Bind(std::string("::ZUL:GetLowPart") + suffix, &HostLow);
			Bind(std::string("::ZUL:GetHighPart") + suffix, &HostHigh);
		}
	}

	// The support functions declared in the current module, indexed by constants such as
	// GET_SHAREDS_BASE. Declare must have run before an entry is used.
	EnqueueRuntimeFunctions runtime;
};

using Allocate = uint32_t(uint32_t *, uint32_t, uint32_t, uint32_t *, int32_t *, uint32_t);

/* Allocations from one buffer: offsets, alignment, the full buffer and a
 * reader that has overtaken the writer. */
TEST_F(EnqueueTest, BufferSpaceChecksEveryAllocation)
{
	Declare("");
	BindDevice();
	ASSERT_TRUE(Compile());
	Allocate *allocate = Lookup<Allocate>("::ZUL::CBUF_GetBufferSpace");
	ASSERT_NE(allocate, nullptr);
	const struct
	{
		// The limit a row is tested against is the size, rounded up to the alignment, times
		// maxChildren. For {17, 16, 2, 16} the start moves up to 32 and the end would be 48, past
		// the limit of 32.
		uint32_t offset, size, maxChildren, align;
		bool withRead;
		uint32_t read;
		uint32_t expected, offsetAfter;
		int32_t error;
	} rows[] = {
		{100, 40, 100, 1, false, 0, 100, 140, 0},
		{140, 24, 100, 1, false, 0, 140, 164, 0},
		{5, 8, 4, 16, false, 0, 16, 24, 0},                             /* aligned up */
		{16, 16, 2, 16, false, 0, 16, 32, 0},                           /* the last slot of the buffer */
		{32, 16, 2, 16, false, 0, 0, 32, 4},                            /* full: nothing taken */
		{17, 16, 2, 16, false, 0, 0, 17, 4},                            /* aligned past the end */
		{0, 1, 0, 1, false, 0, 0, 0, 4},                                /* no children */
		{10, 4, 8, 0, true, 6, 10, 14, 0},                              /* align 0 is 1; reader behind */
		{10, 4, 8, 1, true, 11, 0, 10, 4},                              /* reader ahead of the writer */
		{0xFFFFFFF0u, 32, 0xFFFFFFFFu, 1, false, 0, 0, 0xFFFFFFF0u, 4}, /* would pass 2^32 */
	};
	for (const auto &row : rows)
	{
		uint32_t offset = row.offset;
		uint32_t read = row.read;
		int32_t error = 0;
		// A null read address leaves out the check against the reader; rows with withRead set pass
		// a real one.
		const uint32_t got =
			allocate(&offset, row.size, row.maxChildren, row.withRead ? &read : nullptr, &error, row.align);
		EXPECT_EQ(error, row.error) << row.offset << " + " << row.size;
		// The returned offset means something only when no error is reported, so failed rows are
		// judged by the error and the untouched offset.
		if (row.error == 0)
		{
			EXPECT_EQ(got, row.expected) << row.offset << " + " << row.size;
		}
		EXPECT_EQ(offset, row.offsetAfter) << row.offset << " + " << row.size;
	}
	/* A null error address is not written. */
	uint32_t offset = 8;
	// One slot of 8 words is already used up, so this call fails and has an error to report, but
	// nowhere to put it.
	allocate(&offset, 8, 1, nullptr, nullptr, 1);
	EXPECT_EQ(offset, 8u);
	// An unconditional atomic add would move the offset even when the space is refused. A
	// compare-exchange lets the bounds be checked first and the new offset stored only if it fits.
	EXPECT_EQ(std::string::npos, Body("::ZUL::CBUF_GetBufferSpace").find("atomicrmw"));
	EXPECT_NE(std::string::npos, Body("::ZUL::CBUF_GetBufferSpace").find("cmpxchg"));
}

using WriteStream = void(uint32_t *, uint32_t *, uint32_t, uint32_t, uint32_t *, NDRange *, uint32_t);

/* Each word of the written stream against the packing computed here. */
TEST_F(EnqueueTest, ControlStreamWordsOverATable)
{
	Declare("");
	BindDevice();
	ASSERT_TRUE(Compile());
	WriteStream *write = Lookup<WriteStream>("::ZUL::CBUF_WriteCtrlStream");
	ASSERT_NE(write, nullptr);
	struct Row
	{
		NDRange range;
		uint32_t length, pdsWord, coefficients;
	};
	std::vector<Row> rows;
	rows.push_back({Range(8, 4, 1), 20, 18, 5});
	rows.push_back({Range(1, 1, 64), 16, 17, 0x801});  /* count masked to 11 bits */
	rows.push_back({Range(1024, 1, 1), 24, 19, 3});    /* the largest packed size */
	// 1025 - 1 = 1024 masks to 0 and 2000 - 1 = 1999 masks to 975. Without the mask the first
	// would set bit 30 and the second would run into the first dimension's bits.
	rows.push_back({Range(1025, 2000, 1), 20, 18, 3}); /* masked, never spilling */
	// Covers the shifted layout: the last group's size goes to word 16, and the group counts 7, 1
	// and 3 appear as 6, 0 and 2 in words 11 to 13.
	Row nonUniform = {Range(16, 16, 1), 20, 19, 2};
	nonUniform.range.nonUniform = 1;
	nonUniform.range.nonUniformLocalSize[0] = 16;
	nonUniform.range.nonUniformLocalSize[1] = 16;
	nonUniform.range.numWGs[0] = 7;
	nonUniform.range.numWGs[2] = 3;
	rows.push_back(nonUniform);
	std::vector<std::vector<uint32_t>> written;
	for (Row &row : rows)
	{
		uint32_t pre[32];
		// Each precompiled word has a different value, so a word copied to the wrong place shows
		// up. Word 14 also gets all of bits 11 to 15 set, which proves they are kept, and word 8
		// (0x09090909) has neither flag bit set beforehand.
		for (uint32_t w = 0; w < 32; ++w)
			pre[w] = 0x01010101u * (w + 1) | (w == 14 ? 0xF800u : 0);
		uint32_t out[64];
		// The fill makes a word that was not written recognisable.
		std::memset(out, 0xEE, sizeof(out));
		// Just the number matters: it goes through HostLow into the stream and is not read
		// through.
		uint32_t *pds = reinterpret_cast<uint32_t *>(uintptr_t(0x12345678u));
		write(out, pre, row.length, row.pdsWord, pds, &row.range, row.coefficients);
		const std::vector<uint32_t> expected =
			ExpectedStream(pre, row.length, row.range, row.pdsWord, 0x12345678u, row.coefficients);
		for (uint32_t w = 0; w < row.length + row.range.nonUniform; ++w)
			EXPECT_EQ(out[w], expected[w]) << "word " << w << " of local size " << row.range.localSize[0];
		// Nothing may be written directly after the stream. In the 16-word row this is word 16,
		// which lies between the end of the stream and the PDS address at word 17.
		EXPECT_EQ(out[row.length + row.range.nonUniform], 0xEEEEEEEEu);
		// Checked on its own because the loop above stops at the stream's length, which in the
		// 16-word row is short of pdsWord.
		EXPECT_EQ(out[row.pdsWord], 0x12345672u);
		written.emplace_back(out, out + 24);
	}
	// Fixed values worked out by hand, so that an error shared by ExpectedStream and the writer
	// would still be noticed.
	EXPECT_EQ(written[0][15], 0x700C00u);
	// 0x700C00 is far above 127, so the top 7 bits of word 14 stay 0. The next row packs to 63,
	// which does fit and appears there as 63 << 25 = 0x7E000000.
	EXPECT_EQ(written[0][14] >> 25, 0u);
	EXPECT_EQ(written[1][15], 63u);
	EXPECT_EQ(written[1][14] & 0xFE000000u, 0x7E000000u);
	EXPECT_EQ(written[1][14] & 0x7FFu, 1u);
	EXPECT_EQ(written[2][15], 0x3FF00000u);
	EXPECT_EQ(written[4][16], 0xF03C00u);
	EXPECT_EQ(written[4][8] & 0x300000u, 0x300000u);
	EXPECT_EQ(written[4][17], 0x11111111u); /* precompiled word 16 moved up */
}

/* The two ndrange queries in the forms clang gives them and through the
 * mangled name the count calls. */
TEST_F(EnqueueTest, SubGroupQueriesOfAnNDRange)
{
	// The two wrappers give the host a plain function to call with an NDRange address. The block
	// arguments are null because the result depends on the range alone.
	ParseAndWriteBuiltins(std::string(kNDRangeType) +
	                      "declare i32 @__get_kernel_max_sub_group_size_for_ndrange_impl(%struct.ndrange_t*, "
	                      "i8 addrspace(4)*, i8 addrspace(4)*)\n"
	                      "declare i32 @__get_kernel_sub_group_count_for_ndrange_impl(%struct.ndrange_t*, "
	                      "i8 addrspace(4)*, i8 addrspace(4)*)\n"
	                      "define i32 @max(%struct.ndrange_t* %r) {\n"
	                      "  %v = call i32 @__get_kernel_max_sub_group_size_for_ndrange_impl(%struct.ndrange_t* %r, "
	                      "i8 addrspace(4)* null, i8 addrspace(4)* null)\n  ret i32 %v\n}\n"
	                      "define i32 @count(%struct.ndrange_t* %r) {\n"
	                      "  %v = call i32 @__get_kernel_sub_group_count_for_ndrange_impl(%struct.ndrange_t* %r, "
	                      "i8 addrspace(4)* null, i8 addrspace(4)* null)\n  ret i32 %v\n}\n" +
	                      kOpenCL);
	ExpectValid();
	ASSERT_TRUE(Compile());
	auto *max = Lookup<uint32_t(NDRange *)>("max");
	auto *count = Lookup<uint32_t(NDRange *)>("count");
	ASSERT_TRUE(max && count);
	const struct
	{
		// The expected size is the product of the local sizes, capped at 128, and the count is
		// that product divided by the size, rounded up. 300 items give 128 and 3; 129 items
		// already need a second sub-group.
		uint32_t x, y, z, max, count;
	} rows[] = {
		{32, 2, 1, 64, 1}, {300, 1, 1, 128, 3}, {16, 16, 1, 128, 2}, {8, 8, 1, 64, 1},
		{1, 1, 1, 1, 1},   {128, 1, 1, 128, 1}, {129, 1, 1, 128, 2},
	};
	for (const auto &row : rows)
	{
		NDRange range = Range(row.x, row.y, row.z);
		EXPECT_EQ(max(&range), row.max) << row.x << "x" << row.y << "x" << row.z;
		EXPECT_EQ(count(&range), row.count) << row.x << "x" << row.y << "x" << row.z;
	}
}

/* The library's front end gives the queries the names and shapes handled
 * above; both get bodies. */
TEST_F(EnqueueTest, RoadSubGroupQueriesFromOpenCLSource)
{
	// Blocks and these queries need OpenCL C 2.0, hence the option set below. Values are not
	// checked here, just that the names the front end emits are the ones that receive bodies.
	const std::string source = "__kernel void k(__global int *p) {\n"
							   "  ndrange_t r = ndrange_1D(64, 16);\n"
							   "  p[0] = get_kernel_max_sub_group_size_for_ndrange(r, ^{ p[1] = 1; });\n"
							   "  p[2] = get_kernel_sub_group_count_for_ndrange(r, ^{ p[3] = 1; });\n"
							   "}\n";
	OCLCompileRequest request = {};
	OCLProgram program = {};
	OCLBuildOptions options;
	request.options = "-cl-std=CL2.0";
	request.input = source.c_str();
	request.inputSize = static_cast<uint32_t>(source.size());
	request.program = &program;
	ParseBuildOptions(request, options);
	int result = -1;
	// Declared before the module so that it is destroyed after it; a module must not outlive its
	// context.
	llvm::LLVMContext sourceContext;
	std::unique_ptr<llvm::Module> compiled = CompileOpenCLSource(request, options, sourceContext, &program, &result);
	// Copied before the buffer is freed, since the assertion below still prints it. A null log is
	// fine for free.
	const std::string log = program.log != nullptr ? program.log : "";
	free(program.log);
	ASSERT_TRUE(compiled) << log;
	// Printing and parsing again carries the module as text from sourceContext into the fixture's
	// own.
	ParseAndWriteBuiltins(PrintIR(*compiled));
	ExpectValid();
	for (const char *name :
	     {"__get_kernel_max_sub_group_size_for_ndrange_impl", "__get_kernel_sub_group_count_for_ndrange_impl"})
	{
		llvm::Function *function = module->getFunction(name);
		ASSERT_NE(function, nullptr) << name << "\n" << PrintIR(*module);
		EXPECT_FALSE(function->isDeclaration()) << name;
	}
}

// A vector type, so that it is passed the way the compiled function expects its <4 x float>. A
// struct of four floats may be passed differently.
typedef float Float4 __attribute__((vector_size(16)));
using Enqueue = int32_t(void *, uint32_t, NDRange *, uint32_t, Float4, uint64_t, uint32_t *, uint32_t, uint32_t);

// Compiles one KernelEnqueue function per test and launches it against the model. The launch
// arguments start at the fifth parameter, after the range and the other leading ones.
class KernelEnqueueTest : public EnqueueTest
{
  protected:
	void SetUp() override
	{
		EnqueueTest::SetUp();
		Declare("declare i32 @\"::ZUL:KernelEnqueue\"(i8*, i32, %struct.ndrange_t*, i32, <4 x float>, i64, "
		        "i32 addrspace(1)*, i32, i32)\n");
		// The writer turns the bare declaration into a body that calls the support functions, so
		// it has to finish before the module is compiled.
		BuiltinCallContext call;
		call.function = module->getFunction(KERNEL_ENQUEUE_NAME);
		KernelEnqueueWriter writer(call, runtime, 7);
		writer.Run();
		writer.Finish();
		BindDevice();
		ASSERT_TRUE(Compile());
		enqueue = Lookup<Enqueue>(KERNEL_ENQUEUE_NAME);
		ASSERT_NE(enqueue, nullptr);
	}

	/* A device with a float4 placed in components 0
	 * and 2, a 64-bit integer, a global pointer, two local sizes. */
	void Model()
	{
		// Called before every launch, because a launch moves the write offsets and fills the
		// buffers.
		g_device = Device();
		std::memset(g_device.argOffsets, 0xFF, sizeof(g_device.argOffsets));
		std::memset(g_device.wgOffsets, 0xFF, sizeof(g_device.wgOffsets));
		// One row per launch argument, one column per component. The float4's second and fourth
		// components have no place, so 2.5 and 4.5 must not turn up in the shareds.
		const uint32_t args[5][4] = {
			{10, ~0u, 11, ~0u}, {12, 13, ~0u, ~0u}, {14, 15, ~0u, ~0u}, {16, ~0u, ~0u, ~0u}, {17, ~0u, ~0u, ~0u}};
		std::memcpy(g_device.argOffsets, args, sizeof(args));
		// Six constants go to shareds words 2 to 7, clear of the arguments at 10 to 17. Indices
		// not listed stay ~0u and are not written.
		g_device.wgOffsets[1] = 2;
		g_device.wgOffsets[4] = 3;
		g_device.wgOffsets[7] = 4;
		g_device.wgOffsets[10] = 5;
		g_device.wgOffsets[19] = 6;
		g_device.wgOffsets[20] = 7;
		// Source words carry their own index, so a copied word can be told from a patched one and
		// from one copied out of place.
		for (uint32_t w = 0; w < 8; ++w)
			g_device.origPDS[w] = 0xA0 + w;
		for (uint32_t w = 0; w < 32; ++w)
		{
			g_device.origShareds[w] = 0xB00 + w;
			g_device.pre[w] = 0xC000 + w;
		}
		g_device.pre[14] = 0x10;
		// Three different non-zero offsets, so using the wrong counter shows up. The 3 also forces
		// the PDS allocation to be aligned up, to 16.
		g_device.pdsWrite = 3;
		g_device.sharedsWrite = 5;
		g_device.ctrlWrite = 7;
		// Equal to the write offset: the reader has caught up but is not ahead, so the allocation
		// is allowed.
		g_device.ctrlRead = 7;
	}

	int32_t Run(NDRange &range)
	{
		const Float4 f = {1.5f, 2.5f, 3.5f, 4.5f};
		return enqueue(nullptr, 0, &range, 9, f, 0x1122334455667788ull, &global, 10, 16);
	}

	Enqueue *enqueue = nullptr;
	uint32_t global = 0;
};

TEST_F(KernelEnqueueTest, LaunchWritesEveryBuffer)
{
	Model();
	// 256 items in 16 groups. The count goes into the shareds as 16 but into control word 11 as
	// 15.
	NDRange range = Range(16, 16, 1);
	range.globalSize[0] = 256;
	range.numWGs[0] = 16;
	EXPECT_EQ(Run(range), 0);
	/* PDS data at the next multiple of 16, patched with the shareds. */
	const uint32_t *shareds = g_device.shareds + 5;
	// 16 + 4: the offset advances by the data's real size, and the next allocation does the
	// aligning.
	EXPECT_EQ(g_device.pdsWrite, 20u);
	EXPECT_EQ(g_device.pds[16], 0xA0u);
	EXPECT_EQ(g_device.pds[17], HostLow(shareds));
	EXPECT_EQ(g_device.pds[18], HostHigh(shareds));
	EXPECT_EQ(g_device.pds[19], 0xA3u);
	EXPECT_EQ(g_device.sharedsWrite, 29u);
	EXPECT_EQ(shareds[0], 0xB00u);
	EXPECT_EQ(shareds[23], 0xB17u);
	float x, z;
	// The float bits sit in integer words; copying them avoids reading an integer through a float
	// pointer.
	std::memcpy(&x, &shareds[10], 4);
	std::memcpy(&z, &shareds[11], 4);
	EXPECT_EQ(x, 1.5f);
	EXPECT_EQ(z, 3.5f);
	EXPECT_EQ(shareds[12], 0x55667788u);
	EXPECT_EQ(shareds[13], 0x11223344u);
	EXPECT_EQ(shareds[14], HostLow(&global));
	EXPECT_EQ(shareds[15], HostHigh(&global));
	EXPECT_EQ(shareds[16], 10u);
	EXPECT_EQ(shareds[17], 16u);
	/* Work-group constants: global size, local size, the uniform size,
	 * group count, and the 256 items' sub-group figures. */
	EXPECT_EQ(shareds[2], 256u);
	EXPECT_EQ(shareds[3], 16u);
	EXPECT_EQ(shareds[4], 16u);
	EXPECT_EQ(shareds[5], 16u);
	EXPECT_EQ(shareds[6], 2u);
	EXPECT_EQ(shareds[7], 1u);
	/* The control stream, coefficients (3 + 4 + 15) >> 4 plus word 14. */
	EXPECT_EQ(g_device.ctrlWrite, 27u);
	const std::vector<uint32_t> expected =
		ExpectedStream(g_device.pre, 20, range, 18, HostLow(g_device.pds + 16), 0x11);
	for (uint32_t w = 0; w < 20; ++w)
		EXPECT_EQ(g_device.ctrl[7 + w], expected[w]) << "word " << w;
	// The launch took words 7 to 26, so the next one must still be clear.
	EXPECT_EQ(g_device.ctrl[27], 0u);

	/* 8x8x1 has one sub-group; a non-uniform launch takes one more word and
	 * places the last group's size. */
	Model();
	// 64 items give 0 for both sub-group figures, where 256 gave 2 and 1. The control stream grows
	// to 21 words, so its offset ends at 7 + 21 = 28.
	range = Range(8, 8, 1);
	range.nonUniform = 1;
	range.nonUniformLocalSize[0] = 3;
	EXPECT_EQ(Run(range), 0);
	EXPECT_EQ(g_device.shareds[5 + 4], 3u);
	EXPECT_EQ(g_device.shareds[5 + 6], 0u);
	EXPECT_EQ(g_device.shareds[5 + 7], 0u);
	EXPECT_EQ(g_device.ctrlWrite, 28u);
}

/* A failed allocation or an unpackable local size writes nothing it has
 * not taken, and the enqueue returns the failure. */
TEST_F(KernelEnqueueTest, FailuresLeaveTheBuffersAlone)
{
	const struct
	{
		const char *what;
		uint32_t local[3];
		// Chosen to fail at a known step. With one child the PDS data would end at 20, past the
		// single 16-word slot. With two children and 4-word shareds the end would be 5 + 4 = 9,
		// past 8.
		uint32_t maxChildren, sharedSize;
		int32_t status;
		// The PDS space is taken before the shareds, so it stays taken when the shareds do not
		// fit. A bad local size is rejected before anything is allocated.
		bool pdsTaken;
	} rows[] = {
		{"local size 0", {0, 1, 1}, 4, 24, ENQUEUE_INVALID_NDRANGE, false},
		{"local size 1025", {1, 1025, 1}, 4, 24, ENQUEUE_INVALID_NDRANGE, false},
		{"PDS buffer full", {4, 1, 1}, 1, 24, ENQUEUE_DEVICE_QUEUE_FULL, false},
		{"shareds full", {4, 1, 1}, 2, 4, ENQUEUE_DEVICE_QUEUE_FULL, true},
		{"largest local size", {1024, 1, 1}, 4, 24, ENQUEUE_SUCCESS, true},
	};
	for (const auto &row : rows)
	{
		Model();
		g_device.maxChildren = row.maxChildren;
		g_device.sharedSize = row.sharedSize;
		NDRange range = Range(row.local[0], row.local[1], row.local[2]);
		EXPECT_EQ(Run(range), row.status) << row.what;
		EXPECT_EQ(g_device.pdsWrite, row.pdsTaken ? 20u : 3u) << row.what;
		// The remaining checks are for buffers a failed launch must not touch.
		if (row.status == ENQUEUE_SUCCESS)
			continue;
		EXPECT_EQ(g_device.sharedsWrite, 5u) << row.what;
		EXPECT_EQ(g_device.ctrlWrite, 7u) << row.what;
		for (uint32_t w = 0; w < 128; ++w)
			EXPECT_EQ(g_device.shareds[w], 0u) << row.what << ", shareds word " << w;
		for (uint32_t w = 0; w < 64; ++w)
			EXPECT_EQ(g_device.ctrl[w], 0u) << row.what << ", control word " << w;
	}
}

/* The support functions are called in the launch's order, with the
 * declared attributes. */
TEST_F(KernelEnqueueTest, QueriesInOrderWithTheirAttributes)
{
	const std::string body = Body(KERNEL_ENQUEUE_NAME);
	size_t at = 0;
	for (const char *name : {"GetMaxNumChildKernels",
	                         "GetCtrlStreamSize",
	                         "GetCtrlStreamBase",
	                         "GetPreGeneratedStream",
	                         "GetPDSDataSegmentBase",
	                         "GetPDSDataOffset",
	                         "GetPDSDataSize",
	                         "GetOriginalSharedsFor",
	                         "GetOriginalPDSDataAddress",
	                         "GetSharedsBase",
	                         "GetChildSharedSize",
	                         "GetChildPDSSharedOffset",
	                         "GetCtrlStreamCBUFReadOffset",
	                         "GetCtrlStreamCBUFWriteOffset",
	                         "GetPDSDataCBUFWriteOffset",
	                         "GetSharedsCBUFWriteOffset",
	                         "CBUF_GetBufferSpace",
	                         "CBUF_GetBufferSpace",
	                         "CBUF_GetBufferSpace",
	                         "CBUF_WriteCtrlStream"})
	{
		// The closing quote and parenthesis end the match at the full name of a call. Searching on
		// from the previous hit enforces the order and makes the three CBUF_GetBufferSpace entries
		// match three separate calls.
		const size_t next = body.find(std::string(name) + "\"(", at);
		ASSERT_NE(next, std::string::npos) << name << " after position " << at << ":\n" << body;
		at = next + 1;
	}
	EXPECT_TRUE(runtime[GET_CTRL_STREAM_BASE]->doesNotAccessMemory());
	EXPECT_TRUE(runtime[GET_CTRL_STREAM_BASE]->returnDoesNotAlias());
	EXPECT_TRUE(runtime[GET_SHAREDS_BASE]->returnDoesNotAlias());
	// The negative checks matter too: they show that attributes are given per function and not to
	// all alike.
	EXPECT_FALSE(runtime[GET_SHAREDS_BASE]->doesNotAccessMemory());
	EXPECT_TRUE(runtime[CBUF_GET_BUFFER_SPACE]->doesNotThrow());
	EXPECT_FALSE(runtime[MUTEX_LOCK]->doesNotThrow());
}

/* A double has no word placement: the compile fails naming the type. */
TEST_F(EnqueueTest, UnplacedArgumentFailsTheCompile)
{
	// The fifth parameter is the first launch argument. The module is not compiled here, since the
	// failure is recorded while the body is being written.
	Declare("declare i32 @\"::ZUL:KernelEnqueue\"(i8*, i32, %struct.ndrange_t*, i32, double)\n");
	BuiltinCallContext call;
	call.function = module->getFunction(KERNEL_ENQUEUE_NAME);
	KernelEnqueueWriter writer(call, runtime, 5);
	writer.Run();
	writer.Finish();
	ASSERT_TRUE(FlushCompileFailures(*module));
	EXPECT_NE(GetCompileFailures(*module).front().find("double"), std::string::npos);
	ClearCompileFailures();
}

using Child = void(uint32_t *, int32_t, void *, void *);

/* The child of a block with two captures and two local pointers: the
 * captures are rebuilt into a literal, the pointers passed through. */
TEST_F(EnqueueTest, ChildKernelRebuildsTheLiteral)
{
	// The packed literal takes 4 + 4 + 8 + 8 + 4 = 28 bytes, the size stored in field 0. Fields 3
	// and 4 are the captures. The parent stores field 4 first, yet the child takes them in field
	// order: %out, then %v.
	Parse(R"(
%lit = type <{ i32, i32, i8 addrspace(4)*, i32 addrspace(1)*, i32 }>
declare i32 @__enqueue_kernel_varargs(i8*, i32, i8*, i8 addrspace(4)*, i8 addrspace(4)*, i32, i64*)
define void @parent(i32 addrspace(1)* %out, i32 %v) {
  %block = alloca %lit
  %size = getelementptr inbounds %lit, %lit* %block, i32 0, i32 0
  store i32 28, i32* %size
  %c4 = getelementptr inbounds %lit, %lit* %block, i32 0, i32 4
  store i32 %v, i32* %c4
  %c3 = getelementptr inbounds %lit, %lit* %block, i32 0, i32 3
  store i32 addrspace(1)* %out, i32 addrspace(1)** %c3
  %generic = addrspacecast %lit* %block to i8 addrspace(4)*
  %r = call i32 @__enqueue_kernel_varargs(i8* null, i32 0, i8* null, i8 addrspace(4)* null, i8 addrspace(4)* %generic, i32 2, i64* null)
  ret void
}
define internal void @invoke(i8 addrspace(4)* %d, i8 addrspace(3)* %a, i8 addrspace(3)* %unused) {
  %b = bitcast i8 addrspace(4)* %d to %lit addrspace(4)*
  %p = getelementptr %lit, %lit addrspace(4)* %b, i32 0, i32 3
  %out = load i32 addrspace(1)*, i32 addrspace(1)* addrspace(4)* %p
  %q = getelementptr %lit, %lit addrspace(4)* %b, i32 0, i32 4
  %v = load i32, i32 addrspace(4)* %q
  %la = bitcast i8 addrspace(3)* %a to i32 addrspace(3)*
  store i32 %v, i32 addrspace(3)* %la
  %w = load i32, i32 addrspace(3)* %la
  %sum = add i32 %w, 1
  store i32 %sum, i32 addrspace(1)* %out
  ret void
}
)");
	ASSERT_TRUE(module);
	llvm::Function *parent = module->getFunction("parent");
	// Relies on %block being the first instruction of the parent; the cast asserts otherwise.
	auto *literal = llvm::cast<llvm::AllocaInst>(&parent->getEntryBlock().front());
	llvm::CallInst *call = nullptr;
	for (llvm::Instruction &instruction : parent->getEntryBlock())
		if (auto *c = llvm::dyn_cast<llvm::CallInst>(&instruction))
			call = c;
	llvm::Function *child = CreateEnqueuedKernelFunction(call, literal, module->getFunction("invoke"));
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->getName().str(), ENQUEUED_KERNEL_NAME);
	// The block declares an i8 pointer but uses it as i32, and the child's parameter has the type
	// of that use.
	EXPECT_EQ(child->getFunctionType()->getParamType(2), llvm::Type::getInt32PtrTy(context, 3));
	EXPECT_TRUE(child->hasParamAttribute(2, llvm::Attribute::NoAlias));
	EXPECT_NE(BodyText(child).find("%CallContext = alloca"), std::string::npos);
	ExpectValid();
	// The parent still refers to this symbol, so it must resolve before the module can be
	// compiled. The parent itself is not run, and any function will do.
	Bind("__enqueue_kernel_varargs", &HostMaxChildren);
	ASSERT_TRUE(Compile());
	Child *run = Lookup<Child>(ENQUEUED_KERNEL_NAME);
	ASSERT_NE(run, nullptr);
	uint32_t out = 0;
	uint32_t local = 0;
	// The block stores 41 through the local pointer, reads it back, adds 1 and writes 42 to %out.
	// Both results are right only if both captures and the pointer arrive in their places. The
	// second pointer is unused and may be null.
	run(&out, 41, &local, nullptr);
	EXPECT_EQ(local, 41u);
	EXPECT_EQ(out, 42u);

	/* A literal whose captured field is never stored is refused. */
	for (llvm::User *user : llvm::make_early_inc_range(literal->users()))
		if (auto *address = llvm::dyn_cast<llvm::GetElementPtrInst>(user))
			if (llvm::cast<llvm::ConstantInt>(address->getOperand(2))->getZExtValue() == 4)
				for (llvm::User *store : llvm::make_early_inc_range(address->users()))
					llvm::cast<llvm::Instruction>(store)->eraseFromParent();
	// The loop above erased the store to field 4, found through the field index in operand 2 of
	// its address. The child would have no value to pass for that capture, so none is created and
	// the failure names the field.
	EXPECT_EQ(CreateEnqueuedKernelFunction(call, literal, module->getFunction("invoke")), nullptr);
	ASSERT_TRUE(FlushCompileFailures(*module));
	EXPECT_NE(GetCompileFailures(*module).front().find("field 4"), std::string::npos);
	ClearCompileFailures();
}

} // namespace
