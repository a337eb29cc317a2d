/*
 * Device-side enqueue lowering through LowerIndirectCallsPass: which child
 * kernels and launch functions exist, what each call passes, and the
 * ndrange arithmetic, run on the host with a probe in place of the launch.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/enqueue_builtins.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "passes/compile_failure.h"
#include "passes/indirect_calls.h"
#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Declarations shared by every module here. The range record is eight arrays of three words
// followed by two single words, 26 in all, so its last field is word 25. In the packed %lit,
// fields 3 and 4 are the captures: a global pointer and an integer.
const char *const kRecord =
	"%struct.ndrange_t = type { [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], "
	"[3 x i32], i32, i32 }\n"
	"%lit = type <{ i32, i32, i8 addrspace(4)*, i32 addrspace(1)*, i32 }>\n"
	"declare i32 @__enqueue_kernel_basic(i8*, i32, %struct.ndrange_t*, i8 addrspace(4)*, i8 addrspace(4)*)\n"
	"declare i32 @__enqueue_kernel_varargs(i8*, i32, %struct.ndrange_t*, i8 addrspace(4)*, i8 addrspace(4)*, "
	"i32, i64*)\n"
	"%opencl.clk_event_t = type opaque\n"
	"declare i32 @__enqueue_kernel_basic_events(i8*, i32, %struct.ndrange_t*, i32, "
	"%opencl.clk_event_t* addrspace(4)*, %opencl.clk_event_t* addrspace(4)*, i8 addrspace(4)*, i8 addrspace(4)*)\n";

/* A block body storing its captured value (plus `add`) through its
 * captured pointer, and clang's kernel wrapper around it. */
std::string Block(const std::string &name, int add, bool local = false)
{
	// With `local` set, two local-memory pointers follow the literal in the body's parameters, the
	// wrapper's parameters and the call between them. All three have to agree or the module does
	// not parse.
	const std::string parameters = local ? ", i8 addrspace(3)* %a, i8 addrspace(3)* %b" : "";
	const std::string operands = local ? ", i8 addrspace(3)* %a, i8 addrspace(3)* %b" : "";
	return "define internal void @" + name + "(i8 addrspace(4)* %d" + parameters +
	       ") {\n"
	       "  %l = bitcast i8 addrspace(4)* %d to %lit addrspace(4)*\n"
	       "  %p = getelementptr %lit, %lit addrspace(4)* %l, i32 0, i32 3\n"
	       "  %out = load i32 addrspace(1)*, i32 addrspace(1)* addrspace(4)* %p\n"
	       "  %q = getelementptr %lit, %lit addrspace(4)* %l, i32 0, i32 4\n"
	       "  %v = load i32, i32 addrspace(4)* %q\n"
	       "  %s = add i32 %v, " +
	       std::to_string(add) +
	       "\n"
	       "  store i32 %s, i32 addrspace(1)* %out\n" +
	       (local ? "  store i8 1, i8 addrspace(3)* %a\n  store i8 2, i8 addrspace(3)* %b\n" : "") +
	       "  ret void\n}\n"
	       "define spir_kernel void @" +
	       name + "_kernel(i8 addrspace(4)* %d" + parameters + ") {\n  call void @" + name + "(i8 addrspace(4)* %d" +
	       operands + ")\n  ret void\n}\n";
}

/* The literal of one enqueue, filled with %out and %v. */
std::string Literal(const std::string &name)
{
	// Expects %out and %v to exist in the enclosing function. Only fields 3 and 4 are stored; the
	// header fields stay unset. Each value name starts with `name`, so several literals can sit in
	// one function as long as their names differ.
	return "  %" + name + " = alloca %lit\n" + "  %" + name + ".3 = getelementptr inbounds %lit, %lit* %" + name +
	       ", i32 0, i32 3\n" + "  store i32 addrspace(1)* %out, i32 addrspace(1)** %" + name + ".3\n" + "  %" + name +
	       ".4 = getelementptr inbounds %lit, %lit* %" + name + ", i32 0, i32 4\n" + "  store i32 %v, i32* %" + name +
	       ".4\n" + "  %" + name + ".g = addrspacecast %lit* %" + name + " to i8 addrspace(4)*\n";
}

