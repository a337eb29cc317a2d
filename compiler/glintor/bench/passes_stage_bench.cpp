/*
 * Cost of the shader-stage, image and precision passes as their inputs
 * grow, each size in a child of its own (growth_bench.h), over generated
 * modules of 1,000 to 64,000 instructions: TessControlLoopPass over a
 * tessellation-control entry with many barriers and values crossing them,
 * ForceMediumPrecisionPass over long chains into output stores,
 * SpecialCasePrecisionPass over many normalisations, ForceNoContractPass
 * over deep slices into a no-contraction global through calls,
 * SimplifyTrigonometricExpressionsPass over many sine-cosine products and
 * HalfSupportPass over half arithmetic. Only the pass is timed. Each should
 * grow linearly (exponent near 1).
 *
 *   glintor_passes_stage_bench [SERIES [FIRST [LAST]]]
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "growth_bench.h"
#include "pass_analysis_managers.h"
#include "passes/compile_failure.h"
#include "passes/half_support.h"
#include "passes/medium_precision_passes.h"
#include "passes/no_contract.h"
#include "passes/pass_wrappers.h"
#include "passes/trigonometric_products.h"

namespace
{

const char *const FRAGMENT = "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";

/* The least of a few timed runs on fresh copies of the parsed text. */
GrowthSample Time(const std::string &text, const std::function<void(llvm::Module &, PassAnalysisManagers &)> &run)
{
	const int runs = 3;
	double best = 0;
	for (int i = 0; i < runs; ++i)
	{
		llvm::LLVMContext context;
		llvm::SMDiagnostic error;
		std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
		if (!module)
		{
			error.print("bench", llvm::errs());
			return {0, false};
		}
		PassAnalysisManagers analyses;
		ClearCompileFailures();
		const auto start = std::chrono::steady_clock::now();
		run(*module, analyses);
		double seconds = SecondsSince(start);
		best = i == 0 ? seconds : std::min(best, seconds);
		if (FlushCompileFailures(*module))
			return {best, false};
	}
	return {best, true};
}

template <typename Pass>
void RunModulePass(llvm::Module &module, PassAnalysisManagers &analyses)
{
	Pass().run(module, analyses.modules);
}

std::string N(const char *prefix, uint32_t i)
{
	return std::string("%") + prefix + std::to_string(i);
}

/* Barriers every eight instructions; each phase adds to the value the
 * previous phase computed from the invocation id. */
GrowthSample TessControl(uint32_t instructions)
{
	std::string body = "  %v0 = load i32, i32* @\"ZUL::InvocationId\"\n";
	const uint32_t phases = instructions / 8;
	for (uint32_t i = 0; i < phases; ++i)
	{
		const std::string v = N("v", i), next = N("v", i + 1), s = std::to_string(i);
		body += "  %a" + s + " = add i32 " + v + ", " + s + "\n  %b" + s + " = mul i32 %a" + s + ", 3\n  %c" + s +
		        " = xor i32 %b" + s + ", " + v + "\n  %p" + s +
		        " = getelementptr [64 x i32], [64 x i32]* @out, i32 0, i32 " + v + "\n  store i32 %c" + s +
		        ", i32* %p" + s + "\n  %u" + s + " = add i32 %c" + s + ", 1\n  call void @\"ZUL::TessBarrier\"()\n  " +
		        next + " = add i32 %u" + s + ", " + v + "\n";
	}
	const std::string text = "@\"ZUL::InvocationId\" = global i32 0\n@out = global [64 x i32] zeroinitializer\n"
	                         "declare void @\"ZUL::TessBarrier\"()\ndefine void @glsl_main() {\n" +
	                         body +
	                         "  ret void\n}\n!glsl.shader_type = !{!0}\n!0 = !{!\"TessellationControl\"}\n"
	                         "!SPV.API.output_patch_size = !{!1}\n!1 = !{!\"4\"}\n";
	return Time(text, RunModulePass<TessControlLoopPass>);
}

/* Chains of uniform and input loads into output stores. */
GrowthSample OutputChains(uint32_t instructions)
{
	std::string body;
	const uint32_t chains = instructions / 64;
	for (uint32_t c = 0; c < chains; ++c)
	{
		const std::string cs = std::to_string(c);
		body +=
			"  %l" + cs + " = load float, float addrspace(14)* %in\n  %x" + cs + "_0 = fmul float %l" + cs + ", 2.0\n";
		for (uint32_t i = 0; i < 62; ++i)
			body += "  %x" + cs + "_" + std::to_string(i + 1) + " = fadd float %x" + cs + "_" + std::to_string(i) +
			        ", %l" + cs + "\n";
		body += "  store float %x" + cs + "_62, float addrspace(15)* %out\n";
	}
	const std::string text =
		"define void @f(float addrspace(14)* %in, float addrspace(15)* %out) {\n" + body + "  ret void\n}\n" + FRAGMENT;
	return Time(text, RunModulePass<ForceMediumPrecisionPass>);
}

