/*
 * GlintorPass over generated OpenCL kernels of 1,000 to 64,000 memory
 * instructions: stores into a private array, loads and stores through
 * chains of getelementptrs off a few global and local bases, and atomics.
 * Prints the time per size and the growth exponent (1 is linear).
 */
#include <cstdio>
#include <string>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "glintor_pass_runner.h"
#include "growth_bench.h"

namespace
{

/* About `count` memory instructions, in groups of eight. */
std::string MemoryKernel(uint32_t count)
{
	std::string text = "@lds = internal addrspace(3) global [256 x i32] undef, align 4\n"
					   "define spir_kernel void @k(i32 addrspace(1)* %g, i32 %n) {\n"
					   "entry:\n"
					   "  %priv = alloca [64 x i32], align 4\n";
	for (uint32_t i = 0; i * 8 < count; ++i)
	{
		std::string n = std::to_string(i);
		std::string slot = std::to_string(i % 64);
		std::string lane = std::to_string(i % 256);
		text += "  %p" + n + " = getelementptr [64 x i32], [64 x i32]* %priv, i32 0, i32 " + slot + "\n";
		text += "  store i32 %n, i32* %p" + n + ", align 4\n";
		text += "  %a" + n + " = getelementptr i32, i32 addrspace(1)* %g, i32 " + n + "\n";
		text += "  %b" + n + " = getelementptr i32, i32 addrspace(1)* %a" + n + ", i32 %n\n";
		text += "  %v" + n + " = load i32, i32 addrspace(1)* %b" + n + ", align 4\n";
		text += "  %l" + n + " = getelementptr [256 x i32], [256 x i32] addrspace(3)* @lds, i32 0, i32 " + lane + "\n";
		text += "  store i32 %v" + n + ", i32 addrspace(3)* %l" + n + ", align 4\n";
		text += "  %x" + n + " = atomicrmw add i32 addrspace(1)* %a" + n + ", i32 %v" + n + " seq_cst\n";
	}
	text += "  ret void\n}\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
	return text;
}

GrowthSample RunOnce(uint32_t count)
{
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	std::string text = MemoryKernel(count);
	std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
	GlintorPassRunner runner(true);
	if (!module || !runner.Ready())
	{
		return {0.0, false};
	}
	auto start = std::chrono::steady_clock::now();
	runner.Run(*module);
	double seconds = SecondsSince(start);
	/* Kernel arguments and local memory are laid out by stand-ins still, so
	 * the kernel keeps no program; the translation itself has run. */
	return {seconds, runner.programs != 0};
}

} // namespace

int main()
{
	RunGrowthSeries("memory kernel", "instructions", 1000, 64000, RunOnce);
	return 0;
}