// The wrapper's address as the generic byte pointer the enqueue calls take. The function type
// spelled here has one parameter, so wrappers with local-memory pointers need their cast written
// out at the call instead.
std::string Invoke(const std::string &name)
{
	return "i8 addrspace(4)* addrspacecast (i8* bitcast (void (i8 addrspace(4)*)* @" + name +
	       "_kernel to i8*) to i8 addrspace(4)*)";
}

// Counts functions, calls and buffers by name prefix, because LLVM appends a suffix when a name is
// already taken: several children or launch functions share a prefix but not a full name.
class EnqueueLoweringTest : public PassTest
{
  protected:
	void TearDown() override
	{
		// Failures outlive a single test, so a test that provokes them clears them here and the
		// next one starts with none.
		ClearCompileFailures();
		PassTest::TearDown();
	}

	unsigned CountFunctions(llvm::StringRef prefix)
	{
		unsigned count = 0;
		// Declarations are left out: only functions given a body by the lowering count.
		for (llvm::Function &function : *module)
			if (function.getName().startswith(prefix) && !function.isDeclaration())
				++count;
		return count;
	}

	/* The element counts of the local buffers made for enqueued kernels,
	 * in module order. */
	std::vector<uint64_t> LocalBufferSizes()
	{
		std::vector<uint64_t> sizes;
		for (llvm::GlobalVariable &global : module->globals())
			if (global.getName().startswith("::ZUL::EnqueueLocalMem"))
			{
				// Checked while collecting, so every test that asks for the sizes also verifies
				// that the buffers lie in local memory, address space 3.
				EXPECT_EQ(global.getAddressSpace(), 3u);
				sizes.push_back(llvm::cast<llvm::ArrayType>(global.getValueType())->getNumElements());
			}
		return sizes;
	}

	/* The calls of functions whose names begin with the prefix, in module
	 * order. */
	std::vector<llvm::CallInst *> Calls(llvm::StringRef prefix)
	{
		std::vector<llvm::CallInst *> calls;
		// Only direct calls can match, as an indirect call has no called function to take a name
		// from. Calls come out in function, block and instruction order.
		for (llvm::Function &function : *module)
			for (llvm::BasicBlock &block : function)
				for (llvm::Instruction &instruction : block)
					if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
						if (call->getCalledFunction() != nullptr &&
						    call->getCalledFunction()->getName().startswith(prefix))
							calls.push_back(call);
		return calls;
	}

	unsigned CountCalls(llvm::StringRef prefix) { return static_cast<unsigned>(Calls(prefix).size()); }
};

/* Identical blocks share a child, different ones do not; one launch
 * function per signature and local-size count; the events form takes its
 * block from operands 6 and 7. */
