/*
 * The memory burst pass on small kernels: which loads and stores join
 * bursts and in what shape, where groups end, the cross-block duplicate
 * removal, stable naming, and the rewritten kernels executed on the host
 * over patterned buffers.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>

#include "builtins/tests/host_jit_support.h"
#include "passes/memory_bursts.h"

namespace
{

// Every kernel in these tests has to be called f, because Optimise, Text and Named look the
// function up by that name and use the result without a null test. A test calls Optimise first and
// then reads the rewritten function through the other members, which work on the module that
// Optimise left behind.
class MemOptTest : public HostTest
{
  protected:
	/* Parses an OpenCL module of the text and runs the pass over @f. */
	llvm::PreservedAnalyses Optimise(const std::string &text, bool perBlock = true, const char *api = kOpenCL)
	{
		// The api text is appended after the kernel text, so the text must be complete top-level
		// IR by itself. The choice of api string decides whether the pass sees an OpenCL or a
		// shader module.
		Parse((text + api).c_str());
		// The managers are local to one call, so a test that optimises several kernels in a loop
		// never gets analysis results cached for an earlier module.
		TargetAnalysisManagers analyses;
		llvm::PreservedAnalyses preserved = MemOptPass(perBlock).run(*module->getFunction("f"), analyses.functions);
		// Checked here and not in the tests, so that each rewritten module has been through the
		// check before a test looks at its text.
		ExpectValid();
		return preserved;
	}

	// Prints f alone. Declarations, globals and metadata of the module therefore cannot match the
	// fragments that the tests search for or count.
	std::string Text() { return PrintIR(module->getFunction("f")); }

	// Finds an instruction by its result name, or returns null if the pass removed or renamed it,
	// so callers test the result before use. Stores and other void instructions have no name and
	// cannot be found this way.
	llvm::Instruction *Named(const char *name)
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			if (instruction.getName() == name)
				return &instruction;
		return nullptr;
	}

	// Counts matches that do not overlap. The fragment must not be empty, since the search moves
	// on by its length and would otherwise stay at the same place.
	unsigned Count(const std::string &what)
	{
		std::string text = Text();
		unsigned count = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
			++count;
		return count;
	}
};

/* A kernel over a global i32 buffer %p with output %o, loading from the
 * listed lines and storing each loaded value to the next output word. */
std::string LoadKernel(const std::string &space, const std::vector<std::string> &lines)
{
	// Only the space of %p varies; the output stays in space 1. The index %i is there for lines
	// that compute a variable address and is unused in the other kernels.
	std::string text = "define void @f(i32 addrspace(" + space + ")* %p, i32 addrspace(1)* %o, i64 %i) {\n";
	for (const std::string &line : lines)
		text += "  " + line + "\n";
	return text + "  ret void\n}\n";
}

/* Loads of p[offset] as i32, aligned 4, kept alive by stores to o[n]
 * after them all. */
std::vector<std::string> WordLoads(const std::vector<int> &offsets, const std::string &space = "1")
{
	// Loads and stores are collected in two lists so that no store ends up between two loads. A
	// write in between could end the group, and the case would then test something else.
	std::vector<std::string> lines;
	std::vector<std::string> stores;
	const std::string pointer = "i32 addrspace(" + space + ")*";
	for (size_t n = 0; n < offsets.size(); ++n)
	{
		// Names follow the position in the list and not the offset: for the offsets 0, 1 and 3,
		// the load of p[3] is %v2 and its value goes to o[2].
		std::string id = std::to_string(n);
		lines.push_back("%a" + id + " = getelementptr i32, " + pointer + " %p, i64 " + std::to_string(offsets[n]));
		lines.push_back("%v" + id + " = load i32, " + pointer + " %a" + id + ", align 4");
		// The stores are volatile, so the output words cannot be merged themselves and the burst
		// names in the printed text come from the loads alone.
		stores.push_back("%d" + id + " = getelementptr i32, i32 addrspace(1)* %o, i64 " + id);
		stores.push_back("store volatile i32 %v" + id + ", i32 addrspace(1)* %d" + id);
	}
	lines.insert(lines.end(), stores.begin(), stores.end());
	return lines;
}

