/*
 * Lookups over the API information: work-group sizes, the entry function
 * that reaches an instruction, internal-object metadata and resource-group
 * positions.
 */
#include <llvm/IR/InstIterator.h>

#include "passes/api_lookups.h"
#include "passes/call_graph_info.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Exercises the lookups that run on top of finished API information. Load parses a module and then
// builds both the API information and the call graph from it, and the tests pass these to the
// lookups together with functions found by name. Output parameters are preset to values that
// differ from the expected ones, so a lookup that leaves them untouched can be told from one that
// writes zero. The resource-group test needs just the module and fills the group tables by hand.
class APILookupsTest : public IRTest
{
  protected:
	// Parsing comes first because the API information and the call graph both refer to functions
	// of the current module.
	void Load(const char *text)
	{
		Parse(text);
		api = BuildAPIInfo(*module);
		BuildCallGraph(graph, *module);
	}

	llvm::Function *F(const char *name) { return module->getFunction(name); }

	std::unique_ptr<APIInfo> api;
	CallGraphInfo graph;
};

// The internal functions are tied to their metadata by name: _I3fooA takes the three characters
// after _I3 and finds !foo. In that tuple the first string is the id, and the optional third
// operand lists key and value pairs.
const char *const KERNELS_IR = R"(
define void @shared() {
  ret void
}
define void @onlySecond() {
  ret void
}
define spir_kernel void @first() !reqd_work_group_size !1 {
  call void @shared()
  ret void
}
define spir_kernel void @second() {
  call void @shared()
  call void @onlySecond()
  ret void
}
define void @_I3fooA() !dummy !2 {
  ret void
}
define void @_I3barB() {
  ret void
}
define void @_I3bazC() {
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
!1 = !{i32 8, i32 4, i32 2}
!2 = !{}
!foo = !{!3}
!bar = !{!4}
!baz = !{!5}
!3 = !{!"7", !"1", !6}
!4 = !{!"7", !"1"}
!5 = !{!"0", !"1"}
!6 = !{!7, !8, !9}
!7 = !{!"x", !"1"}
!8 = !{!"3", !"bad"}
!9 = !{!"4", !"12"}
)";

TEST_F(APILookupsTest, WorkGroupSizesAndReachingEntries)
{
	Load(KERNELS_IR);
	EXPECT_TRUE(IsEntryFunction(*api, *F("first")));
	EXPECT_FALSE(IsEntryFunction(*api, *F("shared")));
	// The product is 8 * 4 * 2 = 64. A kernel without a required size gives 0, not 1, so callers
	// can tell that nothing was fixed.
	EXPECT_EQ(64u, GetRequiredWorkGroupSizeProduct(*api, *F("first")));
	EXPECT_EQ(0u, GetRequiredWorkGroupSizeProduct(*api, *F("second")));
	uint32_t x = 1, y = 1, z = 1;
	GetRequiredWorkGroupSize(*api, *F("shared"), x, y, z);
	EXPECT_EQ(0u, x | y | z);

	// @shared is called by both kernels and resolves to @first; an entry function reaches itself;
	// a function that no kernel calls gives null.
	const std::pair<const char *, const char *> cases[] = {
		{"shared", "first"}, {"onlySecond", "second"}, {"second", "second"}, {"_I3fooA", nullptr}};
	for (auto &[function, entry] : cases)
		EXPECT_EQ(entry ? F(entry) : nullptr,
		          FindEntryFunctionReaching(*api, F(function)->getEntryBlock().front(), *graph.graph))
			<< function;
}

TEST_F(APILookupsTest, InternalObjectMetadata)
{
	Load(KERNELS_IR);
	EXPECT_EQ(F("_I3barB"), FindFunctionByMetadataId(*api, *F("first"), 7)) << "the later of two with id 7";
	// The lookup also leaves its result in FunctionsById, under a null first key even though the
	// query passed @first.
	EXPECT_EQ(F("_I3barB"), api->FunctionsById[std::make_pair(nullptr, 7u)]);
	EXPECT_EQ(nullptr, FindFunctionByMetadataId(*api, *F("first"), 0)) << "id 0 names nothing";
	EXPECT_EQ(nullptr, FindFunctionByMetadataId(*api, *F("first"), 9));

	uint32_t value = 0;
	// The pair list starts with the key "x", which is no number; it is passed over and the search
	// goes on to key 4.
	EXPECT_TRUE(GetMetadataValueForKey(*F("_I3fooA"), 4, &value));
	EXPECT_EQ(12u, value);
	value = 99;
	EXPECT_TRUE(GetMetadataValueForKey(*F("_I3fooA"), 3, &value)) << "listed, though its value does not parse";
	EXPECT_EQ(99u, value);
	// A null output pointer is allowed and turns the call into a test for the key's presence.
	EXPECT_TRUE(GetMetadataValueForKey(*F("_I3fooA"), 4, nullptr));
	EXPECT_FALSE(GetMetadataValueForKey(*F("_I3fooA"), 5, &value));
	EXPECT_FALSE(GetMetadataValueForKey(*F("_I3barB"), 4, &value)) << "no pair tuple";
	EXPECT_FALSE(GetMetadataValueForKey(*F("shared"), 4, &value));
}

TEST_F(APILookupsTest, ResourceGroupPositions)
{
	Load(R"(
@_I1a = addrspace(1) global i32 0
@_I1b = addrspace(1) global i32 0
@_I1c = addrspace(1) global i32 0
@_I1p = addrspace(1) global i32 0
@_I1s = addrspace(10) global i32 0
@_I1n = addrspace(1) global i32 0
@_I1l = addrspace(3) global i32 0
!a = !{!0}
!b = !{!0}
!c = !{!0}
!p = !{!1}
!s = !{!0}
!l = !{!0}
!0 = !{!"1", !"4"}
!1 = !{!"2", !"2"}
)");
	WriterResourceGroups groups;
	auto g = [&](const char *name) { return module->getGlobalVariable(name); };
	// Five entries in buffer slot 2 come before slot 4, so slot 4 starts at position 5. _I1c is
	// third in its group and lands at 5 + 2 = 7. Repeating one global is enough, as the offset
	// depends on the group's length.
	groups.buffers[2] = {g("_I1p"), g("_I1p"), g("_I1p"), g("_I1p"), g("_I1p")};
	groups.buffers[4] = {g("_I1a"), g("_I1b"), g("_I1c")};
	// Storage has its own numbering: the eight buffers do not shift _I1s, which starts at 0.
	groups.storage[4] = {g("_I1s")};
	struct
	{
		const char *global;
		uint32_t start, position, size;
	} cases[] = {
		{"_I1a", 5, 5, 3}, {"_I1c", 5, 7, 3}, {"_I1s", 0, 0, 1}, {"_I1n", 0, 0, 0}, {"_I1l", 0, 0, 0},
	};
	for (auto &test : cases)
	{
		// All three are preset to 9 so that the zeros expected for _I1n, which has no metadata,
		// and _I1l, which is in address space 3, prove that the outputs are written on failure
		// too.
		uint32_t start = 9, position = 9, size = 9;
		GetResourceGroupPosition(groups, *g(test.global), start, position, size);
		EXPECT_EQ(test.start, start) << test.global;
		EXPECT_EQ(test.position, position) << test.global;
		EXPECT_EQ(test.size, size) << test.global;
	}
}

} // namespace
