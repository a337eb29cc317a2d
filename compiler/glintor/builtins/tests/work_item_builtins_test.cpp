/*
 * The work-item functions of an OpenCL module, written by the system's
 * registry: the back-end callees and their attributes, the call order of
 * the composed ids, and the arithmetic executed on the host with the
 * back-end queries and the two id intrinsics bound to per-test values.
 */
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "builtins/tests/host_jit_support.h"

namespace
{

/* Kernel-side wrappers, one per work-item function (64-bit size_t). */
const char *const kWorkItemModule = R"(
declare i32 @_Z12get_work_dimv()
declare i64 @_Z14get_num_groupsj(i32)
declare i64 @_Z15get_global_sizej(i32)
declare i64 @_Z17get_global_offsetj(i32)
declare i64 @_Z23get_enqueued_local_sizej(i32)
declare i64 @_Z14get_local_sizej(i32)
declare i64 @_Z12get_group_idj(i32)
declare i64 @_Z12get_local_idj(i32)
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z20get_global_linear_idv()
declare i64 @_Z19get_local_linear_idv()
declare i64 @_Z28get_enqueued_local_linear_idv()

define i32 @work_dim() {
  %r = call i32 @_Z12get_work_dimv()
  ret i32 %r
}
define i64 @num_groups(i32 %d) {
  %r = call i64 @_Z14get_num_groupsj(i32 %d)
  ret i64 %r
}
define i64 @global_size(i32 %d) {
  %r = call i64 @_Z15get_global_sizej(i32 %d)
  ret i64 %r
}
define i64 @global_offset(i32 %d) {
  %r = call i64 @_Z17get_global_offsetj(i32 %d)
  ret i64 %r
}
define i64 @enqueued_local_size(i32 %d) {
  %r = call i64 @_Z23get_enqueued_local_sizej(i32 %d)
  ret i64 %r
}
define i64 @local_size(i32 %d) {
  %r = call i64 @_Z14get_local_sizej(i32 %d)
  ret i64 %r
}
define i64 @group_id(i32 %d) {
  %r = call i64 @_Z12get_group_idj(i32 %d)
  ret i64 %r
}
define i64 @local_id(i32 %d) {
  %r = call i64 @_Z12get_local_idj(i32 %d)
  ret i64 %r
}
define i64 @global_id(i32 %d) {
  %r = call i64 @_Z13get_global_idj(i32 %d)
  ret i64 %r
}
define i64 @global_linear_id() {
  %r = call i64 @_Z20get_global_linear_idv()
  ret i64 %r
}
define i64 @local_linear_id() {
  %r = call i64 @_Z19get_local_linear_idv()
  ret i64 %r
}
define i64 @enqueued_local_linear_id() {
  %r = call i64 @_Z28get_enqueued_local_linear_idv()
  ret i64 %r
}

!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)";

/* What the back end answers, per dimension; set by each test. */
struct Device
{
	// The fields must stay in this order: ComposedIdsComputeOnTheHost fills the struct by
	// position, and since six arrays share the type uint32_t[3], a swap would compile and feed
	// wrong values to the queries.
	uint32_t workDim;
	uint32_t numGroups[3];
	uint32_t globalSize[3];
	uint32_t globalOffset[3];
	uint32_t enqueuedLocalSize[3];
	uint32_t actualLocalSize[3];
	uint32_t groupId[3];
	uint32_t localId[3];
};
// Shared by the tests and the host callbacks, which are plain functions without a context
// argument. They read it when a compiled wrapper runs, so a test may fill it at any point before
// that call.
Device device;

uint32_t HostWorkDim()
{
	return device.workDim;
}

/* The host side of one per-dimension query. */
template <uint32_t (Device::*Field)[3]>
uint32_t HostQuery(uint32_t d)
{
	// The member pointer is a template argument, so each field yields a distinct function with its
	// own address to bind. There is no range check: d must be 0, 1 or 2.
	return (device.*Field)[d];
}

class WorkItemTest : public HostTest
{
  protected:
	// The tests call this after ParseAndWriteBuiltins and before Compile, when the module holds
	// the callees and their symbols are still to be resolved.
	void BindDevice()
	{
		Bind("_Z16::ZUL:GetWorkDim", &HostWorkDim);
		Bind("_Z18::ZUL:GetNumGroupsj", &HostQuery<&Device::numGroups>);
		Bind("_Z19::ZUL:GetGlobalSizej", &HostQuery<&Device::globalSize>);
		Bind("_Z21::ZUL:GetGlobalOffsetj", &HostQuery<&Device::globalOffset>);
		Bind("_Z26::ZUL:GetEnqueuedLocalSizej", &HostQuery<&Device::enqueuedLocalSize>);
		Bind("_Z24::ZUL:GetActualLocalSizej", &HostQuery<&Device::actualLocalSize>);
		Bind("host.ugetgroupid", &HostQuery<&Device::groupId>);
		Bind("host.ugetlocalid", &HostQuery<&Device::localId>);
		// Names beginning with "llvm." are reserved for intrinsics, so the two id queries take
		// ordinary symbol names here. These must match the two "host." bindings above.
		Rename("llvm.qlu.ugetgroupid", "host.ugetgroupid");
		Rename("llvm.qlu.ugetlocalid", "host.ugetlocalid");
	}