// Gives 0 up to count - 1, so Range(20) describes twenty adjacent words. A count of zero or less
// gives an empty list.
std::vector<int> Range(int count)
{
	std::vector<int> offsets;
	for (int n = 0; n < count; ++n)
		offsets.push_back(n);
	return offsets;
}

// One kernel with what its rewritten text must and must not contain. The fragments are compared
// literally, including value names and spacing, so renaming a value in the pass or changing the
// printing breaks them.
struct LoadCase
{
	const char *name;
	std::string text;
	// Each fragment must occur at least once, in any order. How often it occurs is not checked.
	std::vector<std::string> holds;
	std::vector<std::string> lacks;
	// Volatile loads are included, while loads of i16 or float are not. The count catches a load
	// that was left beside a burst which should have replaced it.
	unsigned remainingWordLoads; /* loads of one i32 left */
};

// A load burst may read a word nobody asked for: offsets 0, 1 and 3 give one load of four words
// from which element 2 is never extracted. Offsets 0 and 9 have eight unused words between them,
// and both loads stay single. Twenty adjacent words split into 16 and 4 in global memory, while
// local memory gets no burst of 16.
TEST_F(MemOptTest, LoadsJoinBurstsOfNeighbouringDwords)
{
	// The two cases with a 32-bit addition under a sign extension differ only in nsw. Without it,
	// the constant cannot be taken out of the extension: for j = 2147483644, j + 3 is 2147483647
	// but j + 4 wraps to -2147483648, so the two words are not neighbours. In the packed struct
	// the words lie at bytes 2 and 6, which are not whole dwords from the base, so they stay apart
	// even though the loads claim alignment 4.
	const LoadCase cases[] = {
		{"one hole",
	     LoadKernel("1", WordLoads({0, 1, 3})),
	     {"%burstLoad = load [4 x i32], [4 x i32] addrspace(1)* %castBurst, align 4",
	      "extractvalue [4 x i32] %burstLoad, 0", "extractvalue [4 x i32] %burstLoad, 1",
	      "extractvalue [4 x i32] %burstLoad, 3"},
	     {"castBurstBase", "offsetBurst", "extractvalue [4 x i32] %burstLoad, 2"},
	     0},
		{"offset start",
	     LoadKernel("1", WordLoads({2, 3})),
	     {"%offsetBurst = getelementptr i32, i32 addrspace(1)* %p, i32 2", "load [2 x i32]"},
	     {"castBurstBase"},
	     0},
		{"gap of eight", LoadKernel("1", WordLoads({0, 9})), {}, {"burstLoad"}, 2},
		{"twenty in global memory",
	     LoadKernel("1", WordLoads(Range(20))),
	     {"load [16 x i32]", "load [4 x i32]"},
	     {},
	     0},
		{"twenty in local memory",
	     LoadKernel("3", WordLoads(Range(20), "3")),
	     {"load [4 x i32]"},
	     {"load [16 x i32]"},
	     0},
		{"float among words",
	     LoadKernel("1", {"%v0 = load i32, i32 addrspace(1)* %p, align 4",
	                      "%a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1",
	                      "%c1 = bitcast i32 addrspace(1)* %a1 to float addrspace(1)*",
	                      "%v1 = load float, float addrspace(1)* %c1, align 4",
	                      "store volatile i32 %v0, i32 addrspace(1)* %o",
	                      "%d1 = bitcast i32 addrspace(1)* %o to float addrspace(1)*",
	                      "store volatile float %v1, float addrspace(1)* %d1"}),
	     {"load [2 x i32]", "extractvalue [2 x i32] %burstLoad, 1"},
	     {"load float"},
	     0},
		{"alignment 2, i16 and volatile stay apart",
	     LoadKernel("1",
	                {"%v0 = load i32, i32 addrspace(1)* %p, align 2",
	                 "%a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1",
	                 "%v1 = load volatile i32, i32 addrspace(1)* %a1, align 4",
	                 "%a2 = getelementptr i32, i32 addrspace(1)* %p, i64 2",
	                 "%c2 = bitcast i32 addrspace(1)* %a2 to i16 addrspace(1)*",
	                 "%v2 = load i16, i16 addrspace(1)* %c2, align 4", "store volatile i32 %v0, i32 addrspace(1)* %o",
	                 "store volatile i32 %v1, i32 addrspace(1)* %o", "store volatile i16 %v2, i16 addrspace(1)* %c2"}),
	     {},
	     {"burstLoad"},
	     2},
		{"repeated address",
	     LoadKernel("1",
	                {"%v0 = load i32, i32 addrspace(1)* %p, align 4", "%v1 = load i32, i32 addrspace(1)* %p, align 4",
	                 "store volatile i32 %v0, i32 addrspace(1)* %o", "store volatile i32 %v1, i32 addrspace(1)* %o"}),
	     {"store volatile i32 %v0, i32 addrspace(1)* %o, align 4\n  store volatile i32 %v0,"},
	     {"%v1", "burstLoad"},
	     1},
		{"variable index with constant steps",
	     LoadKernel("1",
	                {"%j = trunc i64 %i to i32", "%s3 = add nsw i32 %j, 3", "%x3 = sext i32 %s3 to i64",
	                 "%a3 = getelementptr i32, i32 addrspace(1)* %p, i64 %x3",
	                 "%v3 = load i32, i32 addrspace(1)* %a3, align 4", "%s4 = add nsw i32 %j, 4",
	                 "%x4 = sext i32 %s4 to i64", "%a4 = getelementptr i32, i32 addrspace(1)* %p, i64 %x4",
	                 "%v4 = load i32, i32 addrspace(1)* %a4, align 4", "store volatile i32 %v3, i32 addrspace(1)* %o",
	                 "store volatile i32 %v4, i32 addrspace(1)* %o"}),
	     {"%ExtractedOffsets = getelementptr i32, i32 addrspace(1)* %p, i32 %j",
	      "getelementptr i32, i32 addrspace(1)* %ExtractedOffsets, i32 3", "load [2 x i32]"},
	     {},
	     0},
		{"wrapping addition under the extension",
	     LoadKernel("1",
	                {"%j = trunc i64 %i to i32", "%s3 = add i32 %j, 3", "%x3 = sext i32 %s3 to i64",
	                 "%a3 = getelementptr i32, i32 addrspace(1)* %p, i64 %x3",
	                 "%v3 = load i32, i32 addrspace(1)* %a3, align 4", "%s4 = add i32 %j, 4",
	                 "%x4 = sext i32 %s4 to i64", "%a4 = getelementptr i32, i32 addrspace(1)* %p, i64 %x4",
	                 "%v4 = load i32, i32 addrspace(1)* %a4, align 4", "store volatile i32 %v3, i32 addrspace(1)* %o",
	                 "store volatile i32 %v4, i32 addrspace(1)* %o"}),
	     {},
	     {"burstLoad", "ExtractedOffsets"},
	     2},
		{"rows at a variable index share one offset GEP",
	     "define void @f([4 x i32] addrspace(1)* %p, i32 addrspace(1)* %o, i64 %i) {\n"
	     "  %a2 = getelementptr [4 x i32], [4 x i32] addrspace(1)* %p, i64 %i, i64 2\n"
	     "  %v2 = load i32, i32 addrspace(1)* %a2, align 4\n"
	     "  %a3 = getelementptr [4 x i32], [4 x i32] addrspace(1)* %p, i64 %i, i64 3\n"
	     "  %v3 = load i32, i32 addrspace(1)* %a3, align 4\n"
	     "  store volatile i32 %v2, i32 addrspace(1)* %o\n  store volatile i32 %v3, i32 addrspace(1)* %o\n"
	     "  ret void\n}\n",
	     {"%ExtractedOffsets = getelementptr [4 x i32], [4 x i32] addrspace(1)* %p, i64 %i",
	      "%BitCastBurstGep = bitcast [4 x i32] addrspace(1)* %ExtractedOffsets to i32 addrspace(1)*",
	      "%offsetBurst = getelementptr i32, i32 addrspace(1)* %BitCastBurstGep, i32 2", "load [2 x i32]"},
	     {"ExtractedOffsets1", "BitCastBurstGep1"},
	     0},
		{"field at byte offset 2",
	     "define void @f(<{ i16, i32, i32 }> addrspace(1)* %p, i32 addrspace(1)* %o, i64 %i) {\n"
	     "  %a1 = getelementptr <{ i16, i32, i32 }>, <{ i16, i32, i32 }> addrspace(1)* %p, i64 0, i32 1\n"
	     "  %v1 = load i32, i32 addrspace(1)* %a1, align 4\n"
	     "  %a2 = getelementptr <{ i16, i32, i32 }>, <{ i16, i32, i32 }> addrspace(1)* %p, i64 0, i32 2\n"
	     "  %v2 = load i32, i32 addrspace(1)* %a2, align 4\n"
	     "  store volatile i32 %v1, i32 addrspace(1)* %o\n  store volatile i32 %v2, i32 addrspace(1)* %o\n"
	     "  ret void\n}\n",
	     {},
	     {"burstLoad"},
	     2},
	};
	for (const LoadCase &test : cases)
	{
		SCOPED_TRACE(test.name);
		// Each case parses its own kernel, so the order of the table does not matter and a failure
		// in one case leaves the others unaffected.
		Optimise(test.text);
		std::string text = Text();
		for (const std::string &holds : test.holds)
			EXPECT_NE(std::string::npos, text.find(holds)) << holds << "\n" << text;
		for (const std::string &lacks : test.lacks)
			EXPECT_EQ(std::string::npos, text.find(lacks)) << lacks << "\n" << text;
		// The word volatile stands between load and the type, so those loads need a count of their
		// own. In the alignment case the sum is 2: the load with alignment 2 and the volatile one.
		// The i16 load matches neither fragment.
		EXPECT_EQ(test.remainingWordLoads, Count("= load i32,") + Count("= load volatile i32,")) << text;
	}
}