TEST_F(EnqueueLoweringTest, KernelsAndLaunchFunctionsAreShared)
{
	// Five launches: same1, same2, other, same1 again through the events form, and local with
	// sizes 10 and 16. That makes three children, since same1 and same2 have equal bodies, and two
	// launch functions, one for the plain signature and one with two local sizes.
	const std::string text =
		std::string(kRecord) + Block("same1", 1) + Block("same2", 1) + Block("other", 2) + Block("local", 1, true) +
		"define spir_kernel void @parent(%struct.ndrange_t* %r, i32 addrspace(1)* %out, i32 %v) {\n" + Literal("a") +
		"  %ra = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, " + Invoke("same1") +
		", i8 addrspace(4)* %a.g)\n" + Literal("b") +
		"  %rb = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, " + Invoke("same2") +
		", i8 addrspace(4)* %b.g)\n" + Literal("c") +
		"  %rc = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, " + Invoke("other") +
		", i8 addrspace(4)* %c.g)\n" + Literal("d") +
		"  %rd = call i32 @__enqueue_kernel_basic_events(i8* null, i32 0, %struct.ndrange_t* %r, i32 0, "
		"%opencl.clk_event_t* addrspace(4)* null, %opencl.clk_event_t* addrspace(4)* null, " +
		Invoke("same1") + ", i8 addrspace(4)* %d.g)\n" + Literal("e") +
		"  %sizes = alloca [2 x i64]\n"
		"  %s0 = getelementptr [2 x i64], [2 x i64]* %sizes, i32 0, i32 0\n"
		"  store i64 10, i64* %s0\n"
		"  %s1 = getelementptr [2 x i64], [2 x i64]* %sizes, i32 0, i32 1\n"
		"  store i64 16, i64* %s1\n"
		"  %re = call i32 @__enqueue_kernel_varargs(i8* null, i32 0, %struct.ndrange_t* %r, "
		"i8 addrspace(4)* addrspacecast (i8* bitcast (void (i8 addrspace(4)*, i8 addrspace(3)*, i8 addrspace(3)*)* "
		"@local_kernel to i8*) to i8 addrspace(4)*), i8 addrspace(4)* %e.g, i32 2, i64* %s0)\n"
		"  ret void\n}\n";
	Parse(text.c_str());
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	EXPECT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
	// The lowering must not leave a request for another pass behind on the module.
	EXPECT_TRUE(GetPendingPasses(*module).empty());
	// Every call of the built-in enqueue functions has to be replaced, whichever form it used.
	EXPECT_EQ(CountCalls("__enqueue_kernel"), 0u) << PrintIR(*module);
	EXPECT_EQ(CountFunctions(ENQUEUED_KERNEL_NAME), 3u) << PrintIR(*module);
	EXPECT_EQ(CountFunctions(KERNEL_ENQUEUE_NAME), 2u);
	// Launch functions are shared but launches are not: each of the five enqueue calls keeps a
	// call of its own.
	EXPECT_EQ(CountCalls(KERNEL_ENQUEUE_NAME), 5u);
	/* The one launch of the local kernel gives both local pointers fixed
	 * sizes, so the child reads buffers of those sizes and the launch
	 * passes nothing for them. */
	bool sawLaunch = false;
	// The argument order is queue, flags, record, kernel number, the two captures and then one
	// argument for each local size. Six arguments are a plain launch and eight are the one with
	// two local pointers, whose sizes sit at 6 and 7.
	for (llvm::CallInst *call : Calls(KERNEL_ENQUEUE_NAME))
		if (call->arg_size() == 8)
		{
			sawLaunch = true;
			EXPECT_TRUE(llvm::isa<llvm::UndefValue>(call->getArgOperand(6)));
			EXPECT_TRUE(llvm::isa<llvm::UndefValue>(call->getArgOperand(7)));
			EXPECT_TRUE(call->getCalledFunction()->hasInternalLinkage());
		}
	EXPECT_TRUE(sawLaunch) << PrintIR(*module);
	// The buffers appear in the order of the block's parameters, with the sizes stored to elements
	// 0 and 1 of %sizes.
	EXPECT_EQ(LocalBufferSizes(), (std::vector<uint64_t>{10, 16})) << PrintIR(*module);
	// The metadata lists one entry for each child kernel, not one for each launch, so five
	// launches still give three.
	llvm::NamedMDNode *enqueued = module->getNamedMetadata("opencl.enqueued_kernels");
	ASSERT_NE(enqueued, nullptr);
	EXPECT_EQ(enqueued->getNumOperands(), 3u);
}

/* A local size or captured value every launch gives alike becomes a buffer
 * of the module or a constant of the child; a size that differs between
 * launches, or is computed at run time, stays the launch's to pass. */
