/*
 * Argument copy propagation. The alias analysis of the pipelines answers
 * conservatively for now, so the tests whose copies must go declare the
 * callee's memory behaviour with attributes LLVM's own analysis reads.
 */
#include "passes/api_info.h"
#include "passes/arg_copy_prop.h"
#include "passes/compile_failure.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks when a temporary stack copy made for a call can be dropped and the original pointer
// passed instead. A test parses one or more functions that copy %x into a slot and call a function
// with it, runs the pass on one of them and looks at the reported preserved analyses. Call and
// Slots then read the function back, showing which pointer the call receives and whether the slot
// is still there. The refused cases each break one condition of the accepted shape.
class ArgCopyPropTest : public PassTest
{
  protected:
	// Returns the text of the first call in the function, or an empty string if there is none, so
	// a call that was lost shows up as a mismatch instead of a crash.
	std::string Call(const char *function = "f")
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				return PrintIR(call);
		return "";
	}
	// Counts allocas in all blocks; zero means the temporary is gone along with its copies.
	unsigned Slots(const char *function = "f")
	{
		unsigned count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			count += llvm::isa<llvm::AllocaInst>(instruction);
		return count;
	}
};

// Replaces the first match and returns the text unchanged when there is none, so a misspelt
// pattern would quietly test the original function.
std::string Replace(std::string text, const std::string &from, const std::string &to)
{
	size_t at = text.find(from);
	return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const char *const TYPES = "%S = type { [4 x i32] }\n";

TEST_F(ArgCopyPropTest, CopyInAndOutAroundACallThatOnlyTouchesItsArgument)
{
	const std::string function = "define void @f(%S* noalias %x) {\n  %tmp = alloca %S\n"
								 "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n"
								 "  call void @g(%S* %tmp)\n"
								 "  %out = load %S, %S* %tmp\n  store %S %out, %S* %x\n  ret void\n}\n";
	/* g reaches memory only through its argument, which cannot be %x. */
	Parse((std::string(TYPES) + "declare void @g(%S*) argmemonly nounwind\n" + function).c_str());
	// The copy back to %x after the call makes this the in-and-out form: @g may write its
	// argument, and writing %x directly leaves the same final contents.
	EXPECT_FALSE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "f").areAllPreserved());
	EXPECT_EQ(Call(), "  call void @g(%S* %x)");
	// Seven instructions shrink to the call and the return: the slot, both loads and both stores
	// are gone.
	EXPECT_EQ(module->getFunction("f")->getEntryBlock().size(), 2u);

	/* A callee that may reach %x another way keeps the copies. */
	Parse((std::string(TYPES) + "declare void @g(%S*) nounwind\n" + Replace(function, "noalias ", "")).c_str());
	// The cached function analyses belong to the function of the previous module and must be
	// dropped before the pass runs on the new @f.
	analyses.functions.clear();
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "f").areAllPreserved());
	EXPECT_EQ(Slots(), 1u);
}

TEST_F(ArgCopyPropTest, CopyInToAReadOnlyParameterPassesTheSource)
{
	// All callers share the same copy into %tmp. They differ in what follows: a parameter without
	// readonly in @writer, a store to %x after the copy in @between, and the slot used for two
	// arguments in @twice.
	Parse((std::string(TYPES) + "declare void @g(%S* readonly) readnone nounwind\n"
	                            "define void @f(%S* noalias %x) {\n  %tmp = alloca %S\n"
	                            "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n"
	                            "  call void @g(%S* %tmp)\n  ret void\n}\n"
	                            "define void @writer(%S* noalias %x) {\n  %tmp = alloca %S\n"
	                            "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n"
	                            "  call void @g2(%S* %tmp)\n  ret void\n}\n"
	                            "declare void @g2(%S*) readnone nounwind\n"
	                            "define void @between(%S* noalias %x) {\n  %tmp = alloca %S\n"
	                            "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n"
	                            "  store %S zeroinitializer, %S* %x\n"
	                            "  call void @g(%S* %tmp)\n  ret void\n}\n"
	                            "define void @twice(%S* noalias %x) {\n  %tmp = alloca %S\n"
	                            "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n"
	                            "  call void @h(%S* %tmp, %S* %tmp)\n  ret void\n}\n"
	                            "declare void @h(%S* readonly, %S* readonly) readnone nounwind\n")
	          .c_str());
	llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "f");
	// The API information is kept even when the function changes, since removing a copy adds no
	// functions and alters no module metadata; the rest is not reported as wholly preserved.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_EQ(Call(), "  call void @g(%S* %x)");
	EXPECT_EQ(Slots(), 0u);
	EXPECT_EQ(module->getFunction("f")->getEntryBlock().size(), 2u); /* the call and the return */
	/* Not read-only: the callee could write the copy. */
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "writer").areAllPreserved());
	/* The source changes between the copy and the call. */
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "between").areAllPreserved());
	/* The slot passed twice stays. */
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "twice").areAllPreserved());
	// Both arguments would be read-only, so the refusal comes from the repeated use and not from a
	// possible write.
	EXPECT_EQ(Slots("twice"), 1u);
}

TEST_F(ArgCopyPropTest, SlotsWithOtherUsesOrCopiesElsewhereStay)
{
	// In @gep the extra address %e is never used, yet its existence as another user of the slot is
	// enough to keep the copy. In @apart the copy and the call are in different blocks, although
	// control runs straight from one to the other.
	Parse((std::string(TYPES) + "declare void @g(%S* readonly) readnone nounwind\n"
	                            "define void @gep(%S* noalias %x) {\n  %tmp = alloca %S\n"
	                            "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n"
	                            "  %e = getelementptr %S, %S* %tmp, i32 0, i32 0\n"
	                            "  call void @g(%S* %tmp)\n  ret void\n}\n"
	                            "define void @apart(%S* noalias %x, i1 %c) {\nentry:\n  %tmp = alloca %S\n"
	                            "  %in = load %S, %S* %x\n  store %S %in, %S* %tmp\n  br label %next\n"
	                            "next:\n  call void @g(%S* %tmp)\n  ret void\n}\n")
	          .c_str());
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "gep").areAllPreserved());
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(ArgCopyPropPass(), "apart").areAllPreserved());
}

} // namespace