	/* The callees of the function's calls, in order. */
	std::vector<std::string> Callees(const char *name)
	{
		// Repeated callees are kept, so the result shows how often as well as in what order a body
		// calls. The named function must exist, and its calls must be direct: getCalledFunction
		// returns null for an indirect call.
		std::vector<std::string> callees;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(name)))
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				callees.push_back(call->getCalledFunction()->getName().str());
			}
		}
		return callees;
	}
};

TEST_F(WorkItemTest, BodiesCallTheBackEndQueriesAndTheBasicBuiltins)
{
	struct Row
	{
		const char *function;
		std::vector<std::string> callees;
	};
	// The comparison is exact, so an added, dropped or reordered call fails its row. With default
	// options get_local_size and get_enqueued_local_size share one back-end query.
	const Row rows[] = {
		{"_Z12get_work_dimv", {"_Z16::ZUL:GetWorkDim"}},
		{"_Z14get_num_groupsj", {"_Z18::ZUL:GetNumGroupsj"}},
		{"_Z15get_global_sizej", {"_Z19::ZUL:GetGlobalSizej"}},
		{"_Z17get_global_offsetj", {"_Z21::ZUL:GetGlobalOffsetj"}},
		{"_Z23get_enqueued_local_sizej", {"_Z26::ZUL:GetEnqueuedLocalSizej"}},
		{"_Z14get_local_sizej", {"_Z26::ZUL:GetEnqueuedLocalSizej"}},
		{"_Z12get_group_idj", {"llvm.qlu.ugetgroupid"}},
		{"_Z12get_local_idj", {"llvm.qlu.ugetlocalid"}},
		{"_Z13get_global_idj",
	     {"_Z12get_local_idj", "_Z23get_enqueued_local_sizej", "_Z12get_group_idj", "_Z17get_global_offsetj"}},
		{"_Z20get_global_linear_idv",
	     {"_Z13get_global_idj", "_Z13get_global_idj", "_Z13get_global_idj", "_Z17get_global_offsetj",
	      "_Z17get_global_offsetj", "_Z17get_global_offsetj", "_Z15get_global_sizej", "_Z15get_global_sizej"}},
		{"_Z19get_local_linear_idv",
	     {"_Z12get_local_idj", "_Z12get_local_idj", "_Z12get_local_idj", "_Z14get_local_sizej", "_Z14get_local_sizej"}},
		{"_Z28get_enqueued_local_linear_idv",
	     {"_Z12get_local_idj", "_Z12get_local_idj", "_Z12get_local_idj", "_Z23get_enqueued_local_sizej",
	      "_Z23get_enqueued_local_sizej"}},
	};
	ParseAndWriteBuiltins(kWorkItemModule);
	for (const Row &row : rows)
	{
		llvm::Function *function = module->getFunction(row.function);
		// Stops the test on a missing function, because the checks below dereference the pointer.
		ASSERT_NE(function, nullptr) << row.function;
		EXPECT_FALSE(function->isDeclaration()) << row.function;
		EXPECT_EQ(function->getLinkage(), llvm::GlobalValue::PrivateLinkage) << row.function;
		EXPECT_EQ(Callees(row.function), row.callees) << row.function;
	}
	// The query itself must stay a declaration, since the back end answers it. Being free of
	// memory access and exceptions lets the optimiser merge or drop repeated calls.
	llvm::Function *workDim = module->getFunction("_Z16::ZUL:GetWorkDim");
	EXPECT_EQ(workDim->arg_size(), 0u);
	EXPECT_TRUE(workDim->doesNotAccessMemory());
	EXPECT_TRUE(workDim->doesNotThrow());
	EXPECT_TRUE(workDim->isDeclaration());
	EXPECT_EQ(module->getFunction("_Z13get_global_idj")->getArg(0)->getName(), "dimension");
}

TEST_F(WorkItemTest, IdIntrinsicsAreInlinedEverywhere)
{
	/* Alone: a composed id calling them redeclares them with its own
	 * attribute list. */
	ParseAndWriteBuiltins("declare i64 @_Z12get_local_idj(i32)\n"
	                      "define i64 @f(i32 %d) {\n"
	                      "  %r = call i64 @_Z12get_local_idj(i32 %d)\n"
	                      "  ret i64 %r\n"
	                      "}\n"
	                      "!opencl.ocl.version = !{!0}\n"
	                      "!0 = !{i32 2, i32 0}\n");
	// The attribute is looked up on the written built-in, which wraps the intrinsic, and not on
	// the intrinsic's own declaration.
	EXPECT_TRUE(module->getFunction("_Z12get_local_idj")->hasFnAttribute(llvm::Attribute::AlwaysInline));
}