TEST_F(EnqueueLoweringTest, EnqueuedKernelsSpecialiseOnSharedSizes)
{
	// Builds one launch of the same local block. The first local size is 12 in each launch, while
	// `second` is pasted in as text and may be a number or the name of a run-time value.
	const auto launch = [](const std::string &name, const std::string &second)
	{
		/* Every launch captures the same constant. */
		std::string literal = Literal(name);
		// The replaced text "store i32 %v" is exactly 12 characters long, so the rest of the
		// instruction, its pointer operand, stays in place.
		literal.replace(literal.find("store i32 %v"), 12, "store i32 7");
		return literal + "  %" + name + ".sizes = alloca [2 x i64]\n  %" + name +
		       ".s0 = getelementptr [2 x i64], [2 x i64]* %" + name + ".sizes, i32 0, i32 0\n  store i64 12, i64* %" +
		       name + ".s0\n  %" + name + ".s1 = getelementptr [2 x i64], [2 x i64]* %" + name +
		       ".sizes, i32 0, i32 1\n  store i64 " + second + ", i64* %" + name + ".s1\n  %" + name +
		       ".r = call i32 @__enqueue_kernel_varargs(i8* null, i32 0, %struct.ndrange_t* %r, " +
		       "i8 addrspace(4)* addrspacecast (i8* bitcast (void (i8 addrspace(4)*, i8 addrspace(3)*, i8 "
		       "addrspace(3)*)* @local_kernel to i8*) to i8 addrspace(4)*), i8 addrspace(4)* %" +
		       name + ".g, i32 2, i64* %" + name + ".s0)\n";
	};
	// The second sizes are 16, 20 and the argument %n: two constants that differ and one unknown
	// at compile time. Either reason alone keeps that size out of the child.
	const std::string text = std::string(kRecord) + Block("local", 1, true) +
	                         "define spir_kernel void @parent(%struct.ndrange_t* %r, i32 addrspace(1)* %out, i32 %v, "
	                         "i64 %n) {\n" +
	                         launch("a", "16") + launch("b", "20") + launch("c", "%n") + "  ret void\n}\n";
	Parse(text.c_str());
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	EXPECT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
	ExpectValid();
	// One buffer only, for the first local pointer, where all three launches agree on 12.
	EXPECT_EQ(LocalBufferSizes(), (std::vector<uint64_t>{12})) << PrintIR(*module);
	const std::vector<llvm::CallInst *> launches = Calls(KERNEL_ENQUEUE_NAME);
	EXPECT_EQ(launches.size(), 3u);
	// Argument 5 is the captured integer, 7 in every launch, and argument 6 the shared size 12.
	// The child already holds both, so undef is passed for them. Argument 4, the captured pointer,
	// is not checked here; argument 7 still has to carry a real size.
	for (llvm::CallInst *call : launches)
	{
		ASSERT_EQ(call->arg_size(), 8u);
		EXPECT_TRUE(llvm::isa<llvm::UndefValue>(call->getArgOperand(5))) << PrintIR(*module);
		EXPECT_TRUE(llvm::isa<llvm::UndefValue>(call->getArgOperand(6))) << PrintIR(*module);
		EXPECT_FALSE(llvm::isa<llvm::UndefValue>(call->getArgOperand(7))) << PrintIR(*module);
	}
	// All three launches share one child, which therefore has the plain name without a suffix.
	llvm::Function *child = module->getFunction(ENQUEUED_KERNEL_NAME);
	ASSERT_NE(child, nullptr);
	// Child parameters are the launch arguments moved down by four: launch argument 5 is parameter
	// 1 and launch argument 7 is parameter 3. The captured 7 was put in as a constant, so
	// parameter 1 has no users, while the second local pointer is still read from parameter 3.
	EXPECT_TRUE(child->getArg(1)->use_empty()) << PrintIR(*module);
	EXPECT_FALSE(child->getArg(3)->use_empty()) << PrintIR(*module);
}

/* What the launch is handed, recorded by a probe. */
struct Launch
{
	uint32_t calls = 0;
	uint32_t kernel = 0;
	int32_t captured = 0;
	uint32_t record[32] = {};
};
// The compiled code calls the probe as a plain function with no room for a context pointer, so the
// result is handed over through a global that each row resets.
Launch g_launch;

// The parameter list has to match the launch function made for a block capturing one pointer and
// one integer: queue, flags, record, kernel number, then the captures. The compiled code jumps
// straight here, so nothing would catch a mismatch.
extern "C" int32_t ProbeLaunch(void *, uint32_t, const uint32_t *record, uint32_t kernel, uint32_t *, int32_t captured)
{
	++g_launch.calls;
	g_launch.kernel = kernel;
	g_launch.captured = captured;
	// Copied during the call, so the test need not rely on the caller's record still existing
	// afterwards.
	std::memcpy(g_launch.record, record, sizeof(g_launch.record));
	// An arbitrary value the test can recognise: seeing it come back from @launch shows that the
	// launch's result becomes the result of the enqueue call.
	return 77;
}

// Gives the helper symbols bound below an address so that the module can link. No expectation
// depends on the value.
extern "C" uint32_t ProbeNothing()
{
	return 0;
}

/* The completed record over a table of global and local sizes: group
 * counts, the last group's size, the non-uniform flag, and a local size
 * chosen where the caller gave 0. */
