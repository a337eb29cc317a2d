/* Compute-kernel records: the Uniflex program assembled from the writer's
 * lists, the work-item registers, the module conversion through
 * GlintorPass, the program-scope globals, and the release of a record. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "compute_kernel_record.h"
#include "passes/tests/pass_test_support.h"
#include "target/tests/glintor_pass_fixture.h"
#include "target/tests/writer_test_support.h"
#include "target/writer/glintor_pass.h"
#include "target/writer/kernel_record.h"

namespace
{

using WriterRecordTest = WriterTest;

TEST_F(WriterRecordTest, DestinationSwizzlesBecomeTheMaskOfTheirChannels)
{
	static const struct
	{
		uint16_t swizzle;
		uint8_t mask;
	} cases[] = {{0, 1},     {585, 2},  {1170, 4},  {1755, 8},  {520, 3},   {584, 3},   {1168, 5},  {1105, 6},
	             {1169, 6},  {136, 7},  {1160, 7},  {1752, 9},  {1753, 10}, {1736, 11}, {1690, 12}, {1754, 12},
	             {1744, 13}, {721, 14}, {1745, 14}, {1672, 15}, {1091, 15}, {209, 15},  {538, 15}};
	for (const auto &c : cases)
	{
		EXPECT_EQ(SwizzleToWriteMask(c.swizzle), c.mask) << c.swizzle;
	}
}

/* A wide destination becomes one input instruction per four components,
 * each operand moved to the register of its group; a scalar source repeats
 * its channel; a load stays one instruction; a list gets a closing RET. */
TEST_F(WriterRecordTest, WideRecordsSplitIntoGroupsOfFour)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	w.NewTempRegister(UF_REGFORMAT_F32, 4, nullptr); /* keeps register 0 out of the way */
	const UniflexRegisterDesc *wide = w.NewTempRegister(UF_REGFORMAT_F32, 8, nullptr);
	const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_F32, 8, nullptr);
	const UniflexRegisterDesc *fromY =
		w.ReshapeRegister(source, 8, UF_SWIZZLE(UFREG_SWIZ_Y, UFREG_SWIZ_Z, UFREG_SWIZ_W, UFREG_SWIZ_W));
	const UniflexRegisterDesc *scalar = w.NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
	const UniflexRegisterDesc *loaded = w.NewTempRegister(UF_REGFORMAT_F32, 16, nullptr);
	w.AddMov(fromY)->dest = wide;
	w.AddMov(scalar)->dest = wide;
	w.AppendInstruction(UFOP_LD, {scalar})->dest = loaded;

	UNIFLEX_INPUT_INST *program = nullptr;
	WriteUniflexProgram(w, &program, nullptr);
	auto reg = [](const UniflexRegisterDesc *d, uint32_t k) { return std::to_string(d->regNumber + k); };
	std::string expected = "MOV r" + reg(wide, 0) + ".m15 <- t0:" + reg(source, 0) + ".yzww\n" + "MOV r" +
	                       reg(wide, 1) + ".m15 <- t0:" + reg(source, 1) + ".yzww\n" + "MOV r" + reg(wide, 0) +
	                       ".m15 <- t0:" + reg(scalar, 0) + ".xxxx\n" + "MOV r" + reg(wide, 1) +
	                       ".m15 <- t0:" + reg(scalar, 0) + ".xxxx\n" + "LD r" + reg(loaded, 0) +
	                       ".m15 <- t0:" + reg(scalar, 0) + ".xxxx\n" + "RET\n";
	EXPECT_EQ(PrintProgram(program), expected);
	ASSERT_NE(program, nullptr);
	EXPECT_EQ(program->psPrev, nullptr);
	EXPECT_EQ(program->psNext->psPrev, program);
	std::free(program);
}

/* Local ID z has no register of its own: it arrives in the high half of
 * the y register, unless the work-group is one deep. */
