/*
 * OpenCL alignment enforcement: argument attributes and raised load and
 * store alignments.
 */
#include "passes/pass_wrappers.h"
#include "passes/tests/pass_test_support.h"

namespace
{

using OCLAlignmentTest = PassTest;

TEST_F(OCLAlignmentTest, ArgumentsLoadsAndStores)
{
	// The kernel has a plain pointer, one with a given alignment, one to an opaque type, one to an
	// array and a scalar. Its loads and stores lie below, at and above the alignment of their
	// types.
	Parse("%opaque = type opaque\n"
	      "define spir_kernel void @k(float addrspace(1)* %f, i32 addrspace(1)* align 8 %given, "
	      "%opaque addrspace(1)* %o, [4 x i16] addrspace(1)* %a, i32 %n) {\n"
	      "  %x = load i32, i32 addrspace(1)* %given, align 1\n"
	      "  %v = bitcast float addrspace(1)* %f to <4 x float> addrspace(1)*\n"
	      "  %w = load <4 x float>, <4 x float> addrspace(1)* %v, align 4\n"
	      "  store i32 %x, i32 addrspace(1)* %given, align 2\n"
	      "  store <4 x float> %w, <4 x float> addrspace(1)* %v, align 16\n"
	      "  call void @helper(float addrspace(1)* %f)\n"
	      "  ret void\n"
	      "}\n"
	      "define void @helper(float addrspace(1)* %f) {\n  ret void\n}\n"
	      "declare void @declared(float addrspace(1)*)\n");
	// The pass reports everything as preserved even though it changes attributes and alignments,
	// so this result cannot tell whether it did anything.
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(EnforceOCLAlignmentPass(), "k").areAllPreserved());
	RunOnFunctionWithTargetAnalyses(EnforceOCLAlignmentPass(), "helper");
	RunOnFunctionWithTargetAnalyses(EnforceOCLAlignmentPass(), "declared");
	llvm::Function *k = module->getFunction("k");
	// A missing alignment reads as 1 here, so it fails as a plain number. Kernel pointers get 128,
	// while the pointer of the ordinary function helper gets 4, the alignment of float.
	EXPECT_EQ(k->getParamAlign(0).valueOrOne().value(), 128u);
	EXPECT_EQ(k->getParamAlign(1).valueOrOne().value(), 8u) << "a given alignment stays";
	EXPECT_FALSE(k->getParamAlign(2).hasValue()) << "an opaque pointee gets none";
	EXPECT_EQ(k->getParamAlign(3).valueOrOne().value(), 128u);
	EXPECT_EQ(module->getFunction("helper")->getParamAlign(0).valueOrOne().value(), 4u);
	EXPECT_FALSE(module->getFunction("declared")->getParamAlign(0).hasValue());
	const llvm::DataLayout &layout = module->getDataLayout();
	// Raised from 1 to the 4 bytes of an i32.
	EXPECT_EQ(llvm::cast<llvm::LoadInst>(Named("k", "x"))->getAlign().value(), 4u);
	EXPECT_EQ(llvm::cast<llvm::LoadInst>(Named("k", "w"))->getAlign(),
	          layout.getABITypeAlign(Named("k", "w")->getType()));
	unsigned stores = 0;
	for (llvm::Instruction &instruction : llvm::instructions(k))
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
		{
			// Alignments are only raised: the store with 2 has to come up to its type, and a
			// larger one may stay as it is.
			EXPECT_GE(store->getAlign(), layout.getABITypeAlign(store->getValueOperand()->getType()));
			++stores;
		}
	// Makes sure the loop above has looked at both stores and did not pass by finding none.
	EXPECT_EQ(stores, 2u);
}

} // namespace