TEST_F(EnqueueLoweringTest, RangeArithmeticRunsOnTheHost)
{
	// @launch is an ordinary function returning the enqueue's result, not a kernel, so the host
	// can call it directly and compare what comes back.
	const std::string text = std::string(kRecord) + Block("child", 1) +
	                         "define i32 @launch(%struct.ndrange_t* %r, i32 addrspace(1)* %out, i32 %v) {\n" +
	                         Literal("a") +
	                         "  %ra = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, " +
	                         Invoke("child") + ", i8 addrspace(4)* %a.g)\n  ret i32 %ra\n}\n";
	Parse(text.c_str());
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	// Stops the test here, since code from a failed lowering must not be compiled and run.
	ASSERT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
	/* The probe takes the launch's place. */
	llvm::Function *enqueue = module->getFunction(KERNEL_ENQUEUE_NAME);
	ASSERT_NE(enqueue, nullptr);
	// Without its body the function is a mere declaration; with external linkage and a new name it
	// then resolves to the probe through the binding of that name. Existing calls refer to the
	// function itself, so renaming it does not disturb them.
	enqueue->deleteBody();
	enqueue->setLinkage(llvm::GlobalValue::ExternalLinkage);
	enqueue->setName("probe_launch");
	HostBindings bindings;
	bindings.Bind("probe_launch", &ProbeLaunch);
	for (const char *suffix : {"", "G", "C"})
	{
		bindings.Bind(std::string("::ZUL:GetLowPart") + suffix, &ProbeNothing);
		bindings.Bind(std::string("::ZUL:GetHighPart") + suffix, &ProbeNothing);
	}
	auto jit = CompileOnHost(*module, bindings);
	ASSERT_TRUE(jit);
	auto symbol = jit->lookup("launch");
	ASSERT_TRUE(!!symbol);
	// On the host both address spaces in the signature are plain pointers, so the record and the
	// captured output can be passed as ordinary addresses.
	auto *launch = llvm::jitTargetAddressToPointer<int32_t (*)(uint32_t *, uint32_t *, int32_t)>(symbol->getAddress());

	const struct
	{
		// The inputs: global size, the local size asked for (0 leaves the choice to the lowering)
		// and the non-uniform flag as the caller set it.
		uint32_t global[3], local[3], nonUniformIn;
		// The expected record. Global 10 with local 4 gives 3 groups, the last of size 10 - 2 * 4
		// = 2, and sets the flag. Global 8 with local 4 divides evenly: 2 groups, and the last
		// size reads 1, not 4. Where all local sizes are 0, the sizes expected are powers of two
		// dividing the global size with a product of at most 32: 48 gives 16, and 64 x 64 gives 32
		// x 1.
		uint32_t chosen[3], groups[3], last[3], nonUniform;
	} rows[] = {
		{{10, 1, 1}, {4, 1, 1}, 0, {4, 1, 1}, {3, 1, 1}, {2, 1, 1}, 1},
		{{8, 1, 1}, {4, 1, 1}, 0, {4, 1, 1}, {2, 1, 1}, {1, 1, 1}, 0},
		{{8, 1, 1}, {4, 1, 1}, 1, {4, 1, 1}, {2, 1, 1}, {1, 1, 1}, 1}, /* the caller's flag is kept */
		{{7, 9, 1}, {2, 4, 1}, 0, {2, 4, 1}, {4, 3, 1}, {1, 1, 1}, 1},
		{{48, 1, 1}, {0, 0, 0}, 0, {16, 1, 1}, {3, 1, 1}, {1, 1, 1}, 0},
		{{64, 64, 1}, {0, 0, 0}, 0, {32, 1, 1}, {2, 64, 1}, {1, 1, 1}, 0},
		{{6, 4, 2}, {0, 0, 0}, 0, {2, 4, 2}, {3, 1, 1}, {1, 1, 1}, 0},
		{{7, 1, 1}, {0, 0, 0}, 0, {1, 1, 1}, {7, 1, 1}, {1, 1, 1}, 0},
		{{0, 1, 1}, {0, 0, 0}, 0, {1, 1, 1}, {0, 1, 1}, {1, 1, 1}, 0},
		{{64, 64, 1}, {0, 8, 1}, 0, {1, 8, 1}, {64, 8, 1}, {1, 1, 1}, 0}, /* another size given: 1 */
		{{4096, 1, 1}, {1024, 1, 1}, 0, {1024, 1, 1}, {4, 1, 1}, {1, 1, 1}, 0},
	};
	for (const auto &row : rows)
	{
		uint32_t record[32] = {};
		// The record is addressed by word: global sizes from 0, local sizes from 3, offsets from
		// 6. The offsets 100, 101 and 102 differ so that a swapped dimension would show.
		for (uint32_t d = 0; d < 3; ++d)
		{
			record[d] = row.global[d];
			record[3 + d] = row.local[d];
			record[6 + d] = 100 + d; /* offsets pass through */
		}
		record[25] = row.nonUniformIn;
		// Cleared for each row, so the call count below covers this row alone and no value can
		// carry over from the last one.
		g_launch = Launch();
		uint32_t out = 0;
		// The child never runs, because the probe replaces its launch. `out` is therefore only an
		// address to capture, and 5 is the captured integer expected back.
		EXPECT_EQ(launch(record, &out, 5), 77);
		// A second launch or none at all would make the recorded values meaningless, so the row
		// stops here.
		ASSERT_EQ(g_launch.calls, 1u);
		// The module has a single child, and kernel numbers start at 0.
		EXPECT_EQ(g_launch.kernel, 0u);
		EXPECT_EQ(g_launch.captured, 5);
		// Words 9 to 11 of the completed record hold the size of the last group and words 12 to 14
		// the group counts.
		for (uint32_t d = 0; d < 3; ++d)
		{
			SCOPED_TRACE("dimension " + std::to_string(d) + " of global " + std::to_string(row.global[0]));
			EXPECT_EQ(g_launch.record[d], row.global[d]);
			EXPECT_EQ(g_launch.record[3 + d], row.chosen[d]);
			EXPECT_EQ(g_launch.record[6 + d], 100 + d);
			EXPECT_EQ(g_launch.record[9 + d], row.last[d]);
			EXPECT_EQ(g_launch.record[12 + d], row.groups[d]);
		}
		// Word 25, the last of the 26, is set if any dimension leaves a remainder: global 7 x 9
		// with local 2 x 4 leaves 1 in both.
		EXPECT_EQ(g_launch.record[25], row.nonUniform);
		/* The caller's record is not changed. */
		EXPECT_EQ(record[3], row.local[0]);
	}
}

