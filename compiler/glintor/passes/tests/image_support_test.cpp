/*
 * ImageSupportPass over an OpenCL kernel: layer clamps of arrayed reads and
 * the default sampler of sampler-less reads.
 */
#include "passes/image_support.h"

#include <llvm/IR/Instructions.h>

#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs ImageSupportPass over a shared kernel before each test and hands the tests its reads by
// number. SetUp leaves the module already rewritten, so a test looks only at the result: Read
// finds a call through the store that keeps its value, and CalleeOf names the function behind an
// operand. A test that needs other IR parses it over the fixture and runs the pass again itself.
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
		// Counts stores in instruction order from zero, so the kernel has to store each read in
		// the order the tests number them.
		unsigned seen = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("reads")))
			if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
				if (seen++ == n)
					return llvm::dyn_cast<llvm::CallInst>(store->getValueOperand());
		// Null stands for two cases: fewer than n + 1 stores, or a stored value that is not a
		// call. Tests that go on to use the read assert on it first.
		return nullptr;
	}

	/* The name of the callee of a call operand, or "". */
	static std::string CalleeOf(llvm::Value *value)
	{
		// The value must not be null, since dyn_cast does not accept that. A value that is no call
		// and a call through a pointer both give "", which equals no expected name.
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
		// Lane of the coordinate vector that holds the layer: 2 after x and y for a 2D array, 1
		// after x for a 1D array.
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
		// Operand 2 is the coordinate, after image and sampler. A clamped read gets a fresh vector
		// in which one lane is replaced, hence an insertelement rather than the kernel's own
		// argument.
		auto *clamped = llvm::dyn_cast<llvm::InsertElementInst>(read->getArgOperand(2));
		ASSERT_NE(clamped, nullptr);
		EXPECT_TRUE(clamped->getName().startswith("clamped"));
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(clamped->getOperand(2))->getZExtValue(), test.layer);
		// The chain is walked from the outside in: the inserted scalar is max(min(layer, size -
		// 1), 0). A cast may sit between two steps, because layer, bounds and size need not share
		// a type, so one cast is peeled wherever it may occur.
		llvm::Value *clampZero = clamped->getOperand(1);
		if (auto *cast = llvm::dyn_cast<llvm::CastInst>(clampZero))
			clampZero = cast->getOperand(0);
		// Fatal rather than EXPECT: the cast to CallInst that follows is valid only once the value
		// is known to be a call.
		ASSERT_EQ(CalleeOf(clampZero), test.max);
		auto *clampMin = llvm::cast<llvm::CallInst>(clampZero)->getArgOperand(0);
		ASSERT_EQ(CalleeOf(clampMin), test.min);
		/* The upper bound is the array size less one. */
		llvm::Value *last = llvm::cast<llvm::CallInst>(clampMin)->getArgOperand(1);
		if (auto *cast = llvm::dyn_cast<llvm::CastInst>(last))
			last = cast->getOperand(0);
		auto *sub = llvm::dyn_cast<llvm::BinaryOperator>(last);
		ASSERT_NE(sub, nullptr);
		// Only the subtraction is matched here. That it takes off exactly one shows in the host
		// test, where 5 layers give an upper bound of 4.
		EXPECT_EQ(sub->getOpcode(), llvm::Instruction::Sub);
		llvm::Value *size = sub->getOperand(0);
		if (auto *cast = llvm::dyn_cast<llvm::CastInst>(size))
			size = cast->getOperand(0);
		// Compares the nine letters of "arraySize" and no more, as LLVM appends a number when a
		// name is already taken in the function.
		EXPECT_EQ(size->getName().substr(0, 9), "arraySize");
		EXPECT_EQ(CalleeOf(size).find("get_image_array_size") != std::string::npos, true) << CalleeOf(size);
	}
}

