#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../qlu/tests/uniflex_builder.h"
#include "compute_kernel_record.h"
#include "opencl/driver.h"
#include "opencl/tests/driver_fixture.h"
#include "target/writer/builtin_calls.h"

namespace
{

/* The back end's three calls, played by the test: it records what it is
 * given and answers what the script says. */
struct Script
{
	bool failContext = false;
	uint32_t status = 0;
	/* The compiled program's register constants, buffer by buffer: of its first constant table,
	 * then of its second. */
	std::vector<std::vector<UNIFLEX_CONSTANT_MAP_ENTRY>> primary;
	std::vector<std::vector<UNIFLEX_CONSTANT_MAP_ENTRY>> secondary;

	bool compiled = false;
	UNIFLEX_SA_OFFSETS request = {};
	UNIFLEX_BUFFER_ACCESS_DESC access = {};
	bool hadAccess = false;
	UNIFLEX_STATIC_CONST_MAP constants = {};
	/* Each buffer's declared ranges, as start and count. */
	std::vector<std::vector<std::pair<uint32_t, uint32_t>>> staticRanges;
	const UNIFLEX_INPUT_INST *program = nullptr;
	int destroyed = 0;
	UNIFLEX_CONTEXT context = {};
};
Script g_script;

UNIFLEX_CONTEXT *StandInCreate(void *, PFN_UNIFLEX_ALLOC allocate, PFN_UNIFLEX_FREE release, void *printData,
                               PFN_UNIFLEX_PRINT print, void *, void *, void *)
{
	if (g_script.failContext)
	{
		return nullptr;
	}
	g_script.context = {};
	g_script.context.pfnAlloc = allocate;
	g_script.context.pfnFree = release;
	g_script.context.pvPrintData = printData;
	g_script.context.pfnPrint = print;
	return &g_script.context;
}

UNIFLEX_CONSTANT_MAP_ENTRY *CopyList(UNIFLEX_CONTEXT *context, const std::vector<UNIFLEX_CONSTANT_MAP_ENTRY> &list)
{
	auto *copy = static_cast<UNIFLEX_CONSTANT_MAP_ENTRY *>(
		context->pfnAlloc(nullptr, sizeof(UNIFLEX_CONSTANT_MAP_ENTRY) * (list.size() + 1)));
	std::copy(list.begin(), list.end(), copy);
	return copy;
}

uint32_t StandInCompile(UNIFLEX_CONTEXT *context, const UNIFLEX_INPUT_INST *program,
                        const UNIFLEX_STATIC_CONST_MAP *constants, const UNIFLEX_SA_OFFSETS *request,
                        UNIFLEX_HW *compiled)
{
	g_script.compiled = true;
	g_script.request = *request;
	g_script.hadAccess = request->psBufferAccessDescs != nullptr;
	if (g_script.hadAccess)
	{
		g_script.access = *request->psBufferAccessDescs;
	}
	g_script.constants = *constants;
	g_script.staticRanges.assign(UF_CONSTBUFFERID_COUNT, {});
	for (uint32_t buffer = 0; buffer < UF_CONSTBUFFERID_COUNT; ++buffer)
	{
		const UNIFLEX_CONST_BUFF_DESC &description = request->asConstBuffDesc[buffer];
		for (uint32_t i = 0; i < description.uStaticRangeCount; ++i)
		{
			g_script.staticRanges[buffer].emplace_back(description.psStaticRanges[i].uStart,
			                                           description.psStaticRanges[i].uCount);
		}
	}
	g_script.program = program;
	context->pfnPrint(context->pvPrintData, "stand-in compile %u", 7u);
	if (g_script.status != 0)
	{
		return g_script.status;
	}
	compiled->puMainCode = static_cast<uint8_t *>(context->pfnAlloc(nullptr, 4));
	compiled->uMainCodeSize = 4;
	compiled->uNumConstantTables = 2;
	compiled->psConstantTables =
		static_cast<UNIFLEX_CONSTANT_TABLE *>(context->pfnAlloc(nullptr, 2 * sizeof(UNIFLEX_CONSTANT_TABLE)));
	for (size_t i = 0; i < g_script.primary.size(); ++i)
	{
		compiled->psConstantTables[0].asBufferMap[i].uNumRegisterConstants = (uint32_t)g_script.primary[i].size();
		compiled->psConstantTables[0].asBufferMap[i].psRegisterConstants = CopyList(context, g_script.primary[i]);
	}
	for (size_t i = 0; i < g_script.secondary.size(); ++i)
	{
		compiled->psConstantTables[1].asBufferMap[i].uNumRegisterConstants = (uint32_t)g_script.secondary[i].size();
		compiled->psConstantTables[1].asBufferMap[i].psRegisterConstants = CopyList(context, g_script.secondary[i]);
	}
	return 0;
}

void StandInDestroy(UNIFLEX_CONTEXT *)
{
	++g_script.destroyed;
}

const KernelBackEnd STAND_IN = {StandInCreate, StandInCompile, StandInDestroy, nullptr};

/* A program of hand-made kernel records, finalised against the stand-in
 * (or the real back end). */
struct HandMadeProgram
{
	OCLProgram program = {};
	UNIFLEX_INPUT_INST instruction = {};
	std::vector<std::vector<KernelArgumentRecord>> arguments;

