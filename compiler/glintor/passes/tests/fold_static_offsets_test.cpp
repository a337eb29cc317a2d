/*
 * The static-offset folds on small shader modules: which accesses become
 * offset calls, their operands, and the declarations they create.
 */
#include <gtest/gtest.h>

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/fold_static_offsets.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks two passes that between them turn loads and stores at constant offsets into calls taking
// a base pointer and a byte offset. Each test parses IR, runs a pass, then looks up named values
// to see whether they are now calls or still loads; this depends on values keeping their names
// through the rewrite. The list of declarations, read in module order, shows which functions a
// pass created and in what sequence.
class FoldStaticOffsetsTest : public PassTest
{
  protected:
	/* The named value is a call of the function with the prefix, on the
	 * global at the byte offset. */
	void ExpectOffsetCall(const char *function, const char *name, const char *prefix, const char *global,
	                      uint64_t offset)
	{
		// A missing value or one that is not a call fails with its name printed; the fatal
		// assertion leaves only this helper, not the calling test.
		auto *call = llvm::dyn_cast_or_null<llvm::CallInst>(Named(function, name));
		ASSERT_NE(nullptr, call) << name;
		EXPECT_TRUE(call->getCalledFunction()->getName().startswith(prefix)) << name;
		// Base and offset are the last two operands, so the call needs at least two; with fewer
		// the unsigned index would wrap around. The prefix test above also accepts declarations
		// with a suffix such as .1.
		unsigned first = call->arg_size() - 2;
		EXPECT_EQ(module->getNamedValue(global), call->getArgOperand(first)) << name;
		auto *constant = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(first + 1));
		ASSERT_NE(nullptr, constant) << name;
		EXPECT_EQ(offset, constant->getZExtValue()) << name;
	}

	void ExpectLoad(const char *function, const char *name)
	{
		EXPECT_TRUE(llvm::isa_and_nonnull<llvm::LoadInst>(Named(function, name))) << name;
	}

	std::vector<std::string> Declarations()
	{
		std::vector<std::string> names;
		// The result is the complete list, so a fixture that declared functions of its own would
		// break the comparisons in the tests.
		for (llvm::Function &function : *module)
			if (function.isDeclaration())
				names.push_back(function.getName().str());
		return names;
	}
};

TEST_F(FoldStaticOffsetsTest, RewritesConstantOffsetsOutsideTheAddressedSpaces)
{
	ParseFixture("static_offsets.ll");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(FoldStaticOffsetsPass());
	EXPECT_FALSE(preserved.areAllPreserved());
	ExpectOffsetCall("constant_offsets", "second", "ZUL::LoadWithOffset", "uniforms", 16);
	ExpectOffsetCall("constant_offsets", "word", "ZUL::LoadWithOffset", "uniforms", 44);
	ExpectLoad("constant_offsets", "direct");
	ExpectLoad("constant_offsets", "negative");
	ExpectLoad("constant_offsets", "global");
	ExpectLoad("constant_offsets", "local");
	ExpectLoad("constant_offsets", "tess");
	/* The store to the tessellation input is rewritten, its load is not. */
	unsigned stores = 0;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("constant_offsets")))
	{
		EXPECT_FALSE(llvm::isa<llvm::StoreInst>(instruction)) << PrintIR(&instruction);
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			if (call->getCalledFunction()->getName() == "ZUL::StoreWithOffset")
			{
				++stores;
				// Operand 0 is the stored value, here what the tess load returned; the byte offset
				// is at operand 2.
				EXPECT_EQ(Named("constant_offsets", "tess"), call->getArgOperand(0));
				EXPECT_EQ(20u, llvm::cast<llvm::ConstantInt>(call->getArgOperand(2))->getZExtValue());
			}
	}
	EXPECT_EQ(1u, stores);
	/* Two load types: the second declaration takes a suffix; loads first. */
	std::vector<std::string> expected = {"ZUL::LoadWithOffset", "ZUL::LoadWithOffset.1", "ZUL::StoreWithOffset"};
	EXPECT_EQ(expected, Declarations());
}

TEST_F(FoldStaticOffsetsTest, RewritesOnlyTheLoadsThatFeedPhis)
{
	ParseFixture("static_offsets.ll");
	RunWithTargetAnalyses(FoldLoadUniformStaticOffsetsInPhiPass());
	ExpectOffsetCall("phi_feeds", "global", "ZUL::LoadWithOffset", "buffer", 12);
	ExpectOffsetCall("phi_feeds", "local", "ZUL::LoadWithOffset", "shared", 4);
	ExpectLoad("phi_feeds", "unfed");
	// FoldStaticOffsetsPass folds this same load at offset 16 in the test before; the phi pass
	// must leave it alone.
	ExpectLoad("constant_offsets", "second");
	/* One declaration per base type. */
	std::vector<std::string> expected = {"ZUL::LoadWithOffset", "ZUL::LoadWithOffset.1"};
	EXPECT_EQ(expected, Declarations());
}

TEST_F(FoldStaticOffsetsTest, ReusesDeclarationsAndLeavesModulesWithoutCandidates)
{
	ParseFixture("static_offsets.ll");
	RunWithTargetAnalyses(FoldStaticOffsetsPass());
	std::string once = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(FoldStaticOffsetsPass()).areAllPreserved());
	// Comparing the printed text backs up the report of no change: the module has to be identical,
	// declarations included.
	EXPECT_EQ(once, PrintIR(*module));

	/* A later run appends its new declarations after the existing ones and
	 * finds nothing more to rewrite. */
	RunWithTargetAnalyses(FoldLoadUniformStaticOffsetsInPhiPass());
	RunWithTargetAnalyses(FoldLoadUniformStaticOffsetsInPhiPass());
	std::vector<std::string> expected = {"ZUL::LoadWithOffset", "ZUL::LoadWithOffset.1", "ZUL::StoreWithOffset",
	                                     "ZUL::LoadWithOffset.2", "ZUL::LoadWithOffset.3"};
	EXPECT_EQ(expected, Declarations());
}

TEST_F(FoldStaticOffsetsTest, KeepsVolatileAccessesAndOffsetsBeyondThirtyTwoBits)
{
	Parse(R"(
@table = external addrspace(10) global [2 x i8]
define i8 @f() {
  %v = load volatile i8, i8 addrspace(10)* getelementptr ([2 x i8], [2 x i8] addrspace(10)* @table, i64 0, i64 1)
  %far = load i8, i8 addrspace(10)* getelementptr ([2 x i8], [2 x i8] addrspace(10)* @table, i64 0, i64 4294967295)
  %edge = load i8, i8 addrspace(10)* getelementptr ([2 x i8], [2 x i8] addrspace(10)* @table, i64 0, i64 4294967294)
  %s = add i8 %v, %far
  %t = add i8 %s, %edge
  ret i8 %t
})");
	RunWithTargetAnalyses(FoldStaticOffsetsPass());
	// The table holds bytes, so each index is also the byte offset. 4294967295, the largest 32-bit
	// value, is already left as a load, while 4294967294 is folded; the volatile load stays
	// although its offset is only 1.
	ExpectLoad("f", "v");
	ExpectLoad("f", "far");
	ExpectOffsetCall("f", "edge", "ZUL::LoadWithOffset", "table", 4294967294u);
}

} // namespace