/* In a shader, the resource spaces are left to the writer; buffer words
 * still join. */
TEST_F(MemOptTest, ShaderResourceSpacesStayApart)
{
	// The kernel holds two pairs of neighbouring words, one in space 10 and one in space 1. Both
	// would qualify by offset and alignment, so the difference in the result comes from the
	// address space.
	Optimise("@u = external addrspace(10) global [4 x i32]\n"
	         "define void @f(i32 addrspace(1)* %p, i32 addrspace(1)* %o, i64 %i) {\n"
	         "  %u0 = getelementptr [4 x i32], [4 x i32] addrspace(10)* @u, i64 0, i64 0\n"
	         "  %w0 = load i32, i32 addrspace(10)* %u0, align 4\n"
	         "  %u1 = getelementptr [4 x i32], [4 x i32] addrspace(10)* @u, i64 0, i64 1\n"
	         "  %w1 = load i32, i32 addrspace(10)* %u1, align 4\n"
	         "  %v0 = load i32, i32 addrspace(1)* %p, align 4\n"
	         "  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
	         "  %v1 = load i32, i32 addrspace(1)* %a1, align 4\n"
	         "  %s0 = add i32 %w0, %w1\n  %s1 = add i32 %v0, %v1\n  %s = add i32 %s0, %s1\n"
	         "  store i32 %s, i32 addrspace(1)* %o\n  ret void\n}\n",
	         true, kGLSL);
	EXPECT_EQ(2u, Count("load i32, i32 addrspace(10)*")) << Text();
	// The joined buffer pair shows that the pass did work on this shader. Without it, the two
	// untouched loads above would also be found if the pass did nothing at all.
	EXPECT_EQ(1u, Count("load [2 x i32], [2 x i32] addrspace(1)*")) << Text();
}