	explicit HandMadeProgram(uint32_t kernels = 1, bool standIn = true)
	{
		g_script = Script();
		if (standIn)
		{
			SetKernelBackEndForTesting(&STAND_IN);
		}
		program.kernelCount = kernels;
		program.kernels = static_cast<ComputeKernelRecord *>(std::calloc(kernels, sizeof(ComputeKernelRecord)));
		arguments.resize(kernels);
		for (uint32_t i = 0; i < kernels; ++i)
		{
			program.kernels[i].psProgram = &instruction;
			program.kernels[i].ui32WorkGroupIdBlock = KERNEL_RECORD_NO_POSITION;
			for (uint16_t &position : program.kernels[i].aui16WorkItemPositions)
			{
				position = 0xFFFF;
			}
		}
	}
	~HandMadeProgram()
	{
		SetKernelBackEndForTesting(nullptr);
		SetDataSourceAllocatorForTesting(nullptr);
		for (uint32_t i = 0; i < program.kernelCount; ++i)
		{
			program.kernels[i].psProgram = nullptr;
			program.kernels[i].pvEntries = nullptr;
		}
		ocltest::Request::ReleaseProgram(program);
	}

	ComputeKernelRecord &Kernel(uint32_t i = 0) { return program.kernels[i]; }

	void Arguments(uint32_t kernel, std::vector<KernelArgumentRecord> list)
	{
		arguments[kernel] = std::move(list);
		Kernel(kernel).pvEntries = arguments[kernel].data();
		Kernel(kernel).ui32EntryCount = static_cast<uint32_t>(arguments[kernel].size());
	}

