/*
 * Pointer retyping, the burst vector built-ins, the generic pointer-cast
 * optimisation and the generic address-space specialisation.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/generic_address_space.h"
#include "passes/generic_pointer_casts.h"
#include "passes/pointer_retyping.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs the pointer rewrites on IR written out in each test and checks the printed text, the
// address-space numbers and the callee names that result. The first tests call helpers directly on
// a parsed module: they replace a pointer by one in another space and follow its uses, pick burst
// built-ins, or classify types. The later ones run whole passes: the cast pass removes casts to
// the generic space 4 within a function, and the specialisation pass copies callees for the
// concrete spaces their call sites pass. Those pass tests append this OpenCL version metadata to
// their IR.
const char *const OPENCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

class GenericAddressSpaceTest : public PassTest
{
  protected:
	// The version goes after the text, so a test's IR must not define !0 or the version node
	// itself.
	void ParseOpenCL(const std::string &text) { Parse((text + OPENCL).c_str()); }

	/* The functions each call in the function calls, in order. */
	std::vector<std::string> Callees(const char *function)
	{
		// Instruction order makes the result comparable to a plain list. Calls have to name their
		// function directly, as getCalledFunction gives null for a call through a pointer.
		std::vector<std::string> names;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				names.push_back(call->getCalledFunction()->getName().str());
		return names;
	}
	unsigned Count(const char *function, unsigned opcode)
	{
		unsigned count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			count += instruction.getOpcode() == opcode;
		return count;
	}
};

TEST_F(GenericAddressSpaceTest, RetypingMovesAChainOfUsesToAnotherSpace)
{
	// @g is reached through an instruction, through a constant expression in the store, through a
	// phi that takes it on both edges, and through the cast feeding the spill call, which is the
	// one use meant to stay.
	Parse("@g = internal global [4 x i32] zeroinitializer\n"
	      "@k = internal addrspace(2) global [4 x i32] zeroinitializer\n"
	      "declare void @\"_Z21::ZUL:spillToConstant\"(i8*)\n"
	      "define i32 @f(i1 %c, i32 %i) {\n"
	      "entry:\n"
	      "  %e = getelementptr inbounds [4 x i32], [4 x i32]* @g, i32 0, i32 %i\n"
	      "  %v = load i32, i32* %e, align 4\n"
	      "  store i32 %v, i32* getelementptr ([4 x i32], [4 x i32]* @g, i32 0, i32 1)\n"
	      "  %spill = bitcast [4 x i32]* @g to i8*\n"
	      "  call void @\"_Z21::ZUL:spillToConstant\"(i8* %spill)\n"
	      "  br i1 %c, label %loop, label %exit\n"
	      "loop:\n"
	      "  %p = phi [4 x i32]* [ @g, %entry ], [ @g, %loop ]\n"
	      "  %q = getelementptr [4 x i32], [4 x i32]* %p, i32 0, i32 2\n"
	      "  %w = load i32, i32* %q\n"
	      "  br i1 %c, label %loop, label %exit\n"
	      "exit:\n"
	      "  %r = phi i32 [ %v, %entry ], [ %w, %loop ]\n"
	      "  ret i32 %r\n"
	      "}\n");
	ReplacePointerWithRetyping(module->getNamedGlobal("g"), module->getNamedGlobal("k"));
	ExpectValid();
	EXPECT_EQ(PrintIR(module->getFunction("f")).find("addrspace(2)* @k, i32 0, i32 %i") != std::string::npos, true)
		<< PrintIR(module->getFunction("f"));
	/* The gep, both loads and the constant-offset store are on @k now; the
	 * phi of @g with itself was rebuilt once; the spill cast still names @g. */
	auto *e = Named("f", "e");
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->getType()->getPointerAddressSpace(), 2u);
	auto *p = llvm::dyn_cast_or_null<llvm::PHINode>(Named("f", "p"));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->getType()->getPointerAddressSpace(), 2u);
	// One phi is %p and the other the integer %r; an old phi left beside the rebuilt one, or one
	// rebuilt per incoming edge, would raise the count.
	EXPECT_EQ(Count("f", llvm::Instruction::PHI), 2u);
	EXPECT_EQ(Named("f", "spill")->getOperand(0), module->getNamedGlobal("g"));
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
	{
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
		{
			// The store had no instruction of its own for the address, so the constant expression
			// must have been rebuilt on @k.
			EXPECT_EQ(store->getPointerAddressSpace(), 2u);
		}
	}
}