TEST_F(WriterRecordTest, LocalIdZTravelsInTheYRegister)
{
	static const char *const KERNEL = R"(
declare i32 @llvm.qlu.ugetlocalid(i32)
declare i32 @llvm.qlu.ugetgroupid(i32)
define spir_kernel void @k() {
  %z = call i32 @llvm.qlu.ugetlocalid(i32 2)
  %g0 = call i32 @llvm.qlu.ugetgroupid(i32 0)
  %g2 = call i32 @llvm.qlu.ugetgroupid(i32 2)
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)";
	for (uint32_t depth : {4u, 1u})
	{
		Parse(KERNEL);
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "k");
		w.SetRequiredWorkGroupSize(8, 8, depth);
		w.SetUpWorkItemRegisters(*module->getFunction("k"), false);
		const UniflexRegisterDesc *y = w.WorkItemSlotRegister(WORK_ITEM_SLOT_LOCAL_ID + 1);
		const UniflexRegisterDesc *z = w.WorkItemSlotRegister(WORK_ITEM_SLOT_LOCAL_ID + 2);
		EXPECT_EQ(w.WorkItemSlotRegister(WORK_ITEM_SLOT_LOCAL_ID), nullptr);
		ASSERT_NE(y, nullptr);
		ASSERT_NE(z, nullptr);
		EXPECT_EQ(y->regType, (uint32_t)UFREG_TYPE_VSINPUT);
		EXPECT_EQ(z->regType, (uint32_t)UFREG_TYPE_TEMP);

		/* Work-group IDs x and z: the two components of one local array. */
		const UniflexRegisterDesc *groupX = w.WorkItemSlotRegister(WORK_ITEM_SLOT_GROUP_ID);
		const UniflexRegisterDesc *groupZ = w.WorkItemSlotRegister(WORK_ITEM_SLOT_GROUP_ID + 2);
		EXPECT_EQ(w.WorkItemSlotRegister(WORK_ITEM_SLOT_GROUP_ID + 1), nullptr);
		ASSERT_NE(groupX, nullptr);
		ASSERT_NE(groupZ, nullptr);
		EXPECT_EQ(groupX->regType, (uint32_t)UFREG_TYPE_LOCAL);
		EXPECT_EQ(UFREG_SWIZ_SELECT(groupX->swizzle, 0), (uint32_t)UFREG_SWIZ_X);
		EXPECT_EQ(UFREG_SWIZ_SELECT(groupZ->swizzle, 0), (uint32_t)UFREG_SWIZ_Y);

		w.UnpackLocalIds();
		std::string expected = depth == 1 ? "MOV " + PrintOperand(z) + " <- #0x0.U32\n"
		                                  : "SHR " + PrintOperand(z) + " <- " + PrintOperand(y) + ", #0x10.U32\n" +
		                                        "AND " + PrintOperand(y) + " <- " + PrintOperand(y) + ", #0xffff.U32\n";
		EXPECT_EQ(PrintRecords(w.CurrentList()), expected) << depth;
		writer.reset();
		module.reset();
	}
}

