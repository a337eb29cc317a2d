/*
 * FilterEmulationForVulkanPass: the nine-block choice around each sample
 * call, checked by shape and by running it on the host with the format and
 * min/max queries and the three variants bound to stubs, for every
 * emulated format code, a plain one and both flag values.
 */
#include "passes/filter_emulation.h"

#include <llvm/IR/Instructions.h>

#include "passes/pass_wrappers.h"
#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs the filter emulation pass on small fragment modules parsed from text, then inspects the IR
// it leaves and, in one test, executes it. The shape checks count blocks, functions, phis and
// metadata by name. For the execution, stubs take the place of the library functions, and each
// sampling stub adds its own multiple of 100 to the coordinate, so the returned number tells which
// variant ran. The pass has to run before the binding, since the bound names include declarations
// it creates.
class FilterEmulationTest : public PassTest
{
  protected:
	size_t BlocksNamed(const char *prefix)
	{
		// Counting by prefix also catches blocks LLVM renamed with a trailing number to keep names
		// unique, so a second choice in the same function raises the count to 2.
		size_t count = 0;
		for (llvm::BasicBlock &block : *module->getFunction("f"))
			count += block.getName().startswith(prefix);
		return count;
	}
	size_t FunctionsNamed(const char *prefix)
	{
		size_t count = 0;
		for (llvm::Function &function : *module)
			count += function.getName().startswith(prefix);
		return count;
	}
};

// Shared head of the module texts. The pair is a packed struct of image and sampler, one i32 each,
// which the stubs take as two int32_t arguments. Metadata !0 is used here, so texts appended to it
// number theirs from !1.
const char *const TYPES = "%sampler_s2d = type { i32 }\n%image_s2d = type { i32 }\n"
						  "%pair = type <{ %image_s2d, %sampler_s2d }>\n"
						  "declare float @\"ZUL::Sample.2D\"(%pair, float)\n"
						  "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";

/* The image is a format code and the sampler the min/max flag, as the
 * stubs read them. */
const char *const ONE_SAMPLE =
	"define float @f(%image_s2d %i, %sampler_s2d* %sp, float %c) {\n"
	"entry:\n  %s = load %sampler_s2d, %sampler_s2d* %sp\n"
	"  %p0 = insertvalue %pair undef, %image_s2d %i, 0\n  %p1 = insertvalue %pair %p0, %sampler_s2d %s, 1\n"
	"  %v = call float @\"ZUL::Sample.2D\"(%pair %p1, float %c), !SamplerOffset !1\n"
	"  %w = fadd float %v, 0.5\n  ret float %w\n}\n!1 = !{i32 3}\n";

int32_t HostFormat(int32_t image)
{
	return image;
}
int32_t HostMinMax(int32_t sampler)
{
	return sampler;
}
float HostMinMaxFilter(int32_t, int32_t, float c)
{
	return 100 + c;
}
float HostFilterEmulation(int32_t, int32_t, float c)
{
	return 200 + c;
}
float HostPlain(int32_t, int32_t, float c)
{
	return 300 + c;
}