TEST_F(WorkItemTest, ActualLocalSizeSelectsItsQuery)
{
	BuiltinsWriterOptions options;
	// The option redirects get_local_size alone; the second expectation pins
	// get_enqueued_local_size to its usual query.
	options.actualLocalSize = true;
	ParseAndWriteBuiltins(kWorkItemModule, options);
	EXPECT_EQ(Callees("_Z14get_local_sizej"), std::vector<std::string>{"_Z24::ZUL:GetActualLocalSizej"});
	EXPECT_EQ(Callees("_Z23get_enqueued_local_sizej"), std::vector<std::string>{"_Z26::ZUL:GetEnqueuedLocalSizej"});
}

TEST_F(WorkItemTest, ComposedIdsComputeOnTheHost)
{
	/* workDim, numGroups, globalSize, globalOffset, enqueuedLocalSize,
	 * actualLocalSize, groupId, localId. */
	device = {3, {4, 3, 2}, {60, 22, 10}, {100, 200, 300}, {16, 8, 5}, {12, 6, 5}, {3, 2, 1}, {7, 5, 4}};
	// Both settings run on the same device values. The enqueued and actual sizes differ in
	// dimensions 0 and 1, so a body using the wrong query gives a different linear id.
	for (bool actual : {false, true})
	{
		// gtest has already run this once for the test; running it again before each pass lets the
		// module be parsed, written and compiled anew with the other option.
		SetUp();
		BuiltinsWriterOptions options;
		options.actualLocalSize = actual;
		ParseAndWriteBuiltins(kWorkItemModule, options);
		BindDevice();
		ASSERT_TRUE(Compile());
		auto *workDim = Lookup<uint32_t()>("work_dim");
		auto *numGroups = Lookup<uint64_t(uint32_t)>("num_groups");
		auto *localSize = Lookup<uint64_t(uint32_t)>("local_size");
		auto *globalId = Lookup<uint64_t(uint32_t)>("global_id");
		auto *globalLinear = Lookup<uint64_t()>("global_linear_id");
		auto *localLinear = Lookup<uint64_t()>("local_linear_id");
		auto *enqueuedLinear = Lookup<uint64_t()>("enqueued_local_linear_id");
		ASSERT_TRUE(workDim && numGroups && localSize && globalId && globalLinear && localLinear && enqueuedLinear);
		// What get_local_size must answer in this pass. Global ids below use the enqueued size in
		// both passes, because the group id counts groups of that size.
		const uint32_t *sizes = actual ? device.actualLocalSize : device.enqueuedLocalSize;
		EXPECT_EQ(workDim(), 3u);
		uint64_t ids[3];
		for (uint32_t d = 0; d < 3; ++d)
		{
			EXPECT_EQ(numGroups(d), device.numGroups[d]);
			EXPECT_EQ(localSize(d), sizes[d]) << actual;
			// Widened before the multiplication so the expectation is computed in 64 bits. The ids
			// come to 16*3+7+100 = 155, 8*2+5+200 = 221 and 5*1+4+300 = 309.
			ids[d] =
				uint64_t(device.enqueuedLocalSize[d]) * device.groupId[d] + device.localId[d] + device.globalOffset[d];
			EXPECT_EQ(globalId(d), ids[d]) << d;
		}
		// The offsets are taken off before the ids are weighted by the global sizes: 9*22*60 +
		// 21*60 + 55 = 13195.
		EXPECT_EQ(globalLinear(), (ids[2] - 300) * 22 * 60 + (ids[1] - 200) * 60 + (ids[0] - 100));
		// With the enqueued sizes this is 4*8*16 + 5*16 + 7 = 599, with the actual ones 4*6*12 +
		// 5*12 + 7 = 355.
		EXPECT_EQ(localLinear(), uint64_t(4) * sizes[1] * sizes[0] + 5 * sizes[0] + 7) << actual;
		// Stays 599 in both passes, as the option must not reach this function.
		EXPECT_EQ(enqueuedLinear(), uint64_t(4) * 8 * 16 + 5 * 16 + 7);
	}
}

TEST_F(WorkItemTest, SizesAreSignExtendedAndIdsZeroExtended)
{
	// Clears what an earlier test left behind; the zero local id and offset also leave the global
	// id as the bare product of size and group.
	device = {};
	device.globalSize[0] = 0x80000000u;
	device.enqueuedLocalSize[0] = 0x10000u;
	device.groupId[0] = 0x9000u;
	ParseAndWriteBuiltins(kWorkItemModule);
	BindDevice();
	ASSERT_TRUE(Compile());
	auto *globalSize = Lookup<uint64_t(uint32_t)>("global_size");
	auto *globalId = Lookup<uint64_t(uint32_t)>("global_id");
	ASSERT_TRUE(globalSize && globalId);
	/* Global sizes of 2^31 and above are not represented. */
	EXPECT_EQ(globalSize(0), 0xFFFFFFFF80000000ull);
	// 0x10000 * 0x9000 = 0x90000000 has bit 31 set, so a product sign-extended from 32 bits would
	// come back as 0xFFFFFFFF90000000.
	EXPECT_EQ(globalId(0), 0x90000000ull);
}

} // namespace
