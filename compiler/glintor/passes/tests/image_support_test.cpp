/*
 * ImageSupportPass over an OpenCL kernel: layer clamps of arrayed reads and
 * the default sampler of sampler-less reads.
 */
#include "passes/image_support.h"

#include <llvm/IR/Instructions.h>

#include "passes/tests/pass_test_support.h"

namespace
{

class ImageSupportTest : public PassTest
{
  protected:
	void SetUp() override
	{
		ParseFixture("image_reads.ll");
		RunWithTargetAnalyses(ImageSupportPass());
	}

	/* The read stored by the n-th store of the kernel. */
	llvm::CallInst *Read(unsigned n)
	{
		unsigned seen = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("reads")))
			if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
				if (seen++ == n)
					return llvm::dyn_cast<llvm::CallInst>(store->getValueOperand());
		return nullptr;
	}

	/* The name of the callee of a call operand, or "". */
	static std::string CalleeOf(llvm::Value *value)
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(value);
		return call != nullptr && call->getCalledFunction() != nullptr ? call->getCalledFunction()->getName().str()
		                                                               : "";
	}
};

TEST_F(ImageSupportTest, ALayerReadThroughADynamicSamplerIsClampedToTheArray)
{
	struct Case
	{
		unsigned read;
		unsigned layer;
		const char *min;
		const char *max;
	} cases[] = {
		{0, 2, "llvm.minnum.f32", "llvm.maxnum.f32"},
		{3, 1, "llvm.qlu.min.i32", "llvm.qlu.max.i32"},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.read);
		llvm::CallInst *read = Read(test.read);
		ASSERT_NE(read, nullptr);
		auto *clamped = llvm::dyn_cast<llvm::InsertElementInst>(read->getArgOperand(2));
		ASSERT_NE(clamped, nullptr);
		EXPECT_TRUE(clamped->getName().startswith("clamped"));
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(clamped->getOperand(2))->getZExtValue(), test.layer);
		llvm::Value *clampZero = clamped->getOperand(1);
		if (auto *cast = llvm::dyn_cast<llvm::CastInst>(clampZero))
			clampZero = cast->getOperand(0);
		ASSERT_EQ(CalleeOf(clampZero), test.max);
		auto *clampMin = llvm::cast<llvm::CallInst>(clampZero)->getArgOperand(0);
		ASSERT_EQ(CalleeOf(clampMin), test.min);
		/* The upper bound is the array size less one. */
		llvm::Value *last = llvm::cast<llvm::CallInst>(clampMin)->getArgOperand(1);
		if (auto *cast = llvm::dyn_cast<llvm::CastInst>(last))
			last = cast->getOperand(0);
		auto *sub = llvm::dyn_cast<llvm::BinaryOperator>(last);
		ASSERT_NE(sub, nullptr);
		EXPECT_EQ(sub->getOpcode(), llvm::Instruction::Sub);
		llvm::Value *size = sub->getOperand(0);
		if (auto *cast = llvm::dyn_cast<llvm::CastInst>(size))
			size = cast->getOperand(0);
		EXPECT_EQ(size->getName().substr(0, 9), "arraySize");
		EXPECT_EQ(CalleeOf(size).find("get_image_array_size") != std::string::npos, true) << CalleeOf(size);
	}
}

TEST_F(ImageSupportTest, ConstantSamplersThatClampOrNormaliseKeepTheirCoordinate)
{
	EXPECT_EQ(Read(1)->getArgOperand(2), module->getFunction("reads")->getArg(4)) << "clamp to edge";
	EXPECT_EQ(Read(2)->getArgOperand(2), module->getFunction("reads")->getArg(4)) << "normalised";
}

TEST_F(ImageSupportTest, ASamplerlessReadTakesTheDefaultSampler)
{
	llvm::CallInst *read = Read(4);
	ASSERT_NE(read, nullptr);
	ASSERT_EQ(read->arg_size(), 3u);
	EXPECT_EQ(read->getArgOperand(0), module->getFunction("reads")->getArg(2));
	auto *sampler = llvm::dyn_cast<llvm::ConstantInt>(read->getArgOperand(1));
	ASSERT_NE(sampler, nullptr);
	EXPECT_EQ(sampler->getZExtValue(), 16u);
	EXPECT_EQ(read->getArgOperand(2), module->getFunction("reads")->getArg(5));
	EXPECT_TRUE(llvm::StringRef(CalleeOf(read)).startswith("_Z11read_imagef"));
	EXPECT_TRUE(module->getFunction("_Z11read_imagef14ocl_image2d_roDv2_i")->use_empty());
}

TEST(ImageSupportPassTest, AModuleWithoutImageReadsReportsAllPreserved)
{
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	auto module = llvm::parseAssemblyString("define void @f() {\n  ret void\n}\n", error, context);
	ASSERT_TRUE(module);
	TargetAnalysisManagers analyses;
	EXPECT_TRUE(ImageSupportPass().run(*module, analyses.modules).areAllPreserved());
}

} // namespace