TEST_F(MemOptTest, FunctionWithoutPairsIsUnchangedAndKeepsAllAnalyses)
{
	// A single load has no partner, and its output store is volatile, so there is nothing to
	// rewrite and the pass must report that every analysis still holds.
	EXPECT_TRUE(Optimise(LoadKernel("1", WordLoads({0}))).areAllPreserved());
	llvm::PreservedAnalyses preserved = Optimise(LoadKernel("1", WordLoads({0, 1})));
	EXPECT_FALSE(preserved.areAllPreserved());
	// The rewrite replaces instructions but adds and removes no blocks, so a later pass may go on
	// using the dominator tree computed before.
	EXPECT_TRUE(preserved.getChecker<llvm::DominatorTreeAnalysis>().preserved());
}

// A store burst writes every word it spans, so a hole cannot be covered as it can for loads:
// joining p[5] and p[7] would overwrite p[6], which the kernel never writes. The words 0, 1 and 2
// have no hole and become one store of three, with the float in the middle turned into an i32
// element.
TEST_F(MemOptTest, StoresJoinOnlyWithoutHoles)
{
	Optimise("define void @f(i32 addrspace(1)* %p, i32 %x, float %y, i32 %z) {\n"
	         "  store i32 %x, i32 addrspace(1)* %p, align 4\n"
	         "  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
	         "  %c1 = bitcast i32 addrspace(1)* %a1 to float addrspace(1)*\n"
	         "  store float %y, float addrspace(1)* %c1, align 4\n"
	         "  %a2 = getelementptr i32, i32 addrspace(1)* %p, i64 2\n"
	         "  store i32 %z, i32 addrspace(1)* %a2, align 4\n"
	         "  %a5 = getelementptr i32, i32 addrspace(1)* %p, i64 5\n"
	         "  store i32 %z, i32 addrspace(1)* %a5, align 4\n"
	         "  %a7 = getelementptr i32, i32 addrspace(1)* %p, i64 7\n"
	         "  store i32 %z, i32 addrspace(1)* %a7, align 4\n"
	         "  ret void\n}\n");
	std::string text = Text();
	EXPECT_NE(std::string::npos, text.find("insertvalue [3 x i32] undef, i32 %x, 0")) << text;
	// The stored array is the end of a chain of insertvalue instructions that starts from undef.
	// Each of the three elements has to be filled before the store, or an undefined word would
	// reach memory.
	EXPECT_NE(std::string::npos, text.find("store [3 x i32] %BurstPack2, [3 x i32] addrspace(1)* %castBurst")) << text;
	/* p[5] and p[7] stay apart. */
	EXPECT_EQ(2u, Count("store i32 %z"));
	/* The burst stands where the last store of its run stood. */
	const llvm::Instruction *burst = nullptr;
	for (const llvm::Instruction &instruction : module->getFunction("f")->getEntryBlock())
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
			if (store->getValueOperand()->getType()->isArrayTy())
				burst = store;
	// Without a burst the pointer is still null, and the line below would dereference it, so the
	// test has to stop here.
	ASSERT_NE(nullptr, burst);
	// In the source, %a5 directly follows the store to p[2]. Finding it right after the burst
	// shows that the earlier stores moved down to the last one. Moving them up instead could place
	// the burst before a value it stores is computed.
	EXPECT_EQ("a5", burst->getNextNode()->getName());
}