TEST_F(ImageSupportTest, ConstantSamplersThatClampOrNormaliseKeepTheirCoordinate)
{
	// Pointer equality with the kernel argument shows that no insertelement was put in front of
	// the read.
	EXPECT_EQ(Read(1)->getArgOperand(2), module->getFunction("reads")->getArg(4)) << "clamp to edge";
	EXPECT_EQ(Read(2)->getArgOperand(2), module->getFunction("reads")->getArg(4)) << "normalised";
}

TEST_F(ImageSupportTest, ASamplerlessReadTakesTheDefaultSampler)
{
	llvm::CallInst *read = Read(4);
	ASSERT_NE(read, nullptr);
	// The sampler-less form has two operands, image and coordinate. The rewritten call has three,
	// with the sampler between them and the other two carried over unchanged.
	ASSERT_EQ(read->arg_size(), 3u);
	EXPECT_EQ(read->getArgOperand(0), module->getFunction("reads")->getArg(2));
	auto *sampler = llvm::dyn_cast<llvm::ConstantInt>(read->getArgOperand(1));
	ASSERT_NE(sampler, nullptr);
	EXPECT_EQ(sampler->getZExtValue(), 16u);
	EXPECT_EQ(read->getArgOperand(2), module->getFunction("reads")->getArg(5));
	EXPECT_TRUE(llvm::StringRef(CalleeOf(read)).startswith("_Z11read_imagef"));
	// The old declaration may stay in the module, but no call may still refer to it.
	EXPECT_TRUE(module->getFunction("_Z11read_imagef14ocl_image2d_roDv2_i")->use_empty());
}

// Sizes match the IR types: 16 bytes for <4 x float> and 8 bytes for <2 x i32>, so the jitted code
// and the host functions exchange the same vectors.
typedef float HostFloat4 __attribute__((vector_size(16)));
typedef int HostInt2 __attribute__((vector_size(8)));

/* The image reads hand back their coordinate; every array has 5 layers. */
HostFloat4 HostReadFloat(void *, int, HostFloat4 coordinate)
{
	// Returning the coordinate makes the clamped layer visible: the kernel extracts the lane it
	// had filled in.
	return coordinate;
}
HostFloat4 HostReadInt(void *, int, HostInt2 coordinate)
{
	return HostFloat4{float(coordinate[0]), float(coordinate[1]), 0, 0};
}
int64_t HostArraySize(void *)
{
	// With 5 layers the highest valid index is 4, the upper bound expected below.
	return 5;
}
// HostMin and HostMax replace the llvm.qlu integer intrinsics, which the host code generator does
// not know. The float case needs no such help, as llvm.minnum and llvm.maxnum are standard LLVM
// intrinsics.
int HostMin(int a, int b)
{
	return a < b ? a : b;
}
int HostMax(int a, int b)
{
	return a > b ? a : b;
}

TEST_F(ImageSupportTest, ClampedLayersStayInsideTheArrayOnTheHost)
{
	// Replaces the fixture from SetUp. Each function puts its layer into the layer lane, reads,
	// and returns that same lane, so its result is the layer that reached the read. The sampler is
	// an argument, so its mode is unknown when the pass runs.
	Parse(R"(
%opencl.image2d_array_ro_t = type opaque
%opencl.image1d_array_ro_t = type opaque
declare <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)*, i32, <4 x float>)
declare <4 x float> @_Z11read_imagef20ocl_image1d_array_ro11ocl_samplerDv2_i(%opencl.image1d_array_ro_t addrspace(1)*, i32, <2 x i32>)

define float @float_layer(%opencl.image2d_array_ro_t addrspace(1)* %image, i32 %sampler, float %layer) {
  %c = insertelement <4 x float> zeroinitializer, float %layer, i64 2
  %r = call <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)* %image, i32 %sampler, <4 x float> %c)
  %e = extractelement <4 x float> %r, i64 2
  ret float %e
}

