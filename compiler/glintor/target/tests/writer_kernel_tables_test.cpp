/* The tables of a compute-kernel record: kernel arguments, local memory
 * and local buffer arguments, private memory, work-item positions, static
 * constants, constant-buffer ranges, constant data and samplers. Whole
 * kernels come from OpenCL C through clang-14 (kernels/) or from IR text,
 * and run through GlintorPass; the cases that no front end can produce yet
 * build the writer state directly. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "passes/address_space_info.h"
#include "passes/compile_failure.h"
#include "target/tests/glintor_pass_fixture.h"
#include "target/tests/writer_test_support.h"
#include "target/writer/kernel_record.h"
#include "target/writer/record_tables.h"

namespace
{

using RoadWriterTablesTest = GlintorPassTest;

struct ExpectedArgument
{
	const char *name;
	const char *typeName;
	int32_t kind;
	uint8_t isPointer;
	uint8_t used;
	uint32_t elementSize;
	uint32_t elementCount;
	uint32_t addressSpace;
	uint32_t access;
	uint64_t qualifiers;
};

std::string PrintArgument(const KernelArgumentRecord &a)
{
	char text[256];
	std::snprintf(text, sizeof text,
	              "%s %s kind=%d pointer=%u used=%u size=%u count=%u space=%u access=%u qualifiers=%llu reg=%u/%u",
	              a.pszArgumentName != nullptr ? a.pszArgumentName : "(null)",
	              a.pszTypeName != nullptr ? a.pszTypeName : "(null)", a.i32Kind, a.bIsPointer, a.bUsed,
	              a.ui32ElementSize, a.ui32ElementCount, a.ui32AddressSpace, a.ui32AccessQualifier,
	              (unsigned long long)a.ui64TypeQualifiers, a.ui32RegisterNumber, a.ui32RegisterComponents);
	return text;
}

/* Every argument kind and qualifier of an OpenCL C kernel, from clang-14,
 * on qlu64 and on qlu: the records field by field, and the local buffers
 * laid out after the static local array. */
