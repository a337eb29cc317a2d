/*
 * Dynamic vector index lowering: run-time element indices go through a
 * stack slot or a constant table, constant-mask shuffles become
 * shufflevector instructions, on OpenCL and shader modules alike.
 */
#include "passes/dynamic_indices.h"
#include "passes/tests/pass_test_support.h"

namespace
{

using DynamicIndicesTest = PassTest;

// The same function is lowered twice, the two modules differing only in the metadata appended as
// `api`, and every expectation must hold for both. %f mixes run-time reads of an argument, a
// computed vector and a constant with one fixed read and one run-time insert, so a single printed
// text shows each path.
TEST_F(DynamicIndicesTest, RunTimeIndicesGoThroughMemory)
{
	for (const char *api :
	     {"!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n", "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n"})
	{
		SCOPED_TRACE(api);
		// The concatenated string is a temporary that lives until the end of this statement, so
		// its c_str() stays valid for the whole of Parse.
		Parse((std::string("define float @f(<4 x float> %v, i32 %i, i32 %j, float %x) {\n"
		                   "entry:\n"
		                   "  %a = extractelement <4 x float> %v, i32 %i\n"
		                   "  %w = fadd <4 x float> %v, %v\n"
		                   "  %b = extractelement <4 x float> %w, i32 %i\n"
		                   "  %c = extractelement <4 x float> %w, i32 %j\n"
		                   "  %k = extractelement <4 x float> <float 1.0, float 2.0, float 3.0, float 4.0>, i32 %j\n"
		                   "  %fixed = extractelement <4 x float> %w, i32 2\n"
		                   "  %u = insertelement <4 x float> %w, float %x, i32 %j\n"
		                   "  %d = extractelement <4 x float> %u, i32 %i\n"
		                   "  %s1 = fadd float %a, %b\n  %s2 = fadd float %s1, %c\n  %s3 = fadd float %s2, %k\n"
		                   "  %s4 = fadd float %s3, %d\n  %s5 = fadd float %s4, %fixed\n"
		                   "  ret float %s5\n}\n") +
		       api)
		          .c_str());
		// The IR changes, so the pass must not claim that everything is preserved, yet it must
		// still declare the dominator tree valid: the function keeps its single block.
		const llvm::PreservedAnalyses preserved = RunOnFunctionWithTargetAnalyses(LowerDynamicIndicesPass(), "f");
		EXPECT_FALSE(preserved.areAllPreserved());
		EXPECT_TRUE(preserved.getChecker<llvm::DominatorTreeAnalysis>().preserved());
		const std::string text = PrintIR(module->getFunction("f"));
		// Label, newline and alloca are matched as one string, so the slot has to be the very
		// first instruction of the entry block and not merely somewhere in it.
		EXPECT_NE(text.find("entry:\n  %LowerDynIndexAlloca = alloca <4 x float>"), std::string::npos) << text;
		// The table for %k is a module-level global, so it appears in the printed module and not
		// in the text of @f.
		EXPECT_NE(PrintIR(*module).find("@DynExtractElemConstant = internal addrspace(2) constant <4 x float>"),
		          std::string::npos);
		// @f has no store of its own, so each one counted comes from the lowering. The read for %k
		// adds none because its vector is a constant. If %b and %c did not share one stored copy
		// of %w, the count would be 6.
		unsigned stores = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			stores += llvm::isa<llvm::StoreInst>(instruction);
		/* %v; %w once for %b and %c; %w again for the insert and its
		 * element; then the inserted vector for %d. */
		EXPECT_EQ(stores, 5u) << text;
		// An index known at compile time needs no memory, so %fixed has to survive untouched.
		EXPECT_NE(text.find("%fixed = extractelement <4 x float> %w, i32 2"), std::string::npos) << text;
		// The pattern ends in "i32 %", which matches an index held in a register but not the
		// constant 2 of %fixed.
		EXPECT_EQ(text.find("extractelement <4 x float> %w, i32 %"), std::string::npos) << text;
		EXPECT_EQ(text.find("insertelement"), std::string::npos) << text;
		// Elements are addressed through an array view of the slot, [4 x float], rather than
		// through the vector type.
		EXPECT_NE(text.find("bitcast <4 x float>* %LowerDynIndexAlloca to [4 x float]*"), std::string::npos) << text;
		// A second run over the lowered function must find nothing to do, although %fixed is still
		// an extractelement.
		EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(LowerDynamicIndicesPass(), "f").areAllPreserved());
	}
}

// Three calls have constant masks (%a, %c and %z) and one, %b, takes its mask from an argument.
// All results are stored so that each call has a user.
TEST_F(DynamicIndicesTest, ConstantMaskShufflesBecomeShuffleVectors)
{
	Parse("declare <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float>, <4 x i32>)\n"
	      "declare <2 x i8> @_Z8shuffle2Dv4_cS_Dv2_h(<4 x i8>, <4 x i8>, <2 x i8>)\n"
	      "define void @f(<4 x float> %v, <4 x i8> %x, <4 x i8> %y, <4 x i32> %m, <4 x float>* %out, "
	      "<2 x i8>* %out2) {\n"
	      "  %a = call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> %v, <4 x i32> <i32 3, i32 2, i32 undef, "
	      "i32 4>)\n"
	      "  %b = call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> %v, <4 x i32> %m)\n"
	      "  %c = call <2 x i8> @_Z8shuffle2Dv4_cS_Dv2_h(<4 x i8> %x, <4 x i8> %y, <2 x i8> <i8 7, i8 1>)\n"
	      "  %z = call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> %v, <4 x i32> zeroinitializer)\n"
	      "  store <4 x float> %a, <4 x float>* %out\n  store <4 x float> %b, <4 x float>* %out\n"
	      "  store <4 x float> %z, <4 x float>* %out\n  store <2 x i8> %c, <2 x i8>* %out2\n"
	      "  ret void\n}\n");
	EXPECT_FALSE(RunOnFunctionWithTargetAnalyses(LowerDynamicIndicesPass(), "f").areAllPreserved());
	const std::string text = PrintIR(module->getFunction("f"));
	/* Mask element 4 reads the low two bits of OpenCL's shuffle: 0. */
	EXPECT_NE(text.find("shufflevector <4 x float> %v, <4 x float> undef, <4 x i32> <i32 3, i32 2, i32 undef, "
	                    "i32 0>"),
	          std::string::npos)
		<< text;
	// %m is known only at run time, so this call has to stay exactly as written.
	EXPECT_NE(text.find("%b = call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> %v, <4 x i32> %m)"), std::string::npos)
		<< text;
	// The two-vector form numbers the elements of %x as 0 to 3 and those of %y as 4 to 7, so mask
	// <7, 1> picks %y[3] and %x[1]. The i8 mask elements are widened to i32, the element type
	// shufflevector demands.
	EXPECT_NE(text.find("shufflevector <4 x i8> %x, <4 x i8> %y, <2 x i32> <i32 7, i32 1>"), std::string::npos) << text;
	// An all-zero mask is a separate kind of constant in LLVM, not a list of elements, so it gets
	// a case of its own; each lane reads element 0 of %v.
	EXPECT_NE(text.find("shufflevector <4 x float> %v, <4 x float> undef, <4 x i32> zeroinitializer"),
	          std::string::npos)
		<< text;
}

TEST_F(DynamicIndicesTest, NothingToLowerIsReportedUnchanged)
{
	Parse("define float @f(<4 x float> %v) {\n  %a = extractelement <4 x float> %v, i32 1\n  ret float %a\n}\n");
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(LowerDynamicIndicesPass(), "f").areAllPreserved());
}

} // namespace
