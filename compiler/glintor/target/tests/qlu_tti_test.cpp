/* The qlu cost model as the standard passes see it through the target
 * machine: instruction costs under both models, divergence, unrolling. */
#include <gtest/gtest.h>

#include <llvm/Analysis/AssumptionCache.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>

#include "passes/tests/pass_test_support.h"
#include "target/qlu_intrinsics.h"

namespace
{

using TTI = llvm::TargetTransformInfo;

// Keeps one machine per test and switches its tuning between the flat and detailed models, so both
// are measured on the same IR.
class QluCostModelTest : public IRTest
{
  protected:
	void SetUp() override { machine = MakeQlu64Machine(); }

	/* The cost of the instruction named `name` in @f, flat or detailed. */
	int64_t Cost(const char *name, bool detailed)
	{
		// Set before the cost object is requested, so the wanted model applies whether that object
		// copies the tuning or reads it later.
		machine->tuning.detailedCost = detailed ? 1 : 0;
		module->setDataLayout(machine->createDataLayout());
		llvm::Function &function = *module->getFunction("f");
		TTI tti = machine->getTargetTransformInfo(function);
		// Looks in the entry block alone, so the instructions under test must be placed there and
		// be named.
		for (llvm::Instruction &instruction : function.getEntryBlock())
		{
			if (instruction.getName() == name)
			{
				return *tti.getUserCost(&instruction, TTI::TCK_SizeAndLatency).getValue();
			}
		}
		// A wrong name is reported as a failure; -1 equals none of the expected costs, so the
		// comparison fails as well.
		ADD_FAILURE() << "no instruction " << name;
		return -1;
	}