	const OCLDataSourceEntry &Entry(uint32_t kernel, uint32_t i)
	{
		return static_cast<const OCLDataSourceEntry *>(Kernel(kernel).pvSharedRegisterMap)[i];
	}
};

KernelArgumentRecord Argument(uint32_t reg, uint32_t words, int32_t kind, uint32_t access = 0, bool used = true)
{
	KernelArgumentRecord argument = {};
	argument.ui32RegisterNumber = reg;
	argument.ui32RegisterComponents = words;
	argument.i32Kind = kind;
	argument.ui32AccessQualifier = access;
	argument.bUsed = used ? 1 : 0;
	return argument;
}

/* Temporary-register limit and the flags of compiler-flag word 1. */
TEST(OCLFinaliseKernel, RequestFromTheProgramAndTheKernel)
{
	struct Row
	{
		const char *name;
		uint32_t size[3];
		uint32_t programLimit;
		bool subgroups;
		bool barrierCounter;
		uint32_t limit;
		bool oneKernelPerTask;
	} rows[] = {
		{"16x16", {16, 16, 1}, 0, false, false, 254, true},
		{"8x8 with limit 200", {8, 8, 1}, 200, false, false, 200, false},
		{"8x8 with sub-groups", {8, 8, 1}, 200, true, false, 200, true},
		{"no size, limit 300", {0, 0, 0}, 300, false, false, 128, false},
		{"no size, limit 40", {0, 0, 0}, 40, false, false, 40, false},
		{"200 items without a barrier counter", {200, 1, 1}, 0, false, false, 254, false},
		{"200 items with a barrier counter", {200, 1, 1}, 0, false, true, 254, true},
		{"1024 items", {1024, 1, 1}, 0, false, false, 128, true},
		{"too large to limit", {128, 64, 1}, 0, false, false, 0, true},
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.name);
		HandMadeProgram made;
		made.program.tempRegLimit = row.programLimit;
		made.program.compilerFlags1 = 0x00200008;
		made.program.compilerFlags2 = 0x90;
		made.program.compilerFlags3 = 0x3;
		made.program.sharedRegLimit = 77;
		std::copy(std::begin(row.size), std::end(row.size), made.Kernel().aui32RequiredWorkGroupSize);
		made.Kernel().bUsesSubgroups = row.subgroups ? 1 : 0;
		made.Kernel().ui32HasBarrierCounter = row.barrierCounter ? 1 : 0;
		made.Kernel().ui32BarrierCounterPosition = row.barrierCounter ? 12 : KERNEL_RECORD_NO_POSITION;
		ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
		const UNIFLEX_SA_OFFSETS &request = g_script.request;
		EXPECT_EQ(request.uNumAvailableTemporaries, row.limit);
		EXPECT_EQ((request.uCompilerFlags & UF_ONEKERNELPERTASK) != 0, row.oneKernelPerTask);
		EXPECT_EQ(request.uCompilerFlags & 0x00200008u, 0x00200008u);
		EXPECT_NE(request.uCompilerFlags & UF_IMAGES_NO_READ_WRITE, 0u);
		EXPECT_EQ(request.uCompilerFlags2, 0x90u);
		EXPECT_EQ(request.uCompilerFlags3, 0x3u);
		EXPECT_EQ(request.eShaderType, (uint32_t)QLU_SHADERTYPE_COMPUTE);
		EXPECT_EQ(request.uInRegisterConstantLimit, 77u);
		EXPECT_EQ(request.uOptimisationLevel, 0xFFFFFFFFu);
		EXPECT_EQ(request.uReorderWindow, 8u);
		EXPECT_EQ(request.psBufferAccessDescs, nullptr);
		EXPECT_EQ(g_script.program, &made.instruction);
		EXPECT_EQ(g_script.destroyed, 1);
	}
}

/* A run-time index into a constant array may only move inside a declared
 * range: the words the writer lists for each constant object become the
 * ranges of a buffer whose description declares none. */
TEST(OCLFinaliseKernel, ConstantObjectsBecomeTheRangesOfABufferWithoutAny)
{
	HandMadeProgram made;
	ComputeKernelRecord &kernel = made.Kernel();
	/* One block serves every buffer, as the writer makes it; the record owns it. */
	auto *block = static_cast<ConstantRange *>(std::malloc(4 * sizeof(ConstantRange)));
	ASSERT_NE(block, nullptr);
	block[0] = {4, 8};
	block[1] = {0, 19};
	block[2] = {20, 20};
	block[3] = {52, 58};
	kernel.asConstantBufferRanges[7].psRanges = &block[0];
	kernel.asConstantBufferRanges[7].ui32RangeCount = 1;
	kernel.asConstantBufferRanges[18].psRanges = &block[1];
	kernel.asConstantBufferRanges[18].ui32RangeCount = 3;
	const UNIFLEX_CONST_RANGE own[1] = {{100, 2}};
	kernel.asBufferDescriptions[7].uStaticRangeCount = 1;
	kernel.asBufferDescriptions[7].psStaticRanges = own;
	ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
	using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
	EXPECT_EQ(g_script.staticRanges[18], (Ranges{{0, 19}, {52, 6}})) << "an empty object declares nothing";
	EXPECT_EQ(g_script.staticRanges[7], (Ranges{{100, 2}})) << "a description's own ranges are kept";
	EXPECT_TRUE(g_script.staticRanges[0].empty());
	EXPECT_EQ(kernel.asBufferDescriptions[18].uStaticRangeCount, 0u) << "the kernel record is not changed";
}