TEST_F(FilterEmulationTest, EachFormatAndFlagTakesItsVariant)
{
	Parse((std::string(TYPES) + ONE_SAMPLE).c_str());
	EXPECT_FALSE(RunWithTargetAnalyses(FilterEmulationForVulkanPass()).areAllPreserved());
	for (const char *name : {"ifF32Fmt18", "ifF32Fmt34", "ifF32Fmt50", "ifF32Fmt47", "ifMinMaxEn", "ifMinMaxEmulation",
	                         "elseIfLinearEmulation", "elseNotEmulation", "splitBB"})
		EXPECT_EQ(BlocksNamed(name), 1u) << name;
	/* The variants are copies of the call: its metadata comes along. */
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		if (call != nullptr && call->getCalledFunction()->getName().startswith("ZUL::Sample.2D"))
		{
			EXPECT_NE(call->getMetadata("SamplerOffset"), nullptr);
		}
	}

	HostBindings bindings;
	bindings.Bind("ZUL::Sample.2D", HostPlain)
		.Bind("ZUL::Sample.2D.MinMaxFilter.", HostMinMaxFilter)
		.Bind("ZUL::Sample.2D.FilterEmu.", HostFilterEmulation);
	// The query functions are found by prefix but bound by the full name in the module, so the
	// test does not depend on what follows the prefix.
	for (llvm::Function &function : *module)
	{
		if (function.getName().startswith("ZUL::ImageFmt"))
			bindings.Bind(function.getName().str(), HostFormat);
		if (function.getName().startswith("ZUL::SamplerMinMaxEn"))
			bindings.Bind(function.getName().str(), HostMinMax);
		if (function.getName().startswith("ZUL::ImageFmt") || function.getName().startswith("ZUL::SamplerMinMaxEn"))
		{
			// Together these attributes let LLVM drop an unused query or merge repeated ones,
			// which a call with possible side effects would prevent.
			EXPECT_TRUE(function.onlyReadsMemory());
			EXPECT_TRUE(function.doesNotThrow());
			EXPECT_TRUE(function.willReturn());
		}
	}
	std::unique_ptr<llvm::orc::LLJIT> jit = CompileOnHost(*module, bindings);
	ASSERT_TRUE(jit);
	auto run = LookupOnHost<float (*)(int32_t, const int32_t *, float)>(*jit, "f");
	struct
	{
		int32_t format;
		int32_t minMax;
		float expected;
	} rows[] = {
		{18, 1, 101.5f}, {18, 0, 201.5f}, {34, 0, 201.5f}, {34, 1, 101.5f}, {50, 0, 201.5f},
		{47, 1, 101.5f}, {47, 0, 201.5f}, {0, 1, 301.5f},  {19, 0, 301.5f}, {46, 1, 301.5f},
	};
	// Format 18 with flag 1 takes the min/max stub: 100 + 1.0, and the fadd in f makes it 101.5.
	// That extra 0.5 also proves the merged value reaches the user of the original call. Formats 0
	// and 46 give 301.5 even with the flag set.
	for (const auto &row : rows)
		EXPECT_EQ(run(row.format, &row.minMax, 1.0f), row.expected) << row.format << " " << row.minMax;
}

TEST_F(FilterEmulationTest, EachCallGetsItsOwnChoiceAndVariantsAreDeclaredOnce)
{
	Parse((std::string(TYPES) +
	       "define void @f(%image_s2d %i, %sampler_s2d* %sp, float %c, float* %out) {\n"
	       "entry:\n  %s = load %sampler_s2d, %sampler_s2d* %sp\n"
	       "  %p0 = insertvalue %pair undef, %image_s2d %i, 0\n  %p1 = insertvalue %pair %p0, %sampler_s2d %s, 1\n"
	       "  %v = call float @\"ZUL::Sample.2D\"(%pair %p1, float %c)\n"
	       "  %unused = call float @\"ZUL::Sample.2D\"(%pair %p1, float 0.0)\n"
	       "  %constant = call float @\"ZUL::Sample.2D\"(%pair <{ %image_s2d { i32 1 }, %sampler_s2d { i32 2 } }>, "
	       "float %c)\n"
	       "  %sum = fadd float %v, %constant\n  store float %sum, float* %out\n  ret void\n}\n")
	          .c_str());
	RunWithTargetAnalyses(FilterEmulationForVulkanPass());
	// Of the three sample calls only the two whose pair is built at run time are split; the
	// constant pair gets no choice.
	EXPECT_EQ(BlocksNamed("ifF32Fmt18"), 2u);
	EXPECT_EQ(BlocksNamed("splitBB"), 2u);
	EXPECT_EQ(FunctionsNamed("ZUL::Sample.2D.MinMaxFilter."), 1u);
	EXPECT_EQ(FunctionsNamed("ZUL::Sample.2D.FilterEmu."), 1u);
	size_t formatQueries = 0, phis = 0;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
	{
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			formatQueries += call->getCalledFunction()->getName().startswith("ZUL::ImageFmt");
		phis += llvm::isa<llvm::PHINode>(instruction);
	}
	EXPECT_EQ(formatQueries, 2u);
	/* The call without uses still merges its variants. */
	EXPECT_EQ(phis, 2u);
	/* The constant sampler's call stays where it was. */
	EXPECT_EQ(Named("f", "constant")->getParent()->getName().startswith("splitBB"), true);

	Parse((std::string(TYPES) + "define float @f(float %c) {\n"
	                            "  %v = call float @\"ZUL::Sample.2D\"(%pair zeroinitializer, float %c)\n"
	                            "  ret float %v\n}\n")
	          .c_str());
	// The second module samples only a constant pair, so the pass must report no change and leave
	// f with its single block.
	EXPECT_TRUE(RunWithTargetAnalyses(FilterEmulationForVulkanPass()).areAllPreserved());
	EXPECT_EQ(module->getFunction("f")->size(), 1u);
}

} // namespace
