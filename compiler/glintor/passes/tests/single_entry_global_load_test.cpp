/*
 * Forwarding of the first reads of private globals in a single entry.
 */
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/single_entry_global_load.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs RemoveSingleEntryGlobalLoadPass over a small module and checks which loads of globals gave
// way to the initial value. The entry stores what it loads into output globals, so Stored finds
// what became of a load and Operand prints it. A printed constant such as 7 means the load was
// forwarded, while a name such as %d means it stayed.
class SingleEntryGlobalLoadTest : public PassTest
{
  protected:
	/* The value the entry returns or stores under the name, printed. */
	std::string Operand(llvm::Value *value)
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		// Passing false leaves out the type, so a forwarded constant prints as 7 and not as i32 7.
		value->printAsOperand(stream, false);
		return stream.str();
	}
	llvm::Value *Stored(const char *global)
	{
		// Takes the first store among the users. That is unambiguous for the output globals, since
		// each of them is stored to once.
		for (llvm::User *user : module->getNamedGlobal(global)->users())
			if (auto *store = llvm::dyn_cast<llvm::StoreInst>(user))
				return store->getValueOperand();
		return nullptr;
	}
};

// Marks the module as a fragment shader. The last test leaves it out, and the pass then finds no
// entry point.
const char *const GLSL = "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";

TEST_F(SingleEntryGlobalLoadTest, FirstReadsTakeTheInitialValue)
{
	// The globals differ from @read in one property each: stored to later, stored to in another
	// function, constant, externally visible, an array, or stored to in a loop. The helper also
	// loads @read, which shows that reads elsewhere do not prevent forwarding.
	Parse((std::string("@read = internal global i32 7\n"
	                   "@written = internal global i32 8\n"
	                   "@elsewhere = internal global i32 9\n"
	                   "@konst = internal constant i32 10\n"
	                   "@visible = global i32 11\n"
	                   "@table = internal global [2 x i32] [i32 1, i32 2]\n"
	                   "@looped = internal global i32 12\n"
	                   "@o1 = global i32 0\n@o2 = global i32 0\n@o3 = global i32 0\n@o4 = global i32 0\n"
	                   "@o5 = global i32 0\n@o6 = global i32 0\n@o7 = global i32 0\n@o8 = global i32 0\n"
	                   "define void @helper() {\n  store i32 0, i32* @elsewhere\n  %r = load i32, i32* @read\n"
	                   "  ret void\n}\n"
	                   "define void @glsl_main(i1 %c) {\nentry:\n"
	                   "  %a = load i32, i32* @read\n  store i32 %a, i32* @o1\n"
	                   "  %b = load i32, i32* @written\n  store i32 %b, i32* @o2\n"
	                   "  store i32 1, i32* @written\n  %b2 = load i32, i32* @written\n  store i32 %b2, i32* @o3\n"
	                   "  %d = load i32, i32* @elsewhere\n  store i32 %d, i32* @o4\n"
	                   "  %e = load i32, i32* @konst\n  store i32 %e, i32* @o5\n"
	                   "  %f = load i32, i32* @visible\n  store i32 %f, i32* @o6\n"
	                   "  %t1 = load i32, i32* getelementptr ([2 x i32], [2 x i32]* @table, i32 0, i32 1)\n"
	                   "  %t0 = load i32, i32* getelementptr ([2 x i32], [2 x i32]* @table, i32 0, i32 0)\n"
	                   "  %t = add i32 %t0, %t1\n  store i32 %t, i32* @o7\n"
	                   "  br label %loop\nloop:\n"
	                   "  %l = load i32, i32* @looped\n  store i32 %l, i32* @o8\n  %n = add i32 %l, 1\n"
	                   "  store i32 %n, i32* @looped\n  br i1 %c, label %loop, label %exit\n"
	                   "exit:\n  ret void\n}\n") +
	       GLSL)
	          .c_str());
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(RemoveSingleEntryGlobalLoadPass());
	// The instructions change, yet the API information remains valid.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_EQ(Operand(Stored("o1")), "7");
	// The load of @written comes before the entry's first store to it, so it still sees the
	// initial 8.
	EXPECT_EQ(Operand(Stored("o2")), "8");
	EXPECT_EQ(Operand(Stored("o3")), "%b2"); /* after the store */
	EXPECT_EQ(Operand(Stored("o4")), "%d");  /* written outside the entry */
	EXPECT_EQ(Operand(Stored("o5")), "%e");
	EXPECT_EQ(Operand(Stored("o6")), "%f");
	/* Read again after the loop's store on the next trip. */
	EXPECT_EQ(Operand(Stored("o8")), "%l");
	/* Each constant address gets its own initialised slot. */
	unsigned slots = 0;
	// Slots are counted in the entry block only, which is where the pass has to place them.
	for (llvm::Instruction &instruction : module->getFunction("glsl_main")->getEntryBlock())
		if (auto *slot = llvm::dyn_cast<llvm::AllocaInst>(&instruction))
		{
			EXPECT_TRUE(slot->getName().startswith("singleEntryOptAlloca"));
			EXPECT_TRUE(llvm::isa<llvm::StoreInst>(slot->user_back()) ||
			            llvm::isa<llvm::GetElementPtrInst>(slot->user_back()));
			++slots;
		}
	// One for each of the two elements of @table, at index 0 and index 1; the forwarded scalar
	// reads add none.
	EXPECT_EQ(slots, 2u);
	/* Nothing left to forward. */
	EXPECT_TRUE(RunWithTargetAnalyses(RemoveSingleEntryGlobalLoadPass()).areAllPreserved());
}

TEST_F(SingleEntryGlobalLoadTest, WithoutEntryPointsNothingChanges)
{
	// The load has the same shape as that of @read above, which was forwarded. Only the shader
	// metadata is absent.
	Parse("@g = internal global i32 7\ndefine i32 @f() {\n  %a = load i32, i32* @g\n  ret i32 %a\n}\n");
	EXPECT_TRUE(RunWithTargetAnalyses(RemoveSingleEntryGlobalLoadPass()).areAllPreserved());
}

} // namespace