TEST(OCLFinaliseKernel, PreparedValuesAndSettings)
{
	HandMadeProgram made;
	ComputeKernelRecord &kernel = made.Kernel();
	made.program.programFlags = OCL_PROGRAM_OPT_DISABLED | OCL_PROGRAM_DEBUG_INFO;
	made.program.memoryAccessFlags = 0x3;
	UNIFLEX_DIE *firstEntry = nullptr;
	kernel.ppsDebugEntries = &firstEntry;
	PrivateMemoryEntry privateMemory[2] = {{0, 5}, {1, 9}};
	kernel.psPrivateMemory = privateMemory;
	kernel.ui32PrivateMemoryCount = 2;
	LocalMemoryEntry localMemory[1] = {{0, 16, KERNEL_RECORD_NO_POSITION, 1, 1, {0, 0}}};
	kernel.psLocalMemory = localMemory;
	kernel.ui32LocalMemoryCount = 1;
	kernel.ui32WorkGroupIdBlock = 3;
	kernel.aui32WorkGroupIdPositions[0] = 40;
	kernel.aui32WorkGroupIdPositions[2] = 42;
	kernel.asBufferDescriptions[5].uSizeInDwords = 64;
	uint32_t mask = 0x3, words[2] = {11, 12};
	kernel.ui32StaticConstWordCount = 2;
	kernel.pui32StaticConstMask = &mask;
	kernel.pui32StaticConstWords = words;
	made.Arguments(0, {Argument(4, 2, KERNEL_ARGUMENT_KIND_IMAGE_2D, KERNEL_ARGUMENT_ACCESS_READ_WRITE)});
	ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
	const UNIFLEX_SA_OFFSETS &request = g_script.request;
	EXPECT_EQ(request.uOptimisationLevel, 0u) << "optimisation disabled leaves it 0";
	EXPECT_EQ(request.uCompilerFlags & UF_IMAGES_NO_READ_WRITE, 0u) << "a read-write argument is used";
	EXPECT_NE(request.uCompilerFlags2 & UF2_ENABLE_DEBUG_TABLES, 0u);
	EXPECT_EQ(request.psInputDebugInfo, kernel.ppsDebugEntries);
	EXPECT_EQ(request.uIndexableTempArrayCount, 2u);
	EXPECT_EQ(request.uLocalMemoryCount, 1u);
	EXPECT_EQ(request.uWorkGroupValueRegion, 3u);
	EXPECT_EQ(request.auWorkGroupValueOffset[0], 40u);
	EXPECT_EQ(request.auWorkGroupValueOffset[2], 42u);
	EXPECT_EQ(request.asConstBuffDesc[5].uSizeInDwords, 64u);
	/* A size the writer left 0 is the driver's, known at dispatch: as 0 the back end would read
	 * every argument as 0. */
	EXPECT_EQ(request.asConstBuffDesc[0].uSizeInDwords, UF_CONST_BUFF_SIZE_UNKNOWN);
	EXPECT_EQ(g_script.constants.uCount, 2u);
	EXPECT_EQ(g_script.constants.puConstStaticValues, words);
	/* "slc" and "bypass": every access target. */
	ASSERT_TRUE(g_script.hadAccess);
	EXPECT_EQ(g_script.access.uKind, 1u);
	EXPECT_EQ(g_script.access.uSubKind, 1u);
	EXPECT_EQ(g_script.access.uIndex, 0u);
	EXPECT_TRUE(g_script.access.bLoad && g_script.access.bStore && g_script.access.bAtomic);
	EXPECT_EQ(made.Kernel().uCompiledProgram.sHw.psSAOffsets, nullptr) << "no pointer into a finished frame";
	kernel.psPrivateMemory = nullptr;
	kernel.psLocalMemory = nullptr;
	kernel.ppsDebugEntries = nullptr;
	kernel.pui32StaticConstMask = nullptr;
	kernel.pui32StaticConstWords = nullptr;
}