	std::unique_ptr<QluTargetMachine> machine;
};

TEST_F(QluCostModelTest, InstructionCostsCountWordsUnderTheDetailedModel)
{
	Parse(R"(
define void @f(i32 %a, i64 %b, <4 x float> %v, double %d, float %x, i32 addrspace(3)* %local, i32 addrspace(1)* %global) {
  %add32 = add i32 %a, %a
  %add64 = add i64 %b, %b
  %vadd = fadd <4 x float> %v, %v
  %dadd = fadd double %d, %d
  %div = sdiv i32 %a, %a
  %fdiv = fdiv float %x, %x
  %uno = fcmp ueq float %x, %x
  %unofast = fcmp nnan ueq float %x, %x
  %lload = load i32, i32 addrspace(3)* %local
  %gload = load i32, i32 addrspace(1)* %global
  %wide = load <4 x float>, <4 x float> addrspace(3)* null
  %phi.free = trunc i64 %b to i32
  ret void
}
)");
	// The detailed model scales with 32-bit words: the i64 add costs 2 and the four-float add 4. A
	// local load costs 4 per word, so four floats cost 16, where the flat model calls it free. The
	// ueq comparison costs 4 under both models and drops to 1 once nnan rules out NaN operands.
	static const struct
	{
		const char *name;
		int64_t flat;
		int64_t detailed;
	} cases[] = {
		{"add32", 1, 1}, {"add64", 1, 2},   {"vadd", 1, 4},  {"dadd", 1, 2},  {"div", 1, 4},   {"fdiv", 1, 4},
		{"uno", 4, 4},   {"unofast", 1, 1}, {"lload", 0, 4}, {"gload", 4, 4}, {"wide", 0, 16}, {"phi.free", 0, 0},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(Cost(c.name, false), c.flat) << c.name << " flat";
		EXPECT_EQ(Cost(c.name, true), c.detailed) << c.name << " detailed";
	}
	/* Asked for an opcode, the flat model counts 64-bit integers twice. */
	machine->tuning.detailedCost = 0;
	// This query sees an opcode and a type but no instruction. It gives 2 for the i64 add, while
	// the add64 instruction above costs 1 under the same flat model.
	TTI tti = machine->getTargetTransformInfo(*module->getFunction("f"));
	EXPECT_EQ(*tti.getArithmeticInstrCost(llvm::Instruction::Add, llvm::Type::getInt64Ty(context)).getValue(), 2);
	EXPECT_EQ(*tti.getArithmeticInstrCost(llvm::Instruction::Add, llvm::Type::getInt32Ty(context)).getValue(), 1);
}

TEST_F(QluCostModelTest, AsyncCopyCostsItsWordsAndWorkItemQueriesAreFree)
{
	Parse("define void @f(i16 addrspace(1)* %dst, i16 addrspace(3)* %src) {\n  ret void\n}\n");
	llvm::Function &function = *module->getFunction("f");
	llvm::Function *copy = GetQluIntrinsicDeclaration(*module, QluIntrinsic::asynccopy,
	                                                  {function.getArg(0)->getType(), function.getArg(1)->getType()});
	llvm::Function *localId = GetQluIntrinsicDeclaration(*module, QluIntrinsic::ugetlocalid, {});
	ASSERT_NE(copy, nullptr);
	ASSERT_NE(localId, nullptr);
	// Inserts before the ret, so both calls land in the entry block, where Cost searches.
	llvm::IRBuilder<> builder(&function.getEntryBlock().front());
	// The length counts elements, not bytes: ten i16 values are 20 bytes, and (20 + 3) / 4 rounds
	// to 5 words.
	builder.CreateCall(copy, {function.getArg(0), function.getArg(1), builder.getInt32(10)}, "copy");
	builder.CreateCall(localId, {builder.getInt32(0)}, "id");
	EXPECT_EQ(Cost("copy", false), 5) << "(10 x 2 + 3) / 4 words into global memory";
	EXPECT_EQ(Cost("id", true), 0);
}

TEST_F(QluCostModelTest, ConstantAnswers)
{
	Parse(R"(
define spir_kernel void @f(i32 %kernelArgument) {
  ret void
}
define void @g(i32 %functionArgument) {
  ret void
}
)");
	TTI tti = machine->getTargetTransformInfo(*module->getFunction("f"));
	// Class 7 stands for an id without a name, which must still give a string and not null.
	EXPECT_STREQ(tti.getRegisterClassName(7), "Generic::Unknown Register Class");
	EXPECT_STREQ(tti.getRegisterClassName(1), "Generic::VectorRC");
	EXPECT_EQ(tti.getRegisterBitWidth(TTI::RGK_Scalar).getFixedSize(), 32u);
	EXPECT_EQ(tti.getMinVectorRegisterBitWidth(), 128u);
	EXPECT_EQ(tti.getNumberOfRegisters(0), 8u);
	EXPECT_TRUE(tti.hasBranchDivergence());
	// LLVM uses ~0u to say that the target has no flat address space, which keeps address space
	// inference from running on it.
	EXPECT_EQ(tti.getFlatAddressSpace(), ~0u);
	// The same i32 argument is uniform in a spir_kernel function and divergent in an ordinary one,
	// so the calling convention decides. A function may be called with a different value in each
	// work-item.
	EXPECT_FALSE(tti.isSourceOfDivergence(module->getFunction("f")->getArg(0)));
	EXPECT_TRUE(tti.isSourceOfDivergence(module->getFunction("g")->getArg(0)));
	// The last four arguments are the offset, whether there is a base register, the scale and the
	// address space. Base plus offset is legal, but not with a scaled index added. A bare index
	// may be scaled by 2 but not by 4.
	EXPECT_TRUE(tti.isLegalAddressingMode(nullptr, nullptr, 16, true, 0, 0));
	EXPECT_FALSE(tti.isLegalAddressingMode(nullptr, nullptr, 16, true, 1, 0));
	EXPECT_TRUE(tti.isLegalAddressingMode(nullptr, nullptr, 0, false, 2, 0));
	EXPECT_FALSE(tti.isLegalAddressingMode(nullptr, nullptr, 0, false, 4, 0));
}

/* More branches in a loop body: a smaller partial unroll, only under the
 * detailed model. */
TEST_F(QluCostModelTest, BranchyLoopsUnrollLessUnderTheDetailedModel)
{
	// Three blocks make up the loop, and each ends in a branch: the test in loop, the jump out of
	// side and the back edge in latch.
	Parse(R"(
define void @f(i32 %n, i1 %c) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %latch ]
  br i1 %c, label %side, label %latch
side:
  br label %latch
latch:
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}
)");
	llvm::Function &function = *module->getFunction("f");
	// Each analysis keeps references to those built before it. This order satisfies them, and
	// destruction in reverse order keeps them valid to the end.
	llvm::DominatorTree dominators(function);
	llvm::LoopInfo loops(dominators);
	llvm::TargetLibraryInfoImpl libraryImpl;
	llvm::TargetLibraryInfo library(libraryImpl);
	llvm::AssumptionCache assumptions(function);
	llvm::ScalarEvolution evolution(function, library, assumptions, dominators, loops);
	// The next lines take element 0, so the test must stop here if the loop was not found.
	ASSERT_EQ(loops.getTopLevelLoops().size(), 1u);
	for (bool detailed : {false, true})
	{
		machine->tuning.detailedCost = detailed ? 1 : 0;
		TTI tti = machine->getTargetTransformInfo(function);
		TTI::UnrollingPreferences preferences;
		tti.getUnrollingPreferences(loops.getTopLevelLoops()[0], evolution, preferences, nullptr);
		EXPECT_EQ(preferences.Threshold, 500u);
		// The detailed model lowers the partial limit from 350 to 150 for this loop, while the
		// full unroll threshold stays at 500 under both.
		EXPECT_EQ(preferences.PartialThreshold, detailed ? 150u : 350u);
	}
}

} // namespace
