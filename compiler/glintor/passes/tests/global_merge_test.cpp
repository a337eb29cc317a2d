/*
 * QTSGlobalMergePass: which constant globals merge, in which order, and
 * that every element reads back the same through the merged global.
 */
#include "passes/global_merge.h"

#include <llvm/IR/GlobalVariable.h>

#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Parses a module of constant tables, runs the merging pass on it, and checks the result both by
// structure and by execution. The fixture's helper turns the merged structs back into lists of
// source names, so a test can state the expected layout as plain strings. The larger test compiles
// the module before and after the pass and compares the two functions over the same inputs, then
// repeats the pass in a second context and compares the printed text. The smaller one covers a
// module where no element type has two candidates.
class GlobalMergeTest : public PassTest
{
  protected:
	// Members are matched by initializer pointer: LLVM uniques constants within a context, so a
	// struct operand and the global it came from share one object. This needs the replaced globals
	// to be still in the module and the initializers to differ, as two tables with equal contents
	// would both be named for one member.
	std::vector<std::string> MergedMembers()
	{
		std::vector<std::string> members;
		for (llvm::GlobalVariable &global : module->globals())
		{
			if (!global.getName().startswith("MergedGlobal"))
				continue;
			std::string names;
			// The cast asserts on any other constant class, and LLVM folds an all-zero struct into
			// one, so the tables need nonzero contents.
			auto *initializer = llvm::cast<llvm::ConstantStruct>(global.getInitializer());
			// Struct operands form the outer loop, so names come out in layout order; "a b c"
			// therefore checks the position of the members as well as the grouping.
			for (llvm::Use &member : initializer->operands())
				for (llvm::GlobalVariable &old : module->globals())
					if (!old.getName().startswith("MergedGlobal") && old.getInitializer() == member.get())
						names += (names.empty() ? "" : " ") + old.getName().str();
			members.push_back(names);
		}
		return members;
	}
};

/* Tables chosen at run time: their addresses escape through the selects. */
const char *const TABLES =
	"@a = addrspace(2) constant [2 x float] [float 1.0, float 2.0]\n"
	"@b = addrspace(2) constant [3 x float] [float 3.0, float 4.0, float 5.0]\n"
	"@c = addrspace(2) constant <2 x float> <float 6.0, float 7.0>\n"
	"@i = addrspace(2) constant [2 x i32] [i32 8, i32 9]\n"
	"@j = addrspace(2) constant [2 x i32] [i32 10, i32 11]\n"
	"@s = addrspace(2) constant [2 x i8] c\"xy\"\n"
	"@t = addrspace(2) constant [2 x i8] c\"zw\"\n"
	"@fixed = addrspace(2) constant [2 x float] [float 12.0, float 13.0]\n"
	"@private = constant [2 x float] [float 14.0, float 15.0]\n"
	"@other = constant [2 x float] [float 16.0, float 17.0]\n"
	"define float @f(i32 %k, i32 %e) {\n"
	"  %which = icmp eq i32 %k, 0\n"
	"  %ab = select i1 %which, float addrspace(2)* getelementptr ([2 x float], [2 x float] addrspace(2)* @a, i32 0, "
	"i32 0), float addrspace(2)* getelementptr ([3 x float], [3 x float] addrspace(2)* @b, i32 0, i32 0)\n"
	"  %two = icmp eq i32 %k, 2\n"
	"  %abc = select i1 %two, float addrspace(2)* bitcast (<2 x float> addrspace(2)* @c to float addrspace(2)*), "
	"float addrspace(2)* %ab\n"
	"  %pa = getelementptr float, float addrspace(2)* %abc, i32 %e\n"
	"  %va = load float, float addrspace(2)* %pa\n"
	"  %ij = select i1 %which, [2 x i32] addrspace(2)* @i, [2 x i32] addrspace(2)* @j\n"
	"  %pi = getelementptr [2 x i32], [2 x i32] addrspace(2)* %ij, i32 0, i32 %e\n"
	"  %vi = load i32, i32 addrspace(2)* %pi\n"
	"  %st = select i1 %which, [2 x i8] addrspace(2)* @s, [2 x i8] addrspace(2)* @t\n"
	"  %ps = getelementptr [2 x i8], [2 x i8] addrspace(2)* %st, i32 0, i32 %e\n"
	"  %vs = load i8, i8 addrspace(2)* %ps\n"
	"  %pf = getelementptr [2 x float], [2 x float] addrspace(2)* @fixed, i32 0, i32 %e\n"
	"  %vf = load float, float addrspace(2)* %pf\n"
	"  %po = select i1 %which, [2 x float]* @private, [2 x float]* @other\n"
	"  %pe = getelementptr [2 x float], [2 x float]* %po, i32 0, i32 %e\n"
	"  %vo = load float, float* %pe\n"
	"  %fi = sitofp i32 %vi to float\n  %fs = sitofp i8 %vs to float\n"
	"  %s1 = fadd float %va, %fi\n  %s2 = fadd float %s1, %fs\n  %s3 = fadd float %s2, %vf\n"
	"  %s4 = fadd float %s3, %vo\n  ret float %s4\n}\n"
	"!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

