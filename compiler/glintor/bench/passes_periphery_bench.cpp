/*
 * Cost of the periphery passes as their inputs grow, each size in a child
 * of its own (growth_bench.h), over generated modules of 1,000 to 64,000
 * instructions: RepeatedIfRewritePass over chains of constant-false phi
 * branches, LoopReorderInsertElementsPass over one loop block full of
 * insertion pairs, OptimisePhisPass over select idioms and single-value
 * phis, ReplaceLoadsPass over loads through pointer phis,
 * FilterEmulationForVulkanPass over many sample calls, QTSGlobalMergePass
 * over many escaping constant globals and ReplaceMatmulByBuiltinPass over
 * many fma chain pairs. Only the pass is timed, in processor time
 * (pass_timing.h: batched runs from cold caches; the peak memory printed
 * includes the 64 MiB that evicts them). Each should grow linearly (exponent near 1; the merge
 * sorts nothing but groups in one walk). Under an instruction counter
 * (GLINTOR_BENCH_ONE_RUN set) every series counts the same number of
 * instructions per input instruction from 4,000 to 256,000.
 *
 *   glintor_passes_periphery_bench [SERIES [FIRST [LAST]]]
 */
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <utility>

#include <llvm/Support/raw_ostream.h>
#include <llvm/Support/xxhash.h>

#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Utils/LoopSimplify.h>

#include "pass_timing.h"
#include "passes/global_merge.h"
#include "passes/insert_element_reorder.h"
#include "passes/interleaved_dot.h"
#include "passes/pass_wrappers.h"
#include "passes/phi_simplification.h"
#include "passes/pointer_phi_loads.h"
#include "passes/repeated_if_rewrite.h"