TEST(OCLFinaliseKernel, MemoryAccessTargets)
{
	HandMadeProgram made;
	made.program.memoryAccessFlags = 0x08 | 0x04 | (3u << 5);
	ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
	EXPECT_TRUE(g_script.access.bLoad);
	EXPECT_FALSE(g_script.access.bStore);
	EXPECT_TRUE(g_script.access.bAtomic);
	EXPECT_EQ(g_script.access.uIndex, 3u);
	EXPECT_EQ(g_script.access.uKind, 0u);
}

TEST(OCLFinaliseKernel, FailuresGiveTwo)
{
	{
		HandMadeProgram made;
		g_script.failContext = true;
		EXPECT_EQ(OCLFinaliseKernel(&made.program, 0), 2);
		EXPECT_FALSE(g_script.compiled);
	}
	{
		HandMadeProgram made;
		made.program.diagnosticFlags = 0x80;
		g_script.status = UF_ERR_INTERNAL;
		EXPECT_EQ(OCLFinaliseKernel(&made.program, 0), 2);
		ASSERT_NE(made.Kernel().pszKernelLog, nullptr);
		EXPECT_STREQ(made.Kernel().pszKernelLog, "stand-in compile 7\n");
		EXPECT_EQ(g_script.destroyed, 1);
	}
	{
		HandMadeProgram made;
		EXPECT_EQ(OCLFinaliseKernel(&made.program, 1), 2) << "no such kernel";
		made.Kernel().psProgram = nullptr;
		EXPECT_EQ(OCLFinaliseKernel(&made.program, 0), 2) << "no Uniflex program";
		EXPECT_FALSE(g_script.compiled);
	}
	{
		/* Messages stay out of the kernel log unless bit 0x80 asks. */
		HandMadeProgram made;
		made.program.diagnosticFlags = 0x02;
		EXPECT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
		EXPECT_EQ(made.Kernel().pszKernelLog, nullptr);
	}
}

void *NoTable(size_t, size_t)
{
	return nullptr;
}

TEST(OCLFinaliseKernel, FailedTableAllocationGivesTwo)
{
	HandMadeProgram made;
	made.Kernel().ui32AllWorkItemIdsMarker = KERNEL_RECORD_ALL_WORK_ITEM_IDS;
	SetDataSourceAllocatorForTesting(NoTable);
	EXPECT_EQ(OCLFinaliseKernel(&made.program, 0), 2);
	EXPECT_EQ(made.Kernel().pvSharedRegisterMap, nullptr);
	EXPECT_EQ(g_script.destroyed, 1);
}

UNIFLEX_CONSTANT_MAP_ENTRY Record(uint32_t kind, uint32_t first, uint16_t slot, uint32_t second = 0)
{
	UNIFLEX_CONSTANT_MAP_ENTRY record = {};
	record.eKind = kind;
	record.uFirst = first;
	record.uSecond = second;
	record.uHalfword = slot;
	return record;
}

/* The back end lists each in-register constant under the buffer it reads, naming its shared
 * register; the table says what the driver loads into each register. */