define float @int_layer(%opencl.image1d_array_ro_t addrspace(1)* %image, i32 %sampler, i32 %layer) {
  %c = insertelement <2 x i32> zeroinitializer, i32 %layer, i64 1
  %r = call <4 x float> @_Z11read_imagef20ocl_image1d_array_ro11ocl_samplerDv2_i(%opencl.image1d_array_ro_t addrspace(1)* %image, i32 %sampler, <2 x i32> %c)
  %e = extractelement <4 x float> %r, i64 1
  ret float %e
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)");
	RunWithTargetAnalyses(ImageSupportPass());
	HostBindings bindings;
	bindings.Bind("_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f", HostReadFloat)
		.Bind("_Z11read_imagef20ocl_image1d_array_ro11ocl_samplerDv2_i", HostReadInt)
		.Bind("host_min", HostMin)
		.Bind("host_max", HostMax)
		.Rename("llvm.qlu.min.i32", "host_min")
		.Rename("llvm.qlu.max.i32", "host_max");
	// The size query is introduced by the pass, so its name is looked up in the rewritten module;
	// this has to follow the run.
	for (llvm::Function &function : *module)
		if (function.getName().contains("get_image_array_size"))
			bindings.Bind(function.getName().str(), HostArraySize);
	std::unique_ptr<llvm::orc::LLJIT> jit = CompileOnHost(*module, bindings);
	ASSERT_NE(jit, nullptr);
	auto floatLayer = LookupOnHost<float (*)(void *, int, float)>(*jit, "float_layer");
	auto intLayer = LookupOnHost<float (*)(void *, int, int)>(*jit, "int_layer");
	/* Addressing mode repeat (3): clamped. */
	const int repeat = 3 << 1;
	// With bounds 0 and 4, -3.5 passes the minimum unchanged and is raised to 0, 7.75 is cut to 4,
	// and 2.25 keeps its fraction because the clamp does not round. The null image is harmless as
	// the host functions ignore it.
	for (auto [layer, expected] :
	     {std::pair<float, float>{-3.5f, 0.0f}, {0.0f, 0.0f}, {2.25f, 2.25f}, {4.0f, 4.0f}, {7.75f, 4.0f}})
		EXPECT_EQ(floatLayer(nullptr, repeat, layer), expected) << layer;
	// 5 is the first layer past the end and becomes 4; -2 becomes 0.
	for (auto [layer, expected] : {std::pair<int, float>{-2, 0.0f}, {3, 3.0f}, {5, 4.0f}, {1000, 4.0f}})
		EXPECT_EQ(intLayer(nullptr, repeat, layer), expected) << layer;
}

TEST(ImageSupportPassTest, AModuleWithoutImageReadsReportsAllPreserved)
{
	// Declared ahead of the module because a module must be destroyed before its context.
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	auto module = llvm::parseAssemblyString("define void @f() {\n  ret void\n}\n", error, context);
	ASSERT_TRUE(module);
	TargetAnalysisManagers analyses;
	EXPECT_TRUE(ImageSupportPass().run(*module, analyses.modules).areAllPreserved());
}

TEST(ImageSupportPassTest, APointerTypedSamplerIsLeftAlone)
{
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	auto module = llvm::parseAssemblyString(R"(
%opencl.image2d_array_ro_t = type opaque
%opencl.sampler_t = type opaque
declare <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)*, %opencl.sampler_t addrspace(2)*, <4 x float>)
define <4 x float> @k(%opencl.image2d_array_ro_t addrspace(1)* %image, %opencl.sampler_t addrspace(2)* %sampler, <4 x float> %c) {
  %r = call <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)* %image, %opencl.sampler_t addrspace(2)* %sampler, <4 x float> %c)
  ret <4 x float> %r
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)",
	                                        error, context);
	ASSERT_TRUE(module);
	// The same arrayed read is clamped when its sampler is an i32. Comparing the printed text
	// catches any edit, down to a new declaration.
	const std::string before = PrintIR(*module);
	TargetAnalysisManagers analyses;
	ImageSupportPass().run(*module, analyses.modules);
	EXPECT_EQ(PrintIR(*module), before);
}

} // namespace