// The kernels store p[0] and p[1], then run the text under test, then store p[2] and p[3]. If the
// group survives the middle part, one burst of four comes out; if it ends there, each half forms
// its own burst of two.
TEST_F(MemOptTest, GroupsEndAtReadsAndCalls)
{
	// Both callees are declared here for all cases, because the text in the middle is pasted into
	// the function body and cannot declare anything itself.
	const char *head = "declare void @g()\ndeclare void @_Z12write_imagefv()\n"
					   "define void @f(i32 addrspace(1)* %p, i32 addrspace(1)* %q, i32 %x) {\n"
					   "  store i32 %x, i32 addrspace(1)* %p, align 4\n"
					   "  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
					   "  store i32 %x, i32 addrspace(1)* %a1, align 4\n";
	const char *tail = "  %a2 = getelementptr i32, i32 addrspace(1)* %p, i64 2\n"
					   "  store i32 %x, i32 addrspace(1)* %a2, align 4\n"
					   "  %a3 = getelementptr i32, i32 addrspace(1)* %p, i64 3\n"
					   "  store i32 %x, i32 addrspace(1)* %a3, align 4\n  ret void\n}\n";
	struct
	{
		const char *name;
		// For the load case, %r reads p[1] after the stores above. A burst of all four words would
		// stand below that read, which would then see the old memory, so the first two words must
		// be written before it.
		const char *between;
		const char *burst; /* the burst type expected */
	} cases[] = {
		{"a load of a stored word",
	     "  %r = load i32, i32 addrspace(1)* %a1\n  store volatile i32 %r, i32 addrspace(1)* %a1\n", "store [2 x i32]"},
		{"a call", "  call void @g()\n", "store [2 x i32]"},
		{"an image call", "  call void @_Z12write_imagefv()\n", "store [4 x i32]"},
		{"an atomic update elsewhere", "  %old = atomicrmw add i32 addrspace(1)* %q, i32 1 seq_cst\n",
	     "store [4 x i32]"},
		/* Moving the stores past it would lose its update. */
		{"an atomic update of the group's memory", "  %old = atomicrmw add i32 addrspace(1)* %p, i32 1 seq_cst\n",
	     "store [2 x i32]"},
	};
	for (const auto &test : cases)
	{
		SCOPED_TRACE(test.name);
		Optimise(std::string(head) + test.between + tail);
		EXPECT_NE(std::string::npos, Text().find(test.burst)) << Text();
		// Whether the group is split or not, no single store of %x may remain. This also covers
		// the second half of a split group, which the burst fragment alone could not tell from the
		// first.
		EXPECT_EQ(std::string::npos, Text().find("store i32 %x")) << Text();
	}
}