TEST_F(GenericAddressSpaceTest, RetypingRebuildsComparesSelectsAndIntrinsics)
{
	// Both icmp and select need operands of one type, so once %old becomes a pointer in space 1,
	// %x in space 0 has to be converted too or the validity check fails.
	Parse("declare i32 @llvm.qlu.asynccopy.p3i32.p0i32(i32 addrspace(3)*, i32*, i32)\n"
	      "declare <4 x float> @_Z6vload4jPKf(i32, float*)\n"
	      "declare void @other(i32*)\n"
	      "define void @f(i32* %old, i32 addrspace(1)* %new, i32 addrspace(3)* %l, i1 %c, i32* %x) {\n"
	      "  %same = icmp eq i32* %old, %x\n"
	      "  %s = select i1 %same, i32* %old, i32* %x\n"
	      "  store i32 1, i32* %s\n"
	      "  %n = call i32 @llvm.qlu.asynccopy.p3i32.p0i32(i32 addrspace(3)* %l, i32* %old, i32 4)\n"
	      "  %fp = bitcast i32* %old to float*\n"
	      "  %v = call <4 x float> @_Z6vload4jPKf(i32 0, float* %fp)\n"
	      "  call void @other(i32* %old)\n"
	      "  ret void\n"
	      "}\n");
	llvm::Function *f = module->getFunction("f");
	ReplacePointerWithRetyping(f->getArg(0), f->getArg(1));
	ExpectValid();
	std::string text = PrintIR(f);
	EXPECT_NE(text.find("icmp eq i32 addrspace(1)* %new"), std::string::npos) << text;
	EXPECT_NE(text.find("select i1 %same, i32 addrspace(1)* %new"), std::string::npos) << text;
	// The intrinsic's name spells its pointer types, so moving the second pointer to space 1 means
	// another declaration: p0i32 becomes p1i32, while the first pointer keeps p3i32.
	EXPECT_NE(text.find("@llvm.qlu.asynccopy.p3i32.p1i32(i32 addrspace(3)* %l, i32 addrspace(1)* %new"),
	          std::string::npos)
		<< text;
	// The built-in is likewise chosen by its mangled parameter: PKf, a pointer to const float,
	// becomes PU8CLglobalf, which carries the global qualifier.
	EXPECT_NE(text.find("@_Z6vload4jPU8CLglobalf(i32 0, float addrspace(1)* %fp)"), std::string::npos) << text;
	/* Any other call takes the new pointer cast back to the old type. */
	EXPECT_NE(text.find("call void @other(i32* %"), std::string::npos) << text;
	// Covers all uses of %old at once, including the call to other.
	EXPECT_TRUE(f->getArg(0)->use_empty()) << text;
}

TEST_F(GenericAddressSpaceTest, VectorLoadsAndStoresAtOffsetZeroUseTheBurstBuiltins)
{
	Parse("declare <4 x float> @_Z6vload4jPU3AS1Kf(i32, float addrspace(1)*)\n"
	      "declare void @_Z7vstore2Dv2_ijPU3AS1i(<2 x i32>, i32, i32 addrspace(1)*)\n"
	      "define void @f(float addrspace(1)* %p, i32 addrspace(1)* %q, i32 %i) {\n"
	      "  %a = call <4 x float> @_Z6vload4jPU3AS1Kf(i32 0, float addrspace(1)* %p)\n"
	      "  %b = call <4 x float> @_Z6vload4jPU3AS1Kf(i32 %i, float addrspace(1)* %p)\n"
	      "  call void @_Z7vstore2Dv2_ijPU3AS1i(<2 x i32> zeroinitializer, i32 0, i32 addrspace(1)* %q)\n"
	      "  ret void\n"
	      "}\n");
	// The calls are gathered before the first rewrite, so replacing one cannot disturb the walk
	// over the instructions.
	std::vector<llvm::CallInst *> calls;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			calls.push_back(call);
	ASSERT_EQ(calls.size(), 3u);
	// The flag is true for a load and false for a store. Call 1 is refused because its offset %i
	// is not known to be zero, and its callee stays as it was.
	EXPECT_TRUE(UseBurstVectorBuiltin(calls[0], true));
	EXPECT_FALSE(UseBurstVectorBuiltin(calls[1], true));
	EXPECT_TRUE(UseBurstVectorBuiltin(calls[2], false));
	ExpectValid();
	// The number in a mangled name is the length of the identifier after it: vload4 has 6
	// characters and vload_burst4 has 12, vstore2 has 7 and vstore_burst2 has 13.
	EXPECT_EQ(Callees("f"), (std::vector<std::string>{"_Z12vload_burst4jPU8CLglobalf", "_Z6vload4jPU3AS1Kf",
	                                                  "_Z13vstore_burst2Dv2_ijPU8CLglobali"}));
}

