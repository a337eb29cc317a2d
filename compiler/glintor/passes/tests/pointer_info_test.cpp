/*
 * The pointer facts: address-space classes through casts, phis and loads,
 * base and root objects, address-only objects, escape, global use, private
 * sizes with recursion and large-work-group synchronisation.
 */
#include <llvm/IR/InstIterator.h>

#include "passes/call_graph_info.h"
#include "passes/compile_failure.h"
#include "passes/pointer_info.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks what PointerInfoCache reports about pointers in small IR modules written into the tests.
// Load parses the text and fills three members from it, the API info, the cache and the call
// graph, and the tests then look values up by IR name and compare the cache's answers with tables
// of expected ones. Queries that depend on callees also take the call graph. Compile failures are
// recorded outside the fixture, so teardown clears them.
class PointerInfoTest : public IRTest
{
  protected:
	// Some queries record a compile failure on purpose, so the list is emptied before the next
	// test starts.
	void TearDown() override
	{
		ClearCompileFailures();
		IRTest::TearDown();
	}

	// Must run before any query. The order matters: the cache is initialised with the API info,
	// and both that and the call graph are built from the module parsed first.
	void Load(const char *text)
	{
		Parse(text);
		api = BuildAPIInfo(*module);
		cache.Init(*module, *api);
		BuildCallGraph(graph, *module);
	}

	// The function must exist, because it is dereferenced unchecked. A misspelt value name gives
	// null, which the callers pass straight on to the query.
	llvm::Value *Named(const char *function, const char *name)
	{
		llvm::Function *f = module->getFunction(function);
		for (llvm::Instruction &instruction : llvm::instructions(f))
			if (instruction.getName() == name)
				return &instruction;
		for (llvm::Argument &argument : f->args())
			if (argument.getName() == name)
				return &argument;
		return nullptr;
	}

	// Declared before the cache that is initialised with it, so it is destroyed after the cache.
	std::unique_ptr<APIInfo> api;
	PointerInfoCache cache;
	CallGraphInfo graph;
};

const char *const CLASSES_IR = R"(
@lds = addrspace(3) global [4 x i32] zeroinitializer
define void @callee(i32 addrspace(4)* %q) {
  ret void
}
define void @f(i1 %c, i32 addrspace(1)* %g) {
entry:
  %priv = alloca i32*
  %fromLocal = addrspacecast i32 addrspace(3)* getelementptr ([4 x i32], [4 x i32] addrspace(3)* @lds, i32 0, i32 1) to i32 addrspace(4)*
  %fromGlobal = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*
  %privInt = alloca i32
  %fromPrivate = addrspacecast i32* %privInt to i32 addrspace(4)*
  br i1 %c, label %a, label %b
a:
  br label %join
b:
  br label %join
join:
  %mixed = phi i32 addrspace(4)* [ %fromGlobal, %a ], [ %fromPrivate, %b ]
  %step = getelementptr i32, i32 addrspace(4)* %mixed, i64 1
  %loaded = load i32*, i32** %priv
  %both = select i1 %c, i32 addrspace(4)* %fromLocal, i32 addrspace(4)* %fromGlobal
  call void @callee(i32 addrspace(4)* %fromLocal)
  call void @callee(i32 addrspace(4)* %fromPrivate)
  ret void
}
)";

TEST_F(PointerInfoTest, AddressSpaceClasses)
{
	Load(CLASSES_IR);
	// Each expected mask is the union of the classes that can reach the value. %mixed merges a
	// cast from address space 1 with a cast from an alloca, giving global and private, and %step
	// keeps both through its getelementptr. %loaded is a plain i32* in address space 0, so it is
	// private alone.
	const std::pair<const char *, uint32_t> cases[] = {
		{"fromLocal", POINTER_CLASS_LOCAL},
		{"fromGlobal", POINTER_CLASS_GLOBAL},
		{"mixed", POINTER_CLASS_GLOBAL | POINTER_CLASS_PRIVATE},
		{"step", POINTER_CLASS_GLOBAL | POINTER_CLASS_PRIVATE},
		{"loaded", POINTER_CLASS_PRIVATE},
		{"both", POINTER_CLASS_GLOBAL | POINTER_CLASS_LOCAL},
	};
	for (auto &[name, expected] : cases)
		EXPECT_EQ(expected, cache.ClassifyPointerAddressSpaces(Named("f", name))) << name;
	// %q is generic and has no cast of its own, so its classes come from the two call sites:
	// %fromLocal gives local and %fromPrivate gives private. %fromGlobal is not passed, so global
	// must be absent.
	EXPECT_EQ(POINTER_CLASS_LOCAL | POINTER_CLASS_PRIVATE, cache.ClassifyPointerAddressSpaces(Named("callee", "q")));
}