/* Shapes the lowering cannot place fail the compile naming the call. */
TEST_F(EnqueueLoweringTest, MalformedEnqueuesFailNamingTheCall)
{
	// Each row breaks one thing the lowering has to find: a literal that is an argument and not an
	// alloca, an identity of 9 that matches no block, a second local size that is never stored,
	// and a literal whose captures were never filled.
	const struct
	{
		const char *what;
		std::string body;
		const char *message;
	} rows[] = {
		{"literal from an argument",
	     "  %x = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, " + Invoke("child") +
	         ", i8 addrspace(4)* %g)\n",
	     "no stack allocation"},
		{"identity outside the table",
	     Literal("a") + "  %keep = bitcast void (i8 addrspace(4)*)* @child_kernel to i8*\n"
	                    "  %x = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, "
	                    "i8 addrspace(4)* inttoptr (i64 9 to i8 addrspace(4)*), i8 addrspace(4)* %a.g)\n",
	     "names no block function"},
		{"unknown local size",
	     Literal("a") + "  %sizes = alloca [2 x i64]\n  %s0 = getelementptr [2 x i64], [2 x i64]* %sizes, i32 0, "
	                    "i32 0\n  store i64 10, i64* %s0\n"
	                    "  %x = call i32 @__enqueue_kernel_varargs(i8* null, i32 0, %struct.ndrange_t* %r, "
	                    "i8 addrspace(4)* addrspacecast (i8* bitcast (void (i8 addrspace(4)*, i8 addrspace(3)*, "
	                    "i8 addrspace(3)*)* @lchild_kernel to i8*) to i8 addrspace(4)*), i8 addrspace(4)* %a.g, i32 2, "
	                    "i64* %s0)\n",
	     "local-memory size 1 unknown"},
		{"capture never stored",
	     "  %a = alloca %lit\n  %a.g = addrspacecast %lit* %a to i8 addrspace(4)*\n"
	     "  %x = call i32 @__enqueue_kernel_basic(i8* null, i32 0, %struct.ndrange_t* %r, " +
	         Invoke("child") + ", i8 addrspace(4)* %a.g)\n",
	     "field 3 is never stored"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.what);
		// Each row is a compile of its own; without this, front() below could return the failure
		// of the previous row.
		ClearCompileFailures();
		// Both blocks are defined for every row, although a row uses at most one. The call is
		// named %x in all rows, which is what the last expectation looks for.
		const std::string text = std::string(kRecord) + Block("child", 1) + Block("lchild", 1, true) +
		                         "define void @parent(%struct.ndrange_t* %r, i32 addrspace(1)* %out, i32 %v, "
		                         "i8 addrspace(4)* %g) {\n" +
		                         row.body + "  ret void\n}\n";
		Parse(text.c_str());
		// A typing error in a row must not pass for the failure being tested.
		ASSERT_TRUE(module);
		RunWithTargetAnalyses(LowerIndirectCallsPass());
		ASSERT_TRUE(FlushCompileFailures(*module));
		const std::string failure = GetCompileFailures(*module).front();
		// Two independent checks: the reason has to fit the row, and the message has to lead the
		// user to the call and its function.
		EXPECT_NE(failure.find(row.message), std::string::npos) << failure;
		EXPECT_NE(failure.find("%x in parent"), std::string::npos) << failure;
	}
}