TEST_F(GenericAddressSpaceTest, NumericTypes)
{
	Parse("%empty = type {}\n%mixed = type { i32, [2 x <4 x float>], %empty }\n%ptr = type { i32, i8* }\n"
	      "@a = global %mixed zeroinitializer\n@b = global %ptr zeroinitializer\n@c = global [2 x i8*] "
	      "zeroinitializer\n@d = global %empty zeroinitializer\n@e = global half 0.0\n");
	// The check has to look inside aggregates: the pointer member rules out %ptr and the element
	// type rules out the array of pointers, while nested arrays, vectors and even an empty struct
	// count as numeric.
	const std::pair<const char *, bool> cases[] = {{"a", true}, {"b", false}, {"c", false}, {"d", true}, {"e", true}};
	for (const auto &[name, numeric] : cases)
		EXPECT_EQ(IsNumericType(module->getNamedGlobal(name)->getValueType()), numeric) << name;
}

TEST_F(GenericAddressSpaceTest, GenericCastsOfKnownSpacesDisappear)
{
	// %base is cast to generic twice, once for direct accesses and once as an arm of %sel. In the
	// block yes %c is known to be true, so %sel there is %gq, and casting it back to space 1
	// yields %q.
	ParseOpenCL("@lds = internal addrspace(3) global [8 x i32] undef\n"
	            "@gv = internal addrspace(1) global i32 0\n"
	            "define spir_kernel void @k(i32 %i, i1 %c, i32 addrspace(1)* %q, i32 addrspace(1)* %out) {\n"
	            "entry:\n"
	            "  %base = getelementptr [8 x i32], [8 x i32] addrspace(3)* @lds, i32 0, i32 %i\n"
	            "  %gen = addrspacecast i32 addrspace(3)* %base to i32 addrspace(4)*\n"
	            "  store i32 1, i32 addrspace(4)* %gen\n"
	            "  %v = load i32, i32 addrspace(4)* %gen\n"
	            "  store i32 %v, i32 addrspace(1)* %out\n"
	            "  %gq = addrspacecast i32 addrspace(1)* %q to i32 addrspace(4)*\n"
	            "  %other = addrspacecast i32 addrspace(3)* %base to i32 addrspace(4)*\n"
	            "  %sel = select i1 %c, i32 addrspace(4)* %gq, i32 addrspace(4)* %other\n"
	            "  store i32 2, i32 addrspace(4)* %sel\n"
	            "  br i1 %c, label %yes, label %no\n"
	            "yes:\n"
	            "  %back = addrspacecast i32 addrspace(4)* %sel to i32 addrspace(1)*\n"
	            "  store i32 3, i32 addrspace(1)* %back\n"
	            "  br label %no\n"
	            "no:\n"
	            "  %gg = addrspacecast i32 addrspace(1)* @gv to i32 addrspace(4)*\n"
	            "  %isnull = icmp eq i32 addrspace(1)* @gv, null\n"
	            "  %notnull = icmp ne i32 addrspace(1)* @gv, null\n"
	            "  %z1 = zext i1 %isnull to i32\n"
	            "  %z2 = zext i1 %notnull to i32\n"
	            "  %z = add i32 %z1, %z2\n"
	            "  store i32 %z, i32 addrspace(4)* %gg\n"
	            "  ret void\n"
	            "}\n");
	llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(OptimiseGenericPointerCastsPass(), "k");
	EXPECT_FALSE(preserved.areAllPreserved());
	// The code changed, yet this analysis must stay valid, so later passes need not compute it
	// again.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	std::string text = PrintIR(module->getFunction("k"));
	/* The local accesses are direct; the select keeps its generic arms, but
	 * in the decided successor its cast back is the global pointer. */
	EXPECT_EQ(Named("k", "gen"), nullptr) << text;
	EXPECT_NE(text.find("store i32 1, i32 addrspace(3)* %base"), std::string::npos) << text;
	EXPECT_NE(text.find("load i32, i32 addrspace(3)* %base"), std::string::npos) << text;
	EXPECT_NE(text.find("store i32 3, i32 addrspace(1)* %q"), std::string::npos) << text;
	// The address of @gv is taken as not null, so eq folds to false and ne to true; the zext
	// instructions stay and take the constants.
	EXPECT_NE(text.find("%z1 = zext i1 false"), std::string::npos) << text;
	EXPECT_NE(text.find("%z2 = zext i1 true"), std::string::npos) << text;
	EXPECT_NE(text.find("store i32 %z, i32 addrspace(1)* @gv"), std::string::npos) << text;

	/* Nothing left to do: every analysis is kept. */
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(OptimiseGenericPointerCastsPass(), "k").areAllPreserved());
}

