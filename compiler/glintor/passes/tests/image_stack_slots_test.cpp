/*
 * Image and sampler handles reloaded from stack slots reach the image
 * built-ins as their sources.
 */
#include "passes/api_info.h"
#include "passes/image_stack_slots.h"
#include "passes/tests/pass_test_support.h"

namespace
{

using ImageStackSlotsTest = PassTest;

// Runs the stack-slot pass over small OpenCL kernels and checks which operands the image built-ins
// end up with. These declarations are put in front of every kernel text, so the mangled names here
// must match those in the calls and in the expectations. The tests cover handles reloaded from
// local slots, samplers loaded from globals, a kernel with nothing to forward, and the debug
// record of a sampler slot. Results are read either as printed operands of a call in @k or by
// looking up instructions by name, where a null result means the instruction was removed.
const char *const kImageDeclarations =
	"%opencl.image2d_ro_t = type opaque\n"
	"%opencl.image2d_wo_t = type opaque\n"
	"declare <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(%opencl.image2d_ro_t addrspace(1)*, "
	"i32, <2 x float>)\n"
	"declare <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i(%opencl.image2d_ro_t addrspace(1)*, <2 x i32>)\n"
	"declare void @_Z12write_imagef14ocl_image2d_woDv2_iDv4_f(%opencl.image2d_wo_t addrspace(1)*, <2 x i32>, "
	"<4 x float>)\n"
	"declare i32 @_Z15get_image_width14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)*)\n"
	"declare i32 @__translate_sampler_initializer(i32)\n";

/* The operand the first call of `callee` in @k receives. */
std::string OperandOfCall(llvm::Module &module, llvm::StringRef callee, unsigned index)
{
	// Only @k is searched, and only its first matching call is reported; calls in another
	// function, or a second call of the same built-in, have to be checked by instruction name.
	for (llvm::Instruction &instruction : llvm::instructions(module.getFunction("k")))
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		// An indirect call has no called function, so that test has to precede the name
		// comparison.
		if (call == nullptr || call->getCalledFunction() == nullptr || call->getCalledFunction()->getName() != callee)
			continue;
		std::string text;
		llvm::raw_string_ostream stream(text);
		// Passing false leaves the type out, so an argument prints as "%image" and a constant
		// sampler as "16".
		call->getArgOperand(index)->printAsOperand(stream, false);
		return stream.str();
	}
	// Differs from every expected operand, so a call that went missing fails the comparison with a
	// readable text.
	return "no call";
}