/* Normalisations of input vectors, each stored. */
GrowthSample Normalisations(uint32_t instructions)
{
	std::string body;
	const uint32_t count = instructions / 14;
	for (uint32_t n = 0; n < count; ++n)
	{
		const std::string s = std::to_string(n), v = "<3 x float>";
		body += "  %x" + s + " = load " + v + ", " + v + " addrspace(14)* %in\n  %d" + s +
		        " = call float @llvm.qlu.dot.f32.v3f32(" + v + " %x" + s + ", " + v + " %x" + s +
		        "), !mediumPrecision !1\n  %r" + s + " = call float @llvm.qlu.rsqrt.f32(float %d" + s +
		        "), !mediumPrecision !1\n";
		std::string vector = "undef";
		for (int e = 0; e < 3; ++e)
		{
			const std::string es = s + "_" + std::to_string(e);
			body += "  %e" + es + " = extractelement " + v + " %x" + s + ", i64 " + std::to_string(e) + "\n  %m" + es +
			        " = fmul float %e" + es + ", %r" + s + "\n  %i" + es + " = insertelement " + v + " " + vector +
			        ", float %m" + es + ", i64 " + std::to_string(e) + "\n";
			vector = "%i" + es;
		}
		body += "  store " + v + " " + vector + ", " + v + "* %out\n";
	}
	const std::string text =
		"declare float @llvm.qlu.dot.f32.v3f32(<3 x float>, <3 x float>)\ndeclare float @llvm.qlu.rsqrt.f32(float)\n"
		"define void @f(<3 x float> addrspace(14)* %in, <3 x float>* %out) {\n" +
		body + "  ret void\n}\n" + FRAGMENT + "!1 = !{}\n";
	return Time(text, [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { SpecialCasePrecisionPass().run(*module.getFunction("f"), analyses.functions); });
}

/* A chain of functions, each returning a computation of its parameter
 * and the next one's result; the last result is stored into the
 * no-contraction global. */
GrowthSample NoContractSlices(uint32_t instructions)
{
	std::string text = "@_I1rA = global float 0.0\n";
	const uint32_t functions = instructions / 8;
	for (uint32_t f = 0; f < functions; ++f)
	{
		const std::string fs = std::to_string(f);
		std::string body =
			"  %a = fmul fast float %x, %x\n  %b = fadd fast float %a, 1.0\n  %c = fmul fast float %b, %x\n";
		if (f + 1 < functions)
			body += "  %n = call float @f" + std::to_string(f + 1) + "(float %c)\n  %d = fadd fast float %n, %c\n";
		else
			body += "  %d = fadd fast float %c, 2.0\n";
		body += "  %e = fsub fast float %d, %a\n  ret float %e\n";
		text += "define float @f" + fs + "(float %x) {\n" + body + "}\n";
	}
	text += "define void @glsl_main(float %x) {\n  %v = call float @f0(float %x)\n  store float %v, float* @_I1rA\n"
			"  ret void\n}\n!r = !{!10}\n!10 = !{!\"1\", !\"0\", !11}\n!11 = !{!12}\n!12 = !{!\"59\", !\"1\"}\n";
	return Time(text + FRAGMENT, RunModulePass<ForceNoContractPass>);
}

/* Products of the native sine and cosine of many arguments. */
GrowthSample SineCosineProducts(uint32_t instructions)
{
	std::string body;
	const uint32_t count = instructions / 5;
	for (uint32_t i = 0; i < count; ++i)
	{
		const std::string s = std::to_string(i);
		body += "  %x" + s + " = fadd fast float %a, " + s + ".0\n  %s" + s +
		        " = call fast float @_Z10native_sinf(float %x" + s + ")\n  %c" + s +
		        " = call fast float @_Z10native_cosf(float %x" + s + ")\n  %g" + s + " = fmul fast float %s" + s +
		        ", %c" + s + "\n  store float %g" + s + ", float* %out\n";
	}
	const std::string text = "declare float @_Z10native_sinf(float)\ndeclare float @_Z10native_cosf(float)\n"
	                         "define void @f(float %a, float* %out) {\n" +
	                         body + "  ret void\n}\n" + FRAGMENT;
	return Time(text, RunModulePass<SimplifyTrigonometricExpressionsPass>);
}

/* Half arithmetic on loaded values, stored back. */
GrowthSample HalfArithmetic(uint32_t instructions)
{
	std::string body = "  %v0 = load half, half* %p\n";
	const uint32_t steps = instructions / 4;
	for (uint32_t i = 0; i < steps; ++i)
	{
		const std::string s = std::to_string(i), v = N("v", i), next = N("v", i + 1);
		body += "  %l" + s + " = load half, half* %p\n  %a" + s + " = fadd half " + v + ", %l" + s + "\n  " + next +
		        " = fmul half %a" + s + ", %l" + s + "\n  store half " + next + ", half* %p\n";
	}
	const std::string text = "define void @glsl_main(half* %p) {\n" + body + "  ret void\n}\n" + FRAGMENT;
	return Time(text, RunModulePass<HalfSupportPass>);
}

} // namespace

int main(int argc, char **argv)
{
	const std::string only = argc > 1 ? argv[1] : "";
	const uint32_t first = argc > 2 ? uint32_t(std::stoul(argv[2])) : 1000;
	const uint32_t last = argc > 3 ? uint32_t(std::stoul(argv[3])) : 64000;
	const std::pair<const char *, GrowthSample (*)(uint32_t)> series[] = {
		{"tess control loops", TessControl},          {"output precision", OutputChains},
		{"normalisations", Normalisations},           {"no contraction", NoContractSlices},
		{"sine cosine products", SineCosineProducts}, {"half forms", HalfArithmetic}};
	for (const auto &[name, run] : series)
		if (std::string(name).find(only) != std::string::npos)
			RunGrowthSeries(name, "instructions", first, last, run);
	return 0;
}