TEST_F(GenericAddressSpaceTest, TheFalseSuccessorOfADecidedSelectIsLeftAlone)
{
	// The cast back now sits where %c is false, so %sel is %r, which came from a local pointer.
	// Putting %p in its place would store to the wrong memory, hence %back has to remain.
	ParseOpenCL("define spir_kernel void @k(i1 %c, i32 addrspace(1)* %p, i32 addrspace(3)* %l) {\n"
	            "entry:\n"
	            "  %r = addrspacecast i32 addrspace(3)* %l to i32 addrspace(4)*\n"
	            "  %gp = addrspacecast i32 addrspace(1)* %p to i32 addrspace(4)*\n"
	            "  %sel = select i1 %c, i32 addrspace(4)* %gp, i32 addrspace(4)* %r\n"
	            "  br i1 %c, label %yes, label %no\n"
	            "yes:\n"
	            "  ret void\n"
	            "no:\n"
	            "  %back = addrspacecast i32 addrspace(4)* %sel to i32 addrspace(1)*\n"
	            "  store i32 3, i32 addrspace(1)* %back\n"
	            "  ret void\n"
	            "}\n");
	RunOnFunctionWithTargetAnalyses(OptimiseGenericPointerCastsPass(), "k");
	llvm::Instruction *back = Named("k", "back");
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(llvm::cast<llvm::StoreInst>(back->user_back())->getPointerOperand(), back);
}

// Two parameters are stored through and the third has no use, so the space passed for the third
// must not influence which copy is chosen.
const char *const GENERIC_CALLEE = "define internal void @callee(i32 addrspace(4)* %a, i32 addrspace(4)* %b, "
								   "i32 addrspace(4)* %unused) {\n"
								   "  store i32 1, i32 addrspace(4)* %a\n"
								   "  store i32 2, i32 addrspace(4)* %b\n"
								   "  ret void\n"
								   "}\n";

TEST_F(GenericAddressSpaceTest, CallSitesCallOneVariantPerListOfSpaces)
{
	// The lists of spaces are 1,3,1 then 3,1,1 then 1,3,3 then 4,3,3. Without the unused third
	// entry the first and third calls agree and share a copy, the second needs its own, and the
	// fourth keeps the original because the concrete space of %opaque is not known.
	ParseOpenCL(std::string(GENERIC_CALLEE) +
	            "@lds = internal addrspace(3) global i32 0\n"
	            "define spir_kernel void @k(i32 addrspace(1)* %g, i32 addrspace(4)* %opaque) {\n"
	            "  %gg = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*\n"
	            "  %gl = addrspacecast i32 addrspace(3)* @lds to i32 addrspace(4)*\n"
	            "  call void @callee(i32 addrspace(4)* %gg, i32 addrspace(4)* %gl, i32 addrspace(4)* %gg)\n"
	            "  call void @callee(i32 addrspace(4)* %gl, i32 addrspace(4)* %gg, i32 addrspace(4)* %gg)\n"
	            "  call void @callee(i32 addrspace(4)* %gg, i32 addrspace(4)* %gl, i32 addrspace(4)* %gl)\n"
	            "  call void @callee(i32 addrspace(4)* %opaque, i32 addrspace(4)* %gl, i32 addrspace(4)* %gl)\n"
	            "  ret void\n"
	            "}\n");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(GenericAddressSpaceSupportPass());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_EQ(Callees("k"),
	          (std::vector<std::string>{"callee_variant", "callee_variant.1", "callee_variant", "callee"}));
	/* The unused parameter gets undef at every call site, redirected or not. */
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("k")))
	{
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
		{
			EXPECT_TRUE(llvm::isa<llvm::UndefValue>(call->getArgOperand(2))) << PrintIR(call);
		}
	}
	llvm::Function *first = module->getFunction("callee_variant");
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->getArg(0)->getType()->getPointerAddressSpace(), 1u);
	EXPECT_EQ(first->getArg(1)->getType()->getPointerAddressSpace(), 3u);
	// The unused parameter keeps its generic type even in the copy, as no concrete space is chosen
	// for it.
	EXPECT_EQ(first->getArg(2)->getType()->getPointerAddressSpace(), 4u);
	/* The copied body addresses the concrete spaces. */
	std::string body = PrintIR(first);
	EXPECT_NE(body.find("store i32 1, i32 addrspace(1)* %a"), std::string::npos) << body;
	EXPECT_NE(body.find("store i32 2, i32 addrspace(3)* %b"), std::string::npos) << body;
	EXPECT_EQ(module->getFunction("callee_variant.1")->getArg(0)->getType()->getPointerAddressSpace(), 3u);
	EXPECT_NE(module->getFunction("callee"), nullptr);
}