TEST_F(RoadWriterTablesTest, KernelArgumentsOfEveryKindFromOpenCLC)
{
	for (bool narrow : {false, true})
	{
		SCOPED_TRACE(narrow ? "qlu" : "qlu64");
		RunKernelFile("arguments", narrow);
		const ComputeKernelRecord *record = RecordNamed("arguments");
		ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
		ASSERT_NE(record->psProgram, nullptr);
		uint32_t pointerBytes = narrow ? 4 : 8;
		// clang-format off
		const ExpectedArgument expected[] = {
			{"in",      "float*",          KERNEL_ARGUMENT_KIND_OTHER,           1, 1, 4,            1, 1, KERNEL_ARGUMENT_ACCESS_NONE,       KERNEL_ARGUMENT_TYPE_CONST | KERNEL_ARGUMENT_TYPE_RESTRICT},
			{"out",     "float*",          KERNEL_ARGUMENT_KIND_OTHER,           1, 1, 4,            1, 1, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"wide",    "float4*",         KERNEL_ARGUMENT_KIND_OTHER,           1, 1, 16,           4, 3, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"narrow",  "int*",            KERNEL_ARGUMENT_KIND_OTHER,           1, 1, 4,            1, 3, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"image",   "image2d_t",       KERNEL_ARGUMENT_KIND_IMAGE_2D,        0, 0, pointerBytes, 8, 1, KERNEL_ARGUMENT_ACCESS_READ_ONLY,  0},
			{"layers",  "image2d_array_t", KERNEL_ARGUMENT_KIND_IMAGE_2D_ARRAY,  0, 0, pointerBytes, 8, 1, KERNEL_ARGUMENT_ACCESS_WRITE_ONLY, 0},
			{"volume",  "image3d_t",       KERNEL_ARGUMENT_KIND_IMAGE_3D,        0, 0, pointerBytes, 8, 1, KERNEL_ARGUMENT_ACCESS_READ_WRITE, 0},
			{"texels",  "image1d_buffer_t",KERNEL_ARGUMENT_KIND_IMAGE_1D_BUFFER, 0, 0, pointerBytes, 8, 1, KERNEL_ARGUMENT_ACCESS_READ_ONLY,  0},
			{"sampler", "sampler_t",       KERNEL_ARGUMENT_KIND_SAMPLER,         0, 0, pointerBytes, 1, 0, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"vector",  "int4",            KERNEL_ARGUMENT_KIND_OTHER,           0, 1, 4,            4, 0, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"n",       "uint",            KERNEL_ARGUMENT_KIND_OTHER,           0, 1, 4,            1, 0, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"unused",  "int*",            KERNEL_ARGUMENT_KIND_OTHER,           1, 0, 4,            1, 1, KERNEL_ARGUMENT_ACCESS_NONE,       KERNEL_ARGUMENT_TYPE_VOLATILE},
			{"queue",   "queue_t",         KERNEL_ARGUMENT_KIND_QUEUE,           0, 0, pointerBytes, 1, 0, KERNEL_ARGUMENT_ACCESS_NONE,       0},
			{"channel", "int",             KERNEL_ARGUMENT_KIND_OTHER,           1, 0, 0,            1, 1, KERNEL_ARGUMENT_ACCESS_READ_ONLY,  KERNEL_ARGUMENT_TYPE_PIPE},
			{"c",       "char",            KERNEL_ARGUMENT_KIND_OTHER,           0, 1, 1,            1, 0, KERNEL_ARGUMENT_ACCESS_NONE,       0},
		};
		// clang-format on
		ASSERT_EQ(record->ui32EntryCount, sizeof expected / sizeof expected[0]);
		const auto *arguments = static_cast<const KernelArgumentRecord *>(record->pvEntries);
		for (uint32_t i = 0; i < record->ui32EntryCount; ++i)
		{
			const KernelArgumentRecord &a = arguments[i];
			const ExpectedArgument &e = expected[i];
			SCOPED_TRACE(PrintArgument(a));
			EXPECT_STREQ(a.pszArgumentName, e.name);
			EXPECT_STREQ(a.pszTypeName, e.typeName);
			EXPECT_EQ(a.i32Kind, e.kind);
			EXPECT_EQ(a.bIsPointer, e.isPointer);
			EXPECT_EQ(a.bUsed, e.used);
			EXPECT_EQ(a.bByValue, 0);
			EXPECT_EQ(a.ui32ElementSize, e.elementSize);
			EXPECT_EQ(a.ui32ElementCount, e.elementCount);
			EXPECT_EQ(a.ui32AddressSpace, e.addressSpace);
			EXPECT_EQ(a.ui32AccessQualifier, e.access);
			EXPECT_EQ(a.ui64TypeQualifiers, e.qualifiers);
			EXPECT_EQ(a.ui32RegisterComponents != 0, e.used != 0);
		}
		/* Pointers arrive in one word on qlu, two on qlu64. */
		EXPECT_EQ(arguments[1].ui32RegisterComponents, narrow ? 1u : 2u);
		EXPECT_EQ(arguments[9].ui32RegisterComponents, 4u);

		/* The host sizes block 0 at launch; the static array, reached only
		 * through addresses, has a block of its own. */
		ASSERT_EQ(record->ui32LocalMemoryCount, 2u);
		EXPECT_EQ(record->psLocalMemory[0].ui32SizeInWords, KERNEL_RECORD_NO_POSITION);
		EXPECT_EQ(record->ui32DynamicLocalWords, 0u);
		EXPECT_EQ(record->psLocalMemory[1].ui32BlockNumber, 1u);
		EXPECT_EQ(record->psLocalMemory[1].ui32SizeInWords, 3u);
		EXPECT_EQ(record->psLocalMemory[1].ui32OffsetInWords, KERNEL_RECORD_NO_POSITION);
		EXPECT_EQ(record->ui32LocalWords, 3u);
		ReleaseOutput();
	}
}

/* Constant-space data of every constant kind, from clang-14: the static
 * constant words hold each global's initialiser as the driver loads it,
 * with a mask bit per word that holds a value, and the constant buffer of
 * the static constants lists each global's components. */