namespace
{

const char *const OPENCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

/* With GLINTOR_BENCH_SHOW set, each run also prints a hash of the module
 * it leaves (after the clock), so that a change to a pass can be checked to
 * leave every series' output as it was. */
using PassRun = std::function<void(llvm::Module &, PassAnalysisManagers &)>;

PassRun Shown(PassRun run)
{
	if (std::getenv("GLINTOR_BENCH_SHOW") == nullptr)
		return run;
	return [run](llvm::Module &module, PassAnalysisManagers &analyses)
	{
		run(module, analyses);
		std::string text;
		llvm::raw_string_ostream stream(text);
		module.print(stream, nullptr);
		std::fprintf(stderr, "module %016llx\n", static_cast<unsigned long long>(llvm::xxHash64(stream.str())));
	};
}

template <typename Pass>
void RunOnF(llvm::Module &module, PassAnalysisManagers &analyses)
{
	Pass().run(*module.getFunction("f"), analyses.functions);
}

/* "if (a_i && b_i) ... " one after another: each head feeds false into a
 * phi block whose false side leads to the next test. */
GrowthSample FalsePhiChains(uint32_t instructions)
{
	std::string body = "entry:\n  br label %t0\n";
	const uint32_t tests = instructions / 6;
	for (uint32_t i = 0; i < tests; ++i)
	{
		const std::string s = std::to_string(i), next = std::to_string(i + 1);
		body += "t" + s + ":\n  %a" + s + " = icmp sgt i32 %x, " + s + "\n  br i1 %a" + s + ", label %r" + s +
		        ", label %j" + s + "\nr" + s + ":\n  %b" + s + " = icmp slt i32 %y, " + s + "\n  br label %j" + s +
		        "\nj" + s + ":\n  %p" + s + " = phi i1 [ false, %t" + s + " ], [ %b" + s + ", %r" + s +
		        " ]\n  br i1 %p" + s + ", label %done, label %t" + next + "\n";
	}
	body += "t" + std::to_string(tests) + ":\n  br label %done\ndone:\n  ret void\n";
	return Time("define void @f(i32 %x, i32 %y) {\n" + body + "}\n" + OPENCL, Shown(RunOnF<RepeatedIfRewritePass>));
}

GrowthSample LoopInsertions(uint32_t instructions)
{
	std::string body;
	const uint32_t pairs = instructions / 5;
	for (uint32_t i = 0; i < pairs; ++i)
	{
		const std::string s = std::to_string(i);
		body += "  %x" + s + " = fadd float %f, " + s + ".0\n  %v" + s +
		        " = insertelement <2 x float> undef, float %x" + s + ", i32 0\n  %w" + s +
		        " = insertelement <2 x float> %v" + s + ", float %k, i32 1\n  %e" + s +
		        " = extractelement <2 x float> %w" + s + ", i32 0\n  store volatile float %e" + s + ", float* %out\n";
	}
	const std::string text = "define void @f(float* %out, float %k, i32 %n) {\nentry:\n  br label %loop\n"
	                         "loop:\n  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]\n  %f = sitofp i32 %i to float\n" +
	                         body +
	                         "  %i1 = add i32 %i, 1\n  %more = icmp slt i32 %i1, %n\n"
	                         "  br i1 %more, label %loop, label %exit\nexit:\n  ret void\n}\n" +
	                         OPENCL;
	return Time(text, Shown(
						  [](llvm::Module &module, PassAnalysisManagers &analyses)
						  {
							  llvm::FunctionPassManager passes;
							  passes.addPass(llvm::createFunctionToLoopPassAdaptor(LoopReorderInsertElementsPass()));
							  passes.run(*module.getFunction("f"), analyses.functions);
						  }));
}

/* Diamonds whose join holds a phi of one value and a select idiom. */
GrowthSample PhisAndSelects(uint32_t instructions)
{
	std::string body = "entry:\n  br label %d0\n";
	const uint32_t diamonds = instructions / 8;
	for (uint32_t i = 0; i < diamonds; ++i)
	{
		const std::string s = std::to_string(i), next = std::to_string(i + 1);
		body += "d" + s + ":\n  %v" + s + " = add i32 %x, " + s + "\n  %c" + s + " = icmp eq i32 %y, " + s +
		        "\n  br i1 %c" + s + ", label %l" + s + ", label %r" + s + "\nl" + s + ":\n  br label %j" + s + "\nr" +
		        s + ":\n  br label %j" + s + "\nj" + s + ":\n  %p" + s + " = phi i32 [ %v" + s + ", %l" + s +
		        " ], [ %v" + s + ", %r" + s + " ]\n  %g" + s + " = icmp sgt i32 %p" + s + ", %y\n  %m" + s +
		        " = select i1 %g" + s + ", i32 %y, i32 %p" + s + "\n  store volatile i32 %m" + s +
		        ", i32* %out\n  br label %d" + next + "\n";
	}
	body += "d" + std::to_string(diamonds) + ":\n  ret void\n";
	return Time("define void @f(i32 %x, i32 %y, i32* %out) {\n" + body + "}\n" + OPENCL,
	            Shown(RunOnF<OptimisePhisPass>));
}

/* Diamonds choosing between two globals and loading through the choice. */
GrowthSample PointerPhis(uint32_t instructions)
{
	std::string body = "entry:\n  br label %d0\n";
	const uint32_t diamonds = instructions / 6;
	for (uint32_t i = 0; i < diamonds; ++i)
	{
		const std::string s = std::to_string(i), next = std::to_string(i + 1);
		body += "d" + s + ":\n  %c" + s + " = icmp eq i32 %y, " + s + "\n  br i1 %c" + s + ", label %l" + s +
		        ", label %r" + s + "\nl" + s + ":\n  br label %j" + s + "\nr" + s + ":\n  br label %j" + s + "\nj" + s +
		        ":\n  %p" + s + " = phi i32* [ @a, %l" + s + " ], [ @b, %r" + s + " ]\n  %v" + s +
		        " = load i32, i32* %p" + s + "\n  store volatile i32 %v" + s + ", i32* %out\n  br label %d" + next +
		        "\n";
	}
	body += "d" + std::to_string(diamonds) + ":\n  ret void\n";
	return Time("@a = global i32 1\n@b = global i32 2\ndefine void @f(i32 %y, i32* %out) {\n" + body + "}\n" + OPENCL,
	            Shown(RunOnF<ReplaceLoadsPass>));
}

GrowthSample SampleCalls(uint32_t instructions)
{
	std::string body = "  %s = load %sampler, %sampler* %sp\n  %p0 = insertvalue %pair undef, %image %i, 0\n"
					   "  %p1 = insertvalue %pair %p0, %sampler %s, 1\n";
	/* Each call grows into about twenty instructions. */
	const uint32_t calls = instructions / 20;
	for (uint32_t c = 0; c < calls; ++c)
	{
		const std::string s = std::to_string(c);
		body += "  %v" + s + " = call float @\"ZUL::Sample.2D\"(%pair %p1, float " + s +
		        ".0)\n  store volatile float %v" + s + ", float* %out\n";
	}
	const std::string text = "%sampler = type { i32 }\n%image = type { i32 }\n%pair = type <{ %image, %sampler }>\n"
	                         "declare float @\"ZUL::Sample.2D\"(%pair, float)\n"
	                         "define void @f(%image %i, %sampler* %sp, float* %out) {\n" +
	                         body + "  ret void\n}\n!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";
	return Time(text, Shown([](llvm::Module &module, PassAnalysisManagers &analyses)
	                        { FilterEmulationForVulkanPass().run(module, analyses.modules); }));
}

/* Constant tables of four element types, each chosen at run time. */
GrowthSample ConstantGlobals(uint32_t instructions)
{
	const char *const types[] = {"float", "i32", "i16", "double"};
	std::string globals, body;
	const uint32_t count = instructions / 3;
	for (uint32_t g = 0; g < count; ++g)
	{
		const std::string s = std::to_string(g), type = types[g % 4];
		const std::string value = type == "float" || type == "double" ? s + ".0" : s;
		globals += "@g" + s + " = addrspace(2) constant [2 x " + type + "] [" + type + " " + value + ", " + type + " " +
		           value + "]\n";
		if (g >= 4)
		{
			const std::string other = std::to_string(g - 4), table = "[2 x " + type + "] addrspace(2)*";
			body += "  %s" + s + " = select i1 %c, " + table + " @g" + s + ", " + table + " @g" + other + "\n  %p" + s +
			        " = getelementptr [2 x " + type + "], " + table + " %s" + s + ", i32 0, i32 1\n  %v" + s +
			        " = load volatile " + type + ", " + type + " addrspace(2)* %p" + s + "\n";
		}
	}
	return Time(globals + "define void @f(i1 %c) {\n" + body + "  ret void\n}\n" + OPENCL,
	            Shown([](llvm::Module &module, PassAnalysisManagers &analyses)
	                  { QTSGlobalMergePass().run(module, analyses.modules); }));
}

/* Pairs of eight-term fma chains, each over a vector of streamed values of
 * its own, as an unrolled product's inner loop reads them. The pass frees
 * some sixty small blocks per pair, which the allocator merges only at a
 * later large request: with GLINTOR_BENCH_TRIM set (for an instruction
 * counter, not for timing, since it also hands pages back) that merge is
 * forced right after the pass, so that a count shows the cost the pass
 * leaves behind as well as its own. */
GrowthSample FmaChains(uint32_t instructions)
{
	std::string body;
	const uint32_t pairs = instructions / 58;
	for (uint32_t p = 0; p < pairs; ++p)
	{
		const std::string s = std::to_string(p);
		body += "  %xp" + s + " = getelementptr <8 x float>, <8 x float> addrspace(1)* %xp, i32 " + s + "\n  %xv" + s +
		        " = load <8 x float>, <8 x float> addrspace(1)* %xp" + s + "\n";
		for (int k = 0; k < 8; ++k)
			body += "  %x" + s + "_" + std::to_string(k) + " = extractelement <8 x float> %xv" + s + ", i32 " +
			        std::to_string(k) + "\n";
		std::string a = "0.0", b = "0.0";
		for (int j = 0; j < 16; ++j)
		{
			const std::string at = s + "_" + std::to_string(j);
			body += "  %g" + at + " = getelementptr float, float addrspace(3)* %lp, i32 " + std::to_string(j + 16 * p) +
			        "\n  %l" + at + " = load float, float addrspace(3)* %g" + at + "\n";
		}
		for (int k = 0; k < 8; ++k)
		{
			const std::string at = s + "_" + std::to_string(k), x = "%x" + at;
			body += "  %a" + at + " = call float @_Z3fmafff(float " + x + ", float %l" + s + "_" +
			        std::to_string(2 * k) + ", float " + a + ")\n  %b" + at + " = call float @_Z3fmafff(float " + x +
			        ", float %l" + s + "_" + std::to_string(2 * k + 1) + ", float " + b + ")\n";
			a = "%a" + at;
			b = "%b" + at;
		}
		body += "  store volatile float " + a + ", float* %out\n  store volatile float " + b + ", float* %out\n";
	}
	return Time("declare float @_Z3fmafff(float, float, float)\n"
	            "define void @f(<8 x float> addrspace(1)* %xp, float addrspace(3)* %lp, float* %out) {\n" +
	                body + "  ret void\n}\n" + OPENCL,
	            Shown(
					[](llvm::Module &module, PassAnalysisManagers &analyses)
					{
						ReplaceMatmulByBuiltinPass().run(module, analyses.modules);
						if (std::getenv("GLINTOR_BENCH_TRIM") != nullptr)
							malloc_trim(0);
					}));
}

} // namespace

int main(int argc, char **argv)
{
	const std::string only = argc > 1 ? argv[1] : "";
	const uint32_t first = argc > 2 ? uint32_t(std::stoul(argv[2])) : 1000;
	const uint32_t last = argc > 3 ? uint32_t(std::stoul(argv[3])) : 64000;
	const std::pair<const char *, GrowthSample (*)(uint32_t)> series[] = {{"false phi chains", FalsePhiChains},
	                                                                      {"loop insertions", LoopInsertions},
	                                                                      {"phis and selects", PhisAndSelects},
	                                                                      {"pointer phis", PointerPhis},
	                                                                      {"sample calls", SampleCalls},
	                                                                      {"constant globals", ConstantGlobals},
	                                                                      {"fma chains", FmaChains}};
	/* Every series takes a few milliseconds even at 64,000 instructions,
	 * and one size's figure taken while others' load rose moved the
	 * exponent by 0.15 to 0.2 from one run of the benchmark to the next
	 * (the fma chains first, the constant globals too): each size is
	 * measured in three rounds and the quickest kept. */
	for (const auto &[name, run] : series)
		if (std::string(name).find(only) != std::string::npos)
			RunGrowthSeries(name, "instructions", first, last, run, 3);
	return 0;
}