TEST_F(GenericAddressSpaceTest, NestedCallsAreSpecialisedInTheCopies)
{
	// %p inside middle is plainly generic, so the leaf call gets a known space only once middle
	// has been copied for space 1. The pass therefore has to handle the call sites inside its own
	// copies as well.
	ParseOpenCL("define internal void @leaf(i32 addrspace(4)* %p) {\n"
	            "  store i32 1, i32 addrspace(4)* %p\n  ret void\n}\n"
	            "define internal void @middle(i32 addrspace(4)* %p) {\n"
	            "  call void @leaf(i32 addrspace(4)* %p)\n  ret void\n}\n"
	            "define void @unrelated(i32 addrspace(4)* %p) {\n  ret void\n}\n"
	            "define spir_kernel void @k(i32 addrspace(1)* %g) {\n"
	            "  %gg = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*\n"
	            "  call void @middle(i32 addrspace(4)* %gg)\n"
	            "  call void @unrelated(i32 addrspace(4)* %gg)\n"
	            "  ret void\n"
	            "}\n");
	RunWithTargetAnalyses(GenericAddressSpaceSupportPass());
	/* A copy needs a used generic parameter; the unused one gets undef. */
	EXPECT_EQ(Callees("k"), (std::vector<std::string>{"middle_variant", "unrelated"}));
	EXPECT_EQ(Callees("middle_variant"), (std::vector<std::string>{"leaf_variant"}));
	std::string leaf = PrintIR(module->getFunction("leaf_variant"));
	EXPECT_NE(leaf.find("store i32 1, i32 addrspace(1)* %p"), std::string::npos) << leaf;
}

TEST_F(GenericAddressSpaceTest, EntryPointsUnusedFunctionsAndVolatilePointerAccesses)
{
	// Both loads read from a slot in space 1 and differ in the pointer they load: %p is generic
	// and loses its volatile flag, %g is global and keeps it.
	ParseOpenCL("define internal void @nobody(i32 addrspace(4)* %p) {\n  ret void\n}\n"
	            "define spir_kernel void @k(i32 addrspace(4)* addrspace(1)* %slot, i32 addrspace(1)* %q) {\n"
	            "  %p = load volatile i32 addrspace(4)*, i32 addrspace(4)* addrspace(1)* %slot\n"
	            "  %g = load volatile i32 addrspace(1)*, i32 addrspace(1)* addrspace(1)* undef\n"
	            "  ret void\n"
	            "}\n");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(GenericAddressSpaceSupportPass());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_FALSE(llvm::cast<llvm::LoadInst>(Named("k", "p"))->isVolatile());
	EXPECT_TRUE(llvm::cast<llvm::LoadInst>(Named("k", "g"))->isVolatile());
	// No call leads to either function: nobody is never used and k is an entry point, so there are
	// no argument spaces to copy them for.
	EXPECT_EQ(module->getFunction("nobody_variant"), nullptr);
	EXPECT_EQ(module->getFunction("k_variant"), nullptr);
	/* Nothing to do the second time. */
	EXPECT_TRUE(RunWithTargetAnalyses(GenericAddressSpaceSupportPass()).areAllPreserved());
}

} // namespace