TEST_F(RoadWriterTablesTest, StaticConstantsOfEveryConstantKindFromOpenCLC)
{
	RunKernelFile("constants");
	const ComputeKernelRecord *record = RecordNamed("constants");
	ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	ASSERT_NE(record->psProgram, nullptr);
	ASSERT_GT(record->ui32StaticConstWordCount, 0u);
	ASSERT_EQ(record->ui32StaticConstWordCount % 4, 0u);
	std::vector<uint32_t> words(record->pui32StaticConstWords,
	                            record->pui32StaticConstWords + record->ui32StaticConstWordCount);
	std::string dump;
	for (uint32_t i = 0; i < words.size(); ++i)
	{
		char text[32];
		bool held = (record->pui32StaticConstMask[i / 32] >> (i % 32)) & 1u;
		std::snprintf(text, sizeof text, "%s%08x%s", i % 4 == 0 ? "\n" : " ", words[i], held ? "" : "-");
		dump += text;
	}
	/* Each global starts a register of its own, in module order. */
	EXPECT_EQ(dump, "\n00000001 fffffffe 00000003 fffffffc"   /* int[4] */
	                "\n89abcdef 01234567 ffffffff ffffffff"   /* long[2] */
	                "\n00000000 3ff00000 00000000 bfe00000"   /* double[2] */
	                "\n00003c00 0000c000 00000000- 00000000-" /* half[2], a word each */
	                "\n3f000000 3fc00000 40200000 40600000"   /* float4[2] */
	                "\n00000000 00000000 00000000 00000000"
	                "\n00000007 41000000 0000fff7 0000000a" /* {int, float, short, uchar}[2] */
	                "\n00000000 00000000 00000000 00000000"
	                "\n00000000 00000000 00000000 00000000" /* two null global pointers */);
	/* The static constants' buffer lists each global's components. */
	const ConstantBufferRanges &ranges = record->asConstantBufferRanges[18];
	ASSERT_EQ(ranges.ui32RangeCount, 7u);
	EXPECT_EQ(ranges.psRanges[0].ui32Start, 0u);
	EXPECT_EQ(ranges.psRanges[0].ui32End, 4u);
	EXPECT_EQ(ranges.psRanges[3].ui32Start, 12u);
	EXPECT_EQ(ranges.psRanges[3].ui32End, 14u);
	EXPECT_EQ(record->asConstantBufferRanges[0].psRanges, nullptr);
}

/* The word patterns of single constants: doubles low word first, a null
 * pointer all ones in private and local memory and zeros elsewhere. */
TEST_F(WriterTest, ConstantWordsAsTheDriverLoadsThem)
{
	MakeWriter(API_KIND_OPENCL);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	struct
	{
		llvm::Constant *constant;
		std::vector<uint32_t> words;
	} cases[] = {
		{llvm::ConstantFP::get(llvm::Type::getDoubleTy(context), 1.0), {0, 0x3FF00000}},
		{llvm::ConstantInt::get(llvm::Type::getInt64Ty(context), 0x1122334455667788ull), {0x55667788, 0x11223344}},
		{llvm::ConstantPointerNull::get(i32->getPointerTo(QLU_AS_PRIVATE)), {0xFFFFFFFF, 0xFFFFFFFF}},
		{llvm::ConstantPointerNull::get(i32->getPointerTo(QLU_AS_LOCAL)), {0xFFFFFFFF, 0xFFFFFFFF}},
		{llvm::ConstantPointerNull::get(i32->getPointerTo(QLU_AS_GLOBAL)), {0, 0}},
		{llvm::ConstantFP::get(llvm::Type::getHalfTy(context), 1.0), {0x3C00}},
	};
	for (const auto &c : cases)
	{
		uint32_t buffer[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
		uint32_t *end = WriteConstantWords(buffer, c.constant, writer->SpaceInfo());
		EXPECT_EQ(std::vector<uint32_t>(buffer, end), c.words) << PrintIR(c.constant);
	}
}

/* Samplers: a constant sampler's value carries the constant bit, an
 * argument's is its index, a missing one all ones; a value that is neither
 * fails the record with the text, and the process goes on. */
TEST_F(WriterTest, SamplerTableValuesAndPositions)
{
	Parse(R"(
define spir_kernel void @k(i32 %a, i32 %s) {
  ret void
}
define void @other(i32 %t) {
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "k");
	llvm::Function *kernel = module->getFunction("k");
	auto sampler = [&](uint32_t channel)
	{ return w.GetScalarComponent(w.NewTempRegister(UF_REGFORMAT_U32, 4, nullptr), channel); };
	w.samplerTable.push_back({llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 0x13), sampler(0)});
	w.samplerTable.push_back({kernel->getArg(1), sampler(3)});
	w.samplerTable.push_back({nullptr, w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr)});
	w.imageTable.push_back({kernel->getArg(0), sampler(1)});
	ComputeKernelRecord record = {};
	BuildSamplerTable(w, record);
	ASSERT_EQ(record.ui32SamplerCount, 3u);
	EXPECT_EQ(record.ui32ImageCount, 1u);
	EXPECT_EQ(record.pui32SamplerValues[0], 0x80000013u);
	EXPECT_EQ(record.pui32SamplerValues[1], 1u);
	EXPECT_EQ(record.pui32SamplerValues[2], KERNEL_RECORD_NO_POSITION);
	EXPECT_EQ(record.pui32SamplerPositions[0], 0u);
	EXPECT_EQ(record.pui32SamplerPositions[1], 4u + 3u);
	EXPECT_EQ(record.pui32SamplerPositions[2], 8u + 2u) << "a several-channel register is read at Z";
	EXPECT_TRUE(w.CanEmit());
	std::free(record.pui32SamplerValues);

	w.samplerTable.push_back({module->getFunction("other")->getArg(0), sampler(0)});
	record = {};
	BuildSamplerTable(w, record);
	EXPECT_FALSE(w.CanEmit());
	FlushCompileFailures(*module);
	EXPECT_EQ(GetCompileFailures(*module), std::vector<std::string>{"Value is not an argument to the current kernel"});
	std::free(record.pui32SamplerValues);
}