TEST(OCLFinaliseKernel, DataSourceTable)
{
	HandMadeProgram made;
	ComputeKernelRecord &kernel = made.Kernel(0);
	kernel.ui32AllWorkItemIdsMarker = KERNEL_RECORD_ALL_WORK_ITEM_IDS;
	uint32_t words[4] = {100, 101, 102, 103};
	kernel.pui32StaticConstWords = words;
	kernel.ui32StaticConstWordCount = 4;
	/* A pointer in register 0 (words 0 and 1), an integer in register 1 (word 4) and an unused
	 * argument, which takes no word. */
	made.Arguments(0, {Argument(0, 2, KERNEL_ARGUMENT_KIND_OTHER), Argument(1, 1, KERNEL_ARGUMENT_KIND_OTHER),
	                   Argument(0, 1, KERNEL_ARGUMENT_KIND_OTHER, 0, false)});
	made.arguments[0][0].bIsPointer = 1;
	const uint32_t arguments = 0, workGroupValues = 1, statics = UF_CONSTBUFFERID_STATIC_CONSTANTS, other = 5;
	g_script.primary.assign(UF_CONSTBUFFERID_COUNT, {});
	g_script.primary[arguments] = {Record(0, 1, 0), Record(0, 4, 1), Record(0, 0, 2), Record(0, 9, 8)};
	g_script.primary[workGroupValues] = {Record(0, 17, 3)};
	g_script.primary[statics] = {Record(1, 55, 4), Record(0, 2, 5)};
	g_script.primary[other] = {Record(3, 0xFFFFFFFF, 7)}; /* a buffer's base address */
	g_script.secondary.assign(UF_CONSTBUFFERID_COUNT, {});
	g_script.secondary[workGroupValues] = {Record(0, 4, 0)};
	g_script.secondary[statics] = {Record(1, 77, 1)};
	ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
	/* Each segment reaches its highest register, the holes included. */
	const uint32_t fixed = 7, primary = 9, secondary = 2;
	ASSERT_EQ(kernel.ui32SharedRegisterMapCount, fixed + primary);
	ASSERT_EQ(kernel.ui32SharedRegisterMapSecondaryCount, secondary);
	const uint32_t work[7] = {4, 5, 6, 16, 17, 18, 24};
	for (uint32_t i = 0; i < fixed; ++i)
	{
		EXPECT_EQ(made.Entry(0, i).kind, 10u);
		EXPECT_EQ(made.Entry(0, i).index, work[i]);
	}
	const uint32_t none = 0xFFFFFFFFu;
	struct Expected
	{
		uint32_t slot, kind, index, subIndex;
	} expected[] = {
		{0, 1, 0, 0},    /* argument 0's word 1: a pointer's words count from its high word */
		{1, 1, 1, 0},    /* argument 1 */
		{2, 1, 0, 1},    /* argument 0's word 0, in register 0 */
		{3, 10, 17, 0},  /* work-group value 17 */
		{4, 2, 55, 0},   /* a literal */
		{5, 2, 102, 0},  /* static constant 2 */
		{6, 0, 0, 0},    /* a hole */
		{7, 0, 0, 0},    /* a base address: no data source of these kinds */
		{8, 1, none, 0}, /* a word of no argument */
		{9, 10, 4, 0},   /* the secondary segment */
		{10, 2, 77, 0},
	};
	for (const Expected &row : expected)
	{
		SCOPED_TRACE(row.slot);
		const OCLDataSourceEntry &entry = made.Entry(0, fixed + row.slot);
		EXPECT_EQ(entry.kind, row.kind);
		EXPECT_EQ(entry.index, row.index);
		EXPECT_EQ(entry.subIndex, row.subIndex);
	}
	kernel.pui32StaticConstWords = nullptr;
}

/* The writer compiles a child kernel on demand while the program's records
 * are still the code generation's output: with the program's settings, and
 * only inside the scope of the build that fills that output. */