TEST_F(MemOptTest, CrossBlockDuplicateLoadIsCoerced)
{
	// With perBlock false, the pass may use a load from another block. The entry block is on every
	// path to the second load and nothing writes memory between them, so %x already holds the same
	// 32 bits.
	Optimise("define void @f(i32 addrspace(1)* %p, i32 addrspace(1)* %o) {\n"
	         "entry:\n  %q = bitcast i32 addrspace(1)* %p to float addrspace(1)*\n"
	         "  %x = load float, float addrspace(1)* %q, align 4\n  br label %next\n"
	         "next:\n  %y = load i32, i32 addrspace(1)* %p, align 4\n"
	         "  %xi = bitcast float %x to i32\n  %s = add i32 %xi, %y\n"
	         "  store i32 %s, i32 addrspace(1)* %o\n  ret void\n}\n",
	         false);
	std::string text = Text();
	// The first load gave a float and the second an i32, so the value cannot be reused directly.
	// The bitcast keeps the bits, and no other load of the word is needed.
	EXPECT_NE(std::string::npos, text.find("%DupLoadCoerce = bitcast float %x to i32")) << text;
	EXPECT_EQ(std::string::npos, text.find("load i32")) << text;
}

/* Bursts are named in the order their bases first appear in the function,
 * whatever the order of the values in memory. */
TEST_F(MemOptTest, BurstsFollowFirstAppearance)
{
	// The pairs are loaded in the opposite order to the arguments: first from %b, then from %a. An
	// order taken from the arguments, or from where values happen to lie in memory, could
	// therefore give a different result.
	Optimise("define void @f(i32 addrspace(1)* %a, i32 addrspace(1)* %b, i32 addrspace(1)* %o) {\n"
	         "  %b1 = getelementptr i32, i32 addrspace(1)* %b, i64 1\n"
	         "  %vb0 = load i32, i32 addrspace(1)* %b, align 4\n"
	         "  %vb1 = load i32, i32 addrspace(1)* %b1, align 4\n"
	         "  %a1 = getelementptr i32, i32 addrspace(1)* %a, i64 1\n"
	         "  %va0 = load i32, i32 addrspace(1)* %a, align 4\n"
	         "  %va1 = load i32, i32 addrspace(1)* %a1, align 4\n"
	         "  %s0 = add i32 %vb0, %vb1\n  %s1 = add i32 %va0, %va1\n  %s = mul i32 %s0, %s1\n"
	         "  store i32 %s, i32 addrspace(1)* %o\n  ret void\n}\n");
	std::string text = Text();
	EXPECT_NE(std::string::npos, text.find("bitcast i32 addrspace(1)* %b to [2 x i32] addrspace(1)*")) << text;
	// LLVM adds a number to a name that is already taken, so the plain name belongs to the burst
	// that was created first.
	auto *first = llvm::dyn_cast_or_null<llvm::LoadInst>(Named("burstLoad"));
	ASSERT_NE(nullptr, first) << text;
	// The burst loads through a bitcast, so its base is operand 0 of the pointer operand. Argument
	// 1 is %b, the base that appears first in the body.
	EXPECT_EQ(module->getFunction("f")->getArg(1),
	          llvm::cast<llvm::Instruction>(first->getPointerOperand())->getOperand(0));
}