TEST_F(GlobalMergeTest, EscapingConstantsMergePerElementTypeInModuleOrder)
{
	// Arrays of two and three floats and a two-lane float vector share an element type, so a, b
	// and c form one group, while i and j form the i32 group.
	Parse(TABLES);
	// Has to come before the pass, which rewrites the module in place. The JIT holds a reparsed
	// copy, so the rewrite does not reach it.
	std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module);
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(QTSGlobalMergePass());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_TRUE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());
	/* Strings, a constant whose address never escapes and globals outside
	 * the constant space stay as they are. */
	EXPECT_EQ(MergedMembers(), std::vector<std::string>({"a b c", "i j"}));
	for (const char *unmerged : {"s", "t", "fixed", "private", "other"})
		EXPECT_FALSE(module->getNamedGlobal(unmerged)->use_empty()) << unmerged;
	// The merged originals lose their users but stay in the module, which is also what lets
	// MergedMembers find their names.
	for (const char *merged : {"a", "b", "c", "i", "j"})
		EXPECT_TRUE(module->getNamedGlobal(merged)->use_empty()) << merged;
	for (llvm::GlobalVariable &global : module->globals())
		if (global.getName().startswith("MergedGlobal"))
		{
			EXPECT_TRUE(global.isConstant());
			EXPECT_TRUE(global.hasInternalLinkage());
			EXPECT_EQ(global.getAddressSpace(), 2u);
		}
	std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module);
	ASSERT_TRUE(before && after);
	auto runBefore = LookupOnHost<float (*)(int32_t, int32_t)>(*before, "f");
	auto runAfter = LookupOnHost<float (*)(int32_t, int32_t)>(*after, "f");
	// k picks the tables and e the element. For k = 2, e = 1 the sum is c[1] + j[1] + t[1] +
	// fixed[1] + other[1] = 7 + 11 + 119 ('w') + 13 + 17 = 167. Such small integers are exact in
	// float, so plain equality is enough. e stops at 1 because most tables have two elements.
	for (int32_t k : {0, 1, 2})
		for (int32_t e : {0, 1})
			EXPECT_EQ(runBefore(k, e), runAfter(k, e)) << k << " " << e;

	/* A second run over a fresh copy lays the members out the same. */
	std::string first = PrintIR(*module);
	// Declared before the module that lives in it, so that it is destroyed after that module.
	llvm::LLVMContext otherContext;
	llvm::SMDiagnostic error;
	std::unique_ptr<llvm::Module> again = llvm::parseAssemblyString(TABLES, error, otherContext);
	ASSERT_TRUE(again);
	TargetAnalysisManagers otherAnalyses;
	QTSGlobalMergePass().run(*again, otherAnalyses.modules);
	otherAnalyses.Clear();
	EXPECT_EQ(PrintIR(*again), first);
}

TEST_F(GlobalMergeTest, ASingleGlobalOfItsTypeIsLeftAlone)
{
	// Both addresses escape by being returned, so what keeps the globals apart is their element
	// types: one float table and one i32 table.
	Parse("@a = addrspace(2) constant [2 x float] [float 1.0, float 2.0]\n"
	      "@i = addrspace(2) constant [2 x i32] [i32 8, i32 9]\n"
	      "define float addrspace(2)* @f() {\n  ret float addrspace(2)* getelementptr ([2 x float], [2 x float] "
	      "addrspace(2)* @a, i32 0, i32 0)\n}\n"
	      "define [2 x i32] addrspace(2)* @g() {\n  ret [2 x i32] addrspace(2)* @i\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n");
	EXPECT_TRUE(RunWithTargetAnalyses(QTSGlobalMergePass()).areAllPreserved());
	EXPECT_TRUE(MergedMembers().empty());
}

} // namespace