TEST_F(ImageStackSlotsTest, ReloadedHandlesBecomeTheirSources)
{
	// The image, the output image and the sampler each go through a slot that is stored once,
	// before its reloads. %i2 feeds two built-ins, a read without a sampler and the width query,
	// so both of its uses have to be replaced before the load can go.
	Parse((std::string(kImageDeclarations) +
	       "@constSampler = addrspace(2) constant i32 18\n"
	       "@storedSampler = addrspace(1) global i32 20\n"
	       "define void @k(%opencl.image2d_ro_t addrspace(1)* %image, %opencl.image2d_wo_t addrspace(1)* %out, "
	       "i32 %s, <2 x float> %c, <2 x i32> %p) {\n"
	       "  %slot = alloca %opencl.image2d_ro_t addrspace(1)*\n"
	       "  %outSlot = alloca %opencl.image2d_wo_t addrspace(1)*\n"
	       "  %samplerSlot = alloca i32\n"
	       "  store %opencl.image2d_ro_t addrspace(1)* %image, %opencl.image2d_ro_t addrspace(1)** %slot\n"
	       "  store %opencl.image2d_wo_t addrspace(1)* %out, %opencl.image2d_wo_t addrspace(1)** %outSlot\n"
	       "  %init = call i32 @__translate_sampler_initializer(i32 16)\n"
	       "  store i32 %init, i32* %samplerSlot\n"
	       "  %i1 = load %opencl.image2d_ro_t addrspace(1)*, %opencl.image2d_ro_t addrspace(1)** %slot\n"
	       "  %s1 = load i32, i32* %samplerSlot\n"
	       "  %a = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f("
	       "%opencl.image2d_ro_t addrspace(1)* %i1, i32 %s1, <2 x float> %c)\n"
	       "  %i2 = load %opencl.image2d_ro_t addrspace(1)*, %opencl.image2d_ro_t addrspace(1)** %slot\n"
	       "  %b = call <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i("
	       "%opencl.image2d_ro_t addrspace(1)* %i2, <2 x i32> %p)\n"
	       "  %o = load %opencl.image2d_wo_t addrspace(1)*, %opencl.image2d_wo_t addrspace(1)** %outSlot\n"
	       "  call void @_Z12write_imagef14ocl_image2d_woDv2_iDv4_f("
	       "%opencl.image2d_wo_t addrspace(1)* %o, <2 x i32> %p, <4 x float> %a)\n"
	       "  %w = call i32 @_Z15get_image_width14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)* %i2)\n"
	       "  ret void\n"
	       "}\n")
	          .c_str());
	const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(LowerImageStackSlotsPass());
	EXPECT_EQ(OperandOfCall(*module, "_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f", 0), "%image");
	// The sampler is followed through two steps: %s1 reloads what was stored in the slot, %init,
	// and %init is the translation call on 16. The built-in receives the literal 16 and not the
	// call's result.
	EXPECT_EQ(OperandOfCall(*module, "_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f", 1), "16");
	EXPECT_EQ(OperandOfCall(*module, "_Z11read_imagef14ocl_image2d_roDv2_i", 0), "%image");
	EXPECT_EQ(OperandOfCall(*module, "_Z12write_imagef14ocl_image2d_woDv2_iDv4_f", 0), "%out");
	EXPECT_EQ(OperandOfCall(*module, "_Z15get_image_width14ocl_image2d_ro", 0), "%image");
	/* The reloads are gone. */
	EXPECT_EQ(Named("k", "i1"), nullptr);
	EXPECT_EQ(Named("k", "s1"), nullptr);
	EXPECT_EQ(Named("k", "o"), nullptr);
	// The pass changes the function, yet has to name this analysis as preserved; the next check
	// makes sure that this does not come from a blanket "all preserved".
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_FALSE(preserved.areAllPreserved());
}

/* A constant global's initialiser is the source; a global that is written
 * may no longer hold it, and a sampler-less read leaves its operands. */
TEST_F(ImageStackSlotsTest, GlobalSamplersOnlyFromUnwrittenGlobals)
{
	// The three samplers differ in how far their initialiser can be relied on: 18 sits in a
	// constant, 19 in a writable global that nothing stores to, and 20 in a global that @k
	// overwrites. The store is in @k and the load of @written in @k2, so looking for writes only
	// in the loading function would forward a stale 20.
	Parse((std::string(kImageDeclarations) +
	       "@constSampler = addrspace(2) constant i32 18\n"
	       "@unwritten = addrspace(1) global i32 19\n"
	       "@written = addrspace(1) global i32 20\n"
	       "define void @k(%opencl.image2d_ro_t addrspace(1)* %image, <2 x float> %c, i32 %v) {\n"
	       "  store i32 %v, i32 addrspace(1)* @written\n"
	       "  %s1 = load i32, i32 addrspace(2)* @constSampler\n"
	       "  %a = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f("
	       "%opencl.image2d_ro_t addrspace(1)* %image, i32 %s1, <2 x float> %c)\n"
	       "  ret void\n"
	       "}\n"
	       "define void @k2(%opencl.image2d_ro_t addrspace(1)* %image, <2 x float> %c) {\n"
	       "  %s2 = load i32, i32 addrspace(1)* @unwritten\n"
	       "  %a = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f("
	       "%opencl.image2d_ro_t addrspace(1)* %image, i32 %s2, <2 x float> %c)\n"
	       "  %s3 = load i32, i32 addrspace(1)* @written\n"
	       "  %b = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f("
	       "%opencl.image2d_ro_t addrspace(1)* %image, i32 %s3, <2 x float> %c)\n"
	       "  ret void\n"
	       "}\n")
	          .c_str());
	RunWithTargetAnalyses(LowerImageStackSlotsPass());
	EXPECT_EQ(OperandOfCall(*module, "_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f", 1), "18");
	// @unwritten is not marked constant, so this load can go only because no store to the global
	// exists in the module.
	EXPECT_EQ(Named("k2", "s2"), nullptr);
	ASSERT_NE(Named("k2", "s3"), nullptr);
	// Compared by identity, since this is the second read in @k2 and OperandOfCall looks only at
	// the first one in @k.
	EXPECT_EQ(llvm::cast<llvm::CallInst>(Named("k2", "b"))->getArgOperand(1), Named("k2", "s3"));

	/* Nothing to forward: all analyses preserved. */
	Parse((std::string(kImageDeclarations) +
	       "define void @k(%opencl.image2d_ro_t addrspace(1)* %image, <2 x i32> %p) {\n"
	       "  %b = call <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i("
	       "%opencl.image2d_ro_t addrspace(1)* %image, <2 x i32> %p)\n"
	       "  ret void\n"
	       "}\n")
	          .c_str());
	// The image arrives as an argument and there is no slot or sampler load, so the pass has no
	// reason to invalidate anything.
	EXPECT_TRUE(RunWithTargetAnalyses(LowerImageStackSlotsPass()).areAllPreserved());
}