/* The rewritten kernels compute what the originals computed. */
TEST_F(MemOptTest, RewrittenKernelsRunAsBefore)
{
	/* Loads with a hole and a float slot, copied to the output. */
	Optimise("define void @f(i32 addrspace(1)* %p, i32 addrspace(1)* %o) {\n"
	         "  %a3 = getelementptr i32, i32 addrspace(1)* %p, i64 3\n"
	         "  %v3 = load i32, i32 addrspace(1)* %a3, align 4\n"
	         "  %v0 = load i32, i32 addrspace(1)* %p, align 4\n"
	         "  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
	         "  %f1 = bitcast i32 addrspace(1)* %a1 to float addrspace(1)*\n"
	         "  %v1 = load float, float addrspace(1)* %f1, align 4\n"
	         "  %h = fmul float %v1, 2.0\n"
	         "  %i1 = fptosi float %h to i32\n"
	         "  store i32 %v3, i32 addrspace(1)* %o, align 4\n"
	         "  %o1 = getelementptr i32, i32 addrspace(1)* %o, i64 1\n"
	         "  store i32 %v0, i32 addrspace(1)* %o1, align 4\n"
	         "  %o2 = getelementptr i32, i32 addrspace(1)* %o, i64 2\n"
	         "  store i32 %i1, i32 addrspace(1)* %o2, align 4\n"
	         "  ret void\n}\n");
	// The two counts come before the run because a kernel without bursts would compute the same
	// values, and the run would then say nothing about the rewrite.
	ASSERT_EQ(1u, Count("burstLoad ="));
	ASSERT_EQ(1u, Count("store [3 x i32]"));
	ASSERT_TRUE(Compile());
	auto *kernel = Lookup<void(int32_t *, int32_t *)>("f");
	ASSERT_NE(nullptr, kernel);
	float half = 10.25f;
	// Word 1 is filled with float bits below. Word 2 is the hole: the burst of four reads the -3,
	// but it must not turn up in the output.
	int32_t input[4] = {7, 0, -3, 41};
	// Copying the bytes puts the bit pattern of the float into an integer slot without converting
	// it and without breaking the aliasing rules.
	std::memcpy(&input[1], &half, sizeof(half));
	// The 99 lies just behind the three output words and must survive, which shows that the joined
	// store is not wider than the stores it replaced.
	int32_t output[4] = {0, 0, 0, 99};
	kernel(input, output);
	EXPECT_EQ(41, output[0]);
	EXPECT_EQ(7, output[1]);
	// The float word is doubled, 10.25 to 20.5, and fptosi cuts the fraction off, which gives 20.
	// Reading the slot as an integer would give a quite different number.
	EXPECT_EQ(20, output[2]);
	EXPECT_EQ(99, output[3]);
}

/* Two stores to one address in a group: memory holds the later value and
 * no other store is lost, with a load of the buffer reading back what the
 * program order left. */