TEST_F(GlintorPassTest, EachKernelGetsARecordWithItsProgramAndAttributes)
{
	Run(R"(
define spir_kernel void @kern() !vec_type_hint !1 !work_group_size_hint !2 !uses_local_id !3 !uses_work_dim !3 {
  ret void
}
define spir_kernel void @other() !vec_type_hint !4 !work_group_size_hint !5 {
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
!1 = !{<4 x i32> undef, i32 0}
!2 = !{i32 8, i32 4, i32 2}
!3 = !{}
!4 = !{double undef, i32 1}
!5 = !{i32 8, i32 undef, i32 2}
)");
	ASSERT_EQ(output.ui32RecordCount, 2u);
	const ComputeKernelRecord &kern = output.psRecords[0];
	const ComputeKernelRecord &other = output.psRecords[1];
	EXPECT_STREQ(kern.pszName, "kern");
	EXPECT_STREQ(kern.pszBaseName, "kern");
	EXPECT_STREQ(other.pszName, "other");
	EXPECT_STREQ(kern.uHintOrReturn.acVectorTypeHint, "uint4");
	EXPECT_STREQ(other.uHintOrReturn.acVectorTypeHint, "double");
	EXPECT_EQ(kern.aui32WorkGroupSizeHint[1], 4u);
	EXPECT_EQ(other.aui32WorkGroupSizeHint[0], 0u) << "a hint operand that is not a constant clears all three";
	EXPECT_EQ(kern.ui8UsesFlags, KERNEL_USES_LOCAL_ID | KERNEL_USES_WORK_DIM);
	EXPECT_EQ(other.ui8UsesFlags, 0u);
	EXPECT_EQ(PrintProgram(kern.psProgram), "LABEL t9:4294967295.xyzw\nBLOCK t9:0.xxxx\nRET\n");
	EXPECT_EQ(kern.ui32WorkGroupIdBlock, KERNEL_RECORD_NO_POSITION);
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

/* Nothing to convert leaves the output as the caller left it; a module an
 * earlier pass marked incomplete and a kernel reaching an undefined
 * function each take their record and leave it empty. */
TEST_F(GlintorPassTest, RecordsStayEmptyWhenTheModuleCannotBeWritten)
{
	Run(R"(
define void @helper() {
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	EXPECT_EQ(output.ui32RecordCount, 0u);
	EXPECT_EQ(output.psRecords, nullptr);
	ReleaseOutput();

	Run(R"(
define spir_kernel void @a() {
  ret void
}
define spir_kernel void @b() {
  ret void
}
!opencl.ocl.version = !{!0}
!glintor.pending_passes = !{!1}
!0 = !{i32 2, i32 0}
!1 = !{!"SomeShellPass"}
)");
	ASSERT_EQ(output.ui32RecordCount, 2u);
	EXPECT_EQ(output.psRecords[0].psProgram, nullptr);
	EXPECT_EQ(output.psRecords[1].psProgram, nullptr);
	EXPECT_EQ(output.psRecords[0].pszName, nullptr);
	ReleaseOutput();

	Run(R"(
declare void @external()
define void @helper() {
  call void @external()
  ret void
}
define spir_kernel void @k() {
  call void @helper()
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	ExpectOneEmptyRecord();
}

/* With every work-item ID asked for, a kernel's record names where the
 * driver writes the IDs: local IDs x and y in their input registers (z
 * travels with y), the work-group IDs in their array. */
TEST_F(GlintorPassTest, AllWorkItemIdsGiveEveryPosition)
{
	analyses.target->writerOptions.allWorkItemIds = 1;
	Run(R"(
define spir_kernel void @k() {
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	ASSERT_EQ(output.ui32RecordCount, 1u);
	const ComputeKernelRecord &record = output.psRecords[0];
	ASSERT_NE(record.psProgram, nullptr);
	EXPECT_EQ(record.ui32AllWorkItemIdsMarker, KERNEL_RECORD_ALL_WORK_ITEM_IDS);
	EXPECT_NE(record.aui16WorkItemPositions[0], 0xFFFF);
	EXPECT_EQ(record.aui16WorkItemPositions[2], record.aui16WorkItemPositions[1]);
	EXPECT_EQ(record.ui32WorkGroupIdBlock, 1u);
	EXPECT_EQ(record.aui32WorkGroupIdPositions[1], record.aui32WorkGroupIdPositions[0] + 1);
	EXPECT_EQ(record.aui32WorkGroupIdPositions[2], record.aui32WorkGroupIdPositions[0] + 2);
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

/* A shader module with two entry points has no second record to go to:
 * its one record stays empty rather than dropping an entry point. */
TEST_F(GlintorPassTest, ShaderModuleWithTwoEntryPointsGetsAnEmptyRecord)
{
	Run(R"(
define void @a() {
  ret void
}
define void @b() {
  ret void
}
!SPV.API.tholm = !{}
!SPV.EntryPoints = !{!0, !1}
!0 = !{void ()* @a}
!1 = !{void ()* @b}
)",
	    false);
	ExpectOneEmptyRecord();
}

/* The shader road hands over a record of its own: the writer fills that
 * record, and GLSLFreeComputeKernel releases it with everything on it. */
TEST_F(GlintorPassTest, ShaderRecordIsTheCallersAndCarriesItsRayObjects)
{
	auto *own = static_cast<ComputeKernelRecord *>(std::calloc(1, sizeof(ComputeKernelRecord)));
	output.psRecords = own;
	Run(R"(
define void @glsl_main() {
  ret void
}
!glsl.shader_type = !{!0}
!SPV.RayObjects = !{!1, !2}
!0 = !{!"Vertex"}
!1 = !{i32 2, i32 10, i32 3}
!2 = !{i32 1, i32 20, i32 6}
)",
	    false);
	ASSERT_EQ(output.psRecords, own);
	ASSERT_EQ(output.ui32RecordCount, 1u);
	EXPECT_STREQ(own->pszName, "glsl_main");
	EXPECT_EQ(PrintProgram(own->psProgram), "LABEL t9:4294967295.xyzw\nBLOCK t9:0.xxxx\nRET\n");
	EXPECT_EQ(own->uHintOrReturn.sShader.ui32ReturnPosition, 3u) << "just after the function's own RET";
	ASSERT_EQ(own->ui32RayObjectCount, 4u);
	ASSERT_EQ(own->ui32RayRangeCount, 1u);
	const RayObjectEntry expected[] = {{10, 0, 2}, {11, 0, 2}, {12, 0, 2}, {20, 2, 1}};
	for (uint32_t i = 0; i < 4; ++i)
	{
		EXPECT_EQ(own->psRayObjects[i].ui32FirstObject, expected[i].ui32FirstObject) << i;
		EXPECT_EQ(own->psRayObjects[i].ui32SizeInWords, expected[i].ui32SizeInWords) << i;
		EXPECT_EQ(own->psRayObjects[i].ui32Kind, expected[i].ui32Kind) << i;
	}
	EXPECT_EQ(own->psRayRanges[0].ui32FirstObject, 10u);
	EXPECT_EQ(own->psRayRanges[0].ui32EndObject, 13u);
}

/* Globals in decreasing alignment; a three-element vector repeats its
 * first element; an address in an initialiser is a relocation holding the
 * target's offset, also when the target is laid out later. */
TEST_F(GlintorPassTest, ProgramScopeGlobalsFormOneImageWithRelocations)
{
	Run(R"(
@late = addrspace(1) global i32 7, align 4
@s12 = addrspace(1) global [3 x i32] [i32 1, i32 2, i32 3], align 16
@fwd = addrspace(1) global i32 addrspace(1)* @late, align 8
@v3 = addrspace(1) global <3 x i32> <i32 1, i32 2, i32 3>, align 16
@p = addrspace(1) global i32 addrspace(1)* getelementptr ([3 x i32], [3 x i32] addrspace(1)* @s12, i64 0, i64 2), align 8
@unused = addrspace(1) global i32 5, align 4
define void @touch() {
  %a = load volatile <3 x i32>, <3 x i32> addrspace(1)* @v3
  %b = load volatile i32 addrspace(1)*, i32 addrspace(1)* addrspace(1)* @p
  %c = load volatile i32 addrspace(1)*, i32 addrspace(1)* addrspace(1)* @fwd
  ret void
}
define spir_kernel void @k() {
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	ASSERT_EQ(output.ui32ProgramGlobalCount, 5u);
	const char *const order[] = {"s12", "v3", "fwd", "p", "late"};
	const uint32_t offsets[] = {0, 16, 32, 40, 48};
	for (uint32_t i = 0; i < 5; ++i)
	{
		EXPECT_STREQ(output.psProgramGlobals[i].pszName, order[i]);
		EXPECT_EQ(output.psProgramGlobals[i].ui32Offset, offsets[i]) << order[i];
	}
	ASSERT_EQ(output.ui32InitialDataSize, 52u);
	uint32_t words[13];
	std::memcpy(words, output.pui8InitialData, sizeof words);
	const uint32_t expected[13] = {1, 2, 3, 0, 1, 2, 3, 1, 48, 0, 8, 0, 7};
	for (uint32_t i = 0; i < 13; ++i)
	{
		EXPECT_EQ(words[i], expected[i]) << "word " << i;
	}
	ASSERT_EQ(output.ui32RelocationCount, 2u);
	EXPECT_EQ(output.pui32Relocations[0], 32u);
	EXPECT_EQ(output.pui32Relocations[1], 40u);
}

/* The back end's cleanup runs through the context's free callback. */
struct CountingAllocator
{
	int frees = 0;
	static void *Alloc(void *user, uint64_t size)
	{
		(void)user;
		return std::malloc((size_t)size);
	}
	static void Free(void *user, void *block)
	{
		static_cast<CountingAllocator *>(user)->frees += block != nullptr ? 1 : 0;
		std::free(block);
	}
	static void Print(void *, const char *, ...) {}
};

char *Copy(const char *text)
{
	return CopyNameOrDie(text, std::strlen(text));
}

TEST(GLSLFreeComputeKernel, ReleasesEverythingOnTheRecordAndTheCompiledProgram)
{
	CountingAllocator counter;
	UNIFLEX_CONTEXT *context = QTSUniFlexCreateContext(&counter, CountingAllocator::Alloc, CountingAllocator::Free,
	                                                   nullptr, CountingAllocator::Print, nullptr, nullptr, nullptr);
	ASSERT_NE(context, nullptr);
	auto *record = static_cast<ComputeKernelRecord *>(std::calloc(1, sizeof(ComputeKernelRecord)));
	record->pszName = Copy("main");
	record->pszBaseName = Copy("main");
	record->psRayObjects = static_cast<RayObjectEntry *>(std::calloc(2, sizeof(RayObjectEntry)));
	record->psRayRanges = static_cast<RayRange *>(std::calloc(1, sizeof(RayRange)));
	record->ui32EntryCount = 2;
	auto *resources = static_cast<ShaderResourceRecord *>(std::calloc(2, sizeof(ShaderResourceRecord)));
	resources[0].pszName = Copy("u");
	resources[1].pszName = Copy("v");
	record->pvEntries = resources;
	auto *ranges = static_cast<ConstantRange *>(std::calloc(2, sizeof(ConstantRange)));
	record->asConstantBufferRanges[3].psRanges = ranges;
	record->asConstantBufferRanges[5].psRanges = ranges + 1;
	record->uMaskOrFormatCount.pui32ShaderRegisterMask = AllocateWordsOrDie(1);
	record->psProgram = static_cast<UNIFLEX_INPUT_INST *>(std::calloc(1, sizeof(UNIFLEX_INPUT_INST)));
	record->ppsDebugEntries = static_cast<UNIFLEX_DIE **>(std::calloc(1, sizeof(UNIFLEX_DIE *)));
	record->uCompiledProgram.sHw.puMainCode = static_cast<uint8_t *>(CountingAllocator::Alloc(&counter, 16));

	/* The leak checker sees anything left behind. */
	int before = counter.frees;
	GLSLFreeComputeKernel(context, record);
	EXPECT_EQ(counter.frees, before + 1);
	GLSLFreeComputeKernel(context, nullptr);
	QTSUniFlexDestroyContext(context);
}

/* Whole kernels with private memory, address arithmetic, division and
 * 64-bit arithmetic through GlintorPass get their program; a dynamic
 * allocation leaves its kernel's record empty and the process running. */
using RoadWriterMemoryTest = GlintorPassTest;

TEST_F(RoadWriterMemoryTest, PrivateMemoryKernelsGetTheirProgram)
{
	Run(R"(
define spir_kernel void @k() {
entry:
  %a = alloca [4 x i32], align 4
  %b = alloca i64, align 8
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %p = getelementptr [4 x i32], [4 x i32]* %a, i32 0, i32 %i
  %q = sdiv i32 %i, 3
  %r = urem i32 %i, 3
  %s = add i32 %q, %r
  store i32 %s, i32* %p, align 4
  %w = load i64, i64* %b, align 8
  %x = udiv i64 %w, %w
  store i64 %x, i64* %b, align 8
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, 4
  br i1 %done, label %exit, label %loop
exit:
  ret void
}
define spir_kernel void @dynamic(i32 %n) {
  %a = alloca i32, i32 %n, align 4
  store i32 0, i32* %a, align 4
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	ASSERT_EQ(output.ui32RecordCount, 2u);
	const ComputeKernelRecord *kernel = nullptr;
	const ComputeKernelRecord *dynamic = nullptr;
	for (uint32_t i = 0; i < 2; ++i)
	{
		const ComputeKernelRecord &record = output.psRecords[i];
		if (record.pszName != nullptr && std::strcmp(record.pszName, "k") == 0)
		{
			kernel = &record;
		}
		else
		{
			dynamic = &record;
		}
	}
	ASSERT_NE(kernel, nullptr) << "pending: " << ::testing::PrintToString(GetPendingPasses(*module));
	std::string program = PrintProgram(kernel->psProgram);
	EXPECT_NE(program.find("DIV64"), std::string::npos) << program;
	EXPECT_NE(program.find("DIV2"), std::string::npos) << program;
	ASSERT_NE(dynamic, nullptr);
	EXPECT_EQ(dynamic->psProgram, nullptr);
	FlushCompileFailures(*module);
	EXPECT_EQ(GetCompileFailures(*module), std::vector<std::string>{"Dynamic allocations are not supported."});
}

} // namespace