TEST_F(PointerInfoTest, ArgumentsPassedRoundACycleEnd)
{
	// @a and @b hand the same argument to each other and nobody else calls them. The walk over the
	// callers has to stop when it comes back round, and with no source found the mask is 0.
	Load(R"(
define void @a(i32 addrspace(4)* %p) {
  call void @b(i32 addrspace(4)* %p)
  ret void
}
define void @b(i32 addrspace(4)* %p) {
  call void @a(i32 addrspace(4)* %p)
  ret void
}
)");
	EXPECT_EQ(0u, cache.ClassifyPointerAddressSpaces(Named("a", "p")));
}

const char *const OBJECTS_IR = R"(
@g = global i32 0
@out = global i32* null
define void @use(i32* %p) {
  %v = load i32, i32* %p
  ret void
}
define void @leak(i32* %p) {
  store i32* %p, i32** @out
  ret void
}
define void @mid(i32* %m) {
  call void @use(i32* %m)
  ret void
}
define spir_kernel void @kernel(i32* %k) {
  %local = alloca [4 x i32]
  %elem = getelementptr [4 x i32], [4 x i32]* %local, i32 0, i32 1
  store i32 1, i32* %elem
  %shown = alloca i32
  store i32* %shown, i32** @out
  %passed = alloca i32
  call void @mid(i32* %passed)
  %leaked = alloca i32
  call void @leak(i32* %leaked)
  call void @llvm.donothing()
  ret void
}
declare void @llvm.donothing()
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)";

TEST_F(PointerInfoTest, AddressOnlyObjectsAndRoots)
{
	Load(OBJECTS_IR);
	// %local is only written through an element pointer, and %passed only reaches a load in @use,
	// so both stay address-only. %shown has its address stored in @out directly, and %leaked has
	// the same done to it inside @leak, which shows that callees are followed.
	const std::pair<const char *, bool> cases[] = {
		{"local", true}, {"elem", true}, {"shown", false}, {"passed", true}, {"leaked", false},
	};
	for (auto &[name, addressOnly] : cases)
		EXPECT_EQ(addressOnly, cache.IsAddressOnlyObject(Named("kernel", name))) << name;
	EXPECT_EQ(Named("kernel", "local"), cache.GetRootMemoryObject(Named("kernel", "elem")));
	EXPECT_EQ(Named("kernel", "passed"), cache.GetRootMemoryObject(Named("use", "p"))) << "through two call levels";
	// Null is expected even though %shown is itself an alloca, since its address has been stored.
	EXPECT_EQ(nullptr, cache.GetRootMemoryObject(Named("kernel", "shown")));
}

TEST_F(PointerInfoTest, Escape)
{
	Load(R"(
@out = addrspace(1) global i32* null
declare i32 @printf(i8 addrspace(2)*, ...)
declare void @other(i32*)
define i32* @f(i1 %c, i32* %arg) {
  %kept = alloca i32
  %kv = load i32, i32* %kept
  %stored = alloca i32
  store i32 0, i32* %stored
  %globalStore = alloca i32
  store i32* %globalStore, i32* addrspace(1)* @out
  %printed = alloca i32
  %pc = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* null, i32* %printed)
  %passed = alloca i32
  call void @other(i32* %passed)
  %returned = alloca i32
  %wide = alloca i32
  %asLong = bitcast i32* %wide to i64*
  %mixed = alloca i32
  %other = alloca i32
  %either = select i1 %c, i32* %mixed, i32* %other
  %same = alloca [2 x i32]
  %s0 = getelementptr [2 x i32], [2 x i32]* %same, i32 0, i32 0
  %s1 = getelementptr [2 x i32], [2 x i32]* %same, i32 0, i32 1
  %one = select i1 %c, i32* %s0, i32* %s1
  ret i32* %returned
}
)");
	// %same and %mixed differ only in their selects: both arms of %one point into a single alloca,
	// while %either picks between two allocas. %wide is true for its cast to a pointer of another
	// element type. %pc is an i32 call result rather than a pointer, and true is expected for it
	// too.
	const std::pair<const char *, bool> cases[] = {
		{"kept", false},  {"stored", true},   {"globalStore", false}, {"printed", false},
		{"passed", true}, {"returned", true}, {"wide", true},         {"mixed", true},
		{"same", false},  {"arg", true},      {"pc", true},
	};
	for (auto &[name, escapes] : cases)
		EXPECT_EQ(escapes, cache.MayPointerEscape(Named("f", name))) << name;
}

TEST_F(PointerInfoTest, GlobalUseThroughCallsAndConstants)
{
	// @leaf reaches @g only through a constant expression inside the load, so the instruction's
	// operand is not the global itself. @top has no reference at all and counts only because it
	// calls @leaf.
	Load(R"(
@g = global [2 x i32] zeroinitializer
@h = global i32 0
define void @leaf() {
  %v = load i32, i32* getelementptr ([2 x i32], [2 x i32]* @g, i32 0, i32 1)
  ret void
}
define void @top() {
  call void @leaf()
  ret void
}
define void @apart() {
  %v = load i32, i32* @h
  ret void
}
)");
	llvm::GlobalVariable *g = module->getGlobalVariable("g");
	EXPECT_TRUE(cache.IsValueUsedInFunction(g, *module->getFunction("top"), *graph.graph));
	EXPECT_TRUE(cache.IsValueUsedInFunction(g, *module->getFunction("leaf"), *graph.graph));
	EXPECT_FALSE(cache.IsValueUsedInFunction(g, *module->getFunction("apart"), *graph.graph));
	// @h is used by @apart alone, which @top does not call, so a use elsewhere in the module is
	// not enough.
	EXPECT_FALSE(
		cache.IsValueUsedInFunction(module->getGlobalVariable("h"), *module->getFunction("top"), *graph.graph));
}