TEST_F(MemOptTest, RepeatedAddressStoreGroupKeepsProgramOrder)
{
	// The order of the stores is p[1] = x, p[0] = x + 1, p[1] = x + 2, p[2] = x + 3. The burst
	// needs one value per word, so for p[1] the third store has to win over the first.
	Optimise("define void @f(i32 addrspace(1)* %p, i32 %x) {\n"
	         "  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
	         "  store i32 %x, i32 addrspace(1)* %a1, align 4\n"
	         "  %y = add i32 %x, 1\n"
	         "  store i32 %y, i32 addrspace(1)* %p, align 4\n"
	         "  %z = add i32 %x, 2\n"
	         "  store i32 %z, i32 addrspace(1)* %a1, align 4\n"
	         "  %w = add i32 %x, 3\n"
	         "  %a2 = getelementptr i32, i32 addrspace(1)* %p, i64 2\n"
	         "  store i32 %w, i32 addrspace(1)* %a2, align 4\n"
	         "  ret void\n}\n");
	// Four stores give three elements, since two of them go to the same word.
	ASSERT_EQ(1u, Count("store [3 x i32]"));
	ASSERT_TRUE(Compile());
	auto *kernel = Lookup<void(int32_t *, int32_t)>("f");
	ASSERT_NE(nullptr, kernel);
	int32_t memory[4] = {-1, -1, -1, -1};
	// With x = 100 the words become 101, 102 and 103. A 100 in p[1] would mean the earlier store
	// had won. The fourth word keeps its -1, as the kernel never writes it.
	kernel(memory, 100);
	EXPECT_EQ(101, memory[0]);
	EXPECT_EQ(102, memory[1]);
	EXPECT_EQ(103, memory[2]);
	EXPECT_EQ(-1, memory[3]);
}

/* Across blocks: a store off the joinable path, or a load of memory merged
 * from several paths, ends the open group of its base, so no burst moves an
 * earlier store below them. Each kernel is run on the host. */
TEST_F(MemOptTest, CrossBlockGroupsEndWhereOtherPathsMeet)
{
	struct
	{
		const char *name;
		const char *text;
		// In the first kernel, p[1] gets 1 and then 2 on the branch. Sinking the store of 1 into
		// the join block would leave 1 there. In the second, p[0] gets 5 and is read back after
		// the merge. Sinking that store below the load would copy the initial -1 into p[1].
		int32_t expected[2]; /* p[0] and p[1] after a run with c true */
	} cases[] = {
		{"store on a branch",
	     "define void @f(i32 addrspace(1)* %p, i32 addrspace(1)* %q, i1 %c) {\n"
	     "entry:\n  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
	     "  store i32 1, i32 addrspace(1)* %a1, align 4\n  br i1 %c, label %then, label %join\n"
	     "then:\n  store i32 2, i32 addrspace(1)* %a1, align 4\n  br label %join\n"
	     "join:\n  store i32 3, i32 addrspace(1)* %p, align 4\n  ret void\n}\n",
	     {3, 2}},
		{"load after a merge",
	     "define void @f(i32 addrspace(1)* %p, i32 addrspace(1)* %q, i1 %c) {\n"
	     "entry:\n  store i32 5, i32 addrspace(1)* %p, align 4\n  br i1 %c, label %then, label %join\n"
	     "then:\n  store i32 7, i32 addrspace(1)* %q, align 4\n  br label %join\n"
	     "join:\n  %r = load i32, i32 addrspace(1)* %p, align 4\n"
	     "  %a1 = getelementptr i32, i32 addrspace(1)* %p, i64 1\n"
	     "  store i32 %r, i32 addrspace(1)* %a1, align 4\n  ret void\n}\n",
	     {5, 5}},
	};
	for (const auto &test : cases)
	{
		SCOPED_TRACE(test.name);
		// The second argument lets groups reach across blocks; with groups confined to one block,
		// neither kernel could form the burst that this test rules out.
		Optimise(test.text, false);
		EXPECT_EQ(0u, Count("store [2 x i32]")) << Text();
		ASSERT_TRUE(Compile());
		auto *kernel = Lookup<void(int32_t *, int32_t *, bool)>("f");
		ASSERT_NE(nullptr, kernel);
		int32_t memory[2] = {-1, -1};
		// The pointer q gets memory of its own, so the store of 7 on the branch cannot change the
		// words that are compared.
		int32_t other = 0;
		// The condition is true so that the branch block runs. With false, the first kernel would
		// leave 1 in p[1] even when it is rewritten correctly.
		kernel(memory, &other, true);
		EXPECT_EQ(test.expected[0], memory[0]);
		EXPECT_EQ(test.expected[1], memory[1]);
	}
}

} // namespace