TEST(OCLFinaliseKernel, ChildKernelCompiledFromTheOutput)
{
	HandMadeProgram made(2);
	made.program.sharedRegLimit = 41;
	GlintorProgramOutput output = {};
	output.psRecords = made.program.kernels;
	output.ui32RecordCount = made.program.kernelCount;
	made.Arguments(1, {Argument(2, 1, KERNEL_ARGUMENT_KIND_OTHER)});
	made.Kernel(1).ui32AllWorkItemIdsMarker = KERNEL_RECORD_ALL_WORK_ITEM_IDS;

	/* No build fills this output: nothing to compile with. */
	EXPECT_NE(CompileKernelToHw(output, 1), 0);
	EXPECT_FALSE(g_script.compiled);
	{
		ChildKernelCompileScope scope(output, made.program);
		GlintorProgramOutput otherOutput = {};
		OCLProgram otherProgram = {};
		ChildKernelCompileScope inner(otherOutput, otherProgram);
		/* Records past the output's count are refused. */
		EXPECT_NE(CompileKernelToHw(output, 2), 0);
		EXPECT_FALSE(g_script.compiled);
		ASSERT_EQ(CompileKernelToHw(output, 1), 0);
	}
	EXPECT_TRUE(g_script.compiled);
	EXPECT_EQ(g_script.request.uInRegisterConstantLimit, 41u);
	EXPECT_NE(made.Kernel(1).uCompiledProgram.sHw.puMainCode, nullptr);
	EXPECT_EQ(made.Kernel(0).uCompiledProgram.sHw.puMainCode, nullptr);
	/* The child's table starts with the work-group values. */
	ASSERT_NE(made.Kernel(1).pvSharedRegisterMap, nullptr);
	EXPECT_EQ(made.Entry(1, 0).kind, 10u);
	/* The scope is gone with the build. */
	EXPECT_NE(CompileKernelToHw(output, 0), 0);
}

/* The real back end on a small hand-made kernel: it must come back with a
 * result, never end the process; where it stops today is in the kernel
 * log. */
TEST(OCLFinaliseKernel, RealBackEnd)
{
	HandMadeProgram made(1, false);
	UfProgram uniflex;
	uniflex.Main();
	uniflex.Add(UFOP_MOV, uf::TD(2), {uf::ImmF(1.0f)});
	uniflex.Add(UFOP_RET);
	made.Kernel().psProgram = const_cast<UNIFLEX_INPUT_INST *>(uniflex.First());
	made.program.diagnosticFlags = 0x80;
	made.program.compilerFlags1 = 0x00200008 | 0x40000000 | 0x100;
	made.program.compilerFlags2 = 0x90;
	const int result = OCLFinaliseKernel(&made.program, 0);
	const char *log = made.Kernel().pszKernelLog;
	ASSERT_NE(log, nullptr);
	if (result == 0)
	{
		EXPECT_NE(made.Kernel().uCompiledProgram.sHw.puMainCode, nullptr);
	}
	else
	{
		EXPECT_EQ(result, 2);
		EXPECT_NE(std::string(log).find("QLU_ABORT"), std::string::npos) << log;
		std::printf("real back end stops at: %s", log);
	}
	made.Kernel().psProgram = nullptr;
}

uint32_t g_releasedPrograms = 0;

void CountedRelease(UNIFLEX_CONTEXT *context, UNIFLEX_HW *compiled)
{
	++g_releasedPrograms;
	QTSCleanupUniflexHw(context, compiled);
}

/* A kernel finalised a second time (an enqueued child that its parent's build compiled, then
 * the driver's own call) gives up the program of the first, which the second would overwrite. */
TEST(OCLFinaliseKernel, AKernelFinalisedAgainGivesUpItsEarlierProgram)
{
	const KernelBackEnd counting = {QTSUniFlexCreateContext, QTSUniFlexCompileToHw, QTSUniFlexDestroyContext,
	                                CountedRelease};
	HandMadeProgram made(1, false);
	SetKernelBackEndForTesting(&counting);
	UfProgram uniflex;
	uniflex.Main();
	uniflex.Add(UFOP_MOV, uf::TD(2), {uf::ImmF(1.0f)});
	uniflex.Add(UFOP_RET);
	made.Kernel().psProgram = const_cast<UNIFLEX_INPUT_INST *>(uniflex.First());
	g_releasedPrograms = 0;
	ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
	EXPECT_EQ(g_releasedPrograms, 0u);
	ASSERT_EQ(OCLFinaliseKernel(&made.program, 0), 0);
	EXPECT_EQ(g_releasedPrograms, 1u);
	EXPECT_NE(made.Kernel().uCompiledProgram.sHw.puMainCode, nullptr);
	made.Kernel().psProgram = nullptr;
}

} // namespace