/* Every enqueue form of OpenCL C 2.0 as the library's front end compiles
 * it, with captured scalars, vectors and pointers, local-memory sizes,
 * event lists and two identical blocks: all become launches. */
TEST_F(EnqueueLoweringTest, RoadEnqueueFormsFromOpenCLSource)
{
	// Five enqueues. The first two blocks have the same body and differ only in their range; the
	// others take two local pointers, signal an event, and wait for an event with one local
	// pointer. The block given to get_kernel_work_group_size is only queried and never launched,
	// so it must add no child.
	const std::string source =
		"__kernel void parent(__global int *out, int v, float4 f) {\n"
		"  queue_t q = get_default_queue();\n"
		"  ndrange_t r = ndrange_1D(64, 16);\n"
		"  enqueue_kernel(q, CLK_ENQUEUE_FLAGS_NO_WAIT, r, ^{ out[get_global_id(0)] = v + (int)f.x; });\n"
		"  enqueue_kernel(q, CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(128), ^{ out[get_global_id(0)] = v + (int)f.x; "
		"});\n"
		"  enqueue_kernel(q, CLK_ENQUEUE_FLAGS_WAIT_KERNEL, r, ^(local void *a, local void *b) {\n"
		"    ((local int *)a)[0] = v; ((local int *)b)[0] = 1; out[0] = ((local int *)a)[0]; }, 10u, 16u);\n"
		"  clk_event_t e;\n"
		"  enqueue_kernel(q, CLK_ENQUEUE_FLAGS_NO_WAIT, r, 0, 0, &e, ^{ out[1] = v; });\n"
		"  enqueue_kernel(q, CLK_ENQUEUE_FLAGS_NO_WAIT, r, 1, &e, 0, ^(local void *a) { out[2] = *(local int *)a; "
		"}, 8u);\n"
		"  release_event(e);\n"
		"  out[3] = get_kernel_work_group_size(^{ out[4] = 1; });\n"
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
	// Declared before the compiled module so that it is destroyed after it, as a module must not
	// outlive its context.
	llvm::LLVMContext sourceContext;
	std::unique_ptr<llvm::Module> compiled = CompileOpenCLSource(request, options, sourceContext, &program, &result);
	// The log is copied and its buffer released before the assertion, which returns from the test
	// on failure and would otherwise leak it.
	const std::string log = program.log != nullptr ? program.log : "";
	free(program.log);
	ASSERT_TRUE(compiled) << log;
	// The compiled module belongs to sourceContext, and LLVM cannot mix contexts, so it moves into
	// the fixture's module by being printed and parsed again.
	Parse(PrintIR(*compiled).c_str());
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	EXPECT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
	EXPECT_TRUE(GetPendingPasses(*module).empty());
	EXPECT_EQ(CountCalls("__enqueue_kernel"), 0u) << PrintIR(*module);
	EXPECT_EQ(CountCalls(KERNEL_ENQUEUE_NAME), 5u);
	/* The two identical blocks share their child. */
	EXPECT_EQ(CountFunctions(ENQUEUED_KERNEL_NAME), 4u) << PrintIR(*module);
	// Four signatures: pointer, integer and float4 for the shared pair; pointer, integer and two
	// local sizes; pointer and integer for the event form; pointer and one local size for the
	// last.
	EXPECT_EQ(CountFunctions(KERNEL_ENQUEUE_NAME), 4u) << PrintIR(*module);
	// The query function may be gone altogether, which is fine. If it is still there, no result of
	// a call to it may be in use, since the value has been replaced.
	if (llvm::Function *query = module->getFunction("__get_kernel_work_group_size_impl"))
	{
		for (llvm::User *user : query->users())
		{
			EXPECT_TRUE(user->use_empty()) << "the work-group size query folds";
		}
	}
}

} // namespace
