/*
 * Pointer-base disambiguation: accesses through phis and selects of
 * resource pointers with several bases become one access per base.
 */
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/disambiguate_ptr_base.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Each test gives Run a function @f whose pointer may come from more than one base, then looks for
// the per-base copies in the printed result. As the searches include generated names and numbers,
// they also depend on the order in which the pass creates its instructions.
class DisambiguatePtrBaseTest : public PassTest
{
  protected:
	// Adds the two resources @a and @b in front of the body, so the body must use these names,
	// define @f, and write the same address space as the one passed here.
	std::string Run(const std::string &body, unsigned space = 14)
	{
		std::string as = "addrspace(" + std::to_string(space) + ")";
		Parse(("@a = " + as + " global [4 x i32] zeroinitializer\n@b = " + as + " global [4 x i32] zeroinitializer\n" +
		       body)
		          .c_str());
		llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(DisambiguatePtrBasePass());
		// Stored in the fixture because the return value is already taken by the text. Each Run
		// overwrites it, so check it before the next call.
		changed = !preserved.areAllPreserved();
		if (changed)
		{
			EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
		}
		return PrintIR(module->getFunction("f"));
	}
	bool changed = false;
};

const char *const SELECT_LOAD = "define i32 @f(i1 %c) {\n"
								"entry:\n"
								"  %p = select i1 %c, [4 x i32] addrspace(14)* @a, [4 x i32] addrspace(14)* @b\n"
								"  %e = getelementptr [4 x i32], [4 x i32] addrspace(14)* %p, i32 0, i32 2\n"
								"  %v = load i32, i32 addrspace(14)* %e\n"
								"  ret i32 %v\n"
								"}\n";

// The pointer select becomes a select of base numbers: true gives 0 for @a, false gives 1 for @b.
// Number 0 is the default target of the switch, so two bases need one case. Each block gets its
// own GEP and load, unnamed values %0 and %1, then %2 and %3, and the phi joins the two loads.
TEST_F(DisambiguatePtrBaseTest, ALoadThroughASelectOfTwoResourcesSwitchesOnTheBase)
{
	std::string text = Run(SELECT_LOAD);
	EXPECT_TRUE(changed);
	for (const char *expected :
	     {"%sel_dref = select i1 %c, i32 0, i32 1", "switch i32 %sel_dref, label %deref0 [\n    i32 1, label %deref1",
	      "deref0:", "getelementptr [4 x i32], [4 x i32] addrspace(14)* @a, i32 0, i32 2",
	      "deref1:", "getelementptr [4 x i32], [4 x i32] addrspace(14)* @b, i32 0, i32 2",
	      "deref_join:", "%disambiguate.ptr = phi i32 [ %1, %deref0 ], [ %3, %deref1 ]", "ret i32 %disambiguate.ptr"})
		EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
	EXPECT_EQ(text.find("select i1 %c, [4 x i32]"), std::string::npos) << text;
}

// The bases have to be found through a phi that sits on top of a select. Both edges of the branch
// lead to the same block with the same %p, so the phi adds no base of its own.
TEST_F(DisambiguatePtrBaseTest, AStoreIsClonedPerBaseWithoutAPhi)
{
	std::string text = Run("define void @f(i1 %c, i1 %d) {\n"
	                       "entry:\n"
	                       "  %p = select i1 %c, [4 x i32] addrspace(14)* @a, [4 x i32] addrspace(14)* @b\n"
	                       "  br i1 %d, label %next, label %next\n"
	                       "next:\n"
	                       "  %q = phi [4 x i32] addrspace(14)* [ %p, %entry ], [ %p, %entry ]\n"
	                       "  %e = getelementptr [4 x i32], [4 x i32] addrspace(14)* %q, i32 0, i32 1\n"
	                       "  store i32 7, i32 addrspace(14)* %e\n"
	                       "  ret void\n"
	                       "}\n");
	EXPECT_TRUE(changed);
	EXPECT_NE(text.find("getelementptr [4 x i32], [4 x i32] addrspace(14)* @a, i32 0, i32 1"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("getelementptr [4 x i32], [4 x i32] addrspace(14)* @b, i32 0, i32 1"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("switch i32 %sel_dref"), std::string::npos) << text;
	// A store gives no value, so there is nothing to join after the switch.
	EXPECT_EQ(text.find("disambiguate.ptr"), std::string::npos) << text;
	EXPECT_EQ(text.find("%q = phi"), std::string::npos) << text;
}

TEST_F(DisambiguatePtrBaseTest, SingleBasesAndOtherSpacesAreLeftAlone)
{
	const char *sameBase = "define i32 @f(i1 %c) {\n"
						   "  %p = select i1 %c, [4 x i32] addrspace(14)* @a, [4 x i32] addrspace(14)* @a\n"
						   "  %e = getelementptr [4 x i32], [4 x i32] addrspace(14)* %p, i32 0, i32 2\n"
						   "  %v = load i32, i32 addrspace(14)* %e\n"
						   "  ret i32 %v\n"
						   "}\n";
	// Both arms are @a, so there is one base and no choice to make.
	Run(sameBase);
	EXPECT_FALSE(changed);
	std::string global = SELECT_LOAD;
	// Each replacement removes one match and cannot create a new one, so the search from the start
	// ends. 13 is the length of the text replaced.
	for (size_t at; (at = global.find("addrspace(14)")) != std::string::npos;)
		global.replace(at, 13, "addrspace(1)");
	Run(global, 1);
	EXPECT_FALSE(changed);
}

// Both pointers come from @a and differ in the static index, 0 or 1. The result is one load per
// incoming pointer, joined by a phi that keeps the predecessors %x and %y.
TEST_F(DisambiguatePtrBaseTest, LoadsThroughStaticGEPCallsBecomeAPhiOfLoads)
{
	std::string text =
		Run("declare [4 x i32] addrspace(14)* @\"ZUL::GetElementPtrStatic\"([4 x i32] addrspace(14)*, i32)\n"
	        "define i32 @f(i1 %c) {\n"
	        "entry:\n"
	        "  %s0 = call [4 x i32] addrspace(14)* @\"ZUL::GetElementPtrStatic\"([4 x i32] addrspace(14)* @a, i32 0)\n"
	        "  %s1 = call [4 x i32] addrspace(14)* @\"ZUL::GetElementPtrStatic\"([4 x i32] addrspace(14)* @a, i32 1)\n"
	        "  br i1 %c, label %x, label %y\n"
	        "x:\n  br label %join\n"
	        "y:\n  br label %join\n"
	        "join:\n"
	        "  %p = phi [4 x i32] addrspace(14)* [ %s0, %x ], [ %s1, %y ]\n"
	        "  %e = getelementptr [4 x i32], [4 x i32] addrspace(14)* %p, i32 0, i32 3\n"
	        "  %v = load i32, i32 addrspace(14)* %e\n"
	        "  ret i32 %v\n"
	        "}\n");
	EXPECT_TRUE(changed);
	EXPECT_NE(text.find("%deref_load = load i32"), std::string::npos) << text;
	// The second load has the same base name and gets the digit 1 from LLVM, so the order of
	// creation shows in this text.
	EXPECT_NE(text.find("%drefPhi = phi i32 [ %deref_load, %x ], [ %deref_load1, %y ]"), std::string::npos) << text;
	EXPECT_NE(text.find("ret i32 %drefPhi"), std::string::npos) << text;
	EXPECT_EQ(text.find("%p = phi"), std::string::npos) << text;
}

} // namespace
