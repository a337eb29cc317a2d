/*
 * Cost of the OpenCL kernel passes as their inputs grow, each size in a
 * child of its own (growth_bench.h), over generated modules of 1,000 to
 * 64,000 instructions: one kernel full of narrow-vector loads, stores and
 * run-time element indices (VectorPackUnpackPass, LowerDynamicIndicesPass);
 * many kernels sharing one call tree (UniqueFunctionCallsPass, measured
 * against the size of its output, which holds a copy of the tree per
 * kernel); many read-only arguments, allocas and globals (the three
 * promotions to constant memory); many enqueue calls with distinct kernel
 * identities (DuplicateEnqueuersPass, whose output also grows with them).
 * Only the pass is timed. Each should grow linearly (exponent near 1).
 */
#include <cstdio>
#include <string>
#include <utility>

#include "growth_bench.h"
#include "pass_analysis_managers.h"
#include "pass_timing.h"
#include "passes/dynamic_indices.h"
#include "passes/enqueue_specialisation.h"
#include "passes/read_only_promotion.h"
#include "passes/unique_function_calls.h"
#include "passes/vector_pack_unpack.h"

namespace
{

const char *const OPENCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

/* Groups of ten instructions: a narrow-vector load and store, an element
 * read and written at run-time indices. */
std::string NarrowVectorKernel(uint32_t instructions)
{
	std::string body;
	for (uint32_t g = 0; g < instructions / 10; ++g)
	{
		const std::string n = std::to_string(g);
		const std::string at = std::to_string(g % 1024);
		body += "  %a" + n + " = getelementptr <4 x i8>, <4 x i8> addrspace(1)* %p, i64 " + at + "\n  %v" + n +
		        " = load <4 x i8>, <4 x i8> addrspace(1)* %a" + n + ", align 4\n  %e" + n +
		        " = extractelement <4 x i8> %v" + n + ", i32 %i\n  %f" + n + " = add i8 %e" + n + ", 1\n  %u" + n +
		        " = insertelement <4 x i8> %v" + n + ", i8 %f" + n + ", i32 %j\n  %h" + n +
		        " = getelementptr <3 x i16>, <3 x i16> addrspace(1)* %s, i64 " + at + "\n  %w" + n +
		        " = load <3 x i16>, <3 x i16> addrspace(1)* %h" + n + ", align 8\n  store <3 x i16> %w" + n +
		        ", <3 x i16> addrspace(1)* %h" + n + ", align 8\n  %b" + n +
		        " = getelementptr <4 x i8>, <4 x i8> addrspace(1)* %q, i64 " + at + "\n  store <4 x i8> %u" + n +
		        ", <4 x i8> addrspace(1)* %b" + n + ", align 4\n";
	}
	return "define spir_kernel void @f(<4 x i8> addrspace(1)* %p, <4 x i8> addrspace(1)* %q, "
	       "<3 x i16> addrspace(1)* %s, i32 %i, i32 %j) {\n" +
	       body + "  ret void\n}\n" + OPENCL;
}

GrowthSample NarrowVectors(uint32_t instructions)
{
	return Time(NarrowVectorKernel(instructions), [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { VectorPackUnpackPass().run(*module.getFunction("f"), analyses.functions); });
}

GrowthSample DynamicIndices(uint32_t instructions)
{
	return Time(NarrowVectorKernel(instructions), [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { LowerDynamicIndicesPass().run(*module.getFunction("f"), analyses.functions); });
}

/* A call tree of eight functions of five instructions each, shared by as
 * many kernels as make the output (a copy of the tree per kernel) the size
 * asked. */
GrowthSample SharedCallTree(uint32_t outputInstructions)
{
	const uint32_t tree = 8;
	std::string text;
	for (uint32_t f = 0; f < tree; ++f)
	{
		const std::string callees =
			f * 2 + 1 < tree ? "  call void @g" + std::to_string(f * 2 + 1) + "(i32 addrspace(1)* %p)\n" : "";
		const std::string second =
			f * 2 + 2 < tree ? "  call void @g" + std::to_string(f * 2 + 2) + "(i32 addrspace(1)* %p)\n" : "";
		text += "define void @g" + std::to_string(f) +
		        "(i32 addrspace(1)* %p) {\n  %v = load i32, i32 addrspace(1)* %p\n  %w = add i32 %v, 1\n"
		        "  store i32 %w, i32 addrspace(1)* %p\n" +
		        callees + second + "  ret void\n}\n";
	}
	for (uint32_t k = 0; k < outputInstructions / (tree * 5); ++k)
		text += "define spir_kernel void @k" + std::to_string(k) +
		        "(i32 addrspace(1)* %p) {\n  call void @g0(i32 addrspace(1)* %p)\n  ret void\n}\n";
	return Time(text + OPENCL, [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { UniqueFunctionCallsPass().run(module, analyses.modules); });
}

/* Kernels of four read-only buffer arguments, each read twice. */
GrowthSample ReadOnlyArguments(uint32_t instructions)
{
	std::string text;
	const uint32_t kernels = instructions / 13;
	for (uint32_t k = 0; k < kernels; ++k)
	{
		text += "define spir_kernel void @k" + std::to_string(k) +
		        "(float addrspace(1)* %a, float addrspace(1)* %b, float addrspace(1)* %c, float addrspace(1)* %d, "
		        "float addrspace(1)* noalias %out) {\n";
		for (const char *argument : {"a", "b", "c", "d"})
			text += std::string("  %") + argument + "1 = getelementptr float, float addrspace(1)* %" + argument +
			        ", i64 1\n  %" + argument + "x = load float, float addrspace(1)* %" + argument + "1\n  %" +
			        argument + "y = load float, float addrspace(1)* %" + argument + "\n";
		text += "  store float %ax, float addrspace(1)* %out\n  ret void\n}\n";
	}
	return Time(text + OPENCL,
	            [](llvm::Module &module, PassAnalysisManagers &analyses)
	            {
					for (llvm::Function &function : module)
						PromoteReadOnlyArgsPass().run(function, analyses.functions);
				});
}

/* Read-only globals, each read through an address computation. */
GrowthSample ReadOnlyGlobals(uint32_t instructions)
{
	std::string globals;
	std::string body;
	for (uint32_t g = 0; g < instructions / 3; ++g)
	{
		const std::string n = std::to_string(g);
		globals += "@t" + n + " = addrspace(1) global [4 x i32] [i32 1, i32 2, i32 3, i32 " + n + "]\n";
		body += "  %p" + n + " = getelementptr [4 x i32], [4 x i32] addrspace(1)* @t" + n + ", i64 0, i64 %i\n  %v" +
		        n + " = load i32, i32 addrspace(1)* %p" + n + "\n  store i32 %v" + n + ", i32 addrspace(1)* %out\n";
	}
	return Time(globals + "define spir_kernel void @k(i64 %i, i32 addrspace(1)* %out) {\n" + body + "  ret void\n}\n" +
	                OPENCL,
	            [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { GlobalPromoteReadOnlyPass().run(module, analyses.modules); });
}

/* Local arrays filled by one constant store and read at a run-time index. */
GrowthSample ReadOnlyAllocas(uint32_t instructions)
{
	std::string allocas;
	std::string body;
	for (uint32_t a = 0; a < instructions / 5; ++a)
	{
		const std::string n = std::to_string(a);
		allocas += "  %a" + n + " = alloca [4 x i32]\n";
		body += "  store [4 x i32] [i32 1, i32 2, i32 3, i32 " + n + "], [4 x i32]* %a" + n + "\n  %p" + n +
		        " = getelementptr [4 x i32], [4 x i32]* %a" + n + ", i32 0, i32 %i\n  %v" + n + " = load i32, i32* %p" +
		        n + "\n  store i32 %v" + n + ", i32 addrspace(1)* %out\n";
	}
	return Time("define void @glsl_main(i32 %i, i32 addrspace(1)* %out) {\nentry:\n" + allocas + body +
	                "  ret void\n}\n!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n",
	            [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { AllocaPromoteReadOnlyPass().run(module, analyses.modules); });
}

/* Enqueue calls, each with a kernel identity of its own. */
GrowthSample EnqueueIdentities(uint32_t instructions)
{
	std::string body;
	for (uint32_t c = 0; c < instructions / 4; ++c)
		body += "  %r" + std::to_string(c) + " = call i32 @\"::ZUL:KernelEnqueue\"(i32 %flags, i32 " +
		        std::to_string(c + 1) + ")\n";
	return Time("define internal i32 @\"::ZUL:KernelEnqueue\"(i32 %flags, i32 %kernelID) {\n"
	            "  %s = add i32 %flags, %kernelID\n  ret i32 %s\n}\n"
	            "define spir_kernel void @k(i32 %flags) {\n" +
	                body + "  ret void\n}\n" + OPENCL,
	            [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { DuplicateEnqueuersPass().run(module, analyses.modules); });
}

} // namespace

/* With an argument, only the series whose names contain it run. */
int main(int argc, char **argv)
{
	const std::string only = argc > 1 ? argv[1] : "";
	const std::pair<const char *, GrowthSample (*)(uint32_t)> series[] = {
		{"narrow vectors", NarrowVectors},         {"dynamic indices", DynamicIndices},
		{"per-kernel copies", SharedCallTree},     {"read-only args", ReadOnlyArguments},
		{"read-only globals", ReadOnlyGlobals},    {"read-only allocas", ReadOnlyAllocas},
		{"enqueue identities", EnqueueIdentities},
	};
	for (const auto &entry : series)
		if (only.empty() || std::string(entry.first).find(only) != std::string::npos)
			RunGrowthSeries(entry.first, "instructions", 1000, 64000, entry.second);
	return 0;
}