/* A sampler slot's debug declaration becomes a debug value of the constant. */
TEST_F(ImageStackSlotsTest, SamplerSlotDeclarationBecomesValue)
{
	// The declaration describes the slot's address, which tells a debugger nothing once the
	// sampler is forwarded as a constant. The "Debug Info Version" flag is needed because LLVM
	// drops debug info on reading when the flag is absent or does not match its own version.
	Parse((std::string(kImageDeclarations) +
	       "declare void @llvm.dbg.declare(metadata, metadata, metadata)\n"
	       "define void @k(%opencl.image2d_ro_t addrspace(1)* %image, <2 x float> %c) !dbg !5 {\n"
	       "  %samplerSlot = alloca i32\n"
	       "  call void @llvm.dbg.declare(metadata i32* %samplerSlot, metadata !8, metadata !DIExpression()), "
	       "!dbg !9\n"
	       "  %init = call i32 @__translate_sampler_initializer(i32 16)\n"
	       "  store i32 %init, i32* %samplerSlot\n"
	       "  %s1 = load i32, i32* %samplerSlot\n"
	       "  %a = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f("
	       "%opencl.image2d_ro_t addrspace(1)* %image, i32 %s1, <2 x float> %c)\n"
	       "  ret void\n"
	       "}\n"
	       "!llvm.dbg.cu = !{!0}\n"
	       "!llvm.module.flags = !{!3}\n"
	       "!0 = distinct !DICompileUnit(language: DW_LANG_OpenCL, file: !1, emissionKind: FullDebug)\n"
	       "!1 = !DIFile(filename: \"k.cl\", directory: \"/\")\n"
	       "!3 = !{i32 2, !\"Debug Info Version\", i32 3}\n"
	       "!5 = distinct !DISubprogram(name: \"k\", scope: !1, file: !1, line: 1, type: !6, unit: !0, "
	       "spFlags: DISPFlagDefinition)\n"
	       "!6 = !DISubroutineType(types: !{})\n"
	       "!7 = !DIBasicType(name: \"int\", size: 32, encoding: DW_ATE_signed)\n"
	       "!8 = !DILocalVariable(name: \"s\", scope: !5, file: !1, line: 2, type: !7)\n"
	       "!9 = !DILocation(line: 2, scope: !5)\n")
	          .c_str());
	RunWithTargetAnalyses(LowerImageStackSlotsPass());
	EXPECT_EQ(OperandOfCall(*module, "_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f", 1), "16");
	// Both flags are checked after the loop; without them a kernel stripped of all its debug
	// intrinsics would pass, because the checks inside the loop would not run.
	bool declared = false;
	bool valued = false;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("k")))
	{
		declared |= llvm::isa<llvm::DbgDeclareInst>(&instruction);
		if (auto *value = llvm::dyn_cast<llvm::DbgValueInst>(&instruction))
		{
			valued = true;
			// The value can be null when a debug record has lost its location, hence the
			// null-tolerant cast; the assertion then ends the test before the constant is read.
			auto *constant = llvm::dyn_cast_or_null<llvm::ConstantInt>(value->getValue());
			ASSERT_NE(constant, nullptr);
			EXPECT_EQ(constant->getZExtValue(), 16u);
			EXPECT_EQ(value->getDebugLoc().getLine(), 2u);
		}
	}
	EXPECT_FALSE(declared);
	EXPECT_TRUE(valued);
}

} // namespace