/* Local arrays: those written through no escaping pointer get blocks of
 * their own, the rest share block 0 by alignment; a non-zero initialiser
 * is copied into its block at the start, zeros and undefined are not; the
 * work-group IDs x and z fill a two-word array in the auxiliary area. */
TEST_F(RoadWriterTablesTest, LocalArraysAndWorkGroupIds)
{
	analyses.target->writerOptions.localMemoryGranularity = 4;
	Run(R"(
@initialised = internal addrspace(3) global [3 x i32] [i32 1, i32 2, i32 3], align 4
@zeros = internal addrspace(3) global [5 x i32] zeroinitializer, align 4
@open = internal addrspace(3) global [2 x i64] undef, align 8
declare i32 @llvm.qlu.ugetgroupid(i32)
define spir_kernel void @k(i32 %i, i32 addrspace(1)* %out) {
  %a = getelementptr [3 x i32], [3 x i32] addrspace(3)* @initialised, i32 0, i32 %i
  %b = getelementptr [5 x i32], [5 x i32] addrspace(3)* @zeros, i32 0, i32 %i
  %c = getelementptr [2 x i64], [2 x i64] addrspace(3)* @open, i32 0, i32 %i
  %x = load i32, i32 addrspace(3)* %a, align 4
  store i32 %x, i32 addrspace(3)* %b, align 4
  %y = load i32, i32 addrspace(3)* %b, align 4
  %wide = zext i32 %y to i64
  store i64 %wide, i64 addrspace(3)* %c, align 8
  %gx = call i32 @llvm.qlu.ugetgroupid(i32 0)
  %gz = call i32 @llvm.qlu.ugetgroupid(i32 2)
  %g = add i32 %gx, %gz
  store i32 %g, i32 addrspace(1)* %out, align 4
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	const ComputeKernelRecord *record = RecordNamed("k");
	ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	std::string program = PrintProgram(record->psProgram);
	/* One copy before the body: of the initialised array. */
	std::string prologue = program.substr(0, program.find("BLOCK"));
	size_t copy = prologue.find("LOCALCOPY");
	ASSERT_NE(copy, std::string::npos) << program;
	EXPECT_EQ(prologue.find("LOCALCOPY", copy + 1), std::string::npos) << program;
	std::string tables;
	for (uint32_t i = 0; i < record->ui32LocalMemoryCount; ++i)
	{
		const LocalMemoryEntry &e = record->psLocalMemory[i];
		tables += "block " + std::to_string(e.ui32BlockNumber) + " size " + std::to_string((int32_t)e.ui32SizeInWords) +
		          " offset " + std::to_string((int32_t)e.ui32OffsetInWords) + (e.bZeroInitialised ? " zeros" : "") +
		          "\n";
	}
	/* The work-group IDs are block 1 (made before the layout), at the
	 * start of the auxiliary area; granularity 4 words rounds every size. */
	EXPECT_EQ(record->ui32WorkGroupIdBlock, 1u) << tables;
	EXPECT_EQ(record->aui32WorkGroupIdPositions[1], KERNEL_RECORD_NO_POSITION);
	EXPECT_EQ(record->aui32WorkGroupIdPositions[2], record->aui32WorkGroupIdPositions[0] + 1);
	EXPECT_EQ(record->aui16WorkItemPositions[3], record->aui32WorkGroupIdPositions[0]);
	EXPECT_EQ(record->aui16WorkItemPositions[5], record->aui32WorkGroupIdPositions[2]);
	EXPECT_EQ(record->aui16WorkItemPositions[4], 0xFFFF);
	EXPECT_EQ(tables.substr(0, tables.find('\n') + 1),
	          "block 0 size " + std::to_string(record->psLocalMemory[0].ui32SizeInWords) + " offset -1\n");
	EXPECT_EQ(record->psLocalMemory[0].ui32SizeInWords % 4, 0u) << tables;
	EXPECT_NE(tables.find("block 1 size 4 offset 0\n"), std::string::npos) << tables;
	EXPECT_EQ(record->ui32DynamicLocalWords, 0u);
}

/* Argument metadata from outside the library: lists too short or holding
 * the wrong kind of operand leave those fields as a kernel without
 * metadata has them. */
TEST_F(RoadWriterTablesTest, MalformedArgumentMetadataKeepsTheDefaults)
{
	Run(R"(
define spir_kernel void @k(i32 addrspace(1)* %p, i32 %n) !kernel_arg_addr_space !1 !kernel_arg_access_qual !2 !kernel_arg_type !3 !kernel_arg_type_qual !4 !kernel_arg_name !5 {
  store i32 %n, i32 addrspace(1)* %p, align 4
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
!1 = !{!"one", i32 7}
!2 = !{!"read_only"}
!3 = !{i32 4, !"int"}
!4 = !{}
!5 = !{!"p"}
)");
	const ComputeKernelRecord *record = RecordNamed("k");
	ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	ASSERT_EQ(record->ui32EntryCount, 2u);
	const auto *arguments = static_cast<const KernelArgumentRecord *>(record->pvEntries);
	EXPECT_EQ(arguments[0].ui32AddressSpace, 1u) << "a string where the number should be keeps the pointer's";
	EXPECT_EQ(arguments[1].ui32AddressSpace, 7u);
	EXPECT_EQ(arguments[0].ui32AccessQualifier, KERNEL_ARGUMENT_ACCESS_READ_ONLY);
	EXPECT_EQ(arguments[1].ui32AccessQualifier, 0u);
	EXPECT_EQ(arguments[0].pszTypeName, nullptr);
	EXPECT_STREQ(arguments[1].pszTypeName, "int");
	EXPECT_EQ(arguments[0].ui64TypeQualifiers, 0u);
	EXPECT_STREQ(arguments[0].pszArgumentName, "p");
	EXPECT_EQ(arguments[1].pszArgumentName, nullptr);
}

/* A constant-space global the module does not mark constant is reached
 * through its address, and its initialiser goes into the program's
 * constant data: the entry holds its position and its bytes as they lie
 * in memory. */
TEST_F(RoadWriterTablesTest, EscapingConstantsBecomeConstantData)
{
	Run(R"(
@table = internal addrspace(2) global [3 x i16] [i16 1, i16 -2, i16 3], align 2
define spir_kernel void @k(i16 addrspace(1)* %out, i32 %i) {
  %p = getelementptr [3 x i16], [3 x i16] addrspace(2)* @table, i32 0, i32 %i
  %v = load i16, i16 addrspace(2)* %p, align 2
  store i16 %v, i16 addrspace(1)* %out, align 2
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	const ComputeKernelRecord *record = RecordNamed("k");
	ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	ASSERT_EQ(record->ui32ConstantDataCount, 1u);
	const ConstantDataEntry &entry = record->psConstantData[0];
	EXPECT_EQ(entry.ui32SizeInBytes, 6u);
	EXPECT_EQ(entry.ui32ComponentPosition % 4, 0u);
	const uint8_t expected[] = {1, 0, 0xFE, 0xFF, 3, 0};
	ASSERT_NE(entry.pvData, nullptr);
	EXPECT_EQ(std::memcmp(entry.pvData, expected, sizeof expected), 0);
}

/* A kernel's coefficient-update task: the kernel's work-group IDs and the
 * scratch words it reads back are written before it runs, and its local
 * buffer argument sees the kernel's offset. */
TEST_F(RoadWriterTablesTest, CoefficientUpdateTaskSharesTheKernelsArguments)
{
	analyses.target->writerOptions.coefficientUpdate = 1;
	Run(R"(
define spir_kernel void @k(i32 addrspace(3)* %buffer, i32 %n) {
  store i32 %n, i32 addrspace(3)* %buffer, align 4
  ret void
}
define void @__ZUL_CoefficientUpdateTask_k(i32 addrspace(3)* %b, i32 %m) {
  store i32 %m, i32 addrspace(3)* %b, align 4
  ret void
}
!opencl.ocl.version = !{!0}
!__ZUL_CoefficientUpdateTasks = !{!1}
!0 = !{i32 2, i32 0}
!1 = !{void (i32 addrspace(3)*, i32)* @k, void (i32 addrspace(3)*, i32)* @__ZUL_CoefficientUpdateTask_k}
)");
	const ComputeKernelRecord *record = RecordNamed("k");
	ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	ASSERT_NE(record->psProgram, nullptr);
	EXPECT_EQ(record->bCoefficientUpdate, 1);
	std::string program = PrintProgram(record->psProgram);
	std::string task = program.substr(program.find("LABEL t9:4294967293"));
	/* Three scratch copies: three words, three words, one. */
	size_t copies = 0;
	for (size_t at = task.find("LOCALCOPY"); at != std::string::npos; at = task.find("LOCALCOPY", at + 1))
	{
		++copies;
	}
	EXPECT_EQ(copies, 4u) << "three scratch copies and the task's store\n" << program;
	EXPECT_EQ(record->psLocalMemory[0].ui32SizeInWords, KERNEL_RECORD_NO_POSITION);
}

/* A shader's registered variables get their fixed registers, the push
 * constants a constant buffer of their own, static data a static-constant
 * register; its resource records list every memory-resource global it
 * uses, storage buffers by their binding slot. */
TEST_F(WriterTest, ShaderResourcesAndTheirRecords)
{
	Parse(R"(
@_I8position = internal addrspace(13) global <4 x float> undef
@_I4misc = internal addrspace(15) global <4 x i32> undef
@"_I19::ZUL::PushConstant" = internal addrspace(23) global [4 x float] undef
@_I6static = internal addrspace(2) global [2 x i32] [i32 7, i32 9]
@_I6unused = internal addrspace(15) global <4 x i32> undef
@buffer = internal addrspace(1) global [8 x i32] undef
define void @main() {
  %a = load <4 x float>, <4 x float> addrspace(13)* @_I8position
  %b = load <4 x i32>, <4 x i32> addrspace(15)* @_I4misc
  %c = load [4 x float], [4 x float] addrspace(23)* @"_I19::ZUL::PushConstant"
  %d = load [2 x i32], [2 x i32] addrspace(2)* @_I6static
  %e = load [8 x i32], [8 x i32] addrspace(1)* @buffer
  ret void
}
!glsl.shader_type = !{!0}
!GLSL.ReserveAllocateGLPosition = !{}
!position = !{!1}
!misc = !{!2}
!static = !{!3}
!unused = !{!2}
!0 = !{!"Vertex"}
!1 = !{!"1"}
!2 = !{!"151"}
!3 = !{!"195"}
)");
	GlintorWriter &w = MakeWriter(API_KIND_GLSL, "main");
	llvm::Function *shader = module->getFunction("main");
	EXPECT_EQ(GetRegisteredVariable(w, *shader, 151), module->getNamedGlobal("_I4misc")) << "the one the shader uses";
	SetUpShaderResources(w, *shader);
	EXPECT_TRUE(w.CanEmit());
	auto data = [&](const char *name) { return w.GlobalDataRegisters().lookup(module->getNamedGlobal(name)); };
	ASSERT_NE(data("_I8position"), nullptr);
	EXPECT_EQ(PrintOperand(data("_I8position")), "t12:c0[0].F32.xyzw");
	EXPECT_EQ(PrintOperand(data("_I4misc")), "t7:c0[5].I32.xyzw");
	EXPECT_EQ(PrintOperand(data("_I19::ZUL::PushConstant")), "t2:c27[0].F32.xyzw");
	EXPECT_EQ(data("_I6static")->regType, (uint32_t)UFREG_TYPE_CONST);
	EXPECT_EQ(data("_I6static")->componentCount, 2u);
	EXPECT_EQ(w.RegisterClassCounter(REGCLASS_OUTPUT), 4u);
	const UniflexRegisterDesc *index = w.GetValueRegister(module->getNamedGlobal("_I4misc"));
	EXPECT_EQ(index->regType, (uint32_t)UFREG_TYPE_IMMEDIATE);
	EXPECT_EQ(index->addressClass, (uint32_t)ADDRESS_CLASS_DWORD_INDEX);

	UniflexRegisterDesc slot;
	slot.regType = UFREG_TYPE_CONST;
	slot.format = UF_REGFORMAT_I32;
	slot.regNumber = 3;
	slot.swizzle = SWIZZLE_ZZZZ;
	w.SetGlobalDataRegister(module->getNamedGlobal("buffer"), w.NewRegisterDescriptor(slot));
	ComputeKernelRecord record = {};
	BuildShaderResources(w, record);
	ASSERT_EQ(record.ui32EntryCount, 4u);
	const auto *resources = static_cast<const ShaderResourceRecord *>(record.pvEntries);
	std::string text;
	for (uint32_t i = 0; i < record.ui32EntryCount; ++i)
	{
		const ShaderResourceRecord &r = resources[i];
		text += std::string(r.pszName) + " tag " + std::to_string(r.ui32ArrayTag) + " type " +
		        std::to_string(r.ui32RegisterType) + " number " + std::to_string(r.ui32RegisterNumber) + " length " +
		        std::to_string(r.ui32ArrayLength) + " per " + std::to_string(r.ui32ComponentsPerElement) + " first " +
		        std::to_string(r.ui32FirstComponent) + " tag " + std::to_string(r.ui32ArrayTag2) + "\n";
		std::free(r.pszName);
	}
	EXPECT_EQ(text, "position tag 0 type 12 number 0 length 0 per 4 first 0 tag 0\n"
	                "misc tag 0 type 7 number 5 length 0 per 4 first 20 tag 0\n"
	                "::ZUL::PushConstant tag 27 type 2 number 0 length 4 per 1 first 0 tag 27\n"
	                "buffer tag 7 type 25 number 0 length 8 per 0 first 0 tag 7\n");
	std::free(record.pvEntries);
}

/* Local buffers passed as arguments follow the 12 bytes of a shared local
 * object: the 16-aligned buffer at 16, the 4-aligned one after it; each
 * argument reads its offset, the host's sizes summed at run time. */
TEST_F(RoadWriterTablesTest, LocalBufferArgumentsFollowTheSharedObjects)
{
	Run(R"(
@shared = internal addrspace(3) global [3 x i32] zeroinitializer, align 4
define spir_kernel void @k(i32 addrspace(3)* %narrow, <4 x float> addrspace(3)* %wide,
                           i32 addrspace(3)* addrspace(1)* %leak) {
  %p = getelementptr [3 x i32], [3 x i32] addrspace(3)* @shared, i32 0, i32 0
  store i32 addrspace(3)* %p, i32 addrspace(3)* addrspace(1)* %leak, align 8
  %v = load <4 x float>, <4 x float> addrspace(3)* %wide, align 16
  %x = extractelement <4 x float> %v, i32 0
  %i = fptosi float %x to i32
  store i32 %i, i32 addrspace(3)* %narrow, align 4
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	const ComputeKernelRecord *record = RecordNamed("k");
	ASSERT_NE(record, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	const auto *arguments = static_cast<const KernelArgumentRecord *>(record->pvEntries);
	std::string program = PrintProgram(record->psProgram);
	std::string narrowSize = "t2:" + std::to_string(arguments[0].ui32RegisterNumber) + ".xxxx\n";
	std::string wideSize = "t2:" + std::to_string(arguments[1].ui32RegisterNumber) + ".xxxx\n";
	/* The running offset starts at 16 and grows by the wide buffer's size
	 * first. */
	size_t start = program.find("<- t15:16.xxxx");
	ASSERT_NE(start, std::string::npos) << program;
	size_t wideAdd = program.find(wideSize, start);
	size_t narrowAdd = program.find(narrowSize, start);
	EXPECT_NE(wideAdd, std::string::npos) << program;
	EXPECT_LT(wideAdd, narrowAdd) << program;
	EXPECT_EQ(record->psLocalMemory[0].ui32SizeInWords, KERNEL_RECORD_NO_POSITION);
	EXPECT_EQ(record->ui32DynamicLocalWords, 4u) << "the shared object's 12 bytes, aligned for the first buffer";
}

} // namespace