TEST_F(PointerInfoTest, PrivateSizesAddCallsOnTopOfRunningAllocas)
{
	Load(R"(
@o2 = global [2 x i32]* null
@o3 = global [3 x i32]* null
@o4 = global [4 x i32]* null
@o8 = global [8 x i32]* null
declare void @"ZUL::AnchorPtr"(i8*)
define void @inner() {
  %big = alloca [4 x i32]
  store [4 x i32]* %big, [4 x i32]** @o4
  ret void
}
define void @outer() {
  %a = alloca [2 x i32]
  store [2 x i32]* %a, [2 x i32]** @o2
  call void @inner()
  call void @"ZUL::AnchorPtr"(i8* null)
  %b = alloca [8 x i32]
  store [8 x i32]* %b, [8 x i32]** @o8
  ret void
}
define void @self() {
  call void @self()
  ret void
}
define void @ping() {
  %x = alloca [3 x i32]
  store [3 x i32]* %x, [3 x i32]** @o3
  call void @pong()
  ret void
}
define void @pong() {
  call void @ping()
  ret void
}
)");
	EXPECT_EQ(4u, cache.GetPrivateMemorySizeInDwords(module->getFunction("inner")));
	// The size is a peak, not a sum of everything. At the call to @inner, %a's 2 dwords are live
	// and the callee adds 4, making 6. After it %b brings the running total to 2 + 8 = 10, which
	// is the larger; adding all three would give 14.
	EXPECT_EQ(10u, cache.GetPrivateMemorySizeInDwords(module->getFunction("outer")));
	// Has to come before the recursive queries, which record a failure in the same list.
	EXPECT_FALSE(FlushCompileFailures(*module));

	// @self has no allocas, so the size is 0 and the recorded failure is the only sign of the
	// recursion.
	EXPECT_EQ(0u, cache.GetPrivateMemorySizeInDwords(module->getFunction("self")));
	ASSERT_TRUE(FlushCompileFailures(*module)) << "recursion fails the compile without ending the process";
	EXPECT_EQ(std::vector<std::string>{RECURSION_NOT_ALLOWED}, GetCompileFailures(*module));

	// %x counts once: 3 dwords for @ping, none for @pong, and the call back into @ping adds
	// nothing.
	EXPECT_EQ(3u, cache.GetPrivateMemorySizeInDwords(module->getFunction("ping"))) << "a cycle of calls ends";
}

const char *const SYNC_IR = R"(
declare void @_Z7barrierj(i32)
declare void @"ZUL::SPVBarrier"(i32, i32, i32)
define void @small() !reqd_work_group_size !0 {
  call void @_Z7barrierj(i32 1)
  ret void
}
define void @wide() !reqd_work_group_size !1 {
  call void @_Z7barrierj(i32 1)
  ret void
}
define void @noBarrier() !reqd_work_group_size !1 {
  ret void
}
define void @helper() {
  call void @"ZUL::SPVBarrier"(i32 2, i32 2, i32 0)
  ret void
}
define void @unsized() {
  call void @helper()
  ret void
}
define void @__ZUL_CoefficientUpdateTask_wide() !reqd_work_group_size !1 {
  call void @_Z7barrierj(i32 1)
  ret void
}
!opencl.ocl.version = !{!2}
!opencl.kernels = !{!3, !4, !5, !6}
!0 = !{i32 8, i32 8, i32 2}
!1 = !{i32 16, i32 16, i32 1}
!2 = !{i32 1, i32 2}
!3 = !{void ()* @small}
!4 = !{void ()* @wide}
!5 = !{void ()* @noBarrier}
!6 = !{void ()* @unsized}
)";

TEST_F(PointerInfoTest, LargeWorkGroupSynchronisation)
{
	Load(SYNC_IR);
	// @small asks for 8 * 8 * 2 = 128 work items and @wide for 16 * 16 * 1 = 256, so the same
	// barrier matters only in the second. @unsized has no required size and meets its barrier
	// through @helper, yet still needs the synchronisation. The last function matches @wide in
	// size and barrier but is expected to be exempt; it is also not listed among the kernels.
	const std::pair<const char *, bool> cases[] = {
		{"small", false},
		{"wide", true},
		{"noBarrier", false},
		{"unsized", true},
		{"__ZUL_CoefficientUpdateTask_wide", false},
	};
	for (auto &[name, required] : cases)
		EXPECT_EQ(required, cache.RequiresLargeWorkGroupSync(*module->getFunction(name), *graph.graph)) << name;
}

} // namespace
