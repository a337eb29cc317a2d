/*
 * The inlining, legalisation, intrinsic and clean-up passes in their places
 * in the two pipelines: whole modules come out with their helpers inlined,
 * no odd-width integers, no memory intrinsics and folded queries.
 */
#include <functional>

#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/legalise_types.h"
#include "passes/pipeline.h"
#include "passes/tests/pass_test_support.h"

namespace
{

class EarlyPassesPipelineTest : public PassTest
{
  protected:
	// Failures are recorded outside the fixture, so those of an earlier test are dropped before
	// the emptiness check below can see them.
	void SetUp() override { ClearCompileFailures(); }
	// True as soon as one instruction of the named function passes the test. The function must
	// exist in the module, as the lookup result is dereferenced unchecked.
	bool Holds(const char *function, const std::function<bool(llvm::Instruction &)> &test)
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (test(instruction))
				return true;
		return false;
	}
	static bool IsCallOf(llvm::Instruction &instruction, llvm::StringRef prefix)
	{
		// An indirect call has no called function and counts as no match. Names are compared by
		// prefix, so a suffix added to the name still matches.
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		return call != nullptr && call->getCalledFunction() != nullptr &&
		       call->getCalledFunction()->getName().startswith(prefix);
	}
	static bool HasIllegalInteger(llvm::Instruction &instruction)
	{
		if (!IsLegalType(instruction.getType()))
			return true;
		// Operands are checked as well as the result: a trunc from i48 to i32 has a legal result
		// but an illegal operand, and a store has no result at all.
		for (llvm::Value *operand : instruction.operands())
			if (!IsLegalType(operand->getType()))
				return true;
		return false;
	}
};

// @mix really needs its 48 bits: with a = 2^20 and b = 0 the shift by 12 gives 2^32, and the shift
// back by 16 gives 65536, where 32-bit arithmetic would give 0. The memset covers the 16 bytes of
// %scratch, and the volatile store keeps the computed value alive through the clean-up passes.
TEST_F(EarlyPassesPipelineTest, AShaderComesOutInlinedLegalAndWithoutMemoryIntrinsics)
{
	Parse("target triple = \"qlu64\"\n"
	      "declare void @llvm.memset.p0i8.i64(i8*, i8, i64, i1)\n"
	      "define internal i32 @mix(i32 %a, i32 %b) {\n"
	      "  %wa = zext i32 %a to i48\n  %wb = zext i32 %b to i48\n  %s = shl i48 %wa, 12\n"
	      "  %t = add i48 %s, %wb\n  %h = lshr i48 %t, 16\n  %r = trunc i48 %h to i32\n  ret i32 %r\n}\n"
	      "define internal i32 @once(i32 %a) {\n  %r = mul i32 %a, %a\n  ret i32 %r\n}\n"
	      "define void @glsl_main(i32 %n, i32 %m, i32* %out, [4 x i32]* %scratch) {\n"
	      "  %p = bitcast [4 x i32]* %scratch to i8*\n"
	      "  call void @llvm.memset.p0i8.i64(i8* align 4 %p, i8 0, i64 16, i1 false)\n"
	      "  %x = call i32 @mix(i32 %n, i32 %m)\n  %y = call i32 @mix(i32 %m, i32 %n)\n"
	      "  %o = call i32 @once(i32 %x)\n"
	      "  %z = add i32 %o, %y\n  store volatile i32 %z, i32* %out\n  ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Vertex\"}\n");
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	RunShaderPassPipeline(*target, *module, SHADER_PIPELINE_BUILTINS, {}, false, false);
	ExpectValid();
	EXPECT_TRUE(GetCompileFailures(*module).empty());
	/* Called once: inlined; called twice from the entry: kept, and
	 * legalised where it stands. */
	EXPECT_FALSE(Holds("glsl_main", [](llvm::Instruction &i) { return IsCallOf(i, "once"); }));
	EXPECT_FALSE(Holds("glsl_main", [](llvm::Instruction &i) { return IsCallOf(i, "llvm.memset"); }));
	// The whole module is walked, not just the entry, because a helper that stays out of line must
	// be legal too. Declarations are skipped as they have no body.
	for (llvm::Function &function : *module)
	{
		if (!function.isDeclaration())
		{
			EXPECT_FALSE(Holds(function.getName().str().c_str(), HasIllegalInteger)) << function.getName().str();
		}
	}
}

// The required size is 16 x 1 x 1, and the kernel adds the local ids of dimensions 1 and 4. A
// local id runs from 0 to size - 1, so a dimension of size 1 leaves only 0.
TEST_F(EarlyPassesPipelineTest, AKernelWithAFixedSizeFoldsItsLocalIdQueries)
{
	Parse("target triple = \"qlu64\"\n"
	      "declare i32 @llvm.qlu.ugetlocalid(i32)\n"
	      "define spir_kernel void @k(i32 addrspace(1)* %out) !reqd_work_group_size !1 {\n"
	      "  %y = call i32 @llvm.qlu.ugetlocalid(i32 1)\n  %z = call i32 @llvm.qlu.ugetlocalid(i32 4)\n"
	      "  %s = add i32 %y, %z\n  store volatile i32 %s, i32 addrspace(1)* %out\n  ret void\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n!1 = !{i32 16, i32 1, i32 1}\n");
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	RunOpenCLPassPipeline(*target, *module, {}, 0);
	ExpectValid();
	/* Dimension 1 of size 1, and a dimension past 2: both ids are 0. */
	EXPECT_TRUE(Holds("k",
	                  [](llvm::Instruction &i)
	                  {
						  auto *store = llvm::dyn_cast<llvm::StoreInst>(&i);
						  // dyn_cast may not be given a null pointer, hence the guard for
						  // instructions that are no stores. Only a sum folded to a literal
						  // constant passes; a remaining call or add does not.
						  auto *value = store ? llvm::dyn_cast<llvm::ConstantInt>(store->getValueOperand()) : nullptr;
						  return value != nullptr && value->isZero();
					  }));
}

} // namespace
